// combat -- the rules of one war machine: loadout set-up, weapon cycles and jump jets, damage and critical
// hits, heat.
#include "combat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mek.h"

// Runs the combat state of a combat_unit record. combat_init fills it from a loadout; trigger or
// AI calls start bursts, combat_tick advances weapon timers and then heat, and released rounds
// wait in each weapon's queue until combat_next_projectile_h or combat_fire takes them. Damage
// from hits, collisions and falls meets in apply_damage, which leads on to critical hits and lost
// locations. Time comes in as seconds and is turned into ticks, 182 to the second. Planet and
// auto-eject settings are shared by all units, and the planet must be set before combat_init,
// which scales the heat sinks by its temperature.
combat_planet g_planet = {1.0f, 0, 100000.0f, 0};
// A positive entry replaces the table's heat per round in release_heat; zero leaves the table
// value in force.
float combat_test_wheat[64];
// The stamp of the round most recently taken by combat_next_projectile_h: the firing slot's
// timer_prev at the moment of release.
float combat_last_age;
// Zero makes apply_damage return before it changes anything or draws a random number; combat_hit
// still adds its target heat.
int32_t combat_damage_live = 1;

// Read by ammo_pilot and heat_cook_off; in both it decides whether the player's pilot leaves,
// while AI pilots do so regardless.
static int32_t g_auto_eject;
// The source word of the damage log; entry points other than projectile hits
// set theirs around the call.
static const char *combat_damage_src = "weapon";
// Whether KZ7_DAMAGE_LOG is set: -1 until the first damage event reads it.
static int g_damage_log = -1;

// Puts the file's shared state back to its initial values. Setting g_damage_log to -1 makes the
// next damage event read the environment again. Unit records are not touched.
void combat_reset(void)
{
    g_planet = {1.0f, 0, 100000.0f, 0};
    memset(combat_test_wheat, 0, sizeof combat_test_wheat);
    combat_last_age = 0.0f;
    combat_damage_live = 1;
    g_auto_eject = 0;
    combat_damage_src = "weapon";
    g_damage_log = -1;
}

// ---------------------------------------------------------------------------
// Helpers

// A count from a record built elsewhere, bounded to the array it counts.
static int bounded(int32_t n, int cap)
{
    // Negative counts become 0, so loops over them do not run: with a cap of 10, -1 gives 0 and 12
    // gives 10.
    return n < 0 ? 0 : (n > cap ? cap : n);
}

static const sim_weapon *row_of(int kind)
{
    // Null for a kind outside the table; callers test for it before they use the row.
    return (kind >= 0 && kind < SIM_WEAPON_KINDS) ? &sim_weapons[kind] : nullptr;
}

static int is_location(int loc)
{
    // Locations are numbered from 1, while the per-location arrays start at 0; a number that
    // passes here is used as loc - 1.
    return loc >= 1 && loc <= MSIM_LOCATIONS;
}

// A weapon slot's location (index 0..7) is standing: structure left and not destroyed.
static int location_up(const combat_unit *u, int index)
{
    return index >= 0 && index < MSIM_LOCATIONS && u->structure[index] > 0.0f && !u->loc_destroyed[index];
}

// Wraps an angle in degrees into -180..180; a NaN or infinite angle gives NaN.
static float wrap_180(float a)
{
    // The negated test also sends NaN to fmodf. Reducing large angles first matters because
    // subtracting 360 from a huge float may not change it, and the loops below would never end.
    // Within 540 either way a single step is enough: 270 becomes -90, and 725 is first cut to 5.
    if (!(fabsf(a) <= 540.0f)) {
        a = fmodf(a, 360.0f);
    }
    while (a > 180.0f) {
        a -= 360.0f;
    }
    while (a < -180.0f) {
        a += 360.0f;
    }
    return a;
}

// The heat one round adds to its firing unit.
static float release_heat(int kind)
{
    // The override table has 64 entries, hence its own bound. An unknown kind adds no heat.
    if (kind >= 0 && kind < 64 && combat_test_wheat[kind] > 0.0f) {
        return combat_test_wheat[kind];
    }
    const sim_weapon *w = row_of(kind);
    return w ? w->heat : 0.0f;
}

// ---------------------------------------------------------------------------
// Set-up and queries

// Equipment categories of the rating and their multipliers (only the first
// 21 are used); an entry with its top bit set is subtracted.
static const uint16_t rating_mult[23] = {1, 1, 0xFFC4, 0xFFC4, 0xFFCE, 1, 1, 1, 1, 1, 1, 1,
                                         1, 1, 2,      0,      2,      3, 2, 1, 1, 0, 0};
// Rating of a weapon by row (item code / 100).
static const uint16_t rating_weapon[32] = {183, 137, 91, 46,  51,  34, 17,  74,  49,  25, 2,
                                           228, 42,  82, 123, 157, 74, 144, 247, 329, 4,  228,
                                           166, 51,  21, 177, 74,  16, 50,  40,  0,   0};

// The rating's category of an equipment code above 5000.
static int rating_category(uint32_t code)
{
    // The tests run from the highest limit down and are strict, so 6000 falls in category 18 and
    // 6001 in 19.
    if (code > 9000) {
        return 22;
    }
    if (code > 8000) {
        return 21;
    }
    if (code > 7000) {
        return 20;
    }
    if (code > 6000) {
        return 19;
    }
    if (code > 5900) {
        return 18;
    }
    // Codes 5001 to 5900 fall into groups of fifty, 0 to 17: 5050 gives 0 and 5051 gives 1. A code
    // of 5000 or less would wrap in the unsigned subtraction, so the caller filters those out
    // first.
    return static_cast<int>((code - 5001) / 50);
}

// Sums tonnage, armour, structure values, equipment and weapons. The equipment counters run on
// through the location loop, so an item is added again on each later pass: one of category 0 in
// the first location of a 50-ton design adds 50 there and another 50 for every location after it.
int32_t combat_mek_rating(const mek_loadout *lo)
{
    if (!lo) {
        return 0;
    }
    // Unsigned so that the 32-bit sums wrap as the rating's arithmetic does.
    const uint32_t tons = lo->design[0];
    uint32_t rating = tons;
    uint32_t armour = 0;
    uint32_t items = 0;
    uint32_t counted[23] = {0};
    for (int l = 0; l < MEK_LOCATIONS; l++) {
        const mek_section &s = lo->locations[l];
        int n = bounded(s.nslots, MEK_SLOTS);
        if (n > 0) {
            // Armour is weighted by the number of slots in use, so a section without slots adds
            // none.
            armour += (s.values[0] + s.values[1]) * static_cast<uint32_t>(n);
            for (int i = 0; i < n; i++) {
                if (s.slots[i] > 5000) {
                    counted[rating_category(s.slots[i])]++;
                    items++;
                }
            }
        }
        // The counters, A and B are not reset between locations.
        for (int j = 20; j >= 0; j--) {
            if (counted[j] == 0) {
                continue;
            }
            uint32_t m = rating_mult[j];
            // Subtracted entries are not multiplied by the tonnage. The value is taken as
            // unsigned: 0xFFC4 is 65476, and subtracting it raises the low 16 bits, which are all
            // combat_init keeps, by 60.
            if (m & 0x8000u) {
                rating -= counted[j] * m;
            } else {
                rating += counted[j] * m * tons;
            }
        }
        // Categories 21 and 22 lie outside the loop above. They count as items, and a single item
        // of category 21 found so far doubles the whole item term.
        rating += armour + s.values[2] + (counted[21] ? 2 * items : items);
    }
    // At most the first ten entries are rated; a negative count leaves the loop without a pass.
    int n = lo->nitems < 10 ? lo->nitems : 10;
    for (int i = 0; i < n; i++) {
        // A code that reads as negative indexes nothing.
        int32_t code = static_cast<int32_t>(lo->list[i].code);
        // 3199 is the last code whose row, 31, is inside the 32-entry table. Code 1203 reads row
        // 12 and adds 42.
        if (code >= 0 && code <= 3199) {
            rating += rating_weapon[code / 100];
        }
    }
    return static_cast<int32_t>(rating);
}

// Heat-sink factor of the medium difficulty by temperature band.
static int medium_band_factor(int t)
{
    if (t < -99) {
        return 250;
    }
    if (t < -30) {
        return 100;
    }
    if (t <= 50) {
        return 50;
    }
    return 45;
}

// Uses the same limits as medium_band_factor, and the two must stay in step. The limits themselves
// belong to the milder band: -99 is band 1, -30 and 50 are band 2, 51 is band 3.
static int band_of(int t)
{
    return t < -99 ? 0 : (t < -30 ? 1 : (t <= 50 ? 2 : 3));
}

// Heat-sink factor of difficulty (0 easy, 1 medium, 2 hard; others 50).
static int difficulty_factor(int difficulty, int t)
{
    static const int easy[4] = {350, 140, 70, 70};
    static const int hard[4] = {225, 67, 45, 36};
    switch (difficulty) {
    case 0:
        return easy[band_of(t)];
    case 1:
        return medium_band_factor(t);
    case 2:
        return hard[band_of(t)];
    default:
        return 50;
    }
}

