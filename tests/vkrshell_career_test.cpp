// Tests of the career file KZ7REG.CFG and its records, the shell's file opener, the working stars' slot
// filler, the chassis names, the mission record names and the scenario set-up from a BRF2 record.
#include "vkrshell_internal.h"
#include "wincompat.h"

#include "datapath.h"
#include "kit_bwd.h"
#include "kit_career.h"
#include "kit_fs.h"
#include "kit_prj.h"
#include "prj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

// A small chassis table with codes spelt in either case: codes are compared without regard to case,
// display names cut at a double blank.
static const char k_mechs[] = "[VKR_MECHS]\n"
                              "ts|tar|tarsel|Tarsel  Prime   |20|87\n"
                              "vn|ven|vennick|Vennick Heavy      |80|1\n"
                              "ow|Orl|orlow|Orlow|55|2\n"
                              "pm|pel|pellam|Pellam          |75|3\n"
                              "[VKR_MISSIONS]\nTR01SCN1|One|1\nMS01SCN1|Two|0\n";

// ASSERT_EQ leaves only the function it stands in, and that function must return void, so this
// helper can't hand back a result. When the text doesn't parse, the tables stay as they were and
// the rest of SetUp still runs, but googletest then skips the test body because SetUp had a fatal
// failure.
static void use_tables(const char *text)
{
    std::vector<vkr_table> t;
    char err[256];
    ASSERT_EQ(vkr_tables_parse(text, strlen(text), &t, err, sizeof(err)), 0) << err;
    vkr_tables_set(std::move(t));
}

// Every test works in a fresh install folder, the only data root as at start-up, with the small chassis
// table and a clean shell state.
class Career : public testing::Test
{
  protected:
    // The fixture's own folder, new for each test. A test that points g_dir elsewhere leaves this
    // unchanged, so TearDown still deletes the right tree.
    std::string dir;

    void SetUp() override
    {
        dir = kit_tmpdir();
        // The install folder and the data roots are two separate settings. Saves go to g_dir,
        // while the opener's reads search the roots, so both have to name the new folder before a
        // test touches a file.
        snprintf(g_dir, sizeof(g_dir), "%s", dir.c_str());
        dp_clear_roots();
        dp_add_root(dir.c_str());
        use_tables(k_mechs);
        // The shell's state is global and outlives a test when several run in one process. Pilots,
        // stars, the current pilot (-1 for none) and the three flags are therefore reset here, or
        // a result would depend on the order of the tests.
        memset(g_pil, 0, sizeof(g_pil));
        memset(g_gstar, 0, sizeof(g_gstar));
        g_gstar_cur = 0;
        g_cur = -1;
        g_cheat_weapon1 = g_cheat_weapon2 = g_cheat_launch_x = 0;
        snprintf(g_scen, sizeof(g_scen), "%s", "");
        // A name no fixture uses, so a test can tell whether the scenario set-up really replaced
        // it. The skill base of 8 below serves the same way: the SDSC chunks here carry 1, 2, 3, 5
        // and 6.
        snprintf(g_mission_file, sizeof(g_mission_file), "%s", "xxxxxxxx.xxx");
        g_skill_base = 8;
    }
    void TearDown() override
    {
        // Emptying g_dir first leaves no later code an install folder that has just been deleted.
        // The data roots are left as they are, since the next SetUp clears them before adding its
        // own.
        g_dir[0] = '\0';
        kit_rmtree(dir);
    }
};

// Builds a pilot that the load accepts as it stands, so a test can change one field and know that
// this field alone decides the outcome. The values differ from field to field, and 0x01020304 and
// 0x11223344 have four different bytes each, so a wrong offset or byte order shows. The display
// name and the cleared field hold values that a load has to replace.
static kit_pilot sample_pilot()
{
    kit_pilot p;
    p.in_use = 1;
    p.current = 1;
    p.ranking_new = 0x01020304;
    p.mission = 5;
    p.rank = 2;
    p.honour = 1500;
    p.kills = 7;
    p.hits = 40;
    p.shots = 55;
    p.display = "stale";
    p.name = "ALICE";
    p.lost = 0x11223344;
    p.lost_since_win = -2;
    p.hall_view = 1;
    p.campaign.formation = 5;
    p.campaign.mech_limit = 3;
    p.campaign.mech_count = 2;
    p.campaign.ton_limit = 75;
    p.campaign.slots[0] = {1, "ven00std", "ALICE", "lead"};
    p.campaign.slots[1] = {3, "pel00std", "Friend 1", "wing"};
    p.stored.mech_count = 1;
    p.stored.slots[0] = {0, "tar00std", "Z", ""};
    p.mc_slot = 2;
    p.cleared = 9;
    return p;
}

// The records' fields sit at their offsets, including the odd ones; what is decoded encodes to the same bytes.
TEST_F(Career, RecordOffsets)
{
    // The sample is adjusted so that a round trip can be compared byte for byte. The cleared field
    // starts at 0, the value a load leaves in it, and the display name is already what
    // pil_display_name builds. The two current slots get different values, 2 and 1, so that
    // swapped stars would be noticed.
    kit_pilot kp = sample_pilot();
    kp.cleared = 0;
    kp.display = "ALICE 20";  // what the load rebuilds from the lost count 0x11223344 (% 100 = 20)
    kp.campaign.cur_slot = 2;
    kp.stored.cur_slot = 1;
    std::vector<uint8_t> bytes = kit_pilot_record(kp);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(VKR_PILOT_BYTES));
    pilot_record p;
    pilot_record_decode(bytes.data(), &p);
    EXPECT_EQ(p.ranking_new, 0x01020304);
    EXPECT_EQ(p.honour, 1500);
    EXPECT_EQ(p.shots, 55);
    // The offsets below fit together. The name takes 21 bytes, 61 to 81, and four-byte numbers
    // follow at 82, 86 and 90. A star is 212 bytes: five numbers (20) and three slots of 4 + 16 +
    // 22 + 22 = 64. So the stars lie at 94 and 94 + 212 = 306, and the next field at 306 + 212 =
    // 518. With the last field at 522 a record has 526 bytes, and 20 of them make the file's
    // 10,520.
    EXPECT_STREQ(p.name, "ALICE") << "expected the name at offset 61";
    EXPECT_EQ(p.lost, 0x11223344) << "expected the lost count at offset 82";
    EXPECT_EQ(p.lost_since_win, -2) << "expected the count since the last win at offset 86";
    EXPECT_EQ(p.hall_view, 1) << "expected the hall view at offset 90";
    EXPECT_EQ(p.campaign.formation, 5) << "expected the campaign star at offset 94";
    EXPECT_EQ(p.campaign.ton_limit, 75);
    EXPECT_EQ(p.campaign.cur_slot, 2) << "expected the current slot at the star's offset 4";
    EXPECT_EQ(p.stored.cur_slot, 1);
    EXPECT_EQ(p.campaign.slots[1].chassis, 3);
    EXPECT_STREQ(p.campaign.slots[1].loadout, "pel00std");
    EXPECT_STREQ(p.campaign.slots[1].pilot, "Friend 1");
    EXPECT_STREQ(p.campaign.slots[1].text, "wing");
    EXPECT_STREQ(p.stored.slots[0].loadout, "tar00std") << "expected the second star at offset 306";
    EXPECT_EQ(p.mc_slot, 2) << "expected the mission computer's slot at offset 518";
    // The name is rebuilt before encoding, as the comparison covers the whole record: this shows
    // that the rebuilt text also leaves the bytes behind it in its field as the file has them.
    pil_display_name(&p);
    std::vector<uint8_t> again(VKR_PILOT_BYTES);
    pilot_record_encode(&p, again.data());
    EXPECT_EQ(again, bytes) << "expected decode and encode to give the same bytes";
}

// Full-width text fields read terminated and written back without a terminator.
TEST_F(Career, FullWidthTexts)
{
    kit_star ks;
    // Each text fills its field in the file to the last byte, which leaves no room there for a
    // terminator. The decoded struct therefore needs one byte more per text, and the encoder must
    // not write that extra zero, or it would run into the next field.
    ks.slots[0] = {0, std::string(16, 'L'), std::string(22, 'P'), std::string(22, 'T')};
    std::vector<uint8_t> bytes = kit_star_record(ks);
    star_record s;
    star_record_decode(bytes.data(), &s);
    EXPECT_EQ(std::string(s.slots[0].loadout), std::string(16, 'L')) << "expected all 16 bytes, terminated";
    EXPECT_EQ(std::string(s.slots[0].pilot), std::string(22, 'P'));
    EXPECT_EQ(std::string(s.slots[0].text), std::string(22, 'T'));
    std::vector<uint8_t> again(VKR_STAR_BYTES);
    star_record_encode(&s, again.data());
    EXPECT_EQ(again, bytes);
}

