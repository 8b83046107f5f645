// Tests of the movement rules (servos, drive step, speeds in 16.16, unit spheres and contacts, the
// player's avoidance) and of the collision move tests with their last-contact record.
#include "msim_world_fixture.h"

#include "ai.h"
#include "kit_fs.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{

// ---- pure rules ---------------------------------------------------------------

TEST(MsimMoveRules, OctagonalLengthAndServos)
{
    // The approximation takes the largest component in full and adds a quarter of each of the
    // other two, ignoring signs. It gives 4.75 here where the true length is 5, and 1.5 times the
    // component when all three are equal, so callers must not expect Euclidean lengths.
    EXPECT_FLOAT_EQ(msim_dos_len(3, -4, 0), 4.75f) << "(4 x 4 + 0 + 3) / 4";
    EXPECT_FLOAT_EQ(msim_dos_len(0, 0, -8), 8.0f);
    EXPECT_FLOAT_EQ(msim_dos_len(2, 2, 2), 3.0f) << "(8 + 2 + 2) / 4";
    // The step is the difference times dt over the divisor: 100 x 1 / 10 = 10. In the next check 5
    // x 20 / 10 = 10 would carry 95 to 105, so the result is clamped to the goal.
    EXPECT_FLOAT_EQ(msim_servo(0, 100, 10, 1), 10.0f) << "a tenth of the way";
    EXPECT_FLOAT_EQ(msim_servo(95, 100, 10, 20), 100.0f) << "a step past the goal lands on it";
    EXPECT_FLOAT_EQ(msim_servo(100, 100 + 1e-8f, 10, 1), 100.0f + 1e-8f) << "a tiny difference: the goal";
    // The difference is folded into half a turn before it is scaled: -170 - 170 = -340 becomes
    // +20, and a tenth of that takes 170 to 172. In the next check 350 becomes -10, half of it
    // takes -175 to -180, and that end of the range is reported as +180.
    EXPECT_FLOAT_EQ(msim_twist_round(170, -170, 10, 1), 172.0f) << "turns the short way across 180";
    EXPECT_FLOAT_EQ(msim_twist_round(-175, 175, 2, 1), 180.0f) << "halfway across 180 from the other side";
    EXPECT_FLOAT_EQ(msim_twist_round(10, 12, 1, 5), 12.0f) << "reaches the goal";
    // Neighbouring floats near 1e30 lie far more than 360 apart, so subtracting 360 again and
    // again would leave the value unchanged and a loop doing so would never end.
    float r = msim_twist_round(1e30f, 0, 1, 1);
    EXPECT_TRUE(r >= -180.0f && r <= 180.0f) << "an absurd angle is brought into range without looping: " << r;
}

