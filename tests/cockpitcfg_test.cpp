// Tests of the cockpit controls configuration: the device list of a driver folder, the keyboard's keys,
// CPC files, selections and defaults, descriptions, and the INPUT.MAP texts against the golden files of
// tests/cockpitcfg_maps (see tests/cockpitcfg.cmake for rewriting them).
#include "cockpitcfg.h"
#include "wincompat.h"

#include "kit_fs.h"
#include "kit_pelux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Keys of the kit's standard keyboard by their number.
enum { KEY_ESC = 0, KEY_J = 35, KEY_Z = 43, KEY_SPACE = 56, KEY_LEFT = 74, KEY_KP5 = 75, KEY_RIGHT = 76 };

// A driver folder of a stick, the keyboard and the mouse: devices fltstck 0, keyboard 1, mouse 2, then the
// gamepad 3.
struct folder_fixture {
    std::string dir;
    cc_device_list list;
    enum { STICK = 0, KEYS = 1, MOUSE = 2, PAD = 3 };

    // The list is sorted by name whatever order files are given in, so the default folder gives
    // the indices of the enum above. A test that passes other files gets other indices: with only
    // mouse.dll the mouse is device 0 and the gamepad device 1, and STICK, KEYS, MOUSE and PAD
    // must not be used.
    explicit folder_fixture(const char *tag, const std::vector<std::string> &files = {
                                                 "KEYBOARD.DLL", "mouse.dll", "FLTSTCK.DLL"})
    {
        dir = kit_tmpdir(tag);
        kit_pelux(dir + "/PELUX", files);
        // The last argument 1 asks for the gamepad, which has no file in the folder and is
        // appended after the sorted drivers.
        cc_drivers_load(&list, (dir + "/PELUX").c_str(), 1);
    }
    // The destructor removes the folder, so a test that returns early from a failed ASSERT still
    // leaves nothing on disk. Tests that call kit_tmpdir themselves have to remove theirs at the
    // end.
    ~folder_fixture() { kit_rmtree(dir); }
    std::string pelux() const { return dir + "/PELUX"; }
};

// Gives a configuration with nothing bound but with a name, the starting point for bind. The whole
// struct is zeroed first because tests compare it with memcmp, and no byte may be left to chance.
cc_config cleared()
{
    cc_config c;
    memset(&c, 0, sizeof c);
    // Zero would be a valid device index, so unused slots need -1 instead.
    for (cc_device_slot &s : c.slots) {
        s.index = -1;
    }
    strcpy(c.name, "test config");
    // Unbound means device -1, and the memset alone would leave each binding on device 0. cc_clear
    // puts that right and keeps the name set above, which the CPC test later finds in the saved
    // file.
    cc_clear(&c);
    return c;
}

// Overwrites one cell of the page and row grid without checking its arguments, so tests can also
// plant devices, kinds or modifiers that no list holds. A control b of -1 means there is no second
// control.
void bind(cc_config *c, int page, int row, int kind, int device, int a, int b = -1, uint32_t mods = 0)
{
    // The values follow the field order of the binding: kind, device, mods_a, mods_b, control_a,
    // control_b. The modifiers given go to mods_a and mods_b starts at 0, which is what the
    // generator tests expect to find again after a map is made.
    c->pages[page][row] = {kind, device, static_cast<int32_t>(mods), 0, a, b};
}

// Makes the map text with a buffer far larger than the tests' maps need. A refused map has length
// 0 and comes back as an empty string. The configuration is passed by pointer without const
// because generating puts marks into its modifiers and takes them off again.
std::string generate(cc_config *c, const cc_device_list &list)
{
    std::vector<char> buf(65536);
    size_t n = cc_generate(c, &list, buf.data(), buf.size());
    return std::string(buf.data(), n);
}

// Whether the map holds the piece of text (the predicate prints both when it does not).
bool contains(const std::string &map, const std::string &piece)
{
    return map.find(piece) != std::string::npos;
}

// Compares a generated map with its golden file, or rewrites the file when KZ7_CC_MAPS_UPDATE is set.
void expect_golden(const char *name, const std::string &text)
{
    std::string path = std::string(KZ7_CC_MAPS) + "/" + name + ".map";
    // The variable must be set and not empty. With it set the function returns after writing, so
    // such a run compares nothing with the golden files and a second run without it is needed to
    // check them.
    if (const char *u = getenv("KZ7_CC_MAPS_UPDATE"); u && *u) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the calling
        // test goes on with its next case.
        ASSERT_TRUE(kit_write_file(path, text)) << "the golden map " << path << " must be rewritten";
        return;
    }
    std::vector<uint8_t> want = kit_read_file(path);
    // An empty result stops here with a message about the file, before the comparison prints a
    // whole map as a difference.
    ASSERT_FALSE(want.empty()) << path << " must hold the committed map";
    // The comparison is byte for byte, so the golden files must keep their CR LF line ends; a
    // checkout that converts them makes each golden case fail.
    EXPECT_EQ(std::string(want.begin(), want.end()), text) << "the generated map differs from " << path;
}

} // namespace

// Of the eight files only three name a known driver. The rest try the filter: another extension,
// unknown names, a name that merely begins like a known one, and gamepad.dll, which must not add a
// second gamepad.
TEST(CockpitcfgDevices, SortedKnownDriversThenTheGamepad)
{
    std::string dir = kit_tmpdir();
    kit_pelux(dir, {"KEYBOARD.DLL", "Mouse.dll", "notes.txt", "gamepad.dll", "x.dll", "unknown.dll",
                    "keyboardsss.dll", "wingman.DLL"});
    cc_device_list list;
    ASSERT_EQ(cc_drivers_load(&list, dir.c_str(), 1), 4) << "keyboard, mouse, wingman, then the gamepad";
    const char *want[] = {"keyboard", "mouse", "wingman", "gamepad"};
    for (int i = 0; i < 4; i++) {
        // Device names are in lower case even where the file on disk is KEYBOARD.DLL or
        // wingman.DLL.
        EXPECT_STREQ(list.devices[i].name, want[i]) << "device " << i << " in name order";
        EXPECT_EQ(list.devices[i].gamepad, i == 3) << "only the gamepad has the gamepad flag";
    }
    EXPECT_STREQ(list.devices[0].title, "Keyboard");
    EXPECT_STREQ(list.devices[3].title, "Gamepad (port addition)");
    EXPECT_EQ(list.devices[0].button_count, 119) << "the kit keyboard's keys";
    EXPECT_EQ(list.devices[0].axis_count, 0);
    EXPECT_EQ(list.devices[1].axis_count, 2) << "the mouse's two axes";
    EXPECT_STREQ(list.devices[1].axes[0].code, "Up/Down");
    EXPECT_STREQ(list.devices[1].axes[0].label, "Mouse Up/Down Movement");
    ASSERT_EQ(list.devices[1].button_count, 3);
    EXPECT_STREQ(list.devices[1].buttons[2].code, "RightBtn");
    EXPECT_EQ(list.devices[2].button_count, 8)
        << "the wingman's trigger, three buttons and four hat directions";
    EXPECT_STREQ(list.devices[2].buttons[1].code, "Button1") << "the wingman's button list keeps its order";
    EXPECT_STREQ(list.devices[2].buttons[7].code, "HatLeft");
    EXPECT_EQ(list.devices[3].axis_count, 6);
    // The 17 buttons take the numbers 0 to 16 and the stick directions 17 to 24. Default bindings
    // and CPC files store these numbers, so inserting a button in the middle would shift the
    // meaning of those after it.
    ASSERT_EQ(list.devices[3].button_count, 25) << "17 gamepad buttons and 8 stick directions";
    EXPECT_STREQ(list.devices[3].buttons[16].code, "RT");
    EXPECT_STREQ(list.devices[3].buttons[24].code, "RightStickRight");

    EXPECT_EQ(cc_find(&list, "MOUSE"), 1) << "devices are found ignoring case";
    EXPECT_EQ(cc_find(&list, "tmaster"), -1) << "a driver that is not there";

    // The same list is loaded again without being cleared by the caller, so each load has to
    // replace the earlier content. The three are keyboard, mouse and wingman; gamepad.dll in the
    // folder still counts for nothing.
    EXPECT_EQ(cc_drivers_load(&list, dir.c_str(), 0), 3) << "without the gamepad";
    EXPECT_EQ(cc_drivers_load(&list, (dir + "/none").c_str(), 1), 1) << "a missing folder gives the gamepad";
    EXPECT_STREQ(list.devices[0].name, "gamepad");
    EXPECT_EQ(cc_drivers_load(&list, (dir + "/none").c_str(), 0), 0) << "or nothing";
    kit_rmtree(dir);
}

