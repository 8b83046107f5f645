// Whole missions without a window: the kit's game folder set up, stepped to its end, its two files written.
#include "msim_game_fixture.h"

#include "combat.h"
#include "kit_bytes.h"
#include "mtbl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// The results file of a mission whose table 0 holds one shown objective:
// the 20-byte head, the 20 bytes of row 0 before its text, the text.
std::vector<uint8_t> results_with_one_row(const char *head, const char *row, const char *text)
{
    kit_bytes b;
    b.hex(head).hex(row).fixed(text, 32);
    b.zeros(2516 - b.size());
    return b.b;
}

// The career file of a pilot who neither ejected nor was destroyed: every
// counter 0, status 1 at byte 29.
std::vector<uint8_t> career_unharmed()
{
    std::vector<uint8_t> b(80, 0);
    b[29] = 1;
    return b;
}

// Writes both files into the test folder; their bytes.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> write_files(msim_game &g)
{
    std::string results = g.dir + "/KZ7MSN.CFG", career = g.dir + "/KZ7CAR.CFG";
    EXPECT_EQ(msim_write_results(g.sim.get(), results.c_str()), 0);
    EXPECT_EQ(msim_write_career(g.sim.get(), career.c_str()), 0);
    return {kit_read_file(results), kit_read_file(career)};
}

// Table 0 of the standard mission with its one node replaced.
kit_game with_node(const kit_mtbl_node &n, int32_t table_limit = 0)
{
    kit_game g = kit_game_standard();
    g.tables[0].nodes = {n};
    g.tables[0].time_limit = table_limit;
    return g;
}

kit_mtbl_node timer_node(int32_t limit, uint8_t type, const char *text)
{
    kit_mtbl_node n;
    n.kind = MTBL_TIMER;
    n.mode = 1; // no conditions and "all": ready from the start
    n.shown = 'V';
    n.required = 'M';
    n.objective_type = type;
    n.time_limit = limit;
    n.target = "KSTART0"; // the player's start
    n.text = text;
    return n;
}

struct mission_case {
    const char *what;
    std::function<kit_game()> game;
    int32_t dt;
    int32_t over_at;
    const char *head; // the 20 bytes before row 0
    const char *row;  // row 0 before its text
    const char *text;
};

// Each mission stated with its objective node, when the node finishes, when
// the mission is over and the expected bytes. The end wait: the prompt comes
// with the first step more than 3 s after the end second, over with the first
// step more than 20 s after it.
const mission_case MISSIONS[] = {
    // The standard mission: node 0 of table 0 is a start node (shown,
    // required, primary) that succeeds in the first step, at 1,500 ms; table
    // 0 is won then (end second 1) and the ending begins at once; over at
    // 22,500 ms (22 - 1 > 20).
    {"one start node", [] { return kit_game_standard(); }, 1500, 22500,
     "4b5a374d 01000000 00000000 01000000 02000000", // "KZ7M", 1 row, 0, end 1 s, outcome 2
     "01000000 01000000 00000000 01000000 01000000", // succeeded, primary, started 0 s, ended 1 s, marked
     "Walk to the start"},
    // A timer of 10 s from 0 ms (secondary): elapsed 11 s > 10 at 11,000 ms,
    // when it succeeds and table 0 is won; over at 32,000 ms.
    {"a timer", [] { return with_node(timer_node(10, 2, "Hold for ten seconds")); }, 1000, 32000,
     "4b5a374d 01000000 00000000 0b000000 02000000", // end 11 s, outcome 2
     "01000000 02000000 00000000 0b000000 01000000", // succeeded, secondary, 0 s, 11 s, marked
     "Hold for ten seconds"},
    // A timer without limit under a 30 s table limit: the table's result is
    // time exceeded at 30,000 ms, the node still active; over at 51,000 ms.
    {"a time limit", [] { return with_node(timer_node(-1, 1, "Survive the storm"), 30); }, 1000, 51000,
     "4b5a374d 01000000 00000000 1e000000 04000000", // end 30 s, outcome 4
     "00000000 01000000 00000000 ffffffff 01000000", // active, primary, 0 s, not ended, marked
     "Survive the storm"},
};

TEST(MsimMission, EndsWithExactFiles)
{
    for (const mission_case &c : MISSIONS) {
        SCOPED_TRACE(c.what);
        msim_game g;
        ASSERT_TRUE(g.load(c.game()));
        EXPECT_EQ(g.run_to_over(c.dt, 120000), c.over_at) << "the step at which the mission is over";
        auto files = write_files(g);
        EXPECT_EQ(files.first, results_with_one_row(c.head, c.row, c.text)) << "KZ7MSN.CFG byte for byte";
        EXPECT_EQ(files.second, career_unharmed()) << "KZ7CAR.CFG byte for byte";
    }
}

