// What a window costs the GPU backend when the frame is drawn at a render size: per window size, the
// milliseconds of a frame that draws nothing but clears a 640x480 target with depth (the render-size
// frame) and puts it into the window as the mission host does (the bands beside the copy cleared, the
// frame scaled by a whole factor or fitted), then presents and waits; and the same frame without the
// render-size target (the window target cleared and presented), and both without presenting (finished
// instead). `--aa N` asks for N samples of the window target (default 1): with 4, the window target's
// frame is its multisampled colour and depth cleared by the pass and resolved at its end. Run it under Xvfb for a real window and swapchain, e.g.
//
//   xvfb-run -a -s '-screen 0 1920x1080x24' build/bin/rb_gpu_window_bench [--aa N] [WxH ...]
//
// (default sizes 640x480 and 1920x1080). On the software Vulkan under Xvfb (no DRI3, so no shared
// memory for the software device) each present writes the whole window image to the X server through
// its socket as one request, so the present's time grows with the window, whatever the render size.
#include "rb_gpu.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr int RW = 640, RH = 480;

struct rect {
    int x, y, w, h;
};

// The scaled copy's place in a W x H window: whole multiples of the frame when the 4:3 area fitted to
// the window holds at least two, else the fitted area; centred.
rect dest(int W, int H)
{
    int fw = W, fh = 3 * W / 4;
    if (W >= 4 * H / 3) {
        fw = 4 * H / 3;
        fh = H;
    }
    int k = fh / RH;
    int dw = k > 1 ? RW * k : fw, dh = k > 1 ? RH * k : fh;
    return rect{(W - dw) / 2, (H - dh) / 2, dw, dh};
}

enum frame_kind { SCALED, WINDOW_ONLY, SCALED_NO_PRESENT, WINDOW_NO_PRESENT };

void frame(int W, int H, int lr, frame_kind kind)
{
    static const float grey[4] = {0.3f, 0.4f, 0.5f, 1}, black[4] = {0, 0, 0, 1};
    int window = kind == WINDOW_ONLY || kind == WINDOW_NO_PRESENT;
    rb_window_plain(!window);
    rb_frame(W, H);
    if (window) {
        rb_target(0);
        rb_scissor(0, 0, 0, 0, 0);
        rb_clear(grey, 1, 1);
    } else {
        rb_target(lr);
        rb_scissor(0, 0, 0, 0, 0);
        rb_clear(grey, 1, 1);
        rect d = dest(W, H);
        rb_target(0);
        rb_viewport(0, 0, W, H);
        const rect bands[4] = {{0, 0, W, d.y},
                               {0, d.y + d.h, W, H - d.y - d.h},
                               {0, d.y, d.x, d.h},
                               {d.x + d.w, d.y, W - d.x - d.w, d.h}};
        for (const rect &b : bands) {
            if (b.w > 0 && b.h > 0) {
                rb_scissor(1, b.x, b.y, b.w, b.h);
                rb_clear(black, 1, 1);
            }
        }
        rb_scissor(0, 0, 0, 0, 0);
        int exact = d.w % RW == 0 && d.h % RH == 0;
        rb_blit(lr, 0, 0, RW, RH, 0, d.x, d.y, d.x + d.w, d.y + d.h, !exact);
    }
    if (kind != SCALED_NO_PRESENT && kind != WINDOW_NO_PRESENT) {
        rb_present();
    }
    rb_finish(); // waits for the frame, so the time includes the GPU's work
}

struct times {
    double median, fast; // the median and the 10th percentile (less touched by a busy machine)
};

// Frame times in milliseconds over about two seconds.
times frame_ms(int W, int H, int lr, frame_kind kind)
{
    for (int i = 0; i < 5; i++) {
        frame(W, H, lr, kind);
    }
    std::vector<double> ms;
    auto start = std::chrono::steady_clock::now();
    auto last = start;
    while (std::chrono::duration<double>(last - start).count() < 2.0 || ms.size() < 10) {
        frame(W, H, lr, kind);
        auto now = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    std::sort(ms.begin(), ms.end());
    return times{ms[ms.size() / 2], ms[ms.size() / 10]};
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::pair<int, int>> sizes;
    int aa = 1;
    for (int i = 1; i < argc; i++) {
        int w = 0, h = 0;
        if (strcmp(argv[i], "--aa") == 0 && i + 1 < argc) {
            aa = atoi(argv[++i]);
            continue;
        }
        if (sscanf(argv[i], "%dx%d", &w, &h) != 2 || w < 1 || h < 1) {
            fprintf(stderr, "usage: rb_gpu_window_bench [--aa N] [WxH ...]\n");
            return 2;
        }
        sizes.emplace_back(w, h);
    }
    if (sizes.empty()) {
        sizes = {{640, 480}, {1920, 1080}};
    }
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "rb_gpu_window_bench: SDL video: %s\n", SDL_GetError());
        return 1;
    }
    printf("rb_gpu_window_bench: a %dx%d frame put into the window, median (10th percentile) ms a frame\n",
           RW, RH);
    for (auto [W, H] : sizes) {
        SDL_Window *win = SDL_CreateWindow("rb_gpu_window_bench", W, H, 0);
        char err[512] = "";
        if (!win || rb_init(win, RB_VULKAN, aa, err, sizeof err) != 0) {
            fprintf(stderr, "rb_gpu_window_bench: no window or GPU backend: %s %s\n", err, SDL_GetError());
            return 1;
        }
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(win, &w, &h);
        int lr = rb_target_new(RW, RH, 1);
        times scaled = frame_ms(w, h, lr, SCALED);
        times plain = frame_ms(w, h, lr, WINDOW_ONLY);
        times unshown = frame_ms(w, h, lr, SCALED_NO_PRESENT);
        times window_unshown = frame_ms(w, h, lr, WINDOW_NO_PRESENT);
        printf("  %4dx%-4d  scaled and presented %6.2f ms (%6.2f), window cleared and presented %6.2f ms "
               "(%6.2f), "
               "scaled, not presented %6.2f ms (%6.2f), window cleared, not presented %6.2f ms (%6.2f)\n",
               w, h, scaled.median, scaled.fast, plain.median, plain.fast, unshown.median, unshown.fast,
               window_unshown.median, window_unshown.fast);
        fflush(stdout);
        rb_quit();
        SDL_DestroyWindow(win);
    }
    SDL_Quit();
    return 0;
}
