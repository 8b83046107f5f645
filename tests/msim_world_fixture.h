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
