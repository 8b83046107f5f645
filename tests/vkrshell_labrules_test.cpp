// Tests of the design lab's rules: mass breakdowns, the armour allowance and trimming, the edits of the design
// under edit with their limits, item names, the weapon list, variant loading and the mass dump.
#include "vkrshell.h"
#include "vkrshell_internal.h"

#include "datapath.h"
#include "kit_fs.h"
#include "kit_mek.h"
#include "kit_prj.h"
#include "kit_shellgame.h"
#include "mek.h"
#include "vkrshell_fixture.h"
#include "wincompat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Expected tonnage for the 32 chassis rows, indexed by row. TablesFromTheGameTables compares it
// with the table loaded from vkrtables.txt and with vkr_mech_tons, so a changed tonnage has to
// agree in those places. Row 12 is 70, which is also what VKR_MECHS reports when no tables are
// loaded.
const int VKR_MECH_TONS[32] = {20, 30, 30, 35, 35, 40, 50, 55, 60, 65, 65, 65, 70, 70, 75, 80,
                               80, 80, 85, 85, 95, 100, 100, 100, 35, 80, 80, 100, 100, 100, 100, 100};
// Expected announcement number for the same rows. Row 30 holds -1, meaning that this chassis has
// no announcement, and the test also checks that value after the tables have been cleared.
const int VKR_MECH_SOUNDS[32] = {87, 102, 91, 103, 90, 104, 94, 96, 92, 89, 105, 95, 106, 97, 98, 88,
                                 107, 99, 93, 100, 108, 85, 109, 110, 111, 112, 113, 114, 115, 86, -1, 101};

// Encodes the fixture with kit_mek and reads the bytes back with mek_parse, so the tests work on a
// design that went through the real file format. gtest's ASSERT macros need a void function, so a
// failed parse is reported with EXPECT and the caller still goes on with m.
mek_loadout parsed(const kit_mek_design &d)
{
    mek_loadout m;
    std::vector<uint8_t> b = kit_mek(d);
    EXPECT_EQ(mek_parse(b.data(), b.size(), &m), 0) << "expected the fixture design to parse";
    return m;
}

// The four numbers sit in design[0] to design[3] as tonnage, walking MP, jump jets and stored heat
// sinks, and the tests read and write them by these indexes. No section gets a slot here, which
// matters because the edits only work on slots in use.
kit_mek_design design(uint32_t ton, uint32_t walk, uint32_t jets = 0, uint32_t sinks = 10)
{
    kit_mek_design d;
    d.design[0] = ton;
    d.design[1] = walk;
    d.design[2] = jets;
    d.design[3] = sinks;
    return d;
}

// n empty slots in use at the end of section loc.
void room(kit_mek_design &d, int loc, int n)
{
    // Adding code 0 raises the section's count of slots in use while leaving the slot free. The
    // edits place items only in slots counted this way, so a fixture without room cannot take
    // criticals.
    for (int i = 0; i < n; i++) {
        kit_mek_add_slot(d, loc, 0);
    }
}

// Every section's twelve slots in use and empty.
kit_mek_design roomy(uint32_t ton, uint32_t walk, uint32_t jets = 0, uint32_t sinks = 10)
{
    kit_mek_design d = design(ton, walk, jets, sinks);
    // The section order used throughout is 0 head, 1 right torso, 2 centre torso, 3 left torso, 4
    // right arm, 5 left arm, 6 and 7 the legs, with 7 the left one. After this loop a test can
    // assign slots[0] to slots[11] of a section directly.
    for (int l = 0; l < 8; l++) {
        room(d, l, 12);
    }
    return d;
}

// Loads the design into the process-wide edit state gl_E. Loading resets the unassigned list, the
// selections, the armour tonnage and the sink type, so a test must call this first and poke gl_E
// fields afterwards.
void start(const kit_mek_design &d)
{
    mek_loadout m = parsed(d);
    ed_start(&m);
}

// Sums front (values[0]) and rear (values[1]) armour over the eight sections; values[2] is the
// internal structure and stays out. The int result suits ordinary designs only, and points64
// serves the rows with billions of points.
int points()
{
    int n = 0;
    for (const mek_section &s : gl_E.d.locations) {
        n += static_cast<int>(s.values[0] + s.values[1]);
    }
    return n;
}

int64_t points64()
{
    // The sides are added one at a time to a 64-bit sum, because two sides of 4000000000 points
    // come to 8000000000, which no 32-bit sum can hold.
    int64_t n = 0;
    for (const mek_section &s : gl_E.d.locations) {
        n += s.values[0];
        n += s.values[1];
    }
    return n;
}

// Counts a code in the unassigned list only. ed_count also counts the slots in use, so comparing
// the two tells whether a critical is placed or still waiting.
int in_list(int code)
{
    int n = 0;
    for (int i = 0; i < gl_E.nun; i++) {
        n += gl_E.un[i] == code;
    }
    return n;
}

// Keeps only whether the edit was done. Tests that check the text of a refusal call ed_op directly
// and read the message from its result.
int op(int which, int a = 0, int b = 0)
{
    return ed_op(which, a, b).done;
}

} // namespace

TEST(LabMasses, EngineRatings)
{
    // The rating is tonnage times walking MP, held between 10 and 400: 7 x 1 counts as 10 and 100
    // x 5 as 400. The gyro weighs one ton per started hundred, so 105 gives 2 and 250 gives 3. A
    // light engine halves the engine mass, as 12.5 becomes 6.25.
    struct row {
        uint32_t ton, walk;
        int rating;
        double engine, gyro;
        bool xl;
    } rows[] = {
        {100, 4, 400, 52.5, 4, false},  {100, 5, 400, 52.5, 4, false}, // above 400 counts as 400
        {4, 3, 12, 0.5, 1, false},                                      // 12 uses the rating-10 entry
        {7, 1, 10, 0.5, 1, false},                                      // below 10 counts as 10
        {42, 5, 210, 9, 3, false},      {43, 5, 215, 8.5, 3, false},   // 215 is lighter than 210
        {35, 3, 105, 3.5, 2, false},    {50, 5, 250, 12.5, 3, false},  {50, 5, 250, 6.25, 3, true},
        {80, 5, 400, 26.25, 4, true},
    };
    for (const row &r : rows) {
        kit_mek_design d = design(r.ton, r.walk);
        // Nothing but an engine code in the right torso's slots tells a light engine from a
        // standard one, so the fixture plants one there.
        if (r.xl) {
            kit_mek_add_slot(d, 1, MEK_ENGINE);
        }
        mek_loadout m = parsed(d);
        mass_record rec;
        gl_masses(&m, &rec);
        EXPECT_EQ(rec.rating, r.rating) << r.ton << " t walk " << r.walk;
        EXPECT_DOUBLE_EQ(rec.engine, r.engine) << "engine of " << r.ton << " t walk " << r.walk << " xl " << r.xl;
        EXPECT_DOUBLE_EQ(rec.gyro, r.gyro) << "gyro of " << r.ton << " t walk " << r.walk;
        EXPECT_EQ(rec.xl, r.xl ? 1 : 0) << "xl flag";
    }
    // An engine code anywhere but the right torso is no light engine.
    kit_mek_design d = design(50, 5);
    kit_mek_add_slot(d, 3, MEK_ENGINE);
    mek_loadout m = parsed(d);
    mass_record rec;
    gl_masses(&m, &rec);
    EXPECT_EQ(rec.xl, 0) << "expected only the right torso to mark a light engine";
    EXPECT_DOUBLE_EQ(rec.engine, 12.5) << "expected the full engine mass";
}

