// vkrshell -- the shell's start-up in its fixed order, the screen state machine and the exit sequence.
#include "vkrshell.h"
#include "vkrshell_internal.h"

#include "datapath.h"
#include "sfx.h"
#include "ttext.h"
#include "wincompat.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int g_state = VKR_SCREEN_TITLE;
int g_prev = -1;
int g_ctx = 0;
int g_flag = 0;
int g_cur = -1;
int g_old_mission = 0;
int g_quit_all = 0;
int g_transitions = 1;
int g_headless = 0;
char g_exe_path[VKR_EXE_PATH];
char g_exe_dir[VKR_EXE_DIR];
portcfg_settings g_cfg;
char g_dir[VKR_DIR];
shelldb g_db;
shelldb g_dbsound;
int g_have_dbsound = 0;
sfx_mixer *g_shell_sfx = nullptr;
SDL_Window *g_win = nullptr;
SDL_Renderer *g_grd = nullptr;
SDL_Texture *g_gtx = nullptr;
int g_text_hires = 0;
shp_frame g_cursor;
int g_have_cursor = 0;
shell_font g_fthin;

// The program's own name, as the player starts it.
#ifdef _WIN32
#define VKR_PROGRAM "vkrport.exe"
#else
#define VKR_PROGRAM "vkrport"
#endif

static const char k_title[] = "Cinderfall";
static const char k_no_folder[] =
    "Cinderfall: no game folder found.\n"
    "Run:  " VKR_PROGRAM " <folder>\n"
    "where <folder> is the VKR-game folder (cd/ = a copy of the Cinderfall disc, install/, music/). "
    "See FOLDER_SETUP.md.\n";
static const char k_no_folder_box[] =
    "No game folder found.\n\nPut your VKR-game folder (cd/ = a copy of the Cinderfall disc) next to the "
    "program or in your home folder - see FOLDER_SETUP.md.";
static const char k_not_game_box[] =
    "%s is not a Cinderfall game folder.\n\nChoose the VKR-game folder itself (the one with cd, install ... "
    "inside - see FOLDER_SETUP.md), or the folder that holds it.";
static const char k_translocated_box[] =
    "Cinderfall is still in the folder it was downloaded to, so macOS runs it from a temporary copy and it "
    "cannot see a game folder placed next to it.\n\nClick OK and choose your VKR-game folder - it is "
    "remembered, so you only do this once.\n\nTip: move the app into your Applications folder (or any other "
    "folder) with Finder; after that it also finds a VKR-game folder placed next to it.";

// Start-up

static int headless_driver(void)
{
    const char *driver = getenv("SDL_VIDEODRIVER");
    return driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
}

static void find_exe(const char *argv0)
{
    snprintf(g_exe_path, sizeof(g_exe_path), "%s", argv0 ? argv0 : "");
    char full[VKR_EXE_PATH];
    size_t n = kz7_exe_path(full, sizeof(full));
    if (n > 0 && n < sizeof(full)) {
        memcpy(g_exe_path, full, n + 1);
    }
    const char *base = SDL_GetBasePath();
    snprintf(g_exe_dir, sizeof(g_exe_dir), "%s", base && base[0] ? base : "./");
}

// Forgets every remembered path: a new game folder brings its own install folder, disc, music, Quorvane
// folder and archives, never the old game's.
static void clear_paths(portcfg_settings *s)
{
    s->game[0] = '\0';
    s->install[0] = '\0';
    s->cd[0] = '\0';
    s->music[0] = '\0';
    s->models[0] = '\0';
    s->textures[0] = '\0';
    s->quorvane[0] = '\0';
}

// The remembered paths that the search for the game folder forgot in this run, so that remembering the
// folder found forgets them in the settings file too (every other line of the file stays).
enum { FORGET_NONE = 0, FORGET_GONE = 1, FORGET_ALL = 2 };
static int s_forget = FORGET_NONE;

