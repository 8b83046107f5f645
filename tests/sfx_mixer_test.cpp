// The mixer driven without a device: priorities, instance limits, the cap on plain effects,
// gains, positional sound, fades, pausing, caller PCM and the diagnostics.
#include "sfx.h"

#include "prj.h"

#include "kit_fs.h"
#include "kit_prj.h"
#include "kit_sflx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr int SOUND_LEN = 4096; // source samples of the plain test sounds
// Bytes are unsigned with 128 as zero: (192 - 128) / 128 = 0.5.
constexpr float HALF = 0.5f;    // the value of sample 192

// Every test sound is a constant 192 (0.5) unless named here.
const int PLAIN_IDS[] = {1, 3, 4, 5, 9, 12, 14, 16, 62, 64, 68, 75, 88, 89, 188, 223, 227, 327};
constexpr int LONG_ID = 90;     // 40,000 samples: long enough to be re-panned
constexpr int NO_MAGIC_ID = 91; // "SFLY" header
constexpr int SHORT_ID = 92;    // 13 bytes
constexpr int EMPTY_ID = 93;    // 0 blocks
constexpr int TINY_ID = 95;     // 40 samples
constexpr int MISSING_ID = 96;  // no record

std::vector<uint8_t> constant(size_t n, uint8_t value)
{
    return std::vector<uint8_t>(n, value);
}

// The value before the soft clipper: out = tanh(0.6 x s).
double unclip(float out)
{
    // Voices add up before the clipper, so undoing it lets tests compare plain sums: a lone 0.5
    // leaves the mixer as tanh(0.3), about 0.291, and comes back as 0.5. Near an output of 1 the
    // inverse runs off to infinity, so the loud test compares buf itself.
    return std::atanh(static_cast<double>(out)) / 0.6;
}

class SfxMixer : public ::testing::Test
{
  protected:
    std::string dir;
    prj_archive *archive = nullptr;
    sfx_mixer *m = nullptr;
    std::vector<float> buf;

    void SetUp() override
    {
        // The mixer reads these variables while tests run, so values from the caller's environment
        // would alter capture, clock or log behaviour.
        kit_unsetenv("KZ7_SFX_WAV");
        kit_unsetenv("KZ7_SFX_SIMCLOCK");
        kit_unsetenv("KZ7_SFX_LOG");
        dir = kit_tmpdir();
        kit_prj_type snds;
        snds.tag = "SNDS";
        auto add = [&](int id, const std::vector<uint8_t> &payload) {
            kit_prj_record r;
            r.id = static_cast<uint16_t>(id);
            r.name = "S" + std::to_string(id);
            r.payload = payload;
            snds.records.push_back(r);
        };
        for (int id : PLAIN_IDS) {
            add(id, kit_sflx_pcm(constant(SOUND_LEN, 192)));
        }
        add(LONG_ID, kit_sflx_pcm(constant(40000, 192), 2000));
        std::vector<uint8_t> sfly = kit_sflx_pcm(constant(256, 192));
        sfly[3] = 'Y';
        add(NO_MAGIC_ID, sfly);
        std::vector<uint8_t> short13 = kit_sflx_pcm(constant(256, 192));
        short13.resize(13);
        add(SHORT_ID, short13);
        add(EMPTY_ID, kit_sflx(64).bytes());
        add(TINY_ID, kit_sflx_pcm(constant(40, 192), 40));
        kit_prj_archive a;
        a.types.push_back(snds);
        std::string path = dir + "/SOUNDS.PRJ";
        ASSERT_TRUE(kit_prj_write(path, a));
        char err[256] = "";
        archive = prj_open(path.c_str(), err, sizeof(err));
        ASSERT_NE(archive, nullptr) << err;
        m = sfx_create_offline(archive);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a failed SetUp, and some tests set m to null, so
        // sfx_destroy has to accept null. The mixer goes before the archive it was created on.
        // sfx_log_time is global and returns to -1, no simulation time, for the next test.
        sfx_destroy(m);
        prj_close(archive);
        kit_rmtree(dir);
        sfx_log_time = -1.0;
    }
    // Mixes n frames; buf holds them.
    void mix(int n)
    {
        // The buffer is replaced, so frame numbers in the checks count from the start of the
        // latest mix, not from the start of the sound.
        buf.assign(static_cast<size_t>(2 * n), 0.0f);
        sfx_mix(m, buf.data(), n);
    }
    double left(int frame) const { return unclip(buf[2 * frame]); }
    double right(int frame) const { return unclip(buf[2 * frame + 1]); }
};

} // namespace

