// Tests of the mission computer: the chassis arrows of the star's slots (stepping, wrapping, the slot
// filler's refusals and the bound on tries), the slot boxes, the enable flags and the lock, and headless
// scripted runs up to the launch.
#include "vkrshell_internal.h"

#include "datapath.h"
#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_prj.h"
#include "kit_shellfont.h"
#include "kit_smk.h"
#include "vkrshell_fixture.h"
#include "wincompat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// A headless mission computer for pilot 0 on the first campaign mission: the archive holds its briefing
// TR01BRF1 and its scene TR01SCN1 (a launch needs it); the player's star has two mechs of row 23 (100 t) and room for three.
struct MissionComputer : testing::Test {
    std::string root, install;

    void SetUp() override
    {
        ASSERT_EQ(vkr_tables_init(vkr_test_program_dir().c_str(), nullptr), 0) << "expected vkrtables.txt next to the test";
        root = kit_tmpdir();
        install = root + "/install";
        kit_bwd brief;
        brief.chunk("ORDR", kit_bwd_ordr("Your orders.\\NMove out."));
        kit_prj_archive a;
        a.types.push_back({"BWD", {kit_prj_rec(1, "TR01BRF1", brief.file(), ".BWD"),
                                   kit_prj_rec(2, "TR01SCN1", {1}, ".BWD")}});
        ASSERT_TRUE(kit_prj_write(install + "/KZ7.PRJ", a)) << "fixture archive";
        vkr_test_headless_install(install);
        g_mc_from = VKR_SCREEN_LAB;
        snprintf(g_scen, sizeof g_scen, "%s", "TR01SCN1");
        g_gstar_cur = 0;
        g_gstar[0] = star_record{};
        g_gstar[0].mech_limit = 3;
        g_gstar[0].ton_limit = 100;
        for (int i = 0; i < VKR_STAR_SLOTS; i++) {
            g_gstar[0].slots[i].chassis = -1;
        }
        ASSERT_EQ(gstar_slot(0, VKR_MECHS[23].code3, nullptr, nullptr), -1);
        ASSERT_EQ(gstar_slot(1, VKR_MECHS[23].code3, nullptr, nullptr), -1);
        ASSERT_EQ(g_gstar[0].mech_count, 2);
    }
    void TearDown() override
    {
        vkr_test_headless_end();
        g_mc_from = 0;
        kit_rmtree(root);
    }
};

// The middle of MC_HOT row r.
std::string click_row(int frame, int r)
{
    return vkr_test_click(frame, (MC_HOT[r].x0 + MC_HOT[r].x1) / 2, (MC_HOT[r].y0 + MC_HOT[r].y1) / 2);
}

} // namespace

// Next from row 23 empties the last slot of the star (it shrinks); on slot 0 the slot filler refuses to
// empty it, so the stepping wraps to row 0; previous from an empty slot gives row 23 and the star grows.
TEST_F(MissionComputer, ChassisArrowsStepAndWrap)
{
    struct step {
        int slot, dir;
        int changed;
        int row;      // the slot's chassis afterwards (-1 none)
        int count;    // the star's mech count afterwards
        int kept;     // the pilot's kept slot value
    } steps[] = {
        {1, 1, 1, -1, 1, 0},  // row 23 -> none
        {0, 1, 1, 0, 1, 0},   // row 23 -> none refused -> row 0
        {0, -1, 1, 23, 1, 0}, // row 0 -> none refused -> row 23
        {1, -1, 1, 23, 2, 1}, // none -> row 23
        {1, 1, 1, -1, 1, 0},
        {1, 1, 1, 0, 2, 1},   // none -> row 0
        {2, -1, 1, 23, 3, 2},
        {0, 1, 1, 0, 3, 0},
    };
    for (size_t k = 0; k < sizeof steps / sizeof steps[0]; k++) {
        const step &s = steps[k];
        EXPECT_EQ(gc_mc_step(s.slot, s.dir), s.changed) << "step " << k;
        int row = s.slot < g_gstar[0].mech_count ? g_gstar[0].slots[s.slot].chassis : -1;
        EXPECT_EQ(row, s.row) << "chassis of slot " << s.slot << " after step " << k;
        EXPECT_EQ(g_gstar[0].mech_count, s.count) << "mech count after step " << k;
        EXPECT_EQ(g_pil[0].mc_slot, s.kept) << "kept slot value after step " << k;
    }
    // The arrows of a slot beyond the star's limit do nothing.
    g_gstar[0].mech_limit = 2;
    EXPECT_EQ(gc_mc_step(2, 1), 0) << "slot 2 of a two-mech star";
}

