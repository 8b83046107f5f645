// The simulator's controls: the INPUT.MAP and GAMEKEY.MAP grammars with their messages, the built-in texts,
// the held, action and axis queries, key ramps, the start-up load with driver maps, the test gamepad, a
// virtual joystick's dead zones and steps, and the system-key state.
#include "glview.h"

#include "kit_controls.h"
#include "kit_fs.h"
#include "wincompat.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// Feeds text to the INPUT.MAP parser through a read stream, which is closed here and not by the
// parser. A failed ASSERT leaves only this helper, so the calling test would carry on. Parsing
// adds to g_im without clearing it; a test that wants an empty table has to zero it first.
void parse_input(const std::string &text)
{
    FILE *f = kz7_fmemopen(text.data(), text.size());
    ASSERT_NE(f, nullptr) << "a memory stream over the text";
    im_parse_input(f);
    fclose(f);
}

// The GAMEKEY.MAP counterpart, filling the gk entries of g_im where parse_input fills the bind
// entries. Complaints about the text go to stderr, which the callers capture to compare.
void parse_gamekey(const std::string &text)
{
    FILE *f = kz7_fmemopen(text.data(), text.size());
    ASSERT_NE(f, nullptr) << "a memory stream over the text";
    im_parse_gamekey(f);
    fclose(f);
}

// Finds the first block with exactly this name, case included, or null. A name may have several
// blocks, so this is not the whole binding of a control. The pointer leads into g_im and is stale
// once that is cleared.
const im_binding *binding(const char *name)
{
    for (int i = 0; i < g_im.nbind; i++) {
        if (strcmp(g_im.bind[i].name, name) == 0) {
            return &g_im.bind[i];
        }
    }
    return nullptr;
}

struct keys {
    bool down[SDL_SCANCODE_COUNT] = {};
    keys &with(int sc)
    {
        down[sc] = true;
        return *this;
    }
};

class ImTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The tables, devices and flags are globals that outlast a test, so each test starts from
        // zero bindings, no open device and controls marked as not loaded.
        memset(&g_im, 0, sizeof g_im);
        im_close_devices();
        g_im_ok = g_im_mouse = 0;
    }
    void TearDown() override
    {
        // Runs even when a test stops at a failed ASSERT, so no device handle or environment
        // setting reaches the next test. Variables other than these two must be unset by the test
        // that sets them.
        im_close_devices();
        kit_unsetenv("KZ7_INSTALL_DIR");
        kit_unsetenv("KZ7_TEST_PAD");
    }
};

// The exact lengths and counts catch a damaged or edited built-in text even where it still parses.
// Modifiers must match exactly: F1 alone is MFD_CYCLE, while Ctrl+F1 is ALL_PT_MENU, and either
// Control key counts.
TEST_F(ImTest, TheBuiltInTextsHaveTheirLengthsAndAllTheirEntries)
{
    EXPECT_EQ(strlen(IM_DEFAULT_GAMEKEY), 1230u) << "the built-in GAMEKEY.MAP text is 1,230 bytes";
    EXPECT_EQ(strlen(IM_DEFAULT_INPUT), 2636u) << "the built-in INPUT.MAP text is 2,636 bytes";
    testing::internal::CaptureStderr();
    parse_gamekey(IM_DEFAULT_GAMEKEY);
    parse_input(IM_DEFAULT_INPUT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the built-in texts parse without a message";
    EXPECT_EQ(g_im.ngk, 67) << "no two default lines share a key and modifiers";
    EXPECT_EQ(g_im.nbind, 56) << "56 default blocks";
    EXPECT_EQ(g_im.ndev, 1) << "only the keyboard";
    EXPECT_TRUE(im_action("MAIN_MENU", SDLK_ESCAPE, 0));
    EXPECT_TRUE(im_action("ALL_PT_MENU", SDLK_B, 0)) << "either key of a twice-bound action";
    EXPECT_TRUE(im_action("ALL_PT_MENU", SDLK_F1, SDL_KMOD_RCTRL)) << "CTRL+F1, either Control";
    EXPECT_TRUE(im_action("MFD_CYCLE", SDLK_F1, 0));
    EXPECT_TRUE(im_action("REVERSE_DIRECTION", SDLK_BACKSPACE, 0)) << "BSP is 8";
    EXPECT_TRUE(im_action("REVERSE_DIRECTION", SDLK_GRAVE, 0));
    EXPECT_TRUE(im_action("TOGGLE_GROUP_FIRE", SDLK_BACKSLASH, 0));
    EXPECT_TRUE(im_action("PAUSE_GAME", SDLK_PAUSE, 0));
    EXPECT_TRUE(im_action("EXIT_SIM", SDLK_Q, SDL_KMOD_LCTRL)) << "Ctrl+Q gives the lower-case key";
    EXPECT_TRUE(im_action("SELF_DESTRUCT", SDLK_X, SDL_KMOD_LCTRL | SDL_KMOD_RALT));
    EXPECT_FALSE(im_action("SHUTDOWN_MECH", SDLK_S, SDL_KMOD_LCTRL)) << "ctrl+s is STARTUP_MECH";
    EXPECT_TRUE(im_action("STARTUP_MECH", SDLK_S, SDL_KMOD_LCTRL));
    EXPECT_FALSE(im_action("NEXT_TARGET", SDLK_T, SDL_KMOD_LSHIFT)) << "an extra modifier matches nothing";

    // Key codes are SDL scancodes, so 92 is keypad 4. This first block has one element and no
    // condition on Control, yet the grey arrow is refused while Control is down. The grey arrow
    // must therefore match through a further block of the same name, which means im_held looks
    // past the first one.
    const im_binding *b = binding("legs_pan_minus");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->n, 1);
    EXPECT_EQ(b->e[0].code, 92) << "LeftArrow is scancode 92 (keypad 4)";
    keys grey_left;
    grey_left.with(SDL_SCANCODE_LEFT);
    EXPECT_TRUE(im_held("legs_pan_minus", grey_left.down)) << "GreyLeftArrow without Control turns the legs";
    EXPECT_FALSE(im_held("pilot_pan_minus", grey_left.down)) << "pilot pan needs Control too";
    grey_left.with(SDL_SCANCODE_RCTRL);
    EXPECT_FALSE(im_held("legs_pan_minus", grey_left.down)) << "not while Control is down";
    EXPECT_TRUE(im_held("pilot_pan_minus", grey_left.down));
    EXPECT_TRUE(im_held("jumpjet_enabled", keys().with(SDL_SCANCODE_PAGEDOWN).down)) << "the last block";
}