TEST_F(SfxMixer, GainsPanAndVolumeScaleAPlayById)
{
    struct Case {
        const char *what;
        bool set;
        float effects;
        float volume, pan;
        double left, right;
    };
    // Pan lowers the far side and leaves the near one at full volume: at volume 0.8 and pan 0.5
    // the left is 0.8 x 0.5 x 0.5 = 0.2 and the right 0.8 x 0.5 = 0.4. The sound steps a quarter
    // of a sample per frame, so frame 600 is sample 150, past the 28-sample fade-in.
    const Case cases[] = {
        {"gains never set play at full volume", false, 0, 1.0f, 0.0f, 0.5, 0.5},
        {"pan right keeps the right side", false, 0, 0.8f, 0.5f, 0.2, 0.4},
        {"pan left keeps the left side", false, 0, 0.8f, -0.25f, 0.4, 0.3},
        {"pan beyond -1 is all left", false, 0, 1.0f, -3.0f, 0.5, 0.0},
        {"pan beyond +1 is all right", false, 0, 1.0f, 2.0f, 0.0, 0.5},
        {"an effects gain multiplies", true, 0.5f, 1.0f, 0.0f, 0.25, 0.25},
        {"an effects gain of 0 mutes", true, 0.0f, 1.0f, 0.0f, 0.0, 0.0},
        {"a volume of 0.01 is not played", false, 0, 0.01f, 0.0f, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        // Gains and running voices belong to the mixer, so a new one keeps one case out of the
        // next; the unset-gain cases need a mixer on which sfx_set_gains was not called.
        sfx_destroy(m);
        m = sfx_create_offline(archive);
        if (c.set) {
            sfx_set_gains(m, c.effects, 1.0f);
        }
        sfx_play(m, 3, c.volume, c.pan);
        mix(1000);
        EXPECT_NEAR(left(600), c.left, 1e-5) << c.what << " (left)";
        EXPECT_NEAR(right(600), c.right, 1e-5) << c.what << " (right)";
    }
}

TEST_F(SfxMixer, VoiceGainAppliesToRadioVoicesAlone)
{
    std::vector<uint8_t> clip = constant(2000, 192);
    sfx_set_gains(m, 0.0f, 0.5f);
    EXPECT_EQ(sfx_play_pcm_voice(m, clip.data(), static_cast<int>(clip.size()), 0.8f), 0);
    sfx_play(m, 3, 1.0f, 0.0f);
    mix(1000);
    EXPECT_NEAR(left(600), 0.8 * 0.5 * HALF, 1e-5)
        << "a radio clip keeps voice gain x volume with effects muted";
    sfx_destroy(m);
    m = sfx_create_offline(archive);
    // The two gains differ, so the result names the one used: 0.5 x 0.5 = 0.25 for voice, 0.125
    // for effects.
    sfx_set_gains(m, 0.25f, 0.5f);
    sfx_play_voice(m, 3, 1.0f);
    mix(1000);
    EXPECT_NEAR(left(600), 0.5 * HALF, 1e-5) << "a voice by id takes the voice gain, not the effects gain";
    EXPECT_NEAR(right(600), 0.5 * HALF, 1e-5) << "a voice by id is centred";
}

TEST_F(SfxMixer, InstanceLimitsDropFurtherRequests)
{
    struct Case {
        int id;
        int requests;
        int heard;
    };
    const Case cases[] = {{14, 3, 1}, {188, 3, 2}, {227, 6, 4}, {3, 5, 5}, {1, 4, 4}};
    for (const Case &c : cases) {
        sfx_destroy(m);
        m = sfx_create_offline(archive);
        for (int i = 0; i < c.requests; i++) {
            sfx_play(m, c.id, 0.1f, 0.0f);
        }
        // The heard count is measured as loudness: a copy adds 0.1 x 0.5 = 0.05, so four of the
        // six requests for 227 give 0.2. The low volume keeps the sum well off the clipper's flat
        // end.
        mix(1000);
        EXPECT_NEAR(left(600), 0.1 * HALF * c.heard, 1e-5)
            << "id " << c.id << ": " << c.heard << " of " << c.requests << " requests play";
    }
    // sfx_playing answers yes or no, not how many: four copies of id 1 still give 1.
    EXPECT_EQ(sfx_playing(m, 1), 1) << "an id without a row has no limit";
}

TEST_F(SfxMixer, TheNinthPlainEffectStealsTheLastLowerPriorityOne)
{
    // 223 has priority 0 and 327 priority 10; the others 80.
    const int eight[] = {223, 327, 3, 4, 5, 9, 12, 16};
    for (int id : eight) {
        sfx_play(m, id, 0.1f, 0.0f);
    }
    // The search goes by voice order, not by lowest priority: 327 (10) goes although 223 (0) ranks
    // below it. Sound 62 then has priority 80, so sound 64 finds only 223 to take, and sound 68
    // finds none, as equal priority is not enough.
    sfx_play(m, 62, 0.1f, 0.0f);
    EXPECT_EQ(sfx_playing(m, 62), 1) << "a priority-80 request takes a lower-priority effect";
    EXPECT_EQ(sfx_playing(m, 327), 0) << "the last lower-priority effect in voice order goes first";
    EXPECT_EQ(sfx_playing(m, 223), 1) << "the earlier one stays";
    sfx_play(m, 64, 0.1f, 0.0f);
    EXPECT_EQ(sfx_playing(m, 223), 0) << "then the next lower-priority effect";
    sfx_play(m, 68, 0.1f, 0.0f);
    EXPECT_EQ(sfx_playing(m, 68), 0) << "with nothing of lower priority, the request is dropped";

    // Radio voices and object loops do not count toward the eight and are never taken.
    sfx_play_voice(m, 75, 0.1f);
    EXPECT_EQ(sfx_playing(m, 75), 1) << "a radio voice plays whenever a voice is free";
    std::vector<uint8_t> loop = constant(100, 192);
    EXPECT_EQ(sfx_play_pcm_objloop(m, loop.data(), 100, 11025, 0.1f), 0);
    sfx_play(m, 88, 0.1f, 0.0f);
    EXPECT_EQ(sfx_playing(m, 88), 0) << "still eight plain effects: dropped";
    EXPECT_EQ(sfx_playing(m, 75), 1) << "the radio voice is not stolen";
    mix(1000);
    EXPECT_NEAR(left(600), 0.1 * HALF * 10, 1e-5) << "eight effects, a voice and a loop";
}

TEST_F(SfxMixer, ALoopingPlainEffectIsNotStolen)
{
    std::vector<uint8_t> loop = constant(100, 192);
    // The loop and the seven sounds below fill the eight places. Sound 64 ranks above the loop's
    // 50 but equal to the seven's 80, so it finds nothing to take.
    ASSERT_EQ(sfx_play_pcm(m, loop.data(), 100, 11025, 0.1f, 1), 0);
    const int seven[] = {3, 4, 5, 9, 12, 16, 62};
    for (int id : seven) {
        sfx_play(m, id, 0.1f, 0.0f);
    }
    sfx_play(m, 64, 0.1f, 0.0f);
    EXPECT_EQ(sfx_playing(m, 64), 0)
        << "caller PCM counts as a plain effect of priority 50, but a loop is not taken";
    sfx_stop_loops(m);
    sfx_play(m, 64, 0.1f, 0.0f);
    EXPECT_EQ(sfx_playing(m, 64), 1) << "once the loop stopped there is room";
}

TEST_F(SfxMixer, CallerPcmTakesVoiceZeroWhenAllAreBusy)
{
    std::vector<std::vector<uint8_t>> bufs;
    for (int i = 0; i < 25; i++) {
        // The values tell the buffers apart: 255 is 0.992, 160 is 0.25 and 64 is -0.5. With 24
        // voices, buffer 24 takes the place of buffer 0, which leaves 23 x 0.25 - 0.5 = 5.25,
        // times volume 0.04 = 0.21. The limit of eight plain effects does not hold back caller
        // PCM.
        bufs.push_back(constant(3000, i == 0 ? 255 : i == 24 ? 64 : 160));
    }
    for (int i = 0; i < 25; i++) {
        ASSERT_EQ(sfx_play_pcm(m, bufs[i].data(), 3000, 11025, 0.04f, 0), 0) << "buffer " << i;
    }
    mix(1000);
    double expect = 0.04 * (23 * 0.25 + -0.5);
    EXPECT_NEAR(left(600), expect, 1e-5) << "the 25th buffer replaced the first";
    sfx_play(m, 3, 1.0f, 0.0f);
    EXPECT_EQ(sfx_playing(m, 3), 1)
        << "caller PCM is a plain effect of priority 50: a priority-80 sound takes it";
    sfx_play(m, 4, 1.0f, 0.0f);
    EXPECT_EQ(sfx_playing(m, 3), 1)
        << "the steal takes the last lower-priority voice, not the sound just started";
    EXPECT_EQ(sfx_playing(m, 4), 1) << "a second steal";

    uint8_t one = 128;
    EXPECT_EQ(sfx_play_pcm(m, nullptr, 10, 11025, 1.0f, 0), -1) << "null buffer";
    EXPECT_EQ(sfx_play_pcm(m, &one, 0, 11025, 1.0f, 0), -1) << "length 0";
    EXPECT_EQ(sfx_play_pcm(m, &one, 1, 0, 1.0f, 0), -1) << "rate 0";
}

TEST_F(SfxMixer, CallerPcmLevelRateAndStop)
{
    std::vector<uint8_t> a = constant(20000, 192);
    std::vector<uint8_t> b = constant(20000, 64);
    sfx_set_gains(m, 0.5f, 1.0f);
    sfx_play_pcm(m, a.data(), 20000, 11025, 0.8f, 0);
    sfx_play_pcm(m, b.data(), 20000, 11025, 0.2f, 0);
    mix(1000);
    EXPECT_NEAR(left(600), 0.4 * 0.5 - 0.1 * 0.5, 1e-5) << "both at volume x effects gain";
    // Voices are found by their buffer pointer, so b keeps its level. For a, volume 0.4 and pan 5
    // clamped to 1 give 0 on the left and 0.4 x 0.5 x 0.5 = 0.1 on the right, while b adds -0.05
    // to both.
    sfx_pcm_level(m, a.data(), 0.4f, 5.0f);
    mix(1000);
    EXPECT_NEAR(left(600), 0.0 - 0.05, 1e-5) << "pan clamped to +1 silences the left of a";
    EXPECT_NEAR(right(600), 0.2 * 0.5 - 0.05, 1e-5) << "volume 0.4 x gain 0.5 on the right";
    sfx_stop_pcm(m, b.data());
    // a rate of 22,050 doubles the step: 20,000 samples end after about 40,000 frames.
    sfx_pcm_rate(m, a.data(), 22050);
    // A rate of 0 is ignored: the doubled rate set just before must hold, or the end tested below
    // would move.
    sfx_pcm_rate(m, a.data(), 0);
    mix(36000); // a stands at 500 + 18,000 samples
    EXPECT_NEAR(right(35000), 0.1, 1e-5) << "b stopped, a still playing";
    mix(4000);
    // 18,500 samples are gone, so the remaining 1,500 last 3,000 frames at half a sample per
    // frame. Frame 2,900 is checked just ahead of the end for sound, frame 3,001 just behind it
    // for exact zero.
    EXPECT_NE(buf[2 * 2900 + 1], 0.0f) << "a plays its last 1,500 samples in 3,000 frames";
    EXPECT_EQ(buf[2 * 3001 + 1], 0.0f) << "a ended after its samples at the doubled rate";
}

TEST_F(SfxMixer, OneShotsFadeAtBothEndsAndLoopsInterpolateAcrossTheSeam)
{
    sfx_play(m, 3, 1.0f, 0.0f);
    mix(400);
    EXPECT_EQ(buf[0], 0.0f) << "position 0 fades to nothing";
    EXPECT_NEAR(left(40), HALF * 10.0 / 28.0, 1e-5) << "position 10 fades in by 10/28";
    EXPECT_NEAR(left(200), HALF, 1e-5) << "past the fade";

    sfx_play(m, TINY_ID, 1.0f, 0.0f); // 40 samples: the fade-out factor alone applies
    mix(160);
    // Sound 3 is still playing at full level, so HALF is taken off first. Sample 20 lies within 28
    // samples of both ends, but one factor of 20/28 = 0.714 applies; multiplying two would give
    // 0.51.
    EXPECT_NEAR(left(4 * 20) - HALF, HALF * 20.0 / 28.0, 1e-5) << "position 20 of 40 fades by (40 - 20) / 28";
    EXPECT_NEAR(left(4 * 4) - HALF, HALF * 4.0 / 28.0, 1e-5) << "position 4 of 40 fades in by 4/28";
    sfx_destroy(m);

    m = sfx_create_offline(archive);
    std::vector<uint8_t> ramp = {228, 128, 128, 28}; // 0.78125, 0, 0, -0.78125
    sfx_play_pcm(m, ramp.data(), 4, 22050, 1.0f, 1); // step 0.5
    mix(10);
    EXPECT_NEAR(left(0), 0.78125, 1e-5) << "a loop starts unfaded";
    EXPECT_NEAR(left(6), -0.78125, 1e-5) << "the last sample";
    // Frame 7 is position 3.5, between sample 3 (-0.78125) and sample 0 (0.78125), whose mean is
    // 0. Holding the last sample at the seam would give -0.78125 there.
    EXPECT_NEAR(left(7), 0.0, 1e-5) << "half-way from the last sample back to the first";
    EXPECT_NEAR(left(8), 0.78125, 1e-5) << "the loop wraps to its start";
}

TEST_F(SfxMixer, PausingKeepsLoopsAndVoicesWhereTheyStood)
{
    std::vector<uint8_t> ramp(400);
    for (size_t i = 0; i < ramp.size(); i++) {
        // Values climb from 28 to 227 along the buffer, so a loop that resumed from another place
        // would give other samples.
        ramp[i] = static_cast<uint8_t>(28 + i / 2);
    }
    // Reference: the same loop played without a pause.
    sfx_play_pcm(m, ramp.data(), 400, 11025, 0.5f, 1);
    mix(300);
    std::vector<float> ref = buf;
    sfx_destroy(m);

    m = sfx_create_offline(archive);
    sfx_play_pcm(m, ramp.data(), 400, 11025, 0.5f, 1);
    sfx_play_voice(m, 3, 0.5f);
    sfx_play(m, 4, 0.5f, 0.0f);
    mix(100);
    sfx_pause(m, 1);
    EXPECT_EQ(sfx_playing(m, 4), 0) << "pausing ends one-shot effects";
    EXPECT_EQ(sfx_playing(m, 3), 1) << "a radio voice survives pausing";
    EXPECT_EQ(sfx_voice_busy(m), 1) << "the radio voice is busy";
    mix(100);
    for (float s : buf) {
        ASSERT_EQ(s, 0.0f) << "a paused mixer gives silence";
    }
    // The voice is stopped during the pause and the one-shot was ended by it, so after the resume
    // the loop alone remains to match the reference. It stood at frame 100, sample 25.
    sfx_stop_voice(m, 3);
    EXPECT_EQ(sfx_voice_busy(m), 0) << "the voice was stopped";
    sfx_pause(m, 0);
    mix(200);
    for (int f = 0; f < 200; f++) {
        ASSERT_FLOAT_EQ(buf[2 * f], ref[2 * (100 + f)]) << "the loop continues where it stood, frame " << f;
    }
}

TEST_F(SfxMixer, InterfaceSoundsPlayThroughThePauseAndNothingElseDoes)
{
    struct Music {
        int calls = 0;
    } music;
    sfx_set_music(m, [](void *user, float *, int) { static_cast<Music *>(user)->calls++; }, &music);
    sfx_pause(m, 1);
    sfx_play(m, 3, 1.0f, 0.0f);
    sfx_play_ui(m, 4, 0.0f);
    mix(1000);
    EXPECT_GT(left(600) + right(600), 0.5) << "the interface sound at the listener is heard while paused";
    EXPECT_EQ(music.calls, 0) << "the music waits for the resume";
    EXPECT_EQ(sfx_playing(m, 3), 1) << "a plain effect started while paused waits";
    mix(5 * SOUND_LEN); // four output frames per source sample
    EXPECT_EQ(sfx_playing(m, 4), 0) << "the interface sound played to its end during the pause";
    EXPECT_EQ(sfx_playing(m, 3), 1) << "the plain effect has not moved";
    sfx_pause(m, 0);
    mix(1000);
    EXPECT_NEAR(left(600), HALF, 1e-5) << "the waiting effect starts on the resume";
    EXPECT_EQ(music.calls, 1);
    sfx_play_ui(nullptr, 4, 0.0f);
}

TEST_F(SfxMixer, MusicComesFirstAndTheSumIsSoftClipped)
{
    struct Music {
        int calls = 0;
        bool cleared = true;
    } music;
    auto fn = [](void *user, float *out, int frames) {
        Music *mu = static_cast<Music *>(user);
        mu->calls++;
        for (int i = 0; i < 2 * frames; i++) {
            // The callback writes over the buffer instead of adding to it, so a voice mixed before
            // it would be lost; the check for zeros ahead of the write would catch that order.
            mu->cleared = mu->cleared && out[i] == 0.0f;
            out[i] = 0.25f;
        }
    };
    sfx_set_music(m, fn, &music);
    sfx_play(m, 3, 1.0f, 0.0f);
    mix(1000);
    EXPECT_EQ(music.calls, 1) << "one music call per pass";
    EXPECT_TRUE(music.cleared) << "the music callback receives a cleared buffer";
    EXPECT_NEAR(left(600), 0.25 + HALF, 1e-5) << "music plus the voice";
    sfx_pause(m, 1);
    mix(100);
    EXPECT_EQ(music.calls, 1) << "a paused mixer does not call the music";
    sfx_pause(m, 0);
    // Detaching the music, after the pause has ended sound 3, leaves the 24 loud voices as the
    // whole sum: 0.6 x 24 x 127/128 = 14.3, which tanh brings to 1 within float precision.
    sfx_set_music(m, nullptr, nullptr);

    std::vector<uint8_t> loud = constant(5000, 255);
    for (int i = 0; i < 24; i++) {
        sfx_play_pcm(m, loud.data(), 5000, 11025, 1.0f, 0);
    }
    mix(1000);
    float peak = 0.0f;
    for (float s : buf) {
        peak = std::fmax(peak, std::fabs(s));
    }
    EXPECT_LE(peak, 1.0f) << "24 full voices stay within -1..+1";
    EXPECT_NEAR(buf[1200], std::tanh(0.6 * 24 * (127.0 / 128.0)), 1e-5) << "tanh(0.6 x sum)";
}

TEST(SfxPan, PanLawFromTheListenersYaw)
{
    struct Case {
        float x, z, yaw;
        int p;
        float pan;
    };
    // p runs from 15 (right) to 111 (left) with 64 as centre. Below 64 the pan is 1 - p / 64,
    // above it (127 - p) / 64 - 1: 18 gives 0.719 and 109 gives -0.719. The floor makes the two
    // sides uneven: 64 sin 45 = 45.25, so -45.25 goes down to -46 and p 18, while +45.25 goes to
    // 45 and p 109.
    const Case cases[] = {
        {0, 1000, 0, 64, 0.0f},                 // straight ahead
        {1000, 0, 0, 15, 1.0f - 15.0f / 64},    // right, clamped at 15
        {-1000, 0, 0, 111, 16.0f / 64 - 1},     // left, clamped at 111
        {1000, 1000, 0, 18, 1.0f - 18.0f / 64}, // floor(64 sin -45) + 64
        {1000, 0, 90, 64, 0.0f},                // the listener turned toward it
        {0, -1000, 0, 64, 0.0f},                // straight behind: sin(-180) rounds to just below 0
        {0, 0, 0, 18, 1.0f - 18.0f / 64},       // no offset counts as 45 degrees
        {-1000, 1000, 0, 109, 18.0f / 64 - 1},  // floor(64 sin 45) + 64 = 109
        {1000, 0, NAN, 64, 0.0f},               // a yaw that is not a number: centre
        {1000, 0, INFINITY, 64, 0.0f},          // an infinite yaw: centre
        {1000, 0, -INFINITY, 64, 0.0f},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sfx_pos_pan_engine(c.x, c.z, c.yaw), c.p)
            << "x " << c.x << " z " << c.z << " yaw " << c.yaw;
        EXPECT_NEAR(sfx_pos_pan(c.x, c.z, c.yaw), c.pan, 1e-6)
            << "x " << c.x << " z " << c.z << " yaw " << c.yaw;
    }
}

