// Tests of MEK loadout reading, writing, loading, item names and the weapon design table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datapath.h"
#include "kit_fs.h"
#include "kit_mek.h"
#include "kit_prj.h"
#include "mek.h"
#include "prj.h"

namespace
{

// A design with every field set to a value of its own.
kit_mek_design sample_design()
{
    kit_mek_design d;
    d.design[0] = 65;
    d.design[1] = 4;
    d.design[2] = 3;
    // The large values here and below fill the whole width of their fields, so one read at a
    // narrower width would not compare equal.
    d.design[3] = 0xFFFFFFF0u;
    d.head_word = 0xBEEF;
    for (int l = 0; l < 8; l++) {
        kit_mek_section &s = d.sections[l];
        s.front = 10u + l;
        s.rear = 20u + l;
        s.internal = 0x80000000u + l;
        // Location l gets l + 5 slots: 5 in location 0 up to 12 in location 7, which covers both
        // partly used and full sections. The codes differ everywhere, for example 5103 for
        // location 2, slot 3.
        for (int i = 0; i <= l + 4 && i < 12; i++) {
            s.slots.push_back(static_cast<uint16_t>(5000 + 50 * l + i));
        }
        s.extra = static_cast<uint16_t>(0xA000 + l);
    }
    // Items and bins are pairs of numbers. A bin's first number is its content and its second the
    // weapon, whose code is lower by 10000, as in 11201 and 1201. Three items and two bins make
    // five entries.
    d.items = {{1201, 0xFFFFFFFFu}, {2103, 7}, {5001, 0}};
    d.ammo = {{11201, 1201}, {12103, 2103}};
    d.name = "Test Walker TW-1";
    return d;
}

TEST(MekParse, ReadsEveryField)
{
    kit_mek_design d = sample_design();
    std::vector<uint8_t> b = kit_mek(d);
    ASSERT_EQ(b.size(), 394u + 8 * 5) << "fixture size: 394 + 8 per entry";
    // m starts uninitialised in the parse tests, so each zero that is checked must have been
    // written by mek_parse.
    mek_loadout m;
    ASSERT_EQ(mek_parse(b.data(), b.size(), &m), 0) << "a well-formed file parses";
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m.design[i], d.design[i]) << "design value " << i;
    }
    EXPECT_EQ(m.head_word, 0xBEEF) << "head word";
    for (int l = 0; l < 8; l++) {
        const mek_section &s = m.locations[l];
        EXPECT_EQ(s.values[0], d.sections[l].front) << "location " << l << " front armour";
        EXPECT_EQ(s.values[1], d.sections[l].rear) << "location " << l << " rear armour";
        EXPECT_EQ(s.values[2], d.sections[l].internal) << "location " << l << " internal structure";
        EXPECT_EQ(s.nslots, d.sections[l].slots.size()) << "location " << l << " slots in use";
        EXPECT_EQ(s.extra, d.sections[l].extra) << "location " << l << " extra word";
        for (int i = 0; i < 12; i++) {
            uint16_t want = static_cast<size_t>(i) < d.sections[l].slots.size() ? d.sections[l].slots[i] : 0;
            EXPECT_EQ(s.slots[i], want) << "location " << l << " slot " << i;
        }
    }
    ASSERT_EQ(m.nitems, 3) << "item count";
    ASSERT_EQ(m.nammo, 2) << "ammunition count";
    EXPECT_EQ(m.list[0].code, 1201u) << "first item";
    EXPECT_EQ(m.list[0].arg, 0xFFFFFFFFu) << "first item's arg";
    EXPECT_EQ(m.list[2].code, 5001u) << "last item";
    // Items and bins share one list, the bins directly after the items, so bin k is at list[nitems
    // + k]: with three items, the first bin is list[3].
    EXPECT_EQ(m.list[3].code, 11201u) << "first bin's content";
    EXPECT_EQ(m.list[4].arg, 2103u) << "last bin's weapon";
    EXPECT_EQ(m.list[5].code, 0u) << "entries past the list stay zero";
    EXPECT_STREQ(m.name, "Test Walker TW-1") << "name";
    EXPECT_EQ(memcmp(m.tail, b.data() + b.size() - 50, 50), 0) << "tail keeps the file's 50 bytes";
}

