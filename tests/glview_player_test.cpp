// The player at the controls: the player block's rules, and scripted runs on the kit's game folder in which
// keys alone power up, walk, turn, jump, fire, target and fly the nav autopilot.
#include "glview.h"
#include "glview_fixture.h"
#include "glview_internal.h"

#include "kit_controls.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "msim.h"
#include "mtbl.h"
#include "rb_fixture.h"
#include "rb_gpu.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

// The times of the plays of sound `id` in a KZ7_SFX_LOG trace, in order.
std::vector<double> sound_times(const std::string &err, int id)
{
    std::vector<double> out;
    const std::string tail = " snd " + std::to_string(id) + " ";
    size_t at = 0;
    while ((at = err.find("SFXLOG ", at)) != std::string::npos) {
        size_t end = err.find('\n', at);
        if (err.substr(at, end - at).find(tail) != std::string::npos) {
            out.push_back(std::strtod(err.c_str() + at + 7, nullptr));
        }
        at = end;
    }
    return out;
}

TEST(PilotRules, ThrottleStepsFollowerAndGait)
{
    EXPECT_EQ(player_throttle_value(-1.0f, 0), 0.0f) << "ramp value -1 is a stop";
    EXPECT_EQ(player_throttle_value(1.0f, 0), 1.0f) << "ramp value 1 is full";
    EXPECT_EQ(player_throttle_value(1.0f, 1), -1.0f) << "reverse flips the sign";
    EXPECT_EQ(player_throttle_value(0.0f, 1), -0.5f);
    EXPECT_EQ(player_throttle_value(-0.999f, 0), 0.0f) << "below one step of 1/1024";
    EXPECT_EQ(player_throttle_value(-0.998f, 1), -1.0f / 1024.0f) << "one step, also in reverse";
    EXPECT_EQ(player_throttle_value(7.0f, 0), 1.0f) << "clamped";

    float ticks60 = 182.0f / 60.0f;
    EXPECT_NEAR(player_follow(0.0f, 100.0f, ticks60), 100.0f * ticks60 / 36.0f, 1e-4f)
        << "at 60 frames per second 8.4 % of the gap closes";
    EXPECT_EQ(player_follow(10.0f, 90.0f, 36.0f), 90.0f) << "36 ticks or more jump to the demand";
    EXPECT_EQ(player_follow(10.0f, 90.0f, 400.0f), 90.0f);

    struct row {
        float t;
        int reverse, cur, level, pace;
    } rows[] = {
        {0.0f, 0, -1, -1, 0},   {1.0f / 32.0f, 1, -1, -1, 0}, {0.1f, 0, -1, 0, 1}, {0.5f, 0, 0, 0, 2},
        {0.8f, 0, 1, 1, 3},     {0.8f, 0, 2, 1, 2},           {0.5f, 1, 0, 2, 2},  {0.9f, 1, 2, 2, 2},
    };
    for (const row &r : rows) {
        int level = 9, pace = 9;
        player_gait(r.t, r.reverse, r.cur, &level, &pace);
        EXPECT_EQ(level, r.level) << "throttle servo " << r.t << " reverse " << r.reverse;
        EXPECT_EQ(pace, r.pace) << "throttle servo " << r.t << " current level " << r.cur;
    }
}

// The movement's sub-steps after a contact: 1/30 s steps while contacts last, single steps again after 10
// free ones, and a stalled frame's time moved in full.
TEST(PilotRules, MovementSubStepsAfterAContact)
{
    struct mover {
        std::vector<float> steps;
        int contacts = 0; // the next moves that meet something
        int operator()(float dt)
        {
            steps.push_back(dt);
            return contacts > 0 ? (contacts--, 1) : 0;
        }
    };
    auto total = [](const std::vector<float> &v) {
        double t = 0;
        for (float x : v) {
            t += x;
        }
        return t;
    };
    {
        mover m;
        int hold = 10;
        float acc = 0;
        EXPECT_EQ(move_substeps(0.1f, &hold, &acc, std::ref(m)), 3)
            << "0.1 s with the hold at 10: three steps";
        EXPECT_EQ(m.steps, std::vector<float>(3, 1.0f / 30.0f)) << "each of 1/30 s";
        EXPECT_NEAR(acc, 0.1 - 3.0 / 30.0, 1e-6) << "the rest kept";
        EXPECT_EQ(hold, 7) << "three free steps";
    }
    {
        mover m;
        int hold = 0;
        float acc = 0.02f;
        m.contacts = 1;
        EXPECT_EQ(move_substeps(0.05f, &hold, &acc, std::ref(m)), 1) << "no hold: one step of the frame";
        EXPECT_EQ(m.steps, std::vector<float>{0.05f});
        EXPECT_EQ(hold, 10) << "a contact sets the hold";
        EXPECT_EQ(acc, 0.0f);
        m.steps.clear();
        for (int f = 0; f < 9; f++) {
            move_substeps(1.0f / 30.0f + 1e-6f, &hold, &acc, std::ref(m));
        }
        EXPECT_EQ(hold, 1) << "nine free steps later";
        move_substeps(1.0f / 30.0f + 1e-6f, &hold, &acc, std::ref(m));
        EXPECT_EQ(hold, 0) << "the tenth free step ends the hold";
        EXPECT_EQ(acc, 0.0f) << "and the accumulator";
        m.steps.clear();
        EXPECT_EQ(move_substeps(0.05f, &hold, &acc, std::ref(m)), 1) << "the next frame is one step again";
    }
    {
        mover m;
        int hold = 10;
        float acc = 0;
        m.contacts = 1000; // pushing against something all the time
        const int n = move_substeps(2.0f, &hold, &acc, std::ref(m));
        EXPECT_EQ(n, 16) << "a stalled frame: 15 steps of 1/30 s, then the rest at once";
        EXPECT_NEAR(total(m.steps), 2.0, 1e-4) << "no time of the frame is lost";
        EXPECT_EQ(acc, 0.0f);
        EXPECT_EQ(hold, 10) << "the contact holds on";
    }
}