TEST(LabMasses, BodyAndBaseValues)
{
    // Front and rear are points per section, so 11 + 10 makes 8 x 21 = 168 points. Standard
    // structure weighs a tenth of the tonnage. Light armour carries 1.2 times the points, which is
    // why 192 points weigh what 160 standard ones do. SPRX is (4 x tonnage + 50) / 100 in whole
    // tons: 20 t gives 130 / 100 = 1.
    struct row {
        uint32_t ton, front, rear;
        uint16_t code;  // a slot code, 0 none
        double internal, armor, equip;
    } rows[] = {
        // 163 points: trunc(1018.75) = 1018, (1018 + 25) / 50 = 20 half tons.
        {50, 11, 10, 0, 5, 10.5, 0},    // 168 points: (1050 + 25) / 50
        {50, 10, 10, 0, 5, 10, 0},      // 160
        {40, 21, 0, 0, 4, 10.5, 0},     // 168
        {100, 12, 12, 8001, 5, 12, 0},  // light structure: tonnage / 20
        {50, 12, 12, 9001, 5, 10, 0},   // 192 points of light armour are 10 t
        {50, 0, 0, 5001, 5, 0, 2},      // SPRX: (200 + 50) / 100
        {20, 0, 0, 5001, 2, 0, 1},
    };
    for (const row &r : rows) {
        kit_mek_design d = design(r.ton, 5);
        // The last argument is the internal structure points of the sections. It has no part in
        // the masses, since structure weight comes from the tonnage, but it sets the armour limits
        // in the editing tests.
        kit_mek_set_armour(d, r.front, r.rear, 10);
        if (r.code) {
            kit_mek_add_slot(d, 6, r.code);
        }
        mek_loadout m = parsed(d);
        mass_record rec;
        gl_masses(&m, &rec);
        EXPECT_DOUBLE_EQ(rec.internal, r.internal) << r.ton << " t, code " << r.code << ": structure";
        EXPECT_DOUBLE_EQ(rec.armor, r.armor) << r.ton << " t, " << 8 * (r.front + r.rear) << " points, code "
                                             << r.code << ": armour";
        EXPECT_DOUBLE_EQ(rec.equip, r.equip) << r.ton << " t, code " << r.code << ": equipment";
        EXPECT_EQ(rec.light_struct, r.code == 8001) << "light-structure flag";
        EXPECT_EQ(rec.light_armor, r.code == 9001) << "light-armour flag";
    }
    // 163 points weigh 10 t, 164 points 10.5 t.
    for (uint32_t extra : {3u, 4u}) {
        kit_mek_design d = design(50, 5);
        kit_mek_set_armour(d, 10, 10, 10);
        // Only the head gets the extra points, so the total moves from 160 by exactly 3 or 4. At
        // 6.25 hundredths of a ton per point, 164 points are 1025, and (1025 + 25) / 50 = 21 half
        // tons, where 163 points still give 20.
        d.sections[0].front += extra;
        mek_loadout m = parsed(d);
        mass_record rec;
        gl_masses(&m, &rec);
        EXPECT_DOUBLE_EQ(rec.armor, extra == 3 ? 10 : 10.5) << (160 + extra) << " points";
    }
    // Jets by tonnage band, cockpit, ammunition.
    struct jets {
        // The tonnages sit on both sides of the band edges: 55 is the last at half a ton a jet, 56
        // and 85 bound the one-ton band, and 86 begins the two-ton band.
        uint32_t ton;
        double each;
    } bands[] = {{55, 0.5}, {56, 1}, {85, 1}, {86, 2}};
    for (const jets &j : bands) {
        // Four jets with walking MP 1 are more than the editor would allow. The breakdown still
        // weighs all four, because the jet limit belongs to the edits and not to the masses.
        kit_mek_design d = design(j.ton, 1, 4);
        kit_mek_add_weapon(d, 2, 1201);
        kit_mek_add_ammo(d, 2, 11201, 1201);
        kit_mek_add_ammo(d, 2, 11201, 1201);
        mek_loadout m = parsed(d);
        mass_record rec;
        // This test calls mek_masses where the others call gl_masses; both fill the same
        // mass_record.
        mek_masses(&m, &rec);
        EXPECT_DOUBLE_EQ(rec.jets, 4 * j.each) << "4 jets on " << j.ton << " t";
        EXPECT_EQ(rec.njets, 4) << "jet count";
        EXPECT_DOUBLE_EQ(rec.cockpit, 3) << "cockpit";
        EXPECT_DOUBLE_EQ(rec.ammo, 2) << "two tons of ammunition";
    }
}

TEST(LabMasses, WeaponsAndCodesThatAreNoWeapon)
{
    kit_mek_design d = design(50, 5);
    // A weapon code is kind x 100 + instance, so 1201 is the first weapon of kind 12, and instance
    // 0 is no weapon. 5001 would be kind 50, beyond the 35 kinds of the table. The second number
    // is the link to another entry, with 0xFFFFFFFF for none.
    d.items = {{1201, 0xFFFFFFFFu},  // coil gun 2: 5 t
               {1002, 0xFFFFFFFFu},  // needle gun: 0.25 t
               {1200, 0xFFFFFFFFu},  // a multiple of 100: no weapon
               {0xFFFFFF9Cu, 0xFFFFFFFFu},  // -100 in the file's signed sense
               {0xFFFFFFFFu, 0xFFFFFFFFu},  // -1
               {5001, 0xFFFFFFFFu}};
    // Ammunition carries its weapon's code plus 10000 and names that weapon as its link: 11201
    // feeds 1201.
    d.ammo = {{11201, 1201}};
    mek_loadout m = parsed(d);
    mass_record rec;
    gl_masses(&m, &rec);
    EXPECT_DOUBLE_EQ(rec.weapons, 5.25) << "expected only the two weapon codes to weigh";
    EXPECT_DOUBLE_EQ(rec.ammo, 1) << "one ton of ammunition";
    char buf[GL_ITEM_NAME_SIZE];
    EXPECT_EQ(gl_weapon_kind(-100), -1) << "a negative code is no weapon";
    // C++ division rounds toward zero, so -1 / 100 is 0. Without a check of the sign this code
    // would pass for a weapon of kind 0, a case that -100 does not cover because it divides to -1.
    EXPECT_EQ(gl_weapon_kind(-1), -1) << "a negative code is no weapon";
    EXPECT_STREQ(gl_item_name(-100, buf), "-") << "a negative code is no item";
    EXPECT_STREQ(gl_item_name(0, buf), "-") << "an empty slot";
}

TEST(LabMasses, HeatSinks)
{
    // Two slots of the first sink code mean double sinks and one slot means single ones. For 12
    // double sinks the count is (200 / 2 - 500 + 50) / 100 + 10; -350 / 100 rounds toward zero to
    // -3, giving 7. Rounding down would give 6, so the division must stay an integer one.
    struct row {
        uint32_t armor_each;  // front and rear of every section
        uint32_t sinks;
        int first_sink_slots;
        double mass;
        int eff, dbl;
    } rows[] = {
        {0, 15, 1, 5, 15, 0},      // one slot of the first sink: single
        {0, 24, 2, 2, 12, 1},      // two slots: double, (24 - 10) x 50 - 500 = 200 hundredths
        {0, 25, 2, 2.5, 13, 1},    // (1500 / 2 - 500 + 50) / 100 + 10
        {0, 12, 2, 0, 7, 1},       // below 20 double units weighs nothing
        {0, 8, 1, 0, 8, 0},        // below 10 single sinks weighs nothing
        {13, 24, 0, 2, 12, 1},     // no sink criticals, overweight as singles, 24: double
        {13, 25, 0, 15, 25, 0},    // odd: stays single
        {13, 18, 0, 8, 18, 0},     // fewer than 20: stays single
        {12, 24, 0, 14, 24, 0},    // not overweight: single
    };
    // Without the sinks the 13 t armour rows weigh 36.5 t. With 24 single sinks they reach 50.5 t
    // on a 50 t chassis, so the breakdown takes the sinks as double. With 12 t of armour the same
    // sinks end at 49.5 t and stay single.
    for (const row &r : rows) {
        // 50 t walk 5: engine 12.5, gyro 3, cockpit 3, structure 5; 13 + 13 per section is 13 t of armour.
        kit_mek_design d = design(50, 5, 0, r.sinks);
        kit_mek_set_armour(d, r.armor_each, r.armor_each, 10);
        for (int i = 0; i < r.first_sink_slots; i++) {
            kit_mek_add_slot(d, 2, 6001);
        }
        mek_loadout m = parsed(d);
        mass_record rec;
        // gl_masses returns the effective number of heat sinks, not a mass. gl_ed_masses, used in
        // the editing tests, returns the total tonnage, so the two results must not be mixed up.
        int eff = gl_masses(&m, &rec);
        EXPECT_DOUBLE_EQ(rec.sinks, r.mass) << r.sinks << " sinks, " << r.first_sink_slots << " slots of 6001";
        EXPECT_EQ(eff, r.eff) << r.sinks << " sinks: effective count returned";
        EXPECT_EQ(rec.eff_sinks, r.eff) << "effective count kept";
        EXPECT_EQ(rec.stored_sinks, static_cast<int>(r.sinks)) << "stored count kept";
        EXPECT_EQ(rec.dbl, r.dbl) << r.sinks << " sinks: double flag";
        // Rebuilt from the parts: engine, gyro, cockpit, sinks, structure and armour. 13 + 13
        // points in eight sections are 208 points, or 13 t; 12 + 12 are 192 points, or 12 t. These
        // values are multiples of half a ton and exact in binary, so the sum needs no tolerance.
        double total = 12.5 + 3 + 3 + r.mass + 5 + (r.armor_each == 13 ? 13 : r.armor_each == 12 ? 12 : 0);
        EXPECT_DOUBLE_EQ(rec.total, total) << "total";
    }
}

TEST(LabEdit, StartAndEditedBreakdown)
{
    kit_mek_design d = design(50, 5, 0, 24);
    kit_mek_set_armour(d, 10, 10, 10);
    kit_mek_add_slot(d, 2, 6001);
    kit_mek_add_slot(d, 2, 6001);
    kit_mek_add_slot(d, 4, 5001);
    start(d);
    EXPECT_EQ(gl_E.armor_half, 20) << "160 points are 20 half tons";
    EXPECT_EQ(gl_E.equip_mass, 2) << "SPRX of 50 t";
    EXPECT_EQ(gl_E.dbl, 1) << "double sinks from the breakdown";
    EXPECT_EQ(gl_E.page, GL_PAGE_ENGINE) << "the engine page first";
    EXPECT_EQ(gl_E.sel_weapon, -1) << "no design weapon selected";
    EXPECT_EQ(gl_E.sel_table, -1) << "no table weapon selected";
    EXPECT_EQ(gl_E.sel_un, -1) << "no unassigned entry selected";
    EXPECT_EQ(gl_E.nun, 0) << "nothing unassigned";
    // The slots and armour points of the loaded design stay as they were: two 6001 slots, one 5001
    // slot and 160 points. The results below can therefore only come from these three gl_E fields,
    // which override what the design itself would yield.
    gl_E.armor_half = 26;
    gl_E.equip_mass = 0;
    gl_E.dbl = 0;
    mass_record r;
    double total = gl_ed_masses(&r);
    EXPECT_DOUBLE_EQ(r.armor, 13) << "the edit's armour tonnage";
    EXPECT_DOUBLE_EQ(r.equip, 0) << "the edit's equipment mass";
    EXPECT_EQ(r.dbl, 0) << "the edit's sink type";
    EXPECT_EQ(r.eff_sinks, 24) << "single: the stored count";
    EXPECT_DOUBLE_EQ(r.sinks, 14) << "all but ten sinks weigh";
    EXPECT_DOUBLE_EQ(total, 12.5 + 3 + 3 + 14 + 5 + 13) << "edited total";
    EXPECT_EQ(ed_check(), GL_ED_OVERWEIGHT) << "50.5 t on a 50 t chassis";
    // Only the sink type changes. The 24 stored sinks now count as 12, the sinks drop from 14 t to
    // 2 t, and the total falls from 50.5 t to 38.5 t, back within the chassis.
    gl_E.dbl = 1;
    gl_ed_masses(&r);
    EXPECT_EQ(r.eff_sinks, 12) << "double: half the stored count";
    EXPECT_DOUBLE_EQ(r.sinks, 2) << "two double sinks beyond ten";
    EXPECT_EQ(ed_check(), GL_ED_OK) << "within the tonnage and nothing unassigned";
    // The masses are untouched and still fit, so the new result comes from the list entry alone.
    gl_E.un[gl_E.nun++] = 7001;
    EXPECT_EQ(ed_check(), GL_ED_UNASSIGNED) << "an unassigned critical blocks saving";
}

