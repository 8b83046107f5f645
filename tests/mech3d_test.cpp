// Tests of unit model loading, detail levels, the skeleton solve, posing and mount points.
#include "mech3d.h"

#include "anim.h"

#include "kit_anim.h"
#include "kit_unit.h"
#include "mech3d_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Checks with GoogleTest how a unit model is read from an archive into a mech3d_repr and how that
// record is then posed. The loading tests share a fixture that resets two global switches; most
// posing tests use one derived from it, which also loads the standard unit into r. Data goes from
// a kit-built archive through mech3d_load into parts, nodes, bindings and mounts; mech3d_pose then
// combines these with the record's origin, angles, offsets and an animation to give part, mount
// and eye positions. Expected coordinates are short sums of node offsets, and repeated poses are
// compared with freshly loaded records.
bool all_zero(const mech3d_repr &r)
{
    static const mech3d_repr zero = {};
    // The comparison is bytewise over the whole struct, so any padding counts as well as the
    // fields. The record passes only when it was cleared as one block, not when each count merely
    // happens to be 0.
    return memcmp(&r, &zero, sizeof r) == 0;
}

// Searches by object number because a part's index need not equal its object: a DUMMY object takes
// a number but gives no part. In the KODD model below, object 1 is the first part. The first match
// wins, and an object without a part gives nullptr.
const mech3d_part *part_of(const mech3d_repr &r, int object)
{
    for (int i = 0; i < r.part_count; i++) {
        if (r.parts[i].object == object) {
            return &r.parts[i];
        }
    }
    return nullptr;
}

// Compares a part's whole-number position with the expected one. The what text goes into each
// message, since one test calls this many times for different poses.
void expect_pos(const mech3d_repr &r, int object, int x, int y, int z, const char *what)
{
    const mech3d_part *p = part_of(r, object);
    // ASSERT_NE returns from this helper only. It protects the reads of p below, but the calling
    // test goes on after the failure.
    ASSERT_NE(p, nullptr) << what << ": object " << object << " must be a part";
    EXPECT_EQ(p->pos[0], x) << what << ": x of object " << object;
    EXPECT_EQ(p->pos[1], y) << what << ": y of object " << object;
    EXPECT_EQ(p->pos[2], z) << what << ": z of object " << object;
}

kit_prj_archive standard_archive()
{
    kit_prj_archive a;
    kit_unit_add_standard(a, "KUNIT", "ka");
    return a;
}

// Restores the mission host's globals after each test.
struct Mech3dLoad : ::testing::Test {
    // The two switches are globals that outlive a test. Left set, they would change which level a
    // later test loads or how it places the nodes, so results would depend on the order in which
    // the tests run.
    void TearDown() override
    {
        mech3d_lod = 0;
        mech3d_dos_hips = 0;
    }
};

// Loads the standard unit once and compares the record with what the kit wrote: counts, special
// objects, bindings, mount slots, rest positions and locations. Many later tests use the same
// numbers, so a change to the standard unit shows up here first.
TEST_F(Mech3dLoad, StandardModelCountsBindingsAndSkeleton)
{
    mech3d_archive f(standard_archive());
    mech3d_repr r;
    ASSERT_EQ(mech3d_load(f.archive, "kunit", 0, &r), 0)
        << "the standard unit must load by name ignoring case";
    EXPECT_EQ(r.part_count, 7) << "eight objects, the DUMMY eye gives no part";
    EXPECT_EQ(r.object_count, 8) << "the DUMMY still counts as an object";
    EXPECT_EQ(r.level_count, 3) << "8 objects, then two runs of 7";
    EXPECT_EQ(r.node_count, 8) << "every level-0 object is a node";
    EXPECT_STREQ(r.parts[1].name, "KTORSO_HEAD") << "parts come in object order with POLY names";
    EXPECT_EQ(r.head_object, 1) << "the part named *_HEAD is the torso";
    EXPECT_EQ(r.thing_object, 0) << "the second THNG names the thing object";
    EXPECT_EQ(r.eye_object, 7) << "EYEO";
    EXPECT_EQ(r.lift, 40) << "MGEO's first word";
    EXPECT_EQ(r.anim_id, static_cast<uint32_t>(KIT_UNIT_ANIM_ID)) << "ANIM chunk";
    ASSERT_EQ(r.binding_count, 3) << "three TSK bindings";
    // Read in pairs: object 0, the pelvis, follows channel 2, while the legs 5 and 6 follow
    // channels 0 and 1. The animation tests depend on this pairing.
    const int objects[3] = {0, 5, 6}, channels[3] = {2, 0, 1};
    for (int b = 0; b < 3; b++) {
        EXPECT_EQ(r.binding_object[b], objects[b]) << "binding " << b << " object";
        EXPECT_EQ(r.binding_channel[b], channels[b]) << "binding " << b << " channel";
    }
    EXPECT_EQ(r.binding_param, 70) << "second number of the last binding";
    // Indexed by slot, with -1 for a slot that no POFO fills. Slots 4 to 7 carry objects 3 to 6,
    // which are the two arms and the two legs.
    const int mounts[8] = {-1, -1, -1, -1, 3, 4, 5, 6};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(r.mount_object[k], mounts[k]) << "POFO slot " << k;
    }
    // Loading already leaves rest positions in the parts, before any call to mech3d_pose. The
    // head's height is the sum down its chain: pelvis 600, torso 250 and head 150 make 1000.
    expect_pos(r, 2, 0, 1000, 50, "load");
    expect_pos(r, 5, -100, 300, 0, "load");
    // Locations: OBJL for objects 1..6, none for the root pelvis.
    EXPECT_EQ(part_of(r, 0)->location, 0) << "the root has no location to inherit";
    EXPECT_EQ(part_of(r, 0)->location_set, 0) << "no OBJL names the root";
    EXPECT_EQ(part_of(r, 2)->location, 1) << "OBJL head";
    EXPECT_EQ(part_of(r, 2)->location_set, 1) << "OBJL sets the flag";
    // Mount rest positions, solved at origin 0 and heading 0.
    EXPECT_EQ(r.mount_local_mask, 0xF0u) << "slots 4..7 have rest positions";
    EXPECT_FLOAT_EQ(r.mount_local[4][0], -200.0f) << "right arm rest x";
    EXPECT_FLOAT_EQ(r.mount_local[4][1], 850.0f) << "right arm rest y";
    mech3d_free(&r);
    EXPECT_TRUE(all_zero(r)) << "mech3d_free clears the record";
}

