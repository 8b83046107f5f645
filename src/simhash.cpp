// simhash -- the 64-bit FNV-1a hash of the simulation state that two runs of one mission must agree on.
#include "simhash.h"

#include "ai.h"
#include "fx.h"
#include "mech3d.h"
#include "msim.h"

#include <cstddef>
#include <cstdio>

// Folds the simulation state byte by byte into one running 64-bit value, each byte XORed in before
// the multiply, which wraps at 64 bits. Tables list the fields of each record; hash_record walks a
// record through its table, and hash_sim visits the records in a fixed order, carrying the value
// and an optional callback in a hash_run. The order of table entries and calls is part of the
// result, so moving either changes every hash. Hashing checks no table itself: simhash_layouts_ok
// is the separate test that the tables still match the structs.
uint64_t simhash_fnv1a(uint64_t h, const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++) {
        // The value passed in is the start, so hashing two ranges in turn gives the same result as
        // hashing them joined; n of 0 returns h unchanged. Bytes are taken as they lie in memory,
        // so 0.0f and -0.0f hash differently although they compare equal.
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// A record as the hash walks it: its fields in memory order. The bytes between
// them are the compiler's padding, never hashed, so the hash does not depend on
// what happens to lie there (simhash_layouts_ok checks every layout).
struct hash_layout;
// With sub null the field's bytes are hashed as one run and count is unused; otherwise the field
// is an array whose elements are walked one by one. off counts from the start of the record, or of
// the element for a nested layout.
struct hash_field {
    const char *name;
    size_t off, size, align;
    const hash_layout *sub; // each of count elements through this layout
    size_t count;
};
// For a nested layout, size is also the stride from one array element to the next, so it must
// include the tail padding.
struct hash_layout {
    const char *name;
    size_t size, align; // bytes covered (a prefix for the AI record) and alignment
    const hash_field *fields;
    size_t n;
};

// An array member goes in whole: sizeof covers all its elements, while alignof gives the alignment
// of one element, which is what placed it. A member whose type has padding inside needs HS, since
// HF would hash that padding too.
#define HF(T, m) {#m, offsetof(T, m), sizeof(T::m), alignof(decltype(T::m)), nullptr, 0}
// L must be a layout object already defined above, since its address is stored; n is the element
// count, which layout_check compares with the member's real size.
#define HS(T, m, L, n) {#m, offsetof(T, m), sizeof(T::m), alignof(decltype(T::m)), &L, n}
// Covers the whole struct, tail padding included. fields must be the array itself, not a pointer
// to it, or the entry count would come out wrong.
#define HL(T, name, fields) {name, sizeof(T), alignof(T), fields, sizeof(fields) / sizeof(fields[0])}

// Entries must stand in the struct's declaration order, because layout_check expects each one to
// begin where the previous ended, plus alignment. A member added to the struct needs its entry at
// the same place here; this holds for each field table below.
static const hash_field k_hf_weapon[] = {
    HF(combat_weapon, kind),        HF(combat_weapon, location),     HF(combat_weapon, state),
    HF(combat_weapon, shots),       HF(combat_weapon, queue_count),  HF(combat_weapon, ammo),
    HF(combat_weapon, burst_start), HF(combat_weapon, code),         HF(combat_weapon, timer),
    HF(combat_weapon, timer_prev),  HF(combat_weapon, queue),        HF(combat_weapon, bin_first),
    HF(combat_weapon, bin_count),   HF(combat_weapon, bin_cur),      HF(combat_weapon, ams_releases),
    HF(combat_weapon, target),
};
static const hash_layout k_hl_weapon = HL(combat_weapon, "combat_weapon", k_hf_weapon);

static const hash_field k_hf_bin[] = {HF(combat_bin, code), HF(combat_bin, weapon), HF(combat_bin, rounds)};
static const hash_layout k_hl_bin = HL(combat_bin, "combat_bin", k_hf_bin);

// weapons and bins go through their own layouts so that padding inside an element stays out. Their
// full COMBAT_MAX_ lengths are hashed whatever weapon_count and bin_count say, so entries past the
// count must agree between runs as well.
static const hash_field k_hf_unit[] = {
    HF(combat_unit, name),
    HF(combat_unit, armor_front),
    HF(combat_unit, armor_rear),
    HF(combat_unit, structure),
    HF(combat_unit, armor_front_max),
    HF(combat_unit, armor_rear_max),
    HF(combat_unit, armor_mult),
    HS(combat_unit, weapons, k_hl_weapon, COMBAT_MAX_WEAPONS),
    HF(combat_unit, weapon_count),
    HF(combat_unit, heat),
    HF(combat_unit, heat_sink),
    HF(combat_unit, shutdown),
    HF(combat_unit, dead),
    HF(combat_unit, damage_taken),
    HF(combat_unit, heat_death),
    HF(combat_unit, heat_warn_event),
    HF(combat_unit, heat_warn),
    HF(combat_unit, heat_warn_timer),
    HF(combat_unit, heat_prev),
    HF(combat_unit, tick_step),
    HF(combat_unit, heat_net),
    HF(combat_unit, shutdown_event),
    HF(combat_unit, restart_event),
    HF(combat_unit, is_player),
    HF(combat_unit, trigger_mask),
    HF(combat_unit, trigger_prev),
    HF(combat_unit, trigger_new),
    HF(combat_unit, shutdown_pending),
    HF(combat_unit, shutdown_warned),
    HF(combat_unit, shutdown_warn_event),
    HF(combat_unit, override),
    HF(combat_unit, unlimited_ammo),
    HF(combat_unit, invulnerable),
    HF(combat_unit, heat_off),
    HF(combat_unit, collision_off),
    HF(combat_unit, shutdown_timer),
    HF(combat_unit, seed),
    HF(combat_unit, ammo_blown),
    HF(combat_unit, ammo_blown_loc),
    HF(combat_unit, breached),
    HF(combat_unit, breach_alert),
    HF(combat_unit, crit_alert),
    HF(combat_unit, crit_report),
    HF(combat_unit, crit_report_count),
    HF(combat_unit, arm_hits),
    HF(combat_unit, sensor_hits),
    HF(combat_unit, heat_external),
    HF(combat_unit, heat_limit),
    HF(combat_unit, ai_weapon),
    HF(combat_unit, ai_fire),
    HF(combat_unit, ai_held),
    HF(combat_unit, target),
    HF(combat_unit, hit_weight),
    HF(combat_unit, crit_slots),
    HF(combat_unit, slot_count),
    HS(combat_unit, bins, k_hl_bin, COMBAT_MAX_BINS),
    HF(combat_unit, bin_count),
    HF(combat_unit, loc_destroyed),
    HF(combat_unit, leg_lost),
    HF(combat_unit, move_factor),
    HF(combat_unit, gyro_lost),
    HF(combat_unit, tons),
    HF(combat_unit, rating),
    HF(combat_unit, jets),
    HF(combat_unit, jet_thrust),
    HF(combat_unit, jet_fuel),
    HF(combat_unit, jet_regen),
    HF(combat_unit, jet_y),
    HF(combat_unit, jet_vy),
    HF(combat_unit, ground_y),
    HF(combat_unit, land_vy),
    HF(combat_unit, collided),
    HF(combat_unit, jets_forward),
    HF(combat_unit, jets_burning),
    HF(combat_unit, hold_fire),
    HF(combat_unit, ejected),
    HF(combat_unit, ai_heat_all),
    HF(combat_unit, drix_tagged),
    HF(combat_unit, intact),
};
static const hash_layout k_hl_unit = HL(combat_unit, "combat_unit", k_hf_unit);

static const hash_field k_hf_nav[] = {
    HF(msim_nav, name), HF(msim_nav, text),   HF(msim_nav, grouped), HF(msim_nav, own_group),
    HF(msim_nav, x),    HF(msim_nav, y),      HF(msim_nav, z),       HF(msim_nav, radius),
    HF(msim_nav, kinds), HF(msim_nav, reached),
};
static const hash_layout k_hl_nav = HL(msim_nav, "msim_nav", k_hf_nav);

static const hash_field k_hf_debris[] = {
    HF(msim_debris, kind), HF(msim_debris, unit), HF(msim_debris, part),    HF(msim_debris, pos),
    HF(msim_debris, vel),  HF(msim_debris, rot),  HF(msim_debris, spin),    HF(msim_debris, expires),
    HF(msim_debris, moving),
};
static const hash_layout k_hl_debris = HL(msim_debris, "msim_debris", k_hf_debris);

static const hash_field k_hf_area[] = {
    HF(msim_area, type), HF(msim_area, pos),  HF(msim_area, radius), HF(msim_area, ends),
    HF(msim_area, unit), HF(msim_area, starts),
};
static const hash_layout k_hl_area = HL(msim_area, "msim_area", k_hf_area);

static const hash_field k_hf_shot[] = {
    HF(msim_shot, pos),         HF(msim_shot, vel),       HF(msim_shot, acc),      HF(msim_shot, life),
    HF(msim_shot, kind),        HF(msim_shot, owner),     HF(msim_shot, homing),   HF(msim_shot, age),
    HF(msim_shot, proximity),   HF(msim_shot, seq),       HF(msim_shot, aim_eye),  HF(msim_shot, aim_dir),
    HF(msim_shot, burst_start), HF(msim_shot, ams_range), HF(msim_shot, cpa),      HF(msim_shot, cpa_at),
    HF(msim_shot, slot),
};
// The shot's own 116 bytes: its runtime light flag after them is not hashed.
static const hash_layout k_hl_shot = {"msim_shot", offsetof(msim_shot, light), alignof(msim_shot), k_hf_shot,
                                      sizeof(k_hf_shot) / sizeof(k_hf_shot[0])};

// Reached from hash_extra for active slots; what an ended effect leaves behind in its slot does
// not enter the hash.
static const hash_field k_hf_fx[] = {
    HF(fx_instance, type),  HF(fx_instance, active),   HF(fx_instance, variant), HF(fx_instance, pos),
    HF(fx_instance, start), HF(fx_instance, end),      HF(fx_instance, oriented), HF(fx_instance, orient),
    HF(fx_instance, unit),
};
static const hash_layout k_hl_fx = HL(fx_instance, "fx_instance", k_hf_fx);

// The AI record's plain values: everything before its table pointer.
static const hash_field k_hf_ai[] = {
    HF(ai_mech, state),          HF(ai_mech, prev_state),     HF(ai_mech, attack),
    HF(ai_mech, locked),         HF(ai_mech, tables),         HF(ai_mech, throttle),
    HF(ai_mech, turn),           HF(ai_mech, sweep),          HF(ai_mech, sweep_dir),
    HF(ai_mech, sweep_timer),    HF(ai_mech, fire),           HF(ai_mech, posted),
    HF(ai_mech, noted_kind),     HF(ai_mech, react),          HF(ai_mech, dodge_dir),
    HF(ai_mech, dodge_timer),    HF(ai_mech, man),            HF(ai_mech, last_man),
    HF(ai_mech, next_man),       HF(ai_mech, man_elapsed),    HF(ai_mech, man_duration),
    HF(ai_mech, man_slot),       HF(ai_mech, man_point),      HF(ai_mech, man_timer),
    HF(ai_mech, man_moving),     HF(ai_mech, jets),           HF(ai_mech, jet_hold),
    HF(ai_mech, jet_stop),       HF(ai_mech, man_phase),      HF(ai_mech, jump_turn),
    HF(ai_mech, brake_latch),    HF(ai_mech, man_height),     HF(ai_mech, last_dist),
    HF(ai_mech, torso_yaw),      HF(ai_mech, torso_pitch),    HF(ai_mech, aim_yaw),
    HF(ai_mech, aim_pitch),      HF(ai_mech, man_collide),    HF(ai_mech, dodge_side),
    HF(ai_mech, dodge_forward),  HF(ai_mech, speed),          HF(ai_mech, drive_throttle),
    HF(ai_mech, drive_speed),    HF(ai_mech, turn_rate),      HF(ai_mech, fast_gait),
    HF(ai_mech, targets_player), HF(ai_mech, lock_bits),      HF(ai_mech, lock_timer),
    HF(ai_mech, target_unit),    HF(ai_mech, c7_fired),       HF(ai_mech, home_set),
    HF(ai_mech, home),           HF(ai_mech, waypoint_mode),  HF(ai_mech, rule_fired),
    HF(ai_mech, posted_enemy),   HF(ai_mech, nearest_enemy),  HF(ai_mech, jump_chain),
    HF(ai_mech, fleeing),        HF(ai_mech, side_bits),      HF(ai_mech, reached),
    HF(ai_mech, task),           HF(ai_mech, changed),        HF(ai_mech, from_state),
    HF(ai_mech, waypoints),      HF(ai_mech, waypoint_count), HF(ai_mech, waypoint_index),
    HF(ai_mech, man_jets),       HF(ai_mech, seed),
};
// The size stops at man_table because an address may differ between two runs that agree. The
// alignment is still that of the whole struct, so the check rounds the last listed field up to it:
// if seed ended at byte 500 and the alignment were 8, man_table would have to stand at 504.
static const hash_layout k_hl_ai = {"ai_mech", offsetof(ai_mech, man_table), alignof(ai_mech), k_hf_ai,
                                    sizeof(k_hf_ai) / sizeof(k_hf_ai[0])};

// Rounds v up to the next multiple of a: for 5 and 4, (5 + 3) / 4 * 4 = 8, while 8 stays 8. An
// alignment of 0 leaves v as it is and avoids the division.
static size_t align_up(size_t v, size_t a)
{
    return a ? (v + a - 1) / a * a : v;
}

// Walks the table with end as the first byte not yet accounted for, and stops at the first
// mismatch with its message in why. Returns 1 when the fields, with the gaps alignment requires,
// fill the record exactly.
static int layout_check(const hash_layout *L, char *why, size_t len)
{
    size_t end = 0;
    for (size_t i = 0; i < L->n; i++) {
        const hash_field &f = L->fields[i];
        // The field must begin at the first properly aligned byte after the previous one. With end
        // at 5 and an alignment of 4 it must be at 8; at 12, four bytes belong to some unlisted
        // member. A wrong order in the table fails here too.
        if (f.off != align_up(end, f.align)) {
            snprintf(why, len, "%s: %zu bytes before %s at %zu are not padding (listed up to %zu)", L->name,
                     f.off - end, f.name, f.off, end);
            return 0;
        }
        if (f.sub) {
            // Catches an array length or element type that changed in the struct but not in the
            // table; otherwise hash_record would stop short or read past the member.
            if (f.sub->size * f.count != f.size) {
                snprintf(why, len, "%s: %s holds %zu bytes, not %zu elements of %zu", L->name, f.name, f.size,
                         f.count, f.sub->size);
                return 0;
            }
            // The nested call has already written its message, so why is left as it is.
            if (!layout_check(f.sub, why, len)) {
                return 0;
            }
        }
        end = f.off + f.size;
    }
    // Members added at the end have no later entry to expose them, so the end is rounded up to the
    // record's alignment and compared with the size. For the AI and shot records that size is the
    // offset of the first member left out.
    if (align_up(end, L->align) != L->size) {
        snprintf(why, len, "%s: bytes %zu..%zu follow the last listed field", L->name, end, L->size);
        return 0;
    }
    return 1;
}

// Returns 1 if every table matches its struct; otherwise 0, with the first mismatch described in
// why, cut to len bytes. No simulation state is needed, so it can run before a mission exists.
int simhash_layouts_ok(char *why, size_t len)
{
    // The weapon and bin layouts are not listed because the unit's check descends into them.
    const hash_layout *all[] = {&k_hl_unit, &k_hl_nav, &k_hl_ai, &k_hl_debris, &k_hl_area, &k_hl_shot, &k_hl_fx};
    for (const hash_layout *L : all) {
        if (!layout_check(L, why, len)) {
            return 0;
        }
    }
    // On success why becomes an empty string; with len 0 there is no room even for the terminator,
    // so nothing is written.
    if (len) {
        why[0] = '\0';
    }
    return 1;
}

// Chains the fields of one record onto h, skipping the bytes between them, and calls itself for
// each element of a nested array. rec must point to at least L->size readable bytes.
static uint64_t hash_record(uint64_t h, const void *rec, const hash_layout *L)
{
    const uint8_t *base = static_cast<const uint8_t *>(rec);
    for (size_t i = 0; i < L->n; i++) {
        const hash_field &f = L->fields[i];
        if (f.sub) {
            for (size_t k = 0; k < f.count; k++) {
                h = hash_record(h, base + f.off + k * f.sub->size, f.sub);
            }
        } else {
            h = simhash_fnv1a(h, base + f.off, f.size);
        }
    }
    return h;
}

// What one pass carries along: h is the value so far, note may be null, and user is handed back to
// note untouched.
struct hash_run {
    uint64_t h;
    simhash_note note;
    void *user;
};

// Reports the running value, not a hash of the named item alone. When the notes of two runs are
// compared, the first name whose values differ therefore marks where the states part, and every
// later value normally differs too.
static void hash_note(hash_run *r, const char *name)
{
    if (r->note) {
        r->note(r->user, name, r->h);
    }
}

static void hash_bytes(hash_run *r, const char *name, const void *p, size_t n)
{
    r->h = simhash_fnv1a(r->h, p, n);
    hash_note(r, name);
}

static void hash_rec(hash_run *r, const char *name, const void *p, const hash_layout *L)
{
    r->h = hash_record(r->h, p, L);
    hash_note(r, name);
}

// Keeps a count from the state within 0..max before it bounds a loop: with max 64, -3 gives 0 and
// 70 gives 64.
static int clamp_count(int n, int max)
{
    return n < 0 ? 0 : n > max ? max : n;
}

// The simulation's own values in the order they are hashed, around the
// player's unit record.
struct hash_span {
    const char *name;
    size_t off, size;
};
// Builds the reported name from the member, so HV(now) is noted as "&(g_sim.now)". These spans are
// not covered by simhash_layouts_ok: a new member of msim_state is hashed only once it is listed
// here or handled in hash_sim or hash_extra.
#define HV(m) {"&(g_sim." #m ")", offsetof(msim_state, m), sizeof(msim_state::m)}
static const hash_span k_hv_before_unit[] = {HV(now), HV(shot_ticks), HV(rng), HV(player), HV(player_facing)};
static const hash_span k_hv_after_unit[] = {
    HV(outcome),       HV(ending),        HV(over),        HV(ending_at),     HV(hits),
    HV(misses),        HV(clist_next),    HV(player_lock), HV(player_eye),    HV(reticle_actor),
    HV(reticle_bld),   HV(cam_a0),        HV(star_post),   HV(player_victim), HV(buildings_destroyed),
    HV(area_count),
};

// Hashes each listed member as one run of bytes and notes it on its own, so a difference can be
// pinned to a single value.
static void hash_spans(hash_run *r, const msim_state &s, const hash_span *spans, size_t n)
{
    const uint8_t *base = reinterpret_cast<const uint8_t *>(&s);
    for (size_t i = 0; i < n; i++) {
        hash_bytes(r, spans[i].name, base + spans[i].off, spans[i].size);
    }
}

// The live effect slots, the units' sub-centimetre position fractions and the
// moving world objects, each only where the record has them (so a record
// without them hashes as it did before they joined).
static void hash_extra(hash_run *r, const msim_state &s)
{
    if (s.fx_pool) {
        for (int k = 0; k < FX_SLOTS; k++) {
            // Active slots are hashed without a note of their own; the note for restart below
            // carries a value that already includes them.
            if (s.fx_pool->slots[k].active) {
                r->h = hash_record(r->h, &s.fx_pool->slots[k], &k_hl_fx);
            }
        }
        hash_bytes(r, "&(g_sim.fx_pool->restart)", s.fx_pool->restart, sizeof s.fx_pool->restart);
    }
    int units = s.units ? clamp_count(s.unit_count, 1 << 20) : 0;
    // Two floats per unit in one run, so 3 units add 24 bytes. The unit count is 0 when there are
    // no units, which skips the span and its note.
    if (s.pos_frac && units > 0) {
        hash_bytes(r, "g_sim.pos_frac", s.pos_frac, sizeof(float) * 2 * static_cast<size_t>(units));
    }
    if (s.world_parts && s.world_parts->parts) {
        for (int k = 0; k < s.world_parts->part_count; k++) {
            const mech3d_part &p = s.world_parts->parts[k];
            // Parts not driven along a path are left out. The fields are picked one by one, so the
            // rest of the part record does not affect the hash.
            if (p.path_driven) {
                r->h = simhash_fnv1a(r->h, p.pos, sizeof p.pos);
                r->h = simhash_fnv1a(r->h, &p.yaw, sizeof p.yaw);
                r->h = simhash_fnv1a(r->h, &p.hidden, sizeof p.hidden);
            }
        }
        hash_note(r, "g_sim.world_parts");
    }
}

// The simulation's own values, then each unit's.
static void hash_sim(hash_run *r, const msim_state &s)
{
    hash_spans(r, s, k_hv_before_unit, sizeof k_hv_before_unit / sizeof k_hv_before_unit[0]);
    hash_rec(r, "&(g_sim.player_unit)", &s.player_unit, &k_hl_unit);
    hash_spans(r, s, k_hv_after_unit, sizeof k_hv_after_unit / sizeof k_hv_after_unit[0]);
    // Navs, shots, debris and areas follow one pattern: clamp the count to the array's limit,
    // chain the records silently, then give one note for the group. The note comes even for an
    // empty group, so the sequence of names stays the same.
    int navs = clamp_count(s.nav_count, MSIM_MAX_NAVS);
    for (int k = 0; k < navs; k++) {
        r->h = hash_record(r->h, &s.navs[k], &k_hl_nav);
    }
    hash_note(r, "g_sim.navs");
    // A missing array counts as empty, whatever its count says; the same guard is used for debris,
    // areas, units and buildings.
    int shots = s.shots ? clamp_count(s.shot_count, MSIM_MAX_SHOTS) : 0;
    for (int k = 0; k < shots; k++) {
        r->h = hash_record(r->h, &s.shots[k], &k_hl_shot);
    }
    hash_note(r, "g_sim.shots");
    int debris = s.debris ? clamp_count(s.debris_count, MSIM_MAX_DEBRIS) : 0;
    for (int k = 0; k < debris; k++) {
        r->h = hash_record(r->h, &s.debris[k], &k_hl_debris);
    }
    hash_note(r, "g_sim.debris");
    int areas = s.area ? clamp_count(s.area_count, MSIM_MAX_AREAS) : 0;
    for (int k = 0; k < areas; k++) {
        r->h = hash_record(r->h, &s.area[k], &k_hl_area);
    }
    hash_note(r, "g_sim.area");
    hash_bytes(r, "&(g_sim.logic.state)", s.logic.state, sizeof s.logic.state);
    hash_bytes(r, "&(g_sim.logic.started)", s.logic.started, sizeof s.logic.started);
    hash_bytes(r, "&(g_sim.logic.ended)", s.logic.ended, sizeof s.logic.ended);
    hash_bytes(r, "&(g_sim.logic.result)", s.logic.result, sizeof s.logic.result);
    hash_bytes(r, "&(g_sim.logic.current)", s.logic.current, sizeof s.logic.current);
    hash_bytes(r, "&(g_sim.logic.announced)", s.logic.announced, sizeof s.logic.announced);
    // The arrays beside units (mechs, ai_mechs, col_repr) are read with the same index k, so each
    // one present must have at least as many entries as there are units.
    int units = s.units ? clamp_count(s.unit_count, 1 << 20) : 0;
    for (int k = 0; k < units; k++) {
        hash_rec(r, "&g_sim.units[k]", &s.units[k], &k_hl_unit);
        if (s.mechs) {
            const mech3d_repr *m = &s.mechs[k].repr;
            hash_bytes(r, "&(m->origin)", m->origin, 12);
            hash_bytes(r, "&(m->heading)", &m->heading, 4);
            hash_bytes(r, "&(m->twist)", &m->twist, 4);
            hash_bytes(r, "&(m->tilt)", &m->tilt, 4);
            hash_bytes(r, "&(m->pose_t)", &m->pose_t, 4);
        }
        if (s.ai_mechs) {
            const ai_mech *am = &s.ai_mechs[k];
            hash_rec(r, "am", am, &k_hl_ai);
            // These four values are not part of the AI layout, which ends before man_table, so
            // they are added singly; the pointer itself stays out.
            hash_bytes(r, "&(am->man_rows)", &am->man_rows, 4);
            hash_bytes(r, "&(am->man_first)", &am->man_first, 4);
            hash_bytes(r, "&(am->mech_rules)", &am->mech_rules, 4);
            hash_bytes(r, "&(am->engage_range)", &am->engage_range, 4);
        }
        if (s.col_repr) {
            hash_bytes(r, "&(g_sim.col_repr[k])", &s.col_repr[k], 1);
        }
    }
    int blds = s.bld ? clamp_count(s.building_count, 1 << 20) : 0;
    for (int k = 0; k < blds; k++) {
        hash_bytes(r, "&(g_sim.bld[k].hp)", &s.bld[k].hp, 4);
        hash_bytes(r, "&(g_sim.bld[k].intact)", &s.bld[k].intact, 4);
        hash_bytes(r, "&(g_sim.bld[k].destroyed)", &s.bld[k].destroyed, 4);
    }
    // Comes last so that a state without these parts keeps the value reached so far.
    hash_extra(r, s);
}

// Hashes the state onto h and returns the result; passing an earlier result as h chains several
// states into one value. s must not be null. The callback sees the values but cannot alter them,
// so the result is the same with or without one.
uint64_t simhash_state(const msim_state *s, uint64_t h, simhash_note note, void *user)
{
    hash_run r = {h, note, user};
    hash_sim(&r, *s);
    return r.h;
}
