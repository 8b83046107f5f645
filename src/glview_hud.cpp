// glview_hud -- the cockpit HUD's frame: grid windows, pixel-grid primitives, power windows, display damage and the HUD phase.
#include "glview.h"
#include "glview_internal.h"

#include "ai.h"
#include "msim.h"
#include "rb_gpu.h"
#include "sfx.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Runs the cockpit HUD once per frame and supplies pixel-aligned drawing for its instruments.
// hud_frame steps display damage and snow first, then the views, then tints the picture for fades
// and hits, and last picks the full instrument set or a reduced pass. hud_grid measures one screen
// pixel in 640 x 480 virtual units; hud_window uses it to turn layout rectangles into grid cells,
// and the px_ primitives scale those cells back to virtual units. The timers follow simulation
// time, except the debug read-back, and live in file-level statics that hud_frame_reset puts back
// between runs.
int g_hud_full;
int g_hud_frames;
float g_tgt_range = -1.0f;

// The per-run state of this file (hud_frame_reset puts it back).
static uint32_t g_inst_rng;      // the display damage's own generator
static int32_t g_snow_clock;     // the 30 Hz step clock of the screens' snow (simulation ms)
static int g_snow_clock_set;
static int g_snow_steps[2];      // steps run per screen
static int32_t g_snow_t0;        // draw_snow's start time
static int g_snow_t0_set;
static float g_cue_next;         // the next check of the nearby-enemy cue (ticks)
static int32_t g_rects_t;        // the last KZ7_HUD_RECTS report (simulation ms)
static int g_rects_set;
static uint64_t g_dos_debug_t;   // the last KZ7_DOS_DEBUG read-back (SDL ms)
static int g_dos_debug_set;

// Must not be zero: xorshift maps zero to zero, so the generator would stick there.
enum : uint32_t { INST_SEED = 0x2545F491u };

// Reseeding the generator here makes the sequence of damage draws the same in each run that takes
// the same hits. The target range goes back to -1, which stands for no range.
void hud_frame_reset(void)
{
    g_inst_rng = INST_SEED;
    g_snow_clock = 0;
    g_snow_clock_set = 0;
    g_snow_steps[0] = g_snow_steps[1] = 0;
    g_snow_t0 = 0;
    g_snow_t0_set = 0;
    g_cue_next = 0;
    g_rects_t = 0;
    g_rects_set = 0;
    g_dos_debug_t = 0;
    g_dos_debug_set = 0;
    g_hud_full = 0;
    hud_views_reset();
    g_hud_frames = 0;
    g_tgt_range = -1.0f;
    hud_nav_reset();
    hud_info_reset();
    memset(g_inst_lvl, 0, sizeof(int) * 26);
}

// xorshift32: a draw 0..2^31 - 1 of the display damage's generator, never the C library's.
static int inst_rand(void)
{
    // A zero state, as before the first reset, is replaced by the seed.
    uint32_t x = g_inst_rng ? g_inst_rng : INST_SEED;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_inst_rng = x;
    // Dropping the low bit keeps the value within a non-negative int, so the callers' % 10 cannot
    // give a negative remainder.
    return static_cast<int>(x >> 1);
}

// ---------------------------------------------------------------------------
// Grid windows

int hud_grid(int *w, int *h, float *u, float *v)
{
    *w = *h = 0;
    *u = *v = 0;
    // Failure leaves all four outputs at zero, so a caller sees an empty grid even if it ignores
    // the result.
    if (!g_hud) {
        return -1;
    }
    // The size of one screen pixel in virtual units; at 1280 columns pu is 0.5, and 640 / 0.5
    // gives gw = 1280.
    float pu = hud_px_x(g_hud, 1), pv = hud_px_y(g_hud, 1);
    // A minimised window maps nothing: no grid rather than a division by zero.
    if (!(pu > 0 && pv > 0) || !std::isfinite(pu) || !std::isfinite(pv)) {
        return -1;
    }
    double gw = std::floor(640.0 / pu + 0.5), gh = std::floor(480.0 / pv + 0.5);
    // Written as a negated "all in range" test so that NaN fails too; the upper limit keeps the
    // casts to int below in range.
    if (!(gw >= 1 && gh >= 1 && gw < 1e6 && gh < 1e6)) {
        return -1;
    }
    *w = static_cast<int>(gw);
    *h = static_cast<int>(gh);
    *u = pu;
    *v = pv;
    return 0;
}

