// The combat simulator (a drawn scenario, the chassis showcase, the launch with its combat map) and the
// debriefing screen (the result files scored into the career, the score listing, the clips).
#include "vkrshell_internal.h"

#include "lance.h"
#include "le.h"
#include "prj.h"
#include "sfx.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

// Tells the simulator how it is being entered. vkr_combat_sim reads it and at once sets it back to
// 1, so only the exits to the lab and to the launch leave another value behind. On 1 sim_enter
// stores the pilot's star, draws a scenario and fills both stars; after a launch it draws a
// scenario but keeps the stars; after the lab it keeps both.
int gia_from = 1;
// The scenario row outlives the visit, so coming back from the lab finds the same scenario.
int gia_scen_i = 0;

enum {
    GIA_SCENARIOS = 9,
    GIA_SHOWCASE_SLOT = 25,
    DB_LIST_FONT = 33,
    DB_TEXT_PAGES = 64,
    DB_BG = 20,  // the debriefing's background, under the pager too
};

// Set but empty still counts as on: only the variable's presence is tested.
static int debug_on(void)
{
    return getenv("VKR_LAB_DEBUG") != nullptr;
}

// Combat simulator

int gia_scen_row(int r)
{
    // Maps 0..32767 to 0..89 with rounding, then to rows 0..8. For example 16383 gives 44.998, cut
    // to 44, row 4; 32767 gives 89, row 8. The first and last rows come up slightly less often, as
    // rounding halves the share of 0 and 89.
    int scaled = static_cast<int>(static_cast<double>(r) / 32767.0 * 89.0 + 0.5);
    return scaled / 10;
}

void gia_showcase(int row)
{
    // Row -1 stands for no chassis; it and other rows outside the table empty the slot instead of
    // indexing VKR_MECHS.
    if (row < 0 || row >= VKR_MECH_ROWS) {
        gs_close(GIA_SHOWCASE_SLOT);
        return;
    }
    char name[VKR_SLOT_NAME];
    snprintf(name, sizeof(name), "akqcs%s", VKR_MECHS[row].code2);
    gs_load(GIA_SHOWCASE_SLOT, name, 103, 238, 72, 20);
}

// How many chassis the showcase may step through: 29, or 30 or 31 when the first slot's pilot name
// matches a code. vkr_combat_sim asks before sim_enter, which may replace that star with the
// scenario's defaults.
static int chassis_count(void)
{
    const char *pilot = g_gstar[0].slots[0].pilot;
    return strcmp(pilot, VKR_CODE_CHASSIS31) == 0 ? 31 : strcmp(pilot, VKR_CODE_CHASSIS30) == 0 ? 30 : 29;
}

// One SDSC payload applied to working star s: the counts, then the slots from its loadout names.
static void sim_star_defaults(int s, const uint8_t *p, size_t n)
{
    // gstar_slot takes no star argument, so the current star has to be chosen before the slots are
    // filled.
    g_gstar_cur = s;
    star_record *star = &g_gstar[s];
    int32_t tons = le_i32(p + 4), count = le_i32(p + 8), limit = le_i32(p + 12);
    gstar_defaults(star, tons, count, limit);
    if (star->mech_limit <= 0 || n <= 31) {
        return;
    }
    // Names follow the 16 bytes of numbers, and only whole ones count: a partial name at the end
    // is dropped by the division, and the loop stops at whichever is smaller, the names or the
    // star's limit.
    size_t names = (n - 16) / VKR_SLOT_LOADOUT;
    for (int i = 0; i < star->mech_limit && static_cast<size_t>(i) < names; i++) {
        char name[VKR_SLOT_LOADOUT + 1];
        memcpy(name, p + 16 + VKR_SLOT_LOADOUT * i, VKR_SLOT_LOADOUT);
        // The copied field has a fixed width and need not hold a terminator, so one is added.
        name[VKR_SLOT_LOADOUT] = '\0';
        gstar_slot(i, name, nullptr, nullptr);
    }
}

