// mek -- MEK loadout files (read and write), the item-code space with its display names, the weapon design table.
#include "mek.h"

#include "le.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath.h"
#include "prj.h"

// Disk layout (little-endian): u32 design[4] at 0, u32 nitems at 16, u16 nammo
// at 20, u16 head word at 22, eight 40-byte locations from 24 (u32 values[3],
// u16 slots[12], u16 nslots, u16 extra), 8-byte entries (u32 code, u32 arg)
// from 344, and the 50-byte name as the last bytes of the file.
enum {
    MEK_AT_NITEMS = 16,
    MEK_AT_NAMMO = 20,
    MEK_AT_HEAD_WORD = 22,
    MEK_AT_LOCATIONS = 24,
    MEK_LOCATION_SIZE = 40,
    // 24 + 8 x 40 = 344, right behind the last location. The name has no offset here because it
    // moves with the number of entries.
    MEK_AT_ENTRIES = 344,
};

// Display names of every item kind, all in this one table so that they are
// easy to change: first the 35 weapon kinds in kind order (row code kind x
// 100), then the 23 equipment rows in ascending code order. The speed-boost
// row 5000 is "SPRX" and the arm and leg rows are actuators, the words that
// the cockpit messages and the design lab use for them.
struct mek_name_row {
    // For a weapon row this is the bare kind x 100, which is not itself a weapon code: those start
    // at kind x 100 + 1.
    uint32_t code;
    const char *name;
};

// Lookups rely on the row order. Weapon names are taken by position, and mek_item_name scans the
// equipment rows from the end, so a row out of order would give wrong names without any error.
static constexpr mek_name_row MEK_ITEM_NAMES[] = {
    {0, "Arc Lance IV"},
    {100, "Arc Lance III"},
    {200, "Arc Lance II"},
    {300, "Arc Lance I"},
    {400, "Pulse Emitter L"},
    {500, "Pulse Emitter M"},
    {600, "Pulse Emitter S"},
    {700, "Beam Caster L"},
    {800, "Beam Caster M"},
    {900, "Beam Caster S"},
    {1000, "Needle Gun"},
    {1100, "Ion Driver"},
    {1200, "Coil Gun 2"},
    {1300, "Coil Gun 5"},
    {1400, "Coil Gun 10"},
    {1500, "Coil Gun 20"},
    {1600, "Slug Thrower 2"},
    {1700, "Slug Thrower 5"},
    {1800, "Slug Thrower 10"},
    {1900, "Slug Thrower 20"},
    {2000, "Dart Pod 3"},
    {2100, "Rocket Rack 15"},
    {2200, "Rocket Rack 12"},
    {2300, "Rocket Rack 5"},
    {2400, "Rocket Rack 2"},
    {2500, "Seeker Rack 10"},
    {2600, "Seeker Rack 4"},
    {2700, "Seeker Rack 2"},
    {2800, "Plasma Jet"},
    {2900, "Point Defence Turret"},
    {3000, "Fusion Charge"},
    {3100, "Pulse Emitter S2"},
    {3200, "Torpedo Tube"},
    {3300, "Beam Caster S2"},
    {3400, "Siege Mortar"},
    {5000, "SPRX"},
    {5050, "Fire Director"},
    {5100, "Jammer Pod"},
    {5150, "Locator Beacon"},
    {5200, "Bin Shield"},
    {5250, "Coolant Pump"},
    {5300, "Shoulder Actuator"},
    {5350, "Upper Arm Actuator"},
    {5400, "Lower Arm Actuator"},
    {5450, "Hand Actuator"},
    {5500, "Hip Actuator"},
    {5550, "Upper Leg Actuator"},
    {5600, "Lower Leg Actuator"},
    {5650, "Foot Actuator"},
    {5700, "Sensor Array"},
    {5750, "Cockpit"},
    {5800, "Gyroscope"},
    {5850, "Engine"},
    {5900, "Life Support"},
    {6000, "Heat Sink"},
    {7000, "Jump Jet"},
    {8000, "Light Frame"},
    {9000, "Light Plating"},
};

