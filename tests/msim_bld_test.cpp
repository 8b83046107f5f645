// Tests of the buildings: the table from GT records, damage with truncation and saturation, destruction
// with its rubble, thrown pieces and cascade, impact damage, and the targeting points.
#include "msim.h"

#include "kit_bwd.h"
#include "kit_mission.h"
#include "kit_unit.h"
#include "kit_world.h"
#include "kit_wtb.h"
#include "mech3d.h"
#include "mech3d_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Lines caught by the sim_log hook. The list outlives a test, so SetUp clears it before each one.
std::vector<std::string> g_log;

void rec_log(void *, const char *line)
{
    g_log.push_back(line);
}

// Objects of the block "KBLDB" (names beginning "SA" start hidden).
enum {
    // These values are object indices inside the block, not positions in the world's part list;
    // part_of() translates them.
    BRIDGE = 0, // building, rubble 1
    RUBBLE = 1,
    TOWER = 2, // building standing on the bridge
    PIECE = 3, // a loose piece on the rubble
    CHILD = 4, // an ordinary part on the rubble
    KID = 5,   // stands on the piece
    DECK = 6,  // stands on the bridge
    SOLID = 7, // indestructible
    PLAIN = 8, // its GT record defines nothing
    SHED = 9,  // type class 0xB0
};

kit_prj_archive building_archive()
{
    kit_prj_archive a;
    // Stores a cube reaching `half` from its centre on each axis and returns the resource number
    // by which the objects below refer to it.
    auto box = [&](const char *name, int32_t half) {
        return kit_prj_put(a, "POLY", name, kit_wtb({kit_wtb_box(name, half)}, KIT_WTB_DOS));
    };
    uint16_t bridge = box("KBRIDGE", 200), rubble = box("SARUBBLE", 150), tower = box("KTOWER", 100);
    uint16_t piece = box("SAPIECE", 30), child = box("SACHILD", 20), kid = box("SAKID", 10);
    uint16_t deck = box("KDECK", 50), solid = box("KSOLID", 100), shed = box("KSHED", 100);
    kit_bwd b;
    // The 5 is matched with the STAR entry numbered 5 in the mission below, which gives the
    // block's buildings their side.
    b.chunk("AFFL", kit_mission_affl(5));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(BRIDGE, -1, 0, 0, 0, bridge)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(RUBBLE, -1, 0, 0, 0, rubble)));
    // The second argument is the parent object, -1 for none. These links decide what falls or
    // appears with a building when it is destroyed.
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(TOWER, BRIDGE, 0, 400, 0, tower)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(PIECE, RUBBLE, 100, 200, 0, piece)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(CHILD, RUBBLE, -100, 200, 0, child)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(KID, PIECE, 0, 50, 0, kid)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(DECK, BRIDGE, 0, 250, 0, deck)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(SOLID, -1, -5000, 0, 0, solid)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(PLAIN, -1, -8000, 0, 0, solid)));
    kit_obj s = kit_obj_at(SHED, -1, 5000, 0, 0, shed);
    // Angles are 16.16 fixed point, so this turns the shed by 90 degrees; the impact test relies
    // on that yaw.
    s.angle[1] = 90 << 16;
    b.chunk("OBJ", kit_obj_payload(s));
    // The records cover each way of reading one: a rubble model or none, the 0x8000 flag for a
    // loose piece, and 0 hit points with a type byte (indestructible) or without one (no building
    // at all).
    const kit_building records[] = {
        {.intact = BRIDGE, .destroyed = RUBBLE, .hp = 3, .name = "BRIDGE", .label = "BLABEL"},
        {.intact = TOWER, .hp = 50, .name = "TOWER", .label = "TLABEL"},
        {.intact = PIECE, .hp = 0, .flags = 0x8000}, // a loose piece, type byte below 0x70
        {.intact = SOLID, .hp = 0, .type = 0x21, .name = "SOLID"},
        {.intact = PLAIN, .hp = 0},
        {.intact = SHED, .hp = 5, .type = 0xB3, .name = "SHED", .label = "SLABEL"},
    };
    for (const kit_building &g : records) {
        b.chunk("GT", kit_mission_building(g));
    }
    kit_prj_put(a, "BWD", "KBLDB", b.file());

    // The mission holds no objects itself; it pulls in the block and supplies the STAR list that
    // its AFFL number refers to.
    kit_bwd m;
    m.chunk("STAR", kit_mission_star({{5, 1, ""}, {70, 0, ""}}));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KBLDB"));
    kit_prj_put(a, "BWD", "KBMSN", m.file());
    return a;
}

