// glview_hud_views -- the HUD's second pictures and screen frame: the rear, down and weapon views, the 3D target view, the multi-function display's frame and labels, and the two message lines with their bars.
#include "glview.h"
#include "glview_internal.h"

#include "combat.h"
#include "msim.h"
#include "rb_gpu.h"
#include "sim.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Draws the HUD's extra pictures in two stages: hud_views renders the 3D pictures through the
// shared scene renderer, and mfd_view_frame then puts snow, border and label over the rear, down
// or weapon picture. The stages share g_wcam_live, so hud_views has to run before mfd_view_frame
// in a pass. Both size their area with the opening fractions from pow_window, which keeps picture
// and frame together while the display opens. The message lines are a separate path, where
// message_lines drops expired lines and draws bar, then text.
static const float VIEW_FOVY = 41.112228f;
static const float TO_DEG = 180.0f / 3.14159265f;
static const int CENTRE_TORSO = 3; // body location of the centre torso

hud_sprite g_hs_vp[3], g_hs_msgbar; // the views' labels and the message bar (loaded with the HUD sprites)
int g_wcam_live;                    // the weapon view has a shot to look from this pass

static mech3d_part *g_dmg_parts; // the damage view's part list, kept between passes
// Number of entries allocated in g_dmg_parts. It grows to the largest part count met and goes back
// to 0 in hud_views_reset.
static int g_dmg_cap;

// Pointer and capacity are cleared together: a stale capacity beside a null pointer would make
// damage_view_actors skip its realloc and write through null.
void hud_views_reset(void)
{
    free(g_dmg_parts);
    g_dmg_parts = nullptr;
    g_dmg_cap = 0;
    g_wcam_live = 0;
}

// ---------------------------------------------------------------------------
// The multi-function display's cycle

void mfd_cycle(void)
{
    // Modes in order: 1 outline, 2 bar chart, 3 rear, 4 down, 5 weapon view.
    int t = g_vport ? (g_vport == 3 ? 1 : g_vport + 3) : g_htal ? 3 : !g_dmg_off ? 2 : 1;
    g_vport = (t > 2 ? t : 2) - 2;
    g_htal = t == 2;
    g_dmg_off = 0;
}

// ---------------------------------------------------------------------------
// Rectangles in window pixels (origin bottom left)

// The left margin of the 4:3 area, when the wide layout moves a group to a side.
static int wide_margin(int W, int H, int wide)
{
    // At 1920x1080 the 4:3 area is 1440 wide, so m is 480 and the margin 240. Windows narrower
    // than 4:3 give a negative m and therefore 0.
    const int m = W - static_cast<int>(4.0 * H / 3.0);
    return wide && m > 1 ? m / 2 : 0;
}

// Scales a 640x480 position, measured from the top, into the centred 4:3 area and flips y. At
// 1920x1080 this gives x 1403, y 116, 230 by 178; the wide layout adds the margin of 240, so x
// becomes 1643.
glview_rect vport_rect(int W, int H, int wide)
{
    const double V = 4.0 * H / 3.0;
    glview_rect r;
    r.x = static_cast<int>((W - V) / 2 + 516.9 * V / 640) + wide_margin(W, H, wide);
    r.w = static_cast<int>(102.5 * V / 640);
    r.h = static_cast<int>(79.4 * H / 480);
    r.y = H - static_cast<int>(349.4 * H / 480) - r.h;
    return r;
}

// The viewport shrinks by fx in both directions, so the picture keeps its proportions, while the
// scissor takes its height from fy and cuts the picture to the opening. Both stay centred in r,
// and sizes are held to at least 1 pixel.
void vport_opening(const glview_rect &r, float fx, float fy, glview_rect *viewport, glview_rect *scissor)
{
    const int w1 = std::max(1, static_cast<int>(static_cast<float>(r.w) * fx));
    const int h2 = std::max(1, static_cast<int>(static_cast<float>(r.h) * fx));
    const int h1 = std::max(1, static_cast<int>(static_cast<float>(r.h) * fy));
    *viewport = {r.x + (r.w - w1) / 2, r.y + (r.h - h2) / 2, w1, h2};
    *scissor = {r.x + (r.w - w1) / 2, r.y + (r.h - h1) / 2, w1, h1};
}

