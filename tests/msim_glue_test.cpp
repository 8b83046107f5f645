// Tests of the mission-logic glue: node targets, completions and their radio, AI tasks, pickers, waking.
#include "ai.h"
#include "kit_ait.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "mech3d.h"
#include "msim.h"
#include "msim_world_fixture.h"
#include "mtbl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One log shared by the whole test file, because the hooks are plain functions that can't carry a
// test's own data. The world constructor empties it, so building a second world in a test drops
// the calls recorded so far.
std::vector<std::string> g_calls;

// Each lambda captures nothing, which lets it convert to a C function pointer; the leading context
// pointer is ignored. Both radio hooks write a "radio " line, and only the one with text adds a
// "|", so a test can tell which of the two was called.
void install_hooks(msim_state *s)
{
    s->hooks.on_radio = [](void *, const char *clip) { g_calls.push_back(std::string("radio ") + clip); };
    s->hooks.on_radio_msg = [](void *, const char *clip, const char *text) {
        g_calls.push_back(std::string("radio ") + clip + "|" + text);
    };
    // The position is cut to whole numbers so that the expected strings need no float formatting.
    s->hooks.on_sound = [](void *, int id, const float *p) {
        g_calls.push_back("sound " + std::to_string(id) + " at " + std::to_string((int)p[0]) + "," +
                          std::to_string((int)p[1]) + "," + std::to_string((int)p[2]));
    };
    s->hooks.sim_log = [](void *, const char *line) { g_calls.push_back(std::string("log ") + line); };
    s->hooks.cc_message = [](void *, const char *text, int32_t voice) {
        g_calls.push_back(std::string("cc ") + text + "|" + std::to_string(voice));
    };
}

// One placed unit of the hand-built world.
struct unit_spec {
    // Matched against node targets without regard to case, and several units may share a name.
    const char *name;
    // The group, which is also the index of the mission-logic table whose nodes give the unit its
    // tasks.
    int table;
    int alliance; // 1 hostile, 2 neutral
    int friendly;
    float x, z;
    // Defaulted so that a spec list names only the leaders; the others leave the seventh value
    // out.
    int leader = 0;
};

// A mission state built by hand: units (test_units: actors with a one-part
// hull, combat records) with names, groups and sides, one weapon each so they
// can attack, AI records, the kit's nine AI tables, nav points and buildings.
// The arrays live here; the state points at them.
struct world {
    // A copy would share nothing with the state it copied: the state holds raw pointers into this
    // object's vectors, and the three references below are bound to this object's own test_units.
    world(const world &) = delete;
    world &operator=(const world &) = delete;
    // Must stay declared before tu, which is constructed with s.get(); members are initialised in
    // the order of declaration and destroyed in reverse, so the state also outlives tu.
    std::unique_ptr<msim_state> s = std::make_unique<msim_state>();
    test_units tu;
    std::vector<world3d_actor> &actors = tu.actors;
    std::vector<combat_unit> &units = tu.units;
    std::vector<uint8_t> &visited = tu.visited;
    // Parallel arrays with one entry per unit, indexed like actors and units. In unit_target, -1
    // means the player, -2 no target, and 0 or more a unit index.
    std::vector<int32_t> asleep, unit_target, lance_order, lance_free;
    std::vector<ai_mech> ai;
    std::vector<float> power_up, provoke;
    std::vector<msim_bld> bld;
    ai_table tables[9];

    // Static because it runs in the constructor's initialiser list, before most members exist.
    // Coordinates are cut to whole units and every unit stands at height 0; a test that needs
    // another height sets jet_y afterwards.
    static std::vector<test_units::place> places(const std::vector<unit_spec> &specs)
    {
        std::vector<test_units::place> at;
        for (const unit_spec &u : specs) {
            at.push_back({static_cast<int32_t>(u.x), 0, static_cast<int32_t>(u.z)});
        }
        return at;
    }

    explicit world(const std::vector<unit_spec> &specs) : tu(s.get(), places(specs))
    {
        // The tables are encoded by the kit and read back through the real decoder, so units
        // choose their states from decoded data. EXPECT is used because a constructor can't make
        // the early return of ASSERT.
        for (int i = 0; i < 9; i++) {
            std::vector<uint8_t> p = kit_ait_payload(kit_game_ait(i)).b;
            EXPECT_EQ(ai_decode(p.data(), p.size(), &tables[i]), 0);
        }
        const size_t n = specs.size();
        // All per-unit arrays get their final size here, before their addresses go into the state
        // below. Growing one later could move its storage and leave the state with a dangling
        // pointer.
        ai.resize(n);
        asleep.assign(n, 0);
        // -2 is no target. Zero would mean unit 0, and -1 the player.
        unit_target.assign(n, -2);
        lance_order.assign(n, 0);
        lance_free.assign(n, 1);
        power_up.assign(n, 0.0f);
        provoke.assign(n, 0.0f);
        for (size_t k = 0; k < n; k++) {
            world3d_actor &a = actors[k];
            snprintf(a.text1, sizeof a.text1, "%s", specs[k].name);
            a.table = specs[k].table;
            a.alliance = specs[k].alliance;
            a.friendly = specs[k].friendly;
            a.leader = specs[k].leader;
            tu.arm(static_cast<int>(k));
            // Ratings rise by 10 per unit (100, 110, 120 and so on), so the choice by closest
            // rating has a distinct answer for each unit.
            units[k].rating = static_cast<uint16_t>(100 + 10 * k);
            ai_init(&ai[k], a.leader ? 5 : 1);
            ai[k].target_unit = -2;
        }
        // The fixed seed makes the random draws repeatable: the tests below rely on 21468 as the
        // first draw and 9988 as the second. Code that takes one more draw, or takes them in
        // another order, shifts the expected reaction and power-up times.
        s->rng = 12345;
        s->ai_mechs = ai.data();
        s->ai_tables = tables;
        s->ai_ready = 1;
        s->asleep = asleep.data();
        s->unit_target = unit_target.data();
        s->lance_order = lance_order.data();
        s->lance_free = lance_free.data();
        s->power_up_at = power_up.data();
        s->provoke = provoke.data();
        // No unit was hit by the player. A zero left here would mean unit 0 and make a neutral
        // unit 0 count as hostile.
        s->player_victim = -1;
        s->player_unit.rating = 130;
        s->player_unit.weapon_count = 1;
        g_calls.clear();
        install_hooks(s.get());
    }

