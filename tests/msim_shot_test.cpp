// Tests of the projectiles: spawning with its caps and model slots, the flight's sub-steps and removal
// order, steering, proximity marks, and what hits on units, the player, world objects and the ground do.
#include "msim.h"

#include "combat.h"
#include "fx.h"
#include "kit_fs.h"
#include "msim_world_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Weapon rows used here (see the weapon table).
const int ROW_BEAM = 22;   // class 0, speed 280, damage 8, life 364, look 0, straight, not guided
const int ROW_HOMING = 0;  // class 4, speed 100, guided, no drop, steered at once
const int ROW_DROPPER = 7; // class 4, speed 70, guided, falls
const int ROW_FLAME = 20;  // class 8, a flame stream
const int ROW_EASED = 32;  // class 9, speed 10, guided, steering eased over 728 ticks
const int ROW_MARKER = 28; // flags bit 7: a hit marks the target

// What the hooks saw.
struct hook_log {
    struct fx {
        int type;
        float pos[3];
        // Copies of the two state words as they stood during the call. They are cleared once the
        // effect has been reported, so a test that looked at the state afterwards would find
        // neither.
        int hit_unit, player_hit;
    };
    std::vector<fx> effects;
    std::vector<std::string> lines;
};

// The hooks are plain functions and ignore their context pointer, so they reach the running test
// through these two globals, which SetUp points at the current fixture.
hook_log *g_log;
const msim_state *g_state;

void record_effect(void *, int type, const float *pos)
{
    g_log->effects.push_back({type, {pos[0], pos[1], pos[2]}, g_state->hit_unit, g_state->player_hit});
}

void record_line(void *, const char *line)
{
    g_log->lines.emplace_back(line);
}

// The clock (ms) at which the effect clock first shows `ticks`.
int32_t ms_for_ticks(int32_t ticks)
{
    // The clock shows floor(ms x 182 / 1000), so the division here must round up; adding 181 does
    // that. For 36 ticks it gives 198 ms, which shows as 36, while 197 would show 35. The 64-bit
    // product avoids overflow above about 2.1 million ticks.
    return static_cast<int32_t>((static_cast<int64_t>(ticks) * 1000 + 181) / 182);
}

// Armour and structure of 100 everywhere, so that a hit changes one number.
void tough(combat_unit *u)
{
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        u->armor_front[l] = u->armor_rear[l] = u->structure[l] = 100.0f;
    }
}

struct ShotTest : sim_fixture {
    // The test owns the array and lends it to s. It is not resized during a test, so the
    // references that put() returns stay valid.
    std::vector<msim_shot> shots = std::vector<msim_shot>(MSIM_MAX_SHOTS);
    hook_log log;
    void SetUp() override
    {
        // The base set-up comes first, because the lines after it write through s, which belongs
        // to the base fixture.
        sim_fixture::SetUp();
        combat_reset();
        s->shots = shots.data();
        s->gravity = 1.0f;
        // -2 stands for nobody in this word, because -1 already means the player and 0 is the
        // first unit.
        s->hit_unit = -2;
        s->player_victim = -1;
        for (int c = 0; c < MSIM_BTHG_TYPES; c++) {
            // Gives each class 64 projectile models, so spawning is not refused for lack of one
            // unless a test lowers the count. A class with 0 would not spawn at all.
            s->bthg_count[c] = 64;
        }
        g_log = &log;
        g_state = s;
        s->hooks.on_effect = record_effect;
        s->hooks.sim_log = record_line;
        tough(&s->player_unit);
    }
    void TearDown() override
    {
        // The array is a member of this fixture, so s must let go of it before the base tear-down
        // runs and the member is destroyed.
        s->shots = nullptr;
        s->shot_count = 0;
        sim_fixture::TearDown();
        // Done here and not just in the test that sets it, so that a failed ASSERT there cannot
        // leave the variable set for the tests that follow.
        kit_unsetenv("KZ7_TEST_PLHIT_GROUP");
    }
    // Appends a shot in flight as the spawner leaves it.
    msim_shot &put(int kind, int owner, std::vector<float> pos, std::vector<float> vel, float life = 300.0f)
    {
        // The reference names a place in the array, not a shot. When a shot ends, the last one
        // moves into its place, so after a removal the reference may show another shot or a stale
        // one.
        msim_shot &sh = shots[s->shot_count++];
        sh = msim_shot{};
        sh.kind = kind;
        sh.owner = owner;
        // The homing codes are -2 for nothing, -1 for the player, 0 and up for a unit, and -1000 -
        // n for building n. Tests overwrite the field after put() returns.
        sh.homing = -2;
        sh.life = life;
        sh.ams_range = -1;
        sh.cpa = -1.0f;
        // The count was raised above, so the numbers start at 1 and follow the order of the put()
        // calls. The removal test uses them to tell the shots apart.
        sh.seq = static_cast<uint32_t>(s->shot_count);
        for (int a = 0; a < 3; a++) {
            sh.pos[a] = pos[a];
            sh.vel[a] = vel[a];
        }
        return sh;
    }
    // Flies every shot by `ticks` more ticks.
    void fly(int32_t ticks)
    {
        // The time is set from shot_ticks and not added to now, so rounding to milliseconds does
        // not build up over several calls. The check below confirms that the clock arrives at the
        // exact tick before the flight runs.
        s->now = ms_for_ticks(s->shot_ticks + ticks);
        ASSERT_EQ(msim_fx_tick(s->now), s->shot_ticks + ticks) << "the test's clock";
        shot_flight(s);
    }
};

// ---- spawning ------------------------------------------------------------------------------