struct Buildings : ::testing::Test {
    mech3d_archive f{building_archive()};
    mech3d_repr world{};
    msim_state *s = nullptr;
    // The fixture owns the debris storage and the state only borrows it, which is why TearDown
    // clears the pointer before deleting the state.
    std::vector<msim_debris> debris = std::vector<msim_debris>(MSIM_MAX_DEBRIS);
    void SetUp() override
    {
        ASSERT_EQ(world3d_mission(f.archive, "KBMSN", 1, &world), 1);
        s = new msim_state();
        s->archive = f.archive;
        snprintf(s->mission, sizeof s->mission, "KBMSN");
        // A fixed seed lets tests repeat the generator's draws on a copy and predict exact
        // velocities.
        s->rng = 12345;
        // Lets loose pieces fly as debris; one test sets it to 0 to show the difference.
        s->explosion_chunks = 1;
        s->debris = debris.data();
        s->hooks.sim_log = rec_log;
        g_log.clear();
        // The last contact is kept outside the state (see g_impact_part), so it would otherwise
        // carry over from one test to the next.
        msim_contact_reset();
        // Comes last: it builds the building table and the collision world from the loaded
        // mission.
        msim_set_world(s, &world);
    }
    void TearDown() override
    {
        // The collision world refers to the parts of world, so it goes first and mech3d_free
        // follows.
        msim_world_free(s);
        s->debris = nullptr;
        delete s;
        mech3d_free(&world);
        msim_contact_reset();
    }
    int part_of(int index)
    {
        int i = kit_world_find(&world, index);
        EXPECT_GE(i, 0) << "no part of object " << index;
        // A missing object is reported as a failure, but 0 is returned so that callers can still
        // index the part list.
        return i < 0 ? 0 : i;
    }
    mech3d_part &part(int index) { return world.parts[part_of(index)]; }
    // Looks up the index in the building table, which is what the damage calls take; it is neither
    // an object index nor a part index.
    int building(const char *name)
    {
        for (int b = 0; b < s->building_count; b++) {
            if (strcmp(s->bld[b].name, name) == 0) {
                return b;
            }
        }
        ADD_FAILURE() << "no building " << name;
        return 0;
    }
};

TEST_F(Buildings, TableFromTheGtRecords)
{
    // Six records give four entries: PIECE only marks its object and PLAIN is dropped.
    ASSERT_EQ(s->building_count, 4) << "bridge, tower, solid and shed; the plain and loose records define none";
    const msim_bld &br = s->bld[building("BRIDGE")];
    EXPECT_EQ(br.intact, part_of(BRIDGE));
    EXPECT_EQ(br.destroyed, part_of(RUBBLE));
    EXPECT_EQ(br.hp, 3);
    EXPECT_STREQ(br.label, "BLABEL");
    EXPECT_EQ(br.side, 1) << "the block's AFFL 5 names STAR number 5, alliance 1";
    EXPECT_FLOAT_EQ(br.box_max[0], 200.0f) << "the intact model's world box";
    EXPECT_EQ(s->bld[building("TOWER")].destroyed, -1) << "no rubble";
    EXPECT_EQ(s->bld[building("SOLID")].hp, MSIM_BLD_SOLID) << "no hit points but a type byte: indestructible";
    EXPECT_EQ(s->bld[building("SHED")].type, 0xB3);
    EXPECT_EQ(part(PIECE).piece, 1) << "the loose record marks its object";
    EXPECT_EQ(part(CHILD).piece, 0);
    ASSERT_NE(s->terrain, nullptr);
    // This reverse map leads from a part that was hit to its building; -1 means the part belongs
    // to none.
    EXPECT_EQ(s->terrain->bld_of_part[part_of(BRIDGE)], building("BRIDGE")) << "the collision world maps parts";
    EXPECT_EQ(s->terrain->bld_of_part[part_of(RUBBLE)], -1) << "only intact models";
}

