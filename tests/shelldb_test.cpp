// Tests of the shell database: the entry table, the compression rule, LZSS, PCX pictures and the sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "kit_bytes.h"
#include "kit_fs.h"
#include "kit_shelldb.h"
#include "shelldb.h"

namespace {

// The bytes are the characters alone, with no terminating zero, so "hello" gives five bytes.
// Lengths expected further down count on that.
std::vector<uint8_t> bytes_of(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A database written to the test's folder and opened; closed again at the end.
struct open_db {
    // Zero-initialised and owned by this object: the destructor closes it whether or not the open
    // worked, so closing a handle that never opened has to be harmless. Keep the object in place,
    // because a copy would close the same handle a second time.
    shelldb db{};
    int rc = -1;
    explicit open_db(const std::vector<uint8_t> &file, const char *tag = "db")
    {
        std::string path = kit_tmpdir(tag) + "/DATABASE.KZ7";
        // This has to be a nonfatal check, since GoogleTest's ASSERT macros return from the
        // function and cannot be used in a constructor. Tests therefore check rc themselves before
        // they touch the entries.
        EXPECT_TRUE(kit_write_file(path, file)) << "the database file was written";
        rc = shelldb_open(path.c_str(), &db);
    }
    ~open_db() { shelldb_close(&db); }
    // Returns the entry as a vector and releases the library's allocation. A refused entry and an
    // empty one both give an empty vector, so the caller has to look at *len to tell them apart:
    // -1 for refused, 0 for empty.
    std::vector<uint8_t> entry(int i, int *len)
    {
        uint8_t *p = nullptr;
        *len = shelldb_entry(&db, i, &p);
        std::vector<uint8_t> v;
        if (p) {
            // A negative length is taken as zero, as a range that ends before it starts would be
            // undefined.
            v.assign(p, p + (*len > 0 ? *len : 0));
        }
        free(p);
        return v;
    }
};

std::vector<uint8_t> patterned(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        // The values repeat every 37 bytes, which gives a packer long matches, and rise by one
        // every 500 bytes, so the data is not one endless repeat. Byte 537 is (537 % 37) * 3 + 1 =
        // 19 * 3 + 1 = 58. Past 255 the cast wraps.
        v[i] = static_cast<uint8_t>((i % 37) * 3 + (i / 500));
    }
    return v;
}

// ---------------------------------------------------------------------------
// Opening and entries.

TEST(ShellDb, OpensAndCopiesPlainPackedAndEmptyEntries)
{
    std::vector<uint8_t> picture = patterned(5000);
    std::vector<uint8_t> riff = bytes_of("RIFF....WAVEfmt ");
    // The positions matter: the checks below address these as entries 0 to 3.
    std::vector<std::vector<uint8_t>> entries = {bytes_of("hello"), kit_shelldb_packed(picture), {}, riff};
    open_db d(kit_shelldb(entries));
    ASSERT_EQ(d.rc, 0) << "a sound database opens: " << shelldb_error();
    EXPECT_EQ(d.db.count, 4) << "entry count";
    // The offsets array has one more element than there are entries, so with four entries index 4
    // is valid and marks the end of the last one.
    EXPECT_EQ(d.db.offsets[4], d.db.size) << "the last start is the file size";

    // The start value -2 is neither a length nor the error value -1, so it would show up if the
    // call did not set it.
    int len = -2;
    EXPECT_EQ(d.entry(0, &len), bytes_of("hello")) << "a plain entry is copied as stored";
    EXPECT_EQ(len, 5) << "plain entry length";
    EXPECT_EQ(shelldb_is_compressed(&d.db, 1), 1) << "the kit's packed entry counts as compressed";
    EXPECT_EQ(d.entry(1, &len), picture) << "a packed entry is unpacked";
    EXPECT_EQ(len, 5000) << "unpacked length";

    // Called directly rather than through entry(), because that helper's empty vector cannot show
    // whether an allocation was handed out.
    uint8_t *p = nullptr;
    EXPECT_EQ(shelldb_entry(&d.db, 2, &p), 0) << "an empty entry has length 0";
    EXPECT_NE(p, nullptr) << "an empty entry still gives an allocation";
    free(p);
    EXPECT_EQ(d.entry(3, &len), riff) << "a RIFF entry is stored plainly";
}

TEST(ShellDb, EntryIndexOutsideTheTable)
{
    open_db d(kit_shelldb({bytes_of("a"), bytes_of("b")}));
    ASSERT_EQ(d.rc, 0) << shelldb_error();
    // The index just below the table, the index equal to the count, and one far beyond it.
    for (int i : {-1, 2, 1000}) {
        // Any non-null address will do here, and it is never dereferenced. Starting from null
        // would make the check below pass even if the call left the pointer alone.
        uint8_t *p = reinterpret_cast<uint8_t *>(&d);
        EXPECT_EQ(shelldb_entry(&d.db, i, &p), -1) << "entry " << i << " is refused";
        EXPECT_EQ(p, nullptr) << "entry " << i << ": no copy";
        EXPECT_NE(std::string(shelldb_error()).find("outside"), std::string::npos)
            << "the message says the index is outside: " << shelldb_error();
        EXPECT_EQ(shelldb_is_compressed(&d.db, i), 0) << "entry " << i << " is not compressed";
    }
    // The handle is closed here, again below, and a third time by d's destructor, so a close has
    // to leave it in a state that another close accepts.
    shelldb_close(&d.db);
    uint8_t *p = nullptr;
    EXPECT_EQ(shelldb_entry(&d.db, 0, &p), -1) << "a closed database has no entries";
    shelldb_close(&d.db);
    shelldb_close(nullptr);
}

TEST(ShellDb, DamagedFilesAreRefusedWhole)
{
    // Builds a raw file from the entry count and the starts that follow it, then appends pad zero
    // bytes as entry data. It checks nothing, which lets the cases below write tables that
    // contradict themselves.
    auto table = [](std::vector<uint32_t> words, size_t pad) {
        kit_bytes b;
        for (uint32_t w : words) {
            b.u32(w);
        }
        b.zeros(pad);
        return b.b;
    };
    // Each file breaks one rule. Count 3 needs 4 * (3 + 1) = 16 bytes of table, but three words
    // make 12. With {2, 12, 13} the file ends at 12, so start 13 lies outside. With {2, 14, 13}
    // and 4 bytes of padding the file has 16 bytes and both starts fit, but the second is lower
    // than the first. The count 0xFFFFFFFF is -1 when read as signed.
    struct damaged {
        const char *what;
        std::vector<uint8_t> file;
        // A fragment looked for inside shelldb_error(), so rewording the library's messages can
        // fail this test.
        const char *message;
    } cases[] = {
        {"seven bytes", {1, 0, 0, 0, 8, 0, 0}, "too short"},
        {"no entries", table({0, 8}, 4), "not positive"},
        {"a negative count", table({0xFFFFFFFFu, 8}, 4), "not positive"},
        {"a table longer than the file", table({3, 16, 16}, 0), "the table of 3 entries needs 16 bytes"},
        {"a start beyond the end", table({2, 12, 13}, 0), "beyond the end"},
        {"starts going back", table({2, 14, 13}, 4), "before entry 0"},
    };
    for (const damaged &c : cases) {
        open_db d(c.file, c.what);
        EXPECT_EQ(d.rc, -1) << c.what << " is refused";
        EXPECT_EQ(d.db.data, nullptr) << c.what << ": the handle is left empty";
        EXPECT_EQ(d.db.count, 0) << c.what << ": no entries";
        EXPECT_NE(std::string(shelldb_error()).find(c.message), std::string::npos)
            << c.what << ": the message says \"" << c.message << "\": " << shelldb_error();
    }
    shelldb missing{};
    std::string none = kit_tmpdir("missing") + "/NONE.KZ7";
    EXPECT_EQ(shelldb_open(none.c_str(), &missing), -1) << "a missing file is refused";
    EXPECT_NE(std::string(shelldb_error()).find("cannot open"), std::string::npos) << shelldb_error();
}

TEST(ShellDb, TableEdgesThatAreAccepted)
{
    // The first entry starts at 0 (it holds the table itself) and the last one exactly at the end (empty).
    kit_bytes b;
    // The file is 12 bytes long: entry 0 covers 0 to 12 and entry 1 covers 12 to 12. Entry 0
    // begins with the word 2, and 9 * 2 = 18 is below 8 * 12 - 32 = 64, so by the compression rule
    // it is plain and comes back unchanged.
    b.u32(2).u32(0).u32(12);
    open_db d(b.b);
    ASSERT_EQ(d.rc, 0) << "starts inside the table and at the file's end are allowed: " << shelldb_error();
    int len = -2;
    EXPECT_EQ(d.entry(0, &len), b.b) << "entry 0 is the table";
    d.entry(1, &len);
    EXPECT_EQ(len, 0) << "the last entry is empty";
}

TEST(ShellDb, CompressionRule)
{
    // Makes an entry of exactly the given length, opening with either the size word or the text in
    // head. When head is given, first_word is ignored.
    auto entry = [](uint32_t first_word, size_t length, const char *head = nullptr) {
        kit_bytes b;
        if (head) {
            b.str(head);
        } else {
            b.u32(first_word);
        }
        // The length must be at least what has been written so far, because the subtraction is
        // unsigned and would wrap to a huge count. The shortest case is 7 bytes after a 4-byte
        // word, which leaves 3.
        b.zeros(length - b.size());
        return b.b;
    };
    // With first word U and length L, an entry counts as packed when L is at least 8, U is below
    // 0x4000000 and 9 U is at least 8 L - 32. For L = 13 the right side is 72, so U = 8 passes and
    // U = 7 (63) does not. Known openings stay plain whatever the numbers say: "MZ\x90" and a zero
    // byte, read little-endian, is 0x00905A4D, which would pass both the cap and the size test.
    struct rule_case {
        const char *what;
        std::vector<uint8_t> bytes;
        int packed;
    } cases[] = {
        {"7 bytes with a passing word", entry(100, 7), 0},
        {"8 bytes with a passing word", entry(100, 8), 1},
        {"RIFF whose word would pass", entry(0, 8, "RIFF"), 0},
        {"a shape file", entry(0, 12, "1.10"), 0},
        {"a program", entry(0, 12, "MZ\x90"), 0},
        {"word 1000 and length 1200 (9000 < 9568)", entry(1000, 1200), 0},
        {"word 1000 and length 1100 (9000 >= 8768)", entry(1000, 1100), 1},
        {"9 U equal to 8 L - 32", entry(8, 13), 1},
        {"9 U one below 8 L - 32", entry(7, 13), 0},
        {"U just below the cap", entry(0x3FFFFFF, 64), 1},
        {"U at the cap", entry(0x4000000, 64), 0},
    };
    // Filled in case order, so entry i of the database is case i in the loop below.
    std::vector<std::vector<uint8_t>> entries;
    for (const rule_case &c : cases) {
        entries.push_back(c.bytes);
    }
    open_db d(kit_shelldb(entries));
    ASSERT_EQ(d.rc, 0) << shelldb_error();
    for (size_t i = 0; i < entries.size(); i++) {
        const rule_case &c = cases[i];
        EXPECT_EQ(shelldb_is_compressed(&d.db, static_cast<int>(i)), c.packed) << c.what;
        // Packed cases are only classified here, because their zero filler was not made to unpack
        // to anything in particular.
        if (!c.packed) {
            int len = -2;
            EXPECT_EQ(d.entry(static_cast<int>(i), &len), c.bytes) << c.what << ": copied as stored";
        }
    }
    // The largest packed entry declares almost 64 MiB from 60 packed bytes, which can give at most 504:
    // refused before anything is allocated, with a line that names the entry.
    uint8_t *p = reinterpret_cast<uint8_t *>(&d);
    // Index 9 is the place of the "U just below the cap" case, so a case inserted above it moves
    // this number. The 504 comes from 60 = 3 * 17 + 9: three full groups give 3 * 144 = 432, and
    // the last 9 bytes, a flag and four references, give 72 more.
    EXPECT_EQ(shelldb_entry(&d.db, 9, &p), -1) << "a declared size its data cannot give is refused";
    EXPECT_EQ(p, nullptr) << "no copy is handed out";
    EXPECT_NE(strstr(shelldb_error(), "entry 9"), nullptr) << "the error names the entry: " << shelldb_error();
}

// The most an entry's LZSS bytes can give (a flag byte and eight 18-byte references per 17 bytes, then a
// reference per two bytes and a literal for a lone byte) bounds its declared size; the bound itself passes.
TEST(ShellDb, DeclaredSizeIsBoundedByWhatThePackedBytesCanGive)
{
    // From 17 bytes upward: 17 are one full group, 8 * 18 = 144. An 18th byte can only be a flag
    // with nothing behind it, so the bound stays at 144. A 19th allows one literal, 145, and a
    // 20th turns that into a reference, 144 + 18 = 162. Ten groups in 170 bytes give 1440.
    struct bound_case {
        size_t packed;     // bytes after the size word
        uint32_t declared; // the size word
        bool kept;
    } cases[] = {
        {17, 144, true},  {17, 145, false}, {18, 144, true},  {18, 145, false},
        {19, 145, true},  {19, 146, false}, {20, 162, true},  {20, 163, false},
        {170, 1440, true}, {170, 1441, false},
    };
    std::vector<std::vector<uint8_t>> entries;
    for (const bound_case &c : cases) {
        kit_bytes b;
        b.u32(c.declared);
        b.zeros(c.packed);
        entries.push_back(b.b);
    }
    open_db d(kit_shelldb(entries));
    ASSERT_EQ(d.rc, 0) << shelldb_error();
    for (size_t i = 0; i < entries.size(); i++) {
        const bound_case &c = cases[i];
        ASSERT_EQ(shelldb_is_compressed(&d.db, static_cast<int>(i)), 1) << "case " << i << " counts as packed";
        uint8_t *p = nullptr;
        int len = shelldb_entry(&d.db, static_cast<int>(i), &p);
        if (c.kept) {
            // The zero bytes really unpack to far less: 17 of them are a flag and eight three-byte
            // references, 24 bytes in all. The length returned is still the declared 144, so it is
            // not a count of the bytes unpacked.
            EXPECT_EQ(len, static_cast<int>(c.declared))
                << c.packed << " packed bytes can give " << c.declared << ": kept";
        } else {
            EXPECT_EQ(len, -1) << c.packed << " packed bytes cannot give " << c.declared << ": refused";
        }
        free(p);
    }
}

TEST(ShellDb, PackedEntryShorterThanDeclaredIsZeroFilled)
{
    std::vector<uint8_t> data = bytes_of("only these bytes");
    // 16 literals pack into 18 bytes, which could give up to 144.
    open_db d(kit_shelldb({kit_shelldb_packed(data, 140)}));
    ASSERT_EQ(d.rc, 0) << shelldb_error();
    ASSERT_EQ(shelldb_is_compressed(&d.db, 0), 1) << "the entry counts as packed";
    // A freed block of the same size full of 0xAA makes stale bytes likely in the next allocation.
    void *stale = malloc(140);
    memset(stale, 0xAA, 140);
    free(stale);
    int len = -2;
    std::vector<uint8_t> got = d.entry(0, &len);
    EXPECT_EQ(len, 140) << "the declared size is kept";
    // This check is fatal because the comparisons below step 16 bytes into got and would run past
    // its end if it were shorter.
    ASSERT_EQ(got.size(), 140u) << "the whole declared size was copied";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin())) << "the packed bytes come first";
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(data.size()), got.end(),
                            [](uint8_t v) { return v == 0; }))
        << "the bytes the data did not produce are zero";
}

