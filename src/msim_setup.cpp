// msim_setup -- mission set-up and teardown: planet, option files, units, AI, logic, nav points.
#include "msim_internal.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai.h"
#include "bwd.h"
#include "datapath.h"
#include "fx.h"
#include "le.h"
#include "mech3d.h"
#include "prj.h"
#include "sndcfg.h"
#include "wincompat.h"
#include "anim.h"

// ---------------------------------------------------------------------------
// Mission set-up and teardown: planet, option files, units, AI, logic, nav points, the player's start

// The difficulty options without a KZ7DIF.CFG: unlimited ammunition, invulnerable,
// area hits on units, collision damage, heat tracking, difficulty, two unused.
static const uint8_t DIF_DEFAULTS[8] = {0, 0, 1, 1, 1, 1, 0, 0};

// Zeroed memory for n items, or null when it runs out. Most optional per-unit blocks below may
// stay null and are tested where they are used. Items come from calloc and go back through free,
// so T must be plain data with no constructor or destructor work.
template <class T> static T *alloc_n(int n)
{
    return static_cast<T *>(calloc(static_cast<size_t>(n), sizeof(T)));
}

// The block starts at value instead of zero, for fields where zero already means something, such
// as a unit index. A failed allocation skips the loop and returns null.
template <class T> static T *alloc_filled(int n, T value)
{
    T *a = alloc_n<T>(n);
    for (int i = 0; a && i < n; i++) {
        a[i] = value;
    }
    return a;
}

// Taking the pointer by reference lets it be nulled here, so releasing the same field twice, or
// one that was never allocated, does nothing.
template <class T> static void release(T *&p)
{
    free(p);
    p = nullptr;
}

// Up to size - 1 characters of in, upper case and terminated.
static void upper_copy(char *out, size_t size, const char *in)
{
    // A null in gives an empty string. Each character is read before the same position is written,
    // so out and in may be the same buffer; msim_mech_list and setup_units rely on that.
    size_t n = 0;
    for (; in && in[n] && n + 1 < size; n++) {
        out[n] = static_cast<char>(toupper(static_cast<unsigned char>(in[n])));
    }
    out[n] = '\0';
}

// A whole record of the archive, or false (missing or damaged alike).
static bool read_named(prj_archive *a, const char *tag, const char *name, prj_record *rec)
{
    // An empty or null name fails before the archive is searched. After true the caller owns the
    // record and must give it back with prj_record_free.
    return a && name && name[0] && prj_read_named(a, tag, name, rec) == PRJ_OK;
}

// Walks the MECH table pair by pair and keeps the pairs that can be used, up to max, in table
// order. A pair "abc", "Model" gives chassis "MODEL" and loadout "ABC00STD". Both output arrays
// need room for max rows of 17 characters. Returns how many rows were filled, 0 also when the
// table cannot be read.
int msim_mech_list(prj_archive *archive, char (*chassis)[17], char (*loadout)[17], int max)
{
    prj_record rec;
    if (max <= 0 || !read_named(archive, "MTAB", "MECH", &rec)) {
        return 0;
    }
    const int bwd = prj_find_type(archive, "BWD");
    // Pairs of NUL-terminated strings: a loadout code, then a model name.
    const char *p = reinterpret_cast<const char *>(rec.data), *end = p + rec.size;
    int n = 0;
    while (p < end && n < max) {
        // Both searches are bounded by end, so a last string without its NUL never reads past the
        // record; model_end stays null then and the walk stops.
        const char *code = p, *code_end = static_cast<const char *>(memchr(code, 0, end - code));
        const char *model = code_end ? code_end + 1 : end;
        const char *model_end = model < end ? static_cast<const char *>(memchr(model, 0, end - model)) : nullptr;
        if (!model_end) {
            break;
        }
        // Moves to the next pair before the checks below, so that a rejected pair is skipped and
        // not read again.
        p = model_end + 1;
        size_t nc = code_end - code, nm = model_end - model;
        // The length limits follow from the 17-byte rows: a code of 11 characters plus "00STD" is
        // 16, plus the NUL 17, and a model name may fill 16. A model without a BWD record in the
        // archive is left out.
        if (nc == 0 || nc > 11 || nm == 0 || nm > 16 || prj_find_id(archive, bwd, model) < 0) {
            continue;
        }
        upper_copy(chassis[n], 17, model);
        char code_text[12];
        memcpy(code_text, code, nc);
        code_text[nc] = '\0';
        snprintf(loadout[n], 17, "%s00STD", code_text);
        upper_copy(loadout[n], 17, loadout[n]);
        n++;
    }
    prj_record_free(&rec);
    return n;
}

// The first usable pair of the table. On failure both strings are empty, which the later fallbacks
// test for, so msim_init can ignore the result.
int msim_default_mech(prj_archive *archive, char chassis[17], char loadout[17])
{
    char c[1][17], l[1][17];
    if (msim_mech_list(archive, c, l, 1) != 1) {
        chassis[0] = loadout[0] = '\0';
        return -1;
    }
    memcpy(chassis, c[0], 17);
    memcpy(loadout, l[0], 17);
    return 0;
}

// The chunks of a record (pointing into it): their count with *out a heap list
// the caller frees, or -1 with *out null when it is not a chunk file.
static int record_chunks(const prj_record *rec, bwd_chunk **out)
{
    *out = nullptr;
    // The first pass only counts, the second fills a list of exactly that size. A differing second
    // count is treated as damage. Callers may loop to the returned count and free the list without
    // checking it, since a count of zero or less goes with a null list.
    int n = bwd_chunks(rec->data, rec->size, nullptr, 0);
    if (n <= 0) {
        return n;
    }
    *out = alloc_n<bwd_chunk>(n);
    if (!*out || bwd_chunks(rec->data, rec->size, *out, n) != n) {
        release(*out);
        return -1;
    }
    return n;
}

