// The simulator's camera and targeting rules: angle servos, the zoom's field of view, which units can be
// targeted, the order of the target walk, the upkeep of a selection and the player-down hook.
#include "glview.h"
#include "glview_internal.h"

#include "kit_controls.h"
#include "kit_fs.h"
#include "msim.h"
#include "msim_world_fixture.h"
#include "rb_gpu.h"
#include "sim.h"
#include "wincompat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

// Shared setup for the targeting tests. The simulation holds raw pointers into these three
// vectors, so a test may change elements after SetUp but must not resize a vector, or g_sim would
// point at freed memory.
class TargetTest : public ::testing::Test
{
  protected:
    std::vector<world3d_actor> actors;
    std::vector<combat_unit> units;
    std::vector<int32_t> valid;

    // Five units on the +x axis, 10 m apart, each targetable (flag 0x400); unit 1 friendly.
    void SetUp() override
    {
        memset(&g_sim, 0, sizeof g_sim);
        actors.assign(5, world3d_actor{});
        units.assign(5, combat_unit{});
        valid.assign(5, 1);
        for (int i = 0; i < 5; i++) {
            // Origins are whole centimetres: unit 0 lies at 1000, unit 4 at 5000. The cleared
            // g_sim leaves the player at the origin, so a unit's x is also its distance.
            actors[i].repr.origin[0] = 1000 * (i + 1);
            actors[i].unit_flags = 0x400;
            // Every unit gets the same alliance, so the side cases below are told apart by the
            // friendly mark on unit 1 alone.
            actors[i].alliance = 1;
        }
        actors[1].friendly = 1;
        g_sim.mechs = actors.data();
        g_sim.units = units.data();
        g_sim.unit_valid = valid.data();
        g_sim.unit_count = 5;
        g_sim_ok = 1;
        g_tgt_sel = g_tgt_thing = g_nav_sel = -1;
        g_tgt_any = 0;
    }
    void TearDown() override
    {
        // This runs before the vectors are destroyed, so no pointer into them is left in g_sim for
        // the next test.
        memset(&g_sim, 0, sizeof g_sim);
        g_sim_ok = 0;
        g_tgt_sel = g_tgt_thing = g_nav_sel = -1;
        g_tgt_any = 0;
        g_camode = 0;
    }
    // Returns the entries target_walk wrote, in their order. The buffer of 16 leaves ample room
    // for the five units; a larger fixture would have to raise both 16s together.
    std::vector<int> walk(int step, int side)
    {
        int out[16];
        int n = target_walk(step, side, out, 16);
        return std::vector<int>(out, out + n);
    }
};

} // namespace

TEST(CameraTest, ServoAnglesTakeTheShorterWayAndWrap)
{
    struct Case {
        const char *what;
        float value, goal, rate;
        int32_t dt;
        float expect;
    };
    // Goals and results need not lie within 0 to 360. From 350 to 10 the short way is 20 up,
    // reaching 370, which wraps to 10; from 10 to 350 it is 20 down, and the result stays at -10.
    // The partial step fits 0.182 ticks a millisecond: 100 ms are 18.2 ticks, and 18.2 / 36.4 is
    // half of the 20 degrees.
    const Case cases[] = {
        {"350 to 10 goes up through 360 and wraps", 350.0f, 10.0f, 36.4f, 1000, 10.0f},
        {"10 to 350 goes down", 10.0f, 350.0f, 36.4f, 1000, -10.0f},
        {"a partial step: 100 ms of 20 degrees at rate 36.4", 0.0f, 20.0f, 36.4f, 100, 10.0f},
        {"a goal past 360 is reached the short way", 5.0f, 365.0f, 36.4f, 1000, 5.0f},
    };
    for (const Case &c : cases) {
        // The servo starts at time 0, so dt is both the time that has passed and the time the
        // servo must hold afterwards.
        glv_servo s = {0, 0.0f, c.value, c.rate};
        float v = servo_angle(&s, c.goal, c.dt);
        EXPECT_NEAR(v, c.expect, 1e-3) << c.what;
        EXPECT_EQ(s.t, c.dt) << c.what << ": the servo keeps the time";
        // The goal is kept as it was given: 365 stays 365 and is not folded to 5, although both
        // name the same direction.
        EXPECT_EQ(s.goal, c.goal) << c.what << ": and the goal";
    }
}

TEST(CameraTest, FieldOfViewFollowsTheZoom)
{
    // The expected angles follow 2 x atan(0.75 / zoom): zoom 1 gives 2 x 36.87 = 73.74 degrees,
    // and zoom 4 gives 2 x atan(0.1875) = 21.24.
    EXPECT_NEAR(camera_fov(1.0f), 73.74f, 0.01f) << "zoom 1";
    EXPECT_NEAR(camera_fov(4.0f), 21.24f, 0.01f) << "zoom 4";
    // A zoom of 0 would be a division by zero in that formula, so it has to be treated as 1.
    EXPECT_NEAR(camera_fov(0.0f), 73.74f, 0.01f) << "no zoom counts as 1";
}

TEST_F(TargetTest, TheWalkStartsAfterTheSelectionInItsDirection)
{
    struct Case {
        const char *what;
        int sel, nav, step, side;
        std::vector<int> order;
    };
    // With a selection the walk starts beside it and reaches the selection itself last: from 2
    // forward it is 3, 4, 0, 1, 2. The side filter drops entries without changing the order: from
    // 0 forward the walk is 1, 2, 3, 4, 0, and side 1 leaves out friendly unit 1. Without a
    // selection a step of -1 walks backward only when a nav point is selected.
    const Case cases[] = {
        {"step 0 walks from entry 0", 2, -1, 0, -1, {0, 1, 2, 3, 4}},
        {"forward from the selection, wrapping", 2, -1, 1, -1, {3, 4, 0, 1, 2}},
        {"backward from the selection", 2, -1, -1, -1, {1, 0, 4, 3, 2}},
        {"no selection: entry 0 forward", -1, -1, -1, -1, {0, 1, 2, 3, 4}},
        {"no selection with a nav point and step -1: the last entry backward", -1, 3, -1, -1, {4, 3, 2, 1, 0}},
        {"no selection with a nav point and step +1: entry 0 forward", -1, 3, 1, -1, {0, 1, 2, 3, 4}},
        {"a side keeps only its units (friendly is side 0)", -1, -1, 0, 0, {1}},
        {"hostile side 1", 0, -1, 1, 1, {2, 3, 4, 0}},
    };
    for (const Case &c : cases) {
        // Both selections are set for each case because the walk reads them as globals; a value
        // left from the case before would move its starting point.
        g_tgt_sel = c.sel;
        g_nav_sel = c.nav;
        EXPECT_EQ(walk(c.step, c.side), c.order) << c.what;
    }
}

