// glview_hud_nav -- the HUD's navigation instruments: compass, reticle, target marker, radar, altitude tape,
// throttle and speed, the heat, heat-rate and jets bars and the AUTOPILOT and SPRX lamps.
#include "glview.h"
#include "glview_internal.h"

#include "glr.h"
#include "mech3d.h"
#include "msim.h"
#include "sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A 16.16 value rounded halves up, as an int.
static int32_t hud_rnd(int64_t t)
{
    return static_cast<int32_t>(round_fx(t));
}

// The DOS rounding shift by n bits, as an int64.
static int64_t rn(int64_t t, int n)
{
    return dos_rshift(t, n);
}

static const float k_blip[4] = {1.0f, 0.9f, 0.3f, 1.0f};
static const float k_radar_yellow[4] = {0.95f, 0.72f, 0.25f, 1.0f};
const int32_t RADAR_CM[4] = {25000, 50000, 100000, 200000};
const char *const RADAR_LABEL[4] = {"R: 250.0m", "R: 500.0m", "R: 1.0km", "R: 2.0km"};

static hud_filter g_heat_f, g_jet_f, g_thr_f;
int32_t g_heat_s; // filtered heat bar pixels, 16.16
static int32_t g_jet_s;  // filtered fuel, whole units
int32_t g_thr_s;  // filtered throttle band rows, 16.16
static int32_t g_dhdt_s; // filtered heat rate
static int32_t g_dhdt_t; // the last read of the heat accumulator (simulation ms)
static int g_dhdt_set;
static float g_dhdt_last; // the accumulator's value at that read
static int32_t g_radar_t; // the last "RADAR" line (simulation ms)
static int g_radar_set;
int g_bracket; // the marker of the target in the view: 0 none .. 4 off-screen arrow
float g_bracket_half; // the brackets' half size (virtual units, DOS pixels in the dos look), 0 none
int g_rcl;     // the reticle state sprite shown, -1 the plain reticle

void hud_nav_reset(void)
{
    memset(&g_heat_f, 0, sizeof g_heat_f);
    memset(&g_jet_f, 0, sizeof g_jet_f);
    memset(&g_thr_f, 0, sizeof g_thr_f);
    g_heat_s = 0;
    g_jet_s = 0;
    g_thr_s = 0;
    g_dhdt_s = 0;
    g_dhdt_t = 0;
    g_dhdt_set = 0;
    g_dhdt_last = 0;
    g_radar_t = 0;
    g_radar_set = 0;
    g_bracket = 0;
    g_bracket_half = 0;
    g_rcl = -1;
}

// ---------------------------------------------------------------------------
// Shared helpers

// The sprite drawn at a grid position of window w (nothing for an empty sprite).
static void spr_at(const hud_sprite &s, float x, float y)
{
    if (s.texture) {
        hud_draw(g_hud, &s, x, y, nullptr);
    }
}

static void label(const hud_win &w, int row, const char *text)
{
    hud_text(g_hud, static_cast<float>(w.x0) * w.sx, static_cast<float>(row) * w.sy, text, g_hp[14]);
}

// Degrees wrapped into [-180, 180].
static double wrap180(double a)
{
    a = std::fmod(a, 360.0);
    if (a > 180.0) {
        a -= 360.0;
    } else if (a < -180.0) {
        a += 360.0;
    }
    return a;
}

static int iwrap180(int a)
{
    a %= 360;
    if (a > 180) {
        a -= 360;
    } else if (a < -180) {
        a += 360;
    }
    return a;
}

constexpr double k_pi = 3.14159265358979323846;

static double deg(double rad)
{
    return rad * 180.0 / k_pi;
}

static double rad(double d)
{
    return d * k_pi / 180.0;
}

// Alliance index of unit k's marker sprites: 0 own side, 1 enemy, 2 neutral.
static int unit_ally(int k)
{
    if (!g_sim.mechs) {
        return 1;
    }
    const world3d_actor &a = g_sim.mechs[k];
    return a.friendly ? 0 : a.alliance == 2 ? 2 : 1;
}

static int bld_ally(const msim_bld &b)
{
    return b.side >= 0 && b.side <= 2 ? b.side : 1;
}

static const msim_bld *bld_at(int i)
{
    return i >= 0 && i < building_count() ? &g_sim.bld[i] : nullptr;
}

static void bld_centre(const msim_bld &b, float out[3])
{
    for (int i = 0; i < 3; i++) {
        out[i] = 0.5f * (b.box_min[i] + b.box_max[i]);
    }
}

// The selected unit, -1 none (only one that exists and is not destroyed).
static int sel_unit(void)
{
    return unit_exists(g_tgt_sel) && !g_sim.units[g_tgt_sel].dead ? g_tgt_sel : -1;
}

static const msim_nav *sel_nav(void)
{
    return nav_valid(g_nav_sel) && g_nav_sel < MSIM_MAX_NAVS ? &g_sim.navs[g_nav_sel] : nullptr;
}

static float pl_heading(void)
{
    double h = std::fmod(static_cast<double>(g_pl.heading), 360.0);
    return static_cast<float>(h < 0 ? h + 360.0 : h);
}

// ---------------------------------------------------------------------------
// Pure routines

int alt_tape_px(double cm, int S, int dos)
{
    if (dos) {
        const int64_t step = static_cast<int64_t>(S) * 65536 / 232;
        return static_cast<int>((static_cast<int64_t>(std::lrint(cm)) * step / 100) >> 16);
    }
    return static_cast<int>(static_cast<double>(S) * 0.004310345 * cm * 0.01);
}

int hud_kph(double vx, double vz, double vy_tick, float servo)
{
    int64_t c[3] = {std::llabs(static_cast<int64_t>(vx * 360.08792)), std::llabs(static_cast<int64_t>(vz * 360.08792)),
                    std::llabs(static_cast<int64_t>(vy_tick * 65536.0))};
    // Smallest, middle, largest.
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 2 - i; j++) {
            if (c[j] > c[j + 1]) {
                const int64_t t = c[j];
                c[j] = c[j + 1];
                c[j + 1] = t;
            }
        }
    }
    const int64_t v = (c[0] + c[1] + 4 * c[2]) >> 2;
    const int kph = static_cast<int>(static_cast<double>(v / 10002) * 1.5);
    return servo < 0 ? -kph : kph;
}

int thr_band(int U, int y1, int n, int *r0, int *r1)
{
    const int half = U / 2;
    const int z = y1 - half - 1;
    if (n >= 0) {
        const int f = n < U ? n : U;
        *r0 = z - f - 1;
        *r1 = z;
        return 15;
    }
    const int m = -n < half ? -n : half;
    *r0 = z - 1;
    *r1 = z + m;
    return 7;
}

int32_t thr_target(float throttle, int reverse, int U)
{
    const double a = std::fabs(static_cast<double>(throttle));
    const int64_t q = static_cast<int64_t>(1024.0 * (a < 1.0 ? a : 1.0) + 0.5);
    const int64_t t = q * 65536 * U / 1024;
    return static_cast<int32_t>(reverse ? -(t / 2) : t);
}

