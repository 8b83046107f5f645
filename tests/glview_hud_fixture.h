// glview_hud_fixture -- what the HUD's tests share: a HUD context without a GPU, and scripted runs of the
// kit's endless mission with the cockpit's records on the software Vulkan.
#pragma once

#include "glview_fixture.h"
#include "glview_internal.h"

#include "hud.h"

#include "kit_fs.h"
#include "kit_game.h"
#include "rb_fixture.h"
#include "rb_gpu.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

// A HUD context without a GPU (draws are only counted) mapped onto a W x H window.
class HudFrameTest : public ::testing::Test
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
        hud_destroy(g_hud);
        g_hud = nullptr;
        g_layout_n = 0;
        glview_reset();
    }
    void map(int W, int H)
    {
        hud_begin(g_hud, W, H);
    }
};

// The game folder (in a folder named after `tag`) is written before each test; the mission never ends
// by itself and no exit fade follows a scripted run's end.
class HudGameRunTest : public ::testing::Test
{
  protected:
    explicit HudGameRunTest(const char *tag) : tag_(tag) {}
    void SetUp() override
    {
        std::string why = rb_start();
        rb_quit();
        SDL_Quit();
        RB_NEED_GPU(why);
        dir_ = kit_tmpdir(tag_);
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
        kit_rmtree(dir_);
    }
    const char *tag_;
    std::string dir_, prj_;
    EnvGuard env_;
};

} // namespace