TEST(MsimMoveRules, DriveStepIntegratesThrottleIn1024ths)
{
    // A throttle of 0.5 is 512/1024. A difference of up to 5/1024 is left alone. At 6/1024 and one
    // tick the integer step 6 / 36 would be 0, yet the throttle still moves by 1/1024, so a small
    // demand outside the dead band cannot get stuck.
    struct drive_case {
        float throttle, demand, dt;
        float want;
        const char *what;
    } cases[] = {
        {0.5f, 0.5f + 5.0f / 1024.0f, 1.0f, 0.5f, "5/1024 away: unchanged"},
        {0.5f, 0.5f + 6.0f / 1024.0f, 1.0f, 0.5f + 1.0f / 1024.0f, "6/1024 away: one step"},
        {0.5f, 0.5f - 6.0f / 1024.0f, 1.0f, 0.5f - 1.0f / 1024.0f, "and down"},
        {0.0f, 1.0f, 36.0f, 1.0f, "trunc(1024 x 36) / 36 is not below 1024: the demand itself"},
        {0.0f, 1.0f, 10.0f, 284.0f / 1024.0f, "trunc(1024 x 10) / 36 = 284"},
    };
    for (const drive_case &c : cases) {
        float throttle = c.throttle, speed = 0, shown = 0;
        // After the demand come the gain, the top speed, the engaged flag, the reversing flag and
        // the ticks. Throttle, speed and shown speed are updated in place, so each case starts
        // from fresh copies.
        msim_drive_step(&throttle, &speed, &shown, c.demand, 1.0f, 100.0f, 1, 0, c.dt);
        EXPECT_FLOAT_EQ(throttle, c.want) << c.what;
    }
    // Throttle and demand are equal here, which isolates the speed: 0.5 x 100 x 2 = 100. The shown
    // speed covers 36/45 of the gap from 0 in the same step, which is 80.
    float throttle = 0.5f, speed = 0, shown = 0;
    msim_drive_step(&throttle, &speed, &shown, 0.5f, 2.0f, 100.0f, 1, 0, 36.0f);
    EXPECT_FLOAT_EQ(speed, 100.0f) << "target throttle x top x gain, reached in a 36-tick step";
    EXPECT_FLOAT_EQ(shown, 80.0f) << "the shown speed follows by dt / 45";
    // The unhalved target would be -0.5 x 100 x 2 = -100. At 91 ticks the fraction 91/45 is above
    // 1, so the shown speed has to stop at the real speed instead of overshooting it.
    float back = -0.5f, back_speed = 0, back_shown = 0;
    msim_drive_step(&back, &back_speed, &back_shown, -0.5f, 2.0f, 100.0f, 1, 1, 91.0f);
    EXPECT_FLOAT_EQ(back_speed, -50.0f) << "reversing: half the speed for the same throttle";
    EXPECT_FLOAT_EQ(back_shown, -50.0f) << "a step of 45 ticks or more shows the speed at once";
    float idle = 0.02f, idle_speed = 30, idle_shown = 0;
    msim_drive_step(&idle, &idle_speed, &idle_shown, 0.02f, 1.0f, 100.0f, 1, 0, 36.0f);
    EXPECT_FLOAT_EQ(idle_speed, 0.0f) << "below 1/32 throttle the target is 0";
    // With the engaged flag at 0 the demand of 0.5 is ignored and 0 takes its place. The
    // difference is then -512, and -512 / 36 truncates to -14, leaving 498/1024 after one tick.
    float off = 0.5f, off_speed = 30, off_shown = 0;
    msim_drive_step(&off, &off_speed, &off_shown, 0.5f, 1.0f, 100.0f, 0, 0, 1.0f);
    EXPECT_FLOAT_EQ(off, (512.0f - 14.0f) / 1024.0f) << "disengaged, the throttle runs toward 0: trunc(-512) / 36";
    EXPECT_FLOAT_EQ(msim_throttle_preset(0), 0.0f);
    // Both values fit 113/1024 per preset: 5 x 113 = 565 and 9 x 113 = 1017, so the highest preset
    // tested stays just short of full throttle.
    EXPECT_FLOAT_EQ(msim_throttle_preset(5), 565.0f / 1024.0f);
    EXPECT_FLOAT_EQ(msim_throttle_preset(9), 1017.0f / 1024.0f) << "preset 9 is 1017/1024";
}

TEST(MsimMoveRules, TopSpeedUnderGravityIn16_16)
{
    // Gravity is converted to units of 1/65536, and 16 such units or fewer, negative values
    // included, use the divisor for 1 g. The truncation shows in the results: 2 g gives 4498.8125,
    // a little below half of 9000.46875, which would be 4500.234375.
    struct top_case {
        int speed;
        float gravity, want;
    } cases[] = {
        {30, 1.0f, 9000.46875f},
        {30, 16.0f / 65536.0f, 9000.46875f}, // at or below the floor the divisor is 65536
        {30, -2.0f, 9000.46875f},
        {30, 17.0f / 65536.0f, 17874384.0f}, // just above it
        {30, 2.0f, 4498.8125f},
        {0, 1.0f, 0.0f},
    };
    // Compared for exact equality, because a floating-point rewrite that is merely close would
    // lose the truncation these values carry.
    for (const top_case &c : cases) {
        EXPECT_EQ(msim_top_speed(c.speed, c.gravity), c.want) << "speed " << c.speed << " at " << c.gravity << " g";
    }
    // Counting as 0 puts NaN under the floor, so the result is the same as at 1 g and no NaN
    // spreads into the speed.
    EXPECT_EQ(msim_top_speed(30, std::nanf("")), 9000.46875f) << "a NaN gravity counts as 0";
}

