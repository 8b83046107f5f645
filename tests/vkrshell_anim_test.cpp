// Tests of the shell's animation slots, database sounds and video player, on kit shape files, Smacker
// clips and WAVE entries, with the headless clock of the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "datapath.h"
#include "kit_bytes.h"
#include "kit_fs.h"
#include "kit_shellfont.h"
#include "kit_shp.h"
#include "kit_smk.h"
#include "sfx.h"
#include "smk.h"
#include "vidfx.h"
#include "vkrshell_fixture.h"
#include "vkrshell_internal.h"
#include "wincompat.h"

namespace {

// A clip pixel covers whole picture pixels at 640x480, 20 across (640 / 32) and 30 down (480 /
// 16). Five frames leave room for the limits of 1 to 4 frames set below to show in the count.
enum { CLIP_W = 32, CLIP_H = 16, CLIP_FRAMES = 5 };

// An SHP file of n frames, frame k a w x h block of colour 10 + k at (x0, y0), transparent on its left column.
std::vector<uint8_t> shape(int n, int w = 4, int h = 3, int x0 = 0, int y0 = 0)
{
    std::vector<kit_shp_image> frames;
    for (int k = 0; k < n; k++) {
        kit_shp_image im;
        im.x0 = x0;
        im.y0 = y0;
        im.w = w;
        im.h = h;
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) {
                im.pixels.push_back(i == 0 ? KIT_SHP_CLEAR : 10 + k);
            }
        }
        frames.push_back(im);
    }
    return kit_shp(frames);
}

// The slots, databases, clock and frame buffer are globals of the shell, so SetUp puts them into a
// known state and TearDown releases what a test opened. A test that changes some other global must
// put it back itself, as the renderer test does with g_grd and g_gtx.
class ShellAnim : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = kit_tmpdir();
        install = dir + "/install";
        kit_mkdirs(install + "/SMK");
        // g_dir is where gs_find_file falls back to when no data root is set, so it points to the
        // temporary install folder as well as the root below.
        snprintf(g_dir, sizeof g_dir, "%s", install.c_str());
        dp_clear_roots();
        ASSERT_EQ(dp_add_root(install.c_str()), 0) << "the install folder is a data root";
        vkr_test_open_db({{0}}, dir + "/DATABASE.KZ7", &g_db);
        vkr_test_palette(g_bg.palette);
        // Tests take a pixel with a non-zero byte as painted, so the buffer has to start black.
        memset(g_fb, 0, sizeof g_fb);
        // In a headless run the clock moves by a fixed step per presented frame, which makes the
        // frame counts below exact. Clip sound is off in this mode, so the sound tests set the
        // flag back to 0.
        g_headless = 1;
        g_shell_sfx = nullptr;
        g_frame_no = 0;
        g_now = 0;
        g_quit_all = 0;
        g_transitions = 1;
    }
    void TearDown() override
    {
        // The slots and then the sound cache are let go while g_shell_sfx still points to a live
        // mixer. The pointer is cleared afterwards so that nothing later reaches the destroyed
        // one.
        for (int i = 0; i < VKR_SLOTS; i++) {
            gs_close(i);
        }
        // gsnd_get answers a repeated number with the entry it already has. Without this call the
        // next test, which opens another database, could be given the samples of this one.
        gsnd_forget();
        sfx_destroy(g_shell_sfx);
        g_shell_sfx = nullptr;
        shelldb_close(&g_db);
        shelldb_close(&g_dbsound);
        g_have_dbsound = 0;
        dp_clear_roots();
        // The environment belongs to the whole process. A frame limit or event script left set
        // would change the frame counts of the tests that run next.
        for (const char *v : {"KZ7_VIDEO_FRAMES", "KZ7_VIDEO_SHOT", "KZ7_VIDEO_SHOT_SIZE", "KZ7_VIDEOS", "VKR_EVENTS"}) {
            kit_unsetenv(v);
        }
        g_headless = 0;
        kit_rmtree(dir);
    }
    void put(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        // A fatal assertion returns only from this helper. The failure is recorded, but the
        // calling test goes on to its next statement.
        ASSERT_TRUE(kit_write_file(install + "/SMK/" + name, bytes)) << "writing " << name;
    }
    // Steps the headless clock one presented frame, then ticks the slot.
    void frame_and_tick(int slot)
    {
        // The frame comes first because the tick compares the slot with the clock that vkr_frame
        // moves on. The other way round, each expected step would show up one frame later.
        vkr_frame();
        gs_tick(slot);
    }
    std::string dir, install;
};

// Frame-rate steps: at 30 headless frames a second a slot loaded at rate 0 steps every 100 ms (every
// third frame), at rate 15 every 66 ms (every second frame), and a clip in a headless run never more
// than once per frame.
struct step_case {
    const char *what;
    bool clip;
    int rate;
    std::vector<int> steps; // frames (1..9) at which the slot shows its next frame
};

// The test library finds this by the namespace of its argument, so it must stay next to step_case.
// Failures then name the case by its text instead of dumping the bytes of the struct.
void PrintTo(const step_case &c, std::ostream *os)
{
    *os << c.what;
}

class ShellAnimSteps : public ShellAnim, public ::testing::WithParamInterface<step_case> {};

