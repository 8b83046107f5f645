// The GPU backend with a real window and swapchain, under Xvfb (tests/rb_gpu.cmake starts it): the
// window target takes the swapchain's format, draws into it, reads it back and presents.
#include "rb_fixture.h"

#include <cstring>
#include <string>

namespace
{

// Components run from 0 to 1, so this clear colour reads back as bytes 0, 0, 255. Blue against the
// red quad shows whether the first and third bytes were swapped for a B8G8R8A8 target.
const float BLUE[4] = {0, 0, 1, 1};

TEST(RbWindow, DrawsReadsAndPresentsInTheSwapchainFormat)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << "SDL video under Xvfb: " << SDL_GetError();
    SDL_Window *win = SDL_CreateWindow("rb_gpu_window", 64, 48, rb_window_flags(0));
    ASSERT_NE(win, nullptr) << SDL_GetError();
    char err[512] = "";
    ASSERT_EQ(rb_init(win, RB_VULKAN, 1, err, sizeof err), 0) << "Vulkan with a window: " << err;
    for (int n = 0; n < 30; n++) {
        int h = rb_frame(64, 48);
        const rb_tex *t = rb_test_tex(h);
        ASSERT_TRUE(t->format == SDL_GPU_TEXTUREFORMAT_B8G8R8A8_UNORM ||
                    t->format == SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM)
            << "the window target takes the swapchain's format, got " << t->format;
        if (n == 0) {
            printf("window target format: %s\n",
                   t->format == SDL_GPU_TEXTUREFORMAT_B8G8R8A8_UNORM ? "B8G8R8A8" : "R8G8B8A8");
        }
        rb_target(0);
        rb_clear(BLUE, 1, 1);
        rb_hud_quad(64, 48, 0, 0, 16, 48, rb_hud(1, 0, 0, 1));
        // The quad call takes its right edge at 32, while kit_rgb_rect below takes a width of 16;
        // both mean columns 16 to 31. Green at 0.5 is 127.5 of 255, which may store as 127 or 128.
        rb_hud_quad(64, 48, 16, 0, 32, 48, rb_hud(1, 0.5f, 0, 1));
        if (n == 29) {
            kit_rgb want = kit_rgb_fill(64, 48, 0, 0, 255);
            kit_rgb_rect(want, 0, 0, 16, 48, 255, 0, 0);
            kit_rgb_rect(want, 16, 0, 16, 48, 255, 128, 0);
            EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 64, 48), want, 1, "window"))
                << "red and blue in their places whatever the byte order";
        }
        rb_present();
    }
    SDL_ClearError();
    char text[256] = "";
    EXPECT_EQ(rb_error(text, sizeof text), 0) << "no GPU error pending: " << text;
    // The backend was started on this window, so it is shut down before the window is destroyed,
    // and SDL goes last.
    rb_quit();
    SDL_DestroyWindow(win);
    SDL_Quit();
}

} // namespace
