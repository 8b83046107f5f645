// msim_logic -- mission-logic glue and AI task assignment: targets, completions, tasks, pickers, waking.
#include "msim_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ai.h"
#include "mech3d.h"
#include "wincompat.h"

// ---------------------------------------------------------------------------
// Mission-logic glue and AI task assignment: node targets, completions, tasks, pickers, waking

int32_t roster_begin(msim_state *s)
{
    const int32_t was = s->roster_on;
    if (!s->roster || !s->mechs) {
        s->roster_on = 0;
        return was;
    }
    int n = 0;
    for (int k = 0; k < s->unit_count; k++) {
        if (unit_alive(s, k)) {
            s->roster[n++] = roster_entry(s, k);
        }
    }
    s->roster_count = n;
    s->roster_on = 1;
    for (int g = 0; s->roster_leader && g < MTBL_MAX_TABLES; g++) {
        s->roster_leader[g] = -2;
    }
    return was;
}

void roster_end(msim_state *s, int32_t was)
{
    s->roster_on = was;
}

// Sides 0 (the player's) and 1 fight each other; side 2 fights no one unprovoked.
static bool sides_enemies(int a, int b)
{
    return a != b && a != 2 && b != 2;
}

// Type bits widened (any of 0x10, 0x20, 0x100, 0x200, 0x400 sets all five;
// 1 or 2 sets both) sharing a bit with a node's kind.
static bool kinds_match(uint32_t bits, uint32_t kind)
{
    const uint32_t group5 = 0x10 | 0x20 | 0x100 | 0x200 | 0x400;
    if (bits & group5) {
        bits |= group5;
    }
    if (bits & 3u) {
        bits |= 3u;
    }
    return (bits & kind) != 0;
}

// Units, buildings and the player carry no type word of the logic's space.
constexpr uint32_t ALL_KINDS = 0xFFFFFFFFu;

bool is_user_star(const char *name)
{
    return kz7_stricmp(name, "UserStar") == 0;
}

static void player_pos(const msim_state *s, float out[3])
{
    out[0] = s->player[0];
    out[1] = s->player_unit.jet_y;
    out[2] = s->player[2];
}

// Actor x and z, the combat record's height (the origin's without a record).
static void unit_pos(const msim_state *s, int k, float out[3])
{
    out[0] = actor_x(s, k);
    out[1] = s->units ? s->units[k].jet_y : static_cast<float>(s->mechs[k].repr.origin[1]);
    out[2] = actor_z(s, k);
}

static void bld_centre(const msim_bld *b, float out[3])
{
    for (int a = 0; a < 3; a++) {
        out[a] = (b->box_min[a] + b->box_max[a]) * 0.5f;
    }
}

static float dist2_3d(const float a[3], const float b[3])
{
    float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return (dx * dx + dy * dy) + dz * dz;
}

float dist2_2d(float ax, float az, float bx, float bz)
{
    float dx = bx - ax, dz = bz - az;
    return dx * dx + dz * dz;
}

// A nav point belongs to the player when it is not a group's own point, or is
// the player's group's.
static bool nav_visitable(const msim_nav *n)
{
    return !n->grouped || n->own_group;
}

// The current node of table t, or null.
const mtbl_node *current_node(const msim_state *s, int t)
{
    const mtbl_logic *l = &s->logic;
    if (t < 0 || t >= l->count || t >= MTBL_MAX_TABLES) {
        return nullptr;
    }
    int c = l->current[t];
    if (c < 0 || c >= l->tables[t].count || c >= MTBL_MAX_NODES) {
        return nullptr;
    }
    return &l->tables[t].nodes[c];
}

static int leader_scan(const msim_state *s, int group)
{
    int first = -1;
    const unit_scan live = scan_units(s);
    for (int li = 0; li < live.n; li++) {
        const int k = live[li].unit;
        if (live[li].table != group || !unit_alive(s, k)) {
            continue;
        }
        if (s->mechs[k].leader) {
            return k;
        }
        if (first < 0) {
            first = k;
        }
    }
    return first;
}

int group_leader(const msim_state *s, int group)
{
    if (!s || !s->mechs) {
        return -1;
    }
    // Within a stage no unit comes back to life and no group or leader flag
    // changes, so the leader found last stays the leader until it dies (and
    // a group without live units stays without).
    int32_t *kept = s->roster_on && s->roster_leader && group >= 0 && group < MTBL_MAX_TABLES
                        ? &s->roster_leader[group]
                        : nullptr;
    if (kept && *kept != -2 && (*kept == -1 || unit_alive(s, *kept))) {
        return *kept;
    }
    const int leader = leader_scan(s, group);
    if (kept) {
        *kept = leader;
    }
    return leader;
}

