// glr -- the world renderer's DOS emulation: fixed-point tables and camera, and the painter's list.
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
};

// Makes room for at least the given numbers of objects, polygons and vertices
// in the tables (objects grow from 256, polygons and vertices from 4096, by
// doubling); the counts are not changed. 0, or -1 when memory is short (the
// tables then keep their old size and contents).
int dos_layer_reserve(glr_dos_layer *layer, int objects, int polys, int vertices);
// Frees every array of the layer (not its GPU buffer) and empties it, keeping
// rank_buffer; null is fine.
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

enum { DOS_TABLE_W = 256, DOS_TABLE_H = 17 };

// Fills the 256 x 17 RGBA table: rows 0-15 the shade table as grey (b, b, b,
// 255) (the identity without one), row 16 the 8-bit palette (768 bytes).
void dos_table_fill(uint8_t pixels[DOS_TABLE_W * DOS_TABLE_H * 4], const uint8_t *palette, const uint8_t *shade);
// Rewrites row 16 from a 768-byte palette, alpha untouched.
void dos_table_palette(uint8_t pixels[DOS_TABLE_W * DOS_TABLE_H * 4], const uint8_t *palette);
// The program of the DOS look: 1, or 3 when KZ7_DOS_DEBUG is set.
int dos_program(void);

// A process-wide switch read once: 1 when the variable is unset, else
// atoi(value) != 0. *cache starts at -1 and holds the value once read.
int glr_env_switch(const char *name, int *cache);