// Each rate is measured as the list of frame numbers at which the shown frame changes. The shape
// has 10 frames and the clip 12, so even nine steps from frame 0 do not reach the end, and no
// end-of-animation rule mixes in.
TEST_P(ShellAnimSteps, SlotsStepAtTheRateGivenOnTheHeadlessClock)
{
    const step_case &c = GetParam();
    put("ANIM.SHP", shape(10));
    put("CLIP.SMK", kit_smk_clip(CLIP_W, CLIP_H, 12, 100));
    // Names are given without an extension; whether the slot holds a clip or a shape depends on
    // which file of that name is found, which the check of smk confirms.
    ASSERT_EQ(gs_load(3, c.clip ? "CLIP" : "ANIM", 0, 0, 0, c.rate), 0) << "the slot loads";
    EXPECT_EQ(g_gs[3].smk != nullptr, c.clip) << "the kind of slot";
    std::vector<int> steps;
    // Taken after the load, so the first picture is the starting point and not counted as a step.
    int last = g_gs[3].current;
    for (int f = 1; f <= 9; f++) {
        frame_and_tick(3);
        if (g_gs[3].current != last) {
            // g_frame_no equals f here, because SetUp sets it to 0 and each pass presents one
            // frame.
            steps.push_back(g_frame_no);
            last = g_gs[3].current;
        }
    }
    EXPECT_EQ(steps, c.steps) << c.what;
}

// The expected lists follow from frames about 33 ms apart. At rate 15 a step takes 1000 / 15 = 66
// ms, which the second frame reaches and the first does not. At rate 60 a step takes 16 ms, so two
// fit between frames, yet the clip moves by one.
INSTANTIATE_TEST_SUITE_P(Rates, ShellAnimSteps,
                         ::testing::Values(step_case{"shape at rate 0: every 100 ms", false, 0, {3, 6, 9}},
                                           step_case{"shape at rate 15: every 66 ms", false, 15, {2, 4, 6, 8}},
                                           step_case{"clip at rate 0: every 100 ms", true, 0, {3, 6, 9}},
                                           step_case{"clip at rate 15: every 66 ms", true, 15, {2, 4, 6, 8}},
                                           step_case{"clip at rate 60: one frame per frame", true, 60,
                                                     {1, 2, 3, 4, 5, 6, 7, 8, 9}}));

// Five slots run side by side on one clock, each with another way of ending, and are checked after
// more ticks than the longest of them needs. The checks therefore also cover ticks that arrive
// after a slot has finished.
TEST_F(ShellAnim, EndsOfShapesAndClips)
{
    put("ONE.SHP", shape(1));
    put("TWO.SHP", shape(2));
    put("CLIP.SMK", kit_smk_clip(CLIP_W, CLIP_H, 3, 100));
    ASSERT_EQ(gs_load(0, "ONE", 10, 10, 0, 30), 0);
    ASSERT_EQ(gs_load(1, "TWO", 10, 10, 0, 30), 0);
    ASSERT_EQ(gs_load(2, "TWO", 10, 10, GS_LOOP, 30), 0);
    ASSERT_EQ(gs_load(3, "CLIP", 10, 10, GS_REST, 30), 0);
    ASSERT_EQ(gs_load(4, "CLIP", 10, 10, 0, 30), 0);
    for (int f = 0; f < 6; f++) {
        // One frame is presented for all the slots together. Calling frame_and_tick for each would
        // move the shared clock five times per round.
        vkr_frame();
        for (int s = 0; s < 5; s++) {
            gs_tick(s);
        }
    }
    EXPECT_FALSE(g_gs[0].finished) << "a one-frame shape never finishes";
    EXPECT_TRUE(g_gs[1].finished) << "a shape without loop finishes after its last frame";
    EXPECT_EQ(g_gs[1].current, 1) << "on its last frame";
    EXPECT_FALSE(g_gs[2].finished) << "a looping shape goes on";
    EXPECT_TRUE(g_gs[3].finished && (g_gs[3].flags & GS_PAUSED)) << "0x200: finished and paused";
    EXPECT_EQ(g_gs[3].current, 0) << "0x200: back on the first frame";
    EXPECT_TRUE(g_gs[4].finished) << "a clip without loop finishes";
    EXPECT_EQ(g_gs[4].current, 2) << "on its last frame";

    gs_restart(1);
    EXPECT_FALSE(g_gs[1].finished) << "restart: running again";
    EXPECT_EQ(g_gs[1].current, 0) << "restart: frame 0";
    // Slot 4 stands on frame 2, so this asks for an earlier frame of a clip, which stepping
    // forward alone cannot give.
    gs_show_frame(4, 1);
    EXPECT_EQ(g_gs[4].current, 1) << "show frame 1 of the clip";
    EXPECT_TRUE(g_gs[4].flags & GS_PAUSED) << "showing a frame pauses";
}

