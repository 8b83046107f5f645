// rb_gpu -- the GPU backend: one SDL GPU device behind integer handles, GL-style render state and a
// per-frame command list.
#include "rb_gpu.h"

#include "rb_shaders.h"

#include <SDL3/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// While non-zero, region_of cuts the region of clears and draws to at most one pixel, so the
// command list is still recorded and replayed in full while hardly a pixel is filled. Blits don't
// go through region_of and keep their size.
int rb_test_tiny = 0;

// Growable storage: arrays of plain records and byte arenas

namespace
{

// Elements are moved with realloc and zeroed with memset, so T must be a plain record without
// constructors or owned members. A pointer into data is good until the next vec_push on the same
// vector, which may move the block.
template <class T> struct rb_vec {
    T *data = nullptr;
    int len = 0;
    int cap = 0;
};

// A byte buffer appended to with an alignment (the upload and uniform arenas).
struct rb_arena {
    // Contents are addressed by offset, not by pointer, because arena_alloc may move the block.
    // Setting len back to 0 empties the arena and keeps its memory for the next frame.
    uint8_t *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
};

// One block of the stream arena. Blocks never move, so pointers handed out by
// rb_stream stay valid until the frame ends; base is the block's offset in the
// frame's stream (a multiple of 16).
struct rb_chunk {
    uint8_t *data;
    size_t cap;
    size_t len;
    size_t base;
};

} // namespace

// Ends the process with status 1 and without releasing the device. It serves failures after which
// recording could not go on, such as a target that can't be created; failures that only lose one
// texture or one draw are reported in other ways.
[[noreturn]] static void rb_fatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
    exit(1);
}

[[noreturn]] static void rb_oom()
{
    rb_fatal("rb: out of memory\n");
}

// The growth rule of every table and arena: first capacity `first`, or 2 x
// first doubled until large enough; later doubling until large enough.
static size_t grow_cap(size_t cap, size_t need, size_t first)
{
    // With first = 64: a need of 1 gives 64, a need of 65 gives 128 and a need of 200 gives 256.
    // An existing capacity of 64 with a need of 65 also gives 128.
    size_t c = cap;
    if (c == 0) {
        c = first;
        if (need > first) {
            c = first * 2;
        }
    }
    while (c < need) {
        // Doubling past half of SIZE_MAX would wrap to a small number and the loop would never
        // reach the need, so this ends as out of memory instead.
        if (c > SIZE_MAX / 2) {
            rb_oom();
        }
        c *= 2;
    }
    return c;
}

// The capacity a GPU buffer of capacity `cap` (0: none yet) grows to for `need`
// bytes: kept while large enough; a first buffer takes the power of two from
// `first` that holds the need; a buffer that grows reserves ahead, taking the
// power of two that holds twice the need, so that the need must double again
// before the next growth (each growth makes the driver allocate and map afresh,
// which can stall a frame).
static uint64_t gpu_capacity(uint64_t cap, uint64_t need, uint64_t first)
{
    if (need <= cap) {
        return cap;
    }
    // With first = 4096: a first need of 5000 takes 8192. When that buffer must later hold 9000,
    // want is 18000 and the result is 32768, so needs up to 32768 cause no further growth.
    uint64_t want = cap == 0 ? need : need * 2;
    uint64_t c = first;
    while (c < want) {
        c *= 2;
    }
    // GPU buffer sizes are 32-bit. A power of two above that range is replaced by the largest
    // multiple of 4 that fits, 4294967292, or by the need itself if that is larger still. Callers
    // check the need against the 32-bit range first, so their cast of the result loses nothing.
    return c > UINT32_MAX ? (need > (UINT32_MAX & ~3u) ? need : (UINT32_MAX & ~3u)) : c;
}

// Appends one zeroed element and returns it. Callers rely on the zeros: a new command, upload or
// table entry sets just the fields its kind uses. The pointer must not be kept across another push
// on the same vector.
template <class T> static T *vec_push(rb_vec<T> &v)
{
    if (v.len == v.cap) {
        size_t c = grow_cap((size_t)v.cap, (size_t)v.len + 1, 64);
        // Length and capacity are ints, and the byte count passed to realloc is a product; both
        // limits are tested before either could overflow.
        if (c > (size_t)INT32_MAX || c > SIZE_MAX / sizeof(T)) {
            rb_oom();
        }
        T *d = static_cast<T *>(realloc(v.data, c * sizeof(T)));
        if (!d) {
            rb_oom();
        }
        v.data = d;
        v.cap = (int)c;
    }
    T *p = &v.data[v.len++];
    memset(static_cast<void *>(p), 0, sizeof(T));
    return p;
}

template <class T> static void vec_free(rb_vec<T> &v)
{
    free(v.data);
    // Back to the empty state, so the vector can be used again after a shutdown and a new start.
    v = rb_vec<T>();
}

static size_t align_up(size_t v, size_t a)
{
    // Works for any non-zero a, not just powers of two: with a = 16, 13 becomes 32 - 16 = 16, 16
    // stays 16 and 17 becomes 32.
    return (v + a - 1) / a * a;
}

// Reserves n bytes at an aligned offset; the arena may move.
static size_t arena_alloc(rb_arena &a, size_t n, size_t align)
{
    size_t off = align_up(a.len, align);
    // A sum smaller than its first term means the size wrapped around.
    if (off + n < off) {
        rb_oom();
    }
    if (off + n > a.cap) {
        size_t c = grow_cap(a.cap, off + n, 64 * 1024);
        uint8_t *d = static_cast<uint8_t *>(realloc(a.data, c));
        if (!d) {
            rb_oom();
        }
        a.data = d;
        a.cap = c;
    }
    a.len = off + n;
    return off;
}

static void arena_free(rb_arena &a)
{
    free(a.data);
    a = rb_arena();
}

// Device and module state

namespace
{

// exec_list handles the first four kinds by name and sends both upload kinds to replay_upload, so
// a new kind needs its own case there.
enum { CMD_TARGET = 0, CMD_CLEAR = 1, CMD_DRAW = 2, CMD_BLIT = 3, CMD_TEX_UPLOAD = 4, CMD_BUF_UPLOAD = 5 };

// One texture or buffer upload from the upload arena.
struct rb_upload {
    // Exactly one of tex and buf is set; push_upload and copy_upload choose the kind by testing
    // tex. Width, height and the mipmap flag matter for textures alone, bytes for buffers alone.
    SDL_GPUTexture *tex;
    SDL_GPUBuffer *buf;
    size_t offset; // into the upload arena
    uint32_t bytes;
    int w, h;
    int mipmap;
};

// One flat record for every kind of command. It holds raw GPU objects rather than handles, so a
// handle may be deleted or given new storage after recording; the object itself then waits in
// g_rel until the frame ends. Unused fields must be zero, because draw_continues compares whole
// arrays of two commands.
struct rb_cmd {
    int kind;
    int program;
    int nvbuf; // vertex buffers of a draw; for a clear: it may be the pass's load operation
    SDL_GPUGraphicsPipeline *pipeline;
    SDL_GPUBuffer *vbuf[3];
    uint64_t voff[3];
    // Marks a slot that reads the frame's stream. No buffer is stored for it: upload_frame may
    // still replace g_stream by a larger one, so replay_draw looks the buffer up when it binds.
    int vstream[3];
    // Marks a slot filled from the shared zero buffer because the state had no usable buffer
    // there. draw_continues treats such slots more loosely, as their offset does not matter.
    int vzero[3];
    SDL_GPUBuffer *storage[3]; // vertex storage 0 and 1, fragment storage 1 (also vertex storage 2)
    SDL_GPUTexture *tex[3];
    SDL_GPUSampler *smp[3];
    int ntex;
    // Offsets and sizes of the uniform blocks in g_un. Within a frame the arena is only appended
    // to, so an offset identifies the bytes: equal offsets let draws merge and let the replay skip
    // a push.
    uint32_t uoff[2], usize[2];
    int nuni;
    float vp[4];
    int sc[4]; // top-left origin
    // Vertices to draw, starting from vertex 0: the first vertex of rb_draw is already folded into
    // voff.
    int count;
    float color[4];
    int clear_mode; // bit 0 colour, bit 1 depth
    SDL_GPUTexture *bsrc, *bdst;
    int bs[4], bd[4]; // x, y, w, h, top-left origin
    int bflip, blinear;
    rb_upload up;
    // Copied from the target at recording time, so replay opens passes without the handle tables.
    SDL_GPUTexture *ttex, *tmsaa, *tdepth;
    int tw, th, tsamples, tformat;
};

// The GL-style state that the setters store and the recording calls read. Setting a value records
// nothing; it takes effect at the next clear or draw. The state lasts across frames, except for
// the uniform blocks, which reset_list marks invalid. Coordinates have a bottom-left origin here
// and are flipped while recording.
struct rb_state {
    // 0 means nothing chosen yet; current_target and rb_frame then put the window target here.
    int target;
    int viewport[4];
    int scissor_on;
    int scissor[4];
    int blend;
    int depth_test, depth_write;
    int depth_func;
    int bias_on;
    float bias_constant, bias_slope;
    int program;
    int textures[3];
    // A buffer handle, or -1 for the frame's stream. Handles are looked up at each draw, so one
    // deleted in between reads as zeros.
    int vbuf[3];
    uint64_t voff[3];
    int storage, storage_aux, storage_frag;
    size_t uniform_offset[2];
    size_t uniform_size[2];
    int uniform_valid[2];
};

// Keys are compared byte by byte, padding included, so a key must be zeroed before it is filled;
// pipe_key_for does this. It also brings state that has no effect to one fixed value, so that
// equivalent states share a pipeline.
struct rb_pipe_key {
    int program;
    int blend;
    int depth_test, depth_write;
    int depth_func;
    int bias_on;
    int mask;
    int samples;
    float bias_constant, bias_slope;
    int depth_format;
    int color_format;
};

struct rb_pipe {
    rb_pipe_key key;
    SDL_GPUGraphicsPipeline *pipeline; // null: failed to build (reported once)
};

struct rb_smp {
    int min, mag, wrap_s, wrap_t;
    SDL_GPUSampler *sampler;
};

struct rb_release {
    int kind; // 0 texture, 1 buffer
    void *obj;
};

} // namespace

// Null until rb_init succeeds and after rb_quit. The entry points that reach the GPU test it first
// and do nothing without a device.
static SDL_GPUDevice *g_dev;
static SDL_Window *g_win;
static int g_backend;
static SDL_GPUShaderFormat g_fmt;
static SDL_GPUTextureFormat g_depth_fmt = SDL_GPU_TEXTUREFORMAT_INVALID;
// Format of the window target. setup_swapchain changes it to the swapchain's own format on Vulkan,
// which lets show_window_target copy instead of blit.
static SDL_GPUTextureFormat g_win_fmt = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
static int g_win_samples = 1;
static char g_devname[128];

// Handles are indexes into these tables. Entry 0 is a dead placeholder, so handle 0 is invalid and
// can stand for "none".
static rb_vec<rb_tex> g_tex;
static rb_vec<rb_buf> g_buf;
// Number of the current frame. An object whose used_serial or written_serial equals it is referred
// to by the frame being recorded. Counting starts at 1 so that the zeros of a new entry mean "not
// in this frame".
static uint64_t g_serial = 1;
// Objects dropped while the frame's commands may still hold them; reset_list empties it once those
// commands are submitted.
static rb_vec<rb_release> g_rel;

static rb_arena g_up; // upload bytes, 512-aligned
static rb_arena g_un; // uniform blocks, 16-aligned
static rb_vec<rb_chunk> g_st; // stream vertex data, 16-aligned, in blocks that do not move

// These GPU-side buffers are made when first needed and kept from frame to frame with their
// capacity. The transfer buffer takes the upload arena first and the stream after it; the stream
// buffer then receives just the stream part.
static SDL_GPUTransferBuffer *g_xfer;
static uint32_t g_xfer_cap;
static SDL_GPUBuffer *g_stream;
static uint32_t g_stream_cap;
static SDL_GPUBuffer *g_zero;
static uint32_t g_zero_cap;
static SDL_GPUTransferBuffer *g_down;
static uint32_t g_down_cap;

// Uploads that may run before the whole command list, since no command recorded earlier this frame
// reads the old contents. upload_frame puts them all in one copy pass, so they don't break up
// render passes.
static rb_vec<rb_upload> g_pre;
// The frame in recording order. rb_present, rb_finish and rb_read_rgb replay it through exec_list
// and empty it through reset_list.
static rb_vec<rb_cmd> g_cmds;
static rb_vec<rb_pipe> g_pipes;
static rb_vec<rb_smp> g_smps;
static SDL_GPUShader *g_shaders[RB_SHADER_COUNT];
static int g_pipes_made;

static int g_win_tex;          // the window target's handle, 0 until first use
static int g_win_made_samples; // the sample request the window target was made with
static int g_win_plain;        // rb_window_plain: one sample and no depth
static int g_win_made_plain;   // the plain switch the window target was made with
static int g_last_target;      // target of the last target command this frame
static rb_tex g_scratch[2];    // the scratch targets of the nearest down-scale detour
static SDL_GPUTexture *g_white;
static size_t g_zero_uniform;  // offset of this frame's zero uniform block, or SIZE_MAX
static rb_state g_rs;

// Set while probe_programs tries a backend: shader and pipeline failures then keep their text in
// g_probe_err and return null, where later a missing shader would end the process.
static int g_probing;
static char g_probe_err[512];

enum { ZERO_UNIFORM_SIZE = RB_WORLD_FRAME_SIZE };

// Error texts of failures in probing mode: the first one is kept.
static void probe_fail_shader(const char *name)
{
    if (!g_probe_err[0]) {
        snprintf(g_probe_err, sizeof g_probe_err, "shader %s: %s", name, SDL_GetError());
    }
}

static void probe_fail_program(int program)
{
    if (!g_probe_err[0]) {
        snprintf(g_probe_err, sizeof g_probe_err, "program %d: %s", program, SDL_GetError());
    }
}

// Returns null for 0, negative, out-of-range and deleted handles, so callers treat all of these
// alike. The pointer becomes stale when the table grows, that is, at the next new handle.
static rb_tex *tex_live(int handle)
{
    if (handle <= 0 || handle >= g_tex.len || !g_tex.data[handle].alive) {
        return nullptr;
    }
    return &g_tex.data[handle];
}

static rb_buf *buf_live(int handle)
{
    if (handle <= 0 || handle >= g_buf.len || !g_buf.data[handle].alive) {
        return nullptr;
    }
    return &g_buf.data[handle];
}

