// kit_controls -- INPUT.MAP and GAMEKEY.MAP texts, one fixture per parser message, and a driver-map folder.
#include "kit_controls.h"

#include "kit_fs.h"

std::string kit_input_text(const std::vector<kit_input_block> &blocks)
{
    std::string s;
    for (const kit_input_block &b : blocks) {
        s += b.control + " {\n";
        for (const kit_input_elem &e : b.elems) {
            s += "\t" + e.sign + " " + e.device + " " + e.input + "\n";
        }
        s += "}\n";
    }
    return s;
}

std::string kit_gamekey_text(const std::vector<std::pair<std::string, std::string>> &lines)
{
    std::string s;
    for (const auto &l : lines) {
        s += l.first + " " + l.second + "\n";
    }
    return s;
}

static kit_input_block good_block()
{
    return {"throttle_plus", {{"+", "keyboard", "Equal"}}};
}

std::string kit_input_chord_too_big()
{
    kit_input_block big{"weapon_fire", {}};
    static const char *const keys[9] = {"A", "B", "C", "D", "E", "F", "G", "H", "I"};
    for (const char *k : keys) {
        big.elems.push_back({"+", "keyboard", k});
    }
    return kit_input_text({good_block(), big});
}

std::string kit_input_unknown_control()
{
    return kit_input_text({good_block(), {"warp_drive", {{"+", "keyboard", "W"}}}});
}

std::string kit_input_unclosed()
{
    // The open block is appended as plain text because kit_input_text closes each block it writes.
    return kit_input_text({good_block()}) + "torso_pan_plus {\n\t+ keyboard Period\n";
}

std::string kit_input_forms()
{
    // The hex escape of the mark ends at '#', which is no hex digit; a letter from A to F there
    // would be read into the last escape.
    return "\xEF\xBB\xBF# controls of the test\n"
           "\n"
           "throttle_PLUS{\n"
           "  + keyboard Equal   # the equal key\n"
           "}\n"
           "menu_abort {\n"
           "\t+ keyboard 0\n"
           "}\n"
           "menu_enter {\n"
           "\t+ KEYBOARD 57\n"
           "}\n"
           "zoom_factor_plus {\n"
           "\t+ keyboard Z\n"
           "\t- keyboard Shift\n"
           "}\n";
}

std::string kit_gamekey_read_error()
{
    return "MAIN_MENU Esc\nUSER_MENU\nPAUSE_GAME p\n";
}

std::string kit_gamekey_bad_sequence()
{
    return "MAIN_MENU Esc\nUSER_MENU ++\nPAUSE_GAME p\n";
}

std::string kit_gamekey_key_taken()
{
    // ESC differs from the first line's Esc in case alone, so the clash shows up just when key
    // names are compared without regard to case.
    return "MAIN_MENU Esc\nUSER_MENU ESC\nPAUSE_GAME p\n";
}

std::string kit_gamekey_no_gamekey()
{
    return "MAIN_MENU Esc\nWARP_DRIVE w\nPAUSE_GAME p\n";
}

bool kit_driver_map(const std::string &dir, const std::string &word, const std::string &std_text)
{
    // The DLL comes first, and a failed write returns before the .STD is tried. An empty std_text
    // counts as success with no .STD written, so this function leaves alone one that is already in
    // the folder.
    if (!kit_write_file(dir + "/PELUX/" + word + ".DLL", std::string("driver stand-in\n"))) {
        return false;
    }
    return std_text.empty() || kit_write_file(dir + "/PELUX/" + word + ".STD", std_text);
}
