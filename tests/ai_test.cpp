// Tests of the AI's loader half: AIT decoding and loading, the AI record's set-up, profiles, classes and waypoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ai.h"
#include "kit_ait.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "prj.h"

namespace
{

// Only kind, next and value vary between rows. The object is fixed at 0x40, and the remaining
// fields stay as kit_ait_row leaves them.
kit_ait_row row(uint16_t kind, uint8_t next, int16_t value = 0)
{
    kit_ait_row r;
    r.kind = kind;
    r.object = 0x40;
    r.value = value;
    r.next = next;
    return r;
}

// Each row carries its own index as its value, so a test can tell after decoding which source row
// landed in which slot. The next field cycles through 0 to 12.
kit_ait_situation situation(int16_t code, int rows)
{
    kit_ait_situation s;
    s.code = code;
    for (int i = 0; i < rows; i++) {
        s.rows.push_back(row(7, static_cast<uint8_t>(i % 13), static_cast<int16_t>(i)));
    }
    return s;
}

// Compares the raw bytes of the whole table, not its fields, so it holds only if everything,
// padding included, was cleared.
bool all_zero(const ai_table &t)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&t);
    return std::all_of(p, p + sizeof t, [](uint8_t b) { return b == 0; });
}

// Builds the payload bytes from the description and decodes them, passing on the result of
// ai_decode: 0 for success, -1 for bad input.
int decode(const kit_ait &ait, ai_table *out)
{
    std::vector<uint8_t> b = kit_ait_payload(ait).b;
    return ai_decode(b.data(), b.size(), out);
}

// ---------------------------------------------------------------------------
// AIT records

TEST(AiDecode, ReadsSituationsAndRows)
{
    kit_ait a;
    // The middle situation has no rows on purpose: it must keep its place without moving the rows
    // of the one after it.
    a.situations = {situation(3, 2), situation(-1, 0), situation(8, 1)};
    kit_ait_row r;
    r.kind = 2;
    r.object = 0x2101;
    r.value = -3;
    r.action = 2;
    r.next = 8;
    r.spare = 9;
    r.arg = 0x25;
    // The last situation's only row is the third row overall, so it is found again below as
    // t.rows[2].
    a.situations[2].rows[0] = r;
    ai_table t;
    ASSERT_EQ(decode(a, &t), 0);
    EXPECT_EQ(t.sit_count, 3);
    EXPECT_EQ(t.row_count, 3);
    // Each first index is the sum of the row counts before it: 0, then 0 + 2 = 2, then 2 + 0 = 2.
    // The empty situation therefore shares its start with the next one.
    const int16_t codes[] = {3, -1, 8}, rows[] = {2, 0, 1}, firsts[] = {0, 2, 2};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(t.sit_code[k], codes[k]) << "situation " << k;
        EXPECT_EQ(t.sit_rows[k], rows[k]) << "situation " << k;
        EXPECT_EQ(t.sit_first[k], firsts[k]) << "rows follow in situation order";
    }
    EXPECT_EQ(t.rows[1].value, 1);
    const ai_row &x = t.rows[2];
    EXPECT_EQ(x.kind, 2);
    EXPECT_EQ(x.object, 0x2101);
    EXPECT_EQ(x.value, -3);
    EXPECT_EQ(x.action, 2);
    EXPECT_EQ(x.next, 8);
    EXPECT_EQ(x.spare, 9);
    EXPECT_EQ(x.arg, 0x25) << "the argument is bytes 9 and 10";
    EXPECT_STREQ(t.name, "") << "decoding names nothing; the loader does";
}

TEST(AiDecode, CountsAreCutToTheTables)
{
    // 20 situations: the record stores 16 heads, each with 2 rows.
    kit_ait twenty;
    for (int k = 0; k < 20; k++) {
        twenty.situations.push_back(situation(static_cast<int16_t>(k % 13), 2));
    }
    ai_table t;
    ASSERT_EQ(decode(twenty, &t), 0);
    EXPECT_EQ(t.sit_count, 16) << "only the first 16 situations are used";
    EXPECT_EQ(t.row_count, 32);
    EXPECT_EQ(t.rows[0].value, 0) << "rows start right after the 16 heads";

    // 30 + 30 rows, then one more situation: the rows stop at 48.
    kit_ait many;
    // The situations announce 64 rows. The first takes 0 to 29, the second gets the 18 left of 48,
    // and the third starts at 48 with none. Slot 47 is thus row 47 - 30 = 17 of the second
    // situation.
    many.situations = {situation(0, 30), situation(2, 30), situation(3, 4)};
    ASSERT_EQ(decode(many, &t), 0);
    EXPECT_EQ(t.row_count, 48) << "rows beyond 48 are ignored";
    EXPECT_EQ(t.sit_first[1], 30);
    EXPECT_EQ(t.sit_rows[1], 18) << "a range never reaches past the 48 rows";
    EXPECT_EQ(t.sit_first[2], 48);
    EXPECT_EQ(t.sit_rows[2], 0);
    EXPECT_EQ(t.rows[47].value, 17);

    kit_ait negative;
    negative.situations = {situation(0, 1), situation(2, 0), situation(3, 1)};
    // Overrides the row count of a situation that has no rows. The -4 must count as 0 in the
    // running total too, or the third situation would start at 1 - 4 = -3 instead of 1.
    negative.situations[1].stored_rows = -4;
    ASSERT_EQ(decode(negative, &t), 0);
    EXPECT_EQ(t.sit_rows[1], 0) << "a negative count gives no rows";
    EXPECT_EQ(t.sit_first[2], 1);
    EXPECT_EQ(t.row_count, 2);
}