enum { REL_TEXTURE = 0, REL_BUFFER = 1 };

static void release_now(int kind, void *obj)
{
    if (kind == REL_TEXTURE) {
        SDL_ReleaseGPUTexture(g_dev, static_cast<SDL_GPUTexture *>(obj));
    } else {
        SDL_ReleaseGPUBuffer(g_dev, static_cast<SDL_GPUBuffer *>(obj));
    }
}

// Releases now, or after the frame when the frame's commands may refer to it.
static void release_obj(int kind, void *obj, int deferred)
{
    if (!obj) {
        return;
    }
    if (deferred) {
        rb_release *r = vec_push(g_rel);
        r->kind = kind;
        r->obj = obj;
    } else {
        release_now(kind, obj);
    }
}

static void release_tex_obj(SDL_GPUTexture *t, int deferred)
{
    release_obj(REL_TEXTURE, t, deferred);
}

static void release_buf_obj(SDL_GPUBuffer *b, int deferred)
{
    release_obj(REL_BUFFER, b, deferred);
}

static void tex_release(rb_tex *t)
{
    // Recorded commands hold the raw texture pointers, so an object used or written in this frame
    // must outlive the list; others can go at once. Size, filters and the alive flag are left to
    // the caller.
    int deferred = t->used_serial == g_serial || t->written_serial == g_serial;
    release_tex_obj(t->tex, deferred);
    release_tex_obj(t->msaa, deferred);
    release_tex_obj(t->depth, deferred);
    t->tex = t->msaa = t->depth = nullptr;
}

static void release_deferred()
{
    for (int i = 0; i < g_rel.len; i++) {
        release_now(g_rel.data[i].kind, g_rel.data[i].obj);
    }
    g_rel.len = 0;
}

// End of the stream so far, as an offset over all blocks. With a last block at base 65536 holding
// 100 bytes it is 65636. Draws are checked against it, and upload_frame uses it as the byte count
// to copy.
static size_t stream_len()
{
    if (g_st.len == 0) {
        return 0;
    }
    const rb_chunk &c = g_st.data[g_st.len - 1];
    return c.base + c.len;
}

static void state_defaults()
{
    memset(&g_rs, 0, sizeof g_rs);
    // As in GL, depth writes start switched on. The zeros give the rest: no target chosen, no
    // blending, depth test off with function "less", and handle 0 in the texture and buffer slots.
    g_rs.depth_write = 1;
}

// Handles

static int handle_new_tex()
{
    // Takes the lowest dead entry before growing the table, so a handle can come back right after
    // its deletion. The search starts at 1 because entry 0 must stay dead.
    for (int i = 1; i < g_tex.len; i++) {
        if (!g_tex.data[i].alive) {
            memset(&g_tex.data[i], 0, sizeof(rb_tex));
            return i;
        }
    }
    vec_push(g_tex);
    return g_tex.len - 1;
}

// Starts both tables with their dead entry 0. It drops the entries without releasing GPU objects,
// so it is meant for a newly made device, whose tables are empty.
static void tables_reset()
{
    g_tex.len = 0;
    vec_push(g_tex);
    g_buf.len = 0;
    vec_push(g_buf);
}

int rb_tex_new()
{
    if (!g_dev) {
        return 0;
    }
    int h = handle_new_tex();
    rb_tex *t = &g_tex.data[h];
    t->alive = 1;
    // The defaults of a new GL texture. There is no image yet: until rb_tex_image gives it one, a
    // draw using the handle samples the white texture.
    t->min_filter = RB_NEAREST_MIPMAP_LINEAR;
    t->mag_filter = RB_LINEAR;
    t->wrap_s = t->wrap_t = RB_REPEAT;
    return h;
}

void rb_tex_delete(int handle)
{
    rb_tex *t = tex_live(handle);
    // The window target is made and remade by this module and keeps its handle while the device
    // lives, so a request to delete it is ignored.
    if (!t || handle == g_win_tex) {
        return;
    }
    tex_release(t);
    t->alive = 0;
    if (handle == g_last_target) {
        // A new target may take the handle later in this frame.
        g_last_target = 0;
    }
}

void rb_tex_filter(int handle, int min, int mag)
{
    if (rb_tex *t = tex_live(handle)) {
        t->min_filter = min;
        t->mag_filter = mag;
    }
}

void rb_tex_wrap(int handle, int s, int t)
{
    if (rb_tex *x = tex_live(handle)) {
        x->wrap_s = s;
        x->wrap_t = t;
    }
}

int rb_buf_new()
{
    if (!g_dev) {
        return 0;
    }
    for (int i = 1; i < g_buf.len; i++) {
        if (!g_buf.data[i].alive) {
            // Clears what the previous owner of the entry left, above all the serials and the
            // capacity. As with textures, the lowest dead entry is reused first.
            memset(&g_buf.data[i], 0, sizeof(rb_buf));
            g_buf.data[i].alive = 1;
            return i;
        }
    }
    vec_push(g_buf)->alive = 1;
    return g_buf.len - 1;
}

void rb_buf_delete(int handle)
{
    rb_buf *b = buf_live(handle);
    if (!b) {
        return;
    }
    // Commands of this frame may hold the buffer; in that case it joins g_rel and is released when
    // the frame ends.
    release_buf_obj(b->buf, b->used_serial == g_serial || b->written_serial == g_serial);
    b->buf = nullptr;
    b->capacity = 0;
    b->alive = 0;
}

// Gives live textures in x, live buffers in y and GPU objects in z. z counts the up to three
// textures of an entry, one per buffer, and what waits in g_rel. Objects outside the handle
// tables, such as the scratch targets, the white texture and the stream buffer, are not counted
// while in use.
void rb_test_counts(rb_ivec3 *out)
{
    rb_ivec3 r = {0, 0, 0};
    for (int i = 1; i < g_tex.len; i++) {
        const rb_tex &t = g_tex.data[i];
        r.x += t.alive;
        r.z += (t.tex != nullptr) + (t.msaa != nullptr) + (t.depth != nullptr);
    }
    for (int i = 1; i < g_buf.len; i++) {
        r.y += g_buf.data[i].alive;
        r.z += g_buf.data[i].buf != nullptr;
    }
    r.z += g_rel.len;
    if (out) {
        *out = r;
    }
}

// Unlike tex_live this also returns deleted entries, so that their state can be looked at.
const rb_tex *rb_test_tex(int handle)
{
    if (handle <= 0 || handle >= g_tex.len) {
        return nullptr;
    }
    return &g_tex.data[handle];
}

const rb_buf *rb_test_buf(int handle)
{
    if (handle <= 0 || handle >= g_buf.len) {
        return nullptr;
    }
    return &g_buf.data[handle];
}

// Uploads

static SDL_GPUBuffer *buffer_create(uint32_t bytes)
{
    SDL_GPUBufferCreateInfo ci = {};
    // One handle may be bound through rb_vertex as well as rb_storage, so buffers get both usages.
    ci.usage = SDL_GPU_BUFFERUSAGE_VERTEX | SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ;
    ci.size = bytes;
    SDL_GPUBuffer *b = SDL_CreateGPUBuffer(g_dev, &ci);
    if (!b) {
        rb_fatal("rb: buffer %u bytes: %s\n", bytes, SDL_GetError());
    }
    return b;
}

// Copies bytes (or zeros for null) into the upload arena.
static size_t stage_upload(const void *bytes, size_t n, size_t pad_to)
{
    // 512 bytes is the placement alignment Direct3D 12 requires for texture data in a buffer. The
    // returned offset is also the offset in the transfer buffer, as upload_frame copies this arena
    // to its start.
    size_t off = arena_alloc(g_up, pad_to, 512);
    if (bytes) {
        memcpy(g_up.data + off, bytes, n);
    }
    // The padding after the data must be cleared because the arena is reused without being wiped:
    // 10 bytes padded to 12 get two zeros. Without a source the whole range is cleared.
    if (pad_to > n || !bytes) {
        memset(g_up.data + off + (bytes ? n : 0), 0, pad_to - (bytes ? n : 0));
    }
    return off;
}

static void push_upload(const rb_upload &u, int in_order)
{
    // An ordered upload becomes a command, so draws recorded before it still read the old contents
    // and draws after it the new ones. It costs a break in the render pass at replay, which is why
    // callers ask for it just when the object was already used this frame.
    if (in_order) {
        rb_cmd *c = vec_push(g_cmds);
        c->kind = u.tex ? CMD_TEX_UPLOAD : CMD_BUF_UPLOAD;
        c->up = u;
    } else {
        *vec_push(g_pre) = u;
    }
}

// The sizes every device of both backends takes: 16,384 texels a side (the 2D
// size Direct3D 12 requires, and what desktop Vulkan devices offer) and under
// 2 GiB a texture, samples included (Vulkan's least resource size is 2^31
// bytes). SDL reports no limits, and a texture the device refuses makes the
// library free memory twice on its failure path, so larger ones are never
// asked for.
static const int RB_MAX_SIDE = 16384;
static const uint64_t RB_MAX_TEXTURE_BYTES = (UINT64_C(1) << 31) - 1;
static const char RB_TOO_LARGE[] = "beyond the device's limits (16384 a side, 2 GiB a texture)";

// Whether a w x h texture of bytes_per_texel bytes and `samples` samples is within those limits.
static int tex_fits(int w, int h, int bytes_per_texel, int samples)
{
    // Sides are tested first, which keeps the product far inside 64 bits. At 4 bytes a texel,
    // 16384 x 16384 takes 2^30 bytes and fits; with 2 samples it takes 2^31 and misses the limit
    // by one byte.
    return w <= RB_MAX_SIDE && h <= RB_MAX_SIDE &&
           (uint64_t)w * (uint64_t)h * (uint64_t)bytes_per_texel * (uint64_t)samples <= RB_MAX_TEXTURE_BYTES;
}

// Bytes a texel of the depth format takes at most (a stencil byte is padded out).
static int depth_texel_bytes()
{
    return g_depth_fmt == SDL_GPU_TEXTUREFORMAT_D32_FLOAT_S8_UINT ? 8 : 4;
}

void rb_tex_image(int handle, int w, int h, const void *rgba, int mipmaps)
{
    rb_tex *t = tex_live(handle);
    // Render targets can't be given an image, and a null image or an empty size leaves the texture
    // as it was.
    if (!g_dev || !t || w <= 0 || h <= 0 || t->is_target || !rgba) {
        return;
    }
    uint64_t bytes = (uint64_t)w * (uint64_t)h * 4;
    int levels = 1;
    int m = w > h ? w : h;
    // Counts the levels down to 1 x 1 along the longer side: 256 x 64 goes 256, 128, ... 1 and
    // gets 9 levels.
    if (mipmaps && m > 1) {
        while (m > 1) {
            levels++;
            m >>= 1;
        }
    }
    int in_order = 0;
    if (t->tex && t->w == w && t->h == h && t->levels == levels) {
        // The texture object stays, so the upload must keep its place among the commands if an
        // earlier one already uses it. If it was only written this frame, both uploads go to the
        // pre-list in call order and the later one wins.
        in_order = t->used_serial == g_serial;
    } else {
        // A new size or level count needs a new object. Draws recorded earlier keep the old one,
        // and no command knows the new one, so its upload can go to the pre-list.
        tex_release(t);
        // A size the device cannot take ends as a failed creation does: the
        // handle keeps no image, not even its earlier one.
        if (!tex_fits(w, h, 4, 1)) {
            fprintf(stderr, "rb: texture %d x %d: %s\n", w, h, RB_TOO_LARGE);
            t->w = t->h = t->levels = 0;
            return;
        }
        SDL_GPUTextureCreateInfo ci = {};
        ci.type = SDL_GPU_TEXTURETYPE_2D;
        ci.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
        // SDL fills the smaller levels by rendering into them, so a mipmapped texture must also be
        // a colour target. This is also what lets rb_blit accept it as a destination.
        ci.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | (levels > 1 ? SDL_GPU_TEXTUREUSAGE_COLOR_TARGET : 0);
        ci.width = (Uint32)w;
        ci.height = (Uint32)h;
        ci.layer_count_or_depth = 1;
        ci.num_levels = (Uint32)levels;
        ci.sample_count = SDL_GPU_SAMPLECOUNT_1;
        t->tex = SDL_CreateGPUTexture(g_dev, &ci);
        if (!t->tex) {
            fprintf(stderr, "rb: texture %d x %d: %s\n", w, h, SDL_GetError());
            t->w = t->h = t->levels = 0;
            return;
        }
        t->w = w;
        t->h = h;
        t->levels = levels;
    }
    t->written_serial = g_serial;
    rb_upload u = {};
    u.tex = t->tex;
    u.offset = stage_upload(rgba, (size_t)bytes, (size_t)bytes);
    // Fits 32 bits, because tex_fits held the image under 2 GiB when the texture was made.
    u.bytes = (uint32_t)bytes;
    u.w = w;
    u.h = h;
    u.mipmap = levels > 1;
    push_upload(u, in_order);
}

void rb_buf_data(int handle, const void *bytes, size_t len)
{
    rb_buf *b = buf_live(handle);
    if (!g_dev || !b || !bytes) {
        return;
    }
    // Checked before rounding: the largest length let through rounds up to 4294967292, which still
    // fits the 32-bit size.
    if (len > UINT32_MAX - 3) {
        rb_fatal("rb: buffer %u bytes: too large\n", (unsigned)UINT32_MAX);
    }
    // Buffer sizes and copies are kept to multiples of 4, so 10 bytes become 12 with two zero
    // bytes at the end. An empty upload leaves the buffer unchanged.
    uint32_t size = (uint32_t)align_up(len, 4);
    if (size == 0) {
        return;
    }
    int in_order = 0;
    // A buffer that is large enough is kept and just its first bytes are overwritten; what lies
    // beyond the new data keeps its older contents. Draws are checked against the capacity, not
    // against the length uploaded last.
    if (b->buf && b->capacity >= size) {
        in_order = b->used_serial == g_serial;
    } else {
        uint64_t cap = gpu_capacity(b->buf ? b->capacity : 0, size, 4096);
        // The old buffer's contents are not carried over to the larger one: the caller's data
        // replaces them. Earlier draws of this frame go on reading the old object until it is
        // released at the frame's end.
        release_buf_obj(b->buf, b->used_serial == g_serial || b->written_serial == g_serial);
        b->buf = buffer_create((uint32_t)cap);
        b->capacity = (uint32_t)cap;
    }
    b->written_serial = g_serial;
    rb_upload u = {};
    u.buf = b->buf;
    u.offset = stage_upload(bytes, len, size);
    u.bytes = size;
    push_upload(u, in_order);
}

