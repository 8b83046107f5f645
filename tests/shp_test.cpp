// Tests of the SHP frame decoder.
#include <gtest/gtest.h>

#include <climits>

#include "kit_bytes.h"
#include "kit_shp.h"
#include "shp.h"

namespace {

// Owns one decoded frame for the length of a scope. The frame record starts zeroed and rc starts
// at -1, so expect_refused can read the buffers after a failed decode. The destructor frees the
// frame on every way out, an early return from an ASSERT included. Hand it on by reference, as the
// helpers do, because the destructor releases the buffers that f points to.
struct decoded {
    shp_frame f{};
    int rc = -1;
    // Callers pass temporaries as b, which are gone by the time the pixels are read, so the frame
    // must hold its own pixels and not point into the input.
    decoded(const std::vector<uint8_t> &b, int k) { rc = shp_decode(b.data(), b.size(), k, &f); }
    ~decoded() { shp_frame_free(&f); }
    // The pixel at (x, y) as the kit writes it: an index or KIT_SHP_CLEAR.
    int at(int x, int y) const
    {
        // Rows lie one after another without padding: in a frame 10 wide, pixel (4, 2) is entry
        // 24.
        size_t i = static_cast<size_t>(y) * f.w + x;
        // Transparency comes from the mask, not from a reserved index, so index 0 can be an opaque
        // pixel.
        return f.mask[i] ? f.pixels[i] : KIT_SHP_CLEAR;
    }
};

// Check rc before calling this, since it reads the buffers. The sizes are compared first because
// the loops index both pictures by the wanted width and height. A failed ASSERT leaves only this
// helper; the calling test goes on.
void expect_pixels(const decoded &d, const kit_shp_image &want)
{
    ASSERT_EQ(d.f.w, want.w) << "width";
    ASSERT_EQ(d.f.h, want.h) << "height";
    for (int y = 0; y < want.h; y++) {
        for (int x = 0; x < want.w; x++) {
            ASSERT_EQ(d.at(x, y), want.pixels[static_cast<size_t>(y) * want.w + x])
                << "pixel (" << x << ", " << y << ")";
        }
    }
}

void expect_refused(const decoded &d)
{
    EXPECT_EQ(d.rc, -1) << "refused";
    EXPECT_EQ(d.f.pixels, nullptr) << "no pixel buffer after a failure";
    EXPECT_EQ(d.f.mask, nullptr) << "no mask buffer after a failure";
}

// One frame of width w made of the given raw rows.
std::vector<uint8_t> one_frame(int w, int h, const std::vector<uint8_t> &rows)
{
    kit_shp_raw r;
    r.x0 = 10;
    r.y0 = 20;
    // The corners are inclusive: a width of 10 gives x1 = 10 + 10 - 1 = 19.
    r.x1 = 10 + w - 1;
    r.y1 = 20 + h - 1;
    r.rows = rows;
    return kit_shp({r});
}

// Row commands of every kind, decoded against the expected pixels; T is transparent.
TEST(ShpDecode, RowCommands)
{
    const int T = KIT_SHP_CLEAR;
    // A row is a list of commands: 0 ends it, 1 skips as many pixels as the next byte says, an
    // even n repeats the next byte n / 2 times, and any other odd n copies n / 2 bytes. In the
    // first case 4, 7 gives two pixels of 7, then 1, 3 skips three, 5, 1, 2 copies 1 and 2, and 0
    // ends the row with its last three pixels transparent.
    struct row_case {
        const char *what;
        int w, h;
        std::vector<uint8_t> rows;
        std::vector<int> want;
    } cases[] = {
        {"run, skip, literal, end", 10, 1, {4, 7, 1, 3, 5, 1, 2, 0}, {7, 7, T, T, T, 1, 2, T, T, T}},
        {"run past the width is clipped, the row goes on", 3, 2, {10, 5, 3, 9, 0, 4, 6, 0},
         {5, 5, 5, 6, 6, T}},
        {"literal past the width is clipped", 2, 2, {7, 1, 2, 3, 0, 3, 8, 0}, {1, 2, 8, T}},
        {"skip past the width, then pixels that are not stored", 4, 2, {1, 200, 4, 9, 0, 2, 3, 0},
         {T, T, T, T, 3, T, T, T}},
        {"skip of 0 and run of 1", 3, 1, {1, 0, 2, 4, 2, 5, 0}, {4, 5, T}},
        {"largest run and literal codes", 130, 1,
         [] {
             // 254 is the largest even byte, a run of 254 / 2 = 127 pixels of colour 1. The 7 then
             // announces 7 / 2 = 3 literal bytes, which the loop adds, so 127 + 3 fill the width
             // of 130.
             std::vector<uint8_t> r = {254, 1, 7};
             for (int i = 0; i < 3; i++) {
                 r.push_back(static_cast<uint8_t>(100 + i));
             }
             r.push_back(0);
             return r;
         }(),
         [] {
             std::vector<int> p(127, 1);
             p.push_back(100);
             p.push_back(101);
             p.push_back(102);
             return p;
         }()},
        {"rows after the end of the data stay transparent", 2, 3, {4, 1, 0}, {1, 1, T, T, T, T}},
        {"a row without an end runs into the data's end", 2, 2, {2, 6}, {6, T, T, T}},
        {"a run whose byte is missing ends the row", 2, 2, {2, 6, 4}, {6, T, T, T}},
        {"a skip whose byte is missing ends the row", 2, 1, {2, 6, 1}, {6, T}},
        {"a literal that runs out ends at the data's end", 4, 2, {9, 1, 2}, {1, 2, T, T, T, T, T, T}},
        {"no row data at all", 2, 1, {}, {T, T}},
    };
    for (const row_case &c : cases) {
        // The loop shares its checks among the cases, and without this trace a failure would not
        // tell which one it belongs to.
        SCOPED_TRACE(c.what);
        decoded d(one_frame(c.w, c.h, c.rows), 0);
        // Row data that is cut short or missing is no error: the frame decodes and the unreached
        // pixels stay transparent.
        ASSERT_EQ(d.rc, 0) << "decodes";
        kit_shp_image want;
        want.w = c.w;
        want.h = c.h;
        want.pixels = c.want;
        expect_pixels(d, want);
    }
}

// Builds a repeatable picture that mixes the row commands. With seed 1, pixel (0, 0) gives 1,
// which is below 5 and so transparent; (1, 0) gives 8 and falls in the run zone, so it takes
// colour 1; (21, 0) gives 148 % 23 = 10 outside that zone, so it takes (310 + 21) & 255 = 75.
kit_shp_image pattern(int32_t x0, int32_t y0, int w, int h, int seed)
{
    kit_shp_image im;
    im.x0 = x0;
    im.y0 = y0;
    im.w = w;
    im.h = h;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int v = (x * 7 + y * 13 + seed) % 23;
            if (v < 5) {
                v = KIT_SHP_CLEAR;
            } else if (x % 40 < 20 + (y % 3)) {
                // The colour depends on the row alone, so neighbouring opaque pixels here are
                // equal and can be coded as one run.
                v = (seed + y) & 255; // long runs
            } else {
                v = (v * 31 + x) & 255; // single pixels
            }
            im.pixels.push_back(v);
        }
    }
    return im;
}