// Covers both ways to reach a lower detail level: asking for it in the call, and asking for level
// 0 while mech3d_lod is set. In both cases the parts come from the lower level but the skeleton
// stays that of the full model, so the eye node survives although levels 1 and 2 lack it.
TEST_F(Mech3dLoad, DetailLevelsAndTheLodSwitch)
{
    mech3d_archive f(standard_archive());
    mech3d_repr r;
    ASSERT_EQ(mech3d_load(f.archive, "KUNIT", 1, &r), 0) << "level 1 exists";
    EXPECT_EQ(r.part_count, 7) << "level 1 holds objects 0..6";
    EXPECT_EQ(r.object_count, 7) << "only level-1 objects count";
    EXPECT_STREQ(r.parts[0].name, "KPELVIS1") << "level 1 takes the 9th OBJ onwards";
    EXPECT_EQ(r.node_count, 8) << "the eye, absent in level 1, stays in the skeleton";
    mech3d_free(&r);

    // Three levels exist, numbered 0 to 2, so 3 is the first number out of range. An explicit
    // level out of range is an error, unlike a switch value out of range, which falls back to
    // level 0 further down.
    EXPECT_EQ(mech3d_load(f.archive, "KUNIT", 3, &r), -1) << "a level past the last fails";
    EXPECT_TRUE(all_zero(r)) << "a failed load leaves the record cleared";
    EXPECT_EQ(mech3d_load(f.archive, "KUNIT", -1, &r), -1) << "a negative level fails";

    mech3d_lod = 2;
    ASSERT_EQ(mech3d_load(f.archive, "KUNIT", 0, &r), 0) << "level 0 with the switch at 2 loads";
    EXPECT_STREQ(r.parts[0].name, "KPELVIS2") << "the switch selects level 2's parts";
    EXPECT_EQ(r.node_count, 8) << "with the full model's skeleton";
    EXPECT_EQ(r.eye_object, 7) << "and its eye";
    mech3d_free(&r);

    mech3d_lod = 5;
    ASSERT_EQ(mech3d_load(f.archive, "KUNIT", 0, &r), 0)
        << "a switch past the last level falls back to level 0";
    EXPECT_STREQ(r.parts[0].name, "KPELVIS") << "level 0's own parts";
    mech3d_free(&r);
}

// Runs one broken model per table row. Each row changes a single thing in an otherwise standard
// unit, so the failure can be put down to that change.
TEST_F(Mech3dLoad, RefusedModels)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // each gets the unit to break as its argument.
        void (*change)(kit_unit &);
    } cases[] = {
        {"a DTBL value of 1", [](kit_unit &u) { u.dtbl = 1; }},
        {"no DTBL chunk", [](kit_unit &u) { u.dtbl = -2; }},
        {"an object index of 256", [](kit_unit &u) { u.levels[0][3].index = 256; }},
        {"a missing parent", [](kit_unit &u) { u.levels[0][2].parent = 40; }},
        {"a parent outside the object table", [](kit_unit &u) { u.levels[0][2].parent = 300; }},
    };
    for (const Case &c : cases) {
        kit_prj_archive a;
        kit_unit u = kit_unit_standard("KBAD");
        // Keeps only the full-detail level, which is the one the table's changes edit, so the
        // lower levels play no part in the result.
        u.levels.resize(1);
        c.change(u);
        kit_unit_add(a, u);
        mech3d_archive f(a, "bad");
        mech3d_repr r;
        // Fills the record with non-zero bytes first. Without this the all_zero check could pass
        // on memory that happened to be zero, and would not show that the failing load itself
        // clears the record.
        memset(&r, 0x5A, sizeof r);
        EXPECT_EQ(mech3d_load(f.archive, "KBAD", 0, &r), -1) << c.what << " is refused";
        EXPECT_TRUE(all_zero(r)) << c.what << ": the record is cleared";
    }
    mech3d_archive f(standard_archive());
    mech3d_repr r;
    EXPECT_EQ(mech3d_load(f.archive, "NOSUCH", 0, &r), -1) << "a missing BWD record fails";
}

// Uses two hand-made models to pin down naming and text rules: DUMMY and _HEAD match in any case,
// a _HEAD part takes priority over the first THNG, and binding texts that lack a number are
// skipped without using up a place.
TEST_F(Mech3dLoad, DummiesHeadNamesAndBindingTexts)
{
    kit_prj_archive a;
    kit_unit u;
    u.name = "KODD";
    u.levels = {{{0, -1, 0, 0, 0, "dummy"}, {1, 0, 0, 100, 0, "KARM"}, {2, 1, 0, 100, 0, "kneck_head"}}};
    // The first THNG names object 1 and the second object 0. Object 2 has the _head name, so the
    // expected head_object of 2 can only come from the name.
    u.things = {1, 0};
    u.bindings = {"3;1,0,5", "3;1,0", "1;9,0,2"};
    // With the two valid texts above, these 31 make 33 valid bindings, one more than the 32 that
    // are kept. The parameter is 100 + i, so it tells which binding was read last: the 32nd
    // accepted one is i = 29, giving 129, and the dropped 33rd would give 130.
    for (int i = 0; i < 31; i++) {
        u.bindings.push_back("2;" + std::to_string(100 + i) + ",0,1");
    }
    kit_unit_add(a, u);
    kit_unit only;
    only.name = "KEMPTY";
    only.levels = {{{0, -1, 0, 0, 0, "DUMMY"}, {1, 0, 0, 0, 0, "Dummy"}}};
    only.things = {1};
    kit_unit_add(a, only);
    mech3d_archive f(a);

    mech3d_repr r;
    ASSERT_EQ(mech3d_load(f.archive, "KODD", 0, &r), 0) << "the model loads";
    EXPECT_EQ(r.part_count, 2) << "a lower-case dummy gives no part";
    EXPECT_EQ(r.object_count, 3) << "but counts as an object";
    EXPECT_EQ(r.head_object, 2) << "a lower-case _head name wins over THNG";
    EXPECT_EQ(r.thing_object, 0) << "the second THNG is still the thing object";
    ASSERT_EQ(r.binding_count, 32) << "the three-number text is dropped, the 33rd binding too";
    EXPECT_EQ(r.binding_object[0], 3) << "3;1,0,5 binds object 3";
    EXPECT_EQ(r.binding_channel[0], 5) << "to channel 5";
    EXPECT_EQ(r.binding_object[1], 1) << "the second accepted text follows";
    EXPECT_EQ(r.binding_param, 129) << "parameter of the 32nd accepted binding, not of the 33rd";
    mech3d_free(&r);

    ASSERT_EQ(mech3d_load(f.archive, "KEMPTY", 0, &r), 0) << "a model of only DUMMY objects loads";
    EXPECT_EQ(r.part_count, 0) << "with no parts";
    EXPECT_EQ(r.object_count, 2) << "counting its objects";
    EXPECT_EQ(r.head_object, 1) << "without a _HEAD part the first THNG is the head";
    EXPECT_EQ(r.thing_object, -1) << "no second THNG";
    mech3d_free(&r);
}

