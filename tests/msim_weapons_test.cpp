// Tests of the weapons step: the start-up hold, the player's lock-on, aim and fire, the AI units'
// targeting, lock-on and fire, restarts, the anti-missile, area damage, debris, wrecks, blown-off parts,
// self-destruction and jump-jet flames.
#include "msim.h"

#include "ai.h"
#include "combat.h"
#include "fx.h"
#include "kit_fs.h"
#include "msim_world_fixture.h"
#include "mtbl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Weapon rows used here (see the weapon table).
const int ROW_AC = 16;     // class 5, not guided, rounds 1, gap 11, recycle 22, range 70,000
const int ROW_LASER = 24;  // class 2, not guided, recycle 72 (the AI roll always passes), range 25,480
const int ROW_GUIDED = 7;  // class 4, guided, min range 25, range 49,686
const int ROW_MISSILE = 0; // class 4, guided
const int ROW_AMS = 29;    // the anti-missile, 24 rounds

// Every hook call, in order.
struct seen_calls {
    // The row, owner, first flag and position come from the hook's arguments. The mount does not:
    // on_shot reads it from the state during the call, so it belongs to the shot being reported.
    struct shot {
        int row, owner, first;
        float x, z;
        int mount;
    };
    struct fx {
        int type;
        float pos[3];
        int oriented;
        float orient[9];
    };
    std::vector<shot> shots;
    std::vector<int> sounds;
    std::vector<fx> effects;
    std::vector<std::string> lines;
    int player_down = 0;
};

// The hooks ignore their context argument and reach the current test through these two pointers.
// SetUp must set them before a step can fire a hook, and they point into the running fixture, so
// they mean nothing once it is gone.
seen_calls *g_seen;
const msim_state *g_st;

void on_shot(void *, int row, int owner, int first, float x, float z)
{
    g_seen->shots.push_back({row, owner, first, x, z, g_st->shot_mount});
}

void on_sound(void *, int id, const float *)
{
    g_seen->sounds.push_back(id);
}

void on_effect(void *, int type, const float *pos)
{
    // The position and the orientation are copied while the hook runs. msim_jet_flames_at clears
    // effect_oriented again after each start, so a test that read the state afterwards would see 0
    // for a flame that was oriented.
    seen_calls::fx f{type, {pos[0], pos[1], pos[2]}, g_st->effect_oriented, {}};
    memcpy(f.orient, g_st->effect_orient, sizeof f.orient);
    g_seen->effects.push_back(f);
}

void on_line(void *, const char *line)
{
    g_seen->lines.emplace_back(line);
}

void on_down(void *)
{
    g_seen->player_down++;
}

int count_sounds(const seen_calls &c, int id)
{
    int n = 0;
    for (int s : c.sounds) {
        // The comparison yields 0 or 1, so the sum is the number of matches.
        n += s == id;
    }
    return n;
}

// Armour and structure of 100 everywhere.
void tough(combat_unit *u)
{
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        // Full and equal values make damage readable as a difference from 100: the area tests
        // expect 100 minus the amount dealt.
        u->armor_front[l] = u->armor_rear[l] = u->structure[l] = 100.0f;
    }
}

// Slot i of a record: a ready weapon of the row in the centre torso (ammunition -1: none needed).
void arm(combat_unit *u, int i, int row, int ammo = -1)
{
    combat_weapon &w = u->weapons[i];
    // The slot is cleared first, so a queue, burst target or release count left by an earlier use
    // does not survive. Several tests re-arm slot 0 with another row and rely on this.
    w = combat_weapon{};
    w.kind = row;
    w.location = 2;
    w.state = COMBAT_READY;
    w.ammo = ammo;
    // The count grows but never shrinks here: re-arming slot 0 keeps the slots above it, and
    // arming slot 2 first would also bring the untouched slots 0 and 1 into the count.
    if (u->weapon_count <= i) {
        u->weapon_count = i + 1;
    }
}

struct WeaponsTest : sim_fixture {
    // The state holds raw pointers to these arrays, so they are created at full capacity and not
    // resized. References such as those returned by put and add therefore stay valid while more
    // entries are added.
    std::vector<msim_shot> shots = std::vector<msim_shot>(MSIM_MAX_SHOTS);
    std::vector<msim_area> areas = std::vector<msim_area>(MSIM_MAX_AREAS);
    std::vector<msim_debris> debris = std::vector<msim_debris>(MSIM_MAX_DEBRIS);
    seen_calls seen;
    void SetUp() override
    {
        // The base fixture goes first, because the lines below write through s.
        sim_fixture::SetUp();
        combat_reset();
        s->shots = shots.data();
        s->area = areas.data();
        s->debris = debris.data();
        s->gravity = 1.0f;
        // Nobody is -2 here, because -1 already stands for the player, as in a shot's owner, and 0
        // upwards are the units.
        s->hit_unit = -2;
        s->effect_slot = -1;
        s->player_victim = -1;
        s->player_target = -1;
        s->player_selected = -2;
        // Expected times build on this start: after step(100) the clock is at 1100, and log lines
        // written without a step begin with 1.0s.
        s->now = 1000;
        for (int c = 0; c < MSIM_BTHG_TYPES; c++) {
            s->bthg_count[c] = 64;
        }
        g_seen = &seen;
        g_st = s;
        s->hooks.on_shot = on_shot;
        s->hooks.on_sound = on_sound;
        s->hooks.on_effect = on_effect;
        s->hooks.sim_log = on_line;
        s->hooks.on_player_down = on_down;
        s->player_unit.is_player = 1;
        s->player_unit.target = -2;
        tough(&s->player_unit);
    }
    void TearDown() override
    {
        // These arrays are members of the fixture and die with it, so the state lets go of them
        // before the base class takes over.
        s->shots = nullptr;
        s->area = nullptr;
        s->debris = nullptr;
        sim_fixture::TearDown();
        // An environment variable belongs to the whole process. Removing it here also covers a
        // test that a failed ASSERT ended early, so the start-up hold is in force again for the
        // next one.
        kit_unsetenv("KZ7_NO_STARTUP");
    }
    // One weapons step of ms milliseconds, the clock moved first as the step does.
    void step(int32_t ms)
    {
        // The clock is in milliseconds and combat_step takes seconds. At 182 ticks per second,
        // step(100) is 18.2 ticks and step(500) is 91.
        s->now += ms;
        combat_step(s, static_cast<float>(ms) / 1000.0f);
    }
    // The player presses the fire control on slot 0 (the host's input and the record's mask).
    void press(bool down)
    {
        // The press is stored in three places, and they must agree: the host's held flag, the
        // state's trigger mask and the mask in the player's record, where bit 0 is slot 0.
        s->fire_held = down ? 1 : 0;
        s->trigger_mask = down ? 1u : 0u;
        s->player_unit.trigger_mask = down ? 1u : 0u;
    }
    // Fire released, then idle steps until the weapons are ready again.
    void release_and_cool()
    {
        // Letting go matters as much as the waiting, since the next press has to be a new one. The
        // three steps last 300 ms, about 54 ticks, against a recycle of 22 for ROW_AC, the row
        // used with this helper.
        press(false);
        for (int i = 0; i < 3; i++) {
            step(100);
        }
    }
    int live_shots_of(int owner) const
    {
        int n = 0;
        // Entries past shot_count are leftovers of removed shots, so the search stops there.
        for (int i = 0; i < s->shot_count; i++) {
            n += shots[i].owner == owner;
        }
        return n;
    }
};

// ---------------------------------------------------------------------------
// Start-up hold and the player's fire

TEST_F(WeaponsTest, NothingFiresOrTakesDamageBeforeTheStartUpEnds)
{
    test_units u(s, {{0, 0, 5000}, {3000, 0, 5000}, {-3000, 0, 5000}});
    // Alliance 1 makes unit 0 hostile, which gives the later press something to aim at 5000 away,
    // well inside the 70,000 range of ROW_AC.
    u.actors[0].alliance = 1;
    u.arm(0);
    // Each unit isolates one cause. Unit 0 has neither, unit 1 is awake but its power-up at 99999
    // lies ahead of the clock at 1100, and unit 2 sleeps although its power-up time has passed.
    std::vector<float> power_up = {0.0f, 99999.0f, 0.0f};
    std::vector<int32_t> asleep = {0, 0, 1};
    s->power_up_at = power_up.data();
    s->asleep = asleep.data();
    arm(&s->player_unit, 0, ROW_AC);
    s->startup_end = 3000.0f;
    combat_damage_live = 0; // as set-up leaves it
    press(true);
    step(100);
    EXPECT_EQ(s->player_unit.hold_fire, 1) << "the player holds fire during its start-up";
    EXPECT_EQ(combat_damage_live, 0) << "nothing takes damage before the start-up ends";
    EXPECT_TRUE(seen.shots.empty()) << "no on_shot before the start-up ends";
    EXPECT_EQ(s->shot_count, 0);
    EXPECT_EQ(u.units[0].hold_fire, 0) << "a unit that has powered up may fire";
    EXPECT_EQ(u.units[1].hold_fire, 1) << "a unit whose power-up lies ahead holds fire";
    EXPECT_EQ(u.units[2].hold_fire, 1) << "a sleeping unit holds fire";

    // The step moves the clock to 3100, past startup_end. Fire is released for that step, so the
    // press after it is a fresh one and not the press made during the hold.
    s->now = 3000;
    press(false);
    step(100);
    EXPECT_EQ(s->player_unit.hold_fire, 0);
    EXPECT_EQ(combat_damage_live, 1) << "damage counts once the start-up has ended";
    press(true);
    step(100);
    // A count of exactly one also shows that the press made during the hold left no round waiting
    // in the queue.
    ASSERT_EQ(seen.shots.size(), 1u) << "a new press fires once the start-up has ended";
    EXPECT_EQ(seen.shots[0].row, ROW_AC);
    EXPECT_EQ(seen.shots[0].owner, -1);
    EXPECT_EQ(seen.shots[0].first, 1) << "the first shot of a burst";
    EXPECT_EQ(seen.shots[0].mount, 2) << "the hook's extra word is the weapon's location index";
    EXPECT_FLOAT_EQ(seen.shots[0].x, 0.0f) << "without a model the shot leaves from the eye";
    EXPECT_FLOAT_EQ(seen.shots[0].z, 0.0f);
    ASSERT_EQ(s->shot_count, 1);
    EXPECT_EQ(shots[0].owner, -1);
    EXPECT_FLOAT_EQ(shots[0].aim_eye[1], 665.0f) << "the aim trace's eye: 665 over the player's height";
    EXPECT_EQ(msim_career_get(&s->career, 19), 1) << "the player's shot is counted";
}

