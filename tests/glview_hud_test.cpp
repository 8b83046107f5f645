// The cockpit HUD's frame: grid windows at every window size, the power windows, the pixel-grid primitives,
// display damage and its snow, the display filters, and the KZ7_HUD_RECTS report of scripted runs.
#include "glview.h"
#include "glview_fixture.h"
#include "glview_hud_fixture.h"
#include "glview_internal.h"

#include "hud.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "kit_hud.h"
#include "msim.h"
#include "rb_fixture.h"
#include "rb_gpu.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// One row of the window test: a window size W x H, a layout rectangle with inclusive corners in a
// 320x200 layout (x 0 to 319, y 0 to 199), and the grid window expected from it. ax and ay are
// fractions of the rectangle in 16.16 fixed point, so 0 is its left or top edge, 32768 its middle
// and 65536 its right or bottom edge.
struct window_case {
    int W, H;
    int x0, y0, x1, y1;
    int32_t ax, ay;
    hud_win want;
    const char *what;
};

// The expected edges are inclusive grid pixels, so the whole layout ends at 639 and 479 and not at
// 640 and 480. sx and sy are 640 and 480 divided by the grid's size: 640 / 1024 = 480 / 768 =
// 0.625 at 1920x1080.
TEST_F(HudFrameTest, WindowsMapTheLayoutOntoTheGridOfEachWindowSize)
{
    const window_case cases[] = {
        {640, 480, 0, 0, 319, 199, 0, 0, {0, 0, 639, 479, 0, 0, 1, 1}, "640x480: the whole layout, anchor top left"},
        {640, 480, 0, 0, 319, 199, 65536, 65536, {0, 0, 639, 479, 639, 479, 1, 1}, "anchor 1 on the bottom right"},
        {1920, 1080, 0, 0, 319, 199, 65536, 0, {0, 0, 1023, 767, 1023, 0, 0.625f, 0.625f},
         "1920x1080 uses the 1024x768 grid"},
        // The compass tape: gx(115) = R(639 x 23626) = 230, gx(205) = R(639 x 42115) = 411 (up from
        // 410.63), gy(1) = R(479 x 329) = 2, gy(35) = R(479 x 11526) = 84; anchor 230 + R(0.5 x 181)
        // = 321 (a half rounds up), 2 + R(26214 x 82) = 35.
        {640, 480, 115, 1, 205, 35, 32768, 26214, {230, 2, 411, 84, 321, 35, 1, 1}, "compass tape at 640x480"},
        // Left of the layout: -10 gives trunc(-655360 / 319) = -2054, times 639 is -1312506, which
        // rounds to -20 (multiplied and shifted right, never a left shift of a negative value).
        {640, 480, -10, -10, 0, 0, 0, 0, {-20, -24, 0, 0, -20, -24, 1, 1}, "negative layout values"},
    };
    // hud_window takes no window size, so each row sets it through map first; without that a row
    // would be measured on the previous row's grid.
    for (const window_case &c : cases) {
        map(c.W, c.H);
        hud_win w;
        hud_window(&w, c.x0, c.y0, c.x1, c.y1, c.ax, c.ay);
        EXPECT_EQ(w.x0, c.want.x0) << c.what;
        EXPECT_EQ(w.y0, c.want.y0) << c.what;
        EXPECT_EQ(w.x1, c.want.x1) << c.what;
        EXPECT_EQ(w.y1, c.want.y1) << c.what;
        EXPECT_EQ(w.ax, c.want.ax) << c.what;
        EXPECT_EQ(w.ay, c.want.ay) << c.what;
        EXPECT_FLOAT_EQ(w.sx, c.want.sx) << c.what;
        EXPECT_FLOAT_EQ(w.sy, c.want.sy) << c.what;
    }
}

// The expected grids are the largest 4:3 area that fits the window, held to 1024x768 at most.
// 1280x720 gives 720 x 4 / 3 = 960 columns, while 1280x960 could hold a 4:3 area of its full size
// and still gets 1024x768.
TEST_F(HudFrameTest, TheSpritePixelGridFollowsTheSpriteScale)
{
    struct {
        int W, H, gw, gh;
    } cases[] = {{640, 480, 640, 480}, {1280, 720, 960, 720}, {1280, 960, 1024, 768}, {1920, 1080, 1024, 768},
                 {800, 600, 800, 600}};
    for (const auto &c : cases) {
        map(c.W, c.H);
        int gw, gh;
        float u, v;
        // An ASSERT, because gw and gh start uninitialised and the checks below would read garbage
        // if hud_grid failed without setting them.
        ASSERT_EQ(hud_grid(&gw, &gh, &u, &v), 0) << c.W << "x" << c.H;
        EXPECT_EQ(gw, c.gw) << c.W << "x" << c.H << ": grid width";
        EXPECT_EQ(gh, c.gh) << c.W << "x" << c.H << ": grid height";
        hud_win w;
        // The layout's far corner has to land on the grid's last pixel, which ties hud_window to
        // the same grid that hud_grid reports.
        hud_window(&w, 0, 0, 319, 199, 0, 0);
        EXPECT_EQ(w.x1, c.gw - 1) << c.W << "x" << c.H << ": layout x 319 is the last column";
        EXPECT_EQ(w.y1, c.gh - 1) << c.W << "x" << c.H << ": layout y 199 is the last row";
    }
}