TEST(AiDecode, EveryReadIsBoundedByThePayload)
{
    kit_ait good;
    good.situations = {situation(0, 2), situation(2, 1)};
    struct {
        const char *what;
        kit_ait ait;
        size_t raw; // when non-zero: the payload is only this many bytes of a
    } cases[] = {
        {"rows cut by a byte", good, 0},
        {"heads cut", good, 0},
        {"more rows announced than stored", good, 0},
        {"no count", good, 1},
        {"empty", good, 0},
    };
    cases[0].ait.cut = 1;
    // The three rows take 12 bytes each, so cutting 37 bytes removes them all and one byte of the
    // heads.
    cases[1].ait.cut = 12 * 3 + 1;
    // Only one row is stored where three are announced, so the decoder has to check the announced
    // total against the payload's size.
    cases[2].ait.situations[1].stored_rows = 3;
    cases[4].ait.cut = 1000;
    for (auto &c : cases) {
        std::vector<uint8_t> b = kit_ait_payload(c.ait).b;
        if (c.raw) {
            b.resize(c.raw);
        }
        ai_table t;
        // Filling the table with a non-zero pattern makes the zero check below meaningful: the
        // zeros can only come from ai_decode clearing its output on failure.
        memset(&t, 0x77, sizeof t);
        EXPECT_EQ(ai_decode(b.data(), b.size(), &t), -1) << c.what;
        EXPECT_TRUE(all_zero(t)) << c.what << ": nothing half-decoded is kept";
    }
    ai_table t;
    EXPECT_EQ(ai_decode(nullptr, 0, &t), -1);
}

// The kit's game folder holds the nine records.
struct AiLoad : ::testing::Test {
    std::string dir;
    // Starts as null so that TearDown has a defined pointer to pass on even when open() stops
    // before prj_open.
    prj_archive *archive = nullptr;
    ai_table tables[AI_TABLE_COUNT];
    // Call it once per test, after all changes to g, because the game is written to disk here. A
    // second call would overwrite dir and archive, and TearDown would then release only the later
    // pair. It returns void because the ASSERT macros require that.
    void open(const kit_game &g)
    {
        dir = kit_tmpdir();
        ASSERT_TRUE(kit_game_write(dir, g));
        char err[PRJ_ERRLEN] = "";
        archive = prj_open((kit_game_install(dir) + "/KZ7.PRJ").c_str(), err, sizeof err);
        ASSERT_NE(archive, nullptr) << err;
    }
    // Runs after a failed assertion too. The archive is closed before its folder is removed, since
    // some systems refuse to delete a file that is still open.
    void TearDown() override
    {
        prj_close(archive);
        kit_rmtree(dir);
    }
};

TEST_F(AiLoad, ReadsTheNineRecordsInOrder)
{
    open(kit_game_standard());
    memset(tables, 0x55, sizeof tables);
    ASSERT_EQ(ai_load(tables, archive), 0) << "all nine read";
    for (int i = 0; i < AI_TABLE_COUNT; i++) {
        // The position matters as much as the name, because an AI record refers to its tables by
        // index into this array.
        EXPECT_STREQ(tables[i].name, AI_NAMES[i]) << "table " << i;
        EXPECT_GE(tables[i].sit_count, 1) << AI_NAMES[i];
    }
    EXPECT_STREQ(AI_NAMES[8], "LRECON");
    EXPECT_EQ(tables[0].sit_count, 3) << "DEFLT";
    EXPECT_EQ(tables[0].sit_code[2], -1);
    EXPECT_EQ(tables[2].sit_code[0], 2) << "FDESTROY applies to the target state";
    EXPECT_EQ(tables[2].rows[0].kind, 4);
    EXPECT_EQ(tables[2].rows[0].next, 3);
    EXPECT_EQ(tables[5].sit_code[0], 7) << "LDEFEND applies to patrol";
}

