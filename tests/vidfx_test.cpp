// Tests of the video filters: refused arguments, the nearest-neighbour copy,
// flat pictures through the scanline and CRT beams against the formulas the
// filters follow, the mask, the bent picture's black corners and faded edges,
// and rebuilding the tables when the mode or a size changes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kit_smk.h"
#include "vidfx.h"

namespace {

// An output buffer with its own row pitch. Its bytes start at 0xAB, a value the tests look for
// afterwards to tell bytes the filter left alone from bytes it wrote or blackened.
struct picture {
    int w, h, pitch;
    std::vector<uint8_t> bytes;
    // A pitch or height of zero or less counts as 1 when the buffer is sized, so bytes is never
    // empty, while the fields keep the values as given.
    picture(int w_, int h_, int pitch_, uint8_t fill = 0xAB)
        : w(w_), h(h_), pitch(pitch_), bytes(static_cast<size_t>(pitch_ > 0 ? pitch_ : 1) * (h_ > 0 ? h_ : 1), fill)
    {
    }
    // Rows are pitch bytes apart and pixels three, and nothing checks the range, so callers keep x
    // and y inside the picture.
    const uint8_t *at(int x, int y) const { return &bytes[static_cast<size_t>(y) * pitch + 3 * x]; }
    // Brightness as one number from 0 to 765, which the curved tests compare against thresholds.
    // The mask tints neighbouring columns differently, so close comparisons need columns of the
    // same phase.
    int sum(int x, int y) const { return at(x, y)[0] + at(x, y)[1] + at(x, y)[2]; }
};

// A palettised picture: one index per pixel in px, row after row without padding, and 256 RGB
// triples of 8 bits in pal.
struct source {
    int w, h;
    std::vector<uint8_t> px;
    std::vector<uint8_t> pal;
};

// A picture with varied pixels for the tests where position matters. Each palette entry goes
// through kit_smk_widen before the filter sees it.
source kit_source(int w, int h)
{
    source s{w, h, kit_smk_picture(w, h, 3), std::vector<uint8_t>(768)};
    std::vector<uint8_t> pal6 = kit_smk_palette(7);
    for (size_t i = 0; i < 768; i++) {
        s.pal[i] = kit_smk_widen(pal6[i]);
    }
    return s;
}

// Every pixel index 1, which the palette makes grey v.
source flat(int w, int h, int v)
{
    source s{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 1), std::vector<uint8_t>(768, 0)};
    // Index 1 owns palette bytes 3 to 5. The other entries stay black, so a test can add a second
    // colour by setting another entry.
    s.pal[3] = s.pal[4] = s.pal[5] = static_cast<uint8_t>(v);
    return s;
}

// Passes the sizes and pitch the two structs carry. Tests of bad sizes or pointers call
// vidfx_render directly, because they need arguments that disagree with the buffers.
int render(vidfx_state *st, int mode, const source &s, picture &out)
{
    return vidfx_render(st, mode, s.px.data(), s.w, s.h, s.pal.data(), out.bytes.data(), out.w, out.h, out.pitch);
}

// Owns a filter state for one scope, so it is freed even when a failing ASSERT returns from the
// test early.
struct state {
    vidfx_state *s = vidfx_new();
    ~state() { vidfx_free(s); }
};