// Checks range limits for mount slots and locations. A bad entry is ignored and the rest of the
// model still loads, in contrast to the refused models above.
TEST_F(Mech3dLoad, MountSlotsAndBadChunks)
{
    kit_prj_archive a;
    kit_unit u = kit_unit_standard("KMNT");
    u.levels.resize(1);
    // Each pair is an object and a slot. Slot 0 appears twice so that the order matters: object 3
    // is entered first and object 6 replaces it. Slots -1 and 8 lie just outside the valid range 0
    // to 7.
    u.mounts = {{3, 0}, {4, -1}, {5, 8}, {6, 0}};
    // Each pair is an object and a location. Objects 0 and 1 get valid ones, 7 and 3, that their
    // children can inherit; 9 and -2 are out of range, so objects 3 and 4 count as having none
    // set.
    u.locations = {{0, 7}, {1, 3}, {3, 9}, {4, -2}};
    kit_unit_add(a, u);
    mech3d_archive f(a);
    mech3d_repr r;
    ASSERT_EQ(mech3d_load(f.archive, "KMNT", 0, &r), 0) << "the model loads";
    EXPECT_EQ(r.mount_object[0], 6) << "a later POFO for slot 0 replaces the earlier one";
    for (int k = 1; k < 8; k++) {
        EXPECT_EQ(r.mount_object[k], -1) << "slots -1 and 8 are refused, slot " << k << " stays empty";
    }
    EXPECT_EQ(part_of(r, 3)->location_set, 0) << "an OBJL location of 9 is refused";
    EXPECT_EQ(part_of(r, 3)->location, 3) << "so the arm inherits the torso's location";
    EXPECT_EQ(part_of(r, 4)->location_set, 0) << "a negative OBJL location is refused";
    EXPECT_EQ(part_of(r, 5)->location, 7) << "a leg without OBJL inherits from its parent, object 0";
    const float base[3] = {0, 0, 0};
    float out[3];
    EXPECT_EQ(mech3d_mount_world(&r, 1, base, 0, out), -1) << "a slot without POFO has no point";
    EXPECT_EQ(mech3d_mount_world(&r, 8, base, 0, out), -1) << "slot 8 is out of range";
    EXPECT_EQ(mech3d_mount_world(&r, -1, base, 0, out), -1) << "slot -1 is out of range";
    EXPECT_EQ(mech3d_mount_slot(7), 7) << "slot 7 is valid";
    EXPECT_EQ(mech3d_mount_slot(8), -1) << "slot 8 is not";
    EXPECT_EQ(mech3d_mount_slot(-1), -1) << "slot -1 is not";
    mech3d_free(&r);
}

// Gives each posing test its own freshly loaded standard unit, so angles, bindings or parents
// changed by one test do not reach the next. The archive stays open for the whole test because
// several tests load further models or the walk from it.
struct Mech3dPose : Mech3dLoad {
    std::unique_ptr<mech3d_archive> f;
    mech3d_repr r{};
    void SetUp() override
    {
        f = std::make_unique<mech3d_archive>(standard_archive());
        ASSERT_EQ(mech3d_load(f->archive, "KUNIT", 0, &r), 0) << "the standard unit loads";
    }
    void TearDown() override
    {
        mech3d_free(&r);
        // This override hides the base version, so it must be called explicitly; otherwise
        // mech3d_dos_hips would stay set after the integer-mode test.
        Mech3dLoad::TearDown();
    }
};

// With no rotation, a posed position is the origin plus the rest position. For the head that is x
// 1000 + 0, y 20 + 1000 and z -3000 + 50, giving (1000, 1020, -2950).
TEST_F(Mech3dPose, HeadingZeroKeepsTheRestPlacesAndMovesWithTheOrigin)
{
    r.origin[0] = 1000;
    r.origin[1] = 20;
    r.origin[2] = -3000;
    mech3d_pose(&r, nullptr, 0);
    expect_pos(r, 0, 1000, 620, -3000, "heading 0");
    expect_pos(r, 2, 1000, 1020, -2950, "heading 0");
    expect_pos(r, 3, 800, 870, -3000, "heading 0");
    const mech3d_part *p = part_of(r, 3);
    EXPECT_EQ(p->has_matrix, 1) << "every posed part has a matrix";
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++) {
        // Compared exactly, without a tolerance: a heading of 0 has to give exact ones and zeros.
        EXPECT_EQ(p->matrix[i], id[i]) << "heading 0 gives the identity, element " << i;
    }
    EXPECT_EQ(r.eye_valid, 1) << "the eye node is solved";
    EXPECT_FLOAT_EQ(r.eye_pos[1], 1070.0f) << "eye height: origin 20 + 600 + 250 + 150 + 50";
    EXPECT_FLOAT_EQ(r.eye_pos[2], -2920.0f) << "eye z: 50 + 30 ahead of the origin";
    EXPECT_EQ(r.mount_posed, 0xF0u) << "slots 4..7 are posed";

    const float base[3] = {5, 0, 5};
    float out[3];
    ASSERT_EQ(mech3d_mount_world(&r, 4, base, 123.0f, out), 0) << "a posed mount has a point";
    // The posed arm is at x 1000 - 200 = 800. Taking off the origin 1000 and adding the base 5
    // gives -195. The odd yaw of 123 would visibly move the point if it were applied a second time
    // to a mount that is already posed.
    EXPECT_FLOAT_EQ(out[0], -195.0f) << "base + posed - origin; the yaw is not used";
    EXPECT_FLOAT_EQ(out[1], 850.0f) << "mount height above the base";
    EXPECT_FLOAT_EQ(out[2], 5.0f) << "mount z";
}