// The scenario's BRF2 record: the mission file, the stars' defaults (read_stars) and the planet 1..12.
static int sim_brf2(int read_stars)
{
    // sim_enter must have set g_scen and the row first. When the record can't be found or is under
    // 20 bytes, planet 1 is returned and the stars, skill and mission file stay as they were.
    char stem[VKR_SCEN];
    gc_recname(stem, "");
    prj_record rec;
    if (mission_record(stem, &rec) != 0) {
        return 1;
    }
    const uint8_t *data = rec.data;
    size_t len = static_cast<size_t>(rec.size);
    int planet = 0, stars = 0;
    if (len < 20) {
        prj_record_free(&rec);
        return 1;
    }
    // The chunks start at byte 12, after the record's header.
    size_t off = 12;
    gc_chunk c;
    while (gc_chunk_next(data, len, &off, &c)) {
        const uint8_t *p = c.payload;
        size_t n = c.n;
        if (memcmp(c.tag, "SUPS", 4) == 0) {
            // An overlong name is cut to VKR_SCEN - 1 bytes, which leaves room for the terminator.
            size_t k = n < VKR_SCEN - 1 ? n : VKR_SCEN - 1;
            memcpy(g_mission_file, p, k);
            g_mission_file[k] = '\0';
        } else if (memcmp(c.tag, "SDSC", 4) == 0 && n >= 16 && read_stars && stars < 2) {
            // The first SDSC fills star 0, the second star 1, and later ones are ignored. The
            // second one's leading number, which sim_star_defaults does not use, becomes the skill
            // base.
            sim_star_defaults(stars, p, n);
            if (stars == 1) {
                g_skill_base = le_i32(p);
            }
            stars++;
        } else if (memcmp(c.tag, "PDSC", 4) == 0 && n >= 4) {
            // The file counts planets from 1. A stored 5 becomes 4 here and is returned as 5; 0 or
            // 13 falls back to 0 and is returned as 1.
            int v = le_u16(p) - 1;
            planet = v >= 0 && v <= 11 ? v : 0;
        }
    }
    prj_record_free(&rec);
    // Reading the stars moved the current index, so it goes back to star 0.
    g_gstar_cur = 0;
    return planet + 1;
}

// The scenario of this visit and its set-up; returns the planet number.
static int sim_enter(int from)
{
    int read_stars = 0;
    if (from == 1) {
        if (vkr_pilot()) {
            // The star is copied into the pilot's record and saved before sim_brf2 overwrites it
            // with the scenario's defaults.
            g_pil[g_cur].stored = g_gstar[0];
            pil_save();
        }
        // The mask keeps the draw in 0..32767, the range gia_scen_row expects, however large
        // RAND_MAX is.
        gia_scen_i = gia_scen_row(rand() & 32767);
        read_stars = 1;
    } else if (from == VKR_SCREEN_LAUNCH) {
        gia_scen_i = gia_scen_row(rand() & 32767);
    }
    if (gia_scen_i < 0 || gia_scen_i >= GIA_SCENARIOS) {
        gia_scen_i = 0;
    }
    // sim_brf2 looks up its record for the current scenario, so the name is set before the call.
    snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("GIA_SCEN", gia_scen_i, 0));
    int planet = sim_brf2(read_stars);
    if (from == 1) {
        g_gstar_cur = 0;
        g_gstar[0].cur_slot = 0;
        // An empty star gets one mech if its limit allows, so that the showcase has a slot to
        // show.
        if (g_gstar[0].mech_count == 0 && g_gstar[0].mech_limit > 0) {
            g_gstar[0].mech_count = 1;
        }
    }
    return planet;
}

static void sim_debug(int from, int chassis, int count)
{
    const star_record *a = &g_gstar[0], *b = &g_gstar[1];
    fprintf(stderr, "ia from %d scen %s camo %s skill %d chassis %d cnt %d star0 %s/%s/%s star1 %s/%s/%s size %d/%d\n",
            from, g_scen, g_mission_file, g_skill_base, chassis, count, a->slots[0].loadout, a->slots[1].loadout,
            a->slots[2].loadout, b->slots[0].loadout, b->slots[1].loadout, b->slots[2].loadout, a->mech_count,
            b->mech_count);
}

