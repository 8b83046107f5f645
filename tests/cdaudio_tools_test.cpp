// The virtual disc over FLAC, MP3 and WAV tracks made by sox, flac and lame at different rates and
// channel counts: decoded frames against sox's own decode, exact lengths and exact seeks, FLAC seek tables.
#include "cdaudio.h"
#include "miniaudio_impl.h"

#include "kit_fs.h"
#include "kit_music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

struct Spec {
    const char *name;
    kit_music_format format;
    int rate, channels, frames;
    int track;
};

// The folder: every format, three rates, mono and stereo.
const Spec SPECS[] = {
    {"Track01.flac", KIT_MUSIC_FLAC, 44100, 2, 30000, 1},
    {"Track02.mp3", KIT_MUSIC_MP3, 44100, 2, 20000, 2},
    {"Track03.wav", KIT_MUSIC_WAV, 22050, 1, 11025, 3},
    {"Track04.flac", KIT_MUSIC_FLAC, 48000, 2, 24000, 4},
    {"Track05.mp3", KIT_MUSIC_MP3, 44100, 1, 9000, 5},
};

class CdaudioTools : public ::testing::Test
{
  protected:
    std::string dir;
    cdaudio_disc *cd = nullptr;

    void SetUp() override
    {
        for (kit_music_format f : {KIT_MUSIC_WAV, KIT_MUSIC_FLAC, KIT_MUSIC_MP3}) {
            if (!kit_music_tools(f)) {
                GTEST_SKIP() << "sox, flac or lame is not available";
            }
        }
        kit_unsetenv("KZ7_CDA_TRACK_OFFSET");
        kit_unsetenv("KZ7_CDA_DATA_SECTORS");
        dir = kit_tmpdir();
        kit_mkdirs(dir + "/music");
        for (const Spec &s : SPECS) {
            ASSERT_TRUE(kit_music_make(dir + "/music/" + s.name, s.format, s.rate, s.channels, s.frames))
                << s.name;
        }
        ASSERT_EQ(cdaudio_open(&cd, (dir + "/music").c_str(), nullptr), 0);
    }
    void TearDown() override
    {
        cdaudio_close(cd);
        if (!dir.empty()) {
            kit_rmtree(dir);
        }
    }
    std::string path(const Spec &s) const { return dir + "/music/" + s.name; }
    // Renders the whole track.
    std::vector<float> whole(int track)
    {
        uint32_t sectors = cdaudio_track_length(cd, track);
        std::vector<float> out(2 * static_cast<size_t>(sectors) * CDAUDIO_SECTOR_FRAMES);
        EXPECT_EQ(cdaudio_play_track(cd, track), 0);
        int n = cdaudio_render(cd, out.data(), static_cast<int>(out.size() / 2));
        EXPECT_EQ(static_cast<size_t>(n), out.size() / 2) << "track " << track << " renders whole";
        return out;
    }
};

// The frames a track holds at 44,100 Hz: exact for PCM formats; whole MPEG
// frames of 1,152 for MP3 (encoder delay and padding included; lame's info
// frame decodes as one frame of silence).
uint64_t exact_frames(const Spec &s, const std::string &path)
{
    if (s.format == KIT_MUSIC_MP3) {
        int frames = kit_music_mp3_frames(path);
        return frames < 0 ? 0 : static_cast<uint64_t>(frames) * 1152;
    }
    return static_cast<uint64_t>(s.frames) * 44100 / s.rate;
}

// The largest difference between a and b over n frames, b shifted by `shift`.
double max_diff(const std::vector<float> &a, const std::vector<float> &b, size_t from, size_t n, int shift)
{
    double worst = 0;
    for (size_t f = from; f < from + n; f++) {
        for (int c = 0; c < 2; c++) {
            worst = std::fmax(worst, std::fabs(a[2 * f + c] - b[2 * (f + shift) + c]));
        }
    }
    return worst;
}

} // namespace

