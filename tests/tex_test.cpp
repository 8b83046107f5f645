// Tests of the high-colour texture decoder, one group per kind.
#include <gtest/gtest.h>

#include <array>

#include "kit_tex.h"
#include "tex.h"

namespace {

using rgba = std::array<int, 4>;

// Holds the result of one decode and frees it at the end of the scope, also when an assertion
// leaves the test early. Do not copy it: both copies would free the same pixels. The input is
// often a temporary that is gone once the constructor returns, so the pixels must not point into
// it.
struct decoded {
    tex_image t{};
    int rc = -1;
    decoded(const std::vector<uint8_t> &b, int kind) { rc = tex_decode(b.data(), b.size(), kind, &t); }
    ~decoded() { tex_free(&t); }
    rgba px(int i) const
    {
        // Pixels lie four bytes each, row after row from the first, so in a 3-wide image index 4
        // is the second pixel of row 1. There is no check of the index or of a null pointer;
        // callers test the decode first.
        const uint8_t *p = t.img.pixels + 4 * i;
        return {p[0], p[1], p[2], p[3]};
    }
};

void expect_pixels(const decoded &d, int w, int h, const std::vector<rgba> &want)
{
    // Result, pointer and size are asserted before a pixel is read. A failed assertion returns
    // from this helper only, and the calling test goes on. Only the pixels listed are compared, so
    // the list should hold width x height entries.
    ASSERT_EQ(d.rc, 0) << "decodes";
    ASSERT_NE(d.t.img.pixels, nullptr) << "pixels allocated";
    ASSERT_EQ(d.t.img.width, w) << "width";
    ASSERT_EQ(d.t.img.height, h) << "height";
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(d.px(static_cast<int>(i)), want[i]) << "pixel " << i << " as R, G, B, A";
    }
}

TEST(TexDecode, GreyKind)
{
    // Grey 255 is the transparent value and 254 is still opaque. A 3 x 2 image needs six values,
    // so the seventh, 99, is surplus and must be ignored rather than refused.
    decoded d(kit_tex_grey(3, 2, {0, 254, 255, 1, 128, 255, 99}), TEX_KIND_GREY);
    expect_pixels(d, 3, 2,
                  {{0, 0, 0, 255}, {254, 254, 254, 255}, {255, 255, 255, 0}, {1, 1, 1, 255},
                   {128, 128, 128, 255}, {255, 255, 255, 0}});
    EXPECT_EQ(d.t.alpha_mode, 0) << "only the palettised kind has an alpha mode";
}

TEST(TexDecode, PaletteKindWithoutAlpha)
{
    // Entries are stored b0 b1 b2 b3 = blue, green, red, unused.
    std::vector<kit_tex_entry> pal(16, {0, 0, 0, 0});
    pal[0] = {0x8F, 0xC3, 0xFF, 0x77};
    pal[1] = {0x12, 0x34, 0x56, 0x00};
    pal[15] = {0x07, 0x03, 0x07, 0xFF};
    // Indices 200 and 16 lie outside the 16 entries and fall back to entry 0. The fourth byte of
    // an entry has no effect without the alpha flag: 0x77, 0x00 and 0xFF all give alpha 255.
    decoded d(kit_tex_palette(0, 2, 2, pal, {1, 15, 200, 16}), TEX_KIND_PALETTE);
    // Red and blue keep five bits and green six, with the top bits repeated below: blue 0x8F gives
    // 0x88 | 4 = 0x8C. In entry 1 red 0x56 gives 0x50 | 2 = 0x52, and in entry 15 the small values
    // 7, 3 and 7 all drop to 0.
    rgba e0 = {0xFF, 0xC3, 0x8C, 255}; // (b & 0xF8) | (b >> 5), (g & 0xFC) | (g >> 6)
    expect_pixels(d, 2, 2, {{0x52, 0x34, 0x10, 255}, {0x00, 0x00, 0x00, 255}, e0, e0});
    EXPECT_EQ(d.t.alpha_mode, 0) << "alpha flag 0";
}

TEST(TexDecode, PaletteKindWithAlpha)
{
    // The fourth byte counts as transparency here: 0x30 gives 255 - 3 x 17 = 204, and 0xFF gives
    // 0. The low four bits are lost, so 0x8F becomes 8 x 17 = 136.
    std::vector<kit_tex_entry> pal = {{0x10, 0x20, 0x30, 0x00}, {0xF0, 0x8F, 0x4A, 0x30}, {0, 0, 0, 0xFF}};
    decoded d(kit_tex_palette(3, 3, 1, pal, {1, 2, 0}), TEX_KIND_PALETTE);
    // (c >> 4) x 17 per colour, A = 255 - (b3 >> 4) x 17.
    expect_pixels(d, 3, 1, {{4 * 17, 8 * 17, 15 * 17, 204}, {0, 0, 0, 0}, {3 * 17, 2 * 17, 1 * 17, 255}});
    EXPECT_EQ(d.t.alpha_mode, 3) << "the file's alpha flag is kept";
}

TEST(TexDecode, SixteenBitKindForEveryOtherKind)
{
    // The cast gives the list one element type, which the loop over a braced list needs. 3, -1 and
    // 1000 name no kind of their own and must decode exactly as the 16-bit one.
    for (int kind : {static_cast<int>(TEX_KIND_ARGB4), 3, -1, 1000}) {
        SCOPED_TRACE(kind);
        // The four hex digits are alpha, red, green and blue, each times 17: 0x1234 gives alpha
        // 17, red 34, green 51 and blue 68.
        decoded d(kit_tex_argb4(2, 2, {0xF00F, 0x1234, 0x0000, 0xFFFF}), kind);
        expect_pixels(d, 2, 2, {{0, 0, 255, 255}, {34, 51, 68, 17}, {0, 0, 0, 0}, {255, 255, 255, 255}});
    }
}

