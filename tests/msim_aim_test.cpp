// Tests of aiming and targeting: the integer servos and the convergence range, the reticle ray against
// unit hulls, buildings and walls, the target pickers, inspection, the guided-weapon mark, the
// line-of-fire tests, the aim trace, and the shot hit tests against units and world parts.
#include "msim.h"
#include "msim_internal.h"

#include "kit_fs.h"
#include "msim_world_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// GoogleTest takes the first argument of TEST_F as both the fixture class and the suite name, so
// this alias gives these tests a suite of their own on the shared fixture. A suite cannot mix TEST
// and TEST_F, which is why the tests that need no state use other suite names. The fixture object
// is built anew for each test, so changes to s do not carry over between tests.
typedef sim_fixture AimTest;

// The heading of the 3-4-5 direction (3, 4) in degrees, as the pickers compute bearings.
float bearing_34()
{
    // x goes first and z second, so heading 0 is along +z and the angle grows toward +x; the
    // result here is about 36.87 degrees.
    return sim_atan2f(3.0f, 4.0f) * 57.29578f;
}

// ---- servos and the convergence range ---------------------------------------------

TEST(AimServo, StepsTowardTheGoal)
{
    // The braces of in hold the last time, the goal, the value and the duration. In the last row
    // 50000 ticks have passed of 100000, so 50000 x 48000 / 100000 = 24000 is added to 2000; the
    // product 2,400,000,000 does not fit a signed 32-bit integer.
    struct row {
        aim_servo in;
        int32_t now;
        int32_t value;
        const char *what;
    } rows[] = {
        {{10, 100, 0, 0}, 10, 0, "duration 0 with no time passed: no step (and no division by zero)"},
        {{10, 100, 0, 0}, 11, 100, "duration 0 acts as 1: one tick covers 100"},
        {{3, 7, 7, 5}, 50, 7, "at its goal the value stays"},
        {{0, 100, 0, 3}, 1, 33, "1 x 100 / 3 truncates to 33"},
        {{0, -100, 0, 3}, 1, -33, "-100 / 3 truncates toward zero"},
        {{0, 100, 0, 2}, 2, 100, "a step reaching the difference gives the goal"},
        {{0, 100, 0, 2}, 9, 100, "one passing it too"},
        {{0, 50000, 2000, 100000}, 50000, 26000, "50000 x 48000 passes 2^31 and still gives half the way"},
    };
    for (const row &r : rows) {
        // The step works on a copy, so r.in still holds the goal to compare with afterwards. The
        // result is checked twice because iservo_step both returns the value and stores it.
        aim_servo v = r.in;
        EXPECT_EQ(iservo_step(&v, r.now), r.value) << r.what;
        EXPECT_EQ(v.value, r.value) << r.what;
        EXPECT_EQ(v.t, r.now) << "the time is updated: " << r.what;
        EXPECT_EQ(v.goal, r.in.goal) << "the goal is kept: " << r.what;
    }
}

// Two servos work in a chain: A holds the measured range, set at once by a hit and otherwise
// drifting up toward 50000 over 3640 ticks, and B follows A over 36 ticks and gives the result.
// s->now is in milliseconds and a second has 182 ticks, so 100 ms are 18 whole ticks. The steps
// build on each other: each call covers the time since the one before, so reordering them changes
// the numbers.
TEST_F(AimTest, ConvergenceFollowsAHitAndDriftsBack)
{
    msim_aim r{};
    s->now = 0;
    // The zeroed record has ready 0, so this call first fills both servos and sets ready; no time
    // has passed yet, so the starting 50000 cm come back unchanged.
    EXPECT_EQ(aim_range_step(s, &r, 0, 0.0f), 50000.0f) << "first use: 500 m";
    EXPECT_EQ(r.ready, 1);
    EXPECT_EQ(r.a.duration, 3640);
    EXPECT_EQ(r.b.duration, 36);

    s->now = 100; // 18 ticks
    EXPECT_EQ(aim_range_step(s, &r, 1, 800.0f), 26000.0f) << "half of 36 ticks: half way from 500 m to 20 m";
    EXPECT_EQ(r.a.value, 2000) << "a hit at 800 cm counts as 2000";
    EXPECT_EQ(r.b.goal, 2000) << "the convergence goal is 2000 cm, not 800";

    // Both divisions truncate: A gains 18 x 48000 / 3640 = 237.4, taken as 237, and B loses 18 x
    // 23763 / 36 = 11881.5, taken as 11881, which leaves 26000 - 11881 = 14119.
    s->now = 200; // 36 ticks: A drifts 18 x 48000 / 3640 = 237 back up, B follows
    EXPECT_EQ(aim_range_step(s, &r, 0, 0.0f), 14119.0f) << "26000 + 18 x (2237 - 26000) / 36";
    EXPECT_EQ(r.a.value, 2237);

    s->now = 2000; // 364 ticks
    EXPECT_GT(aim_range_step(s, &r, 1, 1e6f), 14119.0f) << "a far hit pulls the range out again";
}

TEST_F(AimTest, ConvergenceLateInTheMission)
{
    msim_aim r{};
    // The servos of a new record count from time 0, so the first call late in a mission covers the
    // whole mission in one step. The product is -2,400,000,000; kept in 32 bits it would turn into
    // +1,894,967,296 and send the range away from the goal.
    s->now = 274726; // 50,000 ticks (4.6 minutes) since the record's time 0
    EXPECT_EQ(aim_range_step(s, &r, 1, 800.0f), 2000.0f)
        << "50000 x -48000 wraps to a positive product in 32 bits; in 64 bits the step passes the goal";
    // A comparison with NaN is false, so the floor has to be applied in a form that NaN also ends
    // in. The long first step brings the range to its goal at once, which makes that floor visible
    // in the result.
    msim_aim q{};
    EXPECT_EQ(aim_range_step(s, &q, 1, NAN), 2000.0f) << "a measured NaN counts as the 2000 cm floor";
}

// ---- the reticle ray -----------------------------------------------------------------------

TEST_F(AimTest, RayMeetsABoxHull)
{
    // The unit stands on the ground at z = 10000 and its hull is centred at height 550, the height
    // of the eye, so a level ray along +z passes through the centre.
    test_units u(s, {{0, 0, 10000}});
    // 7 is no valid result here, so the checks below can tell a written field from one left alone.
    // Meeting a unit sets the actor and puts the building to -1.
    s->reticle_actor = s->reticle_bld = 7;
    const float eye[3] = {0, 550, 0}, ahead[3] = {0, 0, 1}, back[3] = {0, 0, -1};
    float range = 0;
    ASSERT_EQ(aim_ray(s, -1, eye, ahead, &range), 1) << "the hull dead ahead";
    EXPECT_NEAR(range, 10000.0f - sqrtf(3.0f) * 100.0f, 0.01f)
        << "the hull's part sphere (half size 100, radius 173.2) is met 173.2 before its centre";
    EXPECT_EQ(s->reticle_actor, 0) << "the player's reticle holds the unit";
    EXPECT_EQ(s->reticle_bld, -1);

    EXPECT_EQ(aim_ray(s, -1, eye, back, &range), 0) << "a unit behind the eye";
    EXPECT_EQ(range, 150000.0f) << "nothing met: 150,000 cm";
    // The first index names the shooter: -1 is the player, 0 and up are units. Without this
    // exclusion a unit aiming from inside its own hull would meet itself.
    EXPECT_EQ(aim_ray(s, 0, eye, ahead, &range), 0) << "the shooter never meets itself";

    // From here on the same ray is blocked by one condition at a time. Each is undone before the
    // next is set, so a result of 0 can come only from the condition just made.
    u.units[0].loc_destroyed[2] = 1; // the centre torso, where the hull's part sits
    EXPECT_EQ(aim_ray(s, -1, eye, ahead, &range), 0) << "a destroyed location is not met";
    u.units[0].loc_destroyed[2] = 0;
    u.units[0].dead = 1;
    EXPECT_EQ(aim_ray(s, -1, eye, ahead, &range), 0) << "nor a dead unit";
    u.units[0].dead = 0;
    u.valid[0] = 0;
    EXPECT_EQ(aim_ray(s, -1, eye, ahead, &range), 0) << "nor one without a combat record";
    EXPECT_EQ(s->reticle_actor, 0) << "rays that count nothing leave the reticle alone";
}