TEST_F(TargetTest, DistanceFlagsAndFreeTargetingDecide)
{
    float d = 0;
    EXPECT_TRUE(unit_targetable(0, -1, &d)) << "a near unit with flag 0x400";
    EXPECT_FLOAT_EQ(d, 1000.0f) << "the 3D distance from the player";
    // One centimetre past the limit, so the case fails if the boundary is moved outward even
    // slightly.
    actors[4].repr.origin[0] = 175001;
    EXPECT_FALSE(unit_targetable(4, -1, nullptr)) << "beyond 175000 cm";
    // This replaces 0x400 instead of adding to it, which shows that 0x1000 is enough by itself as
    // well as lifting the distance limit.
    actors[4].unit_flags = 0x1000;
    EXPECT_TRUE(unit_targetable(4, -1, nullptr)) << "flag 0x1000 targets beyond 175000 cm";
    // The two reasons for refusal go on different units, so that each check below can fail for one
    // cause only. Free targeting then has to lift both.
    actors[3].unit_flags = 0;
    units[2].shutdown = 1;
    EXPECT_FALSE(unit_targetable(3, -1, nullptr)) << "no targeting flag";
    EXPECT_FALSE(unit_targetable(2, -1, nullptr)) << "shut down";
    g_tgt_any = 1;
    EXPECT_TRUE(unit_targetable(3, -1, nullptr)) << "free targeting needs no flag";
    EXPECT_TRUE(unit_targetable(2, -1, nullptr)) << "free targeting takes shut-down units";
    // The hide table marks unit 0: hidden from targeting except in free targeting.
    uint8_t hide[5] = {1, 0, 0, 0, 0};
    // The table is a local array with one byte per unit. The pointer is taken back further down,
    // before the array goes out of scope, and that same step serves as the case without a table.
    g_sim.unit_hidden = hide;
    EXPECT_TRUE(unit_targetable(0, -1, nullptr)) << "free targeting takes hidden units";
    g_tgt_any = 0;
    EXPECT_FALSE(unit_targetable(0, -1, nullptr)) << "a unit the hide table marks";
    EXPECT_TRUE(unit_targetable(1, -1, nullptr)) << "an unmarked one";
    g_sim.unit_hidden = nullptr;
    EXPECT_TRUE(unit_targetable(0, -1, nullptr)) << "no hide table: nothing hidden";
    g_tgt_any = 1;
    // Free targeting is on and 0x400 is set too, so the refusal can come only from 0x800, which
    // outranks both.
    actors[3].unit_flags = 0x800 | 0x400;
    EXPECT_FALSE(unit_targetable(3, -1, nullptr)) << "flag 0x800 is never targetable";
    // Death also outranks free targeting, which is still on here; unit 0 was accepted a few lines
    // above with nothing else different but the mode.
    units[0].dead = 1;
    EXPECT_FALSE(unit_targetable(0, -1, nullptr)) << "a dead unit";
    // Index 5 equals unit_count, the first one out of range. It has to be refused before the
    // arrays are read, since they hold entries 0 to 4.
    EXPECT_FALSE(unit_targetable(5, -1, nullptr)) << "past the units";
}

TEST_F(TargetTest, UpkeepDropsTargetsThatStoppedBeingValid)
{
    g_tgt_sel = 2;
    // The simulation keeps its own copy of the selected unit. Both are set here because upkeep has
    // to clear them together; otherwise the simulation would go on using a target the view has
    // dropped.
    g_sim.player_target = 2;
    target_upkeep();
    EXPECT_EQ(g_tgt_sel, 2) << "a valid target stays";
    units[2].dead = 1;
    target_upkeep();
    EXPECT_EQ(g_tgt_sel, -1) << "a dead target is dropped";
    EXPECT_EQ(g_sim.player_target, -1) << "and the simulation's target with it";
    // Both indices are stale: 7 is past the five units, and 3 is past a building count of 0 with
    // no building array at all. Upkeep must compare them with the counts before it reads an entry.
    g_tgt_sel = 7;
    g_tgt_thing = 3;
    target_upkeep();
    EXPECT_EQ(g_tgt_sel, -1) << "beyond the units";
    EXPECT_EQ(g_tgt_thing, -1) << "beyond the things";
}

TEST_F(TargetTest, APlayerDownGivesTheExternalCameraUnlessEjected)
{
    g_camode = 0;
    on_player_down(nullptr);
    EXPECT_EQ(g_camode, 1) << "the external camera";
    // The ejected mark is still clear here, so it is camera mode 4 itself that keeps the hook from
    // switching to mode 1.
    g_camode = 4;
    on_player_down(nullptr);
    EXPECT_EQ(g_camode, 4) << "the ejection camera stays";
    g_camode = 0;
    // Now the mode is an ordinary one and the ejected mark alone has to stop the switch.
    g_sim.player_unit.ejected = 1;
    on_player_down(nullptr);
    EXPECT_EQ(g_camode, 0) << "nothing after an ejection";
    EXPECT_EQ(follow_newest(), 0) << "no shot to follow";
    EXPECT_EQ(followed(), -1) << "nothing followed";
}