TEST_F(ShotTest, SpawnRefusals)
{
    const float from[3] = {0, 550, 0}, to[3] = {0, 550, 10000};
    struct row {
        // Spawning has to pass two limits: fewer than 255 live shots in total, and fewer live
        // shots of the weapon's class than bthg_count gives. The rows meet each limit exactly and
        // one below it.
        int live;          // shots of class 0 already live
        int class0_models; // bthg_count[0]
        int kind;
        int want; // index, -1 refused
        const char *what;
    } rows[] = {
        {255, 1000, ROW_BEAM, -1, "255 live shots: nothing, though the array holds 768"},
        {254, 1000, ROW_BEAM, 254, "254 live shots: one more"},
        {2, 2, ROW_BEAM, -1, "the class's two projectile models are in use"},
        {1, 2, ROW_BEAM, 1, "one of two in use"},
        {0, 0, ROW_BEAM, -1, "a class without projectile models never spawns"},
        {2, 2, ROW_HOMING, 2, "the cap is per class: class 4 is free"},
        {0, 64, SIM_WEAPON_KINDS, -1, "a row past the table"},
        {0, 64, -1, -1, "no row"},
    };
    for (const row &r : rows) {
        s->shot_count = 0;
        for (int i = 0; i < r.live; i++) {
            // There are 64 slot numbers, 0 to 63, so with more live shots the numbers repeat. The
            // refusal has to come from counting shots, not from finding the slots full.
            put(ROW_BEAM, 3, {0, 550, 0}, {0, 0, 1}).slot = i % 64;
        }
        s->bthg_count[0] = r.class0_models;
        const uint32_t rng = s->rng;
        EXPECT_EQ(spawn_shot_h(s, r.kind, 0, from, to, -2), r.want) << r.what;
        EXPECT_EQ(s->shot_count, r.live + (r.want >= 0 ? 1 : 0)) << r.what;
        // A refused shot may not move the generator, or a shot that was never fired would change
        // the random results that come after it.
        if (r.want < 0) {
            EXPECT_EQ(s->rng, rng) << "a refusal draws nothing: " << r.what;
        }
    }
}

TEST_F(ShotTest, SpawnTakesTheLowestFreeModelSlot)
{
    const float from[3] = {0, 550, 0}, to[3] = {0, 550, 10000};
    for (int v : {0, 1, 3}) {
        put(ROW_BEAM, 3, {0, 0, 0}, {0, 0, 1}).slot = v;
    }
    // Without the check of the class, slot 2 would look taken and the new shot would get slot 4.
    put(ROW_HOMING, 3, {0, 0, 0}, {0, 0, 1}).slot = 2; // another class's slot 2 does not count
    int i = spawn_shot_h(s, ROW_BEAM, 0, from, to, -2);
    ASSERT_EQ(i, 4);
    EXPECT_EQ(shots[i].slot, 2) << "slots 0, 1, 3 of class 0 are in use";

    s->shot_count = 0;
    // The count of models and the number of slots are separate limits. With 100 models the 65th
    // shot is allowed although slots 0 to 63 are taken, and it shares the last one.
    s->bthg_count[0] = 100;
    for (int v = 0; v < 64; v++) {
        put(ROW_BEAM, 3, {0, 0, 0}, {0, 0, 1}).slot = v;
    }
    i = spawn_shot_h(s, ROW_BEAM, 0, from, to, -2);
    ASSERT_EQ(i, 64) << "a class may fly more shots than it has slots when its models count more";
    EXPECT_EQ(shots[i].slot, 63) << "every slot in use: 63";
}

TEST_F(ShotTest, SpawnedShotRecord)
{
    // Twice this radius is the distance from the muzzle to the start: 20 + 2 x 50 gives the z of
    // 120 checked below.
    s->bthg_radius[0][0] = 50.0f;
    s->gravity = 0.5f;
    const float from[3] = {10, 550, 20}, to[3] = {10, 550, 10020};
    uint32_t rng = s->rng;
    // A copy of the generator is advanced by hand and compared with the real one after the spawn.
    // This checks the number of draws even where the spread is zero and the draws leave no trace
    // in the shot.
    for (int i = 0; i < 3; i++) {
        sim_rand(&rng);
    }
    ASSERT_EQ(spawn_shot_h(s, ROW_BEAM, -1, from, to, 4), 0);
    const msim_shot &sh = shots[0];
    EXPECT_EQ(s->rng, rng) << "three draws for the (zero) spread";
    EXPECT_EQ(sh.pos[0], 10.0f);
    EXPECT_EQ(sh.pos[1], 550.0f);
    EXPECT_EQ(sh.pos[2], 120.0f) << "it starts twice the projectile model's radius ahead";
    EXPECT_EQ(sh.vel[2], 280.0f) << "the row's speed along the unit direction";
    EXPECT_EQ(sh.vel[0], 0.0f);
    EXPECT_EQ(sh.acc[1], 0.0f) << "the row does not drop";
    EXPECT_EQ(sh.life, 364.0f);
    EXPECT_EQ(sh.homing, -2) << "a row that is not guided homes on nothing";
    EXPECT_EQ(sh.owner, -1);
    EXPECT_EQ(sh.age, 0.0f);
    EXPECT_EQ(sh.ams_range, -1);
    EXPECT_EQ(sh.cpa, -1.0f);
    EXPECT_EQ(sh.burst_start, 0);
    EXPECT_EQ(sh.seq, 1u);
    EXPECT_EQ(s->player_shot_seq, 1) << "the player's last shot";
    EXPECT_EQ(msim_career_get(&s->career, 19), 1) << "the player's shots counter";

    // A unit's falling guided missile: homing kept, drop by the planet, scattered from the tube.
    rng = s->rng;
    for (int i = 0; i < 3; i++) {
        sim_rand(&rng);
    }
    // The fourth draw is repeated to predict the scatter. v % 200 - 100 lies between -100 and 99
    // for a draw that is not negative, and a draw of 250, for example, gives -50.
    const int v = sim_rand(&rng);
    const float j = static_cast<float>(v % 200 - 100);
    s->bthg_radius[4][0] = 30.0f;
    ASSERT_EQ(spawn_shot_h(s, ROW_DROPPER, 2, from, to, 4), 1);
    const msim_shot &m = shots[1];
    EXPECT_EQ(s->rng, rng) << "a fourth draw for the scatter";
    EXPECT_EQ(m.homing, 4);
    EXPECT_EQ(m.acc[1], -0.0148f) << "-0.0296 x gravity 0.5";
    EXPECT_EQ(m.seq, 2u);
    EXPECT_EQ(s->player_shot_seq, 1) << "a unit's shot leaves the player's sequence";
    EXPECT_EQ(msim_career_get(&s->career, 19), 1);
    // Along +z: a = 0, b = -1, so x and y move by -J, z only by the muzzle offset.
    EXPECT_EQ(m.pos[0], 10.0f - j);
    EXPECT_EQ(m.pos[1], 550.0f - j);
    // The scatter leaves z alone on this heading, so just the muzzle offset remains: 20 + 2 x 30 =
    // 80.
    EXPECT_EQ(m.pos[2], 80.0f);

    // A flame stream starts at the muzzle itself.
    s->bthg_radius[8][0] = 500.0f;
    // The radius of 500 is chosen so that an offset would be plain to see: it would put the start
    // at 1020 and not at 20.
    ASSERT_EQ(spawn_shot_h(s, ROW_FLAME, 2, from, to, -2), 2);
    EXPECT_EQ(shots[2].pos[2], 20.0f);

    // An aim point within a centimetre: the direction is not scaled up.
    const float near[3] = {10.5f, 550, 20};
    // The aim point is 0.5 cm away. Scaling that to unit length would give the full 280; instead
    // the short vector is used as it is, so an aim point on the muzzle cannot cause a division by
    // zero.
    ASSERT_EQ(spawn_shot_h(s, ROW_BEAM, 2, from, near, -2), 3);
    EXPECT_EQ(shots[3].vel[0], 140.0f) << "280 x 0.5";
}

