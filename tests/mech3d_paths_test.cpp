// Tests of the animated world objects: task lines, paths and their modes, followers, turning, attribute
// cycles, sounds, release and freezing on destruction, and their place in the simulation step.
#include "mech3d.h"

#include "kit_bwd.h"
#include "kit_unit.h"
#include "kit_world.h"
#include "kit_wtb.h"
#include "mech3d_fixture.h"
#include "msim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{

// The mission "KPMSN" including the block "KPATHB" (task numbers in the comments).
kit_prj_archive path_archive()
{
    kit_prj_archive a;
    // One box mesh serves all the objects, which refer to it by the number returned here.
    uint16_t box = kit_prj_put(a, "POLY", "KPBOX", kit_wtb({kit_wtb_box("KPBOX", 50)}, KIT_WTB_DOS));
    kit_bwd b;
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, box)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(1, -1, 2000, 0, 3000, box)));
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(2, -1, 4000, 0, 0, box)));
    for (int i = 3; i <= 7; i++) {
        b.chunk("OBJ", kit_obj_payload(kit_obj_at(i, -1, 0, 0, 0, box)));
    }
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(8, 7, 1000, 0, 0, box))); // rides on 7
    b.chunk("OBJ", kit_obj_payload(kit_obj_at(9, -1, -3000, 0, -3000, box))); // a rubble model
    // Lines are resolved in the order of the file, so a path must stand before the task that names
    // it. The table "late" is added at the very end of the block.
    b.chunk("TSK", kit_bwd_tsk(5, 0, "3;loop,no,late")); // the path comes later: ignored
    // A row starts with the position and ends with the ticks spent on the way to the next row. The
    // first row of "fol" lasts 0 ticks, so its target is at 540 from the first step on. "tri"
    // takes 100 ticks for each of its rows.
    b.chunk("PTBL", kit_bwd_ptbl("fol", {{0, 0, 0, 0, 0, 0, 0}, {540, 0, 0, 0, 0, 0, 1000}, {540, 0, 0, 0, 0, 0, 1000}}));
    b.chunk("PTBL",
            kit_bwd_ptbl("tri", {{0, 0, 0, 0, 0, 0, 100}, {1000, 0, 0, 0, 0, 0, 100}, {1000, 0, 1000, 0, 0, 0, 100}}));
    // The number before the semicolon is the object, and the rest are the values of the task. The
    // order of these seven lines fixes the task numbers the tests use.
    b.chunk("TSK", kit_bwd_tsk(1, 0, "2;3,4"));            // 0: attribute cycle
    b.chunk("TSK", kit_bwd_tsk(5, 0, "3;once,no,fol"));    // 1
    b.chunk("TSK", kit_bwd_tsk(5, 0, "4;once,no,tri"));    // 2
    b.chunk("TSK", kit_bwd_tsk(5, 0, "5;repeat,no,tri"));  // 3
    b.chunk("TSK", kit_bwd_tsk(5, 0, "6;loop,no,tri"));    // 4
    b.chunk("TSK", kit_bwd_tsk(0, 0, "7;0,90,0,0"));       // 5: 90 degrees of yaw per second
    b.chunk("TSK", kit_bwd_tsk(4, 0, "1;12,SNDX"));        // 6: a sound emitter
    // Refused or dropped lines.
    for (const char *line : {"1024;3", "-5;3", "3", "2;abc", "50;3"}) {
        b.chunk("TSK", kit_bwd_tsk(1, 0, line));
    }
    b.chunk("TSK", kit_bwd_tsk(2, 0, "7;100,0,1")); // zero period
    b.chunk("TSK", kit_bwd_tsk(2, 0, "7;100,5,0")); // switched off
    b.chunk("TSK", kit_bwd_tsk(2, 0, "7;100,nan,1"));
    b.chunk("TSK", kit_bwd_tsk(3, 0, "7;1"));
    b.chunk("TSK", kit_bwd_tsk(6, 0, "7;1"));
    b.chunk("TSK", kit_bwd_tsk(4, 0, "1;12,SNDY,0"));
    b.chunk("PTBL", kit_bwd_ptbl("late", {{0, 0, 0, 0, 0, 0, 10}, {1, 0, 0, 0, 0, 0, 10}}));
    kit_prj_put(a, "BWD", "KPATHB", b.file());

    kit_bwd still;
    still.chunk("OBJ", kit_obj_payload(kit_obj_at(0, -1, 0, 0, 0, box)));
    kit_prj_put(a, "BWD", "KSTILLB", still.file());

    kit_bwd m;
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KPATHB"));
    kit_prj_put(a, "BWD", "KPMSN", m.file());
    // A second mission whose block has an object but no task, for the case where loading gives no
    // record.
    kit_bwd quiet;
    quiet.chunk("INCL", kit_bwd_incl(0xFFFF, "KSTILLB"));
    kit_prj_put(a, "BWD", "KQMSN", quiet.file());
    return a;
}

