// render -- the DOS colour records, palette conversion, and a small software frame with a PPM writer.
#include "render.h"

#include "sim.h"
#include "wtb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Draws a multi-part model in software into a buffer of palette indices with a depth buffer beside
// it, and writes the result as an RGB image. r_init must come first, and r_clear before a drawing,
// because new depths are 0 and would hide whatever lies at z of 0 or more. r_draw_mech turns the
// vertices, fits them to the frame, picks a colour index per face through the shade table and
// hands triangles to fill_triangle, which tests depth. Colours stay indices until r_write_ppm
// looks them up in the palette, so a palette set after drawing still takes effect.
static_assert(sizeof(vga_palette) == 768, "a VGA palette is 768 bytes");
static_assert(sizeof(shade_table) == 4096, "a shade table is 4,096 bytes");

// ---------------------------------------------------------------------------
// The frame and its colour data

int r_init(r_frame *frame, int width, int height)
{
    *frame = r_frame{};
    // The product is taken in 64 bits so that it cannot overflow before the test. The limit of
    // 2^28 pixels just admits 16384 x 16384.
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > (static_cast<int64_t>(1) << 28)) {
        return -1;
    }
    size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    frame->colour = static_cast<uint8_t *>(calloc(n, 1));
    frame->depth = static_cast<float *>(calloc(n, sizeof(float)));
    // One allocation may have succeeded alone; r_free releases it and accepts the null of the
    // other.
    if (!frame->colour || !frame->depth) {
        r_free(frame);
        return -1;
    }
    // The size is stored once both buffers exist, so a failed frame keeps 0 x 0.
    frame->width = width;
    frame->height = height;
    // With the identity table a face keeps its own colour index in whatever row its light selects.
    for (int r = 0; r < 16; r++) {
        for (int i = 0; i < 256; i++) {
            frame->shade.index[r * 256 + i] = static_cast<uint8_t>(i);
        }
    }
    return 0;
}

// Width and height keep their values here, so the drawing functions test the buffer pointers and
// not the size.
void r_free(r_frame *frame)
{
    if (!frame) {
        return;
    }
    free(frame->colour);
    free(frame->depth);
    frame->colour = nullptr;
    frame->depth = nullptr;
}

void r_widen_palette(const uint8_t *six, uint8_t out[768])
{
    for (int i = 0; i < 768; i++) {
        // The top two of the six bits fill the two low bits that the multiplication leaves empty:
        // 16 gives 64 + 1 = 65.
        out[i] = static_cast<uint8_t>(six[i] * 4 + ((six[i] >> 4) & 3));
    }
}

int r_set_palette(r_frame *frame, const uint8_t *palette, int length)
{
    if (!palette || length < 768) {
        return -1;
    }
    // Leading bytes are skipped: a payload of 772 bytes is read from byte 4.
    r_widen_palette(palette + (length - 768), frame->palette.rgb);
    return 0;
}

void r_clear(r_frame *frame, int index)
{
    size_t n = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height);
    if (!frame->colour || !frame->depth) {
        return;
    }
    memset(frame->colour, static_cast<uint8_t>(index), n);
    // Any smaller depth then passes the strict comparison in fill_triangle.
    std::fill(frame->depth, frame->depth + n, FLT_MAX);
}

int r_set_shade_table(r_frame *frame, const uint8_t *table, int length)
{
    if (!table || length < 4096) {
        return -1;
    }
    memcpy(frame->shade.index, table + (length - 4096), 4096);
    return 0;
}

int r_write_ppm(const r_frame *frame, const char *path)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        return -1;
    }
    bool ok = fprintf(f, "P6\n%d %d\n255\n", frame->width, frame->height) > 0;
    size_t n = frame->colour ? static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) : 0;
    uint8_t row[3 * 1024];
    for (size_t at = 0; ok && at < n;) {
        // The pixel data of a PPM has no row padding, so a run may cross image rows: 2500 pixels
        // go out as 1024, 1024 and 452.
        size_t run = std::min<size_t>(n - at, 1024);
        for (size_t i = 0; i < run; i++) {
            memcpy(row + 3 * i, &frame->palette.rgb[3 * frame->colour[at + i]], 3);
        }
        ok = fwrite(row, 3, run, f) == run;
        at += run;
    }
    // The file is closed even after a failed write. Buffered bytes may reach the disk only here,
    // so a failing close counts as a failed write.
    if (fclose(f) != 0) {
        ok = false;
    }
    return ok ? 0 : -1;
}

