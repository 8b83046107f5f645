// The mission launch (state 10): the launch block, the group files, the launch environment and the simulator child.
#include "vkrshell_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <SDL3/SDL.h>

#include "datapath.h"
#include "le.h"
#include "prj.h"
#include "sfx.h"
#include "wincompat.h"

const char *const VKR_FORM[VKR_FORMS] = {"echelonl", "echelonr", "lineabreast", "lineastern", "vform", "wedge"};

// The five skill values of each row are read by the simulation with the group files.
const uint16_t VKR_SKILL[VKR_SKILL_ROWS][5] = {
    {0, 0, 0, 0, 0},       {1, 850, 1, 850, 1}, {2, 700, 1, 700, 2}, {3, 650, 1, 650, 2}, {3, 550, 1, 550, 3},
    {4, 450, 1, 450, 3},   {4, 350, 1, 350, 4}, {5, 300, 1, 300, 4}, {5, 250, 1, 250, 5},
};

vkr_edition_files g_edf;
int g_launch_failed = 0;

static const char *form_name(int row)
{
    return row >= 0 && row < VKR_FORMS ? VKR_FORM[row] : VKR_FORM[0];
}

void edition_files(void)
{
    g_edf.edition = g_cfg.look_dos == 1 ? 1 : 0;
    g_edf.texset = g_cfg.look_quorvane == 1 ? 1 : 0;
    portcfg_look(&g_cfg, g_edf.edition, g_edf.texset, g_edf.models, g_edf.textures, g_edf.look, g_edf.sky,
                 g_edf.skyfog);
}

void prm_encode(int state, int context, int flag, const char *text, uint8_t *p)
{
    memset(p, 0, VKR_PRM_BYTES);
    le_put_u32(p, static_cast<uint32_t>(state));
    le_put_u32(p + 4, static_cast<uint32_t>(context));
    p[8] = static_cast<uint8_t>(flag);
    le_put_u32(p + 12, g_gstar_cur == 0 ? 1u : 0u);
    star_record_encode(&g_gstar[0], p + 16);
    star_record_encode(&g_gstar[1], p + 228);
    int cur = g_cur >= 0 && g_cur < VKR_PILOTS ? g_cur : -1;
    le_put_u32(p + 444, static_cast<uint32_t>(cur));
    char cmd[VKR_PRM_TEXT];
    int n = snprintf(cmd, sizeof(cmd), "%s -b=%s%s", text ? text : "", g_mission_file,
                     g_cheat_launch_x ? " -x" : "");
    if (state != VKR_SCREEN_QUIT && n >= 0 && static_cast<size_t>(n) < sizeof(cmd)) {
        n += snprintf(cmd + n, sizeof(cmd) - static_cast<size_t>(n), " -of=%s", form_name(g_gstar[0].formation));
        if (g_gstar[1].mech_count > 0 && static_cast<size_t>(n) < sizeof(cmd)) {
            snprintf(cmd + n, sizeof(cmd) - static_cast<size_t>(n), " -oe=%s", form_name(g_gstar[1].formation));
        }
    }
    vkr_put_text(p + 448, VKR_PRM_TEXT, cmd, VKR_PRM_TEXT - 1);
}

int prm_write(int state, int context, int flag, const char *text)
{
    uint8_t block[VKR_PRM_BYTES];
    prm_encode(state, context, flag, text, block);
    return vkr_dp_write(VKR_PRM_FILE, block, sizeof(block));
}

// The id of a named record of a type in the archive, or -1.
static int record_id(prj_archive *archive, const char *type, const char *name)
{
    if (!archive || !name[0]) {
        return -1;
    }
    int t = prj_find_type(archive, type);
    return t < 0 ? -1 : prj_find_id(archive, t, name);
}