int dhdt_segments(int s, int L, int *first, int *c1, int *c2)
{
    if (s < 1) {
        *first = L;
        *c1 = *c2 = 7;
        return 0;
    }
    int64_t n;
    if (s < 768) {
        n = static_cast<int64_t>(s) * L / 768;
        *c1 = 3;
        *c2 = 7;
    } else {
        n = static_cast<int64_t>(s - 768) * L / 768;
        *c1 = 11;
        *c2 = 3;
    }
    *first = static_cast<int>(n < L ? n : L);
    return 1;
}

int heat_segments(int n, int L, int *w, int *middle)
{
    if (n < 1) {
        *w = 0;
        *middle = 7;
        return 0;
    }
    if (n >= L) {
        *w = 0;
        *middle = 11;
        return 0;
    }
    if (n < L / 2) {
        *w = n;
        *middle = 7;
    } else {
        *w = L - n;
        *middle = 11;
    }
    return 1;
}

// a / b fits in a signed 16-bit value (b not 0).
static int fits16(int64_t a, int64_t b)
{
    if (b == 0) {
        return 0;
    }
    const int64_t q = a / b;
    return q >= -32768 && q <= 32767;
}

void dos_radar_point(int rw, int rh, float x, float z, float px, float pz, float heading, int D, int W, int H,
                     int *ox, int *oy)
{
    const int32_t a = static_cast<int32_t>(std::lrint(static_cast<double>(heading) * 65536.0));
    const int64_t s9 = glr_dos_sin(0x5a0000);
    const int64_t ch = glr_dos_cos(a), sh = glr_dos_sin(a);
    const int64_t k = (W > 0 ? static_cast<int64_t>(H) * 0x155550000LL / (static_cast<int64_t>(W) * 65536) : 0) >> 3;
    // Rows of the turn, every left shift of a signed value written as a product.
    const int64_t p_x = rn(ch * 8192, 16), p_z = rn(-sh * 8192, 16);
    const int64_t q_x = rn(rn(sh * s9, 29) * k, 16), q_z = rn(rn(ch * s9, 29) * k, 16);
    const int64_t dx = static_cast<int64_t>(std::floor(x + 0.5)) - static_cast<int64_t>(std::floor(px + 0.5));
    const int64_t dz = static_cast<int64_t>(std::floor(z + 0.5)) - static_cast<int64_t>(std::floor(pz + 0.5));
    const int64_t u = p_x * dx + p_z * dz, v = q_x * dx + q_z * dz;
    const int64_t J = std::max<int64_t>(1, D / std::max(1, rw));
    *ox = static_cast<int>((rw >> 1) + ((rn(u, 27) * 8 / J + 2) >> 2));
    *oy = static_cast<int>((rh - 1) - ((rh >> 1) + ((rn(v, 27) * 8 / J + 2) >> 2)));
}

// The rim point for a DOS angle t with flags as dos_radar_rim gives them.
static void rim_point(int rw, int rh, int flags, int32_t t, int64_t rr, int *ox, int *oy)
{
    if (flags < 4) {
        *ox = static_cast<int>(rw / 2 - (rn(static_cast<int64_t>(glr_dos_cos(t)) * (rw / 2 - 2), 16) >> 13));
        *oy = static_cast<int>(rh / 2 - (rn(static_cast<int64_t>(glr_dos_sin(t)) * rr, 16) >> 13));
    } else if (flags == 5) {
        *ox = rw / 2;
        *oy = static_cast<int>(rh / 2 + rr);
    } else if (flags == 7) {
        *ox = rw / 2;
        *oy = static_cast<int>(rh / 2 - rr);
    } else {
        *ox = 0;
        *oy = 0;
    }
}

static int64_t aspect16(int W, int H)
{
    return W > 0 ? static_cast<int64_t>(H) * 0x155550000LL / (static_cast<int64_t>(W) * 65536) : 0;
}

int dos_radar_rim(int rw, int rh, int32_t angle, int W, int H, int *ox, int *oy)
{
    int64_t a = angle % (360LL << 16);
    a = a < 0 ? a + (360LL << 16) : a;
    const int32_t a32 = static_cast<int32_t>(a);
    const int64_t c = glr_dos_cos(a32) >> 13;
    const int64_t k = aspect16(W, H);
    const int64_t s = rn((glr_dos_sin(a32) >> 13) * k, 16);
    int flags = a >= (90LL << 16) && a <= (270LL << 16) ? 1 : 0;
    const int upper = a <= (180LL << 16);
    if (c == 0 || !fits16(s, c)) {
        flags += upper ? 6 : 4;
    } else {
        flags += upper ? 2 : 0;
    }
    const int32_t t = glr_dos_atan2(static_cast<int32_t>(s), static_cast<int32_t>(-c));
    const int64_t rr = rn(static_cast<int64_t>(rw / 2 - 1) * k, 16) - 1;
    rim_point(rw, rh, flags, t, rr, ox, oy);
    return flags;
}

int dos_radar_outside(int rw, int rh, int px, int py, int W, int H)
{
    const int64_t r1 = rw / 2 - 1;
    const int64_t e = aspect16(W, H);
    if (e == 0) {
        return 1;
    }
    const int64_t ddx = px - rw / 2, ddy = static_cast<int64_t>(py - rh / 2) * 65536 / e;
    return r1 * r1 < ddx * ddx + ddy * ddy;
}

void dos_radar_clamp(int rw, int rh, int *px, int *py, int W, int H)
{
    const int64_t r1 = rw / 2 - 1;
    const int64_t e = aspect16(W, H);
    if (e == 0) {
        *px = *py = 0;
        return;
    }
    const int64_t a = static_cast<int64_t>(rh / 2 - *py) * 65536 / e, b = rw / 2 - *px;
    int flags = (a >= 0 ? 2 : 0) | (b >= 0 ? 1 : 0);
    if (b == 0 || !fits16(a, b)) {
        flags += 4;
    }
    const int32_t t = glr_dos_atan2(static_cast<int32_t>(a), static_cast<int32_t>(b));
    rim_point(rw, rh, flags, t, rn(r1 * e, 16) - 1, px, py);
}

void dos_mark_edge(int x, int y, int w, int h, int *ox, int *oy)
{
    const int64_t w2 = w >> 1, h2 = h >> 1, dx = w2 - x, dy = h2 - y;
    const int64_t c = w2 ? h2 * 65536 / w2 : 0;
    const int vertical = dx == 0 || !fits16(dy, dx);
    const int64_t s = vertical ? 0 : dy * 65536 / dx;
    int64_t X, Y;
    auto bottom = [&] { X = s ? w2 + h2 * 65536 / s : w2; Y = 2 * h2; };
    auto top = [&] { X = s ? w2 - h2 * 65536 / s : w2; Y = 0; };
    auto right = [&] { X = 2 * w2; Y = h2 + round_fx(w2 * s); };
    auto left = [&] { X = 0; Y = h2 - round_fx(w2 * s); };
    if (vertical) {
        X = dx >= 0 ? w2 : 0;
        Y = dx >= 0 && dy < 0 ? 2 * h2 : 0;
    } else if (dx < 0 && dy < 0) {
        c < s ? bottom() : right();
    } else if (dy < 0) {
        s < -c ? bottom() : left();
    } else if (dx < 0) {
        s < -c ? top() : right();
    } else {
        c < s ? top() : left();
    }
    *ox = static_cast<int>(X);
    *oy = static_cast<int>(Y);
}

// ---------------------------------------------------------------------------
// Heat group

