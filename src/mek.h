// mek -- MEK loadout files (read and write), the item-code space with its display names, the weapon design table.
//
// A MEK file holds one machine's loadout: four design values, eight body
// locations (armour, internal structure and twelve critical slots each), a
// list of items and ammunition bins, and a 50-byte name. Stock loadouts are
// PRJ records of type "MEK"; others are loose files "MEK\<name>.MEK" under the
// data roots. mek_loadout is a plain value record with no heap parts.
#pragma once

#include <cstddef>
#include <cstdint>

struct prj_archive;

enum {
    MEK_LOCATIONS = 8,
    MEK_SLOTS = 12,     // critical slots per location
    MEK_MAX_ENTRIES = 64, // items plus ammunition bins
    MEK_NAME_SIZE = 50,
    MEK_FILE_MIN = 394, // a file with no entries: 344 + 50
    MEK_ENTRY_SIZE = 8,
    MEK_WEAPON_KINDS = 35,
    MEK_WEAPON_VALUES = 10,
};

// Body locations as the simulation numbers them (1 to 8). The file, this
// record and mek_location_name use the same order as indices 0 to 7.
enum mek_location {
    MEK_HEAD = 1,
    MEK_RIGHT_TORSO = 2,
    MEK_CENTER_TORSO = 3,
    MEK_LEFT_TORSO = 4,
    MEK_RIGHT_ARM = 5,
    MEK_LEFT_ARM = 6,
    MEK_RIGHT_LEG = 7,
    MEK_LEFT_LEG = 8,
};

// Item codes, shared by critical slots and entries:
//   0                         empty
//   kind x 100 + n (n 1..99)  a weapon of design-table row kind (0 to 34), below 3500
//   5000..5900, steps of 50   equipment rows; row + 1 / row + 2 the left / right side
//   6000.., 7000.., 8000.., 9000..  the four equipment families of those rows
//   10000 + kind x 100 + n    ammunition for weapon kind
typedef uint32_t mek_item_code;

enum {
    MEK_WEAPON_CODE_MAX = 3499,
    MEK_AMMO_BASE = 10000,
    MEK_AMMO_CODE_MAX = 13499,
    MEK_EQUIPMENT_FIRST = 5000,
    MEK_ENGINE = 5850,
};

struct mek_section {
    uint32_t values[3]; // front armour, rear armour, internal structure points
    uint16_t slots[MEK_SLOTS]; // item codes, 0 for empty
    uint16_t nslots;    // slots in use, at most 12
    uint16_t extra;
};

// An entry of the list. Items carry their code; an ammunition bin carries its
// content in code and the weapon code it feeds in arg.
struct mek_entry {
    uint32_t code;
    uint32_t arg;
};

struct mek_loadout {
    uint32_t design[4]; // tonnage, walking rate, jump jets, heat sinks
    mek_section locations[MEK_LOCATIONS];
    mek_entry list[MEK_MAX_ENTRIES]; // items first, then ammunition bins
    int nitems;
    int nammo;
    char name[MEK_NAME_SIZE]; // the file's name bytes as text, always NUL-terminated
    uint16_t head_word;       // the head's word at 22, carried unchanged
    char tail[MEK_NAME_SIZE]; // the file's name bytes kept raw for writing
};

// A row of the weapon design table: a display name and ten design values
// numbered 1 to 10 (values[0] is value 1). Value 7 is the mass in hundredths
// of a ton.
struct mek_weapon {
    const char *name;
    int32_t values[MEK_WEAPON_VALUES];
};

enum { MEK_WV_MASS = 6 }; // index of design value 7 in values[]

// Reads the "MEK" record `name` from the archive, or when the archive is null
// or has no such record the loose file "MEK\<name>.MEK" from the data roots,
// and parses it. A record that is found but does not parse fails without
// trying the loose file. 0, or -1 with the loadout zeroed.
int mek_load(prj_archive *archive, const char *name, mek_loadout *loadout);
// Parses a MEK file image into the loadout (zeroed first). 0, or -1 for a
// malformed buffer. A file short by whole ammunition entries (at most nammo)
// is accepted with nammo reduced.
int mek_parse(const void *buf, size_t len, mek_loadout *loadout);
// Writes the loadout as a file image into buf: the number of bytes written,
// 394 + 8 x (nitems + nammo), or 0 when buflen is too small or the counts are
// out of range. A non-zero tail is written unchanged, else the name (at most
// 49 characters); a caller that renames a loadout clears the tail too.
size_t mek_write(const mek_loadout *loadout, void *buf, size_t buflen);

// The display text of an item code: a constant text, or buf (buflen bytes)
// filled and returned. "?" when the text must be formatted and buf is null or
// buflen 0.
const char *mek_item_name(mek_item_code code, char *buf, size_t buflen);
// The design-table row of a weapon code, or null for codes above 3499 and for
// multiples of 100.
const mek_weapon *mek_weapon_for(mek_item_code code);
// The 35-row design table, indexed by weapon kind, and its row count.
const mek_weapon *mek_weapon_table(void);
int mek_weapon_table_count(void);
// The name of location index 0 to 7 (file order), "?" otherwise.
const char *mek_location_name(int index);
