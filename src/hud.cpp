// hud -- the 2D cockpit layer: palette, sprites, font and layout windows, drawn in a 640x480 virtual screen.
#include "hud.h"

#include "le.h"
#include "prj.h"
#include "rb_gpu.h"
#include "render.h"
#include "shp.h"
#include "sim.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(offsetof(hud_context, draw) == 0, "the uniform block opens the context");
// hud_put hands this struct to rb_uniforms as raw bytes, so a field added, resized or reordered
// here has to be matched in what the HUD program reads.
static_assert(sizeof(rb_hud_draw) == 44, "HudDraw is 44 bytes");

// Written by hud_put on every draw with at least one vertex, before it asks for stream memory, so
// the log fills even when nothing reaches the device.
hud_test_log g_hud_test;

// Record formats: a FONT record is a 16-byte head and 128 four-byte glyph
// offsets; a CPIT record's rectangles start at byte 40.
enum {
    // 16 head bytes + 128 * 4 offset bytes = 528; hud_font_build can then read the head and the
    // whole offset table without further checks.
    FONT_MIN_SIZE = 528,
    FONT_MAX_WIDTH = 32, // wider glyphs are empty
    // 40 + 8: room for at least one rectangle of four 16-bit values.
    CPIT_MIN_SIZE = 48,
    CPIT_FIRST = 40,
};

static const float WHITE[4] = {1, 1, 1, 1};

// ---------------------------------------------------------------------------
// Sprite sources: a process-wide list, and the colours any sprite has shown

static hud_sprite_src *g_src;
static int g_src_n, g_src_cap;
// 1 for every colour any sprite loaded so far shows; cleared only by hud_destroy.
static uint8_t g_used[256];

// Room for one more source record: 64 first, then doubling. 0 when memory runs out.
static int src_reserve()
{
    if (g_src_n < g_src_cap) {
        return 1;
    }
    int cap = g_src_cap ? g_src_cap * 2 : 64;
    if (cap <= g_src_cap) {
        return 0;
    }
    // The result goes to a temporary first: when realloc fails the old block is still valid, and
    // g_src must keep pointing at it.
    void *p = realloc(g_src, static_cast<size_t>(cap) * sizeof *g_src);
    if (!p) {
        return 0;
    }
    g_src = static_cast<hud_sprite_src *>(p);
    g_src_cap = cap;
    return 1;
}

// Also zeroes the count and capacity, so a later load starts again with a fresh list of 64.
static void src_free_all()
{
    for (int i = 0; i < g_src_n; i++) {
        free(g_src[i].pixels);
        free(g_src[i].opacity);
    }
    free(g_src);
    g_src = nullptr;
    g_src_n = g_src_cap = 0;
    memset(g_used, 0, sizeof g_used);
}

// The colour a pixel shows after the remap.
static uint8_t remapped(uint8_t c, int from, int to)
{
    // A negative from means no remap, which is how hud_sprite_load passes -1, -1. With from 10 and
    // to 20, a pixel of 10 gives 20 and all other values pass through.
    return (from >= 0 && c == from) ? static_cast<uint8_t>(to & 255) : c;
}

// ---------------------------------------------------------------------------
// Context and palette

// A PAL payload's last 768 bytes (the whole payload when shorter); 6-bit
// values are widened, a palette with any byte of 64 or more is 8-bit already.
static void palette_from_record(hud_context *ctx, const uint8_t *data, size_t size)
{
    // Zeroed first, so a payload under 768 bytes leaves its last colours black.
    uint8_t raw[768] = {};
    size_t n = std::min<size_t>(size, 768);
    memcpy(raw, data + (size - n), n);
    // 6-bit components run from 0 to 63, so a single byte of 64 or more settles that the palette
    // is not 6-bit.
    int six = 1;
    for (uint8_t v : raw) {
        if (v >= 64) {
            six = 0;
            break;
        }
    }
    if (six) {
        r_widen_palette(raw, ctx->palette);
    } else {
        memcpy(ctx->palette, raw, sizeof raw);
    }
    ctx->palette_loaded = 1;
}

// The only failure is running out of memory. Without an archive or a readable COCKPIT palette the
// context is still returned, with every colour black and palette_loaded at 0. The caller releases
// it with hud_destroy.
hud_context *hud_create(prj_archive *archive)
{
    hud_context *ctx = static_cast<hud_context *>(calloc(1, sizeof(hud_context)));
    if (!ctx) {
        return nullptr;
    }
    prj_record rec;
    if (archive && prj_read_named(archive, "PAL", "COCKPIT", &rec) == PRJ_OK) {
        if (rec.data && rec.size > 0) {
            palette_from_record(ctx, rec.data, static_cast<size_t>(rec.size));
        }
        prj_record_free(&rec);
    }
    return ctx;
}

void hud_destroy(hud_context *ctx)
{
    if (!ctx) {
        return;
    }
    rb_tex_delete(ctx->font_tex);
    rb_tex_delete(ctx->font_tex3);
    free(ctx);
    // The source list belongs to the process, not to ctx, so after this call hud_repalette on
    // another context has no sprites to refresh. Sprite textures are not deleted here;
    // hud_sprite_free does that and still works once the list is empty.
    src_free_all();
}

// Changes only the stored colours. Textures already uploaded keep the old ones; hud_repalette is
// the call that refreshes them too.
void hud_set_palette(hud_context *ctx, const uint8_t *palette)
{
    if (!ctx || !palette) {
        return;
    }
    r_widen_palette(palette, ctx->palette);
    ctx->palette_loaded = 1;
}

void hud_pal_color(const hud_context *ctx, int index, float out[4])
{
    if (!out) {
        return;
    }
    // Opaque black is the answer for a null context, so out is filled whenever it is not null.
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    if (!ctx) {
        return;
    }
    // The index wraps to 0..255, so 256 reads colour 0 and -1 reads colour 255.
    const uint8_t *c = &ctx->palette[3 * (index & 255)];
    for (int i = 0; i < 3; i++) {
        out[i] = c[i] / 255.0f;
    }
}

static void upload_sprite(const hud_context *ctx, const uint8_t *pixels, const uint8_t *opacity, int w, int h,
                          int from, int to, int texture);

