// Tests of the design lab's screen: the variant list from the archive and the lab folder, and headless
// scripted runs that customise and save a variant, delete user variants, meet the variant limit, the lock
// and the chassis counts of the two contexts.
#include "vkrshell_internal.h"

#include "datapath.h"
#include "kit_fs.h"
#include "kit_mek.h"
#include "kit_prj.h"
#include "mek.h"
#include "vkrshell_fixture.h"
#include "wincompat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::vector<uint8_t> written(const kit_mek_design &k)
{
    std::vector<uint8_t> b = kit_mek(k);
    mek_loadout m;
    EXPECT_EQ(mek_parse(b.data(), b.size(), &m), 0) << "expected the kit's design to parse";
    std::vector<uint8_t> out(8192);
    size_t n = mek_write(&m, out.data(), out.size());
    EXPECT_GT(n, 0u) << "expected mek_write to write the design";
    out.resize(n);
    return out;
}

// 50 t, walk 5, 24 stored sinks, 5 points front and rear and 10 of structure in every section, one
// weapon with a ton of its ammunition: 80 points in 5 t of armour, well within the tonnage.
kit_mek_design stock()
{
    kit_mek_design d;
    d.design[0] = 50;
    d.design[1] = 5;
    d.design[3] = 24;
    kit_mek_set_armour(d, 5, 5, 10);
    kit_mek_add_weapon(d, 4, 1201);
    kit_mek_add_ammo(d, 2, 11201, 1201);
    return d;
}

// A headless lab on row 0's chassis (code "tar" in the shipped tables): the archive holds tar00std and
// tar02std (no tar01std); the lab folder "Mek" holds tar03usr.mek (user cells 100..102 free) and files
// that are no variant of this chassis.
struct LabScreen : testing::Test {
    std::string root, install, mekdir;

    void SetUp() override
    {
        ASSERT_EQ(vkr_tables_init(vkr_test_program_dir().c_str(), nullptr), 0) << "expected vkrtables.txt next to the test";
        ASSERT_STREQ(VKR_MECHS[0].code3, "tar") << "the shipped table's first chassis";
        root = kit_tmpdir();
        install = root + "/install";
        mekdir = install + "/Mek";
        kit_prj_archive a;
        a.types.push_back({"MEK",
                           {kit_prj_rec(1, "TAR00STD", written(stock()), ".MEK"),
                            kit_prj_rec(2, "TAR02STD", written(stock()), ".MEK")}});
        ASSERT_TRUE(kit_prj_write(install + "/KZ7.PRJ", a)) << "fixture archive";
        for (const char *name : {"tar03usr.mek", "TAR3XUSR.MEK", "ven01usr.mek", "tar04usr.txt", "tar05usrx.mek"}) {
            ASSERT_TRUE(kit_write_file(mekdir + "/" + name, written(stock()))) << name;
        }
        vkr_test_headless_install(install);
        star("tar00std", 0, "ACE");
    }
    void TearDown() override
    {
        vkr_test_headless_end();
        kit_rmtree(root);
    }
    // The player's star: one mech of chassis row in slot 0 with that loadout and pilot.
    static void star(const char *loadout, int row, const char *pilot)
    {
        g_gstar[0] = star_record{};
        g_gstar[0].mech_limit = 3;
        g_gstar[0].mech_count = 1;
        g_gstar[0].ton_limit = 100;
        g_gstar[0].slots[0].chassis = row;
        snprintf(g_gstar[0].slots[0].loadout, sizeof g_gstar[0].slots[0].loadout, "%s", loadout);
        snprintf(g_gstar[0].slots[0].pilot, sizeof g_gstar[0].slots[0].pilot, "%s", pilot);
        for (int i = 1; i < VKR_STAR_SLOTS; i++) {
            g_gstar[0].slots[i].chassis = -1;
        }
    }
};

const int EXIT_X = 60, EXIT_Y = 446;

} // namespace