static void no_folder(int box)
{
    fputs(k_no_folder, stderr);
    if (box) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, k_title, k_no_folder_box, nullptr);
    }
}

// The settings keep paths of up to PORTCFG_PATH - 1 characters, and the longest one derived from a game
// folder is "<game>/quorvane/SKYGND.PAR": a longer game folder would lose the ends of its paths (every
// launch would then miss its archives), so it is refused.
static const size_t k_game_tail = sizeof("/quorvane/SKYGND.PAR") - 1;
static const size_t k_game_max = PORTCFG_PATH - 1 - k_game_tail;

// Whether a game folder's paths fit the settings; else one line (and the text in why, when given) says so.
static int game_folder_fits(const char *game, char *why, size_t whylen)
{
    size_t n = strlen(game);
    if (n <= k_game_max) {
        return 1;
    }
    char text[256];
    snprintf(text, sizeof(text),
             "The game folder's path is too long (%zu characters): the paths under it must fit in the "
             "settings' 1,024 characters, so the folder's path may have at most %zu.",
             n, k_game_max);
    fprintf(stderr, "Cinderfall: %s\n  %s\n", text, game);
    if (why) {
        snprintf(why, whylen, "%s", text);
    }
    return 0;
}

// Asks with the system's folder picker until a game folder is chosen; 0, or -1 after the no-folder text.
static int pick_game_folder(void)
{
    if (portcfg_translocated(g_exe_path)) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, k_title, k_translocated_box, nullptr);
    }
    for (;;) {
        char picked[PORTCFG_PATH];
        if (!kz7_pick_folder("Select your Cinderfall game folder (VKR-game)", picked, sizeof(picked))) {
            no_folder(1);
            return -1;
        }
        char game[PORTCFG_PATH];
        char why[256];
        int found = portcfg_game_in(picked, game, sizeof(game));
        if (found && !game_folder_fits(game, why, sizeof(why))) {
            if (!SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, k_title, why, nullptr)) {
                no_folder(1);
                return -1;
            }
            continue;
        }
        if (found) {
            clear_paths(&g_cfg);
            s_forget = FORGET_ALL;
            memcpy(g_cfg.game, game, sizeof(g_cfg.game));
            if (portcfg_resolve(&g_cfg, g_exe_dir, nullptr) == 0) {
                return 0;
            }
            no_folder(1);
            return -1;
        }
        fprintf(stderr, "Cinderfall: %s is not a game folder\n", picked);
        char text[sizeof(k_not_game_box) + PORTCFG_PATH];
        snprintf(text, sizeof(text), k_not_game_box, picked);
        if (!SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, k_title, text, nullptr)) {
            no_folder(1);
            return -1;
        }
    }
}

// Remembers the game folder that was found, so that the next start finds it at once.
static void remember_game_folder(const char *arg)
{
    if (g_headless || !g_cfg.game[0]) {
        return;
    }
    if (arg && (getenv("KZ7_CONFIG") || !portcfg_is_game_dir(arg))) {
        return;
    }
    static portcfg_settings saved;
    portcfg_load(nullptr, &saved);
    if (s_forget == FORGET_ALL) {
        clear_paths(&saved);
    } else if (s_forget == FORGET_GONE) {
        saved.cd[0] = '\0';
    }
    memcpy(saved.game, g_cfg.game, sizeof(saved.game));
    saved.install[0] = '\0';
    if (portcfg_save(nullptr, &saved) != 0) {
        fprintf(stderr, "vkr: the settings could not be saved to %s; the old file stays\n", portcfg_file());
        vkr_say_in_way(portcfg_file());
    }
}

// The test kit's generated game folder (invented test data) that the Windows zip ships next to the program.
static const char k_kit_folder[] = "VKR-kit";

