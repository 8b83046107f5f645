// glview_hud_fixture -- what the HUD's test programs share: a HUD context without a GPU over a fresh program
// state (its draws only counted), and the scripted runs' kit game folder with the cockpit's records and a
// world on screen, an endless mission, and the software Vulkan (skipped without it).
#pragma once

#include "glview.h"
#include "glview_fixture.h"
#include "glview_internal.h"
#include "hud.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "rb_fixture.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

class HudContextTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        glview_reset();
        g_hud = hud_create(nullptr);
        ASSERT_NE(g_hud, nullptr);
        hud_frame_reset();
    }
    void TearDown() override
    {
        hud_info_reset();
        hud_destroy(g_hud);
        g_hud = nullptr;
        g_layout_n = 0;
        glview_reset();
    }
    // Maps the virtual screen onto a W x H window.
    void map(int W, int H)
    {
        hud_begin(g_hud, W, H);
    }
};

// A HUD context without a GPU (draws are only counted) mapped onto a W x H window.
class HudFrameTest : public HudContextTest
{
};

class HudRunTest : public ::testing::Test
{
  protected:
    // tag names the temporary folder.
    void start(const char *tag)
    {
        std::string why = rb_start();
        rb_quit();
        SDL_Quit();
        RB_NEED_GPU(why);
        dir_ = kit_tmpdir(tag);
        kit_game game = kit_game_standard();
        game.hud = true;
        game.world = true;
        kit_game_endless(game);
        ASSERT_TRUE(kit_game_write(dir_, game)) << "the kit's game folder";
        prj_ = kit_game_install(dir_) + "/KZ7.PRJ";
        env_.set("KZ7_INSTALL_DIR", kit_game_install(dir_));
        env_.set("KZ7_NO_EXIT_FADE", "1");
    }
    void TearDown() override
    {
        if (!dir_.empty()) {
            kit_rmtree(dir_);
        }
    }
    std::string dir_, prj_;
    EnvGuard env_;
};

// A scripted-run test whose game folder (named after `tag`) is written before each test.
class HudGameRunTest : public HudRunTest
{
  protected:
    explicit HudGameRunTest(const char *tag) : tag_(tag) {}
    void SetUp() override
    {
        start(tag_);
    }
    const char *tag_;
};

} // namespace
