// Smacker decoding checked against ffmpeg: every kit file is decoded by ffmpeg
// to RGB24 frames and signed 16-bit samples and compared with our decoding,
// frame by frame and sample by sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kit_fs.h"
#include "kit_smk.h"
#include "smk.h"

namespace {

// What the kit encoder needs for one file: the options for the whole file and the frames in
// playing order. The cases change either part before the file is encoded.
struct clip {
    kit_smk_options o;
    std::vector<kit_smk_frame> frames;
};

// Frames of the moving kit picture; a new palette at frame 0 and every third frame.
clip moving(int version, int w, int h, int n)
{
    clip c;
    c.o.version = version;
    c.o.width = w;
    c.o.height = h;
    c.o.rate = -6667;
    c.frames = kit_smk_moving(w, h, n);
    return c;
}

// Audio of `n` frames for track 0 with the given format (and a second track
// with other samples, which must not disturb track 0).
clip with_audio(clip c, kit_smk_track tr, int per_frame)
{
    c.o.tracks[0] = tr;
    // Track 1 stays unset between the two. The flags after the rate are stereo, 16-bit and packed,
    // in that order.
    c.o.tracks[2] = kit_smk_track{11025, false, false, false};
    int phase = 0;
    for (size_t k = 0; k < c.frames.size(); k++) {
        // A silent frame codes every difference as 0 (the packed trees are absent).
        if (k == 1) {
            // Silence is 0 for signed 16-bit samples but 128, the middle of the range, for
            // unsigned 8-bit ones. Stereo needs two values per sample time, so 400 becomes 800.
            c.frames[k].audio[0].assign(static_cast<size_t>(per_frame) * (tr.stereo ? 2 : 1),
                                        tr.bits16 ? 0 : 128);
        } else {
            c.frames[k].audio[0] = kit_smk_tone(per_frame, tr.stereo, tr.bits16, phase);
        }
        // Advances through the silent frame as well, so the tone continues where it would have
        // been.
        phase += per_frame;
        // The second track is present only in even frames, so the decoder also meets frames that
        // carry one track and not the other.
        if (k % 2 == 0) {
            c.frames[k].audio[2] = kit_smk_tone(50, false, false, 3);
        }
    }
    return c;
}

// The clip is built by a function, so a case costs nothing until its test runs.
struct ffmpeg_case {
    const char *name;
    std::function<clip()> make;
};

// A name here becomes part of the test's name and of its temporary folder, so keep it unique and
// made of letters and digits.
const ffmpeg_case CASES[] = {
    {"Version2Kinds", [] { return moving(2, 64, 48, 8); }},
    {"Version4Modes", [] { return moving(4, 64, 48, 8); }},
    {"NoCacheLeaves",
     [] {
         clip c = moving(2, 64, 48, 5);
         c.o.cache = false;
         return c;
     }},
    {"OneBlockRuns",
     [] {
         clip c = moving(4, 32, 24, 4);
         c.o.runs = false;
         return c;
     }},
    {"UncoveredEdges", [] { return moving(2, 66, 51, 4); }},
    {"RingFrame",
     [] {
         clip c = moving(2, 32, 24, 4);
         c.o.flags = SMK_FLAG_RING;
         kit_smk_frame ring;
         // The ring frame repeats the picture and palette of frame 0, the frame that playback
         // returns to. It is a fifth entry in the list, and the test expects both decoders to
         // deliver it.
         ring.pixels = c.frames[0].pixels;
         ring.palette = c.frames[0].palette;
         c.frames.push_back(ring);
         return c;
     }},
    {"LongRuns",
     [] {
         // 2,048 blocks: one solid run of them all, then a long skip run and a
         // long solid run of another colour, then a run ending past the last block.
         clip c;
         // Blocks are 4 by 4 pixels, so this size gives 64 x 32 = 2,048 of them.
         c.o.width = 256;
         c.o.height = 128;
         c.o.rate = 80;
         kit_smk_frame f;
         f.palette = kit_smk_palette(1);
         f.pixels.assign(256 * 128, 9);
         c.frames.push_back(f);
         // The same frame object is changed step by step, so each picture differs from the one
         // before only where it is repainted. An empty palette keeps the one already set.
         f.palette.clear();
         // Repaints from row 64 down: the upper 1,024 blocks are unchanged and the lower 1,024
         // become one solid colour.
         for (size_t i = 256 * 64; i < f.pixels.size(); i++) {
             f.pixels[i] = 77;
         }
         c.frames.push_back(f);
         // Row 100 starts block row 25, so 25 x 64 = 1,600 blocks are unchanged and the last 448
         // get a ramp across the picture, which cannot be coded as solid blocks.
         for (int y = 100; y < 128; y++) {
             for (int x = 0; x < 256; x++) {
                 f.pixels[static_cast<size_t>(y) * 256 + x] = static_cast<uint8_t>(x);
             }
         }
         c.frames.push_back(f);
         return c;
     }},
    {"SolidOnlyAbsentTrees",
     [] {
         clip c;
         c.o.width = 32;
         c.o.height = 32;
         for (int k = 0; k < 3; k++) {
             kit_smk_frame f;
             if (k == 0) {
                 f.palette = kit_smk_palette(0);
             }
             f.pixels.resize(32 * 32);
             for (int y = 0; y < 32; y++) {
                 for (int x = 0; x < 32; x++) {
                     // x / 8 and y / 4 are constant within a 4 by 4 block, so every block is
                     // solid, and adding k recolours each one in every frame so that none can be
                     // skipped. The product may pass 255 and wraps: 12 x 31 = 372 is stored as
                     // 116.
                     f.pixels[y * 32 + x] = static_cast<uint8_t>((x / 8 + y / 4 + k) * 31);
                 }
             }
             c.frames.push_back(f);
         }
         return c;
     }},
    {"FlatTrees",
     [] {
         // Mono blocks of one colour pair: a lone-leaf colour tree whose byte
         // trees are lone leaves too.
         clip c;
         c.o.width = 32;
         c.o.height = 16;
         c.o.cache = false;
         for (int k = 0; k < 3; k++) {
             kit_smk_frame f;
             if (k == 0) {
                 f.palette = kit_smk_palette(3);
             }
             f.pixels.resize(32 * 16);
             for (int i = 0; i < 32 * 16; i++) {
                 // Integer division makes uneven stripes of just two colours: in frame 0, pixel 0
                 // gives 0 and colour 17, and pixel 1 gives 7 / 5 = 1 and colour 200. Adding k
                 // shifts the stripes from frame to frame.
                 f.pixels[i] = ((i * 7 + k) / 5) % 2 ? 200 : 17;
             }
             c.frames.push_back(f);
         }
         return c;
     }},
    {"ZeroTreesAsLeaves",
     [] {
         clip c = moving(2, 32, 24, 3);
         c.o.absent_zero_trees = false;
         return c;
     }},
    {"PaletteCommands",
     [] {
         // Written commands: skips, copies from other entries, and components
         // with their two high bits set, which the decoders mask off.
         clip c = moving(2, 32, 24, 3);
         std::vector<uint8_t> cmd;
         for (int i = 0; i < 64; i++) {
             // One colour entry per turn, three bytes each. The first byte stays below 64 because
             // a set high bit there would make it a skip or copy command; the other two may carry
             // high bits, which must be ignored.
             cmd.insert(cmd.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(0xC0 | i),
                                    static_cast<uint8_t>(0x40 + i)});
         }
         // The low six bits of a command hold the count less one, so 63 means 64 entries and 31
         // means 32. Together the list covers 64 + 64 + 64 + 32 + 32 = 256 entries, the whole
         // palette.
         cmd.insert(cmd.end(), {0x40 | 63, 0});    // entries 64..127 copy 0..63 (of the old palette)
         cmd.insert(cmd.end(), {0x80 | 63});       // 128..191 kept
         cmd.insert(cmd.end(), {0x40 | 31, 224});  // 192..223 copy 224..255
         cmd.insert(cmd.end(), {0x40 | 31, 0x80}); // 224..255 copy 128..159
         c.frames[1].palette.clear();
         c.frames[1].palette_chunk = cmd;
         c.frames[2].palette = kit_smk_palette(9);
         return c;
     }},
    {"YDoubled",
     [] {
         clip c = moving(2, 32, 24, 3);
         c.o.flags = SMK_FLAG_DOUBLED;
         return c;
     }},
    {"YInterlaced",
     [] {
         clip c = moving(4, 32, 24, 3);
         c.o.flags = SMK_FLAG_INTERLACED;
         return c;
     }},
    {"SizeFlagBits",
     [] {
         clip c = moving(2, 32, 24, 3);
         // The values 1, 2 and 3 set each of the two low bits alone and then both; the decoded
         // frames must not depend on them.
         c.frames[0].size_flags = 1;
         c.frames[1].size_flags = 2;
         c.frames[2].size_flags = 3;
         return c;
     }},
    {"ForcedVersion4Modes",
     [] {
         // Blocks that allow every mode, each forced to one of them in turn.
         clip c;
         c.o.version = 4;
         c.o.width = 64;
         c.o.height = 16;
         kit_smk_frame f;
         f.palette = kit_smk_palette(2);
         f.pixels.resize(64 * 16);
         for (int y = 0; y < 16; y++) {
             for (int x = 0; x < 64; x++) {
                 // Each 2 by 2 cell has one colour, so modes that store a block at reduced detail
                 // lose nothing. The largest value is 31 x 7 + 7 x 3 = 238, which fits a byte.
                 f.pixels[y * 64 + x] = static_cast<uint8_t>((x / 2) * 7 + (y / 2) * 3);
             }
         }
         const int kinds[] = {KIT_SMK_FULL_PLAIN, KIT_SMK_FULL_DOUBLE, KIT_SMK_FULL_HALF, KIT_SMK_FULL};
         for (int b = 0; b < 16 * 4; b++) {
             // One entry for each of the 16 x 4 blocks. The mode changes after every three blocks:
             // 0 to 2 are plain, 3 to 5 double, 6 to 8 half, 9 to 11 left at the general kind,
             // then plain again.
             f.kinds.push_back(kinds[(b / 3) % 4]);
         }
         c.frames.push_back(f);
         return c;
     }},
    {"AudioRaw8Mono", [] { return with_audio(moving(2, 32, 24, 4), {22050, false, false, false}, 300); }},
    {"AudioRaw16Stereo", [] { return with_audio(moving(2, 32, 24, 4), {44100, true, true, false}, 400); }},
    {"AudioPacked8Mono", [] { return with_audio(moving(2, 32, 24, 4), {22050, false, false, true}, 300); }},
    {"AudioPacked8Stereo", [] { return with_audio(moving(2, 32, 24, 4), {22050, true, false, true}, 300); }},
    {"AudioPacked16Mono", [] { return with_audio(moving(4, 32, 24, 4), {44100, false, true, true}, 500); }},
    {"AudioPacked16Stereo", [] { return with_audio(moving(4, 32, 24, 4), {44100, true, true, true}, 500); }},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ffmpeg_case.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const ffmpeg_case &c, std::ostream *os)
{
    *os << c.name;
}