// Rounds a 16.16 value to the nearest whole number by adding the top fraction bit, halves going
// up: 0x18000 (1.5) gives 2, and -0x8000 (-0.5) gives 0.
int64_t round_fx(int64_t t)
{
    return (t >> 16) + ((t >> 15) & 1);
}

// Maps inclusive corners in 320 x 200 layout coordinates to inclusive grid cells; ax and ay are
// 16.16 fractions that place an anchor point between those corners. Without a grid the window
// stays all zero, and its zero scale makes later fills zero-sized.
void hud_window(hud_win *out, int x0, int y0, int x1, int y1, int32_t ax, int32_t ay)
{
    memset(out, 0, sizeof *out);
    int W, H;
    float u, v;
    if (hud_grid(&W, &H, &u, &v) != 0) {
        return;
    }
    // Layout coordinates to the grid, all in 64 bits (a grid of 1024 times a
    // 16.16 fraction passes 32 bits); negative values are multiplied, never shifted.
    auto gx = [W](int x) { return round_fx(static_cast<int64_t>(W - 1) * (static_cast<int64_t>(x) * 65536 / 319)); };
    // The last layout row lands exactly on the last grid row. With H = 480, y = 199 gives 479, and
    // y = 100 gives the fraction 32932, which times 479 is about 240.7 and rounds to 241.
    auto gy = [H](int y) { return round_fx(static_cast<int64_t>(H - 1) * (static_cast<int64_t>(y) * 65536 / 199)); };
    out->x0 = static_cast<int>(gx(x0));
    out->x1 = static_cast<int>(gx(x1));
    out->y0 = static_cast<int>(gy(y0));
    out->y1 = static_cast<int>(gy(y1));
    // The anchor is measured from the rounded corners, so it stays in step with the drawn window:
    // ax = 0x8000 over columns 0 to 639 is 319.5, rounded to 320.
    out->ax = out->x0 + static_cast<int>(round_fx(static_cast<int64_t>(ax) * (out->x1 - out->x0)));
    out->ay = out->y0 + static_cast<int>(round_fx(static_cast<int64_t>(ay) * (out->y1 - out->y0)));
    out->sx = u;
    out->sy = v;
}

void cpit_window(hud_win *out, int n, int32_t ax, int32_t ay)
{
    // An index outside the loaded layout, or past the limit of 24, gives the same all-zero window
    // as a missing grid.
    if (n < 0 || n >= g_layout_n || n >= 24) {
        memset(out, 0, sizeof *out);
        return;
    }
    const hud_layout_rect &r = g_layout[n];
    // The layout stores sizes while hud_window takes inclusive corners, hence the -1.
    hud_window(out, r.x, r.y, r.x + r.w - 1, r.y + r.h - 1, ax, ay);
}

// ---------------------------------------------------------------------------
// Pixel-grid primitives

void px_fill(const hud_win *w, int x0, int y0, int x1, int y1, const float *colour)
{
    // Both corners are inclusive, so equal corners fill one pixel and only reversed ones are
    // empty.
    if (x1 < x0 || y1 < y0) {
        return;
    }
    hud_rect(g_hud, static_cast<float>(x0) * w->sx, static_cast<float>(y0) * w->sy,
             static_cast<float>(x1 - x0 + 1) * w->sx, static_cast<float>(y1 - y0 + 1) * w->sy, colour);
}

// Bresenham's line with both ends drawn. The longer axis advances every step and err decides when
// the other follows: (0,0) to (4,2) starts with err = 2 and fills (0,0), (1,0), (2,1), (3,1),
// (4,2).
void px_line(const hud_win *w, int x0, int y0, int x1, int y1, const float *colour)
{
    int dx = abs(x1 - x0), dy = abs(y1 - y0);
    int stx = x0 < x1 ? 1 : -1, sty = y0 < y1 ? 1 : -1;
    int x = x0, y = y0;
    if (dx >= dy) {
        int err = dx / 2;
        for (int i = 0; i <= dx; i++) {
            px_fill(w, x, y, x, y, colour);
            err -= dy;
            if (err < 0) {
                y += sty;
                err += dx;
            }
            x += stx;
        }
    } else {
        // The same walk with the axes swapped, so steep lines have no gaps between rows.
        int err = dy / 2;
        for (int i = 0; i <= dy; i++) {
            px_fill(w, x, y, x, y, colour);
            err -= dx;
            if (err < 0) {
                x += stx;
                err += dy;
            }
            y += sty;
        }
    }
}

