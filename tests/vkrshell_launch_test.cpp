// Tests of the mission launch: the launch block KZ7PRM.CFG, the group files byte for byte, the enemy
// skills, the simulator's command line and environment seen by a stand-in child, and exit code 42.
#include "vkrshell_internal.h"

#include "datapath.h"
#include "kit_career.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "kit_prj.h"
#include "kit_smk.h"
#include "le.h"
#include "prj.h"
#include "wincompat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// The fourth chassis' code is not the start of its record name.
static const char k_mechs[] = "[VKR_MECHS]\n"
                              "ts|tar|tarsel|Tarsel          |20|87\n"
                              "vn|ven|vennick|Vennick         |30|102\n"
                              "ow|orl|orlow|Orlow           |30|91\n"
                              "kp|pel|kestrel|Kestrel         |40|95\n";

// The group files' skill rows as the simulation reads them: row 0 for the player's star, 1..8 for the
// enemy files.
static const uint16_t k_skill_rows[9][5] = {
    {0, 0, 0, 0, 0},     {1, 850, 1, 850, 1}, {2, 700, 1, 700, 2}, {3, 650, 1, 650, 2}, {3, 550, 1, 550, 3},
    {4, 450, 1, 450, 3}, {4, 350, 1, 350, 4}, {5, 300, 1, 300, 4}, {5, 250, 1, 250, 5},
};

static const char *const k_launch_vars[] = {
    "KZ7_OF",     "KZ7_OE",         "KZ7_PILOT",   "KZ7_CD_DATA",  "KZ7_INSTALL_DIR", "KZ7_CD_IMAGE",
    "KZ7_CD_DIR", "KZ7_SKYGND",     "KZ7_SKYGND_FOG", "KZ7_EDITION", "KZ7_TEXTURES",   "KZ7_MUSIC_DIR",
    "KZ7_SIM",    "KZ7_SIM_PRJ",    "KZ7_SAVE_DIR", "VKR_NO_SIM",     "KZ7_SIZE",    "KZ7_AUTOPILOT",
};

// The helper's path as this process sees it: under Wine a Unix path is reached through drive Z:.
static std::string helper_path()
{
    return kit_host_path(KZ7_EXIT_HELPER);
}