// A tonnage limit no chassis meets: slot 0 refuses every candidate and the arrow gives up after a bounded
// number of tries, leaving the slot as it was.
TEST_F(MissionComputer, ChassisArrowsGiveUpWhenNothingFits)
{
    g_gstar[0].ton_limit = 10;
    EXPECT_EQ(gc_mc_step(0, 1), 0) << "nothing fits";
    EXPECT_EQ(gc_mc_step(0, -1), 0) << "nothing fits backwards either";
    EXPECT_EQ(g_gstar[0].slots[0].chassis, 23) << "slot 0 unchanged";
    EXPECT_EQ(g_gstar[0].mech_count, 2) << "the star unchanged";
    // 20 t: only row 0 fits, from either side.
    g_gstar[0].ton_limit = 20;
    EXPECT_EQ(gc_mc_step(0, -1), 1);
    EXPECT_EQ(g_gstar[0].slots[0].chassis, 0) << "the one chassis within 20 t";
}

// With another hall view the arrows give a slot the campaign star's chassis or empty it, and only up to
// the kept slot value; slot 0's arrows are disabled.
TEST_F(MissionComputer, ChassisArrowsWithAnotherHallView)
{
    g_pil[0].hall_view = 1;
    g_pil[0].mc_slot = 1;
    snprintf(g_pil[0].campaign.slots[1].loadout, sizeof g_pil[0].campaign.slots[1].loadout, "%s", "ven00std");
    EXPECT_EQ(gc_mc_step(2, 1), 0) << "a slot above the kept value";
    EXPECT_EQ(gc_mc_step(1, 1), 1) << "a slot with a chassis is emptied";
    EXPECT_EQ(g_gstar[0].mech_count, 1);
    EXPECT_EQ(gc_mc_step(1, -1), 1) << "an empty slot gets the campaign star's chassis";
    EXPECT_EQ(g_gstar[0].slots[1].chassis, 1) << "row 1, ven";
    EXPECT_EQ(g_gstar[0].mech_count, 2);
    int enabled[MC_HOT_ROWS];
    gc_mc_enabled(3, enabled);
    EXPECT_EQ(enabled[6] + enabled[9], 0) << "slot 0's arrows off";
    EXPECT_EQ(enabled[7] + enabled[10] + enabled[0], 3) << "the others and the pager on";
}

// The lock compares the scenario with row 13's name turned to lower case: the campaign's own upper-case
// name never matches, so the lock does not take effect with these tables.
TEST_F(MissionComputer, EnableFlagsAndTheLock)
{
    struct lock_case {
        const char *scen;
        int old_mission, pages;
        const char *rows;
    } cases[] = {
        {"TR01SCN1", 0, 1, "0111111111111"},
        {"TR01SCN1", 0, 2, "1111111111111"},
        {"MS13SCN1", 0, 2, "1111111111111"},  // as the campaign names it: no lock
        {"ms13scn1", 0, 2, "1100010000001"},
        {"ms13scn1", 1, 2, "1111111111111"},  // never for an old mission
    };
    int enabled[MC_HOT_ROWS];
    for (const lock_case &c : cases) {
        snprintf(g_scen, sizeof g_scen, "%s", c.scen);
        g_old_mission = c.old_mission;
        gc_mc_enabled(c.pages, enabled);
        std::string got;
        for (int r = 0; r < MC_HOT_ROWS; r++) {
            got += enabled[r] ? '1' : '0';
        }
        EXPECT_EQ(got, c.rows) << c.scen << " old mission " << c.old_mission << " pages " << c.pages;
    }
    g_old_mission = 0;
}

