// Fuzzes the font checks and everything after them: the bytes as a font file; when the checks accept it,
// widths and bitmaps of a few texts at a few sizes, as the text layer asks for them.
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "kit_ttf.h"
#include "ttext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ttext_load_memory(data, size) != 0) {
        return 0;
    }
    static std::string all;
    if (all.empty()) {
        for (int c = 1; c < 256; c++) {
            all += static_cast<char>(c);
        }
    }
    const char *texts[] = {"HAVE To", all.c_str(), ""};
    struct size_case {
        float cap, factor, tracking;
    } sizes[] = {{12, 1, 0}, {7.5f, 0.72f, 1.5f}, {30, -1, -2}, {0, 1, 0}};
    for (const char *text : texts) {
        for (const size_case &s : sizes) {
            volatile float w = ttext_width(text, s.cap, s.factor);
            (void)w;
            int bw = 0, bh = 0, bb = 0;
            uint8_t *bitmap = ttext_render_track(text, s.cap, s.factor, s.tracking, &bw, &bh, &bb);
            if (bitmap) {
                unsigned sum = 0;
                for (size_t i = 0; i < static_cast<size_t>(bw) * static_cast<size_t>(bh); i++) {
                    sum += bitmap[i];
                }
                volatile unsigned keep = sum;
                (void)keep;
                free(bitmap);
            }
        }
    }
    // One large size: a big bitmap from a small font.
    int bw = 0, bh = 0, bb = 0;
    free(ttext_render_track("H", 400, 1, 0, &bw, &bh, &bb));
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    const kit_ttf_kerning forms[] = {KIT_TTF_KERN_TABLE, KIT_TTF_GPOS_PAIRS, KIT_TTF_GPOS_CLASSES};
    for (kit_ttf_kerning form : forms) {
        kit_ttf_font f = kit_ttf_blocks();
        f.kerning_form = form;
        f.kerning.push_back({5, 3, 1});
        f.long_loca = form == KIT_TTF_GPOS_PAIRS;
        out.push_back({"blocks-" + std::to_string(static_cast<int>(form)), kit_ttf(f)});
    }
}

FUZZ_SEEDS(seeds)