// Turns one angle at a time by 90 degrees and resets the previous one to 0 before the next, so
// each expected position shows which node the angle acts on and in which direction. Quarter turns
// only swap axes and signs, which keeps the results whole.
TEST_F(Mech3dPose, HeadingTwistAndTilt)
{
    r.heading = 90.0f;
    mech3d_pose(&r, nullptr, 0);
    // Ry(90) turns (x, y, z) into (z, y, -x).
    expect_pos(r, 3, 0, 850, 200, "heading 90");
    expect_pos(r, 2, 50, 1000, 0, "heading 90");

    r.heading = 0.0f;
    r.twist = 90.0f;
    mech3d_pose(&r, nullptr, 0);
    // Same arm position as with heading 90, because the torso stands straight above the pelvis.
    // The leg checked next tells the two apart: twist acts at the torso and leaves what hangs on
    // the pelvis alone.
    expect_pos(r, 3, 0, 850, 200, "twist 90 turns the arms at the torso");
    expect_pos(r, 5, -100, 300, 0, "twist leaves the legs");

    r.twist = 0.0f;
    r.tilt = 90.0f;
    mech3d_pose(&r, nullptr, 0);
    // Rx(-90) turns (0, 150, 50) into (0, 50, -150).
    expect_pos(r, 2, 0, 900, -150, "tilt 90 at the torso");

    r.tilt = 0.0f;
    r.thing_tilt = -90.0f;
    mech3d_pose(&r, nullptr, 0);
    // Rx(90) at the pelvis turns the leg offset (-100, -300, 0) into (-100, 0, -300).
    expect_pos(r, 5, -100, 600, -300, "thing tilt at the pelvis");

    float m[9];
    // Slot 0 has no mount object, so its matrix can come only from the yaw argument. Matrices are
    // stored row by row, which makes index 2 the element in row 0, column 2.
    mech3d_mount_rot(&r, 0, 90.0f, m);
    EXPECT_FLOAT_EQ(m[2], 1.0f) << "an unposed slot gives Ry(yaw): element (0, 2) is sin 90";
    EXPECT_FLOAT_EQ(m[4], 1.0f) << "Ry keeps y";
    mech3d_mount_rot(&r, 4, 0.0f, m);
    // The record is still posed with thing_tilt at -90, a turn about x, and such a turn leaves
    // element (0, 0) at 1.
    EXPECT_FLOAT_EQ(m[0], 1.0f) << "a posed slot gives the node matrix";
}

// Checks the mode that mech3d_dos_hips switches on. Nodes directly under the root lose their own
// offset and sit on the root, and the root is raised by the lift: 600 + 40 = 640. Posing again
// with the switch off must return to 600, so the mode is read at each pose and is not fixed at
// load.
TEST_F(Mech3dPose, IntegerModeSnapsUnderTheRootAndRounds)
{
    mech3d_dos_hips = 1;
    r.origin[0] = 10;
    // An uneven angle gives the arm mounts fractional coordinates before rounding, for example
    // -200 x cos 33, about -167.7. With a heading of 0 the whole-number checks below would hold
    // even without rounding.
    r.heading = 33.0f;
    mech3d_pose(&r, nullptr, 0);
    expect_pos(r, 0, 10, 640, 0, "the root gets the lift");
    expect_pos(r, 1, 10, 640, 0, "a node under the root sits on the root");
    expect_pos(r, 5, 10, 640, 0, "a leg under the root sits on the root");
    for (int k = 4; k < 8; k++) {
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(r.mount_pos[k][a], std::floor(r.mount_pos[k][a])) << "mount " << k << " is whole";
        }
    }
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(r.eye_pos[a], std::floor(r.eye_pos[a])) << "the eye position is whole";
    }
    mech3d_dos_hips = 0;
    mech3d_pose(&r, nullptr, 0);
    expect_pos(r, 0, 10, 600, 0, "without the switch there is no lift");
}

// Covers the two ways in which a single walk through the node list is not enough: a parent listed
// after its child, which needs another pass, and a cycle, which no number of passes can solve and
// which must still come to an end.
TEST_F(Mech3dPose, ParentAfterChildAndParentCycle)
{
    // Renumber so that the torso's node comes after the arm that hangs on it.
    kit_prj_archive a;
    kit_unit u;
    u.name = "KORDER";
    // The hand is listed first but hangs on object 2, which hangs on object 1. Its height is 500 +
    // 100 = 600, and heading 90 turns its x offset of 100 into z -100.
    u.levels = {{{0, 2, 100, 0, 0, "KHAND"}, {1, -1, 0, 500, 0, "KBASE"}, {2, 1, 0, 100, 0, "KUPPER"}}};
    kit_unit_add(a, u);
    mech3d_archive g(a, "order");
    mech3d_repr o;
    ASSERT_EQ(mech3d_load(g.archive, "KORDER", 0, &o), 0) << "the model loads";
    o.heading = 90.0f;
    mech3d_pose(&o, nullptr, 0);
    expect_pos(o, 0, 0, 600, -100, "a node listed before its parent is solved in a later pass");

    // A cycle: the pelvis hangs on the torso, which hangs on the pelvis.
    r.node_parent[0] = 1;
    for (int i = 0; i < r.part_count; i++) {
        // A marker value that no solved pose here would produce, so finding it afterwards shows
        // that the part was not written.
        r.parts[i].pos[0] = 4242;
    }
    r.heading = 90.0f;
    mech3d_pose(&r, nullptr, 0);
    EXPECT_EQ(r.mount_posed, 0u) << "no node hangs outside the cycle, so nothing is posed";
    EXPECT_EQ(r.eye_valid, 0) << "the eye is not solved";
    EXPECT_EQ(part_of(r, 3)->pos[0], 4242) << "unsolved parts keep their previous pose";
    const float base[3] = {0, 0, 0};
    float out[3];
    ASSERT_EQ(mech3d_mount_world(&r, 4, base, 90.0f, out), 0)
        << "an unposed mount falls back to its rest place";
    // A tolerance is used because the sine and cosine of 90 degrees in floating point need not
    // give an exact 1 and 0.
    EXPECT_NEAR(out[2], 200.0f, 1e-3) << "rest (-200, 850, 0) turned by Ry(90) gives z 200";
    mech3d_free(&o);
}

