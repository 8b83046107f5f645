// msim_units -- lance commands, formations and unit reports; the per-unit update's decision half.
#include "msim_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai.h"
#include "mech3d.h"
#include "wincompat.h"

// ---------------------------------------------------------------------------
// Lance commands, formations and unit reports: the player's own lance obeys the command computer

const char *const MSIM_STATUS_TEXT[MSIM_STATUS_COUNT] = {
    "None ",      "Idle ",       "Avoiding ",   "Targeting ", "Engaging ", "Disengaging ", "In Formation ",
    "Reconning ", "Defending ", "En Route ", "Disengaging ", "Silent ",   "Shutdown ",    "Destroyed ",
};

const char *const MSIM_FORMATION_TEXT[MSIM_FORMATION_COUNT + 1] = {
    "Echelon Left", "Echelon Right", "Line Abreast", "Line Astern", "V Form", "Wedge", "No Formation",
};

namespace
{
struct lance_report {
    int32_t voice; // clip id
    const char *text;
};

struct kill_report {
    int32_t voice;
    const char *text; // null: no message
};
} // namespace

// The lance members' voice reports, by report row.
static const lance_report ORDER_MSG[11] = {
    {0, "cannot do this"},
    {10, "attacking your target"},
    {180, "joining formation"},
    {266, "patrolling your target"},
    {113, "running awayyyyyy"},
    {34, "reports target destroyed"},
    {35, "destroyed"},
    {54, "critical hit"},
    {12, "ejecting"},
    {13, "reports system shutdown"},
    {42, "reports task complete. Rejoining formation"},
};

// Who speaks, by member 0 (all), 1, 2.
static const char *const POINT_TEXT[3] = {"All points", "Point 2", "Point 3"};
static const int32_t POINT_VOICE[3] = {2, 264, 265};

// The command-menu entry to mark, by command code 0..11.
static const int32_t MENU_INDEX[12] = {7, 7, 2, 1, 7, 3, 7, 4, 5, 7, 7, 6};

// Formations 0..5: the archive's formation record, the announced name and its clip.
static const char *const FORMATION_RECORD[MSIM_FORMATION_COUNT] = {"echelonl",   "echelonr", "lineabreast",
                                                                    "lineastern", "vform",    "wedge"};
static const char *const FORMATION_SAID[MSIM_FORMATION_COUNT] = {"echelon left", "echelon right", "line abreast",
                                                                  "line astern",  "vee form",      "wedge"};
static const int32_t FORMATION_VOICE[MSIM_FORMATION_COUNT] = {79, 81, 82, 83, 86, 87};

// The command computer's message for a destroyed hostile unit, by its actor's gp_value 0..8.
static const kill_report KILL_MSG[9] = {
    {0, nullptr},
    {70, "Enemy mech destroyed"},
    {71, "Enemy vehicle destroyed"},
    {73, "Enemy target destroyed"},
    {71, "Enemy vehicle destroyed"},
    {72, "Enemy aircraft destroyed"},
    {0, nullptr},
    {0, nullptr},
    {72, "Enemy aircraft destroyed"},
};

// A unit of the player's own lance: its actor is friendly and of group 0.
static bool lance_unit(const msim_state *s, int k)
{
    return s->mechs[k].friendly && s->mechs[k].table == 0;
}

// The unit index of lance member n (1 the first), -1 none.
static int lance_member(const msim_state *s, int n)
{
    if (!s || !s->mechs || n < 1) {
        return -1;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (lance_unit(s, k) && --n == 0) {
            return k;
        }
    }
    return -1;
}

// The member number of unit k, 0 when it is not in the lance.
static int lance_number(const msim_state *s, int k)
{
    if (!unit_exists(s, k) || !lance_unit(s, k)) {
        return 0;
    }
    int n = 0;
    for (int i = 0; i <= k; i++) {
        n += lance_unit(s, i) ? 1 : 0;
    }
    return n;
}

// The report row of a command code, -1 for a code the lance does not take.
static int command_row(int code)
{
    switch (code) {
    case AI_TARGET:
        return 1;
    case AI_ATTACK:
        return 0; // toggles acting on its own: no report
    case AI_FOLLOW:
        return 2;
    case AI_PATROL:
        return 3;
    case AI_GODIRECT:
        return 4;
    case AI_SHUTDOWN:
        return 9;
    default:
        return -1;
    }
}

int msim_point_actor(const msim_state *s, int n)
{
    int k = lance_member(s, n);
    return k >= 0 && unit_alive(s, k) ? k : -1;
}

int msim_point_status(const msim_state *s, int n)
{
    int k = lance_member(s, n);
    if (k < 0) {
        return 0;
    }
    if (!unit_alive(s, k)) {
        return MSIM_STATUS_COUNT - 1;
    }
    if (!s->ai_mechs) {
        return 0;
    }
    // A state outside the table (none is ever set) reads as no status.
    int st = s->ai_mechs[k].state;
    return st >= 0 && st + 1 < MSIM_STATUS_COUNT ? st + 1 : 0;
}