static std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<uint8_t> bytes = kit_read_file(path);
    std::vector<std::string> lines;
    std::stringstream ss(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(ss, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// An install folder with the game archive (two loadouts and two chassis records), the small chassis
// table, a player's star of two mechs and an enemy star of one.
class Launch : public testing::Test
{
  protected:
    std::string root, install;

    void SetUp() override
    {
        for (const char *v : k_launch_vars) {
            kit_unsetenv(v);
        }
        root = kit_tmpdir();
        install = root + "/install";
        kit_mkdirs(install);
        kit_prj_archive arc;
        // TAR00XYZ is a record of a loadout that is not a standard one, which is never looked up.
        arc.types.push_back({"MEK", {kit_prj_rec(7, "TAR00STD", {1, 2, 3}, ".MEK"),
                                     kit_prj_rec(0x203, "ven00std", {4}, ".MEK"),
                                     kit_prj_rec(0x55, "TAR00XYZ", {8}, ".MEK")}});
        arc.types.push_back(
            {"BWD", {kit_prj_rec(0x102, "TARSEL", {5}, ".BWD"), kit_prj_rec(9, "VENNICK", {6}, ".BWD"),
                     kit_prj_rec(10, "TR01SCN1", {7}, ".BWD"), kit_prj_rec(11, "AZ01SCN1", {7}, ".BWD")}});
        ASSERT_TRUE(kit_prj_write(install + "/KZ7.PRJ", arc));
        snprintf(g_dir, sizeof(g_dir), "%s", install.c_str());
        snprintf(g_exe_path, sizeof(g_exe_path), "%s", "/opt/my games/vkrport");
        portcfg_defaults(&g_cfg);
        snprintf(g_cfg.install, sizeof(g_cfg.install), "%s", install.c_str());
        g_cfg.look_dos = 1;
        g_cfg.look_quorvane = 0;
        dp_clear_roots();
        dp_add_root(install.c_str());
        std::vector<vkr_table> t;
        char err[256];
        ASSERT_EQ(vkr_tables_parse(k_mechs, strlen(k_mechs), &t, err, sizeof(err)), 0) << err;
        vkr_tables_set(std::move(t));
        memset(g_gstar, 0, sizeof(g_gstar));
        g_gstar[0] = {2, 0, 3, 2, 100, {{0, "", "ALICE", "lead"}, {1, "ven00std", "Friend 1", ""}, {-1, "", "", ""}}};
        g_gstar[1] = {4, 0, 3, 1, 100, {{1, "ven01abc", "Enemy 1", ""}, {-1, "", "", ""}, {-1, "", "", ""}}};
        g_gstar_cur = 0;
        g_cur = 3;
        g_ctx = 0;
        g_flag = 1;
        g_old_mission = 0;
        g_skill_base = 8;
        g_cheat_launch_x = 0;
        snprintf(g_scen, sizeof(g_scen), "%s", "tr01scn1");
        snprintf(g_mission_file, sizeof(g_mission_file), "%s", "world.bwd");
    }
    void TearDown() override
    {
        for (const char *v : k_launch_vars) {
            kit_unsetenv(v);
        }
        g_dir[0] = '\0';
        kit_rmtree(root);
    }

    std::string prm_text(const uint8_t *block) { return std::string(reinterpret_cast<const char *>(block) + 448); }
    int road_launch(std::string *gi, std::string *out, std::string *err);
};

TEST_F(Launch, LaunchBlock)
{
    uint8_t b[VKR_PRM_BYTES];
    prm_encode(3, 2, 1, "tr01scn1", b);
    EXPECT_EQ(le_i32(b), 3);
    EXPECT_EQ(le_i32(b + 4), 2);
    EXPECT_EQ(b[8], 1);
    EXPECT_EQ(b[9] | b[10] | b[11], 0);
    EXPECT_EQ(le_i32(b + 12), 1) << "expected 1 while the player's star is being edited";
    kit_star player;
    player.formation = 2;
    player.mech_limit = 3;
    player.mech_count = 2;
    player.slots[0] = {0, "", "ALICE", "lead"};
    player.slots[1] = {1, "ven00std", "Friend 1", ""};
    std::vector<uint8_t> want = kit_star_record(player);
    EXPECT_EQ(std::vector<uint8_t>(b + 16, b + 228), want) << "expected the player's star at 16";
    EXPECT_EQ(le_i32(b + 228), 4) << "expected the enemy star at 228";
    EXPECT_EQ(le_i32(b + 440), 0);
    EXPECT_EQ(le_i32(b + 444), 3) << "expected the current pilot at 444";
    EXPECT_EQ(prm_text(b), "tr01scn1 -b=world.bwd -of=lineabreast -oe=vform");

    struct text_case {
        const char *what;
        int state, formation, enemy_count, cheat, cur;
        const char *text;
    } cases[] = {
        {"no enemy mech", 3, 5, 0, 0, 3, "tr01scn1 -b=world.bwd -of=wedge"},
        {"a formation outside 0..5", 3, 9, 0, 0, 3, "tr01scn1 -b=world.bwd -of=echelonl"},
        {"the third flag", 3, 0, 1, 1, 3, "tr01scn1 -b=world.bwd -x -of=echelonl -oe=vform"},
        {"exit record", -3, 0, 1, 1, 20, "exittos -b=world.bwd -x"},
    };
    for (const text_case &c : cases) {
        g_gstar[0].formation = c.formation;
        g_gstar[1].mech_count = c.enemy_count;
        g_cheat_launch_x = c.cheat;
        g_cur = c.cur;
        g_gstar_cur = 1;
        prm_encode(c.state, 0, 0, c.state == -3 ? "exittos" : "tr01scn1", b);
        EXPECT_EQ(prm_text(b), c.text) << c.what;
        EXPECT_EQ(le_i32(b + 12), 0) << c.what << ": expected 0 while the enemy star is being edited";
        EXPECT_EQ(le_i32(b + 444), c.cur == 20 ? -1 : c.cur) << c.what;
    }
    // A long text is cut to 255 characters and the field stays terminated.
    std::string longtext(400, 'a');
    prm_encode(3, 0, 0, longtext.c_str(), b);
    EXPECT_EQ(prm_text(b).size(), 255u);
    EXPECT_EQ(b[VKR_PRM_BYTES - 1], 0);
}

TEST_F(Launch, GroupFiles)
{
    char err[PRJ_ERRLEN];
    prj_archive *arc = prj_open((install + "/KZ7.PRJ").c_str(), err, sizeof(err));
    ASSERT_NE(arc, nullptr) << err;
    // The player's file: slot 0 takes its chassis' standard loadout, slot 1 names one.
    kit_group_mech m0;
    m0.mek_id = 7;
    m0.chassis_id = 0x102;
    m0.first = 1;
    m0.side = 0;
    m0.chassis = "tarsel";
    m0.loadout = "tar00std";
    m0.pilot = "ALICE";
    m0.text = "lead";
    kit_group_mech m1;
    m1.mek_id = 0x203;
    m1.chassis_id = 9;
    m1.chassis = "vennick";
    m1.loadout = "ven00std";
    m1.pilot = "Friend 1";
    EXPECT_EQ(vkr_star_bytes(arc, &g_gstar[0], 0, 0), kit_group_file({m0, m1}));

    // An enemy file: a loadout that is not a standard one, a skipped slot, the skill row clamped.
    star_record e = g_gstar[1];
    e.mech_count = 3;
    // A loadout name longer than its 8-character field is cut there and stays terminated.
    snprintf(e.slots[0].loadout, sizeof(e.slots[0].loadout), "%s", "ven01abcdefghij");
    e.slots[1] = {-1, "tar00std", "gone", ""};
    e.slots[2] = {0, "tar00xyz", "Enemy 3", "tttttttttttttttttttttt"};  // 22 characters
    kit_group_mech e0;
    e0.mek_id = 0xFFFE;
    e0.chassis_id = 9;
    e0.file_index = 4;
    e0.first = 1;
    e0.chassis = "vennick";
    e0.loadout = "ven01abc";
    e0.pilot = "Enemy 1";
    kit_group_mech e2;
    e2.mek_id = 0xFFFE;
    e2.chassis_id = 0x102;
    e2.file_index = 4;
    e2.first = 0;
    e2.chassis = "tarsel";
    e2.loadout = "tar00xyz";
    e2.pilot = "Enemy 3";
    e2.text = std::string(21, 't');
    struct skill_case {
        int skill, row;
    } skills[] = {{10, 8}, {8, 8}, {7, 7}, {6, 6}, {5, 5}, {4, 4}, {3, 3}, {2, 2}, {1, 1}, {0, 1}, {-3, 1}};
    for (const skill_case &s : skills) {
        for (kit_group_mech *m : {&e0, &e2}) {
            for (int k = 0; k < 5; k++) {
                m->skill[k] = k_skill_rows[s.row][k];
            }
        }
        EXPECT_EQ(vkr_star_bytes(arc, &e, 4, s.skill), kit_group_file({e0, e2}))
            << "skill " << s.skill << ": expected row " << s.row << " and slot 2 written with byte 13 = 0";
    }
    // No archive: nothing found; an empty star: the 52-byte head alone.
    m0.mek_id = 0xFFFE;
    m0.chassis_id = 0;
    m1.mek_id = 0xFFFE;
    m1.chassis_id = 0;
    EXPECT_EQ(vkr_star_bytes(nullptr, &g_gstar[0], 0, 0), kit_group_file({m0, m1}));
    star_record empty{};
    EXPECT_EQ(vkr_star_bytes(arc, &empty, 1, 3), kit_group_file({}));
    // An empty loadout takes the chassis' code (not its record name) with "00std"; a chassis row past the
    // table's 32 is left out.
    star_record odd{};
    odd.mech_count = 2;
    odd.slots[0] = {3, "", "P", ""};
    odd.slots[1] = {VKR_MECH_ROWS, "tar00std", "Q", ""};
    kit_group_mech k0;
    k0.first = 1;
    k0.side = 0;
    k0.chassis = "kestrel";
    k0.loadout = "pel00std";
    k0.pilot = "P";
    EXPECT_EQ(vkr_star_bytes(nullptr, &odd, 0, 0), kit_group_file({k0}));
    // A count past the three slots writes the three (under the sanitizers nothing past them is read).
    star_record full = g_gstar[0];
    full.mech_count = 5;
    full.slots[2] = {2, "orl00std", "R", ""};
    EXPECT_EQ(vkr_star_bytes(nullptr, &full, 0, 0).size(), 52u + 3 * 100u);
    EXPECT_EQ(kit_group_file({}).size(), 52u);
    prj_close(arc);
}

// The enemy files' skills follow the base skill and the difficulty: {base, difficulty byte} -> rows of files 1..5.
TEST_F(Launch, EnemySkills)
{
    kit_setenv("VKR_NO_SIM", "1");
    struct skill_case {
        int base;
        int dif;  // -1: no KZ7DIF.CFG
        int rows[5];
    } cases[] = {
        {8, 2, {5, 4, 3, 2, 1}}, {2, 2, {1, 1, 1, 1, 1}}, {8, 0, {7, 6, 5, 4, 3}},
        {8, 1, {6, 5, 4, 3, 2}}, {8, -1, {6, 5, 4, 3, 2}}, {12, 0, {8, 8, 8, 8, 7}},
        // A scenario's base at the ends of its 32-bit field: the easiest and the hardest rows.
        {INT32_MIN, 2, {1, 1, 1, 1, 1}}, {INT32_MIN + 2, 0, {1, 1, 1, 1, 1}}, {INT32_MAX, 0, {8, 8, 8, 8, 8}},
    };
    for (const skill_case &c : cases) {
        kit_rmtree(install + "/KZ7DIF.CFG");
        if (c.dif >= 0) {
            ASSERT_TRUE(kit_write_file(install + "/KZ7DIF.CFG", std::vector<uint8_t>{0, 0, 0, 1, 1,
                                                                                     static_cast<uint8_t>(c.dif), 0, 0}));
        }
        g_skill_base = c.base;
        testing::internal::CaptureStdout();
        vkr_launch(5);
        testing::internal::GetCapturedStdout();
        for (int n = 1; n <= 5; n++) {
            char name[32];
            snprintf(name, sizeof(name), "/EN%02dSTAR.BWD", n);
            std::vector<uint8_t> f = kit_read_file(install + name);
            ASSERT_EQ(f.size(), 152u) << name;
            EXPECT_EQ(le_u16(f.data() + 52 + 16 + 2), k_skill_rows[c.rows[n - 1]][1])
                << "base " << c.base << " difficulty " << c.dif << ": " << name << " expected row " << c.rows[n - 1];
            EXPECT_EQ(f[52 + 12], n) << name << ": expected its file index";
        }
    }
    // The player's own file has file index 0 and the player's row whatever the skills.
    std::vector<uint8_t> user = kit_read_file(install + "/USERSTAR.BWD");
    ASSERT_EQ(user.size(), 252u);
    for (size_t g = 52; g < user.size(); g += 100) {
        EXPECT_EQ(user[g + 12], 0) << "USERSTAR.BWD: file index 0 in the chunk at " << g;
        for (int k = 0; k < 5; k++) {
            EXPECT_EQ(le_u16(user.data() + g + 16 + 2 * k), 0) << "USERSTAR.BWD: skill row 0 at " << g;
        }
    }
    // A short difficulty file counts as missing.
    ASSERT_TRUE(kit_write_file(install + "/KZ7DIF.CFG", std::vector<uint8_t>{0, 0, 0, 1, 1, 0, 0}));
    g_skill_base = 8;
    testing::internal::CaptureStdout();
    vkr_launch(5);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(le_u16(kit_read_file(install + "/EN01STAR.BWD").data() + 70), k_skill_rows[6][1]);
}

// The mission's pre-launch clips (columns 6 on of its VKR_MX row) play before a launch from the mission
// computer when a pilot is current, the first roster slot included; not without a pilot, nor from another
// screen. A played clip leaves its headless screenshot.
TEST_F(Launch, PreLaunchClipsPlayForTheCurrentPilot)
{
    kit_setenv("VKR_NO_SIM", "1");
    std::string tables = std::string(k_mechs) + "[VKR_MX]\nmcb00|mcw00|1|24|0|0|lch00||||||win00\n"
                                                "mcb01|mcw01|2|25|0|0|lch01||||||win01\n";
    std::vector<vkr_table> t;
    char err[256];
    ASSERT_EQ(vkr_tables_parse(tables.c_str(), tables.size(), &t, err, sizeof(err)), 0) << err;
    vkr_tables_set(std::move(t));
    ASSERT_TRUE(kit_write_file(install + "/SMK/lch01.SMK", kit_smk_clip(32, 16, 2, 100)));
    const std::string shot = root + "/clip.ppm";
    kit_setenv("KZ7_VIDEO_SHOT", shot.c_str());
    const int headless = g_headless;
    g_headless = 1;
    struct Case {
        int caller, pilot;
        bool plays;
    } cases[] = {{VKR_SCREEN_MISSION_COMPUTER, 0, true},
                 {VKR_SCREEN_MISSION_COMPUTER, VKR_PILOTS - 1, true},
                 {VKR_SCREEN_MISSION_COMPUTER, -1, false},
                 {VKR_SCREEN_LAB, 0, false}};
    for (const Case &c : cases) {
        kit_rmtree(shot);
        memset(g_pil, 0, sizeof(g_pil));
        if (c.pilot >= 0) {
            g_pil[c.pilot].in_use = 1;
            g_pil[c.pilot].mission = 1;
        }
        g_cur = c.pilot;
        testing::internal::CaptureStdout();
        vkr_launch(c.caller);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(kit_exists(shot), c.plays) << "caller " << c.caller << ", pilot " << c.pilot;
    }
    g_headless = headless;
    kit_unsetenv("KZ7_VIDEO_SHOT");
    memset(g_pil, 0, sizeof(g_pil));
}

// A launch from the mission computer without a current pilot plays no pre-launch clips (and looks at no
// pilot record: under the sanitizers a read before the table shows).
TEST_F(Launch, FromTheMissionComputerWithoutAPilot)
{
    kit_setenv("VKR_NO_SIM", "1");
    g_cur = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vkr_launch(5), 3) << "the debriefing next";
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vkr: sim command: "), std::string::npos) << out;
}

TEST_F(Launch, NextScreenAndCommand)
{
    kit_setenv("VKR_NO_SIM", "1");
    ASSERT_TRUE(kit_write_file(install + "/KZ7MSN.CFG", std::string("old results")));
    struct next_case {
        int caller, old_mission, next;
    } cases[] = {{5, 0, 3}, {9, 0, 3}, {7, 0, 7}, {1, 0, 1}, {5, 1, 12}, {7, 1, 12}};
    for (const next_case &c : cases) {
        g_old_mission = c.old_mission;
        testing::internal::CaptureStdout();
        EXPECT_EQ(vkr_launch(c.caller), c.next) << "caller " << c.caller << " old mission " << c.old_mission;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_old_mission, 0) << "expected the old-mission flag consumed";
        EXPECT_EQ(le_i32(kit_read_file(install + "/KZ7PRM.CFG").data()), c.next) << "expected the next screen at 0";
        std::string want = "vkr: launch TR01SCN1 (-b=world.bwd -of=lineabreast)\n"
                           "vkr: sim command: \"/opt/my games/vkrport\" --sim \"" +
                           install + "/KZ7.PRJ\" \"" + install + "/KZ7.PRJ\" dos @ TR01SCN1\n";
        EXPECT_EQ(out, want);
    }
    EXPECT_FALSE(kit_exists(install + "/KZ7MSN.CFG")) << "expected the old results deleted before the launch";
    // The mission code is the scenario in upper case, every letter from a to z.
    snprintf(g_scen, sizeof(g_scen), "%s", "az01scn1");
    testing::internal::CaptureStdout();
    vkr_launch(5);
    std::string az = testing::internal::GetCapturedStdout();
    EXPECT_EQ(az.substr(0, az.find('\n')), "vkr: launch AZ01SCN1 (-b=world.bwd -of=lineabreast)");
    snprintf(g_scen, sizeof(g_scen), "%s", "tr01scn1");
    EXPECT_EQ(kit_read_file(install + "/KZ7PRM.CFG").size(), static_cast<size_t>(VKR_PRM_BYTES));
    EXPECT_EQ(kit_read_file(install + "/USERSTAR.BWD").size(), 252u);

    // The group files and the results go to KZ7_SAVE_DIR; KZ7PRM.CFG stays in the install folder.
    std::string save = root + "/save";
    kit_mkdirs(save);
    kit_setenv("KZ7_SAVE_DIR", save.c_str());
    testing::internal::CaptureStdout();
    vkr_launch(5);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(kit_exists(save + "/USERSTAR.BWD"));
    EXPECT_TRUE(kit_exists(save + "/EN05STAR.BWD"));
    EXPECT_FALSE(kit_exists(save + "/KZ7PRM.CFG"));
    EXPECT_STREQ(getenv("KZ7_INSTALL_DIR"), save.c_str());
}