TEST(TexDecode, MalformedTexturesAreRefused)
{
    std::vector<kit_tex_entry> pal4(4, {1, 2, 3, 4});
    std::vector<kit_tex_entry> pal256(256, {1, 2, 3, 4});
    // Each case breaks one condition, and its text names it. The grey size of 65535 x 65535 is
    // 4,294,836,225 pixels, more than a signed 32-bit product holds, so the size test has to be
    // done in a wider type.
    struct bad_case {
        const char *what;
        int kind;
        std::vector<uint8_t> b;
    } cases[] = {
        {"grey: 3 bytes", TEX_KIND_GREY, {1, 0, 1}},
        {"grey: zero width", TEX_KIND_GREY, kit_tex_grey(0, 5, {1, 2, 3})},
        {"grey: zero height", TEX_KIND_GREY, kit_tex_grey(5, 0, {1, 2, 3})},
        {"grey: one byte short", TEX_KIND_GREY, kit_tex_grey(3, 3, std::vector<uint8_t>(8, 7))},
        {"grey: size beyond any data", TEX_KIND_GREY, kit_tex_grey(65535, 65535, {1})},
        {"16-bit: 3 bytes", TEX_KIND_ARGB4, {1, 0, 1}},
        {"16-bit: zero size", TEX_KIND_ARGB4, kit_tex_argb4(0, 0, {})},
        {"16-bit: one byte short", TEX_KIND_ARGB4,
         [] {
             // A 2 x 2 image needs eight bytes of pixels, and one is taken away.
             auto b = kit_tex_argb4(2, 2, {1, 2, 3, 4});
             b.pop_back();
             return b;
         }()},
        {"16-bit: only as many bytes as pixels", 7, kit_tex_grey(2, 2, {1, 2, 3, 4})},
        {"palette: 11 bytes", TEX_KIND_PALETTE,
         [] {
             // With no entries and no indices only the 12-byte header is left, and one byte less
             // cannot hold it.
             auto b = kit_tex_palette(0, 1, 1, {}, {});
             b.pop_back();
             return b;
         }()},
        {"palette: wrong magic", TEX_KIND_PALETTE,
         [&] {
             auto b = kit_tex_palette(0, 1, 1, pal4, {0});
             b[2] = '3';
             return b;
         }()},
        {"palette: p = 1", TEX_KIND_PALETTE, kit_tex_palette(0, 1, 1, {{1, 2, 3, 4}}, {0})},
        {"palette: p = 0", TEX_KIND_PALETTE, kit_tex_palette(0, 1, 1, {}, {0})},
        {"palette: p = 257", TEX_KIND_PALETTE,
         [&] {
             // A copy is extended, because the full palette of 256 is needed unchanged for the
             // accepted case after the loop.
             auto p = pal256;
             p.push_back({0, 0, 0, 0});
             return kit_tex_palette(0, 1, 1, p, {0});
         }()},
        {"palette: zero width", TEX_KIND_PALETTE, kit_tex_palette(0, 0, 4, pal4, {0, 0, 0, 0})},
        {"palette: palette cut short", TEX_KIND_PALETTE, kit_tex_palette(0, 1, 1, pal4, {}, 8)},
        {"palette: indices one short", TEX_KIND_PALETTE, kit_tex_palette(1, 2, 2, pal4, {0, 1, 2})},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The record is freed at the end of each round even after a refusal, which relies on the
        // decoder leaving the pixel pointer null.
        decoded d(c.b, c.kind);
        EXPECT_EQ(d.rc, -1) << "refused";
        EXPECT_EQ(d.t.img.pixels, nullptr) << "no pixels after a failure";
        EXPECT_EQ(d.t.img.width, 0) << "record zeroed";
    }
    // This is the upper limit next to the refused 257, and index 255 reaches the last entry.
    decoded ok(kit_tex_palette(0, 1, 1, pal256, {255}), TEX_KIND_PALETTE);
    EXPECT_EQ(ok.rc, 0) << "p = 256 is accepted";
}

TEST(TexDecode, RecordIsZeroedFirstAndFreed)
{
    tex_image t;
    // Stale values go in first, so that the zeros seen after the refused decode can only come from
    // the decoder.
    t.img.width = 9;
    t.img.height = 9;
    t.alpha_mode = 5;
    std::vector<uint8_t> bad = {1};
    EXPECT_EQ(tex_decode(bad.data(), bad.size(), TEX_KIND_GREY, &t), -1) << "refused";
    EXPECT_EQ(t.img.width, 0) << "the record is zeroed before decoding";
    EXPECT_EQ(t.alpha_mode, 0) << "the record is zeroed before decoding";
    std::vector<uint8_t> b = kit_tex_grey(1, 1, {5});
    ASSERT_EQ(tex_decode(b.data(), b.size(), TEX_KIND_GREY, &t), 0) << "decodes";
    // Code that knows only the image type can be handed the record's address, which holds as long
    // as the image stays the first member.
    glr_image *as_image = &t.img;
    EXPECT_EQ(static_cast<void *>(as_image), static_cast<void *>(&t)) << "the glr_image is the record's first part";
    tex_free(&t);
    EXPECT_EQ(t.img.pixels, nullptr) << "pixels freed";
    // Freeing twice and freeing null have nothing to compare; they pass by not crashing. The first
    // free clears the pointer, which makes the second one harmless.
    tex_free(&t);
    tex_free(nullptr);
}

} // namespace
