// The mission simulator program: arguments and start-up failures with their teardown, the time step and
// carried fraction, the low-resolution geometry, weapon groups, the harness's parsers, scripted input, the
// state hash, the PPM writer, and scripted runs offscreen on the software Vulkan.
#include "glview.h"
#include "glview_fixture.h"
#include "glview_internal.h"

#include "ai.h"
#include "combat.h"
#include "fx.h"
#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_fx.h"
#include "kit_game.h"
#include "kit_launch.h"
#include "kit_music.h"
#include "kit_prj.h"
#include "kit_shellgame.h"
#include "kit_hud.h"
#include "kit_sflx.h"
#include "kit_tex.h"
#include "kit_unit.h"
#include "kit_world.h"
#include "kit_wtb.h"
#include "mech3d.h"
#include "msim.h"
#include "portcfg.h"
#include "prj.h"
#include "rb_fixture.h"
#include "rb_gpu.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <filesystem>
#endif

namespace
{

// Open file descriptors of the process (Linux), -1 elsewhere.
int open_fds()
{
#ifdef _WIN32
    // Off Linux the count is a constant, so a before-and-after comparison for equality passes with
    // -1 on both sides. A test that wants a real count checks for a value of 0 or more first, as
    // the GPU start failure test does.
    return -1;
#else
    // The iterator itself holds a descriptor on /proc/self/fd while it runs, and that one is
    // listed too. Both readings of a comparison carry this same extra entry, so their difference
    // is right although the absolute number is one too high.
    int n = 0;
    std::error_code ec;
    // The overloads that take an error code report a failure through `ec` instead of throwing. If
    // the folder cannot be opened the loop does not run and the result is 0, and a failure halfway
    // ends the count early.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        n++;
    }
    return n;
#endif
}

// Base of the fixtures below. Each test gets its own temporary folder and starts from reset
// program state, because the tests share one process and write straight into globals such as g_sim
// and g_auto_on. `env_` is a member, so it outlives TearDown and its variables still stand while
// the state is reset and the folder removed.
class GlviewTest : public testing::Test
{
  protected:
    // The settings path points into the fresh folder, where nothing has written a file yet, so a
    // test begins without saved settings. The folder has to exist before the path can be built
    // from it, and the reset comes last, when the application name and the settings path are in
    // place.
    void SetUp() override
    {
        portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
        dir_ = kit_tmpdir();
        // Never the user's own settings.
        env_.set("KZ7_CONFIG", dir_ + "/vkrport.cfg");
        glview_reset();
    }
    // Runs after the test body has returned, when the body's local arrays are already gone. Tests
    // that lend such arrays to g_sim therefore take their pointers back themselves before they
    // end.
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
    // The first two lists are too short. The last two have an accepted length of 4 and 6 elements,
    // so there it is the look word alone that fails: the comparison is case-sensitive ("DOS" is
    // not "dos"), and "enhanced" is refused here although the menu's renderer list offers it.
    const std::vector<std::vector<std::string>> cases = {
        {"--sim"},
        {"--sim", "KZ7.PRJ", "TEXTURES.PRJ"},
        {"--sim", "KZ7.PRJ", "TEXTURES.PRJ", "DOS"},
        {"--sim", "KZ7.PRJ", "TEXTURES.PRJ", "enhanced", "@", "KGAM"},
    };
    for (const auto &args : cases) {
        // run_sim hands back the exit code and the captured standard output and error as rc, out
        // and err. The tests that drive the whole program read their results from these three and
        // from the files the run leaves behind.
        SimRun r = run_sim(args);
        EXPECT_EQ(r.rc, 2) << "wrong arguments exit with 2 (" << args.size() << " arguments)";
        EXPECT_EQ(r.err, "usage: --sim KZ7.PRJ TEXTURES.PRJ dos|quorvane [RECORD MISSION]\n")
            << "the usage line names element 0 of the list";
        EXPECT_EQ(r.out, "") << "nothing on standard output";
        EXPECT_EQ(SDL_WasInit(0), 0u) << "SDL is not started for wrong arguments";
    }
}

// Both archives are opened before SDL starts, so a failure has to undo at most one open archive.
// The cases cover the models archive failing with nothing open yet, and the textures archive
// failing in two ways after the models archive has opened.
TEST_F(GlviewTest, AnArchiveThatDoesNotOpenGivesItsErrorAndCode1AfterClosingTheOther)
{
    kit_game g = kit_game_standard();
    ASSERT_TRUE(kit_game_write(dir_, g)) << "the kit's game folder";
    std::string good = kit_game_install(dir_) + "/KZ7.PRJ";
    kit_prj_layout layout;
    std::vector<uint8_t> bytes = kit_prj_build(kit_game_archive(g), &layout);
    // The size field in the header now claims one byte more than the file has. The file exists and
    // can be read, so this reaches the check of its contents, where the missing file stops at the
    // open itself.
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
    // One reading before the loop serves every case. A descriptor left open by one case therefore
    // also fails the cases after it, which shows that the leak is lasting and not a matter of
    // timing.
    int fds = open_fds();
    for (const Case &c : cases) {
        SimRun r = run_sim({"--sim", c.models, c.textures, "dos", "@", "KGAM"});
        EXPECT_EQ(r.rc, 1) << "an archive that does not open is a failure: " << c.error;
        EXPECT_EQ(r.err, c.error) << "the archive's own error text and a newline, nothing more";
        EXPECT_EQ(open_fds(), fds) << "the archive that did open is closed again";
        EXPECT_EQ(SDL_WasInit(0), 0u) << "SDL was never started";
    }
}

// This failure comes later than the one of the archives: window, SDL and both archives exist by
// then, and each has to be taken down. The driver choice is forced twice, by variable and by hint,
// and both are put back before the first check, so a failing check cannot leave the dummy driver
// to later tests.
TEST_F(GlviewTest, AGpuThatDoesNotStartTearsDownTheWindowSdlAndArchives)
{
    kit_game g = kit_game_standard();
    ASSERT_TRUE(kit_game_write(dir_, g));
    std::string prj = kit_game_install(dir_) + "/KZ7.PRJ";
    // The text is copied at once, because the pointer belongs to SDL and need not survive the
    // changes to the hint and the variable below. A missing hint is stored as an empty string, and
    // the comparison after the run maps null the same way.
    const char *before = SDL_GetHint(SDL_HINT_VIDEO_DRIVER);
    const std::string old_hint = before ? before : "";
    env_.set("KZ7_SIZE", "64x48");
    SimRun r;
    int fds = open_fds();
    // The dummy video driver makes windows that no GPU device can claim. Variable and hint last for this run
    // only, the variable put back first, so that the reset hint reads the driver of the cases after this one
    // again when they all run in one process.
    const char *var = getenv("SDL_VIDEODRIVER");
    // Copied for the same reason: the pointer from getenv may go stale as soon as the variable is
    // set again. Whether it was set at all is remembered by `var` being null or not, since an
    // empty value and an unset variable must be restored differently.
    const std::string old_var = var ? var : "";
    kit_setenv("SDL_VIDEODRIVER", "dummy");
    // Over the variable as SDL first read it: on Windows SDL keeps its own copy of the environment.
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
    // The same file serves as models and textures archive. It is opened once for each role, so the
    // descriptor check below covers two open files.
    r = run_sim({"--sim", prj, prj, "dos", "@", "KGAM"});
    if (var) {
        kit_setenv("SDL_VIDEODRIVER", old_var.c_str());
    } else {
        kit_unsetenv("SDL_VIDEODRIVER");
    }
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    const char *after = SDL_GetHint(SDL_HINT_VIDEO_DRIVER);
    EXPECT_EQ(std::string(after ? after : ""), old_hint) << "the video driver hint is as it was";
    EXPECT_EQ(r.rc, 1) << "no GPU is a failure; stderr: " << r.err;
    // rfind with position 0 can match at index 0 alone, so a result of 0 means "begins with". The
    // same idiom is used further down wherever a text has to start with something.
    EXPECT_EQ(r.err.rfind("Cinderfall: Could not start Direct3D 12 or Vulkan:\n", 0), 0u)
        << "the start failure text first: " << r.err;
    // The lines between the opening and this closing text depend on the machine, so the test pins
    // the two ends and leaves the middle open.
    EXPECT_NE(r.err.find("\n\nUpdate your graphics driver and try again.\n"), std::string::npos) << r.err;
    EXPECT_EQ(SDL_WasInit(0), 0u) << "the window is destroyed and SDL quit";
    if (fds >= 0) {
        // The check is for at most the old count, not for the same count: descriptors that
        // something else in the process closed during the run are no failure, while one more than
        // before is.
        EXPECT_LE(open_fds(), fds) << "both archives are closed";
    }
}

// Every value is first moved off its start and read again after the reset. Many starts are not 0
// (-1 for closed pages and empty selections, 36, 90 and 1500 for distances and limits), so
// clearing memory would not do. A new global that the reset has to cover belongs in both halves of
// this test.
TEST(GlviewReset, EveryTopicFilesStateGoesBackToItsStart)
{
    // One value of each topic file's state, moved off its start.
    g_mm_depth = 3;
    g_mm_vkr_req = 1;
    g_cc_page = 100;
    g_cc_from_root = 1;
    g_auto_on = 1;
    g_bld_listed = 1;
    g_look_dead = 1;
    g_follow = 7;
    g_msg_t = 1;
    g_tgt_range = 5;
    g_hud_frames = 9;
    g_pow_last = 2;
    g_throttle_eff = 0.5f;
    g_nav_sel = 4;
    g_pool_n = 3;
    // An emptied name shows that the reset writes the default name again. Lowering the count alone
    // would leave the old text in the slot and the name check would pass without proving anything.
    g_pool_names[0][0] = '\0';
    g_dos_band = -1;
    g_twist_limit = 10;
    g_pl_walk = 2000;
    g_snd_ok = 1;
    glview_reset();
    EXPECT_EQ(g_mm_depth, 0) << "the menu closed";
    EXPECT_EQ(g_mm_vkr_req, -1) << "no look asked for";
    EXPECT_EQ(g_cc_page, -1) << "the command computer closed";
    EXPECT_EQ(g_cc_from_root, 0);
    EXPECT_EQ(g_auto_on, 0) << "no scripted run";
    EXPECT_EQ(g_bld_listed, 0);
    EXPECT_EQ(g_look_dead, 0);
    EXPECT_EQ(g_follow, 0u) << "the missile camera follows nothing";
    EXPECT_EQ(g_msg_t, 0.0f) << "no messages";
    EXPECT_EQ(g_tgt_range, -1.0f) << "the HUD frame's state";
    EXPECT_EQ(g_hud_frames, 0);
    EXPECT_EQ(g_pow_last, -1) << "the player control's state";
    EXPECT_EQ(g_throttle_eff, 0.0f);
    EXPECT_EQ(g_nav_sel, -1) << "the program's own state";
    EXPECT_EQ(g_pool_n, 1) << "the mission load's state: one effect file";
    EXPECT_STREQ(g_pool_names[0], "KZ7_SHT1") << "the default effect file";
    EXPECT_EQ(g_dos_band, 36.0f);
    EXPECT_EQ(g_twist_limit, 90.0f);
    EXPECT_EQ(g_pl_walk, 1500.0f);
    EXPECT_EQ(g_snd_ok, 0) << "no camera has published a listener";
}

// ---------------------------------------------------------------------------
// Time step, carried fraction, speed factor