// Table 0 ignores kind and gives the medium factor. For any other table kind is the difficulty, so
// kind 2 at temperature 20 gives 45.
float combat_sink_rate(int table, int kind, int temperature)
{
    if (table == 0) {
        return static_cast<float>(medium_band_factor(temperature));
    }
    return static_cast<float>(difficulty_factor(kind, temperature));
}

// Takes out the medium factor that combat_init put in and applies the chosen one; at temperature
// 20, easy turns 50 into 70, which is 1.4 times the cooling. This holds only if the planet
// temperature is the one used by combat_init and the call is made once, since a second call would
// divide by the medium factor again.
void combat_set_player_difficulty(combat_unit *u, int difficulty)
{
    if (!u) {
        return;
    }
    int t = g_planet.temperature;
    u->heat_sink = u->heat_sink / static_cast<float>(medium_band_factor(t));
    u->heat_sink = u->heat_sink * static_cast<float>(difficulty_factor(difficulty, t));
}

float combat_armor_mult(int is_player, int side, int difficulty)
{
    static const float OTHER[3] = {1.0f, 3.0f, 4.0f};
    static const float SIDE[3] = {3.0f, 3.0f, 4.0f};
    if (is_player) {
        return 4.0f;
    }
    // A difficulty outside 0 to 2 is treated as hard, which also keeps the table index in range.
    int d = (difficulty < 0 || difficulty > 2) ? 2 : difficulty;
    return side != 0 ? OTHER[d] : SIDE[d];
}

// Scales the armour and its recorded maxima together so that their ratio holds, apart from the
// maxima losing their fraction. Structure is not scaled. Calls compound: factors 3 and then 4
// leave armor_mult twelve times as large.
void combat_set_armor_mult(combat_unit *u, float factor)
{
    if (!u) {
        return;
    }
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        u->armor_front[l] = u->armor_front[l] * factor;
        u->armor_rear[l] = u->armor_rear[l] * factor;
        u->armor_front_max[l] = sim_trunc_sat(static_cast<float>(u->armor_front_max[l]) * factor);
        u->armor_rear_max[l] = sim_trunc_sat(static_cast<float>(u->armor_rear_max[l]) * factor);
    }
    u->armor_mult = u->armor_mult * factor;
}

void combat_set_planet(const combat_planet *planet)
{
    if (!planet) {
        return;
    }
    g_planet = *planet;
    // burn_accel divides by the damping, so zero, negative and NaN values are replaced by the
    // default.
    if (!(g_planet.jet_damping > 0.0f)) {
        g_planet.jet_damping = 100000.0f;
    }
}

void combat_set_auto_eject(int on)
{
    g_auto_eject = on ? 1 : 0;
}

int combat_auto_eject(void)
{
    return g_auto_eject;
}

int combat_health(const combat_unit *u)
{
    if (!u) {
        return 0;
    }
    float sum = 0.0f;
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        sum = sum + u->armor_front[l] + u->armor_rear[l] + u->structure[l];
    }
    // The fraction is dropped once, from the total: 10.6 and 5.6 count as 16, not 15.
    return sim_trunc_sat(sum);
}

int combat_out_of_weapons(const combat_unit *u)
{
    if (!u) {
        return 0;
    }
    int n = bounded(u->weapon_count, COMBAT_MAX_WEAPONS);
    // A unit that never had a weapon does not count as having run out of them.
    if (n == 0) {
        return 0;
    }
    for (int i = 0; i < n; i++) {
        if (u->weapons[i].state != COMBAT_GONE) {
            return 0;
        }
    }
    return 1;
}

int combat_has_sprx(const combat_unit *u)
{
    if (!u) {
        return 0;
    }
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        // Scans the whole slot array, not just the live part; this works because unused slots hold
        // 0 and remove_slot clears the one it frees. An item lost to a critical hit is therefore
        // no longer found.
        for (int i = 0; i < COMBAT_SLOTS; i++) {
            if (u->crit_slots[l][i] >= 5000 && u->crit_slots[l][i] <= 5049) {
                return 1;
            }
        }
    }
    return 0;
}

// The first location index, in location and slot order, whose live critical
// slots hold code; 2 (the centre torso) when none does.
static int weapon_location(const combat_unit *u, uint32_t code)
{
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        for (int i = 0; i < u->slot_count[l]; i++) {
            if (u->crit_slots[l][i] == code) {
                return l;
            }
        }
    }
    return 2;
}

// Weapon slots from the item list, each with the bins of every ammunition
// entry that feeds its code.
static void add_weapons(combat_unit *u, const mek_loadout *lo)
{
    // The list holds the weapon entries first and the ammunition entries right after them, so the
    // ammunition count is limited to the room the weapons leave.
    int nitems = bounded(lo->nitems, MEK_MAX_ENTRIES);
    int nammo = bounded(lo->nammo, MEK_MAX_ENTRIES - nitems);
    for (int k = 0; k < nitems && u->weapon_count < COMBAT_MAX_WEAPONS; k++) {
        // A code that reads as negative is no weapon (it would index below the tables).
        int32_t code = static_cast<int32_t>(lo->list[k].code);
        // The hundreds of a code give the weapon kind, so 1203 is kind 12. Codes that are exact
        // hundreds make no slot.
        if (code < 0 || code >= 3500 || code % 100 == 0) {
            continue;
        }
        const sim_weapon *row = &sim_weapons[code / 100];
        int slot = u->weapon_count++;
        combat_weapon *w = &u->weapons[slot];
        w->kind = code / 100;
        w->code = code;
        w->state = COMBAT_READY;
        // Looked up by code alone, so two entries with the same code get the same location.
        w->location = weapon_location(u, static_cast<uint32_t>(code));
        w->target = -2;
        // -1 marks a weapon that needs no ammunition. Others start at 0 and gain the rounds of
        // each bin below, so one without a bin stays empty and combat_trigger_mask will not fire
        // it.
        w->ammo = row->per_ton == -1 ? -1 : 0;
        // All bins of a slot are added in one run, so bin_first and bin_count describe a
        // contiguous range, which spend_bin_round depends on.
        w->bin_first = u->bin_count;
        for (int a = 0; a < nammo && u->bin_count < COMBAT_MAX_BINS; a++) {
            const mek_entry &e = lo->list[nitems + a];
            // An ammunition entry names the weapon code it feeds in arg. If several slots share
            // that code, each gets its own bin from the entry.
            if (e.arg != static_cast<uint32_t>(code)) {
                continue;
            }
            combat_bin *b = &u->bins[u->bin_count++];
            b->code = static_cast<int32_t>(e.code);
            b->weapon = slot;
            // A bin holds per_ton bursts of rounds each: 2 rounds and a per_ton of 50 make 100.
            b->rounds = static_cast<int16_t>(row->rounds * row->per_ton);
            if (w->ammo != -1) {
                w->ammo += b->rounds;
            }
            w->bin_count++;
        }
    }
}

// Returns 0, or -1 for a null record, a missing name or a loadout that cannot be read. In the last
// two cases the record has still been cleared and given its defaults, but has no armour, structure
// or weapons.
int combat_init(combat_unit *u, prj_archive *archive, const char *name)
{
    if (!u) {
        return -1;
    }
    memset(u, 0, sizeof *u);
    if (name) {
        // Copies at most one byte less than the field, so the zero written by memset ends the
        // name.
        size_t n = strnlen(name, sizeof u->name - 1);
        memcpy(u->name, name, n);
    }
    // Every record starts from the same seed, so the draws made from the unit's own generator
    // repeat from run to run for the same events.
    u->seed = 0x9E3779B9u;
    u->target = -2;
    u->move_factor = 1.0f;
    u->armor_mult = 1.0f;

    // The loadout is read whole before anything of it enters the record.
    mek_loadout lo;
    if (!name || mek_load(archive, name, &lo) != 0) {
        return -1;
    }
    if (getenv("KZ7_DEBUG_LOADOUT")) {
        fprintf(stderr, "loadout %s: %d items, %d ammo bins, '%s'\n", name, lo.nitems, lo.nammo, lo.name);
    }

    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        const mek_section &s = lo.locations[l];
        const int32_t front = static_cast<int32_t>(s.values[0]);
        const int32_t rear = static_cast<int32_t>(s.values[1]);
        u->armor_front[l] = static_cast<float>(front);
        u->armor_rear[l] = static_cast<float>(rear);
        u->structure[l] = static_cast<float>(static_cast<int32_t>(s.values[2]));
        u->armor_front_max[l] = front;
        u->armor_rear_max[l] = rear;
        u->slot_count[l] = bounded(s.nslots, COMBAT_SLOTS);
        // Slots past the used count stay 0, so the live slots are always the first ones.
        for (int i = 0; i < u->slot_count[l]; i++) {
            u->crit_slots[l][i] = s.slots[i];
        }
    }

    // The product is formed in 64 bits so it cannot overflow before the division. The result is
    // heat removed per tick: 10 sinks at factor 50 give 500 / 65536, about 0.0076 a tick or 1.39 a
    // second.
    const int64_t sinks = static_cast<int32_t>(lo.design[3]);
    u->heat_sink = static_cast<float>(sinks * medium_band_factor(g_planet.temperature)) / 65536.0f;

    // Only the low 16 bits of the rating are kept.
    u->rating = static_cast<uint16_t>(static_cast<uint32_t>(combat_mek_rating(&lo)) & 0xffffu);
    u->tons = static_cast<int32_t>(lo.design[0]);
    u->jets = static_cast<int32_t>(lo.design[2]);
    const int32_t walk = static_cast<int32_t>(lo.design[1]);
    // Thrust follows the ratio of jets to walking speed: 3 jets with a walk of 6 give 0.0592. A
    // walk of zero would divide by zero and gives no thrust instead.
    u->jet_thrust = walk != 0 ? static_cast<float>(u->jets) / static_cast<float>(walk) * 0.1184f : 0.0f;
    // Burning takes 182 units a second, so a full 1820 lasts ten seconds. Negative values are
    // reserved for jets that have been lost.
    u->jet_fuel = u->jets > 0 ? 1820.0f : 0.0f;

    // Must come after the critical slots are filled, because weapon_location searches them.
    add_weapons(u, &lo);
    return 0;
}