TEST_F(SfxMixer, PositionalSoundsFallOffWaitForTheirTravelTimeAndFollowTheListener)
{
    // 2,000 cm: 10.98 ticks of travel, 60.3 ms = 665.1 source samples = 2,661 frames.
    sfx_play_at3(m, 3, 0, 0, 2000, 0, 0);
    mix(2700);
    EXPECT_EQ(buf[2 * 2659], 0.0f) << "still waiting at frame 2659";
    EXPECT_NE(buf[2 * 2662], 0.0f) << "started by frame 2662";
    sfx_destroy(m);

    struct Case {
        float z;
        int half;
        double volume;
    };
    // The base volume is 0.8. At 1,000,000 cm a factor of 0.96 remains, and half = 1 cuts it to
    // 0.48; at 5,000,000 cm it is 0 and the sound does not play.
    const Case cases[] = {
        {1000, 0, 0.8}, {1000000, 0, 0.8 * 0.96}, {1000000, 1, 0.8 * 0.48}, {5000000, 0, 0.0}};
    for (const Case &c : cases) {
        m = sfx_create_offline(archive);
        sfx_play_at3(m, 3, 0, 0, c.z, 0, c.half);
        // A sound counts as playing while it waits for its travel time. At 60.3 ms for 2,000 cm,
        // 1,000,000 cm takes about 30 s, so loudness is mixed and measured for the near case
        // alone.
        EXPECT_EQ(sfx_playing(m, 3), c.volume > 0 ? 1 : 0) << "z " << c.z;
        if (c.z == 1000) {
            mix(400);
            EXPECT_NE(buf[2], 0.0f) << "1,000 cm away starts at once";
            EXPECT_NEAR(left(200), c.volume * HALF, 1e-5) << "full loudness near by";
        }
        sfx_destroy(m);
    }

    // A source on the right, then the listener turns round: the pan follows
    // every 8,192 source samples (32,768 frames).
    m = sfx_create_offline(archive);
    sfx_play_at3(m, LONG_ID, 1000, 0, 0, 0, 0);
    mix(1000);
    EXPECT_NEAR(left(600), 0.8 * HALF * 15 / 64, 1e-5) << "on the right: left factor 15/64";
    EXPECT_NEAR(right(600), 0.8 * HALF, 1e-5) << "on the right: full right";
    sfx_set_listener_yaw(m, 180);
    // 1,000 + 31,000 = 32,000 frames stay short of the re-pan at 32,768, so the old pan holds. The
    // next 2,000 frames cross it at frame 768, and frame 1,500 is past it with p = 111.
    mix(31000);
    EXPECT_NEAR(right(30000), 0.8 * HALF, 1e-5) << "the pan waits for the next re-pan point";
    mix(2000);
    EXPECT_NEAR(left(1500), 0.8 * HALF, 1e-5) << "facing away: the source is on the left";
    EXPECT_NEAR(right(1500), 0.8 * HALF * 16 / 64, 1e-5) << "right factor (127 - 111) / 64";
}

