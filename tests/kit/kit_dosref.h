// kit_dosref -- the dos look's test kit: layer streams and uniform blocks built by hand for the DOS world
// program, and a CPU reference rasteriser of the DOS rules to compare the GPU's read-back with.
//
// A test builds a kit_dos_scene (polygons, points and lines as the layer
// builder would write them: 52-byte vertices with colour codes, texsel and
// edge codes, the sphere and colour streams, one rank per polygon), sets a
// kit_dos_cam up from the DOS camera of the painter's list (its integer rows,
// shifts and near distance) and fills kit_world_frame / kit_world_draw from
// them. The same inputs go to kit_dosref, which draws the frame on the
// processor by the DOS rules: the fixed-point camera, the near and guard-band
// clips, the scanline edges and spans, the Gouraud walk and dither, the
// texture mappers, the line rule and the painter's depths. It draws polygon
// by polygon, span by span, where the shaders decide per fragment.
//
// The reference only predicts what the DOS rules decide: a polygon that the
// GPU would rasterise on its own (no fan start, an outline clipped by the
// GPU's near plane, the exact switch off, ordinary sampling of a texture that
// is not one colour, a polygon without a painter depth) makes it report why
// instead.
#pragma once

#include "kit_image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The world programs' uniform blocks in the shaders' std140 layout.
struct kit_world_frame {
    float u_mvp[16];
    float u_view[16];
    float u_qvfog[4];
    float u_hz_c[4];
    float u_dos_eye[3];
    int32_t u_dos;
    int32_t u_dos_rx[3]; // the DOS camera rows as integers (3.29, x and y scaled)
    float u_far;
    int32_t u_dos_ry[3];
    int32_t u_point;
    int32_t u_dos_rz[3];
    int32_t u_qvdn;
    int32_t u_dos_ps[2];
    float u_vp[2];
    float u_vpo[2];
    float u_fbh;
    int32_t u_dos_smooth;
    float u_lpos[3];
    int32_t u_dos_dir;
    float u_qvamb[3];
    float u_ambient;
    float u_qvgnd[3];
    float u_hz_eye;
    float u_light[3];
    float u_pfade;
    float u_fog_color[3];
    float u_dos_amb;
    float u_dos_lpos[3];
    float u_dos_fogdist;
    float u_hz_r[3];
    int32_t u_notex;
    float u_hz_u[3];
    int32_t u_dsign;
    float u_hz_f[3];
    float u_hz_band;
    float u_hz_x[2];
    int32_t u_qvlt[2];
    int32_t u_hz_smooth;
    int32_t u_dos_exact;
    int32_t u_dos_tc;
    int32_t u_dos_order;
    float u_qvlv[2][4];
    float u_qvlc[2][4];
    float u_qvdp[8][4];
    float u_qvdc[8][4];
    int32_t u_pit_rank4[32][4];
    int32_t u_dos_near;
    int32_t pad0;
    float u_hz_L[2];
};
static_assert(sizeof(kit_world_frame) == 1280, "WorldFrame is 1,280 bytes");
static_assert(offsetof(kit_world_frame, u_dos_rx) == 176, "u_dos_rx at 176");
static_assert(offsetof(kit_world_frame, u_vp) == 232, "u_vp at 232");
static_assert(offsetof(kit_world_frame, u_qvlv) == 432, "u_qvlv at 432");
static_assert(offsetof(kit_world_frame, u_pit_rank4) == 752, "u_pit_rank4 at 752");
static_assert(offsetof(kit_world_frame, u_hz_L) == 1272, "u_hz_L at 1272");

struct kit_world_draw {
    float u_wire[4];
    float u_mono[4];
    float u_tint[3];
    int32_t u_first;
    float u_texsize[2];
    int32_t u_textured;
    int32_t u_unlit;
    int32_t u_shadow;
    float u_alpha;
    int32_t u_blend;
    int32_t u_tinton;
    int32_t u_horizon;
    int32_t u_qvlit;
    int32_t u_onlayer;
    int32_t u_dlist;
};
static_assert(sizeof(kit_world_draw) == 96, "WorldDraw is 96 bytes");

// One 52-byte layer vertex.
struct kit_dos_vtx {
    float pos[3]; // z negated
    float normal[3];
    float uv[2];
    float colour[3];
    float texsel;
    float edge;
};
static_assert(sizeof(kit_dos_vtx) == 52, "a layer vertex is 52 bytes");