enum {
    MEK_NAME_ROWS = sizeof MEK_ITEM_NAMES / sizeof MEK_ITEM_NAMES[0],
    MEK_NAME_FIRST_EQUIPMENT = MEK_WEAPON_KINDS,
    // Below this code a row names only itself and its two sides; from here on a row also names the
    // codes that follow it, so 6012 is still "Heat Sink".
    MEK_FAMILY_FIRST = 6000, // rows from here name a whole family
};
// Catches a row added or dropped, which would shift the positions used below, but not two rows
// that were swapped.
static_assert(MEK_NAME_ROWS == MEK_WEAPON_KINDS + 23, "35 weapon kinds and 23 equipment rows");

// Takes the name by row position, so the design table shares its text with the name table and a
// weapon is renamed in one place.
#define MEK_W(kind) MEK_ITEM_NAMES[kind].name

// The weapon design table, by weapon kind. Value 7 is the mass in hundredths
// of a ton; no module of the data layer interprets the others.
static const mek_weapon mek_weapons_vkr[MEK_WEAPON_KINDS] = {
    {MEK_W(0), {6, -1, -1, 7, 14, 1000, 500, 4, 6, 0}},
    {MEK_W(1), {5, -1, -1, 7, 14, 1000, 350, 2, 8, 0}},
    {MEK_W(2), {4, -1, -1, 7, 14, 1000, 250, 1, 12, 0}},
    {MEK_W(3), {2, -1, -1, 7, 14, 1000, 100, 1, 24, 0}},
    {MEK_W(4), {4, -2, -1, 3, 6, 497, 150, 1, 15, 0}},
    {MEK_W(5), {3, -2, -1, 3, 6, 497, 100, 1, 25, 0}},
    {MEK_W(6), {2, -2, -1, 3, 6, 497, 50, 1, 50, 0}},
    {MEK_W(7), {4, -2, -1, 4, 8, 497, 300, 2, 15, 0}},
    {MEK_W(8), {3, -2, -1, 4, 8, 497, 200, 1, 25, 0}},
    {MEK_W(9), {2, -2, -1, 4, 8, 497, 100, 1, 50, 0}},
    {MEK_W(10), {0, 2, -1, 1, 2, 175, 25, 1, 200, 0}},
    {MEK_W(11), {1, 15, 2, 7, 15, 1820, 1200, 6, 8, 0}},
    {MEK_W(12), {1, 2, 4, 10, 20, 800, 500, 3, 45, 0}},
    {MEK_W(13), {1, 5, 3, 8, 15, 700, 700, 4, 20, 0}},
    {MEK_W(14), {2, 10, -1, 6, 12, 600, 1000, 5, 10, 0}},
    {MEK_W(15), {6, 20, -1, 4, 8, 450, 1200, 9, 5, 0}},
    {MEK_W(16), {1, 2, 2, 9, 18, 700, 500, 2, 45, 0}},
    {MEK_W(17), {1, 5, -1, 7, 14, 600, 700, 3, 20, 0}},
    {MEK_W(18), {3, 10, -1, 6, 12, 500, 1000, 4, 10, 0}},
    {MEK_W(19), {7, 20, -1, 4, 8, 400, 1200, 8, 5, 0}},
    {MEK_W(20), {3, 2, -1, 2, 4, 10, 50, 1, 0, 0}},
    {MEK_W(21), {15, 15, -1, 7, 14, 746, 600, 2, 0, 0}},
    {MEK_W(22), {12, 10, -1, 8, 15, 1019, 400, 1, 0, 0}},
    {MEK_W(23), {5, 7, -1, 5, 10, 510, 100, 1, 0, 0}},
    {MEK_W(24), {2, 5, -1, 2, 4, 255, 50, 1, 0, 0}},
    {MEK_W(25), {10, 10, -1, 6, 14, 815, 600, 2, 0, 0}},
    {MEK_W(26), {4, 7, -1, 4, 8, 408, 200, 1, 0, 0}},
    {MEK_W(27), {2, 3, -1, 2, 4, 204, 100, 1, 0, 0}},
    {MEK_W(28), {0, 0, -1, 4, 8, 450, 200, 1, 6, 0}},
    {MEK_W(29), {1, 2, -1, -1, -1, -1, 50, 1, 20, 0}},
    {MEK_W(30), {0, 0, -1, -1, -1, -1, 2000, 5, 1, 0}},
    {MEK_W(31), {2, -2, -1, 3, 6, 497, 50, 1, 50, 0}},
    {MEK_W(32), {4, -2, -1, 4, 8, 497, 300, 2, 15, 0}},
    {MEK_W(33), {2, -2, -1, 4, 8, 497, 100, 1, 50, 0}},
    {MEK_W(34), {10, -20, -1, -1, -1, 1000, 1200, 12, 5, 0}},
};

