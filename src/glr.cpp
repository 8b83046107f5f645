// glr -- the world renderer: the record's layouts checked, the backend table, the renderer record, its
// state, texture slots and setters, and the DOS look's setters.
#include "glr.h"
#include "glr_internal.h"

#include "rb_gpu.h"
#include "rb_shaders.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
// Checks at compile time that the records match the byte layouts expected of them, then sets up
// the renderer record and the state that later draws read. GPU work goes through the call table
// glr_rb, so replacing that table redirects handle creation, uploads and deletion alike. The
// setters mostly store or copy what the host passes in; images, the bank0 table and the order keys
// are kept as bare pointers, while particles, sprites and palettes are copied. Texture uploads are
// skipped when the image's address, pixel address and size match what was last uploaded, until
// glr_flush_textures clears those keys. glr_set_dos must fill the DOS table before the shaded
// palette is derived from it.
static_assert(sizeof(glr_dos_object) == 80, "a DOS object record is 80 bytes");
// The size includes padding: two words and seven indices take 36 bytes, 4 more align the doubles
// at 40, they end at 64, and the last int with its tail padding gives 72.
static_assert(sizeof(glr_dos_poly) == 72, "a DOS polygon record is 72 bytes");
static_assert(sizeof(glr_dos_vertex) == 12, "a DOS vertex is 12 bytes");
static_assert(sizeof(glr_dos_vcache) == 20, "a vertex cache entry is 20 bytes");
static_assert(sizeof(glr_dos_stats) == 16, "the list statistics are 16 bytes");
static_assert(sizeof(glr_vertex) == 52, "a layer vertex is 52 bytes");
static_assert(sizeof(glr_lit_poly) == 36, "a lit polygon is 36 bytes");
static_assert(sizeof(qv_shade) == 40, "the shade parameters are ten words");
static_assert(sizeof(WorldFrame) == RB_WORLD_FRAME_SIZE, "WorldFrame is 1,280 bytes");
static_assert(sizeof(WorldDraw) == RB_WORLD_DRAW_SIZE, "WorldDraw is 96 bytes");

// The offsets of shaders/world_blocks.glsl (std140 there, which places these
// members where the packed layout does).
#define WF_AT(member, offset) static_assert(offsetof(WorldFrame, member) == (offset), #member " offset")
// A 12-byte float3 is followed by a scalar that fills its 16-byte slot, as u_dos_eye at 160 is by
// u_dos at 172. Moving a member on one side only would make the shader read its neighbour's bytes.
WF_AT(u_mvp, 0);
WF_AT(u_view, 64);
WF_AT(u_qvfog, 128);
WF_AT(u_hz_c, 144);
WF_AT(u_dos_eye, 160);
WF_AT(u_dos, 172);
WF_AT(u_dos_rx, 176);
WF_AT(u_far, 188);
WF_AT(u_dos_ry, 192);
WF_AT(u_point, 204);
WF_AT(u_dos_rz, 208);
WF_AT(u_qvdn, 220);
WF_AT(u_dos_ps, 224);
WF_AT(u_vp, 232);
WF_AT(u_vpo, 240);
WF_AT(u_fbh, 248);
WF_AT(u_dos_smooth, 252);
WF_AT(u_lpos, 256);
WF_AT(u_dos_dir, 268);
WF_AT(u_qvamb, 272);
WF_AT(u_ambient, 284);
WF_AT(u_qvgnd, 288);
WF_AT(u_hz_eye, 300);
WF_AT(u_light, 304);
WF_AT(u_pfade, 316);
WF_AT(u_fog_color, 320);
WF_AT(u_dos_amb, 332);
WF_AT(u_dos_lpos, 336);
WF_AT(u_dos_fogdist, 348);
WF_AT(u_hz_r, 352);
WF_AT(u_notex, 364);
WF_AT(u_hz_u, 368);
WF_AT(u_dsign, 380);
WF_AT(u_hz_f, 384);
WF_AT(u_hz_band, 396);
WF_AT(u_hz_x, 400);
WF_AT(u_qvlt, 408);
WF_AT(u_hz_smooth, 416);
WF_AT(u_dos_exact, 420);
WF_AT(u_dos_tc, 424);
WF_AT(u_dos_order, 428);
WF_AT(u_qvlv, 432);
WF_AT(u_qvlc, 464);
WF_AT(u_qvdp, 496);
WF_AT(u_qvdc, 624);
// 32 rows of four ints take 512 bytes, so the next member starts at 752 + 512 = 1264.
WF_AT(u_pit_rank4, 752);
WF_AT(u_dos_near, 1264);
// u_dos_near ends at 1268; the explicit pad word brings this float2 to the 8-aligned 1272 and the
// block's end to 1280.
WF_AT(u_hz_L, 1272);
#undef WF_AT
#define WD_AT(member, offset) static_assert(offsetof(WorldDraw, member) == (offset), #member " offset")
WD_AT(u_wire, 0);
WD_AT(u_mono, 16);
WD_AT(u_tint, 32);
WD_AT(u_first, 44);
WD_AT(u_texsize, 48);
WD_AT(u_textured, 56);
WD_AT(u_unlit, 60);
WD_AT(u_shadow, 64);
WD_AT(u_alpha, 68);
WD_AT(u_blend, 72);
WD_AT(u_tinton, 76);
WD_AT(u_horizon, 80);
WD_AT(u_qvlit, 84);
WD_AT(u_onlayer, 88);
WD_AT(u_dlist, 92);
#undef WD_AT