TEST_F(LabScreen, VariantListFromArchiveAndLabFolder)
{
    gl_m = 0;
    gl_variants();
    EXPECT_STREQ(gl_var[0], "tar00std") << "cell 0 always";
    EXPECT_STREQ(gl_var[1], "") << "no tar01std in the archive";
    EXPECT_STREQ(gl_var[2], "tar02std") << "a standard variant of the archive";
    for (int c = 100; c < 103; c++) {
        EXPECT_STREQ(gl_var[c], "") << "free user cell " << c;
    }
    EXPECT_STREQ(gl_var[103], "tar03usr") << "the user variant in its cell, lower case";
    int filled = 0;
    for (const auto &cell : gl_var) {
        filled += cell[0] != 0;
    }
    EXPECT_EQ(filled, 3) << "files of another shape, extension or chassis are no variants";
    struct name_case {
        const char *file;
        int cell;
    } cases[] = {{"TAR42USR.MEK", 142}, {"tar00usr.mek", 100}, {"tar99Usr.Mek", 199}, {"tar9xusr.mek", -1},
                 {"ven01usr.mek", -1},  {"tar01usr.mekx", -1}, {"tar01std.mek", -1}};
    for (const name_case &c : cases) {
        EXPECT_EQ(gl_user_cell(c.file, "tar"), c.cell) << c.file;
    }
}

// Customise the standard variant, give it half a ton of armour and a point in the centre torso, save: the
// first free user cell (100, before the taken 103) gets tar00usr.mek, titled User Variant #1, and the lab
// browses it; exit goes back to the mission computer.
TEST_F(LabScreen, CustomiseEditAndSave)
{
    std::string script = vkr_test_click(1, 60, 410)    // customise
                         + vkr_test_click(3, 30, 177)  // the armour page
                         + vkr_test_click(5, 450, 145) // half a ton more
                         + vkr_test_click(7, 230, 109) // the centre torso
                         + vkr_test_click(9, 551, 170) // one point on its front
                         + vkr_test_click(11, 60, 420) // save
                         + vkr_test_click(13, EXIT_X, EXIT_Y);
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, script, &frames), VKR_SCREEN_MISSION_COMPUTER) << "exit returns to the mission computer";
    EXPECT_EQ(frames, 14) << "no message box was opened";
    EXPECT_EQ(gl_vs, 100) << "the lab browses the saved cell";
    EXPECT_STREQ(gl_var[100], "tar00usr") << "its name in the list";
    EXPECT_STREQ(gl_var[103], "tar03usr") << "the other user variant stays";
    ASSERT_TRUE(kit_exists(mekdir + "/tar00usr.mek")) << "written into the lab folder";
    mek_loadout m;
    ASSERT_EQ(load_mek("tar00usr", &m), 0) << "the saved variant loads";
    EXPECT_STREQ(m.name, "User Variant #1") << "its user label";
    EXPECT_EQ(m.locations[2].values[0], 6u) << "the centre torso's front point added";
    EXPECT_EQ(m.locations[1].values[0], 5u) << "other sections as they were";
    EXPECT_EQ(gl_have, 1) << "the saved variant is the loaded one";
    EXPECT_STREQ(gl_d.name, "User Variant #1") << "and it shows its label";
}

// Saving without a lab folder makes "mek" in the install folder.
TEST_F(LabScreen, SaveMakesTheLabFolder)
{
    kit_rmtree(mekdir);
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(1, 60, 410) + vkr_test_click(3, 60, 420) + vkr_test_click(5, EXIT_X, EXIT_Y), &frames),
              VKR_SCREEN_MISSION_COMPUTER);
    EXPECT_TRUE(kit_exists(install + "/mek/tar00usr.mek")) << "the unchanged copy saved into a new folder";
}

