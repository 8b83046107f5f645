// Tests of the hub screens, the combat simulator and the debriefing screen: headless runs scripted through
// VKR_EVENTS on the kit's database, their results read back from the career file.
#include "vkrshell_internal.h"

#include "datapath.h"
#include "kit_bwdtext.h"
#include "kit_career.h"
#include "kit_fs.h"
#include "kit_shelldb.h"
#include "kit_shellfont.h"
#include "kit_smk.h"
#include "vkrshell_fixture.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class Hub : public testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        dir = kit_tmpdir();
        std::vector<std::vector<uint8_t>> entries = kit_shelldb_standard_entries();
        // Font 28 of the roster: 'W' 40 pixels wide, so that eight of them pass the line's 299 pixels.
        kit_shell_font wide = kit_shell_font_standard();
        wide.glyphs['W'].width = 40;
        wide.glyphs['W'].pixels.assign(static_cast<size_t>(40 * wide.height), 1);
        // and a glyph for 127, the last printable code the roster takes.
        wide.glyphs[127].present = true;
        wide.glyphs[127].width = 4;
        wide.glyphs[127].pixels.assign(static_cast<size_t>(4 * wide.height), 1);
        entries[28] = kit_shell_font_bytes(wide);
        vkr_test_open_db(entries, dir + "/DATABASE.KZ7", &g_db);
        vkr_tables_init(SDL_GetBasePath(), nullptr);
        snprintf(g_dir, sizeof(g_dir), "%s", dir.c_str());
        dp_clear_roots();
        dp_add_root(dir.c_str());
        g_headless = 1;
        g_text_hires = 0;
        g_ctx = 0;
        g_flag = 0;
        g_cur = -1;
        g_prev = -1;
        memset(&g_in, 0, sizeof(g_in));
        memset(g_pil, 0, sizeof(g_pil));
        vkr_default_stars();
        g_scen[0] = '\0';
    }

    void TearDown() override
    {
        kit_unsetenv("VKR_EVENTS");
        kit_unsetenv("VKR_MAX_FRAMES");
        kit_unsetenv("VKR_ALT");
        vkr_egg_forget();
        load_bg(VKR_NO_BG);
        vkr_frame_forget_art();
        vkr_slots_close();
        shelldb_close(&g_db);
        dp_clear_roots();
        g_dir[0] = '\0';
        kit_rmtree(dir);
    }

    // Runs one screen from frame 0 with the script (frames counted from 1); the run ends by itself after
    // 60 frames at the latest.
    int run(int (*screen)(void), const std::string &events)
    {
        g_frame_no = 0;
        g_quit_all = 0;
        memset(&g_in, 0, sizeof(g_in));
        kit_setenv("VKR_EVENTS", events.c_str());
        kit_setenv("VKR_MAX_FRAMES", "60");
        return screen();
    }

    void write_career(const std::vector<kit_pilot> &pilots)
    {
        ASSERT_TRUE(kit_write_file(dir + "/" VKR_CAREER_FILE, kit_career_file(pilots)));
    }

    // The debriefing's result files: two successful objectives (a primary at 1:40, a secondary that did
    // not finish), 2 enemy mechs, 1 vehicle, 8 hits of 10 shots.
    void write_results(int outcome)
    {
        kit_write_file(dir + "/" VKR_RESULTS_FILE,
                       kit_msn_file(2, outcome, {{1, 1, 100, "Take the ridge"}, {1, 2, -1, "Spare the village"}}));
        kit_write_file(dir + "/" VKR_CAREER_RESULT_FILE, kit_car_file(1, 2, 1, 1, 10, 8, 0, 4));
    }

    // The career file as the shell reads it.
    std::vector<pilot_record> career()
    {
        std::vector<uint8_t> bytes = kit_read_file(dir + "/" VKR_CAREER_FILE);
        std::vector<pilot_record> p(VKR_PILOTS);
        EXPECT_EQ(pil_decode(bytes.data(), bytes.size(), p.data()), 0) << "a whole career file is written";
        return p;
    }
};

kit_pilot pilot(const char *name, int mission, int honour)
{
    kit_pilot p;
    p.in_use = 1;
    p.current = 1;
    p.name = name;
    p.display = name;
    p.mission = mission;
    p.honour = honour;
    return p;
}

// The centre of a roster line.
std::string line_at(int i)
{
    return "m 100 " + std::to_string(92 + 35 * i);
}

TEST_F(Hub, RegistrationTypingAndItsLimits)
{
    struct typing_case {
        const char *what;
        std::string typed;  // frame 2's text (several frames when split by "\n")
        const char *end_key;
        const char *stored;
    } cases[] = {
        {"upper-cased", "abc", "Return", "ABC"},
        {"a seventeenth character is taken, an eighteenth refused", "abcdefghijklmnopqr", "Return",
         "ABCDEFGHIJKLMNOPQ"},
        {"no tilde, no glyph-less Z, 127 taken, nothing above it", "a~bZ\x7f\xc3\xa9" "c", "Return", "AB\x7f" "C"},
        {"a line wider than 299 pixels is refused", "WWWWWWWWW", "Return", "WWWWWWW"},
        {"Escape keeps the text", "dora", "Escape", "DORA"},
        {"keypad Enter ends typing", "x y", "Keypad Enter", "X Y"},
    };
    for (const typing_case &c : cases) {
        memset(g_pil, 0, sizeof(g_pil));
        write_career({});
        // Line 3 is free: a click starts typing; the text; the key ends it; ACCEPT.
        std::string events = "1:" + line_at(3) + ";1:c;2:t " + c.typed + ";3:k " + c.end_key +
                             ";4:m 344 460;4:c";
        EXPECT_EQ(run(vkr_roster, events), VKR_SCREEN_HALL) << c.what << ": ACCEPT goes to the hall";
        EXPECT_EQ(g_flag, 1) << c.what << ": the pilot is confirmed";
        EXPECT_EQ(g_cur, 3) << c.what << ": the new pilot is current";
        std::vector<pilot_record> p = career();
        EXPECT_EQ(p[3].in_use, 1) << c.what;
        EXPECT_STREQ(p[3].name, c.stored) << c.what;
        EXPECT_STREQ(p[3].display, c.stored) << c.what;
        EXPECT_EQ(p[3].current, 1) << c.what << ": the new pilot carries the marker";
        EXPECT_GE(p[3].honour, 1000) << c.what;
        EXPECT_LE(p[3].honour, 2000) << c.what;
        EXPECT_EQ(p[3].mission, 0) << c.what;
    }

    // Backspace, and an empty text creates nothing (ACCEPT is then off: the run ends by its frame limit).
    write_career({});
    EXPECT_EQ(run(vkr_roster, "1:" + line_at(0) + ";1:c;2:t ab;3:k Backspace;4:k Backspace;5:k Return;"
                                                   "6:m 344 460;6:c"),
              VKR_SCREEN_QUIT)
        << "nothing typed: no pilot to accept";
    EXPECT_EQ(career()[0].in_use, 0) << "an empty text creates no pilot";
}