TEST_F(AimTest, RayOfAUnitMeetsThePlayer)
{
    test_units u(s, {{0, 0, 10000}});
    test_player p(s, 0, 0);
    s->reticle_actor = 5;
    // The eye stands where unit 0 stands and looks along -z at the player at the origin, the
    // mirror image of the player's ray, so the distance is again 10000 less the sphere's radius.
    const float eye[3] = {0, 550, 10000}, back[3] = {0, 0, -1};
    float range = 0;
    EXPECT_EQ(aim_ray(s, 0, eye, back, &range), 1) << "the player's hull";
    EXPECT_NEAR(range, 10000.0f - sqrtf(3.0f) * 100.0f, 0.01f);
    EXPECT_EQ(s->reticle_actor, 5) << "only the player's own ray moves the reticle";
    s->player_unit.dead = 1;
    EXPECT_EQ(aim_ray(s, 0, eye, back, &range), 0) << "a dead player is no candidate";
}

TEST_F(AimTest, RayMeetsBuildingsAndObjects)
{
    // Box entries follow from the centre less the half size: both boxes are centred at z = 5000
    // with half size 100 and are entered at 4900. The unit at 10000 lies behind the building, so
    // it is met only if the building is missed.
    test_units u(s, {{0, 0, 10000}});
    test_world w;
    int bld = w.box(0, 0, 550, 5000, 100);       // a building between the eye and the unit
    int plain = w.box(0, 3000, 550, 5000, 100);  // an object that is no building
    w.slab(4, -2000, 2000, 0, 2000, 2000, 2100); // kind 4: no collision object, yet it blocks sight
    add_buildings(s, w, {{bld, 10}});
    s->reticle_actor = s->reticle_bld = 7;
    float range = 0;
    // This eye is already past the wall, which ends at z = 2100; from 2500 to the box at 4900 is
    // 2400.
    const float clear_eye[3] = {0, 550, 2500}, ahead[3] = {0, 0, 1};
    ASSERT_EQ(aim_ray(s, -1, clear_eye, ahead, &range), 1) << "the building takes the hit from the unit";
    EXPECT_NEAR(range, 2400.0f, 0.01f) << "its box entry";
    EXPECT_EQ(s->reticle_bld, 0);
    EXPECT_EQ(s->reticle_actor, -1);

    // The sentinels are set again because the hit above overwrote them. The wall has no collision
    // object, so the ray itself reaches the building, and it is the separate test of sight that
    // refuses the hit.
    s->reticle_actor = s->reticle_bld = 7;
    const float walled_eye[3] = {0, 550, 0};
    EXPECT_EQ(aim_ray(s, -1, walled_eye, ahead, &range), 0) << "a building behind a sight-blocking wall";
    EXPECT_EQ(s->reticle_actor, 7) << "leaves the reticle results unchanged";
    EXPECT_EQ(s->reticle_bld, 7);

    // The return value and the range answer different questions. An object that is no target gives
    // 0, yet the range still holds the distance at which it stops the ray and not the 150,000 of a
    // ray that meets nothing.
    const float side_eye[3] = {3000, 550, 2500};
    EXPECT_EQ(aim_ray(s, -1, side_eye, ahead, &range), 0) << "an object that is no building ends the ray";
    EXPECT_NEAR(range, 2400.0f, 0.01f) << "at the object";
    EXPECT_EQ(s->reticle_bld, 7) << "no hit, no reticle change";
    (void)plain;
}

// A shooter's aim ray through a unit's hull, answered again from its memo, gives what a fresh march gives
// after each change to the hull or the ray: a part hidden and shown, the unit moved, a location lost, another
// shooter's ray through the same hull in between.
TEST_F(AimTest, AimRayMemosAnswerAsAFreshMarchAfterEveryChange)
{
    test_units u(s, {{0, 0, 10000}, {3000, 0, 10000}});
    test_world w;
    w.box(0, 50000, 0, 50000, 100); // far away: a world, so that the memos have a home
    msim_set_world(s, &w.repr);
    // A reference into u.actors, so the steps change the very hull that aim_ray reads; the vector
    // must not grow while it is in use.
    mech3d_repr &hull = u.actors[0].repr;
    // The changes act on the state the earlier steps left, so the order counts: the part stays 500
    // further on after its step, and the last row expects 10500 - 173.2 = 10326.8. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct step {
        const char *what;
        void (*change)(test_units &u, mech3d_repr &hull);
        int counted;
        float range;
    } steps[] = {
        {"the first ray", [](test_units &, mech3d_repr &) {}, 1, 10000.0f - 173.2051f},
        {"the same ray again", [](test_units &, mech3d_repr &) {}, 1, 10000.0f - 173.2051f},
        {"the hull's part hidden", [](test_units &, mech3d_repr &h) { h.parts[0].hidden = 1; }, 0, 150000.0f},
        {"shown again", [](test_units &, mech3d_repr &h) { h.parts[0].hidden = 0; }, 1, 10000.0f - 173.2051f},
        {"the part 5 m further on", [](test_units &, mech3d_repr &h) { h.parts[0].pos[2] += 500; }, 1,
         10500.0f - 173.2051f},
        {"its location lost", [](test_units &u, mech3d_repr &) { u.units[0].loc_destroyed[2] = 1; }, 0, 150000.0f},
        {"the location back", [](test_units &u, mech3d_repr &) { u.units[0].loc_destroyed[2] = 0; }, 1,
         10500.0f - 173.2051f},
    };
    // The second ray runs from (3000, 550, 20000) to the hull's place at (0, 550, 10000): the
    // offset (-3000, 0, -10000) has length 10440.3, which gives the direction (-0.2873, 0,
    // -0.9578).
    const float eye[3] = {0, 550, 0}, ahead[3] = {0, 0, 1}, other_eye[3] = {3000, 550, 20000},
                towards[3] = {-0.2873478f, 0.0f, -0.9578263f};
    for (const step &st : steps) {
        st.change(u, hull);
        float range = 0, fresh = 0, other = 0;
        const int counted = aim_ray(s, -1, eye, ahead, &range);
        aim_ray(s, 1, other_eye, towards, &other); // another shooter's ray through the same hull
        // This call writes the player's range over the one in other, so the comparison below sets
        // two answers to the same ray against each other and not the ranges of two shooters.
        const int again = aim_ray(s, -1, eye, ahead, &other);
        EXPECT_EQ(again, counted) << st.what << ": asked again after another shooter";
        // The bytes are compared because a remembered answer must be identical to a computed one;
        // a tolerance would hide a memo that answers for a slightly different hull or ray.
        EXPECT_EQ(memcmp(&other, &range, sizeof range), 0) << st.what << ": the same range again";
        mesh_cache_free(s); // forgets every memo
        ASSERT_EQ(aim_ray(s, -1, eye, ahead, &fresh), counted) << st.what << ": as a fresh march";
        EXPECT_EQ(memcmp(&fresh, &range, sizeof range), 0) << st.what << ": the fresh march's range " << fresh;
        EXPECT_EQ(counted, st.counted) << st.what;
        EXPECT_NEAR(range, st.range, 0.01f) << st.what;
        aim_ray(s, -1, eye, ahead, &range); // remembered for the next step's change
    }
}