TEST(GlviewTimeStep, MillisecondsAddUpToTheScaledTimeLessOneFraction)
{
    // The third value is the speed factor 0.85 and the last one the carried fraction. The two
    // zeros before them say that no pass has been seen yet, which is why the first step returns 0
    // instead of the 1000 ms since zero.
    glview_clock c = {0, 0, 0.85f, 0.0};
    // The lengths include two passes within one millisecond (0), a step too short to give a whole
    // millisecond after scaling (1) and a long stall (250). One round is 359 ms; 50 rounds are
    // 17,950 ms, which at 0.85 is 15,257.5 ms. About 15,257 whole milliseconds are handed out and
    // half a one stays in the fraction.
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
            // The sum uses the returned dt and not the exact product of frame time and speed.
            // Rounding dt to a float then counts on both sides, and the comparison at the end
            // measures the carrying alone.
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

// The arithmetic in full: 0.25 carried plus 0.5 is 0.75, so nothing is stepped; 0.75 plus 0.5 is
// 1.25, so 1 ms is stepped and 0.25 is carried again. Without the carry, steps this short would
// stand the simulation still.
TEST(GlviewTimeStep, AFrameShorterThanAMillisecondCarriesItAll)
{
    double frac = 0.25;
    EXPECT_EQ(glview_step_ms(&frac, 0.0005f), 0) << "0.75 ms steps nothing";
    EXPECT_NEAR(frac, 0.75, 1e-6) << "and is carried";
    EXPECT_EQ(glview_step_ms(&frac, 0.0005f), 1) << "the next half millisecond completes one";
    EXPECT_NEAR(frac, 0.25, 1e-6);
    EXPECT_EQ(glview_step_ms(&frac, 0.0f), 0) << "dt 0 steps nothing";
    EXPECT_NEAR(frac, 0.25, 1e-6) << "and keeps the fraction";
    // If a NaN got into the carried fraction it would stay there, and every later step would be
    // built on it. The check after this one shows that the fraction is the old 0.25.
    EXPECT_EQ(glview_step_ms(&frac, NAN), 0) << "a NaN step is no step";
    EXPECT_NEAR(frac, 0.25, 1e-6);
}

// With the menu open the step is 0 but the previous stamp still moves with each pass. The last
// such pass is at 5000, so the pass at 5016 measures 16 ms. Had the stamp stayed at 1020, closing
// the menu would throw 3.996 s at the simulation in a single step.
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

// The third argument is a running total of time to leave out, not the amount of this pass. From
// 1000 to 4016 the clock moves 3016 ms and the total grows by 3000, which leaves 16. On the next
// pass the total is still 3000, its growth is 0, and the full 16 ms count.
TEST(GlviewTimeStep, ALookSwitchOfThreeSecondsDoesNotLengthenTheNextStep)
{
    glview_clock c = {0, 0, 1.0f, 0.0};
    glview_time_step(&c, 1000, 0, 0, 0);
    // The switch took 3,000 ms, then 16 ms of frame time followed.
    EXPECT_FLOAT_EQ(glview_time_step(&c, 4016, 3000, 0, 0), 0.016f) << "the skipped time is not game time";
    EXPECT_FLOAT_EQ(glview_time_step(&c, 4032, 3000, 0, 0), 0.016f) << "an unchanged counter moves nothing";
}

// A fixed step replaces the clock completely. The speed factor 0.85 is not applied and a jump of
// 8,000 ms between two passes changes nothing, which is what makes scripted runs repeatable. The
// halt by the menu still comes first.
TEST(GlviewTimeStep, AScriptedRunStepsItsFixedTimeUnscaled)
{
    glview_clock c = {0, 0, 0.85f, 0.0};
    EXPECT_FLOAT_EQ(glview_time_step(&c, 1000, 0, 1.0f / 60.0f, 0), 1.0f / 60.0f) << "fixed, also on the first pass";
    EXPECT_FLOAT_EQ(glview_time_step(&c, 9000, 0, 1.0f / 60.0f, 0), 1.0f / 60.0f) << "whatever the clock did";
    EXPECT_EQ(glview_time_step(&c, 9100, 0, 1.0f / 60.0f, 1), 0.0f) << "but not while halted";
}

// The variable wins over the settings whenever it exists, even when it is empty: "" gives 1 and
// not the 0.85 of the settings. Values outside the range are not pulled to the nearer limit, so 2
// becomes 1 and not 1.5. Both limits belong to the range, and NaN counts as outside.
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

// The length grows with the hit count and stops growing at the fifth hit, so 6 gives the same as
// 5. It is not a whole number of ticks per hit: five times 73 would be 365, yet the dos look
// expects 364, and five times 72 would be 360, yet the other look expects 362.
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

// The first two passes show black and do not measure. The third takes the time since the second as
// the length of a frame and fixes the number of steps from it; after that each pass moves the
// level on by one step, whatever the clock says.
TEST(GlviewTimeStep, TheStartFadeInLastsAbout362TicksOfTheThirdFrame)
{
    glview_fade f = {};
    EXPECT_EQ(glview_fade_in(&f, 0), 0.0f);
    EXPECT_EQ(glview_fade_in(&f, 16), 0.0f);
    EXPECT_EQ(glview_fade_in(&f, 49), 0.0f) << "the third pass measures 33 ms = 6.006 ticks";
    EXPECT_EQ(f.steps, 60) << "362 / 6.006 + 0.5 truncated";
    EXPECT_FLOAT_EQ(glview_fade_in(&f, 82), 1.0f / 60.0f);
    float level = 0;
    // One step was taken just before, so 59 more complete the 60. The clock stands at 100 for all
    // of them, which shows that the fade now counts passes and no longer time.
    for (int i = 0; i < 59; i++) {
        level = glview_fade_in(&f, 100);
    }
    EXPECT_EQ(level, 1.0f) << "full after the 60 steps";
    // The clock even goes back to 0 here: once full, the level depends on neither time nor further
    // passes.
    EXPECT_EQ(glview_fade_in(&f, 0), 1.0f) << "and stays";

    // Odd lengths of the third frame. No time at all gives 20 steps instead of a division by zero.
    // 4 ms would be 0.728 ticks and some 497 steps, but 10 are used. 2,000 ms is 364 ticks, and
    // 362 / 364 + 0.5 truncates to 1, so a very slow start still has one step.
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
    // With `tiny` set, 320 x 200 is shown as 4:3 and not with square pixels: at q = 4 the width is
    // 320 x 4 = 1280, while the height is 960 and not 200 x 4 = 800. In the 640 x 400 window the
    // fitted width is 400 x 4 / 3 = 533, and (640 - 533) / 2 gives x = 53.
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

// The text is a list of group:slot,slot entries separated by semicolons, and each entry moves its
// slots' bits into that group. A slot sits in one group at a time, so the three masks stay
// disjoint and together hold all 32 bits in every row of the table.
TEST(GlviewGroups, EntriesMoveSlotsBetweenTheThreeGroups)
{
    // Slot numbers are taken modulo 32: 33 is bit 1 and -1 is bit 31. Groups other than 1 to 3 and
    // an entry without a colon change nothing, and "2x" still reads as group 2. In that row slot 4
    // is listed twice, first for group 2 and then for group 3, and the later entry wins.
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
        // All 32 slots start in group 1, so a slot the text does not mention remains there.
        uint32_t g[3] = {0xffffffffu, 0, 0};
        glview_groups(c.text, g);
        EXPECT_EQ(g[0], c.g1) << "group 1 after \"" << c.text << "\"";
        EXPECT_EQ(g[1], c.g2) << "group 2 after \"" << c.text << "\"";
        EXPECT_EQ(g[2], c.g3) << "group 3 after \"" << c.text << "\"";
    }
}

TEST(GlviewPath, APathThatDoesNotFitIsAnErrorNeverACutPath)
{
    // The buffer is cut to the case: "abcd", the slash and the 10 characters of the file name are
    // 15, and the NUL makes 16. One more letter in the folder is one too many. The error prints
    // the whole path, although the buffer could not take it.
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
    // Entry i carries the time i and the arguments "0:i", so index, time and arguments can be
    // checked against each other. There are 33 of them, one more than the table takes.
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

    // Parsing stops at the first piece without a colon instead of skipping it, so the well-formed
    // "3:b" behind it is lost as well and the count is 1.
    EXPECT_EQ(test_entries("1:a,2,3:b", e, TEST_MAX_ENTRIES), 1) << "\"2\" has no ':' and ends the list";
    EXPECT_EQ(test_entries("", e, TEST_MAX_ENTRIES), 0);
}

// The actions that test_timed ran, in the order of running. The list lives outside the test
// because the action is a plain function pointer and cannot capture a local one.
std::vector<std::string> g_ran;
// Cuts the arguments at the first comma, since the text handed to an action goes on with the
// entries behind its own. For "e0,1:e1" it records "e0".
void record_action(const char *args)
{
    g_ran.push_back(std::string(args, strcspn(args, ",")));
}

// Each entry owns one bit of `mask`, set once it has run, and this is how repeated calls avoid
// running it twice. A 32-bit mask has no bit for a 33rd entry, which is why that one is not
// considered at all.
TEST_F(GlviewTest, ATimedVariableRunsEachDueEntryOnceAndOnlyTheFirst32)
{
    std::string many;
    for (int i = 0; i < 33; i++) {
        // The times repeat 0, 1, 2. Among the first 32 entries, 0, 3, 6 up to 30 are due at 0 s,
        // which makes 11, and the other 21 are due by 2 s. Entry 32 would be due at 2 s too, so
        // its absence at 5 s is the effect of the limit and not of its time.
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

// A name that is not known falls back to its first character: F13 gives 'F' and f0 gives 'f',
// since the function keys run from 1 to 12. Modifier prefixes may come in any order and repeat, as
// the repeated alt shows, and the letter case of the function key names does not matter.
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
        // Starts at -1, so that a name without a prefix has to write the 0 itself.
        int mods = -1;
        EXPECT_EQ(test_keycode(c.text, &mods), c.key) << "key of \"" << c.text << "\"";
        EXPECT_EQ(mods, c.mods) << "modifiers of \"" << c.text << "\"";
    }
}

// A leading slash means a repeated dump with a period, anything else a list of times. A period of
// 0 or less is read as a wish for the default of one second, while a positive one below 1/100 s is
// turned into 0, which here marks a refused period. So "/0" and "/0.009" end far apart: 1 and 0.
TEST(GlviewHarness, StateDumpTimes)
{
    test_dump_plan p;
    test_dump_parse("/0", &p);
    EXPECT_TRUE(p.periodic && p.period == 1.0f) << "/0 dumps every second";
    test_dump_parse("/-3", &p);
    EXPECT_TRUE(p.periodic && p.period == 1.0f) << "a negative period is one second";
    test_dump_parse("/2.5", &p);
    EXPECT_TRUE(p.periodic && p.period == 2.5f);
    test_dump_parse("/0.0000000001", &p);
    EXPECT_TRUE(p.periodic && p.period == 0.0f) << "a period that would flood the output is refused";
    test_dump_parse("/0.009", &p);
    EXPECT_TRUE(p.periodic && p.period == 0.0f) << "under 1/100 s is refused";
    test_dump_parse("/0.01", &p);
    EXPECT_TRUE(p.periodic && p.period == 0.01f) << "1/100 s is taken (several records a step)";
    test_dump_parse("/0.02", &p);
    EXPECT_TRUE(p.periodic && p.period == 0.02f) << "under one step of 1/30 s";
    test_dump_parse("/0.034", &p);
    EXPECT_TRUE(p.periodic && p.period == 0.034f) << "one step";
    test_dump_parse("1,2.5,4", &p);
    ASSERT_FALSE(p.periodic);
    ASSERT_EQ(p.count, 3);
    EXPECT_EQ(p.times[1], 2.5f);
}

// The published values of 64-bit FNV-1a. Empty input returns the starting basis unchanged. The
// first argument is the hash so far, and the last check relies on that: a state can be hashed
// field by field and give the same value as in one piece.
TEST(GlviewHarness, Fnv1aTestVectors)
{
    EXPECT_EQ(test_fnv1a(TEST_FNV_BASIS, "", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(test_fnv1a(TEST_FNV_BASIS, "a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(test_fnv1a(TEST_FNV_BASIS, "foobar", 6), 0x85944171f73967e8ull);
    EXPECT_EQ(test_fnv1a(test_fnv1a(TEST_FNV_BASIS, "foo", 3), "bar", 3), 0x85944171f73967e8ull)
        << "continuing a hash is hashing the whole";
}

// Pixels read back from the GPU start with the bottom row and a PPM starts with the top one, so
// the writer turns the order of the rows. Within a row the pixels and their three bytes keep their
// order: 7 to 12 come first, then 1 to 6.
TEST_F(GlviewTest, ThePpmIsUprightFromBottomFirstPixels)
{
    // Two rows of two pixels, bottom row first as read back.
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, /* top: */ 7, 8, 9, 10, 11, 12};
    std::string path = dir_ + "/shot.ppm";
    ASSERT_EQ(test_write_ppm(path.c_str(), 2, 2, rgb), 0);
    std::vector<uint8_t> want = {'P', '6', '\n', '2', ' ', '2', '\n', '2', '5', '5', '\n',
                                 7,   8,   9,    10,  11,  12,  1,    2,   3,   4,   5,   6};
    EXPECT_EQ(kit_read_file(path), want) << "header, then the top row first";
    // A file that cannot be created is reported by the return value. The folder is missing here,
    // and the writer does not make it.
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
        // The queue may still hold events from the start of SDL or from an earlier test in the
        // same process; without the flush they would be counted as scripted ones.
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
    void TearDown() override
    {
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        GlviewTest::TearDown();
    }
    // Takes everything out of the queue and keeps the key presses and mouse motions; other events,
    // such as key releases, are dropped. Because the queue is empty afterwards, a second call
    // returns what was pushed since the first, and the checks for "once" depend on that.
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
    // The third entry is there for the end of the test. At 5 s it is overdue and has not gone out,
    // so the empty queue there comes from g_auto_on being 0 and not from a list that has run dry.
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

// Entries are time:dx:dy and are worked off strictly in the order they are written. The reader
// waits at the first entry that is not yet due, so one with an earlier time behind it waits too,
// and it stops for good at one it cannot parse: 4:1:1 is not sent even at 9 s. g_auto_on is left
// at its reset value, unlike in the test for keys.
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

// A window includes its start and excludes its end: at 1.5 s the second one has begun, at 2.0 s
// the first is over. A modifier prefix holds the modifier's own key as well, so ctrl+a sets two
// entries of the state.
TEST_F(GlviewInputTest, HeldKeysJoinTheKeyboardStateInTheirWindow)
{
    env_.set("KZ7_HOLD", "1-2:space,1.5-3:ctrl+a");
    g_auto_on = 1;
    g_auto_elapsed = 1.5f;
    const bool *ks = test_ks();
    EXPECT_TRUE(ks[SDL_SCANCODE_SPACE]) << "space held in 1..2 s";
    EXPECT_TRUE(ks[SDL_SCANCODE_A] && ks[SDL_SCANCODE_LCTRL]) << "ctrl+a held from 1.5 s";
    g_auto_elapsed = 2.0f;
    // The state is fetched anew after each change of the time, because the held keys are laid over
    // the keyboard inside test_ks and not while the returned array is being read.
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

// The two numbers are the heat of two consecutive frames. The first is also written to the
// previous heat, so that on its frame there is no difference between the two, and the second makes
// a step from 30 to 45.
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
    // A value set by hand that is neither 30 nor 45. If the entry ran again, the frame would
    // overwrite it.
    g_sim.player_unit.heat = 10;
    test_frame(64, 48);
    EXPECT_EQ(g_sim.player_unit.heat, 10.0f) << "and nothing after";
}

// The entries name a time and a unit, and for the disarming an optional mode. Unit 9 is beyond the
// count of 3 and has to be passed over without touching the arrays. Unit 2 gets both actions but
// no mode, which separates what a mode adds from what disarming does by itself.
TEST_F(GlviewFrameTest, ImmobileAndDisarmActOnTheirUnitsWords)
{
    std::vector<combat_unit> units(3);
    std::vector<int32_t> valid = {1, 1, 1};
    std::vector<world3d_actor> actors(3);
    std::vector<ai_mech> ais(3);
    // The simulation state points at vectors that belong to this test. They must not be resized
    // while it does, and unit_count has to match their length.
    g_sim.units = units.data();
    g_sim.unit_valid = valid.data();
    g_sim.mechs = actors.data();
    g_sim.ai_mechs = ais.data();
    g_sim.unit_count = 3;
    for (int k = 0; k < 3; k++) {
        // A value of 1 stands for a unit that can move. The action turns 1 into 3, while a unit
        // that already has an immobile value, such as the 7 given to unit 2 below, keeps it.
        actors[k].gp_value = 1;
        ais[k].throttle = 0.7f;
        ais[k].man_moving = 1;
        units[k].weapon_count = 1;
        units[k].ai_fire = units[k].ai_held = 1;
    }
    actors[2].gp_value = 7; // already immobile
    env_.set("KZ7_TEST_IMMOBILE", "0:0,0:2,0:9");
    env_.set("KZ7_TEST_DISARM", "0:1:2,0:2");
    g_auto_elapsed = 0.0f;
    test_frame(64, 48);
    EXPECT_EQ(actors[0].gp_value, 3) << "unit 0 becomes immobile";
    EXPECT_EQ(ais[0].throttle, 0.0f) << "its AI movement cleared";
    EXPECT_EQ(ais[0].man_moving, 0);
    EXPECT_EQ(actors[2].gp_value, 7) << "an immobile unit keeps its own value";
    EXPECT_EQ(actors[1].gp_value, 1) << "unit 1 moves on";
    EXPECT_EQ(ais[1].throttle, 0.7f);
    EXPECT_EQ(units[1].weapons[0].kind, -1) << "unit 1 disarmed";
    EXPECT_EQ(actors[1].skill4, 2) << "with mode 2";
    EXPECT_EQ(units[1].ai_fire, 0) << "the trigger words cleared with a mode";
    EXPECT_EQ(units[1].ai_held, 0);
    EXPECT_EQ(units[2].weapons[0].kind, -1) << "unit 2 disarmed";
    EXPECT_EQ(units[2].ai_fire, 1) << "without a mode the words stay";
    EXPECT_EQ(units[2].ai_held, 1);
    // The vectors die when the body returns, which is before TearDown resets the state. The
    // pointers are taken back here so that the reset does not meet arrays that no longer exist.
    g_sim.units = nullptr;
    g_sim.unit_valid = nullptr;
    g_sim.mechs = nullptr;
    g_sim.ai_mechs = nullptr;
    g_sim.unit_count = 0;
}

// A firing is counted from the change of a slot's state between two frames: from 1 (ready) to
// another value that is not negative. The simulation reports nothing itself, so the previous
// frame's states have to be remembered.
TEST_F(GlviewFrameTest, AWeaponLeavingItsReadyStateCountsOneFiring)
{
    combat_unit &p = g_sim.player_unit;
    p.weapon_count = 3;
    // The three slots' states frame by frame, and the firings counted after each frame.
    const struct {
        int state[3];
        int fired;
    } frames[] = {
        {{1, 1, 1}, 0}, {{2, -1, 1}, 1}, // slot 1 lost its weapon: no firing
        {{2, 1, 0}, 2}, {{1, 0, 1}, 3},  {{0, 0, 2}, 5},
    };
    for (const auto &f : frames) {
        for (int i = 0; i < 3; i++) {
            p.weapons[i].state = f.state[i];
        }
        test_frame(64, 48);
        EXPECT_EQ(test_fired, f.fired)
            << "after states " << f.state[0] << "," << f.state[1] << "," << f.state[2];
    }
    testing::internal::CaptureStdout();
    test_dump("f");
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" fired=5 "), std::string::npos);
    // The player's unit is part of the global state, so its weapon count and slot states are
    // cleared again by hand.
    p = combat_unit{};
}

// One pass over many actions at once. Most variables hold an entry that works and one with a bad
// index or factor, so the same frame shows both the effect and the refusal. The frame is run twice
// because a second application would show, for instance, armour of 40 instead of 20.
TEST_F(GlviewFrameTest, WatchArmourDisplayManoeuvreThingHitsAndBuildingsByScript)
{
    int laser = -1;
    // Finds the first weapon of category 0 instead of fixing its index, so the test does not
    // depend on the order of the weapon table. The loop ends as soon as `laser` is no longer
    // negative.
    for (int k = 0; k < SIM_WEAPON_KINDS && laser < 0; k++) {
        laser = combat_weapon_kind(k) == 0 ? k : -1;
    }
    ASSERT_GE(laser, 0);
    std::vector<combat_unit> units(2);
    std::vector<int32_t> valid = {1, 1};
    std::vector<ai_mech> ais(2);
    g_sim.units = units.data();
    g_sim.unit_valid = valid.data();
    g_sim.ai_mechs = ais.data();
    g_sim.unit_count = 2;
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        units[1].armor_front[l] = 50;
        units[1].armor_front_max[l] = 50;
        g_sim.player_unit.armor_front[l] = 10;
    }
    std::vector<msim_bld> blds(3);
    for (int b = 0; b < 3; b++) {
        // Different hit points and positions make the printed lines tell the buildings apart. The
        // listed x and z are the middle of the box: 1000 b to 1000 b + 200 gives 100, 1100 and
        // 2100, and 0 to 400 gives 200. The type 0xb0 is printed in decimal as 176.
        blds[b].hp = 100 + b;
        blds[b].type = 0xb0; // a kind whose destruction leaves no debris
        blds[b].box_min[0] = 1000.0f * static_cast<float>(b);
        blds[b].box_max[0] = 1000.0f * static_cast<float>(b) + 200;
        blds[b].box_max[2] = 400;
        snprintf(blds[b].name, sizeof blds[b].name, "KB%d", b);
        snprintf(blds[b].label, sizeof blds[b].label, "hut");
        blds[b].flags = 0x10;
        blds[b].side = 1;
    }
    g_sim.bld = blds.data();
    g_sim.building_count = 3;
    // A unit is selected beforehand, so that choosing a thing as the target can be seen to clear
    // it.
    g_tgt_sel = 1;
    env_.set("KZ7_TEST_WATCH", "0:1,0:7");         // unit 7 does not exist
    env_.set("KZ7_TEST_PARMOR", "0:2,0:-1");       // a factor of 0 or less does nothing
    env_.set("KZ7_TEST_DISPLAY", "0:13:4,0:26:9"); // display 26 does not exist
    env_.set("KZ7_TEST_MAN", "0:1:6,0:5:2");
    env_.set("KZ7_TEST_THING", "0:2");
    env_.set("KZ7_TEST_AHIT", "0:1:3:" + std::to_string(laser) + ":2,0:9:3:1:5");
    env_.set("KZ7_TEST_BLD_KILL", "0:1,0:3");
    env_.set("KZ7_TEST_BLD_LIST", "1");
    g_auto_elapsed = 0.0f;
    testing::internal::CaptureStderr();
    test_frame(64, 48);
    test_frame(64, 48);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_watch, 1) << "the watched unit";
    EXPECT_FLOAT_EQ(g_sim.player_unit.armor_front[0], 20.0f) << "the player's armour doubled, once";
    EXPECT_EQ(g_inst_lvl[13], 4) << "display 13's damage level";
    EXPECT_EQ(ais[1].man, 6) << "unit 1's manoeuvre row";
    EXPECT_EQ(g_tgt_thing, 2) << "thing 2 the target";
    EXPECT_EQ(g_tgt_sel, -1) << "with no unit target";
    // The fronts start at 50 on each location and the rears at 0, which is 400 over eight
    // locations. The sum is compared and not one location, so the check holds wherever the hits
    // take armour away.
    float left = 0;
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        left += units[1].armor_front[l] + units[1].armor_rear[l];
    }
    EXPECT_LT(left, 400.0f) << "two laser hits on unit 1";
    EXPECT_EQ(blds[1].hp <= 0, true) << "building 1 destroyed";
    EXPECT_EQ(blds[0].hp, 100);
    EXPECT_EQ(blds[2].hp, 102);
    EXPECT_EQ(g_sim.buildings_destroyed, 1);
    // Building 1 is destroyed in the very same frame and is still listed with its full 101 hit
    // points, because the list is printed before the actions run.
    EXPECT_EQ(lines_of(err, "BLD "), "BLD 0 hp=100 type=176 x=100 z=200 KB0/hut flags=0x10 side=1\n"
                                     "BLD 1 hp=101 type=176 x=1100 z=200 KB1/hut flags=0x10 side=1\n"
                                     "BLD 2 hp=102 type=176 x=2100 z=200 KB2/hut flags=0x10 side=1\n")
        << "the building list once, before the frame's actions";
    memset(g_inst_lvl, 0, sizeof g_inst_lvl);
    g_tgt_thing = -1;
    g_watch = -1;
    g_sim.bld = nullptr;
    g_sim.building_count = 0;
    g_sim.units = nullptr;
    g_sim.unit_valid = nullptr;
    g_sim.ai_mechs = nullptr;
    g_sim.unit_count = 0;
}

// The target index is looked up in the building array for the record. Index 5 with two buildings
// gives -1 in the hit point field instead of a read past the end, while the index itself is
// printed as it is.
TEST_F(GlviewFrameTest, TheStateRecordGivesTheTargetThingsHitPoints)
{
    std::vector<msim_bld> blds(2);
    blds[1].hp = 77;
    g_sim.bld = blds.data();
    g_sim.building_count = 2;
    g_tgt_thing = 1;
    testing::internal::CaptureStdout();
    test_dump("t");
    g_tgt_thing = 5;
    test_dump("u");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" thing=1 thing_hp=77 "), std::string::npos) << out;
    EXPECT_NE(out.find(" thing=5 thing_hp=-1 "), std::string::npos) << "a thing beyond the buildings:\n"
                                                                    << out;
    g_tgt_thing = -1;
    g_sim.bld = nullptr;
    g_sim.building_count = 0;
}

// The entries mix targets that exist with ones just past the end: node 3 with a node count of 3,
// and unit 7 or 9 with two units. The numbers for the random seed are read with their C prefix, so
// 0x1234 is hexadecimal and 017 is octal, which is 15.
TEST_F(GlviewFrameTest, TimedActionsOnTheStateAndOutOfRangeTargetsIgnored)
{
    std::vector<combat_unit> units(2);
    std::vector<int32_t> valid = {1, 1};
    g_sim.units = units.data();
    g_sim.unit_valid = valid.data();
    g_sim.unit_count = 2;
    g_sim.logic.tables[0].count = 3;
    // Any value that is not 0 will do; it has to turn up again as the end time of the node that
    // the script completes.
    g_sim.now = 4321;
    env_.set("KZ7_TEST_RNG", "0:0x1234,1:017");
    // The arguments are empty, but the colon is still needed, since an entry without one ends the
    // list.
    env_.set("KZ7_TEST_KILL_ALL", "1:");
    env_.set("KZ7_TEST_NODE_OK", "0:2,0:3");
    env_.set("KZ7_TEST_WHEAT", "5:2.5");
    std::vector<int32_t> asleep = {0, 0};
    g_sim.asleep = asleep.data();
    // Zeroed memory from calloc, released with free at the end of the test. Blank actors are not
    // marked friendly, and the kill-all at 1 s relies on that to reach both units.
    world3d_actor *actors = static_cast<world3d_actor *>(calloc(2, sizeof(world3d_actor)));
    g_sim.mechs = actors; // units exist for the simulation's own test calls
    env_.set("KZ7_TEST_APOWER", "0:1:0,0:7:0");
    env_.set("KZ7_TEST_FIRELINE", "0:9");
    env_.set("KZ7_TEST_SHOTSEG", "0:1:500:-20");
    // Both units carry two weapons, so the check covers every slot of a unit and not just the
    // first. The starting mode 2 shows the difference between the entry without a mode, which
    // leaves it, and the one that sets 3.
    units[0].weapon_count = units[1].weapon_count = 2;
    actors[0].skill4 = actors[1].skill4 = 2;
    env_.set("KZ7_TEST_DISARM", "0:0,0:1:3");
    g_auto_elapsed = 0.0f;
    testing::internal::CaptureStderr();
    test_frame(64, 48);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(asleep[1], 1) << "unit 1 put to sleep";
    EXPECT_NE(err.find("fireline 9 -2\n"), std::string::npos) << "no unit 9: -2\n" << err;
    EXPECT_NE(err.find("testshot 0 unit -2 loc 0 z 0 (dy 500 dx -20) repr "), std::string::npos)
        << "the shot past unit 1 meets no hull:\n"
        << err;
    EXPECT_EQ(g_sim.rng, 0x1234u) << "hexadecimal seed at 0 s";
    EXPECT_EQ(g_sim.logic.state[0][2], 5) << "node 2 done";
    EXPECT_EQ(g_sim.logic.ended[0][2], 4321) << "with end time now";
    EXPECT_EQ(g_sim.logic.state[0][3], 0) << "node 3 is beyond the node count";
    EXPECT_EQ(combat_test_wheat[5], 2.5f) << "the test heat entry";
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(units[k].weapons[0].kind, -1) << "unit " << k << " disarmed";
        EXPECT_EQ(units[k].weapons[1].kind, -1) << "unit " << k << " disarmed";
    }
    EXPECT_EQ(actors[0].skill4, 2) << "without a mode the actor keeps its own";
    EXPECT_EQ(actors[1].skill4, 3) << "the mode after the unit";
    EXPECT_EQ(units[0].dead + units[1].dead, 0) << "kill-all waits for 1 s";
    g_auto_elapsed = 1.0f;
    test_frame(64, 48);
    EXPECT_EQ(g_sim.rng, 017u) << "octal seed at 1 s";
    EXPECT_EQ(units[0].dead + units[1].dead, 2)
        << "every unit that is not friendly dies (none of the blank actors is)";
    // The entry belongs to the combat code and not to the viewer's state. It is put back here so
    // that later tests in the same process do not work with the test's heat.
    combat_test_wheat[5] = 0;
    g_sim.units = nullptr;
    g_sim.unit_valid = nullptr;
    g_sim.asleep = nullptr;
    g_sim.mechs = nullptr;
    free(actors);
}