TEST(PilotRules, GaitChangeSounds)
{
    struct row {
        int requested, cur, gs_before, sound, gs_after;
    } rows[] = {
        {0, -1, -2, 302, -1},  // starting to walk: still standing, the start sound
        {0, 0, -1, -1, -2},    // walking as asked: the table's -1, nothing sounded
        {1, 1, -2, -1, -2},    // nothing pending
        {-1, 0, -2, 335, 0},   // stopping from a walk
        {-1, 0, 0, -1, 0},     // the same level again sounds once only
        {0, 0, 2, 302, -2},    // back to walking from reverse
        {1, 0, 2, 302, 0},     // out of reverse toward a run
        {2, 1, -2, 282, 1},
        {2, 2, 1, 301, -2},
        {0, 5, -2, -1, -2},    // a level outside -1..2
    };
    for (const row &r : rows) {
        int gs = r.gs_before;
        EXPECT_EQ(player_gait_sound(r.requested, r.cur, &gs), r.sound)
            << "requested " << r.requested << " current " << r.cur << " sounded " << r.gs_before;
        EXPECT_EQ(gs, r.gs_after) << "requested " << r.requested << " current " << r.cur;
    }
}

TEST(PilotRules, ContactVolumeGrowsWithSpeedAndStopsAtFull)
{
    float last = -1.0f;
    for (float v = 0.0f; v < 40.0f; v += 0.25f) {
        float vol = move_contact_volume(v);
        EXPECT_GE(vol, last) << "the volume never falls as the speed grows, at " << v;
        EXPECT_LE(vol, 1.0f) << "never above full, at " << v;
        last = vol;
    }
    EXPECT_EQ(move_contact_volume(23.03f), 1.0f) << "full above 23.02";
    EXPECT_NEAR(move_contact_volume(1.0f), 8 * 0.008f, 1e-6f) << "trunc(1 x 0.04344 x 200) steps of 0.008";
}

TEST(PilotRules, ScanCodesOfGamekeyKeys)
{
    struct row {
        uint32_t key;
        int sc;
    } rows[] = {{'a', 4},       {'z', 29},         {'1', 30},          {'9', 38},     {'0', 39},
                {SDLK_F1, 58},  {SDLK_F12, 69},    {'`', 53},          {'\\', 49},    {';', 51},
                {' ', 44},      {27, 41},          {SDLK_PAUSE, 72},   {SDLK_INSERT, 73}, {'+', 87},
                {'A', -1},      {SDLK_F13, -1},    {SDLK_KP_5, -1}};
    for (const row &r : rows) {
        EXPECT_EQ(glview_scancode_of_key(r.key), r.sc) << "key " << r.key;
    }
}

TEST(PilotRules, HostGeneratorIsTheSameEverywhere)
{
    g_host_rng = 1;
    EXPECT_EQ(host_rand(), 16838) << "the classic first value of this LCG from seed 1";
    EXPECT_EQ(host_rand(), 5758);
    uint32_t state = g_host_rng;
    int a = host_rand();
    g_host_rng = state;
    EXPECT_EQ(host_rand(), a) << "the sequence is the state's alone";
}

TEST(PilotRules, TheLandingJoltDipsRisesAndSettles)
{
    const float keys[3][5] = {{0, -25, 0, 30, 36}, {0, 12.5f, 0, -15, 90}, {0, 0, 0, 0, 36}};
    jolt_reset();
    g_sim.now = 1000;
    jolt_start(keys, 3);
    EXPECT_EQ(jolt_running(), 1);
    jolt_update(1000);
    EXPECT_EQ(g_jolt_view[1], 0.0f) << "nothing before the clock moves";
    jolt_update(1100);
    // 100 ms are 18 ticks: the servo covers 100 x 0.182 / 36 of the way to the first key.
    EXPECT_NEAR(g_jolt_view[1], -25.0f * 18.2f / 36.0f, 1e-3f) << "the eye dips";
    EXPECT_NEAR(g_jolt_view[3], 30.0f * 18.2f / 36.0f, 1e-3f) << "and pitches";
    float dip = g_jolt_view[1];
    jolt_update(1200); // 36 ticks: the second key starts
    for (int32_t t = 1300; t <= 1800; t += 100) {
        jolt_update(t);
    }
    EXPECT_GT(g_jolt_view[1], dip) << "the eye comes back up";
    for (int32_t t = 1900; t <= 3000; t += 100) {
        jolt_update(t);
    }
    EXPECT_EQ(jolt_running(), 0) << "three keys of 162 ticks in all, then the jolt ends";
    EXPECT_EQ(g_jolt_view[1], 0.0f);
    EXPECT_EQ(g_jolt_view[3], 0.0f);
    g_sim.now = 0;
}

TEST(PilotRules, NavStepWrapsAndHandlesNoPoints)
{
    g_sim.nav_count = 0;
    EXPECT_EQ(nav_step(-1, 1), -1) << "no nav points";
    EXPECT_EQ(nav_step(3, -1), -1);
    g_sim.nav_count = 1;
    EXPECT_EQ(nav_step(0, 1), 0) << "one point steps onto itself";
    EXPECT_EQ(nav_step(-1, -1), 0);
    g_sim.nav_count = 3;
    EXPECT_EQ(nav_step(-1, 1), 0);
    EXPECT_EQ(nav_step(-1, -1), 2) << "from none backwards: the last";
    EXPECT_EQ(nav_step(2, 1), 0) << "wraps forward";
    EXPECT_EQ(nav_step(0, -1), 2) << "wraps backward";
    g_sim.nav_count = 100000;
    EXPECT_EQ(nav_step(MSIM_MAX_NAVS - 1, 1), 0) << "a count beyond the table is bounded";
    g_sim.nav_count = 0;
}

