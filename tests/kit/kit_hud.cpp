// kit_hud -- writes the HUD's records for tests: PAL palettes, CPIT cockpit windows and FONT bitmap fonts.
#include "kit_hud.h"

#include <algorithm>


#include "kit_bytes.h"
#include "kit_fs.h"
#include "kit_prj.h"
#include "kit_shp.h"
#include "kit_sans.h"
#include "kit_unit.h"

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

std::vector<kit_cpit_rect> kit_hud_layout()
{
    std::vector<kit_cpit_rect> r = {{5, 4, 76, 63}, {275, 130, 43, 66}, {258, 146, 52, 33}};
    for (int n = 3; n <= 16; n++) {
        r.push_back({245, 40 + 7 * (n - 3), 72, 7});
    }
    r.push_back({2, 118, 60, 46});
    r.push_back({2, 166, 60, 20});
    return r;
}

// The names of the HUD's sprites, without the set's suffix.
static std::vector<std::string> hud_sprite_names()
{
    std::vector<std::string> n = {"COMPASS", "RETICLE", "RCLINOP", "RCLLOCK", "RCLNOLK", "RCLPLOC", "RCLTGT",
                                  "RCLGLOC", "VTGT_NP", "VTGT_NR", "CRTLFT",  "CRTRGHT", "CRTUP",   "CRTDOWN",
                                  "TGTNP",   "VP_RER",  "VP_DWN",  "VP_WPN",  "TGTGTE",  "TGTGTF",  "TGTGTN",
                                  "RUSERGP", "RNP",     "RRNP",    "RTGTNP",  "RRTGTNP", "TGTOFFF", "TGTOFFE",
                                  "TGTOFFN", "ALTTAPE", "ALTTOP",  "ALTMKR1", "ALTMKR2", "MSGBAR"};
    for (const char *base : {"RGP", "RTGTGP", "RTGTGT", "RTGTOF"}) {
        for (const char *s : {"F", "E", "N"}) {
            n.push_back(std::string(base) + s);
        }
    }
    for (int i = 1; i <= 4; i++) {
        for (const char *s : {"", "E", "N"}) {
            n.push_back("TGTGP" + std::to_string(i) + s);
        }
        n.push_back("CMPMKR" + std::to_string(i));
    }
    return n;
}

// An outlined box: a one-pixel frame of the colour around a transparent inside, so that the 3D view stays
// visible under the HUD's sprites.
static kit_shp_image hud_box(int w, int h, int colour)
{
    kit_shp_image im;
    im.w = w;
    im.h = h;
    im.pixels.resize(static_cast<size_t>(w * h));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            im.pixels[static_cast<size_t>(y * w + x)] = edge ? colour : KIT_SHP_CLEAR;
        }
    }
    return im;
}

// A filled box with a frame of another colour (the damage outline's form).
static kit_shp_image filled_box(int w, int h, int colour, int frame)
{
    kit_shp_image im = hud_box(w, h, frame);
    for (int &p : im.pixels) {
        p = p == KIT_SHP_CLEAR ? colour : p;
    }
    return im;
}

namespace {

// Liberation Sans: bold (bold = 1) for the larger sets, regular for the smallest, where bold strokes merge.
const kit_sans &hud_ttf_font(int bold = 1)
{
    return kit_sans_font(bold != 0);
}

// The em size of each set's font in pixels and its glyph height: the plain set for the 320 x 200 cockpit,
// "6" for 640 x 480 and "K" for the high set (1024 x 768 and above).
struct hud_font_size {
    float px;
    int height;
};
const hud_font_size k_hud_font_sizes[3] = {{8.0f, 7}, {13.0f, 11}, {20.0f, 17}};

// The box glyphs of a machine without the font: every printable glyph a w x h block.
kit_font box_font(int gw, int gh)
{
    kit_font f;
    f.height = gh;
    for (int i = 0; i < 128; i++) {
        kit_font_glyph g;
        g.w = gw;
        g.pixels.assign(static_cast<size_t>(gw * gh), i == ' ' ? 0 : 1);
        f.glyphs.push_back(g);
    }
    return f;
}

} // namespace

bool kit_hud_has_font()
{
    return hud_ttf_font(0).ok && hud_ttf_font(1).ok;
}

