// The shell's frame in a real window under Xvfb (tests/vkrshell.cmake starts it): window events in picture
// coordinates, scripted runs with a window, the video fit modes and the message box's own event loop.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit_fs.h"
#include "kit_shelldb.h"
#include "vkrshell_fixture.h"
#include "vkrshell_internal.h"

namespace {

enum { WIN_W = 1280, WIN_H = 720 };

class ShellFrameWindow : public testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        dir = kit_tmpdir();
        vkr_test_open_db(kit_shelldb_standard_entries(), dir + "/DATABASE.KZ7", &g_db);
        ASSERT_EQ(vkr_font_load(VKR_DB_FONT_THIN, &g_fthin), 0);
        vkr_test_window_open("vkrshell_frame_window", WIN_W, WIN_H);
        g_quit_all = 0;
        g_frame_no = 0;
        memset(&g_in, 0, sizeof(g_in));
        kit_unsetenv("VKR_EVENTS");
        kit_unsetenv("VKR_MAX_FRAMES");
        load_bg(17);
        draw_bg();
        // Let the window settle, then forget whatever the system sent.
        for (int i = 0; i < 3; i++) {
            vkr_frame();
        }
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
        memset(&g_in, 0, sizeof(g_in));
        g_quit_all = 0;
    }

    void TearDown() override
    {
        kit_unsetenv("VKR_EVENTS");
        kit_unsetenv("VKR_MAX_FRAMES");
        vkr_test_window_close();
        load_bg(VKR_NO_BG);
        vkr_frame_forget_art();
        shelldb_close(&g_db);
        free(g_fthin.data);
        g_fthin = {};
        kit_rmtree(dir);
    }

    // A mouse button event at window pixel (x, y).
    void push_button(SDL_EventType type, float x, float y)
    {
        SDL_Event ev = {};
        ev.type = type;
        ev.button.windowID = SDL_GetWindowID(g_win);
        ev.button.button = SDL_BUTTON_LEFT;
        ev.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
        ev.button.x = x;
        ev.button.y = y;
        ASSERT_TRUE(SDL_PushEvent(&ev)) << SDL_GetError();
    }

    void push_key(SDL_Keycode key)
    {
        SDL_Event ev = {};
        ev.type = SDL_EVENT_KEY_DOWN;
        ev.key.windowID = SDL_GetWindowID(g_win);
        ev.key.key = key;
        ev.key.down = true;
        ASSERT_TRUE(SDL_PushEvent(&ev)) << SDL_GetError();
    }

    // The window as last presented.
    std::vector<uint8_t> read_window(int *w, int *h)
    {
        SDL_SetRenderLogicalPresentation(g_grd, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
        SDL_Surface *s = SDL_RenderReadPixels(g_grd, nullptr);
        SDL_SetRenderLogicalPresentation(g_grd, VKR_W, VKR_H, SDL_LOGICAL_PRESENTATION_INTEGER_SCALE);
        std::vector<uint8_t> out;
        *w = *h = 0;
        if (!s) {
            return out;
        }
        SDL_Surface *rgb = SDL_ConvertSurface(s, SDL_PIXELFORMAT_RGB24);
        SDL_DestroySurface(s);
        if (!rgb) {
            return out;
        }
        *w = rgb->w;
        *h = rgb->h;
        for (int y = 0; y < rgb->h; y++) {
            const uint8_t *row = static_cast<const uint8_t *>(rgb->pixels) + static_cast<size_t>(y) * rgb->pitch;
            out.insert(out.end(), row, row + 3 * rgb->w);
        }
        SDL_DestroySurface(rgb);
        return out;
    }
};

TEST_F(ShellFrameWindow, WindowEventsArePictureCoordinates)
{
    // 1280 x 720 shows the picture once (integer scale 1), centred: x from 320, y from 120.
    push_button(SDL_EVENT_MOUSE_BUTTON_DOWN, 320 + 350.7f, 120 + 250.2f);
    shell_input in = *vkr_frame();
    EXPECT_EQ(in.x, 350) << "window x 670 is picture x 350";
    EXPECT_EQ(in.y, 250) << "window y 370 is picture y 250";
    EXPECT_EQ(in.left_click, 1);
    EXPECT_EQ(in.left_held, 1);
    in = *vkr_frame();
    EXPECT_EQ(in.left_held, 1) << "held across frames while the button is down";
    EXPECT_EQ(in.left_click, 0);
    push_button(SDL_EVENT_MOUSE_BUTTON_UP, 5, 5);
    in = *vkr_frame();
    EXPECT_EQ(in.left_release, 1);
    EXPECT_EQ(in.left_held, 0);
    push_button(SDL_EVENT_MOUSE_BUTTON_DOWN, 1270, 2);
    in = *vkr_frame();
    EXPECT_EQ(in.x, 639) << "a position right of the picture is clamped";
    EXPECT_EQ(in.y, 0) << "a position above the picture is clamped";
}

