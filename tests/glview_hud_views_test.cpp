// The HUD's second pictures and screen frame: the camera and target view rectangles, the display's cycle,
// its frame and label, the DOS message bar window, and a scripted run that walks the display's cycle.
#include "glview.h"
#include "glview_fixture.h"
#include "glview_hud_fixture.h"
#include "glview_internal.h"

#include "hud.h"
#include "kit_hud.h"
#include "msim.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The four numbers are compared separately and with EXPECT, so one wrong rectangle reports every
// wrong edge and the calling loop still goes on to its next case. y counts upward from the
// window's bottom, as OpenGL viewports do.
void expect_rect(const glview_rect &got, const glview_rect &want, const std::string &what)
{
    EXPECT_EQ(got.x, want.x) << what << ": left column";
    EXPECT_EQ(got.y, want.y) << what << ": bottom row (from the window's bottom)";
    EXPECT_EQ(got.w, want.w) << what << ": width";
    EXPECT_EQ(got.h, want.h) << what << ": height";
}

// A 1920x1080 window holds a 4:3 picture 1440 columns wide, which leaves (1920 - 1440) / 2 = 240
// columns on each side. The wide layout therefore moves x from 1403 to 1643 and leaves y and the
// size alone. At 1441x1080 a single column is left over, and x = 1163 equals 1403 without its
// 240-column margin.
TEST(HudViews, TheCameraViewCoversItsPartOfTheVirtualScreenAndAnchorsRightInTheWideLayout)
{
    struct {
        int W, H, wide;
        glview_rect want;
        const char *what;
    } cases[] = {
        // Columns 516 to 617 and 79 rows from row 349 (480 - 349 - 79 = 52 from the bottom).
        {640, 480, 0, {516, 52, 102, 79}, "640x480"},
        {640, 480, 1, {516, 52, 102, 79}, "640x480 wide: no margin to move into"},
        {1920, 1080, 0, {1403, 116, 230, 178}, "1920x1080 original"},
        {1920, 1080, 1, {1643, 116, 230, 178}, "1920x1080 wide: moved right by the 240-pixel margin"},
        {1441, 1080, 1, {1163, 116, 230, 178}, "a margin of 1 pixel is not moved into"},
    };
    for (const auto &c : cases) {
        expect_rect(vport_rect(c.W, c.H, c.wide), c.want, c.what);
    }
}

// The viewport scales both ways with fx, while the scissor takes its width from fx and its height
// from fy, all centred on r. With fx = 0.5 and fy = 0 the viewport is 51 x 39 at x = 516 + 25 and
// y = 52 + 20. The scissor keeps the 51 columns but only one row, at y = 52 + 39 = 91. The picture
// is thus revealed by the scissor in the second half, not stretched.
TEST(HudViews, WhileOpeningTheCameraViewKeepsItsScaleAndShowsACentredBand)
{
    const glview_rect r = {516, 52, 102, 79};
    struct {
        float fx, fy;
        glview_rect viewport, scissor;
        const char *what;
    } cases[] = {
        {1, 1, {516, 52, 102, 79}, {516, 52, 102, 79}, "fully open"},
        {0.5f, 0, {541, 72, 51, 39}, {541, 91, 51, 1}, "first half: a line, at least one row"},
        {1, 0.5f, {516, 52, 102, 79}, {516, 72, 102, 39}, "second half: a band of full width"},
        {0.001f, 0.001f, {566, 91, 1, 1}, {566, 91, 1, 1}, "at least one pixel each way"},
    };
    for (const auto &c : cases) {
        glview_rect vp, sc;
        vport_opening(r, c.fx, c.fy, &vp, &sc);
        expect_rect(vp, c.viewport, std::string(c.what) + ", viewport");
        expect_rect(sc, c.scissor, std::string(c.what) + ", scissor");
    }
}

