// Tests of the cockpit controls screens, run headless by script (VKR_EVENTS) over the kit's database, font
// and driver folder: device selection, the binding editor, naming, and the files that ACCEPT writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datapath.h"
#include "kit_fs.h"
#include "kit_pelux.h"
#include "kit_shellfont.h"
#include "vkrshell_fixture.h"
#include "vkrshell_internal.h"
#include "wincompat.h"

namespace
{

enum { ROW_H = 10 }; // the kit font's height

class ShellControls : public VkrShellHeadlessTest
{
  protected:
    std::string pelux;

    void SetUp() override
    {
        VkrShellHeadlessTest::SetUp();
        kit_setenv("VKR_MAX_FRAMES", "300");
        pelux = install + "/PELUX";
        open_db();
        g_bg_entry = VKR_NO_BG;
    }
    // Background 3 (a small picture in the given palette) and the font of the screens.
    void open_db(const std::vector<uint8_t> &palette = {})
    {
        std::vector<std::vector<uint8_t>> entries(40, std::vector<uint8_t>{1, 2, 3});
        kit_pcx_image bg;
        bg.w = 640;
        bg.h = 120;
        bg.pixels.assign(640 * 120, 9);
        bg.palette.resize(768);
        if (palette.empty()) {
            vkr_test_palette(bg.palette.data());
        } else {
            bg.palette = palette;
        }
        entries[3] = kit_pcx(bg);
        entries[33] = kit_shell_font_bytes(kit_shell_font_standard());
        vkr_test_open_db(entries, dir + "/DATABASE.KZ7", &g_db);
        shell_image_free(&g_bg);
        g_bg_entry = VKR_NO_BG;
    }
    // Runs the screens with a script of "frame:command" entries joined by ';'.
    void run(const std::string &script)
    {
        kit_setenv("VKR_EVENTS", script.c_str());
        g_frame_no = 0;
        vkr_cockpit_controls();
    }
    std::string file(const std::string &path)
    {
        std::vector<uint8_t> b = kit_read_file(path);
        return std::string(b.begin(), b.end());
    }
    // The colour of the kit font's ink at the top-left of a text drawn at (x, y): column 0, row 1.
    static const uint8_t *ink_at(const std::vector<uint8_t> &ppm, int x, int y)
    {
        return ppm.data() + (ppm.size() - VKR_FB_BYTES) + static_cast<size_t>(y + 1) * VKR_PITCH + 3 * x;
    }
    static bool is_index(const uint8_t *p, int index)
    {
        uint8_t want[768];
        vkr_test_palette(want);
        return memcmp(p, want + 3 * index, 3) == 0;
    }
};

// A click at (x, y) on frame n, and a command on frame n.
std::string click(int n, int x, int y, char button = 'c')
{
    return vkr_click(n, x, y, button);
}

std::string at(int n, const std::string &command)
{
    return vkr_at(n, command);
}

// Rows of the device selection and the editor.
int device_row(int k)
{
    return 154 + 11 * k + 2;
}
int editor_row(int r)
{
    return 132 + 11 * r + 2;
}

} // namespace