TEST(MsimMoveRules, JetDragIntegers)
{
    struct jet_case {
        float thrust, top, c1, c2;
    } cases[] = {
        {1.5f, 1500.0f, 0.00360107421875f, -0.001251220703125f},
        {2.0f, 50.0f, -31.914337158203125f, 25.284210205078125f},
        {0.5f, 54.0f, -47.5052490234375f, 35.93147277832031f},
        {3.0f, 1.0f, 0.0f, 0.0f},  // top below 182/128: d = 0
        {0.0f, 1500.0f, 0.0f, 0.0f}, // no thrust
        {1.0f, -10.0f, 0.0f, 0.0f},
    };
    for (const jet_case &c : cases) {
        // Both outputs start at 7 so that the rows expecting 0 prove the function writes them even
        // when it has no drag to compute.
        float c1 = 7, c2 = 7;
        msim_jet_drag(c.thrust, c.top, &c1, &c2);
        EXPECT_EQ(c1, c.c1) << "first coefficient for thrust " << c.thrust << ", top " << c.top;
        EXPECT_EQ(c2, c.c2) << "second coefficient for thrust " << c.thrust << ", top " << c.top;
    }
    float c1, c2;
    msim_jet_drag(1e30f, 1e30f, &c1, &c2);
    EXPECT_TRUE(std::isfinite(c1) && std::isfinite(c2)) << "absurd inputs saturate instead of overflowing";
}

TEST(MsimMoveRules, LegDemandOnSlopes)
{
    // The demand is in 1024ths, so 512 is one half and 512 / 1024 x 90 = 45 is the value before
    // the slope factor. The later arguments are the moving flag, the speed, the airborne flag, and
    // the override with its own flag in front.
    float nine = msim_leg_demand(512, 250.0f, 0, 0, 0, 0, 0); // e 90021, 9 degrees
    EXPECT_NEAR(nine, 45.0f * 0.98768834f, 1e-4) << "half demand x 90 x cos 9 degrees";
    EXPECT_FLOAT_EQ(msim_leg_demand(512, 2500.0f, 0, 0, 0, 0, 0), 45.0f * 0.1736481f)
        << "past 80 degrees the factor is cos 80";
    EXPECT_FLOAT_EQ(msim_leg_demand(512, 20.0f, 0, 0, 0, 0, 0), 0.0f) << "level and standing: 0";
    EXPECT_FLOAT_EQ(msim_leg_demand(512, 20.0f, 1, 5.0f, 0, 0, 0), 45.0f) << "level but moving: cos 0";
    // The airborne flag is decided before slope and motion: the same slope and speed that would
    // give a leg demand on the ground yield just the override, or 0 when its flag is clear.
    EXPECT_FLOAT_EQ(msim_leg_demand(512, 250.0f, 1, 5.0f, 1, 1, 7.5f), 7.5f) << "airborne: the override";
    EXPECT_FLOAT_EQ(msim_leg_demand(512, 250.0f, 1, 5.0f, 1, 0, 7.5f), 0.0f) << "airborne without one: 0";
}

TEST(MsimMoveRules, ContactRetestInDosIntegers)
{
    // In the first row the octagonal length is 67 + 67/4 + 67/4 = 100.5, cut to the integer 100.
    // The comparison with r is strict, so a length equal to r is not a contact.
    struct retest_case {
        float b[3], c[3], r;
        int want;
    } cases[] = {
        {{104, 4, 4}, {100, 0, 0}, 101, 1}, // w = (67, 67, 67): octagonal 100 < 101
        {{104, 4, 4}, {100, 0, 0}, 100, 0},
        {{96, -4, -4}, {100, 0, 0}, 101, 1},
        {{400, 0, 0}, {100, 0, 0}, 300, 0}, // along an axis w has the full length
        {{100, 0, 0}, {100, 0, 0}, 50, 0},  // coincident: along z
    };
    for (const retest_case &c : cases) {
        // These cases need no simulation state, hence the null first argument.
        EXPECT_EQ(msim_contact_retest(nullptr, c.b, c.c, c.r), c.want)
            << "b " << c.b[0] << "," << c.b[1] << "," << c.b[2] << " r " << c.r;
    }
}

// ---- unit spheres and contacts -------------------------------------------------