// The target box names a unit by its loadout and a building by its own name; an inspection puts its text
// there for as long as it shows, and only for the target inspected.
TEST_F(TargetTest, TheTargetBoxShowsTheInspectionTextOnlyWhileItShows)
{
    weapons_reset();
    // One byte per unit, as inspecting a unit uses its visited entry. The vector is local, so
    // g_sim.visited is cleared at the end of the test.
    std::vector<uint8_t> visited(5, 0);
    g_sim.visited = visited.data();
    snprintf(units[0].name, sizeof units[0].name, "%s", "KR00STD");
    snprintf(actors[0].text2, sizeof actors[0].text2, "%s", "Supply convoy");
    // Building 0 gets a name and a label, building 1 neither, so the second one exercises the
    // fallback texts for both.
    std::vector<msim_bld> bld(2, msim_bld{});
    snprintf(bld[0].name, sizeof bld[0].name, "%s", "Bunker");
    snprintf(bld[0].label, sizeof bld[0].label, "%s", "Ammunition store");
    for (msim_bld &b : bld) {
        // Hit points above 0 keep the building standing, and a box of no width at x = 2000 puts it
        // 20 m from the player, inside the 200 m an inspection reaches.
        b.hp = 10;
        b.box_min[0] = b.box_max[0] = 2000.0f;
    }
    g_sim.bld = bld.data();
    g_sim.building_count = 2;
    // The inspection below is stamped with this time. At 12000 exactly 2,000 ms have passed and
    // the name is back, so the end of the showing time is exclusive.
    g_sim.now = 10000;
    EXPECT_STREQ(target_unit_name(0), "KR00STD") << "a unit not inspected: its loadout's name";
    EXPECT_STREQ(target_unit_name(2), "Mech") << "a unit without a name";
    EXPECT_STREQ(target_thing_name(0), "Bunker") << "a building not inspected: its own name, not its text";
    EXPECT_STREQ(target_thing_name(1), "Installation") << "a building without a name";
    g_tgt_sel = 0;
    inspect_now();
    EXPECT_STREQ(target_unit_name(0), "Supply convoy") << "the inspected unit shows its text";
    EXPECT_STREQ(target_unit_name(2), "Mech") << "another unit keeps its name";
    g_sim.now = 12000;
    EXPECT_STREQ(target_unit_name(0), "KR00STD") << "2 s later the name is back";
    // The unit selection is cleared before a building is selected, so that inspect_now has exactly
    // one target to work on.
    g_tgt_sel = -1;
    g_tgt_thing = 0;
    inspect_now();
    EXPECT_STREQ(target_thing_name(0), "Ammunition store") << "the inspected building shows its text";
    // The clock has not moved since building 0 was inspected. Its text disappears because there is
    // one inspection result at a time and the new one replaces it, not because its two seconds ran
    // out.
    g_tgt_thing = 1;
    inspect_now();
    EXPECT_STREQ(target_thing_name(1), "Contents unknown") << "a building inspected without a text";
    EXPECT_STREQ(target_thing_name(0), "Bunker") << "the first building's inspection is over";
    // The arrays are local to this test and die before TearDown runs, so their pointers are
    // cleared here, with the building count set to 0 alongside.
    g_sim.visited = nullptr;
    g_sim.bld = nullptr;
    g_sim.building_count = 0;
    weapons_reset();
}

TEST_F(TargetTest, TheReticlePicksAUnitElseAThingAndMakesTargetingFree)
{
    // The building needs hit points and the targeting flag 0x400 as a unit does; its place comes
    // from the world part of the same index, so world_parts has to be set as well.
    std::vector<msim_bld> bld(1, msim_bld{});
    bld[0].hp = 10;
    bld[0].flags = 0x400;
    std::vector<mech3d_part> parts(1, mech3d_part{});
    parts[0].pos[0] = 3000; // a thing 30 m out, its world part without geometry
    mech3d_repr world{};
    world.parts = parts.data();
    world.part_count = 1;
    g_sim.world_parts = &world;
    g_sim.bld = bld.data();
    g_sim.building_count = 1;
    struct Case {
        const char *what;
        int actor, thing, dead;
        int picked, sel, tgt_thing;
    } cases[] = {
        {"a living unit under the reticle", 2, 0, 0, 1, 2, -1},
        {"a dead unit: the thing behind it", 2, 0, 1, 1, -1, 0},
        {"no unit: the thing", -1, 0, 0, 1, -1, 0},
        {"nothing under the reticle", -1, -1, 0, 0, 4, -1},
    };
    for (const Case &c : cases) {
        g_tgt_any = 0;
        // Starting from unit 4 separates a selection that was cleared from one that was left
        // alone: with nothing under the reticle it has to stay 4.
        g_tgt_sel = 4;
        g_tgt_thing = -1;
        units[2].dead = c.dead;
        g_sim.reticle_actor = c.actor;
        g_sim.reticle_bld = c.thing;
        EXPECT_EQ(target_at_reticle(), c.picked) << c.what;
        EXPECT_EQ(g_tgt_sel, c.sel) << c.what;
        EXPECT_EQ(g_tgt_thing, c.tgt_thing) << c.what;
        // The mode is switched on even when nothing was picked, so a return value of 0 does not
        // mean that nothing changed.
        EXPECT_EQ(g_tgt_any, 1) << c.what << ": free targeting afterwards";
    }
    units[2].dead = 0;
    g_sim.bld = nullptr;
    g_sim.building_count = 0;
    g_sim.world_parts = nullptr;
}

TEST_F(TargetTest, OnlyThePlayersNewestMissileIsFollowed)
{
    int missile = -1, gun = -1;
    // The kinds are looked up by class, with 3 and 4 counting as missiles, so reordering the
    // weapon table does not break the test. The first match of each sort is kept.
    for (int k = 0; k < SIM_WEAPON_KINDS; k++) {
        int cls = sim_weapons[k].cls;
        if (missile < 0 && (cls == 3 || cls == 4)) {
            missile = k;
        } else if (gun < 0 && cls != 3 && cls != 4) {
            gun = k;
        }
    }
    // These stop the test when no kind was found, because -1 would otherwise be stored as a shot's
    // weapon kind.
    ASSERT_GE(missile, 0) << "a missile in the weapon table";
    ASSERT_GE(gun, 0);
    std::vector<msim_shot> shots(2, msim_shot{});
    // Sequence numbers differ from array indices on purpose: the shot at index 1 has number 5, and
    // the checks below tell the two apart.
    shots[0].seq = 4;
    shots[1].seq = 5;
    g_sim.shots = shots.data();
    g_sim.shot_count = 2;
    struct Case {
        const char *what;
        int newest, owner, kind;
        int followed;
    } cases[] = {
        {"the player's newest missile", 5, -1, missile, 1},
        {"a unit's missile", 5, 2, missile, 0},
        {"the player's newest shot is no missile", 5, -1, gun, 0},
        {"the newest shot is gone", 9, -1, missile, 0},
        {"no newest shot", 0, -1, missile, 0},
    };
    for (const Case &c : cases) {
        // A stale number that matches no shot. It proves that follow_newest writes 0 when it
        // refuses, instead of leaving the old value.
        g_follow = 77;
        g_sim.player_shot_seq = c.newest;
        shots[1].owner = c.owner;
        shots[1].kind = c.kind;
        EXPECT_EQ(follow_newest(), c.followed) << c.what;
        // g_follow holds the shot's sequence number, with 0 for none, while followed() returns its
        // index in the array, with -1 for none. The number stays right when the array is
        // rearranged; an index would not.
        EXPECT_EQ(g_follow, c.followed ? 5u : 0u) << c.what;
        EXPECT_EQ(followed(), c.followed ? 1 : -1) << c.what;
    }
    g_follow = 5;
    // Shortening the count leaves number 4 alone in the list. The lookup for 5 fails, and
    // followed() itself clears g_follow, so a query changes state here.
    g_sim.shot_count = 1; // the followed missile is gone
    EXPECT_EQ(followed(), -1);
    EXPECT_EQ(g_follow, 0u) << "a vanished missile is let go";
    g_sim.shots = nullptr;
    g_sim.shot_count = 0;
}