// A mission whose scene record ("<first four of the code>SCN1") the game lacks is refused after the launch
// block and the group files: a line and (with a window) a message box, no simulator, the old results kept,
// and a screen the player can act on: the hall from the mission computer (the roster for an old mission),
// else the launching screen. An empty mission code (no tables) is refused the same way; a scene record
// given as a loose BWD file of the data roots is accepted.
TEST_F(Launch, RefusedWithoutTheScenario)
{
    kit_setenv("VKR_NO_SIM", "1");
    ASSERT_TRUE(kit_write_file(install + "/KZ7MSN.CFG", std::string("old results")));
    const std::string remedy = "copy vkrtables.txt into your game folder and give the names of your copy\n";
    struct refusal_case {
        const char *scen;
        int caller, old_mission, next;
        std::string err;
    } cases[] = {
        {"xx09scn1", 5, 0, 1, "vkr: launch refused: your game data has no scenario record xx09SCN1: " + remedy},
        {"xx09scn1", 5, 1, 12, "vkr: launch refused: your game data has no scenario record xx09SCN1: " + remedy},
        {"sim4scn1", 7, 0, 7, "vkr: launch refused: your game data has no scenario record sim4SCN1: " + remedy},
        {"MS05", 9, 0, 9, "vkr: launch refused: your game data has no scenario record MS05SCN1: " + remedy},
        {"", 5, 0, 1, "vkr: launch refused: no mission code (the mission table names no scenario)\n"},
    };
    for (const refusal_case &c : cases) {
        snprintf(g_scen, sizeof(g_scen), "%s", c.scen);
        g_old_mission = c.old_mission;
        kit_rmtree(install + "/USERSTAR.BWD");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_launch(c.caller), c.next) << c.scen << " from " << c.caller;
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.err) << c.scen;
        EXPECT_EQ(out, "") << c.scen << ": expected no launch";
        EXPECT_EQ(kit_read_file(install + "/KZ7MSN.CFG").size(), 11u) << c.scen << ": the old results kept";
        EXPECT_FALSE(kit_exists(install + "/USERSTAR.BWD")) << c.scen << ": refused before any file is written";
    }
    // The same mission with its scene as a loose file of the data roots.
    ASSERT_TRUE(kit_write_file(install + "/XX09SCN1.BWD", std::string("BWD")));
    snprintf(g_scen, sizeof(g_scen), "%s", "xx09scn1");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_launch(5), 3);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("vkr: sim command: "), std::string::npos) << out;
}

