// A world frame at 640x480 on the software Vulkan, offscreen: a generated scene of 2,000 world polygons
// (400 open boxes in a grid, flat, shaded and textured faces) and 12 units of 8 boxes each, seen from
// a turning first-person camera. Times the scene build once, then per frame the unit layer's build and
// the frame (glr_draw and the GPU's work up to rb_finish), in the dos look with the painter's list, in
// the world program outside it, and in the quorvane look (the same boxes as Quorvane parts with their
// textures from the Quorvane table, lit each frame), where the per-frame vertex lighting of the scene
// layer is also timed alone: with steady lights (nothing to write) and with 8 moving point lights.
// Each look also prints its first frame (the pipelines it makes) and the growth of the process's
// resident size over its frames; rb_init is timed once. With a look named (dos, world or quorvane)
// only that look runs, so that rb_init and its first frame show its start-up alone.
//
// usage: glr_frame_bench [dos|world|quorvane]
#include "glr.h"
#include "kit_fs.h"
#include "kit_wtb.h"
#include "rb_gpu.h"

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr int W = 640, H = 480;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The resident size of the process in MB (0 when unknown: not Linux).
double resident_mb()
{
    return static_cast<double>(kit_resident_kb()) / 1024.0;
}

// The first frame of a look (seconds) and the resident size before and after its measured frames.
struct look_figures {
    double first = 0;
    double mb_before = 0, mb_after = 0;
};

void print_figures(const look_figures &g, int frames)
{
    printf("    first frame %7.1f ms; resident size %7.1f MB after the first frames, %7.1f MB after %d more "
           "(%+.2f MB a frame)\n",
           g.first * 1000, g.mb_before, g.mb_after, frames, (g.mb_after - g.mb_before) / frames);
}

// A box model with faces of kind 0 (flat), 1 (shaded) and 5 (textured from slot k % 8).
wtb_model box_model(int half, int k, int faces, kit_wtb_layout layout = KIT_WTB_DOS)
{
    kit_wtb_object o = kit_wtb_box("box", half);
    o.faces.resize(static_cast<size_t>(faces));
    for (int f = 0; f < faces; f++) {
        int kind = (k + f) % 3 == 2 ? 5 : (k + f) % 3;
        o.faces[static_cast<size_t>(f)].attr =
            static_cast<uint16_t>(kind == 5 ? 0x5000 | ((k + f) % 8) : (kind << 12) | (((k * 7 + f) % 200 + 16) << 4));
    }
    std::vector<uint8_t> bytes = kit_wtb({o}, layout);
    wtb_model m = {};
    if (wtb_parse(bytes.data(), bytes.size(), &m) != 0) {
        fprintf(stderr, "glr_frame_bench: box model does not parse\n");
        exit(1);
    }
    return m;
}

struct scene {
    std::vector<mech3d_part> world, units;
    mech3d_repr world_list = {}, unit_list = {};
    std::vector<uint8_t> palette = std::vector<uint8_t>(768);
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<glr_image> images_store = std::vector<glr_image>(8);
    const glr_image *images[256] = {};
    std::vector<tex_image> qv_store = std::vector<tex_image>(8);
    tex_image *qv_table[256] = {};