// ---------------------------------------------------------------------------
// LZSS.

std::vector<uint8_t> unpack(const std::vector<uint8_t> &src, size_t capacity)
{
    std::vector<uint8_t> out(capacity + 1, 0xEE);
    size_t n = shell_lzss(src.data(), src.size(), out.data(), capacity);
    EXPECT_LE(n, capacity) << "never more than the capacity";
    EXPECT_EQ(out[capacity], 0xEE) << "nothing written past the capacity";
    out.resize(n);
    return out;
}

TEST(ShellLzss, HandMadeStreams)
{
    // A flag byte governs the next eight items, lowest bit first: 1 is a literal, 0 a two-byte
    // reference. The reference's first byte and the low four bits of its second form the ring
    // position, and the high four bits plus 3 form the length. So 0x00 0x30 copies 6 bytes from
    // position 0. After "ab" stands at positions 0 and 1 this gives "abababab", since the copy
    // goes on to read what it wrote; a capacity of 5 cuts it to "ababa".
    struct lzss_case {
        const char *what;
        std::vector<uint8_t> src;
        size_t capacity;
        std::vector<uint8_t> want;
    } cases[] = {
        {"a first reference copies three zeros of the fresh ring", {0x00, 0x00, 0x00}, 10, {0, 0, 0}},
        {"a copy reads what it has just written", {0x03, 'a', 'b', 0x00, 0x30}, 20, bytes_of("abababab")},
        {"the capacity stops a copy in the middle", {0x03, 'a', 'b', 0x00, 0x30}, 5, bytes_of("ababa")},
        {"a reference without its second byte ends the data", {0x01, 'x', 0x05}, 10, bytes_of("x")},
        {"a flag byte with nothing after it", {0xFF}, 10, {}},
        {"eighteen bytes from the longest reference", {0x00, 0x10, 0xF0}, 40, std::vector<uint8_t>(18, 0)},
        {"a second flag byte after eight items",
         {0xFF, '1', '2', '3', '4', '5', '6', '7', '8', 0x01, '9'},
         20,
         bytes_of("123456789")},
    };
    for (const lzss_case &c : cases) {
        EXPECT_EQ(unpack(c.src, c.capacity), c.want) << c.what;
    }
    uint8_t dst[4];
    const uint8_t one[] = {0xFF, 'a'};
    EXPECT_EQ(shell_lzss(one, 0, dst, 4), 0u) << "empty input";
    EXPECT_EQ(shell_lzss(one, 2, dst, 0), 0u) << "zero capacity";
}

