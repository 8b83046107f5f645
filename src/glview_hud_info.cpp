// glview_hud_info -- the HUD's weapon list, damage outline and bar chart, target display and objectives panel.
#include "glview.h"
#include "glview_internal.h"

#include "hud.h"
#include "le.h"
#include "mech3d.h"
#include "mek.h"
#include "msim.h"
#include "prj.h"
#include "wtb.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Region to body location (1..8) of the 15 damage regions.
static const int REG_LOC[15] = {1, 3, 3, 2, 2, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8};
// Power-up appearance times of weapon windows 3..16, ticks.
static const int APPEAR_VKR[14] = {546, 576, 606, 636, 666, 696, 726, 818, 788, 758, 728, 696, 726, 756};
// Objective categories in the order the panel lists them.
static const int ORDER[5] = {1, 2, 4, 0, 8};
// Colours packed as 0xRRGGBB and indexed by damage level. wire_emit takes entries 1 and 2 from
// here and handles levels 0 and 3 without this table.
const uint32_t PART_RGB[4] = {0x0030D7u, 0xFFCE00u, 0xFF1818u, 0x000000u};

// Falls back to UNIT_RADIUS_CM when the radius table is absent, k is out of range or the stored
// radius is not positive, so callers get a usable size for any k.
float unit_radius(int k)
{
    const bool have = g_sim.body_radius && k >= 0 && k < g_sim.unit_count && g_sim.body_radius[k] > 0;
    return have ? g_sim.body_radius[k] : static_cast<float>(UNIT_RADIUS_CM);
}

float unit_eye_height(int k)
{
    const bool have = g_sim.centre_height && k >= 0 && k < g_sim.unit_count && g_sim.centre_height[k] > 0;
    return have ? g_sim.centre_height[k] : static_cast<float>(UNIT_EYE_CM);
}

// ---------------------------------------------------------------------------
// Locations

int loc_index(int loc)
{
    // Turns a location of 1..8 into an array index of 0..7. Anything else gives -1, which callers
    // must test before indexing.
    return loc >= 1 && loc <= MSIM_LOCATIONS ? loc - 1 : -1;
}

// Takes the 0-based index, not the 1..8 location. A null unit or an index out of range counts as
// not gone, so the -1 from loc_index can be passed straight in.
int loc_gone(const combat_unit *u, int index)
{
    return u && index >= 0 && index < MSIM_LOCATIONS && u->loc_destroyed[index] != 0;
}

// A float in 16.16, saturated; NaN gives 0.
static int64_t fx16(double v)
{
    // Truncates toward zero after scaling, so 1.5 becomes 98304.
    const double t = std::trunc(v * 65536.0);
    if (!(t == t)) {
        return 0;
    }
    // Values outside the int64_t range, infinities included, are replaced before the cast because
    // converting them would be undefined.
    return t > 9.0e18 ? INT64_MAX : t < -9.0e18 ? INT64_MIN / 2 : static_cast<int64_t>(t);
}

// Gives the damage of one side from 0 (whole) to 15 (nothing left). With scale 4, max_armour 80,
// max_structure 10 and divisor 4, n is 10 + 20 = 30. Armour 80 and structure 10 leave 20 + 10 =
// 30, and 3 * 30 / 6 = 15 gives level 0. With the armour gone, 3 * 10 / 6 = 5 gives level 10.
int vkr_side_level(double armour, int32_t max_armour, double scale, double structure, double max_structure,
                   int divisor)
{
    // The scale is rounded and kept at 1 or more because max_armour is divided by it below.
    int64_t s = std::isfinite(scale) ? std::lrint(scale) : 0;
    s = s > 0 ? s : 1;
    const int64_t ms = std::isfinite(max_structure) && std::fabs(max_structure) < 1e15 ? std::lrint(max_structure) : 0;
    const int64_t n = ms + max_armour / s;
    // Below 5 the step n / 5 would be zero and the division by d would fail, so so small a
    // location reads as undamaged.
    if (n <= 4) {
        return 0;
    }
    // From n = 80 on the step stays at 15, so level 0 holds until fewer than 75 points are left,
    // however large the location.
    const int64_t d = n < 80 ? (n / 5) * 65536 : 15 * 65536;
    const int64_t div = divisor > 0 ? divisor : 1;
    const int64_t v = 3 * (fx16(armour) / div + fx16(structure) / 1);
    const int64_t level = 15 - v / d;
    // The clamp is needed because n / 5 rounds down: n = 34 gives a step of 6, and a full location
    // reaches 3 * 34 / 6 = 17, hence level -2.
    return static_cast<int>(level < 0 ? 0 : level > 15 ? 15 : level);
}

// The structure unit u's location index i started the mission with (the current one when unknown).
static double start_structure(const combat_unit *u, int i)
{
    // Stays -1 for a unit that is neither the player nor inside the units array, which leads to
    // the fallback on current structure.
    int row = -1;
    if (u == &g_sim.player_unit) {
        // The player's starting values sit in the last row of g_int0, after the rows that follow
        // the order of g_sim.units.
        row = g_int0_n - 1;
    } else if (g_sim.units && u >= g_sim.units && u < g_sim.units + unit_count()) {
        row = static_cast<int>(u - g_sim.units);
    }
    if (g_int0 && row >= 0 && row < g_int0_n) {
        // Each row holds 8 values, one for each location index.
        return g_int0[row * 8 + i];
    }
    return u->structure[i];
}

// Damage level 0..15 of a location, from vkr_side_level. A null unit or bad location gives 0, the
// same as undamaged.
int loc_nibble(const combat_unit *u, int loc)
{
    const int i = loc_index(loc);
    if (!u || i < 0) {
        return 0;
    }
    // The player's armour is divided by 4. Other units use the armour multiplier of the current
    // difficulty, rounded and never below 1, so that current armour is brought to the same measure
    // as the maximum.
    int div = 4;
    if (u != &g_sim.player_unit && !u->is_player) {
        const long m = std::lrint(combat_armor_mult(0, 1, g_sim.difficulty));
        div = m > 1 ? static_cast<int>(m) : 1;
    }
    const double ms = start_structure(u, i);
    int level = vkr_side_level(u->armor_front[i], u->armor_front_max[i], u->armor_mult, u->structure[i], ms, div);
    // Only indices 1..3 (locations 2..4) have their rear armour judged here, and the worse side
    // decides.
    if (i >= 1 && i <= 3) {
        const int rear = vkr_side_level(u->armor_rear[i], u->armor_rear_max[i], u->armor_mult, u->structure[i], ms, div);
        level = rear > level ? rear : level;
    }
    return level;
}

int loc_level(const combat_unit *u, int loc)
{
    if (!u || loc_index(loc) < 0) {
        return 0;
    }
    if (loc == 3 && u->dead) {
        return 3;
    }
    const int n = loc_nibble(u, loc);
    return n > 11 ? 2 : n > 0 ? 1 : 0;
}

