// The launch picture: its name from the briefing record, the canvas in the picture's own palette, the five
// insert frames over it, the files that are missing or short, the fade level and the picture's area; and the
// picture drawn on the software Vulkan and read back.
#include "glview.h"
#include "glview_internal.h"

#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_launch.h"
#include "rb_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using image = std::vector<uint32_t>;

uint32_t rgba(unsigned r, unsigned g, unsigned b)
{
    // Red takes the lowest byte, so rgba(252, 0, 0) is 0xFF0000FC. Components must not exceed 255,
    // or their high bits would spill into the next channel.
    return r | g << 8 | b << 16 | 0xFF000000u;
}

const uint32_t BLACK = 0xFF000000u;

image canvas_of(const std::vector<uint8_t> &file, int *rc)
{
    // The filler has alpha 0x12, which no opaque colour has, so a pixel that drop_canvas leaves
    // alone can be told from one it wrote.
    image c(DROP_W * DROP_H, 0x12345678u);
    *rc = drop_canvas(file.data(), file.size(), c.data());
    return c;
}

// The standard picture as its description says: the three bands in their palette colours (6-bit times 4,
// at most 255), black in the transparent box and where the index has no palette entry.
image standard_reference()
{
    image ref(DROP_W * DROP_H);
    for (int y = 0; y < DROP_H; y++) {
        for (int x = 0; x < DROP_W; x++) {
            // Bands change at rows 160 and 320. The 6-bit components 63, 40 and 10 become 252, 160
            // and 40, while 70 would become 280 and is held at 255.
            uint32_t c = y < 160 ? rgba(252, 0, 0) : y < 320 ? rgba(0, 160, 0) : rgba(255, 40, 255);
            // Both box limits are inclusive: the hole is 100 by 60 pixels inside the green band,
            // and the unlisted patch is 10 by 10 inside the bottom one.
            bool hole = x >= 100 && x <= 199 && y >= 200 && y <= 259;
            bool unlisted = x >= 300 && x <= 309 && y >= 400 && y <= 409;
            ref[static_cast<size_t>(y * DROP_W + x)] = hole || unlisted ? BLACK : c;
        }
    }
    return ref;
}

// How many pixels differ, and the first of them.
std::string differences(const image &got, const image &want)
{
    // The loop runs over got's size, so want must be at least as long.
    size_t n = 0, first = 0;
    for (size_t i = 0; i < got.size(); i++) {
        // n++ is evaluated only for a differing pixel: it counts every one, but equals 0 just for
        // the first, whose index is kept.
        if (got[i] != want[i] && n++ == 0) {
            first = i;
        }
    }
    if (n == 0) {
        return "";
    }
    char buf[128];
    // The index is turned back into column and row: with 640 pixels a row, 12810 is column 10 of
    // row 20.
    snprintf(buf, sizeof buf, "%zu pixels differ, the first at %zu,%zu: %08x, expected %08x", n,
             first % DROP_W, first / DROP_W, got[first], want[first]);
    return buf;
}

TEST(GlviewDrop, TheCanvasIsTheFirstFrameInThePicturesPaletteAndOpaqueBlackElsewhere)
{
    // Starting at -1 makes the check for 0 depend on a result that the call really stored.
    int rc = -1;
    image c = canvas_of(kit_launch_standard_picture(), &rc);
    ASSERT_EQ(rc, 0) << "the standard picture composes";
    EXPECT_EQ(differences(c, standard_reference()), "") << "the canvas against the picture's description";
    EXPECT_EQ(c[0], rgba(252, 0, 0)) << "red lowest, alpha 255 highest";
    EXPECT_EQ(c[400 * DROP_W], rgba(255, 40, 255)) << "a component of 70 times 4 stops at 255";
}

