// Tests of the units' broad phase: the grid's box and segment queries against a brute-force look at every
// slot (units crossing cells, far apart, crowded in one cell, on a cell border, outside the grid), the
// contacts with the bodies' grid against the loop over every unit, and whole missions of many units played
// with the grids and without them.
#include "msim.h"
#include "msim_internal.h"

#include "kit_fs.h"
#include "kit_replay.h"
#include "kit_replay_run.h"
#include "msim_world_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// A small deterministic generator for the layouts and queries.
struct lcg {
    uint32_t v;
    float next(float lo, float hi)
    {
        v = v * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(v >> 8) / 16777216.0f;
    }
};

bool has(const uint64_t *mask, int slot)
{
    return (mask[slot >> 6] >> (slot & 63)) & 1u;
}

// Distance from p to the segment a..b in the plane, in double precision.
double seg_dist(const float a[2], const float b[2], double px, double pz)
{
    const double mx = static_cast<double>(b[0]) - a[0], mz = static_cast<double>(b[1]) - a[1];
    const double mm = mx * mx + mz * mz;
    double u = mm > 0.0 ? ((px - a[0]) * mx + (pz - a[1]) * mz) / mm : 0.0;
    u = u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
    const double dx = a[0] + mx * u - px, dz = a[1] + mz * u - pz;
    return std::sqrt(dx * dx + dz * dz);
}

struct layout {
    const char *what;
    std::vector<grid_disc> discs;
};

// The layouts the grid must answer for: 70 slots (two mask words).
std::vector<layout> layouts()
{
    std::vector<layout> out;
    lcg g{7};
    layout spread{"units spread over 300 m", {}};
    for (int i = 0; i < 70; i++) {
        spread.discs.push_back({g.next(-15000.0f, 15000.0f), g.next(-15000.0f, 15000.0f), g.next(300.0f, 1300.0f), 1});
    }
    out.push_back(spread);
    layout far{"units kilometres apart", {}};
    for (int i = 0; i < 70; i++) {
        far.discs.push_back({g.next(-400000.0f, 400000.0f), g.next(-90000.0f, 90000.0f), 450.0f, 1});
    }
    out.push_back(far);
    layout crowd{"every unit in one cell but two far ones", {}};
    for (int i = 0; i < 68; i++) {
        crowd.discs.push_back({g.next(100.0f, 900.0f), g.next(100.0f, 900.0f), 450.0f, 1});
    }
    crowd.discs.push_back({200000.0f, 0.0f, 450.0f, 1});
    crowd.discs.push_back({-200000.0f, -200000.0f, 450.0f, 1});
    out.push_back(crowd);
    layout border{"units on cell borders", {}};
    for (int i = 0; i < 70; i++) {
        // Multiples of the smallest cell edge from the first unit's place, and a hair either side.
        const float x = -20000.0f + 5000.0f * static_cast<float>(i % 9);
        const float z = -20000.0f + 5000.0f * static_cast<float>(i / 9);
        const float hair = i % 3 == 0 ? 0.0f : (i % 3 == 1 ? 0.001f : -0.001f);
        border.discs.push_back({x + hair, z - hair, i % 5 == 0 ? 0.0f : 450.0f, 1});
    }
    out.push_back(border);
    return out;
}

