// The game-table file: the shell's name tables read from "vkrtables.txt" next to the program and in the game folder.
#include "vkrshell_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath.h"
#include "prj.h"
#include "wincompat.h"

// Larger files are refused unread: the shipped one is some 30 KB.
static const uint64_t k_tables_max_file = 1 << 20;

// The tables in use, replaced as a whole by vkr_tables_init and vkr_tables_set. Pointers handed
// out by vkr_table_find and vkr_table_text point into this vector and must not be kept across such
// a replacement.
static std::vector<vkr_table> g_tables;
// The shipped file's fault at start-up ("" when it was read): no names, so no mission can be launched.
static char s_shipped_fault[1600];
// The message box that start-up shows once about tables that do not match the game ("" for none).
static char s_notice[VKR_DIALOG_TEXT];

static void set_error(char *err, size_t errlen, int line, const char *what, const char *arg)
{
    if (err && errlen > 0) {
        if (line > 0) {
            snprintf(err, errlen, "line %d: %s%s", line, what, arg ? arg : "");
        } else {
            snprintf(err, errlen, "%s%s", what, arg ? arg : "");
        }
    }
}

static int valid_table_name(const char *s, size_t n)
{
    // The length must stay below VKR_TABLE_NAME because the parser copies the name with its
    // terminating zero into the fixed array of the table.
    if (n == 0 || n >= VKR_TABLE_NAME) {
        return 0;
    }
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return 0;
        }
    }
    return 1;
}

// The match is case-sensitive. The result points into the vector, so adding a table to the set can
// invalidate it.
static vkr_table *find_in(std::vector<vkr_table> &set, const char *name)
{
    for (vkr_table &t : set) {
        if (strcmp(t.name, name) == 0) {
            return &t;
        }
    }
    return nullptr;
}

// Splits one row line at "|" into the table; the first row fixes the field count.
static int add_row(vkr_table *t, const char *s, size_t n, int line, char *err, size_t errlen)
{
    if (t->rows >= VKR_TABLE_MAX_ROWS) {
        set_error(err, errlen, line, "too many rows in table ", t->name);
        return -1;
    }
    std::vector<std::string> fields;
    size_t start = 0;
    // Running one step past the last character closes the final field without needing a bar at the
    // end. "A||C" gives three fields with an empty middle one, and "A|" gives two.
    for (size_t i = 0; i <= n; i++) {
        if (i == n || s[i] == '|') {
            if (i - start > VKR_TABLE_MAX_FIELD) {
                set_error(err, errlen, line, "a field longer than 255 characters in table ", t->name);
                return -1;
            }
            fields.emplace_back(s + start, i - start);
            start = i + 1;
        }
    }
    if (static_cast<int>(fields.size()) > VKR_TABLE_MAX_COLS) {
        set_error(err, errlen, line, "too many fields in a row of table ", t->name);
        return -1;
    }
    // All checks come before the fields are stored, so a refused row leaves the table unchanged.
    if (t->rows == 0) {
        t->cols = static_cast<int>(fields.size());
    } else if (static_cast<int>(fields.size()) != t->cols) {
        char what[96];
        snprintf(what, sizeof(what), "a row of %d fields where the first has %d in table ",
                 static_cast<int>(fields.size()), t->cols);
        set_error(err, errlen, line, what, t->name);
        return -1;
    }
    // Fields lie in one flat list, row after row: with 3 columns, row 2 column 1 is element 7. The
    // equal field count enforced above is what makes this indexing valid.
    for (std::string &f : fields) {
        t->fields.push_back(std::move(f));
    }
    t->rows++;
    return 0;
}