TEST_F(WeaponsTest, KZ7NoStartupLetsThePlayerFireAtOnce)
{
    kit_setenv("KZ7_NO_STARTUP", "1");
    // The hold would last until 99999 while the step ends at 1100, so the variable alone can
    // explain a player free to fire.
    s->startup_end = 99999.0f;
    combat_damage_live = 0;
    step(100);
    EXPECT_EQ(s->player_unit.hold_fire, 0);
    EXPECT_EQ(combat_damage_live, 1);
}

TEST_F(WeaponsTest, FireWithNothingToAimAtSpendsAmmunitionButSpawnsNoShot)
{
    // Five rounds let the two presses be told apart: 5 to 4 without a target, then 4 to 3 with
    // one. The ammunition count shows the release even where no shot appears.
    arm(&s->player_unit, 0, ROW_AC, 5);
    step(100);
    press(true);
    step(100);
    EXPECT_EQ(s->player_unit.weapons[0].ammo, 4) << "the release happens";
    EXPECT_EQ(s->player_unit.weapons[0].queue_count, 0) << "the released round is taken off the queue";
    EXPECT_EQ(s->shot_count, 0) << "no shot without an aim target and with aim mode off";
    EXPECT_TRUE(seen.shots.empty()) << "the host hears of no shot";
    EXPECT_EQ(msim_career_get(&s->career, 19), 0) << "no shot is counted";

    // The same press with a hostile unit in range fires at it.
    test_units u(s, {{0, 0, 20000}}, 500);
    u.actors[0].alliance = 1;
    u.arm(0);
    release_and_cool();
    press(true);
    step(100);
    EXPECT_EQ(s->player_unit.weapons[0].ammo, 3);
    ASSERT_EQ(live_shots_of(-1), 1) << "the nearest hostile unit is the aim target";
    // The aim point is 0.55 x 600 = 330 high and the eye is at 665, so the line drops 335 over
    // 20000.
    const float aim_y = 0.55f * 600.0f;
    const float d[3] = {0.0f, aim_y - 665.0f, 20000.0f};
    // The octagonal length is the longest axis plus a quarter of the others: 20000 + 0.25 x 335 =
    // 20083.75. With the row's speed of 220 the z velocity is 220 x 20000 / 20083.75, about
    // 219.08, and dividing by the true length would miss the tolerance.
    const float len = d[2] + 0.25f * fabsf(d[1]);
    EXPECT_NEAR(shots[0].vel[1] / shots[0].vel[2], d[1] / d[2], 1e-6) << "aimed at 0.55 of its height";
    EXPECT_NEAR(shots[0].vel[2], 220.0f * d[2] / len, 1e-3)
        << "the row's speed along the octagonal direction";
}

TEST_F(WeaponsTest, AimModeAimsAlongTheTorsoWithoutATarget)
{
    arm(&s->player_unit, 0, ROW_AC);
    // No units exist in this test, so without aim mode this press would spend a round and spawn
    // nothing, as the previous test shows.
    s->aim_mode = 1;
    s->torso_yaw = 90.0f;
    s->player_eye_set = 1;
    s->player_eye[0] = 10.0f;
    s->player_eye[1] = 700.0f;
    s->player_eye[2] = 20.0f;
    step(100);
    press(true);
    step(100);
    ASSERT_EQ(s->shot_count, 1) << "aim mode fires without a target";
    EXPECT_GT(s->player_aim_range, 0.0f) << "the convergence range is stored";
    EXPECT_GT(shots[0].vel[0], 200.0f) << "along the torso yaw of 90 degrees (+x)";
    EXPECT_NEAR(shots[0].vel[2], 0.0f, 1e-3);
    EXPECT_FLOAT_EQ(shots[0].aim_eye[0], 10.0f) << "the host's eye point";
    EXPECT_FLOAT_EQ(shots[0].aim_dir[0], 1.0f) << "the torso direction";

    // The first shot above used the host's eye at height 700. With this variable set the eye point
    // is ignored and the height is 665 over the player's feet again.
    kit_setenv("KZ7_AIM_BODY", "1");
    release_and_cool();
    press(true);
    step(100);
    // TearDown does not remove this variable, so it goes right after the one step that needs it
    // and before the ASSERT, which could leave the test early.
    kit_unsetenv("KZ7_AIM_BODY");
    ASSERT_EQ(s->shot_count, 2);
    EXPECT_FLOAT_EQ(shots[1].aim_eye[1], 665.0f) << "KZ7_AIM_BODY: the eye at the body's height";
}

TEST_F(WeaponsTest, AShotReleasedEarlierInTheStepHasLessLifeLeft)
{
    // Both slots hold the same row and fire at the same unit, so the two lives start from the same
    // value and can differ by the release stamps alone.
    test_units u(s, {{0, 0, 20000}}, 500);
    u.actors[0].alliance = 1;
    u.arm(0);
    arm(&s->player_unit, 0, ROW_AC);
    arm(&s->player_unit, 1, ROW_AC);
    step(100);
    // Slot 1 started a burst at the end of the last step; slot 0 starts one now.
    s->player_unit.weapons[1].queue_count = 1;
    // The stamp is written by hand to imitate a release 30 ticks into the step. Slot 0 is released
    // first and becomes shots[0], so this round becomes shots[1].
    s->player_unit.weapons[1].queue[0] = 30.0f;
    s->player_unit.weapons[1].burst_start = 1;
    press(true);
    step(100);
    ASSERT_EQ(s->shot_count, 2);
    // Both shots flew the same sub-step after spawning: their lives differ by
    // their release stamps, 0 for the burst started now, 30 ticks for the other.
    EXPECT_FLOAT_EQ(shots[1].life, shots[0].life - 30.0f)
        << "each shot's life is shortened by its release stamp";
}

// ---------------------------------------------------------------------------
// The player's lock-on

TEST_F(WeaponsTest, AMarkedTargetLocksAtOnce)
{
    // The unit is 90000 away while ROW_GUIDED reaches 49,686, so an ordinary attempt could not
    // even begin.
    test_units u(s, {{0, 0, 90000}});
    arm(&s->player_unit, 0, ROW_GUIDED);
    s->player_weapon = 0;
    s->player_selected = 0;
    u.units[0].drix_tagged = 1;
    step(100);
    // Compared with the 0x8040 of a running attempt, a lock adds bit 0x0080. The timer is 0 at
    // once, so a marked target skips the two-second count.
    EXPECT_EQ(s->player_lock, 0x80C0u) << "marked: locked at once, far beyond the row's range";
    EXPECT_FLOAT_EQ(s->player_lock_timer, 0.0f);

    // The target is still marked and the lock from the last step is still stored, so this also
    // checks that changing to an unguided row takes an existing lock away.
    arm(&s->player_unit, 0, ROW_AC);
    step(100);
    EXPECT_EQ(s->player_lock, 0u) << "a row that is not guided has no lock, marked target or not";
}

TEST_F(WeaponsTest, AGuidedRowLocksAfterTwoSecondsInTheWindow)
{
    test_units u(s, {{0, 0, 10000}});
    arm(&s->player_unit, 0, ROW_GUIDED);
    s->player_weapon = 0;
    s->player_selected = 0;
    // Steps of 500 ms: 91 ticks each. yaw: where the torso points (the unit lies straight ahead).
    struct row {
        float yaw;
        uint32_t bits;
        float timer;
    };
    // The rows continue one another and their order matters. The count starts at 364, four steps
    // of 91 ticks or two seconds, and reaches 0 on step 4. It is tested before it is counted down,
    // so the lock comes on step 5. After the lock is lost it climbs by 91 per step, and at 364 the
    // attempt ends.
    const row rows[] =
        {
            {0.0f, 0x8040, 364.0f}, // starts locking
            {0.0f, 0x8040, 273.0f},   {0.0f, 0x8040, 182.0f},
            {0.0f, 0x8040, 91.0f},    {0.0f, 0x8040, 0.0f},
            {0.0f, 0x80C0, 0.0f},   // the timer below 1: locked
            {15.9f, 0x80C0, 0.0f},  // still inside the 16 degrees, locked again this step
            {16.0f, 0x0040, 91.0f}, // outside: the timer runs back
            {-30.0f, 0x0040, 182.0f}, {-30.0f, 0x0040, 273.0f},
            {-30.0f, 0x0000, 364.0f}, // back at 364: the attempt is dropped
            {0.0f, 0x8040, 364.0f},   // a new attempt
        };
    int n = 0;
    for (const row &r : rows) {
        s->torso_yaw = r.yaw;
        step(500);
        EXPECT_EQ(s->player_lock, r.bits) << "step " << n;
        EXPECT_FLOAT_EQ(s->player_lock_timer, r.timer) << "step " << n;
        n++;
    }
}

