// SHP decoding checked against ImageMagick: a paletted picture that ImageMagick
// drew is encoded by the kit's SHP writer, decoded by shp_decode, and compared
// with ImageMagick's own RGB decode of the same picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit_fs.h"
#include "kit_shp.h"
#include "shp.h"

namespace {

uint32_t rd32(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

struct bmp8 {
    int w = 0, h = 0;
    std::vector<uint8_t> index;   // w x h, top row first
    std::vector<uint8_t> palette; // 256 x RGB
};

// Reads an uncompressed 8-bit BMP with a palette; false when it is not one.
bool read_bmp8(const std::vector<uint8_t> &b, bmp8 *out)
{
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        return false;
    }
    uint32_t data = rd32(b, 10);
    uint32_t info = rd32(b, 14);
    int32_t w = static_cast<int32_t>(rd32(b, 18));
    int32_t h = static_cast<int32_t>(rd32(b, 22));
    unsigned bpp = b[28] | (b[29] << 8);
    uint32_t compression = rd32(b, 30);
    uint32_t used = rd32(b, 46);
    if (bpp != 8 || compression != 0 || w <= 0 || h == 0 || used > 256) {
        return false;
    }
    bool top_down = h < 0;
    int rows = top_down ? -h : h;
    size_t stride = (static_cast<size_t>(w) + 3) & ~static_cast<size_t>(3);
    size_t pal_at = 14 + info;
    size_t ncolours = used ? used : 256;
    if (pal_at + 4 * ncolours > b.size() || data + stride * rows > b.size()) {
        return false;
    }
    out->w = w;
    out->h = rows;
    out->palette.assign(256 * 3, 0);
    for (size_t i = 0; i < ncolours; i++) {
        out->palette[3 * i + 0] = b[pal_at + 4 * i + 2];
        out->palette[3 * i + 1] = b[pal_at + 4 * i + 1];
        out->palette[3 * i + 2] = b[pal_at + 4 * i + 0];
    }
    out->index.resize(static_cast<size_t>(w) * rows);
    for (int y = 0; y < rows; y++) {
        size_t src = data + stride * static_cast<size_t>(top_down ? y : rows - 1 - y);
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(src), b.begin() + static_cast<std::ptrdiff_t>(src + w),
                  out->index.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * w));
    }
    return true;
}

TEST(ShpMagick, DecodedFrameMatchesImageMagicksPixels)
{
    if (!kit_have_tool("convert")) {
        GTEST_SKIP() << "ImageMagick convert is not available";
    }
    std::string dir = kit_tmpdir();
    std::string bmp = dir + "/source.bmp";
    std::string rgb = dir + "/source.rgb";
    // Long runs (a 191-pixel bar), long transparent stretches (rows that only
    // the diagonal crosses), single pixels (the line) and noisy literals (plasma).
    std::string draw = "convert -size 320x48 xc:black +antialias"
                       " -fill '#ff0000' -draw 'rectangle 10,5 200,20'"
                       " -fill '#00ff80' -draw 'circle 250,20 270,30'"
                       " -fill '#2040c0' -draw 'line 0,47 319,0'"
                       " \\( -size 80x16 -seed 7 plasma:fractal \\) -geometry +220+30 -composite"
                       " -dither None -colors 60 -type Palette -depth 8 -compress None BMP3:" +
                       kit_quote(bmp);
    ASSERT_EQ(kit_run(draw), 0) << "convert drew the paletted source picture";
    ASSERT_EQ(kit_run("convert " + kit_quote(bmp) + " -depth 8 rgb:" + kit_quote(rgb)), 0)
        << "convert decoded the picture to raw RGB";

    bmp8 src;
    ASSERT_TRUE(read_bmp8(kit_read_file(bmp), &src)) << "convert wrote an uncompressed 8-bit BMP";
    std::vector<uint8_t> want = kit_read_file(rgb);
    ASSERT_EQ(want.size(), static_cast<size_t>(src.w) * src.h * 3) << "ImageMagick's RGB decode has every pixel";

    // The background's palette index is the transparent colour of the sprite.
    const int bg = src.index[0];
    kit_shp_image im;
    im.x0 = -160;
    im.y0 = -47;
    im.w = src.w;
    im.h = src.h;
    for (uint8_t i : src.index) {
        im.pixels.push_back(i == bg ? KIT_SHP_CLEAR : i);
    }
    kit_shp_image small;
    small.w = 2;
    small.h = 1;
    small.pixels = {1, 2};
    std::vector<uint8_t> file = kit_shp({small, im, small});

    shp_frame f{};
    ASSERT_EQ(shp_decode(file.data(), file.size(), 1, &f), 0) << "the picture's frame decodes";
    ASSERT_EQ(f.w, src.w) << "width";
    ASSERT_EQ(f.h, src.h) << "height";
    EXPECT_EQ(f.x0, -160) << "box origin x";
    EXPECT_EQ(f.y1, 0) << "box bottom";
    const uint8_t *bgrgb = &src.palette[3 * bg];
    int opaque = 0;
    int clear = 0;
    for (int y = 0; y < f.h; y++) {
        for (int x = 0; x < f.w; x++) {
            size_t i = static_cast<size_t>(y) * f.w + x;
            const uint8_t *px = &want[3 * i];
            // A transparent sprite pixel is where ImageMagick shows the background.
            const uint8_t *got = f.mask[i] ? &src.palette[3 * f.pixels[i]] : bgrgb;
            (f.mask[i] ? opaque : clear)++;
            ASSERT_TRUE(got[0] == px[0] && got[1] == px[1] && got[2] == px[2])
                << "pixel (" << x << ", " << y << "): ImageMagick has " << int(px[0]) << "," << int(px[1]) << ","
                << int(px[2]) << ", the decoded frame " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]);
        }
    }
    EXPECT_GT(opaque, 2000) << "the picture has many opaque pixels";
    EXPECT_GT(clear, 2000) << "and many transparent ones";
    shp_frame_free(&f);
    kit_rmtree(dir);
}

} // namespace