// One GPS chunk for slot i of the star.
static void gps_chunk(prj_archive *archive, const star_slot *slot, int i, int file_index, int skill, uint8_t *g)
{
    memset(g, 0, VKR_GPS_BYTES);
    char loadout[VKR_SLOT_LOADOUT + 1];
    if (slot->loadout[0]) {
        snprintf(loadout, sizeof(loadout), "%s", slot->loadout);
    } else {
        snprintf(loadout, sizeof(loadout), "%.3s00std", vkr_table_text("VKR_MECHS", slot->chassis, 1));
    }
    int mek = -1;
    if (strlen(loadout) > 7 && kz7_memicmp(loadout + 5, "std", 3) == 0) {
        mek = record_id(archive, "MEK", loadout);
    }
    const char *chassis_name = vkr_table_text("VKR_MECHS", slot->chassis, 2);
    int chassis = record_id(archive, "BWD", chassis_name);
    int row = file_index == 0 ? 0 : (skill < 1 ? 1 : skill > 8 ? 8 : skill);
    memcpy(g, "GPS", 4);
    le_put_u32(g + 4, VKR_GPS_BYTES);
    le_put_u16(g + 8, mek >= 0 ? static_cast<uint32_t>(mek) & 0xFFFF : 0xFFFE);
    g[10] = static_cast<uint8_t>(chassis > 0 ? chassis & 0xFF : 0);
    g[11] = static_cast<uint8_t>(chassis > 0 ? (chassis >> 8) & 0xFF : 0);
    g[12] = static_cast<uint8_t>(file_index);
    g[13] = i == 0 ? 1 : 0;
    g[14] = file_index == 0 && i == 0 ? 0 : 2;
    for (int k = 0; k < 5; k++) {
        le_put_u16(g + 16 + 2 * k, VKR_SKILL[row][k]);
    }
    le_put_u32(g + 32, 0x04000006);
    vkr_put_text(g + 36, 9, chassis_name, 8);
    vkr_put_text(g + 45, 9, loadout, 8);
    vkr_put_text(g + 54, VKR_SLOT_TEXT, slot->pilot, VKR_SLOT_TEXT - 1);
    vkr_put_text(g + 76, VKR_SLOT_TEXT, slot->text, VKR_SLOT_TEXT - 1);
}

std::vector<uint8_t> vkr_star_bytes(prj_archive *archive, const star_record *star, int file_index, int skill)
{
    std::vector<uint8_t> out(VKR_STAR_HEAD_BYTES, 0);
    uint8_t *h = out.data();
    memcpy(h, "BWD", 4);
    memcpy(h + 12, "REV", 4);
    le_put_u32(h + 16, 12);
    memcpy(h + 20, "1.22", 4);
    memcpy(h + 24, "DTBL", 4);
    le_put_u32(h + 28, 28);
    int written = 0;
    for (int i = 0; i < VKR_STAR_SLOTS && i < star->mech_count; i++) {
        const star_slot *slot = &star->slots[i];
        if (slot->chassis < 0 || slot->chassis >= VKR_MECH_ROWS) {
            continue;
        }
        uint8_t g[VKR_GPS_BYTES];
        gps_chunk(archive, slot, i, file_index, skill, g);
        out.insert(out.end(), g, g + VKR_GPS_BYTES);
        written++;
    }
    le_put_u32(out.data() + 4, static_cast<uint32_t>(out.size()));
    le_put_u32(out.data() + 8, written > 0 ? VKR_GPS_BYTES : 28);
    return out;
}

int vkr_write_star(prj_archive *archive, const char *path, const star_record *star, int file_index, int skill)
{
    std::vector<uint8_t> bytes = vkr_star_bytes(archive, star, file_index, skill);
    return kz7_write_file(path, bytes.data(), bytes.size());
}

const char *vkr_save_dir(void)
{
    // KZ7_SAVE_DIR: the folder for the group files and the mission's results, in place of the install folder.
    const char *save = getenv("KZ7_SAVE_DIR");
    return save && *save ? save : g_dir;
}

FILE *gc_open_result(const char *name)
{
    char path[1600];
    snprintf(path, sizeof(path), "%s/%s", vkr_save_dir(), name);
    if (FILE *f = fopen(path, "rb")) {
        return f;
    }
    return vkr_dp_fopen(name, "rb");
}

