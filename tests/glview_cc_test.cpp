// The command computer: its rows over a simulation filled by hand (lance mates present, destroyed or
// missing, their statuses, the formation and the last order), the keys that walk its pages and switch the
// systems page, and the panel's places at two screen sizes.
#include "glview.h"
#include "glview_internal.h"

#include "ai.h"
#include "combat.h"
#include "mech3d.h"
#include "msim.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// A simulation of the player (unit 0) and up to six more units; unit k's
// record says whether it is a lance mate (friendly, group 0), dead, and its AI state.
struct FakeUnit {
    bool mate;
    bool dead;
    int state;
};

// Shared setup for the command computer. fill() builds a simulation from a short list of units,
// page() turns a page into text, and the key tests call cc_key and read g_cc_page. The vectors are
// members because g_sim keeps pointers into them between calls.
class GlviewCc : public testing::Test
{
  protected:
    void SetUp() override { glview_reset(); }
    void TearDown() override
    {
        g_sim.lance_order = g_sim.lance_target = g_sim.lance_free = nullptr;
        memset(&g_sim, 0, sizeof g_sim);
        glview_reset();
    }
    // Replaces the whole simulation setup and can be called again within a test. The defaults mean
    // no formation (-1) and no last order (7, shown as "No Cmd").
    void fill(const std::vector<FakeUnit> &units, int formation = -1, int last = 7)
    {
        // One more than the list, because unit 0 is the player: entry 0 of the list becomes unit
        // 1.
        size_t n = units.size() + 1;
        mechs_.assign(n, world3d_actor{});
        combat_.assign(n, combat_unit{});
        valid_.assign(n, 1);
        ai_.assign(n, ai_mech{});
        for (size_t k = 1; k < n; k++) {
            const FakeUnit &u = units[k - 1];
            mechs_[k].friendly = u.mate;
            // A lance mate needs both marks, friendly and group 0. An enemy gets neither, so it is
            // skipped when the points are counted.
            mechs_[k].table = u.mate ? 0 : 1;
            combat_[k].dead = u.dead;
            ai_[k].state = u.state;
        }
        // assign() may move a vector's memory, so the pointers are taken anew on every call, after
        // the vectors have their final size.
        g_sim.mechs = mechs_.data();
        g_sim.units = combat_.data();
        g_sim.unit_valid = valid_.data();
        g_sim.ai_mechs = ai_.data();
        g_sim.unit_count = static_cast<int>(n);
        g_sim.formation = formation;
        g_sim.lance_menu[0] = last;
        // The starting values tell "untouched" from "written": an order without a target stores
        // -1, so -9 means nothing was stored. These three arrays are not handed to g_sim here; a
        // test that wants orders accepted does that itself.
        order_.assign(n, -1);
        target_.assign(n, -9);
        free_.assign(n, 0);
        g_world = g_sim_ok = 1;
    }
    // The rows of a page as "key action label|value" lines, the title first.
    std::string page(int p)
    {
        // The extra character is room for the terminating zero.
        char title[CC_TITLE_MAX + 1];
        cc_row rows[CC_MAX_ROWS];
        int slots = 0;
        float box[4], vcol = 0;
        int n = cc_rows(p, title, rows, &slots, box, &vcol);
        std::string out = std::string(title) + "\n";
        for (int i = 0; i < n; i++) {
            out += std::to_string(rows[i].key) + " " + std::to_string(rows[i].action) + " " + rows[i].label +
                   "|" + rows[i].value + "\n";
        }
        return out;
    }
    std::vector<world3d_actor> mechs_;
    std::vector<combat_unit> combat_;
    std::vector<int32_t> valid_;
    std::vector<ai_mech> ai_;
    std::vector<int32_t> order_, target_, free_;
};

