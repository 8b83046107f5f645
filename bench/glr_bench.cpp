// The DOS painter's list over a generated scene: processor time of one frame's
// list (camera set-up, culling, walk, sort and ranks) for a world layer of
// 400 objects and a unit layer of 12, looking across the scene.
#include "glr.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

// A closed box of 12 triangles, size s, at (x, y, z), as one DOS object.
void add_box(glr_dos_layer *l, int64_t link, int x, int y, int z, int s)
{
    // Room for the whole box is reserved before any reference into the layer is taken, as o, p and
    // the vertex references must stay valid while the box is written.
    dos_layer_reserve(l, l->object_count + 1, l->poly_count + 12, l->vertex_count + 8);
    glr_dos_object &o = l->objects[l->object_count];
    o = glr_dos_object{};
    o.link = link;
    o.part = l->object_count;
    o.first_vertex = l->vertex_count;
    o.vertex_count = 8;
    o.first_poly = l->poly_count;
    o.poly_count = 12;
    o.centre[0] = x + s / 2;
    o.centre[1] = y + s / 2;
    o.centre[2] = z + s / 2;
    // Half the cube's space diagonal, s * sqrt(3) / 2, plus 1 so that the cut to an integer never
    // falls short: s = 600 gives 519.6 + 1, stored as 520.
    o.radius = static_cast<int32_t>(s * 0.8660254 + 1);
    snprintf(o.name, sizeof o.name, "box%d", l->object_count);
    int v0 = l->vertex_count;
    for (int i = 0; i < 8; i++) {
        // Bits 0, 1 and 2 of i choose the far side in x, y and z, so corner 5 is (x + s, y, z +
        // s); the face table relies on this numbering.
        l->vertices[v0 + i] = {x + (i & 1 ? s : 0), y + (i & 2 ? s : 0), z + (i & 4 ? s : 0)};
    }
    static const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                     {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (auto &f : faces) {
        glr_dos_poly &p = l->polys[l->poly_count++];
        p = glr_dos_poly{};
        p.object = static_cast<uint32_t>(l->object_count);
        p.count = 3;
        for (int k = 0; k < 3; k++) {
            p.vertex[k] = v0 + f[k];
        }
        const glr_dos_vertex &a = l->vertices[p.vertex[0]], &b = l->vertices[p.vertex[1]],
                             &c = l->vertices[p.vertex[2]];
        // The normal is (c - b) x (b - a), not scaled to unit length. Face {0, 2, 1} on the low z
        // side gives (0, 0, s * s), which points into the box, and the other faces point inward
        // too, so a changed face must keep its winding.
        double u[3] = {double(c.x) - b.x, double(c.y) - b.y, double(c.z) - b.z};
        double w[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        p.normal[0] = u[1] * w[2] - u[2] * w[1];
        p.normal[1] = u[2] * w[0] - u[0] * w[2];
        p.normal[2] = u[0] * w[1] - u[1] * w[0];
        p.same = -1;
    }
    // The object count goes up last, because the polygons above still use it as this box's index.
    l->vertex_count += 8;
    l->object_count++;
}

} // namespace

int main()
{
    // Zeroed counts matter here, since add_box takes them as the next free indices.
    glr_dos_layer world = {}, units = {};
    for (int i = 0; i < 400; i++) {
        // A 20 by 20 grid with x from -30000 to 27000 and z from 1000 to 58000; the rows from z =
        // 28000 on are farther from the eye than far_cull.
        add_box(&world, i, (i % 20) * 3000 - 30000, 0, (i / 20) * 3000 + 1000, 600);
    }
    for (int i = 0; i < 12; i++) {
        add_box(&units, 1000 + i, i * 1500 - 9000, 0, 8000, 900);
    }
    glr_dos_view_in in = {};
    in.first_person = 1;
    in.eye_pitch = -5;
    in.eye[1] = 300;
    in.proj_x = 1.0f;
    in.width = 640;
    in.height = 480;
    in.far_cull = 25000;
    glr_dos_depth depth = {};
    depth.mvp[0] = 1;
    depth.mvp[5] = 1.33f;
    depth.mvp[10] = -1.00001f;
    depth.mvp[11] = -1;
    depth.mvp[14] = -2.0f;
    depth.forward[2] = -1;
    uint32_t stamp = 0;
    glr_dos_stats stats = {};
    const int frames = 2000;
    double total = 0;
    long listed = 0;
    for (int f = 0; f < frames; f++) {
        // One degree a frame from -180 to 179: 2000 frames make five full turns and 200 degrees
        // more.
        in.heading = static_cast<float>(f % 360) - 180.0f;
        auto t0 = std::chrono::steady_clock::now();
        glr_dos_list ctx;
        dos_camera(&in, &ctx);
        dos_list_assemble(&ctx, &world, &units, nullptr, 0, &depth, &stamp, &stats);
        // The sum is taken before ctx goes out of scope, so its construction is timed but its
        // destruction is not.
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        listed += stats.entries;
    }
    printf("dos list: %.3f ms a frame over %d frames (%d objects, %d polygons, %ld listed a frame)\n",
           total * 1000.0 / frames, frames, world.object_count + units.object_count,
           world.poly_count + units.poly_count, listed / frames);
    dos_layer_free(&world);
    dos_layer_free(&units);
    return 0;
}