// ---------------------------------------------------------------------------
// The backend table

#define GLR_RB_FUNCTIONS                                                                                    \
    {rb_tex_new,   rb_tex_delete, rb_tex_filter, rb_tex_wrap,      rb_tex_image,    rb_buf_new,    rb_buf_delete, \
     rb_buf_data,  rb_stream,     rb_target_height, rb_viewport,   rb_scissor,      rb_blend,      rb_depth_test, \
     rb_depth_write, rb_depth_bias, rb_program,  rb_texture,       rb_vertex,       rb_storage,    rb_storage_aux, \
     rb_storage_frag, rb_uniforms,  rb_clear,      rb_draw,       rb_error}

// The initialisers are positional and must follow the member order of glr_gpu. Swapping two
// entries of the same signature, such as depth_test and depth_write, would still compile. The
// constant copy stays intact when glr_rb is replaced, so it can be used to restore it.
const glr_gpu glr_rb_backend = GLR_RB_FUNCTIONS;
glr_gpu glr_rb = GLR_RB_FUNCTIONS;
#undef GLR_RB_FUNCTIONS

// ---------------------------------------------------------------------------
// Edge codes in floats

enum { EDGE_EXACT = 1 << 24, EDGE_LIMIT = (1 << 25) - 1 };

// A float holds every integer exactly only up to 2^24, so the upper half of the range is folded
// onto the negative numbers. Code 16777215 stays 16777215.0, code 16777216 becomes -1.0, and the
// largest code, 33554431, becomes -16777216.0.
float glr_edge_float(int64_t code)
{
    int64_t e = std::clamp<int64_t>(code, 0, EDGE_LIMIT);
    if (e < EDGE_EXACT) {
        return static_cast<float>(e);
    }
    // The + 1 keeps the first folded code away from zero, where its sign could not tell it from
    // code 0.
    return -static_cast<float>(e - EDGE_EXACT + 1);
}

// Inverse of glr_edge_float: -1.0 gives 1 + 16777215 = 16777216. The shaders decode by the same
// rule, so a change here has to be made there as well.
uint32_t glr_edge_code(float f)
{
    // Only NaN differs from itself. It is caught first because converting it to an integer is
    // undefined.
    if (!(f == f)) {
        return 0;
    }
    if (f >= 0) {
        // Clamping before the cast keeps infinities and huge values inside the integer's range.
        return static_cast<uint32_t>(std::min(f, static_cast<float>(EDGE_EXACT)));
    }
    return static_cast<uint32_t>(std::min(-f, static_cast<float>(EDGE_EXACT))) + (EDGE_EXACT - 1);
}

