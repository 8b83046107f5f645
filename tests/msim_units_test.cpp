// The units in the step: the player's lance obeys commands and reports, the computer-controlled units
// decide, move, touch and land, and two lances meet in a whole mission.
#include "msim_game_fixture.h"

#include "ai.h"
#include "combat.h"
#include "kit_bytes.h"
#include "mtbl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// Sets only kind and target. The rest stays as kit_mtbl_node makes it, so a caller adds
// conditions, mode or limits to the returned copy.
kit_mtbl_node node_of(uint32_t kind, const char *target)
{
    kit_mtbl_node n;
    n.kind = kind;
    n.target = target;
    return n;
}

// Two lances 300 m apart: the player with one mate (table 0) at the origin
// facing +z, and an enemy leader with one member (table 1) at z 30,000
// facing the player. The enemies walk to "KMEET" near the player once their
// start node is done; the player's objective is to come within 200 m of the
// enemy leader ("enemy one").
kit_game two_lances()
{
    kit_game g = kit_game_standard();
    g.models[0].unit.gp = {1}; // walking units
    kit_game_unit mate;
    mate.table = 0;
    mate.pilot = "mate";
    // Goes in front so that the mate becomes unit 0 and the two enemies move up to units 1
    // (leader) and 2 (member). run_meeting() reads the units by these numbers.
    g.units.insert(g.units.begin(), mate);
    // The leader starts at z 30,000 on the same x, so on its way to z 6,000 it has to cross z
    // 20,000, the 200 m at which the player's objective succeeds.
    g.navs.push_back({"KMEET", 0, 0, 6000, 0, 30, "meet"});
    kit_mtbl_node meet = node_of(MTBL_REACH, "enemy one");
    meet.shown = 'V';
    meet.required = 'M';
    meet.objective_type = 1;
    meet.mode = 1;
    meet.text = "Meet the enemy lance";
    meet.ok_clip = "CUE11";
    // Replaces the player's whole list, so the objective is node 0 of table 0. Table 1 below is
    // only appended to: its start node stays node 0 and the walk becomes node 1.
    g.tables[0].nodes = {meet};
    kit_mtbl_node walk = node_of(MTBL_REACH, "KMEET");
    // Node 0 of the unit's own table, the start node, has to succeed before the walk begins.
    walk.conds = {{'S', 0, 1}};
    g.tables[1].nodes.push_back(walk);
    return g;
}

// ---------------------------------------------------------------------------
// The player's lance

// The standard game with walking units: the player and two mates (table 0,
// units 0 and 1, "Point 2" and "Point 3"), then the two enemies of table 1
// (units 2 and 3), every unit in its start node's shutdown.
kit_game lance_game()
{
    kit_game g = kit_game_standard();
    g.models[0].unit.gp = {1};
    // Both inserts go to the front, so the names end up reversed: "mate one", inserted last, is
    // unit 0 and "mate two" is unit 1.
    for (const char *pilot : {"mate two", "mate one"}) {
        kit_game_unit mate;
        mate.table = 0;
        mate.pilot = pilot;
        g.units.insert(g.units.begin(), mate);
    }
    // A formation has a name, an angle in 16.16 degrees and its slots. The echelon has a slot for
    // both mates. The wedge has one slot only, so that a test can see what happens to the member
    // without one.
    g.formations = {{"echelonl", 0, {{-2000, -2000, 0}, {-4000, -4000, 0}}},
                    {"wedge", 90 << 16, {{1000, 0, 0}}}};
    return g;
}

// s points into g.sim and is valid only as long as g keeps that mission loaded. The four units are
// 0 and 1 for the mates, 2 and 3 for the enemies.
struct LanceTest : ::testing::Test {
    msim_game g;
    msim_state *s = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(g.load(lance_game()));
        s = g.sim.get();
        ASSERT_EQ(s->unit_count, 4);
        ASSERT_EQ(msim_point_actor(s, 2), 1) << "member 2 is unit 1";
    }
    // The hook calls since the last look, then forgets them.
    std::vector<std::string> calls()
    {
        // Copies before clearing, because msim_game_calls() hands out the log itself and not a
        // copy of it.
        std::vector<std::string> c = msim_game_calls();
        msim_game_calls().clear();
        return c;
    }
};

// Packs two clip numbers into one value: the row's clip in the high 16 bits, the point's in the
// low 16. The low one is spoken first: voice(79, 11) is 79 * 65536 + 11 = 5177355, clip 11 and
// then clip 79. The shift is done unsigned so that a large clip number can't overflow a signed
// value.
int32_t voice(int32_t row_clip, int32_t point_clip)
{
    return static_cast<int32_t>((static_cast<uint32_t>(row_clip) << 16) | static_cast<uint32_t>(point_clip));
}