// ---------------------------------------------------------------------------
// The model rasteriser

struct r_point {
    float x, y, z;
};

// Fills one triangle with a colour where it is nearer than the depth buffer.
static void fill_triangle(r_frame *frame, const r_point &a, const r_point &b, const r_point &c, uint8_t colour)
{
    // Twice the signed area. Its sign follows the corner order, and dividing the weights below by
    // it makes them positive inside the triangle for either order.
    float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    // Written as a negated comparison so that an area that is not a number is rejected along with
    // the thin triangles.
    if (!(std::fabs(area) >= 1e-6f)) {
        return;
    }
    // The bounds are clamped to the frame while still floats, so a far-off corner cannot overflow
    // the conversion to int or index outside the buffers.
    float lo_x = std::max(std::floor(std::min({a.x, b.x, c.x})), 0.0f);
    float hi_x = std::min(std::ceil(std::max({a.x, b.x, c.x})), static_cast<float>(frame->width - 1));
    float lo_y = std::max(std::floor(std::min({a.y, b.y, c.y})), 0.0f);
    float hi_y = std::min(std::ceil(std::max({a.y, b.y, c.y})), static_cast<float>(frame->height - 1));
    if (!(lo_x <= hi_x && lo_y <= hi_y)) {
        return;
    }
    for (int y = static_cast<int>(lo_y); y <= static_cast<int>(hi_y); y++) {
        for (int x = static_cast<int>(lo_x); x <= static_cast<int>(hi_x); x++) {
            // Coverage is sampled at the pixel's centre: column 10 is tested at 10.5.
            float px = x + 0.5f, py = y + 0.5f;
            float w0 = ((c.x - b.x) * (py - b.y) - (c.y - b.y) * (px - b.x)) / area;
            float w1 = ((a.x - c.x) * (py - c.y) - (a.y - c.y) * (px - c.x)) / area;
            float w2 = ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) / area;
            // A weight of exactly 0 counts as inside, so triangles that share an edge leave no gap
            // along it.
            if (w0 < 0 || w1 < 0 || w2 < 0) {
                continue;
            }
            float z = w0 * a.z + w1 * b.z + w2 * c.z;
            size_t at = static_cast<size_t>(y) * frame->width + x;
            // At equal depth the pixel drawn first stays.
            if (z < frame->depth[at]) {
                frame->depth[at] = z;
                frame->colour[at] = colour;
            }
        }
    }
}

// A model vertex moved by its part and turned by yaw, then pitch (sines and
// cosines given).
static r_point turn(const r_part &part, const wtb_vertex &v, const float yaw[2], const float pitch[2])
{
    // The sum is made in 64 bits because a large part position plus a vertex could overflow 32.
    float x = static_cast<float>(static_cast<int64_t>(part.pos[0]) + v.x);
    float y = static_cast<float>(static_cast<int64_t>(part.pos[1]) + v.y);
    float z = static_cast<float>(static_cast<int64_t>(part.pos[2]) + v.z);
    // Element 0 is the sine and element 1 the cosine. A yaw of 90 degrees takes (x, y, z) to (z,
    // y, -x); the pitch then turns that result about the x axis.
    float x1 = x * yaw[1] + z * yaw[0];
    float z1 = -x * yaw[0] + z * yaw[1];
    float y2 = y * pitch[1] - z1 * pitch[0];
    float z2 = y * pitch[0] + z1 * pitch[1];
    return {x1, y2, z2};
}

// Accepts a face of 3 to 8 corners whose indices lie below the vertex count. r_draw_mech must ask
// this before it reads vertices through the face.
static bool face_ok(const wtb_object *mesh, const wtb_face &f)
{
    if (f.count < 3 || f.count > 8) {
        return false;
    }
    for (int k = 0; k < f.count; k++) {
        if (f.index[k] >= mesh->nvertices) {
            return false;
        }
    }
    return true;
}

