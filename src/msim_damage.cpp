// msim_damage -- effect starts, anti-missile, area damage, debris, wrecks, blown-off parts, jet flames.
#include "msim_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fx.h"
#include "mech3d.h"

// ---------------------------------------------------------------------------
// Effect starts: into the state's pool, reported to the host, with the area records of damaging types

static bool type_ok(int type)
{
    return type >= 0 && type < FX_TYPES;
}

static bool variant_ok(int v)
{
    return v >= 0 && v < FX_VARIANTS;
}

static const int32_t FOLLOW_MISS_TICKS = 182; // a unit-following effect without a unit lasts 1 s

// KZ7_AREA_TRACE (any value): every refused effect ("fxrefused ...") and every
// new area record ("area ...") is printed to standard error as it happens.
static bool area_trace()
{
    return getenv("KZ7_AREA_TRACE") != nullptr;
}

int fx_start(msim_state *s, int type, const float pos[3])
{
    s->effect_refused = 0;
    int slot = -1;
    if (s->fx_data && s->fx_pool) {
        slot = fx_spawn(s->fx_pool, s->fx_data, type, pos, msim_fx_tick(s->now));
        if (slot < 0) {
            if (area_trace()) {
                fprintf(stderr, "fxrefused %.2f type %d (pool slots %d)\n", (double)s->now / 1000.0, type,
                        type_ok(type) ? s->fx_data->variant_count[type] : 0);
            }
            s->effect_refused = 1;
            return -1;
        }
        fx_instance &e = s->fx_pool->slots[slot];
        e.oriented = s->effect_oriented;
        if (e.oriented) {
            memcpy(e.orient, s->effect_orient, sizeof e.orient);
        }
        if (fx_flags(type) & FX_FOLLOWS_UNIT) {
            if (s->hit_unit < -1) {
                e.end = (int32_t)((int64_t)e.start + FOLLOW_MISS_TICKS);
            } else {
                e.unit = s->hit_unit;
            }
        }
    }
    s->effect_slot = slot;
    msim_hook_effect(s, type, pos);
    s->effect_slot = -1;
    return slot;
}

void effect(msim_state *s, int type, const float pos[3], int debris)
{
    int slot = fx_start(s, type, pos);
    if (s->effect_refused) {
        return;
    }
    if (debris) {
        spawn_debris(s, pos);
    }
    if (!type_ok(type) || !fx_damaging(type) || !s->area || s->area_count < 0 ||
        s->area_count >= MSIM_MAX_AREAS) {
        return;
    }
    msim_area &a = s->area[s->area_count++];
    a.type = type;
    memcpy(a.pos, pos, sizeof a.pos);
    a.starts = msim_fx_tick(s->now);
    if (slot < 0) {
        a.radius = 0.0f;
        a.unit = -2;
        a.ends = (int32_t)((int64_t)a.starts + fx_duration(type));
        if (fx_flags(type) & FX_FOLLOWS_UNIT) {
            if (s->hit_unit < -1) {
                a.ends = (int32_t)((int64_t)a.starts + FOLLOW_MISS_TICKS);
            } else {
                a.unit = s->hit_unit;
            }
        }
    } else {
        const fx_instance &e = s->fx_pool->slots[slot];
        a.radius = variant_ok(e.variant) ? s->fx_data->variant_radius[type][e.variant] : 0.0f;
        a.ends = e.end;
        a.unit = e.unit;
    }
    if (area_trace()) {
        fprintf(stderr, "area %.2f type %d slot %d r %.0f at %.0f %.0f %.0f end +%d\n",
                (double)s->now / 1000.0, type, slot, (double)a.radius, (double)a.pos[0], (double)a.pos[1],
                (double)a.pos[2], (int)((int64_t)a.ends - a.starts));
    }
}

void muzzle(msim_state *s, int row, const float pos[3], const mech3d_repr *model, int slot, float heading)
{
    if (!s->hooks.on_effect) {
        return;
    }
    if (model) {
        mech3d_mount_rot(model, slot, heading, s->effect_orient);
        s->effect_oriented = 1;
    }
    for (int which = 0; which < 2; which++) {
        int type = fx_muzzle(row, which);
        if (type >= 0) {
            fx_start(s, type, pos);
        }
    }
    s->effect_oriented = 0;
}