// Another group's own nav point is not the player's to select; the player's group's own point is.
TEST(PilotRules, NavStepSkipsPointsOfOtherGroups)
{
    g_sim.nav_count = 3;
    g_sim.navs[1].grouped = 1;
    g_sim.navs[1].own_group = 0;
    EXPECT_EQ(nav_valid(0), 1);
    EXPECT_EQ(nav_valid(1), 0) << "another group's point";
    EXPECT_EQ(nav_valid(2), 1);
    EXPECT_EQ(nav_step(-1, 1), 0) << "none selected gives the first";
    EXPECT_EQ(nav_step(0, 1), 2) << "then 2, past the other group's point";
    EXPECT_EQ(nav_step(2, 1), 0) << "then 0 again";
    EXPECT_EQ(nav_step(2, -1), 0) << "backwards as well";
    g_sim.navs[1].own_group = 1;
    EXPECT_EQ(nav_valid(1), 1) << "the player's own group's point";
    EXPECT_EQ(nav_step(0, 1), 1);
    g_sim.navs[0].grouped = g_sim.navs[2].grouped = 1;
    g_sim.navs[1].own_group = 0;
    EXPECT_EQ(nav_step(-1, 1), -1) << "no point of the player's: none";
    for (int i = 0; i < 3; i++) {
        g_sim.navs[i].grouped = g_sim.navs[i].own_group = 0;
    }
    g_sim.nav_count = 0;
}

// The ammunition of weapon slot `slot` in the "weapons=" list (kind:state:location:ammo;...) of a
// STATE record; -1000 when missing.
int weapon_ammo(const std::string &out, const std::string &tag, int slot)
{
    size_t at = out.find("STATE " + tag + " ");
    size_t w = at == std::string::npos ? at : out.find(" weapons=", at);
    if (w == std::string::npos || w > out.find('\n', at)) {
        return -1000;
    }
    const char *p = out.c_str() + w + 9;
    for (int i = 0; i < slot; i++) {
        p = strchr(p, ';');
        if (!p) {
            return -1000;
        }
        p++;
    }
    int kind = 0, state = 0, loc = 0, ammo = -1000;
    return sscanf(p, "%d:%d:%d:%d", &kind, &state, &loc, &ammo) == 4 ? ammo : -1000;
}

// The walk trace names steep ground only where the move runs into its rise.
TEST(PilotRules, TheWalkTraceNamesSteepGroundTheMoveRunsInto)
{
    const float steep[3] = {0.0f, 0.5f, -0.8660254f}; // a 60-degree rise ahead along +z
    const float gentle[3] = {0.0f, 0.8f, -0.6f};
    struct {
        const float *n;
        float rise, mx, mz;
        int want;
        const char *what;
    } cases[] = {
        {steep, 300.0f, 0.0f, 100.0f, 1, "walking up into it"},
        {steep, 300.0f, 0.0f, -100.0f, 0, "walking away from it"},
        {steep, 300.0f, 100.0f, 0.0f, 0, "walking along it"},
        {steep, 100.0f, 0.0f, 100.0f, 0, "a rise within the step height"},
        {gentle, 300.0f, 0.0f, 100.0f, 0, "a slope of less than 45 degrees"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(walk_steep(c.n, c.rise, 200.0f, c.mx, c.mz), c.want) << c.what;
    }
}

// A mech turning in the air keeps the direction of its whole walk velocity, the sideways part too: what the
// turn takes from it goes into the jet velocity.
TEST(PilotRules, TurningInTheAirKeepsTheSidewaysMomentum)
{
    move_reset();
    g_sim_ok = 1;
    combat_unit &u = g_sim.player_unit;
    u.jet_y = 1000.0f; // well above the ground
    u.jets = 0;
    g_pl_free = 1;
    g_pl_speed = 0.0f;
    g_pl_across = 100.0f; // to the right: +x at heading 0
    g_pl.heading = 0.0f;
    move_after(nullptr, 0.0f, 0.0f);
    EXPECT_EQ(g_jet_vx, 0.0f) << "no turn yet";
    g_pl.heading = 90.0f; // the same sideways speed now points to -z
    move_after(nullptr, 0.0f, 0.0f);
    EXPECT_NEAR(g_jet_vx + g_pl_across * std::cos(90.0f * 0.017453292f), 100.0f, 1e-3f)
        << "still 100 along +x";
    EXPECT_NEAR(g_jet_vz - g_pl_across * std::sin(90.0f * 0.017453292f), 0.0f, 1e-3f)
        << "and nothing along z";
    g_pl_speed = 200.0f;
    g_pl_across = 0.0f;
    const float vx = g_jet_vx, vz = g_jet_vz;
    g_pl.heading = 180.0f; // forward now points to -z, from +x
    move_after(nullptr, 0.0f, 0.0f);
    EXPECT_NEAR(g_jet_vx - vx, 200.0f, 1e-3f) << "the forward speed's old direction, +x, is kept";
    EXPECT_NEAR(g_jet_vz - vz, 200.0f, 1e-3f) << "its new one, -z, is made up for";
    g_pl_free = 0;
    g_pl_speed = g_pl_across = 0.0f;
    g_pl.heading = 0.0f;
    u.jet_y = 0.0f;
    move_reset();
    g_sim_ok = 0;
}

// While the obstacle avoidance steers, the frames between its probes keep the turn and throttle it last
// gave; when it lets go, the throttle from before it comes back.
TEST(PilotRules, TheAutopilotHoldsItsTurnBetweenAvoidanceProbes)
{
    static char terrain_stub[16]; // the avoidance only asks whether a world is loaded before it waits
    g_sim_ok = 1;
    g_sim.terrain = reinterpret_cast<msim_terrain *>(terrain_stub);
    g_sim.nav_count = 1;
    g_sim.navs[0] = msim_nav{};
    g_sim.navs[0].x = 50000.0f; // off to the right
    g_sim.navs[0].z = 50000.0f;
    g_sim.navs[0].radius = 500.0f;
    g_sim.now = 0;
    g_sim.pav_next = 1e9f; // no probe runs: the last answer stands
    g_sim.pav_active = 0;
    g_sim.pav_side = 1;
    g_nav_sel = 0;
    g_pl.origin[0] = g_pl.origin[2] = 0;
    g_pl.heading = 0.0f;
    g_pl_speed = 300.0f;
    g_pl_walk = 300.0f;
    g_throttle = 0.5f;
    g_autopilot = 1;
    autopilot_frame(0.0f, 180.0f); // the nav turn, without avoidance; the throttle to come back to is 0.5
    g_sim.pav_active = 1;
    g_throttle = 0.25f; // as an earlier probe set it
    const float h0 = g_pl.heading;
    autopilot_frame(0.1f, 180.0f);
    const float turned = g_pl.heading - h0;
    EXPECT_GT(turned, 0.0f) << "the nav turn holds between the probes";
    EXPECT_EQ(g_throttle, 0.25f) << "and so does the avoidance's throttle";
    g_sim.pav_active = 0;
    autopilot_frame(0.0f, 180.0f);
    EXPECT_EQ(g_throttle, 0.5f) << "the avoidance let go: the throttle from before it";
    g_autopilot = 0;
    autopilot_frame(0.0f, 180.0f);
    g_sim.terrain = nullptr;
    g_sim.nav_count = 0;
    g_sim.pav_next = 0.0f;
    g_sim.pav_side = 0;
    g_nav_sel = -1;
    g_pl_speed = g_pl_walk = g_throttle = 0.0f;
    g_pl.heading = 0.0f;
    g_pl_legs_turn = 0;
    g_sim_ok = 0;
}

class PilotRunTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why = rb_start();
        rb_quit();
        SDL_Quit();
        RB_NEED_GPU(why);
        dir_ = kit_tmpdir("pilot");
        game_ = kit_game_standard();
        game_.world = true;
        kit_game_endless(game_);
        ASSERT_TRUE(kit_game_write(dir_, game_)) << "the kit's game folder";
        prj_ = kit_game_install(dir_) + "/KZ7.PRJ";
        env_.set("KZ7_SIZE", "64x48");
        env_.set("KZ7_INSTALL_DIR", kit_game_install(dir_));
        env_.set("KZ7_NO_EXIT_FADE", "1");
    }
    void TearDown() override
    {
        kit_rmtree(dir_);
    }
    // A scripted run of secs seconds driven by keys alone: no scripted throttle, twist or fire.
    SimRun run(float secs)
    {
        env_.set("KZ7_AUTOPILOT", std::to_string(secs) + ",-2,-1000,0," + dir_ + "/end.ppm");
        return run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    }
    std::string dir_, prj_;
    kit_game game_;
    EnvGuard env_;
};