TEST_F(Buildings, DamageTruncatesAndSaturates)
{
    static const float origin[3] = {0, 0, 0};
    int br = building("BRIDGE"), shed = building("SHED"), solid = building("SOLID");
    // The fraction is cut off, not rounded: 3 - 2 = 1, where rounding would have destroyed the
    // bridge.
    building_damage(s, br, 2.9f, -1, origin);
    EXPECT_EQ(s->bld[br].hp, 1) << "2.9 is 2 whole points";
    msim_damage_building(s, shed, 3.0f);
    EXPECT_EQ(s->bld[shed].hp, 2) << "3.0 takes 3";
    msim_damage_building(s, shed, std::nanf(""));
    EXPECT_EQ(s->bld[shed].hp, 2) << "NaN damage takes nothing";
    msim_damage_building(s, solid, 1e30f);
    EXPECT_EQ(s->bld[solid].hp, MSIM_BLD_SOLID) << "an indestructible building loses nothing";
    msim_damage_building(s, 99, 10.0f);
    msim_damage_building(s, -1, 10.0f);
    EXPECT_EQ(s->buildings_destroyed, 0) << "bad indices are ignored";
    // The shed has 2 points left. The result stops at 0 instead of going negative or overflowing
    // in the conversion to whole points.
    msim_damage_building(s, shed, INFINITY);
    EXPECT_EQ(s->bld[shed].hp, 0) << "infinite damage saturates and destroys";
    EXPECT_EQ(s->buildings_destroyed, 1);
}

