// kit_ttf -- writes small TrueType fonts from the format for tests: outlines, metrics, a Unicode map, kerning.
#include "kit_ttf.h"

#include "kit_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace {

// TrueType stores every word big-endian; a table is padded to four bytes.
using be_bytes = kit_bytes;

// Builds a complete TrueType file in memory from a font description and finds tables again in a
// finished file. One pass over the glyphs fills the outline, location and metric tables side by
// side; every table then waits in a map keyed by its tag until the directory and the padded tables
// are written in the map's order. The kerning and character map builders use offsets counted from
// their own start, so their bytes can be placed anywhere. Glyph boxes are worked out recursively
// and feed the glyph headers, the side bearings and the font-wide box.
void pad4(be_bytes &t)
{
    while (t.size() % 4) {
        t.u8(0);
    }
}

// Corners are inclusive; `empty` tells a glyph without points from one whose box really is a point
// at the origin.
struct box {
    int x0, y0, x1, y1;
    bool empty;
};

// The index g must be valid. A box given with the glyph wins over its outline, so a test can store
// one that does not match the points.
box glyph_box(const kit_ttf_font &font, int g, int depth)
{
    const kit_ttf_glyph &gl = font.glyphs[static_cast<size_t>(g)];
    if (gl.has_box) {
        return {gl.x0, gl.y0, gl.x1, gl.y1, false};
    }
    box b = {0, 0, 0, 0, true};
    auto add = [&](int x, int y) {
        if (b.empty) {
            // The first point sets both corners; otherwise the starting zeros would pull the
            // origin into each box.
            b = {x, y, x, y, false};
        }
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
    };
    for (const auto &contour : gl.contours) {
        for (const kit_ttf_point &p : contour) {
            add(p.x, p.y);
        }
    }
    // A component that leads back to its own glyph would recurse without end; the depth limit
    // stops it.
    if (depth < 32) {
        for (const kit_ttf_component &c : gl.components) {
            // A bad component index only drops out of the box here; glyph_data still writes it as
            // given.
            if (c.glyph < 0 || static_cast<size_t>(c.glyph) >= font.glyphs.size()) {
                continue;
            }
            box part = glyph_box(font, c.glyph, depth + 1);
            if (!part.empty) {
                // Two opposite corners are enough because components are scaled and moved, not
                // rotated, and `add` sorts them again if a negative scale swaps them. A part from
                // x 1 to 3 with scale 1 and dx 3 covers 4 to 6.
                add(static_cast<int>(std::lround(part.x0 * c.scale)) + c.dx,
                    static_cast<int>(std::lround(part.y0 * c.scale)) + c.dy);
                add(static_cast<int>(std::lround(part.x1 * c.scale)) + c.dx,
                    static_cast<int>(std::lround(part.y1 * c.scale)) + c.dy);
            }
        }
    }
    return b;
}