TEST_F(TargetTest, AnInspectionIsShownForTwoSecondsForItsOwnTarget)
{
    weapons_reset();
    std::vector<uint8_t> visited(5, 0);
    g_sim.visited = visited.data();
    snprintf(actors[0].text2, sizeof actors[0].text2, "%s", "Supply convoy");
    actors[4].repr.origin[0] = 40000; // beyond the 200 m and its body
    std::vector<msim_bld> bld(2, msim_bld{});
    snprintf(bld[0].label, sizeof bld[0].label, "%s", "Depot");
    for (msim_bld &b : bld) {
        b.hp = 10;
        b.box_min[0] = b.box_max[0] = 2000.0f;
    }
    g_sim.bld = bld.data();
    g_sim.building_count = 2;
    struct Case {
        const char *what;
        int unit, thing;
        const char *expect;
    };
    const Case cases[] = {
        {"a unit shows its inspection text", 0, -1, "Supply convoy"},
        {"a unit without one", 2, -1, "Contents unknown"},
        {"a unit beyond the radius", 4, -1, "Out of range"},
        {"a building shows its second name", -1, 0, "Depot"},
        {"a building without one", -1, 1, "Contents unknown"},
    };
    for (const Case &c : cases) {
        // The clock goes back for each case, because the checks at the end of the loop body move
        // it past the showing time.
        g_sim.now = 10000;
        g_tgt_sel = c.unit;
        g_tgt_thing = c.thing;
        inspect_now();
        const char *t = inspect_text(c.unit, c.thing);
        EXPECT_STREQ(t ? t : "(null)", c.expect) << c.what;
        // Asks for a unit other than the one inspected: unit 2 when unit 0 was inspected,
        // otherwise unit 0. A text must never appear on a target it does not belong to.
        EXPECT_EQ(inspect_text(c.unit == 0 ? 2 : 0, -1), nullptr) << c.what << ": nothing for another target";
        g_sim.now = 11999;
        EXPECT_NE(inspect_text(c.unit, c.thing), nullptr) << c.what << ": still shown 1,999 ms later";
        g_sim.now = 12000;
        EXPECT_EQ(inspect_text(c.unit, c.thing), nullptr) << c.what << ": gone after 2,000 ms";
    }
    // Nothing to inspect (no target) keeps the last result.
    g_sim.now = 20000;
    // The loop ended with building 1 inspected, so the text checked below has to come from this
    // new inspection of unit 0 and cannot be left over.
    g_tgt_sel = 0;
    g_tgt_thing = -1;
    inspect_now(); // already visited: shown again
    g_tgt_sel = g_tgt_thing = -1;
    inspect_now();
    EXPECT_STREQ(inspect_text(0, -1), "Supply convoy") << "an empty inspection leaves the last one";
    g_sim.visited = nullptr;
    g_sim.bld = nullptr;
    g_sim.building_count = 0;
    weapons_reset();
}

TEST(CameraTest, ImageEnhancementDrawsWireFramesFromTheCockpitOnly)
{
    struct Case {
        const char *what;
        int world, vision, cockpit, camode, dead, ejected;
        int expect;
    };
    // The numbers are world, vision, cockpit, camera mode, dead, ejected and the expected flag.
    // Vision has to be 2 with the cockpit on. Mode 1 passes for a living player, but the same row
    // with dead set to 1 gives 0.
    const Case cases[] = {
        {"image enhancement in the cockpit", 1, 2, 1, 0, 0, 0, 1},
        {"the external camera of a living player", 1, 2, 1, 1, 0, 0, 1},
        {"light amplification is no wire frame", 1, 1, 1, 0, 0, 0, 0},
        {"vision off", 1, 0, 1, 0, 0, 0, 0},
        {"the chase view", 1, 2, 0, 0, 0, 0, 0},
        {"the ejection camera", 1, 2, 1, 4, 0, 0, 0},
        {"the external camera over a wreck", 1, 2, 1, 1, 1, 0, 0},
        {"an ejected pilot", 1, 2, 1, 3, 0, 1, 0},
        {"no world", 0, 2, 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        memset(&g_sim, 0, sizeof g_sim);
        // The flag starts as the opposite of what is expected, so a call that leaves it untouched
        // fails in every row.
        g_view.wireframe = 1 - c.expect;
        g_world = c.world;
        g_vision = c.vision;
        g_cockpit = c.cockpit;
        g_camode = c.camode;
        g_sim.player_unit.dead = c.dead;
        g_sim.player_unit.ejected = c.ejected;
        camera_render_flags();
        EXPECT_EQ(g_view.wireframe, c.expect) << c.what;
    }
    // There is no fixture here to clean up, so the globals are put back by hand, with the cockpit
    // left on.
    memset(&g_sim, 0, sizeof g_sim);
    g_world = g_vision = g_camode = g_view.wireframe = 0;
    g_cockpit = 1;
}

// A unit with whole armour and structure at every location.
static void sturdy(combat_unit &u)
{
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        // Armour and structure get different values, so a change to the wrong one shows up in the
        // comparisons.
        u.armor_front[l] = u.armor_rear[l] = 14.0f;
        u.structure[l] = 10.0f;
    }
}

