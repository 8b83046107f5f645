// kit_mek -- writes MEK loadout files for tests.
#include "kit_mek.h"

#include "kit_bytes.h"

// Serialises a loadout as a 24-byte head, eight 40-byte sections, the weapon entries, the
// ammunition entries and a 50-byte name. The other helpers only fill the design in memory; kit_mek
// works out the counts, so edits must come before it is called. Stored counts may be overridden,
// but the entries written follow the lists.
std::vector<uint8_t> kit_mek(const kit_mek_design &d)
{
    kit_bytes out;
    for (uint32_t v : d.design) {
        out.u32(v);
    }
    out.u32(d.nitems >= 0 ? static_cast<uint32_t>(d.nitems) : static_cast<uint32_t>(d.items.size()));
    out.u16(d.nammo >= 0 ? static_cast<uint32_t>(d.nammo) : static_cast<uint32_t>(d.ammo.size()));
    out.u16(d.head_word);
    for (const kit_mek_section &s : d.sections) {
        out.u32(s.front).u32(s.rear).u32(s.internal);
        for (size_t i = 0; i < 12; i++) {
            out.u16(i < s.slots.size() ? s.slots[i] : 0);
        }
        out.u16(s.nslots >= 0 ? static_cast<uint32_t>(s.nslots) : static_cast<uint32_t>(s.slots.size()));
        out.u16(s.extra);
    }
    for (const kit_mek_entry &e : d.items) {
        out.u32(e.code).u32(e.arg);
    }
    for (const kit_mek_entry &e : d.ammo) {
        out.u32(e.code).u32(e.arg);
    }
    // 344 is the head plus the sections (24 + 8 * 40), so cut can remove entry bytes only. With
    // four entries (32 bytes), cut 12 leaves 20 and cut 100 leaves none.
    out.b.resize(out.b.size() - (d.cut < out.b.size() - 344 ? d.cut : out.b.size() - 344));
    out.fixed(d.name, 50);
    return out.b;
}

void kit_mek_set_armour(kit_mek_design &d, uint32_t front, uint32_t rear, uint32_t internal)
{
    for (kit_mek_section &s : d.sections) {
        s.front = front;
        s.rear = rear;
        s.internal = internal;
    }
}

void kit_mek_add_slot(kit_mek_design &d, int loc, uint16_t code)
{
    // An out-of-range loc is ignored, which lets the weapon and ammunition helpers add an entry
    // without a slot.
    if (loc >= 0 && loc < 8) {
        d.sections[loc].slots.push_back(code);
    }
}

void kit_mek_add_weapon(kit_mek_design &d, int loc, uint32_t code)
{
    d.items.push_back({code, 0});
    kit_mek_add_slot(d, loc, static_cast<uint16_t>(code));
}

void kit_mek_add_ammo(kit_mek_design &d, int loc, uint32_t ammo_code, uint32_t weapon_code)
{
    d.ammo.push_back({ammo_code, weapon_code});
    kit_mek_add_slot(d, loc, static_cast<uint16_t>(ammo_code));
}

kit_mek_design kit_mek_armed(const std::string &name)
{
    kit_mek_design d;
    d.name = name;
    kit_mek_set_armour(d, 20, 8, 12);
    kit_mek_add_weapon(d, 1, 401);
    kit_mek_add_weapon(d, 4, 1201);
    kit_mek_add_weapon(d, 5, 1201);
    kit_mek_add_ammo(d, 1, 10401, 401);
    return d;
}