int tgt_within(msim_state *s, int table, int kind, int index)
{
    float ref[3];
    if (table == 0) {
        player_pos(s, ref);
    } else {
        int leader = group_leader(s, table);
        if (leader < 0) {
            return 0;
        }
        unit_pos(s, leader, ref);
    }
    float p[3];
    switch (kind) {
    case 1: {
        if (index < 0 || index >= s->nav_count || index >= MSIM_MAX_NAVS) {
            return 0;
        }
        msim_nav *n = &s->navs[index];
        const float at[3] = {n->x, n->y, n->z};
        float r = n->radius >= 1.0f ? n->radius : 20000.0f;
        if (!(dist2_3d(ref, at) <= r * r)) {
            return 0;
        }
        // KZ7_NO_STARTUP: no start-up phase; nav points count as reached at once.
        if (table == 0 && nav_visitable(n) && player_alive(s) &&
            (s->startup_end <= static_cast<float>(s->now) || getenv("KZ7_NO_STARTUP"))) {
            n->reached = 1;
        }
        return 1;
    }
    case 2:
        if (index == -1) {
            player_pos(s, p);
        } else if (unit_exists(s, index)) {
            unit_pos(s, index, p);
        } else {
            return 0;
        }
        break;
    case 4:
        if (!s->bld || index < 0 || index >= s->building_count) {
            return 0;
        }
        bld_centre(&s->bld[index], p);
        break;
    default:
        return 0;
    }
    return dist2_3d(ref, p) <= 4e8f ? 1 : 0;
}

// What a node's target name stands for, in the order the logic counts them:
// the player, units, nav points, buildings. Names are
// fixed once a mission is set up, so the lists are made at a node's first
// count and kept while the units, nav points and buildings are the same.
enum target_what { TARGET_PLAYER, TARGET_UNIT, TARGET_NAV, TARGET_BLD };

struct named_target {
    target_what what;
    int index;
};

struct msim_target_memo {
    struct entry {
        bool ready = false;
        char name[32] = "";
        std::vector<named_target> hits;
    };
    // The lists the entries were made for.
    struct lists {
        const void *mechs, *bld, *world;
        int32_t units, navs, blds;
        bool operator==(const lists &) const = default;
    };
    lists made{};
    std::vector<entry> entries;
};

void target_memo_new(msim_state *s)
{
    target_memo_free(s);
    s->target_memo = new (std::nothrow) msim_target_memo;
}

void target_memo_free(msim_state *s)
{
    delete s->target_memo;
    s->target_memo = nullptr;
}

static void name_targets(const msim_state *s, const char *name, std::vector<named_target> *out)
{
    out->clear();
    if (is_user_star(name)) {
        out->push_back({TARGET_PLAYER, -1});
    }
    for (int k = 0; s->mechs && k < s->unit_count; k++) {
        if (kz7_stricmp(s->mechs[k].text1, name) == 0) {
            out->push_back({TARGET_UNIT, k});
        }
    }
    for (int i = 0; i < s->nav_count && i < MSIM_MAX_NAVS; i++) {
        if (kz7_stricmp(s->navs[i].name, name) == 0) {
            out->push_back({TARGET_NAV, i});
        }
    }
    for (int b = 0; s->bld && b < s->building_count; b++) {
        if (kz7_stricmp(s->bld[b].name, name) == 0) {
            out->push_back({TARGET_BLD, b});
        }
    }
}

// What node `node` of `table` names, from the memo when it holds it.
static const std::vector<named_target> &node_targets(msim_state *s, int table, int node, const char *name,
                                                     std::vector<named_target> *scratch)
{
    msim_target_memo *m = s->target_memo;
    const bool keyed = m && table >= 0 && table < MTBL_MAX_TABLES && node >= 0 && node < MTBL_MAX_NODES &&
                       strlen(name) < sizeof msim_target_memo::entry::name;
    if (!keyed) {
        name_targets(s, name, scratch);
        return *scratch;
    }
    const msim_target_memo::lists now = {s->mechs, s->bld, s->world_parts, s->unit_count, s->nav_count,
                                         s->building_count};
    if (!(m->made == now) || m->entries.empty()) {
        *m = msim_target_memo{};
        m->made = now;
        m->entries.resize(MTBL_MAX_TABLES * MTBL_MAX_NODES);
    }
    msim_target_memo::entry &e = m->entries[table * MTBL_MAX_NODES + node];
    if (!e.ready || strcmp(e.name, name) != 0) {
        snprintf(e.name, sizeof e.name, "%s", name);
        name_targets(s, name, &e.hits);
        e.ready = true;
    }
    return e.hits;
}

// Whether target t satisfies a node of table `table`.
static bool target_satisfied(msim_state *s, int table, bool destroy, bool reach, named_target t)
{
    const int index = t.index;
    if (t.what == TARGET_PLAYER) {
        return destroy ? !player_alive(s) : reach ? tgt_within(s, table, 2, -1) != 0 : false;
    }
    if (t.what == TARGET_UNIT) {
        const int k = index;
        if (destroy) {
            return unit_ruled(s, k) && s->units[k].dead != 0;
        }
        if (reach) {
            return tgt_within(s, table, 2, k) != 0;
        }
        return s->visited && s->visited[k] != 0;
    }
    if (t.what == TARGET_NAV) {
        return destroy ? false : reach ? tgt_within(s, table, 1, index) != 0 : s->navs[index].reached != 0;
    }
    const msim_bld *b = &s->bld[index];
    return destroy ? b->hp <= 0 : reach ? tgt_within(s, table, 4, index) != 0 : b->visited != 0;
}