void msim_order_message(msim_state *s, int member, int row)
{
    if (!s || row < 0 || row > 10) {
        return;
    }
    const lance_report &r = ORDER_MSG[row];
    char text[96];
    int32_t voice = r.voice;
    if (member >= 0 && member <= 2) {
        snprintf(text, sizeof text, "%s %s", POINT_TEXT[member], r.text);
        voice = static_cast<int32_t>((static_cast<uint32_t>(r.voice) << 16) | static_cast<uint32_t>(POINT_VOICE[member]));
    } else {
        snprintf(text, sizeof text, "%s", r.text);
    }
    msim_hook_cc(s, text, voice);
    msim_log(s, text);
}

// One member takes a command other than code 3.
static void lance_order_one(msim_state *s, int k, int code, int target)
{
    ai_mech *ai = &s->ai_mechs[k];
    const bool aimed = code == AI_TARGET || code == AI_PATROL;
    s->lance_order[k] = code;
    if (s->lance_target) {
        s->lance_target[k] = aimed ? target : -1;
    }
    if (code == AI_FOLLOW && s->lance_free) {
        s->lance_free[k] = 0;
    }
    if (ai->state == AI_FOLLOW || ai->state == AI_PATROL) {
        ai_guard_drop(ai);
    }
    if (code == AI_SHUTDOWN) {
        if (s->asleep) {
            s->asleep[k] = 1;
        }
    } else {
        ai_wake(s, k);
    }
    ai->state = code;
    ai->attack = code == AI_TARGET ? 1 : 0;
    if (s->lance_progress) {
        s->lance_progress[k] = 0;
    }
    if (code == AI_PATROL) {
        guard_enter(s, ai, MSIM_HANDLE_UNIT | (target + 1));
    }
}

int msim_command(msim_state *s, int member, int code, int target)
{
    if (!s || !s->mechs || !s->lance_order || !s->ai_mechs) {
        return 0;
    }
    if (member != 0 && msim_point_actor(s, member) < 0) {
        return 0;
    }
    const int row = command_row(code);
    if (row < 0) {
        return 0;
    }
    const bool aimed = code == AI_TARGET || code == AI_PATROL;
    if (aimed && !unit_living(s, target)) {
        return 0;
    }
    const int first = member == 0 ? 1 : member, last = member == 0 ? 64 : member;
    for (int n = first; n <= last; n++) {
        const int k = lance_member(s, n);
        if (k < 0) {
            break;
        }
        if (!unit_alive(s, k) || k == target) {
            continue;
        }
        if (code == AI_ATTACK) {
            if (s->lance_free) {
                s->lance_free[k] = s->lance_free[k] ? 0 : 1;
            }
            s->lance_order[k] = 0;
            if (s->lance_target) {
                s->lance_target[k] = -1;
            }
            continue;
        }
        if (s->ai_ready && s->ai_tables && !ai_allows(s->ai_tables, &s->ai_mechs[k], code)) {
            continue;
        }
        lance_order_one(s, k, code, target);
    }
    s->lance_menu[member < 7 ? member : 7] = MENU_INDEX[code];
    if (code != AI_ATTACK) {
        msim_order_message(s, member, row);
    }
    return 1;
}

int msim_set_formation(msim_state *s, int formation)
{
    if (!s || formation < 0 || formation >= MSIM_FORMATION_COUNT || !s->archive) {
        return -1;
    }
    for (int i = 1;; i++) {
        const int k = lance_member(s, i);
        if (k < 0) {
            break;
        }
        float x, z;
        if (world3d_formation(s->archive, FORMATION_RECORD[formation], i, &x, &z) == 0) {
            s->mechs[k].form_offset[0] = x;
            s->mechs[k].form_offset[1] = z;
        }
    }
    s->formation = formation;
    s->lance_menu[0] = 0;
    char text[96];
    snprintf(text, sizeof text, "Formation change to %s", FORMATION_SAID[formation]);
    msim_hook_cc(s, text, static_cast<int32_t>((static_cast<uint32_t>(FORMATION_VOICE[formation]) << 16) + 11u));
    msim_log(s, text);
    return 0;
}

void unit_messages(msim_state *s)
{
    if (!s || !s->unit_msg_flags || !s->mechs) {
        return;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (!unit_ruled(s, k) || !s->units[k].dead || (s->unit_msg_flags[k] & UNIT_MSG_REPORTED)) {
            continue;
        }
        career_count_death(s, k);
        s->unit_msg_flags[k] |= UNIT_MSG_REPORTED;
        const world3d_actor *a = &s->mechs[k];
        if (!a->friendly && a->alliance == 1 && a->gp_value >= 0 && a->gp_value <= 8 && KILL_MSG[a->gp_value].text) {
            msim_hook_cc(s, KILL_MSG[a->gp_value].text, KILL_MSG[a->gp_value].voice);
        }
        if (lance_unit(s, k)) {
            msim_order_message(s, lance_number(s, k), 6);
        }
    }
}