// Each case spoils one argument while the output stays usable. The call must return -1 and blacken
// the output rows it was told about, without touching the padding or anything beyond the stated
// size.
TEST(VidfxArguments, RefusedWithBlackRows)
{
    const source ok = kit_source(8, 6);
    struct bad_case {
        const char *name;
        std::function<int(vidfx_state *, picture &)> call;
    } cases[] = {
        {"no state", [&](vidfx_state *, picture &o) { return render(nullptr, 1, ok, o); }},
        {"no source",
         [&](vidfx_state *s, picture &o) {
             return vidfx_render(s, 1, nullptr, 8, 6, ok.pal.data(), o.bytes.data(), o.w, o.h, o.pitch);
         }},
        {"no palette",
         [&](vidfx_state *s, picture &o) {
             return vidfx_render(s, 1, ok.px.data(), 8, 6, nullptr, o.bytes.data(), o.w, o.h, o.pitch);
         }},
        {"source width 0",
         [&](vidfx_state *s, picture &o) {
             return vidfx_render(s, 1, ok.px.data(), 0, 6, ok.pal.data(), o.bytes.data(), o.w, o.h, o.pitch);
         }},
        {"source height -1",
         [&](vidfx_state *s, picture &o) {
             return vidfx_render(s, 1, ok.px.data(), 8, -1, ok.pal.data(), o.bytes.data(), o.w, o.h, o.pitch);
         }},
        {"output narrower than the source",
         [&](vidfx_state *s, picture &o) {
             return vidfx_render(s, 0, ok.px.data(), 8, 6, ok.pal.data(), o.bytes.data(), 7, o.h, o.pitch);
         }},
        {"output lower than the source",
         [&](vidfx_state *s, picture &o) {
             return vidfx_render(s, 3, ok.px.data(), 8, 6, ok.pal.data(), o.bytes.data(), o.w, 5, o.pitch);
         }},
    };
    for (const bad_case &c : cases) {
        // A new state and a new 0xAB buffer for each case, so black left by one refusal cannot
        // satisfy the next.
        state st;
        picture out(16, 12, 16 * 3 + 4);
        EXPECT_EQ(c.call(st.s, out), -1) << c.name;
        // The black area follows the size passed to the call, not the buffer. With an output width
        // of 7, 21 of the 52 bytes in each row turn black and the other 31 keep 0xAB.
        int rows = std::string(c.name) == "output lower than the source" ? 5 : 12;
        int cols = std::string(c.name) == "output narrower than the source" ? 7 : 16;
        for (int y = 0; y < 12; y++) {
            for (int i = 0; i < out.pitch; i++) {
                uint8_t want = y < rows && i < 3 * cols ? 0 : 0xAB;
                ASSERT_EQ(out.bytes[static_cast<size_t>(y) * out.pitch + i], want)
                    << c.name << ": row " << y << " byte " << i << (want ? " untouched" : " black");
            }
        }
    }
}

// Here the output itself is unusable, so blackening it could run outside the rows. The call must
// return -1 and leave every byte at 0xAB.
TEST(VidfxArguments, NothingWrittenWithoutRoomForTheRows)
{
    const source ok = kit_source(8, 6);
    state st;
    for (int pitch : {16 * 3 - 1, 0, -48}) {
        // The buffer always has the full 48 bytes per row; only the pitch passed to the call is
        // wrong.
        picture out(16, 12, 16 * 3);
        EXPECT_EQ(vidfx_render(st.s, 1, ok.px.data(), 8, 6, ok.pal.data(), out.bytes.data(), 16, 12, pitch), -1)
            << "pitch " << pitch << " is below three bytes per pixel";
        EXPECT_EQ(out.bytes, std::vector<uint8_t>(out.bytes.size(), 0xAB)) << "pitch " << pitch << ": nothing written";
    }
    picture out(16, 12, 16 * 3);
    EXPECT_EQ(vidfx_render(st.s, 1, ok.px.data(), 8, 6, ok.pal.data(), nullptr, 16, 12, 48), -1) << "no output";
    EXPECT_EQ(vidfx_render(st.s, 1, ok.px.data(), 8, 6, ok.pal.data(), out.bytes.data(), 0, 12, 48), -1)
        << "output width 0";
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(out.bytes.size(), 0xAB)) << "nothing written";
    // The same arguments with a good output succeed, which shows that the refusals above came from
    // the one value changed in each.
    EXPECT_EQ(vidfx_render(st.s, 1, ok.px.data(), 8, 6, ok.pal.data(), out.bytes.data(), 16, 12, 48), 0)
        << "a pitch of exactly three bytes per pixel is enough";
}