// The test has two halves. The first works out each ray in each of five rounds of hull changes
// with nothing remembered. The second asks the same rays inside firing stages, where findings are
// kept while the rounds go up and down again, and expects the same bits. A finding that outlives
// the change it depended on shows up as a difference.
TEST_F(AimTest, AFiringStageAnswersAsFreshRaysOutsideIt)
{
    test_units u(s, {{0, 0, 10000}, {3000, 0, 10000}, {-2000, 0, 6000}, {1500, 0, 4000}, {800, 0, 12000}});
    test_world w;
    w.box(0, 50000, 0, 50000, 100); // far away: a world, so that the stage has a home
    msim_set_world(s, &w.repr);
    // Rays of every shooter toward the units, some wide of them, the same list in every round.
    struct ray {
        int shooter;
        float eye[3], dir[3];
    };
    std::vector<ray> rays;
    // A fixed seed and 32-bit unsigned arithmetic, which wraps by definition, give the same rays
    // in each run, so a ray number in a failure message can be looked up again.
    uint32_t seed = 12345;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        // The shift drops the lowest bits, which repeat quickly in a generator of this kind. The
        // 16 bits kept run from 0 to 65535, so both lo and hi can be reached.
        return lo + (hi - lo) * static_cast<float>((seed >> 8) & 0xffff) / 65535.0f;
    };
    for (int i = 0; i < 240; i++) {
        ray r;
        // Six rays in a row come from the six shooters -1 to 4. The second half relies on this
        // when it takes rays in groups of six as one ray a shooter.
        r.shooter = i % 6 - 1;
        r.eye[0] = next(-3000, 4000);
        r.eye[1] = next(300, 900);
        r.eye[2] = next(-2000, 2000);
        // The six rays of a group share a target, i / 6 modulo 5. Ray 13, for example, has shooter
        // 0 and target unit 2. In each group one shooter is the target itself, which its own ray
        // must not meet.
        const auto &at = u.actors[static_cast<size_t>(i / 6) % u.actors.size()].repr.origin;
        // The aim point strays up to 160 to the side and in height. In a corner that is 226 from
        // the centre, beyond the hull sphere's 173.2, so the list holds both hits and misses.
        float d[3] = {static_cast<float>(at[0]) + next(-160, 160) - r.eye[0], 550.0f + next(-160, 160) - r.eye[1],
                      static_cast<float>(at[2]) - r.eye[2]};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int a = 0; a < 3; a++) {
            r.dir[a] = d[a] / len;
        }
        rays.push_back(r);
    }
    // Round k makes the first k of these changes (and undoes the others).
    static const char *const what[] = {"as placed", "a part of unit 1 hidden", "unit 2's part 3 m aside",
                                       "unit 3 dead", "unit 0 lost a location"};
    const int n_rounds = 5;
    // The original position is kept so that set_round can write absolute values; adding 300 at
    // each call would push the part further with every visit.
    const int32_t x2 = u.actors[2].repr.parts[0].pos[0];
    // The state follows from k alone and not from the round before, so rounds can be visited in
    // any order. For k = 3 the part is hidden, the other part moved and unit 3 dead, while unit 0
    // keeps its location.
    auto set_round = [&u, x2](int k) {
        u.actors[1].repr.parts[0].hidden = k >= 1;
        u.actors[2].repr.parts[0].pos[0] = x2 + (k >= 2 ? 300 : 0);
        u.units[3].dead = k >= 3;
        u.units[0].loc_destroyed[2] = k >= 4;
    };
    // The answers of fresh rays (every memo and note forgotten before each) in each round.
    std::vector<std::vector<int>> counted(n_rounds, std::vector<int>(rays.size()));
    std::vector<std::vector<float>> range(n_rounds, std::vector<float>(rays.size()));
    int met = 0;
    for (int k = 0; k < n_rounds; k++) {
        set_round(k);
        for (size_t i = 0; i < rays.size(); i++) {
            // Everything remembered is dropped before each single ray and not once a round, so
            // that no reference answer can lean on another ray's findings.
            mesh_cache_free(s);
            counted[k][i] = aim_ray(s, rays[i].shooter, rays[i].eye, rays[i].dir, &range[k][i]);
            // The total runs over 5 x 240 = 1200 answers and feeds the two bounds at the end of
            // the test.
            met += counted[k][i];
        }
    }
    // In firing stages that keep what they found from stage to stage: each shooter's ray of a group (one
    // ray a shooter, as in a step) twice, once a stage, after each change made and undone again; and a
    // last time outside a stage.
    const int order[] = {0, 1, 2, 3, 4, 3, 2, 1, 0};
    for (size_t g = 0; g < rays.size() / 6; g++) {
        // Passes 0 to 17 make two stages for each of the nine entries of order, so a state is
        // asked once after the change and once more unchanged. Pass 18 runs outside a stage, and
        // 18 / 2 % 9 = 0 takes it back to round 0.
        for (int pass = 0; pass < 19; pass++) {
            const int k = order[pass / 2 % 9];
            set_round(k);
            const bool staged = pass < 18;
            if (staged) {
                // The stage opens after set_round, so the hulls do not change between its begin
                // and its end. A number other than 0 is what marks a running stage.
                aim_stage_begin(s);
                ASSERT_NE(aim_stage_of(s), 0u);
            }
            for (size_t i = g * 6; i < g * 6 + 6; i++) {
                float r = 0;
                const int c = aim_ray(s, rays[i].shooter, rays[i].eye, rays[i].dir, &r);
                EXPECT_EQ(c, counted[k][i]) << what[k] << ", pass " << pass << ", ray " << i;
                EXPECT_EQ(memcmp(&r, &range[k][i], sizeof r), 0)
                    << what[k] << ", pass " << pass << ", ray " << i << ": " << r << " against a fresh "
                    << range[k][i];
            }
            // The last pass gets here without a begin, so ending must also work when no stage is
            // open and must still leave the number at 0.
            aim_stage_end(s);
            EXPECT_EQ(aim_stage_of(s), 0u) << "no stage after its end";
        }
    }
    // These bounds keep the comparison meaningful: between 301 and 899 of the 1200 answers must be
    // hits. A list in which all rays missed would pass the checks above without testing the hulls.
    EXPECT_GT(met, 300) << "many rays meet a unit";
    EXPECT_LT(met, 5 * 240 - 300) << "and many pass them";
}

// ---- pickers -------------------------------------------------------------------------------

// Units on integer 3-4-5 positions around the player at the origin.
struct picker_units : test_units {
    // The friendly, the dead and the unarmed unit stand 1000, 500 and 50 from the player, nearer
    // than any enemy that counts. If a picker of the nearest forgot one of these rules, that unit
    // would win at once.
    explicit picker_units(msim_state *s)
        : test_units(s, {{3000, 0, 4000},      // 0: 5000 away at the 3-4-5 bearing
                         {-4000, 0, 3000},     // 1: 5000 away too, to the left
                         {600, 0, 800},        // 2: friendly
                         {300, 0, 400},        // 3: dead
                         {30, 0, 40},          // 4: unarmed
                         {6000, 0, 8000},      // 5: 10000 away, same bearing as 0
                         {120000, 0, 160000}}) // 6: 200000 away, beyond the weapons' 101,920
    {
        for (int k = 0; k < 7; k++) {
            if (k != 4) {
                arm(k);
            }
        }
        actors[2].friendly = 1;
        units[3].dead = 1;
        actors[1].alliance = 2; // neutral units count
        // This one weapon gives the player the longest range of 101,920 that the tests below work
        // with: unit 5 at 10000 lies inside it and unit 6 at 200000 outside.
        s->player_unit.weapons[0].kind = 22;
        s->player_unit.weapon_count = 1;
    }
};

TEST_F(AimTest, NearestEnemyLaterEqualWins)
{
    picker_units u(s);
    float d = 0;
    EXPECT_EQ(msim_nearest_enemy(s, &d), 1) << "units 0 and 1 both 5000 away: the later one";
    EXPECT_EQ(d, 5000.0f);
    // Each winner is taken out by clearing its combat record and stays out, so the calls go down
    // the list of candidates: 1, then 0, then 5, then none.
    u.valid[1] = 0;
    EXPECT_EQ(msim_nearest_enemy(s, &d), 0) << "a unit without a combat record is skipped";
    u.valid[0] = 0;
    EXPECT_EQ(msim_nearest_enemy(s, &d), 5);
    u.valid[5] = 0;
    EXPECT_EQ(msim_nearest_enemy(s, &d), -1) << "unit 6 lies beyond the player's longest range";
    EXPECT_EQ(d, 101920.0f) << "the distance then holds the range";
}

// The choice goes by the angle to the heading and not by distance. Units 0, 5 and 6 lie on one
// bearing, so among them the later one wins, and the cone's width decides whether unit 6 is in the
// running at all.
TEST_F(AimTest, AimTargetConeRules)
{
    picker_units u(s);
    const float h = bearing_34();
    float d = -1;
    EXPECT_EQ(msim_aim_target(s, h, 10.0f, &d), 5)
        << "a 10-degree cone keeps to the weapon range: of 0 and 5 on the bearing the later";
    EXPECT_EQ(d, 10000.0f);
    EXPECT_EQ(msim_aim_target(s, h, 3.0f, &d), 6) << "a 3-degree cone ignores the range: unit 6, later again";
    EXPECT_EQ(d, 200000.0f);
    // atan2(-4000, 3000) is -53.13 degrees. The same offset of 3.13 is inside the 10-degree cone
    // here and just outside the 3-degree cone below.
    EXPECT_EQ(msim_aim_target(s, -50.0f, 10.0f, &d), 1) << "unit 1 at -53.13 degrees is 3.13 off";
    EXPECT_EQ(d, 5000.0f);
    // The distance is put back to -1, since otherwise the 5000 of the call before could not be
    // told from a value written by this one.
    d = -1;
    EXPECT_EQ(msim_aim_target(s, -50.0f, 3.0f, &d), -1) << "outside a 3-degree cone";
    EXPECT_EQ(d, -1.0f) << "no target leaves the distance alone";
    EXPECT_EQ(msim_aim_target(s, h + 360.0f, 3.0f, &d), 6) << "headings are compared after wrapping";
    EXPECT_EQ(msim_aim_target(s, h + 1.0f, 10.0f, &d), 5) << "the narrowest wins over a wider later one";
}