void *rb_stream(size_t len, uint64_t *offset)
{
    if (offset) {
        *offset = 0;
    }
    // Null, with offset 0, means no device or nothing asked for. Otherwise the caller writes its
    // vertices through the returned pointer and passes the offset to rb_vertex with handle -1, in
    // the same frame.
    if (!g_dev || len == 0) {
        return nullptr;
    }
    rb_chunk *c = g_st.len ? &g_st.data[g_st.len - 1] : nullptr;
    // Each piece starts at a multiple of 16 in its block. Since block bases are multiples of 16
    // too, the offset handed out is as well.
    size_t at = c ? align_up(c->len, 16) : 0;
    if (!c || at + len > c->cap || at + len < at) {
        // A new block; the earlier ones keep their memory until the frame ends.
        size_t base = c ? align_up(c->base + c->len, 16) : 0;
        // The new base follows the bytes used in the last block, not its capacity, so the blocks
        // lie close together in the GPU buffer. Example: a 65536-byte block filled to 65000 can't
        // take 1000 more at 65008; a new block starts at base 65008.
        size_t cap = grow_cap(c ? c->cap : 0, len, 64 * 1024);
        // Each further block is at least twice as large as the one before, so even a very large
        // frame needs few blocks.
        if (c && cap < c->cap * 2) {
            cap = c->cap * 2;
        }
        uint8_t *d = static_cast<uint8_t *>(malloc(cap));
        if (!d) {
            rb_oom();
        }
        c = vec_push(g_st);
        c->data = d;
        c->cap = cap;
        c->base = base;
        at = 0;
    }
    // The memory is new from malloc or holds an earlier frame's vertices, so it is cleared: bytes
    // the caller leaves out read as zero.
    memset(c->data + at, 0, len);
    c->len = at + len;
    if (offset) {
        *offset = c->base + at;
    }
    return c->data + at;
}

// After a frame: one block large enough for the whole last frame.
static void stream_reset()
{
    // Several blocks mean the frame outgrew the first one. Blocks of 64 and 128 KiB are replaced
    // by a single one of 256 KiB, so a next frame of the same size allocates nothing. A frame that
    // fitted one block keeps it as it is.
    if (g_st.len > 1) {
        size_t total = 0;
        for (int i = 0; i < g_st.len; i++) {
            total += g_st.data[i].cap;
            free(g_st.data[i].data);
        }
        g_st.len = 0;
        size_t cap = grow_cap(0, total, 64 * 1024);
        uint8_t *d = static_cast<uint8_t *>(malloc(cap));
        if (!d) {
            rb_oom();
        }
        rb_chunk *c = vec_push(g_st);
        c->data = d;
        c->cap = cap;
    }
    if (g_st.len == 1) {
        g_st.data[0].len = 0;
        g_st.data[0].base = 0;
    }
}

static void stream_free()
{
    for (int i = 0; i < g_st.len; i++) {
        free(g_st.data[i].data);
    }
    vec_free(g_st);
}

// A GPU buffer of at least n zero bytes, bound where a draw has no buffer.
static SDL_GPUBuffer *zero_buffer(uint64_t n)
{
    if (g_zero && g_zero_cap >= n) {
        return g_zero;
    }
    if (n > UINT32_MAX / 2) {
        // Up to half the 32-bit range the doubling in grow_cap ends at 2^31 at most, so the
        // capacity still fits the 32-bit buffer size.
        rb_fatal("rb: buffer %u bytes: too large\n", (unsigned)(n > UINT32_MAX ? UINT32_MAX : n));
    }
    size_t cap = grow_cap(g_zero_cap, (size_t)n, 64 * 1024);
    // Earlier draws of this frame may hold the smaller buffer, so its release waits for the
    // frame's end. Those draws keep reading zeros from it.
    release_buf_obj(g_zero, 1);
    g_zero = buffer_create((uint32_t)cap);
    g_zero_cap = (uint32_t)cap;
    rb_upload u = {};
    u.buf = g_zero;
    // The whole capacity is uploaded as zeros, not just the n bytes asked for. It goes to the
    // pre-list, so the zeros are in place before the first draw of the frame that creates the
    // buffer.
    u.offset = stage_upload(nullptr, 0, cap);
    u.bytes = (uint32_t)cap;
    *vec_push(g_pre) = u;
    return g_zero;
}

// The 1 x 1 opaque white texture that units without a texture sample.
static SDL_GPUTexture *white_texture()
{
    if (g_white) {
        return g_white;
    }
    // Made at the first draw that needs it. Sampling white leaves a shader's colour unchanged
    // where it multiplies by the texture, and the binding must hold some texture in any case.
    SDL_GPUTextureCreateInfo ci = {};
    ci.type = SDL_GPU_TEXTURETYPE_2D;
    ci.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    ci.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER;
    ci.width = ci.height = 1;
    ci.layer_count_or_depth = 1;
    ci.num_levels = 1;
    g_white = SDL_CreateGPUTexture(g_dev, &ci);
    if (!g_white) {
        rb_fatal("rb: texture 1 x 1: %s\n", SDL_GetError());
    }
    static const uint8_t white[4] = {255, 255, 255, 255};
    rb_upload u = {};
    u.tex = g_white;
    u.offset = stage_upload(white, 4, 4);
    u.bytes = 4;
    u.w = u.h = 1;
    *vec_push(g_pre) = u;
    return g_white;
}

// Targets

static SDL_GPUSampleCount sample_enum(int n)
{
    // Rounds down to a count the enum has: 6 gives 4, and 1 or less gives a single sample.
    return n >= 8 ? SDL_GPU_SAMPLECOUNT_8
                  : n >= 4 ? SDL_GPU_SAMPLECOUNT_4 : n >= 2 ? SDL_GPU_SAMPLECOUNT_2 : SDL_GPU_SAMPLECOUNT_1;
}

// Fills t with new textures and overwrites its pointers, so the caller must have released the old
// ones. A multisampled target gets two colour textures: msaa is rendered into, and tex receives
// the resolved image that draws, blits and reads use. Failures end the process.
static void target_make(rb_tex *t, int w, int h, int depth, int samples, SDL_GPUTextureFormat format)
{
    // Zero stands for "no depth texture", either because none was asked for or because the device
    // has no usable depth format; the depth size checks are then left out.
    int zbytes = depth && g_depth_fmt != SDL_GPU_TEXTUREFORMAT_INVALID ? depth_texel_bytes() : 0;
    if (!tex_fits(w, h, 4, 1) || (zbytes > 0 && !tex_fits(w, h, zbytes, 1))) {
        rb_fatal("rb: target %d x %d: %s\n", w, h, RB_TOO_LARGE);
    }
    SDL_GPUTextureCreateInfo ci = {};
    ci.type = SDL_GPU_TEXTURETYPE_2D;
    ci.format = format;
    ci.usage = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
    ci.width = (Uint32)w;
    ci.height = (Uint32)h;
    ci.layer_count_or_depth = 1;
    ci.num_levels = 1;
    ci.sample_count = SDL_GPU_SAMPLECOUNT_1;
    t->tex = SDL_CreateGPUTexture(g_dev, &ci);
    if (!t->tex) {
        rb_fatal("rb: target %d x %d: %s\n", w, h, SDL_GetError());
    }
    // Takes the largest of 8, 4 and 2 that is not above the request, fits the size limits and is
    // supported for the colour format. A request of 6 tries 4, then 2, and otherwise ends at one
    // sample.
    int got = 1;
    if (samples >= 2) {
        for (int n = 8; n >= 2; n /= 2) {
            // A count whose textures would pass the limits is passed over too.
            if (n <= samples && tex_fits(w, h, 4, n) && (zbytes == 0 || tex_fits(w, h, zbytes, n)) &&
                SDL_GPUTextureSupportsSampleCount(g_dev, format, sample_enum(n))) {
                got = n;
                break;
            }
        }
    }
    if (got > 1) {
        // The multisampled texture is not sampled by shaders, so it drops the sampler usage; size
        // and format stay those of tex.
        ci.usage = SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
        ci.sample_count = sample_enum(got);
        t->msaa = SDL_CreateGPUTexture(g_dev, &ci);
        if (!t->msaa) {
            rb_fatal("rb: target %d x %d: %s\n", w, h, SDL_GetError());
        }
    }
    if (depth && g_depth_fmt != SDL_GPU_TEXTUREFORMAT_INVALID) {
        ci.format = g_depth_fmt;
        ci.usage = SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET;
        // The attachments of one pass must have the same sample count, so depth follows the count
        // chosen for colour.
        ci.sample_count = sample_enum(got);
        t->depth = SDL_CreateGPUTexture(g_dev, &ci);
        if (!t->depth) {
            rb_fatal("rb: target %d x %d: %s\n", w, h, SDL_GetError());
        }
    }
    t->w = w;
    t->h = h;
    t->levels = 1;
    // The count obtained, not the one requested. It goes into the pipeline key, which must match
    // the attachments.
    t->samples = got;
    t->is_target = 1;
    t->format = (int)format;
    // Target images are sampled texel by texel without wrapping. rb_tex_filter and rb_tex_wrap can
    // change this, but a remade window target returns to these settings.
    t->min_filter = t->mag_filter = RB_NEAREST;
    t->wrap_s = t->wrap_t = RB_CLAMP_TO_EDGE;
}

int rb_target_new(int w, int h, int depth)
{
    if (!g_dev || w <= 0 || h <= 0) {
        return 0;
    }
    int handle = rb_tex_new();
    // The address is taken after rb_tex_new, since that call may move the table.
    target_make(&g_tex.data[handle], w, h, depth, 1, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM);
    return handle;
}

// (Re-)makes the window target at w x h with the current samples and format.
static void window_target_make(int w, int h)
{
    if (!g_win_tex) {
        g_win_tex = rb_tex_new();
    }
    rb_tex *t = &g_tex.data[g_win_tex];
    tex_release(t);
    target_make(t, w, h, !g_win_plain, g_win_plain ? 1 : g_win_samples, g_win_fmt);
    // Remembers the request rather than the count obtained. If the device gives fewer samples,
    // rb_frame still sees its request as met and does not remake the target every frame.
    g_win_made_samples = g_win_samples;
    g_win_made_plain = g_win_plain;
    // The handle stays the same while its textures are new. Forgetting the last target makes the
    // next clear or draw record a target command with the new textures; without this the replay
    // would go on with the old ones.
    if (g_last_target == g_win_tex) {
        g_last_target = 0;
    }
}

static int window_target()
{
    if (!g_win_tex) {
        // Something aims at the window before the first rb_frame has told the size. A 1 x 1 target
        // makes the handle valid, and rb_frame remakes it in the right size.
        window_target_make(1, 1);
    }
    return g_win_tex;
}

int rb_frame(int w, int h)
{
    if (!g_dev) {
        return 0;
    }
    // A minimised window may report a size of 0, which no texture can have.
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
    rb_tex *t = g_win_tex ? &g_tex.data[g_win_tex] : nullptr;
    // The target is kept, with its contents, while size, sample request, plain switch and format
    // are all unchanged. A change in one of them remakes it and loses the image.
    if (!t || t->w != w || t->h != h || g_win_made_samples != g_win_samples || g_win_made_plain != g_win_plain ||
        t->format != (int)g_win_fmt) {
        window_target_make(w, h);
    }
    // Only an unset target moves to the window. A target chosen earlier with rb_target stays
    // chosen, and its handle is what the call returns.
    if (g_rs.target == 0) {
        g_rs.target = g_win_tex;
    }
    return g_rs.target;
}

int rb_samples(int n)
{
    g_win_samples = n < 1 ? 1 : n;
    if (!g_dev || !g_win_tex) {
        return g_win_tex;
    }
    rb_tex *t = &g_tex.data[g_win_tex];
    // Remakes the window target at once at its present size, even if the count did not change, so
    // its image is lost. Before the first use of the window target just the request is stored.
    window_target_make(t->w, t->h);
    return g_rs.target ? g_rs.target : g_win_tex;
}

void rb_window_plain(int on)
{
    // Only stores the switch; the target itself changes at the next rb_frame, which compares it
    // with the value the target was made with.
    g_win_plain = on != 0;
}

void rb_target(int handle)
{
    if (!g_dev) {
        return;
    }
    // The handle is not checked here. If it is deleted or not a target, current_target returns
    // null and later clears and draws are dropped.
    g_rs.target = handle == 0 ? window_target() : handle;
}

static rb_tex *current_target()
{
    if (!g_dev) {
        return nullptr;
    }
    if (g_rs.target == 0) {
        g_rs.target = window_target();
    }
    rb_tex *t = tex_live(g_rs.target);
    return t && t->is_target && t->tex ? t : nullptr;
}

int rb_target_height()
{
    rb_tex *t = current_target();
    return t ? t->h : 0;
}

// Appends a target command for target t (its handle) when the last one was
// for another target.
static void target_switch(int handle, rb_tex *t)
{
    // Consecutive commands for one target share a single target command and so can share a pass.
    // The textures are copied in, because the table entry may change before the replay.
    if (handle != g_last_target) {
        rb_cmd *c = vec_push(g_cmds);
        c->kind = CMD_TARGET;
        c->ttex = t->tex;
        c->tmsaa = t->msaa;
        c->tdepth = t->depth;
        c->tw = t->w;
        c->th = t->h;
        c->tsamples = t->samples;
        c->tformat = t->format;
        g_last_target = handle;
    }
    // Marked even without a new command, so that deleting or resizing the target now defers the
    // release of its textures.
    t->used_serial = g_serial;
}

// Appends a target command when the current target changed since the last one.
static rb_tex *record_target()
{
    rb_tex *t = current_target();
    if (!t) {
        return nullptr;
    }
    target_switch(g_rs.target, t);
    return t;
}

static int stats_on();

// Shaders, pipelines and samplers