TEST(GlviewDrop, PaletteBlocksThatPassTheFileEndLeaveTheirColoursBlack)
{
    kit_shp_image img = kit_launch_standard_image();
    std::vector<kit_launch_pal> pal = kit_launch_standard_palette();
    std::vector<uint8_t> plain = kit_launch_picture({img}, pal);
    // The palette block closes the file: a 4-byte count, then 4 bytes for each entry. Three
    // entries, for example, would put its start 16 bytes before the end.
    size_t block = plain.size() - 4 - 4 * pal.size();
    // The last two arguments of kit_launch_picture override the stored count and the block's
    // offset, with -1 keeping the count. Adding 4 to 0xFFFFFFFC gives 0 in 32 bits, so a bounds
    // check in that width would accept the offset. Cutting one byte off the file costs only the
    // last entry, which colours the bottom band.
    struct {
        const char *what;
        std::vector<uint8_t> file;
        uint32_t top, middle, bottom;
    } cases[] = {
        {"a count above the entries stored", kit_launch_picture({img}, pal, 40), rgba(252, 0, 0),
         rgba(0, 160, 0), rgba(255, 40, 255)},
        {"the last entry cut short by the file's end", std::vector<uint8_t>(plain.begin(), plain.end() - 1),
         rgba(252, 0, 0), rgba(0, 160, 0), BLACK},
        {"a header that needs four bytes more than the file has",
         kit_launch_picture({img}, pal, -1, plain.size() - 3), BLACK, BLACK, BLACK},
        {"an offset near 4 GiB (no wrap-around)", kit_launch_picture({img}, pal, -1, 0xFFFFFFFCu), BLACK,
         BLACK, BLACK},
        {"the block's own offset", kit_launch_picture({img}, pal, -1, static_cast<int64_t>(block)),
         rgba(252, 0, 0), rgba(0, 160, 0), rgba(255, 40, 255)},
    };
    for (const auto &k : cases) {
        int rc = -1;
        image c = canvas_of(k.file, &rc);
        // A palette that can't be read is no failure of the picture: rc stays 0 even in the cases
        // where all three bands turn black.
        ASSERT_EQ(rc, 0) << k.what << ": the picture itself still decodes";
        // Column 0 of rows 0, 200 and 400 samples each band once and stays clear of the
        // transparent box and the unlisted patch, which start at columns 100 and 300.
        EXPECT_EQ(c[0], k.top) << k.what;
        EXPECT_EQ(c[200 * DROP_W], k.middle) << k.what;
        EXPECT_EQ(c[400 * DROP_W], k.bottom) << k.what;
    }
}

TEST(GlviewDrop, ShortAndUndecodableFilesBuildNoCanvas)
{
    std::vector<uint8_t> good = kit_launch_standard_picture();
    std::vector<uint8_t> bad = good;
    // Only the first four bytes change, without a terminator, so the file keeps its length and the
    // rest of its content.
    memcpy(bad.data(), "1.11", 4);
    std::vector<uint8_t> away = good;
    away[11] = 0x7F; // the first frame's offset far past the file's end
    struct {
        const char *what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"31 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 31)},
        {"not an SHP file", bad},
        {"a first frame past the file's end", away},
    };
    for (const auto &k : cases) {
        // Starts at 0, the success value, so that the expected -1 has to come from the call.
        int rc = 0;
        image c = canvas_of(k.file, &rc);
        EXPECT_EQ(rc, -1) << k.what;
        EXPECT_EQ(c[0], 0x12345678u) << k.what << ": the canvas is left as it was";
    }
    // The temporary vector lives until the end of the full expression, so its pointer stays valid
    // throughout the call.
    EXPECT_EQ(drop_canvas(nullptr, 0, std::vector<uint32_t>(DROP_W * DROP_H).data()), -1) << "no file";
}

// Frame k of the standard insert drawn by its description over the canvas.
image insert_reference(const image &canvas, int k, int dos)
{
    // Indexed by the insert's pixel value. These are 8-bit components used as they stand, not
    // multiplied by 4 like the picture's palette.
    static const uint8_t colours[16][3] = {
        {0, 0, 0},    {207, 211, 219}, {158, 162, 174}, {130, 130, 142}, {109, 113, 121}, {93, 101, 109},
        {85, 85, 93}, {20, 20, 20},    {0, 0, 0},       {0, 0, 0},       {158, 162, 174}, {0, 0, 0},
        {0, 0, 0},    {207, 211, 219}, {16, 16, 20},    {0, 0, 0},
    };
    // Starting from a copy of the canvas lets it show through wherever a frame pixel is skipped
    // below.
    image out = canvas;
    kit_shp_image f = kit_launch_insert_frames()[static_cast<size_t>(k)];
    for (int r = 0; r < f.h; r++) {
        for (int c = 0; c < f.w; c++) {
            int v = f.pixels[static_cast<size_t>(r * f.w + c)];
            // The look moves the whole frame: an origin of 0,20 lands at 351,20 normally and at
            // 348,16 with the dos look.
            int x = f.x0 + (dos ? 348 : 351) + c, y = f.y0 - (dos ? 4 : 0) + r;
            // Clipping is done pixel by pixel before the index is formed. Column 640 of row 20
            // would otherwise become index 13440, the first pixel of row 21, and a negative row
            // would index outside the image.
            if (v == KIT_SHP_CLEAR || v > 15 || x < 0 || x >= DROP_W || y < 0 || y >= DROP_H) {
                continue;
            }
            out[static_cast<size_t>(y * DROP_W + x)] = rgba(colours[v][0], colours[v][1], colours[v][2]);
        }
    }
    return out;
}

