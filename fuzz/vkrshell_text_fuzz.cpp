// Fuzzes the bitmap font reader of the text layer: the bytes as a font entry, every character painted
// into the frame buffer at the edges and the middle of the picture, measured, queued and covered.
#include <cstring>

#include "fuzz_common.h"
#include "kit_shellfont.h"
#include "vkrshell_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_exact bytes(data, size);
    shell_font font = {bytes.data, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size)};
    char all[256];
    for (int i = 1; i < 256; i++) {
        all[i - 1] = static_cast<char>(i);
    }
    all[255] = '\0';
    const int at[][2] = {{0, 0}, {-7, -3}, {630, 470}, {320, 240}};
    g_text_hires = 0;
    for (const auto &p : at) {
        draw_text(&font, p[0], p[1], all, 16);
        draw_text(&font, p[0], p[1], all + 100, -1);
    }
    volatile int w = text_width(&font, all);
    (void)w;
    g_text_hires = 1;
    g_ntext = 0;
    g_ntcover = 0;
    draw_text(&font, 10, 10, all + 31, -1);
    draw_text(&font, 300, 200, "HELLO", -1);
    vkr_text_cover(0, 0, 640, 40);
    text_layer_cull(0, 0, 640, 480);
    g_ntext = 0;
    g_ntcover = 0;
    g_text_hires = 0;
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    out.push_back({"standard", kit_shell_font_bytes(kit_shell_font_standard())});
    out.push_back({"cut-last-glyph", kit_shell_font_bytes(kit_shell_font_standard(), true)});
    kit_shell_font bare;
    out.push_back({"no-glyphs", kit_shell_font_bytes(bare)});
}

FUZZ_SEEDS(seeds)