// ---------------------------------------------------------------------------
// The renderer record: creation, the view's defaults and the small setters

int g_billboards;              // billboard quads of the last layer-0 build
// Shared by the whole process rather than held per renderer, so creating or flushing any renderer
// empties it for all of them.
glr_image_key g_mean_key[256]; // texture-mean cache of the scene slots
float g_mean[256][3];
int g_onlayer;                 // the frame has bound a layer's buffers

static void mean_cache_clear()
{
    memset(g_mean_key, 0, sizeof g_mean_key);
}

// The image is dereferenced and must not be null. The key's own image pointer is only compared, so
// it may point to an image that has since been freed. A zeroed key matches no image.
bool key_is(const glr_image_key &k, const glr_image *image)
{
    return k.image == image && k.pixels == image->pixels && k.width == image->width && k.height == image->height;
}

glr_image_key key_of(const glr_image *image)
{
    return {image, image->pixels, image->width, image->height};
}

// An image that can be uploaded.
bool image_ok(const glr_image *image)
{
    return image && image->width > 0 && image->height > 0 && image->pixels;
}

// Frees the CPU arrays only; the GPU buffers are deleted separately by glr_destroy. Pointers and
// lit counts are reset, but vertex_count and the group ranges keep their values.
static void layer_free(glr_layer *l)
{
    free(l->colours);
    free(l->verts);
    free(l->fan);
    free(l->light_cache);
    free(l->lit);
    l->colours = l->fan = l->light_cache = nullptr;
    l->verts = nullptr;
    l->lit = nullptr;
    l->lit_count = l->lit_cap = 0;
    dos_layer_free(&l->dos);
}

glr_renderer *glr_create()
{
    // Zeroed memory is the valid empty state: cache keys match nothing, list counts are 0, owned
    // pointers are null and the kept DOS camera is not valid.
    glr_renderer *r = static_cast<glr_renderer *>(calloc(1, sizeof(glr_renderer)));
    if (!r) {
        return nullptr;
    }
    r->program = 0;
    mean_cache_clear();
    for (glr_layer &l : r->layers) {
        l.vbuf = glr_rb.buf_new();
        l.sbuf = glr_rb.buf_new();
        l.cbuf = glr_rb.buf_new();
        l.dos.rank_buffer = glr_rb.buf_new();
        l.dos.outline_buffer = glr_rb.buf_new();
    }
    for (int &t : r->slot_tex) {
        t = glr_rb.tex_new();
    }
    // Only the ground and sky handles are made here; the two mean-colour entries stay 0 until
    // made. glr_destroy passes all four to tex_delete, so a replacement backend may see handle 0
    // there.
    r->env_tex[0] = glr_rb.tex_new();
    r->env_tex[1] = glr_rb.tex_new();
    for (int &t : r->sprite_tex) {
        t = glr_rb.tex_new();
    }
    for (int &t : r->dome_tex) {
        t = glr_rb.tex_new();
    }
    r->dos_table_tex = glr_rb.tex_new();
    r->dos_lit_tex = glr_rb.tex_new();
    r->fade_tex = glr_rb.tex_new();
    return r;
}

// Handles are returned through whatever glr_rb holds now, so it should be the backend that created
// them. The host's images, bank0 table and order keys are not freed.
void glr_destroy(glr_renderer *r)
{
    if (!r) {
        return;
    }
    for (int t : r->slot_tex) {
        glr_rb.tex_delete(t);
    }
    for (int t : r->env_tex) {
        glr_rb.tex_delete(t);
    }
    glr_rb.tex_delete(r->dos_table_tex);
    glr_rb.tex_delete(r->dos_lit_tex);
    glr_rb.tex_delete(r->fade_tex);
    for (int t : r->sprite_tex) {
        glr_rb.tex_delete(t);
    }
    for (int t : r->dome_tex) {
        glr_rb.tex_delete(t);
    }
    free(r->dome_vertices);
    free(r->dome_poly_first);
    free(r->dome_poly_count);
    free(r->dome_poly_tex);
    free(r->particles);
    for (glr_layer &l : r->layers) {
        glr_rb.buf_delete(l.vbuf);
        glr_rb.buf_delete(l.sbuf);
        glr_rb.buf_delete(l.cbuf);
        glr_rb.buf_delete(l.dos.rank_buffer);
        glr_rb.buf_delete(l.dos.outline_buffer);
        layer_free(&l);
    }
    free(r);
}

