// msim_broad -- the units' broad phase: grids of unit slots that the near-unit queries read, kept up to date
// as the units move, so that a query looks only at the units near it and still in index order.
#include "msim_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

enum {
    GRID_MAX_SIDE = 32, // cells along each side at most
};
static const float GRID_MIN_CELL = 2500.0f; // cm
// Every slot is filed with its reach widened by this (cm), above the rounding of the queries' own tests (the
// worst, the aim rays' test of a small sphere 1.5 km away, about 1 m), so that a unit those tests could
// accept is always among the candidates.
static const float GRID_PAD = 200.0f;

int32_t broad_min_units = 24;

struct msim_broad {
    unit_grid body; // contacts: the units' bodies, in the movement stage
    uint64_t *live; // the body grid's slots in the stage's roster (body.words words), the player always
    int32_t live_count; // units in that roster
    size_t live_cap;
    unit_grid hull; // aim rays, shot and fire-line hull tests: the hit models, in the combat step
    broad_picks picks; // the enemy pickers' lists, in the combat step and while the units move
};

static void grid_release(unit_grid *g)
{
    free(g->bits);
    free(g->box);
    memset(g, 0, sizeof *g);
}

void broad_new(msim_state *s)
{
    broad_free(s);
    s->broad = new (std::nothrow) msim_broad{};
}

void broad_free(msim_state *s)
{
    if (!s->broad) {
        return;
    }
    grid_release(&s->broad->body);
    free(s->broad->live);
    grid_release(&s->broad->hull);
    free(s->broad->picks.units);
    free(s->broad->picks.entry);
    free(s->broad->picks.place);
    free(s->broad->picks.listed);
    delete s->broad;
    s->broad = nullptr;
}

// The column or row of coordinate v: clamped in floating point before it is converted, so that a far point
// lands in an edge cell and the cell of a larger coordinate is never a smaller one.
static int grid_index(float v, float origin, float inv, int n)
{
    const float f = (v - origin) * inv;
    if (!(f >= 0.0f)) {
        return 0;
    }
    if (f >= static_cast<float>(n - 1)) {
        return n - 1;
    }
    return static_cast<int>(f);
}

static uint64_t *grid_cell(const unit_grid *g, int cx, int cz)
{
    return g->bits + (static_cast<size_t>(cz) * g->w + cx) * g->words;
}

// The cells x0, x1, z0, z1 a slot at (x, z) reaching `reach` is filed in: every cell for a place or reach
// that is not a finite number (such a slot may be met by anything).
static void grid_cells_of(const unit_grid *g, const grid_disc &d, int32_t out[4])
{
    const float r = d.reach + GRID_PAD;
    if (!std::isfinite(d.x) || !std::isfinite(d.z) || !std::isfinite(r)) {
        out[0] = 0;
        out[1] = g->w - 1;
        out[2] = 0;
        out[3] = g->h - 1;
        return;
    }
    out[0] = grid_index(d.x - r, g->x0, g->inv, g->w);
    out[1] = grid_index(d.x + r, g->x0, g->inv, g->w);
    out[2] = grid_index(d.z - r, g->z0, g->inv, g->h);
    out[3] = grid_index(d.z + r, g->z0, g->inv, g->h);
}

static void grid_mark(unit_grid *g, int slot, const int32_t c[4], bool on)
{
    const uint64_t bit = 1ull << (slot & 63);
    const int word = slot >> 6;
    for (int cz = c[2]; cz <= c[3]; cz++) {
        for (int cx = c[0]; cx <= c[1]; cx++) {
            uint64_t *m = grid_cell(g, cx, cz) + word;
            *m = on ? (*m | bit) : (*m & ~bit);
        }
    }
}

