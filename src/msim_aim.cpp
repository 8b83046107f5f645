// msim_aim -- shot hit tests against units and world parts, aiming and targeting, AI obstacle avoidance.
#include "msim_internal.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai.h"
#include "mech3d.h"

// ---------------------------------------------------------------------------
// Shots against units and world parts: the hull and world-part hit tests

static_assert(offsetof(msim_shot, light) == 116, "a shot record is 116 bytes before its runtime light flag");

// The mask of the locations unit k (-1 the player) has lost.
static int hit_mask(const msim_state *s, int k)
{
    return mech3d_fly_mask(k < 0 ? s->player_unit.loc_destroyed : s->units[k].loc_destroyed);
}

// The model a unit's shots and rays are tested against, with the mask of the
// locations it has lost where `mask` is given; null for no candidate. Unit -1
// is the player.
static mech3d_repr *hit_model(msim_state *s, int k, int *mask)
{
    if (k < 0) {
        if (!s->player_repr_loaded || !s->player_repr) {
            return nullptr;
        }
        if (mask) {
            *mask = hit_mask(s, k);
        }
        return s->cockpit_repr_loaded && s->cockpit_in_use && s->cockpit_repr ? s->cockpit_repr : s->player_repr;
    }
    if (mask) {
        *mask = hit_mask(s, k);
    }
    return msim_unit_hull(s, k);
}

void broad_hull_begin(msim_state *s)
{
    unit_grid *g = nullptr;
    grid_disc *d = broad_discs(s, BROAD_HULL, true, &g);
    if (!d) {
        return;
    }
    const int slots = s->unit_count + 1;
    for (int k = -1; k < s->unit_count; k++) {
        // The place shot_units measures from, with the 20 m it looks around the segment, or the aim rays'
        // sphere where that is larger. The player's sphere is centred on its place, less than 1 cm from
        // its model's; a unit's on its hull's.
        const bool unit = k >= 0 && s->mechs && s->units && s->unit_valid && s->unit_valid[k];
        const mech3d_repr *m = k < 0 || unit ? hit_model(s, k, nullptr) : nullptr;
        float reach = 2000.0f;
        if (k < 0 && m) {
            reach = std::max(reach, s->player_radius) + fabsf(static_cast<float>(m->origin[0]) - s->player[0]) +
                    fabsf(static_cast<float>(m->origin[2]) - s->player[2]);
        } else if (m) {
            reach = std::max({reach, s->body_radius ? s->body_radius[k] : 450.0f, 0.75f * unit_top(s, k)});
        }
        d[k + 1] = m ? grid_disc{static_cast<float>(m->origin[0]), static_cast<float>(m->origin[2]), reach, 1}
                     : grid_disc{0.0f, 0.0f, 0.0f, 0};
    }
    grid_refresh(g, slots, d);
    free(d);
}

int shot_units(msim_state *s, int skip, const float start[3], const float move[3], float *fraction, int *unit,
               int *group)
{
    int met = 0;
    // In the combat step only the units the hit models' grid files near the segment are looked at.
    const unit_grid *grid = broad_worth(s) ? broad_on(s, BROAD_HULL) : nullptr;
    uint64_t near[4];
    const float a2[2] = {start[0], start[2]}, b2[2] = {start[0] + move[0], start[2] + move[2]};
    const bool masked = grid && grid->words <= 4 && grid->slots == s->unit_count + 1 &&
                        grid_segment(grid, a2, b2, 0.0f, near);
    for (int k = -1; k < s->unit_count; k++) {
        if (masked) {
            k = grid_next(near, grid->words, k + 1) - 1;
            if (k < -1) {
                break;
            }
        }
        if (k == skip) {
            continue;
        }
        if (k < 0 ? s->player_unit.dead != 0
                  : (!s->mechs || !s->units || !s->unit_valid || !s->unit_valid[k] ||
                     (s->blow_off_flags && s->blow_off_flags[k]))) {
            continue;
        }
        // The model first: the mask of lost locations only for a unit near the segment.
        mech3d_repr *m = hit_model(s, k, nullptr);
        if (!m) {
            continue;
        }
        // Only units within 20 m of the segment in the horizontal plane are tested.
        const float ox = static_cast<float>(m->origin[0]), oz = static_cast<float>(m->origin[2]);
        const float mm = move[0] * move[0] + move[2] * move[2];
        float u = mm > 0.0f ? ((ox - start[0]) * move[0] + (oz - start[2]) * move[2]) / mm : 0.0f;
        u = u > 1.0f ? 1.0f : (u > 0.0f ? u : 0.0f);
        const float dx = start[0] + move[0] * u - ox, dz = start[2] + move[2] * u - oz;
        if (!(dx * dx + dz * dz <= 4000000.0f)) {
            continue;
        }
        // Only the parts near the segment can be met by it.
        const float end[3] = {start[0] + move[0], start[1] + move[1], start[2] + move[2]};
        const int mask = hit_mask(s, k);
        const uint64_t keep = mech3d_hull_near(m, start, end, mask);
        float f;
        int g;
        if (keep != 0 && mech3d_hull_hit_some(m, start, move, mask, keep, &f, &g) && f < *fraction) {
            *fraction = f;
            *unit = k;
            *group = g;
            met = 1;
        }
    }
    return met;
}

// The first stage of shot_one, which reads nothing of the part itself: false
// when the segment misses its sphere, else the distance along the segment
// where it enters (10 for a start inside).
static bool shot_enters(const msim_state *s, int part, const float sphere[4], const float start[3],
                        const float move[3], float length, float *entry)
{
    const mech3d_repr *world = s->world_parts;
    if (!world || part < 0 || part >= world->part_count) {
        return false;
    }
    const float r = sphere[3];
    if (!(r >= 1e-7f) || !(length > 0.0f)) {
        return false;
    }
    const float v[3] = {sphere[0] - start[0], sphere[1] - start[1], sphere[2] - start[2]};
    const float c = dot3(v, v) - r * r;
    *entry = 10.0f; // a start inside the sphere
    if (!(c < 0.0f)) {
        const float proj = dot3(v, move) / length;
        if (!(proj >= 0.0f) || proj * proj - c < 0.0f) {
            return false;
        }
        const float e = proj - r;
        *entry = e > 0.0f ? e : 0.0f;
        if (!(*entry < length)) {
            return false;
        }
    }
    return true;
}