// Differs from loc_nibble in two ways: the divisor is 4 for any unit, and the rear side counts for
// every location.
int own_outline_level(const combat_unit *u, int loc)
{
    const int i = loc_index(loc);
    if (!u || i < 0) {
        return 0;
    }
    const double ms = start_structure(u, i);
    const int front =
        vkr_side_level(u->armor_front[i], u->armor_front_max[i], u->armor_mult, u->structure[i], ms, 4);
    const int rear =
        vkr_side_level(u->armor_rear[i], u->armor_rear_max[i], u->armor_mult, u->structure[i], ms, 4);
    return rear > front ? rear : front;
}

// The colouring (0 none, 1, 2, 3) a region of location 1..8 of u takes: the player's own outline by the worse
// side of every location, a target's by its location levels.
static int region_colouring(const combat_unit *u, int loc, int own)
{
    // Destruction is tested first, since the level alone can reach no more than colouring 2.
    if (loc_gone(u, loc_index(loc))) {
        return 3;
    }
    const int n = own ? own_outline_level(u, loc) : loc_nibble(u, loc);
    return n < 1 ? 0 : n <= 11 ? 1 : 2;
}

// ---------------------------------------------------------------------------
// Weapon windows and the next-weapon order

static int weapon_slots(void)
{
    // Limited to 14 because windows 3..16 hold 14 weapons and the arrays in weapon_window and
    // weapon_next have that size.
    const int n = g_sim.player_unit.weapon_count;
    return n < 0 ? 0 : n > 14 ? 14 : n;
}

// The class of a slot's location: a leg counts as its side's torso; a location outside 0..7 fills in as
// the centre torso does.
static int slot_class(int loc)
{
    return loc == 6 ? 1 : loc == 7 ? 3 : loc >= 0 && loc <= 5 ? loc : 2;
}

static int clamp_window(int w)
{
    // The range 3..16 also keeps the index win - 3 into APPEAR_VKR within 0..13.
    return w < 3 ? 3 : w > 16 ? 16 : w;
}

// Places all slots in three passes and returns the window of the one asked for. Windows 3..9 form
// one run and 10..16 the other. Classes 3 and 5 fill the first, classes 1 and 4 the second, and
// classes 0 and 2 then share what is left. The whole layout is worked out on each call, so a
// slot's window depends on the locations of all the others.
int weapon_window(int slot)
{
    const int n = weapon_slots();
    // Without location data, even slots count up from 3 and odd ones from 10: slot 5 gives 7 + 3 +
    // 2 = 12.
    const int def = slot >= 0 ? (slot & 1 ? 7 : 0) + 3 + slot / 2 : 3;
    if (slot < 0 || slot >= n) {
        return clamp_window(def);
    }
    const combat_unit &u = g_sim.player_unit;
    int cls[14], win[14], k = 0;
    for (int i = 0; i < n; i++) {
        const int loc = u.weapons[i].location;
        cls[i] = slot_class(loc);
        // Counts the slots of classes 1 and 4, which the second pass will put in windows 10 and
        // up.
        k += loc == 1 || loc == 4 || loc == 6;
        win[i] = (i & 1 ? 7 : 0) + 3 + i / 2;
    }
    // b is the next free window of the first run and l that of the second.
    int b = 3, l = 10;
    for (int i = 0; i < n; i++) {
        if (cls[i] == 3 || cls[i] == 5) {
            win[i] = b;
            // When the first run is full, the overflow skips the windows the second pass will
            // need: with k = 2 those are 10 and 11, so the eighth slot goes to 12.
            b = b == 9 ? k + 10 : b + 1;
        }
    }
    for (int i = 0; i < n; i++) {
        if (cls[i] == 1 || cls[i] == 4) {
            win[i] = l;
            // Past window 16 the second run carries on at the first run's next free window.
            l = l == 16 ? b : l + 1;
        }
    }
    // The flag makes the remaining slots alternate, second run first. From b = 3 and l = 10 they
    // get windows 10, 3, 11, 4 and so on.
    int flag = 1;
    for (int i = 0; i < n; i++) {
        if (cls[i] != 0 && cls[i] != 2) {
            continue;
        }
        int take_l;
        if (b < l && flag) {
            flag = 0;
            // l at 17 means the second run is full, so the slot goes to the first run instead.
            take_l = l != 17;
        } else {
            // b at 10 means the first run is full, so the slot goes to the second run instead.
            take_l = b == 10;
            flag = 1;
        }
        win[i] = take_l ? l++ : b++;
    }
    return clamp_window(win[slot]);
}

static int display_key(int window)
{
    // Interleaves the two runs so that sorting pairs their windows: 3, 10, 4, 11 get keys 0, 1, 2,
    // 3, and window 16 gets 13.
    return ((window - 3) % 7) * 2 + (window > 9 ? 1 : 0);
}

// Sorts the slots by display key, then walks on from the current one, wrapping round, to the first
// weapon that can be chosen. Gives -1 when there is no simulation or no weapon.
int weapon_next(int slot)
{
    const int n = weapon_slots();
    if (!g_sim_ok || n <= 0) {
        return -1;
    }
    int order[14], key[14];
    for (int i = 0; i < n; i++) {
        key[i] = display_key(weapon_window(i));
        int j = i;
        // Stable insertion: a slot moves only past slots with a greater key.
        while (j > 0 && key[order[j - 1]] > key[i]) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = i;
    }
    // If slot is not found in the order, the search starts from the last position and so tries the
    // first displayed weapon first.
    int pos = n - 1;
    for (int i = 0; i < n; i++) {
        if (order[i] == slot) {
            pos = i;
        }
    }
    const combat_unit &u = g_sim.player_unit;
    // k runs up to n, so the current slot is itself tried last.
    for (int k = 1; k <= n; k++) {
        const int w = order[(pos + k) % n];
        const combat_weapon &cw = u.weapons[w];
        if (cw.state >= 0 && !loc_gone(&u, cw.location) && combat_weapon_selectable(cw.kind)) {
            return w;
        }
    }
    // No weapon qualifies, so the selection stays as it was.
    return slot;
}

// Never returns null or an empty string: a code outside 0..34 or beyond the table, or an entry
// without a name, gives "?".
const char *weapon_short(int code)
{
    // The game data names no weapon: the names are those of the weapon table the design lab lists.
    if (code < 0 || code > 34 || code >= mek_weapon_table_count()) {
        return "?";
    }
    const char *name = mek_weapon_table()[code].name;
    return name && name[0] ? name : "?";
}

// ---------------------------------------------------------------------------
// Weapon list