TEST_F(TargetTest, TheDamageAndLegTestSwitchesActOnTheSelectedUnitOnce)
{
    // Clears the marks that make each test switch act once. Without it an earlier test could have
    // used them up already.
    camera_reset();
    g_world = 1;
    for (combat_unit &u : units) {
        sturdy(u);
    }
    kit_setenv("KZ7_TEST_DMG", "1");
    kit_setenv("KZ7_TEST_LEG", "1");
    g_tgt_sel = 2;
    g_sim.now = 2900;
    camera_frame();
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        // The cast keeps the division from being done in whole numbers, which would give 0 for
        // every location but the first. With eight locations the first keeps 14, the second 14 x 6
        // / 7 = 12 and the last 0.
        float keep = static_cast<float>(MSIM_LOCATIONS - 1 - l) / (MSIM_LOCATIONS - 1);
        EXPECT_FLOAT_EQ(units[2].armor_front[l], 14.0f * keep) << "a falling armour ramp, location " << l + 1;
        EXPECT_FLOAT_EQ(units[2].armor_rear[l], 14.0f * keep) << "front and rear, location " << l + 1;
        EXPECT_EQ(units[2].structure[l], 10.0f) << "the structure is kept";
    }
    EXPECT_EQ(units[2].loc_destroyed[7], 0) << "the leg test waits for 3 s";
    // A second frame must leave the ramp alone. Scaling again would take location 2 from 12 down
    // to about 10.3.
    camera_frame();
    EXPECT_FLOAT_EQ(units[2].armor_front[1], 14.0f * 6 / 7) << "the damage is set once";

    // Unit 1's leg is already gone (the simulation's side of the switch): it takes no more hits.
    units[1].loc_destroyed[7] = 1;
    combat_unit before = units[1];
    g_tgt_sel = 1;
    g_sim.now = 3000;
    // Each capture has to be closed by GetCapturedStderr before the next one starts, so the calls
    // come in pairs around a single frame.
    testing::internal::CaptureStderr();
    camera_frame();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcmp(&before, &units[1], sizeof before), 0) << "a lost leg is not shot at again";
    EXPECT_NE(err.find("leg test 3.0s: at 2000,0 heading 0 gone 0 immobile 0 destroyed 0\n"), std::string::npos)
        << "the trace follows the selected unit:\n" << err;
    g_tgt_sel = 2;
    // Unit 2 still has its leg and is selected after the 3 s mark, yet nothing happens: the switch
    // spent its one chance on unit 1 even though that unit took no hit. The trace is also silent,
    // as only 500 ms have passed since its last line.
    g_sim.now = 3500;
    testing::internal::CaptureStderr();
    camera_frame();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(units[2].loc_destroyed[7], 0) << "the leg test ran once, at its first chance";
    EXPECT_EQ(err, "") << "a line a second only";
    g_sim.now = 4000;
    testing::internal::CaptureStderr();
    camera_frame();
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("leg test 4.0s: "), std::string::npos) << "a second later:\n" << err;

    // From the start again: the selected unit loses its left leg at 3 s.
    camera_reset();
    kit_unsetenv("KZ7_TEST_DMG");
    g_sim.now = 3100;
    // The capture is here to keep the trace out of the test output; its text is thrown away.
    testing::internal::CaptureStderr();
    camera_frame();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(units[2].loc_destroyed[7], 1) << "the selected unit's location 8 is shot off";
    EXPECT_EQ(units[0].loc_destroyed[7], 0) << "no other unit's";
    // Environment switches belong to the whole process, so one left set would act on later tests
    // too.
    kit_unsetenv("KZ7_TEST_LEG");
    camera_reset();
    g_world = 0;
}

TEST(CameraTest, ASparseRunDrawsWholeFramesOnlyForItsPictures)
{
    camera_reset();
    kit_setenv("KZ7_TEST_SPARSE", "1");
    // Each entry is a time in seconds and a file. Bit 0 of g_shot_mask stands for the first
    // picture being written, bit 1 for the second, so 3 means both are done.
    kit_setenv("KZ7_SHOT", "0.5:a.ppm,1.0:b.ppm");
    g_auto_on = 1;
    g_auto_secs = 2.0f;
    g_auto_dt = 0.25f;
    g_shot_mask = 0;
    struct Case {
        const char *what;
        float elapsed;
        uint32_t written;
        int tiny;
    };
    // A picture stays due until its bit is set: at 1.25 s the second, due at 1.0 s, is still
    // missing, so the frame is drawn whole. The last row is whole for another reason: 1.75 s plus
    // a step of 0.25 s reaches the run's end at 2 s.
    const Case cases[] = {
        {"an ordinary frame", 0.25f, 0, 1},
        {"the first picture's frame", 0.5f, 0, 0},
        {"after it was written", 0.75f, 1, 1},
        {"a frame past both times with the second not written", 1.25f, 1, 0},
        {"both written", 1.5f, 3, 1},
        {"the last frame", 1.75f, 3, 0},
    };
    for (const Case &c : cases) {
        g_auto_elapsed = c.elapsed;
        g_shot_mask = c.written;
        camera_frame();
        EXPECT_EQ(rb_test_tiny, c.tiny) << c.what;
    }
    kit_unsetenv("KZ7_TEST_SPARSE");
    // The same elapsed time gave a tiny frame in the first row, so the difference here comes from
    // the switch alone.
    g_auto_elapsed = 0.25f;
    camera_frame();
    EXPECT_EQ(rb_test_tiny, 0) << "without the switch every frame is whole";
    g_auto_on = 0;
    g_auto_elapsed = 0.0f;
    g_shot_mask = 0;
    kit_unsetenv("KZ7_SHOT");
    camera_reset();
}

