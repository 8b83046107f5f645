// Tests of the combat rules: loadout set-up, weapon cycles and the projectile queue, jump jets, damage and
// critical hits, heat.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "combat.h"
#include "kit_fs.h"
#include "kit_mek.h"
#include "kit_prj.h"
#include "mech3d_fixture.h"
#include "mek.h"

namespace
{

// Expected draws in several tests are worked out from this seed by hand. The drawn number is the
// upper half of the next state without its top bit: lcg(0x9E3779B9) is 0x62cb61fe, whose upper
// half 0x62cb is 25291. Changing the seed invalidates the anti-missile, light structure and
// override numbers below.
const uint32_t RECORD_SEED = 0x9E3779B9u;

// One step of the simulation's generator, to tell how often a state was drawn.
uint32_t lcg(uint32_t s)
{
    // The unsigned 32-bit product wraps modulo 2^32, which the sequence needs. The tests compare
    // the whole state with the record's seed, so an extra or a missing draw shows even when the
    // drawn numbers happen to have the same effect.
    return s * 1103515245u + 12345u;
}

// Every test starts from the module's start values: under Wine all tests share one process.
class Combat : public ::testing::Test
{
  protected:
    void SetUp() override { combat_reset(); }
    // An ASSERT leaves the test body at once, but TearDown still runs, so a planet, a damage
    // switch or a heat override changed by a test that stopped half-way does not reach the next
    // one.
    void TearDown() override { combat_reset(); }
};

// A record built by hand: 20 front armour, 10 rear armour on the torso
// locations, 10 structure everywhere, no weapons, no slots.
combat_unit blank_unit(const char *name = "TEST")
{
    combat_unit u;
    // Zeroing comes first because later steps lean on it: strncpy below leaves the last byte of
    // the name alone, so the terminator is this 0, and counts, timers, states and heat sinks not
    // set here start at 0.
    memset(&u, 0, sizeof u);
    strncpy(u.name, name, sizeof u.name - 1);
    u.seed = RECORD_SEED;
    u.target = -2;
    u.move_factor = 1.0f;
    u.armor_mult = 1.0f;
    // Array index l is location number l + 1. The locations are 1 head, 2 right torso, 3 centre
    // torso, 4 left torso, 5 right arm, 6 left arm, 7 right leg and 8 left leg, so the indices 1
    // to 3 that get rear armour are the torsos. A fresh record adds up to 160 + 30 + 80 = 270
    // points, which the query test relies on.
    for (int l = 0; l < 8; l++) {
        u.armor_front[l] = 20.0f;
        u.armor_rear[l] = (l >= 1 && l <= 3) ? 10.0f : 0.0f;
        u.structure[l] = 10.0f;
    }
    return u;
}

// A ready weapon slot of row kind at location index loc; its ammunition as given.
int add_weapon(combat_unit &u, int kind, int loc, int ammo)
{
    // The returned index is also the weapon's bit number in a trigger mask and the number that
    // add_bin expects. Nothing is checked against the room in the record, so a test must stay
    // within the 14 weapons that combat_init keeps.
    int i = u.weapon_count++;
    combat_weapon &w = u.weapons[i];
    memset(&w, 0, sizeof w);
    w.kind = kind;
    // Item codes are the row times 100 plus a non-zero rest, so row 21 gives 2101. A critical slot
    // has to hold this same code for a hit on it to reach the weapon.
    w.code = kind * 100 + 1;
    // This is the index 0 to 7, while add_slot takes the location number 1 to 8. A weapon added
    // with loc 4 and a slot added with loc 5 are therefore both in the right arm.
    w.location = loc;
    w.state = COMBAT_READY;
    // An ammunition of -1 marks a weapon that needs none, while 0 means that it has run out. The
    // count is independent of the bins: add_bin does not raise it, so the caller gives a total
    // that fits, or one that deliberately does not.
    w.ammo = ammo;
    w.target = -2;
    return i;
}

void add_bin(combat_unit &u, int code, int weapon, int rounds)
{
    combat_weapon &w = u.weapons[weapon];
    // A weapon's bins are one run of entries, given by the first index and a count. All bins of
    // one weapon must be added before those of another; mixed calls would make the run cover
    // entries that belong to the other weapon.
    if (w.bin_count == 0) {
        w.bin_first = u.bin_count;
    }
    w.bin_count++;
    u.bins[u.bin_count++] = {code, weapon, rounds};
}

// A critical slot holding code at location loc (1..8).
void add_slot(combat_unit &u, int loc, uint32_t code)
{
    // The count is the next free index, so slots stay packed from 0 upwards and are searched in
    // the order of these calls. A location holds up to 12 slots and the helper does not check
    // that.
    u.crit_slots[loc - 1][u.slot_count[loc - 1]++] = code;
}

// The reactor shut down `since` ticks ago, at a steady heat.
void shut_down(combat_unit &u, float heat, float since)
{
    // Both flags are set because a record that is down has shutdown and shutdown_pending set
    // together; pending alone is the warning period before it. Equal heat and heat_prev keep the
    // rising-heat warning out of the tests that use this helper.
    u.shutdown_pending = 1;
    u.shutdown = 1;
    u.shutdown_timer = since;
    u.heat = heat;
    u.heat_prev = heat;
}

// One critical hit (not silent) on the first slot holding code: a heat
// cook-off of a shut-down reactor sets off the slots of the first bin's code.
// The tick is of length 0, so nothing else moves; the unit keeps its sinks.
void crit_by_cook_off(combat_unit &u, uint32_t code)
{
    // The cook-off takes its code from bin 0, so a record without bins gets one entry, which
    // blank_unit left zeroed: weapon 0 and no rounds. Overwriting the code also means that a
    // record with real bins loses the code of its first one.
    if (u.bin_count == 0) {
        u.bin_count = 1;
    }
    u.bins[0].code = static_cast<int32_t>(code);
    // A cook-off needs heat above 100 and a shutdown older than 1820 ticks; 150 and 2000 meet
    // both. The values are set again on each call, so calls can be repeated. A slot with the code
    // must still exist, since a cook-off that finds none destroys the unit.
    shut_down(u, 150.0f, 2000.0f);
    combat_tick(&u, 0.0f);
}

// Ticks of `seconds` until done(u) holds: the number of the tick, 0 when it
// does not within max ticks.
int ticks_until(combat_unit &u, float seconds, int max, bool (*done)(const combat_unit &))
{
    // Counting starts at 1 so that 0 is free to mean "never". The condition is looked at after
    // each single tick because event flags such as restart_event last for one tick. There are 182
    // ticks of game time in a second, so tick k with 0.5 s steps ends at 91 x k.
    for (int k = 1; k <= max; k++) {
        combat_tick(&u, seconds);
        if (done(u)) {
            return k;
        }
    }
    return 0;
}

uint32_t destroyed_mask(const combat_unit &u)
{
    uint32_t m = 0;
    for (int l = 0; l < 8; l++) {
        // Bit l stands for location l + 1: the right torso together with the right arm, locations
        // 2 and 5, gives 0x12.
        m |= u.loc_destroyed[l] ? 1u << l : 0u;
    }
    return m;
}

// ---------------------------------------------------------------------------
// Loadout set-up

// An archive holding MEK records, opened for the test.
kit_prj_archive mek_archive(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &records)
{
    kit_prj_archive a;
    kit_prj_type t;
    t.tag = "MEK";
    uint16_t id = 1;
    for (const auto &r : records) {
        // Ids run from 1 in the order of the list, and the name is what combat_init finds the
        // record by. Several records in one archive let a test load a good and a broken loadout
        // from the same place.
        t.records.push_back(kit_prj_rec(id++, r.first, r.second, ".MEK"));
    }
    a.types.push_back(t);
    return a;
}

// A loadout of every kind of item: two weapons of one code, a weapon in no
// slot, an energy weapon, bins, equipment, and a section with stale slots.
kit_mek_design rich_design()
{
    kit_mek_design d;
    d.design[0] = 50; // tons
    d.design[1] = 5;  // walking rate
    d.design[2] = 4;  // jump jets
    d.design[3] = 10; // heat sinks
    // Each row holds front, rear and internal for one location, from the head to the left leg. The
    // torso values differ from the arm and leg values, so a loader that mixes up the order of the
    // locations or the columns is noticed.
    const uint32_t values[8][3] = {{9, 0, 3},  {20, 8, 12}, {30, 10, 16}, {20, 8, 12},
                                   {16, 0, 8}, {16, 0, 8},  {20, 0, 12},  {20, 0, 12}};
    for (int l = 0; l < 8; l++) {
        d.sections[l].front = values[l][0];
        d.sections[l].rear = values[l][1];
        d.sections[l].internal = values[l][2];
    }
    kit_mek_add_weapon(d, 4, 1201);  // right arm
    kit_mek_add_weapon(d, 1, 401);   // right torso
    // Both 401 weapons are expected at index 1, because the place is looked up by code and the
    // first match wins. The second weapon's own slot in the left torso still exists and takes up
    // one of that location's three slots.
    kit_mek_add_weapon(d, 3, 401);   // left torso, but the code sits in the right torso first
    kit_mek_add_weapon(d, -1, 2201); // in no slot
    // The section index comes first, then the bin's code and the code of the weapon it feeds. The
    // bin code here is the weapon code plus 10000, so 401 is fed by 10401 and 1201 by 11201.
    kit_mek_add_ammo(d, 3, 10401, 401);
    kit_mek_add_ammo(d, 3, 10401, 401);
    kit_mek_add_ammo(d, 7, 11201, 1201);
    kit_mek_add_slot(d, 0, 5751);
    kit_mek_add_slot(d, 2, 5851);
    // The head's stored count covers only the cockpit: the codes after it are stale.
    d.sections[0].slots.push_back(5001);
    d.sections[0].slots.push_back(5002);
    // Lowering the count while leaving the codes in place gives the record two different lengths
    // to go by. A loader that copied all the codes would find 5001, and combat_has_sprx would then
    // wrongly answer 1.
    d.sections[0].nslots = 1;
    d.name = "Rich loadout";
    return d;
}

class CombatInit : public Combat
{
};

TEST_F(CombatInit, BuildsTheRecordFromTheLoadout)
{
    kit_mek_design d = rich_design();
    mech3d_archive arc(mek_archive({{"RICH", kit_mek(d)}}));
    combat_unit u;
    ASSERT_EQ(combat_init(&u, arc.archive, "RICH"), 0) << "a readable loadout builds the record";

    EXPECT_STREQ(u.name, "RICH");
    EXPECT_EQ(u.seed, RECORD_SEED) << "the record's own generator starts at 0x9E3779B9";
    EXPECT_EQ(u.target, -2);
    EXPECT_EQ(u.move_factor, 1.0f);
    EXPECT_EQ(u.armor_mult, 1.0f);
    for (int l = 0; l < 8; l++) {
        EXPECT_EQ(u.armor_front[l], (float)d.sections[l].front) << "front armour of location " << l + 1;
        EXPECT_EQ(u.armor_rear[l], (float)d.sections[l].rear) << "rear armour of location " << l + 1;
        EXPECT_EQ(u.structure[l], (float)d.sections[l].internal) << "structure of location " << l + 1;
        EXPECT_EQ(u.armor_front_max[l], (int)d.sections[l].front) << "front maximum of location " << l + 1;
        EXPECT_EQ(u.armor_rear_max[l], (int)d.sections[l].rear) << "rear maximum of location " << l + 1;
    }
    EXPECT_EQ(u.slot_count[0], 1) << "the head uses one slot";
    EXPECT_EQ(u.crit_slots[0][0], 5751u);
    EXPECT_EQ(u.crit_slots[0][1], 0u) << "slots past the used count are 0";
    EXPECT_EQ(combat_has_sprx(&u), 0) << "a stale speed-boost code past the used count does not count";
    EXPECT_EQ(u.slot_count[2], 1);
    EXPECT_EQ(u.slot_count[3], 3) << "left torso: the second 401 and two bins";
    EXPECT_EQ(u.crit_slots[3][1], 10401u);

    // The sums with 65536 as divisor are exact in a float, since it is a power of two; that is why
    // plain equality can be used here and for the other heat sink values.
    EXPECT_EQ(u.heat_sink, 500.0f / 65536.0f) << "10 sinks x 50 (temperate band) / 65536";
    EXPECT_EQ(u.tons, 50);
    EXPECT_EQ(u.jets, 4);
    EXPECT_EQ(u.jet_thrust, 4.0f / 5.0f * 0.1184f) << "jets / walking rate x 0.1184";
    EXPECT_EQ(u.jet_fuel, 1820.0f);
    mek_loadout lo;
    std::vector<uint8_t> bytes = kit_mek(d);
    ASSERT_EQ(mek_parse(bytes.data(), bytes.size(), &lo), 0);
    // The rating is computed again from the same bytes by a separate parse, so this checks that
    // combat_init stores what combat_mek_rating returns, cut to 16 bits. The value itself is
    // checked in the Rating test.
    EXPECT_EQ(u.rating, (uint16_t)(combat_mek_rating(&lo) & 0xffff))
        << "the record keeps the rating's low 16 bits";

    struct expect_weapon {
        int kind, code, location, ammo, bin_first, bin_count;
    };
    // Ammunition is the sum over the weapon's own bin entries: the 401 weapons have two entries of
    // 90 rounds, hence 180 each. Both draw on the same two bins of the loadout but get separate
    // entries, so firing one does not empty the bins of the other.
    const expect_weapon want[4] = {
        {12, 1201, 4, 45, 0, 1}, // one bin of 1 x 45 rounds
        {4, 401, 1, 180, 1, 2},  // two bins of 6 x 15 rounds
        {4, 401, 1, 180, 3, 2},  // the same code: the same two entries again, counted twice
        {22, 2201, 2, -1, 5, 0}, // in no slot: the centre torso; needs no ammunition
    };
    ASSERT_EQ(u.weapon_count, 4);
    for (int i = 0; i < 4; i++) {
        const combat_weapon &w = u.weapons[i];
        EXPECT_EQ(w.kind, want[i].kind) << "slot " << i << " row";
        EXPECT_EQ(w.code, want[i].code) << "slot " << i << " code";
        EXPECT_EQ(w.location, want[i].location) << "slot " << i << " location index";
        EXPECT_EQ(w.ammo, want[i].ammo) << "slot " << i << " ammunition";
        EXPECT_EQ(w.bin_count, want[i].bin_count) << "slot " << i << " bins";
        // The first bin has no meaning for a weapon with a count of 0, so the 5 in the table's
        // last row is not compared.
        if (want[i].bin_count > 0) {
            EXPECT_EQ(w.bin_first, want[i].bin_first) << "slot " << i << " first bin";
        }
        EXPECT_EQ(w.state, COMBAT_READY) << "slot " << i << " starts ready";
        EXPECT_EQ(w.target, -2) << "slot " << i << " target";
    }
    // The loadout has three bins, but the record holds five entries, as the two 10401 bins are
    // entered once for each of the two 401 weapons.
    ASSERT_EQ(u.bin_count, 5);
    // Entries are grouped by weapon in weapon order and not in loadout order: the 11201 bin was
    // added to the loadout last, yet comes first because weapon 0 uses it.
    const combat_bin bins[5] = {
        {11201, 0, 45}, {10401, 1, 90}, {10401, 1, 90}, {10401, 2, 90}, {10401, 2, 90}};
    for (int b = 0; b < 5; b++) {
        EXPECT_EQ(u.bins[b].code, bins[b].code) << "bin " << b << " code";
        EXPECT_EQ(u.bins[b].weapon, bins[b].weapon) << "bin " << b << " weapon";
        EXPECT_EQ(u.bins[b].rounds, bins[b].rounds) << "bin " << b << " rounds";
    }
}

TEST_F(CombatInit, KeepsTheFirst14WeaponsAnd25Bins)
{
    kit_mek_design d;
    for (int i = 0; i < 16; i++) {
        // The first eight weapons are put in one location each and the rest in none, so the limit
        // is reached by weapons of both kinds. Sixteen weapons and thirty bins are past the limits
        // of 14 and 25.
        kit_mek_add_weapon(d, i < 8 ? i : -1, 1201);
    }
    for (int i = 0; i < 30; i++) {
        kit_mek_add_ammo(d, -1, 11201, 1201);
    }
    mech3d_archive arc(mek_archive({{"MANY", kit_mek(d)}}));
    combat_unit u;
    ASSERT_EQ(combat_init(&u, arc.archive, "MANY"), 0);
    EXPECT_EQ(u.weapon_count, 14) << "weapons past the 14th are dropped";
    EXPECT_EQ(u.bin_count, 25) << "bins past the 25th are dropped";
    // Bins are handed out weapon by weapon and all 16 weapons share the code, so weapon 0 could
    // use all 30 and fills the list before weapon 1 is looked at. Its ammunition counts what was
    // stored, 25 x 45 = 1125, and not the 30 bins of the loadout.
    EXPECT_EQ(u.weapons[0].bin_count, 25) << "the first weapon takes every bin there is room for";
    EXPECT_EQ(u.weapons[0].ammo, 25 * 45);
    EXPECT_EQ(u.weapons[1].bin_count, 0) << "no room is left for the second weapon's bins";
    EXPECT_EQ(u.weapons[1].ammo, 0) << "a weapon that needs ammunition and got none has 0";
}

TEST_F(CombatInit, ItemCodesThatAreNoWeapon)
{
    // A negative code (as the file's u32 reads signed), 3500 and up, multiples
    // of 100 and 0 make no weapon and index no table; 3499 and 1 do.
    kit_mek_design d;
    // The row is the code divided by 100: 3499 gives row 34, the last one, and 1 gives row 0. 1200
    // has a valid row but a rest of 0, which makes it no weapon. 0xFFFFFF9C is -100 when read as
    // signed; without a check for negative values it would give the row -1.
    for (uint32_t code : {0xFFFFFF9Cu, 0x80000001u, 3500u, 1200u, 0u, 3499u, 1u}) {
        d.items.push_back({code, 0});
    }
    mech3d_archive arc(mek_archive({{"CODES", kit_mek(d)}}));
    combat_unit u;
    ASSERT_EQ(combat_init(&u, arc.archive, "CODES"), 0);
    ASSERT_EQ(u.weapon_count, 2) << "only 3499 and 1 are weapons";
    EXPECT_EQ(u.weapons[0].kind, 34);
    EXPECT_EQ(u.weapons[1].kind, 0);
}

TEST_F(CombatInit, HeatSinksByTemperatureBand)
{
    struct band {
        int temperature;
        float medium, easy, hard;
    };
    // The pairs of temperatures sit on both sides of each band edge: -100 and -99, -31 and -30, 50
    // and 51. The columns after the temperature are in the order medium, easy, hard, while
    // difficulty 0 is easy and 1 is medium.
    const band bands[] = {
        {-100, 250, 350, 225}, {-99, 100, 140, 67}, {-31, 100, 140, 67},
        {-30, 50, 70, 45},     {50, 50, 70, 45},    {51, 45, 70, 36},
    };
    kit_mek_design d; // 10 heat sinks
    mech3d_archive arc(mek_archive({{"SINKS", kit_mek(d)}}));
    for (const band &b : bands) {
        combat_planet p = {1.0f, b.temperature, 100000.0f, 0};
        // combat_init takes the temperature from the planet set at that time, so the planet has to
        // be set before the record is built.
        combat_set_planet(&p);
        EXPECT_EQ(combat_sink_rate(0, 2, b.temperature), b.medium)
            << "table 0 is medium, t " << b.temperature;
        EXPECT_EQ(combat_sink_rate(1, 1, b.temperature), b.medium) << "kind 1 is medium, t " << b.temperature;
        EXPECT_EQ(combat_sink_rate(1, 0, b.temperature), b.easy) << "easy, t " << b.temperature;
        EXPECT_EQ(combat_sink_rate(1, 2, b.temperature), b.hard) << "hard, t " << b.temperature;
        EXPECT_EQ(combat_sink_rate(1, 7, b.temperature), 50.0f)
            << "any other difficulty, t " << b.temperature;

        const float factors[4] = {b.easy, b.medium, b.hard, 50.0f};
        for (int diff = 0; diff < 4; diff++) {
            combat_unit u;
            // The record is built again for each difficulty because the rescaling changes the
            // stored rate. Starting each time from the medium rate shows one rescaling alone; at
            // -99 degrees and hard it goes from 10 x 100 / 65536 to 10 x 67 / 65536.
            ASSERT_EQ(combat_init(&u, arc.archive, "SINKS"), 0);
            EXPECT_EQ(u.heat_sink, 10.0f * b.medium / 65536.0f)
                << "sinks x medium band factor, t " << b.temperature;
            // Index 3 of the factor list stands for a difficulty outside the table and is passed
            // as 9. It must give 50 in each band, also where the medium factor is 250, 100 or 45.
            combat_set_player_difficulty(&u, diff == 3 ? 9 : diff);
            EXPECT_EQ(u.heat_sink, 10.0f * factors[diff] / 65536.0f)
                << "difficulty " << diff << " rescales to its own factor, t " << b.temperature;
        }
    }
}

TEST_F(CombatInit, Rating)
{
    struct rating_case {
        const char *what;
        kit_mek_design design;
        int32_t rating;
    };
    std::vector<rating_case> cases;
    {
        // A subtracting category (5101) and an adding one (5301) in the head;
        // the counters and the armour sum carry into every later location,
        // so the 32-bit sum goes negative: 50 + 8 x (50 - 65476 + 20 + 2) + 3.
        kit_mek_design d;
        d.design[0] = 50;
        d.sections[0].front = 10;
        d.sections[0].internal = 3;
        // The armour of 10 enters the sum as 20, and the bracket is the same for all eight
        // locations because nothing is reset between them. The total is 50 - 523232 + 3 = -523179,
        // so the rating has to be signed.
        d.sections[0].slots = {5101, 5301};
        cases.push_back({"subtracting category", d, -523179});
    }
    {
        // Light structure (8001) doubles the item count; a heat sink (6001)
        // adds tons; the first 10 of 11 weapon items add 42 each:
        // 20 + 8 x (20 + 10 + 4) + 2 + 420.
        kit_mek_design d;
        d.design[0] = 20;
        d.sections[0].front = 4;
        d.sections[0].rear = 1;
        d.sections[0].internal = 2;
        d.sections[0].slots = {8001, 6001};
        // Eleven items are one more than the limit: the eleventh must not add its 42, or the sum
        // would be 756 instead of 714.
        for (int i = 0; i < 11; i++) {
            d.items.push_back({1201, 0});
        }
        cases.push_back({"light structure and ten weapons", d, 714});
    }
    {
        // Items up to 3199 count (2999: row 29, 40); a code that reads as negative
        // and 3200 add nothing.
        kit_mek_design d;
        d.design[0] = 0;
        // The three codes check the two ends of the accepted range. The rating's upper end, 3199,
        // lies below the 3499 up to which combat_init accepts a weapon, so an item can be a weapon
        // and still add nothing to the rating.
        d.items = {{0xFFFFFF9Cu, 0}, {2999, 0}, {3200, 0}};
        cases.push_back({"negative and large item codes", d, 40});
    }
    for (const rating_case &c : cases) {
        std::vector<uint8_t> bytes = kit_mek(c.design);
        mek_loadout lo;
        ASSERT_EQ(mek_parse(bytes.data(), bytes.size(), &lo), 0) << c.what;
        EXPECT_EQ(combat_mek_rating(&lo), c.rating) << c.what;

        mech3d_archive arc(mek_archive({{"RATED", bytes}}), "rating");
        combat_unit u;
        ASSERT_EQ(combat_init(&u, arc.archive, "RATED"), 0) << c.what;
        // The conversion to unsigned keeps the low bits of a negative rating: -523179 + 8 x 65536
        // = 1109 is what the record holds in the first case, while 714 and 40 are stored
        // unchanged.
        EXPECT_EQ(u.rating, (uint16_t)((uint32_t)c.rating & 0xffffu)) << c.what << ": low 16 bits kept";
    }
}

TEST_F(CombatInit, UnreadableLoadoutLeavesOnlyAClearedNamedRecord)
{
    kit_mek_design good = rich_design();
    std::vector<uint8_t> short_record = kit_mek(good);
    // One record ends too early and the other claims 13 slots in a section that has room for 12.
    // Together with a name that the archive does not hold, they fail at different points of the
    // loading, and all must leave the same record behind.
    short_record.resize(393);
    kit_mek_design bad_count = rich_design();
    bad_count.sections[2].nslots = 13;
    mech3d_archive arc(
        mek_archive({{"RICH", kit_mek(good)}, {"SHORT", short_record}, {"BADCOUNT", kit_mek(bad_count)}}));

    for (const char *name : {"SHORT", "BADCOUNT", "MISSING", "A-VERY-LONG-NAME-PAST-15"}) {
        combat_unit u;
        // The record is filled with a good loadout first so that anything the failing call does
        // not clear stays visible. Starting from an empty record, a forgotten field would pass
        // unnoticed.
        ASSERT_EQ(combat_init(&u, arc.archive, "RICH"), 0) << "the record first holds a good loadout";
        EXPECT_EQ(combat_init(&u, arc.archive, name), -1) << name << " cannot be read";

        combat_unit want;
        // memcmp also compares the padding bytes and the bytes after the name's terminator, so the
        // expected record is zeroed as a whole before its few values are set. combat_init must
        // clear its record in the same way for this to hold.
        memset(&want, 0, sizeof want);
        // snprintf cuts to the field and adds the terminator, so the long name becomes
        // A-VERY-LONG-NAM, 15 characters.
        snprintf(want.name, sizeof want.name, "%s", name);
        want.seed = RECORD_SEED;
        want.target = -2;
        want.move_factor = 1.0f;
        want.armor_mult = 1.0f;
        EXPECT_STREQ(u.name, want.name) << "the name is kept, cut to 15 characters";
        EXPECT_EQ(memcmp(&u, &want, sizeof u), 0)
            << name << ": nothing of either loadout is left in the record";
        EXPECT_EQ(combat_health(&u), 0);
        EXPECT_EQ(combat_out_of_weapons(&u), 0) << "an unarmed record is not out of weapons";
    }
    combat_unit u;
    EXPECT_EQ(combat_init(&u, arc.archive, nullptr), -1) << "no name is no loadout";
    EXPECT_EQ(combat_init(nullptr, arc.archive, "RICH"), -1) << "no record";
}

TEST_F(CombatInit, DebugLineNamesTheLoadout)
{
    kit_mek_design d = rich_design();
    mech3d_archive arc(mek_archive({{"RICH", kit_mek(d)}}));
    kit_setenv("KZ7_DEBUG_LOADOUT", "1");
    ::testing::internal::CaptureStderr();
    combat_unit u;
    int r = combat_init(&u, arc.archive, "RICH");
    std::string err = ::testing::internal::GetCapturedStderr();
    // The variable is removed and the capture ended before the first ASSERT. A failing ASSERT
    // returns from the test, and the variable would otherwise stay set for the tests after it in
    // the same process.
    kit_unsetenv("KZ7_DEBUG_LOADOUT");
    ASSERT_EQ(r, 0);
    // The counts are those of the loadout: 3 bins here, although the record built from it has 5
    // bin entries.
    EXPECT_EQ(err, "loadout RICH: 4 items, 3 ammo bins, 'Rich loadout'\n");
}

// ---------------------------------------------------------------------------
// Multipliers and queries

class CombatRecord : public Combat
{
};

TEST_F(CombatRecord, ArmourMultipliers)
{
    struct mult_case {
        int is_player, side, difficulty;
        float want;
    };
    // The columns are player, side, difficulty and the expected factor. Side 0 and any other side
    // use different tables, which differ only at difficulty 0: 3 against 1. Difficulties outside 0
    // to 2, negative ones included, are taken as 2, so they give 4 on both sides.
    const mult_case cases[] = {
        {1, 0, 0, 4}, {1, 1, 1, 4},  {1, 2, 2, 4},                // the player always gets 4
        {0, 1, 0, 1}, {0, 1, 1, 3},  {0, 1, 2, 4},  {0, 2, 0, 1}, // OTHER for a non-zero side
        {0, 0, 0, 3}, {0, 0, 1, 3},  {0, 0, 2, 4},                // SIDE for friends
        {0, 1, 3, 4}, {0, 0, -1, 4}, {0, 1, -7, 4},               // out of range reads as 2
    };
    for (const mult_case &c : cases) {
        EXPECT_EQ(combat_armor_mult(c.is_player, c.side, c.difficulty), c.want)
            << "player " << c.is_player << " side " << c.side << " difficulty " << c.difficulty;
    }

    combat_unit u = blank_unit();
    u.armor_front[0] = 7.0f;
    u.armor_front_max[0] = 7;
    u.armor_rear[1] = 3.0f;
    u.armor_rear_max[1] = 3;
    combat_set_armor_mult(&u, 1.5f);
    EXPECT_EQ(u.armor_front[0], 10.5f);
    EXPECT_EQ(u.armor_front_max[0], 10) << "the maximum is truncated after the product";
    EXPECT_EQ(u.armor_rear[1], 4.5f);
    EXPECT_EQ(u.armor_rear_max[1], 4);
    // A second call multiplies what the first one left. The armour goes 7, 10.5, 31.5, but the
    // whole-number maximum goes 7, 10, 30, because 10.5 lost its fraction in between. Armour can
    // thus end up above its own maximum, and code that uses the two together has to allow for
    // that.
    combat_set_armor_mult(&u, 3.0f);
    EXPECT_EQ(u.armor_front_max[0], 30) << "the truncated maximum is multiplied again";
    EXPECT_EQ(u.armor_front[0], 31.5f);
    EXPECT_EQ(u.armor_mult, 4.5f) << "the product of the factors";
    for (int l = 0; l < 8; l++) {
        EXPECT_EQ(u.structure[l], 10.0f) << "structure is not multiplied, location " << l + 1;
    }
    // 2000000000 x 4 is 8000000000, beyond the 2147483647 that the field can hold. Converting such
    // a float to int is undefined in C++, so the limit has to be applied before the conversion.
    u.armor_front_max[2] = 2000000000;
    combat_set_armor_mult(&u, 4.0f);
    EXPECT_EQ(u.armor_front_max[2], INT32_MAX) << "a maximum past the integer range saturates";
}

TEST_F(CombatRecord, Queries)
{
    combat_unit u = blank_unit();
    EXPECT_EQ(combat_health(&u), 8 * 20 + 3 * 10 + 8 * 10) << "armour and structure of all locations";
    // The two values replace 40 points by 1.25, so the sum is 231.25 and the result 231. Dropping
    // the fractions location by location would give 230, so this shows that the sum is taken
    // first.
    u.armor_front[0] = 0.75f;
    u.armor_front[1] = 0.5f;
    EXPECT_EQ(combat_health(&u), 8 * 20 + 3 * 10 + 8 * 10 - 39) << "the integer part of the sum";

    EXPECT_EQ(combat_out_of_weapons(&u), 0) << "unarmed is not out of weapons";
    add_weapon(u, 22, 2, -1);
    add_weapon(u, 12, 2, 10);
    EXPECT_EQ(combat_out_of_weapons(&u), 0);
    u.weapons[0].state = COMBAT_GONE;
    EXPECT_EQ(combat_out_of_weapons(&u), 0) << "one weapon still works";
    u.weapons[1].state = COMBAT_GONE;
    EXPECT_EQ(combat_out_of_weapons(&u), 1) << "every slot gone";

    EXPECT_EQ(combat_has_sprx(&u), 0);
    // The two codes are the ends of the range that counts, 5000 to 5049; 5050 below is the first
    // one past it.
    for (uint32_t code : {5000u, 5049u}) {
        combat_unit s = blank_unit();
        add_slot(s, 7, code);
        EXPECT_EQ(combat_has_sprx(&s), 1) << code;
    }
    combat_unit s = blank_unit();
    add_slot(s, 7, 5050);
    EXPECT_EQ(combat_has_sprx(&s), 0) << "5050 is another row";
}

TEST_F(CombatRecord, PlanetAutoEjectAndReset)
{
    combat_planet p = {0.5f, -40, 0.0f, 1};
    combat_set_planet(&p);
    EXPECT_EQ(g_planet.gravity, 0.5f);
    EXPECT_EQ(g_planet.temperature, -40);
    EXPECT_EQ(g_planet.jet_damping, 100000.0f) << "a damping of 0 or less becomes 100000";
    EXPECT_EQ(g_planet.airless, 1);
    p.jet_damping = 250.0f;
    combat_set_planet(&p);
    EXPECT_EQ(g_planet.jet_damping, 250.0f);

    combat_set_auto_eject(7);
    EXPECT_EQ(combat_auto_eject(), 1) << "stored as 0 or 1";
    combat_set_auto_eject(0);
    EXPECT_EQ(combat_auto_eject(), 0);

    // Each module value that the reset covers is first moved away from its start value, so that
    // none of the checks after it can pass by chance.
    combat_set_auto_eject(1);
    combat_damage_live = 0;
    combat_last_age = 9.0f;
    combat_test_wheat[3] = 2.0f;
    combat_reset();
    EXPECT_EQ(g_planet.gravity, 1.0f);
    EXPECT_EQ(g_planet.temperature, 0);
    EXPECT_EQ(g_planet.jet_damping, 100000.0f);
    EXPECT_EQ(g_planet.airless, 0);
    EXPECT_EQ(combat_auto_eject(), 0);
    EXPECT_EQ(combat_damage_live, 1);
    EXPECT_EQ(combat_last_age, 0.0f);
    EXPECT_EQ(combat_test_wheat[3], 0.0f) << "a new mission starts from the start values";
}

// ---------------------------------------------------------------------------
// Weapon cycles and the projectile queue

class CombatWeapons : public Combat
{
};

// 0.125 s is exactly 22.75 ticks, so the cycle boundaries below are exact.
const float STEP = 0.125f;

// One step of a player's fire control: the tick, then the trigger.
void player_step(combat_unit &u, uint32_t held)
{
    // The mask has to be set before the tick. The tick compares it with the previous one to find a
    // new press, without which a player's weapon does not start, and also reads it when a burst
    // ends to decide whether a repeating weapon goes on. The trigger call comes last, so a burst
    // that starts here uses the length of the tick just made.
    u.trigger_mask = held;
    combat_tick(&u, STEP);
    combat_trigger_mask(&u, 0.0f, held);
}

TEST_F(CombatWeapons, SingleBurstCoolsDownAndWaitsForANewPress)
{
    combat_unit u = blank_unit();
    u.is_player = 1;
    add_weapon(u, 21, 2, -1); // rounds 1, gap 22, recycle 455, heat 12.5
    player_step(u, 1);
    EXPECT_EQ(u.weapons[0].state, COMBAT_FIRING) << "a new press starts the burst";
    EXPECT_EQ(u.weapons[0].queue_count, 1) << "22.75 ticks cover the 22-tick gap: one release at once";
    EXPECT_EQ(u.weapons[0].queue[0], 0.0f) << "stamped with the timer before the release";
    EXPECT_EQ(u.heat, 12.5f);
    // The trigger call adds the tick's 22.75 to the timer at once, and the release takes the gap
    // of 22 off again, which leaves 0.75. The stamp in the queue is the 0 from before the
    // addition.
    EXPECT_EQ(u.weapons[0].timer, 0.75f);
    EXPECT_EQ(u.weapons[0].ammo, -1) << "a weapon that needs no ammunition keeps its count";

    player_step(u, 1);
    EXPECT_EQ(u.weapons[0].state, COMBAT_COOLING) << "the empty burst ends in the next tick";
    // Cooling starts with the second step. After 19 more steps 432.25 ticks have passed, still
    // short of 455; the 20th step reaches 455 exactly, so reaching the recycle time is enough to
    // be ready.
    for (int k = 1; k < 20; k++) {
        player_step(u, 1);
        ASSERT_EQ(u.weapons[0].state, COMBAT_COOLING) << "still cooling after " << k << " ticks";
    }
    player_step(u, 1);
    EXPECT_EQ(u.weapons[0].state, COMBAT_READY) << "ready after 20 x 22.75 = 455 ticks";
    player_step(u, 1);
    EXPECT_EQ(u.weapons[0].state, COMBAT_READY)
        << "a held trigger does not fire a non-repeating weapon again";
    player_step(u, 0);
    player_step(u, 1);
    EXPECT_EQ(u.weapons[0].state, COMBAT_FIRING) << "a new press fires";
}

TEST_F(CombatWeapons, RepeatingWeaponRecyclesWhileHeld)
{
    combat_unit u = blank_unit();
    u.is_player = 1;
    add_weapon(u, 22, 2, -1); // repeat, rounds 1, gap 60, recycle 109
    std::vector<int> released;
    for (int k = 1; k <= 11; k++) {
        int before = u.weapons[0].queue_count;
        player_step(u, 1);
        // The queue is not emptied in this test, so a higher count after a step means a release in
        // that step.
        if (u.weapons[0].queue_count > before) {
            released.push_back(k);
        }
        if (k == 3) {
            EXPECT_EQ(u.weapons[0].state, COMBAT_RECYCLING) << "held: the next burst is loaded";
            EXPECT_EQ(u.weapons[0].shots, 1);
        }
    }
    // Two steps give 45.5 ticks and three give 68.25, so the 60-tick gap is covered at tick 3.
    // Recycling takes five steps, 113.75 ticks for 109, up to tick 8, and three more steps bring
    // the next release at tick 11.
    EXPECT_EQ(released, (std::vector<int>{3, 11}))
        << "released once 60 ticks passed (tick 3), then after 109 ticks of recycling and 60 more";
    EXPECT_EQ(u.weapons[0].burst_start, 1) << "each recycled burst starts anew";

    // Let go during the recycle: the weapon becomes ready instead.
    combat_unit v = blank_unit();
    v.is_player = 1;
    add_weapon(v, 22, 2, -1);
    for (int k = 1; k <= 3; k++) {
        player_step(v, 1);
    }
    ASSERT_EQ(v.weapons[0].state, COMBAT_RECYCLING);
    // The five steps are the same 113.75 ticks that start a new burst in the first half. The only
    // difference is the mask, so the decision between firing again and becoming ready is made from
    // the trigger at the end of the recycle.
    for (int k = 4; k <= 8; k++) {
        player_step(v, 0);
    }
    EXPECT_EQ(v.weapons[0].state, COMBAT_READY) << "released trigger: ready after the recycle";
}

TEST_F(CombatWeapons, LongStepReleasesSeveralStampedProjectiles)
{
    combat_unit u = blank_unit();
    u.is_player = 1;
    u.target = 5;
    add_weapon(u, 20, 4, -1); // rounds 10, gap 4, heat 3.5
    player_step(u, 1);
    EXPECT_EQ(u.weapons[0].queue_count, 5) << "22.75 ticks hold five 4-tick gaps";
    EXPECT_EQ(u.weapons[0].shots, 5);
    EXPECT_EQ(u.heat, 17.5f) << "3.5 per released round";
    // The first stamp is the timer before the step was added, 0. After that the timer is 22.75 and
    // each release takes off 4, so the following stamps are 18.75, 14.75, 10.75 and 6.75, and 2.75
    // is left for the next tick.
    const float stamps[5] = {0.0f, 18.75f, 14.75f, 10.75f, 6.75f};
    for (int i = 0; i < 5; i++) {
        int first = -1, loc = -1, target = 0;
        EXPECT_EQ(combat_next_projectile_h(&u, &first, &loc, &target), 20) << "projectile " << i;
        EXPECT_EQ(combat_last_age, stamps[i]) << "stamp of projectile " << i;
        EXPECT_EQ(first, i == 0 ? 1 : 0) << "only the first projectile starts the burst";
        EXPECT_EQ(loc, 4);
        EXPECT_EQ(target, 5) << "the record's target when the burst started";
    }
    EXPECT_EQ(combat_next_projectile(&u), -1) << "the queue is empty";
}

TEST_F(CombatWeapons, QueueBeyond24CarriesStaleStamps)
{
    combat_unit u = blank_unit();
    add_weapon(u, 20, 2, -1);
    u.trigger_mask = 1;
    combat_tick(&u, 1.0f);
    combat_trigger_mask(&u, 0.0f, 1); // ten releases at once, then recycling
    // The four ticks alternate: the first ends the recycle, the second releases ten, the third
    // ends the next recycle and the fourth releases ten again. With the ten from the trigger call
    // that makes 30, six more than the queue has stamps for.
    for (int k = 0; k < 4; k++) {
        combat_tick(&u, 1.0f); // recycle ends; the next tick releases ten more
    }
    ASSERT_EQ(u.weapons[0].queue_count, 30) << "three bursts of ten";
    std::vector<float> ages;
    for (int i = 0; i < 30; i++) {
        ASSERT_EQ(combat_next_projectile_ex(&u, nullptr), 20);
        ages.push_back(combat_last_age);
    }
    const float burst[10] = {0, 178, 174, 170, 166, 162, 158, 154, 150, 146};
    for (int i = 0; i < 24; i++) {
        EXPECT_EQ(ages[i], burst[i % 10]) << "stored stamp " << i;
    }
    // The stamps stored last are the first four of the third burst, 0, 178, 174 and 170, at the
    // positions 20 to 23. Projectiles 24 to 29 therefore read 170, although the projectiles
    // themselves are not lost.
    for (int i = 24; i < 30; i++) {
        EXPECT_EQ(ages[i], 170.0f) << "projectile " << i
                                   << " beyond the 24 stored stamps repeats the last one";
    }
}

TEST_F(CombatWeapons, AmmunitionAndBins)
{
    combat_unit u = blank_unit();
    add_weapon(u, 12, 2, 4); // rounds 1, per ton 45, heat 0.5
    add_bin(u, 11201, 0, 2);
    add_bin(u, 11201, 0, 2);
    struct after {
        int ammo, bin0, bin1, bin_cur;
    };
    // Ammunition drops by one for each round, but the step from the empty first bin to the second
    // takes no round out of a bin. After four rounds the count is 0 while the second bin still
    // holds 1, so the count and the bins must not be assumed to agree.
    const after want[4] = {{3, 1, 2, 0}, {2, 0, 2, 0}, {1, 0, 2, 1}, {0, 0, 1, 1}};
    int fired = 0;
    for (int k = 0; k < 40 && fired < 4; k++) {
        combat_tick(&u, 0.5f);
        int before = u.weapons[0].queue_count;
        combat_trigger_mask(&u, 100.0f, 1);
        if (u.weapons[0].queue_count > before) {
            const after &w = want[fired];
            EXPECT_EQ(u.weapons[0].ammo, w.ammo) << "round " << fired + 1;
            EXPECT_EQ(u.bins[0].rounds, w.bin0) << "round " << fired + 1 << ": first bin";
            EXPECT_EQ(u.bins[1].rounds, w.bin1)
                << "round " << fired + 1 << ": an empty bin passes on to the next without spending from it";
            EXPECT_EQ(u.weapons[0].bin_cur, w.bin_cur) << "round " << fired + 1;
            fired++;
            // The variable is used again here, now to receive the burst-start flag of the
            // projectile. Taking the projectile out also keeps the queue empty, so that the next
            // release shows as growth.
            EXPECT_EQ(combat_next_projectile_ex(&u, &before), 12);
            EXPECT_EQ(before, fired < 4 ? 1 : 0) << "the burst that spends the last round has no burst start";
        }
    }
    EXPECT_EQ(fired, 4);
    EXPECT_EQ(u.weapons[0].state, COMBAT_GONE) << "out of ammunition";
    // Three rounds at 0.5 each give 1.5. The fourth round leaves the queue as a projectile like
    // the others, but its heat is not counted.
    EXPECT_EQ(u.heat, 1.5f) << "the last round adds no heat";

    combat_unit v = blank_unit();
    v.unlimited_ammo = 1;
    add_weapon(v, 12, 2, 1);
    add_bin(v, 11201, 0, 1);
    for (int k = 0; k < 12; k++) {
        combat_tick(&v, 0.5f);
        combat_trigger_mask(&v, 100.0f, 1);
    }
    EXPECT_EQ(v.weapons[0].queue_count, 6) << "unlimited ammunition keeps firing";
    EXPECT_EQ(v.weapons[0].ammo, 1);
    EXPECT_EQ(v.bins[0].rounds, 1);
}

TEST_F(CombatWeapons, AntiMissileCountsFromTheRecordSeed)
{
    combat_unit u = blank_unit();
    add_weapon(u, 29, 2, 480); // rounds 24, gap 11
    add_bin(u, 12901, 0, 480);
    combat_weapon &w = u.weapons[0];
    // The burst is started by hand because the trigger does not select row 29, as the trigger
    // conditions below show.
    w.state = COMBAT_FIRING;
    w.shots = 24;
    combat_tick(&u, 0.5f); // 91 ticks: eight gaps
    // Draws from 0x9E3779B9: 25291 20712 12534 13772 15223 5742 2182 12545 -> 2 3 5 3 4 3 3 1 rounds.
    EXPECT_EQ(w.ams_releases, 8);
    EXPECT_EQ(w.shots, 0);
    // The number of rounds is the draw modulo 5 plus 1: 25291 gives 2 and 12534 gives 5. The eight
    // releases add up to 24, which also brings the 24 shots of the burst to exactly 0. The
    // weapon's count and its bin drift apart here too, by 24 against 8.
    EXPECT_EQ(w.ammo, 480 - 24) << "1 to 5 rounds per release";
    EXPECT_EQ(u.bins[0].rounds, 480 - 8) << "the bin loses one round per release";
    EXPECT_EQ(w.queue_count, 0) << "the anti-missile queues nothing";
    uint32_t s = RECORD_SEED;
    for (int i = 0; i < 8; i++) {
        s = lcg(s);
    }
    EXPECT_EQ(u.seed, s) << "one draw of the record's generator per release";

    combat_unit v = blank_unit();
    v.unlimited_ammo = 1;
    add_weapon(v, 29, 2, 480);
    add_bin(v, 12901, 0, 480);
    v.weapons[0].state = COMBAT_FIRING;
    v.weapons[0].shots = 24;
    combat_tick(&v, 0.5f);
    EXPECT_EQ(v.weapons[0].ams_releases, 8);
    EXPECT_EQ(v.weapons[0].shots, 24 - 16) << "two per release with unlimited ammunition";
    EXPECT_EQ(v.weapons[0].ammo, 480);
    EXPECT_EQ(v.bins[0].rounds, 480);
    EXPECT_EQ(v.seed, RECORD_SEED) << "no draws";

    combat_unit e = blank_unit();
    // With 3 rounds the first release takes 2 and leaves 1. The second one draws 3 but finds only
    // 1, so the count stops at 0 instead of going to -2, and the weapon is gone after two releases
    // although the tick has room for eight.
    add_weapon(e, 29, 2, 3);
    add_bin(e, 12901, 0, 3);
    e.weapons[0].state = COMBAT_FIRING;
    e.weapons[0].shots = 24;
    combat_tick(&e, 0.5f);
    EXPECT_EQ(e.weapons[0].ams_releases, 2) << "2 rounds, then 3 more empty it: that release still counts";
    EXPECT_EQ(e.weapons[0].ammo, 0);
    EXPECT_EQ(e.weapons[0].state, COMBAT_GONE);
}

TEST_F(CombatWeapons, TriggerConditions)
{
    struct trigger_case {
        const char *what;
        void (*change)(combat_unit &);
        float range;
        bool fires;
    };
    const trigger_case cases[] = {
        {"ready, in range", [](combat_unit &) {}, 120000, true},
        {"AI beyond range", [](combat_unit &) {}, 120001, false},
        {"player beyond range",
         [](combat_unit &u) {
             u.is_player = 1;
             u.trigger_new = 1;
         },
         1e9f, true},
        {"player without a new press", [](combat_unit &u) { u.is_player = 1; }, 0, false},
        {"heat would reach the limit",
         [](combat_unit &u) {
             u.heat_limit = 65;
             u.heat = 52.5f;
         },
         0, false},
        {"heat stays below the limit",
         [](combat_unit &u) {
             u.heat_limit = 65;
             u.heat = 52.4f;
         },
         0, true},
        {"no heat limit", [](combat_unit &u) { u.heat = 500; }, 0, true},
        {"location without structure", [](combat_unit &u) { u.structure[2] = 0; }, 0, false},
        {"location destroyed", [](combat_unit &u) { u.loc_destroyed[2] = 1; }, 0, false},
        {"no ammunition", [](combat_unit &u) { u.weapons[0].ammo = 0; }, 0, false},
        {"cooling", [](combat_unit &u) { u.weapons[0].state = COMBAT_COOLING; }, 0, false},
        {"not selectable", [](combat_unit &u) { u.weapons[0].kind = 29; }, 0, false},
        {"dead", [](combat_unit &u) { u.dead = 1; }, 0, false},
        {"shut down", [](combat_unit &u) { u.shutdown = 1; }, 0, false},
        {"holding fire", [](combat_unit &u) { u.hold_fire = 1; }, 0, false},
    };
    for (const trigger_case &c : cases) {
        combat_unit u = blank_unit();
        add_weapon(u, 21, 2, -1); // range 120000, heat 12.5
        c.change(u);
        // The tick length in a blank record is 0, so the trigger can start a burst but does not
        // release anything. The state is therefore still COMBAT_FIRING when it is looked at, which
        // would not be certain with a longer tick.
        combat_trigger_mask(&u, c.range, 1);
        EXPECT_EQ(u.weapons[0].state == COMBAT_FIRING, c.fires) << c.what;
    }
    combat_unit u = blank_unit();
    add_weapon(u, 21, 2, -1);
    add_weapon(u, 22, 2, -1);
    // Mask 2 is bit 1, the second slot. Slot 0 would be allowed to fire as well, so its staying
    // ready comes from the mask alone.
    combat_trigger_mask(&u, 0, 2);
    EXPECT_EQ(u.weapons[0].state, COMBAT_READY) << "only the slots of the mask";
    EXPECT_EQ(u.weapons[1].state, COMBAT_FIRING);
    combat_trigger(&u, 0);
    EXPECT_EQ(u.weapons[0].state, COMBAT_FIRING) << "combat_trigger pulls every slot";
}

TEST_F(CombatWeapons, TestHeatOverride)
{
    combat_unit u = blank_unit();
    // Heat is added when a round is released and not when the burst starts. A tick length of 91
    // covers the 22-tick gap, so the one round leaves within the trigger call and its heat can be
    // read at once.
    u.tick_step = 91;
    add_weapon(u, 21, 2, -1);
    combat_test_wheat[21] = 1.25f;
    combat_trigger_mask(&u, 0, 1);
    EXPECT_EQ(u.heat, 1.25f) << "a positive override replaces the column's 12.5";
}

TEST_F(CombatWeapons, FrozenWhileShutDown)
{
    combat_unit u = blank_unit();
    add_weapon(u, 21, 2, -1);
    add_weapon(u, 20, 2, -1);
    u.weapons[0].state = COMBAT_COOLING;
    u.weapons[1].state = COMBAT_FIRING;
    u.weapons[1].shots = 10;
    u.weapons[1].timer = 3.0f;
    u.shutdown = 1;
    u.shutdown_pending = 1;
    // Four seconds are 728 ticks. That is well past the 455 that row 21 needs to cool down, so
    // only the shutdown keeps the slot cooling, and it is not yet past the 728 ticks after which a
    // cool reactor restarts. A longer tick would restart the unit.
    combat_tick(&u, 4.0f);
    EXPECT_EQ(u.weapons[0].state, COMBAT_COOLING) << "a shut-down unit's slots change no state";
    EXPECT_EQ(u.weapons[0].timer, 728.0f) << "but their timers run";
    EXPECT_EQ(u.weapons[1].timer, 3.0f) << "a firing slot is frozen";
    EXPECT_EQ(u.weapons[1].queue_count, 0);
}

// A roll callback that records the n it was asked with and answers from a list.
struct roll_log {
    std::vector<int> asked;
    std::vector<int> answers;
};

int logged_roll(void *ctx, int n)
{
    roll_log *r = static_cast<roll_log *>(ctx);
    // The number of questions asked so far is the index of the next answer, so the answer has to
    // be read before n is added to the log. When the list is used up the answer is 0, which lets
    // the weapon pass.
    int a = r->asked.size() < r->answers.size() ? r->answers[r->asked.size()] : 0;
    r->asked.push_back(n);
    return a;
}

TEST_F(CombatWeapons, AiChoiceByRangeHeatAndRoll)
{
    // Slot 0: row 0, 7500..100100 cm, recycle 2548 (a 1 in 29 gate);
    // slot 1: row 22, 0..101920 cm, recycle 109 (1 in 2), heat 6.
    auto armed = []() {
        combat_unit u = blank_unit();
        add_weapon(u, 0, 2, 120);
        add_weapon(u, 22, 2, -1);
        return u;
    };
    struct choice_case {
        const char *what;
        float range;
        std::vector<int> answers;
        int want;
        std::vector<int> asked;
    };
    // The gate is recycle / 91 + 1 in whole numbers: 2548 / 91 + 1 = 29 and 109 / 91 + 1 = 2. An
    // answer of 0 passes and any other refuses. A weapon out of range is not asked for a roll, so
    // the list of questions also shows which weapons got that far.
    const choice_case cases[] = {
        {"both in range, first passes", 50000, {0}, 0, {29}},
        {"first refuses its roll, second passes", 50000, {1, 0}, 1, {29, 2}},
        {"inside the first's min range", 5000, {0}, 1, {2}},
        {"beyond the first's range", 101000, {0}, 1, {2}},
        {"beyond both", 102000, {}, -1, {}},
        {"every roll refuses", 50000, {1, 1}, -1, {29, 2}},
    };
    for (const choice_case &c : cases) {
        combat_unit u = armed();
        roll_log log{{}, c.answers};
        EXPECT_EQ(combat_ai_select(&u, c.range, logged_roll, &log), c.want) << c.what;
        EXPECT_EQ(log.asked, c.asked) << c.what << ": the roll is asked last, with recycle / 91 + 1";
        if (c.want >= 0) {
            EXPECT_EQ(u.ai_weapon, c.want) << c.what << ": the failures moved the selection on";
            EXPECT_EQ(u.weapons[c.want].state, COMBAT_READY) << c.what << ": selecting fires nothing";
        }
    }

    combat_unit u = armed();
    // The selection starts at slot 1 and the range of 5000 is too near for slot 0, so the results
    // depend on the heat of row 22 alone. Without a roll callback the gate is left out.
    u.ai_weapon = 1;
    u.ai_heat_all = 1;
    u.heat = 53.0f;
    EXPECT_EQ(combat_ai_select(&u, 5000, nullptr, nullptr), -1) << "53 + 6 x 2 weapons reaches 65";
    u.heat = 52.9f;
    EXPECT_EQ(combat_ai_select(&u, 5000, nullptr, nullptr), 1) << "52.9 + 12 stays below 65";
    u.ai_heat_all = 0;
    // With ai_heat_all off, only the weapon's own heat is added: 58.9 + 6 = 64.9 is below 65. With
    // it on, the same heat would be counted for both weapons, 70.9, and refused.
    u.heat = 58.9f;
    EXPECT_EQ(combat_ai_select(&u, 5000, nullptr, nullptr), 1) << "one weapon's heat only";

    combat_unit f = armed();
    f.ai_weapon = 9; // outside the slots
    // A tick length is needed for the release within the call: eight gaps of 11 ticks, 88 in all,
    // fit into 91.
    f.tick_step = 91;
    EXPECT_EQ(combat_ai_fire(&f, 50000, nullptr, nullptr), 0) << "the selection restarts at slot 0";
    EXPECT_EQ(f.weapons[0].state, COMBAT_FIRING) << "combat_ai_fire starts the burst";
    EXPECT_EQ(f.weapons[0].queue_count, 8) << "and releases at once: 91 ticks of 11-tick gaps";
}

TEST_F(CombatWeapons, AiTriggerHold)
{
    combat_unit u = blank_unit();
    add_weapon(u, 22, 2, -1);
    add_weapon(u, 21, 2, -1);
    u.ai_fire = 1;
    combat_ai_trigger(&u);
    EXPECT_EQ(u.ai_held, 1);
    EXPECT_EQ(u.weapons[0].state, COMBAT_FIRING) << "the first step of the hold starts the burst";
    EXPECT_EQ(u.weapons[0].timer, 0.0f);
    EXPECT_EQ(u.weapons[0].queue_count, 0) << "no release until the unit's tick";
    EXPECT_EQ(u.trigger_mask, 1u);
    // Half a second is 91 ticks, enough for the 60-tick gap of row 22, so the single round leaves
    // and the burst ends in the same tick. As ai_fire has put the weapon's bit into the trigger
    // mask, the weapon recycles instead of cooling down.
    combat_tick(&u, 0.5f);
    EXPECT_EQ(u.weapons[0].queue_count, 1) << "the tick releases";
    EXPECT_EQ(u.weapons[0].state, COMBAT_RECYCLING) << "the held trigger recycles the repeating weapon";

    u.ai_fire = 0;
    // Letting go clears the trigger bit, but the recycle already under way runs on. It needs 109
    // ticks, so one tick of 91 is too short and the second one, at 182, ends it; without the bit
    // the weapon is then ready rather than firing.
    combat_ai_trigger(&u);
    EXPECT_EQ(u.ai_held, 0);
    EXPECT_EQ(u.ai_weapon, 1) << "letting go selects the next usable weapon";
    EXPECT_EQ(u.trigger_mask, 0u);
    combat_tick(&u, 0.5f);
    EXPECT_EQ(u.weapons[0].state, COMBAT_RECYCLING) << "91 of the 109 recycle ticks";
    combat_tick(&u, 0.5f);
    EXPECT_EQ(u.weapons[0].state, COMBAT_READY) << "recycled without the trigger: ready";
}

TEST_F(CombatWeapons, InstantFire)
{
    auto attacker = []() {
        combat_unit a = blank_unit("ATTACKER");
        a.tick_step = 182;        // room for the release at once
        add_weapon(a, 21, 2, -1); // damage 17, range 120000
        return a;
    };
    struct fire_case {
        const char *what;
        float range;
        float weight7; // hit weight of the right leg, the others 0
        int dealt;
        int location; // location hit, 0 none
    };
    // Generator 12345: 21468 (hit when p > 0.655), 9988 (the location), 22117 (centre torso spread: stays).
    const fire_case cases[] = {
        {"point blank, percentage table", 0, 0, 17, 3},
        {"weights pick the right leg", 0, 1, 17, 7},
        {"half range: p 0.675", 60000, 0, 17, 3},
        {"p 0.646 misses", 70000, 0, 0, 0},
        {"beyond range", 120001, 0, 0, 0},
    };
    for (const fire_case &c : cases) {
        combat_unit a = attacker();
        combat_unit t = blank_unit("TARGET");
        // Index 6 is the right leg, location 7. When all weights are 0 the location comes from the
        // percentage table instead; a single weight above 0 makes the leg the only possible
        // result.
        t.hit_weight[6] = c.weight7;
        // Each case starts from the same seed, so the cases see the same draws and differ only in
        // range and weights.
        uint32_t seed = 12345;
        EXPECT_EQ(combat_fire(&a, &t, c.range, 180.0f, &seed), c.dealt) << c.what;
        for (int l = 0; l < 8; l++) {
            // A hit does 17 of the 20 points, leaving 3. The angle of 180 puts it on the front
            // armour, which is the side that is compared.
            float want = (l + 1 == c.location) ? 3.0f : 20.0f;
            EXPECT_EQ(t.armor_front[l], want) << c.what << ": front armour of location " << l + 1;
        }
        EXPECT_EQ(a.weapons[0].queue_count, 0) << c.what << ": the queue is emptied";
    }
    combat_unit a = attacker();
    combat_unit t = blank_unit();
    t.dead = 1;
    uint32_t seed = 12345;
    EXPECT_EQ(combat_fire(&a, &t, 0, 0, &seed), 0) << "a dead target";
    EXPECT_EQ(a.weapons[0].state, COMBAT_READY);
}

// ---------------------------------------------------------------------------
// Jump jets

class CombatJets : public Combat
{
};

combat_unit jumper()
{
    combat_unit u = blank_unit();
    u.jets = 4;
    // These are the values that combat_init derives from a loadout with 4 jets and a walking rate
    // of 5. The full tank of 1820 units lasts for 1820 ticks of burning, which is ten seconds.
    u.jet_thrust = 4.0f / 5.0f * 0.1184f;
    u.jet_fuel = 1820.0f;
    return u;
}

TEST_F(CombatJets, BurnClimbFallAndLand)
{
    combat_unit u = jumper();
    uint32_t rng = 12345;
    const float e = 182.0f * STEP;
    const float g = 0.0296f * 1.0f;
    const float thrust = u.jet_thrust;

    // Burning from the ground: a = thrust - g.
    float a = thrust - g;
    float h = a / 2.0f;
    // The preview has to be asked before combat_jets moves the unit, since it works from the
    // height and speed of the moment. It leaves the record unchanged, so the step after it gives
    // the same height.
    float dy = combat_jets_dy(&u, 1, STEP);
    EXPECT_EQ(combat_jets_firing(&u, 1, STEP), 1);
    EXPECT_EQ(combat_jets(&u, 1, STEP, &rng), 1) << "airborne";
    // The expected values follow the simulation's own order of operations, including the halved
    // acceleration and the added 0. The comparison is exact, and writing the formula in another
    // order could change the last bit of the float.
    float y = (h * e + 0.0f) * e;
    float vy = a * e;
    EXPECT_EQ(u.jet_y, y);
    EXPECT_EQ(dy, y) << "the height change told beforehand";
    EXPECT_EQ(u.jet_vy, vy);
    EXPECT_EQ(u.jet_fuel, 1820.0f - e);
    EXPECT_EQ(u.heat, 4.0f * e * 0.005859375f) << "jets x ticks x 0.005859375";
    EXPECT_EQ(u.jets_burning, 1);

    // Rising: the damping term slows the climb.
    a = (thrust - g) + (g - thrust) / 100000.0f * vy * 3620.0f;
    h = a / 2.0f;
    combat_jets(&u, 1, STEP, &rng);
    y = y + (h * e + vy) * e;
    vy = vy + a * e;
    EXPECT_EQ(u.jet_y, y);
    EXPECT_EQ(u.jet_vy, vy);

    // Not wanted: fall under gravity while the fuel regenerates 30 per second.
    const float fuel = u.jet_fuel;
    combat_jets(&u, 0, STEP, &rng);
    EXPECT_EQ(u.jets_burning, 0);
    y = y + (-g / 2.0f * e + vy) * e;
    vy = vy + -g * e;
    EXPECT_EQ(u.jet_y, y);
    EXPECT_EQ(u.jet_fuel, fuel + 3.0f) << "3.75 units of regeneration: three whole ones";
    EXPECT_EQ(u.jet_regen, 0.75f) << "the fraction carries";

    int steps = 0;
    // The step that lands returns 0 and ends the loop, so the height, the speed and the landing
    // speed are read directly after touchdown. The limit of 1000 keeps a unit that never comes
    // down from hanging the test.
    while (combat_jets(&u, 0, STEP, &rng) == 1 && steps < 1000) {
        steps++;
    }
    EXPECT_LT(steps, 1000) << "the unit comes down";
    EXPECT_EQ(u.jet_y, 0.0f) << "landed on the ground";
    EXPECT_EQ(u.jet_vy, 0.0f);
    EXPECT_LT(u.land_vy, 0.0f) << "the landing speed is kept";
    EXPECT_GT(u.land_vy, -16.154f) << "a short hop is too slow to hurt";
    EXPECT_EQ(u.armor_front[6], 20.0f);
    EXPECT_EQ(combat_jets(&u, 0, STEP, &rng), 0) << "on the ground";
    EXPECT_EQ(combat_jets_dy(&u, 0, STEP), 0.0f) << "at rest on the ground nothing moves";
}

TEST_F(CombatJets, FuelLimits)
{
    combat_unit u = jumper();
    uint32_t rng = 1;
    // A second adds 30 units, which would give 1849.5, so the tank has to be cut off at 1820.
    u.jet_fuel = 1819.5f;
    combat_jets(&u, 0, 1.0f, &rng);
    EXPECT_EQ(u.jet_fuel, 1820.0f) << "regeneration stops at 1820";

    // One second burns 182 units, exactly what is left. Fuel equal to the need is not enough: the
    // jets do not lift the unit, yet the rest is used up and the tank ends at 0.
    u.jet_fuel = 182.0f;
    EXPECT_EQ(combat_jets_firing(&u, 1, 1.0f), 0) << "the fuel must outlast the whole step";
    EXPECT_EQ(combat_jets(&u, 1, 1.0f, &rng), 0);
    EXPECT_EQ(u.jet_fuel, 0.0f) << "burnt out: 0";
    EXPECT_EQ(u.jets_burning, 0);
    EXPECT_EQ(u.jet_y, 0.0f);

    combat_unit gyro = jumper();
    gyro.gyro_lost = 1;
    gyro.jet_fuel = 100.0f;
    combat_jets(&gyro, 1, 1.0f, &rng);
    EXPECT_EQ(gyro.jet_fuel, 130.0f) << "wanted without a gyro: no burn, regeneration";
    EXPECT_EQ(gyro.jet_y, 0.0f);

    combat_unit none = jumper();
    none.jets = 0;
    // The value -2 marks a unit whose jets are gone. It must survive regeneration, as otherwise
    // the tank would slowly fill again on a unit that cannot jump.
    none.jet_fuel = -2.0f;
    combat_jets(&none, 0, 1.0f, &rng);
    EXPECT_EQ(none.jet_fuel, -2.0f) << "no working jets never regenerate";
}

TEST_F(CombatJets, ForwardPush)
{
    combat_unit u = jumper();
    uint32_t rng = 1;
    float speed = 10.0f;
    combat_jets_forward(&u, 1, STEP, &speed);
    EXPECT_EQ(u.jets_forward, 1);
    // The push is seconds x thrust x 182: 0.125 x 0.09472 x 182 is about 2.155, added to the speed
    // of 10.
    EXPECT_EQ(speed, 10.0f + STEP * u.jet_thrust * 182.0f);

    // Rising with the forward flag: gravity alone slows the climb.
    u.jet_y = 100.0f;
    u.jet_vy = 5.0f;
    combat_jets(&u, 1, STEP, &rng);
    const float e = 182.0f * STEP;
    const float g = 0.0296f;
    EXPECT_EQ(u.jet_vy, 5.0f + -g * e);
    EXPECT_EQ(u.jet_y, 100.0f + (-g / 2.0f * e + 5.0f) * e);

    u.gyro_lost = 1;
    speed = 10.0f;
    combat_jets_forward(&u, 1, STEP, &speed);
    EXPECT_EQ(speed, 10.0f) << "no push without the gyro";
    combat_jets_forward(&u, 0, STEP, &speed);
    EXPECT_EQ(u.jets_forward, 0);
}

TEST_F(CombatJets, LandingThreshold)
{
    struct land_case {
        float vy;
        int collision_off, dead;
        bool hurts;
    };
    // The threshold itself does no harm; only a faster landing does. At -16.2 the excess of 0.046
    // times 1.5476 costs each leg about 0.07 points. The last two rows are far past the threshold
    // and are spared by their flags alone.
    const land_case cases[] = {
        {-16.154f, 0, 0, false},
        {-16.2f, 0, 0, true},
        {-30.0f, 1, 0, false},
        {-30.0f, 0, 1, false},
    };
    for (const land_case &c : cases) {
        combat_unit u = blank_unit();
        u.collision_off = c.collision_off;
        u.dead = c.dead;
        u.ground_y = 40.0f;
        // The unit starts one unit above ground that is not at 0, so the final height shows that
        // landing puts it on ground_y and not at height 0.
        u.jet_y = 41.0f;
        uint32_t rng = 12345;
        combat_land(&u, c.vy, &rng);
        const float want = c.hurts ? 20.0f - (c.vy + 16.154f) * -1.5476f : 20.0f;
        EXPECT_EQ(u.armor_front[6], want) << "right leg at " << c.vy;
        EXPECT_EQ(u.armor_front[7], want) << "left leg at " << c.vy;
        EXPECT_EQ(u.land_vy, c.vy);
        EXPECT_EQ(u.jet_vy, 0.0f);
        EXPECT_EQ(u.jet_y, 40.0f) << "on the ground";
    }

    // A fall that lands faster than 16.154 per tick hurts both legs.
    combat_unit u = blank_unit();
    // In 22.75 ticks at a speed of 20 the unit falls more than 455, so it reaches the ground from
    // 300 within this one step. Gravity acts first: the landing speed is about -20.67, and each
    // leg loses about 7 points.
    u.jet_y = 300.0f;
    u.jet_vy = -20.0f;
    uint32_t rng = 12345;
    EXPECT_EQ(combat_jets(&u, 0, STEP, &rng), 0);
    const float e = 182.0f * STEP;
    const float vy = -20.0f + -0.0296f * e;
    EXPECT_EQ(u.land_vy, vy);
    EXPECT_EQ(u.armor_front[6], 20.0f - (vy + 16.154f) * -1.5476f);
    EXPECT_EQ(u.armor_front[7], 20.0f - (vy + 16.154f) * -1.5476f);
}

// ---------------------------------------------------------------------------
// Damage and critical hits

class CombatDamage : public Combat
{
};

TEST_F(CombatDamage, CentreTorsoSpreadAndHitSides)
{
    combat_unit u = blank_unit();
    // A centre torso hit is spread by the draw modulo 3: 0 sends it to the right torso and 1
    // leaves it in the centre. The seed decides which armour the test has to look at.
    uint32_t rng = 12345; // first draw 21468: 21468 % 3 = 0
    EXPECT_EQ(combat_hit(&u, 21, 3, 180.0f, &rng), 17) << "the row's damage, rounded";
    EXPECT_EQ(u.armor_front[1], 3.0f) << "seed 12345 sends a centre-torso hit to the right torso";
    EXPECT_EQ(u.armor_front[2], 20.0f);
    EXPECT_EQ(u.heat, 3.5f) << "the row's target heat";
    EXPECT_EQ(u.damage_taken, 17);

    int counts[8] = {0};
    combat_unit big = blank_unit();
    for (int l = 0; l < 8; l++) {
        // The armour is so thick that 3000 hits of 1 point break nothing, so no critical hits use
        // up extra draws, and a float still holds each result exactly. The seed is fixed, so the
        // counts are the same in each run.
        big.armor_front[l] = 100000.0f;
    }
    for (int i = 0; i < 3000; i++) {
        float before[8];
        memcpy(before, big.armor_front, sizeof before);
        combat_damage_at(&big, 1.0f, 3, &rng);
        for (int l = 0; l < 8; l++) {
            counts[l] += before[l] != big.armor_front[l];
        }
    }
    for (int l : {1, 2, 3}) {
        EXPECT_GT(counts[l], 900) << "location " << l + 1 << " takes about a third";
        EXPECT_LT(counts[l], 1100) << "location " << l + 1 << " takes about a third";
    }
    EXPECT_EQ(counts[1] + counts[2] + counts[3], 3000) << "only the three torso locations";

    struct side_case {
        int location;
        float angle;
        bool rear;
    };
    // The rear is hit from less than 90 degrees either side of 0 after whole turns are taken off.
    // 450 becomes 90 and is the front, -300 becomes 60 and is the rear, and 280 is 80 short of a
    // full turn and so the rear.
    const side_case sides[] =
        {
            {2, 0, true},    {2, 89.9f, true}, {2, 90, false},  {2, -90, false},
            {2, 180, false}, {4, 360, true},   {4, 450, false}, {4, -300, true},
            {4, 1e9f, true}, {5, 0, false}, // 1e9 is 280 past whole turns; an arm has no rear
        };
    for (const side_case &c : sides) {
        combat_unit s = blank_unit();
        uint32_t r = 12345;
        combat_hit(&s, 22, c.location, c.angle, &r); // 8 points
        const int l = c.location - 1;
        // The 8 points leave 2 of the rear 10 or 12 of the front 20. Locations 2 and 4 are used
        // for the torsos because a hit on 3 would be spread and could end up elsewhere.
        EXPECT_EQ(s.armor_rear[l], (c.rear ? 2.0f : (l >= 1 && l <= 3 ? 10.0f : 0.0f)))
            << "location " << c.location << " angle " << c.angle;
        EXPECT_EQ(s.armor_front[l], c.rear ? 20.0f : 12.0f)
            << "location " << c.location << " angle " << c.angle;
    }
}

TEST_F(CombatDamage, RefusedHits)
{
    // The valid rows are 0 to 34. The unchanged generator shows that the row is checked before
    // anything is drawn, so a refused hit does not shift the draws of the hits after it.
    for (int row : {-1, 35, 1000}) {
        combat_unit u = blank_unit();
        uint32_t rng = 12345;
        EXPECT_EQ(combat_hit(&u, row, 5, 0.0f, &rng), 0) << "row " << row << " is no weapon";
        EXPECT_EQ(u.armor_front[4], 20.0f) << "row " << row;
        EXPECT_EQ(rng, 12345u) << "row " << row << ": nothing drawn";
    }
    for (int loc : {0, 9, -3}) {
        combat_unit u = blank_unit();
        uint32_t rng = 12345;
        EXPECT_EQ(combat_hit(&u, 21, loc, 0.0f, &rng), 0) << "location " << loc << " is outside 1..8";
        EXPECT_EQ(u.heat, 0.0f) << "location " << loc;
    }
    combat_unit dead = blank_unit();
    dead.dead = 1;
    uint32_t rng = 12345;
    EXPECT_EQ(combat_hit(&dead, 21, 5, 0.0f, &rng), 0) << "a dead record";
    EXPECT_EQ(dead.heat, 0.0f);

    combat_unit inv = blank_unit();
    inv.invulnerable = 1;
    EXPECT_EQ(combat_hit(&inv, 21, 5, 0.0f, &rng), 17);
    EXPECT_EQ(inv.armor_front[4], 20.0f) << "invulnerable: no damage";
    EXPECT_EQ(inv.heat, 3.5f) << "but the heat";

    combat_unit off = blank_unit();
    combat_damage_live = 0;
    combat_hit(&off, 21, 5, 0.0f, &rng);
    combat_damage_at(&off, 5.0f, 6, &rng);
    EXPECT_EQ(off.armor_front[4], 20.0f) << "with the damage switch off nothing takes damage";
    EXPECT_EQ(off.armor_front[5], 20.0f);
    // The switch belongs to the module and not to the record, so it has to be put back before the
    // next check; with it off, the last two calls would pass whatever they did.
    combat_damage_live = 1;

    combat_unit tiny = blank_unit();
    combat_damage_at(&tiny, 1e-7f, 5, &rng);
    // A comparison with a NaN is false, so the check for tiny damage must be written so that a NaN
    // fails it. One NaN let through would turn the armour, and all that is computed from it, into
    // NaN.
    combat_damage_at(&tiny, __builtin_nanf(""), 5, &rng);
    EXPECT_EQ(tiny.armor_front[4], 20.0f) << "1e-7 or less, and a NaN, is no damage";
    EXPECT_EQ(tiny.damage_taken, 0);
}

TEST_F(CombatDamage, BreachAndStructure)
{
    struct breach_case {
        float remainder;
        bool breached;
    };
    // Armour of 1e-7 or less counts as none: a rest of 5e-8 is a breach and is set to 0, while
    // 1.5e-7 still protects.
    const breach_case cases[] = {{5e-8f, true}, {1.5e-7f, false}};
    for (const breach_case &c : cases) {
        combat_unit u = blank_unit();
        u.is_player = 1;
        // The armour has to be about as small as the damage. Near 20 neighbouring floats are about
        // 2e-6 apart, so a rest of 5e-8 could not be represented there.
        u.armor_front[4] = 1e-6f + c.remainder;
        uint32_t rng = 12345;
        combat_damage_at(&u, 1e-6f, 5, &rng);
        // Bit 4 of the breach mask stands for index 4, the right arm.
        EXPECT_EQ((u.breached >> 4) & 1, c.breached ? 1u : 0u) << "armour left " << c.remainder;
        EXPECT_EQ(u.breach_alert, c.breached ? 1 : 0) << "armour left " << c.remainder;
        if (c.breached) {
            EXPECT_EQ(u.armor_front[4], 0.0f);
        }
    }

    combat_unit u = blank_unit();
    u.is_player = 1;
    uint32_t rng = 12345;
    // The armour takes 20 of the 23 points and the structure the other 3, so 10 falls to 7. The
    // next hit of 1 point goes straight to the structure.
    combat_damage_at(&u, 23.0f, 5, &rng); // the arm has no slots: no critical hits
    EXPECT_EQ(u.armor_front[4], 0.0f);
    EXPECT_EQ(u.structure[4], 7.0f) << "the breach's remainder goes into the structure in the same hit";
    EXPECT_EQ(u.breach_alert, 1);
    EXPECT_EQ(u.crit_alert, 0) << "an arm hit raises no critical alert";
    u.breach_alert = 0;
    combat_damage_at(&u, 1.0f, 5, &rng);
    EXPECT_EQ(u.breach_alert, 0) << "only the first breach of a location alerts";
    EXPECT_EQ(u.structure[4], 6.0f);

    combat_unit h = blank_unit();
    h.is_player = 1;
    h.armor_front[0] = 1.0f;
    combat_damage_at(&h, 2.5f, 1, &rng);
    EXPECT_EQ(h.crit_alert, 1) << "more than 2 points through to the head";
    combat_unit s = blank_unit();
    s.is_player = 1;
    s.shutdown = 1;
    s.armor_front[4] = 1.0f;
    combat_damage_at(&s, 2.0f, 5, &rng);
    EXPECT_EQ(s.breach_alert, 0) << "no breach alert while shut down";
    EXPECT_EQ(s.breached, 1u << 4) << "but the breach is recorded";
}

TEST_F(CombatDamage, DestroyedLocationsCascade)
{
    struct cascade_case {
        const char *what;
        std::vector<int> hits; // locations destroyed one after another
        uint32_t destroyed;
        int dead, leg_lost;
        float move_factor;
    };
    const cascade_case cases[] = {
        {"head", {1}, 0x01, 1, 0, 1.0f},
        {"right torso takes the right arm", {2}, 0x12, 0, 0, 1.0f},
        {"left torso takes the left arm", {4}, 0x28, 0, 0, 1.0f},
        {"centre torso takes all but the legs", {3}, 0x3F, 1, 0, 1.0f},
        {"an arm alone", {6}, 0x20, 0, 0, 1.0f},
        {"one leg: immobile", {7}, 0x40, 0, 1, 0.0f},
        {"the second leg kills", {7, 8}, 0xFF, 1, 1, 0.0f},
    };
    for (const cascade_case &c : cases) {
        combat_unit u = blank_unit();
        // With this slot the left arm becomes a witness. If it is destroyed through the cascade,
        // its slots are hit too, and the unit dies even where the loss of the location itself
        // would not kill.
        add_slot(u, 6, 5751); // a cockpit in the left arm: destroying it kills silently
        for (int loc : c.hits) {
            // The seed is set again before each hit. 25291 modulo 3 is 1, which keeps the centre
            // torso hit in place; a seed that had moved on could destroy a side torso instead and
            // change the expected mask.
            uint32_t rng = RECORD_SEED; // first draw 25291: a centre-torso hit stays there
            combat_damage_at(&u, 1000.0f, loc, &rng);
        }
        EXPECT_EQ(destroyed_mask(u), c.destroyed) << c.what;
        // The table's dead column is about the locations alone. Bit 0x20 is the left arm with the
        // cockpit slot, so the rows for the left torso and the left arm also expect a dead unit
        // although their column says 0.
        int dead = c.dead || (c.destroyed & 0x20);
        EXPECT_EQ(u.dead, dead) << c.what;
        EXPECT_EQ(u.leg_lost, c.leg_lost) << c.what;
        EXPECT_EQ(u.move_factor, c.move_factor) << c.what;
        for (int l = 0; l < 8; l++) {
            if (c.destroyed & (1u << l)) {
                EXPECT_EQ(u.structure[l], 0.0f) << c.what << ": location " << l + 1;
                EXPECT_EQ(u.slot_count[l], 0) << c.what << ": location " << l + 1 << " loses every slot";
            }
        }
    }
    combat_unit u = blank_unit();
    uint32_t rng = RECORD_SEED;
    combat_damage_at(&u, 1000.0f, 5, &rng);
    const int taken = u.damage_taken;
    combat_damage_at(&u, 1000.0f, 5, &rng);
    EXPECT_EQ(u.damage_taken, taken + 1000) << "damage to a destroyed location is counted";
    EXPECT_EQ(u.structure[4], 0.0f) << "but takes nothing";
}

TEST_F(CombatDamage, WeaponCriticalsAndReports)
{
    combat_unit u = blank_unit();
    u.is_player = 1;
    add_weapon(u, 21, 4, -1);
    add_weapon(u, 21, 4, -1); // same code: only the first is hit
    // Location 5 is index 4, where the two weapons are. There are two slots so that the second
    // cook-off finds one as well; without it the code would be missing and the unit destroyed.
    add_slot(u, 5, 2101);
    add_slot(u, 5, 2101);
    u.weapons[0].queue_count = 3;
    crit_by_cook_off(u, 2101);
    EXPECT_EQ(u.weapons[0].state, COMBAT_GONE) << "the first weapon with the code is destroyed";
    EXPECT_EQ(u.weapons[0].queue_count, 0) << "its queue is emptied";
    EXPECT_EQ(u.weapons[1].state, COMBAT_READY);
    EXPECT_EQ(u.slot_count[4], 1) << "the slot is removed";
    ASSERT_EQ(u.crit_report_count, 1);
    EXPECT_EQ(u.crit_report[0], 2101u);
    // The second slot is hit and removed like the first, but the hit goes to the first weapon with
    // the code, which is already gone. That is why nothing is reported and why a twin weapon is
    // not destroyed by its own slot.
    crit_by_cook_off(u, 2101);
    EXPECT_EQ(u.crit_report_count, 1) << "a weapon already gone is not reported again";
    EXPECT_EQ(u.slot_count[4], 0);

    combat_unit full = blank_unit();
    full.is_player = 1;
    // Ten hits are two more than the report list has room for. The hit counter goes on to 10, so
    // the limit concerns the reports only and not the effect of the hits.
    for (int i = 0; i < 10; i++) {
        add_slot(full, 7, 5701);
    }
    for (int i = 0; i < 10; i++) {
        crit_by_cook_off(full, 5701);
    }
    EXPECT_EQ(full.sensor_hits, 10);
    EXPECT_EQ(full.crit_report_count, 8) << "at most 8 reports";
}

TEST_F(CombatDamage, EquipmentCriticals)
{
    struct equip_case {
        uint32_t code;
        void (*check)(const combat_unit &);
        bool reported;
    };
    // Each row gives a code, a check of its effect and whether the player gets a report. A code
    // without an effect still loses its slot, and the cockpit hit, which kills, is not reported.
    const equip_case cases[] = {
        {5751, [](const combat_unit &u) { EXPECT_EQ(u.dead, 1) << "cockpit"; }, false},
        {5901, [](const combat_unit &u) { EXPECT_EQ(u.dead, 0) << "life support with air"; }, true},
        {5301, [](const combat_unit &u) { EXPECT_EQ(u.arm_hits, 1) << "shoulder"; }, true},
        {5452, [](const combat_unit &u) { EXPECT_EQ(u.arm_hits, 1) << "hand actuator"; }, true},
        {5701, [](const combat_unit &u) { EXPECT_EQ(u.sensor_hits, 1) << "sensors"; }, true},
        {5851, [](const combat_unit &u) { EXPECT_EQ(u.move_factor, 1.0f - 0.1000061f) << "engine"; }, true},
        {5501, [](const combat_unit &u) { EXPECT_EQ(u.move_factor, 1.0f - 0.1000061f) << "hip actuator"; },
         true},
        {5801,
         [](const combat_unit &u) {
             EXPECT_EQ(u.gyro_lost, 1) << "gyro";
             EXPECT_EQ(u.jets, 0);
             EXPECT_EQ(u.jet_thrust, 0.0f);
             EXPECT_EQ(u.jet_fuel, -2.0f);
             EXPECT_EQ(u.move_factor, 1.0f - 0.1000061f);
         },
         true},
        {7001,
         [](const combat_unit &u) {
             EXPECT_EQ(u.jets, 1) << "jump jet";
             // Losing one of two jets takes away half of the thrust, the share of that one jet, so
             // the remaining jet keeps its own 0.1.
             EXPECT_EQ(u.jet_thrust, 0.2f - 0.2f / 2.0f);
         },
         true},
        {5001, [](const combat_unit &u) { EXPECT_EQ(u.move_factor, 1.0f) << "speed boost: no effect"; },
         false},
    };
    for (const equip_case &c : cases) {
        combat_unit u = blank_unit();
        u.is_player = 1;
        u.jets = 2;
        u.jet_thrust = 0.2f;
        u.jet_fuel = 1820.0f;
        add_slot(u, 2, c.code);
        crit_by_cook_off(u, c.code);
        c.check(u);
        EXPECT_EQ(u.slot_count[1], 0) << c.code << ": the slot is removed";
        EXPECT_EQ(u.crit_report_count, c.reported ? 1 : 0) << c.code << " reported";
    }

    // Heat sinks: 50/65536 per hit, never below 0, reported while any are left.
    combat_unit s = blank_unit();
    s.is_player = 1;
    // The rate is worth 60 units where each hit takes 50, so it goes 60, 10, 0 and stays at 0
    // instead of reaching -40.
    s.heat_sink = 60.0f / 65536.0f;
    for (int k = 0; k < 3; k++) {
        add_slot(s, 2, 6001);
    }
    const float sinks[3] = {10.0f / 65536.0f, 0.0f, 0.0f};
    // The report depends on the rate before the hit. The second hit still finds 10 units and is
    // reported although it leaves 0; the third finds none.
    const int reports[3] = {1, 2, 2};
    for (int k = 0; k < 3; k++) {
        crit_by_cook_off(s, 6001);
        EXPECT_EQ(s.heat_sink, sinks[k]) << "sink hit " << k + 1 << ": never below 0";
        EXPECT_EQ(s.crit_report_count, reports[k])
            << "sink hit " << k + 1 << ": no report once none are left";
    }

    combat_unit air = blank_unit();
    combat_planet p = {1.0f, 0, 100000.0f, 1};
    combat_set_planet(&p);
    add_slot(air, 2, 5901);
    crit_by_cook_off(air, 5901);
    EXPECT_EQ(air.dead, 1) << "life support on an airless planet";

    combat_unit jj = blank_unit();
    jj.jets = 1;
    jj.jet_thrust = 0.1f;
    jj.jet_fuel = 900.0f;
    add_slot(jj, 2, 7001);
    add_slot(jj, 2, 7001);
    crit_by_cook_off(jj, 7001);
    EXPECT_EQ(jj.jets, 0);
    EXPECT_EQ(jj.jet_thrust, 0.0f);
    EXPECT_EQ(jj.jet_fuel, -2.0f) << "the last jet gone: no working jets";
    // The thrust is set again by hand to show that the second hit sets it to 0 itself. With no
    // jets left there is no share to take off, and dividing by the number of jets is not possible.
    jj.jet_thrust = 0.3f;
    crit_by_cook_off(jj, 7001);
    EXPECT_EQ(jj.jet_thrust, 0.0f) << "with no jets left the thrust is 0";
}

TEST_F(CombatDamage, ActuatorFloor)
{
    struct wear_case {
        float start;
        float want;
    };
    // A hit takes off 0.1000061 and then the result is adjusted: from 0 up to 0.4 it is raised to
    // 0.4, below 0 it becomes 0. So 0.4 falls to 0.3 and comes back, but 0.05 falls below 0 and
    // ends at 0. The start of 0 must not be lifted, or a unit with a lost leg could walk again.
    const wear_case cases[] = {
        {1.0f, 1.0f - 0.1000061f},
        {0.5f, 0.4f}, // 0.3999939 is raised to the floor
        {0.45f, 0.4f},
        {0.4f, 0.4f},  // stays at the floor
        {0.05f, 0.0f}, // only a drop below 0 gives 0
        {0.0f, 0.0f},  // a lost leg stays immobile
    };
    for (const wear_case &c : cases) {
        combat_unit u = blank_unit();
        u.move_factor = c.start;
        add_slot(u, 7, 5551);
        crit_by_cook_off(u, 5551);
        EXPECT_EQ(u.move_factor, c.want) << "leg actuator hit from " << c.start;
    }
    combat_unit u = blank_unit();
    // Twelve slots fill the location. Five hits bring the factor to about 0.5, the sixth would go
    // just below 0.4 and is held there, and the rest change nothing.
    for (int i = 0; i < 12; i++) {
        add_slot(u, 8, 5651);
    }
    for (int i = 0; i < 12; i++) {
        crit_by_cook_off(u, 5651);
    }
    EXPECT_EQ(u.move_factor, 0.4f) << "repeated hits stop at 0.4";
}

TEST_F(CombatDamage, LightStructurePassesOnOnce)
{
    // The record's first draw is 25291: 25291 % 3 = 1, 25291 % 2 = 1.
    combat_unit u = blank_unit();
    u.is_player = 1;
    for (int i = 0; i < 3; i++) {
        add_slot(u, 2, 8001);
    }
    // The pass-on picks a slot by the draw modulo the number of slots: 25291 modulo 3 is 1. That
    // slot is light structure as well, and if it passed the hit on again there would be a second
    // draw, which the check of the seed rules out.
    crit_by_cook_off(u, 8001);
    EXPECT_EQ(u.slot_count[1], 2) << "the passed-on hit takes one slot and does not pass again";
    EXPECT_EQ(u.seed, lcg(RECORD_SEED)) << "one draw: the pass-on's index";
    EXPECT_EQ(u.crit_report_count, 0) << "light structure is not reported";

    combat_unit v = blank_unit();
    v.is_player = 1;
    add_slot(v, 2, 9001);
    // With two slots the index is 25291 modulo 2 = 1, the sensors. The code that the cook-off
    // looked for stays in slot 0, and the slot that is removed is the one the hit was passed to.
    add_slot(v, 2, 5701);
    crit_by_cook_off(v, 9001);
    EXPECT_EQ(v.sensor_hits, 1) << "the hit passed on to slot 1";
    ASSERT_EQ(v.slot_count[1], 1);
    EXPECT_EQ(v.crit_slots[1][0], 9001u) << "the light armour slot itself stays";
    EXPECT_EQ(v.crit_report_count, 0) << "the passed-on hit is silent";
}

// A unit carrying row 12 (4 damage per round) with one bin in location loc
// (the right torso unless told), between two sensor slots.
combat_unit ammo_carrier(int ammo, int rounds, int loc = 2)
{
    combat_unit u = blank_unit();
    // The weapon is in the right arm while its bin is in another location, so a bin is found
    // through its code in the slots and not through the place of its weapon. Ammunition and rounds
    // are separate parameters because several cases need them to differ.
    add_weapon(u, 12, 4, ammo);
    add_bin(u, 11201, 0, rounds);
    add_slot(u, loc, 5701);
    // The sensor slots on both sides show whether removing the bin's slot closes the gap properly,
    // and they count as hits when the whole location is destroyed.
    add_slot(u, loc, 11201);
    add_slot(u, loc, 5701);
    add_slot(u, 4, 9001); // the left torso must stay as it was
    return u;
}

TEST_F(CombatDamage, AmmunitionExplosions)
{
    combat_unit empty = ammo_carrier(0, 5);
    EXPECT_EQ(combat_crit_ammo(&empty), 1) << "a live bin in a slot is hit";
    EXPECT_EQ(empty.ammo_blown, 0) << "a bin of an empty weapon does not explode";
    EXPECT_EQ(empty.structure[1], 10.0f);
    EXPECT_EQ(empty.bins[0].rounds, 5) << "the bin stays as it was";
    EXPECT_EQ(empty.slot_count[1], 2) << "the slot is removed";

    combat_unit held = ammo_carrier(45, 45);
    // The explosion does 180 points. With 200 the right torso survives with 20, so the effects of
    // the explosion can be seen without those of a destroyed location.
    held.structure[1] = 200.0f;
    EXPECT_EQ(combat_crit_ammo(&held), 1);
    EXPECT_EQ(held.structure[1], 20.0f) << "45 rounds x 4 damage from inside";
    EXPECT_EQ(held.ammo_blown, 1);
    EXPECT_EQ(held.ammo_blown_loc, 2);
    EXPECT_EQ(held.bins[0].rounds, 0);
    EXPECT_EQ(held.weapons[0].ammo, 0);
    EXPECT_EQ(held.weapons[0].state, COMBAT_GONE) << "its ammunition is gone";
    EXPECT_EQ(held.dead, 1) << "the AI pilot ejects";
    EXPECT_EQ(held.ejected, 1);
    EXPECT_EQ(combat_crit_ammo(&held), 0) << "a dead record";
    combat_unit dead = ammo_carrier(45, 45);
    dead.dead = 1; // full bins: only the destroyed flag stops the explosion
    EXPECT_EQ(combat_crit_ammo(&dead), 0) << "a dead record with live bins";
    EXPECT_EQ(dead.bins[0].rounds, 45) << "its bins stay full";
    EXPECT_EQ(dead.slot_count[1], 3) << "and its slots in place";

    // Fewer rounds counted than the bin holds (the bins move on without
    // spending): the weapon still ends empty, never at the -1 of "needs none".
    combat_unit over = ammo_carrier(3, 5);
    over.structure[1] = 200.0f;
    combat_crit_ammo(&over);
    EXPECT_EQ(over.weapons[0].ammo, 0) << "the ammunition never goes below 0";
    EXPECT_EQ(over.weapons[0].state, COMBAT_GONE);
    EXPECT_EQ(over.structure[1], 180.0f) << "the bin's 5 rounds explode";

    // An explosion that destroys its location: the slot list empties once.
    combat_unit blown = ammo_carrier(45, 45);
    combat_crit_ammo(&blown);
    EXPECT_EQ(blown.loc_destroyed[1], 1);
    EXPECT_EQ(blown.loc_destroyed[4], 1) << "the right arm goes with the right torso";
    EXPECT_EQ(blown.slot_count[1], 0) << "never below 0";
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(blown.crit_slots[1][i], 0u) << "right torso slot " << i;
    }
    EXPECT_EQ(blown.slot_count[3], 1) << "the left torso keeps its slot";
    EXPECT_EQ(blown.crit_slots[3][0], 9001u);
    EXPECT_EQ(blown.sensor_hits, 2) << "the destroyed location's slots were hit";

