// Shared set-up of the GPU backend tests: SDL video offscreen, the backend on the software Vulkan, and
// helpers that draw HUD quads and read the target back.
#pragma once

#include "kit_image.h"
#include "rb_gpu.h"
#include "rb_shaders.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Starts SDL video (again after an SDL_Quit) and the backend without a
// window. Empty on success, else why not.
inline std::string rb_start(int samples = 1)
{
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        return std::string("SDL video: ") + SDL_GetError();
    }
    char err[512] = "";
    if (rb_init(nullptr, RB_VULKAN, samples, err, sizeof err) != 0) {
        return err[0] ? err : "rb_init failed";
    }
    return "";
}

// Under Wine the software Vulkan may be missing (headless Wine has no Vulkan
// driver): the GPU tests then skip. Natively the device must start.
#ifdef _WIN32
#define RB_NEED_GPU(why)                                                                                    \
    if (!(why).empty())                                                                                     \
    GTEST_SKIP() << "no Vulkan device in this Windows environment (" << (why) << "); GPU tests skipped"
#else
#define RB_NEED_GPU(why) ASSERT_TRUE((why).empty()) << "the backend must start on the software Vulkan: " << (why)
#endif

// Whether the backend starts, for tests that start it in another process: empty when it does, else why
// not; SDL and the backend are shut down again either way.
inline std::string rb_probe()
{
    std::string why = rb_start();
    rb_quit();
    SDL_Quit();
    return why;
}

class RbGpuTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why = rb_start();
        RB_NEED_GPU(why);
    }
    void TearDown() override { rb_quit(); }
};

inline rb_hud_draw rb_hud(float r, float g, float b, float a, int textured = 0)
{
    rb_hud_draw u = {};
    u.u_tint[0] = r;
    u.u_tint[1] = g;
    u.u_tint[2] = b;
    u.u_tint[3] = a;
    u.u_textured = textured;
    return u;
}

// A HUD quad over window pixels x0..x1, y0..y1 (bottom-left origin) of a W x H
// target, texture v0 at its top and v1 at its bottom, drawn with program 2.
inline void rb_hud_quad(int W, int H, float x0, float y0, float x1, float y1, const rb_hud_draw &u,
                        float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1)
{
    float l = x0 / W * 2 - 1, r = x1 / W * 2 - 1, b = y0 / H * 2 - 1, t = y1 / H * 2 - 1;
    const float v[6][4] = {{l, t, u0, v0}, {r, t, u1, v0}, {r, b, u1, v1},
                           {l, t, u0, v0}, {r, b, u1, v1}, {l, b, u0, v1}};
    uint64_t off = 0;
    void *p = rb_stream(sizeof v, &off);
    ASSERT_NE(p, nullptr) << "stream memory must be handed out";
    memcpy(p, v, sizeof v);
    rb_program(RB_PROGRAM_HUD);
    rb_viewport(0, 0, W, H);
    rb_vertex(0, -1, off);
    rb_uniforms(0, &u, sizeof u);
    rb_draw(0, 6);
}

inline kit_rgb rb_read(int x, int y, int w, int h)
{
    kit_rgb img;
    img.w = w;
    img.h = h;
    img.px.assign((size_t)w * h * 3, 0xEE);
    rb_read_rgb(x, y, w, h, img.px.data());
    return img;
}

// A texture handle holding w x h pixels (RGBA bytes, top row first).
inline int rb_image(int w, int h, const std::vector<uint8_t> &rgba, int mipmaps = 0, int filter = RB_NEAREST)
{
    int t = rb_tex_new();
    rb_tex_image(t, w, h, rgba.data(), mipmaps);
    rb_tex_filter(t, filter, filter == RB_NEAREST || filter == RB_LINEAR ? filter : RB_LINEAR);
    return t;
}

inline std::vector<uint8_t> rb_solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = a;
    }
    return px;
}