TEST(ShpDecode, SeveralFramesDecodeWithTheirBoxes)
{
    // The 1 by 1 frame comes out wholly transparent: with seed 2 its only value is 2, which is
    // below 5.
    std::vector<kit_shp_image> frames = {
        pattern(-5, -7, 300, 4, 1),
        pattern(0, 0, 1, 1, 2),
        pattern(100, 200, 17, 9, 3),
    };
    // A row of 600 transparent pixels then one opaque: needs more than one skip.
    kit_shp_image wide;
    wide.w = 601;
    wide.h = 2;
    wide.pixels.assign(2 * 601, KIT_SHP_CLEAR);
    // Entry 600 is the last pixel of row 0; row 1 stays transparent throughout. A skip count is
    // one byte, so 600 pixels take at least three skips, such as 255 + 255 + 90.
    wide.pixels[600] = 42;
    frames.push_back(wide);
    // The fixture must exercise every command: end, skip, run and literal.
    int seen[4] = {0, 0, 0, 0};
    for (const kit_shp_image &f : frames) {
        const std::vector<uint8_t> rows = kit_shp_encode(f).rows;
        for (size_t i = 0; i < rows.size();) {
            unsigned n = rows[i];
            seen[n == 0 ? 0 : n == 1 ? 1 : (n & 1) == 0 ? 2 : 3]++;
            // Steps over the command and its operands: one byte for an end, two for a skip or a
            // run, and 1 + n / 2 for a literal, so 7 moves on by 4. A wrong step would count
            // operand bytes as commands.
            i += n == 0 ? 1 : n == 1 || (n & 1) == 0 ? 2 : 1 + n / 2;
        }
    }
    // If a change to the pictures or the encoder drops one kind of command, the test fails here
    // instead of quietly covering less.
    for (int c = 0; c < 4; c++) {
        ASSERT_GT(seen[c], 0) << "command class " << c << " (end, skip, run, literal) appears in the fixture";
    }
    std::vector<uint8_t> b = kit_shp(frames);
    ASSERT_EQ(shp_count(b.data(), b.size()), 4) << "frame count";
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        decoded d(b, k);
        ASSERT_EQ(d.rc, 0) << "decodes";
        EXPECT_EQ(d.f.x0, frames[k].x0) << "x0";
        EXPECT_EQ(d.f.y0, frames[k].y0) << "y0";
        EXPECT_EQ(d.f.x1, frames[k].x0 + frames[k].w - 1) << "x1";
        EXPECT_EQ(d.f.y1, frames[k].y0 + frames[k].h - 1) << "y1";
        expect_pixels(d, frames[k]);
    }
}