// The roster lines show the names and the text being typed as they are: a leading "<" or "~" is part of
// the name, not a mark of the text layer.
TEST_F(Hub, RosterLinesShowTheirNamesWhole)
{
    // The rightmost column of line k (x 42..299, its font's rows) that differs from the picture, + 1.
    auto line_end = [](int k) {
        const uint8_t *bg = g_bg.palette + 3 * kit_shell_fill(17);
        int end = 0;
        for (int y = 92 + 35 * k; y < 92 + 35 * k + gtext_h(28); y++) {
            for (int x = 42; x < 300; x++) {
                if (memcmp(g_fb + static_cast<size_t>(y) * VKR_PITCH + 3 * x, bg, 3) != 0) {
                    end = x + 1;
                }
            }
        }
        return end;
    };
    write_career({pilot("<ACE", 0, 1500)});
    run(vkr_roster, "3:q");
    EXPECT_EQ(line_end(0), 42 + text_width(vkr_font_row(28), "<ACE")) << "the whole name, its '<' included";

    // While a name is typed: the text and the "_" after it.
    write_career({});
    run(vkr_roster, "1:" + line_at(2) + ";1:c;2:t <b;3:m 600 20;4:q");
    EXPECT_EQ(line_end(2), 42 + text_width(vkr_font_row(28), "<b_")) << "the typed '<' shows";
}

// What the shell asked of text input at the start of each frame.
std::vector<int> g_text_input_seen;
void see_text_input(void)
{
    g_text_input_seen.push_back(g_text_input);
}

TEST_F(Hub, TextInputIsOnOnlyWhileANameIsTyped)
{
    write_career({});
    g_text_input = 0;
    g_text_input_seen.clear();
    g_frame_probe = see_text_input;
    // A click on a free line starts typing (frame 1), Return ends it (frame 3), ACCEPT (frame 4).
    EXPECT_EQ(run(vkr_roster, "1:" + line_at(3) + ";1:c;2:t ab;3:k Return;4:m 344 460;4:c"), VKR_SCREEN_HALL);
    std::vector<int> want = {0, 1, 1, 0};
    EXPECT_EQ(g_text_input_seen, want) << "frames 1 to 4: on from the click to the Return";
    // Leaving the screen while typing (the run's frame limit quits it) turns it off as well.
    write_career({});
    g_text_input_seen.clear();
    EXPECT_EQ(run(vkr_roster, "1:" + line_at(2) + ";1:c;2:t xy"), VKR_SCREEN_QUIT);
    ASSERT_GT(g_text_input_seen.size(), 3u);
    EXPECT_EQ(g_text_input_seen[2], 1) << "on while typing";
    EXPECT_EQ(g_text_input, 0) << "off once the screen is left";
    g_frame_probe = nullptr;
}

TEST_F(Hub, RegistrationPicksDeletesAndDoubleClicks)
{
    kit_pilot a = pilot("ALPHA", 4, 1500);
    a.current = 0;
    kit_pilot b = pilot("BRAVO", 2, 1700);
    b.lost = 1;
    b.lost_since_win = 2;
    b.hall_view = 2;
    b.campaign.ton_limit = 65;
    write_career({a, b});
    run(vkr_roster, "");
    EXPECT_EQ(g_cur, 1) << "the record with the marker is current";
    EXPECT_EQ(g_flag, 0);

    // A double click on a pilot line confirms at once.
    EXPECT_EQ(run(vkr_roster, "1:" + line_at(0) + ";1:c;2:c"), VKR_SCREEN_HALL) << "a double click: the hall";
    EXPECT_EQ(g_cur, 0);
    EXPECT_EQ(g_flag, 1);
    std::vector<pilot_record> p = career();
    EXPECT_EQ(p[0].current, 1) << "the picked pilot carries the marker";
    EXPECT_EQ(p[1].current, 0) << "the other's marker is cleared";

    // An activation within 200 ms of the previous single one is a double one, on whichever line: the
    // second pilot is confirmed at once.
    EXPECT_EQ(run(vkr_roster, "1:" + line_at(0) + ";1:c;2:" + line_at(1) + ";2:c"), VKR_SCREEN_HALL)
        << "a click on another pilot 33 ms later: the hall";
    EXPECT_EQ(g_cur, 1) << "the pilot of the second click";
    // So is one that follows PILOT INFO's: LAUNCH OLD MISSION, PILOT INFO, then a pilot line at once.
    EXPECT_EQ(run(vkr_roster, "1:m 468 415;1:c;10:c;11:" + line_at(0) + ";11:c"), VKR_SCREEN_HALL)
        << "a pilot line 33 ms after PILOT INFO";
    EXPECT_EQ(g_cur, 0);

    // Two clicks seven frames (233 ms) apart are two single ones.
    EXPECT_EQ(run(vkr_roster, "1:" + line_at(1) + ";1:c;8:c"), VKR_SCREEN_QUIT) << "two single clicks stay";
    EXPECT_EQ(g_cur, 1);

    // DELETE: the record emptied, its lost missions since the last win and its stars kept.
    EXPECT_EQ(run(vkr_roster, "1:" + line_at(1) + ";1:c;2:m 121 460;2:c;3:k y;5:m 344 460;5:c"), VKR_SCREEN_QUIT)
        << "after a deletion ACCEPT is off";
    EXPECT_EQ(g_cur, -1);
    p = career();
    EXPECT_EQ(p[1].in_use, 0) << "the deleted record is free";
    EXPECT_STREQ(p[1].name, "");
    EXPECT_EQ(p[1].honour, 0);
    EXPECT_EQ(p[1].lost, 0);
    EXPECT_EQ(p[1].hall_view, 0);
    EXPECT_EQ(p[1].lost_since_win, 2) << "the lost missions since the last win stay";
    EXPECT_EQ(p[1].stored.ton_limit, 100) << "the stored star stays";
    EXPECT_EQ(p[0].in_use, 1) << "the other pilot stays";
}