// Works in two passes over the parts: the first measures the turned model, the second draws it.
// Both go through turn with the same sines and cosines, so the box fits what is drawn.
void r_draw_mech(r_frame *frame, const r_model *model, float yaw, float pitch, const float light[3])
{
    if (!frame->colour || !frame->depth || !model || !model->parts) {
        return;
    }
    float l[3] = {light[0], light[1], light[2]};
    float len = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    // A zero light vector is left as it is, which avoids a division by zero; the dot products are
    // then 0.
    if (len > 0) {
        l[0] /= len;
        l[1] /= len;
        l[2] /= len;
    }
    const float deg = 3.1415927f / 180.0f;
    float ys[2], ps[2];
    sim_sincosf(yaw * deg, &ys[0], &ys[1]);
    sim_sincosf(pitch * deg, &ps[0], &ps[1]);

    // The box of the turned model on screen (y up here, down on screen).
    float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
    for (int i = 0; i < model->count; i++) {
        const r_part &part = model->parts[i];
        for (int k = 0; part.mesh && k < part.mesh->nvertices; k++) {
            r_point p = turn(part, part.mesh->vertices[k], ys, ps);
            lo[0] = std::min(lo[0], p.x);
            hi[0] = std::max(hi[0], p.x);
            lo[1] = std::min(lo[1], p.y);
            hi[1] = std::max(hi[1], p.y);
        }
    }
    // Without a single vertex the bounds keep their start values, low above high, and nothing is
    // drawn.
    if (!(lo[0] <= hi[0] && lo[1] <= hi[1])) {
        return;
    }
    // A model seen edge-on may have no width or height; the minimum of 1 keeps the divisions below
    // finite.
    float bw = std::max(hi[0] - lo[0], 1.0f), bh = std::max(hi[1] - lo[1], 1.0f);
    // The tighter direction decides: a box of 100 x 200 in a frame of 320 x 200 gives min(1, 3.2)
    // x 0.9 = 0.9, leaving a margin of 5% on either side.
    float scale = 0.9f * std::min(frame->height / bh, frame->width / bw);
    float mid_x = (lo[0] + hi[0]) * 0.5f, mid_y = (lo[1] + hi[1]) * 0.5f;
    // Depth is passed through unscaled, since it is just compared with other depths of the same
    // drawing.
    auto to_screen = [&](r_point p) {
        return r_point{(p.x - mid_x) * scale + frame->width * 0.5f, frame->height * 0.5f - (p.y - mid_y) * scale,
                       p.z};
    };

    for (int i = 0; i < model->count; i++) {
        const r_part &part = model->parts[i];
        const wtb_object *mesh = part.mesh;
        for (int fi = 0; mesh && fi < mesh->nfaces; fi++) {
            const wtb_face &f = mesh->faces[fi];
            if (!face_ok(mesh, f)) {
                continue;
            }
            // The first three corners give the normal for the whole face, hence one colour per
            // face.
            r_point a = turn(part, mesh->vertices[f.index[0]], ys, ps);
            r_point b = turn(part, mesh->vertices[f.index[1]], ys, ps);
            r_point c = turn(part, mesh->vertices[f.index[2]], ys, ps);
            float e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
            float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            int row = 15;
            if (nl > 0) {
                // The normal's sign depends on the corner order; the absolute value shades both
                // orders alike.
                float dot = std::fabs((n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / nl);
                float level = 15.0f * dot + 0.5f;
                if (level == level) { // a NaN light keeps row 15
                    // The comparison comes before the conversion, so the row cannot fall below 0.
                    row = 15 - (level < 15.0f ? static_cast<int>(level) : 15);
                }
            }
            // The bits of attr above the low eight are the face's colour index. Colour 40 in row 7
            // is read at 7 x 256 + 40 = 1832.
            uint8_t colour = frame->shade.index[row * 256 + (f.attr >> 8)];
            r_point s0 = to_screen(a);
            // The face is cut into a fan around corner 0: five corners give (0,1,2), (0,2,3) and
            // (0,3,4).
            for (int k = 2; k < f.count; k++) {
                r_point s1 = to_screen(turn(part, mesh->vertices[f.index[k - 1]], ys, ps));
                r_point s2 = to_screen(turn(part, mesh->vertices[f.index[k]], ys, ps));
                fill_triangle(frame, s0, s1, s2, colour);
            }
        }
    }
}
