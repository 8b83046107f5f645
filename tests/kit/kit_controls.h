// kit_controls -- INPUT.MAP and GAMEKEY.MAP texts for the simulator's control tests, one fixture per parser
// message, and a PELUX driver-map folder.
//
// The texts follow the control files' grammar: an INPUT.MAP block is a control
// name and "{", element lines "<sign> <device> <input>", and "}"; a GAMEKEY.MAP
// line is an action word and a key specification ("CTRL+ALT+e"). "#" starts a
// comment in both.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One element line of a block: sign "+" or "-", device word, input name.
struct kit_input_elem {
    std::string sign = "+";
    std::string device = "keyboard";
    std::string input;
};

struct kit_input_block {
    std::string control;
    std::vector<kit_input_elem> elems;
};

// The INPUT.MAP text of the blocks: "<control> {\n", "\t<sign> <device> <input>\n" each, "}\n".
std::string kit_input_text(const std::vector<kit_input_block> &blocks);
// "<action> <key>\n" per pair.
std::string kit_gamekey_text(const std::vector<std::pair<std::string, std::string>> &lines);

// Fixtures, each showing one thing of the grammar. Every INPUT.MAP fixture has
// one good block (throttle_plus on Equal) before the line it is about.
// A block of nine keyboard elements (lines 5 to 13; the ninth, on line 13, is one too many).
std::string kit_input_chord_too_big();
// A block of a control no table names ("warp_drive", line 4).
std::string kit_input_unknown_control();
// A block opened and never closed (torso_pan_plus on Period).
std::string kit_input_unclosed();
// A byte-order mark, comments, blank lines, an upper-case name with the brace
// on its word ("throttle_PLUS{"), numeric key names ("0" Esc, "57" Caps Lock),
// and a chord "+ keyboard Z" with "- keyboard Shift" for zoom_factor_plus.
std::string kit_input_forms();
// GAMEKEY.MAP: a good first line, then a line of one field (line 2).
std::string kit_gamekey_read_error();
// A good first line, then a key specification of "+" signs only (line 2).
std::string kit_gamekey_bad_sequence();
// MAIN_MENU Esc, then USER_MENU on ESC again (line 2, ignored), then PAUSE_GAME p.
std::string kit_gamekey_key_taken();
// A good first line, then an action no table names ("WARP_DRIVE", line 2).
std::string kit_gamekey_no_gamekey();

// A driver-map folder of the device word under dir: "<dir>/PELUX/<word>.DLL"
// (a stand-in: only its presence counts) and, unless std_text is empty,
// "<dir>/PELUX/<word>.STD" holding std_text. false when a file cannot be written.
bool kit_driver_map(const std::string &dir, const std::string &word, const std::string &std_text);
