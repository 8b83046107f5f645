// The career file KZ7REG.CFG, the working stars and their slot filler, and the scenario's mission records.
#include "vkrshell_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datapath.h"
#include "le.h"
#include "prj.h"
#include "wincompat.h"

pilot_record g_pil[VKR_PILOTS];
star_record g_gstar[2];
int g_gstar_cur = 0;
char g_scen[VKR_SCEN] = "";
char g_mission_file[VKR_SCEN] = "xxxxxxxx.xxx";
int g_skill_base = 8;
int g_cheat_weapon1 = 0;
int g_cheat_weapon2 = 0;
int g_cheat_launch_x = 0;

// Copies a text field of n bytes (terminated at its first zero, if any) into dst of size bytes, cut and
// always terminated.
static void get_text(char *dst, size_t size, const uint8_t *src, size_t n)
{
    size_t i = 0;
    for (; i < n && i + 1 < size && src[i]; i++) {
        dst[i] = static_cast<char>(src[i]);
    }
    dst[i] = '\0';
}

void vkr_put_text(uint8_t *dst, size_t n, const char *src, size_t max)
{
    memset(dst, 0, n);
    memcpy(dst, src, strnlen(src, max < n ? max : n));
}

static void copy_cut(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Fields of a pilot record at their offsets; the names' and counts' offsets are odd, so each field is
// read and written on its own.
enum {
    PIL_IN_USE = 0,
    PIL_CURRENT = 4,
    PIL_RANKING_NEW = 8,
    PIL_MISSION = 12,
    PIL_RANK = 16,
    PIL_HONOUR = 20,
    PIL_KILLS = 24,
    PIL_HITS = 28,
    PIL_SHOTS = 32,
    PIL_UNUSED36 = 36,
    PIL_DISPLAY = 40,
    PIL_NAME = 61,
    PIL_LOST = 82,
    PIL_LOST_SINCE_WIN = 86,
    PIL_HALL_VIEW = 90,
    PIL_CAMPAIGN = 94,
    PIL_STORED = 306,
    PIL_MC_SLOT = 518,
    PIL_CLEARED = 522,
};

void star_record_decode(const uint8_t *p, star_record *star)
{
    star->formation = le_i32(p);
    star->cur_slot = le_i32(p + 4);
    star->mech_limit = le_i32(p + 8);
    star->mech_count = le_i32(p + 12);
    star->ton_limit = le_i32(p + 16);
    for (int i = 0; i < VKR_STAR_SLOTS; i++) {
        const uint8_t *s = p + 20 + i * VKR_SLOT_BYTES;
        star_slot *slot = &star->slots[i];
        slot->chassis = le_i32(s);
        get_text(slot->loadout, sizeof(slot->loadout), s + 4, VKR_SLOT_LOADOUT);
        get_text(slot->pilot, sizeof(slot->pilot), s + 20, VKR_SLOT_TEXT);
        get_text(slot->text, sizeof(slot->text), s + 42, VKR_SLOT_TEXT);
    }
}

void star_record_encode(const star_record *star, uint8_t *p)
{
    le_put_u32(p, static_cast<uint32_t>(star->formation));
    le_put_u32(p + 4, static_cast<uint32_t>(star->cur_slot));
    le_put_u32(p + 8, static_cast<uint32_t>(star->mech_limit));
    le_put_u32(p + 12, static_cast<uint32_t>(star->mech_count));
    le_put_u32(p + 16, static_cast<uint32_t>(star->ton_limit));
    for (int i = 0; i < VKR_STAR_SLOTS; i++) {
        uint8_t *s = p + 20 + i * VKR_SLOT_BYTES;
        const star_slot *slot = &star->slots[i];
        le_put_u32(s, static_cast<uint32_t>(slot->chassis));
        vkr_put_text(s + 4, VKR_SLOT_LOADOUT, slot->loadout, VKR_SLOT_LOADOUT);
        vkr_put_text(s + 20, VKR_SLOT_TEXT, slot->pilot, VKR_SLOT_TEXT);
        vkr_put_text(s + 42, VKR_SLOT_TEXT, slot->text, VKR_SLOT_TEXT);
    }
}

void pilot_record_decode(const uint8_t *p, pilot_record *pilot)
{
    pilot->in_use = le_i32(p + PIL_IN_USE);
    pilot->current = le_i32(p + PIL_CURRENT);
    pilot->ranking_new = le_i32(p + PIL_RANKING_NEW);
    pilot->mission = le_i32(p + PIL_MISSION);
    pilot->rank = le_i32(p + PIL_RANK);
    pilot->honour = le_i32(p + PIL_HONOUR);
    pilot->kills = le_i32(p + PIL_KILLS);
    pilot->hits = le_i32(p + PIL_HITS);
    pilot->shots = le_i32(p + PIL_SHOTS);
    pilot->unused36 = le_i32(p + PIL_UNUSED36);
    get_text(pilot->display, sizeof(pilot->display), p + PIL_DISPLAY, VKR_NAME_FIELD);
    get_text(pilot->name, sizeof(pilot->name), p + PIL_NAME, VKR_NAME_FIELD);
    pilot->lost = le_i32(p + PIL_LOST);
    pilot->lost_since_win = le_i32(p + PIL_LOST_SINCE_WIN);
    pilot->hall_view = le_i32(p + PIL_HALL_VIEW);
    star_record_decode(p + PIL_CAMPAIGN, &pilot->campaign);
    star_record_decode(p + PIL_STORED, &pilot->stored);
    pilot->mc_slot = le_i32(p + PIL_MC_SLOT);
    pilot->cleared = le_i32(p + PIL_CLEARED);
}

void pilot_record_encode(const pilot_record *pilot, uint8_t *p)
{
    le_put_u32(p + PIL_IN_USE, static_cast<uint32_t>(pilot->in_use));
    le_put_u32(p + PIL_CURRENT, static_cast<uint32_t>(pilot->current));
    le_put_u32(p + PIL_RANKING_NEW, static_cast<uint32_t>(pilot->ranking_new));
    le_put_u32(p + PIL_MISSION, static_cast<uint32_t>(pilot->mission));
    le_put_u32(p + PIL_RANK, static_cast<uint32_t>(pilot->rank));
    le_put_u32(p + PIL_HONOUR, static_cast<uint32_t>(pilot->honour));
    le_put_u32(p + PIL_KILLS, static_cast<uint32_t>(pilot->kills));
    le_put_u32(p + PIL_HITS, static_cast<uint32_t>(pilot->hits));
    le_put_u32(p + PIL_SHOTS, static_cast<uint32_t>(pilot->shots));
    le_put_u32(p + PIL_UNUSED36, static_cast<uint32_t>(pilot->unused36));
    vkr_put_text(p + PIL_DISPLAY, VKR_NAME_FIELD, pilot->display, VKR_NAME_FIELD);
    vkr_put_text(p + PIL_NAME, VKR_NAME_FIELD, pilot->name, VKR_NAME_FIELD);
    le_put_u32(p + PIL_LOST, static_cast<uint32_t>(pilot->lost));
    le_put_u32(p + PIL_LOST_SINCE_WIN, static_cast<uint32_t>(pilot->lost_since_win));
    le_put_u32(p + PIL_HALL_VIEW, static_cast<uint32_t>(pilot->hall_view));
    star_record_encode(&pilot->campaign, p + PIL_CAMPAIGN);
    star_record_encode(&pilot->stored, p + PIL_STORED);
    le_put_u32(p + PIL_MC_SLOT, static_cast<uint32_t>(pilot->mc_slot));
    le_put_u32(p + PIL_CLEARED, static_cast<uint32_t>(pilot->cleared));
}

void pil_display_name(pilot_record *pilot)
{
    if (pilot->lost != 0) {
        snprintf(pilot->display, sizeof(pilot->display), "%.17s %02d", pilot->name, pilot->lost % 100);
    } else {
        snprintf(pilot->display, sizeof(pilot->display), "%.20s", pilot->name);
    }
}

int pil_decode(const uint8_t *data, size_t len, pilot_record *pilots)
{
    memset(pilots, 0, sizeof(pilot_record) * VKR_PILOTS);
    if (!data || len < VKR_CAREER_BYTES) {
        for (int i = VKR_ROSTER; i < VKR_PILOTS; i++) {
            pilots[i].ranking_new = 1;
        }
        return -1;
    }
    for (int i = 0; i < VKR_PILOTS; i++) {
        pilot_record *pilot = &pilots[i];
        pilot_record_decode(data + static_cast<size_t>(i) * VKR_PILOT_BYTES, pilot);
        if (pilot->in_use) {
            pilot->cleared = 0;
            pil_display_name(pilot);
        }
    }
    return 0;
}

// The install folder whose career file the last save could not write: g_pil holds changes that a reload
// would lose to the older file, so the memory copy stays until a save there succeeds.
static char s_unsaved[1024] = "";
// The install folder whose damaged career file could not be kept aside: it is never written over.
static char s_keep_damaged[1024] = "";

static int is_install(const char *dir)
{
    return dir[0] && strcmp(dir, g_dir) == 0;
}

static int in_range(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}

// A star as the shell stores it: counts and limits 0..3 (a negative value means "not set"), a formation
// of VKR_FORM, the used slots' chassis rows of VKR_MECHS or -1, a tonnage within VKR_STAR_TONS_MAX.
static int star_plausible(const star_record *star)
{
    if (!in_range(star->formation, 0, VKR_FORMS - 1) || !in_range(star->cur_slot, -1, VKR_STAR_SLOTS - 1) ||
        !in_range(star->mech_limit, -1, VKR_STAR_SLOTS) || !in_range(star->mech_count, -1, VKR_STAR_SLOTS) ||
        !in_range(star->ton_limit, -1, VKR_STAR_TONS_MAX)) {
        return 0;
    }
    for (int i = 0; i < star->mech_count; i++) {
        if (!in_range(star->slots[i].chassis, -1, VKR_MECH_ROWS - 1)) {
            return 0;
        }
    }
    return 1;
}

int pil_plausible(const pilot_record *pilot)
{
    // Any non-zero value marks a record in use.
    if (!pilot->in_use) {
        return 1;
    }
    return in_range(pilot->mission, 0, VKR_MISSION_LAST) && in_range(pilot->rank, 0, VKR_RANK_LAST) &&
           in_range(pilot->hall_view, 0, 2) && star_plausible(&pilot->campaign) && star_plausible(&pilot->stored);
}

static int32_t bound(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

int pil_refuse_damaged(pilot_record *pilots)
{
    int refused = 0;
    for (int i = 0; i < VKR_PILOTS; i++) {
        pilot_record *p = &pilots[i];
        if (!pil_plausible(p)) {
            memset(p, 0, sizeof(*p));
            p->ranking_new = i >= VKR_ROSTER;
            refused++;
            continue;
        }
        // The tallies grow with every mission: bounded here, a mission's worth can never overflow them.
        p->honour = bound(p->honour, -VKR_TALLY_MAX, VKR_TALLY_MAX);
        p->kills = bound(p->kills, 0, VKR_TALLY_MAX);
        p->hits = bound(p->hits, 0, VKR_TALLY_MAX);
        p->shots = bound(p->shots, 0, VKR_TALLY_MAX);
        p->lost = bound(p->lost, 0, VKR_TALLY_MAX);
        p->lost_since_win = bound(p->lost_since_win, 0, VKR_TALLY_MAX);
    }
    return refused;
}

static int path_exists(const char *path);
static int dp_write_target(const char *name, char *path, size_t size);

// Keeps the damaged career file's bytes as KZ7REG.BAK, or, when that name is taken by an earlier damaged
// file, as the first free KZ7REG.B01 .. KZ7REG.B99; the name used in kept. 0, or -1 when nothing could be
// written (the damaged file is then never written over).
static int keep_damaged(const uint8_t *data, size_t len, char *kept, size_t size)
{
    for (int n = 0; n < 100; n++) {
        char name[16];
        if (n == 0) {
            snprintf(name, sizeof(name), "%s", VKR_CAREER_BACKUP);
        } else {
            snprintf(name, sizeof(name), "KZ7REG.B%02d", n);
        }
        // Taken when the file the write would go to is there, in whatever letter case it was kept.
        char path[1600];
        if (dp_write_target(name, path, sizeof(path)) == 0 && path_exists(path)) {
            continue;
        }
        snprintf(kept, size, "%s", name);
        return vkr_dp_write(name, data, len);
    }
    errno = EEXIST;
    return -1;
}

// The damaged career file already kept and told in this run: its install folder, size and hash. The
// shell reloads the career on several screens; the same damaged bytes are kept and told only once.
static char s_told_dir[1024] = "";
static size_t s_told_len = 0;
static uint64_t s_told_hash = 0;

static uint64_t fnv1a(const uint8_t *data, size_t len)
{
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < len; i++) {
        h = (h ^ data[i]) * 1099511628211ull;
    }
    return h;
}

// A damaged career file (short, longer than its records, or with refused records): kept aside and told
// once, in one box.
// data holds the file's first len bytes; total is its whole size (larger when it passed
// VKR_CAREER_KEEP_MAX).
static void career_damaged(const uint8_t *data, size_t len, size_t total, int refused)
{
    uint64_t hash = fnv1a(data, len);
    if (is_install(s_told_dir) && s_told_len == total && s_told_hash == hash) {
        return;
    }
    snprintf(s_told_dir, sizeof(s_told_dir), "%s", g_dir);
    s_told_len = total;
    s_told_hash = hash;
    char fault[96];
    if (refused == 0) {
        snprintf(fault, sizeof(fault), "%zu bytes of %d", total, static_cast<int>(VKR_CAREER_BYTES));
    } else {
        snprintf(fault, sizeof(fault), "%d damaged pilot record%s refused", refused, refused == 1 ? "" : "s");
    }
    char kept[16] = "";
    char message[256];
    int kept_rc = -1;
    if (total > len) {
        errno = EFBIG;  // not read whole, so it cannot be copied aside
    } else {
        kept_rc = keep_damaged(data, len, kept, sizeof(kept));
    }
    if (kept_rc == 0) {
        fprintf(stderr, "vkr: %s is damaged (%s); it is kept as %s\n", VKR_CAREER_FILE, fault, kept);
        if (refused == 0 && total > VKR_CAREER_BYTES) {
            // The records themselves are whole and read; what lies past them is kept in the copy.
            snprintf(message, sizeof(message),
                     "The career file %s|has bytes past its records.|It is kept as %s;|the pilots are read.#Ok",
                     VKR_CAREER_FILE, kept);
        } else if (refused == 0) {
            snprintf(message, sizeof(message),
                     "The career file %s|was damaged. It is kept|as %s, and the|roster starts empty.#Ok",
                     VKR_CAREER_FILE, kept);
        } else {
            snprintf(message, sizeof(message),
                     "The career file %s|was damaged: %d pilot record%s|%s refused. It is|kept as %s.#Ok",
                     VKR_CAREER_FILE, refused, refused == 1 ? "" : "s", refused == 1 ? "was" : "were", kept);
        }
    } else {
        snprintf(s_keep_damaged, sizeof(s_keep_damaged), "%s", g_dir);
        fprintf(stderr, "vkr: %s is damaged (%s) and could not be kept aside (%s); it is not written over\n",
                VKR_CAREER_FILE, fault, strerror(errno));
        snprintf(message, sizeof(message),
                 "The career file %s|is damaged and could not|be kept aside. It will|not be written over.#Ok",
                 VKR_CAREER_FILE);
    }
    vkr_notice(message);
}

void pil_load(void)
{
    if (is_install(s_unsaved)) {
        // The file is older than the career in memory, which a failed save could not write.
        return;
    }
    // The whole file, so that bytes past the records are seen and kept with the rest (up to
    // VKR_CAREER_KEEP_MAX; a longer file is only counted).
    std::vector<uint8_t> bytes;
    size_t got = 0;
    FILE *f = vkr_dp_fopen(VKR_CAREER_FILE, "rb");
    if (f) {
        uint8_t chunk[16384];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
            if (bytes.size() < VKR_CAREER_KEEP_MAX) {
                size_t room = VKR_CAREER_KEEP_MAX - bytes.size();
                bytes.insert(bytes.end(), chunk, chunk + (n < room ? n : room));
            }
            got += n;
        }
        fclose(f);
    }
    pil_decode(bytes.data(), got < VKR_CAREER_BYTES ? got : static_cast<size_t>(VKR_CAREER_BYTES), g_pil);
    // Missing is a first run; present but short (empty, truncated) or longer than its records is a
    // damaged career.
    int refused = got >= VKR_CAREER_BYTES ? pil_refuse_damaged(g_pil) : 0;
    if (f && (got != VKR_CAREER_BYTES || refused > 0)) {
        career_damaged(bytes.data(), bytes.size(), got, refused);
    }
    for (int i = 0; i < VKR_ROSTER; i++) {
        if (g_pil[i].in_use) {
            gp_cheat_flags(g_pil[i].name, 1);
        }
    }
}