// The files are listed in name order, so a file's position here is also its device index: vfx1 is
// 7, vio1 is 8 and wingman is 11.
TEST(CockpitcfgDevices, EveryKnownDriver)
{
    std::string dir = kit_tmpdir();
    // Twelve known drivers: every row of the table but the gamepad, which comes last all the same.
    std::vector<std::string> files = {"avenger.dll", "fltstck.dll",  "joystick.dll", "keyboard.dll",
                                      "mouse.dll",   "msjstick.dll", "tmaster.dll",  "vfx1.dll",
                                      "vio1.dll",    "vio2.dll",     "vpilot.dll",   "wingman.dll"};
    kit_pelux(dir, files);
    cc_device_list list;
    EXPECT_EQ(cc_drivers_load(&list, dir.c_str(), 1), 13) << "every known driver once, then the gamepad";
    EXPECT_STREQ(list.devices[0].name, "avenger");
    EXPECT_STREQ(list.devices[11].name, "wingman");
    EXPECT_EQ(list.devices[7].axis_count, 5) << "the visor's five axes";
    EXPECT_EQ(list.devices[8].button_count, 0) << "the head tracker has no buttons";
    kit_rmtree(dir);
}

TEST(CockpitcfgDevices, DriverTable)
{
    // The lookup folds the case of the name it is given and returns a row whose own name is in
    // lower case.
    ASSERT_NE(drv_info_of("VPILOT"), nullptr) << "names compare in lower case";
    EXPECT_STREQ(drv_info_of("VPILOT")->name, "vpilot");
    EXPECT_EQ(drv_info_of("vpilotvpilotvpilot"), nullptr) << "a longer name is no driver";
    EXPECT_EQ(drv_info_of(""), nullptr);
    EXPECT_STREQ(cc_driver_title("Keyboard"), "Keyboard");
    // Every title as the drivers name their devices.
    const char *const titles[][2] = {
        {"avenger", "Six-Axis Ball Controller"},
        {"fltstck", "Flight Stick PRO"},
        {"joystick", "Two Button Joystick"},
        {"keyboard", "Keyboard"},
        {"mouse", "Mouse"},
        {"msjstick", "Twist Stick (Pro Mode)"},
        {"tmaster", "Rudder Flight Stick"},
        {"vfx1", "Head-Tracking Visor"},
        {"vio1", "Head-Tracking Glasses on COM1:"},
        {"vio2", "Head-Tracking Glasses on COM2:"},
        {"vpilot", "Flight Yoke PRO"},
        {"wingman", "Flight Stick Extreme"},
        {"gamepad", "Gamepad (port addition)"},
    };
    // The row is asserted to exist before its title is read, since a null row would crash the run
    // where a failure message is wanted.
    for (const auto &t : titles) {
        ASSERT_NE(drv_info_of(t[0]), nullptr) << t[0];
        EXPECT_STREQ(drv_info_of(t[0])->title, t[1]) << "the title of " << t[0];
    }
    // The gamepad has a row with a title in the table, yet this lookup refuses it. The two
    // functions therefore differ for this one name and cannot stand in for each other.
    EXPECT_EQ(cc_driver_title("gamepad"), nullptr) << "the gamepad has no driver title";
    EXPECT_EQ(cc_driver_title("notes"), nullptr);
    const cc_driver_info *avenger = drv_info_of("avenger");
    ASSERT_NE(avenger, nullptr);
    EXPECT_STREQ(avenger->axes[0].code, "Tz&C");
    EXPECT_STREQ(avenger->axes[0].label, "Pull_Forward_&_hold_C");
    // Row 30 is the last one that the generator writes, so this entry pins the end of the name
    // table: a row added or lost before it would move the name.
    EXPECT_STREQ(CC_MAPNAME[30], "advance_nav");
    EXPECT_STREQ(CC_LABEL[0], "Throttle ") << "labels keep their trailing blank";
}