void msim_test_power(msim_state *s, int unit, int on)
{
    if (!s || !unit_exists(s, unit)) {
        return;
    }
    if (on) {
        ai_wake(s, unit);
    } else if (s->asleep) {
        s->asleep[unit] = 1;
    }
}

// ---------------------------------------------------------------------------
// Per-unit update: the decision half (node behaviour, target, goal, perception, the AI step and what follows it)

// The AIT table that becomes a unit's second behaviour table, by the class of
// its group's current node; row 0 for group members, row 1 for leaders; 0 none.
static const int32_t FOLL[2][16] = {
    {0, 2, 2, 1, 4, 0, 4, 0, 0, 4, 0, 0, 0, 0, 3, 0},
    {0, 6, 6, 5, 8, 0, 8, 0, 0, 8, 0, 0, 0, 0, 7, 0},
};

static const float UNIT_RAD2DEG = 180.0f;
static const float UNIT_PI = 3.1415927f;

// Bearing in degrees of the direction (dx, dz): 0 along +z, 90 along +x.
static float bearing_deg(float dx, float dz)
{
    return atan2_kept(dx, dz) * UNIT_RAD2DEG / UNIT_PI;
}

// A unit index from the environment: a decimal number, -1 when unset or not one.
int32_t env_unit(const char *name)
{
    const char *v = getenv(name);
    if (!v || !*v) {
        return -1;
    }
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    if (end == v || *end != '\0' || n < 0 || n > 0x7FFFFFFF) {
        return -1;
    }
    return static_cast<int32_t>(n);
}

// A time in ms from the environment (up to a colon or the end); false when it is not one.
static bool env_time(const char *v, int64_t *ms, const char **rest)
{
    if (!v || !*v) {
        return false;
    }
    char *end = nullptr;
    long long n = strtoll(v, &end, 10);
    if (end == v) {
        return false;
    }
    *ms = n;
    *rest = end;
    return true;
}

unit_trace_state g_unit_trace;

// The switches come from the environment once, when a mission is set up.
static void unit_env_read(unit_env *e)
{
    // KZ7_TEST_HOLD_ACTOR: a unit index whose AI outputs are cleared after every decision.
    e->base.hold = env_unit("KZ7_TEST_HOLD_ACTOR");
    // KZ7_AI_TRACE: a unit index whose AI is printed every tenth step.
    e->base.ai = env_unit("KZ7_AI_TRACE");
    // KZ7_BLOCK_TRACE: a unit index whose blocked moves are printed.
    e->base.block = env_unit("KZ7_BLOCK_TRACE");
    // KZ7_CONTACT_TRACE (any value): every contact between units.
    e->base.contact = getenv("KZ7_CONTACT_TRACE") != nullptr;
    // KZ7_STARTUP_TRACE (any value): the first move, turn, twist, shot and power-up of each unit.
    e->base.startup = getenv("KZ7_STARTUP_TRACE") != nullptr;
    // KZ7_TEST_KILL: "t:i,j,..." self-destructs units i, j, ... once the clock reaches t ms;
    // indices that name no unit are ignored.
    int64_t t;
    const char *rest = nullptr;
    if (env_time(getenv("KZ7_TEST_KILL"), &t, &rest) && *rest == ':') {
        e->kill_set = true;
        e->kill_at = t;
        const char *p = rest + 1;
        while (*p && e->kill_count < 32) {
            char *end = nullptr;
            long n = strtol(p, &end, 10);
            if (end == p) {
                break;
            }
            if (n >= 0 && n <= INT32_MAX) {
                e->kill_list[e->kill_count++] = static_cast<int32_t>(n);
            }
            p = *end == ',' ? end + 1 : end;
            if (*end != ',') {
                break;
            }
        }
    }
    // KZ7_TEST_LEG: a time in ms from which every unit loses its left leg.
    e->leg_set = env_time(getenv("KZ7_TEST_LEG"), &t, &rest) && *rest == '\0';
    e->leg_at = e->leg_set ? t : 0;
    // KZ7_NO_POSE_OFF (any value): units are posed without the offsets their walk carries over loops.
    e->no_pose_off = getenv("KZ7_NO_POSE_OFF") != nullptr;
    // KZ7_ANIM_TRACE: a unit index whose walk animation is printed every step.
    e->anim = env_unit("KZ7_ANIM_TRACE");
}

// Every switch unset until the first mission set-up reads them.
static unit_env unit_env_unset(void)
{
    unit_env e{};
    e.base.hold = e.base.ai = e.base.block = e.anim = -1;
    return e;
}

static unit_env g_unit_env = unit_env_unset();

void unit_env_reset(void)
{
    g_unit_env = unit_env_unset();
    unit_env_read(&g_unit_env);
}

const unit_env *unit_env_get(void)
{
    return &g_unit_env;
}

void unit_trace_reset(void)
{
    memset(&g_unit_trace, 0, sizeof g_unit_trace);
}