// Tries the load around the exact file size: one byte short gives an empty career, the exact size
// and one byte more are read. In an empty career the ranking records 10 to 19 have ranking_new set
// to 1, while the roster records 0 to 9 keep 0.
TEST_F(Career, FileSizeRule)
{
    kit_pilot p = sample_pilot();
    std::vector<uint8_t> file = kit_career_file({p});
    struct size_case {
        size_t size;
        int loaded;
    } cases[] = {{0, 0}, {10519, 0}, {10520, 1}, {10521, 1}};
    for (const size_case &c : cases) {
        std::vector<uint8_t> bytes = file;
        // Cuts the file short or pads it with zeros. The file holds one pilot in record 0 and all
        // other records at their defaults, so a successful load must show 0 in the ranking records
        // where the empty career shows 1.
        bytes.resize(c.size, 0);
        ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", bytes));
        pil_load();
        EXPECT_EQ(g_pil[0].in_use, c.loaded) << c.size << " bytes";
        EXPECT_EQ(g_pil[10].ranking_new, c.loaded ? 0 : 1) << c.size << " bytes: ranking record 10";
        EXPECT_EQ(g_pil[19].ranking_new, c.loaded ? 0 : 1) << c.size << " bytes: ranking record 19";
        EXPECT_EQ(g_pil[9].ranking_new, 0) << c.size << " bytes: roster record 9";
        if (c.loaded) {
            EXPECT_EQ(g_pil[0].cleared, 0) << "expected field 522 cleared on load";
        }
    }
    kit_rmtree(dir + "/KZ7REG.CFG");
    // Marks a pilot by hand so that the next check can only pass if the load clears the roster
    // itself when there is no file.
    g_pil[0].in_use = 1;
    pil_load();
    EXPECT_EQ(g_pil[0].in_use, 0) << "expected a missing career file to give an empty career";
}

// A display name has room for 20 characters. Without losses it is the name alone; with losses a
// blank and the last two digits of the count are added, so the name is cut to 17 to make room:
// "ABCDEFGHIJKLMNOPQ" + " 03" is 20. A count of 123 shows as 23.
TEST_F(Career, DisplayNames)
{
    struct name_case {
        const char *name;
        int lost;
        const char *display;
    } cases[] = {
        {"ALICE", 0, "ALICE"},
        {"ALICE", 3, "ALICE 03"},
        {"ABCDEFGHIJKLMNOPQRST", 3, "ABCDEFGHIJKLMNOPQ 03"},
        {"ABCDEFGHIJKLMNOPQRST", 0, "ABCDEFGHIJKLMNOPQRST"},
        {"ABCDEFGHIJKLMNOPQRSTU", 0, "ABCDEFGHIJKLMNOPQRST"},  // 21 bytes without a terminator: at most 20
        {"BOB", 123, "BOB 23"},
    };
    std::vector<kit_pilot> pilots;
    for (const name_case &c : cases) {
        kit_pilot p;
        p.in_use = 1;
        p.name = c.name;
        p.display = "old";
        p.lost = c.lost;
        pilots.push_back(p);
    }
    // A record that is not in use keeps the display text it was read with. It goes in after the
    // cases, so its index equals their number.
    kit_pilot unused;
    unused.display = "kept";
    pilots.push_back(unused);
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", kit_career_file(pilots)));
    pil_load();
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_STREQ(g_pil[i].display, cases[i].display) << cases[i].name << " with " << cases[i].lost << " lost";
    }
    EXPECT_STREQ(g_pil[sizeof(cases) / sizeof(cases[0])].display, "kept") << "expected records not in use left as read";
}

// A load sets a flag when a roster pilot, records 0 to 9, is in use and bears exactly the matching
// name. Each of the other entries breaks one of these conditions: not in use, one letter too many,
// or in the ranking part from record 10 on.
TEST_F(Career, HiddenFlags)
{
    std::vector<kit_pilot> pilots(20);
    auto named = [&](int i, const char *name, int in_use) {
        pilots[static_cast<size_t>(i)].in_use = in_use;
        pilots[static_cast<size_t>(i)].name = name;
    };
    named(3, "PLUMBERY", 1);
    named(4, "QUANTIBOX", 0);    // not in use
    named(5, "GESTALKOX", 1);    // compared as a whole
    named(10, "GESTALKO", 1);    // the first ranking record
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", kit_career_file(pilots)));
    // Set beforehand because no valid pilot in this file would set it. If the load reset the flags
    // before looking at the names, the check for 1 further down would fail.
    g_cheat_weapon2 = 1;
    pil_load();
    EXPECT_EQ(g_cheat_weapon1, 1) << "expected a roster pilot named PLUMBERY to set the first flag";
    EXPECT_EQ(g_cheat_weapon2, 1) << "expected loading never to clear a flag";
    EXPECT_EQ(g_cheat_launch_x, 0) << "expected neither a longer name nor a ranking record to set the third";
    // The function that takes a name can do both: the second argument is the value the flag gets,
    // so 0 switches it off, which a load never does.
    gp_cheat_flags("GESTALKO", 1);
    EXPECT_EQ(g_cheat_launch_x, 1);
    gp_cheat_flags("PLUMBERY", 0);
    EXPECT_EQ(g_cheat_weapon1, 0);
}

// The save stores the player's star into the current pilot, writes the whole file and keeps the letter
// case of an existing file; an unwritable folder is reported.
TEST_F(Career, Save)
{
    g_pil[2].in_use = 1;
    snprintf(g_pil[2].name, sizeof(g_pil[2].name), "%s", "CAROL");
    // The current pilot decides where the working star goes: the save copies g_gstar[0] into the
    // campaign star of g_pil[2]. That star is left empty here, so "pel00std" in the file can only
    // have come from the working star.
    g_cur = 2;
    g_gstar[0].mech_count = 1;
    g_gstar[0].slots[0] = {3, "pel00std", "CAROL", ""};
    ASSERT_TRUE(kit_write_file(dir + "/kz7reg.cfg", std::string("old")));
    ASSERT_EQ(pil_save(), 0);
    std::vector<uint8_t> bytes = kit_read_file(dir + "/kz7reg.cfg");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(VKR_CAREER_BYTES)) << "expected the existing lower-case file written";
#ifndef _WIN32
    EXPECT_FALSE(kit_exists(dir + "/KZ7REG.CFG")) << "expected no second file in upper case";