static void sim_clips(int planet, int chassis)
{
    load_bg(8);
    char name[VKR_SLOT_NAME];
    // Two digits, zero-padded: planet 3 loads aplan03. sim_opening later puts aplan03c in the same
    // slot.
    snprintf(name, sizeof(name), "aplan%02d", planet);
    gs_load(0, name, 156, 52, 66, 0);
    struct clip {
        int slot;
        const char *name;
        int x, y, flags;
    };
    static const clip clips[] = {
        {17, "wkqcs001", 344, 129, 609}, {15, "wkqcs010", 370, 284, 609}, {18, "wkqcs002", 337, 127, 609},
        {20, "wkqcs005", 59, 237, 72},   {21, "wkqcs006", 540, 133, 72},  {22, "wkqcs007", 139, 36, 72},
        {23, "wkqcs008", 325, 35, 72},   {16, "wkqcs004", 473, 9, 65},    {24, "wkqcs009", 408, 402, 65},
        {19, "wkqcs003", 154, 406, 68},
    };
    for (const clip &c : clips) {
        gs_load(c.slot, c.name, c.x, c.y, c.flags, 0);
    }
    gs_show_frame(16, 0);
    gs_restart(17);
    gs_restart(15);
    gia_showcase(chassis);
    gsnd_play(122, 70, 1);
}

// The order must match the enum below, whose values index this table. The last three lie side by
// side: previous at 154..178, the lab at 178..242, next at 242..263.
static const vkr_hot GIA_HOT[5] = {
    {473, 9, 608, 80, 0, 0, nullptr},     {408, 402, 496, 426, 0, 0, nullptr},
    {178, 406, 242, 430, 0, 0, nullptr},  {242, 406, 263, 430, 0, 0, nullptr},
    {154, 406, 178, 430, 0, 0, nullptr},
};
enum { GIA_LAUNCH, GIA_LEAVE, GIA_LAB, GIA_NEXT, GIA_PREV };

// Steps the showcase chassis through -1 .. count - 1 until slot 0 takes one.
static int sim_step_chassis(int row, int dir, int count)
{
    for (int tries = 0; tries < GC_CHASSIS_TRIES; tries++) {
        row += dir;
        // Wraps at both ends through -1, the empty choice. With a count of 29, next from 28 gives
        // -1 and previous from -1 gives 28.
        row = row > count - 1 ? -1 : row < -1 ? count - 1 : row;
        const char *code = row < 0 ? "" : VKR_MECHS[row].code3;
        g_gstar_cur = 0;
        // A nonzero return ends the search; on 0 the next row is tried, for at most
        // GC_CHASSIS_TRIES rows.
        if (gstar_slot(0, code, nullptr, nullptr) != 0) {
            break;
        }
    }
    gia_showcase(row);
    if (debug_on()) {
        fprintf(stderr, "ia chassis %d (%s) star tons %d\n", row, row < 0 ? "-" : gmech_name(row),
                g_gstar[0].ton_limit);
    }
    return row;
}

// The launch button: its pressed frame, the sound, the combat map into the save folder.
static void sim_launch(void)
{
    // One whole frame is drawn with the button pressed before the map is written, so the press
    // shows while the file work runs.
    gs_show_frame(16, 1);
    draw_bg();
    gs_update();
    vkr_frame();
    gsnd_play(80, 50, 0);
    prj_archive *archive = vkr_sim_archive_open();
    if (!archive) {
        return;
    }
    // A failed write is only reported on stderr; the caller goes on to the launch screen either
    // way.
    if (lance_write_instmap(archive, vkr_save_dir(), 2, 1) != 0) {
        fprintf(stderr, "vkr: cannot write INSTMAP1.BWD into %s\n", vkr_save_dir());
    }
    prj_close(archive);
}