TEST(BroadGrid, QueriesFindEverySlotTheirTestCouldAccept)
{
    for (const layout &l : layouts()) {
        unit_grid grid{};
        const int n = static_cast<int>(l.discs.size());
        ASSERT_TRUE(grid_build(&grid, n, l.discs.data())) << l.what;
        ASSERT_EQ(grid.words, 2) << l.what;
        lcg g{99};
        int left_out = 0, far_ones = 0;
        for (int q = 0; q < 400; q++) {
            // Queries from around the units, of every length up to the aim rays' 1.5 km.
            const grid_disc &near = l.discs[static_cast<size_t>(q % n)];
            const float a[2] = {near.x + g.next(-3000.0f, 3000.0f), near.z + g.next(-3000.0f, 3000.0f)};
            const float len = q % 4 == 0 ? 0.0f : g.next(0.0f, 150000.0f), h = g.next(-3.2f, 3.2f);
            const float b[2] = {a[0] + len * sinf(h), a[1] + len * cosf(h)};
            const float widen = q % 2 ? 0.0f : g.next(0.0f, 2500.0f);
            uint64_t mask[2];
            ASSERT_TRUE(grid_segment(&grid, a, b, widen, mask));
            for (int i = 0; i < n; i++) {
                const grid_disc &d = l.discs[static_cast<size_t>(i)];
                const bool met = seg_dist(a, b, d.x, d.z) <= d.reach + widen + 1.0;
                EXPECT_TRUE(!met || has(mask, i)) << l.what << ": query " << q << " leaves out slot " << i;
                if (seg_dist(a, b, d.x, d.z) > d.reach + widen + 20000.0) {
                    far_ones++;
                    left_out += has(mask, i) ? 0 : 1;
                }
            }
            const float w = g.next(0.0f, 3000.0f);
            grid_box(&grid, a[0] - w, a[0] + w, a[1] - w, a[1] + w, mask);
            for (int i = 0; i < n; i++) {
                const grid_disc &d = l.discs[static_cast<size_t>(i)];
                const bool met = fabsf(d.x - a[0]) < d.reach + w && fabsf(d.z - a[1]) < d.reach + w;
                EXPECT_TRUE(!met || has(mask, i)) << l.what << ": box " << q << " leaves out slot " << i;
            }
        }
        EXPECT_GT(far_ones, 0) << l.what;
        EXPECT_GT(left_out, far_ones / 2) << l.what << ": the grid leaves most units far from a query out";
        free(grid.bits);
        free(grid.box);
    }
}

TEST(BroadGrid, UnitsFiledAgainAsTheyMove)
{
    std::vector<grid_disc> d;
    for (int i = 0; i < 40; i++) {
        d.push_back({1000.0f * static_cast<float>(i), 0.0f, 450.0f, 1});
    }
    unit_grid grid{};
    ASSERT_TRUE(grid_build(&grid, 40, d.data()));
    lcg g{3};
    for (int step = 0; step < 300; step++) {
        // One unit walks across cells, out past the grid's edge and back; another dies, one comes back.
        const int k = step % 40;
        d[static_cast<size_t>(k)].x += g.next(-4000.0f, 6000.0f);
        d[static_cast<size_t>(k)].z += g.next(-6000.0f, 6000.0f);
        d[static_cast<size_t>(k)].filed = step % 37 == 0 ? 0 : 1;
        grid_file(&grid, k, d[static_cast<size_t>(k)]);
        for (int i = 0; i < 40; i++) {
            uint64_t mask[1];
            const grid_disc &p = d[static_cast<size_t>(i)];
            grid_box(&grid, p.x - 1.0f, p.x + 1.0f, p.z - 1.0f, p.z + 1.0f, mask);
            EXPECT_EQ(has(mask, i), p.filed != 0) << "step " << step << ": slot " << i << " at " << p.x << ", "
                                                  << p.z << " is found where it is, unless it was taken out";
        }
    }
    EXPECT_EQ(grid_next(nullptr, 0, 0), -1) << "no words: no slot";
    uint64_t m[2] = {0x10ull, 0x1ull};
    EXPECT_EQ(grid_next(m, 2, 0), 4);
    EXPECT_EQ(grid_next(m, 2, 5), 64) << "the next slot is found in the next word";
    EXPECT_EQ(grid_next(m, 2, 65), -1);
    const float bad[2] = {NAN, 0.0f}, ok[2] = {0.0f, 0.0f};
    EXPECT_FALSE(grid_segment(&grid, bad, ok, 0.0f, m)) << "a segment that is not finite cannot be asked";
    free(grid.bits);
    free(grid.box);
}

typedef sim_fixture AimGridTest;