int cb_targets(void *user, int table, int node, uint32_t kind, const char *name, int *satisfied)
{
    msim_state *s = static_cast<msim_state *>(user);
    int count = 0, ok = 0, over = 0;
    if (satisfied) {
        *satisfied = 0;
    }
    if (!s || !name) {
        return 0;
    }
    const bool destroy = (kind & 7u) != 0;
    const bool visit = !destroy && (kind & 0x28u) != 0;
    const bool reach = !destroy && !visit;
    std::vector<named_target> scratch;
    // One target: counted while fewer than 16 are; asked only then.
    for (const named_target h : node_targets(s, table, node, name, &scratch)) {
        if (!kinds_match(h.what == TARGET_NAV ? s->navs[h.index].kinds : ALL_KINDS, kind)) {
            continue;
        }
        if (count >= 16) {
            over++;
            continue;
        }
        count++;
        ok += target_satisfied(s, table, destroy, reach, h) ? 1 : 0;
    }
    // KZ7_TARGET_CAP_TRACE: targets a node names beyond the 16 it counts.
    if (over > 0 && getenv("KZ7_TARGET_CAP_TRACE")) {
        fprintf(stderr, "%s table %d node %d target %s: %d over the 16\n", s->mission, table, node, name, over);
    }
    if (satisfied) {
        *satisfied = ok;
    }
    return count;
}

// A clip name from the logic data: at most its 10 bytes, always terminated.
void copy_clip(char out[11], const char in[10])
{
    memcpy(out, in, 10);
    out[10] = '\0';
}

// "<text> successful" or "<text> failed" (at most 95 characters), every run
// of blanks and control characters 9 to 13 one blank.
static void radio_text(char out[96], const char *text, int ok)
{
    char raw[96];
    snprintf(raw, sizeof raw, ok ? "%s successful" : "%s failed", text);
    size_t n = 0;
    bool blank = false;
    for (const char *p = raw; *p; p++) {
        bool b = *p == ' ' || (*p >= 9 && *p <= 13);
        if (b && blank) {
            continue;
        }
        out[n++] = b ? ' ' : *p;
        blank = b;
    }
    out[n] = '\0';
}

// Radio announcement of a completed node of table 0, once per node.
static void announce_node(msim_state *s, int node, int ok)
{
    mtbl_logic *l = &s->logic;
    if (l->announced[node] || l->silent || (s->end_message_at != 0 && s->end_message_at <= s->now)) {
        return;
    }
    const mtbl_node *n = &l->tables[0].nodes[node];
    char clip[11];
    copy_clip(clip, ok ? n->ok_clip : n->fail_clip);
    if (mtbl_name_none(clip)) {
        clip[0] = '\0';
    }
    char text[96] = "";
    if (l->shown[0][node] && n->text[0] != '\0' && n->text[0] != ' ') {
        radio_text(text, n->text, ok);
    }
    // KZ7_RADIO_TRACE: every announced node of the player's table.
    if (getenv("KZ7_RADIO_TRACE")) {
        fprintf(stderr, "radio node %d at %d ms\n", node, s->now);
    }
    if (s->hooks.on_radio_msg) {
        if (clip[0] || text[0]) {
            msim_hook_radio_msg(s, clip, text);
        }
    } else if (clip[0]) {
        msim_hook_radio(s, clip);
    }
    l->announced[node] = 1;
}

void cb_finished(void *user, int table, int node, int ok)
{
    msim_state *s = static_cast<msim_state *>(user);
    if (!s || table < 0 || table >= MTBL_MAX_TABLES || node < 0 || node >= MTBL_MAX_NODES) {
        return;
    }
    if (table == 0) {
        announce_node(s, node, ok);
    }
    if (!s->hooks.sim_log) {
        return;
    }
    const mtbl_node *n = &s->logic.tables[table].nodes[node];
    const bool target = !mtbl_name_none(n->target);
    char line[256];
    snprintf(line, sizeof line, "%6.1fs table %d node %d %s %s%s%s%s", s->now / 1000.0, table, node,
             mtbl_kind_name(n->kind), ok ? "ok" : "FAILED", target ? " target " : "", target ? n->target : "", "");
    msim_log(s, line);
    if (n->text[0]) {
        snprintf(line, sizeof line, "        objective \"%s\" %s", n->text, ok ? "complete" : "failed");
        msim_log(s, line);
    }
}

// Starting a node needs nothing of the simulation.
void cb_started(void *, int, int) {}