TEST_F(ShellControls, DeviceLimitGreyRowsAndTheKeyboardKept)
{
    // fltstck 0, keyboard 1, mouse 2, vio1 3, wingman 4, gamepad 5
    kit_pelux(pelux, {"KEYBOARD.DLL", "mouse.dll", "FLTSTCK.DLL", "wingman.dll", "vio1.dll"});
    std::string shot_full = dir + "/full.ppm", shot_freed = dir + "/freed.ppm";
    std::string script = click(2, 5, device_row(0)) + click(4, 5, device_row(2)) +
                         click(6, 5, device_row(3)) + click(8, 5, device_row(4)) + // a fifth: refused
                         at(10, "s " + shot_full) + click(12, 5, device_row(1)) +  // the keyboard: kept
                         click(14, 5, device_row(0)) + at(16, "s " + shot_freed) +
                         click(18, 5, device_row(4)) + click(20, 5, 444 + 2); // ABORT
    run(script);
    int want[] = {0, 1, 1, 1, 1, 0};
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(g_cc_selected[k], want[k]) << "device " << k << " after the clicks";
    }
    std::vector<uint8_t> full = kit_read_file(shot_full), freed = kit_read_file(shot_freed);
    ASSERT_GE(full.size(), static_cast<size_t>(VKR_FB_BYTES)) << "the script's screenshots";
    ASSERT_GE(freed.size(), static_cast<size_t>(VKR_FB_BYTES));
    EXPECT_TRUE(is_index(ink_at(full, 0, 154 + 11 * 0), 16)) << "a selected device is red";
    EXPECT_TRUE(is_index(ink_at(full, 0, 154 + 11 * 4), 7)) << "with four selected the others are grey";
    EXPECT_TRUE(is_index(ink_at(full, 0, 154 + 11 * 5), 7));
    EXPECT_TRUE(is_index(ink_at(freed, 0, 154 + 11 * 4), 1)) << "with three selected they are white again";
    EXPECT_TRUE(is_index(ink_at(freed, 0, 154 + 11 * 1), 16)) << "the keyboard stays selected";
    EXPECT_FALSE(kit_exists(install + "/INPUT.MAP")) << "ABORT writes nothing";
    EXPECT_FALSE(kit_exists(pelux + "/CONFIG00.CPC"));
}

TEST_F(ShellControls, AcceptWritesTheMapItsBackupAndConfigZero)
{
    kit_pelux(pelux, {"KEYBOARD.DLL", "mouse.dll"});
    cc_device_list list;
    cc_drivers_load(&list, pelux.c_str(), 1); // keyboard 0, mouse 1, gamepad 2
    cc_config kd;
    memset(&kd, 0, sizeof kd);
    cc_clear(&kd);
    kd.pages[0][17] = {CC_KIND_BUTTON, 0, 0, 0, 56, -1}; // fire on Space
    ASSERT_EQ(cc_save(&kd, (pelux + "/KEYBOARD.CPC").c_str(), &list), 0);
    ASSERT_TRUE(kit_write_file(install + "/INPUT.MAP", std::string("# the old map\r\n")));

    // ACCEPT with nothing changed writes nothing.
    run(click(2, 5, 400 + 2));
    EXPECT_EQ(file(install + "/INPUT.MAP"), "# the old map\r\n") << "an unchanged selection writes no map";
    EXPECT_FALSE(kit_exists(pelux + "/CONFIG00.CPC"));

    // Select the gamepad, ACCEPT, confirm the message.
    run(click(2, 5, device_row(2)) + click(4, 5, 400 + 2) + at(6, "k Return"));
    std::string map = file(install + "/INPUT.MAP");
    EXPECT_EQ(map.rfind("# kz7shell CockPit Config generated map file\r\n", 0), 0u) << "a new map";
    EXPECT_NE(map.find("weapon_fire {\r\n\t+ keyboard\tSpace\r\n}"), std::string::npos)
        << "the keyboard's default";
    EXPECT_NE(map.find("weapon_fire {\r\n\t+ gamepad\tRT\r\n}"), std::string::npos)
        << "the gamepad's default";
    EXPECT_EQ(file(install + "/INPUT.BAK"), "# the old map\r\n") << "INPUT.BAK keeps the previous map";
    EXPECT_EQ(kit_read_file(pelux + "/CONFIG00.CPC").size(), 3872u) << "configuration 0 is saved";
    EXPECT_STREQ(g_cc.name, "Default Config");

    // Entering again starts from configuration 0, with the gamepad selected because it is used.
    run(click(2, 5, 444 + 2));
    EXPECT_EQ(g_cc_selected[2], 1) << "the saved configuration uses the gamepad";
    EXPECT_EQ(g_cc_current, 2) << "the device of the last bound binding is current";
    EXPECT_EQ(g_bg_entry, VKR_NO_BG) << "the menu's background is back";
}