TEST_F(ShellAnim, FinishedSlotsVanishOnlyWithFlag2Alone)
{
    put("TWO.SHP", shape(2));
    // The two arrays pair up by index. A finished slot disappears with GS_VANISH alone, GS_KEEP
    // overrides that, no flags leave the last frame standing, and GS_HIDDEN is not drawn at all.
    const int flags[] = {GS_VANISH, GS_VANISH | GS_KEEP, 0, GS_HIDDEN};
    const bool shown[] = {false, true, true, false};
    for (int s = 0; s < 4; s++) {
        ASSERT_EQ(gs_load(s, "TWO", 100 * s + 50, 50, flags[s], 30), 0);
    }
    for (int f = 0; f < 4; f++) {
        vkr_frame();
        for (int s = 0; s < 4; s++) {
            gs_tick(s);
        }
    }
    // Clearing here means the pixels checked below come from this one gs_update and not from
    // anything drawn while the slots were running.
    memset(g_fb, 0, sizeof g_fb);
    gs_update();
    for (int s = 0; s < 4; s++) {
        EXPECT_TRUE(g_gs[s].finished) << "slot " << s << " has finished";
        // Column 1 of the last frame (colour 11) at (x + 1, y): column 0 is transparent.
        const uint8_t *p = g_fb + 50 * VKR_PITCH + (100 * s + 51) * 3;
        // For slot 2 the pixel is x = 251 in row 50, at byte 753 of that row. The test needs
        // palette colour 11 to be other than black, since a slot that is not drawn leaves black
        // there.
        EXPECT_EQ(memcmp(p, g_bg.palette + 3 * 11, 3) == 0, shown[s]) << "flags " << flags[s];
        EXPECT_EQ(g_fb[50 * VKR_PITCH + (100 * s + 50) * 3 + 1], 0) << "transparent column stays black";
    }
}

TEST_F(ShellAnim, ShapesDrawClippedThroughTheBackgroundPaletteAndFarOriginsDrawNothing)
{
    put("EDGE.SHP", shape(1, 6, 4, -2, -1));
    put("FAR.SHP", shape(1, 4, 3, 5000, 0));
    ASSERT_EQ(gs_load(0, "EDGE", 0, 0, 0, 0), 0);
    // With its origin kept, this frame would land at 5000 - 4990 = 10, inside the picture, and add
    // to the painted count. Once the origin is reset to 0 it lies at x = -4990, far off the left
    // edge.
    ASSERT_EQ(gs_load(1, "FAR", -4990, 100, 0, 0), 0);
    gs_update();
    int painted = 0;
    for (int i = 0; i < VKR_W * VKR_H; i++) {
        // A pixel counts once if at least one of its three bytes is set, so the count relies on
        // palette colour 10 not being black.
        painted += g_fb[3 * i] | g_fb[3 * i + 1] | g_fb[3 * i + 2] ? 1 : 0;
    }
    // The 6x4 box from (-2, -1) keeps columns 0..3 and rows 0..2 in the picture; its column 0 is clear.
    EXPECT_EQ(painted, 4 * 3) << "only the opaque pixels inside the picture are drawn";
    // The top left pixel shows column 2, row 1 of the box, since the origin cuts off two columns
    // and one row.
    EXPECT_EQ(memcmp(g_fb, g_bg.palette + 3 * 10, 3), 0) << "(0, 0) takes palette colour 10";
    EXPECT_EQ(g_gs[1].frame.x0, 0) << "a frame with its origin beyond 4096 has its origin reset";
}

// GS_BOTTOM takes the given point as the middle of the bottom edge. Clips are placed by their
// picture size, shapes by two words stored at the start of the frame, which the test overwrites to
// show that they are what counts.
TEST_F(ShellAnim, BottomCentrePlacement)
{
    put("CLIP.SMK", kit_smk_clip(CLIP_W, CLIP_H, 2, 100));
    std::vector<uint8_t> shp = shape(1, 20, 10);
    // Bytes 8 to 11 hold the offset of the first frame, low byte first. The top byte is made
    // unsigned before the shift so that a value of 128 or more does not run into the sign bit of
    // an int.
    uint32_t at = shp[8] | shp[9] << 8 | shp[10] << 16 | static_cast<uint32_t>(shp[11]) << 24;
    shp[at] = 9;      // height - 1
    shp[at + 2] = 20; // width - 1: (20 + 1) / 2 = 10
    put("BOX.SHP", shp);
    ASSERT_EQ(gs_load(0, "CLIP", 100, 100, GS_BOTTOM, 0), 0);
    // Half the width of 32 and the full height of 16 are both 16, so x and y both come out as 84.
    EXPECT_EQ(g_gs[0].x, 100 - CLIP_W / 2);
    EXPECT_EQ(g_gs[0].y, 100 - CLIP_H);
    ASSERT_EQ(gs_load(1, "BOX", 100, 100, GS_BOTTOM, 0), 0);
    // (20 + 1) / 2 is 10 in whole numbers, the half being dropped, and 100 - 10 gives 90. For y, 9
    // + 1 = 10 is taken off.
    EXPECT_EQ(g_gs[1].x, 90) << "x moves left by (the second word + 1) / 2";
    EXPECT_EQ(g_gs[1].y, 90) << "y moves up by the first word + 1";
    // The cut keeps the offset at bytes 8 to 11 but only three bytes after it, so the words needed
    // for the placement are gone.
    put("TINY.SHP", std::vector<uint8_t>(shp.begin(), shp.begin() + 15));
    EXPECT_EQ(gs_load(2, "TINY", 100, 100, GS_BOTTOM, 0), -1) << "a 15-byte shape file is no animation";
    EXPECT_EQ(g_gs[2].in_use, 0) << "a failed load leaves the slot free";
    EXPECT_EQ(gs_load(2, "", 0, 0, 0, 0), -1) << "an empty name";
    EXPECT_EQ(gs_load(2, "NOSUCH", 0, 0, 0, 0), -1) << "a missing file";
}