// Returns 1 when the palette differs from the current one, even if no sprite had to be uploaded,
// and 0 when it is the same or an argument is null. Only sprites that show a changed colour are
// rebuilt, as each rebuild repeats the magnifying and bleeding.
int hud_repalette(hud_context *ctx, const uint8_t *palette)
{
    if (!ctx || !palette) {
        return 0;
    }
    uint8_t pal[768];
    r_widen_palette(palette, pal);
    if (memcmp(pal, ctx->palette, sizeof pal) == 0) {
        return 0;
    }
    // One bit per colour in eight 32-bit words, the same layout as a source's used set: colour 37
    // is bit 5 of word 1. The two sets can then be compared with eight ANDs.
    uint32_t changed[8] = {};
    for (int c = 0; c < 256; c++) {
        // Colours that no sprite has shown are left out. g_used is not reduced when a sprite is
        // freed, so it may name too many colours but not too few; the test per sprite below sorts
        // that out.
        if (g_used[c] && memcmp(&pal[3 * c], &ctx->palette[3 * c], 3) != 0) {
            changed[c >> 5] |= 1u << (c & 31);
        }
    }
    // Has to come before the uploads, because hud_sprite_rgba reads its colours from ctx->palette.
    memcpy(ctx->palette, pal, sizeof pal);
    ctx->palette_loaded = 1;
    for (int i = 0; i < g_src_n; i++) {
        const hud_sprite_src &s = g_src[i];
        int hit = 0;
        for (int k = 0; k < 8; k++) {
            hit |= (s.used[k] & changed[k]) != 0;
        }
        if (hit) {
            // The image goes into the same texture number, so every hud_sprite that holds this
            // number shows the new colours without being touched.
            upload_sprite(ctx, s.pixels, s.opacity, s.w, s.h, s.from, s.to, s.texture);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Sprite images: palette, Scale3x, bleed

static uint32_t pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const uint8_t px[4] = {r, g, b, a};
    uint32_t v;
    memcpy(&v, px, 4);
    return v;
}

// Every output pixel is a copy of an input pixel, so no new colours or alpha values appear. An
// image of only opaque and fully transparent pixels stays that way, which the alpha tests in
// hud_bleed count on. The caller frees the result.
uint32_t *hud_scale3x(const uint32_t *image, int w, int h)
{
    // The limit of INT_MAX / 3 keeps the tripled width and height, and the row index 3 * y below,
    // within an int.
    if (!image || w <= 0 || h <= 0 || w > INT_MAX / 3 || h > INT_MAX / 3) {
        return nullptr;
    }
    const size_t W = static_cast<size_t>(w), W3 = 3 * W;
    uint32_t *out = static_cast<uint32_t *>(malloc(W3 * 3 * static_cast<size_t>(h) * sizeof(uint32_t)));
    if (!out) {
        return nullptr;
    }
    for (int y = 0; y < h; y++) {
        // Beyond the border the edge row is repeated, and likewise the edge column through xl and
        // xr, so an edge pixel sees itself as its outer neighbour.
        const uint32_t *up = image + static_cast<size_t>(y > 0 ? y - 1 : 0) * W;
        const uint32_t *row = image + static_cast<size_t>(y) * W;
        const uint32_t *down = image + static_cast<size_t>(y < h - 1 ? y + 1 : y) * W;
        uint32_t *o0 = out + static_cast<size_t>(3 * y) * W3;
        uint32_t *o1 = o0 + W3, *o2 = o1 + W3;
        for (int x = 0; x < w; x++) {
            int xl = x > 0 ? x - 1 : 0, xr = x < w - 1 ? x + 1 : x;
            // A B C / D E F / G H I around E.
            uint32_t A = up[xl], B = up[x], C = up[xr];
            uint32_t D = row[xl], E = row[x], F = row[xr];
            uint32_t G = down[xl], H = down[x], I = down[xr];
            // All nine start as E and e[4] is never changed. The middle of each 3 x 3 block is
            // therefore always the source pixel, so nearest sampling at one window pixel per
            // sprite pixel shows the unmagnified art.
            uint32_t e[9] = {E, E, E, E, E, E, E, E, E};
            // Corners are cut only where an edge runs diagonally. If B and D are red and all other
            // neighbours equal E, only e[0] turns red. When B equals H or D equals F the pixel
            // lies on a straight run and is simply tripled.
            if (B != H && D != F) {
                e[0] = D == B ? D : E;
                e[1] = ((D == B && E != C) || (B == F && E != A)) ? B : E;
                e[2] = B == F ? F : E;
                e[3] = ((D == B && E != G) || (D == H && E != A)) ? D : E;
                e[5] = ((B == F && E != I) || (H == F && E != C)) ? F : E;
                e[6] = D == H ? D : E;
                e[7] = ((D == H && E != I) || (H == F && E != G)) ? H : E;
                e[8] = H == F ? F : E;
            }
            size_t at = 3 * static_cast<size_t>(x);
            for (int k = 0; k < 3; k++) {
                o0[at + k] = e[k];
                o1[at + k] = e[3 + k];
                o2[at + k] = e[6 + k];
            }
        }
    }
    return out;
}

// Averages into pixel x of row y the RGB of its 3 x 3 neighbours that
// `counts` accepts; nothing when none does.
template <class Pred>
static void bleed_pixel(uint8_t *img, size_t stride, int w, int h, int x, int y, Pred counts)
{
    unsigned r = 0, g = 0, b = 0, n = 0;
    int x0 = x > 0 ? x - 1 : 0, x1 = x < w - 1 ? x + 1 : x;
    int y0 = y > 0 ? y - 1 : 0, y1 = y < h - 1 ? y + 1 : y;
    for (int yy = y0; yy <= y1; yy++) {
        const uint8_t *q = img + static_cast<size_t>(yy) * stride + 4 * static_cast<size_t>(x0);
        for (int xx = x0; xx <= x1; xx++, q += 4) {
            if (counts(q)) {
                r += q[0];
                g += q[1];
                b += q[2];
                n++;
            }
        }
    }
    if (n > 0) {
        uint8_t *p = img + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x);
        p[0] = static_cast<uint8_t>(r / n);
        p[1] = static_cast<uint8_t>(g / n);
        p[2] = static_cast<uint8_t>(b / n);
    }
}

// Linear filtering mixes the colour of transparent pixels into the edge of opaque ones. Left
// black, they would draw a dark fringe around each sprite; here they take over nearby colours
// while keeping their alpha.
void hud_bleed(uint32_t *image, int w, int h)
{
    if (!image || w <= 0 || h <= 0) {
        return;
    }
    uint8_t *img = reinterpret_cast<uint8_t *>(image);
    const size_t stride = 4 * static_cast<size_t>(w);
    // Pass 1: every pixel that is not opaque takes the average of its opaque neighbours.
    for (int y = 0; y < h; y++) {
        const uint8_t *row = img + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; x++) {
            if (row[4 * x + 3] != 255) {
                // This pass reads only opaque pixels and writes only the others, so working in
                // place gives the same result in any order.
                bleed_pixel(img, stride, w, h, x, y, [](const uint8_t *q) { return q[3] == 255; });
            }
        }
    }
    // Pass 2: those still black take the average of the neighbours that are
    // opaque or have a colour (including pixels this pass has already set).
    for (int y = 0; y < h; y++) {
        const uint8_t *row = img + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; x++) {
            const uint8_t *p = row + 4 * x;
            if (p[3] != 255 && (p[0] | p[1] | p[2]) == 0) {
                // Here the scan order does matter. Because pixels set earlier in the pass count as
                // well, a colour can run on along a row to the right and down the rows below, but
                // it climbs only one row.
                bleed_pixel(img, stride, w, h, x, y,
                            [](const uint8_t *q) { return q[3] == 255 || (q[0] | q[1] | q[2]); });
            }
        }
    }
}