static void sim_draw(int chassis)
{
    draw_bg();
    gs_update();
    // Over the lab spot the title turns into the lab's label. The highlight test below relies on
    // the enum order: lab, next and previous all compare as GIA_LAB or higher.
    int over = vkr_hot_hit(GIA_HOT, 5, nullptr, g_in.x, g_in.y);
    // Without a chassis the showcase is empty and the title reads "None".
    const char *title = over == GIA_LAB ? " MECH LAB      " : gmech_name(chassis);
    gtext(DB_LIST_FONT, 172, 414, title, over >= GIA_LAB ? 90 : -1);
    if (g_headless) {
        vkr_draw_cursor(g_in.x, g_in.y);
    }
}

// The opening clips: 17 and 15 once, then 18; the planet's looping clip after its opening one.
static void sim_opening(int planet, int *opened, int *looped)
{
    // Called every frame; the two flags make each switch happen once per visit. A slot that is not
    // in use counts as finished, so a clip that did not load can't hold up slot 18.
    if (!*opened && (!g_gs[17].in_use || g_gs[17].finished) && (!g_gs[15].in_use || g_gs[15].finished)) {
        g_gs[17].flags |= GS_HIDDEN;
        g_gs[15].flags |= GS_HIDDEN;
        gs_restart(18);
        *opened = 1;
    }
    if (!*looped && g_gs[0].in_use && g_gs[0].finished) {
        char name[VKR_SLOT_NAME];
        snprintf(name, sizeof(name), "aplan%02dc", planet);
        gs_load(0, name, 156, 52, 66 | GS_LOOP, 0);
        *looped = 1;
    }
}

int vkr_combat_sim(void)
{
    int count = chassis_count();
    int from = gia_from;
    gia_from = 1;
    int planet = sim_enter(from);
    // Read after sim_enter, which may have just refilled the star; -1 means no mech and an empty
    // showcase.
    int chassis = g_gstar[0].mech_count < 1 ? -1 : g_gstar[0].slots[0].chassis;
    if (debug_on()) {
        sim_debug(from, chassis, count);
    }
    sim_clips(planet, chassis);
    int opened = 0, looped = 0;
    for (;;) {
        sim_opening(planet, &opened, &looped);
        gs_show_frame(24, vkr_hot_hit(GIA_HOT, 5, nullptr, g_in.x, g_in.y) == GIA_LEAVE ? 1 : 0);
        sim_draw(chassis);
        shell_input *in = vkr_frame();
        if (in->quit) {
            gia_restore();
            return VKR_SCREEN_QUIT;
        }
        if (g_quit_all) {
            return VKR_SCREEN_STAY;
        }
        int menu = vkr_global_menu();
        if (menu == VKR_SCREEN_QUIT) {
            gia_restore();
        }
        if (menu != -1) {
            return menu;
        }
        switch (vkr_hot_activated(GIA_HOT, 5, nullptr, in, 0)) {
        // The lab and launch exits skip gia_restore, so the working star carries over to the next
        // screen and back.
        case GIA_LAB: g_gstar_cur = 0; gia_from = VKR_SCREEN_LAB; return VKR_SCREEN_LAB;
        case GIA_LEAVE: gia_restore(); return VKR_SCREEN_HALL;
        case GIA_LAUNCH: sim_launch(); gia_from = VKR_SCREEN_LAUNCH; return VKR_SCREEN_LAUNCH;
        case GIA_NEXT: chassis = sim_step_chassis(chassis, 1, count); break;
        case GIA_PREV: chassis = sim_step_chassis(chassis, -1, count); break;
        default: break;
        }
    }
}

// Debriefing

// The debriefing text in its box and as the after-action pages, and the score listing; laid out anew at
// every scoring.
static gp_page_set g_db_box, g_db_after, g_db_listing;

