// Tests of the design lab's screen: the variant list from the archive and the lab folder, and headless
// scripted runs that customise and save a variant, delete user variants, meet the variant limit, the lock
// and the chassis counts of the two contexts.
#include "vkrshell_internal.h"

#include "datapath.h"
#include "kit_fs.h"
#include "kit_mek.h"
#include "kit_prj.h"
#include "kit_shelldb.h"
#include "kit_shp.h"
#include "kit_smk.h"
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
    EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(1, 60, 410) + vkr_test_click(3, EXIT_X, EXIT_Y), &frames),
              VKR_SCREEN_MISSION_COMPUTER) << "still browsing after the message";
    EXPECT_EQ(frames, 4) << "the refusal's message box does not wait for an answer in a headless run";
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

// A frame's click runs its button before the global menu is asked: EXIT clicked in the frame that also
// brings Escape leaves the lab, with no menu opened over it; Escape alone opens the menu, which keeps the
// lab until the script's end.
TEST_F(LabScreen, AClickActsBeforeTheMenuOfTheSameFrame)
{
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, "1:m " + std::to_string(EXIT_X) + " " + std::to_string(EXIT_Y) + ";2:c;2:k Escape",
                           &frames),
              VKR_SCREEN_MISSION_COMPUTER)
        << "EXIT and Escape in one frame: the lab is left";
    EXPECT_EQ(frames, 2) << "at the frame of the click";
    g_quit_all = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, "2:k Escape", &frames), VKR_SCREEN_QUIT) << "Escape alone: the menu";
    EXPECT_EQ(frames, 41) << "the menu holds the lab until the script's end";
    g_quit_all = 0;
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
    EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(1, 60, 375) + vkr_test_click(3, EXIT_X, EXIT_Y), &frames), VKR_SCREEN_MISSION_COMPUTER);
    EXPECT_EQ(frames, 4) << "the tonnage message (not waiting in a headless run), then exit";
}

// A save with criticals left to place tells so and keeps the edit; abandon browses the variant again
// without writing anything.
TEST_F(LabScreen, SaveRefusedWithUnassignedCriticals)
{
    std::string script = vkr_test_click(1, 60, 410)      // customise
                         + vkr_test_click(3, 30, 155)    // the jump-jet page
                         + vkr_test_click(5, 450, 122)   // one jet more: its critical waits to be placed
                         + vkr_test_click(7, 60, 420)    // save: refused
                         + vkr_test_click(9, 60, 395)    // abandon, at once: the box does not wait
                         + vkr_test_click(11, EXIT_X, EXIT_Y);
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, script, &frames), VKR_SCREEN_MISSION_COMPUTER);
    EXPECT_EQ(frames, 12) << "one message box; the edit went on until abandoned";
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

// The chassis picture's slot word is a flag word: it stands on its bottom centre (310, 383) and loops, at
// the 20 frames a second given with it; the button clips keep their place as loaded.
TEST_F(LabScreen, ChassisPictureStandsOnItsBottomCentre)
{
    std::string clip = std::string("ashmp") + VKR_MECHS[0].code2;
    ASSERT_TRUE(kit_write_file(install + "/SMK/" + clip + ".SMK", kit_smk_clip(40, 30, 3, 100)));
    ASSERT_TRUE(kit_write_file(install + "/SMK/wkqexl.SMK", kit_smk_clip(40, 20, 2, 100)));
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(12, EXIT_X, EXIT_Y), &frames), VKR_SCREEN_MISSION_COMPUTER);
    const gs_slot &c = g_gs[16];
    ASSERT_EQ(c.in_use, 1) << "the chassis picture is loaded";
    EXPECT_EQ(c.x, 310 - 40 / 2) << "centred on x 310";
    EXPECT_EQ(c.y, 383 - 30) << "standing on y 383";
    EXPECT_EQ(c.finished, 0) << "looping after 12 frames of a 3-frame clip";
    EXPECT_EQ(c.interval, 50) << "20 frames a second";
    const gs_slot &e = g_gs[19];
    ASSERT_EQ(e.in_use, 1) << "the exit button";
    EXPECT_EQ(e.x, 24) << "the button stays where it was loaded";
    EXPECT_EQ(e.y, 434);
    EXPECT_EQ(e.interval, 100) << "at the default rate";
}