// Turns palette indices and an opacity mask into an RGBA image that the caller frees. On failure
// it returns null and both sizes are 0. The sizes given out are those of the finished image,
// normally three times w and h.
uint32_t *hud_sprite_rgba(const hud_context *ctx, const uint8_t *pixels, const uint8_t *opacity, int w, int h,
                          int from, int to, int *out_w, int *out_h)
{
    if (out_w) {
        *out_w = 0;
    }
    if (out_h) {
        *out_h = 0;
    }
    if (!ctx || !pixels || !opacity || w <= 0 || h <= 0) {
        return nullptr;
    }
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    uint32_t *img = static_cast<uint32_t *>(malloc(n * sizeof(uint32_t)));
    if (!img) {
        return nullptr;
    }
    for (size_t i = 0; i < n; i++) {
        if (opacity[i]) {
            const uint8_t *c = &ctx->palette[3 * remapped(pixels[i], from, to)];
            img[i] = pack(c[0], c[1], c[2], 255);
        } else {
            // All transparent pixels get the same value, whatever index lies beneath them, so
            // hud_scale3x sees them as equal when it looks for edges.
            img[i] = 0;
        }
    }
    // If there is no memory for the magnified copy, the plain image is used. Drawing does not
    // notice, since texture coordinates are fractions of the image and hud_sprite keeps the
    // unmagnified size.
    if (uint32_t *big = hud_scale3x(img, w, h)) {
        free(img);
        img = big;
        w *= 3;
        h *= 3;
    }
    // Has to follow the magnifying: bleeding first would give transparent pixels different colours
    // and upset the equality tests of hud_scale3x.
    hud_bleed(img, w, h);
    if (out_w) {
        *out_w = w;
    }
    if (out_h) {
        *out_h = h;
    }
    return img;
}

static void upload_sprite(const hud_context *ctx, const uint8_t *pixels, const uint8_t *opacity, int w, int h,
                          int from, int to, int texture)
{
    int iw = 0, ih = 0;
    uint32_t *img = hud_sprite_rgba(ctx, pixels, opacity, w, h, from, to, &iw, &ih);
    // When no image could be made the upload is skipped and the texture is left as it was.
    if (img) {
        rb_tex_image(texture, iw, ih, img, 0);
        free(img);
    }
}

// ---------------------------------------------------------------------------
// Sprites

int hud_sprite_load_remap(hud_context *ctx, prj_archive *archive, const char *name, int frame, int from,
                          int to, hud_sprite *out)
{
    if (!out) {
        return -1;
    }
    *out = hud_sprite{};
    if (!ctx || !archive || !name) {
        return -1;
    }
    prj_record rec;
    if (prj_read_named(archive, "SHP", name, &rec) != PRJ_OK) {
        return -1;
    }
    shp_frame f;
    int rc = shp_decode(rec.data, static_cast<size_t>(rec.size), frame, &f);
    // The decoded frame has buffers of its own, so the record can go at once, on the failing path
    // as well.
    prj_record_free(&rec);
    if (rc != 0) {
        return -1;
    }
    // The texture is three times the frame on each side, so a third of HUD_MAX_SIDE is the most a
    // frame may measure.
    if (f.w > HUD_MAX_SIDE / 3 || f.h > HUD_MAX_SIDE / 3) {
        fprintf(stderr,
                "hud: sprite %s frame %d: %d x %d pixels is too large to magnify (at most %d on a side)\n",
                name, frame, f.w, f.h, HUD_MAX_SIDE / 3);
        shp_frame_free(&f);
        return -1;
    }
    int tex = rb_tex_new();
    if (!tex) {
        shp_frame_free(&f);
        return -1;
    }
    upload_sprite(ctx, f.pixels, f.mask, f.w, f.h, from, to, tex);
    rb_tex_filter(tex, RB_NEAREST, RB_NEAREST);
    // Repeats horizontally so that hud_draw_window can slide past the right edge and come round to
    // the left one; vertically the edge row is held.
    rb_tex_wrap(tex, RB_REPEAT, RB_CLAMP_TO_EDGE);
    out->texture = tex;
    // Size and offsets stay in sprite pixels, not in those of the tripled texture; all draw
    // functions reckon in this unit.
    out->w = f.w;
    out->h = f.h;
    out->xoff = f.x0;
    out->yoff = f.y0;
    if (!src_reserve()) {
        // Still a usable sprite; it is never re-palettised.
        shp_frame_free(&f);
        return 0;
    }
    hud_sprite_src *s = &g_src[g_src_n++];
    // The slot may hold stale bytes from realloc or from a removed record, and the used bits below
    // are only ever ORed in.
    memset(s, 0, sizeof *s);
    s->texture = tex;
    s->w = f.w;
    s->h = f.h;
    s->from = from;
    s->to = to;
    // From here the list owns the frame's two buffers. That is why this path, unlike the ones
    // above, does not call shp_frame_free.
    s->pixels = f.pixels;
    s->opacity = f.mask;
    size_t n = static_cast<size_t>(f.w) * static_cast<size_t>(f.h);
    for (size_t i = 0; i < n; i++) {
        if (f.mask[i]) {
            // The colour is recorded after the remap: with from 10 and to 20, a palette change to
            // colour 20 rebuilds this sprite and a change to 10 alone does not.
            uint8_t c = remapped(f.pixels[i], from, to);
            s->used[c >> 5] |= 1u << (c & 31);
            g_used[c] = 1;
        }
    }
    return 0;
}

int hud_sprite_load(hud_context *ctx, prj_archive *archive, const char *name, int frame, hud_sprite *out)
{
    return hud_sprite_load_remap(ctx, archive, name, frame, -1, -1, out);
}

// Drops the source record together with the texture and clears the sprite, so a second call on the
// same variable finds texture 0 and does nothing.
void hud_sprite_free(hud_sprite *sprite)
{
    if (!sprite) {
        return;
    }
    if (sprite->texture) {
        for (int i = 0; i < g_src_n; i++) {
            if (g_src[i].texture == sprite->texture) {
                free(g_src[i].pixels);
                free(g_src[i].opacity);
                // The last record fills the gap, which avoids shifting the rest. If i is itself
                // the last, it is copied onto itself and the lower count removes it.
                g_src[i] = g_src[--g_src_n];
                break;
            }
        }
        rb_tex_delete(sprite->texture);
    }
    *sprite = hud_sprite{};
}

void hud_sprite_smooth(hud_sprite *sprite, int on)
{
    if (!sprite || !sprite->texture) {
        return;
    }
    // The flag has to be stored as well as applied, because sprite_state sets the filter again on
    // each draw.
    sprite->smooth = on ? 1 : 0;
    int f = on ? RB_LINEAR : RB_NEAREST;
    rb_tex_filter(sprite->texture, f, f);
}

// ---------------------------------------------------------------------------
// Layout and font