TEST(GlviewDrop, TheFiveInsertFramesLieAtTheirLooksPlaceCutToTheCanvas)
{
    int rc = -1;
    image canvas = canvas_of(kit_launch_standard_picture(), &rc);
    ASSERT_EQ(rc, 0);
    std::vector<uint8_t> anim = kit_launch_insert();
    for (int dos = 0; dos < 2; dos++) {
        for (int k = 0; k < DROP_FRAMES; k++) {
            // A fresh image of zeros has alpha 0, so any pixel the call fails to write differs
            // from the opaque reference.
            image out(DROP_W * DROP_H);
            ASSERT_EQ(drop_insert(anim.data(), anim.size(), k, dos, canvas.data(), out.data()), 0)
                << "frame " << k;
            EXPECT_EQ(differences(out, insert_reference(canvas, k, dos)), "")
                << "frame " << k << " dos " << dos;
        }
    }
    // One image serves the three calls below without being cleared, so each call has to rewrite
    // the whole of it. The final full comparison would show remains of frame 3.
    image out(DROP_W * DROP_H);
    drop_insert(anim.data(), anim.size(), 0, 0, canvas.data(), out.data());
    EXPECT_EQ(out[20 * DROP_W + 352], rgba(207, 211, 219)) << "frame 0's index 1 one column right of 351";
    EXPECT_EQ(out[20 * DROP_W + 351], canvas[20 * DROP_W + 351]) << "its transparent corner";
    drop_insert(anim.data(), anim.size(), 3, 0, canvas.data(), out.data());
    // Column 0 of row 21 is where column 640 of row 20 would land if the row were not cut at its
    // end.
    EXPECT_EQ(out[21 * DROP_W], canvas[21 * DROP_W])
        << "frame 3's columns past 639 do not wrap to the next row";
    // The dos look takes 4 rows off, so a start at row -7 means the frame's own origin is at row
    // -3; it is cut at the top in the normal look too.
    drop_insert(anim.data(), anim.size(), 4, 1, canvas.data(), out.data());
    EXPECT_EQ(differences(out, insert_reference(canvas, 4, 1)), "")
        << "frame 4 with the dos look starts 7 rows above the canvas: those rows are dropped";
}

TEST(GlviewDrop, AMissingOrShortInsertShowsThePlainCanvas)
{
    int rc = -1;
    image canvas = canvas_of(kit_launch_standard_picture(), &rc);
    ASSERT_EQ(rc, 0);
    std::vector<uint8_t> anim = kit_launch_insert();
    struct {
        const char *what;
        std::vector<uint8_t> file;
        int frame;
    } cases[] = {
        {"16 bytes", std::vector<uint8_t>(anim.begin(), anim.begin() + 16), 0},
        {"a frame past the file's count", anim, 5},
        {"no file", {}, 0},
    };
    for (const auto &k : cases) {
        // The filler 7 has alpha 0 and matches no canvas pixel, so the comparison below holds only
        // if the canvas was copied despite the -1.
        image out(DROP_W * DROP_H, 7);
        // An empty vector's data() need not be null, so the missing file is passed as an explicit
        // null pointer.
        EXPECT_EQ(drop_insert(k.file.empty() ? nullptr : k.file.data(), k.file.size(), k.frame, 0,
                              canvas.data(), out.data()),
                  -1)
            << k.what;
        EXPECT_EQ(differences(out, canvas), "") << k.what;
    }
}