TEST_F(Hub, OldMissions)
{
    gp_item lom[VKR_LOM_ITEMS];
    gp_lom_build(lom);
    pilot_record p3 = {};
    p3.mission = 3;
    pilot_record code = {};
    snprintf(code.name, sizeof(code.name), "%s", VKR_CODE_ALL_MISSIONS);
    for (int m = 0; m < 22; m++) {
        EXPECT_EQ(gp_lom_open(&p3, m), m < 3) << "mission " << m << " for a pilot at mission 3";
        EXPECT_EQ(gp_lom_open(&code, m), 1) << "mission " << m << " for the all-missions code";
    }
    pilot_record late = {};
    late.mission = 20;
    EXPECT_EQ(gp_lom_open(&late, 16), 1);
    EXPECT_EQ(gp_lom_open(&late, 17), 0) << "missions from 17 on are never listed without the code";

    write_career({pilot("CHARLIE", 3, 1200)});
    g_cur = 0;
    pil_load();
    gp_panel_show(lom, VKR_LOM_ITEMS);
    // lom[1] is the first column's heading, lom[2 + i] the line of mission i.
    auto at = [&](int m) {
        return "m " + std::to_string(lom[2 + m].x + 2) + " " + std::to_string(lom[2 + m].y + 2);
    };
    ASSERT_STREQ(lom[4].text, vkr_table_text("VKR_MISSIONS", 2, 1)) << "mission 2 is listed";
    EXPECT_STREQ(lom[5].text, "") << "mission 3 is not";

    // LAUNCH OLD MISSION, a click where mission 3's line would be (nothing), then mission 2.
    std::string go = "1:m 468 415;1:c;2:" + at(3) + ";2:c;3:" + at(2) + ";3:c";
    EXPECT_EQ(run(vkr_roster, go), VKR_SCREEN_MISSION_COMPUTER) << "an open mission starts";
    EXPECT_STREQ(g_scen, vkr_table_text("VKR_MISSIONS", 2, 0)) << "its scenario";
    EXPECT_EQ(g_brief_m, 2) << "the briefing's mission";
    EXPECT_EQ(g_gstar[0].mech_limit, 3) << "the player's star reset";
    EXPECT_EQ(g_gstar[1].mech_count, 0) << "the enemy star emptied";
    EXPECT_STREQ(g_gstar[0].slots[0].pilot, "CHARLIE") << "slot 0 flown by the pilot";

    // The all-missions code starts at mission 22 and may start mission 21.
    write_career({});
    g_cur = -1;
    std::string create = "1:" + line_at(0) + ";1:c;2:t " VKR_CODE_ALL_MISSIONS ";3:k Return";
    run(vkr_roster, create);
    EXPECT_EQ(career()[0].mission, VKR_MISSION_LAST) << "the code's pilot starts at mission 22";
    gp_panel_show(lom, VKR_LOM_ITEMS);
    std::string last = "m " + std::to_string(lom[24].x + 2) + " " + std::to_string(lom[24].y + 2);
    // A pilot just created has ACCEPT and DELETE only: LAUNCH OLD MISSION waits until the pilot is picked.
    write_career({});
    g_cur = -1;
    EXPECT_EQ(run(vkr_roster, create + ";4:m 468 415;4:c;5:" + last + ";5:c"), VKR_SCREEN_QUIT)
        << "no mission list for the pilot just created";
    EXPECT_EQ(career()[0].mission, VKR_MISSION_LAST);
    EXPECT_EQ(run(vkr_roster, "1:m 468 415;1:c;2:" + last + ";2:c"), VKR_SCREEN_MISSION_COMPUTER)
        << "mission 21 starts for the code";
    EXPECT_STREQ(g_scen, vkr_table_text("VKR_MISSIONS", 21, 0));

    // The code lists every mission, but starts only those below the pilot's mission index.
    write_career({pilot(VKR_CODE_ALL_MISSIONS, 5, 1500)});
    g_scen[0] = '\0';
    EXPECT_EQ(run(vkr_roster, "1:m 468 415;1:c;2:" + last + ";2:c"), VKR_SCREEN_QUIT)
        << "mission 21 is listed for the code at mission 5, but does not start";
    EXPECT_STREQ(g_scen, "");
    EXPECT_EQ(run(vkr_roster, "1:m 468 415;1:c;2:" + at(4) + ";2:c"), VKR_SCREEN_MISSION_COMPUTER)
        << "mission 4 starts";
}