TEST_F(Launch, ArchiveMissing)
{
    kit_setenv("VKR_NO_SIM", "1");
    std::string missing = root + "/none.prj";
    kit_setenv("KZ7_SIM_PRJ", missing.c_str());
    ASSERT_TRUE(kit_write_file(install + "/KZ7MSN.CFG", std::string("old results")));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_launch(9), 9) << "expected the launching screen again, not a debriefing of no mission";
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.rfind("vkr: cannot open " + missing + ": ", 0), 0u) << "expected the message, got: " << err;
    EXPECT_EQ(out, "") << "expected no launch";
    EXPECT_TRUE(kit_exists(install + "/KZ7PRM.CFG")) << "expected the launch block written first";
    EXPECT_FALSE(kit_exists(install + "/USERSTAR.BWD")) << "expected no group file";
}

TEST_F(Launch, CommandTemplate)
{
    struct cmd_case {
        const char *tmpl, *cmd;
    } cases[] = {
        {"sim %s", "sim M01"},
        {"a %d %x %% %s%s %", "a %d %x %% M01M01 %"},
        {"%s%n%p", "M01%n%p"},
        {"no code", "no code"},
    };
    char out[VKR_CMD];
    for (const cmd_case &c : cases) {
        ASSERT_EQ(vkr_sim_command(c.tmpl, "M01", out, sizeof(out)), 0) << c.tmpl;
        EXPECT_STREQ(out, c.cmd) << "expected only %s replaced, as text";
    }
    std::string fits(VKR_CMD - 1, 'x');
    EXPECT_EQ(vkr_sim_command(fits.c_str(), "M01", out, sizeof(out)), 0) << "expected 4,199 characters to fit";
    std::string cut = std::string(VKR_CMD - 3, 'x') + "%s";  // 4,200 characters once filled
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_sim_command(cut.c_str(), "M01", out, sizeof(out)), -1) << "expected a line that would be cut refused";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("longer than 4199 characters"), std::string::npos) << err;
    EXPECT_STREQ(out, "");
    char one[1] = {'x'};
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_sim_command("sim %s", "M01", one, sizeof(one)), -1) << "no room even for the terminator's line";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(one[0], '\0') << "a buffer of one byte is left empty";
}

// The stand-in child records its arguments and environment: the variables in the contract's order, a
// music folder already set kept, a disc image named as an image.
TEST_F(Launch, StandInChild)
{
    std::string report = root + "/child.txt";
    std::string tmpl = "\"" + helper_path() + "\" 0 environ \"" + report + "\" %s \"with blank\"";
    kit_setenv("KZ7_SIM", tmpl.c_str());
    kit_setenv("KZ7_MUSIC_DIR", "/my/music");
    snprintf(g_cfg.music, sizeof(g_cfg.music), "%s", "/settings/music");
    snprintf(g_cfg.cd, sizeof(g_cfg.cd), "%s", "/discs/GAME.ISO");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_launch(5), 5) << "a child that writes no results returns to the mission computer";
    testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "vkr: launch TR01SCN1 (-b=world.bwd -of=lineabreast)\n");
    std::vector<std::string> lines = read_lines(report);
    ASSERT_GE(lines.size(), 3u) << "expected the child to have run";
    EXPECT_EQ(lines[0], "TR01SCN1") << "expected the mission code for %s";
    EXPECT_EQ(lines[1], "with blank") << "expected the template's quoting kept";
    EXPECT_EQ(lines[2], "--");
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (size_t i = 3; i < lines.size(); i++) {
        size_t eq = lines[i].find('=');
        std::string name = lines[i].substr(0, eq);
        if (name.rfind("KZ7_", 0) == 0 && name != "KZ7_SIM" && name != "KZ7_TEST_TMP" && name != "KZ7_MUSIC_DIR") {
            names.push_back(name);
        }
        if (eq != std::string::npos) {
            values.push_back(lines[i]);
        }
    }
    auto has = [&](const std::string &kv) {
        for (const std::string &v : values) {
            if (v == kv) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("KZ7_OF=lineabreast"));
    EXPECT_TRUE(has("KZ7_OE=vform"));
    EXPECT_TRUE(has("KZ7_PILOT=ALICE"));
    EXPECT_TRUE(has("KZ7_INSTALL_DIR=" + install));
    EXPECT_TRUE(has("KZ7_CD_IMAGE=/discs/GAME.ISO")) << "expected an upper-case .ISO to be an image";
    EXPECT_TRUE(has("KZ7_EDITION=dos"));
    EXPECT_TRUE(has("KZ7_TEXTURES=original"));
    EXPECT_TRUE(has("KZ7_MUSIC_DIR=/my/music")) << "expected a music folder already set kept";
#ifndef _WIN32
    // Windows keeps its environment sorted; elsewhere the variables follow in the order they were set.
    std::vector<std::string> want = {"KZ7_OF", "KZ7_OE", "KZ7_PILOT", "KZ7_CD_DATA", "KZ7_INSTALL_DIR", "KZ7_CD_IMAGE",
                                     "KZ7_EDITION", "KZ7_TEXTURES"};
    std::vector<std::string> seen;
    for (const std::string &n : names) {
        if (n != "KZ7_SKYGND" && n != "KZ7_SKYGND_FOG") {
            seen.push_back(n);
        }
    }
    EXPECT_EQ(seen, want) << "expected the contract's order";
#endif

    // Second launch: a disc folder, no enemy mech, the music folder from the settings.
    kit_unsetenv("KZ7_MUSIC_DIR");
    snprintf(g_cfg.cd, sizeof(g_cfg.cd), "%s", "/discs/iso");
    g_gstar[1].mech_count = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vkr_launch(5);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    lines = read_lines(report);
    values.assign(lines.begin(), lines.end());
    EXPECT_TRUE(has("KZ7_CD_DIR=/discs/iso")) << "expected a folder named by KZ7_CD_DIR";
    EXPECT_TRUE(has("KZ7_MUSIC_DIR=/settings/music"));
    for (const std::string &l : lines) {
        EXPECT_NE(l.rfind("KZ7_OE=", 0), 0u) << "expected no enemy formation without an enemy mech: " << l;
    }
}

