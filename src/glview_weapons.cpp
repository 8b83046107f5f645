// glview_weapons -- the nav autopilot, nav points reached, the aim target, the latched press controls, chain and group fire and the player input block.
#include "glview.h"
#include "glview_internal.h"

#include "ai.h"
#include "combat.h"
#include "mech3d.h"
#include "msim.h"
#include "sfx.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// State

int g_tgt_any;                 // free targeting; cleared when a nav point is reached
int g_pl_target = -1;          // the unit nearest the aim direction
static float g_ap_turn;        // 16.16-scaled degrees
// Set while the avoidance has the steering. The first frame without it uses this flag to put the
// throttle back once.
static int g_ap_avoiding;
// The throttle of the last frame that avoidance did not touch.
static float g_ap_saved_thr;
// Whether fire was held at the previous fire_mask call. It gives the press edge for the not-ready
// sound and the release edge for the chain step.
static int g_fire_was;
// One latch per entry of k_press, in the same order.
static int g_press_was[11];
static int g_auto_tog;
static int g_navseen_done;     // the first pass cleared g_nav_seen
static int g_navauto_events;   // KZ7_TEST_NAVAUTO prints the first of them
// Set once test_aim has moved the player, so later frames correct only the heading, twist and
// pitch.
static int g_aim_placed;
// The last inspection: its result (0 none, 2 out of range, else shown), the target it was of and
// the simulation ms until which the HUD shows it.
static int g_insp_result;
static int g_insp_unit = -1, g_insp_thing = -1;
static int32_t g_insp_end;


constexpr float DEG = 57.29578f;

// g_navauto_events is left alone, so its line prints once per process and not once per reset.
void weapons_reset(void)
{
    g_tgt_any = 0;
    g_pl_target = -1;
    g_ap_turn = 0.0f;
    g_ap_avoiding = 0;
    g_ap_saved_thr = 0.0f;
    g_fire_was = 0;
    memset(g_press_was, 0, sizeof g_press_was);
    g_auto_tog = 0;
    g_navseen_done = 0;
    g_aim_placed = 0;
    g_insp_result = 0;
    g_insp_unit = g_insp_thing = -1;
    g_insp_end = 0;
}

// ---------------------------------------------------------------------------
// Targeting helpers of the camera's service, built here for the player block

static int nav_count(void)
{
    // The count is clamped to the table size, so loops bounded by nav_count() stay inside
    // g_sim.navs.
    int n = g_sim.nav_count;
    return n < 0 ? 0 : n > MSIM_MAX_NAVS ? MSIM_MAX_NAVS : n;
}

// A nav point the player may select: one in the table that is not another group's own point.
int nav_valid(int i)
{
    if (i < 0 || i >= nav_count()) {
        return 0;
    }
    const msim_nav &n = g_sim.navs[i];
    return !n.grouped || n.own_group;
}

// Finds the next selectable nav point, wrapping round the table. Only the sign of step matters,
// and zero counts as forward. A negative current starts at the first or last point. Otherwise
// current itself is tried last, so a lone valid point returns itself; -1 means there is none.
int nav_step(int current, int step)
{
    int n = nav_count();
    if (n == 0) {
        return -1;
    }
    int s = step < 0 ? -1 : 1;
    int start = current < 0 ? (s > 0 ? 0 : n - 1) : current + s;
    for (int k = 0; k < n; k++) {
        // The remainder of a negative number is negative in C++, hence the added n. With n = 4,
        // current 0 and step -1, start is -1, and (-1 % 4 + 4) % 4 gives 3, the last point.
        int i = ((start + s * k) % n + n) % n;
        if (nav_valid(i)) {
            return i;
        }
    }
    return -1;
}

static int unit_alive(int k)
{
    return unit_exists(k) && g_sim.units && !g_sim.units[k].dead;
}

// k must not be negative; the callers here pass loop indices that already passed unit_alive. An
// index past the actor table counts as not friendly.
static int unit_is_friendly(int k)
{
    return g_actors && k < g_actor_count ? g_actors[k].friendly : 0;
}

