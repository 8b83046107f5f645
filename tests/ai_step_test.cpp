// Tests of the AI's decisions: situation rules, manoeuvres and flank slots, running dry, aim, fire, sweep,
// steering, jump turns and the missile reaction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "ai.h"
#include "kit_ait.h"
#include "msim.h"

namespace
{

kit_ait_row rule(uint16_t kind, uint8_t next, int16_t value = 0, uint16_t object = 0x40, uint8_t action = 0)
{
    kit_ait_row r;
    r.kind = kind;
    r.object = object;
    r.value = value;
    r.action = action;
    r.next = next;
    return r;
}

kit_ait_situation situation(int16_t code, std::initializer_list<kit_ait_row> rows)
{
    kit_ait_situation s;
    s.code = code;
    s.rows = rows;
    return s;
}

// Nine tables, each empty unless filled by a test through the AIT writer.
struct ai_tables {
    ai_table t[AI_TABLE_COUNT];

    ai_tables() { std::memset(t, 0, sizeof t); }

    void set(int index, std::initializer_list<kit_ait_situation> sits)
    {
        kit_ait a;
        a.situations = sits;
        std::vector<uint8_t> b = kit_ait_payload(a).b;
        ASSERT_EQ(ai_decode(b.data(), b.size(), &t[index]), 0) << "table " << index;
    }
};

ai_mech unit(int role = 1)
{
    ai_mech ai;
    ai_init(&ai, role);
    return ai;
}

ai_perception seen()
{
    ai_perception p;
    std::memset(&p, 0, sizeof p);
    p.turn_limit = 90.0f;
    p.skill = 1;
    return p;
}

// A role-1 unit in the attack state; forced is the manoeuvre its first
// choice takes (-1 none), seed its generator (0 keeps the role's).
ai_mech attacker(int forced = -1, uint32_t seed = 0)
{
    ai_mech ai = unit();
    ai.state = 3;
    ai.next_man = forced;
    if (seed) {
        ai.seed = seed;
    }
    return ai;
}

// A target 30,000 cm straight ahead of a unit at the origin facing +z.
ai_perception with_target(float dist = 30000.0f)
{
    ai_perception p = seen();
    p.has_target = 1;
    p.target_dist = dist;
    p.target_z = dist;
    p.target_range3 = dist;
    return p;
}

// The value of the n-th draw (1-based) from a generator state.
int nth_draw(uint32_t seed, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
        v = sim_rand(&seed);
    }
    return v;
}

// A seed whose first n draws pass the given test, found by walking seeds.
template <class Test> uint32_t seed_where(Test test)
{
    for (uint32_t s = 1;; s++) {
        if (test(s)) {
            return s;
        }
    }
}

const float STEP = 0.1f; // 18.2 ticks

// ---------------------------------------------------------------------------
// The turn command

TEST(AiNavTurn, WholeDegreesInFixedPoint)
{
    const struct {
        float error;
        double turn;
        const char *why;
    } cases[] = {
        {30.7f, 546.125, "30 degrees: q = 43690, exactly 546.125"},
        {-30.7f, -36984422.0 / 65536.0, "the floor of -30.7 is -31"},
        {45.9f, 53687091.0 / 65536.0, "45 degrees by the formula, just under 819.2"},
        {-45.0f, -53687091.0 / 65536.0, "-45 is still inside"},
        {46.0f, 819.2, "beyond 45 saturates"},
        {-45.5f, -819.2, "the floor of -45.5 is -46"},
        {0.99f, 0.0, "under one degree gives no turn"},
        {std::nanf(""), 0.0, "a NaN error gives no turn"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(ai_nav_turn(c.error), c.turn) << c.error << ": " << c.why;
    }
    EXPECT_NE(ai_nav_turn(30.7f), 30.7 / 45.0 * 819.2) << "not proportional to the fractional error";
    EXPECT_LT(ai_nav_turn(45.9f), ai_nav_turn(46.0f)) << "45.9 uses the formula, not the limit";
}

// ---------------------------------------------------------------------------
// Situation rules

TEST(AiRules, ANewStateNoTableListsStaysButCountsAsFired)
{
    ai_tables tb;
    tb.set(0, {situation(0, {rule(4, 6)})}); // attacking: go to recon
    ai_mech ai = unit();
    ai.attack = 1;
    ai_perception p = seen();
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 0) << "no table has a situation for state 6";
    EXPECT_EQ(ai.rule_fired, 1) << "the row still fired";
    EXPECT_EQ(ai.changed, 1);
    EXPECT_EQ(ai.from_state, 0);
    EXPECT_EQ(ai.attack, 1) << "the state stays with its attack flag";

    // Once any of the unit's tables lists state 6 the row takes it.
    tb.set(1, {situation(6, {})});
    ai = unit();
    ai.attack = 1;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 6) << "a situation of table 1 (the unit's second) allows it";
    EXPECT_EQ(ai.attack, 0) << "taking a state other than 2, 3, 8 clears attack";
}

TEST(AiRules, TablesAreSearchedThirdSecondFirst)
{
    ai_tables tb;
    tb.set(0, {situation(0, {rule(4, 5)}), situation(-1, {})});
    tb.set(2, {situation(0, {rule(4, 7)})});
    ai_mech ai = unit();
    ai.tables[1] = -1;
    ai.tables[2] = 2;
    ai.attack = 1;
    ai_perception p = seen();
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 7) << "the third table's row fires first";
}