// HB adds a suffix to a sprite name. K applies only when g_render_w is 0 and g_win_lines is above
// 480; otherwise the text in g_hud_sfx is used. The 17-letter name is cut to 15 characters, which
// leaves no room for its suffix.
TEST(HudSpriteNames, TheBarNameTakesTheLargeSetAtANativeResolutionOfMoreThan480Lines)
{
    // This test has no fixture, so it saves the three globals it changes and puts them back at the
    // end. Other tests in the same process would otherwise see its suffix and sizes.
    char sfx[sizeof g_hud_sfx];
    memcpy(sfx, g_hud_sfx, sizeof sfx);
    const int render = g_render_w, lines = g_win_lines;
    snprintf(g_hud_sfx, sizeof g_hud_sfx, "%s", "6");
    struct {
        int render_w, lines;
        const char *name, *want, *what;
    } cases[] = {
        {0, 600, "MSGBAR", "MSGBARK", "native and more than 480 lines: the large set"},
        {0, 480, "MSGBAR", "MSGBAR6", "native at 480 lines: the set's own suffix"},
        {640, 1080, "MBAR", "MBAR6", "a forced render width keeps the set's suffix"},
        {0, 1080, "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNO", "at most 15 characters"},
    };
    for (const auto &c : cases) {
        g_render_w = c.render_w;
        g_win_lines = c.lines;
        EXPECT_STREQ(HB(c.name), c.want) << c.what;
    }
    // Four results live at once; the fifth call reuses the first buffer.
    g_render_w = 640;
    // With a forced render width of 640 the suffix is the 6 set above, so the four results should
    // read A6, B6, C6 and D6.
    const char *held[4];
    const char *names[4] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; i++) {
        held[i] = HB(names[i]);
    }
    // A second loop, so that the first result is read only after the fourth call. Checking inside
    // the first loop would miss a buffer overwritten by a later call.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(held[i][0], names[i][0]) << "result " << i << " is kept through four calls";
        EXPECT_STREQ(held[i] + 1, "6");
    }
    // EXPECT_EQ on two char pointers compares addresses, not text, and that is what shows the
    // reuse. From here on held[0] reads as the name made for E.
    EXPECT_EQ(HB("E"), held[0]) << "a ring of four buffers";
    // The checks above are all EXPECTs, which do not leave the function, so the globals are
    // restored even when one fails.
    memcpy(g_hud_sfx, sfx, sizeof sfx);
    g_render_w = render;
    g_win_lines = lines;
}

// A layout record holds x, y, width and height, while hud_window takes inclusive corners. The
// record below therefore ends at 258 + 52 - 1 = 309 and 146 + 33 - 1 = 178.
TEST_F(HudFrameTest, ALayoutWindowComesFromTheCockpitRecordAndAZeroSizedWindowMapsNothing)
{
    map(640, 480);
    g_layout[2] = {258, 146, 52, 33};
    // A count of 3 makes index 2 the last valid window and index 3 the first one past the end, so
    // both sides of the limit are tried.
    g_layout_n = 3;
    hud_win w;
    cpit_window(&w, 2, 0, 65536);
    hud_win want;
    hud_window(&want, 258, 146, 258 + 52 - 1, 146 + 33 - 1, 0, 65536);
    EXPECT_EQ(w.x0, want.x0) << "window 2 is its rectangle (x, y, x + w - 1, y + h - 1)";
    EXPECT_EQ(w.y1, want.y1) << "window 2's bottom";
    EXPECT_EQ(w.ay, want.y1) << "anchor fraction 1: the bottom row";
    cpit_window(&w, 3, 0, 0);
    EXPECT_EQ(w.x1, 0) << "a window past the layout's count is empty";
    EXPECT_EQ(w.sx, 0.0f) << "a window past the layout's count has no scale";

    // Minimised: the window has no pixels one way.
    const int sizes[2][2] = {{0, 480}, {640, 0}};
    // Each size has a zero in a different direction, so a guard on only the width or only the
    // height would fail one of them.
    for (const int *size : sizes) {
        map(size[0], size[1]);
        int gw, gh;
        float u, v;
        EXPECT_EQ(hud_grid(&gw, &gh, &u, &v), -1) << size[0] << "x" << size[1] << " has no grid";
        hud_window(&w, 0, 0, 319, 199, 65536, 65536);
        EXPECT_EQ(w.x1, 0) << "no window on a zero-sized one";
        EXPECT_EQ(w.ay, 0) << "no anchor on a zero-sized one";
        // Clears the draw count, so that the 0 expected below speaks for this hud_frame call
        // alone.
        g_hud_test = hud_test_log{};
        g_paused = 1;
        hud_frame(size[0], size[1]);
        EXPECT_EQ(g_hud_test.draws, 0) << "a zero-sized window draws no HUD";
        EXPECT_EQ(g_hud_full, 0) << "and no overlays follow";
        g_paused = 0;
    }
}

