// cockpitcfg -- input devices of the driver folder, CPC configuration files and INPUT.MAP generation.
#include "cockpitcfg.h"

#include "wincompat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace
{

// --- The driver table. Control codes are the names of the drivers' map files; labels are what the
// screens show; titles are the drivers' own names for their devices.

// clang-format off
#define JOY_AXES {"Up/Down", "Joystick Up/Down Movement"}, {"Left/Right", "Joystick Left/Right Movement"}
#define HAT_BUTTONS {"HatUp", "Hat Up"}, {"HatRight", "Hat Right"}, {"HatDown", "Hat Down"}, {"HatLeft", "Hat Left"}
// A null code marks the end of a list. The loops in fill_device look for it, so a table without
// this entry would be read past its end.
#define END_OF_LIST {nullptr, nullptr}

// Holds the terminator alone, so fill_device adds nothing from it. The keyboard row uses it for
// both lists because its keys are read from KEYBOARD.DLL instead.
const cc_control_name NO_CONTROLS[] = {END_OF_LIST};

// The position in a list like this one is the control number that bindings hold and CPC files
// store. Inserting or reordering entries would silently change what saved files mean. The codes go
// into the generated map as they are spelt here.
const cc_control_name AVENGER_AXES[] = {
    {"Tz&C", "Pull_Forward_&_hold_C"}, {"Ty", "Up/Down"}, {"Tx", "Left/Right"}, {"Rx", "Pitch"},
    {"Ry", "Yaw"}, {"Rx&D", "Pitch_&_hold_D"}, {"Ry&D", "Yaw_&_hold_D"}, END_OF_LIST};
const cc_control_name AVENGER_BUTTONS[] = {
    {"ButtonA", "Button A"}, {"ButtonB", "Button B"}, {"ButtonC", "Button C"}, {"ButtonD", "Button D"},
    {"ButtonE", "Button E"}, {"ButtonF", "Button F"}, {"TurnLeft", "Turn Left"}, {"TurnRight", "Turn Right"},
    {"JumpJet", "Jump Jet"}, {"LookUp", "Look Up"}, {"LookDown", "Look Down"}, END_OF_LIST};

// JOY_AXES expands to two entries, so Rudder is axis 2 and Throttle axis 3.
const cc_control_name FLTSTCK_AXES[] = {
    JOY_AXES, {"Rudder", "Rudder Pedals"}, {"Throttle", "Throttle Dial"}, END_OF_LIST};
const cc_control_name FLTSTCK_BUTTONS[] = {
    {"Trigger", "Trigger"}, {"LeftBtn", "Left Thumb Switch"}, {"RightBtn", "Right Thumb Switch"},
    {"MiddleBtn", "Middle Thumb Switch"}, HAT_BUTTONS, END_OF_LIST};

const cc_control_name JOYSTICK_AXES[] = {JOY_AXES, END_OF_LIST};
const cc_control_name JOYSTICK_BUTTONS[] = {{"Button1", "Button 1"}, {"Button2", "Button 2"}, END_OF_LIST};

const cc_control_name MOUSE_AXES[] = {
    {"Up/Down", "Mouse Up/Down Movement"}, {"Left/Right", "Mouse Left/Right Movement"}, END_OF_LIST};
const cc_control_name MOUSE_BUTTONS[] = {
    {"LeftBtn", "Left button"}, {"MiddleBtn", "Middle button"}, {"RightBtn", "Right button"}, END_OF_LIST};

const cc_control_name MSJSTICK_AXES[] = {
    JOY_AXES, {"Twist", "Joystick Twist"}, {"Throttle", "Throttle Slider"}, END_OF_LIST};
const cc_control_name MSJSTICK_BUTTONS[] = {
    {"Trigger", "Trigger"}, {"RearBtn", "Rear Switch"}, {"TopBtn", "Top Thumb Switch"},
    {"BottomBtn", "Bottom Thumb Switch"}, HAT_BUTTONS, END_OF_LIST};

// Shared by the tmaster and wingman rows, so a change here alters both devices.
const cc_control_name RUDDER_STICK_AXES[] = {JOY_AXES, {"Rudder", "Rudder Pedals"}, END_OF_LIST};
const cc_control_name TMASTER_BUTTONS[] = {
    {"Trigger", "Trigger"}, {"TopBtn", "Top Switch"}, {"MiddleBtn", "Middle Switch"},
    {"BottomBtn", "Bottom Switch"}, HAT_BUTTONS, END_OF_LIST};

const cc_control_name VFX1_AXES[] = {
    {"Up/Down", "Visor Up/Down"}, {"Left/Right", "Visor Left/Right"},
    {"Left/Right_Roll", "Visor Left/Right Roll"}, {"Puck_Left/Right", "Puck Left/Right"},
    {"Puck_Up/Down", "Puck Up/Down"}, END_OF_LIST};
const cc_control_name VFX1_BUTTONS[] = {
    {"Puck_TopBtn", "Puck Top button"}, {"Puck_MiddleBtn", "Puck Middle button"},
    {"Puck_BottomBtn", "Puck Bottom button"}, END_OF_LIST};

// Shared by vio1 and vio2, which differ in name and title but not in controls.
const cc_control_name VIO_AXES[] = {
    {"Tilt", "Head Tilt (look Up/Down)"}, {"Pan", "Head Pan (look Left/Right)"}, END_OF_LIST};

const cc_control_name VPILOT_AXES[] = {
    {"In/Out", "Yoke In/Out Movement"}, {"Left/Right", "Yoke Left/Right Movement"},
    {"Rudder", "Rudder Pedals"}, {"Throttle", "Throttle"}, END_OF_LIST};
const cc_control_name VPILOT_BUTTONS[] = {
    {"Button1", "Button 1"}, {"Button2", "Button 2"}, {"Button3", "Button 3"}, {"Button4", "Button 4"},
    {"Button5", "Button 5"}, {"Button6", "Button 6"}, {"LHatUp", "Left Hat Up"},
    {"LHatRight", "Left Hat Right"}, {"LHatDown", "Left Hat Down"}, {"LHatLeft", "Left Hat Left"},
    {"RHatUp", "Right Hat Up"}, {"RHatRight", "Right Hat Right"}, {"RHatDown", "Right Hat Down"},
    {"RHatLeft", "Right Hat Left"}, END_OF_LIST};

const cc_control_name WINGMAN_BUTTONS[] = {
    {"Trigger", "Trigger"}, {"Button1", "Button 1"}, {"Button2", "Button 2"}, {"Button3", "Button 3"},
    HAT_BUTTONS, END_OF_LIST};

// The gamepad's axes and buttons in the simulator's order (its axis and button numbers index these).
const cc_control_name GAMEPAD_AXES[] = {
    {"LeftX", "Left Stick Left/Right"}, {"LeftY", "Left Stick Up/Down"},
    {"RightX", "Right Stick Left/Right"}, {"RightY", "Right Stick Up/Down"},
    {"LeftTrigger", "Left Trigger"}, {"RightTrigger", "Right Trigger"}, END_OF_LIST};
// The triggers and stick directions are listed here as buttons although they are axes above too,
// so they can serve button and pair bindings. CC_GAMEPAD_DEFAULTS counts on these positions: 16 is
// RT, 17 is LeftStickUp and 18 is LeftStickDown.
const cc_control_name GAMEPAD_BUTTONS[] = {
    {"A", "A (bottom)"}, {"B", "B (right)"}, {"X", "X (left)"}, {"Y", "Y (top)"},
    {"Back", "Back / Select"}, {"Guide", "Guide / Home"}, {"Start", "Start"},
    {"LeftStick", "Left Stick Press"}, {"RightStick", "Right Stick Press"},
    {"LeftShoulder", "Left Shoulder"}, {"RightShoulder", "Right Shoulder"}, {"DPadUp", "D-Pad Up"},
    {"DPadDown", "D-Pad Down"}, {"DPadLeft", "D-Pad Left"}, {"DPadRight", "D-Pad Right"},
    {"LT", "Left Trigger"}, {"RT", "Right Trigger"}, {"LeftStickUp", "Left Stick Up"},
    {"LeftStickDown", "Left Stick Down"}, {"LeftStickLeft", "Left Stick Left"},
    {"LeftStickRight", "Left Stick Right"}, {"RightStickUp", "Right Stick Up"},
    {"RightStickDown", "Right Stick Down"}, {"RightStickLeft", "Right Stick Left"},
    {"RightStickRight", "Right Stick Right"}, END_OF_LIST};

// Names must stay in lower case, because drv_info_of lowers the name it is given and then compares
// exactly. The order of the rows does not matter: device numbers come from the sorted list that
// driver_names builds.
const cc_driver_info DRV[] = {
    {"avenger", "Six-Axis Ball Controller", AVENGER_AXES, AVENGER_BUTTONS},
    {"fltstck", "Flight Stick PRO", FLTSTCK_AXES, FLTSTCK_BUTTONS},
    {"joystick", "Two Button Joystick", JOYSTICK_AXES, JOYSTICK_BUTTONS},
    {"keyboard", "Keyboard", NO_CONTROLS, NO_CONTROLS},
    {"mouse", "Mouse", MOUSE_AXES, MOUSE_BUTTONS},
    {"msjstick", "Twist Stick (Pro Mode)", MSJSTICK_AXES, MSJSTICK_BUTTONS},
    {"tmaster", "Rudder Flight Stick", RUDDER_STICK_AXES, TMASTER_BUTTONS},
    {"vfx1", "Head-Tracking Visor", VFX1_AXES, VFX1_BUTTONS},
    {"vio1", "Head-Tracking Glasses on COM1:", VIO_AXES, NO_CONTROLS},
    {"vio2", "Head-Tracking Glasses on COM2:", VIO_AXES, NO_CONTROLS},
    {"vpilot", "Flight Yoke PRO", VPILOT_AXES, VPILOT_BUTTONS},
    {"wingman", "Flight Stick Extreme", RUDDER_STICK_AXES, WINGMAN_BUTTONS},
    {"gamepad", "Gamepad (port addition)", GAMEPAD_AXES, GAMEPAD_BUTTONS},
};

#undef JOY_AXES
#undef HAT_BUTTONS
#undef END_OF_LIST
// clang-format on

const char GAMEPAD[] = "gamepad";
const char KEYBOARD[] = "keyboard";
const size_t MAX_DRIVER_FILE = 16u << 20; // bytes: KEYBOARD.DLL is read whole, a larger one is refused

} // namespace

