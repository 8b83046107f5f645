// ai -- table-driven AI of computer-controlled units: rule tables, the AI record, its set-up and decisions.
//
// Every computer-controlled unit has an ai_mech record that decides, once per
// simulation step, its AI state, its attack manoeuvre, where it steers, how
// fast it walks, where it aims and when it fires. Situation rules come from
// the nine AIT records of the archive (ai_load, once per mission into the
// simulation state's nine ai_table records); the manoeuvre tables are built
// into this module.
//
// Mission set-up calls ai_load once, then for every unit ai_init,
// ai_vkr_profile and ai_set_class in that order, and last ai_seed_all over the
// whole array when KZ7_AI_SEED is set. In every step the per-unit update fills
// an ai_perception record for a live unit and calls ai_step, then carries out
// the outputs (turn, throttle, jets, aim, fire). All randomness of a unit's AI
// comes from its record's own generator (seed), so units do not disturb each
// other's rolls. The records hold no heap memory; the manoeuvre table pointer
// names a constant table of this module, and the flank pointers name counters
// of the simulation state, which live as long as the mission's AI records.
// The module keeps no state of its own between calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct prj_archive;

enum {
    AI_TABLE_COUNT = 9,
    AI_MAX_SITUATIONS = 16,
    AI_MAX_ROWS = 48,
    AI_ROW_SIZE = 12,
    AI_MAX_WAYPOINTS = 16,
    AI_MAN_COLS = 9, // manoeuvre id, choice count, up to seven follow-ups
};

// AI states.
enum {
    AI_IDLE = 0,
    AI_AVOID = 1,
    AI_TARGET = 2,
    AI_ATTACK = 3,
    AI_FLEE = 4,
    AI_FOLLOW = 5,
    AI_RECON = 6,
    AI_PATROL = 7,
    AI_GODIRECT = 8,
    AI_REST = 10,
    AI_SHUTDOWN = 11,
    AI_DEAD = 12,
};

// One situation rule ("row") of an AIT record.
struct ai_row {
    uint16_t kind; // 1 nearer, 2 farther, 3 nearer (radius default), 4 attacking, 6 attacking without target,
                   // 7 enemy nearer
    uint16_t object; // 0x2101 home, 0x2a goal, 0x2201 leader, 0x40 target
    int16_t value;   // metres; -1, -2, -4 the unit's ranges, -3 unlimited
    uint8_t action;  // 0 none, 1 unlock, 2 remember and lock, 3 return, 4 note and go on
    uint8_t next;    // new state
    uint8_t spare;
    int16_t arg;
};

// One decoded AIT record. Row ranges never pass the 48 rows: sit_first[k] +
// sit_rows[k] <= row_count <= 48.
struct ai_table {
    char name[10];                       // empty when the record was not read
    int32_t sit_count;                   // 0..16
    int16_t sit_code[AI_MAX_SITUATIONS]; // the state the situation applies to, -1 any
    int16_t sit_rows[AI_MAX_SITUATIONS];
    int16_t sit_first[AI_MAX_SITUATIONS];
    ai_row rows[AI_MAX_ROWS];
    int32_t row_count; // 0..48
};

// A manoeuvre table row: id, number of choices c, then up to seven follow-up
// manoeuvres of which the first c are used.
typedef int16_t ai_man_row[AI_MAN_COLS];