// Gives one command per row and checks its traces: AI state, order in force, menu entry, spoken
// report and log line. Then it follows the data that a target brings with it, the attack flag and
// the patrol waypoints.
TEST_F(LanceTest, CommandsSetOrdersStatesAndReports)
{
    // Member 0 addresses the whole lance, 1 and 2 a single mate. In the second row the target,
    // unit 1, is itself member 2: that mate gets no order to attack itself, while member 1 still
    // gets its own.
    struct row {
        int member, code, target;
        int32_t state[2]; // the members' AI states after, -1 unchanged
        // The order in force is the command's own code, written here as a plain number to pin its
        // value; 0 means no order.
        int32_t order[2];
        // Slot 0 is the menu entry for the whole lance, slots 1 and 2 those of the members.
        int32_t menu_slot, menu;
        std::string report;
    } rows[] = {
        {0, AI_TARGET, 2, {AI_TARGET, AI_TARGET}, {2, 2}, 0, 2,
         "cc All points attacking your target|" + std::to_string(voice(10, 2))},
        {0, AI_TARGET, 1, {AI_TARGET, -1}, {2, 0}, 0, 2, "cc All points attacking your target|" + std::to_string(voice(10, 2))},
        {1, AI_PATROL, 3, {AI_PATROL, -1}, {7, 0}, 1, 4,
         "cc Point 2 patrolling your target|" + std::to_string(voice(266, 264))},
        {2, AI_GODIRECT, -1, {-1, AI_GODIRECT}, {0, 8}, 2, 5, "cc Point 3 running awayyyyyy|" + std::to_string(voice(113, 265))},
        {2, AI_SHUTDOWN, -1, {-1, AI_SHUTDOWN}, {0, 11}, 2, 6,
         "cc Point 3 reports system shutdown|" + std::to_string(voice(13, 265))},
        {0, AI_FOLLOW, -1, {AI_FOLLOW, AI_FOLLOW}, {5, 5}, 0, 3, "cc All points joining formation|" + std::to_string(voice(180, 2))},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.report);
        // Puts both mates back to idle with no order before the command, so that a -1 in the state
        // column can be checked as AI_IDLE and nothing carries over from the row before.
        for (int k = 0; k < 2; k++) {
            s->ai_mechs[k].state = AI_IDLE;
            s->lance_order[k] = 0;
            s->asleep[k] = 0;
        }
        calls();
        EXPECT_EQ(msim_command(s, r.member, r.code, r.target), 1);
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(s->ai_mechs[k].state, r.state[k] < 0 ? AI_IDLE : r.state[k]) << "member " << k + 1;
            EXPECT_EQ(s->lance_order[k], r.order[k]) << "member " << k + 1;
        }
        EXPECT_EQ(s->lance_menu[r.menu_slot], r.menu);
        // The log line repeats the spoken text without its clip number: substr() drops the three
        // characters of "cc " and stops before the '|'. Comparing the whole vector also proves
        // that the command caused no third call.
        EXPECT_EQ(calls(), (std::vector<std::string>{r.report, "log " + r.report.substr(3, r.report.find('|') - 3)}));
    }
    EXPECT_EQ(s->lance_target[0], -1) << "form up has no target";
    EXPECT_EQ(s->asleep[1], 0) << "forming up woke the member that was shut down";

    // Attack: the target and the attack flag; patrol: the guard square around the target.
    s->ai_mechs[0].waypoint_count = 0;
    ASSERT_EQ(msim_command(s, 1, AI_TARGET, 2), 1);
    EXPECT_EQ(s->lance_target[0], 2);
    EXPECT_EQ(s->ai_mechs[0].attack, 1);
    // Replaces the attack order of the same member, so the attack flag has to fall again; a flag
    // left at 1 would mean the old order still had a hold on it.
    ASSERT_EQ(msim_command(s, 1, AI_PATROL, 3), 1);
    EXPECT_EQ(s->ai_mechs[0].attack, 0);
    EXPECT_EQ(s->ai_mechs[0].waypoint_count, 4) << "four guard points around unit 3";
    // Forming up thins a patrolling member's waypoints first.
    ASSERT_EQ(msim_command(s, 1, AI_FOLLOW, -1), 1);
    EXPECT_EQ(s->ai_mechs[0].waypoint_count, 2) << "every second point of four stays";
    EXPECT_EQ(s->lance_progress[0], 0);
}

TEST_F(LanceTest, RefusalsChangeNothing)
{
    // Makes unit 3 the dead target of the first refused row.
    s->units[3].dead = 1;
    s->ai_mechs[0].state = AI_IDLE;
    calls();
    const struct {
        int member, code, target;
        const char *what;
    } refused[] = {
        {0, AI_TARGET, 3, "a dead target"},   {0, AI_TARGET, -1, "the player is not a unit"},
        {0, AI_PATROL, 9, "no such unit"},    {0, 4, -1, "a code outside the table"},
        {3, AI_FOLLOW, -1, "no member 3"},    {0, AI_IDLE, -1, "code 0"},
    };
    // The state and the order are checked once after the loop. That is enough, because nothing
    // resets them in between and a refused row that changed something would still show.
    for (const auto &r : refused) {
        EXPECT_EQ(msim_command(s, r.member, r.code, r.target), 0) << r.what;
    }
    EXPECT_EQ(s->ai_mechs[0].state, AI_IDLE);
    EXPECT_EQ(s->lance_order[0], 0);
    EXPECT_TRUE(calls().empty()) << "a refusal says nothing";
    // Unit 1 is member 2, the one addressed by the next command.
    s->units[1].dead = 1;
    EXPECT_EQ(msim_command(s, 2, AI_FOLLOW, -1), 0) << "a destroyed member takes no order";

    // A zeroed state has null arrays and no archive, so these calls have to return before they
    // reach for either.
    msim_state bare{};
    EXPECT_EQ(msim_command(&bare, 0, AI_FOLLOW, -1), 0) << "no lance arrays";
    EXPECT_EQ(msim_set_formation(&bare, 0), -1) << "no archive";
    EXPECT_EQ(msim_set_formation(s, 6), -1) << "formations are 0..5";
    EXPECT_EQ(msim_set_formation(s, -1), -1);
}

// AI_ATTACK as a command differs from the other codes: it does not become the member's AI state
// but flips lance_free, and it ends the order in force. The state and order are set to patrol
// first so that the test can tell what was cleared from what was left alone.
TEST_F(LanceTest, ActingOnItsOwnTogglesSilently)
{
    s->ai_mechs[0].state = AI_PATROL;
    s->lance_order[0] = AI_PATROL;
    calls();
    ASSERT_EQ(msim_command(s, 1, AI_ATTACK, -1), 1);
    EXPECT_EQ(s->lance_free[0], 1);
    EXPECT_EQ(s->lance_order[0], 0) << "the order in force ends";
    EXPECT_EQ(s->lance_target[0], -1);
    ASSERT_EQ(msim_command(s, 1, AI_ATTACK, -1), 1);
    EXPECT_EQ(s->lance_free[0], 0) << "twice restores the flag";
    EXPECT_EQ(s->ai_mechs[0].state, AI_PATROL) << "the AI state is left alone";
    EXPECT_EQ(s->lance_menu[1], 1);
    EXPECT_TRUE(calls().empty()) << "no voice report";
}