static int slot_colour(const combat_weapon &w, int slot)
{
    // Only a count of exactly 0 means out of ammunition. Negative counts belong to weapons listed
    // without a number, so they must not match here.
    if (w.ammo == 0 || loc_gone(&g_sim.player_unit, w.location)) {
        return 8;
    }
    if (w.state == 2) {
        return 14;
    }
    if (w.state == 1) {
        const uint32_t bit = 1u << slot;
        // Each group is a bit mask with one bit per slot. Group 1 wins when a slot is in both.
        return g_groups[1] & bit ? 254 : g_groups[2] & bit ? 3 : 14;
    }
    return 11;
}

void hud_weapon_list(int power)
{
    // Shut down: nothing; starting: the names appear one by one.
    if (g_layout_n <= 16 || (!power && g_pow != 1)) {
        return;
    }
    hud_side(g_hud, g_hud_wide ? 1 : 0);
    const combat_unit &u = g_sim.player_unit;
    const int n = weapon_slots();
    // The clock is in milliseconds and there are 182 ticks a second, so the table entry 546 is
    // reached at 3000 ms.
    const float ticks = static_cast<float>(g_sim.now) * 0.182f;
    for (int i = 0; i < n; i++) {
        const combat_weapon &w = u.weapons[i];
        const int win = weapon_window(i);
        hud_win hw;
        cpit_window(&hw, win, 4588, 8520);
        if (!power) {
            // During start-up only weapons with a state of 0 or more show up, by name alone, once
            // the time for their window has come.
            if (w.state >= 0 && ticks >= static_cast<float>(APPEAR_VKR[win - 3])) {
                hud_text(g_hud, static_cast<float>(hw.x0) * hw.sx, static_cast<float>(hw.y0) * hw.sy,
                         weapon_short(w.kind), hp(14));
            }
            continue;
        }
        const int c = slot_colour(w, i);
        char text[32];
        // A negative count is left out of the text.
        if (w.ammo >= 0) {
            snprintf(text, sizeof text, "%s %d", weapon_short(w.kind), w.ammo);
        } else {
            snprintf(text, sizeof text, "%s", weapon_short(w.kind));
        }
        hud_text(g_hud, static_cast<float>(hw.ax) * hw.sx, static_cast<float>(hw.ay) * hw.sy, text, hp(c));
        if (i == g_sel_weapon) {
            px_frame(&hw, hp(c));
        }
    }
    // Side 0 is put back so that the choice made above does not carry over into later drawing.
    hud_side(g_hud, 0);
}

// ---------------------------------------------------------------------------
// Damage outline and bar chart

// Draws a four-colouring outline centred in the grid window and its 15 regions recoloured by u's damage.
static void outline_draw(const hud_sprite *levels, const int *regions, const hud_win &w, const combat_unit *u,
                         int own)
{
    const hud_sprite &base = levels[0];
    if (!base.texture) {
        return;
    }
    // Centres in whole grid pixels. The window's corners are inclusive, hence the + 1: x0 = 10, x1
    // = 109 and a width of 60 give 10 + 40 / 2 = 30.
    const int gx = w.x0 + (w.x1 - w.x0 + 1 - base.w) / 2;
    const int gy = w.y0 + (w.y1 - w.y0 + 1 - base.h) / 2;
    const float x = static_cast<float>(gx) * w.sx, y = static_cast<float>(gy) * w.sy;
    hud_draw(g_hud, &base, x, y, nullptr);
    // The region rectangles are stored unscaled, so all four values are multiplied by this: with
    // g_hud_s at 2, a width of 10 becomes 40.
    const double k = 2.0 * static_cast<double>(g_hud_s);
    for (int r = 0; r < 15; r++) {
        const int *v = regions + r * 4;
        // Regions without a size are passed over. hud_regions leaves zeros for whatever the HUD
        // record does not supply.
        if (v[2] <= 0 || v[3] <= 0) {
            continue;
        }
        const int c = region_colouring(u, REG_LOC[r], own);
        // Colouring 0 is already on screen from the base sprite. The other colourings are laid
        // over it at the same origin, so each region lands exactly on its place.
        if (c == 0 || !levels[c].texture) {
            continue;
        }
        hud_draw_region(g_hud, &levels[c], x, y, static_cast<int>(std::lrint(v[0] * k)),
                        static_cast<int>(std::lrint(v[1] * k)), static_cast<int>(std::lrint(v[2] * k)),
                        static_cast<int>(std::lrint(v[3] * k)));
    }
}

// One bar of the chart: loc is the 0-based location index, rear picks the rear armour, and x and w
// are in virtual units.
struct bar_def {
    int loc, rear;
    float x, w;
};
// Indices 1..3 have a narrow front and rear pair side by side, and the others one wide bar for the
// front.
static const bar_def BARS[11] = {{0, 0, 531.3f, 8.1f},  {3, 0, 543.1f, 3.75f}, {3, 1, 546.9f, 3.75f},
                                 {2, 0, 553.1f, 3.75f}, {2, 1, 556.9f, 3.75f}, {1, 0, 563.1f, 3.75f},
                                 {1, 1, 566.9f, 3.75f}, {5, 0, 575.0f, 8.1f},  {4, 0, 585.0f, 8.1f},
                                 {7, 0, 597.5f, 8.1f},  {6, 0, 607.5f, 8.1f}};

// Scales one armour value so that the unit's largest front maximum is 40 high. With M = 80, a
// maximum of 60 gives full = 30, and 20.7 points left count as 20 and give kept = 10. Returns 0
// with both heights at zero when there is no armour to scale by or no such bar.
int bar_heights(const combat_unit *u, int bar, int *kept, int *full)
{
    *kept = *full = 0;
    int32_t M = 0;
    for (int i = 0; i < MSIM_LOCATIONS; i++) {
        M = u->armor_front_max[i] > M ? u->armor_front_max[i] : M;
    }
    if (M <= 0 || bar < 0 || bar >= 11) {
        return 0;
    }
    const bar_def &b = BARS[bar];
    const float a = b.rear ? u->armor_rear[b.loc] : u->armor_front[b.loc];
    const int64_t m = b.rear ? u->armor_rear_max[b.loc] : u->armor_front_max[b.loc];
    *full = static_cast<int>(m * 40 / M);
    *kept = loc_gone(u, b.loc) ? 0 : static_cast<int>((a > 0 ? (fx16(a) >> 16) * 40 : 0) / M);
    return 1;
}