struct contact_units : sim_fixture {
    // The fixture owns the actors and units, and the state merely borrows pointers to them.
    // Assigning to either vector can move its storage, so place() hands the pointers over again on
    // every call.
    std::vector<world3d_actor> actors;
    std::vector<combat_unit> units;
    void place(const std::vector<std::array<int32_t, 3>> &at)
    {
        actors.assign(at.size(), world3d_actor{});
        units.assign(at.size(), combat_unit{});
        for (size_t i = 0; i < at.size(); i++) {
            memcpy(actors[i].repr.origin, at[i].data(), sizeof actors[i].repr.origin);
            // Equal jet and ground heights mean the unit is standing. A test makes it airborne by
            // raising jet_y alone, which also changes where its speed is read from.
            units[i].jet_y = static_cast<float>(at[i][1]);
            units[i].ground_y = units[i].jet_y;
        }
        s->mechs = actors.data();
        s->units = units.data();
        s->unit_count = static_cast<int32_t>(at.size());
    }
    // The borrowed pointers are cleared before the base teardown runs, so that it cannot reach
    // vector storage. The air speed and drawing offset arrays are locals of a test body and are
    // already gone by this time.
    void TearDown() override
    {
        s->mechs = nullptr;
        s->units = nullptr;
        s->unit_count = 0;
        s->air_speed = nullptr;
        s->draw_offset = nullptr;
        sim_fixture::TearDown();
    }
};

TEST_F(contact_units, SpheresOfUnitsAndPlayer)
{
    place({{1000, 0, 0}, {5000, 200, 0}});
    s->player[0] = -300;
    s->player[2] = 40;
    s->player_unit.jet_y = 10;
    s->player_move[0] = 1.5f;
    s->player_move[2] = -2.0f;
    float c[3], r, v[3];
    // Index -1 stands for the player, and indices from 0 on are the units. The call returns 1 and
    // fills centre, radius and velocity, or returns 0 when there is no sphere.
    ASSERT_EQ(unit_sphere(s, -1, c, &r, v), 1);
    EXPECT_FLOAT_EQ(c[1], 560.0f) << "the player's centre: jet_y + 550";
    EXPECT_FLOAT_EQ(r, 545.0f);
    EXPECT_FLOAT_EQ(v[2], -2.0f) << "the player's velocity words";
    ASSERT_EQ(unit_sphere(s, 0, c, &r, v), 1);
    EXPECT_FLOAT_EQ(c[0], 1000.0f);
    EXPECT_FLOAT_EQ(c[1], 550.0f) << "default centre height 550";
    EXPECT_FLOAT_EQ(r, 450.0f) << "default body radius 450";
    EXPECT_FLOAT_EQ(v[0], 0.0f) << "on the ground without AI records: no speed";
    std::vector<ai_mech> ai(2);
    // 910 / 182 = 5 per tick. Heading 0 points along +z, so the whole speed appears in v[2];
    // heading 90 further down points along +x.
    ai[0].speed = 910.0f;
    s->ai_mechs = ai.data();
    ASSERT_EQ(unit_sphere(s, 0, c, &r, v), 1);
    EXPECT_FLOAT_EQ(v[2], 5.0f) << "on the ground: the AI record's speed / 182 along the heading";
    s->ai_mechs = nullptr;
    std::vector<float> air = {0.0f, 1820.0f};
    s->air_speed = air.data();
    // The ground height stays at 200, so a jet_y of 900 lifts the unit off the ground and the
    // speed now comes from the air_speed entry: 1820 / 182 = 10.
    units[1].jet_y = 900;
    units[1].jet_vy = 3;
    actors[1].repr.heading = 90;
    ASSERT_EQ(unit_sphere(s, 1, c, &r, v), 1);
    EXPECT_FLOAT_EQ(v[0], 10.0f) << "airborne: the jet forward speed / 182 along the heading";
    EXPECT_NEAR(v[2], 0.0f, 1e-5);
    EXPECT_FLOAT_EQ(v[1], 3.0f) << "and the vertical speed";
    units[0].dead = 1;
    EXPECT_EQ(unit_sphere(s, 0, c, &r, v), 0) << "a dead unit has none";
    EXPECT_EQ(unit_sphere(s, 2, c, &r, v), 0) << "nor an index past the units";
    std::vector<float> offset = {25.0f, -5.0f};
    s->draw_offset = offset.data();
    EXPECT_FLOAT_EQ(msim_draw_y(s, 1), 895.0f) << "jet_y plus the drawing offset";
    EXPECT_FLOAT_EQ(msim_draw_y(s, 9), 0.0f) << "an invalid index draws at 0";
}