TEST_F(SfxMixer, SoundsByIdDecodeOnceAndBadRecordsPlayNothing)
{
    const int bad[] = {NO_MAGIC_ID, SHORT_ID, EMPTY_ID, MISSING_ID, 0, 512, -3};
    for (int id : bad) {
        sfx_play(m, id, 1.0f, 0.0f);
        EXPECT_EQ(sfx_playing(m, id), 0) << "id " << id << " plays nothing";
        EXPECT_EQ(sfx_voice_audible(m, id), 0) << "id " << id << " is not audible";
    }
    uint8_t *out = nullptr;
    EXPECT_EQ(sfx_decode(archive, 3, &out), SOUND_LEN) << "a good record";
    // sfx_decode hands over a buffer that the caller frees. A failed call must reset out to null,
    // since out still holds the freed address here.
    free(out);
    EXPECT_EQ(sfx_decode(archive, NO_MAGIC_ID, &out), -1) << "no SFLX magic";
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sfx_decode(archive, SHORT_ID, &out), -1) << "13 bytes";
    EXPECT_EQ(sfx_decode(nullptr, 3, &out), -1) << "no archive";

    EXPECT_EQ(sfx_voice_audible(m, 3), 1) << "gains never set: heard";
    sfx_set_gains(m, 1.0f, 0.005f);
    EXPECT_EQ(sfx_voice_audible(m, 3), 0) << "a voice gain of at most 0.01 is not heard";
    sfx_set_gains(m, 1.0f, 0.0f);
    EXPECT_EQ(sfx_voice_audible(m, 3), 0) << "a muted voice gain is not heard";

    sfx_mixer *shell = sfx_create_offline(nullptr);
    sfx_play(shell, 3, 1.0f, 0.0f);
    EXPECT_EQ(sfx_playing(shell, 3), 0) << "a mixer without an archive plays no sound by id";
    sfx_destroy(shell);
}

