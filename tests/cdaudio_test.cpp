// The virtual disc over WAV tracks written by the kit: track numbers from names, the table of
// contents, rendering, seeking, pause and resume, gaps, volume, bad files and the mixer's music.
#include "cdaudio.h"
#include "sfx.h"

#include "kit_fs.h"
#include "kit_music.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// Scales a 16-bit sample to -1.0 up to just under 1.0. A division by a power of two is exact in
// float, which allows the helpers below to compare with strict equality.
constexpr float S16 = 1.0f / 32768.0f;

// Owns the handle, so a disc is closed even when a failed ASSERT leaves the test early. A test
// that closes the disc itself must set cd to null, or it would be closed twice.
struct Disc {
    cdaudio_disc *cd = nullptr;
    ~Disc() { cdaudio_close(cd); }
};

// A 44,100-Hz stereo WAV track of frames frames; returns its samples.
std::vector<int16_t> track(const std::string &path, int frames, int seed)
{
    // Samples are interleaved left, right. Different seeds let a test tell which track is
    // sounding.
    std::vector<int16_t> s = kit_music_signal(2, frames, seed);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(kit_music_wav(path, 44100, 2, s)) << path;
    return s;
}

std::vector<float> render(cdaudio_disc *cd, int frames, int *done = nullptr)
{
    // -9.0 lies far outside the range of samples, so a part the renderer left unwritten cannot
    // pass for silence or music.
    std::vector<float> out(static_cast<size_t>(2 * frames), -9.0f);
    // The count is of frames played and may be smaller than asked for. The buffer is returned
    // whole, so callers can check that the rest was filled with silence.
    int n = cdaudio_render(cd, out.data(), frames);
    if (done != nullptr) {
        *done = n;
    }
    return out;
}

// Expects out[0..frames) to be the track's samples from frame `from`, times the volumes.
void expect_frames(const std::vector<float> &out, size_t at, const std::vector<int16_t> &src, size_t from,
                   size_t frames, const char *what, float lv = 1.0f, float rv = 1.0f)
{
    // at counts frames in the output and from counts frames in the source, so a piece can be
    // checked after a seek or behind another track.
    for (size_t f = 0; f < frames; f++) {
        ASSERT_EQ(out[2 * (at + f)], src[2 * (from + f)] * S16 * lv) << what << ": left of frame " << at + f;
        ASSERT_EQ(out[2 * (at + f) + 1], src[2 * (from + f) + 1] * S16 * rv)
            << what << ": right of frame " << at + f;
    }
}

void expect_silent(const std::vector<float> &out, size_t at, size_t frames, const char *what)
{
    // Goes over samples, two per frame: at 1,000 and 500 frames cover the indices 2,000 to 2,999.
    for (size_t k = 2 * at; k < 2 * (at + frames); k++) {
        ASSERT_EQ(out[k], 0.0f) << what << ": sample " << k;
    }
}

// Gives a test an empty folder to fill with tracks and a known environment, and removes the folder
// afterwards.
class CdaudioDisc : public ::testing::Test
{
  protected:
    std::string dir;
    void SetUp() override
    {
        // Both variables change the disc layout, so a value set in the caller's shell or left by a
        // test that stopped early would shift the expected tracks.
        kit_unsetenv("KZ7_CDA_TRACK_OFFSET");
        kit_unsetenv("KZ7_CDA_DATA_SECTORS");
        dir = kit_tmpdir();
    }
    void TearDown() override { kit_rmtree(dir); }
};

} // namespace

TEST_F(CdaudioDisc, TrackNumbersComeFromFileNames)
{
    struct Case {
        const char *name;
        int track; // 0 = skipped
    };
    // A number right after "track" wins, even inside "soundtrack" or behind separators:
    // "TRACK_-_12 live 5" gives 12. Where letters follow the word, as in "Tracker 44 x 13", the
    // last number in the name counts, as it does in names without the word. Results outside 1 to
    // 99 are skipped, and so are names without a known music ending.
    const Case cases[] = {
        {"01 - Intro.wav", 1},
        {"Music (disc 1) 07.wav", 7},
        {"soundtrack 3.wav", 3},
        {"notes.wav", 0},
        {"TRACK_-_12 live 5.WAV", 12},
        {"Tracker 44 x 13.wav", 13},
        {"trackX 20.wav", 20},
        {"track14 mix 3.wav", 14},
        {"99.wav", 99},
        {"100.wav", 0},
        {"0 zero.wav", 0},
        {".wav", 0},
        {"cover 9.jpg", 0},
        {"noext 8", 0},
    };
    for (const Case &c : cases) {
        // Valid WAV data goes into every file, even the .jpg, so a file is left out because of its
        // name and not its contents.
        track(dir + "/" + c.name, 600, 1);
    }
    Disc d;
    testing::internal::CaptureStderr();
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    int last = 0;
    cdaudio_disc_info(d.cd, nullptr, &last, nullptr);
    EXPECT_EQ(last, 99) << "the highest numbered file";
    // Index 0 stays unused, so a track number serves directly as the index.
    std::vector<int> want(100, 0);
    for (const Case &c : cases) {
        if (c.track > 0) {
            want[c.track] = 1;
        }
    }
    for (int t = 1; t <= 99; t++) {
        // -1 is neither answer the call can give, so an output left unwritten fails the
        // comparison.
        int audio = -1;
        // Numbers without a file still exist as tracks without audio, because the disc runs
        // without a break from 1 to the highest number.
        ASSERT_EQ(cdaudio_track_info(d.cd, t, nullptr, &audio), 0) << "track " << t;
        EXPECT_EQ(audio, want[t]) << "track " << t << (want[t] ? " has a file" : " has none");
    }
    EXPECT_NE(err.find("cdaudio: " + dir + "/cover 9.jpg is not a FLAC, MP3 or WAV file, skipping\n"),
              std::string::npos)
        << "one line for a file of another type: " << err;
    EXPECT_EQ(cdaudio_track_info(d.cd, 0, nullptr, nullptr), -1) << "track 0";
    EXPECT_EQ(cdaudio_track_info(d.cd, 100, nullptr, nullptr), -1) << "track 100";
    // A length query answers 0 for a number off the disc, where the info query reports -1.
    EXPECT_EQ(cdaudio_track_length(d.cd, 100), 0u) << "no length outside first..last";
    EXPECT_EQ(cdaudio_track_length(d.cd, -1), 0u) << "no length below first";
}

