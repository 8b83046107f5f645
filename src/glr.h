// glr -- the world renderer: its state and texture slots, the layer geometry builder, the frame, and the DOS emulation.
//
// One glr_renderer per look holds everything: the two uniform blocks every
// world draw uploads, 1,024 texture slots, two geometry layers (0 the scene,
// rebuilt by glr_set_mech when the scene changes; 1 the units, rebuilt every
// frame by glr_set_actors), the DOS tables, particles and sprites. The mission
// host creates it after rb_init, installs the scene and the look's tables, and
// every frame fills a glr_view and calls glr_draw (and glr_draw_rect for
// smaller views). The renderer draws only through the GPU backend (rb_*), by
// way of the call table glr_rb, which tests may replace to record a frame.
// Images, part lists and tables handed in stay the caller's: the renderer
// keeps pointers to images and must not outlive them while it may use them.
//
// In the dos look the GPU rasterizes every polygon, but what the DOS renderer
// decided on the processor is reproduced here in its own integer arithmetic:
// the camera rows and projection, the culling of whole objects, the clipping
// at the near plane, the memory pool and list limits that made it drop
// polygons, and the painter's order. The outcome of a frame is one rank per
// DOS polygon: the depth every fragment of that polygon writes, so that the
// GPU depth test gives the painter's result, or 3.0 for a polygon the DOS
// renderer would not have drawn.
//
// Fixed point: angles are 16.16 degrees (90 degrees = 0x5a0000); sines,
// cosines and camera rows are 3.29 (1.0 = 2^29); dos_rshift(x, n) is the DOS
// rounding of a 64-bit product. DOS coordinates are the world's as the
// simulation stores them (the renderer's z negated back); a point enters the
// integer maths as floor(v + 0.5). Camera coordinates are in quarter units.
//
// Lifetime: a layer's DOS tables are filled by the layer build and owned by
// the layer (dos_layer_free releases them); the per-frame arrays of a layer
// grow as the list needs them and only hold the current frame's values. The
// list's own scratch arrays are process statics that only grow. Main thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "glr_image.h"
#include "mech3d.h"
#include "tex.h"

// ---------------------------------------------------------------------------
// Fixed-point constants and tables

enum {
    DOS_DEG90 = 0x5a0000,    // 90 degrees in 16.16
    DOS_DEG45 = 0x2d0000,
    DOS_DEG180 = 0xb40000,
    DOS_ONE = 0x20000000,    // 1.0 in 3.29
    DOS_SIDE_STEPS = 800,    // entries of the side-plane tables
};

// Entry i = trunc(sin(i x 3.14159265 / 512) x 2^29) in double precision.
extern const int32_t DOS_SIN[257];
// Entry i = trunc(atan(i / 256) x 180 / 3.14159265 x 65536) in double precision.
extern const int32_t DOS_ATAN[257];
// Side planes: T1[i] = trunc(2^29 cos(atan(i / 16))), T2[i] = trunc(2^29 sin(atan(i / 16))).
extern const int32_t DOS_SIDE_T1[DOS_SIDE_STEPS];
extern const int32_t DOS_SIDE_T2[DOS_SIDE_STEPS];

// The DOS rounding of a 64-bit value: (x >> n) + bit n-1 of x (arithmetic shift).
static inline int64_t dos_rshift(int64_t x, int n)
{
    return (x >> n) + ((x >> (n - 1)) & 1);
}

// Sine of a 16.16-degree angle in 3.29, by the 1024-step table with linear
// interpolation. Any angle is allowed (the circle repeats).
int32_t dos_sin(int32_t angle);
// dos_sin(angle), and dos_sin(angle + 90 degrees); 3.29.
int32_t glr_dos_sin(int32_t angle);
int32_t glr_dos_cos(int32_t angle);
// atan2(a, b) in 16.16 degrees, -180..180 (a the sine side, b the cosine side);
// (0, 0) gives 45 degrees, as the DOS table rule does.
int32_t glr_dos_atan2(int32_t a, int32_t b);

// The camera rows (row-major 3 x 3, 3.29) for a heading, pitch and roll in
// degrees: row 0 right, row 1 up, row 2 forward, in DOS coordinates.
void dos_cam_rows(float heading, float pitch, float roll, int64_t out[9]);
// The general formula of the rows for 16.16 angles p (minus the pitch), y
// (heading) and r (roll); dos_cam_rows uses it unless two of the angles are 0.
void dos_cam_rows_general(int32_t p, int32_t y, int32_t r, int64_t out[9]);

// ---------------------------------------------------------------------------
// A layer's DOS tables (filled by the layer build) and per-frame arrays

// One DOS object: the DOS records of one part (80 bytes).
struct glr_dos_object {
    int64_t link;         // the part's order key; larger keys are painted first
    int32_t part;         // part index in the layer's part list
    int32_t first_vertex; // into the layer's vertex table
    int32_t vertex_count;
    int32_t first_poly; // into the layer's polygon table
    int32_t poly_count;
    int32_t centre[3]; // (min + max) >> 1 per axis of its vertices
    int32_t radius;    // sqrt of the largest squared distance from the centre, truncated
    int32_t depth_mode; // the part's obj_flags & 7: 1 behind everything, 2 average z, 4 nearest z
    int32_t type7;      // the part's type nibble is 7: never listed
    int32_t sky;        // the part is the sky object
    char name[17];
};

// One DOS polygon (72 bytes).
struct glr_dos_poly {
    uint32_t object;  // index of its object in the layer
    uint32_t count;   // vertices, at most 7
    int32_t vertex[7]; // indices into the layer's vertex table
    double normal[3];  // zero for fewer than three vertices
    int32_t same;      // an identical preceding polygon, or -1
};

// One DOS vertex: the part's vertex moved into the world by the DOS integer rules.
struct glr_dos_vertex {
    int32_t x, y, z;
};

// The per-frame camera values of one DOS vertex (20 bytes).
struct glr_dos_vcache {
    int32_t cam[3]; // camera x, y, z (quarter units)
    int32_t sx;     // screen x, or DOS_VC_NEW / DOS_VC_CAMERA
    int32_t sy;
};

