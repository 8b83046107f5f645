// The mission simulator program: arguments and start-up failures with their teardown, the time step and
// carried fraction, the low-resolution geometry, weapon groups, the harness's parsers, scripted input, the
// state hash, the PPM writer, and scripted runs offscreen on the software Vulkan.
#include "glview.h"

#include "ai.h"
#include "combat.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "kit_prj.h"
#include "mech3d.h"
#include "msim.h"
#include "portcfg.h"
#include "rb_fixture.h"
#include "rb_gpu.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <filesystem>
#endif

namespace
{

// Sets environment variables for one test and removes them again.
class EnvGuard
{
  public:
    ~EnvGuard()
    {
        for (const std::string &n : names_) {
            kit_unsetenv(n.c_str());
        }
    }
    void set(const char *name, const std::string &value)
    {
        kit_setenv(name, value.c_str());
        names_.push_back(name);
    }

  private:
    std::vector<std::string> names_;
};

// Runs glview_main on an argument list, capturing both output streams.
struct SimRun {
    int rc = -1;
    std::string out, err;
};

SimRun run_sim(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    SimRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.rc = glview_main(static_cast<int>(args.size()), argv.data());
    fflush(stdout);
    fflush(stderr);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Open file descriptors of the process (Linux), -1 elsewhere.
int open_fds()
{
#ifdef _WIN32
    return -1;
#else
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        n++;
    }
    return n;
#endif
}

class GlviewTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
        dir_ = kit_tmpdir();
        // Never the user's own settings.
        env_.set("KZ7_CONFIG", dir_ + "/vkrport.cfg");
        glview_reset();
    }
    void TearDown() override
    {
        glview_reset();
        kit_rmtree(dir_);
    }
    std::string dir_;
    EnvGuard env_;
};

// ---------------------------------------------------------------------------
// Arguments and start-up failures

TEST_F(GlviewTest, WrongArgumentsGiveTheUsageLineAndCode2)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--sim"},
        {"--sim", "KZ7.PRJ", "TEXTURES.PRJ"},
        {"--sim", "KZ7.PRJ", "TEXTURES.PRJ", "DOS"},
        {"--sim", "KZ7.PRJ", "TEXTURES.PRJ", "enhanced", "@", "KGAM"},
    };
    for (const auto &args : cases) {
        SimRun r = run_sim(args);
        EXPECT_EQ(r.rc, 2) << "wrong arguments exit with 2 (" << args.size() << " arguments)";
        EXPECT_EQ(r.err, "usage: --sim KZ7.PRJ TEXTURES.PRJ dos|quorvane [RECORD MISSION]\n")
            << "the usage line names element 0 of the list";
        EXPECT_EQ(r.out, "") << "nothing on standard output";
        EXPECT_EQ(SDL_WasInit(0), 0u) << "SDL is not started for wrong arguments";
    }
}

TEST_F(GlviewTest, AnArchiveThatDoesNotOpenGivesItsErrorAndCode1AfterClosingTheOther)
{
    kit_game g = kit_game_standard();
    ASSERT_TRUE(kit_game_write(dir_, g)) << "the kit's game folder";
    std::string good = kit_game_install(dir_) + "/KZ7.PRJ";
    kit_prj_layout layout;
    std::vector<uint8_t> bytes = kit_prj_build(kit_game_archive(g), &layout);
    kit_prj_damage(bytes, layout, KIT_PRJ_SIZE_FIELD_PLUS_ONE);
    std::string damaged = dir_ + "/DAMAGED.PRJ";
    ASSERT_TRUE(kit_write_file(damaged, bytes));

    struct Case {
        std::string models, textures, error;
    };
    const Case cases[] = {
        {dir_ + "/MISSING.PRJ", good, "cannot open archive\n"},
        {good, damaged, "size field does not match file size\n"},
        {good, dir_ + "/MISSING.PRJ", "cannot open archive\n"},
    };
    int fds = open_fds();
    for (const Case &c : cases) {
        SimRun r = run_sim({"--sim", c.models, c.textures, "dos", "@", "KGAM"});
        EXPECT_EQ(r.rc, 1) << "an archive that does not open is a failure: " << c.error;
        EXPECT_EQ(r.err, c.error) << "the archive's own error text and a newline";
        EXPECT_EQ(open_fds(), fds) << "the archive that did open is closed again";
        EXPECT_EQ(SDL_WasInit(0), 0u) << "SDL was never started";
    }
}

TEST_F(GlviewTest, AGpuThatDoesNotStartTearsDownTheWindowSdlAndArchives)
{
    kit_game g = kit_game_standard();
    ASSERT_TRUE(kit_game_write(dir_, g));
    std::string prj = kit_game_install(dir_) + "/KZ7.PRJ";
    // The dummy video driver makes windows that no GPU device can claim.
    env_.set("SDL_VIDEODRIVER", "dummy");
    env_.set("KZ7_SIZE", "64x48");
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    int fds = open_fds();
    SimRun r = run_sim({"--sim", prj, prj, "dos", "@", "KGAM"});
    EXPECT_EQ(r.rc, 1) << "no GPU is a failure; stderr: " << r.err;
    EXPECT_EQ(r.err.rfind("Cinderfall: Could not start Direct3D 12 or Vulkan:\n", 0), 0u)
        << "the start failure text first: " << r.err;
    EXPECT_NE(r.err.find("\n\nUpdate your graphics driver and try again.\n"), std::string::npos) << r.err;
    EXPECT_EQ(SDL_WasInit(0), 0u) << "the window is destroyed and SDL quit";
    if (fds >= 0) {
        EXPECT_LE(open_fds(), fds) << "both archives are closed";
    }
}