TEST(VidfxOriginal, CopiesAndRepeatsPixels)
{
    const source s = kit_source(12, 8);
    state st;
    // Two spare bytes per row; the check on byte 36 reads the first of them.
    picture same(12, 8, 36 + 2);
    ASSERT_EQ(render(st.s, VIDFX_ORIGINAL, s, same), 0);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 12; x++) {
            const uint8_t *want = &s.pal[3 * s.px[y * 12 + x]];
            ASSERT_EQ(std::vector<uint8_t>(same.at(x, y), same.at(x, y) + 3), std::vector<uint8_t>(want, want + 3))
                << "an exact copy at (" << x << ", " << y << ")";
        }
        EXPECT_EQ(same.bytes[static_cast<size_t>(y) * same.pitch + 36], 0xAB) << "the pitch's padding is untouched";
    }
    // Neither side is a whole multiple of the source, so pixels repeat unevenly. The source
    // position is the scaled one rounded down: row 3 takes 3 * 8 / 17 = 1, and the last column 29
    // * 12 / 30 = 11.
    picture big(30, 17, 90);
    ASSERT_EQ(render(st.s, VIDFX_ORIGINAL, s, big), 0);
    for (int y = 0; y < 17; y++) {
        for (int x = 0; x < 30; x++) {
            const uint8_t *want = &s.pal[3 * s.px[(y * 8 / 17) * 12 + x * 12 / 30]];
            ASSERT_EQ(std::vector<uint8_t>(big.at(x, y), big.at(x, y) + 3), std::vector<uint8_t>(want, want + 3))
                << "the source pixel (" << x * 12 / 30 << ", " << y * 8 / 17 << ") at (" << x << ", " << y << ")";
        }
    }
    // Values that name no mode fall back to the plain copy instead of being refused. The pitch of
    // 90 leaves no padding, so whole buffers can be compared.
    for (int mode : {5, 99, -1}) {
        picture other(30, 17, 90);
        ASSERT_EQ(render(st.s, mode, s, other), 0);
        EXPECT_EQ(other.bytes, big.bytes) << "mode " << mode << " renders as original";
    }
}

// The beam weight of the filters at distance d/64 of a row and level m.
int beam(int mode, int d, int m)
{
    // The CRT beam widens with brightness, from 0.2 of a row at level 0 to 0.38 at level 15. The
    // scanline beam has one width and ignores m.
    double width = mode == VIDFX_SCANLINES ? 0.25 : 0.2 + m * 0.18 / 15.0;
    double gain = mode == VIDFX_SCANLINES ? 1.55 : 1.06;
    double z = d / 64.0 / width;
    // A Gaussian as a weight in 1/256. The gain lifts the peak above 256: a scanline weight is 397
    // at distance 0 and 54 halfway between rows (d = 32), so sums need clamping.
    return static_cast<int>(std::lround(std::exp(-z * z / 2.0) * gain * 256.0));
}

// Where output row j falls between source rows r and r + 1 (fractions in 1/64 and 1/256).
void row_position(int j, int sh, int oh, int *r, int *f64, int *f256)
{
    // Pixel centres are matched, so r can be -1 or sh - 1, where one neighbour does not exist. For
    // 3 rows to 10, output row 0 gives c = -0.35, hence r = -1, f64 = 42 and f256 = 166; row 9
    // gives r = 2.
    double c = (j + 0.5) * sh / oh - 0.5;
    *r = static_cast<int>(std::floor(c));
    double f = c - *r;
    *f64 = std::clamp(static_cast<int>(std::lround(64 * f)), 0, 64);
    *f256 = std::clamp(static_cast<int>(std::lround(256 * f)), 0, 256);
}