// A save that meets a full disk or a stop before its rename leaves no short design behind and tells the
// player in the lab's message box (it once left a 0-byte .mek without a word).
TEST_F(LabScreen, FailedSaveLeavesNoDesignAndSaysSo)
{
    for (int fault : {KZ7_WRITE_FAULT_FULL, KZ7_WRITE_FAULT_KILLED}) {
        kz7_write_fault(fault, 0);
        int frames = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_test_run(vkr_lab,
                               vkr_test_click(1, 60, 410) + vkr_test_click(3, 60, 420) + "6:k Return;" +
                                   vkr_test_click(7, EXIT_X, EXIT_Y),
                               &frames),
                  VKR_SCREEN_MISSION_COMPUTER) << "fault " << fault;
        std::string err = testing::internal::GetCapturedStderr();
        kz7_write_fault(KZ7_WRITE_FAULT_NONE, 0);
        EXPECT_EQ(frames, 8) << "fault " << fault << ": the message box waited for its key";
        EXPECT_NE(err.find("vkr: the design " + mekdir + "/tar00usr.mek could not be written ("), std::string::npos)
            << err;
        EXPECT_FALSE(kit_exists(mekdir + "/tar00usr.mek")) << "fault " << fault << ": no design file";
        EXPECT_STRNE(gl_var[100], "tar00usr") << "fault " << fault << ": the cell stays free";
    }
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(1, 60, 410) + vkr_test_click(3, 60, 420) + vkr_test_click(5, EXIT_X, EXIT_Y),
                           &frames),
              VKR_SCREEN_MISSION_COMPUTER);
    mek_loadout m;
    EXPECT_EQ(load_mek("tar00usr", &m), 0) << "the next save writes the whole design";
    EXPECT_FALSE(kit_exists(mekdir + "/tar00usr.mek.tmp")) << "the stopped save's temporary file went at the next save";
}

// Delete asks first and removes only the user variant's own file; on a standard variant it is disabled.
TEST_F(LabScreen, DeleteUserVariantsOnly)
{
    star("tar03usr", 0, "ACE");
    std::string script = vkr_test_click(1, 500, 440) + "3:k y;" + vkr_test_click(4, 500, 440) + vkr_test_click(6, EXIT_X, EXIT_Y);
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, script, &frames), VKR_SCREEN_MISSION_COMPUTER);
    EXPECT_EQ(frames, 7) << "one message box, answered Yes; the second click found delete disabled";
    EXPECT_FALSE(kit_exists(mekdir + "/tar03usr.mek")) << "the file removed";
    EXPECT_STREQ(gl_var[103], "") << "its cell emptied";
    EXPECT_EQ(gl_vs, 0) << "the next variant after it, wrapping to cell 0";

    int enabled[LAB_HOT_ROWS];
    struct enable_case {
        int customising, lock, vs;
        const char *rows;  // '1' enabled, row 0 first
    } cases[] = {
        {0, 0, 0, "1111111000"},   {0, 0, 99, "1111111000"}, {0, 0, 100, "1111111001"},
        {0, 1, 150, "1001111001"}, {1, 0, 150, "0000000110"}, {1, 1, 0, "0000000110"},
    };
    for (const enable_case &c : cases) {
        gl_vs = c.vs;
        gl_lab_enabled(c.customising, c.lock, enabled);
        std::string got;
        for (int r = 0; r < LAB_HOT_ROWS; r++) {
            got += enabled[r] ? '1' : '0';
        }
        EXPECT_EQ(got, c.rows) << "customising " << c.customising << " lock " << c.lock << " cell " << c.vs;
    }

    // Only a user variant's name reaches a file, and only in the lab's own folder.
    ASSERT_TRUE(kit_write_file(install + "/outside.mek", written(stock())));
    ASSERT_TRUE(kit_write_file(mekdir + "/tar02std.mek", written(stock())));
    char path[1024];
    EXPECT_EQ(gl_delete_path("tar05usr", path, sizeof path), -1) << "no such file";
    ASSERT_TRUE(kit_write_file(mekdir + "/TAR05USR.MEK", written(stock())));
    EXPECT_EQ(gl_delete_path("tar05usr", path, sizeof path), 0) << "found in any letter case";
    EXPECT_EQ(std::string(path), mekdir + "/TAR05USR.MEK");
    for (const char *name : {"tar02std", "../outside", "..\\outside", "tar05usr.mek", "/tar05usr", "", "ta/05usr"}) {
        EXPECT_EQ(gl_delete_path(name, path, sizeof path), -1) << "expected no file to delete for \"" << name << "\"";
    }
}