// Returns 0, or -1 with the reason in err. On failure, out may hold the tables read so far, so the
// caller has to discard it.
int vkr_tables_parse(const char *text, size_t len, std::vector<vkr_table> *out, char *err, size_t errlen)
{
    out->clear();
    if (memchr(text, '\0', len)) {
        set_error(err, errlen, 0, "a zero byte: not a text file", nullptr);
        return -1;
    }
    size_t pos = 0;
    if (len >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        pos = 3;  // a byte-order mark left by an editor
    }
    vkr_table *cur = nullptr;
    int line = 0;
    while (pos < len) {
        line++;
        const char *s = text + pos;
        const char *nl = static_cast<const char *>(memchr(s, '\n', len - pos));
        // A last line without a newline is still read, up to the end of the buffer.
        size_t n = nl ? static_cast<size_t>(nl - s) : len - pos;
        pos += n + (nl ? 1 : 0);
        if (n > 0 && s[n - 1] == '\r') {
            n--;
        }
        // Skipped lines were already counted, so the line numbers in messages agree with an
        // editor's.
        if (n == 0 || s[0] == '#') {
            continue;
        }
        if (s[0] == '[') {
            // The test for fewer than two characters comes first, because n - 2 is unsigned and
            // would wrap for a lone bracket.
            if (n < 2 || s[n - 1] != ']' || !valid_table_name(s + 1, n - 2)) {
                set_error(err, errlen, line, "a table name must be [NAME] of capitals, digits and _", nullptr);
                return -1;
            }
            std::string name(s + 1, n - 2);
            if (find_in(*out, name.c_str())) {
                set_error(err, errlen, line, "a second table ", name.c_str());
                return -1;
            }
            out->emplace_back();
            // Taken afresh after each emplace_back, which may move the tables and leave an older
            // pointer dangling.
            cur = &out->back();
            memcpy(cur->name, name.c_str(), name.size() + 1);
            continue;
        }
        if (!cur) {
            set_error(err, errlen, line, "a row before the first [NAME]", nullptr);
            return -1;
        }
        // A leading backslash is dropped and the rest taken literally, so a row can begin with #
        // or [. A backslash alone makes a row of one empty field, which a blank line cannot do.
        if (s[0] == '\\') {
            s++;
            n--;
        }
        if (add_row(cur, s, n, line, err, errlen) != 0) {
            return -1;
        }
    }
    // This can only be judged at the end, since rows may follow a heading until the next one or
    // the end of the file.
    for (const vkr_table &t : *out) {
        if (t.rows == 0) {
            set_error(err, errlen, 0, "no rows in table ", t.name);
            return -1;
        }
    }
    return 0;
}

static int is_int_text(const std::string &s)
{
    const char *p = s.c_str();
    if (*p == '-') {
        p++;
    }
    if (!*p) {
        return 0;
    }
    for (; *p; p++) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
    }
    // Eleven characters is the length of -2147483648. An empty text or a lone minus was refused
    // above.
    return s.size() <= 11;
}

static int column_is_int(const vkr_table &t, int col)
{
    for (int r = 0; r < t.rows; r++) {
        if (!is_int_text(t.fields[static_cast<size_t>(r * t.cols + col)])) {
            return 0;
        }
    }
    return 1;
}

// Compares the game folder's tables with the shipped ones and stops at the first mismatch. With an
// empty shipped set there is nothing to compare, so it returns 0.
int vkr_tables_check(const std::vector<vkr_table> &shipped, const std::vector<vkr_table> &user, char *err,
                     size_t errlen)
{
    for (const vkr_table &u : user) {
        const vkr_table *s = nullptr;
        for (const vkr_table &t : shipped) {
            if (strcmp(t.name, u.name) == 0) {
                s = &t;
            }
        }
        if (!s) {
            continue;  // a table this program does not use
        }
        // Both dimensions must match, because callers address the tables by row and column number.
        if (u.rows != s->rows || u.cols != s->cols) {
            if (err && errlen > 0) {
                snprintf(err, errlen, "table %s has %d rows of %d fields, not %d of %d", u.name, u.rows, u.cols,
                         s->rows, s->cols);
            }
            return -1;
        }
        for (int c = 0; c < s->cols; c++) {
            // No column types are declared: a column counts as numeric when every shipped field in
            // it is a whole number. The replacement must then be numeric too, since vkr_table_int
            // would read a word as 0.
            if (column_is_int(*s, c) && !column_is_int(u, c)) {
                if (err && errlen > 0) {
                    snprintf(err, errlen, "table %s needs a whole number in field %d of every row", u.name, c + 1);
                }
                return -1;
            }
        }
    }
    return 0;
}