    combat_unit none = blank_unit();
    EXPECT_EQ(combat_crit_ammo(&none), 0) << "no bins";
    combat_unit gone = ammo_carrier(45, 45);
    gone.loc_destroyed[1] = 1;
    EXPECT_EQ(combat_crit_ammo(&gone), 0) << "a bin in a destroyed location is not hit";
}

TEST_F(CombatDamage, PilotAfterAnExplosion)
{
    // "kills": the bin sits in the centre torso, whose destruction kills
    // before the pilot is seen to.
    struct pilot_case {
        const char *what;
        int is_player, auto_eject, airless, kills;
        int dead, ejected, intact;
    };
    // The first four numbers are the conditions and the last three the expected dead, ejected and
    // intact. Ejecting is 1 with air and 2 on an airless planet. AI pilots eject whatever the
    // auto-eject setting is, and a unit that the explosion has already killed stays at 0.
    const pilot_case cases[] = {
        {"AI ejects", 0, 0, 0, 0, 1, 1, 0},
        {"AI on an airless planet", 0, 0, 1, 0, 1, 2, 0},
        {"AI with auto-eject", 0, 1, 0, 0, 1, 1, 0},
        {"AI killed by the explosion", 0, 0, 0, 1, 1, 0, 1},
        {"player without auto-eject", 1, 0, 0, 0, 0, 0, 0},
        {"player killed, without auto-eject", 1, 0, 0, 1, 1, 0, 0},
        {"player with auto-eject", 1, 1, 0, 0, 1, 1, 1},
        {"player with auto-eject, airless", 1, 1, 1, 0, 1, 2, 0},
        {"player killed, with auto-eject", 1, 1, 0, 1, 1, 0, 1},
    };
    for (const pilot_case &c : cases) {
        // The planet and the auto-eject setting belong to the module, so they are put back to
        // their start values before each case sets its own.
        combat_reset();
        combat_planet p = {1.0f, 0, 100000.0f, c.airless};
        combat_set_planet(&p);
        combat_set_auto_eject(c.auto_eject);
        // A bin in the centre torso meets a structure of 10 and destroys it with 180 points. In
        // the right torso the structure is raised to 200 below, so there the unit is still alive
        // when the pilot is seen to.
        combat_unit u = ammo_carrier(45, 45, c.kills ? 3 : 2);
        u.structure[1] = 200.0f;
        u.is_player = c.is_player;
        EXPECT_EQ(combat_crit_ammo(&u), 1) << c.what;
        EXPECT_EQ(u.ammo_blown, 1) << c.what;
        EXPECT_EQ(u.dead, c.dead) << c.what;
        EXPECT_EQ(u.ejected, c.ejected) << c.what;
        EXPECT_EQ(u.intact, c.intact) << c.what;
        EXPECT_EQ(u.crit_alert, c.is_player) << c.what << ": the player is alerted";
    }
}