    // The point's index, in order of the calls, is what a test combines with MSIM_HANDLE_NAV. The
    // default kinds let a reach node find the point; a test for another node kind passes that
    // kind's bit, since a point with other bits is not counted.
    void nav(const char *name, float x, float z, float radius, uint32_t kinds = 0x100)
    {
        msim_nav &n = s->navs[s->nav_count++];
        // Leaves height, reached, grouped and own_group at zero: a point not yet reached that
        // belongs to no particular group.
        memset(&n, 0, sizeof n);
        snprintf(n.name, sizeof n.name, "%s", name);
        n.x = x;
        n.z = z;
        n.radius = radius;
        n.kinds = kinds;
    }

    // Adds a square footprint of 200 by 200 units centred on x, z, with no height. The index in
    // order of the calls goes with MSIM_HANDLE_BLD, and hp 0 stands for a building already
    // destroyed.
    void building(const char *name, int hp, float x, float z)
    {
        msim_bld b;
        memset(&b, 0, sizeof b);
        snprintf(b.name, sizeof b.name, "%s", name);
        b.hp = hp;
        b.box_min[0] = x - 100;
        b.box_max[0] = x + 100;
        b.box_min[2] = z - 100;
        b.box_max[2] = z + 100;
        bld.push_back(b);
        // Set again after every push_back, because growing the vector may move the buildings.
        s->bld = bld.data();
        s->building_count = static_cast<int32_t>(bld.size());
    }

    // Table t's current node 0 of kind k naming target.
    mtbl_node &node(int t, uint32_t kind, const char *target)
    {
        mtbl_logic &l = s->logic;
        // The count only grows, so a node in table 2 makes three tables, of which 0 and 1 stay
        // empty unless a test fills them.
        l.count = l.count > t ? l.count : t + 1;
        mtbl_node &n = l.tables[t].nodes[0];
        // The table has exactly this one node, so a second call for the same table replaces kind
        // and target but keeps the other fields. The reference returned lets the test set those.
        l.tables[t].count = 1;
        n.kind = kind;
        snprintf(n.target, sizeof n.target, "%s", target);
        l.current[t] = 0;
        return n;
    }
};

// ---------------------------------------------------------------------------
// Node targets

TEST(MsimGlueTargets, SixteenAtMostUnitsBeforeNavPointsBeforeBuildings)
{
    // Fourteen units leave two of the sixteen places free. With three nav points and three
    // buildings of the same name there are 20 matches, which gives the "4 over" of the trace line.
    std::vector<unit_spec> specs(14, unit_spec{"raider", 1, 1, 0, 0, 0});
    world w(specs);
    // Dead units satisfy a destroy node, so the satisfied count shows how many of the sixteen
    // entries are units.
    for (auto &u : w.units) {
        u.dead = 1;
    }
    for (int i = 0; i < 3; i++) {
        // The destroy bit lets the nav points be counted at all. The buildings have no hit points,
        // so any that got a place would raise the satisfied count above 14.
        w.nav("RAIDER", 0, 0, 100, MTBL_DESTROY);
        w.building("Raider", 0, 0, 0);
    }
    kit_setenv("KZ7_TARGET_CAP_TRACE", "1");
    snprintf(w.s->mission, sizeof w.s->mission, "KCAPSCN1");
    testing::internal::CaptureStderr();
    int sat = -1;
    // Table 1 and node 4 matter here only for the trace line, which must name them.
    int n = cb_targets(w.s.get(), 1, 4, MTBL_DESTROY, "RAIDER", &sat);
    std::string err = testing::internal::GetCapturedStderr();
    kit_unsetenv("KZ7_TARGET_CAP_TRACE");
    EXPECT_EQ(n, 16) << "14 units, then 2 of the 3 nav points";
    EXPECT_EQ(sat, 14) << "the dead units; nav points never satisfy a destroy node, the cut buildings are not seen";
    EXPECT_EQ(err, "KCAPSCN1 table 1 node 4 target RAIDER: 4 over the 16\n");
}

TEST(MsimGlueTargets, WhatSatisfiesEachKind)
{
    // The player stands at the origin, so the first unit at 3000 is within the 20000 units of a
    // reach node and the second at 30000 is not.
    world w({{"Scout", 1, 1, 0, 3000, 0}, {"Scout", 1, 1, 0, 30000, 0}});
    // The first unit is dead and the second visited, so destroy and visit each count one, but a
    // different one. The dead unit still counts as reached.
    w.units[0].dead = 1;
    w.visited[1] = 1;
    // Carries the visit bit only, so the same name gives one match for a visit node and none for a
    // destroy node.
    w.nav("KNAV1", 0, 19000, 0, MTBL_VISIT);
    w.building("Depot", 0, 0, 500);
    w.building("Depot", 50, 0, 40000);
    w.s->player_unit.dead = 0;
    const struct {
        const char *what;
        uint32_t kind;
        const char *name;
        int count, satisfied;
    } cases[] = {
        {"no name", MTBL_DESTROY, nullptr, 0, 0},
        {"units, destroy: dead", MTBL_DESTROY, "scout", 2, 1},
        {"units, visit: visited", MTBL_VISIT, "SCOUT", 2, 1},
        {"units, reach: within 200 m of the player", MTBL_REACH, "Scout", 2, 1},
        {"units, leave: counted like reach", MTBL_LEAVE, "Scout", 2, 1},
        {"buildings, destroy: no hit points", MTBL_DESTROY2, "DEPOT", 2, 1},
        {"the player alive, destroy", MTBL_DESTROY, "userstar", 1, 0},
        {"the player, visit: never", MTBL_VISIT, "UserStar", 1, 0},
        {"the player, reach: the reference itself", MTBL_REACH, "UserStar", 1, 1},
        {"a nav point of other type bits", MTBL_DESTROY, "KNAV1", 0, 0},
        {"a nav point, visit: not yet reached", MTBL_VISIT, "KNAV1", 1, 0},
    };
    for (const auto &c : cases) {
        // Starts at a value no case expects, so the check also proves that the count is written
        // when nothing matches or no name is given.
        int sat = -1;
        EXPECT_EQ(cb_targets(w.s.get(), 0, 0, c.kind, c.name, &sat), c.count) << c.what;
        EXPECT_EQ(sat, c.satisfied) << c.what;
    }
    w.s->player_unit.dead = 1;
    int sat = -1;
    EXPECT_EQ(cb_targets(w.s.get(), 0, 0, MTBL_DESTROY, "UserStar", &sat), 1);
    EXPECT_EQ(sat, 1) << "the dead player satisfies a destroy node";
}