// Reads and parses one table file: 0, -1 when it is missing, -2 when it is damaged (err says why).
static int read_tables(const char *path, std::vector<vkr_table> *out, char *err, size_t errlen)
{
    uint8_t *data = nullptr;
    size_t size = 0;
    int rc = kz7_read_file(path, k_tables_max_file, &data, &size);
    // A missing file leaves err unwritten, so callers may print err only for -2.
    if (rc == KZ7_READ_MISSING) {
        return -1;
    }
    if (rc != 0) {
        set_error(err, errlen, 0, rc == KZ7_READ_TOO_LARGE ? "larger than 1 MB" : "cannot be read", nullptr);
        return -2;
    }
    rc = vkr_tables_parse(reinterpret_cast<const char *>(data), size, out, err, errlen);
    // The parser has copied the fields into strings, so the buffer can go whether or not parsing
    // succeeded.
    free(data);
    return rc == 0 ? 0 : -2;
}

// GC_RANKS is rows 0..6 of GP_RANK, kept as its own table so that its users need not know that.
static void derive_tables(std::vector<vkr_table> &set)
{
    vkr_table *rank = find_in(set, "GP_RANK");
    // A set that already has its own GC_RANKS keeps it, and a GP_RANK with fewer than seven rows
    // yields none.
    if (!rank || rank->rows < 7 || find_in(set, "GC_RANKS")) {
        return;
    }
    vkr_table t;
    snprintf(t.name, sizeof(t.name), "GC_RANKS");
    t.rows = 7;
    t.cols = rank->cols;
    t.fields.assign(rank->fields.begin(), rank->fields.begin() + 7 * rank->cols);
    // Comes last because adding to the set may move its tables, after which rank would no longer
    // be valid.
    set.push_back(std::move(t));
}

// A null or empty directory gives the bare name, which then refers to the current directory.
static void join_path(char *out, size_t size, const char *dir, const char *name)
{
    size_t n = dir ? strlen(dir) : 0;
    if (n == 0) {
        snprintf(out, size, "%s", name);
    } else if (dir[n - 1] == '/' || dir[n - 1] == '\\') {
        snprintf(out, size, "%s%s", dir, name);
    } else {
        snprintf(out, size, "%s/%s", dir, name);
    }
}

// Loads the shipped tables, then lays matching ones from the game folder over them. The return
// value speaks for the shipped file alone; a fault in the game folder's file is only printed.
int vkr_tables_init(const char *program_dir, const char *game_dir)
{
    char path[1200];
    char err[256];
    std::vector<vkr_table> shipped;
    join_path(path, sizeof(path), program_dir, VKR_TABLES_FILE);
    int rc = read_tables(path, &shipped, err, sizeof(err));
    s_shipped_fault[0] = '\0';
    if (rc == -1) {
        fprintf(stderr, "vkr: tables: %s is missing: the shell shows no names\n", path);
        snprintf(s_shipped_fault, sizeof(s_shipped_fault), "%s is missing", path);
    } else if (rc == -2) {
        fprintf(stderr, "vkr: tables: %s: %s: the shell shows no names\n", path, err);
        snprintf(s_shipped_fault, sizeof(s_shipped_fault), "%s: %s", path, err);
        // Throws away what was parsed before the fault, so that half a file is never used.
        shipped.clear();
    }
    int result = rc == 0 ? 0 : -1;
    if (game_dir && *game_dir) {
        std::vector<vkr_table> user;
        join_path(path, sizeof(path), game_dir, VKR_TABLES_FILE);
        rc = read_tables(path, &user, err, sizeof(err));
        // A table set that fails the check is refused whole, even if only one of its tables is
        // wrong.
        if (rc == 0 && vkr_tables_check(shipped, user, err, sizeof(err)) != 0) {
            rc = -2;
        }
        if (rc == -2) {
            fprintf(stderr, "vkr: tables: %s: %s; the shipped tables are used\n", path, err);
        } else if (rc == 0 && shipped.empty()) {
            shipped = std::move(user);  // nothing to check it against: better names than none
        } else if (rc == 0) {
            for (vkr_table &u : user) {
                // Tables are replaced one by one: those the game folder's file leaves out keep
                // their shipped content, and names unknown to the shipped set are ignored.
                vkr_table *s = find_in(shipped, u.name);
                if (s) {
                    *s = std::move(u);
                }
            }
        }
    }
    // Done after the replacement, so a GP_RANK from the game folder also shapes GC_RANKS.
    // gl_tables_load is called only once the new set is in place.
    derive_tables(shipped);
    g_tables = std::move(shipped);
    gl_tables_load();
    return result;
}