TEST_F(WeaponsTest, LockWindowRangeAndTargetKinds)
{
    // The three distances straddle the limits of ROW_GUIDED, which accepts 25 to 49,686: 10000 is
    // inside, 60000 too far and 10 too near.
    test_units u(s, {{0, 0, 10000}, {0, 0, 60000}, {0, 0, 10}});
    arm(&s->player_unit, 0, ROW_GUIDED);
    s->player_weapon = 0;
    struct row {
        const char *what;
        int selected;
        int weapon;
        bool dead;
        uint32_t bits;
    };
    // Selected values from 0 name units, and -1000 is where world objects begin, so -1 falls in
    // the gap between them. Slot 3 fails because just slot 0 is armed. The row that succeeds gives
    // 0x8040 and not a lock, since one step merely starts the attempt.
    const row rows[] = {
        {"a unit in range", 0, 0, false, 0x8040},
        {"a unit beyond the row's range", 1, 0, false, 0x0000},
        {"a unit within the row's min range", 2, 0, false, 0x0000},
        {"a dead unit", 0, 0, true, 0x0000},
        {"no target", -2, 0, false, 0x0000},
        {"-999 .. -1 name no target", -1, 0, false, 0x0000},
        {"a slot the player does not have", 0, 3, false, 0x0000},
        {"a world object that is gone", -1000, 0, false, 0x0000},
    };
    for (const row &r : rows) {
        // Unlike the two-second test, these rows must not build on each other, so the attempt is
        // wiped before each one.
        s->player_lock = 0;
        s->player_lock_timer = 0.0f;
        s->player_selected = r.selected;
        s->player_weapon = r.weapon;
        u.units[0].dead = r.dead ? 1 : 0;
        step(100);
        EXPECT_EQ(s->player_lock, r.bits) << r.what;
    }
}

// ---------------------------------------------------------------------------
// Restarts

TEST_F(WeaponsTest, ARestartedReactorPowersUpForSixToEightSeconds)
{
    test_units u(s, {{0, 0, 5000}});
    std::vector<float> power_up = {0.0f};
    s->power_up_at = power_up.data();
    // Both records get the same state, so the player and the unit restart in the same step and the
    // order of their random draws can be checked.
    for (combat_unit *c : {&s->player_unit, &u.units[0]}) {
        c->shutdown = 1;
        c->shutdown_pending = 1;
        c->shutdown_timer = 800.0f; // past 728 ticks, cool: the reactor restarts in this tick
    }
    // The draws are predicted on a copy of the generator, the player's first and the unit's
    // second. Swapping the two in the simulation would swap the expected times and fail the test.
    uint32_t rng = s->rng;
    const int v_player = sim_rand(&rng), v_unit = sim_rand(&rng);
    // The remainder is 0 to 363, so the power-up lasts 1092 to 1455 ticks. At 182 ticks per second
    // that is 6.0 to just under 8 seconds, which the bounds below check.
    const int t_player = v_player % 364 + 1092, t_unit = v_unit % 364 + 1092;
    step(100);
    EXPECT_EQ(s->player_unit.shutdown, 0) << "the heat model restarted the reactor";
    // The same draw is kept in the record as a negative timer: a draw of 1200 ticks gives -1200.
    EXPECT_FLOAT_EQ(s->player_unit.shutdown_timer, -static_cast<float>(t_player));
    EXPECT_FLOAT_EQ(s->startup_end, 1100.0f + static_cast<float>(t_player) * 1000.0f / 182.0f);
    EXPECT_GE(s->startup_end - 1100.0f, 6000.0f);
    EXPECT_LT(s->startup_end - 1100.0f, 8000.0f);
    EXPECT_FLOAT_EQ(power_up[0], 1100.0f + static_cast<float>(t_unit) * 1000.0f / 182.0f)
        << "the unit's power-up, drawn after the player's";
    EXPECT_EQ(s->rng, rng) << "one draw each";
    // Either of the two sounds will do, but there must be one in total, so the player's own
    // restart in the same step adds none.
    EXPECT_EQ(count_sounds(seen, 247) + count_sounds(seen, 260), 1) << "the unit's start-up is announced";
    // At 1200 both new times still lie ahead, at least 6000 ms after the restart, so this step
    // puts both on hold.
    step(100);
    EXPECT_EQ(s->player_unit.hold_fire, 1) << "weapons on hold again";
    EXPECT_EQ(u.units[0].hold_fire, 1);
}

// ---------------------------------------------------------------------------
// AI targeting, lock-on and fire

struct AiWeaponsTest : WeaponsTest {
    std::vector<ai_mech> ai;
    // AI records for n units, every unit's record whole (armour and structure 100).
    void with_ai(int n)
    {
        // The loop runs over the units already in the state, so test_units has to be built before
        // with_ai is called.
        for (int k = 0; k < s->unit_count; k++) {
            tough(&s->units[k]);
        }
        ai.assign(n, ai_mech{});
        for (ai_mech &a : ai) {
            // A cleared record would have target 0, which is a real unit; -2 means that no target
            // has been chosen.
            a.target_unit = -2;
        }
        // Filling the vector may move its storage, so the pointer is set again on each call.
        s->ai_mechs = ai.data();
        s->ai_ready = 1;
    }
    void TearDown() override
    {
        // The records belong to this fixture, so the simulation is detached from them before the
        // base TearDown runs.
        s->ai_mechs = nullptr;
        s->ai_ready = 0;
        WeaponsTest::TearDown();
    }
};

TEST_F(AiWeaponsTest, AnAllyOnTheLineOfFireStopsTheUnit)
{
    // Unit 0 fights unit 2 (on the player's side); unit 1 is unit 0's ally.
    test_units u(s, {{0, 0, 0}, {0, 0, 5000}, {0, 0, 10000}}, 500);
    u.actors[0].alliance = u.actors[1].alliance = 1;
    u.actors[2].friendly = 1;
    with_ai(3);
    arm(&u.units[0], 0, ROW_LASER);
    ai[0].attack = 1;
    ai[0].target_unit = 2;
    step(100);
    EXPECT_EQ(u.units[0].ai_fire, 0) << "the ally is met first";

    // The model's origin and its part are moved together, so the body is out of the line whichever
    // of the two is read.
    u.actors[1].repr.origin[0] = 3000; // steps aside
    u.actors[1].repr.parts[0].pos[0] = 3000;
    step(100);
    EXPECT_EQ(u.units[0].ai_fire, 1) << "the line to the enemy is clear";
    step(400); // the trigger is held at the start of this step; the laser releases after 60 ticks
    // In the 72.8 ticks of the step the laser may already have struck its target. A shot in flight
    // and a counted hit are therefore added, and one of them must be there.
    ASSERT_EQ(live_shots_of(0) + static_cast<int>(s->hits), 1) << "the trigger held in the next step fires";
    ASSERT_FALSE(seen.shots.empty());
    EXPECT_EQ(seen.shots[0].owner, 0);
    EXPECT_EQ(seen.shots[0].row, ROW_LASER);
}

TEST_F(AiWeaponsTest, TheLockWindowTurnsWithTheHeadingAndTheTorso)
{
    test_units u(s, {{0, 0, 0}, {0, 0, 10000}}, 500);
    u.actors[0].alliance = 1;
    u.actors[1].friendly = 1;
    // The aim direction is heading plus torso yaw. The target lies along +z, direction 0, so a
    // heading of 90 needs a torso of -90 to face it.
    u.actors[0].repr.heading = 90.0f;
    with_ai(2);
    arm(&u.units[0], 0, ROW_GUIDED);
    ai[0].target_unit = 1;
    struct row {
        const char *what;
        float torso;
        int tagged;
        uint32_t bits;
        float timer;
    };
    // The third row goes on from the second: 364 less the 91 ticks of one step is 273. The last
    // row turns the torso away again, 90 degrees off, so its lock can come from the mark and not
    // from the window.
    const row rows[] = {
        {"heading 90, torso 0: the target lies 90 degrees off", 0.0f, 0, 0x0000, 0.0f},
        {"torso -90: straight ahead, locking starts", -90.0f, 0, 0x8040, 364.0f},
        {"counting down by 91 ticks", -90.0f, 0, 0x8040, 273.0f},
        {"a marked target locks at once", 0.0f, 1, 0x80C0, 0.0f},
    };
    for (const row &r : rows) {
        ai[1].state = AI_IDLE;
        ai[0].torso_yaw = r.torso;
        u.units[1].drix_tagged = r.tagged;
        step(500);
        EXPECT_EQ(static_cast<uint32_t>(ai[0].lock_bits), r.bits) << r.what;
        EXPECT_FLOAT_EQ(ai[0].lock_timer, r.timer) << r.what;
    }
    // Locked: the enemy becomes the target handed to new bursts.
    ai[0].attack = 1;
    step(500);
    EXPECT_EQ(u.units[0].target, 1) << "a locked unit hands its enemy to the burst";
    // Clearing the bits is not enough. The enemy is still marked from the last row and a guided
    // row would lock again at once, so the slot also gets a laser.
    ai[0].lock_bits = 0;
    arm(&u.units[0], 0, ROW_LASER);
    step(500);
    EXPECT_EQ(u.units[0].target, -2) << "without a lock no target";
}

