// ai -- table-driven AI of computer-controlled units: the AIT rule tables, the per-unit AI record and its set-up.
#include "ai.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "le.h"
#include "prj.h"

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
    DEFAULT_ENGAGE_RANGE = 15000,
};

// ---------------------------------------------------------------------------
// AIT records

int ai_decode(const uint8_t *payload, size_t size, ai_table *out)
{
    if (!out) {
        return -1;
    }
    std::memset(out, 0, sizeof *out);
    if (!payload || size < 2) {
        return -1;
    }
    int n = le_u16(payload);
    int used = n < AI_MAX_SITUATIONS ? n : AI_MAX_SITUATIONS;
    size_t rows_at = 2 + 4 * static_cast<size_t>(used);
    if (size < rows_at) {
        return -1;
    }
    // Row ranges follow each other in situation order and are cut at the 48
    // rows, so no range reaches past them.
    int total = 0;
    for (int k = 0; k < used; k++) {
        const uint8_t *s = payload + 2 + 4 * k;
        int rows = le_i16(s + 2);
        if (rows < 0) {
            rows = 0;
        }
        if (rows > AI_MAX_ROWS - total) {
            rows = AI_MAX_ROWS - total;
        }
        out->sit_code[k] = le_i16(s);
        out->sit_rows[k] = static_cast<int16_t>(rows);
        out->sit_first[k] = static_cast<int16_t>(total);
        total += rows;
    }
    if (size < rows_at + AI_ROW_SIZE * static_cast<size_t>(total)) {
        std::memset(out, 0, sizeof *out);
        return -1;
    }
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

int ai_load(ai_table *tables, prj_archive *archive)
{
    if (!tables) {
        return -1;
    }
    int result = 0;
    for (int i = 0; i < AI_TABLE_COUNT; i++) {
        std::memset(&tables[i], 0, sizeof tables[i]);
        prj_record rec;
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
            std::snprintf(tables[i].name, sizeof tables[i].name, "%s", AI_NAMES[i]);
        }
        prj_record_free(&rec);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Unit set-up

void ai_init(ai_mech *ai, int role)
{
    std::memset(ai, 0, sizeof *ai);
    ai->tables[0] = 0;
    ai->tables[1] = role;
    ai->tables[2] = -1;
    ai->seed = static_cast<uint32_t>(role) ^ 0x1234567u;
    ai->dodge_dir = 1.0f;
    ai->sweep_dir = 1;
    ai->man = -1;
    ai->next_man = -1;
    ai->man_slot = -1;
    ai->mech_rules = 1;
    ai->posted_enemy = -2;
    ai->nearest_enemy = -1;
    ai->target_unit = -2;
}

int ai_vkr_profile(ai_mech *ai, int profile, int *a, int *b, int *c)
{
    int p = profile - VKR_PROFILE_FIRST;
    if (p < 0 || p > 3) {
        return 0;
    }
    ai->man_table = VKR_MAN[p];
    ai->man_rows = VKR_ROWS;
    ai->man_first = VKR_FIRST;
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
        ai->man_table = CLASS_MAN;
        ai->man_rows = 1;
        ai->man_first = 0;
    }
}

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
    int kept = n < 2 ? 0 : (n - 2) / 2 + 1;
    for (int i = 0; i < kept; i++) {
        ai->waypoints[i][0] = ai->waypoints[2 * i + 1][0];
        ai->waypoints[i][1] = ai->waypoints[2 * i + 1][1];
    }
    ai->waypoint_count = kept;
    ai->waypoint_index /= 2;
}

void ai_seed_all(ai_mech *ais, int count, const char *value)
{
    if (!ais || !value) {
        return;
    }
    // 64-bit parsing, so that the same text gives the same seed on every
    // system (unsigned long is 32 bits on Windows).
    uint32_t v = static_cast<uint32_t>(std::strtoull(value, nullptr, 0));
    uint32_t mix = v * 0x9E3779B1u;
    for (int k = 0; k < count; k++) {
        ais[k].seed ^= mix;
    }
}

const char *ai_state_name(int state)
{
    static const char *const names[13] = {
        "idle", "avoid", "target", "attack", "flee", "follow", "recon",
        "patrol", "godirect", "?", "rest", "shutdown", "dead",
    };
    return (state >= 0 && state <= 12) ? names[state] : "?";
}