TEST(MsimMission, OneNodeMissionReportsInStepOrder)
{
    msim_game g;
    ASSERT_TRUE(g.load(kit_game_standard()));
    ASSERT_EQ(g.run_to_over(1500, 60000), 22500);
    const std::vector<std::string> want = {
        // step 1, the logic: table 0's node, then table 1's (no radio for a group table)
        "radio CUE10|Walk to the start successful",
        "log    1.5s table 0 node 0 start ok target KSTART0",
        "log         objective \"Walk to the start\" complete",
        "log    1.5s table 1 node 0 start ok target KSTART1",
        // step 1, the ending
        "log    1.5s Mission successful",
        "radio CUE20|Mission successful",
        // 6,000 ms: the prompt
        "cc Press any key to exit...|-5460",
    };
    EXPECT_EQ(msim_game_calls(), want);
    EXPECT_EQ(g.sim->outcome, MSIM_SUCCESS);
}

// A timer without limit never decides; the player leaves after 10 s: no
// result, outcome 0, end bytes FF FF FF FF; the node is active, not ended.
TEST(MsimMission, EndNowBeforeAnyResult)
{
    msim_game g;
    ASSERT_TRUE(g.load(with_node(timer_node(-1, 1, "Hold the pass"))));
    for (int i = 0; i < 10; i++) {
        msim_step(g.sim.get(), 1000);
    }
    EXPECT_EQ(g.sim->ending, 0) << "nothing decided the mission";
    msim_end_now(g.sim.get());
    EXPECT_EQ(g.sim->over, 1);
    EXPECT_EQ(g.sim->over_at, 10000);
    EXPECT_EQ(msim_outcome_text(g.sim.get()), nullptr) << "the host says \"left early\"";
    auto files = write_files(g);
    EXPECT_EQ(files.first, results_with_one_row("4b5a374d 01000000 00000000 ffffffff 00000000",
                                                "00000000 01000000 00000000 ffffffff 01000000", "Hold the pass"));
    EXPECT_EQ(files.second, career_unharmed());
}

// Two missions in one process: the second set-up starts from the same
// process-wide state as the first and writes the same files.
TEST(MsimMission, SecondMissionInTheSameProcessWritesTheSameBytes)
{
    msim_game g;
    ASSERT_TRUE(g.write(kit_game_standard()));
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::vector<std::string>> calls;
    std::vector<float> power_up;
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(g.init("KGAMSCN1"), 0);
        EXPECT_EQ(probe_unit_hit, -2) << "run " << run << ": the contact records start cleared";
        EXPECT_EQ(g_block_id, -1);
        EXPECT_EQ(combat_auto_eject(), 0) << "the rules' process-wide switches start cleared";
        EXPECT_EQ(combat_damage_live, 0) << "no damage during the power-up";
        power_up.push_back(g.sim->power_up_at[1]);
        g.run_to_over(1500, 60000);
        auto f = write_files(g);
        files.push_back(f.first);
        files.push_back(f.second);
        calls.push_back(msim_game_calls());
        msim_free(g.sim.get());
        // Leave process-wide state behind as a mission's step would.
        probe_unit_hit = 0;
        g_block_id = 3;
        combat_set_auto_eject(1);
        combat_damage_live = 1;
    }
    EXPECT_EQ(files[0], files[2]) << "the same results file";
    EXPECT_EQ(files[1], files[3]) << "the same career file";
    EXPECT_EQ(calls[0], calls[1]) << "the same reports in the same order";
    EXPECT_EQ(power_up[0], power_up[1]) << "the generator starts at 12345 again";
}

// msim_free nulls what it frees and may run again; a failed set-up leaves
// nothing to free and nothing to step.
TEST(MsimMission, FreeTwiceAndAfterAFailedInit)
{
    msim_game g;
    ASSERT_TRUE(g.load(kit_game_standard()));
    msim_state *s = g.sim.get();
    msim_step(s, 100); // the step loads collision hulls: they are freed too
    msim_free(s);
    const void *ptrs[] = {s->units, s->unit_valid, s->ai_mechs, s->ai_tables, s->hull_repr, s->hull_loaded,
                          s->col_repr, s->player_repr, s->cockpit_repr, s->anim, s->power_up_at, s->node_seen,
                          s->debris, s->area, s->shots, s->aims, s->fx_data, s->fx_pool, s->terrain, s->paths, s->bld, s->mechs};
    for (const void *p : ptrs) {
        EXPECT_EQ(p, nullptr) << "every block is released and its pointer cleared";
    }
    EXPECT_EQ(s->player_repr_loaded, 0);
    EXPECT_EQ(s->unit_count, 0);
    msim_free(s);

    EXPECT_EQ(g.init("KNONSCN1"), -1) << "no such mission record";
    EXPECT_EQ(s->units, nullptr) << "a failed set-up keeps nothing";
    EXPECT_EQ(s->mechs, nullptr);
    EXPECT_EQ(s->unit_count, 0);
    msim_step(s, 100);
    EXPECT_EQ(s->over, 0) << "stepping the cleared record decides nothing";
    msim_free(s);
    msim_free(s);
}

} // namespace