static void bar_chart(void)
{
    static const float lx[4] = {528.8f, 549.4f, 577.5f, 601.3f};
    static const char *const letters[4] = {"H", "T", "A", "L"};
    for (int i = 0; i < 4; i++) {
        hud_text(g_hud, lx[i], 357.5f, letters[i], hp(6));
    }
    const combat_unit *u = &g_sim.player_unit;
    for (int i = 0; i < 11; i++) {
        int kept, full;
        // bar_heights can fail here only because the unit has no front armour maximum at all,
        // which holds for every bar, so the chart stops.
        if (!bar_heights(u, i, &kept, &full)) {
            return;
        }
        const bar_def &b = BARS[i];
        const float a = b.rear ? u->armor_rear[b.loc] : u->armor_front[b.loc];
        const float m = static_cast<float>(b.rear ? u->armor_rear_max[b.loc] : u->armor_front_max[b.loc]);
        static const int dead[3] = {242, 243, 241}, fine[3] = {2, 3, 1}, low[3] = {10, 11, 9};
        // The lost part of a bar has its own shades once the location is gone, and others when a
        // quarter or less of the armour is left.
        const int *shade = loc_gone(u, b.loc) ? dead : a > m * 0.25f ? fine : low;
        static const int kept_c[3] = {14, 15, 13};
        // A bar is drawn as three strips in neighbouring shades.
        const float cw = b.w / 3.0f;
        for (int c = 0; c < 3; c++) {
            const float x = b.x + cw * static_cast<float>(c);
            if (kept != 0) {
                // One unit taller than kept, so no gap shows at the joint. The lost part starts at
                // kept and is drawn afterwards, covering the excess.
                hud_rect(g_hud, x, 375.6f, cw, static_cast<float>(kept + 1), hp(kept_c[c]));
            }
            if (kept < full) {
                hud_rect(g_hud, x, 375.6f + static_cast<float>(kept), cw, static_cast<float>(full - kept + 1),
                         hp(shade[c]));
            }
        }
    }
}

void hud_damage_display(int power)
{
    if (!power || g_dmg_off) {
        return;
    }
    hud_side(g_hud, g_hud_wide ? 1 : 0);
    // The bar chart replaces the outline when g_htal is set, and unlike the outline it needs
    // neither g_vport at 0 nor a minimum layout.
    if (g_htal) {
        bar_chart();
    } else if (g_vport == 0 && g_layout_n >= 3) {
        hud_win w;
        cpit_window(&w, 2, 0, 0);
        outline_draw(g_hs_dmg_lvl, g_dmg_regions, w, &g_sim.player_unit, 1);
    }
    hud_side(g_hud, 0);
}

// ---------------------------------------------------------------------------
// Target outline cache

struct tdmg_entry {
    // Lookup key, cut to 16 characters. The search compares the same 16, so longer names still
    // find their entry.
    char name[17];
    hud_sprite level[4];
    // 15 regions of four numbers each: x, y, width, height.
    int regions[60];
    // Stays 0 for a chassis whose outline failed to load, which keeps later lookups from trying
    // again.
    int loaded;
};
static tdmg_entry g_tdmg[16];
static int g_tdmg_n;

// The HUD record of a chassis (null with the record left empty when missing).
static int hud_record(prj_archive *a, const char *chassis, prj_record *rec)
{
    // Cleared first, so the record holds no stray pointer when nothing is read. On success the
    // caller must free it.
    memset(rec, 0, sizeof *rec);
    return a && chassis && chassis[0] && prj_read_named(a, "HUD", chassis, rec) == PRJ_OK;
}

// Finds the picture by number: the HUD record gives a base id, the HUD suffix adds 0, 1 or 2, and
// the SHP symbols are searched for the sum. Returns 0 on success and -1 otherwise.
int outline_shp_name(prj_archive *a, const char *chassis, char *out, size_t size)
{
    if (size) {
        out[0] = '\0';
    }
    prj_record rec;
    if (!hud_record(a, chassis, &rec)) {
        return -1;
    }
    // The id occupies bytes 40..43, so a shorter record counts as having none. It is read out
    // before the record is freed.
    const int32_t base = rec.size >= 44 ? le_i32(rec.data + 40) : -1;
    prj_record_free(&rec);
    if (base < 0) {
        return -1;
    }
    // Added in 64 bits so that a large base cannot overflow.
    const int64_t id = static_cast<int64_t>(base) + (g_hud_sfx[0] == 'K' ? 2 : g_hud_sfx[0] == '6' ? 1 : 0);
    const int type = prj_find_type(a, "SHP");
    for (int i = 0, n = prj_symbol_count(a, type); i < n; i++) {
        if (prj_symbol_id(a, type, i) == id) {
            snprintf(out, size, "%s", prj_symbol_name(a, type, i));
            return out[0] ? 0 : -1;
        }
    }
    return -1;
}

void hud_regions(prj_archive *a, const char *chassis, int out[60])
{
    // Zeroed up front, so a missing or short record leaves regions that outline_draw ignores.
    memset(out, 0, sizeof(int) * 60);
    prj_record rec;
    if (!hud_record(a, chassis, &rec)) {
        return;
    }
    // Copies as many whole values as the record holds. All 60 need 52 + 240 = 292 bytes.
    for (uint64_t i = 0; i < 60 && 52 + i * 4 + 4 <= rec.size; i++) {
        out[i] = le_i32(rec.data + 52 + i * 4);
    }
    prj_record_free(&rec);
}

// The index in out is the colouring that region_colouring returns. The sprites passed in must be
// zeroed or loaded, since each is freed before it is reloaded.
void outline_levels_load(prj_archive *a, const char *shp, hud_sprite out[4])
{
    // Colouring 0 passes 6 as both remap values. The others pass a different second value.
    static const int levels[4] = {6, 3, 11, 0};
    for (int i = 0; i < 4; i++) {
        hud_sprite_free(&out[i]);
        if (shp && shp[0]) {
            hud_sprite_load_remap(g_hud, a, shp, 0, 6, levels[i], &out[i]);
            hud_sprite_smooth(&out[i], 1);
        }
    }
}

// The cache entry of a chassis: null when its outline failed to load or the cache is full.
static tdmg_entry *target_outline_entry(prj_archive *a, const char *chassis)
{
    if (!chassis || !chassis[0]) {
        return nullptr;
    }
    for (int i = 0; i < g_tdmg_n; i++) {
        if (strncmp(g_tdmg[i].name, chassis, 16) == 0) {
            // A known failure gives null at once, without going back to the archive.
            return g_tdmg[i].loaded ? &g_tdmg[i] : nullptr;
        }
    }
    if (g_tdmg_n >= 16) {
        return nullptr;
    }
    // The slot is claimed before loading, so a failure is remembered too and uses up one of the 16
    // places.
    tdmg_entry &e = g_tdmg[g_tdmg_n++];
    memset(&e, 0, sizeof e);
    snprintf(e.name, sizeof e.name, "%s", chassis);
    char shp[32];
    if (outline_shp_name(a, chassis, shp, sizeof shp) != 0) {
        return nullptr;
    }
    outline_levels_load(a, shp, e.level);
    // Only the base picture is essential. outline_draw checks the three recoloured ones as it uses
    // them.
    if (!e.level[0].texture) {
        return nullptr;
    }
    hud_regions(a, chassis, e.regions);
    // Set last, when both pictures and regions are in place.
    e.loaded = 1;
    return &e;
}