TEST_F(CombatDamage, DamageLog)
{
    kit_setenv("KZ7_DAMAGE_LOG", "1");
    // The setting is remembered after its first reading, so the variable has to be set before this
    // reset; set later, it could go unnoticed.
    combat_reset(); // the switch is read at the first damage event after this
    combat_unit u = ammo_carrier(45, 45);
    u.structure[1] = 200.0f;
    combat_unit p = blank_unit("JUMPER");
    p.is_player = 1;
    const float normal[3] = {-1.0f, 0.0f, 0.0f};
    uint32_t rng = 12345;
    ::testing::internal::CaptureStderr();
    // The angle of 0 is behind the unit, hence the r in the log. The seed 12345 moves the hit on
    // to the right torso, but the line names location 3, where it was aimed.
    combat_hit(&u, 21, 3, 0.0f, &rng);
    combat_crit_ammo(&u); // the AI pilot ejects: a wreck from here on
    combat_damage_at(&u, 2.5f, 8, &rng);
    // The landing is 10 faster than the threshold, and 10 x 1.5476 gives the 15.476 in the log,
    // written for the left leg first and then the right.
    combat_land(&p, -26.154f, &rng);
    combat_collision(&p, 13.0517578125f, 0.0f, 0.0f, &rng);
    combat_collision_unit(&p, 13.0517578125f, normal, 0.0f, 0, &rng);
    p.invulnerable = 1;
    combat_damage_at(&p, 5.0f, 5, &rng);
    std::string err = ::testing::internal::GetCapturedStderr();
    kit_unsetenv("KZ7_DAMAGE_LOG");
    // The variable is gone by now, and this second reset makes the module read it again, so the
    // log is off for whatever follows in this process.
    combat_reset();
    EXPECT_EQ(err, "damage weapon ai TEST loc 3r 17.000\n"
                   "damage ammo ai TEST loc 2 180.000\n"
                   "damage area wreck TEST loc 8 2.500\n"
                   "damage fall player JUMPER loc 8 15.476\n"
                   "damage fall player JUMPER loc 7 15.476\n"
                   "damage terrain player JUMPER loc 4 1.512\n"
                   "damage unit player JUMPER loc 5 1.512\n")
        << "a line per damage event, the location as hit (before the centre-torso spread); none when "
           "invulnerable";
}