// The hall's EXIT asks through the frame's dialog that keeps the screen's software cursor (headless): the
// cursor stays drawn while the box is open; No goes back to the hall.
TEST_F(Hub, HallExitAsksWithTheCursorShown)
{
    memset(g_pil, 0, sizeof(g_pil));
    g_pil[4].in_use = 1;
    g_pil[4].hall_view = 1;
    g_cur = 4;
    g_flag = 1;
    uint8_t *data = nullptr;
    int len = shelldb_entry(&g_db, VKR_DB_CURSOR, &data);
    ASSERT_GT(len, 0) << "the kit's cursor";
    ASSERT_EQ(shp_decode(data, static_cast<size_t>(len), 0, &g_cursor), 0);
    free(data);
    g_have_cursor = 1;
    const std::string shot = dir + "/exit.ppm";
    int result = run(vkr_hall, "1:m 600 100;1:c;3:s " + shot + ";4:k n;5:m 50 300;5:c");
    shp_frame_free(&g_cursor);
    g_have_cursor = 0;
    EXPECT_EQ(result, VKR_SCREEN_COMBAT_SIM) << "No keeps the hall: its combat simulator spot";
    std::vector<uint8_t> ppm = kit_read_file(shot);
    const size_t header = 15;  // "P6\n640 480\n255\n"
    ASSERT_EQ(ppm.size(), header + 640 * 480 * 3) << "the picture during the box";
    auto px = [&](int x, int y) {
        const uint8_t *p = &ppm[header + (static_cast<size_t>(y) * 640 + x) * 3];
        return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    EXPECT_NE(px(600, 100), px(590, 100)) << "the cursor's tip at the pointer, over the view's background";
}

TEST_F(Hub, HallViewsAndTheirSpots)
{
    struct hall_case {
        const char *what;
        int view;         // the pilot's hall view
        int mission;
        int x, y;         // the click
        int background;   // expected picture number
        int result;
    } cases[] = {
        {"view 0, register", 0, 0, 180, 250, 10, VKR_SCREEN_ROSTER},
        {"view 0, the combat simulator", 0, 0, 460, 320, 10, VKR_SCREEN_COMBAT_SIM},
        {"view 1, the combat simulator", 1, 0, 50, 300, 11, VKR_SCREEN_COMBAT_SIM},
        {"view 1, the mission computer (no walk-in)", 1, 0, 300, 200, 11, VKR_SCREEN_MISSION_COMPUTER},
        {"view 2, the hidden spot", 2, 0, 480, 100, 12, VKR_SCREEN_EGG},
        {"view 5 shows view 0: its register spot", 5, 0, 180, 250, 10, VKR_SCREEN_ROSTER},
        {"view 1 has no register spot", 1, 0, 180, 250, 11, VKR_SCREEN_QUIT},
        {"a pilot who won the game goes to the kinmark", 1, 22, 300, 200, 11, VKR_SCREEN_END},
    };
    for (const hall_case &c : cases) {
        memset(g_pil, 0, sizeof(g_pil));
        g_pil[4].in_use = 1;
        g_pil[4].hall_view = c.view;
        g_pil[4].mission = c.mission;
        g_cur = 4;
        g_flag = 1;
        std::string events = "1:m " + std::to_string(c.x) + " " + std::to_string(c.y) + ";1:c;3:k Return";
        EXPECT_EQ(run(vkr_hall, events), c.result) << c.what;
        EXPECT_EQ(g_bg_entry, vkr_bg_entry(c.background)) << c.what << ": the view's background";
        EXPECT_EQ(g_gs[1].in_use, 0) << c.what << ": the slots are closed on leaving";
    }
    g_flag = 0;
    EXPECT_EQ(run(vkr_hall, ""), VKR_SCREEN_ROSTER) << "an unconfirmed pilot goes to registration";
    g_flag = 1;
    g_cur = -1;
    EXPECT_EQ(run(vkr_hall, ""), VKR_SCREEN_ROSTER) << "no pilot: registration";
}

TEST_F(Hub, KinmarkEntriesWithoutDuplicates)
{
    kit_pilot me = pilot("ECHO", 22, 5000);
    std::vector<kit_pilot> all(VKR_PILOTS);
    all[0] = me;
    const char *names[] = {"TOP", "EVEN", "LOW"};
    int honours[] = {9000, 5000, 3000};
    for (int i = 0; i < 3; i++) {
        all[10 + i] = pilot(names[i], 0, honours[i]);
        all[10 + i].current = 0;
    }
    write_career(all);
    pil_load();
    g_cur = 0;
    for (int visit = 0; visit < 2; visit++) {
        EXPECT_EQ(run(vkr_kinmark, "1:m 300 420;1:c"), VKR_SCREEN_HALL) << "row 0 goes back to the hall";
        std::vector<pilot_record> p = career();
        const char *order[] = {"TOP", "EVEN", "ECHO", "LOW"};
        for (int k = 0; k < 4; k++) {
            EXPECT_STREQ(p[10 + k].name, order[k]) << "visit " << visit << ": entry " << k;
            EXPECT_EQ(p[10 + k].in_use, 1);
        }
        EXPECT_EQ(p[14].in_use, 0) << "visit " << visit << ": no duplicate of the pilot";
    }

    // A pilot with a lost mission gets no entry.
    pil_load();
    g_pil[0].lost = 1;
    g_pil[0].honour = 99999;
    EXPECT_EQ(run(vkr_kinmark, ""), VKR_SCREEN_HALL) << "a pilot with a lost mission: back to the hall";
    EXPECT_STREQ(career()[10].name, "TOP") << "the ranking is unchanged";

    // A full ranking: the pilot below every entry is left out, one above pushes the last one out.
    pilot_record rank[VKR_PILOTS] = {};
    for (int k = 0; k < 10; k++) {
        rank[10 + k].in_use = 1;
        snprintf(rank[10 + k].name, sizeof(rank[10 + k].name), "P%d", k);
        rank[10 + k].honour = 10000 - 100 * k;
    }
    pilot_record low = {};
    snprintf(low.name, sizeof(low.name), "LOW");
    low.honour = 1;
    EXPECT_EQ(vkr_kinmark_rank(rank, &low), 10) << "ten entries at most";
    EXPECT_STREQ(rank[19].name, "P9") << "a pilot below a full ranking is left out";
    pilot_record high = {};
    snprintf(high.name, sizeof(high.name), "HIGH");
    high.honour = 9950;
    vkr_kinmark_rank(rank, &high);
    EXPECT_STREQ(rank[11].name, "HIGH") << "placed after the higher entry";
    EXPECT_STREQ(rank[12].name, "P1") << "the rest moved down";
    EXPECT_STREQ(rank[19].name, "P8") << "the last one left out";
}

TEST_F(Hub, TitleAndCredits)
{
    EXPECT_EQ(run(vkr_title, "1:m 320 300;1:k Return;2:c"), VKR_SCREEN_TO_HALL) << "REGISTRATION, by a click only";
    EXPECT_EQ(g_ctx, 0);
    EXPECT_EQ(run(vkr_title, "1:m 320 450;1:c;2:k y"), VKR_SCREEN_QUIT) << "EXIT and Yes";
    EXPECT_EQ(run(vkr_title, "1:m 320 450;1:c;2:k n;3:m 320 300;3:c"), VKR_SCREEN_TO_HALL) << "EXIT and No stays";
    EXPECT_EQ(g_bg_entry, vkr_bg_entry(0));

    g_prev = VKR_SCREEN_COMBAT_SIM;
    EXPECT_EQ(run(vkr_egg, "1:m 320 450;1:c"), VKR_SCREEN_COMBAT_SIM) << "the credits go back to their caller";
    EXPECT_EQ(g_bg_entry, vkr_bg_entry(23)) << "without a pilot: view 0";
    g_prev = VKR_SCREEN_EGG;
    EXPECT_EQ(run(vkr_egg, "1:m 320 450;1:c"), VKR_SCREEN_HALL) << "called by themselves: the hall";
}

TEST_F(Hub, CombatSimulatorStoresAndRestoresTheStar)
{
    // r / 32767 x 89 rounded, then divided by 10: 3497 gives 9.498 (9, row 0), 3498 gives 9.501 (10, row 1).
    struct { int r, row; } draws[] = {{0, 0}, {3497, 0}, {3498, 1}, {18000, 4}, {32400, 8}, {32767, 8}};
    for (const auto &d : draws) {
        EXPECT_EQ(gia_scen_row(d.r), d.row) << "r " << d.r;
    }

    write_career({pilot("FOXTROT", 2, 1000)});
    pil_load();
    g_cur = 0;
    g_gstar[0].ton_limit = 77;
    gia_from = 1;
    struct leave_case {
        const char *what;
        std::string events;
        int result;
    } cases[] = {
        // Each run first steps slot 0 to the next chassis, which leaving must undo.
        {"row 1 leaves for the hall", "1:m 250 410;1:c;2:m 450 410;2:c", VKR_SCREEN_HALL},
        {"the window's close", "1:m 250 410;1:c;2:q", VKR_SCREEN_QUIT},
        {"the global menu's quit", "1:m 250 410;1:c;2:k Escape;3:k 8;4:k Keypad Enter;6:k y", VKR_SCREEN_QUIT},
    };
    for (const leave_case &c : cases) {
        g_gstar[0].ton_limit = 77;
        g_gstar[0].mech_limit = 3;
        g_gstar[0].mech_count = 1;
        g_gstar_cur = 0;
        gstar_slot(0, VKR_MECHS[2].code3, nullptr, nullptr);
        ASSERT_EQ(g_gstar[0].slots[0].chassis, 2);
        gia_from = 1;
        EXPECT_EQ(run(vkr_combat_sim, c.events), c.result) << c.what;
        EXPECT_EQ(career()[0].stored.ton_limit, 77) << c.what << ": the star was stored when entered";
        EXPECT_EQ(career()[0].stored.slots[0].chassis, 2) << c.what << ": with its chassis";
        EXPECT_EQ(g_gstar[0].ton_limit, 77) << c.what << ": and restored on leaving";
        EXPECT_EQ(g_gstar[0].slots[0].chassis, 2) << c.what << ": the chassis stepped to is undone on leaving";
        EXPECT_GE(gia_scen_i, 0);
        EXPECT_LE(gia_scen_i, 8);
        EXPECT_STREQ(g_scen, vkr_table_text("GIA_SCEN", gia_scen_i, 0)) << c.what << ": the drawn scenario";
    }

    // The design lab keeps the scenario; the launch writes the combat map (or says why not) and draws anew.
    gia_from = 1;
    EXPECT_EQ(run(vkr_combat_sim, "1:m 200 410;1:c"), VKR_SCREEN_LAB);
    EXPECT_EQ(gia_from, VKR_SCREEN_LAB);
    int scen = gia_scen_i;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(vkr_combat_sim, "1:m 500 40;1:c"), VKR_SCREEN_LAUNCH);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gia_scen_i, scen) << "back from the lab: the same scenario";
    EXPECT_EQ(gia_from, VKR_SCREEN_LAUNCH);
    EXPECT_NE(err.find("vkr: cannot open "), std::string::npos) << "no archive here: " << err;
}

