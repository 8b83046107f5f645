// kit_mek -- writes MEK loadout files for tests.
//
// Fill a kit_mek_design and call kit_mek(). The stored counts follow the item
// and ammunition lists unless overridden, so a test can write counts that the
// entries do not match; `cut` drops bytes from the end of the entry list
// (before the name) to make a file that lost its last bins.
//
// The kit_mek_add_* helpers build loadouts item by item: each puts its code in
// the next free critical slot of a section (0 head .. 7 left leg) and, for
// weapons and ammunition, adds the matching list entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kit_mek_section {
    uint32_t front = 0, rear = 0, internal = 0;
    std::vector<uint16_t> slots; // up to 12 codes; the rest are 0
    int nslots = -1;             // the stored count; -1 writes slots.size()
    uint16_t extra = 0;
};

struct kit_mek_entry {
    uint32_t code = 0;
    uint32_t arg = 0;
};

struct kit_mek_design {
    uint32_t design[4] = {50, 5, 0, 10}; // tonnage, walking rate, jump jets, heat sinks
    uint16_t head_word = 0;
    kit_mek_section sections[8]; // head, right torso, centre torso, left torso, right arm, left arm, right leg, left leg
    std::vector<kit_mek_entry> items;
    std::vector<kit_mek_entry> ammo;
    std::string name;      // the 50-byte name: cut or NUL-padded to 50 bytes
    int64_t nitems = -1;   // stored u32 count; -1 writes items.size()
    int64_t nammo = -1;    // stored u16 count; -1 writes ammo.size()
    size_t cut = 0;        // bytes dropped from the end of the entry list
};

std::vector<uint8_t> kit_mek(const kit_mek_design &design);

// Every section's front armour, rear armour and internal structure.
void kit_mek_set_armour(kit_mek_design &design, uint32_t front, uint32_t rear, uint32_t internal);
// A critical slot holding code in section loc (equipment, or a code without an entry).
void kit_mek_add_slot(kit_mek_design &design, int loc, uint16_t code);
// A weapon item of code with its slot in section loc (loc -1: no slot).
void kit_mek_add_weapon(kit_mek_design &design, int loc, uint32_t code);
// An ammunition bin of ammo_code feeding weapon_code, with its slot in
// section loc (loc -1: no slot).
void kit_mek_add_ammo(kit_mek_design &design, int loc, uint32_t ammo_code, uint32_t weapon_code);

// A loadout named `name` with armour 20 front, 8 rear and 12 internal on every section, a weapon 401 in the
// right torso with its ammunition (10401) there, and a weapon 1201 in each arm.
kit_mek_design kit_mek_armed(const std::string &name);