bool grid_build(unit_grid *g, int slots, const grid_disc *discs)
{
    g->on = 0;
    if (slots <= 0) {
        return false;
    }
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (int i = 0; i < slots; i++) {
        const grid_disc &d = discs[i];
        if (d.filed && std::isfinite(d.x) && std::isfinite(d.z) && fabsf(d.x) < 1e9f && fabsf(d.z) < 1e9f) {
            lo[0] = std::min(lo[0], d.x);
            hi[0] = std::max(hi[0], d.x);
            lo[1] = std::min(lo[1], d.z);
            hi[1] = std::max(hi[1], d.z);
        }
    }
    if (!(lo[0] <= hi[0])) {
        lo[0] = hi[0] = lo[1] = hi[1] = 0.0f;
    }
    const float extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    const float cell = std::max(GRID_MIN_CELL, extent / static_cast<float>(GRID_MAX_SIDE - 1));
    const int w = std::min(static_cast<int>(GRID_MAX_SIDE), static_cast<int>((hi[0] - lo[0]) / cell) + 1);
    const int h = std::min(static_cast<int>(GRID_MAX_SIDE), static_cast<int>((hi[1] - lo[1]) / cell) + 1);
    const int words = (slots + 63) / 64;
    const size_t nbits = static_cast<size_t>(w) * h * words;
    if (nbits > g->bits_cap) {
        uint64_t *grown = static_cast<uint64_t *>(realloc(g->bits, nbits * sizeof *grown));
        if (!grown) {
            return false;
        }
        g->bits = grown;
        g->bits_cap = nbits;
    }
    if (static_cast<size_t>(slots) > g->box_cap) {
        int32_t(*grown)[4] = static_cast<int32_t(*)[4]>(realloc(g->box, static_cast<size_t>(slots) * sizeof *grown));
        if (!grown) {
            return false;
        }
        g->box = grown;
        g->box_cap = static_cast<size_t>(slots);
    }
    memset(g->bits, 0, nbits * sizeof *g->bits);
    g->slots = slots;
    g->words = words;
    g->x0 = lo[0];
    g->z0 = lo[1];
    g->cell = cell;
    g->inv = 1.0f / cell;
    g->w = w;
    g->h = h;
    for (int i = 0; i < slots; i++) {
        g->box[i][0] = 1;
        g->box[i][1] = 0;
        grid_file(g, i, discs[i]);
    }
    g->on = 1;
    return true;
}

bool grid_refresh(unit_grid *g, int slots, const grid_disc *discs)
{
    // The cells stay while the places still fit them (a place outside lands in an edge cell, which is
    // right but makes the edge cells crowded): far out or gathered in a small part, the grid is made anew.
    bool fits = g->bits && g->slots == slots;
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (int i = 0; fits && i < slots; i++) {
        const grid_disc &d = discs[i];
        if (d.filed && std::isfinite(d.x) && std::isfinite(d.z)) {
            lo[0] = std::min(lo[0], d.x);
            hi[0] = std::max(hi[0], d.x);
            lo[1] = std::min(lo[1], d.z);
            hi[1] = std::max(hi[1], d.z);
        }
    }
    if (fits && lo[0] <= hi[0]) {
        const float wide = g->cell * static_cast<float>(g->w), deep = g->cell * static_cast<float>(g->h);
        fits = lo[0] >= g->x0 - g->cell && hi[0] <= g->x0 + wide + g->cell && lo[1] >= g->z0 - g->cell &&
               hi[1] <= g->z0 + deep + g->cell &&
               (g->w <= 2 || 2.0f * (hi[0] - lo[0]) >= wide - 2.0f * g->cell) &&
               (g->h <= 2 || 2.0f * (hi[1] - lo[1]) >= deep - 2.0f * g->cell);
    }
    if (!fits) {
        return grid_build(g, slots, discs);
    }
    for (int i = 0; i < slots; i++) {
        grid_file(g, i, discs[i]);
    }
    g->on = 1;
    return true;
}

void grid_file(unit_grid *g, int slot, const grid_disc &d)
{
    if (slot < 0 || slot >= g->slots) {
        return;
    }
    int32_t *was = g->box[slot];
    int32_t now[4] = {1, 0, 0, 0};
    if (d.filed) {
        grid_cells_of(g, d, now);
    }
    if (memcmp(was, now, sizeof now) == 0 || (was[0] > was[1] && now[0] > now[1])) {
        return;
    }
    if (was[0] <= was[1]) {
        grid_mark(g, slot, was, false);
    }
    if (now[0] <= now[1]) {
        grid_mark(g, slot, now, true);
    }
    memcpy(was, now, sizeof now);
}

void grid_box(const unit_grid *g, float x0, float x1, float z0, float z1, uint64_t *mask)
{
    memset(mask, 0, static_cast<size_t>(g->words) * sizeof *mask);
    const int c0 = grid_index(x0, g->x0, g->inv, g->w), c1 = grid_index(x1, g->x0, g->inv, g->w);
    const int r0 = grid_index(z0, g->z0, g->inv, g->h), r1 = grid_index(z1, g->z0, g->inv, g->h);
    for (int cz = r0; cz <= r1; cz++) {
        for (int cx = c0; cx <= c1; cx++) {
            const uint64_t *m = grid_cell(g, cx, cz);
            for (int i = 0; i < g->words; i++) {
                mask[i] |= m[i];
            }
        }
    }
}

