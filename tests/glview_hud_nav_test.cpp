// The HUD's navigation instruments: the small radar's DOS arithmetic, the DOS view's off-screen arrow, the
// altitude tape, the speed text, the throttle band and the heat-rate bar, worked by hand; and a scripted run
// that checks the marker, reticle and bar fields of the state record and the radar's log.
#include "glview.h"
#include "glview_fixture.h"
#include "glview_hud_fixture.h"
#include "glview_internal.h"

#include "hud.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "msim.h"
#include "rb_fixture.h"
#include "sim.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

constexpr int32_t DEG = 65536;

struct point_case {
    float x, z, heading;
    int want_x, want_y;
    const char *what;
};

// A 100 x 100 radar on the 640 x 480 grid, range 1 km (D = 2000 m): the turn rows at heading 0 are
// p = (2^26, 0) and q = (0, 8191 x 2^13) (the 4/3 factor trunc(480 x 0x155550000 / (640 << 16)) >> 3 is
// 8191, one short of 8192), J = 200000 / 100 = 2000.
TEST(HudNavRadar, DosRadarPointsTurnWithTheHeadingAndRoundTheDosWay)
{
    const point_case cases[] = {
        // v = 67100672 x 100000; R27 = 49994, x 8 / 2000 = 199, (199 + 2) >> 2 = 50: row 99 - 100 = -1.
        {0, 100000, 0, 50, -1, "straight ahead at the range: one row above the top"},
        // Facing +x the turn rows swap: a point at +x lies ahead.
        {100000, 0, 90, 50, -1, "heading 90, a point along +x is ahead"},
        // u = 2^26 x 25000, R27 = 12500, x 8 / 2000 = 50, (50 + 2) >> 2 = 13.
        {25000, 0, 0, 63, 49, "a quarter range to the right"},
        // R27 = -12500, / 2000 = -50, (-50 + 2) >> 2 = -12 (an arithmetic shift: 12 left, not 13).
        {-25000, 0, 0, 38, 49, "a quarter range to the left rounds toward the right"},
        {0, 0, 0, 50, 49, "the player's own place: the centre (row rh - 1 - rh / 2)"},
    };
    for (const point_case &c : cases) {
        int x = -99, y = -99;
        dos_radar_point(100, 100, c.x, c.z, 0, 0, c.heading, 200000, 640, 480, &x, &y);
        EXPECT_EQ(x, c.want_x) << c.what;
        EXPECT_EQ(y, c.want_y) << c.what;
    }
    int x, y;
    dos_radar_point(100, 100, 25000.4f, 0.6f, 0.4f, 0.4f, 0, 200000, 640, 480, &x, &y);
    EXPECT_EQ(x, 63) << "positions round to whole centimetres before the difference (25000 - 0)";
}

TEST(HudNavRadar, TheRimTestAndTheRimPointsOfTheDosRadar)
{
    // r1 = 49 and e = 65535: (0, -51 x 65536 / 65535) from the centre is outside 49^2.
    EXPECT_TRUE(dos_radar_outside(100, 100, 50, -1, 640, 480)) << "one row above the top is outside";
    EXPECT_FALSE(dos_radar_outside(100, 100, 50, 1, 640, 480)) << "49 rows above the centre is on the rim";
    EXPECT_FALSE(dos_radar_outside(100, 100, 63, 49, 640, 480)) << "a point inside";
    // A target outside goes onto the rim: straight up is vertical (flags 7), rr = R16(49 x 65535) - 1 = 48.
    int x = 50, y = -1;
    dos_radar_clamp(100, 100, &x, &y, 640, 480);
    EXPECT_EQ(x, 50) << "a target at the range straight ahead is drawn on the rim at the top";
    EXPECT_EQ(y, 2) << "a target at the range straight ahead is drawn on the rim at the top";
    x = 150;
    y = 50;
    dos_radar_clamp(100, 100, &x, &y, 640, 480);
    EXPECT_EQ(x, 98) << "far right: atan2(0, -100) = 180, 50 + 48";
    EXPECT_EQ(y, 50) << "far right stays on the centre row";

    struct {
        int32_t angle;
        int flags, want_x, want_y;
        const char *what;
    } rims[] = {
        {90 * DEG, 7, 50, 2, "90 degrees: vertical, the top (rh / 2 - rr)"},
        {450 * DEG, 7, 50, 2, "450 degrees wraps to 90"},
        {270 * DEG, 5, 50, 98, "270 degrees: vertical, the bottom"},
        {-90 * DEG, 5, 50, 98, "-90 degrees wraps to 270"},
        // c = 65536, s = 0, t = atan2(0, -65536) = 180: 50 - (R16(-2^29 x 48) >> 13) = 98.
        {0, 2, 98, 50, "0 degrees: the right"},
        {180 * DEG, 3, 2, 50, "180 degrees: the left"},
    };
    for (const auto &c : rims) {
        int rx = -99, ry = -99;
        EXPECT_EQ(dos_radar_rim(100, 100, c.angle, 640, 480, &rx, &ry), c.flags) << c.what;
        EXPECT_EQ(rx, c.want_x) << c.what;
        EXPECT_EQ(ry, c.want_y) << c.what;
    }
}