// Whether the segment start + t move, t in [0, 1], meets the box; *near the t where it comes in.
static bool shot_box_met(const float box_min[3], const float box_max[3], const float start[3], const float move[3],
                         float *near)
{
    float in = 0.0f, out = 1.0f;
    for (int a = 0; a < 3; a++) {
        if (fabsf(move[a]) < 1e-6f) {
            if (!(start[a] >= box_min[a] && start[a] <= box_max[a])) {
                return false;
            }
            continue;
        }
        float t1 = (box_min[a] - start[a]) / move[a], t2 = (box_max[a] - start[a]) / move[a];
        if (t1 > t2) {
            std::swap(t1, t2);
        }
        in = t1 > in ? t1 : in;
        out = t2 < out ? t2 : out;
    }
    *near = in;
    return in <= out;
}

// The rest of shot_one, for a part whose sphere the segment enters at `entry`.
static int shot_one_entered(msim_state *s, int part, float entry, const float box_min[3], const float box_max[3],
                            const float start[3], const float move[3], float length, float *fraction)
{
    const mech3d_part *p = &s->world_parts->parts[part];
    // The part's own flags only once its sphere is met: most parts a ray passes are missed.
    if (p->hidden || (s->terrain && destroyed_building(s, part))) {
        return 0;
    }
    if (shot_round_kind(p->kind)) {
        const float f = entry / length;
        *fraction = f < 1.0f ? f : 1.0f;
        return 1;
    }
    float near;
    if (!shot_box_met(box_min, box_max, start, move, &near)) {
        return 0;
    }
    if (p->kind < 2) {
        *fraction = near;
        return 1;
    }
    float t;
    t = mesh_hit_cached(s, part, start, move, false);
    if (!(t <= 1.0f)) {
        return 0;
    }
    *fraction = t;
    return 1;
}

int shot_one(msim_state *s, int part, const float sphere[4], const float box_min[3], const float box_max[3],
             const float start[3], const float move[3], float length, float *fraction)
{
    float entry;
    if (!shot_enters(s, part, sphere, start, move, length, &entry)) {
        return 0;
    }
    return shot_one_entered(s, part, entry, box_min, box_max, start, move, length, fraction);
}

// The cells x0, x1, z0, z1 of the grid that the segment's rectangle covers.
struct shot_rect {
    int x0, x1, z0, z1;
};

// The place of world part `part` in the order the rectangle's cells and their
// objects are scanned: it decides between parts met at the same fraction.
static int64_t shot_scan_place(const msim_terrain *t, const shot_rect &r, int part)
{
    int64_t place = 0;
    for (int cz = r.z0; cz <= r.z1; cz++) {
        for (int cx = r.x0; cx <= r.x1; cx++) {
            const msim_cell *cell = &t->cells[cx + static_cast<size_t>(cz) * t->grid_w];
            for (int i = 0; i < cell->count; i++, place++) {
                if (t->cobjs[cell->items[i]].part == part) {
                    return place;
                }
            }
        }
    }
    return place;
}

// The nearest part met so far, and whether it is a static one.
struct shot_best {
    float best;
    int found;
    bool found_static;
};

// What the test of world part `part` reads of it, as a memo keeps it.
static void shot_memo_note(const msim_state *s, int part, shot_memo_part *m)
{
    const mech3d_part *p = &s->world_parts->parts[part];
    memset(m, 0, sizeof *m);
    m->part = part;
    m->hidden = p->hidden;
    m->destroyed = destroyed_building(s, part) ? 1 : 0;
    m->geometry = has_geometry(p) ? 1 : 0;
    if (m->geometry) {
        part_placing_of(p, &m->at);
    }
}

// Whether the part a memo noted is as shot_memo_note noted it (its record compared field by field).
static bool shot_memo_part_holds(const msim_state *s, const shot_memo_part *m)
{
    const mech3d_part *p = &s->world_parts->parts[m->part];
    const int32_t geometry = has_geometry(p) ? 1 : 0;
    return m->hidden == p->hidden && m->destroyed == (destroyed_building(s, m->part) ? 1 : 0) &&
           m->geometry == geometry && (!geometry || part_placing_holds(&m->at, p));
}

// One static object of the grid against the segment, once per query; the
// nearest wins, and of two met at the same fraction the one scanned first.
// With `rec` the parts whose own state the test reads are noted in it.
static void shot_static(msim_state *s, const shot_rect &r, const msim_cobj *o, const float start[3],
                        const float move[3], float len, shot_best *b, shot_memo *rec)
{
    msim_terrain *t = s->terrain;
    if (t->stamps[o->part] == t->stamp) {
        return;
    }
    t->stamps[o->part] = t->stamp;
    const float sph[4] = {o->centre[0], o->centre[1], o->centre[2], o->radius};
    float entry;
    if (!shot_enters(s, o->part, sph, start, move, len, &entry)) {
        return;
    }
    // Only a part whose sphere the segment enters has its own state read.
    if (rec && rec->count < SHOT_MEMO_PARTS) {
        shot_memo_note(s, o->part, &rec->parts[rec->count]);
    }
    if (rec) {
        rec->count++;
    }
    const float lo[3] = {o->box[0], o->box[2], o->box[4]}, hi[3] = {o->box[1], o->box[3], o->box[5]};
    float f;
    if (!shot_one_entered(s, o->part, entry, lo, hi, start, move, len, &f)) {
        return;
    }
    if (f < b->best ||
        (f == b->best && b->found_static && shot_scan_place(t, r, o->part) < shot_scan_place(t, r, b->found))) {
        b->best = f;
        b->found = o->part;
        b->found_static = true;
    }
}