// The key list is read out of the driver's bytes: the text "Keyboard" with its terminator, then
// zero-terminated key names, then labels beginning with "Escape Key" and ending at an empty
// string. Name n belongs to label n, and the shorter of the two lists decides how many keys there
// are.
TEST(CockpitcfgDevices, KeyboardKeysFromTheDriverBytes)
{
    cc_device kb;
    memset(&kb, 0, sizeof kb);
    std::vector<uint8_t> dll = kit_keyboard_dll(kit_keyboard_standard_keys());
    // The function returns the number of keys it stored, and 0 when it finds no usable table, so
    // there is no separate error value.
    ASSERT_EQ(cc_keyboard_keys(&kb, dll.data(), dll.size()), 119);
    EXPECT_STREQ(kb.buttons[0].code, "Esc");
    EXPECT_STREQ(kb.buttons[0].label, "Escape Key") << "the first label is the mark of the label list";
    EXPECT_STREQ(kb.buttons[5].code, "Five") << "a leading '*' is removed";
    EXPECT_STREQ(kb.buttons[100].code, "GreyPageDown");
    EXPECT_STREQ(kb.buttons[102].code, "GreyDelete");
    EXPECT_STREQ(kb.buttons[118].label, "Alt Key");

    // Each case is a small driver image. In the first, the names are A, B and C but the labels are
    // only "Escape Key" and "bee" before the empty string, so two pairs result and C is dropped;
    // "sea" after the empty string is not read.
    struct {
        const char *what;
        std::vector<std::string> strings; // after the mark; "" is an empty string
        std::vector<std::string> codes;
        // False writes the mark in capitals, which must not be recognised: unlike file names, the
        // mark is compared with its case.
        bool mark = true;
    } cases[] = {
        {"labels end at an empty string", {"A", "B", "C", "Escape Key", "bee", "", "sea"}, {"A", "B"}},
        {"more labels than names", {"A", "Escape Key", "bee", "sea"}, {"A"}},
        {"no label list", {"A", "B"}, {}},
        {"labels without names", {"", "Escape Key", "bee"}, {}},
        {"no mark", {"A", "Escape Key"}, {}, false},
        {"names cut to 23 characters",
         {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Escape Key"},
         {"ABCDEFGHIJKLMNOPQRSTUVW"}},
    };
    for (const auto &c : cases) {
        // Twelve filler bytes put the mark at offset 12, so it has to be searched for and cannot
        // be assumed at the start of the data.
        std::vector<uint8_t> bytes(12, 'x');
        // The length 9 takes in the zero after the eight letters, which is part of the mark.
        std::string mark = c.mark ? std::string("Keyboard", 9) : std::string("KEYBOARD", 9);
        bytes.insert(bytes.end(), mark.begin(), mark.end());
        for (const std::string &s : c.strings) {
            bytes.insert(bytes.end(), s.begin(), s.end());
            bytes.push_back(0);
        }
        // The zeros close the last label list, for they read as an empty string, and keep the list
        // from running up against the end of the data.
        bytes.insert(bytes.end(), 12, 0);
        // An ASSERT, because the loop below reads as many buttons as there are expected codes;
        // with fewer found it would compare keys left over from the previous case.
        ASSERT_EQ(cc_keyboard_keys(&kb, bytes.data(), bytes.size()), static_cast<int>(c.codes.size()))
            << c.what;
        for (size_t i = 0; i < c.codes.size(); i++) {
            EXPECT_EQ(kb.buttons[i].code, c.codes[i]) << c.what << ": key " << i;
        }
    }
    // 130 names: the first 128 keep their labels.
    std::vector<uint8_t> many(std::begin("..Keyboard"), std::end("..Keyboard"));
    // The first pass appends the names K0 to K129, the second the labels, where "Escape Key"
    // stands in place of L0 because it marks the start of the label list.
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < 130; i++) {
            std::string s =
                pass == 0 ? "K" + std::to_string(i) : (i ? "L" + std::to_string(i) : "Escape Key");
            many.insert(many.end(), s.begin(), s.end());
            many.push_back(0);
        }
    }
    many.insert(many.end(), 12, 0);
    // Names 128 and 129 are passed over without being stored, but the reader must still step
    // across them to reach the labels. That K127 goes with L127 shows the two lists stay in step
    // past the limit.
    EXPECT_EQ(cc_keyboard_keys(&kb, many.data(), many.size()), 128) << "at most 128 keys";
    EXPECT_STREQ(kb.buttons[127].code, "K127");
    EXPECT_STREQ(kb.buttons[127].label, "L127");
}

// On a file system that tells case apart, the driver must be opened under the name found in the
// folder. Opening a fixed spelling would list the keyboard but give it no keys.
TEST(CockpitcfgDevices, KeyboardDriverFoundInAnyCaseOrMissing)
{
    folder_fixture lowercase("lower", {"keyboard.dll"});
    ASSERT_EQ(lowercase.list.count, 2);
    EXPECT_EQ(lowercase.list.devices[0].button_count, 119) << "keyboard.dll in lower case is read";

    folder_fixture mixed("mixed", {"Keyboard.Dll"});
    ASSERT_EQ(mixed.list.count, 2);
    EXPECT_EQ(mixed.list.devices[0].button_count, 119) << "Keyboard.Dll in mixed case is read too";

    folder_fixture empty("empty", {"mouse.dll"});
    // The fixture has already loaded its list, so the file added here shows only after the reload
    // below. Devices are listed by file name and the content is read just for the keys, hence an
    // empty file still gives a keyboard device.
    kit_write_file(empty.pelux() + "/keyboard.dll", std::vector<uint8_t>{});
    ASSERT_EQ(cc_drivers_load(&empty.list, empty.pelux().c_str(), 1), 3);
    EXPECT_STREQ(empty.list.devices[0].name, "keyboard");
    EXPECT_EQ(empty.list.devices[0].button_count, 0) << "a driver file without the table gives no keys";

    folder_fixture none("none", {"mouse.dll"});
    EXPECT_EQ(cc_find(&none.list, "keyboard"), -1) << "no keyboard driver, no keyboard";
}

TEST(CockpitcfgFiles, CpcRoundTripAndLayout)
{
    folder_fixture f("cpc");
    cc_config c = cleared();
    // The four bindings cover the three kinds, four pages' worth of offsets from the first to the
    // last cell, and each device but the gamepad. The pair fills both control fields, which the
    // others leave at -1.
    bind(&c, 0, 0, CC_KIND_PAIR, f.KEYS, KEY_Z, KEY_J, CC_MOD_SHIFT | CC_MOD_INVERT);
    bind(&c, 0, 1, CC_KIND_AXIS, f.STICK, 1);
    bind(&c, 1, 17, CC_KIND_BUTTON, f.MOUSE, 0, -1, CC_MOD_CTRL);
    bind(&c, 3, 36, CC_KIND_BUTTON, f.KEYS, KEY_SPACE);
    std::string path = f.dir + "/CONFIG01.CPC";
    ASSERT_EQ(cc_save(&c, path.c_str(), &f.list), 0);

    std::vector<uint8_t> file = kit_read_file(path);
    // The size is 64 bytes of name, 16 device slots of 16 bytes and 4 pages of 37 rows of 24
    // bytes: 64 + 256 + 3552 = 3872.
    ASSERT_EQ(file.size(), 3872u) << "a CPC file is 3,872 bytes";
    EXPECT_STREQ(reinterpret_cast<const char *>(file.data()), "test config");
    // Reads a little-endian number, so the test does not depend on the machine's own byte order.
    // The top byte is made unsigned before the shift, as moving it into the sign bit of an int is
    // not portable. The lambda holds file by reference and so also reads the content loaded again
    // further down.
    auto i32 = [&](size_t at) {
        return static_cast<int32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                    static_cast<uint32_t>(file[at + 3]) << 24);
    };
    for (int j = 0; j < 16; j++) {
        // A slot is a four-byte index followed by the driver's name in the remaining 12 bytes.
        const char *driver = reinterpret_cast<const char *>(file.data() + 64 + 16 * j + 4);
        int32_t want = j < 3 ? j : -1;
        EXPECT_EQ(i32(64 + 16 * j), want)
            << "slot " << j << ": the device's index, -1 for the unused gamepad";
        EXPECT_STREQ(driver, j < 3 ? f.list.devices[j].name : "") << "slot " << j << "'s driver";
    }
    // Bindings start at 320, after the name and the slots. Within the 24 bytes the kind is at 0,
    // the device at 4, the modifiers at 8 and the two controls at 16 and 20.
    size_t b = 320 + 24 * 0;
    EXPECT_EQ(i32(b), CC_KIND_PAIR);
    EXPECT_EQ(i32(b + 4), f.KEYS);
    EXPECT_EQ(static_cast<uint32_t>(i32(b + 8)), CC_MOD_SHIFT | CC_MOD_INVERT);
    EXPECT_EQ(i32(b + 16), KEY_Z);
    EXPECT_EQ(i32(b + 20), KEY_J);
    // Pages follow each other row by row, so page 1, row 17 is cell 37 + 17 = 54 and its device
    // lies at 320 + 24 * 54 + 4 = 1620.
    EXPECT_EQ(i32(320 + 24 * (37 + 17) + 4), f.MOUSE) << "page 1, row 17";

    cc_config back;
    ASSERT_EQ(cc_load(&back, path.c_str(), &f.list), 0);
    EXPECT_STREQ(back.name, c.name);
    // The same list is used for saving and loading, so device numbers map onto themselves and the
    // pages can be compared as raw bytes.
    EXPECT_EQ(memcmp(back.pages, c.pages, sizeof c.pages), 0) << "every binding comes back";

    // The gamepad's slot is written once a binding uses it.
    bind(&c, 2, 20, CC_KIND_BUTTON, f.PAD, 15);
    ASSERT_EQ(cc_save(&c, path.c_str(), &f.list), 0);
    file = kit_read_file(path);
    EXPECT_EQ(i32(64 + 16 * 3), 3) << "the used gamepad's slot";
    EXPECT_STREQ(reinterpret_cast<const char *>(file.data() + 64 + 16 * 3 + 4), "gamepad");
    // The file is written under a temporary name and then renamed, so a finished save must have
    // used that name up.
    EXPECT_FALSE(kit_exists(path + ".tmp")) << "no temporary file is left";

    // The folder does not exist, so the file cannot be created.
    EXPECT_EQ(cc_save(&c, (f.dir + "/missing/CONFIG01.CPC").c_str(), &f.list), -1)
        << "a save that cannot be written says so";
}