TEST(ShellLzss, ReferencesWrapAroundTheRing)
{
    // 4,096 literals fill the ring once (r is back at 0); a reference to position 4,095 then reads 4,095,
    // 0 and 1, but positions 0 and 1 are the ones this copy writes first.
    kit_bytes b;
    for (int i = 0; i < 4096; i++) {
        // A flag byte of 0xFF announces eight literals. As 4,096 is a multiple of eight, the last
        // group is full and the next byte appended is read as a new flag.
        if (i % 8 == 0) {
            b.u8(0xFF);
        }
        // Position 4,095 holds 0x7F while positions 0 and 1 hold 0 and 1. A decoder that read all
        // three before writing would give 0x7F, 0, 1, so the expected result tells the two orders
        // apart.
        b.u8(static_cast<uint32_t>(i & 0x7F));
    }
    // Flag 0 makes a reference: position 0xFF + (0xF << 8) = 4,095, length 0 + 3.
    b.u8(0x00).u8(0xFF).u8(0x0F);
    std::vector<uint8_t> out = unpack(b.b, 5000);
    ASSERT_EQ(out.size(), 4099u) << "literals and one three-byte copy";
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4096, out.end()), std::vector<uint8_t>({0x7F, 0x7F, 0x7F}))
        << "the copy repeats position 4,095 through the positions it overwrote";
}