TEST(MekParse, SizeAndCountRules)
{
    // The whole size is 394 + 8 x (nitems + nammo). A file may be shorter by whole entries as long
    // as only bins are lost: 10 + 3 entries less 16 bytes keep one bin, less 24 keep none, and
    // less 32 would cost an item, so that is refused. So are 12 bytes short, which is no multiple
    // of 8, and a file that is too long.
    struct size_case {
        const char *what;
        int nitems, nammo;
        // These go into the file in place of the true counts, and -1 keeps the true count. The
        // pair 0xFFFFFFF8 and 8 adds up to 2^32, so a 32-bit sum would be 0 and match a file
        // without entries.
        int64_t stored_items, stored_ammo;
        int extra_bytes; // negative: bytes cut from the entry list
        int ok;
        int want_ammo;
    } cases[] = {
        {"394 bytes, no entries", 0, 0, -1, -1, 0, 1, 0},
        {"395 bytes, no entries", 0, 0, -1, -1, 1, 0, 0},
        {"10 + 3, whole", 10, 3, -1, -1, 0, 1, 3},
        {"10 + 3, 16 bytes short", 10, 3, -1, -1, -16, 1, 1},
        {"10 + 3, 24 bytes short", 10, 3, -1, -1, -24, 1, 0},
        {"10 + 3, 32 bytes short", 10, 3, -1, -1, -32, 0, 0},
        {"10 + 3, 12 bytes short", 10, 3, -1, -1, -12, 0, 0},
        {"10 + 3, 8 bytes long", 10, 3, -1, -1, 8, 0, 0},
        {"64 entries", 40, 24, -1, -1, 0, 1, 24},
        {"65 entries", 40, 25, -1, -1, 0, 0, 0},
        {"nitems that would wrap a 32-bit sum to 0", 0, 0, 0xFFFFFFF8ll, 8, 0, 0, 0},
        {"nitems above 64 alone", 0, 0, 65, -1, 0, 0, 0},
        {"nammo above 64 alone", 0, 0, -1, 65, 0, 0, 0},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.what);
        kit_mek_design d;
        d.name = "sizes";
        for (int i = 0; i < c.nitems; i++) {
            d.items.push_back({static_cast<uint32_t>(101 + i), 0});
        }
        for (int i = 0; i < c.nammo; i++) {
            d.ammo.push_back({static_cast<uint32_t>(10101 + i), static_cast<uint32_t>(101 + i)});
        }
        d.nitems = c.stored_items;
        d.nammo = c.stored_ammo;
        if (c.extra_bytes < 0) {
            d.cut = static_cast<size_t>(-c.extra_bytes);
        }
        std::vector<uint8_t> b = kit_mek(d);
        // Surplus bytes go in before the last 50, so the name still ends the file and only the
        // size is wrong.
        b.insert(b.end() - 50, static_cast<size_t>(c.extra_bytes > 0 ? c.extra_bytes : 0), 0);
        mek_loadout m;
        int rc = mek_parse(b.data(), b.size(), &m);
        if (!c.ok) {
            EXPECT_EQ(rc, -1) << "refused";
            EXPECT_EQ(m.nitems, 0) << "record left zeroed";
            continue;
        }
        ASSERT_EQ(rc, 0) << "accepted";
        EXPECT_EQ(m.nitems, c.nitems) << "item count";
        EXPECT_EQ(m.nammo, c.want_ammo) << "ammunition count after lost bins";
        EXPECT_STREQ(m.name, "sizes") << "the name is read from the file's last 50 bytes";
        if (c.want_ammo > 0) {
            // Bins are lost from the end, so the first c.want_ammo of them remain.
            EXPECT_EQ(m.list[c.nitems + c.want_ammo - 1].code, static_cast<uint32_t>(10101 + c.want_ammo - 1))
                << "last kept bin";
        }
        // A full list has no next entry, so reading one would go past the array.
        if (c.nitems + c.want_ammo < MEK_MAX_ENTRIES) {
            EXPECT_EQ(m.list[c.nitems + c.want_ammo].code, 0u) << "no entry beyond the kept ones";
        }
    }
}