// A device number in a CPC file is the number of a slot, and the slot names a driver. Loading
// looks that name up in the present list, which is why a file made with one set of drivers still
// works with another.
TEST(CockpitcfgFiles, LoadingMapsDriversOntoTheDevicesFound)
{
    folder_fixture f("map");
    cc_config c = cleared();
    bind(&c, 0, 1, CC_KIND_AXIS, f.STICK, 1);
    bind(&c, 0, 17, CC_KIND_BUTTON, f.MOUSE, 2);
    bind(&c, 0, 18, CC_KIND_BUTTON, f.KEYS, KEY_SPACE);
    std::string path = f.dir + "/CONFIG02.CPC";
    ASSERT_EQ(cc_save(&c, path.c_str(), &f.list), 0);

    // The stick is gone this time: the mouse and keyboard move up, the stick's binding is unbound.
    folder_fixture g("fewer", {"KEYBOARD.DLL", "mouse.dll"});
    cc_config back = cleared();
    ASSERT_EQ(cc_load(&back, path.c_str(), &g.list), 0);
    EXPECT_EQ(back.pages[0][1].device, -1) << "a slot whose driver is not present maps to unbound";
    // Only the device becomes -1. Code that asks whether a row is bound must look at the device,
    // since the kind and controls may still hold old values.
    EXPECT_EQ(back.pages[0][1].control_a, 1) << "the rest of the binding is copied";
    EXPECT_EQ(back.pages[0][17].device, 1) << "the mouse is device 1 now";
    EXPECT_EQ(back.pages[0][18].device, 0) << "the keyboard is device 0 now";

    // Without a list the stored indices stay; device slots outside 0..15 and indices no list can have
    // give -1.
    std::vector<uint8_t> file = kit_read_file(path);
    // Only the low byte is changed, from 2 to 40; the other three are already zero.
    file[320 + 24 * 17 + 4] = 40; // row 17 names slot 40
    // Little-endian E7 03 is 0x03E7, which is 999.
    file[64 + 16 * 1] = 0xE7;     // slot 1 says it was device 999
    file[64 + 16 * 1 + 1] = 0x03;
    ASSERT_TRUE(kit_write_file(path, file));
    // With a null list there are no names to look up, so the index stored in the slot is taken as
    // the device.
    ASSERT_EQ(cc_load(&back, path.c_str(), nullptr), 0);
    EXPECT_EQ(back.pages[0][1].device, 0) << "slot 0's stored index";
    EXPECT_EQ(back.pages[0][17].device, -1) << "a slot number outside 0..15";
    EXPECT_EQ(back.slots[1].index, 999) << "the slot itself is copied";
    EXPECT_EQ(back.pages[0][18].device, -1) << "slot 1's stored index 999 can name no device";
    // Row 19 is unbound in the file. Planting a binding there before the load shows that unbound
    // rows are written over too and not skipped.
    bind(&back, 0, 19, CC_KIND_BUTTON, 999, 0);
    ASSERT_EQ(cc_load(&back, path.c_str(), &f.list), 0);
    EXPECT_EQ(back.pages[0][19].device, -1) << "loading replaces every binding";

    // Short and missing files change nothing.
    cc_config keep = back;
    // One byte less than the full 3872, to hit the exact limit of the size check.
    file.resize(3871);
    ASSERT_TRUE(kit_write_file(path, file));
    EXPECT_EQ(cc_load(&back, path.c_str(), &f.list), -1) << "a file one byte short";
    EXPECT_EQ(cc_load(&back, (f.dir + "/none.cpc").c_str(), &f.list), -1) << "a missing file";
    // The whole struct is compared, name and slots included, so a load has to check the file
    // before it touches the configuration.
    EXPECT_EQ(memcmp(&back, &keep, sizeof keep), 0) << "a failed load leaves the configuration as it was";
}

TEST(CockpitcfgFiles, SelectionKeepsTheKeyboardAndAtMostFour)
{
    folder_fixture f("select", {"KEYBOARD.DLL", "mouse.dll", "FLTSTCK.DLL", "wingman.dll", "vio1.dll"});
    // fltstck 0, keyboard 1, mouse 2, vio1 3, wingman 4, gamepad 5
    ASSERT_EQ(f.list.count, 6);
    cc_config c = cleared();
    int sel[CC_MAX_DEVICES];
    // The array is passed in uninitialised, and the loop after it checks each entry, so the
    // function must set them all and not only those it selects.
    cc_select_from(&c, &f.list, sel);
    for (int d = 0; d < CC_MAX_DEVICES; d++) {
        EXPECT_EQ(sel[d], d == 1) << "nothing bound: the keyboard alone, device " << d;
    }
    // The devices are bound against the list order: the gamepad is on the first page and the stick
    // on the last. Choosing by page would keep the gamepad; choosing by list order must leave it
    // out.
    bind(&c, 0, 1, CC_KIND_AXIS, 5, 0);
    bind(&c, 1, 2, CC_KIND_AXIS, 4, 0);
    bind(&c, 2, 3, CC_KIND_AXIS, 3, 0);
    bind(&c, 3, 4, CC_KIND_AXIS, 0, 0);
    bind(&c, 3, 5, CC_KIND_AXIS, 77, 0); // no such device
    cc_select_from(&c, &f.list, sel);
    // The keyboard counts towards the four although nothing is bound to it. With fltstck, vio1 and
    // wingman the limit is reached, so the gamepad at 5 is left out, and the mouse at 2 has no
    // binding.
    int want[] = {1, 1, 0, 1, 1, 0};
    for (int d = 0; d < 6; d++) {
        EXPECT_EQ(sel[d], want[d]) << "the first four in list order, device " << d;
    }
}

