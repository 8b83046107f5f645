// glview_move -- the player's movement: drive, ground and unit contacts in bounded sub-steps, jump jets, landing with its jolt, movement sounds and the walk trace.
#include "glview.h"
#include "glview_internal.h"

#include "combat.h"
#include "mech3d.h"
#include "msim.h"
#include "prj.h"
#include "sfx.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// Movement state

float g_pl_across;              // sideways speed, cm/s, positive to the right
float g_spd_srv, g_thr_srv;     // the drive's speed and throttle servos
int g_pl_free;                  // free flight this frame
int g_pl_jet_fire;              // the jets fire this frame
float g_pl_dy_frame;            // this frame's vertical displacement from jets or gravity, cm
int g_pl_contact = -2;          // last unit contact, -2 none, -(index) - 3 set down at that unit
static float g_pl_frac[2];      // x, z left over when the position was rounded
static float g_pl_free_h = 1e9f; // heading at the last free-flight frame
float g_jet_vx, g_jet_vz; // cm/s
static int g_pl_contact_hold;
static float g_pl_contact_acc;
static float g_pl_dt;
static float g_pl_dy_done;
static int g_pl_imp3, g_pl_land3;
static float g_pl_vy3;
static float g_prev_fuel;
static int g_bldc_id = -2;      // the unit contact sound, -2 not looked up, -1 missing
static int32_t g_walk_trace_at = -100000, g_walkblk_at = -100000;
static int g_walk_traced;
static std::vector<std::array<float, 6>> g_wt_box; // walk trace: the parts' boxes
static const mech3d_part *g_wt_box_of;             // the parts they were computed for

// 1/30 s less a rounding margin: the sub-step accumulator runs a step from here.
constexpr float MOVE_STEP = 1.0f / 30.0f;
constexpr float MOVE_STEP_DUE = 0.033323336f;
// Sub-steps of one frame: a stalled frame runs half a second of them, then the rest of its time at once.
constexpr int MOVE_MAX_SUBSTEPS = 15;
constexpr float DEG2RAD = 0.017453292f;

void move_reset(void)
{
    g_pl_across = g_spd_srv = g_thr_srv = 0.0f;
    g_pl_free = g_pl_jet_fire = 0;
    g_pl_dy_frame = 0.0f;
    g_pl_contact = -2;
    g_pl_frac[0] = g_pl_frac[1] = 0.0f;
    g_pl_free_h = 1e9f;
    g_jet_vx = g_jet_vz = 0.0f;
    g_pl_contact_hold = 0;
    g_pl_contact_acc = g_pl_dt = g_pl_dy_done = g_pl_vy3 = 0.0f;
    g_pl_imp3 = g_pl_land3 = 0;
    g_prev_fuel = 0.0f;
    g_bldc_id = -2;
    g_walk_trace_at = g_walkblk_at = -100000;
    g_walk_traced = 0;
    g_wt_box.clear();
    g_wt_box_of = nullptr;
}

int pl_move_tests(void)
{
    if (!g_sim_ok) {
        return 1;
    }
    const combat_unit &u = g_sim.player_unit;
    if (u.dead) {
        return 1;
    }
    if (u.shutdown) {
        return 0;
    }
    return !player_starting();
}

// Volume of a contact at speed v (cm per tick): full above 23.02, silent at 0.5 or less.
float move_contact_volume(float v)
{
    if (v > 23.02f) {
        return 1.0f;
    }
    int level = static_cast<int>(v * 0.04344f * 200.0f);
    level = level < 126 ? level : 126;
    // 126 steps of 0.008 would pass full volume just below 23.02: the top step is full.
    float vol = static_cast<float>(level < 0 ? 0 : level) * 0.008f;
    return vol < 1.0f ? vol : 1.0f;
}

static int bldc_sound(void)
{
    if (g_bldc_id == -2) {
        g_bldc_id = -1;
        int type = g_models ? prj_find_type(g_models, "SNDS") : -1;
        if (type >= 0) {
            int id = prj_find_id(g_models, type, "MECBLDC1");
            g_bldc_id = id > 0 ? id : -1;
        }
    }
    return g_bldc_id;
}

