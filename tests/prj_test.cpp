// Tests of the PRJ archive reader: directory, record reads, damage, the loose BWD fallback.
#include "prj.h"

#include "datapath.h"
#include "kit_fs.h"
#include "kit_prj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// Fills a buffer that the same n and seed reproduce exactly, so a test can rebuild the expected
// payload instead of keeping it. The i * 7 term alone repeats every 256 bytes; adding i >> 8 makes
// each 256-byte stretch differ from the one before. With seed 1 byte 0 is 31, while byte 256 is 31
// + 1792 + 1 = 1824, which is 32 modulo 256.
std::vector<uint8_t> pattern(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    }
    return v;
}

// Only the fields set here are chosen; a test that needs info values or another file name changes
// the record after it is pushed. The seed should differ between records of one archive, so that a
// read landing on the wrong record shows in the payload.
kit_prj_record rec(uint16_t id, const std::string &name, size_t payload, unsigned seed = 1)
{
    kit_prj_record r;
    r.id = id;
    r.name = name;
    r.file_name = name + ".DAT";
    r.payload = pattern(payload, seed);
    return r;
}

// BWD: ids 1 and 2 (with a duplicate name in other case), SHP: only id 3, a
// free-space marker, and SNDS with a record of exactly the 62-byte head.
kit_prj_archive sample()
{
    // The tests address types by their place in a.types: 0 is BWD, 1 is SHP, 2 is FREE and 3 is
    // SNDS. Changing the order, the ids or the payload lengths here breaks the indexes, sizes and
    // messages expected further down.
    kit_prj_archive a;
    kit_prj_type bwd;
    bwd.tag = "BWD";
    bwd.records.push_back(rec(1, "MISSION1", 300, 1));
    bwd.records.back().info1 = 0x11223344;
    bwd.records.back().info2 = 0xA5A5A5A5;
    bwd.records.push_back(rec(2, "mission1", 10, 2));
    kit_prj_type shp;
    shp.tag = "SHP";
    shp.records.push_back(rec(3, "COCKPIT", 4000, 3));
    // Sixteen letters fill the file name field completely, which leaves no terminator in the file
    // and makes the reader add its own.
    shp.records.back().file_name = "ABCDEFGHIJKLMNOP";
    kit_prj_type free_type;
    free_type.tag = "FREE";
    kit_prj_type snds;
    snds.tag = "SNDS";
    snds.records.push_back(rec(1, "EMPTY", 0, 4));
    a.types = {bwd, shp, free_type, snds};
    return a;
}

// Owns a temporary folder with one archive in it for the length of a test. The layout gives the
// offsets of the parts inside bytes, so a test can patch bytes in memory and call write() to
// replace the file. The patch has to be written before prj_open is called, and the layout
// describes the archive as built, not after a later resize.
struct PrjFile {
    std::string dir;
    std::string path;
    kit_prj_layout layout;
    std::vector<uint8_t> bytes;

    explicit PrjFile(const kit_prj_archive &a, const char *tag = "")
    {
        dir = kit_tmpdir(tag);
        path = dir + "/KZ7.PRJ";
        bytes = kit_prj_build(a, &layout);
        write();
    }
    // The folder goes with the object, so a copy of a PrjFile would remove it under the original;
    // the tests keep one object for each archive.
    ~PrjFile() { kit_rmtree(dir); }
    void write() const { EXPECT_TRUE(kit_write_file(path, bytes)) << "fixture written to " << path; }
};

// Returns the message of a failed open, or a text that no expected message equals when the open
// succeeds. The buffer starts full of 'x', so a failure that writes no message shows up as a wrong
// text and not as an empty one. The terminator in the last byte keeps the conversion to a string
// inside the buffer.
std::string open_error(const std::string &path)
{
    char err[PRJ_ERRLEN];
    memset(err, 'x', sizeof err);
    err[sizeof err - 1] = '\0';
    prj_archive *a = prj_open(path.c_str(), err, sizeof err);
    if (a != nullptr) {
        prj_close(a);
        return "(opened)";
    }
    return err;
}

} // namespace