TEST(SfxNull, ANullMixerDoesNothing)
{
    uint8_t s = 200;
    sfx_play(nullptr, 3, 1.0f, 0.0f);
    sfx_play_voice(nullptr, 3, 1.0f);
    sfx_play_at3(nullptr, 3, 1, 2, 3, 0, 0);
    sfx_set_gains(nullptr, 1, 1);
    sfx_pause(nullptr, 1);
    sfx_lock(nullptr);
    sfx_unlock(nullptr);
    sfx_stop_loops(nullptr);
    sfx_test_clock(nullptr, 1.0);
    sfx_destroy(nullptr);
    EXPECT_EQ(sfx_play_pcm(nullptr, &s, 1, 11025, 1.0f, 0), -1);
    EXPECT_EQ(sfx_play_pcm_voice(nullptr, &s, 1, 1.0f), -1);
    EXPECT_EQ(sfx_play_pcm_objloop(nullptr, &s, 1, 11025, 1.0f), -1);
    EXPECT_EQ(sfx_voice_busy(nullptr), 0);
    EXPECT_EQ(sfx_playing(nullptr, 3), 0);
    EXPECT_EQ(sfx_voice_audible(nullptr, 3), 0);
    EXPECT_EQ(sfx_rate(nullptr), 44100) << "the rate without a mixer";
}