// Step 2: the planet from the mission's PLNT chunks (the last one wins).
static void setup_planet(msim_state *s, const bwd_mission *m)
{
    // Each PLNT chunk that is long enough overwrites all five values, so they never mix between
    // two chunks. With none, the values msim_init has set before stay.
    for (int f = 0; f < m->nfiles; f++) {
        const bwd_file *file = &m->files[f];
        for (int c = 0; c < file->nchunks; c++) {
            const bwd_chunk &ch = file->chunks[c];
            if (strcmp(ch.tag, "PLNT") != 0 || ch.len < 56) {
                continue;
            }
            const uint8_t *d = ch.data;
            // Gravity is 16.16 fixed point: 65536 is 1.0 g and 32768 is 0.5 g.
            s->gravity = static_cast<float>(le_i32(d)) / 65536.0f;
            s->temperature = le_i32(d + 28);
            s->jet_damping = static_cast<float>(le_i32(d + 32));
            s->airless = le_u32(d + 48) == 0 ? 1 : 0;
            // The word at byte 56 ends at byte 60, so a chunk of 56 to 59 bytes does not have it
            // and gets the lights, as does a zero word.
            s->fx_lights = ch.len < 60 || le_u32(d + 56) == 0 ? 1 : 0;
        }
    }
}

// Steps 3 and 4: the difficulty file's planet values, then the planet to the rules.
static void setup_planet_options(msim_state *s, const uint8_t *dif, size_t dif_size)
{
    // Two unaligned words at bytes 15 and 19, the second ending at byte 23. Zero in either keeps
    // the mission's value; a first word of 24576 would set 0.375 g.
    if (dif && dif_size >= 23) {
        int32_t g = le_i32(dif + 15), t = le_i32(dif + 19);
        if (g != 0) {
            s->gravity = static_cast<float>(g) / 65536.0f;
        }
        if (t != 0) {
            s->temperature = t;
        }
    }
    // Checked after both sources, so a zero or negative gravity from either one ends up as 1
    // before the rules and the walking speeds use it.
    if (!(s->gravity > 0.0f)) {
        s->gravity = 1.0f;
    }
    // KZ7_DEBUG_PLANET: the planet a mission runs on.
    if (getenv("KZ7_DEBUG_PLANET")) {
        fprintf(stderr, "planet %s: %.4f g, temp %d, jet damping %.0f\n", s->mission, s->gravity, s->temperature,
                s->jet_damping);
    }
    // The rules get the final values here, ahead of the unit records that setup_units and
    // setup_player_record build.
    const combat_planet p = {s->gravity, s->temperature, s->jet_damping, s->airless};
    combat_set_planet(&p);
}

// Steps 5 to 7: walking speeds under gravity, the unit blocks and the start-up delays.
static int setup_unit_blocks(msim_state *s, int actor_count)
{
    // At least one item, because calloc for zero items may return null, which the check at the end
    // would take for a lack of memory.
    const int n = s->unit_count > 0 ? s->unit_count : 1;
    for (int k = 0; k < actor_count; k++) {
        // Converted in place in the host's own actor array, and with the final gravity, so
        // setup_planet_options has to come first. Units with a speed of zero or less keep it.
        float &w = s->mechs[k].walk_speed;
        if (w > 0.0f) {
            w = msim_top_speed(sim_round_sat(w / 300.0f), s->gravity);
        }
    }
    s->units = alloc_n<combat_unit>(n);
    s->power_up_at = alloc_n<float>(n);
    // Unit 0 is a real index, so these blocks start at -2 and not at calloc's zero.
    s->unit_target = alloc_filled<int32_t>(n, -2);
    s->attacking = alloc_filled<int32_t>(n, -2);
    s->asleep = alloc_n<int32_t>(n);
    s->roster = alloc_n<msim_roster_unit>(n);
    s->roster_leader = alloc_n<int32_t>(MTBL_MAX_TABLES);
    target_memo_new(s);
    broad_new(s);
    s->flank = static_cast<int32_t(*)[8]>(calloc(static_cast<size_t>(n), sizeof *s->flank));
    s->node_seen = alloc_filled<int32_t>(n, -2);
    for (int k = 0; k < actor_count; k++) {
        // The delay is drawn even when there is no block to store it in, so the generator goes
        // through the same number of draws, one per unit and one more for startup_end.
        float delay = power_up_delay(&s->rng);
        if (s->power_up_at) {
            s->power_up_at[k] = delay;
        }
    }
    s->startup_end = power_up_delay(&s->rng);
    // KZ7_NO_STARTUP: damage counts from the start (no power-up phase).
    combat_damage_live = getenv("KZ7_NO_STARTUP") ? 1 : 0;
    s->unit_valid = alloc_n<int32_t>(n);
    // Only these two blocks are vital: setup_units writes to them without a test. A lack of any
    // other is not reported here.
    return s->units && s->unit_valid ? 0 : -1;
}

// Step 8: every unit's rules record.
static void setup_units(msim_state *s, prj_archive *archive)
{
    // A unit whose variant the rules cannot set up stays in the list with unit_valid 0;
    // setup_options then gives it no armour factor and setup_unit_ai passes 0 for its tons. Heat
    // limit, height and hit weights are set for it all the same.
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        // Upper case in place, before the name is looked up.
        upper_copy(a->variant, sizeof a->variant, a->variant);
        combat_unit *u = &s->units[k];
        s->unit_valid[k] = combat_init(u, archive, a->variant) == 0 ? 1 : 0;
        u->heat_limit = 65.0f;
        u->jet_y = u->ground_y = static_cast<float>(a->repr.origin[1]);
        mech3d_hit_weights(&a->repr, u->hit_weight);
    }
}

