// SFLX decoding: block kinds, the running value, rate expansion, damaged streams and header checks.
#include "sfx.h"

#include "kit_bytes.h"
#include "kit_sflx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Decodes and returns the samples; count receives the result.
std::vector<uint8_t> decode(const std::vector<uint8_t> &file, int *count)
{
    // Starts as null so that the free below does nothing if the decoder hands out no buffer.
    uint8_t *out = nullptr;
    *count = sflx_decode(file.data(), file.size(), &out);
    std::vector<uint8_t> v;
    // A refused sound gives -1, which must not reach the pointer arithmetic in assign; the caller
    // then gets an empty vector and the negative count.
    if (*count > 0 && out != nullptr) {
        v.assign(out, out + *count);
    }
    // The caller owns the decoder's buffer and releases it with free; the samples were copied out
    // first.
    free(out);
    return v;
}

// For streams that must not be refused. EXPECT is used because gtest's ASSERT macros cannot return
// from a function with a result; after a refusal the caller compares against an empty vector and
// fails too.
std::vector<uint8_t> decode_ok(const std::vector<uint8_t> &file)
{
    int n = 0;
    std::vector<uint8_t> v = decode(file, &n);
    EXPECT_GE(n, 0) << "the sound was expected to decode";
    return v;
}

} // namespace

TEST(SfxSflx, RepeatBeforeAnyBlockIsSilenceAndRawBlocksAreKept)
{
    kit_sflx s(4);
    s.repeat().raw({1, 2, 3, 250}).repeat();
    std::vector<uint8_t> expect = {128, 128, 128, 128, 1, 2, 3, 250, 1, 2, 3, 250};
    EXPECT_EQ(decode_ok(s.bytes()), expect)
        << "a leading repeat is silence; a later one repeats the raw block";
}

TEST(SfxSflx, DeltaCodesPackFromTheLowBitsForEveryWidth)
{
    // Tables: entry k = 2 x byte - 128.
    struct Case {
        int bits;
        std::vector<uint8_t> table;
        std::vector<uint8_t> codes;
        std::vector<uint8_t> expect;
    };
    // Each code adds its table entry to a running value that starts at 0, and the sample is that
    // value plus 128. In the 2-bit case codes 1, 3, 2 add +4, +20, -4 and give 132, 152, 148. The
    // code lists are not symmetric, so reading a byte from its high bits would change the output:
    // the 1-bit case would yield 148 instead of 158 as its fourth sample.
    const Case cases[] = {
        // entries 0, +10
        {1, {64, 69}, {1, 1, 0, 1, 0, 0, 1, 1}, {138, 148, 148, 158, 158, 158, 168, 178}},
        // entries 0, +4, -4, +20
        {2, {64, 66, 62, 74}, {1, 3, 2, 0, 1, 1, 2, 3}, {132, 152, 148, 148, 152, 156, 152, 172}},
        // 16 entries: byte 64 + k -> +2k
        {4,
         {64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79},
         {15, 0, 1, 14, 2, 3, 4, 5},
         {158, 158, 160, 188, 192, 198, 206, 216}},
    };
    for (const Case &c : cases) {
        kit_sflx s(8);
        s.delta(c.bits, c.table, c.codes);
        EXPECT_EQ(decode_ok(s.bytes()), c.expect) << c.bits << "-bit delta codes";
    }
}

TEST(SfxSflx, RunningValueCarriesThroughBlocksAndResetsOnSilenceAndRaw)
{
    kit_sflx s(2);
    s.delta(1, {64, 74}, {1, 1}); // +20 +20: 148 168, v = 40
    s.delta(1, {64, 74}, {1, 0}); // carries: 188 188
    // A raw block sets the running value from its last byte: 200 - 128 = 72, so the next +20 gives
    // 92, which is sample 220.
    s.raw({100, 200});            // v = 72
    s.delta(1, {64, 74}, {1, 0}); // 220 220
    s.silent();                   // v = 0
    s.delta(1, {64, 74}, {1, 0}); // 148 148
    std::vector<uint8_t> expect = {148, 168, 188, 188, 100, 200, 220, 220, 128, 128, 148, 148};
    EXPECT_EQ(decode_ok(s.bytes()), expect) << "only silent and raw blocks reset the running value";
}