TEST_F(CdaudioDisc, TrackOffsetAndTwoFilesForOneTrack)
{
    track(dir + "/01.wav", 600, 1);
    track(dir + "/00.wav", 600, 3); // number 0: a track only with a positive offset
    struct Case {
        const char *env;
        int config;
        int track; // of 01.wav; 00.wav is one below
    };
    // A non-zero offset in the configuration comes before the variable, and 0 lets the variable
    // act. Row one moves 01.wav to 1 + 1 = 2, row two to 1 + 2 = 3. In row three -1 beats the "5",
    // so 01.wav lands on 0 and 00.wav on -1, and no track is left.
    const Case cases[] = {{"1", 0, 2}, {nullptr, 2, 3}, {"5", -1, 0}};
    for (const Case &c : cases) {
        if (c.env != nullptr) {
            kit_setenv("KZ7_CDA_TRACK_OFFSET", c.env);
        } else {
            kit_unsetenv("KZ7_CDA_TRACK_OFFSET");
        }
        // The fields are the track offset, the length of a data track in sectors, and whether to
        // print the listing.
        cdaudio_config cfg = {c.config, 0, 0};
        Disc d;
        int r = cdaudio_open(&d.cd, dir.c_str(), &cfg);
        if (c.track == 0) {
            EXPECT_EQ(r, -1) << "offset -1 moves track 1 to 0, outside the disc";
            continue;
        }
        ASSERT_EQ(r, 0);
        int audio = 0;
        cdaudio_track_info(d.cd, c.track, nullptr, &audio);
        EXPECT_EQ(audio, 1) << "01.wav becomes track " << c.track;
        // Reset, so the 1 from the check before cannot stand in for an answer on 00.wav.
        audio = 0;
        cdaudio_track_info(d.cd, c.track - 1, nullptr, &audio);
        EXPECT_EQ(audio, 1) << "00.wav becomes track " << c.track - 1;
    }
    // Without an offset 00.wav has no valid number again, which leaves 01.wav and the new "track
    // 1.wav" competing for track 1.
    kit_unsetenv("KZ7_CDA_TRACK_OFFSET");

    track(dir + "/track 1.wav", 1200, 2);
    Disc d;
    testing::internal::CaptureStderr();
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The match stops after the folder, so the test does not settle which of the two files is
    // kept.
    EXPECT_NE(err.find("cdaudio: two files for track 1, keeping " + dir + "/"), std::string::npos)
        << "one line names the file kept: " << err;
}

