// Tests of the world-object list: appending block files, block placement, the ground step, Quorvane fitting.
#include "mech3d.h"

#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_mission.h"
#include "kit_unit.h"
#include "kit_wtb.h"
#include "mech3d_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{

// Loose block files under the install folder.
::testing::Environment *const g_roots = ::testing::AddGlobalTestEnvironment(new mech3d_loose_roots(
    "mech3d_world_roots", [] {
        // Only the poly number is set. It is resolved in whichever archive is open, so a test that
        // uses these files must store a usable POLY record first.
        kit_obj o;
        o.poly = 1; // the first POLY record of the archive
        std::vector<uint8_t> block = kit_bwd().chunk("OBJ", kit_obj_payload(o)).file();
        // Both files hold the same bytes, so when a test sees them treated differently, the way
        // they were included is the only possible cause.
        return mech3d_files{{"KLOOSE.BWD", block}, {"KFALLBK.BWD", block}};
    }));

// Stores a box reaching from -half to half on each axis and returns its record number, which the
// tests hand to kit_obj_at as the model. A half of 100 puts vertex 7 at (100, 100, 100).
uint16_t box(kit_prj_archive &a, const std::string &name, int32_t half)
{
    return kit_prj_put(a, "POLY", name, kit_wtb({kit_wtb_box(name, half)}, KIT_WTB_DOS));
}

// A flat square at height h (three or more vertices at one height).
uint16_t plate(kit_prj_archive &a, const std::string &name, int32_t h)
{
    // Starting from a triangle of size 100 keeps the shape spread out sideways while the loop
    // gives each vertex the same y, so the model's height extent is exactly 0.
    kit_wtb_object o = kit_wtb_triangle(name, 100);
    for (kit_wtb_vertex &v : o.vertices) {
        v.y = h;
    }
    return kit_prj_put(a, "POLY", name, kit_wtb({o}, KIT_WTB_DOS));
}

// Object indices repeat from file to file, so a part is identified by source and index together.
// The first match wins, and the pointer leads into w.parts, so it must not be used after w is
// freed.
const mech3d_part *by_index(const mech3d_repr &w, const char *source, int index)
{
    for (int i = 0; i < w.part_count; i++) {
        if (w.parts[i].index == index && std::string(w.parts[i].source) == source) {
            return &w.parts[i];
        }
    }
    return nullptr;
}

// Both variables are globals that outlive a test: world3d_density_low is set by hand, and
// world3d_scrg_step by appending a file with a ground object. Clearing them here keeps one test's
// values out of the next.
struct World : ::testing::Test {
    void TearDown() override
    {
        world3d_density_low = 0;
        world3d_scrg_step = 0;
    }
};