// The player's unit record of a GPS chunk, when it names a chassis and a variant.
static bool player_gps(msim_state *s, const bwd_chunk &c, int *group)
{
    // Nothing is stored unless both names are there, so a false result leaves the defaults and the
    // caller's group as they were.
    bwd_gps g;
    if (bwd_gps_decode(&c, &g) != 0 || !g.chassis_file[0] || !g.variant[0]) {
        return false;
    }
    // The group value is at bytes 24 and 25; a shorter chunk leaves the 6 that player_identity has
    // set.
    if (c.len > 25) {
        s->player_group_value = le_u16(c.data + 24);
    }
    *group = g.file_index < 16 ? static_cast<int>(g.file_index) : 0;
    upper_copy(s->player_chassis, sizeof s->player_chassis, g.chassis_file);
    upper_copy(s->player_loadout, sizeof s->player_loadout, g.variant);
    return true;
}

// Step 9: who the player is, from the mission's own unit record or the group
// file USERSTAR.BWD. Returns the player's group number.
static int player_identity(msim_state *s, const bwd_mission *m)
{
    // The mission's own GPS chunks come first, and one counts only with its player flag set and
    // both names present. USERSTAR.BWD is read only when no chunk qualifies. If that gives nothing
    // either, the chassis and loadout msim_init has preset remain, with group 0 and group value 6.
    int group = 0;
    s->player_group_value = 6;
    for (int f = 0; f < m->nfiles; f++) {
        for (int c = 0; c < m->files[f].nchunks; c++) {
            const bwd_chunk &ch = m->files[f].chunks[c];
            bwd_gps g;
            if (bwd_gps_decode(&ch, &g) == 0 && g.player && player_gps(s, ch, &group)) {
                return group;
            }
        }
    }
    uint8_t *data = nullptr;
    size_t size = 0;
    if (dp_read_file("USERSTAR.BWD", &data, &size) != 0) {
        return group;
    }
    // The chunks from byte 12: a tag and a length counting the 8-byte head.
    for (size_t at = 12; at + 8 <= size;) {
        // A length under 8 would keep the walk from moving past the head, and one beyond the rest
        // of the file would point outside the buffer; either ends it. A chunk at byte 12 with
        // length 40 has 32 data bytes from byte 20, and the next chunk starts at 52.
        uint32_t len = le_u32(data + at + 4);
        if (len < 8 || len > size - at) {
            break;
        }
        bwd_chunk ch;
        memcpy(ch.tag, data + at, 4);
        ch.tag[4] = '\0';
        ch.data = data + at + 8;
        ch.len = len - 8;
        // Here the player flag is not asked for, and only the first GPS chunk is tried, even when
        // it lacks a name.
        if (strcmp(ch.tag, "GPS") == 0) {
            player_gps(s, ch, &group);
            break;
        }
        at += len;
    }
    // The chunk pointed into this buffer, so it can go only after player_gps has copied the names
    // out.
    free(data);
    return group;
}

// Step 10: the player's rules record, falling back to the default unit's
// standard loadout. -1 when neither can be set up.
static int setup_player_record(msim_state *s, prj_archive *archive, const char *def_chassis, const char *def_loadout)
{
    // KZ7_DEBUG_LOADOUT: the loadouts the mission sets up.
    const bool debug = getenv("KZ7_DEBUG_LOADOUT") != nullptr;
    if (debug) {
        fprintf(stderr, "player loadout %s\n", s->player_loadout);
    }
    if (combat_init(&s->player_unit, archive, s->player_loadout) == 0) {
        return 0;
    }
    if (debug) {
        fprintf(stderr, "player loadout %s failed, falling back to %s of %s\n", s->player_loadout, def_loadout,
                def_chassis);
    }
    // Keeps the failed name for the message below, since the fallback overwrites player_loadout.
    char failed[17];
    snprintf(failed, sizeof failed, "%s", s->player_loadout);
    // The chassis changes along with the loadout, so the model loaded in setup_player_model and
    // the body size in setup_geometry belong to the default unit too.
    snprintf(s->player_chassis, sizeof s->player_chassis, "%s", def_chassis);
    snprintf(s->player_loadout, sizeof s->player_loadout, "%s", def_loadout);
    if (combat_init(&s->player_unit, archive, s->player_loadout) == 0) {
        return 0;
    }
    fprintf(stderr, "msim: mission %s: the player's loadout %s cannot be set up, nor the default unit's %s\n",
            s->mission, failed[0] ? failed : "(none)", def_loadout[0] ? def_loadout : "(none)");
    return -1;
}

// Steps 11 and 12: the difficulty and sound options.
static void setup_options(msim_state *s, const uint8_t *dif, size_t dif_size)
{
    uint8_t o[8];
    memcpy(o, DIF_DEFAULTS, sizeof o);
    if (dif) {
        // The file's bytes lie over the defaults, so a short file changes only the options it has:
        // one of 3 bytes sets the first three and leaves collision, heat and difficulty at their
        // defaults.
        memcpy(o, dif, dif_size < sizeof o ? dif_size : sizeof o);
    }
    combat_unit *p = &s->player_unit;
    p->unlimited_ammo = o[0] != 0;
    p->invulnerable = o[1] != 0;
    // The file says what is on while the rules record says what is off, hence the reversed tests
    // for heat and collision.
    p->heat_off = o[4] == 0;
    p->collision_off = o[3] == 0;
    for (int k = 0; k < s->unit_count; k++) {
        s->units[k].collision_off = o[3] == 0;
    }
    s->collision_damage = o[3] != 0;
    s->area_hits_units = o[2] != 0;
    s->difficulty = o[5];
    combat_set_player_difficulty(p, s->difficulty);
    combat_set_armor_mult(p, combat_armor_mult(1, 0, s->difficulty));
    for (int k = 0; k < s->unit_count; k++) {
        if (s->unit_valid[k]) {
            const world3d_actor *a = &s->mechs[k];
            // Friendly units pass 0 as the alliance whatever their own is; the others pass theirs.
            // Units without a valid rules record are left out.
            combat_set_armor_mult(&s->units[k], combat_armor_mult(0, a->friendly ? 0 : a->alliance, s->difficulty));
        }
    }

    // Chunks stay on when the sound file is missing or not complete enough for SNDCFG_NEED_SIM.
    s->explosion_chunks = 1;
    uint8_t *snd = nullptr;
    size_t snd_size = 0;
    if (dp_read_file(SNDCFG_FILE, &snd, &snd_size) == 0) {
        // This o hides the difficulty bytes of the same name inside the block only; the debug line
        // further down prints those bytes again.
        snd_options o;
        sndcfg_parse(&o, snd, snd_size);
        if (sndcfg_complete(&o, SNDCFG_NEED_SIM)) {
            s->explosion_chunks = sndcfg_get(&o, SNDCFG_CHUNKS) != 0;
        }
        free(snd);
    }
    if (getenv("KZ7_DEBUG_LOADOUT")) {
        fprintf(stderr,
                "KZ7DIF: unlimited ammo %d, invulnerable %d, collision damage %d, heat tracking %d, difficulty %d\n",
                o[0], o[1], o[3], o[4], o[5]);
    }
}

