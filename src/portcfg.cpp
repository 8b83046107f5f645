// portcfg -- the port's own settings file (vkrport.cfg), game-folder detection and the look helpers.
#include "portcfg.h"

#include "wincompat.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const char *const PORTCFG_VID_NAME[PORTCFG_VID_COUNT] = {"original", "smooth", "scanlines", "crt",
                                                         "crt_curved"};
const char *const PORTCFG_FIT_NAME[PORTCFG_FIT_COUNT] = {"4:3", "fill", "stretch"};
const char *const PORTCFG_VKR_NAME[PORTCFG_LOOK_COUNT] = {"dos", "enhanced", "quorvane"};
const char *const PORTCFG_ED_NAME[2] = {"enhanced", "dos"};
const char *const PORTCFG_TX_NAME[2] = {"original", "quorvane"};

static const char *g_app_cfgdir = "vkrport";
static const char *g_app_cfgfile = "vkrport.cfg";
static const char *g_app_game = "VKR-game";
static const char *g_app_cddata = "VKR";

static char g_file[PORTCFG_PATH];

// A settings line is read up to this many characters; a longer line is read
// in pieces of this length, each taken as a line.
#define LINE_MAX_CHARS 1055
// The largest settings file read (bytes); a larger one is not taken.
#define SETTINGS_MAX_BYTES (4u << 20)
// Names are cut at this length when their letter case is changed.
#define NAME_MAX_CHARS 255
// The limit of the full-path function when a game folder is made absolute.
#define FULLPATH_MAX 260

void portcfg_set_app(const char *cfgdir, const char *cfgfile, const char *game, const char *cddata)
{
    if (cfgdir) {
        g_app_cfgdir = cfgdir;
    }
    if (cfgfile) {
        g_app_cfgfile = cfgfile;
    }
    if (game) {
        g_app_game = game;
    }
    if (cddata) {
        g_app_cddata = cddata;
    }
}

const char *portcfg_cd_data(void)
{
    return g_app_cddata;
}

const char *portcfg_game_folder(void)
{
    return g_app_game;
}

// ---------------------------------------------------------------------------
// Small text helpers.

// Copies src into dst (size bytes with the terminator), cut when too long.
static void copy_cut(char *dst, size_t size, const char *src)
{
    if (size == 0) {
        return;
    }
    size_t n = strlen(src);
    if (n >= size) {
        n = size - 1;
    }
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// "a/b" (or "ab" when sep is null) into out; -1 when it does not fit.
static int join(char *out, size_t size, const char *a, const char *sep, const char *b)
{
    int n = snprintf(out, size, "%s%s%s", a, sep ? sep : "", b);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0) {
            out[0] = '\0';
        }
        return -1;
    }
    return 0;
}

static const char *env_set(const char *name)
{
    const char *v = getenv(name);
    return (v && *v) ? v : nullptr;
}

static char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

static char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ---------------------------------------------------------------------------
// Case-insensitive look-up inside one folder.

enum { FIND_ANY, FIND_DIR, FIND_FILE };

static int kind_ok(const char *path, int kind)
{
    kz7_file_status st;
    if (kz7_stat(path, &st) != 0) {
        return 0;
    }
    return kind == FIND_ANY || (kind == FIND_DIR && st.is_dir) || (kind == FIND_FILE && st.is_file);
}

// The name as given, in upper case, in lower case, and last by a scan of the
// folder for a name equal without regard to ASCII case (case-sensitive file
// systems); the first that exists (of the kind) goes to out.
static int find_kind(const char *dir, const char *name, char *out, size_t outlen, int kind)
{
    if (!dir || !*dir || !name || !*name) {
        return 0;
    }
    char variant[NAME_MAX_CHARS + 1];
    char path[PORTCFG_PATH];
    for (int pass = 0; pass < 3; pass++) {
        size_t i = 0;
        for (; name[i] && i < NAME_MAX_CHARS; i++) {
            variant[i] = pass == 0 ? name[i] : pass == 1 ? ascii_upper(name[i]) : ascii_lower(name[i]);
        }
        variant[i] = '\0';
        if (join(path, sizeof(path), dir, "/", variant) == 0 && kind_ok(path, kind)) {
            return join(out, outlen, path, nullptr, "") == 0;
        }
    }
    kz7_dir *d = kz7_opendir(dir);
    if (!d) {
        return 0;
    }
    int found = 0;
    while (const char *entry = kz7_readdir(d)) {
        if (kz7_stricmp(entry, name) == 0 && join(path, sizeof(path), dir, "/", entry) == 0 && kind_ok(path, kind)) {
            found = join(out, outlen, path, nullptr, "") == 0;
            break;
        }
    }
    kz7_closedir(d);
    return found;
}