// With all 100 user cells taken, customise tells so and starts no edit (exit is still enabled).
TEST_F(LabScreen, TooManyMechs)
{
    for (int n = 0; n < 100; n++) {
        char name[32];
        snprintf(name, sizeof name, "/tar%02dusr.mek", n);
        ASSERT_TRUE(kit_write_file(mekdir + name, written(stock())));
    }
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(1, 60, 410) + "3:k Return;" + vkr_test_click(4, EXIT_X, EXIT_Y), &frames),
              VKR_SCREEN_MISSION_COMPUTER) << "still browsing after the message";
    EXPECT_EQ(frames, 5) << "the message box took one frame";
    // The save of an edit finds no free cell either and writes nothing.
    ed_start(&gl_d);
    EXPECT_EQ(gl_save(), GL_SAVE_FULL) << "no free cell";
    EXPECT_FALSE(kit_exists(mekdir + "/tar100usr.mek")) << "nothing written";
}

// The lock (a pilot whose hall view is not 0, in the campaign) disables the chassis arrows.
TEST_F(LabScreen, LockKeepsTheChassis)
{
    struct lock_case {
        int hall_view, ctx;
        int chassis;  // gl_m after one click on next chassis
        int result;
    } cases[] = {{0, 0, 1, VKR_SCREEN_MISSION_COMPUTER}, {1, 0, 0, VKR_SCREEN_MISSION_COMPUTER},
                 {2, 2, 1, VKR_SCREEN_COMBAT_SIM}};
    for (const lock_case &c : cases) {
        g_pil[0].hall_view = c.hall_view;
        g_ctx = c.ctx;
        int frames = 0;
        EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(1, 295, 440) + vkr_test_click(3, EXIT_X, EXIT_Y), &frames), c.result) << "hall view " << c.hall_view;
        EXPECT_EQ(gl_m, c.chassis) << "hall view " << c.hall_view << " context " << c.ctx;
    }
}

// How many chassis the lab offers: 24 in the campaign, 29 in the combat simulator, 30 or 31 under the
// two hidden codes; "previous" from row 0 wraps to the last of them.
TEST_F(LabScreen, ChassisCounts)
{
    struct count_case {
        int ctx;
        const char *pilot;
        int count;
    } cases[] = {{0, "KRAMB", 24}, {2, "ACE", 29}, {2, "WOBBLEFIX", 30}, {2, "KRAMB", 31}, {2, "KRAMBO", 29}};
    for (const count_case &c : cases) {
        g_ctx = c.ctx;
        star("tar00std", 0, c.pilot);
        int frames = 0;
        vkr_test_run(vkr_lab, vkr_test_click(1, 180, 440) + vkr_test_click(3, EXIT_X, EXIT_Y), &frames);
        EXPECT_EQ(gl_cnt, c.count) << "context " << c.ctx << " pilot " << c.pilot;
        EXPECT_EQ(gl_m, c.count - 1) << "previous from row 0 wraps, context " << c.ctx << " pilot " << c.pilot;
    }
}