// ---------------------------------------------------------------------------
// Damage: the location routine, critical hits, destroying locations

static void destroy_location(combat_unit *u, int loc);
// Declared ahead because the damage routines call each other: a critical hit can blow ammunition,
// which can destroy a location, which hits every slot in it. The loc_destroyed flag ends the
// recursion.
static void critical_hit(combat_unit *u, int loc, int slot, int flags, uint32_t *seed);

static int damage_log_on(void)
{
    if (g_damage_log < 0) {
        g_damage_log = getenv("KZ7_DAMAGE_LOG") != nullptr;
    }
    return g_damage_log;
}

static const char *who(const combat_unit *u)
{
    return u->is_player ? "player" : "ai";
}

// The pilot leaves the unit: on an airless planet the ejection is aborted.
static void eject(combat_unit *u)
{
    u->ejected = g_planet.airless ? 2 : 1;
    u->dead = 1;
}

// Removes live slot i of location index l: the later slots move down.
static void remove_slot(combat_unit *u, int l, int i)
{
    // Keeps the live slots packed at the front, as the other routines expect. Slot numbers above i
    // change, so a number held across this call may name another item.
    int n = bounded(u->slot_count[l], COMBAT_SLOTS);
    // An ammunition explosion may have destroyed the location, emptying it.
    if (i < 0 || i >= n) {
        return;
    }
    for (int k = i; k < n - 1; k++) {
        u->crit_slots[l][k] = u->crit_slots[l][k + 1];
    }
    // The freed tail slot must read 0, since combat_has_sprx looks past the live count.
    u->crit_slots[l][n - 1] = 0;
    u->slot_count[l] = n - 1;
}

static void report_crit(combat_unit *u, uint32_t code)
{
    // Only the player's losses are listed; once the list is full, further ones are not recorded.
    if (u->is_player && u->crit_report_count >= 0 && u->crit_report_count < COMBAT_REPORTS) {
        u->crit_report[u->crit_report_count++] = code;
    }
}

// The pilot after an ammunition explosion.
static void ammo_pilot(combat_unit *u)
{
    // The setting matters only for the player: with it off the player stays in the machine, while
    // a living AI unit ejects in both branches. eject sets dead, so intact must be decided from
    // the value dead had before. An invulnerable player is left alone.
    if (g_auto_eject) {
        if (u->dead) {
            u->intact = 1;
        } else if (u->is_player) {
            if (!u->invulnerable) {
                eject(u);
                u->intact = g_planet.airless ? 0 : 1;
            }
        } else {
            eject(u);
            u->intact = 0;
        }
    } else if (!u->is_player) {
        if (u->dead) {
            u->intact = 1;
        } else {
            eject(u);
            u->intact = 0;
        }
    }
}

// A critical hit on ammunition: every bin of the code, until one feeds an
// empty weapon; bins of weapons that still have rounds explode.
static void ammo_critical(combat_unit *u, int loc, int slot, uint32_t code, int flags)
{
    // Works through the bins in order. With flags 0, a weapon fed by two bins of 100 rounds drops
    // from 200 to 100 at the first bin and to 0 at the second, and each bin explodes for 100 times
    // the weapon's damage. With bit 0 set the bins are emptied without exploding, so the loss of a
    // location does not set off its ammunition.
    const int l = loc - 1;
    int nb = bounded(u->bin_count, COMBAT_MAX_BINS);
    int nw = bounded(u->weapon_count, COMBAT_MAX_WEAPONS);
    for (int b = 0; b < nb; b++) {
        combat_bin *bin = &u->bins[b];
        if (static_cast<uint32_t>(bin->code) != code) {
            continue;
        }
        if (bin->weapon < 0 || bin->weapon >= nw) {
            continue;
        }
        combat_weapon *w = &u->weapons[bin->weapon];
        // Ends the whole search, not just this bin; a weapon that is already empty or has been
        // jettisoned therefore cannot explode.
        if (w->ammo <= 0) {
            break;
        }
        w->ammo -= bin->rounds;
        // A weapon whose last bin is gone is empty: -1 would read as a weapon
        // that needs no ammunition.
        const int empty = w->ammo <= 0;
        if (empty) {
            w->ammo = 0;
            w->state = COMBAT_GONE;
            w->shots = 0;
        }
        const int allowed = empty ? flags == 0 : (flags & 1) == 0;
        if (bin->rounds != 0 && allowed) {
            const float dmg = static_cast<float>(bin->rounds) * combat_weapon_damage(w->kind);
            u->structure[l] = u->structure[l] - dmg;
            if (damage_log_on()) {
                fprintf(stderr, "damage ammo %s %s loc %d %.3f\n", who(u), u->name, loc,
                        static_cast<double>(dmg));
            }
            u->ammo_blown = 1;
            u->ammo_blown_loc = loc;
            if (u->is_player) {
                u->crit_alert = 1;
            }
            if (u->structure[l] < 0.0f) {
                u->structure[l] = 0.0f;
                // Clearing the code first matters because destroy_location hits every slot of this
                // location again and would otherwise come back to the same ammunition.
                if (slot < COMBAT_SLOTS) {
                    u->crit_slots[l][slot] = 0;
                }
                destroy_location(u, loc);
            }
            ammo_pilot(u);
        }
        // Done for bins that did not explode too, so their rounds cannot be spent or blown later.
        bin->rounds = 0;
    }
}

// Wear of an actuator, the gyro or the engine: the movement factor falls by
// a tenth and stays at 0.4 or above, unless it drops below 0.
static void wear_movement(combat_unit *u)
{
    // From 1.0 the factor goes to about 0.9, 0.8 and so on; the sixth hit would give 0.39996 and
    // is raised to 0.4, where it then stays. A factor already at 0 from a lost leg goes below 0
    // here and is put back to 0, so wear never restores movement.
    float f = u->move_factor - 0.1000061f;
    if (f < 0.0f) {
        f = 0.0f;
    } else if (f < 0.4f && f != 0.0f) {
        f = 0.4f;
    }
    u->move_factor = f;
}

// A critical hit on equipment; 1 when the hit passed on to another slot (the
// slot itself then stays).
static int equipment_critical(combat_unit *u, int loc, uint32_t code, int flags, uint32_t *seed)
{
    const int l = loc - 1;
    // The last digit is dropped, so 5807 is handled as 5800.
    const uint32_t h = code - code % 10;
    if (!flags) {
        // Decides what the player is told about. 5750 is left out of the list, and a sink is
        // reported only while some cooling is left.
        const int named = h >= 5300 && h <= 5900 && h % 50 == 0 && h != 5750;
        if (named || h == 7000 || (h == 6000 && u->heat_sink != 0.0f)) {
            report_crit(u, code);
        }
    }
    switch (h) {
    case 5500:
    case 5550:
    case 5600:
    case 5650:
    case 5850:
        wear_movement(u);
        return 0;
    // Also takes the jets away for good: a fuel of -2 fails the tests for zero or more in
    // regenerate, combat_jets and combat_jets_firing, so it is neither burned nor refilled.
    case 5800:
        wear_movement(u);
        u->jets = 0;
        u->gyro_lost = 1;
        u->jet_thrust = 0.0f;
        u->jet_fuel = -2.0f;
        return 0;
    case 5750:
        u->dead = 1;
        return 0;
    // Fatal only on an airless planet; elsewhere the slot is simply lost.
    case 5900:
        if (g_planet.airless) {
            u->dead = 1;
        }
        return 0;
    case 5700:
        u->sensor_hits++;
        return 0;
    case 6000:
        // A sink's share is taken off; what is left never goes below 0.
        if (u->heat_sink > 0.0f) {
            // The amount is 50 / 65536, the share of one sink at temperature factor 50.
            u->heat_sink = u->heat_sink - 0.000762939453125f;
        }
        if (!(u->heat_sink > 0.0f)) {
            u->heat_sink = 0.0f;
        }
        return 0;
    case 7000:
        if (u->jets > 0) {
            // One jet's share is taken before the count drops: 4 jets at 0.1184 become 3 at
            // 0.0888. The last jet takes all the remaining thrust, and the fuel is then marked as
            // lost.
            u->jet_thrust = u->jet_thrust - u->jet_thrust / static_cast<float>(u->jets);
            u->jets--;
            if (u->jets == 0) {
                u->jet_fuel = -2.0f;
            }
        } else {
            u->jet_thrust = 0.0f;
        }
        return 0;
    case 8000:
    case 9000:
        // The pass-on below calls critical_hit with bit 0 set, so a second piece of this kind
        // stops here and the hit moves at most once. The slot being hit is still live, so the slot
        // count used as a divisor is at least 1.
        if (flags & 1) {
            return 0;
        }
        // Light structure and armour pass the hit on once, silently.
        critical_hit(u, loc, sim_rand(seed) % bounded(u->slot_count[l], COMBAT_SLOTS), 1, seed);
        // Tells critical_hit to leave the slot in place: the piece that passed the hit on is not
        // used up.
        return 1;
    default:
        if (h >= 5300 && h <= 5450) {
            u->arm_hits++;
        }
        return 0;
    }
}