// Layout units are 320x200, hence the factors 2.0 and 2.4 to reach 640x480. The wide margin is
// subtracted here, moving the view left, where vport_rect moves right.
glview_rect tgt_view_rect(const hud_layout_rect &l, int W, int H, int wide, float fx, float fy)
{
    const double V = 4.0 * H / 3.0;
    glview_rect r;
    r.x = static_cast<int>(2.0 * l.x * V / 640 + (W - V) / 2) - wide_margin(W, H, wide);
    r.w = static_cast<int>(2.0 * l.w * V / 640);
    r.h = static_cast<int>(2.4 * l.h * H / 480);
    const int top = static_cast<int>(2.4 * l.y * H / 480);
    r.y = H - top - r.h;
    if (fx < 1 || fy < 1) {
        const int w1 = std::max(1, static_cast<int>(static_cast<float>(r.w) * fx));
        const int h1 = std::max(1, static_cast<int>(static_cast<float>(r.h) * fy));
        // The braces read the old r before the assignment replaces it, so the shrunken rectangle
        // is centred in the full one.
        r = {r.x + (r.w - w1) / 2, r.y + (r.h - h1) / 2, w1, h1};
    }
    return r;
}

// ---------------------------------------------------------------------------
// Secondary camera views and the 3D target view

// The pilot is in the cockpit view: not ejecting, not outside a destroyed unit, not ejected.
static int cockpit_shown(void)
{
    const combat_unit &p = g_sim.player_unit;
    return g_world && g_cockpit && g_camode != 4 && !(g_camode == 1 && p.dead) && p.ejected != 1;
}

// The unit layer again without the player's own cockpit parts.
static void actors_without_cockpit(void)
{
    if (!g_glr || g_pit_first < 0 || g_pit_first >= g_frame_layer.part_count) {
        return;
    }
    mech3d_repr cut = g_frame_layer;
    cut.part_count = g_pit_first;
    glr_set_actors(g_glr, &cut, g_scene.palette, g_scene.image, g_camo, g_clan);
}

// The shot the weapon view looks from, -1 none.
static int weapon_source(void)
{
    if (g_vport != 3 || !g_sim_ok) {
        return -1;
    }
    // If no shot is being followed, follow_newest is asked to pick one and the index is read
    // again.
    int i = followed();
    if (i < 0 && follow_newest()) {
        i = followed();
    }
    return i;
}

static void camera_view(int W, int H)
{
    const int shot = weapon_source();
    // Set before the power and snow tests, so the frame code can tell a missing shot from a
    // picture that is merely held back.
    g_wcam_live = shot >= 0;
    if (!(g_vport == 1 || g_vport == 2 || (g_vport == 3 && g_wcam_live))) {
        return;
    }
    float fx = 0, fy = 0;
    if (!pow_window(1, &fx, &fy) || fx * fy <= 0 || g_ck.snow[0] > 0) {
        return;
    }
    glr_view v = g_view;
    v.first_person = 1;
    v.fovy = VIEW_FOVY;
    // Pitch and roll copied from the main view are cleared, so the pilot's own tilt does not carry
    // into the rear and weapon pictures.
    v.eye_pitch = 0;
    v.roll = 0;
    if (g_vport == 1) {
        v.heading = g_view.heading + 180.0f;
    } else if (g_vport == 2) {
        v.eye_pitch = -89.0f;
    } else {
        const msim_shot &s = g_sim.shots[shot];
        memcpy(v.eye, s.pos, sizeof v.eye);
        // Heading 0 looks along +z and 90 along +x. Just the horizontal velocity counts, so a
        // climbing shot still looks level.
        v.heading = sim_atan2f(s.vel[0], s.vel[2]) * TO_DEG;
    }
    glview_rect vp, sc;
    vport_opening(vport_rect(W, H, g_hud_wide), fx, fy, &vp, &sc);
    v.scissor[0] = sc.x;
    v.scissor[1] = sc.y;
    v.scissor[2] = sc.w;
    v.scissor[3] = sc.h;
    actors_without_cockpit();
    glr_draw_rect(g_glr, &v, vp.x, vp.y, vp.w, vp.h);
    // Gives the following passes the whole window back after the small viewport.
    rb_viewport(0, 0, W, H);
}