TEST(ShellLzss, KitPackerRoundTrips)
{
    // The seed is fixed and the standard defines this generator's sequence, so the noise is the
    // same on each run and a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(9000);
    for (uint8_t &v : noise) {
        v = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> text;
    // A line has 42 or 43 bytes, so 400 of them come to more than 16,000 and the ring of 4,096
    // wraps several times. The number repeats after 23 lines, about 1,000 bytes, which keeps a
    // whole earlier copy within reach.
    for (int i = 0; i < 400; i++) {
        std::string line = "Mission " + std::to_string(i % 23) + ": hold the ridge until relieved.\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    std::vector<uint8_t> zeros_first(3000, 0);
    zeros_first.insert(zeros_first.end(), noise.begin(), noise.begin() + 100);
    struct round_trip {
        const char *what;
        std::vector<uint8_t> data;
        bool shrinks;
    } cases[] = {
        {"noise", noise, false},
        {"repeated text longer than the ring", text, true},
        {"zeros taken from the fresh ring", zeros_first, true},
        {"a picture-like pattern", patterned(100000), true},
        {"one byte", {42}, false},
    };
    for (const round_trip &c : cases) {
        std::vector<uint8_t> packed = kit_lzss_pack(c.data);
        EXPECT_EQ(unpack(packed, c.data.size()), c.data) << c.what << " unpacks to itself";
        if (c.shrinks) {
            // Literals alone cost nine bytes for every eight, so packed data is under half the
            // size only when references did most of the work. Noise and the single byte are exempt
            // because they may well grow.
            EXPECT_LT(packed.size(), c.data.size() / 2) << c.what << ": the packer used references";
        }
    }
}

// ---------------------------------------------------------------------------
// PCX pictures.

kit_pcx_image test_picture(int w, int h)
{
    kit_pcx_image im;
    im.w = w;
    im.h = h;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Runs (x / 5), single values of 192 and above, and a varying row.
            im.pixels.push_back(static_cast<uint8_t>(x % 7 == 3 ? 200 + y : (x / 5) * 11 + y));
        }
    }
    for (int i = 0; i < 768; i++) {
        // The first palette byte is 255, not zero, which ImageFreeZeroes needs in order to see
        // that the palette was cleared.
        im.palette.push_back(static_cast<uint8_t>(255 - i % 256));
    }
    return im;
}