// A critical hit on slot `slot` of location loc. flags bit 0: no pass-on and
// no explosion of bins whose weapon still has rounds; any non-zero flags: silent.
static void critical_hit(combat_unit *u, int loc, int slot, int flags, uint32_t *seed)
{
    // Checks against the live count, so slots already removed cannot be hit.
    if (!is_location(loc) || slot < 0 || slot >= bounded(u->slot_count[loc - 1], COMBAT_SLOTS)) {
        return;
    }
    const int l = loc - 1;
    const uint32_t code = u->crit_slots[l][slot];
    // Codes below 5000 are weapons, those above 10099 ammunition, and the range between is
    // equipment.
    if (code < 5000) {
        int nw = bounded(u->weapon_count, COMBAT_MAX_WEAPONS);
        for (int i = 0; i < nw; i++) {
            combat_weapon *w = &u->weapons[i];
            if (static_cast<uint32_t>(w->code) != code) {
                continue;
            }
            // Read before the state is overwritten, so a weapon already out of action is not
            // reported again.
            const int was_live = w->state >= 0;
            w->state = COMBAT_GONE;
            w->shots = 0;
            // Drops rounds that were released but not yet taken as projectiles.
            w->queue_count = 0;
            if (!flags && was_live) {
                report_crit(u, code);
            }
            break;
        }
    } else if (code > 10099) {
        ammo_critical(u, loc, slot, code, flags);
    } else if (equipment_critical(u, loc, code, flags, seed)) {
        return;
    }
    // Comes after the effect, because that still needs the slot numbers as they were. A removed
    // item cannot be hit a second time.
    remove_slot(u, l, slot);
}

static void destroy_location(combat_unit *u, int loc)
{
    // The flag is set before any slot or neighbour is touched, so locations that lead back to each
    // other, such as the centre torso and the head, are handled once.
    if (!is_location(loc) || u->loc_destroyed[loc - 1]) {
        return;
    }
    const int l = loc - 1;
    u->structure[l] = 0.0f;
    u->loc_destroyed[l] = 1;
    // Every slot is hit silently; the draws of a pass-on never happen here.
    int n = bounded(u->slot_count[l], COMBAT_SLOTS);
    // Slot 0 is hit each time because remove_slot moves the next one down into it. Flag 1 stops
    // armour from passing the hit on and ammunition from exploding, so each call uses up one slot.
    for (int k = 0; k < n && u->slot_count[l] > 0; k++) {
        critical_hit(u, loc, 0, 1, &u->seed);
    }
    switch (loc) {
    case MEK_HEAD:
        u->dead = 1;
        break;
    // A side torso takes the arm on its side with it.
    case MEK_RIGHT_TORSO:
        destroy_location(u, MEK_RIGHT_ARM);
        break;
    case MEK_LEFT_TORSO:
        destroy_location(u, MEK_LEFT_ARM);
        break;
    // Takes everything but the legs.
    case MEK_CENTER_TORSO:
        destroy_location(u, MEK_RIGHT_ARM);
        destroy_location(u, MEK_RIGHT_TORSO);
        destroy_location(u, MEK_LEFT_TORSO);
        destroy_location(u, MEK_LEFT_ARM);
        destroy_location(u, MEK_HEAD);
        u->dead = 1;
        break;
    case MEK_RIGHT_LEG:
    case MEK_LEFT_LEG:
        // The first lost leg only stops movement; the second destroys the head and centre torso
        // and so kills the unit.
        if (!u->leg_lost) {
            u->leg_lost = 1;
            u->move_factor = 0.0f;
        } else {
            destroy_location(u, MEK_HEAD);
            destroy_location(u, MEK_CENTER_TORSO);
            u->dead = 1;
        }
        break;
    default:
        break;
    }
}

// Random critical rolls after a hit into the structure of location loc.
static void critical_rolls(combat_unit *u, int loc, uint32_t *seed)
{
    const int l = loc - 1;
    if (sim_rand(seed) % 5 == 0) {
        return; // one hit in five rolls no criticals
    }
    int rolls = 0;
    int w;
    do {
        // Each pass has 20 values in 100 that lead to a critical hit, and one of them, 12,
        // destroys the location outright.
        int v = sim_rand(seed) % 100;
        // Read again on each pass because critical hits remove slots; an emptied location skips
        // the draw, which would otherwise divide by zero.
        const int slots = bounded(u->slot_count[l], COMBAT_SLOTS);
        if (v <= 19 && slots > 0) {
            if (v == 12) {
                destroy_location(u, loc);
                return;
            }
            int slot = sim_rand(seed) % slots;
            critical_hit(u, loc, slot, 0, seed);
            // The hit may have blown ammunition and taken the location with it, and then there is
            // nothing left to roll for.
            if (u->dead || u->loc_destroyed[l]) {
                return;
            }
        }
        rolls++;
        // The limit is drawn afresh after each pass: a second pass needs a draw of 2 or more, a
        // third 3 or more and a fourth 4, so there are never more than four.
        w = sim_rand(seed) % 5;
    } while (rolls < w);
}

// Applies damage to one location: armour (rear for a rear hit on a torso
// location), then structure, then critical rolls. What exceeds the location's
// structure is lost when it is destroyed.
static void apply_damage(combat_unit *u, float dmg, int rear, int loc, uint32_t *seed)
{
    // Logged before the centre torso spread below, so the line names the location that was aimed
    // at, not always the one that took the damage.
    if (damage_log_on() && combat_damage_live == 1 && !u->invulnerable && dmg > 1e-7f) {
        fprintf(stderr, "damage %s %s %s loc %d%s %.3f\n", combat_damage_src, u->dead ? "wreck" : who(u),
                u->name, loc, rear ? "r" : "", static_cast<double>(dmg));
    }
    // A NaN amount is no damage.
    if (!combat_damage_live || u->invulnerable || !(dmg > 1e-7f) || !is_location(loc)) {
        return;
    }
    // A centre torso hit lands on one of the three torso locations by a draw. Only these hits use
    // a random number here, which matters to anyone relying on the seed's sequence.
    if (loc == MEK_CENTER_TORSO) {
        static const int spread[3] = {MEK_RIGHT_TORSO, MEK_CENTER_TORSO, MEK_LEFT_TORSO};
        loc = spread[sim_rand(seed) % 3];
    }
    const int l = loc - 1;
    const int32_t whole = sim_trunc_sat(dmg);
    // Counts whole points, so 0.9 adds nothing. The sum goes through unsigned so that it wraps
    // instead of overflowing, and it includes damage aimed at a location already destroyed.
    u->damage_taken =
        static_cast<int32_t>(static_cast<uint32_t>(u->damage_taken) + static_cast<uint32_t>(whole));
    if (u->loc_destroyed[l]) {
        return;
    }
    // Only the torso locations use rear armour; a rear hit on the head, an arm or a leg is taken
    // by the front value.
    const int torso = loc >= MEK_RIGHT_TORSO && loc <= MEK_LEFT_TORSO;
    float *armour = (rear && torso) ? &u->armor_rear[l] : &u->armor_front[l];
    *armour = *armour - dmg;
    if (*armour >= 1e-7f) {
        return;
    }
    // The armour is now zero or below, so adding it carries the excess inward: armour 5, structure
    // 10 and damage 8 leave armour -3 and structure 7.
    u->structure[l] = u->structure[l] + *armour;
    *armour = 0.0f;
    const uint32_t bit = 1u << l;
    // Each location raises the breach alert at most once, because its bit stays set.
    if (!(u->breached & bit)) {
        u->breached |= bit;
        if (u->is_player && !u->shutdown && !u->dead) {
            u->breach_alert = 1;
        }
    }
    if (u->is_player && !u->dead && (loc == MEK_HEAD || loc == MEK_CENTER_TORSO) && dmg > 2.0f) {
        u->crit_alert = 1;
    }
    // A destroyed location rolls no criticals of its own; destroy_location has already dealt with
    // its slots.
    if (u->structure[l] < 1e-7f) {
        destroy_location(u, loc);
        return;
    }
    critical_rolls(u, loc, seed);
}