TEST(AiRules, ANotingRowLetsTheNextRowFire)
{
    ai_tables tb;
    tb.set(0, {situation(-1, {}), situation(0, {rule(4, 7, 0, 0x40, 4), rule(4, 5)})});
    ai_mech ai = unit();
    ai.attack = 1;
    ai_perception p = seen();
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.noted_kind, 4) << "action 4 notes the kind";
    EXPECT_EQ(ai.state, 5) << "and the next row of the situation fires in the same step";
    EXPECT_EQ(ai.rule_fired, 1);
}

TEST(AiRules, APostedKindFiresAtOnce)
{
    ai_tables tb;
    tb.set(0, {situation(-1, {}), situation(0, {rule(1, 5, 10, 0x2201)})}); // leader nearer than 10 m
    ai_mech ai = unit();
    ai_perception p = seen();
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 0) << "no leader: the test alone never fires";

    EXPECT_EQ(ai_post(&ai, 1), 0) << "nothing was pending";
    EXPECT_EQ(ai_post(&ai, 7), 1) << "a pending kind is kept";
    EXPECT_EQ(ai.posted, 1);
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 5) << "a row of the posted kind fires without its test";
    EXPECT_EQ(ai.posted, 0) << "and clears the post";
}

TEST(AiRules, DistanceTests)
{
    // The unit is in state 0; a firing row takes it to state 5.
    struct dist_case {
        uint16_t kind, object;
        int16_t value;
        void (*setup)(ai_perception *);
        int fires;
        const char *why;
    };
    const dist_case cases[] = {
        {1, 0x40, 100, [](ai_perception *p) { p->has_target = 1, p->target_dist = 9999; }, 1,
         "target nearer than 100 m"},
        {1, 0x40, 100, [](ai_perception *p) { p->has_target = 1, p->target_dist = 10000; }, 0,
         "not nearer at 100 m"},
        {1, 0x40, 10, [](ai_perception *p) { p->has_target = 1, p->target_dist = 50000, p->provoked = 1; }, 1,
         "a provoked unit's target counts as near"},
        {1, 0x2201, 10, [](ai_perception *p) { p->has_leader = 1, p->leader_dist = 50000, p->provoked = 1; },
         0, "provocation counts only for the target"},
        {1, 0x2a, -3, [](ai_perception *p) { p->has_goal = 0; }, 0, "a missing goal never satisfies kind 1"},
        {1, 0x2a, -3, [](ai_perception *p) { p->has_goal = 1, p->goal_dist = 1e11f; }, 1, "-3 is unlimited"},
        {2, 0x40, -2, [](ai_perception *p) { p->has_target = 1, p->target_dist = 3001, p->range3 = 3000; }, 1,
         "-2 is the unit's third range"},
        {2, 0x40, -4, [](ai_perception *p) { p->has_target = 1, p->target_dist = 3001, p->range1 = 4000; }, 0,
         "-4 is the unit's first range"},
        {2, 0x2a, 0, [](ai_perception *p) { p->has_goal = 1, p->goal_dist = 10001, p->goal_radius = 50; }, 1,
         "a goal radius of 100 cm or less counts as 10,000"},
        {3, 0x2101, 0,
         [](ai_perception *p) { p->has_waypoint = 1, p->waypoint_dist = 2999, p->waypoint_radius = 3000; }, 1,
         "kind 3 with value 0: inside the home point's radius"},
        {3, 0x2101, 0,
         [](ai_perception *p) { p->has_waypoint = 1, p->waypoint_dist = 3000, p->waypoint_radius = 3000; }, 0,
         "kind 3 with value 0: on the radius is not inside"},
        {7, 0, -1, [](ai_perception *p) { p->c7_found = 1, p->c7_dist = 1999, p->range2 = 2000; }, 1,
         "kind 7 with -1: the second range"},
        {7, 0, -1,
         [](ai_perception *p) { p->c7_found = 1, p->c7_dist = 1999, p->range2 = 2000, p->ordered = 1; }, 0,
         "an ordered unit ignores kind 7"},
        {7, 0, 0, [](ai_perception *p) { p->c7_found = 0, p->c7_dist = 10, p->provoked = 1; }, 0,
         "kind 7 needs an enemy"},
        {5, 0x40, 100, [](ai_perception *p) { p->has_target = 1; }, 0, "kind 5 never fires by its test"},
    };
    for (const dist_case &c : cases) {
        ai_tables tb;
        tb.set(0, {situation(-1, {}), situation(0, {rule(c.kind, 5, c.value, c.object)})});
        ai_mech ai = unit();
        ai_perception p = seen();
        c.setup(&p);
        ai_step(tb.t, &ai, &p, STEP);
        EXPECT_EQ(ai.rule_fired, c.fires) << c.why;
        EXPECT_EQ(ai.state, c.fires ? 5 : 0) << c.why;
        EXPECT_EQ(ai.c7_fired, c.fires && c.kind == 7) << c.why;
    }
}

TEST(AiRules, TheTargetObjectStandsForTheHomePointOrTheGoal)
{
    ai_tables tb;
    tb.set(0, {situation(-1, {}), situation(8, {rule(1, 5, 100)})});
    ai_mech ai = unit();
    ai.state = 8;
    ai_perception p = seen();
    p.has_target = 1;
    p.target_dist = 1; // near, but the goal is far
    p.has_goal = 1;
    p.goal_dist = 20000;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 8) << "in state 8 without attack the target row measures the goal";
    ai.attack = 1;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 5) << "while attacking it measures the target";
}