// 77 is written before each pass. Since 0 is a valid selection, a check against a zeroed field
// could not tell a copied 0 from a field that nobody wrote.
TEST_F(GlviewFrameTest, TheSelectedNavPointGoesIntoTheSimulationsInputBlock)
{
    for (int nav : {3, 0, -1}) {
        g_nav_sel = nav;
        g_sim.nav_selected = 77;
        sim_inputs();
        EXPECT_EQ(g_sim.nav_selected, nav) << "the selection of this pass, -1 none";
    }
}

TEST_F(GlviewFrameTest, TheMissileTraceListsThePlayersLiveMissiles)
{
    int missile = -1, laser = -1;
    // Both kinds are searched in one loop, which ends when each has been found. The conditions
    // keep the first hit of each: once the index is no longer negative it is assigned to itself.
    for (int k = 0; k < 64 && (missile < 0 || laser < 0); k++) {
        missile = missile < 0 && combat_weapon_kind(k) == 3 ? k : missile;
        laser = laser < 0 && combat_weapon_kind(k) == 0 ? k : laser;
    }
    ASSERT_TRUE(missile >= 0 && laser >= 0) << "the weapon table has a missile and a laser";
    std::vector<msim_shot> shots(4);
    const struct {
        int kind, owner;
    } made[4] = {{missile, -1}, {missile, 0}, {laser, -1}, {missile, -1}};
    // Owner -1 is the player and 0 the first unit. Of the four shots, the second belongs to a
    // unit, the third is no missile and the fourth is a player's missile past the live count, so a
    // single line remains.
    for (int i = 0; i < 4; i++) {
        shots[i].kind = made[i].kind;
        shots[i].owner = made[i].owner;
        shots[i].seq = static_cast<uint32_t>(10 + i);
        shots[i].homing = -2;
        shots[i].pos[2] = 100.0f * static_cast<float>(i);
        shots[i].vel[2] = 50.0f;
    }
    g_sim.shots = shots.data();
    g_sim.shot_count = 3; // the fourth slot is not live
    testing::internal::CaptureStderr();
    missile_trace(1.5f);
    std::string err = testing::internal::GetCapturedStderr();
    g_sim.shots = nullptr;
    g_sim.shot_count = 0;
    char want[160];
    snprintf(want, sizeof want, "missile 1.500 id 10 w %d at 0 0 0 v 0.0 0.0 50.0 homing -2\n", missile);
    EXPECT_EQ(err, want) << "only the player's live missile, not the unit's nor the laser";
}

TEST_F(GlviewFrameTest, HitsOnTheLivingPlayerCountForTheDamageFlashes)
{
    // The simulation holds its player-hit flag only while the hit's effect is
    // reported: the effect hook sees it, the pass after the step counts it.
    const float at[3] = {0, 0, 0};
    // A pass before the first hit, so that the counting starts from an observed state without a
    // hit. In the loop the flag is already back at 0 when the flashes are counted, which means the
    // count can come from nothing but what the effect hook noted.
    damage_flashes();
    for (int hit = 1; hit <= 2; hit++) {
        g_sim.player_hit = 1;
        on_effect(nullptr, 0, at);
        g_sim.player_hit = 0;
        damage_flashes();
        EXPECT_EQ(g_flash_n, hit) << "hit " << hit << " counted";
    }
    damage_flashes();
    EXPECT_EQ(g_flash_n, 2) << "a pass without a hit counts none";
    g_sim.player_unit.dead = 1;
    g_sim.player_hit = 1;
    on_effect(nullptr, 0, at);
    g_sim.player_hit = 0;
    damage_flashes();
    EXPECT_EQ(g_flash_n, 2) << "a hit on the destroyed player is not counted";
    g_sim.player_unit.dead = 0;
}

// The camera follows the change of the ejected flag and not its value, so it takes over once and
// leaves later choices alone. While the flag stays set the player's death does not move the camera
// either. When the flag is cleared with the player still dead, the external camera follows.
TEST_F(GlviewFrameTest, TheEjectionCameraComesOnlyOnThePassTheEjectedFlagIsSet)
{
    g_camode = 0;
    eject_camera();
    EXPECT_EQ(g_camode, 0) << "no ejection, no camera change";
    g_sim.player_unit.ejected = 1;
    g_sim.player_unit.dead = 1;
    eject_camera();
    EXPECT_EQ(g_camode, 4) << "the pass the flag is set: the ejection camera";
    g_camode = 0; // the player looks from the cockpit again
    eject_camera();
    EXPECT_EQ(g_camode, 0) << "a later pass with the flag still set keeps the player's choice";
    g_sim.player_unit.ejected = 0;
    eject_camera();
    EXPECT_EQ(g_camode, 1) << "destroyed without an ejection: the external camera";
    g_sim.player_unit.dead = 0;
    g_camode = 0;
}

// The entry reads time, unit, then dz, dy, vertical speed, speed and dx. With the player at (1000,
// 300, 2000) the unit lands at z 2000 + 5000 = 7000 and height 300 + 100 = 400. dx is cut toward
// zero: -300.7 becomes -300, so x is 700, where rounding down would give 699.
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
    // The second entry names unit 9, which does not exist, and is shorter than the first. It must
    // neither move anything nor change which unit is watched.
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

// "/0" means a period of one second, not a record on each frame. The loop covers 101 frames of
// 1/30 s, from 0 to 3.33 s, and the record at 0 s is not among them: the first comes after one
// whole period.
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
    // The search goes on one character behind the last match, so each record is counted once. The
    // loops over records and hash lines further down work the same way.
    for (size_t at = out.find("STATE tick t="); at != std::string::npos; at = out.find("STATE tick t=", at + 1)) {
        ticks++;
    }
    EXPECT_EQ(ticks, 3) << "records at 1, 2 and 3 s of 3.33 s:\n" << out;
    EXPECT_NE(out.find("STATE tick t=1.00 now=0 pow=2 "), std::string::npos) << out;
    EXPECT_NE(out.find(" objs=- hudc13=0x000000 hudslot=0 parmor=0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0\n"),
              std::string::npos)
        << "the record ends with the player's armour and a newline";
}

// The names fill their arrays to the last byte, so there is no NUL to stop at. Printing them
// without a limit would run on into the next field, and that field is set to bytes that would show
// as letters. 0x43434343 is 1128481603 in decimal, which is what the record has to give as the
// time.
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