TEST_F(Buildings, DestructionShowsTheRubbleAndTheCascade)
{
    int br = building("BRIDGE"), tower = building("TOWER");
    float pt[3];
    ASSERT_EQ(msim_thing_point(s, br, pt), 1);
    EXPECT_FLOAT_EQ(pt[1], 0.0f) << "the centre of the intact model";
    float t, n[3];
    int o;
    // The segment runs along x through the origin, where both the bridge (half width 200) and its
    // rubble (150) stand, so which one it meets depends only on the bridge's state.
    const float a[3] = {-1000, 0, 0}, b[3] = {1000, 0, 0};
    ASSERT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 1);
    EXPECT_EQ(s->terrain->cobjs[o].part, part_of(BRIDGE)) << "the intact bridge is hit";

    // Taken before the damage, this copy draws the same six normals the thrown piece will use.
    uint32_t rng = s->rng;
    float g[6];
    for (float &v : g) {
        v = sim_normal(&rng);
    }
    // Exactly the bridge's 3 hit points, so 0 left is already destruction.
    msim_damage_building(s, br, 3.0f);
    EXPECT_EQ(s->bld[br].hp, 0) << "destroyed";
    EXPECT_EQ(s->bld[tower].hp, 0) << "the tower on it falls too";
    ASSERT_EQ(g_log.size(), 2u);
    // The cascade is logged before the building that caused it, and it names that building by its
    // label.
    EXPECT_EQ(g_log[0], "   0.0s TOWER (TLABEL) destroyed with BLABEL") << "the cascade's log line";
    EXPECT_EQ(g_log[1], "   0.0s BRIDGE (BLABEL) destroyed");
    EXPECT_EQ(s->buildings_destroyed, 1) << "counted once for the hit building";
    EXPECT_EQ(s->rebuild, 1) << "the collision world is to be rebuilt";
    EXPECT_EQ(s->bld_changed, 1);

    EXPECT_EQ(part(BRIDGE).hidden, 1) << "the intact model is hidden";
    EXPECT_EQ(part(DECK).hidden, 1) << "and what stood on it";
    EXPECT_EQ(part(RUBBLE).hidden, 0) << "the rubble shows";
    EXPECT_EQ(part(CHILD).hidden, 0) << "with its own parts";
    EXPECT_EQ(part(PIECE).piece, 2) << "the loose piece is thrown";
    EXPECT_EQ(part(PIECE).hidden, 1) << "and stays hidden";
    // KID hangs on the piece, yet it is shown with the rubble although its parent stays hidden.
    EXPECT_EQ(part(KID).hidden, 0) << "what stood on the thrown piece appears";
    EXPECT_EQ(part(TOWER).hidden, 1);

    // The thrown piece first, then the explosion's four chunks and the burst of four more.
    ASSERT_EQ(s->debris_count, 9) << "one thrown piece and eight explosion chunks";
    // Index 0 is the thrown piece; from 1 on the chunks alternate between kinds 0 and 1.
    for (int i = 1; i < 9; i++) {
        EXPECT_EQ(s->debris[i].kind, (i - 1) & 1) << "chunk " << i;
    }
    const msim_debris &d = s->debris[0];
    EXPECT_EQ(d.kind, 3);
    EXPECT_EQ(d.unit, -2);
    EXPECT_EQ(d.part, part_of(PIECE));
    EXPECT_FLOAT_EQ(d.pos[0], 100.0f) << "from the piece's position";
    EXPECT_EQ(d.vel[0], 5.5f * g[0]) << "velocity from the first three normal draws";
    // The added 1 shifts the vertical draw upwards, so pieces tend to fly up: a draw of 0 still
    // gives 5.5.
    EXPECT_EQ(d.vel[1], 5.5f * (g[1] + 1.0f));
    EXPECT_EQ(d.vel[2], 5.5f * g[2]);
    EXPECT_EQ(d.spin[2], 0.5f * g[5]) << "spin from the next three";
    EXPECT_EQ(d.expires, 3620);
    EXPECT_EQ(d.moving, 1);
    // The copy has already drawn the piece's six normals, so only the eight chunks' 8 x 180 = 1440
    // draws remain before both generators must agree.
    for (int i = 0; i < 8 * 180; i++) {
        sim_rand(&rng);
    }
    EXPECT_EQ(s->rng, rng) << "the generator advanced by 180 draws for the piece and 180 for each chunk";

    EXPECT_EQ(msim_thing_point(s, br, pt), 0) << "a destroyed building has no target point";
    float r;
    EXPECT_EQ(msim_thing_sphere(s, br, pt, &r), 0);
    // Until the rebuild the segment meets nothing: the bridge is skipped as destroyed, and the
    // rubble is not yet in the collision world.
    EXPECT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 0) << "a destroyed building is no longer hit";
    msim_step(s, 10);
    EXPECT_EQ(s->rebuild, 0) << "the step rebuilt the collision world";
    for (int k = 0; k < s->terrain->cobj_count; k++) {
        EXPECT_NE(s->terrain->cobjs[k].part, part_of(BRIDGE)) << "the hidden bridge is no collision object";
    }
    ASSERT_EQ(clist_seg(s, a, b, 0, &t, n, &o), 1);
    EXPECT_EQ(s->terrain->cobjs[o].part, part_of(RUBBLE)) << "the rubble is";
}