// The label row, bar row and bar thickness of a heat-group window.
static void bar_rows(const hud_win &w, int *lrow, int *row, int *thick)
{
    *lrow = w.y0 + hud_rnd(static_cast<int64_t>(42598) * (w.y1 - w.y0));
    *row = w.ay;
    *thick = hud_rnd(static_cast<int64_t>(21845) * (w.y1 - w.y0)) - 1;
}

static void heat_bar(const hud_win &w, int steps)
{
    int lrow, row, t;
    bar_rows(w, &lrow, &row, &t);
    const int L = hud_rnd(static_cast<int64_t>(59982) * (w.x1 - w.x0));
    const double heat = static_cast<double>(g_sim.player_unit.heat);
    const int64_t target = static_cast<int64_t>(L) * static_cast<int64_t>(heat * 65536.0) / 100;
    for (int i = 0; i < steps; i++) {
        g_heat_s += static_cast<int32_t>((target - g_heat_s) >> 1);
    }
    const int n = g_heat_s >> 16;
    g_ck.heatbar = n;
    g_ck.heats = g_heat_s;
    g_ck.heatx = L;
    int seg, middle;
    const int y = row - w.y0;
    if (!heat_segments(n, L, &seg, &middle)) {
        px_band_h(&w, 0, y, L, t, middle);
    } else {
        px_band_h(&w, seg, y, L - 2 * seg, t, middle);
        px_band_h(&w, 0, y, seg, t, 3);
        px_band_h(&w, L - seg, y, seg, t, 3);
    }
    label(w, lrow, "Heat");
}

// The heat added to the player since the last read, per 33 ms step, into the filtered rate.
static void dhdt_step(void)
{
    const int32_t now = g_sim.now;
    const float acc = g_sim.player_unit.heat_net;
    if (!g_dhdt_set || now < g_dhdt_t) {
        g_dhdt_set = 1;
        g_dhdt_t = now;
        g_dhdt_last = acc;
        return;
    }
    if (now - g_dhdt_t < 33) {
        return;
    }
    const int steps = (now - g_dhdt_t) / 33;
    // The accumulator is the simulation's: read by difference, never cleared from here.
    const double rate = static_cast<double>(acc - g_dhdt_last) / steps;
    g_dhdt_last = acc;
    g_dhdt_t = now;
    const int64_t goal = static_cast<int64_t>(std::floor(rate * 65536.0)) >> 6;
    for (int i = 0; i < steps && i < 64; i++) {
        g_dhdt_s += static_cast<int32_t>((goal - g_dhdt_s) >> 4);
    }
}

static void dhdt_bar(const hud_win &w)
{
    dhdt_step();
    g_ck.dhdt = g_dhdt_s;
    int lrow, row, t;
    bar_rows(w, &lrow, &row, &t);
    const int L = hud_rnd(static_cast<int64_t>(57134) * (w.x1 - w.x0));
    int n, c1, c2;
    const int y = row - w.y0;
    if (!dhdt_segments(g_dhdt_s, L, &n, &c1, &c2)) {
        px_band_h(&w, 0, y, L, t, 7);
    } else {
        px_band_h(&w, n, y, L - n, t, c2);
        px_band_h(&w, 0, y, n, t, c1);
    }
    label(w, lrow, "dH/dT");
}

static void jets_bar(const hud_win &w, int steps)
{
    const combat_unit &p = g_sim.player_unit;
    if (p.jets <= 0) {
        return;
    }
    int lrow, row, t;
    bar_rows(w, &lrow, &row, &t);
    const int L = hud_rnd(static_cast<int64_t>(57134) * (w.x1 - w.x0));
    const int32_t fuel = p.jet_fuel > 0 ? static_cast<int32_t>(p.jet_fuel) : 0;
    for (int i = 0; i < steps; i++) {
        g_jet_s += (fuel - g_jet_s) >> 1;
    }
    int n = static_cast<int>(static_cast<int64_t>(g_jet_s) * (L + 1) / 1820);
    n = n < L ? n : L;
    g_ck.jetbar = n;
    g_ck.jetsm = g_jet_s;
    const int y = row - w.y0;
    px_band_h(&w, n, y, L - n, t, 11);
    px_band_h(&w, 0, y, n, t, 15);
    label(w, lrow, "Jets");
}

void hud_heat_group(void)
{
    hud_side(g_hud, 0);
    hud_win heat, dhdt, jets;
    hud_window(&heat, 110, 175, 169, 189, 0, 13107);
    hud_window(&dhdt, 170, 175, 209, 189, 0, 13107);
    hud_window(&jets, 210, 175, 249, 189, 0, 13107);
    heat_bar(heat, hud_filter_steps(&g_heat_f, g_hud_frames));
    dhdt_bar(dhdt);
    jets_bar(jets, hud_filter_steps(&g_jet_f, g_hud_frames));
    hud_side(g_hud, 0);
}

void hud_lamps(void)
{
    hud_win w;
    if (g_autopilot) {
        hud_side(g_hud, g_hud_wide ? -1 : 0);
        hud_window(&w, 55, 190, 120, 199, 0, 0);
        label(w, w.y0, "AUTOPILOT");
    }
    if (g_sprx) {
        hud_side(g_hud, g_hud_wide ? 1 : 0);
        hud_window(&w, 250, 188, 273, 199, 0, 0);
        label(w, w.y0, "SPRX");
    }
    hud_side(g_hud, 0);
}

// ---------------------------------------------------------------------------
// Throttle and speed

static void speed_text(void)
{
    hud_win w;
    hud_window(&w, 275, 130, 317, 195, 0, 58982);
    const double h = rad(static_cast<double>(pl_heading()));
    const double sp = static_cast<double>(g_pl_speed);
    const double vx = std::sin(h) * sp + static_cast<double>(g_jet_vx);
    const double vz = std::cos(h) * sp + static_cast<double>(g_jet_vz);
    const int kph = hud_kph(vx, vz, static_cast<double>(g_sim.player_unit.jet_vy), g_spd_srv);
    char text[32];
    snprintf(text, sizeof text, "%d kph", kph);
    hud_text(g_hud, static_cast<float>(w.ax) * w.sx, static_cast<float>(w.ay) * w.sy, text,
             g_hp[g_spd_srv < 0 ? 6 : 14]);
    if (env_set("KZ7_KPH_TRACE")) {
        fprintf(stderr, "kph %.2fs %s (%.1f cm/s, heading %.2f)\n", static_cast<double>(g_sim.now) / 1000.0, text, sp,
                static_cast<double>(pl_heading()));
    }
}

void hud_throttle(void)
{
    if (g_layout_n <= 1) {
        return;
    }
    hud_side(g_hud, g_hud_wide ? 1 : 0);
    hud_win w;
    hud_window(&w, 275, 130, 317, 195, 7802, 36297);
    const int U = w.ay - w.y0, half = U / 2;
    const int32_t target = thr_target(g_throttle, g_reverse || g_throttle < 0, U);
    const int steps = hud_filter_steps(&g_thr_f, g_hud_frames);
    for (int i = 0; i < steps; i++) {
        g_thr_s += static_cast<int32_t>((static_cast<int64_t>(target) - g_thr_s) >> 1);
    }
    const int n = g_thr_s >> 16;
    g_ck.thrbar = n;
    int r0, r1;
    const int c = thr_band(U, w.y1, n, &r0, &r1);
    const int left = w.x0 + w.x1 - w.ax;
    px_band_v(&w, left + 1 - w.x0, r1 - w.y0, (w.x1 - 1) - (left + 1) + 1, r1 - r0, c);
    px_fill(&w, left, w.y1 - U - half - 2, left, w.y1, hp(10));
    px_fill(&w, w.x1, w.y1 - U - half - 2, w.x1, w.y1, hp(10));
    speed_text();
    hud_side(g_hud, 0);
}