#endif
    EXPECT_FALSE(kit_exists(dir + "/kz7reg.cfg.tmp")) << "expected the temporary file renamed";
    pilot_record p;
    // Record 2 starts at 2 x 526 = 1,052 bytes, which also checks that the pilots are written in
    // the order of their indexes.
    pilot_record_decode(bytes.data() + 2 * VKR_PILOT_BYTES, &p);
    EXPECT_STREQ(p.name, "CAROL");
    EXPECT_STREQ(p.campaign.slots[0].loadout, "pel00std") << "expected the working star in the campaign star";

    // The install folder now names a folder that does not exist. The save has to report this and
    // not create it. The message is compared as a whole: the extra line about something standing
    // in the way belongs only to the case where a folder blocks the path.
    snprintf(g_dir, sizeof(g_dir), "%s/missing", dir.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(pil_save(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error Opening Career File\n");
}

// Follows a name through the opener. Writes go below the install folder and need their folder to
// exist already; reads look through the data roots and ignore letter case in folder and file
// names. A write to a file that exists in another letter case goes into that file.
TEST_F(Career, FileOpener)
{
    kit_mkdirs(dir + "/sub");
    FILE *f = vkr_dp_fopen("sub\\NEW.CFG", "wb");
    ASSERT_NE(f, nullptr) << "expected a write into an existing folder of the install folder";
    fclose(f);
    EXPECT_TRUE(kit_exists(dir + "/sub/NEW.CFG")) << "expected backslashes turned into /";
    EXPECT_EQ(vkr_dp_fopen("nosuch/NEW.CFG", "wb"), nullptr)
        << "expected a missing folder to go to the data-path opener, which creates no folder";
    EXPECT_FALSE(kit_exists(dir + "/nosuch"));
    f = vkr_dp_fopen("SUB/new.cfg", "rb");
    EXPECT_NE(f, nullptr) << "expected a read found through the data roots";
    // The check above does not end the test when it fails, and fclose must not be given a null
    // pointer, hence the guard.
    if (f) {
        fclose(f);
    }
    ASSERT_TRUE(kit_write_file(dir + "/mixed.cfg", std::string("x")));
    // The existing file holds one byte and three are written, so the size of 3 proves that the old
    // spelling was found and its content replaced.
    ASSERT_EQ(vkr_dp_write("MIXED.CFG", "abc", 3), 0);
    EXPECT_EQ(kit_read_file(dir + "/mixed.cfg").size(), 3u) << "expected the lower-case file written";

    // A name with a folder goes into that folder of the install folder, also when the data roots hold
    // the same folder elsewhere.
    std::string other = dir + "/otherroot";
    kit_mkdirs(other + "/sub");
    // From here the install folder and the data roots differ: g_dir still names dir, while the
    // only root is the folder below it. Both hold a folder "sub", so the place where the file
    // lands tells which of the two the writer went by.
    dp_clear_roots();
    dp_add_root(other.c_str());
    ASSERT_EQ(vkr_dp_write("sub/KEPT.CFG", "kept", 4), 0);
    EXPECT_EQ(kit_read_file(dir + "/sub/KEPT.CFG").size(), 4u) << "expected the install folder's own folder";
    EXPECT_FALSE(kit_exists(other + "/sub/KEPT.CFG")) << "expected nothing written into the other root";
    // Reads search the data roots, not the install folder alone.
    ASSERT_TRUE(kit_write_file(other + "/ONLYHERE.TXT", std::string("r")));
    // Both spellings of the read mode have to be taken as a read. If one of them counted as a
    // write it would go to the install folder, where this file does not exist.
    for (const char *mode : {"rb", "r"}) {
        f = vkr_dp_fopen("ONLYHERE.TXT", mode);
        EXPECT_NE(f, nullptr) << "expected a read in mode " << mode << " found in the data roots";
        if (f) {
            fclose(f);
        }
    }
}

// The slot filler's cases on star 0: {mech limit, count, tons, slot, loadout} -> result, count, slot's loadout.
TEST_F(Career, SlotFiller)
{
    struct slot_case {
        const char *what;
        int limit, count, tons, slot;
        const char *loadout;
        int result, count_after;
        const char *stored;  // slot's loadout afterwards
        int chassis_after;
    } cases[] = {
        {"code alone gets 00std", 3, 1, 100, 0, "pel", -1, 1, "pel00std", 3},
        {"a new slot joins", 3, 1, 100, 1, "ven01abc", -1, 2, "ven01abc", 1},
        {"no new slot above the limit", 1, 1, 100, 1, "tar", -1, 1, "tar00std", 0},
        {"cut at 8 characters", 3, 1, 100, 0, "tar00stdlong", -1, 1, "tar00std", 0},
        {"a lower-case name for a mixed-case code", 3, 1, 100, 0, "orl00std", -1, 1, "orl00std", 2},
        {"the code's own spelling", 3, 1, 100, 0, "Orl00std", -1, 1, "Orl00std", 2},
        {"an upper-case name for a lower-case code", 3, 1, 100, 0, "TAR05USR", -1, 1, "TAR05USR", 0},
        {"an upper-case code alone", 3, 1, 100, 0, "PEL", -1, 1, "PEL00std", 3},
        {"too heavy", 3, 1, 75, 0, "ven", 0, 1, "old00std", 2},
        {"exactly the limit", 3, 1, 75, 0, "pel", -1, 1, "pel00std", 3},
        {"empty name removes the last of 2", 3, 2, 100, 1, "", -1, 1, "old00std", 2},
        {"empty name removes the last of 3", 3, 3, 100, 2, "", -1, 2, "old00std", 2},
        {"empty name on slot 1 of 3", 3, 3, 100, 1, "", 0, 3, "old00std", 2},
        {"empty name beyond the count", 3, 1, 100, 2, "", 1, 1, "old00std", 2},
        {"short name", 3, 1, 100, 0, "pe", 0, 1, "old00std", 2},
        {"slot above 2", 3, 1, 100, 3, "pel", 0, 1, "old00std", 2},
    };
    // The result is -1 when a name was stored or the last slot removed, 0 when the call was
    // refused, and 1 when an empty name meets a slot beyond the count. The weight limit applies to
    // the one mech and not to the sum: Vennick's 80 tons join slot 0's 55 under a limit of 100,
    // but 80 alone is refused under 75, where 75 passes.
    for (const slot_case &c : cases) {
        memset(g_gstar, 0, sizeof(g_gstar));
        star_record &s = g_gstar[0];
        s.mech_limit = c.limit;
        s.mech_count = c.count;
        s.ton_limit = c.tons;
        // Every slot starts with a chassis and a loadout that none of the tried names gives, so a
        // refused call shows as an unchanged slot. Removing the last slot also leaves its loadout
        // standing; only the count goes down.
        for (star_slot &slot : s.slots) {
            slot.chassis = 2;
            snprintf(slot.loadout, sizeof(slot.loadout), "%s", "old00std");
        }
        EXPECT_EQ(gstar_slot(c.slot, c.loadout, "PILOT", nullptr), c.result) << c.what;
        // The count rises only when the slot lies just past it and the limit allows one more. With
        // limit 1 and count 1, slot 1 still receives its loadout, but the count stays 1 and the
        // slot is not part of the star.
        EXPECT_EQ(s.mech_count, c.count_after) << c.what;
        EXPECT_EQ(s.cur_slot, c.slot) << c.what << ": expected the slot to become current";
        // A star has three slots, so for the case with slot 3 there is no entry to look at;
        // result, count and current slot are all that can be checked.
        if (c.slot <= 2) {
            EXPECT_STREQ(s.slots[c.slot].loadout, c.stored) << c.what;
            EXPECT_EQ(s.slots[c.slot].chassis, c.chassis_after) << c.what;
            // Holds for refused calls too: the pilot name and the current slot change before the
            // loadout is judged, so a result of 0 does not mean that the star is untouched.
            EXPECT_STREQ(s.slots[c.slot].pilot, "PILOT") << c.what << ": expected the pilot name copied first";
        }
    }
    // Slot -1 is the current slot; the enemy star is edited when g_gstar_cur is 1.
    memset(g_gstar, 0, sizeof(g_gstar));
    // With the current slot at 1 and a count of 1, a call for slot -1 works on slot 1, which is
    // the next free one. It joins because the limit is 3, so the count becomes 2.
    g_gstar[1].cur_slot = 1;
    g_gstar[1].mech_limit = 3;
    g_gstar[1].mech_count = 1;
    g_gstar[1].ton_limit = 100;
    g_gstar_cur = 1;
    EXPECT_EQ(gstar_slot(-1, "tar", nullptr, "1234567890123456789012345"), -1);
    EXPECT_STREQ(g_gstar[1].slots[1].loadout, "tar00std");
    EXPECT_STREQ(g_gstar[1].slots[1].text, "123456789012345678901") << "expected texts cut at 21 characters";
    EXPECT_EQ(g_gstar[1].mech_count, 2);
    EXPECT_EQ(g_gstar[0].mech_count, 0) << "expected the player's star untouched";
}

// Copies the current pilot's stored star into the player's working star and makes that star the
// one being edited. The short name "tar" comes out as "tar00std", so names are completed as the
// slot filler does it and not copied as they are.
TEST_F(Career, RestoreStoredStar)
{
    g_cur = 4;
    star_record &st = g_pil[4].stored;
    st.formation = 3;
    st.mech_limit = 5;
    st.mech_count = 2;
    st.ton_limit = 80;
    st.slots[0] = {1, "ven00std", "V", ""};
    st.slots[1] = {0, "tar", "T", ""};
    // Starts with the enemy star selected and with a formation and a count that differ from the
    // stored ones. The checks can then tell which fields the restore takes over and which, like
    // the formation, it leaves alone.
    g_gstar_cur = 1;
    g_gstar[0].formation = 1;
    g_gstar[0].mech_count = 3;
    gia_restore();
    EXPECT_EQ(g_gstar_cur, 0);
    EXPECT_EQ(g_gstar[0].mech_limit, 3) << "expected the limit clamped to 3";
    EXPECT_EQ(g_gstar[0].mech_count, 2);
    EXPECT_EQ(g_gstar[0].ton_limit, 80);
    EXPECT_EQ(g_gstar[0].formation, 1) << "expected the formation not restored";
    EXPECT_STREQ(g_gstar[0].slots[0].loadout, "ven00std");
    EXPECT_STREQ(g_gstar[0].slots[1].loadout, "tar00std");
    EXPECT_STREQ(g_gstar[0].slots[1].pilot, "T");
    g_cur = -1;
    g_gstar[0].mech_count = 1;
    gia_restore();
    EXPECT_EQ(g_gstar[0].mech_count, 1) << "expected nothing restored without a current pilot";
}

// Rows outside 0 to 31 are called "None", while a row inside that range which the table lacks
// gives an empty text. Callers can therefore get either answer for a chassis that does not exist.
TEST_F(Career, ChassisNames)
{
    EXPECT_STREQ(gmech_name(-1), "None");
    EXPECT_STREQ(gmech_name(32), "None");
    // All four names are fetched before the first comparison, so each call has to return storage
    // that the following calls do not overwrite at once.
    const char *a = gmech_name(0);
    const char *b = gmech_name(1);
    const char *c = gmech_name(2);
    const char *d = gmech_name(3);
    EXPECT_STREQ(a, "Tarsel") << "expected the name cut at its first double blank";
    EXPECT_STREQ(b, "Vennick Heavy") << "expected trailing blanks stripped";
    EXPECT_STREQ(c, "Orlow");
    EXPECT_STREQ(d, "Pellam");
    EXPECT_STREQ(gmech_name(4), "") << "expected a row the table lacks to be empty";
    // After this name was fetched came the calls for rows 2, 3 and 4, the three it has to survive.
    // The name of row 0 is one call older and must not be used any more at this point.
    EXPECT_STREQ(b, "Vennick Heavy") << "expected a result to stay valid for three more calls";
    EXPECT_EQ(vkr_mech_row("orl"), 2) << "expected the lookup without case to find Orl";
    // The row is found by the chassis code at the start of the name, so a full loadout name works
    // as well as the bare code. The codes in the table may be in either case.
    EXPECT_EQ(vkr_mech_row("VEN01STD"), 1) << "expected an upper-case name to find ven";
    EXPECT_EQ(vkr_mech_tons(1), 80);
    EXPECT_EQ(vkr_mech_tons(-1), 0);
}

// A record name is the first four characters of the scenario name, ended at a dot and filled up
// with underscores, followed by the suffix. So "ab.x" gives "ab__", and an empty scenario gives
// four underscores. The letter case stays as it is. The whole name is cut to what the buffer
// holds: "xy__" and 11 characters of the long suffix make 15.
TEST_F(Career, RecordNames)
{
    struct name_case {
        const char *scen, *suffix, *name;
    } cases[] = {
        {"TR01SCN1", "BRF2", "TR01BRF2"}, {"ab.x", "DBFS", "ab__DBFS"}, {"", "DBFF", "____DBFF"},
        {"abcdefgh", "", "abcd"},         {"xy", "LONGSUFFIX1234", "xy__LONGSUFFIX1"},
    };
    for (const name_case &c : cases) {
        snprintf(g_scen, sizeof(g_scen), "%s", c.scen);
        char buf[VKR_SCEN];
        gc_recname(buf, c.suffix);
        EXPECT_STREQ(buf, c.name) << c.scen << " + " << c.suffix;
    }
}

// Chunk walks stop at a size below 8 or beyond the bytes left.
TEST_F(Career, ChunkFind)
{
    // A chunk's size counts its own 8-byte head, so these four bytes make a chunk of 12. That is
    // why a stated size of 12 reaches exactly to the end of the file and 13 is refused. The huge
    // size shows that the check must not add it to the offset in 32 bits, where the sum would wrap
    // round to a small number.
    std::vector<uint8_t> pay = {1, 2, 3, 4};
    struct chunk_case {
        const char *what;
        std::vector<uint8_t> file;
        const char *tag;
        int found;
        size_t len;
    } cases[] = {
        {"second chunk", kit_bwd().chunk("AAAA", pay).chunk("SUPS", pay).file(), "SUPS", 1, 4},
        {"empty payload", kit_bwd().chunk("SUPS", std::vector<uint8_t>()).file(), "SUPS", 1, 0},
        {"three-letter tag", kit_bwd().chunk("GPS", pay).file(), "GPS", 1, 4},
        {"absent", kit_bwd().chunk("AAAA", pay).file(), "SUPS", 0, 0},
        {"size below 8 ends", kit_bwd().chunk_sized("AAAA", 7, pay).chunk("SUPS", pay).file(), "SUPS", 0, 0},
        {"size 0 ends", kit_bwd().chunk_sized("AAAA", 0, pay).chunk("SUPS", pay).file(), "SUPS", 0, 0},
        {"size past the end", kit_bwd().chunk_sized("SUPS", 13, pay).file(), "SUPS", 0, 0},
        {"size to the end exactly", kit_bwd().chunk_sized("SUPS", 12, pay).file(), "SUPS", 1, 4},
        {"huge size", kit_bwd().chunk_sized("SUPS", 0xFFFFFFF0u, pay).file(), "SUPS", 0, 0},
        {"head cut short", kit_bwd().chunk("AAAA", pay).raw({'S', 'U', 'P', 'S', 8, 0}).file(), "SUPS", 0, 0},
        {"file of its head alone", kit_bwd().file(), "SUPS", 0, 0},
    };
    for (const chunk_case &c : cases) {
        size_t len = 99;
        const uint8_t *p = chunk_find(c.file.data(), c.file.size(), c.tag, &len);
        EXPECT_EQ(p != nullptr, c.found != 0) << c.what;
        if (p) {
            EXPECT_EQ(len, c.len) << c.what;
            // In each case where the chunk is found it is the last one in the file, so its payload
            // must start that many bytes before the end. This also holds for an empty payload,
            // where the pointer equals the end of the file but is not null.
            EXPECT_EQ(p - c.file.data(), static_cast<ptrdiff_t>(c.file.size() - c.len)) << c.what;
        }
    }
    EXPECT_EQ(chunk_find(nullptr, 0, "SUPS", nullptr), nullptr);
}

// Builds the payload of an SDSC chunk: four 32-bit numbers (skill, tonnage, mech count, mech
// limit) and then loadout names of 16 bytes each. There may be fewer names than the count says, or
// none.
static kit_bytes sdsc(int32_t skill, int32_t tons, int32_t count, int32_t limit, const std::vector<std::string> &names)
{
    kit_bytes b;
    b.i32(skill).i32(tons).i32(count).i32(limit);
    for (const std::string &n : names) {
        b.fixed(n, 16);
    }
    return b;
}

// The scenario set-up reads BRF2 from the archive KZ7.PRJ of the install folder.
TEST_F(Career, ScenarioSetup)
{
    // The order of the SDSC chunks gives them their meaning: the first describes the player's
    // star, the second the enemy's, and the third must not be read. The other chunks between them
    // must not disturb this counting.
    kit_bwd brf2;
    brf2.chunk("SUPS", kit_bytes().str("MYWORLD.BWD").b)
        .chunk("SDSC", sdsc(3, 75, 1, 2, {"tar", "pel00std", "ven00std"}))
        .chunk("ORDR", kit_bytes().str("text").b)
        .chunk("SDSC", sdsc(6, 100, 3, 4, {"ven00std"}))
        .chunk("SDSC", sdsc(1, 1, 1, 1, {}));
    kit_prj_archive arc;
    arc.types.push_back({"BWD", {kit_prj_rec(4, "AB__BRF2", brf2.file(), ".BWD")}});
    ASSERT_TRUE(kit_prj_write(dir + "/KZ7.PRJ", arc));
    // This scenario name becomes "ab__BRF2", while the archive lists the record in capitals, so
    // the lookup has to ignore letter case.
    snprintf(g_scen, sizeof(g_scen), "%s", "ab.x");
    g_gstar[0].formation = 4;
    g_gstar[0].cur_slot = 2;
    // With the flag at 0 only the mission file is taken from the record and the player's current
    // slot goes back to 0. A formation of 4 set beforehand proves that the SDSC chunks were passed
    // over.
    gc_brf2(0);
    EXPECT_STREQ(g_mission_file, "MYWORLD.BWD");
    EXPECT_EQ(g_gstar[0].formation, 4) << "expected no star read without the flag";
    EXPECT_EQ(g_gstar[0].cur_slot, 0) << "expected the player's current slot reset";

    gc_brf2(1);
    const star_record &p = g_gstar[0];
    EXPECT_EQ(p.formation, 0);
    EXPECT_EQ(p.mech_limit, 2);
    // Two names are filled in because the limit is 2, and each new slot raises the count. Without
    // putting the chunk's own count back afterwards the star would have two mechs instead of one.
    EXPECT_EQ(p.mech_count, 1) << "expected the chunk's count set again after the slots";
    EXPECT_EQ(p.ton_limit, 75);
    EXPECT_STREQ(p.slots[0].loadout, "tar00std");
    EXPECT_STREQ(p.slots[1].loadout, "pel00std") << "expected slots up to the limit filled";
    EXPECT_STREQ(p.slots[2].loadout, "") << "expected the third name left out with limit 2";
    const star_record &e = g_gstar[1];
    EXPECT_EQ(e.mech_limit, 3) << "expected the limit clamped to 3";
    EXPECT_EQ(e.mech_count, 3);
    EXPECT_STREQ(e.slots[0].loadout, "ven00std");
    // Only the second chunk sets the skill. The third would have made it 1, so a walk that went on
    // too far would show here.
    EXPECT_EQ(g_skill_base, 6) << "expected the second chunk's skill, and the walk ended there";
    EXPECT_EQ(g_gstar_cur, 0);

    // A chunk size past the end stops the walk; a missing record changes nothing.
    kit_bwd bad;
    // The first chunk is whole and the second claims 400 bytes, more than the file has. The walk
    // must keep what the first one gave and stop before the second.
    bad.chunk("SDSC", sdsc(2, 50, 1, 1, {"pel"})).chunk_sized("SDSC", 400, sdsc(5, 50, 1, 1, {}).b);
    arc.types[0].records.push_back(kit_prj_rec(5, "CD__BRF2", bad.file(), ".BWD"));
    ASSERT_TRUE(kit_prj_write(dir + "/KZ7.PRJ", arc));
    snprintf(g_scen, sizeof(g_scen), "%s", "cd");
    g_skill_base = 8;
    gc_brf2(1);
    EXPECT_EQ(g_gstar[0].ton_limit, 50);
    EXPECT_EQ(g_skill_base, 8) << "expected the damaged second chunk not read";
    snprintf(g_scen, sizeof(g_scen), "%s", "none");
    // Any record that is found resets this slot to 0, so a value of 2 that stays shows the call
    // ended before it changed anything. The mission file is still the one from the first record,
    // since the record for "cd" has no SUPS chunk.
    g_gstar[0].cur_slot = 2;
    gc_brf2(1);
    EXPECT_EQ(g_gstar[0].cur_slot, 2) << "expected a missing record to change nothing";
    EXPECT_STREQ(g_mission_file, "MYWORLD.BWD");
}


static std::vector<uint8_t> read_all(const std::string &path)
{
    return kit_read_file(path);
}

// A career file that is present but short (empty, truncated, one byte short) is kept aside as KZ7REG.BAK
// before the roster starts empty: the save that follows no longer wipes the pilots. A second damaged file
// never overwrites the first one kept.
TEST_F(Career, ShortFileIsKeptAsideAndSaid)
{
    // Each pass writes a damaged file, loads it twice and saves. The save puts a whole file in its
    // place, so the next pass brings new damage while the copies from the passes before are still
    // there. This is what drives the names from .BAK on to .B01 and .B02.
    std::vector<uint8_t> whole = kit_career_file({sample_pilot()});
    const size_t sizes[] = {10519, 100, 0};
    const char *const kept[] = {"KZ7REG.BAK", "KZ7REG.B01", "KZ7REG.B02"};
    for (size_t i = 0; i < 3; i++) {
        std::vector<uint8_t> damaged(whole.begin(), whole.begin() + static_cast<long>(sizes[i]));
        ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", damaged));
        testing::internal::CaptureStderr();
        pil_load();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_pil[0].in_use, 0) << sizes[i] << " bytes: the roster starts empty";
        EXPECT_EQ(g_pil[10].ranking_new, 1) << sizes[i] << " bytes: the ranking is new";
        EXPECT_EQ(read_all(dir + "/" + kept[i]), damaged) << sizes[i] << " bytes kept as " << kept[i];
        EXPECT_EQ(err, "vkr: KZ7REG.CFG is damaged (" + std::to_string(sizes[i]) + " bytes of 10520); it is kept as " +
                           kept[i] + "\n")
            << "one line names the file, the fault and the name kept";
        // The shell reloads the career on entering screens: the same damaged file is kept and told once.
        testing::internal::CaptureStderr();
        // The file is still damaged on this second load, as nothing has been saved yet. Neither a
        // second message nor a second copy may appear, or every change of screen would use up
        // another of the names.
        pil_load();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << sizes[i] << " bytes: said once";
        int copies = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            // rfind with position 0 can match only at the start of the name, so this counts the
            // files that begin with "KZ7REG.B", whatever their number.
            copies += e.path().filename().string().rfind("KZ7REG.B", 0) == 0;
        }
        EXPECT_EQ(copies, static_cast<int>(i) + 1) << sizes[i] << " bytes: kept once";
        // This save is allowed because the damaged content has been kept under another name. If
        // the copy had failed, the save would have to refuse.
        ASSERT_EQ(pil_save(), 0) << "leaving the roster saves";
        EXPECT_EQ(read_all(dir + "/KZ7REG.CFG").size(), static_cast<size_t>(VKR_CAREER_BYTES));
    }
    std::vector<uint8_t> first(whole.begin(), whole.begin() + 10519);
    EXPECT_EQ(read_all(dir + "/KZ7REG.BAK"), first) << "the first damaged file is never written over";

    // A missing file is a first run: nothing kept, nothing said.
    kit_rmtree(dir + "/KZ7REG.CFG");
    testing::internal::CaptureStderr();
    pil_load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(kit_exists(dir + "/KZ7REG.B03"));
}

