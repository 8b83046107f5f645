// ttext -- menu text in the shell's one outline font: the font search, widths and coverage bitmaps.
#include "ttext.h"

#include <stb_truetype.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wincompat.h"

// The loaded font: the whole file (stb_truetype reads from it as long as the font is in use), its font
// information, and the glyph of each byte value, looked up once through the font's Unicode map.
static uint8_t *g_ttf;
static stbtt_fontinfo g_font;
static int g_glyph[256];
static int g_ok;
static char g_error[1400];

enum { TTEXT_PATH_MAX = 1024 }; // bytes of a candidate's path, terminator included

static void set_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(g_error, sizeof g_error, format, ap);
    va_end(ap);
}

const char *ttext_error(void)
{
    return g_error;
}

// ---------------------------------------------------------------------------
// Font checks: everything stb_truetype will read for these calls must lie inside the file.

static unsigned be16(const uint8_t *p)
{
    return static_cast<unsigned>(p[0] << 8 | p[1]);
}

static uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads of a font file by offset: a read outside the file makes the reader bad for good and gives 0.
struct font_reader {
    const uint8_t *p;
    uint64_t n;
    int bad;

    int has(uint64_t off, uint64_t len) const { return off <= n && len <= n - off; }
    void need(uint64_t off, uint64_t len)
    {
        if (!has(off, len)) {
            bad = 1;
        }
    }
    unsigned u8(uint64_t off)
    {
        need(off, 1);
        return bad ? 0 : p[off];
    }
    unsigned u16(uint64_t off)
    {
        need(off, 2);
        return bad ? 0 : be16(p + off);
    }
    int s16(uint64_t off) { return static_cast<int16_t>(u16(off)); }
    uint32_t u32(uint64_t off)
    {
        need(off, 4);
        return bad ? 0 : be32(p + off);
    }
};

struct font_table {
    uint32_t off; // 0 when absent, as stb_truetype takes it
    uint32_t len;
};

// The first table of that tag, as stb_truetype finds tables (the directory has been checked).
static font_table find_table(const uint8_t *p, uint32_t start, const char *tag)
{
    unsigned count = be16(p + start + 4);
    for (unsigned i = 0; i < count; i++) {
        const uint8_t *e = p + start + 12 + 16 * i;
        if (memcmp(e, tag, 4) == 0) {
            return {be32(e + 8), be32(e + 12)};
        }
    }
    return {0, 0};
}

// What the checks learn of one glyph's outline, as stb_truetype will build it.
struct glyph_check {
    uint8_t state;   // 0 not seen, 1 being checked (a composite reached it again), 2 checked
    uint8_t height;  // composite levels below it (0 for a simple glyph)
    int vertices;    // outline vertices stb_truetype makes for it
    float reach;     // largest magnitude of any vertex value, 0 included
    float x0, y0, x1, y1; // extent of its outline points, when vertices > 0
};

struct font_check {
    font_reader r;
    const char *name;
    const stbtt_fontinfo *font;
    font_table cff;       // the CFF table of a font with CFF outlines, else {0, 0}
    glyph_check *glyphs;  // numGlyphs entries
    uint8_t *flags;       // scratch for one simple glyph's points
    int16_t *xs, *ys;
};

static int refuse(const font_check &c, const char *format, ...)
{
    char reason[400];
    va_list ap;
    va_start(ap, format);
    vsnprintf(reason, sizeof reason, format, ap);
    va_end(ap);
    set_error("%s: %s", c.name, reason);
    return -1;
}

// The start of the first font in the file (a collection's first font), as stb_truetype finds it; -1 when
// the file is neither a font nor a collection.
static int64_t font_start(font_reader &r)
{
    if (!r.has(0, 4)) {
        return -1;
    }
    const uint8_t *p = r.p;
    if ((p[0] == '1' && p[1] == 0 && p[2] == 0 && p[3] == 0) || memcmp(p, "typ1", 4) == 0 ||
        memcmp(p, "OTTO", 4) == 0 || (p[0] == 0 && p[1] == 1 && p[2] == 0 && p[3] == 0) ||
        memcmp(p, "true", 4) == 0) {
        return 0;
    }
    if (memcmp(p, "ttcf", 4) == 0 && r.has(0, 16)) {
        uint32_t version = be32(p + 4);
        if ((version == 0x00010000 || version == 0x00020000) && static_cast<int32_t>(be32(p + 8)) >= 1) {
            return be32(p + 12);
        }
    }
    return -1;
}

// The glyph that stb_truetype's look-up gives for a character, following the same reads through the map
// (formats 0, 4, 6, 12 and 13; the others map nothing) so that none of them can leave the file.
static void cmap_reads(font_reader &r, uint32_t map, uint32_t code)
{
    unsigned format = r.u16(map);
    if (r.bad) {
        return;
    }
    if (format == 0) {
        int bytes = static_cast<int>(r.u16(map + 2));
        if (static_cast<int>(code) < bytes - 6) {
            r.u8(map + 6 + code);
        }
    } else if (format == 6) {
        uint32_t first = r.u16(map + 6);
        uint32_t count = r.u16(map + 8);
        if (code >= first && code < first + count) {
            r.u16(map + 10 + (code - first) * 2);
        }
    } else if (format == 4) {
        uint16_t segcount = static_cast<uint16_t>(r.u16(map + 6) >> 1);
        uint16_t search_range = static_cast<uint16_t>(r.u16(map + 8) >> 1);
        uint16_t entry_selector = static_cast<uint16_t>(r.u16(map + 10));
        uint16_t range_shift = static_cast<uint16_t>(r.u16(map + 12) >> 1);
        uint64_t end_count = map + 14;
        uint64_t search = end_count;
        if (code >= r.u16(search + range_shift * 2u)) {
            search += range_shift * 2u;
        }
        search -= 2;
        while (entry_selector && !r.bad) {
            search_range >>= 1;
            if (code > r.u16(search + search_range * 2u)) {
                search += search_range * 2u;
            }
            --entry_selector;
        }
        search += 2;
        uint16_t item = static_cast<uint16_t>((search - end_count) >> 1);
        unsigned start = r.u16(map + 14 + segcount * 2u + 2 + 2u * item);
        unsigned last = r.u16(end_count + 2u * item);
        if (code < start || code > last) {
            return;
        }
        unsigned offset = r.u16(map + 14 + segcount * 6u + 2 + 2u * item);
        if (offset == 0) {
            r.u16(map + 14 + segcount * 4u + 2 + 2u * item);
        } else {
            r.u16(offset + (code - start) * 2u + map + 14 + segcount * 6u + 2 + 2u * item);
        }
    } else if (format == 12 || format == 13) {
        uint32_t groups = r.u32(map + 12);
        int64_t low = 0;
        int64_t high = static_cast<int32_t>(groups);
        while (low < high && !r.bad) {
            int64_t mid = low + ((high - low) >> 1);
            uint64_t at = map + 16 + static_cast<uint64_t>(mid) * 12;
            uint32_t start_char = r.u32(at);
            uint32_t end_char = r.u32(at + 4);
            if (code < start_char) {
                high = mid;
            } else if (code > end_char) {
                low = mid + 1;
            } else {
                r.u32(at + 8);
                return;
            }
        }
    }
}