TEST(LabEdit, ArmourAllowance)
{
    // Standard armour gives 8 points per half ton. Light armour gives 9.6, computed as (half x 960
    // + 49) / 100: one half ton is 1009 / 100 = 10 and three are 2929 / 100 = 29.
    struct row {
        int half;
        bool light;
        int allowance;
    } rows[] = {{20, false, 160}, {20, true, 192}, {1, true, 10}, {1, false, 8}, {0, false, 0}, {3, true, 29}};
    for (const row &r : rows) {
        kit_mek_design d = design(50, 5);
        if (r.light) {
            kit_mek_add_slot(d, 6, 9001);
        }
        start(d);
        gl_E.armor_half = r.half;
        EXPECT_EQ(ed_factor(), r.allowance) << r.half << " half tons, light " << r.light;
    }
    // Light armour waiting in the unassigned list counts too.
    start(design(50, 5));
    gl_E.armor_half = 20;
    // The entry is 9003 and not 9001, so the test also shows that light armour is recognised by a
    // code other than the first of its group.
    gl_E.un[gl_E.nun++] = 9003;
    EXPECT_EQ(ed_factor(), 192) << "light armour in the unassigned list";
}

TEST(LabEdit, TrimmingTakesPointsInTurn)
{
    kit_mek_design d = design(50, 5);
    kit_mek_set_armour(d, 10, 10, 20);
    start(d);
    // 16 points must go, which is one front and one rear point from each of the eight sections.
    // The trimming cursor survives from earlier tests, and a full round is the one case whose
    // result does not depend on where it starts.
    gl_E.armor_half = 18;  // 144 points for 160
    ed_trim_armor();
    EXPECT_EQ(points(), 144) << "trimmed to the allowance";
    for (int l = 0; l < 8; l++) {
        EXPECT_EQ(gl_E.d.locations[l].values[0], 9u) << "one front point from section " << l;
        EXPECT_EQ(gl_E.d.locations[l].values[1], 9u) << "one rear point from section " << l;
    }
    // One point over: a front point goes and the cursor stays, so the next trim takes from the same section.
    int taken[2] = {-1, -1};
    for (int round = 0; round < 2; round++) {
        // The extra point goes to a rear side, yet trimming is expected to take a front point at
        // the cursor. What was added and what is removed need not be the same side or section.
        gl_E.d.locations[7].values[1]++;
        // Copied after the extra point went in, so the comparison shows only what the trimming
        // took.
        mek_loadout before = gl_E.d;
        ed_trim_armor();
        EXPECT_EQ(points(), 144) << "round " << round << ": trimmed to the allowance";
        for (int l = 0; l < 8; l++) {
            // Unsigned points cannot go below zero, and the fronts begin at 9, so the section
            // under the cursor has a front point to give in both rounds.
            if (gl_E.d.locations[l].values[0] != before.locations[l].values[0]) {
                taken[round] = l;
            }
            EXPECT_EQ(gl_E.d.locations[l].values[1], before.locations[l].values[1])
                << "round " << round << ": no rear point from section " << l;
        }
    }
    EXPECT_GE(taken[0], 0) << "expected a front point taken";
    EXPECT_EQ(taken[1], taken[0]) << "expected the second trim to start where the first stopped";
}

// Trimming one point at a time, as the rule says, from a given cursor; returns where the cursor stops. For
// billions of points (slow false) the sides are taken down to the allowance arithmetically instead and -1
// is returned: the test then checks only the sum.
static int trim_by_points(mek_loadout *d, int64_t allowance, int cursor, bool slow)
{
    int64_t sum = 0;
    for (const mek_section &s : d->locations) {
        sum += s.values[0] + s.values[1];
    }
    // With slow false the design is left as it is and -1 tells the caller that there is no cursor
    // to compare. Stepping through eight billion points one at a time would take far too long.
    if (!slow) {
        return -1;
    }
    // The check for a positive sum keeps the loop from running forever once no side has a point
    // left, since empty sides are passed over without lowering the sum.
    while (sum > allowance && sum > 0) {
        uint32_t *v = d->locations[cursor].values;
        if (v[0] > 0) {
            v[0]--;
            // Reaching the allowance on a front point leaves at once, so the cursor stays on this
            // section and its rear is not touched. This is the one exit that does not move the
            // cursor.
            if (--sum <= allowance) {
                break;
            }
        }
        // When a rear point is the last one needed, the cursor still moves on before the loop
        // ends. With one point to go and an empty front at section 3, the next trim therefore
        // starts at section 4.
        if (v[1] > 0) {
            v[1]--;
            sum--;
        }
        // An empty section also passes the turn, and section 7 is followed by section 0.
        cursor = (cursor + 1) % 8;
    }
    return cursor;
}

// The section where the process-wide trimming cursor stands: with one front point in every section, one
// rear point in the head and 8 points allowed, trimming takes the one front point there and stays.
static int trim_cursor()
{
    kit_mek_design d = design(50, 5);
    kit_mek_set_armour(d, 1, 0, 10);
    d.sections[0].rear = 1;
    // The probe loads its own design over gl_E, so a caller must finish reading its edit before
    // probing and start its own design afterwards. The probe itself does not move the cursor: 9
    // points against 8 allowed end on a front point.
    start(d);
    gl_E.armor_half = 1;
    ed_trim_armor();
    for (int l = 0; l < 8; l++) {
        if (gl_E.d.locations[l].values[0] == 0) {
            return l;
        }
    }
    return -1;
}