TEST_F(AiLoad, MissingAndDamagedRecords)
{
    kit_game g = kit_game_standard();
    g.ait_present[3] = false; // FLEAVE missing
    g.ait[6].cut = 5;         // LDESTROY damaged
    open(g);
    // Capturing starts after open(), so the text examined below comes from ai_load alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ai_load(tables, archive), -1) << "not all nine were read";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("LDESTROY"), std::string::npos) << "the damaged record is named: " << err;
    EXPECT_EQ(err.find("FLEAVE"), std::string::npos) << "a missing record is quiet: " << err;
    // Two records are unusable but only the damaged one is reported, so exactly one newline is
    // expected.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
    // A zeroed table has a situation count of 0, so ai_allows finds no match in it and a failed
    // record needs no special handling there.
    EXPECT_TRUE(all_zero(tables[3])) << "the missing table is empty";
    EXPECT_TRUE(all_zero(tables[6])) << "the damaged table is empty";
    EXPECT_STREQ(tables[2].name, "FDESTROY") << "the others stay usable";
    EXPECT_EQ(tables[2].row_count, 1);
    EXPECT_EQ(ai_load(tables, nullptr), -1) << "no archive";
}

// ---------------------------------------------------------------------------
// The AI record

TEST(AiRecord, InitSetsTheStartingValues)
{
    ai_mech ai;
    // The pattern shows that each value checked below was really set by ai_init and was not there
    // by chance.
    memset(&ai, 0x33, sizeof ai);
    ai_init(&ai, 5);
    EXPECT_EQ(ai.tables[0], 0);
    // The second argument becomes the second table index, next to the fixed table 0. The third
    // starts at -1, meaning no table.
    EXPECT_EQ(ai.tables[1], 5);
    EXPECT_EQ(ai.tables[2], -1);
    // The seed mixes the same argument into a constant: 5 gives 0x1234562 and 1 gives 0x1234566,
    // so records with different arguments start with different seeds.
    EXPECT_EQ(ai.seed, 5u ^ 0x1234567u);
    EXPECT_EQ(ai.dodge_dir, 1.0f);
    EXPECT_EQ(ai.sweep_dir, 1);
    EXPECT_EQ(ai.man, -1);
    EXPECT_EQ(ai.next_man, -1);
    EXPECT_EQ(ai.man_slot, -1);
    EXPECT_EQ(ai.mech_rules, 1);
    EXPECT_EQ(ai.posted_enemy, -2);
    EXPECT_EQ(ai.nearest_enemy, -1);
    EXPECT_EQ(ai.target_unit, -2);
    EXPECT_EQ(ai.state, 0);
    EXPECT_EQ(ai.last_man, 0);
    EXPECT_EQ(ai.man_table, nullptr) << "the default manoeuvre table";
    EXPECT_EQ(ai.waypoint_count, 0);
    EXPECT_EQ(ai.engage_range, 0.0f);
    ai_init(&ai, 1);
    EXPECT_EQ(ai.seed, 1u ^ 0x1234567u);
}