// ---------------------------------------------------------------------------
// Time step, carried fraction, speed factor

TEST(GlviewTimeStep, MillisecondsAddUpToTheScaledTimeLessOneFraction)
{
    glview_clock c = {0, 0, 0.85f, 0.0};
    const int frames[] = {16, 17, 16, 1, 0, 33, 7, 16, 250, 3};
    uint64_t now = 1000;
    EXPECT_EQ(glview_time_step(&c, now, 0, 0, 0), 0.0f) << "the first pass has no previous stamp";
    double scaled = 0;
    int64_t handed = 0;
    for (int round = 0; round < 50; round++) {
        for (int f : frames) {
            now += static_cast<uint64_t>(f);
            float dt = glview_time_step(&c, now, 0, 0, 0);
            EXPECT_FLOAT_EQ(dt, static_cast<float>(f) / 1000.0f * 0.85f) << "dt is the frame time x speed";
            scaled += static_cast<double>(dt) * 1000.0;
            int32_t ms = glview_step_ms(&c.frac, dt);
            EXPECT_GE(c.frac, 0.0) << "the carried fraction stays in 0..1";
            EXPECT_LT(c.frac, 1.0);
            handed += ms;
        }
    }
    EXPECT_NEAR(scaled - static_cast<double>(handed), c.frac, 1e-6) << "nothing is lost but the last fraction";
    EXPECT_LT(scaled - static_cast<double>(handed), 1.0);
}

TEST(GlviewTimeStep, AFrameShorterThanAMillisecondCarriesItAll)
{
    double frac = 0.25;
    EXPECT_EQ(glview_step_ms(&frac, 0.0005f), 0) << "0.75 ms steps nothing";
    EXPECT_NEAR(frac, 0.75, 1e-6) << "and is carried";
    EXPECT_EQ(glview_step_ms(&frac, 0.0005f), 1) << "the next half millisecond completes one";
    EXPECT_NEAR(frac, 0.25, 1e-6);
    EXPECT_EQ(glview_step_ms(&frac, 0.0f), 0) << "dt 0 steps nothing";
    EXPECT_NEAR(frac, 0.25, 1e-6) << "and keeps the fraction";
    EXPECT_EQ(glview_step_ms(&frac, NAN), 0) << "a NaN step is no step";
    EXPECT_NEAR(frac, 0.25, 1e-6);
}

TEST(GlviewTimeStep, TheMenuHaltsTimeAndClosingItMeasuresFromTheLastPass)
{
    glview_clock c = {0, 0, 1.0f, 0.0};
    glview_time_step(&c, 1000, 0, 0, 0);
    EXPECT_FLOAT_EQ(glview_time_step(&c, 1020, 0, 0, 0), 0.02f);
    double frac_before = c.frac;
    for (uint64_t t = 1040; t <= 5000; t += 20) {
        float dt = glview_time_step(&c, t, 0, 0, 1);
        EXPECT_EQ(dt, 0.0f) << "no time passes with the menu open";
        EXPECT_EQ(glview_step_ms(&c.frac, dt), 0);
    }
    EXPECT_EQ(c.frac, frac_before) << "no fraction accumulates with the menu open";
    EXPECT_FLOAT_EQ(glview_time_step(&c, 5016, 0, 0, 0), 0.016f) << "after the menu dt counts from the last pass";
}

TEST(GlviewTimeStep, ALookSwitchOfThreeSecondsDoesNotLengthenTheNextStep)
{
    glview_clock c = {0, 0, 1.0f, 0.0};
    glview_time_step(&c, 1000, 0, 0, 0);
    // The switch took 3,000 ms, then 16 ms of frame time followed.
    EXPECT_FLOAT_EQ(glview_time_step(&c, 4016, 3000, 0, 0), 0.016f) << "the skipped time is not game time";
    EXPECT_FLOAT_EQ(glview_time_step(&c, 4032, 3000, 0, 0), 0.016f) << "an unchanged counter moves nothing";
}

TEST(GlviewTimeStep, AScriptedRunStepsItsFixedTimeUnscaled)
{
    glview_clock c = {0, 0, 0.85f, 0.0};
    EXPECT_FLOAT_EQ(glview_time_step(&c, 1000, 0, 1.0f / 60.0f, 0), 1.0f / 60.0f) << "fixed, also on the first pass";
    EXPECT_FLOAT_EQ(glview_time_step(&c, 9000, 0, 1.0f / 60.0f, 0), 1.0f / 60.0f) << "whatever the clock did";
    EXPECT_EQ(glview_time_step(&c, 9100, 0, 1.0f / 60.0f, 1), 0.0f) << "but not while halted";
}

TEST(GlviewTimeStep, SpeedFactorOutsideHalfToOneAndAHalfBecomesOne)
{
    const struct {
        const char *env;
        float settings, want;
    } cases[] = {
        {"2", 0.85f, 1.0f},    {"0.3", 0.85f, 1.0f}, {"0.5", 0.85f, 0.5f}, {"1.5", 0.85f, 1.5f},
        {nullptr, 0.85f, 0.85f}, {nullptr, 3.0f, 1.0f}, {"", 0.85f, 1.0f},  {"nan", 0.85f, 1.0f},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(glview_speed_factor(c.env, c.settings), c.want)
            << "KZ7_SPEED " << (c.env ? c.env : "(unset)") << ", settings " << c.settings;
    }
}