TEST(LabEdit, TrimmingManyPointsMatchesPointByPoint)
{
    // The rows mix empty sides, equal sides, lone large sides at opposite ends and an allowance of
    // zero. The last row holds 8000000011 points, which do not fit in 32 bits and leave no time
    // for removing points singly.
    struct row {
        uint32_t front[8], rear[8];
        int half;
    } rows[] = {
        {{500, 3, 0, 70, 1, 2, 900, 4}, {0, 250, 6, 1, 0, 0, 33, 7}, 3},
        {{40, 40, 40, 40, 40, 40, 40, 40}, {40, 40, 40, 40, 40, 40, 40, 40}, 11},
        {{1000, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 999}, 0},
        {{9, 8, 7, 6, 5, 4, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, 5},
        {{4000000000u, 7, 0, 0, 0, 0, 0, 1}, {3, 4000000000u, 0, 0, 0, 0, 0, 0}, 40},
    };
    for (const row &r : rows) {
        // Each round allows half a ton more, and its starting cursor is the one the round before
        // left behind, so one row is trimmed from different starting states.
        for (int round = 0; round < 3; round++) {
            // The cursor has to be read before the row's design is started, because the probe
            // replaces the design under edit.
            int cursor = trim_cursor();
            ASSERT_GE(cursor, 0) << "expected the probe to find the cursor";
            kit_mek_design d = design(50, 5);
            for (int l = 0; l < 8; l++) {
                d.sections[l].front = r.front[l];
                d.sections[l].rear = r.rear[l];
                d.sections[l].internal = 10;
            }
            start(d);
            gl_E.armor_half = r.half + round;
            mek_loadout want = gl_E.d;
            bool huge = r.front[0] > 100000;
            // The allowance is asked for after armor_half is set and before the real trim, so the
            // reference and the code under test work toward the same number.
            int stop = trim_by_points(&want, ed_factor(), cursor, !huge);
            ed_trim_armor();
            if (huge) {
                EXPECT_EQ(points64(), ed_factor()) << "billions of points trimmed to the allowance";
                continue;
            }
            for (int l = 0; l < 8; l++) {
                EXPECT_EQ(gl_E.d.locations[l].values[0], want.locations[l].values[0])
                    << "front of section " << l << ", half tons " << gl_E.armor_half;
                EXPECT_EQ(gl_E.d.locations[l].values[1], want.locations[l].values[1])
                    << "rear of section " << l << ", half tons " << gl_E.armor_half;
            }
            if (stop >= 0) {
                // This comes after the section checks because the probe overwrites gl_E.
                EXPECT_EQ(trim_cursor(), stop) << "the cursor left where trimming stopped";
            }
        }
    }
}

TEST(LabEdit, CountAndRemoveOrder)
{
    kit_mek_design d = roomy(50, 5);
    d.sections[2].slots[3] = 6002;
    d.sections[2].slots[7] = 6002;
    d.sections[7].slots[0] = 6002;
    d.sections[6].slots[11] = 6002;
    // Slots 0 to 10 are now in use, so the code in slot 11 stays in the array without belonging to
    // the design. Neither counting nor removing may see it.
    d.sections[6].nslots = 11;  // beyond the slots in use: not counted
    start(d);
    gl_E.un[gl_E.nun++] = 6002;
    gl_E.un[gl_E.nun++] = 7001;
    gl_E.un[gl_E.nun++] = 6002;
    EXPECT_EQ(ed_count(6002), 5) << "three slots in use and two list entries";
    // Two of the three come from the list and the third from section 7, because the sections are
    // searched from the last toward the first.
    EXPECT_EQ(ed_remove(6002, 3), 3) << "three removed";
    EXPECT_EQ(gl_E.nun, 1) << "the list first";
    EXPECT_EQ(gl_E.un[0], 7001) << "other codes stay in the list";
    EXPECT_EQ(gl_E.d.locations[7].slots[0], 0) << "then the left leg";
    EXPECT_EQ(gl_E.d.locations[2].slots[7], 6002) << "the centre torso not reached yet";
    // Asking for more than there is does no harm: the result is the number actually removed.
    EXPECT_EQ(ed_remove(6002, 9), 2) << "what is left";
    EXPECT_EQ(gl_E.d.locations[2].slots[3], 0) << "the centre torso's slots";
    EXPECT_EQ(gl_E.d.locations[6].slots[11], 6002) << "a slot beyond those in use is left alone";
}

TEST(LabEdit, SinkCriticalsFollowTheStoredCount)
{
    // 50 t walk 5: the engine holds 250 / 25 = 10 sinks.
    start(roomy(50, 5, 0, 15));
    ed_sync_sinks();
    EXPECT_EQ(gl_E.nun, 5) << "five single sinks need criticals";
    for (int c = 6001; c <= 6005; c++) {
        EXPECT_EQ(in_list(c), 1) << "one entry of " << c;
    }
    // Writing design[3] directly changes only the stored number. The criticals follow when
    // ed_sync_sinks runs, here dropping from 15 - 10 = 5 entries to 12 - 10 = 2.
    gl_E.d.design[3] = 12;
    ed_sync_sinks();
    EXPECT_EQ(gl_E.nun, 2) << "the highest codes go first";
    EXPECT_EQ(in_list(6001) + in_list(6002), 2) << "6001 and 6002 stay";
    // Switching to double sinks: 12 stored become 24, every sink critical goes and the needed ones come back as
    // pairs (20 t walk 5: the engine holds 4).
    start(roomy(20, 5, 0, 12));
    ed_sync_sinks();
    EXPECT_EQ(gl_E.nun, 8) << "eight single sinks beyond the engine's four";
    // Imitates placing by hand. The code goes into a slot, and ed_remove then takes one copy,
    // which is the waiting one because the list is searched before the sections. One copy of 6008
    // remains, now in a slot.
    gl_E.d.locations[3].slots[0] = 6008;  // one of them placed
    ed_remove(6008, 1);
    EXPECT_EQ(op(GL_OP_SINK_TYPE), 1) << "sink type switch";
    EXPECT_EQ(gl_E.dbl, 1) << "double sinks";
    EXPECT_EQ(gl_E.d.design[3], 24u) << "12 single sinks stored as 24";
    EXPECT_EQ(gl_E.d.locations[3].slots[0], 0) << "a placed sink critical was removed";
    // The 24 stored sinks are 12 double ones. The engine holds 100 / 25 = 4 of them, and the other
    // eight need two entries apiece.
    EXPECT_EQ(gl_E.nun, 16) << "eight double sinks beyond the engine's four, two entries each";
    for (int c = 6001; c <= 6008; c++) {
        EXPECT_EQ(in_list(c), 2) << "a pair of " << c;
    }
    EXPECT_EQ(op(GL_OP_SINK_TYPE), 1) << "back to single";
    EXPECT_EQ(gl_E.d.design[3], 12u) << "halved again";
    EXPECT_EQ(gl_E.nun, 8) << "single entries again";
}

TEST(LabEdit, SinkSyncStopsWhenTheListIsFull)
{
    // Rating 20 gives 20 / 25 = 0 sinks in the engine, so the 400 stored sinks ask for far more
    // entries than the list of 128 can take.
    start(roomy(20, 1, 0, 400));
    // The filler leaves exactly one free place, so the first pair is cut in half. The code 9049 is
    // no sink code and cannot disturb the count of 6001.
    for (int i = 0; i < 127; i++) {
        gl_E.un[gl_E.nun++] = 9049;
    }
    gl_E.dbl = 1;
    ed_sync_sinks();
    EXPECT_EQ(gl_E.nun, 128) << "a double sink at the 128th place gets one entry, then adding stops";
    EXPECT_EQ(in_list(6001), 1) << "one entry of the first sink";
}

TEST(LabOps, EngineLimits)
{
    // Faster is refused when tonnage times the new walking MP passes 400. 20 t can go from 19 to
    // 20, which is exactly 400, but not to 21, which would be 420.
    struct row {
        uint32_t ton, walk;
        int op;
        int done;
        uint32_t walk_after;
    } rows[] = {
        {100, 4, GL_OP_FASTER, 0, 4},  // rating 500 would pass 400
        {100, 3, GL_OP_FASTER, 1, 4},  {20, 20, GL_OP_FASTER, 0, 20}, {20, 19, GL_OP_FASTER, 1, 20},
        {100, 1, GL_OP_SLOWER, 0, 1},  // walk 1 is the least
        {100, 2, GL_OP_SLOWER, 1, 1},
    };
    for (const row &r : rows) {
        start(roomy(r.ton, r.walk));
        EXPECT_EQ(op(r.op), r.done) << r.ton << " t walk " << r.walk << " op " << r.op;
        EXPECT_EQ(gl_E.d.design[1], r.walk_after) << r.ton << " t walk " << r.walk << " op " << r.op;
    }
    // Slowing below the jet count drops jets with their criticals, highest codes first.
    kit_mek_design d = roomy(50, 4, 4, 10);
    // The jets are spread so that place and code disagree: 7002 is in section 7, which a search by
    // section reaches before 7003 in section 1. Only choosing by the highest code gives the
    // expected order.
    d.sections[6].slots[0] = 7001;
    d.sections[7].slots[0] = 7002;
    d.sections[1].slots[0] = 7003;
    start(d);
    gl_E.un[gl_E.nun++] = 7004;
    EXPECT_EQ(op(GL_OP_SLOWER), 1) << "walk 4 to 3";
    EXPECT_EQ(gl_E.d.design[2], 3u) << "jets follow the walking MP";
    EXPECT_EQ(ed_count(7004), 0) << "the highest jet went";
    EXPECT_EQ(op(GL_OP_SLOWER), 1) << "walk 3 to 2";
    EXPECT_EQ(ed_count(7003), 0) << "then the next highest";
    EXPECT_EQ(ed_count(7001) + ed_count(7002), 2) << "the two lowest stay";
    EXPECT_EQ(gl_E.d.design[2], 2u) << "two jets";
    // Slowing syncs the sinks: 50 t walk 2 holds 4 sinks, so 6 of the 10 need criticals.
    EXPECT_EQ(ed_count(6006), 1) << "sinks 6001..6006 now have criticals";
    EXPECT_EQ(ed_count(6007), 0) << "and no more";
    // A damaged design's jet rating far above its jet items: the items go, then the rating falls to the
    // walking MP at once.
    kit_mek_design huge = roomy(50, 4, 4000000000u, 10);
    huge.sections[6].slots[0] = 7001;
    start(huge);
    EXPECT_EQ(op(GL_OP_SLOWER), 1) << "walk 4 to 3 with four billion jets";
    EXPECT_EQ(gl_E.d.design[2], 3u) << "the jet rating follows the walking MP";
    EXPECT_EQ(ed_count(7001), 0) << "the one jet item went";
}

TEST(LabOps, EngineType)
{
    kit_mek_design d = design(50, 5);
    // The light engine claims the first two slots of both side torsos. Section 1 has three slots
    // to show a full claim with one slot left over, and section 3 has a single one to show that
    // the claim stops at the slots in use.
    d.sections[1].slots = {1201, 1201, 0};
    d.sections[3].slots = {5001};
    d.sections[5].slots = {1201};
    start(d);
    EXPECT_EQ(op(GL_OP_ENGINE_TYPE), 1) << "to a light engine";
    EXPECT_EQ(gl_E.d.locations[1].slots[0], MEK_ENGINE) << "right torso, first slot";
    EXPECT_EQ(gl_E.d.locations[1].slots[1], MEK_ENGINE) << "right torso, second slot";
    EXPECT_EQ(gl_E.d.locations[3].slots[0], MEK_ENGINE) << "left torso with one slot: its first only";
    EXPECT_EQ(gl_E.d.locations[3].slots[1], 0) << "not beyond the slots in use";
    EXPECT_EQ(gl_E.d.locations[5].slots[0], 1201) << "other sections keep their slots";
    EXPECT_EQ(in_list(1201), 2) << "the weapon's two right-torso slots wait to be placed";
    EXPECT_EQ(in_list(5001), 1) << "the equipment too";
    mass_record r;
    gl_ed_masses(&r);
    EXPECT_EQ(r.xl, 1) << "the breakdown sees the light engine";
    EXPECT_EQ(op(GL_OP_ENGINE_TYPE), 1) << "back to a standard engine";
    for (int l : {1, 3}) {
        // Looks at the whole array of twelve, beyond the slots in use as well, so an engine code
        // written past the end would be noticed.
        for (int i = 0; i < 12; i++) {
            EXPECT_NE(gl_E.d.locations[l].slots[i], MEK_ENGINE) << "section " << l << " slot " << i;
        }
    }
}

TEST(LabOps, SinksAndJets)
{
    // The floor is ten physical sinks, stored as 10 for single and 20 for double. One step changes
    // the stored number by 1 or by 2, so double sinks keep an even count.
    struct row {
        uint32_t sinks;
        int dbl;
        int op, done;
        uint32_t after;
    } rows[] = {
        {10, 0, GL_OP_SINK_REMOVE, 0, 10}, {11, 0, GL_OP_SINK_REMOVE, 1, 10}, {20, 1, GL_OP_SINK_REMOVE, 0, 20},
        {22, 1, GL_OP_SINK_REMOVE, 1, 20}, {10, 0, GL_OP_SINK_ADD, 1, 11},    {20, 1, GL_OP_SINK_ADD, 1, 22},
    };
    for (const row &r : rows) {
        start(roomy(50, 5, 0, r.sinks));
        // Set after the start, which derives the sink type from the design and would overwrite it.
        gl_E.dbl = r.dbl;
        EXPECT_EQ(op(r.op), r.done) << r.sinks << " sinks, double " << r.dbl << ", op " << r.op;
        EXPECT_EQ(gl_E.d.design[3], r.after) << r.sinks << " sinks, double " << r.dbl << ", op " << r.op;
    }
    start(roomy(50, 2, 0, 10));
    EXPECT_EQ(op(GL_OP_JET_REMOVE), 0) << "no jet to remove";
    EXPECT_EQ(op(GL_OP_JET_ADD), 1) << "first jet";
    gl_E.d.locations[6].slots[0] = 7001;  // placed
    // Emptying the list completes the placing of 7001: the slot holds the only copy, and the next
    // jet must find that code taken by looking at the sections.
    gl_E.nun = 0;
    EXPECT_EQ(op(GL_OP_JET_ADD), 1) << "second jet";
    EXPECT_EQ(in_list(7002), 1) << "the lowest absent jet code";
    EXPECT_EQ(op(GL_OP_JET_ADD), 0) << "no more jets than walking MP";
    EXPECT_EQ(gl_E.d.design[2], 2u) << "two jets";
    EXPECT_EQ(op(GL_OP_JET_REMOVE), 1) << "one jet off";
    EXPECT_EQ(ed_count(7002), 0) << "the highest jet code went";
    EXPECT_EQ(ed_count(7001), 1) << "the placed one stays";
}

TEST(LabOps, StructureArmourAndPoints)
{
    kit_mek_design d = roomy(50, 5);
    kit_mek_set_armour(d, 10, 10, 10);
    // The head has 9 points and the other seven sections 20 each, 149 in total. The 152 points
    // allowed further down then leave 3 free, so the refusals there come from the section limits
    // and not from the allowance.
    d.sections[0].front = 9;
    d.sections[0].rear = 0;
    start(d);
    EXPECT_EQ(op(GL_OP_STRUCTURE_TYPE), 1) << "to light structure";
    EXPECT_EQ(gl_E.nun, 7) << "8001..8007 wait to be placed";
    EXPECT_EQ(in_list(8007), 1) << "the last of them";
    EXPECT_EQ(op(GL_OP_STRUCTURE_TYPE), 1) << "back";
    EXPECT_EQ(gl_E.nun, 0) << "every light-structure code removed";

    gl_E.armor_half = 19;  // 152 points allowed, 149 allocated
    EXPECT_EQ(points(), 149) << "fixture";
    EXPECT_EQ(op(GL_OP_ARMOR_TYPE), 1) << "to light armour";
    EXPECT_EQ(ed_factor(), 182) << "19 half tons of light armour: (18240 + 49) / 100";
    EXPECT_EQ(op(GL_OP_ARMOR_TYPE), 1) << "back to standard";
    EXPECT_EQ(ed_count(9001), 0) << "light armour codes removed";

    // Adding points: the head's limit is 9, others twice their structure; at the limit a torso moves a point.
    gl_E.armor_sec = 0;
    EXPECT_EQ(op(GL_OP_ARMOR_ADD_POINT), 0) << "head at 9";
    gl_E.armor_sec = 4;
    // 10 front and 10 rear points meet the limit of 2 x 10. The fixture gives the arm rear points,
    // but only a torso may shift a point between its sides, so the full arm refuses.
    EXPECT_EQ(op(GL_OP_ARMOR_ADD_POINT), 0) << "right arm at its limit of twice its structure";
    EXPECT_EQ(op(GL_OP_ARMOR_ADD_POINT, 1), 0) << "an arm has no rear";
    EXPECT_EQ(op(GL_OP_ARMOR_REMOVE_POINT), 1) << "a front point off the arm";
    EXPECT_EQ(op(GL_OP_ARMOR_ADD_POINT), 1) << "and back on";
    gl_E.armor_sec = 2;
    EXPECT_EQ(op(GL_OP_ARMOR_ADD_POINT, 1), 1) << "centre torso at its limit: a front point moves to the rear";
    EXPECT_EQ(gl_E.d.locations[2].values[0], 9u) << "front";
    EXPECT_EQ(gl_E.d.locations[2].values[1], 11u) << "rear";
    gl_E.d.locations[2].values[2] = 20;  // room in the section, none in the allowance
    gl_E.armor_half = 18;
    // Five of the 149 points go, and which sections lose them depends on the cursor. The front is
    // therefore read after the trim and compared with itself plus one, not with a fixed number.
    ed_trim_armor();
    EXPECT_EQ(points(), 144) << "trimmed to 18 half tons";
    uint32_t front = gl_E.d.locations[2].values[0];
    EXPECT_EQ(op(GL_OP_ARMOR_ADD_POINT), 1) << "no allowance: a rear point moves to the front";
    EXPECT_EQ(gl_E.d.locations[2].values[0], front + 1) << "front gained";
    EXPECT_EQ(points(), 144) << "the sum stays";
    EXPECT_EQ(op(GL_OP_ARMOR_MORE), 1) << "half a ton more";
    EXPECT_EQ(op(GL_OP_ARMOR_ADD_POINT), 1) << "now a point is added";
    EXPECT_EQ(points(), 145) << "one more point";
    // The limit counts the front and the rear once each: 12 + 2 points under a limit of 20 take one more
    // point without moving one from the rear.
    gl_E.armor_sec = 3;
    // Points into the design under edit, so the values read after the operation are the edited
    // ones. Starting another design would replace them.
    uint32_t *left = gl_E.d.locations[3].values;
    left[0] = 12;
    left[1] = 2;
    left[2] = 10;
    // Allows 320 points, far more than are allocated, so only the section's own limit can matter
    // here.
    gl_E.armor_half = 40;
    const int before = points();
    EXPECT_EQ(op(GL_OP_ARMOR_ADD_POINT), 1) << "left torso under its limit";
    EXPECT_EQ(left[0], 13u) << "the front gained a point";
    EXPECT_EQ(left[1], 2u) << "the rear keeps its points";
    EXPECT_EQ(points(), before + 1) << "a point added, not moved";
    gl_E.armor_half = 0;
    ed_trim_armor();
    EXPECT_EQ(points(), 0) << "no armour tonnage, no points";
    EXPECT_EQ(op(GL_OP_ARMOR_LESS), 0) << "no less than nothing";
    EXPECT_EQ(op(GL_OP_ARMOR_REMOVE_POINT), 0) << "no point to remove";
}

// The index in the lab's weapon list of a weapon kind.
static int table_index(int kind)
{
    // sel_table is a position in the lab's displayed list, not a weapon kind. Looking it up keeps
    // the tests independent of the display order, and -1 means that the kind is not listed, as
    // with a hidden weapon whose flag is off.
    int kinds[GL_WTAB_ROWS];
    int n = gl_wtable(kinds);
    for (int i = 0; i < n; i++) {
        if (kinds[i] == kind) {
            return i;
        }
    }
    return -1;
}

TEST(LabOps, WeaponsAndAmmunition)
{
    // The entries keep weapons first and ammunition after them, with nitems marking the border.
    // Adding the second weapon of kind 12 must therefore shift 11201 from index 2 to index 3.
    start(roomy(100, 3));
    EXPECT_EQ(GL_WTAB[12].shots_per_ton, 45) << "fixture: kind 12 uses ammunition";
    EXPECT_EQ(GL_WTAB[21].shots_per_ton, 0) << "fixture: kind 21 does not";
    gl_E.sel_table = table_index(21);
    EXPECT_EQ(op(GL_OP_WEAPON_ADD), 1) << "a weapon without ammunition";
    EXPECT_EQ(gl_E.d.nitems, 1) << "one weapon entry";
    EXPECT_EQ(gl_E.d.nammo, 0) << "a weapon kind that uses no ammunition gets no automatic ton";
    EXPECT_EQ(gl_E.d.list[0].code, 2101u) << "instance 1 of kind 21";
    EXPECT_EQ(gl_E.d.list[0].arg, 0xFFFFFFFFu) << "a weapon entry links to nothing";
    EXPECT_EQ(in_list(2101), GL_WTAB[21].crits) << "one unassigned entry per critical slot";

    gl_E.sel_table = table_index(12);
    EXPECT_EQ(op(GL_OP_WEAPON_ADD), 1) << "a weapon with ammunition";
    EXPECT_EQ(gl_E.d.nitems, 2) << "two weapon entries";
    EXPECT_EQ(gl_E.d.nammo, 1) << "one automatic ton";
    EXPECT_EQ(gl_E.d.list[1].code, 1201u) << "after the last weapon entry";
    EXPECT_EQ(gl_E.d.list[2].code, 11201u) << "its ammunition";
    EXPECT_EQ(gl_E.d.list[2].arg, 1201u) << "linked to it";
    EXPECT_EQ(in_list(11201), 1) << "the ton waits to be placed";
    EXPECT_EQ(op(GL_OP_WEAPON_ADD), 1) << "a second one of the kind";
    EXPECT_EQ(gl_E.d.list[2].code, 1202u) << "instance 2, before the ammunition entries";
    EXPECT_EQ(gl_E.d.list[3].code, 11201u) << "ammunition moved up";
    EXPECT_EQ(gl_E.d.list[4].code, 11202u) << "the new weapon's ton";

    // Ammunition limits: ten tons per weapon, 25 in all.
    gl_E.sel_weapon = 1;
    gl_E.nun = 0;
    int added = 0;
    // The weapon already has its automatic ton, so nine more reach the limit of ten. The
    // unassigned list is emptied after each ton, because a long list also refuses additions and
    // would end the loop for the wrong reason.
    while (op(GL_OP_AMMO_ADD)) {
        added++;
        gl_E.nun = 0;
    }
    EXPECT_EQ(added, 9) << "the 11th ton for one weapon is refused";
    EXPECT_EQ(gl_E.d.nammo, 11) << "ten tons and the other weapon's one";
    gl_E.sel_weapon = 0;
    EXPECT_EQ(op(GL_OP_AMMO_ADD), 0) << "no ammunition for a weapon that uses none";
    for (int i = 0; i < 9; i++) {
        gl_E.sel_table = table_index(12);
        ASSERT_EQ(op(GL_OP_WEAPON_ADD), 1) << "weapon " << i;
        gl_E.nun = 0;
    }
    EXPECT_EQ(gl_E.d.nitems, 12) << "twelve weapons";
    EXPECT_EQ(gl_E.d.nammo, 20) << "each new one with its ton";
    // Weapon 2 alone takes the total from 20 to 25. That makes 6 tons for it, fewer than ten, so
    // the refusals now come from the limit of 25; the other weapons then get nothing.
    for (int w = 2; w < 12; w++) {
        gl_E.sel_weapon = w;
        while (op(GL_OP_AMMO_ADD)) {
            gl_E.nun = 0;
        }
    }
    EXPECT_EQ(gl_E.d.nammo, 25) << "the 26th ton is refused";
    gl_E.sel_weapon = 2;
    EXPECT_EQ(op(GL_OP_AMMO_DELETE), 1) << "a ton off";
    EXPECT_EQ(gl_E.d.nammo, 24) << "24 tons";
    EXPECT_EQ(op(GL_OP_AMMO_ADD), 1) << "room for one again";

    // Fourteen weapons at most.
    for (int i = 0; i < 2; i++) {
        gl_E.sel_table = table_index(21);
        EXPECT_EQ(op(GL_OP_WEAPON_ADD), 1) << "weapon " << 13 + i;
        gl_E.nun = 0;
    }
    gl_E.sel_table = table_index(21);
    EXPECT_EQ(op(GL_OP_WEAPON_ADD), 0) << "the 15th weapon is refused";

    // Deleting a weapon takes its ammunition and criticals.
    gl_E.sel_weapon = 1;
    int code = static_cast<int>(gl_E.d.list[1].code);
    // The list was emptied above, so the weapon and its ammunition have no criticals left. One of
    // each is put into slots to give the deletion something to remove.
    gl_E.d.locations[2].slots[0] = static_cast<uint16_t>(code);
    gl_E.d.locations[2].slots[1] = static_cast<uint16_t>(code + 10000);
    int ammo = gl_E.d.nammo;
    int tons = 0;
    for (int i = gl_E.d.nitems; i < gl_E.d.nitems + gl_E.d.nammo; i++) {
        // Counted by the link and not by the code, as the deletion has to take the tons that
        // belong to this weapon.
        tons += gl_E.d.list[i].arg == static_cast<uint32_t>(code);
    }
    EXPECT_EQ(op(GL_OP_WEAPON_DELETE), 1) << "weapon deleted";
    EXPECT_EQ(gl_E.d.nitems, 13) << "one weapon fewer";
    EXPECT_EQ(gl_E.d.nammo, ammo - tons) << "its ammunition went";
    EXPECT_EQ(ed_count(code), 0) << "its critical went";
    EXPECT_EQ(ed_count(code + 10000), 0) << "its ammunition's critical went";
    EXPECT_EQ(gl_E.sel_weapon, -1) << "selection cleared";
    EXPECT_EQ(op(GL_OP_WEAPON_DELETE), 0) << "nothing selected";
    // The freed instance number is taken again.
    gl_E.sel_table = table_index(12);
    // The instances 1202 to 1211 are still taken, so reusing 1201 shows that the gap is filled
    // before a new number is opened.
    EXPECT_EQ(op(GL_OP_WEAPON_ADD), 1) << "a new one";
    EXPECT_EQ(gl_E.d.list[gl_E.d.nitems - 1].code, static_cast<uint32_t>(code)) << "the lowest free instance";
}

TEST(LabOps, AdditionsWaitForRoomInTheList)
{
    start(roomy(100, 3));
    // Adding weapons and ammunition stops at 78 unassigned entries, although the list itself has
    // 128 places and the sink criticals may fill it to the end.
    for (int i = 0; i < 76; i++) {
        gl_E.un[gl_E.nun++] = 9049;
    }
    gl_E.sel_table = table_index(12);  // three critical slots
    EXPECT_EQ(op(GL_OP_WEAPON_ADD), 0) << "76 + 3 unassigned would pass 78";
    gl_E.nun = 75;
    EXPECT_EQ(op(GL_OP_WEAPON_ADD), 1) << "75 + 3 is allowed";
    EXPECT_EQ(gl_E.d.nammo, 0) << "the automatic ton is refused at 78 unassigned";
    gl_E.sel_weapon = 0;
    gl_E.nun = 77;
    EXPECT_EQ(op(GL_OP_AMMO_ADD), 1) << "a ton at 77";
    EXPECT_EQ(op(GL_OP_AMMO_ADD), 0) << "none at 78";
}

TEST(LabOps, EquipmentAndActuators)
{
    kit_mek_design d = design(50, 5);
    // In an arm the third slot belongs to the lower arm and the fourth to the hand. The right arm
    // has a weapon in the third slot so that switching the actuator on must push it out; the left
    // arm starts with both actuators.
    d.sections[4].slots = {5300, 5350, 1201, 0, 0};
    d.sections[5].slots = {5300, 5350, 5402, 5452};
    // A second slot of the same weapon in another section shows that only the displaced slot goes
    // to the list. Removing a weapon critical by hand, in contrast, lifts every slot of it.
    d.sections[2].slots = {0, 1201};
    start(d);
    EXPECT_EQ(op(GL_OP_SPRX), 1) << "SPRX on";
    EXPECT_EQ(gl_E.equip_mass, 2) << "(200 + 50) / 100";
    EXPECT_EQ(in_list(5001), 2) << "that many criticals";
    EXPECT_EQ(op(GL_OP_SPRX), 1) << "SPRX off";
    EXPECT_EQ(gl_E.equip_mass, 0) << "no mass";
    EXPECT_EQ(in_list(5001), 0) << "criticals gone";

    // The first argument is the section; the second chooses the lower arm with 0 or the hand with
    // 1. The same operation switches the actuator on and off.
    EXPECT_EQ(op(GL_OP_ACTUATOR, 4, 0), 1) << "right lower arm on";
    EXPECT_EQ(gl_E.d.locations[4].slots[2], 5401) << "in the third slot";
    EXPECT_EQ(ed_count(1201), 2) << "the weapon there left the arm";
    EXPECT_EQ(in_list(1201), 1) << "and waits to be placed";
    EXPECT_EQ(gl_E.d.locations[2].slots[1], 1201) << "its slot elsewhere stays";
    EXPECT_EQ(op(GL_OP_ACTUATOR, 4, 1), 1) << "right hand on";
    EXPECT_EQ(gl_E.d.locations[4].slots[3], 5451) << "in the fourth slot";
    EXPECT_EQ(op(GL_OP_ACTUATOR, 5, 1), 1) << "left hand off";
    EXPECT_EQ(gl_E.d.locations[5].slots[3], 0) << "slot cleared";
    EXPECT_EQ(op(GL_OP_ACTUATOR, 5, 0), 1) << "left lower arm off";
    EXPECT_EQ(gl_E.d.locations[5].slots[2], 0) << "slot cleared";
    EXPECT_EQ(op(GL_OP_ACTUATOR, 3, 0), 0) << "a torso has no actuators";
    start(design(50, 5));
    EXPECT_EQ(op(GL_OP_ACTUATOR, 4, 0), 0) << "an arm without slots in use is left alone";
    // Light mechs: 10 t of SPRX weigh nothing and need no criticals.
    start(design(10, 5));
    // The operation counts as done although nothing changes: 90 / 100 is 0 t, and the number of
    // criticals equals the tons.
    EXPECT_EQ(op(GL_OP_SPRX), 1) << "SPRX on a 10 t design";
    EXPECT_EQ(gl_E.equip_mass, 0) << "(40 + 50) / 100";
    EXPECT_EQ(gl_E.nun, 0) << "no criticals";
}

TEST(LabOps, Criticals)
{
    kit_mek_design d = roomy(50, 5);
    d.sections[1].slots[0] = 5850;
    d.sections[1].slots[1] = 1201;
    d.sections[1].slots[2] = 1201;
    d.sections[3].slots[0] = 1201;
    d.sections[3].slots[1] = 7001;
    d.sections[3].slots[2] = 7001;
    // Leaves two slots in the arm, one fewer than the weapon's three criticals, so that placing
    // the weapon there must fail for lack of room.
    d.sections[4].nslots = 2;
    start(d);
    gl_E.crit_sec = 1;
    gl_op_result r = ed_op(GL_OP_CRIT_REMOVE, 0, 0);
    EXPECT_EQ(r.done, 0) << "a fixed critical stays";
    ASSERT_NE(r.message, nullptr) << "expected the message box";
    EXPECT_STREQ(r.message, "Selected critical|can not be removed.#Ok");
    r = ed_op(GL_OP_CRIT_REMOVE, 5, 0);
    EXPECT_EQ(r.done, 0) << "an empty slot does nothing";
    EXPECT_EQ(r.message, nullptr) << "and says nothing";
    // The weapon has two slots in section 1 and one in section 3. Removing a single one pulls out
    // all three, as a weapon cannot stay partly mounted.
    EXPECT_EQ(op(GL_OP_CRIT_REMOVE, 1), 1) << "a weapon slot";
    EXPECT_EQ(ed_count(1201), 3) << "all three slots of the weapon";
    EXPECT_EQ(in_list(1201), 3) << "left every section for the list";
    gl_E.crit_sec = 3;
    EXPECT_EQ(op(GL_OP_CRIT_REMOVE, 1), 1) << "a jet slot";
    EXPECT_EQ(gl_E.d.locations[3].slots[2], 7001) << "only that slot of a jet";
    EXPECT_EQ(in_list(7001), 1) << "one entry";

    // Placing: jets only into torso and legs; every copy of a code at once, one ton of ammunition.
    gl_E.crit_sec = 4;
    // ed_unassigned_distinct turns a rank among the different codes into an index in the list. The
    // list is 1201 three times and then 7001, so rank 1 is index 3. The checks that follow use it
    // as an index, so -1 has to stop the test.
    gl_E.sel_un = ed_unassigned_distinct(1);
    ASSERT_GE(gl_E.sel_un, 0) << "the second distinct code";
    EXPECT_EQ(gl_E.un[gl_E.sel_un], 7001) << "is the jet";
    r = ed_op(GL_OP_CRIT_PLACE, 0, 0);
    ASSERT_NE(r.message, nullptr) << "expected the message box";
    EXPECT_STREQ(r.message, "Jump Jets may only|be assigned to torso|or leg sections.#Ok");
    EXPECT_EQ(gl_E.sel_un, -1) << "selection cleared";
    // A refused placement clears the selection too, so the item must be selected again before each
    // attempt.
    gl_E.sel_un = ed_unassigned_distinct(0);
    r = ed_op(GL_OP_CRIT_PLACE, 0, 0);
    ASSERT_NE(r.message, nullptr) << "three copies into two slots";
    EXPECT_STREQ(r.message, "Insufficient criticals|for item placement.#Ok");
    EXPECT_EQ(gl_E.sel_un, -1) << "selection cleared";
    gl_E.crit_sec = 6;
    gl_E.sel_un = ed_unassigned_distinct(0);
    EXPECT_EQ(op(GL_OP_CRIT_PLACE), 1) << "three copies into the leg";
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(gl_E.d.locations[6].slots[i], 1201) << "the first empty slots, slot " << i;
    }
    EXPECT_EQ(in_list(1201), 0) << "every copy left the list";
    gl_E.un[gl_E.nun++] = 11201;
    gl_E.un[gl_E.nun++] = 11201;
    // The list is now 7001, 11201, 11201. Ammunition is placed one ton at a time, so one copy
    // stays behind and the number of different codes remains two.
    gl_E.sel_un = ed_unassigned_distinct(1);
    EXPECT_EQ(gl_E.un[gl_E.sel_un], 11201) << "the ammunition";
    EXPECT_EQ(op(GL_OP_CRIT_PLACE), 1) << "one ton placed";
    EXPECT_EQ(in_list(11201), 1) << "the other ton waits";
    EXPECT_EQ(gl_E.d.locations[6].slots[3], 11201) << "next empty slot";
    EXPECT_EQ(ed_unassigned_distinct(2), -1) << "two distinct codes left";
}