struct Paths : ::testing::Test {
    mech3d_archive f{path_archive()};
    mech3d_repr world{};
    world3d_paths *paths = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(world3d_mission(f.archive, "KPMSN", 1, &world), 1) << "the block file is appended";
        paths = world3d_paths_load(f.archive, "KPMSN", &world);
        ASSERT_NE(paths, nullptr) << "the mission has tasks";
    }
    // The paths were loaded against this world, so they are freed first. Both calls come before
    // the archive closes with the member f.
    void TearDown() override
    {
        world3d_paths_free(paths);
        mech3d_free(&world);
    }
    int part_of(int index)
    {
        int i = kit_world_find(&world, index);
        EXPECT_GE(i, 0) << "no part of object " << index;
        // After a failed lookup the check above has already been recorded, and index 0 keeps the
        // caller from reading outside the part list.
        return i < 0 ? 0 : i;
    }
    mech3d_part &part(int index) { return world.parts[part_of(index)]; }
};

TEST_F(Paths, LoadAcceptsOnlySoundLines)
{
    EXPECT_EQ(world3d_paths_tasks(paths), 7) << "seven good lines; bad objects, values, divisors and kinds refused";
    EXPECT_EQ(paths->group_count, 1);
    EXPECT_STREQ(paths->groups[0].name, "KPATHB");
    EXPECT_EQ(paths->path_count, 3) << "all three paths load";
    // Refused lines leave no gap: the kinds follow each other in file order as if those lines were
    // not there.
    const int kinds[7] = {1, 5, 5, 5, 5, 0, 4};
    for (int k = 0; k < 7; k++) {
        EXPECT_EQ(paths->tasks[k].kind, kinds[k]) << "task " << k;
    }
    EXPECT_EQ(paths->tasks[1].object, 3) << "the later path's line took no task";
    // One second is 182 ticks, and the last number of the turning line is 0.
    EXPECT_EQ(paths->tasks[5].p[3], 182.0f) << "d = 0 counts as one second";
    EXPECT_EQ(paths->tasks[6].sound_range, 1200);
    EXPECT_EQ(part(3).path_driven, 1) << "a path moves object 3";
    EXPECT_EQ(part(8).path_driven, 1) << "a child of a turning object is moved too";
    EXPECT_EQ(part(2).path_driven, 1) << "an attribute cycle marks its parts";
    EXPECT_EQ(part(1).path_driven, 0) << "a sound emitter does not move";
    // The part is marked as driven but belongs to no group: its faces change, not its place.
    EXPECT_EQ(paths->part_group[part_of(2)], -1) << "the cycled part is not placed by the paths";

    mech3d_repr quiet{};
    ASSERT_EQ(world3d_mission(f.archive, "KQMSN", 1, &quiet), 1);
    EXPECT_EQ(world3d_paths_load(f.archive, "KQMSN", &quiet), nullptr) << "no task: no record";
    mech3d_free(&quiet);
    EXPECT_EQ(world3d_paths_step(nullptr, &world, 1.0f), 0);
    EXPECT_EQ(world3d_paths_tasks(nullptr), 0);
    world3d_paths_free(nullptr);
}

TEST_F(Paths, AttributeCycleOnEvenAndOddTicks)
{
    const wtb_object &o = part(2).model.objects[0];
    // Loading already applies tick 0. The values 3 and 4 become 48 and 64, and face i takes the
    // value at (i + tick) mod 2. Face 5 at tick 2 therefore has the second one, 64.
    EXPECT_EQ(o.faces[0].attr, 48) << "tick 0: the first value x 16 on the first face";
    EXPECT_EQ(o.faces[1].attr, 64) << "the next face the next value";
    world3d_paths_step(paths, &world, 1.0f);
    EXPECT_EQ(o.faces[0].attr, 64) << "odd ticks";
    world3d_paths_step(paths, &world, 2.0f);
    EXPECT_EQ(o.faces[0].attr, 48) << "even ticks";
    EXPECT_EQ(o.faces[5].attr, 64);
}

TEST_F(Paths, FollowersCloseOneFiftyFourthPerTick)
{
    // The follower moves toward its target by the elapsed ticks over 54 of the remaining distance.
    // From 0 to 540 the first tick gives 10, and the second adds 530 / 54, about 9.8.
    EXPECT_EQ(part(3).pos[0], 0) << "at tick 0 the follower has not moved";
    world3d_paths_step(paths, &world, 1.0f);
    EXPECT_FLOAT_EQ(paths->tasks[1].pos_follow[0].target, 540.0f);
    EXPECT_FLOAT_EQ(paths->tasks[1].pos_follow[0].value, 10.0f) << "540 x 1 / 54";
    EXPECT_EQ(part(3).pos[0], 10) << "the part is placed there";
    EXPECT_EQ(part(3).has_matrix, 1);
    world3d_paths_step(paths, &world, 2.0f);
    EXPECT_FLOAT_EQ(paths->tasks[1].pos_follow[0].value, 10.0f + 530.0f / 54.0f);
}