// Returns the unpadded glyph record. If a glyph has both components and contours, only the
// components are written.
std::vector<uint8_t> glyph_data(const kit_ttf_font &font, int g)
{
    const kit_ttf_glyph &gl = font.glyphs[static_cast<size_t>(g)];
    be_bytes o;
    // A glyph without an outline takes no bytes: its two neighbouring loca entries are then equal,
    // which is how the format marks it.
    if (gl.contours.empty() && gl.components.empty()) {
        return o.b;
    }
    box bb = glyph_box(font, g, 0);
    if (!gl.components.empty()) {
        // A contour count of -1 marks a composite glyph.
        o.ibe16(-1).ibe16(bb.x0).ibe16(bb.y0).ibe16(bb.x1).ibe16(bb.y1);
        for (size_t i = 0; i < gl.components.size(); i++) {
            const kit_ttf_component &c = gl.components[i];
            uint32_t flags = 0x0001 | 0x0002; // word arguments, xy offsets
            // Bit 5 says another component follows; a reader stops at the first one without it.
            if (i + 1 < gl.components.size()) {
                flags |= 0x0020;
            }
            if (c.scale != 1.0f) {
                flags |= 0x0008;
            }
            o.be16(flags).be16(static_cast<uint32_t>(c.glyph)).ibe16(c.dx).ibe16(c.dy);
            if (c.scale != 1.0f) {
                // The scale is a signed 2.14 fixed-point number, so 0.5 is stored as 8192 and
                // values must lie from -2 to just under 2.
                o.ibe16(static_cast<int>(std::lround(c.scale * 16384.0f)));
            }
        }
        return o.b;
    }
    o.ibe16(static_cast<int>(gl.contours.size())).ibe16(bb.x0).ibe16(bb.y0).ibe16(bb.x1).ibe16(bb.y1);
    std::vector<kit_ttf_point> pts;
    int end = -1;
    for (const auto &contour : gl.contours) {
        // Each contour stores the index of its last point in the joined list, hence the start at
        // -1: two rectangles give 3 and 7.
        end += static_cast<int>(contour.size());
        o.be16(static_cast<uint32_t>(end));
        pts.insert(pts.end(), contour.begin(), contour.end());
    }
    o.be16(0); // no instructions
    // Flags with repeats (bit 3); every coordinate as a 16-bit delta.
    for (size_t i = 0; i < pts.size();) {
        // Only the on-curve bit is set. The short and same-value bits stay clear, which makes
        // readers expect two bytes for every coordinate.
        uint8_t f = pts[i].on ? 1 : 0;
        size_t run = 1;
        // The repeat byte counts the extra copies and holds at most 255, so a run ends at 256
        // points. Twelve on-curve points become flag 9 and count 11.
        while (i + run < pts.size() && run < 256 && (pts[i + run].on ? 1 : 0) == f) {
            run++;
        }
        if (run > 1) {
            o.u8(f | 8).u8(static_cast<uint32_t>(run - 1));
        } else {
            o.u8(f);
        }
        i += run;
    }
    // All x deltas come before all y deltas, and `prev` carries on from one contour to the next.
    // The x values 1, 1, 3, 3 are stored as 1, 0, 2, 0.
    int prev = 0;
    for (const kit_ttf_point &p : pts) {
        o.ibe16(p.x - prev);
        prev = p.x;
    }
    prev = 0;
    for (const kit_ttf_point &p : pts) {
        o.ibe16(p.y - prev);
        prev = p.y;
    }
    return o.b;
}

// Writes one format 4 subtable. The codes are sorted first because readers search the segments in
// ascending order.
std::vector<uint8_t> cmap_table(const kit_ttf_font &font)
{
    std::vector<std::pair<int, int>> map = font.cmap;
    std::sort(map.begin(), map.end());
    struct segment {
        int start, end, delta;
    };
    std::vector<segment> segs;
    for (const auto &m : map) {
        if (!segs.empty() && segs.back().end + 1 == m.first && segs.back().delta == m.second - m.first) {
            segs.back().end = m.first;
        } else {
            segs.push_back({m.first, m.first, m.second - m.first});
        }
    }
    // The format requires a last segment ending at 0xFFFF; its delta of 1 wraps that code to glyph
    // 0.
    segs.push_back({0xFFFF, 0xFFFF, 1});
    uint32_t n = static_cast<uint32_t>(segs.size());
    uint32_t range = 1;
    uint32_t selector = 0;
    // Finds the largest power of two not above n for the search fields: nine segments give range 8
    // and selector 3.
    while (range * 2 <= n) {
        range *= 2;
        selector++;
    }
    be_bytes sub;
    // The length is 14 header bytes, 2 padding bytes and four arrays of 2n bytes: 88 for nine
    // segments.
    sub.be16(4).be16(16 + 8 * n).be16(0).be16(2 * n).be16(2 * range).be16(selector).be16(2 * n - 2 * range);
    for (const segment &s : segs) {
        sub.be16(static_cast<uint32_t>(s.end));
    }
    sub.be16(0);
    for (const segment &s : segs) {
        sub.be16(static_cast<uint32_t>(s.start));
    }
    for (const segment &s : segs) {
        sub.ibe16(s.delta);
    }
    // A zero range offset makes the glyph the code plus the delta, modulo 65536, so no glyph array
    // is needed.
    for (size_t i = 0; i < segs.size(); i++) {
        sub.be16(0);
    }
    be_bytes t;
    // One encoding record, Windows Unicode, points at offset 12, just past this 4-byte header and
    // the 8-byte record.
    t.be16(0).be16(1).be16(3).be16(1).be32(12).bytes(sub.b);
    return t.b;
}