TEST(LabNames, ItemNamesAndWeaponList)
{
    char buf[GL_ITEM_NAME_SIZE];
    // The expected weapon names come from GL_WTAB, so the test holds for whichever tables are
    // loaded. The name built in buf is copied into a std::string before the loop reuses that
    // buffer.
    struct row {
        int64_t code;
        std::string name;
    } rows[] = {
        {1203, std::string(GL_WTAB[12].name) + " #3"},
        {3499, std::string(GL_WTAB[34].name) + " #99"},
        {11203, std::string(GL_WTAB[12].name) + " ammo"},
        {5850, mek_item_name(5850, buf, sizeof buf)},
        {6003, "Heat Sink"},
        {0, "-"},
        {-1203, "-"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(std::string(gl_item_name(r.code, buf)), r.name) << "code " << r.code;
    }
    int kinds[GL_WTAB_ROWS];
    // The two flags are process-wide and decide whether kinds 30 and 32 are listed. Their values
    // are kept here and put back at the end for the tests that follow.
    int saved[2] = {g_cheat_weapon1, g_cheat_weapon2};
    g_cheat_weapon1 = g_cheat_weapon2 = 0;
    ASSERT_EQ(gl_wtable(kinds), 33) << "the two hidden weapons left out";
    const int order[33] = {22, 23, 24, 21, 20, 25, 26, 27, 29, 11, 12, 13, 14, 15, 10, 16, 17,
                           18, 19, 6,  5,  4,  9,  8,  7,  3,  2,  1,  0,  28, 31, 33, 34};
    for (int i = 0; i < 33; i++) {
        EXPECT_EQ(kinds[i], order[i]) << "list entry " << i;
    }
    g_cheat_weapon1 = 1;
    ASSERT_EQ(gl_wtable(kinds), 34) << "the first hidden code adds one weapon";
    EXPECT_EQ(kinds[33], 30) << "the first hidden weapon";
    g_cheat_weapon2 = 1;
    ASSERT_EQ(gl_wtable(kinds), 35) << "both";
    EXPECT_EQ(kinds[34], 32) << "the second hidden weapon last";
    g_cheat_weapon1 = 0;
    ASSERT_EQ(gl_wtable(kinds), 34) << "the second alone";
    EXPECT_EQ(kinds[33], 32) << "the second hidden weapon";
    g_cheat_weapon1 = saved[0];
    g_cheat_weapon2 = saved[1];
}

TEST(LabNames, TablesFromTheGameTables)
{
    std::vector<vkr_table> tables;
    char err[256] = "";
    std::string text = "[GL_WTAB]\n";
    for (int k = 0; k < 35; k++) {
        text += "Weapon " + std::to_string(k) + "\n";
    }
    text += "[VKR_MECHS]\n";
    // The invented values differ from the rules on purpose: every row has tonnage 1 and
    // announcement 2, so row 12 shows 1 with the tables set and 70 after they are cleared. The
    // blanks after the name check that it is not trimmed.
    for (int r = 0; r < 32; r++) {
        text += "c" + std::to_string(r % 10) + "|x" + std::to_string(r + 10) + "|stem" + std::to_string(r) +
                "|Name " + std::to_string(r) + "  |1|2\n";
    }
    ASSERT_EQ(vkr_tables_parse(text.data(), text.size(), &tables, err, sizeof err), 0) << err;
    vkr_tables_set(tables);
    EXPECT_STREQ(GL_WTAB[7].name, "Weapon 7") << "weapon names from the tables";
    EXPECT_STREQ(VKR_MECHS[12].code2, "c2") << "two-letter code";
    EXPECT_STREQ(VKR_MECHS[12].code3, "x22") << "three-letter code";
    EXPECT_STREQ(VKR_MECHS[12].stem, "stem12") << "file stem";
    EXPECT_STREQ(VKR_MECHS[12].name, "Name 12  ") << "display name with its blanks";
    EXPECT_EQ(VKR_MECHS[12].tons, 1) << "the table's tonnage, as the career reads it";
    EXPECT_EQ(VKR_MECHS[12].sound, 2) << "the table's announcement";
    // The text supplies only names for the weapons. Mass, critical slots and shots per ton must
    // keep matching the MEK module whether or not tables are set.
    const mek_weapon *w = mek_weapon_table();
    for (int k = 0; k < GL_WTAB_ROWS; k++) {
        EXPECT_EQ(GL_WTAB[k].mass, w[k].values[MEK_WV_MASS]) << "mass of kind " << k;
        EXPECT_EQ(GL_WTAB[k].crits, w[k].values[7]) << "critical slots of kind " << k;
        EXPECT_EQ(GL_WTAB[k].shots_per_ton, w[k].values[8]) << "shots per ton of kind " << k;
    }
    // An empty set of tables brings back the built-in values: weapon names from the MEK module,
    // tonnages from the rules and blank chassis codes.
    vkr_tables_set({});
    EXPECT_STREQ(GL_WTAB[7].name, w[7].name) << "without tables the MEK module's names";
    EXPECT_STREQ(VKR_MECHS[12].code3, "") << "without tables no chassis codes";
    EXPECT_EQ(VKR_MECHS[12].tons, 70) << "without tables the rules' tonnage";
    EXPECT_EQ(VKR_MECHS[30].sound, -1) << "row 30 has no announcement";
    // Loading the shipped table last also leaves the process with the real names and not the
    // invented ones.
    ASSERT_EQ(vkr_tables_init(vkr_test_program_dir().c_str(), nullptr), 0) << "expected vkrtables.txt next to the test";
    for (int r = 0; r < VKR_MECH_ROWS; r++) {
        EXPECT_EQ(VKR_MECHS[r].tons, vkr_mech_tons(r)) << "the shipped table agrees with the rules, row " << r;
        EXPECT_EQ(VKR_MECHS[r].tons, VKR_MECH_TONS[r]) << "tonnage of row " << r;
        EXPECT_EQ(VKR_MECHS[r].sound, VKR_MECH_SOUNDS[r]) << "announcement of row " << r;
        EXPECT_EQ(strlen(VKR_MECHS[r].code3), 3u) << "three-letter code of row " << r;
    }
    int kinds = 0;
    for (int k = 0; k < GL_WTAB_ROWS; k++) {
        kinds += GL_WTAB[k].name[0] != 0;
    }
    EXPECT_EQ(kinds, GL_WTAB_ROWS) << "the shipped table names every weapon kind";
}

namespace
{

// The bytes of a design as the lab saves it.
std::vector<uint8_t> written(const kit_mek_design &d)
{
    mek_loadout m = parsed(d);
    // Offers more room than needed and then shrinks to the size mek_write returns. A result of 0
    // means failure and would leave an empty vector.
    std::vector<uint8_t> b(8192);
    size_t n = mek_write(&m, b.data(), b.size());
    EXPECT_GT(n, 0u) << "expected mek_write to write the design";
    b.resize(n);
    return b;
}

// An install folder with KZ7.PRJ holding the stock variant ABC00STD, a "Mek" folder with the user variant
// abc05usr.mek, and a second data root (the disc) whose MEK folder holds two more variants.
struct lab_folder {
    std::string root, install, disc;

    lab_folder()
    {
        root = kit_tmpdir();
        install = root + "/install";
        disc = root + "/disc";
        // This variant has no sink criticals and would weigh 56.5 t with 24 single sinks. The
        // breakdown therefore takes them as double, 2 t in place of 14 t, which gives the 44.5 t
        // expected in the dump.
        kit_mek_design stock = design(50, 5, 0, 24);
        kit_mek_set_armour(stock, 13, 13, 10);
        kit_mek_add_weapon(stock, 4, 1201);
        kit_mek_add_ammo(stock, 2, 11201, 1201);
        kit_prj_archive a;
        a.types.push_back({"MEK", {kit_prj_rec(1, "ABC00STD", written(stock), ".MEK")}});
        EXPECT_TRUE(kit_prj_write(install + "/KZ7.PRJ", a)) << "fixture archive";
        // Light engine, light structure and SPRX are marked only by their codes in the slots. The
        // single 6001 slot keeps the heat sinks single.
        kit_mek_design user = design(35, 6, 3, 10);
        kit_mek_add_slot(user, 1, MEK_ENGINE);
        kit_mek_add_slot(user, 2, 6001);
        kit_mek_add_slot(user, 6, 8001);
        kit_mek_add_slot(user, 3, 5001);
        EXPECT_TRUE(kit_write_file(install + "/Mek/abc05usr.mek", written(user))) << "fixture user variant";
        EXPECT_TRUE(kit_write_file(disc + "/MEK/ABC06USR.MEK", written(user))) << "fixture on the disc";
        EXPECT_TRUE(kit_write_file(disc + "/MEK/ABC07STD.MEK", written(user))) << "fixture on the disc";
        // A real design one level above both data roots. Names such as ../outside would reach an
        // existing file, so their failure shows that the name was refused and not merely that
        // nothing was found.
        EXPECT_TRUE(kit_write_file(root + "/outside.mek", written(user))) << "fixture outside the roots";
        // The install folder and the data roots are process-wide, so the destructor clears them
        // before it deletes the folders they point to.
        snprintf(g_dir, sizeof g_dir, "%s", install.c_str());
        dp_clear_roots();
        dp_add_root(install.c_str());
        dp_add_root(disc.c_str());
    }
    ~lab_folder()
    {
        dp_clear_roots();
        g_dir[0] = '\0';
        kit_rmtree(root);
    }
};

} // namespace

TEST(LabDump, VariantsFromTheArchiveAndTheLabFolder)
{
    lab_folder f;
    char dir[1024];
    ASSERT_EQ(gl_mekdir(dir, sizeof dir), 0) << "expected the install folder's Mek folder";
    EXPECT_EQ(std::string(dir), f.install + "/Mek") << "found in any letter case";
    mek_loadout m;
    EXPECT_EQ(load_mek("abc00std", &m), 0) << "a stock variant from the archive, any case";
    EXPECT_EQ(m.design[0], 50u) << "its tonnage";
    EXPECT_EQ(load_mek("ABC05USR", &m), 0) << "a user variant from the lab folder";
    EXPECT_EQ(m.design[0], 35u) << "its tonnage";
    for (const char *name : {"abc06usr", "abc07std"}) {
        EXPECT_EQ(load_mek(name, &m), 0) << "a loose design of the disc's MEK folder: " << name;
        EXPECT_EQ(m.design[0], 35u) << "its tonnage";
    }
    // m still holds the 35 t design from the loads above, so the zero tonnage shows that a failed
    // load clears the caller's design and does not leave the old one.
    for (const char *name : {"../outside", "..\\outside", "abc05usr.mek", "ab/05usr", "C:outside", "MEK\\ABC05USR",
                             "abc5xusr", ""}) {
        EXPECT_NE(load_mek(name, &m), 0) << "expected no variant for \"" << name << "\"";
        EXPECT_EQ(m.design[0], 0u) << "and a cleared design for \"" << name << "\"";
    }

    testing::internal::CaptureStdout();
    // Names are separated by commas. The doubled and the trailing comma produce no line, and a
    // name that cannot be loaded gets its own line without stopping the rest or changing the
    // return value.
    int rc = gl_lab_dump("abc00std,,abc05usr,abc06usr,../outside,");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0) << "the dump ends the shell with 0";
    // Masses are printed in hundredths of a ton. For abc05usr, 450 + 300 + 300 + 150 + 175 + 100 =
    // 1475: a halved 9 t engine, gyro, cockpit, three jets, structure at 35 / 20 t and SPRX at 190
    // / 100 = 1 t.
    EXPECT_EQ(out,
              "abc00std ton 5000 used 4450 rating 250 xl 0 engine 1250 gyro 300 cockpit 300 sinks 200 count 12 "
              "dbl 1 jets 0 njets 0 internal 500 armor 1300 weapons 500 ammo 100 equip 0\n"
              "abc05usr ton 3500 used 1475 rating 210 xl 1 engine 450 gyro 300 cockpit 300 sinks 0 count 10 "
              "dbl 0 jets 150 njets 3 internal 175 armor 0 weapons 0 ammo 0 equip 100\n"
              "abc06usr ton 3500 used 1475 rating 210 xl 1 engine 450 gyro 300 cockpit 300 sinks 0 count 10 "
              "dbl 0 jets 150 njets 3 internal 175 armor 0 weapons 0 ammo 0 equip 100\n"
              "../outside missing\n")
        << "one line per name, empty names skipped";
}

