// glview_events -- the events phase: quit, gamepads, menu and pause routing, the mouse, the key commands, the end-by-key rules and the fixed keys.
#include "glview.h"
#include "glview_internal.h"

#include "combat.h"
#include "msim.h"
#include "prj.h"
#include "rb_gpu.h"
#include "sfx.h"
#include "sim.h"
#include "wincompat.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// State the key commands change besides the loop's own

int g_htal;          // the HTAL display is shown
// Follows g_radar_mode: NEXT_RADAR_MODE sets it to 1 in mode 2 and to 0 in the others.
int g_radar_big;     // the large radar
int g_tgtdisp_off;   // the target display is off (mode 0)
// Saved only when ORDINANCE_VIEW is entered from another mode, so that key never stores mode 3
// here.
int g_cam_prev;      // the camera mode the missile camera returns to
float g_cam_zoom = 1.0f;  // zoom of the external, missile and ejection cameras
int g_reset_tilt_eye;     // one-frame request to reset the orbit tilt
static int g_drag;        // mouse button 1 is held over the viewer
// -1 means not read yet. The first G press that reaches fixed_keys fills it in, and events_reset
// makes it be read again.
static int g_debug_keys = -1;  // KZ7_DEBUG_KEYS, read once

// Control, Shift, Alt and GUI keys of either side and Caps Lock: they neither unpause nor end a mission.
static int modifier_key(SDL_Keycode k)
{
    return k == SDLK_LCTRL || k == SDLK_RCTRL || k == SDLK_LSHIFT || k == SDLK_RSHIFT || k == SDLK_LALT ||
           k == SDLK_RALT || k == SDLK_LGUI || k == SDLK_RGUI || k == SDLK_CAPSLOCK;
}

