// msim_weapons -- projectiles (spawning, flight, what a hit does) and the weapons step.
#include "msim_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai.h"
#include "fx.h"
#include "mech3d.h"

// ---------------------------------------------------------------------------
// Projectiles: spawning, the flight in sub-steps with proximity, steering and ground, and what a hit does

static const int32_t SHOT_SPAWN_LIMIT = 255; // live shots at which nothing more spawns (the array holds 768)
static const int32_t SHOT_MAX_SUBSTEP = 36;  // ticks (0.2 s)
static const float SHOT_RAD2DEG = 57.29578f;
static const float SHOT_DEG2RAD = 3.1415927f / 180.0f;

enum {
    SHOT_FLYING = 0,
    SHOT_MISS = 1, // ended without hitting a unit
    SHOT_HIT = 2,  // ended on a unit
};

// Hit flags of the impact effects.
enum {
    SHOT_FX_UNIT = 0x100,
    SHOT_FX_OBJECT = 0x400,
    SHOT_FX_PLAYER_BODY = 0x2000,
};

// Location words of the hit messages, by location 0..8.
static const char *const SHOT_LOCATION_WORDS[9] = {
    "?", "head", "right torso", "centre torso", "left torso", "right arm", "left arm", "right leg", "left leg",
};

static const char *location_word(int location)
{
    return location >= 0 && location <= 8 ? SHOT_LOCATION_WORDS[location] : "?";
}

// The diagnostic switches of the shots' flight, read when a mission is set up
// (msim_env_read). Each is documented where it is read, in flight_env_read.
struct flight_env {
    int64_t max_ticks;
    bool cpa, shot, missile, bld, fx, ai_aim, provoke;
};

static void flight_env_read(flight_env *e)
{
    // KZ7_TEST_SHOT_MAXT: the longest sub-step in ticks when set and above 0 (36 otherwise).
    e->max_ticks = SHOT_MAX_SUBSTEP;
    if (const char *v = getenv("KZ7_TEST_SHOT_MAXT")) {
        char *end = nullptr;
        long long n = strtoll(v, &end, 10);
        if (end != v && n > 0) {
            e->max_ticks = n < INT32_MAX ? n : INT32_MAX;
        }
    }
    // KZ7_CPA_TRACE: the closest approach of every AI shot to the living
    // player, printed when the shot ends ("cpa ...", standard error).
    e->cpa = getenv("KZ7_CPA_TRACE") != nullptr;
    // KZ7_SHOT_TRACE: every sub-step of the player's shots ("shot ...").
    e->shot = getenv("KZ7_SHOT_TRACE") != nullptr;
    // KZ7_MISSILE_TRACE: where the player's homing shots end ("mhit ...").
    e->missile = getenv("KZ7_MISSILE_TRACE") != nullptr;
    // KZ7_BLD_TRACE: every miss of the player's shots ("miss ...").
    e->bld = getenv("KZ7_BLD_TRACE") != nullptr;
    // KZ7_FX_TRACE: the impact effect of every hit on the player ("plfx ...").
    e->fx = getenv("KZ7_FX_TRACE") != nullptr;
    // KZ7_AI_AIM_TRACE: every hit on the player and where it landed ("plhit ..."),
    // and each unit's aim ray and convergence range every step ("aiaim ...").
    e->ai_aim = getenv("KZ7_AI_AIM_TRACE") != nullptr;
    // KZ7_PROVOKE: a hit on a unit that is not friendly provokes its group
    // and every unit within 600 m of it (their provoke time becomes 30 s).
    e->provoke = getenv("KZ7_PROVOKE") != nullptr;
}

static flight_env g_flight_env = {SHOT_MAX_SUBSTEP, false, false, false, false, false, false, false};

void flight_env_reset(void)
{
    flight_env_read(&g_flight_env);
}

// The weapon row's flags (SIM_WX_*), 0 for a kind that names no row.
static int32_t row_flags(int kind)
{
    const sim_weapon_x *x = weapon_row_x(kind);
    return x ? x->flags : 0;
}

// A building index from a homing target -1000 - n, -1 for none.
static int homing_building(const msim_state *s, int32_t homing)
{
    const int64_t n = -1000 - static_cast<int64_t>(homing);
    return n >= 0 && n < s->building_count ? static_cast<int>(n) : -1;
}

// The building that owns world part `part`, -1 none.
static int part_building(const msim_state *s, int part)
{
    const msim_terrain *t = s->terrain;
    if (!t || !t->bld_of_part || part < 0 || part >= t->part_count) {
        return -1;
    }
    const int b = t->bld_of_part[part];
    return b >= 0 && b < s->building_count ? b : -1;
}

static const char *shooter_name(const msim_state *s, int owner)
{
    if (owner == -1) {
        return "player";
    }
    return unit_exists(s, owner) ? s->mechs[owner].text1 : "?";
}

// Offset v in the player's frame: right, up, forward.
static void player_frame(const msim_state *s, const float v[3], float out[3])
{
    float sh, ch;
    sim_sincosf(s->player_facing * SHOT_DEG2RAD, &sh, &ch);
    out[0] = v[0] * ch - v[2] * sh;
    out[1] = v[1];
    out[2] = v[0] * sh + v[2] * ch;
}

// The impact effect of a shot with the hit flags at a point: the effect type
// started, or -1 when the row's look gives none.
static int shot_impact(msim_state *s, const msim_shot *sh, int flags, const float at[3])
{
    const int look = combat_weapon_visual(sh->kind);
    const int type = fx_impact_type(look, flags);
    if (type < 0) {
        return -1;
    }
    const int low = look & 0xFF;
    effect(s, type, at, look >= 0 && (low == 3 || low == 4 || low == 34 || low == 35) ? 1 : 0);
    return type;
}