int pil_save(void)
{
    if (g_cur >= 0 && g_cur < VKR_PILOTS) {
        g_pil[g_cur].campaign = g_gstar[0];
    }
    static uint8_t bytes[VKR_CAREER_BYTES];
    for (int i = 0; i < VKR_PILOTS; i++) {
        pilot_record_encode(&g_pil[i], bytes + static_cast<size_t>(i) * VKR_PILOT_BYTES);
    }
    const char *fault = nullptr;
    char in_way[1600] = "";
    if (is_install(s_keep_damaged)) {
        fault = "kept as it is damaged";
    } else if (vkr_dp_write(VKR_CAREER_FILE, bytes, sizeof(bytes)) != 0) {
        fault = strerror(errno);
        vkr_dp_write_blocker(VKR_CAREER_FILE, in_way, sizeof(in_way));
    }
    if (fault) {
        fprintf(stderr, "Error Opening Career File\n");
        snprintf(s_unsaved, sizeof(s_unsaved), "%s", g_dir);
        char message[256];
        if (in_way[0]) {
            // Every later save meets it too: the player is told what to move away.
            fprintf(stderr, "vkr: %s stands in the way of the career file\n", in_way);
            char where[64];
            vkr_box_path(in_way, where, sizeof(where));
            snprintf(message, sizeof(message),
                     "Error Opening Career File|%s|is in the way. The career|stays in memory.#Ok", where);
        } else {
            snprintf(message, sizeof(message),
                     "Error Opening Career File|%s: %.40s.|The career stays in memory|until a save succeeds.#Ok",
                     VKR_CAREER_FILE, fault);
        }
        vkr_notice(message);
        return -1;
    }
    s_unsaved[0] = '\0';
    return 0;
}