// A 640 x 480 DOS view: w2 = 320, h2 = 240, c = (240 << 16) / 320 = 49152.
TEST(HudNavMark, TheOffScreenArrowSitsOnTheEdgeTheDirectionCrosses)
{
    struct {
        int x, y, want_x, want_y;
        const char *what;
    } cases[] = {
        // dx 420, dy 140: s = 21845 < c, the left edge at 240 - R(320 x 21845) = 240 - 107.
        {-100, 100, 0, 133, "left and above, shallow: the left edge"},
        // dx 20, dy 1240: s = 4063232 > c, the top edge at 320 - (240 << 16) / s = 320 - 3.
        {300, -1000, 317, 0, "above, steep: the top edge"},
        // dx -680, dy -460: s = 44332 < c, the right edge at 240 + R(320 x 44332) = 240 + 216.
        {1000, 700, 640, 456, "right and below, shallow: the right edge"},
        // dx -80, dy -760: s = 622592 > c, the bottom edge at 320 + 15728640 / 622592 = 345.
        {400, 1000, 345, 480, "below, steep: the bottom edge"},
        // dx 520, dy -360: s = -45371, not below -c: the left edge at 240 - R(320 x -45371) = 240 + 222.
        {-200, 600, 0, 462, "left and below, a negative slope multiplied and rounded"},
        {320, 1000, 320, 480, "straight below: vertical, the bottom middle"},
        {320, -50, 320, 0, "straight above: vertical, the top middle"},
        // dy / dx = 999760 does not fit 16 bits: vertical, and with dx < 0 the corner, as the DOS game had it.
        {321, 1000000, 0, 0, "a slope past 16 bits with dx < 0: the top left corner"},
    };
    for (const auto &c : cases) {
        int x = -99, y = -99;
        dos_mark_edge(c.x, c.y, 640, 480, &x, &y);
        EXPECT_EQ(x, c.want_x) << c.what;
        EXPECT_EQ(y, c.want_y) << c.what;
    }
    int x = -99, y = -99;
    dos_mark_edge(5, 5, 0, 0, &x, &y);
    EXPECT_EQ(x, 0) << "an empty view divides by nothing";
    EXPECT_EQ(y, 0) << "an empty view divides by nothing";
}