TEST_F(CdaudioTools, LengthsAreExactInFrames)
{
    for (const Spec &s : SPECS) {
        uint64_t frames = exact_frames(s, path(s));
        ASSERT_GT(frames, 0u) << s.name;
        if (s.format == KIT_MUSIC_MP3) {
            EXPECT_GE(frames, static_cast<uint64_t>(s.frames) + 576)
                << s.name << " holds the source and lame's delay";
        }
        EXPECT_EQ(cdaudio_track_length(cd, s.track), (frames + 587) / 588)
            << s.name << ": " << frames << " frames";
        std::vector<float> out = whole(s.track);
        // The last frames of MP3 padding may be near silence; PCM tracks end on
        // a sound frame and are silent exactly from their length on.
        if (s.format != KIT_MUSIC_MP3) {
            EXPECT_NE(out[2 * (frames - 1)] + out[2 * (frames - 2)], 0.0f)
                << s.name << ": sound up to its last frame";
        }
        for (size_t k = 2 * frames; k < out.size(); k++) {
            ASSERT_EQ(out[k], 0.0f) << s.name << ": silent past its " << frames << " frames";
        }
    }
}

TEST_F(CdaudioTools, DecodedFramesAgreeWithSox)
{
    for (const Spec &s : SPECS) {
        std::vector<float> ref = kit_music_sox_decode(path(s), dir);
        ASSERT_FALSE(ref.empty()) << "sox decodes " << s.name;
        std::vector<float> out = whole(s.track);
        size_t n = std::min(ref.size(), out.size()) / 2;
        if (s.rate == 44100) {
            // The same samples: 16-bit PCM exactly, MP3 within the two decoders' rounding.
            double tol = s.format == KIT_MUSIC_MP3 ? 1e-3 : 0.0;
            EXPECT_LE(max_diff(ref, out, 0, n, 0), tol) << s.name << " against sox over " << n << " frames";
        } else {
            // Resampled by both: sox's filter and our interpolation differ
            // slightly on these low tones, away from the ends.
            EXPECT_LE(max_diff(ref, out, 100, n - 200, 0), 2e-3) << s.name << " against sox's resampling";
        }
        if (s.channels == 1) {
            for (size_t f = 0; f < n; f++) {
                ASSERT_EQ(out[2 * f], out[2 * f + 1]) << s.name << ": mono on both sides, frame " << f;
            }
        }
    }
}

TEST_F(CdaudioTools, SeeksLandOnTheExactFrame)
{
    for (const Spec &s : SPECS) {
        std::vector<float> ref = whole(s.track);
        uint32_t start = 0;
        cdaudio_track_info(cd, s.track, &start, nullptr);
        uint32_t len = cdaudio_track_length(cd, s.track);
        ASSERT_GE(len, 16u) << s.name;
        // Back and forth inside the track; the later places lie past the
        // first MP3 seek point (MPEG frame 8).
        const uint32_t into[] = {7, 3, 11, len - 4, len / 2 + 1};
        for (uint32_t sec : into) {
            ASSERT_EQ(cdaudio_play(cd, start + sec, 2), 0);
            std::vector<float> out(2 * 588 * 2);
            ASSERT_EQ(cdaudio_render(cd, out.data(), 588 * 2), 588 * 2);
            size_t at = static_cast<size_t>(sec) * 588;
            double worst = 0;
            for (size_t k = 0; k < out.size(); k++) {
                worst = std::fmax(worst, std::fabs(out[k] - ref[2 * at + k]));
            }
            EXPECT_EQ(worst, 0.0) << s.name << ": sector " << sec << " after a seek matches continuous play";
        }
    }
}