TEST(AiRecord, SpecialProfiles)
{
    // A row starts with its own number, then the count of its choices, then the choices: {0, 6, 0,
    // 1, 2, 3, 4, 4} is row 0 with six. Elements left out are zero, so the memcmp calls below also
    // check the unused tail of each row.
    const struct {
        int profile;
        float range;
        int c;
        ai_man_row row0, row11;
    } cases[] = {
        {100, 15000.0f, 0, {0, 7, 0, 1, 2, 3, 4, 4, 4}, {11, 1, 3}},
        {101, 25000.0f, 0, {0, 7, 0, 0, 0, 0, 0, 8, 8}, {11, 1, 0}},
        {102, 5000.0f, 1, {0, 6, 0, 1, 2, 3, 4, 4}, {11, 2, 3, 1}},
        {103, 20000.0f, 0, {0, 7, 0, 0, 0, 0, 0, 2, 8}, {11, 1, 0}},
    };
    for (auto &c : cases) {
        ai_mech ai;
        ai_init(&ai, 1);
        // No case expects -9, so an output that was never written shows up, even where the
        // expected value is 0.
        int a = -9, b = -9, cc = -9;
        ASSERT_EQ(ai_vkr_profile(&ai, c.profile, &a, &b, &cc), 1) << c.profile;
        EXPECT_EQ(a, 1) << c.profile;
        EXPECT_EQ(b, 1) << c.profile;
        EXPECT_EQ(cc, c.c) << c.profile;
        EXPECT_EQ(ai.engage_range, c.range) << c.profile << ": a range of 0 becomes 15000";
        EXPECT_EQ(ai.man_rows, 13) << c.profile;
        EXPECT_EQ(ai.man_first, 7) << c.profile;
        ASSERT_NE(ai.man_table, nullptr);
        EXPECT_EQ(memcmp(ai.man_table[0], c.row0, sizeof c.row0), 0) << c.profile << " row 0";
        EXPECT_EQ(memcmp(ai.man_table[11], c.row11, sizeof c.row11), 0) << c.profile << " row 11";
        const ai_man_row zero = {0};
        EXPECT_EQ(memcmp(ai.man_table[12], zero, sizeof zero), 0) << c.profile << ": the 13th row is zero";
        // A set class keeps the profile's table.
        ai_set_class(&ai, 2, 1);
        EXPECT_EQ(ai.man_rows, 13) << c.profile;
        // The class is still applied although the profile's table stays: a gp other than 1 turns
        // mech_rules off.
        EXPECT_EQ(ai.mech_rules, 0);
    }
    ai_mech ai;
    ai_init(&ai, 1);
    ai_mech before = ai;
    // 99 and 104 lie just outside the accepted range of 100 to 103, and -100 would slip through if
    // the sign were dropped.
    for (int p : {0, 99, 104, -100}) {
        EXPECT_EQ(ai_vkr_profile(&ai, p, nullptr, nullptr, nullptr), 0) << p;
    }
    EXPECT_EQ(memcmp(&ai, &before, sizeof ai), 0) << "other profiles change nothing";
    EXPECT_EQ(ai_vkr_profile(&ai, 102, nullptr, nullptr, nullptr), 1) << "null outputs are allowed";
}

TEST(AiRecord, ClassChoosesTheManoeuvreTable)
{
    // Two independent choices show here. mech_rules is 1 only for gp 1, while a weight of one ton
    // selects the 13-row table whatever the gp is, as the last case shows with gp 5.
    const struct {
        int gp, tons;
        int mech_rules, rows, first;
        bool table;
        int16_t row0_choices;
    } cases[] = {
        {1, 50, 1, 0, 0, false, 0}, // the default table
        {1, 1, 1, 13, 7, true, 7},  // one ton: the first special table
        {2, 0, 0, 1, 0, true, 1},   // another class
        {5, 1, 0, 13, 7, true, 7},
    };
    for (auto &c : cases) {
        ai_mech ai;
        ai_init(&ai, 1);
        ai_set_class(&ai, c.gp, c.tons);
        EXPECT_EQ(ai.mech_rules, c.mech_rules) << "gp " << c.gp << " tons " << c.tons;
        EXPECT_EQ(ai.man_rows, c.rows) << "gp " << c.gp << " tons " << c.tons;
        EXPECT_EQ(ai.man_first, c.first) << "gp " << c.gp << " tons " << c.tons;
        // This has to be an ASSERT because row 0 is read next. A null pointer stands for the
        // default table, which goes with a row count of 0.
        ASSERT_EQ(ai.man_table != nullptr, c.table) << "gp " << c.gp << " tons " << c.tons;
        if (c.table) {
            EXPECT_EQ(ai.man_table[0][1], c.row0_choices) << "gp " << c.gp << " tons " << c.tons;
        }
    }
}

TEST(AiRecord, AllowsLooksAtTheUnitsThreeTables)
{
    ai_table tables[AI_TABLE_COUNT];
    memset(tables, 0, sizeof tables);
    tables[0].sit_count = 2;
    tables[0].sit_code[0] = 0;
    tables[0].sit_code[1] = 2;
    tables[0].sit_code[2] = 7; // past the count
    tables[4].sit_count = 1;
    tables[4].sit_code[0] = 8;
    tables[8].sit_count = 1;
    // Code -1 matches any state, but this table is not consulted until ai.tables[2] is set to 8.
    // That is why state 3 is refused first and allowed afterwards.
    tables[8].sit_code[0] = -1;
    ai_mech ai;
    ai_init(&ai, 4);
    EXPECT_EQ(ai_allows(tables, &ai, 2), 1) << "the first table";
    EXPECT_EQ(ai_allows(tables, &ai, 8), 1) << "the second table";
    EXPECT_EQ(ai_allows(tables, &ai, 7), 0) << "a code past the situation count";
    EXPECT_EQ(ai_allows(tables, &ai, 3), 0);
    ai.tables[2] = 8;
    EXPECT_EQ(ai_allows(tables, &ai, 3), 1) << "a situation for any state";
    // 9 is the first index past the nine tables. State 0 is asked for because table 0 allows it,
    // so a bad index that fell back to table 0 would be noticed.
    const int bad[][3] = {{-1, -1, -1}, {9, 100, -5}};
    for (auto &b : bad) {
        memcpy(ai.tables, b, sizeof ai.tables);
        EXPECT_EQ(ai_allows(tables, &ai, 0), 0) << "absent or out-of-range tables are skipped";
    }
}

