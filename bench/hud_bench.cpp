// HUD sprite images on the processor: milliseconds to build the texture image of a sprite (palette,
// remap, Scale3x, colour bleed) at three sizes, as loading and every re-palettising of a sprite
// does, and the Scale3x copy of a full-width glyph sheet.
#include "hud.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

double ms_per_call(int reps, void (*fn)(void *), void *arg)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; i++) {
        fn(arg);
    }
    std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
    return d.count() / reps;
}

struct sprite_job {
    hud_context *ctx;
    int w, h;
    std::vector<uint8_t> pixels, opacity;
};

void build_sprite(void *p)
{
    sprite_job *j = static_cast<sprite_job *>(p);
    int w = 0, h = 0;
    free(hud_sprite_rgba(j->ctx, j->pixels.data(), j->opacity.data(), j->w, j->h, 5, 9, &w, &h));
}

struct sheet_job {
    std::vector<uint32_t> rgba;
    int w, h;
};

void scale_sheet(void *p)
{
    sheet_job *j = static_cast<sheet_job *>(p);
    free(hud_scale3x(j->rgba.data(), j->w, j->h));
}

} // namespace

int main()
{
    hud_context *ctx = hud_create(nullptr);
    if (!ctx) {
        return 1;
    }
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 768; i++) {
        pal[i] = (uint8_t)((i * 7) & 63);
    }
    hud_set_palette(ctx, pal.data());
    const int sizes[3][2] = {{64, 64}, {320, 200}, {1024, 768}};
    for (const auto &s : sizes) {
        sprite_job j{ctx, s[0], s[1], {}, {}};
        size_t n = (size_t)s[0] * s[1];
        j.pixels.resize(n);
        j.opacity.resize(n);
        for (size_t i = 0; i < n; i++) {
            // Ragged shapes of a few colours with transparent gaps, like cockpit art.
            size_t x = i % s[0], y = i / s[0];
            j.pixels[i] = (uint8_t)(((x / 7) ^ (y / 5)) & 15);
            j.opacity[i] = ((x * 13 + y * 7) % 23) > 4;
        }
        int reps = n > 100000 ? 10 : 200;
        printf("sprite image %4d x %3d: %8.3f ms\n", s[0], s[1], ms_per_call(reps, build_sprite, &j));
    }
    sheet_job sheet{std::vector<uint32_t>((size_t)528 * 64), 528, 64};
    for (size_t i = 0; i < sheet.rgba.size(); i++) {
        sheet.rgba[i] = (i * 2654435761u) % 3 == 0 ? 0xFFFFFFFFu : 0;
    }
    printf("Scale3x of a 528 x 64 glyph sheet: %8.3f ms\n", ms_per_call(50, scale_sheet, &sheet));
    hud_destroy(ctx);
    return 0;
}