// Each look hands its own edition, texture set and sky files to the simulator: the dos look the DOS
// edition alone, the enhanced look the later edition's sky file for its fog, the quorvane look that
// edition's textures and sky.
TEST_F(Launch, LooksHandTheirFilesToTheSimulator)
{
    const std::string qv = root + "/quorvane";
    ASSERT_TRUE(kit_write_file(qv + "/KZ7.PRJ", std::string("PRJ")));
    ASSERT_TRUE(kit_write_file(qv + "/SKYGND.PAR", std::string("sky")));
    snprintf(g_cfg.quorvane, sizeof(g_cfg.quorvane), "%s", qv.c_str());
    struct look_case {
        int dos, quorvane;
        const char *edition, *textures, *look;
        std::string sky, fog, textures_archive;
    } cases[] = {
        {1, 0, "dos", "original", "dos", "", "", install + "/KZ7.PRJ"},
        {0, 0, "enhanced", "original", "dos", "", qv + "/SKYGND.PAR", install + "/KZ7.PRJ"},
        {0, 1, "enhanced", "quorvane", "quorvane", qv + "/SKYGND.PAR", "", qv + "/KZ7.PRJ"},
    };
    for (const look_case &c : cases) {
        g_cfg.look_dos = c.dos;
        g_cfg.look_quorvane = c.quorvane;
        vkr_launch_env();
        auto var = [](const char *name) {
            const char *v = getenv(name);
            return std::string(v ? v : "");
        };
        EXPECT_EQ(var("KZ7_EDITION"), c.edition) << "look " << c.look << " " << c.dos << c.quorvane;
        EXPECT_EQ(var("KZ7_TEXTURES"), c.textures) << c.edition << " " << c.textures;
        EXPECT_EQ(var("KZ7_SKYGND"), c.sky) << c.edition << " " << c.textures;
        EXPECT_EQ(var("KZ7_SKYGND_FOG"), c.fog) << c.edition << " " << c.textures;
        char cmd[VKR_CMD];
        ASSERT_EQ(vkr_sim_command(nullptr, "M01", cmd, sizeof(cmd)), 0);
        EXPECT_EQ(std::string(cmd), "\"/opt/my games/vkrport\" --sim \"" + install + "/KZ7.PRJ\" \"" +
                                        c.textures_archive + "\" " + c.look + " @ M01");
    }
}

// The settings' disc path names an image only when it is longer than ".iso" and ends in it, in any case;
// an empty path sets neither variable.
TEST_F(Launch, DiscVariable)
{
    struct disc_case {
        const char *cd;
        const char *image, *dir;  // the expected values, null: not set
    } cases[] = {
        {"/discs/game.iso", "/discs/game.iso", nullptr},
        {"a.IsO", "a.IsO", nullptr},
        {".iso", nullptr, ".iso"},
        {"/discs/game.iso/", nullptr, "/discs/game.iso/"},
        {"/discs/gameiso", nullptr, "/discs/gameiso"},
        {".", nullptr, "."},  // a disc copy in the working folder: one character is a path
        {"", nullptr, nullptr},
    };
    for (const disc_case &c : cases) {
        kit_unsetenv("KZ7_CD_IMAGE");
        kit_unsetenv("KZ7_CD_DIR");
        snprintf(g_cfg.cd, sizeof(g_cfg.cd), "%s", c.cd);
        vkr_launch_env();
        const char *image = getenv("KZ7_CD_IMAGE");
        const char *dir = getenv("KZ7_CD_DIR");
        EXPECT_EQ(image ? std::string(image) : "(unset)", c.image ? c.image : "(unset)") << "cd \"" << c.cd << "\"";
        EXPECT_EQ(dir ? std::string(dir) : "(unset)", c.dir ? c.dir : "(unset)") << "cd \"" << c.cd << "\"";
    }
}

// The edition and texture set handed over follow the look flags of the settings.
TEST_F(Launch, EditionAndTextureSetVariables)
{
    struct look_case {
        int dos, quorvane;
        const char *edition, *textures;
    } cases[] = {
        {1, 0, "dos", "original"},
        {0, 0, "enhanced", "original"},
        {0, 1, "enhanced", "quorvane"},
    };
    for (const look_case &c : cases) {
        g_cfg.look_dos = c.dos;
        g_cfg.look_quorvane = c.quorvane;
        vkr_launch_env();
        const char *edition = getenv("KZ7_EDITION");
        const char *textures = getenv("KZ7_TEXTURES");
        EXPECT_STREQ(edition ? edition : "(unset)", c.edition) << "dos " << c.dos << ", quorvane " << c.quorvane;
        EXPECT_STREQ(textures ? textures : "(unset)", c.textures) << "dos " << c.dos << ", quorvane " << c.quorvane;
    }
}

// Without an edition archive and without KZ7.PRJ in the data roots, the group files' record ids come from
// the install folder's KZ7.PRJ.
TEST_F(Launch, ArchiveOfTheInstallFolderLast)
{
    kit_setenv("VKR_NO_SIM", "1");
    std::string empty = root + "/empty";
    kit_mkdirs(empty);
    snprintf(g_cfg.install, sizeof(g_cfg.install), "%s", empty.c_str());
    g_cfg.models[0] = '\0';
    dp_clear_roots();
    dp_add_root(empty.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int next = vkr_launch(9);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(next, 3) << "the debriefing after the lab's launch";
    EXPECT_NE(out.find("vkr: sim command: "), std::string::npos) << "launched: " << out << err;
    std::vector<uint8_t> user = kit_read_file(install + "/USERSTAR.BWD");
    ASSERT_EQ(user.size(), 52u + 2 * 100u);
    EXPECT_EQ(le_u16(user.data() + 52 + 8), 7) << "the loadout's id from the install folder's archive";
}

TEST_F(Launch, ResultFiles)
{
    std::string save = root + "/save";
    kit_mkdirs(save);
    ASSERT_TRUE(kit_write_file(install + "/KZ7CAR.CFG", std::string("install")));
    ASSERT_TRUE(kit_write_file(save + "/KZ7CAR.CFG", std::string("save")));
    kit_setenv("KZ7_SAVE_DIR", save.c_str());
    FILE *f = gc_open_result("KZ7CAR.CFG");
    ASSERT_NE(f, nullptr);
    char buf[16] = "";
    EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 4u) << "expected the save folder's file first";
    fclose(f);
    kit_rmtree(save + "/KZ7CAR.CFG");
    f = gc_open_result("KZ7CAR.CFG");
    ASSERT_NE(f, nullptr) << "expected the shell's opener after the save folder";
    EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 7u);
    fclose(f);
    EXPECT_EQ(gc_open_result("KZ7MSN.CFG"), nullptr);
}

// A simulator that exits with 42 ends the shell at once with exit code 0.
TEST_F(Launch, FledToWindows)
{
    std::string tmpl = "\"" + helper_path() + "\" 42";
    // Beside the test's folder, whose name holds the process id: where the death test runs in a new
    // process, that one has a folder of its own.
    std::string out = root.substr(0, root.find_last_of('/')) + "/Launch.FledToWindows-stdout.txt";
    // Set inside: where the death test runs in a new process, the fixture's set-up runs there again.
    EXPECT_EXIT(
        {
            kit_setenv("KZ7_SIM", tmpl.c_str());
            if (freopen(out.c_str(), "w", stdout)) {
                vkr_launch(5);
            }
        },
        testing::ExitedWithCode(0), "");
    std::vector<std::string> lines = read_lines(out);
    ASSERT_EQ(lines.size(), 2u) << "expected the launch line and the flight line";
    EXPECT_EQ(lines[1], "launch: fled to Windows");
    kit_rmtree(out);

    // Any other code returns to the shell, at the launching screen (a failure has nothing to debrief).
    tmpl = "\"" + helper_path() + "\" 1";
    kit_setenv("KZ7_SIM", tmpl.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_launch(9), 9);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
}