// One block file with an object of every kind the appender treats apart.
kit_prj_archive block_archive()
{
    kit_prj_archive a;
    uint16_t hut = box(a, "KHUT", 100);
    // Being in lower case, this name and sa_tree below also show that the name rules ignore case.
    uint16_t dummy = kit_prj_put(a, "POLY", "dummy", kit_wtb({kit_wtb_box("dummy", 10)}, KIT_WTB_DOS));
    uint16_t sdummy = box(a, "S_1DUMMYX", 10);
    uint16_t tree = box(a, "sa_tree", 30);
    uint16_t leaf = box(a, "KLEAF", 5);
    uint16_t low = plate(a, "KDECAL", 0);
    uint16_t high = plate(a, "KSIGN", 3);
    uint16_t ground = box(a, "KGROUND", 20000);
    kit_prj_put(a, "POLY", "KEMPTY", {});

    kit_bwd f;
    // kit_obj_at takes the index, the parent, the position x, y, z and the model. A parent of -1
    // makes a root.
    kit_obj o = kit_obj_at(0, -1, 1000, 0, 2000, hut);
    // Angles are degrees in 16.16 fixed point, so 90 << 16 comes out as a yaw of 90.0.
    o.angle[1] = 90 << 16;
    o.type = 0x1A3;
    // Bit 3 is set as well, so the later check for 7 proves that it is masked off: 0x0F & 7 = 7.
    o.flags = 0x0F;
    o.kind = 9;
    f.chunk("OBJ", kit_obj_payload(o));
    o = kit_obj_at(1, 0, 100, 0, 0, hut); // child of a parent turned by 90 degrees
    o.angle[1] = 10 << 16;
    o.scale[0] = 2;
    o.scale[1] = 3;
    f.chunk("OBJ", kit_obj_payload(o));
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(2, -1, 0, 0, 0, dummy)));  // DUMMY without GT: skipped
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(3, -1, 0, 0, 0, dummy)));  // DUMMY with a GT flag byte: kept
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(4, -1, 0, 0, 0, sdummy))); // skipped by name
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(5, -1, 0, 0, 0, tree)));   // hidden with flag 1
    // Its parent becomes a part only when the append flag is 1, so the same object also tests what
    // happens to a child whose parent was skipped.
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(6, 5, 0, 100, 0, leaf)));  // child of the hidden tree
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(7, -1, 0, 0, 0, low)));    // flat at 0: lifted
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(8, -1, 0, 0, 0, high)));   // flat at 3: kept
    o = kit_obj_at(9, -1, 0, 0, 0, hut);
    o.type = 0xC0;
    f.chunk("OBJ", kit_obj_payload(o));
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(10, 40, 0, 0, 0, hut))); // absent parent: a root
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(11, -1, 0, -50, 0, ground)));
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(12, -1, 0, 0, 0, kit_prj_put(a, "POLY", "KEMPTY", {}))));
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(1024, -1, 0, 0, 0, hut))); // past the table
    // The two GT chunks differ in their last value: 1 keeps DUMMY object 3, while 0 leaves object
    // 2 to be skipped although the chunk names it.
    f.chunk("GT", kit_mission_gt(3, -1, 0, 1));
    f.chunk("GT", kit_mission_gt(2, -1, 0, 0));
    f.chunk("SCRG", kit_mission_scrg(11));
    kit_prj_put(a, "BWD", "KBLK", f.file());

    kit_bwd all_dummy;
    all_dummy.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, dummy)));
    all_dummy.chunk("OBJ", kit_obj_payload(kit_obj_at(1, -1, 0, 0, 0, dummy)));
    kit_prj_put(a, "BWD", "KDUMMIES", all_dummy.file());

    kit_bwd bad_scrg;
    // The object is as large as the ground of KBLK, so only the negative SCRG index can be the
    // reason that no ground is found.
    bad_scrg.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, ground)));
    bad_scrg.chunk("SCRG", kit_mission_scrg(-1));
    kit_prj_put(a, "BWD", "KNEGSCRG", bad_scrg.file());

    kit_bwd sht;
    sht.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, hut)));
    kit_prj_put(a, "BWD", "ABCDSHT7", sht.file());
    kit_prj_put(a, "BWD", "ABCDSHTX", sht.file());
    return a;
}