// The scripted screen: slot 1 stepped past row 23 leaves the star with one mech, slot 0 stepped wraps to
// row 0, previous on the empty slot 1 brings back row 23; then the launch, saving the career first. The
// launch itself then runs with VKR_NO_SIM.
TEST_F(MissionComputer, ScriptedEditsThenLaunch)
{
    std::string script = click_row(1, 7) + click_row(3, 6) + click_row(5, 10) + click_row(7, 5);
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_mission_computer, script, &frames), VKR_SCREEN_LAUNCH) << "launch";
    EXPECT_EQ(frames, 8) << "one frame per step";
    EXPECT_EQ(g_gstar[0].slots[0].chassis, 0) << "slot 0 wrapped to row 0";
    EXPECT_STREQ(g_gstar[0].slots[0].loadout, "tar00std") << "with its standard variant";
    EXPECT_EQ(g_gstar[0].slots[1].chassis, 23) << "slot 1 back to row 23";
    EXPECT_EQ(g_gstar[0].mech_count, 2) << "two mechs again";
    EXPECT_EQ(g_brief_m, 0) << "the pilot's mission";
    EXPECT_TRUE(kit_exists(install + "/" VKR_CAREER_FILE)) << "the career saved before the launch";
    EXPECT_EQ(vkr_mc_briefing()->pages, 1) << "a one-page briefing";

    kit_setenv("VKR_NO_SIM", "1");
    testing::internal::CaptureStdout();
    int next = vkr_launch(VKR_SCREEN_MISSION_COMPUTER);
    std::string out = testing::internal::GetCapturedStdout();
    kit_unsetenv("VKR_NO_SIM");
    EXPECT_EQ(next, VKR_SCREEN_DEBRIEFING) << "the debriefing follows";
    EXPECT_NE(out.find("vkr: sim command: "), std::string::npos) << "the simulator's command printed: " << out;
    EXPECT_NE(out.find("TR01SCN1"), std::string::npos) << "for the mission: " << out;
}

// The slot boxes open the design lab for a slot in use or the next free one; the leave button goes to the
// hall (the roster for an old mission); no pilot and no briefing end the screen at once.
TEST_F(MissionComputer, SlotBoxesLeaveAndEarlyEnds)
{
    struct box_case {
        int row, limit;
        int result, cur, count;
    } cases[] = {
        {2, 3, VKR_SCREEN_LAB, 0, 2},
        {4, 3, VKR_SCREEN_LAB, 2, 3},   // the next free slot: the star grows
        {4, 2, VKR_SCREEN_HALL, 0, 2},  // beyond the limit: nothing, then leave
    };
    for (const box_case &c : cases) {
        g_gstar[0].mech_limit = c.limit;
        g_gstar[0].mech_count = 2;
        g_gstar[0].cur_slot = 0;
        int frames = 0;
        EXPECT_EQ(vkr_test_run(vkr_mission_computer, click_row(1, c.row) + click_row(3, 1), &frames), c.result) << "row " << c.row;
        EXPECT_EQ(g_gstar[0].cur_slot, c.cur) << "current slot, row " << c.row;
        EXPECT_EQ(g_gstar[0].mech_count, c.count) << "mech count, row " << c.row;
    }
    g_old_mission = 1;
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_mission_computer, click_row(1, 1), &frames), VKR_SCREEN_ROSTER) << "leave on an old mission";
    g_old_mission = 0;
    snprintf(g_scen, sizeof g_scen, "%s", "TR02SCN1");
    EXPECT_EQ(vkr_test_run(vkr_mission_computer, "", &frames), VKR_SCREEN_LAUNCH) << "no briefing: straight to the launch";
    EXPECT_EQ(frames, 0) << "without a frame";
    // After a failed launch the screen shows without its briefing instead of launching again (a loop).
    g_launch_failed = 1;
    EXPECT_EQ(vkr_test_run(vkr_mission_computer, click_row(1, 1), &frames), VKR_SCREEN_HALL)
        << "no briefing after a failed launch: the screen waits, and leaving works";
    EXPECT_GT(frames, 0);
    EXPECT_EQ(g_launch_failed, 0) << "the next visit launches at once again";
    g_cur = -1;
    EXPECT_EQ(vkr_test_run(vkr_mission_computer, "", &frames), VKR_SCREEN_ROSTER) << "no pilot";
}

