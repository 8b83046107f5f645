// glview_input -- the controls: INPUT.MAP and GAMEKEY.MAP with their defaults and driver maps, the devices, held and axis queries, key ramps and the system-key state.
#include "glview.h"
#include "glview_internal.h"

#include "datapath.h"
#include "msim.h"
#include "wincompat.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns two text maps into tables of chords and key commands, then answers queries against them.
// im_load comes first: it drops the old devices, clears g_im, parses each map or its built-in
// text, appends driver maps and opens the kinds of device the chords name. A chord element keeps a
// device kind and a number whose range tells buttons, axes (100..), hat directions (200..) and
// half-pushed axes (300..) apart. im_held and im_axis read those numbers against g_im_dev, while
// im_action matches one key press against the key table. Key ramps work on the caller's im_ramp
// and the system-key state is a separate flag. The tables and device handles are plain globals
// without a lock.
im_state g_im;
im_devices g_im_dev;
// Set by im_load once both tables hold at least one entry; the devices are opened under the same
// condition, and pad_rate reports nothing while it is 0.
int g_im_ok;
int g_im_mouse;

// Joystick axis smoothing: one slot per axis index modulo 8.
struct im_smooth {
    int used;
    uint64_t tick; // ms of the last sample
    int64_t acc;   // elapsed ms x 30
    float value;
};
// The slots are shared by every binding that reads the same axis. Smoothing advances by elapsed
// time and not by call, so two readers in the same millisecond do not move it twice.
static im_smooth g_smooth[8];
static float g_mouse_frac[2]; // the mouse motion's carried fractions

// ---------------------------------------------------------------------------
// Tables

const char *const IM_INPUT_CONTROLS[87] = {
    "torso_tilt", "torso_tilt_plus", "torso_tilt_minus", "torso_tilt_reset", "torso_pan", "torso_pan_plus",
    "torso_pan_minus", "torso_pan_set", "torso_pan_reset", "throttle", "legs_pan_delta", "jumpjet_enabled",
    "jumpjet_fire_left", "jumpjet_fire_right", "jumpjet_fire_forward", "jumpjet_fire_backward", "throttle_plus",
    "throttle_minus", "throttle_set", "weapon_fire", "weapon_cycle", "weapon_fire_group", "weapon_fire_group_1",
    "weapon_fire_group_2", "weapon_fire_group_3", "weapon_cycle_group", "toggle_group_fire", "legs_pan_minus",
    "legs_pan_plus", "advance_nav", "previous_nav", "reset_nav", "advance_target", "previous_target",
    "reset_target", "target_reticle", "target_friendly", "nearest_enemy", "target_last_shot", "inspect_target",
    "advance_gamepiece", "previous_gamepiece", "reset_gamepiece", "advance_gamething", "previous_gamething",
    "reset_gamething", "self_destruct", "autopilot", "pilot_tilt", "pilot_tilt_plus", "pilot_tilt_minus",
    "pilot_tilt_reset", "pilot_pan", "pilot_pan_plus", "pilot_pan_minus", "pilot_pan_reset", "glance_left",
    "glance_right", "glance_up", "glance_down", "eyepoint_tilt", "eyepoint_tilt_plus", "eyepoint_tilt_minus",
    "eyepoint_tilt_reset", "eyepoint_pan_delta", "eyepoint_pan_plus", "eyepoint_pan_minus", "eyepoint_pan_reset",
    "eyepoint_slide_delta", "eyepoint_slide_plus", "eyepoint_slide_minus", "track_distance_delta",
    "track_distance_plus", "track_distance_minus", "track_height_delta", "track_height_plus", "track_height_minus",
    "zoom_factor", "zoom_factor_plus", "zoom_factor_minus", "zoom_factor_reset", "menu_item", "menu_item_reset",
    "menu_value", "menu_value_reset", "menu_enter", "menu_abort",
};

// The spelling here is the one stored in g_im: gamekey_action matches a map's word without regard
// to case and returns this text, and im_action then compares exactly. A map line with a word not
// listed ends the read of that map.
const char *const IM_GAMEKEY_ACTIONS[155] = {
    "RESET_INPUTS", "MFD_CYCLE", "TOGGLE_HTAL", "TOGGLE_REAR_VIEW", "TOGGLE_DOWN_VIEW", "TOGGLE_WEAPON_DISPLAY",
    "TOGGLE_DAMAGE_DISPLAY", "TOGGLE_TARGET_DISPLAY", "COCKPIT_VIEW", "FREEEYE_VIEW", "TRACK_VIEW", "TRACK_NEXT",
    "TRACK_PREV", "ORDINANCE_VIEW", "JUMP_DEBUGGER", "REQUEST_ORDINANCE", "FEET_TO_TORSO", "INSPECT_TARGET",
    "TOGGLE_HUD", "JETTISON_AMMO", "COCKPIT_ZOOM_IN", "COCKPIT_ZOOM_OUT", "COCKPIT_RESET_ZOOM",
    "DECREASE_THROTTLE", "INCREASE_THROTTLE", "THROTTLE_STOP", "THROTTLE_2", "THROTTLE_3", "THROTTLE_4",
    "THROTTLE_5", "THROTTLE_6", "THROTTLE_7", "THROTTLE_8", "THROTTLE_9", "THROTTLE_FULL", "NEXT_GAMETHING",
    "PREV_GAMETHING", "RESET_GAMETHING", "RESET_TARGETTING", "NEXT_NAVPOINT", "PREV_NAVPOINT", "RESET_NAVPOINT",
    "NEXT_GAMEPIECE", "PREV_GAMEPIECE", "RESET_GAMEPIECE", "NEXT_RADAR_MODE", "RADAR_ZOOM_IN", "RADAR_ZOOM_OUT",
    "RADAR_RESET_ZOOM", "RADAR_MAP_TOGGLE", "MAIN_MENU", "USER_MENU", "ALL_PT_MENU", "PT_2_MENU", "PT_3_MENU",
    "HELP_MENU", "EJECT", "TOGGLE_AUTOEJECT", "STARTUP_MECH", "SHUTDOWN_MECH", "REVERSE_DIRECTION",
    "OVERRIDE_SHUTDOWN", "INFRARED", "ENHANCED_VISION", "TOGGLE_AMS", "DISPLAY_OBJECTIVES", "CHAT_MODE",
    "TOGGLE_AUTOPILOT", "TOGGLE_GROUP_FIRE", "NEXT_TARGET", "PREV_TARGET", "RESET_TARGET", "TARGET_NEAREST_ENEMY",
    "TARGET_FRIENDLY", "TARGET_AT_RETICLE", "TARGET_LAST_SHOT", "NEXT_OBJECTIVE", "PUNCH_IN_AUTO_HDG",
    "TOGGLE_SPRX", "SELF_DESTRUCT", "PAUSE_GAME", "EXIT_SIM", "ABOUT_BANNER", "DUMP_GIF", "DEBUG_CRITICAL_HITS_1",
    "DEBUG_CRITICAL_HITS_2", "DEBUG_CRITICAL_HITS_3", "DEBUG_CRITICAL_HITS_4", "DEBUG_CRITICAL_HITS_5",
    "DEBUG_CRITICAL_HITS_6", "DEBUG_CRITICAL_HITS_7", "DEBUG_CRITICAL_HITS_8", "DEBUG_CRITICAL_HITS_9",
    "DEBUG_CRITICAL_HITS_0", "SELECT_HEAD", "SELECT_RIGHT_TORSO", "SELECT_CENTER_TORSO", "SELECT_LEFT_TORSO",
    "SELECT_RIGHT_ARM", "SELECT_LEFT_ARM", "SELECT_RIGHT_LEG", "SELECT_LEFT_LEG", "AI_0_MONO_OBJECTIVES",
    "AI_1_MONO_OBJECTIVES", "AI_2_MONO_OBJECTIVES", "AI_3_MONO_OBJECTIVES", "AI_4_MONO_OBJECTIVES",
    "AI_5_MONO_OBJECTIVES", "AI_6_MONO_OBJECTIVES", "AI_7_MONO_OBJECTIVES", "AI_8_MONO_OBJECTIVES",
    "AI_9_MONO_OBJECTIVES", "OBJECTIVES_OFF", "NEXT_MONO_OBJECTIVE", "PREV_MONO_OBJECTIVE", "FAIL_MONO_OBJECTIVE",
    "SUCCEED_MONO_OBJECTIVE", "TOGGLE_GP_TEXT_MAPS", "TOGGLE_GT_TEXT_MAPS", "TOGGLE_GS_TEXT_MAPS",
    "TOGGLE_TERRAIN_TEXT_MAPS", "GO_TURBO_CONTROL", "TOGGLE_MEM_INFO", "TOGGLE_CACHE_INFO", "COLLISION_WIREFRAME",
    "TOGGLE_FRAMERATE_MAIN", "TOGGLE_SCENE_INFO_MAIN", "TOGGLE_EYE_POSITION_MAIN", "TOGGLE_VULNERABILITY",
    "TOGGLE_AMMO_LIMIT", "TOGGLE_SPLASH_DAMAGE", "TOGGLE_COLLISION_DAMAGE", "TOGGLE_HEAT_TRACKING",
    "TOGGLE_LOD_QUALITY", "DUMP_CACHE_ONCE", "DUMP_CACHE_REPEAT", "TOGGLE_RADAR_DAMAGE", "TOGGLE_FRAMERATE",
    "CRACK_MODE", "TOGGLE_EYE_POSITION", "TOGGLE_SCENE_INFO", "TOGGLE_WIREFRAME", "TOGGLE_PALETTE",
    "ADD_WEAPON_TO_GROUP_1", "ADD_WEAPON_TO_GROUP_2", "ADD_WEAPON_TO_GROUP_3", "NEXT_WEAPON_GROUP",
    "FIRE_WEAPON_GROUP", "CREATE_NAVPOINT_TEST", "DELETE_NAVPOINT_TEST", "TOGGLE_SAVE_FRAMES", "PLAY_CURRENT_MIDI",
    "PLAY_NEXT_MIDI", "HACK_JETS", "KILL_TARGETTED_MECH",
};