// ---------------------------------------------------------------------------
// Altitude tape

void hud_alt_tape(void)
{
    const hud_sprite &tape = g_hs_alt;
    if (!tape.texture || tape.h <= 0) {
        return;
    }
    const int dos = current_look() == 0;
    hud_side(g_hud, g_hud_wide ? -1 : 0);
    hud_win w;
    hud_window(&w, 1, 74, 35, 111, 45875, 32768);
    const int S = tape.h, k = w.y1 - w.y0 + 1;
    const combat_unit &p = g_sim.player_unit;
    const double alt = static_cast<double>(p.jet_y);
    const int o = alt_tape_px(alt - 20100.0, S, dos);
    const float tx = static_cast<float>(w.ax - tape.w) * w.sx;
    hud_draw_window_v(g_hud, &tape, (w.y0 - w.ay) - o - tape.yoff, k, tx + static_cast<float>(tape.xoff) * w.sx,
                      static_cast<float>(w.y0) * w.sy);
    const float ay = static_cast<float>(w.ay) * w.sy;
    if (o > 0) {
        spr_at(g_hs_alttop, tx, ay);
    }
    spr_at(g_hs_altmk[0], static_cast<float>(w.ax) * w.sx, ay);
    const int m = g_hs_altmk[0].texture ? g_hs_altmk[0].w : 6;
    auto rows = [&](double height) {
        const double d = std::trunc(alt / 100.0) - std::trunc(height / 100.0);
        return alt_tape_px(d * 100.0, S, dos) + (w.ay - w.y0);
    };
    const int g = rows(static_cast<double>(p.ground_y));
    if (g >= 0 && g <= k) {
        spr_at(g_hs_altmk[1], static_cast<float>(w.ax + m) * w.sx, static_cast<float>(w.y0 + g) * w.sy);
    }
    const int u = sel_unit();
    const msim_nav *nav = sel_nav();
    if (u >= 0 || nav) {
        const int tg = rows(u >= 0 ? static_cast<double>(g_sim.units[u].jet_y) : static_cast<double>(nav->y));
        if (tg < 0) {
            spr_at(g_hs_edge[2], static_cast<float>(w.ax + 3 * m) * w.sx, static_cast<float>(w.y0) * w.sy);
        } else if (tg > k) {
            spr_at(g_hs_edge[3], static_cast<float>(w.ax + 3 * m) * w.sx, static_cast<float>(w.y0 + k) * w.sy);
        } else {
            spr_at(g_hs_edge[0], static_cast<float>(w.ax + 2 * m) * w.sx, static_cast<float>(w.y0 + tg) * w.sy);
        }
    }
    hud_side(g_hud, 0);
}

// ---------------------------------------------------------------------------
// Targets

struct nav_target {
    int kind; // 0 none, 1 unit, 2 world object, 3 nav point
    int index;
    float pos[3];
    float radius;
    int ally;
};

// The marker's target: the selected unit, else a selected world object with hit points, else the nav point.
static nav_target view_target(void)
{
    nav_target t{};
    const int u = sel_unit();
    const msim_bld *b = bld_at(g_tgt_thing);
    const msim_nav *n = sel_nav();
    if (u >= 0 && g_sim.mechs) {
        t.kind = 1;
        t.index = u;
        // At its ground height plus its eye height, as large as its body.
        t.pos[0] = static_cast<float>(g_sim.mechs[u].repr.origin[0]);
        t.pos[1] = g_sim.units[u].ground_y + unit_eye_height(u);
        t.pos[2] = static_cast<float>(g_sim.mechs[u].repr.origin[2]);
        t.radius = unit_radius(u);
        t.ally = unit_ally(u);
    } else if (b && b->hp > 0) {
        t.kind = 2;
        t.index = g_tgt_thing;
        bld_centre(*b, t.pos);
        float d2 = 0;
        for (int i = 0; i < 3; i++) {
            const float d = b->box_max[i] - b->box_min[i];
            d2 += d * d;
        }
        t.radius = 0.5f * std::sqrt(d2);
        t.ally = bld_ally(*b);
    } else if (n) {
        t.kind = 3;
        t.index = g_nav_sel;
        t.pos[0] = n->x;
        t.pos[2] = n->z;
        t.pos[1] = msim_ground(&g_sim, n->x, n->z, n->y);
        t.ally = 0;
    }
    return t;
}

// Bearing (degrees, 0 along +z) and elevation of a point seen from the eye.
static void look_at(const float *p, double *bearing, double *elev)
{
    const double dx = static_cast<double>(p[0]) - g_view.eye[0], dz = static_cast<double>(p[2]) - g_view.eye[2];
    const double dy = static_cast<double>(p[1]) - g_view.eye[1];
    *bearing = deg(std::atan2(dx, dz));
    const double hd = std::sqrt(dx * dx + dz * dz);
    *elev = deg(std::atan2(dy, hd > 1.0 ? hd : 1.0));
}

// ---------------------------------------------------------------------------
// Compass

static float tape_x(const hud_win &w, int S, double a, int dos)
{
    if (dos) {
        const int64_t step = static_cast<int64_t>(S) * 65536 / 360;
        return static_cast<float>(round_fx(step * static_cast<int64_t>(a)) + w.ax) * w.sx;
    }
    return std::trunc(static_cast<float>(S) / 360.0f * static_cast<float>(a)) * w.sx + static_cast<float>(w.ax) * w.sx;
}

static void compass_arrows(const hud_win &w, double rel, double e)
{
    const float ax = static_cast<float>(w.ax) * w.sx, ay = static_cast<float>(w.ay) * w.sy;
    if (e > -3) {
        spr_at(g_hs_edge[2], ax, ay - 11.0f * w.sy);
    }
    if (e < 3) {
        spr_at(g_hs_edge[3], ax, ay + 25.0f * w.sy);
    }
    const float row = ay + 5.0f * w.sy;
    if (rel > -3) {
        spr_at(g_hs_edge[1], static_cast<float>(w.x1 + 6) * w.sx, row);
        if (rel > 90) {
            spr_at(g_hs_edge[1], static_cast<float>(w.x1 + 13) * w.sx, row);
        }
    }
    if (rel < 3 && !(rel > 90)) {
        spr_at(g_hs_edge[0], static_cast<float>(w.x0 - 6) * w.sx, row);
        if (rel < -90) {
            spr_at(g_hs_edge[0], static_cast<float>(w.x0 - 13) * w.sx, row);
        }
    }
}