// clang-format off
const char *const CC_MAPNAME[CC_NAMED_ROWS] = {
    "throttle", "legs_pan_delta", "torso_pan", "torso_tilt", "pilot_pan", "pilot_tilt", "zoom_factor",
    "torso_tilt_reset", "glance_left", "glance_right", "glance_up", "glance_down", "jumpjet_enabled",
    "jumpjet_fire_forward", "jumpjet_fire_backward", "jumpjet_fire_left", "jumpjet_fire_right",
    "weapon_fire", "weapon_cycle", "weapon_cycle_group", "weapon_fire_group_1", "weapon_fire_group_2",
    "weapon_fire_group_3", "toggle_group_fire", "advance_target", "previous_target", "target_reticle",
    "target_friendly", "nearest_enemy", "inspect_target", "advance_nav",
};

// Runs parallel to CC_MAPNAME, index by index, so a row added to one must be added at the same
// place in the other. A label does not identify a row: "Eye Point " stands for rows 4, 5 and 6.
const char *const CC_LABEL[CC_NAMED_ROWS] = {
    "Throttle ", "Chassis ", "Turret Turn", "Turret Tilt", "Eye Point ", "Eye Point ", "Eye Point ",
    "Recenter Torso", "Glance Left", "Glance Right", "Glance Up", "Glance Down", "Jump Jets On",
    "Jump Jets Front", "Jump Jets Back", "Jump Jets Left", "Jump Jets Right", "Fire Weapon",
    "Cycle Weapon", "Cycle Group", "Fire Group 1", "Fire Group 2", "Fire Group 3", "Group Toggle",
    "Target Next", "Target Prev", "Target Reticle", "Target Friendly", "Nearest Enemy", "Inspect Target",
    "Next Nav Point",
};