TEST_F(ShellAnim, FilesOutsideTheDataRootsAreFoundBelowTheInstallFolder)
{
    dp_clear_roots();
    char path[1024];
    // No MINTRO.SMK is written in this test, so a result of 0 means that a path was built, not
    // that the file exists. Opening it is where a missing file shows.
    ASSERT_EQ(gs_find_file("MINTRO", "SMK", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), install + "/SMK" + KZ7_DIR_SEP + "MINTRO.SMK")
        << "the fallback is spelt with the system's separator";
    put("ANIM.SHP", shape(2));
    EXPECT_EQ(gs_load(0, "ANIM", 0, 0, 0, 0), 0) << "the shape loads through the fallback path";
    // 2000 characters cannot fit the 1024-byte buffer, and the call has to fail rather than return
    // a shortened path that names another file.
    std::string huge(2000, 'n');
    EXPECT_EQ(gs_find_file(huge.c_str(), "SMK", path, sizeof path), -1) << "a path that does not fit";
}

// Sound entries of the database: (entry bytes, expected samples or empty for none, expected rate).
TEST_F(ShellAnim, WaveEntriesAreWalkedInsideTheEntry)
{
    std::vector<uint8_t> tone = kit_wave_tone(300);
    // Three bytes of chunk data are followed by one of padding. A walk that moves on by the bare
    // size of 3 would look for the next chunk one byte too early and miss the samples.
    std::vector<uint8_t> odd = {1, 2, 3};
    // The last argument is the data size written in the header, 100000, while only the 300 bytes
    // of the tone follow.
    std::vector<uint8_t> clipped = kit_wave(8000, tone, {}, 100000);
    std::vector<uint8_t> huge_chunk = kit_wave(11025, tone);
    // A chunk that claims almost 4 GiB in front of "data": the walk must leave the entry, not wrap.
    kit_bytes hc;
    // The first 36 bytes are the RIFF header and the format chunk, so the false chunk sits at 36
    // and its body at 44. In 32-bit arithmetic 44 + 0xFFFFFFF0 wraps round to 28, back inside the
    // entry, and the walk could go on from there.
    hc.bytes(huge_chunk.data(), 36).str("junk").u32(0xFFFFFFF0u).bytes(huge_chunk.data() + 36, huge_chunk.size() - 36);
    std::vector<uint8_t> no_data = kit_wave(11025, {}, {});
    no_data.resize(no_data.size() - 8); // drop the empty data chunk
    // This entry is 22 bytes long and goes straight from "WAVE" to "data". The sample rate of a
    // WAVE file is at bytes 24 to 27, beyond its end.
    std::vector<uint8_t> short_entry = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2};
    std::vector<std::vector<uint8_t>> entries = {
        kit_wave(11025, tone),
        kit_wave(22050, tone, {{"LIST", odd}}),
        clipped,
        hc.b,
        no_data,
        kit_wave(11025, {}),
        short_entry,
    };
    vkr_test_open_db(entries, dir + "/DATABASE.KZ7", &g_db);
    // Sound numbers are one more than the index in entries, so number 8 is the first one past the
    // seven entries.
    struct {
        int n;
        size_t samples; // 0: no sound
        int rate;
        const char *what;
    } cases[] = {
        {1, 300, 11025, "a plain WAVE entry"},
        {2, 300, 22050, "an odd-sized chunk before the data is padded to even"},
        {3, 300, 8000, "a data size past the end of the entry is cut to the bytes there are"},
        {4, 0, 0, "a chunk size that leaves the entry ends the walk"},
        {5, 0, 0, "no data chunk"},
        {6, 0, 0, "a data chunk without samples"},
        {7, 0, 0, "an entry too short to hold its rate"},
        {8, 0, 0, "an entry the database does not have"},
        {0, 0, 0, "sound numbers start at 1"},
        {201, 0, 0, "200 sounds at most"},
    };
    for (const auto &c : cases) {
        const gsnd_entry *e = gsnd_get(c.n, 0);
        if (!c.samples) {
            EXPECT_EQ(e, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->len, static_cast<int>(c.samples)) << c.what;
        EXPECT_EQ(e->rate, c.rate) << c.what;
        EXPECT_EQ(memcmp(e->pcm, tone.data(), c.samples), 0) << c.what << ": the samples";
        // Comparing the pointers, not the contents, shows that the second call did not read the
        // entry again.
        EXPECT_EQ(gsnd_get(c.n, 0), e) << c.what << ": cached";
    }
    // The same call succeeds further down once the voice database is open, so a failed lookup must
    // not be remembered.
    EXPECT_EQ(gsnd_get(1, 1), nullptr) << "voices need DBSOUND.KZ7";
    vkr_test_open_db({kit_wave(11025, tone)}, dir + "/DBSOUND.KZ7", &g_dbsound);
    // The handle alone is not the signal; this flag tells the shell that voices are available.
    g_have_dbsound = 1;
    EXPECT_NE(gsnd_get(1, 1), nullptr) << "voice 1 is DBSOUND.KZ7 entry 0";
    EXPECT_EQ(gsnd_get(65, 1), nullptr) << "64 voices at most";
}