TEST_F(contact_units, ContactsNeedAnApproach)
{
    place({{1000, 0, 0}, {1500, 0, 0}});
    // A dead player has no sphere, so only the two units can answer the scans below. The player
    // can still be the moving body, as index -1, because the path is passed in.
    s->player_unit.dead = 1;
    float n[3], c[3], d, v[3];
    const float far_a[3] = {0, 550, 0}, near_b[3] = {300, 550, 0};
    // The path ends at x 300, 700 from unit 0 and inside 545 + 450 = 995, while its start at 1000
    // was outside. The result is the index of the unit touched, or -2 for none, since -1 already
    // means the player.
    EXPECT_EQ(msim_unit_contact(s, -1, far_a, near_b, n, c, &d, v), 0) << "approaching unit 0 from afar";
    EXPECT_FLOAT_EQ(d, 995.0f) << "distance out: the sum of the radii";
    EXPECT_FLOAT_EQ(n[0], -1.0f) << "normal from the centre to the end point";
    EXPECT_FLOAT_EQ(c[0], 1000.0f);
    EXPECT_EQ(msim_unit_contact(s, -1, near_b, far_a, n, c, &d, v), -2) << "moving away is no contact";
    EXPECT_EQ(msim_unit_inside(s, -1, 0, far_a, n, c, &d, v), 0) << "outside the sum of the radii";
    EXPECT_EQ(msim_unit_inside(s, -1, 0, near_b, n, c, &d, v), 1) << "an overlap counts whatever the motion";
    // The end point is 250 from both unit centres, at x 1000 and x 1500, so the distances tie and
    // the lower index wins.
    const float between_a[3] = {1250, 550, 400}, between_b[3] = {1250, 550, 0};
    EXPECT_EQ(msim_unit_contact(s, -1, between_a, between_b, n, c, &d, v), 0)
        << "equally near: the first unit in order";
    // With no offset between the two points there is no direction to normalise, so a fixed unit
    // normal is supplied instead of dividing by zero.
    const float at_centre[3] = {1000, 550, 0};
    EXPECT_EQ(msim_unit_inside(s, 1, 0, at_centre, n, c, &d, v), 1);
    EXPECT_FLOAT_EQ(n[2], 1.0f) << "at the centre the normal is (0, 0, 1)";
    EXPECT_FLOAT_EQ(d, 900.0f) << "unit radii 450 + 450";
    EXPECT_EQ(msim_unit_inside(s, 0, 0, at_centre, n, c, &d, v), 0) << "never against itself";
    // Unit 1 is 500 from the end point, well inside 900. Without the self check unit 0 would
    // report its own sphere at distance 0.
    EXPECT_EQ(msim_unit_contact(s, 0, far_a, at_centre, n, c, &d, v), 1) << "unit 0 skips itself";
}

// A sphere is touched only while the end point is nearer than the sum of the
// radii (450 + 450 here), whichever axis it lies along; exactly at the sum it
// is not, and far along one axis it is not whatever the others.
TEST_F(contact_units, ContactsEndAtTheSumOfTheRadii)
{
    s->player_unit.dead = 1;
    const struct {
        const char *what;
        std::array<int32_t, 3> at;
        int want;
    } cases[] = {
        {"along x, just inside", {899, 550, 0}, 1},
        {"along x, at the sum", {900, 550, 0}, -2},
        {"along z, just inside", {0, 550, -899}, 1},
        {"along z, at the sum", {0, 550, -900}, -2},
        {"along y alone, just inside", {0, 1449, 0}, 1},
        {"along y alone, at the sum", {0, 1450, 0}, -2},
        {"diagonal, inside", {630, 550, 630}, 1},
        {"diagonal, out of reach though each axis is within it", {640, 550, 640}, -2},
    };
    // The diagonal rows separate a true distance from a per-axis test: 630 on two axes is about
    // 891, inside 900, but 640 on two axes is about 905, outside it.
    for (const auto &c : cases) {
        // Unit 0 moves from far away to the origin; unit 1 stands at `at`
        // (its centre 550 above its feet).
        place({{0, 0, 0}, {c.at[0], c.at[1] - 550, c.at[2]}});
        float n[3], centre[3], d, v[3];
        const float from[3] = {-5000, 550, -5000}, to[3] = {0, 550, 0};
        EXPECT_EQ(msim_unit_contact(s, 0, from, to, n, centre, &d, v), c.want) << c.what;
    }
}

// ---- collision move tests ---------------------------------------------------------

using MoveTest = sim_fixture;