int task_pos(const msim_state *s, int32_t handle, float pos[3], float *radius)
{
    const uint32_t h = static_cast<uint32_t>(handle);
    const int kind = static_cast<int>(h >> 16), index = static_cast<int>(h & 0xFFFFu);
    float r = 10000.0f;
    if (kind == 2 && index == 0) {
        if (!player_alive(s)) {
            return 0;
        }
        player_pos(s, pos);
    } else if (kind == 2) {
        if (!unit_ruled(s, index - 1) || !unit_alive(s, index - 1)) {
            return 0;
        }
        unit_pos(s, index - 1, pos);
    } else if (kind == 1) {
        if (index >= s->nav_count || index >= MSIM_MAX_NAVS) {
            return 0;
        }
        const msim_nav *n = &s->navs[index];
        pos[0] = n->x;
        pos[1] = n->y;
        pos[2] = n->z;
        r = n->radius >= 100.0f ? n->radius : 100.0f;
    } else if (kind == 4) {
        if (!s->bld || index >= s->building_count || s->bld[index].hp <= 0) {
            return 0;
        }
        bld_centre(&s->bld[index], pos);
    } else {
        return 0;
    }
    if (radius) {
        *radius = r;
    }
    return 1;
}

void guard_enter(const msim_state *s, ai_mech *ai, int32_t handle)
{
    float p[3], r;
    if (!ai || !task_pos(s, handle, p, &r)) {
        return;
    }
    if ((static_cast<uint32_t>(handle) >> 16) == 4) {
        r = 25000.0f;
    }
    const float pts[4][2] = {{p[0] - r, p[2]}, {p[0], p[2] - r}, {p[0] + r, p[2]}, {p[0], p[2] + r}};
    for (const auto &pt : pts) {
        if (ai->waypoint_count < 0 || ai->waypoint_count > 15) {
            break;
        }
        ai->waypoints[ai->waypoint_count][0] = pt[0];
        ai->waypoints[ai->waypoint_count][1] = pt[1];
        ai->waypoint_count++;
    }
}

int unit_up(const msim_state *s, int unit, const ai_mech *ai)
{
    if (!unit_exists(s, unit)) {
        return 0;
    }
    if (s->power_up_at && s->power_up_at[unit] > static_cast<float>(s->now)) {
        return 0;
    }
    if (s->units && s->units[unit].shutdown) {
        return 0;
    }
    if (unit_asleep(s, unit)) {
        return 0;
    }
    return !(ai && (ai->state == AI_REST || ai->state == AI_SHUTDOWN));
}

// The delay of a power-up: (draw mod 364) + 1092 ticks, in ms (6 to 8 s).
float power_up_delay(uint32_t *rng)
{
    int v = sim_rand(rng);
    return msim_ticks_to_ms(static_cast<float>((v % 364) + 1092));
}

void unit_startup_sound(msim_state *s, int unit)
{
    if (!unit_exists(s, unit)) {
        return;
    }
    float p[3];
    unit_pos(s, unit, p);
    const world3d_actor *a = &s->mechs[unit];
    if (a->friendly || a->alliance != 1) {
        msim_hook_sound(s, 247, p);
    } else if (s->startup_end <= static_cast<float>(s->now) && player_alive(s)) {
        msim_hook_sound(s, 260, p);
        msim_hook_cc(s, "Enemy power-up detected", 74);
    }
}

void ai_wake(msim_state *s, int unit)
{
    if (!s || !unit_exists(s, unit) || !s->asleep || !s->asleep[unit]) {
        return;
    }
    s->asleep[unit] = 0;
    if (s->power_up_at) {
        s->power_up_at[unit] = static_cast<float>(s->now) + power_up_delay(&s->rng);
    }
    unit_startup_sound(s, unit);
}

// pick_enemy's target: position, heading, top and index.
struct enemy_fix {
    float x, z, y, heading, top;
    int index;
};

static void fix_player(const msim_state *s, enemy_fix *f)
{
    *f = {s->player[0], s->player[2], s->player_unit.jet_y, s->player_facing, 0.0f, -1};
}

static void fix_unit(const msim_state *s, int k, enemy_fix *f)
{
    *f = {actor_x(s, k), actor_z(s, k), s->units ? s->units[k].jet_y : 0.0f, s->mechs[k].repr.heading,
          s->top_height ? s->top_height[k] : 0.0f, k};
}

// The player is a target for unit u of side `side`: not for its own side;
// for a neutral unit only once the player hit it or it is provoked.
static bool player_candidate(const msim_state *s, int u, int side)
{
    return side != 0 && player_alive(s) &&
           (side != 2 || s->player_victim == u || (s->provoke && s->provoke[u] > 0.0f));
}

static bool enemy_unit(const msim_state *s, int u, int side, const msim_roster_unit &e)
{
    return e.unit != u && sides_enemies(side, e.side) && unit_ruled(s, e.unit) && unit_alive(s, e.unit);
}

// The side whose units are the enemies of `side` (sides 0 and 1 fight each other): -1 when no side is, -2
// when it is a side the pickers' lists do not serve.
static int enemy_side(int side)
{
    return side == 0 ? 1 : (side == 1 ? 0 : (side == 2 ? -1 : -2));
}