// The AI record of one unit (fields in the order the simulation keeps them).
struct ai_mech {
    int32_t state;
    int32_t prev_state;
    int32_t attack;
    int32_t locked;
    int32_t tables[3]; // indices into the nine tables, -1 none
    float throttle;    // 0..1
    float turn;        // -819.2..819.2 (819.2 = 45 degrees of heading error)
    float sweep;       // degrees
    int32_t sweep_dir; // +1 or -1
    float sweep_timer; // ticks
    int32_t fire;
    int32_t posted;
    int32_t noted_kind;
    float react; // ticks
    float dodge_dir;
    float dodge_timer; // ticks
    int32_t man;
    int32_t last_man;
    int32_t next_man;   // -1 none, -2 run away
    float man_elapsed;  // ticks
    float man_duration; // ticks
    int32_t man_slot;   // flank slot 0..7, -1 none
    float man_point[2]; // x, z
    float man_timer;    // ticks
    int32_t man_moving;
    int32_t jets;
    int32_t jet_hold;
    int32_t jet_stop;
    int32_t man_phase;
    int32_t jump_turn;
    int32_t brake_latch;
    float man_height; // cm
    float last_dist;  // cm
    float torso_yaw;  // degrees
    float torso_pitch;
    float aim_yaw;
    float aim_pitch;
    int32_t man_collide;
    int32_t dodge_side;
    int32_t dodge_forward;
    float speed; // cm per second
    // kept by the per-unit update
    float drive_throttle; // whole multiples of 1/1024
    float drive_speed;    // cm per second
    float turn_rate;      // degrees per second
    int32_t fast_gait;
    int32_t targets_player;
    int32_t lock_bits;
    float lock_timer;
    int32_t target_unit; // -2 none, -1 the player, k unit k
    int32_t c7_fired;
    int32_t home_set;
    float home[2]; // x, z
    int32_t waypoint_mode;
    int32_t rule_fired;
    int32_t posted_enemy;
    int32_t nearest_enemy;
    int32_t jump_chain;
    int32_t fleeing;
    int32_t side_bits;
    int32_t reached;
    int32_t task; // target handle
    int32_t changed;
    int32_t from_state;
    float waypoints[AI_MAX_WAYPOINTS][2];
    int32_t waypoint_count; // 0..16
    int32_t waypoint_index;
    int32_t man_jets;
    uint32_t seed;
    const ai_man_row *man_table; // null: the default table
    int32_t man_rows;
    int32_t man_first;
    int32_t mech_rules;
    float engage_range; // cm, 0 the default rules of manoeuvre 0
    // The eight flank counters on which man_slot was counted (the target's
    // when the slot was claimed), so that ending the manoeuvre lowers the
    // same counter even after the target changed; null when none was raised.
    int32_t *man_flank;
};

// What the per-unit update tells ai_step about the unit and its world, cleared
// before every unit. Distances are 2-D in cm unless stated; bearings are
// degrees (atan2 of dx, dz), headings degrees.
struct ai_perception {
    int32_t has_target;
    int32_t provoked; // the unit's provoke time runs
    float target_dist;
    float target_bearing;
    float target_range3; // 3-D distance to the target point
    int32_t has_goal;
    float goal_dist;
    float goal_bearing;
    float goal_radius;            // arrival radius
    float range2, range3, range1; // the actor's ranges: second, third, first
    float max_range;              // the unit's longest weapon range
    float heading;
    float speed_kph;
    float heat;
    float turn_limit; // degrees (90 without the per-unit array)
    int32_t leader;   // the actor's leader flag
    int32_t profile;  // the actor's AI profile
    int32_t target_is_player;
    int32_t task_is_place; // the target is a nav point or building of the unit's task
    float own_x, own_z;
    float target_x, target_z;
    float target_heading;     // 0 for places
    int32_t *target_flank;    // the target's eight flank counters, or null
    const int32_t *own_flank; // the unit's own eight flank counters, or null
    int32_t can_jump;
    int32_t target_is_building;
    int32_t jump_blocked; // 0 only when the line at the unit's height is blocked and the one at the target's
                          // height clear
    int32_t jump_low_blocked; // the line at the unit's height is blocked
    float height;             // above the ground
    float fuel;               // jet fuel
    float target_dy;          // the target's height minus the unit's ground height
    int32_t skill;            // 1..4
    int32_t ordered;          // a lance order or side bits
    int32_t c7_found;         // an enemy was found for kind-7 rules
    float c7_dist;            // distance of the nearest enemy of any kind
    int32_t has_waypoint;     // the home point is set
    float waypoint_dist, waypoint_bearing;
    float waypoint_radius;
    int32_t outside_group; // 1 unless the unit follows the player
    int32_t has_leader;
    float leader_dist;
    float target_pitch; // degrees
    int32_t blocked;
    int32_t bumped;
    int32_t out_of_weapons;
    int32_t may_run_dry;
};