TEST_F(AiWeaponsTest, AHeldOrPoweringUpTargetClearsTheAttack)
{
    test_units u(s, {{0, 0, 0}, {0, 0, 10000}}, 500);
    u.actors[0].alliance = 1;
    u.actors[1].friendly = 1;
    std::vector<int32_t> asleep = {0, 0};
    std::vector<float> power_up = {0.0f, 0.0f};
    s->asleep = asleep.data();
    s->power_up_at = power_up.data();
    with_ai(2);
    arm(&u.units[0], 0, ROW_LASER);
    ai[0].target_unit = 1;
    struct row {
        const char *what;
        int32_t asleep;
        float power_up;
        int attack;
    };
    // Each of the two failing rows changes one thing against the first, so a cleared attack has a
    // single possible cause.
    const row rows[] = {
        {"an awake, powered target", 0, 0.0f, 1},
        {"a sleeping target", 1, 0.0f, 0},
        {"a target still powering up", 0, 1e9f, 0},
    };
    for (const row &r : rows) {
        // The order to attack is given anew because the previous row may have cleared it.
        ai[0].attack = 1;
        u.units[0].ai_fire = 0;
        asleep[1] = r.asleep;
        power_up[1] = r.power_up;
        step(100);
        EXPECT_EQ(ai[0].attack, r.attack) << r.what;
        EXPECT_EQ(u.units[0].ai_fire, r.attack) << r.what;
        // The step may have begun a burst. The slot, the held trigger and the shots are put back
        // so that each row decides from the same start.
        u.units[0].weapons[0].state = COMBAT_READY;
        u.units[0].ai_held = 0;
        s->shot_count = 0;
    }
}

TEST_F(AiWeaponsTest, TheLockWarningSoundsOnlyForGuidedRowsAtThePlayer)
{
    struct row {
        const char *what;
        int weapon;
        bool at_player;
        bool warned;
    };
    const row rows[] = {
        {"a guided row at the player", ROW_GUIDED, true, true},
        {"a laser at the player", ROW_LASER, true, false},
        {"a guided row at a unit", ROW_GUIDED, false, false},
    };
    for (const row &r : rows) {
        seen = seen_calls{};
        s->player[0] = 0.0f;
        s->player[2] = 10000.0f;
        s->player_unit.dead = 0;
        // The units are built anew for each row, which keeps one row's damage and locks out of the
        // next.
        test_units u(s, {{0, 0, 0}, {3000, 0, 10000}}, 500);
        u.actors[0].alliance = 1;
        u.actors[1].friendly = 1;
        with_ai(2);
        arm(&u.units[0], 0, r.weapon);
        ai[0].target_unit = r.at_player ? -1 : 1;
        int chosen = 0;
        // A guided row need not pass the AI's roll in every step, so the choice is offered 100
        // times and the number of times it was taken is counted.
        for (int i = 0; i < 100; i++) {
            ai[0].attack = 1;
            u.units[0].weapons[0].state = COMBAT_READY;
            u.units[0].ai_held = 0;
            step(100);
            chosen += u.units[0].ai_fire;
            s->shot_count = 0;
        }
        // Without this check the two rows that expect silence would also pass if the unit never
        // chose its weapon.
        ASSERT_GT(chosen, 0) << r.what << ": the weapon was chosen";
        // The warning belongs to the choice of the weapon: 30 choices at the player must give 30
        // sounds, not one for the whole series.
        EXPECT_EQ(count_sounds(seen, 111), r.warned ? chosen : 0) << r.what;
    }
}

TEST_F(AiWeaponsTest, QueuedShotsWaitForAnEnemy)
{
    test_units u(s, {{0, 0, 0}}, 500);
    u.actors[0].friendly = 1; // on the player's side: no enemy anywhere
    with_ai(1);
    arm(&u.units[0], 0, ROW_LASER);
    // The burst is queued by hand, as if it had started earlier, so the test covers the release
    // alone and not the decision to fire.
    u.units[0].weapons[0].queue_count = 1;
    u.units[0].weapons[0].burst_start = 1;
    step(100);
    EXPECT_EQ(u.units[0].weapons[0].queue_count, 1) << "kept while there is no enemy";
    EXPECT_EQ(s->shot_count, 0);

    u.actors[0].friendly = 0;
    u.actors[0].alliance = 1;
    // The distance of 10000 is inside the laser's 25,480, so the unit can now take the player as
    // its enemy.
    s->player[2] = 10000.0f; // the player becomes its enemy
    step(100);
    EXPECT_EQ(u.units[0].weapons[0].queue_count, 0) << "fired once an enemy is found";
    ASSERT_EQ(seen.shots.size(), 1u);
    EXPECT_EQ(seen.shots[0].owner, 0);
    EXPECT_EQ(seen.shots[0].first, 1);
}

TEST_F(AiWeaponsTest, WithoutAiRecordsUnitsFireOnlyUnderADestroyOrderAgainstThePlayer)
{
    test_units u(s, {{0, 0, 0}}, 500);
    u.actors[0].alliance = 1;
    // The actor's table number selects its entry in the logic tables, so entry 1 below is this
    // unit's order list and node 0 its current order.
    u.actors[0].table = 1;
    tough(&u.units[0]);
    arm(&u.units[0], 0, ROW_LASER);
    s->player[2] = 10000.0f;
    s->logic.count = 2;
    s->logic.tables[1].count = 1;
    s->logic.current[1] = 0;
    // This is a reference into the table, so writing its kind and target in the loop gives the
    // unit a new order for each row.
    mtbl_node &n = s->logic.tables[1].nodes[0];
    struct row {
        const char *what;
        uint32_t kind;
        const char *target;
        bool fires;
    };
    // USERSTAR and UserStar both have to match, so the group name is compared without regard to
    // case. The last two rows each break one condition: the group, then the kind of order.
    const row rows[] = {
        {"a destroy order against the player's group", MTBL_DESTROY, "USERSTAR", true},
        {"the second destroy kind", MTBL_DESTROY2, "UserStar", true},
        {"a destroy order against another group", MTBL_DESTROY, "KSTAR1", false},
        {"another order", MTBL_DESTROY2 + 1, "UserStar", false},
    };
    for (const row &r : rows) {
        n.kind = r.kind;
        snprintf(n.target, sizeof n.target, "%s", r.target);
        // A burst left over from the row before could fire in this one and be taken for obedience
        // to the new order.
        u.units[0].weapons[0].state = COMBAT_READY;
        u.units[0].weapons[0].queue_count = 0;
        s->shot_count = 0;
        seen.shots.clear();
        step(400); // the burst starts at once; the laser releases after 60 ticks
        EXPECT_EQ(seen.shots.size(), r.fires ? 1u : 0u) << r.what;
    }
}

TEST_F(AiWeaponsTest, AGuidedShotWarnsTheUnitItIsFiredAt)
{
    test_units u(s, {{0, 0, 0}, {0, 0, 10000}}, 500);
    u.actors[0].alliance = 1;
    u.actors[1].friendly = 1;
    u.actors[0].skill4 = 1;
    struct row {
        const char *what;
        int weapon;
        int32_t jets;
        bool warned;
    };
    const row rows[] = {
        {"a guided row", ROW_GUIDED, 2, true},
        {"row 21", 21, 2, true},
        {"a laser", ROW_LASER, 2, false},
        {"a target that cannot jump", ROW_GUIDED, 0, false},
    };
    for (const row &r : rows) {
        int reacted = 0;
        // The reaction is a matter of chance, so 40 seeds are tried. A warned unit must react at
        // least once, and one that gets no warning must not react under any of them.
        for (uint32_t seed = 1; seed <= 40; seed++) {
            with_ai(2);
            ai[0].target_unit = 1;
            ai[1].state = AI_ATTACK;
            // With both manoeuvre fields at -1 before the step, a next_man other than -1
            // afterwards can be counted as a reaction.
            ai[1].man = -1;
            ai[1].next_man = -1;
            ai[1].seed = seed;
            u.units[1].jets = r.jets;
            u.units[1].jet_fuel = 100.0f;
            arm(&u.units[0], 0, r.weapon);
            // The cleared slot has a release stamp of 0, so this round leaves even in a step of 10
            // ms, less than two ticks.
            u.units[0].weapons[0].queue_count = 1;
            u.units[0].weapons[0].target = 1; // the burst's target
            s->shot_count = 0;
            step(10);
            // This proves that the shot was released, so a missing reaction in the last two rows
            // is not just a missing shot.
            EXPECT_EQ(u.units[0].weapons[0].queue_count, 0) << r.what;
            reacted += ai[1].next_man != -1;
        }
        if (r.warned) {
            EXPECT_GT(reacted, 0) << r.what << ": the warned unit dodges or jumps at times";
        } else {
            EXPECT_EQ(reacted, 0) << r.what;
        }
    }
}

// ---------------------------------------------------------------------------
// Anti-missile