#undef MEK_W

static const char *const MEK_LOCATION_NAMES[MEK_LOCATIONS] = {
    "Head", "Right Torso", "Center Torso", "Left Torso", "Right Arm", "Left Arm", "Right Leg", "Left Leg",
};

// Settles the counts and the exact length first, then copies from fixed offsets. After the length
// checks len equals 394 + 8 x (nitems + nammo), and the entry loop and the name copy depend on
// that to stay inside the buffer.
int mek_parse(const void *buf, size_t len, mek_loadout *loadout)
{
    if (!loadout) {
        return -1;
    }
    // Done before the buffer is looked at, so the early failures below return a zeroed loadout. It
    // also leaves the unused rows of list at zero.
    memset(loadout, 0, sizeof *loadout);
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // 394 bytes cover the head, all eight locations and the name, so the counts can be read before
    // the full length is known.
    if (!b || len < MEK_FILE_MIN) {
        return -1;
    }
    // Each count is bounded on its own before they are added, so a huge
    // nitems cannot wrap the sum.
    uint64_t nitems = le_u32(b + MEK_AT_NITEMS);
    uint64_t nammo = le_u16(b + MEK_AT_NAMMO);
    if (nitems > MEK_MAX_ENTRIES || nammo > MEK_MAX_ENTRIES || nitems + nammo > MEK_MAX_ENTRIES) {
        return -1;
    }
    // With 10 items and 3 bins this is 394 + 8 x 13 = 498.
    uint64_t expected = MEK_FILE_MIN + MEK_ENTRY_SIZE * (nitems + nammo);
    if (len > expected) {
        return -1;
    }
    if (len < expected) {
        // The file lost trailing ammunition bins: accept whole entries only.
        uint64_t short_by = expected - len;
        // Taking 498 bytes as expected with 3 bins: a file of 482 is 16 short, so two bins are
        // dropped and one stays. A file of 480 is 18 short, not a whole entry, and 466 would need
        // four bins, so both are refused. Items are never dropped.
        if (short_by % MEK_ENTRY_SIZE != 0 || short_by / MEK_ENTRY_SIZE > nammo) {
            return -1;
        }
        nammo -= short_by / MEK_ENTRY_SIZE;
    }
    for (int i = 0; i < 4; i++) {
        loadout->design[i] = le_u32(b + 4 * i);
    }
    for (int l = 0; l < MEK_LOCATIONS; l++) {
        const uint8_t *p = b + MEK_AT_LOCATIONS + MEK_LOCATION_SIZE * l;
        mek_section *s = &loadout->locations[l];
        for (int i = 0; i < 3; i++) {
            s->values[i] = le_u32(p + 4 * i);
        }
        for (int i = 0; i < MEK_SLOTS; i++) {
            s->slots[i] = static_cast<uint16_t>(le_u16(p + 12 + 2 * i));
        }
        s->nslots = static_cast<uint16_t>(le_u16(p + 36));
        s->extra = static_cast<uint16_t>(le_u16(p + 38));
        // Keeps the rule that nslots is at most 12. Part of the loadout is filled by now, so it
        // has to be cleared again to keep the promise of a zeroed result on failure.
        if (s->nslots > MEK_SLOTS) {
            memset(loadout, 0, sizeof *loadout);
            return -1;
        }
    }
    uint64_t n = nitems + nammo;
    // n is at most 64, the size of list. Items and bins lie in one run, so the first bin is
    // list[nitems].
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t *p = b + MEK_AT_ENTRIES + MEK_ENTRY_SIZE * i;
        loadout->list[i].code = le_u32(p);
        loadout->list[i].arg = le_u32(p + 4);
    }
    loadout->nitems = static_cast<int>(nitems);
    // This is the reduced count when bins were missing, so mek_write later produces a shorter file
    // whose head agrees with its length.
    loadout->nammo = static_cast<int>(nammo);
    loadout->head_word = static_cast<uint16_t>(le_u16(b + MEK_AT_HEAD_WORD));
    const uint8_t *tail = b + len - MEK_NAME_SIZE;
    memcpy(loadout->tail, tail, MEK_NAME_SIZE);
    // Two copies, because forcing the terminator can overwrite the 50th byte. The raw one in tail
    // lets mek_write give back the same bytes, including whatever follows the first NUL.
    memcpy(loadout->name, tail, MEK_NAME_SIZE);
    loadout->name[MEK_NAME_SIZE - 1] = '\0';
    return 0;
}