// ---------------------------------------------------------------------------
// Anti-missile, area damage, debris, wrecks, blown-off parts, self-destruction, jet flames

static const int32_t CHUNK_TICKS = 1810;  // an explosion chunk's life, and a wreck's burning time
static const int32_t PART_TICKS = 3620;   // a blown-off part's life
static const int32_t CHUNKS_LIVE = 32;    // explosion chunks alive at once at most
static const int32_t AMS_NEAR = 2501;     // a missile first seen nearer is too close to intercept
static const int32_t AMS_REACH = 2500;    // an intercepted missile is struck within this distance
static const int32_t AMS_FAR = 50001;     // missiles from this far on are no threat
static const float DEBRIS_G = 0.0296f;    // cm per tick squared
static const int SOUND_WRECK_APART = 181;

// A side for the anti-missile: the actor's alliance, 0 for the player; -1
// for an index that names no unit.
static int ams_side(const msim_state *s, int unit)
{
    if (unit == -1) {
        return 0;
    }
    return unit_exists(s, unit) ? s->mechs[unit].alliance : -1;
}

int ams_threat(const msim_state *s, int unit, const float centre[3], const msim_shot *shot, int *distance)
{
    const int cls = combat_weapon_kind(shot->kind);
    if (!(cls == 3 || cls == 4 || cls == 9 || cls == 10 || cls == 12) || !(shot->life > 0.0f) ||
        shot->pos[1] < 0.0f || shot->owner == unit) {
        return 0;
    }
    const int owner_side = ams_side(s, shot->owner);
    if (owner_side < 0 || owner_side == ams_side(s, unit)) {
        return 0;
    }
    float d[3];
    for (int a = 0; a < 3; a++) {
        d[a] = fabsf(shot->pos[a] - centre[a]);
    }
    std::sort(d, d + 3);
    const int32_t dist = sim_trunc_sat((4.0f * d[2] + d[1]) + d[0]) >> 2;
    if (distance) {
        *distance = dist;
    }
    if (dist >= AMS_FAR) {
        return 0;
    }
    float v[3];
    for (int a = 0; a < 3; a++) {
        v[a] = centre[a] - shot->pos[a];
    }
    return dot3(v, shot->vel) > 0.0f ? 2 : 1;
}

// The combat record of unit (-1 the player), null for an index that names no set-up unit.
static combat_unit *record_of(msim_state *s, int unit)
{
    if (unit == -1) {
        return &s->player_unit;
    }
    return unit_ruled(s, unit) ? &s->units[unit] : nullptr;
}

void vkr_ams_scan(msim_state *s, int unit)
{
    combat_unit *u = record_of(s, unit);
    if (!u || u->dead || u->shutdown || u->hold_fire || !s->shots) {
        return;
    }
    float c[3];
    unit_centre(s, unit, c);
    const int n = u->weapon_count < COMBAT_MAX_WEAPONS ? u->weapon_count : COMBAT_MAX_WEAPONS;
    for (int i = 0; i < n; i++) {
        combat_weapon *w = &u->weapons[i];
        if (!combat_weapon_is_ams(w->kind) || w->state != COMBAT_READY) {
            continue;
        }
        for (int j = 0; j < s->shot_count && j < MSIM_MAX_SHOTS; j++) {
            int d;
            if (ams_threat(s, unit, c, &s->shots[j], &d) == 2) {
                w->state = COMBAT_FIRING;
                w->timer = w->timer_prev = 0.0f;
                w->target = -2;
                w->shots = weapon_row(w->kind)->rounds;
                break;
            }
        }
    }
}