// Rounds a target to whole centimetres, carrying the fractions to the next move.
static void place(float x, float z)
{
    float rx = sim_roundf(x), rz = sim_roundf(z);
    g_pl_frac[0] = x - rx;
    g_pl_frac[1] = z - rz;
    g_pl.origin[0] = sat_int(rx);
    g_pl.origin[2] = sat_int(rz);
}

// A unit contact of the move from a to b: 1 when one was met (the position and speeds are set).
static int unit_contact(const float a[3], const float b[3], float sh, float ch)
{
    combat_unit &u = g_sim.player_unit;
    const float H = player_step_height();
    float n[3], P[3], d = 0.0f, ov[3] = {0, 0, 0};
    int other = msim_unit_contact(&g_sim, -1, a, b, n, P, &d, ov);
    int push_out = 0;
    if (other == -2 && g_pl_contact <= -3) {
        int was = -g_pl_contact - 3;
        if (msim_unit_inside(&g_sim, -1, was, b, n, P, &d, ov)) {
            other = was;
            push_out = 1;
        }
    }
    if (other < 0) {
        g_pl_contact = -2;
        return 0;
    }
    const float *pv = g_sim.player_move;
    float Z = msim_contact_retest(&g_sim, b, P, d) ? 2.0f : 1.0f;
    // The approach speed along the normal and the 3D length of the relative velocity, both per tick.
    float rx = pv[0] - ov[0], ry = pv[1] - ov[1], rz = pv[2] - ov[2];
    float rel = -(rx * n[0] + ry * n[1] + rz * n[2]);
    rel = rel > 0.0f ? rel : 0.0f;
    float s = msim_dos_len(rx, ry, rz);
    if (s >= 1.0f) {
        Z *= s;
    }
    float to[3] = {P[0] + n[0] * d, P[1] + n[1] * d, P[2] + n[2] * d};
    float ground = msim_ground(&g_sim, to[0], to[2], to[1]);
    float top = P[1] + n[1] * d - H;
    if (n[1] > 0.70710677f && top - ground < 1000.0f && top - ground > -10000.0f) {
        g_pl.origin[0] = sat_int(sim_roundf(to[0]));
        g_pl.origin[2] = sat_int(sim_roundf(to[2]));
        u.jet_vy = 0.0f;
        g_pl_contact = -other - 3;
        u.jet_y = u.ground_y = ground;
        g_pl_speed = (sh * n[0] + ch * n[2]) * Z * 182.0f;
        return 1;
    }
    if (g_sim.collision_damage && g_sim.units) {
        combat_collision_unit(&u, rel, n, g_pl.heading + g_pl.twist, g_sim.units[other].tons, &g_sim.rng);
    }
    if (other != g_pl_contact && g_sfx && rel > 0.5f && bldc_sound() > 0) {
        sfx_play(g_sfx, g_bldc_id, move_contact_volume(rel), 0.0f);
    }
    g_pl_contact = other;
    int airborne = u.jet_y - u.ground_y > 1.0f;
    float dd = airborne || push_out ? d + 1.0f : d;
    float out[3] = {P[0] + n[0] * dd, P[1] + n[1] * dd, P[2] + n[2] * dd};
    place(out[0], out[2]);
    u.jet_y = out[1] - H;
    float g = msim_ground(&g_sim, out[0], out[2], out[1]);
    u.jet_y = u.jet_y < g ? g : u.jet_y;
    u.jet_vy = u.jet_y - g > 1.0f ? n[1] * Z : 0.0f;
    g_pl_speed = (sh * n[0] + ch * n[2]) * Z * 182.0f;
    g_pl_across = push_out ? 0.0f : (ch * n[0] - sh * n[2]) * Z * 182.0f;
    return 1;
}

