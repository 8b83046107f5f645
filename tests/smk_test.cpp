// Tests of the Smacker decoder on files from the kit's encoder: the header and
// its refusals, frames and their palettes, malformed frames, and audio track 0.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kit_bytes.h"
#include "kit_fs.h"
#include "kit_smk.h"
#include "le.h"
#include "smk.h"

namespace {

// A decoder over bytes it keeps alive.
struct opened {
    // Members are built in the order declared and the destructor body runs before they are
    // destroyed, so the buffer is there before the decoder opens on it and is freed after
    // smk_close.
    std::vector<uint8_t> bytes;
    smk_decoder *d = nullptr;
    // The vector is taken by value and moved in, so a caller may hand over a temporary. d stays
    // null when the file is refused, so tests assert on it before use.
    explicit opened(std::vector<uint8_t> b) : bytes(std::move(b)) { d = smk_open_mem(bytes.data(), bytes.size()); }
    ~opened() { smk_close(d); }
    // A copy would hold the same d, and both destructors would close it.
    opened(const opened &) = delete;
    opened &operator=(const opened &) = delete;
};

kit_smk_options options(int w, int h, int version = 2)
{
    // Fields not set here keep the defaults of kit_smk_options; tests change flags, tracks or runs
    // on the returned value.
    kit_smk_options o;
    o.version = version;
    o.width = w;
    o.height = h;
    return o;
}

std::vector<uint8_t> moving_file(int version = 2, int n = 4, kit_smk_layout *layout = nullptr)
{
    // When layout is given, kit_smk fills it with the offsets of the parts it wrote, which the
    // damaging tests use to find a frame, a tree or an audio chunk.
    return kit_smk(options(32, 24, version), kit_smk_moving(32, 24, n), layout);
}

// The colours the decoder should show for a 6-bit palette.
std::vector<uint8_t> widened(const std::vector<uint8_t> &pal6)
{
    // 256 entries of three components. pal6 is indexed without a check, so it must hold 768 values
    // too; an empty palette, which means no change in a frame, must not be passed.
    std::vector<uint8_t> out(768);
    for (size_t i = 0; i < 768; i++) {
        // Going by the values the palette tests spell out, 1 becomes 4, 3 becomes 12 and 63
        // becomes 255.
        out[i] = kit_smk_widen(pal6[i]);
    }
    return out;
}

// The ASSERT macros leave just this helper, so the calling test goes on after a mismatch. They
// also stop at the first wrong pixel instead of reporting thousands.
void expect_picture(const smk_decoder *d, const std::vector<uint8_t> &want, const char *what)
{
    const uint8_t *px = smk_pixels(d);
    // The cast comes first so the product is worked out in size_t, not int.
    size_t n = static_cast<size_t>(smk_width(d)) * smk_height(d);
    // The loop indexes want up to n, so the sizes must agree before it starts.
    ASSERT_EQ(want.size(), n) << what << ": picture size";
    for (size_t i = 0; i < n; i++) {
        // The message turns the index into x, y: in a picture 32 wide, index 70 is pixel 6, 2.
        ASSERT_EQ(px[i], want[i]) << what << ": pixel " << i % smk_width(d) << ", " << i / smk_width(d);
    }
}

std::string captured_open_failure(std::vector<uint8_t> b)
{
    testing::internal::CaptureStderr();
    smk_decoder *d = smk_open_mem(b.data(), b.size());
    std::string err = testing::internal::GetCapturedStderr();
    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(d, nullptr) << "the file is refused";
    // Does nothing for the null expected here, and frees the decoder if the file was opened after
    // all.
    smk_close(d);
    return err;
}

// Opening.

struct refusal {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char *name;
    // Changes a good file in place and may resize it; the layout gives the offsets that vary with
    // the content.
    std::function<void(std::vector<uint8_t> &, const kit_smk_layout &)> damage;
    const char *message; // after "smk: (memory): "
};

// Writes four bytes without a bounds check: at + 4 must not pass the end of b.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    le_put_u32(b.data() + at, v);
}