TEST_F(World, AppendPlacesFiltersAndMarksObjects)
{
    mech3d_archive f(block_archive());
    mech3d_repr w{};
    ASSERT_EQ(world3d_append(f.archive, "KBLK", 1, &w), 0) << "the block appends";
    EXPECT_EQ(w.object_count, 13) << "objects 0..12; index 1024 is outside the table";
    // 13 objects less numbers 2, 4 and 12 leave 10 parts.
    EXPECT_EQ(w.part_count, 10) << "the DUMMY without GT, S_1DUMMY and the empty POLY give no part";

    const mech3d_part *p = by_index(w, "KBLK", 0);
    ASSERT_NE(p, nullptr) << "object 0 is a part";
    EXPECT_EQ(p->pos[0], 1000) << "root x";
    EXPECT_EQ(p->pos[2], 2000) << "root z";
    EXPECT_EQ(p->yaw, 90.0f) << "the second angle is the yaw";
    EXPECT_EQ(p->object, -1) << "world parts have no unit object";
    EXPECT_EQ(p->type_flags, 0x1A3u) << "type word";
    EXPECT_EQ(p->movable, 0) << "class 0xA0 does not move";
    EXPECT_EQ(p->obj_flags, 7) << "low three flag bits";
    EXPECT_EQ(p->kind, 9) << "kind word";
    EXPECT_EQ(p->local_rot[1], 90 << 16) << "the raw angles are kept";

    p = by_index(w, "KBLK", 1);
    ASSERT_NE(p, nullptr) << "object 1 is a part";
    // The offset turns with the parent: at a yaw of 90, (x, z) becomes (z, -x), so (100, 0)
    // becomes (0, -100), and adding the parent's (1000, 2000) gives (1000, 1900).
    EXPECT_EQ(p->pos[0], 1000) << "Ry(90) turns the child offset (100, 0, 0) to (0, 0, -100)";
    EXPECT_EQ(p->pos[2], 1900) << "child z";
    EXPECT_EQ(p->yaw, 100.0f) << "parent yaw plus own yaw";
    EXPECT_EQ(p->parent, 0) << "parent index";
    EXPECT_EQ(p->scale[0], 2) << "scale x";
    EXPECT_EQ(p->scale[2], 1) << "a scale of 0 counts as 1";
    // Vertex 7 of the box lies at (100, 100, 100), so scales of 2, 3 and 1 give (200, 300, 100).
    // The scale is already applied to the stored vertices, although p->scale still reports it.
    EXPECT_EQ(p->model.objects[0].vertices[7].x, 200) << "vertices scaled in x";
    EXPECT_EQ(p->model.objects[0].vertices[7].y, 300) << "vertices scaled in y";
    EXPECT_EQ(p->model.objects[0].vertices[7].z, 100) << "z unscaled";

    p = by_index(w, "KBLK", 3);
    ASSERT_NE(p, nullptr) << "a DUMMY named by a GT flag byte is kept";
    EXPECT_EQ(p->kind, 4) << "kept DUMMY kind";
    EXPECT_EQ(p->model.objects[0].nfaces, 0) << "kept DUMMY draws nothing";

    EXPECT_EQ(by_index(w, "KBLK", 5)->hidden, 1) << "SA names are hidden with flag 1";
    EXPECT_EQ(by_index(w, "KBLK", 6)->hidden, 1) << "a child of a hidden part is hidden";
    EXPECT_EQ(by_index(w, "KBLK", 7)->pos[1], 4) << "a flat decal at height 0 is lifted to 4";
    EXPECT_EQ(by_index(w, "KBLK", 8)->pos[1], 0) << "a flat plate at height 3 is not";
    EXPECT_EQ(by_index(w, "KBLK", 9)->low_density, 1) << "class 0xC0";
    EXPECT_EQ(by_index(w, "KBLK", 9)->hidden, 0) << "shown while the density is high";
    EXPECT_EQ(by_index(w, "KBLK", 10)->pos[0], 0) << "an absent parent makes a root";
    EXPECT_EQ(by_index(w, "KBLK", 0)->has_ground, 1) << "every part of a file with ground knows it";
    // The box spans 40000, or 0x9C40. Clearing the low 14 bits gives 0x8000 = 32768, and adding
    // 16384 gives 49152.
    EXPECT_EQ(world3d_scrg_step, 49152) << "extent 40000 with the low 14 bits cleared, plus 0x4000";
    EXPECT_STREQ(by_index(w, "KBLK", 0)->source, "KBLK") << "source name";
    mech3d_free(&w);
}

