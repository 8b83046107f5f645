// msim -- the state record and the step in its order; career counters, hooks, ending, result files.
#include "msim_internal.h"

#include <cstdio>
#include <cstring>

#include "ai.h"
#include "fx.h"
#include "le.h"
#include "mech3d.h"
#include "wincompat.h"

msim_state g_sim;

// ---------------------------------------------------------------------------
// Career counters

void msim_career_add(msim_career *career, int off, int n)
{
    if (!career || off < 0 || off + 1 >= MSIM_CAREER_SIZE) {
        return;
    }
    unsigned v = (unsigned)career->bytes[off] | ((unsigned)career->bytes[off + 1] << 8);
    v = (v + (unsigned)n) & 0xffffu;
    career->bytes[off] = (uint8_t)(v & 0xff);
    career->bytes[off + 1] = (uint8_t)(v >> 8);
}

int msim_career_get(const msim_career *career, int off)
{
    if (!career || off < 0 || off + 1 >= MSIM_CAREER_SIZE) {
        return 0;
    }
    return (int)career->bytes[off] | ((int)career->bytes[off + 1] << 8);
}

// Side category of unit k for the career counters: 2 friendly, 1 neutral, 0 hostile.
int career_side(const world3d_actor *a)
{
    return a->friendly ? 2 : (a->alliance == 2 ? 1 : 0);
}

// Counts the death of unit k (a valid index with a combat record) once: a
// kill by its class (gp_value 1 mechs at 30, others at 74) and side when its
// flags make it count, a loss at 52 (54 ejected) for the player's group.
void career_count_death(msim_state *s, int k)
{
    if (s->unit_msg_flags && (s->unit_msg_flags[k] & UNIT_MSG_COUNTED)) {
        return;
    }
    const world3d_actor *a = &s->mechs[k];
    if (a->unit_flags & (0x400 | 0x1000)) {
        msim_career_add(&s->career, (a->gp_value == 1 ? 30 : 74) + 2 * career_side(a), 1);
    }
    if (a->table == 0) {
        msim_career_add(&s->career, s->units[k].ejected == 1 ? 54 : 52, 1);
    }
    if (s->unit_msg_flags) {
        s->unit_msg_flags[k] |= UNIT_MSG_COUNTED;
    }
}

// ---------------------------------------------------------------------------
// Hook calls

void msim_hook_shot(msim_state *s, int kind, int owner, int first, float x, float z)
{
    if (s->hooks.on_shot) {
        s->hooks.on_shot(s->hooks.user, kind, owner, first, x, z);
    }
}

void msim_hook_effect(msim_state *s, int type, const float *pos)
{
    if (s->hooks.on_effect) {
        s->hooks.on_effect(s->hooks.user, type, pos);
    }
}

void msim_hook_sound(msim_state *s, int id, const float *pos)
{
    if (s->hooks.on_sound) {
        s->hooks.on_sound(s->hooks.user, id, pos);
    }
}

void msim_hook_radio(msim_state *s, const char *clip)
{
    if (s->hooks.on_radio) {
        s->hooks.on_radio(s->hooks.user, clip);
    }
}

void msim_hook_radio_msg(msim_state *s, const char *clip, const char *text)
{
    if (s->hooks.on_radio_msg) {
        s->hooks.on_radio_msg(s->hooks.user, clip, text);
    }
}

void msim_hook_player_down(msim_state *s)
{
    if (s->hooks.on_player_down) {
        s->hooks.on_player_down(s->hooks.user);
    }
}

void msim_log(msim_state *s, const char *line)
{
    if (s->hooks.sim_log) {
        s->hooks.sim_log(s->hooks.log_user, line);
    }
}

void msim_hook_cc(msim_state *s, const char *text, int32_t voice)
{
    if (s->hooks.cc_message) {
        s->hooks.cc_message(s->hooks.cc_user, text, voice);
    }
}

// ---------------------------------------------------------------------------
// Stages built here

// Boxes of standing buildings bound to moving world parts.
static void moving_building_boxes(msim_state *s)
{
    const mech3d_repr *w = s->world_parts;
    for (int b = 0; b < s->building_count && s->bld; b++) {
        msim_bld *bd = &s->bld[b];
        if (bd->hp > 0 && bd->intact >= 0 && bd->intact < w->part_count && w->parts[bd->intact].path_driven) {
            part_box(&w->parts[bd->intact], bd->box_min, bd->box_max);
        }
    }
}