// The player's loadout: armour on every section, four jump jets, two lasers of the arms and one torso weapon.
kit_mek_design pilot_loadout()
{
    kit_mek_design d = kit_mek_armed("KP00STD");
    d.design[2] = 4; // jump jets
    kit_mek_add_ammo(d, 2, 11201, 1201);
    return d;
}

// The default bindings and, for the press controls the default text leaves unbound, a few more.
std::string pilot_input_map()
{
    return std::string(IM_DEFAULT_INPUT) + kit_input_text({
                                               {"advance_target", {{"+", "keyboard", "T"}}},
                                               {"previous_target", {{"+", "keyboard", "R"}}},
                                               {"nearest_enemy", {{"+", "keyboard", "E"}}},
                                               {"toggle_group_fire", {{"+", "keyboard", "G"}}},
                                               {"advance_nav", {{"+", "keyboard", "N"}}},
                                           });
}

TEST_F(PilotRunTest, KeysPowerUpWalkTurnAndStopAtAWall)
{
    game_.boxes.push_back({0, 0, 8000, 1000}); // its near face at z = 7000
    ASSERT_TRUE(kit_game_write(dir_, game_));
    env_.set("KZ7_HOLD", "0-20:equal,16-17:right");
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_STATE_DUMP", "4,12,15.5");
    env_.set("KZ7_WALK_TRACE", "1");
    env_.set("KZ7_SFX_LOG", "1");
    SimRun r = run(18.0f);
    ASSERT_EQ(r.rc, 0) << r.err;
    // Sounds: the gait's start sound once, then the chassis' footsteps (the default 214 without an ASND chunk)
    // on the walk's key frames, and the wall's impact when the walk reaches it.
    std::vector<double> start = sound_times(r.err, 302), steps = sound_times(r.err, 214);
    std::vector<double> bump = sound_times(r.err, 229);
    ASSERT_EQ(start.size(), 1u) << "one gait start sound:\n" << lines_of(r.err, "SFXLOG");
    ASSERT_GE(steps.size(), 10u) << "footsteps while walking:\n" << lines_of(r.err, "SFXLOG");
    EXPECT_GT(start[0], 4.0) << "not while starting up";
    EXPECT_LE(start[0], steps[0]) << "the walk starts before its first footstep";
    for (size_t i = 1; i < steps.size(); i++) {
        EXPECT_GT(steps[i] - steps[i - 1], 0.25) << "one footstep per key frame, not per frame, at " << steps[i];
    }
    ASSERT_FALSE(bump.empty()) << "the wall's impact sounds:\n" << lines_of(r.err, "SFXLOG");
    EXPECT_GT(bump[0], 12.0) << "when the walk reaches the wall";
    EXPECT_EQ(state_field(r.out, "at0", "pow"), 1) << "starting up at 4 s:\n" << r.out;
    EXPECT_EQ(state_field(r.out, "at0", "throttle"), 0) << "the throttle stays 0 while starting";
    EXPECT_EQ(state_field(r.out, "at0", "z"), 0) << "no walking while starting";
    EXPECT_EQ(state_field(r.out, "at1", "pow"), 2) << "powered up by 12 s";
    EXPECT_EQ(state_field(r.out, "at1", "throttle"), 1) << "the held throttle key ramped to full";
    EXPECT_GT(state_field(r.out, "at1", "z"), 1000) << "walking forward along heading 0";
    double z_wall = state_field(r.out, "at2", "z");
    EXPECT_GT(z_wall, 5500) << "walked up to the wall";
    EXPECT_LT(z_wall, 7000) << "and no further than its face";
    EXPECT_EQ(state_field(r.out, "at2", "heading"), 0) << "no turn yet";
    EXPECT_NE(r.err.find("walkblk "), std::string::npos) << "the blocked steps are traced:\n" << r.err;
    // The box blocks along the test line, and taking it out alone lets the step pass: it is named as the solid.
    EXPECT_NE(r.err.find(" H 550 R 450: hit 'KGAMBOX0' n 0.00,0.00,-1.00 solid part 1 'KGAMBOX0' rec KGAMBLK1 coll 0 "
                         "box -1000..1000,-1000..1000,7000..9000\n"),
              std::string::npos)
        << "the blocked step names the box that stopped it:\n"
        << lines_of(r.err, "walkblk ");
    EXPECT_NE(r.err.find("walkstart 0 0 0 heading 0.0\n"), std::string::npos) << r.err;
    EXPECT_GT(state_field(r.out, "final", "heading"), 5) << "the right arrow turned the legs:\n" << r.out;
}