// The walk trace's boxes of the scene model's parts (from each part's first object, placed), computed once
// for a world; a part without vertices keeps the empty box +1e30..-1e30.
static void wt_boxes(void)
{
    const mech3d_repr *w = g_sim.world_parts;
    const int n = w && w->parts ? w->part_count : 0;
    if (g_wt_box_of == (n ? w->parts : nullptr) && static_cast<int>(g_wt_box.size()) == n) {
        return;
    }
    g_wt_box.assign(static_cast<size_t>(n), std::array<float, 6>{});
    for (int i = 0; i < n; i++) {
        float lo[3], hi[3];
        part_box(&w->parts[i], lo, hi);
        g_wt_box[static_cast<size_t>(i)] = {lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]};
    }
    g_wt_box_of = n ? w->parts : nullptr;
}

// One part of the collision world as the walk trace prints it: index, name, block record, class and box.
static void wt_part(const msim_cobj &o)
{
    wt_boxes();
    const mech3d_part &p = g_sim.world_parts->parts[o.part];
    float box[6], sph[4];
    if (o.part >= 0 && o.part < static_cast<int>(g_wt_box.size())) {
        memcpy(box, g_wt_box[static_cast<size_t>(o.part)].data(), sizeof box);
    } else if (!cobj_now(&g_sim, &o, box, sph)) {
        memcpy(box, o.box, sizeof box);
    }
    fprintf(stderr, " part %d '%s' rec %s coll %d box %.0f..%.0f,%.0f..%.0f,%.0f..%.0f", o.part, p.name, p.source,
            o.kind, box[0], box[1], box[2], box[3], box[4], box[5]);
}

// What the mech stands on or in at (x, z) with its feet at height y: the parts not hidden whose box holds
// (x, z), by collision class, each followed by its part line.
static void wt_on(float x, float z, float y)
{
    const msim_terrain *t = g_sim.terrain;
    if (!t || !g_sim.world_parts || !g_sim.world_parts->parts) {
        return;
    }
    wt_boxes();
    const float H = player_step_height();
    for (int k = 0; k < t->cobj_count; k++) {
        const msim_cobj &o = t->cobjs[k];
        if (o.part < 0 || o.part >= static_cast<int>(g_wt_box.size()) ||
            g_sim.world_parts->parts[o.part].hidden) {
            continue;
        }
        const std::array<float, 6> &b = g_wt_box[static_cast<size_t>(o.part)];
        if (!(x >= b[0] && x <= b[1] && z >= b[4] && z <= b[5])) {
            continue;
        }
        if (o.kind == 0) {
            if (std::fabs(y - b[3]) <= 60.0f) {
                fprintf(stderr, " on0");
                wt_part(o);
            }
            if (y + H >= b[2] && y + H <= b[3] - 60.0f) {
                fprintf(stderr, " inside0");
                wt_part(o);
            }
        } else if (o.kind == 5) {
            if (b[1] - b[0] < 50000.0f && b[5] - b[4] < 50000.0f && y >= b[2] && y <= b[2] + 50.0f) {
                fprintf(stderr, " on5 %d '%s'", o.part, g_sim.world_parts->parts[o.part].name);
                wt_part(o);
            }
        } else if (o.kind == 1 || o.kind == 2 || o.kind == 7) {
            if (o.kind == 1 || (y + H > b[2] && y < b[3] - 60.0f)) {
                fprintf(stderr, " inside%d", o.kind);
                wt_part(o);
            }
        }
    }
}

// The class-1 parts whose box holds (x, z).
static void wt_walls_at(float x, float z)
{
    const msim_terrain *t = g_sim.terrain;
    for (int k = 0; t && g_sim.world_parts && k < t->cobj_count; k++) {
        const msim_cobj &o = t->cobjs[k];
        float box[6], sph[4];
        if (o.kind == 1 && cobj_now(&g_sim, &o, box, sph) && x >= box[0] && x <= box[1] && z >= box[4] &&
            z <= box[5]) {
            wt_part(o);
        }
    }
}