// Without a game folder of the player's, the program runs on the shipped kit folder as scripts/run runs it
// on the kit's: with a settings file of its own inside that folder (unless KZ7_CONFIG names one), so that
// the kit is never remembered as the player's game folder and the player's settings stay as they are.
// 0 when the kit's folder is there and resolves, else -1 (nothing changed).
static int use_shipped_kit(void)
{
    char kit[PORTCFG_PATH];
    char why[256];
    if (snprintf(kit, sizeof(kit), "%s%s", g_exe_dir, k_kit_folder) >= static_cast<int>(sizeof(kit)) ||
        !portcfg_is_game_dir(kit) || !game_folder_fits(kit, why, sizeof(why))) {
        return -1;
    }
    static portcfg_settings s;
    s = g_cfg;
    const char *named = getenv("KZ7_CONFIG");
    if (!named || !named[0]) {
        char cfg[PORTCFG_PATH + 16];
        snprintf(cfg, sizeof(cfg), "%s/vkrport.cfg", kit);
        kz7_putenv("KZ7_CONFIG", cfg);
        portcfg_load(nullptr, &s);
    }
    clear_paths(&s);
    if (portcfg_resolve(&s, g_exe_dir, kit) != 0) {
        return -1;
    }
    g_cfg = s;
    fprintf(stderr, "Cinderfall: no game folder found, so running on the test kit's folder next to the program "
                    "(invented test data): %s\n", kit);
    return 0;
}

// The game folder: the argument, else the remembered one, else the candidates, else the test kit's folder
// shipped next to the program, else the picker. 0 or -1.
int vkr_find_game_folder(int argc, char **argv)
{
    const char *arg = argc > 1 ? argv[1] : nullptr;
    s_forget = FORGET_NONE;
    if (!arg) {
        if (g_cfg.game[0] && !portcfg_is_game_dir(g_cfg.game)) {
            // The folders that lie inside a game folder are looked for again; the music, Quorvane and
            // archive paths, which may be kept elsewhere, stay, and so does a disc copy that is still there
            // (an image kept outside the game folder).
            fprintf(stderr, "Cinderfall: the remembered game folder %s is gone\n", g_cfg.game);
            g_cfg.game[0] = '\0';
            g_cfg.install[0] = '\0';
            kz7_file_status st;
            if (kz7_stat(g_cfg.cd, &st) != 0) {
                g_cfg.cd[0] = '\0';
                s_forget = FORGET_GONE;
            }
        }
    } else {
        clear_paths(&g_cfg);
        s_forget = FORGET_ALL;
        kz7_file_status st;
        if (kz7_stat(arg, &st) != 0) {
            fprintf(stderr, "Cinderfall: %s does not exist\n", arg);
        } else if (!st.is_dir) {
            fprintf(stderr, "Cinderfall: %s is not a folder\n", arg);
        }
    }
    char why[256] = "";
    int refused = arg && portcfg_is_game_dir(arg) && !game_folder_fits(arg, why, sizeof(why));
    int rc = refused ? -1 : portcfg_resolve(&g_cfg, g_exe_dir, arg);
    if (rc == 0 && g_cfg.game[0] && !game_folder_fits(g_cfg.game, why, sizeof(why))) {
        clear_paths(&g_cfg);
        refused = 1;
        rc = -1;
    }
    if (rc != 0) {
        if (!arg && !refused && use_shipped_kit() == 0) {
            return 0;
        }
        if (g_headless) {
            no_folder(0);
            return -1;
        }
        if (refused) {
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, k_title, why, nullptr);
        }
        if (pick_game_folder() != 0) {
            return -1;
        }
    }
    remember_game_folder(arg);
    return 0;
}

int vkr_is_iso_path(const char *path)
{
    size_t n = strlen(path);
    return n > 4 && kz7_stricmp(path + n - 4, ".iso") == 0;
}

void vkr_data_roots(const portcfg_settings *s)
{
    dp_clear_roots();
    dp_add_root(s->install);
    if (!s->cd[0]) {
        return;
    }
    if (vkr_is_iso_path(s->cd)) {
        dp_add_iso_root(s->cd, portcfg_cd_data());
        return;
    }
    // The disc's data folder, its name matched without regard to case as every other name is.
    char data[DP_PATH_MAX];
    if (dp_resolve_in(s->cd, portcfg_cd_data(), data, sizeof(data)) == 0) {
        dp_add_root(data);
    }
    dp_add_root(s->cd);
}