// The result points to four sprites inside the cache, to be used no longer than until
// hud_info_reset frees them.
const hud_sprite *target_outline(prj_archive *a, const char *chassis)
{
    const tdmg_entry *e = target_outline_entry(a, chassis);
    return e ? e->level : nullptr;
}

int target_outline_count(void)
{
    // Counts the claimed entries, including those whose outline failed to load.
    return g_tdmg_n;
}

// ---------------------------------------------------------------------------
// Wireframe

static wire_poly *g_wire;
// Capacity in polygons, not bytes.
static int g_wire_cap;
// Viewpoint shared by wire_camera, which sets it, and wire_part, which projects with it. The
// forward and right vectors are horizontal (x, z) pairs, so the view never tilts.
static float g_wire_eye[3], g_wire_f[2] = {0, 1}, g_wire_r[2] = {1, 0};

// Puts the eye three radii short of the target on the line from the player, at the target's own
// height, so the target looks the same size at any range. With the player at the origin, a target
// at z = 1000 and r = 500, forward is (0, 1) and the eye is at z = -500.
void wire_camera(float x, float y, float z, float r)
{
    const float dx = x - g_sim.player[0], dz = z - g_sim.player[2];
    const float d = std::sqrt(dx * dx + dz * dz);
    // Closer than 1 unit the direction is undefined, so the view looks along +z instead of
    // dividing by almost nothing.
    g_wire_f[0] = d < 1 ? 0 : dx / d;
    g_wire_f[1] = d < 1 ? 1 : dz / d;
    g_wire_r[0] = g_wire_f[1];
    g_wire_r[1] = -g_wire_f[0];
    g_wire_eye[0] = x - 3 * r * g_wire_f[0];
    g_wire_eye[1] = y;
    g_wire_eye[2] = z - 3 * r * g_wire_f[1];
}

void wire_view(float eye[3], float forward[2], float right[2])
{
    memcpy(eye, g_wire_eye, sizeof g_wire_eye);
    memcpy(forward, g_wire_f, sizeof g_wire_f);
    memcpy(right, g_wire_r, sizeof g_wire_r);
}

int wire_poly_cmp(const void *a, const void *b)
{
    const float ka = static_cast<const wire_poly *>(a)->key, kb = static_cast<const wire_poly *>(b)->key;
    // Sorts by falling key, so the farthest polygons come first and nearer ones are painted over
    // them.
    return ka > kb ? -1 : ka < kb ? 1 : 0;
}

// A free polygon slot, the buffer doubling when full; null when it cannot grow.
static wire_poly *wire_slot(int used)
{
    if (used >= g_wire_cap) {
        const int cap = g_wire_cap ? g_wire_cap * 2 : 1024;
        // Kept in a separate pointer so that the old buffer survives a failed realloc. A
        // successful one may move the buffer, so slot pointers from earlier calls must not be
        // kept.
        void *p = realloc(g_wire, sizeof(wire_poly) * static_cast<size_t>(cap));
        if (!p) {
            return nullptr;
        }
        g_wire = static_cast<wire_poly *>(p);
        g_wire_cap = cap;
    }
    return &g_wire[used];
}

// The projected polygons of one part, from `used`; returns the new count (-1 when the buffer is full).
static int wire_part(const mech3d_part &p, int level, float cx, float cy, float bw, int used)
{
    for (int o = 0; o < p.model.count; o++) {
        const wtb_object &ob = p.model.objects[o];
        for (int f = 0; f < ob.nfaces; f++) {
            const wtb_face &face = ob.faces[f];
            // Seven points is the most a polygon keeps, which matches the segment array in
            // wire_emit.
            const int n = face.count < 7 ? face.count : 7;
            if (n < 2) {
                continue;
            }
            wire_poly *wp = wire_slot(used);
            if (!wp) {
                return -1;
            }
            wp->n = 0;
            wp->level = level;
            float sum = 0;
            for (int v = 0; v < n; v++) {
                // Indices beyond the vertex list are skipped, so wp->n can end up smaller than n.
                if (face.index[v] >= ob.nvertices) {
                    continue;
                }
                float w[3];
                part_to_world(&p, ob.vertices[face.index[v]], w);
                const float rx = w[0] - g_wire_eye[0], ry = w[1] - g_wire_eye[1], rz = w[2] - g_wire_eye[2];
                float D = rx * g_wire_f[0] + rz * g_wire_f[1];
                // Depth is held at 10 or more, so points beside or behind the eye neither divide
                // by zero nor flip over.
                D = D > 10 ? D : 10;
                // Perspective scaled by the box width: at the target's depth of three radii, one
                // radius spans a third of the box.
                wp->pt[wp->n][0] = cx + (rx * g_wire_r[0] + rz * g_wire_r[1]) * bw / D;
                // Subtracted because screen y grows downward while world y grows upward.
                wp->pt[wp->n][1] = cy - ry * bw / D;
                wp->n++;
                sum += D;
            }
            // The slot is kept only when two or more points remain. Otherwise the next face
            // overwrites it.
            if (wp->n >= 2) {
                // The mean depth of the points is the sort key.
                wp->key = sum / static_cast<float>(wp->n);
                used++;
            }
        }
    }
    return used;
}

static void wire_emit(const wire_poly &wp)
{
    // The filled face hides the polygons drawn before it, which gives hidden lines without a depth
    // buffer. Two points enclose nothing and get only a line.
    if (wp.n >= 3) {
        hud_poly(g_hud, &wp.pt[0][0], wp.n, hp(0));
    }
    // Level 3 is filled but gets no edges, so it shows only as a shape covering what is behind it.
    if (wp.level == 3) {
        return;
    }
    float c[4] = {g_hp[7][0], g_hp[7][1], g_hp[7][2], g_hp[7][3]};
    if (wp.level == 1 || wp.level == 2) {
        const uint32_t rgb = PART_RGB[wp.level];
        // Unpacks red, green and blue to 0..1: 0xFFCE00 becomes 1.0, 0.81 and 0.
        c[0] = static_cast<float>(rgb >> 16 & 255) / 255.0f;
        c[1] = static_cast<float>(rgb >> 8 & 255) / 255.0f;
        c[2] = static_cast<float>(rgb & 255) / 255.0f;
        c[3] = 1;
    }
    float seg[7 * 4];
    for (int i = 0; i < wp.n; i++) {
        const int j = (i + 1) % wp.n;
        seg[i * 4 + 0] = wp.pt[i][0];
        seg[i * 4 + 1] = wp.pt[i][1];
        seg[i * 4 + 2] = wp.pt[j][0];
        seg[i * 4 + 3] = wp.pt[j][1];
    }
    // For two points the loop has also produced the way back, so only the first segment is drawn.
    hud_lines(g_hud, seg, wp.n == 2 ? 1 : wp.n, 1, c);
}