TEST_F(SfxMixer, SimulationClockVoiceTest)
{
    kit_setenv("KZ7_SFX_SIMCLOCK", "1");
    sfx_log_time = 10.0;
    sfx_play_voice(m, 3, 1.0f); // 4,096 samples = 0.3715 s
    sfx_log_time = 10.3;
    // Nothing is mixed in this test, so the voice does not advance; its end is worked out as 10.0
    // + 4,096 / 11,025 = 10.3715 s, between the two times tested.
    EXPECT_EQ(sfx_voice_busy(m), 1) << "before the voice's end on the simulation clock";
    sfx_log_time = 10.4;
    EXPECT_EQ(sfx_voice_busy(m), 0) << "after it, whatever the mixer did";
    std::vector<uint8_t> clip = constant(11025, 192);
    sfx_play_pcm_voice(m, clip.data(), 11025, 1.0f);
    sfx_log_time = 11.3;
    EXPECT_EQ(sfx_voice_busy(m), 1) << "a radio clip of one second";
    sfx_stop_voice(m, 3);
    EXPECT_EQ(sfx_voice_busy(m), 0) << "stopping a voice forgets the end time";
    sfx_log_time = -1.0;
    EXPECT_EQ(sfx_voice_busy(m), 0) << "no simulation time";
    kit_unsetenv("KZ7_SFX_SIMCLOCK");
}