TEST_F(CdaudioDisc, TheTableOfContentsHasTheDataTrackAndItsGap)
{
    // A sector holds 588 frames, which is 44,100 frames a second over 75 sectors a second. This
    // track fills exactly 10.
    track(dir + "/Track02.wav", 588 * 10, 1);
    // One frame more than 4 sectors, to show that a started sector counts whole.
    track(dir + "/Track03.wav", 588 * 4 + 1, 2);
    Disc d;
    // The 1 asks for the listing on standard output, which is why stdout is captured before the
    // open.
    cdaudio_config cfg = {0, 0, 1};
    testing::internal::CaptureStdout();
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), &cfg), 0);
    std::string listing = testing::internal::GetCapturedStdout();
    uint32_t start = 0, lead_out = 0;
    int audio = -1, first = 0, last = 0;
    cdaudio_disc_info(d.cd, &first, &last, &lead_out);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
    ASSERT_EQ(cdaudio_track_info(d.cd, 1, &start, &audio), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(audio, 0) << "track 1 is the data track";
    EXPECT_EQ(cdaudio_track_length(d.cd, 1), 150000u) << "the data track's default length";
    cdaudio_track_info(d.cd, 2, &start, &audio);
    // 150,000 sectors of data and the gap of 150.
    EXPECT_EQ(start, 150150u) << "track 2 starts after the 150-sector gap";
    cdaudio_track_info(d.cd, 3, &start, &audio);
    // 150,150 plus the 10 sectors of track 2; between two audio tracks there is no gap.
    EXPECT_EQ(start, 150160u) << "track 3 follows track 2 directly";
    EXPECT_EQ(cdaudio_track_length(d.cd, 3), 5u) << "4 sectors and one frame round up to 5";
    EXPECT_EQ(lead_out, 150165u) << "the lead-out is the end of track 3";
    // Listed times are minutes, seconds and sectors, with 150 sectors added to the start. Track 1
    // at 0 gives 150 / 75 = 2 seconds.
    EXPECT_NE(listing.find("track  1  00:02:00   150000 sectors  (data)\n"), std::string::npos) << listing;
    // 150,150 + 150 = 150,300 sectors make 2,004 seconds, or 33:24:00. Track 3 starts 10 sectors
    // later and shows them in the last field.
    EXPECT_NE(listing.find("track  2  33:24:00       10 sectors  " + dir + "/Track02.wav\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("track  3  33:24:10        5 sectors  " + dir + "/Track03.wav\n"),
              std::string::npos)
        << "the last track is listed too: " << listing;

    // Minutes as (start + 150) / 4,500 modulo 256: 4,200 sectors of data put track 2 at one minute, 1,151,700
    // at 256 minutes.
    for (const auto &[data, line] : {std::pair<int, const char *>{4200, "track  2  01:00:00"},
                                     std::pair<int, const char *>{1151700, "track  2  00:00:00"}}) {
        // 4,200 + 150 for the gap + 150 for the lead-in makes 4,500, one minute. 1,151,700 + 300
        // makes 1,152,000, which is 256 minutes and wraps to 0.
        cdaudio_config at = {0, data, 1};
        Disc m;
        testing::internal::CaptureStdout();
        ASSERT_EQ(cdaudio_open(&m.cd, dir.c_str(), &at), 0);
        listing = testing::internal::GetCapturedStdout();
        EXPECT_NE(listing.find(line), std::string::npos) << data << " sectors of data: " << listing;
    }

    kit_setenv("KZ7_CDA_DATA_SECTORS", "1000");
    Disc e;
    // With no configuration the variable is what sets the length of the data track.
    ASSERT_EQ(cdaudio_open(&e.cd, dir.c_str(), nullptr), 0);
    EXPECT_EQ(cdaudio_track_length(e.cd, 1), 1000u) << "KZ7_CDA_DATA_SECTORS sets the data track";
    // The variable still says 1000 here, so 500 and 1 can only come from the configuration; 1 is
    // the smallest length that counts as set.
    for (int sectors : {500, 1}) {
        cdaudio_config own = {0, sectors, 0};
        Disc f;
        ASSERT_EQ(cdaudio_open(&f.cd, dir.c_str(), &own), 0);
        EXPECT_EQ(cdaudio_track_length(f.cd, 1), static_cast<uint32_t>(sectors))
            << "the configuration comes before the variable";
    }
    kit_unsetenv("KZ7_CDA_DATA_SECTORS");
}

TEST_F(CdaudioDisc, RenderingPlaysWholeSectorsAndStopsAtTheEnd)
{
    // 1,000 frames need two sectors, 1,176 frames, so the last 176 have no data in the file.
    std::vector<int16_t> s = track(dir + "/01.wav", 1000, 3);
    Disc d;
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    EXPECT_EQ(cdaudio_track_length(d.cd, 1), 2u) << "1,000 frames occupy 2 sectors";
    // Starts at -1, so a 0 afterwards must have been returned by the renderer.
    int n = -1;
    std::vector<float> out = render(d.cd, 100, &n);
    EXPECT_EQ(n, 0) << "not playing renders nothing";
    expect_silent(out, 0, 100, "not playing");

    ASSERT_EQ(cdaudio_play_track(d.cd, 1), 0);
    out = render(d.cd, 1, &n);
    EXPECT_EQ(n, 1) << "a single frame";
    expect_frames(out, 0, s, 0, 1, "the first frame");
    // Playing the same track again starts over at its first frame, one frame after the previous
    // start.
    ASSERT_EQ(cdaudio_play_track(d.cd, 1), 0);
    out = render(d.cd, 1500, &n);
    EXPECT_EQ(n, 1176) << "two sectors are rendered, then playback stops";
    // Rendering exactly up to the end stops as well.
    ASSERT_EQ(cdaudio_play_track(d.cd, 1), 0);
    // Asks for no frame beyond the end. The stop has to happen in the call that plays the last
    // frame, not in the next one.
    render(d.cd, 1176, &n);
    EXPECT_EQ(n, 1176);
    cdaudio_status end_st;
    ASSERT_EQ(cdaudio_get_status(d.cd, &end_st), 0);
    EXPECT_EQ(end_st.playing, 0) << "the render that reaches the end stops the disc";
    ASSERT_EQ(cdaudio_play_track(d.cd, 1), 0);
    out = render(d.cd, 1500, &n);
    expect_frames(out, 0, s, 0, 1000, "the file's frames");
    // Frames 1,000 to 1,175 belong to the sector but not to the file, and 1,176 to 1,499 come
    // after the stop. Both parts must be written as zeros.
    expect_silent(out, 1000, 500, "the last 176 frames of the sector and the rest");
    cdaudio_status st;
    ASSERT_EQ(cdaudio_get_status(d.cd, &st), 0);
    EXPECT_EQ(st.playing, 0) << "stopped at the end";
    EXPECT_EQ(st.position_sector, 2u) << "the position is the end";
}

// A track at 22,050 Hz: output frame j is input frame j / 2, halfway to the
// next one for odd j, and the last input frame is held, not blended with what
// lies past it.
TEST_F(CdaudioDisc, AConvertedTrackHoldsItsLastFrame)
{
    // 1,000 frames at 22,050 Hz become 2,000 at 44,100 Hz, which take 4 sectors (2,352 frames).
    const int frames = 1000;
    std::vector<int16_t> s = kit_music_signal(2, frames, 7);
    ASSERT_TRUE(kit_music_wav(dir + "/1.wav", 22050, 2, s));
    Disc d;
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    ASSERT_EQ(cdaudio_play_track(d.cd, 1), 0);
    int n = 0;
    // The 100 extra frames still lie inside the last sector, so they test the silence past the
    // file while the disc is playing.
    std::vector<float> out = render(d.cd, 2 * frames + 100, &n);
    for (int j = 0; j < 2 * frames; j += 2) {
        // Input frame j / 2 has its left sample at 2 * (j / 2), which for even j is s[j].
        ASSERT_EQ(out[2 * j], s[j] * S16) << "frame " << j << " is input frame " << j / 2;
    }
    // Output frame 1,999 falls halfway between input frame 999 and a frame 1,000 that does not
    // exist. Blending with zero would halve it.
    EXPECT_EQ(out[2 * (2 * frames - 1)], s[2 * (frames - 1)] * S16) << "the last input frame held";
    EXPECT_EQ(out[2 * (2 * frames - 1) + 1], s[2 * (frames - 1) + 1] * S16) << "the last input frame held";
    expect_silent(out, 2 * frames, 100, "past the track's file");
}

TEST_F(CdaudioDisc, PauseResumeSeekAndTrackChange)
{
    std::vector<int16_t> a = track(dir + "/1.wav", 5000, 1);
    std::vector<int16_t> b = track(dir + "/2.wav", 3000, 2);
    Disc d;
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    ASSERT_EQ(cdaudio_play_track(d.cd, 1), 0);
    std::vector<float> out = render(d.cd, 700);
    expect_frames(out, 0, a, 0, 700, "track 1 from its start");
    // The first stop during playback pauses and keeps the position. A stop when nothing plays, as
    // at the end of this test, resets the disc.
    ASSERT_EQ(cdaudio_stop(d.cd), 0);
    cdaudio_status st;
    cdaudio_get_status(d.cd, &st);
    EXPECT_EQ(st.paused, 1) << "a stop while playing pauses";
    EXPECT_EQ(st.playing, 0);
    // 700 / 588 rounds down to 1.
    EXPECT_EQ(st.position_sector, 1u) << "the position is kept (frame 700)";
    EXPECT_EQ(st.track, 1);
    int n = -1;
    out = render(d.cd, 50, &n);
    EXPECT_EQ(n, 0) << "nothing while paused";
    ASSERT_EQ(cdaudio_resume(d.cd), 0);
    cdaudio_get_status(d.cd, &st);
    EXPECT_EQ(st.playing, 1) << "resumed";
    EXPECT_EQ(st.paused, 0) << "resumed";
    out = render(d.cd, 600);
    // Playback goes on at frame 700 and not at 588, so the pause keeps the frame and not merely
    // the sector that the status reports.
    expect_frames(out, 0, a, 700, 600, "resumed where it stood");

    // A track change after a pause plays; the pause is over.
    ASSERT_EQ(cdaudio_stop(d.cd), 0);
    ASSERT_EQ(cdaudio_play_track(d.cd, 2), 0);
    cdaudio_get_status(d.cd, &st);
    EXPECT_EQ(st.playing, 1) << "a track change after a pause plays";
    EXPECT_EQ(st.paused, 0) << "a track change after a pause ends the pause";
    EXPECT_EQ(cdaudio_resume(d.cd), -1) << "nothing to resume while playing";
    out = render(d.cd, 400);
    expect_frames(out, 0, b, 0, 400, "a track change starts the new track");
    uint32_t start2 = 0;
    cdaudio_track_info(d.cd, 2, &start2, nullptr);
    // 5,000 / 588 is 8.5, rounded up to 9, so track 1 spans 5,292 frames.
    EXPECT_EQ(start2, 9u) << "5,000 frames of track 1 fill 9 sectors";
    ASSERT_EQ(cdaudio_stop(d.cd), 0);
    // Sectors 7 and 8, whose frames 4,116 to 5,291 hold the end of the file and the padding after
    // it.
    ASSERT_EQ(cdaudio_play(d.cd, start2 - 2, 2), 0) << "the last two sectors of track 1";
    cdaudio_get_status(d.cd, &st);
    EXPECT_EQ(st.paused, 0) << "a play after a pause ends the pause";
    EXPECT_EQ(cdaudio_resume(d.cd), -1) << "nothing to resume while playing";
    // Three sectors are asked for, but playback ends with the range of two.
    out = render(d.cd, 588 * 3, &n);
    EXPECT_EQ(n, 588 * 2) << "two sectors";
    // 588 * 7 = 4,116, which leaves 884 frames of music before 292 frames of silence; together
    // they make the two sectors.
    expect_frames(out, 0, a, 588 * 7, 5000 - 588 * 7, "a seek back into track 1");
    expect_silent(out, 5000 - 588 * 7, 588 * 9 - 5000, "past track 1's file, inside its last sector");
    cdaudio_get_status(d.cd, &st);
    EXPECT_EQ(st.playing, 0) << "the range ended";

    // The range has run out, so nothing is playing and this stop clears the position and the range
    // instead of pausing.
    ASSERT_EQ(cdaudio_stop(d.cd), 0);
    cdaudio_get_status(d.cd, &st);
    EXPECT_EQ(st.paused, 0) << "a stop while stopped is a full stop";
    EXPECT_EQ(st.position_sector, 0u);
    EXPECT_EQ(st.end_sector, 0u);
    EXPECT_EQ(cdaudio_resume(d.cd), -1) << "nothing to resume";
}

TEST_F(CdaudioDisc, GapsAreSkippedWithoutSilence)
{
    // The folder has no file for track 1 or 3. Track 1 becomes the data track, and track 3 a gap
    // between two audio tracks.
    std::vector<int16_t> two = track(dir + "/2.wav", 588 * 3, 1);
    std::vector<int16_t> four = track(dir + "/4.wav", 588 * 2, 2);
    // A short data track of 40 sectors keeps the numbers below small.
    cdaudio_config cfg = {0, 40, 0};
    Disc d;
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), &cfg), 0);
    uint32_t s2 = 0, s3 = 0, s4 = 0;
    int audio3 = -1;
    cdaudio_track_info(d.cd, 2, &s2, nullptr);
    cdaudio_track_info(d.cd, 3, &s3, &audio3);
    cdaudio_track_info(d.cd, 4, &s4, nullptr);
    EXPECT_EQ(s2, 40u + 150u) << "data track, gap, track 2";
    EXPECT_EQ(audio3, 0) << "track 3 has no file";
    EXPECT_EQ(s3, s2 + 3) << "track 3 is a gap right after track 2";
    EXPECT_EQ(cdaudio_track_length(d.cd, 3), 150u) << "of 150 sectors";
    // Track 2 starts at 190 and track 3 at 193. 150 sectors of gap track and another 150 before
    // the next audio put track 4 at 493.
    EXPECT_EQ(s4, s3 + 300) << "track 4 starts 150 sectors after the gap track";

    EXPECT_EQ(cdaudio_play_track(d.cd, 3), -1) << "a gap cannot be played";
    EXPECT_EQ(cdaudio_play_track(d.cd, 1), -1) << "nor the data track";
    EXPECT_EQ(cdaudio_play_track(d.cd, 5), -1) << "nor a track past the last";
    EXPECT_EQ(cdaudio_play(d.cd, s2, 0), -1) << "an empty range";
    // Track 4 has two sectors, so s4 + 2 is the lead-out itself, where no sector is left to play.
    EXPECT_EQ(cdaudio_play(d.cd, s4 + 2, 1), -1) << "a range at the lead-out";

    ASSERT_EQ(cdaudio_play_track(d.cd, 2), 0);
    int n = 0;
    // Two more sectors are asked for than track 2 has. Playing a track ends at its own end and
    // does not run on into the next one.
    render(d.cd, 588 * 5, &n);
    EXPECT_EQ(n, 588 * 3) << "track 2 alone";

    // Starts on a sector without audio; the count reaches far past the disc and is cut at its end,
    // sector 495.
    ASSERT_EQ(cdaudio_play(d.cd, 0, 100000), 0) << "from the data track to the lead-out";
    std::vector<float> out = render(d.cd, 588 * 6, &n);
    // Of 495 sectors, the 3 + 2 with audio produce frames. Data and gap sectors are stepped over
    // inside the render call, so they take no time in the output.
    EXPECT_EQ(n, 588 * 5) << "tracks 2 and 4 back to back, the count clipped to the lead-out";
    expect_frames(out, 0, two, 0, 588 * 3, "track 2 first");
    expect_frames(out, 588 * 3, four, 0, 588 * 2, "track 4 right after it");
    cdaudio_status st;
    cdaudio_get_status(d.cd, &st);
    EXPECT_EQ(st.track, 0) << "the lead-out belongs to no track";
}