void hud_compass(void)
{
    const hud_sprite &cs = g_hs_compass;
    if (!cs.texture || cs.w <= 0) {
        return;
    }
    hud_side(g_hud, 0);
    const int dos = current_look() == 0;
    hud_win w;
    hud_window(&w, 115, 1, 205, 35, 32768, 26214);
    const int S = cs.w;
    const double h = pl_heading(), t = static_cast<double>(g_pl.twist);
    const double hh = dos ? static_cast<double>(static_cast<int>(std::floor(h)) % 360) : h;
    const int col = dos ? static_cast<int>(round_fx(static_cast<int64_t>(S) * 65536 / 360 * static_cast<int64_t>(hh)))
                        : static_cast<int>(static_cast<double>(S) / 360.0 * hh);
    int u = (col - (w.ax - w.x0)) % S;
    u = u < 0 ? u + S : u;
    const float mid = 0.5f * static_cast<float>(w.x0 + w.x1 + 1) * w.sx;
    hud_draw_window(g_hud, &cs, u, w.x1 - w.x0 + 1, mid, static_cast<float>(w.ay + cs.yoff) * w.sy, nullptr);
    const float ax = static_cast<float>(w.ax) * w.sx, ay = static_cast<float>(w.ay) * w.sy;
    spr_at(g_hs_cmpmk[2], ax, ay);
    if (std::fabs(t) >= 1e-7) {
        const float len = dos ? static_cast<float>(std::abs(static_cast<int>(std::floor(t)) % 360)) : std::fabs(static_cast<float>(t));
        const float x = t > 0 ? ax : ax - len * w.sx;
        static const int stripe[4] = {14, 15, 14, 13};
        for (int i = 0; i < 4; i++) {
            hud_rect(g_hud, x, ay + (-5.0f + 1.25f * static_cast<float>(i)) * w.sy, len * w.sx, 1.25f * w.sy,
                     hp(stripe[i]));
        }
    }
    // The compass shows the selected unit, else the nav point (never a world object).
    const int unit = sel_unit();
    const msim_nav *nav = sel_nav();
    float p[3];
    if (unit >= 0 && g_sim.mechs) {
        unit_centre(&g_sim, unit, p);
    } else if (nav) {
        p[0] = nav->x;
        p[1] = nav->y;
        p[2] = nav->z;
    } else {
        return;
    }
    double bearing, elev;
    look_at(p, &bearing, &elev);
    double rel;
    if (dos) {
        const int hb = static_cast<int>(std::floor(bearing)), ih = static_cast<int>(std::floor(h));
        rel = iwrap180(hb - ih);
        if (unit >= 0) {
            rel = iwrap180(static_cast<int>(rel) - static_cast<int>(std::floor(t)));
        }
    } else {
        rel = wrap180(bearing - h - (unit >= 0 ? t : 0.0));
    }
    float mx = ax;
    if (std::fabs(rel) < 1e-7) {
        spr_at(g_hs_cmpmk[1], ax, ay);
        spr_at(g_hs_cmpmk[3], ax, ay);
    } else {
        mx = tape_x(w, S, rel, dos);
        if (mx >= static_cast<float>(w.x0) * w.sx && mx <= static_cast<float>(w.x1) * w.sx) {
            spr_at(g_hs_cmpmk[0], mx, ay);
        }
    }
    if (env_set("KZ7_DEBUG_CMP")) {
        fprintf(stderr, "cmp rel %.1f mx %.1f tex %u\n", rel, static_cast<double>(mx), static_cast<unsigned>(cs.texture));
    }
    compass_arrows(w, rel, elev - static_cast<double>(g_view.eye_pitch));
}

// ---------------------------------------------------------------------------
// View space of the frame's camera (other looks)

struct view_basis {
    double r[3], u[3], f[3];
};

static view_basis basis(double heading, double pitch)
{
    const double h = rad(heading), p = rad(pitch);
    view_basis b{};
    b.r[0] = std::cos(h);
    b.r[2] = -std::sin(h);
    b.f[0] = std::sin(h) * std::cos(p);
    b.f[1] = std::sin(p);
    b.f[2] = std::cos(h) * std::cos(p);
    b.u[0] = -std::sin(h) * std::sin(p);
    b.u[1] = std::cos(p);
    b.u[2] = -std::cos(h) * std::sin(p);
    return b;
}

static double dot3(const double *a, const double *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A world point in the view's space: x right, y up, z ahead.
static void to_view(const float *p, double out[3])
{
    const view_basis b = basis(g_view.heading, g_view.eye_pitch);
    const double d[3] = {static_cast<double>(p[0]) - g_view.eye[0], static_cast<double>(p[1]) - g_view.eye[1],
                         static_cast<double>(p[2]) - g_view.eye[2]};
    out[0] = dot3(d, b.r);
    out[1] = dot3(d, b.u);
    out[2] = dot3(d, b.f);
}

static double half_fov_tan(void)
{
    const double fy = g_view.fovy > 0 ? static_cast<double>(g_view.fovy) : 40.0;
    return std::tan(rad(fy) / 2.0);
}

// ---------------------------------------------------------------------------
// Reticle

static int target_aimed(const combat_weapon &wp)
{
    const nav_target t = view_target();
    if (!t.kind) {
        return 0;
    }
    const double dx = static_cast<double>(t.pos[0]) - g_view.eye[0], dy = static_cast<double>(t.pos[1]) - g_view.eye[1];
    const double dz = static_cast<double>(t.pos[2]) - g_view.eye[2];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) >= static_cast<double>(combat_weapon_range(wp.kind))) {
        return 0;
    }
    // A unit is aimed at its centre, half its height over its ground, not at the marker's point.
    float at[3] = {t.pos[0], t.pos[1], t.pos[2]};
    if (t.kind == 1) {
        // 600 cm tall without a height of its own, as the simulation takes it.
        const float top = g_sim.top_height ? g_sim.top_height[t.index] : 600.0f;
        at[1] = g_sim.units[t.index].ground_y + 0.5f * top;
    }
    double bearing, elev;
    look_at(at, &bearing, &elev);
    return std::fabs(wrap180(bearing - pl_heading() - static_cast<double>(g_pl.twist))) <= 3.0 &&
           std::fabs(elev - static_cast<double>(g_view.eye_pitch)) <= 3.0;
}

int reticle_choice(void)
{
    const combat_unit &p = g_sim.player_unit;
    if (!g_sim_ok || g_sel_weapon < 0 || g_sel_weapon >= p.weapon_count || g_sel_weapon >= COMBAT_MAX_WEAPONS) {
        return -1;
    }
    const combat_weapon &wp = p.weapons[g_sel_weapon];
    const int loc_gone = wp.location >= 0 && wp.location < MSIM_LOCATIONS && p.loc_destroyed[wp.location];
    if (wp.state != COMBAT_READY || wp.ammo == 0 || loc_gone) {
        return 0;
    }
    if (msim_weapon_guided(wp.kind)) {
        return g_sim.player_lock & 0x80 ? 5 : g_sim.player_lock & 0x8000 ? 3 : 2;
    }
    const int aimed = target_aimed(wp);
    if (combat_weapon_kind(wp.kind) == 3) {
        return aimed ? 1 : 2;
    }
    return aimed ? 4 : -1;
}