TEST_F(CombatDamage, Collisions)
{
    // The speed is exactly 10 above the threshold of 3.0517578125, and both numbers are exact in a
    // float. The damage is therefore 1.5123692, too little to break the 20 points of armour.
    const float dmg = (13.0517578125f - 3.0517578125f) * 0.15123692f;
    struct collision_case {
        const char *what;
        float normal_y, angle;
        std::vector<std::pair<int, float>> hurt; // location, damage
    };
    // The height part of the normal is looked at first and settles the head and the legs.
    // Otherwise the angle decides, reduced to one turn: positive angles are the right side and the
    // rest, 0 included, the left, and 45 to 135 with both ends is the arm and not the torso.
    const collision_case cases[] = {
        {"from above: the head", -0.9f, 0, {{1, dmg}}},
        {"from below: both legs, half each", 0.8f, 0, {{7, dmg / 2}, {8, dmg / 2}}},
        {"90: right arm", 0, 90, {{5, dmg}}},
        {"45: right arm", 0, 45, {{5, dmg}}},
        {"135: right arm", 0, 135, {{5, dmg}}},
        {"30: right torso", 0, 30, {{2, dmg}}},
        {"170: right torso", 0, 170, {{2, dmg}}},
        {"-90: left arm", 0, -90, {{6, dmg}}},
        {"-30: left torso", 0, -30, {{4, dmg}}},
        {"0: left torso", 0, 0, {{4, dmg}}},
        {"450 wraps to 90", 0, 450, {{5, dmg}}},
    };
    for (const collision_case &c : cases) {
        combat_unit u = blank_unit();
        uint32_t rng = 12345;
        combat_collision(&u, 13.0517578125f, c.normal_y, c.angle, &rng);
        EXPECT_EQ(u.collided, 1) << c.what;
        for (int l = 1; l <= 8; l++) {
            float want = 20.0f;
            for (const auto &h : c.hurt) {
                if (h.first == l) {
                    want = 20.0f - h.second;
                }
            }
            EXPECT_EQ(u.armor_front[l - 1], want) << c.what << ": location " << l;
        }
    }

    struct none_case {
        const char *what;
        float speed;
        void (*change)(combat_unit &);
    };
    const none_case nones[] = {
        {"at the threshold speed", 3.0517578125f, [](combat_unit &) {}},
        {"collision damage off", 20.0f, [](combat_unit &u) { u.collision_off = 1; }},
        {"invulnerable", 20.0f, [](combat_unit &u) { u.invulnerable = 1; }},
        {"dead", 20.0f, [](combat_unit &u) { u.dead = 1; }},
    };
    for (const none_case &c : nones) {
        combat_unit u = blank_unit();
        c.change(u);
        uint32_t rng = 12345;
        combat_collision(&u, c.speed, 0.0f, 0.0f, &rng);
        EXPECT_EQ(u.collided, 1) << c.what << ": a terrain collision is always recorded";
        // A normal without height and an angle of 0 would put the damage on the left torso, index
        // 3, so that is the armour which shows whether any was done.
        EXPECT_EQ(u.armor_front[3], 20.0f) << c.what;
    }
    // The collisions earlier in this test did damage, so the variable is not remembered from its
    // first reading, unlike the setting of the damage log. It is removed before the check so that
    // it cannot reach another test.
    kit_setenv("KZ7_NO_COLLISION_DAMAGE", "1");
    combat_unit env = blank_unit();
    uint32_t rng = 12345;
    combat_collision(&env, 20.0f, 0.0f, 0.0f, &rng);
    kit_unsetenv("KZ7_NO_COLLISION_DAMAGE");
    EXPECT_EQ(env.armor_front[3], 20.0f) << "KZ7_NO_COLLISION_DAMAGE";
}

