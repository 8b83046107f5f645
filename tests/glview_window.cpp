// The mission simulator with a real window under Xvfb (tests/glview.cmake starts it): a scripted run in the
// kit's game folder claims the window for the GPU and presents a frame per pass until the script ends.
#include "glview.h"

#include "kit_fs.h"
#include "kit_game.h"
#include "portcfg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

TEST(GlviewWindow, AScriptedRunPresentsFramesInARealWindow)
{
    portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
    std::string dir = kit_tmpdir();
    kit_game game = kit_game_standard();
    game.world = true;
    ASSERT_TRUE(kit_game_write(dir, game)) << "the kit's game folder";
    std::string prj = kit_game_install(dir) + "/KZ7.PRJ";
    std::string shot = dir + "/window.ppm";
    kit_setenv("KZ7_CONFIG", (dir + "/vkrport.cfg").c_str());
    kit_setenv("KZ7_SIZE", "160x120");
    kit_setenv("KZ7_AUTOPILOT", ("1,0,0,0," + shot).c_str());
    // One statistics line per present.
    kit_setenv("KZ7_GPU_STATS", "1");

    std::vector<std::string> args = {"--sim", prj, prj, "dos", "@", "KGAM"};
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    testing::internal::CaptureStdout();
    int rc = glview_main(static_cast<int>(args.size()), argv.data());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(rc, 0) << "the window is claimed by the GPU (no offscreen fallback under x11):\n" << out;
    int presents = 0;
    for (size_t at = out.find("gpu stats: "); at != std::string::npos; at = out.find("gpu stats: ", at + 1)) {
        presents++;
    }
    EXPECT_GE(presents, 30) << "a present per pass of one second at 1/30 s steps:\n" << out;
    EXPECT_LE(presents, 31) << out;
    EXPECT_NE(out.find("autopilot: 1.0 s,"), std::string::npos) << out;
    std::vector<uint8_t> ppm = kit_read_file(shot);
    EXPECT_EQ(ppm.size(), std::string("P6\n160 120\n255\n").size() + 160 * 120 * 3)
        << "the final screenshot from the window target";
    kit_rmtree(dir);
}

} // namespace
