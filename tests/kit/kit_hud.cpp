// kit_hud -- writes the HUD's records for tests: PAL palettes, CPIT cockpit windows and FONT bitmap fonts.
#include "kit_hud.h"

#include "kit_bytes.h"
#include "kit_prj.h"

std::vector<uint8_t> kit_pal(const std::vector<uint8_t> &rgb768, size_t lead, uint8_t fill)
{
    std::vector<uint8_t> out(lead, fill);
    out.insert(out.end(), rgb768.begin(), rgb768.end());
    return out;
}

std::vector<uint8_t> kit_cpit(const std::vector<kit_cpit_rect> &rects, bool terminate, size_t min_size)
{
    kit_bytes b;
    b.zeros(40);
    for (const kit_cpit_rect &r : rects) {
        b.i16(r.x).i16(r.y).i16(r.w).i16(r.h);
    }
    if (terminate) {
        b.zeros(8);
    }
    while (b.size() < min_size) {
        b.u8(0);
    }
    return b.b;
}

static bool glyph_present(const kit_font &font, int i)
{
    if (i < 0 || i >= static_cast<int>(font.glyphs.size())) {
        return false;
    }
    return font.present.empty() || (i < static_cast<int>(font.present.size()) && font.present[i]);
}

uint32_t kit_font_offset(const kit_font &font, int i)
{
    if (!glyph_present(font, i)) {
        return font.missing_offset & 0xFFFFFF;
    }
    uint32_t at = 528;
    for (int k = 0; k < i; k++) {
        if (glyph_present(font, k)) {
            at += 4 + static_cast<uint32_t>(font.glyphs[k].pixels.size());
        }
    }
    return at;
}

std::vector<uint8_t> kit_font_record(const kit_font &font)
{
    kit_bytes b;
    b.zeros(4).u16(font.count).zeros(2).u16(font.height).zeros(2).u8(font.transparent).zeros(3);
    for (int i = 0; i < 128; i++) {
        uint32_t off = kit_font_offset(font, i);
        b.u8(off).u8(off >> 8).u8(off >> 16).u8(0xAA);
    }
    for (int i = 0; i < static_cast<int>(font.glyphs.size()); i++) {
        if (glyph_present(font, i)) {
            b.u16(font.glyphs[i].w).zeros(2).bytes(font.glyphs[i].pixels);
        }
    }
    return b.b;
}

bool kit_hud_write(const std::string &path, const std::vector<kit_hud_rec> &records)
{
    kit_prj_archive arc;
    for (const kit_hud_rec &r : records) {
        kit_prj_type *t = nullptr;
        for (kit_prj_type &have : arc.types) {
            if (have.tag == r.type) {
                t = &have;
            }
        }
        if (!t) {
            arc.types.push_back(kit_prj_type{});
            t = &arc.types.back();
            t->tag = r.type;
        }
        uint16_t id = static_cast<uint16_t>(t->records.size() + 1);
        t->records.push_back(kit_prj_rec(id, r.name, r.payload));
    }
    return kit_prj_write(path, arc);
}