TEST(GlviewTimeStep, DamageFlashLengthsFollowTheHitCount)
{
    const struct {
        int n, dos, quorvane;
    } cases[] = {{1, 73, 72}, {2, 146, 144}, {5, 364, 362}, {6, 364, 362}, {0, 0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(glview_flash_ticks(c.n, 1), c.dos) << "dos look, hit " << c.n;
        EXPECT_EQ(glview_flash_ticks(c.n, 0), c.quorvane) << "quorvane look, hit " << c.n;
    }
}

TEST(GlviewTimeStep, TheStartFadeInLastsAbout362TicksOfTheThirdFrame)
{
    glview_fade f = {};
    EXPECT_EQ(glview_fade_in(&f, 0), 0.0f);
    EXPECT_EQ(glview_fade_in(&f, 16), 0.0f);
    EXPECT_EQ(glview_fade_in(&f, 49), 0.0f) << "the third pass measures 33 ms = 6.006 ticks";
    EXPECT_EQ(f.steps, 60) << "362 / 6.006 + 0.5 truncated";
    EXPECT_FLOAT_EQ(glview_fade_in(&f, 82), 1.0f / 60.0f);
    float level = 0;
    for (int i = 0; i < 59; i++) {
        level = glview_fade_in(&f, 100);
    }
    EXPECT_EQ(level, 1.0f) << "full after the 60 steps";
    EXPECT_EQ(glview_fade_in(&f, 0), 1.0f) << "and stays";

    const struct {
        int32_t third;
        int steps;
    } starts[] = {{16, 20}, {20, 10}, {16 + 2000, 1}};
    for (const auto &s : starts) {
        glview_fade g = {};
        glview_fade_in(&g, 0);
        glview_fade_in(&g, 16);
        glview_fade_in(&g, s.third);
        EXPECT_EQ(g.steps, s.steps) << "third pass at " << s.third << " ms";
    }
}

// ---------------------------------------------------------------------------
// Low-resolution output and weapon groups

TEST(GlviewLowres, TheFrameLandsInWholeMultiplesOrTheFittedArea)
{
    const struct {
        int W, H, sw, sh, tiny;
        glview_rect want;
    } cases[] = {
        {1920, 1080, 640, 480, 0, {320, 60, 1280, 960}}, // k = 2
        {1024, 768, 640, 480, 0, {0, 0, 1024, 768}},     // k = 1: the fitted area
        {1920, 1080, 320, 200, 1, {320, 60, 1280, 960}}, // q = 4
        {640, 400, 320, 200, 1, {53, 0, 533, 400}},      // below 480 lines: the fitted area
        {800, 1000, 640, 480, 0, {0, 200, 800, 600}},    // a tall window: the width decides
        {2560, 1440, 1024, 768, 0, {320, 0, 1920, 1440}}, // k = 1: the fitted area
        {4096, 2160, 1024, 768, 0, {1024, 312, 2048, 1536}}, // k = 2
    };
    for (const auto &c : cases) {
        glview_rect r = glview_lowres_dest(c.W, c.H, c.sw, c.sh, c.tiny);
        EXPECT_TRUE(r.x == c.want.x && r.y == c.want.y && r.w == c.want.w && r.h == c.want.h)
            << c.W << "x" << c.H << " from " << c.sw << "x" << c.sh << ": got " << r.x << "," << r.y << " " << r.w
            << "x" << r.h << ", expected " << c.want.x << "," << c.want.y << " " << c.want.w << "x" << c.want.h;
    }
}

TEST(GlviewGroups, EntriesMoveSlotsBetweenTheThreeGroups)
{
    const struct {
        const char *text;
        uint32_t g1, g2, g3;
    } cases[] = {
        {"1:0,1;2:1", 0xfffffffdu, 0x2u, 0},
        {"4:1,2", 0xffffffffu, 0, 0},
        {"0:5;-1:5", 0xffffffffu, 0, 0},
        {"3:33", 0xfffffffdu, 0, 0x2u},
        {"2", 0xffffffffu, 0, 0},
        {"2x:3,4;3:4", 0xffffffe7u, 0x8u, 0x10u},
        {"2:-1", 0x7fffffffu, 0x80000000u, 0},
        {"", 0xffffffffu, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t g[3] = {0xffffffffu, 0, 0};
        glview_groups(c.text, g);
        EXPECT_EQ(g[0], c.g1) << "group 1 after \"" << c.text << "\"";
        EXPECT_EQ(g[1], c.g2) << "group 2 after \"" << c.text << "\"";
        EXPECT_EQ(g[2], c.g3) << "group 3 after \"" << c.text << "\"";
    }
}

TEST(GlviewPath, APathThatDoesNotFitIsAnErrorNeverACutPath)
{
    char out[16];
    EXPECT_EQ(glview_path(out, sizeof out, "abcd", "KZ7SND.CFG"), 0) << "15 characters and the NUL fit";
    EXPECT_STREQ(out, "abcd/KZ7SND.CFG");
    testing::internal::CaptureStderr();
    EXPECT_EQ(glview_path(out, sizeof out, "abcde", "KZ7SND.CFG"), -1) << "16 characters do not";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out, "") << "no cut path is left behind";
    EXPECT_EQ(err, "path too long: abcde/KZ7SND.CFG\n");
}

// ---------------------------------------------------------------------------
// The harness's parsers

TEST(GlviewHarness, TimedListsHoldAtMost32EntriesAndEndAtOneWithoutAColon)
{
    std::string many;
    for (int i = 0; i < 33; i++) {
        many += (i ? "," : "") + std::to_string(i) + ":0:" + std::to_string(i);
    }
    test_entry e[TEST_MAX_ENTRIES];
    EXPECT_EQ(test_entries(many.c_str(), e, TEST_MAX_ENTRIES), 32) << "33 entries: the first 32";
    EXPECT_EQ(e[31].t, 31.0f);
    EXPECT_EQ(std::string(e[31].args).rfind("0:31,", 0), 0u) << "args run to the end, the action stops at ','";

    ASSERT_EQ(test_entries("2.5:30/45", e, TEST_MAX_ENTRIES), 1);
    EXPECT_EQ(e[0].t, 2.5f);
    EXPECT_STREQ(e[0].args, "30/45");

    EXPECT_EQ(test_entries("1:a,2,3:b", e, TEST_MAX_ENTRIES), 1) << "\"2\" has no ':' and ends the list";
    EXPECT_EQ(test_entries("", e, TEST_MAX_ENTRIES), 0);
}

std::vector<std::string> g_ran;
void record_action(const char *args)
{
    g_ran.push_back(std::string(args, strcspn(args, ",")));
}

TEST_F(GlviewTest, ATimedVariableRunsEachDueEntryOnceAndOnlyTheFirst32)
{
    std::string many;
    for (int i = 0; i < 33; i++) {
        many += (i ? "," : "") + std::to_string(i % 3) + ":e" + std::to_string(i);
    }
    env_.set("KZ7_TEST_PHIT", many);
    uint32_t mask = 0;
    g_ran.clear();
    g_auto_elapsed = 0.5f;
    EXPECT_EQ(test_timed("KZ7_TEST_PHIT", &mask, record_action), 11) << "the entries at 0 s";
    EXPECT_EQ(test_timed("KZ7_TEST_PHIT", &mask, record_action), 0) << "each entry once";
    g_auto_elapsed = 5.0f;
    EXPECT_EQ(test_timed("KZ7_TEST_PHIT", &mask, record_action), 21) << "the rest of the first 32";
    EXPECT_EQ(mask, 0xffffffffu);
    ASSERT_EQ(g_ran.size(), 32u);
    EXPECT_EQ(g_ran[0], "e0");
    EXPECT_EQ(g_ran[31], "e31") << "entry 32 (e32) never runs";
}

TEST(GlviewHarness, KeyNamesWithModifierPrefixes)
{
    const struct {
        const char *text;
        uint32_t key;
        int mods;
    } cases[] = {
        {"esc", SDLK_ESCAPE, 0},
        {"kp5", SDLK_KP_5, 0},
        {"ctrl+f5", SDLK_F5, SDL_KMOD_LCTRL},
        {"shift+alt+F12", SDLK_F12, SDL_KMOD_LSHIFT | SDL_KMOD_LALT},
        {"alt+ctrl+alt+x", 'x', SDL_KMOD_LALT | SDL_KMOD_LCTRL},
        {"kpenter", SDLK_KP_ENTER, 0},
        {"backquote", SDLK_GRAVE, 0},
        {"pause", SDLK_PAUSE, 0},
        {"F1", SDLK_F1, 0},
        {"F13", 'F', 0},
        {"f0", 'f', 0},
        {"m", 'm', 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        int mods = -1;
        EXPECT_EQ(test_keycode(c.text, &mods), c.key) << "key of \"" << c.text << "\"";
        EXPECT_EQ(mods, c.mods) << "modifiers of \"" << c.text << "\"";
    }
}

TEST(GlviewHarness, StateDumpTimes)
{
    test_dump_plan p;
    test_dump_parse("/0", &p);
    EXPECT_TRUE(p.periodic && p.period == 1.0f) << "/0 dumps every second";
    test_dump_parse("/-3", &p);
    EXPECT_TRUE(p.periodic && p.period == 1.0f) << "a negative period is one second";
    test_dump_parse("/2.5", &p);
    EXPECT_TRUE(p.periodic && p.period == 2.5f);
    test_dump_parse("1,2.5,4", &p);
    ASSERT_FALSE(p.periodic);
    ASSERT_EQ(p.count, 3);
    EXPECT_EQ(p.times[1], 2.5f);
}

TEST(GlviewHarness, Fnv1aTestVectors)
{
    EXPECT_EQ(test_fnv1a(TEST_FNV_BASIS, "", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(test_fnv1a(TEST_FNV_BASIS, "a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(test_fnv1a(TEST_FNV_BASIS, "foobar", 6), 0x85944171f73967e8ull);
    EXPECT_EQ(test_fnv1a(test_fnv1a(TEST_FNV_BASIS, "foo", 3), "bar", 3), 0x85944171f73967e8ull)
        << "continuing a hash is hashing the whole";
}

TEST_F(GlviewTest, ThePpmIsUprightFromBottomFirstPixels)
{
    // Two rows of two pixels, bottom row first as read back.
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, /* top: */ 7, 8, 9, 10, 11, 12};
    std::string path = dir_ + "/shot.ppm";
    ASSERT_EQ(test_write_ppm(path.c_str(), 2, 2, rgb), 0);
    std::vector<uint8_t> want = {'P', '6', '\n', '2', ' ', '2', '\n', '2', '5', '5', '\n',
                                 7,   8,   9,    10,  11,  12,  1,    2,   3,   4,   5,   6};
    EXPECT_EQ(kit_read_file(path), want) << "header, then the top row first";
    EXPECT_EQ(test_write_ppm((dir_ + "/no/such/folder/x.ppm").c_str(), 2, 2, rgb), -1);
}

// ---------------------------------------------------------------------------
// Scripted input

class GlviewInputTest : public GlviewTest
{
  protected:
    void SetUp() override
    {
        GlviewTest::SetUp();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS)) << SDL_GetError();
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
    void TearDown() override
    {
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        GlviewTest::TearDown();
    }
    std::vector<SDL_Event> pending()
    {
        std::vector<SDL_Event> out;
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_EVENT_KEY_DOWN || ev.type == SDL_EVENT_MOUSE_MOTION) {
                out.push_back(ev);
            }
        }
        return out;
    }
};

TEST_F(GlviewInputTest, ScriptedKeysGoOutOnceAtTheirTime)
{
    env_.set("KZ7_KEYS", "1:ctrl+f5,1:kp5,3:esc");
    g_auto_on = 1;
    g_auto_elapsed = 0.5f;
    test_input();
    EXPECT_TRUE(pending().empty()) << "nothing before 1 s";
    g_auto_elapsed = 1.0f;
    test_input();
    std::vector<SDL_Event> ev = pending();
    ASSERT_EQ(ev.size(), 2u) << "both keys due at 1 s go out in one frame";
    EXPECT_EQ(ev[0].key.key, SDLK_F5);
    EXPECT_EQ(ev[0].key.mod, SDL_KMOD_LCTRL) << "F5 with the left Control";
    EXPECT_TRUE(ev[0].key.down);
    EXPECT_EQ(ev[0].key.scancode, SDL_SCANCODE_F5);
    EXPECT_EQ(ev[1].key.key, SDLK_KP_5) << "kp5 is keypad 5";
    g_auto_elapsed = 2.0f;
    test_input();
    EXPECT_TRUE(pending().empty()) << "each key once";
    g_auto_on = 0;
    g_auto_elapsed = 5.0f;
    test_input();
    EXPECT_TRUE(pending().empty()) << "keys only in a scripted run";
}

TEST_F(GlviewInputTest, MouseEntriesWaitInOrderAndRunOutsideScriptedRuns)
{
    env_.set("KZ7_MOUSE", "2:5:-3,1:7:7,bad,4:1:1");
    g_auto_elapsed = 1.5f;
    test_input();
    EXPECT_TRUE(pending().empty()) << "the entry at 1 s waits behind the one at 2 s";
    g_auto_elapsed = 2.0f;
    test_input();
    std::vector<SDL_Event> ev = pending();
    ASSERT_EQ(ev.size(), 2u) << "then both go out";
    EXPECT_EQ(ev[0].motion.xrel, 5.0f);
    EXPECT_EQ(ev[0].motion.yrel, -3.0f);
    EXPECT_EQ(ev[1].motion.xrel, 7.0f);
    g_auto_elapsed = 9.0f;
    test_input();
    EXPECT_TRUE(pending().empty()) << "reading stops at the entry that does not parse";
}

TEST_F(GlviewInputTest, HeldKeysJoinTheKeyboardStateInTheirWindow)
{
    env_.set("KZ7_HOLD", "1-2:space,1.5-3:ctrl+a");
    g_auto_on = 1;
    g_auto_elapsed = 1.5f;
    const bool *ks = test_ks();
    EXPECT_TRUE(ks[SDL_SCANCODE_SPACE]) << "space held in 1..2 s";
    EXPECT_TRUE(ks[SDL_SCANCODE_A] && ks[SDL_SCANCODE_LCTRL]) << "ctrl+a held from 1.5 s";
    g_auto_elapsed = 2.0f;
    ks = test_ks();
    EXPECT_FALSE(ks[SDL_SCANCODE_SPACE]) << "the window ends before t1";
    EXPECT_TRUE(ks[SDL_SCANCODE_A]);
    g_auto_on = 0;
    ks = test_ks();
    EXPECT_FALSE(ks[SDL_SCANCODE_A]) << "outside a scripted run the keyboard's own state";
}

// ---------------------------------------------------------------------------
// The per-frame step over a hand-made state

class GlviewFrameTest : public GlviewTest
{
  protected:
    void SetUp() override
    {
        GlviewTest::SetUp();
        g_auto_on = 1;
        g_sim_ok = 1;
        g_world = 1;
    }
};

TEST_F(GlviewFrameTest, HeatTwoAndAHalfThirtyThenFortyFive)
{
    env_.set("KZ7_TEST_HEAT", "2.5:30/45");
    g_auto_elapsed = 2.0f;
    test_frame(64, 48);
    EXPECT_EQ(g_sim.player_unit.heat, 0.0f) << "not before 2.5 s";
    g_auto_elapsed = 2.5f;
    test_frame(64, 48);
    EXPECT_EQ(g_sim.player_unit.heat, 30.0f) << "heat 30 at 2.5 s";
    EXPECT_EQ(g_sim.player_unit.heat_prev, 30.0f) << "both heat values";
    g_auto_elapsed = 2.5f + 1.0f / 30.0f;
    test_frame(64, 48);
    EXPECT_EQ(g_sim.player_unit.heat, 45.0f) << "45 on the next frame";
    g_sim.player_unit.heat = 10;
    test_frame(64, 48);
    EXPECT_EQ(g_sim.player_unit.heat, 10.0f) << "and nothing after";
}

TEST_F(GlviewFrameTest, TimedActionsOnTheStateAndOutOfRangeTargetsIgnored)
{
    std::vector<combat_unit> units(2);
    std::vector<int32_t> valid = {1, 1};
    g_sim.units = units.data();
    g_sim.unit_valid = valid.data();
    g_sim.unit_count = 2;
    g_sim.logic.tables[0].count = 3;
    g_sim.now = 4321;
    env_.set("KZ7_TEST_RNG", "0:0x1234,1:017");
    env_.set("KZ7_TEST_KILL_ALL", "1:");
    env_.set("KZ7_TEST_NODE_OK", "0:2,0:3");
    env_.set("KZ7_TEST_WHEAT", "5:2.5");
    g_auto_elapsed = 0.0f;
    test_frame(64, 48);
    EXPECT_EQ(g_sim.rng, 0x1234u) << "hexadecimal seed at 0 s";
    EXPECT_EQ(g_sim.logic.state[0][2], 5) << "node 2 done";
    EXPECT_EQ(g_sim.logic.ended[0][2], 4321) << "with end time now";
    EXPECT_EQ(g_sim.logic.state[0][3], 0) << "node 3 is beyond the node count";
    EXPECT_EQ(combat_test_wheat[5], 2.5f) << "the test heat entry";
    EXPECT_EQ(units[0].dead + units[1].dead, 0) << "kill-all waits for 1 s";
    g_auto_elapsed = 1.0f;
    test_frame(64, 48);
    EXPECT_EQ(g_sim.rng, 017u) << "octal seed at 1 s";
    EXPECT_EQ(units[0].dead + units[1].dead, 2) << "every unit that is not friendly dies (no actors: none is)";
    combat_test_wheat[5] = 0;
    g_sim.units = nullptr;
    g_sim.unit_valid = nullptr;
}

TEST_F(GlviewFrameTest, ADroppedUnitIsPlacedByThePlayerAndWatched)
{
    std::vector<combat_unit> units(1);
    std::vector<int32_t> valid = {1};
    std::vector<world3d_actor> actors(1);
    std::vector<ai_mech> ais(1);
    g_sim.units = units.data();
    g_sim.unit_valid = valid.data();
    g_sim.mechs = actors.data();
    g_sim.ai_mechs = ais.data();
    g_sim.unit_count = 1;
    g_sim.player[0] = 1000;
    g_sim.player[2] = 2000;
    g_sim.player_unit.jet_y = 300;
    env_.set("KZ7_TEST_DROP", "0:0:5000:100:2.5:40:-300.7,0:9:1:1");
    testing::internal::CaptureStdout();
    test_frame(64, 48);
    test_dump("d");
    std::string out = testing::internal::GetCapturedStdout();
    const mech3d_repr &m = actors[0].repr;
    EXPECT_EQ(m.origin[0], 700) << "x = player x + (int)dx";
    EXPECT_EQ(m.origin[2], 7000) << "z = player z + (int)dz";
    EXPECT_EQ(m.heading, 180.0f) << "facing the player from ahead";
    EXPECT_EQ(units[0].jet_y, 400.0f) << "the player's height + dy";
    EXPECT_EQ(m.origin[1], 400) << "drawn at its height";
    EXPECT_EQ(units[0].jet_vy, 2.5f);
    EXPECT_EQ(ais[0].speed, 40.0f) << "the AI's speed";
    EXPECT_NE(out.find(" a_y=400 a_vy=2.50 "), std::string::npos) << "the unit is watched:\n" << out;
    g_sim.units = nullptr;
    g_sim.unit_valid = nullptr;
    g_sim.mechs = nullptr;
    g_sim.ai_mechs = nullptr;
}

TEST_F(GlviewFrameTest, ATickRecordEverySecondForSlashZero)
{
    env_.set("KZ7_STATE_DUMP", "/0");
    testing::internal::CaptureStdout();
    for (int i = 0; i <= 100; i++) {
        g_auto_elapsed = static_cast<float>(i) / 30.0f;
        test_frame(64, 48);
    }
    std::string out = testing::internal::GetCapturedStdout();
    int ticks = 0;
    for (size_t at = out.find("STATE tick t="); at != std::string::npos; at = out.find("STATE tick t=", at + 1)) {
        ticks++;
    }
    EXPECT_EQ(ticks, 3) << "records at 1, 2 and 3 s of 3.33 s:\n" << out;
    EXPECT_NE(out.find("STATE tick t=1.00 now=0 pow=2 "), std::string::npos) << out;
    EXPECT_NE(out.find(" objs=- hudc13=0x000000 hudslot=0 parmor=0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0\n"),
              std::string::npos)
        << "the record ends with the player's armour and a newline";
}

TEST_F(GlviewFrameTest, TheStateRecordPrintsUnterminatedNamesUpToTheirSize)
{
    memset(g_sim.player_chassis, 'A', sizeof g_sim.player_chassis);
    memset(g_sim.player_loadout, 'B', sizeof g_sim.player_loadout);
    g_sim.now = 0x43434343; // "CCCC" right after the names
    testing::internal::CaptureStdout();
    test_dump("x");
    std::string out = testing::internal::GetCapturedStdout();
    std::string want = " pmech=" + std::string(sizeof g_sim.player_chassis, 'A') + " pload=" +
                       std::string(sizeof g_sim.player_loadout, 'B') + " billboards=0";
    EXPECT_NE(out.find(want), std::string::npos) << "each name stops at its array's end:\n" << out;
    EXPECT_EQ(out.rfind("STATE x t=0.00 now=1128481603 ", 0), 0u) << out;
}

TEST_F(GlviewFrameTest, SimhashLinesWithAndWithoutTheFieldTrace)
{
    env_.set("KZ7_TEST_SIMHASH", "1");
    g_sim.now = 250;
    testing::internal::CaptureStdout();
    test_frame(64, 48);
    std::string one = testing::internal::GetCapturedStdout();
    char want[64];
    snprintf(want, sizeof want, "SIMHASH 250 %016llx\n", static_cast<unsigned long long>(test_simhash(0)));
    EXPECT_EQ(one, want) << "value 1 prints only the SIMHASH line";

    env_.set("KZ7_TEST_SIMHASH", "2");
    testing::internal::CaptureStdout();
    test_frame(64, 48);
    std::string two = testing::internal::GetCapturedStdout();
    EXPECT_EQ(two.rfind("SHC &(g_sim.now) ", 0), 0u) << "the first field first:\n" << two;
    size_t shc = 0;
    for (size_t at = two.find("SHC "); at != std::string::npos; at = two.find("\nSHC ", at + 1)) {
        shc++;
    }
    EXPECT_EQ(shc, 40u) << "one SHC line per field of a state without units or world";
    std::string last = "SHC &(g_sprx) " + std::string(want + 12, 16) + "\n" + want;
    EXPECT_NE(two.find(last), std::string::npos) << "the running hash after the last field is the hash";
    g_sim_ok = 0;
    testing::internal::CaptureStdout();
    test_frame(64, 48);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no hash without a simulation";
}

// ---------------------------------------------------------------------------
// The state hash covers defined bytes only

TEST(GlviewHash, EveryHashedRecordLayoutListsEachField)
{
    char why[256];
    EXPECT_EQ(test_hash_layouts_ok(why, sizeof why), 1) << why;
}

// Writes v into every byte of [from, to) of a record.
void scribble(void *rec, size_t from, size_t to, uint8_t v)
{
    memset(static_cast<uint8_t *>(rec) + from, v, to - from);
}

TEST(GlviewHash, PaddingBytesDoNotChangeTheHash)
{
    glview_reset();
    std::vector<combat_unit> units(1);
    std::vector<ai_mech> ais(1);
    g_sim.units = units.data();
    g_sim.ai_mechs = ais.data();
    g_sim.unit_count = 1;
    g_sim.nav_count = 2;
    g_sim.player_unit.rating = 77;
    uint64_t h0 = test_simhash(0);

    // The bytes the compiler leaves between fields (here: after the unit's
    // 16-bit rating, after the nav's two names, after the AI record's seed).
    size_t rating_end = offsetof(combat_unit, rating) + sizeof(uint16_t);
    ASSERT_LT(rating_end, offsetof(combat_unit, jets)) << "the record keeps padding after its rating";
    scribble(&g_sim.player_unit, rating_end, offsetof(combat_unit, jets), 0xA5);
    scribble(&units[0], rating_end, offsetof(combat_unit, jets), 0x5A);
    size_t names_end = offsetof(msim_nav, text) + sizeof g_sim.navs[0].text;
    ASSERT_LT(names_end, offsetof(msim_nav, grouped));
    scribble(&g_sim.navs[1], names_end, offsetof(msim_nav, grouped), 0xEE);
    size_t seed_end = offsetof(ai_mech, seed) + sizeof(uint32_t);
    ASSERT_LT(seed_end, offsetof(ai_mech, man_table));
    scribble(&ais[0], seed_end, offsetof(ai_mech, man_table), 0x77);
    ais[0].man_table = reinterpret_cast<const ai_man_row *>(&ais);
    EXPECT_EQ(test_simhash(0), h0) << "padding and the table pointer are not hashed";

    g_sim.navs[1].reached = 1;
    EXPECT_NE(test_simhash(0), h0) << "a field of a listed nav is hashed";
    g_sim.navs[1].reached = 0;
    units[0].rating = 78;
    EXPECT_NE(test_simhash(0), h0) << "a unit's rating is hashed";
    units[0].rating = 0;
    g_sim.navs[3].reached = 1;
    EXPECT_EQ(test_simhash(0), h0) << "navs beyond the count are not";
    g_sim.units = nullptr;
    g_sim.ai_mechs = nullptr;
    glview_reset();
}

// A fixed state with garbage in its padding: the same hash on every build and
// system (natively, under the sanitizers and in the Windows build under Wine).
// A new field in a hashed record changes the value; update it then.
TEST(GlviewHash, AFixedStateHashesTheSameEverywhere)
{
    glview_reset();
    std::vector<combat_unit> units(2);
    std::vector<ai_mech> ais(2);
    memset(units.data(), 0xC3, sizeof(combat_unit) * units.size());
    memset(ais.data(), 0x3C, sizeof(ai_mech) * ais.size());
    memset(&g_sim.player_unit, 0x99, sizeof g_sim.player_unit);
    for (int k = 0; k < 2; k++) {
        units[k] = combat_unit{};
        snprintf(units[k].name, sizeof units[k].name, "ka%02dstd", k);
        units[k].heat = 10.5f * static_cast<float>(k + 1);
        units[k].rating = static_cast<uint16_t>(300 + k);
        units[k].weapons[0].kind = 4;
        ais[k] = ai_mech{};
        ais[k].state = k + 1;
        ais[k].engage_range = 25000.0f;
        ais[k].man_table = reinterpret_cast<const ai_man_row *>(&ais[k]);
    }
    g_sim.player_unit = combat_unit{};
    g_sim.player_unit.heat = 12.5f;
    g_sim.player_unit.jet_fuel = 1820.0f;
    g_sim.units = units.data();
    g_sim.ai_mechs = ais.data();
    g_sim.unit_count = 2;
    g_sim.now = 1234;
    g_sim.rng = 12345;
    g_sim.player[0] = 100.0f;
    g_sim.player[2] = -250.5f;
    g_sim.nav_count = 1;
    snprintf(g_sim.navs[0].text, sizeof g_sim.navs[0].text, "nav alpha");
    g_sim.navs[0].x = 10000.0f;
    g_sim.logic.state[0][0] = 5;
    g_sim.logic.started[0][0] = 0;
    g_sim.logic.ended[0][0] = 1000;
    EXPECT_EQ(test_simhash(0), 0x64fbf2fe4a0e4c1dull) << "the pinned hash of the fixed state";
    g_sim.units = nullptr;
    g_sim.ai_mechs = nullptr;
    glview_reset();
}

// ---------------------------------------------------------------------------
// The GPU: screenshots and scripted runs offscreen on the software Vulkan

TEST_F(GlviewFrameTest, AScreenshotOfTheWindowTargetIsUpright)
{
    std::string why = rb_start();
    RB_NEED_GPU(why);
    std::string path = dir_ + "/shot.ppm";
    env_.set("KZ7_SHOT", "0.5:" + path + ",9:" + dir_ + "/late.ppm");
    static const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    rb_frame(4, 4);
    rb_target(0);
    rb_viewport(0, 0, 4, 4);
    rb_clear(blue, 1, 1);
    rb_scissor(1, 0, 2, 4, 2); // the upper half, bottom-left origin
    rb_clear(red, 1, 0);
    rb_scissor(0, 0, 0, 0, 0);
    g_auto_elapsed = 1.0f;
    test_frame(4, 4);
    std::vector<uint8_t> ppm = kit_read_file(path);
    rb_quit();
    SDL_Quit();
    const size_t head = strlen("P6\n4 4\n255\n");
    ASSERT_EQ(ppm.size(), head + 48) << "a 4 x 4 PPM";
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(head)), "P6\n4 4\n255\n");
    EXPECT_TRUE(ppm[head] == 255 && ppm[head + 1] == 0 && ppm[head + 2] == 0) << "the top row is the red half";
    size_t last = head + 45;
    EXPECT_TRUE(ppm[last] == 0 && ppm[last + 1] == 0 && ppm[last + 2] == 255) << "the bottom row is blue";
    EXPECT_FALSE(kit_exists(dir_ + "/late.ppm")) << "a shot whose time has not come is not written";
}