// Screen x of a vertex not transformed since the stamp, and of one transformed
// but not projected.
constexpr int32_t DOS_VC_NEW = INT32_MIN;
constexpr int32_t DOS_VC_CAMERA = INT32_MAX;

// The DOS part of a geometry layer: the tables the build fills and the arrays
// the painter's list fills each frame. Zero-filled means empty.
// The outline table of a layer for the dos look's fragment stage (see
// dos_outline_table): int32 words, grown by doubling; and the camera
// position of every vertex while it is built.
struct glr_dos_outlines {
    int32_t *data;
    int len, cap;
    int32_t *cams;
    int cams_cap;
};

struct glr_dos_layer {
    glr_dos_object *objects;
    int object_count, object_cap;
    glr_dos_poly *polys;
    int poly_count, poly_cap;
    glr_dos_vertex *vertices;
    int vertex_count, vertex_cap;
    // Per frame, sized by the list: per DOS vertex a stamp, a cache entry and
    // an outcode (bits 1 left, 2 right, 4 above, 8 below the viewport); per
    // DOS polygon a rank.
    uint32_t *stamps;
    glr_dos_vcache *cache;
    uint8_t *outcodes;
    float *ranks;
    int rank_buffer; // GPU buffer of the ranks (made by the renderer), 0 none
    int rank_count;  // ranks computed for this frame; 0 when the list did not run
    int frame_vertex_cap;
    int frame_rank_cap;
    glr_dos_outlines outlines; // this frame's outline table
    int outline_buffer;        // its GPU buffer (made by the renderer), 0 none
};

// Makes room for at least the given numbers of objects, polygons and vertices
// in the tables (objects grow from 256, polygons and vertices from 4096, by
// doubling); the counts are not changed. 0, or -1 when memory is short (the
// tables then keep their old size and contents).
int dos_layer_reserve(glr_dos_layer *layer, int objects, int polys, int vertices);
// Frees every array of the layer (not its GPU buffers) and empties it, keeping
// rank_buffer and outline_buffer; null is fine.
void dos_layer_free(glr_dos_layer *layer);

// ---------------------------------------------------------------------------
// Cockpit pieces: faces of the cockpit shell that the frame ranks on its own

enum { GLR_PIT_MAX = 128 };

struct glr_pit_piece {
    int count;       // vertices, 3..7
    float pos[7][3]; // world units, z as the world stores it
};

struct glr_pit_pieces {
    int count;
    glr_pit_piece piece[GLR_PIT_MAX];
};

// ---------------------------------------------------------------------------
// The DOS camera of a frame and the list context

// What the frame knows of a dos-look view when it sets the DOS camera up.
struct glr_dos_view_in {
    int first_person;  // rows from heading, eye_pitch and roll
    float heading, eye_pitch, roll;
    const float *view; // column-major 4 x 4 view matrix (used when not first person)
    float proj_x;      // the perspective matrix's horizontal scale
    int width, height; // viewport in pixels
    float far_cull;    // world units; 0 or less, or 2^29 and more: no limit
    float eye[3];      // the eye as the frame holds it (z negated)
};

// The per-frame list context (64-bit unless noted).
struct glr_dos_list {
    int64_t rz[3];         // camera z row, 3.29
    int64_t rx[3], ry[3];  // x and y rows times their projection factor
    int64_t ux[3], uy[3], uz[3]; // the unscaled rows
    int64_t eye[3];        // DOS world units
    int32_t width, height, cx, cy;
    uint32_t shift_x, shift_y;
    int32_t near_q, far_q; // quarter units
    int32_t near_w, far_w; // world units
    int64_t kx, ky, mx, my; // side planes
    int64_t vis;           // visibility radius, world units
    uint32_t stamp;        // the current object stamp
    int32_t pool_bottom, pool_top;
    int32_t abort, multi, entries, caps, flags;
    // Set-up values the frame hands on: the projection product d x half width
    // (d clamped) kept for the host's marks, and d before clamping.
    int64_t factor;
    int64_t d;
};

// Flags of the list.
enum {
    DOS_LIST_POOL = 1,    // the pool was exhausted
    DOS_LIST_ENTRIES = 2, // more than 1,499 entries
    DOS_LIST_MULTI = 4,   // more than 1,399 entries of more than one vertex
    DOS_LIST_CLIP = 8,    // a clipped polygon needed more than 20 vertices
};

enum {
    DOS_POOL_TOP = 131024, // bytes of the DOS renderer's pool
    DOS_MAX_ENTRIES = 1500,
    DOS_MAX_MULTI = 1399,
    DOS_MAX_CLIP = 20,
};

// Cull results of dl_cull.
enum {
    DOS_VISIBLE = 0,
    DOS_CULL_NEAR = 4,
    DOS_CULL_FAR = 5, // beyond the visibility radius or the far distance
    DOS_CULL_X = 6,
    DOS_CULL_Y = 7,
};

// The DOS camera of the last full-target frame, for the host's DOS-style marks.
struct glr_dos_camera {
    int64_t rows[9]; // scaled x row, scaled y row, z row
    int64_t eye[3];
    uint32_t shift[2];
    int32_t width, height;
    int64_t factor; // d (clamped) x half width
    int valid;
};

// The list statistics of the last frame (16 bytes).
struct glr_dos_stats {
    int32_t entries, multi, flags, painted;
};

// Sets the DOS camera of one viewport up: rows, eye, projection factors and
// shifts, near and far distances, side planes, the pool, and the caps switch
// (KZ7_DOS_LIST_CAPS, default on). The shader takes shift_x/shift_y as
// u_dos_ps, rx, ry, rz times 2^-27 as its rows and near_q as u_dos_near.
void dos_camera(const glr_dos_view_in *in, glr_dos_list *ctx);
// Copies what the host's marks need of a main frame's camera.
void dos_camera_keep(const glr_dos_list *ctx, glr_dos_camera *out);
// Projects a world point (z as the world stores it) with a kept camera: sx,
// sy from the top-left corner, z (optional) the camera z in quarter units.
// -1 when the camera is not valid (nothing written), 1 when the point lies
// beyond the near distance and inside the viewport, else 0.
int dos_cam_project(const glr_dos_camera *cam, const float point[3], int *sx, int *sy, int *z);
// The projection factor, width and height of a kept camera (zeros when not valid).
void dos_cam_view(const glr_dos_camera *cam, int64_t *factor, int *width, int *height);