static SDL_GPUShader *shader_get(int index)
{
    // Shaders are made once per device and shared by the pipelines; device_shutdown releases them.
    if (g_shaders[index]) {
        return g_shaders[index];
    }
    const rb_shader_blob &b = rb_shader_table[index];
    const uint8_t *code = g_fmt == SDL_GPU_SHADERFORMAT_DXIL ? b.dxil : b.spirv;
    size_t size = g_fmt == SDL_GPU_SHADERFORMAT_DXIL ? b.dxil_size : b.spirv_size;
    SDL_GPUShader *s = nullptr;
    if (!code || size == 0) {
        // Sets SDL's error text, so the failure branch below reports missing code in the same way
        // as a refused shader.
        SDL_SetError("no %s code", g_fmt == SDL_GPU_SHADERFORMAT_DXIL ? "DXIL" : "SPIR-V");
    } else {
        SDL_GPUShaderCreateInfo ci = {};
        ci.code_size = size;
        ci.code = code;
        ci.entrypoint = "main";
        ci.format = g_fmt;
        ci.stage = b.stage == RB_STAGE_VERTEX ? SDL_GPU_SHADERSTAGE_VERTEX : SDL_GPU_SHADERSTAGE_FRAGMENT;
        ci.num_samplers = (Uint32)b.samplers;
        ci.num_storage_buffers = (Uint32)b.storage_buffers;
        ci.num_uniform_buffers = (Uint32)b.uniform_buffers;
        s = SDL_CreateGPUShader(g_dev, &ci);
    }
    if (!s) {
        if (g_probing) {
            probe_fail_shader(b.name);
            return nullptr;
        }
        rb_fatal("rb: shader %s: %s\n", b.name, SDL_GetError());
    }
    g_shaders[index] = s;
    return s;
}

static SDL_GPUVertexElementFormat attr_format(int components)
{
    switch (components) {
    case 1:
        return SDL_GPU_VERTEXELEMENTFORMAT_FLOAT;
    case 2:
        return SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2;
    case 3:
        return SDL_GPU_VERTEXELEMENTFORMAT_FLOAT3;
    default:
        return SDL_GPU_VERTEXELEMENTFORMAT_FLOAT4;
    }
}

static SDL_GPUGraphicsPipeline *pipeline_make(const rb_pipe_key &k)
{
    SDL_GPUShader *vs = shader_get(PROG_VS[k.program]);
    // Without a vertex shader the fragment shader is not tried, so while probing the first
    // failure's text is the one kept.
    SDL_GPUShader *fs = vs ? shader_get(PROG_FS[k.program]) : nullptr;
    if (!vs || !fs) {
        return nullptr;
    }
    SDL_GPUVertexBufferDescription vb[RB_MAX_VERTEX_BUFFERS] = {};
    for (int i = 0; i < PROG_NV[k.program]; i++) {
        vb[i].slot = (Uint32)i;
        vb[i].pitch = (Uint32)PROG_STRIDE[k.program][i];
        vb[i].input_rate = SDL_GPU_VERTEXINPUTRATE_VERTEX;
    }
    const rb_attr *attrs;
    int nattr = rb_program_attrs(k.program, &attrs);
    SDL_GPUVertexAttribute va[RB_MAX_ATTRIBUTES] = {};
    for (int i = 0; i < nattr; i++) {
        va[i].location = (Uint32)attrs[i].location;
        va[i].buffer_slot = (Uint32)attrs[i].slot;
        va[i].format = attr_format(attrs[i].components);
        va[i].offset = (Uint32)attrs[i].offset;
    }
    SDL_GPUColorTargetDescription ct = {};
    ct.format = (SDL_GPUTextureFormat)k.color_format;
    SDL_GPUColorTargetBlendState &bs = ct.blend_state;
    bs.color_blend_op = bs.alpha_blend_op = SDL_GPU_BLENDOP_ADD;
    // Mode 1 mixes by source alpha: 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5. Mode 2
    // multiplies source and target: 0.5 over 0.4 gives 0.2. Mode 3 adds them. Mode 0 overwrites.
    switch (k.blend) {
    case 0:
        break;
    case 1:
        bs.enable_blend = true;
        bs.src_color_blendfactor = bs.src_alpha_blendfactor = SDL_GPU_BLENDFACTOR_SRC_ALPHA;
        bs.dst_color_blendfactor = bs.dst_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA;
        break;
    case 2:
        bs.enable_blend = true;
        bs.src_color_blendfactor = SDL_GPU_BLENDFACTOR_DST_COLOR;
        bs.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_ZERO;
        bs.src_alpha_blendfactor = SDL_GPU_BLENDFACTOR_DST_ALPHA;
        bs.dst_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ZERO;
        break;
    default:
        bs.enable_blend = true;
        bs.src_color_blendfactor = bs.src_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
        bs.dst_color_blendfactor = bs.dst_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
        break;
    }
    // A full mask needs no setting. Mask 0 comes from a clear of depth alone, which must draw
    // without touching colour.
    if (k.mask != 0xF) {
        bs.enable_color_write_mask = true;
        bs.color_write_mask = (SDL_GPUColorComponentFlags)k.mask;
    }
    SDL_GPUGraphicsPipelineCreateInfo ci = {};
    ci.vertex_shader = vs;
    ci.fragment_shader = fs;
    ci.vertex_input_state.vertex_buffer_descriptions = vb;
    ci.vertex_input_state.num_vertex_buffers = (Uint32)PROG_NV[k.program];
    ci.vertex_input_state.vertex_attributes = va;
    ci.vertex_input_state.num_vertex_attributes = (Uint32)nattr;
    ci.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLELIST;
    ci.rasterizer_state.fill_mode = SDL_GPU_FILLMODE_FILL;
    // Neither face is culled, so the winding of the caller's triangles does not matter.
    ci.rasterizer_state.cull_mode = SDL_GPU_CULLMODE_NONE;
    ci.rasterizer_state.front_face = SDL_GPU_FRONTFACE_COUNTER_CLOCKWISE;
    ci.rasterizer_state.enable_depth_clip = true;
    ci.rasterizer_state.enable_depth_bias = k.bias_on != 0;
    ci.rasterizer_state.depth_bias_constant_factor = k.bias_constant;
    ci.rasterizer_state.depth_bias_slope_factor = k.bias_slope;
    ci.multisample_state.sample_count = sample_enum(k.samples);
    // Indexed by the depth function of the key. pipe_key_for lets just 0, 1 and 2 through, which
    // keeps the index inside the table.
    static const SDL_GPUCompareOp funcs[3] = {SDL_GPU_COMPAREOP_LESS, SDL_GPU_COMPAREOP_LESS_OR_EQUAL,
                                              SDL_GPU_COMPAREOP_ALWAYS};
    ci.depth_stencil_state.enable_depth_test = k.depth_test != 0;
    ci.depth_stencil_state.enable_depth_write = k.depth_write != 0;
    ci.depth_stencil_state.compare_op = funcs[k.depth_func];
    ci.target_info.color_target_descriptions = &ct;
    ci.target_info.num_color_targets = 1;
    ci.target_info.depth_stencil_format = (SDL_GPUTextureFormat)k.depth_format;
    // The pipeline must name the same attachments as the pass it is used in, even when it neither
    // tests nor writes depth. That is why the key carries the depth format separately from the
    // depth switches.
    ci.target_info.has_depth_stencil_target = k.depth_format != 0;
    SDL_GPUGraphicsPipeline *p = SDL_CreateGPUGraphicsPipeline(g_dev, &ci);
    if (!p && g_probing) {
        probe_fail_program(k.program);
    }
    return p;
}

// The cached pipeline of a key; null when it cannot be built (after start-up
// the failure is printed once and left in SDL's error for rb_error).
static SDL_GPUGraphicsPipeline *pipeline_get(const rb_pipe_key &k)
{
    for (int i = 0; i < g_pipes.len; i++) {
        // A null pipeline found here is a failure already reported: the draw is dropped again
        // without a second message or another costly attempt.
        if (memcmp(&g_pipes.data[i].key, &k, sizeof k) == 0) {
            return g_pipes.data[i].pipeline;
        }
    }
    SDL_GPUGraphicsPipeline *p = pipeline_make(k);
    // A failure while probing is not stored; probe_programs reports it and the device is shut
    // down.
    if (!p && g_probing) {
        return nullptr;
    }
    if (!p) {
        char text[256];
        snprintf(text, sizeof text, "rb: pipeline (program %d): %s", k.program, SDL_GetError());
        fprintf(stderr, "%s\n", text);
        // The message is built before it is printed and set, because SDL_GetError's text is one of
        // its parts and SDL_SetError replaces it.
        SDL_SetError("%s", text);
    } else {
        g_pipes_made++;
        if (stats_on()) {
            printf("gpu pipeline %d: program %d, blend %d, depth test %d write %d func %d bias %d, mask %x, %d "
                   "samples, formats %d/%d\n",
                   g_pipes_made, k.program, k.blend, k.depth_test, k.depth_write, k.depth_func, k.bias_on, k.mask,
                   k.samples, k.color_format, k.depth_format);
        }
    }
    rb_pipe *e = vec_push(g_pipes);
    e->key = k;
    e->pipeline = p;
    return p;
}

// The key of a pipeline for the given attachments, from the render state (the
// clear program: depth test "always" and writing when clearing depth; the blit
// program: no blending, depth untouched).
static rb_pipe_key pipe_key_for(int program, int depth_attached, int samples, int mask, int format,
                                int clear_depth)
{
    rb_pipe_key k;
    // Clears the padding as well, which the memcmp in pipeline_get also compares. Without it equal
    // keys could look different and pipelines would be built again.
    memset(&k, 0, sizeof k);
    k.program = program;
    k.mask = mask;
    k.samples = samples >= 8 ? 8 : samples >= 4 ? 4 : samples >= 2 ? 2 : 1;
    k.color_format = format;
    k.depth_format = depth_attached ? (int)g_depth_fmt : 0;
    // A blit draw copies colour as it is, so the caller's blend and depth state must not leak into
    // its key.
    if (program == RB_PROGRAM_BLIT) {
        return k;
    }
    if (program == RB_PROGRAM_CLEAR) {
        if (depth_attached && clear_depth) {
            // In GL terms depth can be written only with the depth test on, so the test is enabled
            // with "always" to let the clear reach every pixel. A clear of colour alone leaves
            // depth off.
            k.depth_test = k.depth_write = 1;
            k.depth_func = 2;
        }
        return k;
    }
    // Values outside 0..3 mean the additive mode in pipeline_make; folding them into 3 keeps them
    // from creating duplicate pipelines.
    k.blend = g_rs.blend < 0 || g_rs.blend > 3 ? 3 : g_rs.blend;
    // As in GL, switching the depth test off also stops depth writes. Write flag, function and
    // bias then stay zero in the key, whatever the state holds, so such draws share one pipeline.
    if (depth_attached && g_rs.depth_test) {
        k.depth_test = 1;
        k.depth_write = g_rs.depth_write != 0;
        k.depth_func = g_rs.depth_func >= 0 && g_rs.depth_func <= 2 ? g_rs.depth_func : 0;
        if (g_rs.bias_on) {
            k.bias_on = 1;
            k.bias_constant = g_rs.bias_constant;
            k.bias_slope = g_rs.bias_slope;
        }
    }
    return k;
}

static SDL_GPUSampler *sampler_get(int min, int mag, int wrap_s, int wrap_t)
{
    // Samplers depend on just these four values and are few, so a linear search is enough. They
    // live until the device is shut down, which lets commands hold them without tracking.
    for (int i = 0; i < g_smps.len; i++) {
        const rb_smp &s = g_smps.data[i];
        if (s.min == min && s.mag == mag && s.wrap_s == wrap_s && s.wrap_t == wrap_t) {
            return s.sampler;
        }
    }
    SDL_GPUSamplerCreateInfo ci = {};
    int lin_min = min == RB_LINEAR || min == RB_LINEAR_MIPMAP_NEAREST || min == RB_LINEAR_MIPMAP_LINEAR;
    ci.min_filter = lin_min ? SDL_GPU_FILTER_LINEAR : SDL_GPU_FILTER_NEAREST;
    ci.mag_filter = mag == RB_NEAREST ? SDL_GPU_FILTER_NEAREST : SDL_GPU_FILTER_LINEAR;
    ci.mipmap_mode = min == RB_NEAREST_MIPMAP_LINEAR || min == RB_LINEAR_MIPMAP_LINEAR
                         ? SDL_GPU_SAMPLERMIPMAPMODE_LINEAR
                         : SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
    ci.address_mode_u =
        wrap_s == RB_CLAMP_TO_EDGE ? SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE : SDL_GPU_SAMPLERADDRESSMODE_REPEAT;
    ci.address_mode_v =
        wrap_t == RB_CLAMP_TO_EDGE ? SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE : SDL_GPU_SAMPLERADDRESSMODE_REPEAT;
    ci.address_mode_w = ci.address_mode_v;
    // The upper limit for unmipped filters is 0.25 rather than 0: with the nearest mipmap mode
    // such a level still rounds to 0, while a level above 0 lets the minification filter be
    // chosen. A limit of 0 would make the sampler use the magnification filter throughout.
    ci.min_lod = 0;
    // GL_NEAREST and GL_LINEAR sample the base level only.
    ci.max_lod = min == RB_NEAREST || min == RB_LINEAR ? 0.25f : 1000.0f;
    SDL_GPUSampler *s = SDL_CreateGPUSampler(g_dev, &ci);
    if (!s) {
        rb_fatal("rb: sampler: %s\n", SDL_GetError());
    }
    rb_smp *e = vec_push(g_smps);
    e->min = min;
    e->mag = mag;
    e->wrap_s = wrap_s;
    e->wrap_t = wrap_t;
    e->sampler = s;
    return s;
}

// Render state

void rb_viewport(int x, int y, int w, int h)
{
    g_rs.viewport[0] = x;
    g_rs.viewport[1] = y;
    g_rs.viewport[2] = w;
    g_rs.viewport[3] = h;
}

// The rectangle has a bottom-left origin and may reach outside the target; region_of clips and
// flips it for each clear and draw. Clears obey it too, as in GL.
void rb_scissor(int on, int x, int y, int w, int h)
{
    g_rs.scissor_on = on;
    g_rs.scissor[0] = x;
    g_rs.scissor[1] = y;
    g_rs.scissor[2] = w;
    g_rs.scissor[3] = h;
}

void rb_blend(int mode)
{
    g_rs.blend = mode;
}

void rb_depth_test(int on)
{
    g_rs.depth_test = on;
}

void rb_depth_write(int on)
{
    g_rs.depth_write = on;
}

void rb_depth_func(int f)
{
    g_rs.depth_func = f;
}

void rb_depth_bias(int on, float constant, float slope)
{
    g_rs.bias_on = on;
    g_rs.bias_constant = constant;
    g_rs.bias_slope = slope;
}

void rb_program(int p)
{
    g_rs.program = p;
}

void rb_texture(int unit, int handle)
{
    if (unit >= 0 && unit < 3) {
        // Just the handle is kept. The texture and its filters are looked up at the draw, so
        // changes between this call and the draw count.
        g_rs.textures[unit] = handle;
    }
}