TEST_F(World, AppendFlagsDensityAndNames)
{
    mech3d_archive f(block_archive());
    mech3d_repr w{};
    // This must be set before the append, which decides from it whether a class 0xC0 part is
    // hidden.
    world3d_density_low = 1;
    ASSERT_EQ(world3d_append(f.archive, "KBLK", 0, &w), 0) << "the block appends with flag 0";
    EXPECT_EQ(by_index(w, "KBLK", 5), nullptr) << "flag 0 skips SA objects";
    // Its parent, object 5, was skipped, so there is no hidden flag to inherit.
    EXPECT_EQ(by_index(w, "KBLK", 6)->hidden, 0) << "the orphaned child stays visible";
    EXPECT_EQ(by_index(w, "KBLK", 9)->hidden, 1) << "low density hides class 0xC0";
    const int before = w.part_count;

    ASSERT_EQ(world3d_append(f.archive, "KDUMMIES", 1, &w), 0) << "all-DUMMY files succeed";
    EXPECT_EQ(w.part_count, before) << "and add no part";
    // Skipped objects are counted as well: 13 from KBLK and 2 from KDUMMIES.
    EXPECT_EQ(w.object_count, 13 + 2) << "their objects count";

    // KBLK above set the step to 49152, which would otherwise be mistaken for a result of
    // KNEGSCRG.
    world3d_scrg_step = 0;
    ASSERT_EQ(world3d_append(f.archive, "KNEGSCRG", 1, &w), 0) << "a negative SCRG index appends";
    EXPECT_EQ(world3d_scrg_step, 0) << "a negative SCRG names no ground object";
    EXPECT_EQ(w.parts[w.part_count - 1].has_ground, 0) << "so the file has no ground";

    ASSERT_EQ(world3d_append(f.archive, "ABCDSHT7", 1, &w), 0) << "the shot file appends";
    EXPECT_EQ(w.parts[w.part_count - 1].hidden, 1) << "????SHT<digit> files are hidden";
    ASSERT_EQ(world3d_append(f.archive, "ABCDSHTX", 1, &w), 0) << "the other file appends";
    EXPECT_EQ(w.parts[w.part_count - 1].hidden, 0) << "without the digit it is shown";
    EXPECT_EQ(world3d_append(f.archive, "NOSUCH", 1, &w), -1) << "a missing file fails";
    mech3d_free(&w);
}

TEST_F(World, FlatLiftStaysInTheIntegerRange)
{
    // A plate whose vertices sit far below its object, so that the sum is flat ground near 0.
    kit_prj_archive a;
    // The object's height 2147483647 plus this vertex height -2147483646 is 1, low enough to count
    // as flat ground. The lift then has to add 4 to a position already at the largest 32-bit
    // value, where a plain addition would overflow.
    uint16_t deep = plate(a, "KDEEP", -2147483646);
    kit_bwd f;
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 2147483647, 0, deep)));
    kit_prj_put(a, "BWD", "KTOP", f.file());
    mech3d_archive fx(a);
    mech3d_repr w{};
    ASSERT_EQ(world3d_append(fx.archive, "KTOP", 1, &w), 0) << "the block appends";
    ASSERT_EQ(w.part_count, 1) << "the plate is a part";
    EXPECT_EQ(w.parts[0].pos[1], 2147483647) << "the lift by 4 saturates at the top of the range";
    mech3d_free(&w);
}

// A mission that places blocks: turned about their centre, nested, included twice,
// without BLKX, and a file with a REPR chunk.
kit_prj_archive placement_archive()
{
    kit_prj_archive a;
    uint16_t hut = box(a, "KHUT", 100);
    kit_bwd b1;
    // The block spans 0 to 2000 in x and z, so its centre is (1000, 1000). Object 0 sits on it and
    // object 1 at a corner, which tells a turn about the centre from a turn about the origin.
    b1.chunk("BLK", kit_mission_blk(0, 0, 2000, 2000));
    b1.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 1000, 0, 1000, hut)));
    b1.chunk("OBJ", kit_obj_payload(kit_obj_at(1, -1, 0, 0, 0, hut)));
    // A BLKX chunk holds an angle and an x, y, z offset, and it places the file of the INCL that
    // follows it.
    b1.chunk("BLKX", kit_mission_blkx(0, 0, 0, 500));
    b1.chunk("INCL", kit_bwd_incl(0xFFFF, "KWB3"));
    kit_prj_put(a, "BWD", "KWB1", b1.file());
    kit_bwd b2;
    b2.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 7, 0, 7, hut)));
    kit_prj_put(a, "BWD", "KWB2", b2.file());
    kit_bwd b3;
    b3.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, hut)));
    kit_prj_put(a, "BWD", "KWB3", b3.file());
    kit_bwd rp;
    rp.chunk("REPR", kit_bytes().u32(0));
    rp.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, hut)));
    kit_prj_put(a, "BWD", "KWREPR", rp.file());

    kit_bwd m;
    m.chunk("BLKX", kit_mission_blkx(90 << 16, 1000, 0, 0));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KWB1"));
    // No BLKX stands between the two INCL chunks, which shows that a placement is used up by one
    // include.
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KWB2"));
    // The second include of KWB1 adds nothing: the file is already in the list and keeps its first
    // placement, so its centre stays at x 2000 and is not moved by 5000.
    m.chunk("BLKX", kit_mission_blkx(0, 5000, 0, 0));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KWB1"));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KWREPR"));
    kit_prj_put(a, "BWD", "KWMSN", m.file());
    return a;
}