// Collects the polygons of all visible parts, sorts them far to near and draws them clipped to the
// box. Returns how many there are, and counts them even without a HUD to draw on.
int draw_target_wire(const mech3d_part *parts, int count, float x, float y, float w, float h,
                     const combat_unit *unit)
{
    int used = 0;
    for (int i = 0; parts && i < count; i++) {
        const mech3d_part &p = parts[i];
        if (p.hidden || p.model.count < 1 || !p.model.objects) {
            continue;
        }
        // Parts of destroyed locations vanish, except location 3, which stays so that a dead unit
        // can still show it at level 3.
        if (unit && p.location != 3 && loc_gone(unit, loc_index(p.location))) {
            continue;
        }
        const int level = unit ? loc_level(unit, p.location) : 0;
        const int got = wire_part(p, level, x + w / 2, y + h / 2, w, used);
        // When the buffer cannot grow, the parts finished so far are still drawn and the part that
        // failed is dropped.
        used = got < 0 ? used : got;
        if (got < 0) {
            break;
        }
    }
    if (used <= 0) {
        return 0;
    }
    qsort(g_wire, static_cast<size_t>(used), sizeof(wire_poly), wire_poly_cmp);
    if (g_hud) {
        hud_clip(g_hud, x, y, w, h);
        for (int i = 0; i < used; i++) {
            wire_emit(g_wire[i]);
        }
        hud_clip_off(g_hud);
    }
    return used;
}

// ---------------------------------------------------------------------------
// Range text

// v cut to two decimals from its 17 significant digits, rounding the DOS way; false when it does not fit.
static bool dos_two_decimals(double v, long long *whole, long long *cents)
{
    char s[64];
    snprintf(s, sizeof s, "%.17g", v);
    // Rejects exponent notation, negative numbers, and nan and inf, both of which contain an n.
    if (strchr(s, 'e') || strchr(s, 'n') || s[0] == '-') {
        return false;
    }
    const char *dot = strchr(s, '.');
    char frac[32] = "";
    if (dot) {
        snprintf(frac, sizeof frac, "%s", dot + 1);
    }
    long long w = strtoll(s, nullptr, 10);
    const size_t fl = strlen(frac);
    // Digits past the end of the text read as 0.
    auto digit = [&](size_t i) { return i < fl ? frac[i] - '0' : 0; };
    long long c = digit(0) * 10 + digit(1);
    const int first = digit(2);
    bool tail = false;
    for (size_t i = 3; i < fl; i++) {
        tail = tail || frac[i] != '0';
    }
    // Rounds up above the half, and at an exact half only when the cents are odd: 1.125 stays 1.12
    // and 2.375 becomes 2.38.
    if (first > 5 || (first == 5 && (tail || (c & 1)))) {
        c++;
    }
    // Carries into the whole part: 1.997 rounds to 100 cents and becomes 2.00.
    if (c >= 100) {
        c -= 100;
        w++;
    }
    *whole = w;
    *cents = c;
    return true;
}

// Writes metres below 1001 m and kilometres from there on. 123456 cm is cut to 1234 m and gives
// 1.23k. The buffer must hold RANGE_TEXT_SIZE characters.
void range_text(char *buf, float cm)
{
    // Infinite, NaN or huge ranges count as 0, which keeps the integer conversion defined.
    const double t = std::isfinite(cm) && std::fabs(cm) < 9e15 ? std::trunc(static_cast<double>(cm)) : 0;
    const long long m = static_cast<long long>(t) / 100;
    if (t < 100100) {
        snprintf(buf, RANGE_TEXT_SIZE, "%3lldm", m);
        return;
    }
    const double km = static_cast<double>(m) * 0.001;
    long long whole, cents;
    // Look 0 uses the decimal rounding above. Other looks, and values it rejects, leave the
    // rounding to the C library.
    if (current_look() == 0 && dos_two_decimals(km, &whole, &cents)) {
        snprintf(buf, RANGE_TEXT_SIZE, "%lld.%02lldk", whole, cents);
    } else {
        snprintf(buf, RANGE_TEXT_SIZE, "%2.2fk", km);
    }
}

// ---------------------------------------------------------------------------
// Target display

// Draws a sprite centred on (x, y) in virtual units, when it has a texture.
static void draw_centred(const hud_sprite &s, float x, float y)
{
    if (s.texture) {
        // Sprite sizes are in pixels and are converted to virtual units before halving.
        hud_draw(g_hud, &s, x - hud_px_x(g_hud, static_cast<float>(s.w)) / 2,
                 y - hud_px_y(g_hud, static_cast<float>(s.h)) / 2, nullptr);
    }
}

static const hud_sprite &nav_picture(int nav)
{
    // The seen picture is used only when its texture loaded. The bound of 256 guards g_nav_seen.
    return nav >= 0 && nav < 256 && g_nav_seen[nav] && g_hs_vtgt_nr.texture ? g_hs_vtgt_nr : g_hs_vtgt_nav;
}

// Layout of the target display for one frame, filled by hud_target_display and passed to the
// target_ functions. x, y, w and h shrink while the display opens, whereas box and text keep the
// full windows.
struct tgt_box {
    hud_win box, text;
    float x, y, w, h; // virtual
    int view3d, snow;
};

static void tgt_label(const tgt_box &b, const char *name, int colour, float cm)
{
    // The text height is turned into grid pixels because the range is placed one line below ay,
    // which is in that grid.
    const int th = static_cast<int>(std::lrint(hud_text_height(g_hud) / b.text.sy));
    hud_text(g_hud, static_cast<float>(b.text.x0) * b.text.sx, static_cast<float>(b.text.y0) * b.text.sy, name,
             hp(colour));
    char r[RANGE_TEXT_SIZE];
    range_text(r, cm);
    hud_text(g_hud, static_cast<float>(b.text.ax) * b.text.sx, static_cast<float>(b.text.ay + th) * b.text.sy, r,
             hp(14));
}

static float horizontal_to(float x, float z)
{
    const double dx = static_cast<double>(x) - g_sim.player[0], dz = static_cast<double>(z) - g_sim.player[2];
    return static_cast<float>(std::sqrt(dx * dx + dz * dz));
}

// Prefers the inspection text, then the unit's own name, then "Mech", so the result is never null.
const char *target_unit_name(int k)
{
    const char *text = inspect_text(k, -1);
    if (text) {
        return text;
    }
    const combat_unit *u = g_sim.units && k >= 0 && k < g_sim.unit_count ? &g_sim.units[k] : nullptr;
    return u && u->name[0] ? u->name : "Mech";
}