namespace
{

// The customising view drawn once into the text queue with the kit's fonts: the queued strings by place.
struct LabDraw : LabScreen {
    void SetUp() override
    {
        LabScreen::SetUp();
        vkr_test_open_db(kit_shelldb_standard_entries(), root + "/DATABASE.KZ7", &g_db);
        g_text_hires = 1;
    }
    void TearDown() override
    {
        g_ntext = 0;
        g_text_hires = 0;
        vkr_font_forget();
        shelldb_close(&g_db);
        LabScreen::TearDown();
    }
    // The text queued at (x, y) by one drawing of the customising view, "" for none.
    static std::string text_at(int x, int y)
    {
        for (int i = 0; i < g_ntext; i++) {
            if (g_text[i].x == x && g_text[i].y == y) {
                return g_text[i].text;
            }
        }
        return "";
    }
    static void draw(int page)
    {
        gl_E.page = page;
        g_ntext = 0;
        gl_cust_draw(0, 0);
    }
    static void start(const kit_mek_design &k)
    {
        std::vector<uint8_t> b = written(k);
        mek_loadout m;
        ASSERT_EQ(mek_parse(b.data(), b.size(), &m), 0);
        ed_start(&m);
    }
};

} // namespace

// After both "Type" clicks the light structure and armour codes wait in the unassigned list: the notes,
// the two pages' "Type" rows and the armour allowance show the light kinds at once.
TEST_F(LabDraw, LightKindsShowOnceTheirCodesArePresent)
{
    start(stock());
    draw(GL_PAGE_STRUCTURE);
    ASSERT_EQ(text_at(544, 86), "Std") << "the kit font draws the structure page";
    ASSERT_EQ(ed_op(GL_OP_STRUCTURE_TYPE, 0, 0).done, 1);
    ASSERT_EQ(ed_op(GL_OP_ARMOR_TYPE, 0, 0).done, 1);
    ASSERT_EQ(ed_count(8001) + ed_count(9001), 2) << "the light codes wait, unassigned";
    draw(GL_PAGE_STRUCTURE);
    EXPECT_NE(text_at(544, 86), "Std") << "the structure page's Type row";
    EXPECT_NE(text_at(147, 108 + 11 * 5), "Std") << "the Internal row's note";
    EXPECT_NE(text_at(147, 108 + 11 * 6), "Std") << "the Armor row's note";
    EXPECT_NE(text_at(147, 108 + 11 * 6), "") << "a note is drawn";
    draw(GL_PAGE_ARMOR);
    EXPECT_NE(text_at(544, 119), "Std") << "the armour page's Type row";
    EXPECT_EQ(text_at(544, 86), "96") << "5 t of light armour: 96 points";
    ASSERT_EQ(ed_op(GL_OP_STRUCTURE_TYPE, 0, 0).done, 1);
    draw(GL_PAGE_STRUCTURE);
    EXPECT_EQ(text_at(544, 86), "Std") << "standard again once the codes are gone";
}

// The light engine shows while an engine critical sits among the right torso's slots in use.
TEST_F(LabDraw, LightEngineFollowsTheSlotsInUse)
{
    kit_mek_design k = stock();
    k.sections[1].slots = {0, 0, 0, 0, 0, 0, 0, 5850};
    k.sections[1].nslots = 6;
    start(k);
    draw(GL_PAGE_ENGINE);
    EXPECT_EQ(text_at(544, 97), "Std") << "an engine critical beyond the slots in use is no light engine";
    EXPECT_EQ(text_at(147, 108), "250") << "the Engine row's note: the rating alone";
    gl_E.d.locations[1].slots[2] = 5850;
    draw(GL_PAGE_ENGINE);
    EXPECT_EQ(text_at(544, 97), "XL") << "one among the slots in use";
    EXPECT_EQ(text_at(147, 108), "250XL") << "the Engine row's note";
}

