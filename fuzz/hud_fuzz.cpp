// Fuzzes the HUD's readers of cockpit records: the input is a record set (see fuzz_common.h) of PAL,
// CPIT, FONT and SHP records. The context takes the "COCKPIT" palette, the layout is read, every font
// is loaded and measured and its glyph sheet magnified, and the first frames of every sprite go
// through the loader and the texture image (palette, remap, Scale3x, bleed). No GPU device exists
// here, so nothing is uploaded.
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "hud.h"
#include "kit_hud.h"
#include "kit_prj.h"
#include "kit_shp.h"
#include "kit_unit.h"
#include "prj.h"
#include "shp.h"

// The largest sheet or sprite magnified here; larger ones only cost time.
static const size_t FUZZ_MAGNIFY_MAX = 1 << 16;

static void fonts(hud_context *ctx, prj_archive *archive, const std::vector<fuzz_record> &records)
{
    static const char *texts[] = {"HEAT 100%", "\x01\x7f\x80\xff", ""};
    for (const fuzz_record &r : records) {
        if (r.tag != "FONT") {
            continue;
        }
        if (hud_font_load(ctx, archive, r.name.c_str()) == 0) {
            if (ctx->cell_w < 1 || ctx->font_wmax < 1 || ctx->font_h < 0 ||
                ctx->font_h > HUD_FONT_MAX_HEIGHT) {
                abort(); // a loaded font has cells and a height within the limit
            }
            for (const char *t : texts) {
                volatile float w = hud_text_width(ctx, t);
                (void)w;
            }
            volatile float h = hud_text_height(ctx);
            (void)h;
        }
        hud_font_sheet sheet;
        if (hud_font_build(r.payload.data(), r.payload.size(), &sheet) == 0) {
            size_t n = static_cast<size_t>(sheet.w) * static_cast<size_t>(sheet.h);
            if (n <= FUZZ_MAGNIFY_MAX) {
                free(hud_scale3x(sheet.rgba, sheet.w, sheet.h));
            }
            hud_font_sheet_free(&sheet);
        }
    }
}

static void sprites(hud_context *ctx, prj_archive *archive, const std::vector<fuzz_record> &records,
                    fuzz_rng &rng)
{
    for (const fuzz_record &r : records) {
        if (r.tag != "SHP") {
            continue;
        }
        for (int frame = 0; frame < 3; frame++) {
            int from = static_cast<int>(rng.below(257)) - 1;
            int to = static_cast<int>(rng.below(256));
            hud_sprite sprite;
            if (hud_sprite_load_remap(ctx, archive, r.name.c_str(), frame, from, to, &sprite) == 0) {
                hud_sprite_free(&sprite);
            }
            shp_frame f;
            if (shp_decode(r.payload.data(), r.payload.size(), frame, &f) != 0) {
                continue;
            }
            if (static_cast<size_t>(f.w) * static_cast<size_t>(f.h) <= FUZZ_MAGNIFY_MAX) {
                int w = 0, h = 0;
                uint32_t *img = hud_sprite_rgba(ctx, f.pixels, f.mask, f.w, f.h, from, to, &w, &h);
                if (img != nullptr && (w != 3 * f.w || h != 3 * f.h)) {
                    abort(); // the texture image is the frame magnified three times
                }
                free(img);
            }
            shp_frame_free(&f);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<fuzz_record> records;
    prj_archive *archive = fuzz_records_open(data, size, &records);
    if (archive == nullptr) {
        return 0;
    }
    fuzz_rng rng(data, size);
    hud_context *ctx = hud_create(archive);
    if (ctx != nullptr) {
        hud_layout_rect rects[24];
        int n = hud_layout(archive, rects, 24);
        if (n < 0 || n > 24) {
            abort();
        }
        fonts(ctx, archive, records);
        sprites(ctx, archive, records, rng);
        hud_destroy(ctx);
    }
    prj_close(archive);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_prj_archive a;
    std::vector<uint8_t> six(768);
    for (size_t i = 0; i < six.size(); i++) {
        six[i] = static_cast<uint8_t>(i % 64);
    }
    kit_prj_put(a, "PAL", "COCKPIT", kit_pal(six, 32, 200));
    kit_prj_put(a, "CPIT", "KZ7MECH", kit_cpit({{-5, 2, 30, 40}, {100, 120, 1, 0}, {1, 2, 3, 4}}));
    kit_font f;
    f.height = 5;
    f.transparent = 3;
    for (int i = 0; i < 100; i++) {
        kit_font_glyph g;
        g.w = i % 9;
        for (int k = 0; k < g.w * f.height; k++) {
            g.pixels.push_back(static_cast<uint8_t>(k % 4));
        }
        f.glyphs.push_back(g);
    }
    f.glyphs[40].w = 33; // wider than a glyph may be: empty
    kit_prj_put(a, "FONT", "KFONT", kit_font_record(f));
    kit_shp_image im = fuzz_shp_sprite();
    kit_shp_image dot;
    dot.w = 1;
    dot.h = 1;
    dot.pixels = {7};
    kit_prj_put(a, "SHP", "KSPRITE", kit_shp(std::vector<kit_shp_image>{im, dot}));
    out.push_back({"cockpit.rec", fuzz_records_bytes(fuzz_records_from_kit(a))});

    // An 8-bit palette, a layout without its end group and a font with missing glyphs.
    kit_prj_archive b;
    std::vector<uint8_t> eight(768, 10);
    eight[5] = 64;
    kit_prj_put(b, "PAL", "COCKPIT", kit_pal(eight));
    kit_prj_put(b, "CPIT", "KZ7MECH", kit_cpit({{1, 2, 3, 4}}, false));
    kit_font gaps = f;
    gaps.present.assign(gaps.glyphs.size(), true);
    for (size_t i = 0; i < gaps.present.size(); i += 3) {
        gaps.present[i] = false;
    }
    gaps.count = 200;
    kit_prj_put(b, "FONT", "KGAPS", kit_font_record(gaps));
    out.push_back({"gaps.rec", fuzz_records_bytes(fuzz_records_from_kit(b))});
}

FUZZ_SEEDS(seeds)
