// The GPU backend's statistics line (KZ7_GPU_STATS, read once per process, so these run in a process
// of their own): merged draws, world draws, and the blits of the nearest down-scale rule.
#include "rb_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

struct stats {
    int commands = -1, world = -1, other = -1;
    int pipes = -1; // pipelines made since the backend started
};

// Presents the frame and reads its statistics line from standard output.
stats present_stats()
{
    testing::internal::CaptureStdout();
    rb_present();
    std::string out = testing::internal::GetCapturedStdout();
    stats s;
    unsigned long up = 0, st = 0;
    double a = 0, b = 0, c = 0;
    int n = sscanf(out.c_str(),
                   "gpu stats: %d commands, %d world draws, %d targets/blits/uploads, %d pipelines; upload %lu + "
                   "stream %lu bytes; record %lf ms, swapchain %lf ms, GPU %lf ms\n",
                   &s.commands, &s.world, &s.other, &s.pipes, &up, &st, &a, &b, &c);
    EXPECT_EQ(n, 9) << "one statistics line per present, also without a window: " << out;
    return s;
}

const float BLACK[4] = {0, 0, 0, 1};

class RbStats : public RbGpuTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("KZ7_GPU_STATS"), nullptr) << "run with KZ7_GPU_STATS set (tests/rb_gpu.cmake)";
        RbGpuTest::SetUp();
    }
};

// Two HUD quads whose stream data follow each other, with the same state.
void two_quads(bool change_uniforms)
{
    rb_frame(8, 8);
    rb_clear(BLACK, 1, 1);
    rb_hud_quad(8, 8, 0, 0, 4, 8, rb_hud(1, 0, 0, 1));
    rb_hud_quad(8, 8, 4, 0, 8, 8, change_uniforms ? rb_hud(0, 1, 0, 1) : rb_hud(1, 0, 0, 1));
}

TEST_F(RbStats, ContinuingStreamDrawsMerge)
{
    two_quads(false);
    stats s = present_stats();
    EXPECT_EQ(s.commands, 3) << "target, clear and one merged draw";
    EXPECT_EQ(s.world, 0) << "HUD draws are not world draws";
    EXPECT_EQ(s.other, 1) << "the target command";
    two_quads(true);
    s = present_stats();
    EXPECT_EQ(s.commands, 4) << "a changed uniform block keeps two draws";
    // The second frame's pixels: the two halves in their colours.
    two_quads(true);
    kit_rgb want = kit_rgb_fill(8, 8, 255, 0, 0);
    kit_rgb_rect(want, 4, 0, 4, 8, 0, 255, 0);
    EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 8, 8), want, 0, "two-draws"));
}

// A zero frame block: nothing lands on the 4 x 4 frame.
const float ZERO_FRAME[RB_WORLD_FRAME_SIZE / 4] = {};

// Sets up world draws of three stream vertices in a 4 x 4 frame.
void world_setup()
{
    rb_frame(4, 4);
    uint64_t off = 0;
    rb_stream(3 * 52, &off);
    rb_program(RB_PROGRAM_WORLD);
    rb_viewport(0, 0, 4, 4);
    rb_vertex(0, -1, off);
}

TEST_F(RbStats, WorldDrawsAreCounted)
{
    world_setup();
    rb_uniforms(0, ZERO_FRAME, sizeof ZERO_FRAME);
    rb_draw(0, 3);
    rb_uniforms(0, ZERO_FRAME, 64);
    rb_draw(0, 3);
    stats s = present_stats();
    EXPECT_EQ(s.world, 2);
    EXPECT_EQ(s.commands, 3);
}

// One world draw of a 4 x 4 frame.
void world_frame()
{
    world_setup();
    rb_uniforms(0, ZERO_FRAME, sizeof ZERO_FRAME);
    rb_draw(0, 3);
}

// Start-up makes the pipelines of the HUD and clear programs only; a world
// program's pipeline is made at its first draw, once.
TEST_F(RbStats, WorldPipelinesAreMadeAtTheirFirstDraw)
{
    two_quads(false);
    stats s = present_stats();
    int small = s.pipes;
    EXPECT_GE(small, 2) << "the HUD and clear pipelines";
    EXPECT_LE(small, 3) << "and one more clear at most (the window target's own): no world program yet";
    world_frame();
    s = present_stats();
    EXPECT_EQ(s.pipes, small + 1) << "the world program's pipeline is made at its first draw";
    world_frame();
    s = present_stats();
    EXPECT_EQ(s.pipes, small + 1) << "and kept";
}

TEST_F(RbStats, NearestDownScalesGoThroughTwoScratchTargets)
{
    struct {
        int sw, sh, dw, dh, smooth, blits;
    } cases[] = {
        {320, 200, 640, 480, 0, 1}, // 200 has 3 factors of two, 480 has 5
        {640, 480, 320, 200, 0, 3},
        {640, 480, 320, 200, 1, 1}, // linear filtering needs no detour
        {64, 48, 64, 48, 0, 1},     // same height
        {64, 47, 64, 20, 0, 1},     // odd source height
    };
    for (const auto &c : cases) {
        rb_frame(c.dw, c.dh);
        int src = rb_target_new(c.sw, c.sh, 0);
        rb_present();
        rb_blit(src, 0, 0, c.sw, c.sh, 0, 0, 0, c.dw, c.dh, c.smooth);
        stats s = present_stats();
        EXPECT_EQ(s.commands, c.blits) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " smooth "
                                       << c.smooth;
        EXPECT_EQ(s.other, c.blits);
        rb_tex_delete(src);
    }
}

} // namespace