// The cells x0..x1 of row cz that the segment crosses, widened by a margin
// far above any rounding; false when it misses the row.
static bool shot_row_span(const msim_terrain *t, const shot_rect &r, int cz, const float start[3],
                          const float move[3], int *x0, int *x1)
{
    const float margin = 0.01f * t->cell;
    const float zlo = cz == 0 ? -3.4e38f : t->origin_z + t->cell * static_cast<float>(cz) - margin;
    const float zhi = cz == t->grid_h - 1 ? 3.4e38f : t->origin_z + t->cell * static_cast<float>(cz + 1) + margin;
    float u0 = 0.0f, u1 = 1.0f;
    if (move[2] != 0.0f) {
        float a = (zlo - start[2]) / move[2], b = (zhi - start[2]) / move[2];
        if (a > b) {
            std::swap(a, b);
        }
        u0 = std::max(u0, a);
        u1 = std::min(u1, b);
        if (!(u0 <= u1)) {
            return false;
        }
    } else if (!(start[2] >= zlo && start[2] <= zhi)) {
        return false;
    }
    const float xa = start[0] + move[0] * u0, xb = start[0] + move[0] * u1;
    *x0 = std::max(r.x0, cell_floor(std::min(xa, xb) - margin, t->origin_x, t->cell, t->grid_w));
    *x1 = std::min(r.x1, cell_floor(std::max(xa, xb) + margin, t->origin_x, t->cell, t->grid_w));
    return *x0 <= *x1;
}

// Static parts through the grid cells under the segment. Only the cells the
// segment crosses can hold an object whose box it meets; the objects met by
// their sphere alone are tested wherever they lie in the covering rectangle.
static void shot_grid(msim_state *s, const float start[3], const float move[3], float len, shot_best *b,
                      shot_memo *rec)
{
    msim_terrain *t = s->terrain;
    clist_new_stamp(t);
    const float ex = start[0] + move[0], ez = start[2] + move[2];
    shot_rect r;
    r.x0 = cell_floor(std::min(start[0], ex), t->origin_x, t->cell, t->grid_w);
    r.x1 = cell_floor(std::max(start[0], ex), t->origin_x, t->cell, t->grid_w);
    r.z0 = cell_floor(std::min(start[2], ez), t->origin_z, t->cell, t->grid_h);
    r.z1 = cell_floor(std::max(start[2], ez), t->origin_z, t->cell, t->grid_h);
    const bool finite = std::isfinite(start[0]) && std::isfinite(start[2]) && std::isfinite(move[0]) &&
                        std::isfinite(move[2]);
    for (int cz = r.z0; cz <= r.z1; cz++) {
        int x0 = r.x0, x1 = r.x1;
        if (t->shot_lists && finite && !shot_row_span(t, r, cz, start, move, &x0, &x1)) {
            continue;
        }
        for (int cx = x0; cx <= x1; cx++) {
            const msim_cell *cell = &t->cells[cx + static_cast<size_t>(cz) * t->grid_w];
            for (int i = 0; i < cell->count; i++) {
                shot_static(s, r, &t->cobjs[cell->items[i]], start, move, len, b, rec);
            }
        }
    }
    for (int k = 0; t->shot_lists && finite && k < t->shot_round_count; k++) {
        const int32_t *c = t->shot_round_cells[k];
        if (c[0] <= r.x1 && c[1] >= r.x0 && c[2] <= r.z1 && c[3] >= r.z0) {
            shot_static(s, r, &t->cobjs[t->shot_round[k]], start, move, len, b, rec);
        }
    }
}

// Whether the memo answers this ray: the same collision model and ray, and
// every part it tested as it was.
static bool shot_memo_holds(const msim_state *s, const shot_memo *m, const float ray[7])
{
    if (!m->valid || m->terrain != s->terrain->serial || memcmp(m->ray, ray, sizeof m->ray) != 0) {
        return false;
    }
    for (int i = 0; i < m->count; i++) {
        if (!shot_memo_part_holds(s, &m->parts[i])) {
            return false;
        }
    }
    return true;
}

// The static parts of the grid against the segment, nearer than `fraction`:
// through memo slot `slot` when it is 0 or more.
static void shot_grid_at(msim_state *s, const float start[3], const float move[3], float len, float fraction,
                         int slot, shot_best *st)
{
    *st = {fraction, -1, false};
    shot_memo *m = slot >= 0 ? shot_memo_of(s, slot) : nullptr;
    const float ray[7] = {start[0], start[1], start[2], move[0], move[1], move[2], fraction};
    if (m && shot_memo_holds(s, m, ray)) {
        st->best = m->fraction;
        st->found = m->part;
        st->found_static = m->part >= 0;
        return;
    }
    if (m) {
        m->valid = 0;
        m->count = 0;
    }
    shot_grid(s, start, move, len, st, m);
    if (m && m->count <= SHOT_MEMO_PARTS) {
        m->valid = 1;
        m->terrain = s->terrain->serial;
        memcpy(m->ray, ray, sizeof ray);
        m->part = st->found;
        m->fraction = st->best;
    }
}