TEST(PrjOpen, DirectoryOfTypesIdsAndNames)
{
    PrjFile f(sample());
    char err[PRJ_ERRLEN] = "";
    prj_archive *a = prj_open(f.path.c_str(), err, sizeof err);
    ASSERT_NE(a, nullptr) << "sample archive must open, got: " << err;

    EXPECT_EQ(prj_type_count(a), 4) << "every type-table entry is listed, the free marker too";
    EXPECT_STREQ(prj_type_tag(a, 0), "BWD");
    EXPECT_STREQ(prj_type_tag(a, 2), "FREE");
    EXPECT_EQ(prj_type_tag(a, 4), nullptr) << "index = count is out of range";
    EXPECT_EQ(prj_type_tag(a, -1), nullptr);

    EXPECT_EQ(prj_find_type(a, "bwd"), 0) << "tags compare ignoring case";
    EXPECT_EQ(prj_find_type(a, "Snds"), 3);
    EXPECT_EQ(prj_find_type(a, "BWDX"), -1) << "the whole tag must match";
    EXPECT_EQ(prj_find_type(a, "BW"), -1);
    EXPECT_EQ(prj_find_type(a, ""), -1) << "an empty tag matches nothing";
    EXPECT_EQ(prj_find_type(a, nullptr), -1);

    EXPECT_EQ(prj_symbol_count(a, 0), 2);
    EXPECT_STREQ(prj_symbol_name(a, 0, 1), "mission1");
    EXPECT_EQ(prj_symbol_id(a, 0, 1), 2);
    EXPECT_EQ(prj_symbol_name(a, 0, 2), nullptr) << "n = count is out of range";
    EXPECT_EQ(prj_symbol_id(a, 0, -1), -1);
    EXPECT_EQ(prj_symbol_count(a, 9), 0);
    // Both BWD names match here, as MISSION1 (id 1) and mission1 (id 2) differ only in case. The
    // lookup goes in table order, so id 2 can be reached by its id but not by its name.
    EXPECT_EQ(prj_find_id(a, 0, "Mission1"), 1) << "names compare ignoring case; the first duplicate wins";
    EXPECT_EQ(prj_find_id(a, 1, "cockpit"), 3);
    EXPECT_EQ(prj_find_id(a, 1, "MISSION1"), -1) << "names belong to their type";
    EXPECT_EQ(prj_find_id(a, 7, "MISSION1"), -1) << "type index out of range";

    // The free-space marker has no ids and no names.
    EXPECT_EQ(prj_symbol_count(a, 2), 0);
    EXPECT_EQ(prj_record_size(a, 2, 1), 0u);

    EXPECT_EQ(prj_record_size(a, 0, 1), 62u + 300u) << "stored size includes the 62-byte head";
    // SHP holds only id 3, yet its index has slots for the lower ids too. An unused slot has
    // offset 0, which means "no record" and gives size 0.
    EXPECT_EQ(prj_record_size(a, 1, 1), 0u) << "id 1 of SHP has offset 0";
    EXPECT_EQ(prj_record_size(a, 0, 0), 0u) << "id 0 is never readable";
    prj_close(a);
    prj_close(nullptr);
}

TEST(PrjRead, RecordFieldsAndPayload)
{
    kit_prj_archive desc = sample();
    PrjFile f(desc);
    prj_archive *a = prj_open(f.path.c_str(), nullptr, 0);
    ASSERT_NE(a, nullptr);

    prj_record r;
    ASSERT_EQ(prj_read(a, 0, 1, &r), PRJ_OK);
    EXPECT_STREQ(r.type, "BWD");
    EXPECT_EQ(r.id, 1);
    EXPECT_STREQ(r.name, "MISSION1");
    EXPECT_STREQ(r.file_name, "MISSION1.DAT");
    EXPECT_EQ(r.info1, 0x11223344u);
    EXPECT_EQ(r.info2, 0xA5A5A5A5u);
    // Layout records are counted by position from 0, while prj_read takes ids: position 0 of BWD
    // is id 1.
    size_t at = f.layout.types[0].records[0];
    EXPECT_EQ(r.checksum, kit_prj_checksum(f.bytes.data() + at, 62 + 300))
        << "the stored checksum is handed out";
    // This has to stop the test on a mismatch, because the next check reads r.size bytes from
    // r.data.
    ASSERT_EQ(r.size, 300u);
    // The payload is longer than the head, so moving it overlaps its source.
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), desc.types[0].records[0].payload)
        << "payload bytes as written";
    // Freeing also resets data and size, which lets the same record variable serve the next read
    // without a stale pointer.
    prj_record_free(&r);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.size, 0u);

    ASSERT_EQ(prj_read(a, 1, 3, &r), PRJ_OK);
    EXPECT_STREQ(r.file_name, "ABCDEFGHIJKLMNOP") << "a 16-letter name has no NUL and is cut at 16";
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), desc.types[1].records[0].payload);
    prj_record_free(&r);

    ASSERT_EQ(prj_read(a, 3, 1, &r), PRJ_OK) << "a record of exactly 62 bytes is valid";
    EXPECT_EQ(r.size, 0u);
    EXPECT_NE(r.data, nullptr) << "an empty payload still has a buffer";
    prj_record_free(&r);
    prj_close(a);
}