TEST(MekParse, SlotsInUseAbove12Fail)
{
    // 12 fills a section and 13 is the first count refused. 0xFFFF would be -1 in a signed 16-bit
    // reading and slip past a check of the upper limit alone. Trying locations 0 and 7 shows that
    // the check reaches both ends of the section table.
    for (int nslots : {12, 13, 0xFFFF}) {
        for (int loc : {0, 7}) {
            kit_mek_design d = sample_design();
            d.sections[loc].nslots = nslots;
            std::vector<uint8_t> b = kit_mek(d);
            mek_loadout m;
            int rc = mek_parse(b.data(), b.size(), &m);
            EXPECT_EQ(rc, nslots <= 12 ? 0 : -1)
                << "location " << loc << " with " << nslots << " slots in use";
            if (rc != 0) {
                EXPECT_EQ(m.design[0], 0u) << "record left zeroed";
            }
        }
    }
}

TEST(MekParse, NameIsTerminatedAndTailKeptRaw)
{
    kit_mek_design d;
    d.name = std::string(50, 'N'); // no terminator in the file
    std::vector<uint8_t> b = kit_mek(d);
    // The last byte now differs from the N of the name, so the bytes written back must come from
    // the tail: the name has given up its 50th byte to the NUL.
    b[b.size() - 1] = 0xFE;
    mek_loadout m;
    ASSERT_EQ(mek_parse(b.data(), b.size(), &m), 0) << "parses";
    EXPECT_EQ(std::string(m.name), std::string(49, 'N')) << "the name ends in a NUL within its 50 bytes";
    EXPECT_EQ(static_cast<uint8_t>(m.tail[49]), 0xFE) << "the tail keeps the file's last byte";
    std::vector<uint8_t> out(b.size());
    ASSERT_EQ(mek_write(&m, out.data(), out.size()), b.size()) << "written size";
    EXPECT_EQ(out, b) << "the raw tail goes back unchanged";
}

TEST(MekWrite, RoundTripGivesTheSameBytes)
{
    for (size_t cut : {0, 8}) {
        kit_mek_design d = sample_design();
        d.cut = cut; // a file that lost a bin writes back without it
        std::vector<uint8_t> b = kit_mek(d);
        mek_loadout m;
        ASSERT_EQ(mek_parse(b.data(), b.size(), &m), 0) << "parses";
        std::vector<uint8_t> out(b.size() + 100, 0xCC);
        size_t n = mek_write(&m, out.data(), out.size());
        ASSERT_EQ(n, b.size()) << "394 + 8 x entries";
        out.resize(n);
        if (cut == 0) {
            EXPECT_EQ(out, b) << "an unchanged loadout writes the same bytes";
        } else {
            std::vector<uint8_t> want = b;
            // The shortened file still says 2 bins. mek_write stores the count it really writes,
            // and byte 20 holds the low byte of that count, so this is the one byte that changes.
            want[20] = 1; // nammo now 1
            EXPECT_EQ(out, want) << "the lost bin is gone from the count too";
        }
    }
}

TEST(MekWrite, NameWhenTheTailIsEmpty)
{
    mek_loadout m;
    // The tail is all zero here, which makes mek_write take the name from m.name instead.
    memset(&m, 0, sizeof m);
    const std::string sixty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
    memcpy(m.name, sixty.data(), sizeof m.name); // 50 characters, no terminator
    m.nitems = 1;
    m.list[0] = {305, 0};
    std::vector<uint8_t> out(402, 0xCC);
    ASSERT_EQ(mek_write(&m, out.data(), out.size()), 402u) << "written size";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&out[352]), 49), sixty.substr(0, 49))
        << "at most 49 characters of the name";
    EXPECT_EQ(out[401], 0) << "then a NUL";
    snprintf(m.name, sizeof m.name, "%s", "Short");
    mek_write(&m, out.data(), out.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&out[352])), "Short") << "short name";
    // The buffer still held the long name from the first write, so this proves that the rest of
    // the field is cleared: 5 letters, then 45 zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 357, out.end()), std::vector<uint8_t>(45, 0))
        << "NUL padding";
}