struct decoded_pcx {
    shell_image im{};
    int rc = -1;
    // Neither 0 nor 1, so a decode that leaves the flag unset fails both kinds of check.
    int complete = -1;
    // Tests pass a temporary vector that is gone once the constructor returns, so the decoded
    // image has to hold its own copy of pixels and palette.
    explicit decoded_pcx(const std::vector<uint8_t> &file) { rc = shell_pcx(file.data(), file.size(), &im, &complete); }
    ~decoded_pcx() { shell_image_free(&im); }
    // Rows are stored top first and without padding, so width is the whole step from row to row:
    // with a width of 8, (7, 3) is index 31. There is no range check, and the decode must have
    // succeeded, since pixels is null otherwise.
    uint8_t at(int x, int y) const { return im.pixels[static_cast<size_t>(y) * im.width + x]; }
};

TEST(ShellPcx, DecodesTheKitsPicture)
{
    // An odd width pads each line to an even byte count; the box starts away from 0.
    kit_pcx_image src = test_picture(33, 7);
    src.x_min = 100;
    // With these origins the box ends at 132 and 26, and the sizes come back as 132 - 100 + 1 = 33
    // and 26 - 20 + 1 = 7.
    src.y_min = 20;
    decoded_pcx d(kit_pcx(src));
    ASSERT_EQ(d.rc, 0) << shelldb_error();
    EXPECT_EQ(d.im.width, 33) << "width from x max - x min + 1";
    EXPECT_EQ(d.im.height, 7) << "height from y max - y min + 1";
    // The 231 pixels are compared as one block, which holds only if the byte that pads each
    // 33-pixel line to 34 is left out of the result.
    EXPECT_EQ(std::vector<uint8_t>(d.im.pixels, d.im.pixels + 33 * 7), src.pixels) << "pixels";
    EXPECT_EQ(std::vector<uint8_t>(d.im.palette, d.im.palette + 768), src.palette) << "palette";
    EXPECT_EQ(d.complete, 1) << "the data ends exactly at the marker";
    std::vector<uint8_t> file = kit_pcx(src);
    shell_image again{};
    EXPECT_EQ(shell_pcx(file.data(), file.size(), &again, nullptr), 0) << "the completeness flag is optional";
    shell_image_free(&again);
}

TEST(ShellPcx, RefusedFiles)
{
    // Starts from a sound 8 x 4 picture and applies one change, so a refusal can be traced to that
    // change. The parameter is a plain function pointer, so the lambdas passed in cannot capture
    // anything.
    auto with = [](void (*change)(kit_pcx_image &)) {
        kit_pcx_image im = test_picture(8, 4);
        change(im);
        return im;
    };
    // The odd values steer each case to its own check. Origin 5 with size -2 puts the far edge at
    // 5 - 2 - 1 = 2, below the origin yet not negative. The width of 4,097 comes with 4,098 bytes
    // per line, so the line is long enough and the size limit is what refuses it.
    struct refused {
        const char *what;
        kit_pcx_image im;
        const char *message;
    } cases[] = {
        {"another maker byte", with([](kit_pcx_image &im) { im.manufacturer = 9; }), "not a PCX"},
        {"one bit per pixel", with([](kit_pcx_image &im) { im.bits = 1; }), "1 bits per pixel in 1 planes"},
        {"three planes", with([](kit_pcx_image &im) { im.planes = 3; }), "8 bits per pixel in 3 planes"},
        {"x max below x min", with([](kit_pcx_image &im) { im.x_min = 5, im.w = -2; }), "below x min"},
        {"y max below y min", with([](kit_pcx_image &im) { im.y_min = 5, im.h = -2; }), "height of 1 to 4096"},
        {"a height of 4,097", with([](kit_pcx_image &im) { im.h = 4097, im.pixels.resize(8 * 4097); }),
         "height of 1 to 4096"},
        {"wider than a line", with([](kit_pcx_image &im) { im.bytes_per_line = 6; }), "bytes per line"},
        {"a width of 4,097", with([](kit_pcx_image &im) { im.w = 4097, im.bytes_per_line = 4098, im.h = 1; }),
         "exceeds 4096"},
        {"no palette marker", with([](kit_pcx_image &im) { im.marker = 10; }), "no palette"},
    };
    for (const refused &c : cases) {
        kit_pcx_image im = c.im;
        // Negative sides count as zero here; converted straight to size_t, -2 would ask for an
        // enormous buffer.
        im.pixels.resize(static_cast<size_t>(std::max(im.w, 0)) * static_cast<size_t>(std::max(im.h, 0)));
        decoded_pcx d(kit_pcx_with_data(im, {}));
        EXPECT_EQ(d.rc, -1) << c.what << " is refused";
        EXPECT_EQ(d.im.pixels, nullptr) << c.what << ": no pixels";
        EXPECT_EQ(d.im.width, 0) << c.what << ": the record is empty";
        EXPECT_NE(std::string(shelldb_error()).find(c.message), std::string::npos)
            << c.what << ": the message says \"" << c.message << "\": " << shelldb_error();
    }
    // The smallest file is the 128-byte header, the marker and 768 palette bytes: 897. Having no
    // pixel data at all is accepted but reported as incomplete, whereas one byte less can no
    // longer hold the three parts.
    std::vector<uint8_t> smallest = kit_pcx_with_data(test_picture(8, 4), {});
    ASSERT_EQ(smallest.size(), 897u) << "a header, one marker byte and the palette";
    decoded_pcx ok(smallest);
    EXPECT_EQ(ok.rc, 0) << "897 bytes are enough: " << shelldb_error();
    EXPECT_EQ(ok.complete, 0) << "no pixel data is not complete";
    EXPECT_EQ(ok.at(7, 3), 0) << "rows without data repeat the zeroed line";
    smallest.pop_back();
    decoded_pcx too_short(smallest);
    EXPECT_EQ(too_short.rc, -1) << "896 bytes are refused";
    shell_image none{};
    EXPECT_EQ(shell_pcx(nullptr, 1000, &none, nullptr), -1) << "no data";
}