// Damage through an entry point with its own source word.
static void apply_damage_from(const char *src, combat_unit *u, float dmg, int loc, uint32_t *seed)
{
    // The source word must go back to "weapon" afterwards, because combat_hit does not set it.
    // These entry points always strike front armour.
    combat_damage_src = src;
    apply_damage(u, dmg, 0, loc, seed);
    combat_damage_src = "weapon";
}

int combat_hit(combat_unit *u, int row, int location, float angle, uint32_t *seed)
{
    const sim_weapon *w = row_of(row);
    if (!u || !seed || u->dead || !w || !is_location(location)) {
        return 0;
    }
    const float a = wrap_180(angle);
    // Angles strictly within 90 degrees of 0 strike the rear; exactly 90 or -90, and NaN, count as
    // front.
    const int rear = a > -90.0f && a < 90.0f;
    apply_damage(u, w->damage, rear, location, seed);
    u->heat = u->heat + w->target_heat;
    // The row's damage rounded to the nearest whole, so 2.5 gives 3. It is the nominal value and
    // does not tell how much of it took effect.
    return sim_trunc_sat(w->damage + 0.5f);
}

// Unlike combat_hit this does not stop at a dead unit, so a wreck can go on losing locations.
void combat_damage_at(combat_unit *u, float damage, int location, uint32_t *seed)
{
    if (!u || !seed) {
        return;
    }
    apply_damage_from("area", u, damage, location, seed);
}

// Collision damage shared by both kinds of collision.
static void collision_damage(combat_unit *u, const char *src, float speed, float normal_y, float angle,
                             int other_tons, uint32_t *seed)
{
    // Speeds up to 3.0517578125 do no harm; at 13.0517578125 the damage is about 1.51.
    const float dmg = (speed - 3.0517578125f) * 0.15123692f;
    if (!(dmg > 0.0f) || u->dead || u->invulnerable || u->collision_off ||
        getenv("KZ7_NO_COLLISION_DAMAGE")) {
        return;
    }
    // A contact normal pointing steeply down means something came from above, so the head is hit.
    // The other unit's weight only ever adds: 50 tons on a 100-ton unit gives 50 * 4 / 100 = 2 and
    // doubles the damage, while 20 tons gives 0.8 and is ignored.
    if (normal_y < -0.8660254f) {
        float d = dmg;
        if (other_tons > 0) {
            const float m = u->tons != 0 ? static_cast<float>(other_tons) * 4.0f / static_cast<float>(u->tons)
                                         : static_cast<float>(other_tons) * 4.0f;
            if (m > 1.0f) {
                d = d * m;
            }
        }
        apply_damage_from(src, u, d, MEK_HEAD, seed);
        return;
    }
    // A normal pointing mostly up means the unit came down on the obstacle, and the damage is
    // split between the legs.
    if (normal_y > 0.70710677f) {
        apply_damage_from(src, u, dmg / 2.0f, MEK_RIGHT_LEG, seed);
        apply_damage_from(src, u, dmg / 2.0f, MEK_LEFT_LEG, seed);
        return;
    }
    const float a = wrap_180(angle);
    int loc;
    // The middle band of each side hits the arm and the rest of that side the torso. An angle of
    // exactly 0, and NaN, end at the left torso.
    if (a >= 45.0f && a <= 135.0f) {
        loc = MEK_RIGHT_ARM;
    } else if (a > 0.0f) {
        loc = MEK_RIGHT_TORSO;
    } else if (a >= -135.0f && a <= -45.0f) {
        loc = MEK_LEFT_ARM;
    } else {
        loc = MEK_LEFT_TORSO;
    }
    apply_damage_from(src, u, dmg, loc, seed);
}

void combat_collision(combat_unit *u, float speed, float normal_y, float angle, uint32_t *seed)
{
    if (!u || !seed) {
        return;
    }
    // Set for every contact, including those too slow to cause damage.
    u->collided = 1;
    collision_damage(u, "terrain", speed, normal_y, angle, 0, seed);
}

void combat_collision_unit(combat_unit *u, float speed, const float normal[3], float heading, int other_tons,
                           uint32_t *seed)
{
    if (!u || !normal || !seed) {
        return;
    }
    // The normal is negated to point from the unit towards the contact, and the arc tangent is
    // turned into degrees before the heading is taken off, so heading must be in degrees too.
    // collision_damage wraps the result.
    const float angle = sim_atan2f(-normal[0], -normal[2]) * 57.29578f - heading;
    collision_damage(u, "unit", speed, normal[1], angle, other_tons, seed);
}

// The first live slot, over the standing locations in order, that holds code:
// its location (1..8) and slot, or 0 when none does.
static int find_slot(const combat_unit *u, uint32_t code, int *slot)
{
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        if (u->loc_destroyed[l]) {
            continue;
        }
        int n = bounded(u->slot_count[l], COMBAT_SLOTS);
        for (int i = 0; i < n; i++) {
            if (u->crit_slots[l][i] == code) {
                *slot = i;
                return l + 1;
            }
        }
    }
    return 0;
}

// Finds the first loaded bin whose code still sits in a slot of a standing location and gives that
// slot a full critical hit. Returns 1 when one was hit, and 0 when the unit is dead or no such bin
// is left.
int combat_crit_ammo(combat_unit *u)
{
    if (!u || u->dead) {
        return 0;
    }
    int nb = bounded(u->bin_count, COMBAT_MAX_BINS);
    for (int b = 0; b < nb; b++) {
        if (u->bins[b].code <= 10099 || u->bins[b].rounds <= 0) {
            continue;
        }
        int slot = 0;
        int loc = find_slot(u, static_cast<uint32_t>(u->bins[b].code), &slot);
        if (loc) {
            critical_hit(u, loc, slot, 0, &u->seed);
            return 1;
        }
    }
    return 0;
}

