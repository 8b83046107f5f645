// vkrshell_brief -- briefing text: the ORDR text of BWD records with its markup, its layout into pages, the drawing of a laid-out line, the pager.
#include "vkrshell_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL3/SDL_keycode.h>

#include "datapath.h"
#include "prj.h"

enum {
    GP_OUT_SPARE = 4096,  // bytes the expanded text may grow beyond its source
    GP_OUT_STOP = 256,    // expansion stops once fewer bytes than this remain
    GP_RANK_ROWS = 12,
    GP_RANK_CAP = 7,      // "\R1" and "\R2" give at most this rank's title
    GP_TAB = 36,          // pixels between tab stops
    GP_TAB_LAST = 612,    // the last regular tab stop; 640 follows it
    GP_CENTRE_MAX = 200,  // blanks put in front of a centred line
    GP_RUN_CHARS = GP_RUN_TEXT - 1,  // characters drawn at a time
};

// Text expansion

// A bounded output buffer: appends stop at its end.
struct gp_out {
    char *buf;
    size_t size, len;
};

static void gp_put(gp_out *o, const char *s, size_t n)
{
    size_t room = o->size - 1 - o->len;
    if (n > room) {
        n = room;
    }
    memcpy(o->buf + o->len, s, n);
    o->len += n;
    o->buf[o->len] = '\0';
}

static void gp_puts(gp_out *o, const char *s)
{
    gp_put(o, s, strlen(s));
}

// The rank title for "\R<digit>".
static const char *gp_rank_title(int digit)
{
    const pilot_record *p = vkr_pilot();
    long long row = digit; // a damaged rank near INT_MAX must not wrap round
    if (p) {
        row = static_cast<long long>(p->rank) + digit;
        if (digit != 0 && row > GP_RANK_CAP) {
            row = GP_RANK_CAP;
        }
    }
    row = row < 0 ? 0 : row >= GP_RANK_ROWS ? GP_RANK_ROWS - 1 : row;
    return vkr_table_text("GP_RANK", static_cast<int>(row), 0);
}

char *gp_expand(const uint8_t *src, size_t len, const char *caller_text)
{
    gp_out o = {static_cast<char *>(malloc(len + GP_OUT_SPARE)), len + GP_OUT_SPARE, 0};
    if (!o.buf) {
        return nullptr;
    }
    o.buf[0] = '\0';
    size_t i = 0;
    while (i < len && o.size - o.len >= GP_OUT_STOP) {
        char c = static_cast<char>(src[i]);
        char e = i + 1 < len ? static_cast<char>(src[i + 1]) : '\0';
        if (c != '\\' || e < 'H' || e > 'r') {
            gp_put(&o, &c, 1);
            i++;
            continue;
        }
        if (e == 'H' || e == 'h') {
            char num[16];
            const pilot_record *p = vkr_pilot();
            snprintf(num, sizeof num, "%d", p ? p->honour : 0);
            gp_puts(&o, num);
            i += 2;
        } else if (e == 'Q' || e == 'q') {
            gp_puts(&o, caller_text ? caller_text : "");
            i += 2;
        } else if (e == 'R' || e == 'r') {
            // The digit is taken only when it is 0, 1 or 2; any other character stays in the text.
            char d = i + 2 < len ? static_cast<char>(src[i + 2]) : '\0';
            i += 2;
            if (d >= '0' && d <= '2') {
                gp_puts(&o, gp_rank_title(d - '0'));
                i++;
            }
        } else {
            gp_put(&o, &c, 1);
            i++;
        }
    }
    return o.buf;
}