TEST_F(World, MissionPlacesIncludedBlocks)
{
    mech3d_archive f(placement_archive());
    mech3d_repr w{};
    EXPECT_EQ(world3d_mission(f.archive, "KWMSN", 1, &w), 3) << "KWB1, KWB2 and KWB3; not the REPR file";
    EXPECT_EQ(w.part_count, 4) << "two parts in KWB1, one each in KWB2 and KWB3";
    const mech3d_part *centre = by_index(w, "KWB1", 0);
    ASSERT_NE(centre, nullptr) << "KWB1's centre object";
    EXPECT_EQ(centre->pos[0], 2000) << "turned about its own centre, then shifted by 1000 in x";
    EXPECT_EQ(centre->pos[2], 1000) << "the centre keeps its z";
    EXPECT_EQ(centre->yaw, 90.0f) << "the part turns with the block";
    const mech3d_part *corner = by_index(w, "KWB1", 1);
    // Relative to the centre the corner is (-1000, -1000). The turn from (x, z) to (z, -x) gives
    // (-1000, 1000), adding the centre back gives (0, 2000), and the offset of 1000 in x gives
    // (1000, 2000).
    EXPECT_EQ(corner->pos[0], 1000) << "corner (0, 0) turned about (1000, 1000) and shifted";
    EXPECT_EQ(corner->pos[2], 2000) << "corner z";
    const mech3d_part *plain = by_index(w, "KWB2", 0);
    EXPECT_EQ(plain->pos[0], 7) << "without a BLKX a block keeps its coordinates";
    EXPECT_EQ(plain->yaw, 0.0f) << "and its yaw";
    const mech3d_part *nested = by_index(w, "KWB3", 0);
    ASSERT_NE(nested, nullptr) << "the nested block";
    // KWB1's whole placement applies to the nested offset, its centre included: (0, 500) less the
    // centre is (-1000, -500), turned (-500, 1000), and with centre and offset added (1500, 2000).
    EXPECT_EQ(nested->pos[0], 1500) << "offset (0, 0, 500) turned by KWB1's placement, plus its offset";
    EXPECT_EQ(nested->pos[2], 2000) << "nested z";
    EXPECT_EQ(nested->yaw, 90.0f) << "the nested block inherits the yaw";
    mech3d_free(&w);
    EXPECT_EQ(world3d_mission(f.archive, "NOSUCH", 1, &w), -1) << "a missing mission";
}

TEST_F(World, StandardMissionWorld)
{
    kit_prj_archive a;
    kit_mission_add_standard(a);
    mech3d_archive f(a);
    mech3d_repr w{};
    EXPECT_EQ(world3d_mission(f.archive, "KMSNSCN1", 1, &w), 1) << "only KBLOCK1 holds objects";
    ASSERT_EQ(w.part_count, 1) << "the hut";
    EXPECT_EQ(w.parts[0].pos[0], 3500) << "placed by the BLKX offset of 3000";
    EXPECT_EQ(w.parts[0].pos[2], 500) << "hut z";
    mech3d_free(&w);
}

