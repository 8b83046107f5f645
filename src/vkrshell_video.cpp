// vkrshell_video -- the full-screen video player: Smacker clips filtered to the window's resolution, and clip lists.
#include "vkrshell_internal.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sfx.h"
#include "smk.h"
#include "vidfx.h"
#include "wincompat.h"

// The filter state, made on first use, and the streaming texture it fills, re-made when its size changes.
static vidfx_state *g_vfx;
static SDL_Texture *g_vfx_tx;
static int g_vfx_tw, g_vfx_th;

enum {
    VKR_VIDEO_ROWS_MAX = 1440,        // filter texture rows at most
    VKR_VIDEO_ROWS_MAX_CURVED = 1200, // for the curved picture, the costliest filter
    VKR_SHOT_SIDE_MAX = 4096,
};

static int name_index(const char *const *names, int count, const char *v)
{
    for (int i = 0; v && i < count; i++) {
        if (strcmp(names[i], v) == 0) {
            return i;
        }
    }
    return -1;
}

// KZ7_VIDEOS (a filter name) and KZ7_VIDEO_FIT ("4:3", "fill", "stretch") override the settings.
static void video_modes(int *filter, int *fit)
{
    *filter = name_index(PORTCFG_VID_NAME, PORTCFG_VID_COUNT, getenv("KZ7_VIDEOS"));
    if (*filter < 0) {
        *filter = g_cfg.video_filter >= 0 && g_cfg.video_filter < PORTCFG_VID_COUNT ? g_cfg.video_filter : 0;
    }
    *fit = name_index(PORTCFG_FIT_NAME, PORTCFG_FIT_COUNT, getenv("KZ7_VIDEO_FIT"));
    if (*fit < 0) {
        *fit = g_cfg.video_fit >= 0 && g_cfg.video_fit < PORTCFG_FIT_COUNT ? g_cfg.video_fit : 0;
    }
}

// Copies the clip's frame into g_fb, scaled to 640x480 by nearest neighbour.
static void frame_to_fb(const smk_decoder *d)
{
    const int w = smk_width(d), h = smk_height(d);
    const uint8_t *px = smk_pixels(d), *pal = smk_palette(d);
    for (int y = 0; y < VKR_H; y++) {
        const uint8_t *row = px + static_cast<size_t>(y * h / VKR_H) * static_cast<size_t>(w);
        uint8_t *out = g_fb + y * VKR_PITCH;
        for (int x = 0; x < VKR_W; x++) {
            memcpy(out + 3 * x, pal + 3 * row[x * w / VKR_W], 3);
        }
    }
}

// The size in window pixels of the renderer's 640x480 area, capped at `rows` rows; 640x480 without a
// logical presentation or where it is smaller.
static void filter_size(SDL_Renderer *r, int rows, int *w, int *h)
{
    *w = VKR_W;
    *h = VKR_H;
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    SDL_FRect rect;
    if (!SDL_GetRenderLogicalPresentation(r, &lw, &lh, &mode) || mode == SDL_LOGICAL_PRESENTATION_DISABLED ||
        !SDL_GetRenderLogicalPresentationRect(r, &rect)) {
        return;
    }
    int ow = static_cast<int>(std::lround(rect.w));
    int oh = static_cast<int>(std::lround(rect.h));
    bool capped = false;
    if (oh > rows) {
        ow = static_cast<int>(static_cast<int64_t>(ow) * rows / oh);
        oh = rows;
        capped = true;
    }
    if (ow < VKR_W || (!capped && oh < VKR_H)) {
        return;
    }
    *w = ow;
    *h = oh;
}

// The clip's frame filtered into the streaming texture at the window's size; null when no texture is to
// be used (no renderer, "original", a clip above 640x480) or it cannot be had.
static SDL_Texture *filtered_frame(const smk_decoder *d, int filter)
{
    const int w = smk_width(d), h = smk_height(d);
    if (!g_grd || filter == VIDFX_ORIGINAL || w > VKR_W || h > VKR_H) {
        return nullptr;
    }
    int tw = 0, th = 0;
    filter_size(g_grd, filter == VIDFX_CRT_CURVED ? VKR_VIDEO_ROWS_MAX_CURVED : VKR_VIDEO_ROWS_MAX, &tw, &th);
    if (g_vfx_tx && (tw != g_vfx_tw || th != g_vfx_th)) {
        SDL_DestroyTexture(g_vfx_tx);
        g_vfx_tx = nullptr;
    }
    if (!g_vfx_tx) {
        g_vfx_tx = SDL_CreateTexture(g_grd, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, tw, th);
        if (!g_vfx_tx) {
            return nullptr;
        }
        SDL_SetTextureScaleMode(g_vfx_tx, SDL_SCALEMODE_LINEAR);
        g_vfx_tw = tw;
        g_vfx_th = th;
    }
    if (!g_vfx) {
        g_vfx = vidfx_new();
    }
    void *pixels = nullptr;
    int pitch = 0;
    if (!g_vfx || !SDL_LockTexture(g_vfx_tx, nullptr, &pixels, &pitch)) {
        return nullptr;
    }
    int rc = vidfx_render(g_vfx, filter, smk_pixels(d), w, h, smk_palette(d), static_cast<uint8_t *>(pixels), tw, th,
                          pitch);
    SDL_UnlockTexture(g_vfx_tx);
    return rc == 0 ? g_vfx_tx : nullptr;
}