TEST(MekWrite, RefusesWhatDoesNotFit)
{
    mek_loadout m;
    memset(&m, 0, sizeof m);
    std::vector<uint8_t> out(1000);
    m.nitems = 2;
    m.nammo = 1;
    EXPECT_EQ(mek_write(&m, out.data(), 394 + 23), 0u) << "a buffer one byte short";
    EXPECT_EQ(mek_write(&m, out.data(), 394 + 24), 394u + 24) << "an exact buffer";
    // The counts are bad in themselves: even 65 entries would need only 914 of the 1000 bytes. The
    // pair -1 and 3 has a valid sum, so each count must be checked alone, and the last pair would
    // overflow an int when added.
    struct count_case {
        int nitems, nammo;
    } bad[] = {{40, 25}, {65, 0}, {-1, 3}, {3, -1}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const count_case &c : bad) {
        m.nitems = c.nitems;
        m.nammo = c.nammo;
        EXPECT_EQ(mek_write(&m, out.data(), out.size()), 0u) << "counts " << c.nitems << " + " << c.nammo;
    }
}

TEST(MekItemName, CodeSpace)
{
    const mek_weapon *t = mek_weapon_table();
    auto eq = [](const mek_weapon *w) { return std::string(w->name); };
    std::string row12 = eq(&t[12]);
    // A name that is stored whole needs no buffer, so null and 0 will do; a text that has to be
    // put together needs one.
    std::string engine = mek_item_name(5850, nullptr, 0);
    std::string sink = mek_item_name(6000, nullptr, 0);
    // A weapon code selects row code / 100, so 1205 is row 12 and 3499 is row 34, but a multiple
    // of 100 is no weapon. Ammunition adds 10000: 11205 - 10000 = 1205, row 12 again. In the
    // family at 5850, number 1 gets (L), number 2 gets (R), and numbers 3 and 49 get (?).
    struct name_case {
        mek_item_code code;
        std::string want;
    } cases[] = {
        {0, "-"},
        {1, eq(&t[0])},
        {1205, row12},
        {3499, eq(&t[34])},
        {11205, row12 + " ammo"},
        {10001, eq(&t[0]) + " ammo"},
        {13499, eq(&t[34]) + " ammo"},
        {5851, engine + " (L)"},
        {5852, engine + " (R)"},
        {5853, engine + " (?)"},
        {5899, engine + " (?)"},
        {6003, sink},
        // The names the cockpit and the design lab use for the same equipment.
        {5001, "SPRX (L)"},
        {5402, "Lower Arm Actuator (R)"},
        {5451, "Hand Actuator (L)"},
        {6999, sink},
        {100, "item 100"},
        {3500, "item 3500"},
        {4999, "item 4999"},
    };
    char buf[64];
    for (const name_case &c : cases) {
        // Filling the buffer with x makes a missing terminator show up as extra characters.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(std::string(mek_item_name(c.code, buf, sizeof buf)), c.want) << "code " << c.code;
    }
    EXPECT_FALSE(engine.empty()) << "the engine row has a name";
    EXPECT_NE(engine, std::string(mek_item_name(5800, nullptr, 0))) << "rows have names of their own";
    EXPECT_STREQ(mek_item_name(9000, nullptr, 0), mek_item_name(9049, buf, sizeof buf)) << "a family's name";
    EXPECT_STREQ(mek_item_name(7001, nullptr, 0), mek_item_name(7000, nullptr, 0)) << "jump jet family";
    EXPECT_STREQ(mek_item_name(8001, nullptr, 0), mek_item_name(8000, nullptr, 0)) << "light frame family";
    EXPECT_STREQ(mek_item_name(10000, nullptr, 0), mek_item_name(9000, nullptr, 0))
        << "a multiple of 100 above the ammunition base falls to the last equipment row";
    // Five bytes hold four characters and the NUL, so "item 3500" is cut to "item".
    char tiny[5];
    EXPECT_STREQ(mek_item_name(123456, tiny, sizeof tiny), mek_item_name(9000, nullptr, 0))
        << "past every band";
    EXPECT_STREQ(mek_item_name(3500, tiny, sizeof tiny), "item") << "formatted text is cut to the buffer";
    EXPECT_STREQ(mek_item_name(3500, nullptr, 0), "?") << "no buffer for a formatted text";
}