// Step 13: the player's model and the cockpit model sharing its skeleton.
static void setup_player_model(msim_state *s, prj_archive *archive, const char *def_chassis)
{
    s->player_unit.heat_limit = 65.0f;
    s->player_repr = alloc_n<mech3d_repr>(1);
    s->cockpit_repr = alloc_n<mech3d_repr>(1);
    // Without an archive or a block for the model the mission goes on with player_repr_loaded 0,
    // which also tells msim_free that there is no model to free.
    if (!s->player_repr || !archive) {
        return;
    }
    const char *model = s->player_chassis;
    // The player's own chassis first, then the default one. An empty default name, as
    // msim_default_mech leaves it on failure, is not tried.
    if (mech3d_load(archive, model, 0, s->player_repr) != 0) {
        model = def_chassis;
        if (!model[0] || mech3d_load(archive, model, 0, s->player_repr) != 0) {
            return;
        }
    }
    s->player_repr_loaded = 1;
    mech3d_hit_weights(s->player_repr, s->player_unit.hit_weight);
    // The cockpit is loaded from the same model name that worked for the player, because the two
    // share one skeleton. A cockpit that fails or has no parts is freed at once and its flag stays
    // 0, so msim_free does not free it again.
    if (s->cockpit_repr && mech3d_load(archive, model, 4, s->cockpit_repr) == 0 &&
        s->cockpit_repr->part_count >= 1) {
        s->cockpit_repr_loaded = 1;
        mech3d_use_skeleton(s->cockpit_repr, s->player_repr);
    } else if (s->cockpit_repr) {
        mech3d_free(s->cockpit_repr);
    }
}

// Steps 14 and 15: the mission's effect scene and pool (none when the scene
// does not load), and the radii of the projectile models of its effect records.
static void setup_effects(msim_state *s, prj_archive *archive)
{
    s->fx_data = alloc_n<fx_data>(1);
    s->fx_pool = alloc_n<fx_pool>(1);
    // Data and pool exist together or not at all, so a failure of either, or of the scene,
    // releases both.
    if (!s->fx_data || !s->fx_pool || fx_load_scene(archive, s->fx_data, s->mission) != 0) {
        release(s->fx_data);
        release(s->fx_pool);
    }
    s->effect_slot = -1;

    char names[FX_RECORDS][17];
    // The projectile radii are gathered whether or not the scene has loaded.
    const int n = fx_pool_records(archive, s->mission, names, FX_RECORDS);
    for (int i = 0; i < n; i++) {
        prj_record rec;
        if (!read_named(archive, "BWD", names[i], &rec)) {
            continue;
        }
        bwd_chunk *cs;
        const int nc = record_chunks(&rec, &cs);
        bwd_obj obj;
        bool obj_before = false; // the chunk right before is a decoded OBJ
        for (int c = 0; c < nc; c++) {
            const bwd_chunk &ch = cs[c];
            if (strcmp(ch.tag, "OBJ") == 0) {
                memset(&obj, 0, sizeof obj);
                // A BTHG chunk takes its model from the OBJ chunk directly in front of it. OBJ,
                // BTHG gives a radius; with another chunk in between, or an OBJ that does not
                // decode, the BTHG is still counted but its radius stays at the cleared 0.
                obj_before = bwd_obj_decode(&ch, &obj) == 0;
                continue;
            }
            if (strcmp(ch.tag, "BTHG") == 0 && ch.len >= 4) {
                const int g = le_u16(ch.data + 2);
                if (g < MSIM_BTHG_TYPES) {
                    int32_t &count = s->bthg_count[g];
                    if (obj_before && count < MSIM_BTHG_MODELS) {
                        float scale[3];
                        for (int a = 0; a < 3; a++) {
                            // A scale of 0 on an axis means unscaled.
                            scale[a] = obj.vec_a[a] == 0 ? 1.0f : static_cast<float>(obj.vec_a[a]);
                        }
                        float r = fx_model_radius(archive, obj.param48, scale);
                        // A negative result from fx_model_radius is stored as 0.
                        s->bthg_radius[g][count] = r < 0.0f ? 0.0f : r;
                    }
                    // The count goes up for each BTHG of this type, also past MSIM_BTHG_MODELS,
                    // where no radius is stored. It is therefore no bound for reading bthg_radius
                    // without a cap.
                    count++;
                }
            }
            obj_before = false;
        }
        // The chunk list points into the record, so both live until the loop is done and go
        // together.
        free(cs);
        prj_record_free(&rec);
    }
}