static int mode_writes(const char *mode)
{
    return mode[0] == 'w' || mode[0] == 'a' || strchr(mode, '+') != nullptr;
}

static int path_exists(const char *path)
{
    kz7_file_status st;
    return kz7_stat(path, &st) == 0;
}

// The path in g_dir that a write of name goes to, when its folder exists there: 1 with it in out, else 0.
static int write_target(const char *name, char *out, size_t size)
{
    char rel[1024];
    copy_cut(rel, sizeof(rel), name);
    for (char *p = rel; *p; p++) {
        if (*p == '\\') {
            *p = '/';
        }
    }
    const char *slash = strrchr(rel, '/');
    if (slash) {
        char folder[1600];
        snprintf(folder, sizeof(folder), "%s/%.*s", g_dir, static_cast<int>(slash - rel), rel);
        if (!kz7_is_dir(folder)) {
            return 0;
        }
    }
    if (snprintf(out, size, "%s/%s", g_dir, rel) >= static_cast<int>(size)) {
        return 0;
    }
    if (path_exists(out)) {
        return 1;
    }
    char lower[64];
    copy_cut(lower, sizeof(lower), rel);
    for (char *p = lower; *p; p++) {
        if (*p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p - 'A' + 'a');
        }
    }
    char alt[1600];
    snprintf(alt, sizeof(alt), "%s/%s", g_dir, lower);
    if (path_exists(alt)) {
        copy_cut(out, size, alt);
    }
    return 1;
}