struct AmsTest : WeaponsTest {
    // The units need s, which is ready once the base SetUp has run, so they are made there and
    // held by pointer. TearDown deletes them before the base class cleans up.
    test_units *u = nullptr;
    float centre[3] = {0.0f, 550.0f, 0.0f};
    void SetUp() override
    {
        WeaponsTest::SetUp();
        u = new test_units(s, {{0, 0, 30000}, {5000, 0, 30000}});
        u->actors[0].alliance = 1; // hostile
        u->actors[1].alliance = 0; // the player's side
    }
    void TearDown() override
    {
        delete u;
        WeaponsTest::TearDown();
    }
    msim_shot &put(int row, int owner, float x, float y, float z, float vz)
    {
        // The new shot takes the next free entry. The returned reference lets a test move the
        // missile later or read what the anti-missile decided about it.
        msim_shot &sh = shots[s->shot_count++];
        sh = msim_shot{};
        sh.kind = row;
        sh.owner = owner;
        sh.homing = -2;
        sh.life = 100.0f;
        // The field records the decision on this missile: -1 not yet decided, 0 never to be
        // intercepted, 2500 to be struck within that distance.
        sh.ams_range = -1;
        sh.pos[0] = x;
        sh.pos[1] = y;
        sh.pos[2] = z;
        sh.vel[2] = vz;
        return sh;
    }
};

TEST_F(AmsTest, ThreatClassesSidesAndTheCutAt50001)
{
    struct row {
        const char *what;
        int row, owner;
        float x, y, z, vz, life;
        int threat, distance;
    };
    // The results are 2 for an approaching threat, 1 for a receding one and 0 for none. The
    // distance stays -1 where class, life, height or side rules the shot out before it is
    // measured, but at 50,001 it is written and the threat is still 0. In the octagonal row the
    // height difference is 10550 - 550 = 10000, which gives 150000 >> 2 = 37500.
    const row rows[] = {
        {"class 4 approaching", ROW_MISSILE, 0, 0, 550, 20000, -50, 100, 2, 20000},
        {"class 4 receding", ROW_MISSILE, 0, 0, 550, 20000, 50, 100, 1, 20000},
        {"class 3", 4, 0, 0, 550, 20000, -50, 100, 2, 20000},
        {"class 9", 32, 0, 0, 550, 20000, -50, 100, 2, 20000},
        {"class 10", 34, 0, 0, 550, 20000, -50, 100, 2, 20000},
        {"class 12", 28, 0, 0, 550, 20000, -50, 100, 2, 20000},
        {"class 5 is no missile", ROW_AC, 0, 0, 550, 20000, -50, 100, 0, -1},
        {"class 0 is no missile", 22, 0, 0, 550, 20000, -50, 100, 0, -1},
        {"at 50,000", ROW_MISSILE, 0, 0, 550, 50000, -50, 100, 2, 50000},
        {"at 50,001", ROW_MISSILE, 0, 0, 550, 50001, -50, 100, 0, 50001},
        {"octagonal: (4 x 30000 + 20000 + 10000) >> 2", ROW_MISSILE, 0, 30000, 10550, 20000, -50, 100, 2,
         37500},
        {"spent", ROW_MISSILE, 0, 0, 550, 20000, -50, 0, 0, -1},
        {"below the ground", ROW_MISSILE, 0, 0, -1, 20000, -50, 100, 0, -1},
        {"the player's own shot", ROW_MISSILE, -1, 0, 550, 20000, -50, 100, 0, -1},
        {"a shot of the player's side", ROW_MISSILE, 1, 0, 550, 20000, -50, 100, 0, -1},
    };
    for (const row &r : rows) {
        msim_shot sh{};
        sh.kind = r.row;
        sh.owner = r.owner;
        sh.life = r.life;
        sh.pos[0] = r.x;
        sh.pos[1] = r.y;
        sh.pos[2] = r.z;
        sh.vel[2] = r.vz;
        int d = -1;
        EXPECT_EQ(ams_threat(s, -1, centre, &sh, &d), r.threat) << r.what;
        EXPECT_EQ(d, r.distance) << r.what;
    }
    // For a unit the owner's side is its alliance: the player's shot is a threat to the hostile unit.
    msim_shot sh{};
    sh.kind = ROW_MISSILE;
    sh.owner = -1;
    sh.life = 100.0f;
    sh.pos[1] = 550.0f;
    sh.pos[2] = 20000.0f;
    // The sign is opposite to most rows above because the unit stands at z 30000: from 20000 a
    // positive velocity approaches it. The distance pointer may be null when the caller does not
    // need it.
    sh.vel[2] = 50.0f;
    const float c0[3] = {0.0f, 550.0f, 30000.0f};
    EXPECT_EQ(ams_threat(s, 0, c0, &sh, nullptr), 2);
    EXPECT_EQ(ams_threat(s, 1, c0, &sh, nullptr), 0) << "not to a unit of the player's side";
}

TEST_F(AmsTest, TheScanArmsReadySlotsAgainstAnApproachingMissile)
{
    arm(&s->player_unit, 0, ROW_AMS);
    arm(&s->player_unit, 1, ROW_AMS);
    s->player_unit.weapons[1].state = COMBAT_OFF;
    // The receding missile is alone in the first scan, so the slot staying ready shows that a
    // threat of 1 is not enough.
    put(ROW_MISSILE, 0, 0, 550, 20000, 50); // receding: no burst
    vkr_ams_scan(s, -1);
    EXPECT_EQ(s->player_unit.weapons[0].state, COMBAT_READY) << "a receding missile starts no burst";
    put(ROW_MISSILE, 0, 0, 550, 20000, -50);
    // The approaching missile is already there, so the hold on fire is what stops this scan; the
    // next one, with the hold lifted, starts the burst.
    s->player_unit.hold_fire = 1;
    vkr_ams_scan(s, -1);
    EXPECT_EQ(s->player_unit.weapons[0].state, COMBAT_READY) << "nothing while holding fire";
    s->player_unit.hold_fire = 0;
    vkr_ams_scan(s, -1);
    const combat_weapon &w = s->player_unit.weapons[0];
    EXPECT_EQ(w.state, COMBAT_FIRING);
    EXPECT_EQ(w.shots, 24) << "the row's rounds";
    EXPECT_EQ(w.target, -2);
    EXPECT_EQ(s->player_unit.weapons[1].state, COMBAT_OFF) << "a switched-off slot stays off";
}

TEST_F(AmsTest, AMissileFirstSeenInside2501IsNeverIntercepted)
{
    arm(&s->player_unit, 0, ROW_AMS);
    // At 2500 it lies just inside the limit of 2501. The missile that will be intercepted is first
    // seen at 3000 in the next test, which leaves room for a decision.
    msim_shot &near = put(ROW_MISSILE, 0, 0, 550, 2500, -50);
    msim_shot &back = put(ROW_MISSILE, 0, 0, 550, 3000, 50);
    const uint32_t before = s->rng;
    // The scan starts a burst, and this count tells vkr_ams_bursts how many releases to carry out.
    // The call uses it up, so it is set again before each further call.
    s->player_unit.weapons[0].ams_releases = 1;
    vkr_ams_bursts(s, -1);
    EXPECT_EQ(near.ams_range, 0) << "too close to intercept";
    EXPECT_EQ(back.ams_range, -1) << "a receding missile stays undecided";
    EXPECT_EQ(s->rng, before) << "neither draws";
    EXPECT_EQ(s->player_unit.weapons[0].ams_releases, 0);
    ASSERT_EQ(seen.shots.size(), 1u) << "each burst tells the host";
    EXPECT_EQ(seen.shots[0].row, ROW_AMS);
    EXPECT_EQ(seen.shots[0].owner, -1);
    EXPECT_EQ(seen.shots[0].first, 1);
    EXPECT_FLOAT_EQ(seen.shots[0].x, 0.0f) << "at the unit's centre";

    // Well within 2500 now, the missile would be struck if the decision were made again. The
    // stored 0 must hold instead.
    near.pos[2] = 100.0f;
    s->player_unit.weapons[0].ams_releases = 2;
    vkr_ams_bursts(s, -1);
    EXPECT_EQ(near.proximity, 0) << "never intercepted";
    // One burst came from the first call and two from this one.
    EXPECT_EQ(seen.shots.size(), 3u) << "one burst per release";
}

TEST_F(AmsTest, AnApproachingMissileFrom3000IsInterceptedWithA76PercentChance)
{
    arm(&s->player_unit, 0, ROW_AMS);
    int intercepted = 0;
    for (uint32_t seed = 1; seed <= 200; seed++) {
        s->shot_count = 0;
        msim_shot &sh = put(ROW_MISSILE, 0, 0, 550, 3000, -50);
        s->rng = seed;
        // The one draw is predicted on a copy: a value from 0 to 75 in 100 means an interception.
        // Comparing the generator with the copy afterwards also shows that nothing else was drawn.
        uint32_t r = seed;
        const bool hit = sim_rand(&r) % 100 < 76;
        s->player_unit.weapons[0].ams_releases = 1;
        vkr_ams_bursts(s, -1);
        EXPECT_EQ(sh.ams_range, hit ? 2500 : 0) << "seed " << seed;
        EXPECT_EQ(s->rng, r) << "one draw decides";
        EXPECT_EQ(sh.proximity, 0) << "not within reach yet";
        // The missile is moved into reach by hand, since no step runs here. The second call must
        // act on the stored decision without drawing again.
        sh.pos[2] = 2500.0f;
        s->player_unit.weapons[0].ams_releases = 1;
        vkr_ams_bursts(s, -1);
        EXPECT_EQ(sh.proximity, hit ? 1 : 0) << "seed " << seed << ": struck within 2500 cm";
        EXPECT_EQ(s->rng, r) << "the decision holds: no second draw";
        intercepted += hit;
    }
    // The mean is 0.76 x 200 = 152, and one standard deviation is about 6, so the bounds lie more
    // than three of them away. The seeds are fixed, so the count is the same in every run.
    EXPECT_GT(intercepted, 130) << "about 76 % of 200";
    EXPECT_LT(intercepted, 175);
}

