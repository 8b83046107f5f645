// The mission simulator's frame loop on the kit's game folder at 640x480, offscreen on the software
// Vulkan: a scripted run of the kit mission (with its world block, never ending by itself) under KZ7_PERF,
// whose report prints the milliseconds per frame of each phase (before the world, the world, the HUD and the
// rest, the swap) every two seconds. Arguments: the script's length in seconds (default 6).
#include "glview.h"

#include "kit_fs.h"
#include "kit_game.h"
#include "portcfg.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    double secs = argc > 1 ? atof(argv[1]) : 6.0;
    if (!(secs > 0) || secs > 600) {
        secs = 6.0;
    }
    kit_setenv("SDL_VIDEODRIVER", "offscreen");
    kit_setenv("SDL_AUDIODRIVER", "dummy");
    portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
    std::string dir = kit_tmpdir();
    kit_game game = kit_game_standard();
    game.world = true;
    kit_game_endless(game);
    if (!kit_game_write(dir, game)) {
        fprintf(stderr, "glview_bench: cannot write the game folder under %s\n", dir.c_str());
        return 1;
    }
    std::string prj = kit_game_install(dir) + "/KZ7.PRJ";
    kit_setenv("KZ7_CONFIG", (dir + "/vkrport.cfg").c_str());
    kit_setenv("KZ7_SIZE", "640x480");
    kit_setenv("KZ7_PERF", "1");
    char script[512];
    snprintf(script, sizeof script, "%.1f,0.5,0,0,%s/bench.ppm", secs, dir.c_str());
    kit_setenv("KZ7_AUTOPILOT", script);
    std::vector<std::string> args = {"--sim", prj, prj, "dos", "@", "KGAM"};
    std::vector<char *> av;
    for (std::string &a : args) {
        av.push_back(a.data());
    }
    av.push_back(nullptr);
    int rc = glview_main(static_cast<int>(args.size()), av.data());
    kit_rmtree(dir);
    printf("glview_bench: exit code %d\n", rc);
    return rc == 0 ? 0 : 1;
}