void px_frame(const hud_win *w, const float *colour)
{
    px_fill(w, w->x0, w->y0, w->x1, w->y0, colour);
    px_fill(w, w->x0, w->y1, w->x1, w->y1, colour);
    px_fill(w, w->x0, w->y0, w->x0, w->y1, colour);
    px_fill(w, w->x1, w->y0, w->x1, w->y1, colour);
}

// Returns the palette offset of row i in a band t thick, which gives the band its shaded look: a
// quarter at -1, a quarter at 0, a quarter at -1 and the rest at -2. For t = 8 the rows are -1,
// -1, 0, 0, -1, -1, -2, -2.
int px_stripe(int t, int i)
{
    if (i < t / 4) {
        return -1;
    }
    if (i < t / 2) {
        return 0;
    }
    if (i < t / 2 + (t - t / 2) / 2) {
        return -1;
    }
    return -2;
}

// x and y are relative to the window's corner. The far end is inclusive, so a band covers length +
// 1 columns and t rows.
void px_band_h(const hud_win *w, int x, int y, int length, int t, int c)
{
    if (length <= 0) {
        return;
    }
    for (int i = 0; i < t; i++) {
        int row = w->y0 + y + i;
        px_fill(w, w->x0 + x, row, w->x0 + x + length, row, hp(c + px_stripe(t, i)));
    }
}

// The upright counterpart of px_band_h: y is the bottom row and the band grows upward, covering
// height + 1 rows, with the stripes running across its width.
void px_band_v(const hud_win *w, int x, int y, int width, int height, int c)
{
    if (height <= 0) {
        return;
    }
    for (int i = 0; i < width; i++) {
        int col = w->x0 + x + i;
        px_fill(w, col, w->y0 + y - height, col, w->y0 + y, hp(c + px_stripe(width, i)));
    }
}

// The four mirrored points of an ellipse outline, each only inside the window.
static void ellipse_points(const hud_win *w, int cx, int cy, int64_t x, int64_t y)
{
    const int px[4] = {cx + static_cast<int>(x), cx - static_cast<int>(x), cx + static_cast<int>(x),
                       cx - static_cast<int>(x)};
    const int py[4] = {cy + static_cast<int>(y), cy + static_cast<int>(y), cy - static_cast<int>(y),
                       cy - static_cast<int>(y)};
    // Points outside the window are dropped one by one, so an ellipse larger than its window is
    // cut at the edges. On an axis mirrored points coincide and the same pixel is filled twice.
    for (int i = 0; i < 4; i++) {
        if (px[i] >= w->x0 && px[i] <= w->x1 && py[i] >= w->y0 && py[i] <= w->y1) {
            px_fill(w, px[i], py[i], px[i], py[i], hp(2));
        }
    }
}

// Midpoint ellipse in whole numbers. Only one quadrant is walked, from the top to the horizontal
// axis, and ellipse_points mirrors it. For rx = 4, ry = 2 the quadrant is (0,2), (1,2), (2,2),
// (3,1), (4,0). A zero radius draws nothing.
void px_ellipse(const hud_win *w, int cx, int cy, int rx, int ry)
{
    if (rx == 0 || ry == 0) {
        return;
    }
    // The decision terms multiply squared radii together, which soon passes 32 bits.
    const int64_t a2 = static_cast<int64_t>(rx) * rx, b2 = static_cast<int64_t>(ry) * ry;
    int64_t x = 0, y = abs(ry);
    // Region 1: the slope is shallower than -1; decisions times 4 to stay whole.
    int64_t d = 4 * b2 - 4 * a2 * y + a2;
    // x moves every step here; y drops only when the midpoint falls on or outside the curve.
    while (b2 * x <= a2 * y) {
        ellipse_points(w, cx, cy, x, y);
        if (d < 0) {
            d += 4 * b2 * (2 * x + 3);
        } else {
            d += 4 * b2 * (2 * x + 3) + 4 * a2 * (2 - 2 * y);
            y--;
        }
        x++;
    }
    // Region 2: steeper, down to the horizontal axis.
    d = b2 * (2 * x + 1) * (2 * x + 1) + 4 * a2 * (y - 1) * (y - 1) - 4 * a2 * b2;
    // Now y moves every step and x only when needed, so the loop ends after the row at y = 0.
    while (y >= 0) {
        ellipse_points(w, cx, cy, x, y);
        if (d > 0) {
            d += 4 * a2 * (3 - 2 * y);
        } else {
            d += 4 * b2 * (2 * x + 2) + 4 * a2 * (3 - 2 * y);
            x++;
        }
        y--;
    }
}

// ---------------------------------------------------------------------------
// Power windows, display damage and the display filters