TEST(VidfxBeams, FlatPicturesFollowTheBeamProfile)
{
    // 5x3 to 20x10: rows fall between source rows at uneven fractions, and the
    // first and last output rows lie beyond the outermost source rows.
    for (int v : {60, 250}) {
        const source s = flat(5, 3, v);
        state st;
        picture scan(20, 10, 60), crt(20, 10, 60);
        ASSERT_EQ(render(st.s, VIDFX_SCANLINES, s, scan), 0);
        ASSERT_EQ(render(st.s, VIDFX_CRT, s, crt), 0);
        // The top four bits give the 0 to 15 level that beam expects: grey 60 is level 3 and grey
        // 250 is level 15.
        const int level = v >> 4;
        // Below 1,200 columns the mask lifts a column's own channel by 1.1029 and
        // the two others by 0.86 of that.
        const int on = 282, off = 243;
        for (int j = 0; j < 10; j++) {
            int r, f64, f256;
            row_position(j, 3, 10, &r, &f64, &f256);
            // A row outside the source sends out no beam. Output row 0 is lit by source row 0
            // alone, at distance 64 - 42 = 22.
            int wa = r >= 0 ? 1 : 0, wb = r + 1 < 3 ? 1 : 0;
            // Scanlines round to nearest through the 128. Grey 60 in output row 0 has weight 154,
            // so (154 * 60 + 128) >> 8 = 36.
            int want_scan = std::min(
                255, (wa * beam(VIDFX_SCANLINES, f64, 0) * v + wb * beam(VIDFX_SCANLINES, 64 - f64, 0) * v + 128) >> 8);
            // The CRT sum is cut down, not rounded, and may pass 255 here: grey 250 in output row
            // 1 gives 262. Clamping waits until the mask and glow are applied.
            int beams = (wa * beam(VIDFX_CRT, f64, level) * v + wb * beam(VIDFX_CRT, 64 - f64, level) * v) >> 8;
            // Unlike the beams, the glow does not drop at the outer rows. On a flat picture the
            // two fractions add up to 256, so it is the same in every row: 8 for grey 60 and 37
            // for grey 250.
            int glow = (v * 38 * (256 - f256) + v * 38 * f256) >> 16;
            for (int x = 0; x < 20; x++) {
                for (int c = 0; c < 3; c++) {
                    ASSERT_EQ(scan.at(x, j)[c], want_scan) << "scanlines, grey " << v << ", row " << j;
                    int want_crt = std::min(255, ((beams * (c == x % 3 ? on : off)) >> 8) + glow);
                    ASSERT_EQ(crt.at(x, j)[c], want_crt)
                        << "crt, grey " << v << ", row " << j << ", column " << x << ", channel " << c;
                }
            }
        }
    }
}

// Checks both sides of the 1,200 column switch on one state, so the second render must also
// replace the first mask. The mask is read from the state after rendering, since that is when it
// is built.
TEST(VidfxBeams, WideOutputsHaveAStrongerMask)
{
    const source s = flat(4, 4, 100);
    state st;
    for (int w : {1199, 1200}) {
        picture out(w, 4, 3 * w);
        ASSERT_EQ(render(st.s, VIDFX_CRT, s, out), 0);
        int on = w < 1200 ? 282 : 320, off = w < 1200 ? 243 : 224;
        for (int r = 0; r < 3; r++) {
            int sum = 0;
            for (int c = 0; c < 3; c++) {
                EXPECT_EQ(st.s->mask[r][c], r == c ? on : off) << w << " columns: mask [" << r << "][" << c << "]";
                sum += st.s->mask[r][c];
            }
            // Each phase shares 768 among its channels, as 282 + 2 * 243 or 320 + 2 * 224, so the
            // stronger mask tints more without changing the overall brightness.
            EXPECT_EQ(sum, 3 * 256) << w << " columns: the mask's average gain is 1";
        }
    }
}

TEST(VidfxCurved, CornersBlackAndEdgesFade)
{
    const source s = flat(16, 12, 255);
    state st;
    picture out(64, 48, 64 * 3);
    ASSERT_EQ(render(st.s, VIDFX_CRT_CURVED, s, out), 0);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}}) {
        EXPECT_EQ(out.sum(x, y), 0) << "corner (" << x << ", " << y << ") is black";
    }
    // The middle row's first column lies half a column inside the picture, so
    // it shows a third of its light; three columns in (same mask phase) it is whole.
    EXPECT_GT(out.sum(0, 24), 0) << "the left edge is lit";
    // Doubling the edge asks for less than half the inner light. Columns 0 and 3 share a mask
    // phase, as do 63 and 60, so the mask cannot cause the difference.
    EXPECT_LT(out.sum(0, 24) * 2, out.sum(3, 24)) << "the left edge fades";
    EXPECT_GT(out.sum(63, 24), 0) << "the right edge is lit";
    EXPECT_LT(out.sum(63, 24) * 2, out.sum(60, 24)) << "the right edge fades";
    // The middle column's first row is an eighth of a source row inside.
    EXPECT_GT(out.sum(32, 0), 0) << "the top edge is lit";
    // In an unbent picture rows 0 and 3 lie equally far from the centre of source row 0, and the
    // beams alone would leave row 0 above half of row 3. The fade has to supply the rest.
    EXPECT_LT(out.sum(32, 0) * 2, out.sum(32, 3)) << "the top edge fades";
    EXPECT_GT(out.sum(32, 47), 0) << "the bottom edge is lit";
    EXPECT_LT(out.sum(32, 47) * 2, out.sum(32, 44)) << "the bottom edge fades";
    EXPECT_GT(out.sum(32, 24), 300) << "the middle is bright";
}