// ---- the flight: sub-steps, removal, life ----------------------------------------------------

// The ages the shot trace prints for the player's shot in one flight.
std::vector<float> traced_ages(const std::string &out)
{
    std::vector<float> ages;
    size_t at = 0;
    // Reads the number behind each " age " and moves on by the five characters of the mark, so the
    // same place is not found twice. Text without the mark gives an empty list, which fails the
    // comparison in the test.
    while ((at = out.find(" age ", at)) != std::string::npos) {
        ages.push_back(std::stof(out.substr(at + 5)));
        at += 5;
    }
    return ages;
}

// The number of sub-steps is the time divided by the longest step of 36, rounded up, and step k of
// n ends at ticks x k / n in whole ticks. 100 ticks need three, ending at 33, 66 and 100, so the
// remainder falls in the last one and no tick is lost.
TEST_F(ShotTest, FlightSubSteps)
{
    struct row {
        const char *max_t; // KZ7_TEST_SHOT_MAXT, null unset
        int32_t ticks;
        std::vector<float> ages;
        const char *what;
    } rows[] = {
        {nullptr, 100, {33, 66, 100}, "100 ticks in three sub-steps of 33, 33, 34"},
        {nullptr, 36, {36}, "36 ticks in one"},
        {nullptr, 37, {18, 37}, "37 ticks in two"},
        {"50", 100, {50, 100}, "a longest sub-step of 50"},
        {"0", 100, {33, 66, 100}, "0 is ignored"},
        {"-5", 100, {33, 66, 100}, "so is a negative value"},
        {nullptr, 0, {0}, "no time passed: one sub-step of 0"},
    };
    kit_setenv("KZ7_SHOT_TRACE", "1");
    // The switches are taken over by this call, so it has to follow each change of the
    // environment; setting the variable alone would leave the old value in force.
    msim_env_read();
    for (const row &r : rows) {
        if (r.max_t) {
            kit_setenv("KZ7_TEST_SHOT_MAXT", r.max_t);
            msim_env_read();
        } else {
            kit_unsetenv("KZ7_TEST_SHOT_MAXT");
            msim_env_read();
        }
        s->shot_count = 0;
        // Starting at 1000 keeps the elapsed time apart from the clock's own value, so using one
        // for the other would give wrong ages.
        s->shot_ticks = 1000;
        put(ROW_BEAM, -1, {0, 550, 0}, {0, 0, 1});
        testing::internal::CaptureStderr();
        fly(r.ticks);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(traced_ages(out), r.ages) << r.what << "\n" << out;
        EXPECT_EQ(s->shot_ticks, 1000 + r.ticks) << r.what;
        // At speed 1 along z the distance equals the ticks flown, however they were divided.
        EXPECT_EQ(shots[0].pos[2], static_cast<float>(r.ticks)) << r.what;
    }
    kit_unsetenv("KZ7_SHOT_TRACE");
    msim_env_read();
    kit_unsetenv("KZ7_TEST_SHOT_MAXT");
    msim_env_read();
    // Time 0 lies before the flight's 500 ticks. The negative span must not fly the shots
    // backwards, and the count must not be set back, or the time between would be flown again
    // later.
    s->now = 0;
    s->shot_ticks = 500;
    shot_flight(s);
    EXPECT_EQ(s->shot_ticks, 500) << "a clock behind the flight flies nothing and keeps the count";
}

TEST_F(ShotTest, RemovalMovesTheLastShotIntoTheGap)
{
    // The flight is two sub-steps of 25 ticks, and a life of 10 ends in the first. A goes and D
    // moves to index 0; D ends there too and C moves in. That works because the index stays put
    // after a removal; stepping on would skip the moved shot.
    put(ROW_BEAM, 0, {0, 550, 0}, {0, 0, 1}, 10.0f);   // A: ends in its first sub-step
    put(ROW_BEAM, 0, {0, 550, 0}, {0, 0, 1});          // B
    put(ROW_BEAM, 0, {0, 550, 0}, {0, 0, 1});          // C
    put(ROW_BEAM, 0, {0, 550, 0}, {0, 0, 1}, 10.0f);   // D: ends too, after moving into A's place
    fly(50);
    ASSERT_EQ(s->shot_count, 2);
    EXPECT_EQ(shots[0].seq, 3u) << "D took A's place and ended, then C took it";
    EXPECT_EQ(shots[1].seq, 2u) << "B stays";
    // An age of 100 would mean that the moved shot was flown at its old place and its new one, and
    // 0 that it was passed over.
    EXPECT_EQ(shots[0].age, 50.0f) << "the moved shot was flown once";
    EXPECT_EQ(shots[1].age, 50.0f);
    EXPECT_EQ(s->misses, 2) << "each shot that runs out of life is a miss";
    EXPECT_EQ(s->hits, 0);
}

TEST_F(ShotTest, LifeEndsTheShotAfterItsSubStep)
{
    kit_setenv("KZ7_BLD_TRACE", "1");
    msim_env_read();
    // Life is checked after the move: 50 - 33 = 17 lets the shot go on, 17 - 33 = -16 ends it. By
    // then it has flown 66 ticks x 280 = 18480 cm, and the third sub-step is not flown.
    put(ROW_BEAM, -1, {0, 550, 0}, {0, 0, 280}, 50.0f);
    testing::internal::CaptureStderr();
    fly(100);
    const std::string out = testing::internal::GetCapturedStderr();
    kit_unsetenv("KZ7_BLD_TRACE");
    msim_env_read();
    EXPECT_EQ(s->shot_count, 0);
    EXPECT_EQ(out, "miss w 22 at 0,550,18480 life -16.0\n")
        << "it flew two sub-steps of 33 ticks and ended with 16 ticks overdrawn";
}