void set3(float *d, float x, float y, float z)
{
    d[0] = x;
    d[1] = y;
    d[2] = z;
}

void glr_default_view(glr_view *view)
{
    // Zero is a meaningful default for the rest: a zoom of 0 fits the scene, and a far_cull of 0
    // turns far culling off.
    memset(view, 0, sizeof *view);
    view->yaw = 30;
    view->pitch = 10;
    view->fovy = 40;
    set3(view->light_dir, 0.4f, 0.8f, 0.45f);
    view->ambient = 0.35f;
    set3(view->fog_colour, 0.35f, 0.43f, 0.55f);
    set3(view->clear_colour, 0.35f, 0.43f, 0.55f);
    view->mipmaps = 1;
}

// Makes a slot hold an image, uploading only when the key differs. The handle stays the same
// across uploads, so only the texture's contents change.
void upload_texture(glr_renderer *r, int slot, const glr_image *image)
{
    if (slot < 0 || slot >= GLR_SLOTS) {
        return;
    }
    // Set before the cache test so that it reflects the latest bind even when nothing is uploaded.
    // A null bind marks the slot unused but leaves texture and key alone, so binding the same
    // image again costs no upload.
    r->slot_used[slot] = image != nullptr;
    if (!image) {
        return;
    }
    if (r->slot_img[slot] == image && r->slot_w[slot] == image->width && r->slot_h[slot] == image->height &&
        r->slot_pixels[slot] == image->pixels) {
        return;
    }
    r->slot_img[slot] = image;
    r->slot_pixels[slot] = image->pixels;
    r->slot_w[slot] = image->width;
    r->slot_h[slot] = image->height;
    glr_rb.tex_image(r->slot_tex[slot], image->width, image->height, image->pixels, 1);
    glr_rb.tex_wrap(r->slot_tex[slot], RB_REPEAT, RB_REPEAT);
}

// Searches all entries, then on a miss overwrites the next one in turn, whether or not it was used
// recently. A returned handle therefore holds its image only until the 64th miss after it.
int sprite_texture(glr_renderer *r, const glr_image *image)
{
    if (!image) {
        return 0;
    }
    for (int i = 0; i < GLR_SPRITE_CACHE; i++) {
        if (key_is(r->sprite_keys[i], image)) {
            return r->sprite_tex[i];
        }
    }
    int e = r->sprite_next;
    // The mask wraps 63 + 1 back to 0 and works only while GLR_SPRITE_CACHE is a power of two.
    r->sprite_next = (r->sprite_next + 1) & (GLR_SPRITE_CACHE - 1);
    r->sprite_keys[e] = key_of(image);
    glr_rb.tex_image(r->sprite_tex[e], image->width, image->height, image->pixels, 1);
    glr_rb.tex_wrap(r->sprite_tex[e], RB_CLAMP_TO_EDGE, RB_CLAMP_TO_EDGE);
    return r->sprite_tex[e];
}

void glr_slot_frame(glr_renderer *r, int slot, const glr_image *image)
{
    // The limit is 255 rather than GLR_SLOTS because slot_frame covers only the scene slots. An
    // unchanged frame returns at once.
    if (!r || slot < 0 || slot > 255 || r->slot_frame[slot] == image) {
        return;
    }
    r->slot_frame[slot] = image;
    // For a slot not in use the frame is only recorded. A null image clears the record and leaves
    // the last uploaded texture in place.
    if (image && r->slot_used[slot]) {
        upload_texture(r, slot, image);
    }
}