// Row order is part of the format, since keyboard_code takes a numeric name as a row index. The
// number is an SDL scancode; 0 is a key that can never be down, and the negative rows stand for
// either side of a modifier. Plain navigation names are keypad keys and the Grey ones the separate
// block: Home is 95 and GreyHome is 74.
const im_keyname IM_KEYNAMES[119] = {
    {"Esc", 41}, {"One", 30}, {"Two", 31}, {"Three", 32}, {"Four", 33}, {"Five", 34}, {"Six", 35},
    {"Seven", 36}, {"Eight", 37}, {"Nine", 38}, {"Zero", 39}, {"Minus", 45}, {"Equal", 46},
    {"Backspace", 42}, {"Tab", 43}, {"Q", 20}, {"W", 26}, {"E", 8}, {"R", 21}, {"T", 23}, {"Y", 28},
    {"U", 24}, {"I", 12}, {"O", 18}, {"P", 19}, {"LeftBracket", 47}, {"RightBracket", 48}, {"Enter", 40},
    {"LeftControl", 224}, {"A", 4}, {"S", 22}, {"D", 7}, {"F", 9}, {"G", 10}, {"H", 11}, {"J", 13},
    {"K", 14}, {"L", 15}, {"Semicolon", 51}, {"Quote", 52}, {"BackQuote", 53}, {"LeftShift", 225},
    {"BackSlash", 49}, {"Z", 29}, {"X", 27}, {"C", 6}, {"V", 25}, {"B", 5}, {"N", 17}, {"M", 16},
    {"Comma", 54}, {"Period", 55}, {"Slash", 56}, {"RightShift", 229}, {"GreyStar", 85}, {"LeftAlt", 226},
    {"Space", 44}, {"CAPSLock", 57}, {"F1", 58}, {"F2", 59}, {"F3", 60}, {"F4", 61}, {"F5", 62},
    {"F6", 63}, {"F7", 64}, {"F8", 65}, {"F9", 66}, {"F10", 67}, {"NUMLock", 83}, {"ScrollLock", 71},
    {"Home", 95}, {"UpArrow", 96}, {"PageUp", 97}, {"GreyMinus", 86}, {"LeftArrow", 92}, {"Keypad5", 93},
    {"RightArrow", 94}, {"GreyPlus", 87}, {"End", 89}, {"DownArrow", 90}, {"PageDown", 91}, {"Insert", 98},
    {"Delete", 99}, {"SYSREQ", 154}, {"KeypadEnter", 88}, {"LeftBackSlash", 100}, {"F11", 68}, {"F12", 69},
    {"GreySlash", 84}, {"PA1", 0}, {"F13", 104}, {"F14", 105}, {"F15", 106}, {"GreyHome", 74},
    {"GreyUpArrow", 82}, {"GreyPageUp", 75}, {"GreyLeftArrow", 80}, {"GreyRightArrow", 79}, {"GreyEnd", 77},
    {"GreyDownArrow", 81}, {"GreyPageDown", 78}, {"GreyInsert", 73}, {"GreyDelete", 76}, {"F21", 112},
    {"F22", 113}, {"F23", 114}, {"F24", 115}, {"UNNAMED_1", 0}, {"EraseEOF", 0}, {"CopyPlay", 0},
    {"RightCtrl", 228}, {"RightAlt", 230}, {"CRSel", 163}, {"EXSel", 164}, {"UNAMED_2", 0}, {"Clear", 156},
    {"Shift", -2}, {"Control", -1}, {"Alt", -3},
};

// Gamepad input names: axes 100.., buttons by SDL gamepad button number, stick directions.
static const char *const k_pad_axes[6] = {"LeftX", "LeftY", "RightX", "RightY", "LeftTrigger", "RightTrigger"};
// The index is the stored code. The last two, 15 and 16, are not read as SDL buttons: im_cond_held
// tests the trigger axes for them.
static const char *const k_pad_buttons[17] = {
    "A",        "B",          "X",          "Y",           "Back",   "Guide", "Start", "LeftStick", "RightStick",
    "LeftShoulder", "RightShoulder", "DPadUp", "DPadDown", "DPadLeft", "DPadRight", "LT", "RT",
};
// The code ranges are below 100 for a button, 100 plus the axis number, 200 plus four per hat, and
// 300 plus two per axis for a stick direction. A nonzero extra ties an axis to a button, as
// joy_axis_value describes.
struct im_input_name {
    const char *name;
    int code;
    int extra;
};
// Even codes are the negative side of an axis and odd codes the positive one. LeftStickUp is 302:
// axis (302 - 300) / 2 = 1, negative side, because SDL reports up as negative.
static const im_input_name k_pad_dirs[8] = {
    {"LeftStickLeft", 300, 0},  {"LeftStickRight", 301, 0},  {"LeftStickUp", 302, 0},  {"LeftStickDown", 303, 0},
    {"RightStickLeft", 304, 0}, {"RightStickRight", 305, 0}, {"RightStickUp", 306, 0}, {"RightStickDown", 307, 0},
};

// The joystick model words: device kind 1. These are words of the file format.
static const char *const k_joy_words[7] = {"joystick", "fltstck", "msjstick", "tmaster", "wingman", "vpilot", "avenger"};

// Several names may share one input: Rudder and Twist are both axis 2, and Button1, Trigger and
// LeftBtn are all button 0. This table also serves the mouse and device words without a table of
// their own.
static const im_input_name k_joy_general[18] = {
    {"Left/Right", 100, 0}, {"Up/Down", 101, 0}, {"Rudder", 102, 0},   {"Twist", 102, 0},    {"Throttle", 103, 0},
    {"HatUp", 200, 0},      {"HatRight", 201, 0}, {"HatDown", 202, 0}, {"HatLeft", 203, 0},  {"Button1", 0, 0},
    {"Trigger", 0, 0},      {"LeftBtn", 0, 0},    {"Button2", 1, 0},   {"TopBtn", 1, 0},     {"RearBtn", 1, 0},
    {"MiddleBtn", 2, 0},    {"BottomBtn", 3, 0},  {"RightBtn", 3, 0},
};
// Trigger takes button 0 here, so Button1 starts at 1, one higher than in the general table.
static const im_input_name k_joy_wingman[11] = {
    {"Left/Right", 100, 0}, {"Up/Down", 101, 0}, {"Rudder", 102, 0}, {"Trigger", 0, 0},
    {"Button1", 1, 0},      {"Button2", 2, 0},   {"Button3", 3, 0},  {"HatUp", 200, 0},
    {"HatRight", 201, 0},   {"HatDown", 202, 0}, {"HatLeft", 203, 0},
};
static const im_input_name k_joy_vpilot[18] = {
    {"Left/Right", 100, 0}, {"In/Out", 101, 0},    {"Rudder", 102, 0},   {"Throttle", 103, 0}, {"Button1", 0, 0},
    {"Button2", 1, 0},      {"Button3", 2, 0},     {"Button4", 3, 0},    {"Button5", 4, 0},    {"Button6", 5, 0},
    {"LHatUp", 200, 0},     {"LHatRight", 201, 0}, {"LHatDown", 202, 0}, {"LHatLeft", 203, 0}, {"RHatUp", 204, 0},
    {"RHatRight", 205, 0},  {"RHatDown", 206, 0},  {"RHatLeft", 207, 0},
};
// The third column gates an axis by button number plus one. Tz&C has 3 and is live only while
// button 2 (ButtonC) is down. Rx has -4 and is dead while button 3 (ButtonD) is down, and Rx&D has
// 4 for the opposite case, so one physical axis serves two controls.
static const im_input_name k_joy_avenger[18] = {
    {"Tx", 100, 0},      {"Ty", 101, 0},       {"Tz&C", 102, 3},    {"Rx", 103, -4},     {"Ry", 104, -4},
    {"Rx&D", 103, 4},    {"Ry&D", 104, 4},     {"ButtonA", 0, 0},   {"ButtonB", 1, 0},   {"ButtonC", 2, 0},
    {"ButtonD", 3, 0},   {"ButtonE", 4, 0},    {"ButtonF", 5, 0},   {"TurnLeft", 300, 0}, {"TurnRight", 301, 0},
    {"JumpJet", 302, 0}, {"LookUp", 306, 0},   {"LookDown", 307, 0},
};

