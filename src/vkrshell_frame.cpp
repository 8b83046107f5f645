// vkrshell_frame -- the 640x480 frame buffer and its presentation, input, scripted runs, backgrounds, the
// software cursor, snapshots and the message boxes.
#include "vkrshell_internal.h"

#include "sfx.h"
#include "smk.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#ifdef _WIN32
#include <dxgi.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

uint8_t g_fb[VKR_FB_BYTES];
shell_input g_in;
int g_frame_no = 0;
uint32_t g_now = 0;
int g_bg_entry = VKR_NO_BG;
shell_image g_bg;
SDL_Texture *g_gvid_tx = nullptr;
int g_gvid_fit = -1;

// The window screenshot that the script's "S" asked for, taken at the next normal presentation.
static char s_shot_path[256];
// SDL ticks of the last scripted frame (VKR_EVENTS paces windowed runs to 33 ms a frame).
static uint64_t s_script_tick = 0;
static int s_script_ticked = 0;

// The background saved under the software cursor.
static struct {
    int x, y, w, h;     // the saved rectangle in the picture (it may run off the screen)
    int frame;          // g_frame_no when it was saved
    uint8_t pixels[VKR_CURSOR_MAX * VKR_CURSOR_MAX * 3];
} s_under = {0, 0, 0, 0, -1, {}};

// The dialog art (entry 5), read once.
static uint8_t *s_art = nullptr;
static int s_art_len = 0;
static int s_art_tried = 0;

static int env_set(const char *name)
{
    return getenv(name) != nullptr;
}

static void put_pixel(uint8_t *fb, int x, int y, const uint8_t *rgb)
{
    uint8_t *p = fb + static_cast<size_t>(y) * VKR_PITCH + static_cast<size_t>(x) * 3;
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
}

int vkr_write_ppm(const char *path, const uint8_t *rgb, int w, int h, size_t pitch)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        return -1;
    }
    int ok = fprintf(f, "P6\n%d %d\n255\n", w, h) > 0;
    for (int y = 0; ok && y < h; y++) {
        ok = fwrite(rgb + static_cast<size_t>(y) * pitch, 1, static_cast<size_t>(w) * 3, f) ==
             static_cast<size_t>(w) * 3;
    }
    if (fclose(f) != 0) {
        ok = 0;
    }
    return ok ? 0 : -1;
}

// Scripted input

static void script_command(const char *cmd)
{
    while (*cmd == ' ' || *cmd == '\t') {
        cmd++;
    }
    char letter = *cmd;
    if (letter == '\0') {
        return;
    }
    const char *arg = cmd + 1;
    while (*arg == ' ' || *arg == '\t') {
        arg++;
    }
    switch (letter) {
    case 'm': {
        int x = 0, y = 0;
        if (sscanf(arg, "%d %d", &x, &y) == 2) {
            g_in.x = x;
            g_in.y = y;
        }
        break;
    }
    case 'c':
        g_in.left_click = 1;
        g_in.left_held = 1;
        break;
    case 'u':
        g_in.left_release = 1;
        g_in.left_held = 0;
        break;
    case 'r':
        g_in.right_click = 1;
        g_in.right_held = 1;
        break;
    case 'k': {
        SDL_Keycode key = SDL_GetKeyFromName(arg);
        if (key != SDLK_UNKNOWN) {
            g_in.key = static_cast<int32_t>(key);
        } else if (arg[0] && !arg[1]) {
            g_in.key = tolower(static_cast<unsigned char>(arg[0]));
        }
        break;
    }
    case 't':
        snprintf(g_in.text, sizeof(g_in.text), "%s", arg);
        break;
    case 's':
        vkr_write_ppm(arg, g_fb, VKR_W, VKR_H, VKR_PITCH);
        break;
    case 'S':
        snprintf(s_shot_path, sizeof(s_shot_path), "%s", arg);
        break;
    case 'q':
        g_in.quit = 1;
        g_quit_all = 1;
        break;
    default:
        break;
    }
}