void rb_vertex(int slot, int handle, uint64_t offset)
{
    // The offset is in bytes. For handle -1 it is the offset rb_stream gave out, which is valid
    // for the current frame alone.
    if (slot >= 0 && slot < 3) {
        g_rs.vbuf[slot] = handle;
        g_rs.voff[slot] = offset;
    }
}

void rb_storage(int handle)
{
    g_rs.storage = handle;
}

void rb_storage_aux(int handle)
{
    g_rs.storage_aux = handle;
}

void rb_storage_frag(int handle)
{
    g_rs.storage_frag = handle;
}

void rb_uniforms(int block, const void *bytes, size_t len)
{
    // Refused blocks leave the previous contents of the slot in force.
    if (block < 0 || block > 1 || !bytes || len == 0 || len > 32768) {
        return;
    }
    // Setting the same bytes again keeps the old offset. That is more than a saving of memory:
    // draws merge, and pushes are skipped, just when the offsets are equal.
    if (g_rs.uniform_valid[block] && g_rs.uniform_size[block] == len &&
        memcmp(g_un.data + g_rs.uniform_offset[block], bytes, len) == 0) {
        return;
    }
    // New contents get a new place instead of overwriting the old, because draws recorded earlier
    // still refer to the old offset.
    size_t off = arena_alloc(g_un, len, 16);
    memcpy(g_un.data + off, bytes, len);
    g_rs.uniform_offset[block] = off;
    g_rs.uniform_size[block] = len;
    g_rs.uniform_valid[block] = 1;
}

// Recording

// The scissor rectangle clipped to the target, in top-left origin, or the
// whole target; cut to one pixel under rb_test_tiny.
static void region_of(const rb_tex *t, int out[4])
{
    // 64-bit sums, so a scissor with a huge origin or size can't overflow before it is clipped.
    int64_t x0 = 0, y0 = 0, x1 = t->w, y1 = t->h;
    if (g_rs.scissor_on) {
        x0 = g_rs.scissor[0];
        y0 = g_rs.scissor[1];
        // The far edges are taken from the unclipped origin. With a 100 x 80 target and scissor
        // -10, 20, 50, 30 the x range is -10..40, clipped to 0..40, so the width is 40; clipping
        // the origin first would wrongly give 50.
        x1 = x0 + (int64_t)g_rs.scissor[2];
        y1 = y0 + (int64_t)g_rs.scissor[3];
        x0 = x0 < 0 ? 0 : x0;
        y0 = y0 < 0 ? 0 : y0;
        x1 = x1 > t->w ? t->w : x1;
        y1 = y1 > t->h ? t->h : y1;
    }
    int64_t w = x1 > x0 ? x1 - x0 : 0;
    int64_t h = y1 > y0 ? y1 - y0 : 0;
    if (rb_test_tiny) {
        w = w > 1 ? 1 : w;
        h = h > 1 ? 1 : h;
    }
    out[0] = (int)x0;
    // Turns the bottom-left origin into a top-left one: height 80, y 20 and h 30 give 80 - 20 - 30
    // = 30. Under rb_test_tiny the pixel kept is the bottom-left one of the region.
    out[1] = (int)(t->h - y0 - h);
    out[2] = (int)w;
    out[3] = (int)h;
}

int rb_clear(const float *rgba, int colour, int depth)
{
    rb_tex *t = record_target();
    if (!t) {
        return 0;
    }
    int r[4];
    region_of(t, r);
    if (r[2] <= 0 || r[3] <= 0) {
        return rb_test_tiny ? 1 : 0;
    }
    // Bit 0 is colour and bit 1 depth. The depth bit is dropped if the target has no depth
    // texture, so asking for both is harmless on a colour-only target.
    int mode = (colour ? 1 : 0) | (depth && t->depth ? 2 : 0);
    rb_pipe_key k = pipe_key_for(RB_PROGRAM_CLEAR, t->depth != nullptr, t->samples, colour ? 0xF : 0, t->format,
                                 mode & 2);
    SDL_GPUGraphicsPipeline *p = pipeline_get(k);
    int whole = r[0] == 0 && r[1] == 0 && r[2] == t->w && r[3] == t->h;
    // A load operation clears the pass's attachments together, so it can replace the draw just
    // when everything the target has is to be cleared: mode 3 with a depth texture, mode 1
    // without. The region must be the whole target as well.
    int complete = mode == (t->depth ? 3 : 1);
    int load_op = whole && complete;
    // Without the clear pipeline a partial clear can't be done at all, while a full one can still
    // be done by the pass's load operation.
    if (!p && !load_op) {
        return 0;
    }
    rb_cmd *c = vec_push(g_cmds);
    c->kind = CMD_CLEAR;
    c->program = RB_PROGRAM_CLEAR;
    c->nvbuf = load_op;
    c->pipeline = p;
    for (int i = 0; i < 4; i++) {
        // No colour given means transparent black. The clear region serves as viewport and scissor
        // alike, so a drawn clear covers exactly that rectangle.
        c->color[i] = rgba ? rgba[i] : 0.0f;
        c->vp[i] = (float)r[i];
        c->sc[i] = r[i];
    }
    c->clear_mode = mode;
    return load_op;
}

// Whether draw c continues draw p, so that p can take c's vertices.
static int draw_continues(const rb_cmd &p, const rb_cmd &c)
{
    // Merging is meant for runs of streamed geometry, so slot 0 of both draws must read the
    // stream. Equal pipelines imply equal programs, because the program is part of the key; c's
    // strides therefore hold for p too.
    if (p.kind != CMD_DRAW || p.pipeline != c.pipeline || p.nvbuf != c.nvbuf || c.nvbuf == 0 ||
        !p.vstream[0] || !c.vstream[0]) {
        return 0;
    }
    for (int s = 0; s < c.nvbuf; s++) {
        uint64_t stride = (uint64_t)PROG_STRIDE[c.program][s];
        if (p.vstream[s] != c.vstream[s] || p.vzero[s] != c.vzero[s] || p.vbuf[s] != c.vbuf[s]) {
            return 0;
        }
        if (c.vzero[s]) {
            // Zeros everywhere: enough zero bytes for the merged draw suffice.
            if (p.voff[s] + ((uint64_t)p.count + (uint64_t)c.count) * stride > g_zero_cap) {
                return 0;
            }
        } else if (c.voff[s] != p.voff[s] + (uint64_t)p.count * stride) {
            return 0;
        }
    }
    // The remaining state must be identical. Comparing the arrays whole, unused entries included,
    // works because commands are zeroed before they are filled. The summed count must also stay
    // within an int.
    return memcmp(p.storage, c.storage, sizeof p.storage) == 0 && p.ntex == c.ntex &&
           memcmp(p.tex, c.tex, sizeof p.tex) == 0 && memcmp(p.smp, c.smp, sizeof p.smp) == 0 &&
           p.nuni == c.nuni && memcmp(p.uoff, c.uoff, sizeof p.uoff) == 0 &&
           memcmp(p.usize, c.usize, sizeof p.usize) == 0 && memcmp(p.vp, c.vp, sizeof p.vp) == 0 &&
           memcmp(p.sc, c.sc, sizeof p.sc) == 0 && (int64_t)p.count + c.count <= INT32_MAX;
}

// Binds the program's vertex slots into c; 0 when a slot's range lies beyond
// its buffer (the draw is then dropped).
static int draw_vertex_slots(rb_cmd *c, int first, int count)
{
    uint64_t end = (uint64_t)first + (uint64_t)count;
    for (int s = 0; s < c->nvbuf; s++) {
        uint64_t stride = (uint64_t)PROG_STRIDE[c->program][s];
        // Replay draws from vertex 0, so the first vertex is folded into the slot's offset: first
        // 6 with stride 20 at offset 100 becomes offset 220. This also lets draw_continues
        // recognise neighbouring ranges by offset alone.
        uint64_t skip = (uint64_t)first * stride;
        rb_buf *b = buf_live(g_rs.vbuf[s]);
        if (g_rs.vbuf[s] == -1) {
            // Checked against what rb_stream has handed out so far, so the space must be taken
            // before the draw is recorded.
            if (g_rs.voff[s] + end * stride > stream_len()) {
                SDL_SetError("rb: draw reads past the stream (slot %d)", s);
                return 0;
            }
            c->vstream[s] = 1;
            c->voff[s] = g_rs.voff[s] + skip;
        } else if (b && b->buf) {
            if (g_rs.voff[s] + end * stride > b->capacity) {
                SDL_SetError("rb: draw reads past buffer %d (slot %d)", g_rs.vbuf[s], s);
                return 0;
            }
            c->vbuf[s] = b->buf;
            c->voff[s] = g_rs.voff[s] + skip;
            // Makes a later rb_buf_data this frame an ordered upload, and a later deletion a
            // deferred one.
            b->used_serial = g_serial;
        } else {
            // No buffer, a deleted one or one without data: the attribute reads zeros. The zero
            // buffer must reach to the end of the vertex range because it is stepped through with
            // the normal stride.
            c->vbuf[s] = zero_buffer(end * stride);
            c->vzero[s] = 1;
            c->voff[s] = skip;
        }
    }
    return 1;
}

static SDL_GPUBuffer *storage_of(int handle)
{
    rb_buf *b = buf_live(handle);
    if (b && b->buf) {
        b->used_serial = g_serial;
        return b->buf;
    }
    // A shader that declares a storage buffer must have one bound, so an empty slot gets the zero
    // buffer, asked for with at least 16 bytes.
    return zero_buffer(16);
}

void rb_draw(int first, int count)
{
    if (!g_dev || count <= 0 || first < 0) {
        return;
    }
    int p = g_rs.program;
    // The blit program is used through rb_blit alone, whose blit_draw supplies the uniforms and
    // texture it expects.
    if (p < 0 || p >= RB_PROGRAM_COUNT || p == RB_PROGRAM_BLIT) {
        SDL_SetError("rb: no program %d", p);
        return;
    }
    if (g_rs.viewport[2] <= 0 || g_rs.viewport[3] <= 0) {
        return;
    }
    // This may already append a target command, even if the draw is dropped further down. Such a
    // command costs little: replay opens no pass until something is cleared or drawn.
    rb_tex *t = record_target();
    if (!t) {
        return;
    }
    int sc[4];
    region_of(t, sc);
    if (sc[2] <= 0 || sc[3] <= 0) {
        return;
    }
    SDL_GPUGraphicsPipeline *pipe =
        pipeline_get(pipe_key_for(p, t->depth != nullptr, t->samples, 0xF, t->format, 0));
    if (!pipe) {
        return;
    }
    rb_cmd c;
    // Zeroed with its unused entries, since draw_continues compares whole arrays of the record.
    memset(&c, 0, sizeof c);
    c.kind = CMD_DRAW;
    c.program = p;
    c.nvbuf = PROG_NV[p];
    c.pipeline = pipe;
    c.count = count;
    if (!draw_vertex_slots(&c, first, count)) {
        return;
    }
    const rb_shader_blob &vs = rb_shader_table[PROG_VS[p]];
    const rb_shader_blob &fs = rb_shader_table[PROG_FS[p]];
    if (vs.storage_buffers > 0) {
        c.storage[0] = storage_of(g_rs.storage);
    }
    if (vs.storage_buffers > 1) {
        c.storage[1] = storage_of(g_rs.storage_aux);
    }
    // Entry 2 serves two uses: the fragment stage's second buffer and the vertex stage's third.
    // replay_draw binds it to whichever stage declares it.
    if (fs.storage_buffers > 1 || vs.storage_buffers > 2) {
        c.storage[2] = storage_of(g_rs.storage_frag);
    }
    c.ntex = fs.samplers > 3 ? 3 : fs.samplers;
    for (int u = 0; u < c.ntex; u++) {
        rb_tex *x = tex_live(g_rs.textures[u]);
        // A missing or deleted texture, or one without an image, is replaced by white, so the draw
        // still happens.
        if (x && x->tex) {
            c.tex[u] = x->tex;
            c.smp[u] = sampler_get(x->min_filter, x->mag_filter, x->wrap_s, x->wrap_t);
            // From here on, a new image of the same size for this texture must be uploaded in
            // order, after this draw.
            x->used_serial = g_serial;
        } else {
            c.tex[u] = white_texture();
            c.smp[u] = sampler_get(RB_NEAREST, RB_NEAREST, RB_REPEAT, RB_REPEAT);
        }
    }
    // The fragment shader's declaration decides how many blocks a draw carries; replay_draw gives
    // the vertex stage those of them that it declares.
    c.nuni = fs.uniform_buffers > 2 ? 2 : fs.uniform_buffers;
    for (int b = 0; b < c.nuni; b++) {
        if (g_rs.uniform_valid[b]) {
            c.uoff[b] = (uint32_t)g_rs.uniform_offset[b];
            c.usize[b] = (uint32_t)g_rs.uniform_size[b];
        } else {
            // A block never set this frame reads zeros.
            if (g_zero_uniform == SIZE_MAX) {
                g_zero_uniform = arena_alloc(g_un, ZERO_UNIFORM_SIZE, 16);
                memset(g_un.data + g_zero_uniform, 0, ZERO_UNIFORM_SIZE);
            }
            c.uoff[b] = (uint32_t)g_zero_uniform;
            c.usize[b] = ZERO_UNIFORM_SIZE;
        }
    }
    c.vp[0] = (float)g_rs.viewport[0];
    // The viewport's y counts from the bottom in the state and from the top on the GPU: target
    // height 600, y 100 and height 200 give 300.
    c.vp[1] = (float)((int64_t)t->h - g_rs.viewport[1] - g_rs.viewport[3]);
    c.vp[2] = (float)g_rs.viewport[2];
    c.vp[3] = (float)g_rs.viewport[3];
    memcpy(c.sc, sc, sizeof sc);
    // Just the last command is considered, so a target change, clear, blit or ordered upload in
    // between keeps two draws apart and the order of effects is preserved.
    if (g_cmds.len > 0 && draw_continues(g_cmds.data[g_cmds.len - 1], c)) {
        g_cmds.data[g_cmds.len - 1].count += count;
        return;
    }
    *vec_push(g_cmds) = c;
}

