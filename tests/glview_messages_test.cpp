// The simulator's messages on a fake clock: the two HUD lines and their priorities, the command-computer
// hook's voice values, the voice queue with its copy limits, order and cut-off, the radio queue with its gap,
// series order and clip files from the data roots, RIFF sound records, and the critical-hit messages.
#include "glview.h"
#include "glview_internal.h"

#include "ai.h"
#include "datapath.h"
#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "kit_prj.h"
#include "kit_sflx.h"
#include "kit_unit.h"
#include "kit_wtb.h"
#include "mech3d.h"
#include "msim.h"
#include "prj.h"
#include "sfx.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Voice ids the archive holds, each a short sound; radio clips by name.
const int VOICES[] = {3, 12, 14, 15, 48, 54, 64, 188, 189, 208, 233, 236, 256};
constexpr int SOUND_LEN = 2205;          // 0.2 s at 11,025 Hz
// Divided by 1024 this bounds the mixing loops at 46 blocks, or 47,104 frames. One 0.2 s sound
// takes 9,600 frames at 48,000 Hz, so the bound leaves ample room, but test sounds of a second or
// more would need a higher one.
constexpr int MIX_RATE_GUESS = 48000;    // frames mixed per second of sound, at most

// msg_line can give a null pointer, from which a std::string must not be built, so a line without
// text reads as an empty string.
std::string line_text(int line)
{
    int32_t end = 0;
    int prio = 0;
    const char *t = msg_line(line, &end, &prio);
    return t ? t : "";
}

// The local starts at 0, so tests can take an end time of 0 as a line on which nothing was shown
// since the reset.
int32_t line_end(int line)
{
    int32_t end = 0;
    int prio = 0;
    msg_line(line, &end, &prio);
    return end;
}

int line_prio(int line)
{
    int32_t end = 0;
    int prio = 0;
    msg_line(line, &end, &prio);
    return prio;
}

// The search resumes one character after each hit, not after the whole match, so overlapping
// matches count too: "aa" occurs twice in "aaa".
int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

// Packs each entry into one number, voice x 1000 + suffix, so a whole queue compares in a single
// EXPECT_EQ: voice 54 with suffix 48 becomes 54048. This stays unambiguous while suffixes are
// below 1000. Index 0 is the head, the entry that is playing.
std::vector<int> queued_voices()
{
    std::vector<int> v;
    for (int i = 0; i < vq_count(); i++) {
        int voice = 0, suffix = 0;
        vq_entry_at(i, &voice, &suffix);
        v.push_back(voice * 1000 + suffix);
    }
    return v;
}

// The code under test works on globals (g_sim, g_sfx, g_models), which outlive a test, so the
// fixture clears them before and after each one. Tests that need sound call with_mixer themselves;
// the others run with g_sfx null, which is a case of its own for the message code.
class MessagesTest : public ::testing::Test
{
  protected:
    std::string dir;
    prj_archive *archive = nullptr;

    void SetUp() override
    {
        kit_unsetenv("KZ7_STATE_DUMP");
        kit_unsetenv("KZ7_VOICE_TEXT");
        memset(&g_sim, 0, sizeof g_sim);
        g_sfx = nullptr;
        g_models = nullptr;
        messages_reset();
    }
    // The order matters: the mixer was created over the archive, so it goes first, then the
    // archive is closed, and only then is the directory holding the archive file deleted. In a
    // test that never built a mixer, g_sfx and archive are still null here.
    void TearDown() override
    {
        messages_reset();
        sfx_destroy(g_sfx);
        g_sfx = nullptr;
        g_models = nullptr;
        prj_close(archive);
        dp_clear_roots();
        if (!dir.empty()) {
            kit_rmtree(dir);
        }
        kit_unsetenv("KZ7_STATE_DUMP");
        kit_unsetenv("KZ7_VOICE_TEXT");
        memset(&g_sim, 0, sizeof g_sim);
    }
    // An offline mixer over an archive of the voices and the named radio clips.
    void with_mixer(const std::vector<std::string> &clips = {})
    {
        // Call this at most once per test. A second call would overwrite dir, archive and g_sfx,
        // and TearDown would release only the last set.
        dir = kit_tmpdir();
        kit_prj_type snds;
        snds.tag = "SNDS";
        // Clip records are numbered from 400 up (the first is 400, the second 401), above the
        // highest voice id, 256, so a clip never shares an id with a voice.
        uint16_t next = 400;
        for (int id : VOICES) {
            snds.records.push_back(
                kit_prj_rec(static_cast<uint16_t>(id), "V" + std::to_string(id),
                            kit_sflx_pcm(std::vector<uint8_t>(SOUND_LEN, 200))));
        }
        for (const std::string &c : clips) {
            snds.records.push_back(kit_prj_rec(next++, c, kit_sflx_pcm(std::vector<uint8_t>(SOUND_LEN, 200))));
        }
        kit_prj_archive a;
        a.types.push_back(snds);
        std::string path = dir + "/SOUNDS.PRJ";
        // In a helper a failed ASSERT returns from the helper alone; the calling test still runs
        // on, with g_sfx left null.
        ASSERT_TRUE(kit_prj_write(path, a));
        char err[256] = "";
        archive = prj_open(path.c_str(), err, sizeof err);
        ASSERT_NE(archive, nullptr) << err;
        g_models = archive;
        g_sfx = sfx_create_offline(archive);
        ASSERT_NE(g_sfx, nullptr) << "an offline mixer";
    }
    // Mixes until no voice plays (at most a second of sound).
    void finish_voice()
    {
        // Two floats per frame, left and right interleaved, while sfx_mix takes its length in
        // frames.
        std::vector<float> buf(2 * 1024);
        // An offline mixer moves on only when frames are mixed, so advancing g_sim.now does not
        // end a voice. The block limit turns a voice that never ends into a failed assertion
        // instead of an endless loop.
        for (int i = 0; i < MIX_RATE_GUESS / 1024 && sfx_voice_busy(g_sfx); i++) {
            sfx_mix(g_sfx, buf.data(), 1024);
        }
        ASSERT_EQ(sfx_voice_busy(g_sfx), 0) << "the voice ended";
    }
};

} // namespace