// Tries the archive first and falls through to the loose file only when there is no archive or no
// such record. Both ways end in mek_parse, which copies what it needs, so the raw data is freed
// here straight after.
int mek_load(prj_archive *archive, const char *name, mek_loadout *loadout)
{
    if (!loadout) {
        return -1;
    }
    memset(loadout, 0, sizeof *loadout);
    if (!name || !name[0]) {
        return -1;
    }
    if (archive) {
        prj_record rec;
        int rc = prj_read_named(archive, "MEK", name, &rec);
        if (rc == PRJ_OK) {
            // A record that is there but broken is not replaced by a loose file.
            int parsed = mek_parse(rec.data, static_cast<size_t>(rec.size), loadout);
            prj_record_free(&rec);
            return parsed;
        }
        prj_record_free(&rec);
        // Any error other than a missing record ends the load, so a read failure is not hidden by
        // a loose file of the same name.
        if (rc != PRJ_ENOTFOUND) {
            return -1;
        }
    }
    char rel[DP_PATH_MAX];
    int n = snprintf(rel, sizeof rel, "MEK\\%s.MEK", name);
    // snprintf returns the length it needed, so a value of sizeof rel or more means the path was
    // cut off and could name a different file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof rel) {
        return -1;
    }
    uint8_t *data = nullptr;
    size_t size = 0;
    if (dp_read_file(rel, &data, &size) != 0) {
        return -1;
    }
    int parsed = mek_parse(data, size, loadout);
    free(data);
    return parsed;
}

// The inverse of mek_parse, using the same offsets. All checks come before the first write, so buf
// is untouched when 0 is returned.
size_t mek_write(const mek_loadout *loadout, void *buf, size_t buflen)
{
    if (!loadout || !buf) {
        return 0;
    }
    // Negative counts are refused before the conversion to size_t, where they would become huge,
    // and each count is bounded before the two are added as int.
    if (loadout->nitems < 0 || loadout->nammo < 0 || loadout->nitems > MEK_MAX_ENTRIES ||
        loadout->nammo > MEK_MAX_ENTRIES || loadout->nitems + loadout->nammo > MEK_MAX_ENTRIES) {
        return 0;
    }
    size_t n = static_cast<size_t>(loadout->nitems + loadout->nammo);
    size_t size = MEK_FILE_MIN + MEK_ENTRY_SIZE * n;
    if (buflen < size) {
        return 0;
    }
    uint8_t *b = static_cast<uint8_t *>(buf);
    // Clears only the bytes of the image, not all of buflen. The name branch below counts on it
    // for the zeros after a short name.
    memset(b, 0, size);
    for (int i = 0; i < 4; i++) {
        le_put_u32(b + 4 * i, loadout->design[i]);
    }
    le_put_u32(b + MEK_AT_NITEMS, static_cast<uint32_t>(loadout->nitems));
    le_put_u16(b + MEK_AT_NAMMO, static_cast<uint32_t>(loadout->nammo));
    le_put_u16(b + MEK_AT_HEAD_WORD, loadout->head_word);
    for (int l = 0; l < MEK_LOCATIONS; l++) {
        uint8_t *p = b + MEK_AT_LOCATIONS + MEK_LOCATION_SIZE * l;
        const mek_section *s = &loadout->locations[l];
        for (int i = 0; i < 3; i++) {
            le_put_u32(p + 4 * i, s->values[i]);
        }
        for (int i = 0; i < MEK_SLOTS; i++) {
            le_put_u16(p + 12 + 2 * i, s->slots[i]);
        }
        le_put_u16(p + 36, s->nslots);
        le_put_u16(p + 38, s->extra);
    }
    for (size_t i = 0; i < n; i++) {
        uint8_t *p = b + MEK_AT_ENTRIES + MEK_ENTRY_SIZE * i;
        le_put_u32(p, loadout->list[i].code);
        le_put_u32(p + 4, loadout->list[i].arg);
    }
    uint8_t *tail = b + size - MEK_NAME_SIZE;
    int raw = 0;
    for (int i = 0; i < MEK_NAME_SIZE; i++) {
        // Every byte is tested, not just the first, so a tail that starts with a NUL but holds
        // data further on is still written back raw.
        raw |= loadout->tail[i] != 0;
    }
    if (raw) {
        memcpy(tail, loadout->tail, MEK_NAME_SIZE);
    } else {
        // Stops at 49 characters, so the last byte of the image stays zero as the terminator.
        size_t nlen = strnlen(loadout->name, MEK_NAME_SIZE - 1);
        memcpy(tail, loadout->name, nlen);
    }
    return size;
}

