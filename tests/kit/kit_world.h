// kit_world -- world lists in memory for tests and benchmarks: parts made from kit models.
//
// Header only: it parses models with the data library's own reader, which the
// kit library itself does not link, so every user links the simulation library.
#pragma once

#include "kit_wtb.h"
#include "mech3d.h"
#include "wtb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// One world part to add: geometry, kind, placement and flags.
struct kit_part {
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

// Appends the part to the list, which owns it (free the list with
// mech3d_free): its index, or -1 when the model does not parse or memory runs out.
inline int kit_world_add(mech3d_repr *world, const kit_part &tp)
{
    std::vector<uint8_t> bytes = kit_wtb({tp.obj}, tp.layout);
    wtb_model model{};
    if (wtb_parse(bytes.data(), bytes.size(), &model) != 0) {
        return -1;
    }
    mech3d_part *np = static_cast<mech3d_part *>(
        realloc(world->parts, (static_cast<size_t>(world->part_count) + 1) * sizeof(mech3d_part)));
    if (!np) {
        wtb_free(&model);
        return -1;
    }
    world->parts = np;
    mech3d_part *p = &world->parts[world->part_count];
    memset(p, 0, sizeof *p);
    snprintf(p->name, sizeof p->name, "%s", tp.obj.name.c_str());
    snprintf(p->source, sizeof p->source, "%s", tp.source.c_str());
    p->model = model;
    p->kind = tp.kind;
    memcpy(p->pos, tp.pos, sizeof p->pos);
    p->yaw = tp.yaw;
    p->hidden = tp.hidden;
    p->path_driven = tp.moving;
    p->type_flags = tp.type_flags;
    p->object = -1;
    p->index = tp.index >= 0 ? tp.index : world->part_count;
    p->parent = tp.parent;
    return world->part_count++;
}

// A box part spanning [x0, x1] x [y0, y1] x [z0, z1] in the world.
inline int kit_world_slab(mech3d_repr *world, int kind, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0,
                          int32_t z1, int moving = 0)
{
    kit_part tp;
    tp.obj = kit_wtb_box("KSLAB", 1);
    for (kit_wtb_vertex &v : tp.obj.vertices) {
        v.x = v.x > 0 ? x1 : x0;
        v.y = v.y > 0 ? y1 : y0;
        v.z = v.z > 0 ? z1 : z0;
    }
    tp.kind = kind;
    tp.moving = moving;
    return kit_world_add(world, tp);
}

// The first part of the list with object index `index`, -1 none.
inline int kit_world_find(const mech3d_repr *world, int index)
{
    for (int i = 0; i < world->part_count; i++) {
        if (world->parts[i].index == index) {
            return i;
        }
    }
    return -1;
}

// Makes `repr` the one-part hull of a unit standing at (x, y, z): a box of
// half size `half` whose centre stands 550 over that place, at body location
// `location`; the model's origin is the place. The record owns the part (free
// it with mech3d_free). 0, or -1 when the part cannot be added.
inline int kit_world_hull(mech3d_repr *repr, int32_t x, int32_t y, int32_t z, int32_t half = 100, int location = 3)
{
    kit_part tp;
    tp.obj = kit_wtb_box("KHULL", half);
    tp.pos[0] = x;
    tp.pos[1] = y + 550;
    tp.pos[2] = z;
    int i = kit_world_add(repr, tp);
    if (i < 0) {
        return -1;
    }
    repr->parts[i].object = 0;
    repr->parts[i].location = location;
    repr->parts[i].location_set = 1;
    repr->origin[0] = x;
    repr->origin[1] = y;
    repr->origin[2] = z;
    return 0;
}