TEST(CameraTest, TheDosProjectionFactorUsesWideProducts)
{
    // 320 x 200 at 73.74 degrees: v = 100 / 0.75 / 160 x 65536 + 0.5 = 54613, times 160, / 160 / 65536.
    EXPECT_NEAR(dos_proj_factor(320, 200, camera_fov(1.0f), 1), 54613.0f / 65536.0f, 1e-4f) << "320 x 200";
    // Detail level 2 halves the fixed-point value in whole numbers, so 54613 becomes 27306 and the
    // odd half is lost.
    EXPECT_NEAR(dos_proj_factor(320, 200, camera_fov(1.0f), 2), 27306.0f / 65536.0f, 1e-4f) << "detail level 2";
    // 4096 x 3072 narrow: v clamps at 1048576, times 2048 overflows 32 bits.
    float wide = dos_proj_factor(4096, 3072, 1.0f, 1);
    // 1048576 x 2048 is 2147483648, one more than a signed 32-bit integer can hold, hence the
    // 64-bit literal. Divided by 160 and 65536 it gives about 204.8; a wrapped product would come
    // out negative.
    EXPECT_NEAR(wide, static_cast<float>(1048576ll * 2048 / 160) / 65536.0f, 1.0f) << "a 4096-pixel-wide view";
    // Half of a width of 1 is 0 in whole numbers, and a field of view of 0 has a tangent of 0.
    // Both have to end in a factor of 0 instead of a division by zero.
    EXPECT_EQ(dos_proj_factor(1, 200, 60.0f, 1), 0.0f) << "a window one pixel wide";
    EXPECT_EQ(dos_proj_factor(320, 200, 0.0f, 1), 0.0f) << "no field of view";
}

TEST_F(TargetTest, TheNavAutopilotTestSwitchEngagesTheAutopilotOnce)
{
    camera_reset();
    g_world = 1;
    g_autopilot = 0;
    // A frame without the switch comes first, to show that the autopilot is not engaged by
    // anything else in the setup.
    camera_frame();
    EXPECT_EQ(g_autopilot, 0) << "without the switch the autopilot stays off";
    camera_reset();
    kit_setenv("KZ7_TEST_NAVAUTO", "1");
    camera_frame();
    EXPECT_EQ(g_autopilot, 1) << "KZ7_TEST_NAVAUTO switches the autopilot on";
    // Switching it off by hand tells "engaged once" from "held on": a switch that acted on each
    // frame would set it back to 1.
    g_autopilot = 0; // the player switched it off again
    camera_frame();
    EXPECT_EQ(g_autopilot, 0) << "once per run only";
    kit_unsetenv("KZ7_TEST_NAVAUTO");
    camera_reset();
    g_world = 0;
}

// ---------------------------------------------------------------------------
// The camera modes, over a player at the origin facing +z on ground at height 0 (no collision world)

namespace
{

// Shared setup for the camera modes. A test picks a mode through g_camode, runs frames() to
// advance the clock and the camera, and reads the outcome from view and the camera globals.
class CameraModesTest : public ::testing::Test
{
  protected:
    glr_view view{};
    std::vector<msim_shot> shots;

    void SetUp() override
    {
        memset(&g_sim, 0, sizeof g_sim);
        g_sim_ok = 1;
        reset();
    }
    void TearDown() override
    {
        // The camera and message globals live outside g_sim, so clearing the simulation alone
        // would carry a mode or a message over into the next test.
        reset();
        memset(&g_sim, 0, sizeof g_sim);
        g_sim_ok = 0;
    }
    void reset()
    {
        camera_reset();
        messages_reset();
        // g_cam_prev is the mode the missile camera falls back to, so it is reset together with
        // the current mode.
        g_camode = g_cam_prev = 0;
        g_cockpit = 1;
        g_cam_zoom = 1.0f;
        g_cam_yaw = 0.0f;
        memset(g_cam_eye, 0, sizeof g_cam_eye);
        g_pl.origin[0] = g_pl.origin[1] = g_pl.origin[2] = 0;
        g_pl.heading = g_pl.twist = 0.0f;
        view = glr_view{};
    }
    // n camera updates 33 ms apart; the orbit inputs (distance, height, angle) are set before each.
    void frames(int n, float distance = 0.0f, float height = 0.0f, float angle = 0.0f)
    {
        for (int i = 0; i < n; i++) {
            g_orb_in[0] = distance;
            g_orb_in[1] = height;
            g_orb_in[2] = angle;
            // The clock moves before the update, so each update sees 33 ms gone by. 300 frames
            // amount to 9.9 s, time enough for the smoothed movements to settle.
            g_sim.now += 33;
            camera_modes(&view);
        }
    }
};

} // namespace

TEST_F(CameraModesTest, TheExternalCameraStaysWithinItsDistanceAndAboveTheGround)
{
    const float X = 1635.0f; // three body radii, none given
    g_camode = 1;
    frames(1);
    // The distance is compared exactly, since a first visit sets it outright and does not glide
    // towards it.
    EXPECT_EQ(g_orb_d, X) << "the first visit starts at the base distance";
    EXPECT_EQ(g_orb_h, 0.25f * X) << "and a quarter of it above the target";
    int32_t end = 0;
    int prio = 0;
    EXPECT_STREQ(msg_line(0, &end, &prio), "External camera engaged.") << "entering the mode while alive";
    EXPECT_EQ(g_cam_last, 1);
    EXPECT_FLOAT_EQ(view.fovy, camera_fov(1.0f)) << "the external camera's zoom is reset to 1";

    struct Case {
        const char *what;
        float distance;
        float want;
    } cases[] = {
        {"pulled out: at most four base distances", 1.0f, 4.0f * X},
        {"pushed in: at least half a base distance", -1.0f, 0.5f * X},
    };
    // With the base of 1635 the limits are 6540 and 817.5. The rate is held well beyond the time
    // needed to reach them, so what is measured is the limit and not the speed.
    for (const Case &c : cases) {
        frames(300, c.distance);
        EXPECT_FLOAT_EQ(g_orb_d, c.want) << c.what;
        // The player stands at the origin, so the eye's x and z alone give its horizontal
        // distance.
        float dx = view.eye[0], dz = view.eye[2];
        EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), c.want, 1.0f) << c.what << ": the eye follows the distance";
    }

    // Lowered as far as it goes: the stored height stops at 200 - H; with the player 10 m down in a pit
    // the eye stops 200 above the ground at 0 under it.
    frames(400, 0.0f, -1.0f);
    EXPECT_FLOAT_EQ(g_orb_h, 200.0f - player_step_height()) << "the stored height's lower bound";
    // One frame of 33 ms is 6.006 ticks, and 3600 x 6.006 / 181 is about 119.5. That is how far
    // below its stored height the eye sits while the key is held.
    EXPECT_NEAR(view.eye[1], 950.0f + g_orb_h - 3600.0f * 33 * 0.182f / 181.0f, 0.5f)
        << "the held input goes below the stored height for the frame";
    // Lowering the player by 1000 would take the eye well under the ground's limit, so from here
    // the ground decides the height and not the stored offset.
    g_sim.player_unit.jet_y = -1000.0f;
    frames(400, 0.0f, -1.0f);
    EXPECT_NEAR(view.eye[1], 200.0f, 0.5f) << "the eye stays 200 above ground at or below 0";
    float lowest = view.eye[1];
    frames(30, 0.0f, -1.0f);
    EXPECT_GE(view.eye[1], lowest - 0.01f) << "and goes no lower";
    g_sim.player_unit.jet_y = 0.0f;
    frames(400, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(g_orb_h, 4.0f * X) << "the stored height's upper bound";

    // Leaving and coming back: the distance is kept; the message shows again.
    float kept = g_orb_d;
    // The camera has to run one frame in another mode to notice that mode 1 was left. The messages
    // are cleared afterwards, so the text found later must come from the second entry.
    g_camode = 0;
    frames(1);
    messages_reset();
    g_camode = 1;
    frames(1);
    EXPECT_EQ(g_orb_d, kept) << "the external camera keeps its distance between visits";
    EXPECT_STREQ(msg_line(0, &end, &prio), "External camera engaged.") << "announced on each entry";
}