static int find_ci(const char *dir, const char *name, char *out, size_t outlen)
{
    return find_kind(dir, name, out, outlen, FIND_ANY);
}

static int find_dir(const char *dir, const char *name, char *out, size_t outlen)
{
    return find_kind(dir, name, out, outlen, FIND_DIR);
}

// KZ7.PRJ in the install folder, else in the disc copy's data folder, else in
// the disc copy itself.
static int find_main_archive(const portcfg_settings *s, char *out, size_t outlen)
{
    if (s->install[0] && find_ci(s->install, "KZ7.PRJ", out, outlen)) {
        return 1;
    }
    if (s->cd[0]) {
        char data[PORTCFG_PATH];
        if (find_dir(s->cd, g_app_cddata, data, sizeof(data)) && find_ci(data, "KZ7.PRJ", out, outlen)) {
            return 1;
        }
        if (find_ci(s->cd, "KZ7.PRJ", out, outlen)) {
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Settings file.

const char *portcfg_file(void)
{
    g_file[0] = '\0';
    // An empty value counts as unset, as it does on Windows.
    if (const char *cfg = env_set("KZ7_CONFIG")) {
        // A path that does not fit is refused, never cut to another path.
        if (strlen(cfg) < sizeof(g_file)) {
            memcpy(g_file, cfg, strlen(cfg) + 1);
        }
        return g_file;
    }
    const char *folder = env_set("APPDATA");
    if (!folder) {
        folder = env_set("USERPROFILE");
    }
    // Then the system's own settings folder (on Linux the XDG one; Windows has
    // none beyond the two above), else the working folder.
    char own[PORTCFG_PATH];
    if (!folder) {
        int r = kz7_config_home(own, sizeof(own));
        if (r < 0) {
            return g_file;
        }
        folder = r > 0 ? own : ".";
    }
    int n = snprintf(g_file, sizeof(g_file), "%s/%s/%s", folder, g_app_cfgdir, g_app_cfgfile);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(g_file)) {
        g_file[0] = '\0';
    }
    return g_file;
}

void portcfg_defaults(portcfg_settings *s)
{
    memset(s, 0, sizeof(*s));
    s->aa = 4;
    s->speed = 0.85f;
    s->look_dos = 1;
}

// A decimal int after optional blanks, as scanf's %d reads it, with the end in
// *end; 0, or -1 when there are no digits or the number does not fit an int.
static int parse_int(const char *p, int *value, const char **end)
{
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f') {
        p++;
    }
    int neg = 0;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    if (*p < '0' || *p > '9') {
        return -1;
    }
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) {
            return -1;
        }
        p++;
    }
    if (neg) {
        v = -v;
    }
    if (v > INT_MAX || v < INT_MIN) {
        return -1;
    }
    *value = static_cast<int>(v);
    if (end) {
        *end = p;
    }
    return 0;
}

// "%dx%d": 0 with both numbers, -1 otherwise (trailing text is ignored).
static int parse_size(const char *v, int *w, int *h)
{
    const char *p = nullptr;
    if (parse_int(v, w, &p) != 0 || *p != 'x') {
        return -1;
    }
    return parse_int(p + 1, h, nullptr);
}

static int name_index(const char *const *names, int count, const char *v)
{
    for (int i = 0; i < count; i++) {
        if (strcmp(names[i], v) == 0) {
            return i;
        }
    }
    return -1;
}