TEST(AiRules, LockAndReturn)
{
    ai_tables tb;
    tb.set(0, {situation(0, {rule(7, 2, 0, 0, 2)}), situation(2, {rule(4, 5, 0, 0, 3)})});
    ai_mech ai = unit();
    ai_perception p = with_target();
    p.c7_found = 1;
    p.c7_dist = 5000;
    ai_step(tb.t, &ai, &p, STEP);
    ASSERT_EQ(ai.state, 2) << "action 2 takes the new state";
    EXPECT_EQ(ai.prev_state, 0) << "and remembers the old one";
    EXPECT_EQ(ai.locked, 1);
    EXPECT_EQ(ai.attack, 1);
    EXPECT_EQ(ai.c7_fired, 1);
    EXPECT_EQ(ai.react, 18.0f - STEP * 182.0f)
        << "role 1's first draw 19981: react 1 x 18 ticks, then counted down";

    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 0) << "action 3 returns to the remembered state, not to the row's";
    EXPECT_EQ(ai.from_state, 2);
    EXPECT_EQ(ai.locked, 0);
    EXPECT_EQ(ai.attack, 0);
    EXPECT_EQ(ai.changed, 1);
    EXPECT_EQ(ai.rule_fired, 1);
}

TEST(AiRules, TakingStates)
{
    // A patrolling unit outside a group that starts targeting keeps its place as home.
    ai_tables tb;
    tb.set(0, {situation(-1, {}), situation(7, {rule(7, 2)}), situation(2, {rule(7, 8, 0, 0x2101)})});
    ai_mech ai = unit(5);
    ai.state = 7;
    ai_perception p = with_target();
    p.c7_found = 1;
    p.c7_dist = 1;
    p.outside_group = 1;
    p.own_x = 1200;
    p.own_z = -300;
    ai_step(tb.t, &ai, &p, STEP);
    ASSERT_EQ(ai.state, 2);
    EXPECT_EQ(ai.home_set, 1);
    EXPECT_EQ(ai.home[0], 1200.0f);
    EXPECT_EQ(ai.home[1], -300.0f);
    EXPECT_EQ(ai.react, 72.0f - STEP * 182.0f) << "role 5's first draw 18164: react 4 x 18 ticks";

    // State 8 by a home-point row with argument 0x25 heads for the home point.
    tb.set(0, {situation(-1, {}), situation(2, {})});
    kit_ait_row home = rule(7, 8, 0, 0x2101);
    home.arg = 0x25;
    tb.set(1, {situation(2, {home})});
    ai.tables[1] = 1;
    ai_step(tb.t, &ai, &p, STEP);
    ASSERT_EQ(ai.state, 8);
    EXPECT_EQ(ai.waypoint_mode, 1);
    EXPECT_EQ(ai.attack, 0);
}

TEST(AiRules, AFiredRuleStopsTheStep)
{
    ai_tables tb;
    tb.set(0, {situation(-1, {}), situation(3, {rule(4, 3)}), situation(2, {rule(4, 2)})});
    for (int state : {3, 2}) {
        ai_mech ai = unit();
        ai.state = state;
        ai.attack = 1;
        ai.man = 2;
        ai.jets = 1;
        ai.fire = 1;
        ai.react = 100;
        ai_perception p = with_target();
        ai_step(tb.t, &ai, &p, STEP);
        EXPECT_EQ(ai.rule_fired, 1) << state;
        EXPECT_EQ(ai.fire, 0) << state;
        EXPECT_EQ(ai.react, 100.0f - STEP * 182.0f) << state << ": react counts down";
        if (state == 3) {
            EXPECT_EQ(ai.man, 2) << "an attacking unit keeps its manoeuvre";
            EXPECT_EQ(ai.jets, 1) << "and its jets";
        } else {
            EXPECT_EQ(ai.man, -1) << "any other state loses the manoeuvre";
            EXPECT_EQ(ai.last_man, 2);
            EXPECT_EQ(ai.jets, 0);
        }
    }
}

TEST(AiRules, AttackingWithoutATargetFallsBack)
{
    ai_tables tb;
    ai_mech ai = attacker();
    ai.prev_state = 7;
    ai.attack = 1;
    ai_perception p = seen();
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 7);
    EXPECT_EQ(ai.from_state, 3);
    EXPECT_EQ(ai.changed, 1);
    EXPECT_EQ(ai.attack, 0);
    EXPECT_EQ(ai.rule_fired, 0);
}

// ---------------------------------------------------------------------------
// Choosing and flying manoeuvres

TEST(AiManoeuvre, FirstChoiceOfTheDefaultTable)
{
    // The default table's row 0 is 0, 1, 2, 3, 4, 4: the first draw mod 6.
    const struct {
        int role;
        int man;
        const char *why;
    } cases[] = {
        {1, 1, "role 1: first draw 19981, 19981 mod 6 = 1: flanking"},
        {5, 2, "role 5: first draw 18164, 18164 mod 6 = 2: charge"},
    };
    ai_tables tb;
    for (auto &c : cases) {
        ai_mech ai = unit(c.role);
        ai.state = 3;
        ai_perception p = with_target();
        ai_step(tb.t, &ai, &p, STEP);
        EXPECT_EQ(ai.man, c.man) << c.why;
        EXPECT_EQ(ai.man_jets, 0) << c.why;
        EXPECT_EQ(ai.man_elapsed, STEP * 182.0f) << c.why << ": stepped in the same step";
    }
}