TEST_F(CombatDamage, UnitCollisions)
{
    const float dmg = (13.0517578125f - 3.0517578125f) * 0.15123692f;
    struct unit_case {
        const char *what;
        float n[3];
        float heading;
        int tons, other;
        int location;
        float damage;
    };
    // The heading turns the normal: the same push that meets the right arm at heading 0 comes from
    // angle 0 at heading 90 and meets the left torso. For landings the factors fit 4 x other /
    // tons with 1 as the least and 0 tons taken as 1: 100 / 50 = 2, 40 / 50 is raised to 1, and 40
    // / 1 = 40. The pushes from the side have no such factor.
    const unit_case cases[] = {
        {"pushed from the left: right arm", {-1, 0, 0}, 0, 50, 25, 5, dmg},
        {"the same, facing east: left torso", {-1, 0, 0}, 90, 50, 25, 4, dmg},
        {"landing on a heavier unit", {0, -1, 0}, 0, 50, 25, 1, dmg * 2.0f},
        {"landing on a lighter unit", {0, -1, 0}, 0, 50, 10, 1, dmg},
        {"a record without tonnage", {0, -1, 0}, 0, 0, 10, 1, dmg * 40.0f},
        {"unknown other tonnage", {0, -1, 0}, 0, 50, 0, 1, dmg},
    };
    for (const unit_case &c : cases) {
        combat_unit u = blank_unit();
        u.tons = c.tons;
        // The largest case does about 60 points, which would go through the head's usual 20 and
        // kill the unit. With 1000 all landings can be read from the armour.
        u.armor_front[0] = 1000.0f;
        uint32_t rng = 12345;
        combat_collision_unit(&u, 13.0517578125f, c.n, c.heading, c.other, &rng);
        const float full = c.location == 1 ? 1000.0f : 20.0f;
        EXPECT_EQ(u.armor_front[c.location - 1], full - c.damage) << c.what;
        EXPECT_EQ(u.collided, 0) << c.what << ": only terrain collisions set the flag";
    }
}