// ---------------------------------------------------------------------------
// The painter's list, step by step (the frame runs dos_list_assemble)

// One vertex added to a polygon's outline.
struct glr_dos_vrec {
    int32_t cam[3];
    int32_t sx, sy;
    int32_t outcode;
};

// A list of entries: key, order (the entry's own index until sorted) and
// (layer, polygon) per entry; its count is the walking context's entries.
struct glr_dos_entries {
    int *keys;
    int *order;
    int *entries; // two ints an entry
    int cap;
};
void dos_entries_free(glr_dos_entries *list);

// Makes the layer's per-frame arrays large enough for its tables (the vertex
// arrays grow to its vertex count + 1024, the ranks to its polygon count +
// 1024) and sets every rank to 3.0. -1 when memory is short (that capacity is
// then 0).
int dos_layer_frame(glr_dos_layer *layer);

// Screen position and outcode of a camera point (z > 0).
void dl_project(const glr_dos_list *ctx, glr_dos_vrec *v);
// DOS_VISIBLE or the DOS_CULL_* reason for an object's sphere.
int dl_cull(const glr_dos_list *ctx, const glr_dos_object *object);
// The camera z of a DOS vertex, computed once per stamp (which also marks the
// vertex as not transformed).
int32_t dl_zcam(glr_dos_list *ctx, glr_dos_layer *layer, int vertex);
// The camera x and y of a vertex (charging the pool once per stamp) and, with
// project set, its screen position and outcode.
void dl_vrec(glr_dos_list *ctx, glr_dos_layer *layer, int vertex, glr_dos_vrec *out, int project);
// The point of edge a-b at the near distance, charged to the pool and projected.
void dl_clip(glr_dos_list *ctx, const glr_dos_vrec *a, const glr_dos_vrec *b, glr_dos_vrec *out);
// Clips a polygon's vertices at the near plane into out (at most 20): the
// number kept, or -1 when the polygon is not listed (all behind or beyond,
// too few left, all off one side, or the abort flag set; a 21st vertex sets
// DOS_LIST_CLIP and the abort flag).
int dl_outline(glr_dos_list *ctx, glr_dos_layer *layer, const int *vertices, int n,
               glr_dos_vrec out[DOS_MAX_CLIP]);
// Appends the visible polygons of one object to a list, stopping when the
// abort flag is set. The caller has set ctx->stamp for the object.
void dl_walk(glr_dos_list *ctx, glr_dos_layer *layer, int layer_index, int object, glr_dos_entries *list);
// The order key of an object: links[part] for a layer-0 object whose part
// index is below the link count, else the object's own key.
int64_t dl_obj_key(const glr_dos_layer *layer, int layer_index, int object, const int64_t *links, int link_count);
// The object order: negative when (key a, layer a, object a) is painted before
// b, positive after, 0 for the same object. Larger keys first; equal keys: the
// higher object index of one layer first, else the layer-1 object first.
int dl_obj_cmp(int64_t key_a, int layer_a, int object_a, int64_t key_b, int layer_b, int object_b);
// Sorts order[lo..hi] and keys[lo..hi] in descending key order with the DOS
// renderer's partition scheme; the order of equal keys is part of the result.
void dos_qsort(int *order, int *keys, int lo, int hi);

// What the ranks need of the frame's float camera.
struct glr_dos_depth {
    float mvp[16];    // projection x view, column-major
    float eye[3];     // the eye, z negated
    float forward[3]; // unit view direction, z negated
};

// The list of one dos-look frame over both layers: culls, walks, sorts and
// ranks; every layer's ranks[0..poly_count) and rank_count are set, the
// statistics stored, and the object stamp advanced. 0 when ranks were made,
// -1 when memory was short (the list is skipped for the frame: rank counts 0).
// Traces: KZ7_DOS_LIST_DUMP=n prints the n-th run, KZ7_DOS_LIST_TIME the mean
// time every 60 runs (standard error).
int dos_list_assemble(glr_dos_list *ctx, glr_dos_layer *layer0, glr_dos_layer *layer1, const int64_t *links,
                      int link_count, const glr_dos_depth *depth, uint32_t *stamp, glr_dos_stats *stats);

// Ranks the cockpit pieces with a frame's camera (scaled x, y rows and the z
// row; DOS eye): ranks[i] = -1 for a hidden piece, else its place in painter's
// order, 0 the farthest. All GLR_PIT_MAX ranks are written.
void dos_pit_ranks(const glr_pit_pieces *pieces, const int64_t rows[9], const int64_t eye[3], int width, int height,
                   const uint32_t shift[2], int ranks[GLR_PIT_MAX]);

// ---------------------------------------------------------------------------
// The DOS table texture and switches

enum { DOS_TABLE_W = 256, DOS_TABLE_H = 17, DOS_LIT_H = 16 };

// Fills the 256 x 17 RGBA table: rows 0-15 the shade table as grey (b, b, b,
// 255) (the identity without one), row 16 the 8-bit palette (768 bytes).
void dos_table_fill(uint8_t pixels[DOS_TABLE_W * DOS_TABLE_H * 4], const uint8_t *palette, const uint8_t *shade);
// Rewrites row 16 from a 768-byte palette, alpha untouched.
void dos_table_palette(uint8_t pixels[DOS_TABLE_W * DOS_TABLE_H * 4], const uint8_t *palette);
// The shaded palette of the true-colour paths, 256 x 16 RGBA from a filled
// DOS table: texel (i, r) is the palette colour of shade row r's entry for
// index i, row 15 the palette itself (the unshaded index), alpha 255. One
// read in place of the shade lookup and the palette read after it.
void dos_lit_fill(uint8_t lit[DOS_TABLE_W * DOS_LIT_H * 4], const uint8_t table[DOS_TABLE_W * DOS_TABLE_H * 4]);
// The program of the DOS look: 1, or 3 when KZ7_DOS_DEBUG is set.
int dos_program(void);