int pow_window(int two_phase, float *w, float *h)
{
    *w = *h = 1;
    // Fully powered: the window is drawn at full size. The return value says whether to draw at
    // all, and w and h give the open share of each side.
    if (g_pow == 2) {
        return 1;
    }
    const int starting = g_pow == 1;
    // Simulation milliseconds become ticks at 0.182 per ms, and 181 ticks are the whole animation,
    // so d runs from 0 to 1 in about 995 ms.
    float d = static_cast<float>(static_cast<int64_t>(g_sim.now) - g_pow_since) * 0.182f / 181.0f;
    // The start time may lie ahead of now. Until then an opening window stays shut and a closing
    // one stays fully open.
    if (d < 0) {
        if (two_phase) {
            if (starting) {
                *w = *h = 0;
            }
            return 1;
        }
        d = starting ? 0.0f : 1.0f;
    }
    // A finished closing returns 0 although w and h are still 1, so callers must go by the return
    // value.
    if (d >= 1) {
        return starting ? 1 : 0;
    }
    // Opening spreads the width first, then the height; closing runs this backwards. Opening at d
    // = 0.25 gives w = 0.5, h = 0, and at d = 0.75 gives w = 1, h = 0.5.
    if (two_phase) {
        if (starting) {
            *w = d < 0.5f ? 2 * d : 1;
            *h = d < 0.5f ? 0 : 2 * d - 1;
        } else {
            *w = d < 0.5f ? 1 : 2 - 2 * d;
            *h = d < 0.5f ? 1 - 2 * d : 0;
        }
        return 1;
    }
    *w = *h = starting ? d : 1 - d;
    return 1;
}

// Each of the 26 counters goes up by one with probability p/10 (one draw per counter, in order).
static void display_hit(int p)
{
    for (int i = 0; i < 26; i++) {
        if (inst_rand() % 10 < p) {
            // The mask keeps the counter within 16 bits, so it wraps to 0 after 65535.
            g_inst_lvl[i] = (g_inst_lvl[i] + 1) & 0xffff;
        }
    }
}

// One 30 Hz step of screen s's snow from its display counter.
static void snow_step(int s, int lvl)
{
    g_snow_steps[s]++;
    int shown = 0;
    // At level 1 the snow flickers. Either branch turns it on for the next step with a chance of 3
    // in 10, and this step shows the state chosen by the one before. Above level 2 it is steady,
    // with no draw taken.
    if (lvl == 1) {
        int toggle = g_ck.snow_on[s] > 0;
        shown = toggle;
        int next = toggle ? !(inst_rand() % 10 <= 6) : inst_rand() % 10 <= 2;
        if (next != toggle) {
            g_ck.snow_flips[s]++;
        }
        g_ck.snow_on[s] = next;
    } else if (lvl > 2) {
        shown = 1;
    }
    if (shown) {
        // Counts the steps with snow showing; a negative count starts again at 1.
        g_ck.snow_n[s] = g_ck.snow_n[s] < 0 ? 1 : g_ck.snow_n[s] + 1;
    }
    g_ck.snow[s] = shown;
}

// Brings damage and snow up to the current simulation time. Hits are compared with the count
// already handled in g_ck.dhits, so each is applied once however many arrive between frames.
void inst_update(int viewport_shown, int target_shown)
{
    const int32_t hits[2] = {g_sim.player_unit.arm_hits, g_sim.player_unit.sensor_hits};
    // Tenths per counter: an arm hit raises each of the 26 counters with a chance of 2 in 10, a
    // sensor hit with 5 in 10.
    const int chance[2] = {2, 5};
    for (int k = 0; k < 2; k++) {
        // A counter that went back (a new run) is taken as seen.
        if (g_ck.dhits[k] > hits[k]) {
            g_ck.dhits[k] = hits[k];
        }
        for (; g_ck.dhits[k] < hits[k]; g_ck.dhits[k]++) {
            display_hit(chance[k]);
        }
    }
    const int32_t now = g_sim.now;
    // On the first call, or after a jump of more than a second either way, the clock is put 34 ms
    // back. The loop below then runs exactly one step instead of a long catch-up.
    if (!g_snow_clock_set || now - g_snow_clock > 1000 || now < g_snow_clock - 1000) {
        g_snow_clock = now - 34;
        g_snow_clock_set = 1;
    }
    const int shown[2] = {viewport_shown && !g_hud_off,
                          target_shown && (g_tgt_sel >= 0 || g_nav_sel >= 0) && !g_hud_off};
    const int counter[2] = {2, 13};
    // Steps are 33 ms and the remainder is carried over: 70 ms behind gives two steps and leaves 4
    // ms. The clock also advances while a screen is hidden, so no backlog builds up for its
    // return.
    while (now - g_snow_clock > 32) {
        g_snow_clock += 33;
        for (int s = 0; s < 2; s++) {
            if (shown[s]) {
                snow_step(s, g_inst_lvl[counter[s]]);
            }
        }
    }
    // A hidden screen loses its snow at once, even in a frame where no step was due.
    for (int s = 0; s < 2; s++) {
        if (!shown[s]) {
            g_ck.snow[s] = 0;
        }
    }
    // Checked on each call, so vision mode 1 cannot stay on while counter 0 is above zero.
    if (g_inst_lvl[0] > 0 && g_vision == 1) {
        g_vision = 0; // the vision system is damaged
    }
    g_ck.lvl[0] = g_inst_lvl[0];
    g_ck.lvl[1] = g_inst_lvl[2];
    g_ck.lvl[2] = g_inst_lvl[13];
}