// Layout windows are given in 320x200 units with y from the top, so 640x480 doubles the columns
// and multiplies the rows by 2.4. Row 118 becomes 283 and 46 rows become 110, which puts the
// bottom at 480 - 283 - 110 = 87. At 1920x1080 the left edge is 2 x 4.5 = 9, plus the 240-column
// margin in the original layout only.
TEST(HudViews, TheTargetViewFillsItsLayoutWindowAndAnchorsLeftInTheWideLayout)
{
    const hud_layout_rect l = {2, 118, 60, 46}; // the kit's target display
    struct {
        int W, H, wide;
        float fx, fy;
        glview_rect want;
        const char *what;
    } cases[] = {
        {640, 480, 0, 1, 1, {4, 87, 120, 110}, "640x480"},
        {640, 480, 0, 0.5f, 0.25f, {34, 128, 60, 27}, "640x480 opening: shrunk around the centre"},
        {640, 480, 0, 0, 0, {63, 141, 1, 1}, "closed: at least one pixel"},
        {1920, 1080, 0, 1, 1, {249, 195, 270, 248}, "1920x1080 original"},
        {1920, 1080, 1, 1, 1, {9, 195, 270, 248}, "1920x1080 wide: at the window's left edge"},
    };
    // Both opening factors shrink the rectangle itself here, unlike the camera view with its
    // separate scissor. For 0.5 and 0.25 the 120 x 110 window becomes 60 x 27, moved in by 30
    // columns and 41 rows to {34, 128}.
    for (const auto &c : cases) {
        expect_rect(tgt_view_rect(l, c.W, c.H, c.wide, c.fx, c.fy), c.want, c.what);
    }
}

// The target view's camera stands three radii short of the target on the line from the player, at the
// target's ground plus its eye height, wherever its model's origin is (a jump lifts the model, not the camera).
TEST(HudViews, TheTargetViewsEyeStandsOnTheTargetsGroundNotItsModel)
{
    glview_reset();
    world3d_actor actor{};
    actor.repr.origin[0] = 3000;
    actor.repr.origin[2] = 4000; // 50 m from the player at the origin
    combat_unit unit{};
    int32_t valid = 1;
    float radius = 400, centre = 0;
    // The simulation globals point at this test's local variables, one element each, so unit_count
    // has to be 1 and the pointers must not outlive the function.
    g_sim.mechs = &actor;
    g_sim.units = &unit;
    g_sim.unit_valid = &valid;
    g_sim.unit_count = 1;
    g_sim.body_radius = &radius;
    struct {
        int origin_y;
        float ground, centre;
        int centre_table;
        float want_y;
        const char *what;
    } cases[] = {
        {1000, 1000, 700, 1, 1700, "standing: ground 1000 plus eye height 700"},
        {6000, 1000, 700, 1, 1700, "in a jump 50 m up: the camera stays"},
        {6000, 1000, 0, 1, 1550, "an eye height of 0: 550 cm"},
        {-300, 1000, 700, 0, 1550, "no eye heights kept: 550 cm"},
    };
    // One actor and one unit serve all cases, so each pass rewrites every input that varies. A
    // null centre_height table and an entry of 0 must both lead to the 550 cm default: 1000 + 550
    // = 1550.
    for (const auto &c : cases) {
        actor.repr.origin[1] = c.origin_y;
        unit.ground_y = c.ground;
        centre = c.centre;
        g_sim.centre_height = c.centre_table ? &centre : nullptr;
        glr_view v{};
        tgt_view_camera(0, &v);
        EXPECT_FLOAT_EQ(v.eye[1], c.want_y) << c.what;
        // The target is 5000 cm away, so the direction is (3000, 4000) / 5000 = (0.6, 0.8). Three
        // radii are 1200 cm, which puts the eye at x = 3000 - 720 = 2280 and z = 4000 - 960 =
        // 3040. The heading is measured from +z towards +x: atan(3000 / 4000) = 36.87 degrees.
        EXPECT_FLOAT_EQ(v.eye[0], 3000 - 0.6f * 1200) << c.what << ": 3 x 400 short along the line, in x";
        EXPECT_FLOAT_EQ(v.eye[2], 4000 - 0.8f * 1200) << c.what << ": and in z";
        EXPECT_NEAR(v.heading, 36.87f, 0.01f) << c.what << ": looking along the line";
        EXPECT_EQ(v.eye_pitch, 0.0f);
    }
    // The locals die at the closing brace, so the globals are cleared first; otherwise a later
    // test would read dead stack memory through them.
    g_sim.mechs = nullptr;
    g_sim.units = nullptr;
    g_sim.unit_valid = nullptr;
    g_sim.body_radius = g_sim.centre_height = nullptr;
    g_sim.unit_count = 0;
    glview_reset();
}