TEST(AiManoeuvre, ChoicesNeedTheirAbilities)
{
    ai_tables tb;
    // A turn limit of 5 degrees never dodges: a drawn 3 becomes 2.
    uint32_t three = seed_where([](uint32_t s) { return nth_draw(s, 1) % 6 == 3; });
    ai_mech ai = attacker(-1, three);
    ai_perception p = with_target();
    p.turn_limit = 5.0f;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 2) << "a choice of 3 becomes 2 under a 5 degree turn limit";
    ai = attacker(-1, three);
    p.turn_limit = 10.0f;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 3) << "a 10 degree limit may dodge";

    // A jump without jets is drawn again.
    uint32_t four_then_two =
        seed_where([](uint32_t s) { return nth_draw(s, 1) % 6 >= 4 && nth_draw(s, 2) % 6 == 2; });
    ai = attacker(-1, four_then_two);
    p = with_target();
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 2) << "without jets the jump is drawn again";
    ai = attacker(-1, four_then_two);
    p.can_jump = 1;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 4) << "with jets, cool and skilled enough, it jumps";
    EXPECT_EQ(ai.man_jets, 1);
    ai = attacker(-1, four_then_two);
    p.target_x = 30000; // the target 90 degrees off, outside the turn limit
    p.target_z = 0;
    p.target_bearing = 90.0f;
    p.turn_limit = 60.0f;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 0) << "a jump needs the target within the turn limit";
}

TEST(AiManoeuvre, BlockedAndHighTargets)
{
    ai_tables tb;
    ai_mech ai = attacker();
    ai_perception p = with_target();
    p.blocked = 1;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 10) << "a blocked unit backs off";
    EXPECT_EQ(ai.man_collide, 1);
    EXPECT_EQ(ai.throttle, 1.0f) << "manoeuvre 10 drives at full throttle";

    // A higher target with a clear line at its height: jump up first.
    ai = attacker();
    p = with_target();
    p.can_jump = 1;
    p.target_dy = 801;
    p.jump_low_blocked = 1; // the line at the unit's height is blocked, the one at the target's clear
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 9);
    EXPECT_EQ(ai.jets, 1) << "phase 0 fires the jets";
    p.jump_blocked = 1;
    ai = attacker();
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 1) << "not when the line at the target's height is blocked too: the table's choice";

    // Units without the full rules only draw from their table.
    ai = attacker();
    ai_set_class(&ai, 2, 50);
    p = with_target();
    p.blocked = 1;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 0) << "the class table has only manoeuvre 0";
}

TEST(AiManoeuvre, SideStepPoints)
{
    // The unit faces +x (heading 90): sideways is (0, -1), ahead (1, 0).
    const struct {
        bool odd;
        float dist;
        float x, z;
        const char *why;
    } cases[] = {
        {true, 30000, 5000, -10000, "odd draw: 10000 sideways and 5000 ahead"},
        {false, 30000, 10000, 5000, "even draw: -5000 sideways and 10000 ahead"},
        {true, 3999, 0, -10000, "near the target: 10000 sideways"},
        {false, 3999, 0, 10000, "near the target: the other way"},
    };
    ai_tables tb;
    for (auto &c : cases) {
        ai_mech ai = attacker(7);
        bool odd = c.odd;
        ai.seed = seed_where([odd](uint32_t s) { return (nth_draw(s, 1) & 1) == (odd ? 1 : 0); });
        ai_perception p = with_target(c.dist);
        p.heading = 90.0f;
        ai_step(tb.t, &ai, &p, STEP);
        ASSERT_EQ(ai.man, 7) << c.why;
        EXPECT_NEAR(ai.man_point[0], c.x, 0.01f) << c.why;
        EXPECT_NEAR(ai.man_point[1], c.z, 0.01f) << c.why;
        EXPECT_EQ(ai.waypoint_count, 1) << c.why << ": the point is appended";
    }
}

TEST(AiManoeuvre, FlankSlotsByOctant)
{
    // The target stands at the origin; the unit 20,000 cm away at the given
    // bearing from it. Counters as given.
    const struct {
        float bearing, target_heading;
        int c2, c3, c5, c6;
        int slot;
        const char *why;
    } cases[] = {
        {90, 0, 0, 0, 0, 0, 2, "right side: slot 2 while free"},
        {90, 0, 1, 0, 0, 0, 3, "slot 2 taken: slot 3"},
        {90, 0, 1, 1, 0, 0, 4, "2 and 3 taken: behind"},
        {-90, 0, 0, 0, 0, 1, 5, "left side, 6 taken: slot 5"},
        {45, 0, 0, 0, 0, 0, 3, "octant 1 is always 3"},
        {-45, 0, 0, 0, 0, 0, 5, "octant 7 is always 5"},
        {90, 540, 0, 0, 0, 0, 6, "a bearing difference of -450 wraps to 270 (octant 6)"},
        {-135, 360, 0, 0, 0, 0, 6, "a difference of -495 wraps to 225 (octant 5)"},
        {170, -720, 0, 0, 0, 0, 2, "a difference of 890 wraps to 170 (octant 4)"},
    };
    ai_tables tb;
    for (auto &c : cases) {
        ai_mech ai = attacker(1);
        int32_t counters[8] = {0};
        counters[2] = c.c2;
        counters[3] = c.c3;
        counters[5] = c.c5;
        counters[6] = c.c6;
        int32_t before[8];
        std::memcpy(before, counters, sizeof before);
        ai_perception p = with_target(20000);
        float s, co;
        sim_sincosf(c.bearing * 3.1415927f / 180.0f, &s, &co);
        p.target_x = 0;
        p.target_z = 0;
        p.own_x = 20000.0f * s;
        p.own_z = 20000.0f * co;
        p.target_heading = c.target_heading;
        p.target_flank = counters;
        ai_step(tb.t, &ai, &p, STEP);
        ASSERT_EQ(ai.man, 1) << c.why;
        EXPECT_EQ(ai.man_slot, c.slot) << c.why;
        for (int k = 0; k < 8; k++) {
            EXPECT_EQ(counters[k], before[k] + (k == c.slot))
                << c.why << ": the claimed slot's counter rises";
        }
    }
}