// GAMEKEY.MAP key names (SDL keycodes).
struct im_gk_name {
    const char *name;
    int key;
};
// PLUS and POUND need names because their characters cannot be written in a map: '+' separates the
// parts of a key specification and '#' starts a comment.
static const im_gk_name k_gk_names[8] = {
    {"TAB", 9},   {"INSERT", static_cast<int>(SDLK_INSERT)}, {"ESC", 27},   {"BSP", 8},
    {"ENTER", 13}, {"PAUSE", static_cast<int>(SDLK_PAUSE)},  {"POUND", 35}, {"PLUS", 43},
};

// ---------------------------------------------------------------------------
// Built-in texts: the bindings of an installed game without its own files.

const char IM_DEFAULT_GAMEKEY[] =
    "MAIN_MENU Esc\nUSER_MENU u\nALL_PT_MENU b\nALL_PT_MENU CTRL+F1\nPT_2_MENU CTRL+F2\nPT_3_MENU CTRL+F3\n"
    "MFD_CYCLE F1\nNEXT_RADAR_MODE F2\nRADAR_MAP_TOGGLE F3\nTOGGLE_TARGET_DISPLAY F4\nTOGGLE_DAMAGE_DISPLAY F5\n"
    "TOGGLE_HTAL F6\nTOGGLE_REAR_VIEW F7\nTOGGLE_DOWN_VIEW F8\nTOGGLE_WEAPON_DISPLAY F9\nORDINANCE_VIEW F10\n"
    "TOGGLE_HUD F11\nDISPLAY_OBJECTIVES F12\nCOCKPIT_VIEW c\nCOCKPIT_RESET_ZOOM CTRL+z\nRESET_INPUTS /\n"
    "FEET_TO_TORSO m\nTHROTTLE_STOP 1\nTHROTTLE_2 2\nTHROTTLE_3 3\nTHROTTLE_4 4\nTHROTTLE_5 5\nTHROTTLE_6 6\n"
    "THROTTLE_7 7\nTHROTTLE_8 8\nTHROTTLE_9 9\nTHROTTLE_FULL 0\nREVERSE_DIRECTION `\nREVERSE_DIRECTION BSP\n"
    "NEXT_TARGET t\nPREV_TARGET r\nRESET_TARGETTING CTRL+t\nTARGET_NEAREST_ENEMY e\nTARGET_FRIENDLY f\n"
    "TARGET_AT_RETICLE q\nINSPECT_TARGET i\nNEXT_NAVPOINT n\nPREV_NAVPOINT SHIFT+n\nRADAR_ZOOM_IN x\n"
    "RADAR_ZOOM_OUT SHIFT+x\nEJECT CTRL+ALT+e\nTOGGLE_AUTOEJECT CTRL+e\nSTARTUP_MECH CTRL+s\nSHUTDOWN_MECH s\n"
    "OVERRIDE_SHUTDOWN o\nTOGGLE_AUTOPILOT a\nTOGGLE_SPRX v\nINFRARED l\nENHANCED_VISION w\n"
    "SELF_DESTRUCT Ctrl+Alt+x\nADD_WEAPON_TO_GROUP_1 SHIFT+1\nADD_WEAPON_TO_GROUP_2 SHIFT+2\n"
    "ADD_WEAPON_TO_GROUP_3 SHIFT+3\nTOGGLE_GROUP_FIRE \\\nNEXT_WEAPON_GROUP '\nFIRE_WEAPON_GROUP ;\n"
    "JETTISON_AMMO k\nCRACK_MODE CTRL+ALT+f\nDUMP_GIF Ctrl+p\nPAUSE_GAME Alt+p\nPAUSE_GAME PAUSE\nEXIT_SIM Ctrl+Q\n";

// These macros write the same text an INPUT.MAP holds, so the defaults pass through im_parse_input
// like a file. The braces and line ends matter, since the parser works line by line.
#define IM_KB1(name, key) name " {\n\t+ keyboard " key "\n}\n"
// The sign on the second key decides how one key is shared. GreyLeftArrow with "- Control" turns
// the legs, and with "+ Control" it pans the pilot view, so the two never answer together.
#define IM_KB2(name, key, sign, mod) name " {\n\t+ keyboard " key "\n\t" sign " keyboard " mod "\n}\n"
// A control may appear in several blocks, and im_held accepts whichever one is satisfied. One key
// may also drive two controls: GreyHome fires the jets forward and enables them in a second block.
const char IM_DEFAULT_INPUT[] =
    IM_KB1("throttle_plus", "Equal") IM_KB1("throttle_minus", "Minus") IM_KB1("legs_pan_minus", "LeftArrow")
    IM_KB1("legs_pan_plus", "RightArrow") IM_KB1("torso_pan_minus", "Comma") IM_KB1("torso_pan_plus", "Period")
    IM_KB1("torso_tilt_plus", "UpArrow") IM_KB1("torso_tilt_minus", "DownArrow")
    IM_KB2("pilot_pan_minus", "GreyLeftArrow", "+", "Control") IM_KB2("pilot_pan_plus", "GreyRightArrow", "+", "Control")
    IM_KB2("eyepoint_pan_minus", "GreyLeftArrow", "+", "Control")
    IM_KB2("eyepoint_pan_plus", "GreyRightArrow", "+", "Control")
    IM_KB2("pilot_tilt_minus", "GreyDownArrow", "+", "Control") IM_KB2("pilot_tilt_plus", "GreyUpArrow", "+", "Control")
    IM_KB2("track_height_minus", "GreyDownArrow", "+", "Control")
    IM_KB2("track_height_plus", "GreyUpArrow", "+", "Control") IM_KB2("zoom_factor_minus", "Z", "+", "Shift")
    IM_KB2("zoom_factor_plus", "Z", "-", "Shift") IM_KB2("track_distance_plus", "Z", "+", "Shift")
    IM_KB2("track_distance_minus", "Z", "-", "Shift") IM_KB1("torso_tilt_reset", "Keypad5")
    IM_KB1("pilot_tilt_reset", "Keypad5") IM_KB1("torso_pan_reset", "Keypad5") IM_KB1("pilot_pan_reset", "Keypad5")
    IM_KB1("glance_left", "Home") IM_KB1("eyepoint_pan_minus", "Home") IM_KB1("glance_right", "PageUp")
    IM_KB1("eyepoint_pan_plus", "PageUp") IM_KB1("jumpjet_enabled", "J") IM_KB1("jumpjet_fire_forward", "GreyHome")
    IM_KB1("jumpjet_enabled", "GreyHome") IM_KB1("jumpjet_fire_backward", "GreyEnd")
    IM_KB1("jumpjet_enabled", "GreyEnd") IM_KB1("jumpjet_fire_left", "GreyInsert")
    IM_KB1("jumpjet_enabled", "GreyInsert") IM_KB1("jumpjet_fire_right", "GreyPageUp")
    IM_KB1("jumpjet_enabled", "GreyPageUp") IM_KB1("weapon_fire", "Space") IM_KB1("weapon_cycle", "Enter")
    IM_KB1("weapon_fire_group_1", "NUMLock") IM_KB1("weapon_fire_group_2", "GreySlash")
    IM_KB1("weapon_fire_group_3", "GreyStar") IM_KB1("throttle_plus", "GreyPlus")
    IM_KB1("throttle_minus", "GreyMinus") IM_KB2("legs_pan_minus", "GreyLeftArrow", "-", "Control")
    IM_KB2("legs_pan_plus", "GreyRightArrow", "-", "Control") IM_KB1("torso_pan_minus", "End")
    IM_KB1("torso_pan_plus", "PageDown") IM_KB2("torso_tilt_plus", "GreyUpArrow", "-", "Control")
    IM_KB2("torso_tilt_minus", "GreyDownArrow", "-", "Control") IM_KB1("weapon_fire", "KeypadEnter")
    IM_KB1("weapon_cycle", "Delete") IM_KB1("legs_pan_minus", "GreyDelete") IM_KB1("jumpjet_enabled", "GreyDelete")
    IM_KB1("legs_pan_plus", "GreyPageDown") IM_KB1("jumpjet_enabled", "GreyPageDown");