// A copy kept earlier under another letter case (an install folder of lower-case names) is taken as the
// name it is: the next damaged file goes to the next free name and never over it.
TEST_F(Career, AKeptCopyInAnotherLetterCaseIsNotWrittenOver)
{
    std::vector<uint8_t> whole = kit_career_file({sample_pilot()});
    const std::vector<uint8_t> older(whole.begin(), whole.begin() + 77);
    // Where file names are case-sensitive, "kz7reg.bak" and "KZ7REG.BAK" are two files, and a
    // plain test for the upper-case name would call it free. The name has to count as taken all
    // the same. The two lengths, 77 and 123, tell the files apart.
    ASSERT_TRUE(kit_write_file(dir + "/kz7reg.bak", older));
    std::vector<uint8_t> damaged(whole.begin(), whole.begin() + 123);
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", damaged));
    testing::internal::CaptureStderr();
    pil_load();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vkr: KZ7REG.CFG is damaged (123 bytes of 10520); it is kept as KZ7REG.B01\n");
    EXPECT_EQ(read_all(dir + "/kz7reg.bak"), older) << "the copy kept earlier stays";
    EXPECT_EQ(read_all(dir + "/KZ7REG.B01"), damaged);
}

// Records whose in-use, mission, rank, hall view or star fields hold values the shell never stores are
// refused (cleared), the others kept; the file is kept aside and the refusal said once.
TEST_F(Career, ImplausibleRecordsAreRefused)
{
    struct damage_case {
        const char *what;
        void (*damage)(kit_pilot *);
    } cases[] = {
        {"in use 2 with mission 23", [](kit_pilot *p) { p->in_use = 2; p->mission = 23; }},
        {"mission 23", [](kit_pilot *p) { p->mission = 23; }},
        {"mission -1", [](kit_pilot *p) { p->mission = -1; }},
        {"rank 7", [](kit_pilot *p) { p->rank = 7; }},
        {"hall view 3", [](kit_pilot *p) { p->hall_view = 3; }},
        {"4 mechs", [](kit_pilot *p) { p->campaign.mech_count = 4; }},
        {"mech limit 9", [](kit_pilot *p) { p->campaign.mech_limit = 9; }},
        {"chassis 40 in a used slot", [](kit_pilot *p) { p->campaign.slots[1].chassis = 40; }},
        {"formation 6 of the stored star", [](kit_pilot *p) { p->stored.formation = 6; }},
        {"20,000 tons", [](kit_pilot *p) { p->campaign.ton_limit = 20000; }},
    };
    // The good pilot stands both before and after the bad one, so a refusal that spilled over to a
    // neighbour or ended the reading early would be seen.
    kit_pilot good = sample_pilot();
    good.lost_since_win = 0;
    for (const damage_case &c : cases) {
        kit_pilot bad = sample_pilot();
        bad.name = "BAD";
        c.damage(&bad);
        ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", kit_career_file({good, bad, good})));
        // Without this the copy of the case before would still hold the name, this one would be
        // kept as .B01, and the message compared below would not match.
        kit_rmtree(dir + "/KZ7REG.BAK");
        testing::internal::CaptureStderr();
        pil_load();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_pil[1].in_use, 0) << c.what << ": refused";
        EXPECT_STREQ(g_pil[1].name, "") << c.what << ": cleared";
        EXPECT_EQ(g_pil[0].in_use, 1) << c.what << ": the good record stays";
        EXPECT_EQ(g_pil[2].mission, 5) << c.what << ": the good record stays";
        EXPECT_EQ(err, "vkr: KZ7REG.CFG is damaged (1 damaged pilot record refused); it is kept as KZ7REG.BAK\n")
            << c.what;
        EXPECT_TRUE(kit_exists(dir + "/KZ7REG.BAK")) << c.what;
    }
    // Any non-zero value marks a record in use: such a pilot stays on the roster, the file is sound.
    for (int32_t in_use : {2, -1, 0x7FFFFFFF}) {
        kit_pilot odd = sample_pilot();
        odd.name = "ODD";
        odd.in_use = in_use;
        ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", kit_career_file({good, odd})));
        kit_rmtree(dir + "/KZ7REG.BAK");
        testing::internal::CaptureStderr();
        pil_load();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(g_pil[1].in_use, 0) << "in use " << in_use << ": the pilot stays";
        EXPECT_STREQ(g_pil[1].name, "ODD") << "in use " << in_use;
        EXPECT_EQ(g_pil[1].mission, 5) << "in use " << in_use;
        EXPECT_EQ(err, "") << "in use " << in_use;
        EXPECT_FALSE(kit_exists(dir + "/KZ7REG.BAK")) << "in use " << in_use << ": a sound file is not kept aside";
    }

    // A stored star's -1 counts ("not set") and a slot beyond the count are not damage.
    kit_pilot unset = sample_pilot();
    unset.stored.mech_limit = -1;
    unset.stored.mech_count = -1;
    // The campaign star has a count of 2, so slots 0 and 1 are in use and slot 2 is not. Its
    // chassis of 77 would be refused in a used slot.
    unset.campaign.slots[2].chassis = 77;
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", kit_career_file({unset})));
    kit_rmtree(dir + "/KZ7REG.BAK");
    pil_load();
    EXPECT_EQ(g_pil[0].in_use, 1);
    EXPECT_FALSE(kit_exists(dir + "/KZ7REG.BAK")) << "a sound file is not kept aside";

    // Random bytes give no pilot at all.
    std::vector<uint8_t> noise(VKR_CAREER_BYTES);
    // A simple generator with a fixed start gives the same bytes on every run, so the number of
    // refused records can be compared exactly. The bytes come from the upper half because the low
    // bits of such a generator repeat after short periods. The unsigned multiplication wraps by
    // definition.
    uint32_t x = 12345;
    for (uint8_t &b : noise) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", noise));
    testing::internal::CaptureStderr();
    pil_load();
    std::string err = testing::internal::GetCapturedStderr();
    for (int i = 0; i < VKR_PILOTS; i++) {
        EXPECT_EQ(g_pil[i].in_use, 0) << "record " << i << " of random bytes";
    }
    // The count of 20 covers the roster and the ranking alike, so records 10 to 19 go through the
    // same checks.
    EXPECT_EQ(err, "vkr: KZ7REG.CFG is damaged (20 damaged pilot records refused); it is kept as KZ7REG.BAK\n");
    EXPECT_EQ(read_all(dir + "/KZ7REG.BAK"), noise);
}

