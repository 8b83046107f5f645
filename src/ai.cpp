// ai -- table-driven AI of computer-controlled units: rule tables, the AI record, its set-up and decisions.
#include "ai.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "le.h"
#include "prj.h"
#include "sim.h"

// Decides what computer-controlled units do, from rule tables decoded out of the archive and one
// ai_mech record per unit. Set-up runs ai_init first, as it clears the record, then ai_vkr_profile
// and ai_set_class, which keeps a manoeuvre table already chosen. In ai_step a rule that fires
// uses up the step; otherwise the state picks a steering goal, state 3 through its manoeuvres, and
// aim, fire, turn and throttle follow from it. Random choices draw from the unit's own seed, so
// the order of draws is part of the behaviour. Table numbers are positions in this name list.
const char *const AI_NAMES[AI_TABLE_COUNT] = {
    "DEFLT", "FDEFEND", "FDESTROY", "FLEAVE", "FRECON", "LDEFEND", "LDESTROY", "LLEAVE", "LRECON",
};

// ---------------------------------------------------------------------------
// Manoeuvre tables: id, choice count, choices.

// clang-format off
// The default table, for units whose unit value is 1.
static const ai_man_row MAN_TABLE[12] = {
    {0, 6, 0, 1, 2, 3, 4, 4},
    {1, 5, 0, 1, 2, 3, 4},
    {2, 3, 7, 8, 4},
    {3, 2, 7, 8},
    {4, 3, 5, 5, 8},
    {5, 2, 7, 8},
    {6, 1, 6},
    {7, 3, 0, 1, 8},
    {8, 5, 0, 1, 2, 3, 4},
    {9, 3, 0, 8, 7},
    {10, 3, 7, 7, 4},
    {11, 2, 3, 1},
};

// Every other unit class.
static const ai_man_row CLASS_MAN[1] = {
    {0, 1, 0},
};

// The special profiles 100..103; the 13th row is all zero.
static const ai_man_row VKR_MAN[4][13] = {
    {
        {0, 7, 0, 1, 2, 3, 4, 4, 4},
        {1, 6, 0, 1, 2, 3, 4, 4},
        {2, 4, 7, 8, 4, 4},
        {3, 4, 7, 8, 4, 4},
        {4, 3, 5, 5, 8},
        {5, 2, 7, 8},
        {6, 1, 6},
        {7, 5, 0, 1, 2, 8, 4},
        {8, 6, 0, 1, 2, 3, 4, 4},
        {9, 3, 0, 8, 7},
        {10, 4, 7, 7, 4, 4},
        {11, 1, 3},
        {0},
    },
    {
        {0, 7, 0, 0, 0, 0, 0, 8, 8},
        {1, 6, 0, 0, 0, 0, 0, 1},
        {2, 7, 0, 0, 0, 0, 0, 7, 1},
        {3, 1, 0},
        {4, 4, 0, 0, 8, 5},
        {5, 4, 0, 0, 7, 8},
        {6, 1, 6},
        {7, 3, 0, 0, 8},
        {8, 5, 0, 0, 0, 0, 8},
        {9, 4, 0, 0, 8, 7},
        {10, 3, 0, 0, 7},
        {11, 1, 0},
        {0},
    },
    {
        {0, 6, 0, 1, 2, 3, 4, 4},
        {1, 5, 0, 1, 2, 3, 4},
        {2, 2, 7, 4},
        {3, 1, 7},
        {4, 3, 5, 5, 8},
        {5, 2, 7, 8},
        {6, 1, 6},
        {7, 2, 0, 1},
        {8, 5, 0, 1, 2, 3, 4},
        {9, 3, 0, 8, 7},
        {10, 3, 7, 7, 4},
        {11, 2, 3, 1},
        {0},
    },
    {
        {0, 7, 0, 0, 0, 0, 0, 2, 8},
        {1, 6, 0, 0, 0, 0, 0, 1},
        {2, 7, 0, 0, 0, 0, 0, 7, 1},
        {3, 1, 0},
        {4, 4, 0, 0, 8, 5},
        {5, 4, 0, 0, 7, 8},
        {6, 1, 6},
        {7, 3, 0, 0, 8},
        {8, 5, 0, 0, 0, 0, 8},
        {9, 4, 0, 0, 8, 7},
        {10, 3, 0, 0, 7},
        {11, 1, 0},
        {0},
    },
};

// Profiles 100..103: a, b, engage range (cm, 0 the default), c.
static const int32_t VKR_PROF[4][4] = {
    {1, 1, 0, 0},
    {1, 1, 25000, 0},
    {1, 1, 5000, 1},
    {1, 1, 20000, 0},
};
// clang-format on

enum {
    VKR_PROFILE_FIRST = 100,
    VKR_ROWS = 13,
    VKR_FIRST = 7,
    // Used where a profile's range is 0: 15000 cm, or 150 m.
    DEFAULT_ENGAGE_RANGE = 15000,
};

// ---------------------------------------------------------------------------
// AIT records

int ai_decode(const uint8_t *payload, size_t size, ai_table *out)
{
    if (!out) {
        return -1;
    }
    // Clearing first means that a refused payload leaves an empty table, which matches no state.
    std::memset(out, 0, sizeof *out);
    if (!payload || size < 2) {
        return -1;
    }
    int n = le_u16(payload);
    int used = n < AI_MAX_SITUATIONS ? n : AI_MAX_SITUATIONS;
    // A payload is a 16-bit count, 4 bytes per situation (code, row count), then the rows. Two
    // situations put the rows at byte 10.
    size_t rows_at = 2 + 4 * static_cast<size_t>(used);
    if (size < rows_at) {
        return -1;
    }
    // Row ranges follow each other in situation order and are cut at the 48
    // rows, so no range reaches past them.
    int total = 0;
    // The file stores only row counts; the start of each range is the sum of the counts before it.
    // Counts of 3 and 5 give starts 0 and 3 and a total of 8.
    for (int k = 0; k < used; k++) {
        const uint8_t *s = payload + 2 + 4 * k;
        int rows = le_i16(s + 2);
        if (rows < 0) {
            rows = 0;
        }
        // With 40 rows placed and 12 more declared, 8 are kept, and later situations get none.
        if (rows > AI_MAX_ROWS - total) {
            rows = AI_MAX_ROWS - total;
        }
        out->sit_code[k] = le_i16(s);
        out->sit_rows[k] = static_cast<int16_t>(rows);
        out->sit_first[k] = static_cast<int16_t>(total);
        total += rows;
    }
    // The size can be checked only once the total is known. The situations are filled in by then,
    // so the table is cleared again.
    if (size < rows_at + AI_ROW_SIZE * static_cast<size_t>(total)) {
        std::memset(out, 0, sizeof *out);
        return -1;
    }
    // Fields are read one at a time because arg starts at the odd offset 9, where a naturally
    // aligned struct would not have it.
    for (int r = 0; r < total; r++) {
        const uint8_t *p = payload + rows_at + AI_ROW_SIZE * r;
        ai_row *row = &out->rows[r];
        row->kind = le_u16(p);
        row->object = le_u16(p + 2);
        row->value = le_i16(p + 4);
        row->action = p[6];
        row->next = p[7];
        row->spare = p[8];
        row->arg = le_i16(p + 9);
    }
    out->sit_count = used;
    out->row_count = total;
    return 0;
}