int spawn_shot_h(msim_state *s, int kind, int owner, const float origin[3], const float aim[3], int homing)
{
    const sim_weapon *row = weapon_row(kind);
    if (!s->shots || s->shot_count < 0 || s->shot_count >= SHOT_SPAWN_LIMIT || !row) {
        return -1;
    }
    const int cls = row->cls;
    if (row->speed <= 0 || cls < 0 || cls >= MSIM_BTHG_TYPES) {
        return -1;
    }
    // One projectile model per live shot of the class: the lowest one free.
    uint64_t used = 0;
    int same = 0;
    for (int i = 0; i < s->shot_count; i++) {
        if (combat_weapon_kind(s->shots[i].kind) == cls) {
            same++;
            const int32_t v = s->shots[i].slot;
            if (v >= 0 && v < MSIM_BTHG_MODELS) {
                used |= uint64_t{1} << v;
            }
        }
    }
    if (same >= s->bthg_count[cls]) {
        return -1;
    }
    int slot = MSIM_BTHG_MODELS - 1;
    for (int v = 0; v < MSIM_BTHG_MODELS; v++) {
        if (!((used >> v) & 1)) {
            slot = v;
            break;
        }
    }
    // The aiming spread is 0: its three draws only advance the generator.
    for (int i = 0; i < 3; i++) {
        sim_rand(&s->rng);
    }
    float d[3] = {aim[0] - origin[0], aim[1] - origin[1], aim[2] - origin[2]};
    const float len = msim_dos_len(d[0], d[1], d[2]);
    if (len >= 1.0f) {
        for (float &c : d) {
            c = c / len;
        }
    }
    msim_shot *sh = &s->shots[s->shot_count];
    memset(sh, 0, sizeof *sh);
    for (int a = 0; a < 3; a++) {
        sh->pos[a] = origin[a];
        sh->vel[a] = static_cast<float>(row->speed) * d[a];
    }
    // Missiles leave their tubes scattered by up to a metre.
    if (cls == 3 || cls == 4 || cls == 9 || cls == 10 || cls == 12) {
        const int v = sim_rand(&s->rng);
        const float ax = fabsf(d[0]), az = fabsf(d[2]);
        const float h = 0.25f * (4.0f * std::max(ax, az) + std::min(ax, az));
        if (h > 0.0f) {
            const float a = d[0] / h, b = -d[2] / h, j = static_cast<float>(v % 200 - 100);
            sh->pos[0] += (a * d[1] + b) * j;
            sh->pos[2] += (a - b * d[1]) * j;
            sh->pos[1] += (a * d[0] + b * d[2]) * j;
        }
    }
    if (!(row_flags(kind) & SIM_WX_FLAME_STREAM)) {
        const float r = s->bthg_radius[cls][slot];
        for (int a = 0; a < 3; a++) {
            sh->pos[a] += d[a] * 2.0f * r; // in front of the muzzle
        }
    }
    sh->life = static_cast<float>(row->life);
    sh->kind = kind;
    sh->owner = owner;
    if (owner == -1) {
        msim_career_add(&s->career, 19, 1);
    }
    sh->acc[1] = row->drop ? -MSIM_SHOT_GRAVITY * s->gravity : 0.0f;
    sh->homing = msim_weapon_guided(kind) ? homing : -2;
    sh->ams_range = -1;
    sh->cpa = -1.0f;
    sh->seq = static_cast<uint32_t>(s->shot_seq) + 1u;
    s->shot_seq = static_cast<int32_t>(sh->seq);
    if (owner == -1) {
        s->player_shot_seq = static_cast<int32_t>(sh->seq);
    }
    sh->slot = slot;
    // The shot's look is an effect type; one that lights the scene makes the
    // shot light its surroundings (the quorvane look's projectile lights).
    sh->light = fx_light(row->look);
    return s->shot_count++;
}

// What a hit on a unit means beyond its damage: the player's career, the
// provocation of the unit's neighbours and, when it died, the kill counters.
static void unit_hit_counts(msim_state *s, const msim_shot *sh, int k, bool was_alive, const flight_env *env)
{
    const world3d_actor *act = &s->mechs[k];
    const int c = career_side(act);
    if (sh->owner == -1) {
        s->player_victim = k;
        msim_career_add(&s->career, 21 + 2 * c, 1);
    }
    if (env->provoke && !act->friendly && s->provoke) {
        const float x = actor_x(s, k), z = actor_z(s, k);
        for (int j = 0; j < s->unit_count; j++) {
            const world3d_actor *o = &s->mechs[j];
            if (!unit_living(s, j) || o->friendly) {
                continue;
            }
            const float dx = actor_x(s, j) - x, dz = actor_z(s, j) - z;
            if (strncmp(o->group, act->group, sizeof o->group) == 0 || dx * dx + dz * dz < 3.6e9f) {
                s->provoke[j] = 30.0f;
            }
        }
    }
    if (!was_alive || !s->units[k].dead) {
        return;
    }
    // Kills count only units whose flags make them count; losses every unit of the player's group.
    if ((act->unit_flags & 0x1400) && sh->owner == -1) {
        msim_career_add(&s->career, (act->gp_value == 1 ? 7 : 68) + 2 * c, 1);
    }
    career_count_death(s, k); // the unit reports must not count this death again
}

// The hit's line through the log hook.
static void unit_hit_message(msim_state *s, const msim_shot *sh, int target, int location, int damage)
{
    if (!s->hooks.sim_log) {
        return;
    }
    char line[256];
    const double sec = static_cast<double>(s->now) / 1000.0;
    if (target < 0) {
        const combat_unit *r = &s->player_unit;
        snprintf(line, sizeof line, "%6.1fs %.32s hits the player's %s for %d (player %d left)%s", sec,
                 shooter_name(s, sh->owner), location_word(location), damage, combat_health(r),
                 r->dead ? " - PLAYER DESTROYED" : "");
    } else {
        const combat_unit *r = &s->units[target];
        const world3d_actor *a = &s->mechs[target];
        snprintf(line, sizeof line, "%6.1fs %.32s hits %.32s (%.16s) %s for %d (%d left)%s", sec,
                 shooter_name(s, sh->owner), a->text1, a->group, location_word(location), damage, combat_health(r),
                 r->dead ? " - DESTROYED" : "");
    }
    msim_log(s, line);
}

// A hit of the shot on unit `target` (-1 the player, which must have its
// model) at fraction f of the sub-step's move m, on body location `location`.
static void shot_unit_hit(msim_state *s, msim_shot *sh, int target, float f, int location, const float m[3],
                          const flight_env *env)
{
    const float at[3] = {sh->pos[0] + m[0] * f, sh->pos[1] + m[1] * f, sh->pos[2] + m[2] * f};
    const float heading = sim_atan2f(sh->vel[0], sh->vel[2]) * SHOT_RAD2DEG;
    combat_unit *r;
    float facing;
    if (target < 0) {
        r = &s->player_unit;
        facing = s->player_facing;
        location = msim_test_plhit_group(location);
    } else {
        r = &s->units[target];
        facing = s->mechs[target].repr.heading;
    }
    const bool was_alive = !r->dead;
    // A shot travelling the way the target faces meets its rear armour.
    const int damage = combat_hit(r, sh->kind, location, facing - heading, &s->rng);
    if (row_flags(sh->kind) & SIM_WX_MARKS) {
        r->drix_tagged = 1;
    }
    s->hits++;
    if (target >= 0) {
        unit_hit_counts(s, sh, target, was_alive, env);
    }
    const double sec = static_cast<double>(s->now) / 1000.0;
    if (s->hooks.on_effect) {
        const bool player_alive = target < 0 && !r->dead;
        const int flags = player_alive && location >= 1 && location <= 4 ? SHOT_FX_UNIT | SHOT_FX_PLAYER_BODY
                                                                         : SHOT_FX_UNIT;
        // Effects that follow a unit attach to the one hit.
        s->player_hit = player_alive ? 1 : 0;
        s->hit_unit = target;
        const int type = shot_impact(s, sh, flags, at);
        s->player_hit = 0;
        s->hit_unit = -2;
        if (env->fx && target < 0) {
            fprintf(stderr, "plfx %.2f group %d type %d\n", sec, location, type);
        }
    }
    if (sh->owner == -1) {
        aim_trace(s, sh, "unit", at);
    }
    if (env->missile && sh->owner == -1 && sh->homing != -2) {
        fprintf(stderr, "mhit %.3f unit %d group %d prox %d up %.0f\n", sec, target, location, sh->proximity,
                static_cast<double>(at[1] - r->jet_y));
    }
    if (env->ai_aim && target < 0) {
        const float c[3] = {s->player[0], s->player_unit.jet_y + s->player_centre_height, s->player[2]};
        const float off[3] = {at[0] - c[0], at[1] - c[1], at[2] - c[2]};
        float f3[3];
        player_frame(s, off, f3);
        fprintf(stderr, "plhit %.2f from %d w %d group %d right %.0f up %.0f fwd %.0f\n", sec, sh->owner, sh->kind,
                location, static_cast<double>(f3[0]), static_cast<double>(f3[1]), static_cast<double>(f3[2]));
    }
    unit_hit_message(s, sh, target, location, damage);
}

