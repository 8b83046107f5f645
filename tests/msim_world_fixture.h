// Shared set-up of the collision, movement and building tests: world lists and units built in memory.
#pragma once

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

// One world part to add: geometry, kind, placement and flags.
struct test_part {
    kit_wtb_object obj;
    int kind = 0;
    int32_t pos[3] = {0, 0, 0};
    float yaw = 0.0f;
    int hidden = 0;
    int moving = 0; // path_driven
    uint32_t type_flags = 0;
    std::string source = "KTEST";
    int index = -1; // -1: the part's own list index
    int parent = -1;
    kit_wtb_layout layout = KIT_WTB_DOS;
};

// A world list owned by the test (freed with mech3d_free).
struct test_world {
    mech3d_repr repr{};
    test_world() = default;
    test_world(const test_world &) = delete;
    test_world &operator=(const test_world &) = delete;
    ~test_world() { mech3d_free(&repr); }

    int add(const test_part &tp)
    {
        mech3d_part *np = static_cast<mech3d_part *>(
            realloc(repr.parts, (static_cast<size_t>(repr.part_count) + 1) * sizeof(mech3d_part)));
        EXPECT_NE(np, nullptr) << "room for one more part";
        repr.parts = np;
        mech3d_part *p = &repr.parts[repr.part_count];
        memset(p, 0, sizeof *p);
        snprintf(p->name, sizeof p->name, "%s", tp.obj.name.c_str());
        snprintf(p->source, sizeof p->source, "%s", tp.source.c_str());
        p->model = test_model(tp.obj, tp.layout);
        p->kind = tp.kind;
        memcpy(p->pos, tp.pos, sizeof p->pos);
        p->yaw = tp.yaw;
        p->hidden = tp.hidden;
        p->path_driven = tp.moving;
        p->type_flags = tp.type_flags;
        p->object = -1;
        p->index = tp.index >= 0 ? tp.index : repr.part_count;
        p->parent = tp.parent;
        return repr.part_count++;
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
    // A box spanning [x0, x1] x [y0, y1] x [z0, z1] in the world.
    int slab(int kind, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1, int moving = 0)
    {
        test_part tp;
        tp.obj = kit_wtb_box("KSLAB", 1);
        for (kit_wtb_vertex &v : tp.obj.vertices) {
            v.x = v.x > 0 ? x1 : x0;
            v.y = v.y > 0 ? y1 : y0;
            v.z = v.z > 0 ? z1 : z0;
        }
        tp.kind = kind;
        tp.moving = moving;
        return add(tp);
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
