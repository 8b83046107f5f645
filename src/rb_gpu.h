// rb_gpu -- the GPU backend: one SDL GPU device behind integer handles, GL-style render state and a
// per-frame command list.
//
// Callers never see GPU objects. Textures and buffers are int handles (0 means
// none); render targets are texture handles, and target 0 is the window target
// (the default target, shown by rb_present). Rectangles, viewports and
// read-back use a bottom-left origin as in OpenGL; filters and wraps take the
// OpenGL enumeration values (RB_NEAREST ... RB_CLAMP_TO_EDGE).
//
// A frame: rb_frame(w, h) -> state setters and recording (rb_clear, rb_draw,
// rb_blit, uploads) in any order -> rb_present (or rb_finish / rb_read_rgb).
// Recording only appends to the command list; the list is replayed into one GPU
// command buffer at present, finish or read-back, and then reset, which ends
// the frame. Objects released while the frame still refers to them are kept
// until the reset. Pointers from rb_stream stay valid until the frame ends.
//
// SDL's video subsystem must be initialised before rb_init. With no window the
// backend draws offscreen (the window target is then only read back). After
// start-up the backend treats failures of the GPU API as fatal: it prints one
// "rb: ..." line to standard error and ends the program with exit code 1; only
// a texture that cannot be created, and a pipeline that cannot be built after
// start-up, are reported (the latter through rb_error) without ending.
// Everything runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Window;
struct SDL_GPUTexture;
struct SDL_GPUBuffer;

// OpenGL enumeration values for filters and wraps.
enum {
    RB_NEAREST = 0x2600,
    RB_LINEAR = 0x2601,
    RB_NEAREST_MIPMAP_NEAREST = 0x2700,
    RB_LINEAR_MIPMAP_NEAREST = 0x2701,
    RB_NEAREST_MIPMAP_LINEAR = 0x2702,
    RB_LINEAR_MIPMAP_LINEAR = 0x2703,
    RB_REPEAT = 0x2901,
    RB_CLAMP_TO_EDGE = 0x812F,
};

// Backends (rb_backend, the preference of rb_init).
enum { RB_AUTO = 0, RB_D3D12 = 1, RB_VULKAN = 2 };

// One texture handle's record. A render target has a colour texture (sampled;
// the resolve target when multisampled), optionally a multisampled colour
// texture and a depth texture.
struct rb_tex {
    SDL_GPUTexture *tex;
    SDL_GPUTexture *msaa;
    SDL_GPUTexture *depth;
    int w, h;
    int levels;
    int samples;                  // sample count obtained: 1, 2, 4 or 8
    int is_target;                // render targets cannot take an image upload
    int alive;
    int min_filter, mag_filter;   // GL values
    int wrap_s, wrap_t;           // GL values
    int format;                   // SDL_GPUTextureFormat of a render target
    uint64_t used_serial;         // frame serial of the last command that read or drew into it
    uint64_t written_serial;      // frame serial of the last image replacement
};

// One buffer handle's record.
struct rb_buf {
    SDL_GPUBuffer *buf;           // usable as vertex and graphics storage buffer
    uint32_t capacity;            // bytes
    uint64_t used_serial;
    uint64_t written_serial;
    int alive;
};

struct rb_ivec3 {
    int x, y, z;
};

// Device

// Extra window creation flags the backend needs: none, for every kind.
uint64_t rb_window_flags(int kind);
// Starts the backend on window (null: offscreen). preference: RB_AUTO,
// RB_D3D12 or RB_VULKAN, overridden by KZ7_GPU ("vulkan" or "d3d12", any
// case); samples the window target's multisample request. The backends are
// tried in order; each attempt that fails appends its reason to errbuf (may be
// null). A backend runs when it creates every shader and the HUD and clear
// pipelines; the world programs' pipelines are made at their first draw.
// Prints "gpu: <backend> (<device>)" on success. 0, or -1 when no backend
// could start.
int rb_init(SDL_Window *window, int preference, int samples, char *errbuf, size_t errlen);
// Finishes the pending frame and releases everything; rb_init may be called again.
void rb_quit();
// RB_D3D12, RB_VULKAN, or 0 without a device.
int rb_backend();
// "Direct3D 12", "Vulkan", or "none" without a device.
const char *rb_backend_name();
// "SDL <driver> driver"; empty without a device.
const char *rb_device_name();
// 1 when an error text is pending (SDL's error): copies it into buf (when buf
// is not null and len is not 0) and clears it; 0 otherwise.
int rb_error(char *buf, size_t len);

// Textures

// A new handle without an image: minification RB_NEAREST_MIPMAP_LINEAR,
// magnification RB_LINEAR, both wraps RB_REPEAT.
int rb_tex_new();
// Frees the handle and its textures (kept until the frame ends when in use).
// 0, unknown and free handles, and the window target, are ignored.
void rb_tex_delete(int handle);
void rb_tex_filter(int handle, int min, int mag);
void rb_tex_wrap(int handle, int s, int t);
// Defines the image: w x h pixels of R, G, B, A bytes from the top row down,
// with a full mip chain when mipmaps is set. Ignored for render targets,
// non-positive sizes and bad handles. Draws recorded earlier in the frame keep
// the image they saw.
void rb_tex_image(int handle, int w, int h, const void *rgba, int mipmaps);