#undef IM_KB1
#undef IM_KB2

// ---------------------------------------------------------------------------
// Line preprocessing and the two grammars

int im_line(char *line, int *counter)
{
    (*counter)++;
    // A UTF-8 byte order mark would otherwise become part of the first word and make it unknown.
    // The tests stop at the first mismatch, so a short line is not read past its terminator, and
    // the move includes that terminator.
    if (*counter == 1 && static_cast<unsigned char>(line[0]) == 0xEF && static_cast<unsigned char>(line[1]) == 0xBB &&
        static_cast<unsigned char>(line[2]) == 0xBF) {
        memmove(line, line + 3, strlen(line + 3) + 1);
    }
    // Cutting at '#' or the line end leaves a carriage return in place. It counts as white space
    // below and in sscanf, so files with DOS line ends parse the same way.
    line[strcspn(line, "#\n")] = '\0';
    for (const char *p = line; *p; p++) {
        if (!isspace(static_cast<unsigned char>(*p))) {
            return 1;
        }
    }
    return 0;
}

static int same_word(const char *a, const char *b)
{
    return SDL_strcasecmp(a, b) == 0;
}

static const im_input_name *input_name_find(const im_input_name *rows, int n, const char *name)
{
    for (int i = 0; i < n; i++) {
        if (same_word(rows[i].name, name)) {
            return &rows[i];
        }
    }
    return nullptr;
}

// Collects the distinct device words, ignoring case, in order of first use; driver_maps later
// looks for a driver file for each. Once the list is full further words are dropped silently, but
// their chord elements are still stored.
static void device_word_add(const char *word)
{
    for (int i = 0; i < g_im.ndev; i++) {
        if (same_word(g_im.dev[i], word)) {
            return;
        }
    }
    if (g_im.ndev < IM_DEVICES) {
        char *out = g_im.dev[g_im.ndev++];
        size_t n = strnlen(word, IM_DEVICE_WORD - 1); // cut to 15 characters
        memcpy(out, word, n);
        out[n] = '\0';
    }
}

// Returns the scancode for a key name, or 0 for an unknown one. Code 0 never counts as down, so a
// plain element with a mistyped key can never be met, while the same element with a minus sign is
// always met.
static int keyboard_code(const char *name)
{
    // A name starting with a digit is a row number: "15" gives row 15, which is Q, scancode 20.
    // The digit keys themselves therefore have to be spelled out, as One or Two.
    if (isdigit(static_cast<unsigned char>(name[0]))) {
        long row = strtol(name, nullptr, 10);
        return row >= 0 && row < 119 ? IM_KEYNAMES[row].scancode : 0;
    }
    for (const im_keyname &k : IM_KEYNAMES) {
        if (same_word(k.name, name)) {
            return k.scancode;
        }
    }
    if (same_word(name, "Escape")) {
        return 41;
    }
    return same_word(name, "Tilde") ? 53 : 0;
}

// Looks through axes, then buttons, then stick directions. An unmatched name leaves the code at
// the -100 set by chord_elem, which no query treats as an input.
static void gamepad_elem(im_chord_elem *e, const char *name)
{
    e->kind = IM_GAMEPAD;
    e->flag = 1;
    for (int i = 0; i < 6; i++) {
        if (same_word(k_pad_axes[i], name)) {
            e->code = 100 + i;
            return;
        }
    }
    for (int i = 0; i < 17; i++) {
        if (same_word(k_pad_buttons[i], name)) {
            e->code = i;
            return;
        }
    }
    const im_input_name *d = input_name_find(k_pad_dirs, 8, name);
    if (d) {
        e->code = d->code;
    }
}

// Sorts the word into joystick, mouse or other and picks the name table for the model. An
// unrecognised word is kept as IM_OTHER, which can never be pressed and whose axes read 0.
static void device_elem(im_chord_elem *e, const char *word, const char *name)
{
    int joy = 0;
    for (const char *w : k_joy_words) {
        joy |= same_word(w, word);
    }
    e->kind = joy ? IM_JOYSTICK : same_word(word, "mouse") ? IM_MOUSE : IM_OTHER;
    const im_input_name *row = nullptr;
    if (same_word(word, "wingman")) {
        row = input_name_find(k_joy_wingman, 11, name);
    } else if (same_word(word, "vpilot")) {
        row = input_name_find(k_joy_vpilot, 18, name);
    } else if (same_word(word, "avenger")) {
        // The flag makes joy_axis_value use this model's axes raw, without dead zone, steps or
        // smoothing.
        e->flag = 1;
        row = input_name_find(k_joy_avenger, 18, name);
    } else {
        row = input_name_find(k_joy_general, 18, name);
    }
    if (row) {
        e->code = row->code;
        e->extra = row->extra;
    }
    // Mouse buttons are numbered from 1 as in SDL's button mask, while the general table has
    // LeftBtn as 0. This pass runs after the table lookup so that its numbers win.
    if (e->kind == IM_MOUSE) {
        static const char *const buttons[3] = {"LeftBtn", "MiddleBtn", "RightBtn"};
        for (int i = 0; i < 3; i++) {
            if (same_word(buttons[i], name)) {
                e->code = i + 1;
            }
        }
    }
}

// One element line "<sign> <device word> <input name>" of an open binding.
static void chord_elem(im_chord_elem *e, const char *sign, const char *word, const char *name)
{
    memset(e, 0, sizeof *e);
    // Only a leading '-' negates; any other sign word counts as plus.
    e->sign = sign[0] == '-' ? -1 : 1;
    device_word_add(word);
    if (same_word(word, "keyboard")) {
        e->kind = IM_KEYBOARD;
        e->code = keyboard_code(name);
        return;
    }
    // Stays in place when the name is unknown. Zero would not do as the default, because it is a
    // real button number.
    e->code = -100;
    if (same_word(word, "gamepad")) {
        gamepad_elem(e, name);
    } else {
        device_elem(e, word, name);
    }
}

static int input_control_known(const char *name)
{
    for (const char *c : IM_INPUT_CONTROLS) {
        if (same_word(c, name)) {
            return 1;
        }
    }
    return 0;
}

// Reads blocks of the form "name {", element lines, "}". The block in progress is built in the
// slot after the last finished one, and nbind rises only at the closing brace, so stopping on an
// error keeps the finished blocks and drops the current one. Repeated calls append, which
// driver_maps relies on. A null file reads nothing but still sets in_parsed.
void im_parse_input(FILE *file)
{
    char line[IM_LINE];
    int ln = 0;
    int open = 0;
    while (file && fgets(line, sizeof line, file)) {
        if (!im_line(line, &ln)) {
            continue;
        }
        const char *p = line + strspn(line, " \t");
        if (*p == '}') {
            if (open) {
                g_im.nbind++;
                open = 0;
            }
            continue;
        }
        char a[64], b[64], c[64];
        if (open) {
            // An element needs its sign, device and input separated by blanks; a line with fewer
            // than three words is skipped without ending the block.
            if (sscanf(p, "%63s %63s %63s", a, b, c) != 3) {
                continue;
            }
            im_binding &bd = g_im.bind[g_im.nbind];
            if (bd.n == IM_CHORD) {
                fprintf(stderr, "INPUT.MAP line %d: chord too big - the rest is ignored\n", ln);
                break;
            }
            chord_elem(&bd.e[bd.n++], a, b, c);
            continue;
        }
        if (sscanf(p, "%63s", a) != 1 || !strchr(p, '{')) {
            continue;
        }
        // The brace may touch the name: "weapon_fire{" and "weapon_fire {" both give weapon_fire.
        // It has to be on the same line as the name, or the line is passed over.
        a[strcspn(a, "{")] = '\0';
        if (!input_control_known(a)) {
            fprintf(stderr, "INPUT.MAP line %d: unknown control %s - the rest is ignored\n", ln, a);
            break;
        }
        if (g_im.nbind >= IM_BINDINGS) {
            break;
        }
        im_binding &bd = g_im.bind[g_im.nbind];
        // The slot may still hold elements of a block that was started and never closed, for
        // instance by an earlier map, so it is cleared before use.
        memset(&bd, 0, sizeof bd);
        // Stored in lower case because im_held and im_axis compare names exactly; callers must
        // pass the lower-case spelling.
        for (int i = 0; a[i] && i < IM_NAME - 1; i++) {
            bd.name[i] = static_cast<char>(tolower(static_cast<unsigned char>(a[i])));
        }
        open = 1;
    }
    // A block still open at the end is dropped: the count was never raised for it.
    g_im.in_parsed = 1;
}

