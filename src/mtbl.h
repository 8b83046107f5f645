// mtbl -- mission-logic tables: the MTBL chunk decoder and the per-step evaluation of every node.
//
// A mission's objectives and the scripted behaviour of its computer-controlled
// groups are up to 64 tables of up to 48 nodes each. Table 0 is the player's:
// its result decides the mission. Table t >= 1 belongs to the group whose group
// number is t. The records (mtbl_node, mtbl_table, mtbl_logic, mtbl_ops) are
// defined below; the simulation state embeds the logic, and this module fills
// and advances it.
//
// mtbl_logic_init runs once at mission set-up over the mission's own BWD file;
// mtbl_logic_step runs once per simulation step. The logic knows nothing of
// units, nav points or buildings: it asks the targets callback how many targets
// a node has and how many satisfy it, and reports node starts and completions
// through the other two callbacks. Nothing here allocates during a step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim.h" // the outcomes a table results in

// ---------------------------------------------------------------------------
// The logic records (the simulation state embeds them; this module decodes and evaluates them)

enum {
    MTBL_MAX_TABLES = 64,
    MTBL_MAX_NODES = 48,
    MTBL_MAX_CONDS = 8,
};

struct mtbl_cond {
    char how;      // 'C' completed, 'S' succeeded, 'F' failed
    int32_t entry; // 0..255
    int32_t table; // 0..255
};

struct mtbl_node {
    uint32_t kind;           // MTBL_* kind value (mtbl.h)
    int32_t initially_shown; // 1: shown as an objective from the start
    int32_t all_of;          // 1: every condition must hold, 0: any
    char required;           // 'M' required for the table's result
    int32_t objective_type;  // 0 default, 1 primary, 2 secondary, 4 tertiary, 8 return
    mtbl_cond conds[MTBL_MAX_CONDS];
    int32_t ncond;        // 0..8
    int32_t assign_count; // units to assign to the target, 0 every live unit of the group
    int32_t side_mode;    // 1 or 2, others none
    int32_t time_limit;   // seconds from the node's start, negative none
    char ok_clip[10];     // radio clips; "" or "NULL" none
    char fail_clip[10];
    char target[10]; // unit, nav point or building name, "UserStar" the player
    int32_t start_record; // first entry: archive id of the group's start file (read by the actors)
    int32_t ref_table;    // the table or node the reference kinds act on
    int32_t ref_entry;
    char text[61]; // objective text
};

struct mtbl_table {
    int32_t number;
    int32_t time_limit; // seconds
    char win_clip[10];
    char lose_clip[10];
    int32_t count; // nodes, 0..48
    mtbl_node nodes[MTBL_MAX_NODES];
};

struct mtbl_logic {
    mtbl_table tables[MTBL_MAX_TABLES];
    int32_t count;                                    // one more than the highest table number
    uint8_t state[MTBL_MAX_TABLES][MTBL_MAX_NODES];   // 0, 3 active, 5 ok, 6 failed, 8 partly lost
    int32_t started[MTBL_MAX_TABLES][MTBL_MAX_NODES]; // ms, -1 not started
    int32_t ended[MTBL_MAX_TABLES][MTBL_MAX_NODES];   // ms, -1 none
    int32_t shown[MTBL_MAX_TABLES][MTBL_MAX_NODES];
    int32_t result[MTBL_MAX_TABLES];      // 0, 2 won, 3 failed, 4 time exceeded
    int32_t result_time[MTBL_MAX_TABLES]; // ms, -1 none
    int32_t current[MTBL_MAX_TABLES];     // current node, -1 none
    uint8_t announced[MTBL_MAX_NODES];    // table 0 only
    int32_t now;
    int32_t silent;
};

// Callbacks of a logic evaluation; each may be null.
struct mtbl_ops {
    void *user;
    int (*targets)(void *user, int table, int node, uint32_t kind, const char *name, int *satisfied);
    void (*finished)(void *user, int table, int node, int ok);
    void (*started)(void *user, int table, int node);
};

// Node kinds: the value at entry offset 0. The values double as type bits
// against which targets are matched.
enum : uint32_t {
    MTBL_TIMER = 0,
    MTBL_DESTROY = 1,
    MTBL_DESTROY2 = 2,
    MTBL_PROTECT = 4,
    MTBL_VISIT = 8,
    MTBL_START = 16,
    MTBL_FINISH = 32,
    MTBL_REACH = 256,
    MTBL_ORDER = 512,
    MTBL_HOLD = 1024,
    MTBL_TIMER2 = 2048,
    MTBL_INSTANT = 4096,
    MTBL_LEAVE = 8192,
    MTBL_STAR_WIN = 0x10000,
    MTBL_STAR_LOSE = 0x20000,
    MTBL_TOGGLE = 0x40000,
    MTBL_FORCE_FAIL = 0x80000,
    MTBL_FORCE_OK = 0x100000,
    MTBL_RESET = 0x200000,
    MTBL_REARM = 0x400000,
};

// Node states.
enum {
    MTBL_INACTIVE = 0,
    MTBL_ACTIVE = 3,
    MTBL_SUCCEEDED = 5,
    MTBL_FAILED = 6,
    MTBL_PARTLY_LOST = 8,
};

enum {
    MTBL_HEAD_SIZE = 30,   // payload bytes before the first entry
    MTBL_ENTRY_SIZE = 151, // bytes of one entry
    MTBL_MIN_PAYLOAD = MTBL_HEAD_SIZE + MTBL_ENTRY_SIZE,
};

// Decodes one MTBL chunk given with its 8-byte head (tag and length); length
// counts the head. out is zeroed first. 0, or -1 when the tag is not "MTBL" or
// the payload is shorter than one entry (out then stays all zero).
int mtbl_decode(const void *chunk, size_t length, mtbl_table *out);

// Zeroes the whole logic and decodes every MTBL chunk of the mission's BWD
// data in file order; a table numbered 0..63 is stored under its number (a
// later chunk replaces an earlier one), others are dropped. Every table below
// logic->count then starts with current node 0, node 0 started at 0 ms and
// the other nodes not started, no end times, no result time and the nodes'
// initial visibility. 0 (also when no MTBL chunk was found), or -1 when the
// data holds no chunk at all or the chunk list cannot be allocated.
int mtbl_logic_init(mtbl_logic *logic, const void *bwd_data, size_t size);

// One evaluation of every node of every table at now (ms since the mission's
// start), then each table's result and current node. ops and each of its
// callbacks may be null.
void mtbl_logic_step(mtbl_logic *logic, int32_t now, const mtbl_ops *ops);

// The name of a kind value for log lines ("timer", "destroy", ...), "?" for
// any other value.
const char *mtbl_kind_name(uint32_t kind);

// 1 when a name from the logic data means "none": empty, or "NULL".
int mtbl_name_none(const char *name);
