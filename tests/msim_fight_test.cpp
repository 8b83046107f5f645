// A whole mission decided by fire: the player's lance against a hostile lance on the kit's game folder,
// run to its end with the results and career files checked byte for byte; the same mission twice in one
// process and once in another process writes the same files. The player fights alone against units that
// fire without AI tables, and with two mates against a lance the AI drives.
#include "msim_game_fixture.h"

#include "combat.h"
#include "fx.h"
#include "kit_bytes.h"
#include "kit_mek.h"
#include "mtbl.h"
#include "wincompat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const uint32_t CODE_LASER = 2201;   // weapon row 22: 8 damage, 101,920 cm
const uint32_t CODE_MISSILES = 301; // weapon row 3: guided missiles

// The loadout both lances carry: lasers in both arms and the centre torso,
// light armour.
std::vector<uint8_t> fight_loadout(const char *name, int lasers, bool missiles = false)
{
    kit_mek_design d;
    d.name = name;
    kit_mek_set_armour(d, 12, 6, 8);
    const int locs[3] = {4, 5, 2};
    for (int i = 0; i < lasers; i++) {
        kit_mek_add_weapon(d, locs[i % 3], CODE_LASER);
    }
    if (missiles) {
        kit_mek_add_weapon(d, 1, CODE_MISSILES);
        kit_mek_add_ammo(d, 3, 10000 + CODE_MISSILES, CODE_MISSILES);
    }
    return kit_mek(d);
}

kit_mtbl_node destroy_node(const char *target)
{
    kit_mtbl_node n;
    n.kind = MTBL_DESTROY;
    n.mode = 1; // no conditions and "all": active from the start
    n.target = target;
    return n;
}

// The mission: the player (a lance of one) at KSTART0 facing the hostile lance of two units
// ("raider") at KSTART1, 300 m away, facing back. Without the AI's tables
// the hostile units hold their place and fire at the player under their
// table's destroy order against the player's group; table 0 orders the
// player to destroy the raiders.
kit_game fight_game()
{
    kit_game g = kit_game_standard();
    g.ait_present[8] = false; // no AI decisions
    for (auto &level : g.models[0].unit.levels) {
        for (kit_unit_object &o : level) {
            o.half = 250; // bodies that fill the space their parts span
        }
    }
    for (kit_game_unit &u : g.units) {
        u.variant = "ka00war";
        u.pilot = "raider";
    }
    kit_mtbl_node win = destroy_node("raider");
    win.shown = 'V';
    win.required = 'M';
    win.objective_type = 1;
    win.text = "Destroy the raiders";
    g.tables[0].nodes = {win};
    g.tables[1].nodes = {destroy_node("UserStar")};
    return g;
}

// What the hooks and the shot array showed of one run, tallied by the test itself.
struct fight_tally {
    int player_releases = 0; // on_shot calls of the player
    int unit_releases = 0;
    int player_shots = 0;                 // the player's shots that appeared in the shot array
    int player_hits = 0;                  // "player hits raider" lines of the log
    int kills = 0;                        // those that end " - DESTROYED"
    int32_t result_at = -1;               // the clock when the log reports the mission's result
    int mate_releases = 0;                // on_shot calls of the player's lance mates (the units of table 0)
    int player_hits_mates = 0;            // "player hits mate" lines
    int mate_hits = 0;                    // "mate hits raider" lines
    int raider_hits_mates = 0;            // "raider hits mate" lines
    int dead_raiders = 0, dead_mates = 0; // units seen destroyed at the end
    int player_spawned = 0;  // the player's releases that spawned a shot (its shot sequence moved)
    int mates_reported = 0;  // "Point n destroyed" reports
    int raider_missiles = 0; // on_shot calls of the raiders' guided row
    int32_t last_player_seq = 0;
};
fight_tally *g_tally = nullptr;
const msim_state *g_fight = nullptr;

void tally_shot(void *, int row, int owner, int, float, float)
{
    g_tally->raider_missiles += owner >= 0 && g_fight->mechs[owner].table == 1 && row == CODE_MISSILES / 100;
    if (owner == -1 && g_fight->player_shot_seq != g_tally->last_player_seq) {
        g_tally->last_player_seq = g_fight->player_shot_seq; // the release spawned a shot
        g_tally->player_spawned++;
    }
    (owner == -1 ? g_tally->player_releases : g_tally->unit_releases)++;
    g_tally->mate_releases += owner >= 0 && g_fight->mechs[owner].table == 0;
}