void draw_snow(float x, float y, float w, float h)
{
    if (!g_hud || !(w > 0) || !(h > 0)) {
        return;
    }
    const int32_t now = g_sim.now;
    if (!g_snow_t0_set || now < g_snow_t0) {
        g_snow_t0 = now;
        g_snow_t0_set = 1;
    }
    // Ten pictures change about every 99 ms: 500 ms gives 5, and 1000 ms is back at 0. Simulation
    // time drives them, so the snow stands still when it does. The product is taken in 64 bits
    // because a long run would overflow 32.
    const int frame = static_cast<int>((static_cast<int64_t>(now - g_snow_t0) * 182 / 18000) % 10);
    const hud_sprite &s = g_hs_snow[frame];
    if (!s.texture || s.w <= 0 || s.h <= 0) {
        return;
    }
    // Tiles start at the top left and may run past the right and bottom edges; the clip cuts them
    // off.
    hud_clip(g_hud, x, y, w, h);
    const int cols = g_render_w > 0 ? g_render_w : g_win_cols;
    if (cols > 701) {
        // Above 701 columns the picture is repeated at one sprite pixel per screen pixel. The size
        // tests in the loops prevent an endless loop if a tile measures nothing.
        const float sw = hud_px_x(g_hud, static_cast<float>(s.w)), sh = hud_px_y(g_hud, static_cast<float>(s.h));
        for (float ty = y; sh > 0 && ty < y + h; ty += sh) {
            for (float tx = x; sw > 0 && tx < x + w; tx += sw) {
                hud_draw(g_hud, &s, tx, ty, nullptr);
            }
        }
    } else {
        hud_draw(g_hud, &s, x, y, nullptr);
    }
    hud_clip_off(g_hud);
}

// Tells a display filter how many 33 ms steps to run now. It expects one call per frame with the
// frame number rising by one; a first call, a gap or a clock that went back restarts the timing
// and gives one step.
int hud_filter_steps(hud_filter *f, int frame)
{
    const int32_t now = g_sim.now;
    const int last = f->frame;
    f->frame = frame;
    if (!f->set || last != frame - 1 || now < f->t) {
        f->t = now;
        f->set = 1;
        return 1;
    }
    // Less than a step has passed. f->t is left alone so that short frames add up.
    if (now - f->t <= 32) {
        return 0;
    }
    if (now - f->t > 1000) {
        f->t = now - 33; // far behind: one step, from now
    }
    int n = 0;
    while (now - f->t > 32) {
        f->t += 33;
        n++;
    }
    return n;
}

// ---------------------------------------------------------------------------
// KZ7_HUD_RECTS and KZ7_DOS_DEBUG

struct hud_rect_entry {
    const char *name;
    int side;
    int layout; // layout window, -1 none
    float r[4]; // left, top, right, bottom (virtual units)
};