// Value 2 traces the running hash after each field, which helps to find the field in which two
// runs start to differ. Its last line has to equal the plain hash, or the trace would describe
// another computation than the one that is reported.
TEST_F(GlviewFrameTest, SimhashLinesWithAndWithoutTheFieldTrace)
{
    env_.set("KZ7_TEST_SIMHASH", "1");
    g_sim.now = 250;
    testing::internal::CaptureStdout();
    test_frame(64, 48);
    std::string one = testing::internal::GetCapturedStdout();
    char want[64];
    // The expected hash is computed after the frame has printed its own. The two agree because a
    // frame without actions leaves the hashed state as it was.
    snprintf(want, sizeof want, "SIMHASH 250 %016llx\n", static_cast<unsigned long long>(test_simhash(0)));
    EXPECT_EQ(one, want) << "value 1 prints only the SIMHASH line";

    env_.set("KZ7_TEST_SIMHASH", "2");
    testing::internal::CaptureStdout();
    test_frame(64, 48);
    std::string two = testing::internal::GetCapturedStdout();
    EXPECT_EQ(two.rfind("SHC &(g_sim.now) ", 0), 0u) << "the first field first:\n" << two;
    size_t shc = 0;
    // The first line is found without a newline before it, since the output begins with it; from
    // then on the newline is part of the pattern, so that just line starts count.
    for (size_t at = two.find("SHC "); at != std::string::npos; at = two.find("\nSHC ", at + 1)) {
        shc++;
    }
    // A field added to the hashed state raises this number. Units and world parts add lines of
    // their own, which is why the count is taken with neither present.
    EXPECT_EQ(shc, 40u) << "one SHC line per field of a state without units or world";
    // "SIMHASH 250 " is 12 characters long, so the 16 hexadecimal digits of the hash start at
    // offset 12 of the expected line.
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

// The hash goes field by field, because padding holds whatever was in memory before. The test
// takes a reference value, fills the gaps with different bytes and expects the same value. Then it
// changes real fields one at a time, each put back before the next, to show that the hash does
// react.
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
    // An address that no one reads through. A pointer differs from run to run, so hashing it would
    // make equal states look different.
    ais[0].man_table = reinterpret_cast<const ai_man_row *>(&ais);
    EXPECT_EQ(test_simhash(0), h0) << "padding and the table pointer are not hashed";

    g_sim.navs[1].reached = 1;
    EXPECT_NE(test_simhash(0), h0) << "a field of a listed nav is hashed";
    g_sim.navs[1].reached = 0;
    units[0].rating = 78;
    EXPECT_NE(test_simhash(0), h0) << "a unit's rating is hashed";
    units[0].rating = 0;
    // With a count of 2 the entries 0 and 1 are in use. Changing entry 1 altered the hash above,
    // and entry 3 must not, since unused entries may hold leftovers.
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
    // The bytes are filled first and the fields assigned afterwards. C++ does not promise what an
    // assignment leaves in the padding, so whatever is there, the garbage or something else, must
    // not reach the hash.
    memset(units.data(), 0xC3, sizeof(combat_unit) * units.size());
    memset(ais.data(), 0x3C, sizeof(ai_mech) * ais.size());
    memset(&g_sim.player_unit, 0x99, sizeof g_sim.player_unit);
    for (int k = 0; k < 2; k++) {
        units[k] = combat_unit{};
        snprintf(units[k].name, sizeof units[k].name, "ka%02dstd", k);
        // The fractions used here (10.5, 12.5, 250.5) and the whole numbers can be stored exactly
        // as floats. No compiler or platform can round them differently, so a changed hash points
        // to the hashing or the layout and not to arithmetic.
        units[k].heat = 10.5f * static_cast<float>(k + 1);
        units[k].rating = static_cast<uint16_t>(300 + k);
        units[k].weapons[0].kind = 4;
        ais[k] = ai_mech{};
        ais[k].state = k + 1;
        ais[k].engage_range = 25000.0f;
        // Each record points at itself, so the pointer has a new value in each run. The pinned
        // number below could not hold if the address were hashed.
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
// Mission load

TEST(GlviewLoadRules, SceneNameHudSetMusicVolumeAndTimeOfDay)
{
    // Four characters of the code, the four of "SCN1" and the NUL: nine bytes are exactly enough
    // for the longest name.
    char scene[9];
    glview_scene_name("ABCDEF", scene);
    EXPECT_STREQ(scene, "ABCDSCN1") << "only the first four characters of the mission code";
    glview_scene_name("AB", scene);
    EXPECT_STREQ(scene, "ABSCN1");

    // A render width that is not 0 decides alone and the window is ignored. Without one, the set
    // whose design size is nearer wins, measured as the differences in width and height added up:
    // 800 x 600 is 224 + 168 = 392 from 1024 x 768 and 160 + 120 = 280 from 640 x 480. At 832 x
    // 624 both are 336.
    const struct {
        int render_w, win_w, win_h;
        const char *set;
        float scale;
    } sets[] = {
        {0, 1024, 768, "K", 1.0f}, {0, 800, 600, "6", 1.0f}, // distances 392 and 280
        {0, 832, 624, "6", 1.0f},                            // exactly between: the "6" set
        {0, 640, 480, "6", 1.0f},  {320, 1920, 1080, "", 0.5f}, {640, 1920, 1080, "6", 1.0f},
        {1024, 320, 200, "K", 1.0f},
    };
    for (const auto &c : sets) {
        float scale = 0;
        EXPECT_STREQ(glview_hud_set(c.render_w, c.win_w, c.win_h, &scale), c.set)
            << c.render_w << " for " << c.win_w << "x" << c.win_h;
        EXPECT_EQ(scale, c.scale) << c.render_w;
    }

    // The volume is scaled from 0..65536 to 0..255 and cut: 32768 x 255 / 65536 is 127.5, which
    // becomes 127. Values outside the range are limited first, so a negative one is silent and
    // 70000 is as loud as full.
    const int32_t volumes[][2] = {{32768, 127}, {65536, 255}, {-5, 0}, {70000, 255}, {0, 0}};
    for (const auto &v : volumes) {
        EXPECT_EQ(glview_music_volume(v[0]), v[1]) << v[0];
    }

    const int day = 86400;
    // Small start values can be codes instead of seconds, and the kind decides: for kind 5, 0, 1
    // and 3 stand for the hours 5, 7 and 19, while for kind 3 the same 1 is one second after
    // midnight. The slot follows from the hour within the day: 4 from hour 5, 0 from 7, 4 again
    // from 17 and 8 from 19 on.
    const struct {
        int start, kind, want_start, want_slot;
    } tod[] = {
        {1, 5, 7 * 3600, 0},       // quorvane: 1 is the dawn's end hour 7, which is day
        {1, 3, 1, 8},              // dos: 1 s after midnight is night
        {0, 5, 5 * 3600, 4},       // hour 5: dawn
        {3, 5, 19 * 3600, 8},      // hour 19: night
        {4700, 5, -1, 8},          // a table key: -1, whose remainder keeps its sign (night)
        {-20000, 5, 131889157, 0}, // a key: 131889157 s is 11.9 h into its day
        {4701, 5, 4701, 8},        // no key: unchanged
        {17 * 3600, 3, 17 * 3600, 4},
    };
    for (const auto &c : tod) {
        int start = glview_tod_start(c.start, day, c.kind);
        EXPECT_EQ(start, c.want_start) << c.start << " kind " << c.kind;
        EXPECT_EQ(glview_tod_slot(start, day), c.want_slot) << c.start << " kind " << c.kind;
    }
    // A day length of 0 comes from a mission without the chunk that sets it. The codes cannot be
    // turned into hours of the day then, so the start is passed through.
    EXPECT_EQ(glview_tod_start(1, 0, 5), 1) << "without a day length the start stays";
    EXPECT_EQ(glview_tod_slot(-day + 6 * 3600, day), 8) << "-18 h: the remainder keeps its sign, below 5 h";
}

// A chunk payload of `size` bytes holding i32 values at the given offsets.
std::vector<uint8_t> payload(size_t size, std::vector<std::pair<size_t, int32_t>> values)
{
    kit_bytes b;
    b.zeros(size);
    for (const auto &v : values) {
        b.put_u32(v.first, static_cast<uint32_t>(v.second));
    }
    return b.b;
}

// Loads missions from an archive that each test composes. The records a test adds go into two
// places: `archive_`, which yields their ids at once, and `extras_`, from which load_mission
// builds the file it really opens. Both start from the same game, and the ids match because the
// records are added in the same order.
class GlviewLoadTest : public GlviewTest
{
  protected:
    void SetUp() override
    {
        GlviewTest::SetUp();
        game_ = kit_game_standard();
        game_.world = true;
        archive_ = kit_game_archive(game_);
    }
    // The loaded mission goes first and the archive it came from is closed after it, before the
    // base class resets the state. A test that has not loaded anything arrives here with a null
    // archive.
    void TearDown() override
    {
        glview_unload();
        prj_close(a_);
        GlviewTest::TearDown();
    }
    // Writes the archive with the mission's extra chunks and loads the mission
    // (world set) or the viewer's record: load's result.
    int load_mission(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &chunks, int world = 1,
                     const char *record = "@", const char *mission = "KGAM")
    {
        // Works on a copy, so the chunks of one load do not pile up in the fixture and a test can
        // load several missions one after the other.
        kit_game g = game_;
        g.chunks = chunks;
        kit_prj_archive a = kit_game_archive(g);
        for (const extra &e : extras_) {
            kit_prj_put(a, e.tag, e.name, e.bytes, e.id);
        }
        std::string path = dir_ + "/load.prj";
        EXPECT_TRUE(kit_prj_write(path, a));
        char err[256];
        // On the first load this is the null pointer the member starts with, later the archive of
        // the load before. It is closed before the same path is opened again.
        prj_close(a_);
        a_ = prj_open(path.c_str(), err, sizeof err);
        EXPECT_NE(a_, nullptr) << err;
        glview_unload();
        glview_reset();
        // Set after the reset, because the reset puts the program's flags back to their starts.
        // Whether a world or the viewer is loaded depends on this flag.
        g_world = world;
        g_test_viewer = test_viewer_;
        // The one archive serves for models and textures. The 3 is the kind that the time-of-day
        // cases above treat as the dos look.
        return load(nullptr, a_, a_, 3, record, mission, 0, 0);
    }
    // A record added to every archive load_mission writes: its id there.
    uint16_t add(const std::string &tag, const std::string &name, const std::vector<uint8_t> &bytes,
                 uint16_t id = 0)
    {
        extras_.push_back({tag, name, bytes, id});
        return kit_prj_put(archive_, tag, name, bytes, id);
    }
    struct extra {
        std::string tag, name;
        std::vector<uint8_t> bytes;
        uint16_t id;
    };
    int test_viewer_ = 0; // KZ7_TEST_VIEWER given for the loads
    kit_game game_;
    kit_prj_archive archive_; // the game's archive with the extras: their ids
    std::vector<extra> extras_;
    prj_archive *a_ = nullptr;
};

// Follows one load through everything it has to build, then loads again without unloading. The
// second load must release the first world before it builds its own; otherwise the part count
// would be 2.
TEST_F(GlviewLoadTest, AMissionLoadBuildsTheWorldSimulationPlayerAndEffectsAndAReloadReplacesThem)
{
    uint16_t cel = add("CEL", "KCEL", kit_tex_grey(2, 1, {4, 255}));
    // A single byte is too short to be a texture, so this record exists in the archive but cannot
    // be decoded.
    uint16_t bad = add("CEL", "KBADCEL", {1});
    ASSERT_EQ(load_mission({}), 0);
    EXPECT_EQ(g_have_mech, 1);
    ASSERT_EQ(g_mech.part_count, 1) << "the kit block's hut";
    EXPECT_EQ(g_mech.parts[0].pos[0], 20000);
    ASSERT_EQ(g_sim_ok, 1);
    EXPECT_EQ(g_actor_count, 2) << "the mission's two units";
    // g_int0 has 8 floats a row, one row for each unit and one more at the end for the player,
    // whose row therefore begins at unit_count x 8.
    ASSERT_EQ(g_int0_n, g_sim.unit_count + 1) << "a row per unit and the player's";
    EXPECT_EQ(memcmp(&g_int0[g_sim.unit_count * 8], g_sim.player_unit.structure, 8 * sizeof(float)), 0)
        << "the last row is the player's internal structure";
    EXPECT_EQ(g_pl_ok, 1) << "the player's unit model";
    EXPECT_EQ(g_frame_mech, 1);
    EXPECT_EQ(g_fx_ok, 1) << "the kit's effect scene";
    EXPECT_STREQ(g_pool_names[0], "KZ7_SHT1") << "the mission's files hold no effect chunks";
    EXPECT_EQ(g_view_far, 0.0f) << "no VIEW chunk";
    EXPECT_EQ(g_twist_limit, 90.0f);
    const glr_image *img = fx_texture(cel);
    ASSERT_NE(img, nullptr) << "an effect texture of the models archive";
    EXPECT_EQ(img->width, 2);
    EXPECT_EQ(img->height, 1);
    // Four bytes a pixel, so byte 7 is the last one of the second pixel: its alpha.
    EXPECT_EQ(img->pixels[7], 0) << "index 255 is transparent";
    EXPECT_EQ(fx_texture(cel), img) << "kept in its slot";
    EXPECT_EQ(fx_texture(bad), nullptr) << "a record that does not decode";
    // Asked a second time on purpose: a slot that failed once has to go on answering with null,
    // and must not return something half filled.
    EXPECT_EQ(fx_texture(bad), nullptr) << "and stays without pixels";
    // g_frame_mech is a count and not a flag. It goes up by one when a player model is loaded, so
    // that whoever holds data made from the old model can see that it is out of date.
    int generation = g_frame_mech;
    g_world = 1;
    EXPECT_EQ(load(nullptr, a_, a_, 3, "@", "KGAM", 2, 1), 0) << "a second load frees the first";
    EXPECT_EQ(g_frame_mech, generation + 1) << "the player model loaded again";
    EXPECT_EQ(g_mech.part_count, 1) << "one world, not two";
}

// The published listener is global and outlives a mission. Between the load and the first camera
// update a sound would otherwise be placed relative to the eye of the last mission. An eye
// position that no mission here uses makes a stale value easy to recognise.
TEST_F(GlviewLoadTest, AMissionLoadTakesBackTheListenerOfTheCameraBeforeIt)
{
    // An external camera of an earlier run published its listener, outside the cockpit.
    g_snd_ok = 1;
    g_snd_pit = 0;
    g_snd_eye[0] = 123456.0f;
    ASSERT_EQ(load_mission({}), 0);
    EXPECT_EQ(g_snd_ok, 0) << "no listener until this mission's first camera update";
    g_cockpit = 1;
    g_camode = 0;
    EXPECT_EQ(snd_cockpit(), 1) << "the cockpit's listener until then";
    float at[3], yaw = 0.0f;
    snd_listener(at, &yaw);
    EXPECT_NE(at[0], 123456.0f) << "the player's position, not the old camera's eye";
}

// Each world part carries a sequence number that says when it was last changed. The load sets it
// to the part's place in the mission files and lets the counter go on from the number of records
// seen, so a stamp given during play is higher than any from the files.
TEST_F(GlviewLoadTest, TheLoadGivesTheSimulationItsChangeList)
{
    ASSERT_EQ(load_mission({}), 0);
    ASSERT_EQ(g_mech.part_count, 1) << "the kit block's hut";
    ASSERT_NE(g_sim.clist, nullptr) << "one sequence number per world part";
    ASSERT_EQ(g_sim.clist_count, 1);
    ASSERT_NE(g_sim.corder, nullptr);
    EXPECT_GT(g_sim.corder[0], 0) << "the hut is placed by an OBJ record";
    EXPECT_EQ(g_sim.clist[0], g_sim.corder[0]) << "its place in the mission's files";
    EXPECT_EQ(g_sim.clist_next, g_sim.corder_seen) << "the counter after every record seen";
    EXPECT_EQ(g_sim.clist_scrub, g_sim.clist_next) << "scrub anchors placed by the mission are shown";
    int32_t *list = g_sim.clist;
    // Imitates a change during play. Starting the list again for the same number of parts must
    // neither allocate nor refill it, or the stamps of destroyed buildings would be lost in the
    // middle of a mission.
    g_sim.clist[0] = ++g_sim.clist_next; // as a destroyed building's rubble is stamped
    EXPECT_EQ(glview_clist_start(&g_sim, g_mech.part_count), 0);
    EXPECT_EQ(g_sim.clist, list) << "the same world keeps its list";
    EXPECT_EQ(g_sim.clist[0], g_sim.clist_next) << "and its stamps";
}

// The two ways into a load fail with different messages: a mission whose scene record is missing
// names the mission, a viewer load names the record. After each failure the next load has to work
// from a clean state, which the last one shows.
TEST_F(GlviewLoadTest, AMissionWithoutAWorldOrAViewerRecordThatDoesNotLoadFails)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_mission({}, 1, "@", "NOPE"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no world for NOPE\n");
    EXPECT_EQ(g_have_mech, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_mission({}, 0, "NOSUCH", "KGAM"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot load NOSUCH\n");
    EXPECT_EQ(load_mission({}, 0, "KUNIT", "KGAM"), 0) << "the viewer shows the kit's unit";
    EXPECT_GT(g_mech.part_count, 0);
    EXPECT_EQ(g_sim_ok, 0) << "no simulation in the viewer";
}

// The walk is loaded in both cases, as the frame count shows. The test viewer differs in the
// switch that plays it, so that its screenshots do not depend on the time at which they are taken.
TEST_F(GlviewLoadTest, TheTestViewerShowsItsModelStandingStill)
{
    for (int tv : {0, 1}) {
        test_viewer_ = tv;
        ASSERT_EQ(load_mission({}, 0, "KUNIT", "KGAM"), 0);
        ASSERT_GT(g_viewer_anim.frame_count, 0) << "the kit's unit has its walk";
        EXPECT_EQ(g_viewer_anim_on, tv ? 0 : 1)
            << (tv ? "with KZ7_TEST_VIEWER the model stands" : "the plain viewer walks its model");
    }
    test_viewer_ = 0;
}

// Two rules that depend on the order. For the far distance the first positive VIEW counts: a 0 is
// passed over wherever it stands, and a second positive one is ignored. For the band a PLNT that
// turns it off wins before or after an HRZM, so it leaves -1 and not the HRZM's value.
TEST_F(GlviewLoadTest, FarCullAndHorizonBandFollowTheOrderOfTheChunks)
{
    using chunks = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
    // Builders for chunks as small as the reader allows. VIEW and HRZM carry their number at byte
    // 4; PLNT carries the length of the day at byte 12 and the switch for the band at byte 68.
    auto view = [](int32_t v) { return std::make_pair(std::string("VIEW"), payload(8, {{4, v}})); };
    auto hrzm = [](int32_t v) { return std::make_pair(std::string("HRZM"), payload(8, {{4, v}})); };
    auto plnt = [](int32_t off) {
        return std::make_pair(std::string("PLNT"), payload(72, {{12, 3600}, {68, off}}));
    };
    const struct {
        const char *what;
        chunks c;
        float far_cull, band;
    } cases[] = {
        {"none", {}, 0.0f, 36.0f},
        {"VIEW 0 then 8000", {view(0), view(8000)}, 8000.0f, 36.0f},
        {"VIEW 8000 then 0", {view(8000), view(0)}, 8000.0f, 36.0f},
        {"two positive: the first", {view(5000), view(8000)}, 5000.0f, 36.0f},
        {"HRZM alone", {hrzm(50)}, 0.0f, 50.0f},
        {"HRZM, then PLNT turning the band off", {hrzm(50), plnt(1)}, 0.0f, -1.0f},
        {"PLNT off, then HRZM", {plnt(1), hrzm(50)}, 0.0f, -1.0f},
        {"PLNT with the band on", {plnt(0), hrzm(50)}, 0.0f, 50.0f},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(load_mission(c.c), 0) << c.what;
        EXPECT_EQ(g_view_far, c.far_cull) << c.what;
        EXPECT_EQ(g_dos_band, c.band) << c.what;
    }
    // Read after the loop, so it is the value left by the last case, which is one of those with a
    // PLNT.
    EXPECT_EQ(g_dos_day, 3600) << "the PLNT day length";
    kit_setenv("KZ7_NO_FAR_CULL", "1");
    ASSERT_EQ(load_mission({view(8000)}), 0);
    kit_unsetenv("KZ7_NO_FAR_CULL");
    EXPECT_EQ(g_view_far, 0.0f) << "KZ7_NO_FAR_CULL";
}

// Fills each kind of light and palette chunk with values that can be told apart. Then it loads a
// mission without them, where the defaults have to come back instead of the values of the load
// before.
TEST_F(GlviewLoadTest, TheFirstPalgFillsItsSlotsAndTheLightComesFromItsChunks)
{
    // One record of exactly 768 bytes, one longer and one shorter. The longer one is usable, since
    // its first 768 bytes are taken; the shorter one leaves its slot without a palette. The LUMA
    // record has 4 bytes more than 4096, and it is the end of it that counts.
    std::vector<uint8_t> full(768, 1), longer(1000, 9), shorter(100, 5), luma(4100, 0);
    longer[0] = 7;
    luma[4] = 3; // the first byte of the last 4096
    uint16_t a = add("PAL", "KPALA", full);
    uint16_t b = add("PAL", "KPALB", longer);
    uint16_t c = add("PAL", "KPALC", shorter);
    uint16_t l = add("LUMA", "KLUMA", luma);
    // The payloads are written field by field in file order: the PALG is a row of 16-bit ids, and
    // the LITE has 8 bytes that are not checked here, three 32-bit numbers, two 16-bit ones and a
    // last 32-bit one, which arrive as the six values of g_dos_lite.
    kit_bytes palg, palg2, ltbl, lito, lite;
    palg.u16(a).u16(b).u16(c);
    palg2.u16(b);
    ltbl.u16(l);
    lito.i16(5);
    lite.zeros(8).i32(100).i32(200).i32(300).i16(40).i16(60).i32(7);
    // The OBJ has the id 5 that the LITO names, and the light gets its position from this match.
    // Both have to be in the same file.
    kit_obj light = kit_obj_at(5, -1, 11, 22, 33, 0);
    ASSERT_EQ(load_mission({{"PALG", palg.b},
                            {"PALG", palg2.b},
                            {"INIT", payload(12, {{8, 1234}})},
                            {"LTBL", ltbl.b},
                            {"LITO", lito.b},
                            {"OBJ", kit_obj_payload(light).b},
                            {"LITE", lite.b}}),
              0);
    EXPECT_EQ(g_dos_pal_id, a) << "the first id of the first PALG";
    EXPECT_EQ(g_dos_slot_ok[0], 1);
    EXPECT_EQ(g_dos_slot_ok[1], 1);
    EXPECT_EQ(g_dos_slot_ok[2], 0) << "a PAL record shorter than 768 bytes";
    EXPECT_EQ(g_dos_slot_ok[3], 0) << "three ids fill three slots";
    EXPECT_EQ(g_dos_slotpal[0][767], 1);
    EXPECT_EQ(g_dos_slotpal[1][0], 7) << "the dos slots take the first 768 bytes, and the second PALG is ignored";
    EXPECT_EQ(g_dos_t0, 1234) << "INIT";
    EXPECT_EQ(g_dos_have_luma, 1) << "the LTBL's LUMA record";
    EXPECT_EQ(g_lito_node, 5);
    EXPECT_STREQ(g_lito_rec, "KGAMSCN1");
    ASSERT_EQ(g_lito_have_off, 1) << "the OBJ of the light's id in the same file";
    EXPECT_EQ(g_lito_off[0], 11.0f);
    EXPECT_EQ(g_lito_off[2], 33.0f);
    const float lit[6] = {100, 200, 300, 40, 60, 7};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(g_dos_lite[i], lit[i]) << "LITE value " << i;
    }
    kit_setenv("KZ7_TEST_TOD_START", "99");
    // Without the extras the next archive has no LUMA and no PAL records, so nothing from the
    // first load can be mistaken for newly loaded data.
    extras_.clear();
    ASSERT_EQ(load_mission({{"INIT", payload(12, {{8, 1234}})}}), 0);
    kit_unsetenv("KZ7_TEST_TOD_START");
    EXPECT_EQ(g_dos_t0, 99) << "KZ7_TEST_TOD_START replaces INIT";
    EXPECT_EQ(g_dos_have_luma, 0) << "no LUMA record of id 2";
    EXPECT_EQ(g_dos_pal_id, -1);
}

// The same values are planted before a mission load and before a viewer load. The listener is
// withdrawn by both. The orbit camera is cleared by the mission and kept by the viewer, so
// changing the model there does not move the view.
TEST_F(GlviewLoadTest, ALoadWithdrawsTheListenerAndAMissionLoadPutsTheOrbitCameraBack)
{
    ASSERT_EQ(load_mission({}), 0);
    for (int world : {1, 0}) {
        g_snd_ok = 1;
        g_snd_pit = 0;
        g_orb_d = 5000;
        g_orb_h = 1250;
        g_orb_ang = 30;
        g_orb_tilt = -8;
        g_world = world;
        ASSERT_EQ(load(nullptr, a_, a_, 3, world ? "@" : "KUNIT", "KGAM", 0, 0), 0) << "world " << world;
        EXPECT_EQ(g_snd_ok, 0) << "world " << world << ": the camera publishes it again";
        EXPECT_EQ(g_snd_pit, 1) << "world " << world << ": in the cockpit until then";
        const float want = world ? 0.0f : 5000.0f;
        EXPECT_EQ(g_orb_d, want) << "world " << world;
        EXPECT_EQ(g_orb_h, world ? 0.0f : 1250.0f) << "world " << world;
        EXPECT_EQ(g_orb_ang, world ? 0.0f : 30.0f) << "world " << world;
        EXPECT_EQ(g_orb_tilt, world ? 0.0f : -8.0f) << "world " << world << ": the viewer keeps its camera";
    }
}

// Three weapons are put by hand into locations of the two display columns. Slot order and display
// order differ on purpose, so a trace that simply counted through the slots would fail.
TEST_F(GlviewLoadTest, TheWeaponOrderTraceListsEveryWeaponInDisplayOrderWithItsWindow)
{
    ASSERT_EQ(load_mission({}), 0);
    ASSERT_EQ(g_sim_ok, 1);
    combat_unit &u = g_sim.player_unit;
    combat_weapon armed = {};
    armed.kind = -1;
    for (int k = 0; k < SIM_WEAPON_KINDS && armed.kind < 0; k++) {
        // Falls back to -1 for each kind that cannot be selected, which keeps the loop going. It
        // stops at the first one that can.
        armed.kind = combat_weapon_selectable(k) ? k : -1;
    }
    ASSERT_GE(armed.kind, 0) << "a weapon that can be selected";
    armed.state = COMBAT_READY;
    armed.ammo = -1;
    // Slot 0 on a location of the right column, slots 1 and 2 on ones of the left: row by row the
    // windows run 3 (slot 1), 10 (slot 0), 4 (slot 2), not in slot order.
    const int locations[3] = {4, 3, 5};
    u.weapon_count = 3;
    for (int i = 0; i < 3; i++) {
        u.weapons[i] = armed;
        u.weapons[i].location = locations[i];
        u.loc_destroyed[locations[i]] = 0;
    }
    // Starting from -1, "none", the first weapon in display order is slot 1, since its window 3
    // lies on the first row. The trace has to begin with it.
    ASSERT_EQ(weapon_next(-1), 1);
    std::string want;
    for (int w : {1, 0, 2}) {
        want += "weapon " + std::to_string(w) + " " + weapon_short(armed.kind) + " window " +
                std::to_string(weapon_window(w)) + "\n";
    }
    testing::internal::CaptureStderr();
    weapon_order_print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want) << "each weapon once, its window beside it";
    EXPECT_EQ(weapon_window(0), 10);
    EXPECT_EQ(weapon_window(1), 3);
    EXPECT_EQ(weapon_window(2), 4);
}

// The menu ends a mission by setting three fields together: over, ending and the time over_at. If
// the mission is already over, the two last must stay as the simulation left them, or the end
// would be dated anew. That is why now is 500 and the old end 100: the two cases give different
// numbers.
TEST_F(GlviewLoadTest, TheMenusConfirmationsEndAMissionThatIsNotOverYet)
{
    ASSERT_EQ(load_mission({}), 0);
    ASSERT_EQ(g_sim_ok, 1);
    const struct {
        const char *what;
        SDL_Keycode page;
        int over, quit, ending, over_at;
    } cases[] = {
        {"Abort Mission ends the mission at once", SDLK_1, 0, 0, 1, 500},
        {"Abort Mission after the end only closes the menu", SDLK_1, 1, 0, 0, 100},
        {"Flee to Windows ends the mission and the program", SDLK_5, 0, 1, 1, 500},
        {"Flee to Windows after the end still ends the program", SDLK_5, 1, 1, 0, 100},
    };
    for (const auto &c : cases) {
        g_sim.now = 500;
        g_sim.over = c.over;
        g_sim.ending = 0;
        g_sim.over_at = 100;
        g_mm_quit = 0;
        mm_open();
        // The number opens the page with its confirmation selected and Return confirms it. The
        // confirmation closes every level of the menu, so the shown page is -1 in all four cases.
        mm_key(c.page, SDL_KMOD_NONE);
        mm_key(SDLK_RETURN, SDL_KMOD_NONE);
        EXPECT_EQ(mm_page_shown(), -1) << c.what;
        EXPECT_EQ(g_mm_quit, c.quit) << c.what;
        EXPECT_EQ(g_sim.over, 1) << c.what;
        EXPECT_EQ(g_sim.ending, c.ending) << c.what;
        EXPECT_EQ(g_sim.over_at, c.over_at) << c.what;
    }
}

// The page works on copies of the values. Stepping an item changes the copy and its text, the
// accept writes all of them to the simulation and the renderer, and Esc drops them. The first half
// of the test takes the way of the accept, the second half that of Esc.
TEST_F(GlviewLoadTest, TheCombatPageAppliesDetailDensityAndChunksWhenAccepted)
{
    ASSERT_EQ(load_mission({}), 0);
    ASSERT_EQ(g_sim_ok, 1);
    ASSERT_GE(g_mech.part_count, 1);
    // Marks the world's first part as one that the low density leaves out, so the switch has
    // something to hide.
    g_mech.parts[0].low_density = 1;
    // Read from the simulation instead of assumed, so that the test checks the switch being turned
    // over whichever way it starts.
    const int chunks = g_sim.explosion_chunks != 0;
    mm_open();
    mm_key(SDLK_4, SDL_KMOD_NONE);
    ASSERT_EQ(mm_page_shown(), 4);
    EXPECT_EQ(mm_value(9), 1) << "the display detail loads as high";
    EXPECT_EQ(mm_value(10), 1) << "the object density loads as high";
    EXPECT_EQ(mm_value(11), chunks) << "the simulation's explosion chunks";
    // Display detail, object density and explosion chunks stepped: nothing applies before the accept.
    for (SDL_Keycode k : {SDLK_3, SDLK_4, SDLK_5}) {
        mm_key(k, SDL_KMOD_NONE);
    }
    EXPECT_STREQ(mm_value_text(9), "Low");
    EXPECT_EQ(g_lodq, 1);
    EXPECT_EQ(world3d_density_low, 0);
    mm_key(SDLK_0, SDL_KMOD_NONE);
    EXPECT_EQ(mm_page_shown(), 0) << "accepted";
    EXPECT_EQ(g_lodq, 2);
    EXPECT_EQ(fx_detail_low, 1);
    EXPECT_EQ(world3d_density_low, 1);
    EXPECT_EQ(g_mech.parts[0].hidden, 1) << "a low-density part is hidden";
    EXPECT_EQ(g_mm_world_dirty, 1) << "the world goes to the renderer again";
    EXPECT_EQ(g_sim.explosion_chunks != 0, !chunks);
    // Escaping the page after stepping the density back changes nothing.
    g_mm_world_dirty = 0;
    mm_key(SDLK_4, SDL_KMOD_NONE);
    mm_key(SDLK_4, SDL_KMOD_NONE);
    mm_key(SDLK_ESCAPE, SDL_KMOD_NONE);
    EXPECT_EQ(world3d_density_low, 1);
    EXPECT_EQ(g_mm_world_dirty, 0);
    EXPECT_EQ(g_mech.parts[0].hidden, 1);
    mm_key(SDLK_ESCAPE, SDL_KMOD_NONE);
    EXPECT_EQ(mm_page_shown(), -1);
}

// A pass of 0.1 s has to move the clock by exactly 100 ms, whoever is in control. Stepping in two
// branches would give 200, and stepping in none of them 0. Under the open menu, 0 is what is
// wanted.
TEST_F(GlviewLoadTest, APassStepsTheSimulationOnceForThePlayerOrTheObserver)
{
    ASSERT_EQ(load_mission({}), 0);
    ASSERT_EQ(g_sim_ok, 1);
    const int pl_ok = g_pl_ok;
    const struct {
        const char *what;
        int pl_ok, patrol, menu;
        int32_t ms;
    } cases[] = {
        {"the observer", 0, 1, 0, 100},
        {"neither player nor observer", 0, 0, 0, 100},
        {"the observer under the menu", 0, 1, 1, 0},
    };
    for (const auto &c : cases) {
        g_pl_ok = c.pl_ok;
        g_patrol = c.patrol;
        g_mm_depth = c.menu;
        const int32_t before = g_sim.now;
        sim_phases(0.1f);
        EXPECT_EQ(g_sim.now - before, c.ms) << c.what;
    }
    g_mm_depth = 0;
    g_patrol = 0;
    g_pl_ok = pl_ok;
}

// Each trace is switched on by its own variable, which is set for a single load and taken away
// again, so the lines of one case cannot satisfy another. Two variables appear twice to look for a
// second line of the same output.
TEST_F(GlviewLoadTest, TheLoadsTracesAndDumps)
{
    add("CEL", "KFX101", kit_tex_grey(2, 1, {4, 255}), 101); // the first frame of the kit's bitmap set 1
    std::string fxdir = dir_ + "/fxtex";
    // The folder for the dumped textures has to be there before the load that writes into it.
    kit_mkdirs(fxdir);
    const struct {
        const char *var, *value;
        bool out; // stdout, else stderr
        const char *line;
    } cases[] = {
        {"KZ7_LIST_ACTORS", "1", false, "actor 0 "},
        {"KZ7_LIST_ACTORS", "1", false, "\nactor 1 "},
        {"KZ7_DEBUG_DOS", "1", false, "dos: PAL -1, LUMA 2 (missing), light 0 0 0 amb 0 dir 0 fog 0\n"},
        {"KZ7_DEBUG_HUDPAL", "1", false, "hud palette: KGAMSCN1 slot 0 (COCKPIT) start 0 day 0 plnt52 0\n"},
        {"KZ7_DEBUG_HUDPAL", "1", false, "hud set: '6' for 0x0\n"},
        {"KZ7_DEBUG_PIT", "1", false, "cockpit repr 4: "},
        {"KZ7_DUMP_PAL", "1", true, "pal ff: 0 0 0\n"},
        {"KZ7_DUMP_SLOTS", "3, 1ff", true, "slot 03: none\nslot 1ff: none\n"},
        {"KZ7_DUMP_FXTEX", fxdir.c_str(), false, "fxtex 001 frames 3 rate 45 2x1\n"},
    };
    for (const auto &c : cases) {
        kit_setenv(c.var, c.value);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = load_mission({});
        std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
        kit_unsetenv(c.var);
        ASSERT_EQ(rc, 0) << c.var;
        const std::string &text = c.out ? out : err;
        EXPECT_NE(text.find(c.line), std::string::npos) << c.var << ": " << c.line << " in:\n" << text;
    }
    std::vector<uint8_t> ppm = kit_read_file(fxdir + "/fxtex_001.ppm");
    const std::string head = "P6 2 1 255\n";
    // Two pixels of three bytes follow the header. The texture's second pixel has index 255, the
    // transparent one, and so the bytes at offset 3 to 5 hold the marker colour.
    ASSERT_EQ(ppm.size(), head.size() + 6) << "the first frame of set 1";
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(head.size())), head);
    EXPECT_TRUE(ppm[head.size() + 3] == 255 && ppm[head.size() + 4] == 0 && ppm[head.size() + 5] == 255)
        << "a transparent pixel is written magenta";
}