TEST_F(HudFrameTest, TheWideLayoutIsTheDefaultBeforeAnySettings)
{
    hud_context *hud = g_hud; // the fixture's context, which the reset forgets
    // Set to the opposite of the expected value, so that a 1 afterwards can only come from the
    // reset.
    g_hud_wide = 0;
    glview_reset();
    EXPECT_EQ(g_hud_wide, 1) << "a fresh run starts in the wide layout";
    // Hands the context back after glview_reset has dropped the pointer, so that code running
    // after this test finds it again.
    g_hud = hud;
}

// The full HUD needs a world, a ready player unit, pilot mode, the HUD not switched off, the
// cockpit view, and a player who is neither ejected nor seen destroyed from outside. KZ7_HUD lifts
// the chase view and destroyed player limits, but not the one on camera mode 4.
TEST_F(HudFrameTest, TheFullHudNeedsTheCockpitViewAndAReadyPlayer)
{
    map(640, 480);
    // The rows without KZ7_HUD that expect no HUD differ from the first row in one field, so a
    // failure names the condition. The destroyed player needs two, camode 1 and dead; the second
    // row shows that camode 1 alone still passes.
    struct Case {
        const char *what;
        int world, pl_ok, pilot, hud_off, cockpit, camode, dead, ejected;
        const char *hud_env;
        int full;
    } cases[] = {
        {"the cockpit view", 1, 1, 1, 0, 1, 0, 0, 0, nullptr, 1},
        {"the external camera while alive", 1, 1, 1, 0, 1, 1, 0, 0, nullptr, 1},
        {"no world", 0, 1, 1, 0, 1, 0, 0, 0, nullptr, 0},
        {"the player's unit not ready", 1, 0, 1, 0, 1, 0, 0, 0, nullptr, 0},
        {"pilot mode off", 1, 1, 0, 0, 1, 0, 0, 0, nullptr, 0},
        {"the HUD switched off", 1, 1, 1, 1, 1, 0, 0, 0, nullptr, 0},
        {"the chase view", 1, 1, 1, 0, 0, 0, 0, 0, nullptr, 0},
        {"the ejection camera", 1, 1, 1, 0, 1, 4, 0, 0, nullptr, 0},
        {"the external camera over a destroyed player", 1, 1, 1, 0, 1, 1, 1, 0, nullptr, 0},
        {"the pilot ejected", 1, 1, 1, 0, 1, 0, 0, 1, nullptr, 0},
        {"KZ7_HUD in the chase view", 1, 1, 1, 0, 0, 0, 0, 0, "1", 1},
        {"KZ7_HUD over a destroyed player outside", 1, 1, 1, 0, 1, 1, 1, 0, "1", 1},
        {"KZ7_HUD not in the ejection camera", 1, 1, 1, 0, 1, 4, 0, 0, "1", 0},
    };
    for (const Case &c : cases) {
        if (c.hud_env) {
            kit_setenv("KZ7_HUD", c.hud_env);
        } else {
            // Unset for the rows without a value, so that neither the caller's environment nor an
            // earlier row can force the HUD on.
            kit_unsetenv("KZ7_HUD");
        }
        g_world = c.world;
        g_pl_ok = c.pl_ok;
        g_pilot = c.pilot;
        g_hud_off = c.hud_off;
        g_cockpit = c.cockpit;
        g_camode = c.camode;
        g_sim.player_unit.dead = c.dead;
        g_sim.player_unit.ejected = c.ejected;
        hud_frame(640, 480);
        EXPECT_EQ(g_hud_full, c.full) << c.what;
        // Ends the frame on the shared context before the next row starts another with hud_frame.
        hud_end(g_hud);
    }
    kit_unsetenv("KZ7_HUD");
    // These are globals and outlive the test. A player left ejected or a camera left in mode 4
    // would turn the full HUD off for whatever runs next.
    g_world = g_pl_ok = g_hud_off = g_camode = 0;
    g_pilot = g_cockpit = 1;
    g_sim.player_unit.dead = g_sim.player_unit.ejected = 0;
}

// One moment of a display's power sequence. pow is 1 while starting, 2 when on and 3 while
// shutting down; w and h are the expected open fractions, and ret is 0 once the display is off.
struct pow_case {
    int pow;
    int32_t ms; // now - g_pow_since
    int two_phase;
    // When this is 0 the fractions are still expected to be 1, so a caller has to test the return
    // value and not look for a closed window.
    int ret;
    float w, h;
    const char *what;
};