TEST_F(MessagesTest, LinesAreTakenFreeFirstThenByPriorityAndEndTime)
{
    g_sim.now = 1000;
    hud_message_ex("first", 182, 50); // ends at 2000
    hud_message_ex("second", 364, 50); // ends at 3000
    EXPECT_EQ(line_text(0), "first") << "a free line 0 is taken first";
    EXPECT_EQ(line_text(1), "second") << "then the free line 1";
    EXPECT_EQ(line_end(0), 2000) << "end = now + ticks x 1000 / 182";
    hud_message_ex("third", 100, 50);
    EXPECT_EQ(line_text(1), "third") << "equal priorities: the line that would stay longer is replaced";
    EXPECT_EQ(line_text(0), "first") << "the sooner line stays";
    hud_message_ex("low", 100, 40);
    EXPECT_EQ(line_text(0), "first") << "a lower priority than both is dropped";
    EXPECT_EQ(line_text(1), "third") << "a lower priority than both is dropped";

    cc_message(nullptr, "urgent", -364);
    EXPECT_EQ(line_prio(0), 100) << "a negative value gives priority 100 for -v ticks";
    EXPECT_EQ(line_text(0), "urgent") << "above both lines it replaces the one that ends later";
    // Repeated because after the first pass both lines end at 3000; the later passes show that
    // priority decides before end time does.
    for (int i = 0; i < 3; i++) {
        hud_message_ex("chatter", 364, 50);
    }
    EXPECT_EQ(line_text(0), "urgent") << "priority-50 messages never replace the priority-100 one";
    EXPECT_EQ(line_text(1), "chatter") << "they take the other line";
    g_sim.now = line_end(0);
    hud_message_ex("after", 364, 50);
    EXPECT_EQ(line_text(0), "after") << "an expired line is free again";

    std::string longer(120, 'x');
    g_sim.now = 100000;
    hud_message_ex(longer.c_str(), 10, 50);
    EXPECT_EQ(line_text(0).size(), 95u) << "a text keeps at most 95 characters";

    // A message longer than the clock can count stays to the clock's end rather than ending at once.
    messages_reset();
    g_sim.now = 100000;
    // The extreme value tests two overflows: INT32_MIN has no positive counterpart in 32 bits, and
    // its 2,147,483,648 ticks come to about 11.8 billion ms, far beyond an int32_t end time.
    cc_message(nullptr, "for good", INT32_MIN);
    EXPECT_EQ(line_text(0), "for good");
    EXPECT_EQ(line_end(0), INT32_MAX) << "the end time saturates";
    hud_message_ex("chatter", 364, 50);
    EXPECT_EQ(line_text(0), "for good") << "the line stays busy";
    EXPECT_EQ(line_text(1), "chatter");
}