// From the hall: the arrival clip (missing here), then the two starmates named in slots 1 and 2, and the
// star's formation reset.
TEST_F(MissionComputer, ArrivalFromTheHallNamesTheStarmates)
{
    g_mc_from = VKR_SCREEN_HALL;
    g_gstar[0].formation = 3;
    int frames = 0;
    EXPECT_EQ(vkr_test_run(vkr_mission_computer, click_row(1, 1), &frames), VKR_SCREEN_HALL) << "leave";
    for (int i = 1; i < VKR_STAR_SLOTS; i++) {
        EXPECT_STREQ(g_gstar[0].slots[i].pilot, "Ashkeld") << "slot " << i;
        EXPECT_EQ(std::string(g_gstar[0].slots[i].text), "Starmate " + std::to_string(i + 1)) << "slot " << i;
    }
    EXPECT_EQ(g_gstar[0].formation, 0) << "formation 0";
    EXPECT_LE(g_gstar[0].mech_count, 3) << "at most three mechs";
}

// The slot table's words are flag words: the briefing clip waits paused, plays at the default ten frames a
// second once restarted and then rests on its first frame; the wireframe loops at 20 frames a second.
TEST_F(MissionComputer, ClipSlotsReadTheirFlagWords)
{
    g_brief_m = 0;
    std::string clip = vkr_table_text("VKR_MX", 0, 0);
    ASSERT_FALSE(clip.empty()) << "the first mission has a briefing clip";
    ASSERT_TRUE(kit_write_file(install + "/SMK/" + clip + ".SMK", kit_smk_clip(32, 16, 5, 100)));
    std::string wire = std::string("wkqmc") + VKR_MECHS[23].code2;
    ASSERT_TRUE(kit_write_file(install + "/SMK/" + wire + ".SMK", kit_smk_clip(32, 16, 3, 100)));
    gc_mc_clips();
    const gs_slot &b = g_gs[12];
    ASSERT_EQ(b.in_use, 1) << "the briefing clip is loaded";
    EXPECT_EQ(b.x, 40) << "at its place";
    EXPECT_EQ(b.y, 267);
    for (int f = 0; f < 6; f++) {
        vkr_frame();
        gs_tick(12);
    }
    EXPECT_EQ(b.current, 0) << "loaded paused, it waits";
    gs_restart(12);
    for (int f = 0; f < 9; f++) {
        vkr_frame();
        gs_tick(12);
    }
    EXPECT_EQ(b.current, 3) << "one frame every 100 ms: three frames in 300 ms";
    for (int f = 0; f < 9; f++) {
        vkr_frame();
        gs_tick(12);
    }
    EXPECT_EQ(b.finished, 1) << "the clip played once to its end";
    EXPECT_EQ(b.current, 0) << "and went back to its first frame";
    EXPECT_NE(b.flags & GS_PAUSED, 0) << "where it rests, paused";
    const gs_slot &w = g_gs[11];
    ASSERT_EQ(w.in_use, 1) << "the wireframe of slot 0's chassis";
    EXPECT_EQ(w.x, 423) << "at its place, not moved";
    EXPECT_EQ(w.y, 284);
    for (int f = 0; f < 30; f++) {
        vkr_frame();
        gs_tick(11);
    }
    EXPECT_EQ(w.finished, 0) << "the wireframe loops";
    EXPECT_EQ(w.interval, 50) << "at 20 frames a second";
}

namespace
{
// The frames that slots 7, 6 and 5 (the pager, leave and launch buttons) show, seen at each frame.
std::vector<std::vector<int>> g_button_frames;

void see_button_frames()
{
    std::vector<int> f;
    for (int slot : {7, 6, 5}) {
        f.push_back(g_gs[slot].in_use ? g_gs[slot].current : -1);
    }
    g_button_frames.push_back(f);
}
} // namespace

