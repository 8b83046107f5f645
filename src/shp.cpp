// shp -- SHP images: the DOS game's run-length 8-bit sprites, decoded one frame at a time.
#include "shp.h"

#include "le.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// Disk layout: "1.10", u32 frame count, then 8 bytes per frame (u32 offset from
// the start of the file, 4 bytes unused). A frame is 8 unused bytes, i32 x0, y0,
// x1, y1, then its rows of run-length commands.
enum {
    SHP_HEAD_SIZE = 8,
    SHP_TABLE_ENTRY = 8,
    SHP_FRAME_HEAD = 24,
};

static int has_magic(const uint8_t *b, size_t len)
{
    return b && len >= SHP_HEAD_SIZE && memcmp(b, "1.10", 4) == 0;
}

int shp_count(const void *buf, size_t len)
{
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    if (!has_magic(b, len)) {
        return -1;
    }
    uint32_t n = le_u32(b + 4);
    if (n > INT_MAX) {
        return -1;
    }
    return static_cast<int>(n);
}

// Decodes the rows that start at b[pos] into the frame's arrays.
static void decode_rows(const uint8_t *b, size_t len, size_t pos, shp_frame *f)
{
    const int64_t w = f->w;
    for (int y = 0; y < f->h && pos < len; y++) {
        uint8_t *row = f->pixels + static_cast<size_t>(y) * static_cast<size_t>(w);
        uint8_t *mrow = f->mask + static_cast<size_t>(y) * static_cast<size_t>(w);
        // x counts every pixel a command covers, also those past the width.
        int64_t x = 0;
        while (pos < len) {
            unsigned n = b[pos++];
            if (n == 0) {
                break;
            }
            if (pos >= len) {
                break; // the command's data lies beyond the buffer
            }
            if (n == 1) {
                x += b[pos++];
            } else if ((n & 1) == 0) {
                uint8_t v = b[pos++];
                for (unsigned i = 0; i < n / 2; i++, x++) {
                    if (x < w) {
                        row[x] = v;
                        mrow[x] = 1;
                    }
                }
            } else {
                for (unsigned i = 0; i < n / 2 && pos < len; i++, x++) {
                    uint8_t v = b[pos++];
                    if (x < w) {
                        row[x] = v;
                        mrow[x] = 1;
                    }
                }
            }
        }
    }
}

int shp_decode(const void *buf, size_t len, int k, shp_frame *frame)
{
    if (!frame) {
        return -1;
    }
    memset(frame, 0, sizeof *frame);
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    int count = shp_count(buf, len);
    if (count < 0 || k < 0 || k >= count) {
        return -1;
    }
    uint64_t entry = SHP_HEAD_SIZE + static_cast<uint64_t>(SHP_TABLE_ENTRY) * static_cast<uint64_t>(k);
    if (len < entry + 4) {
        return -1;
    }
    uint64_t off = le_u32(b + entry);
    if (off > len || len - off < SHP_FRAME_HEAD) {
        return -1;
    }
    const uint8_t *head = b + off;
    int64_t x0 = le_i32(head + 8);
    int64_t y0 = le_i32(head + 12);
    int64_t x1 = le_i32(head + 16);
    int64_t y1 = le_i32(head + 20);
    int64_t w = x1 - x0 + 1;
    int64_t h = y1 - y0 + 1;
    if (w < 1 || h < 1 || w > SHP_MAX_SIDE || h > SHP_MAX_SIDE) {
        return -1;
    }
    size_t npix = static_cast<size_t>(w) * static_cast<size_t>(h);
    uint8_t *pixels = static_cast<uint8_t *>(calloc(npix, 1));
    uint8_t *mask = static_cast<uint8_t *>(calloc(npix, 1));
    if (!pixels || !mask) {
        free(pixels);
        free(mask);
        return -1;
    }
    frame->x0 = static_cast<int>(x0);
    frame->y0 = static_cast<int>(y0);
    frame->x1 = static_cast<int>(x1);
    frame->y1 = static_cast<int>(y1);
    frame->w = static_cast<int>(w);
    frame->h = static_cast<int>(h);
    frame->pixels = pixels;
    frame->mask = mask;
    decode_rows(b, len, static_cast<size_t>(off) + SHP_FRAME_HEAD, frame);
    return 0;
}

void shp_frame_free(shp_frame *frame)
{
    if (!frame) {
        return;
    }
    free(frame->pixels);
    free(frame->mask);
    memset(frame, 0, sizeof *frame);
}