// " solid": the parts of class 0, 2 or 7 near the move without which the step would pass. Each is taken out
// of the segment tests for one trial (a sphere of radius 0 meets nothing) and put back at once.
static int wt_solids(float x, float z, float x1, float z1, float y, float H, float R)
{
    msim_terrain *t = g_sim.terrain;
    int found = 0;
    const float lo_x = std::fmin(x, x1) - R, hi_x = std::fmax(x, x1) + R;
    const float lo_z = std::fmin(z, z1) - R, hi_z = std::fmax(z, z1) + R;
    for (int k = 0; t && g_sim.world_parts && k < t->cobj_count; k++) {
        msim_cobj &o = t->cobjs[k];
        float box[6], sph[4];
        if ((o.kind != 0 && o.kind != 2 && o.kind != 7) || !cobj_now(&g_sim, &o, box, sph) || box[1] < lo_x ||
            box[0] > hi_x || box[5] < lo_z || box[4] > hi_z) {
            continue;
        }
        const float radius = o.radius, local_radius = o.local_radius;
        o.radius = o.local_radius = 0.0f;
        int passes = msim_can_step_hr(&g_sim, x, z, x1, z1, y, H, R);
        o.radius = radius;
        o.local_radius = local_radius;
        if (passes) {
            if (!found) {
                fprintf(stderr, " solid");
            }
            found = 1;
            wt_part(o);
        }
    }
    return found;
}

int walk_steep(const float n[3], float rise, float H, float mx, float mz)
{
    return n[1] < 0.70710677f && rise > H && mx * n[0] + mz * n[2] < 0.0f;
}

// The blocked move ran from (x, z) toward (x1, z1), the target before the slide.
static void walk_block_trace(float x, float z, float x1, float z1)
{
    if (!env_set("KZ7_WALK_TRACE") || g_sim.now - g_walkblk_at < 500) {
        return;
    }
    g_walkblk_at = g_sim.now;
    const combat_unit &u = g_sim.player_unit;
    const float H = player_step_height(), R = g_sim.player_radius;
    fprintf(stderr, "walkblk %.2f at %.0f,%.0f y %.0f ground %.0f H %.0f R %.0f:", g_sim.now / 1000.0, x, z, u.jet_y,
            u.ground_y, H, R);
    int found = 0;
    if (!msim_can_step_hr(&g_sim, x, z, x1, z1, u.jet_y, H, R)) {
        mech3d_part *what = msim_block_what();
        float n[3];
        msim_block_normal(n);
        fprintf(stderr, " hit '%s' n %.2f,%.2f,%.2f", what ? what->name : "?", n[0], n[1], n[2]);
        found = 1;
    }
    float gn[3];
    const float mx = x1 - x, mz = z1 - z, ml = std::sqrt(mx * mx + mz * mz);
    float here = msim_ground_n(&g_sim, x, z, u.jet_y + H, gn);
    if (walk_steep(gn, here - u.jet_y, H, mx, mz)) {
        fprintf(stderr, " steep_here n %.2f,%.2f,%.2f rise %.0f", gn[0], gn[1], gn[2], here - u.jet_y);
        found = 1;
    }
    if (ml > 0.0f) {
        float ax = x + mx / ml * R, az = z + mz / ml * R;
        float ahead = msim_ground_n(&g_sim, ax, az, u.jet_y + H, gn);
        if (walk_steep(gn, ahead - u.jet_y, H, mx, mz)) {
            fprintf(stderr, " steep_ahead n %.2f,%.2f,%.2f rise %.0f", gn[0], gn[1], gn[2], ahead - u.jet_y);
            found = 1;
        }
    }
    if (msim_wall_at(&g_sim, x1, z1, nullptr)) {
        fprintf(stderr, " wall1");
        wt_walls_at(x1, z1);
        found = 1;
    }
    if (u.jet_y < u.ground_y - 9999.99f) {
        fprintf(stderr, " under_ground");
        found = 1;
    }
    found |= wt_solids(x, z, x1, z1, u.jet_y, H, R);
    if (!found) {
        fprintf(stderr, " unknown");
    }
    fprintf(stderr, "\n");
}

