// glview_hud_nav -- the HUD's navigation instruments: so far the heat and jets bars and the AUTOPILOT and SPRX lamps.
#include "glview.h"
#include "glview_internal.h"

#include "msim.h"

#include <cstring>

// A 16.16 value rounded halves up, as an int.
static int32_t hud_rnd(int64_t t)
{
    return static_cast<int32_t>(round_fx(t));
}

static hud_filter g_heat_f, g_jet_f;
static int32_t g_heat_s; // filtered heat bar pixels, 16.16
static int32_t g_jet_s;  // filtered fuel, whole units

void hud_nav_reset(void)
{
    memset(&g_heat_f, 0, sizeof g_heat_f);
    memset(&g_jet_f, 0, sizeof g_jet_f);
    g_heat_s = 0;
    g_jet_s = 0;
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

// The label row, bar row and bar thickness of a heat-group window.
static void bar_rows(const hud_win &w, int *label, int *row, int *thick)
{
    *label = w.y0 + hud_rnd(static_cast<int64_t>(42598) * (w.y1 - w.y0));
    *row = w.ay;
    *thick = hud_rnd(static_cast<int64_t>(21845) * (w.y1 - w.y0)) - 1;
}

static void label(const hud_win &w, int row, const char *text)
{
    hud_text(g_hud, static_cast<float>(w.x0) * w.sx, static_cast<float>(row) * w.sy, text, g_hp[14]);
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
    const int y = row - w.y0;
    px_band_h(&w, n, y, L - n, t, 11);
    px_band_h(&w, 0, y, n, t, 15);
    label(w, lrow, "Jets");
}

void hud_heat_group(void)
{
    hud_side(g_hud, 0);
    hud_win heat, jets;
    hud_window(&heat, 110, 175, 169, 189, 0, 13107);
    hud_window(&jets, 210, 175, 249, 189, 0, 13107);
    heat_bar(heat, hud_filter_steps(&g_heat_f, g_hud_frames));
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