// The tallies a mission adds to are bounded as they are read, so a damaged value cannot overflow them.
TEST_F(Career, TalliesAreBoundedOnReading)
{
    // Honour may be negative and is held between -VKR_TALLY_MAX and VKR_TALLY_MAX. Kills, hits and
    // losses are counts, so their lower bound is 0: -5 kills become 0. Unlike a mission or rank
    // out of range, such a value does not cost the pilot his record.
    kit_pilot p = sample_pilot();
    p.honour = 2000000000;
    p.kills = -5;
    p.hits = 2147483647;
    p.lost = -1;
    kit_pilot q = sample_pilot();
    q.honour = -2000000000;
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", kit_career_file({p, q})));
    pil_load();
    EXPECT_EQ(g_pil[0].honour, VKR_TALLY_MAX);
    EXPECT_EQ(g_pil[0].kills, 0);
    EXPECT_EQ(g_pil[0].hits, VKR_TALLY_MAX);
    EXPECT_EQ(g_pil[0].lost, 0);
    EXPECT_EQ(g_pil[1].honour, -VKR_TALLY_MAX);
    EXPECT_EQ(g_pil[1].shots, 55) << "a sound value is kept";
    EXPECT_FALSE(kit_exists(dir + "/KZ7REG.BAK")) << "bounded values are no damage";

    // A scenario's star defaults are bounded alike: the star's weight sums stay far from overflowing.
    star_record star = {};
    // The largest integer is brought down to the star's limit, while 75 passes unchanged, so the
    // bound touches only values beyond it.
    gstar_defaults(&star, 2147483647, 3, 3);
    EXPECT_EQ(star.ton_limit, VKR_STAR_TONS_MAX);
    gstar_defaults(&star, 75, 3, 3);
    EXPECT_EQ(star.ton_limit, 75);
}