kit_font kit_hud_font(int set)
{
    set = std::clamp(set, 0, 2);
    const kit_sans &t = hud_ttf_font(set > 0);
    if (!kit_hud_has_font()) {
        static const int box[3][2] = {{2, 3}, {4, 6}, {6, 9}};
        return box_font(box[set][0], box[set][1]);
    }
    const hud_font_size size = k_hud_font_sizes[set];
    const float scale = stbtt_ScaleForPixelHeight(&t.info, size.px);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&t.info, &ascent, &descent, &gap);
    // The baseline leaves the descenders their rows inside the glyph height.
    const int base = size.height - std::max(1, static_cast<int>(-descent * scale + 0.5f));
    kit_font f;
    f.height = size.height;
    for (int c = 0; c < 128; c++) {
        kit_font_glyph g;
        if (c < 32 || c > 126) {
            g.w = 0;
            f.glyphs.push_back(g);
            continue;
        }
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&t.info, c, &adv, &lsb);
        // The ink on a scratch as wide as the widest glyph, then cut to the glyph's width.
        std::vector<uint8_t> ink(static_cast<size_t>(32 * size.height), 0);
        int right = -1;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&t.info, c, scale, scale, &x0, &y0, &x1, &y1);
        const int w = x1 - x0, h = y1 - y0;
        if (w > 0 && h > 0) {
            std::vector<uint8_t> cov(static_cast<size_t>(w * h));
            stbtt_MakeCodepointBitmap(&t.info, cov.data(), w, h, w, scale, scale, c);
            // Small sizes keep thin strokes with a lower threshold; a glyph whose one thin stroke reaches it
            // nowhere (the underscore's) takes three quarters of its strongest coverage.
            const int strongest = *std::max_element(cov.begin(), cov.end());
            const int threshold = std::min(set == 0 ? 60 : 110, strongest * 3 / 4);
            for (int j = 0; j < h; j++) {
                for (int i = 0; i < w; i++) {
                    const int x = x0 + i, y = base + y0 + j;
                    if (cov[static_cast<size_t>(j * w + i)] > threshold && x >= 0 && x < 32 && y >= 0 &&
                        y < size.height) {
                        ink[static_cast<size_t>(y * 32 + x)] = 1;
                        right = std::max(right, x);
                    }
                }
            }
        }
        // Each glyph is as wide as its advance. The plain set's strokes fill the advance at 8 pixels to the
        // em, so there a glyph also keeps one empty column after its ink, as a bitmap font of that size does,
        // and the letters stand apart at 320 x 200.
        const int advance = static_cast<int>(adv * scale + 0.5f);
        g.w = std::clamp(set == 0 ? std::max(advance, right + 2) : advance, 2, 32);
        g.pixels.assign(static_cast<size_t>(g.w * size.height), 0);
        for (int y = 0; y < size.height; y++) {
            for (int x = 0; x < g.w; x++) {
                g.pixels[static_cast<size_t>(y * g.w + x)] = ink[static_cast<size_t>(y * 32 + x)];
            }
        }
        f.glyphs.push_back(g);
    }
    return f;
}