// The rows damage a 32x24 file of 4 frames, so the size messages show 24 or 32 for the side left
// alone. The offsets used are 4 for the width, 8 for the height, 12 for the frame count, 20 for
// the flags and 52 for a tree size, with the table of frame sizes starting at SMK_HEADER_SIZE.
const refusal REFUSALS[] = {
    {"ShorterThanHeader", [](auto &b, auto &) { b.resize(SMK_HEADER_SIZE - 1); }, "not a Smacker file"},
    {"Signature", [](auto &b, auto &) { b[3] = '3'; }, "not a Smacker file"},
    {"WidthZero", [](auto &b, auto &) { put32(b, 4, 0); }, "picture size 0x24 is outside 1..4096"},
    {"WidthTooLarge", [](auto &b, auto &) { put32(b, 4, 4097); }, "picture size 4097x24 is outside 1..4096"},
    {"HeightZero", [](auto &b, auto &) { put32(b, 8, 0); }, "picture size 32x0 is outside 1..4096"},
    {"HeightTooLarge", [](auto &b, auto &) { put32(b, 8, 4097); }, "picture size 32x4097 is outside 1..4096"},
    {"NoFrames", [](auto &b, auto &) { put32(b, 12, 0); }, "0 frames is outside 1..100000"},
    {"RingFramePastLimit",
     [](auto &b, auto &) {
         // SMK_MAX_FRAMES passes the count check by itself, as the FrameTableBeyondFile row relies
         // on. The ring frame adds one, which makes 100001.
         put32(b, 12, SMK_MAX_FRAMES);
         put32(b, 20, SMK_FLAG_RING);
     },
     "100001 frames is outside 1..100000"},
    {"CountThatWrapsWithRingFrame",
     [](auto &b, auto &) {
         // In 32 bits 0xFFFFFFFF + 1 would wrap to 0. The expected 4294967296 shows that the sum
         // has to be made in a wider type before the range check.
         put32(b, 12, 0xFFFFFFFF);
         put32(b, 20, SMK_FLAG_RING);
     },
     "4294967296 frames is outside 1..100000"},
    {"FrameTableBeyondFile", [](auto &b, auto &) { put32(b, 12, SMK_MAX_FRAMES); },
     "truncated: the frame table and trees need"},
    {"TreeSizeBeyondFile", [](auto &b, auto &) { put32(b, 52, 0xFFFFFFFF); },
     "truncated: the frame table and trees need 42949"},
    {"FrameSizesThatWrapIn32Bits", [](auto &b, auto &) { put32(b, SMK_HEADER_SIZE, 0xFFFFFFFC); },
     "truncated: the frames need 42949"},
    {"LastFrameCut", [](auto &b, auto &) { b.resize(b.size() - 4); }, "truncated: the frames need"},
    {"LowByteTreeTooLarge",
     [](auto &b, auto &l) {
         // Every bit 1: the first tree's low-byte tree branches until it
         // holds more nodes than 256 values need.
         memset(b.data() + l.trees_at, 0xFF, l.trees_size);
     },
     "MMap tree: damaged low-byte tree"},
};

// Adds nothing to the base class; it exists so that TEST_P has a fixture that carries a refusal as
// its parameter.
class SmkRefused : public testing::TestWithParam<refusal> {};

TEST_P(SmkRefused, WithAMessage)
{
    kit_smk_layout layout;
    std::vector<uint8_t> b = moving_file(2, 4, &layout);
    // The damage functions write at fixed offsets, so an empty result from the kit must stop the
    // test here.
    ASSERT_FALSE(b.empty());
    GetParam().damage(b, layout);
    std::string err = captured_open_failure(b);
    // The message is searched for as a substring, so a row may give just its start. The rows
    // ending in 42949 match the first digits of a need a little above 4294967295, whose last
    // digits depend on the file; a sum wrapped to 32 bits would give a small number instead.
    EXPECT_NE(err.find(std::string("smk: (memory): ") + GetParam().message), std::string::npos)
        << "the message names the fault; got: " << err;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of refusal.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const refusal &r, std::ostream *os)
{
    *os << r.name;
}

// The generator replaces the default numeric suffix, giving names such as
// DamagedHeaders/SmkRefused.WithAMessage/WidthZero that can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(DamagedHeaders, SmkRefused, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<refusal> &i) { return std::string(i.param.name); });

TEST(SmkOpen, HeaderFields)
{
    kit_smk_options o = options(32, 24, 4);
    o.flags = SMK_FLAG_RING;
    std::vector<kit_smk_frame> frames = kit_smk_moving(32, 24, 3);
    // With the ring flag set, the last frame of the list is written as the ring frame and left out
    // of the header's count, so 3 + 1 frames are seen by the decoder.
    frames.push_back(frames[0]);
    opened f(kit_smk(o, frames));
    ASSERT_NE(f.d, nullptr);
    EXPECT_EQ(smk_width(f.d), 32) << "width";
    EXPECT_EQ(smk_height(f.d), 24) << "height";
    EXPECT_EQ(smk_frames(f.d), 4) << "the ring frame counts beside the header's 3";
    EXPECT_EQ(f.d->version, 4) << "version";
    EXPECT_EQ(le_u32(f.bytes.data() + 12), 3u) << "the header counts 3";
}

TEST(SmkOpen, FrameTime)
{
    // A positive rate is in milliseconds, a negative one in hundredths of a millisecond (-6667
    // gives 66.67), and 0 stands for 100 ms. INT_MIN is there because its negation does not fit in
    // 32 bits: the result must be 2147483648 / 100.
    const struct {
        int32_t rate;
        double ms;
    } cases[] = {{40, 40.0}, {-6667, 66.67}, {0, 100.0}, {-100, 1.0}, {INT_MIN, 21474836.48}};
    for (const auto &c : cases) {
        std::vector<uint8_t> b = moving_file(2, 1);
        ASSERT_FALSE(b.empty());
        // The rate is the header word at 16. The cast keeps the two's complement bits, so -100 is
        // stored as 0xFFFFFF9C.
        le_put_u32(b.data() + 16, static_cast<uint32_t>(c.rate));
        opened f(b);
        ASSERT_NE(f.d, nullptr);
        EXPECT_DOUBLE_EQ(smk_frame_ms(f.d), c.ms) << "frame rate " << c.rate;
    }
}