FILE *vkr_dp_fopen(const char *name, const char *mode)
{
    if (!mode_writes(mode) || !g_dir[0]) {
        return dp_fopen(name, mode);
    }
    char path[1600];
    if (!write_target(name, path, sizeof(path))) {
        return dp_fopen(name, mode);
    }
    return fopen(path, mode);
}

// The path a write of name through vkr_dp_write goes to; 0, or -1 when there is none.
static int dp_write_target(const char *name, char *path, size_t size)
{
    if (g_dir[0] && write_target(name, path, size)) {
        return 0;
    }
    return dp_write_path(name, path, size) == 0 ? 0 : -1;
}

int vkr_dp_write_blocker(const char *name, char *out, size_t size)
{
    char path[1600];
    if (dp_write_target(name, path, sizeof(path)) != 0) {
        if (size > 0) {
            out[0] = '\0';
        }
        return 0;
    }
    return kz7_write_blocker(path, out, size);
}

void vkr_say_in_way(const char *path)
{
    char in_way[1600];
    if (kz7_write_blocker(path, in_way, sizeof(in_way))) {
        fprintf(stderr, "vkr: %s stands in the way of %s\n", in_way, path);
    }
}

void vkr_dp_say_in_way(const char *name)
{
    char in_way[1600];
    if (vkr_dp_write_blocker(name, in_way, sizeof(in_way))) {
        fprintf(stderr, "vkr: %s stands in the way of %s\n", in_way, name);
    }
}