// A career that cannot be written is said, kept in memory (a reload does not bring back the older file)
// and written by the next save that can.
TEST_F(Career, FailedSaveKeepsTheCareerForTheNextSave)
{
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", kit_career_file({sample_pilot()})));
    std::vector<uint8_t> old = read_all(dir + "/KZ7REG.CFG");
    pil_load();
    g_pil[1].in_use = 1;
    snprintf(g_pil[1].name, sizeof(g_pil[1].name), "%s", "NEWBIE");
    // Makes a write fail as if the disk were full. Nothing in this test takes the fault back, and
    // yet the last save must succeed, so it has to be used up by then.
    kz7_write_fault(KZ7_WRITE_FAULT_FULL, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pil_save(), -1) << "a full disk";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error Opening Career File\n");
    EXPECT_EQ(read_all(dir + "/KZ7REG.CFG"), old) << "the old file stays whole";
    // The file on disk still holds the older career. A load that read it now would lose the new
    // pilot, so after a failed save the load has to leave the records in memory alone until a save
    // succeeds.
    pil_load();
    EXPECT_STREQ(g_pil[1].name, "NEWBIE") << "the reload keeps the unsaved career";

    // A folder in the file's place fails the same way; once it is gone the save succeeds.
    kit_rmtree(dir + "/KZ7REG.CFG");
    kit_mkdirs(dir + "/KZ7REG.CFG");
    testing::internal::CaptureStderr();
    EXPECT_EQ(pil_save(), -1);
    testing::internal::GetCapturedStderr();
    kit_rmtree(dir + "/KZ7REG.CFG");
    ASSERT_EQ(pil_save(), 0);
    // Wiping the records makes sure that the names checked below come from the file. It also shows
    // that the successful save ended the holding back: otherwise the load would keep the empty
    // records.
    memset(g_pil, 0, sizeof(g_pil));
    pil_load();
    EXPECT_STREQ(g_pil[1].name, "NEWBIE") << "the later save wrote the new pilot";
    EXPECT_STREQ(g_pil[0].name, "ALICE");
}