TEST(SmkOpen, NullAndMissing)
{
    EXPECT_EQ(smk_width(nullptr), 0) << "null decoder";
    EXPECT_EQ(smk_next(nullptr), -1) << "null decoder";
    EXPECT_EQ(smk_pixels(nullptr), nullptr) << "null decoder";
    // These two calls return nothing to check; the test passes if they come back without a crash.
    smk_close(nullptr);
    smk_rewind(nullptr);
    std::string dir = kit_tmpdir();
    // One capture spans all three opens, so a message from any of them fails the check below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(smk_open_file((dir + "/missing.smk").c_str()), nullptr) << "a missing file";
    EXPECT_EQ(smk_open_file(dir.c_str()), nullptr) << "a folder";
    EXPECT_EQ(smk_open_file(nullptr), nullptr) << "no path";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "missing is not broken: nothing is said";
    kit_rmtree(dir);
}

TEST(SmkOpen, FromAFile)
{
    std::string dir = kit_tmpdir();
    std::vector<uint8_t> b = moving_file(2, 3);
    ASSERT_FALSE(b.empty());
    ASSERT_TRUE(kit_write_file(dir + "/clip.smk", b));
    smk_decoder *d = smk_open_file((dir + "/clip.smk").c_str());
    ASSERT_NE(d, nullptr) << "the file opens";
    EXPECT_EQ(smk_frames(d), 3);
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(smk_next(d), k);
        // The expected picture is drawn afresh by kit_smk_picture, which gives the same pixels as
        // frame k of kit_smk_moving.
        expect_picture(d, kit_smk_picture(32, 24, k), "frame from the file");
    }
    smk_close(d);

    // Breaks the signature, which starts at byte 0, while the rest of the file stays good.
    b[0] = 'X';
    ASSERT_TRUE(kit_write_file(dir + "/bad.smk", b));
    testing::internal::CaptureStderr();
    EXPECT_EQ(smk_open_file((dir + "/bad.smk").c_str()), nullptr) << "a damaged file";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bad.smk: not a Smacker file"), std::string::npos) << "the message names the file: " << err;
    // Refused after the decoder was made (its frames run past the end): the file's bytes are freed once.
    std::vector<uint8_t> cut = moving_file(2, 3);
    cut.resize(cut.size() - 10);
    ASSERT_TRUE(kit_write_file(dir + "/cut.smk", cut));
    testing::internal::CaptureStderr();
    EXPECT_EQ(smk_open_file((dir + "/cut.smk").c_str()), nullptr) << "a truncated file";
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cut.smk: truncated"), std::string::npos) << "the message says why: " << err;
    // Later messages name a path longer than the name the decoder keeps by its end.
    kit_smk_layout l;
    b = moving_file(2, 3, &l);
    ASSERT_FALSE(b.empty());
    // Opening does not look inside the frames, so this file still opens and the fault comes up in
    // smk_next. That is what makes the decoder use its stored name after smk_open_file has
    // returned.
    b[l.frame_at[0]] = 0; // an empty palette chunk
    // The 140-letter folder is not created here, so kit_write_file has to create missing parent
    // folders. The name stays below the usual limit of 255 for one path component.
    std::string deep = dir + "/" + std::string(140, 'x') + "/bad.smk";
    ASSERT_TRUE(kit_write_file(deep, b));
    d = smk_open_file(deep.c_str());
    ASSERT_NE(d, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(smk_next(d), -1) << "a malformed frame";
    err = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match at the very start alone, so this is a starts-with test.
    EXPECT_EQ(err.rfind("smk: ...", 0), 0u) << "the start of the path is cut: " << err;
    EXPECT_NE(err.find("xxx/bad.smk: frame 0 is malformed"), std::string::npos) << "the end is kept: " << err;
    smk_close(d);
    kit_rmtree(dir);
}

// Frames.

TEST(SmkFrames, EveryBlockKindRoundTrips)
{
    for (int version : {2, 4}) {
        for (bool cache : {true, false}) {
            kit_smk_options o = options(64, 48, version);
            o.cache = cache;
            std::vector<kit_smk_frame> frames = kit_smk_moving(64, 48, 7);
            opened f(kit_smk(o, frames));
            ASSERT_NE(f.d, nullptr);
            // Lives outside the frame loop because a frame without a palette keeps the colours of
            // the one before. Frame 0 must bring a palette, or the memcmp below would read 768
            // bytes from an empty vector.
            std::vector<uint8_t> pal;
            for (int k = 0; k < 7; k++) {
                SCOPED_TRACE("version " + std::to_string(version) + (cache ? " with" : " without") +
                             " cache leaves, frame " + std::to_string(k));
                ASSERT_EQ(smk_next(f.d), k) << "frame index";
                expect_picture(f.d, frames[k].pixels, "picture");
                if (!frames[k].palette.empty()) {
                    pal = widened(frames[k].palette);
                }
                ASSERT_EQ(memcmp(smk_palette(f.d), pal.data(), 768), 0) << "palette";
            }
        }
    }
}

