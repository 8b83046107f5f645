// Tests of the instant-action map and group-file writer, read back through the BWD reader.
#include "lance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bwd.h"
#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_prj.h"
#include "prj.h"

namespace
{

// The id and name are what the tests later look for in the written files. No expectation here
// reads the three payload bytes, so they only give the record some content.
kit_prj_record rec(uint16_t id, const std::string &name)
{
    kit_prj_record r;
    r.id = id;
    r.name = name;
    r.file_name = name;
    r.payload = {1, 2, 3};
    return r;
}

// An archive with some of the records the writer looks up: insignia 0 and 2
// and the camouflage bitmap, two model records and one standard loadout.
struct lance_fixture : ::testing::Test {
    std::string dir;
    prj_archive *archive = nullptr;

    // A failed ASSERT in here makes gtest skip the test body, so the tests can use archive without
    // checking it again. The archive is written to disk first because prj_open takes a path.
    void SetUp() override
    {
        dir = kit_tmpdir();
        kit_prj_archive a;
        // The gaps matter: CRESTBLU and CRESTWHT have no record, so a test can ask for an insignia
        // whose lookup fails and see id 0 written beside the name.
        kit_prj_type cel{"CEL", {rec(3, "CRESTRED"), rec(5, "CRESTGRN"), rec(9, "CAMOGREY")}};
        // 0x1234 has two different bytes, so a swapped byte order would show in the byte-for-byte
        // comparison. BREVIK is left out on purpose of the lookup-failure case, which expects
        // chassis id 0xFFFF.
        kit_prj_type bwd{"BWD", {rec(0x1234, "ALDRUN"), rec(40, "CASKEL")}};
        // Each listed name is a standard loadout. BRV00STD is absent, which separates "standard
        // but not found" (0xFFFF) from "not the standard loadout" (0xFFFE).
        kit_prj_type mek{"MEK", {rec(17, "ALD00STD"), rec(18, "CSK00STD")}};
        a.types = {cel, bwd, mek};
        ASSERT_TRUE(kit_prj_write(dir + "/KZ7.PRJ", a));
        char err[PRJ_ERRLEN] = "";
        archive = prj_open((dir + "/KZ7.PRJ").c_str(), err, sizeof err);
        ASSERT_NE(archive, nullptr) << err;
    }
    // The archive file lies inside dir, so it is closed before the folder is removed.
    void TearDown() override
    {
        prj_close(archive);
        kit_rmtree(dir);
    }
};

// Works in two passes: the first call has no output array and only returns the chunk count, the
// second fills a vector of that size. A count of zero or below gives an empty vector, which the
// callers' size checks then report. Callers that decode the chunks keep the file bytes in a local
// variable meanwhile; the one that passes a temporary uses only the count.
std::vector<bwd_chunk> chunks_of(const std::vector<uint8_t> &f)
{
    int n = bwd_chunks(f.data(), f.size(), nullptr, 0);
    std::vector<bwd_chunk> out(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) {
        bwd_chunks(f.data(), f.size(), out.data(), n);
    }
    return out;
}

// The start shared by both kinds of file. A chunk takes 8 bytes plus its payload, so REV is 12
// bytes and DTBL 28; with 12 bytes of file head that makes the 52 bytes used in the size checks.
kit_bwd lance_head()
{
    kit_bwd b;
    b.chunk("REV", std::vector<uint8_t>{'1', '.', '2', '2'}).chunk("DTBL", std::vector<uint8_t>(20, 0));
    return b;
}

// Clearing the whole struct first leaves no stray bytes behind the strings or in fields that are
// not set here. snprintf cuts a text longer than its field and still ends it with a NUL. The mech
// row is stored unchecked, so tests can pass rows outside the table.
lance_unit unit(int mech, const char *loadout, const char *pilot)
{
    lance_unit u;
    std::memset(&u, 0, sizeof u);
    u.mech = mech;
    std::snprintf(u.loadout, sizeof u.loadout, "%s", loadout);
    std::snprintf(u.pilot, sizeof u.pilot, "%s", pilot);
    return u;
}

} // namespace