TEST_F(CdaudioDisc, VolumeScalesEachSide)
{
    std::vector<int16_t> s = track(dir + "/1.wav", 2000, 4);
    Disc d;
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    // 384 keeps its low 8 bits, 128, for the left side. 51 / 255 is 0.2 for the right. The volume
    // is set before playing and must outlive the track start.
    cdaudio_set_volume(d.cd, 256 + 128, 51);
    cdaudio_play_track(d.cd, 1);
    std::vector<float> out = render(d.cd, 500);
    expect_frames(out, 0, s, 0, 500, "left 128/255 (low 8 bits), right 51/255", 128.0f / 255.0f, 51.0f / 255.0f);
}

TEST_F(CdaudioDisc, MissingEmptyAndUndecodableFolders)
{
    // A non-null dummy, so the test can see a failed open set the handle to null. It must not be
    // used as a disc.
    cdaudio_disc *cd = reinterpret_cast<cdaudio_disc *>(1);
    EXPECT_EQ(cdaudio_open(&cd, (dir + "/absent").c_str(), nullptr), -1) << "a missing folder";
    EXPECT_EQ(cd, nullptr) << "the handle is cleared";
    EXPECT_EQ(cdaudio_open(&cd, dir.c_str(), nullptr), -1) << "an empty folder";
    kit_write_file(dir + "/01.flac", std::string("this is not a flac file at all"));
    // A file of zero bytes, which must be reported and skipped like the one with wrong contents.
    kit_write_file(dir + "/02.mp3", std::vector<uint8_t>());
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdaudio_open(&cd, dir.c_str(), nullptr), -1) << "no decodable track";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cdaudio: cannot decode " + dir + "/01.flac, skipping\n"), std::string::npos) << err;
    EXPECT_NE(err.find("cdaudio: cannot decode " + dir + "/02.mp3, skipping\n"), std::string::npos) << err;
    EXPECT_EQ(cd, nullptr);

    // With one good track the bad ones become data tracks and playback goes on.
    std::vector<int16_t> s = track(dir + "/03.wav", 1500, 5);
    Disc d;
    testing::internal::CaptureStderr();
    // Tracks 1 and 2 fail to decode again, but one playable track is enough for the open to
    // succeed.
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    testing::internal::GetCapturedStderr();
    int audio = -1;
    cdaudio_track_info(d.cd, 1, nullptr, &audio);
    EXPECT_EQ(audio, 0) << "the undecodable track 1 is absent";
    ASSERT_EQ(cdaudio_play_track(d.cd, 3), 0);
    expect_frames(render(d.cd, 1500), 0, s, 0, 1500, "the good track plays");

    EXPECT_EQ(cdaudio_play_track(d.cd, 0), -1) << "track 0";
    EXPECT_EQ(cdaudio_play_track(d.cd, CDAUDIO_TRACKS), -1) << "a track past the table";
    EXPECT_EQ(cdaudio_get_status(d.cd, nullptr), -1) << "no status record";
    EXPECT_EQ(cdaudio_render(d.cd, nullptr, 10), 0) << "no output buffer";
    // A known value in the buffer shows that a request for 0 frames writes nothing, not even
    // silence.
    std::vector<float> none(2, 7.0f);
    EXPECT_EQ(cdaudio_render(d.cd, none.data(), 0), 0) << "no frames asked for";
    EXPECT_EQ(none[0], 7.0f) << "nothing written";
    // Every call takes a null handle.
    EXPECT_EQ(cdaudio_play_track(nullptr, 1), -1);
    EXPECT_EQ(cdaudio_play(nullptr, 0, 1), -1);
    EXPECT_EQ(cdaudio_stop(nullptr), -1);
    EXPECT_EQ(cdaudio_resume(nullptr), -1);
    cdaudio_status st = {};
    EXPECT_EQ(cdaudio_get_status(nullptr, &st), -1);
    EXPECT_EQ(cdaudio_track_info(nullptr, 1, nullptr, nullptr), -1);
    EXPECT_EQ(cdaudio_track_length(nullptr, 1), 0u);
    EXPECT_EQ(cdaudio_start_device(nullptr), -1);
    // This call and the next two return nothing, so passing means that they come back without a
    // crash.
    cdaudio_set_volume(nullptr, 1, 1);
    cdaudio_disc_info(nullptr, nullptr, nullptr, nullptr);
    cdaudio_stop_device(nullptr);
    EXPECT_EQ(cdaudio_render(nullptr, nullptr, 10), 0);
    cdaudio_close(nullptr);
}