// The side test handed to the missile reaction: 1 when side `side` of the
// unit (its heading + side x 90 degrees) is free.
typedef int (*ai_side_test)(void *context, int side);

// Names of the nine AIT records, by table index.
extern const char *const AI_NAMES[AI_TABLE_COUNT];

// Decodes one AIT payload into out (zeroed first). Only the first 16
// situations are used; a negative row count gives no rows; rows beyond the
// 48th are ignored. 0, or -1 when the payload ends before the situations or
// rows it announces (out is then all zero).
int ai_decode(const uint8_t *payload, size_t size, ai_table *out);

// Reads the nine AIT records by name into tables[0..8] (each zeroed first).
// 0 when all nine were read; -1 otherwise, the ones read staying usable. A
// missing record is quiet; a damaged one gets one line on standard error
// naming it.
int ai_load(ai_table *tables, prj_archive *archive);

// Zeroes the record and sets its starting values for a unit of the given
// role (5 for group leaders, 1 for other units).
void ai_init(ai_mech *ai, int role);

// For the special AI profiles 100..103 (the actor's skill0): sets the
// profile's manoeuvre table and engage range, stores the profile's three
// values in a, b, c (each may be null) and returns 1; 0 for any other
// profile, changing nothing.
int ai_vkr_profile(ai_mech *ai, int profile, int *a, int *b, int *c);

// The unit's class: gp_value is the actor's unit value, tons the unit's
// tonnage (0 without a combat record).
void ai_set_class(ai_mech *ai, int gp_value, int tons);

// 1 when any of the unit's three tables has a situation for state (or for
// any state).
int ai_allows(const ai_table *tables, const ai_mech *ai, int state);

// Thins the waypoints to those at odd positions; the index is halved.
void ai_guard_drop(ai_mech *ai);

// XORs every record's seed with the value x 0x9E3779B1 (32-bit), the value
// read as an unsigned number: decimal, hexadecimal with 0x, octal with a
// leading 0. Nothing for a null value. Applied once, after every unit's set-up.
void ai_seed_all(ai_mech *ais, int count, const char *value);

// One decision of the unit's AI for a step of `seconds` (x 182 ticks): the
// situation rules, the state's steering or the attack manoeuvres, aim and
// fire. tables are the nine loaded tables; the perception's flank counters
// are raised and lowered in place. Nothing for a null argument.
void ai_step(const ai_table *tables, ai_mech *ai, const ai_perception *perception, float seconds);

// Posts a rule kind for the next step (a row of that kind then fires at once)
// when none is pending; returns the kind that was pending before (0 none).
int ai_post(ai_mech *ai, int kind);

// The turn command for a heading error in degrees: whole degrees of error in
// 16.16 scaled so that 45 degrees give 819.2 (just under, 53687091 / 65536),
// saturating at +-819.2 beyond 45 degrees. The value is exact; a NaN error
// gives 0.
double ai_nav_turn(float error);

// The reaction of an attacking unit to a guided weapon fired at it: may force
// a dodge jump (manoeuvre 11) or a jump (manoeuvre 4) next. Only can_jump,
// heat and skill of the perception are read; shooter_skill is 1..4; bearing
// is the shooter's direction relative to the unit's heading in degrees;
// side_test (may be null: every side free) is called with context.
void ai_missile_warning_vkr(ai_mech *ai, const ai_perception *perception, int shooter_skill, float bearing,
                            ai_side_test side_test, void *context);

// The name of an AI state ("idle", "avoid", ...), "?" outside 0..12.
const char *ai_state_name(int state);