// Fills AI_TABLE_COUNT tables, so the caller's array must hold that many. A record that is absent
// or damaged leaves its own table empty and the loop goes on; the result is -1 if one or more
// failed.
int ai_load(ai_table *tables, prj_archive *archive)
{
    if (!tables) {
        return -1;
    }
    int result = 0;
    for (int i = 0; i < AI_TABLE_COUNT; i++) {
        std::memset(&tables[i], 0, sizeof tables[i]);
        prj_record rec;
        // A null archive counts as every record being absent: the tables come back empty without a
        // message.
        int rc = archive ? prj_read_named(archive, "AIT", AI_NAMES[i], &rec) : PRJ_ENOTFOUND;
        if (rc != PRJ_OK) {
            if (rc != PRJ_ENOTFOUND) {
                std::fprintf(stderr, "ai: AIT record %s: %s\n", AI_NAMES[i], prj_strerror(rc));
            }
            result = -1;
            continue;
        }
        if (ai_decode(rec.data, static_cast<size_t>(rec.size), &tables[i]) != 0) {
            std::fprintf(stderr, "ai: AIT record %s is damaged: %llu bytes end before its rules\n",
                         AI_NAMES[i], static_cast<unsigned long long>(rec.size));
            result = -1;
        } else {
            // The name is set only after a good decode, because ai_decode clears the whole table,
            // name included.
            std::snprintf(tables[i].name, sizeof tables[i].name, "%s", AI_NAMES[i]);
        }
        // ai_decode copies the fields out, so the record can go whether it was accepted or not.
        prj_record_free(&rec);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Unit set-up

void ai_init(ai_mech *ai, int role)
{
    // Resets everything, so profile, class and seed mixing must come after this call.
    std::memset(ai, 0, sizeof *ai);
    ai->tables[0] = 0;
    // Slot 0 is the default table and slot 1 the role's own. Slot 2 starts at -1, which the
    // searches skip; when filled it outranks the other two.
    ai->tables[1] = role;
    ai->tables[2] = -1;
    // Set-up with the same role gives the same seed, so the same run of draws repeats.
    ai->seed = static_cast<uint32_t>(role) ^ 0x1234567u;
    ai->dodge_dir = 1.0f;
    ai->sweep_dir = 1;
    // Manoeuvre 0 and slot 0 are real values, so "none" must be -1 and the cleared record is not
    // enough.
    ai->man = -1;
    ai->next_man = -1;
    ai->man_slot = -1;
    ai->mech_rules = 1;
    ai->posted_enemy = -2;
    ai->nearest_enemy = -1;
    ai->target_unit = -2;
}

// Returns 0 and changes neither the record nor the outputs for a profile outside 100 to 103. The
// outputs are optional and may be null.
int ai_vkr_profile(ai_mech *ai, int profile, int *a, int *b, int *c)
{
    int p = profile - VKR_PROFILE_FIRST;
    if (p < 0 || p > 3) {
        return 0;
    }
    ai->man_table = VKR_MAN[p];
    ai->man_rows = VKR_ROWS;
    ai->man_first = VKR_FIRST;
    // Profile 101 gives 25000 cm; profile 100 holds 0 and gets the default 15000.
    int32_t range = VKR_PROF[p][2];
    ai->engage_range = static_cast<float>(range != 0 ? range : DEFAULT_ENGAGE_RANGE);
    if (a) {
        *a = VKR_PROF[p][0];
    }
    if (b) {
        *b = VKR_PROF[p][1];
    }
    if (c) {
        *c = VKR_PROF[p][3];
    }
    return 1;
}

// A table set by ai_vkr_profile wins over the class, though mech_rules is still updated. For a
// value of 1 with tons other than 1 no table is set, and table_choice falls back to MAN_TABLE.
void ai_set_class(ai_mech *ai, int gp_value, int tons)
{
    ai->mech_rules = gp_value == 1 ? 1 : 0;
    if (ai->man_table) {
        return;
    }
    if (tons == 1) {
        ai->man_table = VKR_MAN[0];
        ai->man_rows = VKR_ROWS;
        ai->man_first = VKR_FIRST;
    } else if (gp_value != 1) {
        // Its single row offers only manoeuvre 0.
        ai->man_table = CLASS_MAN;
        ai->man_rows = 1;
        ai->man_first = 0;
    }
}

// Tells whether one of the unit's three tables lists the state; take_row asks this before it
// changes state. A situation without rows counts too.
int ai_allows(const ai_table *tables, const ai_mech *ai, int state)
{
    if (!tables || !ai) {
        return 0;
    }
    for (int i = 0; i < 3; i++) {
        int t = ai->tables[i];
        if (t < 0 || t >= AI_TABLE_COUNT) {
            continue;
        }
        const ai_table *table = &tables[t];
        int n = table->sit_count < AI_MAX_SITUATIONS ? table->sit_count : AI_MAX_SITUATIONS;
        for (int k = 0; k < n; k++) {
            // Code -1 admits every state here, but run_rules matches codes exactly, so it opens
            // states without lending them rows.
            if (table->sit_code[k] == state || table->sit_code[k] == -1) {
                return 1;
            }
        }
    }
    return 0;
}

void ai_guard_drop(ai_mech *ai)
{
    int n = ai->waypoint_count;
    if (n > AI_MAX_WAYPOINTS) {
        n = AI_MAX_WAYPOINTS;
    }
    // Entries 1, 3, 5 and so on survive and move to the front, n / 2 of them. Five waypoints keep
    // entries 1 and 3; a single one leaves the list empty.
    int kept = n < 2 ? 0 : (n - 2) / 2 + 1;
    for (int i = 0; i < kept; i++) {
        // The source index is always above the target index, so copying forward in place
        // overwrites nothing still needed.
        ai->waypoints[i][0] = ai->waypoints[2 * i + 1][0];
        ai->waypoints[i][1] = ai->waypoints[2 * i + 1][1];
    }
    ai->waypoint_count = kept;
    // Halving makes the index follow its entry: old entries 2 and 3 both lead to new entry 1.
    ai->waypoint_index /= 2;
}

// Mixes one number into the seeds of all units. It must follow ai_init, which sets the seed
// outright; base 0 accepts decimal, 0x hexadecimal and leading-0 octal text.
void ai_seed_all(ai_mech *ais, int count, const char *value)
{
    if (!ais || !value) {
        return;
    }
    // 64-bit parsing, so that the same text gives the same seed on every
    // system (unsigned long is 32 bits on Windows).
    uint32_t v = static_cast<uint32_t>(std::strtoull(value, nullptr, 0));
    // The factor is odd, so different 32-bit values give different mixes. Zero, or text without a
    // number, gives 0 and leaves the seeds as they were.
    uint32_t mix = v * 0x9E3779B1u;
    for (int k = 0; k < count; k++) {
        ais[k].seed ^= mix;
    }
}

// ---------------------------------------------------------------------------
// Decisions: helpers

enum {
    OBJ_HOME = 0x2101,
    OBJ_GOAL = 0x2a,
    OBJ_LEADER = 0x2201,
    // The only object code that object_of may redirect to the home point or the goal.
    OBJ_TARGET = 0x40,
    // On a row that leads to AI_GODIRECT with OBJ_HOME, this argument turns waypoint mode on.
    ARG_WAYPOINTS = 0x25,
    THROTTLE_FULL = 1024, // throttle values in 1/1024
    THROTTLE_NEAR = 819,
    THROTTLE_MIN = 102,
    // Bounds the redraws in table_choice when the unit may not use what it draws.
    MAX_CHOICE_DRAWS = 64,
    MAN_COUNT = 12,
};

static const float PI_F = 3.1415927f;
static const float FAR_AWAY = 1e12f;    // the "unlimited" rule distance
// A distance below the stop distance gives throttle 0, and no real distance reaches this one.
static const float NEVER_ARRIVE = 1e9f; // stop distance of a unit that only turns
static const float DEFAULT_RADIUS = 10000.0f;
// 819 / 1024, the same value as THROTTLE_NEAR.
static const float STAND_THROTTLE = 0.7998046875f; // states 1, 9 and 10
// 102 / 1024, the same value as THROTTLE_MIN.
static const float CREEP_THROTTLE = 0.099609375f;
// Added to a turn value whose own limit is 819.2, so it shifts the heading without drowning the
// pursuit.
static const float DODGE_TURN = 450.0f;
// There are 182 ticks in a second, so this is 3 seconds.
static const float FLANK_TIMER = 546.0f;   // ticks between flank point refreshes
static const float DODGE_PERIOD = 546.0f;  // ticks between dodge direction changes
// 50 seconds.
static const float MAN_DURATION = 9100.0f; // ticks, unless the manoeuvre sets its own

// Flank slot directions (x, z) around the target, before its heading turns them.
static const float FLANK_DIR[8][2] = {
    {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
};

// Side-step offsets: 10000 / DX sideways and 10000 / DZ ahead.
static const int DX[16] = {0, 2, 1, 1, 1, 1, 1, 2, 0, -2, -1, -1, -1, -1, -1, -2};
// Both arrays hold zeros and serve as divisors, so an index may be used only where both entries
// are nonzero, as at 3 and 15.
static const int DZ[16] = {1, 1, 1, 2, 0, -2, -1, -1, -1, -1, -1, -2, 0, 2, 1, 1};

// A count from a record built elsewhere, bounded to the array it counts.
static int bounded(int32_t n, int cap)
{
    return n < 0 ? 0 : (n > cap ? cap : n);
}

static int32_t floor_i32(float v)
{
    return sim_trunc_sat(std::floor(v));
}

// An angle in degrees wrapped into -180..180; NaN and infinities give NaN.
static float wrap_180(float a)
{
    // Written as a negated test so that NaN enters too. fmod turns an infinity into NaN, on which
    // both loops stop at once, and it keeps huge angles from looping long. 190 becomes -170.
    if (!(std::fabs(a) <= 540.0f)) {
        a = std::fmod(a, 360.0f);
    }
    while (a > 180.0f) {
        a -= 360.0f;
    }
    while (a < -180.0f) {
        a += 360.0f;
    }
    return a;
}

// An angle in degrees wrapped into 0..360 (360 excluded); NaN for NaN or infinities.
static float wrap_360(float a)
{
    a = std::fmod(a, 360.0f);
    if (a < 0.0f) {
        a += 360.0f;
    }
    // A tiny negative angle plus 360 can round to exactly 360, which must become 0 to stay in
    // range.
    if (a >= 360.0f) {
        a -= 360.0f;
    }
    return a;
}

// Bearing in degrees of the direction (dx, dz): 0 along +z, 90 along +x.
static float bearing_of(float dx, float dz)
{
    // dx goes first because the angle is measured from the +z axis.
    return (sim_atan2f(dx, dz) * 180.0f) / PI_F;
}

static void sincos_deg(float deg, float *s, float *c)
{
    sim_sincosf(deg * PI_F / 180.0f, s, c);
}

// The one source of chance in the decisions. An added, dropped or moved call changes every later
// choice of the unit for the same seed. Callers use the result modulo n as an index, so they rely
// on it not being negative.
static int draw(ai_mech *ai)
{
    return sim_rand(&ai->seed);
}

// These manoeuvres keep the throttle they began with, are not broken off by an obstacle, and skip
// the out-of-ammunition check.
static int is_jet_manoeuvre(int man)
{
    return man == 4 || man == 5 || man == 9 || man == 11;
}

// Where the unit steers in this step: a bearing and distance, the stop
// distance, and whether it keeps moving once there.
struct steer {
    // 0 makes steering_outputs stop the unit, the case of a state without an object to go to.
    int exists;
    float bearing;
    float dist;
    float stop;
    int keep_moving;
};

static void steer_to(steer *st, float bearing, float dist, float stop)
{
    st->exists = 1;
    st->bearing = bearing;
    st->dist = dist;
    st->stop = stop;
    // Reset here, so a caller that wants to keep moving must set it after this call.
    st->keep_moving = 0;
}

static void steer_to_target(steer *st, const ai_perception *p, float stop)
{
    steer_to(st, p->target_bearing, p->target_dist, stop);
}

static float point_dist(const ai_perception *p, const float pt[2])
{
    float dx = pt[0] - p->own_x;
    float dz = pt[1] - p->own_z;
    return std::sqrt(dx * dx + dz * dz);
}

static float point_bearing(const ai_perception *p, const float pt[2])
{
    return bearing_of(pt[0] - p->own_x, pt[1] - p->own_z);
}

static void steer_to_point(steer *st, const ai_perception *p, const float pt[2], float stop)
{
    steer_to(st, point_bearing(p, pt), point_dist(p, pt), stop);
}

// The arrival radius of the home point or the goal: its own above 100 cm.
static float arrival_radius(float radius)
{
    // A radius of 100 gives the default 10000, while 150 is used as it is.
    return radius > 100.0f ? radius : DEFAULT_RADIUS;
}

// ---------------------------------------------------------------------------
// Decisions: situation rules

// The object a distance rule measures: whether it exists, its distance and
// radius, and whether it is the target (provocation counts only there).
struct rule_object {
    int exists;
    float dist;
    float radius;
    int is_target;
};

// Maps a rule's object code to what it measures in the present state. An unknown code means the
// target and, unlike OBJ_TARGET, is never redirected.
static rule_object object_of(const ai_mech *ai, const ai_perception *p, int object)
{
    enum { HOME, GOAL, LEADER, TARGET } which = TARGET;
    if (object == OBJ_HOME) {
        which = HOME;
    } else if (object == OBJ_GOAL) {
        which = GOAL;
    } else if (object == OBJ_LEADER) {
        which = LEADER;
    } else if (object == OBJ_TARGET) {
        // "Target" means the home point in waypoint mode, and the goal while the unit is in
        // AI_RECON or AI_GODIRECT without attacking.
        if (ai->waypoint_mode) {
            which = HOME;
        } else if ((ai->state == AI_RECON || ai->state == AI_GODIRECT) && !ai->attack) {
            which = GOAL;
        }
    }
    rule_object o = {0, 0.0f, DEFAULT_RADIUS, 0};
    switch (which) {
    case HOME:
        o = {p->has_waypoint, p->waypoint_dist, arrival_radius(p->waypoint_radius), 0};
        break;
    case GOAL:
        o = {p->has_goal, p->goal_dist, arrival_radius(p->goal_radius), 0};
        break;
    case LEADER:
        o = {p->has_leader, p->leader_dist, DEFAULT_RADIUS, 0};
        break;
    case TARGET:
        o = {p->has_target, p->target_dist, DEFAULT_RADIUS, 1};
        break;
    }
    return o;
}

// The row's own test (a posted kind fires without it).
static int rule_test(const ai_mech *ai, const ai_perception *p, const ai_row *row)
{
    int v = row->value;
    // Values are metres and distances centimetres: 250 becomes 25000. Negative values are codes,
    // replaced case by case below.
    float metres = static_cast<float>(v * 100);
    switch (row->kind) {
    case 1:
    case 3: {
        // Near tests. Value 0 means the object's arrival radius for kind 3, but a limit of 0 for
        // kind 1, which then passes only through provocation by the target.
        rule_object o = object_of(ai, p, row->object);
        if (!o.exists) {
            return 0;
        }
        float limit = metres;
        if (v == -3) {
            limit = FAR_AWAY;
        } else if (row->kind == 3 && v == 0) {
            limit = o.radius;
        }
        return o.dist < limit || (o.is_target && p->provoked);
    }
    case 2: {
        // Far tests. Code -3 gives limit 0, so every distance above zero passes; -2 and -4 take
        // ranges from the perception.
        rule_object o = object_of(ai, p, row->object);
        if (!o.exists) {
            return 0;
        }
        float limit = v == 0 ? o.radius : v == -3 ? 0.0f : v == -2 ? p->range3 : v == -4 ? p->range1 : metres;
        return o.dist > limit;
    }
    case 4:
        return ai->attack != 0;
    case 6:
        // Passes when the unit is set to attack but its target is gone.
        return ai->attack && !p->has_target;
    case 7: {
        // A unit under orders or running away ignores this kind, unless it was posted.
        if (p->ordered || ai->fleeing) {
            return 0;
        }
        float limit = v == -2   ? p->range3
                      : v == -1 ? p->range2
                      : v == 0  ? DEFAULT_RADIUS
                      : v == -3 ? FAR_AWAY
                                : metres;
        // Provocation overrides the distance limit, but something must have been found.
        return p->c7_found && (p->provoked || p->c7_dist < limit);
    }
    default:
        // A kind without a test can fire only when it was posted through ai_post.
        return 0;
    }
}

// Carries out the action and new state of a row that fired (any action but 4).
static void take_row(const ai_table *tables, ai_mech *ai, const ai_perception *p, const ai_row *row)
{
    int old = ai->state;
    // Action 3 undoes an action 2: back to the saved state without asking ai_allows, with the
    // attack flag rebuilt from it. Without a lock it acts as an ordinary change to row->next.
    if (row->action == 3 && ai->locked) {
        ai->from_state = old;
        ai->state = ai->prev_state;
        ai->locked = 0;
        ai->changed = 1;
        ai->attack = (ai->state == AI_TARGET || ai->state == AI_ATTACK) ? 1 : 0;
        return;
    }
    if (row->action == 1) {
        ai->locked = 0;
    } else if (row->action == 2) {
        // The saved state is also where ai_step returns when the target is lost.
        ai->prev_state = old;
        ai->locked = 1;
    }
    ai->changed = 1;
    ai->from_state = old;
    if (row->kind == 3 && ai->waypoint_mode) {
        // Having reached the home point frees it, so that a later departure from patrol can store
        // a new one.
        ai->home_set = 0;
    }
    if (row->kind == 7) {
        ai->c7_fired = 1;
    }
    int next = row->next;
    // The lock and saved state set above stay in force even when the state does not change.
    if (next == old || !ai_allows(tables, ai, next)) {
        return; // the state stays; the row still counts as fired
    }
    ai->state = next;
    if (next == AI_TARGET || next == AI_ATTACK) {
        ai->attack = 1;
        if (next == AI_TARGET) {
            // 0 to 162 ticks, under a second, before the first decision to fire.
            ai->react = static_cast<float>((draw(ai) % 10) * 18);
            // Remembers where the unit left its patrol. The home_set test keeps the first place
            // when it is drawn away again.
            if (old == AI_PATROL && p->outside_group && !ai->home_set) {
                ai->home_set = 1;
                ai->home[0] = p->own_x;
                ai->home[1] = p->own_z;
            }
        }
    } else if (next == AI_GODIRECT) {
        // Other ways into AI_GODIRECT can leave the attack flag set, and then the unit goes on
        // steering and aiming at its target.
        if (row->object == OBJ_HOME && row->arg == ARG_WAYPOINTS) {
            ai->waypoint_mode = 1;
            ai->attack = 0;
        } else if (old == AI_TARGET && ai->waypoint_mode) {
            ai->attack = 0;
        }
    } else {
        ai->attack = 0;
    }
}

// Searches the unit's tables third, second, first for a situation of the
// current state and tries its rows; 1 when a row fired.
static int run_rules(const ai_table *tables, ai_mech *ai, const ai_perception *p)
{
    // The first row that fires ends the search, so a later table slot overrides an earlier one.
    for (int ti = 2; ti >= 0; ti--) {
        int t = ai->tables[ti];
        if (t < 0 || t >= AI_TABLE_COUNT) {
            continue;
        }
        const ai_table *table = &tables[t];
        int sits = bounded(table->sit_count, AI_MAX_SITUATIONS);
        int rows = bounded(table->row_count, AI_MAX_ROWS);
        for (int k = 0; k < sits; k++) {
            if (table->sit_code[k] != ai->state || table->sit_rows[k] <= 0) {
                continue;
            }
            int first = table->sit_first[k] < 0 ? 0 : table->sit_first[k];
            // The end is cut to the rows the table holds, since these tables may not have come
            // from ai_decode.
            int end = table->sit_first[k] + table->sit_rows[k];
            if (end > rows) {
                end = rows;
            }
            for (int r = first; r < end; r++) {
                const ai_row *row = &table->rows[r];
                // Must come before the posted test: posted is 0 when nothing waits and would match
                // an empty row.
                if (row->kind == 0) {
                    continue;
                }
                int hit;
                // A posted kind skips the row's own test and is used up by the first row of that
                // kind, even one that only takes a note. Without such a row in the present state
                // it stays waiting.
                if (ai->posted == row->kind) {
                    hit = 1;
                    ai->posted = 0;
                } else {
                    hit = rule_test(ai, p, row);
                }
                if (!hit) {
                    continue;
                }
                // Action 4 records the kind and lets the search go on, so the step can still
                // change state or steer.
                if (row->action == 4) {
                    ai->noted_kind = row->kind;
                    continue;
                }
                take_row(tables, ai, p, row);
                return 1;
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Decisions: manoeuvres

static void end_manoeuvre(ai_mech *ai)
{
    // Manoeuvres 1 and 7 put their own point in the waypoint list, which is thinned again here.
    if (ai->man == 1 || ai->man == 7) {
        ai_guard_drop(ai);
    }
    // The counter is lowered where it was raised, never below zero.
    if (ai->man_flank) {
        if (ai->man_slot >= 0 && ai->man_slot < 8 && ai->man_flank[ai->man_slot] > 0) {
            ai->man_flank[ai->man_slot]--;
        }
        // Clearing the pointer makes sure one claim is given back only once.
        ai->man_flank = nullptr;
    }
    // Picks the table row for the next choice, so it must be saved before man is cleared.
    ai->last_man = ai->man;
    ai->man = -1;
    ai->man_slot = -1;
    ai->jets = 0;
    ai->jet_hold = 0;
    ai->jet_stop = 0;
    ai->man_phase = 0;
    ai->man_collide = 0;
}

// Appends a manoeuvre point to the waypoints (when there is room) and makes
// the first waypoint the manoeuvre's point.
static void append_point(ai_mech *ai, float x, float z)
{
    int n = bounded(ai->waypoint_count, AI_MAX_WAYPOINTS);
    if (n < AI_MAX_WAYPOINTS) {
        ai->waypoints[n][0] = x;
        ai->waypoints[n][1] = z;
        n++;
    }
    ai->waypoint_count = n;
    ai->waypoint_index = 0;
    ai->man_point[0] = ai->waypoints[0][0];
    ai->man_point[1] = ai->waypoints[0][1];
}

// The table choice: from the row of the last manoeuvre, up to 64 draws.
static int table_choice(ai_mech *ai, const ai_perception *p)
{
    const ai_man_row *table = ai->man_table;
    int rows = ai->man_rows;
    if (!table || rows < 1) {
        table = MAN_TABLE;
        rows = MAN_COUNT;
    }
    // When no row carries the last manoeuvre's number, the first row serves.
    const ai_man_row *row = &table[0];
    for (int i = 0; i < rows; i++) {
        if (table[i][0] == ai->last_man) {
            row = &table[i];
            break;
        }
    }
    int c = bounded((*row)[1], AI_MAN_COLS - 2);
    for (int tries = 0; tries < MAX_CHOICE_DRAWS; tries++) {
        int v = draw(ai);
        // After manoeuvre 2 the default row is {2, 3, 7, 8, 4}: a draw of 7 gives 7 % 3 = 1, thus
        // column 3, manoeuvre 8. A choice listed twice is twice as likely.
        int m = c > 0 ? (*row)[2 + v % c] : (*row)[2];
        // Finishes the pair begun in run_dry: the jump 4 is followed once by 5, whatever was
        // drawn.
        if (ai->last_man == 4 && ai->jump_chain) {
            m = 5;
            ai->jump_chain = 0;
        }
        if (m == 4) {
            // A jump the unit may not make is drawn again rather than replaced, which leaves the
            // other choices their relative weight.
            if (!(p->can_jump && p->heat < 20.0f && p->skill <= 3)) {
                continue;
            }
            // With the target beyond the torso's reach the unit takes manoeuvre 0 instead of
            // jumping.
            if (p->turn_limit < 360.0f &&
                std::fabs(wrap_180(p->target_bearing - p->heading)) > p->turn_limit) {
                m = 0;
            }
        }
        // A torso that turns less than 10 degrees cannot stay on target while dodging, so the unit
        // charges straight.
        if (m == 3 && p->turn_limit > 0.0f && p->turn_limit < 10.0f) {
            m = 2;
        }
        if ((m == 5 || m == 9) && !p->can_jump) {
            m = 0;
        }
        return m;
    }
    // After 64 refused draws the unit falls back on manoeuvre 0.
    return 0;
}

// The next manoeuvre, or -2 for running away.
static int choose_manoeuvre(ai_mech *ai, const ai_perception *p)
{
    // A queued manoeuvre goes before all else and is used once. A number outside the table becomes
    // 0.
    if (ai->next_man != -1) {
        int m = ai->next_man;
        ai->next_man = -1;
        return (m == -2 || (m >= 0 && m < MAN_COUNT)) ? m : 0;
    }
    if (ai->mech_rules) {
        // man_jets still describes the manoeuvre just ended, so an obstacle met while jetting does
        // not lead to 10.
        if (p->blocked && !ai->man_jets) {
            return 10;
        }
        // The target stands more than 800 cm above the unit's height and the way up is free. The
        // unit jumps up to it directly after manoeuvre 0, and otherwise first takes 8 or 0 at even
        // odds.
        if (!p->target_is_building && p->can_jump && p->heat < 20.0f && p->skill <= 3 &&
            p->target_dy > p->height + 800.0f && !p->jump_blocked) {
            if (ai->last_man == 0) {
                return 9;
            }
            return (draw(ai) & 1) ? 8 : 0;
        }
        if (p->target_is_building) {
            return 0;
        }
    }
    return table_choice(ai, p);
}

// Manoeuvre 7's point: sideways near the target, else sideways and ahead.
static void side_step_point(ai_mech *ai, const ai_perception *p)
{
    int v = draw(ai);
    float s, c;
    sincos_deg(p->heading, &s, &c);
    float side, ahead;
    if (p->target_dist < 4000.0f) {
        side = (v & 1) ? 10000.0f : -10000.0f;
        ahead = 0.0f;
    } else {
        int i = (v & 1) ? 3 : 15;
        // Index 3 gives 10000 sideways and 5000 ahead; index 15 gives -5000 and 10000.
        side = static_cast<float>(10000 / DX[i]);
        ahead = static_cast<float>(10000 / DZ[i]);
    }
    // Turns the offset by the heading. Facing 90 degrees (s = 1, c = 0), ahead adds to x and
    // sideways takes from z.
    append_point(ai, p->own_x + side * c + ahead * s, p->own_z - side * s + ahead * c);
}

static void start_manoeuvre(ai_mech *ai, const ai_perception *p, int m)
{
    ai->man = m;
    ai->man_elapsed = 0.0f;
    ai->man_duration = MAN_DURATION;
    // end_manoeuvre leaves this flag alone, because choose_manoeuvre reads it afterwards.
    ai->man_jets = is_jet_manoeuvre(m);
    ai->man_phase = 0;
    ai->jump_turn = 0;
    ai->man_collide = 0;
    ai->dodge_side = 0;
    ai->last_dist = 0.0f;
    switch (m) {
    case 0:
        // 8 to 12 seconds in whole seconds.
        ai->man_duration = static_cast<float>((draw(ai) % 5) * 182 + 1456);
        break;
    case 1:
        ai->man_duration = 3640.0f;
        ai->man_moving = 0;
        break;
    case 3:
        ai->dodge_dir = (draw(ai) & 1) ? 1.0f : -1.0f;
        ai->dodge_timer = 0.0f;
        break;
    case 4:
        ai->man_duration = 910.0f;
        ai->throttle = 0.0f;
        ai->turn = 0.0f;
        // The jump is measured from the height it began at, not from the ground.
        ai->man_height = p->height;
        break;
    case 5:
        // Starting from the true distance makes the first closing speed 0 instead of a large false
        // value.
        ai->last_dist = p->target_dist;
        break;
    case 7:
        side_step_point(ai, p);
        break;
    case 8:
        // 10 to 20 seconds in whole seconds.
        ai->man_duration = static_cast<float>((draw(ai) % 11) * 182 + 1820);
        ai->man_collide = 1;
        break;
    case 9:
        ai->turn = 0.0f;
        break;
    case 10:
        // Still stuck after a previous 10 without a bump: a shorter try of 4 seconds instead of 8.
        if (ai->last_man == 10 && p->blocked && !p->bumped) {
            ai->man_duration = 728.0f;
        } else {
            ai->man_duration = 1456.0f;
            ai->man_collide = 1;
        }
        break;
    case 11:
        ai->man_duration = 364.0f;
        ai->turn = 0.0f;
        if (ai->dodge_forward) {
            ai->jet_hold = 1;
        } else {
            ai->dodge_side = -1;
        }
        break;
    default:
        break;
    }
}

// The flank slot around the target, from the octant the unit stands in as
// seen from the target's heading.
static int flank_slot(ai_mech *ai, const ai_perception *p)
{
    float from_target = bearing_of(p->own_x - p->target_x, p->own_z - p->target_z);
    // Adding 0.5 centres each octant on its direction: 90 degrees gives 2.5, octant 2, and 350
    // gives 8.28, octant 8, which is the front.
    int o = floor_i32(wrap_360(from_target - p->target_heading) / 45.0f + 0.5f);
    if (o < 0 || o > 7) {
        o = 0; // the eighth half-octant is the front again
    }
    const int32_t *tf = p->target_flank;
    switch (o) {
    case 0: {
        // From the front the unit goes to a side at random, and to the other one if its own
        // counter for the first is taken.
        int slot = (draw(ai) & 1) ? 2 : 6;
        if (p->own_flank && p->own_flank[slot] != 0) {
            slot = slot == 2 ? 6 : 2;
        }
        return slot;
    }
    case 1:
        return 3;
    case 7:
        return 5;
    case 5:
    case 6:
        if (!tf) {
            return 6;
        }
        // Takes side slot 6 while free, then 5 diagonally behind, then 4 straight behind. The
        // default case does the same with 2, 3 and 4.
        return tf[6] == 0 ? 6 : (tf[5] != 0 ? 4 : 5);
    default:
        if (!tf) {
            return 2;
        }
        return tf[2] == 0 ? 2 : (tf[3] != 0 ? 4 : 3);
    }
}

// Manoeuvre 1: claims a slot around the target, walks to it, then stands and
// turns toward the target until the point drifts away.
static void flank_step(ai_mech *ai, const ai_perception *p, float ticks, steer *st)
{
    ai->man_timer -= ticks;
    if (ai->man_slot < 0 || ai->man_timer <= 0.0f) {
        // Thins the list first, so that refreshed points do not pile up in it.
        ai_guard_drop(ai);
        // The slot is claimed once per manoeuvre; later refreshes only move its point with the
        // target.
        if (ai->man_slot < 0) {
            ai->man_slot = flank_slot(ai, p);
            if (p->target_flank) {
                if (p->target_flank[ai->man_slot] < INT32_MAX) {
                    p->target_flank[ai->man_slot]++;
                }
                // Kept so that end_manoeuvre lowers the same counter even if the target has
                // changed. The array must therefore outlive the manoeuvre.
                ai->man_flank = p->target_flank;
            }
        }
        float s, c;
        sincos_deg(p->target_heading, &s, &c);
        float dx = FLANK_DIR[ai->man_slot][0], dz = FLANK_DIR[ai->man_slot][1];
        // With the target heading 0, slot 2 lies 15000 cm along +x. Diagonal slots add both parts
        // and lie about 21200 cm away.
        append_point(ai, p->target_x + 15000.0f * (dx * c + dz * s),
                     p->target_z + 15000.0f * (-dx * s + dz * c));
        ai->man_timer = FLANK_TIMER;
    }
    float d = point_dist(p, ai->man_point);
    if (!ai->man_moving) {
        steer_to_point(st, p, ai->man_point, 4000.0f);
        // The unit stops within 4000 cm and starts walking again beyond 4500, so it does not
        // flicker between the two. Here man_moving set to 1 means standing and turning.
        if (d <= 4000.0f && std::fabs(wrap_180(p->target_bearing - p->heading)) > 5.0f) {
            ai->man_moving = 1;
        }
    } else {
        steer_to_target(st, p, NEVER_ARRIVE);
        if (d > 4500.0f) {
            ai->man_moving = 0;
        }
    }
}

// Manoeuvre 5: jets toward the target after a jump; 1 when done.
static int jet_follow_step(ai_mech *ai, const ai_perception *p, float ticks, int jets_before)
{
    float d = p->target_dist;
    int done = 0;
    if (ai->man_phase != 2) {
        if (d > 1000.0f) {
            float err = std::fabs(wrap_180(p->target_bearing - p->heading));
            // x is 1 when the target is past the torso's limit but within three times it.
            int x = err > p->turn_limit && err < 3.0f * p->turn_limit;
            float slow = d > 6000.0f ? 36.0f : 9.0f;
            // Closing at no more than 36 cm a tick, or 9 within 6000 cm, flips the choice. A
            // target dead ahead gives x = 0: while slow it becomes 1 and the jets hold, once fast
            // it stays 0 and they stop.
            if (!(ticks > 0.0f) || (ai->last_dist - d) / ticks <= slow) {
                x = !x;
            }
            ai->jets = 1;
            ai->jet_hold = x;
            ai->jet_stop = !x;
            ai->last_dist = d;
            if (!p->can_jump || p->heat >= 40.0f) {
                done = 1;
            }
        } else if (jets_before) {
            ai->man_phase++;
        }
        if (p->fuel < 1.0f) {
            done = 1;
        }
    }
    // Standing on the ground ends it at once, so this manoeuvre makes sense only in the air, after
    // a jump.
    if (p->height <= 1.0f || p->blocked) {
        done = 1;
    }
    return done;
}

// Manoeuvre 9: jets up onto a higher target, a short burst more, then the
// landing; 1 when done.
static int jump_up_step(ai_mech *ai, const ai_perception *p)
{
    if (ai->man_phase == 0) {
        ai->jets = 1;
        if (!p->can_jump || p->heat >= 40.0f) {
            ai->man_phase = 1;
            ai->man_elapsed = 0.0f;
        } else if (p->target_dy <= p->height + 800.0f || !p->jump_low_blocked) {
            ai->man_phase = 1;
            ai->man_elapsed = 0.0f;
            // One time in four manoeuvre 5 is queued, which makes attack_step end this one in the
            // same step.
            if (p->heat < 20.0f && draw(ai) % 4 == 0) {
                ai->next_man = 5;
            }
        }
    } else if (ai->man_phase == 1) {
        // The elapsed time was reset on entering this phase, so the extra burst lasts one second.
        if (ai->man_elapsed <= 182.0f) {
            ai->jets = 1;
        } else {
            ai->man_phase = 2;
        }
    }
    return ai->man_phase == 2 && p->height <= 0.0f;
}

// Charging (2) and dodging (3): done once near enough for the closing speed.
static int charge_step(ai_mech *ai, const ai_perception *p, float ticks)
{
    if (ai->man == 3) {
        ai->dodge_timer += ticks;
        if (ai->dodge_timer >= DODGE_PERIOD) {
            // Subtracting the period rather than zeroing the timer keeps the remainder, so the
            // rhythm does not drift.
            ai->dodge_timer -= DODGE_PERIOD;
            ai->dodge_dir = -ai->dodge_dir;
        }
    }
    float d = p->target_dist;
    float near = 8000.0f;
    if (ticks > 0.0f) {
        // Closing at 10 cm a tick gives k = 1.31 and ends the charge at about 10486 cm. Slow or
        // opening distances keep 8000, as does the first step, where last_dist is 0.
        float k = (ai->last_dist - d) / ticks * 0.131072f;
        if (k > 1.0f) {
            near = 8000.0f * k;
        }
    }
    ai->last_dist = d;
    return d <= near;
}

// Steps the running manoeuvre; sets where it steers and returns 1 when done.
static int step_manoeuvre(ai_mech *ai, const ai_perception *p, float ticks, int jets_before, steer *st)
{
    float d = p->target_dist;
    switch (ai->man) {
    case 0: {
        float range = ai->engage_range;
        steer_to_target(st, p, range > 0.0f ? range : 15000.0f);
        // What counts as close depends on the range: 25000 uses the range itself, while 5000 and
        // 15000 both wait for 4499 cm. Being close queues manoeuvre 10, which ends this one.
        int close = range <= 0.0f ? d < 4500.0f : (range >= 15001.0f ? d < range : d <= 4499.0f);
        if (close) {
            ai->next_man = 10;
        }
        return 0;
    }
    case 1:
        flank_step(ai, p, ticks, st);
        return 0;
    case 2:
    case 3:
        steer_to_target(st, p, 5500.0f);
        return charge_step(ai, p, ticks);
    case 4:
        steer_to_target(st, p, NEVER_ARRIVE);
        // The climb is done 2000 cm above the starting height; after that the jets stay off.
        if (p->height < ai->man_height + 2000.0f) {
            ai->jets = 1;
            return 0;
        }
        return 1;
    case 5:
        steer_to_target(st, p, NEVER_ARRIVE);
        return jet_follow_step(ai, p, ticks, jets_before);
    case 6: {
        steer_to_target(st, p, 10000.0f);
        st->keep_moving = 1;
        float range = p->target_range3 > 0.0f ? p->target_range3 : d;
        if (range < 2001.0f) {
            ai->reached = 1;
            return 1;
        }
        return 0;
    }
    case 7:
        steer_to_point(st, p, ai->man_point, 3000.0f);
        return st->dist <= 3000.0f;
    case 8:
        steer_to_target(st, p, 10000.0f);
        st->keep_moving = 1;
        return p->blocked != 0;
    case 9:
        steer_to_target(st, p, 10000.0f);
        return jump_up_step(ai, p);
    case 10:
        steer_to_target(st, p, 10000.0f);
        // Has no end of its own: its duration or a queued manoeuvre ends it.
        st->keep_moving = 1;
        return 0;
    case 11:
        steer_to_target(st, p, 0.0f);
        ai->jets = 1;
        return 0;
    default:
        steer_to_target(st, p, 15000.0f);
        return 1;
    }
}

// A unit out of ammunition jumps away, charges to destroy itself, or runs.
static void run_dry(ai_mech *ai, const ai_perception *p)
{
    if (!p->may_run_dry || !p->out_of_weapons || ai->man == 6 || ai->next_man != -1) {
        return;
    }
    // Three times in four the unit jumps, and the chain flag makes table_choice follow the jump
    // with 5.
    if (draw(ai) % 4 != 0 && ai->last_man != 5 && p->can_jump && p->heat < 40.0f) {
        ai->next_man = 4;
        ai->jump_chain = 1;
        return;
    }
    ai->next_man = (draw(ai) & 1) ? 6 : -2;
    // Comes after the draw, so that units of every skill use up the same number of draws.
    if (p->skill > 1) {
        ai->next_man = -2;
    }
}

// State 3 with a target: chooses, starts and steps the manoeuvres.
static void attack_step(ai_mech *ai, const ai_perception *p, float ticks, steer *st)
{
    if (!p->has_target) {
        return; // no steering object: the unit stands
    }
    // Saved before clearing, as manoeuvre 5 needs to know whether the jets burned in the last
    // step.
    int jets_before = ai->jets;
    ai->jets = 0;
    ai->jet_hold = 0;
    ai->jet_stop = 0;
    if (ai->man == -1) {
        int m = choose_manoeuvre(ai, p);
        if (m == -2) {
            ai->state = AI_FLEE;
            // While set, this flag keeps kind 7 rules from passing their test.
            ai->fleeing = 1;
            ai->attack = 0;
            return;
        }
        start_manoeuvre(ai, p, m);
    }
    ai->man_elapsed += ticks;
    int done = step_manoeuvre(ai, p, ticks, jets_before, st);
    if (!is_jet_manoeuvre(ai->man)) {
        run_dry(ai, p);
    }
    // Besides its own end and its time limit, a manoeuvre stops for a queued successor, or for an
    // obstacle if neither its jets nor man_collide exempt it. The successor is chosen in the next
    // step.
    if (done || ai->man_elapsed >= ai->man_duration || ai->next_man != -1 ||
        (ai->mech_rules && p->blocked && !ai->man_collide && !ai->man_jets && ai->man != 10)) {
        end_manoeuvre(ai);
    }
}

// ---------------------------------------------------------------------------
// Decisions: steering, aim and fire

// Where a unit outside state 3 steers.
static void state_steer(const ai_mech *ai, const ai_perception *p, steer *st)
{
    switch (ai->state) {
    case AI_TARGET:
        if (p->has_target) {
            steer_to_target(st, p, 10000.0f);
        }
        break;
    case AI_FLEE:
        // The made-up distance lies far beyond the stop distance, so the unit never arrives.
        // Without a target it runs on along its heading.
        steer_to(st, p->has_target ? p->target_bearing + 180.0f : p->heading, NEVER_ARRIVE, 10000.0f);
        break;
    case AI_FOLLOW:
    case AI_RECON:
    case AI_PATROL:
        if (p->has_goal) {
            steer_to(st, p->goal_bearing, p->goal_dist, arrival_radius(p->goal_radius));
        }
        break;
    case AI_GODIRECT:
        // The waypoint goes before the target, and the target before the goal.
        if (ai->waypoint_mode && p->has_waypoint) {
            steer_to(st, p->waypoint_bearing, p->waypoint_dist, arrival_radius(p->waypoint_radius));
        } else if (ai->attack && p->has_target) {
            steer_to_target(st, p, 10000.0f);
        } else if (p->has_goal) {
            steer_to(st, p->goal_bearing, p->goal_dist, arrival_radius(p->goal_radius));
        }
        break;
    default:
        break;
    }
}

// The look-around of states 5 to 8: 5 degrees a beat between -50 and 50.
static void sweep_step(ai_mech *ai, float ticks)
{
    float cap = ai->throttle != 0.0f ? 32.0f : 64.0f;
    ai->sweep_timer -= ticks;
    // A unit that starts moving has its running beat cut from 64 to 32 ticks at once.
    if (ai->sweep_timer > cap) {
        ai->sweep_timer = cap;
    }
    if (ai->sweep_timer <= 0.0f) {
        ai->sweep += static_cast<float>(ai->sweep_dir * 5);
        // 45 does not turn it round but the next beat's 50 does, so the sweep reaches 50 and comes
        // back.
        if (std::fabs(ai->sweep) > 45.0f) {
            ai->sweep_dir = -ai->sweep_dir;
        }
        ai->sweep_timer = cap;
    }
}

static void aim_and_fire(ai_mech *ai, const ai_perception *p, float ticks)
{
    int s = ai->state;
    if (p->has_target && (s == AI_TARGET || s == AI_ATTACK || (s == AI_GODIRECT && ai->attack))) {
        ai->aim_yaw = wrap_180(p->target_bearing - p->heading);
        ai->aim_pitch =
            p->target_pitch > 60.0f ? 60.0f : (p->target_pitch < -60.0f ? -60.0f : p->target_pitch);
        if (ai->react <= 0.0f) {
            // The 64-bit sum cannot overflow at the largest profile. Profile 3 gives n = 4: one
            // chance in four to fire, otherwise a wait of 22 to 66 ticks.
            int64_t n = p->profile < 1 ? 2 : static_cast<int64_t>(p->profile) + 1;
            int64_t k = draw(ai) % n;
            ai->react = static_cast<float>(k * 22);
            // The torso must already point within 10 degrees of the wanted aim.
            if (std::fabs(ai->aim_yaw - ai->torso_yaw) < 10.0f) {
                int sure = p->target_is_player || p->task_is_place;
                int v = sure ? 0 : draw(ai);
                // Against a player, or on a task about a place, k = 0 is enough; otherwise a
                // second draw passes one time in three. ai_step clears fire each step, so it lasts
                // one step.
                ai->fire = (k == 0 && (sure || v % 3 == 0)) ? 1 : 0;
            }
        }
    } else if (s >= AI_FOLLOW && s <= AI_GODIRECT && ai->mech_rules) {
        sweep_step(ai, ticks);
        ai->aim_yaw = ai->sweep;
        ai->aim_pitch = 0.0f;
    } else {
        ai->aim_yaw = 0.0f;
        ai->aim_pitch = 0.0f;
    }
    if (s < AI_FOLLOW || s > AI_GODIRECT) {
        ai->sweep = 0.0f;
    }
}

// The throttle in 1/1024 for distance d to the steering object, eased by the
// turn value t and cut by heat.
static int throttle_for(const steer *st, float t, float heat)
{
    int v;
    // With a stop distance of 10000 the unit goes full beyond 20000, at 819 down to 10000, and
    // then stands unless it keeps moving.
    if (st->dist > 2.0f * st->stop) {
        v = THROTTLE_FULL;
    } else if (st->dist >= st->stop) {
        v = st->keep_moving ? THROTTLE_FULL : THROTTLE_NEAR;
    } else {
        v = st->keep_moving ? THROTTLE_FULL : 0;
    }
    if (v == 0) {
        return 0;
    }
    // The fraction is cut off, so heat 65.9 is not yet hot.
    int hot = sim_trunc_sat(heat) > 65;
    float a = std::fabs(t);
    if (a < 46.0f) {
        return hot ? v >> 1 : v;
    }
    int64_t x = sim_trunc_sat(a * 65536.0f);
    // This is 1024 minus two thirds of the turn, in 16-bit fixed point: a turn of 300 gives 824.
    // The 64-bit type holds the doubled product.
    int64_t eased = (67108864 - x * 2 / 3) >> 16;
    if (eased < THROTTLE_MIN) {
        eased = THROTTLE_MIN;
    }
    if (hot) {
        eased >>= 1;
        // Halving for heat may not leave a crawl below the minimum; the unit stops instead.
        if (eased < THROTTLE_MIN) {
            eased = 0;
        }
    }
    return static_cast<int>(eased);
}

static void steering_outputs(ai_mech *ai, const ai_perception *p, const steer *st)
{
    if (!st->exists) {
        ai->throttle = 0.0f;
        ai->turn = 0.0f;
        ai->man_collide = 0;
        return;
    }
    int s = ai->state, m = ai->man;
    float err = wrap_180(st->bearing - p->heading);
    // Must be read before ai->turn is overwritten, as jumps hold it and the throttle may be eased
    // by it.
    float prev_turn = ai->turn;
    float turn = static_cast<float>(ai_nav_turn(err));
    float plain = turn; // the new turn without the dodge offset
    if (s == AI_ATTACK) {
        if (m == 3) {
            // Only the turn gets the dodge offset. The throttle is eased by the plain value, so
            // dodging does not slow the unit.
            turn = plain + ai->dodge_dir * DODGE_TURN;
        } else if (m == 11) {
            turn = plain = 0.0f;
        } else if (m == 4 || m == 5 || m == -1 || (m == 9 && ai->man_phase != 1)) {
            turn = plain = prev_turn;
        }
    }
    ai->turn = turn;
    // Most attack manoeuvres ease by the new turn; manoeuvres 0 and 7 and the other states ease by
    // that of the step before.
    float t = (s == AI_ATTACK && m != 0 && m != 7) ? plain : prev_turn;
    int v = throttle_for(st, t, p->heat);
    float throttle = static_cast<float>(v) / 1024.0f;
    if (s == AI_FLEE) {
        throttle = 1.0f;
    } else if (s == AI_ATTACK) {
        if (m == 8 || m == 10) {
            throttle = 1.0f;
        } else if (is_jet_manoeuvre(m)) {
            throttle = ai->throttle;
        } else if ((m == 0 || m == 1) && v == 0 && std::fabs(err) > 5.0f) {
            throttle = CREEP_THROTTLE;
        }
    }
    ai->throttle = throttle;
}

// A unit that cannot turn its torso far enough toward where it goes jumps to
// turn.
static void jump_turns(ai_mech *ai, const ai_perception *p)
{
    int m = ai->man;
    int to_target = m == 0 || m == 2 || m == 3 || m == 8;
    int to_point = m == 1 || m == 7;
    if (p->skill < 4 && (to_target || to_point)) {
        float bearing = to_point ? point_bearing(p, ai->man_point) : p->target_bearing;
        float err = std::fabs(wrap_180(bearing - p->heading));
        float limit = p->turn_limit > 0.0f ? p->turn_limit : 90.0f;
        // A limit of 360 or more means the torso reaches everywhere, so no jump is needed. A limit
        // that is not positive counts as 90.
        if (limit < 360.0f && err >= limit) {
            if (!ai->jump_turn && p->can_jump && p->heat < 20.0f && p->height <= 1.0f) {
                ai->jump_turn = 1;
            }
        } else if (p->height <= 1.0f) {
            ai->jump_turn = 0;
        }
    }
    if (ai->jump_turn) {
        ai->jets = 1;
    }
}

// ---------------------------------------------------------------------------
// Decisions: the step

void ai_step(const ai_table *tables, ai_mech *ai, const ai_perception *p, float seconds)
{
    if (!tables || !ai || !p) {
        return;
    }
    // Every timer of this file counts ticks, 182 to a second.
    float ticks = seconds * 182.0f;
    ai->c7_fired = 0;
    ai->changed = 0;
    int fired = run_rules(tables, ai, p);
    ai->rule_fired = fired;
    if (ai->state != AI_GODIRECT) {
        ai->waypoint_mode = 0;
    }
    // A step in which a rule fired does not steer: throttle and turn keep their last values, while
    // the reaction timer runs on.
    if (fired) {
        if (ai->state != AI_ATTACK) {
            if (ai->man != -1) {
                // Leaving the attack by a rule must still give back a claimed flank slot and thin
                // the waypoints.
                end_manoeuvre(ai);
            }
            ai->jets = 0;
        }
        ai->fire = 0;
        ai->react -= ticks;
        return;
    }
    // Runs after the rules, so that a rule on a lost target (kind 6) can act before this fallback.
    if ((ai->state == AI_TARGET || ai->state == AI_ATTACK) && !p->has_target) {
        ai->from_state = ai->state;
        ai->state = ai->prev_state;
        ai->changed = 1;
        ai->attack = 0;
    }
    ai->fire = 0;
    ai->react -= ticks;
    steer st = {0, 0.0f, 0.0f, 0.0f, 0};
    // Taken before attack_step, which may change the state to AI_FLEE.
    int attacking = ai->state == AI_ATTACK;
    if (attacking) {
        attack_step(ai, p, ticks, &st);
    } else {
        if (ai->man != -1) {
            end_manoeuvre(ai);
        }
        ai->jets = 0;
        state_steer(ai, p, &st);
    }
    aim_and_fire(ai, p, ticks);
    if (ai->state == AI_AVOID || ai->state == 9 || ai->state == AI_REST) {
        // The turn is left as it was; only the throttle is set.
        ai->throttle = STAND_THROTTLE;
        return;
    }
    steering_outputs(ai, p, &st);
    // The state is read again, because a unit that has just begun to flee must not jump to turn.
    if (ai->state == AI_ATTACK) {
        jump_turns(ai, p);
    }
}

// Holds one waiting kind. Returns the one already waiting, so 0 means the new kind was taken and
// anything else that it was dropped.
int ai_post(ai_mech *ai, int kind)
{
    if (!ai) {
        return 0;
    }
    int old = ai->posted;
    if (old == 0) {
        ai->posted = kind;
    }
    return old;
}

double ai_nav_turn(float error)
{
    // Flooring makes the result uneven around zero: an error of 0.5 gives 0, but -0.5 counts as -1
    // and gives -18.2.
    float e = std::floor(error);
    if (e > 45.0f) {
        return 819.2;
    }
    if (e < -45.0f) {
        return -819.2;
    }
    // The share of 45 degrees in 16-bit fixed point, scaled below to 819.2: an error of 10 gives
    // 14563 and a turn of about 182.04.
    int64_t q = static_cast<int64_t>(sim_trunc_sat(e)) * 65536 / 45;
    // Rounded to the nearest integer, halves upward (the shift floors).
    int64_t r = (q * 53687091 + 32768) >> 16;
    return static_cast<double>(r) / 65536.0;
}

void ai_missile_warning_vkr(ai_mech *ai, const ai_perception *p, int shooter_skill, float bearing,
                            ai_side_test side_test, void *context)
{
    if (!ai || !p || shooter_skill > 2) {
        return;
    }
    // One warning in three goes unnoticed.
    if (draw(ai) % 3 == 0) {
        return;
    }
    // The negated heat test also turns away a NaN.
    if (ai->state != AI_ATTACK || ai->man == 4 || !p->can_jump || !(p->heat < 65.0f)) {
        return;
    }
    if (draw(ai) % 3 != 0) {
        int side = (draw(ai) & 1) ? -1 : 1;
        int free = 1;
        if (side_test) {
            // Both sides are asked every time and one free side is enough. Without a callback the
            // way counts as free.
            int one = side_test(context, side);
            int other = side_test(context, -side);
            free = one || other;
        }
        if (free) {
            // Bearings from 270 up to 360 fall in quadrant 3, the only one that clears
            // dodge_forward.
            int quadrant = floor_i32(wrap_360(bearing) / 90.0f) % 4;
            // Replaces whatever was queued. A running manoeuvre ends in the next ai_step, and the
            // dodge starts in the one after.
            ai->next_man = 11;
            ai->dodge_forward = quadrant == 3 ? 0 : 1;
            return;
        }
    }
    // Reached when the dodge was not drawn or both sides are blocked. The plain jump is queued
    // only if it interrupts nothing but manoeuvre 0.
    if ((ai->man == -1 || ai->man == 0) && ai->next_man == -1 && p->skill <= 3) {
        ai->next_man = 4;
    }
}

const char *ai_state_name(int state)
{
    static const char *const names[13] = {
        "idle",   "avoid",    "target", "attack", "flee",     "follow", "recon",
        "patrol", "godirect", "?",      "rest",   "shutdown", "dead",
    };
    return (state >= 0 && state <= 12) ? names[state] : "?";
}