// A living unit under the reticle that cannot be targeted still hides the world thing: nothing is
// picked and the old selection stays. A pick clears the other kind of selection, so a unit and a
// thing are not both set here. g_tgt_any is set even when nothing is picked.
int target_at_reticle(void)
{
    // The unit under the reticle when it is a present, living unit that can be targeted; otherwise the
    // world thing under the reticle when it can.
    int k = g_sim.reticle_actor;
    int picked = 0;
    if (unit_alive(k)) {
        if (unit_targetable(k, -1, nullptr)) {
            g_tgt_sel = k;
            g_tgt_thing = -1;
            picked = 1;
        }
    } else if (thing_targetable(g_sim.reticle_bld, nullptr)) {
        g_tgt_thing = g_sim.reticle_bld;
        g_tgt_sel = -1;
        picked = 1;
    }
    g_tgt_any = 1;
    return picked;
}

void inspect_now(void)
{
    // A selected unit wins over a selected thing, which is passed on only when there is no unit.
    int unit = g_tgt_sel, thing = g_tgt_sel < 0 ? g_tgt_thing : -1;
    int r = msim_inspect(&g_sim, unit, thing);
    if (r == 2) {
        hud_message_v2("Target is beyond inspection radius", 69, -1);
    } else if (r != 0) {
        sfx_play(g_sfx, 220, 0.8f, 0.0f);
    }
    // A zero result leaves the previous inspection and its end time as they were.
    if (r != 0) {
        g_insp_result = r;
        g_insp_unit = unit;
        g_insp_thing = thing;
        g_insp_end = g_sim.now + 2000;
    }
    if (env_set("KZ7_STATE_DUMP")) {
        const char *text = r == 0 ? nullptr : inspect_text(unit, thing);
        printf("INSPECT r=%d text=%s\n", r, text ? text : "-");
    }
}

// Gives the text only for the target that was inspected and only before the end time, so changing
// the target hides it at once. An inspection at 5000 ms shows up to 6999 and is gone at 7000. The
// pointer is to a literal or into the simulation's tables, so the caller must not free it.
const char *inspect_text(int unit, int thing)
{
    if (g_insp_result == 0 || unit != g_insp_unit || thing != g_insp_thing || g_sim.now >= g_insp_end) {
        return nullptr;
    }
    if (g_insp_result == 2) {
        return "Out of range";
    }
    // A unit's inspection text is its record's fourth string, a building's its second name.
    const char *text = nullptr;
    if (unit >= 0) {
        text = g_sim.mechs && unit < g_sim.unit_count ? g_sim.mechs[unit].text2 : nullptr;
    } else if (g_sim.bld && thing >= 0 && thing < g_sim.building_count) {
        text = g_sim.bld[thing].label;
    }
    return text && text[0] ? text : "Contents unknown";
}

// ---------------------------------------------------------------------------
// Nav autopilot

static void navauto_event(int v)
{
    // The counter moves only while the variable is set, because the && stops before the increment
    // otherwise.
    if (env_set("KZ7_TEST_NAVAUTO") && g_navauto_events++ == 0) {
        fprintf(stderr, "nav autopilot: nav %d\n", v);
    }
}

// Distance over the ground, without height. The index must be inside the nav table, so callers
// check it first.
static float nav_distance(int i)
{
    float dx = g_sim.navs[i].x - static_cast<float>(g_pl.origin[0]);
    float dz = g_sim.navs[i].z - static_cast<float>(g_pl.origin[2]);
    return std::sqrt(dx * dx + dz * dz);
}

static void nav_mark(int i)
{
    if (i < 0 || i > 255) {
        return;
    }
    // The sound is tied to the change from unseen to seen, so marking a point again is silent. The
    // test has to come before the flag is set.
    if (!g_nav_seen[i]) {
        sfx_play(g_sfx, 231, 0.8f, 0.0f);
    }
    g_nav_seen[i] = 1;
    if (i < nav_count()) {
        g_sim.navs[i].reached = 1;
    }
}

