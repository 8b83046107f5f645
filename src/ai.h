// ai -- table-driven AI of computer-controlled units: the AIT rule tables, the per-unit AI record and its set-up.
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
// whole array when KZ7_AI_SEED is set. All randomness of a unit's AI comes from
// its record's own generator (seed), so units do not disturb each other's
// rolls. The records hold no heap memory; the manoeuvre table pointer names a
// constant table of this module.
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
    uint16_t kind;   // 1 nearer, 2 farther, 3 nearer (radius default), 4 attacking, 6 attacking without target, 7 enemy nearer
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
    char name[10]; // empty when the record was not read
    int32_t sit_count; // 0..16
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
    int32_t next_man; // -1 none, -2 run away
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
};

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

// The name of an AI state ("idle", "avoid", ...), "?" outside 0..12.
const char *ai_state_name(int state);