// A blit into a multisampled target as a draw of the blit program into its
// multisampled texture, which the next pass on the target loads and resolves
// (a GPU blit would write only the resolved texture, and that pass would
// overwrite it). Regions in top-left origin. 0 when the pipeline is missing.
static int blit_draw(const rb_tex *src, const int s[4], int dst_handle, rb_tex *dst, const int d[4], int flip,
                     int linear)
{
    rb_pipe_key k = pipe_key_for(RB_PROGRAM_BLIT, dst->depth != nullptr, dst->samples, 0xF, dst->format, 0);
    SDL_GPUGraphicsPipeline *p = pipeline_get(k);
    if (!p) {
        return 0;
    }
    // Switches the replay to the destination without changing g_rs.target. The caller's next clear
    // or draw sees that g_last_target differs and records a switch back.
    target_switch(dst_handle, dst);
    // Fragment centre (x, y) takes source pixel s + (x - d) * scale, or from
    // the region's bottom row upwards when flipped.
    double kx = (double)s[2] / d[2], ky = (double)s[3] / d[3];
    // Example: source 0, 0, 100, 50 into 10, 20, 200, 100 gives a scale of 0.5 and an x offset of
    // -5, so the first pixel centre 10.5 reads source x 0.25. The y offset is -10; flipped it is
    // 60 with scale -0.5, so centre 20.5 reads 49.75, the last source row.
    rb_blit_draw u;
    u.u_map[0] = (float)(s[0] - d[0] * kx);
    u.u_map[2] = (float)kx;
    u.u_map[1] = flip ? (float)(s[1] + (d[1] + d[3]) * ky) : (float)(s[1] - d[1] * ky);
    u.u_map[3] = flip ? (float)-ky : (float)ky;
    size_t off = arena_alloc(g_un, sizeof u, 16);
    memcpy(g_un.data + off, &u, sizeof u);
    rb_cmd *c = vec_push(g_cmds);
    // nvbuf stays 0: the draw binds no vertex buffers, and draw_continues refuses to merge it with
    // its neighbours.
    c->kind = CMD_DRAW;
    c->program = RB_PROGRAM_BLIT;
    c->pipeline = p;
    c->tex[0] = src->tex;
    int filter = linear ? RB_LINEAR : RB_NEAREST;
    c->smp[0] = sampler_get(filter, filter, RB_CLAMP_TO_EDGE, RB_CLAMP_TO_EDGE);
    c->ntex = 1;
    c->uoff[0] = (uint32_t)off;
    c->usize[0] = sizeof u;
    c->nuni = 1;
    for (int i = 0; i < 4; i++) {
        c->vp[i] = (float)d[i];
        c->sc[i] = d[i];
    }
    c->count = 3;
    return 1;
}

// One copy of region s of src into region d of dst (top-left origin); dst_handle
// is dst's handle when dst is multisampled. A multisampled target copied into
// itself keeps the GPU blit: a pass cannot sample its own resolve texture.
static void push_blit(const rb_tex *src, const int s[4], int dst_handle, rb_tex *dst, const int d[4], int flip,
                      int linear)
{
    // If the blit pipeline can't be built, control falls through to the GPU blit command below.
    if (dst->msaa && src != dst && blit_draw(src, s, dst_handle, dst, d, flip, linear)) {
        return;
    }
    rb_cmd *c = vec_push(g_cmds);
    c->kind = CMD_BLIT;
    // The source is read from its resolved texture; the pass that rendered it has ended by then,
    // because replay_blit closes the open pass first.
    c->bsrc = src->tex;
    c->bdst = dst->tex;
    memcpy(c->bs, s, sizeof c->bs);
    memcpy(c->bd, d, sizeof c->bd);
    c->bflip = flip;
    c->blinear = linear;
}

// A scratch target of exactly w x h for the down-scale detour.
static rb_tex *scratch(int i, int w, int h)
{
    rb_tex *t = &g_scratch[i];
    // Must match exactly, since the copies between the scratch targets rely on regions that cover
    // the whole image. Two detours of different sizes in one frame remake the target; tex_release
    // then defers the old textures, as used_serial marks them.
    if (!t->tex || t->w != w || t->h != h) {
        tex_release(t);
        target_make(t, w, h, 0, 1, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM);
    }
    t->used_serial = g_serial;
    return t;
}

// How often v can be halved without a remainder: 12 gives 2, 7 gives 0, and 0 gives 0.
static int twos(int v)
{
    int n = 0;
    while (v > 0 && (v & 1) == 0) {
        n++;
        v >>= 1;
    }
    return n;
}

void rb_blit(int src, int sx0, int sy0, int sx1, int sy1, int dst, int dx0, int dy0, int dx1, int dy1,
             int smooth)
{
    if (!g_dev) {
        return;
    }
    rb_tex *s = tex_live(src);
    // 0 names the window target as destination, and nothing happens if that has not been made yet.
    // A source of 0 is not translated and makes the call a no-op.
    int dst_handle = dst == 0 ? g_win_tex : dst;
    rb_tex *d = dst_handle ? tex_live(dst_handle) : nullptr;
    if (!s || !d || !s->tex || !d->tex) {
        return;
    }
    int64_t sw = (int64_t)sx1 - sx0, sh = (int64_t)sy1 - sy0;
    int64_t dw = (int64_t)dx1 - dx0, dh = (int64_t)dy1 - dy0;
    // Empty and reversed rectangles are dropped; mirroring by swapped corners, as GL allows, is
    // not offered.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
        return;
    }
    // The GPU copies only inside both images, and only into a colour target.
    if (sx0 < 0 || sy0 < 0 || sx1 > s->w || sy1 > s->h || dx0 < 0 || dy0 < 0 || dx1 > d->w || dy1 > d->h ||
        (!d->is_target && d->levels < 2)) {
        // Besides regions that leave the images this refuses an ordinary texture without mipmaps
        // as destination: rb_tex_image makes just mipmapped ones as colour targets, which a blit
        // needs.
        SDL_SetError("rb: blit region outside its texture");
        return;
    }
    // Both images are now part of the frame, so later uploads to them are ordered and their
    // release is deferred.
    s->used_serial = s->written_serial = g_serial;
    d->used_serial = d->written_serial = g_serial;
    // The top edge in GPU coordinates is the height minus the upper GL edge: height 100 with rows
    // 10 to 40 gives top 60.
    int sr[4] = {sx0, s->h - sy1, (int)sw, (int)sh};
    int dr[4] = {dx0, d->h - dy1, (int)dw, (int)dh};
    // With nearest filtering a target row centre can fall exactly between two source rows, and
    // which one wins depends on the direction rows are counted in. This is possible when the
    // source height has more factors of two than the target height: from 4 rows to 2 the first
    // centre lands on 1.0. Those cases take the detour.
    if (!smooth && sh != dh && sh % 2 == 0 && twos((int)sh) > twos((int)dh)) {
        rb_tex *a = scratch(0, (int)sw, (int)sh);
        rb_tex *b = scratch(1, (int)dw, (int)dh);
        int ar[4] = {0, 0, (int)sw, (int)sh};
        int br[4] = {0, 0, (int)dw, (int)dh};
        // The source is copied upside down at its own size, scaled in that orientation, so that
        // ties fall as they do counting from the bottom, and turned back while it is put in place.
        // The scratch targets have one sample, so they need no handle.
        push_blit(s, sr, 0, a, ar, 1, 0);
        push_blit(a, ar, 0, b, br, 0, 0);
        push_blit(b, br, dst_handle, d, dr, 1, 0);
        return;
    }
    push_blit(s, sr, dst_handle, d, dr, 0, smooth != 0);
}

// Replay

namespace
{

struct rb_replay {
    SDL_GPUCommandBuffer *cb;
    SDL_GPURenderPass *pass;
    // Points into g_cmds, which does not grow during the replay. A frame's first clear or draw
    // comes after a target command, because reset_list forgets the last target.
    const rb_cmd *target;
    SDL_GPUGraphicsPipeline *bound;
    int64_t pushed[2][2]; // [vertex, fragment][block]: arena offset pushed last, -1 none
};

} // namespace

static void pass_end(rb_replay &r)
{
    // Blits, copies and mipmap generation can't run inside a render pass, so their replay starts
    // here. Ending the pass also resolves a multisampled target.
    if (r.pass) {
        SDL_EndGPURenderPass(r.pass);
        r.pass = nullptr;
    }
}

static void pass_open(rb_replay &r, const rb_cmd *clear)
{
    const rb_cmd *t = r.target;
    SDL_GPUColorTargetInfo ct = {};
    // A multisampled target is rendered into its msaa texture and resolved into tex at the end of
    // the pass. The samples are stored as well, so that a later pass on the target can load them
    // and go on.
    ct.texture = t->tmsaa ? t->tmsaa : t->ttex;
    ct.load_op = clear ? SDL_GPU_LOADOP_CLEAR : SDL_GPU_LOADOP_LOAD;
    ct.store_op = t->tmsaa ? SDL_GPU_STOREOP_RESOLVE_AND_STORE : SDL_GPU_STOREOP_STORE;
    ct.resolve_texture = t->tmsaa ? t->ttex : nullptr;
    // Cycling lets SDL hand out fresh memory instead of waiting for an earlier frame that still
    // uses the texture. It drops the contents, so it goes with a clear and not with a load.
    ct.cycle = clear != nullptr;
    if (clear) {
        ct.clear_color = {clear->color[0], clear->color[1], clear->color[2], clear->color[3]};
    }
    SDL_GPUDepthStencilTargetInfo dt = {};
    dt.texture = t->tdepth;
    dt.clear_depth = 1.0f;
    dt.load_op = clear ? SDL_GPU_LOADOP_CLEAR : SDL_GPU_LOADOP_LOAD;
    dt.store_op = SDL_GPU_STOREOP_STORE;
    // The stencil is cleared with the depth though no program uses it: a depth clear alone of a
    // depth-stencil texture keeps the stencil bits, which the software driver does word by word on one
    // thread, where the whole words are filled at once.
    dt.clear_stencil = 0;
    dt.stencil_load_op = clear ? SDL_GPU_LOADOP_CLEAR : SDL_GPU_LOADOP_DONT_CARE;
    dt.stencil_store_op = SDL_GPU_STOREOP_DONT_CARE;
    dt.cycle = clear != nullptr;
    r.pass = SDL_BeginGPURenderPass(r.cb, &ct, 1, t->tdepth ? &dt : nullptr);
    // Bindings end with their pass, so the first draw must bind its pipeline again. Filling pushed
    // with 0xff bytes makes the entries -1, which no arena offset equals, so the uniform blocks
    // are pushed again too.
    r.bound = nullptr;
    memset(r.pushed, 0xff, sizeof r.pushed);
}

static void set_view(rb_replay &r, const rb_cmd &c)
{
    SDL_GPUViewport vp = {c.vp[0], c.vp[1], c.vp[2], c.vp[3], 0.0f, 1.0f};
    SDL_SetGPUViewport(r.pass, &vp);
    SDL_Rect sc = {c.sc[0], c.sc[1], c.sc[2], c.sc[3]};
    SDL_SetGPUScissor(r.pass, &sc);
}

// A loading pass when none is open, the command's pipeline unless it is bound
// already, its viewport and scissor.
static void draw_setup(rb_replay &r, const rb_cmd &c)
{
    if (!r.pass) {
        pass_open(r, nullptr);
    }
    if (r.bound != c.pipeline) {
        SDL_BindGPUGraphicsPipeline(r.pass, c.pipeline);
        r.bound = c.pipeline;
    }
    set_view(r, c);
}

static void replay_clear(rb_replay &r, const rb_cmd &c)
{
    // With no pass open, a full clear becomes the load operation of a new one and draws nothing.
    // If a pass is already open on the target, the clear is drawn as a triangle instead, which
    // avoids ending that pass.
    if (!r.pass && c.nvbuf) {
        pass_open(r, &c);
        return;
    }
    if (!c.pipeline) {
        return;
    }
    draw_setup(r, c);
    SDL_PushGPUFragmentUniformData(r.cb, 0, c.color, sizeof c.color);
    // The clear colour has replaced fragment block 0, so the next draw must push its own block
    // even if its offset did not change.
    r.pushed[1][0] = -1;
    SDL_DrawGPUPrimitives(r.pass, 3, 1, 0, 0);
}

static void replay_draw(rb_replay &r, const rb_cmd &c)
{
    draw_setup(r, c);
    if (c.nvbuf > 0) {
        SDL_GPUBufferBinding vb[3] = {};
        for (int s = 0; s < c.nvbuf; s++) {
            // The stream buffer is looked up now, after upload_frame had its chance to replace it.
            vb[s].buffer = c.vstream[s] ? g_stream : c.vbuf[s];
            vb[s].offset = (Uint32)c.voff[s];
        }
        SDL_BindGPUVertexBuffers(r.pass, 0, vb, (Uint32)c.nvbuf);
    }
    const rb_shader_blob &vs = rb_shader_table[PROG_VS[c.program]];
    const rb_shader_blob &fs = rb_shader_table[PROG_FS[c.program]];
    if (vs.storage_buffers > 0) {
        // A third buffer is the fragment stage's second (the outline table).
        SDL_BindGPUVertexStorageBuffers(r.pass, 0, c.storage,
                                        vs.storage_buffers > 2 ? 3 : vs.storage_buffers > 1 ? 2 : 1);
    }
    if (fs.storage_buffers > 0) {
        // The fragment stage's first buffer is the same as the vertex stage's first; its second is
        // entry 2 of the command.
        SDL_GPUBuffer *fsb[2] = {c.storage[0], c.storage[2]};
        SDL_BindGPUFragmentStorageBuffers(r.pass, 0, fsb, fs.storage_buffers > 1 ? 2 : 1);
    }
    if (c.ntex > 0) {
        SDL_GPUTextureSamplerBinding tb[3] = {};
        for (int u = 0; u < c.ntex; u++) {
            tb[u].texture = c.tex[u];
            tb[u].sampler = c.smp[u];
        }
        SDL_BindGPUFragmentSamplers(r.pass, 0, tb, (Uint32)c.ntex);
    }
    for (int b = 0; b < c.nuni; b++) {
        const void *data = g_un.data + c.uoff[b];
        // Offsets stand for contents, so an unchanged offset means the stage still has these
        // bytes. The two stages are tracked separately because a program may use a block in one of
        // them only.
        if (vs.uniform_buffers > b && r.pushed[0][b] != (int64_t)c.uoff[b]) {
            SDL_PushGPUVertexUniformData(r.cb, (Uint32)b, data, c.usize[b]);
            r.pushed[0][b] = c.uoff[b];
        }
        if (r.pushed[1][b] != (int64_t)c.uoff[b]) {
            SDL_PushGPUFragmentUniformData(r.cb, (Uint32)b, data, c.usize[b]);
            r.pushed[1][b] = c.uoff[b];
        }
    }
    SDL_DrawGPUPrimitives(r.pass, (Uint32)c.count, 1, 0, 0);
}