// What unit u fights: the player (-1), a unit (its index), a place (MSIM_TARGET_PLACE, with `place` x, y, z)
// or nothing (-2).
static int pick_enemy_target(const msim_state *s, int u, float place[3])
{
    if (s->unit_target) {
        int t = s->unit_target[u];
        if (t == -1 && player_alive(s)) {
            return -1;
        }
        if (t >= 0 && unit_ruled(s, t) && unit_alive(s, t)) {
            return t;
        }
    }
    bool player_ok = true;
    if (s->ai_mechs) {
        const ai_mech *ai = &s->ai_mechs[u];
        int t = ai->target_unit;
        uint32_t kind = static_cast<uint32_t>(ai->task) >> 16;
        if (t == -2 && (ai->state == AI_TARGET || ai->state == AI_ATTACK) && (kind == 1 || kind == 4)) {
            return task_pos(s, ai->task, place, nullptr) ? MSIM_TARGET_PLACE : -2;
        }
        if (t == -1) {
            if (player_alive(s)) {
                return -1;
            }
            player_ok = false;
        } else if (t >= 0 && unit_ruled(s, t) && unit_alive(s, t)) {
            return t;
        }
    }
    const int side = unit_side(s, u);
    const float ux = actor_x(s, u), uz = actor_z(s, u);
    // The nearest: the player (-1) or a unit; -2 none yet.
    int nearest = -2;
    float best = 0.0f;
    if (player_ok && player_candidate(s, u, side)) {
        best = dist2_2d(ux, uz, s->player[0], s->player[2]);
        nearest = -1;
    }
    // A unit that would not be nearer is passed over before its record is read. Only the units of the enemy
    // side with a model can be picked: the pickers' lists give them in index order, as the scan meets them.
    const broad_picks *bp = broad_picks_on(s);
    const int foe = bp ? enemy_side(side) : -2;
    if (foe >= 0) {
        for (int i = bp->start[2 * foe + 1]; i < bp->start[2 * foe + 2]; i++) {
            const int k = bp->units[i];
            float x, z;
            pick_place(s, bp, i, k, &x, &z);
            const float d = dist2_2d(ux, uz, x, z);
            if ((nearest == -2 || d < best) && k != u && unit_ruled(s, k) && unit_alive(s, k)) {
                best = d;
                nearest = k;
            }
        }
    }
    const unit_scan live = scan_units(s);
    for (int li = 0; foe == -2 && li < live.n; li++) {
        const int k = live[li].unit;
        if (!live[li].has_model || !sides_enemies(side, live[li].side)) {
            continue;
        }
        float d = dist2_2d(ux, uz, actor_x(s, k), actor_z(s, k));
        if ((nearest == -2 || d < best) && enemy_unit(s, u, side, live[li])) {
            best = d;
            nearest = k;
        }
    }
    return nearest;
}

static int pick_enemy_fix(const msim_state *s, int u, enemy_fix *f)
{
    float p[3];
    const int t = pick_enemy_target(s, u, p);
    if (t == -2) {
        return 0;
    }
    if (t == -1) {
        fix_player(s, f);
    } else if (t == MSIM_TARGET_PLACE) {
        *f = {p[0], p[2], p[1], 0.0f, 0.0f, MSIM_TARGET_PLACE};
    } else {
        fix_unit(s, t, f);
    }
    return 1;
}

int pick_enemy(const msim_state *s, int unit, float *x, float *z, float *y, float *heading, float *top, int *index)
{
    if (!s || !unit_exists(s, unit)) {
        return 0;
    }
    enemy_fix f;
    if (!pick_enemy_fix(s, unit, &f)) {
        return 0;
    }
    float *outs[5] = {x, z, y, heading, top};
    const float vals[5] = {f.x, f.z, f.y, f.heading, f.top};
    for (int i = 0; i < 5; i++) {
        if (outs[i]) {
            *outs[i] = vals[i];
        }
    }
    if (index) {
        *index = f.index;
    }
    return 1;
}

// Unit k (of group `table` in the roster), alive, of group g and not u, that attacks: the index of its target.
static bool group_attacker_pick(const msim_state *s, int u, int g, int k, int table, int *target)
{
    // The state first: most units of a group do not attack, and it is one read (the roster's units all have
    // an AI record).
    if (k == u || table != g || !unit_exists(s, k)) {
        return false;
    }
    const int st = s->ai_mechs[k].state;
    if ((st != AI_TARGET && st != AI_ATTACK) || !unit_ruled(s, k) || !unit_alive(s, k)) {
        return false;
    }
    float p[3];
    *target = pick_enemy_target(s, k, p);
    return *target != -2;
}

// The targets the other attacking units of a group have, worked out at the
// first question (a pick may ask several times and nothing changes between).
struct group_targets {
    static constexpr int CAP = 64;
    bool ready = false, direct = false;
    int n = 0;
    int target[CAP];
    uint64_t has[4] = {0, 0, 0, 0}; // bit t + 3 for each target t of -3..252 among them
};