// This checks the walk on files from an independent writer, one with an extra chunk before the
// samples and one without. The tone has an odd length, 1103, so a padding byte after the data must
// not be counted as a sample.
TEST_F(ShellAnim, WaveEntriesMadeByFfmpeg)
{
    std::vector<uint8_t> tone = kit_wave_tone(1103, 37);
    std::vector<uint8_t> with_list = kit_wave_ffmpeg(dir, 11025, tone, true);
    std::vector<uint8_t> without = kit_wave_ffmpeg(dir, 11025, tone, false);
    if (with_list.empty() || without.empty()) {
        GTEST_SKIP() << "ffmpeg cannot be run";
    }
    auto has_list = [](const std::vector<uint8_t> &b) {
        return std::search(b.begin(), b.end(), std::begin("LIST"), std::end("LIST") - 1) != b.end();
    };
    ASSERT_TRUE(has_list(with_list)) << "ffmpeg's default file has its LIST chunk";
    ASSERT_FALSE(has_list(without)) << "the bit-exact file has none";
    vkr_test_open_db({with_list, without}, dir + "/DATABASE.KZ7", &g_db);
    for (int n = 1; n <= 2; n++) {
        const gsnd_entry *e = gsnd_get(n, 0);
        ASSERT_NE(e, nullptr) << "entry " << n;
        EXPECT_EQ(e->len, static_cast<int>(tone.size())) << "entry " << n << ": every sample";
        EXPECT_EQ(e->rate, 11025) << "entry " << n;
        EXPECT_EQ(memcmp(e->pcm, tone.data(), tone.size()), 0) << "entry " << n << ": the samples ffmpeg was given";
    }
}

// The mixer's output level over n frames.
float mixed(sfx_mixer *m, int n)
{
    // The output holds a left and a right value for each frame. Mixing also moves the mixer on by
    // n frames, so the tests call this with a large n and drop the result to run a sound out.
    std::vector<float> out(static_cast<size_t>(2 * n));
    sfx_mix(m, out.data(), n);
    float peak = 0;
    for (float v : out) {
        peak = v > peak ? v : (-v > peak ? -v : peak);
    }
    return peak;
}

// The clip's sound is followed through the mixer's peak level: run the sound out, step to the last
// frame, see silence, then step over the wrap and see it start. The silent checks matter as much
// as the loud ones, as they rule out a sound that simply keeps playing.
TEST_F(ShellAnim, ALoopingClipRestartsItsSoundAtEveryWrap)
{
    g_headless = 0; // sound plays only with a window
    g_shell_sfx = sfx_create_offline(nullptr);
    ASSERT_NE(g_shell_sfx, nullptr);
    put("LOOP.SMK", kit_smk_clip(CLIP_W, CLIP_H, 3, 100, 11025, 100));
    put("ONCE.SMK", kit_smk_clip(CLIP_W, CLIP_H, 3, 100, 11025, 100));
    ASSERT_EQ(gs_load(0, "LOOP", 0, 0, GS_LOOP, 10), 0);
    ASSERT_EQ(g_gs[0].sound_len, 300) << "the clip's sound: three frames of 100 samples";
    EXPECT_GT(mixed(g_shell_sfx, 512), 0.01f) << "the sound starts at load";
    mixed(g_shell_sfx, 44100);
    EXPECT_LT(mixed(g_shell_sfx, 512), 1e-6f) << "and ends after 300 samples";
    for (int wrap = 1; wrap <= 2; wrap++) {
        // The test moves the clock by hand and presents no frame. At rate 10 a step takes 100 ms,
        // so a single tick has to catch up two of them, from frame 0 to frame 2.
        g_now += 200; // two steps of 100 ms: frames 1 and 2
        gs_tick(0);
        EXPECT_EQ(g_gs[0].current, 2) << "wrap " << wrap << ": on the last frame";
        EXPECT_LT(mixed(g_shell_sfx, 512), 1e-6f) << "wrap " << wrap << ": no sound before the wrap";
        g_now += 100;
        gs_tick(0);
        EXPECT_EQ(g_gs[0].current, 0) << "wrap " << wrap << ": back on frame 0";
        EXPECT_GT(mixed(g_shell_sfx, 512), 0.01f) << "wrap " << wrap << ": the sound plays again";
        mixed(g_shell_sfx, 44100);
        EXPECT_LT(mixed(g_shell_sfx, 512), 1e-6f) << "wrap " << wrap << ": once";
    }
    gs_close(0);
    ASSERT_EQ(gs_load(1, "ONCE", 0, 0, 0, 10), 0);
    // Runs out the sound started by the load, so that the silence below can only mean there was no
    // second start.
    mixed(g_shell_sfx, 44100);
    // Three steps: two reach the last frame and the third is the one at which a looping clip would
    // wrap.
    g_now += 300;
    gs_tick(1);
    EXPECT_TRUE(g_gs[1].finished) << "without loop the clip finishes";
    EXPECT_LT(mixed(g_shell_sfx, 512), 1e-6f) << "and its sound does not start again";
    ASSERT_EQ(gs_load(2, "ONCE", 0, 0, GS_PAUSED, 10), 0);
    EXPECT_LT(mixed(g_shell_sfx, 512), 1e-6f) << "a slot loaded paused starts no sound";
}