int shot_objects_at(msim_state *s, const float start[3], const float move[3], float *fraction, int *part, int slot)
{
    mech3d_repr *world = s->world_parts;
    const float len = sqrtf(dot3(move, move));
    if (!world || !(len > 0.0f)) {
        return 0;
    }
    shot_best b = {*fraction, -1, false};
    // Moving parts near the segment, each with its current box.
    msim_terrain *t = s->terrain;
    const bool listed = t && t->shot_lists && t->part_count == world->part_count;
    const int count = listed ? t->shot_moving_count : world->part_count;
    for (int n = 0; s->paths && n < count; n++) {
        const int i = listed ? t->shot_moving[n] : n;
        const mech3d_part *p = &world->parts[i];
        float lo[3], hi[3];
        if (!p->path_driven || p->hidden || p->kind == 4 || p->kind == 5 || p->kind > 9 ||
            part_box_cached(s, i, lo, hi) != 0) {
            continue;
        }
        const float c[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
        const float dx = c[0] - start[0], dz = c[2] - start[2];
        if (!(sqrtf(dx * dx + dz * dz) <= 30000.0f + len)) {
            continue;
        }
        // Any part but a round one is met only inside its box: one the segment misses needs no sphere.
        float near;
        if (!shot_round_kind(p->kind) && !shot_box_met(lo, hi, start, move, &near)) {
            continue;
        }
        const float sph[4] = {c[0], c[1], c[2], mesh_face_radius(s, i, c)};
        float f;
        if (shot_one(s, i, sph, lo, hi, start, move, len, &f) && f < b.best) {
            b.best = f;
            b.found = i;
        }
    }
    // The static parts on their own: the nearest of them replaces a moving
    // part only when it is nearer, as when they are tested after it.
    if (t && t->cells && t->cobj_count > 0) {
        shot_best st;
        shot_grid_at(s, start, move, len, *fraction, slot, &st);
        if (st.found >= 0 && st.best < b.best) {
            b = st;
        }
    }
    if (b.found < 0) {
        return 0;
    }
    *fraction = b.best;
    *part = b.found;
    return 1;
}

int shot_objects(msim_state *s, const float start[3], const float move[3], float *fraction, int *part)
{
    return shot_objects_at(s, start, move, fraction, part, -1);
}

int msim_test_plhit_group(int group)
{
    // KZ7_TEST_PLHIT_GROUP: every hit on the player lands on this location,
    // the number of a location word 0..8; any other value is ignored.
    const char *v = getenv("KZ7_TEST_PLHIT_GROUP");
    if (!v || !*v) {
        return group;
    }
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    if (end == v || *end != '\0' || n < 0 || n > 8) {
        return group;
    }
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// Aiming and targeting: body centres, convergence servos, the reticle ray, target pickers, inspection

float unit_top(const msim_state *s, int k)
{
    return s->top_height ? s->top_height[k] : 600.0f;
}

float unit_centre_height(const msim_state *s, int k)
{
    return s->centre_height ? s->centre_height[k] : 550.0f;
}

static float unit_jet_y(const msim_state *s, int k)
{
    return s->units ? s->units[k].jet_y : 0.0f;
}

// Distance of (x, z) from the player in the horizontal plane.
float player_dist2d(const msim_state *s, float x, float z)
{
    const float dx = x - s->player[0], dz = z - s->player[2];
    return sqrtf(dx * dx + dz * dz);
}

// Bearing of (x, z) from the player relative to heading, degrees in -180..180.
static float player_off(const msim_state *s, float x, float z, float heading)
{
    return sim_wrap180(sim_atan2f(x - s->player[0], z - s->player[2]) * AIM_RAD2DEG - heading);
}

float unit_centre_y(const msim_state *s, int unit)
{
    if (unit < 0) {
        return s->player_unit.jet_y + s->player_centre_height;
    }
    if (!unit_exists(s, unit)) {
        return 0.0f;
    }
    if (s->altitude && !std::isnan(s->altitude[unit])) {
        return unit_jet_y(s, unit);
    }
    return unit_jet_y(s, unit) + unit_centre_height(s, unit);
}

void unit_centre(const msim_state *s, int unit, float out[3])
{
    if (unit == -1) {
        out[0] = s->player[0];
        out[1] = s->player_unit.jet_y + s->player_centre_height;
        out[2] = s->player[2];
    } else if (unit_exists(s, unit)) {
        out[0] = actor_x(s, unit);
        out[1] = unit_jet_y(s, unit) + unit_centre_height(s, unit);
        out[2] = actor_z(s, unit);
    } else {
        out[0] = out[1] = out[2] = 0.0f;
    }
}

int32_t iservo_step(aim_servo *v, int32_t now_ticks)
{
    const int64_t d = static_cast<int64_t>(v->goal) - v->value;
    if (d != 0) {
        // Time by distance in 64 bits: late in a mission the product passes 2^31.
        const int64_t step = (static_cast<int64_t>(now_ticks) - v->t) * d / (v->duration > 1 ? v->duration : 1);
        if ((d > 0 && step >= d) || (d < 0 && step <= d)) {
            v->value = v->goal;
        } else {
            v->value = static_cast<int32_t>(v->value + step);
        }
    }
    v->t = now_ticks;
    return v->value;
}

float aim_range_step(msim_state *s, msim_aim *r, int hit, float range)
{
    const int32_t now_ticks = msim_fx_tick(s->now);
    if (!r->ready) {
        r->a = aim_servo{0, 50000, 50000, 3640};
        r->b = aim_servo{0, 50000, 50000, 36};
        r->ready = 1;
    }
    iservo_step(&r->a, now_ticks);
    if (hit) {
        const int32_t measured = sim_trunc_sat(range);
        r->a.value = measured > 2000 ? measured : 2000;
    }
    r->b.goal = r->a.value;
    return static_cast<float>(iservo_step(&r->b, now_ticks));
}

// Whether two float triples have the same bits.
static inline bool same_bits3(const float a[3], const float b[3])
{
    uint32_t x[3], y[3];
    memcpy(x, a, sizeof x);
    memcpy(y, b, sizeof y);
    return x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
}

// The version of the hull of unit slot n as it stands now, 0 when it cannot be
// noted (the march is then worked out afresh).
static uint32_t hull_version(msim_state *s, int n, const mech3d_repr *m)
{
    static uint32_t versions = 0;
    hull_note *note = m->part_count <= 64 ? hull_note_of(s, n) : nullptr;
    if (!note) {
        return 0;
    }
    // Within the firing stage the hull stands as the stage's first look found it.
    const uint32_t stage = aim_stage_of(s);
    if (stage != 0 && note->stage == stage && note->version != 0 && note->repr == m && note->parts == m->parts) {
        return note->version;
    }
    bool same = note->version != 0 && note->repr == m && note->parts == m->parts &&
                note->part_count == m->part_count && note->node_count == m->node_count &&
                memcmp(note->node_object, m->node_object, sizeof note->node_object) == 0 &&
                memcmp(note->node_parent, m->node_parent, sizeof note->node_parent) == 0;
    // While the hull keeps its pose serial its parts keep their places and matrices (only a pose moves
    // them): then the rest of each part is compared first, and the part as a whole only when that differs.
    const bool posed = same && m->pose_serial != 0 && note->pose_serial == m->pose_serial;
    for (int p = 0; p < m->part_count; p++) {
        const mech3d_part *pt = &m->parts[p];
        const hull_note_part &was = note->part[p];
        if (posed && was.hidden == pt->hidden && was.location_set == pt->location_set &&
            was.model_count == pt->model.count && was.object == pt->object && was.location == pt->location &&
            memcmp(&was.yaw, &pt->yaw, sizeof was.yaw) == 0 &&
            same_bits3(was.sphere_center, pt->sphere_center) &&
            memcmp(&was.sphere_radius, &pt->sphere_radius, sizeof was.sphere_radius) == 0 &&
            was.sphere_done == pt->sphere_done) {
            continue;
        }
        hull_note_part now;
        memset(&now, 0, sizeof now);
        now.hidden = pt->hidden;
        now.location_set = pt->location_set;
        now.model_count = pt->model.count;
        now.object = pt->object;
        now.location = pt->location;
        memcpy(now.pos, pt->pos, sizeof now.pos);
        now.has_matrix = pt->has_matrix;
        now.yaw = pt->yaw;
        memcpy(now.matrix, pt->matrix, sizeof now.matrix);
        memcpy(now.sphere_center, pt->sphere_center, sizeof now.sphere_center);
        now.sphere_radius = pt->sphere_radius;
        now.sphere_done = pt->sphere_done;
        if (!same || memcmp(&now, &note->part[p], sizeof now) != 0) {
            note->part[p] = now;
            same = false;
        }
    }
    if (!same) {
        note->repr = m;
        note->parts = m->parts;
        note->part_count = m->part_count;
        note->node_count = m->node_count;
        memcpy(note->node_object, m->node_object, sizeof note->node_object);
        memcpy(note->node_parent, m->node_parent, sizeof note->node_parent);
        note->version = ++versions != 0 ? versions : ++versions;
    }
    note->stage = stage;
    note->pose_serial = m->pose_serial;
    return note->version;
}

// One candidate of the reticle ray: its hull marched in 100-cm pieces where
// the ray crosses its bounding sphere, while nearer than *best.
static bool aim_march(mech3d_repr *m, int mask, float t0, float h, const float o[3], const float d[3],
                      float *best);

// One candidate of the reticle ray of shooter slot `shooter`, through its memo
// while the ray, the hull and what is left of the ray stay as they were.
static bool aim_candidate_met(msim_state *s, int shooter, int k, float radius, const float o[3], const float d[3],
                              float t0, float perp, float *best);

static inline bool aim_candidate(msim_state *s, int shooter, int k, const float c[3], float radius,
                                 const float o[3], const float d[3], float *best)
{
    const float v[3] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
    const float t0 = dot3(v, d);
    const float perp = dot3(v, v) - t0 * t0;
    if (!(t0 > 0.0f) || !(perp <= radius * radius)) {
        return false;
    }
    return aim_candidate_met(s, shooter, k, radius, o, d, t0, perp, best);
}

// The rest of aim_candidate, for a candidate whose sphere the ray's line crosses ahead of the origin.
static bool aim_candidate_met(msim_state *s, int shooter, int k, float radius, const float o[3], const float d[3],
                              float t0, float perp, float *best)
{
    const float h = sqrtf(radius * radius - perp);
    const float first = std::max(0.0f, t0 - h);
    if (!(first < t0 + h && first < *best)) {
        return false;
    }
    // The model is looked up only for a unit whose sphere the ray crosses.
    int mask = 0;
    mech3d_repr *m = hit_model(s, k, &mask);
    if (!m) {
        return false;
    }
    const uint32_t version = hull_version(s, k + 1, m);
    aim_memo *memo = version != 0 ? aim_memo_of(s, shooter + 1, k + 1) : nullptr;
    const float key[9] = {o[0], o[1], o[2], d[0], d[1], d[2], t0, h, *best};
    if (memo && memo->valid && memo->repr == m && memo->version == version && memo->mask == mask &&
        memcmp(memo->key, key, sizeof key) == 0) {
        if (memo->met) {
            *best = memo->best;
        }
        return memo->met != 0;
    }
    const bool met = aim_march(m, mask, t0, h, o, d, best);
    if (memo) {
        memo->valid = 1;
        memo->repr = m;
        memo->version = version;
        memo->mask = mask;
        memcpy(memo->key, key, sizeof key);
        memo->met = met ? 1 : 0;
        memo->best = *best;
    }
    return met;
}

// The march itself: the hull's parts near the chord, piece by piece.
static bool aim_march(mech3d_repr *m, int mask, float t0, float h, const float o[3], const float d[3],
                      float *best)
{
    const float step[3] = {d[0] * 100.0f, d[1] * 100.0f, d[2] * 100.0f};
    const float first = std::max(0.0f, t0 - h);
    // Only the parts near the whole chord of the march can be met by a piece of it.
    const float last = std::min(t0 + h, *best) + 100.0f;
    const float a[3] = {o[0] + d[0] * first, o[1] + d[1] * first, o[2] + d[2] * first};
    const float b[3] = {o[0] + d[0] * last, o[1] + d[1] * last, o[2] + d[2] * last};
    mech3d_hull_reach reach;
    if (mech3d_hull_near_reach(m, a, b, mask, first, last, 100.0f, &reach) == 0) {
        return false;
    }
    bool met = false;
    for (float t = first; t < t0 + h && t < *best; t += 100.0f) {
        // A piece that no kept part reaches cannot meet the hull.
        const uint64_t keep = mech3d_hull_reach_at(&reach, t);
        if (keep == 0) {
            continue;
        }
        const float p[3] = {o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t};
        float f;
        int g;
        if (mech3d_hull_hit_some(m, p, step, mask, keep, &f, &g)) {
            *best = t + f * 100.0f;
            met = true;
        }
    }
    return met;
}

// The sphere of aim ray candidate k (-1 the player); false for one that cannot be met.
static bool aim_sphere_now(msim_state *s, int k, float c[3], float *radius)
{
    if (k < 0) {
        if (s->player_unit.dead) {
            return false;
        }
        const float ch = s->player_centre_height > 0.0f ? s->player_centre_height : 475.0f;
        c[0] = s->player[0];
        c[1] = s->player_unit.jet_y + ch;
        c[2] = s->player[2];
        *radius = s->player_radius > 1200.0f ? s->player_radius : 1200.0f;
        return true;
    }
    if (!unit_ruled(s, k) || s->units[k].dead) {
        return false;
    }
    const mech3d_repr *hull = msim_unit_hull(s, k);
    const float top = unit_top(s, k);
    const float body = s->body_radius ? s->body_radius[k] : 450.0f;
    c[0] = static_cast<float>(hull->origin[0]);
    c[1] = s->units[k].jet_y + (s->centre_height ? s->centre_height[k] : 0.5f * top);
    c[2] = static_cast<float>(hull->origin[2]);
    *radius = std::max(body, 0.75f * top);
    return true;
}

// The candidates whose sphere can meet the ray from origin along dir within `length`, false when the grid
// is off or cannot tell (then every candidate is looked at). A sphere met at t within the length has a
// point within its radius, so its centre's place lies within radius of the ray's trace on the ground: the
// hit models' grid files each unit at the place of its sphere's centre, at least that far. The candidates'
// own test measures off the line by |v|^2 - (v . d)^2, which for a direction of squared length 1 + e
// passes spheres up to sqrt(r^2 + e |v|^2) away: within the grid's pad only while |e| stays below about
// 1e-6 at 1.5 km (a direction made of a sine and a cosine is within a few 1e-7).
static bool aim_grid_near(const msim_state *s, const float origin[3], const float dir[3], float length,
                          uint64_t near[4])
{
    const unit_grid *g = broad_worth(s) ? broad_on(s, BROAD_HULL) : nullptr;
    const float dd = g ? dot3(dir, dir) : 0.0f;
    if (!g || g->words > 4 || !(dd >= 1.0f - 4e-7f && dd <= 1.0f + 4e-7f)) {
        return false;
    }
    const float a[2] = {origin[0], origin[2]};
    const float b[2] = {origin[0] + dir[0] * length, origin[2] + dir[2] * length};
    return g->slots == s->unit_count + 1 && grid_segment(g, a, b, 0.0f, near);
}

int aim_ray(msim_state *s, int shooter, const float origin[3], const float dir[3], float *range)
{
    float best = 150000.0f;
    int unit = -2, bld = -1, part = -1;
    // In the firing stage the candidates' spheres are found once for every shooter.
    bool filled = false;
    aim_sphere *table = aim_spheres_of(s, s->unit_count, &filled);
    if (table && !filled) {
        for (int k = -1; k < s->unit_count; k++) {
            aim_sphere &e = table[k + 1];
            e.skip = aim_sphere_now(s, k, e.c, &e.radius) ? 0 : 1;
        }
    }
    // In the combat step only the candidates the hit models' grid files along the ray are looked at, in
    // index order.
    uint64_t near[4];
    const bool masked = aim_grid_near(s, origin, dir, best, near);
    const int words = masked ? broad_on(s, BROAD_HULL)->words : 0;
    for (int k = -1; table && !masked && k < s->unit_count; k++) {
        const aim_sphere &e = table[k + 1];
        if (!e.skip && k != shooter && aim_candidate(s, shooter, k, e.c, e.radius, origin, dir, &best)) {
            unit = k;
        }
    }
    for (int k = masked ? grid_next(near, words, 0) - 1 : -1; (masked || !table) && k < s->unit_count && k >= -1;
         k = masked ? grid_next(near, words, k + 2) - 1 : k + 1) {
        if (k == shooter) {
            continue;
        }
        float c[3], radius;
        if (table) {
            const aim_sphere &e = table[k + 1];
            if (e.skip) {
                continue;
            }
            c[0] = e.c[0];
            c[1] = e.c[1];
            c[2] = e.c[2];
            radius = e.radius;
        } else if (!aim_sphere_now(s, k, c, &radius)) {
            continue;
        }
        if (aim_candidate(s, shooter, k, c, radius, origin, dir, &best)) {
            unit = k;
        }
    }
    if (s->world_parts && s->terrain) {
        const float move[3] = {dir[0] * best, dir[1] * best, dir[2] * best};
        float f = 1.0f;
        if (shot_objects_at(s, origin, move, &f, &part, shooter + 1)) {
            best = best * f;
            const msim_terrain *t = s->terrain;
            bld = t->bld_of_part && part < t->part_count ? t->bld_of_part[part] : -1;
            unit = -2; // a building takes the hit; any other object ends the ray
        }
    }
    int counted = 0;
    if (unit != -2 || bld >= 0) {
        const float end[3] = {origin[0] + dir[0] * best, origin[1] + dir[1] * best, origin[2] + dir[2] * best};
        counted = !los_blocked_but(s, origin, end, bld >= 0 ? part : -1);
    }
    if (counted && shooter == -1) {
        s->reticle_actor = unit != -2 ? unit : -1;
        s->reticle_bld = unit != -2 ? -1 : bld;
    }
    *range = best;
    return counted;
}

void aim_trace(msim_state *s, const msim_shot *shot, const char *label, const float hit[3])
{
    // KZ7_AIM_TRACE: one line per hit of a player's shot, measured from its firing eye and torso direction.
    if (!getenv("KZ7_AIM_TRACE") || !shot || shot->owner != -1) {
        return;
    }
    const float *e = shot->aim_eye, *d = shot->aim_dir;
    const float v[3] = {hit[0] - e[0], hit[1] - e[1], hit[2] - e[2]};
    const float range = dot3(d, v);
    const float m[3] = {v[0] - d[0] * range, v[1] - d[1] * range, v[2] - d[2] * range};
    const float miss = sqrtf(dot3(m, m)), vlen = sqrtf(dot3(v, v));
    float off = 0.0f;
    if (vlen > 0.0f) {
        const float q = miss / vlen;
        off = sim_asinf(q < 1.0f ? q : 1.0f) * AIM_RAD2DEG;
    }
    float sy, cy;
    sim_sincosf(sim_atan2f(d[0], d[2]), &sy, &cy);
    const float right = m[0] * cy - m[2] * sy;
    printf("AIMHIT now=%d %s range=%.0f off_deg=%.3f miss_cm=%.0f right=%.0f up=%.0f conv=%.0f w=%d\n", s->now,
           label ? label : "", static_cast<double>(range), static_cast<double>(off), static_cast<double>(miss),
           static_cast<double>(right), static_cast<double>(m[1]), static_cast<double>(s->player_aim_range),
           shot->kind);
}

int vkr_drix_lock(const msim_state *s, int weapon_kind, int target)
{
    if (!msim_weapon_guided(weapon_kind) || target < -1) {
        return 0;
    }
    if (target == -1) {
        return s->player_unit.drix_tagged && !s->player_unit.dead ? 1 : 0;
    }
    return unit_ruled(s, target) && s->units[target].drix_tagged && !s->units[target].dead ? 1 : 0;
}

// An armed, living unit with a combat record that is not on the player's side.
static bool enemy_candidate(const msim_state *s, int k)
{
    return unit_ruled(s, k) && !s->units[k].dead && s->units[k].weapon_count > 0 && !s->mechs[k].friendly;
}

int msim_nearest_enemy(const msim_state *s, float *distance)
{
    float best = combat_max_range(&s->player_unit);
    int found = -1;
    for (int k = 0; k < s->unit_count; k++) {
        if (!enemy_candidate(s, k)) {
            continue;
        }
        const float d = player_dist2d(s, actor_x(s, k), actor_z(s, k));
        if (d <= best) {
            best = d;
            found = k;
        }
    }
    *distance = best;
    return found;
}

int msim_aim_target(const msim_state *s, float heading, float cone, float *distance)
{
    const float limit = cone > 5.0f ? combat_max_range(&s->player_unit) : 1e9f;
    int found = -1;
    for (int k = 0; k < s->unit_count; k++) {
        if (!enemy_candidate(s, k)) {
            continue;
        }
        const float x = actor_x(s, k), z = actor_z(s, k);
        const float d = player_dist2d(s, x, z);
        if (!(d >= 1.0f && d <= limit)) {
            continue;
        }
        const float off = fabsf(player_off(s, x, z, heading));
        if (off <= cone) {
            found = k;
            cone = off;
            *distance = d;
        }
    }
    return found;
}

int msim_aim_thing(const msim_state *s, float heading, float cone, float *distance)
{
    const mech3d_repr *world = s->world_parts;
    float best = 1e30f;
    int found = -1;
    for (int b = 0; s->bld && world && b < s->building_count; b++) {
        const msim_bld *bd = &s->bld[b];
        if (bd->hp <= 0 || bd->intact < 0 || bd->intact >= world->part_count || world->parts[bd->intact].hidden) {
            continue;
        }
        const float x = (bd->box_min[0] + bd->box_max[0]) * 0.5f, z = (bd->box_min[2] + bd->box_max[2]) * 0.5f;
        const float d = player_dist2d(s, x, z);
        if (fabsf(player_off(s, x, z, heading)) <= cone && d <= 182000.0f && d < best) {
            best = d;
            found = b;
        }
    }
    *distance = best;
    return found;
}

int msim_inspect(msim_state *s, int unit, int building)
{
    if (unit_exists(s, unit)) {
        if (!s->visited) {
            return 0;
        }
        if (s->visited[unit]) {
            return 3;
        }
        const float reach = (s->body_radius ? s->body_radius[unit] : 450.0f) + 20000.0f;
        if (player_dist2d(s, actor_x(s, unit), actor_z(s, unit)) >= reach) {
            return 2;
        }
        s->visited[unit] = 1;
        return 1;
    }
    if (!s->bld || building < 0 || building >= s->building_count) {
        return 0;
    }
    msim_bld *bd = &s->bld[building];
    if (bd->visited) {
        return 3;
    }
    // The model's vertex box centre and reach; a building whose model is gone
    // counts from its stored box with the bare 200 m.
    float c[3], far = 0.0f;
    if (!msim_thing_sphere(s, building, c, &far)) {
        for (int a = 0; a < 3; a++) {
            c[a] = (bd->box_min[a] + bd->box_max[a]) * 0.5f;
        }
        far = 0.0f;
    }
    const float radius = 20000.0f + far;
    const float d = player_dist2d(s, c[0], c[2]);
    // KZ7_STATE_DUMP: the distance and radius of each building inspection.
    if (getenv("KZ7_STATE_DUMP")) {
        printf("INSPECT_THING d=%.0f r=%.0f\n", static_cast<double>(d), static_cast<double>(radius));
    }
    if (d >= radius) {
        return 2;
    }
    bd->visited = 1;
    return 1;
}

int msim_test_fire_line(msim_state *s, int unit)
{
    if (!unit_ruled(s, unit)) {
        return -2;
    }
    const float a[3] = {actor_x(s, unit), s->units[unit].jet_y + 0.7f * unit_top(s, unit), actor_z(s, unit)};
    const float b[3] = {s->player[0], s->player_unit.jet_y + 522.5f, s->player[2]};
    if (los_blocked(s, a, b)) {
        return -1;
    }
    const float move[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float f = 1.0f;
    int met = -2, group = 0;
    shot_units(s, unit, a, move, &f, &met, &group);
    return met == -2 || met == -1 ? 1 : 0;
}

int msim_test_shot(msim_state *s, const float start[3], const float move[3], int *unit, int *group, float *fraction)
{
    *fraction = 2.0f;
    *unit = -2;
    *group = 0;
    return shot_units(s, -2, start, move, fraction, unit, group);
}

// ---------------------------------------------------------------------------
// Obstacle avoidance and line probes of the computer-controlled units

void avoid_obstacles(msim_state *s, int unit, ai_mech *ai, float wanted_heading, float seconds)
{
    if (!ai || !unit_exists(s, unit) || !s->avoid_side || !s->avoid_turn || !s->avoid_throttle || !s->avoid_timer ||
        !s->avoid_reach) {
        return;
    }
    const world3d_actor *actor = &s->mechs[unit];
    const float h = actor->repr.heading;
    const float ticks = seconds * 182.0f;
    float len;
    if (s->avoid_side[unit] == 0) {
        if (!(ai->throttle > 0.0f)) {
            s->avoid_turn[unit] = 0.0f;
            return;
        }
        s->avoid_timer[unit] = s->avoid_timer[unit] - ticks;
        if (s->avoid_timer[unit] > 0.0f) {
            return;
        }
        // The look-ahead grows with the speed over the ground, per tick.
        float sh, ch;
        sim_sincosf(h * DEG2RAD_MOVE, &sh, &ch);
        const float f = ai->speed, side = s->side_speed ? s->side_speed[unit] : 0.0f;
        const float a = fabsf((sh * f + ch * side) / 182.0f), b = fabsf((f * ch - sh * side) / 182.0f);
        float k = (std::min(a, b) + 4.0f * std::max(a, b)) * 0.25f * 0.131072f;
        if (actor->gp_value != 1) {
            k = k * 0.5f;
        }
        if (k < 0.3f) {
            len = 1500.0f;
            s->avoid_reach[unit] = 0.3f;
        } else {
            len = 5000.0f * k;
            s->avoid_reach[unit] = k;
        }
    } else {
        s->avoid_timer[unit] = s->avoid_timer[unit] - ticks;
        if (s->avoid_timer[unit] > 0.0f) {
            ai->turn = s->avoid_turn[unit];
            ai->throttle = s->avoid_throttle[unit];
            return;
        }
        len = 5000.0f * s->avoid_reach[unit];
    }
    const float p[3] = {actor_x(s, unit), unit_centre_y(s, unit), actor_z(s, unit)};
    const float radius = s->body_radius ? s->body_radius[unit] : 450.0f;
    int side = s->avoid_side[unit];
    const avoid_look_result look =
        avoid_look(s, unit, p, h, len, sim_wrap180(wanted_heading - h), radius, &side);
    s->avoid_side[unit] = side;
    if (look.turn == 0.0f) {
        if (side != 0) {
            s->avoid_turn[unit] = ai->turn;
            s->avoid_throttle[unit] = ai->throttle;
        } else {
            s->avoid_turn[unit] = 0.0f;
        }
    } else {
        float turn = look.turn > 819.2f ? 819.2f : (look.turn < -819.2f ? -819.2f : look.turn);
        float throttle = look.ended == 0 ? 1.0f : 0.25f;
        if (actor->gp_value == 6) {
            turn = 0.0f;
            throttle = 0.0f;
        }
        s->avoid_turn[unit] = turn;
        s->avoid_throttle[unit] = throttle;
        ai->turn = turn;
        ai->throttle = throttle;
    }
    s->avoid_timer[unit] = side != 0 ? 90.0f : 181.0f;
}

int side_free(void *context, int side)
{
    const msim_side_ctx *c = static_cast<const msim_side_ctx *>(context);
    if (!c || !c->sim || !unit_exists(c->sim, c->unit)) {
        return 0;
    }
    msim_state *s = c->sim;
    float a[3], sh, ch;
    unit_centre(s, c->unit, a);
    sim_sincosf((static_cast<float>(side) * 90.0f + s->mechs[c->unit].repr.heading) * DEG2RAD_MOVE, &sh, &ch);
    const float b[3] = {a[0] + 5000.0f * sh, a[1], a[2] + 5000.0f * ch};
    int climb;
    float x, z;
    return probe_engine_ex(s, c->unit, a, b, 0, &climb, &x, &z) == 0 ? 1 : 0;
}

int jump_line_clear(msim_state *s, int unit, int target, float y, const float end[3])
{
    if (!unit_exists(s, unit)) {
        return 0;
    }
    const float a[3] = {actor_x(s, unit), y, actor_z(s, unit)};
    int climb;
    float x, z;
    const int r = probe_engine_ex(s, unit, a, end, 1, &climb, &x, &z);
    return r == 0 || (r == 2 && probe_unit_hit == target) ? 1 : 0;
}