TEST(SfxSflx, DeltaStepsClampToOneAndTwoFiftyFive)
{
    kit_sflx s(4);
    // Clamping happens at each step, not at the end: 0 + 382 stops at 127 (sample 255), then -128
    // leads to -1 (127), and the next -128 would reach -129 but stops at -127 (sample 1).
    s.delta(1, {0, 255}, {1, 1, 0, 0}); // +382 +382 -128 -128
    std::vector<uint8_t> expect = {255, 255, 127, 1};
    EXPECT_EQ(decode_ok(s.bytes()), expect) << "the running value stays in -127..+127";
    kit_sflx low(2);
    // Both entries are -128, one below the lower limit, so the very first step from 0 already
    // clamps to -127, sample 1.
    low.delta(1, {0, 0}, {0, 0});
    EXPECT_EQ(decode_ok(low.bytes()), (std::vector<uint8_t>{1, 1})) << "delta coding never yields sample 0";
}

TEST(SfxSflx, ShiftOneInterpolatesTowardZeroAndHoldsTheLastValue)
{
    kit_sflx s(1024);
    // Shift 1 halves the coded samples: 1024 >> 1 = 512. Coded sample k lands at position 2k, and
    // the odd position after it lies halfway to sample k + 1.
    std::vector<uint8_t> coded(512);
    for (size_t k = 0; k < coded.size(); k++) {
        coded[k] = k % 2 == 0 ? 10 : 15;
    }
    // Replaces the 15 that the pattern would put last, so the end of the block can be told from
    // the rest: 10 + 30 / 2 = 25, then 40 with no successor to move toward.
    coded[511] = 40;
    s.raw(coded, 1);
    std::vector<uint8_t> v = decode_ok(s.bytes());
    ASSERT_EQ(v.size(), 1024u) << "a shifted block still yields block-size samples";
    EXPECT_EQ(v[0], 10);
    EXPECT_EQ(v[1], 12) << "10 toward 15: 10 + 5 / 2";
    EXPECT_EQ(v[2], 15);
    EXPECT_EQ(v[3], 13) << "15 toward 10: 15 + (-5) / 2 truncates toward zero";
    EXPECT_EQ(v[1020], 10);
    EXPECT_EQ(v[1021], 25) << "10 toward 40";
    EXPECT_EQ(v[1022], 40);
    EXPECT_EQ(v[1023], 40) << "the last coded sample is held";
}

TEST(SfxSflx, ShiftsTwoAndThreeCodeAQuarterAndReachPartOfTheBlock)
{
    kit_sflx two(8);
    two.raw({100, 140}, 2); // n = 2, f = 4
    std::vector<uint8_t> expect2 = {100, 110, 120, 130, 140, 140, 140, 140};
    EXPECT_EQ(decode_ok(two.bytes()), expect2) << "shift 2";

    kit_sflx three(16);
    // The block stores 16 >> 2 = 4 samples but spreads each over 8 positions, so two fill it. The
    // third, 7, still matters as the target of the second: 180 + (-173 * 1) / 8 = 180 - 21 = 159,
    // down to 180 - 151 = 29.
    three.raw({100, 180, 7, 7}, 3); // n = 4 coded, f = 8: only the first 2 reach the output
    std::vector<uint8_t> v = decode_ok(three.bytes());
    std::vector<uint8_t> expect3 = {100, 110, 120, 130, 140, 150, 160, 170,
                                    180, 159, 137, 116, 94,  72,  51,  29};
    EXPECT_EQ(v, expect3) << "shift 3 reaches block size / 8 coded samples, each toward the next";
}

TEST(SfxSflx, PositionsAShiftedBlockDoesNotReachAreSilence)
{
    kit_sflx s(5);
    // 5 >> 1 = 2 coded samples times 2 positions leaves position 4 unreached; it must read 128
    // rather than hold the last 60.
    s.raw({50, 60}, 1); // n = 2 covers positions 0..3
    std::vector<uint8_t> expect = {50, 55, 60, 60, 128};
    EXPECT_EQ(decode_ok(s.bytes()), expect) << "block size 5 with shift 1";
}

