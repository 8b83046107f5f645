// Tests of the computer-controlled units' obstacle avoidance (look-ahead length, turns, throttle,
// timers, the side probe, the end of an avoidance) and of the side-clearance and jump-line probes.
#include "msim.h"

#include "ai.h"
#include "msim_world_fixture.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace
{

// Unit 0 stands at the origin facing +z; its probes start 550 up.
struct AvoidTest : sim_fixture {
    // A fresh fixture is built for each test, so the zeroed record gives speed 0 unless a test
    // sets it, and that means the short 1500 cm look.
    ai_mech ai{};
    void SetUp() override
    {
        sim_fixture::SetUp();
        // The throttle must not be 0 here: with 0, avoid_obstacles clears the turn and neither
        // looks nor counts the timer.
        ai.throttle = 0.6f;
        // 77 is a marker no avoidance result equals, so a turn that still reads 77 afterwards
        // shows that the AI's own command was left alone.
        ai.turn = 77.0f;
    }
};

TEST_F(AvoidTest, AStandingUnitClearsItsTurn)
{
    test_units u(s, {{0, 0, 0}});
    test_world w;
    w.slab(0, -5000, 5000, 0, 2000, 500, 1000); // a wall just ahead
    msim_set_world(s, &w.repr);
    u.avoid_turn[0] = 300.0f;
    // A run-out timer would make a look due, so only the zero throttle can hold it back. Had the
    // countdown run, 0.1 s would have taken 18.2 from the -5.
    u.avoid_timer[0] = -5.0f;
    ai.throttle = 0.0f;
    avoid_obstacles(s, 0, &ai, 0.0f, 0.1f);
    EXPECT_EQ(u.avoid_turn[0], 0.0f) << "throttle 0: the held turn is cleared";
    EXPECT_EQ(u.avoid_side[0], 0) << "and the wall ahead is never looked at";
    EXPECT_EQ(u.avoid_timer[0], -5.0f) << "nor the timer counted";
    EXPECT_EQ(ai.turn, 77.0f) << "the AI's own turn stands";
}

TEST_F(AvoidTest, LookAheadGrowsWithSpeed)
{
    // 5460 cm/s is 30 cm per tick: k = 4 x 30 / 4 x 0.131072 = 3.93216, a look of 19,661 cm.
    struct row {
        // The two speeds reach the code by different routes: forward goes into ai.speed, sideways
        // into the state's side_speed array.
        float forward, sideways;
        int gp_value;
        // Near face of the wall, placed just inside or outside the expected look: 1400 and 1600
        // bracket 1500 cm, and 9000 lies inside 1.96608 x 5000 = 9830 while 19000 lies beyond it.
        int32_t wall_z;
        int seen;
        float reach;
        const char *what;
    } rows[] = {
        {0.0f, 0.0f, 1, 1400, 1, 0.3f, "a slow unit looks 1500 cm ahead"},
        {0.0f, 0.0f, 1, 1600, 0, 0.3f, "and no further"},
        {5460.0f, 0.0f, 1, 19000, 1, 3.93216f, "a fast one 5000 x k"},
        {0.0f, 5460.0f, 1, 19000, 1, 3.93216f, "sideways speed counts the same"},
        {5460.0f, 0.0f, 3, 19000, 0, 1.96608f, "k is halved for units of another kind"},
        {5460.0f, 0.0f, 3, 9000, 1, 1.96608f, "which still see 9830 cm ahead"},
    };
    // Units and world are built anew for each row, so that a side or timer set by one look cannot
    // hold back the next.
    for (const row &r : rows) {
        test_units u(s, {{0, 0, 0}});
        std::vector<float> side_speed = {r.sideways};
        s->side_speed = side_speed.data();
        u.actors[0].gp_value = r.gp_value;
        ai.speed = r.forward;
        test_world w;
        w.slab(0, -5000, 5000, 0, 2000, r.wall_z, r.wall_z + 500);
        msim_set_world(s, &w.repr);
        avoid_obstacles(s, 0, &ai, 0.0f, 0.1f);
        EXPECT_EQ(u.avoid_side[0] != 0, r.seen != 0) << r.what;
        EXPECT_FLOAT_EQ(u.avoid_reach[0], r.reach) << r.what;
        // The vector dies at the end of this pass, so the state must not keep its pointer.
        s->side_speed = nullptr;
        // Drops the collision world while w, which it was set from, still exists.
        msim_world_free(s);
    }
}

TEST_F(AvoidTest, AllFourBlockedTurnsFullAndSlows)
{
    // A wide wall ahead whose centre lies left (x -500) or right (x +500) of the unit.
    struct row {
        // The wall is 40,000 cm wide in each row and only its centre moves: (-20500 + 19500) / 2 =
        // -500 is left of the unit, so the expected side is 1, to the right.
        int32_t x0, x1;
        int gp_value;
        int side;
        float turn, throttle;
        const char *what;
    } rows[] = {
        {-20500, 19500, 1, 1, 819.2f, 0.25f, "an obstacle slightly left: turn right, 4 x 204.8"},
        {-19500, 20500, 1, -1, -819.2f, 0.25f, "slightly right: turn left"},
        {-20500, 19500, 6, 1, 0.0f, 0.0f, "a unit of kind 6 neither turns nor drives"},
    };
    for (const row &r : rows) {
        test_units u(s, {{0, 0, 0}});
        u.actors[0].gp_value = r.gp_value;
        test_world w;
        w.slab(0, r.x0, r.x1, 0, 2000, 500, 3000);
        msim_set_world(s, &w.repr);
        // The previous row's look overwrote both commands, for example with 819.2 and 0.25, so
        // they are restored before each call.
        ai.turn = 77.0f;
        ai.throttle = 0.6f;
        avoid_obstacles(s, 0, &ai, 0.0f, 0.1f);
        EXPECT_EQ(u.avoid_side[0], r.side) << r.what;
        EXPECT_FLOAT_EQ(u.avoid_turn[0], r.turn) << r.what;
        EXPECT_EQ(u.avoid_throttle[0], r.throttle) << r.what;
        EXPECT_FLOAT_EQ(ai.turn, r.turn) << "the AI's command takes the turn: " << r.what;
        EXPECT_EQ(ai.throttle, r.throttle) << r.what;
        EXPECT_EQ(u.avoid_timer[0], 90.0f) << "a decision with a side holds 90 ticks: " << r.what;
        msim_world_free(s);
    }
}

// With a side already set, the probes go from straight ahead towards that side, and each blocked
// one adds 204.8 to the turn until one is clear.
TEST_F(AvoidTest, AvoidingProbesFanToItsSide)
{
    test_units u(s, {{0, 0, 0}});
    test_world w;
    // Met by the probes at 0 and 26.565 degrees to the right, passed by the one at 45.
    w.slab(0, -300, 600, 0, 2000, 1000, 1600);
    msim_set_world(s, &w.repr);
    // Setting side and reach by hand starts the unit in the middle of an avoidance, without a
    // first look to choose them.
    u.avoid_side[0] = 1;
    u.avoid_reach[0] = 0.3f; // 1500 cm
    // At 26.565 degrees a probe is 500 cm aside when it reaches z 1000, inside the wall's edge at
    // 600; at 45 degrees it is 1000 aside and passes. The 30 degrees still to turn keep the
    // avoidance from ending.
    avoid_obstacles(s, 0, &ai, 30.0f, 0.1f);
    EXPECT_FLOAT_EQ(u.avoid_turn[0], 409.6f) << "two blocked probes, 204.8 each";
    EXPECT_EQ(u.avoid_throttle[0], 0.25f) << "decided after a later probe: a quarter throttle";
    EXPECT_EQ(u.avoid_side[0], 1);
    EXPECT_EQ(u.avoid_timer[0], 90.0f);

    u.avoid_side[0] = -1; // the same wall when turning left: only the probe ahead meets it
    // The look above left 90 in the timer, which would suppress this one.
    u.avoid_timer[0] = 0.0f;
    // To the left the wall ends at 300 cm, so the probe at 26.565 degrees, 500 aside at z 1000,
    // already passes.
    avoid_obstacles(s, 0, &ai, 30.0f, 0.1f);
    EXPECT_FLOAT_EQ(u.avoid_turn[0], -204.8f) << "one blocked probe to the left";
    EXPECT_EQ(u.avoid_throttle[0], 0.25f);
}

// When the way ahead is clear, the wanted angle decides: a small one ends the avoidance, a larger
// one leaves the side probe to say whether to keep turning.
TEST_F(AvoidTest, SideProbeAndTheEndOfAnAvoidance)
{
    test_units u(s, {{0, 0, 0}});
    test_world w;
    // Beside the body on the left: met by the probe from 449 cm left at -26.565 degrees only.
    w.slab(0, -1100, -800, 0, 2000, 800, 1400);
    msim_set_world(s, &w.repr);
    struct row {
        // Degrees the unit still has to turn to its wanted heading. The wall stays in place for
        // both rows, so the second shows that the end of an avoidance wins over the side probe.
        float wanted;
        int side_after;
        float turn, throttle, timer;
        float ai_turn, ai_throttle;
        const char *what;
    } rows[] = {
        {30.0f, 1, 409.6f, 1.0f, 90.0f, 409.6f, 1.0f, "the side probe turns 409.6 at full throttle"},
        {0.5f, 0, 0.0f, 0.0f, 181.0f, 77.0f, 0.6f, "clear ahead and within 1 degree: avoidance ends"},
    };
    for (const row &r : rows) {
        u.avoid_side[0] = 1;
        u.avoid_reach[0] = 0.3f;
        // The first row leaves 90 here, and without the reset the second row would not look at
        // all.
        u.avoid_timer[0] = 0.0f;
        u.avoid_turn[0] = u.avoid_throttle[0] = 0.0f;
        ai.turn = 77.0f;
        ai.throttle = 0.6f;
        avoid_obstacles(s, 0, &ai, r.wanted, 0.1f);
        EXPECT_EQ(u.avoid_side[0], r.side_after) << r.what;
        EXPECT_FLOAT_EQ(u.avoid_turn[0], r.turn) << r.what;
        EXPECT_EQ(u.avoid_throttle[0], r.throttle) << r.what;
        EXPECT_EQ(u.avoid_timer[0], r.timer) << r.what;
        EXPECT_FLOAT_EQ(ai.turn, r.ai_turn) << r.what;
        EXPECT_EQ(ai.throttle, r.ai_throttle) << r.what;
    }

    // With no wall left, neither the probes ahead nor the side probe can meet anything. The AI
    // still holds 77 and 0.6 from the last row, and these become the held commands.
    msim_world_free(s);
    u.avoid_side[0] = 1;
    u.avoid_timer[0] = 0.0f;
    avoid_obstacles(s, 0, &ai, 30.0f, 0.1f);
    EXPECT_EQ(u.avoid_side[0], 1) << "clear everywhere but 30 degrees off: the side is kept";
    EXPECT_EQ(u.avoid_turn[0], 77.0f) << "and the avoidance goes on with the AI's own commands";
    EXPECT_EQ(u.avoid_throttle[0], 0.6f);
    EXPECT_EQ(u.avoid_timer[0], 90.0f);
}

TEST_F(AvoidTest, TimersSpaceTheLooks)
{
    test_units u(s, {{0, 0, 0}});
    test_world w;
    // The centre lies at x -500, so the look has a definite side to choose.
    w.slab(0, -5000, 4000, 0, 2000, 500, 1000);
    msim_set_world(s, &w.repr);
    u.avoid_timer[0] = 50.0f;
    avoid_obstacles(s, 0, &ai, 0.0f, 0.1f); // 18.2 ticks
    EXPECT_FLOAT_EQ(u.avoid_timer[0], 31.8f) << "counted down by the step's ticks";
    EXPECT_EQ(u.avoid_side[0], 0) << "no look while the timer runs";
    // 31.8 - 36.4 falls below 0, so a look is due. The new timer is a full 90; the overshoot of
    // 4.6 is not carried over.
    avoid_obstacles(s, 0, &ai, 0.0f, 0.2f); // 36.4 ticks
    EXPECT_NE(u.avoid_side[0], 0) << "the timer ran out: the wall is seen";
    EXPECT_EQ(u.avoid_timer[0], 90.0f);
    const float turn = u.avoid_turn[0], throttle = u.avoid_throttle[0];

    // Different commands are put in, so the checks below can tell the held values from the AI's
    // own.
    ai.turn = 0.0f;
    ai.throttle = 1.0f;
    avoid_obstacles(s, 0, &ai, 0.0f, 0.25f); // 45.5 ticks
    EXPECT_FLOAT_EQ(u.avoid_timer[0], 44.5f);
    EXPECT_EQ(ai.turn, turn) << "while avoiding the held turn drives the AI";
    EXPECT_EQ(ai.throttle, throttle) << "and the held throttle";

    msim_world_free(s);
    u.avoid_side[0] = 0;
    // 44.5 ticks were left, which would have delayed the clear look tested here.
    u.avoid_timer[0] = 0.0f;
    avoid_obstacles(s, 0, &ai, 0.0f, 0.1f);
    EXPECT_EQ(u.avoid_timer[0], 181.0f) << "a clear look holds 181 ticks";
    EXPECT_EQ(u.avoid_turn[0], 0.0f);
    avoid_obstacles(s, 0, &ai, 0.0f, 0.5f); // 91 ticks
    EXPECT_FLOAT_EQ(u.avoid_timer[0], 90.0f);
}

TEST_F(AvoidTest, NothingWithoutTheArraysOrTheUnit)
{
    test_units u(s, {{0, 0, 0}});
    // A single step of 18.2 ticks would use up these 7, so an unchanged 7 proves that the call
    // returned before the countdown.
    u.avoid_timer[0] = 7.0f;
    avoid_obstacles(s, 1, &ai, 0.0f, 0.1f);
    avoid_obstacles(s, -1, &ai, 0.0f, 0.1f);
    avoid_obstacles(s, 0, nullptr, 0.0f, 0.1f);
    EXPECT_EQ(u.avoid_timer[0], 7.0f) << "no unit 1, no unit -1, no AI record";
    // One missing array is enough to switch the whole avoidance off.
    s->avoid_reach = nullptr;
    avoid_obstacles(s, 0, &ai, 0.0f, 0.1f);
    EXPECT_EQ(u.avoid_timer[0], 7.0f) << "without the avoidance arrays";
    EXPECT_EQ(ai.turn, 77.0f);
}

// ---- side clearance and the jump line ------------------------------------------------------

TEST_F(AvoidTest, SideFreeLooks50MetresAside)
{
    // Unit 1 stands 3000 cm behind unit 0, well within the 5000 cm probe, so that a unit as well
    // as a wall can block a side.
    test_units u(s, {{0, 0, 0}, {0, 0, -3000}});
    test_world w;
    w.slab(0, 2000, 2500, 0, 2000, -1000, 1000); // to the right (+x)
    msim_set_world(s, &w.repr);
    msim_side_ctx ctx = {s, 0};
    struct row {
        // Sides count clockwise from the unit's heading: 0 ahead, 1 right, 2 behind, 3 left.
        int side, free;
        const char *what;
    } rows[] = {
        {0, 1, "ahead is clear"},    {1, 0, "the wall on the right"},    {2, 0, "unit 1 behind"},
        {3, 1, "the left is clear"}, {-1, 1, "side -1 is the left too"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(side_free(&ctx, r.side), r.free) << r.what;
    }
    // Sides are relative to the heading: 90 degrees turns "ahead" from +z to +x, where the wall's
    // near face is 2000 cm away.
    u.actors[0].repr.heading = 90.0f;
    EXPECT_EQ(side_free(&ctx, 0), 0) << "turned to +x the wall is ahead";
    msim_side_ctx other = {s, 1};
    EXPECT_EQ(side_free(&other, 2), 1) << "unit 1 never meets itself";
    msim_side_ctx none = {s, 2};
    // Only units 0 and 1 exist. A bad context answers 0, not free, so a caller does not pick that
    // side.
    EXPECT_EQ(side_free(&none, 0), 0) << "a context without its unit";
    EXPECT_EQ(side_free(nullptr, 0), 0);
}

// The missile reaction takes side_free as its side test.
static_assert(std::is_same_v<decltype(&side_free), ai_side_test>, "side_free is an ai_side_test");

TEST_F(AvoidTest, JumpLineMayMeetOnlyTheTarget)
{
    // Unit 1 stands on the line to end; unit 2 stands at the midpoint of the line to aside, (3000,
    // 5000) of (6000, 10000).
    test_units u(s, {{0, 0, 0}, {0, 0, 5000}, {3000, 0, 5000}});
    const float end[3] = {0, 550, 10000}, aside[3] = {6000, 550, 10000};
    EXPECT_EQ(jump_line_clear(s, 0, 1, 550.0f, end), 1) << "only the target on the line";
    EXPECT_EQ(jump_line_clear(s, 0, 2, 550.0f, end), 0) << "another unit on it";
    // The line sinks from 2000 to 550, so over unit 1 at half way it is (2000 + 550) / 2 = 1275
    // up.
    EXPECT_EQ(jump_line_clear(s, 0, 2, 2000.0f, end), 1) << "from higher up the line passes over unit 1";
    EXPECT_EQ(jump_line_clear(s, 0, 1, 550.0f, aside), 0) << "unit 2 stands in this line";
    test_world w;
    // Only the target unit is exempt: this wall crosses the line at z 2000, before unit 1, and
    // blocks it.
    w.slab(0, -1000, 1000, 0, 2000, 2000, 2200);
    msim_set_world(s, &w.repr);
    EXPECT_EQ(jump_line_clear(s, 0, 1, 550.0f, end), 0) << "a wall before the target";
    EXPECT_EQ(jump_line_clear(s, 3, 1, 550.0f, end), 0) << "no unit 3";
}

} // namespace