std::vector<uint8_t> kern_table(std::vector<kit_ttf_kern> pairs)
{
    // Readers may search the pairs by left then right glyph, so they must be in that order.
    std::sort(pairs.begin(), pairs.end(), [](const kit_ttf_kern &a, const kit_ttf_kern &b) {
        return std::make_pair(a.left, a.right) < std::make_pair(b.left, b.right);
    });
    uint32_t n = static_cast<uint32_t>(pairs.size());
    be_bytes t;
    t.be16(0).be16(1);
    // The subtable length counts its 14-byte header and 6 bytes per pair, 20 for a single pair.
    t.be16(0).be16(14 + 6 * n).be16(1).be16(n).be16(0).be16(0).be16(0);
    for (const kit_ttf_kern &k : pairs) {
        t.be16(static_cast<uint32_t>(k.left)).be16(static_cast<uint32_t>(k.right)).ibe16(k.value);
    }
    return t.b;
}

// A coverage table of format 1 over sorted glyphs.
void coverage(be_bytes &t, const std::vector<int> &glyphs)
{
    t.be16(1).be16(static_cast<uint32_t>(glyphs.size()));
    for (int g : glyphs) {
        t.be16(static_cast<uint32_t>(g));
    }
}

std::vector<uint8_t> pair_subtable(const std::vector<kit_ttf_kern> &pairs)
{
    // The nested maps sort both glyphs, as the format demands, and a repeated pair keeps its last
    // value.
    std::map<int, std::map<int, int>> sets;
    for (const kit_ttf_kern &k : pairs) {
        sets[k.left][k.right] = k.value;
    }
    std::vector<int> lefts;
    for (const auto &s : sets) {
        lefts.push_back(s.first);
    }
    uint32_t n = static_cast<uint32_t>(lefts.size());
    be_bytes t;
    // Value format 4 stores just an advance change for the first glyph; the second glyph gets no
    // value.
    t.be16(1).be16(0).be16(4).be16(0).be16(n);
    size_t offsets_at = t.size();
    for (uint32_t i = 0; i < n; i++) {
        t.be16(0);
    }
    t.put_be16(2, static_cast<uint32_t>(t.size()));
    coverage(t, lefts);
    for (uint32_t i = 0; i < n; i++) {
        // Set i must belong to the i-th glyph of the coverage table; both follow `lefts`. The
        // zeros reserved above are patched once each position is known.
        t.put_be16(offsets_at + 2 * i, static_cast<uint32_t>(t.size()));
        const std::map<int, int> &set = sets[lefts[i]];
        t.be16(static_cast<uint32_t>(set.size()));
        for (const auto &p : set) {
            t.be16(static_cast<uint32_t>(p.first)).ibe16(p.second);
        }
    }
    return t.b;
}

// Class definitions of format 1: each listed glyph its own class from 1 up, the rest class 0.
void class_def(be_bytes &t, const std::vector<int> &glyphs)
{
    // The list must be sorted and not empty, since its ends fix the range written.
    int first = glyphs.front();
    int last = glyphs.back();
    t.be16(1).be16(static_cast<uint32_t>(first)).be16(static_cast<uint32_t>(last - first + 1));
    for (int g = first; g <= last; g++) {
        auto it = std::find(glyphs.begin(), glyphs.end(), g);
        // Glyphs 4 and 7 give the classes 1, 0, 0, 2 for glyphs 4 to 7.
        t.be16(it == glyphs.end() ? 0 : static_cast<uint32_t>(it - glyphs.begin() + 1));
    }
}