// A process-wide switch read once: 1 when the variable is unset, else
// atoi(value) != 0. *cache starts at -1 and holds the value once read.
int glr_env_switch(const char *name, int *cache);

// ---------------------------------------------------------------------------
// What the host hands the renderer: particles, sprites and the view

struct glr_particle {
    float pos[3];            // world position
    float size;              // in pixels of a 480-line screen
    const glr_image *image;
};

struct glr_sprite {
    float pos[3];
    float half_w, half_h;    // world units
    const glr_image *image;
    float pos2[3];           // the far end of a beam
    int beam;                // drawn as a beam from pos to pos2
    int wire_class;          // colour class of the wireframe outline (0 means 4)
    int triangle;            // in wireframe, outline the three points tri
    float tri[3][3];
    int quad;                // drawn as the four points corners
    float corners[4][3];
    float corner_uv[4][2];   // 0..1, times the image size
    int rotated;             // texture across the beam, grey tint 200/255
};

// One high-colour point light of the view.
struct glr_qv_point {
    float x, y, z, radius;
    float r, g, b;
};

// The per-frame view description the host fills (glr_default_view gives the
// defaults). Angles in degrees; positions in world units, z as the world
// stores it unless a member says otherwise.
struct glr_view {
    float yaw;               // orbit camera heading (30)
    float pitch;             // orbit camera elevation (10)
    float zoom;              // orbit distance factor; <= 0 fits the scene
    float fovy;              // vertical field of view (40)
    float light_dir[3];      // enhanced light direction (0.4, 0.8, 0.45), normalised by the frame
    float ambient;           // enhanced ambient (0.35)
    int point_light;         // the light is a point light at light_pos
    float light_pos[3];      // passed on unchanged (z already negated)
    float fog_colour[3];     // (0.35, 0.43, 0.55)
    float clear_colour[3];   // (0.35, 0.43, 0.55)
    int mipmaps;             // 0 nearest, else linear with mipmaps (1)
    float sky_scroll;        // texture offset of the sky ceiling
    int has_target;          // orbit target at distance instead of the scene centre
    float target[3];
    float distance;
    float ortho_width;       // > 0: orthographic view this many units wide
    int first_person;        // camera at eye along heading and eye_pitch
    float eye[3];
    float heading;
    float eye_pitch;
    float roll;              // first-person roll (the view then comes from the DOS camera rows)
    int wireframe;
    int notex_world;         // textures off for texsel -2 polygons and layer-0 extra groups
    int notex_actors;        // textures off for texsel -1 polygons and layer-1 extra groups
    int sky_flat;            // sky box in the sky image's mean colour
    int ground_flat;         // ground in the ground image's mean colour
    int min_filter, mag_filter;         // layer texture filter overrides (0 = derive)
    int env_min_filter, env_mag_filter; // sky and ground overrides (0 = the layer filters)
    float dos_light[3];      // DOS light position or vector
    float dos_ambient;
    float dos_fog_dist;
    int dos_dir;             // DOS light direction mode
    float dos_band;          // DOS horizon band height, 320-pixel screen units
    int dos_smooth;          // DOS smooth shading (also of the horizon band)
    int dos_tc;              // DOS look in true colour (the enhanced look)
    uint32_t lasers[4];      // laser colour values of the edition look (0x2601 each in the quorvane look)
    int qv_archive;          // the quorvane archive is open
    float hz_fog;            // the sky mix (u_qvfog.z)
    float qv_fog;            // the quorvane fog value: the host's per-frame haze runs while it is not 0
    int units_only;          // draw layer 1 only
    float unit_mono[4];      // u_mono of layer 1; w > 1.5 with units_only is a flat unit view: the parts'
                             // own colours in every look (no DOS program, high-colour lights or fog)
    int scissor[4];          // extra scissor x, y, w, h (used when w > 0 and h > 0)
    float far_cull;          // u_far
    float fog_on;            // u_qvfog.x
    float fog_dist;          // u_qvfog.y
    float fog_amount;        // u_qvfog.w
    float sky_anim[2];       // texture offset of skydome texture 140
    int sprite_blend;        // sprites blended without depth writes
    int qv_lit;              // high-colour lighting of the layers and the ground
    float qv_ambient[3];
    float qv_light_colour[2][3];
    float qv_light_vec[2][3];
    float qv_ground[3];
    int qv_light_kind[2];    // 1 directional, 2 point, other constant
    int qv_point_count;      // more than 8 are ignored
    glr_qv_point qv_points[8];
};

// Zero-fills the view and sets the defaults.
void glr_default_view(glr_view *view);

// ---------------------------------------------------------------------------
// The uniform blocks of the world programs (the layout of
// shaders/world_blocks.glsl: float3 members take 12 bytes, float4x4 and
// float4 are 16-aligned, int2 and float2 8-aligned)