TEST(SfxSflx, ARawBlockThatCodesNoSamplesKeepsTheRunningValue)
{
    // Block size 1 with shift 1 codes 1 >> 1 = 0 samples: the raw body is empty,
    // there is no last byte to take the running value from, and the block is silence.
    kit_sflx s(1);
    s.delta(1, {64, 74}, {1}); // v = 20: 148
    s.raw({}, 1);              // no samples
    // This block tells the two outcomes apart: 20 + 20 gives 168, whereas a running value reset to
    // 0 would give 148.
    s.delta(1, {64, 74}, {1}); // v = 40: 168
    std::vector<uint8_t> expect = {148, 128, 168};
    EXPECT_EQ(decode_ok(s.bytes()), expect) << "the empty raw block leaves the running value at 20";
}

TEST(SfxSflx, DamagedStreamsKeepTheWholeBlocksBeforeTheDamage)
{
    std::vector<uint8_t> blk = {1, 2, 3, 4};
    // Ten blocks promised, seven present.
    kit_sflx seven(4);
    for (int i = 0; i < 7; i++) {
        seven.raw(blk);
    }
    int n = 0;
    // bytes(10) writes a block count of ten over the seven blocks present; the return value is
    // ignored because the count alone is checked.
    decode(seven.bytes(10), &n);
    EXPECT_EQ(n, 28) << "a stream that ends after 7 of 10 blocks yields 7 blocks";

    // An unknown block type ends decoding; the block yields nothing.
    for (int type = 6; type <= 15; type++) {
        kit_sflx bad(4);
        // The valid raw block after the unknown one shows that decoding stops there: skipping the
        // bad block and going on would give 8 samples, not 4.
        bad.raw(blk).block(static_cast<uint8_t>(type), {9, 9, 9, 9}).raw(blk);
        decode(bad.bytes(), &n);
        EXPECT_EQ(n, 4) << "type " << type << " ends the sound";
    }

    // A raw body or a delta table cut short yields nothing for that block.
    kit_sflx raw_cut(4);
    raw_cut.raw(blk).raw(blk);
    std::vector<uint8_t> f = raw_cut.bytes();
    f.pop_back();
    decode(f, &n);
    EXPECT_EQ(n, 4) << "a truncated raw body";
    kit_sflx table_cut(4);
    table_cut.raw(blk).delta(4, std::vector<uint8_t>(16, 64), {0, 0, 0, 0});
    f = table_cut.bytes();
    // 14 header bytes, 5 for the raw block (type byte and 4 samples), 1 type byte, then 10 of the
    // 16 table bytes.
    f.resize(14 + 5 + 1 + 10);
    decode(f, &n);
    EXPECT_EQ(n, 4) << "a truncated delta table";
}

TEST(SfxSflx, DeltaCodesCutShortLeaveThePreviousCodedSamples)
{
    kit_sflx s(8);
    s.raw({10, 20, 30, 40, 50, 60, 70, 80});                            // v = -48
    // Every table entry is 2 x 69 - 128 = +10, so the code values do not matter, just how many are
    // read. From -48 the two surviving codes give 90 and 100; positions 2 to 7 still show the raw
    // block's 30 to 80.
    s.delta(4, std::vector<uint8_t>(16, 69), {0, 0, 0, 0, 0, 0, 0, 0}); // each code +10
    std::vector<uint8_t> f = s.bytes();
    f.resize(f.size() - 3); // one code byte of four left: two codes
    std::vector<uint8_t> v = decode_ok(f);
    std::vector<uint8_t> expect = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 30, 40, 50, 60, 70, 80};
    EXPECT_EQ(v, expect) << "two codes decoded, the other six coded samples stand";
}