// The sequence lasts 181 / 0.182, about 995 ms. In two phases, starting gives w = 2d with h = 0 up
// to d = 0.5, then w = 1 with h = 2d - 1: at d = 0.75 the height is 0.5. Shutting down gives h = 1
// - 2d first, then w = 2 - 2d. A single phase uses d or 1 - d for both.
TEST_F(HudFrameTest, PowerWindowsOpenAsALineThenGrowAndCloseTheOtherWayRound)
{
    // d = ms x 0.182 / 181: 249 ms is d = 0.2504, 746 ms d = 0.7501, 1000 ms past the sequence.
    const pow_case cases[] = {
        {2, 0, 1, 1, 1, 1, "on"},
        {1, 249, 1, 1, 0.5f, 0, "starting, two-phase, first half"},
        {1, 746, 1, 1, 1, 0.5f, "starting, two-phase, second half"},
        {1, 249, 0, 1, 0.25f, 0.25f, "starting, single phase"},
        {1, 1000, 1, 1, 1, 1, "starting, after the sequence: fully on"},
        {1, -50, 1, 1, 0, 0, "starting before its start, two-phase: closed"},
        {1, -50, 0, 1, 0, 0, "starting before its start, single phase: d = 0"},
        {3, 249, 1, 1, 1, 0.5f, "shut down, two-phase, first half: the height closes"},
        {3, 746, 1, 1, 0.5f, 0, "shut down, two-phase, second half: the line shrinks"},
        {3, 249, 0, 1, 0.75f, 0.75f, "shut down, single phase"},
        {3, 1000, 1, 0, 1, 1, "shut down, after the sequence: off"},
        {3, -50, 1, 1, 1, 1, "shut down before its start, two-phase: open"},
        {3, -50, 0, 0, 1, 1, "shut down before its start, single phase: d = 1, off"},
    };
    for (const pow_case &c : cases) {
        g_pow = c.pow;
        // A start well above zero keeps the clock positive in the rows that lie 50 ms before it.
        g_pow_since = 5000;
        g_sim.now = 5000 + c.ms;
        // -1 is outside the range of both fractions, so an output that pow_window left unwritten
        // fails the checks.
        float w = -1, h = -1;
        EXPECT_EQ(pow_window(c.two_phase, &w, &h), c.ret) << c.what;
        // The tolerance covers times in whole milliseconds: 249 ms gives 2d = 0.5007, not exactly
        // 0.5.
        EXPECT_NEAR(w, c.w, 2e-3) << c.what;
        EXPECT_NEAR(h, c.h, 2e-3) << c.what;
    }
}

TEST_F(HudFrameTest, PixelGridPrimitivesDrawTheirPixelsAndNothingWhenEmpty)
{
    map(640, 480);
    hud_win w;
    hud_window(&w, 0, 0, 319, 199, 0, 0);
    const float white[4] = {1, 1, 1, 1};
    // Thickness t, index i across the band, and the expected shade step. The values fit limits at
    // t / 4, t / 2 and 3t / 4, each rounded down, with -1, 0, -1 and -2 between them. For t = 5
    // the limits are 1, 2 and 3; for t = 1 all are 0, so its only stripe is -2.
    struct {
        int t, i, want;
    } stripes[] = {{8, 0, -1}, {8, 1, -1}, {8, 2, 0}, {8, 3, 0}, {8, 4, -1}, {8, 5, -1}, {8, 6, -2}, {8, 7, -2},
                   {5, 0, -1}, {5, 1, 0},  {5, 2, -1}, {5, 3, -2}, {5, 4, -2}, {1, 0, -2}, {2, 0, 0},  {2, 1, -2}};
    for (const auto &s : stripes) {
        EXPECT_EQ(px_stripe(s.t, s.i), s.want) << "stripe " << s.i << " of a band " << s.t << " thick";
    }
    // Each case counts draw calls, not pixels. Bands and frames cost one draw per row or column of
    // thickness, and a line costs one per step along its longer axis: from y 7 to y 0 is 8 draws.
    struct {
        const char *what;
        int draws;
        // A plain function pointer is enough because the lambdas capture nothing. The band and
        // ellipse cases leave the colour unnamed, since those primitives are not passed a float
        // colour here.
        void (*run)(const hud_win *, const float *);
    } cases[] = {
        {"fill of one pixel", 1, [](const hud_win *w, const float *c) { px_fill(w, 5, 5, 5, 5, c); }},
        {"fill with x1 < x0", 0, [](const hud_win *w, const float *c) { px_fill(w, 5, 5, 4, 9, c); }},
        {"line: both end points, one fill per column", 6,
         [](const hud_win *w, const float *c) { px_line(w, 0, 0, 5, 2, c); }},
        {"steep line backwards", 8, [](const hud_win *w, const float *c) { px_line(w, 3, 7, 1, 0, c); }},
        {"line of one point", 1, [](const hud_win *w, const float *c) { px_line(w, 2, 2, 2, 2, c); }},
        {"frame: four rows", 4, [](const hud_win *w, const float *c) { px_frame(w, c); }},
        {"horizontal band 4 thick", 4, [](const hud_win *w, const float *) { px_band_h(w, 0, 0, 10, 4, 10); }},
        {"horizontal band of length 0", 0, [](const hud_win *w, const float *) { px_band_h(w, 0, 0, 0, 4, 10); }},
        {"vertical band 3 wide", 3, [](const hud_win *w, const float *) { px_band_v(w, 0, 20, 3, 10, 10); }},
        {"vertical band of height 0", 0, [](const hud_win *w, const float *) { px_band_v(w, 0, 20, 3, 0, 10); }},
        {"ellipse of radius 0", 0, [](const hud_win *w, const float *) { px_ellipse(w, 50, 50, 0, 5); }},
        {"ellipse outside the window", 0, [](const hud_win *w, const float *) { px_ellipse(w, -50, -50, 4, 4); }},
    };
    for (const auto &c : cases) {
        // The log adds up over calls, so it is cleared before each case to count that case alone.
        g_hud_test = hud_test_log{};
        c.run(&w, white);
        EXPECT_EQ(g_hud_test.draws, c.draws) << c.what;
    }
    // An ellipse cut by the window's corner draws only its pixels inside.
    g_hud_test = hud_test_log{};
    px_ellipse(&w, 50, 50, 10, 6);
    int whole = g_hud_test.draws;
    g_hud_test = hud_test_log{};
    // The copy ends at the ellipse's centre (50, 50), which leaves only the upper left quarter and
    // the points on the two axes inside.
    hud_win corner = w;
    corner.x1 = 50;
    corner.y1 = 50;
    px_ellipse(&corner, 50, 50, 10, 6);
    EXPECT_GT(whole, 0) << "the whole ellipse draws";
    // The bounds are loose because the axis points belong to more than one quarter. If the whole
    // took 40 draws, the cut one could take from 7 to 23.
    EXPECT_LT(g_hud_test.draws, whole / 2 + 4) << "a quarter of it (with the axis points) inside the window";
    EXPECT_GT(g_hud_test.draws, whole / 4 - 4) << "a quarter of it inside the window";
}