class GlviewRunTest : public GlviewTest
{
  protected:
    void SetUp() override
    {
        GlviewTest::SetUp();
        // The run starts SDL and the backend itself; this only asks whether it can.
        std::string why = rb_start();
        rb_quit();
        SDL_Quit();
        RB_NEED_GPU(why);
        ASSERT_TRUE(kit_game_write(dir_, kit_game_world())) << "the kit's game folder";
        prj_ = kit_game_install(dir_) + "/KZ7.PRJ";
        env_.set("KZ7_SIZE", "64x48");
        env_.set("KZ7_INSTALL_DIR", kit_game_install(dir_));
    }
    std::string prj_;
};

TEST_F(GlviewRunTest, AScriptedMissionRunEndsAtItsTimeWithItsResults)
{
    std::string shot = dir_ + "/final.ppm";
    env_.set("KZ7_AUTOPILOT", "0.2,0.5,0,0," + shot);
    env_.set("KZ7_PERF", "1");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    EXPECT_EQ(r.rc, 0) << "the run ends itself with code 0; stderr:\n" << r.err;
    EXPECT_NE(r.out.find("gpu: Vulkan (SDL vulkan driver)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("perf: Vulkan / SDL vulkan driver, drawable 64 x 48\n"), std::string::npos)
        << "the report names the backend on the first present:\n"
        << r.out;
    EXPECT_NE(r.out.find("autopilot: 0.2 s, height 0.0 m, at 0,0 heading 0, 0 km/h, armour 0, alive\n"),
              std::string::npos)
        << "the run's end line:\n"
        << r.out;
    std::vector<uint8_t> ppm = kit_read_file(shot);
    const std::string head = "P6\n64 48\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 64 * 48 * 3) << "the final screenshot at the window's size";
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(head.size())), head);
    EXPECT_NE(r.out.find("results:"), std::string::npos) << "the loaded mission's results";
    EXPECT_TRUE(kit_exists(kit_game_install(dir_) + "/KZ7MSN.CFG"));
    EXPECT_EQ(SDL_WasInit(0), 0u) << "SDL quit at the end";
}

TEST_F(GlviewRunTest, FourArgumentsRunTheViewerWithTheDefaultRecord)
{
    env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + dir_ + "/viewer.ppm");
    env_.set("KZ7_TEST_VIEWER", "0,0,0");
    env_.set("KZ7_RENDER", "320x200");
    SimRun r = run_sim({"--sim", prj_, prj_, "quorvane"});
    EXPECT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    EXPECT_NE(r.out.find("autopilot: 0.1 s,"), std::string::npos) << "the viewer's scripted run ends too:\n" << r.out;
    EXPECT_TRUE(kit_exists(dir_ + "/viewer.ppm"));
}

TEST_F(GlviewRunTest, ALowResolutionMissionRunShowsItsFrameInTheWindow)
{
    std::string shot = dir_ + "/lowres.ppm";
    env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + shot);
    env_.set("KZ7_RENDER", "320x200");
    env_.set("KZ7_SIZE", "200x150");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    EXPECT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    std::vector<uint8_t> ppm = kit_read_file(shot);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 14), "P6\n200 150\n255") << "the window's size, not 320 x 200";
}

} // namespace