TEST_F(Paths, OnceRepeatLoopAndTheReleaseCount)
{
    // 150 ticks in one step is more than 54, so the share is limited to the whole distance and the
    // part does not overshoot.
    world3d_paths_step(paths, &world, 150.0f);
    EXPECT_EQ(part(4).pos[0], 1000) << "a long step lands on the target";
    EXPECT_EQ(part(4).pos[2], 500) << "halfway along the second segment";
    // Tick 200 itself still belongs to the second segment. The last point's segment starts only
    // after it, which is why the next step goes to 201.
    EXPECT_EQ(world3d_paths_step(paths, &world, 200.0f), 0) << "the end of the second segment still runs";
    int released = world3d_paths_step(paths, &world, 201.0f);
    EXPECT_EQ(paths->tasks[2].state, WORLD3D_STOPPED) << "once: stops in the last point's segment";
    EXPECT_EQ(released, 1) << "one part released";
    EXPECT_EQ(part(4).path_driven, 0) << "and no longer path driven";
    // The follower has closed just 50 of 54 parts of the last 500 by tick 200, so the part stops
    // short of 1000. The place is read back here and compared at the end.
    const int32_t stopped_z = part(4).pos[2];
    EXPECT_EQ(paths->part_group[part_of(4)], -1);
    // The new round counts from the tick of the step that noticed the end, not from 200, which is
    // why tick 250 below is 49 ticks in and gives 490.
    EXPECT_EQ(paths->tasks[3].path_start, 201.0f) << "repeat: starts again";
    EXPECT_EQ(part(5).pos[0], 0) << "back at the first point";
    EXPECT_EQ(part(5).pos[2], 0);
    EXPECT_EQ(paths->tasks[4].state, WORLD3D_RUNNING) << "loop: the last segment runs back to the first point";
    // The loop has a third segment, from (1000, 1000) back to (0, 0) over ticks 200 to 300, so
    // tick 250 is its middle.
    world3d_paths_step(paths, &world, 250.0f);
    EXPECT_FLOAT_EQ(paths->tasks[4].pos_follow[0].target, 500.0f) << "loop target halfway back";
    EXPECT_FLOAT_EQ(paths->tasks[4].pos_follow[2].target, 500.0f);
    EXPECT_FLOAT_EQ(paths->tasks[3].pos_follow[0].target, 490.0f) << "repeat: 49 ticks into its new round";
    world3d_paths_step(paths, &world, 350.0f);
    // A round of the loop is 300 ticks. Taking off a whole round keeps the phase: tick 350 is 50
    // ticks into the next one.
    EXPECT_FLOAT_EQ(paths->tasks[4].path_start, 300.0f) << "past the end one round is taken off";
    EXPECT_FLOAT_EQ(paths->tasks[4].pos_follow[0].target, 500.0f) << "halfway along the first segment";
    EXPECT_FLOAT_EQ(paths->tasks[4].pos_follow[2].target, 0.0f);
    EXPECT_EQ(part(4).pos[2], stopped_z) << "a released part stays where it stopped";
}

TEST_F(Paths, TurningCarriesChildren)
{
    EXPECT_EQ(part(8).pos[0] - part(7).pos[0], 1000) << "at rest the child sits 1000 along x";
    // 182 ticks are one second, and the line asks for 90 degrees a second. Ry(90) takes the
    // child's offset (1000, 0, 0) to (0, 0, -1000). The tolerance of 1 allows for positions held
    // as whole numbers.
    world3d_paths_step(paths, &world, 182.0f);
    EXPECT_NEAR(part(8).pos[0] - part(7).pos[0], 0, 1) << "after one second the parent turned by 90 degrees";
    EXPECT_NEAR(part(8).pos[2] - part(7).pos[2], -1000, 1);
    EXPECT_NEAR(part(7).matrix[2], 1.0f, 1e-5) << "the parent's rotation is Ry(90)";
}