TEST(GlviewDrop, ComposingFromTheDiscFolder)
{
    std::string dir = kit_tmpdir("drop");
    image canvas(DROP_W * DROP_H), f0(DROP_W * DROP_H), f4(DROP_W * DROP_H);
    // Only frames 0 and 4 are asked for; drop_compose has to pass over the null entries between
    // them.
    uint32_t *frames[DROP_FRAMES] = {f0.data(), nullptr, nullptr, nullptr, f4.data()};
    // The steps below build on each other: no folder, then the picture alone, then picture and
    // insert, then a picture too short. Their order matters because each relies on the files
    // written before it.
    EXPECT_EQ(drop_compose(dir.c_str(), "kgamsup", 0, canvas.data(), frames), -1) << "no LAUNCH folder";
    kit_mkdirs(dir + "/LAUNCH");
    ASSERT_TRUE(kit_write_file(dir + "/LAUNCH/KGAMSUP6.SHP", kit_launch_standard_picture()));
    ASSERT_EQ(drop_compose(dir.c_str(), "kgamsup", 0, canvas.data(), frames), 0)
        << "the name upper-cased with 6 appended; no LAUNCH6.SHP";
    EXPECT_EQ(differences(canvas, standard_reference()), "");
    EXPECT_EQ(differences(f0, canvas), "") << "without the insert file every frame is the plain canvas";
    ASSERT_TRUE(kit_write_file(dir + "/LAUNCH/LAUNCH6.SHP", kit_launch_insert()));
    ASSERT_EQ(drop_compose(dir.c_str(), "kgamsup", 1, canvas.data(), frames), 0);
    EXPECT_EQ(differences(f4, insert_reference(canvas, 4, 1)), "") << "frame 4 in the dos look's place";
    // The insert file is still in place here, so the failure comes from the picture alone. A
    // missing insert is tolerated, a short picture is not.
    ASSERT_TRUE(kit_write_file(dir + "/LAUNCH/KGAMSUP6.SHP", std::vector<uint8_t>(31, 0)));
    EXPECT_EQ(drop_compose(dir.c_str(), "kgamsup", 0, canvas.data(), frames), -1) << "a picture of 31 bytes";
    kit_rmtree(dir);
}

TEST(GlviewDrop, ThePictureNameComesFromTheFirstNonEmptySupsChunk)
{
    // Filler chunks use up the whole search limit, so the SUPS chunk added after them lies just
    // beyond it and the default name must come back.
    kit_bwd many;
    for (int i = 0; i < DROP_BRF_CHUNKS; i++) {
        many.chunk("MUSI", kit_bwd_musi("1"));
    }
    many.chunk("SUPS", std::vector<uint8_t>{'l', 'a', 't', 'e', 0});
    // Names that could lead out of the picture folder, by "..", a slash, a backslash or a colon,
    // are refused with -1. One that is merely too long is accepted and cut: 20 letters become the
    // first 15, a to o.
    struct {
        const char *what;
        std::vector<uint8_t> record;
        int rc;
        const char *name;
    } cases[] = {
        {"no record", {}, 0, "supanm"},
        {"only an empty SUPS chunk", kit_launch_brf(""), 0, "supanm"},
        {"an empty one, then a named one", kit_launch_brf("kgamsup"), 0, "kgamsup"},
        {"a name of 20 characters", kit_launch_brf("abcdefghijklmnopqrst"), 0, "abcdefghijklmno"},
        {"a chunk past the 96 searched", many.file(), 0, "supanm"},
        {"a step up", kit_launch_brf("..x"), -1, nullptr},
        {"a folder", kit_launch_brf("a/b"), -1, nullptr},
        {"a Windows folder", kit_launch_brf("a\\b"), -1, nullptr},
        {"a drive", kit_launch_brf("c:x"), -1, nullptr},
    };
    for (const auto &k : cases) {
        char name[DROP_NAME_MAX + 1];
        // Filling the buffer with 'z' leaves no terminator in it, so the string comparison depends
        // on the one drop_picture_name writes.
        memset(name, 'z', sizeof name);
        EXPECT_EQ(drop_picture_name(k.record.empty() ? nullptr : k.record.data(), k.record.size(), name),
                  k.rc)
            << k.what;
        // For a refused name only the return code is checked; the buffer's content is left open.
        if (k.name) {
            EXPECT_STREQ(name, k.name) << k.what;
        }
    }
}