// Live effects attached to a unit follow it: the player while it is not
// destroyed, unit k below the unit count; other attachments stay put.
static void fx_follow_units(msim_state *s)
{
    for (fx_instance &e : s->fx_pool->slots) {
        if (!e.active) {
            continue;
        }
        if (e.unit == -1 && !s->player_unit.dead) {
            e.pos[0] = s->player[0];
            e.pos[1] = s->player_unit.jet_y + s->player_centre_height;
            e.pos[2] = s->player[2];
        } else if (e.unit >= 0 && e.unit < s->unit_count && s->mechs && s->units) {
            const int32_t *o = s->mechs[e.unit].repr.origin;
            float centre = s->centre_height ? s->centre_height[e.unit] : 550.0f;
            e.pos[0] = (float)o[0];
            e.pos[1] = s->units[e.unit].jet_y + centre;
            e.pos[2] = (float)o[2];
        }
    }
}

// Blown-off parts: the player first, then every unit in order, whenever the
// mask of destroyed locations that throw parts off has changed.
static void blow_off_units(msim_state *s)
{
    int mask = mech3d_fly_mask(s->player_unit.loc_destroyed);
    if (mask != s->blow_off_masks[0]) {
        blow_off(s, -1, mask, s->blow_off_masks[0]);
        s->blow_off_masks[0] = mask;
    }
    if (!s->units || !s->unit_valid) {
        return;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (!s->unit_valid[k] || s->blow_off_flags[k] != 0) {
            continue;
        }
        mask = mech3d_fly_mask(s->units[k].loc_destroyed);
        if (mask != s->blow_off_masks[k + 1]) {
            blow_off(s, k, mask, s->blow_off_masks[k + 1]);
            s->blow_off_masks[k + 1] = mask;
        }
    }
}

// Node assignment catches up in whole ticks, at least one call per step, for
// every group whose living leader follows its table's current node.
static void node_assignment(msim_state *s, float dt_s)
{
    int ticks = msim_step_ticks(dt_s);
    int calls = ticks > 1 ? ticks : 1;
    int tables = s->logic.count < MTBL_MAX_TABLES ? s->logic.count : MTBL_MAX_TABLES;
    for (int g = 0; g < tables; g++) {
        int k = group_leader(s, g);
        if (k < 0 || k >= s->unit_count) {
            continue;
        }
        if (g == 0 && s->mechs && s->mechs[k].friendly) {
            continue; // the player's own lance
        }
        if (!s->unit_valid || !s->unit_valid[k] || !s->units || s->units[k].dead) {
            continue;
        }
        if (s->node_seen[k] != s->logic.current[g]) {
            continue;
        }
        for (int i = 0; i < calls; i++) {
            node_assign(s, g, k);
        }
    }
}

// ---------------------------------------------------------------------------
// Ending

static void begin_ending(msim_state *s, int dead, const char *text)
{
    s->end_player_dead = dead;
    s->end_message_at = s->now + 1450;
    s->ending_at = s->now;
    s->ending = 1;

    char line[96];
    snprintf(line, sizeof line, "%6.1fs %s", (double)s->now / 1000.0, text ? text : "");
    msim_log(s, line);

    char clip[11] = "";
    const char *radio_text = "";
    switch (s->outcome) {
    case MSIM_SUCCESS:
        copy_clip(clip, s->logic.tables[0].win_clip);
        radio_text = "Mission successful";
        break;
    case MSIM_FAILURE:
        copy_clip(clip, s->logic.tables[0].lose_clip);
        radio_text = "Mission failed";
        break;
    default:
        strcpy(clip, "CUE68");
        if (s->outcome == MSIM_TIME_EXCEEDED) {
            radio_text = "Mission time exceeded";
        }
        break;
    }
    if (s->hooks.on_radio_msg) {
        msim_hook_radio_msg(s, clip, radio_text);
    } else if (clip[0]) {
        msim_hook_radio(s, clip);
    }

    int32_t at = s->logic.result_time[0] >= 1 ? s->logic.result_time[0] : s->now;
    s->end_second = at / 1000;
}

static void ending_decision(msim_state *s)
{
    // Until the ending begins the outcome follows table 0's current result: a
    // reset node that clears it takes an earlier success back.
    int r = s->logic.result[0];
    s->outcome = r;

    combat_unit *pu = &s->player_unit;
    int d = pu->dead;
    if (s->debug_invulnerable == 0) {
        if (d && !s->down_counted) {
            msim_career_add(&s->career, 34, 1);
            msim_career_add(&s->career, pu->ejected == 1 ? 54 : 52, 1);
            s->down_counted = 1;
        }
    } else if (d) {
        pu->dead = 0;
        d = 0;
    }

    if (pu->intact && s->down_at == 0) {
        s->down_at = s->now > 0 ? s->now : 1;
    }
    if (s->down_at != 0 && s->now - s->down_at < 5000) {
        return;
    }

    if (r == 0 && d) {
        s->logic.result[0] = MSIM_FAILURE;
        s->outcome = MSIM_FAILURE;
        s->logic.result_time[0] = s->now;
        begin_ending(s, d, "Mission failed");
    } else if (r != 0 && (s->voice_busy == 0 || d)) {
        begin_ending(s, d, msim_outcome_text(s));
    }
}