// The slot's variant picks the cell; a user variant missing from the folder keeps its name there and does
// not load; a slot beyond the star's count starts on row 0.
TEST_F(LabScreen, EntryFromTheStarSlot)
{
    struct entry_case {
        const char *loadout;
        int row, count;
        int vs;
        const char *cell;
        int have;
    } cases[] = {
        {"tar02std", 0, 1, 2, "tar02std", 1},
        {"tar07usr", 0, 1, 107, "tar07usr", 0},
        {"tar03usr", 0, 1, 103, "tar03usr", 1},
        {"ven00std", 1, 0, 0, "tar00std", 1},  // no mech in the star: row 0, cell 0
    };
    for (const entry_case &c : cases) {
        star(c.loadout, c.row, "ACE");
        g_gstar[0].mech_count = c.count;
        int frames = 0;
        EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(1, EXIT_X, EXIT_Y), &frames), VKR_SCREEN_MISSION_COMPUTER) << c.loadout;
        EXPECT_EQ(gl_vs, c.vs) << c.loadout;
        EXPECT_STREQ(gl_var[gl_vs], c.cell) << c.loadout;
        EXPECT_EQ(gl_have, c.have) << c.loadout;
    }
    // Accept puts the cell into the star's slot; a chassis above the tonnage limit is refused with a
    // message and the lab goes on until exit.
    star("tar02std", 0, "ACE");
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(1, 60, 375), &frames), VKR_SCREEN_MISSION_COMPUTER) << "accept";
    EXPECT_STREQ(g_gstar[0].slots[0].loadout, "tar02std");
    star("tar00std", 0, "ACE");
    g_gstar[0].ton_limit = 10;
    EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(1, 60, 375) + "3:k Return;" + vkr_test_click(4, EXIT_X, EXIT_Y), &frames), VKR_SCREEN_MISSION_COMPUTER);
    EXPECT_EQ(frames, 5) << "the tonnage message, then exit";
}

// A save with criticals left to place tells so and keeps the edit; abandon browses the variant again
// without writing anything.
TEST_F(LabScreen, SaveRefusedWithUnassignedCriticals)
{
    std::string script = vkr_test_click(1, 60, 410)      // customise
                         + vkr_test_click(3, 30, 155)    // the jump-jet page
                         + vkr_test_click(5, 450, 122)   // one jet more: its critical waits to be placed
                         + vkr_test_click(7, 60, 420)    // save: refused
                         + "9:k Return;" + vkr_test_click(10, 60, 395)  // abandon
                         + vkr_test_click(12, EXIT_X, EXIT_Y);
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, script, &frames), VKR_SCREEN_MISSION_COMPUTER);
    EXPECT_EQ(frames, 13) << "one message box; the edit went on until abandoned";
    EXPECT_GT(gl_E.nun, 0) << "the jet's critical was left unassigned";
    EXPECT_FALSE(kit_exists(mekdir + "/tar00usr.mek")) << "nothing saved";
    EXPECT_EQ(gl_vs, 0) << "browsing the standard variant again";
}

// Weapon lines: the table name, the ordinal among the design's weapons of that kind, and the tons of
// ammunition linked to it with their shots.
TEST_F(LabScreen, WeaponLines)
{
    kit_mek_design k = stock();
    kit_mek_add_weapon(k, 4, 1202);
    kit_mek_add_ammo(k, 2, 11202, 1202);
    kit_mek_add_ammo(k, 2, 11202, 1202);
    kit_mek_add_weapon(k, 5, 101);
    std::vector<uint8_t> b = written(k);
    mek_loadout m;
    ASSERT_EQ(mek_parse(b.data(), b.size(), &m), 0);
    int spt = GL_WTAB[12].shots_per_ton;
    ASSERT_GT(spt, 0) << "the fixture's weapon kind uses ammunition";
    const std::string n12 = GL_WTAB[12].name, n1 = GL_WTAB[1].name;
    const std::string want[] = {n12 + " #1 (ammo 1T/" + std::to_string(spt) + ")",
                                n12 + " #2 (ammo 2T/" + std::to_string(2 * spt) + ")", n1 + " #1"};
    for (int e = 0; e < 3; e++) {
        char line[96];
        gl_weapon_line(&m, e, line, sizeof line);
        EXPECT_EQ(std::string(line), want[e]) << "entry " << e;
    }
}
