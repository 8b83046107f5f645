// Shared set-up of the collision, movement and building tests: world lists and units built in memory.
#pragma once

#include "kit_world.h"
#include "kit_wtb.h"
#include "mech3d.h"
#include "msim.h"
#include "wtb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Parses a kit object (DOS layout unless asked) into a model; the test owns it.
inline wtb_model test_model(const kit_wtb_object &obj, kit_wtb_layout layout = KIT_WTB_DOS)
{
    std::vector<uint8_t> bytes = kit_wtb({obj}, layout);
    wtb_model m{};
    EXPECT_EQ(wtb_parse(bytes.data(), bytes.size(), &m), 0) << "the kit model " << obj.name << " must parse";
    return m;
}

typedef kit_part test_part;

// A world list owned by the test (freed with mech3d_free).
struct test_world {
    mech3d_repr repr{};
    test_world() = default;
    test_world(const test_world &) = delete;
    test_world &operator=(const test_world &) = delete;
    ~test_world() { mech3d_free(&repr); }

    int add(const test_part &tp)
    {
        int i = kit_world_add(&repr, tp);
        EXPECT_GE(i, 0) << "the part " << tp.obj.name << " must be added";
        return i;
    }
    // A box part of half size `half` centred at (x, y, z).
    int box(int kind, int32_t x, int32_t y, int32_t z, int32_t half, int moving = 0)
    {
        test_part tp;
        tp.obj = kit_wtb_box("KBOX", half);
        tp.kind = kind;
        tp.pos[0] = x;
        tp.pos[1] = y;
        tp.pos[2] = z;
        tp.moving = moving;
        return add(tp);
    }
    int slab(int kind, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1, int moving = 0)
    {
        int i = kit_world_slab(&repr, kind, x0, x1, y0, y1, z0, z1, moving);
        EXPECT_GE(i, 0) << "the slab must be added";
        return i;
    }
    mech3d_part &operator[](int i) { return repr.parts[i]; }
};

// A simulation state of its own for each test; everything the world code
// allocated is released again, and the move tests' last contact cleared.
struct sim_fixture : ::testing::Test {
    msim_state *s = nullptr;
    void SetUp() override
    {
        s = new msim_state();
        s->player_radius = 545.0f;
        s->player_centre_height = 550.0f;
        s->rng = 12345;
        s->explosion_chunks = 1;
        msim_contact_reset();
    }
    void TearDown() override
    {
        msim_world_free(s);
        delete s;
        msim_contact_reset();
    }
};

// Units attached to a state for the aiming and probe tests: each an actor at
// an integer place with a hull of one part (kit_world_hull: a box of half size
// `half` 550 over the unit's height, centre torso), a combat record
// and the per-unit arrays the queries read (heights, radii, visited flags,
// avoidance state). Everything is detached from the state again on destruction.
struct test_units {
    msim_state *s;
    std::vector<world3d_actor> actors;
    std::vector<combat_unit> units;
    std::vector<int32_t> valid, avoid_side;
    std::vector<float> top, centre, body, avoid_turn, avoid_throttle, avoid_timer, avoid_reach;
    std::vector<uint8_t> visited;

    struct place {
        int32_t x, y, z;
    };
    test_units(msim_state *state, const std::vector<place> &at, int32_t half = 100) : s(state)
    {
        size_t n = at.size();
        actors.assign(n, world3d_actor{});
        units.assign(n, combat_unit{});
        valid.assign(n, 1);
        avoid_side.assign(n, 0);
        top.assign(n, 600.0f);
        centre.assign(n, 550.0f);
        body.assign(n, 450.0f);
        avoid_turn.assign(n, 0.0f);
        avoid_throttle.assign(n, 0.0f);
        avoid_timer.assign(n, 0.0f);
        avoid_reach.assign(n, 0.0f);
        visited.assign(n, 0);
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(kit_world_hull(&actors[i].repr, at[i].x, at[i].y, at[i].z, half), 0) << "unit " << i;
            actors[i].gp_value = 1;
            units[i].jet_y = static_cast<float>(at[i].y);
        }
        s->mechs = actors.data();
        s->unit_count = static_cast<int32_t>(n);
        s->units = units.data();
        s->unit_valid = valid.data();
        s->top_height = top.data();
        s->centre_height = centre.data();
        s->body_radius = body.data();
        s->visited = visited.data();
        s->avoid_side = avoid_side.data();
        s->avoid_turn = avoid_turn.data();
        s->avoid_throttle = avoid_throttle.data();
        s->avoid_timer = avoid_timer.data();
        s->avoid_reach = avoid_reach.data();
    }
    test_units(const test_units &) = delete;
    test_units &operator=(const test_units &) = delete;
    ~test_units()
    {
        for (world3d_actor &a : actors) {
            mech3d_free(&a.repr);
        }
        s->mechs = nullptr;
        s->unit_count = 0;
        s->units = nullptr;
        s->unit_valid = nullptr;
        s->top_height = s->centre_height = s->body_radius = nullptr;
        s->visited = nullptr;
        s->avoid_side = nullptr;
        s->avoid_turn = s->avoid_throttle = s->avoid_timer = s->avoid_reach = nullptr;
    }
    // Gives unit k one weapon slot of the kind (kind 22 reaches 101,920 cm).
    void arm(int k, int kind = 22)
    {
        units[k].weapons[0].kind = kind;
        units[k].weapon_count = 1;
    }
};

// The player's own model at its position: a hull like a unit's.
struct test_player {
    msim_state *s;
    mech3d_repr repr{};
    test_player(msim_state *state, int32_t x, int32_t z, int32_t half = 100) : s(state)
    {
        EXPECT_EQ(kit_world_hull(&repr, x, 0, z, half), 0) << "the player's model";
        s->player[0] = static_cast<float>(x);
        s->player[2] = static_cast<float>(z);
        s->player_repr = &repr;
        s->player_repr_loaded = 1;
    }
    test_player(const test_player &) = delete;
    test_player &operator=(const test_player &) = delete;
    ~test_player()
    {
        mech3d_free(&repr);
        s->player_repr = nullptr;
        s->player_repr_loaded = 0;
    }
};

// Buildings standing on world parts (part, hit points), each box taken from
// its part; the state owns the table. The collision model is built again so
// that it knows which part belongs to which building.
inline void add_buildings(msim_state *s, test_world &w, const std::vector<std::pair<int, int>> &parts_hp)
{
    msim_set_world(s, &w.repr);
    s->bld = static_cast<msim_bld *>(calloc(parts_hp.size(), sizeof(msim_bld)));
    s->building_count = static_cast<int32_t>(parts_hp.size());
    for (size_t b = 0; b < parts_hp.size(); b++) {
        msim_bld &bd = s->bld[b];
        bd.intact = parts_hp[b].first;
        bd.destroyed = -1;
        bd.hp = parts_hp[b].second;
        part_box(&w[bd.intact], bd.box_min, bd.box_max);
    }
    msim_set_world(s, &w.repr);
}