// Throttle on the left stick's up and down, legs on its X axis, the torso on the right stick, zoom on the
// pad's up and down, firing on the right trigger.
const cc_default_row CC_GAMEPAD_DEFAULTS[CC_GAMEPAD_DEFAULT_ROWS] = {
    {0, CC_KIND_PAIR, 18, 17},    {1, CC_KIND_AXIS, 0, -1},     {2, CC_KIND_AXIS, 2, -1},
    {3, CC_KIND_AXIS, 3, -1},     {6, CC_KIND_PAIR, 12, 11},    {7, CC_KIND_BUTTON, 8, -1},
    {8, CC_KIND_BUTTON, 13, -1},  {9, CC_KIND_BUTTON, 14, -1},  {12, CC_KIND_BUTTON, 0, -1},
    {17, CC_KIND_BUTTON, 16, -1}, {18, CC_KIND_BUTTON, 10, -1}, {19, CC_KIND_BUTTON, 9, -1},
    {20, CC_KIND_BUTTON, 15, -1}, {24, CC_KIND_BUTTON, 3, -1},  {26, CC_KIND_BUTTON, 2, -1},
    {28, CC_KIND_BUTTON, 1, -1},  {29, CC_KIND_BUTTON, 7, -1},  {30, CC_KIND_BUTTON, 4, -1},
};

// clang-format on

const char *const CC_MOD_NAME[3] = {"Control", "Alt", "Shift"};

namespace
{

// Copies at most size - 1 bytes and terminates.
void copy_text(char *dst, size_t size, const char *src)
{
    // The bounded search means src is never read beyond size - 1 bytes, even without a terminator
    // there. The size must be at least 1, since 0 would wrap round to a huge limit.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

std::string lower(std::string s)
{
    for (char &c : s) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char above 127 may have.
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

int equal_nocase(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) {
            return 0;
        }
    }
    // The loop also stops when just one string has ended, so this last comparison tells a prefix
    // from a full match: "vio" against "vio1" compares 0 with '1' and gives 0.
    return *a == *b;
}

// The names of a folder's entries; none when it cannot be listed. A name that the narrow character set
// cannot hold is left out: it names no file of ours.
std::vector<std::string> folder_names(const char *folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // The error_code forms do not throw for file system errors. A failed open skips the loop, and
    // a failure half-way ends it with the names gathered so far.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        try {
            names.push_back(it->path().filename().string());
        } catch (...) {
        }
    }
    return names;
}

// A file of the driver folder: the name tried upper-cased, then lower-cased, then as it stands, and last
// any entry of the folder spelt so in another letter case (a folder copied from a disc keeps its case, and
// the port matches game files without regard to case everywhere). 0 with the path in out, or -1.
int dos_path(const char *folder, const char *name, std::string *out)
{
    if (strlen(name) > 63) {
        return -1;
    }
    // The first form is a copy that the loop below raises to upper case in place. Where the file
    // system tells case apart and two spellings exist, the upper-case file wins over the
    // lower-case one.
    std::string forms[3] = {name, lower(name), name};
    for (char &c : forms[0]) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string &form : forms) {
        std::string path = std::string(folder) + "/" + form;
        // Opening for reading is the test here, so a file that exists but cannot be opened counts
        // as not found and the next spelling is tried.
        if (FILE *f = fopen(path.c_str(), "rb")) {
            fclose(f);
            *out = path;
            return 0;
        }
    }
    // Listing the folder comes last because it is needed just for mixed spellings, such as
    // "Keyboard.dll" when KEYBOARD.DLL is asked for. A folder with a matching name is passed over.
    for (const std::string &file : folder_names(folder)) {
        std::string path = std::string(folder) + "/" + file;
        std::error_code ec;
        if (equal_nocase(file.c_str(), name) && std::filesystem::is_regular_file(path, ec)) {
            *out = path;
            return 0;
        }
    }
    return -1;
}

// The whole file, at most max bytes; false when it cannot be read or is larger.
bool read_whole(const char *path, size_t max, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        return false;
    }
    out->clear();
    uint8_t chunk[4096];
    bool ok = true;
    for (;;) {
        size_t n = fread(chunk, 1, sizeof chunk, f);
        // The size is checked before the chunk is added, so the vector never grows beyond max, and
        // a file of exactly max bytes is still accepted. After a false return the vector may hold
        // the part read so far.
        if (out->size() + n > max) {
            ok = false;
            break;
        }
        out->insert(out->end(), chunk, chunk + n);
        // A short chunk means either the end of the file or a read error, and ferror tells which.
        // A file of exactly 8192 bytes takes a third read, which returns 0 and ends the loop.
        if (n < sizeof chunk) {
            ok = !ferror(f);
            break;
        }
    }
    fclose(f);
    return ok;
}

// Writes the bytes as the whole file through the one safe writer: the old file stays when anything fails.
int write_replacing(const char *path, const void *data, size_t size)
{
    return kz7_write_file(path, data, size);
}

void set_control(cc_control *c, const char *code, const char *label)
{
    copy_text(c->code, sizeof c->code, code);
    copy_text(c->label, sizeof c->label, label);
}

void keyboard_from_dll(cc_device *dev, const char *folder)
{
    std::string path;
    std::vector<uint8_t> bytes;
    // When the file is missing, unreadable or too large, the keyboard stays in the device list
    // with no buttons, as fill_device has already zeroed the record.
    if (dos_path(folder, "KEYBOARD.DLL", &path) == 0 && read_whole(path.c_str(), MAX_DRIVER_FILE, &bytes)) {
        cc_keyboard_keys(dev, bytes.data(), bytes.size());
    }
}

void fill_device(cc_device *dev, const cc_driver_info *row, const char *folder)
{
    // Clearing the record sets both counts to 0, and the loops below use those counts as the next
    // free index.
    memset(dev, 0, sizeof *dev);
    copy_text(dev->name, sizeof dev->name, row->name);
    copy_text(dev->title, sizeof dev->title, row->title);
    dev->gamepad = strcmp(row->name, GAMEPAD) == 0;
    for (const cc_control_name *c = row->axes; c->code && dev->axis_count < CC_MAX_AXES; c++) {
        set_control(&dev->axes[dev->axis_count++], c->code, c->label);
    }
    // The keyboard leaves here before the button loop, since its button names and labels come from
    // the driver file and not from the table.
    if (strcmp(row->name, KEYBOARD) == 0) {
        keyboard_from_dll(dev, folder);
        return;
    }
    for (const cc_control_name *c = row->buttons; c->code && dev->button_count < CC_MAX_BUTTONS; c++) {
        set_control(&dev->buttons[dev->button_count++], c->code, c->label);
    }
}