int pl_move(float dt, float walk)
{
    combat_unit &u = g_sim.player_unit;
    const float ticks = 182.0f * dt;
    const float H = player_step_height(), R = g_sim_ok ? g_sim.player_radius : 450.0f;
    float old = g_pl_speed;
    int tests = pl_move_tests();
    int can_drive = !g_sim_ok || (!u.shutdown && !u.leg_lost);
    msim_drive_step(&g_thr_srv, &g_spd_srv, &g_pl_speed, std::fabs(g_throttle_eff), g_pl_ap.sequence == 2 ? -1.0f : 1.0f,
                    walk, can_drive, g_drive_slow, ticks);
    float fwd, side;
    if (!g_pl_free) {
        fwd = 0.5f * (old + g_pl_speed);
        float old_side = g_pl_across;
        g_pl_across = ticks >= 45.0f ? 0.0f : g_pl_across * (1.0f - ticks / 45.0f);
        side = 0.5f * (old_side + g_pl_across);
        if (std::fabs(g_pl_across) < 11.375f) {
            g_pl_across = 0.0f;
        }
    } else {
        g_pl_speed = old;
        fwd = old;
        side = g_pl_across;
    }
    float sh, ch;
    sim_sincosf(g_pl.heading * DEG2RAD, &sh, &ch);
    float x = static_cast<float>(g_pl.origin[0]), z = static_cast<float>(g_pl.origin[2]);
    float x1 = x + (sh * fwd + ch * side) * dt + g_pl_frac[0];
    float z1 = z + (ch * fwd - sh * side) * dt + g_pl_frac[1];
    g_pl_frac[0] = g_pl_frac[1] = 0.0f;
    float vy = u.jet_y - u.ground_y > 1.0f ? u.jet_vy : 0.0f;
    float a[3] = {x, u.jet_y + H, z};
    float b[3] = {x1, u.jet_y + H + ticks * vy, z1};
    if (g_sim_ok) {
        g_sim.player_move[0] = (sh * g_pl_speed + ch * g_pl_across) / 182.0f;
        g_sim.player_move[1] = vy;
        g_sim.player_move[2] = (ch * g_pl_speed - sh * g_pl_across) / 182.0f;
    }
    int hit = 0;
    if (g_sim_ok && tests) {
        hit = unit_contact(a, b, sh, ch);
    }
    float K = g_pl_imp3 ? dt * g_pl_vy3 * 182.0f : (g_pl_dt > 0.0f ? dt * g_pl_dy_frame / g_pl_dt : 0.0f);
    if (hit) {
        x = static_cast<float>(g_pl.origin[0]);
        z = static_cast<float>(g_pl.origin[2]);
        x1 = x;
        z1 = z;
    }
    if (!g_sim_ok || !tests || msim_can_move(&g_sim, x, z, x1, z1, u.jet_y + g_pl_dy_done, K, H, R)) {
        g_pl_dy_done += K;
        if (!hit) {
            place(x1, z1);
        }
        u.collided = 0;
        return hit;
    }
    // The impact speed from the mech's own frame: forward and sideways per tick, and the vertical speed.
    float X = msim_dos_len(g_pl_speed / 182.0f, g_pl_across / 182.0f, vy);
    float v = 0.0f;
    if (K != 0.0f) {
        v = g_pl_imp3 ? g_pl_vy3 : 2.0f * g_pl_dy_frame / (g_pl_dt * 182.0f) - vy;
    }
    float dy = K;
    const float aim_x = x1, aim_z = z1;
    int flags = msim_world_impact3(&g_sim, x, z, &x1, &z1, u.jet_y + g_pl_dy_done, &dy, H, R, g_pl.heading,
                                   &g_pl_speed, &g_pl_across, &v);
    if (K != 0.0f) {
        g_pl_imp3 = 1;
        g_pl_land3 = (flags & 2) != 0;
        g_pl_vy3 = v;
    }
    g_pl_dy_done += dy;
    int was_blocked = u.collided;
    place(x1, z1);
    if (flags & 2) {
        u.collided = 0;
        return 1;
    }
    u.collided = 1;
    if (!was_blocked && g_sfx && X > 3.0517578f) {
        sfx_play(g_sfx, msim_impact_destructible(&g_sim) ? 200 : 229, move_contact_volume(X), 0.0f);
    }
    float n[3];
    msim_block_normal(n);
    float bearing = sim_atan2f(-n[0], -n[2]) / DEG2RAD;
    combat_collision(&u, X, n[1], bearing - (g_pl.heading + g_pl.twist), &g_sim.rng);
    msim_impact_damage(&g_sim, -1, X);
    walk_block_trace(x, z, aim_x, aim_z);
    return 1;
}