std::vector<uint8_t> class_subtable(const std::vector<kit_ttf_kern> &pairs)
{
    std::vector<int> lefts, rights;
    for (const kit_ttf_kern &k : pairs) {
        lefts.push_back(k.left);
        rights.push_back(k.right);
    }
    for (std::vector<int> *v : {&lefts, &rights}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    // One extra row and column stand for class 0, the unlisted glyphs, and stay zero.
    uint32_t c1 = static_cast<uint32_t>(lefts.size()) + 1;
    uint32_t c2 = static_cast<uint32_t>(rights.size()) + 1;
    std::vector<int> matrix(c1 * c2, 0);
    for (const kit_ttf_kern &k : pairs) {
        size_t a = static_cast<size_t>(std::find(lefts.begin(), lefts.end(), k.left) - lefts.begin()) + 1;
        size_t b = static_cast<size_t>(std::find(rights.begin(), rights.end(), k.right) - rights.begin()) + 1;
        // For the single pair 4, 5 the matrix is 2 by 2 and the value lands in cell 1 * 2 + 1 = 3.
        matrix[a * c2 + b] = k.value;
    }
    be_bytes t;
    t.be16(2).be16(0).be16(4).be16(0).be16(0).be16(0).be16(c1).be16(c2);
    for (int v : matrix) {
        t.ibe16(v);
    }
    // The matrix must directly follow the 16-byte header, so the coverage and class tables come
    // after it and their offsets are patched in.
    t.put_be16(2, static_cast<uint32_t>(t.size()));
    coverage(t, lefts);
    t.put_be16(8, static_cast<uint32_t>(t.size()));
    class_def(t, lefts);
    t.put_be16(10, static_cast<uint32_t>(t.size()));
    class_def(t, rights);
    return t.b;
}

std::vector<uint8_t> gpos_table(const kit_ttf_font &font)
{
    std::vector<uint8_t> sub =
        font.kerning_form == KIT_TTF_GPOS_CLASSES ? class_subtable(font.kerning) : pair_subtable(font.kerning);
    be_bytes t;
    // Header (no script or feature lists: a renderer that only kerns reads the lookups), the lookup list
    // at 10, its one lookup at 14 (pair adjustment, one subtable at 8 from it).
    t.be16(1).be16(0).be16(0).be16(0).be16(10);
    t.be16(1).be16(4);
    t.be16(2).be16(0).be16(1).be16(8);
    // The subtable lands at byte 22; its offsets count from its own start and need no change.
    t.bytes(sub);
    return t.b;
}

// Sums big-endian 32-bit words modulo 2^32. A short last word is filled with zeros, which matches
// the padding written later: a lone byte 1 counts as 0x01000000.
uint32_t checksum(const std::vector<uint8_t> &t)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; k++) {
            v = v << 8 | (i + k < t.size() ? t[i + k] : 0);
        }
        sum += v;
    }
    return sum;
}

} // namespace

// The points run clockwise with y upwards, the usual direction for a filled TrueType contour; the
// last point joins the first implicitly.
std::vector<kit_ttf_point> kit_ttf_rect(int x0, int y0, int x1, int y1)
{
    return {{x0, y0, true}, {x0, y1, true}, {x1, y1, true}, {x1, y0, true}};
}