TEST_F(LanceTest, FormationsMoveTheSlots)
{
    // The result is 0 for success and not the formation's number: formation 5 returns 0 below as
    // well, and -1 stands for a refusal.
    ASSERT_EQ(msim_set_formation(s, 0), 0);
    EXPECT_EQ(s->mechs[0].form_offset[0], -2000.0f);
    EXPECT_EQ(s->mechs[0].form_offset[1], -2000.0f);
    EXPECT_EQ(s->mechs[1].form_offset[0], -4000.0f) << "member 2 takes slot 2";
    EXPECT_EQ(s->formation, 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"cc Formation change to echelon left|" + std::to_string(voice(79, 11)),
                                                  "log Formation change to echelon left"}));
    // The single slot (1000, 0) turned by 90 degrees becomes (0, 1000). Sine and cosine leave a
    // small remainder, which is why these two checks allow 1e-3 while the unturned echelon is
    // compared exactly.
    ASSERT_EQ(msim_set_formation(s, 5), 0);
    EXPECT_NEAR(s->mechs[0].form_offset[0], 0.0f, 1e-3f) << "the wedge's slot turned by its 90 degrees";
    EXPECT_NEAR(s->mechs[0].form_offset[1], 1000.0f, 1e-3f);
    EXPECT_EQ(s->mechs[1].form_offset[0], -4000.0f) << "no slot 2: the old offset stays";
    EXPECT_STREQ(MSIM_FORMATION_TEXT[5], "Wedge");
    EXPECT_EQ(calls()[0], "cc Formation change to wedge|" + std::to_string(voice(87, 11)));
}

// msim_point_status() returns an index into MSIM_STATUS_TEXT, with 0 for no such member. A
// destroyed member still has a status but no longer a unit, so a caller has to check
// msim_point_actor() for -1 before it indexes the units.
TEST_F(LanceTest, PointStatus)
{
    s->ai_mechs[0].state = AI_FOLLOW;
    EXPECT_STREQ(MSIM_STATUS_TEXT[msim_point_status(s, 1)], "In Formation ");
    EXPECT_EQ(msim_point_status(s, 3), 0) << "no member 3";
    EXPECT_STREQ(MSIM_STATUS_TEXT[0], "None ");
    EXPECT_EQ(msim_point_actor(s, 3), -1);
    EXPECT_EQ(msim_point_actor(s, 0), -1) << "members count from 1";
    s->units[1].dead = 1;
    EXPECT_STREQ(MSIM_STATUS_TEXT[msim_point_status(s, 2)], "Destroyed ");
    EXPECT_EQ(msim_point_actor(s, 2), -1) << "a destroyed member has no unit";
}

TEST_F(LanceTest, EachDeathIsCountedAndReportedOnce)
{
    // Unit 0 (member 1, friendly, group 0), unit 2 hostile, unit 3 neutral.
    s->mechs[0].unit_flags = 0x400;
    // Together with the 0x400 of unit 0 this covers two flags that let a loss count in the career.
    // Unit 3 has neither and must leave its counter at 0.
    s->mechs[2].unit_flags = 0x1000;
    s->mechs[3].unit_flags = 0;
    // Alliance 2 is neutral.
    s->mechs[3].alliance = 2;
    // Class 2 counts as a vehicle, as class 4 does for unit 1 further down.
    s->mechs[3].gp_value = 2;
    for (int k : {0, 2, 3}) {
        s->units[k].dead = 1;
    }
    calls();
    // Called twice with the same dead units. If the first call did not mark what it reported, the
    // second would repeat the messages and the counters below would read 2.
    unit_messages(s);
    unit_messages(s);
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "cc Point 2 destroyed|" + std::to_string(voice(35, 264)),
                           "log Point 2 destroyed",
                           "cc Enemy mech destroyed|70",
                       }))
        << "a neutral loss has no message; nothing is said twice";
    EXPECT_EQ(msim_career_get(&s->career, 34), 1) << "a friendly mech with a kill flag";
    EXPECT_EQ(msim_career_get(&s->career, 30), 1) << "a hostile mech";
    EXPECT_EQ(msim_career_get(&s->career, 76), 0) << "the neutral vehicle has no kill flag";
    // Three units are dead, but only unit 0 belongs to the player's group.
    EXPECT_EQ(msim_career_get(&s->career, 52), 1) << "one loss of the player's group";

    // The earlier dead are still dead at this point, so the last check also shows that a new loss
    // does not bring back their messages.
    s->units[1].dead = 1;
    s->units[1].ejected = 1;
    s->mechs[1].gp_value = 4;
    s->mechs[1].unit_flags = 0x1000;
    unit_messages(s);
    EXPECT_EQ(msim_career_get(&s->career, 54), 1) << "the pilot ejected";
    EXPECT_EQ(msim_career_get(&s->career, 78), 1) << "a friendly vehicle";
    EXPECT_EQ(calls(), (std::vector<std::string>{"cc Point 3 destroyed|" + std::to_string(voice(35, 265)),
                                                  "log Point 3 destroyed"}));
}

// The last argument is the power: 0 puts the unit to sleep, 1 wakes it.
TEST_F(LanceTest, TestPower)
{
    s->asleep[2] = 0;
    msim_test_power(s, 2, 0);
    EXPECT_EQ(s->asleep[2], 1) << "off: asleep";
    msim_test_power(s, 2, 1);
    EXPECT_EQ(s->asleep[2], 0) << "on: woken";
    // Takes all four flags, so that a write through a bad index to another unit would show. 4 is
    // the first index past the units, -1 the number that stands for the player elsewhere.
    const std::vector<int32_t> before(s->asleep, s->asleep + 4);
    msim_test_power(s, 4, 0);
    msim_test_power(s, -1, 1);
    EXPECT_EQ(std::vector<int32_t>(s->asleep, s->asleep + 4), before) << "indices outside the units change nothing";
}

// ---------------------------------------------------------------------------
// The per-unit update in the step

// The standard game with walking units and one mate: unit 0 the mate (table
// 0), unit 1 the enemy leader, unit 2 its member (table 1, 300 m north).
kit_game walkers()
{
    kit_game g = kit_game_standard();
    g.models[0].unit.gp = {1};
    kit_game_unit mate;
    mate.table = 0;
    mate.pilot = "mate";
    // In front, so that the mate is unit 0 and the enemies become units 1 and 2, the numbers used
    // throughout the step tests.
    g.units.insert(g.units.begin(), mate);
    return g;
}

// Loads the game, takes the first step (the start nodes finish) and lets
// every unit act at once; false when the game does not load.
bool settle(msim_game &g, const kit_game &game)
{
    // Reports through ADD_FAILURE and returns false, because the ASSERT macros can only be used in
    // functions that return nothing.
    if (!g.load(game) || g.sim->unit_count != 3) {
        ADD_FAILURE() << "the game must load with its three units";
        return false;
    }
    msim_step(g.sim.get(), 100);
    // Units normally power up 6 to 8 s into the mission. A time of 0 is already past, so they act
    // from the next step on and the tests need not wait.
    for (int k = 0; k < 3; k++) {
        g.sim->power_up_at[k] = 0.0f;
    }
    msim_game_calls().clear();
    return true;
}