// Tracks before the lowest audio track are data tracks of the configured
// length; when their sectors pass what a sector number counts, the disc ends
// there, and a disc left with no audio track (here: track 99 dropped) is refused.
TEST_F(CdaudioDisc, ADiscPastTheLastSectorNumberEndsThere)
{
    track(dir + "/99.wav", 600, 1);
    // Two data tracks of 2,147,483,647 sectors end at 4,294,967,294, one short of the largest
    // 32-bit number. Track 3 would need as many again, so the disc is cut there, before track 99.
    cdaudio_config cfg = {0, 0x7fffffff, 0};
    cdaudio_disc *cd = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdaudio_open(&cd, dir.c_str(), &cfg), -1) << "two data tracks fill the sector numbers";
    std::string err = testing::internal::GetCapturedStderr();
    // Compares the whole output, so one line must cover the dropped tracks 3 to 99.
    EXPECT_EQ(err, "cdaudio: the disc is full at track 3, dropping the rest\n");
    EXPECT_EQ(cd, nullptr);
}

#ifdef __linux__
// The number of files this process holds open.
static int open_files()
{
    // The directory iterator has a descriptor open itself. It is counted in every call, so it
    // cancels out when two counts are compared.
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

// Opening a disc measures every file and reads the folder; playing opens a
// track's file: each is closed again, by the open or at the latest by the close.
TEST_F(CdaudioDisc, ADiscLeavesNoFileOpen)
{
    track(dir + "/1.wav", 2000, 1);
    track(dir + "/2.wav", 2000, 2);
    // An undecodable WAV and a file of another type take the paths that give up early, where an
    // open file is easily left behind.
    kit_write_file(dir + "/3.wav", std::string("not a wav file"));
    kit_write_file(dir + "/cover.jpg", std::string("not music"));
    // Taken after the files are written and before the first open, as the value later counts have
    // to return to.
    int before = open_files();
    for (int round = 0; round < 2; round++) {
        Disc d;
        testing::internal::CaptureStderr();
        ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
        // The capture has to end before the count, since the redirection holds a descriptor of its
        // own while it runs.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(open_files(), before) << "the open keeps no file or folder open";
        // Round 0 changes from track 1 to track 2, round 1 plays track 2 alone.
        for (int t = round + 1; t <= 2; t++) {
            // In round 0 the second pass replaces a track that is still playing, so the file of
            // track 1 has to be let go on the change.
            ASSERT_EQ(cdaudio_play_track(d.cd, t), 0);
            render(d.cd, 500);
        }
        cdaudio_close(d.cd);
        // Keeps the destructor of Disc from closing the handle a second time.
        d.cd = nullptr;
        EXPECT_EQ(open_files(), before) << "each track's file is closed, round " << round;
    }
}
#endif

// Headers that no decoder should be handed, or that the mixing here does not
// take: each file is skipped with the usual line and the good track plays.
TEST_F(CdaudioDisc, WavHeadersBeyondWhatTheMixerTakesAreSkipped)
{
    // Track 3 stays valid throughout, so the open succeeds and the bad file in place of track 1
    // can be judged alone.
    std::vector<int16_t> good = track(dir + "/03.wav", 1500, 5);
    std::vector<uint8_t> noise(6000);
    uint32_t x = 1;
    for (uint8_t &b : noise) {
        // A fixed starting value and wrapping 32-bit arithmetic give the same bytes on every run.
        // The top byte is used because the low bits of such a generator repeat quickly.
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    struct Case {
        const char *what;
        // In order: format code, extensible header or not, channels, rate, bits, block size and
        // data size. Rows that do not test one of the last two pass -1 for it.
        kit_wav_fields f;
    };
    // 16-bit stereo needs a block of 4 bytes, so 1 and 6 contradict the other fields. 999 and
    // 384,001 Hz lie one outside the accepted rates. An MS ADPCM header takes 7 bytes a channel
    // and an IMA one 4, so blocks of 14 for stereo and 4 for mono hold no data after it.
    const Case cases[] = {
        {"255 channels", {1, false, 255, 44100, 16, -1, -1}},
        {"255 channels, extensible", {1, true, 255, 44100, 16, -1, -1}},
        {"256 channels", {1, false, 256, 44100, 16, -1, -1}},
        {"9 channels, one past 7.1", {1, false, 9, 44100, 16, -1, -1}},
        {"a block of one byte for 16-bit stereo", {1, false, 2, 44100, 16, 1, -1}},
        {"a block of 6 bytes for 16-bit stereo", {1, false, 2, 44100, 16, 6, -1}},
        {"a rate of 999 Hz", {1, false, 2, 999, 16, -1, -1}},
        {"a rate of 384,001 Hz", {1, false, 2, 384001, 16, -1, -1}},
        {"MS ADPCM of 3 channels", {2, false, 3, 96000, 4, 1024, -1}},
        {"MS ADPCM whose block is only its header", {2, false, 2, 44100, 4, 14, -1}},
        {"IMA ADPCM of 6 channels", {0x11, true, 6, 96000, 4, 2048, -1}},
        {"IMA ADPCM whose block is only its header", {0x11, false, 1, 44100, 4, 4, -1}},
        {"MPEG audio inside a WAV file", {0x55, false, 2, 44100, 16, -1, -1}},
    };
    for (const Case &c : cases) {
        // Replaces 01.wav for each row, so one bad header at a time stands beside the good track.
        ASSERT_TRUE(kit_music_wav_fields(dir + "/01.wav", c.f, noise)) << c.what;
        Disc d;
        testing::internal::CaptureStderr();
        ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0) << c.what << ": the good track keeps the disc";
        std::string err = testing::internal::GetCapturedStderr();
        // Compared as a whole: one line for the bad file, and nothing about track 3.
        EXPECT_EQ(err, "cdaudio: cannot decode " + dir + "/01.wav, skipping\n") << c.what;
        int audio = -1;
        cdaudio_track_info(d.cd, 1, nullptr, &audio);
        EXPECT_EQ(audio, 0) << c.what << ": track 1 is absent";
        ASSERT_EQ(cdaudio_play_track(d.cd, 3), 0) << c.what;
        expect_frames(render(d.cd, 1500), 0, good, 0, 1500, c.what);
    }
}

TEST_F(CdaudioDisc, AWavTrackIsAsLongAsItsBytesHold)
{
    struct Case {
        const char *what;
        kit_wav_fields f;
        size_t bytes;     // of sample data in the file
        uint32_t sectors; // expected
    };
    // Frames are converted to 44,100 Hz and rounded up to sectors. 4,410 frames fill 7.5 sectors,
    // so 8; 0.1 s of mono at 384,000 or 1,000 Hz gives the same 8. The smaller of stated size and
    // bytes present counts: a size of one frame too many still gives 3 sectors, and a size of one
    // sector gives 1 although three are there.
    const Case cases[] = {
        {"a data size of 2 GiB over 0.1 s of stereo", {1, false, 2, 44100, 16, -1, 0x7fffffff}, 4410 * 4, 8},
        {"a data size one frame past the end", {1, false, 2, 44100, 16, -1, 588 * 4 * 3 + 4}, 588 * 4 * 3, 3},
        {"a data size shorter than the bytes", {1, false, 2, 44100, 16, -1, 588 * 4}, 588 * 4 * 3, 1},
        {"8 channels of float, extensible", {3, true, 8, 44100, 32, -1, 0x7fffffff}, 588 * 32 * 2, 2},
        {"mono at 384,000 Hz", {1, false, 1, 384000, 16, -1, -1}, 384000 * 2 / 10, 8},
        {"mono at 1,000 Hz", {1, false, 1, 1000, 16, -1, -1}, 1000 * 2 / 10, 8},
        {"64-bit float, 8 bytes a frame", {3, false, 1, 44100, 64, -1, -1}, 8 * 1000, 2},
        // ADPCM: whole blocks of (block - header) x 2 / channels samples and those of the header; a block
        // cut short counts whole.
        {"MS ADPCM stereo, 3 blocks of 500 and a cut one", {2, false, 2, 44100, 4, 512, 0x7fffffff}, 3 * 512 + 1, 4},
        {"MS ADPCM mono, blocks of one byte past the header", {2, false, 1, 44100, 4, 8, 0x7fffffff}, 8 * 300, 3},
        {"IMA ADPCM stereo, 2 blocks of 249 and a cut one", {0x11, false, 2, 44100, 4, 256, 0x7fffffff}, 2 * 256 + 1, 2},
        {"IMA ADPCM mono, blocks of one byte past the header", {0x11, false, 1, 44100, 4, 5, 0x7fffffff}, 5 * 600, 4},
    };
    // ADPCM rows traced: MS stereo, (512 - 14) + 2 = 500 samples, four blocks 2,000, so 4 sectors.
    // MS mono, 1 * 2 + 2 = 4, 300 blocks 1,200, so 3. IMA stereo, (256 - 8) + 1 = 249, three
    // blocks 747, so 2. IMA mono, 1 * 2 + 1 = 3, 600 blocks 1,800, so 4.
    for (const Case &c : cases) {
        // Zero bytes are enough, because the length follows from the header and the byte count and
        // not from the sound.
        ASSERT_TRUE(kit_music_wav_fields(dir + "/01.wav", c.f, std::vector<uint8_t>(c.bytes, 0))) << c.what;
        Disc d;
        ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0) << c.what;
        EXPECT_EQ(cdaudio_track_length(d.cd, 1), c.sectors) << c.what;
    }
}