void read_switches(msim_state *s, unit_switches *w)
{
    const unit_env *e = &g_unit_env;
    *w = e->base;
    w->ai_now = g_unit_trace.steps % 10 == 0;
    g_unit_trace.steps++;
    w->kill = false;
    w->kill_count = 0;
    if (e->kill_set && s->now >= e->kill_at) {
        w->kill = true;
        for (int i = 0; i < e->kill_count; i++) {
            if (e->kill_list[i] < s->unit_count) {
                w->kill_list[w->kill_count++] = e->kill_list[i];
            }
        }
    }
    w->leg = e->leg_set && s->now >= e->leg_at;
}

float unit_x(const unit_step *c)
{
    return actor_x(c->s, c->k);
}

float unit_z(const unit_step *c)
{
    return actor_z(c->s, c->k);
}

static int32_t lance_order_of(const unit_step *c)
{
    return c->s->lance_order ? c->s->lance_order[c->k] : 0;
}

bool immobile(const world3d_actor *a)
{
    return a->gp_value == 3 || a->gp_value == 7;
}

bool flying(const msim_state *s, int k)
{
    return s->altitude && !std::isnan(s->altitude[k]);
}

// (ox, oz) plus the formation offset turned by heading h degrees.
static void formation_slot(float ox, float oz, float h, const float off[2], float *x, float *z)
{
    float sh, ch;
    sincos_kept(h * DEG2RAD_MOVE, &sh, &ch);
    *x = (ox + ch * off[0]) + sh * off[1];
    *z = (oz - sh * off[0]) + ch * off[1];
}

static void set_goal(unit_step *c, float x, float z, float radius)
{
    c->p.has_goal = 1;
    c->goal_x = x;
    c->goal_z = z;
    c->p.goal_radius = radius;
}

// The node record of table g's current node, or null.
static const mtbl_node *unit_node(const unit_step *c)
{
    return current_node(c->s, c->g);
}

// The unit's group, its current node, its leader, whether it follows the player.
static void step_context(unit_step *c)
{
    msim_state *s = c->s;
    c->g = c->a->table;
    const mtbl_logic *l = &s->logic;
    c->cur = c->g >= 0 && c->g < l->count && c->g < MTBL_MAX_TABLES ? l->current[c->g] : -1;
    c->leader = group_leader(s, c->g);
    c->follows = c->a->friendly && c->g == 0 && !s->player_unit.dead;
}

// A leader sends a unit of its group against the enemy a member posted to it.
static void leader_posts(unit_step *c)
{
    if (c->leader == c->k && c->ai->posted == 7) {
        group_assign(c->s, c->g, c->k, c->ai->posted_enemy);
        c->ai->posted = 0;
    }
}

// The class of a node's kind bits: 1 for bit 0, else one more than the lowest
// of bits 1..15 that is set (0 above 14 or for none).
static int node_class_of(uint32_t bits)
{
    if (bits & 1u) {
        return 1;
    }
    for (int b = 1; b <= 15; b++) {
        if (bits & (1u << b)) {
            return b + 1 > 14 ? 0 : b + 1;
        }
    }
    return 0;
}

// The node's behaviour: side bits, rest or shutdown on hold and start
// nodes, waking on any other, and the second behaviour table from FOLL.
static void node_behaviour(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    const mtbl_node *node = unit_node(c);
    const int cur = node ? c->cur : -1;
    const uint32_t bits = node ? node->kind : 0x200u;
    int code = FOLL[c->a->leader ? 1 : 0][node_class_of(bits)];
    code = code == 0 ? -1 : code;
    if (c->follows) {
        if (code != ai->tables[1]) {
            ai->tables[1] = code;
            if (lance_order_of(c) == 0 && ai->state != AI_REST && ai->state != AI_SHUTDOWN) {
                ai->state = AI_FOLLOW;
                ai->attack = 0;
            }
        }
        return;
    }
    if (s->node_seen && s->node_seen[c->k] != cur) {
        s->node_seen[c->k] = cur;
        ai->side_bits = !node ? 0 : node->side_mode == 1 ? 2 : node->side_mode == 2 ? 1 : 0;
        if (!ai->locked) {
            if (bits & 0x400u) {
                ai->state = AI_REST;
                ai->attack = 0;
                if (s->asleep) {
                    s->asleep[c->k] = 1;
                }
            } else if (bits & 0x810u) {
                ai->state = AI_SHUTDOWN;
                ai->attack = 0;
                if (s->asleep) {
                    s->asleep[c->k] = 1;
                }
            } else {
                ai_wake(s, c->k);
                if (ai->state == AI_FOLLOW || ai->state == AI_PATROL) {
                    ai_guard_drop(ai);
                }
                ai->attack = 0;
                ai->task = 0;
                ai->state = c->a->leader ? AI_IDLE : AI_FOLLOW;
            }
        }
    }
    if (code != ai->tables[1]) {
        ai->tables[1] = code;
    }
}

// Whether a task handle names a place (nav point or building). Every index
// counts, not only nav point 0 and building 0.
static int task_names_place(int32_t task)
{
    const uint32_t kind = static_cast<uint32_t>(task) >> 16;
    return task != 0 && (kind == 1 || kind == 4) ? 1 : 0;
}