const char *target_thing_name(int k)
{
    // Things are passed as the second argument of inspect_text, units as the first, with -1 for
    // the other.
    const char *text = inspect_text(-1, k);
    if (text) {
        return text;
    }
    const bool have = g_sim.bld && k >= 0 && k < g_sim.building_count;
    return have && g_sim.bld[k].name[0] ? g_sim.bld[k].name : "Installation";
}

// k must already be a valid index into g_sim.mechs, as the caller checks.
static void target_unit(const tgt_box &b, int k)
{
    const world3d_actor &a = g_sim.mechs[k];
    const combat_unit *u = g_sim.units ? &g_sim.units[k] : nullptr;
    const tdmg_entry *outline = nullptr;
    // The damage outline is optional: it needs the environment variable and the combat data of the
    // unit.
    if (env_set("KZ7_TARGET_OUTLINE") && u) {
        outline = target_outline_entry(g_models, a.model_name);
    }
    const float x = static_cast<float>(a.repr.origin[0]), z = static_cast<float>(a.repr.origin[2]);
    // With the 3D view or snow in the box, no wireframe is drawn, but the label still is.
    if (!b.view3d && !b.snow) {
        const float ground = u ? u->ground_y : static_cast<float>(a.repr.origin[1]);
        wire_camera(x, ground + unit_eye_height(k), z, unit_radius(k));
        draw_target_wire(a.repr.parts, a.repr.part_count, b.x, b.y, b.w, b.h, u);
    }
    if (outline && !b.snow) {
        outline_draw(outline->level, outline->regions, b.box, u, 0);
    }
    // Alliance 2 is tested before the friendly flag and so decides the colour when both apply.
    const int colour = a.alliance == 2 ? 6 : a.friendly ? 14 : 10;
    tgt_label(b, target_unit_name(k), colour, horizontal_to(x, z));
}

static void target_thing(const tgt_box &b, int k)
{
    const msim_bld &t = g_sim.bld[k];
    const int world = g_world && g_mech.parts && g_mech.part_count > 0;
    const mech3d_part *part = world && t.intact >= 0 && t.intact < g_mech.part_count ? &g_mech.parts[t.intact] : nullptr;
    // A destroyed or hidden thing is deselected and nothing more is drawn this time. From the next
    // call on, the display can turn to the navigation point.
    if (t.hp == 0 || (part && part->hidden)) {
        g_tgt_thing = -1;
        return;
    }
    const float cx = (t.box_min[0] + t.box_max[0]) / 2, cz = (t.box_min[2] + t.box_max[2]) / 2;
    if (part && !b.snow) {
        const float dx = t.box_max[0] - t.box_min[0], dy = t.box_max[1] - t.box_min[1];
        const float dz = t.box_max[2] - t.box_min[2];
        // Half the diagonal of the bounding box serves as radius: 200 by 100 by 200 gives 300 / 2
        // = 150.
        wire_camera(cx, (t.box_min[1] + t.box_max[1]) / 2, cz, std::sqrt(dx * dx + dy * dy + dz * dz) / 2);
        draw_target_wire(part, 1, b.x, b.y, b.w, b.h, nullptr);
    }
    tgt_label(b, target_thing_name(k), t.side == 1 ? 10 : t.side == 2 ? 6 : 14, horizontal_to(cx, cz));
}

static void target_nav(const tgt_box &b, int k)
{
    const msim_nav &n = g_sim.navs[k];
    if (!b.snow) {
        draw_centred(nav_picture(k), b.x + b.w / 2, b.y + b.h / 2);
    }
    const int seen = k < 256 && g_nav_seen[k];
    tgt_label(b, n.text[0] ? n.text : "Nav Point", seen ? 1 : 2, horizontal_to(n.x, n.z));
}

// The box outlined by four lines while the display opens.
static void box_outline(float x, float y, float w, float h)
{
    const float seg[16] = {x, y, x + w, y, x + w, y, x + w, y + h, x + w, y + h, x, y + h, x, y + h, x, y};
    hud_lines(g_hud, seg, 4, 1.2f, hp(8));
}

void hud_target_display(int power)
{
    float fw, fh;
    // pow_window also supplies fw and fh, the fractions of the full width and height that are
    // open, so it must come before they are used.
    if (g_layout_n <= 17 || g_tgtdisp_off || !pow_window(1, &fw, &fh)) {
        return;
    }
    hud_side(g_hud, g_hud_wide ? -1 : 0);
    tgt_box b;
    cpit_window(&b.box, 17, 0, 0);
    cpit_window(&b.text, 18, 655, 655);
    b.view3d = (g_tgtdisp == 2 || (g_tgtdisp == 1 && current_look() != 0)) && g_tgt_sel >= 0 && g_cockpit && power;
    b.snow = g_ck.snow[1] > 0;
    b.x = static_cast<float>(b.box.x0) * b.box.sx;
    b.y = static_cast<float>(b.box.y0) * b.box.sy;
    b.w = static_cast<float>(b.box.x1 - b.box.x0) * b.box.sx;
    b.h = static_cast<float>(b.box.y1 - b.box.y0) * b.box.sy;
    const int opening = fw < 1 || fh < 1;
    if (opening) {
        // Shrinks the box about its centre: at width 100 and fw = 0.4, x moves by 30 and 40
        // remain.
        b.x += b.w * (1 - fw) / 2;
        b.y += b.h * (1 - fh) / 2;
        b.w *= fw;
        b.h *= fh;
    }
    // The 3D view must not be painted over, so the background is filled only without it.
    if (!b.view3d) {
        hud_rect(g_hud, b.x, b.y, b.w, b.h, hp(0));
    }
    if (b.snow) {
        draw_snow(b.x, b.y, b.w, b.h);
    }
    // Without power the navigation picture appears alone. With power target_nav draws it together
    // with its label.
    if (!power && g_tgt_sel < 0 && nav_valid(g_nav_sel) && !b.snow) {
        hud_clip(g_hud, b.x, b.y, b.w, b.h);
        draw_centred(nav_picture(g_nav_sel), b.x + b.w / 2, b.y + b.h / 2);
        hud_clip_off(g_hud);
    }
    if (opening) {
        box_outline(b.x, b.y, b.w, b.h);
    } else {
        // Once fully open, the display shows one target by priority: unit, then thing, then
        // navigation point.
        px_frame(&b.box, hp(8));
        if (power && g_tgt_sel >= 0 && g_sim.mechs && unit_exists(g_tgt_sel)) {
            target_unit(b, g_tgt_sel);
        } else if (power && g_tgt_thing >= 0 && g_sim.bld && g_tgt_thing < g_sim.building_count) {
            target_thing(b, g_tgt_thing);
        } else if (power && nav_valid(g_nav_sel)) {
            target_nav(b, g_nav_sel);
        }
    }
    hud_side(g_hud, 0);
}