// Loading is left to the tests and not done in SetUp(), because many of them change the game first
// or load one mission per case.
struct StepTest : ::testing::Test {
    msim_game g;
    msim_state *s = nullptr;
    void load(const kit_game &game)
    {
        ASSERT_TRUE(settle(g, game));
        s = g.sim.get();
    }
    // Matches any part of a call and leaves the log as it is. "sound 2" therefore finds "sound
    // 259" too, and old calls stay in the result until a test clears the log.
    std::vector<std::string> calls_with(const std::string &part)
    {
        std::vector<std::string> out;
        for (const std::string &c : msim_game_calls()) {
            if (c.find(part) != std::string::npos) {
                out.push_back(c);
            }
        }
        return out;
    }
};

// Gives table 1 a single node of the kind under test and reads which AI table its units get as
// their second one. The leader's number is the member's plus 4, for example 2 and 6 for a destroy
// node.
TEST_F(StepTest, NodeClassChoosesTheSecondTable)
{
    const struct {
        uint32_t kind;
        const char *target;
        int32_t member, leader; // the AIT table, -1 none
    } cases[] = {
        {MTBL_DESTROY, "enemy one", 2, 6}, {MTBL_DESTROY2, "enemy one", 2, 6}, {MTBL_PROTECT, "enemy one", 1, 5},
        {MTBL_VISIT, "enemy one", 4, 8},   {MTBL_REACH, "KNAV1", 4, 8},        {MTBL_LEAVE, "enemy one", 3, 7},
        {MTBL_TIMER, "KNAV1", -1, -1},     {MTBL_START, "KSTART1", -1, -1}, // done at once: no node, class of 0x200
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(mtbl_kind_name(c.kind));
        kit_game game = walkers();
        kit_mtbl_node n = node_of(c.kind, c.target);
        n.mode = 1; // ready without conditions
        // Replaces the start node too, so the node under test is node 0 and takes effect in the
        // first step.
        game.tables[1].nodes = {n};
        msim_game m;
        ASSERT_TRUE(m.load(game));
        msim_step(m.sim.get(), 100);
        EXPECT_EQ(m.sim->ai_mechs[2].tables[1], c.member) << "the member's table";
        EXPECT_EQ(m.sim->ai_mechs[1].tables[1], c.leader) << "the leader's table";
    }
}

TEST_F(StepTest, HoldNodeRestsThenDestroyNodeWakes)
{
    kit_game game = walkers();
    kit_mtbl_node hold = node_of(MTBL_HOLD, "KSTART1");
    hold.mode = 1;
    // In seconds; the loop below gives the hold time to run out.
    hold.time_limit = 1;
    kit_mtbl_node destroy = node_of(MTBL_DESTROY, "UserStar");
    // Waits for node 0, the hold, to succeed, so the group cannot go on to destroy while it still
    // rests.
    destroy.conds = {{'S', 0, 1}};
    game.tables[1].nodes = {hold, destroy};
    load(game);
    EXPECT_EQ(s->ai_mechs[1].state, AI_REST);
    EXPECT_EQ(s->asleep[1], 1) << "a hold node rests the group";
    EXPECT_EQ(s->asleep[2], 1);
    // current[1] is the node table 1 is working on. The 5 s limit turns a hold that does not end
    // into a failed check instead of an endless loop.
    while (s->logic.current[1] == 0 && s->now < 5000) {
        msim_step(s, 100);
    }
    ASSERT_EQ(s->logic.current[1], 1) << "the hold is over after its second";
    EXPECT_EQ(s->asleep[1], 0);
    EXPECT_EQ(s->asleep[2], 0);
    EXPECT_EQ(s->ai_mechs[1].state, AI_IDLE) << "the leader waits for its orders";
    EXPECT_EQ(s->ai_mechs[2].state, AI_FOLLOW) << "the member follows it";
    EXPECT_EQ(s->ai_mechs[1].tables[1], 6) << "LDESTROY";
    EXPECT_EQ(s->ai_mechs[2].tables[1], 2) << "FDESTROY";
}

// In unit_target, -2 means no target, -1 the player, and 0 or more a unit. The test adds one
// condition per step, so each check shows which one makes the unit turn on the player.
TEST_F(StepTest, FireAtAHostileUnitProvokesIt)
{
    load(walkers());
    s->player_target = 1; // the reticle on the enemy leader
    msim_step(s, 100);
    EXPECT_EQ(s->unit_target[1], -2) << "aiming alone does nothing";
    EXPECT_EQ(s->ai_mechs[1].locked, 0);
    s->fire_held = 1;
    msim_step(s, 100);
    EXPECT_EQ(s->unit_target[1], -1) << "fire held with the reticle on it: it takes the player";
    EXPECT_EQ(s->ai_mechs[1].locked, 1);
    EXPECT_EQ(s->unit_target[2], -2) << "its member is not the one aimed at";

    // A neutral unit ignores the reticle and answers the player's hit.
    s->mechs[2].alliance = 2;
    // fire_held is still 1 from above, so the same reticle and trigger that provoked the hostile
    // leader are now tried on a neutral unit.
    s->player_target = 2;
    msim_step(s, 100);
    EXPECT_EQ(s->unit_target[2], -2) << "a neutral unit under the reticle";
    s->player_victim = 2;
    msim_step(s, 100);
    EXPECT_EQ(s->unit_target[2], -1) << "a neutral unit the player hit";
}

TEST_F(StepTest, ProvokedUnitsAttack)
{
    load(walkers());
    // In seconds, so a step of 100 ms leaves 1.0 - 0.1 = 0.9.
    s->provoke[1] = 1.0f;
    // Brings the leader from 300 m to 100 m from the player, as a target out of range would not
    // show the attack.
    s->mechs[1].repr.origin[2] = 10000; // the player within its ranges
    ASSERT_EQ(s->ai_mechs[1].state, AI_IDLE);
    msim_step(s, 100);
    EXPECT_FLOAT_EQ(s->provoke[1], 0.9f) << "the provoke time runs down by the step";
    EXPECT_EQ(s->ai_mechs[1].prev_state, AI_IDLE);
    EXPECT_EQ(s->ai_mechs[1].attack, 1);
    EXPECT_EQ(s->attacking[1], -1) << "attacking the player it was provoked by";
}