TEST(ShellPcx, LargestSidesAreAccepted)
{
    // Each side is taken to its limit of 4,096 while the other is 1, which tests both limits with
    // little data. The width of 1 is also the narrowest line that needs padding.
    for (int w : {4096, 1}) {
        kit_pcx_image im;
        im.w = w;
        im.h = w == 1 ? 4096 : 1;
        im.pixels.assign(static_cast<size_t>(im.w) * im.h, 9);
        decoded_pcx d(kit_pcx(im));
        ASSERT_EQ(d.rc, 0) << im.w << " x " << im.h << " is accepted: " << shelldb_error();
        EXPECT_EQ(d.at(im.w - 1, im.h - 1), 9) << "the last pixel";
        EXPECT_EQ(d.complete, 1) << "complete";
    }
}

TEST(ShellPcx, RunCrossingTheLineEndIsCut)
{
    // 640 x 480 with 640 bytes per line: row 0 is 600 pixels of 1, then a run of 63 sevens of which 40 fit;
    // the other 23 are dropped and row 1 begins with the next data byte.
    kit_pcx_image im;
    im.w = 640;
    im.h = 480;
    im.bytes_per_line = 640;
    std::vector<uint8_t> data;
    for (int i = 0; i < 10; i++) {
        // The low six bits are the run length, so this is a run of 60, and ten of them reach x =
        // 600.
        data.push_back(0xC0 | 60);
        data.push_back(1);
    }
    // The longest run a single byte can express, 63. It would end at 663, which is 23 past the
    // line.
    data.push_back(0xFF);
    data.push_back(7);
    std::vector<uint8_t> row(640, 2);
    // Each remaining row is coded on its own, so no run of twos crosses a line end and the one
    // overlong run stays the only such case.
    for (int y = 1; y < 480; y++) {
        std::vector<uint8_t> coded = kit_pcx_rle(row.data(), row.size());
        data.insert(data.end(), coded.begin(), coded.end());
    }
    decoded_pcx d(kit_pcx_with_data(im, data));
    ASSERT_EQ(d.rc, 0) << shelldb_error();
    EXPECT_EQ(d.at(599, 0), 1) << "the last pixel before the run";
    EXPECT_EQ(d.at(600, 0), 7) << "the run starts at 600";
    EXPECT_EQ(d.at(639, 0), 7) << "the run fills the line";
    EXPECT_EQ(d.at(0, 1), 2) << "the run's remainder is dropped: row 1 starts with its own data";
    EXPECT_EQ(d.at(639, 479), 2) << "the last pixel";
    EXPECT_EQ(d.complete, 1) << "every row came from the data";
}

TEST(ShellPcx, DataEndingEarly)
{
    kit_pcx_image im;
    im.w = 4;
    im.h = 3;
    // All three rows are decoded through one line buffer that is not cleared in between. In the
    // first case row 1 receives 5 and 6 and keeps 3 and 4 from row 0, and row 2 then repeats 5, 6,
    // 3, 4. In the second, 0xC3 is a run of three whose value is absent and read as 0. Complete is
    // 1 only when the data neither runs short nor has bytes left over.
    struct early {
        const char *what;
        std::vector<uint8_t> data;
        std::vector<uint8_t> rows;
        int complete;
    } cases[] = {
        {"the rest of the rows repeat the line buffer", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 3, 4}, 0},
        {"a run byte at the very end repeats zero", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xC3},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, 0},
        {"data left over before the marker", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
        {"exactly enough", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 1},
    };
    for (const early &c : cases) {
        decoded_pcx d(kit_pcx_with_data(im, c.data));
        ASSERT_EQ(d.rc, 0) << c.what << ": " << shelldb_error();
        EXPECT_EQ(std::vector<uint8_t>(d.im.pixels, d.im.pixels + 12), c.rows) << c.what;
        EXPECT_EQ(d.complete, c.complete) << c.what << ": completeness";
    }
}