TEST(CockpitcfgFiles, DefaultsMergeOntoFreePages)
{
    folder_fixture f("defaults");
    int sel[CC_MAX_DEVICES] = {0};
    sel[f.KEYS] = 1;
    sel[f.PAD] = 1;
    cc_config c = cleared();
    // There is no KEYBOARD.CPC yet. A selected device without a default file is passed over, and
    // the result is 0 as long as some device gave bindings.
    ASSERT_EQ(cc_merge_defaults(&c, f.pelux().c_str(), &f.list, sel), 0) << "the gamepad always contributes";
    EXPECT_STREQ(c.name, "Default Config");
    int bound = 0;
    for (const cc_binding &b : c.pages[0]) {
        bound += b.device == f.PAD;
    }
    EXPECT_EQ(bound, 18) << "the gamepad's 18 rows, all on page 0";
    EXPECT_EQ(c.pages[0][0].kind, CC_KIND_PAIR);
    // Controls 18 and 17 are LeftStickDown and LeftStickUp: the first control of a pair is the
    // minus direction, the second the plus direction.
    EXPECT_EQ(c.pages[0][0].control_a, 18);
    EXPECT_EQ(c.pages[0][0].control_b, 17);
    EXPECT_EQ(c.pages[0][1].control_b, -1);
    EXPECT_EQ(c.pages[1][0].device, -1);

    // A keyboard default file: one row that the gamepad holds too, one free row, the same binding twice,
    // and a row of another device that is not the keyboard's to give.
    cc_config kd = cleared();
    bind(&kd, 0, 0, CC_KIND_PAIR, f.KEYS, KEY_Z, KEY_J);
    bind(&kd, 0, 17, CC_KIND_BUTTON, f.KEYS, KEY_SPACE);
    // The same row and key as the line before, on another page. Were it merged twice it would take
    // page 1 and push the gamepad's button on to page 2.
    bind(&kd, 2, 17, CC_KIND_BUTTON, f.KEYS, KEY_SPACE);
    bind(&kd, 1, 18, CC_KIND_BUTTON, f.KEYS, KEY_ESC);
    bind(&kd, 0, 19, CC_KIND_BUTTON, f.MOUSE, 1);
    ASSERT_EQ(cc_save(&kd, (f.pelux() + "/KEYBOARD.CPC").c_str(), &f.list), 0);
    // The merge clears the configuration before it starts. Otherwise the gamepad's rows from the
    // first merge would still hold page 0 and the keyboard could not come first there.
    ASSERT_EQ(cc_merge_defaults(&c, f.pelux().c_str(), &f.list, sel), 0);
    EXPECT_EQ(c.pages[0][0].device, f.KEYS) << "the keyboard comes first in list order";
    EXPECT_EQ(c.pages[1][0].device, f.PAD) << "the gamepad's throttle moves to page 1";
    EXPECT_EQ(c.pages[0][17].device, f.KEYS);
    EXPECT_EQ(c.pages[1][17].device, f.PAD) << "the gamepad's fire button on the next free page";
    EXPECT_EQ(c.pages[2][17].device, -1) << "an identical binding is merged once";
    EXPECT_EQ(c.pages[0][18].device, f.KEYS) << "a binding moves to the first free page";
    EXPECT_EQ(c.pages[0][19].device, f.PAD) << "the mouse's row in the keyboard's file is left out";
    EXPECT_STREQ(c.name, "Default Config");

    // Four pages full: the rest is dropped.
    cc_config full = cleared();
    for (int page = 0; page < 4; page++) {
        // Each page gets a different key, 1 to 4, because identical bindings would be merged into
        // one and leave pages of the row free.
        bind(&full, page, 30, CC_KIND_BUTTON, f.KEYS, page + 1);
    }
    ASSERT_EQ(cc_save(&full, (f.pelux() + "/KEYBOARD.CPC").c_str(), &f.list), 0);
    ASSERT_EQ(cc_merge_defaults(&c, f.pelux().c_str(), &f.list, sel), 0);
    for (int page = 0; page < 4; page++) {
        EXPECT_EQ(c.pages[page][30].device, f.KEYS) << "page " << page << " of row 30 is the keyboard's";
    }

    // Only the mouse is selected, so neither a default file nor the gamepad's own table can
    // contribute. The call returns -1, but by then it has already cleared what was there: a caller
    // that wants to keep its configuration on failure needs a copy.
    int mouse_only[CC_MAX_DEVICES] = {0};
    mouse_only[f.MOUSE] = 1;
    EXPECT_EQ(cc_merge_defaults(&c, f.pelux().c_str(), &f.list, mouse_only), -1) << "no mouse.cpc: nothing";
    EXPECT_STREQ(c.name, "Default Config");
    EXPECT_EQ(c.pages[0][0].device, -1) << "the configuration was cleared";
}

TEST(CockpitcfgMap, Descriptions)
{
    folder_fixture f("describe");
    // The rows show which part may be missing. A second control that is absent or out of range
    // gives "?", while a bad first control, device or kind makes the whole text "----". Axis 2 of
    // the mouse is such a case, since its axes are 0 and 1.
    struct {
        cc_binding b;
        const char *want;
    } cases[] = {
        {{CC_KIND_AXIS, f.MOUSE, 0, 0, 1, -1}, "mouse Left/Right"},
        {{CC_KIND_BUTTON, f.KEYS, 0, 0, KEY_SPACE, -1}, "key Space"},
        {{CC_KIND_PAIR, f.PAD, 0, 0, 15, 16}, "gamepad LT/RT"},
        {{CC_KIND_PAIR, f.PAD, 0, 0, 15, -1}, "gamepad LT/?"},
        {{CC_KIND_PAIR, f.PAD, 0, 0, 15, 99}, "gamepad LT/?"},
        {{CC_KIND_AXIS, f.MOUSE, 0, 0, 2, -1}, "----"},
        {{CC_KIND_BUTTON, -1, 0, 0, 0, -1}, "----"},
        {{CC_KIND_BUTTON, 9, 0, 0, 0, -1}, "----"},
        {{7, f.KEYS, 0, 0, 0, -1}, "----"},
    };
    for (const auto &c : cases) {
        char text[96];
        cc_describe(&c.b, &f.list, text, sizeof text);
        EXPECT_STREQ(text, c.want);
    }
    char tiny[4];
    // Four bytes hold "key" and the terminator, so the rest of "key Space" is cut off.
    cc_describe(&cases[1].b, &f.list, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "key") << "a small buffer is cut and terminated";
}