// A reach node of table 0 at a nav point without radius: 200 m; the point
// becomes reached only once the start-up phase is over, and only when it is
// the player's.
TEST(MsimGlueTargets, ReachNavPointWithoutRadius)
{
    // No units are needed: for table 0 the distance is measured from the player.
    world w({});
    w.nav("KNAV1", 0, 0, 0);
    w.s->navs[0].y = 0;
    w.s->startup_end = 5000.0f;
    w.s->now = 4000;
    const struct {
        float z;
        int within;
    } dist[] = {{20000.0f, 1}, {20001.0f, 0}};
    // The limit is inclusive: 20000 units (100 to the metre) are within, 20001 are not.
    for (const auto &d : dist) {
        w.s->player[2] = d.z;
        EXPECT_EQ(tgt_within(w.s.get(), 0, 1, 0), d.within) << d.z;
    }
    w.s->player[2] = 100.0f;
    int sat = -1;
    EXPECT_EQ(cb_targets(w.s.get(), 0, 0, MTBL_REACH, "KNAV1", &sat), 1);
    EXPECT_EQ(sat, 1);
    EXPECT_EQ(w.s->navs[0].reached, 0) << "within, but the start-up phase still runs";
    // The clock equal to startup_end already counts as over.
    w.s->now = 5000;
    tgt_within(w.s.get(), 0, 1, 0);
    EXPECT_EQ(w.s->navs[0].reached, 1) << "reached once the start-up phase is over";

    w.s->navs[0].reached = 0;
    // A grouped point is marked only when own_group is set too; the two flags are tried one after
    // the other with the player standing in the same place.
    w.s->navs[0].grouped = 1; // another group's point
    tgt_within(w.s.get(), 0, 1, 0);
    EXPECT_EQ(w.s->navs[0].reached, 0) << "not the player's point";
    w.s->navs[0].own_group = 1;
    tgt_within(w.s.get(), 0, 1, 0);
    EXPECT_EQ(w.s->navs[0].reached, 1) << "the player's own group's point";

    w.s->navs[0].reached = 0;
    // For a group table the leader is what gets measured, so with no units the answer is 0
    // although the player is next to the point.
    EXPECT_EQ(tgt_within(w.s.get(), 3, 1, 0), 0) << "a group table without a leader: never within";
}

// ---------------------------------------------------------------------------
// Completions: the radio of table 0 and the log lines

TEST(MsimGlueFinished, RadioOncePerNodeAndLogLines)
{
    world w({});
    // The success call must use ok_clip; fail_clip is filled with something else so that a mix-up
    // would show in the radio line.
    mtbl_node &n = w.node(0, MTBL_DESTROY, "KBASE");
    snprintf(n.ok_clip, sizeof n.ok_clip, "CUE31");
    snprintf(n.fail_clip, sizeof n.fail_clip, "NULL");
    // The double blank, the two tabs and the trailing blank show the difference: the radio text
    // has runs of white space reduced to one blank and none at the end, while the log quotes the
    // text unchanged.
    snprintf(n.text, sizeof n.text, "Destroy  the\t\tbase ");
    w.s->logic.shown[0][0] = 1;
    // Milliseconds; the log shows 12345 as seconds with one decimal, 12.3.
    w.s->now = 12345;
    // Called twice with the same node and success: the first call plays the radio before its two
    // log lines, the second only logs.
    cb_finished(w.s.get(), 0, 0, 1);
    cb_finished(w.s.get(), 0, 0, 1);
    const std::vector<std::string> want = {
        "radio CUE31|Destroy the base successful",
        "log   12.3s table 0 node 0 destroy ok target KBASE",
        "log         objective \"Destroy  the\t\tbase \" complete",
        "log   12.3s table 0 node 0 destroy ok target KBASE",
        "log         objective \"Destroy  the\t\tbase \" complete",
    };
    EXPECT_EQ(g_calls, want) << "one radio call; every completion is logged";
}