TEST_F(ShellControls, AnAxisRowBecomesAPairAndIsWrittenOnAccept)
{
    kit_pelux(pelux, {"KEYBOARD.DLL"});
    // CUSTOM CONFIGURATION; select the throttle row; click buttons 0 and 1 of the keyboard; ACCEPT CONFIG
    // AND EXIT; confirm.
    std::string s = click(2, 5, 422 + 2) + click(4, 300, editor_row(0)) + click(6, 490, 264 + 2) +
                    at(7, "s " + dir + "/half.ppm") + click(8, 490, 275 + 2) + click(10, 5, 440 + 2) +
                    at(12, "k Return");
    run(s);
    const cc_binding &b = g_cc.pages[0][0];
    EXPECT_EQ(b.kind, CC_KIND_PAIR) << "a button clicked for an axis row makes it a pair";
    EXPECT_EQ(b.control_a, 0);
    EXPECT_EQ(b.control_b, 1) << "the next button click fills the second half";
    std::string map = file(install + "/INPUT.MAP");
    EXPECT_NE(
        map.find("throttle_minus {\r\n\t+ keyboard\tEsc\r\n}\r\nthrottle_plus {\r\n\t+ keyboard\tOne\r\n}"),
        std::string::npos)
        << map;
    EXPECT_TRUE(kit_exists(pelux + "/CONFIG00.CPC"));
}

TEST_F(ShellControls, EditorRowsModifiersPagesAndUnbinding)
{
    kit_pelux(pelux, {"KEYBOARD.DLL", "mouse.dll"}); // keyboard 0, mouse 1, gamepad 2
    std::string s = click(2, 5, device_row(1)) + click(4, 5, 422 + 2) +
                    click(6, 5, 132 + 11 * 1 + 2) +    // the mouse becomes current
                    click(8, 300, editor_row(1)) +     // select the chassis row
                    click(10, 490, 154 + 11 * 1 + 2) + // the mouse's second axis
                    click(12, 245, editor_row(1)) +    // invert
                    click(14, 265, editor_row(1)) +    // modifier: Ctrl
                    click(16, 265, editor_row(1)) +    // modifier: Alt
                    click(18, 300, editor_row(17)) +   // select fire
                    click(20, 300, editor_row(17)) +   // steps to the mouse's first button
                    click(22, 300, editor_row(17)) +   // second button
                    click(24, 380, 110 + 2) +          // NEXT PAGE
                    click(26, 300, editor_row(18)) + click(28, 490, 264 + 2) + // page 1: cycle on LeftBtn
                    click(30, 300, editor_row(18), 'r') +                      // right click: unbound again
                    click(32, 5, 462 + 2);                                     // ABORT
    run(s);
    const cc_binding &chassis = g_cc.pages[0][1];
    EXPECT_EQ(chassis.kind, CC_KIND_AXIS);
    EXPECT_EQ(chassis.device, 1) << "bound to the mouse";
    EXPECT_EQ(chassis.control_a, 1);
    EXPECT_EQ(static_cast<uint32_t>(chassis.mods_a), CC_MOD_INVERT | CC_MOD_ALT) << "inverted, Alt";
    EXPECT_EQ(g_cc.pages[0][17].device, 1);
    EXPECT_EQ(g_cc.pages[0][17].control_a, 1)
        << "two left clicks on the selected row step to the second button";
    EXPECT_EQ(g_cc.pages[1][18].device, -1) << "a right click unbinds";
    EXPECT_EQ(g_cc.pages[1][18].control_a, -1);
    EXPECT_FALSE(kit_exists(install + "/INPUT.MAP")) << "ABORT writes nothing";
}

TEST_F(ShellControls, EscapeInTheEditorWritesNothing)
{
    kit_pelux(pelux, {"KEYBOARD.DLL"});
    ASSERT_TRUE(kit_write_file(install + "/INPUT.MAP", std::string("old\r\n")));
    run(click(2, 5, 422 + 2) + click(4, 300, editor_row(17)) + click(6, 300, editor_row(17)) +
        at(8, "k Escape"));
    EXPECT_EQ(g_cc.pages[0][17].device, 0) << "the edit was made";
    EXPECT_EQ(file(install + "/INPUT.MAP"), "old\r\n") << "Escape keeps the map";
    EXPECT_FALSE(kit_exists(install + "/INPUT.BAK"));
    EXPECT_FALSE(kit_exists(pelux + "/CONFIG00.CPC"));
}

std::vector<int> g_text_input_seen;
void see_text_input(void)
{
    g_text_input_seen.push_back(g_text_input);
}