TEST_F(MoveTest, NoModelEverythingIsFree)
{
    EXPECT_EQ(msim_can_move(s, 0, 0, 100, 100, 0, 0, 100, 100), 1) << "no model: free";
    // The end point, the vertical move and the velocities are passed by pointer because a
    // collision rewrites them. Without a model they must come back as given.
    float bx = 100, bz = 50, dy = 3, fwd = 7, side = 8, vy = 9;
    EXPECT_EQ(msim_world_impact3(s, 0, 0, &bx, &bz, 0, &dy, 100, 100, 0, &fwd, &side, &vy), 0);
    EXPECT_EQ(bx, 100.0f) << "nothing changes";
    EXPECT_EQ(fwd, 7.0f);
    EXPECT_EQ(vy, 9.0f);
    EXPECT_EQ(g_block_id, -1);
    EXPECT_EQ(msim_block_what(), nullptr);
}

TEST_F(MoveTest, SpheresOfKind6)
{
    test_world w;
    test_part climb;
    climb.obj = kit_wtb_box("KCLIMB", 100);
    climb.kind = 6;
    climb.type_flags = 0x51;
    climb.pos[0] = 5000;
    climb.pos[1] = 500;
    int ladder = w.add(climb);
    int post = w.box(6, 5000, 500, 0, 100);
    msim_set_world(s, &w.repr);
    EXPECT_EQ(msim_can_move(s, 4000, 0, 5000, 0, 0, 0, 500, 300), 1)
        << "a climbable kind-6 object first in the list hides the others from the sphere phase";
    // The flag is changed after the world was attached and still takes effect, so the state refers
    // to the caller's parts and keeps no copy. The world must therefore outlive its use by the
    // state.
    w[ladder].type_flags = 0;
    ASSERT_EQ(msim_can_move(s, 4000, 0, 5000, 0, 0, 0, 500, 300), 0) << "otherwise its sphere blocks";
    // Kind 2 marks a sphere contact, kind 1 a contact of the test line with a face. The two
    // objects share one position, and the first in the list is reported.
    EXPECT_EQ(g_hit_kind, 2);
    EXPECT_EQ(g_block_id, ladder);
    EXPECT_EQ(msim_block_what(), &w[ladder]);
    float n[3];
    msim_block_normal(n);
    EXPECT_EQ(n[0], 0.0f) << "an end point at the centre: normal (0, 0, 1)";
    EXPECT_EQ(n[2], 1.0f);
    float r = sqrtf(3.0f) * 100.0f;
    // The push runs along the normal for the body radius plus the sphere radius: 300 + 100 x
    // sqrt(3), about 473.2, where 100 x sqrt(3) is the half diagonal of the box.
    EXPECT_NEAR(g_push[2], 300.0f + r, 1e-3) << "pushed to the surface";
    EXPECT_NEAR(g_hit_at[3], r, 1e-3) << "the sphere of the blocking object";
    (void)post;
    msim_contact_reset();
    EXPECT_EQ(msim_block_what(), nullptr) << "the reset leaves no pointer into the world";
    EXPECT_EQ(g_impact_part, -1);
}

TEST_F(MoveTest, TestLineIsExtendedByRadiusOrStep)
{
    test_world w;
    w.slab(0, 900, 1000, 0, 2000, -500, 500); // a block ahead, its face at x 900
    w.slab(0, -500, 500, -200, 100, -500, 500); // a floor under the start, top at 100
    msim_set_world(s, &w.repr);
    EXPECT_EQ(msim_can_move(s, 0, 0, 550, 0, 0, 0, 500, 300), 1) << "550 + 300 stops short of 900";
    EXPECT_FLOAT_EQ(g_hit_ext, 300.0f) << "a level move: extended by the radius";
    ASSERT_EQ(msim_can_move(s, 0, 0, 650, 0, 0, 0, 500, 300), 0) << "650 + 300 reaches it";
    EXPECT_EQ(g_hit_kind, 1);
    EXPECT_FLOAT_EQ(g_hit_t, 900.0f) << "distance along the line";
    float n[3];
    msim_block_normal(n);
    EXPECT_EQ(n[0], -1.0f) << "the face's normal";
    // The test line runs at the feet height plus the step. It goes from 300 to 250 here and the
    // extension takes it to 150, above the floor's top at 100. Going down 150 it ends at 150, and
    // the extension to 50 crosses the floor.
    EXPECT_EQ(msim_can_move(s, 0, 0, 0, 0, 200, -50, 100, 300), 1) << "down 50 from 200 with step 100";
    EXPECT_FLOAT_EQ(g_hit_ext, 100.0f) << "a vertical move: extended by the step";
    EXPECT_EQ(msim_can_move(s, 0, 0, 0, 0, 200, -150, 100, 300), 0) << "down 150 reaches the floor's top";
    EXPECT_EQ(msim_can_move(s, 0, 0, 0, 0, 200, 0, 100, 300), 1) << "no move at all is free";
}