// The road's start: the kit's game folder with a world, the program itself as the simulator (a scripted
// run that ends by itself), pilot ROAD (honour 1,200, mission 4) current and saved; the launch from the
// mission computer. Returns the next screen, or -1 when no GPU backend exists here (skip).
int Launch::road_launch(std::string *gi, std::string *out, std::string *err)
{
    std::string game = root + "/VKR-game";
    kit_game kit = kit_game_standard();
    kit.world = true;  // a world for the simulator to show
    EXPECT_TRUE(kit_game_write(game, kit));
    *gi = kit_game_install(game);
    snprintf(g_dir, sizeof(g_dir), "%s", gi->c_str());
    snprintf(g_cfg.install, sizeof(g_cfg.install), "%s", gi->c_str());
    dp_clear_roots();
    dp_add_root(gi->c_str());
    snprintf(g_exe_path, sizeof(g_exe_path), "%s", kit_host_path(KZ7_VKRPORT).c_str());
    snprintf(g_scen, sizeof(g_scen), "%s", "kgam");
    kit_setenv("KZ7_SIZE", "64x48");
    kit_setenv("KZ7_AUTOPILOT", ("0.5,0,0,0," + root + "/end.ppm").c_str());
    memset(g_pil, 0, sizeof(g_pil));
    g_pil[0].in_use = 1;
    g_pil[0].honour = 1200;
    g_pil[0].mission = 4;
    snprintf(g_pil[0].name, sizeof(g_pil[0].name), "%s", "ROAD");
    g_cur = 0;
    star_record star = g_gstar[0];
    EXPECT_EQ(pil_save(), 0);
    g_gstar[0] = star;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int next = vkr_launch(5);
    *err = testing::internal::GetCapturedStderr();
    *out = testing::internal::GetCapturedStdout();
    if (err->find("Could not start Direct3D 12 or Vulkan") != std::string::npos) {
        return -1;
    }
    EXPECT_EQ(next, 3) << "expected the debriefing next";
    EXPECT_NE(out->find("vkr: launch KGAM (-b=world.bwd -of=lineabreast)\n"), std::string::npos) << *out;
    EXPECT_NE(out->find("results: " + *gi + "/KZ7MSN.CFG (Mission successful)\n"), std::string::npos)
        << "expected the child's results line; stdout:\n" << *out << "\nstderr:\n" << *err;
    return next;
}

// The child's result files in the save folder, whole, decoded.
static void road_results(const std::string &gi, gc_results *res, gc_career_result *tally)
{
    std::vector<uint8_t> msn = kit_read_file(gi + "/KZ7MSN.CFG");
    std::vector<uint8_t> car = kit_read_file(gi + "/KZ7CAR.CFG");
    EXPECT_EQ(msn.size(), 2516u) << "a whole KZ7MSN.CFG";
    EXPECT_EQ(car.size(), 80u) << "a whole KZ7CAR.CFG";
    gc_results_decode(msn.data(), msn.size(), res);
    gc_career_result_decode(car.data(), car.size(), tally);
}

// The whole road but the debriefing's screen: the simulator writes its results into the save folder,
// and the scored mission reaches the career file's bytes.
TEST_F(Launch, RoadThroughTheSimulator)
{
    std::string gi, out, err;
    if (road_launch(&gi, &out, &err) < 0) {
        GTEST_SKIP() << "no GPU backend here: " << err;
    }
    gc_results res;
    gc_career_result tally;
    road_results(gi, &res, &tally);
    ASSERT_EQ(res.outcome, VKR_OUTCOME_WON);
    gc_score_in in{&res, &tally, VKR_DIF_DEFAULTS, &g_gstar[0], 0, 0, 1, 0, nullptr};
    gc_score_out scored;
    gc_score(&in, &g_pil[0], &scored);
    EXPECT_GT(scored.honour, 0);
    ASSERT_EQ(pil_save(), 0);
    std::vector<uint8_t> reg = kit_read_file(gi + "/KZ7REG.CFG");
    ASSERT_EQ(reg.size(), static_cast<size_t>(VKR_CAREER_BYTES));
    EXPECT_EQ(le_i32(reg.data() + 12), 5) << "expected the next mission in the career file";
    EXPECT_EQ(le_i32(reg.data() + 20), 1200 + scored.honour) << "expected the mission's honour in the career file";
    EXPECT_EQ(le_i32(reg.data() + 90), 1) << "expected the hall view of the won mission";
}

// The whole road: after the simulator's run the debriefing screen (headless, ended by its frame limit)
// reads the results, scores them and saves the career: its bytes show the scored mission.
TEST_F(Launch, RoadThroughTheDebriefing)
{
    std::string gi, out, err;
    if (road_launch(&gi, &out, &err) < 0) {
        GTEST_SKIP() << "no GPU backend here: " << err;
    }
    gc_results res;
    gc_career_result tally;
    road_results(gi, &res, &tally);
    ASSERT_EQ(res.outcome, VKR_OUTCOME_WON) << "the kit's mission is won";
    // What the scoring gives the saved pilot: this fixture's tables have no mission rows (hall view 0).
    pilot_record expected = g_pil[0];
    gc_score_in in{&res, &tally, VKR_DIF_DEFAULTS, &g_gstar[0], 0, 0, 0, 0, nullptr};
    gc_score_out scored;
    gc_score(&in, &expected, &scored);
    ASSERT_GT(scored.honour, 0);

    int headless = g_headless;
    g_headless = 1;
    g_frame_no = 0;
    g_quit_all = 0;
    kit_setenv("VKR_MAX_FRAMES", "3");
    int next = vkr_debriefing();
    kit_unsetenv("VKR_MAX_FRAMES");
    g_headless = headless;
    g_quit_all = 0;
    EXPECT_EQ(next, VKR_SCREEN_QUIT) << "the run ended by its frame limit";
    std::vector<uint8_t> reg = kit_read_file(gi + "/KZ7REG.CFG");
    ASSERT_EQ(reg.size(), static_cast<size_t>(VKR_CAREER_BYTES));
    EXPECT_EQ(le_i32(reg.data() + 12), 5) << "expected the next mission in the career file";
    EXPECT_EQ(le_i32(reg.data() + 20), 1200 + scored.honour) << "expected the mission's honour in the career file";
    EXPECT_EQ(le_i32(reg.data() + 28), expected.hits) << "expected the mission's hits in the career file";
    EXPECT_EQ(le_i32(reg.data() + 32), expected.shots) << "expected the mission's shots in the career file";
    EXPECT_EQ(le_i32(reg.data() + 24), expected.kills) << "expected the mission's kills in the career file";

    // The career the program wrote after the won mission reads back as sound: nothing refused, nothing
    // kept aside.
    memset(g_pil, 0, sizeof(g_pil));
    testing::internal::CaptureStderr();
    pil_load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the career file is not taken as damaged";
    EXPECT_STREQ(g_pil[0].name, "ROAD");
    EXPECT_EQ(g_pil[0].mission, 5);
    EXPECT_FALSE(kit_exists(gi + "/KZ7REG.BAK")) << "nothing kept aside";
}