TEST_F(AmsTest, TogglingThePlayersAntiMissile)
{
    EXPECT_EQ(msim_toggle_ams(s), 0) << "no anti-missile: nothing changes";
    arm(&s->player_unit, 0, ROW_AC);
    arm(&s->player_unit, 1, ROW_AMS);
    arm(&s->player_unit, 2, ROW_AMS);
    s->player_unit.weapons[2].state = COMBAT_FIRING;
    // The result is 0 without an anti-missile, 2 after switching off and 1 after switching on.
    // Slot 1 decides here, because a firing slot cannot be switched.
    EXPECT_EQ(msim_toggle_ams(s), 2) << "switched off";
    EXPECT_EQ(s->player_unit.weapons[1].state, COMBAT_OFF);
    EXPECT_EQ(s->player_unit.weapons[2].state, COMBAT_FIRING) << "a firing slot is left alone";
    EXPECT_EQ(s->player_unit.weapons[0].state, COMBAT_READY) << "other weapons are left alone";
    EXPECT_EQ(msim_toggle_ams(s), 1) << "switched on";
    EXPECT_EQ(s->player_unit.weapons[1].state, COMBAT_READY);
}

// ---------------------------------------------------------------------------
// Area damage

struct AreaTest : WeaponsTest {
    msim_area &add(int type, float x, float y, float z, int32_t age, float radius = 0.0f, int unit = -2)
    {
        msim_area &a = areas[s->area_count++];
        a = msim_area{};
        a.type = type;
        a.pos[0] = x;
        a.pos[1] = y;
        a.pos[2] = z;
        a.radius = radius;
        a.unit = unit;
        // The age is expressed by moving the start back: with an age of 10 the area began 10 ticks
        // before now. The unit value -2 leaves it where it is put, while -1 or an index ties it to
        // the player or a unit.
        a.starts = msim_fx_tick(s->now) - age;
        a.ends = msim_fx_tick(s->now) + 1000;
        return a;
    }
};

TEST_F(AreaTest, AGrowingAreaHasRadius280After10Ticks)
{
    test_units u(s, {{0, 0, 0}, {0, 0, 20000}});
    // The player is a possible victim too, so it is moved out of reach.
    s->player[2] = -50000.0f;
    tough(&u.units[0]);
    tough(&u.units[1]);
    // Type 22 grows by 28 per tick: 280 after 10 ticks, plus the body's 450.
    msim_area &a = add(22, -729.5f, 550.0f, 0.0f, 10);
    add(22, -730.0f, 550.0f, 20000.0f, 10);
    vkr_area_damage(s, 10.0f);
    // The share is in 65536ths per tick: 8192 x 10 / 65536 = 1.25. The arm drops to 98.75, the
    // head takes a quarter and drops to 99.6875, and the heat is 0.15625.
    const float dealt = 8192.0f * 10.0f / 65536.0f;
    EXPECT_FLOAT_EQ(u.units[0].armor_front[0], 100.0f - 0.25f * dealt) << "inside 730: a quarter to the head";
    EXPECT_FLOAT_EQ(u.units[0].armor_front[4], 100.0f - dealt) << "the whole to an arm";
    EXPECT_FLOAT_EQ(u.units[0].heat_external, 1024.0f * 10.0f / 65536.0f) << "and heat";
    EXPECT_FLOAT_EQ(u.units[1].armor_front[0], 100.0f) << "exactly 730 away is outside";
    // The reach is worked out from the age on each call, so the stored radius of a growing area
    // stays 0.
    EXPECT_FLOAT_EQ(a.radius, 0.0f) << "the stored radius is not written";
    EXPECT_FLOAT_EQ(s->player_unit.armor_front[0], 100.0f) << "the player is far away";
}

TEST_F(AreaTest, OnlyGrowingAreasHurtUnlessAreasHitUnits)
{
    test_units u(s, {{0, 0, 0}});
    s->player[2] = -50000.0f;
    tough(&u.units[0]);
    // Type 3 does not grow, so it is given a radius of 500 and lies right at the unit's centre;
    // distance cannot be what keeps it harmless.
    add(3, 0.0f, 550.0f, 0.0f, 0, 500.0f);
    vkr_area_damage(s, 10.0f);
    EXPECT_FLOAT_EQ(u.units[0].armor_front[4], 100.0f) << "area_hits_units 0: type 3 does not hurt";
    s->area_hits_units = 1;
    vkr_area_damage(s, 10.0f);
    // The amount is 256 x 10 / 65536, about 0.039. The first call took nothing, so the armour
    // still starts from 100.
    EXPECT_FLOAT_EQ(u.units[0].armor_front[4], 100.0f - 256.0f * 10.0f / 65536.0f) << "now it does";
}

TEST_F(AreaTest, AWreckTakesTwiceTheDamageAndEndedAreasGo)
{
    test_units u(s, {{0, 0, 0}, {300, 0, 0}});
    s->player[2] = -50000.0f;
    tough(&u.units[0]);
    tough(&u.units[1]);
    u.units[1].dead = 1; // a wreck
    u.units[0].heat_off = 0;
    // The area lies 150 from both bodies, well inside its reach, so the two differ just in being
    // alive or dead. With 8192 x 4 / 65536 = 0.5 the live unit loses 0.5 and the wreck 1.0.
    msim_area &a = add(22, 150.0f, 550.0f, 0.0f, 10);
    // An end equal to the present tick already counts as ended, so this is the boundary case.
    add(35, 0.0f, 550.0f, 90000.0f, 1).ends = msim_fx_tick(s->now); // has ended
    add(35, 0.0f, 550.0f, 90000.0f, 1);
    vkr_area_damage(s, 4.0f);
    const float dealt = 8192.0f * 4.0f / 65536.0f;
    EXPECT_FLOAT_EQ(u.units[1].armor_front[4], 100.0f - 2.0f * dealt) << "twice the damage";
    EXPECT_FLOAT_EQ(u.units[0].armor_front[4], 100.0f - dealt);
    EXPECT_FLOAT_EQ(u.units[1].heat_external, 0.0f) << "a dead record takes no heat";
    EXPECT_EQ(s->area_count, 2) << "the ended area is removed";
    EXPECT_EQ(areas[1].type, 35) << "the last area took its place";
    EXPECT_EQ(a.type, 22);
}

TEST_F(AreaTest, AnAreaFollowsItsUnit)
{
    test_units u(s, {{1000, 0, 2000}});
    u.units[0].jet_y = 70.0f;
    s->player[0] = 5.0f;
    s->player[2] = 6.0f;
    s->player_unit.jet_y = 7.0f;
    // The first area is tied to unit 0 and the second to the player, and both begin at the origin,
    // so the positions checked below must have been written by the call.
    msim_area &a = add(10, 0, 0, 0, 0, 10.0f, 0);
    msim_area &b = add(10, 0, 0, 0, 0, 10.0f, -1);
    vkr_area_damage(s, 1.0f);
    EXPECT_FLOAT_EQ(a.pos[0], 1000.0f);
    EXPECT_FLOAT_EQ(a.pos[1], 70.0f + 550.0f) << "jet_y + centre height";
    EXPECT_FLOAT_EQ(a.pos[2], 2000.0f);
    EXPECT_FLOAT_EQ(b.pos[1], 7.0f + 550.0f) << "the player's centre";
    s->player_unit.dead = 1;
    // The dead player is moved, yet the area keeps x at 5, where it was at the last call made
    // while the player lived.
    s->player[0] = 900.0f;
    vkr_area_damage(s, 1.0f);
    EXPECT_FLOAT_EQ(b.pos[0], 5.0f) << "an area stays where a destroyed player fell";
}

// ---------------------------------------------------------------------------
// Debris