TEST(AiRecord, GuardDropKeepsOddWaypoints)
{
    // Both the count and the index are halved, rounding down: count 5 with index 4 becomes 2 and
    // 2, so the new index can equal the new count. The count of 40 is first bounded to 16 and then
    // gives 8.
    const struct {
        int count, index;
        int kept, new_index;
    } cases[] = {
        {0, 0, 0, 0}, {1, 1, 0, 0}, {2, 1, 1, 0}, {3, 2, 1, 1}, {4, 3, 2, 1}, {5, 4, 2, 2}, {16, 15, 8, 7},
        {40, 0, 8, 0}, // a count past the array is bounded first
    };
    for (auto &c : cases) {
        ai_mech ai;
        ai_init(&ai, 1);
        // Every slot gets values that identify it, so the checks below can tell which old waypoint
        // ended up where.
        for (int i = 0; i < AI_MAX_WAYPOINTS; i++) {
            ai.waypoints[i][0] = static_cast<float>(i);
            ai.waypoints[i][1] = static_cast<float>(100 + i);
        }
        ai.waypoint_count = c.count;
        ai.waypoint_index = c.index;
        ai_guard_drop(&ai);
        EXPECT_EQ(ai.waypoint_count, c.kept) << "count " << c.count;
        EXPECT_EQ(ai.waypoint_index, c.new_index) << "count " << c.count;
        for (int i = 0; i < c.kept; i++) {
            // New slot i holds old slot 2i + 1: of five waypoints, 1 and 3 survive and move to
            // slots 0 and 1.
            EXPECT_EQ(ai.waypoints[i][0], static_cast<float>(2 * i + 1)) << "count " << c.count << " slot " << i;
            EXPECT_EQ(ai.waypoints[i][1], static_cast<float>(101 + 2 * i));
        }
    }
}

TEST(AiRecord, SeedFromTheEnvironmentText)
{
    // The base follows the prefix: 0x is hexadecimal, a leading 0 is octal. Larger numbers keep
    // their low 32 bits, so 4294967297, which is 2^32 + 1, gives 1, and -1 gives all bits set.
    // Text without a number counts as 0.
    const struct {
        const char *value;
        uint32_t v;
    } cases[] = {
        {"10", 10}, {"0x10", 16}, {"010", 8}, {"4294967297", 1}, {"-1", 0xffffffffu}, {"junk", 0},
    };
    for (auto &c : cases) {
        ai_mech ais[2];
        ai_init(&ais[0], 1);
        ai_init(&ais[1], 5);
        // Must come after ai_init, because it changes the seeds already there and ai_init would
        // overwrite the result.
        ai_seed_all(ais, 2, c.value);
        // The product wraps at 32 bits: 16 gives 0xE3779B10. All units get the same mix by XOR, so
        // seeds that differed still differ, and a value of 0 leaves them unchanged.
        uint32_t mix = c.v * 0x9E3779B1u;
        EXPECT_EQ(ais[0].seed, (1u ^ 0x1234567u) ^ mix) << c.value;
        EXPECT_EQ(ais[1].seed, (5u ^ 0x1234567u) ^ mix) << c.value;
    }
    ai_mech ai;
    ai_init(&ai, 1);
    ai_seed_all(&ai, 1, nullptr);
    EXPECT_EQ(ai.seed, 1u ^ 0x1234567u) << "unset: unchanged";
}

TEST(AiRecord, StateNames)
{
    // The position in the list is the state number. State 9 has no name and gives the same "?" as
    // numbers outside 0 to 12.
    const char *names[] = {"idle",     "avoid", "target", "attack",   "flee", "follow", "recon",
                           "patrol",   "godirect", "?",   "rest",     "shutdown", "dead"};
    for (int s = 0; s <= 12; s++) {
        EXPECT_STREQ(ai_state_name(s), names[s]) << s;
    }
    // -1 and 13 are the nearest numbers outside the table on either side, so the lookup must check
    // both bounds before indexing.
    EXPECT_STREQ(ai_state_name(-1), "?");
    EXPECT_STREQ(ai_state_name(13), "?");
}

} // namespace
