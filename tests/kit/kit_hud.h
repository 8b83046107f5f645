// kit_hud -- writes the HUD's records for tests: PAL palettes, CPIT cockpit windows and FONT bitmap fonts.
//
// Each writer returns a record payload for kit_prj (type "PAL", "CPIT" or
// "FONT"); SHP sprites come from kit_shp. Fields the HUD does not read are
// written as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A PAL payload: `lead` filler bytes (value `fill`) and then the 768 palette bytes.
std::vector<uint8_t> kit_pal(const std::vector<uint8_t> &rgb768, size_t lead = 0, uint8_t fill = 0);

struct kit_cpit_rect {
    int x, y, w, h; // stored as signed 16-bit values
};
// A CPIT payload: 40 head bytes, the rectangles as groups of four i16, then
// (with `terminate`) a group of zeros. Zero bytes are added up to min_size.
std::vector<uint8_t> kit_cpit(const std::vector<kit_cpit_rect> &rects, bool terminate = true,
                              size_t min_size = 48);

struct kit_font_glyph {
    int w = 0;                   // the stored width (u16), also when above 32
    std::vector<uint8_t> pixels; // h rows of w bytes, as stored (any length: the next glyph follows)
};
struct kit_font {
    int count = 128;         // stored glyph count (u16)
    int height = 0;          // stored glyph height (u16)
    uint8_t transparent = 0; // the transparent colour index
    // Glyph i's data, laid out after the 528-byte table in order; a glyph with
    // no entry (or index beyond the list) gets the offset `missing_offset`.
    std::vector<kit_font_glyph> glyphs;
    std::vector<bool> present;          // present[i]: glyph i has data (default: all in `glyphs`)
    uint32_t missing_offset = 0xFFFFFF; // 24 bits; past the record by default
};
// The HUD font of a set (0 the plain set for 320 x 200, 1 the "6" set for 640 x 480, 2 the "K" set for
// the high resolutions): the printable characters 32..126 rasterised from Liberation Sans (regular for the
// plain set, bold for the others) at 8, 13 and
// 20 pixels to the em, glyph heights 7, 11 and 17 (the baseline above the descenders), each glyph as wide
// as its advance (at most 32; in the plain set also one column wider than its ink, so that letters stand
// apart), ink 1 on the transparent index 0; the other glyphs have width 0. Where the font is not installed
// (kit_hud_has_font false) every glyph is a block of ink, 2 x 3, 4 x 6 or 6 x 9.
kit_font kit_hud_font(int set);
bool kit_hud_has_font();

// A FONT payload: head (count at 4, height at 8, transparent index at 12),
// 128 offsets of 24 bits (fourth byte 0xAA, which readers ignore), then each
// present glyph as u16 width, two zero bytes and its pixel bytes.
std::vector<uint8_t> kit_font_record(const kit_font &font);
// Where glyph i's data starts in kit_font_record's payload (its width field),
// or missing_offset.
uint32_t kit_font_offset(const kit_font &font, int i);

// One record of kit_hud_write: its type tag, name and payload.
struct kit_hud_rec {
    const char *type;
    const char *name;
    std::vector<uint8_t> payload;
};
// Writes a PRJ archive holding the records, grouped by type in order of first
// appearance, ids from 1 in each type. false when the file cannot be written.
bool kit_hud_write(const std::string &path, const std::vector<kit_hud_rec> &records);

// The dark entry of both cockpit palettes (kit_hud_cockpit's and the in-mission menu's of kit_game): the
// menu panel's fill.
enum { KIT_HUD_DARK = 255 };
constexpr uint8_t KIT_HUD_DARK_RGB[3] = {4, 6, 10}; // 6-bit

struct kit_prj_archive;
// The cockpit layout of kit_hud_cockpit: 19 windows in the DOS cockpit's 320 x 200 layout,
//   0 radar (5, 4, 76, 63)      1 throttle (275, 130, 43, 66)   2 multi-function display (258, 146, 52, 33)
//   3..16 weapon list rows (245, 40 + 7 (n - 3), 72, 7)      17 target display (2, 118, 60, 46)
//   18 target text (2, 166, 60, 20).
std::vector<kit_cpit_rect> kit_hud_layout();
// Adds the cockpit's records to an archive: the "COCKPIT" palette (colour i =
// (i >> 2, 63 - (i >> 2), (i * 5 >> 2) & 63), but colour 0 black and KIT_HUD_DARK), the CPIT record "KZ7MECH" with
// kit_hud_layout(), and every HUD sprite in the three sets (plain, "6", "K";
// the plain set at half and "K" at 8/5 of the "6" size): the outline of a box (a one-pixel frame of
// colour 1 + (its number & 127), transparent inside), 12 x 8 pixels in the
// "6" set (PAUSED 48 x 12 in colour 40; the message bar MSGBAR 640 x 20, filled with KIT_HUD_DARK inside
// its frame, as the messages' text stands on it), SNOWCLR with ten frames of 16 x 16 noise, and
// the font BASE6X7 in each set (kit_hud_font).
void kit_hud_cockpit(kit_prj_archive &archive);

// One damage region of a HUD record, in the DOS cockpit's 320 x 200 pixels.
struct kit_hud_region {
    int x, y, w, h;
};
// A HUD record payload of a chassis: the outline's SHP base id as an i32 at byte 40 (negative: no outline)
// and the regions as four i32 each from byte 52 (15 slots, zeros past the list); `size` cuts the record.
std::vector<uint8_t> kit_hud_damage_record(int32_t outline_base, const std::vector<kit_hud_region> &regions,
                                           size_t size = 292);
// The 15 regions of kit_hud_outline: region r at (4 (r % 5), 5 (r / 5)), 4 x 5, covering the outline.
std::vector<kit_hud_region> kit_hud_regions();
// A chassis's damage outline: SHP records "<shp>", "<shp>6" and "<shp>K" at three consecutive ids (the
// plain, "6" and "K" sets: 20 x 15, 40 x 30 and 64 x 48 pixels, colour 6 inside a colour-15 border),
// and the HUD record named by the chassis with the first id as its base and kit_hud_regions(). Returns the
// base id.
uint16_t kit_hud_outline(kit_prj_archive &archive, const std::string &chassis, const std::string &shp);