TEST_F(World, LooseFilesAddNoObjects)
{
    kit_prj_archive a;
    // The returned number is not needed: as the first POLY record, KHUT is what the loose files'
    // poly value of 1 selects.
    box(a, "KHUT", 100);
    kit_bwd m;
    // 0xFFFE asks for the loose file outright. 0xFFFF below searches by name, and as the archive
    // has no KFALLBK, that search ends at a loose file too. Only the second way adds objects.
    m.chunk("INCL", kit_bwd_incl(0xFFFE, "KLOOSE"));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KFALLBK"));
    kit_prj_put(a, "BWD", "KLMSN", m.file());
    mech3d_archive f(a);
    mech3d_repr w{};
    EXPECT_EQ(world3d_mission(f.archive, "KLMSN", 1, &w), 1) << "only the file found by name counts";
    ASSERT_EQ(w.part_count, 1) << "one object";
    EXPECT_STREQ(w.parts[0].source, "KFALLBK") << "a file read as loose on request adds nothing";
    mech3d_free(&w);
}

TEST_F(World, NinthPlacementOfAFileIsDropped)
{
    kit_prj_archive a;
    uint16_t hut = box(a, "KHUT", 100);
    kit_bwd m;
    for (int i = 0; i < 9; i++) {
        kit_bwd b;
        b.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, hut)));
        // Each block gets a name and a placement of its own, so the limit of eight counts
        // placements over the whole mission, not per file.
        std::string name = "KPB" + std::to_string(i);
        kit_prj_put(a, "BWD", name, b.file());
        // The offsets are 100, 200 and so on, which puts KPB7 at 800; KPB8 would be at 900 if its
        // placement were kept.
        m.chunk("BLKX", kit_mission_blkx(0, 100 * (i + 1), 0, 0));
        m.chunk("INCL", kit_bwd_incl(0xFFFF, name));
    }
    kit_prj_put(a, "BWD", "KPMSN", m.file());
    mech3d_archive f(a);
    mech3d_repr w{};
    EXPECT_EQ(world3d_mission(f.archive, "KPMSN", 1, &w), 9) << "all nine blocks append";
    EXPECT_EQ(by_index(w, "KPB7", 0)->pos[0], 800) << "the eighth placement is made";
    EXPECT_EQ(by_index(w, "KPB8", 0)->pos[0], 0) << "the ninth is dropped: the block stays in place";
    mech3d_free(&w);
}

