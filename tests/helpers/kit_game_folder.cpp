// kit_game_folder -- for scripts/run: tells whether the program finds a game folder by itself, and writes
// the test kit's generated game folder (invented test data) for a newcomer who has none.
//
//   kit_game_folder find PROGRAM_FOLDER   exit 0 when the program started from PROGRAM_FOLDER (ending in a
//                                         separator) without arguments finds a game folder, else 1
//   kit_game_folder write FOLDER          writes the kit's game folder as FOLDER (its old content removed)
#include "kit_fs.h"
#include "kit_shellgame.h"
#include "portcfg.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "find") == 0) {
        portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
        static portcfg_settings s;
        portcfg_load(nullptr, &s);
        if (s.game[0] && !portcfg_is_game_dir(s.game)) {
            s.game[0] = s.install[0] = s.cd[0] = '\0';
        }
        return portcfg_resolve(&s, argv[2], nullptr) == 0 ? 0 : 1;
    }
    if (argc == 3 && strcmp(argv[1], "write") == 0) {
        kit_rmtree(argv[2]);
        if (!kit_shell_game_write(argv[2])) {
            fprintf(stderr, "kit_game_folder: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    fprintf(stderr, "usage: kit_game_folder find PROGRAM_FOLDER | write FOLDER\n");
    return 2;
}