// The attributes of an object's faces, in order.
std::vector<int> face_attrs(const wtb_object &o)
{
    std::vector<int> a;
    for (int i = 0; i < o.nfaces; i++) {
        a.push_back(o.faces[i].attr);
    }
    return a;
}

// The cockpit pieces are copies of the player's parts on the cockpit node, with some faces left
// out. Which face goes depends on where the eye is as seen from the part itself: the unturned part
// loses attribute 4, the one turned by 180 degrees loses 5.
TEST_F(GlviewLoadTest, CockpitPiecesKeepTheFacesTowardTheEyeInTheirOwnFrame)
{
    // A skeleton of node 3 (the cockpit) carrying the eye node 5; the eye 500
    // in front of the cockpit's origin along -z.
    g_pl = mech3d_repr{};
    g_pl.node_count = 2;
    g_pl.node_object[0] = 3, g_pl.node_parent[0] = -1;
    g_pl.node_object[1] = 5, g_pl.node_parent[1] = 3;
    g_pl.eye_object = 5;
    g_pl.eye_valid = 1;
    g_pl.eye_pos[2] = -500;
    // Five of the six parts are on node 3 and KLEG is on node 4. The pieces are therefore KPIT,
    // KWINSH1, KPITBACK and KPIT5, and KPIT6 finds no room in the table of four.
    const struct {
        const char *name;
        int object;
        float yaw;
    } parts[] = {{"KPIT", 3, 0},      {"KWINSH1", 3, 0}, {"KLEG", 4, 0},
                 {"KPITBACK", 3, 180}, {"KPIT5", 3, 0},   {"KPIT6", 3, 0}};
    for (const auto &p : parts) {
        kit_part tp;
        tp.obj = kit_wtb_box(p.name, 100); // side faces carry attributes 0 to 5 (-x, +x, -y, +y, -z, +z)
        tp.yaw = p.yaw;
        int i = kit_world_add(&g_pl, tp);
        ASSERT_GE(i, 0);
        g_pl.parts[i].object = p.object;
    }
    g_pl_ok = 1;
    build_pit();
    ASSERT_EQ(g_pit_n, 4) << "the parts on the cockpit node, at most four";
    EXPECT_STREQ(g_pit[0].name, "KPIT");
    EXPECT_EQ(face_attrs(g_pit[0].model.objects[0]), (std::vector<int>{0, 1, 2, 3, 5}))
        << "every face but the one whose front looks away from the eye";
    EXPECT_EQ(g_pit[0].model.objects[0].nvertices, 8) << "all vertices kept";
    // The pieces must not share their faces with the player's model. Dropping faces in a shared
    // one would open holes in the mech as seen from outside.
    EXPECT_NE(g_pit[0].model.objects, g_pl.parts[0].model.objects) << "a model of its own";
    EXPECT_STREQ(g_pit[1].name, "KWINSH1");
    EXPECT_EQ(g_pit[1].model.objects[0].nfaces, 0) << "a windshield keeps no faces";
    EXPECT_STREQ(g_pit[2].name, "KPITBACK") << "a part of another node is skipped";
    EXPECT_EQ(face_attrs(g_pit[2].model.objects[0]), (std::vector<int>{0, 1, 2, 3, 4}))
        << "turned half round, the eye lies behind it in its own frame";
    g_pl.eye_object = -1;
    build_pit();
    EXPECT_EQ(g_pit_n, 0) << "no pieces without an eye point";
}

// An effect model whose first face is a card (kind bits 3 at 12..14) of slot
// `slot`: a triangle, or a quad, spanning y 0..2h with its u-0 edge at x -h.
kit_wtb_object card_model(const std::string &name, int slot, int32_t h, bool triangle)
{
    kit_wtb_object o;
    o.name = name;
    kit_wtb_vertex v[4];
    v[0].x = -h, v[0].y = 0, v[0].u = 0, v[0].v = 63;
    v[1].x = h, v[1].y = 0, v[1].u = 63, v[1].v = 63;
    v[2].x = -h, v[2].y = 2 * h, v[2].u = 0, v[2].v = 0;
    v[3].x = h, v[3].y = 2 * h, v[3].u = 63, v[3].v = 0;
    o.vertices.assign(v, v + (triangle ? 3 : 4));
    kit_wtb_face f;
    f.index = triangle ? std::vector<uint16_t>{0, 1, 2} : std::vector<uint16_t>{0, 1, 3, 2};
    // The kind goes into the upper bits and the slot is shifted up by four: slot 21 gives 0x3150
    // and slot 9 gives 0x3090.
    f.attr = static_cast<uint16_t>(0x3000 | (slot << 4));
    o.faces.push_back(f);
    return o;
}

// Builds the effect files by hand and follows the rows of the projectile table: a row takes the
// model placed by its chunk in the file, else the model with the row's own name, else it stays
// empty. Then it loads again with a mission's own file, which replaces the default set altogether.
TEST_F(GlviewLoadTest, ProjectileTemplatesCardsAndFlamesComeFromTheEffectFiles)
{
    kit_prj_archive a;
    kit_wtb_object laser = kit_wtb_box("KLAS400", 50);
    for (kit_wtb_vertex &v : laser.vertices) {
        // The box is made lopsided, from -100 to 300. The length of 400 can then come just from
        // the difference of the two ends, not from doubling the larger one.
        v.z = v.z > 0 ? 300 : -100; // 400 long in z
    }
    uint16_t las = kit_prj_put(a, "POLY", "KLAS400", kit_wtb({laser}, KIT_WTB_DOS));
    kit_prj_put(a, "POLY", "LASER2", kit_wtb({kit_wtb_box("LASER2", 60)}, KIT_WTB_DOS));
    uint16_t card = kit_prj_put(a, "POLY", "KCARD", kit_wtb({card_model("KCARD", 21, 40, true)}, KIT_WTB_DOS));
    uint16_t flame = kit_prj_put(a, "POLY", "KFLAME", kit_wtb({card_model("KFLAME", 9, 30, false)}, KIT_WTB_DOS));
    kit_bwd shots;
    // A model is described by two chunks in a row: the OBJ gives the record and its scale, and the
    // BTHG behind it says which row or card it is for. The order matters, since a BTHG without an
    // OBJ before it has nothing to refer to.
    auto placed = [&](uint16_t poly, int32_t scale, uint16_t kind) {
        kit_obj o = kit_obj_at(0, -1, 0, 0, 0, poly);
        o.scale[0] = o.scale[1] = o.scale[2] = scale;
        shots.chunk("OBJ", kit_obj_payload(o));
        shots.chunk("BTHG", kit_fx_bthg(kind));
    };
    placed(las, 2, 0);
    placed(card, 3, 6);
    // One more than the table of flame cards holds, to see that the last is dropped and not
    // written past the end.
    for (int i = 0; i < 33; i++) {
        placed(flame, 1, 8);
    }
    shots.chunk("BTHG", kit_fx_bthg(4)); // no OBJ before it: unused
    // Two chunk explosions of one model: row 7 takes it, row 8 gives up its copy and loads its own name.
    uint16_t chunk = kit_prj_put(a, "POLY", "KCHUNK", kit_wtb({kit_wtb_box("KCHUNK", 30)}, KIT_WTB_DOS));
    kit_prj_put(a, "POLY", "CHUNKER2",
                kit_wtb({kit_wtb_box("CHUNKER2", 40), kit_wtb_box("C2B", 10)}, KIT_WTB_DOS));
    for (int i = 0; i < 2; i++) {
        shots.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, chunk)));
        shots.chunk("XPLO", kit_fx_xplo(11, 0));
    }
    kit_prj_put(a, "BWD", "KZ7_SHT1", shots.file());
    // A mission's own pool file: a model for row 2 only.
    uint16_t pool_box = kit_prj_put(a, "POLY", "KPOOLBOX", kit_wtb({kit_wtb_box("KPOOLBOX", 20)}, KIT_WTB_DOS));
    kit_bwd pool;
    pool.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, pool_box)));
    pool.chunk("BTHG", kit_fx_bthg(2));
    kit_prj_put(a, "BWD", "KPOOL", pool.file());
    std::string path = dir_ + "/shots.prj";
    ASSERT_TRUE(kit_prj_write(path, a));
    char err[256];
    a_ = prj_open(path.c_str(), err, sizeof err);
    ASSERT_NE(a_, nullptr) << err;

    mech3d_part t[12];
    // The table starts without models. The same table is passed to the second load further down,
    // by then with the models of the first one in it.
    memset(t, 0, sizeof t);
    float scales[12][3];
    load_projectiles_into(a_, t, scales, 0);
    EXPECT_STREQ(t[0].name, "KLAS400") << "row 0 from BTHG kind 0, named as listed";
    // The scale is kept beside the model and not worked into its size: the length of row 0 remains
    // 300 + 100 = 400, although the OBJ asks for twice the size.
    EXPECT_EQ(scales[0][0], 2.0f) << "the OBJ's scale";
    EXPECT_EQ(g_proj_len[0], 400.0f) << "the laser's length in z";
    EXPECT_STREQ(t[1].name, "LASER2");
    EXPECT_GT(t[1].model.count, 0) << "a row without a model in the files loads its own name";
    EXPECT_EQ(g_proj_len[1], 120.0f);
    EXPECT_EQ(scales[1][2], 12.0f) << "laser rows keep (3, 3, 12)";
    EXPECT_EQ(t[3].model.count, 0) << "MISSILE1 is nowhere: empty";
    EXPECT_EQ(scales[4][0], 1.0f);
    EXPECT_EQ(g_card_slot[0][0], 21) << "explosion card 0's slot from its first face";
    // The cards, unlike the projectile rows, are stored with the scale applied. The triangle is 80
    // high, so half of it times 3 is 120, and its third corner at y 80 comes out at 240.
    EXPECT_EQ(g_card_half[0][0], 120.0f) << "(80 - 0) / 2 x the y scale 3";
    EXPECT_EQ(g_card_slot[0][1], 13) << "card 1 keeps its default";
    ASSERT_EQ(g_card_tri_ok[0][0], 1) << "a triangle card";
    EXPECT_EQ(g_card_tri[0][0][2][1], 240.0f) << "the third corner's y, scaled";
    EXPECT_EQ(g_flame_n[0], 32) << "a 33rd flame card is ignored";
    // The flame quad has h 30, so its foot is at x -30 and its top at y 60. Both ends are taken
    // from the edge with u 0 and told apart by v.
    EXPECT_EQ(g_flame_slot[0][0], 9);
    EXPECT_EQ(g_flame_foot[0][0][0], -30.0f) << "the u-0 vertex with v not 0";
    EXPECT_EQ(g_flame_top[0][0][1], 60.0f) << "the u-0 vertex with v 0";
    EXPECT_STREQ(t[7].name, "KCHUNK") << "row 7 from the first type-11 XPLO";
    EXPECT_EQ(t[7].model.count, 1);
    EXPECT_STREQ(t[8].name, "CHUNKER2") << "row 8 repeating row 7 is loaded by its own name";
    EXPECT_EQ(t[8].model.count, 2) << "the CHUNKER2 record's two objects";

    // A mission whose pool names a file of the archive reads that file (and
    // not the default set); rows it does not fill start from their own names again.
    g_pool_n = 2;
    snprintf(g_pool_names[0], sizeof g_pool_names[0], "NOSUCH");
    snprintf(g_pool_names[1], sizeof g_pool_names[1], "KPOOL");
    load_projectiles_into(a_, t, scales, 0);
    g_pool_n = 0;
    EXPECT_STREQ(t[2].name, "KPOOLBOX") << "row 2 from the mission's pool file";
    EXPECT_GT(t[2].model.count, 0);
    EXPECT_STREQ(t[0].name, "LASER1") << "row 0 named again as listed, the default set's KLAS400 not read";
    EXPECT_EQ(t[0].model.count, 0) << "LASER1 is nowhere: empty";
    EXPECT_EQ(g_flame_n[0], 0) << "no flame cards in the pool file";
    // The rows own their models, so the test releases them. Empty rows go through the same call.
    for (mech3d_part &p : t) {
        wtb_free(&p.model);
    }
    // The texture slots cover the ids 0 to 4095. One above and one below the range have to answer
    // null instead of reaching outside the table.
    EXPECT_EQ(fx_texture(4096), nullptr) << "ids above 4095";
    EXPECT_EQ(fx_texture(-1), nullptr);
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
    // The whole target is cleared to blue first; then the scissor limits the second clear to 4 x 2
    // pixels starting at y 2, which is the upper half when y counts from the bottom. The scissor
    // is turned off again before the frame is read.
    rb_clear(blue, 1, 1);
    rb_scissor(1, 0, 2, 4, 2); // the upper half, bottom-left origin
    rb_clear(red, 1, 0);
    rb_scissor(0, 0, 0, 0, 0);
    g_auto_elapsed = 1.0f;
    test_frame(4, 4);
    std::vector<uint8_t> ppm = kit_read_file(path);
    // Everything is shut down before the first check. A failing ASSERT leaves the function at once
    // and would otherwise leave the GPU and SDL running for the tests that follow.
    rb_quit();
    SDL_Quit();
    const size_t head = strlen("P6\n4 4\n255\n");
    ASSERT_EQ(ppm.size(), head + 48) << "a 4 x 4 PPM";
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(head)), "P6\n4 4\n255\n");
    EXPECT_TRUE(ppm[head] == 255 && ppm[head + 1] == 0 && ppm[head + 2] == 0) << "the top row is the red half";
    // The picture has 4 x 4 x 3 = 48 bytes and a pixel takes 3, so the last pixel starts at byte
    // 45.
    size_t last = head + 45;
    EXPECT_TRUE(ppm[last] == 0 && ppm[last + 1] == 0 && ppm[last + 2] == 255) << "the bottom row is blue";
    EXPECT_FALSE(kit_exists(dir_ + "/late.ppm")) << "a shot whose time has not come is not written";
}

// Runs the whole program through run_sim: a game folder from the kit, a small window and a script
// given in environment variables. The tests read what it prints and the files it writes.
class GlviewRunTest : public GlviewTest
{
  protected:
    void SetUp() override
    {
        GlviewTest::SetUp();
        // The run starts SDL and the backend itself; this only asks whether it can.
        std::string why = rb_start();
        // Shut down before the macro looks at the reason, since the macro may leave SetUp here.
        // The run has to start both again from nothing, as it would for a user.
        rb_quit();
        SDL_Quit();
        RB_NEED_GPU(why);
        game_ = kit_game_standard();
        game_.world = true;
        ASSERT_TRUE(kit_game_write(dir_, game_)) << "the kit's game folder";
        prj_ = kit_game_install(dir_) + "/KZ7.PRJ";
        env_.set("KZ7_SIZE", "64x48");
        env_.set("KZ7_INSTALL_DIR", kit_game_install(dir_));
    }
    // The game folder again with a mission that never ends: its one objective
    // is a timer without a limit.
    bool write_endless()
    {
        kit_game_endless(game_);
        return kit_game_write(dir_, game_);
    }
    kit_game game_;
    std::string prj_;
};

// How often `what` occurs in `text`.
int occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

// The script's first number is how long the run lasts and its last part the path of the closing
// screenshot. A scripted run steps by 1/30 s, so 0.5 s are 15 passes, and the simulation's clock
// stands at 33 ms after the first and at 500 ms after the last.
TEST_F(GlviewRunTest, AScriptedMissionRunPrintsItsLinesAndWritesTheResultsAndShots)
{
    std::string shot = dir_ + "/final.ppm", early = dir_ + "/early.ppm";
    env_.set("KZ7_AUTOPILOT", "0.5,0.5,0,0," + shot);
    env_.set("KZ7_PERF", "1");
    env_.set("KZ7_TEST_SIMHASH", "1");
    env_.set("KZ7_STATE_DUMP", "0.2");
    env_.set("KZ7_SHOT", "0.1:" + early);
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "the run ends itself with code 0; stderr:\n" << r.err << "\nstdout:\n" << r.out;
    EXPECT_NE(r.out.find("perf: Vulkan / SDL vulkan driver, drawable 64 x 48\n"), std::string::npos)
        << "the report names the backend on the first present:\n"
        << r.out;
    EXPECT_EQ(occurrences(r.out, "\nSIMHASH "), 15) << "one hash per pass of 1/30 s over 0.5 s:\n" << r.out;
    EXPECT_NE(r.out.find("\nSIMHASH 33 "), std::string::npos) << "the first pass at 33 ms:\n" << r.out;
    // The pass that begins at 0.20 s has already moved the simulation when it dumps its state.
    // Seven steps of 1/30 s are 233 ms, one step more than the 0.20 s of the record's own time.
    EXPECT_NE(r.out.find("\nSTATE at0 t=0.20 now=233 "), std::string::npos) << "the listed dump time:\n" << r.out;
    EXPECT_NE(r.out.find("\nSTATE final t=0.50 now=500 "), std::string::npos) << "the run's end record:\n" << r.out;
    EXPECT_NE(r.out.find("autopilot: 0.5 s, height 0.0 m, at 0,0 heading 0, 0 km/h, armour "), std::string::npos)
        << "the run's end line:\n"
        << r.out;
    std::string install = kit_game_install(dir_);
    EXPECT_NE(r.out.find("results: " + install + "/KZ7MSN.CFG (Mission successful)\n"), std::string::npos)
        << "the start objective is done at once:\n"
        << r.out;
    EXPECT_EQ(kit_read_file(install + "/KZ7MSN.CFG").size(), 2516u) << "the mission results";
    EXPECT_EQ(kit_read_file(install + "/KZ7CAR.CFG").size(), 80u) << "the career results";
    const std::string head = "P6\n64 48\n255\n";
    for (const std::string &path : {early, shot}) {
        std::vector<uint8_t> ppm = kit_read_file(path);
        ASSERT_EQ(ppm.size(), head.size() + 64 * 48 * 3) << path << " at the window's size";
        EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(head.size())), head);
    }
    EXPECT_EQ(SDL_WasInit(0), 0u) << "SDL quit at the end";
}

// The script leaves out the picture on the screen, yet the canvas is still built when a dump is
// asked for. The second run shows the difference to the variable that turns the picture off: then
// there is nothing to dump, and the program says so and goes on.
TEST_F(GlviewRunTest, AScriptedRunSkipsTheLaunchPictureButDumpsItsCanvas)
{
    game_.launch = true;
    ASSERT_TRUE(kit_game_write(dir_, game_));
    std::string dump = dir_ + "/drop.ppm";
    env_.set("KZ7_CD_DIR", dir_ + "/cd");
    env_.set("KZ7_DUMP_DROP", dump);
    env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + dir_ + "/end.ppm");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    std::vector<uint8_t> ppm = kit_read_file(dump);
    const std::string head = "P6\n640 480\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 640 * 480 * 3) << "the canvas of the mission's picture KGAMSUP6.SHP";
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(head.size())), head);
    std::vector<uint8_t> pic = kit_launch_standard_picture();
    std::vector<uint32_t> canvas(640 * 480);
    ASSERT_EQ(drop_canvas(pic.data(), pic.size(), canvas.data()), 0);
    size_t wrong = 0;
    for (size_t i = 0; i < canvas.size(); i++) {
        const uint8_t *p = ppm.data() + head.size() + 3 * i;
        // Red is the lowest byte of a canvas value, green the next and blue the third. The
        // differing pixels are counted, so a failure tells how much of the picture is wrong.
        wrong += p[0] != (canvas[i] & 255) || p[1] != (canvas[i] >> 8 & 255) || p[2] != (canvas[i] >> 16 & 255);
    }
    EXPECT_EQ(wrong, 0u) << "the dump is the canvas, upright";

    env_.set("KZ7_NO_LOADING", "1");
    // The file of the first run has to go, or the check that no file is written would find the old
    // one.
    kit_rmtree(dump);
    r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    EXPECT_FALSE(kit_exists(dump)) << "KZ7_NO_LOADING builds no picture";
    EXPECT_NE(r.err.find("launch: no picture to dump\n"), std::string::npos) << r.err;
}