// The two reasons for having no audio, a headless run and a missing mixer, are tried one at a time
// before the conversion itself is compared sample by sample with a tone computed here.
TEST_F(ShellAnim, ClipAudioIsMixedDownToUnsigned8BitMono)
{
    const std::vector<uint8_t> clip = kit_smk_clip(CLIP_W, CLIP_H, 3, 100, 22050, 50, true);
    smk_decoder *d = smk_open_mem(clip.data(), clip.size());
    ASSERT_NE(d, nullptr);
    int len = -1, rate = -1;
    EXPECT_EQ(gsmk_audio(d, &len, &rate), nullptr) << "no clip audio in a headless run";
    g_headless = 0;
    EXPECT_EQ(gsmk_audio(d, &len, &rate), nullptr) << "no clip audio without a mixer";
    g_shell_sfx = sfx_create_offline(nullptr);
    uint8_t *mono = gsmk_audio(d, &len, &rate);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(len, 150) << "one byte per sample frame";
    EXPECT_EQ(rate, 22050);
    std::vector<int> s;
    for (int k = 0; k < 3; k++) {
        // The last argument is the position in the tone, so the three blocks of 50 join without a
        // break. With two channels s holds 300 values for 150 sample frames.
        std::vector<int> t = kit_smk_tone(50, true, true, 50 * k);
        s.insert(s.end(), t.begin(), t.end());
    }
    for (int i = 0; i < len; i++) {
        // Left 1000 and right 3000 give 2000, then 7, then 135. The shift rounds down, so a mean
        // of -300 becomes -2 and then 126. The ends of the 16-bit range, -32768 and 32767, map to
        // 0 and 255.
        int want = (((s[2 * i] + s[2 * i + 1]) / 2) >> 8) + 128;
        ASSERT_EQ(mono[i], want) << "sample frame " << i << ": (left + right) / 2, >> 8, + 128";
    }
    // The buffer belongs to the caller and is released with free, apart from the decoder.
    free(mono);
    smk_close(d);
}

// Adds three clips of equal length to the fixture, only MINTRO with sound. Results are measured in
// presented frames, so the tests can tell how far a video ran without looking at pictures.
class ShellVideo : public ShellAnim {
protected:
    void SetUp() override
    {
        // The base part goes first because it makes the folder that put writes to.
        ShellAnim::SetUp();
        put("MINTRO.SMK", kit_smk_clip(CLIP_W, CLIP_H, CLIP_FRAMES, 100, 11025, 100));
        put("MRAID.SMK", kit_smk_clip(CLIP_W, CLIP_H, CLIP_FRAMES, 100));
        put("MEND.SMK", kit_smk_clip(CLIP_W, CLIP_H, CLIP_FRAMES, 100));
    }
    // Frames presented by a call.
    template <class F> int frames_of(F f)
    {
        // The frame number keeps rising through a test, so only the difference belongs to this
        // call.
        int before = g_frame_no;
        f();
        return g_frame_no - before;
    }
};

TEST_F(ShellVideo, HeadlessVideosShowTwoFramesUnlessToldOtherwise)
{
    EXPECT_EQ(frames_of([] { EXPECT_EQ(vkr_video("MINTRO"), 0) << "ran to its end"; }), 2)
        << "two frames without KZ7_VIDEO_FRAMES";
    kit_setenv("KZ7_VIDEO_FRAMES", "4");
    EXPECT_EQ(frames_of([] { vkr_video("MINTRO"); }), 4) << "KZ7_VIDEO_FRAMES=4";
    kit_setenv("KZ7_VIDEO_FRAMES", "40");
    EXPECT_EQ(frames_of([] { vkr_video("MINTRO"); }), CLIP_FRAMES) << "never more frames than the clip has";
    kit_setenv("KZ7_VIDEO_FRAMES", "0");
    EXPECT_EQ(frames_of([] { vkr_video("MINTRO"); }), 2) << "a value that is not positive: 2";
    // A clip that cannot be found returns 0, the same as one that ran to its end, so callers carry
    // on as if it had been shown.
    EXPECT_EQ(frames_of([] { EXPECT_EQ(vkr_video("NOSUCH"), 0); }), 0) << "a missing clip shows nothing";
    EXPECT_EQ(frames_of([] { EXPECT_EQ(vkr_video(""), 0); }), 0) << "an empty name shows nothing";

    g_ntext = 5;
    // Events are scripted by absolute frame number, so the script is built from the current one.
    // The calls above present 2 + 4 + 5 + 2 = 13 frames, which makes this "14:k a".
    std::string key = std::to_string(g_frame_no + 1) + ":k a";
    kit_setenv("VKR_EVENTS", key.c_str());
    // The limit still in force gives two frames, so a count of 1 shows that the key ended the
    // video.
    EXPECT_EQ(frames_of([] { EXPECT_NE(vkr_video("MINTRO"), 0) << "a key press cuts the video short"; }), 1);
    EXPECT_EQ(g_ntext, 0) << "a video frame empties the text queue";
}

