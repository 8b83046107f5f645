// The KZ7SND.CFG record: its defaults, what each reader needs of a short file, and the safe patcher.
#include "sndcfg.h"

#include "kit_fs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// The record's sixteen little-endian words.
std::vector<int32_t> words(const std::vector<uint8_t> &b)
{
    // Reads only whole words, so a tail of one to three bytes is dropped: 70 bytes give 17 words.
    // Callers that care about the exact length check the byte vector itself.
    std::vector<int32_t> w;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        // The top byte is widened to unsigned before the shift by 24, because a byte of 0x80 or
        // more would otherwise be shifted into the sign bit of an int. The bytes ff ff ff ff come
        // out as -1.
        w.push_back(static_cast<int32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16 |
                                         static_cast<uint32_t>(b[i + 3]) << 24));
    }
    return w;
}

// The defaults as words: volumes full at 4, 8, 12; the five switches at 20..36 on; transitions at 60 on.
const std::vector<int32_t> k_defaults = {0, 65536, 65536, 65536, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};

// Gives each test a temporary folder and the path of a record in it. SetUp does not create the
// record, so a test starts with the file missing until it writes or patches one.
class SndcfgTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = kit_tmpdir("sndcfg");
        path_ = dir_ + "/KZ7SND.CFG";
    }
    void TearDown() override { kit_rmtree(dir_); }
    std::string dir_, path_;
};

TEST(Sndcfg, TheDefaultsAreFullVolumesAndEverySwitchOn)
{
    // The record starts uninitialised, so the comparison of all 64 bytes below also shows that the
    // defaults leave no byte unset.
    snd_options o;
    sndcfg_defaults(&o);
    EXPECT_EQ(words(std::vector<uint8_t>(o.bytes, o.bytes + SNDCFG_BYTES)), k_defaults);
    EXPECT_EQ(o.len, 0u) << "nothing came from a file";
    EXPECT_EQ(sndcfg_get(&o, SNDCFG_DETAIL), 1) << "the detail defaults to high";
    EXPECT_EQ(sndcfg_get(&o, -4), 0) << "an offset outside the record reads 0";
    // The last offset that fits a four-byte field is 60; 61 + 4 = 65 is one past the record.
    EXPECT_EQ(sndcfg_get(&o, 61), 0) << "a field that would end past the record reads 0";
}

// The three completeness limits are 40, 60 and 64 bytes, and the table tests each at the limit and
// just below it. Completeness and values are separate: a reader whose limit is not met can still
// get fields, taken from the file as far as it goes and from the defaults after that.
TEST(Sndcfg, EachReaderNeedsItsOwnNumberOfBytes)
{
    // A file of `size` bytes, every word 7: what each reader gets of it.
    const struct {
        size_t size;
        bool sim, host, shell;
        int32_t first, music, transitions;
    } cases[] = {
        {0, false, false, false, 0, 65536, 1}, {1, false, false, false, 7, 65536, 1},
        {16, false, false, false, 7, 7, 1},    {39, false, false, false, 7, 7, 1},
        {40, true, false, false, 7, 7, 1},     {59, true, false, false, 7, 7, 1},
        {60, true, true, false, 7, 7, 1},      {63, true, true, false, 7, 7, 7},
        {64, true, true, true, 7, 7, 7},       {100, true, true, true, 7, 7, 7},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> file(c.size);
        for (size_t i = 0; i < c.size; i++) {
            // Only the low byte of each word is 7. At size 1 the first word takes that byte and
            // three zero bytes of the default, which makes 7; at size 63 the last word takes 7, 0,
            // 0 from the file and the default's zero top byte, again 7 and not the default 1.
            file[i] = i % 4 == 0 ? 7 : 0;
        }
        snd_options o;
        sndcfg_parse(&o, file.data(), file.size());
        // The length counts the bytes taken from the file, so it stops at the record's size: a
        // 100-byte file gives 64.
        EXPECT_EQ(o.len, c.size < 64 ? c.size : 64u) << c.size;
        EXPECT_EQ(sndcfg_complete(&o, SNDCFG_NEED_SIM), c.sim) << c.size << " bytes for the simulation";
        EXPECT_EQ(sndcfg_complete(&o, SNDCFG_NEED_HOST), c.host) << c.size << " bytes for the mission host";
        EXPECT_EQ(sndcfg_complete(&o, SNDCFG_NEED_SHELL), c.shell)
            << c.size << " bytes for the shell's start-up";
        EXPECT_EQ(sndcfg_get(&o, 0), c.first) << c.size << ": the first word, from the first byte on";
        EXPECT_EQ(sndcfg_get(&o, SNDCFG_MUSIC), c.music) << c.size << ": the file's word, or the default";
        EXPECT_EQ(sndcfg_get(&o, SNDCFG_TRANSITIONS), c.transitions)
            << c.size << ": at 63 bytes the file's three and the default's last byte";
    }
}