int vkr_dp_write(const char *name, const void *data, size_t len)
{
    char path[1600];
    if (dp_write_target(name, path, sizeof(path)) != 0) {
        errno = ENOENT;
        return -1;
    }
    return kz7_write_file(path, data, len);
}

int vkr_mech_row(const char *name)
{
    if (!name || strnlen(name, 3) < 3) {
        return -1;
    }
    for (int r = 0; r < VKR_MECH_ROWS; r++) {
        const char *code = vkr_table_text("VKR_MECHS", r, 1);
        if (strlen(code) != 3) {
            continue;
        }
        if (kz7_memicmp(code, name, 3) == 0) {
            return r;
        }
    }
    return -1;
}

int vkr_mech_tons(int row)
{
    return row >= 0 && row < VKR_MECH_ROWS ? vkr_table_int("VKR_MECHS", row, 4) : 0;
}

static int min3(int v)
{
    return v < 3 ? v : 3;
}

int gstar_slot(int slot, const char *loadout, const char *pilot, const char *text)
{
    star_record *star = &g_gstar[g_gstar_cur == 1 ? 1 : 0];
    if (slot == -1) {
        slot = star->cur_slot;
    } else {
        star->cur_slot = slot;
    }
    if (slot < 0 || slot >= VKR_STAR_SLOTS) {
        return 0;
    }
    star_slot *s = &star->slots[slot];
    if (pilot) {
        snprintf(s->pilot, sizeof(s->pilot), "%.21s", pilot);
    }
    if (text) {
        snprintf(s->text, sizeof(s->text), "%.21s", text);
    }
    if (loadout) {
        int row = vkr_mech_row(loadout);
        if (row < 0) {
            if ((slot == 1 && star->mech_count == 2) || (slot == 2 && star->mech_count == 3)) {
                star->mech_count = slot;  // the last slot is removed
                return -1;
            }
            return slot >= star->mech_count ? 1 : 0;
        }
        if (vkr_mech_tons(row) > star->ton_limit) {
            return 0;
        }
        if (strlen(loadout) == 3) {
            snprintf(s->loadout, sizeof(s->loadout), "%s00std", loadout);
        } else {
            snprintf(s->loadout, sizeof(s->loadout), "%.8s", loadout);
        }
        s->chassis = row;
    }
    if (slot == star->mech_count && star->mech_limit > slot) {
        star->mech_count++;
    }
    return -1;
}