TEST_F(ShellFrameWindow, ScriptedRunsArePacedAndMaxFramesHasNoEffect)
{
    kit_setenv("VKR_MAX_FRAMES", "1");
    std::string events;
    for (int k = 1; k <= 4; k++) {
        events += std::to_string(g_frame_no + k) + ":m 10 20;";
    }
    events += std::to_string(g_frame_no + 2) + ":c";
    kit_setenv("VKR_EVENTS", events.c_str());
    uint64_t start = SDL_GetTicks();
    std::vector<shell_input> in;
    for (int k = 0; k < 4; k++) {
        in.push_back(*vkr_frame());
    }
    uint64_t took = SDL_GetTicks() - start;
    EXPECT_GE(took, 3u * 33) << "four scripted frames are at least 33 ms apart";
    EXPECT_EQ(in[3].quit, 0) << "VKR_MAX_FRAMES does nothing with a window";
    EXPECT_EQ(g_quit_all, 0);
    EXPECT_EQ(in[0].x, 10) << "the script's mouse";
    EXPECT_EQ(in[1].left_click, 1) << "the scripted click";
    EXPECT_EQ(in[2].left_release, 1) << "let go a frame later: the real mouse holds no button";
    EXPECT_EQ(in[2].left_held, 0);
}

TEST_F(ShellFrameWindow, VideoFitModes)
{
    SDL_Texture *video = SDL_CreateTexture(g_grd, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STATIC, 320, 240);
    ASSERT_NE(video, nullptr) << SDL_GetError();
    std::vector<uint8_t> px(320 * 240 * 3);
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) {
            uint8_t *p = &px[(static_cast<size_t>(y) * 320 + x) * 3];
            p[0] = 200;
            p[1] = static_cast<uint8_t>(y < 120 ? 10 : 250);  // top half dark, bottom half bright green
            p[2] = 30;
        }
    }
    SDL_UpdateTexture(video, nullptr, px.data(), 320 * 3);
    struct fit_case {
        int fit;
        int x_in, x_out;  // a window column inside the video and one outside it (-1: none outside)
    } cases[] = {{0, 160, 159}, {1, 0, -1}, {2, 0, -1}};
    for (const fit_case &c : cases) {
        g_gvid_tx = video;
        g_gvid_fit = c.fit;
        vkr_frame();
        g_gvid_tx = nullptr;
        g_gvid_fit = -1;
        int w = 0, h = 0;
        std::vector<uint8_t> win = read_window(&w, &h);
        ASSERT_EQ(w, WIN_W) << "fit " << c.fit << ": the whole window is read";
        auto at = [&](int x, int y) { return &win[(static_cast<size_t>(y) * w + x) * 3]; };
        EXPECT_EQ(at(c.x_in, 360)[0], 200) << "fit " << c.fit << ": the video at x " << c.x_in;
        if (c.x_out >= 0) {
            EXPECT_EQ(at(c.x_out, 360)[0], 0) << "fit " << c.fit << ": black beside the 4:3 box";
        }
        // Fit 1 crops the 4:3 clip to 16:9: its top 30 rows (of 240) are cut, so the window's top row
        // shows clip row 30 (dark) and the middle row the clip's middle; fit 0 and 2 show the whole height.
        EXPECT_LT(at(640, 2)[1], 100) << "fit " << c.fit << ": the clip's top half at the window's top";
        EXPECT_GT(at(640, 717)[1], 150) << "fit " << c.fit << ": the clip's bottom half at the window's bottom";
    }
    SDL_DestroyTexture(video);
    // Afterwards the menus' logical presentation is back.
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation mode;
    SDL_GetRenderLogicalPresentation(g_grd, &lw, &lh, &mode);
    EXPECT_EQ(lw, VKR_W);
    EXPECT_EQ(lh, VKR_H);
    EXPECT_EQ(mode, SDL_LOGICAL_PRESENTATION_INTEGER_SCALE);
}