// Installs a ready-made set without reading files or checking shapes; a shipped fault recorded
// earlier stays on record.
void vkr_tables_set(std::vector<vkr_table> tables)
{
    derive_tables(tables);
    g_tables = std::move(tables);
    gl_tables_load();
}

const vkr_table *vkr_table_find(const char *name)
{
    return name ? find_in(g_tables, name) : nullptr;
}

int vkr_table_rows(const char *name)
{
    const vkr_table *t = vkr_table_find(name);
    return t ? t->rows : 0;
}

const char *vkr_table_text(const char *name, int row, int col)
{
    const vkr_table *t = vkr_table_find(name);
    // An absent table or an index out of range gives an empty string, not null, so callers can
    // format the result directly.
    if (!t || row < 0 || row >= t->rows || col < 0 || col >= t->cols) {
        return "";
    }
    return t->fields[static_cast<size_t>(row * t->cols + col)].c_str();
}

int vkr_table_int(const char *name, int row, int col)
{
    // Absent cells and text that is not a number read as 0, which cannot be told from a stored 0.
    return atoi(vkr_table_text(name, row, col));
}

// The tables against the game data

static const char k_remedy[] = "copy vkrtables.txt into your game folder and give the names of your copy";

// Whether the archive (or the data roots, as a loose "<name>.BWD" file) holds the BWD record.
static int have_bwd(const prj_archive *archive, const char *name)
{
    if (archive && prj_find_id(archive, prj_find_type(archive, "BWD"), name) >= 0) {
        return 1;
    }
    char rel[64], path[1600];
    snprintf(rel, sizeof(rel), "%s.BWD", name);
    return dp_resolve(rel, path, sizeof(path)) == 0;
}

static int have_mek(const prj_archive *archive, const char *name)
{
    // Unlike have_bwd, this accepts no loose file: without an archive every variant counts as
    // missing.
    return archive && prj_find_id(archive, prj_find_type(archive, "MEK"), name) >= 0;
}

static int have_clip(const char *name)
{
    char path[1600];
    return gs_find_file(name, "SMK", path, sizeof(path)) == 0 && kz7_is_file(path);
}

// The first record or clip of the table that the game lacks: 1 with its name and kind, 0 when all are
// there (or the table is absent).
static int first_missing(const prj_archive *archive, const char *table, char *name, size_t size,
                         const char **kind)
{
    const vkr_table *t = vkr_table_find(table);
    if (!t) {
        return 0;
    }
    for (int r = 0; r < t->rows; r++) {
        const char *f0 = vkr_table_text(table, r, 0);
        if (strcmp(table, "VKR_MISSIONS") == 0 || strcmp(table, "GIA_SCEN") == 0) {
            if (!f0[0]) {
                continue;  // the mission list's last row: no scenario
            }
            // The simulator loads the scene of the name's first four characters.
            char scene[16];
            snprintf(scene, sizeof(scene), "%.4sSCN1", f0);
            if (!have_bwd(archive, scene)) {
                // Uses the table's own spelling when it differs from the built name in case alone,
                // so the user can find it in the file. A name starting ABCD otherwise appears as
                // ABCDSCN1.
                snprintf(name, size, "%s", kz7_stricmp(scene, f0) == 0 ? f0 : scene);
                *kind = "scenario record";
                return 1;
            }
            char brief[32];
            gc_recname_of(f0, "BRF1", brief, sizeof(brief));  // as the mission computer reads it
            if (strcmp(table, "VKR_MISSIONS") == 0 && !have_bwd(archive, brief)) {
                snprintf(name, size, "%s", brief);
                *kind = "briefing record";
                return 1;
            }
        } else if (strcmp(table, "VKR_MECHS") == 0 || strcmp(table, "VKR_START_STAR") == 0) {
            char mek[32];
            if (strcmp(table, "VKR_MECHS") == 0) {
                // Built from the first three characters of column 1: XYZ gives XYZ00std. The
                // starting star's rows name their record in full instead.
                snprintf(mek, sizeof(mek), "%.3s00std", vkr_table_text(table, r, 1));
            } else {
                snprintf(mek, sizeof(mek), "%s", f0);
            }
            if (!have_mek(archive, mek)) {
                snprintf(name, size, "%s", mek);
                *kind = "stock variant record";
                return 1;
            }
        } else if (strcmp(table, "VKR_MX") == 0) {
            // The briefing and debriefing clips, then the three lists of six.
            for (int c = 0; c < t->cols; c++) {
                const char *clip = vkr_table_text(table, r, c);
                // Columns 2 to 5 are passed over, and an empty cell is no fault.
                if ((c <= 1 || c >= 6) && clip[0] && !have_clip(clip)) {
                    snprintf(name, size, "%s", clip);
                    *kind = "clip";
                    return 1;
                }
            }
        }
    }
    return 0;
}