void gstar_restore(const star_record *from, int formation, int pilots)
{
    const star_record stored = *from;  // from may be a working star itself
    star_record *star = &g_gstar[0];
    if (formation && stored.formation >= 0) {
        star->formation = stored.formation;
    }
    if (stored.mech_limit >= 0) {
        star->mech_limit = min3(stored.mech_limit);
    }
    if (stored.mech_count >= 0) {
        star->mech_count = min3(stored.mech_count);
    }
    if (stored.ton_limit >= 0) {
        star->ton_limit = stored.ton_limit;
    }
    for (int i = 0; i < min3(stored.mech_count); i++) {
        gstar_slot(i, stored.slots[i].loadout, pilots ? stored.slots[i].pilot : nullptr, nullptr);
    }
}

void gia_restore(void)
{
    if (g_cur < 0 || g_cur >= VKR_PILOTS) {
        return;
    }
    g_gstar_cur = 0;
    gstar_restore(&g_pil[g_cur].stored, 0, 1);
}

const char *gmech_name(int row)
{
    static char bufs[4][40];
    static int next = 0;
    if (row < 0 || row >= VKR_MECH_ROWS) {
        return "None";
    }
    char *b = bufs[next];
    next = (next + 1) % 4;
    copy_cut(b, sizeof(bufs[0]), vkr_table_text("VKR_MECHS", row, 3));
    if (char *dbl = strstr(b, "  ")) {
        *dbl = '\0';
    }
    size_t n = strlen(b);
    while (n > 0 && b[n - 1] == ' ') {
        b[--n] = '\0';
    }
    return b;
}