TEST_F(CameraModesTest, OverRaisedGroundTheExternalEyeStays500Above)
{
    // A plateau 30 m high under the player and the camera.
    test_world w;
    // The slab spans 800 m in x and z, so the camera stays over it at any distance it can reach,
    // with its top at 3000.
    w.slab(0, -40000, 40000, 0, 3000, -40000, 40000);
    msim_set_world(&g_sim, &w.repr);
    // Stops the test if the ground is not found, because the eye's height would then be measured
    // against ground at 0.
    ASSERT_FLOAT_EQ(msim_ground(&g_sim, 0.0f, -1000.0f, 10000.0f), 3000.0f) << "the plateau's top";
    g_sim.player_unit.jet_y = 3000.0f;
    // The eye starts above the slab's top and not inside it, as it would at the height of 0 left
    // by the reset.
    g_cam_eye[1] = 4000.0f;
    g_camode = 1;
    frames(400, 0.0f, -1.0f);
    EXPECT_FLOAT_EQ(g_orb_h, 200.0f - player_step_height()) << "lowered as far as it goes";
    // The margin depends on the ground's height: 3000 + 500 = 3500 here, while ground at or below
    // 0 leaves just 200.
    EXPECT_NEAR(view.eye[1], 3500.0f, 0.5f) << "500 above ground above 0";
    // Frees what msim_set_world set up before TearDown clears g_sim, which would lose the pointers
    // to it, and while the test world still exists.
    msim_world_free(&g_sim);
}