TEST_F(MessagesTest, UnvoicedAndUnheardMessagesShowTheirText)
{
    kit_setenv("KZ7_STATE_DUMP", "1");
    testing::internal::CaptureStdout();
    g_sim.now = 500;
    // A value of 0 means no voice. The dump then has two lines for this message: MSGV for the
    // request with its voice number, and MSG for the text put on a line.
    cc_message(nullptr, "Plain words", 0);
    hud_message_v2("Heat level critical", 64, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MSGV now=500 voice=0 Plain words\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MSG now=500 Plain words\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MSGV now=500 voice=64 Heat level critical.\n"), std::string::npos)
        << "a voiced text gets its full stop: " << out;
    EXPECT_EQ(line_end(0), 500 + 364 * 1000 / 182) << "an unvoiced message shows 364 ticks";
    EXPECT_EQ(line_text(1), "Heat level critical.") << "without a mixer the voice falls back to its text";
    EXPECT_EQ(line_end(1), 500 + 1820 * 1000 / 182) << "a voice that cannot be heard shows for 1820 ticks";
    EXPECT_EQ(vq_count(), 0) << "nothing is queued without a mixer";
}

TEST_F(MessagesTest, VoicesQueueByPriorityWithTheirCopyLimits)
{
    with_mixer();
    kit_setenv("KZ7_STATE_DUMP", "1");
    testing::internal::CaptureStdout();
    // One int carries both numbers: the low 16 bits are voice 54, the high 16 bits suffix 48.
    // hud_message_v2 takes the same pair as separate arguments, which is why the next calls count
    // as copies of this entry.
    cc_message(nullptr, "Critical hit :  internal ammo explosion detected.", 48 * 65536 + 54);
    EXPECT_EQ(queued_voices(), std::vector<int>({54048})) << "the high 16 bits are the suffix";
    EXPECT_TRUE(sfx_voice_busy(g_sfx)) << "the head plays at once";
    EXPECT_EQ(line_end(0), 0) << "an audible voice replaces its text";
    EXPECT_EQ(g_sim.voice_busy, 1) << "the radio-busy flag is set";

    // The queue holds the playing 54/48, which the copy check skips, so this call adds a waiting
    // copy. The next identical call finds that waiting copy and is dropped.
    hud_message_v2("Twice", 54, 48);
    EXPECT_EQ(vq_count(), 2) << "a copy of the playing head is not counted";
    hud_message_v2("Twice", 54, 48);
    EXPECT_EQ(vq_count(), 2) << "a voice without a copy limit allows no second queued copy";
    hud_message_v2("Twice", 54, 0);
    EXPECT_EQ(vq_count(), 3) << "the same voice without a suffix is another message";
    hud_message_v2("Friend", 188, 0);
    hud_message_v2("Friend", 188, 0);
    hud_message_v2("Friend", 188, 0);
    EXPECT_EQ(vq_count(), 5) << "voice 188 may be queued twice; the third copy is dropped";
    // Queued last but placed directly behind the head: a higher priority overtakes waiting
    // entries, yet does not interrupt the voice that is already playing.
    hud_message_v2("Boom", 208, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("VQDROP now=0 voice=188 suffix=0\n"), std::string::npos) << out;
    EXPECT_EQ(queued_voices(), std::vector<int>({54048, 208000, 188000, 188000, 54048, 54000}))
        << "behind the playing head: priority 100, then 80, then the priority -1 entries in their order";

    // An entry with a suffix takes two voices to finish. The first drain starts suffix 48 and
    // keeps the entry, so the count stays at 6; the second drain removes it and starts voice 208.
    finish_voice();
    vq_drain();
    EXPECT_EQ(vq_count(), 6) << "the head's suffix plays next";
    finish_voice();
    vq_drain();
    EXPECT_EQ(queued_voices().front(), 208000) << "after its suffix the head is removed and the next plays";

    // Set in the middle of the test on purpose: the setting takes effect for the next message,
    // without a reset.
    kit_setenv("KZ7_VOICE_TEXT", "1");
    hud_message_v2("Shown", 14, 0);
    EXPECT_EQ(line_text(0), "Shown.") << "KZ7_VOICE_TEXT shows the text beside the voice";

    // The clock stood at 0 until now, so -1 is a step back, as happens when a new mission restarts
    // the time.
    g_sim.now = -1;
    vq_drain();
    EXPECT_EQ(vq_count(), 0) << "a clock that goes back empties the queue";
}

TEST_F(MessagesTest, TheRadioCutOffCutsLowVoicesAndSilencesNewMessages)
{
    with_mixer();
    hud_message_v2("Low", 54, 0);     // no table row: priority -1, plays
    hud_message_v2("High", 208, 0);   // 100
    hud_message_v2("Low two", 12, 0); // 80
    hud_message_v2("Lower", 48, 0);   // -1
    ASSERT_EQ(vq_count(), 4);
    // The cut-off applies as soon as the clock equals end_message_at. The 0 left by SetUp means no
    // cut-off, since other tests show messages with the clock well past 0.
    g_sim.now = 2000;
    g_sim.end_message_at = 2000;
    // Voices 54 and 48 have priority -1 and go, even though 54 is the playing head; 208 with
    // priority 100 and 12 with priority 80 remain.
    vq_drain();
    EXPECT_FALSE(sfx_playing(g_sfx, 54)) << "the playing low-priority voice is cut";
    EXPECT_EQ(queued_voices().size(), 2u) << "only priority 80 and more stay";
    hud_message_v2("Too late", 64, 0);
    EXPECT_EQ(vq_count(), 2) << "after the cut-off a voiced message queues nothing";
    EXPECT_EQ(line_end(0), 0) << "and shows nothing";
}

TEST_F(MessagesTest, RadioClipsWaitForTheGapAndPlayInSeriesOrder)
{
    with_mixer({"RDOAA9", "XMSGB2"});
    kit_setenv("KZ7_STATE_DUMP", "1");
    // Passing a name queues a clip; passing null, as further down, is the per-frame drain that may
    // start one. Nothing plays while the four names are queued, so the order can be checked at
    // rest.
    on_radio(nullptr, "rdoaa9");
    on_radio(nullptr, "XMSGB2");
    on_radio(nullptr, "xmsgb1");
    // This belongs to the series of the first clip, but the two XMSGB clips stand between them.
    // Sorting stops at the first clip of another series, so it stays last although its name sorts
    // before "rdoaa9".
    on_radio(nullptr, "RDOAA1");
    ASSERT_EQ(radio_count(), 4);
    EXPECT_STREQ(radio_at(0), "rdoaa9") << "different series keep their order";
    EXPECT_STREQ(radio_at(1), "xmsgb1") << "a clip moves before its series' later names, ignoring case";
    EXPECT_STREQ(radio_at(2), "XMSGB2");
    EXPECT_STREQ(radio_at(3), "RDOAA1") << "never past a clip of another series";

    testing::internal::CaptureStdout();
    // Played directly on the mixer, not through the voice queue, to occupy the channel that radio
    // clips share with voices.
    sfx_play_voice(g_sfx, 3, 1.0f);
    g_sim.now = 100;
    // This drain sees the busy channel at time 100, and the 1200 ms of silence are counted from
    // there. The clock, not the mixed sound, measures the gap, hence the checks at 1299 and 1300.
    on_radio(nullptr, nullptr); // the channel is busy
    EXPECT_EQ(voice_busy(), 1) << "clips are waiting";
    finish_voice();
    g_sim.now = 100 + 1199;
    on_radio(nullptr, nullptr);
    EXPECT_EQ(radio_count(), 4) << "nothing before 1200 ms of silence";
    g_sim.now = 100 + 1200;
    on_radio(nullptr, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(radio_count(), 3) << "the head plays after the gap";
    EXPECT_NE(out.find("RADIO now=1300 rdoaa9 id="), std::string::npos) << out;
    EXPECT_TRUE(sfx_voice_busy(g_sfx)) << "the archive's clip plays as a voice";

    // Three clips are waiting, so the first five of these eight fit and the last three are
    // dropped.
    for (int i = 0; i < 8; i++) {
        on_radio(nullptr, "FILL");
    }
    EXPECT_EQ(radio_count(), 8) << "a full queue drops new clips";
    // The order of these steps is the point: the waiting clips were queued before ending was set
    // and keep priority 50, while the name queued afterwards gets 80. The cut-off time equals the
    // current clock, 1300, and so is already reached.
    g_sim.ending = 1;
    g_sim.end_message_at = 1300;
    on_radio(nullptr, nullptr);
    EXPECT_EQ(radio_count(), 0) << "the cut-off drops the priority-50 clips";
    on_radio(nullptr, "RDOB1");
    EXPECT_EQ(radio_count(), 1) << "a clip queued while the mission ends has priority 80 and stays";
}

TEST_F(MessagesTest, AClipMissingFromTheArchiveIsReadFromTheDiscsClipFolder)
{
    // No clip names are given, so every lookup in the archive fails and the search goes on to the
    // data roots.
    with_mixer();
    std::string disc = dir + "/disc";
    kit_mkdirs(disc + "/valdric");
    ASSERT_TRUE(kit_write_file(disc + "/valdric/Clip7.sfl", kit_sflx_pcm(std::vector<uint8_t>(SOUND_LEN, 190))));
    ASSERT_TRUE(kit_write_file(disc + "/valdric/SHORT.SFL", std::vector<uint8_t>(14, 0)));
    dp_clear_roots();
    ASSERT_EQ(dp_add_root(disc.c_str()), 0);
    // 5000 is past the 1200 ms gap counted from 0, so the first drain may play at once.
    g_sim.now = 5000;
    on_radio(nullptr, "short");
    on_radio(nullptr, nullptr);
    EXPECT_EQ(radio_count(), 0) << "the head is removed even when nothing played";
    EXPECT_FALSE(sfx_voice_busy(g_sfx)) << "a file of 14 bytes is not a clip";
    // The clock has not moved, yet this clip plays on its first drain: a clip that could not be
    // played does not start a new gap.
    on_radio(nullptr, "clip7");
    on_radio(nullptr, nullptr);
    EXPECT_TRUE(sfx_voice_busy(g_sfx)) << "the clip is found ignoring case and played";
}

TEST_F(MessagesTest, RadioTextShowsWhenNoVoiceCanSayIt)
{
    // An empty clip name queues nothing, so only the text is handled; the count of 1 at the end
    // comes from "NEXT" alone.
    on_radio_msg(nullptr, "", "Short report");
    EXPECT_EQ(line_text(0), "Short report.") << "up to 50 characters get a full stop";
    std::string longer(60, 'y');
    g_sim.now = 1;
    on_radio_msg(nullptr, "NEXT", longer.c_str());
    EXPECT_EQ(line_text(1), std::string(51, 'y')) << "longer texts are cut to 51 characters";
    EXPECT_EQ(radio_count(), 1) << "a named clip is queued too";
}

// Without a mixer no clip can ever play: what the simulation queues is shown as
// text and dropped by the next per-frame drain, so the radio never stays busy
// (a won mission's ending waits for a quiet radio).
TEST_F(MessagesTest, WithoutAMixerTheDrainDropsTheQueuedClips)
{
    g_sim.now = 33;
    on_radio_msg(nullptr, "CUE10", "Walk to the start");
    on_radio(nullptr, "CUE11");
    EXPECT_EQ(radio_count(), 2) << "the simulation's calls queue as ever";
    EXPECT_EQ(line_text(0), "Walk to the start.") << "the text stands in for the voice";
    // Only 33 ms have passed, and one drain removes both clips: without a mixer neither the gap
    // nor one clip at a time applies.
    g_sim.now = 66;
    on_radio(nullptr, nullptr);
    EXPECT_EQ(radio_count(), 0) << "the drain drops what no mixer can play";
    EXPECT_EQ(voice_busy(), 0) << "the radio is not busy";
    g_sim.now = 5000;
    on_radio(nullptr, nullptr);
    EXPECT_EQ(voice_busy(), 0) << "nor later";

    // The clock is still 5000, the time of the last drain without a mixer, and that drain counts
    // as the start of the gap. Without it the clip would play at once, as in the disc folder test.
    with_mixer({"CUE12"});
    on_radio(nullptr, "CUE12");
    on_radio(nullptr, nullptr);
    EXPECT_EQ(radio_count(), 1) << "with a mixer a clip waits for the quiet gap";
    EXPECT_EQ(voice_busy(), 1);
}

// The music callback runs on the audio thread, where the environment (which a
// look switch changes on the main thread) is not read: the probe is taken when
// the music starts, and reports once, on the call that passes 1.5 s.
TEST_F(MessagesTest, TheMusicProbeIsTakenWhenTheMusicStarts)
{
    // Filled with 1.0 so that silence has to be written by the callback; a callback that left the
    // buffer alone would show up in the check of out[0].
    std::vector<float> out(2 * 2048, 1.0f);
    auto run = [&](int calls) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < calls; i++) {
            cd_music_cb(nullptr, out.data(), 2048);
        }
        return testing::internal::GetCapturedStderr();
    };
    // The variable is set only around music_probe_arm, so any later output proves that the value
    // was stored at that moment and not read again in the callback.
    kit_setenv("KZ7_MUSIC_PROBE", "1");
    music_probe_arm();
    kit_unsetenv("KZ7_MUSIC_PROBE");
    // At the CD rate of 44,100 Hz, 1.5 s are 66,150 frames. 32 calls give 65,536, just short of
    // it; the 33rd reaches 67,584 and triggers the report.
    EXPECT_EQ(run(32), "") << "65,536 frames do not pass 1.5 s";
    EXPECT_EQ(run(1), "music probe: RMS 0.000 over 2048 frames\n") << "without a disc the callback gives silence";
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(run(40), "") << "the probe reports once";

    messages_reset();
    music_probe_arm();
    kit_setenv("KZ7_MUSIC_PROBE", "1");
    // 40 calls are well over the 33 needed, so silence here means the probe was never armed, not
    // that too little was played.
    EXPECT_EQ(run(40), "") << "a variable set after the music started is not read";
    kit_unsetenv("KZ7_MUSIC_PROBE");
}