TEST(HudViews, TheDosBarWindowIsUsedOnlyInTheDosLookAtTheBarsOwnWidth)
{
    struct {
        int n, W, H, look, bar_w, bar_h;
        int ret, x0, y0, x1, y1;
        const char *what;
    } cases[] = {
        {0, 320, 200, 0, 320, 10, 1, 0, 0, 318, 8, "320x200, line 0: rows 0 to 8"},
        {1, 320, 200, 0, 320, 10, 1, 0, 192, 318, 200, "320x200, line 1: rows 192 to 200"},
        {0, 640, 480, 0, 640, 20, 1, 0, 0, 637, 18, "640x480 with a 640-wide bar, line 0"},
        {1, 640, 480, 0, 640, 20, 1, 0, 462, 637, 480, "640x480 with a 640-wide bar, line 1"},
        {0, 640, 480, 0, 320, 10, 0, 0, 0, 0, 0, "another width: the stretched bar"},
        {0, 320, 200, 1, 320, 10, 0, 0, 0, 0, 0, "the enhanced look: the stretched bar"},
        {0, 320, 200, 2, 320, 10, 0, 0, 0, 0, 0, "the quorvane look: the stretched bar"},
        {1, 320, 200, 0, 320, 0, 0, 0, 0, 0, 0, "a bar without rows"},
        {0, 1, 200, 0, 1, 10, 0, 0, 0, 0, 0, "a window one pixel wide"},
        {0, 320, 1, 0, 320, 10, 0, 0, 0, 0, 0, "a window one row high"},
    };
    for (const auto &c : cases) {
        // The corners start at -1, a value no expected window contains, so a corner left unwritten
        // on success shows up. After a return of 0 they are not looked at.
        hud_win w = {-1, -1, -1, -1, 0, 0, 0, 0};
        const int ret = dos_msg_win(c.n, c.W, c.H, c.look, c.bar_w, c.bar_h, &w);
        EXPECT_EQ(ret, c.ret) << c.what;
        if (ret) {
            EXPECT_EQ(w.x0, c.x0) << c.what << ": left column";
            EXPECT_EQ(w.y0, c.y0) << c.what << ": top row";
            EXPECT_EQ(w.x1, c.x1) << c.what << ": right column";
            EXPECT_EQ(w.y1, c.y1) << c.what << ": bottom row";
        }
    }
}

// The bar chart is not a view of its own: it is htal = 1 while vport stays 0, which is why five
// modes need only views 0 to 3. With the display off, a step also clears dmg_off; from vport 0 it
// stays at the outline, from vport 2 it moves on to 3.
TEST(HudViews, TheDisplayCycleGoesFromEachModeToTheNext)
{
    struct mode {
        int vport, htal, dmg_off;
    };
    struct {
        mode from, to;
        const char *what;
    } cases[] = {
        {{0, 0, 0}, {0, 1, 0}, "outline to bar chart"},    {{0, 1, 0}, {1, 0, 0}, "bar chart to rear view"},
        {{1, 0, 0}, {2, 0, 0}, "rear to down view"},       {{2, 0, 0}, {3, 0, 0}, "down to weapon view"},
        {{3, 0, 0}, {0, 0, 0}, "weapon view to outline"},  {{0, 0, 1}, {0, 0, 0}, "display off to outline"},
        {{2, 0, 1}, {3, 0, 0}, "a view with the display off: the next view, display on"},
    };
    for (const auto &c : cases) {
        g_vport = c.from.vport;
        g_htal = c.from.htal;
        g_dmg_off = c.from.dmg_off;
        mfd_cycle();
        EXPECT_EQ(g_vport, c.to.vport) << c.what << ": view";
        EXPECT_EQ(g_htal, c.to.htal) << c.what << ": bar chart";
        EXPECT_EQ(g_dmg_off, c.to.dmg_off) << c.what << ": damage display off";
    }
    // The mode lives in globals shared with the other HUD tests, so it goes back to the outline
    // with the display on.
    g_vport = g_htal = g_dmg_off = 0;
}

// The display's frame on a HUD context without a GPU (draws are counted) at 640x480.
class HudViewFrameTest : public HudFrameTest
{
  protected:
    void SetUp() override
    {
        // The base fixture is set up first, because the lines below change the state it prepares.
        // Entry 2 of the layout is the display's window, so g_layout_n must be at least 3 for it
        // to count; the last case of the frame test lowers it to 2 and expects no draws.
        HudFrameTest::SetUp();
        map(640, 480);
        g_layout[2] = {258, 146, 52, 33};
        g_layout_n = 3;
        g_pow = 2;
        g_ck.snow[0] = 0;
    }
    void TearDown() override
    {
        g_vport = 0;
        HudFrameTest::TearDown();
    }
};