struct WorldFrame {
    float u_mvp[16];        // projection x view, column-major
    float u_view[16];
    float u_qvfog[4];       // x on (> 0.5), y distance, z horizon share, w strength
    float u_hz_c[4];        // horizon camera: centre x, y and focal length x, y (pixels)
    float u_dos_eye[3];     // eye, z negated
    int32_t u_dos;          // DOS look on for this pass
    int32_t u_dos_rx[3];    // DOS camera rows as the painter's list holds them (3.29)
    float u_far;            // far culling distance of the part spheres; 0 off
    int32_t u_dos_ry[3];
    int32_t u_point;
    int32_t u_dos_rz[3];
    int32_t u_qvdn;         // high-colour point lights, 0..8
    int32_t u_dos_ps[2];    // DOS projection shifts
    float u_vp[2];          // viewport size, pixels
    float u_vpo[2];         // viewport origin, pixels
    float u_fbh;            // render target height
    int32_t u_dos_smooth;
    float u_lpos[3];
    int32_t u_dos_dir;
    float u_qvamb[3];
    float u_ambient;
    float u_qvgnd[3];
    float u_hz_eye;         // eye height for the horizon ground fog, at least 1
    float u_light[3];       // normalised light direction
    float u_pfade;
    float u_fog_color[3];
    float u_dos_amb;
    float u_dos_lpos[3];
    float u_dos_fogdist;
    float u_hz_r[3];
    int32_t u_notex;        // bit 1: texsel -1 textures off; bit 2: texsel -2
    float u_hz_u[3];
    int32_t u_dsign;
    float u_hz_f[3];
    float u_hz_band;        // horizon band height, pixels
    float u_hz_x[2];        // left and right x of the viewport
    int32_t u_qvlt[2];
    int32_t u_hz_smooth;
    int32_t u_dos_exact;
    int32_t u_dos_tc;
    int32_t u_dos_order;
    float u_qvlv[2][4];
    float u_qvlc[2][4];
    float u_qvdp[8][4];     // point lights x, y, z (z negated), radius
    float u_qvdc[8][4];
    int32_t u_pit_rank4[32][4]; // rank of cockpit piece i at [i / 4][i % 4]; -1 hidden
    int32_t u_dos_near;
    int32_t pad_dos_near;   // u_hz_L is 8-aligned
    float u_hz_L[2];        // horizon y at the left and right viewport edge
};

struct WorldDraw {
    float u_wire[4];        // wireframe colour; w > 0 on
    float u_mono[4];        // w > 1.5 vertex colour only; w > 0 the colour xyz
    float u_tint[3];
    int32_t u_first;        // first vertex of the draw inside its layer
    float u_texsize[2];     // texture size in pixels
    int32_t u_textured;
    int32_t u_unlit;
    int32_t u_shadow;
    float u_alpha;
    int32_t u_blend;
    int32_t u_tinton;
    int32_t u_horizon;
    int32_t u_qvlit;        // 0 enhanced, 1 high-colour lights, 2 ground colour
    int32_t u_onlayer;
    int32_t u_dlist;        // the layer has DOS ranks this frame
};

// ---------------------------------------------------------------------------
// Geometry layers

// Draw groups of a layer and the texture slots they draw with: group g < 256
// draws with scene slot g, groups 259..1026 with slot g - 3.
enum {
    GLR_GROUPS = 1028,
    GLR_GROUP_PLAIN = 256,   // untextured polygons, DOS points and lines
    GLR_GROUP_SHADOW = 257,
    GLR_GROUP_UNLIT = 258,   // unlit untextured polygons
    GLR_GROUP_BANK0 = 259,   // billboards from the bank0 images, 256 groups
    GLR_GROUP_QV = 515,      // polygons from the Quorvane table, 256 groups
    GLR_GROUP_QVX = 771,     // billboards from the Quorvane extra table, 256 groups
    GLR_GROUP_TRI = 1027,    // billboard faces again as plain polygons (DOS triangle mode)
    GLR_SLOTS = 1024,
    GLR_SLOT_BANK0 = 256,
    GLR_SLOT_QV = 512,
    GLR_SLOT_QVX = 768,
    GLR_MAX_SPRITES = 1024,
    GLR_SPRITE_CACHE = 64,
};

// One vertex of a layer (52 bytes), vertex slot 0 of the world programs. The
// meaning of each member for polygons, billboards, DOS points and lines is
// the contract with the world shaders; edge holds the edge code through
// glr_edge_float.
struct glr_vertex {
    float pos[3];    // z negated; the lower end of a billboard; end 0 of a line
    float normal[3]; // z negated; the upper end of a billboard; end 1 of a line
    float uv[2];     // texels
    float color[3];  // colour or DOS colour code
    float texsel;
    float edge;
};

// ---------------------------------------------------------------------------
// Polygon outlines of the dos look, once per polygon a frame

// What the outlines depend on: the frame's DOS camera and switches as the
// shaders receive them.
struct glr_dos_outline_in {
    int32_t rx[3], ry[3], rz[3]; // the scaled x and y rows and the z row, 3.29
    int32_t shift[2];            // projection shifts
    int width, height;           // DOS viewport
    float eye[3];                // the eye as the frame holds it (z negated)
    int32_t near_q;              // near distance, quarter units
    int order, exact;            // painter's order and exact outlines on
    float mvp[16];               // the GPU's column-major view-projection
};

// The table: word 0 the vertex count n; then per vertex DOS_OUTLINE_VSTRIDE
// words (DOS screen x, y, camera z, the offset of the record of the polygon
// or line starting at that vertex: -1 none, -2 none needed; then the values
// of the polygon of the vertex's triangle that the vertex stage needs: its
// first vertex, found back along the fan as far as 16 triangles, its outline's
// vertex count, the farthest and nearest camera z of those vertices and the
// average z of the painter key, the vertices at or beyond the near distance
// and each crossing of it counted at that distance). A record
// is DOS_OUTLINE_HEAD words (flags, near distance, point count, the offset of
// its rows or -1, then the screen box the vertex stage covers for a line or a
// near-clipped polygon: left, top, right, bottom of its outline before the
// guard band, clamped to -1..size (line) or -2..size + 2 (polygon); left
// above right when empty or not needed) and per point DOS_OUTLINE_PSTRIDE words: screen x, y, the
// full-level Gouraud shade, u and v (16.16), camera z. The rows are
// DOS_OUTLINE_ROWHEAD words (top and bottom row, the first row kept, the
// number kept: those a fragment row 0..height - 1 clamps to) and per row
// DOS_OUTLINE_RSTRIDE words: the left and right edge x (16.16), the edges'
// points (left start, left end, right start, right end, a byte each), then
// the left and the right edge's row offset and row count; a polygon lying
// wholly two columns or more beside the screen has none. A polygon's record holds its outline near-clipped
// (flag NEAR) or projected whole, then clipped against the guard band; a
// polygon projected whole is exact only when none of its vertices lies behind
// the GPU's near plane, which FRONT asserts beyond doubt (else the fragment
// stage tests it). A polygon of the texture mapper (colour kind 2, perspective base 5 or affine 6)
// with rows has, after them, DOS_OUTLINE_MSTRIDE words per row (flag MAP5 or MAP6): the mapper's
// values of the row (see map_words).
enum {
    DOS_OUTLINE_VSTRIDE = 9,
    DOS_OUTLINE_HEAD = 8,
    DOS_OUTLINE_PSTRIDE = 6,
    DOS_OUTLINE_ROWHEAD = 4,
    DOS_OUTLINE_RSTRIDE = 7,
    DOS_OUTLINE_MAXP = 20,
    DOS_OUTLINE_LINE = 1,
    DOS_OUTLINE_EXACT = 2,
    DOS_OUTLINE_NEAR = 4,
    DOS_OUTLINE_FRONT = 8,
    DOS_OUTLINE_MORE = 16, // the fan goes on past 16 triangles
    DOS_OUTLINE_MAP5 = 32, // mapper rows, perspective
    DOS_OUTLINE_MAP6 = 64, // mapper rows, affine
    DOS_OUTLINE_MSTRIDE = 10,
};

