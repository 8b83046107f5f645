// Tests of keyframe animations: ANIM decoding and refusal, sampling, sequences, loops and the player.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "anim.h"
#include "kit_anim.h"
#include "kit_fs.h"
#include "kit_prj.h"
#include "prj.h"

namespace
{

// Compares raw bytes, so unused table entries and padding count as well as the named fields. A
// parser that cleared only the entries covered by the counts would fail here.
bool all_zero(const anim_data &a)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&a);
    for (size_t i = 0; i < sizeof a; i++) {
        if (p[i]) {
            return false;
        }
    }
    return true;
}

// The four ids land in the record's sequence bytes 0 to 3 in the order seq, a, b, entry. An
// omitted id is -1, stored as the byte 0xFF, and names no sequence; an omitted seq is 0, which is
// a real sequence id.
kit_anim_frame fr(uint32_t flags, int seq = 0, int a = -1, int b = -1, int entry = -1)
{
    kit_anim_frame f;
    f.flags = flags;
    f.seq = (int8_t)seq;
    f.a = (int8_t)a;
    f.b = (int8_t)b;
    f.entry = (int8_t)entry;
    return f;
}

// An animation of the given frame records with one translation channel whose
// value at frame k is k x 10, so carried offsets show which jumps were made.
anim_data make(const std::vector<kit_anim_frame> &frames)
{
    // The running sum starts at 0, so n frames give n + 1 values: 4 frames give 0, 10, 20, 30, 40.
    // Value k is where frame k begins and value k + 1 is where it ends, which the carry checks
    // below rely on.
    kit_anim k;
    k.frames = (uint32_t)frames.size();
    kit_anim_channel ch;
    ch.id = 7;
    ch.type = ANIM_CH_TX;
    ch.deltas.assign(frames.size(), 10);
    k.channels.push_back(ch);
    k.frame_records = frames;
    std::vector<uint8_t> bytes = kit_anim_build(k);
    anim_data a;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(anim_parse(bytes.data(), bytes.size(), &a), 0) << "fixture decodes";
    return a;
}