// The three big buttons light up (frame 2) while the mouse is over them and show frame 0 otherwise; the
// pager's button too when a one-page briefing has it switched off (a click on it then does nothing).
TEST_F(MissionComputer, ButtonsLightUnderTheMouse)
{
    for (const char *clip : {"wkqmc001", "wkqmc002", "wkqmc003"}) {
        ASSERT_TRUE(kit_write_file(install + "/SMK/" + clip + ".SMK", kit_smk_clip(16, 16, 3, 100)));
    }
    struct spot {
        int x, y;
        std::vector<int> frames;  // of slots 7, 6 and 5 in the frame after the mouse moved there
    } spots[] = {
        {46, 60, {2, 0, 0}},    // the pager's button, switched off
        {46, 180, {0, 2, 0}},   // leave
        {596, 110, {0, 0, 2}},  // launch
        {300, 450, {0, 0, 0}},  // none
    };
    std::string script;
    for (size_t i = 0; i < sizeof spots / sizeof spots[0]; i++) {
        script += std::to_string(1 + 2 * i) + ":m " + std::to_string(spots[i].x) + " " + std::to_string(spots[i].y) + ";";
    }
    script += "9:m 46 60;10:c;" + click_row(12, 1);
    g_button_frames.clear();
    g_frame_probe = see_button_frames;
    int frames = 0;
    int r = vkr_test_run(vkr_mission_computer, script, &frames);
    g_frame_probe = nullptr;
    EXPECT_EQ(r, VKR_SCREEN_HALL) << "the click on the switched-off pager's button did nothing; leave";
    for (size_t i = 0; i < sizeof spots / sizeof spots[0]; i++) {
        // The probe of frame n + 1 sees what was drawn for the mouse of frame n.
        size_t seen = 2 + 2 * i;
        ASSERT_LT(seen, g_button_frames.size());
        EXPECT_EQ(g_button_frames[seen], spots[i].frames) << "mouse at " << spots[i].x << "," << spots[i].y;
    }
}

// The slot labels at their rows' text points: the chassis' display name, "None" for a slot not in use,
// " MECH LAB " while the slot's box is under the mouse; in colour 80 while the box or one of its arrows is.
TEST_F(MissionComputer, SlotLabels)
{
    struct label_case {
        const char *what;
        int x, y;
        const char *text[VKR_STAR_SLOTS];
        int ink[VKR_STAR_SLOTS];
    } cases[] = {
        {"the mouse elsewhere", 300, 450, {gmech_name(23), gmech_name(23), "None"}, {-1, -1, -1}},
        {"over slot 0's box", 378, 314, {" MECH LAB ", gmech_name(23), "None"}, {80, -1, -1}},
        {"over slot 1's next arrow", 409, 368, {gmech_name(23), gmech_name(23), "None"}, {-1, 80, -1}},
        {"over slot 2's previous arrow", 348, 404, {gmech_name(23), gmech_name(23), "None"}, {-1, -1, 80}},
        {"over slot 2's box", 378, 390, {gmech_name(23), gmech_name(23), "None"}, {-1, -1, 80}},
    };
    const int label_y[VKR_STAR_SLOTS] = {313, 352, 389};
    std::vector<uint8_t> font = kit_shell_font_bytes(kit_shell_font_standard());
    g_gfont[33].data = font.data();
    g_gfont[33].len = static_cast<int>(font.size());
    for (const label_case &c : cases) {
        g_text_hires = 1;  // the text of the last frame stays queued: there is no renderer to draw it
        int frames = 0;
        vkr_test_run(vkr_mission_computer, "1:m " + std::to_string(c.x) + " " + std::to_string(c.y) + ";3:q", &frames);
        g_text_hires = 0;
        g_quit_all = 0;
        for (int i = 0; i < VKR_STAR_SLOTS; i++) {
            const text_item *label = nullptr;
            for (int t = 0; t < g_ntext; t++) {
                if (g_text[t].x == 345 && g_text[t].y == label_y[i]) {
                    label = &g_text[t];
                }
            }
            ASSERT_NE(label, nullptr) << c.what << ": a label for slot " << i;
            EXPECT_STREQ(label->text, c.text[i]) << c.what << ", slot " << i;
            EXPECT_EQ(label->ink, c.ink[i]) << c.what << ", slot " << i;
        }
    }
    g_gfont[33].data = nullptr;
    g_gfont[33].len = 0;
}

namespace
{
struct pager_frame {
    int bg;
    int pages_button;     // the frame slot 7 (the pager's button) shows, -1 not loaded
    std::string texts;    // the queued texts, "|" after each
};
std::vector<pager_frame> g_pager_frames;

void see_pager_frame()
{
    pager_frame f = {g_bg_entry, g_gs[7].in_use ? g_gs[7].current : -1, ""};
    for (int t = 0; t < g_ntext; t++) {
        f.texts += std::string(g_text[t].text) + "|";
    }
    g_pager_frames.push_back(f);
}
} // namespace