TEST(VidfxCurved, ThePictureBendsIntoABarrel)
{
    // A white quarter on the left and at the top of a black picture: its
    // edges bow toward the middle, most near the corners.
    source s = flat(32, 24, 0);
    // Index 2 becomes white, while flat has already filled the picture with index 1 as black.
    s.pal[6] = s.pal[7] = s.pal[8] = 255;
    for (int y = 0; y < 24; y++) {
        for (int x = 0; x < 32; x++) {
            if (x < 8 || y < 6) {
                s.px[y * 32 + x] = 2;
            }
        }
    }
    state st;
    picture out(128, 96, 128 * 3);
    ASSERT_EQ(render(st.s, VIDFX_CRT_CURVED, s, out), 0);
    // The last bright column of a row and the last bright row of a column.
    auto edge_x = [&](int y) {
        int last = -1;
        for (int x = 0; x < 64; x++) {
            last = out.sum(x, y) > 200 ? x : last;
        }
        return last;
    };
    // The same search downwards, where the dark gaps between beams make keeping the last hit
    // necessary. The column must lie right of the white left band.
    auto edge_y = [&](int x) {
        int last = -1;
        for (int y = 0; y < 48; y++) {
            last = out.sum(x, y) > 200 ? y : last;
        }
        return last;
    };
    // Eight source columns at four output pixels each end at column 31, and six source rows end at
    // row 23.
    EXPECT_NEAR(edge_x(48), 31, 1) << "in the middle the edge stays at a quarter of the width";
    EXPECT_GT(edge_x(90), edge_x(48)) << "near the bottom it moves inward";
    EXPECT_NEAR(edge_y(64), 23, 1) << "in the middle the edge stays at a quarter of the height (the beam spreads a row)";
    EXPECT_GT(edge_y(120), edge_y(64)) << "near the right it moves inward";
}

// One state goes through changes of mode, size or both, and each result must equal that of a new
// state. Tables kept from an earlier step would show up as a difference.
TEST(VidfxState, TablesFollowTheModeAndSizes)
{
    const source s = kit_source(16, 12);
    const struct {
        // The third to fourth step changes only the mode and the fifth to sixth only the height,
        // by one row. The last step returns to the first setup after others have replaced its
        // tables.
        int mode, w, h;
    } steps[] = {{VIDFX_CRT, 64, 48},       {VIDFX_SMOOTH, 40, 30}, {VIDFX_CRT_CURVED, 64, 48},
                 {VIDFX_SCANLINES, 64, 48}, {VIDFX_CRT, 64, 49},   {VIDFX_CRT, 64, 48}};
    state shared;
    for (const auto &step : steps) {
        picture a(step.w, step.h, step.w * 3), b(step.w, step.h, step.w * 3);
        state fresh;
        ASSERT_EQ(render(shared.s, step.mode, s, a), 0);
        ASSERT_EQ(render(fresh.s, step.mode, s, b), 0);
        EXPECT_EQ(a.bytes, b.bytes) << "mode " << step.mode << " at " << step.w << "x" << step.h
                                    << ": a reused state renders as a new one";
        EXPECT_EQ(shared.s->mode, step.mode) << "the tables are built for the mode";
        EXPECT_EQ(shared.s->out_h, step.h) << "the tables are built for the size";
    }
    // The 1x1 source and exact pitch are valid, so the width, one past the limit, is the only
    // reason to refuse.
    picture huge(65537, 1, 65537 * 3);
    EXPECT_EQ(render(shared.s, VIDFX_CRT, flat(1, 1, 9), huge), -1) << "a side beyond 65,536 is refused";
    EXPECT_EQ(huge.bytes, std::vector<uint8_t>(huge.bytes.size(), 0)) << "and the row is black";
    // The last step left VIDFX_CRT here, so the refused call itself must have reset the mode to
    // -1.
    EXPECT_EQ(shared.s->mode, -1) << "nothing is built";
}

} // namespace