static int check_glyph(font_check &c, int g, int depth);

// A simple glyph: its point flags and coordinates read as stb_truetype reads them, and its contours
// walked as stb_truetype walks them (a contour that starts off the curve at the very last point would
// make it read past its own buffer).
static int check_simple_glyph(font_check &c, int g, uint64_t at, int contours, glyph_check *out)
{
    font_reader &r = c.r;
    uint64_t end_points = at + 10;
    r.need(end_points, 2 * static_cast<uint64_t>(contours) + 2);
    if (r.bad) {
        return refuse(c, "damaged font: the outline of glyph %d runs past the end of the file", g);
    }
    unsigned instructions = be16(r.p + end_points + 2 * contours);
    uint64_t pos = end_points + 2 * static_cast<uint64_t>(contours) + 2 + instructions;
    int n = 1 + static_cast<int>(be16(r.p + end_points + 2 * contours - 2));
    int bound = n + 2 * contours;
    if (bound > TTEXT_MAX_VERTICES) {
        return refuse(c, "damaged font: glyph %d has %d points in %d contours, more than %d vertices", g, n,
                      contours, TTEXT_MAX_VERTICES);
    }
    unsigned flag = 0;
    unsigned repeat = 0;
    for (int i = 0; i < n; i++) {
        if (repeat == 0) {
            flag = r.u8(pos++);
            if (flag & 8) {
                repeat = r.u8(pos++);
            }
        } else {
            --repeat;
        }
        c.flags[i] = static_cast<uint8_t>(flag);
    }
    for (int axis = 0; axis < 2; axis++) {
        unsigned short_bit = axis == 0 ? 2 : 4;
        unsigned same_bit = axis == 0 ? 16 : 32;
        int16_t *dst = axis == 0 ? c.xs : c.ys;
        int32_t v = 0;
        for (int i = 0; i < n; i++) {
            unsigned f = c.flags[i];
            if (f & short_bit) {
                int d = static_cast<int>(r.u8(pos++));
                v += (f & same_bit) ? d : -d;
            } else if (!(f & same_bit)) {
                v += static_cast<int16_t>(r.u16(pos));
                pos += 2;
            }
            dst[i] = static_cast<int16_t>(v);
        }
    }
    if (r.bad) {
        return refuse(c, "damaged font: the points of glyph %d run past the end of the file", g);
    }
    int next_move = 0;
    int contour = 0;
    for (int i = 0; i < n; i++) {
        if (next_move != i) {
            continue;
        }
        if (!(c.flags[i] & 1)) {
            if (i + 1 >= n) {
                return refuse(c, "damaged font: a contour of glyph %d starts off the curve at its last point", g);
            }
            if (c.flags[i + 1] & 1) {
                ++i;
            }
        }
        if (contour >= contours) {
            return refuse(c, "damaged font: the contours of glyph %d do not match its points", g);
        }
        next_move = 1 + static_cast<int>(be16(r.p + end_points + 2 * contour));
        ++contour;
    }
    float x0 = c.xs[0], x1 = c.xs[0], y0 = c.ys[0], y1 = c.ys[0];
    for (int i = 1; i < n; i++) {
        x0 = fminf(x0, c.xs[i]);
        x1 = fmaxf(x1, c.xs[i]);
        y0 = fminf(y0, c.ys[i]);
        y1 = fmaxf(y1, c.ys[i]);
    }
    out->vertices = bound;
    out->reach = fmaxf(fmaxf(fabsf(x0), fabsf(x1)), fmaxf(fabsf(y0), fabsf(y1)));
    out->x0 = x0;
    out->y0 = y0;
    out->x1 = x1;
    out->y1 = y1;
    return 0;
}