TEST(SfxSflx, EmptyAndRefusedHeaders)
{
    int n = 0;
    uint8_t *out = nullptr;
    kit_sflx none(64);
    std::vector<uint8_t> f = none.bytes();
    n = sflx_decode(f.data(), f.size(), &out);
    EXPECT_EQ(n, 0) << "a sound of 0 blocks has 0 samples";
    EXPECT_NE(out, nullptr) << "an empty sound still hands out its buffer";
    // A buffer is handed out even for 0 samples, so it has to be freed here as well.
    free(out);
    kit_sflx bare(64);
    std::vector<uint8_t> g = bare.bytes(5); // blocks promised, header only
    n = sflx_decode(g.data(), g.size(), &out);
    EXPECT_EQ(n, 0) << "exactly 14 bytes give an empty sound";
    free(out);

    struct Bad {
        const char *what;
        uint32_t blocks;
        uint32_t size;
        size_t length;
    };
    // Each row breaks one rule. The 20-byte rows are long enough for the 14-byte header, and
    // 1,000,001 blocks of 4 samples stay below the sample limit, so it is the block count that
    // gets refused.
    const Bad bad[] = {
        {"13 bytes", 1, 4, 13},
        {"block size 0", 1, 0, 20},
        {"block size 2049", 1, 2049, 20},
        {"1,000,001 blocks", 1000001, 4, 20},
    };
    for (const Bad &b : bad) {
        kit_bytes h;
        h.str("SFLX").u32(0).u32(b.blocks).u16(b.size).zeros(6);
        h.b.resize(b.length);
        // A non-null marker that is never dereferenced: it shows that the decoder itself clears
        // the pointer on refusal.
        out = reinterpret_cast<uint8_t *>(1);
        EXPECT_EQ(sflx_decode(h.b.data(), h.b.size(), &out), -1) << b.what;
        EXPECT_EQ(out, nullptr) << b.what << ": nothing handed out";
    }
}

TEST(SfxSflx, ASoundLongerThanTheBoundIsRefusedBeforeDecoding)
{
    // Repeat blocks cost one byte each: 8,192 blocks of 2,048 samples are
    // exactly the bound, one more passes it.
    const uint32_t at_bound = SFLX_MAX_SAMPLES / 2048;
    kit_sflx s(2048);
    // The <= adds one block more than the bound: 8,193 x 2,048 = 16,779,264 samples.
    for (uint32_t b = 0; b <= at_bound; b++) {
        s.repeat();
    }
    std::vector<uint8_t> over = s.bytes();
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    // Capture has to start before the call, since the refusal writes its message to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sflx_decode(over.data(), over.size(), &out), -1) << "one block past the bound";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, nullptr) << "nothing handed out for a refused sound";
    EXPECT_EQ(err, "sflx: a sound of 16779264 samples is refused (the limit is 16777216)\n")
        << "one line names the length and the limit";

    std::vector<uint8_t> at = over;
    // Removes the last one-byte repeat block, then lowers the little-endian block count at offset
    // 8 from 0x2001 to 0x2000; its upper two bytes are zero already.
    at.pop_back();
    at[8] = static_cast<uint8_t>(at_bound);
    at[9] = static_cast<uint8_t>(at_bound >> 8);
    EXPECT_EQ(sflx_decode(at.data(), at.size(), &out), SFLX_MAX_SAMPLES) << "a sound of exactly the bound";
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 128) << "repeat blocks before any coded block are silence";
    EXPECT_EQ(out[SFLX_MAX_SAMPLES - 1], 128) << "to the last sample";
    free(out);
}

TEST(SfxSflx, AHeaderPromisingMoreThanTheBytesHoldDecodesWhatIsThere)
{
    kit_sflx s(2048);
    s.silent().repeat();
    int n = 0;
    // The header promises 2,048,000,000 samples, far over the limit, yet the sound is accepted:
    // the limit must not be applied to the promised count alone.
    std::vector<uint8_t> v = decode(s.bytes(1000000), &n);
    EXPECT_EQ(n, 2 * 2048) << "a million blocks promised, two present";
    EXPECT_EQ(sfx_decode_sflx(nullptr, 0, nullptr), -1) << "no output pointer";
}