// The objective of this mission never completes, so it is the end of the script that stops the
// run. The results are written all the same, at their usual size, but say that the mission was
// left.
TEST_F(GlviewRunTest, AMissionWhoseScriptEndsFirstIsLeftEarly)
{
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_AUTOPILOT", "0.2,0,0,0," + dir_ + "/end.ppm");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    EXPECT_NE(r.out.find("results: " + kit_game_install(dir_) + "/KZ7MSN.CFG (left early)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(kit_read_file(kit_game_install(dir_) + "/KZ7MSN.CFG").size(), 2516u);
}

// A results file is written to a temporary copy beside it, so a folder with the copy's name makes
// the write fail. The two cases show the order: when the career record fails, the mission results
// are not written either; when the mission results fail, the new career record is already in
// place.
TEST_F(GlviewRunTest, AResultsFileThatCannotBeWrittenLeavesNoCareerToCreditAgainAndExits1)
{
    // A directory in the place of a file's temporary copy blocks its write.
    const std::string install = kit_game_install(dir_);
    const struct {
        const char *blocked;
        bool career_left, mission_left;
    } cases[] = {{"KZ7CAR.CFG", false, false}, {"KZ7MSN.CFG", true, false}};
    env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + dir_ + "/end.ppm");
    for (const auto &c : cases) {
        const std::string car = install + "/KZ7CAR.CFG", tmp = install + "/" + c.blocked + ".tmp";
        remove((install + "/KZ7MSN.CFG").c_str());
        // The planted record has the size of a real one, 80 bytes. Whether it is the old or the
        // new one is therefore decided by its contents below, not by its length.
        kit_write_file(car, std::vector<uint8_t>(80, 5)); // an old mission's career record
        kit_mkdirs(tmp);
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        kit_rmtree(tmp);
        EXPECT_EQ(r.rc, 1) << c.blocked << ": the exit code says the results are missing; stderr:\n" << r.err;
        EXPECT_EQ(occurrences(r.err, "results: cannot write " + install + "/" + c.blocked + "\n"), 1)
            << c.blocked << ": one line names the file:\n"
            << r.err;
        EXPECT_EQ(r.out.find("results: "), std::string::npos) << c.blocked << ": no results line:\n" << r.out;
        EXPECT_EQ(kit_exists(car), c.career_left) << c.blocked << ": the stale career record is removed";
        if (c.career_left) {
            EXPECT_NE(kit_read_file(car), std::vector<uint8_t>(80, 5))
                << "the new career record replaced the old one";
        }
        EXPECT_FALSE(kit_exists(install + "/KZ7MSN.CFG")) << c.blocked;
    }
}