// Needs a valid g_nav_sel, which autopilot_frame has checked. It sets g_ap_turn and perhaps
// g_throttle; the caller applies the turn to the heading.
static void autopilot_steer(void)
{
    int sel = g_nav_sel;
    const msim_nav &n = g_sim.navs[sel];
    // Signed bearing error in degrees, with heading 0 along +z. A point due +x has bearing 90; at
    // heading 350 the raw difference is -260, which wraps to 100, a turn the short way round.
    float err = sim_wrap180(sim_atan2f(n.x - static_cast<float>(g_pl.origin[0]),
                                       n.z - static_cast<float>(g_pl.origin[2])) * DEG - g_pl.heading);
    int active = 0;
    float turn = 0.0f, thr = g_throttle;
    int avoid = msim_player_avoid(&g_sim, g_pl.heading, g_pl_speed, g_pl_across, std::fabs(g_throttle), g_reverse,
                                  !(g_pl_walk > 0.0f), err, g_ap_saved_thr, &active, &turn, &thr);
    if (avoid) {
        // Between its probes the avoidance answers without new values: the last turn and throttle hold.
        if (active) {
            g_ap_turn = turn;
            g_throttle = thr;
        }
        g_ap_avoiding = 1;
    } else {
        g_ap_turn = static_cast<float>(ai_nav_turn(err));
        // The restore must come before the save below. In the other order the avoidance's own
        // throttle would be saved and the earlier one lost.
        if (g_ap_avoiding) {
            g_throttle = g_ap_saved_thr;
            g_ap_avoiding = 0;
        }
        g_ap_saved_thr = g_throttle;
    }
    if (env_set("KZ7_AP_TRACE")) {
        printf("APTRACE t=%.3f x=%d z=%d hd=%.1f err=%.1f avoid=%d side=%d turn=%.1f thr=%.3f\n", g_sim.now / 1000.0,
               g_pl.origin[0], g_pl.origin[2], g_pl.heading, err, g_ap_avoiding, g_sim.pav_side, g_ap_turn,
               g_throttle);
    }
}

void autopilot_frame(float dt, float rate)
{
    // While the autopilot is off the saved throttle follows the current one, so avoidance right
    // after engaging has the player's setting to return to.
    if (!g_autopilot || !g_sim_ok) {
        g_ap_turn = 0.0f;
        g_ap_avoiding = 0;
        g_ap_saved_thr = g_throttle;
        return;
    }
    // Without a usable selection the autopilot takes the first valid point in the list that has
    // not been seen yet.
    if (!nav_valid(g_nav_sel) || g_nav_sel > 255) {
        g_nav_sel = -1;
        for (int i = 0; i < nav_count() && i < 256; i++) {
            if (!g_nav_seen[i] && nav_valid(i)) {
                g_nav_sel = i;
                break;
            }
        }
        // The event of a re-chosen selection says only that there was none.
        navauto_event(-1);
    }
    if (g_nav_sel >= 0) {
        int sel = g_nav_sel;
        if (nav_distance(sel) <= g_sim.navs[sel].radius) {
            int next = nav_step(sel, +1);
            nav_mark(sel);
            // nav_step wraps, so a next index that is not greater than sel means the list is
            // finished. With three valid points, sel 0 goes on to 1, while sel 2 gets 0 and stops.
            if (next >= 0 && next > sel) {
                g_nav_sel = next;
                navauto_event(next);
            } else {
                // The last point of the list (or the only one): the autopilot is done.
                g_throttle = 0.0f;
                // Clearing the flag skips the steering below, but the turn from the previous frame
                // is still added to the heading once more. The next frame sets it to zero.
                g_autopilot = 0;
                g_nav_sel = -1;
                navauto_event(-2);
            }
        } else {
            navauto_event(sel);
        }
    }
    if (g_autopilot && g_nav_sel >= 0) {
        autopilot_steer();
    }
    // A turn of 2048 at rate 1 adds 2 degrees per unit of dt. The heading is not wrapped here;
    // autopilot_steer wraps the error instead.
    g_pl.heading += g_ap_turn / 1024.0f * rate * dt;
    if (std::fabs(g_ap_turn) >= 1e-7f) {
        g_pl_legs_turn = 1;
    }
}

// ---------------------------------------------------------------------------
// Nav points reached

