// vidfx_bench -- the video filter's time per frame for each mode, a 640x480 source filtered to output sizes from
// 640x480 to 1920x1080.
//
// usage: vidfx_bench [frames]   (default 20 a mode and size; the median is shown)
//
// The first render of each mode and size builds the tables and is timed
// apart; the frames after it reuse them, as the video player does.
#include "vidfx.h"

#include "kit_smk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 20;
    if (frames < 1) {
        fprintf(stderr, "usage: %s [frames]\n", argv[0]);
        return 2;
    }
    const int sw = 640, sh = 480;
    std::vector<std::vector<uint8_t>> sources;
    for (int k = 0; k < 4; k++) {
        sources.push_back(kit_smk_picture(sw, sh, k));
    }
    std::vector<uint8_t> pal6 = kit_smk_palette(3), pal(768);
    for (size_t i = 0; i < 768; i++) {
        pal[i] = kit_smk_widen(pal6[i]);
    }
    const struct {
        int w, h;
    } sizes[] = {{640, 480}, {1280, 960}, {1440, 1080}, {1920, 1080}};
    const char *names[VIDFX_MODES] = {"original", "smooth", "scanlines", "crt", "crt_curved"};
    printf("source %dx%d; ms a frame (median of %d), first render with the table build in brackets\n", sw, sh,
           frames);
    printf("%-11s", "mode");
    for (const auto &s : sizes) {
        printf("  %15dx%-4d", s.w, s.h);
    }
    printf("\n");
    uint32_t check = 0;
    for (int mode = 0; mode < VIDFX_MODES; mode++) {
        printf("%-11s", names[mode]);
        for (const auto &s : sizes) {
            vidfx_state *st = vidfx_new();
            std::vector<uint8_t> out(static_cast<size_t>(s.w) * s.h * 3);
            auto t0 = std::chrono::steady_clock::now();
            vidfx_render(st, mode, sources[0].data(), sw, sh, pal.data(), out.data(), s.w, s.h, s.w * 3);
            double first = ms_since(t0);
            std::vector<double> t;
            for (int k = 0; k < frames; k++) {
                const std::vector<uint8_t> &src = sources[static_cast<size_t>(k) % sources.size()];
                t0 = std::chrono::steady_clock::now();
                vidfx_render(st, mode, src.data(), sw, sh, pal.data(), out.data(), s.w, s.h, s.w * 3);
                t.push_back(ms_since(t0));
                check += out[static_cast<size_t>(k) * 7919 % out.size()];
            }
            std::sort(t.begin(), t.end());
            printf("  %8.2f (%6.2f)", t[t.size() / 2], first);
            vidfx_free(st);
        }
        printf("\n");
    }
    printf("(check %u)\n", check);
    return 0;
}