// The fixed fields of the perception and the unit's target.
static void perceive_target(unit_step *c)
{
    msim_state *s = c->s;
    const world3d_actor *a = c->a;
    const combat_unit *u = c->u;
    ai_mech *ai = c->ai;
    ai_perception *p = &c->p;
    memset(p, 0, sizeof *p);
    p->range2 = a->ranges[1];
    p->range3 = a->ranges[2];
    p->range1 = a->ranges[0];
    p->max_range = combat_max_range(u);
    p->heading = a->repr.heading;
    p->heat = u->heat;
    p->turn_limit = s->turn_limit ? s->turn_limit[c->k] : 90.0f;
    p->leader = a->leader;
    p->profile = a->skill0;
    p->own_x = unit_x(c);
    p->own_z = unit_z(c);
    p->own_flank = s->flank ? s->flank[c->k] : nullptr;

    float x = 0.0f, z = 0.0f, y = 0.0f, heading = 0.0f, top = 0.0f;
    int t = -1;
    p->has_target = pick_enemy(s, c->k, &x, &z, &y, &heading, &top, &t);
    ai->targets_player = 0;
    if (!p->has_target) {
        t = -1;
        y = 0.0f;
        c->target_y = 0.0f;
    } else {
        p->target_x = x;
        p->target_z = z;
        p->target_heading = heading;
        if (t == MSIM_TARGET_PLAYER) {
            p->target_is_player = 1;
            ai->targets_player = 1;
            c->target_y = unit_centre_y(s, -1);
            p->target_flank = s->player_flank;
        } else if (t == MSIM_TARGET_PLACE) {
            p->task_is_place = task_names_place(ai->task);
            c->target_y = y;
        } else {
            c->target_y = unit_centre_y(s, t);
            p->target_flank = s->flank && unit_exists(s, t) ? s->flank[t] : nullptr;
        }
        p->target_dy = y - u->ground_y;
        p->target_is_building = t < -1 ? 1 : 0;
    }
    c->t = t;
    p->can_jump = u->jets > 0 && !u->gyro_lost && u->jet_fuel > 5.0f ? 1 : 0;
    p->height = u->jet_y - u->ground_y;
    if (p->has_target && ai->state == AI_ATTACK && !p->target_is_building && (p->can_jump || ai->man == 9) &&
        p->target_dy > p->height + 800.0f) {
        // Level lines toward the target: at the unit's centre height, then at the target's.
        const float own_y = unit_centre_y(s, c->k);
        const float low[3] = {p->target_x, own_y, p->target_z};
        const int clear = jump_line_clear(s, c->k, t, own_y, low);
        p->jump_low_blocked = clear == 0 ? 1 : 0;
        if (clear != 0) {
            p->jump_blocked = 1;
        } else {
            const float high[3] = {p->target_x, c->target_y, p->target_z};
            p->jump_blocked = jump_line_clear(s, c->k, t, c->target_y, high) == 0 ? 1 : 0;
        }
    }
}

// Another awake, live unit of the group attacking (state 2 or 3) already has
// n as its target.
static bool group_already_on(const unit_step *c, int n)
{
    const msim_state *s = c->s;
    const unit_scan live = scan_units(s);
    for (int li = 0; li < live.n; li++) {
        const int i = live[li].unit;
        if (i == c->k || live[li].table != c->g || !unit_ruled(s, i) || !unit_alive(s, i) || unit_asleep(s, i)) {
            continue;
        }
        const int st = s->ai_mechs[i].state;
        int idx = -2;
        if ((st == AI_TARGET || st == AI_ATTACK) && pick_enemy(s, i, nullptr, nullptr, nullptr, nullptr, nullptr, &idx) &&
            idx == n) {
            return true;
        }
    }
    return false;
}

// Who the unit reacts to: -1 the player, a unit index, -2 nobody.
static int reaction(const unit_step *c)
{
    const msim_state *s = c->s;
    const world3d_actor *a = c->a;
    const bool alive = player_alive(s);
    if (!a->friendly && a->alliance == 1 && s->fire_held && s->player_target == c->k && alive) {
        return -1;
    }
    if (!a->friendly && a->alliance == 2 && s->player_victim == c->k && alive) {
        return -1;
    }
    const int side = a->friendly ? 0 : a->alliance;
    const unit_scan live = scan_units(s);
    for (int li = 0; li < live.n; li++) {
        const int i = live[li].unit;
        if (s->attacking[i] == c->k && i != c->k && live[li].side != side && unit_ruled(s, i) && unit_alive(s, i)) {
            return i;
        }
    }
    return -2;
}