TEST_F(MoveTest, SlideAlongAWallAndIntoASecondObject)
{
    for (int second : {0, 1}) {
        test_world w;
        int wall = w.slab(0, 500, 900, -200, 200, -2000, 2000);
        int other = -1;
        if (second) {
            other = w.slab(0, 100, 200, -200, 200, 350, 450);
        }
        msim_set_world(s, &w.repr);
        // The end point is given in world coordinates, not as an offset. A forward speed of 1820
        // at heading 45 is 10 per tick straight along the diagonal to it.
        float bx = 1000, bz = 1000, dy = 0, fwd = 1820, side = 0, vy = 0;
        int r = msim_world_impact3(s, 0, 0, &bx, &bz, 0, &dy, 100, 100, 45, &fwd, &side, &vy);
        EXPECT_EQ(g_impact_part, wall) << "the first contact is kept for building damage";
        if (!second) {
            EXPECT_EQ(r, 0) << "the slide is free";
            // The line meets the face after 707.1, and taking off the radius of 100 leaves 607.1,
            // at (429.3, 429.3). A quarter of the remaining 807.1 is 201.8, which along (-0.707,
            // 0.707) adds (-142.7, 142.7) and ends at (286.6, 572.0).
            EXPECT_NEAR(bx, 286.6, 0.5) << "slid back along the reflection";
            EXPECT_NEAR(bz, 572.0, 0.5);
            // V = 10 per tick; w = r x V x -0.25 with r = (-0.707, 0, 0.707).
            EXPECT_NEAR(fwd, 0.0f, 1e-2) << "across the heading";
            EXPECT_NEAR(side, 455.0f, 0.5) << "sideways: 2.5 per tick to the right";
        } else {
            // The corrected end point is tested again from the start A. That line is at x 175 when
            // z reaches 350, inside the second slab, although the original diagonal passed clear
            // of it.
            EXPECT_EQ(r, 1) << "a second object stops the slide";
            EXPECT_EQ(g_block_id, other);
            EXPECT_EQ(bx, 0.0f) << "the body stays at A";
            EXPECT_EQ(bz, 0.0f);
            EXPECT_NEAR(side, 910.0f, 1.0) << "with the doubled velocity";
        }
        // The state outlives the world, which is destroyed at the end of this pass, so it is
        // released first.
        msim_world_free(s);
    }
}

TEST_F(MoveTest, SphereContactsLeaveSlowOrFast)
{
    test_world w;
    w.box(6, 5000, 500, 0, 100);
    msim_set_world(s, &w.repr);
    // Speeds are divided by 182 per tick and then by 4: 1000 gives about 1.4, below the limit of
    // 8, and 10000 gives about 13.7, above it. The end position is the same in both cases; just
    // the sign of the leaving speed differs.
    for (float speed : {1000.0f, 10000.0f}) {
        float bx = 4900, bz = 0, dy = 0, fwd = speed, vy = 0;
        int r = msim_world_impact3(s, 4000, 0, &bx, &bz, 0, &dy, 500, 300, 90, &fwd, nullptr, &vy);
        // The result is a set of bits: bit 0 says that a second object stopped the move, and the
        // value 2 that the body rests on a level surface. Masking checks the first alone.
        EXPECT_EQ(r & 1, 0) << "no second object";
        EXPECT_NEAR(bx, 5000.0f - 300.0f - sqrtf(3.0f) * 100.0f, 1e-2) << "pushed to the sphere's surface";
        if (speed < 5000) {
            EXPECT_LT(fwd, 0.0f) << "a slow body leaves away from the sphere";
        } else {
            EXPECT_GT(fwd, 0.0f) << "a fast one (V / 4 above 8) into it";
        }
    }
    float bx = 4900, bz = 0, fwd = 1000, side = 0;
    EXPECT_EQ(msim_world_impact(s, 4000, 0, &bx, &bz, 0, 500, 300, 12345.0f, 90, &fwd, &side) & 1, 0)
        << "the level form";
    EXPECT_LT(bx, 4900.0f) << "slides the same way";
}