TEST(PrjRead, ThreeLetterTypeIgnoresFourthTagByte)
{
    PrjFile f(sample());
    size_t at = f.layout.types[0].records[0];
    // The tag takes bytes 12 to 15 of the record head, so byte 15 is the one after the three
    // letters of BWD.
    f.bytes[at + 15] = 'Z';
    f.bytes[at + 8] = 0;
    // The changed tag byte is part of the summed record, so the checksum has to be worked out
    // again after the change. With the old sum the read would fail for its checksum and say
    // nothing about how tags are compared.
    uint32_t sum = kit_prj_checksum(f.bytes.data() + at, f.layout.types[0].record_sizes[0]);
    for (int i = 0; i < 4; i++) {
        // Stores the sum lowest byte first, as the format does: 0x11223344 becomes 44 33 22 11.
        f.bytes[at + 8 + i] = static_cast<uint8_t>(sum >> (8 * i));
    }
    f.write();
    prj_archive *a = prj_open(f.path.c_str(), nullptr, 0);
    ASSERT_NE(a, nullptr);
    prj_record r;
    EXPECT_EQ(prj_read(a, 0, 1, &r), PRJ_OK) << "BWD compares three tag bytes only";
    EXPECT_STREQ(r.type, "BWDZ") << "the record's own tag is handed out";
    prj_record_free(&r);
    prj_close(a);
}

// One read with its expected result. The type and record fields are positions that tell
// kit_prj_damage what to spoil, while read_type and read_id are the arguments of prj_read. Rows
// with damaged false leave the file alone, so their kind, type, record and value have no effect.
struct ReadCase {
    const char *what;
    bool damaged;
    kit_prj_damage_kind kind;
    int type, record;
    uint32_t value;
    int read_type, read_id;
    int expect;
};

TEST(PrjRead, BadIdsAndDamagedRecords)
{
    // The first rows ask for something the archive does not have and expect PRJ_ENOTFOUND; the
    // damaged rows ask for BWD id 1 and expect PRJ_EMALFORMED. BWD has ids 1 and 2 plus the unused
    // slot 0, so its count is 3 and id 3 is the first one outside. Its first record takes 62 + 300
    // = 362 bytes, hence 361 for one short. The size 0xFFFFFFF0 catches a bounds check that wraps:
    // in 32 bits, 100 + 0xFFFFFFF0 is 84, which would look like a place inside the file.
    const ReadCase cases[] = {
        {"id 0", false, KIT_PRJ_INDX_SIZE, 0, 0, 0, 0, 0, PRJ_ENOTFOUND},
        {"negative id", false, KIT_PRJ_INDX_SIZE, 0, 0, 0, 0, -1, PRJ_ENOTFOUND},
        {"id = INDX count", false, KIT_PRJ_INDX_SIZE, 0, 0, 0, 0, 3, PRJ_ENOTFOUND},
        {"INDX offset 0", false, KIT_PRJ_INDX_SIZE, 0, 0, 0, 1, 2, PRJ_ENOTFOUND},
        {"type index out of range", false, KIT_PRJ_INDX_SIZE, 0, 0, 0, 4, 1, PRJ_ENOTFOUND},
        {"negative type index", false, KIT_PRJ_INDX_SIZE, 0, 0, 0, -1, 1, PRJ_ENOTFOUND},
        {"free marker", false, KIT_PRJ_INDX_SIZE, 0, 0, 0, 2, 1, PRJ_ENOTFOUND},
        {"stored size 61", true, KIT_PRJ_INDX_SIZE, 0, 0, 61, 0, 1, PRJ_EMALFORMED},
        {"stored size one short", true, KIT_PRJ_INDX_SIZE, 0, 0, 361, 0, 1, PRJ_EMALFORMED},
        {"stored size past the end", true, KIT_PRJ_INDX_SIZE, 0, 0, 0xFFFFFFF0u, 0, 1, PRJ_EMALFORMED},
        {"offset past the end", true, KIT_PRJ_INDX_OFFSET, 0, 0, 0x7FFFFF00u, 0, 1, PRJ_EMALFORMED},
        {"record magic", true, KIT_PRJ_RECORD_MAGIC, 0, 0, 0, 0, 1, PRJ_EMALFORMED},
        {"record size field", true, KIT_PRJ_RECORD_SIZE_FIELD, 0, 0, 0, 0, 1, PRJ_EMALFORMED},
        {"record tag", true, KIT_PRJ_RECORD_TAG, 0, 0, 0, 0, 1, PRJ_EMALFORMED},
        {"record id", true, KIT_PRJ_RECORD_ID, 0, 0, 0, 0, 1, PRJ_EMALFORMED},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        PrjFile f(sample());
        if (c.damaged) {
            kit_prj_damage(f.bytes, f.layout, c.kind, c.type, c.record, c.value);
            f.write();
        }
        prj_archive *a = prj_open(f.path.c_str(), nullptr, 0);
        ASSERT_NE(a, nullptr) << "record damage does not stop the open";
        prj_record r;
        // Every byte is set to a nonzero value first, so the zero checks below pass only if
        // prj_read itself clears the record on failure.
        memset(&r, 0x5A, sizeof r);
        EXPECT_EQ(prj_read(a, c.read_type, c.read_id, &r), c.expect);
        EXPECT_EQ(r.data, nullptr) << "no payload after a failed read";
        EXPECT_EQ(r.size, 0u);
        EXPECT_EQ(r.type[0], '\0') << "the record is zeroed";
        EXPECT_EQ(r.checksum, 0u);
        prj_record_free(&r);
        // Id 2 is the neighbour of the damaged record and is itself intact, so this read shows
        // that one bad record does not spoil the open archive.
        ASSERT_EQ(prj_read(a, 0, 2, &r), PRJ_OK) << "the archive stays usable";
        EXPECT_EQ(r.size, 10u);
        prj_record_free(&r);
        prj_close(a);
    }
}