void kit_hud_cockpit(kit_prj_archive &a)
{
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; i++) {
        pal[static_cast<size_t>(i * 3)] = static_cast<uint8_t>(i >> 2);
        pal[static_cast<size_t>(i * 3 + 1)] = static_cast<uint8_t>(63 - (i >> 2));
        pal[static_cast<size_t>(i * 3 + 2)] = static_cast<uint8_t>((i * 5 >> 2) & 63);
    }
    // Colour 0, the fill of the secondary view windows, is black, as a game palette's first entry is.
    pal[0] = pal[1] = pal[2] = 0;
    for (int c = 0; c < 3; c++) {
        pal[static_cast<size_t>(KIT_HUD_DARK * 3 + c)] = KIT_HUD_DARK_RGB[c];
    }
    kit_prj_put(a, "PAL", "COCKPIT", kit_pal(pal));
    kit_prj_put(a, "CPIT", "KZ7MECH", kit_cpit(kit_hud_layout()));
    // Sizes per set: plain half, "6" whole, "K" 8/5.
    const struct {
        const char *suffix;
        int num, den;
    } sets[3] = {{"", 1, 2}, {"6", 1, 1}, {"K", 8, 5}};
    const std::vector<std::string> names = hud_sprite_names();
    for (const auto &s : sets) {
        auto size = [&s](int n) { return n * s.num / s.den > 2 ? n * s.num / s.den : 3; };
        for (size_t i = 0; i < names.size(); i++) {
            // The message bar spans the grid's width: 320 x 10 in the plain set.
            const bool bar = names[i] == "MSGBAR";
            const int colour = 1 + static_cast<int>(i & 127);
            kit_prj_put(a, "SHP", names[i] + s.suffix,
                        kit_shp({bar ? filled_box(size(640), size(20), KIT_HUD_DARK, colour)
                                     : hud_box(size(12), size(8), colour)}));
        }
        kit_prj_put(a, "SHP", std::string("PAUSED") + s.suffix, kit_shp({hud_box(size(48), size(12), 40)}));
        std::vector<kit_shp_image> snow;
        uint32_t seed = 12345;
        for (int f = 0; f < 10; f++) {
            kit_shp_image im;
            im.w = im.h = size(16);
            for (int p = 0; p < im.w * im.h; p++) {
                seed = seed * 1103515245u + 12345u;
                im.pixels.push_back((seed >> 16) & 1 ? 15 : KIT_SHP_CLEAR);
            }
            snow.push_back(im);
        }
        kit_prj_put(a, "SHP", std::string("SNOWCLR") + s.suffix, kit_shp(snow));
        const int set = s.den == 2 ? 0 : s.num == 8 ? 2 : 1;
        kit_prj_put(a, "FONT", std::string("BASE6X7") + s.suffix, kit_font_record(kit_hud_font(set)));
    }
}

std::vector<uint8_t> kit_hud_damage_record(int32_t outline_base, const std::vector<kit_hud_region> &regions,
                                           size_t size)
{
    kit_bytes b;
    b.zeros(40);
    b.i32(outline_base);
    b.zeros(8);
    for (size_t r = 0; r < 15; r++) {
        const kit_hud_region g = r < regions.size() ? regions[r] : kit_hud_region{0, 0, 0, 0};
        b.i32(g.x);
        b.i32(g.y);
        b.i32(g.w);
        b.i32(g.h);
    }
    std::vector<uint8_t> out = b.b;
    out.resize(size);
    return out;
}

std::vector<kit_hud_region> kit_hud_regions()
{
    std::vector<kit_hud_region> r;
    for (int i = 0; i < 15; i++) {
        r.push_back({4 * (i % 5), 5 * (i / 5), 4, 5});
    }
    return r;
}

uint16_t kit_hud_outline(kit_prj_archive &a, const std::string &chassis, const std::string &shp)
{
    const uint16_t base = kit_prj_put(a, "SHP", shp, kit_shp({filled_box(20, 15, 6, 15)}));
    kit_prj_put(a, "SHP", shp + "6", kit_shp({filled_box(40, 30, 6, 15)}), static_cast<uint16_t>(base + 1));
    kit_prj_put(a, "SHP", shp + "K", kit_shp({filled_box(64, 48, 6, 15)}), static_cast<uint16_t>(base + 2));
    kit_prj_put(a, "HUD", chassis, kit_hud_damage_record(base, kit_hud_regions()));
    return base;
}

const kit_sans &kit_sans_font(bool bold)
{
    static kit_sans f[2];
    static bool tried[2] = {false, false};
    const int b = bold ? 1 : 0;
    if (!tried[b]) {
        tried[b] = true;
        const char *name = bold ? "LiberationSans-Bold.ttf" : "LiberationSans-Regular.ttf";
        for (const char *dir : {"/usr/share/fonts/truetype/liberation/", "/usr/share/fonts/truetype/liberation2/"}) {
            f[b].file = kit_read_file(std::string(dir) + name);
            if (!f[b].file.empty() &&
                stbtt_InitFont(&f[b].info, f[b].file.data(), stbtt_GetFontOffsetForIndex(f[b].file.data(), 0))) {
                f[b].ok = true;
                break;
            }
        }
    }
    return f[b];
}