int vkr_sim_command(const char *sim_template, const char *mission, char *out, size_t size)
{
    std::string cmd;
    if (sim_template) {
        // The template is text: only "%s" is replaced, every other "%" stays as it is.
        for (const char *p = sim_template; *p; p++) {
            if (p[0] == '%' && p[1] == 's') {
                cmd += mission;
                p++;
            } else {
                cmd += *p;
            }
        }
    } else {
        cmd = std::string("\"") + g_exe_path + "\" --sim \"" + g_edf.models + "\" \"" + g_edf.textures + "\" " +
              g_edf.look + " @ " + mission;
    }
    if (cmd.size() >= size) {
        fprintf(stderr, "vkr: the simulator's command line is longer than %d characters: not launched\n",
                static_cast<int>(size) - 1);
        if (size > 0) {
            out[0] = '\0';
        }
        return -1;
    }
    memcpy(out, cmd.c_str(), cmd.size() + 1);
    return 0;
}

// Sets one variable of the contract anew, so that on POSIX the variables follow in the contract's order.
static void set_var(const char *name, const char *value)
{
    kz7_putenv(name, "");
    kz7_putenv(name, value);
}

void vkr_launch_env(void)
{
    // Copied first: a change of the environment may move the strings that getenv handed out.
    char save[1024];
    snprintf(save, sizeof(save), "%s", vkr_save_dir());
    set_var("KZ7_OF", form_name(g_gstar[0].formation));
    set_var("KZ7_OE", g_gstar[1].mech_count >= 1 ? form_name(g_gstar[1].formation) : "");
    set_var("KZ7_PILOT", g_gstar[0].slots[0].pilot);
    const char *cd_data = portcfg_cd_data();
    set_var("KZ7_CD_DATA", cd_data ? cd_data : "");
    set_var("KZ7_INSTALL_DIR", save);
    if (g_cfg.cd[0]) {
        set_var(vkr_is_iso_path(g_cfg.cd) ? "KZ7_CD_IMAGE" : "KZ7_CD_DIR", g_cfg.cd);
    }
    edition_files();
    set_var("KZ7_SKYGND", g_edf.sky);
    set_var("KZ7_SKYGND_FOG", g_edf.skyfog);
    set_var("KZ7_EDITION", PORTCFG_ED_NAME[g_edf.edition]);
    set_var("KZ7_TEXTURES", PORTCFG_TX_NAME[g_edf.texset]);
    // A music folder already in the environment (the user's own) wins over the settings.
    if (g_cfg.music[0] && !getenv("KZ7_MUSIC_DIR")) {
        kz7_putenv("KZ7_MUSIC_DIR", g_cfg.music);
    }
}

// The archive for the group files' record ids: KZ7_SIM_PRJ, else the edition's models archive, else KZ7.PRJ.
static void sim_archive_path(char *out, size_t size)
{
    // KZ7_SIM_PRJ: the archive whose record ids the group files carry (tests); never passed to the child.
    const char *env = getenv("KZ7_SIM_PRJ");
    if (env && *env) {
        snprintf(out, size, "%s", env);
        return;
    }
    edition_files();
    if (g_edf.models[0]) {
        snprintf(out, size, "%s", g_edf.models);
    } else if (dp_resolve("KZ7.PRJ", out, size) != 0) {
        snprintf(out, size, "%s/%s", g_dir, "KZ7.PRJ");
    }
}

prj_archive *vkr_sim_archive_open(void)
{
    char path[1600];
    sim_archive_path(path, sizeof(path));
    char err[PRJ_ERRLEN];
    prj_archive *archive = prj_open(path, err, sizeof(err));
    if (!archive) {
        fprintf(stderr, "vkr: cannot open %s: %s\n", path, err);
    }
    return archive;
}

int vkr_dif_read(uint8_t *dif)
{
    size_t got = 0;
    if (FILE *f = vkr_dp_fopen(VKR_DIF_FILE, "rb")) {
        got = fread(dif, 1, VKR_DIF_BYTES, f);
        fclose(f);
    }
    if (got != VKR_DIF_BYTES) {
        memcpy(dif, VKR_DIF_DEFAULTS, VKR_DIF_BYTES);
        return 0;
    }
    return 1;
}