// ---- contacts with the bodies' grid -----------------------------------------------

struct broad_contacts : sim_fixture {
    std::vector<world3d_actor> actors;
    std::vector<combat_unit> units;
    std::vector<msim_roster_unit> roster;
    std::vector<float> radius;
    void SetUp() override
    {
        sim_fixture::SetUp();
        lcg g{11};
        const int n = 48;
        actors.assign(n, world3d_actor{});
        units.assign(n, combat_unit{});
        for (int i = 0; i < n; i++) {
            // A crowd of 20 m across and a few units out on their own.
            const float span = i < 40 ? 2000.0f : 60000.0f;
            actors[static_cast<size_t>(i)].repr.origin[0] = static_cast<int32_t>(g.next(-span, span));
            actors[static_cast<size_t>(i)].repr.origin[2] = static_cast<int32_t>(g.next(-span, span));
            actors[static_cast<size_t>(i)].repr.part_count = 1;
            units[static_cast<size_t>(i)].dead = i % 11 == 5 ? 1 : 0;
            radius.push_back(g.next(300.0f, 700.0f));
        }
        s->mechs = actors.data();
        s->units = units.data();
        s->unit_count = n;
        s->body_radius = radius.data();
        s->player[0] = 500.0f;
        s->player[2] = -300.0f;
        s->player_radius = 545.0f;
        roster.assign(static_cast<size_t>(n), msim_roster_unit{});
        s->roster = roster.data();
        broad_new(s);
    }
    void TearDown() override
    {
        broad_free(s);
        s->roster = nullptr;
        s->roster_on = 0;
        s->mechs = nullptr;
        s->units = nullptr;
        s->body_radius = nullptr;
        s->unit_count = 0;
        sim_fixture::TearDown();
    }
    // Every unit's contact from a to b, with the grid on and with it off (the loop over every unit).
    void same_contacts(const char *when, lcg *g)
    {
        for (int q = 0; q < 200; q++) {
            const int self = q % (s->unit_count + 1) - 1;
            float a[3], b[3];
            a[0] = g->next(-3000.0f, 3000.0f);
            a[1] = 550.0f;
            a[2] = g->next(-3000.0f, 3000.0f);
            b[0] = a[0] + g->next(-600.0f, 600.0f);
            b[1] = 550.0f;
            b[2] = a[2] + g->next(-600.0f, 600.0f);
            float n1[3], c1[3], d1 = 0.0f, v1[3], n2[3], c2[3], d2 = 0.0f, v2[3];
            ASSERT_NE(broad_on(s, BROAD_BODY), nullptr) << when;
            const int with = msim_unit_contact(s, self, a, b, n1, c1, &d1, v1);
            broad_grid(s, BROAD_BODY)->on = 0;
            const int without = msim_unit_contact(s, self, a, b, n2, c2, &d2, v2);
            broad_grid(s, BROAD_BODY)->on = 1;
            EXPECT_EQ(with, without) << when << ": query " << q << " of unit " << self;
            if (with == without && with != -2) {
                EXPECT_EQ(memcmp(n1, n2, sizeof n1), 0) << when << ": the same normal";
                EXPECT_EQ(memcmp(c1, c2, sizeof c1), 0) << when << ": the same centre";
                EXPECT_EQ(d1, d2) << when;
            }
        }
    }
};