// A file of the data roots, else the name in the install folder.
static void data_file(const char *name, char *out, size_t size)
{
    if (dp_resolve(name, out, size) != 0) {
        snprintf(out, size, "%s/%s", g_dir, name);
    }
}

// A fatal start-up failure: the line on standard error and, outside headless runs, the same text in the
// system's message box, since a windowed player sees no standard error.
static void fatal_line(const char *line)
{
    fputs(line, stderr);
    if (!g_headless) {
        char text[1024];
        snprintf(text, sizeof(text), "%s", line);
        size_t n = strlen(text);
        if (n > 0 && text[n - 1] == '\n') {
            text[n - 1] = '\0';
        }
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, k_title, text, g_win);
    }
}

static int open_databases(void)
{
    char path[DP_PATH_MAX];
    data_file("DATABASE.KZ7", path, sizeof(path));
    if (shelldb_open(path, &g_db) != 0) {
        char line[DP_PATH_MAX + 64];
        snprintf(line, sizeof(line), "vkr: cannot open DATABASE.KZ7 (%s)\n", path);
        fatal_line(line);
        return -1;
    }
    // The data roots take either separator; the install-folder fallback needs one that every system reads.
    data_file("SMK/DBSOUND.KZ7", path, sizeof(path));
    if (shelldb_open(path, &g_dbsound) != 0) {
        data_file("DBSOUND.KZ7", path, sizeof(path));
        shelldb_open(path, &g_dbsound);
    }
    g_have_dbsound = g_dbsound.data != nullptr;
    vkr_font_load(VKR_DB_FONT_THIN, &g_fthin);
    return 0;
}

static int sdl_failed(const char *what)
{
    char line[1024];
    snprintf(line, sizeof(line), what, SDL_GetError());
    fatal_line(line);
    return -1;
}