// Tells two kinds of refusal apart. Counts out of range stay readable in the record with the rest
// zero, while a payload that ends inside the channel records leaves the whole record zero. The
// accepted limits, 32 channels and 64 frames, are tried together with the first counts beyond
// them.
TEST(AnimParse, CountsAndSizes)
{
    struct {
        const char *what;
        int64_t n;
        uint32_t frames;
        size_t cut; // bytes removed from the end
        int want;
        bool counts_kept;
    } cases[] = {
        {"no channels, one frame", 0, 1, 0, 0, true},
        {"32 channels, 64 frames", 32, 64, 0, 0, true},
        {"65 frames", 0, 65, 0, -1, true},
        {"0 frames", 0, 0, 0, -1, true},
        {"33 channels", 33, 1, 0, -1, true},
        {"huge channel count", 0xffffffffll, 1, 0, -1, true},
        {"channel records cut short", 2, 3, 3 * 8 + 1, -1, false},
    };
    for (auto &c : cases) {
        kit_anim k;
        k.frames = c.frames;
        // The stated count is set apart from the records. For 33 channels and for 0xffffffff no
        // channel records are added, so the counts must be checked before the size: a size check
        // first would zero the record instead of keeping the counts.
        k.channel_count = c.n;
        if (c.n >= 0 && c.n <= 32) {
            k.channels.resize((size_t)c.n);
        }
        if (c.frames <= 64) {
            k.frame_records.resize(c.frames);
        }
        std::vector<uint8_t> b = kit_anim_build(k);
        // Cutting 3 * 8 + 1 = 25 bytes drops the three 8-byte frame records and one byte of the
        // last channel. The comparison keeps the unsigned subtraction from wrapping when a payload
        // is no longer than its cut.
        b.resize(b.size() - (c.cut < b.size() ? c.cut : 0));
        anim_data a;
        // Starts from a non-zero pattern, so a byte the parser leaves unwritten shows up as 0x5a
        // instead of passing as zero by chance.
        memset(&a, 0x5a, sizeof a);
        EXPECT_EQ(anim_parse(b.data(), b.size(), &a), c.want) << c.what;
        if (c.want == 0) {
            EXPECT_EQ(a.channel_count, (int32_t)c.n) << c.what;
            EXPECT_EQ(a.frame_count, (int32_t)c.frames) << c.what;
        } else if (c.counts_kept) {
            // The casts turn 0xffffffff into -1: the count keeps its 32 bits but is stored signed.
            // A signed comparison with the upper limit alone would let it through.
            EXPECT_EQ(a.channel_count, (int32_t)(uint32_t)c.n) << c.what << ": counts kept";
            EXPECT_EQ(a.frame_count, (int32_t)c.frames) << c.what << ": counts kept";
            // Clears the two counts in a copy, so the byte comparison can cover everything else in
            // the record.
            anim_data rest = a;
            rest.channel_count = rest.frame_count = 0;
            EXPECT_TRUE(all_zero(rest)) << c.what << ": everything else zero";
        } else {
            EXPECT_TRUE(all_zero(a)) << c.what << ": all zero";
        }
    }
    anim_data a;
    // Ends in the middle of the second 32-bit count, one byte short of the smallest header.
    const uint8_t seven[7] = {0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(anim_parse(seven, sizeof seven, &a), -1) << "7 bytes are too short";
    EXPECT_TRUE(all_zero(a)) << "and leave nothing";
    // The size claims 100 readable bytes, so the refusal has to come from the pointer and not from
    // the length.
    EXPECT_EQ(anim_parse(nullptr, 100, &a), -1) << "no payload";
}

// A refused record still carries its oversized counts, so a caller that goes on to use it must not
// be led outside the tables. The queries therefore have to bound their indexes by the table sizes
// and not by the counts alone.
TEST(AnimParse, RefusedCountsNeverIndexPastTables)
{
    kit_anim k;
    k.frames = 1000;
    k.channel_count = 1000;
    std::vector<uint8_t> b = kit_anim_build(k);
    anim_data a;
    ASSERT_EQ(anim_parse(b.data(), b.size(), &a), -1);
    // The counts stay as read; every query must still stay inside the tables.
    EXPECT_EQ(anim_value(&a, 500, 900.0f), 0.0f) << "channel beyond the table";
    // Channel 31 is the last slot that exists, so the channel test passes here and the time of 900
    // has to be clamped by itself.
    EXPECT_EQ(anim_value(&a, 31, 900.0f), 0.0f) << "last channel, time beyond the table";
    int st = -7, cnt = -7;
    EXPECT_EQ(anim_sequence(&a, 0, &st, &cnt), -1) << "no start frames";
    anim_player p;
    anim_player_init(&p, 5);
    // 200 steps of 3 make 600 units of time, enough for 120 frames of duration 5. That is more
    // than the 64 frames a parse accepts, so a player that trusted the count of 1000 would run off
    // the table. A frame of -1 means that none is playing.
    for (int i = 0; i < 200; i++) {
        anim_player_step(&a, &p, 0, 0, 5, 3.0f);
        ASSERT_TRUE(p.frame >= -1 && p.frame < ANIM_MAX_FRAMES) << "frame stays inside the table";
    }
    EXPECT_EQ(anim_loop_range(&a, 0, 1000, &st, &cnt), 0) << "loop range over a bounded table";
}

// Channel values are running sums of the deltas with a leading 0, so 3 frames give 4 values.
// Rotations are also divided by 65536: 0x18000 is 1.5, then -0.5 gives 1.0 and +1.0 gives 2.0.
// These numbers are exact in binary, so plain equality is enough.
TEST(AnimParse, ChannelValuesAndFrameRecords)
{
    kit_anim k;
    k.frames = 3;
    kit_anim_channel rot;
    rot.id = 11;
    rot.type = ANIM_CH_RY;
    rot.deltas = {0x00018000, -0x00008000, 0x10000};
    kit_anim_channel tr;
    tr.id = 12;
    tr.type = ANIM_CH_TZ;
    tr.deltas = {5, -7, 100};
    k.channels = {rot, tr};
    // Only two records for three frames. Unlike channel records, frame records may end early, and
    // the frames without one keep flags 0.
    k.frame_records = {fr(0x811, 2, 1, 3, -1), fr(0x2, -1, 4, 5, 6)};
    std::vector<uint8_t> b = kit_anim_build(k);
    // Two non-zero bytes, so a parser that copied part of an incomplete record would leave them in
    // frame 2's flags.
    b.push_back(0xAB); // part of a third frame record only
    b.push_back(0xCD);
    anim_data a;
    ASSERT_EQ(anim_parse(b.data(), b.size(), &a), 0);
    EXPECT_EQ(a.channels[0].id, 11);
    EXPECT_EQ(a.channels[0].type, ANIM_CH_RY);
    const float rot_want[] = {0.0f, 1.5f, 1.0f, 2.0f};
    const float tr_want[] = {0.0f, 5.0f, -2.0f, 98.0f};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(a.channels[0].value[i], rot_want[i])
            << "rotation running sum at " << i << " (16.16 degrees)";
        EXPECT_EQ(a.channels[1].value[i], tr_want[i]) << "translation running sum at " << i;
    }
    EXPECT_EQ(a.frame_flags[0], 0x811u);
    EXPECT_EQ(a.frame_seq[0][0], 2);
    EXPECT_EQ(a.frame_seq[0][3], -1) << "0xFF is -1";
    EXPECT_EQ(a.frame_seq[1][0], -1);
    EXPECT_EQ(a.frame_seq[1][3], 6);
    EXPECT_EQ(a.frame_flags[2], 0u) << "a frame record cut short stays zero";
    EXPECT_EQ(a.frame_seq[2][0], 0) << "with sequence id 0";
}

