// kit_shellgame -- writes the kit's game folder with the shell's database.
#include "kit_shellgame.h"

#include "kit_fs.h"
#include "kit_game.h"
#include "kit_shelldb.h"
#include "kit_shellfont.h"

bool kit_shell_game_write(const std::string &dir)
{
    return kit_game_write(dir, kit_game_standard()) &&
           kit_write_file(kit_game_install(dir) + "/DATABASE.KZ7", kit_shelldb_standard()) &&
           kit_shell_media_write(kit_game_install(dir));
}