// A clip played whole is not cut by a click, a right click or a key, only by a quit.
TEST_F(ShellVideo, AWholeClipEndsOnlyAtItsEndOrOnAQuit)
{
    kit_setenv("KZ7_VIDEO_FRAMES", "4");
    for (const char *input : {"c", "r", "k a"}) {
        // The script is rebuilt on each pass because the frame number has moved on by four; the
        // three inputs fall on frames 1, 5 and 9.
        std::string script = std::to_string(g_frame_no + 1) + ":" + input;
        kit_setenv("VKR_EVENTS", script.c_str());
        EXPECT_EQ(frames_of([] { EXPECT_EQ(vkr_video_whole("MINTRO"), 0) << "ran to its end"; }), 4)
            << "\"" << input << "\" at the first frame";
    }
    std::string quit = std::to_string(g_frame_no + 2) + ":q";
    kit_setenv("VKR_EVENTS", quit.c_str());
    // Two frames instead of the four allowed show that the quit, and not the limit, stopped the
    // clip.
    EXPECT_EQ(frames_of([] { EXPECT_NE(vkr_video_whole("MINTRO"), 0) << "the user quit"; }), 2)
        << "a quit at the second frame ends it there";
    g_quit_all = 0;
    kit_unsetenv("KZ7_VIDEO_FRAMES");
}

// The player has two outputs for a frame: the shot goes through the chosen filter at the size
// asked for, while g_fb holds plain scaled pixels even with a filter on. Both are compared with
// the same frame decoded separately.
TEST_F(ShellVideo, TheFrameBufferAndTheShotShowTheLastFrame)
{
    const std::string shot = dir + "/shot.ppm";
    kit_setenv("KZ7_VIDEO_SHOT", shot.c_str());
    kit_setenv("KZ7_VIDEO_SHOT_SIZE", "800x600");
    kit_setenv("KZ7_VIDEOS", "crt");
    kit_setenv("KZ7_VIDEO_FRAMES", "3");
    vkr_video("MINTRO");

    // The same frame decoded and filtered here.
    const std::vector<uint8_t> clip = kit_read_file(install + "/SMK/MINTRO.SMK");
    smk_decoder *d = smk_open_mem(clip.data(), clip.size());
    ASSERT_NE(d, nullptr);
    // The decoder stands before the first frame when opened, so three calls reach the third, the
    // last one shown under the limit of 3.
    for (int k = 0; k < 3; k++) {
        smk_next(d);
    }
    std::string head = "P6\n800 600\n255\n";
    std::vector<uint8_t> want(head.begin(), head.end());
    // A binary PPM is the text header followed directly by three bytes per pixel with no padding
    // between rows, so the filter can render straight behind the header.
    want.resize(head.size() + 800 * 600 * 3);
    vidfx_state *fx = vidfx_new();
    ASSERT_EQ(vidfx_render(fx, VIDFX_CRT, smk_pixels(d), CLIP_W, CLIP_H, smk_palette(d), want.data() + head.size(), 800,
                           600, 800 * 3),
              0);
    vidfx_free(fx);
    EXPECT_TRUE(kit_read_file(shot) == want) << "the shot is the crt filter's picture of frame 3 at 800x600";

    int wrong = 0;
    for (int y = 0; y < VKR_H; y++) {
        for (int x = 0; x < VKR_W; x++) {
            // Multiplying before dividing keeps the whole-number scaling exact: x = 639 gives 639
            // * 32 / 640 = 31 and y = 479 gives 479 * 16 / 480 = 15, the last clip column and row.
            const uint8_t *c = smk_palette(d) + 3 * smk_pixels(d)[(y * CLIP_H / VKR_H) * CLIP_W + x * CLIP_W / VKR_W];
            wrong += memcmp(g_fb + y * VKR_PITCH + 3 * x, c, 3) != 0;
        }
    }
    EXPECT_EQ(wrong, 0) << "g_fb holds the last frame scaled to 640x480 by nearest neighbour";
    smk_close(d);

    // One pixel narrower than 640, so the width alone makes the size invalid.
    kit_setenv("KZ7_VIDEO_SHOT_SIZE", "639x480");
    vkr_video("MINTRO");
    std::vector<uint8_t> b = kit_read_file(shot);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 16), "P6\n1280 960\n255\n") << "a size out of range gives 1280x960";
}