// The result files and the mission row the debriefing scores.
struct db_visit {
    // Filled by db_visit_setup, then scored by db_score, which may run more than once per visit
    // when an outcome is forced.
    gc_results results;
    gc_career_result career;
    uint8_t dif[8];
    int m;          // the mission row, 0..22
    int trial, autowin, hall_view, voice;
    int won;
    gc_score_out score;
    pilot_record copy;   // the pilot before the scoring, for a forced outcome
};

// Takes over the open file and closes it. A null file and an empty one both give 0, and at most n
// bytes are read.
static size_t read_some(FILE *f, uint8_t *buf, size_t n)
{
    if (!f) {
        return 0;
    }
    size_t got = fread(buf, 1, n, f);
    fclose(f);
    return got;
}

static void db_read_files(db_visit *v)
{
    static uint8_t msn[VKR_MSN_BYTES];
    size_t n = read_some(gc_open_result(VKR_RESULTS_FILE), msn, sizeof(msn));
    // With nothing read the decoder is handed a null pointer and length 0, not a stale buffer: msn
    // is static and still holds the previous visit's bytes.
    gc_results_decode(n ? msn : nullptr, n, &v->results);
    uint8_t car[VKR_CAR_BYTES];
    n = read_some(gc_open_result(VKR_CAREER_RESULT_FILE), car, sizeof(car));
    gc_career_result_decode(n ? car : nullptr, n, &v->career);
    vkr_dif_read(v->dif);
}

// Handed to gc_score as its text measure, so widths come from the same font gc_listing_layout
// uses.
static int list_width(const char *text)
{
    return text_width(vkr_font_row(DB_LIST_FONT), text);
}

void gc_db_clips(int outcome, int m, int trial)
{
    vkr_slots_close();
    if (outcome == VKR_OUTCOME_WON) {
        gs_load(2, "wkqmc004", 14, 86, 0, 0);
        gs_load(3, "wkqmcg04", 14, 86, 0, 0);
        gs_load(0, "wkqdb001", 552, 248, 0, 0);
        const char *clip = vkr_table_text("VKR_MX", m, 1);
        if (trial) {
            static const char *const ranks[6] = {"rankia", "rankia", "rankib", "rankic", "rankid", "rankie"};
            int r = vkr_pilot() ? g_pil[g_cur].rank : 0;
            // The rank is clamped to 0..5 before it picks a clip: 3 gives rankic, 7 gives rankie,
            // and ranks 0 and 1 share rankia.
            clip = ranks[r < 0 ? 0 : r > 5 ? 5 : r];
        }
        gs_load(4, clip, 41, 28, 0, 0);
    } else {
        gs_load(0, "wkqdb004", 552, 248, 0, 0);
    }
    gs_load(1, "wkqdb002", 2, 248, 0, 0);
}

// Steps 5 to 16 of a visit: the pilot scored (from the copy again after a forced outcome), clips, saving.
static void db_score(db_visit *v)
{
    gsnd_play(122, 50, 1);
    pilot_record *pilot = &g_pil[g_cur];
    // The copy is taken before gc_score gets the record. Context 2 needs none, because db_force
    // refuses to run there.
    if (g_ctx != 2) {
        v->copy = *pilot;
    }
    gc_score_in in = {};
    in.results = &v->results;
    in.career = &v->career;
    in.dif = v->dif;
    in.star = &g_gstar[0];
    in.trial = v->trial;
    in.autowin = v->autowin;
    in.hall_view = v->hall_view;
    in.ctx = g_ctx;
    in.width = list_width;
    gc_score(&in, pilot, &v->score);
    v->won = v->results.outcome == VKR_OUTCOME_WON;
    gc_listing_layout(v->score.listing, &g_db_listing);
    gc_db_text(v->score.suffix, v->score.rank_text);
    if (v->score.success_clips) {
        gc_mx_clips(v->m, 12);
    }
    if (v->score.death_video) {
        vkr_video("deathmov");
    }
    if (v->score.save) {
        pil_save();
    }
    // The background and clips come last, so that the debriefing's own slots are set up after the
    // success clips or the video have played.
    load_bg(DB_BG);
    gc_db_clips(v->results.outcome, v->m, v->trial);
}