// Difficulty 0 easy, 1 medium, 2 hard: byte 5 of KZ7DIF.CFG (1 by default).
static int difficulty(void)
{
    uint8_t dif[VKR_DIF_BYTES];
    vkr_dif_read(dif);
    return dif[5];
}

void vkr_box_path(const char *path, char *out, size_t size)
{
    size_t n = strlen(path);
    const size_t keep = 28;
    snprintf(out, size, "%s%.28s", n > keep ? "..." : "", n > keep ? path + n - keep : path);
}

// Writes USERSTAR.BWD and the five EN%02dSTAR.BWD into the save folder. 0; -1 when the archive does not
// open (with its line); -2 when a group file could not be written (with its line).
static int write_group_files(const char *save)
{
    prj_archive *archive = vkr_sim_archive_open();
    if (!archive) {
        return -1;
    }
    char path[1600];
    snprintf(path, sizeof(path), "%s/USERSTAR.BWD", save);
    int failed = vkr_write_star(archive, path, &g_gstar[0], 0, 0) != 0;
    int err = errno;
    int dif = difficulty();
    int d = dif == 0 ? 1 : dif == 2 ? 3 : 2;
    for (int n = 1; n <= 5 && !failed; n++) {
        snprintf(path, sizeof(path), "%s/EN%02dSTAR.BWD", save, n);
        // The base comes from the scenario's record, any 32-bit value: reckoned wide, then clamped.
        long long skill = static_cast<long long>(g_skill_base) - d - (n - 1);
        skill = skill < 1 ? 1 : skill > 8 ? 8 : skill;
        failed = vkr_write_star(archive, path, &g_gstar[1], n, static_cast<int>(skill)) != 0;
        err = errno;
    }
    prj_close(archive);
    if (failed) {
        char in_way[1600];
        if (kz7_write_blocker(path, in_way, sizeof(in_way))) {
            fprintf(stderr, "vkr: cannot write the group file %s (%s is in the way): not launched\n", path, in_way);
        } else {
            fprintf(stderr, "vkr: cannot write the group file %s (%s): not launched\n", path, strerror(err));
        }
        return -2;
    }
    return 0;
}

// Removes a results file of the previous mission from the save folder; 0 when none is left there. A
// folder in its place is left alone (the simulator could not write its results there either).
static int remove_old_result(const char *save, const char *name)
{
    char path[1600];
    snprintf(path, sizeof(path), "%s/%s", save, name);
    kz7_file_status st;
    if (kz7_stat(path, &st) != 0) {
        return 0;
    }
    if (st.is_file && remove(path) == 0) {
        return 0;
    }
    int err = st.is_file ? errno : EISDIR;
    fprintf(stderr, "vkr: cannot remove the previous mission's %s (%s): not launched\n", path, strerror(err));
    return -1;
}

// The refusal of a launch whose launch block could not be written (err its errno): the line and the box.
static void prm_refusal(int err, char *why, size_t size)
{
    char in_way[1600];
    char where[64];
    if (vkr_dp_write_blocker(VKR_PRM_FILE, in_way, sizeof(in_way))) {
        fprintf(stderr, "vkr: cannot write the launch block %s (%s is in the way): not launched\n", VKR_PRM_FILE,
                in_way);
        vkr_box_path(in_way, where, sizeof(where));
        snprintf(why, size, "Error: the launch block|cannot be written:|%s|is in the way.#Ok", where);
    } else {
        fprintf(stderr, "vkr: cannot write the launch block %s in %s (%s): not launched\n", VKR_PRM_FILE, g_dir,
                strerror(err));
        vkr_box_path(g_dir, where, sizeof(where));
        snprintf(why, size, "Error: the launch block|cannot be written to|%s|The mission is not launched.#Ok",
                 where);
    }
}