// With a renderer the filtered frame is made at the window's size of the 640x480 area and shown 1:1; a
// clip larger than 640x480 is shown through the frame-buffer copy instead.
TEST_F(ShellVideo, FilteredFramesAreMadeAtTheWindowsSize)
{
    // A software renderer drawing into this surface stands in for the window, so the result can be
    // read from memory. Three times 640x480 lets the integer scaling below fill it without
    // borders.
    SDL_Surface *out = SDL_CreateSurface(3 * VKR_W, 3 * VKR_H, SDL_PIXELFORMAT_RGB24);
    ASSERT_NE(out, nullptr) << SDL_GetError();
    g_grd = SDL_CreateSoftwareRenderer(out);
    ASSERT_NE(g_grd, nullptr) << SDL_GetError();
    SDL_SetRenderLogicalPresentation(g_grd, VKR_W, VKR_H, SDL_LOGICAL_PRESENTATION_INTEGER_SCALE);
    g_gtx = SDL_CreateTexture(g_grd, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, VKR_W, VKR_H);
    ASSERT_NE(g_gtx, nullptr) << SDL_GetError();
    auto picture = [&] {
        // The renderer collects its drawing commands, so they must be carried out before the
        // surface is read. Rows are copied one by one because the pitch may be larger than three
        // bytes per pixel.
        SDL_FlushRenderer(g_grd);
        std::vector<uint8_t> v;
        for (int y = 0; y < out->h; y++) {
            const uint8_t *row = static_cast<const uint8_t *>(out->pixels) + y * out->pitch;
            v.insert(v.end(), row, row + 3 * out->w);
        }
        return v;
    };
    kit_setenv("KZ7_VIDEOS", "crt");
    kit_setenv("KZ7_VIDEO_FRAMES", "1");
    vkr_video("MINTRO");
    std::vector<uint8_t> shown = picture();

    const std::vector<uint8_t> clip = kit_read_file(install + "/SMK/MINTRO.SMK");
    smk_decoder *d = smk_open_mem(clip.data(), clip.size());
    ASSERT_NE(d, nullptr);
    smk_next(d);
    std::vector<uint8_t> want(static_cast<size_t>(out->w) * out->h * 3);
    vidfx_state *fx = vidfx_new();
    ASSERT_EQ(vidfx_render(fx, VIDFX_CRT, smk_pixels(d), CLIP_W, CLIP_H, smk_palette(d), want.data(), out->w, out->h,
                           3 * out->w),
              0);
    vidfx_free(fx);
    smk_close(d);
    EXPECT_TRUE(shown == want) << "the crt picture of frame 1 made at 1920x1440, one texel per window pixel";

    // Only 8 pixels over the limit each way, so the size rule decides and nothing else.
    put("BIG.SMK", kit_smk_clip(648, 488, 2, 100));
    vkr_video("BIG");
    shown = picture();
    // vkr_video leaves its last frame in g_fb, so presenting that buffer again must give the same
    // picture if the buffer was what the video showed. The value goes back to -1 afterwards so
    // that later frames are not treated as video.
    g_gvid_fit = 0; // the frame-buffer copy of the last frame, presented as a video frame is
    vkr_frame();
    g_gvid_fit = -1;
    EXPECT_TRUE(shown == picture()) << "a clip above 640x480 shows the frame-buffer copy, not a filtered texture";

    // The texture belongs to the renderer and the renderer draws into the surface, so they are
    // destroyed in that order. The globals are cleared so that later tests present without a
    // renderer.
    SDL_DestroyTexture(g_gtx);
    SDL_DestroyRenderer(g_grd);
    g_gtx = nullptr;
    g_grd = nullptr;
    SDL_DestroySurface(out);
}

TEST_F(ShellVideo, ClipListsAndTheTransitionsSwitch)
{
    const char *intro_raid[] = {"MINTRO", "MRAID", nullptr};
    const char *raid_intro[] = {"mraid", "MINTRO", nullptr};
    // This list has no closing null on purpose: the limit of six has to stop the walk before it
    // reads past the seventh name.
    const char *seven[] = {"MINTRO", "MINTRO", "MINTRO", "MINTRO", "MINTRO", "MINTRO", "MINTRO"};
    const char *missing[] = {"NOSUCH", "MINTRO", nullptr};
    EXPECT_EQ(frames_of([&] { gc_clips(intro_raid); }), 4) << "both clips, two frames each";
    EXPECT_EQ(frames_of([&] { gc_clips(seven); }), 12) << "six clips at most";
    EXPECT_EQ(frames_of([&] { gc_clips(missing); }), 2) << "a missing clip is passed over";
    g_transitions = 0;
    EXPECT_EQ(frames_of([&] { gc_clips(intro_raid); }), 0)
        << "with transitions off a list that starts with another clip plays nothing";
    // The first name matches although it is in lower case. Its two frames, instead of four for
    // both clips, show that MINTRO is left out.
    EXPECT_EQ(frames_of([&] { gc_clips(raid_intro); }), 2) << "\"mraid\" plays, then the list ends";
    g_transitions = 1;
    g_quit_all = 1;
    EXPECT_EQ(frames_of([&] { gc_clips(intro_raid); }), 0) << "nothing once quitting was asked for";
    g_quit_all = 0;
    std::string key = std::to_string(g_frame_no + 1) + ":k a";
    kit_setenv("VKR_EVENTS", key.c_str());
    // Without the key this list gives 4 frames. A count of 1 means that MINTRO stopped at its
    // first frame and MRAID was not started.
    EXPECT_EQ(frames_of([&] { gc_clips(intro_raid); }), 1) << "a clip cut short ends the list";
}

} // namespace