// Where the weapons point, relative to the view's centre, in virtual units.
static void reticle_offset(float u, float v, float *dx, float *dy)
{
    *dx = *dy = 0;
    if (std::fabs(g_pitch - g_view.eye_pitch) <= 0.001f) {
        return;
    }
    const view_basis aim = basis(static_cast<double>(pl_heading()) + g_pl.twist, g_pitch);
    if (current_look() == 0 && g_glr) {
        const view_basis look = basis(g_view.heading, g_view.eye_pitch);
        float pa[3], pl[3];
        for (int i = 0; i < 3; i++) {
            pa[i] = g_view.eye[i] + static_cast<float>(aim.f[i] * 1e6);
            pl[i] = g_view.eye[i] + static_cast<float>(look.f[i] * 1e6);
        }
        int ax, ay, lx, ly;
        if (glr_dos_project(g_glr, pa, &ax, &ay, nullptr) < 0 || glr_dos_project(g_glr, pl, &lx, &ly, nullptr) < 0) {
            return;
        }
        const float s = g_hud->s > 0 ? g_hud->s : 1.0f;
        *dx = std::trunc(static_cast<float>(ax - lx) / s) * u;
        *dy = std::trunc(static_cast<float>(ay - ly) / s) * v;
        return;
    }
    const float p[3] = {g_view.eye[0] + static_cast<float>(aim.f[0]), g_view.eye[1] + static_cast<float>(aim.f[1]),
                        g_view.eye[2] + static_cast<float>(aim.f[2])};
    double d[3];
    to_view(p, d);
    if (d[2] <= 0.001) {
        return;
    }
    *dy = static_cast<float>(-240.0 * d[1] / d[2] / half_fov_tan());
}

void hud_reticle(void)
{
    g_rcl = reticle_choice();
    g_ck.rcl = g_rcl;
    if (g_camode != 0) {
        return;
    }
    int W, H;
    float u, v;
    if (hud_grid(&W, &H, &u, &v) != 0) {
        return;
    }
    hud_side(g_hud, 0);
    float dx, dy;
    reticle_offset(u, v, &dx, &dy);
    const float x = static_cast<float>(W >> 1) * u + dx, y = static_cast<float>((H - 1) - (H >> 1)) * v + dy;
    if (env_set("KZ7_HUD_BASE") && g_hs_reticle_dos.texture) {
        const hud_sprite &s = g_rcl >= 0 && g_hs_rcl_dos[g_rcl].texture ? g_hs_rcl_dos[g_rcl] : g_hs_reticle_dos;
        hud_draw_f(g_hud, &s, x, y, -1.0f);
        return;
    }
    spr_at(g_rcl >= 0 && g_hs_rcl[g_rcl].texture ? g_hs_rcl[g_rcl] : g_hs_reticle, x, y);
}

// ---------------------------------------------------------------------------
// Target marker

// The bracket at virtual (x, y) with half-size s: the four corners of the alliance, else the single marker.
static void bracket_at(const nav_target &t, float x, float y, float s)
{
    const hud_sprite *gp = &g_hs_gp[t.ally * 4];
    if (gp[0].texture) {
        spr_at(gp[0], x - s, y - s);
        spr_at(gp[1], x + s, y - s);
        spr_at(gp[2], x - s, y + s);
        spr_at(gp[3], x + s, y + s);
        return;
    }
    static const int single[3] = {1, 0, 2}; // TGTGTF, TGTGTE, TGTGTN
    const hud_sprite &m = g_hs_tgt[single[t.ally]];
    spr_at(m.texture ? m : g_hs_tgt[0], x, y);
}

static void off_arrow(const nav_target &t, float x, float y)
{
    spr_at(g_hs_off[t.kind == 3 ? 0 : t.ally], x, y);
}

// The DOS look's marker in the DOS view's pixels: 0 when the DOS camera has not projected yet.
int dos_hud_mark(void)
{
    const nav_target t = view_target();
    if (!t.kind || !g_glr || !g_hud) {
        return 0;
    }
    // The DOS camera takes the simulation's coordinates (it turns z round itself).
    const float p[3] = {t.pos[0], t.pos[1], t.pos[2]};
    int x, y, z;
    const int r = glr_dos_project(g_glr, p, &x, &y, &z);
    if (r < 0) {
        return 0;
    }
    int64_t f;
    int vw, vh;
    glr_dos_view(g_glr, &f, &vw, &vh);
    const float WW = static_cast<float>(g_hud->win_w), HH = static_cast<float>(g_hud->win_h);
    const float k = std::min(WW, HH * 4.0f / 3.0f) / 640.0f, m = (WW - 640.0f * k) / 2.0f;
    auto vx = [&](int64_t px) { return (static_cast<float>(px) - m) / k; };
    auto vy = [&](int64_t py) { return static_cast<float>(py) / k; };
    if (r == 1) {
        if (t.kind == 3) {
            spr_at(g_hs_navmk, vx(x), vy(y));
            g_bracket = 3;
            return 1;
        }
        const int64_t depth = z > 0 ? z : 1, rad = std::lrint(t.radius);
        int64_t s;
        if (t.kind == 1) {
            s = ((f * rad) >> 8) / depth >> 6;
        } else {
            s = std::min<int64_t>(vw >> 2, ((f * (rad >> 1)) >> 8) / depth >> 6);
        }
        g_bracket = t.kind;
        g_bracket_half = static_cast<float>(s);
        const hud_sprite *gp = &g_hs_gp[t.ally * 4];
        if (gp[0].texture) {
            spr_at(gp[0], vx(x - s), vy(y - s));
            spr_at(gp[1], vx(x + s), vy(y - s));
            spr_at(gp[2], vx(x - s), vy(y + s));
            spr_at(gp[3], vx(x + s), vy(y + s));
        } else {
            bracket_at(t, vx(x), vy(y), 0);
        }
        return 1;
    }
    int ex, ey;
    dos_mark_edge(x, y, vw, vh, &ex, &ey);
    off_arrow(t, vx(ex), vy(ey));
    g_bracket = 4;
    return 1;
}

static void view_mark(const nav_target &t)
{
    const float WW = static_cast<float>(g_hud->win_w), HH = static_cast<float>(g_hud->win_h);
    const double A = HH > 0 ? 320.0 * WW / (HH * 4.0 / 3.0) : 320.0;
    const double aspect = HH > 0 ? WW / HH : 4.0 / 3.0, tf = half_fov_tan();
    double d[3];
    to_view(t.pos, d);
    const int front = d[2] > 1.0;
    const double px = front ? 320.0 + A * d[0] / d[2] / (aspect * tf) : 0, py = front ? 240.0 - 240.0 * d[1] / d[2] / tf : 0;
    if (front && px >= 320.0 - A && px <= 320.0 + A && py > 0 && py < 480) {
        if (t.kind == 3) {
            spr_at(g_hs_navmk, static_cast<float>(px), static_cast<float>(py));
            g_bracket = 3;
            return;
        }
        double s = A * static_cast<double>(t.radius) / d[2] / (aspect * tf);
        if (t.kind == 2) {
            s = std::min(s / 2.0, A);
        }
        bracket_at(t, static_cast<float>(px), static_cast<float>(py), static_cast<float>(s));
        g_bracket = t.kind;
        g_bracket_half = static_cast<float>(s);
        return;
    }
    double dx = front ? px - 320.0 : A * d[0] / (aspect * tf), dy = front ? py - 240.0 : -240.0 * d[1] / tf;
    if (std::fabs(dx) < 0.001 && std::fabs(dy) < 0.001) {
        dx = 0.001;
    }
    double k = std::min(std::fabs(dx) > 0 ? A / std::fabs(dx) : 1e30, std::fabs(dy) > 0 ? 240.0 / std::fabs(dy) : 1e30);
    if (front && k > 1.0) {
        k = 1.0;
    }
    off_arrow(t, static_cast<float>(320.0 + dx * k), static_cast<float>(240.0 + dy * k));
    g_bracket = 4;
}