int combat_jettison(combat_unit *u, int slot)
{
    if (!u || slot < 0 || slot >= bounded(u->weapon_count, COMBAT_MAX_WEAPONS)) {
        return 0;
    }
    combat_weapon *w = &u->weapons[slot];
    const sim_weapon *row = row_of(w->kind);
    // Weapons that need no ammunition hold -1 and are refused here along with empty ones.
    if (!row || row->rounds <= 0 || w->ammo <= 0) {
        return 0;
    }
    // With the count at 0, ammo_critical stops at this weapon, so the ammunition it got rid of can
    // no longer explode.
    w->ammo = 0;
    w->state = COMBAT_GONE;
    w->shots = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Weapon cycles

// Spends a round from the slot's current bin, or moves on to the next bin
// without spending one when the current bin is empty.
static void spend_bin_round(combat_unit *u, combat_weapon *w)
{
    int b = w->bin_first + w->bin_cur;
    if (w->bin_count <= 0 || b < 0 || b >= bounded(u->bin_count, COMBAT_MAX_BINS)) {
        return;
    }
    if (u->bins[b].rounds > 0) {
        // Only the bin is changed here; the weapon's own total is counted down by release.
        u->bins[b].rounds--;
    } else if (w->bin_cur + 1 < w->bin_count && b + 1 < bounded(u->bin_count, COMBAT_MAX_BINS)) {
        w->bin_cur++;
    }
}

static void queue_stamp(combat_weapon *w)
{
    if (w->queue_count >= 0 && w->queue_count < COMBAT_QUEUE) {
        w->queue[w->queue_count] = w->timer_prev;
    }
    // Counts on past the end of the stamp array, so every released round still comes out as a
    // projectile even when its stamp had no room.
    w->queue_count++;
}

// Releases the rounds of a firing slot whose gap has passed.
static void release(combat_unit *u, int slot)
{
    combat_weapon *w = &u->weapons[slot];
    const sim_weapon *row = row_of(w->kind);
    if (!row) {
        return;
    }
    const float gap = static_cast<float>(row->gap);
    // These weapons put nothing in the projectile queue; ams_releases counts their releases
    // instead.
    if (combat_weapon_is_ams(w->kind)) {
        while (w->shots > 0 && w->timer >= gap) {
            if (w->ammo == 0) {
                w->shots = 0;
                return;
            }
            int n;
            if (w->ammo == -1 || u->unlimited_ammo) {
                n = 2;
            } else {
                // With limited ammunition one release uses 1 to 5 rounds, but no more than the
                // burst has left.
                n = sim_rand(&u->seed) % 5 + 1;
                if (n > w->shots) {
                    n = w->shots;
                }
                w->ammo -= n;
                if (w->ammo < 0) {
                    w->ammo = 0;
                }
                spend_bin_round(u, w);
                if (w->ammo == 0) {
                    w->ams_releases++;
                    w->state = COMBAT_GONE;
                    w->shots = 0;
                    return;
                }
            }
            w->ams_releases++;
            w->shots -= n;
            w->timer = w->timer - gap;
            w->timer_prev = w->timer;
            u->heat = u->heat + release_heat(w->kind);
        }
        return;
    }
    // One long tick can release several rounds: with a gap of 10 and a timer of 25, two go out and
    // 5 is carried into the next tick.
    while (w->shots > 0 && w->timer >= gap) {
        if (w->ammo != -1 && !u->unlimited_ammo) {
            w->ammo--;
            spend_bin_round(u, w);
            if (w->ammo == 0) {
                // The last round still flies, adding no heat.
                w->state = COMBAT_GONE;
                queue_stamp(w);
                // When the last round is also the first of its burst, the burst-start mark is
                // cleared.
                if (w->shots == row->rounds) {
                    w->burst_start = 0;
                }
                w->shots = 0;
                return;
            }
        }
        queue_stamp(w);
        // Subtracting the gap rather than zeroing the timer keeps the rate of fire independent of
        // the tick length.
        w->timer = w->timer - gap;
        w->timer_prev = w->timer;
        w->shots--;
        u->heat = u->heat + release_heat(w->kind);
        // Applies only to repeating weapons whose trigger bit is still set. Others stay in the
        // firing state with no shots left, and the next weapon pass moves them to cooling.
        if (w->shots == 0 && row->repeat && (u->trigger_mask & (1u << slot))) {
            // The next burst is loaded; it fires after the recycle.
            w->state = COMBAT_RECYCLING;
            w->timer = 0.0f;
            w->shots = row->rounds;
            return;
        }
    }
}

// The weapon pass of a tick: e ticks for every slot.
static void weapon_pass(combat_unit *u, float e)
{
    const int n = bounded(u->weapon_count, COMBAT_MAX_WEAPONS);
    const int frozen = u->shutdown || u->hold_fire;
    for (int i = 0; i < n; i++) {
        combat_weapon *w = &u->weapons[i];
        if (w->state == COMBAT_GONE) {
            continue;
        }
        if (frozen) {
            // During a shutdown or held fire the waiting timers run on but no state changes, so a
            // weapon that has recycled meanwhile is ready on the first pass afterwards. A burst
            // under way stops where it is and resumes later.
            if (w->state != COMBAT_FIRING) {
                w->timer_prev = w->timer;
                w->timer = w->timer + e;
            }
            continue;
        }
        const sim_weapon *row = row_of(w->kind);
        if (!row) {
            continue;
        }
        w->timer_prev = w->timer;
        w->timer = w->timer + e;
        const float recycle = static_cast<float>(row->recycle);
        switch (w->state) {
        case COMBAT_COOLING:
            if (w->timer >= recycle) {
                w->state = COMBAT_READY;
                w->timer = 0.0f;
            }
            break;
        case COMBAT_RECYCLING:
            if (w->timer >= recycle) {
                // The shots were already loaded by release, so a held trigger needs only the
                // change of state; the first round goes out on a later pass, once the gap has run.
                if (i < 32 && (u->trigger_mask & (1u << i))) {
                    w->state = COMBAT_FIRING;
                    w->burst_start = 1;
                } else {
                    w->state = COMBAT_READY;
                }
                w->timer = 0.0f;
            }
            break;
        case COMBAT_FIRING:
            // The burst is used up, and the weapon now waits out its recycle time from zero.
            if (w->shots <= 0) {
                w->state = COMBAT_COOLING;
                w->shots = 0;
                w->timer = 0.0f;
            } else {
                release(u, i);
            }
            break;
        default:
            break;
        }
    }
}

// A record that cannot start bursts at all.
static int cannot_fire(const combat_unit *u)
{
    return u->dead || u->shutdown || u->hold_fire || bounded(u->weapon_count, COMBAT_MAX_WEAPONS) == 0;
}

// Starts slot i's burst and releases what its first tick allows.
static void start_burst(combat_unit *u, int i)
{
    combat_weapon *w = &u->weapons[i];
    const sim_weapon *row = row_of(w->kind);
    w->state = COMBAT_FIRING;
    w->shots = row ? row->rounds : 0;
    // Credits the weapon with one full tick, so a row whose gap is no longer than the tick fires
    // at once and others wait for the weapon pass. combat_tick sets tick_step; before the first
    // tick it is 0.
    w->timer = u->tick_step;
    w->timer_prev = 0.0f;
    w->burst_start = 1;
    w->target = u->target;
    release(u, i);
}

void combat_trigger_mask(combat_unit *u, float range, uint32_t mask)
{
    if (!u || cannot_fire(u)) {
        return;
    }
    if (u->is_player) {
        // trigger_new is worked out by combat_tick, so a player's press has no effect here until a
        // tick has seen it in trigger_mask.
        mask &= u->trigger_new; // player weapons fire on a new press only
    }
    const int n = bounded(u->weapon_count, COMBAT_MAX_WEAPONS);
    for (int i = 0; i < n; i++) {
        if (!(mask & (1u << i))) {
            continue;
        }
        combat_weapon *w = &u->weapons[i];
        const sim_weapon *row = row_of(w->kind);
        if (!row || !combat_weapon_selectable(w->kind) || w->state != COMBAT_READY || w->ammo == 0 ||
            !location_up(u, w->location)) {
            continue;
        }
        // Range holds back AI units only; the player may fire at anything. A NaN range fails the
        // test.
        if (!u->is_player && !(range <= static_cast<float>(row->range))) {
            continue;
        }
        // A limit of 0 or less switches the check off. Otherwise the heat after one round must
        // stay under it: heat 60 and a round of 5 are refused at a limit of 65.
        if (u->heat_limit > 0.0f && !(u->heat + row->heat < u->heat_limit)) {
            continue;
        }
        start_burst(u, i);
    }
}

void combat_trigger(combat_unit *u, float range)
{
    combat_trigger_mask(u, range, 0xffffffffu);
}

// A slot the AI may select: not gone, standing and selectable.
static int ai_usable(const combat_unit *u, int i)
{
    const combat_weapon *w = &u->weapons[i];
    return w->state != COMBAT_GONE && location_up(u, w->location) && combat_weapon_selectable(w->kind);
}

// Moves ai_weapon on to the next usable slot; it stays when none is.
static void ai_next_weapon(combat_unit *u)
{
    const int n = bounded(u->weapon_count, COMBAT_MAX_WEAPONS);
    // Going up to n inclusive comes back to the current slot last, so a lone usable weapon is
    // found again. With no weapons the loop does not run, which also avoids the division by zero.
    for (int k = 1; k <= n; k++) {
        int j = (u->ai_weapon + k) % n;
        if (ai_usable(u, j)) {
            u->ai_weapon = j;
            return;
        }
    }
}

static void ai_bound_weapon(combat_unit *u)
{
    if (u->ai_weapon < 0 || u->ai_weapon >= bounded(u->weapon_count, COMBAT_MAX_WEAPONS)) {
        u->ai_weapon = 0;
    }
}

static int ai_choose(combat_unit *u, float range, combat_roll_fn roll, void *ctx)
{
    if (cannot_fire(u)) {
        return -1;
    }
    ai_bound_weapon(u);
    const int n = bounded(u->weapon_count, COMBAT_MAX_WEAPONS);
    // Tries each slot at most once, starting at ai_weapon and moving it along, so the next call
    // resumes from where this one stopped.
    for (int t = 0; t < n; t++) {
        const int i = u->ai_weapon;
        const combat_weapon *w = &u->weapons[i];
        const sim_weapon *row = row_of(w->kind);
        if (row && ai_usable(u, i) && static_cast<float>(row->min_range) <= range &&
            range <= static_cast<float>(row->range)) {
            // With ai_heat_all set the heat is judged as if every slot fired: at heat 50, four
            // slots and 4 per round make 66, which is over the limit of 65.
            const float heat = u->ai_heat_all ? row->heat * static_cast<float>(n) : row->heat;
            // The roll comes last, so the callback draws only for a weapon that could fire. A
            // result of 0 accepts it; the bound grows with the recycle time, so 182 ticks asks for
            // a roll of 3.
            if (u->heat + heat < 65.0f && w->state == COMBAT_READY && w->ammo != 0 &&
                (!roll || roll(ctx, row->recycle / 91 + 1) == 0)) {
                return i;
            }
        }
        ai_next_weapon(u);
    }
    return -1;
}

int combat_ai_select(combat_unit *u, float range, combat_roll_fn roll, void *ctx)
{
    // Starts no burst, but does move ai_weapon.
    return u ? ai_choose(u, range, roll, ctx) : -1;
}

int combat_ai_fire(combat_unit *u, float range, combat_roll_fn roll, void *ctx)
{
    int i = combat_ai_select(u, range, roll, ctx);
    if (i >= 0) {
        start_burst(u, i);
    }
    return i;
}

void combat_ai_trigger(combat_unit *u)
{
    if (!u || cannot_fire(u)) {
        return;
    }
    ai_bound_weapon(u);
    if (u->ai_fire) {
        // ai_held makes a burst start once per press; ai_fire has to drop before the next one.
        if (!u->ai_held) {
            u->ai_held = 1;
            combat_weapon *w = &u->weapons[u->ai_weapon];
            const sim_weapon *row = row_of(w->kind);
            if (row && w->state == COMBAT_READY && combat_weapon_selectable(w->kind)) {
                // The releases come from the weapon pass of this unit's tick.
                w->state = COMBAT_FIRING;
                w->shots = row->rounds;
                // Starts at 0, unlike start_burst, because the weapon pass still to come in this
                // tick adds the time.
                w->timer = 0.0f;
                w->burst_start = 1;
                w->target = u->target;
            }
        }
        // The bit stays set while fire is held, which lets release and the weapon pass carry on a
        // repeating weapon.
        u->trigger_mask = 1u << u->ai_weapon;
    } else {
        if (u->ai_held) {
            u->ai_held = 0;
            // Letting go of the trigger moves on to the next usable weapon.
            ai_next_weapon(u);
        }
        u->trigger_mask = 0;
    }
}

// ---------------------------------------------------------------------------
// The projectile queue

int combat_next_projectile_h(combat_unit *u, int *burst_start, int *location, int *target)
{
    if (!u) {
        return -1;
    }
    // Hands out one round per call, lowest slot first, so a caller repeats until it gets -1.
    const int n = bounded(u->weapon_count, COMBAT_MAX_WEAPONS);
    for (int i = 0; i < n; i++) {
        combat_weapon *w = &u->weapons[i];
        if (w->queue_count <= 0) {
            continue;
        }
        combat_last_age = w->queue[0];
        // Only the first 24 stamps are stored; the excess keeps stale ones.
        int stored = w->queue_count < COMBAT_QUEUE ? w->queue_count : COMBAT_QUEUE;
        // Moves the stamps down so that rounds leave in the order they were fired.
        for (int k = 0; k + 1 < stored; k++) {
            w->queue[k] = w->queue[k + 1];
        }
        w->queue_count--;
        if (burst_start) {
            *burst_start = w->burst_start;
        }
        // Cleared after the first round, so only that one reports the start of a burst.
        w->burst_start = 0;
        if (location) {
            *location = w->location;
        }
        if (target) {
            *target = w->target;
        }
        return w->kind;
    }
    return -1;
}

int combat_next_projectile_at(combat_unit *u, int *burst_start, int *location)
{
    return combat_next_projectile_h(u, burst_start, location, nullptr);
}

int combat_next_projectile_ex(combat_unit *u, int *burst_start)
{
    return combat_next_projectile_h(u, burst_start, nullptr, nullptr);
}

int combat_next_projectile(combat_unit *u)
{
    return combat_next_projectile_h(u, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Instant fire

// Hit-location weights in percent by location 1..8 for a silhouette without weights.
static const float fallback[8] = {2, 14, 26, 14, 10, 10, 12, 12};

// The location a draw v picks by the target's weights.
static int weighted_location(const combat_unit *t, int v)
{
    // Scales the draw to the sum of the weights and walks through them. With the fallback weights
    // a draw of 16384 gives 50; taking off 2, 14 and 26 leaves 8, which is under 14, so location 4
    // is hit.
    float sum = 0.0f;
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        sum = sum + t->hit_weight[l];
    }
    const float *weight = t->hit_weight;
    float u;
    if (sum > 0.0f) {
        u = sum * static_cast<float>(v) / 32768.0f;
    } else {
        weight = fallback;
        u = 100.0f * static_cast<float>(v) / 32768.0f;
    }
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        if (u < weight[l]) {
            return l + 1;
        }
        u = u - weight[l];
    }
    // Reached when rounding leaves a small remainder after the last weight.
    return MEK_CENTER_TORSO;
}

// Fires the ready weapons and settles their rounds at once, without projectiles. Returns the
// summed nominal damage of the hits. Only rounds released so far are settled; the rest of a burst
// comes from later ticks and is dealt with by a later call.
int combat_fire(combat_unit *a, combat_unit *t, float range, float angle, uint32_t *seed)
{
    if (!a || !t || !seed || a->dead) {
        return 0;
    }
    angle = wrap_180(angle);
    const int n = bounded(a->weapon_count, COMBAT_MAX_WEAPONS);
    if (t->dead || n == 0) {
        return 0;
    }
    int dealt = 0;
    for (int i = 0; i < n; i++) {
        combat_weapon *w = &a->weapons[i];
        const sim_weapon *row = row_of(w->kind);
        if (!row) {
            continue;
        }
        const float reach = static_cast<float>(row->range);
        // The chance to hit falls evenly from 0.85 at no distance to 0.5 at full reach.
        float p = 0.85f - range / reach * 0.35f;
        const int heat_ok = a->heat_limit <= 0.0f || a->heat <= a->heat_limit;
        if (w->state == COMBAT_READY && !a->shutdown && location_up(a, w->location) && range <= reach &&
            heat_ok) {
            start_burst(a, i);
        } else if (range > reach) {
            // Rounds already queued are still used up, but all of them miss.
            p = 0.0f;
        }
        while (w->queue_count > 0) {
            w->queue_count--;
            int v = sim_rand(seed);
            if (p > static_cast<float>(v) / 32768.0f) {
                int loc = weighted_location(t, sim_rand(seed));
                dealt += combat_hit(t, w->kind, loc, angle, seed);
            }
            // Stops at the kill and leaves the attacker's remaining rounds in the queue.
            if (t->dead) {
                return dealt;
            }
        }
    }
    return dealt;
}

// ---------------------------------------------------------------------------
// Jump jets

// Gravity per tick squared.
static float jet_gravity(void)
{
    return MSIM_SHOT_GRAVITY * g_planet.gravity;
}

// Fuel grows by one tick of burning per whole unit of seconds x 30, to 1820.
static void regenerate(combat_unit *u, float seconds)
{
    // Negative fuel marks lost jets and must not be refilled.
    if (u->jets <= 0 || !(u->jet_fuel >= 0.0f)) {
        return;
    }
    // The part below one unit is carried over: two calls of 0.05 seconds give 1.5 and then 2, so 1
    // and 2 units. Refilling at 30 a second is much slower than burning at 182.
    u->jet_regen = u->jet_regen + seconds * 30.0f;
    int32_t n = sim_trunc_sat(u->jet_regen);
    u->jet_regen = u->jet_regen - static_cast<float>(n);
    for (int32_t k = 0; k < n && u->jet_fuel < 1820.0f; k++) {
        u->jet_fuel = u->jet_fuel + 1.0f;
        if (u->jet_fuel > 1820.0f) {
            u->jet_fuel = 1820.0f;
        }
    }
}

// Acceleration and half-acceleration while the jets burn.
static void burn_accel(const combat_unit *u, float g, float *a, float *h)
{
    // While rising, the net push shrinks with speed and reaches zero at jet_damping / 3620, about
    // 27.6 for the default damping, which limits the climb. When not rising there is no damping,
    // and forward jets hold the fall speed steady.
    if (u->jet_vy > 1e-7f) {
        if (u->jets_forward) {
            *a = -g; // the jets only push forward
            *h = -g / 2.0f;
            return;
        }
        *a = (u->jet_thrust - g) + (g - u->jet_thrust) / g_planet.jet_damping * u->jet_vy * 3620.0f;
    } else {
        *a = u->jets_forward ? 0.0f : u->jet_thrust - g;
    }
    *h = *a / 2.0f;
}

// Both legs take the damage of a landing faster than 16.154 cm per tick down.
static void fall_damage(combat_unit *u, float vy, uint32_t *seed)
{
    // Landing at -20 gives 3.846 * 1.5476, about 5.95, to each leg.
    if (vy < -16.154f && !u->collision_off && !u->dead) {
        const float dmg = (vy + 16.154f) * -1.5476f;
        apply_damage_from("fall", u, dmg, MEK_LEFT_LEG, seed);
        apply_damage_from("fall", u, dmg, MEK_RIGHT_LEG, seed);
    }
}

int combat_jets_firing(const combat_unit *u, int wanted, float seconds)
{
    if (!u) {
        return 0;
    }
    const float e = 182.0f * seconds;
    // Applies the same conditions as combat_jets without changing anything. A step that would use
    // up the last of the fuel does not count as firing.
    return wanted && u->jets > 0 && !u->gyro_lost && !u->shutdown && !u->dead && u->jet_fuel >= 0.0f &&
           u->jet_fuel - e > 0.0f;
}

// Predicts the height change that the next combat_jets call with the same arguments will make,
// before any clamping to the ground. It must be called first, because combat_jets changes the
// speed and fuel it reads.
float combat_jets_dy(const combat_unit *u, int wanted, float seconds)
{
    if (!u) {
        return 0.0f;
    }
    const float e = 182.0f * seconds;
    const float g = jet_gravity();
    float a, h;
    if (combat_jets_firing(u, wanted, seconds)) {
        burn_accel(u, g, &a, &h);
    } else {
        if (fabsf(u->jet_vy) < 1e-7f && u->ground_y >= u->jet_y) {
            return 0.0f;
        }
        h = -g / 2.0f;
    }
    return (h * e + u->jet_vy) * e;
}

void combat_jets_forward(combat_unit *u, int forward, float seconds, float *speed)
{
    if (!u) {
        return;
    }
    // Stored even when the jets cannot burn. burn_accel reads it, so this call belongs before
    // combat_jets in a step.
    u->jets_forward = forward;
    if (forward && speed && u->jets > 0 && u->jet_fuel > 0.0f && !u->gyro_lost && !u->shutdown) {
        *speed = *speed + seconds * u->jet_thrust * 182.0f;
    }
}

// Moves the unit up or down by one step and returns 1 while it is above the ground, 0 once it
// stands on it. land_vy holds the touchdown speed for the one call in which the unit lands.
int combat_jets(combat_unit *u, int wanted, float seconds, uint32_t *seed)
{
    if (!u || !seed) {
        return 0;
    }
    const float e = 182.0f * seconds;
    const float g = jet_gravity();
    int burn = 0;
    u->land_vy = 0.0f;
    if (!wanted) {
        regenerate(u, seconds);
    } else if (u->jets <= 0 || u->jet_fuel < 0.0f) {
        // no jets to burn
    } else if (u->gyro_lost || u->shutdown || u->dead) {
        regenerate(u, seconds);
    } else {
        u->jet_fuel = u->jet_fuel - e;
        // The step that empties the tank gives no thrust.
        if (u->jet_fuel <= 0.0f) {
            u->jet_fuel = 0.0f;
        } else {
            burn = 1;
        }
    }
    float a, h;
    if (burn) {
        u->jets_burning = 1;
        if (u->heat_off) {
            u->heat = 0.0f;
        } else {
            // Four jets burning for one second add 4 * 182 * 0.005859375, about 4.27 heat.
            u->heat = u->heat + static_cast<float>(u->jets) * e * 0.005859375f;
        }
        burn_accel(u, g, &a, &h);
    } else {
        u->jets_burning = 0;
        // A unit at rest leaves here; otherwise gravity would make it fall and land again on every
        // call.
        if (fabsf(u->jet_vy) < 1e-7f && u->ground_y >= u->jet_y) {
            u->jet_vy = 0.0f;
            u->jet_y = u->ground_y;
            return 0;
        }
        a = -g;
        h = -g / 2.0f;
    }
    // The height uses the speed from before this step, plus half the acceleration, so it has to be
    // updated before the speed.
    u->jet_y = u->jet_y + (h * e + u->jet_vy) * e;
    u->jet_vy = u->jet_vy + a * e;
    if (u->ground_y < u->jet_y) {
        return 1;
    }
    // Needs the touchdown speed, so it comes before jet_vy is cleared.
    fall_damage(u, u->jet_vy, seed);
    u->land_vy = u->jet_vy;
    u->jet_vy = 0.0f;
    u->jet_y = u->ground_y;
    return 0;
}

// Ends a flight at a speed given by the caller, with the same leg damage and resting state as a
// landing in combat_jets.
void combat_land(combat_unit *u, float vy, uint32_t *seed)
{
    if (!u || !seed) {
        return;
    }
    fall_damage(u, vy, seed);
    u->land_vy = vy;
    u->jet_vy = 0.0f;
    u->jet_y = u->ground_y;
}

// ---------------------------------------------------------------------------
// The tick and the heat model

// A cook-off sets off the bins of the record's first ammunition code; with
// nothing to set off the unit is destroyed.
static void heat_cook_off(combat_unit *u)
{
    if (bounded(u->bin_count, COMBAT_MAX_BINS) > 0) {
        int slot = 0;
        int loc = find_slot(u, static_cast<uint32_t>(u->bins[0].code), &slot);
        if (loc) {
            // The unit survives this if the explosion leaves it alive. The slot is used up, so a
            // later cook-off that finds none with this code is fatal.
            critical_hit(u, loc, slot, 0, &u->seed);
            return;
        }
    }
    u->dead = 1;
    if (!u->is_player || g_auto_eject) {
        u->ejected = g_planet.airless ? 2 : 1;
    }
}

// The overheat warning, when the heat rose this tick and none is latched.
static void heat_warning(combat_unit *u, int rose)
{
    // heat_warn holds back further warnings until heat_model clears it, once the heat is at 65 or
    // below and 728 ticks, four seconds, have passed.
    if (!u->heat_warn && rose) {
        u->heat_warn_timer = 0.0f;
        u->heat_warn_event = 1;
        u->heat_warn = 1;
    }
}

static void heat_model(combat_unit *u, float seconds, float e)
{
    if (u->heat_off) {
        u->heat = 0.0f;
        u->heat_prev = 0.0f;
        return;
    }
    const float s = u->heat_sink;
    if (!u->shutdown && u->heat_external > 0.0f) {
        // The constants come to 3 * heat_external * heat_sink a second, against 182 * heat_sink of
        // cooling, so external heat outweighs the sinks only above about 60.
        u->heat = u->heat + (seconds * 30.0f) * (u->heat_external * 0.015625f * s * 6.4f);
    }
    // Everything added since the end of the last tick: shots, jets, hits taken and external heat.
    const float added = u->heat - u->heat_prev;
    float dissipation = s * e;
    if (u->shutdown) {
        // Cooling doubles during a shutdown; heat_net below still counts the normal rate.
        dissipation = dissipation * 2.0f;
    }
    u->heat_net = u->heat_net + (added - s * e);
    float heat = u->heat - dissipation;
    if (heat < 0.0f) {
        heat = 0.0f;
    }
    u->heat = heat;
    u->heat_warn_timer = u->heat_warn_timer + e;
    u->shutdown_timer = u->shutdown_timer + e;
    const int32_t h = sim_trunc_sat(heat);
    const int rose = added - dissipation > 0.0f;
    int cook = 0;

    // Above 80 a shutdown becomes pending, after six seconds it takes effect, and it ends once the
    // unit has cooled. An override in between keeps the unit running at the risk of a cook-off.
    // The limits are compared with the truncated heat, so 80.9 does not yet count as above 80.
    if (!u->shutdown_pending) {
        if (h > 80) {
            u->shutdown_pending = 1;
            u->shutdown_timer = 0.0f;
            if (!u->shutdown_warned) {
                u->shutdown_warned = 1;
                u->shutdown_warn_event = 1;
            }
        } else if (h > 65) {
            heat_warning(u, rose);
        } else {
            if (u->heat_warn && u->heat_warn_timer > 728.0f) {
                u->heat_warn = 0;
            }
            // A new shutdown warning is possible only after the heat has come down to 65 or below.
            u->shutdown_warned = 0;
        }
    } else if (u->shutdown) {
        if (h > 100) {
            // Staying above 100 for ten seconds, 1820 ticks, after the shutdown sets off a
            // cook-off.
            cook = u->shutdown_timer > 1820.0f && !u->invulnerable;
        } else if (h > 65) {
            // Restarting needs both heat of 65 or less and four seconds of shutdown.
            heat_warning(u, rose);
        } else if (u->shutdown_timer > 728.0f) {
            u->shutdown = 0;
            u->shutdown_pending = 0;
            u->restart_event = 1;
        }
    } else if (u->override) {
        if (h > 100) {
            if (!u->invulnerable && e > 0.0f) {
                // The roll takes the generator's whole new state.
                u->seed = u->seed * 1103515245u + 12345u;
                // The top 24 bits of the seed make a number from 0 up to 1. The chance is
                // proportional to the tick, about 1 percent a second, so it hardly depends on the
                // tick length.
                cook = e / 18000.0f > static_cast<float>(u->seed >> 8) * 5.9604644775390625e-08f;
            }
        } else if (h > 65) {
            heat_warning(u, rose);
        } else {
            // Once cool, the override ends and the pending shutdown goes with it.
            u->override = 0;
            u->shutdown_pending = 0;
        }
    } else {
        // Cooling down does not cancel a pending shutdown here; only an override does.
        if (u->shutdown_timer > 1092.0f) {
            u->shutdown = 1;
            u->shutdown_timer = 0.0f;
            u->shutdown_event = 1;
        } else if (h > 65) {
            heat_warning(u, rose);
        }
    }

    if (cook) {
        heat_cook_off(u);
        if (u->dead) {
            u->heat_death = 1;
        }
    }
    // Marks where the next tick starts to measure added heat.
    u->heat_prev = u->heat;
}

void combat_tick(combat_unit *u, float seconds)
{
    if (!u || u->dead) {
        return;
    }
    // The event flags last for one tick, so a caller has to read them before the next one.
    u->heat_warn_event = 0;
    u->shutdown_warn_event = 0;
    u->shutdown_event = 0;
    u->restart_event = 0;
    // Bits set now but not at the last tick: a mask of 6 after 2 gives 4.
    u->trigger_new = u->trigger_mask & ~u->trigger_prev;
    u->trigger_prev = u->trigger_mask;
    const float e = 182.0f * seconds;
    u->tick_step = e;
    // Weapons come before heat, so the heat of this tick's shots counts in this tick.
    weapon_pass(u, e);
    heat_model(u, seconds, e);
}

void combat_override(combat_unit *u)
{
    // Possible only between the warning and the shutdown itself.
    if (u && u->shutdown_pending && !u->shutdown) {
        u->override = 1;
    }
}

// The longest reach among the first 14 slots. Weapon state is not considered, so a lost weapon
// still counts; a null or unarmed unit gives 0.
float combat_max_range(const combat_unit *unit)
{
    float best = 0.0f;
    if (!unit) {
        return best;
    }
    int n = unit->weapon_count;
    if (n > 14) {
        n = 14;
    }
    for (int i = 0; i < n; i++) {
        float r = combat_weapon_range(unit->weapons[i].kind);
        if (r > best) {
            best = r;
        }
    }
    return best;
}