// Insignia 2 goes to slot 20, insignia 1 to slot 21 and the camouflage to slot 1. Each BMPJ gives
// an image and the BMID after it gives the slot and a frame count of 1, so the order of the pairs
// is part of the format. The bytes are compared first, then the reader decodes the same file as a
// second check.
TEST_F(lance_fixture, InstmapIsByteExactAndDecodes)
{
    ASSERT_EQ(lance_write_instmap(archive, dir.c_str(), 2, 1), 0);
    std::vector<uint8_t> got = kit_read_file(dir + "/INSTMAP1.BWD");
    // Insignia 2 is in the archive (id 5), insignia 1 is not (id 0).
    std::vector<uint8_t> want = lance_head()
                                    .chunk("BMPJ", kit_bwd_bmpj(5, "CRESTGRN"))
                                    .chunk("BMID", kit_bwd_bmid(20, 1))
                                    .chunk("BMPJ", kit_bwd_bmpj(0, "CRESTBLU"))
                                    .chunk("BMID", kit_bwd_bmid(21, 1))
                                    .chunk("BMPJ", kit_bwd_bmpj(9, "CAMOGREY"))
                                    .chunk("BMID", kit_bwd_bmid(1, 1))
                                    .file();
    ASSERT_EQ(got.size(), 148u) << "52 + 3 x (20 + 12) bytes for 8-letter names";
    EXPECT_EQ(got, want) << "the file matches the chunk layout byte for byte";
    EXPECT_EQ(got[8], 28) << "the largest chunk is the 28-byte DTBL";

    std::unique_ptr<bwd_texmap> m(new bwd_texmap);
    ASSERT_EQ(bwd_texmap_decode(got.data(), got.size(), m.get()), 0);
    EXPECT_EQ(m->ndefined, 3);
    struct {
        int slot;
        const char *name;
        uint16_t id;
    } slots[] = {{20, "CRESTGRN", 5}, {21, "CRESTBLU", 0}, {1, "CAMOGREY", 9}};
    for (const auto &s : slots) {
        EXPECT_EQ(m->defined[s.slot], 1) << "slot " << s.slot;
        EXPECT_EQ(m->frame_count[s.slot], 1) << "slot " << s.slot;
        EXPECT_EQ(m->rate[s.slot], 0) << "one frame: rate 0, slot " << s.slot;
        EXPECT_STREQ(m->first_frame[s.slot], s.name);
        EXPECT_EQ(m->image_id[s.slot], s.id) << "slot " << s.slot;
    }
}

// Valid indices run from 0 to 5. Each argument is checked on its own and has its own default: 0
// (CRESTRED) for the first, 1 (CRESTBLU) for the second. So {-2000000000, 5} replaces only the
// first and keeps CRESTWHT. The names are expected even where the archive has no such record.
TEST_F(lance_fixture, InsigniaIndicesOutOfRangeTakeTheDefaults)
{
    struct {
        int a, b;
        const char *name_a, *name_b;
    } cases[] = {
        {9, 9, "CRESTRED", "CRESTBLU"},   {6, 6, "CRESTRED", "CRESTBLU"},
        {-1, -1, "CRESTRED", "CRESTBLU"}, {-2000000000, 5, "CRESTRED", "CRESTWHT"},
        {5, 0, "CRESTWHT", "CRESTRED"},
    };
    std::unique_ptr<bwd_texmap> m(new bwd_texmap);
    for (const auto &c : cases) {
        // Each case overwrites the same INSTMAP1.BWD, so the file must be read back before the
        // next write.
        ASSERT_EQ(lance_write_instmap(archive, dir.c_str(), c.a, c.b), 0);
        std::vector<uint8_t> f = kit_read_file(dir + "/INSTMAP1.BWD");
        ASSERT_EQ(bwd_texmap_decode(f.data(), f.size(), m.get()), 0);
        EXPECT_STREQ(m->first_frame[20], c.name_a) << "insignia " << c.a;
        EXPECT_STREQ(m->first_frame[21], c.name_b) << "insignia " << c.b;
    }
}

TEST_F(lance_fixture, RefusesNullArchiveAndUnwritablePaths)
{
    lance_unit units[3] = {unit(0, "ALD00STD", "A"), unit(1, "X", "B"), unit(2, "Y", "C")};
    // These three calls get paths that could be written, so only the null archive can make them
    // fail. The checks below then show that the refusal comes before INSTMAP1.BWD or USERSTAR.BWD
    // is created.
    EXPECT_EQ(lance_write_instmap(nullptr, dir.c_str(), 0, 1), -1) << "a null archive is refused";
    EXPECT_EQ(lance_write_star(nullptr, (dir + "/S.BWD").c_str(), units, 3, 0, 0), -1);
    EXPECT_EQ(lance_write_all(nullptr, dir.c_str(), units, units, 1), -1);
    EXPECT_FALSE(kit_exists(dir + "/INSTMAP1.BWD")) << "nothing is written for a null archive";
    EXPECT_FALSE(kit_exists(dir + "/USERSTAR.BWD"));

    // The missing parent folders make creating a file fail here, with a valid archive, so the
    // failure comes from the path alone.
    std::string nowhere = dir + "/no/such/folder";
    EXPECT_EQ(lance_write_instmap(archive, nowhere.c_str(), 0, 1), -1)
        << "a file that cannot be created fails";
    EXPECT_EQ(lance_write_star(archive, (nowhere + "/S.BWD").c_str(), units, 3, 0, 0), -1);
    EXPECT_EQ(lance_write_all(archive, nowhere.c_str(), units, units, 1), -1);
    EXPECT_EQ(lance_write_instmap(archive, nullptr, 0, 1), -1);
}