TEST_F(GlviewCc, TheRootPageNumbersLancePointsFromTwoAndEndsWithTheEscRow)
{
    // Points are counted over lance mates alone: with a mate, an enemy and a mate, units 1 and 3
    // become points 1 and 2, shown as 2 and 3. A destroyed mate is still listed while another
    // lives, so the numbers do not shift; with none alive the page shows no points. Values outside
    // the name tables must give "?" and not read past them.
    struct {
        const char *what;
        std::vector<FakeUnit> units;
        int formation, last;
        const char *rows;
    } cases[] = {
        {"no lance mates (an enemy only)",
         {{false, false, 0}},
         -1,
         7,
         "COMMAND COMPUTER\n0 0 NO STAR MATES|\n0 0 (Esc to exit)|\n"},
        {"one mate, destroyed: none available",
         {{true, true, 0}},
         2,
         7,
         "COMMAND COMPUTER\n0 0 NO STAR MATES|\n0 0 (Esc to exit)|\n"},
        {"points 1 and 2",
         {{true, false, 0}, {false, false, 0}, {true, false, 5}},
         2,
         2,
         "COMMAND COMPUTER\n1 2 Change Formation|Line Abreast\n2 4 Command Point 2|Idle \n"
         "3 5 Command Point 3|In Formation \n4 3 Command All|Attack\n0 0 (Esc to exit)|\n"},
        {"point 1 destroyed, point 2 alive: both listed",
         {{true, true, 0}, {true, false, 1}},
         -1,
         7,
         "COMMAND COMPUTER\n1 2 Change Formation|No Formation\n2 4 Command Point 2|Destroyed \n"
         "3 5 Command Point 3|Avoiding \n4 3 Command All|No Cmd\n0 0 (Esc to exit)|\n"},
        {"a formation and a last order outside their tables",
         {{true, false, 0}},
         9,
         12,
         "COMMAND COMPUTER\n1 2 Change Formation|?\n2 4 Command Point 2|Idle \n3 3 Command All|?\n"
         "0 0 (Esc to exit)|\n"},
    };
    for (const auto &c : cases) {
        fill(c.units, c.formation, c.last);
        EXPECT_EQ(page(0), c.rows) << c.what;
    }
}

TEST_F(GlviewCc, TheOtherPagesRows)
{
    // Formation 0 and last order 4 have to come back as "Echelon Left" and "Defend". The second
    // mate is destroyed, which gives page 4 a point that exists but cannot take orders.
    fill({{true, false, 7}, {true, true, 0}}, 0, 4);
    EXPECT_EQ(page(1),
              "CHANGE FORMATION\n0 0 Current Form:|Echelon Left\n1 -1 Echelon Left|\n2 -2 Echelon Right|\n"
              "3 -3 Line Abreast|\n4 -4 Line Astern|\n5 -5 V Form|\n6 -6 Wedge|\n0 0 (Esc to exit)|\n");
    // The order rows are the same for the whole lance and for a single point, so both pages are
    // checked against one text.
    const std::string orders = "1 -1 Attack My Target|\n2 -2 Defend My Target|\n3 -3 Join Formation|\n"
                               "4 -4 Engage at Will|\n5 -5 Shutdown|\n0 0 (Esc to exit)|\n";
    EXPECT_EQ(page(2), "COMMAND ALL\n0 0 Status:|Defend\n" + orders);
    EXPECT_EQ(page(3), "COMMAND POINT 2\n0 0 Status:|Defending \n" + orders) << "point 1 shows as 2";
    EXPECT_EQ(page(4), "COMMAND POINT 3\n0 0 NOT AVAILABLE|\n0 0 (Esc to exit)|\n") << "point 2 is destroyed";
    // Page 6 belongs to point 4, which this lance does not have; the page must still build and
    // give the same answer as for a destroyed point.
    EXPECT_EQ(page(6), "COMMAND POINT 5\n0 0 NOT AVAILABLE|\n0 0 (Esc to exit)|\n") << "no point 4";
    g_vision = 2;
    g_hud_off = 1;
    combat_set_auto_eject(1);
    EXPECT_EQ(page(100),
              "SYSTEMS STATUS\n1 -1 Light Amplification|Off\n2 -2 Image Enhancement|On\n3 -3 HUD|Off\n"
              "4 -4 Auto Eject|On\n0 0 (Esc to exit)|\n");
    // This setting is kept outside g_sim and is put back by hand, so that it does not reach
    // another test.
    combat_set_auto_eject(0);
}

TEST_F(GlviewCc, EscAndZeroGoBackToTheRootOnlyFromPagesReachedThroughIt)
{
    fill({{true, false, 0}, {true, false, 0}});
    g_cc_page = 0;
    // The digit is matched against the row's key, not the point's number: row 3 is point 2, whose
    // page is 4. Opening it from the root also records that Esc should lead back there.
    cc_key(SDLK_3);
    EXPECT_EQ(g_cc_page, 4) << "digit 3 (\"Command Point 3\") opens the page of point 2";
    EXPECT_EQ(g_cc_from_root, 1);
    cc_key(SDLK_ESCAPE);
    EXPECT_EQ(g_cc_page, 0) << "back to the root";
    cc_key(SDLK_1);
    EXPECT_EQ(g_cc_page, 1) << "\"Change Formation\"";
    cc_key(SDLK_0);
    EXPECT_EQ(g_cc_page, 0) << "the formation page always goes back to the root";
    cc_key(SDLK_0);
    EXPECT_EQ(g_cc_page, -1) << "the root closes";
    g_cc_page = 2;
    // Imitates a page opened directly by its own key. The same Esc that went back to the root
    // above now has to close the computer.
    g_cc_from_root = 0;
    cc_key(SDLK_ESCAPE);
    EXPECT_EQ(g_cc_page, -1) << "a page opened by its own key closes on Esc";
    g_cc_page = 0;
    cc_key(SDLK_KP_1);
    EXPECT_EQ(g_cc_page, 0) << "keypad digits do not reach the command computer";

    // The root then has no row with digit 1, so the key finds nothing to act on and the page
    // stays.
    fill({{false, false, 0}});
    g_cc_page = 0;
    cc_key(SDLK_1);
    EXPECT_EQ(g_cc_page, 0) << "with no lance mates digit 1 does nothing";
}