// The part colour of a damage level as a forced flat colour word.
static uint32_t damage_colour(int level)
{
    // The mask keeps the index within 0 to 3; the addition sets bit 24, above the 24 bits of RGB.
    return PART_RGB[level & 3] + 0x1000000;
}

// Damage view: the target's parts in their damage colours, destroyed locations left out.
static int damage_view_actors(int t)
{
    const mech3d_repr &rep = g_sim.mechs[t].repr;
    const combat_unit *cu = &g_sim.units[t];
    if (rep.part_count > g_dmg_cap) {
        // The result goes to p first, so that on failure the old buffer is still owned and its
        // capacity still true.
        void *p = realloc(g_dmg_parts, sizeof(mech3d_part) * static_cast<size_t>(rep.part_count));
        if (!p) {
            return -1;
        }
        g_dmg_parts = static_cast<mech3d_part *>(p);
        g_dmg_cap = rep.part_count;
    }
    int n = 0;
    for (int k = 0; k < rep.part_count; k++) {
        const int loc = rep.parts[k].location;
        // Part locations count from 1 but loc_destroyed from 0. The centre torso stays in the
        // picture even when destroyed, as do parts with a location outside 1 to 8.
        if (loc >= 1 && loc <= 8 && loc != CENTRE_TORSO && cu->loc_destroyed[loc - 1]) {
            continue;
        }
        g_dmg_parts[n] = rep.parts[k];
        // Recolours the copy, leaving the unit's own parts as they were.
        g_dmg_parts[n].colour_rgb = damage_colour(loc_level(cu, loc));
        n++;
    }
    mech3d_repr list = rep;
    list.parts = g_dmg_parts;
    list.part_count = n;
    glr_set_actors(g_glr, &list, g_scene.palette, g_scene.image, g_camo, g_clan);
    return 0;
}

// Puts the eye three unit radii from the target on the player's side, looking the way the player
// would. With the player at (0, 0), the target at (300, 400) and radius 10, the distance is 500,
// the eye stands at (282, 376) and the heading is about 36.9 degrees.
void tgt_view_camera(int t, glr_view *v)
{
    const int32_t *o = g_sim.mechs[t].repr.origin;
    float d[2] = {static_cast<float>(o[0] - g_sim.player[0]), static_cast<float>(o[2] - g_sim.player[2])};
    float len = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    // Closer than one unit the direction is replaced by +z, which avoids a division by zero below.
    if (len < 1) {
        d[0] = 0;
        d[1] = len = 1;
    }
    const float r = unit_radius(t);
    v->first_person = 1;
    v->eye[0] = static_cast<float>(o[0]) - d[0] / len * 3 * r;
    // From the target's ground, not its model's origin: a jumping target does not lift the camera.
    v->eye[1] = g_sim.units[t].ground_y + unit_eye_height(t);
    v->eye[2] = static_cast<float>(o[2]) - d[1] / len * 3 * r;
    v->heading = sim_atan2f(d[0], d[1]) * TO_DEG;
    v->eye_pitch = 0;
    v->roll = 0;
    v->fovy = VIEW_FOVY;
    v->scissor[2] = v->scissor[3] = 0;
}

static void target_view(int W, int H)
{
    const int mode = g_tgtdisp;
    // Mode 1, the damage picture, needs a nonzero look; mode 2 does not. The layout test guards
    // the use of entry 17 below.
    if (!(mode == 2 || (mode == 1 && current_look() != 0)) || g_layout_n <= 17 || g_tgt_sel < 0 ||
        !unit_exists(g_tgt_sel) || !g_sim.mechs || g_hud_off || g_ck.snow[1] > 0 || !(g_pow == 2 || !g_sim_ok)) {
        return;
    }
    float fx = 0, fy = 0;
    if (!pow_window(1, &fx, &fy) || fx * fy <= 0) {
        return;
    }
    const int t = g_tgt_sel;
    glr_view v = g_view;
    tgt_view_camera(t, &v);
    if (mode == 1) {
        if (damage_view_actors(t) != 0) {
            return;
        }
        v.units_only = 1;
        v.ambient = 0.35f;
        const float flat[4] = {0, 0, 0, 2};
        memcpy(v.unit_mono, flat, sizeof flat);
    } else {
        // Set again here because camera_view may have returned before doing so.
        actors_without_cockpit();
    }
    const glview_rect rc = tgt_view_rect(g_layout[17], W, H, g_hud_wide, fx, fy);
    glr_draw_rect(g_glr, &v, rc.x, rc.y, rc.w, rc.h);
    rb_viewport(0, 0, W, H);
}