// Returns how many tables have a fault, 0 to 5, or 1 straight away when the shipped file was bad,
// as its names are then not worth checking. Only the first missing item of each table is reported.
int vkr_tables_check_game(void)
{
    s_notice[0] = '\0';
    if (s_shipped_fault[0]) {
        snprintf(s_notice, sizeof(s_notice),
                 "vkrtables.txt, the shell's names, is|missing or damaged next to the program:|"
                 "no mission can be launched. Put the|program's own vkrtables.txt back beside it.#OK");
        return 1;
    }
    prj_archive *archive = vkr_sim_archive_open();
    static const char *const k_tables[] = {"VKR_MISSIONS", "GIA_SCEN", "VKR_MECHS", "VKR_START_STAR", "VKR_MX"};
    int faults = 0;
    for (const char *table : k_tables) {
        char name[300];
        const char *kind = "";
        if (!first_missing(archive, table, name, sizeof(name), &kind)) {
            continue;
        }
        fprintf(stderr, "vkr: tables: %s names the %s %s, which your game data lacks: %s\n", table, kind, name,
                k_remedy);
        // Each fault goes to standard error, but only the first one fills the message box.
        if (faults++ == 0) {
            snprintf(s_notice, sizeof(s_notice),
                     "Your game data lacks the %s|%.24s named in %s.|"
                     "Copy vkrtables.txt into your game folder|and give the names of your copy.#OK",
                     kind, name, table);
        }
    }
    prj_close(archive);
    return faults;
}

const char *vkr_tables_notice_text(void)
{
    return s_notice;
}

void vkr_tables_notice(void)
{
    if (!s_notice[0]) {
        return;
    }
    // Without a window (headless runs) it has been said on standard error, and nothing waits for a click.
    if (g_grd) {
        load_bg(0);  // the title's picture
        draw_bg();
        gp_dialog(s_notice, 0);
    }
    // Cleared even when no window showed it, so a later call does nothing.
    s_notice[0] = '\0';
}

// Returns 0 when the mission may start, else -1 with the dialog text in box, which is left alone
// on success.
int vkr_tables_launch_check(const char *code, char *box, size_t boxlen)
{
    // A fault in the shipped file blocks the launch even when tables from the game folder have
    // taken its place.
    if (s_shipped_fault[0] || !code || !code[0]) {
        fprintf(stderr, "vkr: launch refused: no mission code (%s)\n",
                s_shipped_fault[0] ? s_shipped_fault : "the mission table names no scenario");
        snprintf(box, boxlen, "No mission to launch: the shell has|no scenario name for it. vkrtables.txt|"
                              "beside the program is missing or damaged.#OK");
        return -1;
    }
    // The simulator loads the scene of the code's first four characters.
    char scene[16];
    snprintf(scene, sizeof(scene), "%.4sSCN1", code);
    prj_archive *archive = vkr_sim_archive_open();
    int have = have_bwd(archive, scene);
    // Closed before the result is tested, so both ways out release the archive.
    prj_close(archive);
    if (have) {
        return 0;
    }
    fprintf(stderr, "vkr: launch refused: your game data has no scenario record %s: %s\n", scene, k_remedy);
    snprintf(box, boxlen, "Your game data has no scenario record|%s: the mission cannot start.|"
                          "Copy vkrtables.txt into your game folder|and give the names of your copy.#OK", scene);
    return -1;
}
