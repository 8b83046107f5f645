// Tests of the BWD container walker and the chunk decoders.
#include "bwd.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit_bwd.h"

namespace
{

// A chunk pointing into its own copy of the payload.
struct owned_chunk {
    // c.data points into this vector. Resizing it can leave c stale, and a copied owned_chunk
    // would still have its c point at the source object's bytes.
    std::vector<uint8_t> bytes;
    bwd_chunk c{};
    owned_chunk(const char *tag, const std::vector<uint8_t> &payload) : bytes(payload)
    {
        // Clearing the field first leaves zeros behind a short tag: "OBJ" copies three bytes, and
        // the rest stays zero.
        std::memset(c.tag, 0, sizeof c.tag);
        // At most four letters are copied and the string's own terminator is left out, so the
        // zeros from the memset end the tag.
        std::memcpy(c.tag, tag, std::strlen(tag) < 4 ? std::strlen(tag) : 4);
        c.data = bytes.data();
        // This is the payload size without the 8-byte chunk head, because the decoders are handed
        // a chunk that the walker has already split off.
        c.len = bytes.size();
    }
    owned_chunk(const char *tag, const kit_bytes &payload) : owned_chunk(tag, payload.b) {}
};

// A null output array with room for 0 chunks makes the walker validate and count without storing
// anything. The result is the chunk count, or -1 for an invalid container.
int count_chunks(const std::vector<uint8_t> &f)
{
    return bwd_chunks(f.data(), f.size(), nullptr, 0);
}

} // namespace