TEST(GlviewDrop, TheLevelHoldsTwoSecondsThenFallsToZeroOver860Ms)
{
    // After 2000 ms the level is (2860 - t) / 860: at 2430 that is 430 / 860 = 0.5, and at 2859 it
    // is 1 / 860, the last step above zero.
    struct {
        uint64_t t;
        float level;
    } cases[] = {{0, 1.0f}, {2000, 1.0f}, {2430, 0.5f}, {2859, 1.0f / 860.0f}, {2860, 0.0f}};
    for (const auto &k : cases) {
        EXPECT_NEAR(drop_level(k.t), k.level, 1e-6) << "at " << k.t << " ms";
    }
}

TEST(GlviewDrop, TheAreaIsTheCentredFourByThree)
{
    // The largest 4:3 area that fits, with the rest split evenly: 1920 x 1080 gives width 1440 and
    // x = (1920 - 1440) / 2 = 240. In a 1 x 1 window the height 3/4 rounds down to 0, so callers
    // can get an empty area.
    struct {
        int W, H, x, y, w, h;
    } cases[] = {
        {640, 480, 0, 0, 640, 480},
        {1920, 1080, 240, 0, 1440, 1080},
        {800, 1200, 0, 300, 800, 600},
        {64, 48, 0, 0, 64, 48},
        {1, 1, 0, 0, 1, 0},
    };
    for (const auto &k : cases) {
        int x, y, w, h;
        drop_area(k.W, k.H, &x, &y, &w, &h);
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({k.x, k.y, k.w, k.h}))
            << k.W << " x " << k.H;
    }
}

// The picture built from a disc folder and drawn into an offscreen window target of the window's size.
class GlviewDropGpu : public testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why = rb_start();
        RB_NEED_GPU(why);
        glview_reset();
        dir_ = kit_tmpdir("dropgpu");
        kit_mkdirs(dir_ + "/LAUNCH");
        // Without a briefing record the picture is "supanm".
        ASSERT_TRUE(kit_write_file(dir_ + "/LAUNCH/SUPANM6.SHP", kit_launch_standard_picture()));
        kit_setenv("KZ7_CD_DIR", dir_.c_str());
        kit_unsetenv("KZ7_NO_LOADING");
    }
    void TearDown() override
    {
        // Textures are deleted first, while the renderer is still running; the window and then the
        // renderer follow.
        release();
        if (win_) {
            SDL_DestroyWindow(win_);
        }
        rb_quit();
        kit_unsetenv("KZ7_CD_DIR");
        // GoogleTest runs TearDown even when SetUp stopped early, so the folder may never have
        // been made and dir_ may still be empty.
        if (!dir_.empty()) {
            kit_rmtree(dir_);
        }
        glview_reset();
    }
    void release()
    {
        // Taken by reference so that the zero below reaches the global itself. A handle of 0 means
        // no texture, which makes a second release harmless.
        for (int &t : g_drop_texs) {
            if (t) {
                rb_tex_delete(t);
            }
            t = 0;
        }
        if (g_drop_tex) {
            rb_tex_delete(g_drop_tex);
        }
        g_drop_tex = 0;
    }
    // One frame of the picture at level in a W x H window, read back (bottom row first).
    kit_rgb draw(int W, int H, float level)
    {
        // Each call makes a window of its own size, so the one from the previous call goes first;
        // the last is left to TearDown.
        if (win_) {
            SDL_DestroyWindow(win_);
        }
        win_ = SDL_CreateWindow("drop", W, H, 0);
        EXPECT_NE(win_, nullptr) << SDL_GetError();
        // The level reaches drop_screen_draw through this global, not as an argument, so it must
        // be set before the call.
        g_drop_level = level;
        drop_screen_draw(win_);
        return rb_read(0, 0, W, H);
    }
    std::string dir_;
    SDL_Window *win_ = nullptr;
};