TEST(SmkFrames, RingFrameAndRewindClearPictureAndPalette)
{
    // Frame 0 leaves its left half at 0 (skip blocks) and palette entries
    // 0..9 black (kept entries); the later frames fill both.
    kit_smk_options o = options(16, 8);
    o.flags = SMK_FLAG_RING;
    // The ring flag makes the third of these the ring frame, so the header counts two.
    std::vector<kit_smk_frame> frames(3);
    frames[0].pixels.assign(16 * 8, 0);
    for (int y = 0; y < 8; y++) {
        for (int x = 8; x < 16; x++) {
            // The right half gets the values 28 to 35, by column, so none of it can be mistaken
            // for a cleared 0.
            frames[0].pixels[y * 16 + x] = static_cast<uint8_t>(20 + x);
        }
    }
    frames[0].palette = kit_smk_palette(0);
    // 30 bytes are the 10 entries of three components that must stay black.
    std::fill(frames[0].palette.begin(), frames[0].palette.begin() + 30, 0);
    frames[1].pixels.assign(16 * 8, 7);
    frames[1].palette = kit_smk_palette(40);
    frames[2] = frames[0]; // the ring frame
    frames[2].palette = kit_smk_palette(0);
    std::fill(frames[2].palette.begin(), frames[2].palette.begin() + 30, 0);
    opened f(kit_smk(o, frames));
    ASSERT_NE(f.d, nullptr);
    ASSERT_EQ(smk_frames(f.d), 3) << "two frames and the ring frame";
    std::vector<uint8_t> first_pal = widened(frames[0].palette);
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(smk_next(f.d), k);
    }
    // No smk_rewind is called here: smk_next itself goes back from index 2 to 0.
    ASSERT_EQ(smk_next(f.d), 0) << "after the last frame decoding starts again at frame 0";
    expect_picture(f.d, frames[0].pixels, "frame 0 after the wrap (its skipped half cleared)");
    EXPECT_EQ(memcmp(smk_palette(f.d), first_pal.data(), 768), 0) << "frame 0's palette, kept entries black";

    ASSERT_EQ(smk_next(f.d), 1);
    // Frame 1 has just filled the picture with 7 and loaded its own colours, so the zeros checked
    // next must come from the rewind.
    smk_rewind(f.d);
    expect_picture(f.d, std::vector<uint8_t>(16 * 8, 0), "after smk_rewind");
    EXPECT_EQ(memcmp(smk_palette(f.d), std::vector<uint8_t>(768, 0).data(), 768), 0) << "black after smk_rewind";
    EXPECT_EQ(smk_next(f.d), 0) << "smk_rewind starts at frame 0";
}

TEST(SmkFrames, UncoveredColumnsAndRowsStayZero)
{
    // 6x6: one block; columns 4-5 and rows 4-5 are not coded.
    kit_smk_frame fr;
    fr.palette = kit_smk_palette(1);
    // The source is 5 in all 36 pixels. The 20 outside the 4x4 block are lost in coding, which the
    // zeros in want stand for.
    fr.pixels.assign(36, 5);
    opened f(kit_smk(options(6, 6), {fr}));
    ASSERT_NE(f.d, nullptr);
    ASSERT_EQ(smk_next(f.d), 0);
    std::vector<uint8_t> want(36, 0);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            want[y * 6 + x] = 5;
        }
    }
    expect_picture(f.d, want, "only the whole block is drawn");
}

TEST(SmkFrames, DoubledRowsAreHeldTwice)
{
    // The two flags differ in name, but the decoder is expected to treat them alike: both hold a
    // stored row twice.
    for (uint32_t flag : {SMK_FLAG_INTERLACED, SMK_FLAG_DOUBLED}) {
        kit_smk_options o = options(32, 24);
        o.flags = flag;
        std::vector<kit_smk_frame> frames = kit_smk_moving(32, 24, 3);
        opened f(kit_smk(o, frames));
        ASSERT_NE(f.d, nullptr);
        EXPECT_EQ(smk_height(f.d), 48) << "flag " << flag << " doubles the height";
        for (int k = 0; k < 3; k++) {
            ASSERT_EQ(smk_next(f.d), k);
            std::vector<uint8_t> want;
            for (int y = 0; y < 24; y++) {
                for (int r = 0; r < 2; r++) {
                    // Appends row y of 32 pixels on both passes of r, so stored row 5 lands on
                    // rows 10 and 11 and the picture grows to 32 x 48.
                    want.insert(want.end(), frames[k].pixels.begin() + y * 32, frames[k].pixels.begin() + y * 32 + 32);
                }
            }
            expect_picture(f.d, want, "each stored row twice");
        }
    }
}