static void end_wait(msim_state *s)
{
    if (s->voice_busy) {
        return;
    }
    // The prompt and the end may fall in the same quiet step when the radio
    // played through the whole wait.
    int32_t sec = s->now / 1000 - s->end_second;
    if (!s->end_prompted && sec > 3) {
        s->end_prompted = 1;
        msim_hook_cc(s, "Press any key to exit...", -5460);
    }
    if (s->end_prompted && sec > 20) {
        s->over = 1;
        s->over_at = s->now;
    }
}

// ---------------------------------------------------------------------------
// The step

void msim_step(msim_state *s, int32_t dt)
{
    if (dt <= 0) {
        return;
    }
    float dt_s = (float)dt / 1000.0f;

    // 2. rebuild of the collision world
    if (s->rebuild && s->world_parts) {
        s->rebuild = 0;
        msim_set_world(s, s->world_parts);
    }

    // 3. clock
    s->now += dt;

    // 4. effects
    if (s->fx_pool) {
        fx_update(s->fx_pool, msim_fx_tick(s->now));
        fx_follow_units(s);
    }

    // 5. moving world objects
    if (s->paths && s->world_parts) {
        int n = world3d_paths_step(s->paths, s->world_parts, msim_path_tick(s->now));
        if (n > 0) {
            s->rebuild = 1;
            s->bld_changed = 1;
        }
        moving_building_boxes(s);
        mov_refresh(s);
    }

    // 6. combat
    combat_step(s, dt_s);

    // 7. wrecks
    scatter_wrecks(s);
    wrecks(s, dt);

    // 8. blown-off parts
    if (s->blow_off_masks && s->blow_off_flags) {
        blow_off_units(s);
    }

    // 9. debris
    debris_step(s, msim_debris_ticks(dt));

    // 10. unit messages
    unit_messages(s);

    // 11. mission logic
    mtbl_ops ops = {s, cb_targets, cb_finished, cb_started};
    mtbl_logic_step(&s->logic, s->now, &ops);

    // 12. ending decision, then the end wait
    if (!s->ending) {
        ending_decision(s);
    } else if (!s->over) {
        end_wait(s);
    }

    // 13. posted enemy
    if (s->star_post) {
        if (s->ai_mechs && s->lance_order) {
            group_assign(s, 0, -1, s->star_post - 2);
        }
        s->star_post = 0;
    }

    if (s->ai_mechs) {
        // 14. node assignment
        if (s->ai_ready && s->node_seen && s->logic.count >= 1) {
            const int32_t was = roster_begin(s);
            node_assignment(s, dt_s);
            roster_end(s, was);
        }
        // 15. per-unit update
        if (s->ai_ready) {
            units_update(s, dt_s);
        }
    }

    // 16. animation and pose, then collision detail levels
    pose_units(s, dt_s);
    collision_lods(s);
}

// ---------------------------------------------------------------------------
// Mission end: the outcome text, ending at once, the player's restart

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
    s->startup_end = power_up_delay(&s->rng) + static_cast<float>(s->now);
    return 1;
}

// ---------------------------------------------------------------------------
// Results file

// Whole seconds of a time in ms, low 24 bits; -1 for a negative time.
static int32_t seconds24(int32_t ms)
{
    return ms < 0 ? -1 : (ms / 1000) & 0xffffff;
}

void msim_results_build(const msim_state *s, msim_results *out)
{
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->magic, "KZ7M", 4);
    const mtbl_logic *l = &s->logic;
    out->end_time = 0xffffff;
    out->end_flag = 0xff;
    if (l->count >= 1 && l->result[0] != 0 && l->result_time[0] >= 0) {
        out->end_time = static_cast<uint32_t>(seconds24(l->result_time[0]));
        out->end_flag = 0;
    }
    out->outcome = s->outcome;
    if (l->count < 1) {
        return;
    }
    const mtbl_table *table = &l->tables[0];
    int n = table->count < 0 ? 0 : (table->count > MTBL_MAX_NODES ? MTBL_MAX_NODES : table->count);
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
    std::memset(out, 0, MSIM_RESULTS_SIZE);
    std::memcpy(out, r->magic, 4);
    le_put_u32(out + 4, static_cast<uint32_t>(r->count));
    le_put_u32(out + 12, (r->end_time & 0xffffffu) | (static_cast<uint32_t>(r->end_flag) << 24));
    le_put_u32(out + 16, static_cast<uint32_t>(r->outcome));
    int n = r->count < 0 ? 0 : (r->count > MSIM_RESULT_ROWS ? MSIM_RESULT_ROWS : r->count);
    for (int i = 0; i < n; i++) {
        const msim_objective_row *row = &r->rows[i];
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
    bytes[MSIM_CAREER_STATUS] = pilot_status(s);
    return kz7_write_file(path, bytes, sizeof bytes);
}
