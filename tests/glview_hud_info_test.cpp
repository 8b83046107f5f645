// The HUD's weapon list order, damage levels, range and objective texts, the target wireframe and outline
// cache, and scripted runs that show the weapons, armour, target display and objectives.
#include "glview.h"
#include "glview_fixture.h"
#include "glview_hud_fixture.h"
#include "glview_internal.h"

#include "hud.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "kit_hud.h"
#include "kit_image.h"
#include "kit_mek.h"
#include "kit_unit.h"
#include "mek.h"
#include "msim.h"
#include "prj.h"
#include "rb_fixture.h"
#include "rb_gpu.h"
#include "sim.h"
#include "wtb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

class HudInfoTest : public HudContextTest
{
  protected:
    void SetUp() override
    {
        HudContextTest::SetUp();
        map(640, 480);
        g_sim_ok = 1;
    }
    // The player's weapon slots at these location indices, each ready with a selectable weapon.
    static void weapons_at(const std::vector<int> &locs)
    {
        combat_unit &u = g_sim.player_unit;
        u.weapon_count = static_cast<int32_t>(locs.size());
        for (size_t i = 0; i < locs.size(); i++) {
            u.weapons[i].kind = selectable_kind();
            u.weapons[i].location = locs[i];
            u.weapons[i].state = 1;
            u.weapons[i].ammo = -1;
        }
    }
    static int selectable_kind()
    {
        for (int k = 0; k < 35; k++) {
            if (combat_weapon_selectable(k)) {
                return k;
            }
        }
        return 0;
    }
};