// Covers the outcome for each kind of unit in one file. Five units go in and three come out, since
// rows 18 and -1 lie outside the 18-row table. The arguments 3 and 4 are the wave and the skill
// row.
TEST_F(lance_fixture, StarFileLayoutAndReadBack)
{
    lance_unit units[5] = {
        unit(0, "ald00std", "First Pilot Name"), // 16 characters: cut to 15
        unit(18, "ALD00STD", "Skipped"),         // no such model row
        unit(-1, "ALD00STD", "Skipped too"),     // negative rows are out of range too
        unit(2, "CSK00XL", "Third"),             // not the standard loadout
        unit(1, "BRV00STD", "Fourth"),           // standard, but not in the archive
    };
    std::string path = dir + "/EN03STAR.BWD";
    ASSERT_EQ(lance_write_star(archive, path.c_str(), units, 5, 3, 4), 0);
    std::vector<uint8_t> got = kit_read_file(path);

    // The loadout is matched ignoring case, giving id 17 for "ald00std", but the text is stored as
    // it was passed.
    kit_bwd_unit u0;
    u0.mek_id = 17;
    u0.chassis_id = 0x1234;
    u0.wave = 3;
    u0.first = 1;
    u0.side = 2;
    const uint16_t row4[5] = {3, 550, 1, 550, 3};
    std::memcpy(u0.skill, row4, sizeof row4);
    u0.chassis = "ALDRUN";
    u0.variant = "ald00std";
    u0.pilot = "First Pilot Nam";
    // Copies keep the wave, side and skills of u0, so just the fields that differ are set.
    // Forgetting one, such as first, would carry over the value of the unit before.
    kit_bwd_unit u2 = u0;
    u2.mek_id = 0xFFFE;
    u2.chassis_id = 40;
    u2.first = 0;
    u2.chassis = "CASKEL";
    u2.variant = "CSK00XL";
    u2.pilot = "Third";
    kit_bwd_unit u3 = u2;
    u3.mek_id = 0xFFFF;
    u3.chassis_id = 0xFFFF;
    u3.chassis = "BREVIK";
    u3.variant = "BRV00STD";
    u3.pilot = "Fourth";
    // The explicit length of 4 keeps the NUL as part of the tag; a string built from the literal
    // alone would stop before it and hold three characters.
    std::vector<uint8_t> want = lance_head()
                                    .chunk(std::string("GPS\0", 4), kit_bwd_gps(u0))
                                    .chunk(std::string("GPS\0", 4), kit_bwd_gps(u2))
                                    .chunk(std::string("GPS\0", 4), kit_bwd_gps(u3))
                                    .file();
    ASSERT_EQ(got.size(), 52u + 3 * 92) << "three written units of 92 bytes";
    EXPECT_EQ(got, want) << "the file matches the unit-record layout byte for byte";

    // Chunks 0 and 1 are REV and DTBL, so the first unit is chunk 2 and the next written one chunk
    // 3.
    std::vector<bwd_chunk> cs = chunks_of(got);
    ASSERT_EQ(cs.size(), 5u);
    bwd_gps g;
    ASSERT_EQ(bwd_gps_decode(&cs[2], &g), 0);
    EXPECT_EQ(g.mek_id, 17);
    EXPECT_EQ(g.chassis_id, 0x1234);
    EXPECT_EQ(g.file_index, 3u);
    EXPECT_EQ(g.first, 1u);
    EXPECT_EQ(g.player, 0u) << "enemy units are not the player";
    EXPECT_EQ(g.skill[1], 550u);
    EXPECT_EQ(g.skill[4], 3u);
    EXPECT_STREQ(g.chassis_file, "ALDRUN");
    EXPECT_STREQ(g.variant, "ald00std");
    EXPECT_STREQ(g.text1, "First Pilot Nam");
    ASSERT_EQ(bwd_gps_decode(&cs[3], &g), 0);
    EXPECT_EQ(g.first, 0u) << "only unit 0 is first";
}