TEST_F(SndcfgTest, AMissingFileReadsAsTheDefaults)
{
    // One record is reused for all the reads below. Each read has to set it up afresh from the
    // defaults, or values of the previous file would show through past the end of a shorter one.
    snd_options o;
    EXPECT_EQ(sndcfg_read(path_.c_str(), &o), -1);
    EXPECT_EQ(words(std::vector<uint8_t>(o.bytes, o.bytes + SNDCFG_BYTES)), k_defaults);
    EXPECT_EQ(o.len, 0u);
    // Zeros differ from the defaults of both fields checked below: the effects volume must turn
    // from 65536 to 0, while the word at offset 60, just past the file, must stay 1.
    ASSERT_TRUE(kit_write_file(path_, std::vector<uint8_t>(60, 0)));
    EXPECT_EQ(sndcfg_read(path_.c_str(), &o), 0);
    EXPECT_EQ(o.len, 60u);
    EXPECT_EQ(sndcfg_get(&o, SNDCFG_EFFECTS), 0) << "the file's zero";
    EXPECT_EQ(sndcfg_get(&o, SNDCFG_TRANSITIONS), 1) << "past a 60-byte file the default";
    // An empty file and a file of one byte are files: read, not missing.
    for (size_t size : {0u, 1u}) {
        ASSERT_TRUE(kit_write_file(path_, std::vector<uint8_t>(size, 5)));
        EXPECT_EQ(sndcfg_read(path_.c_str(), &o), 0) << size << " bytes";
        EXPECT_EQ(o.len, size) << size << " bytes came from the file";
    }
    EXPECT_EQ(sndcfg_get(&o, 0), 5) << "the one byte is the first word's low byte";
}

#ifdef __linux__
// The number of files this process holds open.
static int open_files()
{
    int n = 0;
    // Without a mounted /proc the count is 0 both times and the comparison passes without testing
    // anything. Where it exists, the iterator's own descriptor may be counted too, but equally in
    // both calls, so it cancels out.
    if (kit_exists("/proc/self/fd")) {
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)e;
            n++;
        }
    }
    return n;
}

TEST_F(SndcfgTest, ReadingAndPatchingLeaveNoFileOpen)
{
    ASSERT_TRUE(kit_write_file(path_, std::vector<uint8_t>(64, 1)));
    int before = open_files();
    snd_options o;
    const int off[1] = {12};
    const int32_t val[1] = {3};
    // Several rounds make a leak in either call add up, while the patch writes the same value each
    // time and leaves the file at 64 bytes.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sndcfg_read(path_.c_str(), &o), 0);
        EXPECT_EQ(sndcfg_patch(path_.c_str(), off, val, 1), 0);
    }
    EXPECT_EQ(open_files(), before) << "every file opened was closed again";
}
#endif

TEST_F(SndcfgTest, PatchingAMissingOrShortFileFillsTheRestWithTheDefaults)
{
    // The offsets are out of order on purpose of the check: offset 12 is word 3, 4 is word 1 and 8
    // is word 2, so each value must follow its own offset and not its place in the list.
    const int off[3] = {12, 4, 8};
    const int32_t val[3] = {100, 200, 300};
    ASSERT_EQ(sndcfg_patch(path_.c_str(), off, val, 3), 0);
    std::vector<int32_t> want = k_defaults;
    want[3] = 100;
    want[1] = 200;
    want[2] = 300;
    EXPECT_EQ(words(kit_read_file(path_)), want)
        << "a new file of 64 bytes: the volumes, the defaults around";

    // A 16-byte file (volumes only): the switches past it come out on, not zero.
    ASSERT_TRUE(kit_write_file(path_, std::vector<uint8_t>(16, 0)));
    // Offset 36 is word 9, which lies beyond the 16 bytes of the file. The patch therefore has to
    // fill in words 4 to 15 from the defaults before it writes the zero.
    const int c_off[1] = {36};
    const int32_t c_val[1] = {0};
    ASSERT_EQ(sndcfg_patch(path_.c_str(), c_off, c_val, 1), 0);
    want = k_defaults;
    want[1] = want[2] = want[3] = 0; // the file's own zeros
    want[9] = 0;                     // explosion chunks patched off
    EXPECT_EQ(words(kit_read_file(path_)), want);
}