TEST_F(CombatDamage, Jettison)
{
    combat_unit u = blank_unit();
    add_weapon(u, 12, 4, 45);
    add_bin(u, 11201, 0, 45);
    add_weapon(u, 22, 4, -1);
    // The third weapon needs ammunition but has 0, the second has the -1 of a weapon that needs
    // none. Both are refused, but they check the two sides of the test for a count above 0.
    add_weapon(u, 12, 4, 0);
    EXPECT_EQ(combat_jettison(&u, 0), 1);
    EXPECT_EQ(u.weapons[0].ammo, 0);
    EXPECT_EQ(u.weapons[0].state, COMBAT_GONE);
    EXPECT_EQ(u.bins[0].rounds, 45) << "the bins keep their rounds";
    EXPECT_EQ(combat_jettison(&u, 1), 0) << "a weapon without ammunition";
    EXPECT_EQ(combat_jettison(&u, 2), 0) << "nothing left to dump";
    EXPECT_EQ(combat_jettison(&u, 3), 0) << "no such slot";
    EXPECT_EQ(combat_jettison(&u, -1), 0) << "no such slot";
}

// ---------------------------------------------------------------------------
// Heat, shutdown and cook-off

class CombatHeat : public Combat
{
};

// A running unit without heat sinks at a steady heat.
combat_unit hot_unit(float heat)
{
    combat_unit u = blank_unit();
    // Equal values mean that the heat is not rising, and the heat sinks of a blank record are 0,
    // so the heat stays where a test puts it, however many ticks run.
    u.heat = heat;
    u.heat_prev = heat;
    return u;
}