// Asks for points by location instead of by mount slot. No pose has been made since the load, so
// the expected values are rest positions relative to the base: the arm's x is 100 - 200 = -100.
TEST_F(Mech3dPose, GroupPointFallsBackToTheCentreTorso)
{
    const float base[3] = {100, 0, 100};
    float out[3];
    ASSERT_EQ(mech3d_group_point(&r, 5, base, 0.0f, out), 0) << "the right arm group exists";
    EXPECT_FLOAT_EQ(out[0], -100.0f) << "arm x relative to the base";
    EXPECT_FLOAT_EQ(out[1], 850.0f) << "arm height";
    // The torso rests at x 0 and z 0, on the axis of the yaw. Turning it by 90 degrees therefore
    // leaves it above the base at x 100.
    ASSERT_EQ(mech3d_group_point(&r, 4, base, 90.0f, out), 0) << "the left torso has no part: centre torso";
    EXPECT_NEAR(out[0], 100.0f, 1e-3) << "torso x";
    EXPECT_FLOAT_EQ(out[1], 850.0f) << "torso height";
    EXPECT_EQ(mech3d_group_point(&r, -1, base, 0.0f, out), -1) << "a negative location fails";
}

// Makes a low-detail record take over the skeleton of the full model, and checks both what is
// replaced and what has to stay.
TEST_F(Mech3dPose, UseSkeletonCopiesTheSkeletonOnly)
{
    mech3d_repr low;
    ASSERT_EQ(mech3d_load(f->archive, "KUNIT", 2, &low), 0) << "level 2 loads";
    // Emptied first, since level 2 already loads with the full model's eight nodes; only then does
    // finding 8 again show that the copy took place. In the same way, the parameter 5 differs from
    // the 70 held by the source.
    low.node_count = 0;
    low.binding_param = 5;
    mech3d_use_skeleton(&low, &r);
    EXPECT_EQ(low.node_count, 8) << "the nodes are copied";
    EXPECT_EQ(low.binding_count, 3) << "the bindings are copied";
    EXPECT_EQ(low.mount_object[4], 3) << "the mount objects are copied";
    EXPECT_EQ(low.binding_param, 5) << "binding_param is not copied";
    EXPECT_STREQ(low.parts[0].name, "KPELVIS2") << "the parts stay";
    mech3d_free(&low);
}

// Follows channel values from the animation through the bindings to the nodes. Channel 2
// translates the pelvis by -50 in z at frame time 1, and channel 0 turns the right leg by 10
// degrees.
TEST_F(Mech3dPose, AnimationChannelsOffsetsAndTheHeadNode)
{
    anim_data walk;
    ASSERT_EQ(anim_load_id(f->archive, KIT_UNIT_ANIM_ID, &walk), 0) << "the standard walk loads";
    mech3d_pose(&r, &walk, 1.0f);
    expect_pos(r, 0, 0, 600, -50, "channel 2 moves the pelvis along z");
    expect_pos(r, 3, -200, 850, -50, "the arms follow the pelvis");
    const mech3d_part *leg = part_of(r, 5);
    const float c = std::cos(10.0f * 3.1415927f / 180.0f), s = std::sin(10.0f * 3.1415927f / 180.0f);
    EXPECT_FLOAT_EQ(leg->matrix[4], c) << "channel 0 turns the right leg by 10 degrees about x";
    EXPECT_FLOAT_EQ(leg->matrix[7], s) << "Rx row 2 holds sin";
    EXPECT_EQ(r.anim, &walk) << "the pose keeps the animation";
    EXPECT_EQ(r.pose_t, 1.0f) << "and the frame time";
    mech3d_pose(&r, &walk, 0.5f);
    expect_pos(r, 0, 0, 600, -25, "half a frame moves half the delta");

    float offsets[32] = {};
    // Offsets are indexed by channel, so this adds 100 to the pelvis channel: -50 + 100 gives the
    // z of 50 expected below.
    offsets[2] = 100.0f;
    r.pose_offsets = offsets;
    mech3d_pose(&r, &walk, 1.0f);
    expect_pos(r, 0, 0, 600, 50, "pose offsets are added to the channel values");
    r.pose_offsets = nullptr;

    // Bind the torso (the head node) to the rotation channel 0 and the translation channel 2.
    r.binding_object[0] = 1;
    r.binding_object[1] = 1;
    mech3d_pose(&r, &walk, 1.0f);
    expect_pos(r, 1, 0, 850, -50, "a translation still moves the head node");
    expect_pos(r, 3, -200, 850, -50, "its rotation channel is ignored");
    EXPECT_FLOAT_EQ(part_of(r, 1)->matrix[4], 1.0f) << "the head node is not turned by the channel";
}