TEST(LabDump, NoLabFolder)
{
    lab_folder f;
    // Only the lab folder goes; the archive and the disc root stay, so the failure is tied to the
    // missing folder.
    kit_rmtree(f.install + "/Mek");
    char dir[1024];
    EXPECT_EQ(gl_mekdir(dir, sizeof dir), -1) << "no mek folder";
    testing::internal::CaptureStdout();
    gl_lab_dump("abc05usr");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc05usr missing\n") << "a user variant needs the folder";
    // Longer than the dump keeps: of the 80 characters only the first 63 appear, and the line
    // still ends properly.
    std::string long_name(80, 'x');
    testing::internal::CaptureStdout();
    gl_lab_dump(long_name.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(63, 'x') + " missing\n")
        << "a name is cut at 63 characters";
}

// The shell started with VKR_LAB_DUMP prints the dump and ends before any screen.
TEST(LabDump, ShellStartUpRunsTheDump)
{
    std::string root = kit_tmpdir();
    std::string game = root + "/VKR-game";
    ASSERT_TRUE(kit_shell_game_write(game)) << "the kit's game folder";
    // At 22 t on a 20 t chassis this design is overweight. The dump reports it all the same, since
    // the tonnage check belongs to the editor.
    kit_mek_design user = design(20, 6, 2, 10);
    kit_mek_set_armour(user, 4, 4, 4);
    kit_mek_add_weapon(user, 4, 2101);
    ASSERT_TRUE(kit_write_file(game + "/install/MEK/kaa01usr.mek", written(user))) << "a user variant";
    // The variables must be set before vkrshell_main runs, and they are unset right after it
    // returns so that later tests do not start in dump mode.
    kit_setenv("KZ7_CONFIG", (root + "/vkrport.cfg").c_str());
    kit_setenv("VKR_LAB_DUMP", "kaa01usr,nothing");
    kit_setenv("KZ7_NO_INTRO", "1");
    char arg0[] = "vkrport";
    // argv takes writable characters, so the path is copied into a vector and given its own
    // terminating zero. The array ends with a null pointer, as a real program's does.
    std::vector<char> arg1(game.begin(), game.end());
    arg1.push_back('\0');
    char *argv[] = {arg0, arg1.data(), nullptr};
    testing::internal::CaptureStdout();
    int rc = vkrshell_main(2, argv);
    std::string out = testing::internal::GetCapturedStdout();
    kit_unsetenv("VKR_LAB_DUMP");
    kit_unsetenv("KZ7_NO_INTRO");
    kit_unsetenv("KZ7_CONFIG");
    EXPECT_EQ(rc, 0) << "the dump's exit code";
    // 20 t walk 6: rating 120, engine 4 t, gyro 2 t; 2 jets of 0.5 t; 64 points are 4 t; structure 2 t;
    // a rocket rack 15 of 6 t.
    EXPECT_EQ(out,
              "kaa01usr ton 2000 used 2200 rating 120 xl 0 engine 400 gyro 200 cockpit 300 sinks 0 count 10 "
              "dbl 0 jets 100 njets 2 internal 200 armor 400 weapons 600 ammo 0 equip 0\n"
              "nothing missing\n")
        << "the dump of each name, then the end";
    kit_rmtree(root);
}