// The debriefing on written result files: the career after it, its spots and the forced outcome.
TEST_F(Hub, DebriefingScoresIntoTheCareer)
{
    auto results = [&](int outcome) { write_results(outcome); };
    // The honour the scoring gives for these files, the star and the default options.
    auto honour_of = [&](int outcome, pilot_record *p) {
        std::vector<uint8_t> m = kit_msn_file(2, outcome, {{1, 1, 100, "a"}, {1, 2, -1, "b"}});
        std::vector<uint8_t> c = kit_car_file(1, 2, 1, 1, 10, 8, 0, 4);
        gc_results r;
        gc_career_result t;
        gc_results_decode(m.data(), m.size(), &r);
        gc_career_result_decode(c.data(), c.size(), &t);
        gc_score_in in{&r, &t, VKR_DIF_DEFAULTS, &g_gstar[0], 0, 0, 0, 0, nullptr};
        gc_score_out out;
        gc_score(&in, p, &out);
        return out.honour;
    };
    struct debrief_case {
        const char *what;
        const char *name;
        int outcome;
        std::string events;
        int result;
        int mission;      // in the career file afterwards
        int lost;
        const char *scen;  // g_scen afterwards: row of VKR_MISSIONS
        int scen_row;
    } cases[] = {
        {"a won mission, left", "GOLF", VKR_OUTCOME_WON, "1:m 40 300;1:c", VKR_SCREEN_HALL, 6, 0, "next", 6},
        {"a lost mission, retried", "HOTEL", VKR_OUTCOME_LOST, "1:m 600 300;1:c", VKR_SCREEN_MISSION_COMPUTER, 5, 1,
         "same", 5},
        {"a lost mission forced to a win by the code", VKR_CODE_FORCE, VKR_OUTCOME_LOST, "2:k w;3:m 40 300;3:c",
         VKR_SCREEN_HALL, 6, 0, "next", 6},
    };
    kit_setenv("VKR_ALT", "1");
    for (const debrief_case &c : cases) {
        kit_pilot k = pilot(c.name, 5, 1000);
        write_career({k});
        results(c.outcome);
        pil_load();
        g_cur = 0;
        g_ctx = 0;
        snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("VKR_MISSIONS", 5, 0));
        pilot_record scored = g_pil[0];
        int honour = honour_of(c.name == std::string(VKR_CODE_FORCE) ? VKR_OUTCOME_WON : c.outcome, &scored);
        EXPECT_EQ(run(vkr_debriefing, c.events), c.result) << c.what;
        std::vector<pilot_record> p = career();
        EXPECT_EQ(p[0].mission, c.mission) << c.what;
        EXPECT_EQ(p[0].lost, c.lost) << c.what;
        EXPECT_EQ(p[0].honour, 1000 + honour) << c.what << ": the mission's honour, added once";
        EXPECT_EQ(p[0].hits, 8) << c.what << ": the hits, counted once";
        EXPECT_STREQ(g_scen, vkr_table_text("VKR_MISSIONS", c.scen_row, 0)) << c.what << ": the " << c.scen
                                                                            << " mission's scenario";
        if (c.lost) {
            EXPECT_STREQ(p[0].display, (std::string(c.name) + " 01").c_str()) << c.what << ": the display name";
        }
    }
    kit_unsetenv("VKR_ALT");

    // In the combat simulator's context nothing is saved.
    write_career({pilot("INDIA", 5, 1000)});
    std::vector<uint8_t> before = kit_read_file(dir + "/" VKR_CAREER_FILE);
    results(VKR_OUTCOME_WON);
    g_cur = 0;
    g_ctx = 2;
    EXPECT_EQ(run(vkr_debriefing, "1:m 40 300;1:c"), VKR_SCREEN_HALL) << "context 2 leaves for the hall";
    EXPECT_EQ(kit_read_file(dir + "/" VKR_CAREER_FILE), before) << "context 2 saves nothing";
    g_ctx = 0;
    g_cur = -1;
    EXPECT_EQ(run(vkr_debriefing, ""), VKR_SCREEN_HALL) << "no pilot: the hall at once";
}

// The chassis arrows step slot 0 through the chassis rows the star's tonnage allows, wrapping through
// "no chassis"; VKR_LAB_DEBUG names each step.
TEST_F(Hub, CombatSimulatorChassisArrows)
{
    write_career({pilot("JULIET", 0, 1000)});
    pil_load();
    g_cur = 0;
    gia_from = VKR_SCREEN_LAB;  // the same scenario, no star defaults
    g_gstar[0].mech_count = 1;
    g_gstar[0].ton_limit = 100;
    gstar_slot(0, VKR_MECHS[2].code3, nullptr, nullptr);
    ASSERT_EQ(g_gstar[0].slots[0].chassis, 2) << "the star starts on chassis 2";
    kit_setenv("VKR_LAB_DEBUG", "1");
    testing::internal::CaptureStderr();
    run(vkr_combat_sim, "1:m 250 410;1:c;2:m 160 410;2:c;3:c;4:c");
    std::string err = testing::internal::GetCapturedStderr();
    kit_unsetenv("VKR_LAB_DEBUG");
    EXPECT_EQ(err.rfind("ia from 9 scen ", 0), 0u) << "the entry line first: " << err;
    char line[128];
    snprintf(line, sizeof(line), "ia chassis 3 (%s) star tons 100\n", gmech_name(3));
    EXPECT_NE(err.find(line), std::string::npos) << "next: chassis 3; " << err;
    snprintf(line, sizeof(line), "ia chassis 1 (%s) star tons 100\n", gmech_name(1));
    EXPECT_NE(err.find(line), std::string::npos) << "back twice: chassis 1; " << err;
    EXPECT_EQ(g_gstar[0].slots[0].chassis, 0) << "three steps back from 3: chassis 0";
    char loadout[16];
    snprintf(loadout, sizeof(loadout), "%s00std", VKR_MECHS[0].code3);
    EXPECT_STREQ(g_gstar[0].slots[0].loadout, loadout) << "the chassis' standard loadout";
    EXPECT_EQ(g_gs[25].in_use, 0) << "the kit has no showcase clips";
}