// The pixels of the read-back that are not the canvas at the level inside the area (one step of
// rounding allowed) or not black outside it, with the first of them; x, y from the top left.
std::string picture_faults(const kit_rgb &got, const image &canvas, float level, int ax, int ay)
{
    size_t n = 0;
    std::string first;
    for (int y = 0; y < got.h; y++) {
        for (int x = 0; x < got.w; x++) {
            // Window coordinates become canvas coordinates by subtracting the area's corner only.
            // No scaling is applied, so this works just for windows whose picture area is exactly
            // the canvas size.
            int cx = x - ax, cy = y - ay;
            bool inside = cx >= 0 && cx < DROP_W && cy >= 0 && cy < DROP_H;
            uint32_t c = inside ? canvas[static_cast<size_t>(cy) * DROP_W + static_cast<size_t>(cx)] : 0;
            // The read-back starts with the bottom row, so top row 0 is found at got.h - 1.
            const uint8_t *p = kit_rgb_at(got, x, got.h - 1 - y);
            for (int k = 0; k < 3; k++) {
                // The shift binds tighter than the mask, so k picks red, green, blue in turn. A
                // component of 252 at level 0.5 wants 126, and 125 to 127 pass.
                float want = static_cast<float>(c >> (8 * k) & 255) * level;
                if (std::abs(static_cast<float>(p[k]) - want) > 1.0f) {
                    if (n++ == 0) {
                        first = "at " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                                std::to_string(k) + ": " + std::to_string(p[k]) + " for " + std::to_string(want);
                    }
                    // Leaving at the first wrong channel counts a pixel once, so n is a number of
                    // pixels and not of channels.
                    break;
                }
            }
        }
    }
    return n ? std::to_string(n) + " pixels wrong, the first " + first : "";
}

TEST_F(GlviewDropGpu, ThePhaseDrawsTheComposedCanvasCentredAtTheLevel)
{
    int rc = -1;
    image canvas = canvas_of(kit_launch_standard_picture(), &rc);
    ASSERT_EQ(rc, 0);
    drop_screen_build(nullptr, "KGAM");
    ASSERT_NE(g_drop_tex, 0) << "the picture is built from the disc folder";
    // One build serves all three windows. The corners follow from centring 640 x 480: (800 - 640)
    // / 2 = 80 and (600 - 480) / 2 = 60.
    struct {
        int W, H;
        float level;
        int ax, ay;
    } cases[] = {
        {800, 480, 1.0f, 80, 0},  // wider than 4:3: bars left and right
        {640, 600, 0.5f, 0, 60},  // taller: bars above and below, at the level of 2,430 ms
        {640, 480, 0.0f, 0, 0},   // the end of the fade
    };
    for (const auto &c : cases) {
        kit_rgb got = draw(c.W, c.H, c.level);
        EXPECT_EQ(picture_faults(got, canvas, c.level, c.ax, c.ay), "")
            << c.W << " x " << c.H << " at level " << c.level << ": the canvas upright in its area";
    }
}

TEST_F(GlviewDropGpu, TheShownFrameIsOneOfTheFiveInsertFrames)
{
    // The insert has to be on disc before drop_screen_build, which composes the frames from the
    // folder's files.
    ASSERT_TRUE(kit_write_file(dir_ + "/LAUNCH/LAUNCH6.SHP", kit_launch_insert()));
    int rc = -1;
    image canvas = canvas_of(kit_launch_standard_picture(), &rc);
    ASSERT_EQ(rc, 0);
    std::vector<uint8_t> anim = kit_launch_insert();
    drop_screen_build(nullptr, "KGAM");
    for (int t : g_drop_texs) {
        ASSERT_NE(t, 0) << "five insert textures";
    }
    kit_rgb got = draw(640, 480, 1.0f);
    EXPECT_NE(picture_faults(got, canvas, 1.0f, 0, 0), "") << "an insert frame, not the plain canvas";
    // The five frames lie in different places, so at most one can match.
    int matches = 0;
    // The test does not know which frame was chosen, so it composes all five in the normal look
    // and counts those that match the window.
    for (int k = 0; k < DROP_FRAMES; k++) {
        image frame(DROP_W * DROP_H);
        ASSERT_EQ(drop_insert(anim.data(), anim.size(), k, 0, canvas.data(), frame.data()), 0);
        matches += picture_faults(got, frame, 1.0f, 0, 0).empty();
    }
    EXPECT_EQ(matches, 1) << "the window shows one of the composed insert frames";
}

} // namespace