// The window, its renderer and the menus' picture; 0, or -1 after the message.
static int open_window(void)
{
    static portcfg_settings now;
    portcfg_load(nullptr, &now);
    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
    if (now.display != 1) {
        flags |= SDL_WINDOW_FULLSCREEN;
    }
    g_win = SDL_CreateWindow("Brasswalker 2: Cinderfall", 1280, 960, flags);
    if (!g_win) {
        return sdl_failed("SDL: %s\n");
    }
    const char *drivers = getenv("SDL_RENDER_DRIVER");
    int automatic = !drivers || !drivers[0];
    if (automatic) {
        drivers = g_cfg.gpu == 2 ? "vulkan,direct3d12,software" : "direct3d12,vulkan,software";
    }
    g_grd = vkr_open_renderer(g_win, drivers, automatic && g_cfg.gpu == 0);
    if (!g_grd) {
        return sdl_failed("SDL: %s\n");
    }
    fprintf(stderr, "vkr: menus drawn with SDL's %s renderer\n", SDL_GetRendererName(g_grd));
    SDL_SetRenderVSync(g_grd, 1);
    int smooth = getenv("KZ7_TEXT_SMOOTH") != nullptr;
    SDL_SetRenderLogicalPresentation(g_grd, VKR_W, VKR_H,
                                     smooth ? SDL_LOGICAL_PRESENTATION_LETTERBOX
                                            : SDL_LOGICAL_PRESENTATION_INTEGER_SCALE);
    g_gtx = SDL_CreateTexture(g_grd, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, VKR_W, VKR_H);
    if (!g_gtx) {
        return sdl_failed("SDL: the menus' picture: %s\n");
    }
    SDL_SetTextureScaleMode(g_gtx, smooth ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    g_text_hires = 1;
    return 0;
}

static void load_cursor(void)
{
    uint8_t *data = nullptr;
    int len = shelldb_entry(&g_db, VKR_DB_CURSOR, &data);
    if (len >= 0 && shp_decode(data, static_cast<size_t>(len), 0, &g_cursor) == 0) {
        g_have_cursor = 1;
    }
    free(data);
}

void vkr_read_sound_options(void)
{
    FILE *f = vkr_dp_fopen(SNDCFG_FILE, "rb");
    if (!f) {
        return;
    }
    uint8_t rec[SNDCFG_BYTES];
    snd_options o;
    sndcfg_parse(&o, rec, fread(rec, 1, sizeof(rec), f));
    fclose(f);
    if (sndcfg_complete(&o, SNDCFG_NEED_SHELL)) {
        g_transitions = sndcfg_get(&o, SNDCFG_TRANSITIONS);
    }
}

// VKR_PILOT and VKR_SCREEN; the intro unless a start screen is forced.
static void start_variables(int argc, char **argv)
{
    const char *pilot = getenv("VKR_PILOT");
    if (pilot) {
        vkr_pick_pilot(atoi(pilot));
    }
    const char *screen = getenv("VKR_SCREEN");
    if (screen) {
        g_state = atoi(screen);
        const char *ctx = getenv("VKR_CTX");
        g_ctx = ctx ? atoi(ctx) : 0;
        g_flag = 1;
        return;
    }
    int sim_last = argc > 2 && strcmp(argv[argc - 1], "sim") == 0;
    if (!getenv("KZ7_NO_INTRO") && !sim_last) {
        vkr_video("mintro");
    }
}

// The exit sequence's closing half, also after an invalid transition.
static void close_all(void)
{
    vkr_slots_close();
    sfx_destroy(g_shell_sfx);
    g_shell_sfx = nullptr;
    vkr_text_cache_free();
    if (g_gtx) {
        SDL_DestroyTexture(g_gtx);
        g_gtx = nullptr;
    }
    if (g_grd) {
        SDL_DestroyRenderer(g_grd);
        g_grd = nullptr;
    }
    if (g_win) {
        SDL_DestroyWindow(g_win);
        g_win = nullptr;
    }
    g_text_hires = 0;
    SDL_Quit();
    shp_frame_free(&g_cursor);
    g_have_cursor = 0;
    load_bg(VKR_NO_BG);
    vkr_frame_forget_art();
    shelldb_close(&g_dbsound);
    shelldb_close(&g_db);
}

// Steps 5 to 16 of the start-up: 0 to go on, else the exit code.
static int start_up(int argc, char **argv)
{
    if (vkr_find_game_folder(argc, argv) != 0) {
        return 2;
    }
    if (!portcfg_vkr_look_ok(&g_cfg, portcfg_vkr_look(&g_cfg))) {
        portcfg_vkr_set_look(&g_cfg, 0);
    }
    snprintf(g_dir, sizeof(g_dir), "%s", g_cfg.install);
    vkr_data_roots(&g_cfg);
    if (open_databases() != 0) {
        return 1;
    }
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) && !SDL_Init(SDL_INIT_VIDEO)) {
        sdl_failed("SDL: %s\n");
        return 1;
    }
    g_shell_sfx = sfx_create(nullptr);
    if (!g_shell_sfx) {
        fprintf(stderr, "vkr: the sound device does not open (%s); the menus run without sound\n", SDL_GetError());
    }
    if (!g_headless && open_window() != 0) {
        close_all();
        return 1;
    }
    ttext_init(g_exe_dir);
    load_cursor();
    return 0;
}

// The career and the stars at start-up and on entering screens

// A star's size and limits; its slots stay.
static void star_shape(star_record *star, int formation, int limit, int count, int tons)
{
    star->formation = formation;
    star->mech_limit = limit;
    star->mech_count = count;
    star->ton_limit = tons;
}

static void star_slot_set(star_slot *slot, const char *loadout, const char *pilot)
{
    slot->chassis = vkr_mech_row(loadout);
    snprintf(slot->loadout, sizeof(slot->loadout), "%s", loadout);
    snprintf(slot->pilot, sizeof(slot->pilot), "%s", pilot);
}