// Buffers

int rb_buf_new();
void rb_buf_delete(int handle);
// Replaces the contents with len bytes (stored rounded up to 4, zero-padded).
void rb_buf_data(int handle, const void *bytes, size_t len);
// len zeroed bytes of this frame's stream memory at a 16-byte aligned offset,
// valid until the frame ends; bind them with rb_vertex(slot, -1, offset).
// Null (and offset 0) without a device or for len 0.
void *rb_stream(size_t len, uint64_t *offset);

// Targets

// A w x h render target (R8G8B8A8, one sample), with a depth texture when
// depth is set. 0 without a device or for a non-positive size.
int rb_target_new(int w, int h, int depth);
// Makes sure the window target is w x h (at least 1 x 1) with the current
// sample count and format, and selects it when no target is selected. Returns
// the current target's handle. Called once per frame before drawing.
int rb_frame(int w, int h);
// Sets the window target's multisample request (at least 1) and re-makes it.
// Returns the current target's handle (the window target's, 0 when none).
int rb_samples(int n);
// Whether the window target only takes pictures finished elsewhere (copies, and 2D drawn over
// them): then the next rb_frame makes it with one sample and no depth, whatever rb_samples asks,
// so that a frame drawn at a smaller render size costs little more in a large window. Off at start
// and after rb_init.
void rb_window_plain(int on);
// Selects the render target; 0 selects the window target.
void rb_target(int handle);
// The current target's height (a 1 x 1 window target is made when none exists).
int rb_target_height();

// Render state (validated when a draw uses it)

void rb_viewport(int x, int y, int w, int h);
void rb_scissor(int on, int x, int y, int w, int h);
// 0 off, 1 alpha, 2 multiply, any other value additive.
void rb_blend(int mode);
void rb_depth_test(int on);
void rb_depth_write(int on);
// 0 less, 1 less-or-equal, 2 always.
void rb_depth_func(int f);
void rb_depth_bias(int on, float constant, float slope);
// Program 0 to 4 of the program table (rb_shaders.h).
void rb_program(int p);
// Texture units 0 to 2.
void rb_texture(int unit, int handle);
// Vertex slots 0 to 2; handle -1 reads the stream at offset (from rb_stream).
void rb_vertex(int slot, int handle, uint64_t offset);
// The first and second vertex-stage storage buffers of the world programs
// (the first is also the fragment stage's first).
void rb_storage(int handle);
void rb_storage_aux(int handle);
// The fragment stage's second storage buffer (the dos-look programs).
void rb_storage_frag(int handle);
// Stages len bytes as uniform block 0 or 1 for the following draws; an
// identical block set earlier this frame is reused.
void rb_uniforms(int block, const void *bytes, size_t len);

// Recording

// Clears the scissor rectangle (or the whole target) to rgba (four floats) and
// depth to 1.0. 1 when the clear covers the whole target and becomes the next
// render pass's load operation, else 0.
int rb_clear(const float *rgba, int colour, int depth);
// count vertices from vertex first as a triangle list with the current state;
// nothing for count <= 0. A draw that continues the previous one is merged.
void rb_draw(int first, int count);
// Copies region (sx0, sy0)-(sx1, sy1) of texture src into region
// (dx0, dy0)-(dx1, dy1) of texture dst (0 = the window target), scaling with
// linear filtering when smooth, else nearest; bottom-left coordinates, x1 and
// y1 exclusive. Regions outside their textures are ignored. Into a
// multisampled target the copy is drawn, so that later draws keep it.
void rb_blit(int src, int sx0, int sy0, int sx1, int sy1, int dst, int dx0, int dy0, int dx1, int dy1,
             int smooth);

// Frame

// Replays the frame, shows the window target in the window and submits.
// KZ7_GPU_STATS set prints one statistics line per present.
void rb_present();
// Replays the frame, submits and waits for the GPU.
void rb_finish();
// w x h pixels of R, G, B from the current target's region at (x, y), rows from
// the bottom of the region up. Replays, submits and waits. out is zeroed first
// and stays zero when the region is not inside the target; nothing happens
// without a device or for a non-positive size.
void rb_read_rgb(int x, int y, int w, int h, uint8_t *out);

// Tests

// Test switch of the mission host: clears and draws touch one pixel only.
extern int rb_test_tiny;
// x live texture handles, y live buffer handles, z GPU objects held (textures
// and buffers of the handles and releases still pending).
void rb_test_counts(rb_ivec3 *out);
// The record of a texture handle (the window target: rb_frame's result), or
// null for an out-of-range handle. For tests.
const rb_tex *rb_test_tex(int handle);
// The record of a buffer handle, or null for an out-of-range handle. For tests.
const rb_buf *rb_test_buf(int handle);