char *vkr_bwd_text(const char *record, const char *caller_text)
{
    if (!record || !record[0]) {
        return nullptr;
    }
    char name[16];
    size_t n = strnlen(record, sizeof name - 1);
    for (size_t i = 0; i < n; i++) {
        char c = record[i];
        name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    name[n] = '\0';
    char path[DP_PATH_MAX];
    vkr_prj_path(path, sizeof path);
    prj_archive *archive = prj_open(path, nullptr, 0);
    if (!archive) {
        return nullptr;
    }
    prj_record rec;
    int rc = prj_read_named(archive, "BWD", name, &rec);
    prj_close(archive);
    if (rc != PRJ_OK) {
        prj_record_free(&rec);
        return nullptr;
    }
    size_t text_len = 0;
    const uint8_t *text = chunk_find(rec.data, static_cast<size_t>(rec.size), "ORDR", &text_len);
    char *out = text && text_len > 0 ? gp_expand(text, text_len - 1, caller_text) : nullptr;
    prj_record_free(&rec);
    return out;
}

char *vkr_bwd_text_said(const char *record, const char *caller_text, const char *what)
{
    char *text = vkr_bwd_text(record, caller_text);
    if (!text) {
        fprintf(stderr, "vkr: the %s text %s is missing or damaged in KZ7.PRJ; its page stays empty\n", what,
                record ? record : "");
        // Told in the window too (not the hidden credits' pages). Headless runs, whose scripts count
        // frames, have the line only: a screen without its text goes on at once, as it always did.
        if (!g_headless && strcmp(what, "credits") != 0) {
            char message[160];
            snprintf(message, sizeof(message), "Error: the %s text|%.15s is missing|or damaged in KZ7.PRJ.#Ok",
                     what, record ? record : "");
            vkr_notice(message);
        }
    }
    return text;
}

std::string gp_markup(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        char e = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\n') {
            out += "\\N";
        } else if (c == '\t') {
            out += "\\T";
        } else if (c == '\\' && (e == 'c' || e == 'g' || e == 'b')) {
            out += '\\';
            out += static_cast<char>(e - 'a' + 'A');
            i++;
        } else {
            out += c;
        }
    }
    return out;
}

// Layout

// The line being built and where it goes.
struct gp_cursor {
    gp_page_set *set;
    int page, x, top, width, height;
    int line_h;
    int y;                        // of the line being built
    char line[GP_LINE_CHARS];
    size_t len;
    int w;                        // its width in pixels
    int centre;                   // centre the line when "\N" ends it
    int tabs;                     // tabs waiting for the next word
};

static shell_font *gp_font(const gp_page_set *set)
{
    return vkr_font_row(set->font);
}

static void gp_store(gp_cursor *c)
{
    gp_page_set *set = c->set;
    if (c->len > 0 && c->y <= c->top + c->height && set->lines < GP_LINES) {
        gp_line *l = &set->line[set->lines++];
        l->page = c->page;
        l->x = c->x;
        l->y = c->y;
        memcpy(l->text, c->line, c->len + 1);
    }
    c->len = 0;
    c->line[0] = '\0';
    c->w = 0;
    c->centre = 0;
}

// Ends the line and moves down; 0 when the next line does not fit the page.
static int gp_newline(gp_cursor *c)
{
    gp_store(c);
    c->y += c->line_h;
    return c->y <= c->top + c->height;
}

static int gp_room(const gp_cursor *c, size_t n)
{
    return c->len + n < GP_LINE_CHARS;
}

static void gp_append(gp_cursor *c, const char *s, size_t n)
{
    memcpy(c->line + c->len, s, n);
    c->len += n;
    c->line[c->len] = '\0';
}

// The tab prefix of the next word ("\t" per pending tab) into out; its length.
static size_t gp_tab_prefix(gp_cursor *c, char *out)
{
    size_t n = 0;
    for (int i = 0; i < c->tabs; i++) {
        out[n++] = '\\';
        out[n++] = 't';
    }
    out[n] = '\0';
    c->tabs = 0;
    return n;
}

static int gp_page_full(const gp_cursor *c)
{
    return c->y > c->top + c->height;
}