int hud_layout(prj_archive *archive, hud_layout_rect *rects, int max)
{
    if (!archive || !rects || max <= 0) {
        return 0;
    }
    prj_record rec;
    if (prj_read_named(archive, "CPIT", "KZ7MECH", &rec) != PRJ_OK) {
        return 0;
    }
    int n = 0;
    if (rec.data && rec.size >= CPIT_MIN_SIZE) {
        // Only whole 8-byte entries are read: a record of 64 bytes has room for three, at 40, 48
        // and 56.
        for (uint64_t at = CPIT_FIRST; at + 8 <= rec.size && n < max; at += 8) {
            const uint8_t *g = rec.data + at;
            hud_layout_rect r = {le_i16(g), le_i16(g + 2), le_i16(g + 4), le_i16(g + 6)};
            // An entry with neither width nor height ends the list; one with just one of them zero
            // is kept.
            if (r.w == 0 && r.h == 0) {
                break;
            }
            rects[n++] = r;
        }
    }
    prj_record_free(&rec);
    return n;
}

// Decodes a FONT record into one image of 16 by 8 cells, indexed by character code, without
// touching the device. Returns 0, -1 for bad input or no memory, or -2 for glyphs that are too
// tall. On success the caller releases the sheet with hud_font_sheet_free.
int hud_font_build(const uint8_t *record, size_t len, hud_font_sheet *out)
{
    if (!out) {
        return -1;
    }
    *out = hud_font_sheet{};
    if (!record || len < FONT_MIN_SIZE) {
        return -1;
    }
    // The record's own glyph count is cut to HUD_GLYPHS, the size of the offsets array.
    int n = std::min<int>(le_u16(record + 4), HUD_GLYPHS);
    int h = le_u16(record + 8);
    uint8_t transparent = record[12];
    if (h > HUD_FONT_MAX_HEIGHT) {
        return -2;
    }
    size_t offsets[HUD_GLYPHS] = {};
    int wmax = 1;
    for (int i = 0; i < n; i++) {
        const uint8_t *e = record + 16 + 4 * i;
        // Only the low three bytes form the offset: bytes 16, 2, 0 give 16 + 2 * 256 = 528, the
        // first byte after the table.
        size_t off = e[0] | (e[1] << 8) | (static_cast<size_t>(e[2]) << 16);
        offsets[i] = off;
        // A glyph whose 4-byte head would pass the end of the record keeps width 0 and is drawn as
        // a gap.
        if (off + 4 <= len) {
            int w = le_u16(record + off);
            // Set to 0 rather than cut to the limit, because the stored width is also the row
            // length of the pixel data.
            out->widths[i] = w > FONT_MAX_WIDTH ? 0 : w;
            wmax = std::max(wmax, out->widths[i]);
        }
    }
    out->glyph_h = h;
    out->wmax = wmax;
    // The extra column and row stay transparent, so linear filtering at a glyph's edge does not
    // pick up the next glyph. With wmax 7 and height 8 the cells are 8 x 9 and the sheet is 128 x
    // 72.
    out->cell_w = wmax + 1;
    out->cell_h = h + 1;
    out->w = 16 * out->cell_w;
    out->h = 8 * out->cell_h;
    out->rgba = static_cast<uint32_t *>(calloc(static_cast<size_t>(out->w) * out->h, sizeof(uint32_t)));
    if (!out->rgba) {
        *out = hud_font_sheet{};
        return -1;
    }
    for (int i = 0; i < n; i++) {
        int w = out->widths[i];
        uint32_t *cell =
            out->rgba + static_cast<size_t>(i >> 4) * out->cell_h * out->w + (i & 15) * out->cell_w;
        for (int y = 0; y < h && w > 0; y++) {
            for (int x = 0; x < w; x++) {
                // Pixels follow the glyph's 4-byte head, one byte each, row by row. Those past the
                // end of the record stay transparent, so a truncated glyph is drawn in part.
                size_t at = offsets[i] + 4 + static_cast<size_t>(y) * w + x;
                if (at < len && record[at] != transparent) {
                    // Opaque white, so the tint passed to hud_text alone decides the colour.
                    cell[static_cast<size_t>(y) * out->w + x] = 0xFFFFFFFFu;
                }
            }
        }
    }
    return 0;
}

void hud_font_sheet_free(hud_font_sheet *sheet)
{
    if (sheet) {
        free(sheet->rgba);
        *sheet = hud_font_sheet{};
    }
}

// A texture of the image, linearly filtered and clamped; 0 without a device.
static int font_texture(const uint32_t *rgba, int w, int h)
{
    int t = rb_tex_new();
    if (t) {
        rb_tex_image(t, w, h, rgba, 0);
        rb_tex_filter(t, RB_LINEAR, RB_LINEAR);
        rb_tex_wrap(t, RB_CLAMP_TO_EDGE, RB_CLAMP_TO_EDGE);
    }
    return t;
}

int hud_font_load(hud_context *ctx, prj_archive *archive, const char *name)
{
    if (!ctx || !archive || !name) {
        return -1;
    }
    prj_record rec;
    if (prj_read_named(archive, "FONT", name, &rec) != PRJ_OK) {
        return -1;
    }
    hud_font_sheet sheet;
    int rc = hud_font_build(rec.data, static_cast<size_t>(rec.size), &sheet);
    // Stands before prj_record_free because the message reads the height from the record again;
    // the sheet is still cleared after a failed build.
    if (rc == -2) {
        fprintf(stderr, "hud: font %s: glyph height %d is above the limit of %d\n", name,
                le_u16(rec.data + 8), HUD_FONT_MAX_HEIGHT);
    }
    prj_record_free(&rec);
    if (rc != 0) {
        return -1;
    }
    // The previous font is given up only now that the new sheet is built, so a failed load leaves
    // the old one in use.
    rb_tex_delete(ctx->font_tex);
    rb_tex_delete(ctx->font_tex3);
    ctx->font_tex = font_texture(sheet.rgba, sheet.w, sheet.h);
    ctx->font_tex3 = 0;
    if (ctx->font_tex) {
        if (uint32_t *big = hud_scale3x(sheet.rgba, sheet.w, sheet.h)) {
            // Drawn when the text scale is not a whole number. If it cannot be made, font_tex3
            // stays 0 and text_scale falls back to the plain sheet.
            ctx->font_tex3 = font_texture(big, 3 * sheet.w, 3 * sheet.h);
            free(big);
        }
    }
    // Copied even when no texture could be made, so that text widths and heights can still be
    // worked out.
    ctx->font_h = sheet.glyph_h;
    ctx->font_wmax = sheet.wmax;
    memcpy(ctx->font_w, sheet.widths, sizeof ctx->font_w);
    ctx->cell_w = sheet.cell_w;
    ctx->cell_h = sheet.cell_h;
    hud_font_sheet_free(&sheet);
    return 0;
}

// ---------------------------------------------------------------------------
// Mapping of the virtual screen