// Clearing g_wcam_live first keeps an early return from leaving last pass's value for
// mfd_view_frame. Both pictures may replace the renderer's unit list and do not put it back, so
// later unit drawing has to set its own.
void hud_views(int w, int h)
{
    g_wcam_live = 0;
    if (!g_glr || !cockpit_shown()) {
        return;
    }
    camera_view(w, h);
    target_view(w, h);
}

// ---------------------------------------------------------------------------
// The multi-function display's frame, static and label

void mfd_view_frame(void)
{
    hud_win w;
    float fx = 0, fy = 0;
    if (g_vport < 1 || g_vport > 3 || g_layout_n < 3 || !pow_window(1, &fx, &fy)) {
        return;
    }
    hud_side(g_hud, g_hud_wide ? 1 : 0);
    cpit_window(&w, 2, 0, 0);
    const float l = static_cast<float>(w.x0) * w.sx, r = static_cast<float>(w.x1) * w.sx;
    const float t = static_cast<float>(w.y0) * w.sy, b = static_cast<float>(w.y1) * w.sy;
    // Shrinks the window about its centre, as vport_opening does with its scissor.
    const float cx = (l + r) / 2, cy = (t + b) / 2, hw = (r - l) / 2 * fx, hh = (b - t) / 2 * fy;
    const float x0 = cx - hw, y0 = cy - hh, x1 = cx + hw, y1 = cy + hh;
    const int snow = g_ck.snow[0] > 0;
    // Without a shot no picture was drawn, so a nearly opaque black fills the window.
    if (g_vport == 3 && !g_wcam_live) {
        static const float black[4] = {0, 0, 0, 0.9f};
        hud_rect(g_hud, x0, y0, x1 - x0, y1 - y0, black);
    }
    if (snow) {
        draw_snow(x0, y0, x1 - x0, y1 - y0);
    }
    const int opening = fx < 1 || fy < 1;
    if (opening) {
        const float seg[16] = {x0, y0, x1, y0, x0, y1, x1, y1, x0, y0, x0, y1, x1, y0, x1, y1};
        hud_lines(g_hud, seg, 4, 1, g_hp[6]);
    } else {
        px_frame(&w, g_hp[6]);
    }
    if (!snow) {
        // Clipping keeps the full-size label inside a frame that is still partly open.
        if (opening) {
            hud_clip(g_hud, x0, y0, x1 - x0, y1 - y0);
        }
        const float lx = x0 + static_cast<float>((w.x1 - w.x0 + 1) / 2) * w.sx;
        hud_draw(g_hud, &g_hs_vp[g_vport - 1], lx, y0 + 2 * w.sy, nullptr);
        if (opening) {
            hud_clip_off(g_hud);
        }
    }
    // Back to the unshifted side, so later HUD drawing is not moved by the wide layout.
    hud_side(g_hud, 0);
}

// ---------------------------------------------------------------------------
// Message bars and lines

int dos_msg_win(int n, int W, int H, int look, int bar_w, int bar_h, hud_win *out)
{
    const int64_t d = bar_h;
    if (look != 0 || W != bar_w || d <= 0 || W <= 1 || H <= 1) {
        return 0;
    }
    const int64_t step = ((d - 1) << 16) / H, f = H >> 1, q = -f * step;
    const int64_t s = static_cast<int64_t>(W - 1) * 65536 / W;
    const int64_t g = n == 1 ? round_fx(q) + f : -((q >> 15) & 1) - (q >> 16) - f;
    *out = hud_win{};
    out->x0 = 0;
    out->y0 = n == 1 ? static_cast<int>(2 * g) : 0;
    out->x1 = static_cast<int>(round_fx((W - (W >> 1) - 1) * s) - round_fx(-static_cast<int64_t>(W >> 1) * s));
    out->y1 = static_cast<int>(round_fx((H - f - 1) * step) + f + g);
    return 1;
}