TEST_F(CombatHeat, ShutdownStartsAbove80)
{
    struct start_case {
        float heat, prev;
        int pending, warn_event, warned;
    };
    // The limit is compared with the whole part of the heat, so 80.9 counts as 80 and is not above
    // it. The overheat warning needs a rise across 65 between two ticks, which is why 70 warns
    // from 60 but not from 70.
    const start_case cases[] = {
        {80.9f, 80.9f, 0, 0, 0}, // integer part 80
        {81.0f, 81.0f, 1, 0, 1}, // the shutdown warning
        {70.0f, 60.0f, 0, 1, 0}, // rising past 65: the overheat warning
        {70.0f, 70.0f, 0, 0, 0}, // steady: no warning
    };
    for (const start_case &c : cases) {
        combat_unit u = hot_unit(c.heat);
        u.heat_prev = c.prev;
        combat_tick(&u, 0.0f);
        EXPECT_EQ(u.shutdown_pending, c.pending) << "heat " << c.heat;
        EXPECT_EQ(u.shutdown_warn_event, c.pending) << "heat " << c.heat;
        EXPECT_EQ(u.shutdown_warned, c.warned) << "heat " << c.heat;
        EXPECT_EQ(u.heat_warn_event, c.warn_event) << "heat " << c.heat;
        EXPECT_EQ(u.heat_prev, c.heat) << "the heat is kept for the next tick";
    }
}