TEST_F(broad_contacts, TheGridFindsTheContactsOfTheLoop)
{
    const int32_t was = roster_begin(s);
    const int32_t min_was = broad_min_units;
    broad_min_units = 0;
    broad_body_begin(s);
    lcg g{5};
    same_contacts("as filed", &g);
    int met = 0;
    for (int q = 0; q < 200; q++) {
        float a[3] = {static_cast<float>(actors[static_cast<size_t>(q % 40)].repr.origin[0]) + 2000.0f, 550.0f,
                      static_cast<float>(actors[static_cast<size_t>(q % 40)].repr.origin[2])};
        float b[3] = {a[0] - 2000.0f, 550.0f, a[2]};
        float n[3], c[3], d, v[3];
        met += msim_unit_contact(s, -1, a, b, n, c, &d, v) != -2 ? 1 : 0;
    }
    EXPECT_GT(met, 100) << "walking onto the units of the crowd meets them";
    // The units walk about, one at a time as in the movement stage, and are filed again each.
    for (int round = 0; round < 5; round++) {
        for (int k = 0; k < s->unit_count; k++) {
            actors[static_cast<size_t>(k)].repr.origin[0] += static_cast<int32_t>(g.next(-3000.0f, 3000.0f));
            actors[static_cast<size_t>(k)].repr.origin[2] += static_cast<int32_t>(g.next(-3000.0f, 3000.0f));
            broad_body_moved(s, k);
        }
        same_contacts("after the units moved", &g);
    }
    broad_off(s, BROAD_BODY);
    EXPECT_EQ(broad_on(s, BROAD_BODY), nullptr) << "off after the stage";
    broad_min_units = min_was;
    roster_end(s, was);
}

// ---- aim rays and shot tests with the hit models' grid ---------------------------------

TEST_F(AimGridTest, RaysAndShotsMeetWhatTheLoopMeets)
{
    // 40 units: a crowd, a line on the cell borders of the smallest cell, and a few far off.
    std::vector<test_units::place> at;
    lcg g{21};
    for (int i = 0; i < 24; i++) {
        const int32_t x = static_cast<int32_t>(g.next(-3000.0f, 3000.0f));
        at.push_back({x, 0, static_cast<int32_t>(g.next(5000.0f, 11000.0f))});
    }
    for (int i = 0; i < 12; i++) {
        at.push_back({-30000 + 2500 * i, 0, 2500 * (i % 3)});
    }
    for (int i = 0; i < 4; i++) {
        const int32_t x = static_cast<int32_t>(g.next(-120000.0f, 120000.0f));
        at.push_back({x, 0, static_cast<int32_t>(g.next(60000.0f, 90000.0f))});
    }
    test_units u(s, at);
    test_player player(s, 0, 0);
    broad_new(s);
    const int32_t min_was = broad_min_units;
    broad_min_units = 0;
    broad_hull_begin(s);
    ASSERT_NE(broad_on(s, BROAD_HULL), nullptr);
    int rays_met = 0, shots_met = 0;
    for (int q = 0; q < 600; q++) {
        const int shooter = q % 41 - 1;
        float o[3];
        unit_centre(s, shooter, o);
        o[0] += g.next(-100.0f, 100.0f);
        float sy, cy, sp, cp;
        sim_sincosf(g.next(-3.14159f, 3.14159f), &sy, &cy);
        sim_sincosf(g.next(-0.05f, 0.05f), &sp, &cp);
        const float dir[3] = {cp * sy, sp, cp * cy};
        float with_range = 0.0f, without_range = 0.0f;
        s->reticle_actor = s->reticle_bld = -7;
        const int with = aim_ray(s, shooter, o, dir, &with_range);
        const int with_actor = s->reticle_actor;
        broad_grid(s, BROAD_HULL)->on = 0;
        s->reticle_actor = s->reticle_bld = -7;
        const int without = aim_ray(s, shooter, o, dir, &without_range);
        const int without_actor = s->reticle_actor;
        EXPECT_EQ(with, without) << "ray " << q << " of " << shooter;
        EXPECT_EQ(memcmp(&with_range, &without_range, sizeof with_range), 0)
            << "ray " << q << ": range " << with_range << " against " << without_range;
        EXPECT_EQ(with_actor, without_actor) << "ray " << q << ": the unit under the player's reticle";
        rays_met += with_range < 150000.0f ? 1 : 0;
        // A shot's or a fire line's segment, short or across the field, from the same place.
        const float len = q % 3 == 0 ? g.next(0.0f, 3000.0f) : g.next(0.0f, 40000.0f);
        const float move[3] = {dir[0] * len, dir[1] * len, dir[2] * len};
        int unit_without = 0, group_without = 0, unit_with = 0, group_with = 0;
        float f_without = 0.0f, f_with = 0.0f;
        const int met_without = msim_test_shot(s, o, move, &unit_without, &group_without, &f_without);
        broad_grid(s, BROAD_HULL)->on = 1;
        const int met_with = msim_test_shot(s, o, move, &unit_with, &group_with, &f_with);
        EXPECT_EQ(met_with, met_without) << "shot " << q;
        EXPECT_EQ(unit_with, unit_without) << "shot " << q;
        EXPECT_EQ(group_with, group_without) << "shot " << q;
        EXPECT_EQ(memcmp(&f_with, &f_without, sizeof f_with), 0) << "shot " << q;
        shots_met += met_with;
    }
    EXPECT_GT(rays_met, 60) << "rays from among the units meet some";
    EXPECT_GT(shots_met, 60) << "and so do the shots";
    broad_off(s, BROAD_HULL);
    broad_min_units = min_was;
    broad_free(s);
}