void hud_begin(hud_context *ctx, int W, int H)
{
    rb_viewport(0, 0, W, H);
    rb_depth_test(0);
    rb_blend(1);
    rb_program(RB_PROGRAM_HUD);
    if (!ctx) {
        return;
    }
    // The flash outlives a frame: its level and colour are kept in the context and loaded into the
    // uniform block again here.
    memcpy(ctx->draw.u_flash, ctx->flash_rgb, sizeof ctx->flash_rgb);
    ctx->draw.u_flash[3] = ctx->flash_level;
    ctx->win_w = W;
    ctx->win_h = H;
    // The largest 4:3 area as wide as the window allows. At 1920 x 1080, fit = min(1920, 1440) =
    // 1440, so sx = sy = 2.25 and the margin is (1920 - 1440) / 2 = 240 on either side. There is
    // no vertical margin: a window taller than 4:3 has its spare rows at the bottom.
    float fit = std::min(static_cast<float>(W), 4.0f * static_cast<float>(H) / 3.0f);
    ctx->sx = ctx->sy = fit / 640.0f;
    ctx->ox = ctx->oc = (static_cast<float>(W) - 640.0f * ctx->sx) / 2.0f;
    // The size of sprites and text follows the window height, apart from the scale of positions: 1
    // up to 768 rows, 1080 / 768 = 1.40625 at 1080. It never falls below 1.
    ctx->s = H <= 768 ? 1.0f : static_cast<float>(H) / 768.0f;
}

void hud_begin_stretched(hud_context *ctx, int W, int H)
{
    hud_begin(ctx, W, H);
    if (!ctx) {
        return;
    }
    // Overrides the mapping just made by hud_begin, so the 640 x 480 screen fills the window on
    // both axes. With oc at 0, hud_side has no effect in this mode.
    ctx->ox = ctx->oc = 0;
    ctx->sx = static_cast<float>(W) / 640.0f;
    ctx->sy = static_cast<float>(H) / 480.0f;
    ctx->s = 1;
}

// Undoes the blending and depth settings only. A clip rectangle stays in force until hud_clip_off.
void hud_end(hud_context *)
{
    rb_blend(0);
    rb_depth_test(1);
}

float hud_side(hud_context *ctx, int side)
{
    if (!ctx) {
        return 0;
    }
    if (ctx->oc > 0) {
        // Moves the virtual screen to the left edge, the right edge or the middle. With oc = 240
        // and sx = 2.25, a positive side gives ox = 480, and x = 640 lands on 480 + 1440 = 1920,
        // the right edge. The choice holds until the next call or hud_begin.
        ctx->ox = side < 0 ? 0 : side > 0 ? 2 * ctx->oc : ctx->oc;
    } else {
        ctx->ox = ctx->oc;
    }
    return ctx->ox;
}

float hud_left_x(const hud_context *ctx)
{
    // The virtual x of the window's left edge under the current side: -240 / 2.25 = -106.67 when
    // centred at 1920 x 1080, and 0 after a left-aligned hud_side.
    return (ctx && ctx->sx > 0) ? -ctx->ox / ctx->sx : 0;
}

float hud_screen_x(const hud_context *ctx, float x)
{
    return ctx ? floorf(ctx->ox + x * ctx->sx + 0.5f) : 0;
}

float hud_screen_y(const hud_context *ctx, float y)
{
    return ctx ? floorf(y * ctx->sy + 0.5f) : 0;
}

// Converts a length of n sprite pixels into virtual units, to place things next to a sprite: at
// 1920 x 1080, 10 pixels are 10 * 1.40625 / 2.25 = 6.25 units.
float hud_px_x(const hud_context *ctx, float n)
{
    return ctx ? n * ctx->s / ctx->sx : 0;
}

float hud_px_y(const hud_context *ctx, float n)
{
    return ctx ? n * ctx->s / ctx->sy : 0;
}

// ---------------------------------------------------------------------------
// The draw routine

struct hud_vertex {
    float x, y, u, v; // normalised device coordinates; texture coordinates
};

// A window pixel origin rounded to a whole pixel (values beyond float's whole
// numbers are already whole).
static float snap(float v)
{
    return fabsf(v) < 8388608.0f ? floorf(v + 0.5f) : v;
}

static hud_vertex vtx(const hud_context *ctx, float px, float py, float u, float v)
{
    // Window pixels count down from the top while device coordinates count up from the bottom,
    // hence the flipped y: pixel row 0 gives 1 and row win_h gives -1.
    return {px / static_cast<float>(ctx->win_w) * 2 - 1, 1 - py / static_cast<float>(ctx->win_h) * 2, u, v};
}

// Two triangles (left-top, right-top, right-bottom), (left-top, right-bottom,
// left-bottom) from window-pixel corners and texture corners.
static void quad_px(const hud_context *ctx, float l, float t, float r, float b, float u0, float v0, float u1,
                    float v1, hud_vertex out[6])
{
    hud_vertex lt = vtx(ctx, l, t, u0, v0), rt = vtx(ctx, r, t, u1, v0);
    hud_vertex rb = vtx(ctx, r, b, u1, v1), lb = vtx(ctx, l, b, u0, v1);
    out[0] = lt;
    out[1] = rt;
    out[2] = rb;
    out[3] = lt;
    out[4] = rb;
    out[5] = lb;
}

// Streams the vertices and draws them as triangles with the HUD program and
// the context's uniform block.
static void hud_put(hud_context *ctx, const hud_vertex *v, int n)
{
    if (n <= 0) {
        return;
    }
    hud_test_log &log = g_hud_test;
    if (log.draws < 8) {
        log.counts[log.draws] = n;
    }
    log.draws++;
    log.vertices += n;
    log.last_count = n;
    // Keeps at most 18 vertices, enough for the three quads of hud_draw_stretch_row; longer
    // batches from hud_lines are cut.
    memcpy(log.last, v, static_cast<size_t>(std::min(n, 18)) * sizeof *v);
    log.last_block = ctx->draw;

    uint64_t off = 0;
    void *p = rb_stream(static_cast<size_t>(n) * sizeof *v, &off);
    // Without stream memory the draw is dropped, after it has been logged.
    if (!p) {
        return;
    }
    memcpy(p, v, static_cast<size_t>(n) * sizeof *v);
    rb_program(RB_PROGRAM_HUD);
    rb_vertex(0, -1, off);
    rb_uniforms(0, &ctx->draw, sizeof ctx->draw);
    rb_draw(0, n);
}

static void set_tint(hud_context *ctx, const float *colour)
{
    memcpy(ctx->draw.u_tint, colour ? colour : WHITE, sizeof ctx->draw.u_tint);
}

static void untextured(hud_context *ctx, const float *colour)
{
    set_tint(ctx, colour);
    ctx->draw.u_textured = 0;
    ctx->draw.u_smooth = 0;
}

// ---------------------------------------------------------------------------
// Sprite draws