TEST(ShpDecode, BoxSizeLimits)
{
    struct box_case {
        int32_t x0, y0, x1, y1;
        int ok;
    } cases[] = {
        {-3, 0, -3 + 4095, 0, 1},    // width 4096
        {-3, 0, -3 + 4096, 0, 0},    // width 4097
        {0, 7, 0, 7 + 4095, 1},      // height 4096
        {0, 7, 0, 7 + 4096, 0},      // height 4097
        {5, 0, 4, 0, 0},             // x1 below x0
        {0, 5, 0, 4, 0},             // y1 below y0
        {INT32_MIN, 0, INT32_MAX, 0, 0}, // width that overflows 32 bits
        {0, INT32_MAX, 0, INT32_MIN, 0},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 1},
    };
    for (const box_case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << " .. " << c.x1 << "," << c.y1);
        kit_shp_raw r;
        r.x0 = c.x0;
        r.y0 = c.y0;
        r.x1 = c.x1;
        r.y1 = c.y1;
        // A run of two pixels of 9. Boxes one pixel wide clip it, and pixel (0, 0) is 9 in each
        // accepted box.
        r.rows = {4, 9, 0};
        decoded d(kit_shp({r}), 0);
        if (c.ok) {
            ASSERT_EQ(d.rc, 0) << "accepted";
            // The subtraction is done in 64 bits and before the 1 is added: for the box at
            // INT32_MAX it gives 0 + 1 = 1, where x1 + 1 in 32 bits would overflow.
            EXPECT_EQ(d.f.w, static_cast<int>(static_cast<int64_t>(c.x1) - c.x0 + 1)) << "width";
            EXPECT_EQ(d.f.h, static_cast<int>(static_cast<int64_t>(c.y1) - c.y0 + 1)) << "height";
            EXPECT_EQ(d.at(0, 0), 9) << "first pixel";
        } else {
            expect_refused(d);
        }
    }
}