// Location indices: 0 head, 1 right torso, 2 centre torso, 3 left torso, 4 right arm, 5 left arm,
// 6 right leg, 7 left leg.
TEST_F(HudInfoTest, WeaponWindowsPutTheLeftSideFirstTheRightSideFromTenAndFillInTheHeadAndCentre)
{
    struct {
        std::vector<int> locs;
        std::vector<int> want;
        const char *what;
    } cases[] = {
        {{0, 0, 2}, {10, 3, 11}, "two head weapons and one centre torso: alternating from the right column"},
        {{0, 0, 0, 0}, {10, 3, 11, 4}, "four head weapons alternate right, left, right, left"},
        // k = 3 right-side slots; the left side takes 3, 4, 5, the right 10, 11, 12, the centre 13.
        {{3, 4, 5, 1, 2, 7, 6}, {3, 10, 4, 11, 13, 5, 12}, "each side in slot order, legs with their torso"},
        // Past 9 the left side continues at k + 10 = 10.
        {{5, 5, 5, 5, 5, 5, 5, 5}, {3, 4, 5, 6, 7, 8, 9, 10}, "an eighth left-side weapon moves to the right"},
        // Past 16 the right side continues at b = 3.
        {{4, 4, 4, 4, 4, 4, 4, 4}, {10, 11, 12, 13, 14, 15, 16, 3}, "an eighth right-side weapon moves left"},
        // Six right arm weapons end at l = 16; the head takes 16, then 3; with l at 17 the next takes b = 4.
        {{4, 4, 4, 4, 4, 4, 0, 0, 0}, {10, 11, 12, 13, 14, 15, 16, 3, 4}, "a full right column sends the rest left"},
        // A location the data does not know fills in as the centre torso does.
        {{-1, 9}, {10, 3}, "locations outside 0..7"},
    };
    for (const auto &c : cases) {
        weapons_at(c.locs);
        std::vector<int> got;
        for (size_t i = 0; i < c.locs.size(); i++) {
            got.push_back(weapon_window(static_cast<int>(i)));
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
    weapons_at({0, 0, 2});
    struct {
        int slot, want;
    } beyond[] = {{3, 11}, {4, 5}, {13, 16}, {15, 16}, {-1, 3}};
    for (const auto &b : beyond) {
        EXPECT_EQ(weapon_window(b.slot), b.want) << "slot " << b.slot << " beyond the count: its default window";
    }
}

TEST_F(HudInfoTest, NextWeaponFollowsTheDisplayOrderAndWrapsToTheFirstUsable)
{
    // Windows 3, 10, 4, 11, 13, 5, 12: rows left column first give slots 0, 1, 2, 3, 5, 6, 4.
    weapons_at({3, 4, 5, 1, 2, 7, 6});
    combat_unit &u = g_sim.player_unit;
    struct {
        int from, want;
        const char *what;
    } order[] = {{0, 1, "slot 0 to slot 1 (window 3 to 10)"},
                 {3, 5, "slot 3 (window 11) to slot 5 (window 5)"},
                 {6, 4, "slot 6 (window 12) to slot 4 (window 13)"},
                 {4, 0, "the last in display order wraps to the first"},
                 {-1, 0, "a slot that is not listed starts from the last position"}};
    for (const auto &o : order) {
        EXPECT_EQ(weapon_next(o.from), o.want) << o.what;
    }
    u.loc_destroyed[3] = 1; // slot 0's left torso
    u.weapons[1].state = -1;
    EXPECT_EQ(weapon_next(4), 2) << "a destroyed location and an unusable slot are passed over";
    for (int i = 0; i < 7; i++) {
        u.weapons[i].state = -1;
    }
    EXPECT_EQ(weapon_next(4), 4) << "no usable slot gives the argument back";
    u.weapon_count = 0;
    EXPECT_EQ(weapon_next(2), -1) << "without weapons";
    weapons_at({0, 0});
    u.weapons[0].location = 12;
    EXPECT_EQ(weapon_next(1), 0) << "a slot location past the table is not read as destroyed";
}

// The weapon list names each weapon as the design lab's weapon table does, never by a number.
TEST_F(HudInfoTest, ShortNamesAreTheWeaponTablesNames)
{
    EXPECT_STREQ(weapon_short(-1), "?") << "weapon kind -1";
    EXPECT_STREQ(weapon_short(35), "?") << "a code above 34";
    ASSERT_EQ(mek_weapon_table_count(), 35) << "35 weapon kinds";
    for (int k = 0; k < 35; k++) {
        char number[8];
        snprintf(number, sizeof number, "W%02d", k);
        EXPECT_STREQ(weapon_short(k), mek_weapon_table()[k].name) << "weapon " << k;
        EXPECT_EQ(strstr(weapon_short(k), number), nullptr) << "weapon " << k << " is named, not numbered";
    }
    char code[64];
    EXPECT_STREQ(weapon_short(12), mek_item_name(1201, code, sizeof code)) << "the item name of a weapon 12";
}

TEST(HudInfo, SideLevelsRunFromIntactToGone)
{
    const double nan = std::nan("");
    struct {
        double armour;
        int32_t max_armour;
        double scale, structure, max_structure;
        int divisor, want;
        const char *what;
    } cases[] = {
        // n = 10 + 160 / 4 = 50, d = 10 << 16; v = 3 (40 + 10) << 16 = 150 << 16.
        {160, 160, 4, 10, 10, 4, 0, "full armour and structure with the scale equal to the divisor"},
        {0, 160, 4, 0, 10, 4, 15, "nothing left"},
        {0, 160, 4, 10, 10, 4, 12, "armour gone: the structure alone, 15 - 30 / 10"},
        {80, 160, 4, 10, 10, 4, 6, "half the armour: 15 - 90 / 10"},
        {0, 8, 4, 0, 2, 4, 0, "n = 2 + 8 / 4 = 4 is too small to show damage"},
        {0, 400, 4, 0, 40, 4, 15, "n = 140 uses d = 15 << 16: nothing left"},
        {400, 400, 4, 40, 40, 4, 0, "n = 140 at full: 15 - 420 / 15 limited to 0"},
        {40, 40, 0, 10, 10, 4, 9, "a scale of 0 counts as 1: n = 50, 15 - 60 / 10"},
        {nan, 160, 4, 10, 10, 4, 12, "armour that is not a number counts as none"},
        {40, 160, 4, 10, 10, 0, 0, "a divisor of 0 counts as 1: 15 - 150 / 10"},
        {0, 0, 1, 1, 9, 4, 12, "n = 9, d = 1 << 16: one point of structure is 3"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vkr_side_level(c.armour, c.max_armour, c.scale, c.structure, c.max_structure, c.divisor),
                  c.want)
            << c.what;
    }
}

TEST_F(HudInfoTest, LocationLevelsTakeTheWorseTorsoSideAndTheNumberingThroughOneHelper)
{
    EXPECT_EQ(loc_index(0), -1) << "location 0 is none";
    EXPECT_EQ(loc_index(1), 0) << "the head";
    EXPECT_EQ(loc_index(8), 7) << "the left leg";
    EXPECT_EQ(loc_index(9), -1) << "past the table";
    combat_unit &u = g_sim.player_unit;
    for (int i = 0; i < 8; i++) {
        u.armor_front[i] = u.armor_rear[i] = 160;
        u.armor_front_max[i] = u.armor_rear_max[i] = 160;
        u.structure[i] = 10;
    }
    u.armor_mult = 4;
    u.armor_rear[2] = 0; // the centre torso's back: 12
    u.armor_front[5] = 80; // the left arm: 6
    u.armor_rear[5] = 0;   // an arm has no rear side
    struct {
        int loc, nibble, level;
    } cases[] = {{1, 0, 0}, {3, 12, 2}, {6, 6, 1}, {0, 0, 0}, {9, 0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(loc_nibble(&u, c.loc), c.nibble) << "location " << c.loc;
        EXPECT_EQ(loc_level(&u, c.loc), c.level) << "location " << c.loc;
    }
    u.dead = 1;
    EXPECT_EQ(loc_level(&u, 3), 3) << "the centre torso of a destroyed unit";
    EXPECT_EQ(loc_level(&u, 2), 0) << "other locations keep their level";
    EXPECT_EQ(loc_level(nullptr, 3), 0) << "no record";
    // The structure at the mission's start comes from the last row of g_int0 for the player.
    float int0[8 * 2] = {};
    for (float &v : int0) {
        v = 10;
    }
    int0[8 + 0] = 20; // the head started at 20: 10 left of n = 60 is level 15 - (3 x 50) / 12 = 3
    g_int0 = int0;
    g_int0_n = 2;
    EXPECT_EQ(loc_nibble(&u, 1), 3) << "the head measured against its start structure";
    g_int0 = nullptr;
    g_int0_n = 0;
}

// The player's own outline colours every location by the worse of its two sides; a target's outline (the
// location levels) reads the rear side of the torso only.
TEST_F(HudInfoTest, TheOwnOutlineTakesTheWorseSideOfEveryLocation)
{
    combat_unit &u = g_sim.player_unit;
    for (int i = 0; i < 8; i++) {
        u.armor_front[i] = u.armor_front_max[i] = 20;
        u.armor_rear[i] = u.armor_rear_max[i] = 0;
        u.structure[i] = 10;
    }
    u.armor_mult = 4;
    float int0[8];
    for (float &v : int0) {
        v = 10; // the structure at the mission's start, the player's row
    }
    g_int0 = int0;
    g_int0_n = 1;
    struct {
        int loc;
        float front, structure;
        int own, nibble;
        const char *what;
    } cases[] = {
        {5, 20, 10, 0, 0, "intact: n = 10 + 20 / 4 = 15 at the front, 10 behind"},
        {5, 20, 1, 14, 9, "the front 15 - (3 x 6) / 3 = 9, the bare back 15 - 3 / 2 = 14"},
        {5, 0, 10, 5, 5, "armour gone: the front 15 - 30 / 3 = 5 is the worse side"},
        {7, 20, 5, 8, 5, "a leg: the front 15 - 30 / 3 = 5, the back 15 - 15 / 2 = 8"},
        {3, 20, 5, 8, 8, "the centre torso takes its rear side in both"},
        {0, 20, 10, 0, 0, "location 0 is none"},
    };
    for (const auto &c : cases) {
        const int i = c.loc >= 1 ? c.loc - 1 : 0;
        u.armor_front[i] = c.front;
        u.structure[i] = c.structure;
        EXPECT_EQ(own_outline_level(&u, c.loc), c.own) << "location " << c.loc << ": " << c.what;
        EXPECT_EQ(loc_nibble(&u, c.loc), c.nibble) << "location " << c.loc << ": " << c.what;
        u.armor_front[i] = 20;
        u.structure[i] = 10;
    }
    EXPECT_EQ(own_outline_level(nullptr, 5), 0) << "no record";
    g_int0 = nullptr;
    g_int0_n = 0;
}

TEST_F(HudInfoTest, TheBarChartKeepsNothingButItsLettersWithoutArmourMaxima)
{
    combat_unit &u = g_sim.player_unit;
    int kept = -1, full = -1;
    EXPECT_EQ(bar_heights(&u, 0, &kept, &full), 0) << "every maximum front armour 0: no bars";
    g_htal = 1;
    g_hud_test = hud_test_log{};
    hud_damage_display(1);
    EXPECT_EQ(g_hud_test.draws, 0) << "no bar drawn (the letters need a font, which this context has none of)";
    for (int i = 0; i < 8; i++) {
        u.armor_front[i] = u.armor_rear[i] = 100;
        u.armor_front_max[i] = u.armor_rear_max[i] = 100;
    }
    u.armor_front_max[0] = 200; // M = 200
    u.armor_front[4] = 30;      // the right arm at 30 of 100: kept 6 of 20
    u.loc_destroyed[7] = 1;     // left leg
    struct {
        int bar, kept, full;
        const char *what;
    } cases[] = {{0, 20, 40, "the head: 100 of 200 x 40 / M"},
                 {2, 20, 20, "the left torso's rear"},
                 {8, 6, 20, "the right arm, 30 x 40 / 200"},
                 {9, 0, 20, "a destroyed leg keeps nothing"}};
    for (const auto &c : cases) {
        ASSERT_EQ(bar_heights(&u, c.bar, &kept, &full), 1) << c.what;
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(full, c.full) << c.what;
    }
    g_hud_test = hud_test_log{};
    hud_damage_display(1);
    // Each bar: three kept columns when kept > 0, three shaded ones when kept < full. Bars 0, 8: both;
    // bar 9: shade only; the other eight: kept only.
    EXPECT_EQ(g_hud_test.draws, 2 * 6 + 3 + 8 * 3) << "the bars' columns";
    g_hud_test = hud_test_log{};
    g_dmg_off = 1;
    hud_damage_display(1);
    EXPECT_EQ(g_hud_test.draws, 0) << "damage display off";
}

TEST_F(HudInfoTest, RangesInMetresUpToAThousandThenKilometresWithTheDosRounding)
{
    struct {
        float cm;
        const char *dos, *other;
        const char *what;
    } cases[] = {
        {0, "  0m", "  0m", "zero"},
        {5099, " 50m", " 50m", "whole metres, cut"},
        {100000, "1000m", "1000m", "1,000 m in metres"},
        {100099, "1000m", "1000m", "still 1,000 m"},
        {100100, "1.00k", "1.00k", "1,001 m in kilometres"},
        // 1075 x 0.001 is 1.07499999999999996: 17 digits give 1.0750000000000000, a 5 after an odd 7 rounds up.
        {107500, "1.08k", "1.07k", "the DOS rounding of a 5 after an odd digit"},
        // 1145 x 0.001 is 1.14500000000000002: 17 digits give 1.1450000000000000, a 5 after an even 4 stays.
        {114500, "1.14k", "1.15k", "the DOS rounding of a 5 after an even digit"},
        {1234567, "12.35k", "12.35k", "a 5 followed by more digits rounds up"},
        {-500, " -5m", " -5m", "a negative distance"},
        {std::nanf(""), "  0m", "  0m", "not a number"},
    };
    char buf[RANGE_TEXT_SIZE];
    for (const auto &c : cases) {
        g_dos_tc = 0;
        range_text(buf, c.cm);
        EXPECT_STREQ(buf, c.dos) << "dos look: " << c.what;
        g_dos_tc = 1;
        range_text(buf, c.cm);
        EXPECT_STREQ(buf, c.other) << "enhanced look: " << c.what;
    }
    g_dos_tc = 0;
}

// The panel's last line: an ended mission with objectives (shown yet or not) gives its end time; without
// objectives or an outcome the clock runs on.
TEST(HudInfo, ObjectivesFooterGivesTheEndOnlyForAMissionWithObjectives)
{
    struct {
        int objectives, outcome;
        int32_t limit_s;
        int ret;
        const char *text, *what;
    } cases[] = {
        {3, 2, 0, 1, "Successful at 00:01:01", "ended, with objectives"},
        {1, 4, 600, 1, "Out of time at 00:01:01", "ended by the time limit"},
        {0, 2, 0, 1, "Elapsed Time: 00:00:30.00", "no objectives: the clock"},
        {3, 0, 0, 1, "Elapsed Time: 00:00:30.00", "no outcome yet: the clock"},
        {3, 0, 600, 1, "Time Remaining: 00:09:30.00", "no outcome yet, with a limit"},
        {3, 5, 0, 0, "", "another outcome prints nothing"},
    };
    char buf[64];
    for (const auto &c : cases) {
        EXPECT_EQ(objectives_footer(buf, sizeof buf, c.objectives, c.outcome, 61000, 30000, c.limit_s), c.ret)
            << c.what;
        EXPECT_STREQ(buf, c.text) << c.what;
    }
}

TEST(HudInfo, ObjectiveTimesShowTheOutcomeOrTheClockAndLongTextsTakeTwoLines)
{
    struct {
        int outcome;
        int32_t end_ms;
        int ret;
        const char *want;
    } ends[] = {{2, 3723000, 1, "Successful at 01:02:03"},
                {3, 59999, 1, "Failed at 00:00:59"},
                {4, 36000000, 1, "Out of time at 10:00:00"},
                {2, -5, 1, "Successful at 00:00:-01"},
                {5, 1000, 0, ""},
                {0, 1000, 0, ""}};
    char buf[64];
    for (const auto &e : ends) {
        EXPECT_EQ(objectives_end_text(buf, sizeof buf, e.outcome, e.end_ms), e.ret) << e.want;
        EXPECT_STREQ(buf, e.want) << "outcome " << e.outcome;
    }
    struct {
        int32_t now, limit;
        const char *want;
    } clocks[] = {
        {0, 0, "Elapsed Time: 00:00:00.00"},
        // 61,500 ms is 11,193 ticks: 1 minute (10,920) and 273 / 182 = 1.5 s.
        {61500, 0, "Elapsed Time: 00:01:01.50"},
        // 600 x 182 - 11,193 = 98,007 ticks: 8 minutes and 10,647 / 182 = 58.5 s.
        {61500, 600, "Time Remaining: 00:08:58.50"},
        // 3,661,000 ms is 666,302 ticks: 1 hour (655,200), 1 minute, 182 ticks.
        {3661000, 0, "Elapsed Time: 01:01:01.00"},
    };
    for (const auto &c : clocks) {
        objectives_clock_text(buf, sizeof buf, c.now, c.limit);
        EXPECT_STREQ(buf, c.want) << "at " << c.now << " ms, limit " << c.limit;
    }
    struct {
        const char *text;
        int lines;
    } texts[] = {{"", 1}, {"Reach the ridge beyond the rive", 1}, {"Reach the ridge beyond the river", 2},
                 {"Reach the ridge beyond the river and hold it until dawn", 2}};
    for (const auto &t : texts) {
        EXPECT_EQ(objective_lines(t.text), t.lines) << strlen(t.text) << " characters";
    }
}

// A part of one square face of four vertices at z = 0 (x, y from -100 to 100) at location loc.
struct wire_part_fixture {
    wtb_vertex v[4] = {};
    wtb_face f = {};
    wtb_object o = {};
    mech3d_part p = {};
    explicit wire_part_fixture(int loc, int z)
    {
        const int xy[4][2] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
        for (int i = 0; i < 4; i++) {
            v[i].x = xy[i][0];
            v[i].y = xy[i][1];
            v[i].z = 0;
            f.index[i] = static_cast<uint16_t>(i);
        }
        f.count = 4;
        o.vertices = v;
        o.nvertices = 4;
        o.faces = &f;
        o.nfaces = 1;
        p.model.objects = &o;
        p.model.count = 1;
        p.location = loc;
        p.pos[2] = z;
    }
};

TEST_F(HudInfoTest, TheWireframeSeesTheTargetFromThePlayersSideAndSkipsWhatIsGone)
{
    struct {
        float player[3], target[3], r;
        float eye[3], f[2], right[2];
        const char *what;
    } cams[] = {
        {{0, 0, 0}, {0, 500, 1000}, 100, {0, 500, 700}, {0, 1}, {1, 0}, "a target straight ahead"},
        {{1000, 0, 0}, {0, 0, 0}, 10, {30, 0, 0}, {-1, 0}, {0, 1}, "a target to the west"},
        {{5, 0, 5}, {5.5f, 0, 5}, 10, {5.5f, 0, -25}, {0, 1}, {1, 0}, "closer than 1 cm looks along +z"},
    };
    for (const auto &c : cams) {
        g_sim.player[0] = c.player[0];
        g_sim.player[2] = c.player[2];
        wire_camera(c.target[0], c.target[1], c.target[2], c.r);
        float eye[3], f[2], right[2];
        wire_view(eye, f, right);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(eye[k], c.eye[k], 1e-3) << c.what << ": eye " << k;
        }
        for (int k = 0; k < 2; k++) {
            EXPECT_NEAR(f[k], c.f[k], 1e-6) << c.what << ": forward " << k;
            EXPECT_NEAR(right[k], c.right[k], 1e-6) << c.what << ": right " << k;
        }
    }
    g_sim.player[0] = g_sim.player[2] = 0;
    wire_camera(0, 0, 1000, 100);
    wire_part_fixture head(1, 1000), ct(3, 1000), arm(5, 1200), hidden(2, 1000);
    hidden.p.hidden = 1;
    mech3d_part parts[5] = {head.p, ct.p, arm.p, hidden.p, mech3d_part{}};
    combat_unit u = {};
    for (int i = 0; i < 8; i++) {
        u.armor_front[i] = u.armor_front_max[i] = 100;
    }
    u.loc_destroyed[4] = 1; // location 5, the right arm
    g_hud_test = hud_test_log{};
    EXPECT_EQ(draw_target_wire(parts, 5, 10, 10, 100, 80, &u), 2)
        << "the head and centre torso; not the destroyed arm, the hidden part or the part without a model";
    EXPECT_EQ(g_hud_test.draws, 6) << "each square filled (two triangles) and outlined (one batch of lines)";
    u.dead = 1;
    g_hud_test = hud_test_log{};
    EXPECT_EQ(draw_target_wire(parts, 2, 10, 10, 100, 80, &u), 2) << "a destroyed unit's centre torso still shows";
    EXPECT_EQ(g_hud_test.draws, 5) << "level 3 is filled without an outline";
    EXPECT_EQ(draw_target_wire(parts + 2, 1, 10, 10, 100, 80, nullptr), 1) << "a world object has no locations";
}

TEST(HudInfo, WirePolygonsSortFarthestFirst)
{
    wire_poly polys[4] = {};
    const float keys[4] = {10, 300, 20, 300};
    for (int i = 0; i < 4; i++) {
        polys[i].key = keys[i];
    }
    qsort(polys, 4, sizeof(wire_poly), wire_poly_cmp);
    EXPECT_EQ(polys[0].key, 300) << "the farthest first";
    EXPECT_EQ(polys[1].key, 300) << "equal keys together";
    EXPECT_EQ(polys[2].key, 20) << "then nearer";
    EXPECT_EQ(polys[3].key, 10) << "the nearest last";
}

} // namespace

// ---------------------------------------------------------------------------
// Outline records and the target outline cache

// The kit's outlines of chassis KC00..KC16, and three chassis whose HUD records name no outline.
static std::string outline_archive(const std::string &dir)
{
    kit_prj_archive a;
    for (int i = 0; i <= 16; i++) {
        char name[8];
        snprintf(name, sizeof name, "KC%02d", i);
        kit_hud_outline(a, name, std::string(name) + "OL");
    }
    kit_prj_put(a, "HUD", "KSHORT", kit_hud_damage_record(1, kit_hud_regions(), 43));
    kit_prj_put(a, "HUD", "KNEG", kit_hud_damage_record(-1, kit_hud_regions()));
    kit_prj_put(a, "HUD", "KPAST", kit_hud_damage_record(4000, kit_hud_regions()));
    const std::string path = dir + "/OUTLINE.PRJ";
    EXPECT_TRUE(kit_prj_write(path, a)) << "the outline archive";
    return path;
}

TEST_F(HudInfoTest, OutlineNamesFollowTheSpriteSetAndRegionsComeFromTheHudRecord)
{
    const std::string dir = kit_tmpdir("outline");
    char err[256] = "";
    prj_archive *a = prj_open(outline_archive(dir).c_str(), err, sizeof err);
    ASSERT_NE(a, nullptr) << err;
    struct {
        const char *set, *chassis;
        int ret;
        const char *want;
    } cases[] = {{"6", "KC03", 0, "KC03OL6"},    {"K", "KC03", 0, "KC03OLK"},     {"", "KC03", 0, "KC03OL"},
                 {"6", "KSHORT", -1, ""},         {"6", "KNEG", -1, ""},          {"6", "KPAST", -1, ""},
                 {"6", "KMISSING", -1, ""},       {"6", "", -1, ""}};
    for (const auto &c : cases) {
        snprintf(g_hud_sfx, sizeof g_hud_sfx, "%s", c.set);
        char out[32] = "x";
        EXPECT_EQ(outline_shp_name(a, c.chassis, out, sizeof out), c.ret) << c.chassis << " in set '" << c.set << "'";
        EXPECT_STREQ(out, c.want) << c.chassis << " in set '" << c.set << "'";
    }
    char out[32] = "x";
    EXPECT_EQ(outline_shp_name(nullptr, "KC03", out, sizeof out), -1) << "no archive";
    int regions[60];
    hud_regions(a, "KC03", regions);
    const std::vector<kit_hud_region> want = kit_hud_regions();
    for (int r = 0; r < 15; r++) {
        EXPECT_EQ(regions[r * 4 + 0], want[r].x) << "region " << r;
        EXPECT_EQ(regions[r * 4 + 1], want[r].y) << "region " << r;
        EXPECT_EQ(regions[r * 4 + 2], want[r].w) << "region " << r;
        EXPECT_EQ(regions[r * 4 + 3], want[r].h) << "region " << r;
    }
    hud_regions(a, "KSHORT", regions);
    EXPECT_EQ(regions[0], 0) << "a record of 43 bytes holds no region";
    prj_close(a);
    kit_rmtree(dir);
}

class HudInfoGpuTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why = rb_start();
        RB_NEED_GPU(why);
        started_ = true;
        glview_reset();
        dir_ = kit_tmpdir("outlinecache");
        char err[256] = "";
        archive_ = prj_open(outline_archive(dir_).c_str(), err, sizeof err);
        ASSERT_NE(archive_, nullptr) << err;
        g_hud = hud_create(archive_);
        ASSERT_NE(g_hud, nullptr);
        snprintf(g_hud_sfx, sizeof g_hud_sfx, "6");
    }
    void TearDown() override
    {
        hud_info_reset();
        hud_destroy(g_hud);
        g_hud = nullptr;
        prj_close(archive_);
        kit_rmtree(dir_);
        glview_reset();
        if (started_) {
            rb_quit();
            SDL_Quit();
        }
    }
    bool started_ = false;
    std::string dir_;
    prj_archive *archive_ = nullptr;
};