TEST(ShellPcx, ImageFreeZeroes)
{
    decoded_pcx d(kit_pcx(test_picture(4, 4)));
    ASSERT_EQ(d.rc, 0) << shelldb_error();
    shell_image_free(&d.im);
    EXPECT_EQ(d.im.pixels, nullptr) << "pixels freed";
    // The OR is zero only if both sides are zero.
    EXPECT_EQ(d.im.width | d.im.height, 0) << "record zeroed";
    EXPECT_EQ(d.im.palette[0], 0) << "palette zeroed";
    // Freed again here and once more by d's destructor; this works because the first call left
    // pixels null.
    shell_image_free(&d.im);
    shell_image_free(nullptr);
}

// ---------------------------------------------------------------------------
// The sort.

int compare_ints(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    // Gives 1, 0 or -1 without subtracting the values, which could overflow for a large positive
    // and a large negative int.
    return (x > y) - (x < y);
}

// The same on elements that may sit off a four-byte boundary.
int compare_unaligned_ints(const void *a, const void *b)
{
    // Copied out with memcpy because reading through an int pointer at a misaligned address is
    // undefined behaviour.
    int x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return (x > y) - (x < y);
}

// Records whose tag tells equal keys apart.
struct tagged {
    int key;
    int tag;
};

int compare_tagged(const void *a, const void *b)
{
    // The tag takes no part in the comparison. Records with equal keys are truly equal to the
    // sort, and the tags then reveal the order it left them in.
    int x = static_cast<const tagged *>(a)->key;
    int y = static_cast<const tagged *>(b)->key;
    return (x > y) - (x < y);
}

// Four-byte elements (so the pivot is kept aside): the key in the high 24 bits, the tag in the low 8.
int compare_packed(const void *a, const void *b)
{
    uint32_t x = *static_cast<const uint32_t *>(a) >> 8;
    uint32_t y = *static_cast<const uint32_t *>(b) >> 8;
    return (x > y) - (x < y);
}

// Sorts the keys together with their original indexes and returns those indexes in sorted order.
// The element's size and alignment choose the path inside wc_qsort: 8-byte records have the pivot
// swapped to the front, aligned 4-byte values have it copied aside.
std::vector<int> tags_after_sort(const std::vector<int> &keys, bool pivot_aside)
{
    std::vector<int> tags;
    if (pivot_aside) {
        std::vector<uint32_t> v;
        for (size_t i = 0; i < keys.size(); i++) {
            // Key 3 at index 7 becomes 0x307. The index has only eight bits, so there can be at
            // most 256 keys, and a key must be non-negative and fit in 24 bits.
            v.push_back(static_cast<uint32_t>(keys[i]) << 8 | static_cast<uint32_t>(i));
        }
        wc_qsort(v.data(), v.size(), sizeof v[0], compare_packed);
        for (uint32_t e : v) {
            tags.push_back(static_cast<int>(e & 0xFF));
        }
    } else {
        std::vector<tagged> v;
        for (size_t i = 0; i < keys.size(); i++) {
            v.push_back({keys[i], static_cast<int>(i)});
        }
        wc_qsort(v.data(), v.size(), sizeof v[0], compare_tagged);
        for (const tagged &e : v) {
            tags.push_back(e.tag);
        }
    }
    return tags;
}

TEST(WcQsort, FourIntegers)
{
    int v[4] = {2, 1, 2, 1};
    wc_qsort(v, 4, sizeof v[0], compare_ints);
    EXPECT_EQ(std::vector<int>(v, v + 4), std::vector<int>({1, 1, 2, 2})) << "2, 1, 2, 1 sorts to 1, 1, 2, 2";
}

// The order in which equal keys come out, traced by hand through the steps for the 16-element case and
// pinned for the others: gapped insertion alone (4), the middle pivot (16), median of three (31), median of
// three medians (50), and a partition that leaves one side empty (the whole range then goes to insertion).
TEST(WcQsort, OrderOfEqualKeys)
{
    std::vector<int> keys31, keys50;
    for (int i = 0; i < 31; i++) {
        // Repeats 0, 3, 2, 1.
        keys31.push_back((i * 7) % 4);
    }
    for (int i = 0; i < 50; i++) {
        // Repeats 3, 4, 0, 1, 2.
        keys50.push_back((i * 11 + 3) % 5);
    }
    // The expected lists hold original indexes, not keys. For {1, 1, 1, 0} the result 3, 1, 2, 0
    // puts the zero from index 3 first and the 1 from index 0 last, behind its equals. The sort is
    // therefore not stable, and replacing it with a stable one, or with another choice of pivot,
    // breaks these lists even though the keys would still be in order.
    struct order_case {
        const char *what;
        std::vector<int> keys;
        std::vector<int> swapped;   // records of 8 bytes: the pivot is swapped to the front
        std::vector<int> aside;     // aligned 4-byte elements: the pivot is copied aside
    } cases[] = {
        {"4 elements", {1, 1, 1, 0}, {3, 1, 2, 0}, {3, 1, 2, 0}},
        {"16 elements",
         {3, 1, 2, 3, 1, 2, 0, 3, 2, 1, 3, 0, 2, 1, 3, 2},
         {6, 11, 9, 13, 4, 1, 8, 2, 5, 12, 15, 7, 14, 3, 0, 10},
         {6, 11, 9, 13, 4, 1, 2, 5, 8, 12, 15, 3, 14, 0, 7, 10}},
        {"31 elements",
         keys31,
         {8, 0, 12, 28, 4, 20, 16, 24, 15, 3, 7, 11, 19, 23, 27, 18, 2, 6, 26, 30, 10, 22, 14, 29, 17, 1, 5, 21, 9,
          25, 13},
         {8, 12, 24, 0, 4, 20, 16, 28, 3, 7, 11, 15, 19, 23, 27, 6, 2, 30, 10, 26, 18, 22, 14, 17, 1, 5, 21, 29, 25,
          9, 13}},
        {"50 elements",
         keys50,
         {2,  47, 12, 42, 17, 7,  32, 37, 27, 22, 3,  33, 38, 8,  13, 48, 18, 43, 23, 28, 4,  39, 9,  29, 24,
          49, 44, 14, 34, 19, 0,  5,  10, 15, 20, 25, 30, 35, 40, 45, 6,  41, 26, 21, 16, 1,  46, 11, 36, 31},
         {2,  47, 12, 42, 17, 7,  32, 37, 27, 22, 48, 33, 38, 8,  13, 3,  18, 43, 23, 28, 4,  39, 9,  29, 24,
          49, 44, 14, 34, 19, 0,  5,  10, 15, 20, 25, 30, 35, 40, 45, 6,  41, 26, 21, 16, 1,  46, 11, 36, 31}},
        {"one side empty",
         {5, 5, 5, 5, 5, 5, 5, 5, 1, 2, 3, 4, 6, 7, 8, 9},
         {8, 9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 0, 12, 13, 14, 15},
         {8, 9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 0, 12, 13, 14, 15}},
    };
    for (const order_case &c : cases) {
        EXPECT_EQ(tags_after_sort(c.keys, false), c.swapped) << c.what << ", pivot swapped to the front";
        EXPECT_EQ(tags_after_sort(c.keys, true), c.aside) << c.what << ", pivot kept aside";
    }
}