// The title under the showcase: the chassis' display name, "None" for a star without mechs, the lab's
// name over the lab's spot, in colour 90 over the lab's and the arrows' spots.
TEST_F(Hub, CombatSimulatorTitle)
{
    write_career({pilot("KILO", 0, 1000)});
    pil_load();
    g_cur = 0;
    struct title_case {
        const char *what;
        int count;
        std::string events;
        std::string title;
        int ink;
    } cases[] = {
        {"a star of one mech", 1, "1:m 10 10", gmech_name(2), -1},
        {"a star without mechs", 0, "1:m 10 10", "None", -1},
        {"over the design lab's spot", 1, "1:m 200 410", " MECH LAB      ", 90},
        {"over the next chassis' arrow", 0, "1:m 250 410", "None", 90},
    };
    for (const title_case &c : cases) {
        gia_from = VKR_SCREEN_LAB;  // the same scenario, no star defaults
        g_gstar[0].mech_limit = 3;
        g_gstar[0].ton_limit = 100;
        g_gstar[0].mech_count = 1;
        g_gstar_cur = 0;
        gstar_slot(0, VKR_MECHS[2].code3, nullptr, nullptr);
        g_gstar[0].mech_count = c.count;
        g_text_hires = 1;  // the text of the last frame stays queued: there is no renderer to draw it
        run(vkr_combat_sim, c.events + ";3:q");
        g_text_hires = 0;
        const text_item *title = nullptr;
        for (int i = 0; i < g_ntext; i++) {
            if (g_text[i].x == 172 && g_text[i].y == 414) {
                title = &g_text[i];
            }
        }
        ASSERT_NE(title, nullptr) << c.what << ": expected a title at (172, 414)";
        EXPECT_EQ(title->text, c.title) << c.what;
        EXPECT_EQ(title->ink, c.ink) << c.what;
    }
}

// The registration clip plays headless for two frames only, whatever its length; the roster follows.
TEST_F(Hub, RegistrationClipIsBoundedHeadless)
{
    ASSERT_TRUE(kit_write_file(dir + "/SMK/AKQALL02.SMK", kit_smk_clip(64, 48, 200, 100)));
    write_career({});
    kit_setenv("KZ7_VIDEO_SHOT", (dir + "/clip.ppm").c_str());
    // A click during the clip would cut it and be lost to the roster: frame 3 is the roster's first.
    EXPECT_EQ(run(vkr_roster, "3:" + line_at(0) + ";3:c;4:t kilo;5:k Return;6:m 344 460;6:c"), VKR_SCREEN_HALL)
        << "after the clip's two frames the roster takes the script";
    kit_unsetenv("KZ7_VIDEO_SHOT");
    EXPECT_FALSE(kit_read_file(dir + "/clip.ppm").empty()) << "the clip was played";
    EXPECT_STREQ(career()[0].name, "KILO");
}

// Clicks during the registration clip do not cut it: the clip keeps its two headless frames and the
// roster, from frame 3, never sees the click on a free line at frame 2, so nothing is typed.
TEST_F(Hub, RegistrationClipIsNotCutByClicks)
{
    ASSERT_TRUE(kit_write_file(dir + "/SMK/AKQALL02.SMK", kit_smk_clip(64, 48, 200, 100)));
    write_career({});
    EXPECT_EQ(run(vkr_roster, "1:c;1:k a;2:" + line_at(0) + ";2:c;4:t kilo;5:k Return;6:m 344 460;6:c"),
              VKR_SCREEN_QUIT)
        << "no pilot to accept: the run ends at its frame limit";
    EXPECT_EQ(career()[0].in_use, 0) << "the line was clicked while the clip still played";
}

// View 0's walk-in: the mission computer's clip plays to its end before the mission computer.
// Every view's walk-in plays once to its end and then opens the mission computer, whatever its slot's flag
// word says: view 2's walk-in is loaded with the loop bit (flag word 106).
TEST_F(Hub, HallWalkIn)
{
    struct walk_case {
        int view;
        const char *file;  // the walk-in clip
        int x, y;          // inside the view's mission-computer spot
    } cases[] = {
        {0, "AKQCOM04", 300, 300},
        {2, "AKQTB004", 300, 200},
    };
    for (const walk_case &c : cases) {
        ASSERT_TRUE(kit_write_file(dir + "/SMK/" + c.file + ".SMK", kit_smk_clip(64, 48, 6, 100)));
        memset(g_pil, 0, sizeof(g_pil));
        g_pil[0].in_use = 1;
        g_pil[0].hall_view = c.view;
        g_cur = 0;
        g_flag = 1;
        std::string at = "1:m " + std::to_string(c.x) + " " + std::to_string(c.y);
        EXPECT_EQ(run(vkr_hall, at + ";1:c"), VKR_SCREEN_MISSION_COMPUTER)
            << "view " << c.view << ": the walk-in ends at the computer";
        // The clip steps at the slot's default 10 frames a second: every third frame of 33 ms.
        EXPECT_GE(g_frame_no, 1 + 5 * 3) << "view " << c.view << ": the walk-in's six frames were shown";
        EXPECT_LE(g_frame_no, 1 + 6 * 3 + 3) << "view " << c.view << ": and then it ended";
        EXPECT_EQ(run(vkr_hall, at + ";1:c;3:q"), VKR_SCREEN_QUIT)
            << "view " << c.view << ": a quit during the walk-in ends the shell";
    }
}

}  // namespace

namespace {

int list_font_width(const char *text)
{
    return text_width(vkr_font_row(33), text);
}

// The lines of a page set's page, in order.
std::vector<const gp_line *> page_lines(const gp_page_set *set, int page)
{
    std::vector<const gp_line *> lines;
    for (int i = 0; i < set->lines; i++) {
        if (set->line[i].page == page) {
            lines.push_back(&set->line[i]);
        }
    }
    return lines;
}

// The record name of the current scenario with the suffix.
std::string record_of(const char *suffix)
{
    char rec[VKR_SCEN];
    gc_recname(rec, suffix);
    return rec;
}

// The score listing as the scoring writes it for the results and options, and laid out.
struct scored_listing {
    gc_score_out out;
    std::unique_ptr<gp_page_set> set = std::make_unique<gp_page_set>();
};
void score_and_lay_out(const std::vector<kit_objective> &objectives, int outcome, const uint8_t *dif,
                       scored_listing *l)
{
    std::vector<uint8_t> m = kit_msn_file(static_cast<int>(objectives.size()), outcome, objectives);
    std::vector<uint8_t> c = kit_car_file(1, 2, 1, 1, 10, 8, 0, 4);
    gc_results r;
    gc_career_result t;
    gc_results_decode(m.data(), m.size(), &r);
    gc_career_result_decode(c.data(), c.size(), &t);
    pilot_record p{};
    gc_score_in in{&r, &t, dif, &g_gstar[0], 0, 0, 0, 0, list_font_width};
    gc_score(&in, &p, &l->out);
    gc_listing_layout(l->out.listing, l->set.get());
}

}  // namespace