TEST_F(GlviewCc, OrdersCloseThePageWhateverTheSimulationAnswersAndARefusedFormationKeepsIt)
{
    // Without lance order arrays or a formation record the simulation refuses everything.
    fill({{true, false, 0}});
    // Defending needs a selected target, so clearing the selection gives the order a reason to be
    // refused besides the missing arrays.
    g_tgt_sel = -1;
    g_cc_page = 3;
    cc_key(SDLK_2);
    EXPECT_EQ(g_cc_page, -1) << "\"Defend My Target\" without a target is refused and still closes the page";
    // 7 is the value fill() stored, so the pages go on showing the last order that was accepted.
    EXPECT_EQ(g_sim.lance_menu[0], 7) << "nothing recorded for a refused order";
    g_cc_page = 1;
    cc_key(SDLK_3);
    EXPECT_EQ(g_cc_page, 1) << "msim_set_formation's -1 (refused) keeps the formation page open";
    cc_key(SDLK_9);
    EXPECT_EQ(g_cc_page, 1) << "a digit without a row does nothing";
}

// Three numberings meet here. "Defend My Target" is digit 2, order code 7 for the unit and 4 as
// the last order on the pages. The slot of that last order is the page less 2: page 2 uses slot 0
// for the whole lance, pages 3 and 4 use slots 1 and 2.
TEST_F(GlviewCc, EachOrderKeySendsItsCodeWithTheSelectedTargetToItsPoint)
{
    // Unit 1 lance point 1, unit 2 an enemy (the target), unit 3 lance point 2.
    struct {
        int page;
        uint32_t key;
        int target;
        int unit1_order, unit1_target, unit3_order, last_slot, last;
    } cases[] = {
        {3, SDLK_1, 2, 2, 2, -1, 1, 2},    // point 1 attacks the selected target
        {3, SDLK_2, 2, 7, 2, -1, 1, 4},    // defend point 1's target
        {4, SDLK_3, -1, -1, -9, 5, 2, 3},  // point 2 joins the formation
        {2, SDLK_4, -1, 0, -1, 0, 0, 1},   // every mate engages at will: its order cleared
        {2, SDLK_5, -1, 11, -1, 11, 0, 6}, // every mate shuts down
    };
    for (const auto &c : cases) {
        // Rebuilt for each case so that the arrays start from their marks again. On a page for one
        // point the other point's order must still be -1 afterwards.
        fill({{true, false, 0}, {false, false, 0}, {true, false, 0}});
        // Connected after fill(), since that call may move the arrays' memory.
        g_sim.lance_order = order_.data();
        g_sim.lance_target = target_.data();
        g_sim.lance_free = free_.data();
        g_tgt_sel = c.target;
        g_cc_page = c.page;
        cc_key(c.key);
        // The digit keys' codes follow one another, so subtracting the code of 0 gives the digit
        // itself.
        std::string what = "page " + std::to_string(c.page) + " key " + std::to_string(c.key - SDLK_0);
        EXPECT_EQ(g_cc_page, -1) << what << ": an order closes the page";
        EXPECT_EQ(order_[1], c.unit1_order) << what << ": point 1's order code";
        EXPECT_EQ(target_[1], c.unit1_target) << what << ": point 1's target";
        EXPECT_EQ(order_[3], c.unit3_order) << what << ": point 2's order code";
        EXPECT_EQ(g_sim.lance_menu[c.last_slot], c.last) << what << ": the last order the pages show";
        // Compares with the truth of "this was key 4", so the same line checks that the flag is
        // set for engage at will and stays 0 for the other orders.
        EXPECT_EQ(free_[1], c.key == SDLK_4) << what << ": only engage at will lets point 1 act on its own";
        g_sim.lance_order = g_sim.lance_target = g_sim.lance_free = nullptr;
    }
}