// Another live attacking unit of group g (not u) already has target t.
static bool taken_by_group(const msim_state *s, int u, int g, int t, group_targets *m)
{
    if (!s->ai_mechs) {
        return false;
    }
    if (!m->ready) {
        m->ready = true;
        // Only the group's units count: the pickers' lists give them in index order, as the scan meets them.
        const broad_picks *bp = g >= 0 && g < MTBL_MAX_TABLES ? broad_picks_on(s) : nullptr;
        const unit_scan live = scan_units(s);
        auto note = [m](int picked) {
            if (m->n == group_targets::CAP) {
                m->direct = true;
            } else {
                m->target[m->n++] = picked;
                if (picked >= -3 && picked < 253) {
                    m->has[(picked + 3) >> 6] |= 1ull << ((picked + 3) & 63);
                }
            }
        };
        if (bp) {
            // The lists hold only units in range: one that does not attack is passed over at its state.
            const int32_t *tabled = bp->tabled + bp->table_start[g];
            const int n = bp->table_start[g + 1] - bp->table_start[g];
            for (int li = 0; li < n && !m->direct; li++) {
                const int k = tabled[li];
                const int st = s->ai_mechs[k].state;
                int picked;
                if ((st == AI_TARGET || st == AI_ATTACK) && group_attacker_pick(s, u, g, k, g, &picked)) {
                    note(picked);
                }
            }
        } else {
            for (int li = 0; li < live.n && !m->direct; li++) {
                int picked;
                if (live[li].table == g && group_attacker_pick(s, u, g, live[li].unit, live[li].table, &picked)) {
                    note(picked);
                }
            }
        }
    }
    if (m->direct) {
        const unit_scan live = scan_units(s);
        for (int li = 0; li < live.n; li++) {
            int picked;
            if (group_attacker_pick(s, u, g, live[li].unit, live[li].table, &picked) && picked == t) {
                return true;
            }
        }
        return false;
    }
    if (t >= -3 && t < 253) {
        return (m->has[(t + 3) >> 6] >> ((t + 3) & 63)) & 1u;
    }
    return std::find(m->target, m->target + m->n, t) != m->target + m->n;
}

int c7_pick(const msim_state *s, int unit, float *nearest)
{
    float near_d = 1e30f;
    int result = -2;
    if (s && unit_exists(s, unit)) {
        const int g = s->mechs[unit].table, side = unit_side(s, unit);
        const mtbl_node *cur = current_node(s, g);
        const bool guard = cur && cur->kind == MTBL_PROTECT;
        const float ux = actor_x(s, unit), uz = actor_z(s, unit);
        // best is the square root of best2, the squared distance that set
        // it. The square root rounds monotonically, so an enemy whose squared
        // distance is no nearer cannot be nearer, and the nearest of all is
        // the root of the least square: the roots are taken only where they
        // can tell.
        float best = 1e30f, best2 = INFINITY, near2 = INFINITY;
        group_targets taken;
        auto consider = [&](int t, float d2) {
            if (!(d2 < best2)) {
                return;
            }
            const float d = sqrtf(d2);
            if (d < best) {
                best = d;
                best2 = d2;
                if (guard || !taken_by_group(s, unit, g, t, &taken)) {
                    result = t;
                }
            }
        };
        if (player_candidate(s, unit, side)) {
            const float d2 = dist2_2d(ux, uz, s->player[0], s->player[2]);
            near2 = std::min(near2, d2);
            consider(-1, d2);
        }
        // Only the enemy side's units count, and a unit no nearer than both the nearest so far and the one
        // kept changes nothing: the pickers' lists give that side's units in index order, as the scan meets
        // them, and the unit's record is read only when it is nearer.
        const broad_picks *bp = broad_picks_on(s);
        const int foe = bp ? enemy_side(side) : -2;
        if (foe >= 0) {
            for (int i = bp->start[2 * foe]; i < bp->start[2 * foe + 1]; i++) {
                const int k = bp->units[i];
                float x, z;
                pick_place(s, bp, i, k, &x, &z);
                const float d2 = dist2_2d(ux, uz, x, z);
                if (!(d2 < near2) && !(d2 < best2)) {
                    continue;
                }
                if (k == unit || !unit_ruled(s, k) || !unit_alive(s, k)) {
                    continue;
                }
                near2 = std::min(near2, d2);
                if (bp->entry[k].has_model) {
                    consider(k, d2);
                }
            }
        }
        const unit_scan live = scan_units(s);
        for (int li = 0; foe == -2 && li < live.n; li++) {
            const int k = live[li].unit;
            if (!enemy_unit(s, unit, side, live[li])) {
                continue;
            }
            const float d2 = dist2_2d(ux, uz, actor_x(s, k), actor_z(s, k));
            near2 = std::min(near2, d2);
            if (live[li].has_model) {
                consider(k, d2);
            }
        }
        near_d = std::min(near_d, sqrtf(near2));
        if (!(best < 1e30f)) {
            result = -2;
        }
    }
    if (nearest) {
        *nearest = near_d;
    }
    return result;
}

int assign_ok(const msim_state *s, int unit)
{
    if (!s || !unit_ruled(s, unit) || !unit_alive(s, unit) || !s->ai_mechs) {
        return 0;
    }
    if (s->lance_order && s->lance_order[unit] != 0) {
        return 0;
    }
    const ai_mech *ai = &s->ai_mechs[unit];
    if (ai->fleeing || ai->side_bits || ai->state == AI_TARGET || ai->state == AI_ATTACK) {
        return 0;
    }
    if (s->lance_free && !s->lance_free[unit]) {
        return 0;
    }
    if (!(combat_max_range(&s->units[unit]) > 0.0f)) {
        return 0;
    }
    return s->ai_tables && ai_allows(s->ai_tables, ai, AI_TARGET) ? 1 : 0;
}