int vkr_launch_refusal(const char *save, char *why, size_t size)
{
    char where[64];
    vkr_box_path(save, where, sizeof(where));
    int groups = write_group_files(save);
    if (groups == -1) {
        snprintf(why, size, "Error: the game archive|KZ7.PRJ does not open.|The mission is not launched.#Ok");
        return -1;
    }
    if (groups != 0) {
        // The simulator would fly the previous mission's groups.
        snprintf(why, size, "Error: the star files cannot|be written to the folder|%s|The mission is not launched.#Ok",
                 where);
        return -1;
    }
    // Results left from the previous mission would be scored as this one's.
    if (remove_old_result(save, VKR_RESULTS_FILE) != 0 || remove_old_result(save, VKR_CAREER_RESULT_FILE) != 0) {
        snprintf(why, size,
                 "Error: old mission results|cannot be removed from|%s|The mission is not launched.#Ok",
                 where);
        return -1;
    }
    return 0;
}

// Runs the command with the window hidden and returns its exit code; an exit code of 42 (the player left
// for the system) ends the process at once with 0.
static int run_simulator(const char *cmd)
{
    if (g_win) {
        SDL_HideWindow(g_win);
    }
    int rc = kz7_system(cmd);
    if (rc == 42) {
        printf("launch: fled to Windows\n");
        fflush(stdout);
        SDL_Quit();
        exit(0);
    }
    if (g_win) {
        SDL_ShowWindow(g_win);
        SDL_RaiseWindow(g_win);
    }
    return rc;
}

// The size of a results file of the save folder: 0 with it in size, -1 when there is no such file.
static int result_size(const char *save, const char *name, uint64_t *size)
{
    char path[1600];
    snprintf(path, sizeof(path), "%s/%s", save, name);
    kz7_file_status st;
    if (kz7_stat(path, &st) != 0 || !st.is_file) {
        return -1;
    }
    *size = st.size;
    return 0;
}

int vkr_launch_outcome(int rc, const char *save, const char *mission, char *why, size_t size)
{
    uint64_t msn = 0;
    uint64_t car = 0;
    int written = result_size(save, VKR_RESULTS_FILE, &msn) == 0;
    int tallied = result_size(save, VKR_CAREER_RESULT_FILE, &car) == 0;
    char where[64];
    vkr_box_path(save, where, sizeof(where));
    if (rc == 0 && written && (msn != VKR_MSN_BYTES || !tallied || car != VKR_CAR_BYTES)) {
        // A cut or overlong record would be scored from zeros or from the wrong bytes: not debriefed.
        char fault[128];
        if (msn != VKR_MSN_BYTES) {
            snprintf(fault, sizeof(fault), "%s has %llu bytes of %d", VKR_RESULTS_FILE,
                     static_cast<unsigned long long>(msn), static_cast<int>(VKR_MSN_BYTES));
        } else if (!tallied) {
            snprintf(fault, sizeof(fault), "%s is missing", VKR_CAREER_RESULT_FILE);
        } else {
            snprintf(fault, sizeof(fault), "%s has %llu bytes of %d", VKR_CAREER_RESULT_FILE,
                     static_cast<unsigned long long>(car), static_cast<int>(VKR_CAR_BYTES));
        }
        fprintf(stderr, "vkr: the simulator's results in %s are damaged (%s): no debriefing\n", save, fault);
        snprintf(why, size, "Error: the mission ended|with damaged results in|%s#Ok", where);
        return -1;
    }
    if (rc == 0 && written) {
        return 0;
    }
    if (rc == 0) {
        fprintf(stderr, "vkr: the simulator wrote no results into %s: no debriefing\n", save);
        snprintf(why, size, "Error: the mission ended|without results in|%s#Ok", where);
    } else if (rc == 1) {
        fprintf(stderr, "vkr: the mission %s could not be loaded or run (simulator exit code 1): no debriefing\n",
                mission);
        snprintf(why, size, "Error: the mission %.15s|could not be loaded or run.|No results were written.#Ok",
                 mission);
    } else if (rc < 0) {
        fprintf(stderr, "vkr: the simulator could not be started or did not end normally: no debriefing\n");
        snprintf(why, size, "Error: the simulator could|not be started, or it|was stopped. No results.#Ok");
    } else {
        fprintf(stderr, "vkr: the simulator failed with exit code %d: no debriefing\n", rc);
        snprintf(why, size, "Error: the simulator failed|(exit code %d).|No results were written.#Ok", rc);
    }
    return -1;
}