// Rows with a layout index hold zeros because hud_rects_report takes their rectangle from
// g_layout. Rows with equal corners describe a point, and those with equal top and bottom a line.
static const hud_rect_entry k_rects[14] = {
    {"radar", -1, -1, {13.8f, 10.6f, 165.4f, 162.2f}},   {"alt", -1, -1, {2.0f, 178.0f, 70.0f, 267.0f}},
    {"viewer", -1, 17, {0, 0, 0, 0}},                     {"autopilot", -1, -1, {110.0f, 456.0f, 110.0f, 456.0f}},
    {"compass", 0, -1, {230.0f, 2.0f, 411.0f, 84.0f}},    {"reticle", 0, -1, {320.0f, 240.0f, 320.0f, 240.0f}},
    {"heat", 0, -1, {219.5f, 428.1f, 329.5f, 428.1f}},    {"dhdt", 0, -1, {340.5f, 428.1f, 408.5f, 428.1f}},
    {"jets", 0, -1, {422.0f, 428.1f, 491.0f, 428.1f}},    {"weapons", 1, 3, {0, 0, 0, 0}},
    {"damage", 1, 2, {0, 0, 0, 0}},                       {"vport", 1, -1, {516.9f, 349.4f, 619.4f, 428.8f}},
    {"throttle", 1, -1, {625.6f, 338.75f, 635.6f, 470.0f}}, {"kph", 1, -1, {551.0f, 453.0f, 551.0f, 453.0f}},
};

static void hud_rects_report(int w, int h)
{
    if (!env_set("KZ7_HUD_RECTS")) {
        return;
    }
    const int32_t now = g_sim.now;
    // At most one report per simulated second, but a clock that went back reports at once.
    if (g_rects_set && now >= g_rects_t && now - g_rects_t < 1000) {
        return;
    }
    g_rects_set = 1;
    g_rects_t = now;
    printf("HUDRECTS t=%.1f window %dx%d layout %s\n", static_cast<double>(now) / 1000.0, w, h,
           g_hud_wide ? "wide" : "original");
    for (const hud_rect_entry &e : k_rects) {
        float r[4] = {e.r[0], e.r[1], e.r[2], e.r[3]};
        if (e.layout >= 0) {
            if (e.layout >= g_layout_n) {
                continue;
            }
            // 320 x 200 layout units become 640 x 480 virtual ones by factors of 2 and 2.4. Right
            // and bottom are outer edges here, not the inclusive corners cpit_window uses.
            const hud_layout_rect &l = g_layout[e.layout];
            r[0] = static_cast<float>(l.x) * 2.0f;
            r[1] = static_cast<float>(l.y) * 2.4f;
            r[2] = static_cast<float>(l.x + l.w) * 2.0f;
            r[3] = static_cast<float>(l.y + l.h) * 2.4f;
        }
        // The side has to be set before the conversions to screen coordinates; outside the wide
        // layout all entries use side 0.
        hud_side(g_hud, g_hud_wide ? e.side : 0);
        printf("HUDRECT %s %d %.0f %.0f %.0f %.0f\n", e.name, e.side, static_cast<double>(hud_screen_x(g_hud, r[0])),
               static_cast<double>(hud_screen_y(g_hud, r[1])), static_cast<double>(hud_screen_x(g_hud, r[2])),
               static_cast<double>(hud_screen_y(g_hud, r[3])));
    }
    hud_side(g_hud, 0);
}

// The renderer's DOS debug colouring read back on a 16 x 12 sample grid, at most every 2 s.
static void dos_debug_probe(int w, int h)
{
    if (!env_set("KZ7_DOS_DEBUG")) {
        return;
    }
    const uint64_t t = SDL_GetTicks();
    if (g_dos_debug_set && t - g_dos_debug_t < 2000) {
        return;
    }
    g_dos_debug_set = 1;
    g_dos_debug_t = t;
    // Three bytes per pixel for the whole window. hud_frame lets only positive sizes through to
    // here.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    rb_read_rgb(0, 0, w, h, rgb.data());
    int within = 0, beyond = 0;
    float big_x = 0, big_y = 0;
    for (int j = 0; j < 12; j++) {
        // Read-back rows are bottom first.
        const int row = h - 1 - static_cast<int>(static_cast<int64_t>(h) * (2 * j + 1) / 24);
        for (int i = 0; i < 16; i++) {
            // Samples the middle of each cell: with w = 1280 the columns are 40, 120 and so on up
            // to 1240.
            const int col = static_cast<int>(static_cast<int64_t>(w) * (2 * i + 1) / 32);
            const uint8_t *p = &rgb[(static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col)) * 3];
            // Blue marks the kind of sample, 255 within and 0 beyond; pixels with other values are
            // not counted.
            if (p[2] != 0 && p[2] != 255) {
                continue;
            }
            (p[2] == 255 ? within : beyond)++;
            // Red and green carry signed offsets from -32 to +32 pixels, with the middle of the
            // byte range as zero. The largest magnitude is kept with its sign.
            const float ox = (static_cast<float>(p[0]) / 255.0f - 0.5f) * 64.0f;
            const float oy = (static_cast<float>(p[1]) / 255.0f - 0.5f) * 64.0f;
            big_x = fabsf(ox) > fabsf(big_x) ? ox : big_x;
            big_y = fabsf(oy) > fabsf(big_y) ? oy : big_y;
        }
    }
    fprintf(stderr, "dos debug (%d x %d): %d samples within 3 px, %d beyond; largest offset x %+.1f y %+.1f px\n", w,
            h, within, beyond, static_cast<double>(big_x), static_cast<double>(big_y));
}