TEST(AiManoeuvre, FlankPointAndItsCounter)
{
    ai_tables tb;
    int32_t first[8] = {0}, second[8] = {0};
    ai_mech ai = attacker(1);
    ai_perception p = with_target(20000);
    p.target_x = 1000;
    p.target_z = 20000;
    p.target_heading = 90.0f;
    p.own_x = 1000 + 20000 * 0.70710677f;
    p.own_z = 20000 + 20000 * 0.70710677f; // bearing 45 from the target: octant 7 relative to heading 90
    p.target_flank = first;
    ai_step(tb.t, &ai, &p, STEP);
    ASSERT_EQ(ai.man_slot, 5) << "octant 7: slot 5";
    // Slot 5 (-1, -1) turned by 90 degrees: (-1, 1).
    EXPECT_NEAR(ai.man_point[0], 1000 - 15000.0f, 0.05f);
    EXPECT_NEAR(ai.man_point[1], 20000 + 15000.0f, 0.05f);
    float dx = ai.man_point[0] - 1000, dz = ai.man_point[1] - 20000;
    EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 15000 * std::sqrt(2.0f), 0.1f)
        << "diagonal slots lie 15000 x sqrt 2 away";
    EXPECT_EQ(first[5], 1);
    EXPECT_EQ(ai.waypoint_count, 1);

    // The target changes; then the unit leaves the attack: the counter it
    // raised is lowered, the new target's counters are left alone.
    p.target_flank = second;
    second[5] = 3;
    ai.state = 5;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, -1);
    EXPECT_EQ(ai.last_man, 1);
    EXPECT_EQ(first[5], 0) << "lowered on the target it was raised on";
    EXPECT_EQ(second[5], 3) << "the current target's counter is not touched";
    EXPECT_EQ(ai.waypoint_count, 0) << "ending the flank thins its point away";

    // A counter reset meanwhile never goes below zero.
    ai = attacker(1);
    p.target_flank = first;
    ai_step(tb.t, &ai, &p, STEP);
    ASSERT_EQ(first[5], 1);
    first[5] = 0;
    ai.state = 5;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(first[5], 0) << "a counter never goes below zero";
}

TEST(AiManoeuvre, FlankWalksThenTurnsInPlace)
{
    // The target at the origin faces +z; the unit east of it faces north and
    // claims slot 2, the point 15,000 cm east of the target.
    ai_tables tb;
    ai_mech ai = attacker(1);
    ai_perception p = with_target(20000);
    auto place = [&p](float x) {
        p.own_x = x;
        p.own_z = 0;
        p.target_x = 0;
        p.target_z = 0;
        p.target_bearing = -90.0f;
        p.target_dist = x;
    };
    place(20000);
    ai_step(tb.t, &ai, &p, STEP);
    ASSERT_EQ(ai.man_slot, 2);
    EXPECT_EQ(ai.man_point[0], 15000.0f);
    EXPECT_EQ(ai.man_point[1], 0.0f);
    EXPECT_EQ(ai.man_moving, 0) << "5000 cm from the point: still walking";
    EXPECT_EQ(ai.turn, -819.2f) << "toward the point, due west";
    place(18000);
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man_moving, 1) << "within 4000 cm of the point and 90 degrees off the target";
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.turn, -819.2f) << "standing, it turns toward the target";
    EXPECT_EQ(ai.throttle, 0.099609375f) << "creeping while more than 5 degrees off";
    place(10000);
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man_moving, 0) << "more than 4500 cm from the point: walk back to it";
}

TEST(AiManoeuvre, ManoeuvreZeroAndItsEnd)
{
    ai_tables tb;
    ai_mech ai = attacker(0);
    ai_perception p = with_target(4499);
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, -1) << "closer than 4500 cm manoeuvre 0 ends at once";
    EXPECT_EQ(ai.last_man, 0);
    EXPECT_EQ(ai.next_man, 10) << "and forces manoeuvre 10";
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, 10);
    EXPECT_EQ(ai.next_man, -1);

    // Duration: (draw mod 5) x 182 + 1456 ticks.
    ai = attacker(0);
    uint32_t seed = ai.seed;
    p = with_target(30001);
    ai_step(tb.t, &ai, &p, STEP);
    ASSERT_EQ(ai.man, 0);
    EXPECT_EQ(ai.man_duration, static_cast<float>(nth_draw(seed, 1) % 5 * 182 + 1456));
    EXPECT_EQ(ai.throttle, 1.0f) << "30,001 cm is beyond twice the 15,000 stop distance";
    ai.man_elapsed = ai.man_duration - 1;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, -1) << "a manoeuvre ends when its time is up";
}