// The DOS block KQB and its Quorvane counterpart.
struct WorldQv : World {
    // These are members rather than locals of SetUp, so that the archives stay open while the test
    // bodies use them.
    std::unique_ptr<mech3d_archive> dos, qv;
    mech3d_repr w{};
    wtb_model *models = nullptr;
    void SetUp() override
    {
        kit_prj_archive a;
        kit_bwd f;
        const char *names[] = {"KHOUSE1", "KTOWER", "KFENCE", "KWALL", "KFLAT"};
        for (int i = 0; i < 5; i++) {
            kit_obj o = kit_obj_at(i, -1, 1000 * i, 0, 0, i == 4 ? plate(a, names[i], 0) : box(a, names[i], 100));
            if (i == 1) {
                o.scale[0] = 2;
            }
            f.chunk("OBJ", kit_obj_payload(o));
        }
        kit_prj_put(a, "BWD", "KQB", f.file());
        kit_bwd z;
        z.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, box(a, "KHUT", 10))));
        kit_prj_put(a, "BWD", "KZ7_SKY", z.file());
        dos = std::make_unique<mech3d_archive>(a, "dos");

        kit_prj_archive q;
        kit_bwd g;
        // This object differs from KHOUSE1 in case, last digit, position (5 instead of 0) and size
        // (10 instead of 100), so it matches only after its box is fitted.
        g.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 5, 0, 0, box(q, "khouse2", 10))));
        kit_obj tower = kit_obj_at(1, -1, 1000, 0, 0, box(q, "KTOWER", 100));
        tower.scale[0] = 2;
        g.chunk("OBJ", kit_obj_payload(tower));
        g.chunk("OBJ", kit_obj_payload(kit_obj_at(2, -1, 0, 0, 0, box(q, "KXXXCE", 100))));
        g.chunk("OBJ", kit_obj_payload(kit_obj_at(3, -1, 9, 0, 0, box(q, "KWALLS", 50))));
        g.chunk("OBJ", kit_obj_payload(kit_obj_at(4, -1, 9, 0, 0, plate(q, "KFLAT", 7))));
        g.chunk("BLK", kit_mission_blk(0, 0, 10, 10));
        g.chunk("AFFL", kit_mission_affl(5));
        // The AFFL value covers the GT chunks up to ENDB. This one leaves its first index at -1
        // and names object 3 by the second; the one after ENDB names object 0.
        g.chunk("GT", kit_mission_gt(-1, 3));
        g.chunk("ENDB", kit_bytes());
        g.chunk("GT", kit_mission_gt(0, -1));
        kit_prj_put(q, "BWD", "KQB", g.file());
        kit_prj_put(q, "BWD", "KZ7_SKY", z.file());
        qv = std::make_unique<mech3d_archive>(q, "qv");

        ASSERT_EQ(world3d_append(dos->archive, "KQB", 1, &w), 0) << "the DOS block appends";
        ASSERT_EQ(world3d_append(dos->archive, "KZ7_SKY", 1, &w), 0) << "the KZ7_ file appends";
    }
    void TearDown() override
    {
        // The model slots go first because their count is read from w.part_count, so this has to
        // come before w is freed.
        world3d_qv_free(models, w.part_count);
        mech3d_free(&w);
        World::TearDown();
    }
};

TEST_F(WorldQv, FitsByNameScaleAndBox)
{
    // Six parts are offered: the house, tower, wall and flat plate are fitted, while the fence and
    // the KZ7_ part are not.
    EXPECT_EQ(world3d_qv_attach(qv->archive, &w, &models), 4)
        << "all but the fence with three letters changed";
    ASSERT_NE(models, nullptr) << "one slot per part";
    const mech3d_part *house = by_index(w, "KQB", 0);
    ASSERT_NE(house->qv_fit, nullptr) << "case and one digit differ: fitted";
    // The factor is the DOS extent over the Quorvane one, 200 / 20 = 10, so a vertex at 10 moves
    // to 100.
    EXPECT_EQ(house->qv_fit->objects[0].vertices[7].x, 100) << "moved object: the box of 10 is fitted to 100";
    EXPECT_EQ(house->qv_fit->objects[0].vertices[0].y, -100) << "fitted on y too";
    const mech3d_part *tower = by_index(w, "KQB", 1);
    ASSERT_NE(tower->qv_fit, nullptr) << "same name and transform: fitted";
    EXPECT_EQ(tower->qv_fit->objects[0].vertices[7].x, 200) << "an exact transform applies the OBJ scale";
    EXPECT_EQ(by_index(w, "KQB", 2)->qv_fit, nullptr) << "three letters differ: no fit";
    const mech3d_part *wall = by_index(w, "KQB", 3);
    ASSERT_NE(wall->qv_fit, nullptr) << "one extra letter counts as one difference";
    EXPECT_EQ(wall->affl, 5) << "a GT in a section with AFFL 5 names object 3 by its second index";
    EXPECT_EQ(house->affl, 0) << "a GT after ENDB sets nothing";
    const mech3d_part *flat = by_index(w, "KQB", 4);
    ASSERT_NE(flat->qv_fit, nullptr) << "the flat plate is fitted";
    // A ratio of extents cannot be formed when both are 0, so y keeps scale 1 and is only shifted:
    // the plate at 7 moves by -7 to the DOS height 0.
    EXPECT_EQ(flat->qv_fit->objects[0].vertices[0].y, 0)
        << "zero y extent: scale 1, centred on the DOS plate";
    EXPECT_EQ(flat->qv_fit->objects[0].vertices[1].x, 100) << "x still fitted";
    EXPECT_EQ(by_index(w, "KZ7_SKY", 0)->qv_fit, nullptr) << "KZ7_ sources are skipped";
    EXPECT_NE(house->qv_fit->objects[0].vertices[0].normal[0], 0.0f) << "DOS-layout fits get smooth normals";
}

