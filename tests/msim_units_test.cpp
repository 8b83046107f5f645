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
    g.units.insert(g.units.begin(), mate);
    g.navs.push_back({"KMEET", 0, 0, 6000, 0, 30, "meet"});
    kit_mtbl_node meet = node_of(MTBL_REACH, "enemy one");
    meet.shown = 'V';
    meet.required = 'M';
    meet.objective_type = 1;
    meet.mode = 1;
    meet.text = "Meet the enemy lance";
    meet.ok_clip = "CUE11";
    g.tables[0].nodes = {meet};
    kit_mtbl_node walk = node_of(MTBL_REACH, "KMEET");
    walk.conds = {{'S', 0, 1}};
    g.tables[1].nodes.push_back(walk);
    return g;
}

// What one run of the two lances showed, step by step.
struct meeting {
    int32_t over_at = -1;
    float lowest_leader_z = 1e9f;
    bool leader_on_ground_box = false; // stood 200 cm up, on the platform
    bool leader_blocked = false;       // ran into the wall
    bool mate_touched_player = false;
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

float dist2d(float ax, float az, float bx, float bz)
{
    return std::sqrt((ax - bx) * (ax - bx) + (az - bz) * (az - bz));
}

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
    while (!s->over && s->now < 120000) {
        msim_step(s, 100);
        const float lz = uz(s, 1);
        m.lowest_leader_z = std::min(m.lowest_leader_z, lz);
        m.leader_on_ground_box = m.leader_on_ground_box || (s->units[1].jet_y == 200.0f && s->units[1].ground_y == 200.0f);
        m.leader_blocked = m.leader_blocked || s->units[1].collided == 1;
        m.mate_touched_player = m.mate_touched_player || s->contact[0] == 1; // the player (-1) + 2
    }
    m.over_at = s->over ? s->now : -1;
    m.leader_state = s->ai_mechs[1].state;
    m.member_state = s->ai_mechs[2].state;
    m.mate_state = s->ai_mechs[0].state;
    // The member's slot: the leader's place plus its offset turned by the leader's heading; the mate's the same around the player.
    float sh, ch;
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
    game.boxes = {{0, -1300, 22000, 1500}, {600, 0, 28500, 800}};
    game.formations = {{"echelonl", 0, {{-3000, -4000, 0}}}};
    msim_game g;
    ASSERT_TRUE(g.write(game));
    std::vector<meeting> runs;
    for (int run = 0; run < 2; run++) {
        runs.push_back(run_meeting(g, game));
        msim_free(g.sim.get());
    }
    const meeting &m = runs[0];
    EXPECT_EQ(m.over_at, 37000) << "won at 16.3 s (end second 16), over 20 s after the end second";
    EXPECT_TRUE(m.leader_blocked) << "the leader runs into the wall";
    EXPECT_TRUE(m.leader_on_ground_box) << "and walks over the platform";
    EXPECT_TRUE(m.mate_touched_player) << "the mate brushes past the player";
    EXPECT_LT(m.lowest_leader_z, 20000.0f) << "the leader came within 200 m of the player";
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
    results.zeros(2516 - results.size());
    EXPECT_EQ(m.results, results.b) << "KZ7MSN.CFG byte for byte";
    std::vector<uint8_t> career(80, 0);
    career[29] = 1;
    EXPECT_EQ(m.career, career) << "KZ7CAR.CFG: nobody was lost";
    EXPECT_EQ(runs[1].calls, m.calls) << "a second run in the same process reports the same";
    EXPECT_EQ(runs[1].results, m.results) << "and writes the same files";
    EXPECT_EQ(runs[1].career, m.career);
}

} // namespace