TEST_F(AimTest, PickersSkipAUnitOnThePlayer)
{
    test_units u(s, {{0, 0, 0}});
    u.arm(0);
    s->player_unit.weapons[0].kind = 22;
    s->player_unit.weapon_count = 1;
    float d = -1;
    // A cone of 180 degrees takes in any bearing, so only the distance rule can refuse this unit.
    EXPECT_EQ(msim_aim_target(s, 0.0f, 180.0f, &d), -1) << "the aim lock needs at least 1 cm";
    EXPECT_EQ(msim_nearest_enemy(s, &d), 0) << "the nearest enemy does not";
    EXPECT_EQ(d, 0.0f);
}

TEST_F(AimTest, AimThingNearestStandingBuildingInTheCone)
{
    test_world w;
    int near = w.box(0, 3000, 0, 4000, 100);
    int mid = w.box(0, 30000, 0, 40000, 100);
    int far = w.box(0, 120000, 0, 160000, 100); // 200000 away, past 182,000
    int left = w.box(0, -4000, 0, 3000, 100);
    // The building indexes follow this list and not the order of the parts: left is 0, far 1, mid
    // 2 and near 3. Below, w[near] takes a part index while s->bld[2] takes a building index.
    add_buildings(s, w, {{left, 5}, {far, 5}, {mid, 5}, {near, 5}});
    const float h = bearing_34();
    float d = 0;
    EXPECT_EQ(msim_aim_thing(s, h, 5.0f, &d), 3) << "the nearest in the cone";
    EXPECT_EQ(d, 5000.0f);
    w[near].hidden = 1;
    EXPECT_EQ(msim_aim_thing(s, h, 5.0f, &d), 2) << "a hidden model is skipped";
    EXPECT_EQ(d, 50000.0f);
    s->bld[2].hp = 0;
    EXPECT_EQ(msim_aim_thing(s, h, 5.0f, &d), -1) << "a destroyed one too, and the far one is out of reach";
    EXPECT_EQ(d, 1e30f) << "no building: 1e30";
}

// ---- inspection ----------------------------------------------------------------------------