// The key and modifiers of a GAMEKEY.MAP key specification; 0 when it has no token.
static int gamekey_spec(const char *spec, int *key, int *ctrl, int *alt, int *shift)
{
    *key = *ctrl = *alt = *shift = 0;
    // Counts modifiers as well as keys, so "CTRL" alone returns 1 with key 0, and a lone "+"
    // returns 0. If several plain keys are given, the last one stands.
    int tokens = 0;
    char buf[64];
    snprintf(buf, sizeof buf, "%s", spec);
    for (char *t = buf; *t;) {
        char *end = strchr(t, '+');
        if (end) {
            *end = '\0';
        }
        if (*t) {
            tokens++;
            int k = 0;
            if (same_word(t, "CTRL")) {
                *ctrl = 1;
            } else if (same_word(t, "ALT")) {
                *alt = 1;
            } else if (same_word(t, "SHIFT")) {
                *shift = 1;
            } else {
                int fn = 0;
                // Only an F followed by nothing but digits is tried as a function key; a bare "f"
                // stays the letter.
                if ((t[0] == 'F' || t[0] == 'f') && t[1] && strspn(t + 1, "0123456789") == strlen(t + 1)) {
                    for (const char *d = t + 1; *d; d++) {
                        fn = fn * 10 + (*d - '0');
                        // Holding the number at 100 keeps a long digit string from overflowing
                        // while still leaving it outside 1 to 12.
                        fn = fn > 100 ? 100 : fn;
                    }
                }
                if (fn >= 1 && fn <= 12) {
                    // Counts on SDL's keycodes for F1 to F12 being consecutive: F10 becomes
                    // SDLK_F1 + 9.
                    k = static_cast<int>(SDLK_F1) + fn - 1;
                } else {
                    // Without a special name the first character is the key, in lower case, so
                    // "Ctrl+Q" stores 'q'. The table then overrides it: TAB first gives 't' and
                    // ends as 9.
                    k = tolower(static_cast<unsigned char>(t[0]));
                    for (const im_gk_name &n : k_gk_names) {
                        if (same_word(n.name, t)) {
                            k = n.key;
                        }
                    }
                }
                if (k) {
                    *key = k;
                }
            }
        }
        if (!end) {
            break;
        }
        t = end + 1;
    }
    return tokens;
}

static const char *gamekey_action(const char *word)
{
    for (const char *a : IM_GAMEKEY_ACTIONS) {
        if (same_word(a, word)) {
            return a;
        }
    }
    return nullptr;
}

// Each line is an action word and a key specification. Unreadable lines and unknown actions end
// the read but keep what was stored before; an already taken key only skips its line.
void im_parse_gamekey(FILE *file)
{
    char line[IM_LINE];
    int ln = 0;
    while (file && fgets(line, sizeof line, file)) {
        if (!im_line(line, &ln)) {
            continue;
        }
        char word[64], spec[64];
        if (sscanf(line, "%63s %63s", word, spec) != 2) {
            fprintf(stderr, "GAMEKEY.MAP line %d: read error - the rest is ignored\n", ln);
            break;
        }
        int key, ctrl, alt, shift;
        if (!gamekey_spec(spec, &key, &ctrl, &alt, &shift)) {
            fprintf(stderr, "GAMEKEY.MAP line %d: bad sequence - the rest is ignored\n", ln);
            break;
        }
        int taken = 0;
        // The first line to claim a key and its exact modifiers keeps it. This keeps combinations
        // unique in the table, which lets im_action stop at its first match. The test comes before
        // the action lookup, so a repeated key is skipped even if its action word is unknown.
        for (int i = 0; i < g_im.ngk && !taken; i++) {
            const im_gamekey &g = g_im.gk[i];
            taken = g.key == key && g.ctrl == ctrl && g.alt == alt && g.shift == shift;
        }
        if (taken) {
            fprintf(stderr, "GAMEKEY.MAP line %d: key '%s' already taken - line ignored\n", ln, word);
            continue;
        }
        const char *action = gamekey_action(word);
        if (!action) {
            fprintf(stderr, "GAMEKEY.MAP line %d: no gamekey %s - the rest is ignored\n", ln, word);
            break;
        }
        // A line with only modifiers is accepted but not stored, and the same goes for lines
        // beyond the table's capacity.
        if (key == 0 || g_im.ngk >= IM_GAMEKEYS) {
            continue;
        }
        im_gamekey &g = g_im.gk[g_im.ngk++];
        snprintf(g.name, sizeof g.name, "%s", action);
        g.key = key;
        g.ctrl = ctrl;
        g.alt = alt;
        g.shift = shift;
    }
    g_im.gk_parsed = 1;
}

// ---------------------------------------------------------------------------
// Control files and the start-up load

static const char *install_dir(void)
{
    // Read from the environment at each call, with the current folder as the fallback.
    const char *dir = getenv("KZ7_INSTALL_DIR");
    return dir ? dir : ".";
}

// The install folder's file, else the data roots' (a file or folder that exists), in out.
static int control_path(const char *name, char *out, size_t size)
{
    return dp_resolve_in(install_dir(), name, out, size) == 0 || dp_resolve(name, out, size) == 0 ? 0 : -1;
}

// Opens a game file by its DOS-style name for reading: first a loose file from control_path, then
// whatever dp_read_file delivers, wrapped as a memory stream. Returns null when neither works or
// the name does not fit; the caller closes the stream.
FILE *im_open_game_file(const char *name)
{
    char rel[256];
    // A name of 256 characters or more is refused here instead of being cut, since a cut name
    // could match a different file.
    if (snprintf(rel, sizeof rel, "%s", name) >= static_cast<int>(sizeof rel)) {
        return nullptr;
    }
    // Names from the data use DOS separators.
    for (char *p = rel; *p; p++) {
        if (*p == '\\') {
            *p = '/';
        }
    }
    char path[2048];
    // control_path may also find a folder, so the type is checked before opening; a folder falls
    // through to the dp_read_file route.
    if (control_path(rel, path, sizeof path) == 0 && kz7_is_file(path)) {
        FILE *f = fopen(path, "rb");
        if (f) {
            return f;
        }
    }
    uint8_t *data = nullptr;
    size_t size = 0;
    if (dp_read_file(rel, &data, &size) != 0) {
        return nullptr;
    }
    FILE *f = kz7_fmemopen(data, size);
    // The buffer is owned here and released whether or not the stream could be made.
    free(data);
    return f;
}

// A device word names a driver file only when it is a plain file name.
static int plain_word(const char *w)
{
    // The word comes from a map's text and is pasted into a path under PELUX, so one containing a
    // separator, a colon or ".." is passed over.
    return w[0] && !strpbrk(w, "/\\:") && !strstr(w, "..");
}

// Appends the bindings of up to five drivers to those already loaded. The DLL is opened only to
// learn that the driver is present; its bindings come from the STD file beside it, which may be
// absent.
static void driver_maps(void)
{
    // im_parse_input raises this flag for whatever it reads, so it is saved and put back: a driver
    // map does not count as an INPUT.MAP.
    int parsed = g_im.in_parsed;
    int drivers = 0, maps = 0;
    // The bound is read afresh on each pass because parsing a map can add device words, and those
    // are then looked up too. Words without a DLL do not use up one of the five places.
    for (int i = 0; i < g_im.ndev && drivers < 5; i++) {
        if (!plain_word(g_im.dev[i])) {
            continue;
        }
        char name[64];
        snprintf(name, sizeof name, "PELUX\\%s.DLL", g_im.dev[i]);
        FILE *dll = im_open_game_file(name);
        if (!dll) {
            continue;
        }
        fclose(dll);
        drivers++;
        snprintf(name, sizeof name, "PELUX\\%s.STD", g_im.dev[i]);
        FILE *map = im_open_game_file(name);
        if (map) {
            im_parse_input(map);
            fclose(map);
            maps++;
        }
    }
    g_im.in_parsed = parsed;
    if (maps > 0) {
        printf("controls: %d driver map file(s) (PELUX\\<driver>.STD)\n", maps);
    }
}