TEST_F(MessagesTest, RiffRecordsGiveTheirBytesOnlyWhenEveryChunkFits)
{
    // Builds a WAVE record in memory. The size field of the RIFF head stays 0, so the accepted
    // cases also show that riff_pcm8 does not depend on it. data_size of -1 writes the true
    // length; other values write a false one.
    auto riff = [](uint16_t format, uint16_t channels, uint16_t bits, const std::vector<uint8_t> &pcm,
                   int64_t data_size = -1, bool pad_chunk = false) {
        std::vector<uint8_t> d = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
        auto u32 = [&](uint32_t v) {
            // RIFF numbers are little-endian: 11025 is 0x2B11 and is stored as 11 2B 00 00.
            for (int i = 0; i < 4; i++) {
                d.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
        };
        auto u16 = [&](uint16_t v) {
            d.push_back(static_cast<uint8_t>(v));
            d.push_back(static_cast<uint8_t>(v >> 8));
        };
        // The chunk says 3 bytes but takes 4, because RIFF chunks start on even offsets. A reader
        // that skipped only 3 would look for "fmt " one byte too early.
        if (pad_chunk) {
            d.insert(d.end(), {'L', 'I', 'S', 'T'});
            u32(3);
            d.insert(d.end(), {1, 2, 3, 0});
        }
        d.insert(d.end(), {'f', 'm', 't', ' '});
        u32(16);
        u16(format);
        u16(channels);
        u32(11025);
        u32(11025u * channels);
        u16(channels);
        u16(bits);
        d.insert(d.end(), {'d', 'a', 't', 'a'});
        u32(data_size < 0 ? static_cast<uint32_t>(pcm.size()) : static_cast<uint32_t>(data_size));
        d.insert(d.end(), pcm.begin(), pcm.end());
        return d;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int frames;
        int first;
    };
    // Refused records give -1 frames. In the stereo case (10 + 21) / 2 is rounded down to 15. The
    // case near 4 GiB guards the bounds check: the samples start at offset 44, and 44 + 0xFFFFFFFE
    // wraps to 42 in 32 bits, which would look as if it fitted the 46-byte record.
    const Case cases[] = {
        {"mono 8-bit PCM", riff(1, 1, 8, {10, 20, 30}), 3, 10},
        {"stereo frames are averaged", riff(1, 2, 8, {10, 21, 100, 200}), 2, 15},
        {"an odd chunk before fmt is padded", riff(1, 1, 8, {7, 8}, -1, true), 2, 7},
        {"16-bit PCM is not taken", riff(1, 1, 16, {1, 2, 3, 4}), -1, 0},
        {"a float format is not taken", riff(3, 1, 8, {1, 2}), -1, 0},
        {"a data size past the end is refused", riff(1, 1, 8, {1, 2}, 1000), -1, 0},
        {"a data size near 4 GiB is refused", riff(1, 1, 8, {1, 2}, 0xFFFFFFFEll), -1, 0},
        {"no RIFF head", std::vector<uint8_t>(40, 0), -1, 0},
    };
    for (const Case &c : cases) {
        // Set to null anew for each case, so the check after a refusal can tell that riff_pcm8
        // left no buffer behind.
        uint8_t *out = nullptr;
        int n = riff_pcm8(c.bytes.data(), c.bytes.size(), &out);
        EXPECT_EQ(n, c.frames) << c.what;
        if (n > 0) {
            ASSERT_NE(out, nullptr) << c.what;
            EXPECT_EQ(out[0], c.first) << c.what;
        } else {
            EXPECT_EQ(out, nullptr) << c.what;
        }
        // On success the caller owns the buffer and releases it with free; after a refusal the
        // pointer is null, for which free does nothing.
        free(out);
    }
}

TEST_F(MessagesTest, CriticalHitsAndStatusEventsGiveTheirMessages)
{
    struct Row {
        uint32_t code;
        int row;
    };
    // Pairs of a hit code and the row of the part it names; -1 marks a code that names none. Two
    // codes may share a row, as 5300 and 5700 do.
    const Row rows[] = {{1520, 27}, {5855, 7}, {5300, 9}, {5700, 9}, {5400, 12}, {5500, 11}, {5600, 10},
                        {5800, 8},  {5900, 6}, {6000, 5}, {7000, 4}, {6500, -1}, {2000, -1}, {2900, -1}};
    for (const Row &r : rows) {
        EXPECT_EQ(crit_part_row(r.code), r.row) << "code " << r.code;
    }
    char buf[64];
    int suffix = 0;
    EXPECT_STREQ(part_text(7, &suffix, buf, sizeof buf), "engine");
    EXPECT_EQ(suffix, 24);
    // Copied into a string because the text may lie in buf, which the next part_text call is given
    // again, while the name is still needed for the dump check below.
    std::string coil = part_text(27, &suffix, buf, sizeof buf);
    EXPECT_EQ(suffix, 47) << "row 27's voice";
    EXPECT_FALSE(coil.empty()) << "a weapon type's name";
    EXPECT_NE(coil.back(), ' ') << "the name is cut at a word";
    EXPECT_EQ(part_text(36, &suffix, buf, sizeof buf), nullptr) << "past the rows";

    kit_setenv("KZ7_STATE_DUMP", "1");
    combat_unit &p = g_sim.player_unit;
    // Code 1520 leads to row 27 and 5855 to row 7, so suffixes 47 and 24 are expected. The weapon
    // hit adds a second message, "weapon destroyed", with suffix 20.
    p.crit_report[0] = 1520;
    p.crit_report[1] = 5855;
    p.crit_report_count = 2;
    p.heat_warn_event = 1;
    p.override = 1;
    testing::internal::CaptureStdout();
    // Called twice on the same state: the second call must add nothing. The heat event and the hit
    // list are consumed by the first call, whereas override stays set and is announced only on its
    // change from 0.
    player_messages();
    player_messages();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("voice=54 Critical hit :  " + coil + ". +47\n"), std::string::npos) << out;
    EXPECT_NE(out.find("voice=54 Critical hit :  weapon destroyed. +20\n"), std::string::npos) << out;
    EXPECT_NE(out.find("voice=54 Critical hit :  engine. +24\n"), std::string::npos) << out;
    EXPECT_NE(out.find("voice=64 Heat level critical.\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "voice=64 Heat level critical"), 1) << "an event is cleared once announced: " << out;
    EXPECT_EQ(count(out, "voice=78 Shutdown sequence overridden"), 1)
        << "the override is announced when it becomes set, once: " << out;
    EXPECT_EQ(p.crit_report_count, 0) << "the list is cleared";
}

TEST_F(MessagesTest, ThePlayersShotsPanByTheirMountInTheCockpit)
{
    with_mixer();
    kit_setenv("KZ7_SFX_TRACE", "1");
    // SetUp does not touch these view globals, so a test that depends on the cockpit view sets
    // both itself.
    g_cockpit = 1;
    g_camode = 0;
    g_sim.shot_mount = 2;
    testing::internal::CaptureStderr();
    // The two calls differ only in the fourth argument, the first-round flag. Both appear in the
    // trace, but only the one with 1 starts a sound.
    on_shot(nullptr, 0, -1, 1, 0.0f, 0.0f);
    on_shot(nullptr, 0, -1, 0, 0.0f, 0.0f);
    std::string err = testing::internal::GetCapturedStderr();
    kit_unsetenv("KZ7_SFX_TRACE");
    EXPECT_NE(err.find("shot w=0 owner=-1 first=1 snd=189 sfx="), std::string::npos) << err;
    EXPECT_NE(err.find("shot w=0 owner=-1 first=0 snd=189 sfx="), std::string::npos) << "every call is traced: " << err;
    std::vector<float> buf(2 * 4096);
    sfx_mix(g_sfx, buf.data(), 4096);
    float left = 0, right = 0;
    // Sums the squared samples per side, since plain samples swing around zero and would cancel
    // out. Even indexes are left, odd ones right.
    for (int i = 0; i < 4096; i++) {
        left += buf[2 * i] * buf[2 * i];
        right += buf[2 * i + 1] * buf[2 * i + 1];
    }
    EXPECT_GT(left, right) << "mount 2 pans the cockpit shot to the left";
    EXPECT_GT(right, 0.0f) << "one shot sounds (the second was not a first round)";
}

TEST_F(MessagesTest, ObjectLoopsFollowTheirTasksLoudnessAndWorld)
{
    // Three sound tasks: a RIFF loop at the listener, an SFLX loop 600 m away, and a missing sound.
    kit_prj_archive a;
    uint16_t box = kit_prj_put(a, "POLY", "KLBOX", kit_wtb({kit_wtb_box("KLBOX", 50)}, KIT_WTB_DOS));
    kit_bwd b;
    // Positions are in centimetres: object 1 is 600 m away, object 2 only 1 m. The missing sound
    // is placed that close so that distance cannot be the reason for its silence.
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, box)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(1, -1, 60000, 0, 0, box)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(2, -1, 100, 0, 0, box)));
    b.chunk("TSK", kit_bwd_tsk(4, 0, "0;50,KLOOP8"));
    b.chunk("TSK", kit_bwd_tsk(4, 0, "1;1000,KSFLX"));
    b.chunk("TSK", kit_bwd_tsk(4, 0, "2;50,KNONE"));
    kit_prj_put(a, "BWD", "KLOOPB", b.file());
    // The mission record itself holds no objects; it includes the block KLOOPB, through which
    // world3d_mission and world3d_paths_load find the objects and tasks.
    kit_bwd m;
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KLOOPB"));
    kit_prj_put(a, "BWD", "KLMSN", m.file());
    kit_prj_put(a, "SNDS", "KLOOP8", kit_riff_pcm8(std::vector<uint8_t>(2000, 250), 2, 22050));
    kit_prj_put(a, "SNDS", "KSFLX", kit_sflx_pcm(std::vector<uint8_t>(2000, 200)));
    dir = kit_tmpdir();
    ASSERT_TRUE(kit_prj_write(dir + "/LOOPS.PRJ", a));
    char err[256] = "";
    archive = prj_open((dir + "/LOOPS.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(archive, nullptr) << err;
    g_models = archive;
    g_sfx = sfx_create_offline(archive);
    mech3d_repr world{};
    ASSERT_GE(world3d_mission(archive, "KLMSN", 1, &world), 1) << "the block's objects";
    world3d_paths *paths = world3d_paths_load(archive, "KLMSN", &world);
    ASSERT_NE(paths, nullptr) << "the tasks";
    g_sim.paths = paths;
    g_sim_ok = 1;

    kit_setenv("KZ7_SFX_LOG", "1");
    testing::internal::CaptureStderr();
    obj_sounds(); // run counter 1 on first sight: only recorded
    std::string first = testing::internal::GetCapturedStderr();
    // Five seconds are enough for the near task to run again, which raises its counter from 1 to
    // 2. It is this change that starts the loop, as the "run 2" in the log shows.
    world3d_paths_step(paths, &world, 5.0f);
    testing::internal::CaptureStderr();
    obj_sounds();
    std::string second = testing::internal::GetCapturedStderr();
    kit_unsetenv("KZ7_SFX_LOG");
    EXPECT_EQ(first.find("LOOPLOG"), std::string::npos) << "nothing starts on the first sight: " << first;
    EXPECT_NE(second.find("LOOPLOG task 0 KLOOP8 run 2 vol 100 rate "), std::string::npos) << second;
    EXPECT_EQ(second.find("KSFLX"), std::string::npos) << "600 m away is silent: " << second;
    EXPECT_EQ(second.find("KNONE"), std::string::npos) << "a sound that cannot be loaded: " << second;

    std::vector<float> buf(2 * 2048);
    sfx_mix(g_sfx, buf.data(), 2048);
    float energy = 0;
    for (float v : buf) {
        energy += v * v;
    }
    EXPECT_GT(energy, 0.0f) << "the loop plays";
    // With paths null obj_sounds has no tasks left to follow and must stop what it started. It
    // also takes the pointer out of g_sim before the paths are freed below.
    g_sim.paths = nullptr;
    obj_sounds();
    sfx_mix(g_sfx, buf.data(), 2048);
    energy = 0;
    for (float v : buf) {
        energy += v * v;
    }
    EXPECT_EQ(energy, 0.0f) << "a new world stops every loop";
    g_sim_ok = 0;
    world3d_paths_free(paths);
    mech3d_free(&world);
}

TEST_F(MessagesTest, NoLockToneSoundsWhileShutDownOrStartingUp)
{
    glview_reset();
    with_mixer({"MECBYHLX", "MECXLOCK"});
    // Looked up by name, because with_mixer hands out clip ids in the order of its list.
    const int tracking = prj_find_id(archive, prj_find_type(archive, "SNDS"), "MECBYHLX");
    const int locked = prj_find_id(archive, prj_find_type(archive, "SNDS"), "MECXLOCK");
    ASSERT_GT(tracking, 0);
    ASSERT_GT(locked, 0);
    g_cockpit = 1;
    g_camode = 0;
    g_sim.startup_end = 8000.0f;
    struct Step {
        const char *what;
        int32_t now;
        int shutdown;
        uint32_t lock;
        int tracking, locked;
    };
    // In player_lock 0x40 stands for tracking and 0x80 for locked. The third step has the clock
    // equal to startup_end, 8000, so the start-up counts as over at that very moment.
    const Step steps[] = {
        {"tracking during the start-up", 1000, 0, 0x40, 0, 0},
        {"locked during the start-up", 2000, 0, 0x80, 0, 0},
        {"tracking once the start-up is over", 8000, 0, 0x40, 1, 0},
        {"locked while shut down", 9000, 1, 0x80, 0, 0},
        {"locked once running again", 10000, 0, 0x80, 0, 1},
    };
    for (const Step &s : steps) {
        std::vector<float> buf(2 * 1024);
        // Always mixes the full 46 blocks, so a tone of the previous step cannot be taken for one
        // started in this step.
        for (int i = 0; i < MIX_RATE_GUESS / 1024; i++) {
            sfx_mix(g_sfx, buf.data(), 1024); // what played before ends
        }
        ASSERT_EQ(sfx_playing(g_sfx, tracking) + sfx_playing(g_sfx, locked), 0) << s.what << ": silence first";
        g_sim.now = s.now;
        g_sim.player_unit.shutdown = s.shutdown;
        g_sim.player_lock = s.lock;
        lock_tones();
        EXPECT_EQ(sfx_playing(g_sfx, tracking), s.tracking) << s.what << ": the tracking tone";
        EXPECT_EQ(sfx_playing(g_sfx, locked), s.locked) << s.what << ": the lock tone";
    }
}

namespace
{

TEST_F(MessagesTest, TheHudsCuesPlayTheBreachCueOnceAndWarnOfAttackersNearby)
{
    with_mixer();
    hud_frame_reset();
    // These vectors own the data, and g_sim receives bare pointers into them, so they must live
    // until the last hud_sound_cues call. g_sim_ok goes back to 0 before they are destroyed.
    std::vector<world3d_actor> actors(2);
    std::vector<combat_unit> units(2);
    std::vector<int32_t> valid(2, 1);
    std::vector<ai_mech> ai(2);
    actors[0].repr.origin[2] = 100000; // 1,000 m ahead, on the attack
    actors[1].repr.origin[2] = 200000; // 2,000 m: too far
    // Each unit misses one condition: unit 0 is near enough but has attack 0, unit 1 has attack 1
    // but is 2,000 m away. A warning here would mean that one condition alone was enough.
    ai[0].state = ai[1].state = 2;
    ai[1].attack = 1;
    g_sim.mechs = actors.data();
    g_sim.units = units.data();
    g_sim.unit_valid = valid.data();
    g_sim.ai_mechs = ai.data();
    g_sim.unit_count = 2;
    g_sim_ok = 1;
    g_sim.player_unit.breach_alert = 1;
    g_sim.now = 1000;
    hud_sound_cues();
    EXPECT_TRUE(sfx_playing(g_sfx, 236)) << "the one-shot cue of the player's record";
    EXPECT_EQ(g_sim.player_unit.breach_alert, 0) << "and its flag cleared";
    EXPECT_FALSE(sfx_playing(g_sfx, 256))
        << "unit 0 is in state 2 without its activity word; unit 1 is too far";
    std::vector<float> buf(2 * 1024);
    // The cue has to end first; otherwise the check that it does not repeat would see the old
    // sound still playing.
    for (int i = 0; i < MIX_RATE_GUESS / 1024 && sfx_playing(g_sfx, 236); i++) {
        sfx_mix(g_sfx, buf.data(), 1024); // the cue ends
    }
    ASSERT_FALSE(sfx_playing(g_sfx, 236));
    ai[0].attack = 1;
    // The previous check ran at 1000, and 4000 ms x 182 / 1000 = 728 ticks. The next one is due
    // after 905 ticks, about 4973 ms, which the step to 6000 passes.
    g_sim.now = 1000 + 4000; // 728 ticks later: not yet the next check
    hud_sound_cues();
    EXPECT_FALSE(sfx_playing(g_sfx, 256)) << "the check comes every 905 ticks";
    EXPECT_FALSE(sfx_playing(g_sfx, 236)) << "the one-shot cue does not repeat";
    g_sim.now = 1000 + 5000; // 910 ticks later
    hud_sound_cues();
    EXPECT_TRUE(sfx_playing(g_sfx, 256)) << "an attacker within 1,500 m";
    g_sim_ok = 0;
    hud_frame_reset();
}

TEST_F(MessagesTest, PositionalSoundsStayWithinTheMissionsAudibleRadius)
{
    with_mixer();
    // A zeroed pose puts the listener at the origin, so z alone is the distance.
    g_pl = mech3d_repr{};
    const struct {
        int radius;
        float z;
        bool heard;
    } cases[] = {{3, 250, true}, {3, 299, true}, {3, 300, false}, {3, 23000, false}, {0, 23000, true}};
    for (const auto &c : cases) {
        messages_reset();
        sfx_destroy(g_sfx);
        // A new mixer for each case, since a sound still playing from the case before would count
        // as heard.
        g_sfx = sfx_create_offline(archive);
        g_clim_m = c.radius;
        const float pos[3] = {0, 0, c.z};
        snd_at(233, pos, 0, 0);
        EXPECT_EQ(sfx_playing(g_sfx, 233) != 0, c.heard)
            << "radius " << c.radius << " m, a sound " << c.z << " cm away: heard " << c.heard;
    }
    g_clim_m = 0;
}

TEST_F(MessagesTest, TheListenersEyePointRisesWithTheHeightSinceTheLastPose)
{
    g_snd_ok = 0;
    g_pl = mech3d_repr{};
    g_sim.player_eye_set = 1;
    g_sim.player_eye[0] = 10;
    g_sim.player_eye[1] = 1000;
    g_sim.player_eye[2] = 20;
    // The eye point of 1000 belongs to the pose at height 100. With the player now at 400 it rises
    // by 300 to 1300; x and z are taken as they are.
    g_pl.posed_origin[1] = 100;    // posed at 100 cm
    g_sim.player_unit.jet_y = 400; // since then 3 m higher
    g_pl.heading = 30;
    g_pl.twist = 5;
    float at[3], yaw = 0;
    snd_listener(at, &yaw);
    EXPECT_FLOAT_EQ(at[0], 10);
    EXPECT_FLOAT_EQ(at[1], 1300) << "the eye point raised by the height change since the pose";
    EXPECT_FLOAT_EQ(at[2], 20);
    EXPECT_FLOAT_EQ(yaw, 35) << "heading plus twist";
    // With a cockpit model the eye point is its head, posed at its own height.
    g_plpit = mech3d_repr{};
    // The same eye point now counts from the cockpit model's pose at height 0, so it rises by the
    // full 400 to 1400. g_plpit_ok selects this path and is cleared afterwards, as the fixture
    // does not do it.
    g_plpit.posed_origin[1] = 0;
    g_plpit_ok = 1;
    snd_listener(at, &yaw);
    EXPECT_FLOAT_EQ(at[1], 1400) << "raised from the cockpit model's pose height";
    g_plpit_ok = 0;
    g_pl = mech3d_repr{};
}

TEST_F(MessagesTest, AClipFileIsFoundInTheDiscFolderWhenNoDataRootHoldsIt)
{
    with_mixer();
    std::string disc = dir + "/cdcopy";
    kit_mkdirs(disc + "/Valdric");
    ASSERT_TRUE(
        kit_write_file(disc + "/Valdric/clip9.SFL", kit_sflx_pcm(std::vector<uint8_t>(SOUND_LEN, 190))));
    // With no data roots left, KZ7_CD_DIR is the one way to the file. Folder and file name differ
    // in case from what is asked for, which matters on case-sensitive file systems.
    dp_clear_roots();
    kit_setenv("KZ7_CD_DIR", disc.c_str());
    g_sim.now = 5000;
    on_radio(nullptr, "CLIP9");
    on_radio(nullptr, nullptr);
    // The fixture clears only KZ7_STATE_DUMP and KZ7_VOICE_TEXT, so this variable is removed here,
    // after the drain that plays the clip.
    kit_unsetenv("KZ7_CD_DIR");
    EXPECT_TRUE(sfx_voice_busy(g_sfx)) << "the clip from the disc folder (KZ7_CD_DIR), found ignoring case";
}

TEST_F(MessagesTest, WithoutKZ7_CD_DIRTheClipComesFromTheSettingsDiscFolder)
{
    with_mixer();
    kit_game g = kit_game_standard();
    g.radio_files = {"CUE77"};
    const std::string game = dir + "/game";
    ASSERT_TRUE(kit_game_write(game, g));
    // The settings name only the game folder and no disc folder; the clip has to be found in the
    // cd folder beneath it.
    ASSERT_TRUE(kit_write_file(dir + "/vkrport.cfg", "game=" + game + "\n"));
    dp_clear_roots();
    // A value inherited from the shell would otherwise lead the search to another disc folder.
    kit_unsetenv("KZ7_CD_DIR");
    kit_setenv("KZ7_CONFIG", (dir + "/vkrport.cfg").c_str());
    g_sim.now = 5000;
    on_radio(nullptr, "cue77");
    on_radio(nullptr, nullptr);
    kit_unsetenv("KZ7_CONFIG");
    EXPECT_TRUE(sfx_voice_busy(g_sfx)) << "the clip from the settings' disc copy " << game << "/cd";
}

} // namespace
