// tex -- the high-colour edition's raw textures (grey, palettised, 16-bit colour), decoded to RGBA.
#include "tex.h"

#include "le.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Disk layouts (little-endian):
//   grey and 16-bit: u16 width, u16 height, then the pixels;
//   palettised: "1.2", 1 unused byte, u16 alpha flag, u16 width, u16 height,
//   u16 palette size p, p entries of 4 bytes, then one index byte per pixel.
enum {
    TEX_SIMPLE_HEAD = 4,
    TEX_PAL_HEAD = 12,
    TEX_PAL_MIN = 2,
    TEX_PAL_MAX = 256,
};

// The image is filled in only once the allocation has succeeded, so a failure leaves it as
// tex_decode zeroed it, with null pixels.
static uint8_t *alloc_pixels(tex_image *image, uint32_t w, uint32_t h)
{
    uint8_t *px = static_cast<uint8_t *>(malloc(static_cast<size_t>(w) * h * 4));
    if (px) {
        image->img.width = static_cast<int>(w);
        image->img.height = static_cast<int>(h);
        image->img.pixels = px;
    }
    return px;
}

static int decode_grey(const uint8_t *b, size_t len, tex_image *image)
{
    uint32_t w = le_u16(b);
    uint32_t h = le_u16(b + 2);
    uint64_t n = static_cast<uint64_t>(w) * h;
    // The subtraction cannot wrap because tex_decode has already refused buffers shorter than the
    // head. A 2 x 3 texture needs 6 bytes after it: a length of 10 passes, 9 fails, and extra
    // bytes are ignored.
    if (n == 0 || len - TEX_SIMPLE_HEAD < n) {
        return -1;
    }
    uint8_t *px = alloc_pixels(image, w, h);
    if (!px) {
        return -1;
    }
    const uint8_t *src = b + TEX_SIMPLE_HEAD;
    for (uint64_t i = 0; i < n; i++) {
        uint8_t g = src[i];
        px[4 * i + 0] = g;
        px[4 * i + 1] = g;
        px[4 * i + 2] = g;
        // The transparent value keeps its white colour and loses only its alpha; 254 is still
        // opaque.
        px[4 * i + 3] = g == 255 ? 0 : 255;
    }
    return 0;
}

static int decode_argb4(const uint8_t *b, size_t len, tex_image *image)
{
    uint32_t w = le_u16(b);
    uint32_t h = le_u16(b + 2);
    uint64_t n = static_cast<uint64_t>(w) * h;
    if (n == 0 || len - TEX_SIMPLE_HEAD < 2 * n) {
        return -1;
    }
    uint8_t *px = alloc_pixels(image, w, h);
    if (!px) {
        return -1;
    }
    const uint8_t *src = b + TEX_SIMPLE_HEAD;
    for (uint64_t i = 0; i < n; i++) {
        uint32_t c = le_u16(src + 2 * i);
        // Multiplying by 17 repeats the nibble, so 0..15 spreads evenly over 0..255. For c =
        // 0x8F04 red is 255, green 0, blue 68 and alpha 136.
        px[4 * i + 0] = static_cast<uint8_t>(((c >> 8) & 15) * 17);
        px[4 * i + 1] = static_cast<uint8_t>(((c >> 4) & 15) * 17);
        px[4 * i + 2] = static_cast<uint8_t>((c & 15) * 17);
        px[4 * i + 3] = static_cast<uint8_t>((c >> 12) * 17);
    }
    return 0;
}

static int decode_palette(const uint8_t *b, size_t len, tex_image *image)
{
    // This head is longer than the one tex_decode checks for the other kinds, so its length is
    // tested here before any field is read.
    if (len < TEX_PAL_HEAD || memcmp(b, "1.2", 3) != 0) {
        return -1;
    }
    uint32_t alpha = le_u16(b + 4);
    uint32_t w = le_u16(b + 6);
    uint32_t h = le_u16(b + 8);
    uint32_t p = le_u16(b + 10);
    uint64_t n = static_cast<uint64_t>(w) * h;
    // The sum is taken in 64 bits, so large sizes cannot wrap past the length test.
    if (n == 0 || p < TEX_PAL_MIN || p > TEX_PAL_MAX || len < TEX_PAL_HEAD + 4ull * p + n) {
        return -1;
    }
    // Convert the palette once: 5:6:5-style widening without an alpha flag,
    // 4-bit components (and inverted alpha) with it.
    uint8_t pal[TEX_PAL_MAX][4];
    const uint8_t *e = b + TEX_PAL_HEAD;
    for (uint32_t i = 0; i < p; i++, e += 4) {
        if (alpha == 0) {
            // Entries are stored blue, green, red. The top bits refill the cleared low ones, so
            // 0xFF stays 0xFF, while 0x87 becomes 0x84 in red or blue and 0x86 in green.
            pal[i][0] = static_cast<uint8_t>((e[2] & 0xF8) | (e[2] >> 5));
            pal[i][1] = static_cast<uint8_t>((e[1] & 0xFC) | (e[1] >> 6));
            pal[i][2] = static_cast<uint8_t>((e[0] & 0xF8) | (e[0] >> 5));
            pal[i][3] = 255;
        } else {
            pal[i][0] = static_cast<uint8_t>((e[2] >> 4) * 17);
            pal[i][1] = static_cast<uint8_t>((e[1] >> 4) * 17);
            pal[i][2] = static_cast<uint8_t>((e[0] >> 4) * 17);
            // A high nibble of 0 gives 255 (opaque) and 15 gives 0.
            pal[i][3] = static_cast<uint8_t>(255 - (e[3] >> 4) * 17);
        }
    }
    uint8_t *px = alloc_pixels(image, w, h);
    if (!px) {
        return -1;
    }
    const uint8_t *src = b + TEX_PAL_HEAD + 4 * p;
    for (uint64_t i = 0; i < n; i++) {
        // Only the first p entries of pal are filled, so a larger index falls back to entry 0,
        // which exists because p is at least 2.
        uint32_t idx = src[i] < p ? src[i] : 0;
        memcpy(px + 4 * i, pal[idx], 4);
    }
    image->alpha_mode = static_cast<int>(alpha);
    return 0;
}

int tex_decode(const void *buf, size_t len, int kind, tex_image *image)
{
    if (!image) {
        return -1;
    }
    // Old pixels are overwritten, not freed: an image in use must go through tex_free first.
    memset(image, 0, sizeof *image);
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    if (!b) {
        return -1;
    }
    if (kind == TEX_KIND_PALETTE) {
        return decode_palette(b, len, image);
    }
    if (len < TEX_SIMPLE_HEAD) {
        return -1;
    }
    if (kind == TEX_KIND_GREY) {
        return decode_grey(b, len, image);
    }
    return decode_argb4(b, len, image);
}

void tex_free(tex_image *image)
{
    if (!image) {
        return;
    }
    free(image->img.pixels);
    // The null makes a second call harmless; the size and alpha_mode keep their old values.
    image->img.pixels = nullptr;
}