// The pager's button of a briefing of several pages: pressed for one frame, then the pager on its own
// background (21) from the briefing's second page; closed, the screen is back on its background with its
// buttons; a quit inside the pager ends the screen.
TEST_F(MissionComputer, PagerFromTheSecondPage)
{
    kit_bwd brief;
    brief.chunk("ORDR", kit_bwd_ordr("first\\Ssecond\\Sthird"));
    kit_prj_archive a;
    a.types.push_back({"BWD", {kit_prj_rec(1, "TR01BRF1", brief.file(), ".BWD"),
                               kit_prj_rec(2, "TR01SCN1", {1}, ".BWD")}});
    ASSERT_TRUE(kit_prj_write(install + "/KZ7.PRJ", a)) << "a briefing of three pages";
    for (const char *clip : {"wkqmc001", "wkqmc002", "wkqmc003"}) {
        ASSERT_TRUE(kit_write_file(install + "/SMK/" + clip + ".SMK", kit_smk_clip(16, 16, 3, 100)));
    }
    std::vector<uint8_t> font = kit_shell_font_bytes(kit_shell_font_standard());
    g_gfont[33].data = font.data();
    g_gfont[33].len = static_cast<int>(font.size());
    g_text_hires = 1;
    g_pager_frames.clear();
    g_frame_probe = see_pager_frame;
    int frames = 0;
    // Frame 2 clicks the pager's button (frame 3 shows it pressed), frame 6 closes the pager, frame 8 opens
    // it again and frame 11 quits inside it.
    int r = vkr_test_run(vkr_mission_computer, click_row(1, 0) + "5:m 300 450;6:c;" + click_row(8, 0) + "11:q", &frames);
    g_frame_probe = nullptr;
    g_text_hires = 0;
    g_gfont[33].data = nullptr;
    g_gfont[33].len = 0;
    g_quit_all = 0;
    EXPECT_EQ(r, VKR_SCREEN_QUIT) << "the pager's quit ends the screen";
    ASSERT_GE(g_pager_frames.size(), 8u);
    // The probe of frame n sees what was drawn for frame n.
    EXPECT_EQ(g_pager_frames[1].bg, 13) << "the screen's background";
    EXPECT_NE(g_pager_frames[1].texts.find("first|"), std::string::npos) << "its first page: " << g_pager_frames[1].texts;
    EXPECT_EQ(g_pager_frames[1].pages_button, 2) << "the pager's button lit under the mouse";
    EXPECT_EQ(g_pager_frames[2].pages_button, 1) << "pressed for one frame";
    EXPECT_EQ(g_pager_frames[3].bg, 21) << "the pager's background";
    EXPECT_NE(g_pager_frames[3].texts.find("second|"), std::string::npos) << "from the second page: " << g_pager_frames[3].texts;
    EXPECT_EQ(g_pager_frames[3].texts.find("first|"), std::string::npos) << "not the first: " << g_pager_frames[3].texts;
    EXPECT_EQ(g_pager_frames[6].bg, 13) << "closed: the screen's background again";
    EXPECT_NE(g_pager_frames[6].pages_button, -1) << "with its buttons";
}

namespace
{
std::vector<int> g_clip_paused;

void see_clip_paused()
{
    g_clip_paused.push_back(g_gs[12].in_use ? (g_gs[12].flags & GS_PAUSED) != 0 : -1);
}
} // namespace

// The voice button plays the briefing voice (silent in a headless run) and starts the briefing clip, which
// waits paused until then.
TEST_F(MissionComputer, VoiceButtonStartsTheBriefingClip)
{
    g_brief_m = 0;
    std::string clip = vkr_table_text("VKR_MX", 0, 0);
    ASSERT_FALSE(clip.empty()) << "the first mission has a briefing clip";
    ASSERT_TRUE(kit_write_file(install + "/SMK/" + clip + ".SMK", kit_smk_clip(32, 16, 60, 100)));
    g_clip_paused.clear();
    g_frame_probe = see_clip_paused;
    int frames = 0;
    int r = vkr_test_run(vkr_mission_computer, click_row(2, 12) + click_row(6, 1), &frames);
    g_frame_probe = nullptr;
    EXPECT_EQ(r, VKR_SCREEN_HALL) << "leave";
    ASSERT_GE(g_clip_paused.size(), 5u);
    EXPECT_EQ(g_clip_paused[1], 1) << "the clip waits paused";
    EXPECT_EQ(g_clip_paused[2], 1) << "until the click";
    EXPECT_EQ(g_clip_paused[3], 0) << "which starts it";
}