// Steps the snow of both screens n times at 30 Hz from the current simulation time.
static void snow_steps(int n)
{
    for (int i = 0; i < n; i++) {
        // 33 ms is one display step at 30 Hz, so each pass of the loop makes a single step due.
        g_sim.now += 33;
        inst_update(1, 1);
    }
}

// Screen 0 is the viewport with damage counter 2, and screen 1 the target display with counter 13.
// Both are given something to show first, because a screen that is not shown has its snow cleared
// whatever its counter says.
TEST_F(HudFrameTest, ADisplayOfOneFlickersOfTwoShowsNoSnowAndOfThreeShowsItAlways)
{
    g_vport = 1;
    g_tgt_sel = 0;
    g_sim.now = 10000;
    inst_update(1, 1);
    struct {
        // on_min and on_max bound how many of the 300 steps show snow. For level 1 they are 1 and
        // 299, so both states must turn up without fixing the random pattern. flips is the least
        // number of toggles.
        int level, on_min, on_max, flips;
        const char *what;
    } cases[] = {{1, 1, 299, 1, "1 flickers"}, {2, 0, 0, 0, "2 shows none"}, {3, 300, 300, 0, "3 shows it always"},
                 {7, 300, 300, 0, "above 3 too"}, {0, 0, 0, 0, "0 shows none"}};
    for (const auto &c : cases) {
        g_inst_lvl[2] = g_inst_lvl[13] = c.level;
        int on[2] = {0, 0};
        // snow_flips keeps counting from one case to the next, so each case compares against its
        // value at the start.
        int flips0 = g_ck.snow_flips[0];
        // One step at a time, so that snow is sampled after each update and a flicker between
        // samples is not missed.
        for (int i = 0; i < 300; i++) {
            snow_steps(1);
            on[0] += g_ck.snow[0] == 1;
            on[1] += g_ck.snow[1] == 1;
        }
        for (int s = 0; s < 2; s++) {
            EXPECT_GE(on[s], c.on_min) << c.what << " (screen " << s << ")";
            EXPECT_LE(on[s], c.on_max) << c.what << " (screen " << s << ")";
        }
        EXPECT_GE(g_ck.snow_flips[0] - flips0, c.flips) << c.what << ": toggle changes";
        // The check above sets only a lower limit, which any count meets when flips is 0. Steady
        // levels need this exact one.
        if (c.flips == 0) {
            EXPECT_EQ(g_ck.snow_flips[0] - flips0, 0) << c.what << ": no toggle changes";
        }
    }
    // A screen not shown has no snow.
    g_inst_lvl[2] = 3;
    g_sim.now += 33;
    // Counter 2 is at 3, which would show snow at all times, so a 0 here can only come from the
    // viewport being reported as not shown.
    inst_update(0, 1);
    EXPECT_EQ(g_ck.snow[0], 0) << "the viewport is not shown: its snow is cleared";
    // Both selections have to go, since either a target or a nav point gives the target display
    // something to show.
    g_tgt_sel = -1;
    g_nav_sel = -1;
    g_inst_lvl[13] = 3;
    snow_steps(2);
    EXPECT_EQ(g_ck.snow[1], 0) << "no target or nav point: the target display shows no snow";
}