// ---- steering ------------------------------------------------------------------------------

TEST_F(ShotTest, SteeringTowardTheTarget)
{
    // The unit's centre is at height 550, level with the shot, so the y part stays 0 and the
    // arithmetic is confined to x and z.
    test_units u(s, {{3000, 0, 5000}});
    // Steered at once: the acceleration is the turn toward the target, D / L(D) - v / L(v).
    msim_shot &a = put(ROW_HOMING, -1, {0, 550, 0}, {0, 0, 100});
    a.homing = 0;
    fly(10);
    // After the move the shot is at (0, 550, 1000): D = (3000, 0, 4000), L(D) = 4000 + 3000 / 4.
    EXPECT_EQ(a.pos[2], 1000.0f);
    // L is a quick estimate of a length, the larger part plus a quarter of the smaller: 4750 here,
    // where the exact length is 5000. The expected values need the same estimate, since a true
    // square root would not match.
    EXPECT_EQ(a.acc[0], 3000.0f / 4750.0f);
    EXPECT_EQ(a.acc[1], 0.0f);
    // The flight direction is (0, 0, 1), so its 1 is taken off the z part of the wanted direction.
    // The steering is worked out after the move, from z = 1000, and so acts on the next sub-step.
    EXPECT_EQ(a.acc[2], 4000.0f / 4750.0f - 1.0f);
    EXPECT_EQ(a.proximity, 0);

    // Eased: the acceleration moves toward the turn by t / 728 of the way.
    s->shot_count = 0;
    msim_shot &e = put(ROW_EASED, -1, {0, 550, 0}, {0, 0, 10});
    e.homing = 0;
    fly(10);
    // At (0, 550, 100): D = (3000, 0, 4900), L(D) = 4900 + 3000 / 4 = 5650.
    EXPECT_EQ(e.acc[0], (3000.0f / 5650.0f - 0.0f) * 10.0f / 728.0f);
    EXPECT_EQ(e.acc[2], (4900.0f / 5650.0f - 1.0f) * 10.0f / 728.0f);

    // The player and a building are targets too.
    s->shot_count = 0;
    test_player p(s, -4000, 1000);
    // The owner is unit 0 because a shot does not meet its own shooter; the player can then be the
    // target.
    msim_shot &q = put(ROW_HOMING, 0, {0, 550, 0}, {0, 0, 100});
    q.homing = -1;
    fly(10);
    EXPECT_EQ(q.acc[0], -4000.0f / 4000.0f) << "D = (-4000, 0, 0)";
    EXPECT_EQ(q.acc[2], -1.0f);

    test_world w;
    int tower = w.box(0, 0, 550, 5000, 100);
    add_buildings(s, w, {{tower, 50}});
    s->shot_count = 0;
    msim_shot &b = put(ROW_HOMING, -1, {-2000, 550, 0}, {0, 0, 100});
    // -1000 is building 0. After the move the shot is at (-2000, 550, 1000), so D is (2000, 0,
    // 4000), and L(D) is 4000 + 2000 / 4 = 4500.
    b.homing = -1000;
    fly(10);
    EXPECT_EQ(b.acc[0], 2000.0f / 4500.0f) << "D = (2000, 0, 4000) to the building's centre";
}

TEST_F(ShotTest, GuidedShotWhoseTargetDiesFliesStraight)
{
    test_units u(s, {{3000, 0, 20000}});
    // The height of 5000 keeps the falling shot well above the ground, so it cannot end there
    // before the target dies.
    msim_shot &m = put(ROW_DROPPER, -1, {0, 5000, 0}, {0, 0, 70});
    m.homing = 0;
    // put() leaves the acceleration at 0, so the drop the spawner would give this row is set by
    // hand. Without it the check that the drop ends would prove nothing.
    m.acc[1] = -0.0296f;
    fly(10);
    EXPECT_NE(m.acc[0], 0.0f) << "steering toward the living unit";
    u.units[0].dead = 1;
    fly(10);
    EXPECT_EQ(m.homing, -2) << "the target is gone";
    EXPECT_EQ(m.acc[0], 0.0f);
    EXPECT_EQ(m.acc[1], 0.0f) << "no drop from now on";
    EXPECT_EQ(m.acc[2], 0.0f);
    // The values are copied after the flight in which the homing was given up, so the steering
    // gained before it is already part of the velocity and has to be kept.
    const float vel[3] = {m.vel[0], m.vel[1], m.vel[2]}, pos[3] = {m.pos[0], m.pos[1], m.pos[2]};
    // 20 ticks fit into one sub-step, so the position is a single multiplication and can be
    // compared exactly.
    fly(20);
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(m.vel[a], vel[a]) << "a straight line, axis " << a;
        EXPECT_EQ(m.pos[a], pos[a] + vel[a] * 20.0f) << "axis " << a;
    }
}

// ---- proximity -----------------------------------------------------------------------------

TEST_F(ShotTest, SteeringCloseInMarksAndTheMarkHits)
{
    // The shot reaches z = 1000 in ten ticks, 90 cm short of the centre, and this hull is far
    // smaller than that. A hit in the first flight could therefore come just from the mark being
    // acted on too early.
    test_units u(s, {{0, 0, 1090}}, 10); // a small hull the segment does not reach
    tough(&u.units[0]);
    // Locations are numbered from 1 and the armour arrays from 0, so location 5 is read back as
    // armor_front[4].
    u.actors[0].repr.parts[0].location = 5;
    msim_shot &m = put(ROW_HOMING, -1, {0, 550, 0}, {0, 0, 100});
    m.homing = 0;
    fly(10);
    ASSERT_EQ(s->shot_count, 1);
    EXPECT_EQ(m.proximity, 1) << "90 cm from the unit's centre";
    fly(10);
    EXPECT_EQ(s->shot_count, 0) << "the marked shot hits in its next sub-step";
    EXPECT_EQ(u.units[0].armor_front[4], 98.0f) << "on the first part's location, the right arm, for 2";
    EXPECT_EQ(s->hits, 1);
}