TEST_F(WeaponsTest, ExplosionChunksDraw180TimesEachAndStopAt32And128)
{
    const float at[3] = {1.0f, 2.0f, 3.0f};
    uint32_t r = s->rng;
    float n[6];
    // Six normals make one piece, three for velocity and three for spin, and together they use its
    // 180 draws. Afterwards r is the generator's state after the first piece.
    for (float &v : n) {
        v = sim_normal(&r);
    }
    spawn_debris(s, at);
    ASSERT_EQ(s->debris_count, 4) << "four chunks";
    const uint32_t r4 = s->rng;
    const msim_debris &d = debris[0];
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(debris[1].kind, 1) << "the two looks alternate";
    EXPECT_FLOAT_EQ(d.pos[2], 3.0f);
    EXPECT_FLOAT_EQ(d.vel[0], 5.5f * n[0]);
    // The added 1 biases the vertical speed upwards by 5.5, so most chunks are thrown up before
    // they fall.
    EXPECT_FLOAT_EQ(d.vel[1], 5.5f * (n[1] + 1.0f));
    EXPECT_FLOAT_EQ(d.vel[2], 5.5f * n[2]);
    EXPECT_FLOAT_EQ(d.spin[0], 0.5f * n[3]);
    EXPECT_FLOAT_EQ(d.spin[2], 0.5f * n[5]);
    EXPECT_FLOAT_EQ(d.rot[1], 0.0f);
    EXPECT_EQ(d.expires, msim_fx_tick(s->now) + 1810);
    EXPECT_EQ(d.moving, 1);
    uint32_t check = r; // after piece 0's 180 draws
    // The other three of the four pieces take 3 x 180 = 540 draws, which must lead to the state
    // spawn_debris left behind.
    for (int i = 0; i < 3 * 180; i++) {
        sim_rand(&check);
    }
    EXPECT_EQ(r4, check) << "180 draws per piece";

    struct row {
        const char *what;
        int chunks, others, added;
    };
    // An explosion wants four chunks, but live chunks stop at 32 and pieces of every kind together
    // at 128. From 30 chunks or 126 pieces there is room for two.
    const row rows[] = {
        {"30 chunks live: two more", 30, 0, 2},
        {"32 chunks live: none", 32, 0, 0},
        {"126 pieces: two more", 0, 126, 2},
        {"128 pieces: none", 0, 128, 0},
    };
    for (const row &c : rows) {
        s->debris_count = 0;
        for (int i = 0; i < c.chunks + c.others; i++) {
            debris[s->debris_count] = msim_debris{};
            // Kinds 0 and 1 are the chunks that count towards the limit of 32, while kind 2 fills
            // the array without counting there.
            debris[s->debris_count++].kind = i < c.chunks ? (i & 1) : 2;
        }
        const uint32_t before = s->rng;
        spawn_debris(s, at);
        EXPECT_EQ(s->debris_count, c.chunks + c.others + c.added) << c.what;
        // The room must be checked before the draws are made, or a full array would change the
        // random sequence for everything that follows.
        if (c.added == 0) {
            EXPECT_EQ(s->rng, before) << c.what << ": nothing drawn";
        }
    }
}

TEST_F(WeaponsTest, DebrisFallsBouncesAndComesToRest)
{
    struct row {
        const char *what;
        float y, vy;
        float dt;
        int moving;
    };
    // Traced with the formulas below: the second row ends at y (0.1 - 0.148) x 10 = -0.48 and
    // touches the ground, falling at just 0.196. The third lands at 0.2296 and rests, and the
    // fourth at 10.0296 and bounces.
    const row rows[] = {
        {"in the air: falls on", 500.0f, 0.0f, 10.0f, 1},
        {"touching the ground while still rising: rests at once", 0.0f, 0.1f, 10.0f, 0},
        {"landing slowly: rests", 0.1f, -0.2f, 1.0f, 0},
        {"landing fast: bounces", 1.0f, -10.0f, 1.0f, 1},
    };
    for (const row &r : rows) {
        s->debris_count = 1;
        msim_debris &d = debris[0];
        d = msim_debris{};
        d.kind = 0;
        d.pos[1] = r.y;
        d.vel[0] = 2.0f;
        d.vel[1] = r.vy;
        d.spin[0] = 1.0f;
        d.expires = msim_fx_tick(s->now) + 100;
        d.moving = 1;
        const uint32_t before = s->rng;
        debris_step(s, r.dt);
        EXPECT_EQ(d.moving, r.moving) << r.what;
        // Gravity takes 0.0296 per tick from the speed, and the height uses half of that over the
        // step. Falling from 500 for 10 ticks gives (0 - 0.148) x 10 + 500 = 498.52.
        const float vy1 = r.vy - 0.0296f * r.dt;
        const float y1 = (r.vy - 0.0148f * r.dt) * r.dt + r.y;
        if (y1 > 0.0f) {
            EXPECT_FLOAT_EQ(d.pos[1], y1) << r.what;
            EXPECT_FLOAT_EQ(d.vel[1], vy1) << r.what;
            EXPECT_EQ(s->rng, before) << r.what << ": no draw in the air";
            continue;
        }
        EXPECT_FLOAT_EQ(d.pos[1], 0.0f) << r.what << ": on the ground";
        EXPECT_NE(s->rng, before) << r.what << ": a touch draws once";
        if (r.moving) {
            uint32_t v = before;
            sim_rand(&v);
            // The test looks at bit 16 of the generator's state after one draw, not at the value
            // drawn. When it is set, the x speed of 2 turns into -1 and the bounce is halved, from
            // about 2.51 to 1.25.
            const bool flip = (v & 0x10000u) != 0;
            EXPECT_FLOAT_EQ(d.vel[1], -0.25f * vy1 * (flip ? 0.5f : 1.0f)) << r.what;
            EXPECT_FLOAT_EQ(d.spin[0], -0.5f) << r.what;
            EXPECT_FLOAT_EQ(d.pos[0], (flip ? -1.0f : 2.0f) * r.dt) << r.what;
        } else {
            EXPECT_FLOAT_EQ(d.vel[0], 0.0f) << r.what << ": at rest nothing moves";
            EXPECT_FLOAT_EQ(d.spin[0], 0.0f) << r.what;
        }
    }
    // Expired pieces go, the last taking their place.
    s->debris_count = 3;
    for (int i = 0; i < 3; i++) {
        debris[i] = msim_debris{};
        debris[i].kind = i;
        // Pieces 0 and 1 expire at the present tick and piece 2 lives on. The kind serves as a
        // name, so slot 0 holding kind 2 shows that the slot was filled again after a removal.
        debris[i].expires = msim_fx_tick(s->now) + (i == 2 ? 100 : 0);
    }
    debris_step(s, 1.0f);
    ASSERT_EQ(s->debris_count, 1);
    EXPECT_EQ(debris[0].kind, 2);
}

// ---------------------------------------------------------------------------
// Wrecks, blown-off parts, self-destruction

TEST_F(WeaponsTest, AWreckBurnsFor1810TicksAndThePlayerGoesDownOnce)
{
    test_units u(s, {{100, 0, 200}});
    // There is one timer per unit plus one for the player at the end, and 0 means that the fire
    // has not started.
    std::vector<int32_t> timers(2, 0);
    s->wreck_timer = timers.data();
    u.units[0].dead = 1;
    u.units[0].jet_y = 40.0f;
    s->player_unit.dead = 1;
    s->player[0] = 7.0f;
    s->player_unit.jet_y = 3.0f;
    wrecks(s, 100);
    const int32_t t = msim_fx_tick(s->now);
    EXPECT_EQ(timers[0], t + 1810);
    EXPECT_EQ(timers[1], t + 1810) << "the player's timer is the last entry";
    EXPECT_EQ(seen.player_down, 1);
    ASSERT_EQ(seen.effects.size(), 2u);
    EXPECT_EQ(seen.effects[0].type, 13);
    EXPECT_FLOAT_EQ(seen.effects[0].pos[1], 0.5f * 600.0f + 40.0f) << "half the unit's height over jet_y";
    EXPECT_FLOAT_EQ(seen.effects[1].pos[0], 7.0f);
    EXPECT_FLOAT_EQ(seen.effects[1].pos[1], 503.0f) << "500 over the player";
    EXPECT_EQ(s->debris_count, 0) << "the fire throws no chunks";

    const uint32_t before = s->rng;
    // One second holds 30 frames at 30 Hz, enough chances to see the generator move while the
    // running timers keep the first fires from starting again.
    s->now += 1000;
    wrecks(s, 1000);
    EXPECT_EQ(seen.player_down, 1) << "on_player_down once";
    EXPECT_NE(s->rng, before) << "secondary explosions draw, one chance per 30 Hz frame";
    for (size_t i = 2; i < seen.effects.size(); i++) {
        EXPECT_EQ(seen.effects[i].type, 3) << "secondary explosions";
    }

    // Ticks are turned back into milliseconds at 182 per second, one tick past the end of the
    // fire. The extra 1000 ms puts the whole step behind that moment, and the 64-bit product
    // cannot overflow.
    s->now = static_cast<int32_t>((static_cast<int64_t>(t) + 1811) * 1000 / 182) + 1000;
    wrecks(s, 100);
    const uint32_t after = s->rng;
    const size_t fx = seen.effects.size();
    s->now += 1000;
    wrecks(s, 1000);
    EXPECT_EQ(s->rng, after) << "quiet after 1810 ticks";
    EXPECT_EQ(seen.effects.size(), fx);

    u.units[0].intact = 1; // out of the fight but whole: no wreck
    // With the timer at 0 a real wreck would start to burn in this call, so the timer staying 0
    // shows that the intact flag prevented it.
    timers[0] = 0;
    wrecks(s, 100);
    EXPECT_EQ(timers[0], 0);
}