// ---------------------------------------------------------------------------
// The HUD phase

// The end-of-mission fade and, in the dos look, the hit flash.
static void fades_and_flash(int w, int h)
{
    if (!g_sim_ok) {
        hud_set_flash(g_hud, 1, 0, 0, 0);
        return;
    }
    // A negative start time means no fade is running.
    if (g_exit_fade_t0 >= 0) {
        float k = static_cast<float>(static_cast<int64_t>(g_sim.now) - g_exit_fade_t0) / GLV_EXIT_FADE;
        // Clamped so that the picture stays fully faded afterwards. At k = 0.25 it is scaled to
        // 0.75, and with ejected == 2 a quarter of full red is added, so that fade ends in red
        // instead of black.
        k = k < 0 ? 0 : k > 1 ? 1 : k;
        const float mul[3] = {1 - k, 1 - k, 1 - k};
        const float red[3] = {k, 0, 0}, none[3] = {0, 0, 0};
        hud_tint(g_hud, w, h, mul, g_sim.player_unit.ejected == 2 ? red : none);
    }
    // Only look 0 tints the picture for a hit; other looks pass a zero level to hud_set_flash.
    if (current_look() == 0) {
        const float f = flash_level(g_sim.now, nullptr);
        if (f > 0) {
            const float mul[3] = {1 - f, 1 - f, 1 - f}, add[3] = {f, 0, 0};
            hud_tint(g_hud, w, h, mul, add);
        }
        hud_set_flash(g_hud, 1, 0, 0, f);
    } else {
        hud_set_flash(g_hud, 1, 0, 0, 0);
    }
}

void paused_draw(void)
{
    if (!g_hud || !g_hs_paused.texture) {
        return;
    }
    const float pw = hud_px_x(g_hud, static_cast<float>(g_hs_paused.w));
    const float ph = hud_px_y(g_hud, static_cast<float>(g_hs_paused.h));
    // Centred on virtual point (320, 144), at one sprite pixel per screen pixel.
    hud_draw(g_hud, &g_hs_paused, 320.0f - pw / 2.0f, 144.0f - ph / 2.0f, nullptr);
}

static void hud_open(int w, int h)
{
    if (g_render_w == 320) {
        hud_begin_stretched(g_hud, w, h);
    } else {
        hud_begin(g_hud, w, h);
    }
}

// Outside the cockpit: the pause picture, the command computer, with the
// pilot out of the fight the message lines, and the in-mission menu over
// whatever view is shown; the HUD pass opened only for them.
static void reduced_hud(int w, int h, int away)
{
    const int msgs = away && g_msg_t > 0;
    const int cc = g_cc_page >= 0 && g_sim_ok;
    // The menu counts as a reason to open the pass, and mm_draw comes last so that it lies over
    // the rest.
    if (g_paused || cc || msgs || g_mm_depth > 0) {
        hud_open(w, h);
        if (g_paused) {
            paused_draw();
        }
        if (cc) {
            cc_draw();
        }
        if (msgs) {
            message_lines(w, h);
        }
        mm_draw();
        hud_end(g_hud);
    }
    hud_set_flash(g_hud, 0, 0, 0, 0);
}

// A selected target unit that is gone or destroyed is let go; else its horizontal distance.
static void target_check(void)
{
    // Cleared first, so each early return leaves the range at -1.
    g_tgt_range = -1.0f;
    if (g_tgt_sel < 0) {
        return;
    }
    if (!unit_exists(g_tgt_sel) || g_sim.units[g_tgt_sel].dead) {
        g_tgt_sel = -1;
        return;
    }
    if (g_sim.mechs) {
        const int32_t *o = g_sim.mechs[g_tgt_sel].repr.origin;
        // Widened to double before subtracting, so far-apart positions cannot overflow. Axis 1 is
        // left out to get the horizontal distance.
        const double dx = static_cast<double>(o[0]) - g_sim.player[0];
        const double dz = static_cast<double>(o[2]) - g_sim.player[2];
        g_tgt_range = static_cast<float>(std::sqrt(dx * dx + dz * dz));
    }
}