const gp_page_set *vkr_db_pages(int which)
{
    // Any value other than the box or after-action set yields the listing. The sets are static, so
    // the pointer stays good while the next scoring changes their contents.
    return which == DB_SET_BOX ? &g_db_box : which == DB_SET_AFTER ? &g_db_after : &g_db_listing;
}

int gc_db_text(const char *suffix, const std::string &rank_text)
{
    char *text = nullptr;
    if (suffix) {
        char rec[VKR_SCEN];
        gc_recname(rec, suffix);
        text = vkr_bwd_text_said(rec, gp_markup(rank_text).c_str(), "debriefing");
    }
    // The same text is laid out twice, for the small box and for the full pages, and freed only
    // after both. Without a suffix text stays null, which free accepts.
    gp_layout(&g_db_box, DB_LIST_FONT, text, 367, 29, 230, 187, DB_TEXT_PAGES);
    gp_layout(&g_db_after, DB_LIST_FONT, text, 88, 30, 454, 400, DB_TEXT_PAGES);
    free(text);
    return g_db_after.pages;
}

void gc_listing_layout(const std::string &listing, gp_page_set *set)
{
    gp_layout(set, DB_LIST_FONT, gp_markup(listing).c_str(), 85, 268, 469, 196, 1);
}

// Indexed by the enum below. The pages and retry spots share one rectangle; db_spots keeps them
// apart, since one needs a win and the other a loss.
static const vkr_hot DB_HOT[4] = {
    {2, 248, 90, 476, 0, 0, nullptr},
    {552, 248, 640, 476, 0, 0, nullptr},
    {552, 248, 640, 476, 0, 0, nullptr},
    {14, 86, 34, 154, 0, 0, nullptr},
};
enum { DB_LEAVE, DB_PAGES, DB_RETRY, DB_VOICE };

// Worked out anew each frame, because db_force can turn a loss into a win and change the page
// count.
static void db_spots(const db_visit *v, int *on)
{
    on[DB_LEAVE] = 1;
    on[DB_PAGES] = v->won && g_db_after.pages > 1;
    on[DB_RETRY] = !v->won;
    on[DB_VOICE] = v->won;
}

static void db_stop_voice(const db_visit *v)
{
    const gsnd_entry *e = v->voice > 0 && g_shell_sfx ? gsnd_get(v->voice, 1) : nullptr;
    if (e) {
        sfx_stop_pcm(g_shell_sfx, e->pcm);
    }
}

// The leave spot: the next screen, with the next mission's scenario and clips after a win.
static int db_leave(const db_visit *v)
{
    if (g_ctx == 2 || !v->won) {
        return VKR_SCREEN_HALL;
    }
    const pilot_record *p = &g_pil[g_cur];
    // The pilot's mission is read after scoring, while v->m still names the row that was flown.
    // Past 21 no mission is left: a pilot with no losses gets the end screen, others the hall.
    if (p->mission <= 21) {
        snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("VKR_MISSIONS", p->mission < 0 ? 0 : p->mission, 0));
        gc_mx_clips(v->m, 18);
        return VKR_SCREEN_HALL;
    }
    return p->lost == 0 ? VKR_SCREEN_END : VKR_SCREEN_HALL;
}

// The after-action pages in the pager over the debriefing's background; a quit or the title ends the
// screen, otherwise its background and clips come back.
static int db_after_action(const db_visit *v)
{
    vkr_slots_close();
    int r = vkr_pager_from(DB_BG + 1, &g_db_after, 0, nullptr);
    // Other pager results become VKR_SCREEN_STAY, which keeps the debriefing loop running.
    if (r == VKR_SCREEN_QUIT || r == VKR_SCREEN_TITLE) {
        return r;
    }
    load_bg(DB_BG);
    gc_db_clips(v->results.outcome, v->m, v->trial);
    return VKR_SCREEN_STAY;
}

