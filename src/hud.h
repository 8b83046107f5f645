// hud -- the 2D cockpit layer: palette, sprites, font and layout windows, drawn in a 640x480 virtual screen.
//
// One hud_context per process (hud_create at mission load) holds the HUD
// program's uniform block, the 256-colour cockpit palette, the mapping of the
// virtual screen onto the window and the font. Sprites come from SHP records:
// each is magnified with Scale3x, its transparent edges take the colours of
// their opaque neighbours (so linear filtering shows no dark fringe), and it
// is uploaded as a texture. Each loaded sprite keeps its palette-indexed
// planes in a process-wide source list, so that hud_repalette can upload
// again exactly the sprites whose colours changed.
//
// Ownership: the caller owns its hud_sprite records and frees each with
// hud_sprite_free (which also drops its source record); hud_destroy frees the
// context, the font and every source record. A frame's drawing runs between
// hud_begin (or hud_begin_stretched) and hud_end, through the GPU backend
// (rb_gpu.h); without a GPU device the loaders make no textures and the draws
// record nothing. Main thread only.
#pragma once

#include "rb_shaders.h"

#include <cstddef>
#include <cstdint>

struct prj_archive;

enum {
    // The largest side of an image the HUD magnifies: a sprite frame whose
    // Scale3x image, or a font whose Scale3x glyph sheet, would be larger on
    // a side is refused (a 16-bit glyph height would otherwise ask for more
    // than a gigabyte).
    HUD_MAX_SIDE = 8192,
    // The tallest glyph a font may have: 3 x 8 cells of (height + 1) rows fit HUD_MAX_SIDE.
    HUD_FONT_MAX_HEIGHT = HUD_MAX_SIDE / 24 - 1,
    HUD_GLYPHS = 128,
    HUD_LINE_QUADS = 10922, // quads per draw of hud_lines (65,532 vertices)
};

struct hud_context {
    rb_hud_draw draw;     // HudDraw, uploaded with every draw; must stay first
    float flash_rgb[3];   // the stored flash colour
    float flash_level;    // 0..1
    uint8_t palette[768]; // 8-bit R, G, B
    int palette_loaded;
    int win_w, win_h;       // window pixels
    float ox;               // current horizontal offset (pixels)
    float sx, sy;           // pixels per virtual unit
    float oc;               // centred horizontal offset (pixels)
    float s;                // sprite scale: window pixels per sprite pixel
    int font_tex;           // plain glyph sheet (texture handle, 0 none)
    int font_tex3;          // its Scale3x copy (0 none)
    int font_h;             // glyph height (rows)
    int font_wmax;          // largest glyph width, at least 1 once a font is loaded
    int font_w[HUD_GLYPHS]; // glyph widths, 0 for an empty glyph
    int cell_w, cell_h;     // sheet cell size; cell_w is 0 while no font is loaded
};

// A sprite as the host keeps it. texture 0 means empty: nothing is drawn.
struct hud_sprite {
    int texture;
    int w, h;       // source pixels
    int xoff, yoff; // the SHP frame's origin, added when drawing
    int smooth;     // linear filtering
};
static_assert(sizeof(hud_sprite) == 24, "hud_sprite is 24 bytes");

// The palette-indexed source of a loaded sprite, kept for re-palettising.
struct hud_sprite_src {
    int texture;
    int w, h;
    int from, to;     // remap source and target colour; from -1: no remap
    uint8_t *pixels;  // w x h colour indices, owned
    uint8_t *opacity; // w x h bytes, non-zero where opaque, owned
    uint32_t used[8]; // bit c set: the sprite shows colour c (after the remap)
};
static_assert(sizeof(hud_sprite_src) == 72, "hud_sprite_src is 72 bytes");

// One cockpit window of the CPIT record, in the DOS cockpit's 320x200 layout.
struct hud_layout_rect {
    int x, y, w, h;
};

// Context and palette

// A zeroed context with the "COCKPIT" palette of type "PAL" from the archive
// (flag set), else a black palette (flag clear; also for a null archive).
// Null only when memory runs out. Free with hud_destroy.
hud_context *hud_create(prj_archive *archive);
// Deletes the font textures, frees the context and every sprite source record
// and clears the table of used colours. Null is fine.
void hud_destroy(hud_context *ctx);
// Sets the palette from 768 bytes of 6-bit components (widened) and the flag.
void hud_set_palette(hud_context *ctx, const uint8_t *palette);
// Palette entry index & 255 as R, G, B, A floats (0..1, alpha 1); black without a context.
void hud_pal_color(const hud_context *ctx, int index, float out[4]);
// Takes a 6-bit palette (widened); when it differs from the current one,
// stores it, sets the flag, uploads again every sprite that shows a changed
// colour, and returns 1. 0 when nothing changed (nothing is uploaded).
int hud_repalette(hud_context *ctx, const uint8_t *palette);