TEST_F(CdaudioTools, ATruncatedFlacPlaysWhatIsLeft)
{
    cdaudio_close(cd);
    cd = nullptr;
    std::string p = dir + "/music/Track01.flac";
    std::vector<uint8_t> bytes = kit_read_file(p);
    bytes.resize(bytes.size() / 2);
    kit_write_file(p, bytes);
    testing::internal::CaptureStderr();
    ASSERT_EQ(cdaudio_open(&cd, (dir + "/music").c_str(), nullptr), 0);
    testing::internal::GetCapturedStderr();
    uint32_t sectors = cdaudio_track_length(cd, 1);
    if (sectors == 0) {
        // The decoder refused the cut file: the track is absent, the rest plays.
        int audio = -1;
        cdaudio_track_info(cd, 1, nullptr, &audio);
        EXPECT_EQ(audio, 0) << "an undecodable track is absent";
    } else {
        std::vector<float> out = whole(1);
        EXPECT_NE(out[2 * 100], 0.0f) << "the start of the cut track plays";
        EXPECT_EQ(out[out.size() - 2], 0.0f) << "the missing end is silence";
    }
    ASSERT_EQ(cdaudio_play_track(cd, 2), 0) << "the next track still plays";
    std::vector<float> out(2 * 2000);
    EXPECT_EQ(cdaudio_render(cd, out.data(), 2000), 2000);
}

// A FLAC track's seek table holds every frame, or every second one (of 4,096
// samples each as flac writes them), for noise (frames of nearly one size)
// and for tones (frames of very different sizes), and jumps all over a noise
// track land on exactly the frames continuous play gives.
TEST_F(CdaudioTools, FlacJumpsGoThroughTheSeekTable)
{
    const int frames = 44100 * 12 + 1000; // 129 whole FLAC frames and a short one
    std::string noise = dir + "/flac/Track02.flac";
    std::string tones = dir + "/tones.flac";
    kit_mkdirs(dir + "/flac");
    ASSERT_TRUE(kit_music_make(noise, KIT_MUSIC_FLAC, 44100, 2, frames, true));
    ASSERT_TRUE(kit_music_make(tones, KIT_MUSIC_FLAC, 44100, 2, frames));
    for (const std::string &p : {noise, tones}) {
        kz7_seek *t = kz7_seek_flac(p.c_str(), 1, 262144);
        EXPECT_EQ(kz7_seek_count(t), 130u) << p << ": a point at every frame, the short last one too";
        kz7_seek_free(t);
        t = kz7_seek_flac(p.c_str(), 2, 262144);
        EXPECT_EQ(kz7_seek_count(t), 65u) << p << ": a point at frames 0, 2 ... 128";
        kz7_seek_free(t);
        t = kz7_seek_flac(p.c_str(), 1, 40);
        EXPECT_EQ(kz7_seek_count(t), 40u) << p << ": no more points than asked for";
        kz7_seek_free(t);
    }
    EXPECT_EQ(kz7_seek_flac((dir + "/music/Track03.wav").c_str(), 1, 262144), nullptr)
        << "no table for a WAV file";

    cdaudio_close(cd);
    ASSERT_EQ(cdaudio_open(&cd, (dir + "/flac").c_str(), nullptr), 0);
    std::vector<float> ref = whole(2);
    uint32_t start = 0;
    cdaudio_track_info(cd, 2, &start, nullptr);
    uint32_t len = cdaudio_track_length(cd, 2);
    uint32_t x = 99;
    for (int i = 0; i < 40; i++) {
        x = x * 1103515245u + 12345u;
        uint32_t sec = i == 0 ? len - 2 : (x >> 8) % (len - 2);
        ASSERT_EQ(cdaudio_play(cd, start + sec, 2), 0);
        std::vector<float> out(2 * 588 * 2);
        ASSERT_EQ(cdaudio_render(cd, out.data(), 588 * 2), 588 * 2);
        EXPECT_EQ(max_diff(out, ref, 0, 588 * 2, static_cast<int>(sec) * 588), 0.0)
            << "sector " << sec << " after a jump matches continuous play";
    }
}