// A proximity mark ends the shot on its homing target when that is still
// there, harmlessly when it homes on nothing; otherwise the mark is dropped.
static int shot_proximity(msim_state *s, msim_shot *sh, const flight_env *env, int *unit_hit)
{
    static const float still[3] = {0.0f, 0.0f, 0.0f};
    const int32_t h = sh->homing;
    if (h == -2) {
        shot_impact(s, sh, 0, sh->pos);
        return SHOT_MISS;
    }
    if (h >= 0 && unit_living(s, h)) {
        const mech3d_repr *m = &s->mechs[h].repr;
        shot_unit_hit(s, sh, h, 0.0f, m->part_count > 0 ? m->parts[0].location : 3, still, env);
        *unit_hit = h;
        return SHOT_HIT;
    }
    if (h == -1 && !s->player_unit.dead && s->player_repr_loaded && s->player_repr) {
        const mech3d_repr *m = s->player_repr;
        shot_unit_hit(s, sh, -1, 0.0f, m->part_count > 0 ? m->parts[0].location : 3, still, env);
        *unit_hit = -1;
        return SHOT_HIT;
    }
    const int b = h <= -1000 ? homing_building(s, h) : -1;
    float c[3];
    if (b >= 0 && thing_point(s, b, c)) {
        shot_impact(s, sh, SHOT_FX_OBJECT, sh->pos);
        building_damage(s, b, combat_weapon_damage(sh->kind), sh->owner, sh->pos);
        return SHOT_MISS;
    }
    sh->proximity = 0;
    return SHOT_FLYING;
}