TEST(AiManoeuvre, JumpRisesTwentyMetres)
{
    ai_tables tb;
    ai_mech ai = attacker(4);
    ai.throttle = 0.5f;
    ai_perception p = with_target();
    p.height = 100;
    p.can_jump = 1;
    ai_step(tb.t, &ai, &p, STEP);
    ASSERT_EQ(ai.man, 4);
    EXPECT_EQ(ai.jets, 1);
    EXPECT_EQ(ai.throttle, 0.0f) << "the jump starts with throttle and turn 0 and keeps them";
    p.height = 2099;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.jets, 1) << "below the start height + 2000";
    p.height = 2100;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, -1) << "done at the start height + 2000";
    EXPECT_EQ(ai.jets, 0);
}

TEST(AiManoeuvre, JetsStopAtHeat40AndAnEndedManoeuvreDropsItsJetHold)
{
    ai_tables tb;
    const struct {
        float heat;
        bool ends;
    } cases[] = {{39.0f, false}, {40.0f, true}, {45.0f, true}};
    for (const auto &c : cases) {
        // Manoeuvre 5 jets toward a far target and holds the jets.
        ai_mech ai = attacker(5);
        ai_perception p = with_target();
        p.height = 500;
        p.fuel = 100;
        p.can_jump = 1;
        p.heat = c.heat;
        ai_step(tb.t, &ai, &p, STEP);
        EXPECT_EQ(ai.man == -1, c.ends) << "heat " << c.heat << ": the jets stop at 40";
        if (c.ends) {
            EXPECT_EQ(ai.jet_hold, 0) << "heat " << c.heat << ": the ended manoeuvre holds no jets";
        } else {
            EXPECT_EQ(ai.jet_hold, 1) << "heat " << c.heat << ": the jets are held on the way";
        }

        // Manoeuvre 9 climbs in phase 0 only below heat 40.
        ai = attacker(9);
        p = with_target();
        p.can_jump = 1;
        p.heat = c.heat;
        p.target_dy = 5000;
        p.jump_low_blocked = 1;
        ai_step(tb.t, &ai, &p, STEP);
        EXPECT_EQ(ai.man_phase == 0, !c.ends) << "heat " << c.heat << ": manoeuvre 9 stops climbing at 40";
    }
}

TEST(AiManoeuvre, KamikazeReachesItsTarget)
{
    ai_tables tb;
    ai_mech ai = attacker(6);
    ai_perception p = with_target(2000);
    p.target_range3 = 2500; // the 3-D distance decides when above 0
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.reached, 0);
    EXPECT_EQ(ai.throttle, 1.0f) << "manoeuvre 6 keeps moving";
    p.target_range3 = 2000;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.reached, 1);
    EXPECT_EQ(ai.man, -1);
}

TEST(AiManoeuvre, RunningDry)
{
    ai_tables tb;
    // A draw not divisible by 4 with jets ready: jump, then the follow-up.
    ai_mech ai = attacker(0);
    ai.seed = seed_where([](uint32_t s) { return nth_draw(s, 2) % 4 != 0; }); // draw 1 is the duration
    ai_perception p = with_target();
    p.may_run_dry = 1;
    p.out_of_weapons = 1;
    p.can_jump = 1;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.man, -1) << "a forced manoeuvre ends the running one";
    EXPECT_EQ(ai.next_man, 4);
    EXPECT_EQ(ai.jump_chain, 1);
    // The same draw at heat 45: too hot to jump away.
    ai = attacker(0);
    ai.seed = seed_where([](uint32_t s) { return nth_draw(s, 2) % 4 != 0; });
    p.heat = 45;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_NE(ai.next_man, 4) << "no jump at heat 40 or more";
    p.heat = 0;

    // Without jets, a skilled unit runs away.
    ai = attacker(0);
    p.can_jump = 0;
    p.skill = 2;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.next_man, -2);
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.state, 4) << "run away";
    EXPECT_EQ(ai.fleeing, 1);
    EXPECT_EQ(ai.attack, 0);
    EXPECT_EQ(ai.throttle, 0.0f) << "no steering object in the step it decides";
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.throttle, 1.0f) << "then full throttle";
    EXPECT_EQ(ai.turn, 819.2f) << "away from a target dead ahead: 180 degrees off, the limit";
}

// ---------------------------------------------------------------------------
// Aim, fire and look-around

TEST(AiFire, ReactionRollsAndTheFireDraw)
{
    ai_tables tb;
    for (bool player : {true, false}) {
        for (int n = 0; n < 40; n++) {
            ai_mech ai = unit();
            ai.state = 2;
            ai.attack = 1;
            ai.seed = static_cast<uint32_t>(n * 7919 + 1);
            uint32_t seed = ai.seed;
            ai_perception p = with_target();
            p.target_is_player = player;
            p.target_pitch = 75.0f;
            p.profile = 0; // two outcomes
            ai_step(tb.t, &ai, &p, STEP);
            int k = nth_draw(seed, 1) % 2;
            EXPECT_EQ(ai.react, static_cast<float>(k * 22)) << "react is the roll x 22 ticks";
            int fire = player ? k == 0 : (k == 0 && nth_draw(seed, 2) % 3 == 0);
            EXPECT_EQ(ai.fire, fire) << (player ? "the player: fire on a roll of 0"
                                                : "a unit: also a third of the time");
            uint32_t next = seed;
            for (int i = 0; i < (player ? 1 : 2); i++) {
                sim_rand(&next);
            }
            EXPECT_EQ(ai.seed, next) << "the further draw is made only for units";
            EXPECT_EQ(ai.aim_pitch, 60.0f) << "pitch is limited to 60 degrees";
        }
    }
    // Aiming more than 10 degrees off the torso rolls the delay but never fires.
    ai_mech ai = unit();
    ai.state = 2;
    ai.torso_yaw = 10.0f;
    uint32_t seed = ai.seed;
    ai_perception p = with_target();
    p.target_is_player = 1;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.fire, 0);
    sim_rand(&seed);
    EXPECT_EQ(ai.seed, seed) << "one draw for the delay only";
}

