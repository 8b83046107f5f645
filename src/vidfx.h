// vidfx -- video filters: one palettised frame scaled up to RGB24 as "original", "smooth", "scanlines", "crt" or "crt_curved".
//
// A state is made once per use (the video player keeps one; a snapshot makes
// its own) and holds the buffers and tables for one mode and one pair of
// sizes; a render with another mode or size frees and rebuilds them all. Once
// built, every pixel is integer fixed point, so a frame filters to the same
// bytes on every machine. A state is used from one thread.
#pragma once

#include <cstdint>

// Mode numbers, in the order of the settings' video filter names; any other
// number renders as VIDFX_ORIGINAL.
enum {
    VIDFX_ORIGINAL = 0,   // nearest neighbour
    VIDFX_SMOOTH = 1,     // bicubic (Mitchell-Netravali, B = C = 1/3)
    VIDFX_SCANLINES = 2,  // sharpened columns, one bright beam per source row
    VIDFX_CRT = 3,        // beams whose width grows with brightness, glow, RGB mask
    VIDFX_CRT_CURVED = 4, // the same bent into a barrel
    VIDFX_MODES = 5,
};

struct vidfx_state {
    int src_w, src_h, out_w, out_h; // the sizes the tables were built for
    int mode;                       // the mode they were built for; -1 = nothing built
    uint8_t *rgb;                   // the source through the palette, src_w x src_h x 3
    uint8_t *blur_a, *blur_b;       // glow blur along the rows, then the columns (same size)
    uint8_t *hrows;                 // src_h rows of out_w x 3: the rows resampled to the output width
    uint8_t *levels;                // src_h x out_w brightness levels 0..15 of hrows
    uint8_t *glow;                  // src_h rows of out_w x 3: the blurred rows resampled
    uint8_t *curved;                // crt_curved: the intermediate picture, out_w x out_h x 3
    int32_t *col_off;               // out_w x 4 source byte offsets (horizontal taps)
    int16_t *col_w;                 // out_w x 4 weights in 4096ths
    int32_t *col_glow;              // out_w glow sample positions in 1/256 of a source pixel
    float *col_k;                   // out_w curvature factors
    int32_t *row_first;             // out_h first of four source rows (vertical taps)
    int16_t *row_w;                 // out_h x 4 weights in 4096ths
    int32_t *row_base;              // out_h base source row (may be -1)
    uint8_t *row_f64;               // out_h fraction in 1/64, 0..64
    uint16_t *row_f256;             // out_h fraction in 1/256, 0..256
    float *row_k;                   // out_h curvature factors
    int64_t *col_y0;                // crt_curved, out_w: source row of output row 0, 16.16
    int64_t *col_ystep;             // crt_curved, out_w: source rows per output row, 16.16
    uint16_t beam[65][16];          // by distance in 1/64 of a row and level: weight x 256
    int16_t mask[3][3];             // by column mod 3 and channel: gain x 256
};

// A new empty state, or null.
vidfx_state *vidfx_new();
// Frees the buffers and the state; null is fine.
void vidfx_free(vidfx_state *s);

// Renders src (src_w x src_h palette indices, palette 256 x R, G, B) into out:
// out_w x out_h RGB24 pixels, each row starting `pitch` bytes after the one
// above. 0 when rendered. -1, with every output row black, when an argument is
// null, a source side is not positive, the output is smaller than the source
// or memory runs out; -1 with nothing written when the output has no positive
// size or the pitch is below 3 x out_w bytes.
int vidfx_render(vidfx_state *s, int mode, const uint8_t *src, int src_w, int src_h, const uint8_t *palette,
                 uint8_t *out, int out_w, int out_h, int pitch);