// One of the AI tables is cut short in the archive. The program names the damaged record and flies
// the mission without it, so a single bad table costs neither the start nor the results.
TEST_F(GlviewRunTest, DamagedAiTablesRunTheMission)
{
    env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + dir_ + "/end.ppm");
    kit_game damaged = game_;
    damaged.ait[6].cut = 5;
    ASSERT_TRUE(kit_game_write(dir_, damaged));
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    EXPECT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    EXPECT_NE(r.err.find("AIT record LDESTROY is damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("results: "), std::string::npos) << "the mission ran:\n" << r.out;
}

// A player loadout that does not exist and no MECH list to fall back on: the simulation refuses the mission.
// The world is still shown, without a player; Esc leaves, the run ends normally and nothing is scored.
TEST_F(GlviewRunTest, ASimulationThatCannotStartShowsTheWorldUntilEscAndWritesNoResults)
{
    game_ = kit_game_world(); // the ground, buildings and the scene's palette on screen
    game_.player_variant = "kz99xyz";
    kit_prj_archive a = kit_game_archive(game_);
    // Takes the list of mechs out of the archive, so that the unknown loadout has nothing to be
    // replaced by. The loop stops right after the erase, because the positions behind it have
    // shifted.
    for (size_t t = 0; t < a.types.size(); t++) {
        if (a.types[t].tag == "MTAB") {
            a.types.erase(a.types.begin() + static_cast<long>(t));
            break;
        }
    }
    ASSERT_TRUE(kit_game_write(dir_, game_, &a));
    const std::string install = kit_game_install(dir_);
    // Results that were there before the run would make the checks for missing files fail, or hide
    // that the run wrote some.
    remove((install + "/KZ7MSN.CFG").c_str());
    remove((install + "/KZ7CAR.CFG").c_str());
    // A script of 0.5 s: it ends with its screenshot of the world, drawn without a player.
    const std::string shot = dir_ + "/world.ppm";
    env_.set("KZ7_AUTOPILOT", "0.5,1,0,1," + shot);
    env_.set("KZ7_TEST_SIMHASH", "1");
    env_.set("KZ7_STATE_DUMP", "0.3");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    EXPECT_EQ(r.rc, 0) << "the loop ends normally; stderr:\n" << r.err;
    EXPECT_NE(r.err.find("mission KGAMSCN1: the simulation cannot start"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("autopilot: 0.5 s"), std::string::npos) << "the frame loop ran its script:\n" << r.out;
    EXPECT_EQ(r.out.find("SIMHASH"), std::string::npos) << "no simulation to hash:\n" << r.out;
    EXPECT_EQ(r.out.find("STATE"), std::string::npos) << "no simulation to dump:\n" << r.out;
    EXPECT_EQ(r.out.find("results:"), std::string::npos) << "nothing scored:\n" << r.out;
    EXPECT_FALSE(kit_exists(install + "/KZ7MSN.CFG")) << "no mission results";
    EXPECT_FALSE(kit_exists(install + "/KZ7CAR.CFG")) << "no career results";
    const std::vector<uint8_t> ppm = kit_read_file(shot);
    ASSERT_GT(ppm.size(), 64u * 48 * 3) << "the script's screenshot";
    // The size of the header is found by taking the pixels off the end of the file. Each byte is
    // then compared with the same colour channel of the first pixel, and one difference is enough
    // to show that the picture is more than a plain colour.
    const size_t head = ppm.size() - 64 * 48 * 3;
    bool varied = false;
    for (size_t i = head + 3; i < ppm.size() && !varied; i++) {
        varied = ppm[i] != ppm[head + (i - head) % 3];
    }
    EXPECT_TRUE(varied) << "the world is shown, not one flat colour";

    // A script that would run for 60 s; Esc at 1 s leaves at once.
    env_.set("KZ7_AUTOPILOT", "60,1,0,1," + dir_ + "/end.ppm");
    env_.set("KZ7_KEYS", "1:esc");
    r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    EXPECT_EQ(r.rc, 0) << "Esc ends the loop normally; stderr:\n" << r.err;
    EXPECT_EQ(r.out.find("autopilot:"), std::string::npos) << "Esc ended the run before its script:\n" << r.out;
    EXPECT_FALSE(kit_exists(dir_ + "/end.ppm")) << "the script never reached its end";
    EXPECT_EQ(r.out.find("results:"), std::string::npos) << "nothing scored:\n" << r.out;
    EXPECT_FALSE(kit_exists(install + "/KZ7MSN.CFG")) << "no mission results";
    EXPECT_FALSE(kit_exists(install + "/KZ7CAR.CFG")) << "no career results";
}

// The elapsed time of the first STATE record tagged `tag`, -1 none.
float state_time(const std::string &out, const std::string &tag)
{
    size_t at = out.find("STATE " + tag + " t=");
    return at == std::string::npos ? -1.0f : std::strtof(out.c_str() + at + 9 + tag.size(), nullptr);
}

// Three runs of the same mission. The first gives the time at which the simulation declares the
// end, the second shows that the dos look without its fade ends on the same pass, and the third
// that the fade adds its own length: 1,290 ms fill 13 steps of 100 ms.
TEST_F(GlviewRunTest, TheMissionEndsAfterItsFadeInTheDosLookAndAtOnceInTheQuorvaneLook)
{
    // The start objective wins the mission at once; the simulation declares it
    // over about 20 s later.
    env_.set("KZ7_AUTOPILOT", "40,0,0,0," + dir_ + "/never.ppm");
    env_.set("KZ7_TEST_FPS", "10"); // steps of 100 ms keep the 24 s short
    // Later than the script's 40 s, so no timed dump comes due and the end record is what remains
    // to be read.
    env_.set("KZ7_STATE_DUMP", "50");
    const struct {
        const char *look;
        bool no_fade;
    } cases[] = {{"quorvane", false}, {"dos", true}, {"dos", false}};
    float over[3];
    for (int i = 0; i < 3; i++) {
        if (cases[i].no_fade) {
            kit_setenv("KZ7_NO_EXIT_FADE", "1");
        }
        SimRun r = run_sim({"--sim", prj_, prj_, cases[i].look, "@", "KGAM"});
        kit_unsetenv("KZ7_NO_EXIT_FADE");
        ASSERT_EQ(r.rc, 0) << cases[i].look << ", stderr:\n" << r.err;
        over[i] = state_time(r.out, "over");
        EXPECT_GT(over[i], 0.0f) << "the end record:\n" << lines_of(r.out, "STATE");
        EXPECT_EQ(r.out.find("autopilot:"), std::string::npos) << "the mission ended before the script";
        EXPECT_EQ(occurrences(r.out, "results: "), 1) << r.out;
        EXPECT_NE(r.out.find("(Mission successful)\n"), std::string::npos) << r.out;
        EXPECT_FALSE(kit_exists(dir_ + "/never.ppm"));
    }
    EXPECT_EQ(over[1], over[0]) << "without the fade the dos look ends on the pass with the over flag";
    EXPECT_NEAR(over[2] - over[0], 1.3f, 0.05f) << "the dos look fades 1,290 ms first: 13 steps of 100 ms";
}

// The exit code 42 tells the caller that the player wants to leave the program and not just the
// mission. It takes precedence over the code 1 for results that cannot be written, as the second
// run shows, although the error line is still printed.
TEST_F(GlviewRunTest, FleeingToWindowsGives42AndWritesTheResultsOnce)
{
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_AUTOPILOT", "2,0,0,0," + dir_ + "/never.ppm");
    // The menu, its fifth item ("Flee to Windows"), then the confirmation.
    env_.set("KZ7_KEYS", "0.1:esc,0.2:5,0.3:enter");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    EXPECT_EQ(r.rc, 42) << "stderr:\n" << r.err << "\nstdout:\n" << r.out;
    EXPECT_EQ(occurrences(r.out, "results: "), 1) << r.out;
    EXPECT_EQ(r.out.find("autopilot:"), std::string::npos) << "the loop ended before the script";
    EXPECT_EQ(kit_read_file(kit_game_install(dir_) + "/KZ7MSN.CFG").size(), 2516u);
    EXPECT_EQ(kit_read_file(kit_game_install(dir_) + "/KZ7CAR.CFG").size(), 80u);

    // Results that cannot be written are told, and the program still ends the game with 42.
    const std::string blocked = kit_game_install(dir_) + "/KZ7MSN.CFG";
    remove(blocked.c_str());
    kit_mkdirs(blocked + ".tmp");
    r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    kit_rmtree(blocked + ".tmp");
    EXPECT_EQ(r.rc, 42) << "fleeing ends the program even without results; stderr:\n" << r.err;
    EXPECT_EQ(occurrences(r.err, "results: cannot write " + blocked + "\n"), 1) << r.err;
    EXPECT_FALSE(kit_exists(blocked));
}

// Each key is framed by two dumps of the state, so a wrong field can be traced to the key that
// should have changed it. The steps build on each other: u opens the command computer and closes
// it, Esc closes it as well, and with nothing open Esc brings up the menu.
TEST_F(GlviewRunTest, KeyCommandsChangeTheStateFieldsTheyName)
{
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_AUTOPILOT", "2.2,0,0,0," + dir_ + "/never.ppm,1"); // in the cockpit
    // Each key at a tenth past a dump of the state before it and one after it.
    struct Step {
        const char *key, *field, *before, *after;
    };
    const Step steps[] = {
        {"f2", "radar_mode", "1", "2"},   {"f11", "hud_off", "0", "1"},    {"f7", "vport", "0", "1"},
        {"f4", "tgtdisp", "1", "2"},      {"c", "camode", "0", "1"},       {"f3", "satmap", "0", "1"},
        {"x", "sat_i", "0", "1"},         {"a", "autopilot", "0", "1"},    {"u", "cc", "-1", "100"},
        {"u", "cc", "100", "-1"},         {"u", "cc", "-1", "100"},        {"esc", "cc", "100", "-1"},
        {"s", "shut", "0", "1"},          {"esc", "menu", "0", "1"},
    };
    std::string keys, dumps;
    int n = 0;
    // Step n has its dumps at 0.15 n + 0.05 and 0.15 n + 0.15 and its key halfway between them.
    // For step 2 that is 0.35, 0.40 and 0.45. Dump 2 n is therefore the state before the key and
    // dump 2 n + 1 the one after it.
    for (const Step &st : steps) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s%.2f:%s", n ? "," : "", 0.15 * n + 0.1, st.key);
        keys += buf;
        snprintf(buf, sizeof buf, "%s%.2f,%.2f", n ? "," : "", 0.15 * n + 0.05, 0.15 * n + 0.15);
        dumps += buf;
        n++;
    }
    env_.set("KZ7_KEYS", keys);
    env_.set("KZ7_STATE_DUMP", dumps);
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err << "\nstdout:\n" << r.out;
    for (int i = 0; i < n; i++) {
        const Step &st = steps[i];
        EXPECT_EQ(state_text(r.out, "at" + std::to_string(2 * i), st.field), st.before)
            << st.key << ": " << st.field << " before\n" << r.out;
        EXPECT_EQ(state_text(r.out, "at" + std::to_string(2 * i + 1), st.field), st.after)
            << st.key << ": " << st.field << " after";
    }
    EXPECT_NE(r.out.find("MSGV now="), std::string::npos) << "the voiced messages are listed";
    EXPECT_NE(r.out.find(" voice=67 Satellite link established.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" voice=14 Shutting down.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MSG now="), std::string::npos) << "a voice that cannot be heard shows its line";
}

// The value of `field` in every STATE record, in order, each followed by a blank.
std::string state_field(const std::string &out, const std::string &field)
{
    std::string got;
    for (size_t at = out.find("STATE "); at != std::string::npos; at = out.find("STATE ", at + 1)) {
        size_t m = out.find(" " + field + "=", at), end = out.find('\n', at);
        if (m < end) {
            size_t v = m + field.size() + 2;
            got += out.substr(v, out.find(' ', v) - v) + " ";
        }
    }
    return got;
}

// The little-endian 32-bit words of a file.
std::vector<int32_t> words_of(const std::vector<uint8_t> &b)
{
    std::vector<int32_t> w;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        w.push_back(static_cast<int32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24));
    }
    return w;
}

// There is no sound options file at first, so accepting the audio page has to create a complete
// one. The second run then starts from that file and changes two fields of another page, and
// everything else in it has to survive.
TEST_F(GlviewRunTest, TheMenusAudioAndCombatPagesPatchAMissingSoundOptionsFile)
{
    game_.write_snd = false;
    game_.menu = true;
    ASSERT_TRUE(write_endless());
    std::string snd = kit_game_install(dir_) + "/KZ7SND.CFG";
    kit_rmtree(snd);
    env_.set("KZ7_AUTOPILOT", "1.2,0,0,0," + dir_ + "/end.ppm");
    env_.set("KZ7_STATE_DUMP", "0.15,0.35,0.75,0.95");
    // The menu, "Audio Ctrl", Music one step down, Sound Effects two steps down, accept, close.
    env_.set("KZ7_KEYS", "0.1:esc,0.2:3,0.3:left,0.4:down,0.5:left,0.6:left,0.7:0,0.9:esc");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    // The four dumps and the end record give five values. They follow the keys: the menu opened at
    // 0.1, the audio page at 0.2, the accept at 0.7 and the close at 0.9.
    EXPECT_EQ(state_field(r.out, "menu"), "1 2 1 0 0 ") << "main page, audio page, main page, closed, the end"
                                                         << lines_of(r.out, "STATE");
    // The defaults every reader assumes: full volumes, the five switches on, transitions on.
    std::vector<int32_t> audio = {0, 65536, 65536, 65536, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
    audio[1] = 65536 - 2 * 6554; // effects
    audio[3] = 65536 - 6554;     // music
    EXPECT_EQ(words_of(kit_read_file(snd)), audio)
        << "a new file of the full 64 bytes: effects at 4, voice at 8, music at 12, the defaults elsewhere";

    // The file as it is now sets the detail switches at start-up: every one reads on (textures, high).
    env_.set("KZ7_STATE_DUMP", "0.95");
    // The menu, "Combat Variables", "Object textmaps" and "Object density" stepped, accept, close.
    env_.set("KZ7_KEYS", "0.1:esc,0.2:4,0.3:1,0.4:4,0.7:0,0.9:esc");
    r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    std::vector<int32_t> combat = audio;
    combat[5] = 0; // object textmaps stepped from on to off
    combat[8] = 0; // object density stepped from high to low
    EXPECT_EQ(words_of(kit_read_file(snd)), combat) << "the combat fields at 20..36 patched, the volumes kept";
    EXPECT_EQ(state_field(r.out, "menu"), "0 0 ") << "closed again" << lines_of(r.out, "STATE");
}

// The new contents go to a temporary copy first and replace the file after that. When the copy
// cannot be written, the old file is still whole. The second attempt, with the way free, shows
// that the failure leaves nothing behind that blocks later writes.
TEST_F(GlviewTest, APatchThatCannotBeWrittenLeavesTheOldFileAndSaysSo)
{
    env_.set("KZ7_INSTALL_DIR", dir_);
    const std::string snd = dir_ + "/KZ7SND.CFG";
    const std::vector<uint8_t> old(64, 3);
    ASSERT_TRUE(kit_write_file(snd, old));
    kit_mkdirs(snd + ".tmp"); // a directory in the place of the temporary copy
    const int off[1] = {12};
    const int32_t val[1] = {0};
    testing::internal::CaptureStderr();
    mm_write_cfg(off, val, 1);
    std::string err = testing::internal::GetCapturedStderr();
    kit_rmtree(snd + ".tmp");
    EXPECT_EQ(err, "menu: cannot write " + snd + "\n") << "one line names the file";
    EXPECT_EQ(kit_read_file(snd), old) << "the old file whole";
    testing::internal::CaptureStderr();
    mm_write_cfg(off, val, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(words_of(kit_read_file(snd))[3], 0) << "written once the way is free";
}

// The in-mission menu's keys, one table of presses for the pages they walk.
TEST_F(GlviewTest, MenuKeysWalkNumberAndSkipAsTheirPagesSay)
{
    const SDL_Keymod none = SDL_KMOD_NONE, shift = SDL_KMOD_LSHIFT;
    const struct {
        SDL_Keycode key;
        SDL_Keymod mod;
        int page, sel;
        const char *what;
    } presses[] = {
        {SDLK_1, none, 1, 1, "1 opens ABORT MISSION on its confirmation past the label"},
        {SDLK_0, none, 1, 1, "the abort page has no accept: 0 does nothing"},
        {SDLK_ESCAPE, none, 0, 0, "Esc goes back one level"},
        {SDLK_5, none, 5, 1, "5 opens FLEE TO WINDOWS"},
        {SDLK_ESCAPE, none, 0, 0, "back on the main page"},
        {SDLK_KP_2, none, 6, 0, "keypad 2 opens the dos look's graphics page"},
        {SDLK_DOWN, none, 6, 1, "Textured Ground"},
        {SDLK_DOWN, none, 6, 2, "Renderer"},
        {SDLK_DOWN, none, 6, 4, "past Textures to HUD layout"},
        {SDLK_UP, none, 6, 2, "back past Textures"},
        {SDLK_TAB, none, 6, 4, "Tab moves down"},
        {SDLK_TAB, shift, 6, 2, "Shift+Tab moves up"},
        {SDLK_4, none, 6, 2, "Textures' number selects nothing"},
        {SDLK_UP, none, 6, 1, "up"},
        {SDLK_UP, none, 6, 0, "DOS shading"},
        {SDLK_UP, none, 6, 5, "up from the first item wraps to the accept"},
        {SDLK_DOWN, none, 6, 0, "and down wraps to the first"},
        {SDLK_ESCAPE, none, 0, 0, "back"},
        {SDLK_KP_0, none, -1, 0, "keypad 0 is the main page's accept: the menu closes"},
    };
    mm_open();
    ASSERT_EQ(mm_page_shown(), 0);
    for (const auto &p : presses) {
        mm_key(p.key, p.mod);
        EXPECT_EQ(mm_page_shown(), p.page) << p.what;
        EXPECT_EQ(mm_selected(), p.sel) << p.what;
    }
    EXPECT_EQ(mm_value(3), 0) << "Textures never changes";

    // The flee page's confirmation by its number asks the loop to end the program.
    mm_open();
    mm_key(SDLK_5, SDL_KMOD_NONE);
    mm_key(SDLK_1, SDL_KMOD_NONE);
    EXPECT_EQ(mm_page_shown(), -1) << "a confirm closes every level";
    EXPECT_EQ(g_mm_quit, 1);
}

// The switch of the look is asked for on the accept, and the loop of the program carries it out.
// What counts is the value at that moment against the one loaded: six steps through a list of two
// end where they began, so no switch is asked for, while a single step asks for look 1.
TEST_F(GlviewTest, MenuRendererCyclesItsLooksAndAsksOnlyForAChangedOne)
{
    // Without a Quorvane folder the list holds the dos and enhanced looks; the dos look is current.
    mm_open();
    mm_key(SDLK_2, SDL_KMOD_NONE);
    ASSERT_EQ(mm_page_shown(), 6);
    const struct {
        SDL_Keycode key;
        int value;
        const char *renderer;
    } steps[] = {
        {SDLK_3, 1, "Enhanced"}, // its number selects it and steps it
        {SDLK_RIGHT, 0, "DOS"},  // round the list
        {SDLK_LEFT, 1, "Enhanced"},  {SDLK_LEFT, 0, "DOS"},
        {SDLK_SPACE, 1, "Enhanced"}, {SDLK_SPACE, 0, "DOS"},
    };
    for (const auto &st : steps) {
        mm_key(st.key, SDL_KMOD_NONE);
        EXPECT_EQ(mm_selected(), 2) << st.renderer;
        EXPECT_EQ(mm_value(2), st.value) << st.renderer;
        EXPECT_STREQ(mm_value_text(2), st.renderer);
        EXPECT_STREQ(mm_value_text(3), "Original") << "Textures follows the renderer";
    }
    mm_key(SDLK_0, SDL_KMOD_NONE);
    EXPECT_EQ(mm_page_shown(), 0) << "accepted";
    EXPECT_EQ(g_mm_vkr_req, -1) << "the renderer went round to its loaded look: no switch";
    mm_key(SDLK_2, SDL_KMOD_NONE);
    EXPECT_EQ(mm_value(2), 0) << "loaded again from the current look";
    mm_key(SDLK_3, SDL_KMOD_NONE);
    mm_key(SDLK_0, SDL_KMOD_NONE);
    EXPECT_EQ(g_mm_vkr_req, 1) << "the enhanced look asked for";
}

// Ten steps of 6554 are 65,540, four more than the range. Nine steps down leave 6,550 and the
// tenth would give -4, which becomes 0; upward the tenth stops at 65536. The values passed on the
// way down are thus not the ones passed on the way up.
TEST_F(GlviewTest, MenuSlidersClampAndEscOnTheAudioPageRestoresTheVolumes)
{
    mm_open();
    mm_key(SDLK_3, SDL_KMOD_NONE);
    ASSERT_EQ(mm_page_shown(), 3);
    EXPECT_EQ(mm_value(4), 65536) << "full without a sound options file";
    mm_key(SDLK_RIGHT, SDL_KMOD_NONE);
    EXPECT_EQ(mm_value(4), 65536) << "full stepped right stays full";
    for (int i = 1; i <= 10; i++) {
        mm_key(SDLK_LEFT, SDL_KMOD_NONE);
        EXPECT_EQ(mm_value(4), std::max(0, 65536 - i * 6554)) << i << " steps left";
    }
    mm_key(SDLK_LEFT, SDL_KMOD_NONE);
    EXPECT_EQ(mm_value(4), 0) << "empty stepped left stays empty";
    for (int i = 1; i <= 10; i++) {
        mm_key(SDLK_RIGHT, SDL_KMOD_NONE);
        EXPECT_EQ(mm_value(4), std::min(65536, i * 6554)) << i << " steps right from 0";
    }
    mm_key(SDLK_3, SDL_KMOD_NONE);
    EXPECT_EQ(mm_selected(), 2) << "Voice by its number";
    for (int i = 0; i < 10; i++) {
        mm_key(SDLK_LEFT, SDL_KMOD_NONE);
    }
    EXPECT_EQ(mm_value(6), 0);
    // A slider is heard while it is moved, before anything is accepted. Leaving the page with Esc
    // therefore has to undo what was already put into effect, and not just forget the values of
    // the page.
    EXPECT_EQ(g_voice_off, 1) << "the listener hears a slider before it is accepted";
    mm_key(SDLK_ESCAPE, SDL_KMOD_NONE);
    EXPECT_EQ(mm_page_shown(), 0);
    EXPECT_EQ(g_voice_off, 0) << "Esc puts the committed volumes back";
    mm_key(SDLK_3, SDL_KMOD_NONE);
    EXPECT_EQ(mm_value(6), 65536) << "the page loads the committed voice volume";
}

// The colour of window pixel (x, y) of a binary PPM of width w, or {} outside it.
std::vector<int> ppm_pixel(const std::vector<uint8_t> &ppm, int w, int h, int x, int y)
{
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // For a negative coordinate this position is meaningless, but it is not used before the bounds
    // have been checked.
    const size_t at =
        head.size() + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    if (ppm.size() != head.size() + static_cast<size_t>(w) * static_cast<size_t>(h) * 3 || x < 0 || y < 0 ||
        x >= w || y >= h) {
        return {};
    }
    return {ppm[at], ppm[at + 1], ppm[at + 2]};
}

// Whether some pixel within `r` pixels of (x, y) (a square) has the colour: text of the kit's font, whose
// glyphs are letters, inks only some pixels of its cells.
bool ppm_near(const std::vector<uint8_t> &ppm, int w, int h, int x, int y, int r, const std::vector<int> &rgb)
{
    for (int j = y - r; j <= y + r; j++) {
        for (int i = x - r; i <= x + r; i++) {
            if (ppm_pixel(ppm, w, h, i, j) == rgb) {
                return true;
            }
        }
    }
    return false;
}

// Looks at chosen points of the drawn menu instead of comparing a whole picture, so a failure
// names the element that is wrong. The points are given in the menu's own 640 x 480 space and
// scaled to each window.
TEST_F(GlviewRunTest, AScreenshotOfTheMenuPanelOnTheAudioPage)
{
    game_.menu = true;
    ASSERT_TRUE(write_endless());
    // Points of the 640 x 480 menu space, their colours, and the shots they are checked in (below). The
    // kit's font is the one of windows near 640 x 480: the other two show the menu without text.
    // TEXT: a glyph's ink within 4 pixels of the point.
    enum { W640 = 1, W1280 = 2, R320 = 4, ALL = 7, TEXT = 8 };
    struct Point {
        const char *what;
        float x, y;
        uint8_t r, g, b;
        int in;
    };
    const Point points[] = {
        {"the panel sprite's dark fill at 160, 78", 170, 90, 16, 24, 40, ALL},
        {"the title's gold underline at 122.5", 190, 122.5f, 121, 97, 0, W640},
        {"the selected \"Music\" label in red", 200, 171, 211, 0, 0, W640 | TEXT},
        {"its number 1 at x 180 in red", 182, 171, 211, 0, 0, W640 | TEXT},
        {"the \"Voice\" label in grey", 200, 243, 170, 170, 170, W640 | TEXT},
        {"the accept row's 0 at y 348.75 in grey", 182, 351, 170, 170, 170, W640 | TEXT},
        {"the music slider's left end", 388, 170, 255, 255, 0, W640 | W1280},
        {"the music bar", 400, 170, 0, 162, 0, ALL},
        {"the music knob a tenth left of the bar's end", 425, 171, 255, 255, 255, W640 | W1280},
        {"the music slider's right end", 430.6f, 170, 255, 255, 0, W640 | W1280},
        {"the voice bar", 400, 243, 0, 162, 0, ALL},
        {"the voice bar where the music knob stands", 425, 243, 0, 162, 0, W640 | W1280},
        {"the voice knob at the bar's end", 429, 243, 255, 255, 255, W640 | W1280},
        {"the panel between the rows", 300, 300, 16, 24, 40, ALL},
        {"outside the menu", 500, 300, 0, 0, 0, ALL},
    };
    // A window at the size of the menu space, one twice as large, and the low-resolution
    // frame of 320 x 200 stretched over a 640 x 480 window (the menu stretched with it).
    const struct {
        const char *size, *render;
        int w, h;
        float scale;
        int shot;
    } sizes[] = {{"640x480", nullptr, 640, 480, 1, W640},
                 {"1280x960", nullptr, 1280, 960, 2, W1280},
                 {"640x480", "320x200", 640, 480, 1, R320}};
    env_.set("KZ7_NO_STARTUP", "1"); // the panel without the start fade-in over it
    // The audio page with the music one step below full.
    env_.set("KZ7_KEYS", "0.1:esc,0.2:3,0.3:left");
    for (const auto &sz : sizes) {
        const std::string tag = std::string(sz.size) + (sz.render ? std::string(" render ") + sz.render : "");
        env_.set("KZ7_SIZE", sz.size);
        if (sz.render) {
            env_.set("KZ7_RENDER", sz.render);
        } else {
            kit_unsetenv("KZ7_RENDER");
        }
        std::string shot = dir_ + "/menu.ppm";
        // The path is the same for all three sizes. Without the removal, a run that takes no shot
        // would be judged by the picture of the run before.
        remove(shot.c_str());
        env_.set("KZ7_AUTOPILOT", "0.6,0,0,0," + dir_ + "/end.ppm");
        env_.set("KZ7_SHOT", "0.5:" + shot);
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        ASSERT_EQ(r.rc, 0) << tag << ": stderr:\n" << r.err;
        std::vector<uint8_t> ppm = kit_read_file(shot);
        ASSERT_FALSE(ppm_pixel(ppm, sz.w, sz.h, 0, 0).empty())
            << tag << ": a " << sz.w << "x" << sz.h << " shot";
        for (const Point &c : points) {
            if (!(c.in & sz.shot)) {
                continue;
            }
            const int x = static_cast<int>(c.x * sz.scale), y = static_cast<int>(c.y * sz.scale);
            if (c.in & TEXT) {
                EXPECT_TRUE(ppm_near(ppm, sz.w, sz.h, x, y, 4, {c.r, c.g, c.b}))
                    << tag << ": " << c.what << " near " << x << "," << y;
                continue;
            }
            EXPECT_EQ(ppm_pixel(ppm, sz.w, sz.h, x, y), std::vector<int>({c.r, c.g, c.b}))
                << tag << ": " << c.what << " at " << x << "," << y;
        }
    }
}

TEST_F(GlviewRunTest, MessageLinesKeepTheirTextUnderTheOpenMenu)
{
    game_.menu = true;
    game_.hud = true;
    ASSERT_TRUE(write_endless());
    // The voice off: a radio message shows as text.
    std::vector<uint8_t> snd(64, 0);
    for (int off : {4, 12}) {
        snd[off + 2] = 1; // 65536
    }
    for (int off : {20, 24, 28, 32, 36, 60}) {
        snd[off] = 1;
    }
    ASSERT_TRUE(kit_write_file(kit_game_install(dir_) + "/KZ7SND.CFG", snd));
    env_.set("KZ7_SIZE", "640x480");
    env_.set("KZ7_NO_STARTUP", "1");
    const std::string shot = dir_ + "/msg.ppm";
    env_.set("KZ7_AUTOPILOT", "0.6,0,0,0," + dir_ + "/end.ppm,1"); // in the cockpit
    env_.set("KZ7_SHOT", "0.5:" + shot);
    // Shut down ("Shutting down." on the upper line), then the menu on its audio page.
    env_.set("KZ7_KEYS", "0.1:s,0.3:esc,0.4:3");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    std::vector<uint8_t> ppm = kit_read_file(shot);
    // A pixel of the bar at its upper edge, clear of the text, gives the colour to compare with.
    // Ink is then whatever differs from it in the area where the message begins.
    const std::vector<int> bar = ppm_pixel(ppm, 640, 480, 20, 2);
    ASSERT_FALSE(bar.empty()) << "a 640x480 shot";
    EXPECT_NE(bar, std::vector<int>({0, 0, 0})) << "the message bar is drawn";
    bool ink = false;
    for (int x = 8; x < 60; x++) {
        for (int y = 4; y < 14; y++) {
            ink = ink || ppm_pixel(ppm, 640, 480, x, y) != bar;
        }
    }
    EXPECT_TRUE(ink) << "the message's text over its bar";
    EXPECT_EQ(ppm_pixel(ppm, 640, 480, 4, 8), bar) << "the bar left of the text";
    EXPECT_TRUE(ppm_near(ppm, 640, 480, 196, 171, 4, {211, 0, 0})) << "the menu's selected row";
}

// The message bar's glyphs in a screenshot: the bar's fill is the colour left of the text (x 4 on the
// middle of the bar, inside its frame), its inside the rows down from the top that have that colour there;
// every run of columns with a pixel of another colour inside is one glyph, kept as the mask of those
// pixels, column by column (`rows` a column). Adjacent letters whose ink touches make one run, which only lowers the count of shapes.
std::vector<std::vector<bool>> message_glyphs(const std::vector<uint8_t> &ppm, int w, int h, size_t *rows)
{
    std::vector<std::vector<bool>> glyphs;
    int top = 1;
    // Half the height of the bar, which grows with the window: 8 at 480 lines and 18 at 1080.
    const int mid = h / 60;
    const std::vector<int> fill = ppm_pixel(ppm, w, h, 4, mid);
    while (top < mid && ppm_pixel(ppm, w, h, 4, top) != fill) {
        top++;
    }
    int bottom = mid;
    while (bottom + 1 < h && ppm_pixel(ppm, w, h, 4, bottom + 1) == fill) {
        bottom++;
    }
    *rows = static_cast<size_t>(bottom - top + 1);
    std::vector<bool> cur;
    // The text is expected in the left half of the window. A glyph is stored when the empty column
    // after it is met, so one that touched the middle of the window would be dropped.
    for (int x = 5; x < w / 2; x++) {
        std::vector<bool> col;
        bool any = false;
        for (int y = top; y <= bottom; y++) {
            const bool ink = ppm_pixel(ppm, w, h, x, y) != fill;
            col.push_back(ink);
            any = any || ink;
        }
        if (any) {
            cur.insert(cur.end(), col.begin(), col.end());
        } else if (!cur.empty()) {
            glyphs.push_back(cur);
            cur.clear();
        }
    }
    return glyphs;
}

// The newcomer's game folder (the one scripts/run writes) flies a scripted mission whose message bar shows
// a line of text: at 640 x 480 and in a high resolution its text is made of letters, glyphs of many
// shapes, not of one block repeated.
TEST_F(GlviewRunTest, TheNewcomersMissionDrawsItsHudTextInLetters)
{
    if (!kit_hud_has_font()) {
        GTEST_SKIP() << "Liberation Sans is not installed, so the kit's HUD font is made of blocks";
    }
    const std::string folder = dir_ + "/newcomer";
    ASSERT_TRUE(kit_shell_game_write(folder)) << "the newcomer's folder";
    const std::string prj = kit_game_install(folder) + "/KZ7.PRJ";
    env_.set("KZ7_INSTALL_DIR", kit_game_install(folder));
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_TEST_MSG", "Target acquired: walk to the goal");
    const struct {
        const char *size;
        int w, h;
    } sizes[] = {{"640x480", 640, 480}, {"1920x1080", 1920, 1080}};
    for (const auto &sz : sizes) {
        const std::string shot = dir_ + "/msg-" + sz.size + ".ppm";
        env_.set("KZ7_SIZE", sz.size);
        env_.set("KZ7_AUTOPILOT", "0.6,0.3,0,0," + dir_ + "/end.ppm,1");
        env_.set("KZ7_SHOT", "0.5:" + shot);
        SimRun r = run_sim({"--sim", prj, prj, "dos", "@", "KGAM"});
        ASSERT_EQ(r.rc, 0) << sz.size << ": stderr:\n" << r.err;
        const std::vector<uint8_t> ppm = kit_read_file(shot);
        ASSERT_FALSE(ppm_pixel(ppm, sz.w, sz.h, 0, 0).empty()) << sz.size << ": a shot of the window's size";
        size_t rows = 0;
        const std::vector<std::vector<bool>> glyphs = message_glyphs(ppm, sz.w, sz.h, &rows);
        std::vector<std::vector<bool>> shapes;
        for (const auto &g : glyphs) {
            if (std::find(shapes.begin(), shapes.end(), g) == shapes.end()) {
                shapes.push_back(g);
            }
        }
        // A block fills the box of its ink; a letter leaves some of it empty.
        int letters = 0;
        for (const auto &g : glyphs) {
            // Finds the first and last row with ink, so that the empty space above and below the
            // glyph does not count as a gap. The columns need no trimming, since each of them was
            // taken because it has ink. The pixels lie column by column, and so the row is the
            // remainder by `rows`.
            size_t y0 = rows, y1 = 0;
            for (size_t i = 0; i < g.size(); i++) {
                if (g[i]) {
                    y0 = std::min(y0, i % rows);
                    y1 = std::max(y1, i % rows);
                }
            }
            bool hole = false;
            for (size_t i = 0; i < g.size() && !hole; i++) {
                hole = !g[i] && i % rows >= y0 && i % rows <= y1;
            }
            letters += hole ? 1 : 0;
        }
        EXPECT_GE(glyphs.size(), 10u) << sz.size << ": the message's letters stand apart on its bar";
        EXPECT_GE(letters, 10) << sz.size << ": glyphs whose ink leaves part of its box empty";
        EXPECT_GE(shapes.size(), 8u) << sz.size << ": of " << glyphs.size() << " glyphs, " << shapes.size()
                                     << " different shapes";
    }
}

// Accepting the graphics page does two things at once: it writes the chosen shading and layout to
// the settings file and asks for the other look. Opening the page again and leaving it with Esc
// must not repeat the request, so exactly one line about the video mode is expected.
TEST_F(GlviewRunTest, TheGraphicsPageOfTheDosLookSavesTheSettingsAndAsksForTheLook)
{
    ASSERT_TRUE(write_endless());
    std::string cfg = dir_ + "/vkrport.cfg";
    env_.set("KZ7_CONFIG", cfg);
    env_.set("KZ7_AUTOPILOT", "1,0,0,0," + dir_ + "/end.ppm");
    env_.set("KZ7_STATE_DUMP", "0.35,0.95");
    // "Graphics" (the dos look's page), "DOS shading", "Textures" (never changes), "HUD layout",
    // "Renderer" stepped, accept; then the graphics page opened and left with Esc.
    env_.set("KZ7_KEYS", "0.1:esc,0.2:2,0.3:1,0.4:4,0.45:5,0.5:3,0.6:enter,0.7:up,0.75:0,0.8:2,0.85:esc,0.9:esc");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    std::vector<uint8_t> b = kit_read_file(cfg);
    std::string text(b.begin(), b.end());
    EXPECT_NE(text.find("dos_shading=smooth\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hud_layout=original\n"), std::string::npos) << text;
    EXPECT_EQ(lines_of(r.out, "video mode"), "video mode: vkr enhanced\n")
        << "the renderer stepped from dos to enhanced switches the look once; the page opened again and left "
           "with Esc asks for nothing";
    EXPECT_EQ(state_field(r.out, "menu"), "2 0 0 ") << lines_of(r.out, "STATE");
}

// Each pass hashes the complete simulation, so 1 s gives 30 lines. Equal texts mean that the two
// runs agreed at every step and not just at the end. A simulation that read the real clock or used
// memory it had not set would be likely to show here.
TEST_F(GlviewRunTest, TwoIdenticalRunsPrintIdenticalHashes)
{
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_AUTOPILOT", "1,1,0,0," + dir_ + "/run.ppm");
    env_.set("KZ7_TEST_SIMHASH", "1");
    std::string hashes[2];
    for (std::string &h : hashes) {
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
        h = lines_of(r.out, "SIMHASH ");
    }
    EXPECT_EQ(occurrences(hashes[0], "SIMHASH "), 30) << hashes[0];
    EXPECT_EQ(hashes[0], hashes[1]) << "the same run hashes the same state on every pass";
}

// The mission names its track in a MUSI chunk, and "track2" is found as Track02.wav. The line must
// appear once: an attempt before the mixer exists would print it a second time or fail. In the
// second run the folder is there but empty, which costs the music and nothing else.
TEST_F(GlviewRunTest, TheMissionsMusicTrackStartsOnceTheMixerExists)
{
    game_.chunks.push_back({"MUSI", kit_bwd_musi("track2").b});
    ASSERT_TRUE(kit_game_write(dir_, game_));
    std::string tracks = dir_ + "/tracks", none = dir_ + "/none";
    kit_mkdirs(tracks);
    kit_mkdirs(none);
    ASSERT_TRUE(kit_music_wav(tracks + "/Track02.wav", 44100, 2, kit_music_signal(2, 5880, 1)));
    env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + dir_ + "/end.ppm");
    env_.set("KZ7_MUSIC_DIR", tracks);
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    EXPECT_EQ(occurrences(r.out, "music: CD track 2\n"), 1) << "after the mixer, not before it:\n" << r.out;
    env_.set("KZ7_MUSIC_DIR", none);
    r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "a folder without tracks is not fatal; stderr:\n" << r.err;
    EXPECT_NE(r.err.find("music: no CD tracks in " + none + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("music:"), std::string::npos) << r.out;
}

// Two missions, because the first ends as soon as its objective is done. It covers the radio
// message and its clip. The second goes on for 4 s and covers the start-up sounds, a message, the
// player's destruction and the music.
TEST_F(GlviewRunTest, SoundCuesRadioClipsAndMessagesOfAMission)
{
    // Voices and cues the run plays, a neutral side so that its units power up
    // audibly, a radio clip on the disc and a music track made by sox.
    game_.sound_ids = {12, 14, 15, 20, 48, 54, 64, 66, 189, 208, 220, 233, 247};
    game_.riff_loop = true;
    game_.radio_files = {"CUE10", "CUE20"};
    game_.star[1].alliance = 2;
    game_.models[0].unit.gp = {1}; // mechs
    game_.chunks.push_back({"MUSI", kit_bwd_musi("track2").b});
    ASSERT_TRUE(kit_game_write(dir_, game_));
    // Left out where the tool for making the track is missing. The rest of the test depends on the
    // track being in place, so the whole test is skipped and not just the part about music.
    if (!kit_music_tools(KIT_MUSIC_WAV)) {
        GTEST_SKIP() << "sox is not available";
    }
    std::string tracks = dir_ + "/tracks";
    kit_mkdirs(tracks);
    ASSERT_TRUE(kit_music_make(tracks + "/Track02.wav", KIT_MUSIC_WAV, 44100, 2, 4 * 44100, false)) << "sox";
    env_.set("KZ7_CD_DIR", dir_ + "/cd");
    env_.set("KZ7_STATE_DUMP", "3.9");
    env_.set("KZ7_RADIO_TRACE", "1");

    // The standard mission: its start objective is done at once and says so by radio.
    env_.set("KZ7_AUTOPILOT", "1.5,0,0,0," + dir_ + "/a.ppm");
    SimRun a = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(a.rc, 0) << "stderr:\n" << a.err;
    EXPECT_NE(a.err.find("radio CUE10\n"), std::string::npos) << "the objective's clip is queued:\n" << a.err;
    EXPECT_NE(a.out.find(" CUE10 id=-1\n"), std::string::npos)
        << "a clip missing from the archive is played from the disc's clip folder:\n" << a.out;

    // A mission that goes on: start-up sounds, shots, messages, critical hits and the music.
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_AUTOPILOT", "4,0,0,1," + dir_ + "/b.ppm");
    env_.set("KZ7_NO_STARTUP", "1"); // the weapons fire and hits count from the start
    env_.set("KZ7_SFX_LOG", "1");
    env_.set("KZ7_SFX_TRACE", "1");
    env_.set("KZ7_MUSIC_DIR", tracks);
    env_.set("KZ7_MUSIC_PROBE", "1");
    // The mixer follows the simulation clock, so the music's first 1.5 s are mixed however fast the run goes.
    env_.set("KZ7_SFX_WAV", dir_ + "/b.raw");
    env_.set("KZ7_TEST_MSG", "Words of the test");
    env_.set("KZ7_TEST_PHIT", "0.5:3:15:40"); // the kit's loadout has no critical items: no critical lines
    SimRun b = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(b.rc, 0) << "stderr:\n" << b.err;
    EXPECT_EQ(occurrences(b.err, "SFXLOG start-up "), 2) << "both neutral units power up audibly:\n" << b.err;
    EXPECT_NE(b.err.find("SFXLOG start-up KUNIT class 1 alliance 2 friendly 0 at "), std::string::npos) << b.err;
    EXPECT_NE(b.out.find(" voice=0 Words of the test\n"), std::string::npos) << "the test message:\n" << b.out;
    EXPECT_NE(b.out.find("MSG now=33 Words of the test\n"), std::string::npos) << "on the first pass:\n" << b.out;
    EXPECT_EQ(state_text(b.out, "at0", "dead"), "1") << "the test hits destroyed the player:\n" << b.out;
    EXPECT_EQ(state_text(b.out, "at0", "camode"), "1") << "and the camera went outside";
    EXPECT_NE(b.err.find("music probe: RMS "), std::string::npos) << "the track reaches the mixer:\n" << b.err;
}

// The sound is mixed up to the simulation's time and not to that of the machine, so its length can
// be predicted. 1.4 s at 44,100 are 61,740 frames, and with two channels of four bytes the file
// has 493,920 bytes. The tolerance of one frame is for the rounding.
TEST_F(GlviewRunTest, TheAudioCaptureFollowsTheSimulationClock)
{
    // The start-up sound of the player's mech is in the capture.
    game_.sound_ids = {247};
    ASSERT_TRUE(kit_game_write(dir_, game_));
    std::string wav = dir_ + "/capture.raw";
    env_.set("KZ7_SFX_WAV", wav);
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_AUTOPILOT", "1.5,0,0,0," + dir_ + "/a.ppm");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    std::vector<uint8_t> raw = kit_read_file(wav);
    // 15 passes of 100 ms: the audio phase of each mixes up to the simulation time the pass starts at,
    // from 0 ms on the first to 1,400 ms on the last; raw stereo 32-bit floats without a header.
    const size_t frames = raw.size() / 8;
    EXPECT_EQ(raw.size() % 8, 0u) << "whole stereo float frames";
    EXPECT_NEAR(static_cast<double>(frames), 44100.0 * 1.4, 1.0)
        << "1.4 s of simulation time at 44,100 frames a second, however long the run took";
    float peak = 0.0f;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
        float v = 0.0f;
        // Copies the four bytes into a float, since reading them through a float pointer would
        // break the aliasing rules. The file is in the machine's own byte order.
        memcpy(&v, &raw[i], 4);
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.01f) << "the mission's sounds are in the capture";
}

// A mission that ends when the script marks its objective done, at 0.2 s,
// while the voice of the external camera (0.5 s long) still plays: the ending
// waits for the voice. An end that followed the audio device's clock would
// fall on a different step in each run, however fast the machine.
TEST_F(GlviewRunTest, AScriptedRunWithAVoiceAtTheEndIsReproducible)
{
    game_.sound_ids = {66};
    game_.sound_samples = 5513;
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_TEST_SIMHASH", "1");
    env_.set("KZ7_STATE_DUMP", "0.4,1");
    env_.set("KZ7_TEST_CAMODE", "1");
    env_.set("KZ7_TEST_NODE_OK", "0.2:0");
    env_.set("KZ7_AUTOPILOT", "4,0,0,0," + dir_ + "/a.ppm");
    std::string hashes[2], states[2];
    for (int k = 0; k < 2; k++) {
        // Each of the two runs starts from the same reset state. Anything left over from the first
        // would show up as a difference in the hashes and look like a simulation that cannot be
        // repeated.
        glview_reset();
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
        EXPECT_NE(r.out.find("MSGV now=33 voice=66 External camera engaged.\n"), std::string::npos)
            << "the voice starts on the first pass:\n"
            << r.out;
        hashes[k] = lines_of(r.out, "SIMHASH ");
        states[k] = lines_of(r.out, "STATE");
    }
    EXPECT_EQ(state_text(states[0], "at0", "outcome"), "2") << "won at 0.2 s:\n" << states[0];
    EXPECT_EQ(state_text(states[0], "at0", "ending"), "0") << "the ending waits for the voice:\n"
                                                           << states[0];
    EXPECT_EQ(state_text(states[0], "at1", "ending"), "1") << "and comes after its 0.5 s:\n" << states[0];
    EXPECT_GT(hashes[0].size(), 100u) << "a hash line every frame";
    EXPECT_EQ(hashes[0], hashes[1]) << "the same script, the same simulation, voice and all";
}

// With four arguments there is no mission, so the program shows a model. The window keeps its
// default size although the picture is drawn at 320 x 200, so the size of the rendering and that
// of the window are independent.
TEST_F(GlviewRunTest, FourArgumentsRunTheViewerWithTheDefaultRecord)
{
    env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + dir_ + "/viewer.ppm");
    env_.set("KZ7_TEST_VIEWER", "0,0,0");
    env_.set("KZ7_RENDER", "320x200");
    // Without a size asked for, the window takes the default size.
    const char *size = getenv("KZ7_SIZE");
    // The fixture has set a size, and this test needs it gone for one run. The value is copied
    // before the variable is removed, because the pointer from getenv does not outlast the
    // removal.
    const std::string kept = size ? size : "";
    kit_unsetenv("KZ7_SIZE");
    SimRun r = run_sim({"--sim", prj_, prj_, "quorvane"});
    if (size) {
        kit_setenv("KZ7_SIZE", kept.c_str());
    }
    EXPECT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    EXPECT_NE(r.out.find("autopilot: 0.1 s,"), std::string::npos) << "the viewer's scripted run ends too:\n" << r.out;
    std::vector<uint8_t> ppm = kit_read_file(dir_ + "/viewer.ppm");
    ASSERT_GE(ppm.size(), 15u) << "the final screenshot";
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 15), "P6\n1280 720\n255")
        << "without KZ7_SIZE the window has the default size";
}

