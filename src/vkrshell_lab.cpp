// vkrshell_lab -- screen 9, the design lab: chassis and variant choice for a star slot, the customising view with its pages and armour diagram, saving and deleting user variants.
#include "vkrshell_internal.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath.h"
#include "prj.h"
#include "wincompat.h"

// Runs the lab as one loop: each pass works out which hot spots are live, shows or hides the
// clips, draws the browsing or the customising view, and then sends a click to a hot spot action
// or to the page under the pointer. Browsing shares gl_m, gl_vs, gl_var and the loaded gl_d, while
// customising works on the separate draft gl_E that ed_start makes from gl_d. The cells of gl_var
// belong to one chassis, so a change of gl_m must be followed by gl_chassis, which rebuilds the
// table and loads the selected cell. A save writes the draft into the lowest free user cell, and
// the folder is then scanned again.
int gl_cnt = 24;
// Index of the shown chassis in VKR_MECHS; the arrows keep it within 0 to gl_cnt - 1.
int gl_m = 0;
// The cell number carries meaning: 0 to 99 are the "std" designs by their number, 100 and up the
// "usr" ones. An empty string marks a free cell.
char gl_var[GL_VARIANTS][GL_VARIANT_CHARS];
int gl_vs = 0;
// Design of the selected cell; read it only while gl_have is nonzero, because a failed load leaves
// nothing to rely on here.
mek_loadout gl_d;
int gl_have = 0;
// Number of the chassis sound last started, or 0 for none, so that it can be stopped before the
// next one.
int gl_voice = 0;
// Free user cell found when customising began. It only feeds the heading; gl_save does its own
// search.
int gl_cust_slot = 0;

// Indexed by the LAB_* row constants, so the order is fixed. The buttons of the two views overlap,
// for example save (y 418 to 442) with customise (401 to 425) and exit (434 to 458), so a hit is
// only meaningful together with the enabled array.
const vkr_hot LAB_HOT[LAB_HOT_ROWS] = {
    {24, 434, 112, 458, 0, 0, nullptr},  // exit
    {287, 425, 307, 457, 0, 0, nullptr}, // next chassis
    {171, 425, 189, 457, 0, 0, nullptr}, // previous chassis
    {449, 425, 469, 457, 0, 0, nullptr}, // next variant
    {333, 425, 351, 457, 0, 0, nullptr}, // previous variant
    {24, 401, 112, 425, 0, 0, nullptr},  // customise
    {24, 368, 112, 392, 0, 0, nullptr},  // accept
    {24, 418, 112, 442, 0, 0, nullptr},  // save
    {24, 385, 112, 409, 0, 0, nullptr},  // abandon
    {493, 434, 581, 458, 0, 0, nullptr}, // delete
};

// The index is the section number used for locations[] throughout; the equipment page relies on 4
// and 5 being the arms.
static const char *const ARMOR_NAME[GL_SECTIONS] = {
    "Head", "Right Torso", "Center Torso", "Left Torso", "Right Arm", "Left Arm", "Right Leg", "Left Leg",
};
static const char *const ROW[] = {
    "Engine", "Gyro", "Cockpit", "Heat Sinks", "Jump Jets", "Internal", "Armor", "Weapons", "Ammo", "Equipment",
};
// Page opened by each component row, -1 for rows without one (gyro and cockpit). It also decides
// which row labels gl_component_rows draws as buttons.
static const int PAGE[] = {0, -1, -1, 3, 4, 5, 6, 7, 8, 9};
// Painting order of the sections; where frames overlap, the later one covers the earlier, so the
// head ends on top.
static const int DIAG_ORDER[GL_SECTIONS] = {4, 5, 6, 7, 1, 3, 2, 0};
// Shared by lab_diagram and gl_diag_hit, so that a click lands on the section that is seen there.
static const int GL_DIAG_XY[GL_SECTIONS][2] = {
    {291, 226}, {262, 261}, {302, 261}, {342, 261}, {226, 259}, {378, 259}, {255, 365}, {325, 365},
};
// Same order as present[] in lab_page_equipment and as the click bands of that page in
// lab_click_right.
static const char *const EQ[] = {
    "SPRX", "Right Lower Arm Actuator", "Right Hand Actuator", "Left Lower Arm Actuator", "Left Hand Actuator",
};
// The notes column's word for the light kinds of structure and armour.
static const char *const LAB_LIGHT = "Light";

enum {
    LAB_FONT = VKR_DB_FONT_THIN,
    LAB_INK = 6,            // labels and values
    LAB_SELECTED_INK = 255, // the selected table weapon
    LAB_LINE = 11,          // pixels between rows
    // Limits the weapon list for drawing and clicking alike; a weapon past the fourteenth is
    // neither shown nor selectable.
    LAB_WEAPON_LINES = 14,
    LAB_RIGHT_X = 444,
    LAB_VALUE_X = 544,
    LAB_LEFT_X = 224,
    LAB_SLOT_ARMOR_PANEL = 10,
    LAB_SLOT_CRIT_PANEL = 11,
    LAB_SLOT_DIAGRAM = 12,
    LAB_SLOT_WEAPON_PANEL = 13,
    LAB_SLOT_INFO_PANEL = 14,
    LAB_SLOT_CHASSIS = 16,
    LAB_SLOT_VARIANT_ARROWS = 0,
    LAB_SLOT_CHASSIS_ARROWS = 4,
    LAB_MUSIC = 77,
    LAB_MUSIC_VOLUME = 17,
    LAB_CLICK = 118,
    LAB_CLICK_VOLUME = 50,
    LAB_PICK = 82,
    LAB_PICK_VOLUME = 40,
    LAB_VOICE_VOLUME = 40,
    LAB_SAVE_BYTES = 8192,
    // Splits gl_var: a two-digit number nn is cell nn for a standard design and cell 100 + nn for
    // a user one.
    LAB_FIRST_USER = 100,
    LAB_SIM_CHASSIS = 29,
};

static const char *const LAB_TOO_MANY = "Error: Too many mechs|of this variant to save.#Ok";

// Lab session state: the customising flag, the lock, the return state and the background.
struct lab_state {
    int customising;
    // Nonzero turns the chassis arrows off; it is set on entry and only outside the simulator.
    int lock;
    // Screen that exit and a successful accept return to.
    int back;
    int bg;
};

static shell_font *lab_font(void)
{
    return vkr_font_row(LAB_FONT);
}

static void lab_text(int x, int y, const char *text, int ink)
{
    draw_text(lab_font(), x, y, text, ink);
}