// The score listing laid out in its box (85, 268, 469 x 196) in font 33 (lines 12 pixels apart): each line of
// the listing on its own laid-out line with its tabs and pen moves kept as drawing escapes, the values right-
// aligned to x 350 when drawn, centred lines centred, an empty line kept as a gap, the rest of a long listing
// cut at the box's foot.
TEST_F(Hub, DebriefingListingLaidOut)
{
    scored_listing won;
    score_and_lay_out({{1, 1, 100, "Take the ridge"}, {1, 2, -1, "Spare the village"}}, VKR_OUTCOME_WON,
                      VKR_DIF_DEFAULTS, &won);
    std::vector<std::string> expected;  // the listing's lines as the drawing escapes spell them
    for (size_t start = 0; start < won.out.listing.size();) {
        size_t end = won.out.listing.find('\n', start);
        std::string line = won.out.listing.substr(start, end - start);
        for (size_t t; (t = line.find('\t')) != std::string::npos;) {
            line.replace(t, 1, "\\t");
        }
        expected.push_back(line);
        start = end + 1;
    }
    std::vector<const gp_line *> lines = page_lines(won.set.get(), 0);
    EXPECT_EQ(won.set->pages, 1) << "one page";
    ASSERT_EQ(lines.size(), expected.size()) << "one laid-out line per listing line:\n" << won.out.listing;
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lines[i]->text, expected[i]) << "line " << i;
        EXPECT_EQ(lines[i]->x, 85) << "line " << i;
        EXPECT_EQ(lines[i]->y, 268 + 12 * static_cast<int>(i)) << "line " << i;
    }
    EXPECT_EQ(expected[0], "Time\\g040Type\\g110Objective\\g400Status");
    EXPECT_EQ(expected[1], "01:40\\g040Primary\\g110Take the ridge\\g400Successful") << "the timed one first";
    EXPECT_EQ(expected[2], "DNF\\g040Secondary\\g110Spare the village\\g400Successful");

    // Drawn: the runs of each value line end at 85 + 350; the objective columns start at 85 + 40, + 110, + 400.
    gp_run runs[32];
    int n = gp_line_runs(33, 85, lines[3]->text, runs, 32);
    ASSERT_GE(n, 2) << lines[3]->text;
    EXPECT_STREQ(runs[n - 1].text, "5000") << "the completion value";
    EXPECT_EQ(runs[n - 1].x + list_font_width("5000"), 85 + 350) << "right-aligned to 350";
    n = gp_line_runs(33, 85, lines[1]->text, runs, 32);
    ASSERT_EQ(n, 4) << lines[1]->text;
    EXPECT_EQ(runs[1].x, 85 + 40);
    EXPECT_EQ(runs[2].x, 85 + 110);
    EXPECT_EQ(runs[3].x, 85 + 400);

    // Heat tracking off, lost: the centred lines stand in the middle of the box; the empty line before the
    // failure is a gap of one line.
    uint8_t no_heat[8];
    memcpy(no_heat, VKR_DIF_DEFAULTS, sizeof no_heat);
    no_heat[4] = 0;
    scored_listing lost;
    score_and_lay_out({{0, 1, 100, "Take the ridge"}}, VKR_OUTCOME_LOST, no_heat, &lost);
    lines = page_lines(lost.set.get(), 0);
    struct centred {
        const char *text;
        int gap;  // lines between it and the line before
    } centred_lines[] = {
        {"The Warhold deems it Dishonorable to Alter Heat Tracking", 1},
        {"Mission Failed:  NO HONOR ACQUIRED", 2},
    };
    for (const centred &c : centred_lines) {
        size_t k = 0;
        while (k < lines.size() && std::string(lines[k]->text).find(c.text) == std::string::npos) {
            k++;
        }
        ASSERT_LT(k, lines.size()) << "expected the line " << c.text;
        ASSERT_GT(k, 0u);
        EXPECT_EQ(lines[k]->y - lines[k - 1]->y, 12 * c.gap) << c.text;
        int left = 85 + list_font_width(" ") * static_cast<int>(strspn(lines[k]->text, " "));
        n = gp_line_runs(33, 85, lines[k]->text, runs, 32);
        ASSERT_GE(n, 1) << lines[k]->text;
        EXPECT_EQ(runs[n - 1].x + list_font_width(runs[n - 1].text), left + list_font_width(c.text))
            << "drawn after its blanks: " << c.text;
        int mid = left + list_font_width(c.text) / 2;
        EXPECT_NEAR(mid, 85 + 469 / 2, list_font_width(" ")) << "centred within a blank: " << c.text;
    }

    // 48 objectives: the listing passes the box's foot; 17 lines fit (y 268 .. 460), the rest is cut.
    std::vector<kit_objective> many(48, kit_objective{1, 4, 5, "Hold"});
    scored_listing cut;
    score_and_lay_out(many, VKR_OUTCOME_WON, VKR_DIF_DEFAULTS, &cut);
    EXPECT_EQ(cut.set->pages, 1);
    EXPECT_EQ(cut.set->lines, 17) << "as many lines as the box holds";
    EXPECT_EQ(cut.set->line[16].y, 268 + 16 * 12);
}

// The debriefing text from the archive's records: the box and the after-action pages, the rank text in place
// of "\Q" on lines of its own, and records that give no text named on standard error with empty pages.
TEST_F(Hub, DebriefingTextPages)
{
    snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("VKR_MISSIONS", 5, 0));
    ASSERT_TRUE(kit_text_archive_write(dir + "/KZ7.PRJ",
                                       {{record_of("DBFS"), kit_bwd_text_file("Well done.\\SSecond page.")},
                                        {record_of("DBFF"), kit_bwd_text_overrun("Too bad.")},
                                        {record_of("DBFX"), kit_bwd_text_file("Won.\\QNext.")}}));
    EXPECT_EQ(gc_db_text("DBFS", ""), 2) << "two after-action pages";
    struct placed {
        int which, x, y;
    } sets[] = {{DB_SET_BOX, 367, 29}, {DB_SET_AFTER, 88, 30}};
    for (const placed &p : sets) {
        const gp_page_set *set = vkr_db_pages(p.which);
        EXPECT_EQ(set->font, 33);
        EXPECT_EQ(set->pages, 2) << "set " << p.which << ": the page break";
        std::vector<const gp_line *> first = page_lines(set, 0), second = page_lines(set, 1);
        ASSERT_EQ(first.size(), 1u) << "set " << p.which;
        ASSERT_EQ(second.size(), 1u) << "set " << p.which;
        EXPECT_STREQ(first[0]->text, "Well done.");
        EXPECT_STREQ(second[0]->text, "Second page.");
        EXPECT_EQ(first[0]->x, p.x);
        EXPECT_EQ(first[0]->y, p.y);
        EXPECT_EQ(second[0]->y, p.y) << "a new page starts at the top";
    }

    EXPECT_EQ(gc_db_text("DBFX", "\nYou have earned the rank of Warden.\n\n"), 1);
    std::vector<const gp_line *> lines = page_lines(vkr_db_pages(DB_SET_BOX), 0);
    ASSERT_EQ(lines.size(), 3u) << "the rank text's line ends end lines";
    EXPECT_STREQ(lines[0]->text, "Won.");
    EXPECT_STREQ(lines[1]->text, "You have earned the rank of Warden.");
    EXPECT_STREQ(lines[2]->text, "Next.");
    EXPECT_EQ(lines[2]->y - lines[1]->y, 24) << "its empty line kept";

    struct no_text {
        const char *suffix;
        const char *what;
        bool said;
    } none[] = {
        {"DBFF", "a chunk that passes the record's end", true},
        {"DBFZ", "no such record", true},
        {nullptr, "no text asked for (launch context 2)", false},
    };
    for (const no_text &c : none) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(gc_db_text(c.suffix, ""), 0) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        for (int w : {DB_SET_BOX, DB_SET_AFTER}) {
            EXPECT_EQ(vkr_db_pages(w)->pages, 0) << c.what << ": no pages";
            EXPECT_EQ(vkr_db_pages(w)->lines, 0) << c.what << ": no lines";
        }
        std::string line = c.suffix ? "vkr: the debriefing text " + record_of(c.suffix) +
                                          " is missing or damaged in KZ7.PRJ; its page stays empty\n"
                                    : "";
        EXPECT_EQ(err, line) << c.what;
    }
}