static void parse_text(const char *text, void (*parse)(FILE *))
{
    FILE *f = kz7_fmemopen(text, strlen(text));
    if (f) {
        parse(f);
        fclose(f);
    }
}

// Reads the control file of that name when it exists; its path (or "") in path.
static void parse_file(const char *name, void (*parse)(FILE *), char *path, size_t size)
{
    // An empty path tells the caller that nothing was read. It is cleared again on the later
    // failures, where control_path may have left text in it. The parsed flag also stays 0 then, as
    // the parser is not called.
    path[0] = '\0';
    if (control_path(name, path, size) != 0 || !kz7_is_file(path)) {
        path[0] = '\0';
        return;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        path[0] = '\0';
        return;
    }
    parse(f);
    fclose(f);
}

static void test_pad_attach(void);
static void test_pad_values(void);

// Starts only the device kinds that some stored binding uses, so a keyboard-only setup opens
// neither joystick nor gamepad. It has to run after the maps are complete.
static void open_devices(void)
{
    int joy = 0, pad = 0;
    for (int i = 0; i < g_im.nbind; i++) {
        for (int k = 0; k < g_im.bind[i].n; k++) {
            int kind = g_im.bind[i].e[k].kind;
            g_im_mouse |= kind == IM_MOUSE;
            joy |= kind == IM_JOYSTICK;
            pad |= kind == IM_GAMEPAD;
        }
    }
    if (joy && SDL_InitSubSystem(SDL_INIT_JOYSTICK)) {
        int n = 0;
        SDL_JoystickID *ids = SDL_GetJoysticks(&n);
        if (ids && n > 0) {
            // The first joystick listed is the one used; if it does not open, the handle stays
            // null and the joystick queries return 0.
            g_im_dev.joy = SDL_OpenJoystick(ids[0]);
        }
        SDL_free(ids);
    }
    if (pad && SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
        int test_pad = getenv("KZ7_TEST_PAD") != nullptr;
        if (test_pad) {
            test_pad_attach();
        }
        pad_open_first();
        if (test_pad) {
            // Opening the gamepad sets its triggers to rest: the values go in after it.
            test_pad_values();
        }
    }
}

// Can be called again to reload everything. The steps depend on their order: handles are closed
// before the tables are cleared, the defaults fill in only for a map that was not read, driver
// maps append to the result, and devices are opened last because the bindings decide which are
// needed.
void im_load(void)
{
    const char *dir = install_dir();
    im_close_devices();
    memset(&g_im, 0, sizeof g_im);
    memset(g_smooth, 0, sizeof g_smooth);
    g_im_ok = g_im_mouse = 0;
    char gk_path[2048], in_path[2048];
    parse_file("GAMEKEY.MAP", im_parse_gamekey, gk_path, sizeof gk_path);
    parse_file("INPUT.MAP", im_parse_input, in_path, sizeof in_path);
    static const char k_missing[] = "missing - the installed bindings";
    // Printed before the defaults are parsed: that sets the same two flags, and the message would
    // then show an empty path.
    printf("controls: GAMEKEY.MAP %s, INPUT.MAP %s\n", g_im.gk_parsed ? gk_path : k_missing,
           g_im.in_parsed ? in_path : k_missing);
    // A map that was opened but stopped at an error counts as read, so its remaining lines are not
    // made up from the defaults.
    if (!g_im.gk_parsed) {
        parse_text(IM_DEFAULT_GAMEKEY, im_parse_gamekey);
    }
    if (!g_im.in_parsed) {
        parse_text(IM_DEFAULT_INPUT, im_parse_input);
    }
    driver_maps();
    if (g_im.ngk > 0 && g_im.nbind > 0) {
        g_im_ok = 1;
        open_devices();
    }
    printf("controls: %d key commands, %d control rules (%s)\n", g_im.ngk, g_im.nbind, dir);
    fflush(stdout);
}

// ---------------------------------------------------------------------------
// Devices

// The virtual gamepad of KZ7_TEST_PAD, kept attached for the process.
static SDL_JoystickID g_test_pad;
static SDL_Joystick *g_test_pad_joy;

static void test_pad_attach(void)
{
    // Attaching is skipped while the pad exists, so a second call cannot create a second one. The
    // joystick handle is opened separately because the virtual axis and button setters need it.
    if (!g_test_pad) {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = 6;
        desc.nbuttons = 26;
        // Axis n and button n are the gamepad's axis and button n.
        desc.axis_mask = (1u << 6) - 1;
        desc.button_mask = (1u << 26) - 1;
        desc.name = "KZ7 test pad";
        g_test_pad = SDL_AttachVirtualJoystick(&desc);
        if (!g_test_pad) {
            fprintf(stderr, "controls: no test gamepad: %s\n", SDL_GetError());
            return;
        }
    }
    if (!g_test_pad_joy) {
        g_test_pad_joy = SDL_OpenJoystick(g_test_pad);
    }
}