TEST_F(SndcfgTest, PatchingWritesTheFirstAndLastFieldsAndOnlyTheCountGiven)
{
    // Only the first count pairs are applied; offset 0 and the last field that fits the kept bytes are fields.
    const int off[3] = {0, SNDCFG_MAX - 4, SNDCFG_EFFECTS};
    const int32_t val[3] = {0x0a0b0c0d, 0x01020304, 99};
    ASSERT_EQ(sndcfg_patch(path_.c_str(), off, val, 2), 0);
    std::vector<uint8_t> got = kit_read_file(path_);
    ASSERT_EQ(got.size(), static_cast<size_t>(SNDCFG_MAX)) << "the file grows to the end of the last field";
    std::vector<int32_t> w = words(got);
    EXPECT_EQ(w[0], 0x0a0b0c0d) << "offset 0 is patched";
    EXPECT_EQ(w.back(), 0x01020304) << "the last four bytes are patched";
    EXPECT_EQ(w[1], 65536) << "the third pair is past the count: the effects volume keeps its default";
    // The bound stops before the last four bytes, which hold the patched field, so bytes 64 to
    // 4,091 are checked.
    for (size_t i = SNDCFG_BYTES; i + 4 < got.size(); i++) {
        ASSERT_EQ(got[i], 0) << "the bytes between the record and the last field are zero, byte " << i;
    }

    // A shorter file patched next gets nothing of a longer one's bytes in its gap.
    ASSERT_TRUE(kit_write_file(path_, std::vector<uint8_t>(200, 2)));
    ASSERT_EQ(sndcfg_patch(path_.c_str(), off + 2, val + 2, 1), 0);
    ASSERT_EQ(kit_read_file(path_).size(), 200u) << "a longer file keeps its length";
    ASSERT_TRUE(kit_write_file(path_, std::vector<uint8_t>(64, 2)));
    const int far[1] = {SNDCFG_MAX - 4};
    // The same file is now 64 bytes long and grows to 4,096 by a single pair; only the gap is
    // checked, so the value written does not matter.
    ASSERT_EQ(sndcfg_patch(path_.c_str(), far, val, 1), 0);
    got = kit_read_file(path_);
    ASSERT_EQ(got.size(), static_cast<size_t>(SNDCFG_MAX));
    for (size_t i = SNDCFG_BYTES; i + 4 < got.size(); i++) {
        ASSERT_EQ(got[i], 0) << "the gap is zero, byte " << i;
    }
}

TEST_F(SndcfgTest, PatchingKeepsEveryOtherByteOfALongerFile)
{
    std::vector<uint8_t> old(70);
    for (size_t i = 0; i < old.size(); i++) {
        // The bytes run from 1 to 70, all different and none zero, so a shifted, lost or cleared
        // byte is seen.
        old[i] = static_cast<uint8_t>(i + 1);
    }
    ASSERT_TRUE(kit_write_file(path_, old));
    // Offsets below 0, and fields that would end past the kept 4,096 bytes, are skipped.
    const int off[4] = {20, -4, SNDCFG_MAX - 2, 72};
    const int32_t val[4] = {-1, 5, 5, 0x01020304};
    // Pairs that are skipped are no error: the call returns 0 and applies the other two.
    // SNDCFG_MAX - 2 would end at 4,098, past the limit, while 72 ends at 76 and sets the new
    // length.
    ASSERT_EQ(sndcfg_patch(path_.c_str(), off, val, 4), 0);
    std::vector<uint8_t> got = kit_read_file(path_);
    ASSERT_EQ(got.size(), 76u) << "the file grows to the end of its last patched field";
    std::vector<uint8_t> want = old;
    // Growing from 70 to 76 adds six zeros; the field at 72 covers the last four, which leaves
    // bytes 70 and 71 as the gap.
    want.resize(76, 0);
    want[20] = want[21] = want[22] = want[23] = 0xff;
    // The word is stored low byte first, so 0x01020304 becomes 4, 3, 2, 1.
    want[72] = 4, want[73] = 3, want[74] = 2, want[75] = 1;
    EXPECT_EQ(got, want) << "bytes outside the patched fields kept, the gap from 70 to 72 zero";
}

TEST_F(SndcfgTest, AFileThatCannotBeWrittenIsLeftWhole)
{
    std::vector<uint8_t> old(64, 9);
    ASSERT_TRUE(kit_write_file(path_, old));
    // A directory in the place of the temporary copy blocks the write.
    kit_mkdirs(path_ + ".tmp");
    const int off[1] = {12};
    const int32_t val[1] = {0};
    EXPECT_EQ(sndcfg_patch(path_.c_str(), off, val, 1), -1) << "the failure is told";
    kit_rmtree(path_ + ".tmp");
    EXPECT_EQ(kit_read_file(path_), old) << "the old file unchanged";
    // A missing file is created from the defaults, but a missing folder is not created for it.
    EXPECT_EQ(sndcfg_patch((dir_ + "/no/such/KZ7SND.CFG").c_str(), off, val, 1), -1) << "a missing folder";
}

} // namespace