// (f) Jet arming and the movement sub-steps.
void move_frame(const bool *ks, float dt, float walk)
{
    combat_unit &u = g_sim.player_unit;
    int armed = player_jets_armed(ks);
    int dir = im_held("jumpjet_fire_left", ks) || im_held("jumpjet_fire_right", ks) ||
              im_held("jumpjet_fire_forward", ks) || im_held("jumpjet_fire_backward", ks);
    if (g_sim_ok) {
        u.jets_forward = armed && (dir || g_pl_legs_turn);
        g_pl_dy_frame = combat_jets_dy(&u, armed, dt);
        g_pl_jet_fire = combat_jets_firing(&u, armed, dt);
        g_pl_free = u.jet_y - u.ground_y > 1.0f || (armed && u.jets >= 1 && u.jet_fuel > 0.0f);
    } else {
        g_pl_dy_frame = 0.0f;
        g_pl_jet_fire = g_pl_free = 0;
    }
    g_pl_dy_done = g_pl_vy3 = 0.0f;
    g_pl_imp3 = g_pl_land3 = 0;
    g_pl_dt = dt;
    move_substeps(dt, &g_pl_contact_hold, &g_pl_contact_acc, [&](float step) { return pl_move(step, walk); });
}

int move_substeps(float dt, int *hold, float *acc, const std::function<int(float)> &move)
{
    if (*hold < 1) {
        *acc = 0.0f;
        if (move(dt)) {
            *hold = 10;
        }
        return 1;
    }
    *acc += dt;
    int n = 0;
    while (*acc >= MOVE_STEP_DUE) {
        if (n == MOVE_MAX_SUBSTEPS) {
            // A stalled frame: the rest of its time goes in one step, as a frame without contacts goes.
            if (move(*acc)) {
                *hold = 10;
            }
            *acc = 0.0f;
            return n + 1;
        }
        n++;
        *acc -= MOVE_STEP;
        if (move(MOVE_STEP)) {
            *hold = 10;
        } else if (--*hold <= 0) {
            *hold = 0;
            if (*acc > 1e-5f) {
                move(*acc);
                n++;
            }
            *acc = 0.0f;
            break;
        }
    }
    return n;
}

