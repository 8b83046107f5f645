// cockpitcfg -- the cockpit controls configuration: the input devices of the driver folder, the CPC
// configuration files, each driver's defaults and the generation of the simulator's INPUT.MAP.
//
// The devices come from the game's input-driver folder (PELUX): every known driver file "<name>.dll" there
// makes one device with the axes and buttons of the driver table, in name order, and the gamepad is added
// after them. The keyboard's keys are read from KEYBOARD.DLL as plain bytes; the file is never loaded. A
// cc_config is four pages of 37 bindings; a binding names a device by its index in the device list and its
// controls by their index in that device's axes or buttons. The CPC file stores the driver name of each
// device slot, so loading maps the bindings onto the devices found this time. cc_generate turns a
// configuration into the text of INPUT.MAP, which cc_write_map puts in place.
//
// Only the standard library is used. Nothing here prints; none of it keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    CC_MAX_DEVICES = 16,
    CC_MAX_AXES = 8,
    CC_MAX_BUTTONS = 128,
    CC_PAGES = 4,
    CC_ROWS = 37,        // bindings per page
    CC_NAMED_ROWS = 31,  // rows 0..30 have a map name; 31..36 are never written to the map
    CC_AXIS_ROWS = 7,    // rows 0..6 are axes when cleared
    CC_CPC_SIZE = 3872,  // bytes of a CPC file
    CC_NAME_SIZE = 64,   // the configuration's name, with its terminator
    CC_DRIVER_SIZE = 12, // a driver name, with its terminator
    CC_TITLE_SIZE = 48,
    CC_CODE_SIZE = 24,         // a control's code (the name the map files use), with its terminator
    CC_LABEL_SIZE = 40,        // a control's display label, with its terminator
    CC_MAX_AXIS_BLOCKS = 40,   // more axis blocks than this and the simulator cannot take the map
    CC_MAX_BUTTON_BLOCKS = 90, // the same for button blocks
    CC_GAMEPAD_DEFAULT_ROWS = 18,
};

// Binding kinds.
enum { CC_KIND_AXIS = 0, CC_KIND_BUTTON = 1, CC_KIND_PAIR = 2 };

// Modifier words: the Control, Alt or Shift key must be held (bits 0..2), must not be held (bits 4..6);
// bit 31 inverts an axis, or a pair's direction.
enum : uint32_t {
    CC_MOD_CTRL = 1u,
    CC_MOD_ALT = 2u,
    CC_MOD_SHIFT = 4u,
    CC_MOD_HELD = 7u,
    CC_MOD_NOT_HELD = 0x70u,
    CC_MOD_INVERT = 0x80000000u,
};

// One control of a device: the code the driver's map files use and the label the screens show.
struct cc_control {
    char code[CC_CODE_SIZE];
    char label[CC_LABEL_SIZE];
};

struct cc_device {
    char name[CC_DRIVER_SIZE]; // the driver's name in lower case ("keyboard", "gamepad")
    char title[CC_TITLE_SIZE];
    int gamepad; // 1 for the gamepad
    cc_control axes[CC_MAX_AXES];
    int axis_count;
    cc_control buttons[CC_MAX_BUTTONS];
    int button_count;
};

struct cc_device_list {
    cc_device devices[CC_MAX_DEVICES];
    int count;
};

// One control of the cockpit. device is an index into the device list (-1 unbound); control_a and
// control_b index the device's axes (an axis binding) or buttons (button and pair bindings), -1 none.
// mods_a belongs to control_a, mods_b to a pair's control_b.
struct cc_binding {
    int32_t kind;
    int32_t device;
    int32_t mods_a;
    int32_t mods_b;
    int32_t control_a;
    int32_t control_b;
};

// A device slot of a configuration: the device's index when it was saved (-1 empty) and its driver name.
struct cc_device_slot {
    int32_t index;
    char driver[CC_DRIVER_SIZE];
};

// A configuration: what a CPC file holds (little-endian, CC_CPC_SIZE bytes: the 64-byte header that
// begins with the name, 16 device slots of an i32 and 12 name bytes, then the bindings page by page, six
// i32 each, the device being a slot number of the file).
struct cc_config {
    char name[CC_NAME_SIZE];
    cc_device_slot slots[CC_MAX_DEVICES];
    cc_binding pages[CC_PAGES][CC_ROWS];
};