// Places a word of n characters (after the pending tabs); returns how many of its characters went onto
// the page, 0 when the page is full and the word starts the next one. A word wider than a whole line is
// broken: the part that fits fills the line, and the caller goes on with the rest.
static size_t gp_place_word(gp_cursor *c, const char *word, size_t n)
{
    shell_font *font = gp_font(c->set);
    char text[2 * GP_TABS + GP_WORD_CHARS + 1];
    size_t pre = gp_tab_prefix(c, text);
    memcpy(text + pre, word, n);
    text[pre + n] = '\0';
    int fit_w = text_width(font, text);
    int own_w = text_width(font, text + pre);
    int empty = c->len == 0 && c->w == 0;
    if (empty && gp_page_full(c)) {
        return 0;
    }
    if (c->w + fit_w <= c->width && gp_room(c, pre + n)) {
        gp_append(c, text, pre + n);
        c->w += own_w;
        return n;
    }
    if (!empty) {
        gp_newline(c);
        if (gp_page_full(c)) {
            return 0;
        }
        if (fit_w <= c->width && gp_room(c, pre + n)) {
            gp_append(c, text, pre + n);
            c->w = own_w;
            return n;
        }
    }
    size_t k = 1;
    while (k < n && gp_room(c, pre + k + 1)) {
        char keep = text[pre + k + 1];
        text[pre + k + 1] = '\0';
        int w = text_width(font, text);
        text[pre + k + 1] = keep;
        if (w > c->width) {
            break;
        }
        k++;
    }
    gp_append(c, text, pre + k);
    c->w = text_width(font, c->line + pre);
    return k;
}

// "\B" and "\G" with their value: a move of the pen, kept in the line as "\b%03d" or "\g%03d". 0 when the
// page is full.
static int gp_place_move(gp_cursor *c, char kind, int value)
{
    if (c->len == 0 && c->w == 0 && gp_page_full(c)) {
        return 0;
    }
    char word[16];
    snprintf(word, sizeof word, "\\%c%03d", kind, value);
    if (gp_room(c, strlen(word))) {
        gp_append(c, word, strlen(word));
    }
    // Either move's value comes off the line width for the fit test; the width never goes below 0.
    c->w = c->w > value ? c->w - value : 0;
    return 1;
}

// Blanks in front of the line so that it stands in the middle of the width.
static void gp_centre(gp_cursor *c)
{
    shell_font *font = gp_font(c->set);
    int blank = text_width(font, " ");
    int n = blank > 0 ? (c->width - c->w) / 2 / blank : 1;
    n = n < 1 ? 1 : n > GP_CENTRE_MAX ? GP_CENTRE_MAX : n;
    if (static_cast<size_t>(n) > GP_LINE_CHARS - 1 - c->len) {
        n = static_cast<int>(GP_LINE_CHARS - 1 - c->len);
    }
    memmove(c->line + n, c->line, c->len + 1);
    memset(c->line, ' ', static_cast<size_t>(n));
    c->len += static_cast<size_t>(n);
}

// The next tab stop above a line width.
static int gp_next_tab(int w)
{
    if (w < GP_TAB_LAST) {
        return (w / GP_TAB + 1) * GP_TAB;
    }
    return w < VKR_W ? VKR_W : w;
}

// Up to max digits at *p; their value, with *p moved past them.
static int gp_digits(const char **p, int max)
{
    int v = 0;
    for (int i = 0; i < max && **p >= '0' && **p <= '9'; i++) {
        v = v * 10 + (**p - '0');
        (*p)++;
    }
    return v;
}

// The word at p: characters up to a blank or a backslash (a backslash at p itself belongs to the word),
// then its blanks, at most GP_WORD_CHARS - 1 of them, reduced to 7 bits. Its length in source characters.
static size_t gp_read_word(const char *p, char *word)
{
    size_t n = 0;
    while (p[n] && n < GP_WORD_CHARS - 1 && p[n] != ' ' && (p[n] != '\\' || n == 0)) {
        n++;
    }
    while (p[n] == ' ' && n < GP_WORD_CHARS - 1) {
        n++;
    }
    for (size_t i = 0; i < n; i++) {
        char c = static_cast<char>(p[i] & 0x7F);
        word[i] = c ? c : '?';
    }
    word[n] = '\0';
    return n;
}