// The criticals page lists the current section's slots in use, and nothing below them.
TEST_F(LabDraw, CriticalsPageListsTheSlotsInUse)
{
    kit_mek_design k = stock();
    k.sections[2].slots = {5850, 5850, 0, 5001};
    k.sections[2].nslots = 6;
    start(k);
    gl_E.crit_sec = 2;
    draw(GL_PAGE_CRITICALS);
    EXPECT_EQ(text_at(224, 64), "Center Torso") << "the section's name";
    for (int m = 0; m < 6; m++) {
        EXPECT_NE(text_at(224, 79 + 11 * m), "") << "slot " << m << " in use";
    }
    EXPECT_EQ(text_at(224, 79 + 11 * 2), "-") << "an empty slot in use";
    for (int m = 6; m < 12; m++) {
        EXPECT_EQ(text_at(224, 79 + 11 * m), "") << "slot " << m << " is not in use: no line";
    }
}

// The armour diagram: each of slot 12's frames stands with its top-left corner on its section's point,
// whatever origin the frame carries, and a click there finds that section.
TEST_F(LabDraw, DiagramFramesStandAtTheirPoints)
{
    const int XY[8][2] = {{291, 226}, {262, 261}, {302, 261}, {342, 261}, {226, 259}, {378, 259}, {255, 365}, {325, 365}};
    std::vector<kit_shp_image> frames;
    for (int k = 0; k < 8; k++) {
        kit_shp_image im;
        im.x0 = 216 + 3 * k;  // origins as laid out in the slot's own picture
        im.y0 = 90;
        im.w = 6;
        im.h = 4;
        im.pixels.assign(24, 40 + k);
        frames.push_back(im);
    }
    ASSERT_TRUE(kit_write_file(install + "/SMK/wkqmp4mp.SHP", kit_shp(frames)));
    ASSERT_EQ(gs_load(12, "wkqmp4mp", 75, 171, GS_HIDDEN | GS_PAUSED, 0), 0) << "the diagram's slot";
    vkr_test_palette(g_bg.palette);
    memset(g_fb, 0, sizeof g_fb);
    start(stock());
    gl_E.armor_sec = 2;
    draw(GL_PAGE_ARMOR);
    for (int sec = 0; sec < 8; sec++) {
        const uint8_t *px = g_fb + (XY[sec][1] + 1) * VKR_PITCH + (XY[sec][0] + 1) * 3;
        EXPECT_EQ(px[0], 40 + sec) << "section " << sec << " drawn at its point (the test palette's red is the index)";
        EXPECT_EQ(gl_diag_hit(XY[sec][0] + 1, XY[sec][1] + 1), sec) << "a click on section " << sec;
    }
    EXPECT_EQ(gl_diag_hit(XY[0][0] + 216 + 1, XY[0][1] + 90 + 1), -1) << "nothing where the origin would put the head";
}

// A damaged design with the largest values a file can hold: the armour page's counts and the engine page's
// maker saturate instead of wrapping.
TEST_F(LabDraw, DamagedDesignsSaturate)
{
    kit_mek_design k = stock();
    kit_mek_set_armour(k, UINT32_MAX, UINT32_MAX, UINT32_MAX);
    k.design[0] = 100;
    k.design[1] = UINT32_MAX;
    start(k);
    gl_E.armor_sec = 2;
    draw(GL_PAGE_ARMOR);
    EXPECT_EQ(text_at(544, 97), "2147483647") << "the allocated points, saturated";
    EXPECT_EQ(text_at(444, 185), "Center Torso (2147483647)") << "the section's maximum, saturated";
    EXPECT_EQ(ed_section_max(2), 2 * static_cast<int64_t>(UINT32_MAX)) << "the rules' maximum in 64 bits";
    EXPECT_EQ(gl_armor_points(&gl_E.d), 16 * static_cast<int64_t>(UINT32_MAX)) << "the rules' sum in 64 bits";
    draw(GL_PAGE_ENGINE);
    EXPECT_EQ(text_at(544, 108), vkr_table_text("ENGINE_MAKER", 78, 0)) << "rating 400 and more: the last maker";
}