// A damaged career file that cannot be kept aside is never written over.
TEST_F(Career, DamagedFileThatCannotBeKeptIsNotWrittenOver)
{
    std::vector<uint8_t> whole = kit_career_file({sample_pilot()});
    std::vector<uint8_t> damaged(whole.begin(), whole.begin() + 5000);
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", damaged));
    // Armed before the load and not before the save: the write that fails here is the copy of the
    // damaged file. The save after it must refuse on its own account, as the only version of the
    // player's data is still the damaged file.
    kz7_write_fault(KZ7_WRITE_FAULT_FULL, 0);
    testing::internal::CaptureStderr();
    pil_load();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not be kept aside (No space left on device); it is not written over"), std::string::npos)
        << err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pil_save(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error Opening Career File\n");
    EXPECT_EQ(read_all(dir + "/KZ7REG.CFG"), damaged) << "the damaged file stays for the player to rescue";
}

// A career file with bytes past its 20 records is damaged as a short one is: the whole file is kept
// aside (told once) before a save cuts it back, and the records themselves, which are whole, are read.
TEST_F(Career, BytesPastTheRecordsAreKeptAside)
{
    // Unlike a short file, this one contains all 20 records in full. The load therefore keeps a
    // copy because a save would cut off the rest, but still reads the pilots. A file that is too
    // short gives an empty roster.
    std::vector<uint8_t> whole = kit_career_file({sample_pilot()});
    struct extra_case {
        size_t extra;
        const char *kept;
    } cases[] = {{1, "KZ7REG.BAK"}, {5000, "KZ7REG.B01"}};
    for (const extra_case &c : cases) {
        std::vector<uint8_t> file = whole;
        for (size_t i = 0; i < c.extra; i++) {
            // The bytes added are not all zero, so the comparison with the copy would notice a
            // tail that was dropped and filled up with zeros.
            file.push_back(static_cast<uint8_t>(i * 7 + 1));
        }
        ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", file));
        testing::internal::CaptureStderr();
        pil_load();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "vkr: KZ7REG.CFG is damaged (" + std::to_string(file.size()) +
                           " bytes of 10520); it is kept as " + c.kept + "\n")
            << c.extra << " bytes more";
        EXPECT_EQ(read_all(dir + "/" + c.kept), file) << c.extra << " bytes more: kept whole";
        EXPECT_STREQ(g_pil[0].name, "ALICE") << c.extra << " bytes more: the records are read";
        EXPECT_EQ(g_pil[0].mission, 5);
        testing::internal::CaptureStderr();
        pil_load();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.extra << " bytes more: said once";
        ASSERT_EQ(pil_save(), 0);
        EXPECT_EQ(read_all(dir + "/KZ7REG.CFG").size(), static_cast<size_t>(VKR_CAREER_BYTES)) << "cut back";
        EXPECT_EQ(read_all(dir + "/" + c.kept), file) << "the copy keeps the bytes the save cut";
    }
    // A file too long to copy aside is never written over.
    std::vector<uint8_t> huge = whole;
    // One byte more than the longest file that gets copied. Since no copy can be made, the file is
    // treated like one whose copy failed: the save returns -1 and the file keeps its full length.
    huge.resize(VKR_CAREER_KEEP_MAX + 1, 9);
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", huge));
    testing::internal::CaptureStderr();
    pil_load();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not be kept aside (File too large); it is not written over"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pil_save(), -1);
    // The text is not needed, but the capture has to be ended: googletest allows only one for
    // stderr at a time, and the next one would abort the run.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_all(dir + "/KZ7REG.CFG").size(), huge.size()) << "left for the player to rescue";
}

// The plausibility rules of a stored star at each edge: the last value taken and the first refused, for
// every field, in the campaign and the stored star; slots past the count are not looked at.
TEST_F(Career, StarFieldsAtTheirEdges)
{
    struct edge_case {
        const char *what;
        void (*set)(kit_star *);
        bool kept;
    } cases[] = {
        {"formation 0", [](kit_star *s) { s->formation = 0; }, true},
        {"formation 5", [](kit_star *s) { s->formation = 5; }, true},
        {"formation -1", [](kit_star *s) { s->formation = -1; }, false},
        {"formation 6", [](kit_star *s) { s->formation = 6; }, false},
        {"current slot -1", [](kit_star *s) { s->cur_slot = -1; }, true},
        {"current slot 2", [](kit_star *s) { s->cur_slot = 2; }, true},
        {"current slot -2", [](kit_star *s) { s->cur_slot = -2; }, false},
        {"current slot 3", [](kit_star *s) { s->cur_slot = 3; }, false},
        {"mech limit -1", [](kit_star *s) { s->mech_limit = -1; }, true},
        {"mech limit 3", [](kit_star *s) { s->mech_limit = 3; }, true},
        {"mech limit -2", [](kit_star *s) { s->mech_limit = -2; }, false},
        {"mech limit 4", [](kit_star *s) { s->mech_limit = 4; }, false},
        {"mech count -1", [](kit_star *s) { s->mech_count = -1; }, true},
        {"mech count 3", [](kit_star *s) { s->mech_count = 3; }, true},
        {"mech count -2", [](kit_star *s) { s->mech_count = -2; }, false},
        {"mech count 4", [](kit_star *s) { s->mech_count = 4; }, false},
        {"tonnage -1", [](kit_star *s) { s->ton_limit = -1; }, true},
        {"tonnage 10,000", [](kit_star *s) { s->ton_limit = 10000; }, true},
        {"tonnage -2", [](kit_star *s) { s->ton_limit = -2; }, false},
        {"tonnage 10,001", [](kit_star *s) { s->ton_limit = 10001; }, false},
        {"chassis -1 in the last used slot", [](kit_star *s) { s->mech_count = 3; s->slots[2].chassis = -1; }, true},
        {"chassis 31 in the last used slot", [](kit_star *s) { s->mech_count = 3; s->slots[2].chassis = 31; }, true},
        {"chassis -2 in the last used slot", [](kit_star *s) { s->mech_count = 3; s->slots[2].chassis = -2; }, false},
        {"chassis 32 in the last used slot", [](kit_star *s) { s->mech_count = 3; s->slots[2].chassis = 32; }, false},
        {"chassis 32 in the first used slot", [](kit_star *s) { s->mech_count = 1; s->slots[0].chassis = 32; }, false},
        {"chassis 32 past the count", [](kit_star *s) { s->mech_count = 2; s->slots[2].chassis = 32; }, true},
        {"chassis 32 with the count unset", [](kit_star *s) { s->mech_count = -1; s->slots[0].chassis = 32; }, true},
    };
    // Each of the two stars goes through all cases in turn while the other stays sound, so a check
    // that is missing for one of them cannot hide behind the other.
    for (int stored = 0; stored < 2; stored++) {
        for (const edge_case &c : cases) {
            kit_pilot p = sample_pilot();
            p.lost = 0;
            // Both stars start from the same sound values, with a count of 2 and a limit of 3, so
            // a case means the same in either. The fields are judged one by one: a limit of -1 is
            // accepted beside a count of 2.
            p.stored = p.campaign;
            c.set(stored ? &p.stored : &p.campaign);
            ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", kit_career_file({p})));
            kit_rmtree(dir + "/KZ7REG.BAK");
            testing::internal::CaptureStderr();
            pil_load();
            std::string err = testing::internal::GetCapturedStderr();
            const char *star = stored ? "stored star" : "campaign star";
            EXPECT_EQ(g_pil[0].in_use != 0, c.kept) << star << ", " << c.what;
            // A refusal and its message go together: a pilot that stays must leave stderr empty,
            // and one that is refused must be reported.
            EXPECT_EQ(err.empty(), c.kept) << star << ", " << c.what << ": " << err;
        }
    }
}

