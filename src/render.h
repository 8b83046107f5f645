// render -- the DOS colour records, palette conversion, and a small software frame with a PPM writer.
//
// vga_palette and shade_table are the DOS colour data every renderer part and
// the HUD share. The mission host uses r_frame only to widen a 6-bit VGA
// palette to 8 bits (r_init(frame, 1, 1), r_set_palette, read the palette,
// r_free); the rasteriser for a multi-part model and the PPM writer are
// offered for tools and tests. Each frame owns its two buffers until r_free.
#pragma once

#include <cstdint>

struct wtb_object;

// 256 colours of R, G, B (6-bit in a PAL record, 8-bit after r_set_palette).
// A PAL record's palette is the last 768 bytes of its payload.
struct vga_palette {
    uint8_t rgb[768];
};

// 16 light levels (row 0 darkest .. 15) of 256 colour indices: row r gives
// for each colour the index of the same colour at that light. A LUMA record's
// table is the last 4,096 bytes of its payload.
struct shade_table {
    uint8_t index[4096];
};

struct r_frame {
    int width;
    int height;
    uint8_t *colour; // width x height palette indices, top row first
    float *depth;    // width x height, smaller is nearer
    vga_palette palette;
    shade_table shade;
};

// One part of a model for r_draw_mech: its mesh moved by pos (integer units).
struct r_part {
    int32_t pos[3];
    const wtb_object *mesh;
};

struct r_model {
    const r_part *parts;
    int count;
};

// Zeroes the frame, allocates its buffers and sets the identity shade table.
// 0, or -1 for a size that is not positive or too large, or when memory is
// short (nothing is then allocated).
int r_init(r_frame *frame, int width, int height);
// Frees both buffers and sets them to null; null is fine.
void r_free(r_frame *frame);
// Widens 768 bytes of 6-bit VGA components to 8 bits: each byte v becomes
// (v x 4 + ((v >> 4) & 3)) mod 256, so 0 -> 0, 32 -> 130, 63 -> 255.
void r_widen_palette(const uint8_t *six, uint8_t out[768]);
// Widens a 6-bit palette into the frame's (each byte v becomes
// (v x 4 + ((v >> 4) & 3)) mod 256), from the last 768 of length bytes.
// -1 when length is below 768 (nothing changed), else 0.
int r_set_palette(r_frame *frame, const uint8_t *palette, int length);
// Every colour byte to index, every depth to FLT_MAX.
void r_clear(r_frame *frame, int index);
// Copies the last 4,096 of length bytes as the shade table; -1 when length is
// below 4,096 (nothing changed), else 0.
int r_set_shade_table(r_frame *frame, const uint8_t *table, int length);
// Draws the parts, turned by yaw about the vertical axis and then by pitch
// (degrees), scaled to fit the frame, flat shaded by the light vector.
void r_draw_mech(r_frame *frame, const r_model *model, float yaw, float pitch, const float light[3]);
// Writes the frame as a binary PPM (P6) through its palette. -1 when the file
// cannot be opened, written or closed, else 0.
int r_write_ppm(const r_frame *frame, const char *path);