TEST_F(AimTest, InspectUnits)
{
    // The first two units stand on either side of the limit 450 + 20000 = 20450, which is itself
    // already too far. The third is 20000 away, and its body of 1000 moves its limit to 21000.
    test_units u(s, {{20449, 0, 0}, {20450, 0, 0}, {0, 0, 20000}});
    u.body[2] = 1000;
    // The results are 1 for inspected now, 2 for too far, 3 for inspected before and 0 for nothing
    // to inspect. The second row depends on the first, whose call sets the flag it finds.
    struct row {
        int unit, want;
        uint8_t visited_after;
        const char *what;
    } rows[] = {
        {0, 1, 1, "20449 is inside 450 + 20000"},
        {0, 3, 1, "already inspected"},
        {1, 2, 0, "20450 is not"},
        {2, 1, 1, "a larger body reaches further"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(msim_inspect(s, r.unit, -1), r.want) << r.what;
        EXPECT_EQ(u.visited[r.unit], r.visited_after) << r.what;
    }
    // The flags belong to the vector in u and s only points at them, so the pointer can be taken
    // away for one call and put back for the next.
    s->visited = nullptr;
    EXPECT_EQ(msim_inspect(s, 1, -1), 0) << "without the visited flags";
    s->visited = u.visited.data();
    EXPECT_EQ(msim_inspect(s, 3, -1), 0) << "no unit 3 and no building";
    EXPECT_EQ(msim_inspect(s, -1, 0), 0) << "no building table";
}

TEST_F(AimTest, InspectBuildings)
{
    test_world w;
    int near = w.box(0, 20100, 0, 0, 100);
    int far = w.box(0, 0, 0, -20200, 100);
    add_buildings(s, w, {{near, 5}, {far, 5}});
    // The variable turns on a dump line on standard output. The captured text is compared whole,
    // so the test fixes the line's format as well as its numbers.
    kit_setenv("KZ7_STATE_DUMP", "1");
    // GoogleTest allows one capture of standard output at a time, so each capture has to be
    // fetched before the next begins. That holds even for the third call below, whose text is not
    // looked at.
    testing::internal::CaptureStdout();
    int first = msim_inspect(s, -1, 0);
    std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 1) << "20100 away, inside 20000 + the model's reach of 173";
    EXPECT_EQ(dump, "INSPECT_THING d=20100 r=20173\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(msim_inspect(s, -1, 0), 3) << "already inspected";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no dump line for an inspected building";
    testing::internal::CaptureStdout();
    EXPECT_EQ(msim_inspect(s, -1, 1), 2) << "20200 is beyond 20173";
    testing::internal::GetCapturedStdout();
    // The environment belongs to the whole process, so a variable left set would switch the dump
    // on for tests that run later.
    kit_unsetenv("KZ7_STATE_DUMP");
    EXPECT_EQ(s->bld[0].visited, 1);
    EXPECT_EQ(s->bld[1].visited, 0) << "too far leaves the flag";
    EXPECT_EQ(msim_inspect(s, -1, 2), 0) << "past the buildings";
    EXPECT_EQ(msim_inspect(s, -1, -1), 0);
}

// ---- the guided-weapon mark ----------------------------------------------------------------

TEST_F(AimTest, DrixLockNeedsAMarkedLivingTarget)
{
    // Unit 0 is marked and alive. The other three each fail in one way: unit 1 is marked but dead,
    // unit 2 alive but not marked, unit 3 marked but without a combat record.
    test_units u(s, {{0, 0, 1000}, {0, 0, 2000}, {0, 0, 3000}, {0, 0, 4000}});
    s->player_unit.drix_tagged = 1;
    u.units[0].drix_tagged = 1;
    u.units[1].drix_tagged = 1;
    u.units[1].dead = 1;
    u.units[3].drix_tagged = 1;
    u.valid[3] = 0;
    // Target -1 is the player and -2 no target. The player is marked here, so in the row with kind
    // -1 only the kind can be the reason for 0.
    struct row {
        int kind, target, want;
        const char *what;
    } rows[] = {
        {0, -1, 1, "the marked player"},
        {0, 0, 1, "a marked unit"},
        {4, 0, 0, "a weapon that is not guided"},
        {35, 0, 0, "a kind past the table"},
        {-1, -1, 0, "no kind"},
        {0, 1, 0, "a dead unit"},
        {0, 2, 0, "a unit not marked"},
        {0, 3, 0, "a unit without a combat record"},
        {0, 4, 0, "past the units"},
        {0, -2, 0, "no target"},
        {34, 0, 1, "the last guided row"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(vkr_drix_lock(s, r.kind, r.target), r.want) << r.what;
    }
    s->player_unit.dead = 1;
    EXPECT_EQ(vkr_drix_lock(s, 0, -1), 0) << "a dead player";
}

// ---- centres and lines of fire -------------------------------------------------------------

TEST_F(AimTest, BodyCentres)
{
    test_units u(s, {{100, 40, 200}, {300, 0, 400}});
    u.centre[1] = 700;
    // NaN stands for a unit without an altitude of its own, so unit 0 takes the ground form and
    // unit 1 the form with jet_y alone.
    std::vector<float> alt = {NAN, 900.0f};
    s->altitude = alt.data();
    u.units[1].jet_y = 900;
    s->player_unit.jet_y = 10;
    s->player[0] = 5;
    s->player[2] = 6;
    EXPECT_EQ(unit_centre_y(s, 0), 590.0f) << "jet_y + centre_height";
    EXPECT_EQ(unit_centre_y(s, 1), 900.0f) << "a unit with an altitude: jet_y alone";
    EXPECT_EQ(unit_centre_y(s, -1), 560.0f) << "the player";
    EXPECT_EQ(unit_centre_y(s, 2), 0.0f) << "past the units";
    float c[3];
    // unit_centre does not look at the altitude: 900 + 700 = 1600 for the same unit whose centre
    // unit_centre_y puts at 900. Code that needs one of the two heights cannot take the other in
    // its place.
    unit_centre(s, 1, c);
    EXPECT_EQ(c[0], 300.0f);
    EXPECT_EQ(c[1], 1600.0f) << "the full form always adds centre_height";
    EXPECT_EQ(c[2], 400.0f);
    unit_centre(s, -1, c);
    EXPECT_EQ(c[1], 560.0f);
    EXPECT_EQ(c[2], 6.0f);
    s->centre_height = nullptr;
    EXPECT_EQ(unit_centre_y(s, 0), 590.0f) << "550 without the array";
    // alt is destroyed when the test body ends, while s lives on into the fixture's teardown, so
    // the pointer to it is cleared first.
    s->altitude = nullptr;
}

// The results are 1 for a clear line to the player, 0 for another unit in the way, -1 for a wall
// and -2 for an index without a usable unit. Obstacles are removed or added one after another, so
// each call depends on the state the earlier ones left.
TEST_F(AimTest, FireLineToThePlayer)
{
    test_units u(s, {{0, 0, 10000}, {0, 0, 5000}, {2200, 0, 5000}});
    test_player p(s, 0, 0);
    u.valid[2] = 0;
    EXPECT_EQ(msim_test_fire_line(s, 0), 0) << "unit 1 stands in the line";
    EXPECT_EQ(msim_test_fire_line(s, 1), 1) << "unit 1 sees the player itself";
    u.units[1].dead = 1;
    EXPECT_EQ(msim_test_fire_line(s, 0), 0) << "a wreck still stands in the way";
    // Death alone does not clear the line, but a unit without a combat record no longer counts. It
    // stays out for the wall test, so that the wall is the only obstacle left there.
    u.valid[1] = 0;
    EXPECT_EQ(msim_test_fire_line(s, 0), 1) << "nothing but the player";
    test_world w;
    w.slab(0, -1000, 1000, 0, 2000, 7000, 7200);
    msim_set_world(s, &w.repr);
    EXPECT_EQ(msim_test_fire_line(s, 0), -1) << "a wall in the line of sight";
    EXPECT_EQ(msim_test_fire_line(s, 2), -2) << "a unit without a combat record";
    EXPECT_EQ(msim_test_fire_line(s, 3), -2) << "past the units";
    EXPECT_EQ(msim_test_fire_line(s, -1), -2) << "the player is no unit";
}

TEST_F(AimTest, TestShotThroughHulls)
{
    test_units u(s, {{0, 0, 10000}, {2100, 0, 6000}});
    // Moved to x = 0, this hull lies on the segment at z = 6000, in front of unit 0. Had it been
    // tested it would win with a fraction of about 0.29, so the expected 0.4913 of unit 0 shows
    // that the origin's distance was checked first.
    u.actors[1].repr.parts[0].pos[0] = 0; // its hull reaches the line, its origin stands 2100 off
    const float start[3] = {0, 550, 0}, move[3] = {0, 0, 20000};
    int unit = 7, group = 7;
    float f = 0;
    EXPECT_EQ(msim_test_shot(s, start, move, &unit, &group, &f), 1);
    EXPECT_EQ(unit, 0) << "a unit whose origin is over 20 m off the segment is not tested";
    // The group of the centre torso is 3 although its index in loc_destroyed is 2; group 0 is what
    // a miss reports.
    EXPECT_EQ(group, 3) << "the centre torso";
    EXPECT_NEAR(f, (10000.0f - sqrtf(3.0f) * 100.0f) / 20000.0f, 1e-6f);
    // On a miss the outputs are still written, with unit -2 and group 0 in place of the 7s. A
    // fraction of 2 lies past the end of the move, so it cannot be mistaken for a hit.
    const float away[3] = {0, 0, -20000};
    EXPECT_EQ(msim_test_shot(s, start, away, &unit, &group, &f), 0);
    EXPECT_EQ(unit, -2) << "no unit";
    EXPECT_EQ(group, 0);
    EXPECT_EQ(f, 2.0f) << "the fraction stays 2";
}

// ---- shot hit tests ------------------------------------------------------------------------

TEST_F(AimTest, ShotObjectsByKind)
{
    // The same box of half size 100 at z = 5000 is used for the kinds, so only the test shape
    // differs: the sphere is met at (5000 - 173.2) / 10000 = 0.4827 and the box or its faces at
    // 4900 / 10000 = 0.49.
    struct row {
        int kind;
        float want; // fraction; -1 none
        const char *what;
    } rows[] = {
        {3, (5000.0f - sqrtf(3.0f) * 100.0f) / 10000.0f, "kind 3 is met on its sphere"},
        {0, 0.49f, "kind 0 at its box entry"},
        {1, 0.49f, "kind 1 likewise"},
        {2, 0.49f, "kind 2 on its faces"},
        {7, 0.49f, "kind 7 likewise"},
    };
    const float start[3] = {0, 0, 0}, move[3] = {0, 0, 10000};
    for (const row &r : rows) {
        test_world w;
        w.box(r.kind, 0, 0, 5000, 100);
        msim_set_world(s, &w.repr);
        // The fraction is an input as well: only a hit nearer than the value passed in counts. 1
        // admits the whole move, while 0.3 below ends the search before the box and must come back
        // unchanged.
        float f = 1.0f;
        int part = -1;
        ASSERT_EQ(shot_objects(s, start, move, &f, &part), 1) << r.what;
        EXPECT_NEAR(f, r.want, 1e-5f) << r.what;
        EXPECT_EQ(part, 0) << r.what;
        float g = 0.3f;
        EXPECT_EQ(shot_objects(s, start, move, &g, &part), 0) << "not nearer than 0.3: " << r.what;
        EXPECT_EQ(g, 0.3f) << r.what;
        w[0].hidden = 1;
        f = 1.0f;
        EXPECT_EQ(shot_objects(s, start, move, &f, &part), 0) << "a hidden part is never met: " << r.what;
        // w dies at the end of each round while s is used again, so the collision model built from
        // it is released here.
        msim_world_free(s);
    }
}

TEST_F(AimTest, ShotObjectsNearestOfStaticAndMoving)
{
    test_world w;
    // The three parts stand in one line at 3000, 6000 and 8000, with the moving one nearest. Each
    // call thus shows whether the nearer parts were left out for the right reason.
    int wall = w.box(0, 0, 0, 6000, 100);
    int house = w.box(2, 0, 0, 8000, 100);
    int lift = w.box(0, 0, 0, 3000, 100, 1); // moved by a path
    add_buildings(s, w, {{house, 4}});
    const float start[3] = {0, 0, 0}, move[3] = {0, 0, 10000};
    float f = 1.0f;
    int part = -1;
    ASSERT_EQ(shot_objects(s, start, move, &f, &part), 1);
    EXPECT_EQ(part, wall) << "without animated objects moving parts are not tested";
    // Only the presence of the animated-object list is read here; it is never followed.
    int stand_in = 0;
    s->paths = reinterpret_cast<world3d_paths *>(&stand_in);
    f = 1.0f;
    EXPECT_EQ(shot_objects(s, start, move, &f, &part), 1);
    EXPECT_EQ(part, lift) << "the moving part is nearer";
    EXPECT_NEAR(f, 0.29f, 1e-5f);
    s->paths = nullptr;
    w[wall].hidden = 1;
    f = 1.0f;
    EXPECT_EQ(shot_objects(s, start, move, &f, &part), 1);
    EXPECT_EQ(part, house) << "past the hidden wall: the building";
    s->bld[0].hp = 0;
    f = 1.0f;
    EXPECT_EQ(shot_objects(s, start, move, &f, &part), 0) << "a destroyed building is never met";
    const float none[3] = {0, 0, 0};
    EXPECT_EQ(shot_objects(s, start, none, &f, &part), 0) << "a zero move";
}

// A moving part's remembered box and face radius, placing after placing (moved,
// turned, given a matrix, moved back, and a ground grid whose faces share their
// vertices): the bits part_box gives and the largest distance to a vertex its
// faces name, measured here vertex by vertex.
TEST_F(AimTest, AMovingPartsBoxAndFaceRadiusFollowItsPlacing)
{
    test_world w;
    const int lift = w.box(2, 400, 300, 3000, 250, 1);
    std::vector<int32_t> h;
    for (int k = 0; k <= 6; k++) {
        for (int i = 0; i <= 6; i++) {
            // The 7 x 7 heights belong to the 6 x 6 cells. Since 5 and 7 share no factor, the
            // seven points of a row take the seven heights 0 to 120 in some order, which makes the
            // faces uneven.
            h.push_back(((i * 5 + k * 3) % 7) * 20);
        }
    }
    test_part plate;
    plate.obj = kit_wtb_grid("KPLATE", 6, 6, 300, h);
    plate.kind = 5;
    plate.moving = 1;
    plate.pos[0] = -2000;
    const int grid = w.add(plate);
    msim_set_world(s, &w.repr);
    struct placing {
        const char *what;
        void (*place)(mech3d_part &);
    };
    // The placings act on top of each other: the part is still moved when it is turned, and still
    // turned when it gets the matrix. The last one undoes all of them, so a box remembered from an
    // earlier placing would be wrong in the steps between. The matrix is a plain turn, since 0.8 x
    // 0.8 + 0.6 x 0.6 = 1.
    const placing placings[] = {
        {"as built", [](mech3d_part &) {}},
        {"moved", [](mech3d_part &p) { p.pos[0] += 777; p.pos[1] -= 31; }},
        {"turned", [](mech3d_part &p) { p.yaw = 37.5f; }},
        {"given a matrix",
         [](mech3d_part &p) {
             const float m[9] = {0.8f, 0.0f, -0.6f, 0.0f, 1.0f, 0.0f, 0.6f, 0.0f, 0.8f};
             memcpy(p.matrix, m, sizeof m);
             p.has_matrix = 1;
         }},
        {"moved back", [](mech3d_part &p) { p.has_matrix = 0; p.yaw = 0.0f; p.pos[0] -= 777; p.pos[1] += 31; }},
    };
    for (const placing &pl : placings) {
        for (int part : {lift, grid}) {
            pl.place(w[part]);
            float lo[3], hi[3], want_lo[3], want_hi[3];
            // The remembered box is asked for only after the part is placed and is set against
            // part_box, which works from the part itself; the bits must agree, not just the values
            // within a tolerance.
            ASSERT_EQ(part_box_cached(s, part, lo, hi), 0) << pl.what;
            ASSERT_EQ(part_box(&w[part], want_lo, want_hi), 0) << pl.what;
            EXPECT_EQ(memcmp(lo, want_lo, sizeof lo), 0) << pl.what << ", part " << part << ": part_box's low corner";
            EXPECT_EQ(memcmp(hi, want_hi, sizeof hi), 0) << pl.what << ", part " << part << ": part_box's high corner";
            // About the box's centre (as the shot tests ask), and about points off it
            // (one inside, one outside) where a single vertex is the farthest.
            const float centres[3][3] = {{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f},
                                         {lo[0] + 10.0f, lo[1] + 3.0f, hi[2] - 40.0f},
                                         {hi[0] + 500.0f, lo[1] - 90.0f, lo[2] + 200.0f}};
            for (const float *c : centres) {
                const wtb_object &o = w[part].model.objects[0];
                float far = 0.0f;
                // The walk goes through the faces and not the vertex list, so a vertex no face
                // names does not count, and at most eight corners of a face are read. Vertices
                // shared by several faces come up repeatedly, which does not change a maximum.
                for (int f = 0; f < o.nfaces; f++) {
                    for (int k = 0; k < o.faces[f].count && k < 8; k++) {
                        const wtb_vertex &v = o.vertices[o.faces[f].index[k]];
                        float at[3];
                        part_vertex(&w[part], v.x, v.y, v.z, at);
                        far = std::max(far, dist3(at, c));
                    }
                }
                const float r = mesh_face_radius(s, part, c);
                EXPECT_EQ(memcmp(&r, &far, sizeof r), 0)
                    << pl.what << ", part " << part << ": face radius " << far << ", not " << r;
                // The second call with the same centre must give the first one's answer, whether
                // it is worked out again or remembered.
                EXPECT_EQ(mesh_face_radius(s, part, c), r) << pl.what << ": asked again";
            }
        }
    }
}

// The nearest static part as a scan of every grid cell under the segment's covering rectangle finds it, row
// by row and object by object, each part once: of two parts met at the same fraction the one scanned first.
int scan_covering_cells(msim_state *s, const float start[3], const float move[3], float *fraction, int *part)
{
    const msim_terrain *t = s->terrain;
    // Positions outside the grid are clamped to its border cells. The negated comparison also
    // sends NaN to cell 0, and the limits are tested before the conversion because turning a float
    // out of range into an int is undefined. With origin -100 and cell 5000, x = 5400 gives 1.1
    // and so cell 1.
    auto cell_of = [](float v, float origin, float cell, int n) {
        const float f = std::floor((v - origin) / cell);
        return !(f >= 0.0f) ? 0 : (f > static_cast<float>(n - 1) ? n - 1 : static_cast<int>(f));
    };
    const float ex = start[0] + move[0], ez = start[2] + move[2];
    const int x0 = cell_of(std::min(start[0], ex), t->origin_x, t->cell, t->grid_w);
    const int x1 = cell_of(std::max(start[0], ex), t->origin_x, t->cell, t->grid_w);
    const int z0 = cell_of(std::min(start[2], ez), t->origin_z, t->cell, t->grid_h);
    const int z1 = cell_of(std::max(start[2], ez), t->origin_z, t->cell, t->grid_h);
    const float len = std::sqrt((move[0] * move[0] + move[1] * move[1]) + move[2] * move[2]);
    // A part that spans several cells is listed in each of them. It is tested where the scan first
    // finds it, and that place decides its rank among equals.
    std::vector<bool> seen(static_cast<size_t>(s->world_parts->part_count), false);
    // The search starts from the caller's fraction, so this scan follows the same rule as
    // shot_objects: only a nearer part counts, and without one both outputs stay as they were.
    float best = *fraction;
    int found = -1;
    for (int cz = z0; cz <= z1; cz++) {
        for (int cx = x0; cx <= x1; cx++) {
            const msim_cell *c = &t->cells[cx + static_cast<size_t>(cz) * t->grid_w];
            for (int i = 0; i < c->count; i++) {
                const msim_cobj *o = &t->cobjs[c->items[i]];
                if (seen[static_cast<size_t>(o->part)]) {
                    continue;
                }
                seen[static_cast<size_t>(o->part)] = true;
                const float sph[4] = {o->centre[0], o->centre[1], o->centre[2], o->radius};
                // The stored box alternates low and high for each axis, so the even entries make
                // up the low corner and the odd ones the high corner.
                const float lo[3] = {o->box[0], o->box[2], o->box[4]}, hi[3] = {o->box[1], o->box[3], o->box[5]};
                float f;
                // The strict comparison keeps the part found first when a later one is met at the
                // same fraction. With <= the last one would win and ties would come out
                // differently.
                if (shot_one(s, o->part, sph, lo, hi, start, move, len, &f) && f < best) {
                    best = f;
                    found = o->part;
                }
            }
        }
    }
    if (found >= 0) {
        *fraction = best;
        *part = found;
    }
    return found >= 0;
}

// Shots and aim rays see only the cells they cross, yet meet the part a scan of every covered cell meets, bit
// for bit: boxes, faces, and spheres that reach past their box into cells the segment crosses alone, long
// aim rays over the whole grid, rays along an axis, and ties (pairs of parts in one place, starts inside).
TEST_F(AimTest, ShotObjectsMeetWhatAScanOfEveryCoveredCellMeets)
{
    test_world w;
    uint32_t x = 12345;
    auto next = [&](int range) {
        x = x * 1103515245u + 12345u;
        return static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(range));
    };
    // Kind 3 appears twice in the six, so a third of the sixty parts are spheres. They are also
    // larger, with half sizes up to 2699 against 1099, to reach past their boxes into neighbouring
    // cells.
    const int kinds[] = {0, 1, 2, 3, 7, 3};
    for (int i = 0; i < 60; i++) {
        const int kind = kinds[i % 6];
        const int32_t half = 200 + next(kind == 3 ? 2500 : 900);
        const int32_t px = next(32000), py = next(400), pz = next(32000);
        w.box(kind, px, py, pz, half);
        // i = 0, 10, 20, 30, 40 and 50 each add a twin, which makes 66 parts. Two parts at one
        // place are met at the same fraction, so the order in which they are tested decides the
        // result.
        if (i % 10 == 0) {
            w.box(kind == 3 ? 0 : kind, px, py, pz, half); // a twin in the same place
        }
    }
    msim_set_world(s, &w.repr);
    // The scan reads the terrain and its cells without checking them, so the test has to stop here
    // if there is no grid.
    ASSERT_TRUE(s->terrain && s->terrain->cells) << "a collision model with its grid";
    ASSERT_GE(s->terrain->grid_w * s->terrain->grid_h, 36) << "the parts spread over many cells";
    int hits = 0, ties = 0, round_hits = 0;
    for (int n = 0; n < 3000; n++) {
        // Initialisers in braces are evaluated from left to right, so the three draws come in a
        // fixed order and the rays are the same with any compiler.
        float start[3] = {static_cast<float>(next(36000) - 2000), static_cast<float>(next(600)),
                          static_cast<float>(next(36000) - 2000)};
        // Each seventh ray starts within 100 of a part's centre on each axis. The half sizes are
        // at least 200, so the start lies inside that part's box.
        if (n % 7 == 0) {
            const mech3d_part &p = w[next(w.repr.part_count)];
            start[0] = static_cast<float>(p.pos[0] + next(200) - 100);
            start[1] = static_cast<float>(p.pos[1] + next(200) - 100);
            start[2] = static_cast<float>(p.pos[2] + next(200) - 100); // inside a box
        }
        const float reach = n % 3 == 0 ? 150000.0f : static_cast<float>(500 + next(20000));
        float d[3] = {static_cast<float>(next(2001) - 1000), static_cast<float>(next(201) - 100),
                      static_cast<float>(next(2001) - 1000)};
        // Even n loses the x component and odd n the z component. Such a segment never moves to
        // another column or row of the grid, a case where stepping through cells must not divide
        // by zero.
        if (n % 11 == 0) {
            d[n % 2 == 0 ? 0 : 2] = 0.0f; // along an axis of the grid
        }
        const float dl = std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
        // A draw of three zeros has no direction, and dividing by its length would give NaN.
        if (!(dl > 0.0f)) {
            continue;
        }
        const float move[3] = {d[0] / dl * reach, d[1] / dl * reach, d[2] / dl * reach};
        float f1 = 1.0f, f2 = 1.0f;
        int p1 = -1, p2 = -1;
        const int met = shot_objects(s, start, move, &f1, &p1);
        ASSERT_EQ(met, scan_covering_cells(s, start, move, &f2, &p2)) << "ray " << n << ": met or missed alike";
        if (!met) {
            continue;
        }
        ASSERT_EQ(p1, p2) << "ray " << n << ": the same part";
        ASSERT_EQ(memcmp(&f1, &f2, sizeof f1), 0) << "ray " << n << ": the same fraction " << f2;
        hits++;
        round_hits += w[p1].kind == 3;
        // The hit is counted again over the whole list of collision objects, without the grid. f
        // is read only when shot_one reports a hit, and more than one part at exactly f1 makes the
        // ray a tie.
        int equal = 0;
        const float len = std::sqrt((move[0] * move[0] + move[1] * move[1]) + move[2] * move[2]);
        for (int k = 0; k < s->terrain->cobj_count; k++) {
            const msim_cobj *o = &s->terrain->cobjs[k];
            const float sph[4] = {o->centre[0], o->centre[1], o->centre[2], o->radius};
            const float lo[3] = {o->box[0], o->box[2], o->box[4]}, hi[3] = {o->box[1], o->box[3], o->box[5]};
            float f;
            equal += shot_one(s, o->part, sph, lo, hi, start, move, len, &f) && f == f1;
        }
        ties += equal > 1;
    }
    // The three counts make sure the cases the test is about really occur; otherwise rays that all
    // miss would agree with the scan and prove nothing.
    EXPECT_GT(hits, 1000) << "most rays meet a part";
    EXPECT_GT(round_hits, 100) << "rays that meet a part by its sphere";
    EXPECT_GT(ties, 50) << "rays that meet two parts at the same fraction";
}

// Shots that test only the cells they cross against the scan of every covered cell, on the layouts where the
// two could part: a sphere reaching past its box into a cell the segment crosses while it crosses none of the
// box's own cells there, and two parts met at the same fraction where the first scanned lies in a covered cell
// the segment never crosses. The grid spans the parts at the origin and at x = 9000: cell column 1 from
// x = 4900; the segments keep to column 1 through the first row of cells.
TEST_F(AimTest, ShotObjectsSeeOnlyCrossedCellsYetMeetWhatTheScanMeets)
{
    // In the first row the box ends at x = 4800, inside column 0, but its sphere of radius 1732
    // reaches 5532. The segment passes z = 0 at x = 5320, only 1520 from the centre, and enters
    // column 0 only past z = 5250. In the second row the segment starts inside both parts and
    // leaves column 1 only at z = 12500, yet the slab must win because the scan meets it first in
    // column 0.
    struct row {
        const char *what;
        void (*build)(test_world &w);
        float start[3], move[3];
        int want; // the part met
    } rows[] = {
        {"a sphere beside its box's cells", [](test_world &w) { w.box(3, 3800, 0, 0, 1000); }, // to x = 5532
         {5400, 0, -1000}, {-2480, 0, 31000}, 1},
        {"a tie decided by a cell the segment misses",
         [](test_world &w) {
             w.box(0, 5500, 0, 500, 200);                   // column 1 alone
             w.slab(0, 3000, 6000, -300, 300, 0, 1000); // columns 0 and 1, scanned first in column 0
         },
         {5500, 0, 500}, {-1000, 0, 20000}, 2},
    };
    for (const row &r : rows) {
        test_world w;
        // This box is part 0 and puts the grid's left edge at -100; the parts under test therefore
        // get the indexes from 1 that want refers to.
        w.box(0, 0, 0, 0, 100);
        r.build(w);
        w.box(0, 9000, 0, 30000, 100);
        msim_set_world(s, &w.repr);
        ASSERT_TRUE(s->terrain && s->terrain->cells) << r.what << ": a collision model with its grid";
        // The two layouts depend on the column border at x = 4900, which follows from this origin,
        // so another origin would make the rows test something else.
        ASSERT_EQ(s->terrain->origin_x, -100.0f) << r.what;
        float f1 = 1.0f, f2 = 1.0f;
        int p1 = -1, p2 = -1;
        ASSERT_EQ(scan_covering_cells(s, r.start, r.move, &f2, &p2), 1) << r.what << ": the scan meets a part";
        EXPECT_EQ(p2, r.want) << r.what << ": the scan's part";
        ASSERT_EQ(shot_objects(s, r.start, r.move, &f1, &p1), 1) << r.what << ": the shot meets a part";
        EXPECT_EQ(p1, r.want) << r.what << ": the shot's part";
        EXPECT_EQ(memcmp(&f1, &f2, sizeof f1), 0) << r.what << ": the same fraction " << f2;
        msim_world_free(s);
    }
}

// A ray asked again through its memo slot is answered as a fresh test answers it, after each change to the
// parts it tested: hidden, shown again, moved without a new collision model, a destroyed building, a new model.
TEST_F(AimTest, ShotMemosAnswerAsAFreshTestAfterEveryChange)
{
    test_world w;
    const int house = w.box(2, 0, 0, 5000, 100);
    const int wall = w.box(0, 0, 0, 8000, 100);
    add_buildings(s, w, {{house, 4}});
    const float start[3] = {0, 0, 0}, move[3] = {0, 0, 10000};
    // The changes add up from row to row. The move is undone in the row after it, but the house
    // stays destroyed to the end, so the new collision model still gives the wall, and hiding the
    // wall then leaves nothing to meet.
    struct step {
        const char *what;
        void (*change)(msim_state *s, test_world &w, int house);
        int want; // the part met, -1 none
        float fraction;
    } steps[] = {
        {"the first ray", [](msim_state *, test_world &, int) {}, house, 0.49f},
        {"the same ray again", [](msim_state *, test_world &, int) {}, house, 0.49f},
        {"the house hidden", [](msim_state *, test_world &w, int h) { w[h].hidden = 1; }, wall, 0.79f},
        {"the house shown again", [](msim_state *, test_world &w, int h) { w[h].hidden = 0; }, house, 0.49f},
        // Its old box still lets the segment in; the faces are met where they stand now.
        {"the house moved on by 10 m", [](msim_state *, test_world &w, int h) { w[h].pos[2] += 1000; }, house,
         0.59f},
        {"the house back", [](msim_state *, test_world &w, int h) { w[h].pos[2] -= 1000; }, house, 0.49f},
        {"the house destroyed", [](msim_state *s, test_world &, int) { s->bld[0].hp = 0; }, wall, 0.79f},
        {"a new collision model", [](msim_state *s, test_world &w, int) { msim_set_world(s, &w.repr); }, wall,
         0.79f},
        {"the wall hidden", [](msim_state *, test_world &w, int) { w[1].hidden = 1; }, -1, 1.0f},
    };
    for (const step &st : steps) {
        st.change(s, w, house);
        float f1 = 1.0f, f2 = 1.0f;
        int p1 = -1, p2 = -1;
        // The ray always goes through slot 0, so the answer of the row before is still there when
        // the parts have changed. shot_objects takes no slot and gives the answer to compare with.
        const int met = shot_objects_at(s, start, move, &f1, &p1, 0);
        ASSERT_EQ(shot_objects(s, start, move, &f2, &p2), met) << st.what << ": met or missed as a fresh test";
        EXPECT_EQ(p1, p2) << st.what << ": the fresh test's part";
        EXPECT_EQ(memcmp(&f1, &f2, sizeof f1), 0) << st.what << ": the fresh test's fraction " << f2;
        EXPECT_EQ(p1, st.want) << st.what;
        EXPECT_NEAR(f1, st.fraction, 1e-5f) << st.what;
    }
}

TEST_F(AimTest, ShotUnitsSkipsAndBlownWrecks)
{
    // Unit 0, unit 1 and the player stand in one line at 4000, 8000 and 12000, so each one left
    // out brings the next into view and the result names the rule that applied.
    test_units u(s, {{0, 0, 4000}, {0, 0, 8000}});
    test_player p(s, 0, 12000);
    std::vector<uint8_t> blown = {0, 0, 0};
    s->blow_off_flags = blown.data();
    const float start[3] = {0, 550, 0}, move[3] = {0, 0, 20000};
    // skip names the shooter that must not meet itself, -1 being the player and -2 nobody. The
    // same -2 in want means that nothing is met, and it is also the value unit starts with.
    struct row {
        int skip;
        uint8_t blown0;
        int dead_player;
        int want;
        const char *what;
    } rows[] = {
        {-2, 0, 0, 0, "the nearest unit"},
        {0, 0, 0, 1, "unit 0 skipped"},
        {-2, 1, 0, 1, "a wreck blown apart is passed through"},
        {1, 1, 0, -1, "then the player"},
        {-1, 1, 0, 1, "the player skipped"},
        {1, 1, 1, -2, "a dead player is not met"},
    };
    for (const row &r : rows) {
        blown[0] = r.blown0;
        s->player_unit.dead = r.dead_player;
        float f = 2.0f;
        int unit = -2, group = 0;
        EXPECT_EQ(shot_units(s, r.skip, start, move, &f, &unit, &group), r.want != -2 ? 1 : 0) << r.what;
        EXPECT_EQ(unit, r.want) << r.what;
    }
    s->player_unit.dead = 0;
    // The flags live in a local vector, so s must not keep the pointer after the test body.
    s->blow_off_flags = nullptr;
}

// The override counts only if the whole text is a number from 0 to 8. Otherwise the group passed
// in, here 5, comes back, as for 9, for -1, for a number followed by a letter and for one too
// large for an int.
TEST(AimPlhit, GroupOverrideIsBounded)
{
    struct row {
        const char *value; // null: unset
        int want;
    } rows[] = {
        {nullptr, 5}, {"4", 4},  {"0", 0}, {"8", 8},           {"9", 5},
        {"-1", 5},    {"3x", 5}, {"", 5},  {"99999999999", 5},
    };
    for (const row &r : rows) {
        if (r.value) {
            kit_setenv("KZ7_TEST_PLHIT_GROUP", r.value);
        } else {
            kit_unsetenv("KZ7_TEST_PLHIT_GROUP");
        }
        EXPECT_EQ(msim_test_plhit_group(5), r.want)
            << "KZ7_TEST_PLHIT_GROUP=" << (r.value ? r.value : "(unset)");
    }
    kit_unsetenv("KZ7_TEST_PLHIT_GROUP");
}

// ---- the aim trace -------------------------------------------------------------------------

struct aimhit {
    int now = -1, w = -1;
    char label[32] = "";
    float range = 0, off = 0, miss = 0, right = 0, up = 0, conv = 0;
};

aimhit parse_aimhit(const std::string &line)
{
    aimhit a;
    // %31s leaves room for the terminator in the 32 bytes of label. The nine conversions succeed
    // only if the field names come in this order, so the parse checks the format too. EXPECT is
    // used because GoogleTest's fatal ASSERT works only in functions that return void.
    EXPECT_EQ(sscanf(line.c_str(),
                     "AIMHIT now=%d %31s range=%f off_deg=%f miss_cm=%f right=%f up=%f conv=%f w=%d", &a.now,
                     a.label, &a.range, &a.off, &a.miss, &a.right, &a.up, &a.conv, &a.w),
              9)
        << "an AIMHIT line: " << line;
    return a;
}

TEST_F(AimTest, AimTraceMeasuresFromTheTorsoDirection)
{
    msim_shot shot{};
    shot.owner = -1;
    shot.kind = 22;
    s->now = 1234;
    s->player_aim_range = 12345.0f;
    kit_setenv("KZ7_AIM_TRACE", "1");

    // Along +x (the direction's z is 0): right is minus the miss along z.
    shot.aim_dir[0] = 1;
    // The eye is at the origin, since the shot starts out zeroed. The hit splits into 1000 along
    // the direction, which is the range, and a rest of (0, 50, 30), whose length of 58.31 is
    // printed as 58. The angle is asin(58.31 / 1001.70), about 3.34 degrees.
    const float hit_x[3] = {1000, 50, 30};
    testing::internal::CaptureStdout();
    aim_trace(s, &shot, "unit", hit_x);
    aimhit a = parse_aimhit(testing::internal::GetCapturedStdout());
    EXPECT_EQ(a.now, 1234);
    EXPECT_STREQ(a.label, "unit");
    EXPECT_EQ(a.range, 1000.0f);
    EXPECT_EQ(a.miss, 58.0f) << "|(0, 50, 30)| printed whole";
    EXPECT_NEAR(a.off, asin(sqrt(3400.0) / sqrt(1003400.0)) * 57.29577951308232, 0.0015);
    EXPECT_EQ(a.right, -30.0f) << "yaw 90: right = -m.z";
    EXPECT_EQ(a.up, 50.0f);
    EXPECT_EQ(a.conv, 12345.0f);
    EXPECT_EQ(a.w, 22);

    // Along -z: yaw 180, so right = -m.x.
    shot.aim_dir[0] = 0;
    shot.aim_dir[2] = -1;
    const float hit_back[3] = {20, 0, -1000};
    testing::internal::CaptureStdout();
    aim_trace(s, &shot, "ground", hit_back);
    a = parse_aimhit(testing::internal::GetCapturedStdout());
    EXPECT_EQ(a.right, -20.0f) << "looking along -z a miss toward +x lies to the left";

    // A hit at the eye itself.
    testing::internal::CaptureStdout();
    // The eye itself is passed as the hit, so the distance is 0 and the quotient for the angle
    // would be 0 / 0; the trace has to report 0 there.
    aim_trace(s, &shot, "ground", shot.aim_eye);
    a = parse_aimhit(testing::internal::GetCapturedStdout());
    EXPECT_EQ(a.off, 0.0f) << "no off angle for a zero distance";

    shot.owner = 3;
    testing::internal::CaptureStdout();
    aim_trace(s, &shot, "unit", hit_x);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "AI shots are not traced";
    kit_unsetenv("KZ7_AIM_TRACE");
    // The owner is the player again, so the only thing different from the traced calls above is
    // the missing variable, and the silence can come from nothing else.
    shot.owner = -1;
    testing::internal::CaptureStdout();
    aim_trace(s, &shot, "unit", hit_x);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing without KZ7_AIM_TRACE";
}

} // namespace