void group_assign(msim_state *s, int group, int unit, int target)
{
    if (!s || !s->mechs || !s->ai_mechs) {
        return;
    }
    int rating = 0;
    if (target == -1) {
        rating = s->player_unit.rating;
    } else if (unit_ruled(s, target)) {
        rating = s->units[target].rating;
    }
    int chosen = -1, best = 0x7fff;
    const unit_scan live = scan_units(s);
    for (int li = 0; li < live.n; li++) {
        const int k = live[li].unit;
        if (k == unit || live[li].table != group || (unit == -1 && !s->mechs[k].friendly) || !assign_ok(s, k)) {
            continue;
        }
        int diff = std::abs(s->units[k].rating - rating);
        if (diff < best) {
            best = diff;
            chosen = k;
        }
    }
    if (chosen < 0) {
        if (unit < 0 || !assign_ok(s, unit)) {
            return;
        }
        chosen = unit;
    }
    ai_mech *ai = &s->ai_mechs[chosen];
    ai->prev_state = ai->state;
    ai->state = AI_TARGET;
    ai->attack = 1;
    ai->locked = 1;
    ai->target_unit = target;
    ai->react = static_cast<float>((sim_rand(&s->rng) % 10) * 18);
    ai_wake(s, chosen);
}

// node_assign's view of a node kind: what makes a candidate taken, which AI
// states count as serving it, the state a tasked unit gets (-1 none).
enum node_class { NODE_HIT, NODE_GO, NODE_OTHER };

static node_class class_of(uint32_t kind)
{
    switch (kind) {
    case MTBL_DESTROY:
    case MTBL_DESTROY2:
    case MTBL_PROTECT:
    case MTBL_INSTANT:
        return NODE_HIT;
    case MTBL_VISIT:
    case MTBL_REACH:
        return NODE_GO;
    default:
        return NODE_OTHER;
    }
}

static bool serving_state(uint32_t kind, int state)
{
    switch (kind) {
    case MTBL_DESTROY:
    case MTBL_DESTROY2:
        return state == AI_TARGET || state == AI_ATTACK;
    case MTBL_PROTECT:
        return state == AI_PATROL;
    case MTBL_VISIT:
        return state == AI_TARGET;
    case MTBL_REACH:
        return state == AI_GODIRECT;
    case MTBL_INSTANT:
        return true;
    default:
        return false;
    }
}

static int tasked_state(uint32_t kind)
{
    switch (kind) {
    case MTBL_DESTROY:
    case MTBL_DESTROY2:
    case MTBL_VISIT:
        return AI_TARGET;
    case MTBL_PROTECT:
        return AI_PATROL;
    case MTBL_REACH:
        return AI_GODIRECT;
    default:
        return -1;
    }
}

// A unit of group t that can take part: a record, alive and awake.
static bool group_member_up(const msim_state *s, int t, const msim_roster_unit &e)
{
    const int k = e.unit;
    return e.table == t && unit_ruled(s, k) && unit_alive(s, k) && !unit_asleep(s, k);
}

// The target index a unit or player candidate stands for, -3 a place.
static int handle_target(int32_t h)
{
    const uint32_t u = static_cast<uint32_t>(h);
    if ((u >> 16) != 2) {
        return MSIM_TARGET_PLACE;
    }
    return static_cast<int>(u & 0xFFFFu) - 1;
}

// The candidate is not taken by the node's kind (dead, destroyed, visited).
static bool candidate_live(const msim_state *s, node_class c, int32_t h)
{
    const uint32_t u = static_cast<uint32_t>(h);
    const int kind = static_cast<int>(u >> 16), index = static_cast<int>(u & 0xFFFFu);
    if (c == NODE_OTHER) {
        return false;
    }
    if (kind == 2) {
        if (index == 0) {
            return c == NODE_GO || player_alive(s);
        }
        return c == NODE_HIT ? unit_alive(s, index - 1) : !(s->visited && s->visited[index - 1]);
    }
    if (kind == 1) {
        return c == NODE_HIT || !s->navs[index].reached;
    }
    return c == NODE_HIT ? s->bld[index].hp > 0 : !s->bld[index].visited;
}

// Live, awake units of group t whose state fits the kind that already serve candidate h.
static int serving_count(const msim_state *s, int t, uint32_t kind, int32_t h)
{
    const int target = handle_target(h);
    int n = 0;
    const unit_scan live = scan_units(s);
    for (int li = 0; li < live.n; li++) {
        const int k = live[li].unit;
        if (!group_member_up(s, t, live[li])) {
            continue;
        }
        const ai_mech *ai = &s->ai_mechs[k];
        bool serves = ai->task == h;
        if (target != MSIM_TARGET_PLACE && (ai->state == AI_TARGET || ai->state == AI_ATTACK) &&
            ai->target_unit == target) {
            serves = true;
        }
        n += serves && serving_state(kind, ai->state) ? 1 : 0;
    }
    return n;
}