// A game folder's tables may spell the chassis codes in capitals while the lab lists its user variants in
// lower case: accepting one takes it into the star, with no tonnage box.
TEST_F(LabScreen, AcceptingAUserVariantUnderUpperCaseCodes)
{
    std::vector<uint8_t> shipped = kit_read_file(vkr_test_program_dir() + "/vkrtables.txt");
    std::string text(shipped.begin(), shipped.end()), mechs;
    size_t at = text.find("[VKR_MECHS]\n");
    ASSERT_NE(at, std::string::npos) << "the shipped chassis table";
    size_t end = text.find("\n[", at + 1);
    std::string body = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    for (size_t line = body.find('\n') + 1; line < body.size(); line = body.find('\n', line) + 1) {
        for (size_t c = line; c < body.size() && body[c] != '\n' && c < line + 6; c++) {
            body[c] = static_cast<char>(toupper(static_cast<unsigned char>(body[c])));  // both codes
        }
    }
    std::string game = root + "/game";
    ASSERT_TRUE(kit_write_file(game + "/vkrtables.txt", std::vector<uint8_t>(body.begin(), body.end())));
    ASSERT_EQ(vkr_tables_init(vkr_test_program_dir().c_str(), game.c_str()), 0);
    ASSERT_STREQ(VKR_MECHS[0].code3, "TAR") << "the game folder's codes in capitals";
    star("tar03usr", 0, "ACE");
    g_gstar[0].ton_limit = 75;
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_lab, vkr_test_click(2, 60, 380), &frames), VKR_SCREEN_MISSION_COMPUTER)
        << "accept leaves the lab";
    EXPECT_EQ(frames, 3) << "without a message box";
    EXPECT_EQ(gl_vs, 103) << "the slot's user variant was the current cell";
    EXPECT_STREQ(g_gstar[0].slots[0].loadout, "tar03usr") << "the variant went into the slot";
    EXPECT_EQ(g_gstar[0].slots[0].chassis, 0) << "of the first chassis";
    vkr_tables_init(vkr_test_program_dir().c_str(), nullptr);
}

namespace
{

// A click of the customising view on a page, after an optional set-up, and what it must leave.
struct click_case {
    const char *what;
    int page;
    int x, y;
    void (*setup)();
    int (*probe)();
    int want;
};

int probe_page() { return gl_E.page; }
int probe_walk() { return static_cast<int>(gl_E.d.design[1]); }
int probe_jets() { return static_cast<int>(gl_E.d.design[2]); }
int probe_stored_sinks() { return static_cast<int>(gl_E.d.design[3]); }
int probe_dbl() { return gl_E.dbl; }
int probe_xl() { return ed_xl_engine(); }
int probe_light_structure() { return ed_light_structure(); }
int probe_light_armor() { return ed_light_armor(); }
int probe_armor_half() { return gl_E.armor_half; }
int probe_armor_sec() { return gl_E.armor_sec; }
int probe_ct_front() { return static_cast<int>(gl_E.d.locations[2].values[0]); }
int probe_ct_rear() { return static_cast<int>(gl_E.d.locations[2].values[1]); }
int probe_sel_table() { return gl_E.sel_table; }
int probe_sel_weapon() { return gl_E.sel_weapon; }
int probe_weapons() { return gl_E.d.nitems; }
int probe_ammo_tons() { return gl_ammo_tons(&gl_E.d, 1201); }
int probe_equip() { return gl_E.equip_mass; }
int probe_ra_lower() { return gl_E.d.locations[4].slots[2]; }
int probe_la_hand() { return gl_E.d.locations[5].slots[3]; }
int probe_unassigned() { return gl_E.nun; }

void no_setup() {}
void centre_torso() { gl_E.armor_sec = 2; gl_E.crit_sec = 2; }
void right_arm() { gl_E.crit_sec = 4; }
void table_weapon() { gl_E.sel_table = 0; }
void design_weapon() { gl_E.sel_weapon = 0; }
void a_jet_waits() { ed_op(GL_OP_JET_ADD, 0, 0); gl_E.crit_sec = 2; }

} // namespace