// The units' side of the probes with the hull tests' notes of the poses (made by the hull tests of the aim
// rays and shots) against every part's own test.
TEST_F(AimGridTest, ProbesMeetWhatEachPartsTestMeets)
{
    std::vector<test_units::place> at;
    lcg g{45};
    for (int i = 0; i < 30; i++) {
        at.push_back({static_cast<int32_t>(g.next(-6000.0f, 6000.0f)), 0, static_cast<int32_t>(g.next(-6000.0f, 6000.0f))});
    }
    test_units u(s, at, 300);
    for (size_t k = 0; k < at.size(); k++) {
        u.actors[k].repr.pose_serial = 1000 + k; // as posed
    }
    int noted = 0, met = 0, probes = 0;
    for (int q = 0; q < 400; q++) {
        // A probe from near a unit, of 5 to 60 m, level or climbing.
        const test_units::place &o = at[static_cast<size_t>(q) % at.size()];
        float sy, cy;
        sim_sincosf(g.next(-3.14159f, 3.14159f), &sy, &cy);
        const float len = g.next(500.0f, 6000.0f);
        const float a[3] = {o.x + g.next(-800.0f, 800.0f), g.next(0.0f, 1200.0f), o.z + g.next(-800.0f, 800.0f)};
        const float b[3] = {a[0] + sy * len, a[1] + g.next(-300.0f, 300.0f), a[2] + cy * len};
        // The notes as the hull tests leave them: made for the hulls a chord passed near.
        for (size_t k = 0; k < at.size(); k++) {
            u.actors[k].repr.near_serial = 0;
            if ((k + static_cast<size_t>(q)) % 3 != 0) {
                mech3d_hull_near(&u.actors[k].repr, a, b, 0);
            }
            double c[3], reach;
            noted += mech3d_hull_noted(&u.actors[k].repr, c, &reach) ? 1 : 0;
        }
        float x1 = -1.0f, z1 = -1.0f, x2 = -1.0f, z2 = -1.0f;
        const int with = msim_test_probe(s, a, b, &x1, &z1);
        for (size_t k = 0; k < at.size(); k++) {
            u.actors[k].repr.near_serial = 0;
        }
        const int without = msim_test_probe(s, a, b, &x2, &z2);
        ASSERT_EQ(with, without) << "probe " << q;
        if (with) {
            EXPECT_EQ(memcmp(&x1, &x2, sizeof x1), 0) << "probe " << q;
            EXPECT_EQ(memcmp(&z1, &z2, sizeof z1), 0) << "probe " << q;
        }
        met += with != 0;
        probes++;
    }
    EXPECT_GT(noted, 4000) << "most hulls have a note";
    EXPECT_GT(met, 60) << "probes among the units meet some of " << probes;
    EXPECT_LT(met, probes - 60) << "and miss others";
}

// ---- the enemy pickers with the roster's lists ---------------------------------------

