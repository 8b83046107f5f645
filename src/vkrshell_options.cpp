// vkrshell_options -- the COMBAT VARIABLES screen: KZ7SND.CFG, KZ7DIF.CFG and the port's display settings.
#include "vkrshell_internal.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "smk.h"

namespace
{

// OPT_ROWS is the length of ROW_Y, and a row's number is also its case in vkr_options_value and
// value_click, so a new row touches all of these.
enum {
    OPT_BG = 2,
    OPT_FONT = 28,
    OPT_SLIDER_ART = 7, // DATABASE.KZ7 entry: frame 0 the knob, 1 the track
    OPT_ROWS = 14,
    OPT_ROW_LOOK = 12,
    OPT_ROW_TEXSET = 13,
    OPT_RIGHT_X = 500,
};

// Row numbers do not run down the screen: rows 12 and 13 sit at 239 and 258, between rows 1 and 2.
const int ROW_Y[OPT_ROWS] = {199, 219, 277, 297, 317, 337, 357, 377, 397, 416, 436, 456, 239, 258};
const char *const DISHONOURABLE = "ON (Dishonorable)";

// The slider of each volume: its y and its field.
struct slider {
    int y;
    // A byte offset into the sound record, read and written with vkr_opt_get and vkr_opt_set.
    int offset;
};
const slider SLIDERS[3] = {{128, VKR_SND_MUSIC}, {152, VKR_SND_EFFECTS}, {176, VKR_SND_VOICE}};

// Indexed by the VKR_DIF_ offsets; vkr_options_read lays the file's bytes over these.
const uint8_t DIF_DEFAULTS[VKR_DIF_BYTES] = {0, 0, 0, 1, 1, 1, 0, 0};

// A factor the render-size cycle steps from; any other below 8 (a hand-edited settings file) counts as 0.
int known_aa(int aa)
{
    return aa == 2 || aa == 4 || aa == 8 ? aa : 0;
}

int row_hit(int row_y, int y)
{
    // The band starts at the row's y and is one font height tall, with the lower edge excluded.
    return row_y <= y && y < row_y + gtext_h(OPT_FONT);
}

const char *on_off(int on)
{
    // draw_values takes the ~ as a mark to centre the text and does not print it.
    return on ? "~ON" : "~OFF";
}

void toggle_i32(uint8_t *rec, int offset)
{
    // Any non-zero value counts as on, so a stored 5 goes to 0 and the next click makes it 1.
    vkr_opt_set(rec, offset, vkr_opt_get(rec, offset) ? 0 : 1);
}

void toggle_byte(uint8_t *rec, int offset)
{
    rec[offset] = rec[offset] ? 0 : 1;
}

// The texts of the right column, by its rows' y.
const char *right_text(const vkr_options *o, int y, char *buf, size_t size)
{
    static const char *const filters[] = {"FMV ORIGINAL", "FMV SMOOTH", "FMV SCANLINE", "FMV CRT",
                                          "FMV CURVED"};
    static const char *const fits[] = {"FMV 4:3", "FMV FILL", "FMV STRETCH"};
    const portcfg_settings *s = &o->cfg;
    // The y is the key here and in right_click_row, so both must agree with RIGHT_Y. Its last
    // value, 397, has no case and takes the default, the GPU.
    switch (y) {
    case 199:
        return s->hud_original ? "HUD ORIGINAL" : "HUD WIDE";
    case 219:
        if (s->display == 2) {
            // Of these texts just this one is built in buf, so it has to be drawn before buf is
            // used again.
            snprintf(buf, size, "%dX%d", s->width, s->height);
            return buf;
        }
        return s->display == 1 ? "WINDOWED" : "FULL SCREEN";
    case 258:
        return s->dos_smooth ? "DOS SMOOTH" : "DOS DITHERED";
    case 277:
        // An unknown filter number is shown as the first one, and right_click_row steps on from
        // there in the same way.
        return filters[s->video_filter >= 0 && s->video_filter < 5 ? s->video_filter : 0];
    case 297:
        return fits[s->video_fit >= 0 && s->video_fit < 3 ? s->video_fit : 0];
    default:
        return vkr_gpu_label(s->gpu, o->gpu_mask);
    }
}
// Drawing and clicking both walk this list, so an entry added here is drawn and clickable at once.
const int RIGHT_Y[] = {199, 219, 258, 277, 297, 397};

// Full screen, window, then each listed mode from the first, then full screen again.
void next_display(vkr_options *o)
{
    portcfg_settings *s = &o->cfg;
    if (s->display == 0) {
        s->display = 1;
        return;
    }
    // With two listed modes the clicks go full screen, window, mode 0, mode 1, full screen. With
    // none listed, the window goes straight back to full screen.
    int next = s->display == 1 ? 0 : o->mode_cur + 1;
    // The size in use is not in the list, so there is no next one; going past the end leads to
    // full screen.
    if (s->display == 2 && o->mode_cur < 0) {
        next = o->modes;
    }
    if (next >= o->modes) {
        s->display = 0;
        o->mode_cur = -1;
        return;
    }
    s->display = 2;
    s->width = o->mode_w[next];
    s->height = o->mode_h[next];
    o->mode_cur = next;
}

// A left click on an entry of the right column, found by its y. The right mouse button leaves the
// screen instead.
void right_click_row(vkr_options *o, int y)
{
    portcfg_settings *s = &o->cfg;
    switch (y) {
    case 199:
        s->hud_original = !s->hud_original;
        break;
    case 219:
        next_display(o);
        break;
    case 258:
        s->dos_smooth = !s->dos_smooth;
        break;
    case 277:
        // The filters wrap from 4 to 0. An out-of-range value is treated as 0 and becomes 1, the
        // entry after the one shown.
        s->video_filter = (s->video_filter >= 0 && s->video_filter < 5 ? s->video_filter + 1 : 1) % 5;
        break;
    case 297:
        s->video_fit = (s->video_fit >= 0 && s->video_fit < 3 ? s->video_fit + 1 : 1) % 3;
        break;
    default:
        s->gpu = vkr_gpu_next(s->gpu, o->gpu_mask);
        break;
    }
}

// A click on value row r.
void value_click(vkr_options *o, int row)
{
    switch (row) {
    case 0:
        // Goes 0, 1, 2 and back to 0; a stored value above 2 also returns to 0.
        o->dif[VKR_DIF_LEVEL] = o->dif[VKR_DIF_LEVEL] <= 1 ? o->dif[VKR_DIF_LEVEL] + 1 : 0;
        break;
    case 1:
        toggle_byte(o->dif, VKR_DIF_HEAT);
        break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        // Rows 2 to 6 are five 32-bit fields in a row: row 2 is at VKR_SND_OBJ_TEX and row 4 is 8
        // bytes on.
        toggle_i32(o->snd, VKR_SND_OBJ_TEX + 4 * (row - 2));
        break;
    case 7:
        vkr_render_cycle(&o->cfg, o->snd);
        break;
    case 8:
        toggle_i32(o->snd, VKR_SND_TRANSITIONS);
        // The switch takes effect at once, not when the screen is left.
        g_transitions = vkr_opt_get(o->snd, VKR_SND_TRANSITIONS);
        break;
    case 9:
        toggle_byte(o->dif, VKR_DIF_INVULNERABLE);
        break;
    case 10:
        toggle_byte(o->dif, VKR_DIF_AMMO);
        break;
    case 11:
        toggle_byte(o->dif, VKR_DIF_COLLISION);
        break;
    case OPT_ROW_LOOK: {
        // The look is set in the edited settings and in the shell's own, and edition_files runs
        // right after, so this change does not wait for options_save.
        int look = portcfg_vkr_next(&g_cfg, portcfg_vkr_look(&o->cfg));
        portcfg_vkr_set_look(&o->cfg, look);
        portcfg_vkr_set_look(&g_cfg, look);
        edition_files();
        break;
    }
    // The texture row lands here: it shows what the look implies and cannot be clicked to a value
    // of its own.
    default:
        break;
    }
}

// The primary display's full-screen sizes of at least 640 x 480, each once, in SDL's order.
void list_modes(vkr_options *o)
{
    o->modes = 0;
    o->mode_cur = -1;
    // Headless runs list no modes, so the display entry there switches between full screen and
    // window.
    if (g_headless) {
        return;
    }
    int count = 0;
    SDL_DisplayMode **modes = SDL_GetFullscreenDisplayModes(SDL_GetPrimaryDisplay(), &count);
    for (int i = 0; modes && i < count && o->modes < VKR_MODES; i++) {
        int w = modes[i]->w, h = modes[i]->h;
        // seen starts out true for a size that is too small, which keeps it out by the same test
        // as a duplicate.
        int seen = w < 640 || h < 480;
        for (int k = 0; k < o->modes && !seen; k++) {
            seen = o->mode_w[k] == w && o->mode_h[k] == h;
        }
        if (!seen) {
            o->mode_w[o->modes] = w;
            o->mode_h[o->modes] = h;
            // Finds the configured size in the list. mode_cur stays -1 when it is not there, which
            // next_display relies on.
            if (o->cfg.display == 2 && w == o->cfg.width && h == o->cfg.height) {
                o->mode_cur = o->modes;
            }
            o->modes++;
        }
    }
    // SDL returns the list as a single allocation, so one free releases the modes as well.
    SDL_free(modes);
}

// Moves the art block x x0..x1, rows y0..y1 (inclusive) up by dy rows.
void move_up(int x0, int x1, int y0, int y1, int dy)
{
    // Going from the top row down matters when the blocks overlap: a row is written to just after
    // it has been read. dy must be positive and no larger than y0.
    for (int y = y0; y <= y1; y++) {
        memmove(g_fb + static_cast<size_t>(y - dy) * VKR_PITCH + 3 * x0,
                g_fb + static_cast<size_t>(y) * VKR_PITCH + 3 * x0, static_cast<size_t>(x1 - x0 + 1) * 3);
    }
}

void draw_sliders(const vkr_options *o)
{
    for (const slider &s : SLIDERS) {
        int v = vkr_opt_get(o->snd, s.offset);
        // The record may hold any number; clamping keeps the knob on its track.
        v = v < 0 ? 0 : v > 65536 ? 65536 : v;
        vkr_draw_db_shape(OPT_SLIDER_ART, 1, 335, s.y);
        // 256 volume units move the knob one pixel: 32768 puts it at x 471 and the full 65536 at
        // 599. The track is drawn first so that the knob lies on top.
        vkr_draw_db_shape(OPT_SLIDER_ART, 0, 343 + v / 256, s.y - 1);
    }
}

void draw_values(const vkr_options *o, int grey)
{
    shell_font *font = vkr_font_row(OPT_FONT);
    char buf[48];
    for (int row = 0; row < OPT_ROWS; row++) {
        const char *v = vkr_options_value(o, row, buf, sizeof buf);
        int ink = row == OPT_ROW_TEXSET ? grey : -1;
        int x = 429;
        // Texts marked with ~ and the rows from OPT_ROW_LOOK on are centred on x 443. The rest,
        // such as the long ON text, start at 429.
        if (v[0] == '~' || row >= OPT_ROW_LOOK) {
            v += v[0] == '~';
            x = 443 - text_width(font, v) / 2;
            // A wide text is not allowed to start left of 380, which would bring it close to the
            // labels.
            x = x < 380 ? 380 : x;
        }
        draw_text(font, x, ROW_Y[row], v, ink);
    }
    // Subtracting the text's width makes both labels end at x 362.
    draw_text(font, 362 - text_width(font, "RENDERER"), 239, "RENDERER", -1);
    draw_text(font, 362 - text_width(font, "TEXTURES"), 258, "TEXTURES", grey);
    for (int y : RIGHT_Y) {
        draw_text(font, OPT_RIGHT_X, y, right_text(o, y, buf, sizeof buf), -1);
    }
}

void draw_screen(const vkr_options *o, vkr_logo *logo, int grey)
{
    // The background is drawn anew each frame because the moves below shift it in place; repeated
    // on the same picture they would shift it again.
    draw_bg();
    // Rows 219..252 go to 199..232, and the fill blanks the 20 rows left behind, which makes room
    // for the RENDERER row at 239.
    move_up(0, 374, 219, 252, 20);
    vkr_fill(0, 233, 375, 253, 0);
    // Rows 276..294 of the left part go to 238..256, inside the strip just blanked, so this has to
    // follow that fill.
    move_up(0, 170, 276, 294, 38);
    vkr_fill(0, 276, 171, 295, 0);
    // Blanks both value columns before the texts and sliders are drawn over them.
    vkr_fill(375, 124, 633, 476, 0);
    draw_values(o, grey);
    draw_sliders(o);
    vkr_frame_logo_draw(logo);
    if (g_headless) {
        vkr_draw_cursor(g_in.x, g_in.y);
    }
}

// Writes a record when it changed (always outside headless runs); 0, or -1 when the write failed.
int write_record(const char *name, const uint8_t *rec, const uint8_t *old, size_t len)
{
    // A headless run leaves an unchanged file alone; a normal run writes the record even when
    // nothing was edited.
    if (g_headless && memcmp(rec, old, len) == 0) {
        return 0;
    }
    if (vkr_dp_write(name, rec, len) != 0) {
        fprintf(stderr, "vkr: %s could not be written\n", name);
        vkr_dp_say_in_way(name);
        return -1;
    }
    return 0;
}

// The display settings the screen edits, taken into the shell's own settings.
void apply_display(const portcfg_settings *s)
{
    // Copied field by field, which leaves the rest of g_cfg as it is. A setting added to the
    // screen needs its line here to take effect in the running shell.
    g_cfg.display = s->display;
    g_cfg.width = s->width;
    g_cfg.height = s->height;
    g_cfg.aa = s->aa;
    g_cfg.render_w = s->render_w;
    g_cfg.render_h = s->render_h;
    g_cfg.hud_original = s->hud_original;
    g_cfg.dos_smooth = s->dos_smooth;
    g_cfg.gpu = s->gpu;
    g_cfg.video_filter = s->video_filter;
    g_cfg.video_fit = s->video_fit;
    portcfg_vkr_set_look(&g_cfg, portcfg_vkr_look(s));
}

// Commits the edits when the screen is left; a failed write is told to the player.
void options_save(const vkr_options *o, const uint8_t *old_snd, const uint8_t *old_dif,
                  const portcfg_settings *old_cfg)
{
    // The message box names each file that could not be written, one to a line.
    std::string failed;
    if (write_record(VKR_SND_FILE, o->snd, old_snd, VKR_SND_BYTES) != 0) {
        // Joined at compile time, so the file name macros must be string literals. The | starts a
        // new line in the message box.
        failed += "|" VKR_SND_FILE;
    }
    if (write_record(VKR_DIF_FILE, o->dif, old_dif, VKR_DIF_BYTES) != 0) {
        failed += "|" VKR_DIF_FILE;
    }
    g_transitions = vkr_opt_get(o->snd, VKR_SND_TRANSITIONS);
    // old_cfg was copied after options_load made its corrections, so those alone do not cause a
    // save.
    if (memcmp(&o->cfg, old_cfg, sizeof o->cfg) != 0) {
        // Applied before saving, so the new settings hold for this run even when the file cannot
        // be written.
        apply_display(&o->cfg);
        if (portcfg_save(nullptr, &o->cfg) != 0) {
            fprintf(stderr, "vkr: the settings could not be saved to %s\n", portcfg_file());
            vkr_say_in_way(portcfg_file());
            const char *file = portcfg_file();
            const char *slash = strrchr(file, '/');
            const char *back = strrchr(file, '\\');
            // The later of the two separators ends the folder part, whichever kind it is:
            // a/b\c.cfg is shown as c.cfg.
            slash = back && (!slash || back > slash) ? back : slash;
            failed += "|";
            failed += slash ? slash + 1 : file;
        }
    }
    // Asked once after the three writes, so a single box names whatever failed.
    if (!failed.empty()) {
        vkr_frame_dialog(("Error: the options could|not be saved to:" + failed + "#Ok").c_str(), 0);
    }
}

void options_load(vkr_options *o)
{
    memset(o, 0, sizeof *o);
    vkr_options_read(o->snd, o->dif);
    portcfg_load(nullptr, &o->cfg);
    // An edition whose files these settings do not find gives way to the one the shell runs with.
    int edition = o->cfg.look_dos == 1 ? 1 : 0;
    // Both sides are reduced to 0 or 1, because any look_dos other than 1 counts as the same
    // edition.
    if (edition != (g_cfg.look_dos == 1 ? 1 : 0)) {
        static char models[PORTCFG_PATH], textures[PORTCFG_PATH], sky[PORTCFG_PATH], skyfog[PORTCFG_PATH];
        char look[16];
        // The paths are not used; the call is made for its result, which is non-zero when the
        // edition's files are not found.
        if (portcfg_edition(&o->cfg, edition, models, textures, look, sky, skyfog) != 0) {
            portcfg_vkr_set_look(&o->cfg, portcfg_vkr_look(&g_cfg));
        }
    }
    // The look must be one this game folder has (quorvane needs its folder); else dos.
    if (!portcfg_vkr_look_ok(&g_cfg, portcfg_vkr_look(&o->cfg))) {
        portcfg_vkr_set_look(&o->cfg, 0);
    }
    o->gpu_mask = gpu_backends();
    // Comes after the settings are loaded, since it looks up their width and height in the list.
    list_modes(o);
}

} // namespace

