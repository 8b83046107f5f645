// kit_shellgame -- the kit's game folder with the shell's files: what the shell needs to start and run.
//
// kit_shell_game_write writes kit_game_standard()'s folder (kit_game.h) under dir and adds
// install/DATABASE.KZ7, the kit's standard shell database (kit_shelldb_standard, kit_shelldb.h), and the
// shell's clips and voices (kit_shell_media_write, kit_shellfont.h). Nothing in
// it comes from the game: every file is made by the kit.
#pragma once

#include <string>

// false when a file cannot be written.
bool kit_shell_game_write(const std::string &dir);