// Only a run that wrote its results is debriefed: a simulator that exits at once, fails, cannot start or
// is stopped returns to the launching screen, and the previous mission's results are gone before the
// run, so they are never credited again.
TEST_F(Launch, RunWithoutResultsIsNotDebriefed)
{
    std::string report = root + "/child.txt";
    // The stand-in simulator copies results made here into the save folder, as the simulator writes them.
    std::string staged = root + "/staged";
    std::vector<uint8_t> msn = kit_msn_file(1, VKR_OUTCOME_WON, {{1, 1, 30, "new"}});
    ASSERT_EQ(msn.size(), static_cast<size_t>(VKR_MSN_BYTES));
    std::vector<uint8_t> long_msn = msn;
    long_msn.resize(msn.size() + 5000, 7);
    ASSERT_TRUE(kit_write_file(staged + "/msn", msn));
    ASSERT_TRUE(kit_write_file(staged + "/msn100", std::vector<uint8_t>(msn.begin(), msn.begin() + 100)));
    ASSERT_TRUE(kit_write_file(staged + "/msn2515", std::vector<uint8_t>(msn.begin(), msn.end() - 1)));
    ASSERT_TRUE(kit_write_file(staged + "/msnlong", long_msn));
    ASSERT_TRUE(kit_write_file(staged + "/car", std::vector<uint8_t>(80, 5)));
    ASSERT_TRUE(kit_write_file(staged + "/car10", std::vector<uint8_t>(10, 5)));
    ASSERT_TRUE(kit_write_file(staged + "/car81", std::vector<uint8_t>(81, 5)));
    auto writes = [&](int code, const char *msn_file, const char *car_file) {
        std::string t = "\"" + helper_path() + "\" " + std::to_string(code) + " copy \"" + staged + "/" + msn_file +
                        "\" \"" + install + "/KZ7MSN.CFG\"";
        if (car_file) {
            t += " \"" + staged + "/" + car_file + "\" \"" + install + "/KZ7CAR.CFG\"";
        }
        return t;
    };
    struct run_case {
        const char *what;
        std::string tmpl;
        int next;
        std::string line; // the end of the line said, when the run is not debriefed
    } cases[] = {
        {"exits at once with 0", "\"" + helper_path() + "\" 0", 5, "wrote no results into " + install + ": no debriefing\n"},
        {"fails with 1", "\"" + helper_path() + "\" 1", 5, "(simulator exit code 1): no debriefing\n"},
        {"refuses its arguments with 2", "\"" + helper_path() + "\" 2", 5, "exit code 2: no debriefing\n"},
        {"cannot be started", "\"" + root + "/no such simulator\"", 5, "did not end normally: no debriefing\n"},
        {"writes its results", writes(0, "msn", "car"), 3, ""},
        {"writes its results but fails", writes(1, "msn", "car"), 5, "(simulator exit code 1): no debriefing\n"},
        {"cuts its results to 100 bytes", writes(0, "msn100", "car"), 5,
         "are damaged (KZ7MSN.CFG has 100 bytes of 2516): no debriefing\n"},
        {"writes results one byte short", writes(0, "msn2515", "car"), 5,
         "are damaged (KZ7MSN.CFG has 2515 bytes of 2516): no debriefing\n"},
        {"writes results with 5,000 bytes more", writes(0, "msnlong", "car"), 5,
         "are damaged (KZ7MSN.CFG has 7516 bytes of 2516): no debriefing\n"},
        {"cuts its tallies to 10 bytes", writes(0, "msn", "car10"), 5,
         "are damaged (KZ7CAR.CFG has 10 bytes of 80): no debriefing\n"},
        {"writes tallies one byte long", writes(0, "msn", "car81"), 5,
         "are damaged (KZ7CAR.CFG has 81 bytes of 80): no debriefing\n"},
        {"writes no tallies", writes(0, "msn", nullptr), 5, "are damaged (KZ7CAR.CFG is missing): no debriefing\n"},
    };
    for (const run_case &c : cases) {
        ASSERT_TRUE(kit_write_file(install + "/KZ7MSN.CFG", kit_msn_file(1, VKR_OUTCOME_WON, {{1, 1, 30, "old"}})));
        ASSERT_TRUE(kit_write_file(install + "/KZ7CAR.CFG", std::vector<uint8_t>(80, 3)));
        kit_setenv("KZ7_SIM", c.tmpl.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_launch(5), c.next) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(kit_read_file(install + "/KZ7CAR.CFG"), std::vector<uint8_t>(80, 3)) << c.what << ": the old tallies are gone";
        EXPECT_EQ(g_launch_failed, c.next == 5 ? 1 : 0) << c.what << ": the launching screen is told";
        if (c.next == 5) {
            // The shell's one line is the last (a child that cannot start has its own line before it).
            size_t start = err.rfind("\n", err.size() >= 2 ? err.size() - 2 : 0);
            std::string last = start == std::string::npos || err.size() < 2 ? err : err.substr(start + 1);
            EXPECT_TRUE(last.rfind("vkr: ", 0) == 0 && last.size() >= c.line.size() &&
                        last.compare(last.size() - c.line.size(), c.line.size(), c.line) == 0 &&
                        err.find("vkr: ") == err.size() - last.size())
                << c.what << ": one line says why: " << err;
        } else {
            EXPECT_EQ(kit_read_file(install + "/KZ7MSN.CFG"), msn) << "the child's own results file";
            EXPECT_EQ(err, "") << c.what;
        }
    }
    // The box of damaged results says so and names the folder.
    {
        ASSERT_TRUE(kit_write_file(install + "/KZ7MSN.CFG", std::vector<uint8_t>(100, 1)));
        ASSERT_TRUE(kit_write_file(install + "/KZ7CAR.CFG", std::vector<uint8_t>(80, 1)));
        char why[512];
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_launch_outcome(0, install.c_str(), "TR01SCN1", why, sizeof(why)), -1);
        testing::internal::GetCapturedStderr();
        char where[64];
        vkr_box_path(install.c_str(), where, sizeof(where));
        EXPECT_EQ(std::string(why), std::string("Error: the mission ended|with damaged results in|") + where + "#Ok");
    }
    // The box names the mission and the fault; the folder's path is shortened to its last 28 characters.
    kit_rmtree(install + "/KZ7MSN.CFG");
    const std::string where = "..." + install.substr(install.size() - 28);
    struct outcome_case {
        int rc;
        std::string line, box;
    } outcomes[] = {
        {1, "vkr: the mission TR01SCN1 could not be loaded or run (simulator exit code 1): no debriefing\n",
         "Error: the mission TR01SCN1|could not be loaded or run.|No results were written.#Ok"},
        {0, "vkr: the simulator wrote no results into " + install + ": no debriefing\n",
         "Error: the mission ended|without results in|" + where + "#Ok"},
        {-1, "vkr: the simulator could not be started or did not end normally: no debriefing\n",
         "Error: the simulator could|not be started, or it|was stopped. No results.#Ok"},
        {7, "vkr: the simulator failed with exit code 7: no debriefing\n",
         "Error: the simulator failed|(exit code 7).|No results were written.#Ok"},
    };
    ASSERT_GT(install.size(), 28u);
    for (const outcome_case &o : outcomes) {
        char why[512] = "";
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_launch_outcome(o.rc, install.c_str(), "TR01SCN1", why, sizeof(why)), -1) << o.rc;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), o.line) << "exit code " << o.rc;
        EXPECT_EQ(std::string(why), o.box) << "exit code " << o.rc;
    }

    // The flag of a mission picked from the roster waits for the launch that works.
    kit_setenv("KZ7_SIM", cases[0].tmpl.c_str());
    g_old_mission = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_launch(5), 5);
    EXPECT_EQ(g_old_mission, 1) << "the failed run keeps the flag";
    kit_setenv("KZ7_SIM", cases[4].tmpl.c_str());
    EXPECT_EQ(vkr_launch(5), 12) << "the next run that works goes to the roster";
    EXPECT_EQ(g_old_mission, 0);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
}