TEST(BwdChunks, ContainerValidity)
{
    // A chunk's size word counts its own 8 head bytes. Four payload bytes therefore need size 12,
    // so 7 is below the head and 13 runs one byte past the end. Size 0xFFFFFFF8 added to offset 12
    // would wrap to 4 in 32-bit arithmetic and seem to fit. Tags may hold zero bytes, which is why
    // they are built with an explicit length, but 0x1F and 0x7F, just outside printable ASCII, are
    // refused.
    struct {
        const char *what;
        std::vector<uint8_t> file;
        // The number of chunks found, or -1 when the walker must refuse the container.
        int expected;
    } cases[] = {
        {"bare head", kit_bwd().file(), 0},
        {"two chunks",
         kit_bwd().chunk("REV", kit_bytes().str("1.22")).chunk("DTBL", kit_bytes().zeros(20)).file(), 2},
        {"empty payload", kit_bwd().chunk("ENDB", kit_bytes()).file(), 1},
        {"tag GT and two zero bytes", kit_bwd().chunk(std::string("GT\0\0", 4), kit_bytes().u32(7)).file(),
         1},
        {"length word one more", kit_bwd().chunk("REV", kit_bytes().str("1.22")).file(1), -1},
        {"length word one less", kit_bwd().chunk("REV", kit_bytes().str("1.22")).file(-1), -1},
        {"four bytes left over", kit_bwd().chunk("REV", kit_bytes().str("1.22")).raw({0, 0, 0, 0}).file(),
         -1},
        {"seven bytes left over", kit_bwd().raw({'A', 'B', 'C', 'D', 8, 0, 0}).file(), -1},
        {"tag byte 0x7F", kit_bwd().chunk(std::string("OB\x7F", 3), kit_bytes().u32(0)).file(), -1},
        {"tag byte 0x1F", kit_bwd().chunk(std::string("\x1FOBJ", 4), kit_bytes().u32(0)).file(), -1},
        {"size below the head", kit_bwd().chunk_sized("OBJ", 7, {0, 0, 0, 0}).file(), -1},
        {"size zero", kit_bwd().chunk_sized("OBJ", 0, {0, 0, 0, 0}).file(), -1},
        {"size past the end", kit_bwd().chunk_sized("OBJ", 13, {0, 0, 0, 0}).file(), -1},
        {"size near 4 GiB", kit_bwd().chunk_sized("OBJ", 0xFFFFFFF8u, {0, 0, 0, 0}).file(), -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(count_chunks(c.file), c.expected) << c.what;
    }

    // A valid container of 12 bytes with no chunks; the three checks below spoil one thing each.
    std::vector<uint8_t> head = kit_bwd().file();
    EXPECT_EQ(bwd_chunks(head.data(), 11, nullptr, 0), -1) << "11 bytes are too short for the head";
    // The length 12 would pass as a bare head, so the null pointer alone has to cause the failure.
    EXPECT_EQ(bwd_chunks(nullptr, 12, nullptr, 0), -1) << "a null buffer is no container";
    // Replaces the fourth magic byte and leaves the rest valid, so nothing else can explain the
    // refusal.
    head[3] = 'X';
    EXPECT_EQ(count_chunks(head), -1) << "the magic needs its zero byte";
}

TEST(BwdChunks, FillsAtMostMaxAndCountsAll)
{
    std::vector<uint8_t> f = kit_bwd()
                                 .chunk("REV", kit_bytes().str("1.22"))
                                 .chunk("OBJ", kit_bytes().zeros(52))
                                 .chunk("NAVP", kit_bytes().zeros(30))
                                 .file();
    bwd_chunk out[2];
    // The filler makes a field the walker did not write show up, including a missing zero after a
    // three-letter tag.
    std::memset(out, 0xAB, sizeof out);
    // Room for 2 but a count of 3 lets a caller notice that its array was too small. The assertion
    // stops the test before unfilled entries are read.
    ASSERT_EQ(bwd_chunks(f.data(), f.size(), out, 2), 3) << "the count covers every chunk";
    EXPECT_STREQ(out[0].tag, "REV");
    EXPECT_EQ(out[0].len, 4u);
    // 12 bytes of container head plus 8 of chunk head put the first payload at 20; no payload is
    // copied.
    EXPECT_EQ(out[0].data, f.data() + 20) << "the payload points into the buffer after the chunk head";
    EXPECT_STREQ(out[1].tag, "OBJ");
    EXPECT_EQ(out[1].len, 52u);
    // 12 for the container head, 12 for the whole REV chunk (8 + 4) and 8 for this chunk's own
    // head give offset 32.
    EXPECT_EQ(out[1].data, f.data() + 12 + 12 + 8);
}

TEST(BwdDecoders, Incl)
{
    uint16_t id = 0;
    // Ten characters and the terminating zero, which is the longest name the decoder writes.
    char name[11];
    // An id with the top bit set shows that it comes back as an unsigned 16-bit value.
    owned_chunk ok("INCL", kit_bwd_incl(0xFFFE, "USERSTAR"));
    ASSERT_EQ(bwd_incl(&ok.c, &id, name), 0);
    EXPECT_EQ(id, 0xFFFE);
    EXPECT_STREQ(name, "USERSTAR");

    // Fourteen letters with no zero after them: the decoder must stop at the payload's length and
    // then cut the name to ten.
    owned_chunk longer("INCL", kit_bytes().u16(12).str("ABCDEFGHIJKLMN"));
    ASSERT_EQ(bwd_incl(&longer.c, &id, name), 0) << "a name running to the payload end is fine";
    EXPECT_STREQ(name, "ABCDEFGHIJ") << "names are cut to 10 characters";
    EXPECT_EQ(id, 12);

    owned_chunk blanks("INCL", kit_bwd_incl(3, "SCN1  "));
    ASSERT_EQ(bwd_incl(&blanks.c, &id, name), 0);
    EXPECT_STREQ(name, "SCN1") << "trailing blanks are removed";

    owned_chunk empty("INCL", kit_bwd_incl(3, ""));
    owned_chunk only_blanks("INCL", kit_bwd_incl(3, "   "));
    // Two bytes hold the id but leave no room for a name.
    owned_chunk short_payload("INCL", kit_bytes().u16(3));
    // The body is valid and the tag differs in its last letter alone, so a failure can come from
    // nothing but the tag comparison.
    owned_chunk other_tag("INCM", kit_bwd_incl(3, "X"));
    EXPECT_EQ(bwd_incl(&empty.c, &id, name), -1) << "an empty name fails";
    EXPECT_EQ(bwd_incl(&only_blanks.c, &id, name), -1) << "a name of blanks is empty";
    EXPECT_EQ(bwd_incl(&short_payload.c, &id, name), -1) << "a payload below 3 bytes fails";
    EXPECT_EQ(bwd_incl(&other_tag.c, &id, name), -1) << "the tag must be INCL";
}

TEST(BwdDecoders, Navp)
{
    kit_bytes p;
    p.i32(-100).i32(200).i32(300000).i32(0x00018000); // 1.5 in 16.16
    // These fields start at offset 16. The 7 at 20 and the 0xCC at 26 go unchecked; they keep the
    // later fields at 22, 24 and 27.
    p.i16(-2).u16(0xFFFE).u16(7).i16(-3).u16(0xBEEF).u8(0xCC).u8(200);
    // Guards the test's own layout: four 32-bit values, five 16-bit values and two bytes make 16 +
    // 10 + 2 = 28.
    ASSERT_EQ(p.size(), 28u);
    bwd_nav nav;
    owned_chunk exact("NAVP", p);
    ASSERT_EQ(bwd_navp(&exact.c, &nav), 0);
    EXPECT_EQ(nav.coord[0], -100);
    EXPECT_EQ(nav.coord[1], 200);
    EXPECT_EQ(nav.coord[2], 300000);
    // The fixed-point value is divided by 65,536: 0x00018000 is 98,304, which gives 1.5.
    EXPECT_FLOAT_EQ(nav.value, 1.5f);
    EXPECT_EQ(nav.param16, -2) << "i16 at 16 is sign-extended";
    // The same two bytes as param16, but read without a sign: 65,534 instead of -2.
    EXPECT_EQ(nav.param18, 0xFFFEu);
    EXPECT_EQ(nav.param22, -3) << "i16 at 22 is sign-extended";
    EXPECT_EQ(nav.radius, 0xBEEFu);
    // 200 is above 127, so reading this byte as signed would give -56.
    EXPECT_EQ(nav.param27, 200u);
    EXPECT_STREQ(nav.name, "") << "a 28-byte payload has no name";

    // Reuses nav, so the name and value checked below must replace those of the first decode.
    // -65,536 in 16.16 is -1.0.
    owned_chunk named("NAVP", kit_bwd_navp(1, 2, 3, -65536, 500, std::string(60, 'N')));
    ASSERT_EQ(bwd_navp(&named.c, &nav), 0);
    EXPECT_EQ(std::string(nav.name), std::string(44, 'N')) << "names are cut to 44 characters";
    EXPECT_FLOAT_EQ(nav.value, -1.0f);

    owned_chunk short_payload("NAVP", kit_bytes().zeros(27));
    EXPECT_EQ(bwd_navp(&short_payload.c, &nav), -1) << "27 bytes are too short";
}

TEST(BwdDecoders, PtblSizes)
{
    std::unique_ptr<bwd_ptbl> t(new bwd_ptbl);
    // The payload is a 64-byte name followed by 28-byte points, and a partial point is dropped. 91
    // bytes leave 27, so no point; 92 leave 28, so one. 1,883 leave 1,819, which is 64 points and
    // a rest. 1,884 leave 1,820, exactly 65 points, one more than the table takes, and the decode
    // fails.
    struct {
        size_t len;
        int result;
        uint32_t count;
    } cases[] = {{63, -1, 0}, {64, 0, 0}, {91, 0, 0}, {92, 0, 1}, {1883, 0, 64}, {1884, -1, 0}};
    for (const auto &c : cases) {
        kit_bytes p;
        p.fixed("LOOP1", 64);
        // Cuts the name field for length 63 and appends zero bytes for the longer rows.
        p.b.resize(c.len);
        owned_chunk ch("PTBL", p);
        EXPECT_EQ(bwd_ptbl_decode(&ch.c, t.get()), c.result) << c.len << " payload bytes";
        // The count in a failing row is a filler, so count and name are compared after a success
        // alone.
        if (c.result == 0) {
            EXPECT_EQ(t->count, c.count) << c.len << " payload bytes";
            EXPECT_STREQ(t->name, "LOOP1");
        }
    }

    // Of the seven numbers given for a point, the first six end up in v and the seventh in last.
    owned_chunk two("PTBL",
                    kit_bwd_ptbl("PATH A  ", {{1, -2, 3, 90, 180, -45, 1000}, {4, 5, 6, 0, 0, 0, -7}}));
    ASSERT_EQ(bwd_ptbl_decode(&two.c, t.get()), 0);
    EXPECT_STREQ(t->name, "PATH A") << "trailing blanks of the name are removed";
    ASSERT_EQ(t->count, 2u);
    EXPECT_FLOAT_EQ(t->points[0].v[1], -2.0f);
    EXPECT_FLOAT_EQ(t->points[0].v[5], -45.0f);
    EXPECT_EQ(t->points[0].last, 1000);
    EXPECT_FLOAT_EQ(t->points[1].v[2], 6.0f);
    EXPECT_EQ(t->points[1].last, -7);
    EXPECT_FLOAT_EQ(t->points[2].v[0], 0.0f) << "points past the count are zero";
}

TEST(BwdDecoders, TskLines)
{
    // The first semicolon splits number from text. Without one the number is -1 and the whole line
    // is text. With one, parsing stops at the first character that is no digit, so "+5x" gives 5
    // and "abc" gives 0. Numbers past 32 bits are clamped: 2147483648 becomes INT32_MAX. Blanks
    // around the line are dropped, while later semicolons stay in the text.
    struct {
        std::string line;
        int32_t number;
        const char *text;
    } cases[] = {
        {"12;attack", 12, "attack"},
        {"patrol", -1, "patrol"},
        {"  -7;spin 1,2  ", -7, "spin 1,2"},
        {"+5x;a;b", 5, "a;b"},
        {"abc;rest", 0, "rest"},
        {";", 0, ""},
        {"99999999999;big", INT32_MAX, "big"},
        {"-99999999999;small", INT32_MIN, "small"},
        {"2147483647;edge", INT32_MAX, "edge"},
        {"-2147483648;edge", INT32_MIN, "edge"},
        {"2147483648;over", INT32_MAX, "over"},
    };
    for (const auto &c : cases) {
        owned_chunk ch("TSK", kit_bwd_tsk(-3, 0x12345678, c.line));
        // Left uninitialised, so the values compared below have to come from the decoder.
        bwd_tsk t;
        ASSERT_EQ(bwd_tsk_decode(&ch.c, &t), 0) << c.line;
        EXPECT_EQ(t.number, c.number) << c.line;
        EXPECT_STREQ(t.text, c.text) << c.line;
        EXPECT_EQ(t.param0, -3) << "i16 at 0 is sign-extended";
        EXPECT_EQ(t.param2, 0x12345678u);
    }

    // No semicolon, so the 200 letters are text and the length limit applies to them directly.
    owned_chunk longline("TSK", kit_bwd_tsk(1, 2, std::string(200, 'x')));
    bwd_tsk t;
    ASSERT_EQ(bwd_tsk_decode(&longline.c, &t), 0);
    EXPECT_EQ(std::strlen(t.text), 127u) << "the line is cut to 127 characters";

    // 2 bytes for param0 and 4 for param2, with nothing left for the line.
    owned_chunk bare("TSK", kit_bytes().i16(4).u32(9));
    ASSERT_EQ(bwd_tsk_decode(&bare.c, &t), 0) << "six bytes hold an empty line";
    // An empty line has no semicolon, so it gets the same -1 as "patrol" above.
    EXPECT_EQ(t.number, -1);
    EXPECT_STREQ(t.text, "");

    owned_chunk short_payload("TSK", kit_bytes().zeros(5));
    // "TSKS" begins with "TSK", so a comparison of the first three letters would wrongly accept
    // it.
    owned_chunk four_letters("TSKS", kit_bwd_tsk(1, 2, "1;x"));
    EXPECT_EQ(bwd_tsk_decode(&short_payload.c, &t), -1) << "5 bytes are too short";
    EXPECT_EQ(bwd_tsk_decode(&four_letters.c, &t), -1) << "the tag is compared exactly";
}

TEST(BwdDecoders, MusiTexts)
{
    // The text must be "track" in any case, directly followed by a digit. It is cut to 15
    // characters before the number is read, so "track12345678901234" keeps ten digits, while
    // "track9999999999" just fits and is clamped to INT32_MAX.
    struct {
        const char *text;
        int result;
        int track;
    } cases[] = {
        {"TRACK07", 0, 7},
        {"track12", 0, 12},
        {"Track3 ", 0, 3},
        {"track0", 0, 0},
        {"trackX", -1, 55},
        {"track", -1, 55},
        {"tracks1", -1, 55},
        {"music5", -1, 55},
        {"track9999999999", 0, INT32_MAX},
        {"track2147483647", 0, INT32_MAX},
        {"track12345678901234", 0, 1234567890}, // cut to 15 characters first
    };
    for (const auto &c : cases) {
        owned_chunk ch("MUSI", kit_bwd_musi(c.text));
        // A preset that no row yields as a number: rows that fail expect 55 back, which shows that
        // a refused text leaves the caller's track alone.
        int track = 55;
        EXPECT_EQ(bwd_musi(&ch.c, &track), c.result) << c.text;
        EXPECT_EQ(track, c.track) << c.text;
    }
    owned_chunk short_payload("MUSI", kit_bytes().u16(0));
    int track = 55;
    EXPECT_EQ(bwd_musi(&short_payload.c, &track), -1) << "2 bytes are too short";
}

TEST(BwdDecoders, Obj)
{
    kit_bytes p;
    // Offsets 0, 2 and 4. The nine 32-bit vector values follow at 6 and end at 42, so they are not
    // aligned to four bytes.
    p.u16(0x8001).u16(0xFFFF).i16(-5);
    for (int i = 0; i < 9; i++) {
        // Gives each value its own number, so a mixed-up vector shows: -1000 to -3000 belong to
        // vec_a, -4000 to -6000 to vec_b and -7000 to -9000 to vec_c.
        p.i32(-1000 * (i + 1));
    }
    // These land at 42, 44, 46, 48 and 50. The two 0xEEEE words stand at offsets no check reads,
    // and would show if param48 were taken from a neighbour.
    p.u16(0x4242).u16(0x4343).u16(0xEEEE).u16(777).u16(0xEEEE);
    ASSERT_EQ(p.size(), 52u);
    owned_chunk ch("OBJ", p);
    bwd_obj o;
    ASSERT_EQ(bwd_obj_decode(&ch.c, &o), 0);
    EXPECT_EQ(o.index, 0x8001);
    EXPECT_EQ(o.param2, 0xFFFF);
    EXPECT_EQ(o.param4, -5);
    EXPECT_EQ(o.vec_a[0], -1000);
    EXPECT_EQ(o.vec_a[2], -3000);
    EXPECT_EQ(o.vec_b[0], -4000);
    EXPECT_EQ(o.vec_c[2], -9000);
    EXPECT_EQ(o.param42, 0x4242);
    EXPECT_EQ(o.param44, 0x4343);
    EXPECT_EQ(o.param48, 777);

    // Drops the final byte, which belongs to a word not checked above, yet the decoder still
    // demands the full 52.
    p.b.pop_back();
    owned_chunk short_payload("OBJ", p);
    EXPECT_EQ(bwd_obj_decode(&short_payload.c, &o), -1) << "51 bytes are too short";
}

TEST(BwdDecoders, Gps)
{
    kit_bwd_unit u;
    u.mek_id = 0x1234;
    u.chassis_id = 0x0042;
    u.wave = 3;
    u.first = 1;
    u.side = 0;
    u.skill[0] = 0x1FF; // only the low byte is read
    // 850 does not fit in a byte, so this value has to be read as 16 bits, unlike skill[0] before
    // it.
    u.skill[1] = 850;
    u.skill[2] = 1;
    u.skill[3] = 700;
    u.skill[4] = 3;
    u.chassis = "ALDRUN";
    u.variant = "ALD00STD";
    u.pilot = "Pilot Name";
    owned_chunk ch("GPS", kit_bwd_gps(u));
    bwd_gps g;
    ASSERT_EQ(bwd_gps_decode(&ch.c, &g), 0);
    EXPECT_EQ(g.mek_id, 0x1234);
    EXPECT_EQ(g.chassis_id, 0x42);
    EXPECT_EQ(g.file_index, 3u);
    EXPECT_EQ(g.first, 1u);
    EXPECT_EQ(g.player, 1u) << "a zero byte at 6 is the player";
    EXPECT_EQ(g.skill[0], 0xFFu);
    EXPECT_EQ(g.skill[1], 850u);
    EXPECT_EQ(g.skill[3], 700u);
    EXPECT_EQ(g.skill[4], 3u);
    EXPECT_STREQ(g.chassis_file, "ALDRUN");
    EXPECT_STREQ(g.variant, "ALD00STD");
    EXPECT_STREQ(g.text1, "Pilot Name");
    EXPECT_STREQ(g.text2, "");

    // None of these three values is kept, whereas the 3 above came through unchanged.
    for (uint16_t s4 : {0, 7, 5}) {
        u.skill[4] = s4;
        // A value other than zero at byte 6 turns the player flag off.
        u.side = 2;
        owned_chunk c2("GPS", kit_bwd_gps(u));
        ASSERT_EQ(bwd_gps_decode(&c2.c, &g), 0);
        EXPECT_EQ(g.skill[4], 1u) << "byte 16 of " << s4 << " is replaced by 1";
        EXPECT_EQ(g.player, 0u);
    }

    // Strings: long runs are cut to the field, an unprintable byte stops the scan.
    kit_bytes p;
    // Strings start at byte 28, and a run of zeros counts as one separator, so the double zero
    // yields no empty string. The part of a run that is cut off is skipped and does not spill into
    // the next field: after 32 of the 40 letters, text2 is still "fourth". A fifth string has no
    // field and is ignored.
    p.zeros(28).str("CHASSISFILE1").u8(0).u8(0).str("V").u8(0).str(std::string(40, 't')).u8(0);
    p.str("fourth").u8(0).str("fifth");
    owned_chunk strs("GPS", p);
    ASSERT_EQ(bwd_gps_decode(&strs.c, &g), 0);
    EXPECT_STREQ(g.chassis_file, "CHASSISFI") << "cut to 9 characters";
    EXPECT_STREQ(g.variant, "V");
    EXPECT_EQ(std::string(g.text1), std::string(32, 't')) << "cut to 32 characters";
    EXPECT_STREQ(g.text2, "fourth");

    kit_bytes q;
    // A zero between the words would have put "TWO" in variant; the byte 1 ends the scan instead.
    q.zeros(28).str("ONE").u8(1).str("TWO");
    owned_chunk stop("GPS", q);
    ASSERT_EQ(bwd_gps_decode(&stop.c, &g), 0);
    EXPECT_STREQ(g.chassis_file, "ONE");
    EXPECT_STREQ(g.variant, "") << "a byte 1 ends the scan";

    // A non-zero filler, without which the zeroing on failure could not be told from memory that
    // was zero already.
    std::memset(&g, 0x5A, sizeof g);
    owned_chunk short_payload("GPS", kit_bytes().zeros(27));
    EXPECT_EQ(bwd_gps_decode(&short_payload.c, &g), -1) << "27 bytes are too short";
    EXPECT_EQ(g.mek_id, 0) << "the record is zeroed even on failure";
    EXPECT_STREQ(g.chassis_file, "");
}

TEST(BwdTexmap, FramesRatesAndModes)
{
    // BMPJ chunks collect in a pending list, and the next BMID hands that list to its slot and
    // starts a new one. Slot 5 thus gets "a" and "b", and slot 6 gets "c" alone. A BMID of kind 1
    // defines a slot; kind 0 stores the last name as the alternative name.
    std::vector<uint8_t> f = kit_bwd()
                                 .chunk("BMPJ", kit_bwd_bmpj(11, "a"))
                                 .chunk("BMPJ", kit_bwd_bmpj(12, "b"))
                                 .chunk("BMID", kit_bwd_bmid(5, 1))
                                 .chunk("BMPJ", kit_bwd_bmpj(13, "c"))
                                 .chunk("BMID", kit_bwd_bmid(6, 1))
                                 .chunk("BSEC", kit_bwd_slot_value(6, 1, 30))
                                 .chunk("BSEC", kit_bwd_slot_value(5, 0, 99)) // flag byte not 1: ignored
                                 .chunk("BMPJ", kit_bwd_bmpj(14, "ALTNAME"))
                                 .chunk("BMID", kit_bwd_bmid(7, 0))
                                 .chunk("BMID", kit_bwd_bmid(8, 0)) // no BMPJ since the last BMID
                                 .chunk("BMEN", kit_bwd_slot_value(9, 1, 0xFFFE))
                                 .file();
    std::unique_ptr<bwd_texmap> m(new bwd_texmap);
    ASSERT_EQ(bwd_texmap_decode(f.data(), f.size(), m.get()), 0);
    // Slots 5 and 6; slots 7 to 9 appear in the container but are not defined.
    EXPECT_EQ(m->ndefined, 2);
    EXPECT_EQ(m->defined[5], 1);
    EXPECT_EQ(m->frame_count[5], 2);
    EXPECT_STREQ(m->frames[5][0], "a");
    EXPECT_STREQ(m->frames[5][1], "b");
    EXPECT_STREQ(m->first_frame[5], "a");
    EXPECT_EQ(m->image_id[5], 12) << "the image id of the slot's last BMPJ";
    // The BSEC for slot 5 carries 99 with flag 0, so a rate of 99 here would mean the flag was not
    // checked.
    EXPECT_EQ(m->rate[5], 45) << "several frames run at 45";
    EXPECT_EQ(m->mode[5], 1);
    EXPECT_EQ(m->defined[6], 1);
    EXPECT_EQ(m->frame_count[6], 1) << "a BMID restarts the frame list";
    EXPECT_STREQ(m->frames[6][0], "c");
    EXPECT_EQ(m->rate[6], 30) << "the BSEC value sets the rate";
    EXPECT_EQ(m->has_alt[7], 1);
    EXPECT_STREQ(m->alt_name[7], "ALTNAME");
    EXPECT_EQ(m->defined[7], 0) << "kind 0 does not define the slot";
    EXPECT_EQ(m->has_alt[8], 0) << "kind 0 needs a BMPJ since the last BMID";
    // 0xFFFE read as a signed 16-bit number is -2.
    EXPECT_EQ(m->mode[9], -2) << "BMEN sets the signed mode";
    EXPECT_EQ(m->rate[9], 45) << "BMEN turns a zero rate into 45";
}

TEST(BwdTexmap, FrameListLimitsAndBadInput)
{
    kit_bwd b;
    // Names F0 to F33 are two more than a list holds, so F32 and F33 have to go while the chunks
    // after them still count.
    for (int i = 0; i < 34; i++) {
        b.chunk("BMPJ", kit_bwd_bmpj(static_cast<uint16_t>(i), "F" + std::to_string(i)));
    }
    b.chunk("BMID", kit_bwd_bmid(255, 1));
    b.chunk("BMPJ", kit_bwd_bmpj(1, "LONGERTHAN12CHARS"));
    b.chunk("BMPJ", kit_bytes().u16(1)); // too short: ignored
    b.chunk("BMID", kit_bwd_bmid(0, 1));
    // One byte is too short for a slot and a kind; slot 1 is checked below to stay undefined.
    b.chunk("BMID", kit_bytes().u8(1)); // too short: ignored
    std::vector<uint8_t> f = b.file();
    std::unique_ptr<bwd_texmap> m(new bwd_texmap);
    ASSERT_EQ(bwd_texmap_decode(f.data(), f.size(), m.get()), 0);
    EXPECT_EQ(m->frame_count[255], 32) << "the frame list holds 32 names";
    EXPECT_STREQ(m->frames[255][31], "F31") << "names past 32 are dropped";
    EXPECT_STREQ(m->first_frame[0], "LONGERTHAN12") << "names are cut to 12 characters";
    EXPECT_EQ(m->frame_count[0], 1);
    EXPECT_EQ(m->defined[1], 0);

    std::vector<uint8_t> bmid_first = kit_bwd().chunk("BMID", kit_bwd_bmid(3, 1)).file();
    ASSERT_EQ(bwd_texmap_decode(bmid_first.data(), bmid_first.size(), m.get()), 0);
    EXPECT_EQ(m->defined[3], 0) << "a BMID before any BMPJ binds nothing";

    std::vector<uint8_t> empty = kit_bwd().file();
    // A stale count that the decode must reset, since an empty container defines no slot.
    m->ndefined = 9;
    ASSERT_EQ(bwd_texmap_decode(empty.data(), empty.size(), m.get()), 0) << "an empty container is a map";
    EXPECT_EQ(m->ndefined, 0);

    // The length word is 4 too high, so decoding fails although the BMPJ chunk itself is well
    // formed.
    std::vector<uint8_t> bad = kit_bwd().chunk("BMPJ", kit_bwd_bmpj(1, "x")).file(4);
    EXPECT_EQ(bwd_texmap_decode(bad.data(), bad.size(), m.get()), -1) << "an invalid container fails";
}