static void click_sound(int id)
{
    if (g_sfx) {
        sfx_play(g_sfx, id, 0.8f, 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Mouse

void mouse_motion(float dx, float dy)
{
    // While the player pilots a mech the movement is control input and leaves the viewer's camera
    // alone. Otherwise it turns the camera, but only during a drag.
    if (g_world && g_pilot && g_pl_ok) {
        im_mouse_motion(dx, dy);
        return;
    }
    if (!g_drag) {
        return;
    }
    auto clamp = [](float v, float lim) { return v < -lim ? -lim : v > lim ? lim : v; };
    if (g_view.first_person) {
        g_view.heading += 0.25f * dx;
        // Moving the mouse up gives a negative dy and raises the pitch. From 88, a dy of -20 would
        // give 93 and is held at 89.
        g_view.eye_pitch = clamp(g_view.eye_pitch - 0.25f * dy, 89.0f);
    } else {
        g_view.yaw -= 0.4f * dx;
        g_view.pitch = clamp(g_view.pitch + 0.3f * dy, 85.0f);
    }
    g_drag = 1;
}

static void mouse_wheel(float y)
{
    // The steps multiply, so a zoom of 0 would never change; it starts from 3 instead, and one
    // step up then gives 2.7.
    if (g_view.zoom <= 0.0f) {
        g_view.zoom = 3.0f;
    }
    g_view.zoom *= static_cast<int>(y) > 0 ? 0.9f : 1.1f;
}

// ---------------------------------------------------------------------------
// Key commands: targets and nav points

static int act(const char *name, SDL_Keycode key, SDL_Keymod mod)
{
    // While g_im_ok is 0 no named action matches, and the key falls through to the code that
    // compares key values itself.
    return g_im_ok && im_action(name, static_cast<uint32_t>(key), static_cast<uint32_t>(mod));
}

// The nav point stays only when the previous selection value (unit x 65,536 + thing) was -1.
static void clear_nav_after(int prev_sel, int prev_thing)
{
    // No selection (-1 and -1) gives -65,537 and clears the nav point. Unit 0 with thing -1 gives
    // exactly -1 and keeps it.
    if (prev_sel * 65536 + prev_thing != -1) {
        g_nav_sel = -1;
    }
}

// Entries number the units first and the things after them: with 10 units, entry 12 is thing 2. At
// most one of the two selections is set, and -1 clears both. player_target knows units only, so it
// is -1 for a thing.
static void pick_entry(int entry)
{
    int units = g_sim.unit_count;
    g_tgt_sel = entry >= 0 && entry < units ? entry : -1;
    g_tgt_thing = entry >= units ? entry - units : -1;
    g_sim.player_target = g_tgt_sel;
}

static void target_step(int step, int side)
{
    // The old selection must be read before pick_entry overwrites it, as clear_nav_after judges by
    // the old values.
    int prev_sel = g_tgt_sel, prev_thing = g_tgt_thing;
    int out[1];
    int n = target_walk(step, side, out, 1);
    // When the walk finds nothing, the present selection is dropped.
    pick_entry(n > 0 ? out[0] : -1);
    g_tgt_any = 0;
    clear_nav_after(prev_sel, prev_thing);
}

static void target_nearest(void)
{
    static int list[512];
    int n = target_walk(0, 1, list, 512);
    int best = -1;
    float best_d = 0.0f;
    for (int i = 0; i < n; i++) {
        float d = 0.0f;
        int units = g_sim.unit_count;
        int ok = list[i] < units ? unit_targetable(list[i], 1, &d) : thing_targetable(list[i] - units, &d);
        // The number decides which test applies and supplies the distance. Entries that fail are
        // skipped, and of two equally near ones the earlier in the list stays.
        if (ok && (best < 0 || d < best_d)) {
            best = list[i];
            best_d = d;
        }
    }
    // With nothing within range the old target and nav point stay, unlike target_step, which
    // clears the target when it finds none.
    if (best >= 0 && best_d <= 175000.0f) {
        int prev_sel = g_tgt_sel, prev_thing = g_tgt_thing;
        pick_entry(best);
        clear_nav_after(prev_sel, prev_thing);
    }
}

static int target_keys(SDL_Keycode key, SDL_Keymod mod)
{
    if (act("NEXT_TARGET", key, mod) || act("PREV_TARGET", key, mod)) {
        // The action is asked for again to get the direction; a key bound to both steps forward.
        target_step(act("NEXT_TARGET", key, mod) ? 1 : -1, -1);
    } else if (act("TARGET_FRIENDLY", key, mod)) {
        target_step(1, 0);
    } else if (act("TARGET_NEAREST_ENEMY", key, mod)) {
        target_nearest();
    } else if (act("TARGET_AT_RETICLE", key, mod)) {
        int prev_sel = g_tgt_sel, prev_thing = g_tgt_thing;
        target_at_reticle();
        // The nav point is given up only if aiming really changed the selection.
        if (g_tgt_sel != prev_sel || g_tgt_thing != prev_thing) {
            g_nav_sel = -1;
        }
    } else if (act("RESET_TARGETTING", key, mod)) {
        g_tgt_sel = g_tgt_thing = g_nav_sel = -1;
        g_sim.player_target = -1;
    } else if (act("NEXT_NAVPOINT", key, mod) || act("PREV_NAVPOINT", key, mod)) {
        // With no nav points the key does nothing but still counts as taken, so it goes no
        // further.
        if (g_sim.nav_count > 0) {
            int step = act("NEXT_NAVPOINT", key, mod) ? 1 : -1;
            // With no nav point selected both keys take a forward step from -1; after that they
            // differ. Selecting a nav point drops the target.
            g_nav_sel = g_nav_sel < 0 ? nav_step(-1, 1) : nav_step(g_nav_sel, step);
            g_tgt_sel = g_tgt_thing = -1;
            g_sim.player_target = -1;
            g_tgt_any = 0;
        }
    } else if (act("INSPECT_TARGET", key, mod)) {
        inspect_now();
    } else {
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Key commands: the player's mech

static void power_toggle(void)
{
    // Both the shutdown and the start-up action lead here, so the mech's present state decides
    // which one happens. mech_keys has already made sure that the player is piloting and not dead.
    combat_unit &p = g_sim.player_unit;
    if (!p.shutdown) {
        p.shutdown = 1;
        // Clears the setting so that it is not carried over to the restart.
        g_throttle = 0.0f;
        hud_message_v2("Shutting down", 14, 0);
        float pos[3] = {static_cast<float>(g_pl.origin[0]), p.jet_y, static_cast<float>(g_pl.origin[2])};
        snd_at(242, pos, 0, snd_cockpit());
    } else if (msim_player_restart(&g_sim)) {
        hud_message_v("Powering up...");
        // Milliseconds times 0.182, made negative: 5000 ms before startup_end gives -910.
        g_sim.power_up_countdown = (g_sim.startup_end - static_cast<float>(g_sim.now)) * -0.182f;
    }
}

// The modes exclude each other: 1 is light amplification, 2 is image enhancement, 0 is neither.
// Pressing the key of the active mode switches it off without a message.
static void vision_keys(int infrared)
{
    if (infrared) {
        if (g_vision == 1) {
            g_vision = 0;
        } else if (g_inst_lvl[0] <= 0) {
            // Mode 1 can be entered only while g_inst_lvl[0] is 0 or less. Above that, the
            // infrared key leaves the mode as it is, and in mode 2 it just shows that mode's
            // message again.
            g_vision = 1;
            click_sound(178);
            hud_message_v2("Light amplification engaged.", 77, 80);
        } else if (g_vision == 2) {
            hud_message_v2("Image enhancement engaged.", 76, 80);
        }
        return;
    }
    if (g_vision == 2) {
        g_vision = 0;
    } else {
        g_vision = 2;
        hud_message_v2("Image enhancement engaged.", 76, 80);
    }
}

static void self_destruct_key(void)
{
    combat_unit &p = g_sim.player_unit;
    // Needs a living mech that is running and past its start-up; otherwise the key is taken
    // without effect.
    if (p.dead || p.shutdown || !startup_over()) {
        return;
    }
    hud_message_v2("Self-destruct sequence initiated", 16, 0);
    p.dead = 1;
    g_sim.player_self_destruct = 1;
}

static void eject_key(void)
{
    combat_unit &p = g_sim.player_unit;
    if (p.dead) {
        return;
    }
    if (g_sim.airless) {
        hud_message_v2("Atmosphere hostile : ejection aborted", 63, 0);
    } else {
        p.ejected = 1;
        click_sound(197);
    }
    // Set on both paths, so a second press returns at the top.
    p.dead = 1;
}

static void sprx_key(void)
{
    if (!combat_has_sprx(&g_sim.player_unit)) {
        hud_message_v("Not equipped with SPRX.");
        return;
    }
    g_sprx = !g_sprx;
    // Chosen after the switch was flipped: 203 when it is now on, 202 when off. The message
    // appears only for on.
    click_sound(g_sprx ? 203 : 202);
    if (g_sprx) {
        hud_message_v2("SPRX engaged.", 61, 80);
    }
}

static int mech_keys(SDL_Keycode key, SDL_Keymod mod)
{
    combat_unit &p = g_sim.player_unit;
    // The first match in this chain wins. A matched action returns 1 even where its conditions
    // stop it from doing anything, so the same key does not go on to a later command. What matches
    // nothing here is offered to target_keys.
    if (act("SHUTDOWN_MECH", key, mod) || act("STARTUP_MECH", key, mod)) {
        if (g_pilot && !p.dead) {
            power_toggle();
        }
    } else if (player_key_command(key, mod)) {
        // TOGGLE_AUTOPILOT, with the player block's own rules
    } else if (act("INFRARED", key, mod) || act("ENHANCED_VISION", key, mod)) {
        if (g_pilot) {
            vision_keys(act("INFRARED", key, mod));
        }
    } else if (act("PAUSE_GAME", key, mod)) {
        g_paused = 1;
        // event_handle undoes both the flag and the sound pause at the next key that is not a
        // modifier.
        sfx_pause(g_sfx, 1);
    } else if (act("SELF_DESTRUCT", key, mod)) {
        self_destruct_key();
    } else if (act("EJECT", key, mod)) {
        eject_key();
    } else if (act("TOGGLE_AUTOEJECT", key, mod)) {
        if (!p.dead && startup_over()) {
            combat_set_auto_eject(!combat_auto_eject());
            hud_message_ex(combat_auto_eject() ? "Automatic ejection ON" : "Automatic ejection OFF", 364, 50);
        }
    } else if (act("ORDINANCE_VIEW", key, mod)) {
        if (follow_newest()) {
            // Pressing the key again in mode 3 must not save 3 as the mode to return to, nor reset
            // a zoom changed since.
            if (g_camode != 3) {
                g_cam_prev = g_camode;
                g_cam_zoom = 2.0f;
            }
            g_camode = 3;
        }
    } else if (act("TOGGLE_SPRX", key, mod)) {
        sprx_key();
    } else if (act("JETTISON_AMMO", key, mod)) {
        // Sound and message come only when the jettison reports success.
        if (combat_jettison(&p, g_sel_weapon)) {
            click_sound(179);
            hud_message_v("Ammo for current weapon jettisonned.");
        }
    } else if (act("OVERRIDE_SHUTDOWN", key, mod)) {
        combat_override(&p);
    } else {
        return target_keys(key, mod);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Key commands: displays, weapons, camera and throttle (mission mode)

static void cockpit_view(void)
{
    if (g_sim_ok && g_sim.player_unit.dead) {
        return;
    }
    // From the plain cockpit view the key goes to camera 1. From anywhere else, the satellite map
    // included, it returns to the cockpit with the eye centred and the zoom at 1.
    if (g_camode == 0 && g_cockpit && !g_satmap) {
        g_camode = 1;
        return;
    }
    if (g_satmap) {
        g_satmap = 0;
        click_sound(232);
    }
    g_cockpit = 1;
    g_camode = 0;
    g_eye_tilt = g_eye_pan = 0.0f;
    g_zoom = 1.0f;
}

static void radar_zoom(int in)
{
    if (g_satmap) {
        // Adding 4 modulo 5 is one step back without going negative: 0 becomes 4. Adding 3 modulo
        // 4 does the same below. Zooming in raises the map's index but lowers the radar's.
        g_sat_i = (g_sat_i + (in ? 1 : 4)) % 5;
    } else if (g_radar_mode > 0 && g_radar_mode < 3) {
        // Radar modes 1 and 2 keep separate zoom steps; mode 0 has none to change here.
        int &ri = g_radar_ri[g_radar_mode];
        ri = (ri + (in ? 3 : 1)) % 4;
    }
}

static void add_to_group(int group)
{
    // Weapon 5 is bit 32. The remainder keeps the shift below the width of the type.
    uint32_t bit = 1u << (static_cast<unsigned>(g_sel_weapon) % 32u);
    for (uint32_t &g : g_groups) {
        // Cleared from all groups first, so a weapon belongs to one group at a time.
        g &= ~bit;
    }
    g_groups[group] |= bit;
}

static int throttle_keys(SDL_Keycode key, SDL_Keymod mod)
{
    static const char *const PRESETS[10] = {"THROTTLE_STOP", "THROTTLE_2", "THROTTLE_3", "THROTTLE_4",
                                            "THROTTLE_5",    "THROTTLE_6", "THROTTLE_7", "THROTTLE_8",
                                            "THROTTLE_9",    "THROTTLE_FULL"};
    for (int i = 0; i < 10; i++) {
        if (act(PRESETS[i], key, mod)) {
            float t = msim_throttle_preset(i);
            // A preset has no direction of its own; g_reverse supplies the sign.
            g_throttle = g_reverse ? -t : t;
            return 1;
        }
    }
    if (act("REVERSE_DIRECTION", key, mod)) {
        // The sign and g_reverse change together, so presets pressed later keep the direction: 0.5
        // becomes -0.5.
        g_throttle = -g_throttle;
        g_reverse = !g_reverse;
        return 1;
    }
    return 0;
}

static int view_keys(SDL_Keycode key, SDL_Keymod mod)
{
    static const char *const VIEWS[3] = {"TOGGLE_REAR_VIEW", "TOGGLE_DOWN_VIEW", "TOGGLE_WEAPON_DISPLAY"};
    for (int i = 0; i < 3; i++) {
        if (act(VIEWS[i], key, mod)) {
            ui_click();
            // The three views share one slot, 0 for none. The key of the open view closes it, and
            // another view's key switches straight over.
            g_vport = g_vport == i + 1 ? 0 : i + 1;
            return 1;
        }
    }
    // The click is part of the condition: it sounds only after the action matched, and the command
    // runs only if ui_click returns nonzero.
    if (act("TOGGLE_HUD", key, mod) && ui_click()) {
        g_hud_off = !g_hud_off;
    } else if (act("TOGGLE_DAMAGE_DISPLAY", key, mod) && ui_click()) {
        g_dmg_off = !g_dmg_off;
    } else if (act("TOGGLE_HTAL", key, mod) && ui_click()) {
        g_htal = !g_htal;
    } else if (act("TOGGLE_TARGET_DISPLAY", key, mod) && ui_click()) {
        g_tgtdisp = (g_tgtdisp + 1) % 3;
        // Kept in step with the mode, which runs 0, 1, 2 and back to 0.
        g_tgtdisp_off = g_tgtdisp == 0;
    } else if (act("MFD_CYCLE", key, mod)) {
        mfd_cycle();
        ui_click();
    } else if (act("NEXT_RADAR_MODE", key, mod)) {
        // Under the satellite map the key is taken but the radar mode stays as it was.
        if (!g_satmap) {
            g_radar_mode = (g_radar_mode + 1) % 3;
            g_radar_big = g_radar_mode == 2;
        }
    } else if (act("RADAR_ZOOM_IN", key, mod) || act("RADAR_ZOOM_OUT", key, mod)) {
        radar_zoom(act("RADAR_ZOOM_IN", key, mod));
    } else if (act("RADAR_MAP_TOGGLE", key, mod)) {
        g_satmap = !g_satmap;
        if (g_satmap) {
            // Opening the map shows its message; closing it shows one only when that leads back to
            // camera 1. The sound plays both ways.
            hud_message_v2("Satellite link established.", 67, 0);
        } else if (g_camode == 1) {
            hud_message_v2("External camera engaged.", 66, 0);
        }
        click_sound(232);
    } else if (act("COCKPIT_VIEW", key, mod)) {
        cockpit_view();
    } else {
        return 0;
    }
    return 1;
}

static int mission_keys(SDL_Keycode key, SDL_Keymod mod)
{
    static const char *const GROUPS[3] = {"ADD_WEAPON_TO_GROUP_1", "ADD_WEAPON_TO_GROUP_2", "ADD_WEAPON_TO_GROUP_3"};
    for (int i = 0; i < 3; i++) {
        if (act(GROUPS[i], key, mod)) {
            add_to_group(i);
            return 1;
        }
    }
    if (act("TOGGLE_GROUP_FIRE", key, mod)) {
        g_group_fire = !g_group_fire;
        hud_message_v2(g_group_fire ? "Group fire engaged." : "Chain fire engaged.", g_group_fire ? 19 : 18, 80);
    } else if (act("NEXT_WEAPON_GROUP", key, mod)) {
        g_cur_group = (g_cur_group + 1) % 3;
    } else if (act("RESET_INPUTS", key, mod)) {
        // These are requests; no input or tilt is reset here.
        g_reset_inputs = 1;
        g_reset_tilt_eye = 1;
    } else if (act("FEET_TO_TORSO", key, mod)) {
        g_feet_to_torso = 1;
    } else {
        // Throttle keys are tried only when no view key matched, so for a key bound to both the
        // view wins.
        return view_keys(key, mod) || throttle_keys(key, mod);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Command-computer pages and the end of a mission by key

static int cc_page_keys(SDL_Keycode key, SDL_Keymod mod)
{
    static const struct {
        const char *name;
        int page;
    } PAGES[4] = {{"USER_MENU", 100}, {"ALL_PT_MENU", 0}, {"PT_2_MENU", 3}, {"PT_3_MENU", 4}};
    for (const auto &pg : PAGES) {
        if (!act(pg.name, key, mod)) {
            continue;
        }
        // With no page open, the key opens its own page directly. g_cc_from_root is cleared so
        // that the same key can close it again.
        if (g_cc_page < 0) {
            g_cc_page = pg.page;
            g_cc_from_root = 0;
        } else if (g_cc_page == 100) {
            // On the root page, 100, only USER_MENU closes it. The other page keys are taken and
            // change nothing.
            if (pg.page == 100) {
                g_cc_page = -1;
            }
        } else if (g_cc_from_root) {
            // On a page reached from the root only ALL_PT_MENU closes, whichever page is showing.
            if (pg.page == 0) {
                g_cc_page = -1;
            }
        } else if (g_cc_page == pg.page) {
            g_cc_page = -1;
        }
        return 1;
    }
    return 0;
}

// 1 when the key was taken by the end-of-mission rules.
static int end_keys(SDL_Keycode key, SDL_Keymod mod)
{
    // Once the end message is due, a key press ends the mission at once; modifiers are exempt. An
    // end_message_at of 0 means that no message is set.
    if (g_sim.end_message_at != 0 && g_sim.now >= g_sim.end_message_at && !g_sim.over && !modifier_key(key)) {
        msim_end_now(&g_sim);
        return 1;
    }
    if (act("EXIT_SIM", key, mod)) {
        // The key works in two stages: during the mission it ends the mission, and when that is
        // over it stops the main loop.
        if (g_sim.over) {
            g_running = 0;
        } else {
            msim_end_now(&g_sim);
        }
        return 1;
    }
    int ending = g_sim.ending && !g_sim.over;
    if (act("MAIN_MENU", key, mod)) {
        // While the mission is ending the menu stays shut, but the key is still taken.
        if (!ending) {
            mm_open();
        }
        return 1;
    }
    // Escape is swallowed during the ending, so it opens no menu. At other times it goes on to the
    // later rules.
    return ending && key == SDLK_ESCAPE;
}

// ---------------------------------------------------------------------------
// Fixed keys

static void fullscreen_toggle(void)
{
    if (!g_host_win) {
        return;
    }
    int full = (SDL_GetWindowFlags(g_host_win) & SDL_WINDOW_FULLSCREEN) != 0;
    if (!full) {
        // A null mode asks SDL for borderless desktop fullscreen. It is set before the switch so
        // that entering fullscreen uses it.
        SDL_SetWindowFullscreenMode(g_host_win, nullptr);
    }
    SDL_SetWindowFullscreen(g_host_win, !full);
}

// The viewer's lists: the first 15 mech records of the archive's mech table and its first 16 mission
// scenes, the default mission first; the index of what is shown (-1: something outside the list).
static char g_vw_records[15][17];
static char g_vw_missions[16][5];
// From an index of -1, viewer_next goes to entry 0.
static int g_vw_record_n, g_vw_mission_n, g_vw_record_i = -1, g_vw_mission_i = -1;

// Searches a flat array of fixed-width names, stride bytes apart, ignoring case. A null name or an
// empty list gives -1.
static int list_index(const char *name, const char *list, size_t stride, int n)
{
    for (int i = 0; name && i < n; i++) {
        if (kz7_stricmp(name, list + i * stride) == 0) {
            return i;
        }
    }
    return -1;
}

void viewer_lists(prj_archive *a, const char *default_mission)
{
    char loadouts[15][17];
    // msim_mech_list also fills in loadouts, which are not used here.
    g_vw_record_n = msim_mech_list(a, g_vw_records, loadouts, 15);
    g_vw_mission_n = 0;
    // Mission codes have four characters; a default of another length is left out.
    if (default_mission && strlen(default_mission) == 4) {
        snprintf(g_vw_missions[g_vw_mission_n++], 5, "%s", default_mission);
    }
    // Mission scenes are the BWD records "<code>SCN1".
    int bwd = prj_find_type(a, "BWD");
    for (int i = 0; i < prj_symbol_count(a, bwd) && g_vw_mission_n < 16; i++) {
        const char *name = prj_symbol_name(a, bwd, i);
        // "ABCDSCN1" passes and yields the code "ABCD"; the length test also makes name + 4 valid
        // to read.
        if (!name || strlen(name) != 8 || kz7_stricmp(name + 4, "SCN1") != 0) {
            continue;
        }
        char code[5];
        snprintf(code, sizeof code, "%.4s", name);
        // Keeps the default mission, already in front, from being listed twice.
        if (list_index(code, g_vw_missions[0], sizeof g_vw_missions[0], g_vw_mission_n) < 0) {
            snprintf(g_vw_missions[g_vw_mission_n++], 5, "%s", code);
        }
    }
    // Looked up after both lists are filled, so that stepping starts from what is shown now.
    g_vw_record_i = list_index(g_record, g_vw_records[0], sizeof g_vw_records[0], g_vw_record_n);
    g_vw_mission_i = list_index(g_mission, g_vw_missions[0], sizeof g_vw_missions[0], g_vw_mission_n);
}

// The next entry of a viewer list (wrapping) is shown: it becomes *shown and the viewer reloads.
static void viewer_next(int *i, int n, const char *list, size_t stride, const char **shown)
{
    // An empty list changes nothing. In a list of 15, index 14 wraps to 0. The name handed out
    // points into the list, so it changes if viewer_lists fills the list anew.
    if (n > 0) {
        *i = (*i + 1) % n;
        *shown = list + static_cast<size_t>(*i) * stride;
        g_reload = 1;
    }
}

static int viewer_keys(SDL_Keycode key)
{
    switch (key) {
    case SDLK_TAB:
        viewer_next(&g_vw_record_i, g_vw_record_n, g_vw_records[0], sizeof g_vw_records[0], &g_record);
        return 1;
    case SDLK_N:
        viewer_next(&g_vw_mission_i, g_vw_mission_n, g_vw_missions[0], sizeof g_vw_missions[0], &g_mission);
        return 1;
    // Camouflage and clan ask for a reload like the lists above; the switches below only flip a
    // flag.
    case SDLK_C: g_camo = (g_camo + 1) % 8; g_reload = 1; return 1;
    case SDLK_I: g_clan = (g_clan + 1) % 6; g_reload = 1; return 1;
    case SDLK_SPACE: g_viewer_anim_on = !g_viewer_anim_on; return 1;
    case SDLK_B: g_viewer_linear = !g_viewer_linear; return 1;
    case SDLK_P: g_patrol = !g_patrol; return 1;
    case SDLK_F: fullscreen_toggle(); return 1;
    case SDLK_M: viewer_toggle_aa(); return 1;
    default: return 0;
    }
}

static void fixed_keys(SDL_Keycode key, SDL_Keymod mod)
{
    if (key == SDLK_ESCAPE && (!g_world || !g_sim_ok)) {
        g_running = 0;
    } else if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (mod & SDL_KMOD_ALT)) {
        fullscreen_toggle();
    } else if (key == SDLK_G && !(mod & (SDL_KMOD_CTRL | SDL_KMOD_ALT))) {
        // Plain G is taken even when the debug keys are off, so it never reaches viewer_keys.
        if (g_debug_keys < 0) {
            const char *v = getenv("KZ7_DEBUG_KEYS");
            g_debug_keys = v ? atoi(v) : 0;
        }
        if (g_debug_keys > 0) {
            g_pilot = !g_pilot;
            if (g_host_win) {
                // The pointer is captured while piloting and released otherwise.
                SDL_SetWindowRelativeMouseMode(g_host_win, g_pilot != 0);
            }
        }
    } else if (!g_world) {
        viewer_keys(key);
    }
}

// ---------------------------------------------------------------------------
// Dispatch

// The actions that work everywhere: the objectives display and the zoom reset.
static int anywhere_keys(SDL_Keycode key, SDL_Keymod mod)
{
    if (act("DISPLAY_OBJECTIVES", key, mod)) {
        g_show_objectives = !g_show_objectives;
    } else if (act("COCKPIT_RESET_ZOOM", key, mod)) {
        g_zoom = 1.0f;
    } else {
        return 0;
    }
    return 1;
}

static void key_press(SDL_Keycode key, SDL_Keymod mod)
{
    if (!g_world || !g_sim_ok) {
        // The viewer, or a mission without a simulation.
        if (key == SDLK_ESCAPE || act("EXIT_SIM", key, mod)) {
            g_running = 0;
        } else if (!anywhere_keys(key, mod) && !(g_world && mission_keys(key, mod))) {
            // Reached when neither the actions valid everywhere nor, with a world loaded, the
            // mission keys took the key.
            fixed_keys(key, mod);
        }
        return;
    }
    // Comes before the bindings, so an open page gets the digits even if they are bound to other
    // commands.
    if (g_cc_page >= 0 && (key == SDLK_ESCAPE || (key >= SDLK_0 && key <= SDLK_9))) {
        cc_key(static_cast<uint32_t>(key)); // the open command-computer page takes them
        return;
    }
    if (cc_page_keys(key, mod) || end_keys(key, mod)) {
        return;
    }
    // Without bindings MAIN_MENU cannot match, so Escape opens the menu here, except while the
    // mission is ending.
    if (!g_im_ok && key == SDLK_ESCAPE) {
        if (!g_sim.ending) {
            mm_open();
        }
        return;
    }
    // The order sets the priority when a key is bound twice: the first handler that returns 1
    // stops the rest.
    if (!anywhere_keys(key, mod) && !mech_keys(key, mod) && !mission_keys(key, mod)) {
        fixed_keys(key, mod);
    }
}

static int pad_bound(void)
{
    for (int i = 0; i < g_im.nbind; i++) {
        for (int j = 0; j < g_im.bind[i].n; j++) {
            if (g_im.bind[i].e[j].kind == IM_GAMEPAD) {
                return 1;
            }
        }
    }
    return 0;
}

static void pad_event(const SDL_Event *ev)
{
    // Gamepads coming or going matter only if at least one binding uses a gamepad.
    if (!g_im_ok || !pad_bound()) {
        return;
    }
    pad_hotplug(ev->type == SDL_EVENT_GAMEPAD_REMOVED, ev->gdevice.which);
}

void event_handle(const SDL_Event *ev)
{
    if (ev->type == SDL_EVENT_QUIT) {
        g_running = 0;
        return;
    }
    // Handled before the menu and pause test, so a gamepad can be connected or removed in either
    // state.
    if (ev->type == SDL_EVENT_GAMEPAD_ADDED || ev->type == SDL_EVENT_GAMEPAD_REMOVED) {
        pad_event(ev);
        return;
    }
    if (g_mm_depth > 0 || g_paused) {
        if (ev->type == SDL_EVENT_KEY_DOWN) {
            if (g_mm_depth > 0) {
                // An open menu gets the key even when the game is paused, so the pause is not
                // lifted by it.
                mm_key(ev->key.key, ev->key.mod);
            } else if (!modifier_key(ev->key.key)) {
                // The key that ends the pause is used up and triggers no command.
                g_paused = 0;
                sfx_pause(g_sfx, 0);
            }
        } else if (ev->type == SDL_EVENT_MOUSE_BUTTON_UP && ev->button.button == SDL_BUTTON_LEFT) {
            // A release must be noticed here too, or the drag would still be on after the menu or
            // pause ends.
            g_drag = 0;
        }
        return;
    }
    switch (ev->type) {
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
        if (ev->button.button == SDL_BUTTON_LEFT) {
            g_drag = ev->type == SDL_EVENT_MOUSE_BUTTON_DOWN;
        }
        break;
    case SDL_EVENT_MOUSE_MOTION: mouse_motion(ev->motion.xrel, ev->motion.yrel); break;
    case SDL_EVENT_MOUSE_WHEEL: mouse_wheel(ev->wheel.y); break;
    case SDL_EVENT_KEY_DOWN: key_press(ev->key.key, ev->key.mod); break;
    default: break;
    }
}

// Restores the starting values of this state. The viewer's lists and their indices are left alone;
// viewer_lists sets those.
void events_reset(void)
{
    g_htal = g_radar_big = g_tgtdisp_off = g_cam_prev = g_reset_tilt_eye = 0;
    g_cam_zoom = 1.0f;
    g_drag = 0;
    g_debug_keys = -1;
}