// A launch whose launch block KZ7PRM.CFG cannot be written is refused as one whose star files cannot:
// nothing else is written, the simulator is not started, and one line says why, naming a path in the way.
TEST_F(Launch, RefusedWhenTheLaunchBlockCannotBeWritten)
{
    std::string report = root + "/child.txt";
    std::string tmpl = "\"" + helper_path() + "\" 0 args \"" + report + "\" %s";
    kit_setenv("KZ7_SIM", tmpl.c_str());
    struct block_case {
        const char *what;
        const char *folder; // a folder made in the way, or null
        int fault;
        std::string line;
    } cases[] = {
        {"a folder of the temporary file's name", "KZ7PRM.CFG.tmp", 0,
         "vkr: cannot write the launch block KZ7PRM.CFG (" + install + "/KZ7PRM.CFG.tmp is in the way): not launched\n"},
        {"a folder in the block's place", "KZ7PRM.CFG", 0,
         "vkr: cannot write the launch block KZ7PRM.CFG (" + install + "/KZ7PRM.CFG is in the way): not launched\n"},
        {"a full disk", nullptr, KZ7_WRITE_FAULT_FULL,
         "vkr: cannot write the launch block KZ7PRM.CFG in " + install + " (No space left on device): not launched\n"},
    };
    for (const block_case &c : cases) {
        if (c.folder) {
            kit_mkdirs(install + "/" + c.folder);
        }
        kz7_write_fault(c.fault, 0);
        g_launch_failed = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_launch(5), 5) << c.what << ": back to the mission computer";
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        kz7_write_fault(KZ7_WRITE_FAULT_NONE, 0);
        EXPECT_EQ(err, c.line) << c.what;
        EXPECT_EQ(out, "") << c.what << ": no launch line";
        EXPECT_EQ(g_launch_failed, 1) << c.what << ": the launching screen is told";
        EXPECT_FALSE(kit_exists(report)) << c.what << ": the simulator was not started";
        EXPECT_FALSE(kit_exists(install + "/USERSTAR.BWD")) << c.what << ": no star file written";
        if (c.folder) {
            EXPECT_TRUE(kz7_is_dir((install + "/" + c.folder).c_str())) << c.what << ": the folder is left alone";
            kit_rmtree(install + "/" + c.folder);
        }
    }
    // Once nothing is in the way the same launch goes ahead.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_launch(5), 5) << "the stand-in writes no results";
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(kit_exists(report)) << "the simulator was started";
    EXPECT_EQ(kit_read_file(install + "/KZ7PRM.CFG").size(), static_cast<size_t>(VKR_PRM_BYTES));
}

// A launch is refused before the simulator starts when the group files cannot be written (the simulator
// would fly the previous ones) or the previous results cannot be removed (they would be scored as this
// mission's); one line and the message box name the folder.
TEST_F(Launch, RefusedBeforeTheSimulator)
{
    std::string report = root + "/child.txt";
    std::string tmpl = "\"" + helper_path() + "\" 0 args \"" + report + "\" %s";
    kit_setenv("KZ7_SIM", tmpl.c_str());
    struct refuse_case {
        const char *what;
        const char *folder;  // a folder made in a file's place, or null
        int fault;           // a write fault on the first group file, or none
        const char *line;    // the start of the line said
        const char *box;     // part of the message box
    } cases[] = {
        {"USERSTAR.BWD is a folder", "USERSTAR.BWD", 0, "vkr: cannot write the group file ", "star files cannot"},
        {"EN03STAR.BWD is a folder", "EN03STAR.BWD", 0, "vkr: cannot write the group file ", "star files cannot"},
        {"a full disk", nullptr, KZ7_WRITE_FAULT_FULL, "vkr: cannot write the group file ", "star files cannot"},
        {"KZ7MSN.CFG is a folder", "KZ7MSN.CFG", 0, "vkr: cannot remove the previous mission's ", "results|cannot be removed"},
        {"KZ7CAR.CFG is a folder", "KZ7CAR.CFG", 0, "vkr: cannot remove the previous mission's ", "results|cannot be removed"},
    };
    for (const refuse_case &c : cases) {
        kit_rmtree(report);
        if (c.folder) {
            kit_mkdirs(install + "/" + c.folder + "/inside");
        }
        kz7_write_fault(c.fault, 1);  // the launch block is written first
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_launch(9), 9) << c.what << ": back to the lab";
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(kit_exists(report)) << c.what << ": the simulator was not started";
        EXPECT_EQ(out, "") << c.what << ": no launch line";
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << c.what << ": " << err;
        EXPECT_NE(err.find(install), std::string::npos) << c.what << ": the line names the folder";
        if (c.folder) {
            EXPECT_TRUE(kit_exists(install + "/" + c.folder + "/inside")) << c.what << ": the folder is left alone";
        }
        char why[512];
        testing::internal::CaptureStderr();
        kz7_write_fault(c.fault, 0);
        EXPECT_EQ(vkr_launch_refusal(install.c_str(), why, sizeof(why)), -1) << c.what;
        testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string(why).find(c.box), std::string::npos) << c.what << ": " << why;
        EXPECT_NE(std::string(why).find(install.substr(install.size() - 20)), std::string::npos)
            << c.what << ": the box names the folder: " << why;
        std::string text(why);
        ASSERT_NE(text.find("#Ok"), std::string::npos) << why;
        std::string lines = text.substr(0, text.find('#'));
        EXPECT_LE(std::count(lines.begin(), lines.end(), '|'), 3) << "at most four lines stay above the button: " << why;
        if (c.folder) {
            kit_rmtree(install + "/" + c.folder);
        }
    }
    kz7_write_fault(KZ7_WRITE_FAULT_NONE, 0);

    // A save folder that is a regular file.
    std::string plain = root + "/plain";
    ASSERT_TRUE(kit_write_file(plain, std::string("not a folder")));
    kit_setenv("KZ7_SAVE_DIR", plain.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vkr_launch(5), 5);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(kit_exists(report)) << "the simulator was not started";
    kit_unsetenv("KZ7_SAVE_DIR");

    // A read-only save folder holding the last mission's victory: it is not scored again.
    std::string save = root + "/ro";
    kit_mkdirs(save);
    std::vector<uint8_t> won = kit_msn_file(1, VKR_OUTCOME_WON, {{1, 1, 30, "old victory"}});
    ASSERT_TRUE(kit_write_file(save + "/KZ7MSN.CFG", won));
    if (kit_make_read_only(save)) {
        kit_setenv("KZ7_SAVE_DIR", save.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(vkr_launch(5), 5) << "a read-only save folder: no launch, no debriefing";
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        kit_make_writable(save);
        EXPECT_FALSE(kit_exists(report)) << "the simulator was not started";
        EXPECT_NE(err.find(save), std::string::npos) << err;
    }
}