// The impact speed of a blocked step is taken in the mech's own frame (forward and sideways), so walking
// into a wall at an angle bumps as hard as walking straight at it: the bump's volume follows the walking
// speed (per tick) alone, whatever the heading.
TEST_F(PilotRunTest, AWallBumpAtAnAngleSoundsByTheWalkingSpeed)
{
    game_.boxes.push_back({0, 0, 18000, 10000}); // its near face at z = 8000, from x -10000 to 10000
    ASSERT_TRUE(kit_game_write(dir_, game_));
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_HOLD", "0-0.6:left,1-20:equal");
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_STATE_DUMP", "6");
    env_.set("KZ7_SFX_LOG", "1");
    SimRun r = run(14.0f);
    ASSERT_EQ(r.rc, 0) << r.err;
    const double heading = state_field(r.out, "at0", "heading"), kmh = state_field(r.out, "at0", "kmh");
    EXPECT_LT(heading, -25) << "the legs turned left:\n" << r.out;
    EXPECT_GT(heading, -65) << "but not past the wall's corner";
    EXPECT_LT(state_field(r.out, "at0", "z"), 7000) << "walking, the wall not reached yet";
    EXPECT_GT(state_field(r.out, "final", "z"), 7000) << "and then at the wall:\n" << r.out;
    size_t at = r.err.find(" snd 229 ");
    ASSERT_NE(at, std::string::npos) << "the bump:\n" << lines_of(r.err, "SFXLOG");
    double vol = -1;
    ASSERT_EQ(sscanf(r.err.c_str() + at, " snd 229 vol %lf", &vol), 1) << r.err.substr(at, 60);
    const float per_tick = static_cast<float>(kmh / 0.036 / 182.0);
    EXPECT_NEAR(vol, move_contact_volume(per_tick), 0.02) << "the walking speed " << per_tick << " per tick";
}

// The walk trace's lines tell what the mech stands on: a box under its start, its top 5 above the ground.
TEST_F(PilotRunTest, TheWalkTraceTellsWhatTheMechStandsOn)
{
    game_.boxes.push_back({0, -195, 0, 200});
    ASSERT_TRUE(kit_game_write(dir_, game_));
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_WALK_TRACE", "1");
    env_.set("KZ7_STATE_DUMP", "0.5");
    SimRun r = run(1.0f);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(state_field(r.out, "at0", "y"), 5) << "standing on the box:\n" << r.out;
    const std::string walk = lines_of(r.err, "walk ");
    ASSERT_FALSE(walk.empty()) << r.err;
    EXPECT_NE(
        walk.find(" out 0 leg 0 on0 part 1 'KGAMBOX0' rec KGAMBLK1 coll 0 box -200..200,-395..5,-200..200\n"),
        std::string::npos)
        << "on the box's top:\n"
        << walk;
    EXPECT_EQ(walk.find(" inside0"), std::string::npos) << "not inside it";
}

TEST_F(PilotRunTest, WalkingHeatsTheMechAsItFires)
{
    game_.loadouts.push_back(pilot_loadout());
    game_.player_variant = "kp00std";
    ASSERT_TRUE(kit_game_write(dir_, game_));
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_STATE_DUMP", "3");
    env_.set("KZ7_HOLD", "0.5-3:space");
    SimRun still = run(3.5f);
    ASSERT_EQ(still.rc, 0) << still.err;
    env_.set("KZ7_HOLD", "0-3:equal,0.5-3:space");
    SimRun walking = run(3.5f);
    ASSERT_EQ(walking.rc, 0) << walking.err;
    EXPECT_EQ(state_field(walking.out, "at0", "throttle"), 1) << walking.out;
    EXPECT_GT(state_field(walking.out, "at0", "heat"), state_field(still.out, "at0", "heat"))
        << "the full throttle adds the driving heat to the weapons' heat:\n"
        << still.out << walking.out;
}