// A composite glyph: its component records read as stb_truetype reads them; each component is checked in
// turn, its vertices counted, and its placement kept inside the 16-bit vertex coordinates.
static int check_composite_glyph(font_check &c, int g, uint64_t at, int depth, glyph_check *out)
{
    font_reader &r = c.r;
    uint64_t comp = at + 10;
    int total = 0;
    int height = 0;
    float reach = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int have_extent = 0;
    for (int more = 1; more;) {
        unsigned flags = r.u16(comp);
        unsigned gidx = r.u16(comp + 2);
        comp += 4;
        float mtx[6] = {1, 0, 0, 1, 0, 0};
        if (flags & 2) {
            if (flags & 1) {
                mtx[4] = static_cast<float>(r.s16(comp));
                mtx[5] = static_cast<float>(r.s16(comp + 2));
                comp += 4;
            } else {
                mtx[4] = static_cast<float>(static_cast<int8_t>(r.u8(comp)));
                mtx[5] = static_cast<float>(static_cast<int8_t>(r.u8(comp + 1)));
                comp += 2;
            }
        }
        if (flags & (1 << 3)) {
            mtx[0] = mtx[3] = static_cast<float>(r.s16(comp)) / 16384.0f;
            mtx[1] = mtx[2] = 0;
            comp += 2;
        } else if (flags & (1 << 6)) {
            mtx[0] = static_cast<float>(r.s16(comp)) / 16384.0f;
            mtx[1] = mtx[2] = 0;
            mtx[3] = static_cast<float>(r.s16(comp + 2)) / 16384.0f;
            comp += 4;
        } else if (flags & (1 << 7)) {
            for (int k = 0; k < 4; k++) {
                mtx[k] = static_cast<float>(r.s16(comp + 2 * k)) / 16384.0f;
            }
            comp += 8;
        }
        if (r.bad) {
            return refuse(c, "damaged font: the components of glyph %d run past the end of the file", g);
        }
        more = flags & (1 << 5);
        // A component outside the glyph range gives no outline, as stb_truetype takes it.
        if (gidx >= static_cast<unsigned>(c.font->numGlyphs)) {
            continue;
        }
        if (check_glyph(c, static_cast<int>(gidx), depth + 1) != 0) {
            return -1;
        }
        const glyph_check &part = c.glyphs[gidx];
        if (part.height + 1 > height) {
            height = part.height + 1;
        }
        if (part.vertices == 0) {
            continue;
        }
        total += part.vertices;
        if (total > TTEXT_MAX_VERTICES) {
            return refuse(c, "damaged font: glyph %d has more than %d outline vertices", g, TTEXT_MAX_VERTICES);
        }
        // Every vertex value v of the part becomes m (a v_x + c v_y + e) as a 16-bit value: keep the
        // largest possible result well inside that range.
        float m = sqrtf(mtx[0] * mtx[0] + mtx[1] * mtx[1]);
        float n = sqrtf(mtx[2] * mtx[2] + mtx[3] * mtx[3]);
        float R = part.reach;
        float bx = m * (fabsf(mtx[0]) * R + fabsf(mtx[2]) * R + fabsf(mtx[4]));
        float by = n * (fabsf(mtx[1]) * R + fabsf(mtx[3]) * R + fabsf(mtx[5]));
        if (!(bx < 32000.0f && by < 32000.0f)) {
            return refuse(c, "damaged font: a component of glyph %d is placed outside the font's coordinates", g);
        }
        reach = fmaxf(reach, fmaxf(bx, by));
        // The outline extent: the part's extent through the same affine map, corner by corner.
        const float xs[2] = {part.x0, part.x1};
        const float ys[2] = {part.y0, part.y1};
        for (float px : xs) {
            for (float py : ys) {
                float tx = m * (mtx[0] * px + mtx[2] * py + mtx[4]);
                float ty = n * (mtx[1] * px + mtx[3] * py + mtx[5]);
                if (!have_extent) {
                    x0 = x1 = tx;
                    y0 = y1 = ty;
                    have_extent = 1;
                }
                x0 = fminf(x0, tx);
                x1 = fmaxf(x1, tx);
                y0 = fminf(y0, ty);
                y1 = fmaxf(y1, ty);
            }
        }
    }
    out->height = static_cast<uint8_t>(height);
    out->vertices = total;
    out->reach = reach;
    out->x0 = x0;
    out->y0 = y0;
    out->x1 = x1;
    out->y1 = y1;
    return 0;
}

// Checks one glyph (and the glyphs it is made of) once.
static int check_glyph(font_check &c, int g, int depth)
{
    glyph_check *gc = &c.glyphs[g];
    if (gc->state == 2) {
        if (depth + gc->height > TTEXT_MAX_NESTING) {
            return refuse(c, "damaged font: composite glyphs nested deeper than %d", TTEXT_MAX_NESTING);
        }
        return 0;
    }
    if (gc->state == 1) {
        return refuse(c, "damaged font: composite glyph %d contains itself", g);
    }
    if (depth > TTEXT_MAX_NESTING) {
        return refuse(c, "damaged font: composite glyphs nested deeper than %d", TTEXT_MAX_NESTING);
    }
    gc->state = 1;
    const stbtt_fontinfo *font = c.font;
    font_reader &r = c.r;
    uint64_t loca = static_cast<uint32_t>(font->loca);
    uint64_t a, b;
    if (font->indexToLocFormat == 0) {
        a = be16(r.p + loca + 2 * static_cast<uint64_t>(g)) * 2u;
        b = be16(r.p + loca + 2 * static_cast<uint64_t>(g) + 2) * 2u;
    } else {
        a = be32(r.p + loca + 4 * static_cast<uint64_t>(g));
        b = be32(r.p + loca + 4 * static_cast<uint64_t>(g) + 4);
    }
    uint64_t start = static_cast<uint32_t>(font->glyf) + a;
    uint64_t end = static_cast<uint32_t>(font->glyf) + b;
    glyph_check result = {};
    if (start != end) {
        if (end > r.n || !r.has(start, 10)) {
            return refuse(c, "damaged font: glyph %d lies outside the file", g);
        }
        int contours = static_cast<int16_t>(be16(r.p + start));
        if (contours > 0 && check_simple_glyph(c, g, start, contours, &result) != 0) {
            return -1;
        }
        if (contours < 0 && check_composite_glyph(c, g, start, depth, &result) != 0) {
            return -1;
        }
        // The outline must stay near the glyph box that sizes its bitmap: the rasteriser's work grows
        // with the outline, the bitmap only with the box.
        int bx0 = static_cast<int16_t>(be16(r.p + start + 2));
        int by0 = static_cast<int16_t>(be16(r.p + start + 4));
        int bx1 = static_cast<int16_t>(be16(r.p + start + 6));
        int by1 = static_cast<int16_t>(be16(r.p + start + 8));
        if (result.vertices > 0 && bx1 >= bx0 && by1 >= by0) {
            float mx = static_cast<float>(bx1 - bx0 > 16 ? bx1 - bx0 : 16);
            float my = static_cast<float>(by1 - by0 > 16 ? by1 - by0 : 16);
            if (result.x0 < bx0 - mx || result.x1 > bx1 + mx || result.y0 < by0 - my || result.y1 > by1 + my) {
                return refuse(c, "damaged font: the outline of glyph %d lies far outside its box", g);
            }
        }
    }
    result.state = 2;
    *gc = result;
    return 0;
}