int vkr_launch(int caller)
{
    int next = caller == VKR_SCREEN_MISSION_COMPUTER || caller == VKR_SCREEN_LAB ? VKR_SCREEN_DEBRIEFING : caller;
    if (g_old_mission) {
        next = VKR_SCREEN_ROSTER;
        g_old_mission = 0;
    }
    if (caller == VKR_SCREEN_MISSION_COMPUTER && g_cur >= 0 && g_cur < VKR_PILOTS) {
        gc_mx_clips(vkr_mission_row(g_pil[g_cur].mission), 6);  // the pre-launch clips
    }
    char save[1024];
    snprintf(save, sizeof(save), "%s", vkr_save_dir());
    int prm_rc = prm_write(next, g_ctx, g_flag, g_scen);
    int prm_err = errno;
    // A launch that cannot go ahead, or a run that wrote no results, returns to the launching screen with
    // a message box (the flag of a mission picked from the roster waits for the next launch).
    int old_mission = next == VKR_SCREEN_ROSTER && caller == VKR_SCREEN_MISSION_COMPUTER;
    static char why[512];
    auto back = [&]() {
        g_old_mission = old_mission;
        g_launch_failed = 1;
        vkr_notice(why);
        return caller;
    };
    // A mission the game has no scenario for is not started, and nothing of the last run is touched:
    // back to a screen the player can act on.
    char refusal[VKR_DIALOG_TEXT];
    if (vkr_tables_launch_check(g_scen, refusal, sizeof(refusal)) != 0) {
        if (g_grd) {  // a box only where a window shows it: headless runs never wait for a click
            gp_dialog(refusal, 0);
        }
        return caller == VKR_SCREEN_MISSION_COMPUTER ? (next == VKR_SCREEN_ROSTER ? next : VKR_SCREEN_HALL) : caller;
    }
    if (prm_rc != 0) {
        // As for the star files: a launch whose hand-over cannot be written is not started.
        prm_refusal(prm_err, why, sizeof(why));
        return back();
    }
    if (vkr_launch_refusal(save, why, sizeof(why)) != 0) {
        return back();
    }
    char code[VKR_SCEN];
    snprintf(code, sizeof(code), "%.15s", g_scen);
    for (char *p = code; *p; p++) {
        if (*p >= 'a' && *p <= 'z') {
            *p = static_cast<char>(*p - 'a' + 'A');
        }
    }
    printf("vkr: launch %s (-b=%s -of=%s)\n", code, g_mission_file, form_name(g_gstar[0].formation));
    fflush(stdout);
    // KZ7_SIM: a command template run in place of the simulator, "%s" standing for the mission code.
    const char *tmpl_env = getenv("KZ7_SIM");
    std::string tmpl = tmpl_env ? tmpl_env : "";
    vkr_launch_env();
    static char cmd[VKR_CMD];
    if (vkr_sim_command(tmpl_env ? tmpl.c_str() : nullptr, code, cmd, sizeof(cmd)) != 0) {
        snprintf(why, sizeof(why), "Error: the simulator's|command line is too long.|The mission is not launched.#Ok");
        return back();
    }
    sfx_stop_loops(g_shell_sfx);
    // VKR_NO_SIM: print the command instead of running it (tests).
    if (getenv("VKR_NO_SIM")) {
        printf("vkr: sim command: %s\n", cmd);
        fflush(stdout);
        g_launch_failed = 0;
        return next;
    }
    int rc = run_simulator(cmd);
    if (vkr_launch_outcome(rc, save, code, why, sizeof(why)) != 0) {
        return back();
    }
    g_launch_failed = 0;
    return next;
}
