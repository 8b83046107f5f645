// vkrshell_bench -- the processor time of one shell frame (vkr_frame) in a 1280x960 window, on the renderer
// the shell chooses by itself, or on the one SDL_RENDER_DRIVER names: a picture that stays the same with
// twenty lines of menu text, the same picture changing every frame, and the text alone moving every frame.
//
// usage: vkrshell_bench [frames]   (default 300; needs a display, e.g.
//        xvfb-run -a -s '-screen 0 1280x960x24' build/bin/vkrshell_bench)
//
// The time is the whole process's (every thread's, the renderer's own ones too), per frame; the frames'
// spacing shows the pacing (vertical sync, or the wait of a frame that is not presented).
#include "vkrshell_internal.h"

#include "kit_shellfont.h"
#include "ttext.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace
{

double cpu_seconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

shell_font g_font;

void draw_menu_text(int shift)
{
    for (int i = 0; i < 20; i++) {
        char line[64];
        snprintf(line, sizeof line, "COMBAT VARIABLES %d", i);
        draw_text(&g_font, 40 + shift, 20 + 22 * i, line, -1);
    }
}

// Runs frames of one kind; the processor time per frame in ms.
double run(const char *what, int frames, int changing_picture, int moving_text)
{
    int before = g_presented;
    double t0 = cpu_seconds();
    uint64_t w0 = SDL_GetTicksNS();
    for (int f = 0; f < frames; f++) {
        if (changing_picture) {
            memset(g_fb, (f * 7) & 255, VKR_FB_BYTES / 2);
        }
        g_ntext = 0;
        draw_menu_text(moving_text ? f % 50 : 0);
        vkr_frame();
    }
    double ms = (cpu_seconds() - t0) * 1000.0 / frames;
    double wall = static_cast<double>(SDL_GetTicksNS() - w0) / 1e6 / frames;
    printf("%-34s %7.3f ms of processor time a frame, %6.2f ms apart (%d of %d frames presented)\n", what, ms,
           wall, g_presented - before, frames);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 300;
    if (frames < 10) {
        frames = 10;
    }
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "vkrshell_bench: SDL: %s\n", SDL_GetError());
        return 1;
    }
    g_win = SDL_CreateWindow("vkrshell_bench", 1280, 960, 0);
    const char *drivers = getenv("SDL_RENDER_DRIVER");
    int automatic = !drivers || !drivers[0];
    g_grd = g_win ? vkr_open_renderer(g_win, automatic ? "direct3d12,vulkan,software" : drivers, automatic) : nullptr;
    if (!g_grd) {
        fprintf(stderr, "vkrshell_bench: no window or renderer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetRenderVSync(g_grd, 1);
    SDL_SetRenderLogicalPresentation(g_grd, VKR_W, VKR_H, SDL_LOGICAL_PRESENTATION_INTEGER_SCALE);
    g_gtx = SDL_CreateTexture(g_grd, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, VKR_W, VKR_H);
    SDL_SetTextureScaleMode(g_gtx, SDL_SCALEMODE_NEAREST);
    g_text_hires = 1;
    ttext_init(SDL_GetBasePath());
    std::vector<uint8_t> font = kit_shell_font_bytes(kit_shell_font_standard());
    g_font = {font.data(), static_cast<int>(font.size())};
    for (int i = 0; i < VKR_FB_BYTES; i++) {
        g_fb[i] = static_cast<uint8_t>(i * 31 / 7);
    }
    printf("renderer %s, TrueType text %s, %d frames a run\n", SDL_GetRendererName(g_grd),
           ttext_available() ? "on" : "off (bitmap glyphs)", frames);
    run("the same picture and text", frames, 0, 0);
    run("the picture changing every frame", frames, 1, 0);
    run("the text moving every frame", frames, 0, 1);
    SDL_DestroyTexture(g_gtx);
    SDL_DestroyRenderer(g_grd);
    SDL_DestroyWindow(g_win);
    SDL_Quit();
    return 0;
}