TEST_F(HudInfoGpuTest, TheOutlineCacheHoldsSixteenChassisAndASeventeenthDrawsNoOutline)
{
    const hud_sprite *first = nullptr;
    for (int i = 0; i < 16; i++) {
        char name[8];
        snprintf(name, sizeof name, "KC%02d", i);
        const hud_sprite *s = target_outline(archive_, name);
        ASSERT_NE(s, nullptr) << name << " loads";
        EXPECT_EQ(s[0].w, 40) << name << ": the \"6\" set's outline";
        for (int k = 0; k < 4; k++) {
            EXPECT_NE(s[k].texture, 0) << name << ": colouring " << k;
        }
        first = i == 0 ? s : first;
    }
    EXPECT_EQ(target_outline(archive_, "KC16"), nullptr) << "the cache is full";
    EXPECT_EQ(target_outline_count(), 16) << "no seventeenth entry";
    EXPECT_EQ(target_outline(archive_, "KC00"), first) << "a cached chassis is found again";
    hud_info_reset();
    EXPECT_EQ(target_outline(archive_, "KNEG"), nullptr) << "a chassis without an outline";
    EXPECT_EQ(target_outline(archive_, "KNEG"), nullptr) << "asked again";
    EXPECT_EQ(target_outline_count(), 1) << "the failure is cached, not retried";
}