// The unit's settled target: reactions to attackers, the validity check, provocation.
static void settle_target(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    if (!s->unit_target) {
        return;
    }
    int32_t &u = s->unit_target[c->k];
    bool reacts = s->attacking && lance_order_of(c) == 0;
    if (reacts && !c->follows) {
        reacts = (ai->side_bits & 1) == 0;
    } else if (reacts) {
        const mtbl_node *node = unit_node(c);
        reacts = !(node && node->side_mode == 2);
    }
    const int n = reacts ? reaction(c) : -2;
    if (n != -2 && !(ai->state == AI_GODIRECT && ai->waypoint_mode) && n != u) {
        const mtbl_node *node = unit_node(c);
        const bool guard = node && node->kind == MTBL_PROTECT;
        if (c->follows || guard || !group_already_on(c, n)) {
            u = n;
            ai->prev_state = ai->state;
            ai->state = AI_TARGET;
            ai->attack = 1;
            ai->locked = 1;
            ai->react = static_cast<float>((sim_rand(&s->rng) % 10) * 18);
            ai_wake(s, c->k);
        }
    }
    if ((u >= 0 && (!unit_ruled(s, u) || !unit_alive(s, u))) || (u == -1 && !player_alive(s))) {
        u = MSIM_TARGET_NONE;
    }
    if (s->provoke && s->provoke[c->k] > 0.0f) {
        s->provoke[c->k] = s->provoke[c->k] - c->dt_s;
        c->p.provoked = 1;
        if (ai->state != AI_TARGET && ai->state != AI_ATTACK) {
            ai->prev_state = ai->state;
            ai->state = AI_ATTACK;
            ai->attack = 1;
        }
    }
}

// The patrol goal (the first waypoint) and the task goal (in state 8).
static void patrol_goal(unit_step *c)
{
    if (c->ai->waypoint_count > 0) {
        set_goal(c, c->ai->waypoints[0][0], c->ai->waypoints[0][1], 3000.0f);
    }
}

static void task_goal(unit_step *c)
{
    const ai_mech *ai = c->ai;
    float pos[3], r;
    if (ai->state == AI_GODIRECT && !ai->waypoint_mode && !ai->attack && task_pos(c->s, ai->task, pos, &r)) {
        set_goal(c, pos[0], pos[2], r);
    }
}

// The goal of a leader or a unit without one: the node's target place.
static void node_goal(unit_step *c)
{
    const msim_state *s = c->s;
    const mtbl_node *node = unit_node(c);
    if (!node) {
        return;
    }
    char name[11];
    memcpy(name, node->target, 10);
    name[10] = '\0';
    if (is_user_star(name)) {
        if (!player_alive(s)) {
            set_goal(c, s->player[0], s->player[2], 20000.0f);
        } else if (c->p.has_target) {
            set_goal(c, c->p.target_x, c->p.target_z, 10000.0f);
        }
        return;
    }
    for (int i = 0; i < s->nav_count && i < MSIM_MAX_NAVS; i++) {
        if (kz7_stricmp(s->navs[i].name, name) == 0) {
            set_goal(c, s->navs[i].x, s->navs[i].z, s->navs[i].radius);
            return;
        }
    }
    for (int i = 0; i < s->unit_count; i++) {
        if (s->mechs[i].leader && kz7_stricmp(s->mechs[i].group, name) == 0) {
            set_goal(c, actor_x(s, i), actor_z(s, i), 20000.0f);
            return;
        }
    }
}

// A unit outside the player's lance goes to its formation slot, its node's place or its task.
static void group_goal(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    const int L = c->leader;
    if (!c->a->leader && L >= 0 && L != c->k) {
        float x, z;
        formation_slot(actor_x(s, L), actor_z(s, L), s->mechs[L].repr.heading, c->a->form_offset, &x, &z);
        set_goal(c, x, z, 3000.0f);
        if (ai->state == AI_IDLE || (ai->state == AI_PATROL && !ai->task)) {
            ai->state = AI_FOLLOW;
        } else if (ai->state == AI_PATROL) {
            patrol_goal(c);
        } else if (ai->task) {
            task_goal(c);
        }
        return;
    }
    node_goal(c);
    if (ai->task) {
        if (ai->state == AI_PATROL) {
            patrol_goal(c);
        } else {
            task_goal(c);
        }
    }
}

static void set_lance_order(unit_step *c, int32_t order, int32_t target)
{
    if (c->s->lance_order) {
        c->s->lance_order[c->k] = order;
    }
    if (c->s->lance_target) {
        c->s->lance_target[c->k] = target;
    }
}

// The member reforms on the player: order 5 without target, state 5.
static void lance_reform(unit_step *c)
{
    set_lance_order(c, AI_FOLLOW, -1);
    c->ai->state = AI_FOLLOW;
    c->ai->attack = 0;
}