TEST(MekWeapons, TableAndLookup)
{
    ASSERT_EQ(mek_weapon_table_count(), 35) << "35 weapon kinds";
    const mek_weapon *t = mek_weapon_table();
    EXPECT_EQ(mek_weapon_for(1200), nullptr) << "a multiple of 100 is no weapon";
    EXPECT_EQ(mek_weapon_for(0), nullptr) << "empty";
    EXPECT_EQ(mek_weapon_for(3501), nullptr) << "above 3499";
    EXPECT_EQ(mek_weapon_for(11201), nullptr) << "ammunition is no weapon";
    // The address is compared, so the lookup must return the table's own row and not a copy.
    EXPECT_EQ(mek_weapon_for(1201), &t[12]) << "kind 12";
    EXPECT_EQ(mek_weapon_for(3499), &t[34]) << "kind 34";
    EXPECT_EQ(mek_weapon_for(99), &t[0]) << "kind 0";
    // Spot values from the design table; value 7 is the mass.
    EXPECT_EQ(t[0].values[MEK_WV_MASS], 500) << "kind 0 mass";
    // The messages count the values from 1 and the array from 0, so value 6 is values[5].
    EXPECT_EQ(t[11].values[5], 1820) << "kind 11 value 6";
    EXPECT_EQ(t[30].values[MEK_WV_MASS], 2000) << "kind 30 mass";
    EXPECT_EQ(t[34].values[1], -20) << "kind 34 value 2";
    EXPECT_EQ(t[10].values[8], 200) << "kind 10 value 9";
    int64_t mass = 0;
    int64_t all = 0;
    for (int k = 0; k < 35; k++) {
        ASSERT_NE(t[k].name, nullptr) << "kind " << k << " has a name";
        EXPECT_NE(t[k].name[0], '\0') << "kind " << k << " name is not empty";
        EXPECT_EQ(t[k].values[9], 0) << "value 10 is 0 in every row";
        mass += t[k].values[MEK_WV_MASS];
        for (int v = 0; v < MEK_WEAPON_VALUES; v++) {
            all += t[k].values[v];
        }
        for (int j = 0; j < k; j++) {
            EXPECT_STRNE(t[k].name, t[j].name) << "kinds " << j << " and " << k << " are told apart";
        }
    }
    // Sums taken from the design table as published, to catch a mistyped value.
    EXPECT_EQ(mass, 16125) << "sum of the 35 masses";
    // A total cannot reveal two values that were swapped, so the spot values above are still
    // needed beside it.
    EXPECT_EQ(all, 38297) << "sum of all 350 design values";
}

TEST(MekLocationName, IndicesAndRange)
{
    const char *want[8] = {"Head",      "Right Torso", "Center Torso", "Left Torso",
                           "Right Arm", "Left Arm",    "Right Leg",    "Left Leg"};
    for (int i = 0; i < 8; i++) {
        EXPECT_STREQ(mek_location_name(i), want[i]) << "location " << i;
        // The function counts from 0. As the eight names differ, this holds only if MEK_HEAD is 1,
        // so the location constants run one higher than the index.
        EXPECT_STREQ(mek_location_name(i), mek_location_name(MEK_HEAD + i - 1)) << "location numbering";
    }
    EXPECT_STREQ(mek_location_name(8), "?") << "8 is out of range";
    EXPECT_STREQ(mek_location_name(-1), "?") << "-1 is out of range";
}

class MekLoad : public ::testing::Test
{
  protected:
    std::string dir;
    prj_archive *archive = nullptr;

    void SetUp() override
    {
        dir = kit_tmpdir();
        // The data roots are global to the program, so they are cleared before and after each test
        // to keep them from reaching another.
        dp_clear_roots();
    }
    void TearDown() override
    {
        // archive is still null in a test that opens none. It is closed before kit_rmtree removes
        // the file under it.
        prj_close(archive);
        dp_clear_roots();
        kit_rmtree(dir);
    }
    void open_archive(const std::vector<kit_prj_record> &meks)
    {
        kit_prj_archive a;
        kit_prj_type t;
        t.tag = "MEK";
        t.records = meks;
        a.types.push_back(t);
        std::string path = dir + "/TEST.PRJ";
        // A failed ASSERT leaves only this helper, not the test that called it; archive then stays
        // null.
        ASSERT_TRUE(kit_prj_write(path, a)) << "archive written";
        char err[PRJ_ERRLEN];
        archive = prj_open(path.c_str(), err, sizeof err);
        ASSERT_NE(archive, nullptr) << "archive opens: " << err;
    }
    void loose(const std::string &file, const std::string &name)
    {
        kit_mek_design d;
        d.name = name;
        ASSERT_TRUE(kit_write_file(dir + "/root/mek/" + file, kit_mek(d))) << "loose file written";
    }
};