// Texture, filtering and uniforms of a sprite draw at magnification mag
// (window pixels per sprite pixel).
static void sprite_state(hud_context *ctx, const hud_sprite *sp, float mag, const float *colour)
{
    int f = (sp->smooth || mag > 1.01f) ? RB_LINEAR : RB_NEAREST;
    rb_tex_filter(sp->texture, f, f);
    rb_texture(0, sp->texture);
    set_tint(ctx, colour);
    ctx->draw.u_textured = 1;
    ctx->draw.u_smooth = sp->smooth;
}

static int drawable(const hud_context *ctx, const hud_sprite *sp)
{
    return ctx && sp && sp->texture;
}

// The whole sprite with its sizes and offsets times k.
static void draw_times(hud_context *ctx, const hud_sprite *sp, float x, float y, float k, const float *colour)
{
    float s = ctx->s * k;
    // The anchor is rounded before the offset is added, so sprites drawn at the same x and y keep
    // their exact distance from each other at any scale.
    float left = snap(ctx->ox + x * ctx->sx) + static_cast<float>(sp->xoff) * s;
    float top = snap(y * ctx->sy) + static_cast<float>(sp->yoff) * s;
    hud_vertex v[6];
    quad_px(ctx, left, top, left + static_cast<float>(sp->w) * s, top + static_cast<float>(sp->h) * s, 0, 0,
            1, 1, v);
    sprite_state(ctx, sp, s, colour);
    hud_put(ctx, v, 6);
}

void hud_draw(hud_context *ctx, const hud_sprite *sprite, float x, float y, const float *colour)
{
    if (drawable(ctx, sprite)) {
        draw_times(ctx, sprite, x, y, 1, colour);
    }
}

void hud_draw_scaled(hud_context *ctx, const hud_sprite *sprite, float x, float y, int n)
{
    if (drawable(ctx, sprite) && n > 0) {
        draw_times(ctx, sprite, x, y, static_cast<float>(n), nullptr);
    }
}

void hud_draw_f(hud_context *ctx, const hud_sprite *sprite, float x, float y, float f)
{
    if (!drawable(ctx, sprite)) {
        return;
    }
    if (f < 0) {
        // A negative f asks for a size of win_h / 768 whatever ctx->s is, which draw_times
        // multiplies back in. At a height of 600, where s is held at 1, f becomes 0.78125 and the
        // sprite does shrink.
        f = static_cast<float>(ctx->win_h) / 768.0f / ctx->s;
    }
    if (f > 0) {
        draw_times(ctx, sprite, x, y, f, nullptr);
    }
}

void hud_draw_region(hud_context *ctx, const hud_sprite *sprite, float x, float y, int rx, int ry, int rw,
                     int rh)
{
    if (!drawable(ctx, sprite) || rw <= 0 || rh <= 0 || sprite->w <= 0 || sprite->h <= 0) {
        return;
    }
    float s = ctx->s, w = static_cast<float>(sprite->w), h = static_cast<float>(sprite->h);
    // The part lands where it would lie in the whole sprite, so several regions drawn with the
    // same x and y fit together.
    float left = snap(ctx->ox + x * ctx->sx) + static_cast<float>(sprite->xoff + rx) * s;
    float top = snap(y * ctx->sy) + static_cast<float>(sprite->yoff + ry) * s;
    hud_vertex v[6];
    quad_px(ctx, left, top, left + static_cast<float>(rw) * s, top + static_cast<float>(rh) * s,
            static_cast<float>(rx) / w, static_cast<float>(ry) / h, (static_cast<float>(rx) + rw) / w,
            (static_cast<float>(ry) + rh) / h, v);
    sprite_state(ctx, sprite, s, nullptr);
    hud_put(ctx, v, 6);
}

// Shows width columns from column u on, centred on cx, at the sprite's full height; the sprite's
// own offsets are not applied. Columns past the end wrap: with w = 360, u = 350 and width = 20,
// the last ten come from columns 0 to 9.
void hud_draw_window(hud_context *ctx, const hud_sprite *sprite, int u, int width, float cx, float y,
                     const float *colour)
{
    if (!drawable(ctx, sprite) || sprite->w <= 0 || width <= 0) {
        return;
    }
    float s = ctx->s, w = static_cast<float>(sprite->w);
    float left = snap(cx * ctx->sx + ctx->ox) - static_cast<float>(width / 2) * s;
    float top = snap(y * ctx->sy);
    hud_vertex v[6];
    quad_px(ctx, left, top, left + static_cast<float>(width) * s, top + static_cast<float>(sprite->h) * s,
            static_cast<float>(u) / w, 0, (static_cast<float>(u) + width) / w, 1, v);
    sprite_state(ctx, sprite, s, colour);
    hud_put(ctx, v, 6);
}

void hud_draw_window_v(hud_context *ctx, const hud_sprite *sprite, int v, int height, float x, float y)
{
    if (!drawable(ctx, sprite) || sprite->h <= 0) {
        return;
    }
    // Worked in 64 bits so that negating v and adding the height cannot overflow.
    int64_t top_row = v, rows = height, cut = 0;
    if (top_row < 0) {
        // Rows above the sprite are cut off and the rest moves down by as much: v = -5 with height
        // 20 draws rows 0 to 14, five sprite pixels lower. Vertically the texture does not repeat,
        // so rows outside it must not be sampled.
        cut = -top_row;
        rows -= cut;
        top_row = 0;
    }
    if (top_row + rows > sprite->h) {
        rows = sprite->h - top_row;
    }
    if (rows <= 0) {
        return;
    }
    float s = ctx->s, h = static_cast<float>(sprite->h);
    float left = snap(x * ctx->sx + ctx->ox);
    float top = snap(y * ctx->sy) + static_cast<float>(cut) * s;
    hud_vertex q[6];
    quad_px(ctx, left, top, left + static_cast<float>(sprite->w) * s, top + static_cast<float>(rows) * s, 0,
            static_cast<float>(top_row) / h, 1, static_cast<float>(top_row + rows) / h, q);
    sprite_state(ctx, sprite, s, nullptr);
    hud_put(ctx, q, 6);
}

void hud_draw_stretch_row(hud_context *ctx, const hud_sprite *sprite, float height, int bottom)
{
    if (!drawable(ctx, sprite) || sprite->w <= 0 || sprite->h <= 0) {
        return;
    }
    float W = static_cast<float>(ctx->win_w), H = static_cast<float>(ctx->win_h);
    float w = static_cast<float>(sprite->w), h = static_cast<float>(sprite->h);
    // Also true for a height that is not a number. The default is the height the sprite would have
    // if its width filled a 4:3 screen: for 320 x 60 at H = 1080 this is 1080 * 60 / 240 = 270.
    if (!(height > 0)) {
        height = H * h / (0.75f * w);
    }
    float top = bottom ? H - height : 0, bot = top + height;
    float cap = 0.6f * height; // window pixels
    // Chosen so that the caps keep their proportions and only the middle stretches. For 320 x 60
    // at height 270, cu = 0.1125 is 36 columns drawn 162 pixels wide, a factor of 4.5, the same as
    // 270 / 60.
    float cu = 0.6f * h / w;   // the cap's share of the sprite's width
    hud_vertex v[18];
    int n = 6;
    // Two caps would overlap in a window this narrow, so the whole sprite is stretched in one
    // piece.
    if (2 * cap > W) {
        quad_px(ctx, 0, top, W, bot, 0, 0, 1, 1, v);
    } else {
        quad_px(ctx, 0, top, cap, bot, 0, 0, cu, 1, v);
        quad_px(ctx, cap, top, W - cap, bot, cu, 0, 1 - cu, 1, v + 6);
        quad_px(ctx, W - cap, top, W, bot, 1 - cu, 0, 1, 1, v + 12);
        n = 18;
    }
    // The magnification is nominal: ctx->s is at least 1, so twice that always selects linear
    // filtering.
    sprite_state(ctx, sprite, 2 * ctx->s, nullptr);
    hud_put(ctx, v, n);
}