// The counters after `hits` display hits of each counter, from a reset, with the C library's generator seeded.
static std::vector<int> after_hits(int first, int second, unsigned seed)
{
    // The reset comes first, so that every call starts from the same state. Two calls with equal
    // hits can only match if the displays' generator also starts again from the same place.
    hud_frame_reset();
    // dhits remembers how many hits have already been handled. Cleared, it makes all of the hits
    // set below count as new.
    memset(g_ck.dhits, 0, sizeof g_ck.dhits);
    srand(seed);
    g_sim.player_unit.arm_hits = first;
    g_sim.player_unit.sensor_hits = second;
    // Neither screen is shown, yet the hits still have to be counted: damage does not depend on
    // what is visible.
    inst_update(0, 0);
    return std::vector<int>(g_inst_lvl, g_inst_lvl + 26);
}

TEST_F(HudFrameTest, DisplayHitsRaiseTheCountersFromTheirOwnGenerator)
{
    // The same hits under two different seeds. If the displays drew from rand(), the two lists of
    // counters would differ.
    std::vector<int> a = after_hits(100, 0, 1), b = after_hits(100, 0, 99);
    EXPECT_EQ(a, b) << "the C library's rand() plays no part";
    int sum_first = 0;
    for (int v : a) {
        sum_first += v;
    }
    // 100 hits x 26 counters x 2/10 = 520 expected.
    EXPECT_GT(sum_first, 420) << "first counter: about 2 in 10";
    // For 2,600 independent draws at 2 in 10 the standard deviation is about 20, so a margin of
    // 100 is roughly five of them.
    EXPECT_LT(sum_first, 620) << "first counter: about 2 in 10";
    int sum_second = 0;
    for (int v : after_hits(0, 100, 1)) {
        sum_second += v;
    }
    EXPECT_GT(sum_second, 1180) << "second counter: about 5 in 10 (1,300 expected)";
    // At 5 in 10 the standard deviation is about 25, so the margin of 120 is again close to five
    // of them.
    EXPECT_LT(sum_second, 1420) << "second counter: about 5 in 10 (1,300 expected)";
    // Hits already seen are not counted again.
    std::vector<int> once(g_inst_lvl, g_inst_lvl + 26);
    // The unit's hit totals are unchanged and equal to those remembered, so the difference is 0
    // and no counter may move.
    inst_update(0, 0);
    EXPECT_EQ(std::vector<int>(g_inst_lvl, g_inst_lvl + 26), once) << "each hit is caught up with once";
    EXPECT_EQ(g_ck.dhits[1], 100) << "the hits seen";
    g_vision = 1;
    // Counter 0 belongs to the vision system, and a level of 1 is already enough to switch it off.
    // No new hits are pending, so the update works from this value.
    g_inst_lvl[0] = 1;
    inst_update(0, 0);
    EXPECT_EQ(g_vision, 0) << "a damaged vision system switches enhanced vision off";
}

// The rows share one filter and depend on their order. Time that is not yet due is kept: 20 ms
// gives no step, but 13 ms more completes the 33 ms counted from 1000. A restart always yields one
// step, so a display that comes back is updated at once.
TEST_F(HudFrameTest, DisplayFiltersStepAt30HzInConsecutivePasses)
{
    hud_filter f{};
    struct {
        // The number of the drawing pass. The filter only carries on when it is one more than at
        // the last call, so going from 4 to 6 restarts it although just 7 ms have passed.
        int32_t now;
        int frame;
        int want;
        const char *what;
    } steps[] = {
        {1000, 1, 1, "first call: restarts and steps once"},
        {1020, 2, 0, "20 ms later: nothing due"},
        {1033, 3, 1, "33 ms after the start: one step"},
        {1133, 4, 3, "100 ms later: three steps"},
        {1140, 6, 1, "a pass skipped: restarts"},
        {1100, 7, 1, "the clock went back: restarts"},
        {3100, 8, 1, "2 s behind: jumps to now with one step"},
        {3166, 9, 2, "then 66 ms: two steps"},
    };
    for (const auto &s : steps) {
        g_sim.now = s.now;
        // After a long gap the filter does not catch up: 2,000 ms would be about 60 steps, and one
        // is expected. The last row shows that counting resumes from 3100, not from the old time.
        EXPECT_EQ(hud_filter_steps(&f, s.frame), s.want) << s.what;
    }
}