TEST_F(StepTest, ADeadTargetIsDroppedInTheSameStep)
{
    load(walkers());
    // Unit 0 is the mate. It dies before the step, so the update itself has to notice this and
    // fall back to -2; -1 would mean the player.
    s->unit_target[1] = 0;
    s->units[0].dead = 1;
    msim_step(s, 100);
    EXPECT_EQ(s->unit_target[1], -2);
}

TEST_F(StepTest, LanceMemberReportsItsTargetDestroyedAndReforms)
{
    load(walkers());
    s->mechs[1].repr.origin[2] = 10000; // within the mate's third range
    ASSERT_EQ(msim_command(s, 1, AI_TARGET, 1), 1);
    // Has to run while the target still lives: it makes the mate attack, so that lance_last_target
    // holds unit 1 when the death comes.
    msim_step(s, 100);
    EXPECT_EQ(s->lance_last_target[0], 1) << "attacking: its lance target is remembered";
    // Drops what the order itself reported, so that only the step of the death is compared.
    msim_game_calls().clear();
    s->units[1].dead = 1;
    msim_step(s, 100);
    // Both reports come in the same step and in this order, first the kill and then the return to
    // formation, and each is spoken and logged.
    EXPECT_EQ(calls_with("Point 2"),
              (std::vector<std::string>{
                  "cc Point 2 reports target destroyed|" + std::to_string(voice(34, 264)),
                  "log Point 2 reports target destroyed",
                  "cc Point 2 reports task complete. Rejoining formation|" + std::to_string(voice(42, 264)),
                  "log Point 2 reports task complete. Rejoining formation",
              }));
    EXPECT_EQ(s->lance_order[0], AI_FOLLOW);
    EXPECT_EQ(s->lance_target[0], -1);
    EXPECT_EQ(s->lance_last_target[0], -1);
    EXPECT_EQ(s->ai_mechs[0].state, AI_FOLLOW);
}

TEST_F(StepTest, PatrolOrderWithoutAUnitDoesNothing)
{
    load(walkers());
    for (int32_t target : {99, -1, -7}) {
        // Written straight into the state, because msim_command() refuses a target that is no unit
        // and the step would not get to see one. 99 lies past the last unit, -1 and -7 before the
        // first.
        s->lance_order[0] = AI_PATROL;
        s->lance_target[0] = target;
        s->ai_mechs[0].state = AI_PATROL;
        s->ai_mechs[0].waypoint_count = 0;
        msim_game_calls().clear();
        msim_step(s, 100);
        EXPECT_EQ(s->lance_order[0], AI_PATROL) << target;
        EXPECT_EQ(s->ai_mechs[0].waypoint_count, 0) << target << ": no guard square around a unit that is not there";
        EXPECT_TRUE(calls_with("Point").empty()) << target;
    }
}

TEST_F(StepTest, WithoutAiTablesNothingMovesButThePoseRuns)
{
    load(walkers());
    s->mechs[1].repr.origin[2] = 5000; // the member's slot is far off now
    msim_step(s, 100);
    msim_step(s, 100);
    // Proves that the member was on its way. Without this, the standstill checked below could just
    // as well come from a unit that had nowhere to go.
    ASSERT_GT(s->ai_mechs[2].throttle, 0.0f) << "with tables the member walks after its leader";
    const int32_t z = s->mechs[2].repr.origin[2];
    // Clears the flag that the AI tables are there; position and pose frame are taken around it as
    // the values to compare with.
    s->ai_ready = 0;
    const float frame = s->mechs[2].pose_frame;
    for (int i = 0; i < 5; i++) {
        msim_step(s, 100);
    }
    EXPECT_EQ(s->mechs[2].repr.origin[2], z) << "no unit moves";
    EXPECT_NE(s->mechs[2].pose_frame, frame) << "its walk animation still plays";
}

// The variable holds a time in ms, a colon and the unit numbers. load() takes the step to 100 ms,
// the next one reaches 200 ms, where nobody may be dead yet, and the third reaches 300 ms, where
// units 0 and 2 die.
TEST_F(StepTest, TheTestKillListDestroysEveryUnitItNames)
{
    kit_setenv("KZ7_TEST_KILL", "300:0,2,9"); // 9 names no unit; read when the mission is set up
    load(walkers());
    msim_step(s, 100);
    const bool early = s->units[0].dead || s->units[2].dead;
    msim_step(s, 100);
    // Removed again so that missions set up by later tests in this process do not inherit the kill
    // list.
    kit_unsetenv("KZ7_TEST_KILL");
    EXPECT_FALSE(early) << "not before 300 ms";
    EXPECT_EQ(s->units[0].dead, 1) << "the first unit of the list";
    EXPECT_EQ(s->units[2].dead, 1) << "and the one after the comma";
    EXPECT_EQ(s->units[1].dead, 0) << "a unit the list does not name";
}

TEST_F(StepTest, FootfallsOnlyWhileWalking)
{
    load(walkers());
    for (int i = 0; i < 20; i++) {
        msim_step(s, 100);
    }
    // This check comes before the leader is moved and the log is not cleared after it, so the
    // footfalls found at the end can only come from the walk.
    EXPECT_TRUE(calls_with("sound 259").empty()) << "units standing in their slots make no step";
    s->mechs[1].repr.origin[2] = 5000; // the member walks after its leader now
    for (int i = 0; i < 20; i++) {
        msim_step(s, 100);
    }
    EXPECT_GT(s->ai_mechs[2].drive_throttle, 0.25f) << "a walking gait";
    EXPECT_FALSE(calls_with("sound 259").empty()) << "footfalls as it walks";
}

TEST_F(StepTest, ImmobileUnitsNeverDrive)
{
    // Class 1 is the walking mech that serves as the comparison, 3 and 7 are classes that cannot
    // drive. The class belongs to the model, so a mission of its own is loaded for each.
    for (int16_t gp : {1, 3, 7}) {
        kit_game game = walkers();
        game.models[0].unit.gp = {gp};
        msim_game m;
        ASSERT_TRUE(settle(m, game));
        msim_state *s = m.sim.get();
        // Moves the leader 250 m toward the origin. The member's slot moves with it, so a unit
        // able to walk has a reason to, and its z falls.
        s->mechs[1].repr.origin[2] = 5000;
        const int32_t z = s->mechs[2].repr.origin[2];
        s->units[2].jet_y = 300.0f; // set on a roof
        for (int i = 0; i < 20; i++) {
            msim_step(s, 100);
        }
        if (gp == 1) {
            EXPECT_LT(s->mechs[2].repr.origin[2], z) << "a mech walks after its leader";
        } else {
            EXPECT_EQ(s->ai_mechs[2].throttle, 0.0f) << gp;
            EXPECT_EQ(s->ai_mechs[2].turn, 0.0f) << gp;
            EXPECT_EQ(s->mechs[2].repr.origin[2], z) << gp;
            EXPECT_EQ(s->units[2].ground_y, 300.0f) << gp << ": its ground is its height";
        }
    }
}