TEST_F(PilotRunTest, JetsMouseFireTargetsAndGroupsRepeatBitForBit)
{
    game_.loadouts.push_back(pilot_loadout());
    game_.player_variant = "kp00std";
    ASSERT_TRUE(kit_game_write(dir_, game_));
    ASSERT_TRUE(kit_write_file(kit_game_install(dir_) + "/INPUT.MAP", pilot_input_map()));
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_GROUPS", "2:1"); // group 1: weapons 0 and 2, group 2: weapon 1
    env_.set("KZ7_HOLD", "0.5-1.5:j,2-2.3:space,3-3.2:t,3.4-3.6:t,3.8-4:r,4.2-4.4:g,5-5.3:space,6-6.3:kpdivide");
    env_.set("KZ7_MOUSE", "0.2:256:-128");
    env_.set("KZ7_STATE_DUMP", "1,2.6,3.3,3.7,4.1,4.5,5.4,6.4");
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_TEST_SIMHASH", "1");
    env_.set("KZ7_SFX_LOG", "1");
    SimRun r = run(9.0f);
    ASSERT_EQ(r.rc, 0) << r.err;
    // The jets' sound while they burn (restarted while it is not playing: the kit has no sound records), and
    // one landing sound: a soft landing's 230, not the hard landing's 229.
    std::vector<double> jet = sound_times(r.err, 223), soft = sound_times(r.err, 230);
    ASSERT_GE(jet.size(), 5u) << "the jets sound while J is held:\n" << lines_of(r.err, "SFXLOG");
    EXPECT_GE(jet.front(), 0.5) << "not before the jets are armed";
    EXPECT_LE(jet.back(), 1.6) << "and not after";
    ASSERT_EQ(soft.size(), 1u) << "one landing:\n" << lines_of(r.err, "SFXLOG");
    EXPECT_GT(soft[0], 1.5) << "after the flight";
    EXPECT_TRUE(sound_times(r.err, 229).empty()) << "no hard landing and no bump:\n" << lines_of(r.err, "SFXLOG");
    EXPECT_NE(r.out.find("controls: GAMEKEY.MAP missing - the installed bindings, INPUT.MAP " +
                         kit_game_install(dir_) + "/INPUT.MAP\n"),
              std::string::npos)
        << r.out;
    // Jets: up while J is held, down again by the end.
    EXPECT_GT(state_field(r.out, "at0", "y"), 100) << "the jets lift the mech:\n" << r.out;
    EXPECT_GT(state_field(r.out, "at0", "vy"), 0) << "climbing";
    EXPECT_LT(state_field(r.out, "at0", "fuel"), 1820) << "burning fuel";
    EXPECT_EQ(state_field(r.out, "final", "y"), 0) << "landed again:\n" << r.out;
    // The mouse turned the torso: x 256 is half the pan range (45 degrees), y -128 tilts up.
    EXPECT_NEAR(state_field(r.out, "at0", "twist"), 45, 1.0) << "the torso followed the mouse";
    EXPECT_LT(state_field(r.out, "at0", "pitch"), 0);
    // Chain fire: weapon 0 fired, and on release the selection skipped weapon 1 (in another group) for 2.
    EXPECT_LT(weapon_ammo(r.out, "at1", 0), 90) << "weapon 0 fired:\n" << r.out;
    EXPECT_EQ(weapon_ammo(r.out, "at1", 1), 45) << "weapon 1 did not";
    EXPECT_EQ(state_field(r.out, "at1", "sel"), 2) << "chain fire moves on within the group";
    EXPECT_EQ(state_field(r.out, "at2", "tgt"), 0) << "the first enemy";
    EXPECT_EQ(state_field(r.out, "at3", "tgt"), 1) << "a second press, the second enemy";
    EXPECT_EQ(state_field(r.out, "at4", "tgt"), 0) << "previous target";
    EXPECT_EQ(state_field(r.out, "at5", "group"), 1) << "group fire engaged";
    EXPECT_NE(r.out.find("\nSIMHASH "), std::string::npos);
    // Group fire of group 1 (weapons 0 and 2), then the key of group 2 (weapon 1).
    EXPECT_LT(weapon_ammo(r.out, "at6", 2), weapon_ammo(r.out, "at5", 2)) << "group 1 fired weapon 2:\n" << r.out;
    EXPECT_EQ(weapon_ammo(r.out, "at6", 1), 45) << "but not weapon 1 of group 2";
    EXPECT_LT(weapon_ammo(r.out, "at7", 1), 45) << "the group 2 key fired weapon 1";
    EXPECT_EQ(weapon_ammo(r.out, "at7", 2), weapon_ammo(r.out, "at6", 2)) << "and not weapon 2";

    SimRun again = run(9.0f);
    ASSERT_EQ(again.rc, 0) << again.err;
    EXPECT_EQ(lines_of(again.out, "SIMHASH "), lines_of(r.out, "SIMHASH ")) << "the same keys give the same run";
    EXPECT_NE(lines_of(r.out, "SIMHASH ").size(), 0u);
}

// The raiders' mission: every unit a raider with one weapon (so that aiming finds it) and little armour,
// bodies that fill the space their parts span (for the hits), won when the raiders are destroyed and lost
// when the player's star is.
void raider_mission(kit_game &game, const char *objective)
{
    for (auto &level : game.models[0].unit.levels) {
        for (kit_unit_object &o : level) {
            o.half = 250;
        }
    }
    kit_mek_design raider;
    raider.name = "KR00STD";
    kit_mek_set_armour(raider, 2, 1, 2);
    kit_mek_add_weapon(raider, 1, 401);
    game.loadouts.push_back(raider);
    for (kit_game_unit &u : game.units) {
        u.pilot = "raider";
        u.variant = "kr00std";
    }
    kit_mtbl_node win;
    win.kind = MTBL_DESTROY;
    win.mode = 1;
    win.target = "raider";
    win.shown = 'V';
    win.required = 'M';
    win.objective_type = 1;
    win.text = objective;
    game.tables[0].nodes = {win};
    kit_mtbl_node stay;
    stay.kind = MTBL_DESTROY;
    stay.mode = 1;
    stay.target = "UserStar";
    game.tables[1].nodes = {stay};
}