// The golden maps of the generator's cases: each configuration's map must equal its file and hold the
// pieces that show the case; generating leaves only each binding's own modifiers in the configuration.
TEST(CockpitcfgMap, GoldenMaps)
{
    struct placed {
        int page, row, kind, device, a, b;
        uint32_t mods;
    };
    using F = folder_fixture;
    // In the map texts a "-" before a modifier key means that it must not be held, and before an
    // axis that its direction is turned round. In shift_conflict, Space alone fires and Shift with
    // Space cycles weapons, so the plain binding gains "- keyboard Shift"; without that line,
    // Shift with Space would do both. The inverted axis of row 3 has both uses of "-", one on its
    // own line and one on Control.
    struct {
        const char *golden;
        std::vector<placed> bindings;
        std::vector<std::string> pieces;
        std::vector<std::string> absent;
        const char *why;
    } cases[] = {
        {"keyboard_recenter",
         {{0, 7, CC_KIND_BUTTON, F::KEYS, KEY_KP5, -1, 0}},
         {"torso_tilt_reset {\r\n\t+ keyboard\tKeypad5\r\n}\r\n",
          "pilot_tilt_reset {\r\n\t+ keyboard\tKeypad5\r\n}\r\n",
          "torso_pan_reset {\r\n\t+ keyboard\tKeypad5\r\n}\r\n",
          "pilot_pan_reset {\r\n\t+ keyboard\tKeypad5\r\n}\r\n",
          "}\r\n# analog count = 0\r\n# discrete count = 8\r\n"},
         {},
         "a keyboard recentre writes four blocks, then the four leg keys"},
        {"zoom_axis",
         {{0, 6, CC_KIND_AXIS, F::MOUSE, 0, -1, 0}},
         {"zoom_factor {\r\n\t+ mouse\tUp/Down\r\n}\r\n",
          "track_distance_delta {\r\n\t- mouse\tUp/Down\r\n}\r\n", "# analog count = 2\r\n"},
         {},
         "the zoom axis drives the track distance the other way"},
        {"legs_pair",
         {{0, 1, CC_KIND_PAIR, F::KEYS, KEY_LEFT, KEY_RIGHT, 0}},
         {"legs_pan_minus {\r\n\t+ keyboard\tLeftArrow\r\n}\r\n",
          "legs_pan_plus {\r\n\t+ keyboard\tRightArrow\r\n}\r\n"},
         {"legs_pan_delta"},
         "a pair writes _minus and _plus blocks, \"_delta\" cut off"},
        {"zoom_pair_one_key",
         {{0, 6, CC_KIND_PAIR, F::KEYS, KEY_Z, KEY_Z, CC_MOD_SHIFT | CC_MOD_INVERT}},
         {"zoom_factor_plus {\r\n\t+ keyboard\tZ\r\n\t+ keyboard\tShift\r\n}",
          "zoom_factor_minus {\r\n\t+ keyboard\tZ\r\n\t- keyboard\tShift\r\n}",
          "track_distance_minus {\r\n\t+ keyboard\tZ\r\n\t+ keyboard\tShift\r\n}",
          "track_distance_plus {\r\n\t+ keyboard\tZ\r\n\t- keyboard\tShift\r\n}"},
         {},
         "one key for both directions of an inverted pair: with Shift one way, without it the other"},
        {"shift_conflict",
         {{0, 17, CC_KIND_BUTTON, F::KEYS, KEY_SPACE, -1, 0},
          {0, 18, CC_KIND_BUTTON, F::KEYS, KEY_SPACE, -1, CC_MOD_SHIFT},
          {1, 2, CC_KIND_AXIS, F::STICK, 0, -1, CC_MOD_CTRL},
          {1, 3, CC_KIND_AXIS, F::STICK, 0, -1, CC_MOD_INVERT}},
         {"weapon_fire {\r\n\t+ keyboard\tSpace\r\n\t- keyboard\tShift\r\n}",
          "weapon_cycle {\r\n\t+ keyboard\tSpace\r\n\t+ keyboard\tShift\r\n}",
          "torso_tilt {\r\n\t- fltstck\tUp/Down\r\n\t- keyboard\tControl\r\n}"},
         {},
         "a button or axis with a modifier keeps the plain one of the same input from firing with it"},
        {"jets_glances_eyepoint",
         {{0, 13, CC_KIND_BUTTON, F::STICK, 0, -1, 0},          // Trigger
          {0, 8, CC_KIND_BUTTON, F::STICK, 7, -1, 0},           // HatLeft
          {0, 11, CC_KIND_BUTTON, F::STICK, 6, -1, 0},          // HatDown
          {0, 4, CC_KIND_AXIS, F::STICK, 2, -1, CC_MOD_INVERT}, // Rudder
          {1, 5, CC_KIND_PAIR, F::KEYS, KEY_LEFT, KEY_RIGHT, CC_MOD_CTRL | CC_MOD_ALT},
          {2, 31, CC_KIND_BUTTON, F::KEYS, KEY_J, -1, 0}},
         {"jumpjet_fire_forward {\r\n\t+ fltstck\tTrigger\r\n}\r\njumpjet_enabled {\r\n\t+ "
          "fltstck\tTrigger\r\n}",
          "eyepoint_pan_minus {\r\n\t+ fltstck\tHatLeft", "track_height_plus {\r\n\t+ fltstck\tHatDown",
          "eyepoint_pan_delta {\r\n\t- fltstck\tRudder",
          "track_height_plus {\r\n\t+ keyboard\tRightArrow\r\n\t+ keyboard\tControl\r\n\t+ "
          "keyboard\tAlt\r\n}"},
         {"\tJ\r\n"},
         "jump jets also switch the jets on, glances and the eye point also move the track camera, a pair's "
         "second key has the pair's modifiers, rows past 30 are never written"},
    };
    folder_fixture f("golden");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.golden);
        cc_config c = cleared();
        for (const placed &p : k.bindings) {
            bind(&c, p.page, p.row, p.kind, p.device, p.a, p.b, p.mods);
        }
        std::string map = generate(&c, f.list);
        // The pieces are checked apart from the golden file, so they still guard the point of each
        // case when the golden files are being rewritten.
        for (const std::string &piece : k.pieces) {
            EXPECT_PRED2(contains, map, piece) << k.why;
        }
        for (const std::string &piece : k.absent) {
            EXPECT_FALSE(contains(map, piece)) << k.why << ": " << piece;
        }
        expect_golden(k.golden, map);
        for (const placed &p : k.bindings) {
            const cc_binding &b = c.pages[p.page][p.row];
            // To write the conflict lines, the generator first adds marks to the modifiers of the
            // bindings concerned. Marks left behind would be saved into a CPC file or show up in
            // the next map.
            EXPECT_EQ(static_cast<uint32_t>(b.mods_a), p.mods)
                << "the marks are taken off again, its own stay";
            // bind set mods_b to 0, so 0 here means that the field is back as it was.
            EXPECT_EQ(b.mods_b, 0);
        }
    }
}