TEST_F(ShotTest, ProximityMarkByHomingTarget)
{
    // Units, player and building stand hundreds of metres from the shot's path. Whatever ends the
    // shot must therefore come from the mark and the homing code, not from a real contact.
    test_units u(s, {{0, 0, 50000}, {0, 0, 60000}});
    tough(&u.units[0]);
    u.actors[0].repr.parts[0].location = 5;
    u.units[1].dead = 1;
    test_world w;
    int tower = w.box(0, 0, 550, -60000, 100);
    add_buildings(s, w, {{tower, 50}});
    struct row {
        int32_t homing;
        bool player_model;
        int ended; // 0 flying on, 1 miss, 2 unit hit
        int fx_type; // -1 none
        const char *what;
    } rows[] = {
        {-2, true, 1, 0, "no homing target: ends harmlessly with an impact (flags 0)"},
        {0, true, 2, 0, "a living unit: hit"},
        {-1, true, 2, 0, "the living player with its model: hit"},
        {-1, false, 0, -1, "the player without a model: the mark is dropped"},
        {1, true, 0, -1, "a dead unit: dropped"},
        {-1000, true, 1, 9, "a standing building: damaged, an impact on an object"},
        {-1001, true, 0, -1, "no building 1"},
        {-5, true, 0, -1, "a place"},
    };
    for (const row &r : rows) {
        s->shot_count = 0;
        s->hits = s->misses = 0;
        log.effects.clear();
        tough(&u.units[0]);
        tough(&s->player_unit);
        // The damage of 8 is expected as 42 in the building's row and as 50 in the others, so the
        // points are set afresh for each row.
        s->bld[0].hp = 50;
        test_player p(s, 0, -50000);
        p.repr.parts[0].location = 5;
        if (!r.player_model) {
            // The player stays alive and in place but has no model, so there is no part for the
            // hit to land on. The mark is then dropped and the shot goes on.
            s->player_repr_loaded = 0;
        }
        msim_shot &m = put(ROW_BEAM, 3, {20000, 550, 0}, {0, 0, 1});
        m.homing = r.homing;
        m.proximity = 1;
        fly(10);
        EXPECT_EQ(s->shot_count, r.ended ? 0 : 1) << r.what;
        EXPECT_EQ(s->misses, r.ended == 1 ? 1 : 0) << r.what;
        EXPECT_EQ(s->hits, r.ended == 2 ? 1 : 0) << r.what;
        if (!r.ended) {
            // The mark is used up even when its target cannot be hit. If it stayed set, the same
            // test would be repeated in each later sub-step.
            EXPECT_EQ(m.proximity, 0) << r.what;
            EXPECT_EQ(m.pos[2], 10.0f) << "and the shot flies on: " << r.what;
        }
        ASSERT_EQ(log.effects.size(), r.fx_type >= 0 ? 1u : 0u) << r.what;
        if (r.fx_type >= 0) {
            EXPECT_EQ(log.effects[0].type, r.fx_type) << r.what;
            EXPECT_EQ(log.effects[0].pos[0], 20000.0f) << "at the shot: " << r.what;
        }
        EXPECT_EQ(u.units[0].armor_front[4], r.homing == 0 ? 92.0f : 100.0f) << r.what;
        EXPECT_EQ(s->player_unit.armor_front[4], r.homing == -1 && r.ended ? 92.0f : 100.0f) << r.what;
        EXPECT_EQ(s->bld[0].hp, r.homing == -1000 ? 42 : 50) << r.what;
    }
}

// ---- hits on units ---------------------------------------------------------------------------

TEST_F(ShotTest, HitOnAUnitThroughCombatHit)
{
    test_units u(s, {{0, 0, 3000}});
    u.actors[0].repr.parts[0].location = 2; // the right torso, which has rear armour
    snprintf(u.actors[0].text1, sizeof u.actors[0].text1, "Atlas");
    snprintf(u.actors[0].group, sizeof u.actors[0].group, "GRPA");
    struct row {
        float heading;
        // The side follows from the angle between the unit's heading and the direction of the
        // shot, here along +z, or 0 degrees. Less than 90 is the rear, and exactly 90 already
        // counts as the front.
        bool rear;
        const char *what;
    } rows[] = {
        {0.0f, true, "facing the way the shot flies: the rear"},
        {89.0f, true, "89 degrees off: still the rear"},
        {90.0f, false, "90 degrees: the front"},
        {180.0f, false, "facing the shot"},
        {-120.0f, false, "-120 degrees"},
    };
    const float from[3] = {0, 550, 0}, to[3] = {0, 550, 3000};
    for (const row &r : rows) {
        tough(&u.units[0]);
        u.actors[0].repr.heading = r.heading;
        s->hits = 0;
        // The log line starts with the time of the flight's clock. From 0, 36 ticks are 198 ms and
        // print as 0.2s, so the text is the same for each row.
        s->shot_ticks = 0; // each hit at 0.2 s
        log.effects.clear();
        log.lines.clear();
        ASSERT_EQ(spawn_shot_h(s, ROW_BEAM, -1, from, to, -2), 0) << r.what;
        fly(36);
        EXPECT_EQ(s->shot_count, 0) << r.what;
        EXPECT_EQ(s->hits, 1) << r.what;
        EXPECT_EQ(s->misses, 0) << r.what;
        EXPECT_EQ(u.units[0].armor_rear[1], r.rear ? 92.0f : 100.0f) << r.what;
        EXPECT_EQ(u.units[0].armor_front[1], r.rear ? 100.0f : 92.0f) << r.what;
        EXPECT_EQ(s->player_victim, 0) << r.what;
        ASSERT_EQ(log.effects.size(), 1u) << r.what;
        EXPECT_EQ(log.effects[0].type, 0) << "look 0 on a unit: " << r.what;
        // The hull is met as a sphere through the corners of a box of half size 100, so its radius
        // is sqrt(3) x 100 = 173.2 and the entry lies at about 2826.8. The tolerance covers the
        // single-precision square root.
        EXPECT_NEAR(log.effects[0].pos[2], 3000.0f - sqrtf(3.0f) * 100.0f, 0.05f)
            << "at the hull's entry: " << r.what;
        EXPECT_EQ(log.effects[0].hit_unit, 0) << "the effect belongs to the unit: " << r.what;
        EXPECT_EQ(log.effects[0].player_hit, 0) << r.what;
        ASSERT_EQ(log.lines.size(), 1u) << r.what;
        // tough() sets the armour and structure values to 100, which add up to 2400 here; the hit
        // takes 8 and leaves 2392.
        EXPECT_EQ(log.lines[0], "   0.2s player hits Atlas (GRPA) right torso for 8 (2392 left)") << r.what;
    }
    EXPECT_EQ(s->hit_unit, -2) << "the hit-unit word is cleared after the effect";
}