// (i) Jet flight: thrust, drag, damping and the jets' own step.
static void jet_flight(const bool *ks, float dt, float ticks)
{
    combat_unit &u = g_sim.player_unit;
    int armed = player_jets_armed(ks);
    float sh, ch;
    sim_sincosf(g_pl.heading * DEG2RAD, &sh, &ch);
    float d[2] = {0.0f, 0.0f};
    int key = 1;
    if (im_held("jumpjet_fire_left", ks)) {
        d[0] = -ch;
        d[1] = sh;
    } else if (im_held("jumpjet_fire_right", ks)) {
        d[0] = ch;
        d[1] = -sh;
    } else if (im_held("jumpjet_fire_forward", ks)) {
        d[0] = sh;
        d[1] = ch;
    } else if (im_held("jumpjet_fire_backward", ks)) {
        d[0] = -sh;
        d[1] = -ch;
    } else {
        key = 0;
    }
    float thrust = 0.0f;
    if (g_pl_legs_turn) {
        combat_jets_forward(&u, 0, dt, &thrust);
        if (armed) {
            u.jets_forward = 1;
        }
        d[0] = d[1] = 0.0f;
    } else {
        combat_jets_forward(&u, armed && key, dt, &thrust);
    }
    // In the air the mech keeps its momentum's direction when it turns: the walk velocity, forward and
    // sideways, that the turn takes away goes into the jet velocity.
    if (g_pl_free) {
        if (g_pl_free_h < 1e8f && g_pl_free_h != g_pl.heading) {
            float s0, c0;
            sim_sincosf(g_pl_free_h * DEG2RAD, &s0, &c0);
            g_jet_vx += (s0 - sh) * g_pl_speed + (c0 - ch) * g_pl_across;
            g_jet_vz += (c0 - ch) * g_pl_speed - (s0 - sh) * g_pl_across;
        }
        g_pl_free_h = g_pl.heading;
    } else {
        g_pl_free_h = 1e9f;
    }
    g_jet_vx += d[0] * thrust * 182.0f;
    g_jet_vz += d[1] * thrust * 182.0f;
    if (thrust > 0.0f) {
        float c1 = 0.0f, c2 = 0.0f;
        msim_jet_drag(thrust / (ticks > 1e-6f ? ticks : 1e-6f), g_pl_walk, &c1, &c2);
        float vx = (g_jet_vx + sh * g_pl_speed) / 182.0f, vz = (g_jet_vz + ch * g_pl_speed) / 182.0f;
        float ax = std::fabs(vx), az = std::fabs(vz);
        float m = (ax > az ? ax : az) + 0.25f * (ax < az ? ax : az);
        if (m > 1e-7f && (c1 != 0.0f || c2 != 0.0f)) {
            g_jet_vx -= vx * (c2 + c1 * m) * ticks * 182.0f;
            g_jet_vz -= vz * (c2 + c1 * m) * ticks * 182.0f;
            if (std::fabs(g_jet_vx + sh * g_pl_speed) < 11.375f) {
                g_jet_vx = -sh * g_pl_speed;
            }
            if (std::fabs(g_jet_vz + ch * g_pl_speed) < 11.375f) {
                g_jet_vz = -ch * g_pl_speed;
            }
        }
    }
    float k = ticks / 45.0f;
    if (u.dead && !g_pl_free) {
        g_jet_vx = g_jet_vz = 0.0f;
    } else if (!g_pl_free) {
        float keep = 1.0f - (k < 1.0f ? k : 1.0f);
        g_jet_vx *= keep;
        g_jet_vz *= keep;
        if (msim_dos_len(g_jet_vx, 0.0f, g_jet_vz) < 11.375f) {
            g_jet_vx = g_jet_vz = 0.0f;
        }
    }
    if (g_jet_vx != 0.0f || g_jet_vz != 0.0f) {
        float x = static_cast<float>(g_pl.origin[0]), z = static_cast<float>(g_pl.origin[2]);
        float x1 = x + dt * g_jet_vx, z1 = z + dt * g_jet_vz;
        if (!pl_move_tests() ||
            msim_can_move(&g_sim, x, z, x1, z1, u.jet_y, 0.0f, player_step_height(), g_sim.player_radius)) {
            place(x1 + g_pl_frac[0], z1 + g_pl_frac[1]);
        } else {
            g_jet_vx = g_jet_vz = 0.0f;
        }
    }
    combat_jets(&u, armed, dt, &g_sim.rng);
}

// The landing jolt of the eye: three keys of (x, y, z offset, pitch) and their ticks.
static const float k_land_jolt[3][5] = {
    {0.0f, -25.0f, 0.0f, 30.0f, 36.0f},
    {0.0f, 12.5f, 0.0f, -15.0f, 90.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 36.0f},
};

static void landing(const bool *ks)
{
    combat_unit &u = g_sim.player_unit;
    if (g_pl_imp3) {
        if (g_pl_land3) {
            combat_land(&u, g_pl_vy3, &g_sim.rng);
        } else {
            u.land_vy = 0.0f;
            u.jet_y += g_pl_dy_done;
            u.jet_vy = g_pl_vy3;
            if (u.jet_y <= u.ground_y) {
                combat_land(&u, g_pl_vy3, &g_sim.rng);
            }
        }
        g_pl_imp3 = 0;
    }
    int armed = player_jets_armed(ks);
    if (armed && u.jet_fuel > 0.0f) {
        msim_jet_flames_at(&g_sim, &g_pl, static_cast<float>(g_pl.origin[0]), u.jet_y,
                           static_cast<float>(g_pl.origin[2]), g_pl.heading);
    }
    if (u.land_vy < -5.384f && !u.dead) {
        float pos[3] = {static_cast<float>(g_pl.origin[0]), u.jet_y, static_cast<float>(g_pl.origin[2])};
        snd_at(u.land_vy < -16.154f ? 229 : 230, pos, 0, snd_cockpit());
        if (!jolt_running()) {
            jolt_start(k_land_jolt, 3);
        }
        // One landing, one jolt: the speed is read once.
        u.land_vy = 0.0f;
    }
}