TEST_F(ShellControls, TextInputIsOnOnlyWhileNaming)
{
    kit_pelux(pelux, {"KEYBOARD.DLL"});
    g_text_input = 0;
    g_text_input_seen.clear();
    g_frame_probe = see_text_input;
    // CUSTOM CONFIGURATION (frame 2), a click on the name (4), Return (6), ABORT (8).
    run(click(2, 5, 422 + 2) + click(4, 25, 286 + 2) + at(5, "t ab") + at(6, "k Return") + click(8, 5, 462 + 2));
    std::vector<int> want = {0, 0, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(g_text_input_seen, want) << "frames 1 to 8: on from the click on the name to the Return";
    // Quitting while the name is typed turns it off too.
    g_text_input_seen.clear();
    run(click(2, 5, 422 + 2) + click(4, 25, 286 + 2) + at(6, "q"));
    ASSERT_GE(g_text_input_seen.size(), 6u);
    EXPECT_EQ(g_text_input_seen[5], 1) << "on while naming";
    EXPECT_EQ(g_text_input, 0) << "off once the screens are left";
    g_frame_probe = nullptr;
}

TEST_F(ShellControls, NamingKeepsToItsWidthAndRefusesCharacters)
{
    kit_pelux(pelux, {"KEYBOARD.DLL"});
    // The kit font: a character c is 3 + c % 3 pixels wide, 'Z' has no glyph. "a" is 4 wide ('a' = 97),
    // "_" 5: 36 letters and the "_" take 149 pixels, the 37th would take 153.
    std::string s = click(2, 5, 422 + 2) + click(4, 30, 286 + 2) + at(5, "k Backspace") +
                    at(6, "k Backspace") + at(7, "k Backspace") + at(8, "k Backspace") +
                    at(9, "k Backspace") + at(10, "k Backspace") + at(11, "k Backspace") +
                    at(12, "k Backspace") + at(13, "k Backspace") + at(14, "k Backspace") +
                    at(15, "k Backspace") + at(16, "k Backspace") + at(17, "k Backspace") +
                    at(18, "k Backspace") + at(19, "t Z~a") + at(20, "t aaaaaaaaaaaaaaaaaaaa") +
                    at(21, "t aaaaaaaaaaaaaaaa") + at(22, "t aaaa") + at(23, "k Return") + at(25, "k Escape");
    testing::internal::CaptureStdout();
    run(s);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(g_cc.name), std::string(36, 'a'))
        << "the name stops at 149 pixels; 'Z' and '~' refused";
    EXPECT_NE(out.find("cc: name '" + std::string(36, 'a') + "'\n"), std::string::npos) << out;
    EXPECT_FALSE(kit_exists(pelux + "/CONFIG00.CPC")) << "naming alone saves nothing";
}

TEST_F(ShellControls, SaveAndLoadCustomConfigurations)
{
    kit_pelux(pelux, {"KEYBOARD.DLL", "mouse.dll"});
    // Bind fire to a key, Save Custom 2, unbind, Load Custom 2, ABORT.
    std::string s = click(2, 5, 422 + 2) + click(4, 300, editor_row(17)) + click(6, 300, editor_row(17)) +
                    click(8, 5, 363 + 11 + 2) + at(10, "k Return") + click(12, 300, editor_row(17), 'r') +
                    click(14, 5, 308 + 11 + 2) + click(16, 5, 462 + 2);
    run(s);
    EXPECT_EQ(kit_read_file(pelux + "/CONFIG02.CPC").size(), 3872u) << "Save Custom 2";
    EXPECT_EQ(g_cc_custom, 2);
    EXPECT_STREQ(g_cc.name, "Custom Config #2") << "the default name becomes the custom one";
    EXPECT_EQ(g_cc.pages[0][17].device, 0) << "Load Custom 2 brings the binding back";
    EXPECT_EQ(g_cc.pages[0][17].control_a, 0);

    // A configuration saved in lower case is found.
    kit_write_file(pelux + "/config03.cpc", kit_read_file(pelux + "/CONFIG02.CPC"));
    char path[DP_PATH_MAX];
    vkr_cc_cpc_path(3, path, sizeof path);
    EXPECT_TRUE(kit_exists(path)) << path << ": the file saved in lower case is the one named";
    EXPECT_EQ(kz7_stricmp(path, (pelux + "/config03.cpc").c_str()), 0) << path;
    vkr_cc_cpc_path(4, path, sizeof path);
    EXPECT_EQ(std::string(path), pelux + "/CONFIG04.CPC") << "a file not there is named in upper case";
    EXPECT_EQ(vkr_cc_load(4), -1) << "a missing configuration";
    EXPECT_EQ(g_cc.pages[0][17].device, 0) << "a failed load changes nothing";
}