// Files written by the tools that the decoders open but cannot play right:
// 32-bit FLAC (the reader decodes no frame of it) and MS ADPCM of more than two
// channels (which only the MP3 reader, tried on anything, took: as noise) are
// skipped with the usual line, as is a FLAC track at 400 kHz; MS ADPCM in stereo at 96 kHz plays at its
// length; 6- and 8-channel sources at full scale mix to stereo within it.
TEST_F(CdaudioTools, WhatTheDecodersCannotPlayIsSkippedAndManyChannelsStayInRange)
{
    std::string bad = dir + "/bad";
    kit_mkdirs(bad);
    auto sox = [&](const std::string &args, const std::string &name) {
        return kit_run("sox -n " + args + " " + kit_quote(bad + "/" + name) + " synth 2.5 sine 440 2>/dev/null") ==
               0;
    };
    ASSERT_TRUE(sox("-r 44100 -c 2 -b 32", "src32.wav"));
    bool flac32 = kit_run("flac -s -f -o " + kit_quote(bad + "/01.flac") + " " + kit_quote(bad + "/src32.wav") +
                          " 2>/dev/null") == 0;
    std::remove((bad + "/src32.wav").c_str());
    const char *adpcm[] = {"-r 96000 -c 6", "-r 192000 -c 6", "-r 96000 -c 8", "-r 192000 -c 8"};
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(sox(std::string(adpcm[i]) + " -e ms-adpcm", "0" + std::to_string(2 + i) + ".wav")) << adpcm[i];
    }
    ASSERT_TRUE(sox("-r 96000 -c 2 -e ms-adpcm", "06.wav"));
    ASSERT_TRUE(sox("-r 44100 -c 6 -b 16", "07.wav"));
    ASSERT_TRUE(sox("-r 44100 -c 8 -b 16", "src8.wav"));
    ASSERT_EQ(kit_run("flac -s -f -o " + kit_quote(bad + "/08.flac") + " " + kit_quote(bad + "/src8.wav") +
                      " 2>/dev/null"),
              0);
    std::remove((bad + "/src8.wav").c_str());
    // A rate past the 384 kHz that tracks are taken at.
    ASSERT_TRUE(sox("-r 400000 -c 2 -b 16", "src400.wav"));
    bool flac400 = kit_run("flac -s -f -o " + kit_quote(bad + "/09.flac") + " " + kit_quote(bad + "/src400.wav") +
                           " 2>/dev/null") == 0;
    std::remove((bad + "/src400.wav").c_str());

    cdaudio_close(cd);
    cd = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(cdaudio_open(&cd, bad.c_str(), nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> skipped = {"02.wav", "03.wav", "04.wav", "05.wav"};
    if (flac32) {
        skipped.push_back("01.flac");
    }
    if (flac400) {
        skipped.push_back("09.flac");
    }
    for (const std::string &name : skipped) {
        EXPECT_NE(err.find("cdaudio: cannot decode " + bad + "/" + name + ", skipping\n"), std::string::npos)
            << name << ": " << err;
        int audio = 0; // a skipped last track is past the disc's end
        cdaudio_track_info(cd, std::stoi(name), nullptr, &audio);
        EXPECT_EQ(audio, 0) << name << " is absent";
    }
    // 2.5 s, and less than one more 2,048-sample ADPCM block at 96 kHz.
    EXPECT_GE(cdaudio_track_length(cd, 6), 188u) << "MS ADPCM stereo at 96 kHz: 2.5 s";
    EXPECT_LE(cdaudio_track_length(cd, 6), 190u) << "MS ADPCM stereo at 96 kHz: 2.5 s";
    std::vector<float> ref = kit_music_sox_decode(bad + "/06.wav", dir);
    ASSERT_FALSE(ref.empty());
    std::vector<float> out = whole(6);
    size_t n = std::min(ref.size(), out.size()) / 2;
    // The two resamplers differ a little on a full-scale 440 Hz tone; noise would differ by the whole range.
    EXPECT_LE(max_diff(ref, out, 100, n - 200, 0), 5e-3) << "MS ADPCM at 96 kHz against sox's decode";
    for (int t : {7, 8}) {
        out = whole(t);
        float peak = 0;
        for (float v : out) {
            peak = std::fmax(peak, std::fabs(v));
        }
        EXPECT_LE(peak, 1.0f) << "track " << t << ": a full-scale tone in every channel";
        EXPECT_GT(peak, 0.5f) << "track " << t << " is heard";
    }
}