TEST_F(StepTest, BrakeLatchFiresTheJetsAgainstAFall)
{
    load(walkers());
    combat_unit &u = s->units[2];
    // With jets and plenty of fuel, only falling speed and height are left to decide about the
    // latch.
    u.jets = 1;
    u.jet_fuel = 5000.0f;
    const struct {
        float y, vy;
        int latch;
        const char *what;
    } seq[] = {
        {5000, -13.7f, 0, "slower than 13.730763 a tick: nothing"},
        {5000, -13.8f, 1, "faster: the latch fires"},
        {5000, -12.2f, 1, "kept while at least 12.115372"},
        {5000, -12.0f, 0, "released above"},
        {19500, -20.0f, 0, "19,500 + 550 is too high to brake"},
    };
    // The rows depend on their order, because the latch carries over. At -12.2 it would not fire
    // by itself and holds only because -13.8 set it in the row before. The gap between the two
    // thresholds keeps the jets from flickering on and off.
    for (const auto &q : seq) {
        u.jet_y = q.y;
        u.jet_vy = q.vy;
        msim_step(s, 10);
        EXPECT_EQ(s->ai_mechs[2].brake_latch, q.latch) << q.what;
        EXPECT_EQ(s->ai_mechs[2].jets, q.latch) << q.what << ": the jets follow the latch";
    }
}

TEST_F(StepTest, ADestroyedUnitFallsWithItsSpeeds)
{
    load(walkers());
    ASSERT_NE(s->side_speed, nullptr) << "the mission keeps side speeds";
    s->units[2].dead = 1;
    // High enough that the unit is still in the air after the step, which keeps the landing out of
    // the test.
    s->units[2].jet_y = 5000.0f;
    s->mechs[2].repr.heading = 90.0f; // forward is +x, the right side -z
    s->ai_mechs[2].speed = 500.0f;
    s->side_speed[2] = 1000.0f;
    const int32_t x = s->mechs[2].repr.origin[0], z = s->mechs[2].repr.origin[2];
    msim_step(s, 100);
    EXPECT_EQ(s->mechs[2].repr.origin[0], x + 50) << "forward 500 for 0.1 s along +x";
    EXPECT_EQ(s->mechs[2].repr.origin[2], z - 100) << "sideways 1000 for 0.1 s drifts along -z";
    EXPECT_LT(s->units[2].jet_y, 5000.0f) << "and it falls";
}

TEST_F(StepTest, JumpUpWaitsWhileTheLineAtItsHeightIsBlocked)
{
    // The leader (at 0, 30000) attacks the player 50 m above it; a block
    // 10 m high stands between them or off to the side.
    const struct {
        int32_t box_x;
        bool climbing;
        const char *what;
    } cases[] = {
        {0, true, "the block stops the line at the leader's height: it keeps climbing"},
        {20000, false, "a clear line: phase 0 ends"},
    };
    for (const auto &c : cases) {
        kit_game game = walkers();
        // A box is its centre and half its edge. Height 500 with 500 gives 0 to 1,000, and z runs
        // from 27,500 to 28,500, between the leader at 30,000 and the player at 26,000. With x at
        // 20,000 it stands 200 m to the side.
        game.boxes.push_back({c.box_x, 500, 28000, 500});
        msim_game m;
        ASSERT_TRUE(settle(m, game));
        // The line can only be stopped by a box of the loaded world, so the world has to be there
        // before the step.
        ASSERT_EQ(m.load_world(game.mission.c_str()), 1) << "the block's world";
        msim_state *s = m.sim.get();
        s->player[0] = 0.0f;
        s->player[1] = 5000.0f;
        s->player[2] = 26000.0f;
        // The player's height is kept here as well as in player[1], so both are set to the same
        // value.
        s->player_unit.jet_y = 5000.0f;
        s->unit_target[1] = -1;
        combat_unit &u = s->units[1];
        u.jets = 1;
        u.jet_fuel = 5000.0f;
        ai_mech &ai = s->ai_mechs[1];
        ai.state = AI_ATTACK;
        ai.man = 9;
        ai.man_phase = 0;
        // Far longer than the single 10 ms step, so phase 0 cannot end just because its time is up
        // and the outcome rests on the line alone.
        ai.man_duration = 5000.0f;
        msim_step(s, 10);
        EXPECT_EQ(ai.man == 9 && ai.man_phase == 0, c.climbing)
            << c.what << ": manoeuvre " << ai.man << " phase " << ai.man_phase;
        EXPECT_EQ(ai.jets, c.climbing ? 1 : 0) << c.what << ": phase 0 fires the jets";
    }
}

TEST_F(StepTest, LandingSoundsByVerticalSpeed)
{
    load(walkers());
    const struct {
        float vy;
        const char *want;
    } cases[] = {{-10.0f, "sound 230"}, {-20.0f, "sound 229"}, {-5.0f, nullptr}};
    for (const auto &c : cases) {
        // Just above the ground and set again for each case, because the step before has already
        // landed the unit.
        s->units[2].jet_y = 2.0f;
        s->units[2].jet_vy = c.vy;
        msim_game_calls().clear();
        msim_step(s, 10);
        std::vector<std::string> got = calls_with("sound 2");
        std::vector<std::string> landing;
        for (const std::string &x : got) {
            // 259 is the footfall, which the search for "sound 2" finds as well.
            if (x != "sound 259") {
                landing.push_back(x);
            }
        }
        EXPECT_EQ(landing, c.want ? std::vector<std::string>{c.want} : std::vector<std::string>{}) << c.vy;
        // The tolerance leaves room for the little that the step itself adds to the falling speed.
        EXPECT_NEAR(s->units[2].land_vy, c.vy, 0.1f) << "the landing speed";
    }
}