// With one frame the table holds just 0 and 1.5. A time between 0 and 1 blends the two (0.5 gives
// 0.75), and a time outside that range takes the nearer end. NaN compares false with every limit,
// so it needs a defined result before it can be turned into an index; here it gives the end value.
TEST(AnimValue, Sampling)
{
    kit_anim k;
    k.frames = 1;
    kit_anim_channel rot;
    rot.type = ANIM_CH_RX;
    rot.deltas = {0x00018000};
    k.channels = {rot};
    std::vector<uint8_t> b = kit_anim_build(k);
    anim_data a;
    ASSERT_EQ(anim_parse(b.data(), b.size(), &a), 0);
    struct {
        float t, want;
    } cases[] = {{1.0f, 1.5f},  {0.5f, 0.75f},    {7.0f, 1.5f}, {0.0f, 0.0f},
                 {-3.0f, 0.0f}, {INFINITY, 1.5f}, {NAN, 1.5f}};
    for (auto &c : cases) {
        EXPECT_EQ(anim_value(&a, 0, c.t), c.want) << "channel 0 at t = " << c.t;
    }
    EXPECT_EQ(anim_value(&a, 1, 0.5f), 0.0f) << "channel beyond the count";
    EXPECT_EQ(anim_value(&a, -1, 0.5f), 0.0f) << "negative channel";
}