TEST_F(ShellFrameWindow, ShellDialogRunsItsOwnEventLoop)
{
    std::vector<uint8_t> before(g_fb, g_fb + VKR_FB_BYTES);
    int text_before = g_ntext;
    push_key(SDLK_N);
    EXPECT_EQ(shell_dialog(g_grd, g_gtx, 0, "Q#Yes|No|Nope", 0), 2) << "a letter: the last button with it";
    EXPECT_EQ(memcmp(g_fb, before.data(), before.size()), 0) << "the picture comes back";
    EXPECT_EQ(g_ntext, text_before) << "the text queue comes back";
    // Buttons of two: art at x 264 and 325, y 263..289; the window shows the picture from (320, 120).
    push_button(SDL_EVENT_MOUSE_BUTTON_DOWN, 320 + 270, 120 + 270);
    push_button(SDL_EVENT_MOUSE_BUTTON_UP, 320 + 280, 120 + 280);
    EXPECT_EQ(shell_dialog(g_grd, g_gtx, 0, "Q#Yes|No", 1), 0) << "a press and release over the first button";
    push_button(SDL_EVENT_MOUSE_BUTTON_DOWN, 320 + 270, 120 + 270);
    push_button(SDL_EVENT_MOUSE_BUTTON_UP, 320 + 330, 120 + 270);
    push_key(SDLK_ESCAPE);
    EXPECT_EQ(shell_dialog(g_grd, g_gtx, 0, "Q#Yes|No", 1), 1) << "a release off the pressed button; then Escape";
    SDL_Event ev = {};
    ev.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    ev.window.windowID = SDL_GetWindowID(g_win);
    SDL_PushEvent(&ev);
    EXPECT_EQ(shell_dialog(g_grd, g_gtx, 0, "Q#A|B|C", 2), 2) << "closing the window chooses the default";
    push_key(SDLK_X);
    EXPECT_EQ(shell_dialog(g_grd, g_gtx, 0, "No buttons", 0), 0) << "no buttons: any key";
}

// A frame that shows what the last presented one showed is not presented again; a change of the picture,
// of the texts, an event of the window or a message box's own presentation makes the next one present.
TEST_F(ShellFrameWindow, UnchangedFramesAreNotPresentedAgain)
{
    int n = g_presented;
    vkr_frame();
    vkr_frame();
    EXPECT_EQ(g_presented, n) << "the same picture: not presented again";
    uint8_t *p = g_fb + 200 * VKR_PITCH + 3 * 200;
    p[0] ^= 0xff;
    vkr_frame();
    EXPECT_EQ(g_presented, n + 1) << "one pixel changed";
    int w = 0, h = 0;
    std::vector<uint8_t> win = read_window(&w, &h);
    ASSERT_EQ(w, WIN_W);
    const uint8_t *shown = &win[(static_cast<size_t>(120 + 200) * w + 320 + 200) * 3];
    EXPECT_EQ(memcmp(shown, p, 3), 0) << "the window shows the changed pixel";
    vkr_frame();
    EXPECT_EQ(g_presented, n + 1);
    draw_text(&g_fthin, 100, 100, "A", -1);
    vkr_frame();
    EXPECT_EQ(g_presented, n + 2) << "a text queued";
    vkr_frame();
    EXPECT_EQ(g_presented, n + 2) << "the same text";
    SDL_Event ev = {};
    ev.type = SDL_EVENT_WINDOW_EXPOSED;
    ev.window.windowID = SDL_GetWindowID(g_win);
    ASSERT_TRUE(SDL_PushEvent(&ev));
    vkr_frame(); // the event is read after this frame's presentation
    vkr_frame();
    EXPECT_EQ(g_presented, n + 3) << "the window was exposed";
    push_key(SDLK_RETURN);
    shell_dialog(g_grd, g_gtx, 0, "Q#Ok", 0);
    vkr_frame();
    EXPECT_EQ(g_presented, n + 4) << "after a message box that presented by itself";
    win = read_window(&w, &h);
    shown = &win[(static_cast<size_t>(120 + 200) * w + 320 + 200) * 3];
    EXPECT_EQ(memcmp(shown, p, 3), 0) << "the box is gone from the window";
}

// The automatic choice: a renderer on a software device gives way to SDL's software renderer, which then
// presents through the window system; a renderer that SDL_RENDER_DRIVER or the settings chose stays.
TEST_F(ShellFrameWindow, AutomaticRendererGivesWayOnASoftwareDevice)
{
    SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    SDL_Window *w = SDL_CreateWindow("renderer choice", 320, 240, 0);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    SDL_Renderer *r = vkr_open_renderer(w, ",nonesuch,software", 0);
    ASSERT_NE(r, nullptr) << "the list is tried name by name";
    EXPECT_STREQ(SDL_GetRendererName(r), "software");
    EXPECT_EQ(vkr_renderer_on_cpu(r), 0) << "only Vulkan and Direct3D 12 devices are asked";
    SDL_DestroyRenderer(r);
    r = vkr_open_renderer(w, "vulkan", 0);
    if (!r) {
        SDL_DestroyWindow(w);
        GTEST_SKIP() << "no Vulkan renderer here: " << SDL_GetError();
    }
    EXPECT_STREQ(SDL_GetRendererName(r), "vulkan") << "a chosen driver stays, whatever its device";
    EXPECT_EQ(SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION), nullptr) << "and the presentation is SDL's own";
    int cpu = vkr_renderer_on_cpu(r);
    SDL_DestroyRenderer(r);
    r = vkr_open_renderer(w, "vulkan", 1);
    ASSERT_NE(r, nullptr) << SDL_GetError();
    EXPECT_STREQ(SDL_GetRendererName(r), cpu ? "software" : "vulkan")
        << (cpu ? "the Vulkan device here is a CPU" : "the Vulkan device here is a GPU");
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION), "0");
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
}

}  // namespace