void vkr_script(void)
{
    const char *events = getenv("VKR_EVENTS");
    if (!events) {
        return;
    }
    const char *p = events;
    while (*p) {
        const char *end = strchr(p, ';');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        char entry[256];
        size_t n = len < sizeof(entry) - 1 ? len : sizeof(entry) - 1;
        memcpy(entry, p, n);
        entry[n] = '\0';
        char *rest = nullptr;
        long frame = strtol(entry, &rest, 10);
        if (rest != entry && frame == g_frame_no) {
            if (*rest == ':') {
                rest++;
            }
            script_command(rest);
        }
        p += len;
        if (*p == ';') {
            p++;
        }
    }
}

// Presentation

// The logical 640 x 480 presentation of the menus: whole multiples, or letterboxed for smooth text.
static void logical_on(void)
{
    SDL_SetRenderLogicalPresentation(g_grd, VKR_W, VKR_H,
                                     env_set("KZ7_TEXT_SMOOTH") ? SDL_LOGICAL_PRESENTATION_LETTERBOX
                                                                : SDL_LOGICAL_PRESENTATION_INTEGER_SCALE);
}

// Reads back what the renderer has drawn this frame (the whole window) and writes it as a PPM.
static void window_shot(void)
{
    if (!s_shot_path[0]) {
        return;
    }
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    SDL_GetRenderLogicalPresentation(g_grd, &lw, &lh, &mode);
    SDL_SetRenderLogicalPresentation(g_grd, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    SDL_Surface *shot = SDL_RenderReadPixels(g_grd, nullptr);
    SDL_SetRenderLogicalPresentation(g_grd, lw, lh, mode);
    if (shot) {
        SDL_Surface *rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGB24);
        if (rgb) {
            vkr_write_ppm(s_shot_path, static_cast<const uint8_t *>(rgb->pixels), rgb->w, rgb->h,
                      static_cast<size_t>(rgb->pitch));
            SDL_DestroySurface(rgb);
        }
        SDL_DestroySurface(shot);
    }
    s_shot_path[0] = '\0';
}