void hud_sound_cues(void)
{
    // The one-shot cue of the player's record: its first armour breach.
    if (g_sim_ok && g_sim.player_unit.breach_alert) {
        sfx_play(g_sfx, 236, 0.8f, 0);
        // Clearing the flag makes the cue play once per alert.
        g_sim.player_unit.breach_alert = 0;
    }
    // Every 905 ticks: a warning when a unit on the attack is within 1,500 m.
    const float ticks = static_cast<float>(g_sim.now) * 0.182f;
    // The next check is normally at most 905 ticks ahead, about 5 seconds. A longer wait means the
    // clock went back, so the check is made due now.
    if (g_cue_next - ticks > 905.0f) {
        g_cue_next = ticks;
    }
    if (ticks < g_cue_next) {
        return;
    }
    // Set before the tests below, so a check that finds nothing also waits the full interval.
    g_cue_next = ticks + 905.0f;
    if (!g_sim_ok || g_sim.player_unit.dead || !g_sim.ai_mechs || !g_sim.mechs) {
        return;
    }
    const int n = unit_count();
    for (int k = 0; k < n; k++) {
        if (!unit_exists(k) || g_sim.units[k].dead) {
            continue;
        }
        // The AI's activity word (its attack flag) and an engaging state.
        const ai_mech &am = g_sim.ai_mechs[k];
        if (!am.attack || (am.state != 2 && am.state != 3)) {
            continue;
        }
        const int32_t *o = g_sim.mechs[k].repr.origin;
        const double dx = static_cast<double>(o[0]) - g_sim.player[0];
        const double dz = static_cast<double>(o[2]) - g_sim.player[2];
        // Compares squares to avoid a root: 2.25e10 is 150,000 squared, which makes 1,500 m at 100
        // units per metre. The first match ends the search, so one check gives at most one
        // warning.
        if (dx * dx + dz * dz <= 2.25e10) {
            sfx_play(g_sfx, 256, 0.8f, 0);
            return;
        }
    }
}

static void full_hud(int w, int h)
{
    hud_open(w, h);
    g_hud_full = 1;
    hud_sound_cues();
    // Without a running simulation the instruments count as powered. Those given this flag are
    // called in both states; the others are skipped until power is full.
    const int power = g_pow == 2 || !g_sim_ok;
    if (power) {
        // Runs before the reticle and the marker so that they do not work with a target that is
        // already gone.
        target_check();
        hud_compass();
        hud_reticle();
        hud_target_marker();
    }
    hud_radar();
    if (power) {
        hud_alt_tape();
    }
    hud_weapon_list(power);
    hud_damage_display(power);
    mfd_view_frame();
    if (power) {
        hud_lamps();
        hud_throttle();
    }
    hud_target_display(power);
    if (power) {
        hud_heat_group();
    }
    hud_rects_report(w, h);
    hud_objectives();
    hud_side(g_hud, 0);
}

void hud_frame(int w, int h)
{
    g_hud_full = 0;
    // A minimised window (no pixels one way) shows no HUD.
    if (!g_hud || w <= 0 || h <= 0) {
        // Called even when no HUD is drawn, so this step is not skipped for the frame.
        lowres_hud_target();
        return;
    }
    g_hud_frames++;
    // Reads the picture back before the HUD draws over it.
    dos_debug_probe(w, h);
    inst_update(g_vport != 0, g_tgtdisp != 0);
    hud_views(w, h);
    // A nonzero result means drawing continues at the output size, so everything below must use
    // the new w and h.
    if (lowres_hud_target()) {
        w = g_out_w;
        h = g_out_h;
    }
    // The tints get a pass of their own before the instruments, which are therefore drawn over
    // them at full brightness.
    hud_open(w, h);
    fades_and_flash(w, h);
    hud_end(g_hud);

    const combat_unit &p = g_sim.player_unit;
    const int eject_cam = g_camode == 4;
    // The pilot is out of the fight: the eject camera, camera 1 with a dead player, or ejected ==
    // 1. reduced_hud then also shows the message lines.
    const int away = eject_cam || (g_camode == 1 && p.dead) || p.ejected == 1;
    int reduced = !g_pilot || g_hud_off || !g_cockpit || away;
    // Setting KZ7_HUD forces the full HUD in reduced views, except under the eject camera.
    if (reduced && env_set("KZ7_HUD") && !eject_cam) {
        reduced = 0;
    }
    // Without a world or a player ready there is nothing for the instruments.
    if (!g_world || !g_pl_ok || reduced) {
        reduced_hud(w, h, away);
        return;
    }
    full_hud(w, h);
}