// n is the heat and L the band's length. Below half, the ends are n wide; from half on they are L
// - n, and the middle takes L - 2w. With L = 36, n = 5 leaves a cold middle of 26, and n = 30 a
// hot middle of 24.
TEST(HudNav, TheHeatBarShowsTwoEndSegmentsThatMeetAtHalf)
{
    struct {
        int n, L, ret, w, middle;
        const char *what;
    } cases[] = {
        {0, 36, 0, 0, 7, "no heat: the whole band colour 7"},
        {5, 36, 1, 5, 7, "low: end segments of n, the middle cold"},
        {18, 36, 1, 18, 11, "exactly half: the two end segments meet, no middle"},
        {30, 36, 1, 6, 11, "high: end segments of L - n, the middle hot"},
        {36, 36, 0, 0, 11, "full: the whole band colour 11"},
        {50, 36, 0, 0, 11, "past full: the whole band colour 11"},
    };
    for (const auto &c : cases) {
        int w = -1, middle = -1;
        EXPECT_EQ(heat_segments(c.n, c.L, &w, &middle), c.ret) << c.what;
        EXPECT_EQ(w, c.w) << c.what;
        EXPECT_EQ(middle, c.middle) << c.what;
        // A return of 0 means one plain band without end segments, so the overlap rule applies
        // only when segments are drawn.
        if (c.ret) {
            EXPECT_GE(c.L - 2 * w, 0) << c.what << ": the end segments never overlap";
        }
    }
}

// ---------------------------------------------------------------------------
// KZ7_HUD_RECTS of scripted runs

class HudRectsRunTest : public HudRunTest
{
  protected:
    void SetUp() override
    {
        start("hudrects");
        // A skip or a fatal failure inside start only leaves start itself, so it has to be tested
        // here before the setup goes on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        env_.set("KZ7_HUD_RECTS", "1");
    }
    // Runs the program once at the given size and layout and returns its first report: the
    // HUDRECTS header and the HUDRECT lines below it, ending in a newline so that reports can be
    // joined.
    std::string rects(const char *size, const char *layout)
    {
        env_.set("KZ7_SIZE", size);
        env_.set("KZ7_HUD_LAYOUT", layout);
        // At 10 frames a second one frame is 0.1 s, which is the time in the expected headers.
        env_.set("KZ7_TEST_FPS", "10");
        env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + dir_ + "/end.ppm,1");
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(r.rc, 0) << r.err;
        std::string out = lines_of(r.out, "HUDRECT");
        // The first report only (one per simulated second).
        size_t second = out.find("HUDRECTS", 1);
        // The search above starts at 1 to pass over the report's own header at 0. If there is no
        // second header, or no output at all, the text is returned as it is.
        return second == std::string::npos ? out : out.substr(0, second);
    }
};

// The report of each run's first full HUD, checked by hand where it matters: 1280x720 fits a 960 x 720
// area (1.5 pixels per unit) 160 pixels in, so the radar's left edge 13.8 is pixel 21 at the window's
// left edge and 181 in the original layout, the throttle's 625.6 is 1258 at the right edge; at 1920x1080
// (2.25, 240 in) the compass's 230 is 757.5, rounded to 758; the weapon list is layout window 3
// (245, 40, 72, 7), virtual (490, 96, 634, 112.8); the viewer window 17 and the damage window 2 likewise.
const char *const k_rects_golden = R"(HUDRECTS t=0.1 window 640x480 layout wide
HUDRECT radar -1 14 11 165 162
HUDRECT alt -1 2 178 70 267
HUDRECT viewer -1 4 283 124 394
HUDRECT autopilot -1 110 456 110 456
HUDRECT compass 0 230 2 411 84
HUDRECT reticle 0 320 240 320 240
HUDRECT heat 0 220 428 330 428
HUDRECT dhdt 0 341 428 409 428
HUDRECT jets 0 422 428 491 428
HUDRECT weapons 1 490 96 634 113
HUDRECT damage 1 516 350 620 430
HUDRECT vport 1 517 349 619 429
HUDRECT throttle 1 626 339 636 470
HUDRECT kph 1 551 453 551 453
HUDRECTS t=0.1 window 640x480 layout original
HUDRECT radar -1 14 11 165 162
HUDRECT alt -1 2 178 70 267
HUDRECT viewer -1 4 283 124 394
HUDRECT autopilot -1 110 456 110 456
HUDRECT compass 0 230 2 411 84
HUDRECT reticle 0 320 240 320 240
HUDRECT heat 0 220 428 330 428
HUDRECT dhdt 0 341 428 409 428
HUDRECT jets 0 422 428 491 428
HUDRECT weapons 1 490 96 634 113
HUDRECT damage 1 516 350 620 430
HUDRECT vport 1 517 349 619 429
HUDRECT throttle 1 626 339 636 470
HUDRECT kph 1 551 453 551 453
HUDRECTS t=0.1 window 1280x720 layout wide
HUDRECT radar -1 21 16 248 243
HUDRECT alt -1 3 267 105 401
HUDRECT viewer -1 6 425 186 590
HUDRECT autopilot -1 165 684 165 684
HUDRECT compass 0 505 3 777 126
HUDRECT reticle 0 640 360 640 360
HUDRECT heat 0 489 642 654 642
HUDRECT dhdt 0 671 642 773 642
HUDRECT jets 0 793 642 897 642
HUDRECT weapons 1 1055 144 1271 169
HUDRECT damage 1 1094 526 1250 644
HUDRECT vport 1 1095 524 1249 643
HUDRECT throttle 1 1258 508 1273 705
HUDRECT kph 1 1147 680 1147 680
HUDRECTS t=0.1 window 1280x720 layout original
HUDRECT radar -1 181 16 408 243
HUDRECT alt -1 163 267 265 401
HUDRECT viewer -1 166 425 346 590
HUDRECT autopilot -1 325 684 325 684
HUDRECT compass 0 505 3 777 126
HUDRECT reticle 0 640 360 640 360
HUDRECT heat 0 489 642 654 642
HUDRECT dhdt 0 671 642 773 642
HUDRECT jets 0 793 642 897 642
HUDRECT weapons 1 895 144 1111 169
HUDRECT damage 1 934 526 1090 644
HUDRECT vport 1 935 524 1089 643
HUDRECT throttle 1 1098 508 1113 705
HUDRECT kph 1 987 680 987 680
HUDRECTS t=0.1 window 1920x1080 layout wide
HUDRECT radar -1 31 24 372 365
HUDRECT alt -1 5 401 158 601
HUDRECT viewer -1 9 637 279 886
HUDRECT autopilot -1 248 1026 248 1026
HUDRECT compass 0 758 5 1165 189
HUDRECT reticle 0 960 540 960 540
HUDRECT heat 0 734 963 981 963
HUDRECT dhdt 0 1006 963 1159 963
HUDRECT jets 0 1190 963 1345 963
HUDRECT weapons 1 1583 216 1907 254
HUDRECT damage 1 1641 788 1875 967
HUDRECT vport 1 1643 786 1874 965
HUDRECT throttle 1 1888 762 1910 1058
HUDRECT kph 1 1720 1019 1720 1019
HUDRECTS t=0.1 window 1920x1080 layout original
HUDRECT radar -1 271 24 612 365
HUDRECT alt -1 245 401 398 601
HUDRECT viewer -1 249 637 519 886
HUDRECT autopilot -1 488 1026 488 1026
HUDRECT compass 0 758 5 1165 189
HUDRECT reticle 0 960 540 960 540
HUDRECT heat 0 734 963 981 963
HUDRECT dhdt 0 1006 963 1159 963
HUDRECT jets 0 1190 963 1345 963
HUDRECT weapons 1 1343 216 1667 254
HUDRECT damage 1 1401 788 1635 967
HUDRECT vport 1 1403 786 1634 965
HUDRECT throttle 1 1648 762 1670 1058
HUDRECT kph 1 1480 1019 1480 1019
)";