// A pose asked again with the same inputs keeps what it solved; any input
// changed (an angle, the frame, offsets rewritten in place, the skeleton)
// gives what a model posed afresh with those inputs holds.
TEST_F(Mech3dPose, RepeatedPosesMatchFreshOnes)
{
    anim_data walk;
    ASSERT_EQ(anim_load_id(f->archive, KIT_UNIT_ANIM_ID, &walk), 0) << "the standard walk loads";
    float offsets[32] = {};
    // Compares the bytes, without a tolerance. Results that were kept must be identical to those
    // solved again, not merely close.
    auto same_outputs = [](const mech3d_repr &a, const mech3d_repr &b, const char *what) {
        for (int i = 0; i < a.part_count; i++) {
            EXPECT_EQ(memcmp(a.parts[i].pos, b.parts[i].pos, sizeof a.parts[i].pos), 0) << what << ": part " << i;
            EXPECT_EQ(memcmp(a.parts[i].matrix, b.parts[i].matrix, sizeof a.parts[i].matrix), 0)
                << what << ": matrix of part " << i;
        }
        EXPECT_EQ(memcmp(a.eye_pos, b.eye_pos, sizeof a.eye_pos), 0) << what << ": eye";
        EXPECT_EQ(memcmp(a.mount_pos, b.mount_pos, sizeof a.mount_pos), 0) << what << ": mounts";
    };
    struct step {
        const char *what;
        // Functions without captures, so the offsets array is passed in. This lets a step rewrite
        // the array behind an unchanged pointer, a change that comparing pointers alone would not
        // notice.
        void (*change)(mech3d_repr &, float *);
        float t;
    };
    // The steps build on each other: r keeps every earlier change, and most steps alter exactly
    // one input. If a kept result ignored that input, the pose would still match the step before
    // and differ from the fresh one.
    const step steps[] = {
        {"the first pose", [](mech3d_repr &, float *) {}, 1.0f},
        {"the same inputs again", [](mech3d_repr &, float *) {}, 1.0f},
        {"another frame", [](mech3d_repr &, float *) {}, 0.5f},
        {"a new heading", [](mech3d_repr &m, float *) { m.heading = 30.0f; }, 0.5f},
        {"a new tilt", [](mech3d_repr &m, float *) { m.tilt = 5.0f; }, 0.5f},
        {"a new twist", [](mech3d_repr &m, float *) { m.twist = -8.0f; }, 0.5f},
        {"a moved origin", [](mech3d_repr &m, float *) { m.origin[2] = 700; }, 0.5f},
        {"offsets rewritten in place", [](mech3d_repr &, float *o) { o[2] = 100.0f; }, 0.5f},
        {"a binding moved to another channel", [](mech3d_repr &m, float *) { m.binding_channel[1] = 2; }, 0.5f},
        {"a binding dropped", [](mech3d_repr &m, float *) { m.binding_channel[1] = -1; }, 0.5f},
        {"offsets dropped", [](mech3d_repr &m, float *) { m.pose_offsets = nullptr; }, 0.5f},
    };
    r.pose_offsets = offsets;
    for (const step &st : steps) {
        st.change(r, offsets);
        mech3d_pose(&r, &walk, st.t);
        // The reference record has never been posed, so it has no earlier result to reuse. It gets
        // the same inputs as r, including the same offsets pointer.
        mech3d_repr fresh{};
        ASSERT_EQ(mech3d_load(f->archive, "KUNIT", 0, &fresh), 0) << "a second copy loads";
        memcpy(fresh.origin, r.origin, sizeof fresh.origin);
        fresh.heading = r.heading;
        fresh.tilt = r.tilt;
        fresh.twist = r.twist;
        fresh.pose_offsets = r.pose_offsets;
        memcpy(fresh.binding_channel, r.binding_channel, sizeof fresh.binding_channel);
        mech3d_pose(&fresh, &walk, st.t);
        same_outputs(r, fresh, st.what);
        EXPECT_EQ(r.pose_t, st.t) << st.what << ": the frame time is kept";
        mech3d_free(&fresh);
    }

    // A new skeleton poses afresh even with every other input the same.
    mech3d_repr other{};
    ASSERT_EQ(mech3d_load(f->archive, "KUNIT", 0, &other), 0) << "a second copy loads";
    // Raises the root by 250. Everything else that decides the pelvis height is as in the last
    // step, so a pose kept from before would show as a missing 250.
    other.node_offset[0][1] += 250;
    mech3d_use_skeleton(&r, &other);
    const int32_t before = r.parts[0].pos[1];
    mech3d_pose(&r, &walk, 0.5f);
    EXPECT_EQ(r.parts[0].pos[1], before + 250) << "the raised root moves the pelvis";
    mech3d_free(&other);
}

// Where an object has more than one node, a part takes the first solved one and
// the eye and a mount the last, for small object numbers as for large ones; a
// part of the world objects' -1 finds a node of -1 too, while a mount or eye of
// -1 is none; a part or mount of an object without a node keeps what it had.
TEST(Mech3dPoseNodes, PartsTakeTheFirstNodeOfTheirObjectAndMountsTheLast)
{
    // A small number, one that does not fit in eight bits, and the -1 of world objects, so that a
    // lookup by object number is tried inside and outside a small range.
    const int objects[] = {7, 300, -1};
    for (const int obj : objects) {
        const int other = obj == 7 ? 8 : 7;
        mech3d_repr r{};
        r.node_count = 4;
        const int16_t node_obj[4] = {static_cast<int16_t>(other), static_cast<int16_t>(obj),
                                     static_cast<int16_t>(obj), static_cast<int16_t>(other)};
        for (int j = 0; j < 4; j++) {
            r.node_object[j] = node_obj[j];
            // All four nodes are roots. No rotation is set, so a position is just the origin plus
            // the node's offset, and the x offset of 100, 200, 300 or 400 tells which node was
            // used.
            r.node_parent[j] = -1;
            r.node_offset[j][0] = 100 * (j + 1);
            r.node_offset[j][1] = 10 * (j + 1);
            r.node_offset[j][2] = -(j + 1);
        }
        for (int k = 0; k < MECH3D_MOUNTS; k++) {
            r.mount_object[k] = -1;
        }
        r.mount_object[2] = obj;
        r.mount_object[5] = 55; // no node
        r.head_object = r.thing_object = -1;
        r.eye_object = obj >= 0 ? obj : -1;
        mech3d_part parts[3]{};
        parts[0].object = obj;
        parts[1].object = other;
        parts[2].object = 56; // no node
        parts[2].pos[0] = 12345;
        // The record is filled in by hand and its parts are this local array, so the test does not
        // pass it to mech3d_free.
        r.parts = parts;
        r.part_count = 3;
        r.origin[0] = 5000;
        mech3d_pose(&r, nullptr, 0.0f);
        const std::string what = "object " + std::to_string(obj);
        EXPECT_EQ(parts[0].pos[0], 5000 + 200) << what << ": the part takes node 1, the first of its object";
        EXPECT_EQ(parts[0].pos[1], 20) << what;
        EXPECT_EQ(parts[0].has_matrix, 1) << what;
        EXPECT_EQ(parts[1].pos[0], 5000 + 100) << what << ": the other object's part takes node 0";
        EXPECT_EQ(parts[2].pos[0], 12345) << what << ": a part without a node stays";
        EXPECT_EQ(parts[2].has_matrix, 0) << what;
        if (obj >= 0) {
            EXPECT_EQ(r.mount_posed, 1u << 2) << what << ": only the mount with a node is posed";
            EXPECT_EQ(r.mount_pos[2][0], 5000.0f + 300.0f) << what << ": the mount takes node 2, the last of its object";
            EXPECT_EQ(r.mount_pos[2][2], -3.0f) << what;
            EXPECT_EQ(r.eye_valid, 1) << what;
            EXPECT_EQ(r.eye_pos[0], 5000.0f + 300.0f) << what << ": the eye takes the last node too";
        } else {
            EXPECT_EQ(r.mount_posed, 0u) << what << ": a mount of object -1 is none";
            EXPECT_EQ(r.eye_valid, 0) << what << ": no eye object, no eye";
        }
    }
}

