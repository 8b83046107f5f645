// kit_pelux -- writes an input-driver folder (PELUX) for tests: empty driver files and a keyboard driver
// of the kit's own making that holds only the key table the shell reads.
//
// The keyboard blob is some filler bytes, the text "Keyboard" with a zero byte, the key names as
// zero-terminated strings (with empty strings between some of them, and a "*" before a few, as a driver's
// string table may have), then one label per key beginning with "Escape Key". The standard key list is
// the simulator's key-name table in its order, so key 100 is GreyPageDown and key 102 GreyDelete.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// {code name, label} of each key, in order; the first label must be "Escape Key".
using kit_keys = std::vector<std::pair<std::string, std::string>>;

// The 119 keys of the standard keyboard: the simulator's key names, labels "<name> Key" ("Escape Key" for
// the first).
kit_keys kit_keyboard_standard_keys();
// A keyboard driver file holding keys.
std::vector<uint8_t> kit_keyboard_dll(const kit_keys &keys);

// Writes an empty file of each name into folder (created), except that a name equal to "keyboard.dll"
// ignoring case gets kit_keyboard_dll of the standard keys.
void kit_pelux(const std::string &folder, const std::vector<std::string> &files);