// The player's side wins by keys alone: walk up to the two raiders, target, fire until both are down.
TEST_F(PilotRunTest, KeysAloneWinAMission)
{
    game_ = kit_game_standard();
    game_.world = true;
    game_.ait_present[8] = false; // the enemies hold their place
    game_.loadouts.push_back(pilot_loadout());
    game_.player_variant = "kp00std";
    raider_mission(game_, "Destroy the raiders");
    ASSERT_TRUE(kit_game_write(dir_, game_));
    ASSERT_TRUE(kit_write_file(kit_game_install(dir_) + "/INPUT.MAP", pilot_input_map()));
    env_.set("KZ7_NO_STARTUP", "1");
    // Walk toward the raiders, target the first, and pull the trigger twice a second: the shots follow the
    // torso, straight ahead at the first. When it has fallen, stop, turn the legs toward the second (2,000 to
    // the left of the first: some 23 degrees from where the mech stands) and target it.
    // N picks a nav point at the start; pressed again while the mission ends (the mech standing), it only
    // latches.
    std::string hold = "0-4:equal,16.5-18:minus,0.5-0.7:t,1-1.2:n,18.5-18.9:left,19.2-19.4:t,27-27.3:n";
    for (int i = 0; i < 80; i++) {
        hold += ",";
        hold += std::to_string(2.0 + 0.5 * i) + "-" + std::to_string(2.2 + 0.5 * i) + ":space";
    }
    env_.set("KZ7_HOLD", hold);
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_STATE_DUMP", "3,10,20,25,30");
    env_.set("KZ7_TEST_SIMHASH", "1");
    SimRun r = run(45.0f);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(state_field(r.out, "at0", "tgt"), 0) << "the T key targeted the first raider:\n" << r.out;
    EXPECT_GE(state_field(r.out, "at0", "nav"), 0) << "the N key selected a nav point:\n" << r.out;
    EXPECT_EQ(state_field(r.out, "at1", "enemies_dead"), 1) << "the first raider fell to the shots ahead";
    EXPECT_EQ(state_field(r.out, "at1", "tgt"), -1) << "and its target with it";
    EXPECT_EQ(state_field(r.out, "at2", "tgt"), 1) << "T targeted the second raider";
    EXPECT_LT(state_field(r.out, "at2", "heading"), -15) << "the legs turned toward it";
    double nav = state_field(r.out, "at3", "nav");
    EXPECT_EQ(state_field(r.out, "at3", "ending"), 1) << "the mission was ending when N came again";
    EXPECT_EQ(state_field(r.out, "at4", "nav"), nav) << "a press while the mission ends does nothing:\n"
                                                     << r.out;
    EXPECT_EQ(state_field(r.out, "over", "enemies_dead"), 2) << "both raiders destroyed:\n" << r.out;
    EXPECT_GT(state_field(r.out, "over", "hits"), 1) << "by the player's shots";
    EXPECT_GT(state_field(r.out, "over", "z"), 20000) << "after walking up to them";
    std::string install = kit_game_install(dir_);
    EXPECT_NE(r.out.find("results: " + install + "/KZ7MSN.CFG (Mission successful)\n"), std::string::npos) << r.out;
    EXPECT_EQ(kit_read_file(install + "/KZ7MSN.CFG").size(), 2516u) << "the mission results";
    EXPECT_EQ(kit_read_file(install + "/KZ7CAR.CFG").size(), 80u) << "the career results";

    SimRun again = run(45.0f);
    ASSERT_EQ(again.rc, 0) << again.err;
    EXPECT_FALSE(lines_of(r.out, "SIMHASH ").empty());
    EXPECT_EQ(lines_of(again.out, "SIMHASH "), lines_of(r.out, "SIMHASH ")) << "the same keys, the same mission";
}

// The player's loadout with an empty weapon first in the list (the left arm's, no rounds) and a loaded one
// (the right torso's, its rounds beside it).
kit_mek_design empty_first_loadout()
{
    kit_mek_design d;
    d.name = "KP00STD";
    kit_mek_set_armour(d, 20, 8, 12);
    kit_mek_add_weapon(d, 5, 1201);
    kit_mek_add_weapon(d, 1, 401);
    kit_mek_add_ammo(d, 1, 10401, 401);
    return d;
}

// A press of the trigger with a selected weapon that cannot fire clicks (sound 329): a weapon without rounds
// clicks although it is ready; the loaded one does not.
TEST_F(PilotRunTest, AWeaponWithoutRoundsClicksOnThePress)
{
    game_.loadouts.push_back(empty_first_loadout());
    game_.player_variant = "kp00std";
    ASSERT_TRUE(kit_game_write(dir_, game_));
    struct {
        const char *what, *hold;
        size_t clicks;
    } cases[] = {
        {"the empty weapon", "1-1.2:space", 1},
        {"the loaded weapon after Enter", "0.5-0.7:enter,1-1.2:space", 0},
    };
    for (const auto &c : cases) {
        env_.set("KZ7_NO_STARTUP", "1");
        env_.set("KZ7_TEST_FPS", "10");
        env_.set("KZ7_SFX_LOG", "1");
        env_.set("KZ7_HOLD", c.hold);
        env_.set("KZ7_STATE_DUMP", "0.9");
        SimRun r = run(1.5f);
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(state_field(r.out, "at0", "sel"), c.clicks ? 0 : 1) << c.what << ":\n" << r.out;
        const std::vector<double> clicks = sound_times(r.err, 329);
        ASSERT_EQ(clicks.size(), c.clicks) << c.what << ":\n" << lines_of(r.err, "SFXLOG");
        if (c.clicks) {
            EXPECT_NEAR(clicks[0], 1.0, 0.15) << c.what << ": on the press";
        }
    }
}

// The aim points ("to x y z") of the player's muzzle trace lines.
static std::vector<std::vector<double>> aim_points(const std::string &err)
{
    std::vector<std::vector<double>> out;
    size_t at = 0;
    while ((at = err.find("muzzle w ", at)) != std::string::npos) {
        size_t end = err.find('\n', at);
        size_t to = err.rfind(" to ", end);
        if (to != std::string::npos && to > at) {
            double x = 0, y = 0, z = 0;
            if (sscanf(err.c_str() + to, " to %lf %lf %lf", &x, &y, &z) == 3) {
                out.push_back({x, y, z});
            }
        }
        at = end;
    }
    return out;
}

// The player's shots go where the torso points, with a target or without one: the two enemies stand 300 m
// ahead (along +z), and a torso twisted by 90 degrees sends the shots along +x, with a target selected too.
TEST_F(PilotRunTest, TheShotsGoWhereTheTorsoPoints)
{
    game_.loadouts.push_back(pilot_loadout());
    game_.player_variant = "kp00std";
    ASSERT_TRUE(kit_game_write(dir_, game_));
    struct {
        const char *what;
        const char *twist;
        const char *keys; // "" no target
        bool ahead;       // the aim point lies ahead (+z), else to the right (+x)
    } cases[] = {
        {"no target, the torso straight ahead", "0", "", true},
        {"no target, the torso turned right", "90", "", false},
        {"the nearest enemy targeted, the torso straight at it", "0", "0.5:e", true},
        {"the nearest enemy targeted, the torso turned away", "90", "0.5:e", false},
    };
    for (const auto &c : cases) {
        env_.set("KZ7_NO_STARTUP", "1");
        env_.set("KZ7_TEST_FPS", "10");
        env_.set("KZ7_KEYS", c.keys);
        env_.set("KZ7_HOLD", "2-2.2:space");
        env_.set("KZ7_MUZZLE_TRACE", "1");
        env_.set("KZ7_STATE_DUMP", "1.9");
        env_.set("KZ7_AUTOPILOT", std::string("3,0,") + c.twist + ",0," + dir_ + "/end.ppm");
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        ASSERT_EQ(r.rc, 0) << c.what << ": " << r.err;
        EXPECT_EQ(state_field(r.out, "at0", "tgt"), c.keys[0] ? 0 : -1) << c.what << ":\n" << r.out;
        EXPECT_NEAR(state_field(r.out, "at0", "twist"), atof(c.twist), 1.0) << c.what;
        const auto aims = aim_points(r.err);
        ASSERT_FALSE(aims.empty()) << c.what << ": the weapon released shots:\n" << r.err;
        for (const auto &a : aims) {
            const double along = c.ahead ? a[2] : a[0], across = c.ahead ? a[0] : a[2];
            EXPECT_GT(along, 1000) << c.what << ": aimed at " << a[0] << "," << a[1] << "," << a[2];
            EXPECT_LT(std::fabs(across), 0.05 * along)
                << c.what << ": along the torso, at " << a[0] << "," << a[1] << "," << a[2];
        }
        const std::vector<uint8_t> car = kit_read_file(kit_game_install(dir_) + "/KZ7CAR.CFG");
        ASSERT_EQ(car.size(), 80u) << c.what << ": the career results";
        EXPECT_GT(car[19] | car[20] << 8, 0) << c.what << ": the shots counted as released";
    }
}