std::vector<uint8_t> named_mek(const std::string &name)
{
    kit_mek_design d;
    d.name = name;
    return kit_mek(d);
}

TEST_F(MekLoad, ArchiveRecordThenLooseFile)
{
    loose("Loose1.mek", "from the roots");
    loose("BOTH.MEK", "loose copy");
    ASSERT_EQ(dp_add_root((dir + "/root").c_str()), 0) << "data root added";
    std::vector<uint8_t> broken = named_mek("broken");
    // One byte less than the smallest size of 394 makes the record fail to parse, while the
    // archive still finds it by name.
    broken.pop_back();
    open_archive({kit_prj_rec(1, "BOTH", named_mek("archive copy"), ".MEK"),
                  kit_prj_rec(2, "BROKEN", broken, ".MEK")});
    mek_loadout m;
    ASSERT_EQ(mek_load(archive, "both", &m), 0) << "record found by name, ignoring case";
    EXPECT_STREQ(m.name, "archive copy") << "the archive's record wins over a loose file";
    ASSERT_EQ(mek_load(archive, "LOOSE1", &m), 0) << "a name the archive lacks comes from the roots";
    EXPECT_STREQ(m.name, "from the roots") << "loose file MEK\\<name>.MEK, found ignoring case";
    ASSERT_EQ(mek_load(nullptr, "Both", &m), 0) << "no archive: the roots only";
    EXPECT_STREQ(m.name, "loose copy") << "loose file";
    // This copy is well formed, so the -1 below shows that a record found in the archive settles
    // the matter even when it cannot be parsed.
    loose("BROKEN.MEK", "would parse");
    EXPECT_EQ(mek_load(archive, "BROKEN", &m), -1)
        << "a record that does not parse is not replaced by a loose file";
    EXPECT_EQ(m.name[0], '\0') << "loadout zeroed";
    EXPECT_EQ(mek_load(archive, "NOWHERE", &m), -1) << "in neither place";
    EXPECT_EQ(mek_load(nullptr, "", &m), -1) << "empty name";
    EXPECT_EQ(mek_load(nullptr, nullptr, &m), -1) << "no name";
}

TEST_F(MekLoad, LooseFileThatDoesNotParse)
{
    ASSERT_TRUE(kit_write_file(dir + "/root/MEK/BAD.MEK", std::vector<uint8_t>(393, 0))) << "written";
    ASSERT_EQ(dp_add_root((dir + "/root").c_str()), 0) << "data root added";
    mek_loadout m;
    EXPECT_EQ(mek_load(nullptr, "BAD", &m), -1) << "a short loose file is refused";
    EXPECT_EQ(mek_load(nullptr, std::string(3000, 'A').c_str(), &m), -1) << "a name too long for a path";
}

TEST_F(MekLoad, ChecksumFailureIsNotReplacedByALooseFile)
{
    loose("DAMAGED.MEK", "loose");
    ASSERT_EQ(dp_add_root((dir + "/root").c_str()), 0) << "data root added";
    kit_prj_archive a;
    kit_prj_type t;
    t.tag = "MEK";
    t.records = {kit_prj_rec(1, "DAMAGED", named_mek("archive"), ".MEK")};
    a.types.push_back(t);
    kit_prj_layout layout;
    // open_archive is not used here because the layout is needed to find the payload byte to
    // change before the file is written.
    std::vector<uint8_t> bytes = kit_prj_build(a, &layout);
    kit_prj_damage(bytes, layout, KIT_PRJ_PAYLOAD_BYTE, 0, 0, 100);
    std::string path = dir + "/DAMAGED.PRJ";
    ASSERT_TRUE(kit_write_file(path, bytes)) << "archive written";
    char err[PRJ_ERRLEN];
    archive = prj_open(path.c_str(), err, sizeof err);
    // The archive opens although the record is damaged; the failure shows only when the record is
    // loaded.
    ASSERT_NE(archive, nullptr) << "archive opens: " << err;
    mek_loadout m;
    EXPECT_EQ(mek_load(archive, "DAMAGED", &m), -1) << "a damaged record fails the load";
}

} // namespace