static void apply_key(portcfg_settings *s, const char *key, const char *v)
{
    int a = 0;
    int b = 0;
    if (strcmp(key, "resolution") == 0) {
        if (strcmp(v, "desktop") == 0) {
            s->display = 0;
        } else if (strcmp(v, "window") == 0) {
            s->display = 1;
        } else if (parse_size(v, &a, &b) == 0 && a > 0 && b > 0) {
            s->display = 2;
            s->width = a;
            s->height = b;
        }
    } else if (strcmp(key, "aa") == 0) {
        // A value that is no integer falls under "else" and gives 0; one past the int range counts by its
        // sign (at least 8, or below 2).
        char *end = nullptr;
        long long n = strtoll(v, &end, 10);
        if (end == v) {
            n = 0;
        }
        s->aa = n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 0;
    } else if (strcmp(key, "render") == 0) {
        s->render_w = 0;
        s->render_h = 0;
        if (parse_size(v, &a, &b) == 0 &&
            ((a == 320 && b == 200) || (a == 640 && b == 480) || (a == 1024 && b == 768))) {
            s->render_w = a;
            s->render_h = b;
        }
    } else if (strcmp(key, "speed") == 0) {
        char *end = nullptr;
        errno = 0;
        double d = strtod(v, &end);
        if (end != v && errno == 0 && d >= 0.5 && d <= 1.5) {
            s->speed = static_cast<float>(d);
        }
    } else if (strcmp(key, "renderer") == 0) {
        portcfg_vkr_set_look(s, strcmp(v, "enhanced") == 0 ? 1 : strcmp(v, "quorvane") == 0 ? 2 : 0);
    } else if (strcmp(key, "system_shortcuts") == 0) {
        s->shortcuts_allow = strcmp(v, "allow") == 0;
    } else if (strcmp(key, "hud_layout") == 0) {
        s->hud_original = strcmp(v, "original") == 0;
    } else if (strcmp(key, "dos_shading") == 0 || strcmp(key, "dos_sky") == 0) {
        s->dos_smooth = strcmp(v, "smooth") == 0;
    } else if (strcmp(key, "gpu") == 0) {
        s->gpu = strcmp(v, "d3d12") == 0 ? 1 : strcmp(v, "vulkan") == 0 ? 2 : 0;
    } else if (strcmp(key, "videos") == 0) {
        int i = name_index(PORTCFG_VID_NAME, PORTCFG_VID_COUNT, v);
        if (i >= 0) {
            s->video_filter = i;
        }
    } else if (strcmp(key, "video_fit") == 0) {
        int i = name_index(PORTCFG_FIT_NAME, PORTCFG_FIT_COUNT, v);
        if (i >= 0) {
            s->video_fit = i;
        }
    } else if (strcmp(key, "game") == 0) {
        copy_cut(s->game, sizeof(s->game), v);
    } else if (strcmp(key, "install") == 0) {
        copy_cut(s->install, sizeof(s->install), v);
    } else if (strcmp(key, "cd") == 0) {
        copy_cut(s->cd, sizeof(s->cd), v);
    } else if (strcmp(key, "music") == 0) {
        copy_cut(s->music, sizeof(s->music), v);
    } else if (strcmp(key, "models") == 0) {
        copy_cut(s->models, sizeof(s->models), v);
    } else if (strcmp(key, "quorvane") == 0) {
        copy_cut(s->quorvane, sizeof(s->quorvane), v);
    }
    // "textures" and "edition" are derived, and unknown keys are ignored.
}

// One line of the settings text as it is read: at most LINE_MAX_CHARS characters, with the line feed
// that directly follows them (len counts it). A longer line is read in pieces, each piece a line of its
// own, so the saver works on the same lines that the load sees.
struct cfg_line {
    size_t at;
    size_t len;
};

static std::vector<cfg_line> split_lines(const std::string &text)
{
    std::vector<cfg_line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t n = 0;
        while (pos + n < text.size() && n < LINE_MAX_CHARS && text[pos + n] != '\n') {
            n++;
        }
        if (pos + n < text.size() && text[pos + n] == '\n') {
            n++;
        }
        lines.push_back({pos, n});
        pos += n;
    }
    return lines;
}