static void jet_sounds(const bool *ks)
{
    combat_unit &u = g_sim.player_unit;
    if (player_jets_armed(ks) && u.jet_fuel > 0.0f) {
        if (!sfx_playing(g_sfx, 223)) {
            float pos[3] = {static_cast<float>(g_pl.origin[0]), u.jet_y, static_cast<float>(g_pl.origin[2])};
            snd_at(223, pos, 0, snd_cockpit());
        }
    }
    if (g_prev_fuel >= 452.0f && u.jet_fuel < 452.0f) {
        sfx_play(g_sfx, 222, 0.8f, 0.0f);
    }
    g_prev_fuel = u.jet_fuel;
}

static void walk_trace(void)
{
    if (!env_set("KZ7_WALK_TRACE")) {
        return;
    }
    const combat_unit &u = g_sim.player_unit;
    if (!g_walk_traced) {
        g_walk_traced = 1;
        fprintf(stderr, "walkstart %.0f %.0f %.0f heading %.1f\n", static_cast<double>(g_pl.origin[0]), u.jet_y,
                static_cast<double>(g_pl.origin[2]), g_pl.heading);
        for (int i = 0; i < g_sim.nav_count && i < MSIM_MAX_NAVS; i++) {
            const msim_nav &n = g_sim.navs[i];
            fprintf(stderr, "walknav %d %s sel %d %.0f %.0f r %.0f\n", i, n.text, nav_valid(i), n.x, n.z, n.radius);
        }
    }
    if (g_sim.now - g_walk_trace_at < 500) {
        return;
    }
    g_walk_trace_at = g_sim.now;
    fprintf(stderr, "walk %.2f %.0f %.0f %.0f g %.0f sp %.0f thr %.2f hd %.1f ap %d sel %d seen", g_sim.now / 1000.0,
            static_cast<double>(g_pl.origin[0]), u.jet_y, static_cast<double>(g_pl.origin[2]), u.ground_y,
            g_pl_speed, g_throttle, g_pl.heading, g_autopilot, g_nav_sel);
    for (int i = 0; i < g_sim.nav_count && i < 256; i++) {
        if (g_nav_seen[i]) {
            fprintf(stderr, ",%d", i);
        }
    }
    int near = -1;
    float best = 0.0f;
    for (int k = 0; k < g_sim.unit_count; k++) {
        if (!unit_exists(k) || g_sim.units[k].dead) {
            continue;
        }
        float dx = g_actors[k].repr.origin[0] - static_cast<float>(g_pl.origin[0]);
        float dz = g_actors[k].repr.origin[2] - static_cast<float>(g_pl.origin[2]);
        float dd = std::sqrt(dx * dx + dz * dz);
        if (near < 0 || dd < best) {
            near = k;
            best = dd;
        }
    }
    fprintf(stderr, " blk %d near %d %.0f out %d leg %d", u.collided, near, best, g_sim.outcome, u.leg_lost);
    wt_on(static_cast<float>(g_pl.origin[0]), static_cast<float>(g_pl.origin[2]), u.jet_y);
    fprintf(stderr, "\n");
}

// (i), (k): after the gait and pose: ground height, jet flight, landing, nav points, jet sounds, model height.
void move_after(const bool *ks, float dt, float ticks)
{
    if (!g_sim_ok) {
        return;
    }
    combat_unit &u = g_sim.player_unit;
    u.ground_y = msim_ground(&g_sim, static_cast<float>(g_pl.origin[0]), static_cast<float>(g_pl.origin[2]),
                             u.jet_y + player_step_height());
    jet_flight(ks, dt, ticks);
    landing(ks);
    nav_reached();
    jet_sounds(ks);
    g_pl.origin[1] = static_cast<int32_t>(u.jet_y);
    if (env_set("KZ7_TEST_PASSIVE")) {
        u.invulnerable = u.heat_off = 1;
    }
    walk_trace();
}