TEST(MsimGlueFinished, WhenTheRadioStaysQuiet)
{
    // All cases report a failure at time 10000. The end's message silences the radio from its own
    // time on, so 10000 is quiet and 10001 is not; an end_message_at of 0 means no such message is
    // set.
    const struct {
        const char *what;
        int table, shown, silent;
        int32_t end_message_at;
        const char *text;
        bool radio_msg_hook;
        const char *want; // the radio call, "" none
    } cases[] = {
        {"a group table", 1, 1, 0, 0, "Go", true, ""},
        {"a silent failure", 0, 1, 1, 0, "Go", true, ""},
        {"the end's message time has come", 0, 1, 0, 10000, "Go", true, ""},
        {"the end's message time still ahead", 0, 1, 0, 10001, "Go", true, "radio |Go failed"},
        {"a hidden node: no text, no clip", 0, 0, 0, 0, "Go", true, ""},
        {"a text beginning with a blank", 0, 1, 0, 0, " Go", true, ""},
        {"without the text hook, no clip: nothing", 0, 1, 0, 0, "Go", false, ""},
    };
    for (const auto &c : cases) {
        // A new world for each case empties the call log and puts back the hooks that an earlier
        // case removed.
        world w({});
        w.node(c.table, MTBL_PROTECT, "");
        snprintf(w.s->logic.tables[c.table].nodes[0].text, 61, "%s", c.text);
        w.s->logic.shown[c.table][0] = c.shown;
        w.s->logic.silent = c.silent;
        w.s->end_message_at = c.end_message_at;
        w.s->now = 10000;
        // Without the log hook, the recorded calls are the radio's alone and can be compared with
        // the one expected line.
        w.s->hooks.sim_log = nullptr;
        if (!c.radio_msg_hook) {
            w.s->hooks.on_radio_msg = nullptr;
        }
        cb_finished(w.s.get(), c.table, 0, 0);
        EXPECT_EQ(g_calls, c.want[0] ? std::vector<std::string>{c.want} : std::vector<std::string>{}) << c.what;
    }
    world w({});
    w.node(0, MTBL_PROTECT, "");
    snprintf(w.s->logic.tables[0].nodes[0].fail_clip, 10, "CUE40");
    // With no text hook the clip goes through on_radio, so the line has no "|" and no text.
    w.s->hooks.on_radio_msg = nullptr;
    w.s->hooks.sim_log = nullptr;
    cb_finished(w.s.get(), 0, 0, 0);
    EXPECT_EQ(g_calls, std::vector<std::string>{"radio CUE40"}) << "the clip alone without the text hook";
}

// ---------------------------------------------------------------------------
// Node assignment

// Group 2: leader 0 and units 1 to 3, all idle; a destroy node naming two
// depots needs one unit per depot.
struct depot_world : world {
    // Unit and building indices follow the order given here: the leader is unit 0 and the depots
    // are buildings 0 and 1. The tests below depend on those numbers, and on the start-up phase
    // being over from the beginning.
    depot_world()
        : world({{"lead", 2, 1, 0, 0, 0, 1}, {"b", 2, 1, 0, 0, 0}, {"c", 2, 1, 0, 0, 0}, {"d", 2, 1, 0, 0, 0}})
    {
        building("DEPOT", 100, 1000, 0);
        building("DEPOT", 100, 2000, 0);
        node(2, MTBL_DESTROY, "depot").assign_count = 1;
        s->startup_end = 0.0f;
    }
};

TEST(MsimGlueNodes, ServedCandidateMovesOnToTheNext)
{
    depot_world w;
    // A unit counts towards a target by its task handle while it is in the target state. Two units
    // on depot 0 exceed the one needed, so the search has to go on to depot 1.
    for (int k : {1, 2}) {
        w.ai[k].state = AI_TARGET;
        w.ai[k].task = MSIM_HANDLE_BLD | 0;
    }
    node_assign(w.s.get(), 2, 0);
    const ai_mech &a = w.ai[3];
    EXPECT_EQ(a.task, MSIM_HANDLE_BLD | 1) << "depot 0 already has its unit (two, one needed): depot 1";
    EXPECT_EQ(a.state, AI_TARGET);
    EXPECT_EQ(a.prev_state, AI_IDLE);
    EXPECT_EQ(a.attack, 1);
    EXPECT_EQ(a.target_unit, -2) << "a building is no unit target";
    // The value fixes which random draw is used: 21468 mod 10 is 8, and 8 x 18 is 144. An extra
    // draw before it would change the result.
    EXPECT_EQ(a.react, 144.0f) << "the first draw 21468 mod 10 = 8, x 18 ticks";
    EXPECT_EQ(w.ai[0].state, AI_IDLE) << "the leader only when nobody else is idle";
    EXPECT_TRUE(g_calls.empty()) << "an awake unit is not woken";

    // Unit 3 now serves depot 1 and two units serve depot 0, so the idle leader is left alone.
    node_assign(w.s.get(), 2, 0);
    EXPECT_EQ(w.ai[0].state, AI_IDLE) << "every depot is served";
}

TEST(MsimGlueNodes, GroupWithOneLiveUnit)
{
    // Units 1 to 3 destroyed, no assign count: the one live unit (the
    // leader) is needed once per depot and takes the first.
    depot_world w;
    // With no count given, the number needed per target comes from the group's live units instead.
    w.s->logic.tables[2].nodes[0].assign_count = 0;
    for (int k : {1, 2, 3}) {
        w.units[k].dead = 1;
    }
    node_assign(w.s.get(), 2, 0);
    EXPECT_EQ(w.ai[0].state, AI_TARGET) << "the leader, the group's only live unit, is tasked";
    EXPECT_EQ(w.ai[0].task, MSIM_HANDLE_BLD | 0) << "the first depot, served by nobody";
    for (int k : {1, 2, 3}) {
        EXPECT_EQ(w.ai[k].state, AI_IDLE) << "a destroyed unit takes no task: " << k;
    }
}

TEST(MsimGlueNodes, AsleepUnitsAreNotTaskedAndTheTaskedOneWakes)
{
    depot_world w;
    w.asleep[1] = 1;
    // Units 2 and 3 are in the target state with no task handle: too busy to be picked, yet not
    // counted for either depot, so depot 0 is still open.
    w.ai[2].state = AI_TARGET;
    w.ai[3].state = AI_TARGET;
    w.s->now = 2000;
    // Unit 1 sleeps, units 2 and 3 are busy: the leader takes the task.
    node_assign(w.s.get(), 2, 0);
    EXPECT_EQ(w.ai[0].task, MSIM_HANDLE_BLD | 0) << "no idle unit but the leader";
    EXPECT_EQ(w.ai[1].state, AI_IDLE) << "a sleeping unit takes no task";

    // Assigning the leader used up the first random draw for its reaction time, so this wake gets
    // the second.
    ai_wake(w.s.get(), 1);
    EXPECT_EQ(w.asleep[1], 0);
    // Both power-up times in this file fit 1092 + draw mod 364 ticks of 1000/182 ms: 9988 mod 364
    // is 160, which gives 1252 ticks, or about 6879 ms.
    EXPECT_EQ(w.power_up[1], 2000.0f + 6879.12109f) << "the next draw 9988: 1252 ticks";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"sound 260 at 0,0,0", "cc Enemy power-up detected|74"}));
}