TEST_F(WeaponsTest, SecondaryExplosionsFollowTheDrawsOfEachFrame)
{
    test_units u(s, {{0, 0, 0}});
    std::vector<int32_t> timers(2, 0);
    s->wreck_timer = timers.data();
    u.units[0].dead = 1;
    // A timer far in the future means that the fire is already burning, so the call starts no
    // first effect and makes just the secondary draws.
    timers[0] = 1000000;
    s->now = 10000;
    // Frames 271 .. 300 lie in the step of 1000 ms ending at 10000 ms: 30 chances.
    uint32_t r = s->rng;
    int explosions = 0, chunk_only = 0;
    // The end at 10000 ms is frame 300 and the start at 9000 ms is frame 270, which the step
    // before would have covered, so the first frame here is 271.
    for (int k = 271; k <= 300; k++) {
        const float a = static_cast<float>(sim_rand(&r)) / 32768.0f;
        // Values 0 to 20 pass, 21 chances in 100. A frame that fails has used a single draw.
        if (static_cast<int>(100.0f * a) > 20) {
            continue;
        }
        sim_normal(&r);
        sim_normal(&r);
        // This draw decides the kind: 0 to 59 is counted as an explosion with an effect, 60 to 99
        // as chunks alone. Both throw four chunks, and the prediction needs at most eight chances
        // taken, because chunks stop at 32.
        const float w = static_cast<float>(sim_rand(&r)) / 32768.0f;
        (static_cast<int>(100.0f * w) > 59 ? chunk_only : explosions)++;
        for (int i = 0; i < 4 * 180 && s->debris_count + 4 <= 128; i++) {
            sim_rand(&r); // the chunks of each (room for them stays)
        }
    }
    wrecks(s, 1000);
    EXPECT_EQ(static_cast<int>(seen.effects.size()), explosions) << "type 3 for the draws above 59";
    EXPECT_GE(explosions + chunk_only, 1) << "the seed gives at least one chance taken";
    EXPECT_EQ(s->rng, r) << "the draws in order: chance, two normals, kind, chunks";
}

TEST_F(WeaponsTest, AWreckIsBlownApartOnceWhenABodyWalksIntoIt)
{
    test_units u(s, {{0, 0, 0}, {800, 0, 0}, {5000, 0, 5000}});
    // Unit 0's model gets a second part, the right arm.
    ASSERT_EQ(kit_world_hull(&u.actors[0].repr, 0, 0, 0, 100, 5), 0);
    // The masks are indexed by unit + 1, so entry 1 belongs to unit 0, while the flags are indexed
    // by the unit itself.
    std::vector<int32_t> masks(4, 0);
    std::vector<uint8_t> flags(3, 0);
    s->blow_off_masks = masks.data();
    s->blow_off_flags = flags.data();
    snprintf(u.actors[0].text1, sizeof u.actors[0].text1, "Wreck one");
    snprintf(u.actors[0].group, sizeof u.actors[0].group, "KENEMY");
    u.units[0].dead = 1;
    masks[1] = 1 << 5; // the arm is gone already
    s->player[0] = 90000.0f;
    // The bodies must come closer than the sum of their radii, 450 + 450 = 900. At 2000 they are
    // apart, and at 899 they touch.
    u.actors[1].repr.origin[0] = 2000; // far: nothing yet
    scatter_wrecks(s);
    EXPECT_EQ(flags[0], 0);
    u.actors[1].repr.origin[0] = 899; // 899 < 450 + 450
    scatter_wrecks(s);
    EXPECT_EQ(flags[0], 1) << "blown apart";
    ASSERT_EQ(s->debris_count, 1) << "only the part not yet carried away flies";
    EXPECT_EQ(debris[0].kind, 2);
    EXPECT_EQ(debris[0].unit, 0);
    EXPECT_EQ(debris[0].part, 0);
    // A blown-off part lasts 3620 ticks, twice the 1810 of an explosion chunk.
    EXPECT_EQ(debris[0].expires, msim_fx_tick(s->now) + 3620);
    EXPECT_FLOAT_EQ(debris[0].pos[1], 550.0f) << "the part's position";
    EXPECT_EQ(count_sounds(seen, 181), 1);
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "   1.0s the wreck of Wreck one (KENEMY) is blown apart");
    scatter_wrecks(s);
    EXPECT_EQ(s->debris_count, 1) << "a wreck blown apart throws nothing more";
    EXPECT_EQ(count_sounds(seen, 181), 1);

    // Pushers that do not count: a shut-down unit, one still powering up, a gp_value 3 unit.
    flags[0] = 0;
    s->debris_count = 0;
    // From here on unit 1 stays in contact and is given one disqualifying state at a time. The
    // previous one is lifted before the next is set, so each check has a single cause.
    std::vector<float> power_up = {0.0f, 1e9f, 0.0f};
    s->power_up_at = power_up.data();
    scatter_wrecks(s);
    EXPECT_EQ(flags[0], 0) << "a unit still powering up pushes nothing";
    power_up[1] = 0.0f;
    u.actors[1].gp_value = 7; // 7 with bit 2 cleared is 3
    scatter_wrecks(s);
    EXPECT_EQ(flags[0], 0) << "a gp_value 3 unit pushes nothing";
    u.actors[1].gp_value = 1;
    u.units[1].shutdown = 1;
    scatter_wrecks(s);
    EXPECT_EQ(flags[0], 0) << "a shut-down unit pushes nothing";
}

TEST_F(WeaponsTest, BlownOffPartsFlyForNewlyDestroyedLocations)
{
    test_units u(s, {{0, 0, 0}});
    ASSERT_EQ(kit_world_hull(&u.actors[0].repr, 0, 0, 0, 100, 5), 0);
    ASSERT_EQ(kit_world_hull(&u.actors[0].repr, 0, 0, 0, 100, 6), 0);
    u.actors[0].repr.parts[1].hidden = 1; // hidden parts fly too
    // The first mask holds the locations now lost and the second those lost before. Bits 5 and 6
    // without bit 6 leave bit 5, the part added first above, which has index 1.
    blow_off(s, 0, (1 << 5) | (1 << 6), 1 << 6);
    ASSERT_EQ(s->debris_count, 1) << "only the newly lost right arm";
    EXPECT_EQ(debris[0].part, 1);
    EXPECT_EQ(debris[0].unit, 0);

    test_player p(s, 0, 0);
    blow_off(s, -1, 1 << 3, 0);
    ASSERT_EQ(s->debris_count, 2) << "the player's part from player_repr";
    EXPECT_EQ(debris[1].unit, -1);
    // The count is set to the limit without filling the entries, since only the check for room is
    // under test.
    s->debris_count = MSIM_MAX_DEBRIS;
    blow_off(s, -1, 1 << 3, 0);
    EXPECT_EQ(s->debris_count, MSIM_MAX_DEBRIS) << "a full array drops new pieces";
}

TEST_F(WeaponsTest, SelfDestructionIsCountedOnce)
{
    test_units u(s, {{0, 0, 0}, {0, 0, 0}});
    std::vector<uint8_t> msg(2, 0);
    s->unit_msg_flags = msg.data();
    snprintf(u.actors[0].text1, sizeof u.actors[0].text1, "Hunter");
    snprintf(u.actors[0].group, sizeof u.actors[0].group, "KENEMY");
    u.actors[0].unit_flags = 0x400;
    u.actors[0].alliance = 1;
    u.actors[0].table = 1;
    u.actors[1].unit_flags = 0x1000;
    u.actors[1].gp_value = 5;
    u.actors[1].friendly = 1;
    u.actors[1].table = 0;
    // The second call finds the unit already dead and must do nothing: the counters below stay at
    // 1, and there are two log lines for three calls.
    self_destruct(s, 0);
    self_destruct(s, 0);
    self_destruct(s, 1);
    EXPECT_EQ(u.units[0].dead, 1);
    EXPECT_EQ(msim_career_get(&s->career, 30), 1) << "a hostile gp_value 1 kill, once";
    EXPECT_EQ(msim_career_get(&s->career, 78), 1) << "a friendly kill of another class";
    EXPECT_EQ(msim_career_get(&s->career, 52), 1) << "the group-0 death";
    EXPECT_EQ(msg[0] & 0x04, 0x04) << "the unit reports leave it";
    ASSERT_EQ(seen.lines.size(), 2u);
    EXPECT_EQ(seen.lines[0], "   1.0s Hunter (KENEMY) self-destructs - DESTROYED");
}

// ---------------------------------------------------------------------------
// Jump-jet flames

TEST_F(WeaponsTest, JetFlamesBesideTheUnitWithoutMounts)
{
    msim_jet_flames_at(s, nullptr, 1000.0f, 200.0f, 3000.0f, 90.0f);
    ASSERT_EQ(seen.effects.size(), 2u);
    // The flames sit 120 to either side and 50 above the given point. At heading 90 the sideways
    // axis is z, hence 3000 + 120 and 3000 - 120 at height 250.
    const float want[2][3] = {{1000.0f, 250.0f, 3120.0f}, {1000.0f, 250.0f, 2880.0f}};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(seen.effects[i].type, 25);
        EXPECT_EQ(seen.effects[i].oriented, 1) << "oriented while it starts";
        for (int a = 0; a < 3; a++) {
            EXPECT_NEAR(seen.effects[i].pos[a], want[i][a], 1e-3) << "flame " << i << " axis " << a;
        }
        // With a cosine of 0 and a sine of 1, the first row becomes (0, 0, 1) and the third (-1,
        // 0, 0), which are entries 2 and 6 of the matrix.
        EXPECT_NEAR(seen.effects[i].orient[2], 1.0f, 1e-6) << "row (c, 0, s) at heading 90";
        EXPECT_NEAR(seen.effects[i].orient[6], -1.0f, 1e-6) << "row (-s, 0, c)";
    }
    EXPECT_EQ(s->effect_oriented, 0) << "the use flag is cleared after each start";

    s->hooks.on_effect = nullptr;
    msim_jet_flames_at(s, nullptr, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(seen.effects.size(), 2u) << "no flames without the effect hook";
}

} // namespace
