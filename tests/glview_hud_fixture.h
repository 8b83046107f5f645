// glview_hud_fixture -- what the HUD's test programs share: a HUD context without a GPU over a fresh program
// state, its draws only counted.
#pragma once

#include "glview.h"
#include "glview_internal.h"
#include "hud.h"

#include <gtest/gtest.h>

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

} // namespace
