// The smooth video filter checked against ImageMagick's Mitchell resize: the
// same palettised picture is scaled by both, and away from the edges (where
// ImageMagick shortens the kernel and renormalises instead of repeating the
// edge pixels) every channel agrees within VIDFX_MAGICK_TOLERANCE levels. The
// filter rounds each pass to 8 bits with 12-bit weights; ImageMagick keeps 16
// bits between its passes.
//
// Both clamp between the passes, where the cubic's overshoot at sharp edges
// leaves 0..255. ImageMagick filters the columns first unless the picture grows
// more in width than in height; the filter always does the rows first. So a
// picture of full-range colours is compared where it grows more in width, and
// one whose colours stay in 40..215 (the overshoot never reaches the limits)
// at every proportion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit_bytes.h"
#include "kit_fs.h"
#include "kit_smk.h"
#include "vidfx.h"

namespace {

constexpr int VIDFX_MAGICK_TOLERANCE = 2;

struct scale_case {
    int sw, sh, ow, oh;
    bool full_range; // colours 0..255, else 40..215
};

TEST(VidfxMagick, SmoothMatchesMitchellResize)
{
    if (!kit_have_tool("convert")) {
        GTEST_SKIP() << "ImageMagick is not available (the Windows build's tests run under Wine without it)";
    }
    const scale_case cases[] = {
        {60, 40, 200, 90, true},   {64, 48, 160, 96, true},   {40, 40, 130, 41, true},  {64, 48, 128, 96, false},
        {64, 48, 160, 120, false}, {32, 24, 320, 240, false}, {40, 30, 41, 100, false}, {80, 60, 83, 61, false},
    };
    std::string dir = kit_tmpdir();
    vidfx_state *s = vidfx_new();
    ASSERT_NE(s, nullptr);
    for (const scale_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.ow) + "x" +
                     std::to_string(c.oh));
        // The kit's moving picture: noise, gradients, flat tiles and stripes.
        std::vector<uint8_t> src = kit_smk_picture(c.sw, c.sh, 5);
        std::vector<uint8_t> pal(768);
        std::vector<uint8_t> pal6 = kit_smk_palette(11);
        for (size_t i = 0; i < 768; i++) {
            pal[i] = kit_smk_widen(pal6[i]);
            if (!c.full_range) {
                pal[i] = static_cast<uint8_t>(40 + pal[i] * 175 / 255);
            }
        }
        kit_bytes ppm;
        ppm.str("P6\n" + std::to_string(c.sw) + " " + std::to_string(c.sh) + "\n255\n");
        for (uint8_t v : src) {
            ppm.bytes(&pal[3 * v], 3);
        }
        std::string in = dir + "/src.ppm", out = dir + "/out.rgb";
        ASSERT_TRUE(kit_write_file(in, ppm.b));
        std::string cmd = "convert " + kit_quote(in) + " -filter Mitchell -resize " + std::to_string(c.ow) + "x" +
                          std::to_string(c.oh) + "! -depth 8 rgb:" + kit_quote(out);
        ASSERT_EQ(kit_run(cmd), 0) << cmd;
        std::vector<uint8_t> ref = kit_read_file(out);
        ASSERT_EQ(ref.size(), static_cast<size_t>(c.ow) * c.oh * 3) << "ImageMagick's picture";

        const int pitch = c.ow * 3 + 5;
        std::vector<uint8_t> ours(static_cast<size_t>(pitch) * c.oh);
        ASSERT_EQ(vidfx_render(s, VIDFX_SMOOTH, src.data(), c.sw, c.sh, pal.data(), ours.data(), c.ow, c.oh, pitch), 0);
        // The kernel reaches 2 source pixels: skip the output pixels whose
        // taps reach past the edge.
        const int mx = 2 * (c.ow + c.sw - 1) / c.sw + 1, my = 2 * (c.oh + c.sh - 1) / c.sh + 1;
        for (int y = my; y < c.oh - my; y++) {
            for (int x = mx; x < c.ow - mx; x++) {
                for (int ch = 0; ch < 3; ch++) {
                    int a = ours[static_cast<size_t>(y) * pitch + 3 * x + ch];
                    int b = ref[(static_cast<size_t>(y) * c.ow + x) * 3 + ch];
                    ASSERT_LE(std::abs(a - b), VIDFX_MAGICK_TOLERANCE)
                        << "pixel (" << x << ", " << y << ") channel " << ch << ": ours " << a << ", ImageMagick's "
                        << b;
                }
            }
        }
    }
    vidfx_free(s);
    kit_rmtree(dir);
}

} // namespace