// One anti-missile burst of unit (-1 the player) centred at c: every threat
// is decided once (a 76 % chance from 2501 cm on) and marked within reach.
static void ams_burst(msim_state *s, int unit, const float c[3])
{
    // KZ7_AMS_TRACE: a line for every missile an anti-missile burst intercepts.
    const bool trace = getenv("KZ7_AMS_TRACE") != nullptr;
    for (int j = 0; s->shots && j < s->shot_count && j < MSIM_MAX_SHOTS; j++) {
        msim_shot *sh = &s->shots[j];
        int d = 0;
        const int threat = ams_threat(s, unit, c, sh, &d);
        if (threat == 0) {
            continue;
        }
        if (sh->ams_range < 0) {
            if (d < AMS_NEAR) {
                sh->ams_range = 0;
            } else if (threat == 2) {
                sh->ams_range = sim_rand(&s->rng) % 100 < 76 ? AMS_REACH : 0;
            }
        } else if (sh->ams_range > 0 && d <= sh->ams_range && !sh->proximity) {
            sh->proximity = 1;
            if (trace) {
                fprintf(stderr, "ams %.2f unit %d intercepts shot %u (w %d owner %d homing %d) at %.0f cm\n",
                        static_cast<double>(s->now) / 1000.0, unit, sh->seq, sh->kind, sh->owner, sh->homing,
                        static_cast<double>(d));
            }
        }
    }
}

void vkr_ams_bursts(msim_state *s, int unit)
{
    combat_unit *u = record_of(s, unit);
    if (!u) {
        return;
    }
    const mech3d_repr *model = nullptr;
    float heading = s->player_facing;
    if (unit == -1) {
        model = s->player_repr_loaded && !s->cockpit_in_use ? s->player_repr : nullptr;
    } else {
        model = &s->mechs[unit].repr;
        heading = s->mechs[unit].repr.heading;
    }
    const int n = u->weapon_count < COMBAT_MAX_WEAPONS ? u->weapon_count : COMBAT_MAX_WEAPONS;
    for (int i = 0; i < n; i++) {
        combat_weapon *w = &u->weapons[i];
        if (!combat_weapon_is_ams(w->kind)) {
            continue;
        }
        while (w->ams_releases > 0) {
            w->ams_releases--;
            float c[3];
            unit_centre(s, unit, c);
            ams_burst(s, unit, c);
            s->shot_mount = w->location;
            msim_hook_shot(s, w->kind, unit, 1, c[0], c[2]);
            const int slot = mech3d_mount_slot(w->location);
            const float base[3] = {c[0], u->jet_y, c[2]};
            float at[3];
            if (model && mech3d_mount_world(model, slot, base, heading, at) == 0) {
                muzzle(s, w->kind, at, model, slot, heading);
            }
        }
    }
}

int msim_toggle_ams(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    const int n = p->weapon_count < COMBAT_MAX_WEAPONS ? p->weapon_count : COMBAT_MAX_WEAPONS;
    int result = 0;
    for (int i = 0; i < n; i++) {
        combat_weapon *w = &p->weapons[i];
        if (!combat_weapon_is_ams(w->kind)) {
            continue;
        }
        if (w->state == COMBAT_OFF) {
            w->state = COMBAT_READY;
            result = 1;
        } else if (w->state == COMBAT_READY) {
            w->state = COMBAT_OFF;
            result = 2;
        }
    }
    return result;
}

// One area's damage and heat to a body over `ticks`: a quarter to the head,
// the whole to each other location; twice as much to a wreck.
static void area_hit(msim_state *s, combat_unit *u, int type, float ticks)
{
    float dmg = static_cast<float>(fx_damage16(type)) * ticks / 65536.0f;
    if (u->dead && !u->intact) {
        dmg = dmg * 2.0f;
    }
    combat_damage_at(u, 0.25f * dmg, 1, &s->rng);
    for (int loc = 2; loc <= MSIM_LOCATIONS; loc++) {
        combat_damage_at(u, dmg, loc, &s->rng);
    }
    const float heat = static_cast<float>(fx_heat16(type)) * ticks / 65536.0f;
    if (heat > 0.0f && !u->heat_off && !u->dead) {
        u->heat_external = u->heat_external + heat;
    }
}