// Unbound means device -1: a binding on a device outside the list is bound, so it marks the others (only
// control numbers are compared) and is cleaned after writing like any other, though it writes nothing.
TEST(CockpitcfgMap, BindingsOnDevicesOutsideTheListAreBound)
{
    using F = folder_fixture;
    folder_fixture f("outside");
    // The list holds four devices, 0 to 3, so 9 is out of range and yet not the -1 of an unbound
    // row.
    const int GONE = 9; // no device of the list
    cc_config c = cleared();
    bind(&c, 0, 17, CC_KIND_BUTTON, F::KEYS, KEY_SPACE);
    // The control number equals the Space key's, and that is enough to count as the same input
    // although the device differs.
    bind(&c, 0, 18, CC_KIND_BUTTON, GONE, KEY_SPACE, -1, CC_MOD_SHIFT);
    // The pair has one control for both directions, and 0x70 is put beside its own Ctrl. Cleaning
    // must take those bits off and leave Ctrl even though no block is written for this device.
    bind(&c, 1, 20, CC_KIND_PAIR, GONE, 5, 5, CC_MOD_CTRL | 0x70); // with marks left from an older map
    bind(&c, 0, 22, CC_KIND_BUTTON, F::KEYS, KEY_Z);
    // Key Z is bound plainly in row 22. If this row counted as bound, that block would gain a "-
    // keyboard Alt" line, and the closing brace directly after Z in the piece checked below would
    // not match.
    bind(&c, 0, 21, CC_KIND_BUTTON, -1, KEY_Z, -1, CC_MOD_ALT); // unbound: marks nothing
    std::string map = generate(&c, f.list);
    EXPECT_PRED2(contains, map, "weapon_fire {\r\n\t+ keyboard\tSpace\r\n\t- keyboard\tShift\r\n}")
        << "the Shift binding on a device outside the list keeps the plain one from firing with Shift";
    EXPECT_FALSE(contains(map, "weapon_cycle")) << "a device outside the list writes no block";
    EXPECT_PRED2(contains, map, "weapon_fire_group_3 {\r\n\t+ keyboard\tZ\r\n}\r\n")
        << "an unbound binding marks nothing";
    const cc_binding &pair = c.pages[1][20];
    EXPECT_EQ(static_cast<uint32_t>(pair.mods_a), static_cast<uint32_t>(CC_MOD_CTRL)) << "cleaned after writing";
    EXPECT_EQ(pair.mods_b, 0);
    EXPECT_EQ(static_cast<uint32_t>(c.pages[0][18].mods_a), static_cast<uint32_t>(CC_MOD_SHIFT));
}

TEST(CockpitcfgMap, GamepadDefaults)
{
    folder_fixture f("pad");
    int sel[CC_MAX_DEVICES] = {0};
    sel[f.KEYS] = 1;
    sel[f.PAD] = 1;
    cc_config c = cleared();
    ASSERT_EQ(cc_merge_defaults(&c, f.pelux().c_str(), &f.list, sel), 0);
    std::string map = generate(&c, f.list);
    EXPECT_PRED2(contains, map, "throttle_minus {\r\n\t+ gamepad\tLeftStickDown\r\n}");
    EXPECT_PRED2(contains, map, "throttle_plus {\r\n\t+ gamepad\tLeftStickUp\r\n}");
    EXPECT_PRED2(contains, map, "weapon_fire {\r\n\t+ gamepad\tRT\r\n}");
    // A pair writes two blocks, so the buttons come to 2 * 2 + 13 + 7 + 4 = 28. The 3 axes, 2
    // pairs and 13 buttons are the gamepad's 18 default rows.
    EXPECT_PRED2(contains, map, "# analog count = 3\r\n# discrete count = 28\r\n")
        << "3 axes; 2 pairs, 13 buttons, 7 more names of them and the keyboard's 4 leg keys";
    expect_golden("gamepad_defaults", map);

    // Without a keyboard device the four leg keys are left out.
    folder_fixture padonly("padonly", {"mouse.dll"});
    int pad_sel[CC_MAX_DEVICES] = {0};
    // Here the mouse is device 0 and the gamepad device 1, so the fixture's PAD, which is 3, does
    // not apply.
    pad_sel[1] = 1;
    ASSERT_EQ(cc_merge_defaults(&c, padonly.pelux().c_str(), &padonly.list, pad_sel), 0);
    map = generate(&c, padonly.list);
    // The 28 of the map above less the keyboard's 4.
    EXPECT_PRED2(contains, map, "# discrete count = 24\r\n");
    EXPECT_EQ(map.find("keyboard"), std::string::npos);
}

TEST(CockpitcfgMap, AxisAndButtonLimits)
{
    folder_fixture f("limits");
    // Four pages of the seven axis rows write 40 axis blocks (three rows also under a second name).
    cc_config c = cleared();
    // Seven rows on four pages make 28 blocks, and the second names of three rows add 3 * 4 = 12,
    // which is exactly 40.
    for (int page = 0; page < 4; page++) {
        for (int row = 0; row < 7; row++) {
            bind(&c, page, row, CC_KIND_AXIS, f.MOUSE, row % 2);
        }
    }
    std::string map = generate(&c, f.list);
    EXPECT_PRED2(contains, map, "# analog count = 40\r\n") << "40 axis blocks are taken";
    // The kind decides which limit a binding counts against, not the row: an axis on row 12 is the
    // 41st axis block.
    bind(&c, 0, 12, CC_KIND_AXIS, f.MOUSE, 0);
    // The buffer is large, so a refusal can only come from the block limit, and it is filled with
    // "x" so that the zero checked afterwards must have been written by the call.
    std::vector<char> big(1 << 20, 'x');
    EXPECT_EQ(cc_generate(&c, &f.list, big.data(), big.size()), 0u) << "41 axis blocks are refused";
    EXPECT_EQ(big[0], 0) << "a refused map leaves an empty text";

    // Buttons: two pages of rows 7..30 give 70 blocks with their other names, the keyboard adds 4.
    c = cleared();
    for (int page = 0; page < 2; page++) {
        for (int row = 7; row < 31; row++) {
            // Both pages bind the same keys to the same rows. Repeated bindings are each written
            // and counted; only merging defaults leaves duplicates out.
            bind(&c, page, row, CC_KIND_BUTTON, f.KEYS, row);
        }
    }
    // Rows 17 to 30 have one name each, so they add 14 blocks to the 74 so far. The two bindings
    // on page 3 then bring the total to exactly 90.
    for (int row = 17; row < 31; row++) {
        bind(&c, 2, row, CC_KIND_BUTTON, f.KEYS, row);
    }
    bind(&c, 3, 17, CC_KIND_BUTTON, f.KEYS, 1);
    bind(&c, 3, 18, CC_KIND_BUTTON, f.KEYS, 2);
    map = generate(&c, f.list);
    EXPECT_PRED2(contains, map, "# discrete count = 90\r\n") << "90 button blocks are taken";
    bind(&c, 3, 19, CC_KIND_BUTTON, f.KEYS, 3);
    EXPECT_EQ(cc_generate(&c, &f.list, big.data(), big.size()), 0u) << "91 button blocks are refused";
}