// The kerning that stb_truetype reads between the glyphs of these characters: a GPOS table when there is
// one, else the old kern table. Where the reads depend on the second glyph, the whole array they search is
// checked.
static int coverage_index(font_reader &r, uint64_t cov, int glyph)
{
    unsigned format = r.u16(cov);
    if (format != 1 && format != 2) {
        return -1;
    }
    unsigned count = r.u16(cov + 2);
    r.need(cov + 4, (format == 1 ? 2 : 6) * static_cast<uint64_t>(count));
    if (r.bad) {
        return -1;
    }
    int64_t lo = 0, hi = static_cast<int64_t>(count) - 1;
    while (lo <= hi) {
        int64_t m = (lo + hi) >> 1;
        if (format == 1) {
            int straw = static_cast<int>(be16(r.p + cov + 4 + 2 * m));
            if (glyph < straw) {
                hi = m - 1;
            } else if (glyph > straw) {
                lo = m + 1;
            } else {
                return static_cast<int>(m);
            }
        } else {
            const uint8_t *rec = r.p + cov + 4 + 6 * m;
            int first = static_cast<int>(be16(rec));
            int last = static_cast<int>(be16(rec + 2));
            if (glyph < first) {
                hi = m - 1;
            } else if (glyph > last) {
                lo = m + 1;
            } else {
                return static_cast<int>(be16(rec + 4)) + glyph - first;
            }
        }
    }
    return -1;
}

static int glyph_class(font_reader &r, uint64_t def, int glyph)
{
    unsigned format = r.u16(def);
    if (format == 1) {
        unsigned first = r.u16(def + 2);
        unsigned count = r.u16(def + 4);
        r.need(def + 6, 2 * static_cast<uint64_t>(count));
        if (r.bad) {
            return -1;
        }
        if (static_cast<unsigned>(glyph) >= first && static_cast<unsigned>(glyph) < first + count) {
            return static_cast<int>(be16(r.p + def + 6 + 2 * (glyph - first)));
        }
        return 0;
    }
    if (format == 2) {
        unsigned count = r.u16(def + 2);
        r.need(def + 4, 6 * static_cast<uint64_t>(count));
        if (r.bad) {
            return -1;
        }
        int64_t lo = 0, hi = static_cast<int64_t>(count) - 1;
        while (lo <= hi) {
            int64_t m = (lo + hi) >> 1;
            const uint8_t *rec = r.p + def + 4 + 6 * m;
            if (glyph < static_cast<int>(be16(rec))) {
                hi = m - 1;
            } else if (glyph > static_cast<int>(be16(rec + 2))) {
                lo = m + 1;
            } else {
                return static_cast<int>(be16(rec + 4));
            }
        }
        return 0;
    }
    return -1;
}

static void check_pair_subtable(font_reader &r, uint64_t table, const int *glyphs, int count)
{
    unsigned pos_format = r.u16(table);
    uint64_t cov = table + r.u16(table + 2);
    // stb_truetype looks the first glyph up in the coverage of every pair subtable, whatever its format.
    for (int i = 0; i < count && !r.bad; i++) {
        coverage_index(r, cov, glyphs[i]);
    }
    if (r.bad || (pos_format != 1 && pos_format != 2)) {
        return;
    }
    unsigned format1 = r.u16(table + 4);
    unsigned format2 = r.u16(table + 6);
    if (r.bad || format1 != 4 || format2 != 0) {
        return;
    }
    if (pos_format == 1) {
        unsigned sets = r.u16(table + 8);
        for (int i = 0; i < count && !r.bad; i++) {
            int ci = coverage_index(r, cov, glyphs[i]);
            if (ci < 0) {
                continue;
            }
            uint64_t pairs = table + r.u16(table + 10 + 2 * static_cast<uint64_t>(ci));
            unsigned n = r.u16(pairs);
            if (static_cast<unsigned>(ci) < sets) {
                r.need(pairs + 2, 4 * static_cast<uint64_t>(n));
            }
        }
    } else if (pos_format == 2) {
        uint64_t def1 = table + r.u16(table + 8);
        uint64_t def2 = table + r.u16(table + 10);
        unsigned classes1 = r.u16(table + 12);
        unsigned classes2 = r.u16(table + 14);
        int top2 = -1;
        for (int i = 0; i < count && !r.bad; i++) {
            int c2 = glyph_class(r, def2, glyphs[i]);
            if (c2 >= 0 && static_cast<unsigned>(c2) < classes2 && c2 > top2) {
                top2 = c2;
            }
        }
        for (int i = 0; i < count && !r.bad; i++) {
            if (coverage_index(r, cov, glyphs[i]) < 0) {
                continue;
            }
            int c1 = glyph_class(r, def1, glyphs[i]);
            if (c1 >= 0 && static_cast<unsigned>(c1) < classes1 && top2 >= 0) {
                r.need(table + 16 + 2 * (static_cast<uint64_t>(c1) * classes2 + static_cast<uint64_t>(top2)), 2);
            }
        }
    }
}

static int check_kerning(font_check &c, const int *glyphs, int count)
{
    font_reader &r = c.r;
    uint64_t gpos = static_cast<uint32_t>(c.font->gpos);
    uint64_t kern = static_cast<uint32_t>(c.font->kern);
    if (gpos) {
        if (r.u16(gpos) == 1 && r.u16(gpos + 2) == 0) {
            uint64_t list = gpos + r.u16(gpos + 8);
            unsigned lookups = r.u16(list);
            for (unsigned i = 0; i < lookups && !r.bad; i++) {
                uint64_t lookup = list + r.u16(list + 2 + 2 * static_cast<uint64_t>(i));
                unsigned type = r.u16(lookup);
                unsigned subtables = r.u16(lookup + 4);
                if (type != 2) {
                    continue;
                }
                for (unsigned s = 0; s < subtables && !r.bad; s++) {
                    check_pair_subtable(r, lookup + r.u16(lookup + 6 + 2 * static_cast<uint64_t>(s)), glyphs,
                                        count);
                }
            }
        }
        if (r.bad) {
            return refuse(c, "damaged font: the GPOS kerning runs past the end of the file");
        }
    } else if (kern) {
        if (r.u16(kern + 2) >= 1 && r.u16(kern + 8) == 1) {
            r.need(kern + 18, 6 * static_cast<uint64_t>(r.u16(kern + 10)));
        }
        if (r.bad) {
            return refuse(c, "damaged font: the kern table runs past the end of the file");
        }
    }
    return 0;
}