TEST_F(Paths, DestroyedRiderFreezesOnTheRubble)
{
    world3d_paths_step(paths, &world, 150.0f);
    ASSERT_EQ(part(4).pos[0], 1000);
    // The rubble takes the place of the intact part at once, but the task is only marked here. Its
    // part is released and counted by the next step.
    EXPECT_EQ(world3d_paths_destroyed(paths, &world, part_of(4), part_of(9)), 1) << "the rubble takes over";
    EXPECT_EQ(paths->tasks[2].state, WORLD3D_STOPPING) << "the path task is asked to stop";
    EXPECT_EQ(part(9).pos[0], 1000) << "the rubble stands where the intact model was";
    EXPECT_EQ(part(9).pos[2], 500);
    EXPECT_EQ(world3d_paths_step(paths, &world, 160.0f), 1) << "the next step releases the rider";
    world3d_paths_step(paths, &world, 250.0f);
    EXPECT_EQ(part(9).pos[2], 500) << "frozen for good";
    EXPECT_EQ(part(4).pos[2], 500) << "the intact model no longer moves";
    // Object 1 has only the sound task, so there is no placement to hand over and the result is 0,
    // yet that task must still be told to stop.
    EXPECT_EQ(world3d_paths_destroyed(paths, &world, part_of(1), part_of(9)), 0)
        << "a part not under path control hands over nothing";
    EXPECT_EQ(paths->tasks[6].state, WORLD3D_STOPPING) << "but the tasks on it stop";
}

TEST_F(Paths, SoundsNodePositionsAndShift)
{
    world3d_paths_step(paths, &world, 5.0f);
    world3d_sound snd[4];
    ASSERT_EQ(world3d_paths_sounds(paths, snd, 4), 1) << "one running sound task";
    EXPECT_STREQ(snd[0].name, "SNDX");
    EXPECT_EQ(snd[0].range, 1200);
    EXPECT_EQ(snd[0].task, 6);
    // The count grows with each update of the task, and loading makes the first one.
    EXPECT_EQ(snd[0].plays, 2) << "updated at load and once since";
    EXPECT_FLOAT_EQ(snd[0].pos[0], 2000.0f) << "at its object";
    EXPECT_FLOAT_EQ(snd[0].pos[2], 3000.0f);
    EXPECT_EQ(world3d_paths_sounds(paths, snd, 0), 0) << "room for none";
    float p[3];
    ASSERT_EQ(world3d_paths_node_pos(paths, "kpathb", 1, p), 0) << "groups are found ignoring case";
    EXPECT_FLOAT_EQ(p[2], 3000.0f);
    EXPECT_EQ(world3d_paths_node_pos(paths, "KNOSUCH", 1, p), -1);
    EXPECT_EQ(world3d_paths_node_pos(paths, "KPATHB", 600, p), -1) << "an absent object";
    // The shift must reach both the placed parts and the stored node positions, so the two are
    // read back separately.
    world3d_paths_shift(paths, &world, "KPATHB", 100, 0, -50);
    EXPECT_EQ(part(1).pos[0], 2100) << "the block moves";
    EXPECT_EQ(part(1).pos[2], 2950);
    ASSERT_EQ(world3d_paths_node_pos(paths, "KPATHB", 1, p), 0);
    EXPECT_FLOAT_EQ(p[0], 2100.0f);
}

// The simulation loads the paths with its world and steps them in stage 5.
struct PathStage : Paths {
    msim_state *s = nullptr;
    // This replaces the base set-up without calling it, so the inherited paths stays null and the
    // simulation loads its own. The archive and the mission name must be in the state before
    // msim_set_world.
    void SetUp() override
    {
        ASSERT_EQ(world3d_mission(f.archive, "KPMSN", 1, &world), 1);
        s = new msim_state();
        s->archive = f.archive;
        snprintf(s->mission, sizeof s->mission, "KPMSN");
    }
    void TearDown() override
    {
        // The simulation's world data goes first, while the state and the model it was given still
        // exist.
        msim_world_free(s);
        delete s;
        mech3d_free(&world);
    }
};

TEST_F(PathStage, ReleasingAPartAsksForARebuild)
{
    // This call finds the paths through the archive and mission name set above.
    msim_set_world(s, &world);
    ASSERT_NE(s->paths, nullptr) << "the world brings its animated objects";
    ASSERT_NE(s->terrain, nullptr);
    int movers = s->terrain->mov_count;
    EXPECT_GT(movers, 0) << "path-driven parts are moving objects";
    // The step takes milliseconds: 1000 of them are 182 ticks, and 1105 in all are 201.1, just
    // past tick 200, where the once path has run out.
    msim_step(s, 1000); // tick 182
    EXPECT_EQ(s->rebuild, 0) << "nothing released yet";
    msim_step(s, 105); // tick 201.1: the once path ends
    EXPECT_EQ(s->rebuild, 1) << "a released part changes the collision world";
    EXPECT_EQ(s->bld_changed, 1);
    // The flag set by one step is served by the next, so a further step is needed before the count
    // of moving objects drops.
    msim_step(s, 5);
    EXPECT_EQ(s->rebuild, 0) << "the next step rebuilt it";
    EXPECT_EQ(s->terrain->mov_count, movers - 1) << "the released part is static now";
}

} // namespace