TEST(AiFire, TheLookSweepsBetweenMinusAndPlusFifty)
{
    ai_tables tb;
    ai_mech ai = unit();
    ai.state = 5;
    ai_perception p = seen();
    std::vector<float> seen_yaws;
    for (int i = 0; i < 60; i++) {
        ai_step(tb.t, &ai, &p, 1.0f); // 182 ticks: the look moves every step
        seen_yaws.push_back(ai.aim_yaw);
    }
    std::vector<float> expect;
    float a = 0, dir = 5;
    for (int i = 0; i < 60; i++) {
        a += dir;
        if (std::fabs(a) > 45) {
            dir = -dir;
        }
        expect.push_back(a);
    }
    EXPECT_EQ(seen_yaws, expect) << "5 degrees a beat: up to 50, then between -50 and 50";
    EXPECT_EQ(seen_yaws[9], 50.0f) << "reaches 50 before turning back";
    ai.state = 0;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.sweep, 0.0f) << "outside states 5 to 8 the sweep is 0";
    EXPECT_EQ(ai.aim_yaw, 0.0f);
}

// ---------------------------------------------------------------------------
// Steering and throttle

TEST(AiSteering, ThrottleByDistanceTurnAndHeat)
{
    // State 2 toward a target 20 degrees off (stop distance 10,000).
    const struct {
        float dist, prev_turn, heat;
        float throttle;
        const char *why;
    } cases[] = {
        {20001, 0, 0, 1.0f, "beyond twice the stop distance"},
        {20000, 0, 0, 819 / 1024.0f, "between once and twice"},
        {9999, 0, 0, 0.0f, "inside the stop distance"},
        {20001, 45.9f, 66, 0.5f, "a small turn: heat above 65 halves"},
        {20001, 45.9f, 65.9f, 1.0f, "heat truncated to 65 is not above 65"},
        {20001, 546.125f, 0, 659 / 1024.0f, "turning 546.125: (67108864 - 23860565) >> 16 = 659"},
        {20001, 600.0f, 0, 624 / 1024.0f, "turning 600: 624"},
        {20000, 600.0f, 70, 312 / 1024.0f, "the eased value halved by heat"},
        {20001, 1269.2f, 0, 177 / 1024.0f, "turning 1269.2 (a dodge): 177"},
        {20001, 1269.2f, 70, 0.0f, "halved below 102 gives 0"},
        {20001, 1400.0f, 0, 102 / 1024.0f, "a harder turn keeps at least 102"},
    };
    ai_tables tb;
    for (auto &c : cases) {
        ai_mech ai = unit();
        ai.state = 2;
        ai.react = 1000; // no fire roll
        ai.turn = c.prev_turn;
        ai_perception p = with_target(c.dist);
        p.target_bearing = 20.0f;
        p.heat = c.heat;
        ai_step(tb.t, &ai, &p, STEP);
        EXPECT_EQ(ai.throttle, c.throttle) << c.why;
        EXPECT_EQ(ai.turn, static_cast<float>(ai_nav_turn(20.0f))) << c.why;
    }
}

TEST(AiSteering, StatesWithoutSteering)
{
    ai_tables tb;
    for (int state : {1, 9, 10}) {
        ai_mech ai = unit();
        ai.state = state;
        ai.turn = 123.0f;
        ai_perception p = with_target();
        ai_step(tb.t, &ai, &p, STEP);
        EXPECT_EQ(ai.throttle, 0.7998046875f) << state;
        EXPECT_EQ(ai.turn, 123.0f) << state << ": the turn is left alone";
    }
    ai_mech ai = unit();
    ai.state = 5;
    ai.turn = 123.0f;
    ai.throttle = 1.0f;
    ai.man_collide = 1;
    ai_perception p = seen();
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.throttle, 0.0f) << "following without a goal: no steering object";
    EXPECT_EQ(ai.turn, 0.0f);
    EXPECT_EQ(ai.man_collide, 0);

    // State 4 runs away from the target: its bearing + 180.
    ai = unit();
    ai.state = 4;
    p = with_target();
    p.target_bearing = 150.0f;
    p.heading = 0.0f;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.throttle, 1.0f);
    EXPECT_EQ(ai.turn, static_cast<float>(ai_nav_turn(-30.0f))) << "150 + 180 wraps to -30";
}