TEST_F(Buildings, WithoutExplosionChunksNoPieceFlies)
{
    s->explosion_chunks = 0;
    uint32_t rng = s->rng;
    // More than the 3 points left, so the bridge falls just as in the test above and only the
    // chunk setting differs.
    msim_damage_building(s, building("BRIDGE"), 5.0f);
    ASSERT_EQ(s->debris_count, 8) << "only the explosion's chunks";
    for (int i = 0; i < 8; i++) {
        EXPECT_NE(s->debris[i].kind, 3) << "no thrown piece";
    }
    EXPECT_EQ(part(PIECE).piece, 2) << "the piece counts as thrown";
    EXPECT_EQ(part(PIECE).hidden, 1) << "and stays hidden";
    // The copy has drawn nothing for a piece here, so the eight chunks alone must account for the
    // whole advance.
    for (int i = 0; i < 8 * 180; i++) {
        sim_rand(&rng);
    }
    EXPECT_EQ(s->rng, rng) << "no draws for the piece";
}

TEST_F(Buildings, ImpactDamageFromTheLastContact)
{
    int shed = building("SHED");
    // The shed's near face is at 5000 - 100 = 4900, so a move from x 4500 to 4950 would end 50 cm
    // inside it.
    float bx = 4950, bz = 0, dy = 0, fwd = 500, vy = 0;
    msim_world_impact3(s, 4500, 0, &bx, &bz, 0, &dy, 50, 100, 90, &fwd, nullptr, &vy);
    EXPECT_EQ(g_impact_part, part_of(SHED)) << "the shed was run into";
    EXPECT_LT(bx, 4950.0f) << "and the body kept off it";
    EXPECT_EQ(msim_impact_destructible(s), 1);
    // Damage goes to whatever the last contact recorded, so the impact call above has to come
    // first.
    msim_impact_damage(s, 0, 3.0f);
    EXPECT_EQ(s->bld[shed].hp, 5) << "3.0 is too slow to hurt";
    // 20.0018 x 0.151 = 3.02, cut to 3 whole points, leaves 5 - 3 = 2.
    msim_impact_damage(s, 0, 23.0517578f);
    EXPECT_EQ(s->bld[shed].hp, 2) << "(23.05 - 3.05) x 0.151 takes 3";
    float c[3], r;
    ASSERT_EQ(msim_thing_sphere(s, shed, c, &r), 1);
    EXPECT_FLOAT_EQ(c[0], 5000.0f) << "the box centre";
    // For a cube of half width 100 the corners are farthest, at about 173.2.
    EXPECT_NEAR(r, sqrtf(3.0f) * 100.0f, 1e-3) << "the farthest vertex";
    float p[3];
    ASSERT_EQ(thing_point(s, shed, p), 1);
    EXPECT_NEAR(p[2], 0.0f, 1e-3) << "a centred box turned by 90 degrees stays centred";
    // Moved 100 along its own x, the box's centre turns with the part's yaw.
    mech3d_part &sp = world.parts[part_of(SHED)];
    ASSERT_EQ(sp.has_matrix, 0) << "the shed is turned by its yaw alone";
    wtb_object &m = sp.model.objects[0];
    // Only an off-centre model can show whether the yaw is applied, since a centred cube has its
    // centre in the same place at any angle.
    for (int v = 0; v < m.nvertices; v++) {
        m.vertices[v].x += 100;
    }
    ASSERT_EQ(thing_point(s, shed, p), 1);
    EXPECT_NEAR(p[0], 5000.0f, 1e-2) << "local x 100 turned by 90 degrees leaves the world x";
    EXPECT_NEAR(p[2], -100.0f, 1e-2) << "and points along -z";
    // Puts the model back as it was loaded.
    for (int v = 0; v < m.nvertices; v++) {
        m.vertices[v].x -= 100;
    }

    msim_contact_reset();
    EXPECT_EQ(msim_impact_destructible(s), 0) << "no contact, nothing to damage";
    // With a contact, (100 - 3.05) x 0.151 would take 14 points and destroy the shed, so the
    // unchanged 2 shows that the reset took effect.
    msim_impact_damage(s, 0, 100.0f);
    EXPECT_EQ(s->bld[shed].hp, 2);
}

} // namespace