// The key and value of a settings line: 1 for a key line, 0 for a comment, a line without "=" or a
// damaged line (one holding a NUL byte: none of it is taken).
static int line_key(const std::string &text, const cfg_line &l, std::string *key, std::string *value)
{
    std::string line = text.substr(l.at, l.len);
    if (line.find('\0') != std::string::npos || line.empty() || line[0] == '#') {
        return 0;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return 0;
    }
    *key = line.substr(0, eq);
    std::string v = line.substr(eq + 1);
    *value = v.substr(0, v.find_first_of("\r\n"));
    return 1;
}

// Applies every line of a settings text to s (defaults are the caller's); textures, when not null, gets
// the value of the last "textures" line, which the settings ignore.
static void parse_text(const std::string &text, portcfg_settings *s, std::string *textures)
{
    std::string key;
    std::string value;
    for (const cfg_line &l : split_lines(text)) {
        if (!line_key(text, l, &key, &value)) {
            continue;
        }
        apply_key(s, key.c_str(), value.c_str());
        if (textures && key == "textures") {
            *textures = value.substr(0, PORTCFG_PATH - 1);
        }
    }
}

// The settings file's whole text: 0, -1 when there is none, -2 when it is there but cannot be read.
static int read_text(const char *path, std::string *text)
{
    text->clear();
    kz7_file_status st;
    if (kz7_stat(path, &st) != 0) {
        return -1;
    }
    uint8_t *data = nullptr;
    size_t size = 0;
    if (kz7_read_file(path, SETTINGS_MAX_BYTES, &data, &size) != 0) {
        return -2;
    }
    text->assign(reinterpret_cast<const char *>(data), size);
    free(data);
    return 0;
}

int portcfg_load(const char *folder, portcfg_settings *s)
{
    (void)folder;
    portcfg_defaults(s);
    const char *path = portcfg_file();
    if (!path[0]) {
        return -1;
    }
    std::string text;
    if (read_text(path, &text) != 0) {
        return -1;
    }
    parse_text(text, s, nullptr);
    return 0;
}

// A path line "key=value" when the value is set. A value holding CR or LF
// would end the line early and could start another key on reading: such a
// path is not written at all (the key then keeps its default when read back).
static std::string path_line(const char *key, const char *value)
{
    if (!value[0] || strpbrk(value, "\r\n")) {
        return std::string();
    }
    return std::string(key) + "=" + value;
}