TEST_F(ImTest, GamekeyMessagesStopOrSkipAsTheGrammarSays)
{
    struct row {
        std::string text;
        const char *message;
        int count;
    } rows[] = {
        {"USER_MENU\n", "GAMEKEY.MAP line 1: read error - the rest is ignored\n", 0},
        {kit_gamekey_read_error(), "GAMEKEY.MAP line 2: read error - the rest is ignored\n", 1},
        {kit_gamekey_bad_sequence(), "GAMEKEY.MAP line 2: bad sequence - the rest is ignored\n", 1},
        {kit_gamekey_key_taken(), "GAMEKEY.MAP line 2: key 'USER_MENU' already taken - line ignored\n", 2},
        {kit_gamekey_no_gamekey(), "GAMEKEY.MAP line 2: no gamekey WARP_DRIVE - the rest is ignored\n", 1},
    };
    for (const row &r : rows) {
        // Parsing appends, so without this the entries of one row would raise the counts of the
        // next and could already hold its keys. It also resets gk_parsed, so the check below sees
        // a flag set by this row.
        memset(&g_im, 0, sizeof g_im);
        testing::internal::CaptureStderr();
        parse_gamekey(r.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.text;
        EXPECT_EQ(g_im.ngk, r.count) << "entries read before the line stay: " << r.text;
        EXPECT_EQ(g_im.gk_parsed, 1) << "a text stopped at an error still counts as read";
    }
    EXPECT_TRUE(im_action("MAIN_MENU", SDLK_ESCAPE, 0)) << "the first line of the last good text";
}

TEST_F(ImTest, KeySpecificationsAndModifiers)
{
    parse_gamekey(kit_gamekey_text({{"MFD_CYCLE", "F13"},
                                    {"main_menu", "CTRL+SHIFT+1"},
                                    {"RESET_INPUTS", "PLUS"},
                                    {"TOGGLE_HUD", "F12"},
                                    {"DUMP_GIF", "alt+Ctrl+POUND"},
                                    {"CHAT_MODE", "TAB+x"}}));
    // ASSERT is needed here, because the checks below index entries 0 to 5 directly.
    ASSERT_EQ(g_im.ngk, 6);
    EXPECT_EQ(g_im.gk[0].key, 'f') << "F13 is not a function key";
    EXPECT_STREQ(g_im.gk[1].name, "MAIN_MENU") << "the action is stored as the table writes it";
    EXPECT_EQ(g_im.gk[1].key, '1');
    // The weights 1, 2 and 4 pack three flags into one number, so 3 can only mean Control and
    // Shift without Alt.
    EXPECT_EQ(g_im.gk[1].ctrl + g_im.gk[1].shift * 2 + g_im.gk[1].alt * 4, 3) << "Control and Shift";
    EXPECT_FALSE(im_action("MAIN_MENU", SDLK_1, SDL_KMOD_LSHIFT)) << "Shift alone does not match CTRL+SHIFT+1";
    EXPECT_TRUE(im_action("MAIN_MENU", SDLK_1, SDL_KMOD_LSHIFT | SDL_KMOD_RCTRL));
    EXPECT_TRUE(im_action("RESET_INPUTS", SDLK_KP_PLUS, 0)) << "the keypad plus counts as '+'";
    EXPECT_EQ(g_im.gk[3].key, static_cast<int>(SDLK_F12));
    // 35 is the ASCII code of '#', the character that the word POUND names. The next check adds
    // two flags, so 2 means that Ctrl and alt were both recognised whatever their case or order.
    EXPECT_EQ(g_im.gk[4].key, 35);
    EXPECT_EQ(g_im.gk[4].ctrl + g_im.gk[4].alt, 2);
    EXPECT_EQ(g_im.gk[5].key, 'x') << "a later key token replaces an earlier one";
}

// A block enters the table only when it is complete, so each text leaves just its first one. The
// chord that is too big and the unknown control are reported with their line, while a block still
// open at the end of the text is dropped without a message. All three texts count as read.
TEST_F(ImTest, InputMessagesAndDroppedBlocks)
{
    struct row {
        std::string text;
        const char *message;
        int count;
    } rows[] = {
        {kit_input_chord_too_big(), "INPUT.MAP line 13: chord too big - the rest is ignored\n", 1},
        {kit_input_unknown_control(), "INPUT.MAP line 4: unknown control warp_drive - the rest is ignored\n", 1},
        {kit_input_unclosed(), "", 1},
    };
    for (const row &r : rows) {
        memset(&g_im, 0, sizeof g_im);
        testing::internal::CaptureStderr();
        parse_input(r.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.text;
        EXPECT_EQ(g_im.nbind, r.count) << "only the block before the fault is committed: " << r.text;
        EXPECT_STREQ(g_im.bind[0].name, "throttle_plus");
        EXPECT_EQ(g_im.in_parsed, 1);
    }
}

TEST_F(ImTest, ByteOrderMarkCommentsCaseNumericKeysAndNotChords)
{
    parse_input(kit_input_forms());
    ASSERT_EQ(g_im.nbind, 4) << "the byte-order mark and comments leave four blocks";
    EXPECT_STREQ(g_im.bind[0].name, "throttle_plus") << "the name is stored lower-cased";
    // 46 is SDL's scancode for the equals key, 41 that of Escape and 57 that of Caps Lock. Input
    // names may be plain numbers; name 0 shows that they are looked up and not used as scancodes
    // directly, since it yields 41.
    EXPECT_EQ(g_im.bind[0].e[0].code, 46);
    EXPECT_EQ(g_im.bind[1].e[0].code, 41) << "input name 0 is row 0, Esc";
    EXPECT_EQ(g_im.bind[2].e[0].code, 57) << "input name 57 is the Caps Lock key";
    EXPECT_EQ(g_im.ndev, 1) << "keyboard and KEYBOARD are one device word";
    // The "not" condition covers both Shift keys, and Z stays down throughout, so the second check
    // fails on Shift alone. A null keyboard state must count as all keys up and not be read.
    keys z;
    z.with(SDL_SCANCODE_Z);
    EXPECT_TRUE(im_held("zoom_factor_plus", z.down)) << "Z down, no Shift";
    z.with(SDL_SCANCODE_RSHIFT);
    EXPECT_FALSE(im_held("zoom_factor_plus", z.down)) << "not with either Shift down";
    EXPECT_FALSE(im_held("zoom_factor_plus", nullptr)) << "no keyboard state: nothing is down";
    EXPECT_FALSE(im_held("ZOOM_FACTOR_PLUS", keys().with(SDL_SCANCODE_Z).down)) << "callers pass lower case";
}

// The nine blocks cover how a device word selects the kind and how an input name becomes a code.
// Row i of the table belongs to block i, so the two lists must keep the same order. An unknown
// device word still gets an entry, as IM_OTHER, and an unknown input name gets code -100; neither
// stops the parse.
TEST_F(ImTest, DeviceWordsAndInputNames)
{
    parse_input(kit_input_text({
        {"torso_pan", {{"+", "Wingman", "Button1"}}},
        {"torso_tilt", {{"-", "avenger", "Rx&D"}}},
        {"weapon_fire", {{"+", "mouse", "LeftBtn"}}},
        {"throttle", {{"+", "vpilot", "RHatLeft"}}},
        {"legs_pan_delta", {{"+", "gamepad", "lefty"}}},
        {"weapon_cycle", {{"+", "gamepad", "RightStickDown"}}},
        {"autopilot", {{"+", "gamepad", "RT"}}},
        {"glance_up", {{"+", "pedals_of_a_long_name", "Rudder"}}},
        {"glance_down", {{"+", "joystick", "NoSuchInput"}}},
    }));
    ASSERT_EQ(g_im.nbind, 9);
    struct row {
        int kind, code, extra, flag, sign;
    } want[9] = {
        {IM_JOYSTICK, 1, 0, 0, 1},   {IM_JOYSTICK, 103, 4, 1, -1}, {IM_MOUSE, 1, 0, 0, 1},
        {IM_JOYSTICK, 207, 0, 0, 1}, {IM_GAMEPAD, 101, 0, 1, 1},   {IM_GAMEPAD, 307, 0, 1, 1},
        {IM_GAMEPAD, 16, 0, 1, 1},   {IM_OTHER, 102, 0, 0, 1},     {IM_JOYSTICK, -100, 0, 0, 1},
    };
    for (int i = 0; i < 9; i++) {
        const im_chord_elem &e = g_im.bind[i].e[0];
        EXPECT_EQ(e.kind, want[i].kind) << g_im.bind[i].name;
        EXPECT_EQ(e.code, want[i].code) << g_im.bind[i].name;
        EXPECT_EQ(e.extra, want[i].extra) << g_im.bind[i].name;
        EXPECT_EQ(e.flag, want[i].flag) << g_im.bind[i].name;
        EXPECT_EQ(e.sign, want[i].sign) << g_im.bind[i].name;
    }
    // Nine blocks give seven devices, because the three gamepad blocks share one word. Words are
    // kept in order of first use, so index 0 is the first block's and index 5 the long pedal name.
    ASSERT_EQ(g_im.ndev, 7);
    EXPECT_STREQ(g_im.dev[0], "Wingman") << "the word as first written";
    EXPECT_STREQ(g_im.dev[5], "pedals_of_a_lon") << "cut to 15 characters";
    EXPECT_FALSE(im_held("glance_down", nullptr)) << "an unknown input name is never held";
    EXPECT_FALSE(im_held("weapon_cycle", nullptr)) << "no gamepad: not held";
    // The button state is a bit mask in which code 1 tests bit 0. A mask of 4 has only bit 2 set,
    // so a different button being down does not fire the weapon.
    g_im_dev.mouse_buttons = 1;
    EXPECT_TRUE(im_held("weapon_fire", nullptr)) << "mouse button 1 is bit 0";
    g_im_dev.mouse_buttons = 4;
    EXPECT_FALSE(im_held("weapon_fire", nullptr));
    g_im_dev.mouse_buttons = 0;
}

// The status tells why a value is 0: 0 means no axis of that device kind is bound, 1 means one is
// bound but its chord is not held, and 2 means one was counted. All blocks of the name are summed:
// 256 / 512 = 0.5, and with Shift held the second block subtracts 128 / 512, leaving 0.25.
TEST_F(ImTest, MouseAxesSumTheirBindingsWithSignAndStatus)
{
    parse_input(kit_input_text({
        {"torso_pan", {{"+", "mouse", "Left/Right"}}},
        {"torso_pan", {{"-", "mouse", "Up/Down"}, {"+", "keyboard", "LeftShift"}}},
        {"torso_tilt", {{"+", "keyboard", "T"}}},
    }));
    g_im_dev.mouse_x = 256;
    g_im_dev.mouse_y = 128;
    int st = -1;
    EXPECT_FLOAT_EQ(im_axis("torso_pan", nullptr, IM_MOUSE, &st), 0.5f) << "x / 512, the Shift chord not held";
    EXPECT_EQ(st, 2);
    EXPECT_FLOAT_EQ(im_axis("torso_pan", keys().with(SDL_SCANCODE_LSHIFT).down, IM_MOUSE, &st), 0.25f)
        << "x / 512 minus y / 512";
    EXPECT_FLOAT_EQ(im_axis("torso_pan", nullptr, IM_GAMEPAD, &st), 0.0f);
    EXPECT_EQ(st, 0) << "no gamepad axis is bound";
    EXPECT_FLOAT_EQ(im_axis("torso_tilt", nullptr, IM_MOUSE, &st), 0.0f);
    EXPECT_EQ(st, 0) << "a key binding is no axis";
    EXPECT_FALSE(im_held("torso_pan", nullptr)) << "an axis binding is never held";
    g_im_dev.mouse_x = g_im_dev.mouse_y = 0;

    // The mouse is centred again by now, so the value would be 0 in any case; the status of 1 is
    // what shows that the unheld K kept the axis out.
    parse_input(kit_input_text({{"legs_pan_delta", {{"+", "mouse", "Left/Right"}, {"+", "keyboard", "K"}}}}));
    EXPECT_FLOAT_EQ(im_axis("legs_pan_delta", nullptr, IM_MOUSE, &st), 0.0f);
    EXPECT_EQ(st, 1) << "bound, chord not held";
}

TEST_F(ImTest, MouseMotionCarriesItsFractionAndStaysInRange)
{
    im_mouse_motion(0.6f, -0.6f);
    EXPECT_EQ(g_im_dev.mouse_x, 0) << "0.6 truncates to 0, the fraction carried";
    EXPECT_EQ(g_im_dev.mouse_y, 0);
    im_mouse_motion(0.6f, -0.6f);
    EXPECT_EQ(g_im_dev.mouse_x, 1) << "0.6 and 0.6 make 1";
    EXPECT_EQ(g_im_dev.mouse_y, -1);
    im_mouse_motion(5000.0f, -5000.0f);
    EXPECT_EQ(g_im_dev.mouse_x, 511) << "clamped to -512..511";
    EXPECT_EQ(g_im_dev.mouse_y, -512);
    im_close_devices();
    EXPECT_EQ(g_im_dev.mouse_x, 0) << "forgotten with the devices";
}

// The unit is g = 2^8 x 18.2 / 65536 = 0.07109375, with shift 8 giving the 2^8. Mode 1 adds 2g,
// then 4g, then 8g, so the value reads 2g = 0.1421875, 6g = 0.4265625 and 14g = 0.9953125 before
// the fourth step hits the limit of 1.
TEST_F(ImTest, KeyRampStepsAtAThirtiethOfASecond)
{
    const float step = 1.0f / 30.0f;
    im_ramp r{};
    const float want[5] = {0.1421875f, 0.4265625f, 0.9953125f, 1.0f, 1.0f};
    for (int i = 0; i < 5; i++) {
        key_ramp(&r, 1, 0, 8, 1, step);
        EXPECT_NEAR(r.value, want[i], 1e-6f) << "mode 1, shift 8, step " << i + 1;
    }
    key_ramp(&r, 0, 0, 8, 1, step);
    EXPECT_EQ(r.value, 0.0f) << "mode 1 springs back to the centre";
    EXPECT_EQ(r.started, 0);

    // The ramp runs in fixed steps of 1/30 s and carries the rest, so its speed does not depend on
    // the frame rate. The first press steps at once with only 0.01 s. After that 0.02 s is too
    // short, 0.04 s gives one step and leaves about 0.007 s, and the 5 s frame is cut to 0.5 s, or
    // 15 steps.
    im_ramp h{};
    key_ramp(&h, 1, 0, 8, 1, 0.0f);
    EXPECT_EQ(h.value, 0.0f) << "a dt of 0 changes nothing";
    key_ramp(&h, 1, 0, 8, 1, 0.01f);
    EXPECT_NEAR(h.value, 0.1421875f, 1e-6f) << "the first press steps at once";
    key_ramp(&h, 1, 0, 8, 1, 0.02f);
    EXPECT_NEAR(h.value, 0.1421875f, 1e-6f) << "below 1/30 s carried, nothing runs";
    key_ramp(&h, 1, 0, 8, 1, 0.02f);
    EXPECT_NEAR(h.value, 0.4265625f, 1e-6f) << "0.04 s carried: one step";
    key_ramp(&h, 1, 0, 8, 1, 5.0f);
    EXPECT_EQ(h.value, 1.0f) << "a long frame runs at most 0.5 s of steps";
    EXPECT_LT(h.carry, step);

    // Mode 0 starts at g and not 2g: the value goes to g, then by 2g more to 3g. Releasing the key
    // clears the rate but keeps the value, so the control stays where it was put. Twenty steps the
    // other way are enough to reach both limits.
    im_ramp m{};
    const float g = 256.0f * 18.2f / 65536.0f;
    key_ramp(&m, 1, 0, 8, 0, step);
    EXPECT_NEAR(m.rate, g, 1e-7f);
    EXPECT_NEAR(m.value, g, 1e-7f) << "mode 0: the value grows by the rate";
    key_ramp(&m, 1, 0, 8, 0, step);
    EXPECT_NEAR(m.value, 3 * g, 1e-6f) << "the rate grows each step";
    float kept = m.value;
    key_ramp(&m, 0, 0, 8, 0, step);
    EXPECT_EQ(m.value, kept) << "mode 0 leaves the value where it is";
    EXPECT_EQ(m.rate, 0.0f);
    for (int i = 0; i < 20; i++) {
        key_ramp(&m, 0, 1, 8, 0, step);
    }
    EXPECT_EQ(m.value, -1.0f) << "the value stays within -1..1";
    EXPECT_GE(m.rate, -0.5f) << "the rate stays within -0.5..0.5";
}

// Loads the controls and returns what the load printed on stdout. Parser complaints go to stderr
// and are not in the result, so a caller that wants them starts its own stderr capture first.
std::string capture_load()
{
    testing::internal::CaptureStdout();
    im_load();
    return testing::internal::GetCapturedStdout();
}

TEST_F(ImTest, LoadUsesTheFilesOrTheBuiltInTextsAndDriverMaps)
{
    std::string dir = kit_tmpdir("load");
    kit_setenv("KZ7_INSTALL_DIR", dir.c_str());
    std::string out = capture_load();
    EXPECT_NE(out.find("controls: GAMEKEY.MAP missing - the installed bindings, INPUT.MAP missing - the installed "
                       "bindings\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("controls: 67 key commands, 56 control rules (" + dir + ")\n"), std::string::npos) << out;
    EXPECT_EQ(g_im_ok, 1);
    EXPECT_EQ(g_im_mouse, 0);

    std::string drv_rules = kit_input_text({{"weapon_fire", {{"+", "keyboard", "F"}}}});
    ASSERT_TRUE(kit_write_file(dir + "/GAMEKEY.MAP", kit_gamekey_text({{"MAIN_MENU", "Esc"}})));
    ASSERT_TRUE(kit_write_file(dir + "/INPUT.MAP",
                               kit_input_text({{"throttle_plus", {{"+", "keyboard", "Equal"}}},
                                               {"throttle_minus", {{"+", "mydrv", "Button1"}}},
                                               {"torso_pan", {{"+", "../escape", "Button1"}}},
                                               {"weapon_cycle", {{"+", "nodrv", "Button1"}}}})));
    ASSERT_TRUE(kit_driver_map(dir, "mydrv", drv_rules));
    ASSERT_TRUE(kit_driver_map(dir, "nodrv", ""));
    ASSERT_TRUE(kit_write_file(dir + "/escape.STD", drv_rules));
    ASSERT_TRUE(kit_write_file(dir + "/escape.DLL", std::string("x")));
    out = capture_load();
    EXPECT_NE(out.find("controls: GAMEKEY.MAP " + dir + "/GAMEKEY.MAP, INPUT.MAP " + dir + "/INPUT.MAP\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("controls: 1 driver map file(s) (PELUX\\<driver>.STD)\n"), std::string::npos)
        << "the driver folder's map is read, the stand-in without one is counted only: " << out;
    // The five rules are the four blocks of INPUT.MAP plus the one in mydrv's map. The word
    // "../escape" adds none, although escape.STD lies in the install folder with a valid rule; if
    // it were read, the count would be 6.
    EXPECT_NE(out.find("controls: 1 key commands, 5 control rules ("), std::string::npos) << out;
    EXPECT_TRUE(im_held("weapon_fire", keys().with(SDL_SCANCODE_F).down)) << "the driver map's rule is appended";
    EXPECT_EQ(g_im.in_parsed, 1);

    ASSERT_TRUE(kit_write_file(dir + "/GAMEKEY.MAP", kit_gamekey_read_error().substr(14)));
    testing::internal::CaptureStderr();
    out = capture_load();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("GAMEKEY.MAP line 1: read error"), std::string::npos);
    EXPECT_NE(out.find("controls: 0 key commands, 5 control rules"), std::string::npos)
        << "a file stopped at its first line: no defaults " << out;
    EXPECT_EQ(g_im_ok, 0) << "controls unusable without key commands";
    kit_rmtree(dir);
}

// The bindings, the pad description and SDL's gamepad subsystem must all be in place before the
// load, since the load is what opens the pad.
TEST_F(ImTest, TestGamepadDeadZonesButtonsAndRate)
{
    std::string dir = kit_tmpdir("pad");
    kit_setenv("KZ7_INSTALL_DIR", dir.c_str());
    ASSERT_TRUE(kit_write_file(dir + "/GAMEKEY.MAP", kit_gamekey_text({{"MAIN_MENU", "Esc"}})));
    ASSERT_TRUE(kit_write_file(dir + "/INPUT.MAP", kit_input_text({
                                                       {"legs_pan_delta", {{"+", "gamepad", "LeftX"}}},
                                                       {"throttle", {{"-", "gamepad", "LeftY"}}},
                                                       {"torso_tilt", {{"+", "gamepad", "RightX"}}},
                                                       {"weapon_fire", {{"+", "gamepad", "A"}}},
                                                       {"weapon_cycle", {{"+", "gamepad", "RT"}}},
                                                       {"advance_nav", {{"+", "gamepad", "LeftStickDown"}}},
                                                       {"previous_nav", {{"+", "gamepad", "LeftStickUp"}}},
                                                   })));
    // LeftX 0.15 of full, LeftY full up, RightX full right, the right trigger full, button A.
    kit_setenv("KZ7_TEST_PAD", "a0=4915,a1=-32768,a2=32767,a5=32767,b0,junk");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    std::string out = capture_load();
    ASSERT_NE(g_im_dev.pad, nullptr) << "the test gamepad opens: " << out;
    EXPECT_NE(out.find("controls: gamepad "), std::string::npos) << out;
    EXPECT_EQ(im_pad_axis(0), 0.0f) << "a stick at 0.15 is inside its dead zone";
    EXPECT_EQ(im_pad_axis(1), -1.0f) << "beyond full is exactly -1";
    EXPECT_EQ(im_pad_axis(2), 1.0f);
    EXPECT_EQ(im_pad_axis(6), 0.0f) << "no axis 6";
    // Starts at a value that pad_rate is not expected to give, so a result left unwritten shows.
    // LeftY reads -1 with the stick up and the throttle binding has a minus sign, so the rate is
    // -1 x -1 = 1.
    int used = -1;
    EXPECT_EQ(pad_rate("throttle", nullptr, &used), 1.0f) << "the minus sign negates";
    EXPECT_EQ(used, 1);
    EXPECT_EQ(pad_rate("weapon_fire", nullptr, &used), 0.0f);
    EXPECT_EQ(used, 0) << "a button is no axis";
    EXPECT_TRUE(im_held("weapon_fire", nullptr)) << "button A";
    EXPECT_TRUE(im_held("weapon_cycle", nullptr)) << "RT reads the right trigger axis";
    EXPECT_FALSE(im_held("advance_nav", nullptr)) << "LeftY at -1 is the stick up, not down";
    EXPECT_TRUE(im_held("previous_nav", nullptr)) << "LeftStickUp: LeftY below -0.5";
    // Closes the pad while its SDL subsystem still runs, as the handle would not be valid after
    // the quit below. The axis must then read 0 and not keep its last value of 1.
    im_close_devices();
    EXPECT_EQ(im_pad_axis(2), 0.0f) << "without a gamepad";
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    kit_rmtree(dir);
}

TEST_F(ImTest, JoystickAxesHaveDeadZonesStepsAndGates)
{
    std::string dir = kit_tmpdir("joy");
    kit_setenv("KZ7_INSTALL_DIR", dir.c_str());
    ASSERT_TRUE(kit_write_file(dir + "/GAMEKEY.MAP", kit_gamekey_text({{"MAIN_MENU", "Esc"}})));
    ASSERT_TRUE(kit_write_file(dir + "/INPUT.MAP", kit_input_text({
                                                       {"legs_pan_delta", {{"+", "joystick", "Left/Right"}}},
                                                       {"throttle", {{"+", "joystick", "Throttle"}}},
                                                       {"torso_tilt", {{"+", "avenger", "Rx&D"}}},
                                                       {"weapon_fire", {{"+", "joystick", "Trigger"}}},
                                                       {"advance_nav", {{"+", "tmaster", "HatLeft"}}},
                                                   })));
    ASSERT_TRUE(SDL_Init(SDL_INIT_JOYSTICK)) << SDL_GetError();
    // The virtual stick needs axis 3 for the throttle, button 3 for the gate and one hat, hence
    // four axes, four buttons and one hat. SDL_INIT_INTERFACE fills in the structure's version,
    // which SDL checks when the stick is attached.
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    desc.naxes = 4;
    desc.nbuttons = 4;
    desc.nhats = 1;
    desc.name = "test stick";
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    // The test holds its own handle to move the virtual stick, apart from the one that the load
    // opens. The stick is attached before the load, so that the load finds it.
    SDL_Joystick *j = SDL_OpenJoystick(id);
    ASSERT_NE(j, nullptr);
    capture_load();
    ASSERT_NE(g_im_dev.joy, nullptr) << "the first joystick opens";

    // Moves one axis. Virtual values reach the readers only at a joystick update, so every change
    // needs the call that follows it.
    auto set = [j](int axis, float v) {
        SDL_SetJoystickVirtualAxis(j, axis, static_cast<Sint16>(v * 32767.0f));
        SDL_UpdateJoysticks();
    };
    int st = 0;
    // The stick: each value is the first sample of a fresh slot (the load clears the smoothing).
    struct row {
        float raw, want;
    } stick[] = {{0.1f, 0.0f}, {-0.6f, -21 / 32.0f}, {0.9f, 1.0f}};
    // Each sample gets a new load, because a smoothed axis would otherwise mix in the previous
    // row's value. The stick does not follow the throttle's rule: 0.6 / 0.8 would give 24/32, but
    // 21/32 is expected, and 0.1 falls in the dead zone.
    for (const row &r : stick) {
        capture_load();
        set(0, r.raw);
        EXPECT_FLOAT_EQ(im_axis("legs_pan_delta", nullptr, IM_JOYSTICK, &st), r.want) << "stick at " << r.raw;
    }
    // The throttle is not smoothed: |r| / 0.8 in 1/32 steps.
    struct row thr[] = {{0.0f, 0.0f}, {0.47f, 19 / 32.0f}, {0.79f, 1.0f}, {-0.33f, -14 / 32.0f}};
    // Steps round up to the next 32nd: 0.33 / 0.8 x 32 = 13.2 becomes 14, and 0.47 gives 18.8,
    // which becomes 19. At 0.79 the result is 31.6, so full throttle is reached slightly before
    // 0.8. Without smoothing, no new load is needed between rows.
    for (const row &r : thr) {
        set(3, r.raw);
        EXPECT_FLOAT_EQ(im_axis("throttle", nullptr, IM_JOYSTICK, &st), r.want) << "throttle at " << r.raw;
    }
    // Rx&D: the raw axis 3, counted only while button 3 is down.
    set(3, 0.5f);
    EXPECT_EQ(im_axis("torso_tilt", nullptr, IM_JOYSTICK, &st), 0.0f) << "the gate button is up";
    // Buttons and hat are all set first, and one update then makes them visible together. The axis
    // still holds 0.5 from above; the throttle's rule would make 0.625 of it, so 0.5 shows that
    // this input skips the scaling. The tolerance covers the cut to a 16-bit value.
    SDL_SetJoystickVirtualButton(j, 3, true);
    SDL_SetJoystickVirtualHat(j, 0, SDL_HAT_LEFT);
    SDL_SetJoystickVirtualButton(j, 0, true);
    SDL_UpdateJoysticks();
    EXPECT_NEAR(im_axis("torso_tilt", nullptr, IM_JOYSTICK, &st), 0.5f, 1e-4f) << "raw, no steps";
    EXPECT_TRUE(im_held("weapon_fire", nullptr)) << "the trigger is button 0";
    EXPECT_TRUE(im_held("advance_nav", nullptr)) << "hat 0 left";
    // The order matters: first the load's handle, then the test's own, then the device itself, and
    // the subsystem last.
    im_close_devices();
    SDL_CloseJoystick(j);
    SDL_DetachVirtualJoystick(id);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    kit_rmtree(dir);
}

// Output appears only when the state changes, and KZ7_STATE_DUMP turns it on. Two calls with 1
// print one "off" line, and the call with 0 prints one "on" line.
TEST_F(ImTest, SystemKeysAreBlockedOnlyWhenTheSettingsForbidShortcuts)
{
    kit_setenv("KZ7_STATE_DUMP", "1");
    g_syskeys_allow = 0;
    testing::internal::CaptureStdout();
    syskeys_update(1);
    syskeys_update(1);
    EXPECT_EQ(syskeys_blocked(), 1);
    syskeys_update(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SYSKEYS now=0 off text=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SYSKEYS now=0 on text=0\n"), std::string::npos) << out;
    // Searches for a second "off" starting one character after the first; finding none proves that
    // the repeated call was silent.
    EXPECT_EQ(out.find("off", out.find("off") + 1), std::string::npos) << "a repeated state prints nothing";
    g_syskeys_allow = 1;
    syskeys_update(1);
    EXPECT_EQ(syskeys_blocked(), 0) << "the settings allow system shortcuts";
    // The keys are blocked again before the restore, since they were free after the previous check
    // and the restore would otherwise have nothing to undo.
    g_syskeys_allow = 0;
    syskeys_update(1);
    syskeys_restore();
    EXPECT_EQ(syskeys_blocked(), 0) << "restore frees the keys";
    // The fixture does not clear this variable, so it is removed here to keep state output out of
    // later tests.
    kit_unsetenv("KZ7_STATE_DUMP");
}

} // namespace