TEST_F(ShellControls, NoKeyboardDriver)
{
    kit_pelux(pelux, {"mouse.dll"});
    ASSERT_TRUE(kit_write_file(install + "/INPUT.MAP", std::string("old\r\n")));
    run(at(3, "k Return") + click(5, 5, device_row(0)) + click(7, 5, 400 + 2));
    EXPECT_EQ(g_frame_no, 3) << "the message box, then back to the menu";
    EXPECT_EQ(cc_find(&g_cc_list, "keyboard"), -1);
    EXPECT_EQ(file(install + "/INPUT.MAP"), "old\r\n");
}

TEST_F(ShellControls, TheScreensBackground)
{
    std::vector<uint8_t> palette(768, 0);
    for (int i = 0; i < 256; i++) {
        palette[3 * i + 2] = 200; // far from red
    }
    palette[3 * 9] = 40;                                                       // the picture's colour
    palette[3 * 50] = 240, palette[3 * 50 + 1] = 20, palette[3 * 50 + 2] = 30; // 15 + 4 + 6
    palette[3 * 60] = 250, palette[3 * 60 + 1] = 16, palette[3 * 60 + 2] = 24; // 5: the nearest
    palette[3 * 70] = 250, palette[3 * 70 + 1] = 16, palette[3 * 70 + 2] = 24; // as near, later
    open_db(palette);
    load_bg(3);
    cc_frame();
    const uint8_t red[3] = {250, 16, 24};
    auto px = [](int x, int y) { return g_fb + y * VKR_PITCH + 3 * x; };
    for (int x : {172, 477}) {
        EXPECT_EQ(memcmp(px(x, 120), red, 3), 0) << "the panel's line at x " << x << " starts at row 120";
        EXPECT_EQ(memcmp(px(x, 470), red, 3), 0) << "and ends at row 470";
        EXPECT_EQ(px(x, 471)[0], 0) << "black below";
        EXPECT_EQ(px(x, 119)[0], 0) << "black above";
    }
    EXPECT_EQ(px(10, 104)[0], 40) << "the picture above row 105";
    EXPECT_EQ(px(10, 105)[0], 0) << "black from row 105";
    EXPECT_EQ(px(10, 105)[2], 0);
}

TEST_F(ShellControls, FailedWritesAreReported)
{
    kit_pelux(pelux, {"KEYBOARD.DLL"});
    kit_mkdirs(pelux + "/CONFIG02.CPC"); // a folder where the file should go
    kit_mkdirs(install + "/INPUT.MAP");
    // Save Custom 2 (refused), confirm; ACCEPT CONFIG AND EXIT (refused), confirm.
    std::string s = click(2, 5, 422 + 2) + click(4, 5, 363 + 11 + 2) + at(6, "k Return") +
                    click(8, 5, 440 + 2) + at(10, "k Return");
    testing::internal::CaptureStderr();
    run(s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(pelux + "/CONFIG02.CPC could not be written"), std::string::npos) << err;
    EXPECT_NE(err.find(install + "/INPUT.MAP could not be written; the old map stays"), std::string::npos)
        << err;
    EXPECT_EQ(g_frame_no, 10) << "each failure waits in a message box for its Ok";
    EXPECT_FALSE(kit_exists(pelux + "/CONFIG00.CPC")) << "no configuration without its map";
    EXPECT_FALSE(kit_exists(install + "/INPUT.BAK"));
}

