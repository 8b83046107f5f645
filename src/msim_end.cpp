// msim_end -- the mission's end: outcome text, ending at once, the player's restart, the results and career files.
#include "msim_end.h"

#include <cstring>

#include "le.h"
#include "mtbl.h"
#include "wincompat.h"

// ---------------------------------------------------------------------------
// Ending

const char *msim_outcome_text(const msim_state *s)
{
    switch (s->outcome) {
    case MSIM_SUCCESS:
        return "Mission successful";
    case MSIM_FAILURE:
        return "Mission failed";
    case MSIM_TIME_EXCEEDED:
        return "Mission time exceeded";
    default:
        return nullptr;
    }
}

void msim_end_now(msim_state *s)
{
    // The guard keeps what the first ending recorded: a second call, or a call while an ending
    // already runs, leaves end_player_dead alone and only sets over and over_at again.
    if (s->ending == 0) {
        s->ending = 1;
        s->end_player_dead = s->player_unit.dead;
    }
    s->over = 1;
    s->over_at = s->now;
}

int msim_player_restart(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    if (!p->shutdown || p->dead || (p->shutdown_pending && !p->override)) {
        return 0;
    }
    p->shutdown = 0;
    // Drawn only after the refusals above, so a refused restart leaves the random sequence, and
    // with it a replay, unchanged.
    int v = sim_rand(&s->rng);
    // Single precision: ticks x 1000 / 182 + now.
    float ticks = static_cast<float>((v % 364) + 1092);
    // The remainder 0..363 gives 1092..1455 ticks: 1092 x 1000 / 182 is 6000 ms, 1455 gives about
    // 7995 ms.
    s->startup_end = ticks * 1000.0f / 182.0f + static_cast<float>(s->now);
    return 1;
}

// ---------------------------------------------------------------------------
// Results file

// Whole seconds of a time in ms, low 24 bits; -1 for a negative time.
static int32_t seconds24(int32_t ms)
{
    // The sign is tested before dividing because -500 / 1000 would truncate to 0, a valid time.
    // 1999 ms gives 1. The largest int32_t gives 2147483, so a real time never reaches 0xffffff.
    return ms < 0 ? -1 : (ms / 1000) & 0xffffff;
}

void msim_results_build(const msim_state *s, msim_results *out)
{
    // The rows rely on this clearing: count starts at 0 and text shorter than its field is already
    // padded.
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->magic, "KZ7M", 4);
    const mtbl_logic *l = &s->logic;
    out->end_time = 0xffffff;
    out->end_flag = 0xff;
    if (l->count >= 1 && l->result[0] != 0 && l->result_time[0] >= 0) {
        out->end_time = static_cast<uint32_t>(seconds24(l->result_time[0]));
        out->end_flag = 0;
    }
    // Set before the early return, so a mission without logic tables still reports its outcome,
    // with no rows.
    out->outcome = s->outcome;
    if (l->count < 1) {
        return;
    }
    const mtbl_table *table = &l->tables[0];
    int n = table->count < 0 ? 0 : (table->count > MTBL_MAX_NODES ? MTBL_MAX_NODES : table->count);
    // Rows are packed: if only nodes 0 and 2 are shown, they become rows 0 and 1. Shown nodes
    // beyond the 48th are dropped.
    for (int k = 0; k < n && out->count < MSIM_RESULT_ROWS; k++) {
        if (!l->shown[0][k]) {
            continue;
        }
        const mtbl_node *node = &table->nodes[k];
        msim_objective_row *row = &out->rows[out->count++];
        row->status = l->state[0][k] == MTBL_SUCCEEDED ? 1 : 0;
        row->type = node->objective_type;
        row->started = seconds24(l->started[0][k]);
        row->ended = seconds24(l->ended[0][k]);
        row->marked = node->required == 'M' ? 1 : 0;
        // At most 32 characters; a shorter text is followed by zeros.
        for (int i = 0; i < MSIM_RESULT_TEXT && node->text[i] != '\0'; i++) {
            row->text[i] = node->text[i];
        }
    }
}

void msim_results_encode(const msim_results *r, uint8_t out[MSIM_RESULTS_SIZE])
{
    // Bytes that no field covers, such as 8 to 11 and the gaps after the one-byte row fields, stay
    // zero.
    std::memset(out, 0, MSIM_RESULTS_SIZE);
    std::memcpy(out, r->magic, 4);
    le_put_u32(out + 4, static_cast<uint32_t>(r->count));
    // The flag takes the top byte: 90 s is stored as 0x0000005A, no result as 0xFFFFFFFF.
    le_put_u32(out + 12, (r->end_time & 0xffffffu) | (static_cast<uint32_t>(r->end_flag) << 24));
    le_put_u32(out + 16, static_cast<uint32_t>(r->outcome));
    int n = r->count < 0 ? 0 : (r->count > MSIM_RESULT_ROWS ? MSIM_RESULT_ROWS : r->count);
    for (int i = 0; i < n; i++) {
        const msim_objective_row *row = &r->rows[i];
        // Row 0 starts at byte 20, row 1 at 72; row 47 starts at 2464 and ends exactly at 2516.
        uint8_t *p = out + MSIM_RESULTS_HEAD + MSIM_RESULT_ROW_SIZE * i;
        p[0] = row->status;
        le_put_u32(p + 4, static_cast<uint32_t>(row->type));
        le_put_u32(p + 8, static_cast<uint32_t>(row->started));
        le_put_u32(p + 12, static_cast<uint32_t>(row->ended));
        p[16] = row->marked;
        std::memcpy(p + 20, row->text, MSIM_RESULT_TEXT);
    }
}

int msim_write_results(const msim_state *s, const char *path)
{
    msim_results r;
    uint8_t bytes[MSIM_RESULTS_SIZE];
    msim_results_build(s, &r);
    msim_results_encode(&r, bytes);
    return kz7_write_file(path, bytes, sizeof bytes);
}

// ---------------------------------------------------------------------------
// Career file

static uint8_t pilot_status(const msim_state *s)
{
    const combat_unit *p = &s->player_unit;
    // Tested before dead, so a pilot who ejected gets 2 even when the unit is destroyed.
    if (p->ejected == 1) {
        return 2;
    }
    if (p->ejected == 2 || p->dead) {
        return 4;
    }
    return 1;
}

int msim_write_career(const msim_state *s, const char *path)
{
    uint8_t bytes[MSIM_CAREER_SIZE];
    std::memcpy(bytes, s->career.bytes, sizeof bytes);
    // Must follow the copy, which would otherwise overwrite the status byte.
    bytes[MSIM_CAREER_STATUS] = pilot_status(s);
    return kz7_write_file(path, bytes, sizeof bytes);
}