const char *gp_layout_page(gp_page_set *set, int page, const char *text, int x, int top, int width, int height)
{
    if (!set || !text) {
        return nullptr;
    }
    if (set->pages < page + 1) {
        set->pages = page + 1;
    }
    gp_cursor c = {};
    c.set = set;
    c.page = page;
    c.x = x;
    c.top = top;
    c.width = width;
    c.height = height;
    c.line_h = gtext_h(set->font) + 2;
    c.y = top;
    const char *p = text;
    while (*p) {
        char e = p[0] == '\\' ? p[1] : '\0';
        const char *at = p;
        if (e == 'N') {
            if (c.centre) {
                gp_centre(&c);
            }
            gp_newline(&c);
            p += 2;
        } else if (e == 'C') {
            c.centre = 1;
            p += 2;
        } else if (e == 'S') {
            // The words before the page break stay on this page.
            gp_store(&c);
            p += 2;
            return *p ? p : nullptr;
        } else if (e == 'T') {
            c.tabs += c.tabs < GP_TABS;
            c.w = gp_next_tab(c.w);
            p += 2;
        } else if (e == 'A') {
            p += 2;
            gp_digits(&p, 2);
        } else if (e == 'B' || e == 'G') {
            p += 2;
            if (!gp_place_move(&c, e == 'B' ? 'b' : 'g', gp_digits(&p, 3))) {
                return at;
            }
        } else {
            char word[GP_WORD_CHARS];
            size_t n = gp_read_word(p, word);
            size_t placed = gp_place_word(&c, word, n);
            if (placed == 0) {
                return at;
            }
            p += placed;
        }
    }
    gp_store(&c);
    return nullptr;
}

int gp_layout(gp_page_set *set, int font, const char *text, int x, int top, int width, int height, int max_pages)
{
    memset(set, 0, sizeof *set);
    set->font = font;
    const char *rest = text;
    for (int page = 0; rest && page < max_pages; page++) {
        rest = gp_layout_page(set, page, rest, x, top, width, height);
    }
    return set->pages;
}

// Drawing a line

int gp_line_runs(int font, int x, const char *text, gp_run *runs, int max)
{
    shell_font *f = vkr_font_row(font);
    if (text[0] == '~') {
        text++;
        x -= text_width(f, text) / 2;
    }
    int start = x;
    int n = 0;
    const char *p = text;
    while (*p) {
        if (*p == '\\' && p[1]) {
            char e = p[1];
            if (e == 't' || e == 'T') {
                x = start + gp_next_tab(x - start);
                p += 2;
                continue;
            }
            if (e == 'g' || e == 'G' || e == 'b' || e == 'B') {
                // Exactly three characters of value, fewer where the line ends.
                p += 2;
                char digits[4] = {0, 0, 0, 0};
                for (int i = 0; i < 3 && *p; i++) {
                    digits[i] = *p++;
                }
                int v = atoi(digits);
                x = e == 'g' || e == 'G' ? start + v : x - v;
                continue;
            }
            if (e == 'a' || e == 'A') {
                p += 2;
                continue;
            }
            p++;  // the backslash is dropped, the character after it drawn
        }
        // A run of ordinary characters up to the next backslash that starts an escape.
        gp_run r;
        size_t k = 0;
        r.text[k++] = *p++;
        while (*p && k < GP_RUN_CHARS && !(*p == '\\' && p[1])) {
            r.text[k++] = *p++;
        }
        r.text[k] = '\0';
        r.x = x;
        x += text_width(f, r.text);
        if (n < max) {
            runs[n] = r;
        }
        n++;
    }
    return n;
}

void gp_draw_line(int font, int x, int y, const char *text)
{
    gp_run runs[GP_LINE_CHARS];
    int n = gp_line_runs(font, x, text, runs, GP_LINE_CHARS);
    for (int i = 0; i < n && i < GP_LINE_CHARS; i++) {
        draw_text(vkr_font_row(font), runs[i].x, y, runs[i].text, -1);
    }
}

void gp_draw_page(const gp_page_set *set, int page)
{
    for (int i = 0; i < set->lines; i++) {
        const gp_line *l = &set->line[i];
        if (l->page == page) {
            gp_draw_line(set->font, l->x, l->y, l->text);
        }
    }
}

// The pager

const vkr_hot VKR_PAGER_HOT[GP_PAGER_BUTTONS] = {
    {278, 437, 361, 465, 0, 0, nullptr},  // close
    {116, 437, 204, 465, 0, 0, nullptr},  // previous page
    {436, 437, 524, 465, 0, 0, nullptr},  // next page
    {510, 550, 609, 574, 0, 0, nullptr},  // first page, off the screen: Home's row
};