TEST_F(HudViewFrameTest, TheFrameIsDrawnWhileAViewIsChosenWithABlackBoxForAWeaponViewWithoutAShot)
{
    struct {
        int vport, live, pow;
        int32_t since; // ms before now of the last power change
        int layout_n, draws;
        const char *what;
    } cases[] = {
        {0, 0, 2, 0, 3, 0, "no view: nothing"},
        {1, 0, 2, 0, 3, 4, "rear view: the frame's four rows (the label sprite is not loaded)"},
        {3, 1, 2, 0, 3, 4, "weapon view with a shot: the frame"},
        {3, 0, 2, 0, 3, 5, "weapon view without a shot: a black box and the frame"},
        {1, 0, 1, 500, 3, 1, "opening: four lines in one batch"},
        {1, 0, 3, 2000, 3, 0, "shut down: nothing"},
        {1, 0, 2, 0, 2, 0, "a layout without the display's window: nothing"},
    };
    // Power state and elapsed time together decide what is drawn, so g_pow_since is set back from
    // a fixed now: 500 ms gives 10000 - 500 = 9500. The draw log is replaced before each call, so
    // the count belongs to that call alone. The black box adds one draw to the frame's four.
    for (const auto &c : cases) {
        g_vport = c.vport;
        g_wcam_live = c.live;
        g_pow = c.pow;
        g_sim.now = 10000;
        g_pow_since = g_sim.now - c.since;
        g_layout_n = c.layout_n;
        g_hud_test = hud_test_log{};
        mfd_view_frame();
        EXPECT_EQ(g_hud_test.draws, c.draws) << c.what;
    }
}

TEST_F(HudViewFrameTest, MessageLinesShowWhileTheyLastAndEndTheActiveStateWhenNoneDoes)
{
    g_sim.now = 5000;
    g_msg_t = 1;
    g_msg_line[0].end = 6000;
    g_msg_line[1].end = 4000;
    g_hud_test = hud_test_log{};
    message_lines(640, 480);
    EXPECT_EQ(g_msg_t, 1) << "a line still shows: messages stay active";
    g_sim.now = 7000;
    message_lines(640, 480);
    EXPECT_EQ(g_msg_t, 0) << "both lines over: messages are no longer active";
}

// ---------------------------------------------------------------------------
// A scripted run through the display's cycle

class HudViewsRunTest : public HudGameRunTest
{
  protected:
    HudViewsRunTest() : HudGameRunTest("hudviews") {}
    void SetUp() override
    {
        HudGameRunTest::SetUp();
        env_.set("KZ7_NO_STARTUP", "1");
    }
};

TEST_F(HudViewsRunTest, TheDisplayCycleShowsInTheStateRecordsViewportField)
{
    env_.set("KZ7_SIZE", "320x240");
    env_.set("KZ7_TEST_FPS", "10");
    env_.set("KZ7_AUTOPILOT", "1.6,0,0,0," + dir_ + "/end.ppm,1");
    // MFD_CYCLE (F1) six times, a state record before the first and after each.
    env_.set("KZ7_KEYS", "0.15:f1,0.35:f1,0.55:f1,0.75:f1,0.95:f1,1.15:f1");
    // Key presses and records alternate 0.1 s apart, so record i follows exactly i presses: record
    // 0 at 0.05 precedes the first press at 0.15, and record 6 at 1.25 follows the sixth at 1.15.
    // Moving one list without the other breaks that pairing.
    env_.set("KZ7_STATE_DUMP", "0.05,0.25,0.45,0.65,0.85,1.05,1.25");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    // Outline, bar chart, rear, down, weapon view (no shot: a black box), outline, bar chart.
    const int want[] = {0, 0, 1, 2, 3, 0, 0};
    // The viewport field cannot tell the outline from the bar chart, as both have vport 0. Steps 0
    // to 1 and 5 to 6 therefore show no change, and the return from 3 to 0 at step 5 is what
    // proves the wrap.
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(state_field(r.out, "at" + std::to_string(i), "vport"), want[i])
            << "the viewport after " << i << " steps of the cycle\n" << lines_of(r.out, "STATE");
    }
}

} // namespace