// --- CFF outlines. stb_truetype reads the CFF table through a buffer that it does not bound by the table,
// so before it takes the font its own walk of the table (header, the name, top dict, string and global
// subroutine indexes, the private dicts and their subroutines, the font dicts and the charstrings) is made
// here with the same reads, bounded: a walk that would leave the table refuses the font. Afterwards the
// buffers it keeps are bounded by the table, so that no later read can leave it.

// A read buffer that behaves as stb_truetype's: reads past the end give 0, seeks past it stop at the end.
struct cff_buf {
    const uint8_t *p;
    int64_t cur, size;

    unsigned get8() { return cur < size ? p[cur++] : 0; }
    unsigned peek8() const { return cur < size ? p[cur] : 0; }
    void seek(int64_t o) { cur = (o > size || o < 0) ? size : o; }
    uint32_t get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            v = v << 8 | get8();
        }
        return v;
    }
    cff_buf range(int64_t o, int64_t s) const
    {
        if (o < 0 || s < 0 || o > size || s > size - o) {
            return {nullptr, 0, 0};
        }
        return {p + o, 0, s};
    }
};

static uint32_t cff_int(cff_buf &b)
{
    unsigned b0 = b.get8();
    if (b0 >= 32 && b0 <= 246) {
        return static_cast<uint32_t>(static_cast<int>(b0) - 139);
    }
    if (b0 >= 247 && b0 <= 250) {
        return static_cast<uint32_t>((static_cast<int>(b0) - 247) * 256 + static_cast<int>(b.get8()) + 108);
    }
    if (b0 >= 251 && b0 <= 254) {
        return static_cast<uint32_t>(-(static_cast<int>(b0) - 251) * 256 - static_cast<int>(b.get8()) - 108);
    }
    return b0 == 28 ? b.get(2) : b0 == 29 ? b.get(4) : 0;
}

// The operands of a dict entry, as stb_truetype reads up to n of them; 0 where there are none.
static void cff_dict_ints(cff_buf dict, unsigned key, int n, uint32_t *out)
{
    dict.seek(0);
    while (dict.cur < dict.size) {
        int64_t start = dict.cur;
        while (dict.peek8() >= 28) {
            if (dict.peek8() == 30) {
                dict.get8();
                while (dict.cur < dict.size) {
                    unsigned v = dict.get8();
                    if ((v & 0xF) == 0xF || (v >> 4) == 0xF) {
                        break;
                    }
                }
            } else {
                cff_int(dict);
            }
        }
        int64_t end = dict.cur;
        unsigned op = dict.get8();
        if (op == 12) {
            op = dict.get8() | 0x100;
        }
        if (op == key) {
            cff_buf operands = dict.range(start, end - start);
            for (int i = 0; i < n && operands.cur < operands.size; i++) {
                out[i] = cff_int(operands);
            }
            return;
        }
    }
}

// The index at the cursor, which must lie inside the table; the cursor moves past it. -1 when it does not.
static int cff_index(cff_buf &b, cff_buf *out)
{
    int64_t start = b.cur;
    if (b.size - start < 2) {
        return -1;
    }
    unsigned count = b.get(2);
    if (count != 0) {
        unsigned offsize = b.get8();
        int64_t last_at = start + 3 + static_cast<int64_t>(count) * offsize;
        if (offsize < 1 || offsize > 4 || last_at > b.size - offsize) {
            return -1;
        }
        b.seek(last_at);
        uint32_t last = b.get(static_cast<int>(offsize));
        if (last < 1 || last - 1 > static_cast<uint64_t>(b.size - b.cur)) {
            return -1;
        }
        b.seek(b.cur + last - 1);
    }
    *out = b.range(start, b.cur - start);
    return 0;
}

static unsigned cff_count(cff_buf index)
{
    index.seek(0);
    return index.get(2);
}

// Element i of an index, as stb_truetype takes it (an empty buffer for one that does not lie in it).
static cff_buf cff_index_get(cff_buf index, unsigned i)
{
    index.seek(0);
    unsigned count = index.get(2);
    int offsize = static_cast<int>(index.get8());
    index.seek(index.cur + static_cast<int64_t>(i) * offsize);
    int64_t start = static_cast<int32_t>(index.get(offsize));
    int64_t end = static_cast<int32_t>(index.get(offsize));
    return index.range(2 + (static_cast<int64_t>(count) + 1) * offsize + start, end - start);
}

// The private dict of a top or font dict and its local subroutines, inside the table.
static int cff_private(font_check &c, cff_buf table, cff_buf dict)
{
    uint32_t loc[2] = {0, 0}; // size, offset
    cff_dict_ints(dict, 18, 2, loc);
    if (loc[0] == 0 || loc[1] == 0) {
        return 0;
    }
    if (static_cast<int32_t>(loc[0]) < 0 || static_cast<int32_t>(loc[1]) < 0 || loc[1] > table.size ||
        loc[0] > table.size - loc[1]) {
        return refuse(c, "damaged font: a CFF private dict lies outside its table");
    }
    uint32_t subrs = 0;
    cff_dict_ints(table.range(loc[1], loc[0]), 19, 1, &subrs);
    if (subrs == 0) {
        return 0;
    }
    int64_t at = static_cast<int32_t>(loc[1] + subrs);
    cff_buf index;
    if (at < 0 || at > table.size || (table.seek(at), cff_index(table, &index)) != 0) {
        return refuse(c, "damaged font: the CFF subroutines lie outside their table");
    }
    return 0;
}