static void replay_blit(rb_replay &r, const rb_cmd &c)
{
    pass_end(r);
    SDL_GPUBlitInfo bi = {};
    bi.source = {c.bsrc, 0, 0, (Uint32)c.bs[0], (Uint32)c.bs[1], (Uint32)c.bs[2], (Uint32)c.bs[3]};
    bi.destination = {c.bdst, 0, 0, (Uint32)c.bd[0], (Uint32)c.bd[1], (Uint32)c.bd[2], (Uint32)c.bd[3]};
    // Loading keeps the part of the destination outside the rectangle.
    bi.load_op = SDL_GPU_LOADOP_LOAD;
    bi.flip_mode = c.bflip ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE;
    bi.filter = c.blinear ? SDL_GPU_FILTER_LINEAR : SDL_GPU_FILTER_NEAREST;
    SDL_BlitGPUTexture(r.cb, &bi);
}

static void copy_upload(SDL_GPUCopyPass *cp, const rb_upload &u)
{
    if (u.tex) {
        // Rows are packed tightly, so the row length equals the width. The whole base level is
        // written.
        SDL_GPUTextureTransferInfo src = {g_xfer, (Uint32)u.offset, (Uint32)u.w, (Uint32)u.h};
        SDL_GPUTextureRegion dst = {};
        dst.texture = u.tex;
        dst.w = (Uint32)u.w;
        dst.h = (Uint32)u.h;
        dst.d = 1;
        // Cycling stays off: the upload must land in the very memory that commands before and
        // after it refer to, and a buffer must keep the bytes beyond a shorter upload.
        SDL_UploadToGPUTexture(cp, &src, &dst, false);
    } else {
        SDL_GPUTransferBufferLocation src = {g_xfer, (Uint32)u.offset};
        SDL_GPUBufferRegion dst = {u.buf, 0, u.bytes};
        SDL_UploadToGPUBuffer(cp, &src, &dst, false);
    }
}

static void replay_upload(rb_replay &r, const rb_cmd &c)
{
    pass_end(r);
    SDL_GPUCopyPass *cp = SDL_BeginGPUCopyPass(r.cb);
    copy_upload(cp, c.up);
    SDL_EndGPUCopyPass(cp);
    if (c.up.tex && c.up.mipmap) {
        // Runs after the copy pass has ended, because SDL opens passes of its own to fill the
        // smaller levels from the new base level.
        SDL_GenerateMipmapsForGPUTexture(r.cb, c.up.tex);
    }
}

// Moves the frame's upload and stream bytes into the transfer buffer, and the
// stream into the stream buffer; runs the pre-list uploads.
static void upload_frame(SDL_GPUCommandBuffer *cb)
{
    size_t up = g_up.len;
    size_t st = stream_len();
    // The stream starts at the next multiple of 16 after the uploads: with 1000 upload bytes it
    // starts at 1008.
    size_t st_at = align_up(up, 16);
    if (up || st) {
        size_t need = st_at + st;
        // Offsets inside the transfer buffer are 32-bit, so a frame's uploads and stream together
        // must stay within that range.
        if (need > UINT32_MAX) {
            rb_fatal("rb: transfer buffer: %zu bytes of uploads in one frame\n", need);
        }
        if (!g_xfer || g_xfer_cap < need) {
            uint64_t cap = gpu_capacity(g_xfer ? g_xfer_cap : 0, need, 1024 * 1024);
            if (g_xfer) {
                SDL_ReleaseGPUTransferBuffer(g_dev, g_xfer);
            }
            SDL_GPUTransferBufferCreateInfo ci = {SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, (Uint32)cap, 0};
            g_xfer = SDL_CreateGPUTransferBuffer(g_dev, &ci);
            if (!g_xfer) {
                rb_fatal("rb: transfer buffer: %s\n", SDL_GetError());
            }
            g_xfer_cap = (uint32_t)cap;
        }
        // Mapped with cycling, since the GPU may still be copying from the previous frame's
        // contents; SDL then provides other memory rather than overwriting them.
        uint8_t *m = static_cast<uint8_t *>(SDL_MapGPUTransferBuffer(g_dev, g_xfer, true));
        if (!m) {
            rb_fatal("rb: map: %s\n", SDL_GetError());
        }
        if (up) {
            memcpy(m, g_up.data, up);
        }
        for (int i = 0; i < g_st.len; i++) {
            // The separate blocks are joined here. Each goes to its base, so an offset from
            // rb_stream is also the offset in the GPU stream buffer.
            memcpy(m + st_at + g_st.data[i].base, g_st.data[i].data, g_st.data[i].len);
        }
        SDL_UnmapGPUTransferBuffer(g_dev, g_xfer);
    }
    if (st && (!g_stream || g_stream_cap < st)) {
        uint64_t cap = gpu_capacity(g_stream ? g_stream_cap : 0, st, 1024 * 1024);
        if (g_stream) {
            // The old buffer can be dropped directly: this frame's commands mark stream slots by
            // flag and hold no pointer to it.
            SDL_ReleaseGPUBuffer(g_dev, g_stream);
        }
        g_stream = buffer_create((uint32_t)cap);
        g_stream_cap = (uint32_t)cap;
    }
    if (st || g_pre.len) {
        SDL_GPUCopyPass *cp = SDL_BeginGPUCopyPass(cb);
        if (st) {
            SDL_GPUTransferBufferLocation src = {g_xfer, (Uint32)st_at};
            SDL_GPUBufferRegion dst = {g_stream, 0, (Uint32)st};
            SDL_UploadToGPUBuffer(cp, &src, &dst, false);
        }
        for (int i = 0; i < g_pre.len; i++) {
            copy_upload(cp, g_pre.data[i]);
        }
        SDL_EndGPUCopyPass(cp);
        // Mipmaps are made after the shared copy pass has ended and still before the first
        // recorded command, so draws see complete textures.
        for (int i = 0; i < g_pre.len; i++) {
            if (g_pre.data[i].tex && g_pre.data[i].mipmap) {
                SDL_GenerateMipmapsForGPUTexture(cb, g_pre.data[i].tex);
            }
        }
    }
}

static void exec_list(SDL_GPUCommandBuffer *cb)
{
    // Has to come first: it fills the buffers and textures the commands read and settles which
    // stream buffer they bind.
    upload_frame(cb);
    rb_replay r;
    memset(&r, 0, sizeof r);
    r.cb = cb;
    for (int i = 0; i < g_cmds.len; i++) {
        const rb_cmd &c = g_cmds.data[i];
        switch (c.kind) {
        case CMD_TARGET:
            // The pass is only ended here; the next clear or draw opens a new one. That gives a
            // full clear right after a target change the chance to be the load operation.
            pass_end(r);
            r.target = &c;
            break;
        case CMD_CLEAR:
            replay_clear(r, c);
            break;
        case CMD_DRAW:
            replay_draw(r, c);
            break;
        case CMD_BLIT:
            replay_blit(r, c);
            break;
        default:
            replay_upload(r, c);
            break;
        }
    }
    pass_end(r);
}

// Ends the frame: deferred releases, a new serial, empty list and arenas.
static void reset_list()
{
    // Called when the list has been submitted, so no recorded command needs the objects any more;
    // SDL itself keeps a released object until the GPU is done with it.
    release_deferred();
    // From now on nothing counts as used in this frame, so uploads may go to the pre-list and
    // releases happen at once.
    g_serial++;
    g_cmds.len = 0;
    g_pre.len = 0;
    g_up.len = 0;
    g_un.len = 0;
    stream_reset();
    // The arena holding the blocks is empty, so their offsets mean nothing now. Callers must set
    // their uniforms again in the new frame; until then draws read zeros.
    g_rs.uniform_valid[0] = g_rs.uniform_valid[1] = 0;
    g_zero_uniform = SIZE_MAX;
    // Makes the new frame start with a target command, which the replay needs before it can open a
    // pass.
    g_last_target = 0;
}

static SDL_GPUCommandBuffer *command_buffer()
{
    SDL_GPUCommandBuffer *cb = SDL_AcquireGPUCommandBuffer(g_dev);
    if (!cb) {
        rb_fatal("rb: command buffer: %s\n", SDL_GetError());
    }
    return cb;
}

static void submit_and_wait(SDL_GPUCommandBuffer *cb, int reset_before_wait)
{
    SDL_GPUFence *f = SDL_SubmitGPUCommandBufferAndAcquireFence(cb);
    // The list can be reset while the GPU still works, since the frame's bytes were already copied
    // into transfer memory and uniform data was pushed with the commands.
    if (reset_before_wait) {
        reset_list();
    }
    if (f) {
        SDL_WaitForGPUFences(g_dev, true, &f, 1);
        SDL_ReleaseGPUFence(g_dev, f);
    } else {
        // No fence came back, so waiting for the whole device is the remaining way to know the
        // work has ended.
        SDL_WaitForGPUIdle(g_dev);
    }
}

// KZ7_GPU_STATS (any value): one statistics line per present. Read once per process.
static int stats_on()
{
    static int on = -1;
    if (on < 0) {
        on = getenv("KZ7_GPU_STATS") != nullptr;
    }
    return on;
}

// Frame operations

static void show_window_target(SDL_GPUCommandBuffer *cb)
{
    SDL_GPUTexture *sw = nullptr;
    Uint32 w = 0, h = 0;
    // SDL gives no texture when there is nothing to show on, for instance for a minimised window.
    // The frame's commands are still submitted by the caller; just the copy to the screen is left
    // out.
    if (!SDL_WaitAndAcquireGPUSwapchainTexture(cb, g_win, &sw, &w, &h) || !sw || !g_win_tex) {
        return;
    }
    rb_tex *t = &g_tex.data[g_win_tex];
    SDL_GPUTextureFormat sf = SDL_GetGPUSwapchainTextureFormat(g_dev, g_win);
    // A plain copy can neither convert nor scale, so it needs the same format and size. In other
    // cases a nearest-filtered blit converts the format and stretches the image to the swapchain's
    // size.
    if (g_backend == RB_VULKAN && t->format == (int)sf && (Uint32)t->w == w && (Uint32)t->h == h) {
        SDL_GPUCopyPass *cp = SDL_BeginGPUCopyPass(cb);
        SDL_GPUTextureLocation src = {t->tex, 0, 0, 0, 0, 0};
        SDL_GPUTextureLocation dst = {sw, 0, 0, 0, 0, 0};
        SDL_CopyGPUTextureToTexture(cp, &src, &dst, w, h, 1, false);
        SDL_EndGPUCopyPass(cp);
    } else {
        SDL_GPUBlitInfo bi = {};
        bi.source = {t->tex, 0, 0, 0, 0, (Uint32)t->w, (Uint32)t->h};
        bi.destination = {sw, 0, 0, 0, 0, w, h};
        bi.load_op = SDL_GPU_LOADOP_DONT_CARE;
        bi.filter = SDL_GPU_FILTER_NEAREST;
        SDL_BlitGPUTexture(cb, &bi);
    }
    t->used_serial = g_serial;
}

void rb_present()
{
    if (!g_dev) {
        return;
    }
    int stats = stats_on();
    // Taken before the replay and reset, as reset_list empties the list and the arenas.
    int ncmd = g_cmds.len, world = 0, other = 0;
    size_t up = g_up.len, st = stream_len();
    if (stats) {
        for (int i = 0; i < g_cmds.len; i++) {
            const rb_cmd &c = g_cmds.data[i];
            if (c.kind == CMD_DRAW && c.program != RB_PROGRAM_BLIT) {
                world += c.program != RB_PROGRAM_HUD;
            } else if (c.kind != CMD_CLEAR) {
                other++;
            }
        }
    }
    Uint64 t0 = SDL_GetTicksNS();
    SDL_GPUCommandBuffer *cb = command_buffer();
    exec_list(cb);
    Uint64 t1 = SDL_GetTicksNS();
    if (g_win) {
        show_window_target(cb);
    }
    Uint64 t2 = SDL_GetTicksNS();
    if (stats) {
        // With statistics on, the frame waits for the GPU so that the last time printed includes
        // its work. Frames therefore don't overlap in this mode and run slower than usual.
        submit_and_wait(cb, 0);
        Uint64 t3 = SDL_GetTicksNS();
        printf("gpu stats: %d commands, %d world draws, %d targets/blits/uploads, %d pipelines; upload %lu + "
               "stream %lu bytes; record %.2f ms, swapchain %.2f ms, GPU %.2f ms\n",
               ncmd, world, other, g_pipes_made, (unsigned long)up, (unsigned long)st, (t1 - t0) / 1e6,
               (t2 - t1) / 1e6, (t3 - t2) / 1e6);
        fflush(stdout);
    } else {
        SDL_SubmitGPUCommandBuffer(cb);
    }
    // In both branches the list is reset after submission, which is what makes the deferred
    // releases possible.
    reset_list();
}

// Runs what is recorded and waits for it without presenting. It ends the frame like rb_present:
// stream offsets and uniform blocks set before it are no longer valid afterwards.
void rb_finish()
{
    if (!g_dev) {
        return;
    }
    SDL_GPUCommandBuffer *cb = command_buffer();
    exec_list(cb);
    submit_and_wait(cb, 1);
}

