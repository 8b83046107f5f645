// Cockpit controls end to end: a binding made on the shell's controls screen (run headless by script) is
// written as INPUT.MAP into the kit's game folder, and a scripted simulator run there walks the mech on the
// key the player bound, and not on the default key the new map replaced.
#include "glview.h"
#include "glview_fixture.h"

#include "kit_fs.h"
#include "kit_game.h"
#include "kit_pelux.h"
#include "kit_shellfont.h"
#include "rb_fixture.h"
#include "rb_gpu.h"
#include "vkrshell_fixture.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{

class ControlsEndToEnd : public VkrShellHeadlessTest
{
  protected:
    void SetUp() override
    {
        std::string why = rb_start();
        rb_quit();
        SDL_Quit();
        RB_NEED_GPU(why);
        VkrShellHeadlessTest::SetUp();
        game_ = kit_game_standard();
        game_.world = true;
        kit_game_endless(game_);
        ASSERT_TRUE(kit_game_write(dir, game_)) << "the kit's game folder";
        install = kit_game_install(dir);
        vkr_test_headless_install(install, "300");
        kit_pelux(install + "/PELUX", {"KEYBOARD.DLL"});
        std::vector<std::vector<uint8_t>> entries(40, std::vector<uint8_t>{1, 2, 3});
        entries[33] = kit_shell_font_bytes(kit_shell_font_standard());
        vkr_test_open_db(entries, dir + "/DATABASE.KZ7", &g_db);
        env_.set("KZ7_SIZE", "64x48");
        env_.set("KZ7_INSTALL_DIR", install);
        env_.set("KZ7_NO_EXIT_FADE", "1");
        env_.set("KZ7_NO_STARTUP", "1");
        env_.set("KZ7_TEST_FPS", "10");
        env_.set("KZ7_STATE_DUMP", "5");
    }
    // A scripted run of secs seconds with `key` held from the start.
    SimRun fly(const std::string &key, float secs)
    {
        env_.set("KZ7_HOLD", "0-" + std::to_string(secs) + ":" + key);
        env_.set("KZ7_AUTOPILOT", std::to_string(secs) + ",-2,-1000,0," + dir + "/end.ppm");
        std::string prj = install + "/KZ7.PRJ";
        return run_sim({"--sim", prj, prj, "dos", "@", "KGAM"});
    }
    kit_game game_;
    EnvGuard env_;
};

} // namespace

TEST_F(ControlsEndToEnd, TheKeyBoundOnTheControlsScreenWalksTheMech)
{
    // CUSTOM CONFIGURATION; the throttle row; keyboard keys 0 (Esc) and 1 (One) make it a pair of keys;
    // ACCEPT CONFIG AND EXIT; confirm the message.
    kit_setenv("VKR_EVENTS", (vkr_click(2, 5, 422 + 2) + vkr_click(4, 300, 132 + 2) + vkr_click(6, 490, 264 + 2) +
                              vkr_click(8, 490, 275 + 2) + vkr_click(10, 5, 440 + 2) + vkr_at(12, "k Return"))
                                 .c_str());
    vkr_cockpit_controls();
    std::vector<uint8_t> bytes = kit_read_file(install + "/INPUT.MAP");
    std::string map(bytes.begin(), bytes.end());
    ASSERT_NE(map.find("throttle_plus {\r\n\t+ keyboard\tOne\r\n}"), std::string::npos)
        << "the screen bound the throttle to One:\n"
        << map;

    SimRun bound = fly("1", 6.0f);
    ASSERT_EQ(bound.rc, 0) << bound.err;
    EXPECT_EQ(state_field(bound.out, "at0", "throttle"), 1) << "the held key ramped the throttle:\n" << bound.out;
    EXPECT_GT(state_field(bound.out, "at0", "z"), 1000) << "the mech walked forward along heading 0";

    SimRun old_key = fly("equal", 6.0f);
    ASSERT_EQ(old_key.rc, 0) << old_key.err;
    EXPECT_EQ(state_field(old_key.out, "at0", "z"), 0)
        << "the default throttle key is not in the player's map:\n"
        << old_key.out;
}