TEST_F(ShellControls, TheDeviceListNamesTheDrivers)
{
    // keyboard 0, mouse 1, wingman 2, gamepad 3: each row shows the driver's name, not its title.
    kit_pelux(pelux, {"KEYBOARD.DLL", "mouse.dll", "wingman.dll"});
    std::string shot = dir + "/devices.ppm";
    run(at(2, "s " + shot) + at(3, "k Escape"));
    std::vector<uint8_t> ppm = kit_read_file(shot);
    ASSERT_GE(ppm.size(), static_cast<size_t>(VKR_FB_BYTES)) << "the script's screenshot";
    const uint8_t *fb = ppm.data() + (ppm.size() - VKR_FB_BYTES);
    const shell_font *font = vkr_font_row(33);
    for (int k = 0; k < g_cc_list.count; k++) {
        const char *name = g_cc_list.devices[k].name;
        int last = -1; // the right-most inked column of the row, left of the panel's line
        for (int y = 154 + 11 * k; y < 154 + 11 * k + ROW_H; y++) {
            for (int x = 0; x < 170; x++) {
                const uint8_t *p = fb + y * VKR_PITCH + 3 * x;
                if (p[0] | p[1] | p[2]) {
                    last = std::max(last, x);
                }
            }
        }
        EXPECT_EQ(last + 1, text_width(font, name)) << "row " << k << " is drawn as \"" << name << "\"";
    }
    EXPECT_NE(text_width(font, "Mouse"), text_width(font, "mouse")) << "the test tells names from titles";
    EXPECT_NE(text_width(font, "Flight Stick Extreme"), text_width(font, "wingman"));
}

namespace
{

// Writes CONFIG01.CPC over the driver folder's devices holding one binding at page 0, row 17; a slot of
// -1 leaves the binding on an empty device slot of the file, which names no device when it is loaded.
void write_custom_one(const std::string &pelux, const cc_binding &b, int slot)
{
    cc_device_list list;
    cc_drivers_load(&list, pelux.c_str(), 1);
    cc_config cfg = {};
    cc_clear(&cfg);
    snprintf(cfg.name, sizeof cfg.name, "one row");
    cfg.pages[0][17] = b;
    std::string path = pelux + "/CONFIG01.CPC";
    ASSERT_EQ(cc_save(&cfg, path.c_str(), &list), 0);
    if (slot < 0) {
        std::vector<uint8_t> bytes = kit_read_file(path);
        ASSERT_EQ(bytes.size(), 3872u);
        size_t device = 320 + 17 * 24 + 4;
        bytes[device] = 15; // slot 15: empty
        ASSERT_TRUE(kit_write_file(path, bytes));
    }
}

} // namespace

TEST_F(ShellControls, RowClicksFollowTheRowsKindAndBinding)
{
    kit_pelux(pelux, {"KEYBOARD.DLL"}); // keyboard 0, gamepad 1
    struct step_case {
        const char *what;
        cc_binding stored; // row 17 as CONFIG01.CPC holds it
        int slot;          // -1: on an empty device slot of the file
        std::string clicks;
        cc_binding want;
    };
    // The kit font draws "----" 12 pixels wide: a pair row's second part is then x 298..347.
    const step_case cases[] = {
        {"a pair whose first control the device lacks still has its second part past the \"----\"",
         {CC_KIND_PAIR, 0, 0, 0, 500, -1},
         0,
         click(6, 320, editor_row(17)) + click(8, 490, 264 + 2),
         {CC_KIND_PAIR, 0, 0, 0, 500, 0}},
        {"an unbound row steps on from the control it kept",
         {CC_KIND_BUTTON, 0, 0, 0, 2, -1},
         -1,
         click(6, 300, editor_row(17)) + click(8, 300, editor_row(17)),
         {CC_KIND_BUTTON, 0, 0, 0, 3, -1}},
    };
    for (const step_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_custom_one(pelux, c.stored, c.slot);
        // CUSTOM CONFIGURATION, Load Custom 1, the clicks, ABORT.
        run(click(2, 5, 422 + 2) + click(4, 5, 308 + 2) + c.clicks + click(10, 5, 462 + 2));
        const cc_binding &b = g_cc.pages[0][17];
        EXPECT_EQ(b.kind, c.want.kind);
        EXPECT_EQ(b.device, c.want.device);
        EXPECT_EQ(b.control_a, c.want.control_a);
        EXPECT_EQ(b.control_b, c.want.control_b);
    }
}