static int check_cff(font_check &c)
{
    cff_buf b = {c.r.p + c.cff.off, 0, c.cff.len};
    cff_buf name, top_index, strings, gsubrs, charstrings;
    b.seek(2);
    unsigned header = b.get8();
    if (b.size < 4 || header > b.size) {
        return refuse(c, "damaged font: the CFF header is cut short");
    }
    b.seek(header);
    if (cff_index(b, &name) != 0 || cff_index(b, &top_index) != 0 || cff_index(b, &strings) != 0 ||
        cff_index(b, &gsubrs) != 0) {
        return refuse(c, "damaged font: the CFF indexes run past the end of their table");
    }
    if (cff_count(top_index) < 1) {
        return refuse(c, "damaged font: the CFF table has no top dict");
    }
    cff_buf top = cff_index_get(top_index, 0);
    uint32_t charstrings_at = 0, type = 2, fdarray_at = 0, fdselect_at = 0;
    cff_dict_ints(top, 17, 1, &charstrings_at);
    cff_dict_ints(top, 0x100 | 6, 1, &type);
    cff_dict_ints(top, 0x100 | 36, 1, &fdarray_at);
    cff_dict_ints(top, 0x100 | 37, 1, &fdselect_at);
    if (cff_private(c, b, top) != 0) {
        return -1;
    }
    if (type != 2) {
        return refuse(c, "not a usable font: its CFF charstrings are of type %u, only type 2 is read", type);
    }
    if (charstrings_at == 0) {
        return refuse(c, "not a usable font: its CFF table has no charstrings");
    }
    if (fdarray_at != 0) {
        cff_buf fonts;
        if (fdselect_at == 0 || static_cast<int32_t>(fdselect_at) < 0 || fdselect_at > b.size ||
            static_cast<int32_t>(fdarray_at) < 0 || fdarray_at > b.size || (b.seek(fdarray_at), cff_index(b, &fonts)) != 0) {
            return refuse(c, "damaged font: the CFF font dicts lie outside their table");
        }
        for (unsigned i = 0, n = cff_count(fonts); i < n; i++) {
            if (cff_private(c, b, cff_index_get(fonts, i)) != 0) {
                return -1;
            }
        }
    }
    if (static_cast<int32_t>(charstrings_at) < 0 || charstrings_at > b.size ||
        (b.seek(charstrings_at), cff_index(b, &charstrings)) != 0) {
        return refuse(c, "damaged font: the CFF charstrings lie outside their table");
    }
    return 0;
}

// stb_truetype's CFF buffers bounded by the table: the table itself and the font-dict selector, which it
// would let run on to its own limit.
static void bound_cff(const font_check &c, stbtt_fontinfo *font)
{
    font->cff.size = static_cast<int>(c.cff.len);
    if (font->fdselect.data) {
        int64_t at = font->fdselect.data - font->cff.data;
        int64_t room = at >= 0 && at <= font->cff.size ? font->cff.size - at : 0;
        if (font->fdselect.size > room) {
            font->fdselect.size = static_cast<int>(room);
        }
    }
}

// The tables stb_truetype needs, inside the file, before it reads a byte of them.
static int check_tables(font_check &c, uint32_t start)
{
    font_reader &r = c.r;
    if (!r.has(start, 12) || !r.has(start + 12, 16 * static_cast<uint64_t>(be16(r.p + start + 4)))) {
        return refuse(c, "damaged font: the table directory runs past the end of the file");
    }
    static const char *const needed[] = {"cmap", "head", "hhea", "hmtx"};
    for (const char *tag : needed) {
        if (find_table(r.p, start, tag).off == 0) {
            return refuse(c, "not a usable font: it has no '%s' table", tag);
        }
    }
    if (find_table(r.p, start, "glyf").off == 0) {
        font_table cff = find_table(r.p, start, "CFF ");
        if (cff.off == 0) {
            return refuse(c, "not a usable font: it has neither a 'glyf' nor a 'CFF ' table");
        }
        if (!r.has(cff.off, cff.len)) {
            return refuse(c, "damaged font: table 'CFF ' runs past the end of the file");
        }
        c.cff = cff;
        if (check_cff(c) != 0) {
            return -1;
        }
    } else if (find_table(r.p, start, "loca").off == 0) {
        return refuse(c, "not a usable font: it has no 'loca' table");
    }
    static const char *const used[] = {"cmap", "head", "hhea", "hmtx", "glyf", "loca", "maxp"};
    for (const char *tag : used) {
        font_table t = find_table(r.p, start, tag);
        if (t.off != 0 && !r.has(t.off, t.len)) {
            return refuse(c, "damaged font: table '%s' runs past the end of the file", tag);
        }
    }
    uint32_t cmap = find_table(r.p, start, "cmap").off;
    uint32_t maxp = find_table(r.p, start, "maxp").off;
    r.need(find_table(r.p, start, "head").off, 54);
    r.need(find_table(r.p, start, "hhea").off, 36);
    r.need(cmap + 4, 8 * static_cast<uint64_t>(r.u16(cmap + 2)));
    if (maxp) {
        r.need(maxp, 6);
    }
    if (r.bad) {
        return refuse(c, "damaged font: its header tables are cut short");
    }
    return 0;
}

// After stb_truetype has taken the font: glyph locations and metrics, the character map, every glyph
// the characters reach and the kerning between them.
static int check_glyphs(font_check &c, int *glyph_of)
{
    font_reader &r = c.r;
    const stbtt_fontinfo *font = c.font;
    int glyphs = font->numGlyphs;
    if (glyphs < 1) {
        return refuse(c, "not a usable font: it has no glyphs");
    }
    if (!c.cff.off && font->indexToLocFormat != 0 && font->indexToLocFormat != 1) {
        return refuse(c, "damaged font: unknown glyph location format %d", font->indexToLocFormat);
    }
    if (!c.cff.off) {
        r.need(static_cast<uint32_t>(font->loca),
               (static_cast<uint64_t>(glyphs) + 1) * (font->indexToLocFormat ? 4 : 2));
    }
    unsigned long_metrics = r.u16(static_cast<uint64_t>(static_cast<uint32_t>(font->hhea)) + 34);
    if (long_metrics == 0) {
        return refuse(c, "damaged font: it has no horizontal metrics");
    }
    r.need(static_cast<uint32_t>(font->hmtx),
           4 * static_cast<uint64_t>(long_metrics < static_cast<unsigned>(glyphs) ? long_metrics : glyphs));
    if (r.bad) {
        return refuse(c, "damaged font: the glyph locations or metrics run past the end of the file");
    }
    for (uint32_t code = 0; code < 256; code++) {
        cmap_reads(r, static_cast<uint32_t>(font->index_map), code);
        if (r.bad) {
            return refuse(c, "damaged font: the character map runs past the end of the file");
        }
        int g = stbtt_FindGlyphIndex(font, static_cast<int>(code));
        if (g < 0 || g >= glyphs) {
            return refuse(c, "damaged font: character %u maps to glyph %d of %d", code, g, glyphs);
        }
        glyph_of[code] = g;
    }
    int distinct[256];
    int count = 0;
    for (int code = 0; code < 256; code++) {
        int g = glyph_of[code];
        if (c.cff.off) {
            // A CFF glyph's reads are bounded by its buffers; its outline must still stay a glyph's size.
            stbtt_vertex *v = nullptr;
            int n = stbtt_GetGlyphShape(font, g, &v);
            stbtt_FreeShape(font, v);
            if (n > TTEXT_MAX_VERTICES) {
                return refuse(c, "damaged font: glyph %d has more than %d outline vertices", g, TTEXT_MAX_VERTICES);
            }
        } else if (check_glyph(c, g, 0) != 0) {
            return -1;
        }
        int seen = 0;
        for (int i = 0; i < count && !seen; i++) {
            seen = distinct[i] == g;
        }
        if (!seen) {
            distinct[count++] = g;
        }
    }
    return check_kerning(c, distinct, count);
}