bool ends_with(const std::string &s, const char *tail)
{
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

void tally_line(void *, const char *line)
{
    msim_game_note(std::string("log ") + line);
    const std::string l(line);
    if (l.find(" player hits raider ") != std::string::npos) {
        g_tally->player_hits++;
        g_tally->kills += ends_with(l, " - DESTROYED");
    }
    g_tally->player_hits_mates += l.find(" player hits mate ") != std::string::npos;
    g_tally->mate_hits += l.find(" mate hits raider ") != std::string::npos;
    g_tally->raider_hits_mates += l.find(" raider hits mate ") != std::string::npos;
    g_tally->mates_reported += l == "Point 2 destroyed" || l == "Point 3 destroyed";
    if (ends_with(l, "s Mission successful") || ends_with(l, "s Mission failed")) {
        g_tally->result_at = g_fight->now;
    }
}

struct fight_run {
    std::vector<uint8_t> results, career;
    std::vector<std::string> calls;
    fight_tally tally;
    int32_t outcome = -1;
    bool player_down = false;
    int mates_ejected = 0; // destroyed mates whose pilot ejected
};

// Sets the mission up and plays it as a scripted host does: the fire control
// held once the start-up is over, the unit's fire mask on every other step,
// the reticle on nothing, the lance's orders (when given) before each step;
// steps of 50 ms until the mission is over.
fight_run run_fight(msim_game &g, void (*orders)(msim_state *) = nullptr)
{
    fight_run r;
    EXPECT_EQ(g.init("KGAMSCN1"), 0);
    msim_state *s = g.sim.get();
    g_tally = &r.tally;
    g_fight = s;
    s->hooks.on_shot = tally_shot;
    s->hooks.sim_log = tally_line;
    s->player_target = -1;
    s->player_selected = -2;
    uint32_t seen_seq = 0;
    for (int i = 0; !s->over && s->now < 600000; i++) {
        const bool starting = static_cast<float>(s->now) < s->startup_end;
        s->fire_held = starting ? 0 : 1;
        s->trigger_mask = 0;
        s->player_unit.trigger_mask = !starting && (i & 1) ? 0xFFFFFFFFu : 0u;
        if (orders && !starting) {
            orders(s);
        }
        msim_step(s, 50);
        uint32_t top = seen_seq;
        for (int k = 0; k < s->shot_count; k++) {
            if (s->shots[k].seq > seen_seq) {
                r.tally.player_shots += s->shots[k].owner == -1;
                top = std::max(top, s->shots[k].seq);
            }
        }
        seen_seq = top;
    }
    EXPECT_EQ(s->over, 1) << "the fight ends within 10 minutes";
    r.outcome = s->outcome;
    for (int k = 0; k < s->unit_count; k++) {
        (s->mechs[k].table == 0 ? r.tally.dead_mates : r.tally.dead_raiders) += s->units[k].dead != 0;
        r.mates_ejected += s->mechs[k].table == 0 && s->units[k].dead && s->units[k].ejected == 1;
    }
    r.player_down = s->player_unit.dead != 0;
    const std::string results = g.dir + "/KZ7MSN.CFG", career = g.dir + "/KZ7CAR.CFG";
    EXPECT_EQ(msim_write_results(s, results.c_str()), 0);
    EXPECT_EQ(msim_write_career(s, career.c_str()), 0);
    r.results = kit_read_file(results);
    r.career = kit_read_file(career);
    r.calls = msim_game_calls();
    msim_free(s);
    g_tally = nullptr;
    g_fight = nullptr;
    return r;
}

// The game folder with the loadouts: the player's lasers, the raiders' lasers.
bool write_game(msim_game &g, int player_lasers, int raider_lasers)
{
    kit_game game = fight_game();
    game.player_variant = "ka00one";
    kit_prj_archive a = kit_game_archive(game);
    kit_prj_put(a, "MEK", "KA00ONE", fight_loadout("KA00ONE", player_lasers));
    kit_prj_put(a, "MEK", "KA00WAR", fight_loadout("KA00WAR", raider_lasers));
    return g.write(game, "fight", &a);
}

void put_u16(std::vector<uint8_t> &b, size_t off, int v)
{
    b[off] = static_cast<uint8_t>(v & 0xFF);
    b[off + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// KZ7MSN.CFG of a fight: one row, the destroy order of table 0, which
// succeeded or not when the log reported the outcome at result_at ms.
std::vector<uint8_t> fight_results(int32_t outcome, int32_t result_at)
{
    const bool won = outcome == MSIM_SUCCESS;
    const int32_t second = result_at / 1000;
    kit_bytes want;
    want.str("KZ7M");
    want.i32(1);
    want.i32(0);
    want.i32(second & 0xFFFFFF); // end time, end flag 0
    want.i32(outcome);
    want.u8(won ? 1 : 0).zeros(3); // status: succeeded
    want.i32(1);                   // primary
    want.i32(0);                   // started at 0 s
    want.i32(won ? second : -1);
    want.u8(1).zeros(3); // marked
    want.fixed("Destroy the raiders", 32);
    want.zeros(2516 - want.size());
    return want.b;
}

// KZ7_TEST_FIGHT_OUT (set by the two-process test for its child): the folder
// that receives the files of a fight as <prefix>MSN.CFG and <prefix>CAR.CFG.
void hand_to_parent(const fight_run &r, const char *prefix)
{
    const char *out = getenv("KZ7_TEST_FIGHT_OUT");
    if (out) {
        const std::string base = std::string(out) + "/" + prefix;
        EXPECT_TRUE(kit_write_file(base + "MSN.CFG", r.results));
        EXPECT_TRUE(kit_write_file(base + "CAR.CFG", r.career));
    }
}

struct fight_case {
    const char *what;
    int player_lasers, raider_lasers;
    int32_t outcome;
};

const fight_case FIGHTS[] = {
    {"the player's lance wins", 1, 3, MSIM_SUCCESS},
    {"the hostile lance wins", 3, 1, MSIM_FAILURE},
};

TEST(MsimFight, TheFightDecidesTheOutcomeAndTheFilesCountIt)
{
    for (const fight_case &c : FIGHTS) {
        SCOPED_TRACE(c.what);
        msim_game g;
        ASSERT_TRUE(write_game(g, c.player_lasers, c.raider_lasers));
        const fight_run r = run_fight(g);
        const fight_tally &t = r.tally;
        const bool won = c.outcome == MSIM_SUCCESS;
        ASSERT_EQ(r.outcome, c.outcome);
        ASSERT_GT(t.result_at, 0) << "the log reports the result";
        if (won) {
            EXPECT_EQ(t.kills, 2) << "both raiders destroyed by the player";
        } else {
            EXPECT_LT(t.kills, 2) << "the player fell before both raiders";
        }
        EXPECT_GT(t.player_hits, 0) << "the player hit";
        EXPECT_GT(t.unit_releases, 0) << "the raiders fired";
        EXPECT_GE(t.player_releases, t.player_shots) << "a release may find no free projectile model";

        EXPECT_EQ(r.results, fight_results(c.outcome, t.result_at)) << "KZ7MSN.CFG byte for byte";

        // KZ7CAR.CFG: the raiders are hostile (side class 0) units of kind 3.
        std::vector<uint8_t> career(80, 0);
        put_u16(career, 19, t.player_shots);
        put_u16(career, 21, t.player_hits);
        put_u16(career, 68, t.kills); // destroyed by the player
        put_u16(career, 74, t.kills); // destroyed by any cause
        if (!won) {
            put_u16(career, 34, 1); // the player's own destruction
            put_u16(career, 52, 1); // a loss of the player's group, not ejected
        }
        career[29] = won ? 1 : 4;
        EXPECT_EQ(r.career, career) << "KZ7CAR.CFG byte for byte";

        if (&c == &FIGHTS[0]) {
            hand_to_parent(r, "KZ7");
        }
    }
}

// ---------------------------------------------------------------------------
// Two lances driven by the AI

// The fight with the AI's tables and walking units (on a walk that keeps the
// parts about each unit's origin): the player leads two mates (table 0, units
// 0 and 1, "mate") against the two raiders (units 2 and 3), which hunt the
// player's group under their table's destroy order.
struct lance_case {
    const char *what;
    int player_lasers, mate_lasers, raider_lasers;
    bool raider_missiles; // a guided missile rack in the raiders' heads
    bool hunt_mates;      // the raiders' table destroys the mates first, then the player's group
    int32_t outcome;
};

bool write_lance_game(msim_game &g, const lance_case &c)
{
    kit_game game = fight_game();
    if (c.hunt_mates) {
        kit_mtbl_node then = destroy_node("UserStar");
        then.mode = 0;
        then.conds = {{'S', 0, 1}};
        game.tables[1].nodes = {destroy_node("mate"), then};
    }
    game.ait_present[8] = true;
    game.models[0].unit.gp = {1};
    for (int i = 0; i < 2; i++) {
        kit_game_unit mate;
        mate.table = 0;
        mate.pilot = "mate";
        mate.variant = "ka00mat";
        game.units.insert(game.units.begin(), mate);
    }
    game.formations = {{"echelonl", 0, {{-3000, -3000, 0}, {-6000, -6000, 0}}}};
    game.player_variant = "ka00one";
    kit_prj_archive a = kit_game_archive(game);
    kit_prj_put(a, "MEK", "KA00ONE", fight_loadout("KA00ONE", c.player_lasers));
    kit_prj_put(a, "MEK", "KA00MAT", fight_loadout("KA00MAT", c.mate_lasers));
    kit_prj_put(a, "MEK", "KA00WAR", fight_loadout("KA00WAR", c.raider_lasers, c.raider_missiles));
    return g.write(game, "lance", &a);
}

// The raider the lance was last sent against (-1 none); the commands given.
int g_ordered = -1;
std::vector<int> *g_commands = nullptr;

// The host's command computer: the lance forms in echelon left, then every
// member is sent against the first living raider, and against the next one
// once it is destroyed.
void lance_orders(msim_state *s)
{
    if (g_ordered == -1) {
        EXPECT_EQ(msim_set_formation(s, 0), 0) << "echelon left";
    }
    if (g_ordered >= 0 && !s->units[g_ordered].dead) {
        return;
    }
    for (int k = 2; k < s->unit_count; k++) {
        if (!s->units[k].dead) {
            g_ordered = k;
            g_commands->push_back(k);
            EXPECT_EQ(msim_command(s, 0, 2, k), 1) << "the lance attacks raider " << k;
            return;
        }
    }
}

const lance_case LANCE_FIGHTS[] = {
    {"the player's lance wins", 3, 3, 1, false, false, MSIM_SUCCESS},
    {"the hostile lance wins", 1, 1, 3, false, false, MSIM_FAILURE},
    {"the raiders fire guided missiles too: the lance wins", 1, 1, 1, true, false, MSIM_SUCCESS},
    {"the raiders hunt the mates: one falls, the lance wins", 1, 1, 3, false, true, MSIM_SUCCESS},
};

fight_run run_lance_fight(msim_game &g, std::vector<int> &commands)
{
    g_ordered = -1;
    g_commands = &commands;
    fight_run r = run_fight(g, lance_orders);
    g_commands = nullptr;
    return r;
}

TEST(MsimFight, TwoLancesDrivenByTheAiFightToTheEnd)
{
    for (const lance_case &c : LANCE_FIGHTS) {
        SCOPED_TRACE(c.what);
        msim_game g;
        ASSERT_TRUE(write_lance_game(g, c));
        std::vector<int> commands;
        const fight_run r = run_lance_fight(g, commands);
        const fight_tally &t = r.tally;
        const bool won = c.outcome == MSIM_SUCCESS;
        ASSERT_EQ(r.outcome, c.outcome);
        ASSERT_GT(t.result_at, 0) << "the log reports the result";
        if (won) {
            EXPECT_EQ(t.dead_raiders, 2) << "the hostile lance is destroyed";
            EXPECT_FALSE(r.player_down);
        } else {
            EXPECT_TRUE(r.player_down) << "the player's destruction fails the mission";
            EXPECT_LT(t.dead_raiders, 2);
        }
        EXPECT_GE(commands.size(), 1u) << "the lance was sent to attack";
        EXPECT_GT(t.mate_releases, 0) << "the mates fire";
        EXPECT_GT(t.mate_hits, 0) << "and hit the raiders";
        EXPECT_GT(t.unit_releases - t.mate_releases, 0) << "the raiders fire";
        EXPECT_GT(t.player_hits, 0) << "the player hit";
        EXPECT_EQ(r.mates_ejected, 0) << "no pilot ejects in this fight";
        EXPECT_EQ(t.mates_reported, t.dead_mates) << "each destroyed mate reports once";
        const long warnings = std::count(r.calls.begin(), r.calls.end(), std::string("sound 111"));
        if (c.raider_missiles) {
            EXPECT_GT(t.raider_missiles, 0) << "the raiders fire their missiles";
            EXPECT_GT(warnings, 0) << "and the player hears the lock warning";
        } else {
            EXPECT_EQ(warnings, 0) << "no warning without a guided row";
        }
        if (c.hunt_mates) {
            EXPECT_GT(t.raider_hits_mates, 0) << "the raiders fire at the mates";
            EXPECT_GT(t.dead_mates, 0) << "and destroy one";
        }

        EXPECT_EQ(r.results, fight_results(c.outcome, t.result_at)) << "KZ7MSN.CFG byte for byte";

        // KZ7CAR.CFG: every unit is a mech (class 1); the raiders hostile
        // (side class 0), the mates friendly (side class 2).
        const int player_losses = r.player_down ? 1 : 0;
        std::vector<uint8_t> career(80, 0);
        put_u16(career, 19, t.player_spawned);
        put_u16(career, 21, t.player_hits);
        put_u16(career, 25, t.player_hits_mates);
        put_u16(career, 7, t.kills);                       // mechs destroyed by the player
        put_u16(career, 30, t.dead_raiders);               // hostile mechs destroyed by any cause
        put_u16(career, 34, t.dead_mates + player_losses); // friendly mechs, the player's own among them
        put_u16(career, 52, t.dead_mates + player_losses); // losses of the player's group
        career[29] = won ? 1 : 4;
        EXPECT_EQ(r.career, career) << "KZ7CAR.CFG byte for byte";

        if (&c == &LANCE_FIGHTS[0]) {
            hand_to_parent(r, "LANCE");
        }
    }
}

// Effects and shots of the fight, in order.
struct fire_event {
    bool shot;
    int what; // weapon row or effect type
    int owner, first;
    float x, z;
    int oriented;
};
std::vector<fire_event> *g_fire = nullptr;

void fire_shot(void *, int row, int owner, int first, float x, float z)
{
    g_fire->push_back({true, row, owner, first, x, z, 0});
}

void fire_effect(void *, int type, const float *pos)
{
    g_fire->push_back({false, type, 0, 0, pos[0], pos[2], g_fight->effect_oriented});
}

// The fight mission of one laser a side set up, its shots and effects
// recorded into events (the test clears the two pointers again).
struct fire_fixture : ::testing::Test {
    msim_game g;
    std::vector<fire_event> events;
    msim_state *s = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(write_game(g, 1, 1));
        ASSERT_EQ(g.init("KGAMSCN1"), 0);
        s = g.sim.get();
        g_fire = &events;
        g_fight = s;
        s->hooks.on_shot = fire_shot;
        s->hooks.on_effect = fire_effect;
        s->player_target = -1;
        s->player_selected = -2;
    }
    void TearDown() override
    {
        g_fire = nullptr;
        g_fight = nullptr;
    }
};
using MsimFire = fire_fixture;

TEST_F(MsimFire, TheFirstShotOfABurstFlashesAtTheMuzzle)
{
    const int muzzle0 = fx_muzzle(22, 0), muzzle1 = fx_muzzle(22, 1);
    // Fire until the player has released a burst, then once more with the outcome fixed.
    int player_bursts = 0, outcome_bursts = 0;
    for (int i = 0; s->now < 120000 && outcome_bursts == 0; i++) {
        const bool starting = static_cast<float>(s->now) < s->startup_end;
        s->fire_held = starting ? 0 : 1;
        s->player_unit.trigger_mask = !starting && (i & 1) ? 0xFFFFFFFFu : 0u;
        const size_t from = events.size();
        msim_step(s, 50);
        for (size_t e = from; e < events.size(); e++) {
            const fire_event &ev = events[e];
            if (!ev.shot || ev.owner != -1 || !ev.first) {
                continue;
            }
            const bool flashed = e + 2 < events.size() && !events[e + 1].shot && !events[e + 2].shot &&
                                 events[e + 1].what == muzzle0 && events[e + 2].what == muzzle1;
            if (s->outcome == MSIM_RUNNING) {
                player_bursts++;
                EXPECT_TRUE(flashed) << "the muzzle flash's two effects follow the shot hook";
                EXPECT_NE(ev.x, 0.0f) << "the shot leaves from an arm's mount, not the eye";
                if (flashed) {
                    EXPECT_EQ(events[e + 1].oriented, 1) << "oriented along the mount";
                    EXPECT_FLOAT_EQ(events[e + 1].x, ev.x) << "at the shot's origin";
                    EXPECT_FLOAT_EQ(events[e + 2].z, ev.z);
                }
            } else {
                outcome_bursts++;
                EXPECT_FALSE(flashed) << "no muzzle flash once the outcome is fixed";
            }
        }
        if (player_bursts >= 2) {
            // Table 0 decides: the outcome follows its result.
            s->logic.result[0] = MSIM_SUCCESS;
            s->outcome = MSIM_SUCCESS;
        }
    }
    EXPECT_GE(player_bursts, 2);
    EXPECT_EQ(outcome_bursts, 1);
}

TEST_F(MsimFire, AnAmmunitionExplosionFlashesAtItsLocation)
{
    s->player_unit.ammo_blown_loc = 5; // the right arm
    s->units[0].ammo_blown_loc = 3;
    msim_step(s, 50);
    EXPECT_EQ(s->player_unit.ammo_blown_loc, 0) << "each flash is shown once";
    EXPECT_EQ(s->units[0].ammo_blown_loc, 0);
    ASSERT_EQ(events.size(), 2u) << "the player's flash, then the unit's";
    EXPECT_EQ(events[0].what, 7);
    EXPECT_NEAR(events[0].x, -200.0f, 1e-3) << "at the player's right arm";
    EXPECT_NEAR(events[0].z, 0.0f, 1e-3);
    EXPECT_EQ(events[1].what, 7);
    EXPECT_NEAR(events[1].x, s->mechs[0].repr.origin[0], 1e-3) << "at the unit's centre torso";
    EXPECT_NEAR(events[1].z, s->mechs[0].repr.origin[2], 1e-3);
    EXPECT_EQ(s->area_count, 2) << "the flashes are damaging effects";
}

TEST(MsimFight, TheSameFightTwiceInOneProcessAndInAnotherGivesTheSameFiles)
{
    msim_game g, lance;
    ASSERT_TRUE(write_game(g, FIGHTS[0].player_lasers, FIGHTS[0].raider_lasers));
    const lance_case &lc = LANCE_FIGHTS[0];
    ASSERT_TRUE(write_lance_game(lance, lc));
    std::vector<int> commands[2];
    const fight_run first = run_fight(g);
    const fight_run lance_first = run_lance_fight(lance, commands[0]);
    // Leave process-wide state behind as a mission's step would.
    combat_set_auto_eject(1);
    combat_damage_live = 1;
    const fight_run second = run_fight(g);
    combat_set_auto_eject(1);
    combat_damage_live = 1;
    const fight_run lance_second = run_lance_fight(lance, commands[1]);
    EXPECT_EQ(first.results, second.results) << "the same results file";
    EXPECT_EQ(first.career, second.career) << "the same career file";
    EXPECT_EQ(first.calls, second.calls) << "the same reports in the same order";
    ASSERT_GT(first.tally.player_hits, 0) << "a fight took place";
    EXPECT_EQ(lance_first.results, lance_second.results) << "the lances' fight: the same results file";
    EXPECT_EQ(lance_first.career, lance_second.career) << "the same career file";
    EXPECT_EQ(lance_first.calls, lance_second.calls) << "the same reports in the same order";
    EXPECT_EQ(commands[0], commands[1]) << "the lance was sent against the same raiders";
    ASSERT_GT(lance_first.tally.mate_hits, 0) << "the mates fought";

    char exe[1024];
    ASSERT_GT(kz7_exe_path(exe, sizeof exe), 0u) << "the test program's own path";
    const std::string out = g.dir + "/child";
    kit_mkdirs(out);
    kit_setenv("KZ7_TEST_FIGHT_OUT", out.c_str());
    const std::string cmd = std::string("\"") + exe +
                            "\" --gtest_filter=MsimFight.TheFightDecidesTheOutcomeAndTheFilesCountIt:"
                            "MsimFight.TwoLancesDrivenByTheAiFightToTheEnd";
    const int rc = kz7_system(cmd.c_str());
    kit_unsetenv("KZ7_TEST_FIGHT_OUT");
    EXPECT_EQ(rc, 0) << "the child process runs the fights";
    EXPECT_EQ(kit_read_file(out + "/KZ7MSN.CFG"), first.results) << "the other process's results file";
    EXPECT_EQ(kit_read_file(out + "/KZ7CAR.CFG"), first.career) << "the other process's career file";
    EXPECT_EQ(kit_read_file(out + "/LANCEMSN.CFG"), lance_first.results)
        << "the lances' fight in the other process";
    EXPECT_EQ(kit_read_file(out + "/LANCECAR.CFG"), lance_first.career);
}

} // namespace