// ---------------------------------------------------------------------------
// Scripted runs: the damage outline on screen and the state record

class HudInfoRunTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why = rb_probe();
        RB_NEED_GPU(why);
        dir_ = kit_tmpdir("hudinfo");
        kit_game game = kit_game_standard();
        game.hud = true;
        game.hud_outline = true;
        game.world = true;
        kit_game_objectives(game);
        // Armour on every location and three weapons (right torso, both arms).
        game.loadouts.push_back(kit_mek_armed("KH00STD"));
        game.player_variant = "kh00std";
        ASSERT_TRUE(kit_game_write(dir_, game)) << "the kit's game folder";
        prj_ = kit_game_install(dir_) + "/KZ7.PRJ";
        env_.set("KZ7_INSTALL_DIR", kit_game_install(dir_));
        env_.set("KZ7_NO_EXIT_FADE", "1");
        env_.set("KZ7_NO_STARTUP", "1");
        env_.set("KZ7_TEST_FPS", "10");
    }
    void TearDown() override
    {
        kit_rmtree(dir_);
    }
    // A run of 0.3 s at the window size; its final picture.
    kit_ppm run(const char *size)
    {
        env_.set("KZ7_SIZE", size);
        const std::string shot = dir_ + "/end.ppm";
        env_.set("KZ7_AUTOPILOT", "0.3,0,0,0," + shot + ",1");
        last_ = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        EXPECT_EQ(last_.rc, 0) << last_.err;
        return kit_ppm_read(shot);
    }
    // The run of pixels along row y through x that keep the colour at (x, y), each channel within 24.
    static void same_run(const kit_ppm &p, int x, int y, int *left, int *right)
    {
        const uint8_t *c = p.at(x, y);
        auto same = [&](int i) {
            const uint8_t *q = p.at(i, y);
            return abs(q[0] - c[0]) <= 24 && abs(q[1] - c[1]) <= 24 && abs(q[2] - c[2]) <= 24;
        };
        *left = *right = x;
        while (*left > 0 && same(*left - 1)) {
            --*left;
        }
        while (*right < p.w - 1 && same(*right + 1)) {
            ++*right;
        }
    }
    std::string dir_, prj_;
    SimRun last_;
    EnvGuard env_;
};