void glr_set_bank0(glr_renderer *r, const glr_image *const *table)
{
    if (r) {
        r->bank0 = table;
    }
}

void glr_set_particles(glr_renderer *r, const glr_particle *particles, int count, float alpha)
{
    if (!r) {
        return;
    }
    if (count < 0 || !particles) {
        count = 0;
    }
    if (r->particle_cap < count) {
        // The result goes to a temporary so that a failed realloc loses neither the old array nor
        // its capacity. With room for 100 and a request for 150, failure leaves 100 particles
        // copied.
        glr_particle *p = static_cast<glr_particle *>(realloc(r->particles, sizeof(glr_particle) * count));
        if (p) {
            r->particles = p;
            r->particle_cap = count;
        }
    }
    int n = std::min(count, r->particle_cap);
    if (n > 0) {
        memcpy(r->particles, particles, sizeof(glr_particle) * n);
    }
    r->particle_count = n;
    r->particle_alpha = alpha;
}

void glr_set_sprites(glr_renderer *r, const glr_sprite *sprites, int count)
{
    if (!r) {
        return;
    }
    // The array in the record has a fixed size, so 2,000 sprites are cut to the first 1,024, and a
    // negative count or null list gives 0.
    int n = sprites ? std::clamp(count, 0, static_cast<int>(GLR_MAX_SPRITES)) : 0;
    if (n > 0) {
        memcpy(r->sprites, sprites, sizeof(glr_sprite) * n);
    }
    r->sprite_count = n;
}

void glr_set_world_fade(glr_renderer *r, const uint8_t *palette, float amount, const float *tint)
{
    if (!r) {
        return;
    }
    // The tint is independent of the fade: it is stored even when the call returns early with the
    // fade off.
    r->tint_on = tint != nullptr;
    if (tint) {
        memcpy(r->tint, tint, sizeof r->tint);
    }
    // Written as a negated comparison so that a NaN amount also turns the fade off.
    if (!palette || !(amount > 0)) {
        r->fade = 0;
        return;
    }
    r->fade = std::min(amount, 1.0f);
    uint8_t px[256 * 4];
    for (int i = 0; i < 256; i++) {
        px[4 * i] = palette[3 * i];
        px[4 * i + 1] = palette[3 * i + 1];
        px[4 * i + 2] = palette[3 * i + 2];
        px[4 * i + 3] = 255;
    }
    glr_rb.tex_image(r->fade_tex, 256, 1, px, 0);
    glr_rb.tex_filter(r->fade_tex, RB_NEAREST, RB_NEAREST);
    glr_rb.tex_wrap(r->fade_tex, RB_CLAMP_TO_EDGE, RB_CLAMP_TO_EDGE);
}

void glr_set_damage_shade(glr_renderer *r, int on)
{
    if (r) {
        r->damage_sign = on != 0;
    }
}

// Handles, slot_used and the stored heights stay. A cleared image pointer is enough to make the
// next comparison fail, and clearing slot_frame lets glr_slot_frame accept the same image again.
void glr_flush_textures(glr_renderer *r)
{
    mean_cache_clear();
    if (!r) {
        return;
    }
    memset(r->slot_img, 0, sizeof r->slot_img);
    memset(r->slot_pixels, 0, sizeof r->slot_pixels);
    memset(r->slot_w, 0, sizeof r->slot_w);
    memset(r->sprite_keys, 0, sizeof r->sprite_keys);
    memset(r->slot_frame, 0, sizeof r->slot_frame);
}