// KZ7_VIDEO_SHOT (headless runs): the last frame filtered afresh at KZ7_VIDEO_SHOT_SIZE ("WxH", width
// 640..4096, height 480..4096, else 1280x960) and written to that file as a PPM image.
static void video_shot(const smk_decoder *d, int filter, const char *path)
{
    int w = 0, h = 0;
    const char *size = getenv("KZ7_VIDEO_SHOT_SIZE");
    if (!size || sscanf(size, "%dx%d", &w, &h) != 2 || w < VKR_W || w > VKR_SHOT_SIDE_MAX || h < VKR_H ||
        h > VKR_SHOT_SIDE_MAX) {
        w = 1280;
        h = 960;
    }
    const size_t pitch = static_cast<size_t>(w) * 3;
    uint8_t *rgb = static_cast<uint8_t *>(malloc(pitch * static_cast<size_t>(h)));
    vidfx_state *fx = vidfx_new();
    if (rgb && fx) {
        vidfx_render(fx, filter, smk_pixels(d), smk_width(d), smk_height(d), smk_palette(d), rgb, w, h, w * 3);
        if (vkr_write_ppm(path, rgb, w, h, pitch) != 0) {
            fprintf(stderr, "vkr: cannot write the video shot %s\n", path);
        }
    }
    vidfx_free(fx);
    free(rgb);
}

// How many frames the player shows: all of them; in a headless run KZ7_VIDEO_FRAMES when positive, else 2
// (never more than the clip has).
static int frames_to_show(const smk_decoder *d)
{
    const int all = smk_frames(d);
    if (!g_headless) {
        return all;
    }
    const char *v = getenv("KZ7_VIDEO_FRAMES");
    int n = v ? atoi(v) : 0;
    n = n > 0 ? n : 2;
    return n < all ? n : all;
}

// Plays the clip; with `input_cuts` a click or a key ends it too, else only a quit does.
static int video_play(const char *name, int input_cuts)
{
    int filter = 0, fit = 0;
    video_modes(&filter, &fit);
    char path[1024];
    if (!name || !name[0] || gs_find_file(name, "SMK", path, sizeof path) != 0) {
        return 0;
    }
    smk_decoder *d = smk_open_file(path);
    if (!d) {
        return 0;
    }
    const int frames = frames_to_show(d);
    const double frame_ms = smk_frame_ms(d);
    int sound_len = 0, sound_rate = 0;
    uint8_t *sound = gsmk_audio(d, &sound_len, &sound_rate);
    if (sound) {
        sfx_play_pcm(g_shell_sfx, sound, sound_len, sound_rate, 1.0f, 0);
    }
    const uint64_t start = SDL_GetTicks();
    int cut = 0;
    for (int k = 1; k <= frames; k++) {
        smk_next(d);
        // Late frames are dropped to keep to the clip's own clock.
        while (!g_headless && k < frames &&
               static_cast<double>(k + 1) * frame_ms < static_cast<double>(SDL_GetTicks() - start)) {
            k++;
            smk_next(d);
        }
        frame_to_fb(d);
        g_ntext = 0;
        g_gvid_tx = filtered_frame(d, filter);
        g_gvid_fit = fit;
        shell_input *in = vkr_frame();
        g_gvid_tx = nullptr;
        g_gvid_fit = -1;
        if (in->quit || (input_cuts && (in->left_click || in->right_click || in->key))) {
            cut = 1;
            break;
        }
        if (!g_headless) {
            double due = static_cast<double>(k) * frame_ms;
            double now = static_cast<double>(SDL_GetTicks() - start);
            if (due > now) {
                SDL_Delay(static_cast<uint32_t>(due - now));
            }
        }
    }
    const char *shot = getenv("KZ7_VIDEO_SHOT");
    if (g_headless && shot && shot[0]) {
        video_shot(d, filter, shot);
    }
    if (sound) {
        sfx_stop_pcm(g_shell_sfx, sound);
        free(sound);
    }
    smk_close(d);
    return cut;
}

int vkr_video(const char *name)
{
    return video_play(name, 1);
}

int vkr_video_whole(const char *name)
{
    return video_play(name, 0);
}

void gc_clips(const char *const *names)
{
    for (int i = 0; names && i < VKR_CLIPS && names[i]; i++) {
        if (g_quit_all) {
            return;
        }
        // With the between-screen clips off only the raid and the ending are still shown.
        if (!g_transitions && strcmp(names[i], "mraid") != 0 && strcmp(names[i], "mend") != 0) {
            return;
        }
        if (vkr_video(names[i])) {
            return;
        }
    }
}

void gc_mx_clips(int m, int first)
{
    const char *names[VKR_CLIPS + 1] = {};
    for (int i = 0; i < VKR_CLIPS; i++) {
        const char *name = vkr_table_text("VKR_MX", m, first + i);
        if (!name[0]) {
            break;
        }
        names[i] = name;
    }
    gc_clips(names);
}