void vkr_default_stars(void)
{
    memset(g_gstar, 0, sizeof(g_gstar));
    // The three standard loadouts of a new run are game data: table VKR_START_STAR.
    static const char *const k_pilots[VKR_STAR_SLOTS] = {"Brasswalker", "Friend 1", "Friend 2"};
    for (int i = 0; i < VKR_STAR_SLOTS; i++) {
        star_slot_set(&g_gstar[0].slots[i], vkr_table_text("VKR_START_STAR", i, 0), k_pilots[i]);
        char enemy[16];
        snprintf(enemy, sizeof(enemy), "Enemy %d", i + 1);
        star_slot_set(&g_gstar[1].slots[i], vkr_table_text("VKR_START_STAR", 0, 0), enemy);
    }
    star_shape(&g_gstar[0], 0, 3, 3, 100);
    star_shape(&g_gstar[1], 0, 0, 0, 100);
}

void vkr_pick_pilot(int n)
{
    g_cur = n;
    if (!vkr_pilot()) {
        g_cur = -1;
        return;
    }
    g_gstar[0] = g_pil[g_cur].campaign;
}

void vkr_enter_hall_from_roster(void)
{
    star_shape(&g_gstar[0], 0, 3, 1, 100);
    g_gstar_cur = 0;
    if (vkr_pilot()) {
        snprintf(g_gstar[0].slots[0].pilot, sizeof(g_gstar[0].slots[0].pilot), "%s", g_pil[g_cur].display);
    }
}

void vkr_enter_mission_computer(int caller)
{
    if (vkr_pilot() && (caller == VKR_SCREEN_HALL || caller == VKR_SCREEN_DEBRIEFING)) {
        g_gstar_cur = 0;
        star_shape(&g_gstar[0], 0, 3, 1, 100);
        int m = g_pil[g_cur].mission;
        m = vkr_mission_row(m);
        snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("VKR_MISSIONS", m, 0));
        if (caller == VKR_SCREEN_DEBRIEFING) {
            gstar_restore(&g_pil[g_cur].campaign, 1, 0);
        } else {
            gc_brf2(1);
        }
    }
    star_shape(&g_gstar[1], 0, 0, 0, 100);
    g_gstar_cur = 0;
    g_gstar[0].cur_slot = 0;
    if (g_gstar[0].mech_count == 0 && g_gstar[0].mech_limit > 0) {
        g_gstar[0].mech_count = 1;
    }
}

void vkr_enter_title(void)
{
    g_gstar_cur = 1;
    star_shape(&g_gstar[1], 0, 0, 0, 100);
    g_flag = 0;
}

int vkr_kinmark_due(void)
{
    return vkr_pilot() && g_pil[g_cur].lost == 0 && g_pil[g_cur].mission != 17;
}

// The screen loop

// What every screen starts from: no looping sound, no animation, no queued text.
static void screen_reset(void)
{
    sfx_stop_loops(g_shell_sfx);
    vkr_slots_close();
    g_ntext = 0;
}

// Turn results.
enum { TURN_ON = 1, TURN_END = 0, TURN_INVALID = -1 };