TEST(CockpitcfgMap, BufferSizes)
{
    folder_fixture f("buffer");
    cc_config c = cleared();
    bind(&c, 0, 17, CC_KIND_BUTTON, f.KEYS, KEY_SPACE, -1, CC_MOD_CTRL);
    std::string map = generate(&c, f.list);
    // The map must be longer than 46 bytes, so that the call with a 46-byte buffer below is
    // refused for lack of space at the header and not served with a shorter map.
    ASSERT_GT(map.size(), 46u);
    std::vector<char> buf(map.size() + 1);
    // The returned length leaves out the terminator, so the buffer has to be one byte larger than
    // the map.
    EXPECT_EQ(cc_generate(&c, &f.list, buf.data(), buf.size()), map.size())
        << "the text and its terminator fit";
    EXPECT_EQ(std::string(buf.data()), map);
    EXPECT_EQ(cc_generate(&c, &f.list, buf.data(), map.size()), 0u) << "one byte short is refused";
    // The header line is 46 characters with its CR LF, so 46 bytes lack just the one for the
    // terminator.
    EXPECT_EQ(cc_generate(&c, &f.list, buf.data(), 46), 0u) << "no room for the header line";
    cc_config empty = cleared();
    cc_device_list none;
    // A zero count makes the list empty, so there is no keyboard to write the leg keys for and
    // both counts are 0.
    memset(&none, 0, sizeof none);
    EXPECT_EQ(
        generate(&empty, none),
        "# kz7shell CockPit Config generated map file\r\n# analog count = 0\r\n# discrete count = 0\r\n")
        << "an empty configuration without a keyboard";
}

TEST(CockpitcfgMap, WritingTheMapKeepsTheOldOne)
{
    std::string dir = kit_tmpdir();
    std::string map = dir + "/INPUT.MAP", bak = dir + "/INPUT.BAK";
    // The length is passed separately and counts the CR LF but no terminator: "first" and two
    // bytes make 7.
    ASSERT_EQ(cc_write_map(map.c_str(), bak.c_str(), "first\r\n", 7), 0);
    EXPECT_EQ(kit_read_file(map).size(), 7u) << "the first map is written";
    EXPECT_FALSE(kit_exists(bak)) << "no old map, no backup";

    ASSERT_EQ(cc_write_map(map.c_str(), bak.c_str(), "second map\r\n", 12), 0);
    std::vector<uint8_t> now = kit_read_file(map), before = kit_read_file(bak);
    EXPECT_EQ(std::string(now.begin(), now.end()), "second map\r\n");
    EXPECT_EQ(std::string(before.begin(), before.end()), "first\r\n") << "INPUT.BAK keeps the previous map";
    EXPECT_FALSE(kit_exists(map + ".tmp"));

    // The backup cannot be written (its name is a folder): the map stays as it was.
    kit_mkdirs(dir + "/BAKDIR");
    // The old map is backed up before the new one is written, so a failing backup ends the call
    // while the map is still untouched.
    EXPECT_EQ(cc_write_map(map.c_str(), (dir + "/BAKDIR").c_str(), "third\r\n", 7), -1);
    now = kit_read_file(map);
    EXPECT_EQ(std::string(now.begin(), now.end()), "second map\r\n") << "a failed write loses no map";
    EXPECT_EQ(cc_write_map((dir + "/none/INPUT.MAP").c_str(), bak.c_str(), "x", 1), -1)
        << "a folder that is not there";
    kit_rmtree(dir);
}

// A full disk or a stop half-way through either write keeps both the map and its backup whole (the backup
// was once copied in place and emptied), and a stopped write's temporary file goes at the next write.
TEST(CockpitcfgMap, FaultsKeepTheMapAndItsBackup)
{
    std::string dir = kit_tmpdir();
    std::string map = dir + "/INPUT.MAP", bak = dir + "/INPUT.BAK";
    // The older map is put in place directly and then replaced through cc_write_map, so that the
    // map and its backup hold different texts and a mix-up of the two would show.
    ASSERT_TRUE(kit_write_file(map, std::string("older map\r\n")));
    ASSERT_EQ(cc_write_map(map.c_str(), bak.c_str(), "old map\r\n", 9), 0);
    auto text = [](const std::string &p) {
        std::vector<uint8_t> b = kit_read_file(p);
        return std::string(b.begin(), b.end());
    };
    struct fault_case {
        const char *what;
        // skip is the number of writes let through before the fault. As the backup is written
        // first, 0 hits the backup and 1 hits the map.
        int fault, skip;
        // When the map's own write fails, the backup has already been replaced. It then holds the
        // same text as the map that stayed, "old map", and "older map" is gone.
        const char *bak_after;  // the backup after the failed write
    } cases[] = {
        {"the backup on a full disk", KZ7_WRITE_FAULT_FULL, 0, "older map\r\n"},
        {"the backup stopped before its rename", KZ7_WRITE_FAULT_KILLED, 0, "older map\r\n"},
        {"the map on a full disk", KZ7_WRITE_FAULT_FULL, 1, "old map\r\n"},
        {"the map stopped before its rename", KZ7_WRITE_FAULT_KILLED, 1, "old map\r\n"},
    };
    for (const fault_case &c : cases) {
        // The cases that fault the map's write leave a newer backup, so the older text is put back
        // before each round to start from the same state.
        ASSERT_TRUE(kit_write_file(bak, std::string("older map\r\n")));
        kz7_write_fault(c.fault, c.skip);
        EXPECT_EQ(cc_write_map(map.c_str(), bak.c_str(), "new map\r\n", 9), -1) << c.what;
        EXPECT_EQ(text(map), "old map\r\n") << c.what << ": the map stays";
        EXPECT_EQ(text(bak), c.bak_after) << c.what << ": the backup is whole";
    }
    // No fault is set for this write, and it must succeed: a fault acts on one write and does not
    // last. It comes right after a write stopped before its rename, so it also has to cope with
    // the temporary file left over.
    ASSERT_EQ(cc_write_map(map.c_str(), bak.c_str(), "new map\r\n", 9), 0);
    EXPECT_EQ(text(map), "new map\r\n");
    EXPECT_EQ(text(bak), "old map\r\n");
    EXPECT_FALSE(kit_exists(map + ".tmp")) << "no stale temporary map";
    EXPECT_FALSE(kit_exists(bak + ".tmp")) << "no stale temporary backup";
    kit_rmtree(dir);
}