TEST(WcQsort, SortsEveryShapeAndSize)
{
    std::mt19937 rng(11);
    // The close groups 15 to 17, 29 and 30, and 42 and 43 lie between or at the sizes for which
    // the test above names different ways of choosing a pivot.
    const size_t sizes[] = {2, 3, 15, 16, 17, 29, 30, 42, 43, 100, 1000, 20000};
    for (size_t n : sizes) {
        for (int shape = 0; shape < 6; shape++) {
            std::vector<int> keys(n);
            for (size_t i = 0; i < n; i++) {
                int k = static_cast<int>(i);
                // The shapes are random, rising, falling, all equal, three distinct values, and
                // rising then falling. For n = 16 the last one is 0 to 7 followed by 8 down to 1.
                keys[i] = shape == 0   ? static_cast<int>(rng() % 1000000)
                          : shape == 1 ? k
                          : shape == 2 ? -k
                          : shape == 3 ? 4
                          : shape == 4 ? static_cast<int>(rng() % 3)
                                       : (k < static_cast<int>(n) / 2 ? k : static_cast<int>(n) - k);
            }
            std::vector<int> want = keys;
            std::sort(want.begin(), want.end());
            std::vector<int> ints = keys;
            wc_qsort(ints.data(), n, sizeof(int), compare_ints);
            EXPECT_EQ(ints, want) << n << " ints of shape " << shape;
            std::vector<tagged> recs;
            for (size_t i = 0; i < n; i++) {
                recs.push_back({keys[i], static_cast<int>(i)});
            }
            wc_qsort(recs.data(), n, sizeof(tagged), compare_tagged);
            std::vector<int> got;
            std::vector<int> tags;
            for (const tagged &r : recs) {
                got.push_back(r.key);
                tags.push_back(r.tag);
            }
            EXPECT_EQ(got, want) << n << " records of shape " << shape;
            std::sort(tags.begin(), tags.end());
            for (size_t i = 0; i < n; i++) {
                // Sorted tags must be exactly 0 to n - 1. Correct keys alone would not show that
                // one record was lost and an equal one doubled. The check is fatal so that one
                // error does not print thousands of lines.
                ASSERT_EQ(tags[i], static_cast<int>(i)) << "records of shape " << shape << " are a permutation";
            }
            // Four-byte elements off a four-byte boundary take the swapping path.
            std::vector<uint8_t> raw(4 * n + 1);
            // Taken from keys, because ints has already been sorted by this point.
            memcpy(raw.data() + 1, keys.data(), 4 * n);
            wc_qsort(raw.data() + 1, n, 4, compare_unaligned_ints);
            memcpy(ints.data(), raw.data() + 1, 4 * n);
            EXPECT_EQ(ints, want) << n << " unaligned ints of shape " << shape;
        }
    }
}

// Global because the comparison function has no parameter through which a counter could be passed.
// A test has to reset it before use.
int g_calls;
int counting_compare(const void *a, const void *b)
{
    g_calls++;
    return compare_ints(a, b);
}

TEST(WcQsort, NothingToSort)
{
    // Deliberately out of order, so a sort that did run would change it. That matters for the call
    // with no comparison function, which the counter cannot see.
    int v[2] = {2, 1};
    g_calls = 0;
    wc_qsort(v, 0, sizeof(int), counting_compare);
    wc_qsort(v, 1, sizeof(int), counting_compare);
    wc_qsort(nullptr, 2, sizeof(int), counting_compare);
    wc_qsort(v, 2, 0, counting_compare);
    wc_qsort(v, 2, sizeof(int), nullptr);
    EXPECT_EQ(g_calls, 0) << "no comparisons for fewer than two elements, no array, size 0 or no function";
    EXPECT_EQ(v[0], 2) << "left alone";
}

} // namespace