// Each unit's picks with the lists and with the loop over every unit: the nearest enemy (pick_enemy), the
// group pick with its nearest distance (c7_pick).
struct picks {
    int enemy, enemy_index, c7;
    float x, z, nearest;
};

std::vector<picks> all_picks(msim_state *s)
{
    std::vector<picks> out;
    for (int u = 0; u < s->unit_count; u++) {
        picks p{};
        p.enemy = pick_enemy(s, u, &p.x, &p.z, nullptr, nullptr, nullptr, &p.enemy_index);
        p.c7 = c7_pick(s, u, &p.nearest);
        out.push_back(p);
    }
    return out;
}

struct BroadPicks : sim_fixture {
};

TEST_F(BroadPicks, PickersWithTheRosterListsPickWhatTheLoopPicks)
{
    // 90 units on a lattice of 20 m, so that many are equally far from each other: sides 0, 1 and 2 in three
    // groups each, some without a record, some dead, some asleep; attackers with a target and without.
    std::vector<test_units::place> at;
    lcg g{33};
    for (int i = 0; i < 90; i++) {
        at.push_back({2000 * static_cast<int32_t>(g.next(0.0f, 9.0f)), 0, 2000 * static_cast<int32_t>(g.next(0.0f, 9.0f))});
    }
    test_units u(s, at);
    test_player player(s, 8000, 8000);
    std::vector<ai_mech> ai(at.size());
    std::vector<msim_roster_unit> roster(at.size());
    for (size_t k = 0; k < at.size(); k++) {
        world3d_actor &a = u.actors[k];
        const int side = static_cast<int>(g.next(0.0f, 3.0f));
        a.friendly = side == 0;
        a.alliance = side == 0 ? 1 : side;
        a.table = 3 * side + static_cast<int>(g.next(0.0f, 3.0f));
        u.valid[k] = k % 17 != 5;
        const float r = g.next(0.0f, 1.0f);
        ai[k].state = r < 0.5f ? AI_ATTACK : (r < 0.6f ? AI_TARGET : 0);
        ai[k].target_unit = r < 0.25f ? static_cast<int>(g.next(-1.0f, 90.0f)) : MSIM_TARGET_NONE;
    }
    s->ai_mechs = ai.data();
    s->roster = roster.data();
    broad_new(s);
    const int32_t min_was = broad_min_units;
    broad_min_units = 0;
    int met[3] = {0, 0, 0};
    for (int round = 0; round < 6; round++) {
        const int32_t was = roster_begin(s);
        // Some units without a model in the roster's record; some die within the stage.
        for (int i = 0; i < s->roster_count; i++) {
            s->roster[i].has_model = (s->roster[i].unit + round) % 7 != 0;
        }
        broad_pick_begin(s);
        ASSERT_NE(broad_picks_on(s), nullptr);
        for (int k = round; k < s->unit_count; k += 11) {
            u.units[static_cast<size_t>(k)].dead = 1;
        }
        s->player_unit.dead = round == 4;
        // The picks with the lists against those of the loop (the lists taken afresh after).
        auto same = [&](int step, int moving) {
            const std::vector<picks> with = all_picks(s);
            broad_pick_end(s);
            EXPECT_EQ(broad_picks_on(s), nullptr);
            const std::vector<picks> without = all_picks(s);
            broad_pick_begin(s);
            broad_units_moving(s, moving);
            for (size_t k = 0; k < with.size(); k++) {
                const picks &a = with[k], &b = without[k];
                const std::string at = "round " + std::to_string(round) + " step " + std::to_string(step) +
                                       " moving " + std::to_string(moving) + " unit " + std::to_string(k);
                EXPECT_EQ(a.enemy, b.enemy) << at;
                if (a.enemy && b.enemy) {
                    EXPECT_EQ(a.enemy_index, b.enemy_index) << at;
                    EXPECT_EQ(a.x, b.x) << at;
                    EXPECT_EQ(a.z, b.z) << at;
                }
                EXPECT_EQ(a.c7, b.c7) << at;
                EXPECT_EQ(memcmp(&a.nearest, &b.nearest, sizeof a.nearest), 0) << at;
                met[0] += a.enemy && a.enemy_index >= 0;
                met[1] += a.c7 >= 0;
                met[2] += a.c7 == -1;
            }
        };
        // The units walk, one at a time as in the movement stage: each named before it moves, filed after.
        for (int step = 0; step < 3; step++) {
            same(step, -1);
            for (int k = 0; k < s->unit_count; k += 3) {
                broad_units_moving(s, k);
                u.actors[static_cast<size_t>(k)].repr.origin[0] += 2000 * static_cast<int32_t>(g.next(-1.0f, 2.0f));
                u.actors[static_cast<size_t>(k)].repr.origin[2] += 2000 * static_cast<int32_t>(g.next(-1.0f, 2.0f));
                if (k % 27 == 0) {
                    same(step, k);
                }
                broad_body_moved(s, k);
            }
        }
        broad_pick_end(s);
        roster_end(s, was);
        for (auto &c : u.units) {
            c.dead = 0;
        }
    }
    EXPECT_GT(met[0], 500) << "units pick enemy units";
    EXPECT_GT(met[1], 300) << "and group picks of units";
    EXPECT_GT(met[2], 20) << "and of the player";
    broad_min_units = min_was;
    broad_free(s);
    s->ai_mechs = nullptr;
    s->roster = nullptr;
}