TEST(HudNavGauges, TheAltitudeTapeCountsPixelsPer232Metres)
{
    struct {
        double cm;
        int S, dos, want;
        const char *what;
    } cases[] = {
        {10000, 232, 1, 100, "232 pixels: one pixel per metre (dos)"},
        {10000, 232, 0, 100, "232 pixels: one pixel per metre"},
        {20100, 232, 0, 201, "the tape's offset of 201 m"},
        // -150 x 65536 / 100 = -98304, >> 16 = -2 (floor); the other looks truncate to -1.
        {-150, 232, 1, -2, "below: the DOS shift floors"},
        {-150, 232, 0, -1, "below: the other looks truncate"},
        // step = trunc(100 x 65536 / 232) = 28248: 23200 x 28248 / 100 >> 16 = 99.
        {23200, 100, 1, 99, "a 100-pixel tape at 232 m: the DOS step loses the last pixel"},
        {23200, 100, 0, 100, "a 100-pixel tape at 232 m"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(alt_tape_px(c.cm, c.S, c.dos), c.want) << c.what;
    }
}

TEST(HudNavGauges, TheSpeedTextWeighsTheLargestComponentFourTimes)
{
    struct {
        double vx, vz, vy;
        float servo;
        int want;
        const char *what;
    } cases[] = {
        // 1000 x 360.08792 = 360087; (4 x 360087) >> 2 = 360087; / 10002 = 36; x 1.5 = 54.
        {1000, 0, 0, 1, 54, "1000 cm/s forward"},
        {1000, 0, 0, -1, -54, "the same in reverse (the servo negative)"},
        {-1000, 0, 0, 1, 54, "components count by their size"},
        // 108026 and 144035: (108026 + 4 x 144035) >> 2 = 171041; / 10002 = 17; x 1.5 = 25.
        {300, -400, 0, 1, 25, "two components"},
        // 65536 / 10002 = 6, x 1.5 = 9.
        {0, 0, 1, 1, 9, "climbing one centimetre per tick"},
        {0, 0, 0, 1, 0, "standing"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hud_kph(c.vx, c.vz, c.vy, c.servo), c.want) << c.what;
    }
}

TEST(HudNavGauges, TheThrottleBandFillsFromTheZeroRow)
{
    // U = 40 rows above a window bottom at 100: half 20, the zero row z = 100 - 20 - 1 = 79.
    struct {
        int n, r0, r1, colour;
        const char *what;
    } cases[] = {
        {40, 38, 79, 15, "full forward: U + 2 rows, from U + 1 above the zero row down to it"},
        {60, 38, 79, 15, "past full stays at U"},
        {10, 68, 79, 15, "a quarter forward"},
        {0, 78, 79, 15, "stopped: the two rows at the zero row"},
        {-20, 78, 99, 7, "full reverse: half + 2 rows, from the row above the zero row to half below"},
        {-35, 78, 99, 7, "past full reverse stays at half"},
    };
    for (const auto &c : cases) {
        int r0 = -1, r1 = -1;
        EXPECT_EQ(thr_band(40, 100, c.n, &r0, &r1), c.colour) << c.what;
        EXPECT_EQ(r0, c.r0) << c.what;
        EXPECT_EQ(r1, c.r1) << c.what;
    }
    EXPECT_EQ(thr_target(1.0f, 0, 40), 40 << 16) << "full forward aims at U rows";
    EXPECT_EQ(thr_target(1.7f, 0, 40), 40 << 16) << "a throttle past 1 counts as 1";
    EXPECT_EQ(thr_target(0.5f, 0, 40), 20 << 16) << "half forward";
    EXPECT_EQ(thr_target(-1.0f, 1, 40), -(20 << 16)) << "full reverse aims at minus half";
}

TEST(HudNavGauges, TheHeatRateBarFillsTwiceOver)
{
    struct {
        int s, ret, first, c1, c2;
        const char *what;
    } cases[] = {
        {0, 0, 36, 7, 7, "no heat coming in: all colour 7"},
        {384, 1, 18, 3, 7, "half of 768: half the bar colour 3"},
        {768, 1, 0, 11, 3, "768: the bar turns over, all colour 3"},
        {1152, 1, 18, 11, 3, "one and a half: half colour 11 over colour 3"},
        {5000, 1, 36, 11, 3, "far past: the whole bar colour 11"},
    };
    for (const auto &c : cases) {
        int first = -1, c1 = -1, c2 = -1;
        EXPECT_EQ(dhdt_segments(c.s, 36, &first, &c1, &c2), c.ret) << c.what;
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(c1, c.c1) << c.what;
        if (c.ret) {
            EXPECT_EQ(c2, c.c2) << c.what;
        }
    }
}

// The first weapon kind of the table that fits, -1 none.
template <typename F> int kind_where(F fits)
{
    for (int k = 0; k < SIM_WEAPON_KINDS; k++) {
        if (fits(k)) {
            return k;
        }
    }
    return -1;
}

// The reticle of the selected weapon, the target a nav point 10 m ahead of an eye at the origin.
TEST(HudNavReticle, TheReticleStateFollowsTheWeaponItsLockAndTheAim)
{
    glview_reset();
    const int guided = kind_where([](int k) { return msim_weapon_guided(k) != 0 && combat_weapon_range(k) > 1000; });
    const int class3 = kind_where([](int k) {
        return !msim_weapon_guided(k) && combat_weapon_kind(k) == 3 && combat_weapon_range(k) > 1000;
    });
    const int other = kind_where([](int k) {
        return !msim_weapon_guided(k) && combat_weapon_kind(k) != 3 && combat_weapon_range(k) > 1000;
    });
    ASSERT_GE(guided, 0) << "the weapon table has a guided weapon";
    ASSERT_GE(class3, 0) << "the weapon table has an unguided weapon of class 3";
    ASSERT_GE(other, 0) << "the weapon table has another weapon";
    struct {
        int kind, state, ammo, loc_gone;
        uint32_t lock;
        float nav_x; // the nav point's x (10 m ahead along z)
        int want;
        const char *what;
    } cases[] = {
        {other, COMBAT_READY, 10, 0, 0, 0, 4, "ready and aimed: RCLTGT"},
        {other, COMBAT_READY, 10, 0, 0, 1000, -1, "45 degrees off: the plain reticle"},
        {other, COMBAT_READY + 1, 10, 0, 0, 0, 0, "not ready: RCLINOP"},
        {other, COMBAT_READY, 0, 0, 0, 0, 0, "out of ammunition: RCLINOP"},
        {other, COMBAT_READY, -1, 0, 0, 0, 4, "a weapon that needs no ammunition"},
        {other, COMBAT_READY, 10, 1, 0, 0, 0, "its location destroyed: RCLINOP"},
        {class3, COMBAT_READY, 10, 0, 0, 0, 1, "class 3 aimed: RCLLOCK"},
        {class3, COMBAT_READY, 10, 0, 0, 1000, 2, "class 3 not aimed: RCLNOLK"},
        {guided, COMBAT_READY, 10, 0, 0x80, 1000, 5, "guided and locked: RCLGLOC"},
        {guided, COMBAT_READY, 10, 0, 0x8000, 1000, 3, "guided in the window: RCLPLOC"},
        {guided, COMBAT_READY, 10, 0, 0x40, 0, 2, "guided, only locking: RCLNOLK"},
    };
    for (const auto &c : cases) {
        g_sim_ok = 1;
        g_sim.nav_count = 1;
        g_sim.navs[0].x = c.nav_x;
        g_sim.navs[0].z = 1000;
        g_nav_sel = 0;
        g_tgt_sel = g_tgt_thing = -1;
        combat_unit &p = g_sim.player_unit;
        p.weapon_count = 1;
        p.weapons[0].kind = c.kind;
        p.weapons[0].state = c.state;
        p.weapons[0].ammo = c.ammo;
        p.weapons[0].location = 3;
        p.loc_destroyed[3] = c.loc_gone;
        g_sim.player_lock = c.lock;
        g_sel_weapon = 0;
        EXPECT_EQ(reticle_choice(), c.want) << c.what;
    }
    g_sel_weapon = -1;
    EXPECT_EQ(reticle_choice(), -1) << "no weapon selected: the plain reticle";
    g_sel_weapon = 5;
    EXPECT_EQ(reticle_choice(), -1) << "a selection past the weapons: the plain reticle";
    glview_reset();
}

// A unit is aimed at its centre, half its height over its ground, whatever its marker's height: a unit 200 m
// ahead of an eye at height 0, the reticle level.
TEST(HudNavReticle, AUnitIsAimedAtHalfItsHeightOverItsGround)
{
    glview_reset();
    const int other = kind_where([](int k) {
        return !msim_weapon_guided(k) && combat_weapon_kind(k) != 3 && combat_weapon_range(k) > 25000;
    });
    ASSERT_GE(other, 0) << "the weapon table has an unguided weapon reaching past 250 m";
    world3d_actor actor{};
    actor.repr.origin[2] = 20000;
    combat_unit unit{};
    int32_t valid = 1;
    float top = 0, centre = 0;
    g_sim.mechs = &actor;
    g_sim.units = &unit;
    g_sim.unit_valid = &valid;
    g_sim.unit_count = 1;
    g_sim.top_height = &top;
    g_sim.centre_height = &centre;
    struct {
        float ground, top, centre;
        int want;
        const char *what;
    } cases[] = {
        // atan(500 / 20000) = 1.4 degrees; the marker at 1200 cm would be 3.4 degrees up.
        {0, 1000, 1200, 4, "centre 500 cm up, the marker higher: aimed"},
        // atan(1400 / 20000) = 4.0 degrees; the marker at 550 cm would be 1.6 degrees up.
        {0, 2800, 550, -1, "centre 1400 cm up, the marker lower: not aimed"},
        {-1500, 2800, 550, 4, "the same unit 15 m lower: its centre 100 cm below the eye"},
        {1000, 2800, 0, -1, "on a hill, its centre 2400 cm up"},
    };
    for (const auto &c : cases) {
        g_sim_ok = 1;
        unit.ground_y = c.ground;
        top = c.top;
        centre = c.centre;
        g_tgt_sel = 0;
        g_tgt_thing = g_nav_sel = -1;
        combat_unit &p = g_sim.player_unit;
        p.weapon_count = 1;
        p.weapons[0].kind = other;
        p.weapons[0].state = COMBAT_READY;
        p.weapons[0].ammo = 10;
        p.weapons[0].location = 3;
        g_sel_weapon = 0;
        EXPECT_EQ(reticle_choice(), c.want) << c.what;
    }
    g_sim.mechs = nullptr;
    g_sim.units = nullptr;
    g_sim.unit_valid = nullptr;
    g_sim.top_height = g_sim.centre_height = nullptr;
    g_sim.unit_count = 0;
    glview_reset();
}

// The brackets of a unit target span its own body radius: straight ahead at 100 m in a 640 x 480 window with
// a 40-degree view, half size 320 x r / 10000 / (4/3 x tan 20 degrees); 545 cm without a radius of its own.
class HudNavMarkTest : public HudContextTest
{
};

TEST_F(HudNavMarkTest, UnitBracketsFollowTheUnitsRadius)
{
    map(640, 480);
    std::vector<world3d_actor> actors(2, world3d_actor{});
    std::vector<combat_unit> units(2, combat_unit{});
    std::vector<int32_t> valid(2, 1);
    std::vector<float> radius = {450.0f, 900.0f};
    for (world3d_actor &a : actors) {
        a.repr.origin[2] = 10000;
        a.alliance = 1;
    }
    g_sim.mechs = actors.data();
    g_sim.units = units.data();
    g_sim.unit_valid = valid.data();
    g_sim.unit_count = 2;
    g_sim_ok = 1;
    g_view.eye[0] = g_view.eye[2] = 0.0f;
    g_view.heading = g_view.eye_pitch = 0.0f;
    g_view.fovy = 40.0f;
    const double per_cm = 320.0 / 10000.0 / (4.0 / 3.0 * std::tan(20.0 * 3.14159265358979 / 180.0));
    struct {
        bool radii;
        int unit;
        double r;
        const char *what;
    } cases[] = {
        {true, 0, 450, "a unit of radius 450"},
        {true, 1, 900, "a unit of radius 900: twice the size"},
        {false, 1, 545, "without the radius table: 545"},
    };
    for (const auto &c : cases) {
        g_sim.body_radius = c.radii ? radius.data() : nullptr;
        g_tgt_sel = c.unit;
        g_view.eye[1] = 550.0f; // the unit's eye height (the default) at the view's middle
        hud_target_marker();
        EXPECT_EQ(g_bracket, 1) << c.what << ": the unit bracket";
        EXPECT_NEAR(g_bracket_half, c.r * per_cm, 0.01) << c.what;
    }
    g_sim.body_radius = nullptr;
    g_sim.mechs = nullptr;
    g_sim.units = nullptr;
    g_sim.unit_valid = nullptr;
    g_sim.unit_count = 0;
    g_tgt_sel = -1;
}

// The heat and throttle filters move half way to their targets per 33 ms step. At 640 x 480 the heat bar is
// L = 109 pixels: at 50 % the target is 109 x trunc(50 x 65536) / 100 = 3571712; the throttle window's U = 86
// rows: at full forward the target is 86 << 16.
TEST_F(HudFrameTest, TheHeatAndThrottleFiltersStepHalfWayEvery33Ms)
{
    map(640, 480);
    g_layout_n = 2;
    g_sim.player_unit.heat = 50;
    g_throttle = 1;
    std::vector<int32_t> heat, thr;
    for (int frame = 0; frame < 4; frame++) {
        g_sim.now = 33 * frame;
        g_hud_frames = frame + 1;
        hud_heat_group();
        hud_throttle();
        heat.push_back(g_heat_s);
        thr.push_back(g_thr_s);
    }
    const int32_t H = 3571712, T = 86 << 16;
    EXPECT_EQ(heat, std::vector<int32_t>({H / 2, H / 2 + H / 4, H - H / 8, H - H / 16}));
    EXPECT_EQ(thr, std::vector<int32_t>({T / 2, T / 2 + T / 4, T - T / 8, T - T / 16}));
    g_sim.player_unit.heat = 0;
    g_throttle = 0;
}

// The radar and the satellite map in a HUD context without a GPU.
class HudNavRadarTest : public HudContextTest
{
};

// The satellite map on a 640 x 480 window, north up, heading 0, zoom 1: its cone lines run 45 degrees either side
// of north from (320, 240) out to 420, past the screen's corners; a point half the range north stands at
// 320 / 2 = 160 above the centre, its distance scaled over 320; the selected nav point beyond the screen sits
// on the rim at 320.
TEST_F(HudNavRadarTest, TheSatelliteMapsConeReaches420WhileItsPointsScaleOver320)
{
    map(640, 480);
    g_satmap = 1;
    g_sat_i = 0; // 500 m over 320 units
    g_zoom = 1;
    // The extreme x of the last draw's vertices, in virtual units (NDC x -1..1 is 0..640).
    auto last_xs = []() {
        float lo = 1e9f, hi = -1e9f, ylo = 1e9f, yhi = -1e9f;
        const int n = std::min(g_hud_test.last_count, 18);
        for (int i = 0; i < n; i++) {
            lo = std::min(lo, (g_hud_test.last[i][0] + 1) * 320);
            hi = std::max(hi, (g_hud_test.last[i][0] + 1) * 320);
            ylo = std::min(ylo, (1 - g_hud_test.last[i][1]) * 240);
            yhi = std::max(yhi, (1 - g_hud_test.last[i][1]) * 240);
        }
        return std::vector<float>{lo, hi, ylo, yhi};
    };
    g_hud_test = hud_test_log{};
    hud_radar();
    ASSERT_GE(g_hud_test.draws, 1) << "the cone drawn";
    std::vector<float> e = last_xs();
    const float reach = 420 * std::sqrt(0.5f); // 297
    EXPECT_NEAR(e[1], 320 + reach, 1.0f) << "the right cone line ends 420 from the centre, 45 degrees off";
    EXPECT_NEAR(e[2], 240 - reach, 1.0f) << "above the screen's top";
    EXPECT_NEAR(e[3], 240, 1.0f) << "from the centre";

    // One nav point 250 m north: a 3 x 3 blip (no sprites) 160 above the centre.
    g_sim.nav_count = 1;
    g_sim.navs[0].z = 25000;
    g_hud_test = hud_test_log{};
    hud_radar();
    e = last_xs();
    EXPECT_NEAR((e[0] + e[1]) / 2, 320, 0.5f) << "straight north";
    EXPECT_NEAR((e[2] + e[3]) / 2, 80, 0.5f) << "half the range: 160 above the centre, scaled over 320";

    // Selected and 5 km east: off the screen, on the rim 320 east of the centre.
    g_sim.navs[0].z = 0;
    g_sim.navs[0].x = 500000;
    g_nav_sel = 0;
    g_hud_test = hud_test_log{};
    hud_radar();
    e = last_xs();
    EXPECT_NEAR((e[0] + e[1]) / 2, 640, 0.5f) << "the rim marker at 320 from the centre";
    EXPECT_NEAR((e[2] + e[3]) / 2, 240, 0.5f) << "level with the centre";
}

// The small radar of the dos look at 640 x 480: grid columns 13 to 166 and rows 10 to 163 (154 x 154), range
// index 2 (1 km, J = 200000 / 154 = 1298), the player at the origin facing +z.
TEST_F(HudNavRadarTest, WorldObjectsOnTheSmallRadarAndItsLog)
{
    map(640, 480);
    g_tex_kind = 3;
    g_layout_n = 1;
    g_radar_mode = 1;
    g_radar_ri[1] = 2;
    g_pow = 2;
    msim_bld blds[3] = {};
    // A marked object 500 m ahead; an unmarked one (not shown); the target 5 km ahead (on the rim).
    blds[0].hp = 10;
    blds[0].flags = 0x400;
    blds[0].box_min[2] = blds[0].box_max[2] = 50000;
    blds[1].hp = 10;
    blds[1].box_min[2] = blds[1].box_max[2] = 20000;
    blds[2].hp = 10;
    blds[2].box_min[2] = blds[2].box_max[2] = 500000;
    g_sim.bld = blds;
    g_sim.building_count = 3;
    g_tgt_thing = 2;
    EnvGuard env;
    env.set("KZ7_RADAR_LOG", "1");
    testing::internal::CaptureStderr();
    hud_radar();
    hud_radar();
    const std::string out = testing::internal::GetCapturedStderr();
    // 500 m: R27(67100672 x 50000) = 24997, x 8 / 1298 = 154, (154 + 2) >> 2 = 39: row 153 - (77 + 39) = 37.
    // 5 km: row -309 is outside; straight up onto the rim at 77 - (R16(76 x 65535) - 1) = 2.
    EXPECT_EQ(out,
              "RADARTHING now=0 90 47\nRADARTHING now=0 90 12\nRADAR t=0.0 units 0 things 2\n"
              "RADARTHING now=0 90 47\nRADARTHING now=0 90 12\n")
        << "each object drawn, every pass; the count line once per simulated second";
    g_sim.bld = nullptr;
    g_sim.building_count = 0;
}

// Units on the small radar: three living units 300 m ahead, one shut down and one hidden by the simulation's
// table; only the target shows whatever its state, and a dead unit never.
TEST_F(HudNavRadarTest, ShutDownAndHiddenUnitsShowOnlyAsTheTarget)
{
    map(640, 480);
    g_layout_n = 1;
    g_radar_mode = 1;
    g_radar_ri[1] = 2;
    g_pow = 2;
    world3d_actor actors[3] = {};
    combat_unit units[3] = {};
    int32_t valid[3] = {1, 1, 1};
    uint8_t hidden[3] = {};
    for (auto &a : actors) {
        a.repr.origin[2] = 30000;
    }
    g_sim.mechs = actors;
    g_sim.units = units;
    g_sim.unit_valid = valid;
    g_sim.unit_count = 3;
    struct {
        int shut, hide, dead, target, want;
        const char *what;
    } cases[] = {
        {-1, -1, -1, -1, 3, "all three shown"},
        {1, -1, -1, -1, 2, "a shut-down unit left out"},
        {-1, 2, -1, -1, 2, "a hidden unit left out"},
        {1, 2, -1, -1, 1, "both left out"},
        {1, 2, -1, 2, 2, "the hidden one shown as the target"},
        {1, 2, -1, 1, 2, "the shut-down one shown as the target"},
        {-1, -1, 0, 0, 2, "a dead target not shown"},
    };
    EnvGuard env;
    env.set("KZ7_RADAR_LOG", "1");
    for (int table = 0; table < 2; table++) {
        for (const auto &c : cases) {
            for (int k = 0; k < 3; k++) {
                units[k] = combat_unit{};
                hidden[k] = 0;
            }
            if (c.shut >= 0) {
                units[c.shut].shutdown = 1;
            }
            if (c.hide >= 0) {
                hidden[c.hide] = 1;
            }
            if (c.dead >= 0) {
                units[c.dead].dead = 1;
            }
            g_tgt_sel = c.target;
            // Without the table nothing is hidden.
            g_sim.unit_hidden = table ? hidden : nullptr;
            const int want = c.want + (!table && c.hide >= 0 && c.hide != c.target ? 1 : 0);
            hud_nav_reset();
            testing::internal::CaptureStderr();
            hud_radar();
            const std::string out = testing::internal::GetCapturedStderr();
            EXPECT_NE(out.find("units " + std::to_string(want) + " "), std::string::npos)
                << c.what << (table ? "" : ", no hide table") << ":\n"
                << out;
        }
    }
    g_sim.mechs = nullptr;
    g_sim.units = nullptr;
    g_sim.unit_valid = nullptr;
    g_sim.unit_hidden = nullptr;
    g_sim.unit_count = 0;
    g_tgt_sel = -1;
}

// ---------------------------------------------------------------------------
// A scripted run with a target

class HudNavRunTest : public HudRunTest
{
  protected:
    void SetUp() override
    {
        start("hudnav");
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        env_.set("KZ7_TEST_FPS", "10");
        env_.set("KZ7_RADAR_LOG", "1");
    }
    // A field of the run's final state record, as printed.
    static double field(const std::string &out, const char *name)
    {
        return state_field(out, "final", name);
    }
};

// At 640 x 480 the throttle window (275, 130, 317, 195) is grid rows 313 to 469 with its anchor at row
// 313 + R(36297 x 156) = 399: U = 86, half 43. Forward, the filter halves toward U << 16 and stops one
// short of it (85); in reverse it reaches -43 << 16 exactly. The heat window (110, 175, 169, 189) spans
// columns 220 to 339: L = R(59982 x 119) = 109. The unit of kit_game_standard stands 300 m straight ahead.
TEST_F(HudNavRunTest, TheMarkerReticleAndBarsInTheStateRecord)
{
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_SIZE", "640x480");
    env_.set("KZ7_TEST_HEAT", "0.2:50");
    env_.set("KZ7_STATE_DUMP", "1.4");
    struct {
        const char *edition, *target, *throttle, *twist;
        int bracket, thrbar;
        const char *what;
    } runs[] = {
        {"", "0", "1", "0", 1, 85, "dos look, full throttle, the target ahead: its bracket"},
        {"", "0", "-1", "90", 4, -43, "dos look, full reverse, torso turned away: the off-screen arrow"},
        {"enhanced", "0", "0.5", "0", 1, 42, "enhanced look, half throttle: the bracket"},
        {"enhanced", "0", "0.5", "90", 4, 42, "enhanced look, torso turned away: the off-screen arrow"},
        {"", "", "0", "0", 0, 0, "no target and no nav point: no marker"},
    };
    for (const auto &c : runs) {
        env_.set("KZ7_EDITION", c.edition);
        env_.set("KZ7_TEST_TARGET", c.target);
        if (!*c.target) {
            kit_unsetenv("KZ7_TEST_TARGET");
        }
        env_.set("KZ7_AUTOPILOT", std::string("1.5,") + c.throttle + "," + c.twist + ",0," + dir_ + "/end.ppm,1");
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        ASSERT_EQ(r.rc, 0) << c.what << ": " << r.err;
        EXPECT_EQ(field(r.out, "bracket"), c.bracket) << c.what;
        EXPECT_EQ(field(r.out, "thrbar"), c.thrbar) << c.what;
        EXPECT_EQ(field(r.out, "rcl"), -1) << c.what << ": the kit's unit carries no weapon, the plain reticle";
        EXPECT_EQ(field(r.out, "heatx"), 109) << c.what << ": the heat bar's length";
        const double heat = field(r.out, "heat");
        EXPECT_GT(heat, 40) << c.what << ": the test heat is still there";
        EXPECT_NEAR(field(r.out, "heatbar"), 1.09 * heat, 2.0)
            << c.what << ": the heat bar follows the heat within the filter's lag";
        EXPECT_LT(field(r.out, "dhdt"), 0) << c.what << ": a cooling unit shows a negative heat rate";
    }
}

TEST(HudNavRadar, RangesAndLabelsByRangeIndex)
{
    struct row {
        int32_t cm;
        const char *label;
    };
    static const row want[4] = {
        {25000, "R: 250.0m"}, {50000, "R: 500.0m"}, {100000, "R: 1.0km"}, {200000, "R: 2.0km"}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(RADAR_CM[i], want[i].cm) << "range index " << i;
        EXPECT_STREQ(RADAR_LABEL[i], want[i].label) << "range index " << i;
    }
}

TEST_F(HudNavRunTest, TheRadarLogCountsItsBlipsOncePerSecond)
{
    env_.set("KZ7_NO_STARTUP", "1");
    env_.set("KZ7_SIZE", "640x480");
    for (const char *mode : {"0", "1", "2"}) {
        env_.set("KZ7_RADARMODE", mode);
        env_.set("KZ7_AUTOPILOT", "1.5,0,0,0," + dir_ + "/end.ppm,1");
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(lines_of(r.err, "RADAR "), "RADAR t=0.1 units 2 things 0\nRADAR t=1.1 units 2 things 0\n")
            << "radar mode " << mode << ": both units are 300 m away, inside every range; a line per second";
        EXPECT_EQ(lines_of(r.out, "RADAR"), "")
            << "radar mode " << mode << ": a trace, on standard error only";
    }
}

} // namespace