TEST_F(StepTest, TorsoTurnsWithinItsLimitOrTheShortWay)
{
    load(walkers());
    // The leader (at 0, 30000, facing -z) attacks the player standing 50 m behind its right shoulder.
    s->player[0] = 4924.0f;
    s->player[2] = 30868.0f; // bearing 80 degrees: 100 degrees right of the heading 180... wrapped to -100
    s->unit_target[1] = -1;
    s->turn_limit[1] = 30.0f;
    // Four seconds, enough for the torso to come within 0.1 degree of its limit, which the lower
    // bound of 29.9 below relies on.
    for (int i = 0; i < 40; i++) {
        msim_step(s, 100);
    }
    const ai_mech &ai = s->ai_mechs[1];
    ASSERT_GT(std::fabs(ai.aim_yaw), 30.0f) << "it aims beyond its limit";
    EXPECT_LE(std::fabs(ai.torso_yaw), 30.0f) << "the torso closes on the limit and never passes it";
    EXPECT_GT(std::fabs(ai.torso_yaw), 29.9f);
    EXPECT_EQ(s->mechs[1].repr.twist, ai.torso_yaw) << "the model shows it";

    s->turn_limit[1] = 360.0f;
    // Starts the torso on the other side, near 180. With an aim of -100 it stands at 170: the
    // short way is 90 degrees up through 180, the long way 270 back through 0. A servo that
    // ignored the wrap would take the long way and fall below 170 at once.
    s->ai_mechs[1].torso_yaw = ai.aim_yaw > 0.0f ? -170.0f : 170.0f;
    const float before = s->ai_mechs[1].torso_yaw;
    msim_step(s, 100);
    const float after = s->ai_mechs[1].torso_yaw;
    EXPECT_EQ(after, msim_twist_round(before, ai.aim_yaw, 109.0f, 18.2f)) << "the wrapped servo of 109 ticks";
    EXPECT_GT(std::fabs(after), 170.0f) << "from " << before << " toward " << ai.aim_yaw << " the short way, through 180";
}

TEST_F(StepTest, PushOutRunsInThirtiethsOfASecond)
{
    load(walkers());
    // The member stands alone; ten pending push-out passes.
    s->push_steps[2] = 10;
    // Holds the part of 1/30 s that did not make a full pass and hands it to the next step. The
    // rows therefore build on one another: 50 ms alone gives one pass, but with the 16.7 ms left
    // from the row before it gives two.
    s->push_time[2] = 0.0f;
    const struct {
        int32_t dt;
        int32_t steps;
        const char *what;
    } seq[] = {
        {100, 7, "0.1 s: three passes of 1/30 s"},
        {50, 6, "0.05 s: one pass, 0.0167 s pending"},
        {50, 4, "0.0667 s: two passes"},
        {120, 1, "0.12 s: three passes, 0.02 s pending"},
        {20, 0, "0.04 s: the last pass, then the 0.0067 s left as one more"},
    };
    for (const auto &q : seq) {
        msim_step(s, q.dt);
        EXPECT_EQ(s->push_steps[2], q.steps) << q.what;
    }
    EXPECT_EQ(s->push_time[2], 0.0f) << "nothing pending at the end";
    msim_step(s, 100);
    EXPECT_EQ(s->push_steps[2], 0) << "without a contact the unit moves in one pass again";
}

// What one run of the two lances showed, step by step.
struct meeting {
    // Stays -1 when the mission did not end within the time limit.
    int32_t over_at = -1;
    // Starts above any z in the mission, so the first step's value replaces it.
    float lowest_leader_z = 1e9f;
    bool leader_on_ground_box = false; // stood 200 cm up, on the platform
    bool leader_blocked = false;       // ran into the wall
    bool mate_touched_player = false;
    float leader_power_up = 0.0f;     // ms
    int32_t leader_first_move = -1;   // ms, the first step that moved it
    int32_t leader_state = -1, member_state = -1, mate_state = -1;
    float member_slot_dist = 0.0f, mate_slot_dist = 0.0f;
    std::vector<std::string> calls; // without the footfalls
    std::vector<uint8_t> results, career;
};

float ux(const msim_state *s, int k)
{
    return static_cast<float>(s->mechs[k].repr.origin[0]);
}

float uz(const msim_state *s, int k)
{
    return static_cast<float>(s->mechs[k].repr.origin[2]);
}

// Leaves out the height, so a unit standing on the platform is measured like one on the ground.
float dist2d(float ax, float az, float bx, float bz)
{
    return std::sqrt((ax - bx) * (ax - bx) + (az - bz) * (az - bz));
}

// Plays one mission from the files already written by the test and notes what can only be seen
// while it runs. Final states, slot distances and the two result files are taken after the loop. A
// mission that doesn't load returns the untouched defaults, which the caller's checks then reject.
meeting run_meeting(msim_game &g, const kit_game &game)
{
    meeting m;
    if (g.init(game.mission.c_str()) != 0 || g.load_world(game.mission.c_str()) != 1) {
        ADD_FAILURE() << "the mission and its world must load";
        return m;
    }
    msim_state *s = g.sim.get();
    EXPECT_EQ(s->unit_count, 3);
    EXPECT_EQ(msim_set_formation(s, 0), 0) << "echelon left: the mate's slot is 30 m left, 40 m behind the player";
    // Read before the first step, together with the starting z, so that the first move can be
    // compared with the time the leader was due to wake.
    m.leader_power_up = s->power_up_at[1];
    const int32_t z0 = s->mechs[1].repr.origin[2];
    // The limit of 120 s of mission time ends the loop if the mission is never decided.
    while (!s->over && s->now < 120000) {
        msim_step(s, 100);
        if (m.leader_first_move < 0 && s->mechs[1].repr.origin[2] != z0) {
            m.leader_first_move = s->now;
        }
        const float lz = uz(s, 1);
        m.lowest_leader_z = std::min(m.lowest_leader_z, lz);
        // Exact comparison works here because the platform's top is the whole number 200. Height
        // and ground both have to match, so passing through that height in the air does not count.
        m.leader_on_ground_box = m.leader_on_ground_box || (s->units[1].jet_y == 200.0f && s->units[1].ground_y == 200.0f);
        m.leader_blocked = m.leader_blocked || s->units[1].collided == 1;
        // contact holds the number of the unit touched plus 2, so the player, -1, reads as 1. Like
        // the two flags above it is gathered over all steps, since a touch may be gone by the next
        // one.
        m.mate_touched_player = m.mate_touched_player || s->contact[0] == 1; // the player (-1) + 2
    }
    m.over_at = s->over ? s->now : -1;
    m.leader_state = s->ai_mechs[1].state;
    m.member_state = s->ai_mechs[2].state;
    m.mate_state = s->ai_mechs[0].state;
    // The member's slot: the leader's place plus its offset turned by the leader's heading; the mate's the same around the player.
    float sh, ch;
    // Turns the offset (right, forward) into world x and z. At heading 0 an offset of (-3000,
    // -4000) stays as it is; at 90 the sine is 1 and the cosine 0, which gives x - 4000 and z +
    // 3000.
    sim_sincosf(s->mechs[1].repr.heading * 3.1415927f / 180.0f, &sh, &ch);
    const float *o = s->mechs[2].form_offset;
    m.member_slot_dist = dist2d(ux(s, 2), uz(s, 2), ux(s, 1) + ch * o[0] + sh * o[1],
                                uz(s, 1) - sh * o[0] + ch * o[1]);
    sim_sincosf(s->player_facing * 3.1415927f / 180.0f, &sh, &ch);
    o = s->mechs[0].form_offset;
    m.mate_slot_dist = dist2d(ux(s, 0), uz(s, 0), s->player[0] + ch * o[0] + sh * o[1],
                              s->player[2] - sh * o[0] + ch * o[1]);
    for (const std::string &c : msim_game_calls()) {
        if (c != "sound 259") {
            m.calls.push_back(c);
        }
    }
    // Both runs write to the same two names, so the bytes are read back here before the next run
    // overwrites them.
    std::string results = g.dir + "/KZ7MSN.CFG", career = g.dir + "/KZ7CAR.CFG";
    EXPECT_EQ(msim_write_results(s, results.c_str()), 0);
    EXPECT_EQ(msim_write_career(s, career.c_str()), 0);
    m.results = kit_read_file(results);
    m.career = kit_read_file(career);
    return m;
}