// A member of the player's lance obeys its order.
static void lance_goal(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    const int member = lance_number(s, c->k);
    int32_t target = s->lance_target ? s->lance_target[c->k] : -1;
    if (s->lance_last_target) {
        const int32_t last = s->lance_last_target[c->k];
        if (unit_exists(s, last) && !unit_alive(s, last)) {
            msim_order_message(s, member, 5);
            if (lance_order_of(c) == AI_TARGET && target == last) {
                if (ai->state == AI_TARGET) {
                    msim_order_message(s, member, 10);
                }
                lance_reform(c);
            } else if (lance_order_of(c) == 0 && (ai->state == AI_TARGET || ai->state == AI_ATTACK)) {
                ai->state = AI_FOLLOW;
            }
            s->lance_last_target[c->k] = -1;
        }
    }
    target = s->lance_target ? s->lance_target[c->k] : -1;
    bool formation = false, live_attack = false;
    switch (lance_order_of(c)) {
    case AI_TARGET:
        if (unit_living(s, target)) {
            live_attack = true;
            c->p.has_target = 1;
            c->p.target_x = actor_x(s, target);
            c->p.target_z = actor_z(s, target);
            c->p.target_heading = s->mechs[target].repr.heading;
            c->p.target_is_player = 0;
            c->p.target_is_building = 0;
            c->p.target_flank = s->flank ? s->flank[target] : nullptr;
            c->p.target_dy = s->units[target].jet_y - c->u->ground_y;
            c->target_y = unit_centre_y(s, target);
            c->t = target;
            ai->targets_player = 0;
            if (ai->state != AI_TARGET && ai->state != AI_ATTACK) {
                ai->state = AI_TARGET;
                ai->attack = 1;
            }
        } else {
            if (ai->state == AI_TARGET) {
                msim_order_message(s, member, 10);
            }
            lance_reform(c);
            formation = true;
        }
        break;
    case AI_PATROL: {
        // A patrol order without a unit to patrol around does nothing.
        if (target < 0 || target >= s->unit_count) {
            break;
        }
        const int progress = s->lance_progress ? s->lance_progress[c->k] : 0;
        if (!unit_alive(s, target) && progress <= 3) {
            msim_order_message(s, member, 10);
            lance_reform(c);
            formation = true;
        } else if (s->lance_progress) {
            if (ai->waypoint_count <= 0) {
                if (ai->state == AI_PATROL) {
                    guard_enter(s, ai, MSIM_HANDLE_UNIT | (target + 1));
                }
            } else {
                patrol_goal(c);
            }
        }
        break;
    }
    case AI_GODIRECT:
        if (s->order_nav >= 0 && s->order_nav < s->nav_count && s->order_nav < MSIM_MAX_NAVS) {
            const msim_nav *n = &s->navs[s->order_nav];
            set_goal(c, n->x, n->z, n->radius);
        }
        break;
    case AI_SHUTDOWN:
        break;
    default:
        formation = true;
        break;
    }
    if (formation) {
        float x, z;
        formation_slot(s->player[0], s->player[2], s->player_facing, c->a->form_offset, &x, &z);
        set_goal(c, x, z, 3000.0f);
        if (ai->state == AI_IDLE || ai->state == AI_PATROL) {
            ai->state = AI_FOLLOW;
        }
    }
    if (lance_order_of(c) != 0 && !live_attack) {
        c->p.has_target = 0;
    }
}

// The goal and the leader to keep near.
static void goal_and_leader(unit_step *c)
{
    msim_state *s = c->s;
    if (c->follows) {
        lance_goal(c);
    } else {
        group_goal(c);
    }
    const float x = unit_x(c), z = unit_z(c);
    if (c->p.has_goal) {
        c->p.goal_dist = sqrtf(dist2_2d(x, z, c->goal_x, c->goal_z));
        c->p.goal_bearing = bearing_deg(c->goal_x - x, c->goal_z - z);
    }
    if (c->leader >= 0 && c->leader != c->k) {
        c->p.has_leader = 1;
        c->p.leader_dist = sqrtf(dist2_2d(x, z, actor_x(s, c->leader), actor_z(s, c->leader)));
    } else if (c->follows) {
        c->p.has_leader = 1;
        c->p.leader_dist = sqrtf(dist2_2d(x, z, s->player[0], s->player[2]));
    }
}

// The rest of the perception.
static void perceive_rest(unit_step *c)
{
    msim_state *s = c->s;
    const combat_unit *u = c->u;
    const world3d_actor *a = c->a;
    ai_mech *ai = c->ai;
    ai_perception *p = &c->p;
    float nearest = 1e30f;
    const int enemy = c7_pick(s, c->k, &nearest);
    p->c7_found = enemy != MSIM_TARGET_NONE ? 1 : 0;
    p->c7_dist = nearest;
    ai->nearest_enemy = enemy;
    p->ordered = lance_order_of(c) != 0 ? 1 : (ai->side_bits != 0 ? 1 : 0);
    const float x = unit_x(c), z = unit_z(c);
    p->has_waypoint = ai->home_set;
    if (ai->home_set) {
        p->waypoint_dist = sqrtf(dist2_2d(x, z, ai->home[0], ai->home[1]));
        p->waypoint_bearing = bearing_deg(ai->home[0] - x, ai->home[1] - z);
        p->waypoint_radius = 3000.0f;
    }
    p->outside_group = c->follows ? 0 : 1;
    p->target_dist = sqrtf(dist2_2d(x, z, p->target_x, p->target_z));
    p->target_bearing = bearing_deg(p->target_x - x, p->target_z - z);
    const float dy = c->target_y - unit_centre_y(s, c->k);
    p->target_range3 = sqrtf(dy * dy + p->target_dist * p->target_dist);
    p->target_pitch = bearing_deg(dy, p->target_dist <= 1.0f ? 1.0f : p->target_dist);
    p->bumped = s->contact && s->contact[c->k] > 0 ? 1 : 0;
    p->blocked = p->bumped ? 1 : u->collided;
    p->out_of_weapons = combat_out_of_weapons(u);
    p->may_run_dry = a->walk_speed > 0.0f && !immobile(a) ? 1 : 0;
    p->fuel = u->jet_fuel;
    p->skill = a->skill4 >= 1 && a->skill4 <= 4 ? a->skill4 : 1;
    p->speed_kph = fabsf(ai->speed) * 0.036f;
}