// Sprites

// Loads frame `frame` of the SHP record `name`, colour `from` shown as `to`
// when from >= 0, as a nearest-filtered texture that repeats across and clamps
// down. 0 with the sprite filled; -1 with an empty sprite when the record is
// missing, the frame does not decode, its Scale3x image would exceed
// HUD_MAX_SIDE (one "hud: ..." line on standard error) or no texture can be
// made (no GPU device). The caller frees the sprite with hud_sprite_free.
int hud_sprite_load_remap(hud_context *ctx, prj_archive *archive, const char *name, int frame, int from,
                          int to, hud_sprite *out);
int hud_sprite_load(hud_context *ctx, prj_archive *archive, const char *name, int frame, hud_sprite *out);
// Drops the sprite's source record, deletes its texture and zeroes it.
void hud_sprite_free(hud_sprite *sprite);
// Sets the smooth flag: linear filtering when on, nearest when off. Nothing for an empty sprite.
void hud_sprite_smooth(hud_sprite *sprite, int on);

// Layout and font

// The rectangles of the CPIT record "KZ7MECH", at most max; 0 when the record
// is missing or shorter than 48 bytes.
int hud_layout(prj_archive *archive, hud_layout_rect *rects, int max);
// Loads the FONT record `name` as the HUD font, replacing the previous one. 0,
// or -1 (the old font kept) when the record is missing or shorter than 528
// bytes, its glyph height exceeds HUD_FONT_MAX_HEIGHT (one "hud: ..." line on
// standard error) or memory runs out.
int hud_font_load(hud_context *ctx, prj_archive *archive, const char *name);

// Mapping of the 640x480 virtual screen

// Starts the frame's HUD drawing on a W x H window: viewport, no depth test,
// alpha blending, the HUD program, the stored flash. The virtual screen is the
// largest 4:3 area, centred across, from the window's top row.
void hud_begin(hud_context *ctx, int W, int H);
// As hud_begin, with the virtual screen stretched over the whole window.
void hud_begin_stretched(hud_context *ctx, int W, int H);
// Blending off, depth test on.
void hud_end(hud_context *ctx);
// The horizontal anchor: side < 0 the window's left edge, 0 the centred area,
// > 0 the right edge (only when the window is wider than 4:3). Returns the new offset.
float hud_side(hud_context *ctx, int side);
// The virtual x of the window's left edge.
float hud_left_x(const hud_context *ctx);
// Virtual coordinates to window pixels, rounded.
float hud_screen_x(const hud_context *ctx, float x);
float hud_screen_y(const hud_context *ctx, float y);
// n sprite pixels in virtual units.
float hud_px_x(const hud_context *ctx, float n);
float hud_px_y(const hud_context *ctx, float n);

// Sprites (nothing for an empty sprite; colours are R, G, B, A floats, null for white)

void hud_draw(hud_context *ctx, const hud_sprite *sprite, float x, float y, const float *colour);
// Every size and offset times n; nothing for n <= 0.
void hud_draw_scaled(hud_context *ctx, const hud_sprite *sprite, float x, float y, int n);
// Every size and offset times f; f < 0 means H / 768 / s; nothing for f <= 0 after that.
void hud_draw_f(hud_context *ctx, const hud_sprite *sprite, float x, float y, float f);
// The sprite's sub-rectangle (rx, ry, rw, rh) in sprite pixels, at its place inside the sprite.
void hud_draw_region(hud_context *ctx, const hud_sprite *sprite, float x, float y, int rx, int ry, int rw,
                     int rh);
// `width` columns of a strip from column u (wrapping), centred on virtual x cx, top at y.
void hud_draw_window(hud_context *ctx, const hud_sprite *sprite, int u, int width, float cx, float y,
                     const float *colour);