TEST_F(ShotTest, MarkingRowTagsTheTarget)
{
    test_units u(s, {{0, 0, 3000}});
    tough(&u.units[0]);
    put(ROW_MARKER, -1, {0, 550, 0}, {0, 0, 280});
    fly(36);
    EXPECT_EQ(u.units[0].drix_tagged, 1) << "a row with flags bit 7 marks what it hits";
    put(ROW_BEAM, -1, {0, 550, 0}, {0, 0, 280});
    // The tag stays set until something clears it, so the first hit's mark is removed before the
    // second shot is tried.
    u.units[0].drix_tagged = 0;
    fly(36);
    EXPECT_EQ(u.units[0].drix_tagged, 0) << "others do not";
}

TEST_F(ShotTest, HitsOnThePlayer)
{
    test_units u(s, {{0, 0, 3000}});
    snprintf(u.actors[0].text1, sizeof u.actors[0].text1, "Hunter");
    test_player p(s, 0, 0);
    p.repr.parts[0].location = 1; // the head
    struct row {
        const char *plhit; // KZ7_TEST_PLHIT_GROUP, null unset
        bool dying;
        int fx_type;
        int player_hit;
        int armour; // location index hit
        const char *line;
        const char *what;
    } rows[] = {
        {nullptr, false, 14, 1, 0, "   0.2s Hunter hits the player's head for 8 (player 2392 left)",
         "the head of the living player: the stronger impact (0x2100)"},
        {"6", false, 0, 1, 5, "   0.2s Hunter hits the player's left arm for 8 (player 2392 left)",
         "KZ7_TEST_PLHIT_GROUP moves it to the left arm: a plain impact"},
        {"12", false, 14, 1, 0, "   0.2s Hunter hits the player's head for 8 (player 2392 left)",
         "a value with no location word is ignored"},
        {nullptr, true, 0, 0, 0, "   0.2s Hunter hits the player's head for 8 (player 0 left) - PLAYER DESTROYED",
         "a destroying hit: the plain impact, no player-hit word"},
    };
    for (const row &r : rows) {
        if (r.plhit) {
            // This variable is read when a hit lands, so no msim_env_read() is needed after
            // changing it, unlike the trace switches in the other tests.
            kit_setenv("KZ7_TEST_PLHIT_GROUP", r.plhit);
        } else {
            kit_unsetenv("KZ7_TEST_PLHIT_GROUP");
        }
        combat_unit &pu = s->player_unit;
        pu = combat_unit{};
        tough(&pu);
        if (r.dying) {
            // With armour gone and a structure of 1 at the head, the hit of 8 destroys the player.
            // The other values are 0, which is why the line says 0 left.
            pu = combat_unit{};
            pu.structure[0] = 1.0f;
        }
        log.effects.clear();
        log.lines.clear();
        s->shot_ticks = 0;
        put(ROW_BEAM, 0, {0, 550, 2500}, {0, 0, -280});
        fly(36);
        EXPECT_EQ(s->shot_count, 0) << r.what;
        ASSERT_EQ(log.effects.size(), 1u) << r.what;
        EXPECT_EQ(log.effects[0].type, r.fx_type) << r.what;
        EXPECT_EQ(log.effects[0].hit_unit, -1) << "the effect belongs to the player: " << r.what;
        EXPECT_EQ(log.effects[0].player_hit, r.player_hit) << r.what;
        if (!r.dying) {
            // The index is the location less one: the head is 1 and falls on 0, and the value 6
            // from the environment falls on 5, the left arm.
            EXPECT_EQ(pu.armor_front[r.armour], 92.0f) << "a shot from ahead meets the front: " << r.what;
        }
        EXPECT_EQ(pu.dead, r.dying ? 1 : 0) << r.what;
        ASSERT_EQ(log.lines.size(), 1u) << r.what;
        EXPECT_EQ(log.lines[0], r.line) << r.what;
    }
    EXPECT_EQ(s->player_hit, 0) << "the player-hit word is cleared after the effect";
    // Four shots have hit the player by now. Counter 21 rises when the player hits a hostile unit,
    // so it must still be 0.
    EXPECT_EQ(msim_career_get(&s->career, 21), 0) << "hits on the player are no career hits";
}

TEST_F(ShotTest, OwnShotsNeverMeetTheirShooter)
{
    test_units u(s, {{0, 0, 3000}});
    test_player p(s, 0, 0);
    tough(&u.units[0]);
    struct row {
        int owner;
        float z0, vz;
        int want_hits;
        const char *what;
    } rows[] = {
        {-1, -300, 100, 0, "the player's shot through the player's own hull"},
        {5, -300, 100, 1, "anyone else's shot there meets the player"},
        {0, 2700, 100, 0, "a unit's shot through its own hull"},
        {-1, 2700, 100, 1, "the player's shot there meets the unit"},
    };
    for (const row &r : rows) {
        s->hits = 0;
        s->shot_count = 0;
        // In six ticks the shot covers 600 cm, from 300 before a hull's centre to 300 behind it.
        // It starts outside and passes right through, so missing its own shooter is due to the
        // owner and not to the geometry.
        put(ROW_BEAM, r.owner, {0, 550, r.z0}, {0, 0, r.vz});
        fly(6);
        EXPECT_EQ(s->hits, r.want_hits) << r.what;
    }
}