// Every channel of a source of 3 to 8 channels at full scale: the stereo mix
// stays within full scale, and a single front side channel or the centre
// channel lands where it belongs.
TEST_F(CdaudioDisc, ManyChannelsMixToStereoWithinFullScale)
{
    const int frames = 1200;
    for (int channels = 3; channels <= 8; channels++) {
        struct Source {
            const char *what;
            int only;   // the one channel that sounds; -1 = all
            bool left, right; // which sides hear it
        };
        // Channels 0, 1 and 2 are front left, front right and centre in all the layouts from 3 to
        // 8 channels. The further ones are covered by the row in which all sound.
        const Source sources[] = {{"every channel", -1, true, true},
                                  {"the front left channel", 0, true, false},
                                  {"the front right channel", 1, false, true},
                                  {"the centre channel", 2, true, true}};
        for (const Source &src : sources) {
            // Channels that are not picked below stay at zero, so what is heard comes from the
            // chosen one.
            std::vector<int16_t> s(static_cast<size_t>(channels * frames), 0);
            for (int f = 0; f < frames; f++) {
                for (int c = 0; c < channels; c++) {
                    if (src.only < 0 || src.only == c) {
                        // Swings between both extremes on each frame. When all channels do so
                        // together their contributions add up fully, which is the hardest case for
                        // staying within 1.0.
                        s[static_cast<size_t>(f * channels + c)] = f % 2 ? -32768 : 32767;
                    }
                }
            }
            ASSERT_TRUE(kit_music_wav(dir + "/01.wav", 44100, channels, s));
            Disc d;
            ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0) << channels << " channels";
            ASSERT_EQ(cdaudio_play_track(d.cd, 1), 0);
            std::vector<float> out = render(d.cd, frames);
            // The loudest absolute value on each side over the whole track.
            float peak[2] = {0, 0};
            for (int f = 0; f < frames; f++) {
                for (int side = 0; side < 2; side++) {
                    peak[side] = std::fmax(peak[side], std::fabs(out[2 * f + side]));
                }
            }
            for (int side = 0; side < 2; side++) {
                bool heard = side == 0 ? src.left : src.right;
                EXPECT_LE(peak[side], 1.0f) << channels << " channels, " << src.what << ": side " << side;
                if (heard) {
                    // 0.2 shows that the channel is clearly present without fixing the weight it
                    // gets in the mix.
                    EXPECT_GT(peak[side], 0.2f) << channels << " channels, " << src.what << " is heard on side "
                                                << side;
                } else {
                    // An exact zero is demanded: a front channel may not leak to the other side
                    // even faintly.
                    EXPECT_EQ(peak[side], 0.0f) << channels << " channels, " << src.what
                                                << " stays off side " << side;
                }
            }
            if (src.only == 2) {
                EXPECT_EQ(out[0], out[1]) << channels << " channels: the centre is heard alike on both sides";
            }
        }
    }
}