void hud_draw_stretch_top(hud_context *ctx, const hud_sprite *sprite, float height)
{
    hud_draw_stretch_row(ctx, sprite, height, 0);
}

// ---------------------------------------------------------------------------
// Shapes

void hud_rect(hud_context *ctx, float x, float y, float w, float h, const float *colour)
{
    if (!ctx) {
        return;
    }
    hud_vertex v[6];
    quad_px(ctx, ctx->ox + x * ctx->sx, y * ctx->sy, ctx->ox + (x + w) * ctx->sx, (y + h) * ctx->sy, 0, 0, 0,
            0, v);
    untextured(ctx, colour);
    hud_put(ctx, v, 6);
}

void hud_poly(hud_context *ctx, const float *points, int n, const float *colour)
{
    if (!ctx || !points || n < 3) {
        return;
    }
    untextured(ctx, colour);
    auto at = [&](int i) {
        return vtx(ctx, ctx->ox + points[2 * i] * ctx->sx, points[2 * i + 1] * ctx->sy, 0, 0);
    };
    hud_vertex first = at(0);
    // A fan around the first point, so the polygon should be convex. Five points make three
    // triangles, each its own draw.
    for (int i = 2; i < n; i++) {
        hud_vertex v[3] = {first, at(i - 1), at(i)};
        hud_put(ctx, v, 3);
    }
}

// The quad of a line `width` window pixels wide; 0 for a segment shorter than
// 0.001 pixel.
static int line_quad(const hud_context *ctx, float x0, float y0, float x1, float y1, float width,
                     hud_vertex out[6])
{
    float ax = ctx->ox + x0 * ctx->sx, ay = y0 * ctx->sy;
    float bx = ctx->ox + x1 * ctx->sx, by = y1 * ctx->sy;
    float dx = bx - ax, dy = by - ay;
    float len = sqrtf(dx * dx + dy * dy);
    // Written as a negation so that a length that is not a number is refused too; it also keeps
    // the divisions below away from zero.
    if (!(len >= 0.001f)) {
        return 0;
    }
    // The normal, half the width long. The width is in window pixels and does not grow with the
    // virtual scale: a horizontal line of width 2 reaches one pixel to either side.
    float nx = -dy / len * (width * 0.5f), ny = dx / len * (width * 0.5f);
    hud_vertex a0 = vtx(ctx, ax + nx, ay + ny, 0, 0), b0 = vtx(ctx, bx + nx, by + ny, 0, 0);
    hud_vertex b1 = vtx(ctx, bx - nx, by - ny, 0, 0), a1 = vtx(ctx, ax - nx, ay - ny, 0, 0);
    out[0] = a0;
    out[1] = b0;
    out[2] = b1;
    out[3] = a0;
    out[4] = b1;
    out[5] = a1;
    return 1;
}

void hud_line(hud_context *ctx, float x0, float y0, float x1, float y1, float width, const float *colour)
{
    if (!ctx) {
        return;
    }
    hud_vertex v[6];
    if (line_quad(ctx, x0, y0, x1, y1, width, v)) {
        untextured(ctx, colour);
        hud_put(ctx, v, 6);
    }
}

void hud_lines(hud_context *ctx, const float *segments, int n, float width, const float *colour)
{
    if (!ctx || !segments || n <= 0) {
        return;
    }
    // Segments, four floats each, are gathered into draws of at most HUD_LINE_QUADS quads, and a
    // small n needs only a small buffer.
    int batch = std::min(n, static_cast<int>(HUD_LINE_QUADS));
    hud_vertex *v = static_cast<hud_vertex *>(malloc(static_cast<size_t>(batch) * 6 * sizeof(hud_vertex)));
    if (!v) {
        return;
    }
    untextured(ctx, colour);
    int q = 0;
    for (int i = 0; i < n; i++) {
        const float *s = segments + 4 * static_cast<size_t>(i);
        if (line_quad(ctx, s[0], s[1], s[2], s[3], width, v + 6 * q)) {
            // Segments too short to draw take up no slot, as q moves on only after a quad has been
            // written.
            if (++q == HUD_LINE_QUADS) {
                hud_put(ctx, v, 6 * q);
                q = 0;
            }
        }
    }
    // Sends the remainder; with q at 0 hud_put returns at once.
    hud_put(ctx, v, 6 * q);
    free(v);
}

void hud_circle(hud_context *ctx, float cx, float cy, float r, float width, const float *colour)
{
    float px = cx + r, py = cy;
    for (int i = 1; i <= 64; i++) {
        float s = 0.09801714f, c = 0.9951847f; // 2 pi / 64
        // The constants are the sine and cosine of the first step; later points are computed from
        // their own angle instead of by repeated rotation, so errors do not add up. Each of the 64
        // sides is a separate hud_line.
        if (i > 1) {
            sim_sincosf(static_cast<float>(i) / 64.0f * 6.2831855f, &s, &c);
        }
        float nx = cx + r * c, ny = cy + r * s;
        hud_line(ctx, px, py, nx, ny, width, colour);
        px = nx;
        py = ny;
    }
}

// ---------------------------------------------------------------------------
// Clip, flash and tint

// A window-pixel value as an int: saturated, NaN gives 0.
static int to_int(double v)
{
    if (!(v == v)) {
        return 0;
    }
    return v >= INT_MAX ? INT_MAX : v <= INT_MIN ? INT_MIN : static_cast<int>(v);
}

void hud_clip(hud_context *ctx, float x, float y, float w, float h)
{
    if (!ctx) {
        return;
    }
    // Each edge is rounded by itself, as in hud_screen_x, so neighbouring clip rectangles share an
    // edge without a gap. The values are kept as doubles so that the differences below cannot
    // overflow an int.
    double left = to_int(floorf(x * ctx->sx + ctx->ox + 0.5f));
    double right = to_int(floorf((x + w) * ctx->sx + ctx->ox + 0.5f));
    double top = to_int(floorf(y * ctx->sy + 0.5f));
    double bottom = to_int(floorf((y + h) * ctx->sy + 0.5f));
    double H = ctx->win_h;
    int width = to_int(std::max(right - left, 1.0));
    if (top < bottom) {
        // The scissor counts rows from the bottom of the window, hence H - bottom. With H = 1080,
        // top 100 and bottom 300, it starts at row 780 and is 200 high.
        rb_scissor(1, to_int(left), to_int(H - bottom), width, to_int(bottom - top));
    } else {
        // An empty or inverted height still leaves a single row, just as the width is held to at
        // least one pixel.
        rb_scissor(1, to_int(left), to_int(H - top - 1), width, 1);
    }
}