TEST_F(ShotTest, KillsAndCareerCounters)
{
    test_units u(s, {{0, 0, 3000}, {0, 0, 90000}});
    u.actors[0].repr.parts[0].location = 1; // the head: one hit on bare structure kills
    std::vector<uint8_t> msg(2, 0);
    s->unit_msg_flags = msg.data();
    struct row {
        int owner;
        int friendly, alliance, flags, gp, table, ejected;
        bool survives;
        // Comparing the rows separates the hit from the kill: a hostile unit that survives raises
        // 21 alone, its destruction adds 7 and 30, and a kill by another unit leaves just 30. With
        // table 0 the loss is counted at 52, or at 54 when the pilot got out.
        std::vector<int> offsets; // counters raised by 1
        const char *what;
    } rows[] = {
        {-1, 0, 1, 0x400, 1, 3, 0, false, {21, 7, 30}, "the player kills a hostile mech"},
        {-1, 0, 2, 0x1000, 2, 3, 0, false, {23, 70, 76}, "the player kills a neutral vehicle"},
        {-1, 1, 0, 0x400, 1, 0, 0, false, {25, 11, 34, 52}, "the player kills a lance mate"},
        {-1, 1, 0, 0x400, 1, 0, 1, false, {25, 11, 34, 54}, "a lance mate whose pilot got out"},
        {1, 0, 1, 0x400, 1, 3, 0, false, {30}, "a unit's kill counts only as destroyed"},
        {-1, 0, 1, 0, 1, 0, 0, false, {21, 52}, "flags without 0x1400 count no kill, the loss still"},
        {-1, 0, 1, 0x400, 1, 3, 0, true, {21}, "a hit that does not kill"},
    };
    for (const row &r : rows) {
        world3d_actor &a = u.actors[0];
        a.friendly = r.friendly;
        a.alliance = r.alliance;
        a.unit_flags = r.flags;
        a.gp_value = r.gp;
        a.table = r.table;
        // Clearing the record leaves no armour, so the 8 go straight to the structure: 1 is
        // destroyed, 100 is left with 92.
        u.units[0] = combat_unit{};
        u.units[0].ejected = r.ejected;
        u.units[0].structure[0] = r.survives ? 100.0f : 1.0f;
        memset(&s->career, 0, sizeof s->career);
        msg[0] = 0;
        log.lines.clear();
        s->shot_count = 0;
        put(ROW_BEAM, r.owner, {0, 550, 0}, {0, 0, 280});
        fly(36);
        msim_career want{};
        for (int off : r.offsets) {
            msim_career_add(&want, off, 1);
        }
        // The whole record is compared, not just the expected counters, so a counter raised by
        // mistake anywhere in it is found too.
        for (int off = 0; off < MSIM_CAREER_SIZE; off++) {
            EXPECT_EQ(s->career.bytes[off], want.bytes[off]) << "career byte " << off << ": " << r.what;
        }
        EXPECT_EQ(msg[0], r.survives ? 0 : 0x04) << "the unit reports will not count the death again: " << r.what;
        ASSERT_EQ(log.lines.size(), 1u) << r.what;
        const std::string tail = " - DESTROYED";
        // The length is tested first because the sizes are unsigned: for a line shorter than the
        // tail the subtraction would wrap around to a huge position.
        EXPECT_EQ(log.lines[0].size() >= tail.size() &&
                      log.lines[0].compare(log.lines[0].size() - tail.size(), tail.size(), tail) == 0,
                  !r.survives)
            << log.lines[0] << ": " << r.what;
    }
    // A wreck that is hit again is no second kill.
    u.units[0].dead = 1;
    memset(&s->career, 0, sizeof s->career);
    put(ROW_BEAM, -1, {0, 550, 0}, {0, 0, 280});
    fly(36);
    EXPECT_EQ(msim_career_get(&s->career, 30), 0) << "the wreck was dead before the hit";
    EXPECT_EQ(msim_career_get(&s->career, 21), 1) << "a hit all the same";
    // The flags belong to a local vector, so the pointer is taken back before the vector goes out
    // of scope.
    s->unit_msg_flags = nullptr;
}

TEST_F(ShotTest, ProvocationRule)
{
    // Distances are measured from unit 0. Unit 2 is about 545 m away and is provoked, unit 3 about
    // 686 m and is not; unit 1 is nearly 5 km off but shares the group. Units 4 and 5 are close,
    // yet one is a friend and the other dead.
    test_units u(s, {{0, 0, 3000}, {0, 0, 500000}, {40000, 0, 40000}, {50000, 0, 50000}, {1000, 0, 3000},
                     {-1000, 0, 3000}});
    for (int k = 0; k < 6; k++) {
        tough(&u.units[k]);
        snprintf(u.actors[k].group, sizeof u.actors[k].group, "%s", k < 2 ? "WOLVES" : "OTHERS");
    }
    u.actors[4].friendly = 1;
    u.units[5].dead = 1;
    // One value per unit, so the vector must be as long as the unit list. The hit unit itself is
    // also set to 30.
    std::vector<float> provoke(6, 0.0f);
    s->provoke = provoke.data();
    struct row {
        bool env;
        int target_friendly;
        std::vector<float> want;
        const char *what;
    } rows[] = {
        {true, 0, {30, 30, 30, 0, 0, 0}, "its group however far, others within 600 m, not friends or the dead"},
        {false, 0, {0, 0, 0, 0, 0, 0}, "only with KZ7_PROVOKE"},
        {true, 1, {0, 0, 0, 0, 0, 0}, "a friendly target provokes nobody"},
    };
    for (const row &r : rows) {
        if (r.env) {
            kit_setenv("KZ7_PROVOKE", "1");
            msim_env_read();
        } else {
            kit_unsetenv("KZ7_PROVOKE");
            msim_env_read();
        }
        u.actors[0].friendly = r.target_friendly;
        // Reset for each row, since values left from the first would hide that the later rows
        // provoke nobody.
        std::fill(provoke.begin(), provoke.end(), 0.0f);
        s->shot_count = 0;
        put(ROW_BEAM, -1, {0, 550, 0}, {0, 0, 280});
        fly(36);
        EXPECT_EQ(provoke, r.want) << r.what;
    }
    kit_unsetenv("KZ7_PROVOKE");
    msim_env_read();
    s->provoke = nullptr;
}

// ---- world objects and the ground ----------------------------------------------------------

TEST_F(ShotTest, HitsOnBuildingsAndObjects)
{
    test_units u(s, {{0, 0, 3000}});
    tough(&u.units[0]);
    test_world w;
    int house = w.box(0, 0, 550, 1500, 100);
    w.box(0, 4000, 550, 1500, 100); // a wall that is no building
    // Just the first box is listed as a building. The wall is in the world's geometry but has no
    // points to lose, which is what the second row relies on.
    add_buildings(s, w, {{house, 20}});
    struct row {
        float x;
        int hp;
        const char *what;
    } rows[] = {
        {0, 12, "the building before the unit takes the shot's 8"},
        {4000, 12, "an object that is no building only ends the shot"},
    };
    for (const row &r : rows) {
        log.effects.clear();
        s->misses = s->hits = 0;
        // The building's points are not reset between rows: 20 - 8 = 12 after the first shot, and
        // still 12 after the second because the wall takes no damage.
        put(ROW_BEAM, -1, {r.x, 550, 0}, {0, 0, 280});
        fly(36);
        EXPECT_EQ(s->shot_count, 0) << r.what;
        EXPECT_EQ(s->bld[0].hp, r.hp) << r.what;
        EXPECT_EQ(s->misses, 1) << "an object hit is a miss: " << r.what;
        EXPECT_EQ(s->hits, 0) << r.what;
        ASSERT_EQ(log.effects.size(), 1u) << r.what;
        EXPECT_EQ(log.effects[0].type, 9) << "look 0 on an object: " << r.what;
        EXPECT_NEAR(log.effects[0].pos[2], 1400.0f, 0.01f) << "at the box entry: " << r.what;
        EXPECT_EQ(log.effects[0].pos[0], r.x) << r.what;
    }
    EXPECT_EQ(u.units[0].armor_rear[2], 100.0f) << "the unit behind was not hit";
}