TEST_F(CdaudioDisc, AFileThatGoesBadDuringPlaybackIsSilenceAndTheDiscGoesOn)
{
    // Tracks of 4, 2, 2 and 4 sectors: the fourth has 1,176 frames at half the rate, which double
    // to 2,352. The disc is 12 sectors long.
    std::vector<int16_t> a = track(dir + "/1.wav", 588 * 4, 1);
    std::vector<int16_t> b = track(dir + "/2.wav", 588 * 2, 2);
    std::vector<int16_t> c = track(dir + "/3.wav", 588 * 2, 3);
    // 4 sectors at 22,050 Hz, converted here.
    ASSERT_TRUE(kit_music_wav(dir + "/4.wav", 22050, 2, kit_music_signal(2, 588 * 2, 4)));
    Disc d;
    // The open comes before the damage, so the table of contents keeps the original lengths and
    // the files fail during playback.
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    // Cut tracks 1 and 4 after one sector, damage track 2 and give track 3 a
    // header of 255 channels before they are played.
    std::vector<uint8_t> four = kit_read_file(dir + "/4.wav");
    // The 44-byte header and 294 frames of 4 bytes remain. At 22,050 Hz these convert to 588
    // frames, one sector.
    four.resize(44 + 294 * 4);
    kit_write_file(dir + "/4.wav", four);
    std::vector<uint8_t> bytes = kit_read_file(dir + "/1.wav");
    // The header and 588 frames of 4 bytes, one sector without conversion.
    bytes.resize(44 + 588 * 4);
    kit_write_file(dir + "/1.wav", bytes);
    kit_write_file(dir + "/2.wav", std::string("gone"));
    // A frame of 255 channels at 2 bytes takes 510 bytes, so this is 100 whole frames under a
    // header the player refuses.
    kit_music_wav_fields(dir + "/3.wav", {1, false, 255, 44100, 16, -1, -1}, std::vector<uint8_t>(510 * 100));
    ASSERT_EQ(cdaudio_play(d.cd, 0, 1000), 0);
    int n = 0;
    // Asks for two sectors more than the disc has, so a count of 12 also shows that playback ended
    // on time.
    std::vector<float> out = render(d.cd, 588 * 14, &n);
    EXPECT_EQ(n, 588 * 12) << "the position keeps running through the four tracks";
    expect_frames(out, 0, a, 0, 588, "the part of track 1 still there");
    // Three cut sectors of track 1 and two each of tracks 2 and 3 make the seven. Their time
    // passes in silence instead of being skipped.
    expect_silent(out, 588, 588 * 7, "the cut part and the unreadable tracks");
    float heard = 0;
    // Sector 8 is where track 4 starts. Its samples are converted, so loudness is checked over the
    // first 500 frames rather than exact values.
    for (size_t k = 2 * 588 * 8; k < 2 * (588 * 8 + 500); k++) {
        heard = std::fmax(heard, std::fabs(out[k]));
    }
    EXPECT_GT(heard, 0.1f) << "the part of the converted track 4 still there";
    // Sectors 9 to 11 lie past the cut of track 4, and the disc still runs through them.
    expect_silent(out, 588 * 9, 588 * 3, "past the cut of the converted track");
}