// Records the closest approach of an AI shot's flown segment p .. p + seg to the player's centre.
static void shot_cpa(msim_state *s, msim_shot *sh, const float p[3], const float seg[3])
{
    const float c[3] = {s->player[0], s->player_unit.jet_y + s->player_centre_height, s->player[2]};
    const float v[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
    const float ss = dot3(seg, seg);
    float u = ss > 0.0f ? dot3(v, seg) / ss : 0.0f;
    u = u > 1.0f ? 1.0f : (u > 0.0f ? u : 0.0f);
    const float off[3] = {p[0] + seg[0] * u - c[0], p[1] + seg[1] * u - c[1], p[2] + seg[2] * u - c[2]};
    const float d = sqrtf(dot3(off, off));
    if (sh->cpa < 0.0f || d < sh->cpa) {
        sh->cpa = d;
        player_frame(s, off, sh->cpa_at);
    }
}

// The move of one sub-step of t ticks with its hit tests against units and world parts.
static int shot_move(msim_state *s, msim_shot *sh, float t, const flight_env *env, int *unit_hit)
{
    float m[3];
    for (int a = 0; a < 3; a++) {
        m[a] = sh->vel[a] * t + 0.5f * sh->acc[a] * t * t;
    }
    const bool cpa = env->cpa && sh->owner >= 0 && !s->player_unit.dead;
    if (t > 0.0f) {
        float fu = 2.0f, fo = 2.0f;
        int unit = -2, group = 0, part = -1;
        const bool met_unit = shot_units(s, sh->owner, sh->pos, m, &fu, &unit, &group) != 0;
        const bool met_object = s->world_parts && s->terrain && shot_objects(s, sh->pos, m, &fo, &part) != 0;
        if (met_object && fo < fu) {
            const float at[3] = {sh->pos[0] + m[0] * fo, sh->pos[1] + m[1] * fo, sh->pos[2] + m[2] * fo};
            if (cpa) {
                const float seg[3] = {m[0] * fo, m[1] * fo, m[2] * fo};
                shot_cpa(s, sh, sh->pos, seg);
            }
            shot_impact(s, sh, SHOT_FX_OBJECT, at);
            const int b = part_building(s, part);
            if (b >= 0) {
                building_damage(s, b, combat_weapon_damage(sh->kind), sh->owner, at);
            }
            if (env->missile && sh->owner == -1 && sh->homing != -2) {
                fprintf(stderr, "mhit %.3f object %s %.0f %.0f %.0f\n", static_cast<double>(s->now) / 1000.0,
                        s->world_parts->parts[part].name, static_cast<double>(at[0]), static_cast<double>(at[1]),
                        static_cast<double>(at[2]));
            }
            memcpy(sh->pos, at, sizeof at);
            return SHOT_MISS;
        }
        if (met_unit) {
            if (cpa) {
                const float seg[3] = {m[0] * fu, m[1] * fu, m[2] * fu};
                shot_cpa(s, sh, sh->pos, seg);
            }
            shot_unit_hit(s, sh, unit, fu, group, m, env);
            *unit_hit = unit;
            for (int a = 0; a < 3; a++) {
                sh->pos[a] = sh->pos[a] + m[a] * fu;
            }
            return SHOT_HIT;
        }
        if (cpa) {
            shot_cpa(s, sh, sh->pos, m);
        }
    }
    for (int a = 0; a < 3; a++) {
        sh->pos[a] += m[a];
        sh->vel[a] += sh->acc[a] * t;
    }
    return SHOT_FLYING;
}

// The point a homing shot steers to: 1 with the point, 0 when the target is gone.
static int homing_point(const msim_state *s, int32_t homing, float out[3])
{
    if (homing == -1) {
        if (s->player_unit.dead) {
            return 0;
        }
        unit_centre(s, -1, out);
        return 1;
    }
    if (homing >= 0) {
        if (!unit_living(s, homing)) {
            return 0;
        }
        unit_centre(s, homing, out);
        return 1;
    }
    const int b = homing <= -1000 ? homing_building(s, homing) : -1;
    return b >= 0 && thing_point(s, b, out) ? 1 : 0;
}

// Guided shots turn toward their target; one whose target is gone flies on
// straight without drop. Within 101 cm the shot is marked to end next sub-step.
static void shot_steer(const msim_state *s, msim_shot *sh, float t)
{
    if (sh->homing == -2 || !(sh->age > 0.0f) || !(sh->life > 0.0f)) {
        return;
    }
    float goal[3];
    if (!homing_point(s, sh->homing, goal)) {
        sh->homing = -2;
        sh->acc[0] = sh->acc[1] = sh->acc[2] = 0.0f;
        return;
    }
    const float d[3] = {goal[0] - sh->pos[0], goal[1] - sh->pos[1], goal[2] - sh->pos[2]};
    const float ld = msim_dos_len(d[0], d[1], d[2]);
    const float lv = msim_dos_len(sh->vel[0], sh->vel[1], sh->vel[2]);
    if (ld < 101.0f) {
        sh->proximity = 1;
    }
    if (!(ld > 0.0f) || !(lv > 0.0f)) {
        return;
    }
    const bool eased = (row_flags(sh->kind) & SIM_WX_STEERED) != 0;
    for (int a = 0; a < 3; a++) {
        const float st = d[a] / ld - sh->vel[a] / lv;
        sh->acc[a] = eased ? sh->acc[a] + (st - sh->acc[a]) * t / 728.0f : st;
    }
}

// A shot below the ground under it ends there (its height becomes -1).
static void shot_ground(msim_state *s, msim_shot *sh, const flight_env *env)
{
    const float g = msim_ground_n(s, sh->pos[0], sh->pos[2], sh->pos[1], nullptr);
    if (!(sh->pos[1] < g)) {
        return;
    }
    const float at[3] = {sh->pos[0], g, sh->pos[2]};
    if (s->hooks.on_effect) {
        shot_impact(s, sh, SHOT_FX_OBJECT, at);
        if (sh->owner == -1) {
            aim_trace(s, sh, "ground", at);
        }
    }
    if (env->missile && sh->owner == -1 && sh->homing != -2) {
        fprintf(stderr, "mhit %.3f ground %.0f %.0f %.0f\n", static_cast<double>(s->now) / 1000.0,
                static_cast<double>(at[0]), static_cast<double>(at[1]), static_cast<double>(at[2]));
    }
    sh->pos[1] = -1.0f;
}

// Flies one shot through the flight's n sub-steps of T ticks in all: how it ended, or SHOT_FLYING.
static int shot_fly(msim_state *s, msim_shot *sh, int64_t total, int64_t n, const flight_env *env)
{
    int end = SHOT_FLYING, unit_hit = -2;
    for (int64_t k = 1; k <= n && end == SHOT_FLYING; k++) {
        const float t = static_cast<float>(total * k / n - total * (k - 1) / n);
        sh->age += t;
        sh->life -= t;
        if (sh->proximity) {
            end = shot_proximity(s, sh, env, &unit_hit);
            if (end != SHOT_FLYING) {
                break;
            }
        }
        end = shot_move(s, sh, t, env, &unit_hit);
        if (end != SHOT_FLYING) {
            break;
        }
        shot_steer(s, sh, t);
        if (env->shot && sh->owner == -1) {
            fprintf(stderr, "shot %u w %d t %.3f age %.0f homing %d p %.0f %.0f %.0f v %.2f %.2f %.2f\n", sh->seq,
                    sh->kind, static_cast<double>(s->now) / 1000.0, static_cast<double>(sh->age), sh->homing,
                    static_cast<double>(sh->pos[0]), static_cast<double>(sh->pos[1]),
                    static_cast<double>(sh->pos[2]), static_cast<double>(sh->vel[0]),
                    static_cast<double>(sh->vel[1]), static_cast<double>(sh->vel[2]));
        }
        shot_ground(s, sh, env);
        // A life that is no number ends the shot too.
        if (!(sh->life > 0.0f) || sh->pos[1] < 0.0f) {
            end = SHOT_MISS;
        }
    }
    if (end == SHOT_MISS) {
        s->misses++;
        if (env->bld && sh->owner == -1) {
            fprintf(stderr, "miss w %d at %.0f,%.0f,%.0f life %.1f\n", sh->kind, static_cast<double>(sh->pos[0]),
                    static_cast<double>(sh->pos[1]), static_cast<double>(sh->pos[2]), static_cast<double>(sh->life));
        }
    }
    if (end != SHOT_FLYING && env->cpa && sh->owner >= 0 && sh->cpa >= 0.0f) {
        fprintf(stderr, "cpa %.2f %d w %d hom %d hit %d d %.0f r %.0f u %.0f f %.0f\n",
                static_cast<double>(s->now) / 1000.0, sh->owner, sh->kind, sh->homing, unit_hit,
                static_cast<double>(sh->cpa), static_cast<double>(sh->cpa_at[0]), static_cast<double>(sh->cpa_at[1]),
                static_cast<double>(sh->cpa_at[2]));
    }
    return end;
}

void shot_flight(msim_state *s)
{
    int64_t total = static_cast<int64_t>(msim_fx_tick(s->now)) - s->shot_ticks;
    total = total > 0 ? total : 0;
    s->shot_ticks = static_cast<int32_t>(s->shot_ticks + total);
    if (!s->shots) {
        return;
    }
    const flight_env &env = g_flight_env;
    // Every shot takes the same sub-steps: n equal whole-tick pieces of at most max_ticks.
    const int64_t n = total > 0 ? (total + env.max_ticks - 1) / env.max_ticks : 1;
    if (s->shot_count > MSIM_MAX_SHOTS) {
        s->shot_count = MSIM_MAX_SHOTS;
    }
    int i = 0;
    while (i < s->shot_count) {
        if (shot_fly(s, &s->shots[i], total, n, &env) != SHOT_FLYING) {
            // The last live shot fills the gap and is flown next.
            s->shots[i] = s->shots[--s->shot_count];
            continue;
        }
        i++;
    }
}

// ---------------------------------------------------------------------------
// Weapons step: the order of its stages, lock-on, the player's aim and fire, the AI units' targeting and fire

static const float LOCK_TICKS = 364.0f;    // a lock attempt: 2 s inside the window, dropped after 2 s outside
static const float LOCK_WINDOW_DEG = 16.0f; // half-width of the lock window in yaw and in pitch
static const float PLAYER_EYE_Y = 665.0f;   // the player's eye over its height without the host's eye point
static const int SOUND_LOCK_WARNING = 111;

int ms_roll(void *generator, int n)
{
    if (n == 0 || !generator) {
        return 0;
    }
    return sim_rand(static_cast<uint32_t *>(generator)) % n;
}

// The weapon row of slot `slot` of a record, -1 for a slot it does not have.
static int slot_row(const combat_unit *u, int slot)
{
    const int n = u->weapon_count < COMBAT_MAX_WEAPONS ? u->weapon_count : COMBAT_MAX_WEAPONS;
    return slot >= 0 && slot < n ? u->weapons[slot].kind : -1;
}

// The direction of a yaw and a pitch in degrees: (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
static void aim_direction(float yaw, float pitch, float out[3])
{
    float sy, cy, sp, cp;
    sincos_kept(yaw * WEAPON_DEG2RAD, &sy, &cy);
    sincos_kept(pitch * WEAPON_DEG2RAD, &sp, &cp);
    out[0] = sy * cp;
    out[1] = sp;
    out[2] = cy * cp;
}

static void along(const float from[3], const float dir[3], float length, float out[3])
{
    for (int a = 0; a < 3; a++) {
        out[a] = from[a] + dir[a] * length;
    }
}

// A target marked for guided weapons locks at once.
static uint32_t lock_marked(uint32_t bits, float *timer)
{
    *timer = 0.0f;
    return bits | MSIM_LOCK_WINDOW | MSIM_LOCK_LOCKED | MSIM_LOCK_LOCKING;
}

// One step of a guided weapon's lock attempt, the target inside the window
// or not: a lock after 364 ticks inside, the attempt dropped once the timer
// has run back to 364 outside.
static uint32_t lock_track(uint32_t bits, float *timer, bool inside, float e)
{
    if (inside) {
        bits |= MSIM_LOCK_WINDOW;
        if (!(bits & MSIM_LOCK_LOCKING)) {
            *timer = LOCK_TICKS;
            return bits | MSIM_LOCK_LOCKING;
        }
        if (*timer < 1.0f) {
            *timer = 0.0f;
            return bits | MSIM_LOCK_LOCKED;
        }
        *timer = *timer - e;
        return bits;
    }
    bits &= ~static_cast<uint32_t>(MSIM_LOCK_WINDOW | MSIM_LOCK_LOCKED);
    if (bits & MSIM_LOCK_LOCKING) {
        *timer = *timer + e;
        if (*timer >= LOCK_TICKS) {
            bits &= ~static_cast<uint32_t>(MSIM_LOCK_WINDOW | MSIM_LOCK_LOCKED | MSIM_LOCK_LOCKING);
        }
    }
    return bits;
}

// The lock window of row w: the target d away inside (min range, range] (or
// below range when `below`), and its bearing and elevation from (dx, dy, dz)
// within 16 degrees of the aim yaw and pitch.
static bool lock_inside(int w, float dx, float dy, float dz, bool below, float yaw, float pitch)
{
    const sim_weapon *row = weapon_row(w);
    if (!row) {
        return false;
    }
    const float d = sqrtf((dx * dx + dy * dy) + dz * dz);
    const float range = static_cast<float>(row->range);
    if (!(d > static_cast<float>(row->min_range)) || !(below ? d < range : d <= range)) {
        return false;
    }
    const float off = sim_wrap180(atan2_kept(dx, dz) * AIM_RAD2DEG - yaw);
    const float up = atan2_kept(dy, sqrtf(dx * dx + dz * dz)) * AIM_RAD2DEG;
    return fabsf(off) < LOCK_WINDOW_DEG && fabsf(up - pitch) < LOCK_WINDOW_DEG;
}

// Stage 9, first half: the player's lock-on to player_selected for the selected weapon.
static void player_lock_on(msim_state *s, float e)
{
    uint32_t bits = s->player_lock & ~static_cast<uint32_t>(MSIM_LOCK_LOCKED);
    const int w = slot_row(&s->player_unit, s->player_weapon);
    const int t = s->player_selected;
    if (vkr_drix_lock(s, w, t)) {
        bits = lock_marked(bits, &s->player_lock_timer);
    } else if (!msim_weapon_guided(w) || (t >= -999 && t <= -1)) {
        bits = 0;
    } else {
        const float py = s->player_unit.jet_y;
        float point[3];
        bool live = false;
        if (t <= -1000) {
            const int b = homing_building(s, t);
            if (b < 0 || !thing_point(s, b, point)) {
                s->player_lock = 0;
                return;
            }
            live = true;
        } else if (unit_living(s, t)) {
            point[0] = actor_x(s, t);
            point[1] = 0.5f * unit_top(s, t) + s->units[t].jet_y;
            point[2] = actor_z(s, t);
            live = true;
        }
        const bool inside = live && lock_inside(w, point[0] - s->player[0], point[1] - (PLAYER_EYE_Y + py),
                                                point[2] - s->player[2], t >= 0, s->torso_yaw, s->torso_pitch);
        bits = lock_track(bits, &s->player_lock_timer, inside, e);
    }
    s->player_lock = bits;
}

// KZ7_MUZZLE_TRACE: where each of the player's shots leaves, in the player's frame.
static void muzzle_trace(const msim_state *s, int row, int loc, int slot, const float origin[3], bool mount,
                         const float eye[3], const float aim[3])
{
    if (!getenv("KZ7_MUZZLE_TRACE")) {
        return;
    }
    const float off[3] = {origin[0] - s->player[0], origin[1] - s->player_unit.jet_y, origin[2] - s->player[2]};
    float f[3];
    player_frame(s, off, f);
    fprintf(stderr, "muzzle w %d loc %d slot %d: right %.0f up %.0f fwd %.0f (%s) eye %.0f %.0f %.0f to %.0f %.0f %.0f\n",
            row, loc, slot, static_cast<double>(f[0]), static_cast<double>(f[1]), static_cast<double>(f[2]),
            mount ? "mount" : "body", static_cast<double>(eye[0]), static_cast<double>(eye[1]),
            static_cast<double>(eye[2]), static_cast<double>(aim[0]), static_cast<double>(aim[1]),
            static_cast<double>(aim[2]));
}

// Where a projectile released from location index `loc` leaves the player:
// the mount on the host's posed model, else on the player's model, else the
// eye. The model the muzzle flash follows (null for the eye) goes to *model.
static bool player_muzzle(const msim_state *s, int slot, const float eye[3], float origin[3],
                          const mech3d_repr **model)
{
    const float base[3] = {s->player[0], s->player_unit.jet_y, s->player[2]};
    const mech3d_repr *player = s->player_repr_loaded ? s->player_repr : nullptr;
    if (s->host_repr_set && s->host_repr &&
        mech3d_mount_world(s->host_repr, slot, base, s->player_facing, origin) == 0) {
        *model = (s->host_repr->mount_posed & (1u << slot)) ? s->host_repr : player;
        return true;
    }
    if (player && mech3d_mount_world(player, slot, base, s->player_facing, origin) == 0) {
        *model = player;
        return true;
    }
    memcpy(origin, eye, 3 * sizeof(float));
    *model = nullptr;
    return false;
}

// Stage 9, second half (the player alive): the aim point, the trigger and
// the shots of every projectile the player's weapons released.
static void player_fire(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    int target = -1;
    if (unit_living(s, s->player_target)) {
        target = s->player_target;
    } else if (s->player_target < 0 && s->aim_mode == 0) {
        float d;
        target = msim_nearest_enemy(s, &d);
    }
    // KZ7_AIM_BODY: the aim ray starts at the body's eye height even when the host gives its eye point.
    float eye[3] = {s->player[0], p->jet_y + PLAYER_EYE_Y, s->player[2]};
    if (s->player_eye_set && !getenv("KZ7_AIM_BODY")) {
        memcpy(eye, s->player_eye, sizeof eye);
    }
    float dir[3];
    aim_direction(s->torso_yaw, s->torso_pitch, dir);
    float aim[3] = {0.0f, 0.0f, 0.0f};
    if (s->aim_mode) {
        float met;
        const int hit = aim_ray(s, -1, eye, dir, &met);
        s->player_aim_range = aim_range_step(s, &s->player_aim, hit, met);
        along(eye, dir, s->player_aim_range, aim);
    } else if (target >= 0) {
        aim[0] = actor_x(s, target);
        aim[1] = s->units[target].jet_y + 0.55f * unit_top(s, target);
        aim[2] = actor_z(s, target);
    }
    const float range = target >= 0 ? player_dist2d(s, actor_x(s, target), actor_z(s, target)) : 0.0f;

    p->target = (s->player_lock & MSIM_LOCK_LOCKED) ? s->player_selected : -2;
    if (s->fire_held) {
        combat_trigger_mask(p, range, s->trigger_mask ? s->trigger_mask : 0xFFFFFFFFu);
    }
    if (target < 0 && s->aim_mode == 0) {
        // Nothing to aim at: what the weapons released is spent without a shot.
        while (combat_next_projectile(p) >= 0) {
        }
        return;
    }
    int row, first = 0, loc = 0, homing = -2;
    while ((row = combat_next_projectile_h(p, &first, &loc, &homing)) >= 0) {
        const int slot = mech3d_mount_slot(loc);
        float origin[3];
        const mech3d_repr *model = nullptr;
        const bool mount = player_muzzle(s, slot, eye, origin, &model);
        muzzle_trace(s, row, loc, slot, origin, mount, eye, aim);
        const int i = spawn_shot_h(s, row, -1, origin, aim, homing);
        if (i >= 0) {
            s->shots[i].life = s->shots[i].life - combat_last_age;
            s->shots[i].burst_start = first;
        }
        if (s->shots && s->shot_count > 0 && s->shots[s->shot_count - 1].owner == -1) {
            msim_shot *last = &s->shots[s->shot_count - 1];
            memcpy(last->aim_eye, eye, sizeof eye);
            memcpy(last->aim_dir, dir, sizeof dir);
        }
        s->shot_mount = loc;
        msim_hook_shot(s, row, -1, first, origin[0], origin[2]);
        if (first && s->outcome == MSIM_RUNNING) {
            muzzle(s, row, origin, model, slot, s->player_facing);
        }
    }
}

// The building a unit's task handle names (kind 4), -1 for any other handle.
static int task_building(const msim_state *s, int32_t handle)
{
    const uint32_t h = static_cast<uint32_t>(handle);
    const int b = static_cast<int>(h & 0xFFFFu);
    return (h >> 16) == 4 && b < s->building_count ? b : -1;
}

// What unit k fights this step, from pick_enemy: its index (-1 the player, a
// unit, -3 the unit's task, another negative value a place), its point at
// ground height and the height at which it is aimed at.
struct ai_enemy {
    int index;
    float x, y, z; // y: the enemy's height (jet_y), or the place's
    float aim_y;
};

// Stage 8, lock-on of unit k's selected weapon (AI records only).
static void ai_lock_on(msim_state *s, int k, ai_mech *ai, const ai_enemy &en, float e)
{
    const combat_unit *u = &s->units[k];
    const int w = slot_row(u, u->ai_weapon);
    uint32_t bits = static_cast<uint32_t>(ai->lock_bits) & ~static_cast<uint32_t>(MSIM_LOCK_LOCKED);
    float point[3] = {en.x, en.y, en.z};
    if (en.index == -3) {
        const int b = task_building(s, ai->task);
        if (b < 0 || !thing_point(s, b, point)) {
            ai->lock_bits = 0; // a nav point or a building gone: nothing can mark a place
            return;
        }
    } else if (en.index >= -1) {
        point[1] = unit_centre_y(s, en.index);
    }
    if (vkr_drix_lock(s, w, en.index)) {
        bits = lock_marked(bits, &ai->lock_timer);
    } else if (!msim_weapon_guided(w)) {
        bits = 0;
    } else {
        const float cx = actor_x(s, k), cz = actor_z(s, k), cy = unit_centre_y(s, k);
        const bool inside = lock_inside(w, point[0] - cx, point[1] - cy, point[2] - cz, false,
                                        s->mechs[k].repr.heading + ai->torso_yaw, ai->torso_pitch);
        bits = lock_track(bits, &ai->lock_timer, inside, e);
    }
    ai->lock_bits = static_cast<int32_t>(bits);
}

// The line of fire from a to b: -1 blocked by the world, 1 clear or meeting
// `enemy` first (-1 the player, -2 no unit wanted), 0 meeting another unit.
static int fire_line(msim_state *s, int shooter, const float a[3], const float b[3], int enemy)
{
    if (los_blocked(s, a, b)) {
        return -1;
    }
    const float move[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float f = 1.0f;
    int met = -2, group = 0;
    shot_units(s, shooter, a, move, &f, &met, &group);
    return met == -2 || met == enemy ? 1 : 0;
}

// Stage 8, the fire decision of unit k with an AI record whose rules did not
// fire this step: ai_fire for the trigger hold at the start of the next step.
static void ai_fire_decision(msim_state *s, int k, ai_mech *ai, const ai_enemy &en, const float eye[3],
                             float range)
{
    combat_unit *u = &s->units[k];
    if (!ai->attack) {
        return;
    }
    if (en.index >= 0 && unit_exists(s, en.index) &&
        (unit_asleep(s, en.index) || (s->power_up_at && s->power_up_at[en.index] > static_cast<float>(s->now)))) {
        ai->attack = 0; // a held or powering-up target is left alone
        return;
    }
    u->target = -2;
    if (ai->lock_bits & MSIM_LOCK_LOCKED) {
        const int b = en.index == -3 ? task_building(s, ai->task) : -1;
        u->target = en.index >= -1 ? en.index : (b >= 0 ? -1000 - b : -2);
    }
    const int slot = combat_ai_select(u, range, ms_roll, &s->rng);
    if (slot < 0) {
        u->ai_fire = 0;
        return;
    }
    if (en.index == -1 && msim_weapon_guided(u->weapons[slot].kind)) {
        msim_hook_sound(s, SOUND_LOCK_WARNING, nullptr);
    }
    const float to[3] = {en.x, en.aim_y, en.z};
    u->ai_fire = fire_line(s, k, eye, to, en.index) == 1 ? 1 : 0;
}

// Stage 8 without AI records: a unit fires only at the player, and only under
// a destroy order of its group's table against the player's group.
static void ai_fire_ordered(msim_state *s, int k, const ai_enemy &en, const float eye[3], float range)
{
    combat_unit *u = &s->units[k];
    const mtbl_node *node = current_node(s, s->mechs[k].table);
    if (en.index != -1 || !node || (node->kind != MTBL_DESTROY && node->kind != MTBL_DESTROY2) ||
        !is_user_star(node->target)) {
        return;
    }
    const float to[3] = {en.x, en.aim_y, en.z};
    if (fire_line(s, k, eye, to, -1) != 1) {
        return;
    }
    u->target = -2;
    const int slot = combat_ai_fire(u, range, ms_roll, &s->rng);
    if (slot >= 0 && msim_weapon_guided(u->weapons[slot].kind)) {
        msim_hook_sound(s, SOUND_LOCK_WARNING, nullptr);
    }
}

// The heading of a posed eye: where its forward axis points, degrees.
static float eye_heading(const mech3d_repr *m)
{
    return atan2_kept(m->eye_matrix[2], m->eye_matrix[8]) * AIM_RAD2DEG;
}

// Stage 8, the point unit k's shots are aimed at. Without an AI record the
// unit turns toward the enemy within its turn limit; with one it aims where
// its torso points, at the range its convergence servo gives when aim
// records exist.
static void ai_aim_point(msim_state *s, int k, const ai_mech *ai, const ai_enemy &en, const float eye[3],
                         float range, float out[3])
{
    const world3d_actor *a = &s->mechs[k];
    const float heading = a->repr.heading;
    const float dh = en.aim_y - eye[1];
    const float straight = sqrtf(range * range + dh * dh);
    float dir[3];
    if (!ai) {
        float off = sim_wrap180(atan2_kept(en.x - eye[0], en.z - eye[2]) * AIM_RAD2DEG - heading);
        const float limit = s->turn_limit ? s->turn_limit[k] : 90.0f;
        if (limit < 360.0f) {
            off = off > limit ? limit : (off < -limit ? -limit : off);
        }
        aim_direction(heading + off, atan2_kept(dh, range) * AIM_RAD2DEG, dir);
        along(eye, dir, straight, out);
        return;
    }
    float yaw = heading + ai->torso_yaw;
    if (!s->aims) {
        aim_direction(yaw, ai->torso_pitch, dir);
        along(eye, dir, straight, out);
        return;
    }
    float start[3];
    memcpy(start, eye, sizeof start);
    if (a->repr.eye_valid) {
        const float base[3] = {actor_x(s, k), s->units[k].jet_y, actor_z(s, k)};
        for (int i = 0; i < 3; i++) {
            start[i] = base[i] + (a->repr.eye_pos[i] - a->repr.posed_origin[i]);
        }
        yaw = eye_heading(&a->repr);
    }
    aim_direction(yaw, ai->torso_pitch, dir);
    float met;
    const int hit = aim_ray(s, k, start, dir, &met);
    const float conv = aim_range_step(s, &s->aims[k], hit, met);
    along(start, dir, conv, out);
    // KZ7_AI_AIM_TRACE: each unit's aim ray and convergence range, every step.
    if (g_flight_env.ai_aim) {
        fprintf(stderr,
                "aiaim %.2f actor %d w %d hit %d dist %.0f range %d conv %.0f eye %.0f %.0f %.0f yaw %.2f body %.2f "
                "pitch %.2f\n",
                static_cast<double>(s->now) / 1000.0, k, slot_row(&s->units[k], s->units[k].ai_weapon), hit,
                static_cast<double>(met), sim_trunc_sat(range), static_cast<double>(conv),
                static_cast<double>(start[0]), static_cast<double>(start[1]), static_cast<double>(start[2]),
                static_cast<double>(yaw), static_cast<double>(heading), static_cast<double>(ai->torso_pitch));
    }
}

static int skill_or_1(int skill)
{
    return skill >= 1 && skill <= 4 ? skill : 1;
}

// A guided shot of `shooter` fired at unit j: j's AI may dodge or jump. The
// warning reads only a few fields of a perception record; it gets a whole
// one, cleared, so that nothing is read past what the caller holds.
static void ai_warn_missile(msim_state *s, int shooter, int j)
{
    const combat_unit *t = &s->units[j];
    const world3d_actor *a = &s->mechs[j];
    ai_perception p{};
    p.can_jump = t->jets > 0 && !t->gyro_lost && t->jet_fuel > 5.0f;
    p.heat = t->heat;
    p.skill = skill_or_1(a->skill4);
    const float bearing = sim_wrap180(
        sim_atan2f(actor_x(s, shooter) - actor_x(s, j), actor_z(s, shooter) - actor_z(s, j)) * AIM_RAD2DEG -
        a->repr.heading);
    msim_side_ctx ctx{s, j};
    ai_missile_warning_vkr(&s->ai_mechs[j], &p, skill_or_1(s->mechs[shooter].skill4), bearing, side_free, &ctx);
}

// Stage 8, the shots of every projectile unit k's weapons released.
static void ai_shots(msim_state *s, int k, const float eye[3], const float aim[3])
{
    combat_unit *u = &s->units[k];
    world3d_actor *a = &s->mechs[k];
    const bool warn = s->ai_mechs && s->ai_ready;
    int row, first = 0, loc = 0, homing = -2;
    while ((row = combat_next_projectile_h(u, &first, &loc, &homing)) >= 0) {
        const int slot = mech3d_mount_slot(loc);
        const float base[3] = {actor_x(s, k), u->jet_y, actor_z(s, k)};
        float origin[3];
        const bool mount = mech3d_mount_world(&a->repr, slot, base, a->repr.heading, origin) == 0;
        if (!mount) {
            memcpy(origin, eye, sizeof origin);
        }
        const int i = spawn_shot_h(s, row, k, origin, aim, homing);
        if (i >= 0) {
            s->shots[i].life = s->shots[i].life - combat_last_age;
            s->shots[i].burst_start = first;
        }
        if (warn && unit_living(s, homing) && (msim_weapon_guided(row) || row == 21)) {
            ai_warn_missile(s, k, homing);
        }
        s->shot_mount = loc;
        msim_hook_shot(s, row, k, first, origin[0], origin[2]);
        if (first) {
            muzzle(s, row, origin, mount ? &a->repr : nullptr, slot, a->repr.heading);
        }
    }
}

// Stage 8 for unit k: its enemy, lock-on, fire decision, aim and shots.
static void ai_unit_fire(msim_state *s, int k, float e)
{
    ai_mech *ai = s->ai_mechs && s->ai_ready ? &s->ai_mechs[k] : nullptr;
    if (ai && ai->rule_fired == 0 && s->units) {
        s->units[k].ai_fire = 0;
    }
    if (!unit_living(s, k) || !unit_has_model(s, k)) {
        return;
    }
    ai_enemy en;
    float heading, top;
    if (!pick_enemy(s, k, &en.x, &en.z, &en.y, &heading, &top, &en.index)) {
        return; // released projectiles wait in the queue for an enemy
    }
    en.aim_y = en.index == -1 ? s->player_unit.jet_y + 522.5f : en.y + 0.55f * top;
    const float eye[3] = {actor_x(s, k), s->units[k].jet_y + 0.7f * unit_top(s, k), actor_z(s, k)};
    const float dx = en.x - eye[0], dz = en.z - eye[2];
    const float range = sqrtf(dx * dx + dz * dz);
    if (ai) {
        ai_lock_on(s, k, ai, en, e);
        if (ai->rule_fired == 0) {
            ai_fire_decision(s, k, ai, en, eye, range);
        }
    } else {
        ai_fire_ordered(s, k, en, eye, range);
    }
    float aim[3];
    ai_aim_point(s, k, ai, en, eye, range, aim);
    ai_shots(s, k, eye, aim);
}

// Stage 1: the player's models follow the player, posed at rest.
static void pose_player_models(msim_state *s)
{
    mech3d_repr *models[2] = {s->player_repr_loaded ? s->player_repr : nullptr,
                              s->cockpit_repr_loaded ? s->cockpit_repr : nullptr};
    for (mech3d_repr *m : models) {
        if (!m) {
            continue;
        }
        m->origin[0] = sim_trunc_sat(s->player[0]);
        m->origin[1] = sim_trunc_sat(s->player_unit.jet_y);
        m->origin[2] = sim_trunc_sat(s->player[2]);
        m->heading = s->player_facing;
        m->twist = s->torso_twist;
        mech3d_pose(m, nullptr, 0.0f);
    }
}

// Stages 2 and 3: nothing fires while a power-up runs; damage counts once the
// player's has ended.
static void power_up_holds(msim_state *s)
{
    // KZ7_NO_STARTUP: no start-up phase (weapons free and damage on from the start).
    if (static_cast<float>(s->now) < s->startup_end && !getenv("KZ7_NO_STARTUP")) {
        s->player_unit.hold_fire = 1;
    } else {
        s->player_unit.hold_fire = 0;
        if (!s->player_unit.shutdown) {
            combat_damage_live = 1;
        }
    }
    for (int k = 0; s->units && k < s->unit_count; k++) {
        if (s->power_up_at && s->power_up_at[k] > static_cast<float>(s->now)) {
            s->units[k].hold_fire = 1;
        } else {
            s->units[k].hold_fire = s->asleep && s->asleep[k] != 0 ? 1 : 0;
        }
    }
}

static bool unit_set_up(const msim_state *s, int k)
{
    return s->units && s->unit_valid && s->unit_valid[k];
}

// Stage 4: every record's tick between its anti-missile scan and bursts; the
// AI trigger is held or released first.
static void rules_ticks(msim_state *s, float seconds)
{
    vkr_ams_scan(s, -1);
    combat_tick(&s->player_unit, seconds);
    vkr_ams_bursts(s, -1);
    for (int k = 0; k < s->unit_count; k++) {
        if (!unit_set_up(s, k)) {
            continue;
        }
        if (s->ai_mechs && s->ai_ready) {
            combat_ai_trigger(&s->units[k]);
        }
        vkr_ams_scan(s, k);
        combat_tick(&s->units[k], seconds);
        vkr_ams_bursts(s, k);
    }
}

// Stage 6: an ammunition explosion flashes at the location's part.
static void ammo_flashes(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    if (p->ammo_blown_loc != 0) {
        const int loc = p->ammo_blown_loc;
        p->ammo_blown_loc = 0;
        const float base[3] = {s->player[0], p->jet_y, s->player[2]};
        float at[3];
        if (s->player_repr_loaded && s->player_repr &&
            mech3d_group_point(s->player_repr, loc, base, s->player_facing, at) == 0) {
            effect(s, 7, at, 0);
        }
    }
    for (int k = 0; s->units && k < s->unit_count; k++) {
        combat_unit *u = &s->units[k];
        if (u->ammo_blown_loc == 0) {
            continue;
        }
        const int loc = u->ammo_blown_loc;
        u->ammo_blown_loc = 0;
        if (!unit_ruled(s, k)) {
            continue;
        }
        const float base[3] = {actor_x(s, k), u->jet_y, actor_z(s, k)};
        float at[3];
        if (mech3d_group_point(msim_unit_hull(s, k), loc, base, s->mechs[k].repr.heading, at) == 0) {
            effect(s, 7, at, 0);
        }
    }
}

// Stage 7: a reactor that restarted after a shutdown powers up again for 6 to 8 s.
static void restart_start_ups(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    if (p->restart_event) {
        const int ticks = sim_rand(&s->rng) % 364 + 1092;
        p->shutdown_timer = -static_cast<float>(ticks);
        s->startup_end = static_cast<float>(s->now) + msim_ticks_to_ms(static_cast<float>(ticks));
    }
    for (int k = 0; s->power_up_at && k < s->unit_count; k++) {
        if (!unit_set_up(s, k) || !s->units[k].restart_event) {
            continue;
        }
        const int ticks = sim_rand(&s->rng) % 364 + 1092;
        s->power_up_at[k] = static_cast<float>(s->now) + msim_ticks_to_ms(static_cast<float>(ticks));
        unit_startup_sound(s, k);
    }
}

void combat_step(msim_state *s, float seconds)
{
    const float e = msim_sec_to_ticks(seconds);
    const int32_t was = roster_begin(s);
    pose_player_models(s);     // 1
    power_up_holds(s);         // 2, 3
    rules_ticks(s, seconds);   // 4
    vkr_area_damage(s, e);     // 5
    ammo_flashes(s);           // 6
    restart_start_ups(s);      // 7
    aim_stage_begin(s);
    broad_hull_begin(s);
    broad_pick_begin(s);
    for (int k = 0; s->mechs && s->units && k < s->unit_count; k++) {
        ai_unit_fire(s, k, e); // 8
    }
    aim_stage_end(s);
    player_lock_on(s, e); // 9
    if (!s->player_unit.dead) {
        player_fire(s);
    }
    shot_flight(s); // 10
    broad_off(s, BROAD_HULL);
    broad_pick_end(s);
    roster_end(s, was);
}