TEST(PrjRead, ChecksumMismatchKeepsStoredValue)
{
    PrjFile f(sample());
    size_t at = f.layout.types[1].records[0];
    // Taken before the damage, since the sum in the file stays as it was and is the value the
    // failed read must report.
    uint32_t stored = kit_prj_checksum(f.bytes.data() + at, f.layout.types[1].record_sizes[0]);
    // The payload has 4000 bytes, so offset 3999 is the last one; a sum that stops a byte early
    // would miss the change.
    kit_prj_damage(f.bytes, f.layout, KIT_PRJ_PAYLOAD_BYTE, 1, 0, 3999);
    f.write();
    prj_archive *a = prj_open(f.path.c_str(), nullptr, 0);
    ASSERT_NE(a, nullptr);
    prj_record r;
    EXPECT_EQ(prj_read(a, 1, 3, &r), PRJ_ECHECKSUM) << "the last payload byte is in the sum";
    EXPECT_EQ(r.data, nullptr) << "a payload that fails its checksum is not handed out";
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.checksum, stored) << "the stored checksum is reported";
    // The second read must come to the same result as the first, whatever the archive keeps
    // between reads. The good record is read twice below for the same reason.
    EXPECT_EQ(prj_read(a, 1, 3, &r), PRJ_ECHECKSUM) << "a record that failed its checksum fails it again";
    EXPECT_EQ(r.data, nullptr) << "and is not handed out the second time either";
    ASSERT_EQ(prj_read(a, 0, 1, &r), PRJ_OK) << "a good record of the same archive";
    prj_record_free(&r);
    ASSERT_EQ(prj_read(a, 0, 1, &r), PRJ_OK) << "reads again";
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), pattern(300, 1)) << "with the same payload";
    prj_record_free(&r);
    prj_close(a);
}

// An archive of one SHP record for each payload: ids from 1.
static kit_prj_archive payload_archive(const std::vector<std::vector<uint8_t>> &payloads)
{
    kit_prj_archive desc;
    kit_prj_type t;
    t.tag = "SHP";
    for (size_t i = 0; i < payloads.size(); i++) {
        t.records.push_back(rec(static_cast<uint16_t>(i + 1), "R" + std::to_string(i), 0));
        t.records.back().payload = payloads[i];
    }
    desc.types.push_back(t);
    return desc;
}

