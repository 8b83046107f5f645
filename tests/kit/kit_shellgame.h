// kit_shellgame -- the kit's game folder with the shell's files: what the shell needs to start and run, and
// what scripts/run shows a newcomer.
//
// kit_shell_game() is kit_game_standard() (kit_game.h) with a world on screen (world, scene), the cockpit
// (hud), the in-mission menu's art (menu) and the launch picture (launch), and one more nav point, "goal"
// (record KGOAL, KIT_SHELL_GOAL_Z straight ahead of the start, radius KIT_SHELL_GOAL_RADIUS m), which the
// mission's one objective ("Walk to the nav point goal") now targets: the player walks there to win.
//
// kit_shell_game_write writes that folder under dir and adds install/DATABASE.KZ7, the kit's shell
// database with the guide pictures (kit_shelldb_guide_entries, kit_shellguide.h), the shell's clips and
// voices (kit_shell_media_write, kit_shellfont.h), and every record and clip that the shipped name tables
// name (kit_shell_guide_add, kit_shell_guide_clips), the lab's art (kit_shell_guide_lab_art) and the input
// drivers of the cockpit controls (kit_shell_controls_write), so that the shipped tables match it. Nothing in it
// comes from the game: every file is made by the kit.
#pragma once

#include <string>

#include "kit_game.h"

enum {
    KIT_SHELL_GOAL_Z = 4000, // short of the first building (kit_game_world), which stands behind it
    KIT_SHELL_GOAL_RADIUS = 10,
};

kit_game kit_shell_game();
// false when a file cannot be written.
bool kit_shell_game_write(const std::string &dir);
// The input-driver folder install/PELUX of the cockpit controls: the kit's keyboard driver and an empty
// mouse driver (kit_pelux.h). false when the folder cannot be made.
bool kit_shell_controls_write(const std::string &install);