// The known drivers among the folder's files, lower-cased, without duplicates, at most 16.
std::vector<std::string> driver_names(const char *folder)
{
    std::vector<std::string> names;
    for (const std::string &file : folder_names(folder)) {
        // Accepts names of 1 to 8 characters before ".dll": 5 is the length of "a.dll" and 12 that
        // of "msjstick.dll".
        if (file.size() < 5 || file.size() > 12 || lower(file.substr(file.size() - 4)) != ".dll") {
            continue;
        }
        std::string base = lower(file.substr(0, file.size() - 4)).substr(0, 15);
        const cc_driver_info *row = drv_info_of(base.c_str());
        // A file called gamepad.dll is ignored, because cc_drivers_load adds the gamepad itself
        // and it would otherwise appear twice.
        if (!row || !row->title || base == GAMEPAD) {
            continue;
        }
        // Duplicates can occur where the file system tells case apart: MOUSE.DLL and mouse.dll
        // both become "mouse".
        if (std::find(names.begin(), names.end(), base) == names.end() && names.size() < CC_MAX_DEVICES) {
            names.push_back(base);
        }
    }
    // Folder listings come in no fixed order. Sorting gives the same device numbers for the same
    // set of drivers, and those numbers are what bindings refer to.
    std::sort(names.begin(), names.end());
    return names;
}

bool valid_device(const cc_device_list *list, int device)
{
    // The null check lets device_of be used without a list, in which case each binding counts as
    // having no device.
    return list && device >= 0 && device < list->count;
}

// The device of a binding, or null when it names none of the list.
const cc_device *device_of(const cc_binding *b, const cc_device_list *list)
{
    return valid_device(list, b->device) ? &list->devices[b->device] : nullptr;
}

// The code of a binding's control: an axis of an axis binding, else a button; null when it does not exist.
const char *control_code(const cc_device *dev, int kind, int control)
{
    // Every kind other than an axis is looked up among the buttons, so callers that may hold an
    // unknown kind must check it first, as cc_describe does. The range check also catches the -1
    // of an unset control.
    if (kind == CC_KIND_AXIS) {
        return control >= 0 && control < dev->axis_count ? dev->axes[control].code : nullptr;
    }
    return control >= 0 && control < dev->button_count ? dev->buttons[control].code : nullptr;
}

// --- CPC layout: little-endian words at fixed places.