// Step 16, the tables. A missing or damaged AIT record leaves ai_ready 0: the
// mission runs with units that make no AI decisions (a damaged one says so).
static void setup_ai_tables(msim_state *s, prj_archive *archive)
{
    s->ai_tables = alloc_n<ai_table>(MSIM_AI_TABLES);
    if (!s->ai_tables) {
        return;
    }
    s->ai_ready = ai_load(s->ai_tables, archive) == 0 ? 1 : 0;
    const int type = prj_find_type(archive, "AIT");
    // When loading fails, a table without a name whose record is in the archive is a damaged one.
    // The first such table is named and the search ends; if the records are just missing, nothing
    // is printed.
    for (int i = 0; !s->ai_ready && i < MSIM_AI_TABLES; i++) {
        if (!s->ai_tables[i].name[0] && prj_find_id(archive, type, AI_NAMES[i]) >= 0) {
            fprintf(stderr, "msim: mission %s: AIT record %s is damaged; the units make no AI decisions\n",
                    s->mission, AI_NAMES[i]);
            return;
        }
    }
}

// Step 16, the per-unit blocks and every unit's AI record.
static void setup_unit_ai(msim_state *s)
{
    const int n = s->unit_count > 0 ? s->unit_count : 1;
    s->ai_mechs = alloc_n<ai_mech>(n);
    s->col_repr = alloc_n<uint8_t>(n);
    // Three hull models per unit, each with a flag in hull_loaded; msim_free frees the models
    // whose flag is 1.
    s->hull_repr = alloc_n<mech3d_repr>(n * 3);
    s->hull_loaded = alloc_n<uint8_t>(n * 3);
    // KZ7_NO_COL_LOD, KZ7_NO_LOD: units always collide with their full model.
    s->no_col_lod = getenv("KZ7_NO_COL_LOD") || getenv("KZ7_NO_LOD");
    s->lance_order = alloc_n<int32_t>(n);
    s->lance_target = alloc_filled<int32_t>(n, -1);
    s->lance_free = alloc_n<int32_t>(n);
    s->lance_last_target = alloc_filled<int32_t>(n, -1);
    s->lance_progress = alloc_n<int32_t>(n);
    s->provoke = alloc_n<float>(n);
    s->anim = alloc_n<anim_player>(n);
    s->top_height = alloc_n<float>(n);
    // One entry more than there are units, as in the two blow_off blocks, so the index unit_count
    // is valid in them.
    s->wreck_timer = alloc_n<int32_t>(n + 1);
    s->turn_limit = alloc_filled<float>(n, 90.0f);
    s->avoid_side = alloc_n<int32_t>(n);
    s->avoid_turn = alloc_n<float>(n);
    s->avoid_throttle = alloc_n<float>(n);
    s->avoid_timer = alloc_n<float>(n);
    s->avoid_reach = alloc_n<float>(n);
    s->air_speed = alloc_n<float>(n);
    s->contact = alloc_n<int32_t>(n);
    s->pos_frac = alloc_n<float>(n * 2);
    s->side_speed = alloc_n<float>(n);
    s->push_time = alloc_n<float>(n);
    s->push_steps = alloc_n<int32_t>(n);
    s->blow_off_masks = alloc_n<int32_t>(n + 1);
    s->blow_off_flags = alloc_n<uint8_t>(n + 1);
    // These two sizes, like the 90 for the turn limit above, hold for units whose MGEO record is
    // missing, too short or out of range; setup_geometry replaces them.
    s->body_radius = alloc_filled<float>(n, 450.0f);
    s->centre_height = alloc_filled<float>(n, 550.0f);
    // Not-a-number marks a unit without an altitude from a record, since 0 could be a real one.
    // Only setup_altitude fills it in here.
    s->altitude = alloc_filled<float>(n, NAN);
    s->tall_height = alloc_n<float>(n);
    s->unit_msg_flags = alloc_n<uint8_t>(n);
    s->visited = alloc_n<uint8_t>(n);
    s->debris = alloc_n<msim_debris>(MSIM_MAX_DEBRIS);
    s->area = alloc_n<msim_area>(MSIM_MAX_AREAS);
    s->shots = alloc_n<msim_shot>(MSIM_MAX_SHOTS);
    s->aims = alloc_n<msim_aim>(n);
    s->player_victim = s->reticle_actor = s->reticle_bld = s->order_nav = s->formation = -1;
    s->aim_unit = -2;
    for (int32_t &w : s->lance_menu) {
        w = 7;
    }
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        if (s->anim) {
            // Models without a positive binding parameter use 70.
            anim_player_init(&s->anim[k], a->repr.binding_param > 0 ? a->repr.binding_param : 70);
        }
        if (s->lance_free) {
            // Zero only for friendly units of table 0; the rest are marked 1.
            s->lance_free[k] = a->friendly && a->table == 0 ? 0 : 1;
        }
        if (!s->ai_mechs) {
            continue;
        }
        ai_mech *ai = &s->ai_mechs[k];
        ai_init(ai, a->leader ? 5 : 1);
        int p0 = 0, p4 = 0, heat = 0;
        // When the profile applies, it replaces the skills in the host's actor and sets the heat
        // flag in the unit's rules record, which is why setup_units has to run earlier.
        if (ai_vkr_profile(ai, a->skill0, &p0, &p4, &heat)) {
            a->skill0 = p0;
            a->skill4 = p4;
            s->units[k].ai_heat_all = heat;
        }
        ai_set_class(ai, a->gp_value, s->unit_valid[k] ? s->units[k].tons : 0);
    }
    // KZ7_AI_SEED: a number (decimal, 0x hexadecimal, 0 octal) stirred into every AI record's generator.
    if (s->ai_mechs) {
        // Done after the loop, when every record has been through ai_init.
        ai_seed_all(s->ai_mechs, s->unit_count, getenv("KZ7_AI_SEED"));
    }
}