TEST(MsimGlueNodes, StateBySideModeLockAndTableRules)
{
    // Unit 1 is the one observed, as the first idle unit that is not the leader. Side modes 1 and
    // 2 give side bits 2 and 1, while an instant node sets none even with side mode 1.
    const struct {
        const char *what;
        uint32_t kind;
        int side_mode, locked;
        int state, side_bits, waypoints;
    } cases[] = {
        {"destroy", MTBL_DESTROY, 0, 0, AI_TARGET, 0, 0},
        {"protect: patrol around the depot", MTBL_PROTECT, 0, 0, AI_PATROL, 0, 4},
        {"reach", MTBL_REACH, 2, 0, AI_GODIRECT, 1, 0},
        {"visit", MTBL_VISIT, 1, 0, AI_TARGET, 2, 0},
        {"instant: no new state", MTBL_INSTANT, 1, 0, AI_IDLE, 0, 0},
        {"a locked unit keeps its state, not its side bits", MTBL_DESTROY, 1, 1, AI_IDLE, 2, 0},
    };
    for (const auto &c : cases) {
        // Fresh for each case, since an assignment leaves its unit busy and uses up a random draw.
        depot_world w;
        mtbl_node &n = w.s->logic.tables[2].nodes[0];
        n.kind = c.kind;
        n.side_mode = c.side_mode;
        w.ai[1].locked = c.locked;
        node_assign(w.s.get(), 2, 0);
        EXPECT_EQ(w.ai[1].state, c.state) << c.what;
        EXPECT_EQ(w.ai[1].side_bits, c.side_bits) << c.what;
        EXPECT_EQ(w.ai[1].waypoint_count, c.waypoints) << c.what;
    }
    depot_world w;
    // The list of the unit's tables ends at -1, so only AI table 1 remains to offer states.
    w.ai[1].tables[0] = 1; // FDEFEND only: patrol, no target state
    w.ai[1].tables[1] = -1;
    node_assign(w.s.get(), 2, 0);
    EXPECT_EQ(w.ai[1].state, AI_IDLE) << "the unit's tables do not allow the target state";
}

TEST(MsimGlueNodes, UnitTargetsAndGuardPoints)
{
    world w({{"lead", 2, 1, 0, 0, 0, 1}, {"b", 2, 1, 0, 0, 0}, {"convoy", 3, 1, 0, 500, 700}});
    w.node(2, MTBL_DESTROY, "CONVOY");
    node_assign(w.s.get(), 2, 0);
    // Unit handles hold the index plus one, because plain MSIM_HANDLE_UNIT is the player: unit 2
    // gives 3. Building and nav point handles hold the index itself.
    EXPECT_EQ(w.ai[1].task, MSIM_HANDLE_UNIT | 3);
    EXPECT_EQ(w.ai[1].target_unit, 2) << "a unit candidate becomes the unit target";

    world p({{"lead", 2, 1, 0, 0, 0, 1}, {"b", 2, 1, 0, 0, 0}});
    p.s->player[0] = 100;
    p.s->player[2] = 200;
    p.node(2, MTBL_PROTECT, "UserStar");
    node_assign(p.s.get(), 2, 0);
    ASSERT_EQ(p.ai[1].waypoint_count, 4);
    // The points go round in the order -x, -z, +x, +z, each 10000 units from the player: with x at
    // 100, the first is 100 - 10000 = -9900.
    const float want[4][2] = {{-9900, 200}, {100, -9800}, {10100, 200}, {100, 10200}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(p.ai[1].waypoints[i][0], want[i][0]) << "guard point " << i << ": 100 m around the player";
        EXPECT_EQ(p.ai[1].waypoints[i][1], want[i][1]) << i;
    }
    EXPECT_EQ(p.ai[1].target_unit, -2) << "a patrol has no unit target";

    ai_mech full;
    ai_init(&full, 1);
    // Leaves room for two of the four guard points in a list of 16; the rest must be dropped, not
    // written past the end.
    full.waypoint_count = 14;
    p.building("TOWER", 10, 0, 0);
    guard_enter(p.s.get(), &full, MSIM_HANDLE_BLD | 0);
    EXPECT_EQ(full.waypoint_count, 16) << "two points fit";
    EXPECT_EQ(full.waypoints[14][0], -25000.0f) << "250 m around a building";
}