// Short buffers never reach a chunk head: each of 0..7 bytes (exactly allocated, so that a read past
// them shows under the sanitizers) gives no chunk and leaves the offset; 8 bytes hold one empty chunk.
TEST_F(Career, ChunkWalkOverShortBuffers)
{
    for (size_t n = 0; n <= 8; n++) {
        // An array of exactly n bytes lets a memory checker catch a read of even one byte too
        // many. For n = 0 one byte is allocated, but the length passed on is still 0.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n == 0 ? 1 : n]);
        // The four bytes after the tag hold the size 8, lowest byte first: a chunk that is only
        // its head. So 8 bytes are enough for a result, and the offset then moves by 8.
        static const uint8_t head[8] = {'S', 'U', 'P', 'S', 8, 0, 0, 0};
        memcpy(buf.get(), head, n);
        size_t off = 0;
        gc_chunk c;
        int got = gc_chunk_next(buf.get(), n, &off, &c);
        EXPECT_EQ(got, n == 8 ? 1 : 0) << n << " bytes";
        EXPECT_EQ(off, n == 8 ? 8u : 0u) << n << " bytes";
        if (got) {
            EXPECT_EQ(c.n, 0u);
            // The tag points into the caller's buffer and is not a copy, so a chunk may be used
            // only as long as that buffer exists.
            EXPECT_EQ(c.tag, buf.get());
        }
    }
    // An offset past the last whole head, in a buffer of 20 bytes.
    std::vector<uint8_t> b = kit_bwd().chunk("AAAA", std::vector<uint8_t>()).file();
    ASSERT_EQ(b.size(), 20u);
    // The file is a head of 12 bytes and one chunk of 8, so only offset 12 has a whole chunk head
    // before it; 13 leaves 7 bytes, 19 one and 20 none. At 40 the subtraction 20 - 40 would wrap
    // to a huge unsigned number, so the walk has to compare the offset with the length first.
    for (size_t off0 : {size_t(12), size_t(13), size_t(19), size_t(20), size_t(40)}) {
        size_t off = off0;
        gc_chunk c;
        EXPECT_EQ(gc_chunk_next(b.data(), b.size(), &off, &c), off0 == 12 ? 1 : 0) << "offset " << off0;
    }
}

// The scenario's player star keeps a count above 1; a count of 0 under a positive limit becomes 1, and
// stays 0 with a limit of 0.
TEST_F(Career, ScenarioStarCounts)
{
    struct count_case {
        int32_t count, limit;
        int expect;
    } cases[] = {{2, 3, 2}, {3, 3, 3}, {1, 2, 1}, {0, 2, 1}, {0, 0, 0}};
    // Every pass writes the archive again under the same path with other counts, so the set-up has
    // to read the file anew each time. The chunks name no loadouts, which leaves the count as a
    // matter of the chunk's numbers alone.
    for (const count_case &c : cases) {
        kit_bwd brf2;
        brf2.chunk("SDSC", sdsc(3, 100, c.count, c.limit, {}));
        kit_prj_archive arc;
        arc.types.push_back({"BWD", {kit_prj_rec(4, "CN__BRF2", brf2.file(), ".BWD")}});
        ASSERT_TRUE(kit_prj_write(dir + "/KZ7.PRJ", arc));
        snprintf(g_scen, sizeof(g_scen), "%s", "cn");
        memset(g_gstar, 0, sizeof(g_gstar));
        g_gstar[0].mech_limit = 3;  // a star left from the screen before: the chunk's counts replace its own
        g_gstar[0].mech_count = 3;
        gc_brf2(1);
        EXPECT_EQ(g_gstar[0].mech_count, c.expect) << "count " << c.count << ", limit " << c.limit;
        EXPECT_EQ(g_gstar[0].mech_limit, c.limit);
    }
}

// A folder in the career writer's way fails every save of the run: the line names that path, so the
// player knows what to move; once it is gone the save succeeds.
TEST_F(Career, SaveNamesThePathInTheWay)
{
    pil_load();
    g_pil[0].in_use = 1;
    snprintf(g_pil[0].name, sizeof(g_pil[0].name), "%s", "KEPT");
    struct way_case {
        const char *folder;
    } cases[] = {{"KZ7REG.CFG.tmp"}, {"KZ7REG.CFG"}};
    // The two folders block different steps of the save: one the temporary file, the other the
    // final name it is renamed to. The message has to name the path that is really blocked in each
    // case.
    for (const way_case &c : cases) {
        kit_rmtree(dir + "/KZ7REG.CFG");
        // The inner folder means that a simple remove or rename cannot push the obstacle aside,
        // and its survival shows afterwards that the save has deleted nothing of the player's.
        kit_mkdirs(dir + "/" + c.folder + "/inside");
        // Unlike the message about a damaged file, this one comes with every failed save, since
        // the player has to act before any of them can succeed.
        for (int attempt = 0; attempt < 2; attempt++) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(pil_save(), -1) << c.folder;
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "Error Opening Career File\nvkr: " + dir + "/" + c.folder + " stands in the way of the career file\n")
                << c.folder << ", save " << attempt + 1;
        }
        EXPECT_TRUE(kit_exists(dir + "/" + c.folder + "/inside")) << "the folder is left alone";
        kit_rmtree(dir + "/" + c.folder);
        ASSERT_EQ(pil_save(), 0) << c.folder << " gone";
    }
    memset(g_pil, 0, sizeof(g_pil));
    pil_load();
    EXPECT_STREQ(g_pil[0].name, "KEPT");
}

#ifndef _WIN32
// A career kept behind a link (in a synced folder): the save writes the link's target, the link stays.
TEST_F(Career, SaveThroughALinkKeepsTheLink)
{
    std::string synced = dir + "/synced";
    kit_mkdirs(synced);
    ASSERT_TRUE(kit_write_file(synced + "/KZ7REG.CFG", kit_career_file({sample_pilot()})));
    std::error_code ec;
    // Passing an error code keeps a file system without links from throwing, so the failure is
    // reported with its message by the check below.
    std::filesystem::create_symlink(synced + "/KZ7REG.CFG", dir + "/KZ7REG.CFG", ec);
    ASSERT_FALSE(ec) << ec.message();
    pil_load();
    ASSERT_STREQ(g_pil[0].name, "ALICE");
    snprintf(g_pil[1].name, sizeof(g_pil[1].name), "%s", "BOB");
    g_pil[1].in_use = 1;
    ASSERT_EQ(pil_save(), 0);
    // Renaming a temporary file over the link's own path would replace the link by an ordinary
    // file and cut the career off from the synced folder. The save has to work out the target
    // first and replace the file there.
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/KZ7REG.CFG")) << "the link stays";
    memset(g_pil, 0, sizeof(g_pil));
    pilot_record p;
    std::vector<uint8_t> bytes = read_all(synced + "/KZ7REG.CFG");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(VKR_CAREER_BYTES));
    pilot_record_decode(bytes.data() + VKR_PILOT_BYTES, &p);
    EXPECT_STREQ(p.name, "BOB") << "the synced career has the new pilot";
}
#endif

// A save that failed in one install folder keeps that career in memory for that folder only: another
// install folder's career file is read as usual. Loading closes the file it read.
TEST_F(Career, AnUnsavedCareerBelongsToItsInstallFolder)
{
    ASSERT_TRUE(kit_write_file(dir + "/KZ7REG.CFG", kit_career_file({sample_pilot()})));
    pil_load();
    snprintf(g_pil[0].name, sizeof(g_pil[0].name), "%s", "UNSAVED");
    kz7_write_fault(KZ7_WRITE_FAULT_FULL, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pil_save(), -1);
    testing::internal::GetCapturedStderr();
    // The renamed pilot exists only in memory; the file still says "ALICE". This load must keep
    // him, which makes the change of folder below a real test.
    pil_load();
    EXPECT_STREQ(g_pil[0].name, "UNSAVED") << "the unsaved career stays for its own folder";

    std::string other = kit_tmpdir("other");
    kit_pilot bob = sample_pilot();
    bob.name = "BOB";
    ASSERT_TRUE(kit_write_file(other + "/KZ7REG.CFG", kit_career_file({bob})));
    // The install folder and the data roots have to move together, as at a start with another
    // folder. The unsaved career must be tied to the old folder's path, or BOB's file would not be
    // read and the next save would write the wrong pilots over it.
    snprintf(g_dir, sizeof(g_dir), "%s", other.c_str());
    dp_clear_roots();
    dp_add_root(other.c_str());
    pil_load();
    EXPECT_STREQ(g_pil[0].name, "BOB") << "another install folder's career is read";
#ifdef __linux__
    // Counts the entries for this process's open files. The listing itself holds one open while it
    // runs, but it does so in both counts, so the comparison is not affected. Five loads that each
    // left a file open would raise the number by five.
    auto open_files = []() {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)e;
            n++;
        }
        return n;
    };
    int before = open_files();
    for (int i = 0; i < 5; i++) {
        pil_load();
    }
    EXPECT_EQ(open_files(), before) << "each load closes the career file";
#endif
    snprintf(g_dir, sizeof(g_dir), "%s", dir.c_str());
    // TearDown deletes only the fixture's own folder, so this second one has to be removed here.
    kit_rmtree(other);
}