// Step 18 for a flying unit: the first MGDF chunk of its model record names
// the MGEO record whose first word is its altitude (the model's own without one).
static void setup_altitude(msim_state *s, prj_archive *archive, int k)
{
    world3d_actor *a = &s->mechs[k];
    char name[17];
    // Starts as the unit's own model name, so a model record that is missing or has no MGDF chunk
    // still leads to a lookup.
    snprintf(name, sizeof name, "%s", a->model_name);
    prj_record rec;
    if (read_named(archive, "BWD", a->model_name, &rec)) {
        bwd_chunk *cs;
        const int nc = record_chunks(&rec, &cs);
        for (int c = 0; c < nc; c++) {
            if (strcmp(cs[c].tag, "MGDF") == 0 && cs[c].len > 2) {
                size_t n = 0;
                // The name starts at byte 2 of the chunk and may lack a NUL, so it ends at 16
                // characters or the end of the chunk, whichever comes first.
                for (; n < 16 && 2 + n < cs[c].len && cs[c].data[2 + n]; n++) {
                    name[n] = static_cast<char>(cs[c].data[2 + n]);
                }
                name[n] = '\0';
                break;
            }
        }
        free(cs);
        prj_record_free(&rec);
    }
    if (!read_named(archive, "MGEO", name, &rec)) {
        return;
    }
    if (rec.size >= 4) {
        float alt = static_cast<float>(le_i32(rec.data));
        if (s->altitude) {
            s->altitude[k] = alt;
        }
        // Both heights of the rules record and the model's origin move together, replacing the
        // values setup_units took from the old origin.
        s->units[k].jet_y = s->units[k].ground_y = alt;
        a->repr.origin[1] = sim_round_sat(alt);
    }
    prj_record_free(&rec);
}

// Steps 17 to 19: turn limits, body sizes and altitudes from the MGEO records.
static void setup_geometry(msim_state *s, prj_archive *archive)
{
    // Of the MGEO record, word 0 is the height, the word at byte 20 the turn limit in 16.16 fixed
    // point (5898240 is 90) and the word at byte 24 the radius. Each is read only when the record
    // is long enough, and values out of range leave the defaults from setup_unit_ai.
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        prj_record rec;
        if (!read_named(archive, "MGEO", a->model_name, &rec)) {
            continue;
        }
        if (rec.size >= 24 && s->turn_limit) {
            s->turn_limit[k] = static_cast<float>(le_i32(rec.data + 20)) / 65536.0f;
        }
        if (rec.size >= 28) {
            int32_t r = le_i32(rec.data + 24), h = le_i32(rec.data);
            bool tall = a->gp_value == 5 || a->gp_value == 8;
            if (r >= 1 && r <= 4999 && s->body_radius) {
                s->body_radius[k] = static_cast<float>(r);
            }
            // Heights from 1 to 4999 are good for every unit, 5000 to 20000 only for kinds 5 and
            // 8. With 7000 a unit of kind 5 gets 7000 and one of kind 3 keeps 550.
            if (s->centre_height && ((h > 0 && h < 5000) || (h >= 5000 && h <= 20000 && tall))) {
                s->centre_height[k] = static_cast<float>(h);
            }
            // Tall kinds get a nonzero tall_height even when the record's height was refused, then
            // the 550 default; setup_heights takes nonzero as the sign to raise the unit.
            if (tall && s->tall_height && s->centre_height) {
                s->tall_height[k] = s->centre_height[k];
            }
        }
        prj_record_free(&rec);
    }

    for (int k = 0; k < s->unit_count; k++) {
        if (s->mechs[k].gp_value == 2) {
            setup_altitude(s, archive, k);
        }
    }

    // The player is not in the unit arrays and has fields of its own, with the same limits but no
    // allowance for tall models.
    s->player_radius = 545.0f;
    s->player_centre_height = 550.0f;
    prj_record rec;
    if (read_named(archive, "MGEO", s->player_chassis, &rec)) {
        if (rec.size >= 28) {
            int32_t r = le_i32(rec.data + 24), h = le_i32(rec.data);
            if (r >= 1 && r <= 4999) {
                s->player_radius = static_cast<float>(r);
            }
            if (h >= 1 && h <= 4999) {
                s->player_centre_height = static_cast<float>(h);
            }
        }
        prj_record_free(&rec);
    }
}

// Steps 20 and 21: every model's top over its origin; tall units raised and posed again.
static void setup_heights(msim_state *s)
{
    // Goes over the vertices of each part's first object and keeps the highest, measured from the
    // model's origin: a vertex at 120 in a part at 900 with the origin at 200 gives 820.
    for (int k = 0; k < s->unit_count; k++) {
        const mech3d_repr *r = &s->mechs[k].repr;
        const float ay = static_cast<float>(r->origin[1]);
        float top = 0.0f;
        for (int p = 0; p < r->part_count; p++) {
            const mech3d_part *part = &r->parts[p];
            if (!has_geometry(part)) {
                continue;
            }
            const wtb_object *o = &part->model.objects[0];
            for (int v = 0; v < o->nvertices; v++) {
                float y = static_cast<float>(o->vertices[v].y) + static_cast<float>(part->pos[1]) - ay;
                top = y > top ? y : top;
            }
        }
        if (s->top_height) {
            // A top of 100 or less, also that of a model without geometry, counts as 600.
            s->top_height[k] = top <= 100.0f ? 600.0f : top;
        }
    }
    for (int k = 0; s->tall_height && k < s->unit_count; k++) {
        if (s->tall_height[k] != 0.0f) {
            world3d_actor *a = &s->mechs[k];
            // The stored height is added to the unit's ground height, so 7000 over 200 puts the
            // origin at 7200. The parts have to be posed again to follow it. This comes after the
            // tops are measured, which are relative to the origin.
            a->repr.origin[1] = sim_trunc_sat(s->tall_height[k] + s->units[k].jet_y);
            mech3d_pose(&a->repr, nullptr, 0.0f);
        }
    }
}