// The step catches node assignment up in whole ticks, at least one call.
TEST(MsimGlueNodes, StepCallsOncePerTick)
{
    // 5 x 0.182 + 0.5 is 1.41, so one call; 20 x 0.182 + 0.5 is 4.14, so four. Each call tasks one
    // unit, and five followers are enough to show four calls.
    const struct {
        int32_t dt;
        int tasked;
    } cases[] = {{5, 1}, {20, 4}};
    for (const auto &c : cases) {
        world w({{"lead", 2, 1, 0, 0, 0, 1}, {"a", 2, 1, 0, 0, 0}, {"b", 2, 1, 0, 0, 0}, {"c", 2, 1, 0, 0, 0},
                 {"d", 2, 1, 0, 0, 0}, {"e", 2, 1, 0, 0, 0}});
        w.building("DEPOT", 100, 1000, 0);
        w.node(2, MTBL_DESTROY, "DEPOT").all_of = 1;
        // One entry per unit; the state keeps only the pointer.
        std::vector<int32_t> seen(6, 0);
        w.s->node_seen = seen.data();
        w.s->logic.result_time[2] = -1;
        msim_step(w.s.get(), c.dt);
        // The task handle stays while the per-unit update that follows may change the state.
        int tasked = 0;
        for (const ai_mech &a : w.ai) {
            tasked += a.task != 0 ? 1 : 0;
        }
        EXPECT_EQ(tasked, c.tasked) << c.dt << " ms: (int)(dt x 0.182 + 0.5) calls";
        // The vector is destroyed before the world, so the state must let go of it first.
        w.s->node_seen = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Posted enemies

TEST(MsimGlueGroup, ClosestRatingAmongTheFriendlyUnits)
{
    // Unit ratings 100, 110, 120, 130 (k x 10 + 100); the target's 125.
    world w({{"a", 0, 0, 1, 0, 0}, {"b", 0, 0, 1, 0, 0}, {"c", 0, 0, 0, 0, 0}, {"d", 0, 0, 1, 0, 0},
             {"enemy", 1, 1, 0, 0, 0}});
    // Makes c (120) and d (130) equally close, 5 away; both are ruled out for other reasons, which
    // leaves b at 15 ahead of a at 25.
    w.units[4].rating = 125;
    w.ai[3].fleeing = 1;
    // The arguments after the state are the group, the preferred unit (-1 for none) and the
    // enemy's index (-1 for the player).
    group_assign(w.s.get(), 0, -1, 4);
    EXPECT_EQ(w.ai[1].state, AI_TARGET) << "c (120) is not friendly, d (130) flees: b (110)";
    // The lock keeps node assignment from giving the unit a new state while it goes after the
    // posted enemy.
    EXPECT_EQ(w.ai[1].locked, 1);
    EXPECT_EQ(w.ai[1].target_unit, 4);
    EXPECT_EQ(w.ai[1].react, 144.0f);

    group_assign(w.s.get(), 0, -1, 4);
    EXPECT_EQ(w.ai[0].state, AI_TARGET) << "b is busy now: a";
    group_assign(w.s.get(), 0, -1, 4);
    EXPECT_EQ(w.ai[2].state, AI_IDLE) << "nobody left";
    // c is not friendly and was passed over three times, so only its being named as preferred gets
    // it the task.
    group_assign(w.s.get(), 0, 2, -1);
    EXPECT_EQ(w.ai[2].state, AI_TARGET) << "the preferred unit when no other passes";
    EXPECT_EQ(w.ai[2].target_unit, -1) << "against the player";

    world q({{"a", 0, 0, 1, 0, 0}});
    // Each condition is put back before the next is tried, so every refusal has a single cause;
    // the last check shows the unit is accepted once all are restored.
    q.lance_order[0] = 3;
    EXPECT_EQ(assign_ok(q.s.get(), 0), 0) << "a unit under a lance order";
    q.lance_order[0] = 0;
    q.lance_free[0] = 0;
    EXPECT_EQ(assign_ok(q.s.get(), 0), 0) << "a lance member not set free";
    q.lance_free[0] = 1;
    q.units[0].weapon_count = 0;
    EXPECT_EQ(assign_ok(q.s.get(), 0), 0) << "no weapon range";
    q.units[0].weapon_count = 1;
    EXPECT_EQ(assign_ok(q.s.get(), 0), 1);
}

TEST(MsimGlueGroup, StepSendsThePostedEnemy)
{
    world w({{"a", 0, 0, 1, 0, 0}, {"enemy", 1, 1, 0, 0, 0}});
    // A posted enemy is stored as its index plus 2, which keeps 0 for nothing posted and leaves 1
    // for the player (-1). Unit 1 is therefore 3, and the step sets the field back to 0 once it is
    // handled.
    w.s->star_post = 1 + 2;
    w.s->ai_ready = 0; // the posting stage alone, without the per-unit update after it
    msim_step(w.s.get(), 10);
    EXPECT_EQ(w.ai[0].state, AI_TARGET);
    EXPECT_EQ(w.ai[0].target_unit, 1) << "star_post - 2";
    EXPECT_EQ(w.s->star_post, 0);
}

// ---------------------------------------------------------------------------
// Pickers

TEST(MsimGluePick, WhoPicksThePlayer)
{
    // The wanted value is c7_pick's result: -1 the player, -2 nobody. A victim of 0 names this
    // very unit, the only one in the world.
    const struct {
        const char *what;
        int alliance, friendly;
        float provoke;
        int victim;
        int want;
    } cases[] = {
        {"a hostile unit", 1, 0, 0, -1, -1},
        {"a neutral unit", 2, 0, 0, -1, -2},
        {"a provoked neutral unit", 2, 0, 1.5f, -1, -1},
        {"a neutral unit the player hit", 2, 0, 0, 0, -1},
        {"a unit of the player's side", 0, 1, 0, -1, -2},
    };
    for (const auto &c : cases) {
        world w({{"u", 1, c.alliance, c.friendly, 0, 0}});
        w.provoke[0] = c.provoke;
        w.s->player_victim = c.victim;
        w.s->player[2] = 5000;
        float nearest = 0;
        EXPECT_EQ(c7_pick(w.s.get(), 0, &nearest), c.want) << c.what;
        // The distance stays at 1e30 when nobody is picked, so a caller comparing distances finds
        // nothing in range.
        EXPECT_EQ(nearest, c.want == -1 ? 5000.0f : 1e30f) << c.what;
    }
}

TEST(MsimGluePick, NearestEnemyAndGroupMates)
{
    // Unit 0 (group 1, hostile) with a friendly unit at 3000 and one at 4000
    // without a model; its group mate 1 attacks the nearer one.
    world w({{"u", 1, 1, 0, 0, 0}, {"mate", 1, 1, 0, 0, 100}, {"f1", 0, 0, 1, 0, 3000}, {"f2", 0, 0, 1, 0, 4000},
             {"f3", 0, 0, 1, 0, 2000}});
    w.s->player[2] = 9000;
    // Unit 4, at 2000, is the one without a model. It still sets the nearest distance but can't be
    // picked, so the pick is f1 at 3000 while the distance reads 2000.
    w.actors[4].repr.part_count = 0;
    float nearest = 0;
    EXPECT_EQ(c7_pick(w.s.get(), 0, &nearest), 2) << "the nearest enemy with a model";
    EXPECT_EQ(nearest, 2000.0f) << "the nearest enemy of any kind";

    // Only the mate's state and target change, so the different pick comes from group mates not
    // doubling up on one enemy.
    w.ai[1].state = AI_ATTACK;
    w.unit_target[1] = 2;
    EXPECT_EQ(c7_pick(w.s.get(), 0, &nearest), -1)
        << "f1 is the mate's: the bar is 3000, f2 at 4000 loses, the player at 9000 stays the pick";

    // A protect node as the group's current node lifts that rule, and f1 can be picked again.
    w.node(1, MTBL_PROTECT, "");
    EXPECT_EQ(c7_pick(w.s.get(), 0, &nearest), 2) << "guarding: group mates' targets are shared";

    float x, z, y, h, top;
    int idx;
    ASSERT_EQ(pick_enemy(w.s.get(), 0, &x, &z, &y, &h, &top, &idx), 1);
    EXPECT_EQ(idx, 2) << "the nearest enemy with a model";
    EXPECT_EQ(z, 3000.0f);
    EXPECT_EQ(top, 600.0f);

    // Unit 3 is farther away than unit 2 and still wins, because a target already chosen comes
    // before any search by distance.
    w.unit_target[0] = 3;
    pick_enemy(w.s.get(), 0, &x, &z, &y, &h, &top, &idx);
    EXPECT_EQ(idx, 3) << "the per-unit update's target first";

    // The target has to be cleared first, or it would be taken before the task is looked at.
    w.unit_target[0] = -2;
    w.ai[0].state = AI_TARGET;
    w.nav("KNAV1", 700, 800, 50);
    w.ai[0].task = MSIM_HANDLE_NAV | 0;
    ASSERT_EQ(pick_enemy(w.s.get(), 0, &x, &z, &y, &h, &top, &idx), 1);
    EXPECT_EQ(idx, -3) << "a nav point task";
    EXPECT_EQ(x, 700.0f);
    EXPECT_EQ(z, 800.0f);

    // Only nav point 0 exists; an index past the count makes the call report no target rather than
    // read an unused entry.
    w.ai[0].task = MSIM_HANDLE_NAV | 5;
    EXPECT_EQ(pick_enemy(w.s.get(), 0, &x, &z, &y, &h, &top, &idx), 0) << "a task naming no nav point";
    // The count was zeroed only to hide the model. It has to be back before the world is
    // destroyed, or the hull's part would not be released.
    w.actors[4].repr.part_count = 1; // its hull is freed with the others
}

// Inside a stage the live-unit scans look at the roster of the units alive at
// its start: a unit dead before it is not listed, and one killed during it is
// still listed but no longer picked, exactly as a scan of every unit decides;
// a group's leader, once found, is kept until it dies.
TEST(MsimGluePick, TheRosterGivesTheAnswersOfEveryUnit)
{
    world w({{"u", 1, 1, 0, 0, 0, 1}, {"mate", 1, 1, 0, 0, 100}, {"f1", 0, 0, 1, 0, 3000}, {"f2", 0, 0, 1, 0, 4000},
             {"f3", 0, 0, 1, 0, 2000}});
    w.s->player[2] = 9000;
    // This unit is left out of the roster built below, while units killed later stay in it.
    w.units[3].dead = 1; // before the stage
    struct answers {
        int pick, leader, enemy, mate_enemy;
        float nearest;
        // Compares every field, including the float exactly, which holds because both scans must
        // come to the same distance and not just a close one.
        bool operator==(const answers &) const = default;
    };
    // Asks both scans the same four questions; the positions are not wanted, so null is passed for
    // them.
    auto ask = [&] {
        answers a{};
        a.pick = c7_pick(w.s.get(), 0, &a.nearest);
        a.leader = group_leader(w.s.get(), 1);
        pick_enemy(w.s.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, &a.enemy);
        pick_enemy(w.s.get(), 1, nullptr, nullptr, nullptr, nullptr, nullptr, &a.mate_enemy);
        return a;
    };
    std::vector<msim_roster_unit> roster;
    for (int k = 0; k < 5; k++) {
        if (!w.units[k].dead) {
            // The side is stored as 0 for a friendly unit whatever its alliance says, matching how
            // the scan of every unit treats friendly units.
            roster.push_back({k, w.actors[k].table, w.actors[k].friendly ? 0 : w.actors[k].alliance, 1});
        }
    }
    w.s->roster = roster.data();
    w.s->roster_count = static_cast<int32_t>(roster.size());
    // One remembered leader per table, with -2 for not looked up yet, since -1 or a unit index
    // could be taken for an answer.
    std::vector<int32_t> leaders(MTBL_MAX_TABLES, -2); // none asked yet
    w.s->roster_leader = leaders.data();

    const struct {
        const char *what;
        int kill;      // killed during the stage, -1 none
        answers want;  // what both scans give
    } cases[] = {
        {"nobody killed", -1, {4, 0, 4, 4, 2000.0f}},
        {"the nearest enemy killed", 4, {2, 0, 2, 2, 3000.0f}},
        {"the leader killed as well", 0, {2, 1, 2, 2, 3000.0f}},
    };
    // The kills add up: unit 4 is still dead when the leader goes. The roster and the remembered
    // leaders are not rebuilt between cases, so the last case shows that a dead leader is looked
    // up again.
    for (const auto &c : cases) {
        if (c.kill >= 0) {
            w.units[c.kill].dead = 1;
        }
        // The full scan runs first and gives the reference answer; the roster is then switched on
        // over the same state.
        w.s->roster_on = 0;
        const answers every = ask();
        w.s->roster_on = 1;
        const answers listed = ask();
        EXPECT_TRUE(every == c.want) << c.what << ": every unit gives pick " << every.pick << " leader "
                                     << every.leader << " enemy " << every.enemy << " nearest " << every.nearest;
        EXPECT_TRUE(listed == c.want) << c.what << ": the roster gives pick " << listed.pick << " leader "
                                      << listed.leader << " enemy " << listed.enemy << " nearest " << listed.nearest;
    }
    // The roster vectors are destroyed before the world, so the state gives up its pointers here.
    w.s->roster_on = 0;
    w.s->roster = nullptr;
    w.s->roster_leader = nullptr;
}

TEST(MsimGluePick, TaskPositions)
{
    world w({{"u", 1, 1, 0, 400, 500}});
    w.units[0].jet_y = 70;
    w.nav("KNAV1", 1, 2, 50);
    w.building("B", 10, 3000, 4000);
    w.building("B", 0, 0, 0);
    // The handle's upper part is the kind and its lower part the number. Units and buildings give
    // a fixed radius of 10000; the nav point's own 50 is raised to 100.
    const struct {
        const char *what;
        int32_t handle;
        int ok;
        float x, y, z, r;
    } cases[] = {
        {"the player", MSIM_HANDLE_UNIT, 1, 0, 0, 0, 10000},
        {"unit 0", MSIM_HANDLE_UNIT | 1, 1, 400, 70, 500, 10000},
        {"no unit 1", MSIM_HANDLE_UNIT | 2, 0, 0, 0, 0, 0},
        {"a nav point: its radius, at least 100", MSIM_HANDLE_NAV | 0, 1, 1, 0, 2, 100},
        {"a standing building: its box centre", MSIM_HANDLE_BLD | 0, 1, 3000, 0, 4000, 10000},
        {"a destroyed building", MSIM_HANDLE_BLD | 1, 0, 0, 0, 0, 0},
        {"another kind", 0x30000, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        float p[3] = {0, 0, 0}, r = 0;
        // Position and radius are compared only on success; for a refused handle just the result
        // counts.
        ASSERT_EQ(task_pos(w.s.get(), c.handle, p, &r), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(p[0], c.x) << c.what;
            EXPECT_EQ(p[1], c.y) << c.what;
            EXPECT_EQ(p[2], c.z) << c.what;
            EXPECT_EQ(r, c.r) << c.what;
        }
    }
    w.units[0].dead = 1;
    float p[3], r;
    EXPECT_EQ(task_pos(w.s.get(), MSIM_HANDLE_UNIT | 1, p, &r), 0) << "a dead unit";
}

// ---------------------------------------------------------------------------
// Waking and acting

TEST(MsimGlueWake, UnitUp)
{
    world w({{"u", 1, 1, 0, 0, 0}});
    w.s->now = 1000;
    // The untouched unit is up, so each refusal below comes from the one change its case makes.
    EXPECT_EQ(unit_up(w.s.get(), 0, &w.ai[0]), 1);
    const struct {
        const char *what;
        void (*set)(world &);
    } cases[] = {
        {"powering up", [](world &x) { x.power_up[0] = 1000.5f; }},
        {"shut down", [](world &x) { x.units[0].shutdown = 1; }},
        {"asleep", [](world &x) { x.asleep[0] = 1; }},
        {"resting", [](world &x) { x.ai[0].state = AI_REST; }},
        {"in the shutdown state", [](world &x) { x.ai[0].state = AI_SHUTDOWN; }},
    };
    for (const auto &c : cases) {
        world x({{"u", 1, 1, 0, 0, 0}});
        x.s->now = 1000;
        c.set(x);
        EXPECT_EQ(unit_up(x.s.get(), 0, &x.ai[0]), 0) << c.what;
    }
    // The index is past the last unit and the AI record is null, so it has to be refused before
    // either is used.
    EXPECT_EQ(unit_up(w.s.get(), 5, nullptr), 0) << "no such unit";
}

TEST(MsimGlueWake, PowerUpSoundsAndWarning)
{
    // The clock is 3000 in every case: a start-up phase ending at 3000 is over, one ending at
    // 3000.5 is not. Only hostile units are bound by that phase and by the player being alive; the
    // others play their own sound even with its end at 9000.
    const struct {
        const char *what;
        int alliance, friendly;
        float startup_end;
        int player_dead;
        std::vector<std::string> want;
    } cases[] = {
        {"a hostile unit after the start-up phase", 1, 0, 3000.0f, 0,
         {"sound 260 at 10,20,30", "cc Enemy power-up detected|74"}},
        {"a hostile unit during the start-up phase", 1, 0, 3000.5f, 0, {}},
        {"a hostile unit, the player destroyed", 1, 0, 0.0f, 1, {}},
        {"a neutral unit", 2, 0, 9000.0f, 0, {"sound 247 at 10,20,30"}},
        {"a friendly unit", 1, 1, 9000.0f, 0, {"sound 247 at 10,20,30"}},
    };
    for (const auto &c : cases) {
        world w({{"u", 1, c.alliance, c.friendly, 10, 30}});
        w.units[0].jet_y = 20;
        w.asleep[0] = 1;
        w.s->now = 3000;
        w.s->startup_end = c.startup_end;
        w.s->player_unit.dead = c.player_dead;
        ai_wake(w.s.get(), 0);
        EXPECT_EQ(g_calls, c.want) << c.what;
        // The first draw, 21468, mod 364 is 356, and 1092 + 356 is 1448 ticks, or about 7956 ms.
        // It is the same in each case, so the time is set even when the wake makes no sound.
        EXPECT_EQ(w.power_up[0], 3000.0f + 7956.04395f) << c.what << ": 6 to 8 s from now (1448 ticks)";
        // Emptied so that the second wake is judged alone; the first one cleared the asleep flag,
        // which must make this call do nothing.
        g_calls.clear();
        ai_wake(w.s.get(), 0);
        EXPECT_TRUE(g_calls.empty()) << c.what << ": an awake unit is not woken again";
    }
}

} // namespace