// Builds the outline table of count stream vertices into table (grown as
// needed). 0, or -1 when memory is short (the table is then empty).
int dos_outline_table(const glr_vertex *v, int count, const glr_dos_outline_in *in, glr_dos_outlines *table);
void dos_outlines_free(glr_dos_outlines *table);

// What decides the program of a dos-look draw: the bound layer stream (null
// when the draw reads no layer), the frame's outline table (len 0: none), the
// frame's u_dos, u_dos_exact and u_dos_tc, whether the draw is of the horizon
// band, and whether of wireframe or shadows.
struct glr_dos_route {
    const glr_vertex *v;
    int count;
    const int32_t *table;
    int table_len;
    int dos, exact, tc;
    int horizon, shade;
};

// The program (an RB_PROGRAM_* number) for the triangles of vertices first up
// to end that share the first one's, into *program; returns the end of that
// run. Each triangle takes the program of its colour kind when every outline
// its fragments walk comes whole from the table, else RB_PROGRAM_WORLD_DOS
// (which holds every path); the horizon band takes its own program (it keeps
// the target as it is), a draw with u_dos 0 the shading program, one of
// wireframe or shadows RB_PROGRAM_WORLD_DOS. The
// programs draw alike: runs in order keep every picture.
int dos_program_run(const glr_dos_route *in, int first, int end, int *program);

// A polygon the high-colour lighting relights each frame (36 bytes).
struct glr_lit_poly {
    int32_t first;    // first stream vertex
    int32_t count;    // the face's vertex count
    uint8_t mode;     // lit mode 1..3
    uint8_t material;
    uint8_t shade;    // attribute bits 8-11 shifted left by 4
    uint8_t klass;    // texture class (mode 1 on a Quorvane-textured polygon), else 0
    float normal[3];  // the face normal as stored
    float corner[3];  // the face's first normal corner, model units
};

// What a layer's lighting cache was computed for, compared byte for byte:
// the high-colour ambient, the two lights (vectors as the frame sends them:
// z negated, directions normalised), and the view's texture-off bits.
struct glr_qv_key {
    float ambient[3];
    float vec[2][3];
    float colour[2][3];
    int32_t kind[2];
    int32_t notex;
};

struct glr_layer {
    int vbuf;                // vertex stream (52 bytes a vertex)
    int sbuf;                // sphere stream (16 bytes a vertex)
    int cbuf;                // colour stream (16 bytes a vertex)
    int first[GLR_GROUPS];   // draw range of each group, in vertices
    int count[GLR_GROUPS];
    int vertex_count;
    float *colours;          // CPU copy of the colour stream, 4 floats a vertex
    glr_vertex *verts;       // CPU copy of the vertex stream
    float *fan;              // position and normal (6 floats) of the vertices of lit polygons
    float *light_cache;      // owned by the lighting pass; freed by every build
    glr_lit_poly *lit;
    int lit_count, lit_cap;
    int lit_state[2];        // colours current, point lights used last time; set to 0 and 1 by every build
    glr_qv_key light_key;    // what the lighting cache was computed for
    glr_dos_layer dos;       // DOS tables and per-frame arrays; dos.rank_buffer the fourth buffer
};

// The edge code of a vertex as it travels in a float: codes below 2^24 as
// they are, larger ones (up to 2^25 - 1) as -(e - 2^24 + 1), so that every
// code is exact; the shaders decode with the same rule. Codes outside
// 0..2^25 - 1 are clamped.
float glr_edge_float(int64_t code);
uint32_t glr_edge_code(float f);

// ---------------------------------------------------------------------------
// The renderer record

// Shade parameters of the Quorvane extra table (ten 4-byte words).
struct qv_shade {
    int32_t on;          // shade levels are computed; otherwise level 8
    int32_t use_light;
    int32_t directional; // light is a direction rather than a position
    float base;          // base intensity, truncated when used
    float light[3];
    int32_t light_scale; // multiplier of the light term
    int32_t eye_light;   // the light sits at the eye
    float depth_div;     // distance fading divisor; off at 1e-7 or below
};

// One skydome vertex (z negated).
struct glr_dome_vertex {
    float x, y, z, u, v;
};

// What a texture cache compares: the image record's address with its pixel
// address and size, so that an image freed and another made at the same
// address is taken afresh.
struct glr_image_key {
    const glr_image *image;
    const uint8_t *pixels;
    int width, height;
};