std::vector<uint8_t> kit_ttf(const kit_ttf_font &font)
{
    int n = static_cast<int>(font.glyphs.size());
    std::map<std::string, std::vector<uint8_t>> tables;

    be_bytes glyf, loca;
    box all = {0, 0, 0, 0, true};
    int widest = 0;
    be_bytes hmtx;
    for (int g = 0; g < n; g++) {
        if (font.long_loca) {
            // The offset is taken before the glyph is appended, so it marks the glyph's start.
            loca.be32(static_cast<uint32_t>(glyf.size()));
        } else {
            loca.be16(static_cast<uint32_t>(glyf.size() / 2));
        }
        glyf.bytes(glyph_data(font, g));
        // Short loca entries hold half the offset, so each glyph must end on an even byte or the
        // next start would be rounded down.
        while (glyf.size() % (font.long_loca ? 4 : 2)) {
            glyf.u8(0);
        }
        box b = glyph_box(font, g, 0);
        // Glyphs without points are left out, so a space does not stretch the font box to the
        // origin.
        if (!b.empty) {
            all = all.empty ? b : box{std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1),
                                      std::max(all.y1, b.y1), false};
        }
        const kit_ttf_glyph &gl = font.glyphs[static_cast<size_t>(g)];
        widest = std::max(widest, gl.advance);
        hmtx.be16(static_cast<uint32_t>(gl.advance)).ibe16(b.empty ? 0 : b.x0);
    }
    // One entry beyond the last glyph gives that glyph's end; readers get lengths by subtracting
    // neighbours.
    if (font.long_loca) {
        loca.be32(static_cast<uint32_t>(glyf.size()));
    } else {
        loca.be16(static_cast<uint32_t>(glyf.size() / 2));
    }
    tables["glyf"] = glyf.b;
    tables["loca"] = loca.b;
    tables["hmtx"] = hmtx.b;

    be_bytes head;
    head.be32(0x00010000).be32(0x00010000).be32(0).be32(0x5F0F3CF5).be16(0).be16(static_cast<uint32_t>(font.units_per_em));
    for (int i = 0; i < 4; i++) {
        head.be32(0); // created, modified
    }
    // The next-to-last value tells readers which loca form to expect and must agree with the
    // branches above.
    head.ibe16(all.x0).ibe16(all.y0).ibe16(all.x1).ibe16(all.y1).be16(0).be16(8).ibe16(2).ibe16(font.long_loca ? 1 : 0).ibe16(0);
    tables["head"] = head.b;

    be_bytes hhea;
    hhea.be32(0x00010000).ibe16(font.ascent).ibe16(font.descent).ibe16(font.line_gap).be16(static_cast<uint32_t>(widest));
    hhea.ibe16(all.x0).ibe16(0).ibe16(all.x1).ibe16(1).ibe16(0).ibe16(0);
    for (int i = 0; i < 5; i++) {
        hhea.ibe16(0);
    }
    // Every glyph has its own advance, so the metric count equals the glyph count.
    hhea.be16(static_cast<uint32_t>(n));
    tables["hhea"] = hhea.b;

    be_bytes maxp;
    maxp.be32(0x00010000).be16(static_cast<uint32_t>(n));
    for (int i = 0; i < 13; i++) {
        maxp.be16(0);
    }
    tables["maxp"] = maxp.b;

    tables["cmap"] = cmap_table(font);
    if (!font.kerning.empty()) {
        if (font.kerning_form == KIT_TTF_KERN_TABLE) {
            tables["kern"] = kern_table(font.kerning);
        } else {
            tables["GPOS"] = gpos_table(font);
        }
    }

    uint32_t count = static_cast<uint32_t>(tables.size());
    uint32_t range = 1, selector = 0;
    // The same search fields as in the character map, in 16-byte records: eight tables store 128,
    // 3 and 0.
    while (range * 2 <= count) {
        range *= 2;
        selector++;
    }
    be_bytes out;
    out.be32(0x00010000).be16(count).be16(16 * range).be16(selector).be16(16 * count - 16 * range);
    uint32_t at = 12 + 16 * count;
    // The map yields tags in byte order, as the directory requires, with GPOS before the
    // lower-case ones. Both loops must walk the same order or the offsets would point at the wrong
    // tables.
    for (const auto &t : tables) {
        out.b.insert(out.b.end(), t.first.begin(), t.first.end());
        out.be32(checksum(t.second)).be32(at).be32(static_cast<uint32_t>(t.second.size()));
        // The record keeps the true length while the position moves on by the padded one, exactly
        // as pad4 does below: 5 bytes advance it by 8.
        at += static_cast<uint32_t>((t.second.size() + 3) & ~static_cast<size_t>(3));
    }
    for (const auto &t : tables) {
        out.bytes(t.second);
        pad4(out);
    }
    return out.b;
}