TEST_F(MoveTest, LandingOnATopGivesBit2)
{
    test_world w;
    w.slab(0, -500, 500, 150, 250, -500, 500); // top at 250
    msim_set_world(s, &w.repr);
    float bx = 0, bz = 0, dy = -200, fwd = 0, vy = -1;
    // The line starts at 300 + 100 = 400 and its extension of 100 meets the top at 250, so the
    // body may sink 400 - 100 - 250 = 50. Of the 150 left over, 37.5 is given back: -50 + 37.5 =
    // -12.5.
    int r = msim_world_impact3(s, 0, 0, &bx, &bz, 300, &dy, 100, 100, 0, &fwd, nullptr, &vy);
    EXPECT_EQ(r, 2) << "came to rest on a level surface";
    EXPECT_FLOAT_EQ(dy, -12.5f) << "down to the contact (50) and a quarter of the rest (150) back up";
    EXPECT_FLOAT_EQ(vy, -0.25f) << "leave velocity r x V x -0.25";
    float n[3];
    msim_block_normal(n);
    EXPECT_EQ(n[1], 1.0f) << "the first normal restored after a free second test";
}

// ---- the player's avoidance -------------------------------------------------------

TEST_F(MoveTest, PlayerAvoidProbesAtMostEvery10Ticks)
{
    test_world w;
    w.slab(0, -5000, 5000, 0, 2000, 3000, 3400); // a wide wall ahead
    msim_set_world(s, &w.repr);
    int active;
    float turn = 0, throttle = 0;
    kit_setenv("KZ7_PAV_TRACE", "1");
    testing::internal::CaptureStderr();
    int r = msim_player_avoid(s, 0, 0, 1820, 0.5f, 0, 0, 0, 0.8f, &active, &turn, &throttle);
    // The clock is in milliseconds at 180 ticks a second, so 20 ms is 3.6 ticks and the stored
    // answer is still valid. The steps of 100 ms below are 18 ticks each and force new probes.
    s->now += 20; // 3.6 ticks
    int r2 = msim_player_avoid(s, 0, 0, 1820, 0.5f, 0, 0, 0, 0.8f, &active, &turn, &throttle);
    std::string trace = testing::internal::GetCapturedStderr();
    kit_unsetenv("KZ7_PAV_TRACE");
    EXPECT_EQ(r, 1) << "a wall ahead: steer";
    EXPECT_EQ(s->pav_side, -1) << "hit dead ahead: turn to the left";
    EXPECT_NEAR(turn, -614.4f, 1e-3) << "three probes hit, the fourth is free";
    EXPECT_EQ(throttle, 0.25f) << "slow while avoiding";
    EXPECT_FLOAT_EQ(s->pav_len, 10.0f * 65536.0f / 500000.0f) << "probe length factor from 10 cm per tick";
    EXPECT_EQ(r2, 1) << "within 10 ticks: the last answer";
    // Each probing writes one trace line, so counting newlines shows whether the second call
    // probed again or reused the answer.
    size_t lines = 0;
    for (char c : trace) {
        lines += c == '\n';
    }
    EXPECT_EQ(lines, 1u) << "one probing in two calls: " << trace;
    EXPECT_NE(trace.find("steps 4"), std::string::npos) << "four probes run: " << trace;

    // The wall ends at x 5000, so the path from x 50000 misses it. The side chosen earlier has to
    // be dropped here, or it would carry over into the next avoidance.
    s->player[0] = 50000; // clear ahead
    s->now += 100;
    r = msim_player_avoid(s, 0, 0, 1820, 0.5f, 0, 0, 0.5f, 0.8f, &active, &turn, &throttle);
    EXPECT_EQ(r, 0) << "a free path with the bearing right: no steering";
    EXPECT_EQ(s->pav_side, 0) << "and the side is cleared";
    EXPECT_EQ(s->pav_active, 0);
    s->now += 100;
    EXPECT_EQ(msim_player_avoid(s, 0, 0, 1820, 0.0f, 0, 0, 0, 0.8f, &active, &turn, &throttle), 0)
        << "idle and without throttle";
    EXPECT_EQ(msim_player_avoid(s, 0, 0, 1820, 0.5f, 1, 0, 0, 0.8f, &active, &turn, &throttle), 0)
        << "reversing";
}

} // namespace