// The area's octagonal distance to a body centre c: ((4 max + min(a, b)) + min(c, max(a, b))) / 4.
static float area_distance(const msim_area *ar, const float c[3])
{
    const float a = fabsf(c[0] - ar->pos[0]), b = fabsf(c[1] - ar->pos[1]), z = fabsf(c[2] - ar->pos[2]);
    const float ab = std::max(a, b);
    return ((4.0f * std::max(ab, z) + std::min(a, b)) + std::min(z, ab)) * 0.25f;
}

// The radius an area is tested with now: types 22 and 35 grow with age.
static float area_radius(const msim_area *ar, int32_t t)
{
    const float age = static_cast<float>(static_cast<int64_t>(t) - ar->starts);
    if (ar->type == 22) {
        return age * 28.0f;
    }
    if (ar->type == 35) {
        return age * 24.0f;
    }
    return ar->radius;
}

void vkr_area_damage(msim_state *s, float ticks)
{
    if (!s->area) {
        return;
    }
    const int32_t t = msim_fx_tick(s->now);
    if (s->area_count > MSIM_MAX_AREAS) {
        s->area_count = MSIM_MAX_AREAS;
    }
    int i = 0;
    while (i < s->area_count) {
        msim_area *ar = &s->area[i];
        if (t >= ar->ends) {
            *ar = s->area[--s->area_count];
            continue;
        }
        if (ar->unit == -1 && !s->player_unit.dead) {
            ar->pos[0] = s->player[0];
            ar->pos[1] = s->player_unit.jet_y + s->player_centre_height;
            ar->pos[2] = s->player[2];
        } else if (ar->unit >= 0 && unit_exists(s, ar->unit) && s->units) {
            ar->pos[0] = actor_x(s, ar->unit);
            ar->pos[1] = s->units[ar->unit].jet_y + unit_centre_height(s, ar->unit);
            ar->pos[2] = actor_z(s, ar->unit);
        }
        const float r = area_radius(ar, t);
        if (s->area_hits_units || ar->type == 22 || ar->type == 35) {
            const float pc[3] = {s->player[0], s->player_unit.jet_y + s->player_centre_height, s->player[2]};
            if (area_distance(ar, pc) < s->player_radius + r) {
                area_hit(s, &s->player_unit, ar->type, ticks);
            }
            for (int k = 0; k < s->unit_count; k++) {
                if (!unit_ruled(s, k)) {
                    continue;
                }
                const float c[3] = {actor_x(s, k), s->units[k].jet_y + unit_centre_height(s, k), actor_z(s, k)};
                const float body = s->body_radius ? s->body_radius[k] : 450.0f;
                if (area_distance(ar, c) < body + r) {
                    area_hit(s, &s->units[k], ar->type, ticks);
                }
            }
        }
        i++;
    }
}

// The motion of a new piece, drawn as for explosion chunks: six normal
// variates of rng (180 draws) for the velocity and the spin; no rotation yet.
static void debris_throw(msim_state *s, msim_debris *d)
{
    d->vel[0] = 5.5f * sim_normal(&s->rng);
    d->vel[1] = 5.5f * (sim_normal(&s->rng) + 1.0f);
    d->vel[2] = 5.5f * sim_normal(&s->rng);
    for (int a = 0; a < 3; a++) {
        d->rot[a] = 0.0f;
    }
    for (int a = 0; a < 3; a++) {
        d->spin[a] = 0.5f * sim_normal(&s->rng);
    }
    d->moving = 1;
}

void spawn_debris(msim_state *s, const float pos[3])
{
    if (!s->debris) {
        return;
    }
    if (s->debris_count > MSIM_MAX_DEBRIS) {
        s->debris_count = MSIM_MAX_DEBRIS;
    }
    int chunks = 0;
    for (int i = 0; i < s->debris_count; i++) {
        chunks += s->debris[i].kind == 0 || s->debris[i].kind == 1;
    }
    if (chunks >= CHUNKS_LIVE) {
        return;
    }
    const int32_t t = msim_fx_tick(s->now);
    for (int j = chunks; j <= chunks + 3 && j < CHUNKS_LIVE && s->debris_count < MSIM_MAX_DEBRIS; j++) {
        msim_debris *d = &s->debris[s->debris_count++];
        d->kind = j & 1; // chunks alternate between the two looks
        memcpy(d->pos, pos, sizeof d->pos);
        debris_throw(s, d);
        d->expires = static_cast<int32_t>(static_cast<int64_t>(t) + CHUNK_TICKS);
    }
}