TEST_F(SfxMixer, LogLinesNameEveryPlayRequest)
{
    kit_setenv("KZ7_SFX_LOG", "1");
    sfx_log_time = 2.5;
    std::vector<uint8_t> clip = constant(300, 192);
    testing::internal::CaptureStderr();
    sfx_play(m, 3, 0.5f, 0.25f);
    sfx_play_voice(m, 4, 0.75f);
    sfx_play_at3(m, 5, 0, 0, 2000, 0, 0);
    sfx_play_pcm(m, clip.data(), 300, 11025, 1.0f, 0);
    sfx_play(m, MISSING_ID, 1.0f, 0.0f);
    std::string text = testing::internal::GetCapturedStderr();
    kit_unsetenv("KZ7_SFX_LOG");
    // Logging does not depend on finding the sound, so the missing 96 appears. Pan shows up when
    // it is not 0, and caller PCM, which has no id, is named by its length. The delay 0.060 is the
    // 60.3 ms of travel over 2,000 cm.
    EXPECT_EQ(text, "SFXLOG 2.500 snd 3 vol 0.50 pan 0.25\n"
                    "SFXLOG 2.500 snd 4 vol 0.75 voice\n"
                    "SFXLOG 2.500 snd 5 vol 0.80 delay 0.060\n"
                    "SFXLOG 2.500 pcm 300 vol 1.00\n"
                    "SFXLOG 2.500 snd 96 vol 1.00\n")
        << "one line per request, missing sounds included";
}

