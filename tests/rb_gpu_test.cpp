// The GPU backend on the software Vulkan, offscreen: start-up and fallback, handles and uploads,
// clears, draws with the HUD and clear shaders, blits, streams and read-back.
#include "rb_fixture.h"

#include "kit_fs.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{

const float BLACK[4] = {0, 0, 0, 1};
const float RED[4] = {1, 0, 0, 1};
const float GREEN[4] = {0, 1, 0, 1};
const float BLUE[4] = {0, 0, 1, 1};

// Starts a frame on a W x H window target cleared to black.
void frame(int W, int H, const float *colour = BLACK)
{
    rb_frame(W, H);
    rb_target(0);
    rb_scissor(0, 0, 0, 0, 0);
    rb_clear(colour, 1, 1);
}

using RbDraw = RbGpuTest;

TEST_F(RbDraw, BottomLeftRedPixelIsReadBackFirst)
{
    frame(4, 4);
    rb_scissor(1, 0, 0, 1, 1);
    EXPECT_EQ(rb_clear(RED, 1, 1), 0) << "a scissored clear is drawn, not a load operation";
    rb_scissor(0, 0, 0, 0, 0);
    kit_rgb got = rb_read(0, 0, 2, 2);
    kit_rgb want = kit_rgb_fill(2, 2, 0, 0, 0);
    kit_rgb_rect(want, 0, 0, 1, 1, 255, 0, 0);
    EXPECT_TRUE(kit_rgb_equal(got, want, 0, "bottom-left"));
}

} // namespace