// VORNHELD's Alt+W and Alt+L: the outcome forced and the mission scored again. 1 when it was.
static int db_force(db_visit *v, const shell_input *in)
{
    if (g_ctx == 2 || strcmp(g_pil[g_cur].name, VKR_CODE_FORCE) != 0) {
        return 0;
    }
    // Headless runs take Alt from the environment instead of the keyboard state.
    int alt = g_headless ? getenv("VKR_ALT") != nullptr : (SDL_GetModState() & SDL_KMOD_ALT) != 0;
    if (!alt || (in->key != SDLK_W && in->key != SDLK_L)) {
        return 0;
    }
    // Back to the record as it was before scoring, so the forced result replaces the first one
    // instead of adding to it. This must come before db_score, which takes its copy from this
    // record again.
    g_pil[g_cur] = v->copy;
    v->results.outcome = in->key == SDLK_W ? VKR_OUTCOME_WON : VKR_OUTCOME_LOST;
    vkr_slots_close();
    sfx_stop_loops(g_shell_sfx);
    // The key is used up here, so it can't act a second time.
    g_in.key = 0;
    db_score(v);
    return 1;
}

static int db_visit_setup(db_visit *v)
{
    pil_load();
    if (!vkr_pilot()) {
        return -1;
    }
    int m = g_pil[g_cur].mission;
    v->m = vkr_mission_row(m);
    // A scenario name already set is kept; only an empty one is filled from the pilot's mission
    // row.
    if (!g_scen[0]) {
        snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("VKR_MISSIONS", v->m, 0));
    }
    db_read_files(v);
    v->trial = vkr_table_int("VKR_MISSIONS", v->m, 2);
    v->autowin = vkr_table_int("VKR_MX", v->m, 4);
    v->hall_view = vkr_table_int("VKR_MX", v->m, 5);
    v->voice = vkr_table_int("VKR_MX", v->m, 3);
    // Needs the decoded files and both table values, so it comes after them and before db_score.
    gc_trial_result(&v->results, &v->career, v->trial, v->autowin);
    return 0;
}

int vkr_debriefing(void)
{
    static db_visit v;
    // The struct is static, so it is reset here to keep a previous visit's results and score out
    // of this one.
    v = db_visit{};
    if (db_visit_setup(&v) != 0) {
        return VKR_SCREEN_HALL;
    }
    db_score(&v);
    int on[4];
    int result = VKR_SCREEN_STAY;
    while (result == VKR_SCREEN_STAY) {
        db_spots(&v, on);
        draw_bg();
        gs_update();
        gp_draw_page(&g_db_box, 0);
        gp_draw_page(&g_db_listing, 0);
        if (g_headless) {
            vkr_draw_cursor(g_in.x, g_in.y);
        }
        shell_input *in = vkr_screen_frame(&result);
        if (!in) {
            break;
        }
        if (g_quit_all || db_force(&v, in)) {
            if (g_quit_all) {
                break;
            }
            // After a forced outcome the frame's input is dropped and the loop starts over, so
            // spots and pages are drawn from the new score.
            continue;
        }
        switch (vkr_hot_activated(DB_HOT, 4, on, in, 0)) {
        case DB_LEAVE: result = db_leave(&v); break;
        case DB_PAGES: result = db_after_action(&v); break;
        case DB_RETRY:
            // The retry uses the row that was flown, and the name is set before gc_brf2 runs.
            snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("VKR_MISSIONS", v.m, 0));
            gc_brf2(0);
            result = VKR_SCREEN_MISSION_COMPUTER;
            break;
        case DB_VOICE:
            if (v.voice > 0) {
                gvoice_play(v.voice);
            }
            gs_restart(4);
            break;
        default: break;
        }
    }
    // Each way out of the loop passes here, so a voice line does not play on into the next screen.
    db_stop_voice(&v);
    return result;
}