TEST_F(CdaudioDisc, TheMixerPullsTheDiscAsItsMusic)
{
    std::vector<int16_t> s = track(dir + "/1.wav", 4000, 6);
    Disc d;
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    // An offline mixer opens no device. The test pulls the sound itself with sfx_mix, so the
    // results do not depend on timing.
    sfx_mixer *m = sfx_create_offline(nullptr);
    // Captures nothing, so it converts to a plain function pointer; the disc travels in user. The
    // frame count is dropped, because the renderer has already filled the rest with silence.
    auto cb = [](void *user, float *out, int frames) {
        cdaudio_render(static_cast<cdaudio_disc *>(user), out, frames);
    };
    sfx_set_music(m, cb, d.cd);
    // The disc is changed under the mixer's lock, the same pattern that is needed once an audio
    // thread pulls it.
    sfx_lock(m);
    cdaudio_set_volume(d.cd, 255, 255);
    cdaudio_play_track(d.cd, 1);
    sfx_unlock(m);
    std::vector<float> out(2 * 1000);
    sfx_mix(m, out.data(), 1000);
    for (int f = 0; f < 1000; f++) {
        // Music is scaled by 0.6 and then passed through tanh: a sample of 0.5 becomes tanh(0.3),
        // about 0.291.
        ASSERT_FLOAT_EQ(out[2 * f], std::tanh(0.6f * s[2 * f] * S16))
            << "music through the soft clipper, frame " << f;
    }
    sfx_pause(m, 1);
    // Mixed while paused; this output is not looked at. What matters is that the next mix
    // continues at frame 1,000 and not 2,000.
    sfx_mix(m, out.data(), 1000);
    sfx_pause(m, 0);
    sfx_mix(m, out.data(), 1000);
    EXPECT_FLOAT_EQ(out[0], std::tanh(0.6f * s[2 * 1000] * S16))
        << "a paused mixer does not advance the disc";
    // Detaches the disc before the mixer goes, and before d closes it at the end of the test, so
    // the callback cannot reach a closed disc.
    sfx_set_music(m, nullptr, nullptr);
    sfx_destroy(m);
}

TEST_F(CdaudioDisc, PlaybackChangesWhileTheAudioThreadRenders)
{
    // Track 1 lasts one second and track 2 about 0.7, enough to see the position move within the
    // waits below.
    track(dir + "/1.wav", 44100, 1);
    track(dir + "/2.wav", 30000, 2);
    Disc d;
    ASSERT_EQ(cdaudio_open(&d.cd, dir.c_str(), nullptr), 0);
    // On a machine without audio the test is skipped, not failed.
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        GTEST_SKIP() << "no audio driver: " << SDL_GetError();
    }
    sfx_mixer *m = sfx_create(nullptr);
    if (m == nullptr) {
        // The skip leaves the function at once, so the subsystem started above has to be shut down
        // here.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        GTEST_SKIP() << "no playback device";
    }
    auto cb = [](void *user, float *out, int frames) {
        cdaudio_render(static_cast<cdaudio_disc *>(user), out, frames);
    };
    sfx_set_music(m, cb, d.cd);
    // The main thread's side: stream lock first, then the disc's own mutex.
    sfx_lock(m);
    // From here on the audio thread calls the render callback by itself; the test no longer mixes
    // by hand.
    ASSERT_EQ(cdaudio_play_track(d.cd, 1), 0);
    sfx_unlock(m);
    cdaudio_status st = {};
    uint32_t moved = 0;
    // Waits up to 300 * 5 ms, 1.5 seconds, and ends as soon as the position leaves sector 0. This
    // avoids one long fixed delay.
    for (int i = 0; i < 300 && moved == 0; i++) {
        SDL_Delay(5);
        sfx_lock(m);
        cdaudio_get_status(d.cd, &st);
        sfx_unlock(m);
        // Read after the unlock, which is fine because st is a copy owned by this thread.
        moved = st.position_sector;
    }
    EXPECT_GT(moved, 0u) << "the audio thread advances the disc";
    // Cycles through stop, resume and track change while the volume falls from 255 to 236, with
    // the audio thread running between the rounds. The results depend on timing, so none is
    // checked: the loop must get through without a hang or crash.
    for (int round = 0; round < 20; round++) {
        sfx_lock(m);
        cdaudio_set_volume(d.cd, 255 - round, 200);
        if (round % 3 == 0) {
            cdaudio_stop(d.cd);
        } else if (round % 3 == 1) {
            cdaudio_resume(d.cd);
        } else {
            // Reached in rounds 2, 5, 8 and so on, which alternate between even and odd and so
            // between tracks 1 and 2.
            cdaudio_play_track(d.cd, 1 + round % 2);
        }
        cdaudio_get_status(d.cd, &st);
        sfx_unlock(m);
        SDL_Delay(2);
    }
    // The mixer lets go of the disc before the disc gets its own device; otherwise two threads
    // would advance the same position.
    sfx_set_music(m, nullptr, nullptr);
    sfx_destroy(m);

    // The disc on a device of its own.
    EXPECT_EQ(cdaudio_start_device(d.cd), 0) << "a device of its own";
    // The second call succeeds without a second device.
    EXPECT_EQ(cdaudio_start_device(d.cd), 0) << "starting twice does nothing";
    ASSERT_EQ(cdaudio_play_track(d.cd, 2), 0);
    uint32_t start2 = 0;
    cdaudio_track_info(d.cd, 2, &start2, nullptr);
    for (int i = 0; i < 300; i++) {
        SDL_Delay(5);
        cdaudio_get_status(d.cd, &st);
        // Ends on movement, or when playback is already over, in which case the position stands at
        // the end and the check below still holds.
        if (st.position_sector > start2 || !st.playing) {
            break;
        }
    }
    EXPECT_GT(st.position_sector, start2) << "the own device renders the disc";
    // Stops the device but not the disc: its position stays where the last rendered block left it
    // and can be read below.
    cdaudio_stop_device(d.cd);
    cdaudio_get_status(d.cd, &st);
    uint32_t stopped_at = st.position_sector;
    // At 75 sectors a second, 60 ms is more than four sectors, so a device still running would
    // have moved the position.
    SDL_Delay(60);
    cdaudio_get_status(d.cd, &st);
    EXPECT_EQ(st.position_sector, stopped_at) << "a stopped device renders no more";
    // Stopping a device that is already stopped must do no harm.
    cdaudio_stop_device(d.cd);
    // Started again after the stop it renders again, and closed while it
    // plays the close stops it first.
    ASSERT_EQ(cdaudio_start_device(d.cd), 0);
    // Starts at sector 0, so a position above 0 proves that the restarted device is rendering.
    ASSERT_EQ(cdaudio_play_track(d.cd, 1), 0);
    for (int i = 0; i < 300; i++) {
        SDL_Delay(5);
        cdaudio_get_status(d.cd, &st);
        if (st.position_sector > 0) {
            break;
        }
    }
    EXPECT_GT(st.position_sector, 0u) << "a device started again renders the disc";
    // The device is still running here, so the close has to end the rendering before it releases
    // what the audio thread uses.
    cdaudio_close(d.cd);
    d.cd = nullptr;
    // Leaves 20 ms in which a callback that outlived the close would still reach for the disc and
    // show up as a crash.
    SDL_Delay(20);
    // Comes last, after the mixer and the disc's own device have been closed.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