TEST_F(ShotTest, GroundEndsTheShot)
{
    for (bool hook : {true, false}) {
        s->hooks.on_effect = hook ? record_effect : nullptr;
        log.effects.clear();
        s->misses = 0;
        // After one sub-step of 36 ticks the shot is at y = 100 - 360 = -260 and z = 3600. It
        // crossed the ground at tick 10, near z = 1000, but the impact is reported at the end of
        // the sub-step with y raised to the ground.
        put(ROW_BEAM, -1, {0, 100, 0}, {0, -10, 100});
        fly(36);
        EXPECT_EQ(s->shot_count, 0) << "below the ground (0 without a world)";
        EXPECT_EQ(s->misses, 1);
        // Without the hook the shot must still end and count as a miss; the missing listener may
        // take away the effect alone.
        ASSERT_EQ(log.effects.size(), hook ? 1u : 0u) << "an impact only for a listening host";
        if (hook) {
            EXPECT_EQ(log.effects[0].type, 9);
            EXPECT_EQ(log.effects[0].pos[0], 0.0f);
            EXPECT_EQ(log.effects[0].pos[1], 0.0f) << "on the ground";
            EXPECT_EQ(log.effects[0].pos[2], 3600.0f);
        }
    }
}

// ---- the near-miss trace -------------------------------------------------------------------

TEST_F(ShotTest, ClosestApproachOfAnAIShot)
{
    test_units u(s, {{0, 0, 90000}});
    test_player p(s, 0, 0);
    // Passing 1000 cm to the right of the player and 50 over its centre.
    msim_shot &m = put(ROW_BEAM, 0, {1000, 600, 3000}, {0, 0, -280}, 40.0f);
    fly(36);
    EXPECT_EQ(m.cpa, -1.0f) << "nothing recorded without KZ7_CPA_TRACE";
    s->shot_count = 0;
    kit_setenv("KZ7_CPA_TRACE", "1");
    msim_env_read();
    // The shot passes z = 0 after about 10.7 ticks, in the middle of a single sub-step. The
    // nearest point has to be found along the path flown, since neither end of it is close. A life
    // of 40 leaves 4 ticks for the next flight.
    msim_shot &n = put(ROW_BEAM, 0, {1000, 600, 3000}, {0, 0, -280}, 40.0f);
    fly(36);
    ASSERT_EQ(s->shot_count, 1);
    // The offsets are measured from the player's centre at 550, so the height of 600 counts as 50.
    // The root of 1,002,500 is about 1001.2, printed as 1001 below.
    EXPECT_FLOAT_EQ(n.cpa, sqrtf(1000.0f * 1000.0f + 50.0f * 50.0f));
    EXPECT_EQ(n.cpa_at[0], 1000.0f) << "right";
    EXPECT_EQ(n.cpa_at[1], 50.0f) << "up";
    EXPECT_EQ(n.cpa_at[2], 0.0f) << "forward";
    testing::internal::CaptureStderr();
    // The second flight carries the shot further away, and the line printed at its end still shows
    // the smallest distance. The time is that of three flights of 36 ticks: 108 / 182 = 0.59 s.
    fly(36); // its life runs out
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s->shot_count, 0);
    EXPECT_EQ(out, "cpa 0.59 0 w 22 hom -2 hit -2 d 1001 r 1000 u 50 f 0\n");

    // The offset in the player's frame: facing +x, that miss lies ahead.
    s->player_facing = 90.0f;
    // The path is the same as before; just the player has turned. Facing +x, the 1000 cm move from
    // right to forward, with a small tolerance for the sine and cosine of 90 degrees.
    put(ROW_BEAM, 0, {1000, 600, 3000}, {0, 0, -280}, 40.0f);
    fly(36);
    kit_unsetenv("KZ7_CPA_TRACE");
    msim_env_read();
    EXPECT_NEAR(shots[0].cpa_at[0], 0.0f, 0.01f) << "right";
    EXPECT_NEAR(shots[0].cpa_at[2], 1000.0f, 0.01f) << "forward";
}

} // namespace

// A shot whose weapon look is an effect type with a light lights its surroundings.
TEST_F(ShotTest, SpawnedShotsLightByTheirLooksEffect)
{
    const float from[3] = {0, 550, 0}, to[3] = {0, 550, 10000};
    // The two counters keep the loop honest: if each spawn were refused, or if fx_light gave one
    // answer throughout, the comparisons would pass without having tested anything.
    int lit = 0, dark = 0;
    for (int kind = 0; kind < SIM_WEAPON_KINDS; kind++) {
        s->shot_count = 0;
        const int i = spawn_shot_h(s, kind, 0, from, to, -2);
        // A weapon that cannot be spawned has no shot to look at, so it is passed over and counted
        // as neither lit nor dark.
        if (i < 0) {
            continue;
        }
        const int want = fx_light(combat_weapon_visual(kind)) ? 1 : 0;
        EXPECT_EQ(shots[i].light, want)
            << "weapon " << kind << " (look " << combat_weapon_visual(kind) << ")";
        (want ? lit : dark)++;
    }
    EXPECT_GT(lit, 0) << "some weapons give lit shots";
    EXPECT_GT(dark, 0) << "and some do not";
    // The loop takes its expected value from the same tables as the spawner, so a change in them
    // would go unnoticed there. These four weapons are fixed by number to catch it.
    const struct {
        int kind, light;
    } pinned[] = {{0, 1}, {20, 1}, {22, 0}, {10, 0}};
    for (const auto &p : pinned) {
        s->shot_count = 0;
        ASSERT_EQ(spawn_shot_h(s, p.kind, 0, from, to, -2), 0) << "weapon " << p.kind;
        EXPECT_EQ(shots[0].light, p.light)
            << "weapon " << p.kind << ": look effect " << combat_weapon_visual(p.kind);
    }
    s->shot_count = 0;
}
