// vkrshell_labrules -- the design lab's construction rules: mass breakdown, armour allowance, the edits of a design.
#include "vkrshell_internal.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath.h"
#include "mek.h"
#include "prj.h"
#include "wincompat.h"

const double ENGINE_MASS[ENGINE_MASS_ROWS] = {
    0.5,  0.5,  0.5,  0.5,  1,    1,    1,    1,    1.5,  1.5,   // 10-55
    1.5,  2,    2,    2,    2.5,  2.5,  3,    3,    3,    3.5,   // 60-105
    3.5,  4,    4,    4,    4.5,  4.5,  5,    5,    5.5,  5.5,   // 110-155
    6,    6,    6,    7,    7,    7.5,  7.5,  8,    8.5,  8.5,   // 160-205
    9,    8.5,  10,   10,   10.5, 11,   11.5, 12,   12.5, 13,    // 210-255 (215 is lighter than 210)
    13.5, 14,   14.5, 15.5, 16,   16.5, 17.5, 18,   19,   19.5,  // 260-305
    20.5, 21.5, 22.5, 23.5, 24,   25.5, 27,   28.5, 29.5, 31.5,  // 310-355
    33,   34.5, 36.5, 38.5, 41,   43.5, 46,   49,   52.5,        // 360-400
};

const int VKR_WEAPONS_TABLE[GL_WTAB_ROWS] = {
    22, 23, 24, 21, 20, 25, 26, 27, 29, 11, 12, 13, 14, 15, 10, 16, 17, 18,
    19, 6,  5,  4,  9,  8,  7,  3,  2,  1,  0,  28, 31, 33, 34, 30, 32,
};

gl_wtab_row GL_WTAB[GL_WTAB_ROWS];

// Tonnage and announcement sound of each chassis, until the game tables say otherwise.
static const int LR_MECH_NUMBERS[VKR_MECH_ROWS][2] = {
    {20, 87},   {30, 102},  {30, 91},   {35, 103},  {35, 90},   {40, 104},  {50, 94},   {55, 96},
    {60, 92},   {65, 89},   {65, 105},  {65, 95},   {70, 106},  {70, 97},   {75, 98},   {80, 88},
    {80, 107},  {80, 99},   {85, 93},   {85, 100},  {95, 108},  {100, 85},  {100, 109}, {100, 110},
    {35, 111},  {80, 112},  {80, 113},  {100, 114}, {100, 115}, {100, 86},  {100, -1},  {100, 101},
};

vkr_mech VKR_MECHS[VKR_MECH_ROWS];

gl_edit gl_E;

enum {
    LR_HEAD = 0,
    LR_HEAD_MAX = 9,  // armour points the head takes at most, front and rear together
    LR_RIGHT_TORSO = 1,
    LR_CENTER_TORSO = 2,
    LR_LEFT_TORSO = 3,
    LR_RIGHT_ARM = 4,
    LR_LEFT_ARM = 5,
    LR_SPRX = 5001,
    LR_FIXED_FIRST = 5300,  // actuators, hips, sensors, cockpit, gyro, engine, life support
    LR_FIXED_LAST = 5999,
    LR_SINK_FIRST = 6001,
    LR_SINK_LAST = 6098,
    LR_JET_BAND = 7000,
    LR_JET_FIRST = 7001,
    LR_JET_LAST = 7098,
    LR_JET_BAND_LAST = 7999,
    LR_STRUCT_FIRST = 8001,
    LR_STRUCT_LAST = 8049,
    LR_STRUCT_ADDED = 8007,
    LR_ARMOR_FIRST = 9001,
    LR_ARMOR_LAST = 9049,
    LR_ARMOR_ADDED = 9007,
    LR_MAX_WEAPONS = 14,     // weapon entries of a design
    LR_MAX_AMMO = 25,        // ammunition entries of a design
    LR_MAX_TONS_EACH = 10,   // ammunition tons per weapon
    LR_UN_ROOM = 78,         // an addition is refused once the unassigned list holds this many
    LR_MAX_RATING = 400,
    LR_NUKE = 30,            // weapon kinds listed only under the hidden pilot codes
    LR_TORPEDO = 32,
};

static const double LR_ARMOR_FACTOR = 0.0625;               // tons per point
static const double LR_LIGHT_ARMOR_FACTOR = 0.052083333333333336;

static const char LR_MSG_FIXED[] = "Selected critical|can not be removed.#Ok";
static const char LR_MSG_JETS[] = "Jump Jets may only|be assigned to torso|or leg sections.#Ok";
static const char LR_MSG_ROOM[] = "Insufficient criticals|for item placement.#Ok";

// Game tables

enum { LR_WNAME = 40 };  // bytes of a weapon name shown by the lab

static char lr_wnames[GL_WTAB_ROWS][LR_WNAME];