void debris_step(msim_state *s, float dt)
{
    if (!s->debris) {
        return;
    }
    const int32_t t = msim_fx_tick(s->now);
    if (s->debris_count > MSIM_MAX_DEBRIS) {
        s->debris_count = MSIM_MAX_DEBRIS;
    }
    int i = 0;
    while (i < s->debris_count) {
        msim_debris *d = &s->debris[i];
        if (t >= d->expires) {
            *d = s->debris[--s->debris_count];
            continue;
        }
        i++;
        if (!d->moving) {
            continue;
        }
        const float vy0 = d->vel[1];
        const float vy1 = vy0 - DEBRIS_G * dt;
        float y = (vy0 - 0.0148f * dt) * dt + d->pos[1];
        float vy = vy1;
        bool rest = false;
        if (vy1 < 1e-7f) {
            const float ground = msim_ground_n(s, d->pos[0], d->pos[2], d->pos[1], nullptr);
            if (y <= ground) {
                sim_rand(&s->rng);
                vy = -0.25f * vy1;
                if (s->rng & 0x10000u) {
                    d->vel[0] = d->vel[0] * -0.5f;
                    d->vel[2] = d->vel[2] * -0.5f;
                    vy = vy * 0.5f;
                }
                for (float &sp : d->spin) {
                    sp = sp * -0.5f;
                }
                y = ground;
                rest = vy1 > -0.5525f || vy0 > 1e-7f;
            }
        }
        d->pos[0] = d->pos[0] + d->vel[0] * dt;
        d->pos[2] = d->pos[2] + d->vel[2] * dt;
        for (int a = 0; a < 3; a++) {
            d->rot[a] = d->rot[a] + d->spin[a] * dt;
        }
        d->pos[1] = y;
        d->vel[1] = vy;
        if (rest) {
            d->moving = 0;
            for (int a = 0; a < 3; a++) {
                d->vel[a] = d->spin[a] = 0.0f;
            }
        }
    }
}

// A kind-2 piece of part `part` of the model of unit (-1 the player).
static void debris_part(msim_state *s, int unit, const mech3d_repr *model, int part)
{
    msim_debris *d = &s->debris[s->debris_count++];
    d->kind = 2;
    d->unit = unit;
    d->part = part;
    for (int a = 0; a < 3; a++) {
        d->pos[a] = static_cast<float>(model->parts[part].pos[a]);
    }
    debris_throw(s, d);
    d->expires = static_cast<int32_t>(static_cast<int64_t>(msim_fx_tick(s->now)) + PART_TICKS);
}

// The model whose parts unit (-1 the player) throws off, null for none.
static const mech3d_repr *part_source(const msim_state *s, int unit)
{
    if (unit == -1) {
        return s->player_repr_loaded ? s->player_repr : nullptr;
    }
    return unit_exists(s, unit) ? &s->mechs[unit].repr : nullptr;
}

void blow_off(msim_state *s, int unit, int mask, int old_mask)
{
    const mech3d_repr *m = part_source(s, unit);
    for (int p = 0; m && s->debris && p < m->part_count && s->debris_count < MSIM_MAX_DEBRIS; p++) {
        if (m->parts[p].model.count >= 1 && mech3d_fly_loc(m, p, mask) && !mech3d_fly_loc(m, p, old_mask)) {
            debris_part(s, unit, m, p);
        }
    }
}

// A machine the wreck logic counts: a combat record that is dead but not merely out of the fight.
static bool is_wreck(const combat_unit *u)
{
    return u->dead && !u->intact;
}