// Rows v .. v + height of a tall strip, cut to the sprite; a negative v cuts
// the window's top, moving the drawn part down. The sprite's offsets are not applied.
void hud_draw_window_v(hud_context *ctx, const hud_sprite *sprite, int v, int height, float x, float y);
// A full-width strip `height` window pixels high (<= 0: H x h / (0.75 w)) at
// the window's top (bottom 0) or bottom, its end caps unstretched.
void hud_draw_stretch_row(hud_context *ctx, const hud_sprite *sprite, float height, int bottom);
void hud_draw_stretch_top(hud_context *ctx, const hud_sprite *sprite, float height);

// Shapes (untextured, in virtual units; widths in window pixels)

void hud_rect(hud_context *ctx, float x, float y, float w, float h, const float *colour);
// A convex polygon of n points (x, y pairs), as a fan from the first.
void hud_poly(hud_context *ctx, const float *points, int n, const float *colour);
void hud_line(hud_context *ctx, float x0, float y0, float x1, float y1, float width, const float *colour);
// n segments of four floats (x0, y0, x1, y1) in batches of HUD_LINE_QUADS.
void hud_lines(hud_context *ctx, const float *segments, int n, float width, const float *colour);
// 64 segments around (cx, cy) at radius r.
void hud_circle(hud_context *ctx, float cx, float cy, float r, float width, const float *colour);

// Clip, flash and tint

// Scissor to a virtual rectangle (at least one pixel each way).
void hud_clip(hud_context *ctx, float x, float y, float w, float h);
void hud_clip_off(hud_context *ctx);
// Every colour drawn afterwards is mixed toward (r, g, b) by the level; a
// negative level is off (0), above 1 is 1. Returns the level in force.
float hud_set_flash(hud_context *ctx, float r, float g, float b, float level);
float hud_flash_level(const hud_context *ctx);
// The whole W x H window multiplied by mul (R, G, B) and then added add
// (R, G, B); afterwards alpha blending and the stored flash.
void hud_tint(hud_context *ctx, int W, int H, const float *mul, const float *add);

// Text in the HUD font (bytes; glyph b & 127)

// Draws the text with its top-left at (x, y); the advance in virtual units (0 without a font).
float hud_text(hud_context *ctx, float x, float y, const char *text, const float *colour);
float hud_text_width(const hud_context *ctx, const char *text);
float hud_text_height(const hud_context *ctx);

// Building blocks, exposed for tests and tools. Images are arrays of 32-bit
// pixels whose four bytes are R, G, B, A in memory order, top row first.

// The Scale3x (AdvMAME3x) magnification of a w x h image into a new 3w x 3h
// image (free with free()); edge pixels repeat the nearest pixel inside. Null
// for a bad size or when memory runs out.
uint32_t *hud_scale3x(const uint32_t *image, int w, int h);
// The two colour-bleed passes over the transparent pixels, in place.
void hud_bleed(uint32_t *image, int w, int h);
// The image a sprite's texture gets: colours through the palette (with the
// remap), transparent pixels RGB 0 alpha 0, Scale3x (the plain image when that
// cannot be made), bleed. *out_w x *out_h pixels, free with free(); null when
// memory runs out or the size is not positive.
uint32_t *hud_sprite_rgba(const hud_context *ctx, const uint8_t *pixels, const uint8_t *opacity, int w, int h,
                          int from, int to, int *out_w, int *out_h);

// A font's glyph sheet: 16 cells across, 8 down; glyph i in cell column i & 15, row i >> 4.
struct hud_font_sheet {
    int glyph_h, wmax, cell_w, cell_h;
    int widths[HUD_GLYPHS];
    int w, h;       // 16 cell_w by 8 cell_h
    uint32_t *rgba; // w x h pixels, owned; opaque white glyph pixels on transparent black
};
// Builds the sheet of a FONT record. 0; -1 for a record shorter than 528
// bytes or no memory; -2 for a glyph height above HUD_FONT_MAX_HEIGHT (the
// sheet is sized only after that check).
int hud_font_build(const uint8_t *record, size_t len, hud_font_sheet *out);
void hud_font_sheet_free(hud_font_sheet *sheet);

// Tests: what the HUD's one draw routine was asked to draw since the record
// was last zeroed, counted whether or not a GPU device exists.
struct hud_test_log {
    int draws;
    int64_t vertices;       // all draws together
    int counts[8];          // vertex counts of the first 8 draws
    int last_count;         // vertices of the last draw
    float last[18][4];      // its first 18 vertices: x, y (NDC), u, v
    rb_hud_draw last_block; // its uniform block
};
extern hud_test_log g_hud_test;
