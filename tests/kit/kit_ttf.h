// kit_ttf -- writes small TrueType fonts from the format for tests: outlines, metrics, a Unicode map, kerning.
//
// A font is described glyph by glyph: simple glyphs as contours of points (on or off the curve), composite
// glyphs as components placed by an offset and an optional uniform scale. The file has the tables a
// TrueType renderer needs (head, hhea, maxp, hmtx, cmap as a Windows Unicode format-4 map, loca in the short
// or long form, glyf) and kerning either as an old kern table or as a GPOS pair adjustment (per glyph
// pairs, or by glyph classes). kit_ttf_table finds a table again, so tests can damage it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct kit_ttf_point {
    int x = 0, y = 0;
    bool on = true; // on the curve (else a quadratic control point)
};

struct kit_ttf_component {
    int glyph = 0;
    int dx = 0, dy = 0;   // offset in font units
    float scale = 1.0f;   // other than 1: stored as a uniform 2.14 scale
};

struct kit_ttf_glyph {
    int advance = 0;
    std::vector<std::vector<kit_ttf_point>> contours;
    std::vector<kit_ttf_component> components; // not empty: a composite glyph
    bool has_box = false;                      // false: the box is the outline's extent
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct kit_ttf_kern {
    int left = 0, right = 0; // glyph indices
    int value = 0;           // font units added to the left glyph's advance
};

enum kit_ttf_kerning { KIT_TTF_KERN_TABLE, KIT_TTF_GPOS_PAIRS, KIT_TTF_GPOS_CLASSES };

struct kit_ttf_font {
    int units_per_em = 16;
    int ascent = 12, descent = -3, line_gap = 0;
    std::vector<kit_ttf_glyph> glyphs;     // glyph 0 is the missing-character glyph
    std::vector<std::pair<int, int>> cmap; // character code -> glyph
    std::vector<kit_ttf_kern> kerning;     // none: no kerning table
    kit_ttf_kerning kerning_form = KIT_TTF_KERN_TABLE;
    bool long_loca = false;
};

// A rectangle contour from (x0, y0) to (x1, y1), on-curve corners.
std::vector<kit_ttf_point> kit_ttf_rect(int x0, int y0, int x1, int y1);

std::vector<uint8_t> kit_ttf(const kit_ttf_font &font);

// The offset and length of a table in a font file; false when it has none.
bool kit_ttf_table(const std::vector<uint8_t> &file, const char *tag, size_t *offset, size_t *length);
// Where the table's 16-byte record sits in the table directory (tag, checksum, offset, length); 0 when the
// file has no such table.
size_t kit_ttf_record(const std::vector<uint8_t> &file, const char *tag);

// The block font: ascent 12, descent -3; every glyph is made of axis-aligned rectangles on whole units, so
// at a scale of one pixel per unit its coverage is exactly 0 or 255.
//   glyph 0 (missing)  empty, advance 4     ' ' glyph 1  empty, advance 4
//   'H' glyph 2  stems x 1..3 and 5..7, bar 3..5 at y 4..6, y 0..10, advance 8 (cap height 10)
//   'I' glyph 3  x 1..3, y 0..10, advance 4
//   'A' glyph 4 and 'V' glyph 5  x 0..6, y 0..10, advance 6; the pair A V kerns by -2
//   'W' glyph 6  x 0..40, y 0..10, advance 6 (ink far past its advance)
//   'T' glyph 7  x 1..3, y 0..20, advance 4 (ink above the ascent)
//   'g' glyph 8  x 1..3, y -3..5, advance 4 (ink below the baseline)
//   'E' glyph 9  composite: glyph 3 twice, at x offsets 0 and 3, advance 8
//   'o' glyph 10 a diamond of off-curve points (a curved outline) inside x 0..8, y 0..8, advance 9
kit_ttf_font kit_ttf_blocks();