TEST(AiSteering, DodgeAddsToTheTurn)
{
    ai_tables tb;
    ai_mech ai = attacker(3);
    uint32_t seed = ai.seed;
    ai_perception p = with_target(30000);
    p.target_bearing = 30.7f;
    ai_step(tb.t, &ai, &p, STEP);
    ASSERT_EQ(ai.man, 3);
    float dir = (nth_draw(seed, 1) & 1) ? 1.0f : -1.0f;
    EXPECT_EQ(ai.dodge_dir, dir) << "an odd draw dodges one way, an even the other";
    EXPECT_EQ(ai.turn, 546.125f + dir * 450.0f);
    EXPECT_EQ(ai.throttle, 659 / 1024.0f) << "the throttle eases by the turn without the dodge offset";
    for (int i = 0; i < 35; i++) {
        ai_step(tb.t, &ai, &p, STEP); // 36 x 18.2 ticks: one change at 546
    }
    EXPECT_EQ(ai.dodge_dir, -dir) << "every 546 ticks the dodge changes sides";
}

TEST(AiSteering, JumpTurns)
{
    ai_tables tb;
    ai_mech ai = attacker(0);
    ai_perception p = with_target();
    p.target_bearing = 100.0f; // beyond a 60 degree limit
    p.turn_limit = 60.0f;
    p.can_jump = 1;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.jump_turn, 1);
    EXPECT_EQ(ai.jets, 1) << "jumping to turn";
    p.height = 500;
    p.target_bearing = 10.0f;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.jump_turn, 1) << "in the air the jump turn goes on";
    p.height = 0;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.jump_turn, 0) << "on the ground within the limit it ends";
    EXPECT_EQ(ai.jets, 0);

    p.target_bearing = 100.0f;
    p.skill = 4;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.jump_turn, 0) << "skill 4 never starts a jump turn";
    p.skill = 1;
    p.heat = 20;
    ai_step(tb.t, &ai, &p, STEP);
    EXPECT_EQ(ai.jump_turn, 0) << "nor does a hot unit";
}

// ---------------------------------------------------------------------------
// The missile reaction

struct side_log {
    int free_side; // the side that answers free, 0 none
    std::vector<int> asked;
};

int side_test(void *context, int side)
{
    side_log *log = static_cast<side_log *>(context);
    log->asked.push_back(side);
    return side == log->free_side;
}

TEST(AiMissile, SkilledShootersNeverMakeTheTargetDodge)
{
    for (int skill : {3, 4}) {
        ai_mech ai = attacker();
        uint32_t seed = ai.seed;
        ai_perception p = seen();
        p.can_jump = 1;
        side_log log = {1, {}};
        ai_missile_warning_vkr(&ai, &p, skill, 0.0f, side_test, &log);
        EXPECT_EQ(ai.next_man, -1) << skill << ": no manoeuvre is forced";
        EXPECT_EQ(ai.dodge_forward, 0) << skill;
        EXPECT_EQ(ai.seed, seed) << skill << ": nothing is drawn";
        EXPECT_TRUE(log.asked.empty());
    }
}

TEST(AiMissile, DodgeOrJump)
{
    auto draws = [](uint32_t s, int a, int b, int c) {
        return (nth_draw(s, 1) % 3 != 0) == (a != 0) && (nth_draw(s, 2) % 3 != 0) == (b != 0) &&
               (nth_draw(s, 3) & 1) == c;
    };
    // Draws: 1st not divisible by 3 (react), 2nd not (dodge), 3rd odd: side -1.
    uint32_t dodge_left = seed_where([&](uint32_t s) { return draws(s, 1, 1, 1); });
    const struct {
        float bearing;
        int free_side;
        int next_man, forward;
        const char *why;
    } cases[] = {
        {0.0f, -1, 11, 1, "side -1 free: dodge with the jets forward"},
        {-45.0f, 1, 11, 0, "the other side free; a shooter in quadrant 3 (315 degrees) dodges sideways"},
        {30.0f, 0, 4, 0, "both sides blocked: jump instead"},
    };
    for (auto &c : cases) {
        ai_mech ai = attacker();
        ai.man = 0;
        ai.seed = dodge_left;
        ai_perception p = seen();
        p.can_jump = 1;
        side_log log = {c.free_side, {}};
        ai_missile_warning_vkr(&ai, &p, 2, c.bearing, side_test, &log);
        EXPECT_EQ(ai.next_man, c.next_man) << c.why;
        EXPECT_EQ(ai.dodge_forward, c.forward) << c.why;
        ASSERT_FALSE(log.asked.empty()) << c.why;
        EXPECT_EQ(log.asked[0], -1) << c.why << ": the drawn side first";
        if (c.free_side != -1) {
            EXPECT_EQ(log.asked, (std::vector<int>{-1, 1})) << c.why << ": then the other";
        }
    }
    // Without a side test every side is free.
    ai_mech ai = attacker(-1, dodge_left);
    ai_perception p = seen();
    p.can_jump = 1;
    ai_missile_warning_vkr(&ai, &p, 1, 0.0f, nullptr, nullptr);
    EXPECT_EQ(ai.next_man, 11);
    // A unit that is not attacking, hot or jumping does nothing.
    for (int k = 0; k < 3; k++) {
        ai = unit();
        ai.state = k == 0 ? 2 : 3;
        ai.man = k == 2 ? 4 : -1;
        ai.seed = dodge_left;
        p.heat = k == 1 ? 65.0f : 0.0f;
        ai_missile_warning_vkr(&ai, &p, 1, 0.0f, nullptr, nullptr);
        EXPECT_EQ(ai.next_man, -1) << "case " << k;
    }
}

} // namespace