TEST_F(SfxMixer, CaptureWritesTheSimulationTimelineAsRawFloats)
{
    std::string path = dir + "/capture.raw";
    kit_setenv("KZ7_SFX_WAV", path.c_str());
    sfx_mixer *ref = sfx_create_offline(archive);
    sfx_play(ref, LONG_ID, 0.5f, 0.0f);
    std::vector<float> expect(2 * 11025);
    sfx_mix(ref, expect.data(), 11025);
    sfx_destroy(ref);

    sfx_play(m, LONG_ID, 0.5f, 0.0f);
    // The first call fixes the start, and the second writes the time between: 0.25 s x 44,100 =
    // 11,025 frames, or 22,050 floats, the amount mixed by ref.
    sfx_test_clock(m, 4.0); // opens the file at 4 s
    sfx_test_clock(m, 4.25);
    sfx_test_clock(m, 4.0); // time going back writes nothing
    kit_unsetenv("KZ7_SFX_WAV");
    sfx_test_clock(m, 9.0); // no capture once the variable is gone
    // The capture belongs to the mixer, so the mixer is destroyed before the file is read. The
    // null keeps TearDown from destroying it twice.
    sfx_destroy(m);
    m = nullptr;
    std::vector<uint8_t> raw = kit_read_file(path);
    ASSERT_EQ(raw.size(), expect.size() * sizeof(float)) << "a quarter second of stereo floats";
    std::vector<float> got(expect.size());
    memcpy(got.data(), raw.data(), raw.size());
    EXPECT_EQ(got, expect) << "the capture is the mixer's output";
}

TEST_F(SfxMixer, TheTraceCountsPlaysPassesAndSamples)
{
    kit_setenv("KZ7_SFX_TRACE", "1");
    sfx_play(m, 3, 1.0f, 0.0f);
    sfx_play(m, 4, 1.0f, 0.0f);
    sfx_play(m, MISSING_ID, 1.0f, 0.0f);
    mix(100);
    mix(100);
    testing::internal::CaptureStderr();
    // The totals are printed when the mixer is destroyed, so the capture encloses just that call.
    // Frames are counted per voice: two voices x 200 frames = 400; the missing sound counts
    // neither as a play nor as a voice.
    sfx_destroy(m);
    m = nullptr;
    std::string text = testing::internal::GetCapturedStderr();
    kit_unsetenv("KZ7_SFX_TRACE");
    EXPECT_EQ(text, "sfx: 2 plays, 2 callbacks, 400 frames mixed\n")
        << "two decoded plays, two voices of 200 frames";
}