int vkr_palette_nearest(int r, int g, int b)
{
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < 256; i++) {
        const uint8_t *c = g_bg.palette + 3 * i;
        // The distance is the sum of the three channel differences, at most 765, so the starting
        // value is always beaten. On a tie the lower index stays.
        int d = abs(c[0] - r) + abs(c[1] - g) + abs(c[2] - b);
        if (d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

int32_t vkr_opt_get(const uint8_t *rec, int offset)
{
    // The bytes are put together lowest first, so the record needs no alignment and reads the same
    // on any host: 00 80 00 00 is 32768. Widening to unsigned first keeps the shift by 24 defined.
    return static_cast<int32_t>(
        static_cast<uint32_t>(rec[offset]) | static_cast<uint32_t>(rec[offset + 1]) << 8 |
        static_cast<uint32_t>(rec[offset + 2]) << 16 | static_cast<uint32_t>(rec[offset + 3]) << 24);
}

void vkr_opt_set(uint8_t *rec, int offset, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) {
        // The mirror of vkr_opt_get: 65536 is stored as 00 00 01 00.
        rec[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void vkr_options_read(uint8_t *snd, uint8_t *dif)
{
    // A short file keeps the defaults past its end.
    uint8_t rec[SNDCFG_BYTES];
    size_t n = 0;
    if (FILE *f = vkr_dp_fopen(VKR_SND_FILE, "rb")) {
        n = fread(rec, 1, sizeof rec, f);
        fclose(f);
    }
    snd_options o;
    // n is the count of bytes really read, 0 without a file, so the unset rest of rec is not taken
    // for data.
    sndcfg_parse(&o, rec, n);
    memcpy(snd, o.bytes, VKR_SND_BYTES);
    // The defaults go in before the read, which overwrites just the bytes the file has: a 3-byte
    // file keeps the defaults from byte 3 on.
    memcpy(dif, DIF_DEFAULTS, VKR_DIF_BYTES);
    if (FILE *f = vkr_dp_fopen(VKR_DIF_FILE, "rb")) {
        size_t n = fread(dif, 1, VKR_DIF_BYTES, f);
        (void)n;
        fclose(f);
    }
}

const char *vkr_render_label(const portcfg_settings *s, char *buf, size_t size)
{
    // The width alone decides the label, including the height shown with it; render_h is not
    // looked at.
    if (s->render_w == 320 || s->render_w == 640 || s->render_w == 1024) {
        snprintf(buf, size, "~%dx%d", s->render_w, s->render_w == 320 ? 200 : s->render_w == 640 ? 480 : 768);
    } else if (s->aa > 0) {
        snprintf(buf, size, "~NATIVE %dX AA", s->aa);
    } else {
        snprintf(buf, size, "~NATIVE");
    }
    return buf;
}

void vkr_render_cycle(portcfg_settings *s, uint8_t *snd)
{
    // The whole name area is zeroed first, so a shorter name leaves no tail of the old one and an
    // empty one leaves the area blank.
    memset(snd + VKR_SND_DRIVER, 0, VKR_SND_DRIVER_AREA);
    const char *driver = "";
    // A render_w of 0 means native size. From native without aa the clicks give 2x, 4x, 8x,
    // 320x200, 640x480, 1024x768 and native again.
    if (s->render_w == 0) {
        if (s->aa > 7) {
            s->render_w = 320;
            s->render_h = 200;
        } else {
            int aa = known_aa(s->aa);
            // A factor of 3 counts as 0 and so goes to 2, while 2 goes to 4 and 4 to 8.
            s->aa = aa == 0 ? 2 : 2 * aa;
        }
    } else if (s->render_w == 320) {
        s->render_w = 640;
        s->render_h = 480;
        driver = "vesa480.dll";
    } else if (s->render_w == 640) {
        s->render_w = 1024;
        s->render_h = 768;
        driver = "vesa768.dll";
    } else {
        s->render_w = 0;
        s->render_h = 0;
        s->aa = 0;
    }
    // Tested after the step, so it sees the new state: another aa factor, or the return from 1024.
    if (s->render_w == 0) {
        // The DOS driver follows the display.
        if (s->display != 2) {
            driver = "vesa768.dll";
        } else {
            // A listed mode 1080 high gets vesa768.dll, one 480 high gets vesa480.dll, and below
            // 400 the name stays empty.
            driver = s->height >= 700 ? "vesa768.dll" : s->height >= 400 ? "vesa480.dll" : "";
        }
    }
    // Copied without its final zero, which the cleared area supplies as long as the name is
    // shorter than the area.
    memcpy(snd + VKR_SND_DRIVER, driver, strlen(driver));
}

const char *vkr_gpu_label(int setting, int mask)
{
    // Setting 2 asks for Vulkan and anything else for D3D12. When the mask holds just the other
    // backend, that one is named instead.
    if (setting == 2) {
        return mask == VKR_GPU_D3D12 ? "GPU D3D12" : "GPU VULKAN";
    }
    return mask == VKR_GPU_VULKAN ? "GPU VULKAN" : "GPU D3D12";
}

int vkr_gpu_next(int setting, int mask)
{
    if (setting == 2) {
        // A negative mask has its high bits set and would pass the bit test, so the sign is
        // checked first. Without the other backend the setting stays put.
        return mask >= 0 && (mask & VKR_GPU_D3D12) ? 1 : setting;
    }
    return mask >= 0 && (mask & VKR_GPU_VULKAN) ? 2 : setting;
}

int gpu_backends(void)
{
    // -1 means not probed yet. Once set, the answer is kept for the run.
    static int mask = -1;
    if (mask >= 0) {
        return mask;
    }
    // The Vulkan probe loads the Vulkan library, which needs SDL's video; without video nothing is known
    // yet, and a later call probes again.
    int own_video = 0;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
            // mask is still -1 here, which is what lets a later call try again.
            return 0;
        }
        own_video = 1;
    }
    // From here the result counts as known, even if neither backend turns out to be supported.
    mask = 0;
    for (int backend = 0; backend < 2; backend++) {
        SDL_PropertiesID props = SDL_CreateProperties();
        // Naming one driver per pass makes SDL answer for that backend alone, together with the
        // shader format it takes: DXIL for Direct3D 12, SPIR-V for Vulkan.
        SDL_SetStringProperty(props, "SDL.gpu.device.create.name", backend == 0 ? "direct3d12" : "vulkan");
        SDL_SetBooleanProperty(props, "SDL.gpu.device.create.shaders.dxil", backend == 0);
        SDL_SetBooleanProperty(props, "SDL.gpu.device.create.shaders.spirv", backend == 1);
        if (SDL_GPUSupportsProperties(props)) {
            mask |= backend == 0 ? VKR_GPU_D3D12 : VKR_GPU_VULKAN;
        }
        SDL_DestroyProperties(props);
    }
    if (own_video) {
        // Video is shut down just when it was started here; otherwise it belongs to the caller.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    return mask;
}

// Gives the text of a value row. Just the render size is written into buf; the other rows return
// constant strings.
const char *vkr_options_value(const vkr_options *o, int row, char *buf, size_t size)
{
    static const char *const levels[] = {"~EASY", "~MEDIUM", "~HARD"};
    static const char *const looks[] = {"DOS", "ENHANCED", "QUORVANE"};
    switch (row) {
    case 0:
        // A level above 2 is shown as MEDIUM.
        return levels[o->dif[VKR_DIF_LEVEL] <= 2 ? o->dif[VKR_DIF_LEVEL] : 1];
    case 1:
        return on_off(o->dif[VKR_DIF_HEAT]);
    case 2:
    case 6:
        return on_off(vkr_opt_get(o->snd, VKR_SND_OBJ_TEX + 4 * (row - 2)));
    case 3:
        // A click on this row toggles VKR_SND_OBJ_TEX + 4, so both names must stand for the same
        // offset.
        return on_off(vkr_opt_get(o->snd, VKR_SND_TERRAIN_TEX));
    case 4:
    case 5:
        return vkr_opt_get(o->snd, VKR_SND_OBJ_TEX + 4 * (row - 2)) ? "~HIGH" : "~LOW";
    case 7:
        return vkr_render_label(&o->cfg, buf, size);
    case 8:
        return on_off(vkr_opt_get(o->snd, VKR_SND_TRANSITIONS));
    case 9:
        return o->dif[VKR_DIF_INVULNERABLE] ? DISHONOURABLE : "~OFF";
    case 10:
        return o->dif[VKR_DIF_AMMO] ? DISHONOURABLE : "~OFF";
    case 11:
        // The reverse of the two rows above: here a cleared byte is the one shown as ON.
        return o->dif[VKR_DIF_COLLISION] ? "~OFF" : DISHONOURABLE;
    case OPT_ROW_LOOK: {
        int look = portcfg_vkr_look(&o->cfg);
        return looks[look >= 0 && look < 3 ? look : 0];
    }
    default:
        // The texture set of the settings being edited (the launch works the same out from its settings).
        return o->cfg.look_quorvane == 1 ? "QUORVANE" : "ORIGINAL";
    }
}

void vkr_options_click(vkr_options *o, int x, int y)
{
    for (const slider &s : SLIDERS) {
        if (x >= 335 && x <= 619 && y >= s.y && y <= s.y + 20) {
            // The knob is drawn from x 343, so taking off 350 puts its left edge 7 pixels left of
            // the pointer: a click at 478 stores 128 * 256 = 32768, drawn at 471. Clicks near the
            // ends are clamped.
            int v = x - 350;
            v = v < 0 ? 0 : v > 256 ? 256 : v;
            vkr_opt_set(o->snd, s.offset, v * 256);
            return;
        }
    }
    // The value rows end at x 494 at the latest, so the two columns cannot both claim a click.
    if (x > 494) {
        for (int ry : RIGHT_Y) {
            if (row_hit(ry, y)) {
                right_click_row(o, ry);
                return;
            }
        }
    }
    for (int row = 0; row < OPT_ROWS; row++) {
        // The look row takes clicks over a wider span than the others.
        int x0 = row == OPT_ROW_LOOK ? 375 : 393, x1 = row == OPT_ROW_LOOK ? 494 : 492;
        if (row_hit(ROW_Y[row], y) && x >= x0 && x <= x1) {
            value_click(o, row);
            return;
        }
    }
}

void vkr_combat_variables(void)
{
    vkr_options o;
    options_load(&o);
    uint8_t old_snd[VKR_SND_BYTES], old_dif[VKR_DIF_BYTES];
    // Copies of the records as loaded, for write_record to compare with at the end.
    memcpy(old_snd, o.snd, sizeof old_snd);
    memcpy(old_dif, o.dif, sizeof old_dif);
    portcfg_settings old_cfg = o.cfg;
    int menu_bg = g_bg_entry;
    load_bg(OPT_BG);
    // Looked up after load_bg, because the index is valid for this picture's palette.
    int grey = vkr_palette_nearest(110, 110, 110);
    vkr_logo logo = {open_smk(), g_now};
    if (logo.video) {
        smk_next(logo.video);
    }
    for (;;) {
        draw_screen(&o, &logo, grey);
        shell_input *in = vkr_frame();
        // Escape, the right button and a quit all lead on to options_save; there is no way out
        // that drops the edits.
        if (in->quit || g_quit_all || in->right_click || in->key == SDLK_ESCAPE) {
            break;
        }
        if (in->left_click) {
            vkr_options_click(&o, in->x, in->y);
        }
    }
    smk_close(logo.video);
    options_save(&o, old_snd, old_dif, &old_cfg);
    load_bg(menu_bg);
}
