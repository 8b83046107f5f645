// vkrport -- the program's one entry: "--sim" runs the mission simulator, everything else the shell.
#include "glview.h"
#include "portcfg.h"
#include "vkrshell.h"

// On Windows SDL's header supplies the system's entry, which hands over to this main through SDL's runner.
#include <SDL3/SDL_main.h>

#include <cstring>

int main(int argc, char **argv)
{
    portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
    // The simulator gets the argument list that starts at "--sim".
    if (argc > 1 && strcmp(argv[1], "--sim") == 0) {
        return glview_main(argc - 1, argv + 1);
    }
    return vkrshell_main(argc, argv);
}