// Checks font bytes and, when they pass, fills font (reading from data) and glyph_of. 0 or -1.
static int accept_font(const uint8_t *data, size_t size, const char *name, stbtt_fontinfo *font, int *glyph_of)
{
    font_check c = {};
    c.r = {data, size, 0};
    c.name = name;
    c.font = font;
    int64_t start = font_start(c.r);
    if (start < 0) {
        return refuse(c, "not a TrueType font");
    }
    if (check_tables(c, static_cast<uint32_t>(start)) != 0) {
        return -1;
    }
    memset(font, 0, sizeof *font);
    if (!stbtt_InitFont(font, data, static_cast<int>(start))) {
        return refuse(c, "not a usable font: it has no Unicode character map");
    }
    if (c.cff.off) {
        bound_cff(c, font);
    }
    c.glyphs = static_cast<glyph_check *>(calloc(static_cast<size_t>(font->numGlyphs > 0 ? font->numGlyphs : 1),
                                                 sizeof(glyph_check)));
    c.flags = static_cast<uint8_t *>(malloc(65536));
    c.xs = static_cast<int16_t *>(malloc(65536 * sizeof(int16_t)));
    c.ys = static_cast<int16_t *>(malloc(65536 * sizeof(int16_t)));
    int rc = (c.glyphs && c.flags && c.xs && c.ys) ? check_glyphs(c, glyph_of) : refuse(c, "out of memory");
    free(c.glyphs);
    free(c.flags);
    free(c.xs);
    free(c.ys);
    return rc;
}