// Every click area of the customising view reaches its page or operation: the page rows and "Assign
// Criticals" on the left, each page's right-panel rows (front left of x 566, rear right of it) and the left
// panels of the armour, weapons and criticals pages.
TEST_F(LabDraw, CustomisingClicksReachTheirPagesAndOperations)
{
    kit_mek_design k = stock();
    for (kit_mek_section &s : k.sections) {
        s.nslots = 12;
    }
    // 80 points in 5 t: 10 half tons, the allowance used up; 24 single sinks; walk 5; one weapon 1201 with
    // a ton of ammunition; nothing unassigned.
    const click_case cases[] = {
        {"the Heat Sinks row opens page 3", GL_PAGE_ENGINE, 20, 108 + 11 * 3 + 5, no_setup, probe_page, GL_PAGE_SINKS},
        {"the Equipment row opens page 9", GL_PAGE_ENGINE, 199, 217, no_setup, probe_page, GL_PAGE_EQUIPMENT},
        {"the Gyro row opens nothing", GL_PAGE_SINKS, 20, 108 + 11 + 5, no_setup, probe_page, GL_PAGE_SINKS},
        {"Assign Criticals opens page 10", GL_PAGE_ENGINE, 14, 260, no_setup, probe_page, GL_PAGE_CRITICALS},
        {"left of the page rows: nothing", GL_PAGE_ENGINE, 13, 141, no_setup, probe_page, GL_PAGE_ENGINE},
        {"engine Type", GL_PAGE_ENGINE, 440, 97, no_setup, probe_xl, 1},
        {"FASTER", GL_PAGE_ENGINE, 626, 173, no_setup, probe_walk, 6},
        {"SLOWER", GL_PAGE_ENGINE, 500, 174, no_setup, probe_walk, 4},
        {"right of the panel: nothing", GL_PAGE_ENGINE, 627, 165, no_setup, probe_walk, 5},
        {"sink Type", GL_PAGE_SINKS, 500, 107, no_setup, probe_dbl, 1},
        {"sink ADD", GL_PAGE_SINKS, 500, 130, no_setup, probe_stored_sinks, 25},
        {"sink DELETE", GL_PAGE_SINKS, 500, 151, no_setup, probe_stored_sinks, 23},
        {"jet ADD", GL_PAGE_JETS, 500, 119, no_setup, probe_jets, 1},
        {"structure Type", GL_PAGE_STRUCTURE, 500, 96, no_setup, probe_light_structure, 1},
        {"armour Type", GL_PAGE_ARMOR, 500, 119, no_setup, probe_light_armor, 1},
        {"armour ADD tonnage", GL_PAGE_ARMOR, 500, 151, no_setup, probe_armor_half, 11},
        {"armour DELETE tonnage", GL_PAGE_ARMOR, 500, 152, no_setup, probe_armor_half, 9},
        {"a front point (from the rear at the allowance)", GL_PAGE_ARMOR, 565, 163, centre_torso, probe_ct_front, 6},
        {"a rear point (from the front)", GL_PAGE_ARMOR, 566, 179, centre_torso, probe_ct_rear, 6},
        {"a front point off", GL_PAGE_ARMOR, 551, 211, centre_torso, probe_ct_front, 4},
        {"a rear point off", GL_PAGE_ARMOR, 581, 197, centre_torso, probe_ct_rear, 4},
        {"between the point rows: nothing", GL_PAGE_ARMOR, 551, 190, centre_torso, probe_ct_front, 5},
        {"the armour allocation's rows select the section", GL_PAGE_ARMOR, 300, 86 + 11 * 5, no_setup, probe_armor_sec, 5},
        {"the last allocation row", GL_PAGE_ARMOR, 300, 173, no_setup, probe_armor_sec, 7},
        {"a weapons table row", GL_PAGE_WEAPONS, 500, 86 + 11 * 2, no_setup, probe_sel_table, 2},
        {"the table row's lower edge belongs to the row above", GL_PAGE_AMMO, 500, 85 + 11 * 3, no_setup, probe_sel_table, 2},
        {"a design weapon line", GL_PAGE_WEAPONS, 230, 90, no_setup, probe_sel_weapon, 0},
        {"a design weapon line keeps the table weapon", GL_PAGE_WEAPONS, 230, 90, table_weapon, probe_sel_table, 0},
        {"ADD WEAPON", GL_PAGE_WEAPONS, 321, 251, table_weapon, probe_weapons, 2},
        {"ADD AMMO", GL_PAGE_AMMO, 322, 261, design_weapon, probe_ammo_tons, 2},
        {"DELETE WEAPON", GL_PAGE_WEAPONS, 321, 262, design_weapon, probe_weapons, 0},
        {"DELETE AMMO", GL_PAGE_AMMO, 322, 272, design_weapon, probe_ammo_tons, 0},
        {"SPRX", GL_PAGE_EQUIPMENT, 500, 97, no_setup, probe_equip, 2},
        {"right lower arm actuator", GL_PAGE_EQUIPMENT, 500, 118, no_setup, probe_ra_lower, 5401},
        {"left hand actuator", GL_PAGE_EQUIPMENT, 500, 141, no_setup, probe_la_hand, 5452},
        {"an unassigned entry placed", GL_PAGE_CRITICALS, 500, 86, a_jet_waits, probe_unassigned, 0},
        {"a slot's item removed", GL_PAGE_CRITICALS, 230, 79, right_arm, probe_unassigned, 1},
        {"above the slots: nothing", GL_PAGE_CRITICALS, 230, 78, right_arm, probe_unassigned, 0},
    };
    for (const click_case &c : cases) {
        start(k);
        ASSERT_EQ(gl_E.d.locations[4].slots[0], 1201) << "the weapon's slot in the right arm";
        gl_E.page = c.page;
        c.setup();
        gl_cust_click(c.x, c.y);
        EXPECT_EQ(c.probe(), c.want) << c.what << " (" << c.x << ", " << c.y << ")";
    }
}

// A table weapon picked, then a design weapon line clicked: both stay selected, and ADD WEAPON still adds the
// table weapon.
TEST_F(LabDraw, ADesignWeaponLineLeavesTheTableWeaponForAddWeapon)
{
    kit_mek_design k = stock();
    for (kit_mek_section &s : k.sections) {
        s.nslots = 12;
    }
    start(k);
    gl_E.page = GL_PAGE_WEAPONS;
    gl_cust_click(500, 86 + 11 * 2);
    ASSERT_EQ(gl_E.sel_table, 2) << "the third table weapon picked";
    gl_cust_click(230, 90);
    EXPECT_EQ(gl_E.sel_weapon, 0) << "the design's weapon selected";
    EXPECT_EQ(gl_E.sel_table, 2) << "the table weapon still selected";
    const int before = gl_E.d.nitems;
    gl_cust_click(300, 255);
    EXPECT_EQ(gl_E.d.nitems, before + 1) << "ADD WEAPON added the table weapon";
    EXPECT_EQ(gl_E.sel_table, 2) << "and keeps it selected";
}