void clear_drive(ai_mech *ai)
{
    ai->throttle = 0.0f;
    ai->turn = 0.0f;
    ai->fire = 0;
}

// Sleep and wake after a state change, and guarding.
static void after_change(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    const int k = c->k;
    if (ai->changed) {
        if (ai->state == AI_REST || ai->state == AI_SHUTDOWN) {
            if (s->asleep) {
                s->asleep[k] = 1;
            }
            clear_drive(ai);
        } else if (unit_asleep(s, k)) {
            ai_wake(s, k);
        }
        if (ai->from_state == AI_FOLLOW || ai->from_state == AI_PATROL) {
            ai_guard_drop(ai);
        }
        if (ai->state == AI_PATROL) {
            const int32_t target = s->lance_target ? s->lance_target[k] : -1;
            if (!c->follows) {
                if (ai->task) {
                    guard_enter(s, ai, ai->task);
                }
            } else if (lance_order_of(c) == AI_PATROL && target >= 0 && target < s->unit_count) {
                guard_enter(s, ai, MSIM_HANDLE_UNIT | (target + 1));
                if (ai->from_state == AI_PATROL && s->lance_progress) {
                    s->lance_progress[k] |= 4;
                }
            }
        }
    }
    if (unit_asleep(s, k)) {
        clear_drive(ai);
    }
}

// Posting a noted rule kind, and the AI's target.
static void post_and_target(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    if (ai->noted_kind != 0) {
        if (!c->follows) {
            const int L = c->leader;
            ai_mech *to = L >= 0 && L != c->k ? &s->ai_mechs[L] : ai;
            if (to->posted == 0) {
                to->posted = ai->noted_kind;
                to->posted_enemy = ai->nearest_enemy;
            }
        } else if (s->star_post == 0) {
            s->star_post = ai->nearest_enemy + 2;
        }
    }
    if (ai->state == AI_TARGET || ai->state == AI_ATTACK) {
        if (ai->c7_fired) {
            ai->target_unit = ai->nearest_enemy;
        }
        if (c->follows && s->lance_last_target) {
            s->lance_last_target[c->k] =
                lance_order_of(c) == AI_TARGET && s->lance_target ? s->lance_target[c->k] : c->t;
        }
    } else if (!(ai->state == AI_GODIRECT && ai->attack)) {
        ai->target_unit = MSIM_TARGET_NONE;
    }
    ai->noted_kind = 0;
}

void clear_jets(ai_mech *ai)
{
    ai->jets = 0;
    ai->jet_hold = 0;
    ai->jet_stop = 0;
}

// After the decision: sleep, guarding, test switches, self-destruction, posting, immobile units.
static void after_decision(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    after_change(c);
    if (c->w->hold == c->k) {
        ai->throttle = 0.0f;
        ai->turn = 0.0f;
        clear_jets(ai);
        ai->fire = 0;
        ai->man_collide = 0;
        ai->dodge_side = 0;
    }
    if (ai->reached) {
        char line[128];
        snprintf(line, sizeof line, "%6.1fs %s (%s) self-destruct (input +0x43)", s->now / 1000.0, c->a->text1,
                 c->a->group);
        msim_log(s, line);
        ai->reached = 0;
        self_destruct(s, c->k);
    }
    if (s->attacking) {
        s->attacking[c->k] = ai->state == AI_ATTACK && c->p.has_target ? c->t : MSIM_TARGET_NONE;
    }
    if (lance_order_of(c) == AI_SHUTDOWN) {
        ai->state = AI_SHUTDOWN;
        clear_drive(ai);
        ai->attack = 0;
    }
    post_and_target(c);
    if (immobile(c->a)) {
        ai->throttle = 0.0f;
        ai->turn = 0.0f;
        clear_jets(ai);
        ai->dodge_side = 0;
    } else if (c->u->shutdown || c->u->leg_lost) {
        ai->throttle = 0.0f;
    }
}

// The unit decides.
void unit_decide(unit_step *c)
{
    step_context(c);
    leader_posts(c);
    node_behaviour(c);
    perceive_target(c);
    settle_target(c);
    goal_and_leader(c);
    perceive_rest(c);
    ai_step(c->s->ai_tables, c->ai, &c->p, c->dt_s);
    after_decision(c);
}