// The outline (colour 6 inside a colour-15 border) is centred in the multi-function display, layout window 2
// (258, 146, 52, 33): virtual (516, 350.4) to (620, 429.6), its centre (568, 390). Its inside is 38 pixels
// wide in the "6" set at 640 x 480 and 62 in the "K" set at 1024 x 768 (one window pixel per grid pixel at
// both sizes): the second set's own outline is loaded, not left out or taken from the first.
TEST_F(HudInfoRunTest, TheDamageOutlineOfEachSpriteSetShowsAtItsOwnSize)
{
    struct {
        const char *size;
        int cx, cy, inside;
    } cases[] = {{"640x480", 568, 390, 38}, {"1024x768", 909, 624, 62}};
    for (const auto &c : cases) {
        kit_ppm p = run(c.size);
        ASSERT_GT(p.w, c.cx) << c.size << ": the final picture";
        int l, r;
        same_run(p, c.cx, c.cy, &l, &r);
        EXPECT_NEAR(r - l + 1, c.inside, 2) << c.size << ": the outline's inside from " << l << " to " << r;
    }
}

// A hit on the head: the state record's armour drops there, and the head's region (the outline's top left
// cell, 8 x 10 pixels in the "6" set) takes another colouring than the undamaged inside.
TEST_F(HudInfoRunTest, AHitOnTheHeadShowsInTheStateAndInTheOutline)
{
    env_.set("KZ7_STATE_DUMP", "0.2");
    kit_ppm before = run("640x480");
    const std::string s0 = lines_of(last_.out, "STATE at0");
    env_.set("KZ7_TEST_PHIT", "0.1:1:0:40");
    kit_ppm after = run("640x480");
    const std::string s1 = lines_of(last_.out, "STATE at0");
    ASSERT_FALSE(s0.empty()) << "a state record without the hit";
    ASSERT_FALSE(s1.empty()) << "a state record after the hit";
    EXPECT_EQ(state_text(s0, "at0", "tgtdisp"), "1") << "the target display starts in mode 1";
    // Slot 0: weapon 4 in the right torso with 90 rounds; the arms' weapons 12 without rounds.
    EXPECT_EQ(state_text(s0, "at0", "weapons"), "4:1:1:90;12:1:4:0;12:1:4:0") << "the player's weapon slots";
    EXPECT_EQ(state_text(s1, "at0", "weapons"), state_text(s0, "at0", "weapons")) << "a head hit leaves the slots";
    const double head0 = state_field(s0, "at0", "parmor"), head1 = state_field(s1, "at0", "parmor");
    EXPECT_GT(head0, head1) << "the head's armour dropped";
    int l, r;
    same_run(before, 568, 390, &l, &r);
    // The head cell's centre: 4 pixels in and 5 down from the outline's corner, the border 1 outside the inside.
    const int hx = l - 1 + 4;
    int top = 390;
    while (top > 0 && before.at(568, top - 1)[0] == before.at(568, 390)[0] &&
           before.at(568, top - 1)[1] == before.at(568, 390)[1]) {
        top--;
    }
    const int hy = top - 1 + 5;
    // The chest cell (region 1, the centre torso) one cell to the right stays undamaged; the hit's red flash
    // may tint the whole picture, so each picture compares its own two cells.
    auto same = [](const uint8_t *a, const uint8_t *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
    EXPECT_TRUE(same(before.at(hx, hy), before.at(hx + 8, hy))) << "without the hit both cells look alike";
    EXPECT_FALSE(same(after.at(hx, hy), after.at(hx + 8, hy)))
        << "after the hit the head's cell at " << hx << "," << hy << " takes another colouring";
}

// Pixels of a picture's rectangle (corners inclusive) that pass a test.
template <class F>
static int count_px(const kit_ppm &p, int x0, int y0, int x1, int y1, F f)
{
    int n = 0;
    for (int y = y0; y <= y1 && y < p.h; y++) {
        for (int x = x0; x <= x1 && x < p.w; x++) {
            n += f(p.at(x, y)) ? 1 : 0;
        }
    }
    return n;
}

// The target display (layout window 17, (2, 118, 60, 46): virtual (4, 283.2) to (124, 393.6)) is filled with
// colour 0, which has no blue in the kit's cockpit palette; a targeted unit's wireframe outlines (colour 7)
// and its name below (window 18, from y 398) have some. F12 opens the objectives panel over the middle of
// the view, its rows in colours 6 and 14.
TEST_F(HudInfoRunTest, ATargetShowsItsWireframeAndNameAndF12TheObjectives)
{
    auto blue = [](const uint8_t *c) { return c[2] >= 16; };
    const kit_ppm none = run("640x480");
    env_.set("KZ7_TEST_TARGET", "0");
    const kit_ppm target = run("640x480");
    env_.set("KZ7_KEYS", "0.1:F12");
    const kit_ppm panel = run("640x480");
    EXPECT_EQ(count_px(none, 8, 287, 120, 390, blue), 0) << "no target: the box is empty";
    EXPECT_GT(count_px(target, 8, 287, 120, 390, blue), 20) << "the target unit's wireframe";
    EXPECT_EQ(count_px(none, 4, 398, 124, 446, blue), 0) << "no target: no name or range";
    EXPECT_GT(count_px(target, 4, 398, 124, 446, blue), 10) << "the target's name and range";
    auto differ = [&](const kit_ppm &a, const kit_ppm &b) {
        int n = 0;
        for (int y = 170; y <= 400; y++) {
            for (int x = 130; x <= 480; x++) {
                n += memcmp(a.at(x, y), b.at(x, y), 3) != 0;
            }
        }
        return n;
    };
    // The target's marker changes a few hundred pixels of the middle; the panel's rows many more.
    const int marker = differ(none, target), rows = differ(target, panel);
    EXPECT_LT(marker, 600) << "the middle of the view without the panel: the target marker only";
    EXPECT_GT(rows, 300) << "the objectives panel's rows";
    EXPECT_GT(rows, 2 * marker) << "the panel changes the middle more than the target's marker";
}