bool grid_segment(const unit_grid *g, const float a[2], const float b[2], float widen, uint64_t *mask)
{
    if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(b[0]) || !std::isfinite(b[1]) ||
        !std::isfinite(widen) || widen < 0.0f) {
        return false;
    }
    memset(mask, 0, static_cast<size_t>(g->words) * sizeof *mask);
    const float mx = b[0] - a[0], mz = b[1] - a[1];
    // Room for the rounding of the places worked out along the segment, far above it.
    const float margin = widen + 0.01f * g->cell + 1e-4f * (fabsf(mx) + fabsf(mz));
    const int r0 = grid_index(std::min(a[1], b[1]) - margin, g->z0, g->inv, g->h);
    const int r1 = grid_index(std::max(a[1], b[1]) + margin, g->z0, g->inv, g->h);
    for (int cz = r0; cz <= r1; cz++) {
        // The stretch of the segment within the row's band (the edge rows reach out for ever), widened.
        const float zlo = cz == 0 ? -INFINITY : g->z0 + g->cell * static_cast<float>(cz) - margin;
        const float zhi = cz == g->h - 1 ? INFINITY : g->z0 + g->cell * static_cast<float>(cz + 1) + margin;
        float u0 = 0.0f, u1 = 1.0f;
        if (mz != 0.0f) {
            float ua = (zlo - a[1]) / mz, ub = (zhi - a[1]) / mz;
            if (ua > ub) {
                std::swap(ua, ub);
            }
            u0 = std::max(u0, ua);
            u1 = std::min(u1, ub);
            if (!(u0 <= u1)) {
                continue;
            }
        } else if (!(a[1] >= zlo && a[1] <= zhi)) {
            continue;
        }
        const float xa = a[0] + mx * u0, xb = a[0] + mx * u1;
        const int c0 = grid_index(std::min(xa, xb) - margin, g->x0, g->inv, g->w);
        const int c1 = grid_index(std::max(xa, xb) + margin, g->x0, g->inv, g->w);
        for (int cx = c0; cx <= c1; cx++) {
            const uint64_t *m = grid_cell(g, cx, cz);
            for (int i = 0; i < g->words; i++) {
                mask[i] |= m[i];
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The grids of the step

unit_grid *broad_grid(msim_state *s, int which)
{
    if (!s->broad) {
        return nullptr;
    }
    return which == BROAD_BODY ? &s->broad->body : &s->broad->hull;
}

const unit_grid *broad_on(const msim_state *s, int which)
{
    const unit_grid *g = s->broad ? broad_grid(const_cast<msim_state *>(s), which) : nullptr;
    return g && g->on ? g : nullptr;
}

void broad_off(msim_state *s, int which)
{
    unit_grid *g = broad_grid(s, which);
    if (g) {
        g->on = 0;
    }
}

static void pick_moved(msim_state *s, int k);

// The body sphere's place and reach of slot i (0 the player, k + 1 unit k), as the contacts read them.
static grid_disc body_disc(const msim_state *s, int i)
{
    if (i == 0) {
        return {s->player[0], s->player[2], s->player_radius, 1};
    }
    const int k = i - 1;
    const int32_t *o = s->mechs[k].repr.origin;
    return {static_cast<float>(o[0]), static_cast<float>(o[2]), s->body_radius ? s->body_radius[k] : 450.0f, 1};
}

grid_disc *broad_discs(msim_state *s, int which, bool usable, unit_grid **grid)
{
    unit_grid *g = broad_grid(s, which);
    *grid = g;
    if (!g) {
        return nullptr;
    }
    grid_disc *d = nullptr;
    if (usable && s->unit_count >= broad_min_units) {
        d = static_cast<grid_disc *>(malloc(static_cast<size_t>(s->unit_count + 1) * sizeof *d));
    }
    if (!d) {
        g->on = 0;
    }
    return d;
}

void broad_body_begin(msim_state *s)
{
    unit_grid *g = nullptr;
    grid_disc *d = broad_discs(s, BROAD_BODY, s->mechs != nullptr, &g);
    if (!d) {
        return;
    }
    const int slots = s->unit_count + 1;
    for (int i = 0; i < slots; i++) {
        d[i] = body_disc(s, i);
    }
    grid_refresh(g, slots, d);
    free(d);
    // The units the contacts' scan looks at: the roster of the stage.
    msim_broad *b = s->broad;
    const size_t words = static_cast<size_t>(g->words);
    if (g->on && words > b->live_cap) {
        uint64_t *grown = static_cast<uint64_t *>(realloc(b->live, words * sizeof *grown));
        if (!grown) {
            g->on = 0;
            return;
        }
        b->live = grown;
        b->live_cap = words;
    }
    if (!g->on || !s->roster_on || !s->roster) {
        g->on = 0;
        return;
    }
    memset(b->live, 0, words * sizeof *b->live);
    b->live[0] = 1;
    for (int i = 0; i < s->roster_count; i++) {
        const int slot = s->roster[i].unit + 1;
        if (slot >= 1 && slot < g->slots) {
            b->live[slot >> 6] |= 1ull << (slot & 63);
        }
    }
    b->live_count = s->roster_count;
}

const uint64_t *broad_body_live(const msim_state *s, int roster_count)
{
    return s->broad && s->broad->body.on && s->broad->live_count == roster_count ? s->broad->live : nullptr;
}

void broad_body_moved(msim_state *s, int k)
{
    unit_grid *g = broad_grid(s, BROAD_BODY);
    if (g && g->on && k >= 0 && k + 1 < g->slots) {
        grid_file(g, k + 1, body_disc(s, k + 1));
    }
    if (s->broad) {
        pick_moved(s, k);
    }
}

// ---------------------------------------------------------------------------
// The pickers' lists

void broad_pick_begin(msim_state *s)
{
    if (!s->broad) {
        return;
    }
    broad_picks &p = s->broad->picks;
    p.on = 0;
    if (!broad_worth(s) || !s->mechs || !s->roster_on || !s->roster) {
        return;
    }
    const size_t n = static_cast<size_t>(s->unit_count);
    if (n > p.cap) {
        int32_t *units = static_cast<int32_t *>(realloc(p.units, 3 * n * sizeof *units));
        if (units) {
            p.units = units;
        }
        msim_roster_unit *entry = static_cast<msim_roster_unit *>(realloc(p.entry, n * sizeof *entry));
        if (entry) {
            p.entry = entry;
        }
        float(*place)[2] = static_cast<float(*)[2]>(realloc(p.place, 2 * n * sizeof *place));
        if (place) {
            p.place = place;
        }
        int32_t(*listed)[2] = static_cast<int32_t(*)[2]>(realloc(p.listed, n * sizeof *listed));
        if (listed) {
            p.listed = listed;
        }
        if (!units || !entry || !place || !listed) {
            return;
        }
        p.cap = n;
    }
    int32_t at = 0;
    p.others = 0;
    for (int list = 0; list < 4; list++) {
        p.start[list] = at;
        const int side = list / 2;
        const bool model = list % 2 == 1;
        for (int i = 0; i < s->roster_count; i++) {
            const msim_roster_unit &e = s->roster[i];
            if (e.unit < 0 || e.unit >= s->unit_count) {
                continue;
            }
            if (list == 0) {
                p.entry[e.unit] = e;
                p.others += e.side != 0 && e.side != 1 && e.side != 2 ? 1 : 0;
                p.listed[e.unit][0] = p.listed[e.unit][1] = -1;
            }
            if (e.side == side && (!model || e.has_model)) {
                p.listed[e.unit][model ? 1 : 0] = at;
                p.place[at][0] = actor_x(s, e.unit);
                p.place[at][1] = actor_z(s, e.unit);
                p.units[at++] = e.unit;
            }
        }
    }
    p.start[4] = at;
    // The tables' lists: counted, then filled in index order.
    p.tabled = p.units + at;
    memset(p.table_start, 0, sizeof p.table_start);
    for (int i = 0; i < s->roster_count; i++) {
        const int t = s->roster[i].table;
        if (s->roster[i].unit < 0 || s->roster[i].unit >= s->unit_count) {
            continue;
        }
        if (t < 0 || t >= MTBL_MAX_TABLES) {
            p.others++;
            continue;
        }
        p.table_start[t + 1]++;
    }
    for (int t = 0; t < MTBL_MAX_TABLES; t++) {
        p.table_start[t + 1] += p.table_start[t];
    }
    int32_t fill[MTBL_MAX_TABLES];
    memcpy(fill, p.table_start, sizeof fill);
    for (int i = 0; i < s->roster_count; i++) {
        const msim_roster_unit &e = s->roster[i];
        if (e.unit >= 0 && e.unit < s->unit_count && e.table >= 0 && e.table < MTBL_MAX_TABLES) {
            p.tabled[fill[e.table]++] = e.unit;
        }
    }
    p.count = s->roster_count;
    p.moving = -1;
    p.on = 1;
}

void broad_units_moving(msim_state *s, int k)
{
    if (s->broad) {
        s->broad->picks.moving = k;
    }
}

static void pick_moved(msim_state *s, int k)
{
    broad_picks &p = s->broad->picks;
    p.moving = -1;
    if (p.on && k >= 0 && k < s->unit_count && static_cast<size_t>(k) < p.cap) {
        for (int i = 0; i < 2; i++) {
            const int at = p.listed[k][i];
            if (at >= 0 && p.units[at] == k) {
                p.place[at][0] = actor_x(s, k);
                p.place[at][1] = actor_z(s, k);
            }
        }
    }
}

void broad_pick_end(msim_state *s)
{
    if (s->broad) {
        s->broad->picks.on = 0;
    }
}

const broad_picks *broad_picks_on(const msim_state *s)
{
    const msim_broad *b = s->broad;
    if (!b || !b->picks.on || !s->roster_on || b->picks.count != s->roster_count || b->picks.others != 0) {
        return nullptr;
    }
    return &b->picks;
}