// Makes the buffer (heap, taken over) the loaded font when it passes; frees it otherwise.
static int take_font(uint8_t *data, size_t size, const char *name)
{
    stbtt_fontinfo font;
    int glyph_of[256];
    if (accept_font(data, size, name, &font, glyph_of) != 0) {
        free(data);
        return -1;
    }
    free(g_ttf);
    g_ttf = data;
    g_font = font;
    memcpy(g_glyph, glyph_of, sizeof g_glyph);
    g_ok = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// The font search.

static const char *const FONT_PLACES[3] = {
    "assets/fonts/LiberationSans-Bold.ttf",
    "../assets/fonts/LiberationSans-Bold.ttf",
    "../Resources/assets/fonts/LiberationSans-Bold.ttf",
};

static const char *const SYSTEM_FONTS[3] = {
    "/usr/share/vkrport/assets/fonts/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    "/usr/share/fonts/liberation-sans/LiberationSans-Bold.ttf",
};

// One candidate: 0 when it became the loaded font. A missing file leaves the error text alone.
static int try_font(const char *path)
{
    uint8_t *data = nullptr;
    size_t size = 0;
    int rc = kz7_read_file(path, TTEXT_MAX_FONT, &data, &size);
    if (rc == KZ7_READ_TOO_LARGE) {
        set_error("%s: larger than a font may be (%d bytes)", path, TTEXT_MAX_FONT);
    } else if (rc == KZ7_READ_FAILED) {
        set_error("%s: could not be read whole", path);
    }
    if (rc != 0) {
        return -1;
    }
    return take_font(data, size, path);
}

int ttext_init(const char *base)
{
    if (g_ok) {
        return 0;
    }
    g_error[0] = '\0';
    char path[TTEXT_PATH_MAX];
    for (int place = 0; place < 9; place++) {
        int n;
        if (place < 3) {
            if (!base) {
                continue;
            }
            n = snprintf(path, sizeof path, "%s%s", base, FONT_PLACES[place]);
        } else if (place < 6) {
            n = snprintf(path, sizeof path, "%s", FONT_PLACES[place - 3]);
        } else {
            n = snprintf(path, sizeof path, "%s", SYSTEM_FONTS[place - 6]);
        }
        // A path that does not fit is not tried: a cut one would name another file.
        if (n < 0 || n >= static_cast<int>(sizeof path)) {
            continue;
        }
        if (try_font(path) == 0) {
            return 0;
        }
    }
    if (g_error[0] == '\0') {
        set_error("LiberationSans-Bold.ttf was found in none of its places");
    }
    return -1;
}

int ttext_available(void)
{
    return g_ok;
}

int ttext_load_memory(const uint8_t *data, size_t size)
{
    if (!data || size > TTEXT_MAX_FONT) {
        set_error("font in memory: %s", data ? "larger than a font may be" : "no bytes");
        return -1;
    }
    uint8_t *copy = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    if (!copy) {
        set_error("font in memory: out of memory");
        return -1;
    }
    memcpy(copy, data, size);
    return take_font(copy, size, "font in memory");
}

// ---------------------------------------------------------------------------
// Sizing: one vertical scale puts the top of 'H' at the cap height.

static float cap_scale(float cap_height)
{
    int y1 = 0;
    if (!stbtt_GetGlyphBox(&g_font, g_glyph[static_cast<unsigned char>('H')], nullptr, nullptr, nullptr, &y1)) {
        y1 = 0;
    }
    return y1 > 0 ? cap_height / static_cast<float>(y1) : cap_height;
}

static int advance_of(int glyph)
{
    int advance = 0;
    stbtt_GetGlyphHMetrics(&g_font, glyph, &advance, nullptr);
    return advance;
}

static int glyph_at(const char *text, size_t i)
{
    return g_glyph[static_cast<unsigned char>(text[i])];
}

float ttext_width(const char *text, float cap_height, float h_factor)
{
    if (!g_ok || !text) {
        return 0.0f;
    }
    float h = cap_scale(cap_height) * h_factor;
    float width = 0.0f;
    for (size_t i = 0; text[i] != '\0'; i++) {
        int g = glyph_at(text, i);
        width += static_cast<float>(advance_of(g)) * h;
        if (text[i + 1] != '\0') {
            width += static_cast<float>(stbtt_GetGlyphKernAdvance(&g_font, g, glyph_at(text, i + 1))) * h;
        }
    }
    return width;
}

// ---------------------------------------------------------------------------
// Rendering: glyphs composed along a float pen, then the empty columns on the right trimmed away.

// A float turned into an integer, saturated far beyond any bitmap size; NaN gives 0.
static int64_t to_i64(float v)
{
    const float limit = 4.0e15f;
    if (!(v == v)) {
        return 0;
    }
    if (v >= limit) {
        return static_cast<int64_t>(limit);
    }
    if (v <= -limit) {
        return -static_cast<int64_t>(limit);
    }
    return static_cast<int64_t>(v);
}

// Puts one glyph into the bitmap when its box lies inside it; a glyph that does not fit is left out whole.
// *last becomes the rightmost column that holds coverage, if this glyph inks one further right.
static void draw_glyph(uint8_t *bitmap, int64_t W, int64_t H, int glyph, float sx, float sy, float pen,
                       int64_t baseline, int64_t *last)
{
    float f = pen - floorf(pen);
    int ix0, iy0, ix1, iy1;
    stbtt_GetGlyphBitmapBoxSubpixel(&g_font, glyph, sx, sy, f, 0.0f, &ix0, &iy0, &ix1, &iy1);
    int64_t gw = static_cast<int64_t>(ix1) - ix0;
    int64_t gh = static_cast<int64_t>(iy1) - iy0;
    if (gw <= 0 || gh <= 0) {
        return;
    }
    int64_t X = ix0 + to_i64(floorf(pen));
    int64_t Y = iy0 + baseline;
    if (X + 1 < 0 || Y < 0 || X + 1 + gw > W || Y + gh > H) {
        return;
    }
    uint8_t *tmp = static_cast<uint8_t *>(calloc(static_cast<size_t>(gw * gh), 1));
    if (!tmp) {
        return;
    }
    stbtt_MakeGlyphBitmapSubpixel(&g_font, tmp, static_cast<int>(gw), static_cast<int>(gh), static_cast<int>(gw),
                                  sx, sy, f, 0.0f, glyph);
    for (int64_t y = 0; y < gh; y++) {
        uint8_t *row = bitmap + (Y + y) * W + X + 1;
        const uint8_t *src = tmp + y * gw;
        for (int64_t x = 0; x < gw; x++) {
            if (src[x] > row[x]) {
                row[x] = src[x];
                if (X + 1 + x > *last) {
                    *last = X + 1 + x;
                }
            }
        }
    }
    free(tmp);
}

uint8_t *ttext_render_track(const char *text, float cap_height, float h_factor, float tracking, int *width,
                            int *height, int *baseline)
{
    if (width) {
        *width = 0;
    }
    if (height) {
        *height = 0;
    }
    if (baseline) {
        *baseline = 0;
    }
    if (!g_ok || !text) {
        return nullptr;
    }
    float sy = cap_scale(cap_height);
    float sx = sy * h_factor;
    float t = tracking;
    // Scales beyond these would take glyph coordinates past the integers stb_truetype converts them to.
    const float max_scale = static_cast<float>(TTEXT_MAX_SCALE);
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(t) || fabsf(sx) > max_scale ||
        fabsf(sy) > max_scale) {
        return nullptr;
    }
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&g_font, &ascent, &descent, &gap);
    // The estimate: every advance rounded up plus a column, and each pair's kerning rounded up.
    int64_t W = 4;
    const int64_t too_wide = 4 * static_cast<int64_t>(TTEXT_MAX_SIDE) * TTEXT_MAX_SCALE;
    for (size_t i = 0; text[i] != '\0'; i++) {
        int g = glyph_at(text, i);
        W += to_i64(ceilf(static_cast<float>(advance_of(g)) * sx + t)) + 1;
        if (text[i + 1] != '\0') {
            W += to_i64(ceilf(static_cast<float>(stbtt_GetGlyphKernAdvance(&g_font, g, glyph_at(text, i + 1))) * sx));
        }
        if (W > too_wide || W < -too_wide) {
            return nullptr;
        }
    }
    int64_t H = to_i64(ceilf(static_cast<float>(ascent - descent) * sy)) + 2;
    int64_t B = to_i64(static_cast<float>(ascent) * sy) + 1;
    if (W < 1 || H < 1 || W > TTEXT_MAX_SIDE || H > TTEXT_MAX_SIDE || W * H > TTEXT_MAX_PIXELS) {
        return nullptr;
    }
    uint8_t *bitmap = static_cast<uint8_t *>(calloc(static_cast<size_t>(W * H), 1));
    if (!bitmap) {
        return nullptr;
    }
    float pen = 0.0f;
    int64_t last = -1;
    for (size_t i = 0; text[i] != '\0'; i++) {
        int g = glyph_at(text, i);
        draw_glyph(bitmap, W, H, g, sx, sy, pen, B, &last);
        pen += static_cast<float>(advance_of(g)) * sx + t;
        if (text[i + 1] != '\0') {
            pen += static_cast<float>(stbtt_GetGlyphKernAdvance(&g_font, g, glyph_at(text, i + 1))) * sx;
        }
    }
    // Right trim: the width ends after the last inked column; the rows are packed to it.
    int64_t trimmed = last + 1 > 1 ? last + 1 : 1;
    for (int64_t y = 1; y < H; y++) {
        memmove(bitmap + y * trimmed, bitmap + y * W, static_cast<size_t>(trimmed));
    }
    if (width) {
        *width = static_cast<int>(trimmed);
    }
    if (height) {
        *height = static_cast<int>(H);
    }
    if (baseline) {
        *baseline = static_cast<int>(B);
    }
    return bitmap;
}