void hud_target_marker(void)
{
    g_bracket = 0;
    g_bracket_half = 0;
    const nav_target t = view_target();
    if (t.kind && g_hud) {
        hud_side(g_hud, 0);
        if (!(current_look() == 0 && dos_hud_mark())) {
            view_mark(t);
        }
    }
    g_ck.bracket = g_bracket;
}

// ---------------------------------------------------------------------------
// Radar and satellite map

struct radar_frame {
    hud_win w;       // the radar's rectangle in the grid (small and large radar)
    int map;         // the satellite map
    int big;         // the large radar
    int dos;         // the dos look's small radar arithmetic
    int gw, gh;      // the grid
    float cx, cy, r; // centre and radius in virtual units
    float scale;     // virtual units of one range: the radius, 320 on the satellite map
    double range;    // cm over the radius
    double q;        // rotation, radians
    int things;      // world objects drawn
    int units;
};

// A point of the world on the radar: 1 inside, 0 outside (x, y then on the rim along its direction).
static int radar_place(const radar_frame &f, float wx, float wz, float *x, float *y)
{
    const hud_win &w = f.w;
    const int rw = w.x1 - w.x0 + 1, rh = w.y1 - w.y0 + 1;
    if (f.dos) {
        int px, py;
        dos_radar_point(rw, rh, wx, wz, g_sim.player[0], g_sim.player[2], pl_heading(),
                        static_cast<int>(std::lrint(2.0 * f.range)), f.gw, f.gh, &px, &py);
        const int in = !dos_radar_outside(rw, rh, px, py, f.gw, f.gh);
        if (!in) {
            dos_radar_clamp(rw, rh, &px, &py, f.gw, f.gh);
        }
        *x = static_cast<float>(w.x0 + px) * w.sx;
        *y = static_cast<float>(w.y0 + py) * w.sy;
        return in;
    }
    const double dx = (static_cast<double>(wx) - g_sim.player[0]) / f.range;
    const double dz = (static_cast<double>(wz) - g_sim.player[2]) / f.range;
    double nx = std::cos(f.q) * dx - std::sin(f.q) * dz, ny = std::sin(f.q) * dx + std::cos(f.q) * dz;
    *x = f.cx + static_cast<float>(nx * f.scale);
    *y = f.cy - static_cast<float>(ny * f.scale);
    if (f.map) {
        if (*x >= 0 && *x < 640 && *y >= 0 && *y < 480) {
            return 1;
        }
    } else if (nx * nx + ny * ny <= 1.0) {
        return 1;
    }
    const double len = std::sqrt(nx * nx + ny * ny);
    // The map's rim markers stay on the circle of its scale (320), inside the cone's reach of 420.
    const double rim = f.map || f.big ? static_cast<double>(f.scale) : static_cast<double>(rw / 2 - 2) * w.sx;
    if (len > 0) {
        nx /= len;
        ny /= len;
    }
    *x = f.cx + static_cast<float>(nx * rim);
    *y = f.cy - static_cast<float>(ny * rim);
    return 0;
}

static void blip(const hud_sprite &s, float x, float y, const radar_frame &f)
{
    if (s.texture) {
        hud_draw(g_hud, &s, x, y, nullptr);
        return;
    }
    const float u = f.w.sx > 0 ? f.w.sx : 1.0f, v = f.w.sy > 0 ? f.w.sy : 1.0f;
    hud_rect(g_hud, x - 1.5f * u, y - 1.5f * v, 3.0f * u, 3.0f * v, k_blip);
}

static void radar_navs(const radar_frame &f)
{
    const int n = g_sim.nav_count < MSIM_MAX_NAVS ? g_sim.nav_count : MSIM_MAX_NAVS;
    for (int i = 0; i < n; i++) {
        const msim_nav &nv = g_sim.navs[i];
        const int sel = i == g_nav_sel, seen = i < 256 && g_nav_seen[i];
        float x, y;
        if (!radar_place(f, nv.x, nv.z, &x, &y)) {
            if (sel) {
                blip(g_hs_rtof[0], x, y, f);
            }
            continue;
        }
        blip(sel ? g_hs_rtnp[seen] : g_hs_rnp[seen], x, y, f);
    }
}

static void radar_units(radar_frame &f)
{
    if (!g_sim.mechs) {
        return;
    }
    const int n = unit_count();
    for (int k = 0; k < n; k++) {
        if (!unit_exists(k) || g_sim.units[k].dead) {
            continue;
        }
        // Only the target shows while shut down or hidden by the simulation's table.
        const int target = k == g_tgt_sel;
        if (!target && (g_sim.units[k].shutdown || (g_sim.unit_hidden && g_sim.unit_hidden[k]))) {
            continue;
        }
        const int32_t *o = g_sim.mechs[k].repr.origin;
        const int ally = unit_ally(k);
        float x, y;
        if (!radar_place(f, static_cast<float>(o[0]), static_cast<float>(o[2]), &x, &y)) {
            if (target) {
                blip(g_hs_rtof[ally], x, y, f);
                f.units++;
            }
            continue;
        }
        blip(target ? g_hs_rtgp[ally] : g_hs_rgp[ally], x, y, f);
        f.units++;
    }
}

static void radar_things(radar_frame &f)
{
    const int n = building_count();
    const int log = f.dos && !f.map && !f.big && env_set("KZ7_RADAR_LOG");
    for (int i = 0; i < n; i++) {
        const msim_bld &b = g_sim.bld[i];
        const int target = i == g_tgt_thing;
        if (!target && !(b.hp > 0 && (b.flags & 0x1400))) {
            continue;
        }
        float c[3];
        bld_centre(b, c);
        float x, y;
        const int in = radar_place(f, c[0], c[2], &x, &y);
        if (!in && !target) {
            continue;
        }
        const int ally = bld_ally(b);
        blip(!in ? g_hs_rtof[ally] : target ? g_hs_rtgt[ally] : g_hs_rgp[ally], x, y, f);
        f.things++;
        if (log) {
            fprintf(stderr, "RADARTHING now=%d %d %d\n", g_sim.now, static_cast<int>(std::lrint(x / f.w.sx)),
                    static_cast<int>(std::lrint(y / f.w.sy)));
        }
    }
}