// Payloads of every length around the summing steps (16, 64 and 128 bytes),
// of bytes 255 (the largest a step meets) or of a pattern, read with their
// checksums; a changed byte at the start, in the middle or at the end of each
// is refused. A payload whose byte sum passes 2^32 reads too.
TEST(PrjRead, ChecksumOfEveryLengthAndByteValue)
{
    // The lengths sit one below, at and one above most step sizes, so both the full steps and the
    // leftover bytes of the sum are used.
    const size_t sizes[] = {1, 2, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 1000, 4096, 65537};
    std::vector<std::vector<uint8_t>> payloads;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        // Lengths at even positions get bytes of 255 and the others the pattern: 1, 15 and 17 are
        // all 255, while 2, 16 and 63 are patterned.
        payloads.push_back(i % 2 == 0 ? std::vector<uint8_t>(sizes[i], 0xFF) : pattern(sizes[i], 5));
    }
    PrjFile f(payload_archive(payloads), "prj_sum");
    prj_archive *a = prj_open(f.path.c_str(), nullptr, 0);
    ASSERT_NE(a, nullptr);
    for (size_t i = 0; i < payloads.size(); i++) {
        prj_record r;
        ASSERT_EQ(prj_read(a, 0, static_cast<int>(i + 1), &r), PRJ_OK) << sizes[i] << " bytes read";
        EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), payloads[i])
            << sizes[i] << " bytes as written";
        prj_record_free(&r);
    }
    prj_close(a);
    // Each round starts from this intact copy, so exactly one byte is wrong at a time and two
    // changes can't cancel in the sum.
    const std::vector<uint8_t> good = f.bytes;
    for (size_t i = 0; i < payloads.size(); i++) {
        // For 17 bytes the offsets are 0, 8 and 16. For the shortest payloads they coincide: one
        // byte gives 0 three times, which only repeats the check.
        for (size_t at : {size_t{0}, sizes[i] / 2, sizes[i] - 1}) {
            f.bytes = good;
            kit_prj_damage(f.bytes, f.layout, KIT_PRJ_PAYLOAD_BYTE, 0, static_cast<int>(i),
                           static_cast<uint32_t>(at));
            f.write();
            a = prj_open(f.path.c_str(), nullptr, 0);
            ASSERT_NE(a, nullptr);
            prj_record r;
            EXPECT_EQ(prj_read(a, 0, static_cast<int>(i + 1), &r), PRJ_ECHECKSUM)
                << "byte " << at << " of " << sizes[i] << " changed: refused";
            EXPECT_EQ(r.data, nullptr) << "nothing handed out after a mismatch";
            prj_close(a);
        }
    }

    // 255 x 16,843,010 = 2^32 + 254, the head's bytes on top.
    PrjFile big(payload_archive({std::vector<uint8_t>(16843010, 0xFF)}), "prj_sum_big");
    a = prj_open(big.path.c_str(), nullptr, 0);
    ASSERT_NE(a, nullptr);
    prj_record r;
    EXPECT_EQ(prj_read(a, 0, 1, &r), PRJ_OK) << "a sum past 2^32 is taken modulo 2^32";
    EXPECT_EQ(r.size, 16843010u) << "the whole payload";
    prj_record_free(&r);
    prj_close(a);
}

// One damaged directory and the whole message the open must give. The value matters only to the
// type count rows; the others leave it 0.
struct OpenCase {
    const char *what;
    kit_prj_damage_kind kind;
    int type;
    uint32_t value;
    const char *expect;
};

TEST(PrjOpen, DamagedDirectoryMessages)
{
    // Counts from 1 to 256 are plausible, so 0 and 257 are refused as such. 256 passes that check
    // and fails on the next one, because this small file cannot hold so many entries. Damage
    // inside one type's blocks is reported with the index and tag of that type, and damage to the
    // whole file without them.
    const OpenCase cases[] = {
        {"size field off by one", KIT_PRJ_SIZE_FIELD_PLUS_ONE, 0, 0, "size field does not match file size"},
        {"type count 0", KIT_PRJ_TYPE_COUNT, 0, 0, "implausible type count"},
        {"type count 257", KIT_PRJ_TYPE_COUNT, 0, 257, "implausible type count"},
        {"type table past the end", KIT_PRJ_TYPE_COUNT, 0, 256, "truncated type table"},
        {"INDX count beyond its block", KIT_PRJ_INDX_COUNT_OVERFLOW, 0, 0,
         "type 0 (BWD): malformed archive data"},
        {"SYMB count beyond its block", KIT_PRJ_SYMB_COUNT_OVERFLOW, 1, 0,
         "type 1 (SHP): malformed archive data"},
        {"INDX block of another type", KIT_PRJ_BLOCK_TAG, 3, 0, "type 3 (SNDS): malformed archive data"},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.what);
        PrjFile f(sample());
        kit_prj_damage(f.bytes, f.layout, c.kind, c.type, 0, c.value);
        f.write();
        EXPECT_EQ(open_error(f.path), c.expect);
    }
}