struct glr_renderer {
    struct WorldFrame WorldFrame;
    struct WorldDraw WorldDraw;
    int slot_tex[GLR_SLOTS];           // scene 0-255, bank0 256-511, Quorvane 512-767, extra 768-1023
    const glr_image *const *bank0;     // images of slots 256-511 (256 pointers), not owned
    glr_layer layers[2];               // 0 the scene, 1 the units
    int env_tex[4];                    // ground, sky, ground mean colour, sky mean colour (0 until made)
    int env_present[2];                // ground image, sky image installed
    float sky_tiling, ground_tiling;
    int slot_w[GLR_SLOTS], slot_h[GLR_SLOTS]; // size of the image last uploaded to each slot
    int slot_used[GLR_SLOTS];          // the last bind of the slot had an image
    const glr_image *slot_img[GLR_SLOTS]; // the image last uploaded (the cache key), not owned
    const uint8_t *slot_pixels[GLR_SLOTS]; // its pixels when uploaded (part of the key)
    const glr_image *slot_frame[256];  // animation frame image of each scene slot, not owned
    tex_image *const *qv_table;        // images of slots 512-767 (256 pointers); null: no Quorvane look
    int camo_modes[8];                 // camouflage mode per camouflage number
    tex_image *const *qv_extra;        // images of slots 768-1023 (256 pointers)
    qv_shade shade;
    uint8_t layer_palette[2][768];     // palette copied by each build while a Quorvane table is installed
    float aim[3];                      // scene centre (z negated), or the frame's own aim point
    float scene_radius;
    int dos_on;                        // DOS look (glr_set_dos)
    int dos_triangles;                 // DOS triangle mode (glr_set_dos_ie_triangles)
    int program;                       // program of every world draw: 0, or 1 or 3 in the DOS look
    int dos_table_tex;                 // 256 x 17 DOS table texture
    int dos_lit_tex;                   // 256 x 16 shaded palette (dos_lit_fill)
    glr_pit_pieces pit;                // cockpit pieces of the last layer-1 build
    int fade_tex;                      // 256 x 1 palette of the world fade
    int damage_sign;                   // u_dsign
    float tint[3];                     // world tint
    float fade;                        // 0..1, u_pfade
    int tint_on;
    int dome_tex[256];
    glr_dome_vertex *dome_vertices;
    int dome_vertex_count;
    int dome_first[256], dome_count[256], dome_used[256]; // per texture index
    int dome_opaque[256]; // per texture index: every texel of the image has alpha 255
    int *dome_poly_first, *dome_poly_count, *dome_poly_tex; // per dome polygon
    int dome_polys;
    uint8_t dos_table[DOS_TABLE_W * DOS_TABLE_H * 4]; // CPU copy of the DOS table texture
    uint8_t dos_lit[DOS_TABLE_W * DOS_LIT_H * 4];     // CPU copy of the shaded palette
    glr_dos_camera dos_last;           // DOS camera of the last full-target frame
    int full_target;                   // 1 while glr_draw runs glr_draw_rect
    const int64_t *dos_links;          // order keys by scene part index, not owned
    int dos_link_count;
    glr_dos_stats dos_stats;           // of the last painter's list
    uint32_t dos_stamp;                // object stamp of the painter's list
    glr_particle *particles;           // owned copy of the last particle list
    int particle_count, particle_cap;
    float particle_alpha;
    glr_sprite sprites[GLR_MAX_SPRITES];
    int sprite_count;
    glr_image_key sprite_keys[GLR_SPRITE_CACHE]; // keys of the sprite texture cache
    int sprite_tex[GLR_SPRITE_CACHE];
    int sprite_next;                   // round-robin entry to replace next
};

// ---------------------------------------------------------------------------
// The backend calls the renderer makes, by way of a table that tests may
// replace (glr_rb starts with the rb_* functions; see rb_gpu.h)

struct glr_gpu {
    int (*tex_new)();
    void (*tex_delete)(int handle);
    void (*tex_filter)(int handle, int min, int mag);
    void (*tex_wrap)(int handle, int s, int t);
    void (*tex_image)(int handle, int w, int h, const void *rgba, int mipmaps);
    int (*buf_new)();
    void (*buf_delete)(int handle);
    void (*buf_data)(int handle, const void *bytes, size_t len);
    void *(*stream)(size_t len, uint64_t *offset);
    int (*target_height)();
    void (*viewport)(int x, int y, int w, int h);
    void (*scissor)(int on, int x, int y, int w, int h);
    void (*blend)(int mode);
    void (*depth_test)(int on);
    void (*depth_write)(int on);
    void (*depth_bias)(int on, float constant, float slope);
    void (*program)(int p);
    void (*texture)(int unit, int handle);
    void (*vertex)(int slot, int handle, uint64_t offset);
    void (*storage)(int handle);
    void (*storage_aux)(int handle);
    void (*storage_frag)(int handle);
    void (*uniforms)(int block, const void *bytes, size_t len);
    int (*clear)(const float *rgba, int colour, int depth);
    void (*draw)(int first, int count);
    int (*error)(char *buf, size_t len);
};
extern glr_gpu glr_rb;
// The table of the rb_* functions, for restoring glr_rb.
extern const glr_gpu glr_rb_backend;

// ---------------------------------------------------------------------------
// Creating the renderer and its setters

// A new renderer with its buffers and texture handles, or null when memory
// is short (nothing is then created). Free with glr_destroy.
glr_renderer *glr_create();
// Deletes the renderer's handles and frees everything it owns; null is fine.
void glr_destroy(glr_renderer *r);
// The animation frame image of scene slot 0..255 (uploaded at once when the
// slot is in use); other slots and a null renderer do nothing.
void glr_slot_frame(glr_renderer *r, int slot, const glr_image *image);
// The 256 images of the bank0 slots (256-511), read by the layer builds.
void glr_set_bank0(glr_renderer *r, const glr_image *const *table);
// Copies the particle list; a list that cannot grow is cut to the old capacity.
void glr_set_particles(glr_renderer *r, const glr_particle *particles, int count, float alpha);
// Copies the first min(count, 1,024) sprites; count <= 0 empties the list.
void glr_set_sprites(glr_renderer *r, const glr_sprite *sprites, int count);
// The world fade: palette (768 bytes of 8-bit RGB) faded in by amount (0..1,
// more is 1), and the tint colour (null: none).
void glr_set_world_fade(glr_renderer *r, const uint8_t *palette, float amount, const float *tint);
// Damage shading brightens (on) or darkens.
void glr_set_damage_shade(glr_renderer *r, int on);
// Forgets every cached image so that the next binds upload again.
void glr_flush_textures(glr_renderer *r);
// The GPU error gate: with KZ7_GL_CHECK set, prints each new error as
// "GPU error after <step>: <text>" (a message seen at the same step before is
// printed once, until 64 are remembered). Returns 0.
int glr_gl_check(const char *step);

