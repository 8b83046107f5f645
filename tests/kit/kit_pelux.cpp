// kit_pelux -- input-driver folders: empty driver files and the kit's keyboard driver blob.
#include "kit_pelux.h"

#include "kit_bytes.h"
#include "kit_fs.h"

#include <cctype>

namespace
{

// The simulator's key-name table, row by row.
// clang-format off
const char *const KEY_NAMES[] = {
    "Esc", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Zero", "Minus",
    "Equal", "Backspace", "Tab", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "LeftBracket",
    "RightBracket", "Enter", "LeftControl", "A", "S", "D", "F", "G", "H", "J", "K", "L", "Semicolon",
    "Quote", "BackQuote", "LeftShift", "BackSlash", "Z", "X", "C", "V", "B", "N", "M", "Comma", "Period",
    "Slash", "RightShift", "GreyStar", "LeftAlt", "Space", "CAPSLock", "F1", "F2", "F3", "F4", "F5", "F6",
    "F7", "F8", "F9", "F10", "NUMLock", "ScrollLock", "Home", "UpArrow", "PageUp", "GreyMinus",
    "LeftArrow", "Keypad5", "RightArrow", "GreyPlus", "End", "DownArrow", "PageDown", "Insert", "Delete",
    "SYSREQ", "KeypadEnter", "LeftBackSlash", "F11", "F12", "GreySlash", "PA1", "F13", "F14", "F15",
    "GreyHome", "GreyUpArrow", "GreyPageUp", "GreyLeftArrow", "GreyRightArrow", "GreyEnd",
    "GreyDownArrow", "GreyPageDown", "GreyInsert", "GreyDelete", "F21", "F22", "F23", "F24", "UNNAMED_1",
    "EraseEOF", "CopyPlay", "RightCtrl", "RightAlt", "CRSel", "EXSel", "UNAMED_2", "Clear", "Shift",
    "Control", "Alt",
};
// clang-format on

std::string lower(std::string s)
{
    for (char &c : s) {
        // tolower is undefined for negative values, so the character goes through unsigned char
        // first.
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

} // namespace

kit_keys kit_keyboard_standard_keys()
{
    kit_keys keys;
    for (const char *name : KEY_NAMES) {
        // The list is still empty only for the first key, whose name is "Esc" but whose label must
        // read "Escape Key".
        keys.push_back({name, keys.empty() ? "Escape Key" : std::string(name) + " Key"});
    }
    return keys;
}

std::vector<uint8_t> kit_keyboard_dll(const kit_keys &keys)
{
    kit_bytes b;
    // Filler before the table, with a near miss of the mark that must not count.
    b.str("KITDRV").zeros(10).str("Keyboar").u8(1).str("keyboard").u8(0).zeros(6);
    // The real mark: exact case and a zero byte right behind it, unlike the two near misses in the
    // filler. The names must follow at once.
    b.str("Keyboard").u8(0);
    for (size_t i = 0; i < keys.size(); i++) {
        // Falls before keys 3, 13, 23 and so on, so a reader that counts empty strings as keys
        // gets every later number wrong.
        if (i % 10 == 3) {
            b.u8(0); // an empty string between names
        }
        // Keys 5, 12, 19 and so on get the star, so "Five" is stored as "*Five"; the labels below
        // carry none.
        b.str(i % 7 == 5 ? "*" + keys[i].first : keys[i].first).u8(0);
    }
    // Labels keep the order of the names, since position is all that pairs them.
    for (const auto &key : keys) {
        b.str(key.second).u8(0);
    }
    b.u8(0).str("filler after the table").u8(0);
    return b.b;
}

void kit_pelux(const std::string &folder, const std::vector<std::string> &files)
{
    // The folder has to exist before the files are written into it.
    kit_mkdirs(folder);
    for (const std::string &name : files) {
        std::vector<uint8_t> bytes;
        // Only the comparison ignores case; the file keeps the spelling it was given, and other
        // names keep the empty byte list.
        if (lower(name) == "keyboard.dll") {
            bytes = kit_keyboard_dll(kit_keyboard_standard_keys());
        }
        kit_write_file(folder + "/" + name, bytes);
    }
}