// Damage to the file as a whole: header bytes and the type table's block places.
TEST(PrjOpen, BadHeadersAndBlockPlaces)
{
    struct Case {
        const char *what;
        size_t at;      // byte to patch, or the new file length when len_only
        uint32_t value; // u32 written at `at`
        bool len_only;
        const char *expect;
    };
    // The rows need the offsets of the table entries before any fixture exists. Building the same
    // sample once more gives offsets that hold for each PrjFile(sample()) below.
    kit_prj_layout layout;
    kit_prj_build(sample(), &layout);
    const size_t bwd = layout.types[0].entry;
    const size_t shp = layout.types[1].entry;
    // Within a type table entry the INDX block's offset is at +4 and its size at +8, and the SYMB
    // block's size is at +16. The huge size is there for the same wrap-around as in the record
    // cases.
    const Case cases[] = {
        {"10 bytes", 10, 0, true, "file too short"},
        {"not PROJ", 0, 0x584A4F52u /* "ROJX" */, false, "not a PROJ archive"},
        {"no DDIT", 12, 0x58585858u /* "XXXX" */, false, "missing DDIT directory"},
        {"INDX block beyond the file", bwd + 4, 0x7FFFFF00u, false, "type 0 (BWD): malformed archive data"},
        {"INDX block size huge", bwd + 8, 0xFFFFFFF0u, false, "type 0 (BWD): malformed archive data"},
        {"INDX block below its head", bwd + 8, 21, false, "type 0 (BWD): malformed archive data"},
        {"SYMB block size wrong", shp + 16, 23, false, "type 1 (SHP): malformed archive data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PrjFile f(sample());
        if (c.len_only) {
            f.bytes.resize(c.at);
        } else {
            for (int i = 0; i < 4; i++) {
                f.bytes[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
            }
        }
        f.write();
        EXPECT_EQ(open_error(f.path), c.expect);
    }
    // This folder exists but stays empty, so it serves both checks: a path to a file that is not
    // there, and a path that is a folder. No PrjFile owns it, so it is removed by hand.
    const std::string missing = kit_tmpdir("missing");
    EXPECT_EQ(open_error(missing + "/NONE.PRJ"), "cannot open archive");
    EXPECT_EQ(open_error(missing), "cannot open archive") << "a folder is not an archive file";
    kit_rmtree(missing);
}

TEST(PrjOpen, HeaderOnlyFileHasTruncatedTypeTable)
{
    PrjFile f(sample());
    // 26 bytes end right after the two-byte type count at offset 24. The size field is set to 26 -
    // 8 = 18 to match; otherwise the open would stop at the size check and never reach the type
    // table.
    f.bytes.resize(26);
    f.bytes[4] = 18; // size minus 8
    f.bytes[5] = f.bytes[6] = f.bytes[7] = 0;
    f.bytes[24] = 1;
    f.bytes[25] = 0;
    f.write();
    EXPECT_EQ(open_error(f.path), "truncated type table");
}

TEST(PrjOpen, TypeCountLimitsAndEmptyTag)
{
    kit_prj_archive many;
    // Every type has a tag of its own, from T0 to T255, so finding "t255" at index 255 also shows
    // that T2 and T25 are not taken for it.
    for (int i = 0; i < 256; i++) {
        kit_prj_type t;
        t.tag = "T" + std::to_string(i);
        t.records.push_back(rec(1, "R" + std::to_string(i), 4, static_cast<unsigned>(i)));
        many.types.push_back(t);
    }
    PrjFile f(many, "many");
    prj_archive *a = prj_open(f.path.c_str(), nullptr, 0);
    ASSERT_NE(a, nullptr) << "256 types are accepted";
    EXPECT_EQ(prj_type_count(a), 256);
    EXPECT_EQ(prj_find_type(a, "t255"), 255);
    prj_record r;
    EXPECT_EQ(prj_read(a, 255, 1, &r), PRJ_OK);
    prj_record_free(&r);
    prj_close(a);

    // A type with an empty tag would match any block or record head over zero
    // bytes; it matches nothing, so its blocks are malformed.
    kit_prj_archive empty = sample();
    empty.types[1].tag = "";
    PrjFile g(empty, "empty");
    EXPECT_EQ(open_error(g.path), "type 1 (): malformed archive data");
}

TEST(PrjOpen, ErrorBufferIsBounded)
{
    PrjFile f(sample());
    kit_prj_damage(f.bytes, f.layout, KIT_PRJ_INDX_COUNT_OVERFLOW, 0);
    f.write();
    // The buffer is larger than the length passed on. With errlen 8 there is room for seven
    // characters, "type 0 ", and the terminator at index 7, so index 8 must still hold its 'x'.
    char err[12];
    memset(err, 'x', sizeof err);
    EXPECT_EQ(prj_open(f.path.c_str(), err, 8), nullptr);
    EXPECT_STREQ(err, "type 0 ") << "cut to errlen with its terminator";
    EXPECT_EQ(err[8], 'x') << "nothing written past errlen";
    EXPECT_EQ(prj_open(f.path.c_str(), nullptr, 0), nullptr) << "a null buffer is allowed";
}

TEST(PrjSymbols, SecondCountLimitsNames)
{
    // The number of names taken is the smaller of the two counts: 5 entries with a second count of
    // 3 give 3, and 3 entries with 5 also give 3.
    struct Case {
        int names, second, expect;
    } cases[] = {{5, 3, 3}, {3, 5, 3}, {4, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.names << " entries, second count " << c.second);
        kit_prj_archive desc;
        kit_prj_type t;
        t.tag = "MEK";
        t.symb_second = c.second;
        for (int i = 0; i < c.names; i++) {
            t.records.push_back(rec(static_cast<uint16_t>(i + 1), "N" + std::to_string(i), 2));
        }
        desc.types.push_back(t);
        PrjFile f(desc);
        prj_archive *a = prj_open(f.path.c_str(), nullptr, 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(prj_symbol_count(a, 0), c.expect);
        // Names count from N0, so N followed by the expected count is the first one left out: N3
        // when three are taken.
        EXPECT_EQ(prj_find_id(a, 0, ("N" + std::to_string(c.expect)).c_str()), -1)
            << "names past the count are not taken";
        if (c.expect > 0) {
            // The last name taken is one below the count, and ids run one ahead of names: with
            // three names, n2 has id 3, which equals the expected count.
            EXPECT_EQ(prj_find_id(a, 0, ("n" + std::to_string(c.expect - 1)).c_str()), c.expect);
        }
        prj_close(a);
    }
}

namespace
{

std::map<std::string, std::vector<uint8_t>> g_loose_files;
std::vector<std::string> g_loose_calls;

// Stands in for a file reader and notes each name before looking it up, so failed lookups are
// counted too. The lookup is exact, case included, which lets a test see how the name was spelled
// when it got here. The buffer comes from malloc and passes to the caller; the extra byte avoids
// malloc(0), which may return null. A failure returns -1 and leaves data and size untouched.
int fake_loose_reader(const char *name, uint8_t **data, size_t *size)
{
    g_loose_calls.push_back(name);
    auto it = g_loose_files.find(name);
    if (it == g_loose_files.end()) {
        return -1;
    }
    *size = it->second.size();
    *data = static_cast<uint8_t *>(malloc(*size + 1));
    memcpy(*data, it->second.data(), *size);
    return 0;
}

// The reader is set for the whole process and not for one archive, and the two globals outlive a
// test. So each test starts with both empty and ends with the reader removed, or later tests would
// get a fallback they did not ask for.
struct LooseReader : testing::Test {
    void SetUp() override
    {
        g_loose_files.clear();
        g_loose_calls.clear();
        prj_set_loose_reader(fake_loose_reader);
    }
    void TearDown() override { prj_set_loose_reader(nullptr); }
};

} // namespace

TEST_F(LooseReader, ArchiveNameWinsThenLooseFile)
{
    // The loose copy has 3 bytes and the archive's record 300, so the size alone tells which of
    // them was read.
    g_loose_files["MISSION1.BWD"] = {9, 9, 9};
    g_loose_files["extra.BWD"] = {1, 2, 3, 4};
    g_loose_files["ABCDEFGHIJKLMNOP.BWD"] = {7};
    PrjFile f(sample());
    prj_archive *a = prj_open(f.path.c_str(), nullptr, 0);
    ASSERT_NE(a, nullptr);
    prj_record r;

    ASSERT_EQ(prj_read_named(a, "bwd", "mission1", &r), PRJ_OK);
    EXPECT_EQ(r.id, 1) << "a name in the archive wins over a loose file";
    EXPECT_EQ(r.size, 300u);
    EXPECT_TRUE(g_loose_calls.empty()) << "no loose read for a name the archive has";
    prj_record_free(&r);

    ASSERT_EQ(prj_read_named(a, "BWD", "extra", &r), PRJ_OK);
    EXPECT_EQ(r.id, PRJ_LOOSE_ID);
    EXPECT_STREQ(r.type, "BWD");
    EXPECT_STREQ(r.name, "EXTRA") << "loose names are upper-cased";
    EXPECT_STREQ(r.file_name, "extra.BWD");
    // The three values are joined with OR, so the result is 0 only when each of them is 0.
    EXPECT_EQ(r.info1 | r.info2 | r.checksum, 0u);
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), (std::vector<uint8_t>{1, 2, 3, 4}));
    prj_record_free(&r);

    ASSERT_EQ(prj_read_named(a, "BWD", "ABCDEFGHIJKLMNOP", &r), PRJ_OK) << "16 characters are allowed";
    EXPECT_STREQ(r.file_name, "ABCDEFGHIJKLMNOP") << "the formed file name is cut to 16 characters";
    // The reader gets the full name of 16 + 4 = 20 characters; only the copy kept in the record is
    // cut.
    EXPECT_EQ(g_loose_calls.back(), "ABCDEFGHIJKLMNOP.BWD");
    prj_record_free(&r);

    // Forgets the successful calls above, so the empty list below speaks for these four refusals
    // alone.
    g_loose_calls.clear();
    EXPECT_EQ(prj_read_named(a, "BWD", "ABCDEFGHIJKLMNOPQ", &r), PRJ_ENOTFOUND) << "17 characters";
    EXPECT_EQ(prj_read_named(a, "SHP", "extra", &r), PRJ_ENOTFOUND) << "only BWD has a loose fallback";
    EXPECT_EQ(prj_read_named(a, "BWD", nullptr, &r), PRJ_ENOTFOUND);
    EXPECT_EQ(prj_read_named(a, "PAL", "extra", &r), PRJ_ENOTFOUND) << "a type the archive lacks";
    EXPECT_TRUE(g_loose_calls.empty()) << "none of these calls the loose reader";
    EXPECT_EQ(prj_read_named(a, "BWD", "absent", &r), PRJ_ENOTFOUND) << "the reader's failure";
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(g_loose_calls.size(), 1u);

    // The file is still in the map and was read under this name before, so only the removed reader
    // can explain the failure.
    prj_set_loose_reader(nullptr);
    EXPECT_EQ(prj_read_named(a, "BWD", "extra", &r), PRJ_ENOTFOUND) << "the fallback is off";
    prj_close(a);
}

TEST_F(LooseReader, ArchiveWithoutBwdTypeNeverFallsBack)
{
    // The key is exactly the name that would be asked for, so a fallback would find it; the absent
    // BWD type is the only reason for the failure.
    g_loose_files["EXTRA.BWD"] = {1};
    kit_prj_archive desc = sample();
    desc.types.erase(desc.types.begin());
    PrjFile f(desc);
    prj_archive *a = prj_open(f.path.c_str(), nullptr, 0);
    ASSERT_NE(a, nullptr);
    prj_record r;
    EXPECT_EQ(prj_read_named(a, "BWD", "EXTRA", &r), PRJ_ENOTFOUND);
    EXPECT_TRUE(g_loose_calls.empty());
    prj_close(a);
}

// The data roots' file reader as the loose reader, as the mission loader installs it.
TEST(PrjLooseFromDataRoots, ReadsBwdFileFromFolderRoot)
{
    std::string dir = kit_tmpdir();
    std::vector<uint8_t> bytes = pattern(100, 9);
    ASSERT_TRUE(kit_write_file(dir + "/install/Loose.bwd", bytes));
    kit_prj_archive desc = sample();
    ASSERT_TRUE(kit_prj_write(dir + "/KZ7.PRJ", desc));
    // The roots are shared by the whole process, so any left from elsewhere are dropped first and
    // only this folder can supply the file.
    dp_clear_roots();
    ASSERT_EQ(dp_add_root((dir + "/install").c_str()), 0);
    prj_set_loose_reader(dp_read_file);
    prj_archive *a = prj_open((dir + "/KZ7.PRJ").c_str(), nullptr, 0);
    ASSERT_NE(a, nullptr);
    prj_record r;
    ASSERT_EQ(prj_read_named(a, "BWD", "LOOSE", &r), PRJ_OK);
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.size), bytes)
        << "the file's bytes, found ignoring case";
    // The name is formed from the one asked for plus .BWD; the spelling on disk, Loose.bwd, does
    // not come through.
    EXPECT_STREQ(r.file_name, "LOOSE.BWD");
    prj_record_free(&r);
    prj_close(a);
    prj_set_loose_reader(nullptr);
    dp_clear_roots();
    kit_rmtree(dir);
}