void put_i32(uint8_t *p, int32_t v)
{
    // Working on the unsigned value gives the same bytes on any host: -1 is stored as FF FF FF FF,
    // lowest byte first.
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t get_i32(const uint8_t *p)
{
    // The top byte is widened to unsigned before its shift, because a value of 128 or more shifted
    // by 24 would not fit a signed int.
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

const size_t CPC_SLOTS = 64; // offset of the device slots
// A slot is a 4-byte index followed by the driver name.
const size_t CPC_SLOT_SIZE = 16;
const size_t CPC_BINDINGS = 64 + 16 * 16; // offset of the bindings
// Six 32-bit words in this order: kind, device, mods_a, mods_b, control_a, control_b. cc_load and
// cc_save both spell out these offsets and must be changed together.
const size_t CPC_BINDING_SIZE = 24;
static_assert(CPC_BINDINGS + CC_PAGES * CC_ROWS * CPC_BINDING_SIZE == CC_CPC_SIZE, "the CPC layout");

uint8_t *cpc_binding(uint8_t *file, int page, int row)
{
    // Pages follow one another, each with CC_ROWS bindings. The bindings start at 64 + 256 = 320,
    // so page 0, row 2 lies at 320 + 2 * 24 = 368.
    return file + CPC_BINDINGS + (static_cast<size_t>(page) * CC_ROWS + row) * CPC_BINDING_SIZE;
}

} // namespace

// --- Devices

const cc_driver_info *drv_info_of(const char *name)
{
    // The cut to 15 characters cannot produce a false match, as the longest name in the table has
    // 8. The name must not be null.
    std::string key = lower(std::string(name).substr(0, 15));
    for (const cc_driver_info &row : DRV) {
        if (key == row.name) {
            return &row;
        }
    }
    return nullptr;
}

const char *cc_driver_title(const char *name)
{
    const cc_driver_info *row = drv_info_of(name);
    // The gamepad has a row in the table but is no driver of the folder, so it gets null here just
    // like an unknown name.
    return row && strcmp(row->name, GAMEPAD) != 0 ? row->title : nullptr;
}

int cc_drivers_load(cc_device_list *list, const char *folder, int with_gamepad)
{
    memset(list, 0, sizeof *list);
    for (const std::string &name : driver_names(folder)) {
        fill_device(&list->devices[list->count++], drv_info_of(name.c_str()), folder);
    }
    // The gamepad goes last, after the sorted drivers, so turning it on or off does not shift the
    // numbers of the other devices.
    if (with_gamepad && list->count < CC_MAX_DEVICES) {
        fill_device(&list->devices[list->count++], drv_info_of(GAMEPAD), folder);
    }
    return list->count;
}

int cc_find(const cc_device_list *list, const char *name)
{
    for (int i = 0; i < list->count; i++) {
        if (equal_nocase(list->devices[i].name, name)) {
            return i;
        }
    }
    return -1;
}

int cc_keyboard_keys(cc_device *keyboard, const uint8_t *data, size_t size)
{
    // Resetting the count first means that data without a key table leaves an empty keyboard, not
    // the keys of an earlier call.
    keyboard->button_count = 0;
    static const char mark[] = "Keyboard"; // with its terminator: 9 bytes
    size_t p = SIZE_MAX;
    // Comparing i + 10 with size, and not i with size - 10, avoids wrapping round for tiny inputs.
    // It also keeps the 9 compared bytes inside the data. The mark includes its zero, so
    // "Keyboard" followed by more text does not match.
    for (size_t i = 0; i + 10 < size; i++) {
        if (memcmp(data + i, mark, sizeof mark) == 0) {
            p = i + sizeof mark;
            break;
        }
    }
    if (p == SIZE_MAX) {
        return 0;
    }
    // Key names until "Escape Key", the label of the first of them; from there one label per name.
    std::vector<std::string> names;
    bool labels = false;
    while (p < size) {
        // The last string may lack a terminator; it then takes all the remaining bytes, and p
        // moves past size, which ends the loop.
        const uint8_t *end = static_cast<const uint8_t *>(memchr(data + p, 0, size - p));
        size_t n = end ? static_cast<size_t>(end - (data + p)) : size - p;
        std::string s(reinterpret_cast<const char *>(data + p), n);
        p += n + 1;
        if (!labels) {
            // Empty strings among the names are padding and are skipped, while among the labels an
            // empty string ends the table.
            if (s.empty()) {
                continue;
            }
            // "Escape Key" is itself the first label, so it falls through to the pairing below and
            // does not go back for the next string. The strings "*ESC", "A", "Escape Key", "A Key"
            // would give ESC with "Escape Key" and A with "A Key".
            if (s != "Escape Key") {
                if (names.size() < CC_MAX_BUTTONS) {
                    names.push_back(s[0] == '*' ? s.substr(1) : s);
                }
                continue;
            }
            labels = true;
        }
        if (s.empty() || static_cast<size_t>(keyboard->button_count) >= names.size()) {
            break;
        }
        // Names and labels are paired purely by position, and that position becomes the button
        // number. cc_generate relies on it when it uses keys 100 and 102.
        int k = keyboard->button_count;
        set_control(&keyboard->buttons[k], names[k].c_str(), s.c_str());
        keyboard->button_count = k + 1;
    }
    return keyboard->button_count;
}

// --- Configurations

void cc_clear(cc_config *config)
{
    for (int page = 0; page < CC_PAGES; page++) {
        for (int row = 0; row < CC_ROWS; row++) {
            // The values are kind, device, the two modifier sets and the two controls. A device of
            // -1 is what marks a row as free for merge_binding. The name and the slots of the
            // configuration are left as they were.
            config->pages[page][row] = {row < CC_AXIS_ROWS ? CC_KIND_AXIS : CC_KIND_BUTTON, -1, 0, 0, -1, -1};
        }
    }
}

int cc_load(cc_config *config, const char *path, const cc_device_list *list)
{
    std::vector<uint8_t> file(CC_CPC_SIZE);
    FILE *f = fopen(path, "rb");
    if (!f) {
        return -1;
    }
    size_t got = fread(file.data(), 1, file.size(), f);
    fclose(f);
    // A file that is too short is refused, while extra bytes after the layout are not looked at.
    if (got != CC_CPC_SIZE) {
        return -1;
    }
    // The file is decoded into a local copy that is assigned as the last step, so the caller's
    // configuration is unchanged whenever -1 is returned.
    cc_config in;
    memcpy(in.name, file.data(), CC_NAME_SIZE);
    // The file need not hold a terminated name, so the last byte is forced to zero; the driver
    // names below get the same treatment.
    in.name[CC_NAME_SIZE - 1] = 0;
    int map[CC_MAX_DEVICES];
    for (int j = 0; j < CC_MAX_DEVICES; j++) {
        const uint8_t *slot = file.data() + CPC_SLOTS + j * CPC_SLOT_SIZE;
        in.slots[j].index = get_i32(slot);
        memcpy(in.slots[j].driver, slot + 4, CC_DRIVER_SIZE);
        in.slots[j].driver[CC_DRIVER_SIZE - 1] = 0;
        // Without a list the stored index stays, as long as it could name a device at all.
        map[j] = in.slots[j].index >= 0 && in.slots[j].index < CC_MAX_DEVICES ? in.slots[j].index : -1;
        // With a list the stored index is ignored and the driver name decides, because device
        // numbers depend on which drivers were present at saving. If slot 2 holds "mouse" and the
        // mouse is now device 0, map[2] becomes 0. An empty or unknown name gives -1.
        if (list) {
            map[j] = -1;
            for (int d = 0; d < list->count && in.slots[j].driver[0]; d++) {
                if (strcmp(list->devices[d].name, in.slots[j].driver) == 0) {
                    map[j] = d;
                }
            }
        }
    }
    for (int page = 0; page < CC_PAGES; page++) {
        for (int row = 0; row < CC_ROWS; row++) {
            const uint8_t *b = cpc_binding(file.data(), page, row);
            // A binding's device word is a slot number, translated through map. A slot out of
            // range or without a device leaves the binding unbound, though its kind, modifiers and
            // controls are kept.
            int32_t slot = get_i32(b + 4);
            in.pages[page][row] = {get_i32(b),      slot >= 0 && slot < CC_MAX_DEVICES ? map[slot] : -1,
                                   get_i32(b + 8),  get_i32(b + 12),
                                   get_i32(b + 16), get_i32(b + 20)};
        }
    }
    *config = in;
    return 0;
}

int cc_save(const cc_config *config, const char *path, const cc_device_list *list)
{
    std::vector<uint8_t> file(CC_CPC_SIZE, 0);
    memcpy(file.data(), config->name, CC_NAME_SIZE);
    for (int j = 0; j < CC_MAX_DEVICES; j++) {
        uint8_t *slot = file.data() + CPC_SLOTS + j * CPC_SLOT_SIZE;
        cc_device_slot s = {-1, {0}};
        // Without a list there are no names to write, so the slots go back as the configuration
        // holds them.
        if (!list) {
            s = config->slots[j];
        } else if (j < list->count) {
            // Ordinary drivers are always recorded. The gamepad gets a slot just when some binding
            // uses it, so a configuration without gamepad bindings is saved without naming that
            // device.
            bool used = !list->devices[j].gamepad;
            for (int page = 0; page < CC_PAGES && !used; page++) {
                for (int row = 0; row < CC_ROWS && !used; row++) {
                    used = config->pages[page][row].device == j;
                }
            }
            if (used) {
                // Slot number and device number are equal here, which lets the device fields of
                // the bindings be written unchanged below and still lead cc_load to the right
                // slot.
                s.index = j;
                copy_text(s.driver, sizeof s.driver, list->devices[j].name);
            }
        }
        put_i32(slot, s.index);
        memcpy(slot + 4, s.driver, CC_DRIVER_SIZE);
    }
    for (int page = 0; page < CC_PAGES; page++) {
        for (int row = 0; row < CC_ROWS; row++) {
            const cc_binding &b = config->pages[page][row];
            uint8_t *p = cpc_binding(file.data(), page, row);
            put_i32(p, b.kind);
            put_i32(p + 4, b.device);
            put_i32(p + 8, b.mods_a);
            put_i32(p + 12, b.mods_b);
            put_i32(p + 16, b.control_a);
            put_i32(p + 20, b.control_b);
        }
    }
    return write_replacing(path, file.data(), file.size());
}

void cc_select_from(const cc_config *config, const cc_device_list *list, int selection[CC_MAX_DEVICES])
{
    for (int d = 0; d < CC_MAX_DEVICES; d++) {
        selection[d] = 0;
    }
    // The keyboard is selected whenever it is in the list, even if no binding uses it.
    int keyboard = cc_find(list, KEYBOARD);
    if (keyboard >= 0) {
        selection[keyboard] = 1;
    }
    for (int page = 0; page < CC_PAGES; page++) {
        for (int row = 0; row < CC_ROWS; row++) {
            int d = config->pages[page][row].device;
            if (valid_device(list, d)) {
                selection[d] = 1;
            }
        }
    }
    // At most four devices stay selected, the first four in list order. In a list from
    // cc_drivers_load just avenger, fltstck and joystick can sort before the keyboard, so it is
    // always among the four; the gamepad, being last, is the first to go.
    int kept = 0;
    for (int d = 0; d < CC_MAX_DEVICES; d++) {
        if (selection[d] && ++kept > 4) {
            selection[d] = 0;
        }
    }
}

namespace
{

bool same_binding(const cc_binding &a, const cc_binding &b)
{
    return a.kind == b.kind && a.device == b.device && a.mods_a == b.mods_a && a.mods_b == b.mods_b &&
           a.control_a == b.control_a && a.control_b == b.control_b;
}

// A default binding for row p goes to the first page where that row is free, unless a page holds it there.
void merge_binding(cc_config *config, int row, const cc_binding &b)
{
    // Every page is searched for an equal binding before a free place is sought. With a single
    // combined loop, a free row on page 0 would be filled although page 1 already holds the same
    // binding.
    for (int page = 0; page < CC_PAGES; page++) {
        if (same_binding(config->pages[page][row], b)) {
            return;
        }
    }
    for (int page = 0; page < CC_PAGES; page++) {
        // When the row is taken on every page, the binding is dropped without a sign to the
        // caller.
        if (config->pages[page][row].device == -1) {
            config->pages[page][row] = b;
            return;
        }
    }
}

} // namespace

int cc_merge_defaults(cc_config *config, const char *folder, const cc_device_list *list,
                      const int selection[CC_MAX_DEVICES])
{
    cc_clear(config);
    // Records that a source was found, not that it added a binding: a CPC file that loads counts
    // even when none of its rows belongs to its device.
    int contributed = 0;
    // List order sets the priority. If two devices have defaults for the same row, the earlier one
    // gets the first page and the later one the next free page.
    for (int d = 0; d < list->count && d < CC_MAX_DEVICES; d++) {
        if (!selection[d]) {
            continue;
        }
        const cc_device &dev = list->devices[d];
        if (dev.gamepad) {
            // The gamepad's defaults come from the built-in table and not from a CPC file. The
            // table holds no device number, so d is filled in here.
            for (const cc_default_row &r : CC_GAMEPAD_DEFAULTS) {
                merge_binding(config, r.position, {r.kind, d, 0, 0, r.control_a, r.control_b});
            }
            contributed = 1;
            continue;
        }
        std::string path;
        cc_config defaults;
        if (dos_path(folder, (std::string(dev.name) + ".CPC").c_str(), &path) != 0 ||
            cc_load(&defaults, path.c_str(), list) != 0) {
            continue;
        }
        memcpy(config->name, defaults.name, sizeof config->name);
        // The slots of the last file loaded remain. This does not affect cc_save when it is given
        // a list, as it then builds the slots anew.
        memcpy(config->slots, defaults.slots, sizeof config->slots);
        for (int page = 0; page < CC_PAGES; page++) {
            for (int row = 0; row < CC_ROWS; row++) {
                // cc_load has already translated the devices to numbers of this list. Just the
                // rows of the file's own device are taken, so a joystick file that also binds keys
                // does not bring those keys along.
                if (defaults.pages[page][row].device == d) {
                    merge_binding(config, row, defaults.pages[page][row]);
                }
            }
        }
        contributed = 1;
    }
    copy_text(config->name, sizeof config->name, "Default Config");
    return contributed ? 0 : -1;
}

void cc_describe(const cc_binding *binding, const cc_device_list *list, char *buffer, size_t size)
{
    if (size == 0) {
        return;
    }
    const cc_device *dev = device_of(binding, list);
    const char *a = nullptr;
    // The kind comes straight from a file and may be anything. Without this check, control_code
    // would treat an unknown kind as a button and show a control that write_binding never writes.
    if (dev && binding->kind >= CC_KIND_AXIS && binding->kind <= CC_KIND_PAIR) {
        a = control_code(dev, binding->kind, binding->control_a);
    }
    if (!a) {
        snprintf(buffer, size, "----");
        return;
    }
    const char *who = equal_nocase(dev->name, KEYBOARD) ? "key" : dev->name;
    if (binding->kind == CC_KIND_PAIR) {
        // A pair whose second control does not exist is still shown, with "?" in its place. The
        // default throttle row reads "gamepad LeftStickDown/LeftStickUp".
        const char *b = control_code(dev, binding->kind, binding->control_b);
        snprintf(buffer, size, "%s %s/%s", who, a, b ? b : "?");
    } else {
        snprintf(buffer, size, "%s %s", who, a);
    }
}

// --- The simulator's control map

namespace
{

// The map text as it grows: a piece that does not fit (with its terminator) is left out and marks the
// whole map as overflowed.
struct map_writer {
    char *buf;
    size_t size;
    // Length of the text without its terminator, so the next piece overwrites the old zero.
    size_t len;
    // Once set it stays set. Shorter pieces may still fit after one was left out, so the text can
    // have holes, and cc_generate must discard it.
    int overflow;
    int analog;   // axis blocks written
    int discrete; // button blocks written
    const cc_device_list *list;
};

void put(map_writer *w, const char *text)
{
    size_t n = strlen(text);
    if (w->len + n + 1 > w->size) {
        w->overflow = 1;
        return;
    }
    memcpy(w->buf + w->len, text, n + 1);
    w->len += n;
}

// One binding rule: the control name, the device's input, then the modifier keys that must or must not be
// held.
void block(map_writer *w, const char *name, char sign, const char *device, const char *code, uint32_t mods)
{
    char line[160];
    snprintf(line, sizeof line, "%s {\r\n\t%c %s\t%s\r\n", name, sign, device, code);
    put(w, line);
    // Bits 0 to 2 ask for Control, Alt and Shift to be held, bits 4 to 6 for them not to be held.
    // A value of 0x12 writes "- keyboard Control" and "+ keyboard Alt". If both bits of a key are
    // set, "held" wins, which keeps a binding's own modifier when mark_conflicts adds the opposite
    // bit.
    for (int m = 0; m < 3; m++) {
        if (mods & (1u << m)) {
            snprintf(line, sizeof line, "\t+ keyboard\t%s\r\n", CC_MOD_NAME[m]);
            put(w, line);
        } else if (mods & (0x10u << m)) {
            snprintf(line, sizeof line, "\t- keyboard\t%s\r\n", CC_MOD_NAME[m]);
            put(w, line);
        }
    }
    put(w, "}\r\n");
}

void button_block(map_writer *w, const char *name, const cc_device *dev, int button, uint32_t mods)
{
    // A button that the device lacks writes no block and is not counted, so callers can pass
    // control numbers without checking them.
    if (const char *code = control_code(dev, CC_KIND_BUTTON, button)) {
        block(w, name, '+', dev->name, code, mods);
        w->discrete++;
    }
}

void write_binding(map_writer *w, const char *name, const cc_binding &b)
{
    const cc_device *dev = device_of(&b, w->list);
    if (!dev) {
        return;
    }
    uint32_t mods_a = static_cast<uint32_t>(b.mods_a);
    if (b.kind == CC_KIND_AXIS) {
        if (const char *code = control_code(dev, CC_KIND_AXIS, b.control_a)) {
            // For an axis, inversion changes the sign in front of the device; for a pair, it swaps
            // the two names instead.
            block(w, name, mods_a & CC_MOD_INVERT ? '-' : '+', dev->name, code, mods_a);
            w->analog++;
        }
    } else if (b.kind == CC_KIND_BUTTON) {
        button_block(w, name, dev, b.control_a, mods_a);
        // A single button that fires the jets also gets a jumpjet_enabled block, so one binding
        // counts twice towards the limit on button blocks.
        if (strncmp(name, "jumpjet_fire_", 13) == 0) {
            button_block(w, "jumpjet_enabled", dev, b.control_a, mods_a);
        }
    } else if (b.kind == CC_KIND_PAIR) {
        std::string base = name;
        // The two directions are named after the row without "_delta": legs_pan_delta gives
        // legs_pan_minus and legs_pan_plus, while throttle simply gets the endings added.
        if (size_t cut = base.find("_delta"); cut != std::string::npos) {
            base.erase(cut);
        }
        bool inverted = mods_a & CC_MOD_INVERT;
        // The first control is the minus direction unless inverted. The gamepad's throttle row
        // {18, 17} therefore puts LeftStickDown under throttle_minus and LeftStickUp under
        // throttle_plus. The inversion bit of mods_a governs both halves; mods_b supplies just the
        // second half's modifier keys.
        button_block(w, (base + (inverted ? "_plus" : "_minus")).c_str(), dev, b.control_a, mods_a);
        button_block(w, (base + (inverted ? "_minus" : "_plus")).c_str(), dev, b.control_b,
                     static_cast<uint32_t>(b.mods_b));
    }
}

// A row's blocks under its map name, then under the other names the simulator reads for the same thing.
void write_row(map_writer *w, const char *name, const cc_binding &b)
{
    struct alias {
        const char *name, *also;
        bool flip;
    };
    static const alias ALIASES[] = {
        {"pilot_tilt", "track_height_delta", false},    {"pilot_pan", "eyepoint_pan_delta", false},
        {"zoom_factor", "track_distance_delta", true},  {"torso_tilt_reset", "pilot_tilt_reset", false},
        {"torso_tilt_reset", "torso_pan_reset", false}, {"torso_tilt_reset", "pilot_pan_reset", false},
        {"glance_up", "track_height_minus", false},     {"glance_down", "track_height_plus", false},
        {"glance_right", "eyepoint_pan_plus", false},   {"glance_left", "eyepoint_pan_minus", false},
    };
    write_binding(w, name, b);
    for (const alias &a : ALIASES) {
        // The search goes on after a match because a name may have several aliases: a button on
        // torso_tilt_reset ends up with four blocks.
        if (strcmp(name, a.name) == 0) {
            // A copy is changed, not the configuration. Toggling the bit reverses the alias
            // relative to its row: with the default zoom pair {12, 11}, DPadDown is
            // zoom_factor_minus but track_distance_plus.
            cc_binding again = b;
            if (a.flip) {
                again.mods_a = static_cast<int32_t>(static_cast<uint32_t>(again.mods_a) ^ CC_MOD_INVERT);
            }
            write_binding(w, a.also, again);
        }
    }
}

bool is_button_kind(int kind)
{
    return kind == CC_KIND_BUTTON || kind == CC_KIND_PAIR;
}

// Unbound is device -1; any other device, also one the list does not hold, is bound.
bool is_bound(const cc_binding &b)
{
    return b.device != -1;
}

// A binding with modifier keys takes its input away from every other binding of the same input: those get
// "must not be held" for the same keys. Only control numbers are compared, not devices.
void mark_conflicts(cc_config *config)
{
    // The pages are walked as one flat array, so bindings on different pages conflict just like
    // those on the same page.
    cc_binding *all = &config->pages[0][0];
    const int n = CC_PAGES * CC_ROWS;
    for (int r = 0; r < n; r++) {
        const cc_binding &R = all[r];
        if (!is_bound(R) || (R.mods_a & CC_MOD_HELD) == 0) {
            continue;
        }
        // Moving the held bits up by 4 turns them into the "not held" bits that block reads:
        // Control, 1, becomes 0x10. Held bits are not altered in this pass, so the order in which
        // bindings are visited does not change the result.
        int32_t A = (R.mods_a & CC_MOD_HELD) << 4;
        int32_t B = (R.mods_b & CC_MOD_HELD) << 4;
        for (int s = 0; s < n; s++) {
            cc_binding &S = all[s];
            if (s == r || !is_bound(S)) {
                continue;
            }
            if (is_button_kind(R.kind) && is_button_kind(S.kind)) {
                if (S.control_a == R.control_a) {
                    S.mods_a |= A;
                }
                if (S.kind == CC_KIND_PAIR) {
                    if (S.control_b == R.control_a) {
                        S.mods_b |= A;
                    }
                    // The comparisons with B matter for a pair R. For a plain button cc_generate
                    // has set mods_b to 0 beforehand, so B is 0 and nothing is added.
                    if (S.control_a == R.control_b) {
                        S.mods_a |= B;
                    }
                    if (S.control_b == R.control_b) {
                        S.mods_b |= B;
                    }
                }
            } else if (R.kind == CC_KIND_AXIS && S.kind == CC_KIND_AXIS && S.control_a == R.control_a) {
                // Axis numbers and button numbers count separately, so an axis is compared with
                // axes alone.
                S.mods_a |= A;
            }
        }
    }
}

} // namespace

size_t cc_generate(cc_config *config, const cc_device_list *list, char *buffer, size_t size)
{
    static const char header[] = "# kz7shell CockPit Config generated map file\r\n";
    // The buffer must hold at least the header and its terminator. On this early return it is not
    // written to at all, while a later failure leaves it holding an empty string.
    if (!buffer || size <= sizeof header - 1) {
        return 0;
    }
    int keyboard = cc_find(list, KEYBOARD);

    // A pair of one button for both directions: the second direction fires without the first's modifiers.
    for (int page = 0; page < CC_PAGES; page++) {
        for (cc_binding &b : config->pages[page]) {
            if (b.kind == CC_KIND_PAIR) {
                uint32_t not_held = (static_cast<uint32_t>(b.mods_a) << 4) & CC_MOD_NOT_HELD;
                // Example: a pair with button 5 on both sides and Control in mods_a gets 0x10 in
                // mods_b, so the button with Control gives one direction and without it the other.
                // With two different buttons, both directions need the same modifiers.
                b.mods_b = b.control_a == b.control_b ? static_cast<int32_t>(not_held) : b.mods_a;
            } else {
                b.mods_b = 0;
            }
        }
    }
    // Must come after the loop above, because it reads the mods_b values set there, and before the
    // rows are written, because block turns the added bits into lines.
    mark_conflicts(config);

    map_writer w = {buffer, size, 0, 0, 0, 0, list};
    buffer[0] = 0;
    put(&w, header);
    for (int page = 0; page < CC_PAGES; page++) {
        // Rows from CC_NAMED_ROWS upwards have no map name and are not written, yet mark_conflicts
        // has still taken their modifiers into account.
        for (int row = 0; row < CC_NAMED_ROWS; row++) {
            if (valid_device(list, config->pages[page][row].device)) {
                write_row(&w, CC_MAPNAME[row], config->pages[page][row]);
            }
        }
    }
    for (int page = 0; page < CC_PAGES; page++) {
        for (cc_binding &b : config->pages[page]) {
            // The bits that mark_conflicts added are removed again and mods_b, which is worked out
            // anew in each call, is cleared. Left in place, they would end up in saved files and
            // stay behind after the conflicting binding was gone.
            if (is_bound(b)) {
                b.mods_a =
                    static_cast<int32_t>(static_cast<uint32_t>(b.mods_a) & (CC_MOD_HELD | CC_MOD_INVERT));
                b.mods_b = 0;
            }
        }
    }
    // The keyboard's two keys that turn the legs with the jump jets on, whatever else is bound.
    if (keyboard >= 0) {
        // Keys 102 and 100 are positions in the list from KEYBOARD.DLL; if fewer keys were read,
        // button_block writes nothing for them. These blocks carry no modifiers and come after
        // mark_conflicts, so they get no "not held" lines.
        const cc_device *kb = &list->devices[keyboard];
        button_block(&w, "legs_pan_minus", kb, 102, 0);
        button_block(&w, "jumpjet_enabled", kb, 102, 0);
        button_block(&w, "legs_pan_plus", kb, 100, 0);
        button_block(&w, "jumpjet_enabled", kb, 100, 0);
    }
    char trailer[96];
    snprintf(trailer, sizeof trailer, "# analog count = %d\r\n# discrete count = %d\r\n", w.analog,
             w.discrete);
    put(&w, trailer);
    // The counts are of blocks, not bindings, so aliases and the extra jump jet blocks use up the
    // limits too. A map over any limit is dropped whole, and 0 tells the caller that there is no
    // text to write.
    if (w.overflow || w.analog > CC_MAX_AXIS_BLOCKS || w.discrete > CC_MAX_BUTTON_BLOCKS) {
        buffer[0] = 0;
        return 0;
    }
    return w.len;
}

// The largest old map copied to the backup: far above any generated map, a hand-made one included.
static const uint64_t CC_MAP_MAX_BYTES = 16u << 20;

int cc_write_map(const char *map_path, const char *backup_path, const char *text, size_t length)
{
    // The backup is written as safely as the map: a copy that fails half-way keeps the old INPUT.BAK, and
    // then no map is written either.
    uint8_t *old = nullptr;
    size_t old_size = 0;
    int rc = kz7_read_file(map_path, CC_MAP_MAX_BYTES, &old, &old_size);
    // An old map that exists but cannot be copied stops the whole operation before either file is
    // touched. Other non-zero results leave nothing to back up, and the new map is still written.
    if (rc == KZ7_READ_TOO_LARGE || rc == KZ7_READ_FAILED) {
        return -1;
    }
    if (rc == 0) {
        int backed = kz7_write_file(backup_path, old, old_size);
        // The buffer is released before the result is examined, so the early return below does not
        // leak it.
        free(old);
        if (backed != 0) {
            return -1;
        }
    }
    return write_replacing(map_path, text, length);
}