// Returns the byte position of a directory record, or 0 when absent; records start at 12, so 0 is
// free for that. `tag` must have four readable bytes.
size_t kit_ttf_record(const std::vector<uint8_t> &file, const char *tag)
{
    if (file.size() < 12) {
        return 0;
    }
    size_t count = static_cast<size_t>(file[4] << 8 | file[5]);
    // The second condition stops at a record cut off by the end of the file, whatever count is
    // stored.
    for (size_t i = 0; i < count && 12 + 16 * i + 16 <= file.size(); i++) {
        if (memcmp(file.data() + 12 + 16 * i, tag, 4) == 0) {
            return 12 + 16 * i;
        }
    }
    return 0;
}

// When the table is absent, the outputs stay untouched. Offset and length come back as stored,
// without comparison to the file size.
bool kit_ttf_table(const std::vector<uint8_t> &file, const char *tag, size_t *offset, size_t *length)
{
    size_t at = kit_ttf_record(file, tag);
    if (at == 0) {
        return false;
    }
    auto rd = [&](size_t p) {
        return static_cast<size_t>(file[p]) << 24 | static_cast<size_t>(file[p + 1]) << 16 |
               static_cast<size_t>(file[p + 2]) << 8 | file[p + 3];
    };
    *offset = rd(at + 8);
    *length = rd(at + 12);
    return true;
}

// Glyph numbers are push order, and the component list, the character map and the kerning pair
// refer to them, so an insertion in the middle shifts them all.
kit_ttf_font kit_ttf_blocks()
{
    kit_ttf_font f;
    auto simple = [](int advance, std::vector<std::vector<kit_ttf_point>> contours) {
        kit_ttf_glyph g;
        g.advance = advance;
        g.contours = std::move(contours);
        return g;
    };
    f.glyphs.push_back(simple(4, {}));
    f.glyphs.push_back(simple(4, {}));
    f.glyphs.push_back(
        simple(8, {kit_ttf_rect(1, 0, 3, 10), kit_ttf_rect(5, 0, 7, 10), kit_ttf_rect(3, 4, 5, 6)}));
    f.glyphs.push_back(simple(4, {kit_ttf_rect(1, 0, 3, 10)}));
    f.glyphs.push_back(simple(6, {kit_ttf_rect(0, 0, 6, 10)}));
    f.glyphs.push_back(simple(6, {kit_ttf_rect(0, 0, 6, 10)}));
    // The outline is 40 wide but the advance is 6, so it reaches far over the glyphs after it.
    f.glyphs.push_back(simple(6, {kit_ttf_rect(0, 0, 40, 10)}));
    f.glyphs.push_back(simple(4, {kit_ttf_rect(1, 0, 3, 20)}));
    f.glyphs.push_back(simple(4, {kit_ttf_rect(1, -3, 3, 5)}));
    kit_ttf_glyph e;
    e.advance = 8;
    // Glyph 3 is used twice, the second time moved by 3, which gives bars at x 1 to 3 and 4 to 6.
    e.components = {{3, 0, 0, 1.0f}, {3, 3, 0, 1.0f}};
    f.glyphs.push_back(e);
    // On-curve points at the middle of each side alternate with off-curve corners, giving a
    // rounded shape of four quadratic curves.
    f.glyphs.push_back(simple(9, {{{4, 0, true}, {0, 0, false}, {0, 4, true}, {0, 8, false}, {4, 8, true},
                                   {8, 8, false}, {8, 4, true}, {8, 0, false}}}));
    f.cmap = {{' ', 1}, {'H', 2}, {'I', 3}, {'A', 4}, {'V', 5}, {'W', 6}, {'T', 7}, {'g', 8}, {'E', 9}, {'o', 10}};
    // A followed by V moves 2 units closer, an advance of 4 instead of 6.
    f.kerning = {{4, 5, -2}};
    return f;
}