TEST_F(WorldQv, MissingArchiveOrWorld)
{
    EXPECT_EQ(world3d_qv_attach(nullptr, &w, &models), 0) << "no Quorvane archive";
    EXPECT_EQ(models, nullptr) << "nothing allocated";
    mech3d_repr empty{};
    EXPECT_EQ(world3d_qv_attach(qv->archive, &empty, &models), 0) << "an empty world";
    world3d_qv_free(nullptr, 3);
}

// A ground block that also holds buildings (a bunker and its antenna): the high-colour look keeps out the
// ground object alone, which it replaces by its own ground; the buildings take their high-colour models.
TEST(WorldQvGround, OnlyTheGroundObjectIsLeftOutAndTheBuildingsOnItAreFitted)
{
    kit_prj_archive a;
    kit_bwd f;
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, box(a, "KTERRAIN", 20000))));
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(1, -1, 1000, 100, 0, box(a, "KBUNKER", 100))));
    f.chunk("OBJ", kit_obj_payload(kit_obj_at(2, 1, 0, 200, 0, box(a, "KANTENNA", 20))));
    f.chunk("SCRG", kit_mission_scrg(0));
    kit_prj_put(a, "BWD", "KGB", f.file());
    kit_prj_put(a, "BWD", "KGB2", f.file());
    mech3d_archive dos(a, "dos_ground");

    kit_prj_archive q;
    kit_bwd g;
    g.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, box(q, "KTERRAIN", 20000))));
    g.chunk("OBJ", kit_obj_payload(kit_obj_at(1, -1, 1000, 100, 0, box(q, "KBUNKER", 100))));
    g.chunk("OBJ", kit_obj_payload(kit_obj_at(2, 1, 0, 200, 0, box(q, "KANTENNA", 20))));
    g.chunk("SCRG", kit_mission_scrg(0));
    kit_prj_put(q, "BWD", "KGB", g.file()); // no high-colour record of KGB2
    mech3d_archive qv(q, "qv_ground");

    mech3d_repr w{};
    ASSERT_EQ(world3d_append(dos.archive, "KGB", 1, &w), 0) << "the ground block appends";
    ASSERT_EQ(world3d_append(dos.archive, "KGB2", 1, &w), 0) << "its copy appends";
    ASSERT_EQ(w.part_count, 6) << "ground, bunker and antenna twice";
    wtb_model *models = nullptr;
    EXPECT_EQ(world3d_qv_attach(qv.archive, &w, &models), 4) << "the three of KGB and the ground of KGB2";
    const mech3d_part *ground = by_index(w, "KGB", 0);
    ASSERT_NE(ground->qv_fit, nullptr) << "the ground object counts as fitted";
    // An empty model and a null qv_fit mean different things: with count 0 nothing is drawn for
    // the part, while with null the part keeps its own model.
    EXPECT_EQ(ground->qv_fit->count, 0) << "with its empty slot: not drawn";
    for (int i : {1, 2}) {
        const mech3d_part *b = by_index(w, "KGB", i);
        EXPECT_EQ(b->has_ground, 1) << "object " << i << " lies in a file with a ground object";
        ASSERT_NE(b->qv_fit, nullptr) << "object " << i << " has its high-colour model";
        EXPECT_GT(b->qv_fit->count, 0) << "object " << i << ": a model with objects, drawn";
        const mech3d_part *c = by_index(w, "KGB2", i);
        EXPECT_EQ(c->qv_fit, nullptr)
            << "object " << i << " without a high-colour record keeps its own model";
    }
    EXPECT_EQ(by_index(w, "KGB2", 0)->qv_fit->count, 0) << "the second ground is left out all the same";
    world3d_qv_free(models, w.part_count);
    mech3d_free(&w);
}

} // namespace