TEST_F(CombatHeat, PendingShutsDownAfter1092TicksWhateverTheHeat)
{
    combat_unit u = hot_unit(81.0f);
    // The tick of length 0 starts the pending period without using any of it up, so the 1092 ticks
    // are counted from the loop's first tick.
    combat_tick(&u, 0.0f);
    ASSERT_EQ(u.shutdown_pending, 1);
    u.heat = 0.0f; // cooled down at once
    // Twelve ticks of 91 are exactly 1092, which is not yet past the limit; the thirteenth, at
    // 1183, is. The timer then starts again at 0 to measure the shutdown itself.
    for (int k = 1; k <= 12; k++) {
        combat_tick(&u, 0.5f);
        ASSERT_EQ(u.shutdown, 0) << "after " << 91 * k << " ticks";
    }
    combat_tick(&u, 0.5f);
    EXPECT_EQ(u.shutdown, 1) << "past 1092 ticks";
    EXPECT_EQ(u.shutdown_event, 1);
    EXPECT_EQ(u.shutdown_timer, 0.0f);
    combat_tick(&u, 0.5f);
    EXPECT_EQ(u.shutdown_event, 0) << "an event lasts one tick";
}

TEST_F(CombatHeat, RestartAfter728TicksAt65OrLess)
{
    // The whole part decides here too: 65.9 counts as 65 and may restart, 66 may not. Eight ticks
    // of 91 are exactly 728, so the restart comes with the ninth, at 819.
    for (float heat : {65.9f, 66.0f}) {
        combat_unit u = blank_unit();
        shut_down(u, heat, 0.0f);
        int restarted_at =
            ticks_until(u, 0.5f, 12, [](const combat_unit &v) { return v.restart_event != 0; });
        if (heat < 66.0f) {
            EXPECT_EQ(restarted_at, 9) << "the first tick past 728 (9 x 91)";
            EXPECT_EQ(u.shutdown, 0);
            EXPECT_EQ(u.shutdown_pending, 0) << "running again";
        } else {
            EXPECT_EQ(restarted_at, 0) << "above 65 the reactor stays down";
            EXPECT_EQ(u.shutdown, 1);
        }
    }
}

TEST_F(CombatHeat, DissipationDoublesWhileShutDown)
{
    for (int down : {0, 1}) {
        combat_unit u = hot_unit(50.0f);
        u.heat_sink = 0.1f;
        u.shutdown = down;
        u.shutdown_pending = down;
        combat_tick(&u, 0.5f);
        // Half a second at 0.1 takes off 9.1, or 18.2 while shut down, so the heat ends at 40.9 or
        // 31.8. The reported net stays at -9.1 in both cases and cannot be used to work out the
        // new heat of a unit that is down.
        const float d = 0.1f * 91.0f;
        EXPECT_EQ(u.heat, down ? 50.0f - d * 2.0f : 50.0f - d) << (down ? "shut down" : "running");
        EXPECT_EQ(u.heat_net, 0.0f - d) << "the net counts the normal rate";
    }
    combat_unit low = hot_unit(1.0f);
    low.heat_sink = 0.1f;
    combat_tick(&low, 0.5f);
    EXPECT_EQ(low.heat, 0.0f) << "never below 0";

    combat_unit ext = hot_unit(10.0f);
    ext.heat_sink = 0.25f;
    ext.heat_external = 0.5f;
    combat_tick(&ext, 0.5f);
    // The gain is 15 x 0.0125 = 0.1875 and the sinks take off 22.75, so the heat would be -12.5625
    // and is held at 0. The net keeps the full -22.5625, without that limit.
    const float gain = (0.5f * 30.0f) * (0.5f * 0.015625f * 0.25f * 6.4f);
    EXPECT_EQ(ext.heat, (10.0f + gain) - 0.25f * 91.0f < 0.0f ? 0.0f : (10.0f + gain) - 0.25f * 91.0f);
    EXPECT_EQ(ext.heat_net, gain - 0.25f * 91.0f) << "external heat counts as added heat";
}

TEST_F(CombatHeat, CookOffTimings)
{
    combat_unit u = blank_unit();
    shut_down(u, 150.0f, 0.0f);
    // Twenty ticks of 91 are exactly 1820 and still not enough, so the unit goes at the 21st. With
    // no bins there is no code to look for.
    int died_at = ticks_until(u, 0.5f, 30, [](const combat_unit &v) { return v.dead != 0; });
    EXPECT_EQ(died_at, 21) << "above 100, cook-off once the shutdown passed 1820 ticks (21 x 91)";
    EXPECT_EQ(u.heat_death, 1);
    EXPECT_EQ(u.ejected, 1) << "no ammunition to set off: the unit is destroyed and the AI pilot ejects";

    combat_unit inv = blank_unit();
    shut_down(inv, 150.0f, 5000.0f);
    inv.invulnerable = 1;
    combat_tick(&inv, 0.5f);
    EXPECT_EQ(inv.dead, 0) << "invulnerable: no cook-off";

    // With ammunition: every tick sets off the first bin's code again.
    combat_unit a = ammo_carrier(90, 45);
    add_bin(a, 11201, 0, 45);
    add_slot(a, 3, 11201);
    a.structure[1] = 500.0f;
    a.structure[2] = 500.0f;
    shut_down(a, 150.0f, 1900.0f);
    combat_tick(&a, 0.0f);
    EXPECT_EQ(a.ammo_blown_loc, 2) << "the first slot with the code, in the right torso";
    EXPECT_EQ(a.dead, 1) << "the AI pilot ejected";
    EXPECT_EQ(a.heat_death, 1);

    combat_unit p = ammo_carrier(90, 45);
    p.is_player = 1;
    p.structure[1] = 500.0f;
    shut_down(p, 150.0f, 1900.0f);
    combat_tick(&p, 0.0f);
    EXPECT_EQ(p.structure[1], 500.0f - 180.0f) << "the player's first cook-off";
    // The first explosion used up the slot, although the weapon still has 45 rounds. The search
    // goes by slots, so it now finds nothing, and that ends the unit just as having no bins does.
    combat_tick(&p, 0.0f);
    EXPECT_EQ(p.dead, 1) << "the next tick finds no slot of the code: destroyed";
    EXPECT_EQ(p.ejected, 0) << "the player ejects only with auto-eject";
    EXPECT_EQ(p.heat_death, 1);
}

TEST_F(CombatHeat, Override)
{
    struct accept_case {
        int pending, shutdown;
        int accepted;
    };
    // The override is taken only in the warning period: with nothing pending there is nothing to
    // hold off, and once the reactor is down it is too late.
    for (const accept_case &c : {accept_case{0, 0, 0}, accept_case{1, 0, 1}, accept_case{1, 1, 0}}) {
        combat_unit u = blank_unit();
        u.shutdown_pending = c.pending;
        u.shutdown = c.shutdown;
        combat_override(&u);
        EXPECT_EQ(u.override, c.accepted) << "pending " << c.pending << " shut down " << c.shutdown;
    }

    combat_unit u = hot_unit(95.0f);
    u.shutdown_pending = 1;
    combat_override(&u);
    // A hundred ticks of 91 are 9100, far beyond the 1092 after which the reactor would have gone
    // down without the override.
    for (int k = 0; k < 100; k++) {
        combat_tick(&u, 0.5f);
    }
    EXPECT_EQ(u.shutdown, 0) << "under override the reactor keeps running";
    EXPECT_EQ(u.seed, RECORD_SEED) << "no roll at 100 or less";
    u.heat = 65.0f;
    combat_tick(&u, 0.5f);
    EXPECT_EQ(u.override, 0) << "back to running at 65";
    EXPECT_EQ(u.shutdown_pending, 0);

    // The roll: the record's first state 0x62cb61fe gives (x >> 8) / 2^24 = 0.38592;
    // e / 18000 must exceed it (6946.6 ticks).
    struct roll_case {
        float seconds;
        int invulnerable;
        int cooked;
        uint32_t seed;
    };
    // The chance grows with the length of the tick: 7280 / 18000 = 0.404 exceeds 0.38592 and 6916
    // / 18000 = 0.384 does not. The roll uses the upper 24 bits of the state and not the 15-bit
    // draw of the other tests, but it moves the generator on by one step as well.
    const roll_case rolls[] = {
        {40.0f, 0, 1, lcg(RECORD_SEED)}, // 7280 ticks
        {38.0f, 0, 0, lcg(RECORD_SEED)}, // 6916 ticks
        {40.0f, 1, 0, RECORD_SEED},      // invulnerable: no draw
        {0.0f, 0, 0, RECORD_SEED},       // no ticks: no draw
    };
    for (const roll_case &r : rolls) {
        combat_unit o = hot_unit(200000.0f);
        o.shutdown_pending = 1;
        o.override = 1;
        o.invulnerable = r.invulnerable;
        combat_tick(&o, r.seconds);
        EXPECT_EQ(o.dead, r.cooked) << r.seconds << " s";
        EXPECT_EQ(o.seed, r.seed) << r.seconds << " s: one draw of the whole state";
    }
}

TEST_F(CombatHeat, WarningLatch)
{
    // The rise has to be seen between two ticks, so the previous heat stays at 60 while the heat
    // is raised to 70. The two ticks of length 0 leave the age of the warning at 0.
    combat_unit u = hot_unit(60.0f);
    u.heat = 70.0f;
    combat_tick(&u, 0.0f);
    EXPECT_EQ(u.heat_warn_event, 1);
    EXPECT_EQ(u.heat_warn, 1);
    u.heat = 75.0f;
    combat_tick(&u, 0.0f);
    EXPECT_EQ(u.heat_warn_event, 0) << "a latched warning fires once";
    u.heat = 60.0f;
    // Four seconds are exactly 728 ticks and do not clear the warning; the 0.01 s after them, 1.82
    // ticks, takes it past the limit. The heat of 60 alone is not enough to clear it.
    combat_tick(&u, 4.0f); // 728 ticks: not yet past
    EXPECT_EQ(u.heat_warn, 1);
    combat_tick(&u, 0.01f);
    EXPECT_EQ(u.heat_warn, 0) << "cleared at 65 or less once 728 ticks passed";
}

TEST_F(CombatHeat, HeatOff)
{
    combat_unit u = hot_unit(90.0f);
    u.heat_off = 1;
    u.tick_step = 91.0f;
    add_weapon(u, 21, 2, -1);
    combat_trigger_mask(&u, 0, 1);
    // The shot still adds its 12.5 to the 90, and it is the next tick that sets the heat to 0.
    // Between the two, the heat reads 102.5 even with heat tracking off.
    EXPECT_EQ(u.heat, 102.5f);
    combat_tick(&u, 0.5f);
    EXPECT_EQ(u.heat, 0.0f) << "heat tracking off keeps the heat at 0";
    EXPECT_EQ(u.heat_prev, 0.0f);
    EXPECT_EQ(u.shutdown_pending, 0);
    EXPECT_EQ(u.weapons[0].state, COMBAT_COOLING) << "the weapons still cycle";

    combat_unit j = jumper();
    j.heat_off = 1;
    j.heat = 5.0f;
    uint32_t rng = 1;
    combat_jets(&j, 1, STEP, &rng);
    EXPECT_EQ(j.heat, 0.0f) << "burning jets leave the heat at 0";
}

TEST_F(CombatHeat, DeadRecordDoesNotTick)
{
    combat_unit u = hot_unit(90.0f);
    u.dead = 1;
    // The event flag and the trigger mask are set because a tick of a living unit would clear the
    // one and take over the other. Both staying as they are shows that the tick returns before
    // doing any of its work.
    u.heat_warn_event = 1;
    u.trigger_mask = 1;
    combat_tick(&u, 0.5f);
    EXPECT_EQ(u.heat_warn_event, 1) << "nothing changes on a dead record";
    EXPECT_EQ(u.trigger_prev, 0u);
    EXPECT_EQ(u.heat, 90.0f);
}

} // namespace