// One formatted line (without its line feed).
static std::string fmt_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string fmt_line(const char *fmt, ...)
{
    char line[128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    if (n <= 0) {
        return std::string();
    }
    return std::string(line, static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1);
}

// Creates each folder of the chain that leads to the settings file; errors
// (mostly folders that exist) are ignored.
static void make_folders(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (!slash) {
        return;
    }
    size_t len = static_cast<size_t>(slash - path);
    char folder[PORTCFG_PATH];
    if (len == 0 || len >= sizeof(folder)) {
        return;
    }
    memcpy(folder, path, len);
    folder[len] = '\0';
    for (size_t i = 1; i < len; i++) {
        if (folder[i] == '/' || folder[i] == '\\') {
            char keep = folder[i];
            folder[i] = '\0';
            kz7_mkdir(folder);
            folder[i] = keep;
        }
    }
    kz7_mkdir(folder);
}

// One line of the saved file: its key (and the other key that sets the same field), the line the record
// gives (empty: none is written), and whether the record holds what the old file already said.
struct save_item {
    const char *key;
    const char *alias;
    std::string line;
    bool same;
};

static int norm_gpu(int gpu)
{
    return gpu == 0 ? 0 : gpu == 1 ? 1 : 2;
}

static int norm_index(int i, int count)
{
    return i >= 0 && i < count ? i : 0;
}

static float norm_speed(float speed)
{
    return speed > 0.0f ? speed : 0.85f;
}

// The saved lines in their order, each compared with the settings old (read from the old file; its
// ignored "textures" line in old_textures).
static std::vector<save_item> save_items(const portcfg_settings *s, const portcfg_settings *old,
                                         const std::string &old_textures)
{
    std::vector<save_item> items;
    items.push_back({"game", nullptr, path_line("game", s->game), strcmp(s->game, old->game) == 0});
    // Only without a game folder are the other paths written: with one they are taken from it again. A
    // path the file itself holds is kept in both cases (below): a disc image or music folder kept outside
    // the game folder stays remembered.
    struct {
        const char *key;
        const char *now;
        const char *was;
    } paths[] = {
        {"install", s->install, old->install}, {"cd", s->cd, old->cd},
        {"music", s->music, old->music},       {"models", s->models, old->models},
        {"textures", s->textures, old_textures.c_str()}, {"quorvane", s->quorvane, old->quorvane},
    };
    for (const auto &p : paths) {
        std::string line = s->game[0] ? std::string() : path_line(p.key, p.now);
        bool same = strcmp(p.now, p.was) == 0;
        if (strcmp(p.key, "textures") == 0 && line.empty()) {
            // Never read, so the settings cannot have changed it: a line of the file stays.
            same = true;
        }
        items.push_back({p.key, nullptr, line, same});
    }
    std::string res = s->display == 0   ? fmt_line("resolution=desktop")
                      : s->display == 1 ? fmt_line("resolution=window")
                                        : fmt_line("resolution=%dx%d", s->width, s->height);
    bool res_same = s->display == old->display &&
                    (s->display == 0 || s->display == 1 || (s->width == old->width && s->height == old->height));
    items.push_back({"resolution", nullptr, res, res_same});
    items.push_back({"aa", nullptr, fmt_line("aa=%d", s->aa), s->aa == old->aa});
    items.push_back({"render", nullptr,
                     s->render_w == 0 ? fmt_line("render=native") : fmt_line("render=%dx%d", s->render_w, s->render_h),
                     s->render_w == old->render_w && s->render_h == old->render_h});
    items.push_back({"speed", nullptr, fmt_line("speed=%.2f", static_cast<double>(norm_speed(s->speed))),
                     norm_speed(s->speed) == norm_speed(old->speed)});
    items.push_back({"renderer", nullptr,
                     fmt_line("renderer=%s", s->look_dos == 1 ? "dos" : s->look_quorvane == 1 ? "quorvane" : "enhanced"),
                     portcfg_vkr_look(s) == portcfg_vkr_look(old)});
    items.push_back({"system_shortcuts", nullptr,
                     fmt_line("system_shortcuts=%s", s->shortcuts_allow ? "allow" : "block"),
                     !s->shortcuts_allow == !old->shortcuts_allow});
    items.push_back({"hud_layout", nullptr, fmt_line("hud_layout=%s", s->hud_original ? "original" : "wide"),
                     !s->hud_original == !old->hud_original});
    items.push_back({"dos_shading", "dos_sky", fmt_line("dos_shading=%s", s->dos_smooth ? "smooth" : "dithered"),
                     !s->dos_smooth == !old->dos_smooth});
    items.push_back({"gpu", nullptr, s->gpu != 0 ? fmt_line("gpu=%s", s->gpu == 1 ? "d3d12" : "vulkan") : std::string(),
                     norm_gpu(s->gpu) == norm_gpu(old->gpu)});
    int vid = norm_index(s->video_filter, PORTCFG_VID_COUNT);
    int fit = norm_index(s->video_fit, PORTCFG_FIT_COUNT);
    items.push_back({"videos", nullptr, fmt_line("videos=%s", PORTCFG_VID_NAME[vid]),
                     vid == norm_index(old->video_filter, PORTCFG_VID_COUNT)});
    items.push_back({"video_fit", nullptr, fmt_line("video_fit=%s", PORTCFG_FIT_NAME[fit]),
                     fit == norm_index(old->video_fit, PORTCFG_FIT_COUNT)});
    return items;
}

// The text of a file written afresh: the header, then every line of the record in order.
static std::string fresh_text(const std::vector<save_item> &items)
{
    std::string f = "# Cinderfall port settings (see portcfg.h). Paths left out are taken from the game folder.\n";
    for (const save_item &it : items) {
        if (!it.line.empty()) {
            f += it.line + "\n";
        }
    }
    return f;
}

// The old file's text with the record's changes: every line the record does not change stays as it was
// (comments, unknown keys, their order, values written in another form). A key whose value changed gets
// the new line in place of its last line (the one that counts when read), or loses its lines when no
// line is written for it any more; a key the file lacks is added at the end.
static std::string merged_text(const std::string &old, const std::vector<save_item> &items)
{
    // The file's own line ending (that of its first line) for the lines written anew.
    size_t first_lf = old.find('\n');
    const char *eol = first_lf != std::string::npos && first_lf > 0 && old[first_lf - 1] == '\r' ? "\r\n" : "\n";
    std::vector<cfg_line> lines = split_lines(old);
    std::vector<std::string> out(lines.size());
    for (size_t i = 0; i < lines.size(); i++) {
        out[i] = old.substr(lines[i].at, lines[i].len);
    }
    std::string added;
    for (const save_item &it : items) {
        std::vector<size_t> mine;
        std::string key;
        std::string value;
        for (size_t i = 0; i < lines.size(); i++) {
            if (line_key(old, lines[i], &key, &value) && (key == it.key || (it.alias && key == it.alias))) {
                mine.push_back(i);
            }
        }
        if (mine.empty()) {
            if (!it.line.empty()) {
                added += it.line + eol;
            }
        } else if (!it.same) {
            if (it.line.empty()) {
                for (size_t i : mine) {
                    out[i].clear();
                }
            } else {
                // The line keeps its own ending; a piece of a long line or a last line without one gets the
                // file's.
                std::string &last = out[mine.back()];
                size_t n = last.size();
                const char *end = n >= 2 && last.compare(n - 2, 2, "\r\n") == 0 ? "\r\n"
                                  : n >= 1 && last[n - 1] == '\n'                ? "\n"
                                                                                 : eol;
                last = it.line + end;
            }
        }
    }
    std::string text;
    for (const std::string &l : out) {
        text += l;
    }
    if (!added.empty() && !text.empty() && text.back() != '\n') {
        text += eol;
    }
    return text + added;
}

int portcfg_save(const char *folder, const portcfg_settings *s)
{
    (void)folder;
    const char *path = portcfg_file();
    if (!path[0]) {
        return -1;
    }
    make_folders(path);
    std::string old;
    int had = read_text(path, &old);
    if (had == -2) {
        // Its lines could not be kept: the file is left as it is.
        return -1;
    }
    portcfg_settings was;
    portcfg_defaults(&was);
    std::string was_textures;
    parse_text(old, &was, &was_textures);
    std::vector<save_item> items = save_items(s, &was, was_textures);
    std::string f = old.empty() ? fresh_text(items) : merged_text(old, items);
    // Written whole or not at all: a full disk or a stop half-way leaves the old file as it was.
    return kz7_write_file(path, f.data(), f.size()) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Game folder.

int portcfg_is_game_dir(const char *path)
{
    if (!path || !*path || !kz7_is_dir(path)) {
        return 0;
    }
    char found[PORTCFG_PATH];
    if (find_dir(path, "install", found, sizeof(found)) || find_dir(path, "cd", found, sizeof(found))) {
        return 1;
    }
    return find_ci(path, "DATABASE.KZ7", found, sizeof(found)) &&
           find_ci(path, "KZ7.PRJ", found, sizeof(found));
}

// The absolute form of a game folder into out; the path unchanged when the
// full-path function fails. -1 when the result does not fit.
static int absolute_into(const char *path, char *out, size_t outlen)
{
    char full[FULLPATH_MAX];
    const char *use = kz7_fullpath(full, path, sizeof(full)) ? full : path;
    if (join(out, outlen, use, nullptr, "") != 0) {
        return -1;
    }
    // No trailing separator (the program folder has one), so that derived
    // paths read "<game>/install"; a root such as "/" or "C:\" keeps it.
    size_t n = strlen(out);
    while (n > 1 && (out[n - 1] == '/' || out[n - 1] == '\\') && out[n - 2] != ':') {
        out[--n] = '\0';
    }
    return 0;
}

int portcfg_game_in(const char *path, char *out, size_t outlen)
{
    if (!path || !*path) {
        return 0;
    }
    const char *game = nullptr;
    char inner[PORTCFG_PATH];
    if (portcfg_is_game_dir(path)) {
        game = path;
    } else if (join(inner, sizeof(inner), path, "/", g_app_game) == 0 && portcfg_is_game_dir(inner)) {
        game = inner;
    }
    if (!game) {
        return 0;
    }
    return absolute_into(game, out, outlen) == 0;
}

int portcfg_app_folder(const char *path, char *out, size_t outlen)
{
    if (!path) {
        return 0;
    }
    const char *app = strstr(path, ".app/Contents/");
    if (!app) {
        return 0;
    }
    const char *slash = nullptr;
    for (const char *p = path; p < app; p++) {
        if (*p == '/') {
            slash = p;
        }
    }
    if (!slash) {
        copy_cut(out, outlen, ".");
    } else if (slash == path) {
        copy_cut(out, outlen, "/");
    } else {
        size_t n = static_cast<size_t>(slash - path);
        if (n >= outlen) {
            return 0;
        }
        memcpy(out, path, n);
        out[n] = '\0';
    }
    return 1;
}

int portcfg_translocated(const char *path)
{
    return path && strstr(path, "/AppTranslocation/") ? 1 : 0;
}

// Sets the field to the first game folder among the candidates, made absolute.
static void try_candidates(portcfg_settings *s, const char *base, const char *home)
{
    const char *b = base ? base : "";
    char bundle[PORTCFG_PATH];
    int in_bundle = base && portcfg_app_folder(base, bundle, sizeof(bundle));
    char cand[8][PORTCFG_PATH];
    int n = 0;
    int ok[8] = {0};
    ok[n] = join(cand[n], sizeof(cand[n]), ".", nullptr, "") == 0;
    n++;
    ok[n] = join(cand[n], sizeof(cand[n]), b, nullptr, g_app_game) == 0;
    n++;
    ok[n] = join(cand[n], sizeof(cand[n]), b, "../", g_app_game) == 0;
    n++;
    if (in_bundle) {
        ok[n] = join(cand[n], sizeof(cand[n]), bundle, "/", g_app_game) == 0;
        n++;
        ok[n] = join(cand[n], sizeof(cand[n]), bundle, "/../", g_app_game) == 0;
        n++;
    }
    ok[n] = join(cand[n], sizeof(cand[n]), home ? home : ".", "/", g_app_game) == 0;
    n++;
    ok[n] = join(cand[n], sizeof(cand[n]), base ? base : ".", nullptr, "") == 0;
    n++;
    if (in_bundle) {
        ok[n] = join(cand[n], sizeof(cand[n]), bundle, nullptr, "") == 0;
        n++;
    }
    for (int i = 0; i < n; i++) {
        if (ok[i] && portcfg_is_game_dir(cand[i]) && absolute_into(cand[i], s->game, sizeof(s->game)) == 0) {
            return;
        }
    }
    s->game[0] = '\0';
}

int portcfg_resolve(portcfg_settings *s, const char *base, const char *explicit_dir)
{
    const char *home = env_set("HOME");
    if (!home) {
        home = getenv("USERPROFILE");
    }
    if (explicit_dir && portcfg_is_game_dir(explicit_dir)) {
        copy_cut(s->game, sizeof(s->game), explicit_dir);
    }
    if (!s->game[0] && !s->install[0]) {
        try_candidates(s, base, home);
    }
    if (s->game[0]) {
        if (!s->install[0] && !find_dir(s->game, "install", s->install, sizeof(s->install))) {
            copy_cut(s->install, sizeof(s->install), s->game);
        }
        if (!s->cd[0]) {
            find_dir(s->game, "cd", s->cd, sizeof(s->cd));
        }
        if (!s->music[0]) {
            find_dir(s->game, "music", s->music, sizeof(s->music));
        }
        if (!s->quorvane[0]) {
            find_dir(s->game, "quorvane", s->quorvane, sizeof(s->quorvane));
        }
    }
    if (!s->models[0] && s->install[0]) {
        if (!find_main_archive(s, s->models, sizeof(s->models))) {
            s->models[0] = '\0';
        }
    }
    if (!s->textures[0]) {
        copy_cut(s->textures, sizeof(s->textures), s->models);
    }
    return s->install[0] ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Looks, editions and texture sets.

int portcfg_quorvane(const portcfg_settings *s, char *archive, char *sky)
{
    char prj[PORTCFG_PATH];
    if (!s->quorvane[0] || !find_ci(s->quorvane, "KZ7.PRJ", prj, sizeof(prj))) {
        return -1;
    }
    if (archive) {
        copy_cut(archive, PORTCFG_PATH, prj);
    }
    if (sky) {
        if (!find_ci(s->quorvane, "SKYGND.PAR", sky, PORTCFG_PATH)) {
            sky[0] = '\0';
        }
    }
    return 0;
}

int portcfg_edition(const portcfg_settings *s, int edition, char *models, char *textures, char *look,
                    char *sky, char *skyfog)
{
    copy_cut(models, PORTCFG_PATH, s->models);
    copy_cut(textures, PORTCFG_PATH, s->textures);
    copy_cut(look, 16, "dos");
    sky[0] = '\0';
    skyfog[0] = '\0';
    if (edition > 1) {
        return -1;
    }
    char prj[PORTCFG_PATH];
    if (!find_main_archive(s, prj, sizeof(prj))) {
        return -1;
    }
    copy_cut(models, PORTCFG_PATH, prj);
    copy_cut(textures, PORTCFG_PATH, prj);
    if (edition == 0) {
        char qsky[PORTCFG_PATH];
        if (portcfg_quorvane(s, nullptr, qsky) == 0 && qsky[0]) {
            copy_cut(skyfog, PORTCFG_PATH, qsky);
        }
    }
    return 0;
}

int portcfg_texset_ok(const portcfg_settings *s, int edition, int set)
{
    if (set == 0) {
        return 1;
    }
    if (set == 1) {
        return edition != 1 && portcfg_quorvane(s, nullptr, nullptr) == 0;
    }
    return 0;
}

int portcfg_look(const portcfg_settings *s, int edition, int set, char *models, char *textures, char *look,
                 char *sky, char *skyfog)
{
    if (portcfg_edition(s, edition, models, textures, look, sky, skyfog) != 0) {
        return -1;
    }
    if (set == 0) {
        return 0;
    }
    if (set != 1) {
        return -1;
    }
    char qprj[PORTCFG_PATH];
    char qsky[PORTCFG_PATH];
    if (edition == 1 || portcfg_quorvane(s, qprj, qsky) != 0 || !models[0]) {
        return -1;
    }
    copy_cut(sky, PORTCFG_PATH, qsky);
    skyfog[0] = '\0';
    copy_cut(textures, PORTCFG_PATH, qprj);
    copy_cut(look, 16, "quorvane");
    return 0;
}

int portcfg_vkr_look(const portcfg_settings *s)
{
    if (s->look_dos == 1) {
        return 0;
    }
    return s->look_quorvane == 1 ? 2 : 1;
}

void portcfg_vkr_set_look(portcfg_settings *s, int look)
{
    s->look_dos = look == 0 ? 1 : 0;
    s->look_quorvane = look == 2 ? 1 : 0;
}

int portcfg_vkr_look_ok(const portcfg_settings *s, int look)
{
    if (look == 0 || look == 1) {
        return 1;
    }
    if (look == 2) {
        return portcfg_quorvane(s, nullptr, nullptr) == 0;
    }
    return 0;
}

int portcfg_vkr_next(const portcfg_settings *s, int look)
{
    int next = (look >= 0 && look < PORTCFG_LOOK_COUNT) ? (look + 1) % PORTCFG_LOOK_COUNT : 0;
    if (next == 2 && !portcfg_vkr_look_ok(s, 2)) {
        next = 0;
    }
    return next;
}