TEST(ShpDecode, BadFilesAndIndices)
{
    // The two frames make index 2 the first one out of range. The altered cases work on copies, so
    // this file stays intact for the check at the end.
    std::vector<uint8_t> good = kit_shp({pattern(0, 0, 5, 5, 1), pattern(0, 0, 3, 3, 2)});
    struct bad_case {
        const char *what;
        std::vector<uint8_t> b;
        int k;
    };
    std::vector<bad_case> cases = {
        {"negative index", good, -1},
        {"index equal to the count", good, 2},
        {"shorter than 8 bytes", {'1', '.', '1', '0', 1, 0, 0}, 0},
        {"wrong magic", [&] { auto b = good; b[3] = '1'; return b; }(), 0},
        {"table entry beyond the data", kit_shp(std::vector<kit_shp_raw>{}, 3), 0},
        {"offset beyond the data", [&] { auto b = good; b[8] = 0xFF; b[9] = 0xFF; return b; }(), 0},
        {"offset with fewer than 24 bytes after it",
         [&] {
             auto b = good;
             kit_bytes k;
             k.b = b;
             // Table entries start at byte 8 and take 8 bytes each, so frame 1's offset is at 16.
             // The new offset leaves 23 bytes, one fewer than a frame head needs.
             k.put_u32(16, static_cast<uint32_t>(b.size() - 23));
             return k.b;
         }(),
         1},
    };
    {
        // The table is only 4 bytes of frame 1's entry short.
        std::vector<uint8_t> b = kit_shp(std::vector<kit_shp_raw>{}, 2);
        b.insert(b.end(), {0, 0, 0});
        cases.push_back({"offset field cut short", b, 0});
    }
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        decoded d(c.b, c.k);
        expect_refused(d);
    }
    // Shows that the refusals above come from the alterations and not from the file they start
    // from.
    decoded ok(good, 1);
    EXPECT_EQ(ok.rc, 0) << "the unmodified file decodes";
}

TEST(ShpCount, MagicLengthAndRange)
{
    kit_bytes b;
    b.str("1.10").u32(7);
    EXPECT_EQ(shp_count(b.b.data(), b.size()), 7) << "an 8-byte head is enough for the count";
    EXPECT_EQ(shp_count(b.b.data(), 7), -1) << "7 bytes are too few";
    // This is INT_MAX + 1, the first count that the int result cannot hold.
    b.put_u32(4, 0x80000000u);
    EXPECT_EQ(shp_count(b.b.data(), b.size()), -1) << "a count above INT_MAX is refused";
    b.put_u32(4, INT_MAX);
    EXPECT_EQ(shp_count(b.b.data(), b.size()), INT_MAX) << "INT_MAX is kept";
    // The count is still the accepted INT_MAX, so only the magic can cause the refusal.
    b.b[0] = '2';
    EXPECT_EQ(shp_count(b.b.data(), b.size()), -1) << "wrong magic";
    EXPECT_EQ(shp_count(nullptr, 0), -1) << "no buffer";
}

TEST(ShpDecode, TruncatedFileDecodesAPrefixOrFails)
{
    // Every cut of a file either fails (before the frame head is complete) or
    // keeps a subset of the full frame's pixels with the same values.
    kit_shp_image im = pattern(3, 4, 70, 6, 5);
    std::vector<uint8_t> full = kit_shp({im});
    // The 8-byte file head and one 8-byte table entry, then the 24-byte frame head: 40 bytes in
    // all.
    const size_t head_end = 16 + 24;
    for (size_t n = 0; n <= full.size(); n++) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        decoded d(cut, 0);
        if (n < head_end) {
            expect_refused(d);
            // A refused decode has no buffers, so at() must not be reached.
            continue;
        }
        ASSERT_EQ(d.rc, 0) << n << " bytes: the frame head is whole";
        for (int y = 0; y < im.h; y++) {
            for (int x = 0; x < im.w; x++) {
                int got = d.at(x, y);
                // A cut may lose pixels but must not invent or change one, so transparent is
                // accepted at any place.
                if (got != KIT_SHP_CLEAR) {
                    ASSERT_EQ(got, im.pixels[static_cast<size_t>(y) * im.w + x])
                        << n << " bytes: pixel (" << x << ", " << y << ") is the full frame's";
                }
            }
        }
        // The subset check alone would also pass for an empty frame; the uncut file must give the
        // whole picture.
        if (n == full.size()) {
            expect_pixels(d, im);
        }
    }
}

TEST(ShpFrameFree, ZeroesTheRecord)
{
    decoded d(kit_shp({pattern(1, 2, 4, 4, 0)}), 0);
    ASSERT_EQ(d.rc, 0) << "decodes";
    // The destructor frees the same record again at the end of the test, which works only because
    // this call leaves the pointers null.
    shp_frame_free(&d.f);
    EXPECT_EQ(d.f.pixels, nullptr) << "pixels freed";
    EXPECT_EQ(d.f.mask, nullptr) << "mask freed";
    EXPECT_EQ(d.f.w, 0) << "record zeroed";
    EXPECT_EQ(d.f.x0, 0) << "record zeroed";
    shp_frame_free(nullptr);
}

} // namespace