// Step 22: the mission logic from the mission's own record. -1 when it is
// missing (quietly) or cannot be read (with a line naming it).
static int setup_logic(msim_state *s, prj_archive *archive, const char *mission)
{
    prj_record rec;
    // A null archive counts as a missing record and so fails without a message.
    int rc = archive ? prj_read_named(archive, "BWD", mission, &rec) : PRJ_ENOTFOUND;
    if (rc != PRJ_OK) {
        if (rc != PRJ_ENOTFOUND) {
            fprintf(stderr, "msim: mission record %s: %s\n", mission, prj_strerror(rc));
        }
        return -1;
    }
    rc = mtbl_logic_init(&s->logic, rec.data, rec.size);
    // The record is freed right after the logic is built, so s->logic must not keep pointers into
    // it.
    prj_record_free(&rec);
    if (rc != 0) {
        fprintf(stderr, "msim: mission record %s is damaged: not a chunk file\n", mission);
        return -1;
    }
    return 0;
}

// Step 23: one nav point per included file, at most 64.
static void setup_navs(msim_state *s, const bwd_mission *m, int player_group)
{
    s->music_track = m->music_track;
    // Starts at 1 because file 0 is the mission itself and not an included file. The first chunk
    // of a file that decodes as a nav point is taken and the rest of that file is skipped.
    for (int f = 1; f < m->nfiles && s->nav_count < MSIM_MAX_NAVS; f++) {
        const bwd_file *file = &m->files[f];
        for (int c = 0; c < file->nchunks; c++) {
            bwd_nav nav;
            if (bwd_navp(&file->chunks[c], &nav) != 0) {
                continue;
            }
            msim_nav *n = &s->navs[s->nav_count++];
            memset(n, 0, sizeof *n);
            snprintf(n->name, sizeof n->name, "%s", file->name);
            // Stops one short of the text field; the memset above supplies the terminating NUL
            // even when the name fills its own field.
            size_t len = strnlen(nav.name, sizeof n->text - 1);
            memcpy(n->text, nav.name, len);
            n->grouped = nav.param16 != 0;
            // An ungrouped point never counts as the player's own, whatever its group word holds.
            n->own_group = n->grouped && nav.param22 == player_group;
            n->x = static_cast<float>(nav.coord[0]);
            n->y = static_cast<float>(nav.coord[1]);
            n->z = static_cast<float>(nav.coord[2]);
            // The radius is stored in hundreds: 150 becomes 15000. Zero means 20000.
            n->radius = nav.radius ? static_cast<float>(nav.radius) * 100.0f : 20000.0f;
            // The kinds word is byte 26 of the chunk counting its 8-byte head.
            n->kinds = file->chunks[c].len + 8 >= 28 ? le_u16(file->chunks[c].data + 18) : 256;
            break;
        }
    }
}

// Step 24: the player starts on the nav point the first node of table 0 names.
static void setup_player_start(msim_state *s, const bwd_mission *m)
{
    s->player_target = -1;
    s->nav_selected = -1;
    s->player_facing = 0.0f;
    // Without a logic table there is no start point, and the player stays at the cleared position
    // facing 0.
    if (s->logic.count < 1) {
        return;
    }
    const char *start = s->logic.tables[0].nodes[0].target;
    // Names are compared without regard to case and the first match wins. The nav point's height
    // goes to the player's rules record, while x and z go to the position.
    for (int i = 0; i < s->nav_count; i++) {
        const msim_nav *n = &s->navs[i];
        if (kz7_stricmp(n->name, start) != 0) {
            continue;
        }
        s->player[0] = n->x;
        s->player[2] = n->z;
        s->player_unit.jet_y = n->y;
        // KZ7_DBG_START: where the player starts.
        if (getenv("KZ7_DBG_START")) {
            fprintf(stderr, "START %s y=%.0f ground=%.0f\n", n->name, n->y, msim_ground(s, n->x, n->z, n->y));
        }
        break;
    }
    // The heading is not kept in msim_nav, so it is read again from the chunks of the file with
    // the start's name. That needs the mission still loaded, and msim_init frees it only
    // afterwards.
    for (int f = 0; f < m->nfiles; f++) {
        if (kz7_stricmp(m->files[f].name, start) != 0) {
            continue;
        }
        for (int c = 0; c < m->files[f].nchunks; c++) {
            bwd_nav nav;
            if (bwd_navp(&m->files[f].chunks[c], &nav) == 0) {
                s->start_heading = s->player_facing = nav.value;
                return;
            }
        }
        return;
    }
}

void msim_env_read(void)
{
    unit_env_reset();
    flight_env_reset();
}

