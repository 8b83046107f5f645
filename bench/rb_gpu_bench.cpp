// HUD drawing speed through the GPU backend on the software Vulkan, offscreen: frames per second of a
// 640x480 frame of 2,000 textured 24x24 sprites, each drawn as the HUD draws one (its own quad in
// the stream, texture and uniform block), with 16 distinct textures (no two neighbours merge) and
// with one texture (the draws merge), and the world-draw-free frame's command count.
#include "rb_gpu.h"
#include "rb_shaders.h"

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr int W = 640, H = 480, SPRITES = 2000, SIZE = 24;

void draw_frame(const int *tex, int ntex)
{
    static const float black[4] = {0, 0, 0, 1};
    rb_frame(W, H);
    rb_target(0);
    rb_clear(black, 1, 1);
    rb_program(RB_PROGRAM_HUD);
    rb_viewport(0, 0, W, H);
    rb_blend(1);
    rb_depth_test(0);
    for (int i = 0; i < SPRITES; i++) {
        float x0 = (float)((i * 37) % (W - SIZE)), y0 = (float)((i * 53) % (H - SIZE));
        float l = x0 / W * 2 - 1, r = (x0 + SIZE) / W * 2 - 1;
        float t = 1 - y0 / H * 2, b = 1 - (y0 + SIZE) / H * 2;
        const float v[6][4] = {{l, t, 0, 0}, {r, t, 1, 0}, {r, b, 1, 1}, {l, t, 0, 0}, {r, b, 1, 1}, {l, b, 0, 1}};
        uint64_t off = 0;
        memcpy(rb_stream(sizeof v, &off), v, sizeof v);
        rb_hud_draw u = {};
        u.u_tint[0] = u.u_tint[1] = u.u_tint[2] = u.u_tint[3] = 1;
        u.u_textured = 1;
        rb_texture(0, tex[i % ntex]);
        rb_vertex(0, -1, off);
        rb_uniforms(0, &u, sizeof u);
        rb_draw(0, 6);
    }
    rb_blend(0);
    rb_present();
    rb_finish(); // waits for the frame, so the rate includes the GPU's work
}

double frames_per_second(const int *tex, int ntex)
{
    for (int i = 0; i < 5; i++) {
        draw_frame(tex, ntex);
    }
    int frames = 0;
    auto start = std::chrono::steady_clock::now();
    double secs = 0;
    while (secs < 3.0) {
        draw_frame(tex, ntex);
        frames++;
        secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return frames / secs;
}

} // namespace

int main()
{
    if (!getenv("SDL_VIDEODRIVER")) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    }
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "rb_gpu_bench: SDL video: %s\n", SDL_GetError());
        return 1;
    }
    char err[512] = "";
    if (rb_init(nullptr, RB_VULKAN, 1, err, sizeof err) != 0) {
        fprintf(stderr, "rb_gpu_bench: no GPU backend: %s\n", err);
        return 1;
    }
    int tex[16];
    std::vector<uint8_t> px(SIZE * SIZE * 4);
    for (int k = 0; k < 16; k++) {
        for (int i = 0; i < SIZE * SIZE; i++) {
            px[i * 4] = (uint8_t)(k * 16);
            px[i * 4 + 1] = (uint8_t)(i % SIZE * 10);
            px[i * 4 + 2] = (uint8_t)(255 - k * 16);
            px[i * 4 + 3] = (i % 7) ? 255 : 0;
        }
        tex[k] = rb_tex_new();
        rb_tex_image(tex[k], SIZE, SIZE, px.data(), 0);
        rb_tex_filter(tex[k], RB_NEAREST, RB_NEAREST);
    }
    printf("rb_gpu_bench: %s, %d sprites of %dx%d at %dx%d\n", rb_device_name(), SPRITES, SIZE, SIZE, W, H);
    printf("  16 textures (2,000 draws):    %7.1f frames/s\n", frames_per_second(tex, 16));
    printf("  one texture (merged draws):   %7.1f frames/s\n", frames_per_second(tex, 1));
    rb_quit();
    SDL_Quit();
    return 0;
}