// The start flag 0x1 divides the frames into sequences. The starts at 0, 2 and 5 of 7 frames give
// lengths 2 - 0 = 2, 5 - 2 = 3 and 7 - 5 = 2, so a length depends on the next start frame and not
// on the ids of the frames between.
TEST(AnimSequence, Lookup)
{
    anim_data a = make({fr(0x1, 0), fr(0), fr(0x1, 3), fr(0), fr(0), fr(0x1, 5), fr(0)});
    int st = -1, cnt = -1;
    EXPECT_EQ(anim_sequence(&a, 0, &st, &cnt), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(cnt, 2) << "ends at the next start frame";
    EXPECT_EQ(anim_sequence(&a, 3, &st, &cnt), 0);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(cnt, 3);
    EXPECT_EQ(anim_sequence(&a, 5, &st, &cnt), 0);
    EXPECT_EQ(st, 5);
    EXPECT_EQ(cnt, 2) << "the last start frame runs to the end";
    EXPECT_EQ(anim_sequence(&a, 4, &st, &cnt), -1) << "no start frame";
    // Both frames carry id 4 but neither has flag 0x1, so matching the id alone would wrongly find
    // a sequence.
    anim_data b = make({fr(0, 4), fr(0, 4)});
    EXPECT_EQ(anim_sequence(&b, 4, &st, &cnt), -1) << "ids count only on start frames";
}

// The rounding is part of the contract. 7.5 becomes 7 but 3.75 becomes 4, which is what 5 + (5 >>
// 1) and 5 - (5 >> 2) give; multiplying by 0.75 and truncating would give 3.
TEST(AnimKeyTime, Gaits)
{
    EXPECT_EQ(anim_key_time(1, 5), 7) << "gait 1: x 1.5 in integers";
    EXPECT_EQ(anim_key_time(3, 5), 4) << "gait 3: x 0.75 in integers";
    EXPECT_EQ(anim_key_time(2, 5), 5) << "gait 2 unchanged";
    EXPECT_EQ(anim_key_time(0, 5), 5) << "gait 0 unchanged";
    // -7.5 rounds down to -8, as a right shift does. Integer division would round towards zero and
    // give -7.
    EXPECT_EQ(anim_key_time(1, -5), -8) << "arithmetic shift for negative durations";
}

TEST(AnimLoopQueries, FootfallCycles)
{
    // Footfalls at relative 1 and 4 (r = 3), no loop flags.
    anim_data a = make({fr(0x1), fr(0x800), fr(0), fr(0), fr(0x800), fr(0), fr(0), fr(0), fr(0), fr(0)});
    // The second output of the loop range is an end position and not a length: (1, 7) covers
    // relative frames 1 to 6. The return value is the distance r between the first two footfalls,
    // or 0 when there is no such pair.
    int s = -1, c = -1;
    EXPECT_EQ(anim_loop_start(&a, 0, 10), 0) << "footfall at 1: max(1 - 1, 0)";
    // Counted from frame 2, the footfall at frame 4 is at relative 2, and the answer is the
    // relative frame just before it.
    EXPECT_EQ(anim_loop_start(&a, 2, 8), 1) << "footfall at relative 2";
    EXPECT_EQ(anim_loop_range(&a, 0, 10, &s, &c), 3);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(c, 7) << "(b, b + 2r)";
    // The cycle would end at 1 + 2 * 3 = 7, past the count of 6, so the window of 6 frames is
    // moved back to begin at 0.
    EXPECT_EQ(anim_loop_range(&a, 0, 6, &s, &c), 3);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(c, 6) << "shifted to (max(count - 2r, 0), count)";
    EXPECT_EQ(anim_loop_range(&a, 0, 3, &s, &c), 0) << "one footfall";
    EXPECT_EQ(s, 0);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(anim_loop_range(&a, 0, 0, &s, &c), 0);
    EXPECT_EQ(c, 0) << "count <= 0 answers (0, count)";

    // A loop frame at 5 with a loop target at 2.
    anim_data b = make({fr(0x1), fr(0x800), fr(0x2), fr(0x800), fr(0), fr(0x8), fr(0)});
    // Loop flags take priority over the footfalls, whose cycle would be (1, 1 + 2 * 2) = (1, 5).
    // The return value is still the footfall distance, 3 - 1 = 2.
    EXPECT_EQ(anim_loop_range(&b, 0, 7, &s, &c), 2);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(c, 6) << "(l, d + 1)";
    EXPECT_EQ(anim_loop_start(&b, -5, 3), 0) << "frames before 0 are not read";
}

// Steps the player once and returns the event bits.
int step(const anim_data &a, anim_player &p, int request, float dt, int d = 10)
{
    // Gait 0 leaves the duration d unchanged, so with the default each frame lasts 10 units and
    // the steps in the tests below can be added up by hand. The callee takes the duration before
    // the elapsed time, the reverse of this helper.
    return anim_player_step(&a, &p, request, 0, d, dt);
}

// Follows one player from idle to its stop and restart. The first step with a request only arms
// it; the next passes through frame 0 into frame 1. Each later step uses up the time left in the
// current frame and moves on when that runs out.
TEST(AnimPlayer, StartEnterAndAdvance)
{
    anim_data a = make({fr(0x1), fr(0x810), fr(0), fr(0x800)});
    anim_player p;
    anim_player_init(&p, 10);
    EXPECT_EQ(p.frame, -1);
    EXPECT_EQ(p.sequence, -1);
    EXPECT_EQ(step(a, p, ANIM_NO_REQUEST, 1), 0) << "idle without a request";
    EXPECT_EQ(p.running, 0);
    // Gait 1 stretches the duration of 10 to 15. The next step asks for gait 0, which shows below
    // that a frame takes its length from the stored duration before that is replaced.
    EXPECT_EQ(anim_player_step(&a, &p, 0, 1, 10, 1), 0) << "a request starts without advancing";
    EXPECT_EQ(p.running, 1);
    EXPECT_EQ(p.duration, 15) << "gait 1 duration";
    EXPECT_EQ(p.frame, -1);
    // The result is a set of bits: 0x800 on the entered frame gives 1 and 0x10 gives 2, so 0x810
    // gives 3.
    EXPECT_EQ(step(a, p, 0, 1), 3) << "frame 0 runs through to frame 1, flagged 0x810";
    EXPECT_EQ(p.frame, 1);
    EXPECT_EQ(p.frame_len, 15.0f) << "the first frame starts with the gait's duration";
    EXPECT_EQ(p.duration, 10) << "entering a frame takes the new gait's duration";
    EXPECT_EQ(step(a, p, 0, 3), 0) << "inside the frame";
    // Frame 1 lasts 15 units and 3 have passed: 1 + 3 / 15 = 1.2. The unit passed to the step that
    // entered the frame is not counted.
    EXPECT_FLOAT_EQ(p.position, 1.2f) << "position is frame plus elapsed fraction";
    EXPECT_EQ(step(a, p, 0, 12), 0) << "entering frame 2 reports nothing";
    EXPECT_EQ(p.frame, 2);
    EXPECT_EQ(step(a, p, 0, 12), 1) << "frame 3 is a footfall";
    // Frame 2 had 10 units left and the step was 12, so frame 3 begins with 10 - 2 = 8.
    EXPECT_EQ(p.left, 8.0f) << "the overshoot is carried into the next frame";
    EXPECT_EQ(step(a, p, 0, 8), 0) << "the last frame stops";
    EXPECT_EQ(p.frame, -1);
    EXPECT_EQ(p.position, 4.0f);
    EXPECT_EQ(p.running, 1) << "a pending request keeps it running";
    EXPECT_EQ(step(a, p, 0, 1), 3) << "restarts at frame 0";
    // The stop was at position 4, where the channel is 40, and the restart begins at frame 0,
    // where it is 0. The difference of 40 is carried so that the motion goes on without a jump
    // back.
    EXPECT_EQ(p.carried[0], 40.0f) << "offset from the stop position carried";
    anim_player_hold(&p);
    EXPECT_EQ(p.running, 0) << "hold stops it";
    EXPECT_EQ(p.frame, 1) << "and keeps the frame";
}

// Each player needs two steps to reach frame 1, one to arm it and one to enter; after that a step
// of 10 finishes exactly one frame. The loop flag acts when its frame ends, not when it is
// entered.
TEST(AnimPlayer, LoopsBackAndStops)
{
    // Frame 2 loops unconditionally; no loop target, so it returns to frame 0.
    anim_data a = make({fr(0x1), fr(0), fr(0x8), fr(0)});
    anim_player p;
    anim_player_init(&p, 10);
    step(a, p, 0, 1);
    step(a, p, 0, 1); // frame 1
    ASSERT_EQ(p.frame, 1);
    step(a, p, 0, 10);
    ASSERT_EQ(p.frame, 2);
    step(a, p, 0, 10);
    // A loop back stays on frame 0, whereas a start passes straight through it to frame 1.
    EXPECT_EQ(p.frame, 0) << "loop back without a loop target goes to frame 0";
    // Frame 2 ends at value 3, which is 30, and frame 0 begins at 0, so the carry is 30 - 0.
    EXPECT_EQ(p.carried[0], 30.0f) << "carry between frames 3 and 0";

    // A loop target at 1 catches a loop from frame 3.
    anim_data b = make({fr(0x1), fr(0x2), fr(0), fr(0x8), fr(0)});
    anim_player q;
    anim_player_init(&q, 10);
    step(b, q, 0, 1);
    step(b, q, 0, 1);
    step(b, q, 0, 10);
    step(b, q, 0, 10);
    ASSERT_EQ(q.frame, 3);
    step(b, q, 0, 10);
    EXPECT_EQ(q.frame, 1) << "loop to the nearest earlier loop target";

    // Frame 0 itself loops: a loop on frame 0 stops.
    anim_data c = make({fr(0x8), fr(0)});
    anim_player r;
    anim_player_init(&r, 10);
    step(c, r, ANIM_NO_REQUEST, 1);
    // Set by hand because a step without a request does not start an idle player, and this case
    // needs one that runs with no request pending.
    r.running = 1;
    step(c, r, ANIM_NO_REQUEST, 1);
    EXPECT_EQ(r.frame, -1) << "a loop on frame 0 stops";
    EXPECT_EQ(r.running, 0) << "without a request the player goes idle";
    EXPECT_EQ(r.sequence, -1);
    // A stop leaves the position at the end of the last frame played, here 0 + 1.
    EXPECT_EQ(r.position, 1.0f);

    // 0x4 loops only while the request is one of the frame's bytes.
    anim_data d = make({fr(0x1), fr(0x4, 2, 5, -1, 9), fr(0)});
    // The frame's bytes are 2, 5, 0xFF, 9. The search ends at 0xFF, so 9 is never reached and goes
    // on to frame 2, just like 3, which is not in the list at all.
    for (int req : {2, 5, 9, 3}) {
        anim_player t;
        anim_player_init(&t, 10);
        step(d, t, req, 1);
        step(d, t, req, 1);
        ASSERT_EQ(t.frame, 1);
        step(d, t, req, 10);
        EXPECT_EQ(t.frame, (req == 2 || req == 5) ? 0 : 2)
            << "request " << req << ": bytes 2, 5 loop; 0xFF ends the list before 9";
    }
}

TEST(AnimPlayer, EndFlagAndOutOfRangeFrame)
{
    // Frame 2 exists only so that a player ignoring 0x400 would move on to it instead of stopping.
    anim_data a = make({fr(0x1), fr(0x400), fr(0)});
    anim_player p;
    anim_player_init(&p, 10);
    step(a, p, ANIM_NO_REQUEST, 1);
    p.running = 1;
    step(a, p, ANIM_NO_REQUEST, 1);
    ASSERT_EQ(p.frame, 1);
    step(a, p, ANIM_NO_REQUEST, 10);
    EXPECT_EQ(p.frame, -1) << "0x400 stops after the frame";
    EXPECT_EQ(p.running, 0);

    anim_player q;
    anim_player_init(&q, 10);
    q.running = 1;
    // Stands for a player left over from a longer animation: index 40 with only 3 frames. Unlike a
    // normal stop, the reset clears running although request 0 is pending, and it puts the
    // position back to 0.
    q.frame = 40; // beyond the frames
    q.left = 1;
    q.sequence = 3;
    step(a, q, 0, 5);
    EXPECT_EQ(q.running, 0) << "a frame beyond the animation resets the player";
    EXPECT_EQ(q.frame, -1);
    EXPECT_EQ(q.sequence, -1);
    EXPECT_EQ(q.position, 0.0f);
}

TEST(AnimPlayer, Branches)
{
    // Sequence 0 at frames 0..2, sequence 1 at 3..5. Frame 1 branches to 1 on
    // request (0x40); frame 4 has 0x100 with B = 0 (taken when the request is
    // released); entry frames say where each sequence continues.
    std::vector<kit_anim_frame> frames = {
        fr(0x1, 0),              // 0: start of 0
        fr(0x40, 0, 1),          // 1: branch to 1 when requested
        fr(0x200, 0, -1, -1, 1), // 2: entry from sequence 1
        fr(0x1, 1),              // 3: start of 1
        fr(0x100, 1, -1, 0),     // 4: released request branches to 0
        fr(0x210, 1, -1, -1, 0), // 5: entry from sequence 0, reports 2 when entered... last frame
        fr(0x800, 1),            // 6: continue after the entry
    };
    // A branch looks up the target's start frame, then searches from there for a frame with 0x200
    // whose entry byte names the sequence being left, and continues on the frame after it. The
    // entry frame itself is not played.
    anim_data a = make(frames);
    anim_player p;
    anim_player_init(&p, 10);
    step(a, p, 0, 1);
    step(a, p, 0, 1);
    ASSERT_EQ(p.frame, 1);
    // Request 1 matches byte A of frame 1. Sequence 1 starts at 3, and frame 5 is its entry from
    // sequence 0, so play goes on at 6. The result is 1 alone because frame 5's 0x10 is skipped
    // along with it.
    EXPECT_EQ(step(a, p, 1, 10), 1)
        << "branch to sequence 1 enters the frame after its entry (6, a footfall)";
    EXPECT_EQ(p.sequence, 1);
    EXPECT_EQ(p.frame, 6);
    // Frame 1 ends at value 2, which is 20, and frame 6 begins at 60, so the carry is -40.
    EXPECT_EQ(p.carried[0], 20.0f - 60.0f) << "carry between frames 2 and 6";

    // On frame 4 with the request released: branch to B = 0 backwards, entry 2
    // (source 1), then frame 3.
    anim_player q;
    anim_player_init(&q, 10);
    q.running = 1;
    q.frame = 4;
    q.sequence = 1;
    q.left = 1;
    step(a, q, ANIM_NO_REQUEST, 1);
    EXPECT_EQ(q.sequence, 0) << "released request on 0x100 takes target B";
    // The sequence is 0 although frame 3 carries id 1: the player keeps the target it branched to
    // and does not read the sequence back from the frame it lands on.
    EXPECT_EQ(q.frame, 3) << "the frame after B's entry frame for the current sequence";

    // With a request pending, 0x100 does not branch (only 0x40/0x80 would).
    anim_player r;
    anim_player_init(&r, 10);
    r.running = 1;
    r.frame = 4;
    r.sequence = 1;
    r.left = 1;
    EXPECT_EQ(step(a, r, 1, 1), 2) << "no branch: next frame 5 (0x210 reports 2)";
    EXPECT_EQ(r.frame, 5);
    EXPECT_EQ(r.sequence, 1);
}

// Request 7 belongs to no start frame, yet the player begins at frame 0 with sequence 0 as
// current. Since 7 differs from 0, flag 0x80 branches to sequence 2 whatever the requested number
// is.
TEST(AnimPlayer, BranchOnOtherRequestAndMissingEntry)
{
    std::vector<kit_anim_frame> frames = {
        fr(0x1, 0),              // 0
        fr(0x80, 0, 2),          // 1: any other request branches to 2
        fr(0),                   // 2
        fr(0x1, 2),              // 3: start of 2
        fr(0x200, 2, -1, -1, 0), // 4: entry from 0; the last frame
    };
    anim_data a = make(frames);
    anim_player p;
    anim_player_init(&p, 10);
    step(a, p, 7, 1);
    step(a, p, 7, 1);
    ASSERT_EQ(p.frame, 1);
    step(a, p, 7, 10);
    EXPECT_EQ(p.sequence, 2) << "0x80 branches on a request other than the current sequence";
    // The entry from 0 is frame 4, so play would continue at frame 5, which does not exist. The
    // sequence has already changed to 2 by then, and the position stays at the end of the frame
    // that was left, 1 + 1.
    EXPECT_EQ(p.frame, -1) << "an entry on the last frame stops";
    EXPECT_EQ(p.running, 1) << "with a request pending it stays running";
    EXPECT_EQ(p.position, 2.0f) << "position f + 1";

    anim_player q;
    anim_player_init(&q, 10);
    step(a, q, 0, 1);
    step(a, q, 0, 1);
    step(a, q, 0, 10);
    EXPECT_EQ(q.frame, 2) << "a request equal to the current sequence does not branch";

    // Target 2's start exists but no entry for sequence 1.
    anim_player r;
    anim_player_init(&r, 10);
    r.running = 1;
    r.frame = 1;
    // The only entry into sequence 2 accepts players coming from 0. Changing the current sequence
    // to 1 makes the search fail, and the player just moves on to the next frame.
    r.sequence = 1;
    r.left = 1;
    step(a, r, 7, 1);
    EXPECT_EQ(r.sequence, 1) << "no entry frame for the current sequence: no branch";
    EXPECT_EQ(r.frame, 2);
}

// One record is reused for every load, so each failure also has to clear what the earlier success
// left behind. The failures differ: a refused count keeps the counts, while a missing record, type
// or archive does not get as far as reading any.
TEST(AnimLoad, FromArchive)
{
    std::string dir = kit_tmpdir();
    kit_anim k;
    k.frames = 2;
    kit_anim_channel ch;
    ch.type = ANIM_CH_TY;
    ch.deltas = {3, 4};
    k.channels = {ch};
    k.frame_records = {fr(0x1), fr(0x800)};
    kit_anim bad;
    bad.frames = 65;

    kit_prj_archive arc;
    kit_prj_type t;
    t.tag = "ANIM";
    kit_prj_record r1;
    r1.id = 3;
    r1.name = "WALK";
    r1.payload = kit_anim_build(k);
    kit_prj_record r2;
    r2.id = 4;
    r2.name = "BAD";
    r2.payload = kit_anim_build(bad);
    t.records = {r1, r2};
    arc.types = {t};
    std::string path = dir + "/anim.prj";
    ASSERT_TRUE(kit_prj_write(path, arc));
    kit_prj_archive none;
    kit_prj_type other;
    // The other archive holds a record with the same id 3 under a different type, so a lookup by
    // id alone would find it.
    other.tag = "SNDS";
    kit_prj_record r3;
    r3.id = 3;
    r3.name = "X";
    r3.payload = {1, 2, 3};
    other.records = {r3};
    none.types = {other};
    std::string path2 = dir + "/none.prj";
    ASSERT_TRUE(kit_prj_write(path2, none));

    prj_archive *ar = prj_open(path.c_str(), nullptr, 0);
    ASSERT_NE(ar, nullptr);
    anim_data a;
    EXPECT_EQ(anim_load_id(ar, 3, &a), 0) << "record 3 decodes";
    EXPECT_EQ(a.frame_count, 2);
    EXPECT_EQ(anim_value(&a, 0, 2.0f), 7.0f) << "translation sum";
    EXPECT_EQ(a.frame_flags[1], 0x800u);
    EXPECT_EQ(anim_load_id(ar, 4, &a), -1) << "65 frames are refused";
    EXPECT_EQ(a.frame_count, 65) << "a failed count check keeps the counts read";
    EXPECT_EQ(a.channel_count, 0) << "a failed count check keeps the counts read";
    // Clears the count that is meant to survive, so the byte comparison checks the rest of the
    // record.
    a.frame_count = 0;
    EXPECT_TRUE(all_zero(a)) << "and leaves nothing else";
    EXPECT_EQ(anim_load_id(ar, 9, &a), -1) << "missing record";
    EXPECT_TRUE(all_zero(a));
    prj_close(ar);

    prj_archive *ar2 = prj_open(path2.c_str(), nullptr, 0);
    ASSERT_NE(ar2, nullptr);
    EXPECT_EQ(anim_load_id(ar2, 3, &a), -1) << "no ANIM type";
    EXPECT_TRUE(all_zero(a));
    prj_close(ar2);
    EXPECT_EQ(anim_load_id(nullptr, 3, &a), -1) << "no archive";
    kit_rmtree(dir);
}

} // namespace