class SmkFfmpeg : public testing::TestWithParam<ffmpeg_case> {};

// -nostdin keeps ffmpeg from reading the terminal and -y lets it overwrite without asking. Its
// errors go to a log beside the output, which the failure messages name.
std::string ffmpeg_cmd(const std::string &in, const std::string &args, const std::string &out)
{
    return "ffmpeg -nostdin -v error -y -i " + kit_quote(in) + " " + args + " " + kit_quote(out) + " 2>" +
           kit_quote(out + ".log");
}

TEST_P(SmkFfmpeg, FramesAndSamplesMatch)
{
    if (!kit_have_tool("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not available (the Windows build's tests run under Wine without it)";
    }
    const ffmpeg_case &tc = GetParam();
    clip c = tc.make();
    std::vector<uint8_t> file = kit_smk(c.o, c.frames);
    ASSERT_FALSE(file.empty()) << "the kit encodes the clip";
    std::string dir = kit_tmpdir(tc.name);
    std::string path = dir + "/clip.smk";
    ASSERT_TRUE(kit_write_file(path, file));

    smk_decoder *d = smk_open_mem(file.data(), file.size());
    ASSERT_NE(d, nullptr) << "our decoder opens the kit file";
    const int w = smk_width(d), h = smk_height(d);
    const int stored_h = c.o.height;
    // How many of our rows show one stored row: 1 for a plain clip, 2 when the decoder reports
    // twice the stored height.
    const int rows_per_stored = h / stored_h;

    std::string rgb = dir + "/video.rgb";
    // Passthrough keeps ffmpeg from repeating or dropping frames to hold a steady rate, which
    // would break the frame by frame comparison.
    ASSERT_EQ(kit_run(ffmpeg_cmd(path, "-map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24", rgb)), 0)
        << "ffmpeg decodes the video; see " << rgb << ".log";
    std::vector<uint8_t> theirs = kit_read_file(rgb);
    // ffmpeg shows the stored rows once.
    const size_t frame_bytes = static_cast<size_t>(w) * stored_h * 3;
    // Must come before the loop, which indexes the output by frame. A 64 by 48 clip takes 9,216
    // bytes per frame.
    ASSERT_EQ(theirs.size(), frame_bytes * smk_frames(d)) << "ffmpeg gives every frame, ring frame included";
    for (int k = 0; k < smk_frames(d); k++) {
        // Frames are decoded strictly in order, because a skipped block keeps what the previous
        // frame left there.
        ASSERT_EQ(smk_next(d), k) << "frame " << k << " decodes";
        const uint8_t *px = smk_pixels(d);
        const uint8_t *pal = smk_palette(d);
        size_t mismatches = 0;
        for (int y = 0; y < stored_h; y++) {
            for (int r = 0; r < rows_per_stored; r++) {
                for (int x = 0; x < w; x++) {
                    // Our pixel is an index into a palette of three bytes per entry, while
                    // ffmpeg's is already RGB. With two rows per stored row, stored row 5 is
                    // compared with our rows 10 and 11.
                    const uint8_t *ours = pal + 3 * px[static_cast<size_t>(y * rows_per_stored + r) * w + x];
                    const uint8_t *ref = &theirs[frame_bytes * k + (static_cast<size_t>(y) * w + x) * 3];
                    if (ours[0] != ref[0] || ours[1] != ref[1] || ours[2] != ref[2]) {
                        // Only the first wrong pixel of a frame is printed; the rest are just
                        // counted, so a broken frame does not flood the log.
                        if (mismatches++ == 0) {
                            ADD_FAILURE() << "frame " << k << " pixel (" << x << ", " << y * rows_per_stored + r
                                          << "): ours " << int(ours[0]) << "," << int(ours[1]) << ","
                                          << int(ours[2]) << ", ffmpeg's " << int(ref[0]) << "," << int(ref[1])
                                          << "," << int(ref[2]);
                        }
                    }
                }
            }
        }
        ASSERT_EQ(mismatches, 0u) << "frame " << k << " equals ffmpeg's pixel for pixel";
    }

    if (c.o.tracks[0].rate) {
        std::string pcm = dir + "/audio.pcm";
        ASSERT_EQ(kit_run(ffmpeg_cmd(path, "-map 0:a:0 -f s16le", pcm)), 0)
            << "ffmpeg decodes the audio; see " << pcm << ".log";
        std::vector<uint8_t> ref = kit_read_file(pcm);
        int16_t *samples = nullptr;
        int count = 0, rate = 0, channels = 0;
        ASSERT_EQ(smk_audio(d, &samples, &count, &rate, &channels), 0) << "our decoder finds track 0";
        EXPECT_EQ(rate, static_cast<int>(c.o.tracks[0].rate)) << "sample rate";
        EXPECT_EQ(channels, c.o.tracks[0].stereo ? 2 : 1) << "channel count";
        // The count covers the values of all channels, two bytes each, so 3,200 values need 6,400
        // bytes. ffmpeg widens 8-bit tracks to 16 bits, and our decoder has to do the same.
        ASSERT_EQ(ref.size(), 2 * static_cast<size_t>(count)) << "ffmpeg gives as many samples";
        for (int i = 0; i < count; i++) {
            // The low byte comes first. The cast restores the sign: FF FF is 65,535 and becomes
            // -1.
            int16_t r = static_cast<int16_t>(ref[2 * i] | ref[2 * i + 1] << 8);
            ASSERT_EQ(samples[i], r) << "sample " << i;
        }
        // smk_audio hands the sample buffer to the caller, who releases it with free.
        free(samples);
    }
    smk_close(d);
    // Reached only when every ASSERT held; after a failed one the folder stays behind with the
    // clip, ffmpeg's output and the logs.
    kit_rmtree(dir);
}

INSTANTIATE_TEST_SUITE_P(KitFiles, SmkFfmpeg, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<ffmpeg_case> &i) { return std::string(i.param.name); });

} // namespace