void rb_read_rgb(int x, int y, int w, int h, uint8_t *out)
{
    if (!g_dev || w <= 0 || h <= 0 || !out) {
        return;
    }
    // The output is cleared first, so each early return below leaves black pixels instead of
    // undefined ones. A region that reaches outside the target is not clipped but returns black as
    // a whole.
    memset(out, 0, (size_t)w * (size_t)h * 3);
    rb_tex *t = current_target();
    if (!t || x < 0 || y < 0 || (int64_t)x + w > t->w || (int64_t)y + h > t->h) {
        return;
    }
    uint64_t bytes = (uint64_t)w * (uint64_t)h * 4;
    // The download buffer grows to exactly the size asked for and is kept for later reads. The
    // region lies inside the target, whose size is limited, so the byte count fits 32 bits.
    if (!g_down || g_down_cap < bytes) {
        if (g_down) {
            SDL_ReleaseGPUTransferBuffer(g_dev, g_down);
            g_down = nullptr;
            g_down_cap = 0;
        }
        SDL_GPUTransferBufferCreateInfo ci = {SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, (Uint32)bytes, 0};
        g_down = SDL_CreateGPUTransferBuffer(g_dev, &ci);
        if (!g_down) {
            return;
        }
        g_down_cap = (uint32_t)bytes;
    }
    SDL_GPUTexture *src = t->tex;
    int bgra = t->format == (int)SDL_GPU_TEXTUREFORMAT_B8G8R8A8_UNORM;
    // Row y counts from the bottom, the texture's rows from the top: height 600, y 100 and h 50
    // give 450.
    int top = t->h - y - h;
    SDL_GPUCommandBuffer *cb = command_buffer();
    // Replays everything recorded so far, so the pixels include it. The frame's list and arenas
    // are then reset, so a caller going on to draw must stream its vertices and set its uniforms
    // again.
    exec_list(cb);
    SDL_GPUCopyPass *cp = SDL_BeginGPUCopyPass(cb);
    SDL_GPUTextureRegion reg = {};
    reg.texture = src;
    reg.x = (Uint32)x;
    reg.y = (Uint32)top;
    reg.w = (Uint32)w;
    reg.h = (Uint32)h;
    reg.d = 1;
    SDL_GPUTextureTransferInfo dst = {g_down, 0, (Uint32)w, (Uint32)h};
    SDL_DownloadFromGPUTexture(cp, &reg, &dst);
    SDL_EndGPUCopyPass(cp);
    submit_and_wait(cb, 1);
    const uint8_t *m = static_cast<const uint8_t *>(SDL_MapGPUTransferBuffer(g_dev, g_down, false));
    if (!m) {
        return;
    }
    for (int row = 0; row < h; row++) {
        // The download has the top row first while the caller gets the bottom row first, so rows
        // are taken in reverse. Alpha is dropped, and red and blue are swapped for a target in
        // BGRA order.
        const uint8_t *s = m + (size_t)(h - 1 - row) * (size_t)w * 4;
        uint8_t *d = out + (size_t)row * (size_t)w * 3;
        for (int i = 0; i < w; i++) {
            d[0] = bgra ? s[2] : s[0];
            d[1] = s[1];
            d[2] = bgra ? s[0] : s[2];
            s += 4;
            d += 3;
        }
    }
    SDL_UnmapGPUTransferBuffer(g_dev, g_down);
}

// Device

uint64_t rb_window_flags(int kind)
{
    (void)kind;
    // SDL's GPU API claims an existing window, so no special creation flag is asked for.
    return 0;
}

int rb_backend()
{
    return g_dev ? g_backend : 0;
}

const char *rb_backend_name()
{
    if (!g_dev) {
        return "none";
    }
    return g_backend == RB_D3D12 ? "Direct3D 12" : "Vulkan";
}

const char *rb_device_name()
{
    return g_dev ? g_devname : "";
}

// Returns 1 and the text if SDL holds an error, and clears it, so one failure is reported once.
// With a null buffer the error is cleared without being read.
int rb_error(char *buf, size_t len)
{
    const char *e = SDL_GetError();
    if (!e || !e[0]) {
        return 0;
    }
    if (buf && len) {
        snprintf(buf, len, "%s", e);
    }
    SDL_ClearError();
    return 1;
}

// Releases every GPU object and the device, and resets the module.
static void device_shutdown()
{
    if (!g_dev) {
        return;
    }
    // The GPU may still be using the objects released below. They all need the device for their
    // release, so it is destroyed last.
    SDL_WaitForGPUIdle(g_dev);
    release_deferred();
    for (int i = 1; i < g_tex.len; i++) {
        // g_serial is at least 1, so a serial of 0 makes tex_release release at once rather than
        // queue the textures in g_rel, which has just been emptied.
        g_tex.data[i].used_serial = g_tex.data[i].written_serial = 0;
        tex_release(&g_tex.data[i]);
    }
    for (int i = 1; i < g_buf.len; i++) {
        release_buf_obj(g_buf.data[i].buf, 0);
    }
    for (int i = 0; i < 2; i++) {
        g_scratch[i].used_serial = g_scratch[i].written_serial = 0;
        tex_release(&g_scratch[i]);
        memset(&g_scratch[i], 0, sizeof(rb_tex));
    }
    release_tex_obj(g_white, 0);
    for (int i = 0; i < g_pipes.len; i++) {
        if (g_pipes.data[i].pipeline) {
            SDL_ReleaseGPUGraphicsPipeline(g_dev, g_pipes.data[i].pipeline);
        }
    }
    for (int i = 0; i < g_smps.len; i++) {
        SDL_ReleaseGPUSampler(g_dev, g_smps.data[i].sampler);
    }
    for (int i = 0; i < RB_SHADER_COUNT; i++) {
        if (g_shaders[i]) {
            SDL_ReleaseGPUShader(g_dev, g_shaders[i]);
            g_shaders[i] = nullptr;
        }
    }
    release_buf_obj(g_stream, 0);
    release_buf_obj(g_zero, 0);
    if (g_xfer) {
        SDL_ReleaseGPUTransferBuffer(g_dev, g_xfer);
    }
    if (g_down) {
        SDL_ReleaseGPUTransferBuffer(g_dev, g_down);
    }
    if (g_win) {
        // The window belongs to the caller and stays open; it is only detached, so that the next
        // backend can claim it.
        SDL_ReleaseWindowFromGPUDevice(g_dev, g_win);
    }
    SDL_DestroyGPUDevice(g_dev);
    g_dev = nullptr;
    g_win = nullptr;
    g_backend = 0;
    g_devname[0] = 0;
    g_white = nullptr;
    g_stream = g_zero = nullptr;
    g_xfer = g_down = nullptr;
    g_xfer_cap = g_stream_cap = g_zero_cap = g_down_cap = 0;
    vec_free(g_tex);
    vec_free(g_buf);
    vec_free(g_rel);
    vec_free(g_pre);
    vec_free(g_cmds);
    vec_free(g_pipes);
    vec_free(g_smps);
    arena_free(g_up);
    arena_free(g_un);
    stream_free();
    g_pipes_made = 0;
    // Handles from before are void from here on. The state returns to its start values, so a
    // following rb_init begins as the first one did.
    g_win_tex = 0;
    g_win_made_samples = 0;
    g_win_plain = g_win_made_plain = 0;
    g_last_target = 0;
    g_zero_uniform = SIZE_MAX;
    g_serial = 1;
    state_defaults();
}

void rb_quit()
{
    if (!g_dev) {
        return;
    }
    // Submits what is still recorded and waits for it before the objects go.
    rb_finish();
    device_shutdown();
}

// Appends "sep text" to the caller's error text.
static void err_append(char *errbuf, size_t errlen, const char *fmt, ...)
{
    if (!errbuf || errlen == 0) {
        return;
    }
    // The text is added after what the buffer already holds, so the buffer must be terminated;
    // rb_init sees to that. When it is full nothing is added, and a text that is too long is cut
    // off with its terminator in place.
    size_t n = strlen(errbuf);
    if (n + 1 >= errlen) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(errbuf + n, errlen - n, fmt, ap);
    va_end(ap);
}

static SDL_GPUTextureFormat choose_depth_format()
{
    // In order of preference; the first one the device supports is taken. With none, the module
    // goes on without depth: targets get no depth texture and pipelines no depth test.
    static const SDL_GPUTextureFormat fmts[] = {
        SDL_GPU_TEXTUREFORMAT_D24_UNORM_S8_UINT, SDL_GPU_TEXTUREFORMAT_D24_UNORM,
        SDL_GPU_TEXTUREFORMAT_D32_FLOAT, SDL_GPU_TEXTUREFORMAT_D32_FLOAT_S8_UINT};
    for (SDL_GPUTextureFormat f : fmts) {
        if (SDL_GPUTextureSupportsFormat(g_dev, f, SDL_GPU_TEXTURETYPE_2D,
                                         SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET)) {
            return f;
        }
    }
    return SDL_GPU_TEXTUREFORMAT_INVALID;
}

static void setup_swapchain()
{
    // Waits for the display by default. SDL's offscreen video driver has no display to wait for,
    // so it uses immediate mode where that is supported.
    SDL_GPUPresentMode mode = SDL_GPU_PRESENTMODE_VSYNC;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver && strcmp(driver, "offscreen") == 0 &&
        SDL_WindowSupportsGPUPresentMode(g_dev, g_win, SDL_GPU_PRESENTMODE_IMMEDIATE)) {
        mode = SDL_GPU_PRESENTMODE_IMMEDIATE;
    }
    SDL_SetGPUSwapchainParameters(g_dev, g_win, SDL_GPU_SWAPCHAINCOMPOSITION_SDR, mode);
    if (g_backend == RB_VULKAN) {
        SDL_GPUTextureFormat f = SDL_GetGPUSwapchainTextureFormat(g_dev, g_win);
        if ((f == SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM || f == SDL_GPU_TEXTUREFORMAT_B8G8R8A8_UNORM) &&
            SDL_GPUTextureSupportsFormat(g_dev, f, SDL_GPU_TEXTURETYPE_2D,
                                         SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET)) {
            // The window target takes over the swapchain's format only if it is one of the two
            // 8-bit orders that rb_read_rgb can decode and the device can sample and render it.
            g_win_fmt = f;
        }
    }
}

// Checks that the device runs the game's shaders; 0 when it does. Every
// shader is created (which is where a backend without code for its format
// fails), and the small programs, HUD and clear, are built into pipelines as
// the game will use them. The world programs are built when a look first
// draws with them: on the software Vulkan each dos-look pipeline costs a
// second or more, and a look needs only its own.
static int probe_programs()
{
    // Must be cleared again before leaving, since with it set pipeline failures are neither
    // printed nor remembered.
    g_probing = 1;
    g_probe_err[0] = 0;
    int ok = 1;
    for (int i = 0; i < RB_SHADER_COUNT && ok; i++) {
        ok = shader_get(i) != nullptr;
    }
    int depth = g_depth_fmt != SDL_GPU_TEXTUREFORMAT_INVALID;
    if (ok) {
        // pipe_key_for reads the render state, so the caller sets the defaults first. The probed
        // pipelines stay in the cache for later draws.
        rb_pipe_key k = pipe_key_for(RB_PROGRAM_HUD, 0, 1, 0xF, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, 0);
        ok = pipeline_get(k) != nullptr;
    }
    if (ok) {
        rb_pipe_key k = pipe_key_for(RB_PROGRAM_CLEAR, depth, 1, 0xF, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, 1);
        ok = pipeline_get(k) != nullptr;
    }
    g_probing = 0;
    if (!ok && !g_probe_err[0]) {
        snprintf(g_probe_err, sizeof g_probe_err, "%s", SDL_GetError());
    }
    return ok ? 0 : -1;
}

// One attempt on one backend; 0 when it runs the game's shaders.
static int try_backend(int backend, SDL_Window *window, int samples, int more, char *errbuf, size_t errlen)
{
    const char *display = backend == RB_D3D12 ? "Direct3D 12" : "Vulkan";
    // Decided before anything is appended: after a failed first backend its text is in the buffer,
    // and the second one's follows after "; ".
    const char *sep = errbuf && errbuf[0] ? "; " : "";
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, "SDL.gpu.device.create.name", backend == RB_D3D12 ? "direct3d12" : "vulkan");
    SDL_SetBooleanProperty(props, "SDL.gpu.device.create.shaders.spirv", backend == RB_VULKAN);
    SDL_SetBooleanProperty(props, "SDL.gpu.device.create.shaders.dxil", backend == RB_D3D12);
    SDL_SetBooleanProperty(props, "SDL.gpu.device.create.shaders.msl", false);
    // KZ7_GPU_DEBUG (any value): the GPU API's debug mode and validation.
    SDL_SetBooleanProperty(props, "SDL.gpu.device.create.debugmode", getenv("KZ7_GPU_DEBUG") != nullptr);
    g_dev = SDL_CreateGPUDeviceWithProperties(props);
    SDL_DestroyProperties(props);
    if (!g_dev) {
        err_append(errbuf, errlen, "%s%s: %s", sep, display, SDL_GetError());
        return -1;
    }
    if (window && !SDL_ClaimWindowForGPUDevice(g_dev, window)) {
        err_append(errbuf, errlen, "%s%s (window): %s", sep, display, SDL_GetError());
        // Destroyed directly rather than through device_shutdown, because nothing else has been
        // made on this device and g_win is not set yet.
        SDL_DestroyGPUDevice(g_dev);
        g_dev = nullptr;
        return -1;
    }
    g_backend = backend;
    g_win = window;
    g_fmt = backend == RB_D3D12 ? SDL_GPU_SHADERFORMAT_DXIL : SDL_GPU_SHADERFORMAT_SPIRV;
    snprintf(g_devname, sizeof g_devname, "SDL %s driver", SDL_GetGPUDeviceDriver(g_dev));
    g_depth_fmt = choose_depth_format();
    if (window) {
        setup_swapchain();
    }
    // Tables, state and serial must be in place before the probe, and thus before the first handle
    // is given out. Handles start at 1 again with each device.
    tables_reset();
    state_defaults();
    g_serial = 1;
    g_zero_uniform = SIZE_MAX;
    g_win_samples = samples < 1 ? 1 : samples;
    if (probe_programs() == 0) {
        printf("gpu: %s (%s)\n", display, g_devname);
        fflush(stdout);
        return 0;
    }
    err_append(errbuf, errlen, "%s%s (shaders): %s", sep, display, g_probe_err);
    fprintf(stderr, "gpu: %s can't run the game's shaders (%s)%s\n", display, g_probe_err,
            more ? " - trying the next" : "");
    device_shutdown();
    // device_shutdown leaves these two as they are, so they are reset here; otherwise the next
    // backend could start with a window format found for this one.
    g_depth_fmt = SDL_GPU_TEXTUREFORMAT_INVALID;
    g_win_fmt = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    return -1;
}

int rb_init(SDL_Window *window, int preference, int samples, char *errbuf, size_t errlen)
{
    // Starting again is allowed: the earlier device is finished and closed first, and its handles
    // become invalid.
    rb_quit();
    if (errbuf && errlen) {
        errbuf[0] = 0;
    }
    // KZ7_GPU: "vulkan" or "d3d12" (any letter case) names the backend tried
    // first; otherwise the preference decides (Vulkan first only for 2).
    const char *env = getenv("KZ7_GPU");
    int vulkan_first = preference == RB_VULKAN;
    if (env && SDL_strcasecmp(env, "vulkan") == 0) {
        vulkan_first = 1;
    } else if (env && SDL_strcasecmp(env, "d3d12") == 0) {
        vulkan_first = 0;
    }
    // The other backend is the fallback in either order. If both fail, the error buffer holds both
    // reasons, and the result is -1 with no device left open.
    int order[2] = {vulkan_first ? RB_VULKAN : RB_D3D12, vulkan_first ? RB_D3D12 : RB_VULKAN};
    for (int i = 0; i < 2; i++) {
        if (try_backend(order[i], window, samples, i == 0, errbuf, errlen) == 0) {
            return 0;
        }
    }
    return -1;
}