// The view cone: half-angle atan(1 / zoom) on both sides of the torso (the map: of the view direction).
static void radar_cone(const radar_frame &f)
{
    const double zoom = g_zoom > 1.0f ? static_cast<double>(g_zoom) : 1.0;
    const double c = deg(std::atan(1.0 / zoom)), t = static_cast<double>(g_pl.twist);
    if (f.map || f.big) {
        const double a = f.map ? pl_heading() + t : t;
        for (int s = -1; s <= 1; s += 2) {
            const double b = rad(a + s * c);
            hud_line(g_hud, f.cx, f.cy, f.cx + static_cast<float>(std::sin(b)) * f.r,
                     f.cy - static_cast<float>(std::cos(b)) * f.r, 1.2f, k_radar_yellow);
        }
        if (f.big) {
            hud_circle(g_hud, f.cx, f.cy, f.r, 1.5f, k_radar_yellow);
        }
        return;
    }
    const hud_win &w = f.w;
    const int rw = w.x1 - w.x0 + 1, rh = w.y1 - w.y0 + 1;
    const int px = w.x0 + rw / 2, py = w.y0 + rh / 2;
    if (f.dos) {
        int64_t tw = std::lrint(t * 65536.0) % (360LL << 16);
        tw = tw < 0 ? tw + (360LL << 16) : tw;
        const int32_t cd = glr_dos_atan2(65536, static_cast<int32_t>(zoom * 65536.0));
        const int32_t a0 = static_cast<int32_t>((90LL << 16) - tw - cd);
        const int32_t ends[2] = {a0, a0 + 2 * cd};
        for (int32_t a : ends) {
            int ex, ey;
            dos_radar_rim(rw, rh, a, f.gw, f.gh, &ex, &ey);
            px_line(&w, px, py, w.x0 + ex, w.y0 + ey, hp(1));
        }
        return;
    }
    for (int s = -1; s <= 1; s += 2) {
        const double b = rad(t + s * c);
        px_line(&w, px, py, px + static_cast<int>(std::floor(std::sin(b) * (rw / 2 - 2))),
                py - static_cast<int>(std::floor(std::cos(b) * (rw / 2 - 2))), hp(1));
    }
}

// The radar's rectangle and scale; 0 when nothing is to be drawn.
static int radar_setup(radar_frame *f)
{
    memset(f, 0, sizeof *f);
    f->map = g_satmap != 0;
    if (!f->map && (g_layout_n < 1 || g_radar_mode == 0)) {
        return 0;
    }
    float open = 1, unused;
    if (!f->map && g_sim_ok && g_pow != 2) {
        if (!pow_window(0, &open, &unused) || !(open > 0)) {
            return 0;
        }
    }
    float u, v;
    if (hud_grid(&f->gw, &f->gh, &u, &v) != 0) {
        return 0;
    }
    const int W1 = f->gw - 1, H1 = f->gh - 1;
    f->big = !f->map && g_radar_big;
    hud_win &w = f->w;
    w.sx = u;
    w.sy = v;
    if (f->big) {
        w.x0 = hud_rnd(static_cast<int64_t>(8520) * W1);
        w.x1 = hud_rnd(static_cast<int64_t>(57015) * W1);
        w.y0 = 0;
        w.y1 = H1;
    } else {
        w.x0 = hud_rnd(static_cast<int64_t>(1311) * W1);
        w.x1 = hud_rnd(static_cast<int64_t>(17039) * W1);
        w.y0 = hud_rnd(static_cast<int64_t>(1311) * H1);
        w.y1 = hud_rnd(static_cast<int64_t>(22282) * H1);
    }
    if (open < 1) {
        // Powering up: the rectangle grows from its centre.
        const float mx = 0.5f * static_cast<float>(w.x0 + w.x1), my = 0.5f * static_cast<float>(w.y0 + w.y1);
        const float hx = 0.5f * static_cast<float>(w.x1 - w.x0) * open, hy = 0.5f * static_cast<float>(w.y1 - w.y0) * open;
        w.x0 = static_cast<int>(mx - hx);
        w.x1 = static_cast<int>(mx + hx);
        w.y0 = static_cast<int>(my - hy);
        w.y1 = static_cast<int>(my + hy);
    }
    w.ax = w.x0;
    w.ay = w.y0;
    const int rw = w.x1 - w.x0 + 1, rh = w.y1 - w.y0 + 1;
    f->cx = (static_cast<float>(w.x0) + static_cast<float>(rw) / 2.0f) * u;
    f->cy = (static_cast<float>(w.y0) + static_cast<float>(rh) / 2.0f) * v;
    f->r = (static_cast<float>(rw) / 2.0f - 1.0f) * u;
    f->scale = f->r;
    f->dos = !f->map && !f->big && current_look() == 0;
    const int mode = g_radar_mode >= 0 && g_radar_mode < 3 ? g_radar_mode : 0;
    const int ri = g_radar_ri[mode] >= 0 && g_radar_ri[mode] < 4 ? g_radar_ri[mode] : 0;
    f->range = RADAR_CM[ri];
    f->q = rad(pl_heading());
    if (f->map) {
        const int i = g_sat_i < 0 ? 0 : g_sat_i > 30 ? 30 : g_sat_i;
        f->cx = 320;
        f->cy = 240;
        // The cone reaches 420 (past the screen's corners); one range spans 320.
        f->r = 420;
        f->scale = 320;
        f->range = 50000.0 / static_cast<double>(1u << i);
        f->q = 0;
    }
    return 1;
}

static void radar_texts(const radar_frame &f, int ri)
{
    char text[48];
    if (f.map) {
        const int i = g_sat_i < 0 ? 0 : g_sat_i > 30 ? 30 : g_sat_i;
        const double m = 500.0 / static_cast<double>(1u << i);
        if (m >= 1000.0) {
            snprintf(text, sizeof text, "Range: %3.1lfkm", m / 1000.0);
        } else {
            snprintf(text, sizeof text, "Range: %3.1lfm", m);
        }
        hud_text(g_hud, 6.4f, 4.8f, text, g_hp[14]);
        snprintf(text, sizeof text, "Bearing: %3.1lf",
                 std::fmod(static_cast<double>(g_pl.twist) + pl_heading() + 720.0, 360.0));
        hud_text(g_hud, 6.4f, 24.0f, text, g_hp[14]);
        return;
    }
    if (f.big) {
        return;
    }
    const hud_win &w = f.w;
    const int rw = w.x1 - w.x0 + 1, rh = w.y1 - w.y0 + 1;
    px_ellipse(&w, w.x0 + rw / 2, w.y0 + rh / 2, rw / 2 - 1, rw / 2 - 1);
    if (g_pow == 2 || !g_sim_ok) {
        hud_text(g_hud, static_cast<float>(w.x0) * w.sx,
                 static_cast<float>(w.y0 + hud_rnd(static_cast<int64_t>(2621) * (w.y1 - w.y0))) * w.sy,
                 RADAR_LABEL[ri], g_hp[14]);
    }
}

void hud_radar(void)
{
    radar_frame f;
    if (!g_hud || !radar_setup(&f)) {
        return;
    }
    hud_side(g_hud, !f.map && !f.big && g_hud_wide ? -1 : 0);
    radar_cone(f);
    if (!f.map) {
        if (g_hs_ruser.texture) {
            hud_draw(g_hud, &g_hs_ruser, f.cx, f.cy, nullptr);
        } else {
            hud_rect(g_hud, f.cx - 4, f.cy - 1, 8, 4, hp(14));
        }
    }
    radar_navs(f);
    radar_units(f);
    radar_things(f);
    const int mode = g_radar_mode >= 0 && g_radar_mode < 3 ? g_radar_mode : 0;
    radar_texts(f, g_radar_ri[mode] >= 0 && g_radar_ri[mode] < 4 ? g_radar_ri[mode] : 0);
    if (env_set("KZ7_RADAR_LOG")) {
        const int32_t now = g_sim.now;
        if (!g_radar_set || now < g_radar_t || now - g_radar_t >= 1000) {
            g_radar_set = 1;
            g_radar_t = now;
            fprintf(stderr, "RADAR t=%.1f units %d things %d\n", static_cast<double>(now) / 1000.0, f.units,
                    f.things);
        }
    }
    hud_side(g_hud, 0);
}