// ---------------------------------------------------------------------------
// Objectives panel

int objectives_end_text(char *buf, size_t size, int outcome, int32_t end_ms)
{
    static const char *const fmt[3] = {"Successful at %2.2d:%2.2d:%2.2d", "Failed at %2.2d:%2.2d:%2.2d",
                                       "Out of time at %2.2d:%2.2d:%2.2d"};
    if (size) {
        buf[0] = '\0';
    }
    // Only outcomes 2, 3 and 4 have a text, and outcome - 2 selects it. Others leave the buffer
    // empty and return 0.
    if (outcome < 2 || outcome > 4) {
        return 0;
    }
    const int s = end_ms < 0 ? -1 : end_ms / 1000;
    // Splits seconds into hours, minutes and seconds: 3725 gives 01:02:05.
    snprintf(buf, size, fmt[outcome - 2], s / 3600, s / 60 % 60, s % 60);
    return 1;
}

void objectives_clock_text(char *buf, size_t size, int32_t now_ms, int32_t limit_s)
{
    // Works in ticks of 1/182 second. The product is formed in 64 bits, as 32 would overflow after
    // little more than three hours.
    const int64_t now_t = static_cast<int64_t>(now_ms) * 182 / 1000;
    const int64_t t = limit_s > 0 ? static_cast<int64_t>(limit_s) * 182 - now_t : now_t;
    // An hour is 655200 ticks and a minute 10920. Without a limit, 90500 ms are 16471 ticks: one
    // minute and 5551 ticks, shown as 00:01:30.50.
    snprintf(buf, size, limit_s > 0 ? "Time Remaining: %2.2d:%2.2d:%05.2f" : "Elapsed Time: %2.2d:%2.2d:%05.2f",
             static_cast<int>(t / 655200), static_cast<int>(t % 655200 / 10920),
             static_cast<double>(t % 10920) / 182.0);
}

int objectives_footer(char *buf, size_t size, int objectives, int outcome, int32_t end_ms, int32_t now_ms,
                      int32_t limit_s)
{
    // The result replaces the clock only in missions that have objectives. An outcome without a
    // text then returns 0, and the caller draws no footer.
    if (objectives > 0 && outcome != 0) {
        return objectives_end_text(buf, size, outcome, end_ms);
    }
    objectives_clock_text(buf, size, now_ms, limit_s);
    return 1;
}

int objective_lines(const char *text)
{
    // A length of 32 or more counts as two lines, which guarantees that text + 32 in objective_row
    // stays within the string.
    return strlen(text) >= 32 ? 2 : 1;
}

static const char *objective_label(int category)
{
    return category == 1 ? "Primary:" : category == 2 ? "Secondary:" : category == 8 ? "Return:" : "Tertiary:";
}

// One objective row at y (virtual units): label, text (split after 32 characters) and status; its height.
static float objective_row(const hud_win &w, float y, float tx, int category, const char *text, int status)
{
    const float th = hud_text_height(g_hud);
    const float x0 = static_cast<float>(w.x0) * w.sx, x1 = static_cast<float>(w.x1) * w.sx;
    hud_text(g_hud, x0, y, objective_label(category), hp(6));
    char first[33];
    // Takes at most 32 characters, which with the terminator fill the buffer exactly.
    snprintf(first, sizeof first, "%.32s", text);
    hud_text(g_hud, tx, y, first, hp(14));
    const int split = objective_lines(text) == 2;
    if (split) {
        hud_text(g_hud, tx, y + th, text + 32, hp(14));
    }
    const char *st = status == 5 ? "Successful" : status == 6 ? "Failed" : "In progress";
    const int sc = status == 5 ? 7 : status == 6 ? 11 : 14;
    hud_text(g_hud, x1 - hud_text_width(g_hud, st), y, st, hp(sc));
    return split ? 2 * th : th;
}

void hud_objectives(void)
{
    if (!g_show_objectives || !g_hud) {
        return;
    }
    hud_side(g_hud, 0);
    hud_win w;
    hud_window(&w, 30, 70, 300, 170, 0, 0);
    const float th = hud_text_height(g_hud), half = std::floor(th / 2);
    // The objective texts start after the width of the "Secondary: " label, so they line up in one
    // column.
    const float x0 = static_cast<float>(w.x0) * w.sx, tx = x0 + hud_text_width(g_hud, "Secondary: ");
    float y = static_cast<float>(w.y0) * w.sy;
    const char *title = "MISSION OBJECTIVES";
    const float tw = hud_text(g_hud, x0, y, title, hp(6));
    hud_line(g_hud, x0, y + th + 1, x0 + tw, y + th + 1, 1, hp(6));
    y += th;
    const mtbl_logic &l = g_sim.logic;
    const mtbl_table &t0 = l.tables[0];
    // The node count is held within 0..MTBL_MAX_NODES, and is 0 when there is no table at all.
    const int nodes = l.count >= 1 ? (t0.count < 0                ? 0
                                      : t0.count > MTBL_MAX_NODES ? MTBL_MAX_NODES
                                                                  : t0.count)
                                   : 0;
    for (int category : ORDER) {
        // Category 0 gets no gap before it, since it follows category 4 and carries the same
        // label.
        y += category != 0 ? half : 0;
        // Node order within a category, so equal categories always list the same way.
        for (int k = 0; k < nodes; k++) {
            const mtbl_node &n = t0.nodes[k];
            if (!l.shown[0][k] || n.objective_type != category) {
                continue;
            }
            // Each row returns its height, so a split text pushes the following rows down.
            y += objective_row(w, y, tx, category, n.text, l.state[0][k]);
        }
    }
    y += th + half;
    // The outcome stands for the mission's objectives, shown or not yet shown.
    char line[64];
    const int outcome = l.count >= 1 ? l.result[0] : 0;
    if (objectives_footer(line, sizeof line, nodes, outcome, l.result_time[0], g_sim.now,
                          l.count >= 1 ? t0.time_limit : 0)) {
        hud_text(g_hud, x0, y, line, hp(6));
    }
}

// ---------------------------------------------------------------------------
// Per-run state

void hud_info_reset(void)
{
    // The sprites are freed before the memset wipes their handles. Entries that failed to load are
    // included, since they were zeroed when claimed.
    for (int i = 0; i < g_tdmg_n; i++) {
        for (hud_sprite &s : g_tdmg[i].level) {
            hud_sprite_free(&s);
        }
    }
    memset(g_tdmg, 0, sizeof g_tdmg);
    g_tdmg_n = 0;
    free(g_wire);
    g_wire = nullptr;
    // The capacity must drop to 0 together with the pointer, or wire_slot would hand out slots in
    // a buffer that no longer exists.
    g_wire_cap = 0;
}