// Runs the numbered steps in order, as later ones read what earlier ones leave in the record.
// Returns 0, or -1 with the record cleared when the vital unit blocks, the player's loadout or the
// mission logic fail; other data may be missing. The record is cleared without freeing, so a
// mission already in it must go through msim_free first. The actors stay the host's but are
// changed in place, and must outlive the mission.
int msim_init(msim_state *s, prj_archive *archive, const char *mission, world3d_actor *actors, int actor_count)
{
    if (!s) {
        return -1;
    }
    if (!actors || actor_count < 0) {
        actor_count = 0;
    }
    // Every module's process-wide state back to its start.
    combat_reset();
    msim_contact_reset();
    unit_trace_reset();
    msim_env_read();

    // 1. A cleared record.
    memset(s, 0, sizeof *s);
    snprintf(s->mission, sizeof s->mission, "%s", mission ? mission : "");
    s->unit_count = actor_count;
    // A fixed seed, so each mission start begins with the same sequence of draws.
    s->rng = 12345;
    s->mechs = actors;
    s->archive = archive;
    // These values stand when the mission has no usable PLNT chunk.
    s->fx_lights = 1;
    s->gravity = 1.0f;
    s->jet_damping = 100000.0f;
    s->effect_slot = -1;
    // No unit is being hit: a zeroed word would tie unit-following effects to unit 0.
    s->hit_unit = -2;
    s->player_hit = 0;

    // 2 to 4. The planet.
    bwd_mission m;
    // The mission is loaded here for the planet alone and freed at once; it is loaded again below
    // for the player, the nav points and the start.
    if (bwd_mission_load(archive, s->mission, &m) == 0) {
        setup_planet(s, &m);
        bwd_mission_free(&m);
    }
    // Must come before the first dp_read_file, so that the option files are also looked for in
    // these roots.
    dp_add_roots_from_env();
    uint8_t *dif = nullptr;
    size_t dif_size = 0;
    if (dp_read_file("KZ7DIF.CFG", &dif, &dif_size) != 0) {
        // Null tells the option steps to use their defaults and makes the free further down
        // harmless.
        dif = nullptr;
    }
    setup_planet_options(s, dif, dif_size);

    // 5 to 8. The units' blocks and rules records.
    char def_chassis[17], def_loadout[17];
    msim_default_mech(archive, def_chassis, def_loadout);
    int rc = setup_unit_blocks(s, actor_count);
    int player_group = 0;
    if (rc == 0) {
        setup_units(s, archive);
        // 9 to 13. The player.
        snprintf(s->player_chassis, sizeof s->player_chassis, "%s", def_chassis);
        snprintf(s->player_loadout, sizeof s->player_loadout, "%s", def_loadout);
        bwd_mission_load(archive, s->mission, &m);
        player_group = player_identity(s, &m);
        rc = setup_player_record(s, archive, def_chassis, def_loadout);
    } else {
        // The mission is freed on every path below, so without a load it has to be an empty one.
        memset(&m, 0, sizeof m);
    }
    if (rc == 0) {
        setup_options(s, dif, dif_size);
        setup_player_model(s, archive, def_chassis);
        setup_effects(s, archive);
        setup_ai_tables(s, archive);
    }
    free(dif);
    if (rc == 0) {
        // The order matters: setup_unit_ai allocates the size blocks that setup_geometry fills,
        // and setup_heights uses the tall heights from there.
        setup_unit_ai(s);
        setup_geometry(s, archive);
        setup_heights(s);
        rc = setup_logic(s, archive, s->mission);
    }
    if (rc == 0) {
        setup_navs(s, &m, player_group);
        setup_player_start(s, &m);
    }
    bwd_mission_free(&m);
    if (rc != 0) {
        // Nothing half-built stays: the record holds no mission at all.
        msim_free(s);
        // Also clears what msim_free leaves, such as the mission name and the planet values.
        memset(s, 0, sizeof *s);
        return -1;
    }
    return 0;
}

// Frees everything set-up has allocated and leaves the pointers null, so it can follow a failed
// msim_init as well as a finished mission. A null record is accepted.
void msim_free(msim_state *s)
{
    if (!s) {
        return;
    }
    release(s->fx_data);
    release(s->fx_pool);
    msim_world_free(s);
    // Models own memory beyond their struct, so the loaded ones are freed one by one before the
    // array. The count comes from unit_count, which is why that is zeroed only at the end.
    if (s->hull_repr && s->hull_loaded) {
        for (int i = 0; i < s->unit_count * 3; i++) {
            if (s->hull_loaded[i] == 1) {
                mech3d_free(&s->hull_repr[i]);
            }
        }
    }
    release(s->hull_repr);
    release(s->hull_loaded);
    release(s->col_repr);
    // The flag tells a loaded model from a block that was only allocated; only the first kind goes
    // to mech3d_free.
    if (s->player_repr && s->player_repr_loaded) {
        mech3d_free(s->player_repr);
    }
    if (s->cockpit_repr && s->cockpit_repr_loaded) {
        mech3d_free(s->cockpit_repr);
    }
    release(s->player_repr);
    release(s->cockpit_repr);
    s->player_repr_loaded = s->cockpit_repr_loaded = 0;
    release(s->clist);
    s->clist_count = 0;

    release(s->units);
    release(s->unit_valid);
    release(s->shots);
    release(s->top_height);
    release(s->wreck_timer);
    release(s->turn_limit);
    release(s->ai_tables);
    release(s->avoid_side);
    release(s->avoid_turn);
    release(s->avoid_throttle);
    release(s->avoid_timer);
    release(s->avoid_reach);
    release(s->air_speed);
    release(s->ai_mechs);
    s->ai_ready = 0;
    release(s->anim);
    release(s->contact);
    release(s->pos_frac);
    release(s->side_speed);
    release(s->push_time);
    release(s->push_steps);
    release(s->debris);
    release(s->power_up_at);
    release(s->blow_off_masks);
    release(s->blow_off_flags);
    release(s->body_radius);
    release(s->unit_target);
    release(s->attacking);
    release(s->asleep);
    release(s->roster);
    release(s->roster_leader);
    target_memo_free(s);
    broad_free(s);
    s->roster_count = s->roster_on = 0;
    release(s->flank);
    release(s->node_seen);
    release(s->centre_height);
    release(s->altitude);
    release(s->tall_height);
    release(s->lance_order);
    release(s->lance_target);
    release(s->lance_free);
    release(s->lance_last_target);
    release(s->lance_progress);
    release(s->unit_msg_flags);
    release(s->visited);
    release(s->area);
    release(s->aims);
    release(s->provoke);
    release(s->draw_offset);
    // The actors are the host's: the record only forgets them.
    s->mechs = nullptr;
    s->unit_count = 0;
    msim_contact_reset();
}