TEST(SmkFrames, AbsentTreesReadZero)
{
    // Every block a two-colour block of one-block runs: every type value is 0,
    // so the type tree is left out.
    kit_smk_options o = options(16, 8);
    o.runs = false;
    kit_smk_frame a;
    a.palette = kit_smk_palette(2);
    for (int i = 0; i < 16 * 8; i++) {
        // Any four pixels side by side include an index divisible by 3 and one that is not, so
        // each 4x4 block holds both 40 and 41 and no other colour.
        a.pixels.push_back(i % 3 ? 40 : 41);
    }
    // Forced two-colour blocks of one colour: every map is 0, so the map tree
    // is left out.
    kit_smk_frame c;
    c.palette = kit_smk_palette(2);
    c.pixels.assign(16 * 8, 99);
    // A 16x8 picture has 4 x 2 = 8 blocks, and kinds needs one entry for each.
    c.kinds.assign(8, KIT_SMK_MONO);

    opened g(kit_smk(o, {a}));
    ASSERT_NE(g.d, nullptr);
    // Checked before decoding, because if the encoder had written the tree, the picture test below
    // would pass without touching the absent-tree path.
    EXPECT_EQ(g.d->trees[SMK_TREE_TYPE].empty, 1) << "type tree left out";
    EXPECT_EQ(g.d->trees[SMK_TREE_FULL].empty, 1) << "no full blocks: full tree left out";
    ASSERT_EQ(smk_next(g.d), 0);
    expect_picture(g.d, a.pixels, "every block read as a one-block mono run");

    opened h(kit_smk(o, {c}));
    ASSERT_NE(h.d, nullptr);
    EXPECT_EQ(h.d->trees[SMK_TREE_MMAP].empty, 1) << "map tree left out";
    ASSERT_EQ(smk_next(h.d), 0);
    expect_picture(h.d, c.pixels, "every pixel takes colour 0 of its block");
}

// The palette after applying one written chunk to kit_smk_palette(0).
std::vector<uint8_t> palette_after(const std::vector<uint8_t> &commands)
{
    // A 4x4 picture is a single block, which keeps the files small. Frame 0 sets the known
    // colours, and frame 1 carries the commands as raw bytes in place of a palette for the encoder
    // to code.
    std::vector<kit_smk_frame> frames(2);
    frames[0].pixels.assign(16, 1);
    frames[0].palette = kit_smk_palette(0);
    frames[1].palette_chunk = commands;
    opened f(kit_smk(options(4, 4), frames));
    EXPECT_NE(f.d, nullptr);
    // An ASSERT cannot be used here, so a failed open gives an empty vector, and the callers stop
    // on their check for 768 bytes.
    if (!f.d) {
        return {};
    }
    EXPECT_EQ(smk_next(f.d), 0);
    EXPECT_EQ(smk_next(f.d), 1) << "the chunk is applied";
    // Copied out, because the decoder that owns the palette is closed when f goes out of scope.
    return std::vector<uint8_t>(smk_palette(f.d), smk_palette(f.d) + 768);
}