// KZ7_TEST_PAD's entries: "a<n>=<value>" sets axis n to a 16-bit value, "b<n>" presses button n.
static void test_pad_values(void)
{
    // Entries are separated by commas, and one that fits neither form or is out of range is
    // skipped. "a0=16384,b1" pushes axis 0 about halfway and presses button 1.
    SDL_Joystick *j = g_test_pad_joy;
    if (!j) {
        return;
    }
    const char *v = getenv("KZ7_TEST_PAD");
    for (const char *p = v; p && *p;) {
        int n = 0, value = 0;
        if (sscanf(p, "a%d=%d", &n, &value) == 2 && n >= 0 && n < 6) {
            value = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
            SDL_SetJoystickVirtualAxis(j, n, static_cast<Sint16>(value));
        } else if (sscanf(p, "b%d", &n) == 1 && n >= 0 && n < 26) {
            SDL_SetJoystickVirtualButton(j, n, true);
        }
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
    // SDL applies virtual axis and button values on an update, so this makes them visible to the
    // first query.
    SDL_UpdateJoysticks();
}

// Does nothing while a pad is open. Otherwise it walks SDL's joystick list, passes over devices
// SDL has no gamepad mapping for, and keeps the first that opens; a failed open moves on to the
// next.
void pad_open_first(void)
{
    if (g_im_dev.pad) {
        return;
    }
    int n = 0;
    SDL_JoystickID *ids = SDL_GetJoysticks(&n);
    for (int i = 0; ids && i < n; i++) {
        if (SDL_IsGamepad(ids[i])) {
            g_im_dev.pad = SDL_OpenGamepad(ids[i]);
            if (g_im_dev.pad) {
                const char *name = SDL_GetGamepadName(g_im_dev.pad);
                printf("controls: gamepad %s\n", name ? name : "");
                fflush(stdout);
                break;
            }
        }
    }
    SDL_free(ids);
}

void pad_hotplug(int removed, uint32_t which)
{
    if (!removed) {
        // An arrival opens a pad when none is open.
        pad_open_first();
        return;
    }
    // Only the loss of the open pad changes it: the first pad left takes its place.
    if (g_im_dev.pad && SDL_GetGamepadID(g_im_dev.pad) == which) {
        SDL_CloseGamepad(g_im_dev.pad);
        // pad_open_first returns at once while a pad is set, so the handle must be cleared before
        // looking for a replacement.
        g_im_dev.pad = nullptr;
        pad_open_first();
    }
}

// Handles are cleared as well as closed, so a second call is harmless. The clearing also returns
// the mouse accumulators to the centre and forgets the sampled buttons.
void im_close_devices(void)
{
    if (g_im_dev.pad) {
        SDL_CloseGamepad(g_im_dev.pad);
    }
    if (g_im_dev.joy) {
        SDL_CloseJoystick(g_im_dev.joy);
    }
    // The handle on the virtual pad is closed before the device behind it is detached.
    if (g_test_pad_joy) {
        SDL_CloseJoystick(g_test_pad_joy);
        g_test_pad_joy = nullptr;
    }
    if (g_test_pad) {
        SDL_DetachVirtualJoystick(g_test_pad);
        g_test_pad = 0;
    }
    memset(&g_im_dev, 0, sizeof g_im_dev);
    g_mouse_frac[0] = g_mouse_frac[1] = 0.0f;
}

// The mouse: motion with its carried fractions into the accumulators.

static int mouse_add(int acc, float motion, float *frac)
{
    // The conversion cuts toward zero and the rest is carried, so slow motion is not lost. With
    // 0.5 carried, a motion of 0.6 gives 1.1: one whole step is added and 0.1 carried. Negative
    // motion carries a negative rest.
    float v = motion + *frac;
    int whole = static_cast<int>(v);
    *frac = v - static_cast<float>(whole);
    // The accumulator is a position, not a speed, and is held to -512..511. axis_value divides it
    // by 512, so the range becomes -1 to just under 1.
    long sum = static_cast<long>(acc) + whole;
    return static_cast<int>(sum < -512 ? -512 : sum > 511 ? 511 : sum);
}

void im_mouse_motion(float dx, float dy)
{
    g_im_dev.mouse_x = mouse_add(g_im_dev.mouse_x, dx, &g_mouse_frac[0]);
    g_im_dev.mouse_y = mouse_add(g_im_dev.mouse_y, dy, &g_mouse_frac[1]);
}

// Takes a snapshot that im_cond_held tests later, so mouse buttons are as fresh as the last call
// of this function.
void im_sample_mouse(void)
{
    SDL_MouseButtonFlags b = SDL_GetMouseState(nullptr, nullptr);
    g_im_dev.mouse_buttons = static_cast<uint32_t>(b);
}

// ---------------------------------------------------------------------------
// Queries

float im_pad_axis(int axis)
{
    if (!g_im_dev.pad || axis < 0 || axis > 5) {
        return 0.0f;
    }
    // The negative end, -32768, would come out slightly beyond -1, hence the clamp.
    float r = static_cast<float>(SDL_GetGamepadAxis(g_im_dev.pad, static_cast<SDL_GamepadAxis>(axis))) / 32767.0f;
    r = r < -1.0f ? -1.0f : r > 1.0f ? 1.0f : r;
    // Axes 4 and 5 are the triggers, which get a smaller dead zone than the sticks.
    float dz = axis >= 4 ? 0.05f : 0.15f;
    float m = r < 0 ? -r : r;
    if (m <= dz) {
        return 0.0f;
    }
    // Rescales so the value rises from 0 at the edge of the dead zone to 1 at full travel instead
    // of jumping. A stick at 0.575 gives (0.575 - 0.15) / 0.85 = 0.5.
    float v = (m - dz) / (1.0f - dz);
    return r < 0 ? -v : v;
}

// Not clamped, so the far negative end lies a touch below -1. With no joystick, or an axis it
// lacks, the result is 0, the same as a centred axis.
static float joy_raw(int axis)
{
    if (!g_im_dev.joy || axis < 0 || axis >= SDL_GetNumJoystickAxes(g_im_dev.joy)) {
        return 0.0f;
    }
    return static_cast<float>(SDL_GetJoystickAxis(g_im_dev.joy, axis)) / 32767.0f;
}

static int joy_button(int b)
{
    return g_im_dev.joy && b >= 0 && b < SDL_GetNumJoystickButtons(g_im_dev.joy) &&
           SDL_GetJoystickButton(g_im_dev.joy, b);
}

// Tells whether one chord element is satisfied; its sign is applied at the end. The keyboard is
// handled first because its scancodes overlap the axis and direction ranges of the other devices.
// Mouse and joystick numbers are checked against their ranges, so an unknown input is simply not
// pressed.
int im_cond_held(const im_chord_elem *e, const bool *ks)
{
    int h = 0;
    int code = e->code;
    if (e->kind == IM_KEYBOARD) {
        // A null key state counts as no key down, and the upper bound keeps an odd code from
        // reading past SDL's array.
        auto down = [ks](int sc) { return ks && sc > 0 && sc < SDL_SCANCODE_COUNT && ks[sc]; };
        if (code == -1) {
            h = down(224) || down(228);
        } else if (code == -2) {
            h = down(225) || down(229);
        } else if (code == -3) {
            h = down(226) || down(230);
        } else {
            h = down(code);
        }
    } else if (code >= 100 && code <= 199) {
        // An axis has no pressed state and is taken as held. im_held and im_axis pick axes out
        // with is_axis before they get here.
        h = 1;
    } else if (code >= 300 && code <= 399) {
        // Code 305 gives axis 2, and being odd asks for more than 0.5 on the positive side.
        // Gamepad values have already had their dead zone removed, so the stick must physically
        // travel about 0.575.
        int a = (code - 300) / 2;
        float v = e->kind == IM_JOYSTICK ? joy_raw(a) : e->kind == IM_GAMEPAD ? im_pad_axis(a) : 0.0f;
        h = code % 2 ? v > 0.5f : v < -0.5f;
    } else if (e->kind == IM_JOYSTICK) {
        if (g_im_dev.joy && code >= 200) {
            // Four codes per hat, in the order of dir_bit: 206 is hat 1, and 206 % 4 = 2 picks
            // down. The remainder works on the full code because 200 is a multiple of 4. Diagonals
            // set two bits, so both neighbouring directions count.
            int hat = (code - 200) / 4;
            static const int dir_bit[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};
            h = hat < SDL_GetNumJoystickHats(g_im_dev.joy) &&
                (SDL_GetJoystickHat(g_im_dev.joy, hat) & dir_bit[code % 4]) != 0;
        } else {
            h = joy_button(code);
        }
    } else if (e->kind == IM_MOUSE) {
        h = code >= 1 && code <= 32 && (g_im_dev.mouse_buttons >> (code - 1) & 1u);
    } else if (e->kind == IM_GAMEPAD && g_im_dev.pad) {
        // Must be tested before the general button range, which also covers 15 and 16 and would
        // read SDL buttons instead of the triggers.
        if (code == 15 || code == 16) {
            h = im_pad_axis(code == 15 ? 4 : 5) > 0.5f;
        } else if (code >= 0 && code <= 25) {
            h = SDL_GetGamepadButton(g_im_dev.pad, static_cast<SDL_GamepadButton>(code));
        }
    }
    // A minus element is met when its input is not pressed, which includes an absent device.
    return e->sign > 0 ? h != 0 : h == 0;
}

// The keyboard is excluded because its scancodes reach into the same range: F13 is 104.
static int is_axis(const im_chord_elem &e)
{
    return e.kind != IM_KEYBOARD && e.code >= 100 && e.code <= 199;
}

// True when at least one binding of this control has every element satisfied. A chord containing
// an axis never counts here; im_axis serves those. The name must be in lower case.
int im_held(const char *name, const bool *ks)
{
    for (int i = 0; i < g_im.nbind; i++) {
        const im_binding &b = g_im.bind[i];
        // An empty block is stored with no elements and would pass the loop below at once, so it
        // is skipped.
        if (b.n < 1 || strcmp(b.name, name) != 0) {
            continue;
        }
        int ok = 1;
        for (int k = 0; k < b.n && ok; k++) {
            ok = !is_axis(b.e[k]) && im_cond_held(&b.e[k], ks);
        }
        if (ok) {
            return 1;
        }
    }
    return 0;
}

int im_action(const char *name, uint32_t key, uint32_t mod)
{
    // The keypad plus has its own keycode, but the map's PLUS stores the character '+', so it is
    // translated to match.
    int k = key == SDLK_KP_PLUS ? 43 : static_cast<int>(key);
    int ctrl = (mod & SDL_KMOD_CTRL) != 0, alt = (mod & SDL_KMOD_ALT) != 0, shift = (mod & SDL_KMOD_SHIFT) != 0;
    for (int i = 0; i < g_im.ngk; i++) {
        const im_gamekey &g = g_im.gk[i];
        // Modifiers must match exactly and not merely be included: with the defaults Ctrl+Alt+e is
        // EJECT and does not also toggle autoeject with Ctrl+e. Since a combination is stored
        // once, the first match settles the answer.
        if (g.key == k && g.ctrl == ctrl && g.alt == alt && g.shift == shift) {
            return strcmp(g.name, name) == 0;
        }
    }
    return 0;
}


// Moves the slot's value a third of the way toward v for each thirtieth of a second elapsed,
// whatever the call rate. From 0 toward 1 after 100 ms: acc is 3000, so three steps give 1/3, 5/9
// and 19/27, about 0.70.
static float smooth(int slot, float v)
{
    im_smooth &s = g_smooth[slot];
    uint64_t now = SDL_GetTicks();
    float out;
    // A first sample, or one after more than a second's pause, is taken as it is, since the stored
    // value is no longer a useful starting point.
    if (!s.used || now - s.tick > 1000) {
        s.used = 1;
        s.value = v;
        s.acc = 0;
        out = v;
    } else {
        // Scaling by 30 lets a step of 1/30 s be exactly 1000 units in whole numbers. The
        // remainder stays for the next call.
        s.acc += static_cast<int64_t>(now - s.tick) * 30;
        for (int n = 0; s.acc >= 1000 && n < 30; n++) {
            s.acc -= 1000;
            s.value = (2.0f * s.value + v) / 3.0f;
        }
        out = s.value;
    }
    s.tick = now;
    return out;
}

// 1/32 steps of a magnitude 0..1 scaled past a dead zone, never above 1.
static float quantise(float c)
{
    // A half gives (16 + 1) / 32 = 0.53125. Zero would give 1/32, so callers handle the resting
    // position themselves.
    float v = (static_cast<float>(static_cast<int>(32.0f * c)) + 1.0f) / 32.0f;
    return v < 1.0f ? v : 1.0f;
}

// Shapes a raw axis according to its number and then applies the button gate from extra. With the
// flag set, the raw value goes straight to the gate.
static float joy_axis_value(const im_chord_elem &e, int a)
{
    float r = joy_raw(a);
    float v = r;
    if (!e.flag) {
        float m = r < 0 ? -r : r;
        if (a == 3) {
            // Axis 3 has no dead zone or smoothing and reaches full value at 0.8 of its travel.
            m /= 0.8f;
            v = m == 0.0f ? 0.0f : quantise(m);
            v = r < 0 ? -v : v;
        } else if (a <= 2) {
            float d = a == 2 ? 0.2f : 0.125f;
            // The last 0.125 of travel already counts as full. On axis 0 a reading of 0.5 gives
            // (0.5 - 0.125) / 0.75 = 0.5, then 17/32 after quantise. Axis 2 has the wider dead
            // zone of 0.2. The resting 0 also goes through smooth, so a released stick eases back.
            v = m <= d ? 0.0f : quantise((m - d) / (1.0f - d - 0.125f));
            v = smooth(a, r < 0 ? -v : v);
        } else {
            v = smooth(a % 8, r);
        }
    }
    // The button number is the size of extra minus one: 3 requires button 2 to be down, -4
    // requires button 3 to be up.
    if (e.extra > 0 && !joy_button(e.extra - 1)) {
        v = 0.0f;
    } else if (e.extra < 0 && joy_button(-e.extra - 1)) {
        v = 0.0f;
    }
    return v;
}

static float axis_value(const im_chord_elem &e)
{
    int a = e.code - 100;
    if (e.kind == IM_MOUSE) {
        return a == 0 ? g_im_dev.mouse_x / 512.0f : a == 1 ? g_im_dev.mouse_y / 512.0f : 0.0f;
    }
    if (e.kind == IM_GAMEPAD) {
        return im_pad_axis(a);
    }
    if (e.kind != IM_JOYSTICK || !g_im_dev.joy) {
        return 0.0f;
    }
    return joy_axis_value(e, a);
}

// Adds up the bindings of this control that have an axis of the given kind. The status, if wanted,
// is 0 when there is none, 1 when one exists but its other elements are not met, and 2 when at
// least one contributed. The sum is not limited, so two bindings together can exceed 1.
float im_axis(const char *name, const bool *ks, int kind, int *status)
{
    float sum = 0.0f;
    int st = 0;
    for (int i = 0; i < g_im.nbind; i++) {
        const im_binding &b = g_im.bind[i];
        if (b.n < 1 || strcmp(b.name, name) != 0) {
            continue;
        }
        const im_chord_elem *axis = nullptr;
        int held = 1;
        for (int k = 0; k < b.n; k++) {
            // Axes of another kind are ignored and do not block the chord. If a chord has two of
            // the wanted kind, the last one is used.
            if (is_axis(b.e[k])) {
                if (b.e[k].kind == kind) {
                    axis = &b.e[k];
                }
            } else if (!im_cond_held(&b.e[k], ks)) {
                held = 0;
            }
        }
        if (!axis) {
            continue;
        }
        st = st < 1 ? 1 : st;
        if (held) {
            float v = axis_value(*axis);
            // On an axis the minus sign reverses the direction; it does not negate a condition as
            // it does on a button.
            sum += axis->sign > 0 ? v : -v;
            st = 2;
        }
    }
    if (status) {
        *status = st;
    }
    return sum;
}

// The used flag tells a centred pad axis, where it is 1 with value 0, from a control the pad does
// not drive at the moment, so a caller can fall back to other input.
float pad_rate(const char *name, const bool *ks, int *used)
{
    int st = 0;
    float v = 0.0f;
    if (g_im_ok && g_im_dev.pad) {
        v = im_axis(name, ks, IM_GAMEPAD, &st);
    }
    *used = st == 2;
    return st == 2 ? v : 0.0f;
}

// ---------------------------------------------------------------------------
// Key ramps

void key_ramp(im_ramp *r, int plus, int minus, int shift, int mode, float dt)
{
    // The ramp advances in fixed steps of 1/30 s whatever the frame time, so its speed does not
    // depend on the frame rate.
    const float step = 1.0f / 30.0f;
    // Written as a negated comparison so that a NaN is turned away along with zero and negative
    // times.
    if (!(dt > 0.0f)) {
        return;
    }
    // With both keys up, mode 1 springs back to 0 at once. Other modes keep the value where it is
    // and lose only the built-up speed.
    if (!plus && !minus) {
        r->rate = 0.0f;
        r->carry = 0.0f;
        r->started = 0;
        if (mode == 1) {
            r->value = 0.0f;
        }
        return;
    }
    if (!r->started) {
        r->started = 1;
        // A full step is granted at the moment of the press, so even a brief tap has an effect.
        r->carry = step;
    } else {
        r->carry += dt;
        // Limits a long stall to about 15 steps.
        r->carry = r->carry < 0.5f ? r->carry : 0.5f;
    }
    // Each increment of shift doubles the gain: shift 8 gives 256 * 18.2 / 65536, about 0.071. The
    // clamp to 0..30 keeps the bit shift within an int.
    float g = static_cast<float>(1 << (shift < 0 ? 0 : shift > 30 ? 30 : shift)) * 18.2f / 65536.0f;
    while (r->carry >= step) {
        r->carry -= step;
        if (mode == 1) {
            if (plus) {
                // Mode 1 adds the gain and doubles, so growth speeds up: with a gain of 0.071 the
                // value runs 0.142, 0.427, 0.995, 1. A value on the opposite side restarts from 0.
                // With both keys held, the minus branch runs last and wins.
                float p = (r->value > 0.0f ? r->value : 0.0f) + g;
                r->value = p > 0.5f ? 1.0f : 2.0f * p;
            }
            if (minus) {
                float m = (r->value < 0.0f ? r->value : 0.0f) - g;
                r->value = m < -0.5f ? -1.0f : 2.0f * m;
            }
        } else {
            if (plus) {
                // Other modes build up a speed of at most 0.5 per step and add it to the value:
                // with a gain of 0.071 the value runs 0.071, 0.213, 0.427. Changing direction
                // drops the old speed but continues from the current value.
                float rate = (r->rate > 0.0f ? r->rate : 0.0f) + g;
                r->rate = rate < 0.5f ? rate : 0.5f;
                r->value = r->value + r->rate < 1.0f ? r->value + r->rate : 1.0f;
            }
            if (minus) {
                float rate = (r->rate < 0.0f ? r->rate : 0.0f) - g;
                r->rate = rate > -0.5f ? rate : -0.5f;
                r->value = r->value + r->rate > -1.0f ? r->value + r->rate : -1.0f;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// System keys

static int g_syskeys_state;      // 1 blocked
static int g_syskeys_registered; // syskeys_restore runs at exit

static void syskeys_at_exit(void)
{
    syskeys_restore();
}

// Records whether system keys are blocked and, with the dump variable set, prints each change. An
// unchanged state returns early, so it can be called repeatedly without extra output. The effect
// reaches others through syskeys_blocked.
void syskeys_update(int blocked)
{
    // g_syskeys_allow overrides the request, so the state stays at 0 whatever the caller asks.
    int want = blocked && !g_syskeys_allow;
    if (want == g_syskeys_state) {
        return;
    }
    // The flag keeps the exit handler from being registered again at every change.
    if (!g_syskeys_registered) {
        g_syskeys_registered = 1;
        atexit(syskeys_at_exit);
    }
    g_syskeys_state = want;
    if (env_set("KZ7_STATE_DUMP")) {
        SDL_Window *focus = SDL_GetKeyboardFocus();
        printf("SYSKEYS now=%d %s text=%d\n", static_cast<int>(g_sim.now), want ? "off" : "on",
               focus && SDL_TextInputActive(focus) ? 1 : 0);
        fflush(stdout);
    }
}

void syskeys_restore(void)
{
    g_syskeys_state = 0;
}

int syskeys_blocked(void)
{
    return g_syskeys_state;
}