// One burning wreck at `at` with its timer: the first call (timer 0) starts
// the fire; later ones throw secondary explosions, one chance per 30 Hz frame
// of the step, until the timer's tick.
static void wreck_burn(msim_state *s, int32_t *timer, const float at[3], bool player, int32_t dt_ms)
{
    if (*timer == 0) {
        if (player) {
            msim_hook_player_down(s);
        }
        effect(s, 13, at, 0);
        *timer = static_cast<int32_t>(static_cast<int64_t>(msim_fx_tick(s->now)) + CHUNK_TICKS);
        return;
    }
    const int64_t f = s->now;
    for (int64_t k = (f - dt_ms) * 30 / 1000 + 1; k <= f * 30 / 1000; k++) {
        if (!((k * 1000 / 30) * 182 / 1000 < *timer)) {
            continue;
        }
        const float u = static_cast<float>(sim_rand(&s->rng)) / 32768.0f;
        if (sim_trunc_sat(100.0f * u) > 20) {
            continue;
        }
        const float x = at[0] + 512.0f * sim_normal(&s->rng);
        const float z = at[2] + 512.0f * sim_normal(&s->rng);
        const float w = static_cast<float>(sim_rand(&s->rng)) / 32768.0f;
        const float p[3] = {x, at[1], z};
        if (sim_trunc_sat(100.0f * w) > 59) {
            spawn_debris(s, p);
        } else {
            effect(s, 3, p, 1);
        }
    }
}

void wrecks(msim_state *s, int32_t dt_ms)
{
    if (!s->wreck_timer) {
        return;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (!unit_ruled(s, k) || !is_wreck(&s->units[k])) {
            continue;
        }
        const float at[3] = {actor_x(s, k), 0.5f * unit_top(s, k) + s->units[k].jet_y, actor_z(s, k)};
        wreck_burn(s, &s->wreck_timer[k], at, false, dt_ms);
    }
    if (is_wreck(&s->player_unit)) {
        const float at[3] = {s->player[0], s->player_unit.jet_y + 500.0f, s->player[2]};
        wreck_burn(s, &s->wreck_timer[s->unit_count], at, true, dt_ms);
    }
}

// Units whose gp_value (bit 2 aside) is 3 neither push wrecks nor are blown apart.
static bool wreck_fixed(const world3d_actor *a)
{
    return (a->gp_value & ~4) == 3;
}

// Blows the wreck of unit k apart: its parts not yet thrown off fly, with a sound and a log line.
static void blow_apart(msim_state *s, int k)
{
    s->blow_off_flags[k] = 1;
    const mech3d_repr *m = &s->mechs[k].repr;
    const int stored = s->blow_off_masks ? s->blow_off_masks[k + 1] : 0;
    for (int p = 0; s->debris && p < m->part_count && s->debris_count < MSIM_MAX_DEBRIS; p++) {
        if (!m->parts[p].hidden && m->parts[p].model.count >= 1 && !mech3d_fly_loc(m, p, stored) &&
            mech3d_fly_loc(m, p, 510)) {
            debris_part(s, k, m, p);
        }
    }
    const float at[3] = {actor_x(s, k), unit_centre_y(s, k), actor_z(s, k)};
    msim_hook_sound(s, SOUND_WRECK_APART, at);
    char line[128];
    snprintf(line, sizeof line, "%6.1fs the wreck of %.32s (%.16s) is blown apart",
             static_cast<double>(s->now) / 1000.0, s->mechs[k].text1, s->mechs[k].group);
    msim_log(s, line);
}

// A living body (-1 the player) pushing into the wrecks around it, of `wrecks` (in index order).
static void push_wrecks(msim_state *s, int pusher, float radius, const std::vector<int32_t> &wrecks)
{
    float c[3];
    if (pusher == -1) {
        c[0] = s->player[0];
        c[2] = s->player[2];
    } else {
        c[0] = actor_x(s, pusher);
        c[2] = actor_z(s, pusher);
    }
    c[1] = unit_centre_y(s, pusher);
    for (const int k : wrecks) {
        if (k == pusher || s->blow_off_flags[k]) {
            continue;
        }
        const float x = fabsf(actor_x(s, k) - c[0]), y = fabsf(unit_centre_y(s, k) - c[1]);
        const float z = fabsf(actor_z(s, k) - c[2]);
        const float big = std::max(std::max(x, y), z), small = std::min(std::min(x, y), z);
        const float d = (((((x + y) + z) - big) - small) + 4.0f * big + small) * 0.25f;
        const float body = s->body_radius ? s->body_radius[k] : 450.0f;
        if (d < body + radius) {
            blow_apart(s, k);
        }
    }
}