// A hull posed like its unit holds what it holds posed afresh with the unit's
// animation, frame and offsets, whether or not the unit's channel values can be
// taken over: offsets rewritten after the unit's pose, offsets of its own, a
// binding of its own or a unit posed without animation are sampled again; a
// skeleton or input of its own, or a unit posed many poses ago, is solved again.
TEST_F(Mech3dPose, AHullPosedLikeItsUnitMatchesAFreshPose)
{
    anim_data walk;
    ASSERT_EQ(anim_load_id(f->archive, KIT_UNIT_ANIM_ID, &walk), 0) << "the standard walk loads";
    float offsets[32] = {}, own[32] = {};
    own[2] = -60.0f;
    own[0] = 4.0f;
    mech3d_repr hull{};
    ASSERT_EQ(mech3d_load(f->archive, "KUNIT", 2, &hull), 0) << "level 2 loads";
    mech3d_use_skeleton(&hull, &r);
    struct step {
        const char *what;
        const anim_data *anim;
        float t;
        // Changes made before the unit's pose reach both records, as far as the hull takes them
        // over. Changes made in the second function come too late for the unit's pose, so they
        // make the hull's inputs differ from what the unit was solved with.
        void (*before)(mech3d_repr &unit, mech3d_repr &hull, float *offsets, float *own); // the unit's pose
        void (*after)(mech3d_repr &unit, mech3d_repr &hull, float *offsets, float *own);  // the hull's
    };
    auto none = [](mech3d_repr &, mech3d_repr &, float *, float *) {};
    const step steps[] = {
        {"the first pose", &walk, 1.0f, none, none},
        {"the same inputs again", &walk, 1.0f, none, none},
        {"another frame and heading", &walk, 0.5f, [](mech3d_repr &u, mech3d_repr &, float *, float *) { u.heading = 30.0f; },
         none},
        {"offsets", &walk, 0.5f, [](mech3d_repr &, mech3d_repr &, float *o, float *) { o[2] = 100.0f; }, none},
        {"offsets rewritten after the unit's pose", &walk, 0.5f, none,
         [](mech3d_repr &, mech3d_repr &, float *o, float *) { o[2] = -40.0f; }},
        {"offsets given after the unit's pose without them", &walk, 0.5f,
         [](mech3d_repr &u, mech3d_repr &, float *, float *) { u.pose_offsets = nullptr; },
         [](mech3d_repr &u, mech3d_repr &h, float *o, float *) { u.pose_offsets = h.pose_offsets = o; }},
        {"the hull's own offsets", &walk, 0.5f, none,
         [](mech3d_repr &, mech3d_repr &h, float *, float *w) { h.pose_offsets = w; }},
        {"a binding of the hull's own", &walk, 0.75f, none,
         [](mech3d_repr &, mech3d_repr &h, float *, float *) { h.binding_channel[1] = 2; }},
        {"the unit's tilt, which the hull does not take", &walk, 0.75f,
         [](mech3d_repr &u, mech3d_repr &, float *, float *) { u.tilt = 8.0f; }, none},
        {"a node offset of the hull's own", &walk, 0.6f,
         [](mech3d_repr &u, mech3d_repr &, float *, float *) { u.tilt = 0.0f; },
         [](mech3d_repr &, mech3d_repr &h, float *, float *) { h.node_offset[1][1] += 40; }},
        {"a torso node of the hull's own", &walk, 0.75f,
         [](mech3d_repr &u, mech3d_repr &, float *, float *) { u.twist = 25.0f; },
         [](mech3d_repr &, mech3d_repr &h, float *, float *) { h.head_object = -1; }},
        {"many poses of other inputs after the unit's", &walk, 0.75f, none,
         [](mech3d_repr &u, mech3d_repr &h, float *, float *) {
             // Puts 300 other poses between the unit's pose and the hull's, each with a heading of
             // its own, then restores the heading so that the inputs match the unit's again.
             for (int i = 0; i < 300; i++) {
                 h.heading = static_cast<float>(i + 1);
                 mech3d_pose(&h, nullptr, 0.0f);
             }
             h.heading = u.heading;
         }},
        {"the unit posed without animation", nullptr, 0.0f, none, none},
        {"and with it again", &walk, 0.25f, [](mech3d_repr &u, mech3d_repr &, float *, float *) { u.twist = 12.0f; },
         none},
    };
    // The inputs a hull takes over from its unit.
    auto take_inputs = [](mech3d_repr &to, const mech3d_repr &from) {
        memcpy(to.origin, from.origin, sizeof to.origin);
        to.heading = from.heading;
        to.twist = from.twist;
        to.thing_tilt = from.thing_tilt;
        to.pose_offsets = from.pose_offsets;
        memcpy(to.binding_channel, from.binding_channel, sizeof to.binding_channel);
        memcpy(to.node_offset, from.node_offset, sizeof to.node_offset);
        to.head_object = from.head_object;
    };
    r.pose_offsets = offsets;
    for (const step &st : steps) {
        st.before(r, hull, offsets, own);
        mech3d_pose(&r, st.anim, st.t);
        take_inputs(hull, r);
        // Must come after take_inputs, which would otherwise overwrite the hull's own changes, and
        // before mech3d_pose_like, which has to see them.
        st.after(r, hull, offsets, own);
        mech3d_pose_like(&hull, &r);
        EXPECT_EQ(hull.anim, st.anim) << st.what << ": the hull keeps the unit's animation";
        EXPECT_EQ(hull.pose_t, st.t) << st.what << ": and its frame time";

        mech3d_repr fresh{};
        ASSERT_EQ(mech3d_load(f->archive, "KUNIT", 2, &fresh), 0) << "a second level 2 loads";
        mech3d_use_skeleton(&fresh, &r);
        // Taken from the hull and not from the unit, so the reference includes the changes that
        // the step made to the hull alone.
        take_inputs(fresh, hull);
        mech3d_pose(&fresh, st.anim, st.t);
        ASSERT_EQ(hull.part_count, fresh.part_count);
        for (int i = 0; i < hull.part_count; i++) {
            EXPECT_EQ(memcmp(hull.parts[i].pos, fresh.parts[i].pos, sizeof hull.parts[i].pos), 0)
                << st.what << ": part " << i << " at " << hull.parts[i].pos[0] << " " << hull.parts[i].pos[1] << " "
                << hull.parts[i].pos[2] << ", fresh " << fresh.parts[i].pos[0] << " " << fresh.parts[i].pos[1] << " "
                << fresh.parts[i].pos[2];
            EXPECT_EQ(memcmp(hull.parts[i].matrix, fresh.parts[i].matrix, sizeof hull.parts[i].matrix), 0)
                << st.what << ": matrix of part " << i;
        }
        EXPECT_EQ(memcmp(hull.mount_pos, fresh.mount_pos, sizeof hull.mount_pos), 0) << st.what << ": mounts";
        mech3d_free(&fresh);
    }
    mech3d_free(&hull);
}