// The design values of every kind are the MEK module's; its names stand until the game tables name them.
static int lr_wtab_values(void)
{
    const mek_weapon *w = mek_weapon_table();
    for (int k = 0; k < GL_WTAB_ROWS && k < mek_weapon_table_count(); k++) {
        const int32_t *v = w[k].values;
        GL_WTAB[k] = {w[k].name, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
    }
    return 0;
}
static const int lr_wtab_ready = lr_wtab_values();

static void lr_mech_numbers_of(int r)
{
    VKR_MECHS[r].tons = LR_MECH_NUMBERS[r][0];
    VKR_MECHS[r].sound = LR_MECH_NUMBERS[r][1];
}

static int lr_mech_numbers(void)
{
    for (int r = 0; r < VKR_MECH_ROWS; r++) {
        lr_mech_numbers_of(r);
    }
    return 0;
}
static const int lr_mechs_ready = lr_mech_numbers();

static void lr_copy(char *out, size_t size, const char *text)
{
    snprintf(out, size, "%s", text);
}

void gl_tables_load(void)
{
    (void)lr_wtab_ready;
    (void)lr_mechs_ready;
    const mek_weapon *w = mek_weapon_table();
    for (int k = 0; k < GL_WTAB_ROWS; k++) {
        const char *name = vkr_table_text("GL_WTAB", k, 0);
        lr_copy(lr_wnames[k], sizeof lr_wnames[k], name[0] ? name : w[k].name);
        GL_WTAB[k].name = lr_wnames[k];
    }
    for (int r = 0; r < VKR_MECH_ROWS; r++) {
        vkr_mech *m = &VKR_MECHS[r];
        lr_copy(m->code2, sizeof m->code2, vkr_table_text("VKR_MECHS", r, 0));
        lr_copy(m->code3, sizeof m->code3, vkr_table_text("VKR_MECHS", r, 1));
        lr_copy(m->stem, sizeof m->stem, vkr_table_text("VKR_MECHS", r, 2));
        lr_copy(m->name, sizeof m->name, vkr_table_text("VKR_MECHS", r, 3));
        // The table file carries the tonnage and the announcement too, and the career reads them from there:
        // a row it has wins, so that both always agree.
        const vkr_table *t = vkr_table_find("VKR_MECHS");
        lr_mech_numbers_of(r);
        if (t && r < t->rows && t->cols >= 6) {
            m->tons = vkr_table_int("VKR_MECHS", r, 4);
            m->sound = vkr_table_int("VKR_MECHS", r, 5);
        }
    }
}

// Design values

static int64_t lr_ton(const mek_loadout *d)
{
    return d->design[0];
}

static int64_t lr_walk(const mek_loadout *d)
{
    return d->design[1];
}

static int64_t lr_jets(const mek_loadout *d)
{
    return d->design[2];
}

static int64_t lr_sinks(const mek_loadout *d)
{
    return d->design[3];
}

static void lr_set(uint32_t *field, int64_t value)
{
    *field = static_cast<uint32_t>(value < 0 ? 0 : value > UINT32_MAX ? UINT32_MAX : value);
}

// The product of two design values, which a damaged design may make larger than 64 bits hold, saturated.
static int64_t lr_mul(int64_t a, int64_t b)
{
    uint64_t p = static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
    return p > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(p);
}

// A count that may exceed an int in a damaged design, saturated.
static int lr_int(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

static int lr_nslots(const mek_section *s)
{
    return s->nslots > MEK_SLOTS ? static_cast<int>(MEK_SLOTS) : s->nslots;
}

// Item-list entries in use (weapons, then ammunition), bounded by the list.
static int lr_nitems(const mek_loadout *d)
{
    return d->nitems < 0 ? 0 : d->nitems > MEK_MAX_ENTRIES ? MEK_MAX_ENTRIES : d->nitems;
}

static int lr_nentries(const mek_loadout *d)
{
    int64_t n = static_cast<int64_t>(lr_nitems(d)) + (d->nammo < 0 ? 0 : d->nammo);
    return n > MEK_MAX_ENTRIES ? MEK_MAX_ENTRIES : static_cast<int>(n);
}

int64_t gl_armor_points(const mek_loadout *d)
{
    int64_t points = 0;
    for (const mek_section &s : d->locations) {
        points += s.values[0];
        points += s.values[1];
    }
    return points;
}

// 1 when any of the twelve slots of section sec (-1: of every section) holds code.
static int lr_slot_holds(const mek_loadout *d, int sec, int code)
{
    for (int l = 0; l < GL_SECTIONS; l++) {
        if (sec >= 0 && l != sec) {
            continue;
        }
        for (uint16_t slot : d->locations[l].slots) {
            if (slot == code) {
                return 1;
            }
        }
    }
    return 0;
}

int gl_weapon_kind(int64_t code)
{
    // Codes are signed in the file's sense: a negative one is no item and indexes nothing.
    if (code <= 0 || code > MEK_WEAPON_CODE_MAX || code % 100 == 0) {
        return -1;
    }
    return static_cast<int>(code / 100);
}

// Mass breakdown

static void lr_engine(const mek_loadout *d, mass_record *r)
{
    int64_t rating = lr_mul(lr_ton(d), lr_walk(d));
    if (rating < 10) {
        r->rating = 10;
        r->engine = 0.5;
        r->gyro = 1;
    } else if (rating > LR_MAX_RATING) {
        r->rating = LR_MAX_RATING;
        r->engine = 52.5;
        r->gyro = 4;
    } else {
        r->rating = static_cast<int>(rating);
        r->engine = ENGINE_MASS[rating / 5 - 2];
        r->gyro = static_cast<double>((rating + 99) / 100);
    }
    if (lr_slot_holds(d, LR_RIGHT_TORSO, MEK_ENGINE)) {
        r->xl = 1;
        r->engine /= 2;
    }
}

// Armour mass of points at a factor, to the nearest half ton.
static int64_t lr_armor_half_tons(int64_t points, int light)
{
    double factor = light ? LR_LIGHT_ARMOR_FACTOR : LR_ARMOR_FACTOR;
    int64_t hundredths = static_cast<int64_t>(static_cast<double>(points) * factor * 100);
    return (hundredths + 25) / 50;
}

static int64_t lr_sprx_tons(int64_t ton)
{
    return (ton * 4 + 50) / 100;
}

// Structure, armour, weapons and equipment.
static void lr_body(const mek_loadout *d, mass_record *r)
{
    int64_t ton = lr_ton(d);
    r->light_struct = lr_slot_holds(d, -1, LR_STRUCT_FIRST);
    r->internal = static_cast<double>(ton) / (r->light_struct ? 20 : 10);
    r->light_armor = lr_slot_holds(d, -1, LR_ARMOR_FIRST);
    r->armor = static_cast<double>(lr_armor_half_tons(gl_armor_points(d), r->light_armor)) * 0.5;
    r->weapons = 0;
    for (int i = 0; i < lr_nentries(d); i++) {
        int kind = gl_weapon_kind(d->list[i].code);
        if (kind >= 0) {
            r->weapons += GL_WTAB[kind].mass / 100.0;
        }
    }
    r->equip = lr_slot_holds(d, -1, LR_SPRX) ? static_cast<double>(lr_sprx_tons(ton)) : 0;
}

// Heat-sink mass and effective count for a stored count of single or double sinks.
static void lr_set_sinks(mass_record *r, int64_t stored, int dbl)
{
    r->stored_sinks = lr_int(stored);
    r->dbl = dbl;
    if (dbl) {
        int64_t h = (stored - 10) * 100 / 2 - 500;  // hundredths of a ton
        r->sinks = h > 0 ? h / 100.0 : 0;
        r->eff_sinks = lr_int((h + 50) / 100 + 10);
    } else {
        r->sinks = stored > 10 ? static_cast<double>(stored - 10) : 0;
        r->eff_sinks = lr_int(stored);
    }
}

static void lr_total(mass_record *r)
{
    r->total = r->engine + r->gyro + r->cockpit;
    r->total += r->sinks;
    r->total += r->jets;
    r->total += r->internal;
    r->total += r->armor;
    r->total += r->weapons;
    r->total += r->ammo;
    r->total += r->equip;
}

void mek_masses(const mek_loadout *d, mass_record *r)
{
    memset(r, 0, sizeof *r);
    int64_t ton = lr_ton(d);
    r->cockpit = 3;
    double per_jet = ton <= 55 ? 0.5 : ton <= 85 ? 1 : 2;
    r->jets = static_cast<double>(lr_jets(d)) * per_jet;
    r->ammo = lr_nentries(d) - lr_nitems(d);
    r->njets = lr_int(lr_jets(d));
    lr_engine(d, r);
    lr_body(d, r);
    lr_set_sinks(r, lr_sinks(d), 0);
    lr_total(r);
}

int gl_masses(const mek_loadout *d, mass_record *r)
{
    mek_masses(d, r);
    int64_t stored = lr_sinks(d);
    int first_sink_slots = 0;
    for (const mek_section &s : d->locations) {
        for (uint16_t slot : s.slots) {
            first_sink_slots += slot == LR_SINK_FIRST;
        }
    }
    // A double sink fills two slots with its code; a stock design without sink criticals that is too
    // heavy with single sinks and stores an even count of at least 20 is taken to carry double sinks.
    int dbl = first_sink_slots >= 2;
    if (first_sink_slots == 0 && r->total > static_cast<double>(lr_ton(d)) + 1e-9 && stored >= 20 &&
        stored % 2 == 0) {
        dbl = 1;
    }
    lr_set_sinks(r, stored, dbl);
    lr_total(r);
    return r->eff_sinks;
}

double gl_ed_masses(mass_record *r)
{
    gl_masses(&gl_E.d, r);
    r->dbl = gl_E.dbl;
    int eff = r->dbl ? r->stored_sinks / 2 : r->stored_sinks;
    r->eff_sinks = eff;
    r->sinks = (eff > 10 ? eff : 10) - 10;  // the first ten sinks weigh nothing
    r->armor = gl_E.armor_half * 0.5;
    r->equip = gl_E.equip_mass;
    r->total = r->sinks + (r->engine + r->gyro + r->cockpit) + r->jets + r->internal + r->armor + r->weapons +
               r->ammo + r->equip;
    return r->total;
}

// The unassigned list and the slots of the edit

static int lr_push(int code)
{
    if (gl_E.nun < 0 || gl_E.nun >= GL_UNASSIGNED_MAX) {
        return 0;
    }
    gl_E.un[gl_E.nun++] = static_cast<uint16_t>(code);
    return 1;
}

static void lr_un_drop(int i)
{
    memmove(&gl_E.un[i], &gl_E.un[i + 1], sizeof gl_E.un[0] * static_cast<size_t>(gl_E.nun - i - 1));
    gl_E.nun--;
}

int ed_count(int code)
{
    int n = 0;
    for (const mek_section &s : gl_E.d.locations) {
        for (int i = 0; i < lr_nslots(&s); i++) {
            n += s.slots[i] == code;
        }
    }
    for (int i = 0; i < gl_E.nun; i++) {
        n += gl_E.un[i] == code;
    }
    return n;
}

int ed_remove(int code, int n)
{
    int removed = 0;
    for (int i = gl_E.nun - 1; i >= 0 && removed < n; i--) {
        if (gl_E.un[i] == code) {
            lr_un_drop(i);
            removed++;
        }
    }
    for (int l = GL_SECTIONS - 1; l >= 0 && removed < n; l--) {
        mek_section *s = &gl_E.d.locations[l];
        for (int i = lr_nslots(s) - 1; i >= 0 && removed < n; i--) {
            if (s->slots[i] == code) {
                s->slots[i] = 0;
                removed++;
            }
        }
    }
    return removed;
}

// 1 when any code lo..hi sits in a slot in use or in the unassigned list.
static int lr_any_in(int lo, int hi)
{
    for (int c = lo; c <= hi; c++) {
        if (ed_count(c) > 0) {
            return 1;
        }
    }
    return 0;
}

int ed_xl_engine(void)
{
    const mek_section *s = &gl_E.d.locations[LR_RIGHT_TORSO];
    for (int i = 0; i < lr_nslots(s); i++) {
        if (s->slots[i] == MEK_ENGINE) {
            return 1;
        }
    }
    return 0;
}

int ed_light_structure(void)
{
    return lr_any_in(LR_STRUCT_FIRST, LR_STRUCT_LAST);
}

int ed_light_armor(void)
{
    return lr_any_in(LR_ARMOR_FIRST, LR_ARMOR_LAST);
}

static void lr_remove_band(int lo, int hi, int n)
{
    for (int c = lo; c <= hi; c++) {
        ed_remove(c, n);
    }
}

static void lr_push_band(int lo, int hi)
{
    for (int c = lo; c <= hi && lr_push(c); c++) {
    }
}

// Clears code from every slot in use of section sec, putting it into the unassigned list once per slot.
static void lr_clear_into_list(mek_section *s, int code)
{
    for (int i = 0; i < lr_nslots(s); i++) {
        if (s->slots[i] == code) {
            s->slots[i] = 0;
            lr_push(code);
        }
    }
}

static int lr_sinks_present(void)
{
    int present = 0;
    for (int c = LR_SINK_FIRST; c <= LR_SINK_LAST; c++) {
        present += ed_count(c) > 0;
    }
    return present;
}

void ed_sync_sinks(void)
{
    const mek_loadout *d = &gl_E.d;
    int64_t needed = lr_sinks(d) / (gl_E.dbl ? 2 : 1) - lr_mul(lr_ton(d), lr_walk(d)) / 25;
    if (needed < 0) {
        needed = 0;
    }
    // Adding stops when the list is full or every sink code is in use: the count cannot grow further.
    while (lr_sinks_present() < needed) {
        int code = LR_SINK_FIRST;
        while (code <= LR_SINK_LAST && ed_count(code) > 0) {
            code++;
        }
        if (code > LR_SINK_LAST || !lr_push(code)) {
            break;
        }
        if (gl_E.dbl) {
            lr_push(code);
        }
    }
    while (lr_sinks_present() > needed) {
        int code = LR_SINK_LAST;
        while (ed_count(code) == 0) {
            code--;
        }
        ed_remove(code, 9);
    }
}

// Takes k points from every side that has any, k not above the smallest side with points: k whole rounds of
// trimming at once, which leave the cursor where it was. Chosen so that the sum stays above the allowance,
// the rounds never meet the early stop, so a design with millions of points is trimmed at once.
static void lr_trim_rounds(int64_t *sum, int64_t allowance)
{
    int64_t sides = 0, least = INT64_MAX;
    for (const mek_section &s : gl_E.d.locations) {
        for (int i = 0; i < 2; i++) {
            if (s.values[i] > 0) {
                sides++;
                least = s.values[i] < least ? s.values[i] : least;
            }
        }
    }
    int64_t k = sides > 0 ? (*sum - allowance - 1) / sides : 0;
    k = k < least ? k : least;
    if (k <= 0) {
        return;
    }
    for (mek_section &s : gl_E.d.locations) {
        for (int i = 0; i < 2; i++) {
            if (s.values[i] > 0) {
                s.values[i] -= static_cast<uint32_t>(k);
            }
        }
    }
    *sum -= k * sides;
}

void ed_trim_armor(void)
{
    static int cursor = 0;  // the section where the last trimming stopped, for the life of the process
    int64_t sum = gl_armor_points(&gl_E.d);
    int64_t allowance = ed_factor();
    while (sum > allowance && sum > 0) {
        lr_trim_rounds(&sum, allowance);
        uint32_t *v = gl_E.d.locations[cursor].values;
        if (v[0] > 0) {
            v[0]--;
            sum--;
            if (sum <= allowance) {
                break;
            }
        }
        if (v[1] > 0) {
            v[1]--;
            sum--;
        }
        cursor = (cursor + 1) % GL_SECTIONS;
    }
}

int ed_factor(void)
{
    double f = ed_light_armor() ? 19.2 : 16;
    int64_t n = llround(gl_E.armor_half * 50.0 * f);
    return lr_int((n + 49) / 100);
}

// Ammunition and actuators

int gl_ammo_tons(const mek_loadout *d, int64_t weapon_code)
{
    int tons = 0;
    for (int i = lr_nitems(d); i < lr_nentries(d); i++) {
        tons += d->list[i].arg == weapon_code;
    }
    return tons;
}

static void lr_list_drop(int i)
{
    mek_loadout *d = &gl_E.d;
    int n = lr_nentries(d);
    memmove(&d->list[i], &d->list[i + 1], sizeof d->list[0] * static_cast<size_t>(n - i - 1));
    d->list[n - 1] = {0, 0};
}

int gl_add_ammo(int entry)
{
    mek_loadout *d = &gl_E.d;
    if (entry < 0 || entry >= lr_nitems(d)) {
        return 0;
    }
    int code = static_cast<int>(d->list[entry].code);
    int kind = gl_weapon_kind(d->list[entry].code);
    int n = lr_nentries(d);
    if (kind < 0 || GL_WTAB[kind].shots_per_ton <= 0 || n >= MEK_MAX_ENTRIES || n - lr_nitems(d) >= LR_MAX_AMMO ||
        gl_ammo_tons(&gl_E.d, code) >= LR_MAX_TONS_EACH || gl_E.nun >= LR_UN_ROOM) {
        return 0;
    }
    d->list[n] = {static_cast<uint32_t>(code + MEK_AMMO_BASE), static_cast<uint32_t>(code)};
    d->nammo = n - lr_nitems(d) + 1;
    lr_push(code + MEK_AMMO_BASE);
    return 1;
}

int ed_del_ammo(int weapon_code)
{
    mek_loadout *d = &gl_E.d;
    for (int i = lr_nentries(d) - 1; i >= lr_nitems(d); i--) {
        if (d->list[i].arg == static_cast<uint32_t>(weapon_code)) {
            lr_list_drop(i);
            d->nammo--;
            ed_remove(weapon_code + MEK_AMMO_BASE, 1);
            return 1;
        }
    }
    return 0;
}

int ed_toggle_actuator(int section, int hand)
{
    if (section != LR_RIGHT_ARM && section != LR_LEFT_ARM) {
        return 0;
    }
    int code = (hand ? 5447 : 5397) + section;
    int at = hand ? 3 : 2;
    mek_section *s = &gl_E.d.locations[section];
    int n = lr_nslots(s);
    for (int i = 0; i < n; i++) {
        if (s->slots[i] == code) {
            s->slots[i] = 0;
            return 1;
        }
    }
    if (n <= at) {
        return 0;
    }
    if (s->slots[at] != 0) {
        lr_clear_into_list(s, s->slots[at]);
    }
    s->slots[at] = static_cast<uint16_t>(code);
    return 1;
}

// Starting and checking an edit

void ed_start(const mek_loadout *design)
{
    memset(&gl_E, 0, sizeof gl_E);
    gl_E.d = *design;
    int64_t ton = lr_ton(design);
    int light = ed_light_armor();
    gl_E.armor_half = lr_int(lr_armor_half_tons(gl_armor_points(design), light));
    gl_E.equip_mass = ed_count(LR_SPRX) > 0 ? lr_int(lr_sprx_tons(ton)) : 0;
    mass_record r;
    gl_masses(design, &r);
    gl_E.dbl = r.dbl;
    gl_E.page = GL_PAGE_ENGINE;
    gl_E.sel_weapon = -1;
    gl_E.sel_table = -1;
    gl_E.sel_un = -1;
}

int ed_check(void)
{
    if (gl_E.nun != 0) {
        return GL_ED_UNASSIGNED;
    }
    mass_record r;
    if (gl_ed_masses(&r) > static_cast<double>(lr_ton(&gl_E.d)) + 1e-6) {
        return GL_ED_OVERWEIGHT;
    }
    return GL_ED_OK;
}

// The editing operations

static const gl_op_result LR_REFUSED = {0, nullptr};
static const gl_op_result LR_DONE = {1, nullptr};

static gl_op_result lr_result(int done)
{
    return done ? LR_DONE : LR_REFUSED;
}

// The highest jump-jet code present, 0 for none.
static int lr_top_jet(void)
{
    for (int c = LR_JET_LAST; c >= LR_JET_FIRST; c--) {
        if (ed_count(c) > 0) {
            return c;
        }
    }
    return 0;
}

static void lr_drop_top_jet(void)
{
    int code = lr_top_jet();
    if (code) {
        ed_remove(code, 1);
    }
}

static gl_op_result lr_faster(int, int)
{
    mek_loadout *d = &gl_E.d;
    if (lr_mul(lr_ton(d), lr_walk(d) + 1) > LR_MAX_RATING) {
        return LR_REFUSED;
    }
    lr_set(&d->design[1], lr_walk(d) + 1);
    ed_sync_sinks();
    return LR_DONE;
}

static gl_op_result lr_slower(int, int)
{
    mek_loadout *d = &gl_E.d;
    if (lr_walk(d) < 2) {
        return LR_REFUSED;
    }
    lr_set(&d->design[1], lr_walk(d) - 1);
    // One jet item goes with each jet rating step; once no item is left the
    // rating falls to the walk rating at once (a damaged design may hold
    // billions of steps).
    while (lr_jets(d) > lr_walk(d)) {
        const int code = lr_top_jet();
        if (!code) {
            lr_set(&d->design[2], lr_walk(d));
            break;
        }
        lr_set(&d->design[2], lr_jets(d) - 1);
        ed_remove(code, 1);
    }
    ed_sync_sinks();
    return LR_DONE;
}

static gl_op_result lr_engine_type(int, int)
{
    mek_section *rt = &gl_E.d.locations[LR_RIGHT_TORSO];
    int xl = 0;
    for (int i = 0; i < lr_nslots(rt); i++) {
        xl |= rt->slots[i] == MEK_ENGINE;
    }
    for (int sec : {LR_RIGHT_TORSO, LR_LEFT_TORSO}) {
        mek_section *s = &gl_E.d.locations[sec];
        if (xl) {
            for (uint16_t &slot : s->slots) {
                if (slot == MEK_ENGINE) {
                    slot = 0;
                }
            }
            continue;
        }
        int n = lr_nslots(s) < 2 ? lr_nslots(s) : 2;
        for (int i = 0; i < n; i++) {
            if (s->slots[i] != 0 && s->slots[i] != MEK_ENGINE) {
                lr_clear_into_list(s, s->slots[i]);
            }
            s->slots[i] = MEK_ENGINE;
        }
    }
    return LR_DONE;
}

static gl_op_result lr_sink_type(int, int)
{
    mek_loadout *d = &gl_E.d;
    lr_remove_band(LR_SINK_FIRST, LR_SINK_LAST, 9);
    gl_E.dbl = !gl_E.dbl;
    lr_set(&d->design[3], gl_E.dbl ? lr_sinks(d) * 2 : lr_sinks(d) / 2);
    ed_sync_sinks();
    return LR_DONE;
}

static gl_op_result lr_sink_add(int, int)
{
    mek_loadout *d = &gl_E.d;
    lr_set(&d->design[3], lr_sinks(d) + (gl_E.dbl ? 2 : 1));
    ed_sync_sinks();
    return LR_DONE;
}

static gl_op_result lr_sink_remove(int, int)
{
    mek_loadout *d = &gl_E.d;
    int per = gl_E.dbl ? 2 : 1;
    if (lr_sinks(d) / per < 11) {
        return LR_REFUSED;  // ten sinks is the minimum
    }
    lr_set(&d->design[3], lr_sinks(d) - per);
    ed_sync_sinks();
    return LR_DONE;
}

static gl_op_result lr_jet_add(int, int)
{
    mek_loadout *d = &gl_E.d;
    if (lr_jets(d) >= lr_walk(d)) {
        return LR_REFUSED;
    }
    lr_set(&d->design[2], lr_jets(d) + 1);
    int code = LR_JET_FIRST;
    while (code <= LR_JET_LAST && ed_count(code) > 0) {
        code++;
    }
    lr_push(code);
    return LR_DONE;
}

static gl_op_result lr_jet_remove(int, int)
{
    mek_loadout *d = &gl_E.d;
    if (lr_jets(d) == 0) {
        return LR_REFUSED;
    }
    lr_set(&d->design[2], lr_jets(d) - 1);
    lr_drop_top_jet();
    return LR_DONE;
}

// Light structure or armour: takes every code of the band out when any is present, else adds the first
// seven codes to the unassigned list.
static void lr_toggle_band(int first, int last, int added)
{
    if (lr_any_in(first, last)) {
        lr_remove_band(first, last, 9);
    } else {
        lr_push_band(first, added);
    }
}

static gl_op_result lr_structure_type(int, int)
{
    lr_toggle_band(LR_STRUCT_FIRST, LR_STRUCT_LAST, LR_STRUCT_ADDED);
    return LR_DONE;
}

static gl_op_result lr_armor_type(int, int)
{
    lr_toggle_band(LR_ARMOR_FIRST, LR_ARMOR_LAST, LR_ARMOR_ADDED);
    ed_trim_armor();
    return LR_DONE;
}

static gl_op_result lr_armor_more(int, int)
{
    if (gl_E.armor_half < INT32_MAX) {
        gl_E.armor_half++;
    }
    return LR_DONE;
}

static gl_op_result lr_armor_less(int, int)
{
    if (gl_E.armor_half <= 0) {
        return LR_REFUSED;
    }
    gl_E.armor_half--;
    ed_trim_armor();
    return LR_DONE;
}

int gl_is_torso(int sec)
{
    return sec == LR_RIGHT_TORSO || sec == LR_CENTER_TORSO || sec == LR_LEFT_TORSO;
}

int64_t ed_section_max(int sec)
{
    if (sec < 0 || sec >= GL_SECTIONS) {
        return 0;
    }
    return sec == LR_HEAD ? static_cast<int64_t>(LR_HEAD_MAX) : 2 * static_cast<int64_t>(gl_E.d.locations[sec].values[2]);
}

// The armour values of the selected section for a click on its front or rear (the rear of torso sections
// only); null when there is no such side.
static uint32_t *lr_armor_side(int rear)
{
    int sec = gl_E.armor_sec;
    if (sec < 0 || sec >= GL_SECTIONS || (rear && !gl_is_torso(sec))) {
        return nullptr;
    }
    return gl_E.d.locations[sec].values;
}

static gl_op_result lr_armor_add_point(int rear, int)
{
    uint32_t *v = lr_armor_side(rear);
    if (!v) {
        return LR_REFUSED;
    }
    int side = rear ? 1 : 0;
    int sec = gl_E.armor_sec;
    if (gl_armor_points(&gl_E.d) < ed_factor() && static_cast<int64_t>(v[0]) + v[1] < ed_section_max(sec)) {
        v[side]++;
        return LR_DONE;
    }
    if (gl_is_torso(sec) && v[1 - side] > 0) {
        v[1 - side]--;
        v[side]++;
        return LR_DONE;
    }
    return LR_REFUSED;
}

static gl_op_result lr_armor_remove_point(int rear, int)
{
    uint32_t *v = lr_armor_side(rear);
    int side = rear ? 1 : 0;
    if (!v || v[side] == 0) {
        return LR_REFUSED;
    }
    v[side]--;
    return LR_DONE;
}

// 1 when code is the code of an item entry of the edit.
static int lr_is_entry(int code)
{
    for (int i = 0; i < lr_nentries(&gl_E.d); i++) {
        if (gl_E.d.list[i].code == static_cast<uint32_t>(code)) {
            return 1;
        }
    }
    return 0;
}

static gl_op_result lr_weapon_add(int, int)
{
    int kinds[GL_WTAB_ROWS];
    int nkinds = gl_wtable(kinds);
    if (gl_E.sel_table < 0 || gl_E.sel_table >= nkinds) {
        return LR_REFUSED;
    }
    int kind = kinds[gl_E.sel_table];
    const gl_wtab_row *w = &GL_WTAB[kind];
    mek_loadout *d = &gl_E.d;
    int n = lr_nentries(d);
    int weapons = 0;
    for (int i = 0; i < n; i++) {
        weapons += d->list[i].code < MEK_EQUIPMENT_FIRST;
    }
    if (weapons >= LR_MAX_WEAPONS || n >= MEK_MAX_ENTRIES || gl_E.nun + w->crits > LR_UN_ROOM) {
        return LR_REFUSED;
    }
    int code = kind * 100 + 99;
    for (int i = 1; i <= 98; i++) {
        if (!lr_is_entry(kind * 100 + i) && ed_count(kind * 100 + i) == 0) {
            code = kind * 100 + i;
            break;
        }
    }
    int at = lr_nitems(d);
    memmove(&d->list[at + 1], &d->list[at], sizeof d->list[0] * static_cast<size_t>(n - at));
    d->list[at] = {static_cast<uint32_t>(code), UINT32_MAX};
    d->nitems = at + 1;
    for (int i = 0; i < w->crits; i++) {
        lr_push(code);
    }
    if (w->shots_per_ton > 0) {
        gl_add_ammo(at);
    }
    return LR_DONE;
}

// The selected design weapon's entry, -1 when none is selected. Only weapon entries (codes below 3500, as
// the weapon lines show them) can be selected.
static int lr_sel_weapon(void)
{
    int e = gl_E.sel_weapon;
    return e >= 0 && e < lr_nitems(&gl_E.d) && gl_E.d.list[e].code <= MEK_WEAPON_CODE_MAX ? e : -1;
}

static gl_op_result lr_weapon_delete(int, int)
{
    int e = lr_sel_weapon();
    if (e < 0) {
        return LR_REFUSED;
    }
    mek_loadout *d = &gl_E.d;
    int code = static_cast<int>(d->list[e].code);
    for (int i = 0; i < 40; i++) {
        ed_del_ammo(code);
    }
    ed_remove(code, 99);
    lr_list_drop(e);
    d->nitems--;
    gl_E.sel_weapon = -1;
    return LR_DONE;
}

static gl_op_result lr_ammo_add(int, int)
{
    int e = lr_sel_weapon();
    return lr_result(e >= 0 && gl_add_ammo(e));
}

static gl_op_result lr_ammo_delete(int, int)
{
    int e = lr_sel_weapon();
    return lr_result(e >= 0 && ed_del_ammo(static_cast<int>(gl_E.d.list[e].code)));
}

static gl_op_result lr_sprx(int, int)
{
    if (gl_E.equip_mass != 0) {
        ed_remove(LR_SPRX, 99);
        gl_E.equip_mass = 0;
        return LR_DONE;
    }
    int64_t ton = lr_ton(&gl_E.d);
    gl_E.equip_mass = lr_int(lr_sprx_tons(ton));
    if (ton * 4 >= 50) {
        for (int i = 0; i < gl_E.equip_mass && lr_push(LR_SPRX); i++) {
        }
    }
    return LR_DONE;
}

static gl_op_result lr_actuator(int section, int hand)
{
    return lr_result(ed_toggle_actuator(section, hand));
}

static gl_op_result lr_crit_remove(int slot, int)
{
    int sec = gl_E.crit_sec;
    if (sec < 0 || sec >= GL_SECTIONS) {
        return LR_REFUSED;
    }
    mek_section *s = &gl_E.d.locations[sec];
    if (slot < 0 || slot >= lr_nslots(s)) {
        return LR_REFUSED;
    }
    int code = s->slots[slot];
    if (code >= LR_FIXED_FIRST && code <= LR_FIXED_LAST) {
        return {0, LR_MSG_FIXED};
    }
    if (code == 0) {
        return LR_REFUSED;
    }
    if (code >= LR_JET_BAND) {
        // Jets, structure, armour and ammunition leave one slot at a time.
        s->slots[slot] = 0;
        lr_push(code);
        return LR_DONE;
    }
    for (mek_section &other : gl_E.d.locations) {
        lr_clear_into_list(&other, code);
    }
    return LR_DONE;
}

static gl_op_result lr_crit_place(int, int)
{
    int sec = gl_E.crit_sec;
    int i = gl_E.sel_un;
    gl_E.sel_un = -1;
    if (sec < 0 || sec >= GL_SECTIONS || i < 0 || i >= gl_E.nun) {
        return LR_REFUSED;
    }
    int code = gl_E.un[i];
    if (code >= LR_JET_BAND && code <= LR_JET_BAND_LAST &&
        (sec == LR_HEAD || sec == LR_RIGHT_ARM || sec == LR_LEFT_ARM)) {
        return {0, LR_MSG_JETS};
    }
    int want = 0;
    for (int k = 0; k < gl_E.nun; k++) {
        want += gl_E.un[k] == code;
    }
    if (code >= MEK_AMMO_BASE) {
        want = 1;
    }
    mek_section *s = &gl_E.d.locations[sec];
    int empty = 0;
    for (int k = 0; k < lr_nslots(s); k++) {
        empty += s->slots[k] == 0;
    }
    if (empty < want) {
        return {0, LR_MSG_ROOM};
    }
    int placed = 0;
    for (int k = 0; k < lr_nslots(s) && placed < want; k++) {
        if (s->slots[k] == 0) {
            s->slots[k] = static_cast<uint16_t>(code);
            placed++;
        }
    }
    for (int k = gl_E.nun - 1; k >= 0 && placed > 0; k--) {
        if (gl_E.un[k] == code) {
            lr_un_drop(k);
            placed--;
        }
    }
    return LR_DONE;
}

typedef gl_op_result (*lr_op_fn)(int a, int b);

// By gl_op.
static const lr_op_fn LR_OPS[GL_OP_COUNT] = {
    lr_faster,         lr_slower,          lr_engine_type,     lr_sink_type,          lr_sink_add,
    lr_sink_remove,    lr_jet_add,         lr_jet_remove,      lr_structure_type,     lr_armor_type,
    lr_armor_more,     lr_armor_less,      lr_armor_add_point, lr_armor_remove_point, lr_weapon_add,
    lr_weapon_delete,  lr_ammo_add,        lr_ammo_delete,     lr_sprx,               lr_actuator,
    lr_crit_remove,    lr_crit_place,
};

gl_op_result ed_op(int op, int a, int b)
{
    if (op < 0 || op >= GL_OP_COUNT) {
        return LR_REFUSED;
    }
    return LR_OPS[op](a, b);
}

int ed_unassigned_distinct(int k)
{
    for (int i = 0; i < gl_E.nun; i++) {
        int first = 1;
        for (int j = 0; j < i && first; j++) {
            first = gl_E.un[j] != gl_E.un[i];
        }
        if (first && k-- == 0) {
            return i;
        }
    }
    return -1;
}

// Names and the weapon list

const char *gl_item_name(int64_t code, char *buf)
{
    int kind = gl_weapon_kind(code);
    if (kind >= 0) {
        snprintf(buf, GL_ITEM_NAME_SIZE, "%s #%u", GL_WTAB[kind].name, static_cast<unsigned>(code % 100));
        return buf;
    }
    int ammo_kind = code >= MEK_AMMO_BASE ? gl_weapon_kind(code - MEK_AMMO_BASE) : -1;
    if (ammo_kind >= 0) {
        snprintf(buf, GL_ITEM_NAME_SIZE, "%s ammo", GL_WTAB[ammo_kind].name);
        return buf;
    }
    if (code < 0 || code > UINT32_MAX) {
        code = 0;  // no item
    }
    const char *name = mek_item_name(static_cast<mek_item_code>(code), buf, GL_ITEM_NAME_SIZE);
    if (name != buf) {
        snprintf(buf, GL_ITEM_NAME_SIZE, "%s", name);
    }
    return buf;
}

int gl_wtable(int *out)
{
    int n = 0;
    for (int kind : VKR_WEAPONS_TABLE) {
        if ((kind == LR_NUKE && !g_cheat_weapon1) || (kind == LR_TORPEDO && !g_cheat_weapon2)) {
            continue;
        }
        out[n++] = kind;
    }
    return n;
}

// Variants and the dump

int gl_mekdir(char *out, size_t size)
{
    if (!g_dir[0] || !out || size == 0) {
        return -1;
    }
    kz7_dir *dir = kz7_opendir(g_dir);
    if (!dir) {
        return -1;
    }
    int rc = -1;
    for (const char *name = kz7_readdir(dir); name; name = kz7_readdir(dir)) {
        if (kz7_stricmp(name, "mek") != 0) {
            continue;
        }
        int n = snprintf(out, size, "%s/%s", g_dir, name);
        if (n > 0 && static_cast<size_t>(n) < size && kz7_is_dir(out)) {
            rc = 0;
            break;
        }
    }
    kz7_closedir(dir);
    if (rc != 0) {
        out[0] = '\0';
    }
    return rc;
}

void vkr_prj_path(char *out, size_t size)
{
    if (dp_resolve("KZ7.PRJ", out, size) != 0) {
        snprintf(out, size, "%s/%s", g_dir, "KZ7.PRJ");
    }
}

// 1 for a user variant's name: a chassis code of three letters or digits, two digits, "usr" (any case).
int gl_user_variant(const char *name)
{
    if (strlen(name) != 8 || kz7_stricmp(name + 5, "usr") != 0) {
        return 0;
    }
    for (int i = 0; i < 5; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (i < 3 ? !isalnum(c) : !isdigit(c)) {
            return 0;
        }
    }
    return 1;
}

int load_mek(const char *name, mek_loadout *loadout)
{
    memset(loadout, 0, sizeof *loadout);
    // A variant's name is a record name: one with a path separator or a drive colon (from a damaged
    // career file, say) would name a file outside the MEK folders, so it names nothing.
    if (!name || !name[0] || strpbrk(name, "/\\:")) {
        return -1;
    }
    char up[16];
    size_t n = strnlen(name, sizeof up - 1);
    for (size_t i = 0; i < n; i++) {
        up[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    }
    up[n] = '\0';
    char path[DP_PATH_MAX];
    vkr_prj_path(path, sizeof path);
    prj_archive *archive = prj_open(path, nullptr, 0);
    // The archive's record, else the loose file "MEK\NAME.MEK" of any data root (the lab's folder below
    // the install folder among them).
    int rc = mek_load(archive, up, loadout);
    if (archive) {
        prj_close(archive);
    }
    return rc == 0 ? 0 : -1;
}

// Tons in hundredths, to the nearest with halves to even.
static long long lr_hundredths(double tons)
{
    return llrint(tons * 100);
}

int gl_lab_dump(const char *list)
{
    const size_t NAME_MAX_CHARS = 63;
    const char *p = list ? list : "";
    while (*p) {
        size_t len = strcspn(p, ",");
        if (len > 0) {
            char name[NAME_MAX_CHARS + 1];
            size_t n = len < NAME_MAX_CHARS ? len : NAME_MAX_CHARS;
            memcpy(name, p, n);
            name[n] = '\0';
            mek_loadout d;
            mass_record r;
            if (load_mek(name, &d) != 0) {
                printf("%s missing\n", name);
            } else {
                gl_masses(&d, &r);
                printf("%s ton %lld used %lld rating %d xl %d engine %lld gyro %lld cockpit %lld sinks %lld count %d dbl %d "
                       "jets %lld njets %d internal %lld armor %lld weapons %lld ammo %lld equip %lld\n",
                       name, lr_hundredths(static_cast<double>(lr_ton(&d))), lr_hundredths(r.total), r.rating, r.xl,
                       lr_hundredths(r.engine), lr_hundredths(r.gyro), lr_hundredths(r.cockpit),
                       lr_hundredths(r.sinks), r.eff_sinks, r.dbl, lr_hundredths(r.jets), r.njets,
                       lr_hundredths(r.internal), lr_hundredths(r.armor), lr_hundredths(r.weapons),
                       lr_hundredths(r.ammo), lr_hundredths(r.equip));
            }
        }
        p += len;
        if (*p == ',') {
            p++;
        }
    }
    fflush(stdout);
    return 0;
}