using kit_v3 = std::array<float, 3>;
using kit_v2 = std::array<float, 2>;

// A layer's streams: vertices, the sphere and colour streams (4 floats a
// vertex each) and one rank per DOS polygon (3.0 = not painted).
struct kit_dos_scene {
    std::vector<kit_dos_vtx> vtx;
    std::vector<float> sphere;
    std::vector<float> qvc;
    std::vector<float> ranks;
};

// One face as the layer builder writes a DOS-exact polygon: world positions
// (z as the world stores it), texture coordinates per vertex (none: zeros),
// the DOS colour code (kind, base, C), texsel (-1: the fan start + 1), the
// edge code's high part (200 + depth mode, ...) and whether it carries its
// normal (B - A) x (C - A).
struct kit_dos_face {
    std::vector<kit_v3> p;
    std::vector<kit_v2> uv;
    float colour[3] = {0, 0, 0};
    int texsel = -1;
    int high = 0;
    bool normal = true;
};

// Appends a face as its triangle fan (0, k-2, k-1); returns its DOS polygon
// index (its rank is 3.0 until set).
int kit_dos_face_add(kit_dos_scene &scene, const kit_dos_face &face);
// A DOS point (six vertices over its pixel) and a DOS line of a palette index.
int kit_dos_point_add(kit_dos_scene &scene, const kit_v3 &p, int index);
int kit_dos_line_add(kit_dos_scene &scene, const kit_v3 &a, const kit_v3 &b, int index);

// The camera of a DOS frame: the shaders' integer rows, shifts and near
// distance (from the painter's list's camera), the eye, the viewport, and
// the float matrices that go with them.
struct kit_dos_cam {
    int32_t rows[9];     // scaled x row, scaled y row, z row (3.29)
    int32_t unscaled[9]; // x, y and z rows (3.29) for the float view
    int32_t shift[2];
    int32_t near_q;      // quarter units
    float eye[3];        // z negated
    int width = 320, height = 200;
    float view[16], proj[16], mvp[16];
};

// The view from the unscaled rows and the eye (z row and column negated),
// and a perspective projection with the scales sx, sy and the planes.
void kit_dos_cam_matrices(kit_dos_cam &cam, float sx, float sy, float near, float far);

// Switches and light of a DOS frame.
struct kit_dos_opts {
    int order = 1, exact = 1, smooth = 0, tc = 0, dlist = 0;
    int dir = 1;                 // the light is a vector (else a position)
    float light[3] = {0, 0, -1}; // u_dos_lpos (renderer frame: z negated)
    float amb = 0;
    float fogdist = 0;
    float qvfog[4] = {0, 0, 0, 1};
    float fog_colour[3] = {0, 0, 0};
};

// WorldFrame of a full 320 x 200 (cam's size) target in the dos look.
void kit_dos_frame(kit_world_frame &f, const kit_dos_cam &cam, const kit_dos_opts &o);
// WorldDraw of a layer draw from vertex first (textured when tex_w > 0).
void kit_dos_draw_block(kit_world_draw &d, int first, int dlist, int tex_w, int tex_h);

// A texture of palette indices in red, opacity in alpha.
struct kit_dos_tex {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};
kit_dos_tex kit_dos_tex_make(int w, int h, const std::vector<uint8_t> &index, const std::vector<uint8_t> &alpha = {});

// The draws of a frame, in order.
struct kit_dos_draw {
    int first, count;
    const kit_dos_tex *tex; // null: untextured
};

struct kit_dosref_in {
    const kit_dos_scene *scene = nullptr;
    const kit_dos_cam *cam = nullptr;
    kit_dos_opts opts;
    const uint8_t *palette = nullptr; // 256 x RGB, 8-bit
    const uint8_t *shade = nullptr;   // 16 x 256
    std::vector<kit_dos_draw> draws;
    uint8_t clear[3] = {0, 0, 0};
};

// The frame by the DOS rules on the processor (rows bottom first, as the GPU
// is read back). *why (when not null) gets what it could not predict, empty
// when everything was.
kit_rgb kit_dosref(const kit_dosref_in &in, std::string *why);

// A generated palette and shade table: 256 colours (8-bit) spread over the
// colour cube, and 16 rows where row r maps colour i to a darker colour of
// the same 16-colour ramp (row 15 the colour itself, when i is in 16..255).
void kit_dos_palette(uint8_t palette[768], uint8_t shade[4096]);
