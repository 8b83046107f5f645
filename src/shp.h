// shp -- SHP images: the DOS game's run-length 8-bit sprites, decoded one frame at a time.
//
// The decoders work on a buffer the caller holds (a PRJ "SHP" payload, a loose
// file or a shell database entry). A decoded frame owns two heap arrays that
// shp_frame_free releases.
#pragma once

#include <cstddef>
#include <cstdint>

enum { SHP_MAX_SIDE = 4096 }; // largest frame width and height

struct shp_frame {
    int x0, y0, x1, y1; // bounding box, inclusive
    int w, h;           // x1 - x0 + 1 and y1 - y0 + 1, each 1 to SHP_MAX_SIDE
    uint8_t *pixels;    // w x h palette indices, row-major
    uint8_t *mask;      // w x h bytes: 1 where a pixel was written, 0 transparent
};

// The frame count of a "1.10" file, or -1 when the buffer is shorter than 8
// bytes, does not start with "1.10" or holds a count above INT_MAX.
int shp_count(const void *buf, size_t len);
// Decodes frame k into `frame` (zeroed first). 0 on success; -1 for a bad file,
// k out of range, a frame larger than SHP_MAX_SIDE on a side or no memory, with
// both arrays null.
int shp_decode(const void *buf, size_t len, int k, shp_frame *frame);
// Frees both arrays and zeroes the record; null is fine.
void shp_frame_free(shp_frame *frame);