// The debriefing screen with its text: after a win with more than one after-action page spot 1 opens the
// pager (a click on the leave spot does nothing there; its close comes back); with one page, or after a loss,
// spot 1 is off and the same script leaves at once. A damaged text leaves the screen working.
TEST_F(Hub, DebriefingAfterActionPager)
{
    snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("VKR_MISSIONS", 5, 0));
    std::string events = vkr_click(2, 600, 300) + vkr_click(5, 40, 300) + vkr_click(8, 320, 450) +
                         vkr_click(11, 40, 300);
    struct pager_case {
        const char *what;
        std::vector<uint8_t> won_text;
        int outcome;
        std::string events;
        int result, frames;
    } cases[] = {
        {"two pages: the pager opens and closes", kit_bwd_text_file("One.\\STwo."), VKR_OUTCOME_WON, events,
         VKR_SCREEN_HALL, 11},
        {"one page: no pager", kit_bwd_text_file("One."), VKR_OUTCOME_WON, events, VKR_SCREEN_HALL, 5},
        {"a damaged text: no pager", kit_bwd_text_overrun("One.\\STwo."), VKR_OUTCOME_WON, events,
         VKR_SCREEN_HALL, 5},
        {"the window closed in the pager", kit_bwd_text_file("One.\\STwo."), VKR_OUTCOME_WON,
         vkr_click(2, 600, 300) + "4:q;", VKR_SCREEN_QUIT, 4},
        {"a lost mission: spot 2 retries", kit_bwd_text_file("One.\\STwo."), VKR_OUTCOME_LOST, events,
         VKR_SCREEN_MISSION_COMPUTER, 2},
    };
    for (const pager_case &c : cases) {
        ASSERT_TRUE(kit_text_archive_write(dir + "/KZ7.PRJ", {{record_of("DBFS"), c.won_text},
                                                              {record_of("DBFF"), kit_bwd_text_file("Lost.")}}));
        write_career({pilot("KILO", 5, 1000)});
        write_results(c.outcome);
        g_cur = 0;
        g_ctx = 0;
        snprintf(g_scen, sizeof(g_scen), "%s", vkr_table_text("VKR_MISSIONS", 5, 0));
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(vkr_debriefing, c.events), c.result) << c.what;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_frame_no, c.frames) << c.what << ": the frames shown";
        for (int s = 26; s <= 31; s++) {
            EXPECT_EQ(g_gs[s].in_use, 0) << c.what << ": the pager's slot " << s << " closed";
        }
    }
    EXPECT_EQ(page_lines(vkr_db_pages(DB_SET_BOX), 0).size(), 1u) << "the lost mission's text in the box";
    EXPECT_STREQ(vkr_db_pages(DB_SET_BOX)->line[0].text, "Lost.");
    EXPECT_GT(vkr_db_pages(DB_SET_LISTING)->lines, 5) << "the listing laid out for the screen";
}

// The credits' page sets: each of the eight records laid out once for the process (the archive's later
// changes unseen until they are forgotten); records without text named and left empty; a portrait opens its
// pages in the pager, whose close comes back to the credits and whose quit ends them.
TEST_F(Hub, CreditsPages)
{
    auto archive = [&](const char *third) {
        ASSERT_TRUE(kit_text_archive_write(dir + "/KZ7.PRJ", {{"CR01EGG1", kit_bwd_text_file("Art\\SMusic")},
                                                              {"CR02EGG1", kit_bwd_text_overrun("Lost")},
                                                              {"CR03EGG1", kit_bwd_text_file(third)}}));
    };
    archive("One page.");
    vkr_egg_forget();
    struct egg_run {
        const char *what;
        std::string events;
        int result, frames;
    } runs[] = {
        // Portrait row 1 of view 0 is (228, 265)-(379, 398); the pager's close (278, 437)-(361, 465) lies in
        // the credits' EXIT row.
        {"a portrait's pages, the next page, closed, then EXIT",
         vkr_click(2, 300, 330) + "4:k PageDown;" + vkr_click(6, 320, 450) + vkr_click(8, 320, 450),
         VKR_SCREEN_HALL, 8},
        {"the window closed in the pager", vkr_click(2, 300, 330) + "4:q;", VKR_SCREEN_QUIT, 4},
    };
    for (size_t i = 0; i < sizeof runs / sizeof runs[0]; i++) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(vkr_egg, runs[i].events), runs[i].result) << runs[i].what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_frame_no, runs[i].frames) << runs[i].what << ": the frames shown";
        EXPECT_EQ(g_bg_entry, vkr_bg_entry(23)) << runs[i].what << ": the credits' background again";
        size_t said = 0;
        for (size_t at = 0; (at = err.find("vkr: the credits text ", at)) != std::string::npos; at++) {
            said++;
        }
        EXPECT_EQ(said, i == 0 ? 6u : 0u) << runs[i].what << ": the records without text, on the first visit only\n"
                                          << err;
        if (i == 0) {
            EXPECT_NE(err.find("vkr: the credits text CR02EGG1 is missing or damaged"), std::string::npos) << err;
            EXPECT_NE(err.find("vkr: the credits text CR08EGG1 is missing or damaged"), std::string::npos) << err;
        }
    }
    struct expected_set {
        int pages;
        std::vector<std::string> first;
    } sets[8] = {{2, {"Art"}}, {0, {}}, {1, {"One page."}}, {0, {}}, {0, {}}, {0, {}}, {0, {}}, {0, {}}};
    for (int i = 0; i < 8; i++) {
        const gp_page_set *set = vkr_egg_pages(i);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->pages, sets[i].pages) << "credit record " << i;
        std::vector<const gp_line *> first = page_lines(set, 0);
        ASSERT_EQ(first.size(), sets[i].first.size()) << "credit record " << i;
        for (size_t k = 0; k < first.size(); k++) {
            EXPECT_EQ(first[k]->text, sets[i].first[k]) << "credit record " << i;
            EXPECT_EQ(first[k]->x, 85);
            EXPECT_EQ(first[k]->y, 27);
        }
    }
    EXPECT_EQ(vkr_egg_pages(8), nullptr);
    ASSERT_EQ(page_lines(vkr_egg_pages(0), 1).size(), 1u);
    EXPECT_STREQ(page_lines(vkr_egg_pages(0), 1)[0]->text, "Music");

    archive("Changed.");
    run(vkr_egg, vkr_click(1, 320, 450));
    EXPECT_STREQ(vkr_egg_pages(2)->line[0].text, "One page.") << "kept for the process";
    vkr_egg_forget();
    testing::internal::CaptureStderr();
    run(vkr_egg, vkr_click(1, 320, 450));
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(vkr_egg_pages(2)->line[0].text, "Changed.") << "laid out anew once forgotten";
}