// At 640x480 the two layouts agree because the 4:3 area fills the window. On wider windows the
// items marked -1 and 1 move by the side margin, 160 pixels at 1280x720: the radar's left edge
// goes from 21 to 181 and the weapon list's from 1055 to 895. Items marked 0 stay centred.
TEST_F(HudRectsRunTest, RectanglesAtThreeSizesInBothLayouts)
{
    std::string got;
    // The sizes form the outer loop and the layouts the inner one, in the order of the expected
    // text, because the reports are compared as one joined string.
    for (const char *size : {"640x480", "1280x720", "1920x1080"}) {
        for (const char *layout : {"wide", "original"}) {
            got += rects(size, layout);
        }
    }
    EXPECT_EQ(got, k_rects_golden) << "the HUD's rectangles in window pixels";
}

TEST_F(HudRectsRunTest, TheLayoutVariableOverridesTheSettings)
{
    // The settings choose the original layout.
    const std::string cfg = dir_ + "/vkrport.cfg";
    // An ASSERT, because without the settings file the row with the variable unset would have
    // nothing that selects the original layout.
    ASSERT_TRUE(kit_write_file(cfg, std::string("hud_layout=original\n")));
    env_.set("KZ7_CONFIG", cfg);
    struct Case {
        const char *layout; // KZ7_HUD_LAYOUT, null unset
        const char *want;
    } cases[] = {
        {nullptr, "layout original\n"},
        {"wide", "layout wide\n"},
        {"anything", "layout wide\n"},
        {"original", "layout original\n"},
    };
    // The settings say original throughout, so the wide rows prove that the variable wins. A set
    // but unknown value also gives wide and does not fall back to the settings.
    for (const Case &c : cases) {
        std::string out = c.layout ? rects("1280x720", c.layout) : "";
        // rects always sets KZ7_HUD_LAYOUT, so the unset row makes the same run by hand with the
        // variable removed.
        if (!c.layout) {
            env_.set("KZ7_SIZE", "1280x720");
            env_.set("KZ7_TEST_FPS", "10");
            env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + dir_ + "/end.ppm,1");
            kit_unsetenv("KZ7_HUD_LAYOUT");
            SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
            EXPECT_EQ(r.rc, 0) << r.err;
            out = lines_of(r.out, "HUDRECTS");
        }
        // Each expected text ends in a newline, so it matches the layout name up to the end of the
        // header line and not just its beginning.
        EXPECT_NE(out.find(c.want), std::string::npos) << (c.layout ? c.layout : "unset") << ":\n" << out;
    }
}

} // namespace