// Runs the state's entry actions and its screen; the screen's result in *result, or TURN_ON when the state
// was set directly (the loop goes on at once), or TURN_INVALID.
static int run_state(int caller, int *result)
{
    switch (g_state) {
    case VKR_SCREEN_HALL:
        if (caller == VKR_SCREEN_ROSTER) {
            vkr_enter_hall_from_roster();
        }
        *result = vkr_hall();
        return TURN_END;
    case VKR_SCREEN_DEBRIEFING:
        *result = vkr_debriefing();
        return TURN_END;
    case VKR_SCREEN_MISSION_COMPUTER:
        g_prev = caller;
        g_mc_from = caller;
        vkr_enter_mission_computer(caller);
        g_prev = VKR_SCREEN_MISSION_COMPUTER;
        *result = vkr_mission_computer();
        return TURN_END;
    case VKR_SCREEN_COMBAT_SIM:
        g_ctx = 2;
        *result = vkr_combat_sim();
        if (*result == 1) {
            g_ctx = 0;
            g_state = VKR_SCREEN_HALL;
            return TURN_ON;
        }
        return TURN_END;
    case VKR_SCREEN_TITLE:
        vkr_enter_title();
        *result = vkr_title();
        return TURN_END;
    case VKR_SCREEN_LAB:
        *result = vkr_lab();
        return TURN_END;
    case VKR_SCREEN_LAUNCH:
        *result = vkr_launch(caller);
        return TURN_END;
    case VKR_SCREEN_ROSTER:
        g_old_mission = 0;
        *result = vkr_roster();
        if (*result == VKR_SCREEN_MISSION_COMPUTER) {
            g_old_mission = 1;
            g_state = VKR_SCREEN_MISSION_COMPUTER;
            return TURN_ON;
        }
        return TURN_END;
    case VKR_SCREEN_TO_HALL:
        g_state = VKR_SCREEN_HALL;
        return TURN_ON;
    case VKR_SCREEN_END:
        if (vkr_kinmark_due()) {
            *result = vkr_kinmark();
            return TURN_END;
        }
        vkr_video("mend");
        g_state = VKR_SCREEN_HALL;
        return TURN_ON;
    case VKR_SCREEN_EGG:
        g_prev = caller;
        *result = vkr_egg();
        g_prev = VKR_SCREEN_EGG;
        return TURN_END;
    default:
        fprintf(stderr, "Unknown Transition Requested: %d\n", g_state);
        return TURN_INVALID;
    }
}

// One turn of the loop: TURN_ON, TURN_END (quit) or TURN_INVALID.
static int screen_turn(void)
{
    if (g_quit_all) {
        return TURN_END;
    }
    if (g_state == VKR_SCREEN_MISSION_COMPUTER && g_ctx == 2) {
        g_state = VKR_SCREEN_COMBAT_SIM;
    }
    if (g_state == VKR_SCREEN_PREV) {
        g_state = g_prev;
    }
    int caller = g_prev;
    g_prev = g_state;
    screen_reset();
    int result = 0;
    int turn = run_state(caller, &result);
    if (turn != TURN_END) {
        return turn;
    }
    if (g_state == VKR_SCREEN_LAUNCH) {
        g_prev = VKR_SCREEN_LAUNCH;
    }
    g_state = result;
    return result == VKR_SCREEN_QUIT ? TURN_END : TURN_ON;
}

int vkr_run_screens(void)
{
    int turn = TURN_ON;
    while (turn == TURN_ON) {
        turn = screen_turn();
    }
    return turn == TURN_INVALID ? -1 : 0;
}

int vkrshell_main(int argc, char **argv)
{
    find_exe(argc > 0 ? argv[0] : nullptr);
    g_headless = headless_driver();
    portcfg_load(nullptr, &g_cfg);
    int rc = start_up(argc, argv);
    if (rc != 0) {
        return rc;
    }
    vkr_tables_init(g_exe_dir, g_cfg.game);
    vkr_tables_check_game();
    vkr_default_stars();
    pil_load();
    vkr_read_sound_options();
    srand(static_cast<unsigned>(time(nullptr)));
    if (const char *dump = getenv("VKR_LAB_DUMP")) {
        int dumped = gl_lab_dump(dump);
        close_all();
        return dumped;
    }
    start_variables(argc, argv);
    if (g_state != VKR_SCREEN_QUIT) {
        vkr_tables_notice();
    }
    if (g_state != VKR_SCREEN_QUIT && vkr_run_screens() != 0) {
        close_all();
        return 0;
    }
    prm_write(VKR_SCREEN_QUIT, g_ctx, g_flag, "exittos");
    close_all();
    return 0;
}