int gp_pager_enabled(const gp_pager *pg, int button)
{
    switch (button) {
    case GP_PAGER_PREV:
        return pg->page > pg->first;
    case GP_PAGER_NEXT:
        return pg->page + 1 < pg->pages;
    case GP_PAGER_CLOSE:
    case GP_PAGER_FIRST:
        return 1;
    default:
        return 0;
    }
}

int gp_pager_press(gp_pager *pg, int button)
{
    if (!gp_pager_enabled(pg, button)) {
        return GP_PAGER_GO_ON;
    }
    switch (button) {
    case GP_PAGER_CLOSE:
        return GP_PAGER_CLOSED;
    case GP_PAGER_PREV:
        pg->page--;
        break;
    case GP_PAGER_NEXT:
        pg->page++;
        break;
    default:
        if (pg->page == pg->first) {
            return GP_PAGER_HOME;
        }
        pg->page = pg->first;
        break;
    }
    return GP_PAGER_GO_ON;
}

int gp_pager_button(const shell_input *in, const vkr_hot *hot)
{
    switch (in->key) {
    case SDLK_PAGEDOWN:
        return GP_PAGER_NEXT;
    case SDLK_PAGEUP:
        return GP_PAGER_PREV;
    case SDLK_HOME:
        return GP_PAGER_FIRST;
    default:
        break;
    }
    if (!in->left_click && in->key != SDLK_RETURN && in->key != SDLK_KP_ENTER) {
        return -1;
    }
    for (int b = 0; b < GP_PAGER_BUTTONS; b++) {
        if (vkr_hot_in(&hot[b], in->x, in->y)) {
            return b;
        }
    }
    return -1;
}

// The buttons' clips: slot of the normal look, slot of the highlighted look, name stem, place.
static const struct {
    int button, slot, lit_slot;
    const char *name, *lit_name;
    int x, y;
} GP_PAGER_CLIPS[] = {
    {GP_PAGER_PREV, 31, 30, "wkqam001", "wkqamg01", 116, 437},
    {GP_PAGER_CLOSE, 29, 28, "wkqam002", "wkqamg02", 278, 437},
    {GP_PAGER_NEXT, 27, 26, "wkqam003", "wkqamg03", 436, 437},
};

// Each button in its normal look, highlighted under the mouse, hidden while it cannot be used.
static void gp_pager_looks(const gp_pager *pg, const vkr_hot *hot)
{
    for (const auto &c : GP_PAGER_CLIPS) {
        int on = gp_pager_enabled(pg, c.button);
        int lit = on && vkr_hot_in(&hot[c.button], g_in.x, g_in.y);
        gs_flag(c.slot, !(on && !lit), GS_HIDDEN);
        gs_flag(c.lit_slot, !lit, GS_HIDDEN);
    }
}

int vkr_pager_from(int background, const gp_page_set *set, int first_page, const vkr_hot *hot)
{
    // The buttons keep their last frame (flag word 68); their looks are set before the first frame is drawn.
    enum { CLIP_FLAGS = 68, FIRST_SLOT = 26, LAST_SLOT = 31 };
    hot = hot ? hot : VKR_PAGER_HOT;
    gp_pager pg = {first_page, first_page, set->pages};
    for (const auto &c : GP_PAGER_CLIPS) {
        gs_load(c.slot, c.name, c.x, c.y, CLIP_FLAGS, 0);
        gs_load(c.lit_slot, c.lit_name, c.x, c.y, CLIP_FLAGS, 0);
    }
    int result = GP_PAGER_GO_ON;
    while (result == GP_PAGER_GO_ON) {
        if (g_quit_all) {
            result = GP_PAGER_QUIT_ALL;
            break;
        }
        gp_pager_looks(&pg, hot);
        load_bg(background - 1);
        draw_bg();
        gs_update();
        gp_draw_page(set, pg.page);
        if (g_headless) {
            vkr_draw_cursor(g_in.x, g_in.y);
        }
        shell_input *in = vkr_screen_frame(&result);
        if (!in) {
            break;
        }
        int button = gp_pager_button(in, hot);
        if (button >= 0) {
            result = gp_pager_press(&pg, button);
        }
    }
    for (int s = FIRST_SLOT; s <= LAST_SLOT; s++) {
        gs_close(s);
    }
    return result;
}