// A row of the driver table: the driver's file name without ".dll", its title, and its axes and buttons as
// {code, label} lists ending with an empty entry (the keyboard's buttons come from KEYBOARD.DLL instead).
struct cc_control_name {
    const char *code;
    const char *label;
};
struct cc_driver_info {
    const char *name;
    const char *title;
    const cc_control_name *axes;
    const cc_control_name *buttons;
};

// The gamepad's default bindings, all on page 0 with modifiers 0.
struct cc_default_row {
    int position;
    int kind;
    int control_a;
    int control_b; // -1 where none
};

extern const char *const CC_MAPNAME[CC_NAMED_ROWS]; // the map's control name of each row
extern const char *const CC_LABEL[CC_NAMED_ROWS];   // the screens' label of each row
extern const cc_default_row CC_GAMEPAD_DEFAULTS[CC_GAMEPAD_DEFAULT_ROWS];

// --- Devices

// The driver table's row of a driver name (compared in lower case, at most 15 characters), or null.
const cc_driver_info *drv_info_of(const char *name);
// The title of a known driver; null for names not in the table and for the gamepad.
const char *cc_driver_title(const char *name);

// Builds the device list from the driver folder: the known drivers found there (files of 5 to 12
// characters ending ".dll" in any case, the gamepad's excepted, at most 16) sorted by name, then the
// gamepad when with_gamepad is set and there is room. A folder that cannot be listed gives the gamepad
// alone; a missing KEYBOARD.DLL gives a keyboard without keys. Returns the device count.
int cc_drivers_load(cc_device_list *list, const char *folder, int with_gamepad);
// The index of the device whose name equals name ignoring case, or -1.
int cc_find(const cc_device_list *list, const char *name);
// The keyboard's keys from the bytes of KEYBOARD.DLL: the key names after the first "Keyboard" and a zero
// byte, then from "Escape Key" on one label per name. Replaces the device's buttons; returns their count.
int cc_keyboard_keys(cc_device *keyboard, const uint8_t *data, size_t size);

// --- Configurations

// Makes every binding unbound: axes at rows 0..6 and buttons at 7..36, device -1, modifiers 0, controls
// -1. The name and the device slots stay.
void cc_clear(cc_config *config);
// Reads a CPC file into config, mapping each device slot by its driver name onto the list (the last device
// of that name; with a null list the stored indices stay when they are 0..15). 0, or -1 for a missing or
// short file, which leaves config as it was.
int cc_load(cc_config *config, const char *path, const cc_device_list *list);
// Writes config as a CPC file, its slots naming the list's devices (the gamepad's only when a binding uses
// it). The file is written whole beside path and then moved over it, so a failed save leaves the old file.
// 0, or -1 when anything could not be written.
int cc_save(const cc_config *config, const char *path, const cc_device_list *list);

// Marks the devices in use in selection (1 selected, 0 not): the keyboard, every device a binding uses,
// then only the first four of them in list order.
void cc_select_from(const cc_config *config, const cc_device_list *list, int selection[CC_MAX_DEVICES]);
// Builds the default configuration of the selected devices: the gamepad's built-in rows and every other
// device's "<driver>.CPC" from the driver folder, each binding going to the first page whose row is free
// unless a page holds the same binding there already. The name becomes "Default Config". 0, or -1 when no
// device contributed.
int cc_merge_defaults(cc_config *config, const char *folder, const cc_device_list *list,
                      const int selection[CC_MAX_DEVICES]);

// The binding's text for the screen ("mouse LeftBtn", "key Z", "gamepad LT/RT"), "----" when unbound or
// its control does not exist. Always terminated when size > 0.
void cc_describe(const cc_binding *binding, const cc_device_list *list, char *buffer, size_t size);

// --- The simulator's control map

// Writes the INPUT.MAP text of config into buffer (terminated); returns its length, or 0 when it is refused:
// the buffer is too small, or more than CC_MAX_AXIS_BLOCKS axis or CC_MAX_BUTTON_BLOCKS button blocks
// would be written. The modifier words of config's bound bindings keep only bits 0..2 and 31 afterwards.
size_t cc_generate(cc_config *config, const cc_device_list *list, char *buffer, size_t size);

// Puts a new control map of length bytes at map_path (the install folder's INPUT.MAP): the old map, when
// there is one, is copied to backup_path (INPUT.BAK) first, and the new text is written beside the map and
// then moved over it, so a failed write never loses the old map. 0, or -1 when the backup or the map could
// not be written (a failed backup writes no map).
int cc_write_map(const char *map_path, const char *backup_path, const char *text, size_t length);