TEST_F(CameraModesTest, ADeadPlayersExternalCameraCirclesOnItsOwnAndSaysNothing)
{
    g_sim.player_unit.dead = 1;
    g_camode = 1;
    frames(1);
    // Read after the first frame, so that whatever entering the mode does to the angle is left out
    // of the measured turn.
    float start = g_orb_ang;
    int32_t end = 0;
    int prio = 0;
    EXPECT_STREQ(msg_line(0, &end, &prio), "") << "no message for a destroyed player";
    // 30 frames of 33 ms = 990 ms = 180.18 ticks at 0.25 degrees each; the angle input is ignored.
    frames(30, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(g_orb_ang - start, 0.25f * 990.0f * 0.182f, 0.01f) << "45.5 degrees a second";
}

TEST_F(CameraModesTest, AVanishedMissileReturnsTheCameraInTheSameFrame)
{
    shots.assign(1, msim_shot{});
    shots[0].seq = 7;
    shots[0].pos[0] = 100.0f;
    shots[0].pos[1] = 200.0f;
    shots[0].pos[2] = 300.0f;
    // Yaw 0 looks along +z, so flight along +x is a yaw of 90 degrees.
    shots[0].vel[0] = 1.0f; // flying along +x: yaw 90
    g_sim.shots = shots.data();
    g_sim.shot_count = 1;
    g_follow = 7;
    // The mode to return to differs from 0, so the fallback is shown to use the remembered mode
    // and not simply the cockpit.
    g_cam_prev = 1;
    g_cam_zoom = 2.0f;
    g_camode = 3;
    frames(1);
    EXPECT_EQ(g_camode, 3) << "the missile flies";
    EXPECT_FLOAT_EQ(view.eye[1], 200.0f) << "the eye rides the missile";
    EXPECT_NEAR(view.heading, 90.0f, 1e-3f) << "looking along its flight";
    EXPECT_EQ(view.eye_pitch, 0.0f);
    EXPECT_FLOAT_EQ(view.fovy, camera_fov(2.0f)) << "the missile camera's zoom";
    g_sim.shot_count = 0; // the missile is gone
    // One update has to notice the loss, switch the mode and run mode 1 as well. If the switch
    // waited for the next frame, one picture would be drawn from a missile that no longer exists.
    frames(1);
    EXPECT_EQ(g_camode, 1) << "back to the remembered mode";
    EXPECT_EQ(g_cam_last, 1) << "which ran in the same frame";
    EXPECT_EQ(g_follow, 0u) << "nothing is followed";
    g_sim.shots = nullptr;
}

TEST_F(CameraModesTest, TheEjectionCameraLooksStraightDownRisingFasterAndTurning)
{
    // The ejection camera takes over from the last eye position and yaw, so these values are what
    // its first frame must show.
    g_cam_eye[1] = 1000.0f;
    g_cam_yaw = 30.0f;
    g_camode = 4;
    frames(1);
    EXPECT_EQ(view.eye_pitch, -89.9f) << "straight down";
    EXPECT_FLOAT_EQ(view.eye[1], 1000.0f) << "no rise on the first frame";
    EXPECT_FLOAT_EQ(view.heading, 30.0f) << "the last camera yaw";
    float y1 = view.eye[1];
    frames(1);
    float y2 = view.eye[1];
    frames(1);
    float y3 = view.eye[1];
    EXPECT_GT(y2, y1) << "rising";
    // Equal steps in time make the height differences comparable: the second rise must be larger
    // than the first, which a constant speed would fail.
    EXPECT_GT(y3 - y2, y2 - y1) << "ever faster";
    EXPECT_LT(view.heading, 30.0f) << "turning";
    // The mission's ending seen while ejected starts the rise again.
    g_sim.ending = 1;
    // The restarted rise behaves like a first frame and adds nothing, so the height must equal the
    // one just before it.
    float before = view.eye[1];
    frames(1);
    EXPECT_FLOAT_EQ(view.eye[1], before) << "restarted at the ending";
    EXPECT_TRUE(g_snd_ok) << "the camera publishes the listener";
    EXPECT_FALSE(g_snd_pit) << "outside the cockpit";
    EXPECT_FLOAT_EQ(g_snd_eye[1], view.eye[1]);
}

TEST_F(CameraModesTest, AGlanceTurnsTheEyeAndTheFreeLookReturnsAfterIt)
{
    // The default controls: glance_left on Home (the keypad's 7), held for the first second of a scripted run.
    std::string map = IM_DEFAULT_INPUT;
    // The stream reads from the string's own memory, so the string has to outlive it; both end
    // within this test.
    FILE *f = kz7_fmemopen(map.data(), map.size());
    ASSERT_NE(f, nullptr);
    im_parse_input(f);
    fclose(f);
    kit_setenv("KZ7_HOLD", "0-1:kp7"); // the DOS Home key is the keypad's 7
    g_auto_on = 1;
    g_auto_elapsed = 0.5f;
    // The world, the pilot and a known player position all have to be set for camera_frame to
    // place the cockpit eye.
    g_world = g_pilot = g_pl_ok = 1;
    g_zoom = 1.0f;
    g_pitch = 0.0f;
    g_eye_pan = 10.0f; // the free look turned right and up
    g_eye_tilt = 5.0f;
    g_sim.player_unit.jet_y = 300.0f;
    camera_frame();
    // The heading of -70 is the glance alone. Had the pan of 10 been added, it would be -60.
    EXPECT_FLOAT_EQ(g_view.heading, -70.0f) << "a glance left, the free look's pan reset";
    EXPECT_EQ(g_eye_pan, 0.0f) << "a sideways glance resets the eye pan";
    EXPECT_EQ(g_eye_tilt, 5.0f) << "but keeps the eye tilt";
    EXPECT_FLOAT_EQ(g_view.eye_pitch, 5.0f) << "the tilt still shows";
    // No head point (no model loaded): 250 ahead along the mech's own yaw and 1050 above its base.
    EXPECT_NEAR(g_view.eye[0], 0.0f, 1e-3f);
    // The player's height of 300 plus 1050 makes 1350.
    EXPECT_FLOAT_EQ(g_view.eye[1], 1350.0f);
    EXPECT_NEAR(g_view.eye[2], 250.0f, 1e-3f);
    EXPECT_FLOAT_EQ(g_view.fovy, camera_fov(1.0f)) << "the cockpit's field of view";
    // Past the hold's end at 1 s, so the key counts as released and the return of the free look
    // can be seen.
    g_auto_elapsed = 2.0f; // released
    g_sim.now += 33;
    camera_frame();
    EXPECT_EQ(g_eye_tilt, 0.0f) << "after a glance the free look returns to the front";
    EXPECT_FLOAT_EQ(g_view.heading, 0.0f);
    g_cockpit = 0; // the chase view
    g_sim.now += 33;
    camera_frame();
    EXPECT_FLOAT_EQ(g_view.fovy, 40.0f) << "the chase view's field of view";
    EXPECT_FLOAT_EQ(g_view.eye[2], -2600.0f) << "2600 behind";
    // The height of 300 counts here too: 300 + 1500 = 1800.
    EXPECT_FLOAT_EQ(g_view.eye[1], 1800.0f) << "and 1500 above";
    EXPECT_FLOAT_EQ(g_view.eye_pitch, -8.0f);
    kit_unsetenv("KZ7_HOLD");
    g_auto_on = 0;
    g_auto_elapsed = 0.0f;
    g_world = g_pl_ok = 0;
    g_cockpit = 1;
    // Drops the key bindings parsed above, so later tests do not start with them.
    memset(&g_im, 0, sizeof g_im);
}

TEST_F(CameraModesTest, TheOrbitTiltHoldsItsValueUntilReset)
{
    // The default controls are extended with a binding of the tilt to the T key, which the hold
    // switch then presses.
    std::string map = std::string(IM_DEFAULT_INPUT) + kit_input_text({{"eyepoint_tilt_plus", {{"+", "keyboard", "T"}}}});
    FILE *f = kz7_fmemopen(map.data(), map.size());
    ASSERT_NE(f, nullptr);
    im_parse_input(f);
    fclose(f);
    kit_setenv("KZ7_HOLD", "0-1:t");
    g_auto_on = 1;
    g_world = g_pilot = g_pl_ok = 1;
    g_auto_elapsed = 0.5f;
    camera_frame();
    // The frame before this sets the starting time; the tilt then grows over one full second
    // between the two.
    g_sim.now += 1000;
    camera_frame(); // a second of the key
    const float held = g_orb_tilt;
    EXPECT_GT(held, 0.0f) << "the key tilts the orbit camera";
    EXPECT_LE(held, 16.0f) << "at most 16 degrees";
    EXPECT_EQ(g_orb_in[0], 0.0f) << "no distance key: no distance rate";
    g_auto_elapsed = 2.0f; // released
    // Another full second without the key: a tilt that centred itself would have moved noticeably
    // by now, so an exact comparison is used.
    g_sim.now += 1000;
    camera_frame();
    EXPECT_EQ(g_orb_tilt, held) << "the tilt does not centre";
    // The request is a flag that the camera clears after use. Left set, it would wipe the tilt
    // again on each later frame.
    g_reset_tilt_eye = 1; // RESET_INPUTS
    g_sim.now += 33;
    camera_frame();
    EXPECT_EQ(g_orb_tilt, 0.0f) << "the reset request clears the tilt";
    EXPECT_EQ(g_reset_tilt_eye, 0) << "and is used up";
    kit_unsetenv("KZ7_HOLD");
    g_auto_on = 0;
    g_auto_elapsed = 0.0f;
    g_world = g_pl_ok = 0;
    memset(&g_im, 0, sizeof g_im);
}