// Video playback: the texture drawn over the whole window in fit mode 0 (a centred 4:3 box), 1 (cropped
// to the window's aspect) or 2 (stretched), without the text layer.
static void present_video(SDL_Texture *texture, int fit)
{
    SDL_SetRenderLogicalPresentation(g_grd, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    SDL_SetRenderViewport(g_grd, nullptr);
    int W = 0, H = 0;
    SDL_GetCurrentRenderOutputSize(g_grd, &W, &H);
    float tw = 0, th = 0;
    SDL_GetTextureSize(texture, &tw, &th);
    int w = static_cast<int>(tw), h = static_cast<int>(th);
    SDL_FRect src = {0, 0, tw, th};
    if (fit == 1 && W > 0 && H > 0) {
        if (static_cast<int64_t>(W) * h > static_cast<int64_t>(H) * w) {
            int sh = static_cast<int>(static_cast<int64_t>(H) * w / W);
            src = {0, static_cast<float>((h - sh) / 2), tw, static_cast<float>(sh)};
        } else {
            int sw = static_cast<int>(static_cast<int64_t>(W) * h / H);
            src = {static_cast<float>((w - sw) / 2), 0, static_cast<float>(sw), th};
        }
    }
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
    SDL_SetRenderDrawColor(g_grd, 0, 0, 0, 255);
    SDL_RenderClear(g_grd);
    SDL_FRect dst = {0, 0, static_cast<float>(W), static_cast<float>(H)};
    if (fit == 0 && W > 0 && H > 0) {
        if (3 * W > 4 * H) {
            int bw = 4 * H / 3;
            dst = {static_cast<float>((W - bw) / 2), 0, static_cast<float>(bw), static_cast<float>(H)};
        } else {
            int bh = 3 * W / 4;
            dst = {0, static_cast<float>((H - bh) / 2), static_cast<float>(W), static_cast<float>(bh)};
        }
    }
    SDL_RenderTexture(g_grd, texture, &src, W > 0 && H > 0 ? &dst : nullptr);
    if (texture == g_gtx) {
        SDL_SetTextureScaleMode(g_gtx,
                                env_set("KZ7_TEXT_SMOOTH") ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    }
    logical_on();
    SDL_RenderPresent(g_grd);
}

// --- The renderer. A Vulkan or Direct3D 12 renderer on a software device (a CPU rasteriser) spends far
// more of the processor on each frame than SDL's own software renderer presenting straight to the window.

// The physical device of a Vulkan renderer is a CPU.
static int vulkan_on_cpu(SDL_Renderer *renderer)
{
    SDL_PropertiesID props = SDL_GetRendererProperties(renderer);
    void *instance = SDL_GetPointerProperty(props, SDL_PROP_RENDERER_VULKAN_INSTANCE_POINTER, nullptr);
    void *device = SDL_GetPointerProperty(props, SDL_PROP_RENDERER_VULKAN_PHYSICAL_DEVICE_POINTER, nullptr);
    SDL_FunctionPointer get_proc = SDL_Vulkan_GetVkGetInstanceProcAddr();
    if (!instance || !device || !get_proc) {
        return 0;
    }
    using proc_fn = SDL_FunctionPointer (*)(void *, const char *);
    using props_fn = void (*)(void *, void *);
    props_fn get_props = reinterpret_cast<props_fn>(
        reinterpret_cast<proc_fn>(get_proc)(instance, "vkGetPhysicalDeviceProperties"));
    if (!get_props) {
        return 0;
    }
    // VkPhysicalDeviceProperties (824 bytes): apiVersion, driverVersion, vendorID, deviceID, deviceType, ...
    alignas(16) uint8_t properties[4096] = {};
    get_props(device, properties);
    uint32_t type = 0;
    memcpy(&type, properties + 16, sizeof type);
    return type == 4; // VK_PHYSICAL_DEVICE_TYPE_CPU
}

#ifdef _WIN32
// Every adapter that DXGI lists is a software one (WARP, the basic render driver): Direct3D 12 can only
// rasterise on the processor.
int vkr_d3d12_on_cpu(SDL_Renderer *)
{
    SDL_SharedObject *dxgi = SDL_LoadObject("dxgi.dll");
    if (!dxgi) {
        return 0;
    }
    using create_fn = HRESULT(WINAPI *)(REFIID, void **);
    create_fn create = reinterpret_cast<create_fn>(SDL_LoadFunction(dxgi, "CreateDXGIFactory1"));
    IDXGIFactory1 *factory = nullptr;
    int hardware = 0, listed = 0;
    if (create && SUCCEEDED(create(__uuidof(IDXGIFactory1), reinterpret_cast<void **>(&factory)))) {
        IDXGIAdapter1 *adapter = nullptr;
        for (UINT i = 0; factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; i++) {
            DXGI_ADAPTER_DESC1 desc = {};
            if (SUCCEEDED(adapter->GetDesc1(&desc))) {
                listed++;
                int basic = desc.VendorId == 0x1414 && desc.DeviceId == 0x8c;
                hardware += !(desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) && !basic;
            }
            adapter->Release();
        }
        factory->Release();
    }
    SDL_UnloadObject(dxgi);
    return listed > 0 && hardware == 0;
}
#endif

int vkr_renderer_on_cpu(SDL_Renderer *renderer)
{
    const char *name = renderer ? SDL_GetRendererName(renderer) : nullptr;
    if (!name) {
        return 0;
    }
    if (strcmp(name, "vulkan") == 0) {
        return vulkan_on_cpu(renderer);
    }
#ifdef _WIN32
    if (strcmp(name, "direct3d12") == 0) {
        return vkr_d3d12_on_cpu(renderer);
    }
#endif
    return 0;
}

SDL_Renderer *vkr_open_renderer(SDL_Window *window, const char *list, int automatic)
{
    if (automatic) {
        // SDL's software renderer then presents through the window system, not through another renderer.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    char names[256];
    snprintf(names, sizeof(names), "%s", list);
    for (char *name = strtok(names, ","); name; name = strtok(nullptr, ",")) {
        if (!name[0]) {
            continue;
        }
        SDL_Renderer *r = SDL_CreateRenderer(window, name);
        if (!r) {
            continue;
        }
        if (automatic && vkr_renderer_on_cpu(r)) {
            SDL_DestroyRenderer(r);
            if (SDL_Renderer *soft = SDL_CreateRenderer(window, "software")) {
                return soft;
            }
            r = SDL_CreateRenderer(window, name);
        }
        if (r) {
            return r;
        }
    }
    return nullptr;
}

// --- Frames that show nothing new are not presented again: the picture, the queued texts, their covers
// and the window's size are compared with those of the frame presented last. A frame that is not
// presented waits out the display's refresh interval instead, as presenting with vertical sync would.

int g_present_stale = 1;
int g_presented = 0;

static struct {
    uint8_t fb[VKR_FB_BYTES];
    text_item text[VKR_TEXT_ITEMS];
    int ntext;
    text_cover cover[VKR_TEXT_COVERS];
    int ncover;
    int w, h;
} s_shown;
static uint64_t s_frame_ns = 0; // when the last frame was presented or waited out

// Whether this frame shows what the last presented one did; when it does not, it becomes the one kept.
static int same_as_shown(void)
{
    int w = 0, h = 0;
    SDL_GetCurrentRenderOutputSize(g_grd, &w, &h);
    size_t text_bytes = sizeof(text_item) * static_cast<size_t>(g_ntext);
    size_t cover_bytes = sizeof(text_cover) * static_cast<size_t>(g_ntcover);
    int same = !g_present_stale && !s_shot_path[0] && w == s_shown.w && h == s_shown.h &&
               g_ntext == s_shown.ntext && g_ntcover == s_shown.ncover &&
               memcmp(g_text, s_shown.text, text_bytes) == 0 && memcmp(g_tcover, s_shown.cover, cover_bytes) == 0 &&
               memcmp(g_fb, s_shown.fb, VKR_FB_BYTES) == 0;
    if (!same) {
        memcpy(s_shown.fb, g_fb, VKR_FB_BYTES);
        memcpy(s_shown.text, g_text, text_bytes);
        memcpy(s_shown.cover, g_tcover, cover_bytes);
        s_shown.ntext = g_ntext;
        s_shown.ncover = g_ntcover;
        s_shown.w = w;
        s_shown.h = h;
        g_present_stale = 0;
    }
    return same;
}

// Waits until one refresh interval of the window's display has passed since the last frame.
static void wait_refresh(void)
{
    const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(g_win));
    float hz = mode && mode->refresh_rate >= 20.0f ? mode->refresh_rate : 60.0f;
    uint64_t interval = static_cast<uint64_t>(1e9 / hz);
    uint64_t now = SDL_GetTicksNS();
    if (s_frame_ns && now - s_frame_ns < interval) {
        SDL_DelayPrecise(interval - (now - s_frame_ns));
    }
    s_frame_ns = SDL_GetTicksNS();
}

static void present(void)
{
    if (!g_grd) {
        return;
    }
    SDL_Texture *shown = g_gvid_tx ? g_gvid_tx : g_gtx;
    if (g_gvid_fit >= 0 && g_gvid_fit <= 2 && shown) {
        if (!g_gvid_tx && g_gtx) {
            SDL_UpdateTexture(g_gtx, nullptr, g_fb, VKR_PITCH);
        }
        present_video(shown, g_gvid_fit);
        g_present_stale = 1;
        g_presented++;
        s_frame_ns = SDL_GetTicksNS();
        return;
    }
    if (!g_gvid_tx && same_as_shown()) {
        g_ntcover = 0;
        wait_refresh();
        return;
    }
    if (!g_gvid_tx && g_gtx) {
        SDL_UpdateTexture(g_gtx, nullptr, g_fb, VKR_PITCH);
    }
    if (g_gvid_tx) {
        g_present_stale = 1;
    }
    SDL_SetRenderDrawColor(g_grd, 0, 0, 0, 255);
    SDL_RenderClear(g_grd);
    if (shown) {
        SDL_RenderTexture(g_grd, shown, nullptr, nullptr);
    }
    vkr_text_layer(g_grd);
    g_ntcover = 0;
    window_shot();
    SDL_RenderPresent(g_grd);
    g_presented++;
    s_frame_ns = SDL_GetTicksNS();
}

// Input

static void clamp_mouse(void)
{
    g_in.x = g_in.x < 0 ? 0 : (g_in.x > VKR_W - 1 ? VKR_W - 1 : g_in.x);
    g_in.y = g_in.y < 0 ? 0 : (g_in.y > VKR_H - 1 ? VKR_H - 1 : g_in.y);
}

static void add_text(const char *text)
{
    size_t have = strlen(g_in.text);
    size_t add = strlen(text);
    if (have + add <= sizeof(g_in.text) - 1) {
        memcpy(g_in.text + have, text, add + 1);
    }
}

static void read_events(void)
{
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (g_grd) {
            SDL_ConvertEventToRenderCoordinates(g_grd, &ev);
        }
        if ((ev.type >= SDL_EVENT_WINDOW_FIRST && ev.type <= SDL_EVENT_WINDOW_LAST) ||
            ev.type == SDL_EVENT_RENDER_TARGETS_RESET || ev.type == SDL_EVENT_RENDER_DEVICE_RESET) {
            g_present_stale = 1; // the window may have lost or resized what it showed
        }
        switch (ev.type) {
        case SDL_EVENT_QUIT:
        case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
            g_in.quit = 1;
            g_quit_all = 1;
            break;
        case SDL_EVENT_KEY_DOWN:
            if (g_in.key == 0) {
                g_in.key = static_cast<int32_t>(ev.key.key);
            }
            break;
        case SDL_EVENT_TEXT_INPUT:
            add_text(ev.text.text);
            break;
        case SDL_EVENT_MOUSE_MOTION:
            g_in.x = static_cast<int32_t>(ev.motion.x);
            g_in.y = static_cast<int32_t>(ev.motion.y);
            break;
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
            g_in.x = static_cast<int32_t>(ev.button.x);
            g_in.y = static_cast<int32_t>(ev.button.y);
            if (ev.button.button == SDL_BUTTON_LEFT) {
                g_in.left_click = 1;
                g_in.left_held = 1;
            } else if (ev.button.button == SDL_BUTTON_RIGHT) {
                g_in.right_click = 1;
                g_in.right_held = 1;
            }
            break;
        case SDL_EVENT_MOUSE_BUTTON_UP:
            if (ev.button.button == SDL_BUTTON_LEFT) {
                g_in.left_held = 0;
                g_in.left_release = 1;
            } else if (ev.button.button == SDL_BUTTON_RIGHT) {
                g_in.right_held = 0;
            }
            break;
        default:
            break;
        }
    }
}

// A headless frame: the clock runs at 30 frames a second, the script is the only input, a scripted click
// lasts one frame, and VKR_MAX_FRAMES ends the run.
static void headless_input(void)
{
    g_now = static_cast<uint32_t>(static_cast<int64_t>(g_frame_no) * 1000 / 30);
    vkr_script();
    if (!g_in.left_click && g_in.left_held) {
        g_in.left_held = 0;
        g_in.left_release = 1;
    }
    if (!g_in.right_click) {
        g_in.right_held = 0;
    }
    const char *max = getenv("VKR_MAX_FRAMES");
    if (max && atoi(max) < g_frame_no) {
        g_in.quit = 1;
        g_quit_all = 1;
    }
}

// A windowed frame of a scripted run: paced to 33 ms, and a scripted click is let go a frame later unless
// the real mouse holds the button.
static void windowed_script(void)
{
    uint64_t now = SDL_GetTicks();
    if (s_script_ticked && now - s_script_tick < 33) {
        SDL_Delay(static_cast<uint32_t>(33 - (now - s_script_tick)));
    }
    s_script_tick = SDL_GetTicks();
    s_script_ticked = 1;
    int held_before = g_in.left_held;
    vkr_script();
    float mx = 0, my = 0;
    SDL_MouseButtonFlags buttons = SDL_GetMouseState(&mx, &my);
    if (!g_in.left_click && held_before && !(buttons & SDL_BUTTON_LMASK)) {
        g_in.left_held = 0;
        g_in.left_release = 1;
    }
}

int g_text_input;
void (*g_frame_probe)(void);

void vkr_text_input(int on)
{
    g_text_input = on != 0;
    if (g_headless || !g_win) {
        return;
    }
    if (on) {
        SDL_StartTextInput(g_win);
    } else {
        SDL_StopTextInput(g_win);
    }
}

shell_input *vkr_frame(void)
{
    if (g_frame_probe) {
        g_frame_probe();
    }
    vkr_notice_pending();
    present();
    int left_held = g_in.left_held, right_held = g_in.right_held;
    int x = g_in.x, y = g_in.y;
    memset(&g_in, 0, sizeof(g_in));
    g_in.x = x;
    g_in.y = y;
    g_in.left_held = left_held;
    g_in.right_held = right_held;
    g_frame_no++;
    if (g_headless) {
        // A script's position stays as given, also off the picture: the pager's first-page row lies below
        // it, where only a scripted mouse reaches.
        headless_input();
        return &g_in;
    }
    read_events();
    if (env_set("VKR_EVENTS")) {
        windowed_script();
    }
    clamp_mouse();
    g_now = static_cast<uint32_t>(SDL_GetTicks());
    return &g_in;
}

// Backgrounds and art

// The database entry of background n: pictures 24..98 and 99..102 lie behind other entries.
int vkr_bg_entry(int n)
{
    if (n >= 24 && n <= 98) {
        return n + 2;
    }
    if (n >= 99 && n <= 102) {
        return n + 17;
    }
    return n;
}

void load_bg(int n)
{
    if (n == g_bg_entry) {
        return;
    }
    shell_image_free(&g_bg);
    g_bg_entry = n;
    if (n < 0) {
        return;
    }
    int entry = vkr_bg_entry(n);
    uint8_t *data = nullptr;
    int len = shelldb_entry(&g_db, entry, &data);
    if (len < 0) {
        return;
    }
    if (shell_pcx(data, static_cast<size_t>(len), &g_bg, nullptr) == 0 && entry == VKR_DB_CURSOR) {
        // Background 24 and the cursor share entry 26; the game's own data holds the cursor there.
        fprintf(stderr, "vkr: background %d decodes the cursor's entry %d as a picture\n", n, entry);
    }
    free(data);
}

void draw_bg(void)
{
    g_ntext = 0;
    size_t count = 0;
    if (g_bg.pixels) {
        count = static_cast<size_t>(g_bg.width) * static_cast<size_t>(g_bg.height);
        if (count > static_cast<size_t>(VKR_W) * VKR_H) {
            count = static_cast<size_t>(VKR_W) * VKR_H;
        }
        for (size_t i = 0; i < count; i++) {
            const uint8_t *c = g_bg.palette + 3 * g_bg.pixels[i];
            g_fb[3 * i] = c[0];
            g_fb[3 * i + 1] = c[1];
            g_fb[3 * i + 2] = c[2];
        }
    }
    // A smaller picture leaves black below it, not the screen before.
    memset(g_fb + 3 * count, 0, VKR_FB_BYTES - 3 * count);
}

void blit_smk(smk_decoder *video, int x, int y)
{
    if (!video) {
        return;
    }
    const uint8_t *pixels = smk_pixels(video);
    const uint8_t *palette = smk_palette(video);
    int w = smk_width(video), h = smk_height(video);
    if (!pixels || !palette) {
        return;
    }
    for (int row = 0; row < h; row++) {
        int ty = y + row;
        if (ty < 0 || ty >= VKR_H) {
            continue;
        }
        for (int col = 0; col < w; col++) {
            int tx = x + col;
            if (tx >= 0 && tx < VKR_W) {
                put_pixel(g_fb, tx, ty, palette + 3 * pixels[static_cast<size_t>(row) * w + col]);
            }
        }
    }
}

void vkr_frame_logo_draw(vkr_logo *logo)
{
    if (!logo || !logo->video) {
        return;
    }
    if (static_cast<double>(g_now - logo->last) >= smk_frame_ms(logo->video)) {
        smk_next(logo->video);
        logo->last = g_now;
    }
    blit_smk(logo->video, 120, 4);
}

// Draws the opaque pixels of an SHP frame at (x + x0, y + y0) through the background palette, clipped.
static void draw_shp(const shp_frame *f, int x, int y)
{
    for (int row = 0; row < f->h; row++) {
        int ty = y + f->y0 + row;
        if (ty < 0 || ty >= VKR_H) {
            continue;
        }
        for (int col = 0; col < f->w; col++) {
            int tx = x + f->x0 + col;
            size_t i = static_cast<size_t>(row) * f->w + col;
            if (tx >= 0 && tx < VKR_W && f->mask[i]) {
                put_pixel(g_fb, tx, ty, g_bg.palette + 3 * f->pixels[i]);
            }
        }
    }
}

void vkr_draw_shp(const shp_frame *f, int x, int y)
{
    draw_shp(f, x, y);
}

void db_shp_frame(int frame, int x, int y)
{
    if (!s_art_tried) {
        s_art_tried = 1;
        s_art_len = shelldb_entry(&g_db, VKR_DB_DIALOG_ART, &s_art);
        if (s_art_len < 0) {
            s_art = nullptr;
        }
    }
    if (!s_art) {
        return;
    }
    shp_frame f;
    if (shp_decode(s_art, static_cast<size_t>(s_art_len), frame, &f) != 0) {
        return;
    }
    draw_shp(&f, x, y);
    shp_frame_free(&f);
}

void vkr_frame_forget_art(void)
{
    free(s_art);
    s_art = nullptr;
    s_art_len = 0;
    s_art_tried = 0;
    vkr_draw_db_shape(-1, 0, 0, 0);
}

// The software cursor

void vkr_draw_cursor(int x, int y)
{
    if (!g_have_cursor) {
        return;
    }
    const shp_frame *c = &g_cursor;
    if (c->w <= VKR_CURSOR_MAX && c->h <= VKR_CURSOR_MAX) {
        s_under.x = x + c->x0;
        s_under.y = y + c->y0;
        s_under.w = c->w;
        s_under.h = c->h;
        s_under.frame = g_frame_no;
        for (int row = 0; row < c->h; row++) {
            for (int col = 0; col < c->w; col++) {
                int tx = s_under.x + col, ty = s_under.y + row;
                if (tx >= 0 && tx < VKR_W && ty >= 0 && ty < VKR_H) {
                    memcpy(s_under.pixels + 3 * (row * VKR_CURSOR_MAX + col),
                           g_fb + static_cast<size_t>(ty) * VKR_PITCH + 3 * tx, 3);
                }
            }
        }
    }
    draw_shp(c, x, y);
}

void vkr_cursor_unsave(uint8_t *buffer)
{
    if (s_under.frame + 1 != g_frame_no || s_under.w <= 0) {
        return;
    }
    for (int row = 0; row < s_under.h; row++) {
        for (int col = 0; col < s_under.w; col++) {
            int tx = s_under.x + col, ty = s_under.y + row;
            if (tx >= 0 && tx < VKR_W && ty >= 0 && ty < VKR_H) {
                memcpy(buffer + static_cast<size_t>(ty) * VKR_PITCH + 3 * tx,
                       s_under.pixels + 3 * (row * VKR_CURSOR_MAX + col), 3);
            }
        }
    }
}

// Snapshots

int vkr_frame_save(vkr_snapshot *snapshot)
{
    snapshot->fb = static_cast<uint8_t *>(malloc(VKR_FB_BYTES));
    snapshot->text = static_cast<text_item *>(malloc(sizeof(g_text)));
    if (!snapshot->fb || !snapshot->text) {
        vkr_frame_free(snapshot);
        return -1;
    }
    memcpy(snapshot->fb, g_fb, VKR_FB_BYTES);
    vkr_cursor_unsave(snapshot->fb);
    memcpy(snapshot->text, g_text, sizeof(g_text));
    snapshot->ntext = g_ntext;
    snapshot->bg_entry = g_bg_entry;
    return 0;
}

void vkr_frame_restore(const vkr_snapshot *snapshot)
{
    if (!snapshot->fb || !snapshot->text) {
        return;
    }
    if (snapshot->bg_entry != g_bg_entry && snapshot->bg_entry >= 0) {
        load_bg(snapshot->bg_entry);
    }
    memcpy(g_fb, snapshot->fb, VKR_FB_BYTES);
    memcpy(g_text, snapshot->text, sizeof(g_text));
    g_ntext = snapshot->ntext;
}

void vkr_frame_free(vkr_snapshot *snapshot)
{
    free(snapshot->fb);
    free(snapshot->text);
    snapshot->fb = nullptr;
    snapshot->text = nullptr;
}