// KZ7_TEST_NAVSEEN: nav indices (0..255) that count as seen and reached from the start.
static void navseen_first_pass(void)
{
    memset(g_nav_seen, 0, sizeof g_nav_seen);
    const char *v = getenv("KZ7_TEST_NAVSEEN");
    for (const char *p = v; p && *p;) {
        char *end = nullptr;
        long i = strtol(p, &end, 10);
        // An item without a number leaves end at p and is skipped. For "3,x,7" points 3 and 7 are
        // marked. The flags are written directly and not through nav_mark, so no sound plays.
        if (end != p && i >= 0 && i <= 255) {
            g_nav_seen[i] = 1;
            if (i < nav_count()) {
                g_sim.navs[i].reached = 1;
            }
        }
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
}

void nav_reached(void)
{
    // The first pass must run before the loop below, because it clears g_nav_seen. Points it
    // presets are already seen and so stay silent.
    if (!g_navseen_done) {
        g_navseen_done = 1;
        navseen_first_pass();
    }
    // Picks up points whose reached flag is set but which have not been marked seen here.
    for (int i = 0; i < nav_count() && i < 256; i++) {
        if (g_sim.navs[i].reached && !g_nav_seen[i]) {
            nav_mark(i);
        }
    }
    // Arrival is handled here only with the autopilot off, as autopilot_frame does its own. Here
    // the selection wraps, so the last point leads back to the first valid one. nav_valid also
    // guards the index used after it.
    if (!g_autopilot && nav_valid(g_nav_sel) && nav_distance(g_nav_sel) <= g_sim.navs[g_nav_sel].radius) {
        nav_mark(g_nav_sel);
        g_nav_sel = nav_step(g_nav_sel, +1);
        g_tgt_any = 0;
    }
}

// ---------------------------------------------------------------------------
// Press controls

static void target_cycle(int forward)
{
    int n = unit_count();
    if (n <= 0) {
        return;
    }
    // Stepping by n - 1 equals stepping by -1 modulo n and keeps the sums from going negative.
    // With n = 5 and unit 2 selected, going back starts at (2 + 4) % 5 = 1, then tries 0. The
    // current unit comes last, and with no candidate the selection stays.
    int s = forward ? 1 : n - 1;
    int start = g_tgt_sel < 0 || g_tgt_sel >= n ? (forward ? 0 : n - 1) : (g_tgt_sel + s) % n;
    for (int k = 0; k < n; k++) {
        int i = (start + k * s) % n;
        if (unit_alive(i) && !unit_is_friendly(i)) {
            g_tgt_sel = i;
            return;
        }
    }
}

// Compares squared ground distances, which order the same as real ones without a square root. On a
// tie the lower index wins. With no match it returns -1, which press_action stores, clearing the
// unit selection.
static int nearest_unit(int friendly)
{
    int best = -1;
    double best_d = 0;
    for (int k = 0; k < unit_count(); k++) {
        // friendly must be 0 or 1, since it is compared directly with the actor's flag.
        if (!unit_alive(k) || unit_is_friendly(k) != friendly) {
            continue;
        }
        double dx = g_actors[k].repr.origin[0] - static_cast<double>(g_pl.origin[0]);
        double dz = g_actors[k].repr.origin[2] - static_cast<double>(g_pl.origin[2]);
        double d = dx * dx + dz * dz;
        if (best < 0 || d < best_d) {
            best = k;
            best_d = d;
        }
    }
    return best;
}

// The order is fixed: the index is the case number in press_action and the slot in g_press_was. A
// control added or moved must change in all three places.
static const char *const k_press[11] = {
    "weapon_cycle",   "weapon_cycle_group", "toggle_group_fire", "advance_target", "previous_target", "target_reticle",
    "target_friendly", "nearest_enemy",     "inspect_target",    "advance_nav",    "reset_target",
};

// The action of press control i; 1 ends the walk over the controls.
static int press_action(int i)
{
    switch (i) {
    case 0:
        if (g_sim.player_unit.weapon_count > 0) {
            int w = weapon_next(g_sel_weapon);
            g_sel_weapon = w >= 0 ? w : g_sel_weapon;
        }
        sfx_play(g_sfx, 253, 0.4f, 0.0f);
        return 0;
    case 1:
        g_cur_group = (g_cur_group + 1) % 3;
        return 0;
    case 2:
        g_group_fire = !g_group_fire;
        hud_message_v2(g_group_fire ? "Group fire engaged." : "Chain fire engaged.", g_group_fire ? 19 : 18, 80);
        return 0;
    case 3:
    case 4:
        target_cycle(i == 3);
        return 0;
    case 5:
        target_at_reticle();
        return 0;
    case 6:
    case 7:
        g_tgt_sel = nearest_unit(i == 6);
        return 0;
    case 8:
        inspect_now();
        return 0;
    case 9:
        if (nav_count() > 0) {
            g_nav_sel = nav_step(g_nav_sel, +1);
        }
        return 0;
    default:
        g_tgt_sel = -1;
        return 1;
    }
}

static void press_controls(const bool *ks)
{
    for (int i = 0; i < 11; i++) {
        if (!im_held(k_press[i], ks)) {
            g_press_was[i] = 0;
            continue;
        }
        // A control acts only on the first frame it is held. During the ending the latch is still
        // set, so a key pressed then does nothing later until it is released and pressed again.
        int act = !g_press_was[i] && !g_sim.ending;
        g_press_was[i] = 1;
        if (act && press_action(i)) {
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Fire

int glview_scancode_of_key(uint32_t key)
{
    // The results are SDL scancodes, which number letters by alphabet and not by key position: 'c'
    // gives 2 + 4 = 6. Capital letters match nothing and return -1.
    if (key >= 'a' && key <= 'z') {
        return static_cast<int>(key - 'a') + 4;
    }
    if (key >= '1' && key <= '9') {
        return static_cast<int>(key - '1') + 30;
    }
    // Zero follows nine in the scancodes ('9' is 38), so it cannot share the digit formula above.
    if (key == '0') {
        return 39;
    }
    if (key >= SDLK_F1 && key <= SDLK_F12) {
        return static_cast<int>(key - SDLK_F1) + 58;
    }
    // Pairs of key code and scancode. '+' maps to the keypad plus, while '=' maps to the main row.
    static const uint32_t keys[19][2] = {
        {'`', 53},  {'\\', 49}, {'\'', 52}, {';', 51}, {'/', 56}, {',', 54}, {'.', 55},
        {'-', 45},  {'=', 46},  {'[', 47},  {']', 48}, {' ', 44}, {27, 41},  {8, 42},
        {SDLK_PAUSE, 72}, {9, 43}, {SDLK_INSERT, 73}, {13, 40}, {'+', 87},
    };
    for (const auto &k : keys) {
        if (k[0] == key) {
            return static_cast<int>(k[1]);
        }
    }
    return -1;
}

// A group outside 0 to 2 has an empty mask.
static uint32_t group_mask(int g)
{
    return g >= 0 && g < 3 ? glview_group_masks()[g] : 0u;
}

// w must be below weapon_count; fire_mask checks that before calling.
static int weapon_ready(int w)
{
    const combat_unit &u = g_sim.player_unit;
    const combat_weapon &cw = u.weapons[w];
    int loc = cw.location;
    // A location outside the table counts as intact, so such a weapon is not held back by damage.
    int gone = loc >= 0 && loc < MSIM_LOCATIONS && u.loc_destroyed[loc];
    // The rounds are the slot's fire enable: the simulation starts no burst without them.
    return cw.state == COMBAT_READY && cw.ammo != 0 && !u.shutdown && !gone;
}

// Runs when the fire control is released and selects the next weapon of the same group. The first
// group holding the selected weapon decides; if no group holds it, the next weapon of any kind is
// taken.
static void chain_advance(void)
{
    const combat_unit &u = g_sim.player_unit;
    if (u.weapon_count <= 0) {
        return;
    }
    int group = -1;
    for (int g = 0; g < 3 && group < 0; g++) {
        // The bound of 32 keeps the shift within the mask's width, and the shift binds tighter
        // than the &, so this tests one bit.
        if (g_sel_weapon >= 0 && g_sel_weapon < 32 && (group_mask(g) >> g_sel_weapon & 1u)) {
            group = g;
        }
    }
    int start = g_sel_weapon;
    int w = g_sel_weapon;
    for (int k = 0; k < u.weapon_count; k++) {
        w = weapon_next(w);
        if (w < 0 || w == start) {
            break;
        }
        // Weapons outside the group are passed over. With weapon 1 selected and group mask 0x0A,
        // an offered 2 is refused and an offered 3 is taken.
        if (group < 0 || (w < 32 && (group_mask(group) >> w & 1u))) {
            g_sel_weapon = w;
            break;
        }
    }
}

// Accepts a null key array, and turns down the -1 that glview_scancode_of_key returns for an
// unknown key.
static int key_down(const bool *ks, int sc)
{
    return ks && sc > 0 && sc < SDL_SCANCODE_COUNT && ks[sc];
}

static uint32_t fire_group_keys(const bool *ks)
{
    int ctrl = key_down(ks, SDL_SCANCODE_LCTRL) || key_down(ks, SDL_SCANCODE_RCTRL);
    int alt = key_down(ks, SDL_SCANCODE_LALT) || key_down(ks, SDL_SCANCODE_RALT);
    int shift = key_down(ks, SDL_SCANCODE_LSHIFT) || key_down(ks, SDL_SCANCODE_RSHIFT);
    for (int i = 0; i < g_im.ngk; i++) {
        const im_gamekey &g = g_im.gk[i];
        if (strcmp(g.name, "FIRE_WEAPON_GROUP") != 0) {
            continue;
        }
        int sc = glview_scancode_of_key(static_cast<uint32_t>(g.key));
        // Modifiers must match exactly: a binding without Ctrl does not fire while Ctrl is held.
        if (key_down(ks, sc) && g.ctrl == ctrl && g.alt == alt && g.shift == shift) {
            return group_mask(g_cur_group);
        }
    }
    return 0;
}

// Must run once per frame, because it compares the fire control with g_fire_was and then updates
// it.
static uint32_t fire_mask(const bool *ks, int scripted)
{
    const combat_unit &u = g_sim.player_unit;
    int held = im_held("weapon_fire", ks) || (!g_im_mouse && (g_im_dev.mouse_buttons & 1u)) || scripted;
    uint32_t mask = 0;
    if (held && g_group_fire) {
        mask = group_mask(g_cur_group);
        // An empty current group fires everything instead of nothing.
        mask = mask ? mask : 0xffffffffu;
    } else if (held) {
        int w = g_sel_weapon;
        if (w >= 0 && w < u.weapon_count && w < 32) {
            // The sound plays only on the press. The weapon's bit is set whether or not it is
            // ready.
            if (!g_fire_was && !player_starting() && !weapon_ready(w)) {
                sfx_play(g_sfx, 329, 0.8f, 0.0f);
            }
            mask = 1u << w;
        }
    } else if (g_fire_was) {
        // Release steps the chain in group fire mode too, since g_fire_was does not record the
        // mode.
        chain_advance();
    }
    g_fire_was = held;
    // The group keys are added after g_fire_was is stored, so using them neither plays the
    // not-ready sound nor steps the chain.
    mask |= fire_group_keys(ks);
    static const char *const groups[3] = {"weapon_fire_group_1", "weapon_fire_group_2", "weapon_fire_group_3"};
    for (int g = 0; g < 3; g++) {
        if (im_held(groups[g], ks)) {
            mask |= group_mask(g);
        }
    }
    return mask;
}

// ---------------------------------------------------------------------------
// Test aim and the input block

static void eye_point(float out[3], int *ok)
{
    *ok = 0;
    // Prefers the head point of g_plpit and falls back to that of g_pl. If both fail, *ok stays 0
    // and the caller must supply its own point.
    if (g_plpit_ok && !env_set("KZ7_EYE_FULL") && mech3d_head_point(&g_plpit, out) == 0) {
        *ok = 1;
    } else if (mech3d_head_point(&g_pl, out) == 0) {
        *ok = 1;
    }
}

// KZ7_TEST_AIM "unit,distance,height": the player placed before the unit, aiming at it.
static void test_aim(void)
{
    const char *v = getenv("KZ7_TEST_AIM");
    if (!v) {
        return;
    }
    int unit = -1;
    float dist = 10000.0f, height = 0.0f;
    // Fields that are missing keep their defaults, so "3" alone aims at unit 3 from 10000 away.
    sscanf(v, "%d,%f,%f", &unit, &dist, &height);
    if (!unit_exists(unit) || unit >= g_actor_count) {
        return;
    }
    const world3d_actor &a = g_actors[unit];
    if (!g_aim_placed) {
        g_aim_placed = 1;
        g_pl.origin[0] = a.repr.origin[0];
        // The player stands dist short of the unit along z and faces +z: a unit at z 50000 with
        // dist 10000 puts the player at 40000. A negative distance puts the player on the far
        // side, which is why the heading below becomes 180.
        g_pl.origin[2] = sat_int(a.repr.origin[2] - static_cast<double>(dist));
    }
    g_pl.twist = 0.0f;
    g_pl.heading = dist > 0.0f ? 0.0f : 180.0f;
    float x = static_cast<float>(g_pl.origin[0]), z = static_cast<float>(g_pl.origin[2]);
    float ty;
    // A height below -100000 is a switch, not an offset: the aim point is then the ground at the
    // target spot.
    if (height < -100000.0f) {
        ty = msim_ground(&g_sim, x, z + dist, 1e6f);
    } else {
        float draw = g_sim.draw_offset ? msim_draw_y(&g_sim, unit) : 500.0f;
        ty = g_sim.units[unit].jet_y + draw + height;
    }
    float eye[3];
    int ok = 0;
    eye_point(eye, &ok);
    if (!ok) {
        eye[0] = x;
        eye[1] = g_sim.player_unit.jet_y + player_step_height();
        eye[2] = z;
    }
    float dx = static_cast<float>(a.repr.origin[0]) - eye[0], dz = static_cast<float>(a.repr.origin[2]) - eye[2];
    // The pitch is the elevation over the ground distance from the eye: 1000 up at 1000 away is 45
    // degrees.
    g_pitch = sim_atan2f(ty - eye[1], std::sqrt(dx * dx + dz * dz)) * DEG;
}

void weapons_frame(const bool *ks, float dt, float ticks)
{
    (void)dt;
    (void)ticks;
    if (!g_sim_ok) {
        return;
    }
    combat_unit &u = g_sim.player_unit;
    // The player's position and facing are written before the calls below that work on g_sim, so
    // they see this frame's values.
    g_sim.player[0] = static_cast<float>(g_pl.origin[0]);
    g_sim.player[1] = 0.0f;
    g_sim.player[2] = static_cast<float>(g_pl.origin[2]);
    g_sim.player_facing = g_pl.heading;
    float dist = 0.0f;
    g_pl_target = msim_aim_target(&g_sim, g_pl.heading + g_pl.twist, 15.0f, &dist);
    g_sim.player_target = g_pl_target;
    press_controls(ks);
    int scripted = g_auto_on && g_auto_fire;
    uint32_t mask = fire_mask(ks, scripted);
    g_sim.trigger_mask = scripted ? 0u : mask;
    g_sim.fire_held = mask != 0 || scripted;
    // fire_mask has already run by now, so its press and release tracking stays current even
    // though the start-up suppresses the shot.
    if (player_starting()) {
        g_sim.trigger_mask = 0;
        g_sim.fire_held = 0;
        u.trigger_mask = 0;
    } else if (!g_sim.fire_held) {
        u.trigger_mask = 0;
    } else if (scripted) {
        // Scripted fire alternates between all weapons and none on successive frames, so the
        // trigger is released and pulled again instead of held.
        g_auto_tog = !g_auto_tog;
        u.trigger_mask = g_auto_tog ? 0xffffffffu : 0u;
    } else {
        u.trigger_mask = mask;
    }
    g_sim.player_weapon = g_sel_weapon;
    // The player's shots follow the torso, with or without a target.
    g_sim.aim_mode = 1;
    // Must come before the torso values and the eye point below, because it may change the
    // player's position, heading, twist and pitch.
    test_aim();
    g_sim.torso_yaw = g_pl.heading + g_pl.twist;
    g_sim.torso_pitch = g_pitch;
    g_sim.torso_twist = g_pl.twist;
    g_sim.cockpit_in_use = g_camode == 0 && !env_set("KZ7_HULL_FULL");
    int ok = 0;
    eye_point(g_sim.player_eye, &ok);
    g_sim.player_eye_set = ok;
    // One number holds both kinds of selection: unit 3 is 3, thing 7 is -1007, and nothing is -1.
    // Thing 0 gives -1000, so it cannot be confused with nothing.
    g_sim.player_selected = g_tgt_sel >= 0 ? g_tgt_sel : g_tgt_thing >= 0 ? -1000 - g_tgt_thing : -1;
    g_sim.voice_busy = voice_busy();
}