// The u16 counter of the career record at byte offset off.
static int career_count(const std::vector<uint8_t> &car, size_t off)
{
    return off + 1 < car.size() ? car[off] | car[off + 1] << 8 : -1;
}

// A mission won as a player wins it, with the installed bindings and nothing scripted but keys: the mech
// powers up by itself, 9 sets the throttle, E targets the nearest enemy, Enter moves the selection from the
// arm's empty weapon to the loaded torso weapon, and taps of Space fire until the raider ahead is down.
TEST_F(PilotRunTest, TheInstalledKeysAloneWinAMissionAndTheCareerCountsItsShotsAndTheKill)
{
    game_ = kit_game_standard();
    game_.world = true;
    game_.ait_present[8] = false; // the raider holds its place
    game_.loadouts.push_back(empty_first_loadout());
    game_.player_variant = "kp00std";
    game_.units.resize(1); // one raider, 300 m straight ahead
    raider_mission(game_, "Destroy the raider");
    ASSERT_TRUE(kit_game_write(dir_, game_));
    env_.set("KZ7_KEYS", "12:9,13:e,22:1");
    std::string hold = "13.5-13.7:enter";
    for (int i = 0; i < 50; i++) {
        hold += "," + std::to_string(14.0 + 0.5 * i) + "-" + std::to_string(14.2 + 0.5 * i) + ":space";
    }
    env_.set("KZ7_HOLD", hold);
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_STATE_DUMP", "11,13.3,14");
    SimRun r = run(60.0f);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(state_field(r.out, "at0", "pow"), 2) << "powered up by itself:\n" << r.out;
    EXPECT_EQ(state_field(r.out, "at0", "sel"), 0) << "the empty arm weapon selected first";
    EXPECT_EQ(state_field(r.out, "at1", "tgt"), 0) << "E targeted the raider:\n" << r.out;
    EXPECT_GT(state_field(r.out, "at1", "throttle"), 0.8) << "9 set the throttle";
    EXPECT_EQ(state_field(r.out, "at2", "sel"), 1) << "Enter selected the loaded weapon";
    EXPECT_EQ(state_field(r.out, "over", "enemies_dead"), 1) << "the raider destroyed:\n" << r.out;
    EXPECT_GT(state_field(r.out, "over", "hits"), 0) << "by the player's shots";
    std::string install = kit_game_install(dir_);
    EXPECT_NE(r.out.find("results: " + install + "/KZ7MSN.CFG (Mission successful)\n"), std::string::npos)
        << r.out;
    const std::vector<uint8_t> car = kit_read_file(install + "/KZ7CAR.CFG");
    ASSERT_EQ(car.size(), 80u) << "the career results";
    EXPECT_GT(career_count(car, 19), 0) << "the shots the player released";
    // The raider (alliance 1, not friendly) is of side class 0 and not of kind 1.
    EXPECT_GT(career_count(car, 21), 0) << "their hits on the raider";
    std::string bytes;
    for (uint8_t b : car) {
        bytes += " " + std::to_string(b);
    }
    EXPECT_EQ(career_count(car, 68), 1) << "the raider destroyed by the player:" << bytes;
}

TEST_F(PilotRunTest, TheNavAutopilotWalksToTheLastNavPointAndStops)
{
    env_.set("KZ7_HOLD", "8-10:equal");
    env_.set("KZ7_KEYS", "8.5:a");
    env_.set("KZ7_TEST_NAVAUTO", "1");
    env_.set("KZ7_TEST_NAVSEEN", "0,999,-3,x"); // nav 0 seen; the rest are out of range or no number
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_STATE_DUMP", "9");
    SimRun r = run(30.0f);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(state_field(r.out, "at0", "autopilot"), 1) << "the key engaged it:\n" << r.out;
    EXPECT_NE(r.err.find("nav autopilot: nav -1\n"), std::string::npos)
        << "the first event is the choice made for no valid selection:\n" << r.err;
    EXPECT_EQ(r.err.find("nav autopilot: nav 1\n"), std::string::npos) << "only the first event prints:\n" << r.err;
    EXPECT_EQ(state_field(r.out, "at0", "nav"), 1) << "the first point not seen is the first goal:\n" << r.out;
    EXPECT_EQ(state_field(r.out, "at0", "navseen"), 1) << "only nav 0 from the list counts as seen";
    EXPECT_EQ(state_field(r.out, "final", "navseen"), 7) << "all three reached by the end";
    EXPECT_EQ(state_field(r.out, "final", "autopilot"), 0) << "done at the last point:\n" << r.out;
    EXPECT_EQ(state_field(r.out, "final", "nav"), -1) << "the selection cleared";
    EXPECT_EQ(state_field(r.out, "final", "throttle"), 0) << "the throttle set to 0";
    double x = state_field(r.out, "final", "x"), z = state_field(r.out, "final", "z");
    EXPECT_LT(std::hypot(x - 10000, z - 10000), 5000 + 200) << "within nav alpha's 50 m (and its stop)";
}

} // namespace
