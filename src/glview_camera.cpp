// glview_camera -- the targeting rules: targetable units and world things, the target walk, the per-frame upkeep, the followed missile, angle servos and the zoom's field of view.
#include "glview.h"
#include "glview_internal.h"

#include "msim.h"
#include "sim.h"

#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Servos and the field of view

float servo_angle(glv_servo *s, float goal, int32_t now)
{
    float diff = goal - s->value;
    while (diff > 180.0f) {
        diff -= 360.0f;
    }
    while (diff < -180.0f) {
        diff += 360.0f;
    }
    float step = static_cast<float>(now - s->t) * 0.182f * diff / (s->rate > 0.0f ? s->rate : 1.0f);
    if (diff >= 0.0f ? step >= diff : step <= diff) {
        s->value += diff;
    } else {
        s->value += step;
    }
    s->t = now;
    s->goal = goal;
    s->value = std::fmod(s->value, 360.0f);
    return s->value;
}

float camera_fov(float zoom)
{
    if (!(zoom > 0.0f)) {
        zoom = 1.0f;
    }
    return 2.0f * std::atan(0.7500028f / zoom) * (180.0f / 3.14159265f);
}

// ---------------------------------------------------------------------------
// Targetable units and things

constexpr float TARGET_FAR = 175000.0f; // cm; farther only with flag 0x1000

static void player_point(float p[3])
{
    p[0] = g_sim.player[0];
    p[1] = g_sim.player_unit.jet_y;
    p[2] = g_sim.player[2];
}

static float dist3(const float a[3], const float b[3])
{
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int unit_targetable(int u, int side, float *distance)
{
    if (!g_sim_ok || !g_sim.mechs || !g_sim.units || u < 0 || u >= g_sim.unit_count) {
        return 0;
    }
    if ((g_sim.unit_valid && !g_sim.unit_valid[u]) || g_sim.units[u].dead) {
        return 0;
    }
    const world3d_actor &a = g_sim.mechs[u];
    int flags = a.unit_flags;
    if (!g_tgt_any && (g_sim.units[u].shutdown || !(flags & (0x400 | 0x1000)))) {
        return 0;
    }
    if (side != -1 && (a.friendly ? 0 : a.alliance) != side) {
        return 0;
    }
    if (flags & 0x800) {
        return 0;
    }
    float at[3], p[3] = {static_cast<float>(a.repr.origin[0]), g_sim.units[u].jet_y,
                         static_cast<float>(a.repr.origin[2])};
    player_point(at);
    float d = dist3(at, p);
    if (distance) {
        *distance = d;
    }
    return d <= TARGET_FAR || (flags & 0x1000);
}

int thing_targetable(int t, float *distance)
{
    if (!g_sim_ok || !g_sim.bld || t < 0 || t >= g_sim.building_count) {
        return 0;
    }
    const msim_bld &b = g_sim.bld[t];
    if (b.hp <= 0 || (b.flags & 0x800) || (!g_tgt_any && !(b.flags & (0x400 | 0x1000)))) {
        return 0;
    }
    float c[3], at[3];
    if (!msim_thing_point(&g_sim, t, c)) {
        return 0;
    }
    player_point(at);
    float d = dist3(at, c);
    if (distance) {
        *distance = d;
    }
    return d <= TARGET_FAR || (b.flags & 0x1000);
}

int target_walk(int step, int side, int *out, int max)
{
    int units = g_sim_ok ? g_sim.unit_count : 0;
    int things = g_sim_ok ? g_sim.building_count : 0;
    int n = units + things;
    if (n <= 0 || max <= 0) {
        return 0;
    }
    int at = 0, dir = 1;
    if (step != 0) {
        dir = step < 0 ? -1 : 1;
        if (g_tgt_sel >= 0) {
            at = g_tgt_sel + step;
        } else if (g_tgt_thing >= 0) {
            at = units + g_tgt_thing + step;
        } else if (g_nav_sel >= 0 && step == -1) {
            at = n - 1;
        } else {
            at = 0;
            dir = 1;
        }
    }
    int found = 0;
    for (int k = 0; k < n && found < max; k++) {
        int i = ((at + dir * k) % n + n) % n;
        int ok = i < units ? unit_targetable(i, side, nullptr)
                           : thing_targetable(i - units, nullptr) &&
                                 (side == -1 || g_sim.bld[i - units].side == side);
        if (ok) {
            out[found++] = i;
        }
    }
    return found;
}

void target_upkeep(void)
{
    if (!g_sim_ok) {
        return;
    }
    if (g_tgt_sel >= g_sim.unit_count ||
        (g_tgt_sel >= 0 && (!g_sim.unit_valid || g_sim.unit_valid[g_tgt_sel]) &&
         (g_sim.units[g_tgt_sel].dead || !unit_targetable(g_tgt_sel, -1, nullptr)))) {
        g_tgt_sel = -1;
        g_sim.player_target = -1;
    }
    if (g_tgt_thing >= g_sim.building_count) {
        g_tgt_thing = -1;
    } else if (g_tgt_thing >= 0) {
        const msim_bld &b = g_sim.bld[g_tgt_thing];
        int part = b.intact;
        int hidden = g_world && part >= 0 && part < g_mech.part_count && g_mech.parts[part].hidden;
        if (b.hp <= 0 || hidden || !thing_targetable(g_tgt_thing, nullptr)) {
            g_tgt_thing = -1;
        }
    }
}

// ---------------------------------------------------------------------------
// The followed missile and the player-down hook

int follow_newest(void)
{
    uint32_t seq = static_cast<uint32_t>(g_sim.player_shot_seq);
    for (int i = 0; seq && g_sim.shots && i < g_sim.shot_count; i++) {
        const msim_shot &s = g_sim.shots[i];
        if (s.seq == seq && s.owner == -1 && s.kind >= 0 && s.kind < SIM_WEAPON_KINDS &&
            (sim_weapons[s.kind].cls == 3 || sim_weapons[s.kind].cls == 4)) {
            g_follow = seq;
            return 1;
        }
    }
    g_follow = 0;
    return 0;
}

int followed(void)
{
    for (int i = 0; g_follow && g_sim.shots && i < g_sim.shot_count; i++) {
        if (g_sim.shots[i].seq == g_follow) {
            return i;
        }
    }
    g_follow = 0;
    return -1;
}

void on_player_down(void *)
{
    if (g_sim.player_unit.ejected == 1) {
        return;
    }
    if (g_camode != 1 && g_camode != 4) {
        g_camode = 1;
    }
}