    scene()
    {
        for (int i = 0; i < 768; i++) {
            palette[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
        }
        for (int t = 0; t < 8; t++) {
            pixels.emplace_back(64 * 64 * 4);
            for (size_t i = 0; i < pixels[t].size(); i++) {
                pixels[t][i] = static_cast<uint8_t>(i * (t + 3));
            }
            images_store[static_cast<size_t>(t)] = {64, 64, pixels[t].data()};
            images[t] = &images_store[static_cast<size_t>(t)];
            qv_store[static_cast<size_t>(t)].img = images_store[static_cast<size_t>(t)];
            qv_table[t] = &qv_store[static_cast<size_t>(t)];
        }
        // 400 boxes without their bottom face: 2,000 polygons.
        for (int i = 0; i < 400; i++) {
            mech3d_part p = {};
            snprintf(p.name, sizeof p.name, "w%d", i);
            p.model = box_model(200 + (i % 5) * 40, i, 5);
            p.pos[0] = (i % 20) * 1500 - 15000;
            p.pos[1] = 200;
            p.pos[2] = (i / 20) * 1500 - 15000;
            p.link = static_cast<uint64_t>(i);
            world.push_back(p);
        }
        // 12 units of 8 boxes (6 faces each).
        for (int u = 0; u < 12; u++) {
            for (int b = 0; b < 8; b++) {
                mech3d_part p = {};
                snprintf(p.name, sizeof p.name, "u%d_%d", u, b);
                p.model = box_model(60 + b * 10, u + b, 6);
                p.pos[0] = (u % 4) * 2500 - 3750 + (b % 2) * 150;
                p.pos[1] = 300 + b * 120;
                p.pos[2] = (u / 4) * 2500 + 2000;
                units.push_back(p);
            }
        }
        world_list.parts = world.data();
        world_list.part_count = static_cast<int32_t>(world.size());
        unit_list.parts = units.data();
        unit_list.part_count = static_cast<int32_t>(units.size());
    }
    ~scene()
    {
        for (mech3d_part &p : world) {
            wtb_free(&p.model);
        }
        for (mech3d_part &p : units) {
            wtb_free(&p.model);
        }
    }
};

// The turning first-person camera of every look (time_frames turns it).
glr_view first_person_view()
{
    glr_view v;
    glr_default_view(&v);
    v.first_person = 1;
    v.eye[1] = 400;
    v.eye_pitch = -8;
    v.far_cull = 30000;
    return v;
}

// Per frame, the units' build and the frame with the GPU's work, in seconds summed over the frames
// (after 5 unmeasured ones); listed sums the painter's list entries when not null.
void time_frames(glr_renderer *r, scene &s, glr_view &v, int frames, double *build, double *draw,
                 long *listed, look_figures *g)
{
    *build = *draw = 0;
    for (int f = -5; f < frames; f++) {
        v.heading = static_cast<float>((f * 3) % 360);
        for (size_t i = 0; i < s.units.size(); i++) {
            s.units[i].yaw = static_cast<float>((f * 5 + static_cast<int>(i) * 11) % 360);
        }
        double a = now();
        glr_set_actors(r, &s.unit_list, s.palette.data(), s.images, 0, 0);
        double b = now();
        rb_frame(W, H);
        rb_target(0);
        glr_draw(r, &v, W, H);
        rb_present();
        rb_finish();
        double c = now();
        if (f == -5) {
            g->first = c - a;
        }
        if (f == -1) {
            g->mb_before = resident_mb();
        }
        if (f >= 0) {
            *build += b - a;
            *draw += c - b;
            if (listed) {
                glr_dos_stats st;
                glr_dos_list_stats(r, &st);
                *listed += st.entries;
            }
        }
    }
    g->mb_after = resident_mb();
}

void run_look(scene &s, int dos, int frames)
{
    glr_renderer *r = glr_create();
    if (!r) {
        fprintf(stderr, "glr_frame_bench: no renderer\n");
        exit(1);
    }
    glr_set_dos(r, dos ? s.palette.data() : nullptr, nullptr);
    double t0 = now();
    if (glr_set_mech(r, &s.world_list, s.palette.data(), s.images, 0, 0) != 0) {
        fprintf(stderr, "glr_frame_bench: scene build failed\n");
        exit(1);
    }
    double scene_ms = (now() - t0) * 1000;
    glr_view v = first_person_view();
    v.dos_band = 10;
    double build = 0, draw = 0;
    long listed = 0;
    look_figures g;
    time_frames(r, s, v, frames, &build, &draw, &listed, &g);
    printf("  %-28s scene build %6.2f ms; per frame: units %6.3f ms, draw and GPU %7.3f ms, total %7.3f ms "
           "(%.1f frames/s)",
           dos ? "dos look, painter's list:" : "world program:", scene_ms, build * 1000 / frames,
           draw * 1000 / frames, (build + draw) * 1000 / frames, frames / (build + draw));
    if (dos) {
        printf(", %ld polygons listed a frame", listed / frames);
    }
    printf("\n");
    print_figures(g, frames);
    glr_destroy(r);
}

// The quorvane look: the scene's boxes again as Quorvane parts of the Quorvane layout.
void run_quorvane(scene &s, int frames)
{
    std::vector<mech3d_part> world = s.world;
    for (size_t i = 0; i < world.size(); i++) {
        world[i].model = box_model(200 + (static_cast<int>(i) % 5) * 40, static_cast<int>(i), 5, KIT_WTB_QUORVANE);
        world[i].qv_ready = 1;
    }
    mech3d_repr list = {};
    list.parts = world.data();
    list.part_count = static_cast<int32_t>(world.size());
    glr_renderer *r = glr_create();
    if (!r) {
        fprintf(stderr, "glr_frame_bench: no renderer\n");
        exit(1);
    }
    const int modes[8] = {};
    const qv_shade shade = {1, 1, 1, 60, {0, 1, 0}, 2, 0, 0};
    glr_set_quorvane(r, s.qv_table, modes);
    glr_set_quorvane_extra(r, s.qv_table, &shade);
    if (glr_set_mech(r, &list, s.palette.data(), s.images, 0, 0) != 0) {
        fprintf(stderr, "glr_frame_bench: Quorvane scene build failed\n");
        exit(1);
    }
    glr_view v = first_person_view();
    v.qv_lit = 1;
    v.qv_ambient[0] = v.qv_ambient[1] = v.qv_ambient[2] = 0.3f;
    v.qv_light_kind[0] = 1;
    v.qv_light_vec[0][1] = -1;
    v.qv_light_colour[0][0] = v.qv_light_colour[0][1] = v.qv_light_colour[0][2] = 0.6f;
    const float eye[3] = {0, 400, 0};
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -400, 0, 1};
    // The lighting of the scene layer alone, steady and with moving point lights.
    double steady = 0, moving = 0;
    for (int f = -5; f < frames; f++) {
        double a = now();
        qv_colours(r, &r->layers[0], &v, view, eye);
        double b = now();
        rb_finish();
        if (f >= 0) {
            steady += b - a;
        }
    }
    v.qv_point_count = 8;
    for (int f = -5; f < frames; f++) {
        for (int j = 0; j < 8; j++) {
            v.qv_points[j] = {static_cast<float>((f * 40 + j * 3700) % 30000 - 15000), 300,
                              static_cast<float>((j * 4100) % 30000 - 15000), 2000, 0.5f, 0.4f, 0.2f};
        }
        double a = now();
        qv_colours(r, &r->layers[0], &v, view, eye);
        double b = now();
        rb_finish();
        if (f >= 0) {
            moving += b - a;
        }
    }
    double build = 0, draw = 0;
    look_figures g;
    time_frames(r, s, v, frames, &build, &draw, nullptr, &g);
    printf("  %-28s lighting of the scene layer %6.3f ms steady, %6.3f ms with 8 moving point lights; per "
           "frame: units %6.3f ms, draw and GPU %7.3f ms (%.1f frames/s)\n",
           "quorvane look:", steady * 1000 / frames, moving * 1000 / frames, build * 1000 / frames,
           draw * 1000 / frames, frames / (build + draw));
    print_figures(g, frames);
    glr_destroy(r);
    for (mech3d_part &p : world) {
        wtb_free(&p.model);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *only = argc > 1 ? argv[1] : "";
    if (only[0] && strcmp(only, "dos") != 0 && strcmp(only, "world") != 0 && strcmp(only, "quorvane") != 0) {
        fprintf(stderr, "usage: %s [dos|world|quorvane]\n", argv[0]);
        return 2;
    }
    if (!getenv("SDL_VIDEODRIVER")) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    }
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "glr_frame_bench: SDL video: %s\n", SDL_GetError());
        return 1;
    }
    char err[512] = "";
    double t0 = now();
    if (rb_init(nullptr, RB_VULKAN, 1, err, sizeof err) != 0) {
        fprintf(stderr, "glr_frame_bench: no GPU backend: %s\n", err);
        return 1;
    }
    printf("glr_frame_bench: rb_init %.1f ms\n", (now() - t0) * 1000);
    {
        scene s;
        printf("glr_frame_bench: %s, %dx%d, %zu world parts (2,000 polygons), 12 units of 8 parts (576 polygons)\n",
               rb_device_name(), W, H, s.world.size());
        if (!only[0] || strcmp(only, "dos") == 0) {
            run_look(s, 1, 20);
        }
        if (!only[0] || strcmp(only, "world") == 0) {
            run_look(s, 0, 200);
        }
        if (!only[0] || strcmp(only, "quorvane") == 0) {
            run_quorvane(s, 200);
        }
    }
    rb_quit();
    SDL_Quit();
    return 0;
}