// Tries the code ranges in turn: empty, weapon, ammunition, equipment, then a plain number.
// Callers must use the returned pointer, since buf is left unfilled whenever a constant text is
// returned.
const char *mek_item_name(mek_item_code code, char *buf, size_t buflen)
{
    if (code == 0) {
        return "-";
    }
    // 1305 / 100 = 13 gives "Coil Gun 5". 1300 is no weapon code and ends up as "item 1300".
    if (code <= MEK_WEAPON_CODE_MAX && code % 100 != 0) {
        return mek_weapons_vkr[code / 100].name;
    }
    // 11305 less 10000 is 1305, again row 13, which gives "Coil Gun 5 ammo".
    if (code >= MEK_AMMO_BASE && code <= MEK_AMMO_CODE_MAX && (code - MEK_AMMO_BASE) % 100 != 0) {
        if (!buf || buflen == 0) {
            return "?";
        }
        snprintf(buf, buflen, "%s ammo", mek_weapons_vkr[(code - MEK_AMMO_BASE) / 100].name);
        return buf;
    }
    // Going down from the highest code, the first row not above the code is the closest one at or
    // below it. The loop stops before the weapon rows.
    for (int i = MEK_NAME_ROWS - 1; i >= MEK_NAME_FIRST_EQUIPMENT; i--) {
        const mek_name_row *row = &MEK_ITEM_NAMES[i];
        if (row->code > code) {
            continue;
        }
        if (row->code >= MEK_FAMILY_FIRST || code == row->code) {
            return row->name;
        }
        // 5301 finds row 5300 and becomes "Shoulder Actuator (L)", 5302 gets "R", and 5303 gets
        // "?" as its side.
        const char *side = code == row->code + 1 ? "L" : code == row->code + 2 ? "R" : "?";
        if (!buf || buflen == 0) {
            return "?";
        }
        snprintf(buf, buflen, "%s (%s)", row->name, side);
        return buf;
    }
    // Reached by codes below 5000 that are not weapon codes, such as 4000.
    if (!buf || buflen == 0) {
        return "?";
    }
    snprintf(buf, buflen, "item %" PRIu32, code);
    return buf;
}

const mek_weapon *mek_weapon_for(mek_item_code code)
{
    // The remainder test also refuses 0, the empty code. The highest code let through, 3499, gives
    // row 34, the last of the table.
    if (code > MEK_WEAPON_CODE_MAX || code % 100 == 0) {
        return nullptr;
    }
    return &mek_weapons_vkr[code / 100];
}

const mek_weapon *mek_weapon_table(void)
{
    return mek_weapons_vkr;
}

int mek_weapon_table_count(void)
{
    return MEK_WEAPON_KINDS;
}

const char *mek_location_name(int index)
{
    // Takes the index from 0, not a mek_location value: MEK_HEAD is 1 and would give "Right
    // Torso", so subtract 1 from those first.
    if (index < 0 || index >= MEK_LOCATIONS) {
        return "?";
    }
    return MEK_LOCATION_NAMES[index];
}