// The HUD's scale (virtual units per sprite pixel) for the bar window.
static void bar_scale(hud_win *w)
{
    w->sx = hud_px_x(g_hud, 1);
    w->sy = hud_px_y(g_hud, 1);
}

void msg_bar(int n, int W, int H)
{
    const hud_sprite &bar = g_hs_msgbar;
    if (!g_hud || !bar.texture) {
        return;
    }
    hud_win w;
    if (dos_msg_win(n, W, H, current_look(), bar.w, bar.h, &w)) {
        bar_scale(&w);
        // The lower bar's y1 can equal H, one past the last row, so the height is cut: 480 - 460 =
        // 20 rows in that example.
        const int rh = std::min(H, w.y1 + 1) - w.y0;
        hud_draw_region(g_hud, &bar, static_cast<float>(w.x0) * w.sx + hud_left_x(g_hud),
                        static_cast<float>(w.y0) * w.sy, 0, 0, w.x1 - w.x0 + 1, rh);
    } else {
        hud_draw_stretch_row(g_hud, &bar, 0, n == 1);
    }
}

void msg_text(int n, int W, int H)
{
    if (!g_hud || n < 0 || n > 1) {
        return;
    }
    const hud_sprite &bar = g_hs_msgbar;
    const float k = H > 768 ? static_cast<float>(H) / 768.0f : 1.0f;
    const float u = hud_px_x(g_hud, 1), v = hud_px_y(g_hud, 1);
    // Height in window pixels of a bar stretched over the 4:3 width: 640x20 at H = 1080 gives 45.
    const long b = bar.w > 0 ? std::lrint(bar.h * static_cast<double>(H) / (bar.w * 0.75)) : 0;
    const long t = v > 0 ? std::lrint(k / v * hud_text_height(g_hud)) : 0;
    int64_t x = 0, y = 0;
    hud_win w;
    if (bar.texture && dos_msg_win(n, W, H, current_look(), bar.w, bar.h, &w)) {
        // 655/65536 is about one percent, so the text starts that far in from the left: 6 pixels
        // at a width of 640.
        x = w.x0 + round_fx(static_cast<int64_t>(w.x1 - w.x0) * 655);
        y = w.y0 + (w.y1 - w.y0 - t + 1) / 2;
    } else {
        x = round_fx(static_cast<int64_t>(W - 1) * 655);
        y = (n == 1 ? H - b : 0) + (b - t) / 2;
    }
    // Lines hold at most 95 characters and their terminator.
    char text[sizeof g_msg_line[0].text];
    // Copies all but the last byte and terminates it here, so a full line without a terminator
    // still ends.
    memcpy(text, g_msg_line[n].text, sizeof text - 1);
    text[sizeof text - 1] = 0;
    hud_text(g_hud, static_cast<float>(x) * u / k + hud_left_x(g_hud), static_cast<float>(y) * v / k, text,
             g_hp[14]);
}

void message_lines(int w, int h)
{
    if (!(g_msg_t > 0)) {
        return;
    }
    int drawn = 0;
    for (int i = 0; i < 2; i++) {
        if (g_msg_line[i].end > g_sim.now) {
            // The bar is drawn without the HUD's flash, the text with it.
            const float flash = g_hud ? hud_flash_level(g_hud) : 0;
            if (g_hud) {
                hud_set_flash(g_hud, 1, 0, 0, 0);
            }
            msg_bar(i, w, h);
            if (g_hud) {
                hud_set_flash(g_hud, 1, 0, 0, flash);
            }
            msg_text(i, w, h);
            drawn = 1;
        }
    }
    if (!drawn) {
        // Once both lines have expired, later calls return at the first test until g_msg_t is set
        // again.
        g_msg_t = 0;
    }
}