// The kit's walk played as the simulation plays it (the player's carried offsets fed into the pose, 70 ms
// a frame) for 20 s: every loop brings the pelvis back, so the eye stays over the unit's body instead of
// sliding back by the walk's whole travel on each loop.
TEST_F(Mech3dPose, TheKitsWalkKeepsTheEyeOverTheBodyWhileItLoops)
{
    anim_data walk;
    ASSERT_EQ(anim_load_id(f->archive, KIT_UNIT_ANIM_ID, &walk), 0) << "the standard walk loads";
    mech3d_pose(&r, nullptr, 0);
    ASSERT_EQ(r.eye_valid, 1) << "the eye is posed at rest";
    // The reference for the eye's drift is taken without animation, so it holds none of the walk's
    // movement.
    const float rest_z = r.eye_pos[2];
    anim_player pl;
    anim_player_init(&pl, 70);
    float worst = 0, furthest = 0;
    int footfalls = 0;
    for (int i = 0; i < 400; i++) {
        footfalls += anim_player_step(&walk, &pl, 0, 0, 70, 50.0f) & 1;
        furthest = std::max(furthest, pl.position);
        // The carried offsets make up for the travel of finished loops. The record only points at
        // the player's array, so the values are read again for each pose as the player moves on.
        r.pose_offsets = pl.carried;
        mech3d_pose(&r, &walk, pl.position);
        ASSERT_EQ(r.eye_valid, 1) << "the eye is posed at step " << i;
        worst = std::max(worst, std::fabs(r.eye_pos[2] - rest_z));
    }
    // The player is a local of this test, while r lives on until TearDown, so the pointer is
    // dropped before the array goes away.
    r.pose_offsets = nullptr;
    EXPECT_GT(furthest, 3.0f) << "the walk played to its last frame";
    EXPECT_GT(footfalls, 100) << "two footfalls a loop of 280 ms over 20 s";
    EXPECT_LE(worst, 50.0f) << "the eye moves at most the pelvis's 50 back and forth";
}

// Checks the stride measured from a walk and the playback rate derived from it: speed divided by
// stride, with 6 as the default whenever there is no usable stride.
TEST_F(Mech3dPose, StrideAndWalkRate)
{
    anim_data walk;
    ASSERT_EQ(anim_load_id(f->archive, KIT_UNIT_ANIM_ID, &walk), 0) << "the standard walk loads";
    EXPECT_FLOAT_EQ(mech3d_stride(&r, &walk, 0, 4), 0.0f)
        << "the standard walk moves the pelvis back and forth and returns it to its start over the cycle";
    EXPECT_EQ(mech3d_stride(&r, &walk, 0, 0), 0.0f) << "no frames, no stride";
    // Values that no call here would return, so the checks show that both outputs were written.
    float speed = -1, rate = -1;
    EXPECT_EQ(mech3d_walk_rate(f->archive, &r, &walk, "KA00STD", &speed, &rate), 0)
        << "loadout and walk exist";
    EXPECT_EQ(speed, 1500.0f) << "walking value 5 x 300";
    EXPECT_EQ(rate, 6.0f) << "a walk that returns to its start has no stride and keeps the rate 6";

    // A four-frame walk whose pelvis (node 2) moves by the given deltas.
    auto pelvis_walk = [](std::vector<int32_t> deltas, anim_data *out) {
        kit_anim k;
        k.frames = 4;
        k.channels = {{0, 3, {}}, {1, 3, {}}, {2, 2, std::move(deltas)}};
        kit_anim_frame first;
        first.flags = 0x1;
        k.frame_records = {first};
        std::vector<uint8_t> bytes = kit_anim_build(k);
        return anim_parse(bytes.data(), bytes.size(), out);
    };

    // A pelvis that moves back 50 on every frame and never returns: a stride of 50.
    anim_data back;
    ASSERT_EQ(pelvis_walk({-50, -50, -50, -50}, &back), 0) << "the drifting walk parses";
    // Backward movement counts as a positive stride: a node going back 50 a frame means the body
    // advances 50 a frame.
    EXPECT_FLOAT_EQ(mech3d_stride(&r, &back, 0, 4), 50.0f) << "the lowest driven node moves 50 per frame";
    EXPECT_FLOAT_EQ(mech3d_stride(&r, &back, 1, 2), 50.0f) << "a part of the sequence";
    EXPECT_EQ(mech3d_walk_rate(f->archive, &r, &back, "KA00STD", &speed, &rate), 0) << "loadout and walk exist";
    // The speed of 1500 divided by the stride of 50 gives 30.
    EXPECT_EQ(rate, 30.0f) << "speed over stride";

    EXPECT_EQ(mech3d_walk_rate(f->archive, &r, &walk, "NOSUCH", &speed, &rate), -1) << "a missing loadout";
    // The previous call left 1500 and 30 in these variables, so the checks show that a failing
    // call resets them to the defaults.
    EXPECT_EQ(speed, 0.0f) << "speed default";
    EXPECT_EQ(rate, 6.0f) << "rate default";
    EXPECT_EQ(mech3d_walk_rate(f->archive, &r, nullptr, "KA00STD", &speed, &rate), -1) << "no animation";
    // The speed needs only the loadout, so it is filled in even though the call returns -1 for the
    // missing animation. A caller can't conclude from the error alone that the speed is 0.
    EXPECT_EQ(speed, 1500.0f) << "the speed is already computed";
    EXPECT_EQ(rate, 6.0f) << "rate default without animation";

    // A pelvis that moves 1, 0, 1, 0: a stride of 0.5 keeps the default rate.
    anim_data half;
    ASSERT_EQ(pelvis_walk({-1, 0, -1, 0}, &half), 0) << "the slow walk parses";
    EXPECT_FLOAT_EQ(mech3d_stride(&r, &half, 0, 4), 0.5f) << "average of 1, 0, 1, 0";
    EXPECT_EQ(mech3d_walk_rate(f->archive, &r, &half, "KA00STD", &speed, &rate), 0) << "still a success";
    // Without the lower limit, 1500 divided by 0.5 would give a rate of 3000.
    EXPECT_EQ(rate, 6.0f) << "a stride of 1 or less keeps the rate 6";
}

} // namespace