TEST(PrjMisc, RecordFreeStrerrorDecodeText)
{
    prj_record r;
    // The record has to be zeroed before it is freed here, as no read has filled it and data would
    // otherwise be an arbitrary pointer.
    memset(&r, 0, sizeof r);
    prj_record_free(&r);
    EXPECT_EQ(r.data, nullptr);
    prj_record_free(nullptr);

    // The codes are written as plain numbers, so renumbering the constants makes this fail. -6 and
    // 1 lie just outside the known range on either side.
    const struct {
        int code;
        const char *text;
    } texts[] = {{0, "ok"},
                 {-1, "I/O error"},
                 {-2, "malformed archive data"},
                 {-3, "resource not found"},
                 {-4, "checksum mismatch"},
                 {-5, "out of memory"},
                 {-6, "unknown error"},
                 {1, "unknown error"}};
    for (const auto &t : texts) {
        EXPECT_STREQ(prj_strerror(t.code), t.text) << "code " << t.code;
    }

    uint8_t text[] = {0, 1, 0x7F, 0x80, 0xFF, 'A'};
    // The bytes are changed in place. 0x7F is 127 and becomes 256 - 127 = 129, or 0x81, while 0x80
    // is its own counterpart. Keeping 0 at 0 leaves string terminators where they were.
    prj_decode_text(text, sizeof text);
    const uint8_t want[] = {0, 0xFF, 0x81, 0x80, 0x01, 0xBF};
    EXPECT_EQ(memcmp(text, want, sizeof want), 0) << "each byte becomes 256 - x, 0 stays 0";
}