// The candidates a node's target name stands for, at most 40, in order: the
// player, units, nav points, buildings.
static int node_candidates(msim_state *s, int t, const mtbl_node *node, int32_t out[40])
{
    int n = 0;
    std::vector<named_target> scratch;
    for (const named_target h : node_targets(s, t, s->logic.current[t], node->target, &scratch)) {
        if (n == 40 || (h.what == TARGET_BLD && h.index > 0xFFFF)) {
            break;
        }
        if (!kinds_match(h.what == TARGET_NAV ? s->navs[h.index].kinds : ALL_KINDS, node->kind)) {
            continue;
        }
        switch (h.what) {
        case TARGET_PLAYER:
            out[n++] = MSIM_HANDLE_UNIT;
            break;
        case TARGET_UNIT:
            out[n++] = MSIM_HANDLE_UNIT | (h.index + 1);
            break;
        case TARGET_NAV:
            out[n++] = MSIM_HANDLE_NAV | h.index;
            break;
        case TARGET_BLD:
            out[n++] = MSIM_HANDLE_BLD | h.index;
            break;
        }
    }
    return n;
}

// The unit to task: an idle unit of the group other than the leader, or one
// that follows with weapons left; else the idle leader with weapons left.
static int node_unit(const msim_state *s, int t, int leader)
{
    const unit_scan live = scan_units(s);
    for (int li = 0; li < live.n; li++) {
        const int k = live[li].unit;
        if (k == leader || !group_member_up(s, t, live[li])) {
            continue;
        }
        int st = s->ai_mechs[k].state;
        if (st == AI_IDLE || (st == AI_FOLLOW && !combat_out_of_weapons(&s->units[k]))) {
            return k;
        }
    }
    if (unit_exists(s, leader) && s->ai_mechs[leader].state == AI_IDLE && unit_ruled(s, leader) &&
        !combat_out_of_weapons(&s->units[leader])) {
        return leader;
    }
    return -1;
}

void node_assign(msim_state *s, int t, int leader)
{
    if (!s || !s->mechs || !s->ai_mechs || t < 0) {
        return;
    }
    const mtbl_node *node = current_node(s, t);
    if (!node || node->kind == 0 || (node->kind & (0x10u | 0x200u | 0x400u | 0x800u))) {
        return;
    }
    // Whether the group has a member up; how many only once a unit is to be tasked.
    const unit_scan units = scan_units(s);
    bool up = false;
    for (int li = 0; li < units.n && !up; li++) {
        up = group_member_up(s, t, units[li]);
    }
    if (!up || mtbl_name_none(node->target)) {
        return;
    }
    // Nothing changes without a unit to task and a state to give it: ask that
    // first, since the candidates' name search is the dearer question.
    const int k = node_unit(s, t, leader);
    const int state = tasked_state(node->kind);
    if (k < 0 || state < 0) {
        return;
    }
    int live = 0;
    for (int li = 0; li < units.n; li++) {
        live += group_member_up(s, t, units[li]) ? 1 : 0;
    }
    int32_t cands[40];
    const int nc = node_candidates(s, t, node, cands);
    const int needed = node->assign_count != 0 ? node->assign_count : live;
    const node_class cls = class_of(node->kind);
    int32_t handle = 0;
    bool open = false;
    for (int i = 0; i < nc && !open; i++) {
        if (candidate_live(s, cls, cands[i]) && serving_count(s, t, node->kind, cands[i]) < needed) {
            handle = cands[i];
            open = true;
        }
    }
    if (!open) {
        return;
    }
    ai_mech *ai = &s->ai_mechs[k];
    if (node->side_mode == 1) {
        ai->side_bits |= 2;
    } else if (node->side_mode == 2) {
        ai->side_bits |= 1;
    }
    if (ai->locked || !s->ai_tables || !ai_allows(s->ai_tables, ai, state)) {
        return;
    }
    // KZ7_DEBUG_NODE_TASKS: every task a node gives a unit.
    if (getenv("KZ7_DEBUG_NODE_TASKS")) {
        float p[3] = {0, 0, 0}, r = 0;
        task_pos(s, handle, p, &r);
        fprintf(stderr,
                "node task %.2f table %d kind %#x actor %d (%s) state %d -> %d target %#x %s at %.0f,%.0f,%.0f "
                "range %.0f\n",
                s->now / 1000.0, t, node->kind, k, s->mechs[k].text1, ai->state, state,
                static_cast<unsigned>(handle), node->target, p[0], p[1], p[2], r);
    }
    const int old = ai->state;
    if (old == AI_FOLLOW || old == AI_PATROL) {
        ai_guard_drop(ai);
    }
    ai->prev_state = old;
    ai->task = handle;
    ai->state = state;
    ai->attack = state == AI_TARGET ? 1 : 0;
    const int target = handle_target(handle);
    ai->target_unit = state == AI_TARGET && target != MSIM_TARGET_PLACE ? target : MSIM_TARGET_NONE;
    ai->waypoint_mode = 0;
    if (state == AI_PATROL) {
        guard_enter(s, ai, handle);
    }
    if (state == AI_TARGET) {
        ai->react = static_cast<float>((sim_rand(&s->rng) % 10) * 18);
    }
    ai_wake(s, k);
}