// The 320 x 200 frame fills a 200 x 150 window; in a 400 x 150 window it stands in the middle 200
// columns between black bands.
TEST_F(GlviewRunTest, ALowResolutionMissionRunShowsItsFrameInTheWindow)
{
    const struct {
        const char *size, *head;
        int w, h, band;
    } windows[] = {{"200x150", "P6\n200 150\n255", 200, 150, 0}, {"400x150", "P6\n400 150\n255", 400, 150, 100}};
    // The kit's world folder: ground and sky in colours that are not black.
    game_ = kit_game_world();
    game_.world = true;
    ASSERT_TRUE(kit_game_write(dir_, game_));
    for (const auto &win : windows) {
        std::string shot = dir_ + "/lowres.ppm";
        remove(shot.c_str());
        env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + shot);
        env_.set("KZ7_NO_STARTUP", "1"); // the frame without the start fade-in's black over it
        env_.set("KZ7_RENDER", "320x200");
        env_.set("KZ7_SIZE", win.size);
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << win.size << ": stderr:\n" << r.err;
        std::vector<uint8_t> ppm = kit_read_file(shot);
        ASSERT_GE(ppm.size(), 14u) << win.size << ": the final screenshot";
        EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 14), win.head) << "the window's size, not 320 x 200";
        int band_lit = 0, frame_lit = 0;
        for (int y = 0; y < win.h; y++) {
            for (int x = 0; x < win.w; x++) {
                std::vector<int> p = ppm_pixel(ppm, win.w, win.h, x, y);
                ASSERT_EQ(p.size(), 3u) << win.size << ": a whole screenshot";
                // Each pixel is added to one of two sums, for the bands or for the frame,
                // depending on its column. The frame has to be lit in more than an eighth of the
                // window's pixels: 3,750 in the smaller window and 7,500 in the wider one.
                const int lit = p[0] + p[1] + p[2] > 0;
                (x < win.band || x >= win.w - win.band ? band_lit : frame_lit) += lit;
            }
        }
        EXPECT_EQ(band_lit, 0) << win.size << ": the bands beside the frame are black";
        EXPECT_GT(frame_lit, win.w * win.h / 8) << win.size << ": the frame shows the mission";
    }
}

} // namespace

// The text lines of `text` that begin with `head`, each run of equal lines once.
std::string distinct_lines(const std::string &text, const std::string &head)
{
    std::string out, last;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (line.compare(0, head.size(), head) == 0 && line != last) {
            out += line;
            last = line;
        }
        at = end;
    }
    return out;
}

// The keys of a script at 0.1 s, 0.2 s, ... and a state dump halfway before each and after the last.
void script_keys(EnvGuard &env, const std::vector<std::string> &keys)
{
    std::string k, d;
    char buf[64];
    for (size_t i = 0; i <= keys.size(); i++) {
        if (i < keys.size()) {
            snprintf(buf, sizeof buf, "%s%.2f:%s", i ? "," : "", 0.1 * static_cast<double>(i + 1), keys[i].c_str());
            k += buf;
        }
        snprintf(buf, sizeof buf, "%s%.2f", i ? "," : "", 0.1 * static_cast<double>(i) + 0.05);
        d += buf;
    }
    env.set("KZ7_KEYS", k);
    env.set("KZ7_STATE_DUMP", d);
}

// Each field's values over the STATE records of a scripted run (see script_keys).
struct StateSeries {
    const char *field, *want;
};
void expect_series(const std::string &out, const std::vector<StateSeries> &series)
{
    for (const StateSeries &s : series) {
        EXPECT_EQ(state_field(out, s.field), s.want) << s.field << " before each key and at the end";
    }
}

// Seven keys give eight dumps and the end record, which is nine values a field. Each field changes
// at the dump after its key: vision becomes 1 after the key 1 and 2 after the key 2. The throttle
// staying at 0 shows that the digits are taken by the open page.
TEST_F(GlviewRunTest, TheCommandComputersSystemsPageSwitchesVisionHudAndEjectionByScript)
{
    kit_game_lance(game_);
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_AUTOPILOT", "0.8,0,0,0," + dir_ + "/never.ppm,1"); // in the cockpit
    // The systems page, light amplification, HUD, automatic ejection, image enhancement, ejection again, close.
    script_keys(env_, {"u", "1", "3", "4", "2", "4", "0"});
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err << "\nstdout:\n" << r.out;
    // Digits go to the open page, not to the throttle.
    expect_series(r.out, {{"cc", "-1 100 100 100 100 100 100 -1 -1 "},
                          {"vision", "0 0 1 1 1 2 2 2 2 "},
                          {"hud_off", "0 0 0 1 1 1 1 1 1 "},
                          {"autoeject", "0 0 0 0 1 1 0 0 0 "},
                          {"throttle", "0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 "}});
    // The times are those of the keys: the second one is pressed at 0.2 s and the fifth at 0.5 s,
    // and the message comes on the same pass.
    EXPECT_EQ(lines_of(r.out, "MSGV "),
              "MSGV now=200 voice=77 Light amplification engaged. +80\n"
              "MSGV now=500 voice=76 Image enhancement engaged. +80\n")
        << "the two vision modes announced with their voices";
    for (const char *msg : {"Automatic ejection ON", "Automatic ejection OFF"}) {
        EXPECT_NE(r.out.find(std::string(msg) + "\n"), std::string::npos) << msg << "\n" << r.out;
    }
}

// Thirteen keys give three orders and one chosen target. Giving an order closes the page by
// itself, so each of them starts with b again. The target selected with e at 1.0 s is what the
// last order refers to, and so it has to come before it.
TEST_F(GlviewRunTest, TheCommandComputersOrdersReachTheLanceByScript)
{
    kit_game_lance(game_);
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_WATCH_ACTOR", "0"); // lance point 1
    env_.set("KZ7_AUTOPILOT", "1.4,0,0,0," + dir_ + "/never.ppm,1");
    // The root page: "Change Formation", "Line Abreast"; "Command All", "Join Formation"; "Command Point 2",
    // "Shutdown"; the nearest enemy targeted; "Command Point 2", "Attack My Target".
    script_keys(env_, {"b", "1", "3", "b", "4", "3", "b", "2", "5", "e", "b", "2", "1"});
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err << "\nstdout:\n" << r.out;
    // The lance mates are units 0 and 1 and the enemies 2 and 3.
    expect_series(r.out, {{"cc", "-1 0 1 -1 0 2 -1 0 3 -1 -1 0 3 -1 -1 "},
                          {"tgt", "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1 2 2 2 2 2 "}});
    // The shutdown is ordered by the ninth key at 0.9 s. Dump 8 is taken at 0.85 s and dump 9 at
    // 0.95 s, directly before and after it.
    EXPECT_EQ(state_text(r.out, "at8", "w_st"), "5") << "point 1 follows the player before its shutdown";
    EXPECT_EQ(state_text(r.out, "at9", "w_st"), "11") << "and is shut down after it";
    // The simulation's own lines: who was ordered and what (the formation by its index 2).
    EXPECT_EQ(lines_of(r.out, "MSGV "),
              "MSGV now=300 voice=11 Formation change to line abreast. +82\n"
              "MSGV now=600 voice=2 All points joining formation. +180\n"
              "MSGV now=900 voice=264 Point 2 reports system shutdown. +13\n"
              "MSGV now=1300 voice=264 Point 2 attacking your target. +10\n")
        << r.out;
    for (const char *line : {"Formation change to line abreast\n", "All points joining formation\n",
                             "Point 2 reports system shutdown\n", "Point 2 attacking your target\n"}) {
        EXPECT_EQ(occurrences(r.out, std::string("\n") + line), 1) << line;
    }
}

// Compares the positions that the panel computes with a stored text for each window size. When
// KZ7_CC_TRACE_UPDATE is set, the stored text is replaced by the current output before the
// comparison, so such a run passes whatever was printed and the new file has to be looked at.
TEST_F(GlviewRunTest, TheCommandComputersTraceAt640x480And1920x1080)
{
    kit_game_lance(game_);
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_CC_TRACE", "1");
    env_.set("KZ7_AUTOPILOT", "0.4,0,0,0," + dir_ + "/never.ppm,1");
    // The root page, closed, then the systems page.
    env_.set("KZ7_KEYS", "0.1:b,0.2:esc,0.3:u");
    for (const char *size : {"640x480", "1920x1080"}) {
        env_.set("KZ7_SIZE", size);
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        ASSERT_EQ(r.rc, 0) << size << " stderr:\n" << r.err;
        // The layout is printed again on each pass while the panel is open. Just the changes are
        // kept, so the stored text does not depend on how many passes the script takes.
        std::string got = distinct_lines(r.err, "cc layout: ");
        std::string golden = std::string(KZ7_TESTS_DIR) + "/glview_cc_trace_" + size + ".txt";
        if (getenv("KZ7_CC_TRACE_UPDATE")) {
            ASSERT_TRUE(kit_write_file(golden, got)) << golden;
        }
        std::vector<uint8_t> want = kit_read_file(golden);
        EXPECT_EQ(got, std::string(want.begin(), want.end())) << size << ": the trace lines against " << golden;
    }
}

// Checks the colours of the panel against the palette and not against fixed numbers, which ties
// each element to its palette entry.
TEST_F(GlviewRunTest, TheCommandComputersPanelIsDrawnInTheHudsColours)
{
    kit_game_lance(game_);
    game_.hud = true; // the cockpit's palette and the HUD font
    ASSERT_TRUE(write_endless());
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_SIZE", "640x480");
    std::string shot = dir_ + "/cc.ppm";
    env_.set("KZ7_AUTOPILOT", "0.4,0,0,0," + dir_ + "/never.ppm,1");
    env_.set("KZ7_SHOT", "0.3:" + shot);
    env_.set("KZ7_KEYS", "0.1:b"); // the root page
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    std::vector<uint8_t> ppm = kit_read_file(shot);
    const std::string head = "P6\n640 480\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 640 * 480 * 3);
    // The COCKPIT palette's colour i is (i >> 2, 63 - (i >> 2), (i * 5 >> 2) & 63) in 6 bits.
    auto entry = [](int i) {
        const int c[3] = {i >> 2, 63 - (i >> 2), (i * 5 >> 2) & 63};
        std::vector<int> rgb;
        for (int v : c) {
            // From 6 bits to 8 bits, with 31 added so that the division rounds to the nearest
            // value. Entry 14 is (3, 60, 17) in 6 bits and becomes (12, 243, 69); entry 1 is (0,
            // 63, 1) and becomes (0, 255, 4).
            rgb.push_back((v * 255 + 31) / 63);
        }
        return rgb;
    };
    // The underline covers half of its pixel row, so its colour is mixed evenly with the black
    // behind it: (0, 255, 4) becomes (0, 128, 2). The green rounds up, which is why it has its own
    // + 1.
    const std::vector<int> ink = entry(14), rule = entry(1), half_rule = {rule[0] / 2, (rule[1] + 1) / 2, rule[2] / 2};
    // The text's glyphs are letters: each case looks for its colour within r pixels of its point (r = 0:
    // exactly there); the underline, one font height below the title's top, within 5 rows of its point.
    struct {
        const char *what;
        int x, y, r;
        std::vector<int> rgb;
    } cases[] = {
        {"the title \"COMMAND COMPUTER\" from 141, 151 in entry 14", 145, 156, 4, ink},
        {"its underline of width 1 in entry 1, half over the row below the text", 160, 162, 5, half_rule},
        {"row 1's number from 151, 173", 153, 178, 3, ink},
        {"row 1's label at the text column", 170, 178, 4, ink},
        {"row 1's value at 340", 345, 178, 4, ink},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(ppm_near(ppm, 640, 480, c.x, c.y, c.r, c.rgb)) << c.what;
    }
    // The gap between the number and its label has to stay empty over the height of the row. This
    // catches a label that starts too far to the left, which the search for ink within a few
    // pixels would let pass.
    for (int y = 172; y < 184; y++) {
        EXPECT_EQ(ppm_pixel(ppm, 640, 480, 160, y), std::vector<int>({0, 0, 0}))
            << "between the number and the label, at 160, " << y;
    }
}