TEST_F(GlviewCc, TheSystemsPageSwitchesVisionHudAndAutomaticEjection)
{
    fill({});
    g_cc_page = 100;
    // Vision is 0 for off, 1 for light amplification and 2 for image enhancement; each key
    // switches its own mode on or off. Damage stops key 1 from turning light amplification on but
    // not from turning it off: 1 goes to 0, while 0 and 2 stay as they are. Key 2 ignores the
    // damage.
    struct {
        const char *what;
        int vision_before, damaged;
        uint32_t key;
        int vision_after;
    } cases[] = {
        {"light amplification on", 0, 0, SDLK_1, 1},
        {"light amplification off", 1, 0, SDLK_1, 0},
        {"from image enhancement to light amplification", 2, 0, SDLK_1, 1},
        {"damaged: light amplification goes off", 1, 1, SDLK_1, 0},
        {"damaged: never on", 0, 1, SDLK_1, 0},
        {"damaged: image enhancement is kept", 2, 1, SDLK_1, 2},
        {"image enhancement on despite damage", 1, 1, SDLK_2, 2},
        {"image enhancement off", 2, 0, SDLK_2, 0},
    };
    for (const auto &c : cases) {
        g_vision = c.vision_before;
        g_inst_lvl[0] = c.damaged;
        cc_key(c.key);
        EXPECT_EQ(g_vision, c.vision_after) << c.what;
        EXPECT_EQ(g_cc_page, 100) << c.what << ": the page stays open";
    }
    g_hud_off = 0;
    cc_key(SDLK_3);
    EXPECT_EQ(g_hud_off, 1) << "HUD hidden";
    combat_set_auto_eject(0);
    cc_key(SDLK_4);
    EXPECT_EQ(combat_auto_eject(), 1) << "automatic ejection on";
    // The setting is on at this point, so a switch that still worked would turn it off and be
    // noticed.
    g_sim.player_unit.dead = 1;
    cc_key(SDLK_4);
    EXPECT_EQ(combat_auto_eject(), 1) << "not switched while the player's unit is destroyed";
    combat_set_auto_eject(0);
    cc_key(SDLK_0);
    EXPECT_EQ(g_cc_page, -1) << "the systems page closes";
}

TEST(GlviewCcLayout, ThePanelsPlacesAt640x480And1920x1080AndAFractionalWidth)
{
    struct {
        float W, H;
        int page;
        cc_geom want;
    } cases[] = {
        {640, 480, 0, {141, 151, 14, 173, 151, 340}},
        {640, 480, 100, {351, 167, 17, 193, 357, 581}},
        {1440, 1080, 0, {317, 340, 32, 389, 339, 766}},
        {1440, 1080, 100, {791, 376, 39, 434, 804, 1309}},
        {4000.0f / 3.0f,
         1000,
         0,
         {293, 315, 30, 360, 314, 709}}, // a window 1,000 pixels high: W is not whole
    };
    for (const auto &c : cases) {
        // The boxes are fractions of the screen, so the same box serves each size: a left edge of
        // 0.22 gives 140.8 of 640, placed at 141, and 316.8 of 1440, placed at 317.
        const float all[4] = {0.22f, 0.3f, 1.0f, 0.6f}, sys[4] = {0.55f, 0.33f, 1.0f, 0.62f};
        cc_geom g{};
        // The systems page has its own box, row count and value column, so all three are switched
        // together by this flag.
        bool s = c.page == 100;
        cc_layout(c.W, c.H, s ? sys : all, s ? 6 : 8, s ? 0.8f : 0.4f, &g);
        // Comparing the six places as one list makes a failure print all of them, which shows at
        // once whether a single value or the whole panel has moved.
        EXPECT_EQ(std::vector<int>({g.title_x, g.title_y, g.pitch, g.row_y, g.num_x, g.value_x}),
                  std::vector<int>({c.want.title_x, c.want.title_y, c.want.pitch, c.want.row_y, c.want.num_x,
                                    c.want.value_x}))
            << c.W << " x " << c.H << " page " << c.page;
    }
}

TEST(GlviewCcLayout, TheTraceLinesAt640x480And1920x1080)
{
    const float all[4] = {0.22f, 0.3f, 1.0f, 0.6f};
    struct {
        float W, H;
        const char *line;
    } cases[] = {
        {640, 480, "cc layout: title 141.0,151.0 rows 151.0,173.0 pitch 14.00 value x 340.0\n"},
        // A 1920 x 1080 window without a render size: the grid is 1,440 x 1,080.
        {1440, 1080, "cc layout: title 140.9,151.1 rows 150.7,172.9 pitch 14.22 value x 340.4\n"},
    };
    for (const auto &c : cases) {
        cc_geom g{};
        cc_layout(c.W, c.H, all, 8, 0.4f, &g);
        char line[160];
        // The two factors turn screen pixels back into the 640 x 480 grid, so lines from different
        // window sizes can be compared directly.
        cc_trace_line(&g, 640.0f / c.W, 480.0f / c.H, line, sizeof line);
        EXPECT_STREQ(line, c.line) << c.W << " x " << c.H;
    }
}

} // namespace