// KZ7_GL_CHECK (any value, read once) switches the gate on; each message is
// remembered with its step so that a repeated one is printed once.
int glr_gl_check(const char *step)
{
    static int on = -1;
    static char seen[64][96];
    static int seen_count = 0;
    if (on < 0) {
        on = getenv("KZ7_GL_CHECK") != nullptr;
    }
    if (!on) {
        return 0;
    }
    char text[256];
    // Runs until the backend reports no more errors; a message already known is skipped without
    // ending the loop.
    while (glr_rb.error(text, sizeof text)) {
        char key[96];
        // At most 36 + 1 + 56 characters and the terminator, 94 bytes, fit the 96-byte key. Errors
        // that agree in these truncated parts count as the same one.
        snprintf(key, sizeof key, "%.36s %.56s", step, text);
        bool known = false;
        for (int i = 0; i < seen_count && !known; i++) {
            known = strcmp(seen[i], key) == 0;
        }
        if (known) {
            continue;
        }
        // Once 64 keys are stored, further new messages are printed each time they occur.
        if (seen_count < 64) {
            memcpy(seen[seen_count++], key, sizeof key);
        }
        fprintf(stderr, "GPU error after %s: %s\n", step, text);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The DOS look's setters and the host's DOS marks

// The shaded palette from the DOS table, into its texture.
static void dos_lit_upload(glr_renderer *r)
{
    dos_lit_fill(r->dos_lit, r->dos_table);
    glr_rb.tex_image(r->dos_lit_tex, DOS_TABLE_W, DOS_LIT_H, r->dos_lit, 0);
    glr_rb.tex_filter(r->dos_lit_tex, RB_NEAREST, RB_NEAREST);
    glr_rb.tex_wrap(r->dos_lit_tex, RB_CLAMP_TO_EDGE, RB_CLAMP_TO_EDGE);
}

void glr_set_dos(glr_renderer *r, const uint8_t *palette, const uint8_t *shade)
{
    if (!r) {
        return;
    }
    // Turning the look off also returns world draws to program 0. The tables and their textures
    // stay as they were.
    if (!palette) {
        r->dos_on = 0;
        r->program = 0;
        return;
    }
    r->dos_on = 1;
    r->program = dos_program();
    dos_table_fill(r->dos_table, palette, shade);
    glr_rb.tex_image(r->dos_table_tex, DOS_TABLE_W, DOS_TABLE_H, r->dos_table, 0);
    glr_rb.tex_filter(r->dos_table_tex, RB_NEAREST, RB_NEAREST);
    glr_rb.tex_wrap(r->dos_table_tex, RB_CLAMP_TO_EDGE, RB_CLAMP_TO_EDGE);
    dos_lit_upload(r);
}

// Leaves dos_on and program alone, so it does not turn the look on. The shade rows are kept, but
// the shaded palette combines them with the colours and must be rebuilt too.
void glr_set_dos_palette(glr_renderer *r, const uint8_t *palette)
{
    if (!r || !palette) {
        return;
    }
    dos_table_palette(r->dos_table, palette);
    glr_rb.tex_image(r->dos_table_tex, DOS_TABLE_W, DOS_TABLE_H, r->dos_table, 0);
    dos_lit_upload(r);
}

void glr_set_dos_ie_triangles(glr_renderer *r, int flag)
{
    if (r) {
        r->dos_triangles = flag != 0;
    }
}

void glr_set_dos_links(glr_renderer *r, const int64_t *keys, int count)
{
    if (!r) {
        return;
    }
    // The array is not copied and must stay alive until it is replaced. A null array forces the
    // count to 0, so a check of the part index against the count never lets a null table be read.
    r->dos_links = keys;
    r->dos_link_count = keys ? std::max(count, 0) : 0;
}

// Uses the camera kept in dos_last, not the view being set up. Unlike the setters, this and the
// two queries below need a renderer that is not null.
int glr_dos_project(const glr_renderer *r, const float point[3], int *sx, int *sy, int *z)
{
    return dos_cam_project(&r->dos_last, point, sx, sy, z);
}

void glr_dos_view(const glr_renderer *r, int64_t *factor, int *width, int *height)
{
    dos_cam_view(&r->dos_last, factor, width, height);
}

void glr_dos_list_stats(const glr_renderer *r, glr_dos_stats *out)
{
    *out = r->dos_stats;
}