void gp_cheat_flags(const char *name, int value)
{
    if (!name) {
        return;
    }
    if (strcmp(name, VKR_CODE_WEAPON1) == 0) {
        g_cheat_weapon1 = value;
    }
    if (strcmp(name, VKR_CODE_WEAPON2) == 0) {
        g_cheat_weapon2 = value;
    }
    if (strcmp(name, VKR_CODE_LAUNCH_X) == 0) {
        g_cheat_launch_x = value;
    }
}

void gc_recname_of(const char *scen, const char *suffix, char *out, size_t size)
{
    char stem[5];
    int i = 0;
    for (; i < 4 && scen[i] && scen[i] != '.'; i++) {
        stem[i] = scen[i];
    }
    for (; i < 4; i++) {
        stem[i] = '_';
    }
    stem[4] = '\0';
    snprintf(out, size, "%s%s", stem, suffix ? suffix : "");
}

void gc_recname(char *buffer, const char *suffix)
{
    gc_recname_of(g_scen, suffix, buffer, VKR_SCEN);
}

// The game archive KZ7.PRJ: its data-path resolution, else the name joined to g_dir.
static void main_archive_path(char *out, size_t size)
{
    if (dp_resolve("KZ7.PRJ", out, size) != 0) {
        snprintf(out, size, "%s/%s", g_dir, "KZ7.PRJ");
    }
}

int mission_record(const char *stem, prj_record *record)
{
    memset(record, 0, sizeof(*record));
    char name[VKR_SCEN];
    snprintf(name, sizeof(name), "%.4s%s", stem ? stem : "", "BRF2");
    for (char *p = name; *p; p++) {
        if (*p >= 'a' && *p <= 'z') {
            *p = static_cast<char>(*p - 'a' + 'A');
        }
    }
    char path[1600];
    main_archive_path(path, sizeof(path));
    char err[PRJ_ERRLEN];
    prj_archive *archive = prj_open(path, err, sizeof(err));
    if (!archive) {
        return -1;
    }
    // A record the archive lacks may be a loose BWD file of the data roots.
    prj_set_loose_reader(dp_read_file);
    int rc = prj_read_named(archive, "BWD", name, record);
    prj_close(archive);
    return rc == PRJ_OK ? 0 : -1;
}