// ---- whole missions ----------------------------------------------------------------

// Each step's state hash and hook calls of the kit's replay mission of `lances` lances over `seconds`.
std::vector<uint64_t> mission_trace(int lances, int seconds, int32_t min_units, int *built)
{
    kit_replay_size z;
    z.lances = lances;
    const std::string dir = kit_tmpdir("msim_broad_mission");
    std::vector<uint64_t> out;
    if (!kit_replay_write(dir, z)) {
        kit_rmtree(dir);
        return out;
    }
    const int32_t was = broad_min_units;
    broad_min_units = min_units;
    {
        kit_replay_run r;
        if (r.open(dir)) {
            for (int n = 0; n < seconds * 1000 / 16 && !g_sim.over; n++) {
                r.host();
                msim_step(&g_sim, 16);
                out.push_back(simhash_state(&g_sim, SIMHASH_BASIS, nullptr, nullptr));
                out.push_back(r.events);
            }
            *built = broad_grid(&g_sim, BROAD_BODY)->slots + broad_grid(&g_sim, BROAD_HULL)->slots;
            // The pickers' lists, as a stage takes them: with the grids they serve the roster.
            const int32_t roster_was = roster_begin(&g_sim);
            broad_pick_begin(&g_sim);
            *built += broad_picks_on(&g_sim) ? 1000 : 0;
            broad_pick_end(&g_sim);
            roster_end(&g_sim, roster_was);
        }
    }
    broad_min_units = was;
    kit_rmtree(dir);
    return out;
}

TEST(BroadMission, ManyUnitsPlayTheSameWithTheGrids)
{
    for (int lances : {3, 8}) {
        int built_without = -1, built_with = -1;
        const std::vector<uint64_t> without = mission_trace(lances, 30, 1 << 30, &built_without);
        const std::vector<uint64_t> with = mission_trace(lances, 30, 0, &built_with);
        ASSERT_FALSE(without.empty()) << "the mission sets up";
        EXPECT_EQ(built_without, 0) << "without the grids none is filled";
        EXPECT_EQ(built_with, 2 * (4 * lances) + 1000) << "with them both hold every unit and the player, and the "
                                                          "pickers have their lists";
        ASSERT_EQ(with.size(), without.size()) << lances << " lances";
        for (size_t i = 0; i < with.size(); i++) {
            ASSERT_EQ(with[i], without[i]) << lances << " lances: step " << i / 2 << (i % 2 ? " hooks" : " state");
        }
    }
}

} // namespace