TEST_F(lance_fixture, PlayerGroupAndDifficultyRows)
{
    // lance_write_all takes no counts: it writes three units from each array, so both need at
    // least three. Row 17 is the last valid one, and its empty loadout does not keep the unit out
    // of the file.
    lance_unit own[3] = {unit(0, "ALD00STD", "Me"), unit(2, "CSK00STD", "Wing"), unit(17, "", "Third")};
    lance_unit enemy[3] = {unit(3, "", "E1"), unit(4, "", "E2"), unit(5, "", "E3")};
    // The difficulty is clamped to 0..2 and the row is 8 - difficulty - wave. Difficulty 0 gives
    // row 7 for wave 1 and row 3 for wave 5; 99 counts as 2 and gives 5 down to 1.
    struct {
        int difficulty;
        int rows[5];
    } cases[] = {
        {0, {7, 6, 5, 4, 3}},  {1, {6, 5, 4, 3, 2}},  {2, {5, 4, 3, 2, 1}},
        {-3, {7, 6, 5, 4, 3}}, {99, {5, 4, 3, 2, 1}},
    };
    // The second skill value differs in every row, so this one number tells which row was written.
    // Row 0 belongs to the player's group, and the cases do not reach row 8.
    const uint32_t skill1_of_row[9] = {0, 850, 700, 650, 550, 450, 350, 300, 250};
    for (const auto &c : cases) {
        ASSERT_EQ(lance_write_all(archive, dir.c_str(), own, enemy, c.difficulty), 0);
        std::vector<uint8_t> user = kit_read_file(dir + "/USERSTAR.BWD");
        std::vector<bwd_chunk> cs = chunks_of(user);
        ASSERT_EQ(cs.size(), 5u);
        bwd_gps g;
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(bwd_gps_decode(&cs[2 + i], &g), 0);
            EXPECT_EQ(g.player, i == 0 ? 1u : 0u) << "unit 0 of the player's group is the player's own";
            EXPECT_EQ(g.file_index, 0u);
            EXPECT_EQ(g.skill[1], 0u) << "the player's group has skill row 0";
        }
        for (int wave = 1; wave <= 5; wave++) {
            char name[32];
            // The two-digit format gives EN01STAR.BWD to EN05STAR.BWD, one file per wave.
            std::snprintf(name, sizeof name, "/EN%02dSTAR.BWD", wave);
            std::vector<uint8_t> f = kit_read_file(dir + name);
            std::vector<bwd_chunk> ec = chunks_of(f);
            ASSERT_EQ(ec.size(), 5u) << name;
            ASSERT_EQ(bwd_gps_decode(&ec[2], &g), 0) << name;
            EXPECT_EQ(g.file_index, static_cast<uint32_t>(wave)) << name;
            EXPECT_EQ(g.skill[1], skill1_of_row[c.rows[wave - 1]])
                << "difficulty " << c.difficulty << " wave " << wave << " takes row " << c.rows[wave - 1];
            EXPECT_EQ(g.mek_id, 0xFFFE) << "an empty loadout name is not the standard one";
        }
    }
}

// 21 units need 52 + 21 x 92 = 1,984 bytes, while a 22nd would make 2,076 and pass the limit of
// 2,048. The vector holds 22 units so that the failing call still has a real unit behind every
// index.
TEST_F(lance_fixture, StarFileCapacity)
{
    std::vector<lance_unit> units(22, unit(0, "ALD00STD", "P"));
    std::string path = dir + "/BIG.BWD";
    ASSERT_EQ(lance_write_star(archive, path.c_str(), units.data(), 21, 1, 1), 0);
    EXPECT_EQ(kit_read_file(path).size(), 52u + 21 * 92) << "21 units fit in 2,048 bytes";
    EXPECT_EQ(lance_write_star(archive, path.c_str(), units.data(), 22, 1, 1), -1)
        << "a unit that does not fit fails the write instead of being dropped";
    ASSERT_EQ(lance_write_star(archive, path.c_str(), units.data(), 0, 1, 1), 0);
    EXPECT_EQ(chunks_of(kit_read_file(path)).size(), 2u) << "no units: head, REV and DTBL";
}

// Needs no archive, so it does not use the fixture. The sets drop duplicates, so a repeated code
// or file name shows up as a size below 18.
TEST(LanceModels, TableColumns)
{
    ASSERT_EQ(lance_mech_count(), 18);
    std::set<std::string> codes, files;
    for (int i = 0; i < 18; i++) {
        EXPECT_EQ(std::strlen(lance_mech_code(i)), 3u) << "row " << i;
        EXPECT_GE(std::strlen(lance_mech_file(i)), 1u) << "row " << i;
        EXPECT_LE(std::strlen(lance_mech_file(i)), 8u) << "row " << i;
        EXPECT_GT(std::strlen(lance_mech_name(i)), 0u) << "row " << i;
        codes.insert(lance_mech_code(i));
        files.insert(lance_mech_file(i));
    }
    EXPECT_EQ(codes.size(), 18u) << "codes are unique";
    EXPECT_EQ(files.size(), 18u) << "file names are unique";
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and a
    // list of mixed types would not compile here. The result must be an empty string rather than
    // null, as EXPECT_STREQ tells the two apart.
    for (int i : {-1, 18, -2147483647 - 1, 2147483647}) {
        EXPECT_STREQ(lance_mech_code(i), "") << "index " << i;
        EXPECT_STREQ(lance_mech_file(i), "") << "index " << i;
        EXPECT_STREQ(lance_mech_name(i), "") << "index " << i;
    }
}