void hud_clip_off(hud_context *)
{
    rb_scissor(0, 0, 0, 0, 0);
}

float hud_set_flash(hud_context *ctx, float r, float g, float b, float level)
{
    if (!ctx) {
        return 0;
    }
    ctx->flash_rgb[0] = r;
    ctx->flash_rgb[1] = g;
    ctx->flash_rgb[2] = b;
    // A level that is not a number is off, like a negative one.
    ctx->flash_level = !(level >= 0) ? 0 : std::min(level, 1.0f);
    // Written to the uniform block as well as to the stored copy, so draws later in the same frame
    // already use the new flash.
    memcpy(ctx->draw.u_flash, ctx->flash_rgb, sizeof ctx->flash_rgb);
    ctx->draw.u_flash[3] = ctx->flash_level;
    return ctx->flash_level;
}

float hud_flash_level(const hud_context *ctx)
{
    return ctx ? ctx->flash_level : 0;
}

void hud_tint(hud_context *ctx, int W, int H, const float *mul, const float *add)
{
    if (!ctx) {
        return;
    }
    // The flash is taken out of the block for these passes and put back at the end; otherwise it
    // would be mixed into the multiply and add colours.
    memset(ctx->draw.u_flash, 0, sizeof ctx->draw.u_flash);
    // The whole window, whatever the secondary views left set.
    rb_viewport(0, 0, W, H);
    rb_scissor(0, 0, 0, 0, 0);
    rb_depth_test(0);
    // Already in device coordinates, so the quad covers the viewport whatever mapping hud_begin
    // has set.
    const hud_vertex v[6] = {{-1, 1, 0, 0}, {1, 1, 0, 0},  {1, -1, 0, 0},
                             {-1, 1, 0, 0}, {1, -1, 0, 0}, {-1, -1, 0, 0}};
    const float *pass[2] = {mul, add};
    for (int i = 0; i < 2; i++) {
        if (!pass[i]) {
            continue; // null: that pass leaves the window as it is
        }
        const float c[4] = {pass[i][0], pass[i][1], pass[i][2], 1};
        untextured(ctx, c);
        // Mode 2 goes with mul and mode 3 with add. The order counts: what add brings in is not
        // scaled by mul. Mode 1, the one hud_begin sets, is restored afterwards.
        rb_blend(2 + i);
        hud_put(ctx, v, 6);
    }
    rb_blend(1);
    memcpy(ctx->draw.u_flash, ctx->flash_rgb, sizeof ctx->flash_rgb);
    ctx->draw.u_flash[3] = ctx->flash_level;
}

// ---------------------------------------------------------------------------
// Text

// The text scale: the sprite scale snapped to a whole number when within 15%
// of one; *plain is set when the plain sheet is drawn (sharpened) rather than
// its Scale3x copy.
static float text_scale(const hud_context *ctx, int *plain)
{
    float s = ctx->s;
    float q = std::max(1.0f, floorf(s + 0.5f));
    // At s = 1.875, q is 2 and the gap of 0.125 is within 0.28, so text is drawn at exactly 2 from
    // the plain sheet. At s = 1.40625, q is 1 and the gap of 0.406 exceeds 0.21, so the scale
    // stays and the Scale3x copy is used.
    float c = fabsf(s - q) <= 0.15f * s ? q : s;
    *plain = fabsf(c - floorf(c + 0.5f)) <= 0.01f || !ctx->font_tex3;
    return c;
}

static int have_font(const hud_context *ctx)
{
    // cell_w is 0 until hud_font_load succeeds and at least 2 from then on.
    return ctx && ctx->cell_w > 0;
}

// The advance of glyph b at text scale c, in window pixels.
static float advance(const hud_context *ctx, unsigned char b, float c)
{
    int w = ctx->font_w[b & 127];
    // A glyph without width, such as an empty one, moves the pen by half the widest glyph. Codes
    // from 128 up are folded onto the lower half, as in hud_text.
    return w > 0 ? static_cast<float>(w) * c : static_cast<float>(ctx->font_wmax) * 0.5f * c;
}

float hud_text(hud_context *ctx, float x, float y, const char *text, const float *colour)
{
    if (!have_font(ctx) || !text) {
        return 0;
    }
    int plain = 0;
    float c = text_scale(ctx, &plain);
    rb_texture(0, plain ? ctx->font_tex : ctx->font_tex3);
    set_tint(ctx, colour);
    ctx->draw.u_textured = 1;
    ctx->draw.u_smooth = 0;
    ctx->draw.u_sharp = plain ? c : 0;
    // Texture coordinates are taken as fractions of the plain sheet's size, which makes them right
    // for the tripled copy as well.
    float sheet_w = static_cast<float>(16 * ctx->cell_w), sheet_h = static_cast<float>(8 * ctx->cell_h);
    float start = snap(x * ctx->sx + ctx->ox), pen = start, top = snap(y * ctx->sy);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        int g = *p & 127, w = ctx->font_w[g];
        if (w > 0) {
            // Only the drawn position is rounded, the pen keeps its fraction. With an advance of
            // 9.84 the glyphs start at 0, 10, 20 and 30, and the rounding does not build up along
            // the line.
            float l = snap(pen);
            float tx = static_cast<float>((g & 15) * ctx->cell_w),
                  ty = static_cast<float>((g >> 4) * ctx->cell_h);
            hud_vertex v[6];
            quad_px(ctx, l, top, l + static_cast<float>(w) * c, top + static_cast<float>(ctx->font_h) * c,
                    tx / sheet_w, ty / sheet_h, (tx + w) / sheet_w, (ty + ctx->font_h) / sheet_h, v);
            hud_put(ctx, v, 6);
        }
        pen += advance(ctx, *p, c);
    }
    // sprite_state does not set this field, so a value left behind would carry over into the next
    // sprite draw.
    ctx->draw.u_sharp = 0;
    // The advance in virtual units, so a caller can add it to x to continue the line.
    return (pen - start) / ctx->sx;
}

// Uses the same scale and advances as hud_text, so a string can be centred or right-aligned before
// it is drawn.
float hud_text_width(const hud_context *ctx, const char *text)
{
    if (!have_font(ctx) || !text) {
        return 0;
    }
    int plain = 0;
    float c = text_scale(ctx, &plain), pen = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        pen += advance(ctx, *p, c);
    }
    return pen / ctx->sx;
}

float hud_text_height(const hud_context *ctx)
{
    if (!have_font(ctx)) {
        return 0;
    }
    int plain = 0;
    return static_cast<float>(ctx->font_h) * text_scale(ctx, &plain) / ctx->sx;
}