// The DOS look: a palette (768 bytes, 8-bit) turns it on with the 256 x 17
// table made from it and the shade table (4,096 bytes; null: the identity);
// a null palette turns it off.
void glr_set_dos(glr_renderer *r, const uint8_t *palette, const uint8_t *shade);
// Replaces the palette row of the DOS table (768 bytes) and uploads it again.
void glr_set_dos_palette(glr_renderer *r, const uint8_t *palette);
void glr_set_dos_ie_triangles(glr_renderer *r, int flag);
// Order keys of the scene's objects by part index (not copied; null: none).
void glr_set_dos_links(glr_renderer *r, const int64_t *keys, int count);
// Projects a world point with the DOS camera of the last glr_draw in the dos
// look: -1 before the first (nothing written), 1 in front and inside the
// viewport, else 0; sx, sy from the top-left corner, z (optional) the camera
// z in quarter units.
int glr_dos_project(const glr_renderer *r, const float point[3], int *sx, int *sy, int *z);
// The projection factor, width and height of that camera (zeros before it).
void glr_dos_view(const glr_renderer *r, int64_t *factor, int *width, int *height);
void glr_dos_list_stats(const glr_renderer *r, glr_dos_stats *out);

// ---------------------------------------------------------------------------
// The layer geometry builder

// Builds layer 0 (the scene) from the parts of list; palette the 768-byte
// 8-bit palette, images the 256 scene images (null entries: none), camo_a and
// camo_b the slot bases of per-unit textures. 0, or -1 when memory is short
// (the layer keeps its previous contents).
int glr_set_mech(glr_renderer *r, const mech3d_repr *list, const uint8_t *palette,
                 const glr_image *const *images, int camo_a, int camo_b);
// Builds layer 1 (the units) the same way; called every frame.
int glr_set_actors(glr_renderer *r, const mech3d_repr *list, const uint8_t *palette,
                   const glr_image *const *images, int camo_a, int camo_b);
// Billboard quads of the last layer-0 build.
int glr_billboard_count();
// Mean RGB (0..1) of an image; 0.5 grey for a null or empty image.
void glr_texture_average(const glr_image *image, float out[3]);
// The three vertices of a face (vertex indices of the object) whose cross
// product gives its DOS normal: the longest edge by the octagonal length and
// the vertex making the largest cross product with it. Out-of-range indices
// count as vertex 0.
void dos_normal_corners(const wtb_object *object, const wtb_face *face, int *a, int *b, int *c);

// ---------------------------------------------------------------------------
// The high-colour look: Quorvane tables, environment textures, skydome and
// the per-frame lighting
//
// The host installs these after creating the renderer for the quorvane look
// (and again after a look switch). The tables and images stay the host's.

// The Quorvane table (256 images of slots 512-767; null: no Quorvane look)
// and the 8 camouflage modes (null: zeros). A null table also clears the
// extra table and the shade parameters.
void glr_set_quorvane(glr_renderer *r, tex_image *const *table, const int *modes);
// The Quorvane extra table (slots 768-1023) and the shade parameters (null: zeros).
void glr_set_quorvane_extra(glr_renderer *r, tex_image *const *table, const qv_shade *shade);
// Ground and sky images (null leaves that texture as it was) with their
// 1 x 1 mean colours, and the tiling of the sky walls and of the ground.
void glr_set_environment(glr_renderer *r, const glr_image *ground, const glr_image *sky, float tile_sky,
                         float tile_ground);
// The skydome from a model object (null: none) and its 256 images by texture
// index (faces whose image is missing are not drawn). A dome that cannot be
// allocated is left empty.
void glr_set_skydome(glr_renderer *r, const wtb_object *dome, tex_image *const *images);

// Intensity -127..127 of a light at a point with a normal.
int qv_shade_i(const float normal[3], const float point[3], const float light[3], int directional);
// Shade level 0..15 of a face (8 with shading off); the face's indices must
// be below the vertex count.
int qv_shade_level(const glr_renderer *r, const wtb_vertex *vertices, const wtb_face *face, int material);
// Relights a layer's colour stream with the high-colour lights and uploads it
// when anything changed (the frame calls it for each layer while a Quorvane
// table is installed outside the DOS look); eye is the frame's eye (z
// negated). Static light is cached per vertex until the lights change.
void qv_colours(glr_renderer *r, glr_layer *layer, const glr_view *view, const float view_matrix[16],
                const float eye[3]);

// ---------------------------------------------------------------------------
// Drawing a frame

// The main view over the whole current target (width x height). Only this
// call keeps the DOS camera for glr_dos_project. Returns 0.
int glr_draw(glr_renderer *r, const glr_view *view, int width, int height);
// One view into the rectangle with lower-left corner (x, y) of the current
// target. Leaves the scissor off, depth test and writes on, blending off.
void glr_draw_rect(glr_renderer *r, const glr_view *view, int x, int y, int width, int height);

// Helpers of the frame, also used by the high-colour lighting.
// Uploads an image into a slot unless the slot holds it already.
void upload_texture(glr_renderer *r, int slot, const glr_image *image);
// The texture holding an image in the 64-entry sprite cache (0 for null).
int sprite_texture(glr_renderer *r, const glr_image *image);
// Binds this frame's stream memory at offset as vertex slot 0, nothing else.
void glr_bind_stream(glr_renderer *r, uint64_t offset);
// One world draw with the renderer's program and both uniform blocks.
void glr_draw_arrays(glr_renderer *r, int first, int count);