// The enemy lance powers up, its leader walks to the meeting point over a
// low platform (top 200 cm) past a wall, its member keeping its slot; the
// player's mate walks to its new echelon slot, brushing past the player; the
// player's objective succeeds when the enemy leader comes within 200 m.
TEST(MsimUnitsMission, TwoLancesMeet)
{
    kit_game game = two_lances();
    // Centre and half edge again. The platform's top is -1,300 + 1,500 = 200. The wall covers x
    // -200 to 1,400 and z 27,700 to 29,300, so it stands across the straight line along x 0 that
    // leads from the leader's start to the meeting point.
    game.boxes = {{0, -1300, 22000, 1500}, {600, 0, 28500, 800}};
    game.formations = {{"echelonl", 0, {{-3000, -4000, 0}}}};
    msim_game g;
    ASSERT_TRUE(g.write(game));
    std::vector<meeting> runs;
    for (int run = 0; run < 2; run++) {
        runs.push_back(run_meeting(g, game));
        // Ends the first mission completely before the second one starts in the same process.
        msim_free(g.sim.get());
    }
    const meeting &m = runs[0];
    // End second 16 plus 20 is 36; the first whole second past that is 37, hence 37,000 ms.
    EXPECT_EQ(m.over_at, 37000) << "won at 16.3 s (end second 16), over 20 s after the end second";
    EXPECT_GT(m.leader_power_up, 6000.0f) << "units power up 6 to 8 s into the mission";
    EXPECT_GE(static_cast<float>(m.leader_first_move), m.leader_power_up) << "and only then move";
    EXPECT_LT(static_cast<float>(m.leader_first_move), m.leader_power_up + 200.0f) << "but at once";
    EXPECT_TRUE(m.leader_blocked) << "the leader runs into the wall";
    EXPECT_TRUE(m.leader_on_ground_box) << "and walks over the platform";
    EXPECT_TRUE(m.mate_touched_player) << "the mate brushes past the player";
    EXPECT_LT(m.lowest_leader_z, 20000.0f) << "the leader came within 200 m of the player";
    // This needs the steps after the victory: the leader reaches the meeting point only at 32.8 s,
    // while the mission was won at 16.3 s and runs on to 37 s.
    EXPECT_EQ(m.leader_state, AI_TARGET) << "its node done, the leader turns on the player's lance";
    EXPECT_EQ(m.member_state, AI_FOLLOW);
    EXPECT_EQ(m.mate_state, AI_FOLLOW);
    EXPECT_LT(m.member_slot_dist, 3000.0f) << "the member keeps to its slot";
    EXPECT_LT(m.mate_slot_dist, 3000.0f) << "the mate arrived at its new slot";
    const std::vector<std::string> want = {
        "cc Formation change to echelon left|5177355", // clip 11 then clip 79
        "log Formation change to echelon left",
        "log    0.1s table 1 node 0 start ok target KSTART1",
        "sound -1", // the mate's first touch of the player
        "radio CUE11|Meet the enemy lance successful",
        "log   16.3s table 0 node 0 reach ok target enemy one",
        "log         objective \"Meet the enemy lance\" complete",
        "log   16.3s Mission successful",
        "radio CUE20|Mission successful",
        "cc Press any key to exit...|-5460",
        "log   32.8s table 1 node 1 reach ok target KMEET",
    };
    EXPECT_EQ(m.calls, want) << "every report but the footfalls, in order";
    kit_bytes results;
    results.hex("4b5a374d 01000000 00000000 10000000 02000000")  // "KZ7M", 1 row, end 16 s, outcome 2
        .hex("01000000 01000000 00000000 10000000 01000000") // succeeded, primary, 0 s to 16 s, marked
        .fixed("Meet the enemy lance", 32);
    // The five words of the header make 20 bytes, the row's five words and its text 20 + 32 = 52.
    // The remaining 2516 - 72 = 2444 bytes are zero. The words are little-endian, so 10000000 is
    // 16.
    results.zeros(2516 - results.size());
    EXPECT_EQ(m.results, results.b) << "KZ7MSN.CFG byte for byte";
    std::vector<uint8_t> career(80, 0);
    career[29] = 1;
    EXPECT_EQ(m.career, career) << "KZ7CAR.CFG: nobody was lost";
    // The second run starts from the same files, so a difference here would mean that something of
    // the first mission outlived msim_free().
    EXPECT_EQ(runs[1].calls, m.calls) << "a second run in the same process reports the same";
    EXPECT_EQ(runs[1].results, m.results) << "and writes the same files";
    EXPECT_EQ(runs[1].career, m.career);
}

} // namespace