static void lab_textf(int x, int y, int ink, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// Text longer than VKR_TEXT_CHARS - 1 characters is cut off by vsnprintf, not overrun.
static void lab_textf(int x, int y, int ink, const char *fmt, ...)
{
    char buf[VKR_TEXT_CHARS];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    lab_text(x, y, buf, ink);
}

// Falls back to row 0 for an index outside the table, so callers can use the result without a
// check; gl_m itself is left as it is.
static const vkr_mech *lab_mech(void)
{
    return &VKR_MECHS[gl_m >= 0 && gl_m < VKR_MECH_ROWS ? gl_m : 0];
}

// Variants

static int lab_digit(char c)
{
    // The cast matters: isdigit is undefined for a negative char, which a file name with bytes
    // above 127 can hold.
    return isdigit(static_cast<unsigned char>(c)) != 0;
}

// The user cell of a file name of the lab folder ("abcNNusr.mek" for the chassis code, any case), else -1.
int gl_user_cell(const char *file, const char *code3)
{
    // The length test comes first, so the fixed positions read after it all lie inside the string.
    if (strlen(file) != 12 || kz7_memicmp(file, code3, 3) != 0 || !lab_digit(file[3]) || !lab_digit(file[4]) ||
        kz7_stricmp(file + 5, "usr.mek") != 0) {
        return -1;
    }
    // For code "abc", the file "ABC07usr.mek" gives 100 + 0 * 10 + 7 = 107. Two digits reach at
    // most cell 199, so gl_var needs at least 200 rows.
    return LAB_FIRST_USER + (file[3] - '0') * 10 + (file[4] - '0');
}

// Only fills cells and never clears any, so gl_variants must have zeroed the table first. A folder
// that can't be found or opened simply leaves the user cells empty.
static void lab_user_variants(const char *code3)
{
    char dir[DP_PATH_MAX];
    if (gl_mekdir(dir, sizeof dir) != 0) {
        return;
    }
    kz7_dir *d = kz7_opendir(dir);
    if (!d) {
        return;
    }
    for (const char *name = kz7_readdir(d); name; name = kz7_readdir(d)) {
        int cell = gl_user_cell(name, code3);
        if (cell >= 0) {
            // Keeps the eight characters before ".mek" in lower case. Names that differ only in
            // case share a cell, and the one read last stays.
            for (int k = 0; k < 8; k++) {
                gl_var[cell][k] = static_cast<char>(tolower(static_cast<unsigned char>(name[k])));
            }
            gl_var[cell][8] = '\0';
        }
    }
    kz7_closedir(d);
}

// Rebuilds the whole table for the current chassis from two sources: the standard designs in the
// project archive and the user files in the lab folder.
void gl_variants(void)
{
    memset(gl_var, 0, sizeof gl_var);
    const char *code3 = lab_mech()->code3;
    // Cell 0 is filled without looking in the archive, so the table has an entry even when the
    // archive can't be opened; the variant arrows count on that.
    snprintf(gl_var[0], GL_VARIANT_CHARS, "%.3s%02dstd", code3, 0);
    char path[DP_PATH_MAX];
    vkr_prj_path(path, sizeof path);
    prj_archive *archive = prj_open(path, nullptr, 0);
    int type = archive ? prj_find_type(archive, "MEK") : -1;
    // A type of -1, from a missing archive or a missing "MEK" type, skips the loop entirely.
    // Numbers may have gaps, so each one from 1 to 99 is looked up.
    for (int n = 1; type >= 0 && n < LAB_FIRST_USER; n++) {
        char name[GL_VARIANT_CHARS];
        snprintf(name, sizeof name, "%.3s%02dstd", code3, n);
        if (prj_find_id(archive, type, name) >= 0) {
            snprintf(gl_var[n], GL_VARIANT_CHARS, "%s", name);
        }
    }
    if (archive) {
        prj_close(archive);
    }
    lab_user_variants(code3);
}

static void lab_load_cell(void)
{
    // An empty cell never reaches load_mek. Either an empty cell or a failed load leaves gl_have
    // at 0, which the drawing and lab_customise test.
    gl_have = gl_var[gl_vs][0] && load_mek(gl_var[gl_vs], &gl_d) == 0;
}

// Brings clip, variant table and loaded design in line with gl_m. It keeps gl_vs, so a caller that
// changes the chassis sets gl_vs first, while a return from a save stays on the new variant.
void gl_chassis(void)
{
    char clip[VKR_SLOT_NAME];
    snprintf(clip, sizeof clip, "ashmp%.2s", lab_mech()->code2);
    gs_load(LAB_SLOT_CHASSIS, clip, 310, 383, GS_BOTTOM | GS_LOOP, 20);
    gl_variants();
    lab_load_cell();
}

void gl_next_variant(void)
{
    // Starts one past the current cell and wraps. The last step, k = GL_VARIANTS, comes back to
    // the current cell, so a lone variant selects itself again.
    for (int k = 1; k <= GL_VARIANTS; k++) {
        int cell = (gl_vs + k) % GL_VARIANTS;
        if (gl_var[cell][0]) {
            gl_vs = cell;
            break;
        }
    }
    lab_load_cell();
}

// Walks down to the next filled cell. From cell 0 it starts at the top of the table, so with 100
// and 103 as the only user cells it stops at 103.
static void lab_prev_variant(void)
{
    int cell = gl_vs == 0 ? GL_VARIANTS - 1 : gl_vs - 1;
    // The scan ends at cell 0 whether or not that is filled, which is why the load below tests the
    // name again.
    while (cell > 0 && !gl_var[cell][0]) {
        cell--;
    }
    gl_vs = cell;
    if (gl_var[cell][0]) {
        lab_load_cell();
    }
}

// Stops the old sound before gl_voice is overwritten, since its number is the only handle for
// stopping it. A chassis without a positive sound number stays silent.
void gl_voice_play(void)
{
    if (gl_voice > 0) {
        gsnd_stop(gl_voice, 0);
    }
    gl_voice = lab_mech()->sound;
    if (gl_voice > 0) {
        gsnd_play(gl_voice, LAB_VOICE_VOLUME, 0);
    } else {
        gl_voice = 0;
    }
}

static void lab_voice_stop(void)
{
    if (gl_voice > 0) {
        gsnd_stop(gl_voice, 0);
    }
}

// Builds the file path of a user variant and touches nothing on disk. Any name that
// gl_user_variant rejects gives -1, so a standard design never yields a path to delete.
int gl_delete_path(const char *name, char *out, size_t size)
{
    char dir[DP_PATH_MAX];
    char file[32];
    if (!gl_user_variant(name) || gl_mekdir(dir, sizeof dir) != 0) {
        return -1;
    }
    snprintf(file, sizeof file, "%s.mek", name);
    return dp_resolve_in(dir, file, out, size) == 0 ? 0 : -1;
}

// Writes the draft gl_E.d to a new file and never over a listed variant. The table and the
// selection change only after the write has succeeded.
int gl_save(void)
{
    int j = -1;
    for (int c = LAB_FIRST_USER; c < GL_VARIANTS && j < 0; c++) {
        // The loop stops at the first free user cell, so a number freed by a deletion is used
        // again before higher ones.
        j = gl_var[c][0] ? -1 : c;
    }
    if (j < 0) {
        return GL_SAVE_FULL;
    }
    char name[GL_VARIANT_CHARS];
    // The file number counts from 0 and the title from 1: cell 103 of chassis "abc" becomes
    // "abc03usr" with the title "User Variant #4".
    snprintf(name, sizeof name, "%.3s%02dusr", lab_mech()->code3, j - LAB_FIRST_USER);
    snprintf(gl_E.d.name, sizeof gl_E.d.name, "User Variant #%d", j - LAB_FIRST_USER + 1);
    memset(gl_E.d.tail, 0, sizeof gl_E.d.tail);
    static uint8_t image[LAB_SAVE_BYTES];
    size_t n = mek_write(&gl_E.d, image, sizeof image);
    char dir[DP_PATH_MAX];
    // Without a lab folder one is made under g_dir. The result of kz7_mkdir isn't tested here; if
    // the folder is still missing, the write below fails and reports it.
    if (gl_mekdir(dir, sizeof dir) != 0) {
        snprintf(dir, sizeof dir, "%s/mek", g_dir);
        kz7_mkdir(dir);
    }
    char path[DP_PATH_MAX + 32];
    snprintf(path, sizeof path, "%s/%s.mek", dir, name);
    // Written whole or not at all: a full disk or a stop half-way leaves no short design behind.
    if (n == 0 || kz7_write_file(path, image, n) != 0) {
        fprintf(stderr, "vkr: the design %s could not be written (%s)\n", path,
                n == 0 ? "it does not fit a MEK image" : strerror(errno));
        // Only a failed write concerns the path; a design too big for the buffer has n at 0 and
        // skips this.
        if (n > 0) {
            vkr_say_in_way(path);
        }
        return GL_SAVE_FAILED;
    }
    snprintf(gl_var[j], GL_VARIANT_CHARS, "%s", name);
    gl_vs = j;
    return GL_SAVE_OK;
}

// Entering the lab

static int lab_sim_count(void)
{
    const char *pilot = g_gstar[0].slots[0].pilot;
    if (strcmp(pilot, VKR_CODE_CHASSIS31) == 0) {
        return LAB_SIM_CHASSIS + 2;
    }
    return strcmp(pilot, VKR_CODE_CHASSIS30) == 0 ? LAB_SIM_CHASSIS + 1 : LAB_SIM_CHASSIS;
}

// The chassis and variant cell of the star's current slot; the slot's variant name, or null.
static const char *lab_from_slot(void)
{
    // Any value of g_gstar_cur other than 1 means star 0, so the index can't leave the array.
    const star_record *star = &g_gstar[g_gstar_cur == 1 ? 1 : 0];
    int i = star->cur_slot;
    const char *name = nullptr;
    int found = 0;
    // The slot must lie inside the array, below both the star's limit and its count, and hold a
    // chassis. Otherwise the chassis falls back to 0 and null is returned.
    if (i >= 0 && i < VKR_STAR_SLOTS && i < star->mech_limit && i < star->mech_count && star->slots[i].chassis >= 0) {
        found = 1;
        gl_m = star->slots[i].chassis;
        name = star->slots[i].loadout;
        // More than seven characters are needed before positions 3 to 7 may be read. A name of
        // another shape leaves gl_vs as lab_enter set it.
        if (strlen(name) > 7 && lab_digit(name[3]) && lab_digit(name[4])) {
            int nn = (name[3] - '0') * 10 + (name[4] - '0');
            // "abc05std" selects cell 5, and "abc05" with any other ending selects cell 105.
            gl_vs = kz7_memicmp(name + 5, "std", 3) == 0 ? nn : nn + LAB_FIRST_USER;
        }
    }
    // A chassis beyond the current count is replaced, since the arrows wrap at gl_cnt.
    if (!found || gl_m >= gl_cnt) {
        gl_m = 0;
    }
    return found ? name : nullptr;
}

// Loads every animation slot of the lab.
static void lab_clips(void)
{
    // The slot numbers must agree with the LAB_SLOT_* values and with the normal and lit pairs in
    // lab_looks, such as 17 and 20 for accept.
    static const struct {
        int slot;
        const char *name;
        int x, y, flags; // the slot's flag word; every clip steps at the default rate
    } CLIPS[] = {
        {1, "wkqmp1", 13, 55, 70},     {10, "wkqmp4ar", 216, 55, 100}, {11, "wkqmp7cr", 436, 55, 100},
        {12, "wkqmp4mp", 75, 171, 33}, {13, "wkqmp5wa", 216, 55, 100}, {14, "wkqmp1es", 436, 55, 70},
        {4, "wkqcsl", 171, 425, 1},    {0, "wkqvrl", 333, 425, 1},     {17, "wkqacl", 24, 368, 68},
        {18, "wkqcul", 24, 401, 68},   {19, "wkqexl", 24, 434, 68},    {20, "wkqacd", 24, 368, 100},
        {21, "wkqcud", 24, 401, 100},  {22, "wkqexd", 24, 434, 100},   {23, "wkqdll", 493, 434, 100},
        {24, "wkqabl", 24, 385, 100},  {25, "wkqsvl", 24, 418, 100},   {26, "wkqdld", 493, 434, 100},
        {27, "wkqabd", 24, 385, 100},  {28, "wkqsvd", 24, 418, 100},
    };
    for (const auto &c : CLIPS) {
        gs_load(c.slot, c.name, c.x, c.y, c.flags, 0);
    }
}

// The order matters: gl_cnt is set before lab_from_slot, which compares against it, and gl_m and
// gl_vs are zeroed before it, because it may leave gl_vs alone. gl_chassis then needs both.
static void lab_enter(lab_state *st)
{
    memset(st, 0, sizeof *st);
    if (g_ctx == 2) {
        st->back = VKR_SCREEN_COMBAT_SIM;
        st->bg = 9;
        gl_cnt = lab_sim_count();
    } else {
        st->back = VKR_SCREEN_MISSION_COMPUTER;
        st->bg = 15;
        gl_cnt = 24;
        st->lock = vkr_pilot() && vkr_pilot()->hall_view != 0;
    }
    gl_m = 0;
    gl_vs = 0;
    const char *name = lab_from_slot();
    load_bg(st->bg);
    lab_clips();
    gl_chassis();
    // The slot can name a variant that the scan did not list. Its name is put into the empty cell
    // and loaded again, as gl_chassis found nothing there.
    if (name && !gl_var[gl_vs][0]) {
        snprintf(gl_var[gl_vs], GL_VARIANT_CHARS, "%.12s", name);
        lab_load_cell();
    }
    gsnd_play(LAB_MUSIC, LAB_MUSIC_VOLUME, 1);
    // Forgets the number left from an earlier visit, so gl_voice_play doesn't stop a sound that
    // this visit never started.
    gl_voice = 0;
    gl_voice_play();
}

// Hot spots, panels and buttons

void gl_lab_enabled(int customising, int lock, int *enabled)
{
    for (int r = 0; r < LAB_HOT_ROWS; r++) {
        // Customising leaves only save and abandon live; browsing takes the rows up to accept, and
        // the tests below then adjust the arrows and delete.
        enabled[r] = customising ? (r == LAB_SAVE || r == LAB_ABANDON) : r <= LAB_ACCEPT;
    }
    if (!customising) {
        if (lock) {
            enabled[LAB_NEXT_CHASSIS] = enabled[LAB_PREV_CHASSIS] = 0;
        }
        // Only user cells can be deleted; the standard designs below 100 never enable the button.
        enabled[LAB_DELETE] = gl_vs >= LAB_FIRST_USER;
    }
}

// Shows or hides the slot.
static void lab_show(int slot, int shown)
{
    gs_flag(slot, !shown, GS_HIDDEN);
}

// One clip shows both arrows of a pair, so it takes its lit frame when the pointer is over either
// live one. Arrows turned off by the lock stay dark.
static void lab_arrow(int slot, int row_a, int row_b, const int *enabled)
{
    if (!g_gs[slot].in_use) {
        return;
    }
    int lit = (enabled[row_a] && vkr_hot_in(&LAB_HOT[row_a], g_in.x, g_in.y)) ||
              (enabled[row_b] && vkr_hot_in(&LAB_HOT[row_b], g_in.x, g_in.y));
    gs_show_frame(slot, lit ? 1 : 0);
}

static void lab_looks(const lab_state *st, const int *enabled)
{
    int page = gl_E.page;
    int c = st->customising;
    lab_show(LAB_SLOT_ARMOR_PANEL, c && (page == GL_PAGE_ARMOR || page == GL_PAGE_CRITICALS));
    lab_show(LAB_SLOT_WEAPON_PANEL, c && (page == GL_PAGE_WEAPONS || page == GL_PAGE_AMMO));
    lab_show(LAB_SLOT_CRIT_PANEL, c && (page == GL_PAGE_WEAPONS || page == GL_PAGE_AMMO || page == GL_PAGE_CRITICALS));
    // The info panel serves browsing and the customising pages that have neither armour nor weapon
    // panels, so it is the exact complement of those pages.
    lab_show(LAB_SLOT_INFO_PANEL, !c || !(page == GL_PAGE_ARMOR || page == GL_PAGE_CRITICALS ||
                                          page == GL_PAGE_WEAPONS || page == GL_PAGE_AMMO));
    // Always hidden as a clip: the slot only supplies the frames that lab_diagram paints itself
    // and gl_diag_hit tests.
    lab_show(LAB_SLOT_DIAGRAM, 0);
    lab_show(LAB_SLOT_CHASSIS, !c);
    lab_show(LAB_SLOT_CHASSIS_ARROWS, !c);
    lab_show(LAB_SLOT_VARIANT_ARROWS, !c);
    // Each row holds the hot spot, the slot of its normal clip and the slot of its lit clip.
    static const int BUTTONS[][3] = {
        {LAB_ACCEPT, 17, 20}, {LAB_CUSTOMISE, 18, 21}, {LAB_EXIT, 19, 22},
        {LAB_DELETE, 23, 26}, {LAB_ABANDON, 24, 27},   {LAB_SAVE, 25, 28},
    };
    for (const auto &b : BUTTONS) {
        int mode = (b[0] == LAB_SAVE || b[0] == LAB_ABANDON) ? c : !c;
        if (b[0] == LAB_DELETE) {
            mode = mode && gl_vs >= LAB_FIRST_USER;
        }
        // No mouse button is tested here: the pointer resting on a live button is enough. Exactly
        // one clip of the pair shows while the button belongs to the view, and neither does
        // otherwise.
        int pressed = mode && enabled[b[0]] && vkr_hot_in(&LAB_HOT[b[0]], g_in.x, g_in.y);
        lab_show(b[1], mode && !pressed);
        lab_show(b[2], pressed);
    }
    lab_arrow(LAB_SLOT_CHASSIS_ARROWS, LAB_NEXT_CHASSIS, LAB_PREV_CHASSIS, enabled);
    lab_arrow(LAB_SLOT_VARIANT_ARROWS, LAB_NEXT_VARIANT, LAB_PREV_VARIANT, enabled);
}

// Drawing

static char g_lab_title[VKR_TEXT_CHARS];

// Returns a shared static buffer, so the text holds only until the next call. Chassis 24 to 28 get
// the prefix.
static const char *gl_title(void)
{
    snprintf(g_lab_title, sizeof g_lab_title, "%s%s", gl_m >= 24 && gl_m <= 28 ? "Q.R. - " : "", gmech_name(gl_m));
    return g_lab_title;
}

// The weapon entries' list indices (codes below 3500), in list order; returns the count.
static int lab_weapon_entries(const mek_loadout *d, int *out)
{
    int n = 0;
    // The count comes from the design, so it is held to 0..MEK_MAX_ENTRIES before it bounds a walk
    // through list[]. The caller's array needs room for LAB_WEAPON_LINES indices.
    int count = d->nitems < 0 ? 0 : (d->nitems > MEK_MAX_ENTRIES ? MEK_MAX_ENTRIES : d->nitems);
    for (int i = 0; i < count && n < LAB_WEAPON_LINES; i++) {
        if (d->list[i].code <= MEK_WEAPON_CODE_MAX) {
            out[n++] = i;
        }
    }
    return n;
}

void gl_weapon_line(const mek_loadout *d, int entry, char *out, size_t size)
{
    uint32_t code = d->list[entry].code;
    int kind = gl_weapon_kind(code);
    const char *name = kind >= 0 ? GL_WTAB[kind].name : "?";
    int ordinal = 0;
    // Numbers weapons of one kind by their place in the list, this entry included: the second of a
    // kind reads "#2" even when other weapons stand between them.
    for (int i = 0; i <= entry; i++) {
        ordinal += gl_weapon_kind(d->list[i].code) == kind;
    }
    // Tonnage is asked for by weapon code, so two weapons with the same code both show the full
    // amount. With 2 tons at 20 shots each the line ends in "(ammo 2T/40)".
    int tons = gl_ammo_tons(d, code);
    if (tons > 0 && kind >= 0) {
        snprintf(out, size, "%s #%d (ammo %dT/%d)", name, ordinal, tons, tons * GL_WTAB[kind].shots_per_ton);
    } else {
        snprintf(out, size, "%s #%d", name, ordinal);
    }
}

// Always draws fourteen lines and fills the unused ones with a dash; a null design gives dashes
// only. The selected value is an index into list[], not a line number, and -1 matches none.
void gl_weapon_lines(const mek_loadout *d, int x, int selected)
{
    int entries[LAB_WEAPON_LINES];
    int n = d ? lab_weapon_entries(d, entries) : 0;
    for (int i = 0; i < LAB_WEAPON_LINES; i++) {
        int y = 86 + LAB_LINE * i;
        if (i < n) {
            char line[VKR_TEXT_CHARS];
            gl_weapon_line(d, entries[i], line, sizeof line);
            lab_text(x, y, line, entries[i] == selected ? -1 : LAB_INK);
        } else {
            lab_text(x, y, "-", LAB_INK);
        }
    }
}

// The type flags come as arguments because their source differs: browsing takes them from the mass
// record, customising asks the editor.
void gl_component_rows(const mass_record *r, int xl, int light_struct, int light_armor, double max_mass, int editing)
{
    lab_text(20, 86, "COMPONENT", LAB_INK);
    lab_text(98, 86, "MASS", LAB_INK);
    lab_text(147, 86, "NOTES", LAB_INK);
    // Must keep the order of ROW and PAGE, as one index runs through all three.
    const double mass[] = {r->engine, r->gyro,     r->cockpit, r->sinks, r->jets,
                           r->internal, r->armor, r->weapons, r->ammo,  r->equip};
    for (int i = 0; i < 10; i++) {
        // Ten rows of 11 pixels from 108 cover y 108 to 217, the band that gl_cust_click divides
        // back into rows.
        int y = 108 + LAB_LINE * i;
        int button = editing && PAGE[i] >= 0;
        lab_text(20, y, ROW[i], button ? -1 : LAB_INK);
        lab_textf(98, y, LAB_INK, "%.2f T", mass[i]);
        char note[32] = "";
        if (i == 0) {
            snprintf(note, sizeof note, "%d%s", r->rating, xl ? "XL" : "");
        } else if (i == 3) {
            if (r->dbl) {
                // Double sinks also show twice the count in brackets, so 12 of them read "12
                // (24)".
                snprintf(note, sizeof note, "%d (%d)", r->eff_sinks, 2 * r->eff_sinks);
            } else {
                snprintf(note, sizeof note, "%d", r->eff_sinks);
            }
        } else if (i == 4) {
            snprintf(note, sizeof note, "%d", r->njets);
        } else if (i == 5 || i == 6) {
            snprintf(note, sizeof note, "%s", (i == 5 ? light_struct : light_armor) ? LAB_LIGHT : "Std");
        }
        if (note[0]) {
            lab_text(147, y, note, LAB_INK);
        }
    }
    lab_text(20, 229, "Used Mass", LAB_INK);
    lab_textf(98, 229, LAB_INK, "%.2f T", r->total);
    lab_text(20, 240, "Max Mass", LAB_INK);
    lab_textf(98, 240, LAB_INK, "%.2f T", max_mass);
}

static void lab_browse_draw(const lab_state *)
{
    const star_record *star = &g_gstar[g_gstar_cur == 1 ? 1 : 0];
    // An invalid slot number shows the callsign of slot 0 instead of reading outside the array.
    int i = star->cur_slot >= 0 && star->cur_slot < VKR_STAR_SLOTS ? star->cur_slot : 0;
    char head[VKR_TEXT_CHARS];
    snprintf(head, sizeof head, "CALLSIGN: %s (%d.00 T MAX)", star->slots[i].pilot, star->ton_limit);
    gl_header(head, gl_title());
    if (gl_have) {
        mass_record r;
        gl_masses(&gl_d, &r);
        lab_text(20, 64, "Variant:", LAB_INK);
        lab_text(65, 64, gl_d.name[0] ? gl_d.name : gl_var[gl_vs], LAB_INK);
        gl_component_rows(&r, r.xl, r.light_struct, r.light_armor, static_cast<double>(gl_d.design[0]), 0);
    }
    lab_text(LAB_RIGHT_X, 64, "WEAPONS AND AMMO", LAB_INK);
    // Without a loaded design the component table is left out and the weapon column shows only
    // dashes.
    gl_weapon_lines(gl_have ? &gl_d : nullptr, LAB_RIGHT_X, -1);
}

// The armour diagram: slot 12's frames in their order, each with its top-left corner at its section's point
// (the frames' own origins place them in the slot's picture, not on the diagram), the selected section in its
// own colours.
static void lab_diagram(int selected)
{
    gs_slot *s = &g_gs[LAB_SLOT_DIAGRAM];
    if (!s->in_use || !s->shp) {
        return;
    }
    const uint8_t *pal = g_bg.palette;
    for (int k = 0; k < GL_SECTIONS; k++) {
        int sec = DIAG_ORDER[k];
        // Each call puts the requested section into the slot's one frame, so f must be used up
        // before the next call. A frame that fails to load is skipped and the others still appear.
        if (gs_shp_frame(LAB_SLOT_DIAGRAM, sec) != 0) {
            continue;
        }
        const shp_frame *f = &s->frame;
        for (int y = 0; y < f->h; y++) {
            for (int x = 0; x < f->w; x++) {
                int px = GL_DIAG_XY[sec][0] + x;
                int py = GL_DIAG_XY[sec][1] + y;
                size_t at = static_cast<size_t>(y) * f->w + x;
                // Unmasked pixels stay see-through, and anything outside the screen is dropped
                // before the frame buffer is addressed.
                if (!f->mask[at] || px < 0 || py < 0 || px >= VKR_W || py >= VKR_H) {
                    continue;
                }
                int c = f->pixels[at];
                if (sec != selected) {
                    // Sections that are not selected have two palette indices swapped, 32 to 64
                    // and 174 to 15; all other colours are the same in both states.
                    c = c == 32 ? 64 : (c == 174 ? 15 : c);
                }
                uint8_t *o = &g_fb[py * VKR_PITCH + px * 3];
                o[0] = pal[3 * c];
                o[1] = pal[3 * c + 1];
                o[2] = pal[3 * c + 2];
            }
        }
    }
}

// Finds the section under a point from the frames' own pixels, not their boxes, so gaps between
// limbs miss. It tries sections in number order, and the first hit wins.
int gl_diag_hit(int x, int y)
{
    gs_slot *s = &g_gs[LAB_SLOT_DIAGRAM];
    if (!s->in_use || !s->shp) {
        return -1;
    }
    for (int sec = 0; sec < GL_SECTIONS; sec++) {
        if (gs_shp_frame(LAB_SLOT_DIAGRAM, sec) != 0) {
            continue;
        }
        const shp_frame *f = &s->frame;
        int fx = x - GL_DIAG_XY[sec][0];
        int fy = y - GL_DIAG_XY[sec][1];
        if (fx >= 0 && fy >= 0 && fx < f->w && fy < f->h) {
            size_t at = static_cast<size_t>(fy) * f->w + fx;
            // Index 0 counts as a miss here, although lab_diagram paints it wherever the mask is
            // set.
            if (f->mask[at] && f->pixels[at] != 0) {
                return sec;
            }
        }
    }
    return -1;
}

// A wide count shown as an int, saturated.
static int lab_sat(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

static void lab_page_engine(const mass_record *r)
{
    const mek_loadout *d = &gl_E.d;
    lab_text(LAB_RIGHT_X, 64, "ENGINE", LAB_INK);
    lab_text(LAB_RIGHT_X, 86, "Rating", LAB_INK);
    lab_textf(LAB_VALUE_X, 86, LAB_INK, "%d%s", r->rating, ed_xl_engine() ? "XL" : "");
    lab_text(LAB_RIGHT_X, 97, "Type", LAB_INK);
    lab_text(LAB_VALUE_X, 97, ed_xl_engine() ? "XL" : "Std", -1);
    // The record's rating is the design's tonnage x walk held to 10..400, so the maker row stays in 0..78.
    int maker = (r->rating - 10) / 5;
    maker = maker < 0 ? 0 : (maker > ENGINE_MASS_ROWS - 1 ? ENGINE_MASS_ROWS - 1 : maker);
    lab_text(LAB_RIGHT_X, 108, "Manufacturer", LAB_INK);
    lab_text(LAB_VALUE_X, 108, vkr_table_text("ENGINE_MAKER", maker, 0), LAB_INK);
    lab_text(LAB_RIGHT_X, 119, "Mass", LAB_INK);
    lab_textf(LAB_VALUE_X, 119, LAB_INK, "%.2f T", r->engine);
    double walk = static_cast<double>(d->design[1]);
    lab_text(LAB_RIGHT_X, 130, "Walking Speed", LAB_INK);
    lab_textf(LAB_VALUE_X, 130, LAB_INK, "%.1f kph", walk * 10.8);
    lab_text(LAB_RIGHT_X, 141, "Running Speed", LAB_INK);
    // Running speed is one and a half times walking, rounded up: walk 5 gives (15 + 2) / 2 = 8,
    // shown as 86.4 kph. The 64-bit step keeps the multiplication from wrapping.
    lab_textf(LAB_VALUE_X, 141, LAB_INK, "%.1f kph", static_cast<double>((static_cast<uint64_t>(d->design[1]) * 3 + 2) / 2) * 10.8);
    // These labels are buttons only by position; moving them means moving the y bands for this
    // page in lab_click_right too.
    lab_text(LAB_RIGHT_X, 163, "FASTER", -1);
    lab_text(LAB_RIGHT_X, 174, "SLOWER", -1);
}

// The jets have no type line, so their ADD and DELETE stand 11 pixels higher than those of the
// sinks, and the click bands differ likewise.
static void lab_page_sinks_jets(const mass_record *r)
{
    if (gl_E.page == GL_PAGE_SINKS) {
        lab_text(LAB_RIGHT_X, 64, "HEAT SINKS", LAB_INK);
        lab_text(LAB_RIGHT_X, 86, "Count", LAB_INK);
        lab_textf(LAB_VALUE_X, 86, LAB_INK, "%d", r->eff_sinks);
        lab_text(LAB_RIGHT_X, 97, "Type", LAB_INK);
        lab_text(LAB_VALUE_X, 97, r->dbl ? "Double" : "Single", -1);
        lab_text(LAB_RIGHT_X, 108, "Mass", LAB_INK);
        lab_textf(LAB_VALUE_X, 108, LAB_INK, "%.2f T", r->sinks);
        lab_text(LAB_RIGHT_X, 130, "ADD", -1);
        lab_text(LAB_RIGHT_X, 141, "DELETE", -1);
    } else {
        lab_text(LAB_RIGHT_X, 64, "JUMP JETS", LAB_INK);
        lab_text(LAB_RIGHT_X, 86, "Count", LAB_INK);
        lab_textf(LAB_VALUE_X, 86, LAB_INK, "%d", r->njets);
        lab_text(LAB_RIGHT_X, 97, "Mass", LAB_INK);
        lab_textf(LAB_VALUE_X, 97, LAB_INK, "%.2f T", r->jets);
        lab_text(LAB_RIGHT_X, 119, "ADD", -1);
        lab_text(LAB_RIGHT_X, 130, "DELETE", -1);
    }
}

static void lab_page_structure(const mass_record *r)
{
    lab_text(LAB_RIGHT_X, 64, "INTERNAL STRUCTURE", LAB_INK);
    lab_text(LAB_RIGHT_X, 86, "Type", LAB_INK);
    lab_text(LAB_VALUE_X, 86, ed_light_structure() ? LAB_LIGHT : "Std", -1);
    lab_text(LAB_RIGHT_X, 97, "Mass", LAB_INK);
    lab_textf(LAB_VALUE_X, 97, LAB_INK, "%.2f T", r->internal);
    for (int s = 0; s < GL_SECTIONS; s++) {
        lab_text(LAB_RIGHT_X, 119 + LAB_LINE * s, ARMOR_NAME[s], LAB_INK);
        lab_textf(LAB_VALUE_X, 119 + LAB_LINE * s, LAB_INK, "%u", gl_E.d.locations[s].values[2]);
    }
}

static void lab_page_armor(const mass_record *r)
{
    lab_text(LAB_RIGHT_X, 64, "ARMOR", LAB_INK);
    lab_text(LAB_RIGHT_X, 86, "Factor", LAB_INK);
    lab_textf(LAB_VALUE_X, 86, LAB_INK, "%d", ed_factor());
    lab_text(LAB_RIGHT_X, 97, "Allocated", LAB_INK);
    lab_textf(LAB_VALUE_X, 97, LAB_INK, "%d", lab_sat(gl_armor_points(&gl_E.d)));
    lab_text(LAB_RIGHT_X, 108, "Mass", LAB_INK);
    lab_textf(LAB_VALUE_X, 108, LAB_INK, "%.2f T", r->armor);
    lab_text(LAB_RIGHT_X, 119, "Type", LAB_INK);
    lab_text(LAB_VALUE_X, 119, ed_light_armor() ? LAB_LIGHT : "Std", -1);
    lab_text(LAB_RIGHT_X, 141, "ADD", -1);
    lab_text(LAB_RIGHT_X, 152, "DELETE", -1);
    // The four marks here and at y 202 sit in the click bands for adding and removing a point. The
    // left column is for the first armour value, and the right one, from x 566, for the second.
    lab_text(551, 168, "\x01", -1);
    lab_text(581, 168, "\x01", -1);
    // Guards only this drawing against a bad selection; gl_E is not changed.
    int sec = gl_E.armor_sec >= 0 && gl_E.armor_sec < GL_SECTIONS ? gl_E.armor_sec : 0;
    const uint32_t *v = gl_E.d.locations[sec].values;
    lab_textf(LAB_RIGHT_X, 185, LAB_INK, "%s (%d)", ARMOR_NAME[sec], lab_sat(ed_section_max(sec)));
    lab_textf(551, 185, LAB_INK, "%u", v[0]);
    // Only torso sections carry a second armour value, so the others show "--" in its place.
    if (gl_is_torso(sec)) {
        lab_textf(580, 185, LAB_INK, "%u", v[1]);
    } else {
        lab_text(580, 185, "--", LAB_INK);
    }
    lab_text(551, 202, "\x02", -1);
    lab_text(581, 202, "\x02", -1);
    lab_text(LAB_LEFT_X, 64, "ARMOR ALLOCATION", LAB_INK);
    for (int s = 0; s < GL_SECTIONS; s++) {
        int y = 86 + LAB_LINE * s;
        const uint32_t *w = gl_E.d.locations[s].values;
        lab_textf(LAB_LEFT_X, y, s == sec ? -1 : LAB_INK, "%s (%d)", ARMOR_NAME[s], lab_sat(ed_section_max(s)));
        char val[32];
        if (gl_is_torso(s)) {
            snprintf(val, sizeof val, "~%u/%u", w[0], w[1]);
        } else {
            snprintf(val, sizeof val, "~%u", w[0]);
        }
        gtext(LAB_FONT, 344, y, val, LAB_INK);
    }
    lab_diagram(sec);
}

static void lab_weapon_info(void)
{
    int kinds[GL_WTAB_ROWS];
    int n = gl_wtable(kinds);
    int kind = -1;
    // A weapon picked in the table takes precedence; the weapon selected in the design shows only
    // while no table row is chosen. With neither, just the heading is drawn.
    if (gl_E.sel_table >= 0 && gl_E.sel_table < n) {
        kind = kinds[gl_E.sel_table];
    } else if (gl_E.sel_weapon >= 0 && gl_E.sel_weapon < MEK_MAX_ENTRIES) {
        kind = gl_weapon_kind(gl_E.d.list[gl_E.sel_weapon].code);
    }
    lab_text(LAB_LEFT_X, 284, "WEAPON INFO", LAB_INK);
    if (kind < 0) {
        return;
    }
    const gl_wtab_row *w = &GL_WTAB[kind];
    char value[7][40];
    snprintf(value[0], sizeof value[0], "%s", w->name);
    snprintf(value[1], sizeof value[1], "%d", w->heat);
    // The table holds mass in hundredths of a ton, so 750 is shown as "7.50 T".
    snprintf(value[2], sizeof value[2], "%.2f T", w->mass / 100.0);
    // Negative damage marks a value per missile: -2 is shown as "2 / msl".
    if (w->damage < 0) {
        snprintf(value[3], sizeof value[3], "%d / msl", -w->damage);
    } else {
        snprintf(value[3], sizeof value[3], "%d", w->damage);
    }
    snprintf(value[4], sizeof value[4], "%d", w->crits);
    snprintf(value[5], sizeof value[5], "%d m", w->range_m);
    if (w->shots_per_ton > 0) {
        snprintf(value[6], sizeof value[6], "%d / T", w->shots_per_ton);
    } else {
        snprintf(value[6], sizeof value[6], "-");
    }
    static const char *const LABEL[7] = {"Type", "Heat", "Mass", "Damage", "Crit", "Range", "Ammo"};
    for (int k = 0; k < 7; k++) {
        lab_text(LAB_LEFT_X, 295 + LAB_LINE * k, LABEL[k], LAB_INK);
        lab_text(LAB_LEFT_X + 60, 295 + LAB_LINE * k, value[k], LAB_INK);
    }
}

static void lab_page_weapons(void)
{
    lab_text(LAB_RIGHT_X, 64, "WEAPONS TABLE", LAB_INK);
    int kinds[GL_WTAB_ROWS];
    // gl_wtable chooses which rows of GL_WTAB are listed, so sel_table is a place in kinds[] and
    // not a row of GL_WTAB.
    int n = gl_wtable(kinds);
    for (int i = 0; i < n; i++) {
        lab_text(LAB_RIGHT_X, 86 + LAB_LINE * i, GL_WTAB[kinds[i]].name, i == gl_E.sel_table ? LAB_SELECTED_INK : -1);
    }
    lab_text(LAB_LEFT_X, 64, "WEAPONS AND AMMO", LAB_INK);
    gl_weapon_lines(&gl_E.d, LAB_LEFT_X, gl_E.sel_weapon);
    lab_text(224, 251, "ADD WEAPON", -1);
    lab_text(324, 251, "ADD AMMO", -1);
    lab_text(224, 262, "DELETE WEAPON", -1);
    lab_text(324, 262, "DELETE AMMO", -1);
    lab_weapon_info();
}

// 1 when the arm section holds the code.
static int lab_has(int sec, int code)
{
    const mek_section *s = &gl_E.d.locations[sec];
    // Both limits are needed: nslots comes from the design and may exceed the fixed slots array.
    for (int k = 0; k < s->nslots && k < MEK_SLOTS; k++) {
        if (s->slots[k] == code) {
            return 1;
        }
    }
    return 0;
}

static void lab_page_equipment(void)
{
    lab_text(LAB_RIGHT_X, 64, "EQUIPMENT", LAB_INK);
    lab_text(LAB_RIGHT_X, 86, "Yes", LAB_INK);
    lab_text(LAB_RIGHT_X + 30, 86, "CASE", LAB_INK);
    // The first entry goes by equipment mass, the other four by an item code in the critical slots
    // of arm sections 4 and 5.
    const int present[5] = {gl_E.equip_mass > 0, lab_has(4, 5401), lab_has(4, 5451), lab_has(5, 5402),
                            lab_has(5, 5452)};
    for (int i = 0; i < 5; i++) {
        lab_text(LAB_RIGHT_X, 97 + LAB_LINE * i, present[i] ? "Yes" : "No", -1);
        lab_text(LAB_RIGHT_X + 30, 97 + LAB_LINE * i, EQ[i], -1);
    }
}

static void lab_page_criticals(int mx, int my)
{
    char name[GL_ITEM_NAME_SIZE];
    lab_text(LAB_RIGHT_X, 64, "UNASSIGNED CRITICALS", LAB_INK);
    // Runs until ed_unassigned_distinct has no k-th distinct item and returns a negative index.
    // Equal items thus share one line, with their number in brackets.
    for (int k = 0;; k++) {
        int i = ed_unassigned_distinct(k);
        if (i < 0) {
            break;
        }
        int y = 86 + LAB_LINE * k;
        // Lights the line under the pointer, using the same x range that gl_cust_click sends to
        // lab_click_right.
        int lit = mx >= 440 && mx <= 626 && my >= y && my < y + LAB_LINE;
        int copies = 0;
        for (int u = 0; u < gl_E.nun; u++) {
            copies += gl_E.un[u] == gl_E.un[i];
        }
        lab_textf(LAB_RIGHT_X, y, lit ? -1 : LAB_INK, "%s (%d)", gl_item_name(gl_E.un[i], name), copies);
    }
    int sec = gl_E.crit_sec >= 0 && gl_E.crit_sec < GL_SECTIONS ? gl_E.crit_sec : 0;
    const mek_section *s = &gl_E.d.locations[sec];
    lab_text(LAB_LEFT_X, 64, ARMOR_NAME[sec], LAB_INK);
    int used = s->nslots < MEK_SLOTS ? s->nslots : static_cast<int>(MEK_SLOTS);
    for (int m = 0; m < used; m++) {
        // Slot code 0 means empty and is shown as a dash.
        const char *text = s->slots[m] ? gl_item_name(s->slots[m], name) : "-";
        lab_text(LAB_LEFT_X, 79 + LAB_LINE * m, text, -1);
    }
    lab_diagram(sec);
}

void gl_cust_draw(int mx, int my)
{
    gl_header("CUSTOMIZING", gl_title());
    lab_text(20, 64, "Variant:", LAB_INK);
    // Cell 100 reads as #1, the same numbering that gl_save writes into the design.
    lab_textf(65, 64, LAB_INK, "User Variant #%d", gl_cust_slot - 99);
    mass_record r;
    // Masses are worked out anew from the draft on each frame, so an edit shows at once without
    // any update call.
    gl_ed_masses(&r);
    gl_component_rows(&r, ed_xl_engine(), ed_light_structure(), ed_light_armor(), static_cast<double>(gl_E.d.design[0]), 1);
    lab_text(20, 262, "Assign Criticals", -1);
    switch (gl_E.page) {
    case GL_PAGE_ENGINE: lab_page_engine(&r); break;
    case GL_PAGE_SINKS:
    case GL_PAGE_JETS: lab_page_sinks_jets(&r); break;
    case GL_PAGE_STRUCTURE: lab_page_structure(&r); break;
    case GL_PAGE_ARMOR: lab_page_armor(&r); break;
    case GL_PAGE_WEAPONS:
    case GL_PAGE_AMMO: lab_page_weapons(); break;
    case GL_PAGE_EQUIPMENT: lab_page_equipment(); break;
    case GL_PAGE_CRITICALS: lab_page_criticals(mx, my); break;
    default: break;
    }
}

// Clicks of the customising view

static void lab_op(int op, int a, int b)
{
    gl_op_result res = ed_op(op, a, b);
    if (res.message) {
        shell_dialog(g_grd, g_gtx, g_headless, res.message, 0);
    }
}

static int lab_in(int y, int lo, int hi)
{
    return y >= lo && y <= hi;
}

// Each band is the 11-pixel row of a label drawn by the matching lab_page_* method, both ends
// included, so page layout and bands must change together.
static void lab_click_right(int x, int y)
{
    switch (gl_E.page) {
    case GL_PAGE_ENGINE:
        if (lab_in(y, 97, 107)) lab_op(GL_OP_ENGINE_TYPE, 0, 0);
        if (lab_in(y, 163, 173)) lab_op(GL_OP_FASTER, 0, 0);
        if (lab_in(y, 174, 184)) lab_op(GL_OP_SLOWER, 0, 0);
        break;
    case GL_PAGE_SINKS:
        if (lab_in(y, 97, 107)) lab_op(GL_OP_SINK_TYPE, 0, 0);
        if (lab_in(y, 130, 140)) lab_op(GL_OP_SINK_ADD, 0, 0);
        if (lab_in(y, 141, 151)) lab_op(GL_OP_SINK_REMOVE, 0, 0);
        break;
    case GL_PAGE_JETS:
        if (lab_in(y, 119, 129)) lab_op(GL_OP_JET_ADD, 0, 0);
        if (lab_in(y, 130, 140)) lab_op(GL_OP_JET_REMOVE, 0, 0);
        break;
    case GL_PAGE_STRUCTURE:
        if (lab_in(y, 86, 96)) lab_op(GL_OP_STRUCTURE_TYPE, 0, 0);
        break;
    case GL_PAGE_ARMOR:
        if (lab_in(y, 119, 129)) lab_op(GL_OP_ARMOR_TYPE, 0, 0);
        if (lab_in(y, 141, 151)) lab_op(GL_OP_ARMOR_MORE, 0, 0);
        if (lab_in(y, 152, 162)) lab_op(GL_OP_ARMOR_LESS, 0, 0);
        // The x position chooses the armour value: below 566 passes 0 for the first, from 566 on 1
        // for the second.
        if (lab_in(y, 163, 179)) lab_op(GL_OP_ARMOR_ADD_POINT, x >= 566, 0);
        if (lab_in(y, 197, 211)) lab_op(GL_OP_ARMOR_REMOVE_POINT, x >= 566, 0);
        break;
    case GL_PAGE_WEAPONS:
    case GL_PAGE_AMMO: {
        int kinds[GL_WTAB_ROWS];
        int n = gl_wtable(kinds);
        for (int i = 0; i < n; i++) {
            // Equivalent to rows from 86: y 86 to 96 is row 0 and y 97 to 107 is row 1.
            if (y > 85 + LAB_LINE * i && y <= 96 + LAB_LINE * i) {
                gl_E.sel_table = i;
                gsnd_play(LAB_PICK, LAB_PICK_VOLUME, 0);
            }
        }
        break;
    }
    case GL_PAGE_EQUIPMENT:
        if (lab_in(y, 97, 107)) lab_op(GL_OP_SPRX, 0, 0);
        if (lab_in(y, 108, 118)) lab_op(GL_OP_ACTUATOR, 4, 0);
        if (lab_in(y, 119, 129)) lab_op(GL_OP_ACTUATOR, 4, 1);
        if (lab_in(y, 130, 140)) lab_op(GL_OP_ACTUATOR, 5, 0);
        if (lab_in(y, 141, 151)) lab_op(GL_OP_ACTUATOR, 5, 1);
        break;
    case GL_PAGE_CRITICALS:
        if (y >= 86) {
            int i = ed_unassigned_distinct((y - 86) / LAB_LINE);
            if (i >= 0) {
                // Must be set before the call, because the operation gets no item index in its
                // arguments.
                gl_E.sel_un = i;
                lab_op(GL_OP_CRIT_PLACE, 0, 0);
            }
        }
        break;
    default: break;
    }
}

// A click on the diagram selects the section of pages 6 and 10; 1 when it hit one.
static int lab_diag_click(int x, int y)
{
    int sec = gl_diag_hit(x, y);
    if (sec < 0) {
        return 0;
    }
    gsnd_play(LAB_PICK, LAB_PICK_VOLUME, 0);
    if (gl_E.page == GL_PAGE_ARMOR) {
        gl_E.armor_sec = sec;
    } else {
        gl_E.crit_sec = sec;
    }
    return 1;
}

static void lab_click_left(int x, int y)
{
    // The diagram is asked first, and a hit ends the click, so it can't also act on a list row or
    // slot at the same height.
    if ((gl_E.page == GL_PAGE_ARMOR || gl_E.page == GL_PAGE_CRITICALS) && lab_diag_click(x, y)) {
        return;
    }
    if (gl_E.page == GL_PAGE_ARMOR && lab_in(y, 86, 173)) {
        // Eight rows of 11 pixels fill y 86 to 173, so the division gives 0 to 7, a valid section
        // each time.
        gl_E.armor_sec = (y - 86) / LAB_LINE;
    } else if (gl_E.page == GL_PAGE_WEAPONS || gl_E.page == GL_PAGE_AMMO) {
        int entries[LAB_WEAPON_LINES];
        int n = lab_weapon_entries(&gl_E.d, entries);
        int line = (y - 86) / LAB_LINE;
        if (y >= 86 && y < 86 + LAB_LINE * LAB_WEAPON_LINES && line < n) {
            // The table weapon stays selected: WEAPON INFO and ADD WEAPON keep to it.
            gl_E.sel_weapon = entries[line];
        } else if (lab_in(y, 251, 261)) {
            lab_op(x <= 321 ? GL_OP_WEAPON_ADD : GL_OP_AMMO_ADD, 0, 0);
        } else if (lab_in(y, 262, 272)) {
            lab_op(x < 322 ? GL_OP_WEAPON_DELETE : GL_OP_AMMO_DELETE, 0, 0);
        }
    } else if (gl_E.page == GL_PAGE_CRITICALS && y > 78) {
        // Slot rows start at 79, not 86 as on the other pages: y 79 to 89 is slot 0 and y 90 to
        // 100 slot 1.
        int slot = (y - 79) / LAB_LINE;
        if (slot >= 0 && slot < MEK_SLOTS) {
            lab_op(GL_OP_CRIT_REMOVE, slot, 0);
        }
    }
}

void gl_cust_click(int x, int y)
{
    if (x >= 14 && x <= 200 && lab_in(y, 108, 217)) {
        // At y 141 the row is 33 / 11 = 3, the heat sinks page. At y 119 it is 1, the gyro, whose
        // -1 leaves the page as it was.
        int page = PAGE[(y - 108) / LAB_LINE];
        if (page >= 0) {
            gl_E.page = page;
        }
    } else if (x >= 14 && x <= 200 && lab_in(y, 260, 272)) {
        gl_E.page = GL_PAGE_CRITICALS;
    } else if (x >= 440 && x <= 626) {
        lab_click_right(x, y);
    } else if (x >= 218 && x <= 422) {
        lab_click_left(x, y);
    }
}

// Actions

static void lab_browse_again(lab_state *st)
{
    st->customising = 0;
    gl_chassis();
}

static void lab_customise(lab_state *st)
{
    int cell = -1;
    for (int c = LAB_FIRST_USER; c < GL_VARIANTS && cell < 0; c++) {
        cell = gl_var[c][0] ? -1 : c;
    }
    // With every user cell taken the editor isn't opened at all, since gl_save would have nowhere
    // to put the result.
    if (cell < 0) {
        shell_dialog(g_grd, g_gtx, g_headless, LAB_TOO_MANY, 0);
        return;
    }
    if (!gl_have) {
        return;
    }
    gl_cust_slot = cell;
    ed_start(&gl_d);
    st->customising = 1;
}

// Checks the draft before anything is written. Unassigned criticals, too much mass or a full table
// each return early, so the customising view and its edits stay open.
static void lab_save(lab_state *st)
{
    int check = ed_check();
    if (check == GL_ED_UNASSIGNED) {
        shell_dialog(g_grd, g_gtx, g_headless, "Invalid Gantrak specification:|Unassigned criticals detected.#Ok", 0);
        return;
    }
    if (check == GL_ED_OVERWEIGHT) {
        shell_dialog(g_grd, g_gtx, g_headless, "Invalid Gantrak specification:|Chassis can not support|current mass.#Ok", 0);
        return;
    }
    int rc = gl_save();
    if (rc == GL_SAVE_FULL) {
        shell_dialog(g_grd, g_gtx, g_headless, LAB_TOO_MANY, 0);
        return;
    }
    if (rc == GL_SAVE_FAILED) {
        shell_dialog(g_grd, g_gtx, g_headless, "Error saving Gantrak.#Ok", 0);
    }
    lab_browse_again(st);
}

static void lab_delete(void)
{
    // Yes is the first answer and returns 0; any other result cancels.
    if (gp_dialog("Delete this Gantrak?|Are you sure?#Yes|No", 1) != 0) {
        return;
    }
    char path[DP_PATH_MAX];
    if (gl_delete_path(gl_var[gl_vs], path, sizeof path) == 0) {
        remove(path);
    }
    // The name is needed for the path above, so it is cleared only now. The search for the next
    // variant then starts behind this cell and wraps to 0 after the last one.
    gl_var[gl_vs][0] = '\0';
    gl_next_variant();
}

// Runs the action of row r; VKR_SCREEN_STAY while the lab goes on.
static int lab_action(lab_state *st, int r)
{
    switch (r) {
    case LAB_EXIT:
        lab_voice_stop();
        return st->back;
    case LAB_NEXT_CHASSIS:
    case LAB_PREV_CHASSIS:
        // Wraps at both ends: with 24 chassis, next after 23 is 0 and previous before 0 is 23.
        gl_m = r == LAB_NEXT_CHASSIS ? (gl_m + 1 >= gl_cnt ? 0 : gl_m + 1) : (gl_m <= 0 ? gl_cnt - 1 : gl_m - 1);
        // Cell numbers of the old chassis mean nothing for the new one, and gl_chassis loads
        // whatever gl_vs points to, so this comes first.
        gl_vs = 0;
        gl_chassis();
        gl_voice_play();
        return VKR_SCREEN_STAY;
    case LAB_NEXT_VARIANT:
        gsnd_play(LAB_CLICK, LAB_CLICK_VOLUME, 0);
        gl_next_variant();
        return VKR_SCREEN_STAY;
    case LAB_PREV_VARIANT:
        gsnd_play(LAB_CLICK, LAB_CLICK_VOLUME, 0);
        lab_prev_variant();
        return VKR_SCREEN_STAY;
    case LAB_CUSTOMISE: lab_customise(st); return VKR_SCREEN_STAY;
    case LAB_ACCEPT:
        // A nonzero result means the star took the variant and the lab closes; zero keeps it open
        // with the tonnage message.
        if (gstar_slot(-1, gl_var[gl_vs], nullptr, nullptr) != 0) {
            lab_voice_stop();
            return st->back;
        }
        shell_dialog(g_grd, g_gtx, g_headless, "Gantrak exceeds|Warhold Defined Maximum Tonnage (WDMT)|for mission.#Ok", 0);
        return VKR_SCREEN_STAY;
    case LAB_SAVE: lab_save(st); return VKR_SCREEN_STAY;
    case LAB_ABANDON: lab_browse_again(st); return VKR_SCREEN_STAY;
    case LAB_DELETE: lab_delete(); return VKR_SCREEN_STAY;
    default: return VKR_SCREEN_STAY;
    }
}

int vkr_lab(void)
{
    lab_state st;
    lab_enter(&st);
    int result = VKR_SCREEN_STAY;
    while (result == VKR_SCREEN_STAY && !g_quit_all) {
        int enabled[LAB_HOT_ROWS];
        // Worked out at the start of each pass and used for both the looks and the click, so a
        // view change made by an action takes effect from the next pass.
        gl_lab_enabled(st.customising, st.lock, enabled);
        lab_looks(&st, enabled);
        // Each step paints over the one before: background, clips, text and last the cursor.
        load_bg(st.bg);
        draw_bg();
        gs_update();
        if (st.customising) {
            gl_cust_draw(g_in.x, g_in.y);
        } else {
            lab_browse_draw(&st);
        }
        if (g_headless) {
            vkr_draw_cursor(g_in.x, g_in.y);
        }
        shell_input *in = vkr_frame();
        if (in->quit) {
            lab_voice_stop();
            result = VKR_SCREEN_QUIT;
            break;
        }
        // The frame's click acts first; then the global menu is asked.
        if (in->left_click) {
            // Hot spots are tried first in both views; only a click that misses them all reaches
            // the customising pages.
            int row = vkr_hot_hit(LAB_HOT, LAB_HOT_ROWS, enabled, in->x, in->y);
            if (row >= 0) {
                result = lab_action(&st, row);
            } else if (st.customising) {
                gl_cust_click(in->x, in->y);
            }
        }
        // Skipped once the click has chosen another screen or a quit has been flagged, so the menu
        // can't replace that result.
        if (result == VKR_SCREEN_STAY && !g_quit_all) {
            int menu = vkr_global_menu();
            // -1 means the menu asks for nothing; any other value is the screen to go to.
            if (menu != -1) {
                lab_voice_stop();
                result = menu;
            }
        }
    }
    // Left for anywhere but the combat simulator, the simulator is entered afresh next time.
    if (result != VKR_SCREEN_COMBAT_SIM) {
        gia_from = 1;
    }
    return result;
}