void scatter_wrecks(msim_state *s)
{
    if (!s->blow_off_flags) {
        return;
    }
    // The wrecks that can be blown apart, in index order: in here a wreck is only ever blown apart, which
    // takes it out, so none joins them and only that is asked again of each.
    std::vector<int32_t> wrecks;
    for (int k = 0; k < s->unit_count; k++) {
        if (unit_ruled(s, k) && is_wreck(&s->units[k]) && !s->blow_off_flags[k] && !wreck_fixed(&s->mechs[k])) {
            wrecks.push_back(k);
        }
    }
    if (wrecks.empty()) {
        return;
    }
    if (!s->player_unit.shutdown && !s->player_unit.dead) {
        push_wrecks(s, -1, s->player_radius, wrecks);
    }
    for (int j = 0; j < s->unit_count; j++) {
        if (!unit_ruled(s, j) || s->units[j].dead || s->units[j].shutdown || wreck_fixed(&s->mechs[j]) ||
            (s->power_up_at && s->power_up_at[j] > static_cast<float>(s->now))) {
            continue;
        }
        push_wrecks(s, j, s->body_radius ? s->body_radius[j] : 450.0f, wrecks);
    }
}

void self_destruct(msim_state *s, int unit)
{
    if (!unit_ruled(s, unit) || s->units[unit].dead) {
        return;
    }
    s->units[unit].dead = 1;
    const world3d_actor *a = &s->mechs[unit];
    if (a->unit_flags & 0x1400) {
        msim_career_add(&s->career, (a->gp_value == 1 ? 30 : 74) + 2 * career_side(a), 1);
    }
    if (a->table == 0) {
        msim_career_add(&s->career, 52, 1);
    }
    if (s->unit_msg_flags) {
        s->unit_msg_flags[unit] |= 0x04; // counted: the unit reports leave it
    }
    char line[128];
    snprintf(line, sizeof line, "%6.1fs %.32s (%.16s) self-destructs - DESTROYED",
             static_cast<double>(s->now) / 1000.0, a->text1, a->group);
    msim_log(s, line);
}

// One jet flame (type 25) at p, oriented by m.
static void jet_flame(msim_state *s, const float p[3], const float m[9])
{
    memcpy(s->effect_orient, m, sizeof s->effect_orient);
    s->effect_oriented = 1;
    fx_start(s, 25, p);
    s->effect_oriented = 0;
}

void msim_jet_flames(msim_state *s, float x, float y, float z, float heading)
{
    if (!s->hooks.on_effect) {
        return;
    }
    float sn, cs;
    sim_sincosf(heading * WEAPON_DEG2RAD, &sn, &cs);
    const float m[9] = {cs, 0.0f, sn, 0.0f, 1.0f, 0.0f, -sn, 0.0f, cs};
    const float left[3] = {x - 120.0f * cs, y + 50.0f, z + 120.0f * sn};
    const float right[3] = {x + 120.0f * cs, y + 50.0f, z - 120.0f * sn};
    jet_flame(s, left, m);
    jet_flame(s, right, m);
}

void msim_jet_flames_at(msim_state *s, const mech3d_repr *model, float x, float y, float z, float heading)
{
    if (!s->hooks.on_effect) {
        return;
    }
    bool placed = false;
    const float base[3] = {x, y, z};
    for (int slot = 6; model && slot <= 7; slot++) {
        float p[3], m[9];
        if (mech3d_mount_world(model, slot, base, heading, p) == 0) {
            mech3d_mount_rot(model, slot, heading, m);
            jet_flame(s, p, m);
            placed = true;
        }
    }
    if (!placed) {
        msim_jet_flames(s, x, y, z, heading);
    }
}