int gc_chunk_next(const uint8_t *data, size_t len, size_t *off, gc_chunk *c)
{
    if (!data || len < 8 || *off > len - 8) {
        return 0;
    }
    uint32_t size = le_u32(data + *off + 4);
    if (size < 8 || size > len - *off) {
        return 0;
    }
    c->tag = data + *off;
    c->payload = data + *off + 8;
    c->n = size - 8;
    *off += size;
    return 1;
}

const uint8_t *chunk_find(const uint8_t *data, size_t len, const char *tag, size_t *out_len)
{
    uint8_t want[4] = {0, 0, 0, 0};
    memcpy(want, tag, strnlen(tag, 4));
    size_t off = 12;
    gc_chunk c;
    while (gc_chunk_next(data, len, &off, &c)) {
        if (memcmp(c.tag, want, 4) == 0) {
            *out_len = c.n;
            return c.payload;
        }
    }
    return nullptr;
}

void gstar_defaults(star_record *star, int32_t tons, int32_t count, int32_t limit)
{
    star->formation = 0;
    if (limit >= 0) {
        star->mech_limit = min3(limit);
    }
    if (count >= 0) {
        star->mech_count = min3(count);
    }
    if (tons >= 0) {
        // Bounded as the career file's stars are: a star's weight sums stay far from overflowing.
        star->ton_limit = tons < VKR_STAR_TONS_MAX ? tons : VKR_STAR_TONS_MAX;
    }
}

// One SDSC chunk (size bytes with its head) applied to working star s.
static void apply_star_defaults(int s, const uint8_t *chunk, size_t size)
{
    g_gstar_cur = s;
    star_record *star = &g_gstar[s];
    int32_t tons = le_i32(chunk + 12);
    int32_t count = le_i32(chunk + 16);
    int32_t limit = le_i32(chunk + 20);
    auto set_counts = [&]() { gstar_defaults(star, tons, count, limit); };
    set_counts();
    if (star->mech_limit > 0 && size >= 40) {
        size_t names = (size - 24) / 16;
        for (int i = 0; i < star->mech_limit && static_cast<size_t>(i) < names; i++) {
            char name[VKR_SLOT_LOADOUT + 1];
            get_text(name, sizeof(name), chunk + 24 + 16 * i, 16);
            gstar_slot(i, name, nullptr, nullptr);
        }
    }
    set_counts();
}

void gc_brf2(int read_stars)
{
    char stem[VKR_SCEN];
    gc_recname(stem, "");
    prj_record rec;
    if (mission_record(stem, &rec) != 0) {
        return;
    }
    const uint8_t *data = rec.data;
    size_t len = static_cast<size_t>(rec.size);
    size_t n = 0;
    const uint8_t *sups = chunk_find(data, len, "SUPS", &n);
    if (sups && n > 0 && sups[0]) {
        get_text(g_mission_file, sizeof(g_mission_file), sups, n < 15 ? n : 15);
    }
    if (read_stars) {
        int seen = 0;
        size_t off = 12;
        gc_chunk c;
        while (gc_chunk_next(data, len, &off, &c)) {
            if (memcmp(c.tag, "SDSC", 4) == 0 && c.n >= 16) {
                apply_star_defaults(seen, c.tag, c.n + 8);
                if (seen == 1) {
                    g_skill_base = le_i32(c.payload);
                    break;
                }
                seen++;
            }
        }
    }
    g_gstar_cur = 0;
    g_gstar[0].cur_slot = 0;
    if (g_gstar[0].mech_count == 0 && g_gstar[0].mech_limit > 0) {
        g_gstar[0].mech_count = 1;
    }
    prj_record_free(&rec);
}