// The commands run from entry 0 upwards. 0x80 | n keeps n + 1 entries, 0x40 | n followed by s
// copies n + 1 entries starting at s, and a byte below 0x40 starts a colour of three bytes. The
// cases drive the source, the destination and the input past their ends in turn.
TEST(SmkPalette, CommandsStayInsideThePalette)
{
    const std::vector<uint8_t> old = widened(kit_smk_palette(0));
    auto entry = [](const std::vector<uint8_t> &p, int i) { return std::vector<uint8_t>(&p[3 * i], &p[3 * i + 3]); };
    {
        // 10 entries copied from entry 250: sources 256..259 do not exist, so
        // entries 6..9 keep their colours.
        std::vector<uint8_t> p = palette_after({0x40 | 9, 250, 0x80 | 127, 0x80 | 117});
        // The chunk walks the whole palette: 10 entries copied, then 128 + 118 = 246 kept, which
        // ends exactly at 256.
        ASSERT_EQ(p.size(), 768u);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(entry(p, i), entry(old, 250 + i)) << "entry " << i << " copies entry " << 250 + i;
        }
        for (int i = 6; i < 256; i++) {
            EXPECT_EQ(entry(p, i), entry(old, i)) << "entry " << i << " keeps its colour";
        }
    }
    {
        // 16 entries copied into 248: only 248..255 exist.
        std::vector<uint8_t> p = palette_after({0x80 | 127, 0x80 | 119, 0x40 | 15, 0});
        // 128 + 120 = 248 entries are kept first, so the copy writes from 248 and its ninth entry
        // would already be number 256.
        ASSERT_EQ(p.size(), 768u);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(entry(p, 248 + i), entry(old, i)) << "entry " << 248 + i << " copies entry " << i;
        }
        EXPECT_EQ(entry(p, 0), entry(old, 0)) << "nothing wraps to the start";
    }
    {
        // Colours past entry 255 are ignored; components lose their two high bits.
        std::vector<uint8_t> p = palette_after({0x3F, 0xFF, 0xC1, 0x80 | 127, 0x80 | 125, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
        // The first colour fills entry 0 and 128 + 126 = 254 entries are kept, so 1, 2, 3 lands on
        // entry 255 and 4, 5, 6 would be entry 256.
        ASSERT_EQ(p.size(), 768u);
        EXPECT_EQ(entry(p, 0), (std::vector<uint8_t>{255, 255, 4})) << "63, 0xFF & 63, 0xC1 & 63 widened";
        EXPECT_EQ(entry(p, 255), (std::vector<uint8_t>{4, 8, 12})) << "entry 255 from 1, 2, 3";
        EXPECT_EQ(entry(p, 1), entry(old, 1)) << "the colour after entry 255 lands nowhere";
    }
    {
        // A chunk that ends inside a colour (its length byte and 7 bytes)
        // changes nothing more.
        std::vector<uint8_t> p = palette_after({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
        // The seven bytes make two whole colours, 1, 2, 3 and 4, 5, 6, and leave the 7 without its
        // other two components.
        ASSERT_EQ(p.size(), 768u);
        EXPECT_EQ(entry(p, 0), (std::vector<uint8_t>{4, 8, 12}));
        EXPECT_EQ(entry(p, 1), (std::vector<uint8_t>{16, 20, 24}));
        EXPECT_EQ(entry(p, 2), entry(old, 2)) << "the cut colour is not applied";
    }
}

TEST(SmkMalformed, FrameCountsButChangesNothing)
{
    struct damage_case {
        const char *name;
        std::function<void(std::vector<uint8_t> &, const kit_smk_layout &)> damage;
        const char *fault;
    } cases[] = {
        {"palette longer than the frame", [](auto &b, auto &l) { b[l.frame_at[1]] = 255; },
         "palette chunk longer than the frame"},
        {"empty palette", [](auto &b, auto &l) { b[l.frame_at[1]] = 0; }, "empty palette chunk"},
        {"audio chunk of length 3", [](auto &b, auto &l) { put32(b, l.audio_at[0][1], 3); },
         "audio chunk outside the frame"},
        {"audio chunk that wraps 32 bits", [](auto &b, auto &l) { put32(b, l.audio_at[0][1], 0xFFFFFFFC); },
         "audio chunk outside the frame"},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        kit_smk_options o = options(32, 24);
        // A raw track gives each frame an audio chunk, whose length word two of the cases damage
        // through audio_at[track][frame].
        o.tracks[0] = {22050, false, false, false};
        std::vector<kit_smk_frame> frames = kit_smk_moving(32, 24, 4);
        // Frame 1 gets colours of its own so that a leak would show. In the audio cases its
        // palette chunk is good and comes before the fault, so the decoder must check the whole
        // frame before it changes the palette.
        frames[1].palette = kit_smk_palette(77);
        for (kit_smk_frame &f : frames) {
            f.audio[0] = kit_smk_tone(100, false, false, 0);
        }
        kit_smk_layout l;
        std::vector<uint8_t> b = kit_smk(o, frames, &l);
        ASSERT_FALSE(b.empty());
        c.damage(b, l);
        opened f(b);
        ASSERT_NE(f.d, nullptr);
        ASSERT_EQ(smk_next(f.d), 0);
        // A copy, since the decoder may overwrite the memory behind smk_palette in the next call.
        std::vector<uint8_t> pal(smk_palette(f.d), smk_palette(f.d) + 768);
        testing::internal::CaptureStderr();
        EXPECT_EQ(smk_next(f.d), -1) << "the frame is malformed";
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("smk: (memory): frame 1 is malformed (") + c.fault), std::string::npos)
            << "the message names the frame and the fault: " << err;
        expect_picture(f.d, frames[0].pixels, "the picture keeps frame 0");
        EXPECT_EQ(memcmp(smk_palette(f.d), pal.data(), 768), 0) << "the palette keeps frame 0's";
        EXPECT_EQ(smk_next(f.d), 2) << "the malformed frame counts as decoded";
        smk_rewind(f.d);
        // Plays frame 0 again, unchecked, to reach the malformed frame a second time.
        smk_next(f.d);
        testing::internal::CaptureStderr();
        EXPECT_EQ(smk_next(f.d), -1) << "still malformed after a rewind";
        // The record of the reported fault has to outlast smk_rewind, or a looping clip would
        // print the message on each round.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the fault is reported once";
    }
}

// Audio.

std::vector<int16_t> expected_pcm(const std::vector<std::vector<int>> &chunks, bool bits16)
{
    std::vector<int16_t> out;
    for (const auto &c : chunks) {
        for (int v : c) {
            // 8-bit samples are unsigned around 128 and are scaled to 16 bits: 128 gives 0, 0
            // gives -32768 and 255 gives 32512. 16-bit samples pass unchanged.
            out.push_back(static_cast<int16_t>(bits16 ? v : (v - 128) * 256));
        }
    }
    return out;
}

struct pcm {
    // Starts as the failure code, so a result not filled in does not look like a decoded track.
    int rc = -1;
    std::vector<int16_t> samples;
    int rate = 0, channels = 0;
};

pcm audio_of(const std::vector<uint8_t> &b)
{
    pcm out;
    smk_decoder *d = smk_open_mem(b.data(), b.size());
    EXPECT_NE(d, nullptr);
    int16_t *s = nullptr;
    int n = 0;
    out.rc = smk_audio(d, &s, &n, &out.rate, &out.channels);
    if (out.rc == 0) {
        // On success the sample buffer belongs to the caller, so it is copied and then released
        // with free. On failure s is not touched.
        out.samples.assign(s, s + n);
        free(s);
    }
    smk_close(d);
    return out;
}

TEST(SmkAudio, EveryFormatDecodes)
{
    for (bool packed : {false, true}) {
        for (bool bits16 : {false, true}) {
            for (bool stereo : {false, true}) {
                for (bool absent : {false, true}) {
                    // Raw audio has no trees to leave out, so this pair would repeat the case
                    // before it.
                    if (absent && !packed) {
                        continue;
                    }
                    SCOPED_TRACE(std::string(packed ? "packed" : "raw") + (bits16 ? " 16-bit" : " 8-bit") +
                                 (stereo ? " stereo" : " mono") + (absent ? ", zero trees left out" : ""));
                    kit_smk_options o = options(16, 16);
                    o.tracks[0] = {32000, stereo, bits16, packed};
                    // A second track with another rate and a chunk in each frame: the decoder must
                    // step over it and keep its samples out of track 0.
                    o.tracks[1] = {8000, false, false, true};
                    o.absent_audio_trees = absent;
                    std::vector<kit_smk_frame> frames = kit_smk_moving(16, 16, 4);
                    std::vector<std::vector<int>> chunks;
                    for (int k = 0; k < 4; k++) {
                        std::vector<int> s = kit_smk_tone(120 + 10 * k, stereo, bits16, 130 * k);
                        // The constant is not 0, so the starting sample must still be read
                        // correctly when the trees hold nothing but zero differences.
                        if (k == 1) {
                            // Silence: every difference 0.
                            std::fill(s.begin(), s.end(), bits16 ? -7 : 3);
                        }
                        // Frame 2 gets no chunk on track 0. The expected samples of frames 1 and 3
                        // follow each other directly, with no gap filled in.
                        if (k != 2) {
                            frames[k].audio[0] = s;
                            chunks.push_back(s);
                        }
                        frames[k].audio[1] = kit_smk_tone(33, false, false, 0);
                    }
                    pcm got = audio_of(kit_smk(o, frames));
                    ASSERT_EQ(got.rc, 0) << "track 0 decodes";
                    EXPECT_EQ(got.rate, 32000) << "rate";
                    EXPECT_EQ(got.channels, stereo ? 2 : 1) << "channels";
                    std::vector<int16_t> want = expected_pcm(chunks, bits16);
                    ASSERT_EQ(got.samples.size(), want.size()) << "sample count over all chunks";
                    for (size_t i = 0; i < want.size(); i++) {
                        ASSERT_EQ(got.samples[i], want[i]) << "sample " << i;
                    }
                }
            }
        }
    }
}

TEST(SmkAudio, NoTrack)
{
    std::vector<uint8_t> b = moving_file(2, 2);
    EXPECT_EQ(audio_of(b).rc, -1) << "no track 0";
    kit_smk_options o = options(16, 16);
    o.tracks[0] = {22050, false, false, false};
    std::vector<kit_smk_frame> frames = kit_smk_moving(16, 16, 2);
    frames[0].audio[0] = kit_smk_tone(10, false, false, 0);
    b = kit_smk(o, frames);
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(audio_of(b).rc, 0) << "the track as written";
    std::vector<uint8_t> c = b;
    // 72 is the offset of track 0's rate word, which holds the rate and the flag bits together.
    // The rate alone does not make a track.
    le_put_u32(c.data() + 72, 22050); // data bit clear
    EXPECT_EQ(audio_of(c).rc, -1) << "a rate word without the data bit";
    le_put_u32(c.data() + 72, SMK_AUDIO_PRESENT);
    EXPECT_EQ(audio_of(c).rc, -1) << "a rate of 0";
    o.tracks[0].packed = true;
    // The header still announces the track, but no frame brings data for it, and that counts as
    // failure rather than as an empty success.
    frames[0].audio[0].clear();
    EXPECT_EQ(audio_of(kit_smk(o, frames)).rc, -1) << "a track without a chunk holds no sample";
}

// A packed 8-bit mono track of 4 chunks of 100 samples, and where they are.
std::vector<uint8_t> packed_track(kit_smk_layout *l, std::vector<std::vector<int>> *chunks, int n = 4)
{
    // The chunks are appended in frame order, so chunks[k] holds the samples written at
    // l->audio_at[0][k].
    kit_smk_options o = options(16, 16);
    o.tracks[0] = {22050, false, false, true};
    std::vector<kit_smk_frame> frames = kit_smk_moving(16, 16, n);
    for (int k = 0; k < n; k++) {
        frames[k].audio[0] = kit_smk_tone(100, false, false, 100 * k);
        chunks->push_back(frames[k].audio[0]);
    }
    return kit_smk(o, frames, l);
}

TEST(SmkAudio, DamageEndsTheTrackKeepingWhatCameBefore)
{
    struct damage_case {
        const char *name;
        std::function<void(std::vector<uint8_t> &, const kit_smk_layout &)> damage;
        // Indexes of the chunks expected in the result. Most damage ends the track at the bad
        // chunk, but clearing the data bit of chunk 1 just skips it, so 0, 2 and 3 remain.
        std::vector<int> kept; // chunks decoded
        // Null means the case is not a fault and stderr must stay empty.
        const char *message;
    } cases[] = {
        {"declared size above the cap", [](auto &b, auto &l) { put32(b, l.audio_at[0][2] + 4, SMK_AUDIO_CHUNK_MAX + 1); },
         {0, 1}, "audio of frame 2 is malformed"},
        {"chunk length beyond the frame", [](auto &b, auto &l) { put32(b, l.audio_at[0][1], 0xFFFFFFF8); }, {0},
         "audio of frame 1 is malformed"},
        {"chunk shorter than 8 bytes", [](auto &b, auto &l) { put32(b, l.audio_at[0][3], 7); }, {0, 1, 2},
         "audio of frame 3 is malformed"},
        {"palette chunk beyond the frame", [](auto &b, auto &l) { b[l.frame_at[3]] = 255; }, {0, 1, 2},
         "audio of frame 3 is malformed"},
        {"chunk without data", [](auto &b, auto &l) { b[l.audio_at[0][1] + 8] &= 0xFE; }, {0, 2, 3}, nullptr},
        {"an 8-byte chunk that exactly ends its frame",
         [](auto &b, auto &l) {
             // The last frame and the file end after the chunk's length and
             // size words: no data flags follow them.
             const size_t at = l.audio_at[0][3], size = at - l.frame_at[3] + 8;
             // size runs from the start of the frame to the end of the chunk's two 4-byte words. A
             // failed ASSERT leaves just this lambda, not the test.
             ASSERT_EQ(size % 4, 0u) << "frame sizes are whole words";
             // The length counts its own word and the size word, so 8 is the smallest that can be
             // accepted; the case with 7 is refused.
             put32(b, at, 8);
             // Entry 3 of the frame size table must shrink as well, or the file would be refused
             // as truncated on opening.
             put32(b, SMK_HEADER_SIZE + 4 * 3, static_cast<uint32_t>(size));
             // The file ends with it, in a buffer of just that size (a read past it shows under ASan).
             std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(l.frame_at[3] + size));
             // Swapping in a new vector gives an allocation of the exact size; resize would keep
             // the old one, and a read past the end would go unseen.
             b.swap(cut);
         },
         {0, 1, 2}, nullptr},
        {"damaged tree",
         [](auto &b, auto &l) {
             // Data present, mono, 8-bit, then a tree of nothing but inner nodes.
             size_t at = l.audio_at[0][2];
             // The 8 bytes of length and size words plus the 40 overwritten bytes make 48, so the
             // fill stays inside this chunk.
             ASSERT_GE(le_u32(b.data() + at), 48u) << "room for 40 bytes of inner nodes";
             memset(b.data() + at + 8, 0xFF, 40);
             // Bits are read from the lowest up: 0xF9 gives 1 for data, 0 for mono, 0 for 8-bit,
             // then ones that run on into the 0xFF bytes.
             b[at + 8] = 0xF9;
         },
         {0, 1}, "audio of frame 2 has a damaged tree"},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        kit_smk_layout l;
        std::vector<std::vector<int>> chunks;
        std::vector<uint8_t> b = packed_track(&l, &chunks);
        ASSERT_FALSE(b.empty());
        c.damage(b, l);
        std::vector<std::vector<int>> kept;
        for (int k : c.kept) {
            // Built from the samples given to the encoder, not from a second decode.
            kept.push_back(chunks[k]);
        }
        testing::internal::CaptureStderr();
        pcm got = audio_of(b);
        std::string err = testing::internal::GetCapturedStderr();
        // Damage after the first good chunk still counts as success with a shorter track.
        ASSERT_EQ(got.rc, 0) << "what came before is kept";
        EXPECT_EQ(got.samples, expected_pcm(kept, false)) << "the samples of the chunks kept";
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << "message: " << err;
        } else {
            EXPECT_EQ(err, "") << "a sound track says nothing";
        }
    }
}

TEST(SmkAudio, TotalIsBoundedBeforeAllocating)
{
    // Nine chunks that each declare the largest size allowed hold more samples
    // than a track may; nothing is decoded.
    kit_smk_layout l;
    std::vector<std::vector<int>> chunks;
    std::vector<uint8_t> b = packed_track(&l, &chunks, 9);
    ASSERT_FALSE(b.empty());
    for (int k = 0; k < 9; k++) {
        // The size word follows the length word, hence + 4. The chunks still hold 100 samples
        // each, so the refusal must rest on the declared sizes alone.
        put32(b, l.audio_at[0][k] + 4, SMK_AUDIO_CHUNK_MAX);
    }
    testing::internal::CaptureStderr();
    pcm got = audio_of(b);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.rc, -1) << "the track is refused";
    // 150994944 is 9 x 16777216, the largest chunk at one byte a sample, and the limit 134217728
    // is 8 x 16777216, so the ninth chunk is the one too many.
    EXPECT_NE(err.find("audio track of 150994944 samples is longer than 134217728"), std::string::npos)
        << "message: " << err;
}

} // namespace
