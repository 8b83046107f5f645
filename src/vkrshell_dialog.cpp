// vkrshell_dialog -- the shell's message boxes: "lines|...#buttons|..." laid out on the dialog art, chosen by
// key or mouse in their own loop or through the frame function.
#include "vkrshell_internal.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The box and its text area.
enum {
    BOX_X0 = 172,
    BOX_Y0 = 165,
    BOX_X1 = 468,
    BOX_Y1 = 315,
    LINE_Y = 197,     // first line's top
    LINE_STEP = 16,
    BUTTON_Y = 263,   // top of every button's art
    BUTTON_W = 52,    // hit box width; the label is centred 26 pixels right of the art's x
    BUTTON_H = 26,
};

void vkr_dialog_parse(const char *message, int def, vkr_dialog *d)
{
    memset(d, 0, sizeof(*d));
    snprintf(d->buffer, sizeof(d->buffer), "%s", message ? message : "");
    char *hash = strchr(d->buffer, '#');
    char *buttons = nullptr;
    if (hash) {
        *hash = '\0';
        buttons = hash + 1;
    }
    // Lines: every piece between bars, empty ones too (they leave a blank line); each piece is cut at its
    // bar as it is taken, and pieces beyond the eighth are not shown.
    char *p = d->buffer;
    while (p && d->lines < VKR_DIALOG_LINES) {
        d->line[d->lines++] = p;
        p = strchr(p, '|');
        if (p) {
            *p++ = '\0';
        }
    }
    p = buttons && *buttons ? buttons : nullptr;
    while (p && d->buttons < VKR_DIALOG_BUTTONS) {
        d->label[d->buttons++] = p;
        p = strchr(p, '|');
        if (p) {
            *p++ = '\0';
        }
    }
    for (int k = 0; k < d->buttons; k++) {
        d->button_x[k] = 350 - 30 * d->buttons - 26 + 61 * k;
    }
    d->def = def >= 0 && def < d->buttons ? def : 0;
}

int vkr_dialog_hit(const vkr_dialog *d, int x, int y)
{
    for (int k = 0; k < d->buttons; k++) {
        if (x >= d->button_x[k] && x <= d->button_x[k] + BUTTON_W && y >= BUTTON_Y && y <= BUTTON_Y + BUTTON_H) {
            return k;
        }
    }
    return -1;
}

// The button whose label starts with the key's letter (without case): the first or the last of several;
// -1 when none does or the key is no character.
static int letter_button(const vkr_dialog *d, int key, int last)
{
    if (key <= 0 || key > 127) {
        return -1;
    }
    int found = -1;
    for (int k = 0; k < d->buttons; k++) {
        if (tolower(static_cast<unsigned char>(d->label[k][0])) == tolower(key)) {
            found = k;
            if (!last) {
                break;
            }
        }
    }
    return found;
}

static int is_confirm_key(int key)
{
    return key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_ESCAPE;
}

// Draws the box, its lines and its buttons (pressed: the button drawn down, -1 none).
static void dialog_draw(const vkr_dialog *d, int pressed)
{
    db_shp_frame(2, BOX_X0, BOX_Y0);
    for (int i = 0; i < d->lines; i++) {
        draw_text(&g_fthin, 320 - text_width(&g_fthin, d->line[i]) / 2, LINE_Y + LINE_STEP * i, d->line[i], -1);
    }
    int label_y = 268;
    if (g_fthin.data && g_fthin.len > 12) {
        label_y = 276 - (g_fthin.data[8] | g_fthin.data[9] << 8) / 2;
    }
    for (int k = 0; k < d->buttons; k++) {
        db_shp_frame(k == pressed ? 1 : 0, d->button_x[k], BUTTON_Y);
        draw_text(&g_fthin, d->button_x[k] + 26 - text_width(&g_fthin, d->label[k]) / 2, label_y, d->label[k], -1);
    }
}

// The frame buffer and the whole text queue, kept while a box is up and put back after it.
struct saved_screen {
    uint8_t *fb;
    text_item *text;
    int ntext;
};

static int save_screen(saved_screen *s)
{
    s->fb = static_cast<uint8_t *>(malloc(VKR_FB_BYTES));
    s->text = static_cast<text_item *>(malloc(sizeof(g_text)));
    if (!s->fb || !s->text) {
        free(s->fb);
        free(s->text);
        return -1;
    }
    memcpy(s->fb, g_fb, VKR_FB_BYTES);
    memcpy(s->text, g_text, sizeof(g_text));
    s->ntext = g_ntext;
    return 0;
}

static void restore_screen(const saved_screen *s)
{
    memcpy(g_fb, s->fb, VKR_FB_BYTES);
    memcpy(g_text, s->text, sizeof(g_text));
    g_ntext = s->ntext;
}

static void drop_screen(saved_screen *s)
{
    free(s->fb);
    free(s->text);
}

// One presented turn of shell_dialog.
static void dialog_turn(SDL_Renderer *renderer, SDL_Texture *texture, const vkr_dialog *d, const saved_screen *s,
                        int culled, int pressed)
{
    memcpy(g_fb, s->fb, VKR_FB_BYTES);
    g_ntext = culled;
    dialog_draw(d, pressed);
    if (texture) {
        SDL_UpdateTexture(texture, nullptr, g_fb, VKR_PITCH);
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture) {
        SDL_RenderTexture(renderer, texture, nullptr, nullptr);
    }
    text_layer_draw(renderer);
    SDL_RenderPresent(renderer);
    g_present_stale = 1; // the frame loop presents its own picture again
}

// What one event does in shell_dialog: the chosen button, or -1 to go on.
static int dialog_event(SDL_Renderer *renderer, const vkr_dialog *d, SDL_Event *ev, int *pressed)
{
    SDL_ConvertEventToRenderCoordinates(renderer, ev);
    switch (ev->type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        return d->def;
    case SDL_EVENT_KEY_DOWN: {
        int key = static_cast<int>(ev->key.key);
        if (is_confirm_key(key) || d->buttons == 0) {
            return d->buttons ? d->def : 0;
        }
        return letter_button(d, key, 1);
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (d->buttons == 0) {
            return 0;
        }
        *pressed = vkr_dialog_hit(d, static_cast<int>(ev->button.x), static_cast<int>(ev->button.y));
        return -1;
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        int hit = vkr_dialog_hit(d, static_cast<int>(ev->button.x), static_cast<int>(ev->button.y));
        int choice = *pressed >= 0 && hit == *pressed ? hit : -1;
        *pressed = -1;
        return choice;
    }
    default:
        return -1;
    }
}

int shell_dialog(SDL_Renderer *renderer, SDL_Texture *texture, int headless, const char *message, int def)
{
    vkr_dialog d;
    vkr_dialog_parse(message, def, &d);
    saved_screen s;
    if (headless || !renderer || save_screen(&s) != 0) {
        return d.def;
    }
    text_layer_cull(BOX_X0, BOX_Y0, BOX_X1, BOX_Y1);
    int culled = g_ntext;
    int pressed = -1, choice = -1;
    while (choice < 0) {
        dialog_turn(renderer, texture, &d, &s, culled, pressed);
        SDL_Event ev;
        while (choice < 0 && SDL_PollEvent(&ev)) {
            choice = dialog_event(renderer, &d, &ev, &pressed);
        }
        SDL_Delay(10);
    }
    restore_screen(&s);
    drop_screen(&s);
    return choice;
}

int gp_dialog(const char *message, int def)
{
    vkr_dialog d;
    vkr_dialog_parse(message, def, &d);
    saved_screen s;
    if (save_screen(&s) != 0) {
        return d.def;
    }
    vkr_cursor_unsave(s.fb);
    int marked = -1, choice = -1;
    while (choice < 0) {
        restore_screen(&s);
        if (g_text_hires) {
            vkr_text_cover(BOX_X0, BOX_Y0, BOX_X1, BOX_Y1);
        }
        dialog_draw(&d, marked);
        if (g_headless) {
            vkr_draw_cursor(g_in.x, g_in.y);
        }
        shell_input *in = vkr_frame();
        if (in->quit) {
            choice = d.def;
        } else if (in->key) {
            if (is_confirm_key(in->key) || d.buttons == 0) {
                choice = d.buttons ? d.def : 0;
            } else {
                choice = letter_button(&d, in->key, 1);
            }
        } else if (d.buttons == 0 && in->left_click) {
            choice = 0;
        } else {
            if (in->left_click) {
                marked = vkr_dialog_hit(&d, in->x, in->y);
            }
            if (in->left_release) {
                if (marked >= 0 && vkr_dialog_hit(&d, in->x, in->y) == marked) {
                    choice = marked;
                } else {
                    marked = -1;
                }
            }
        }
    }
    restore_screen(&s);
    drop_screen(&s);
    return choice;
}

int vkr_frame_dialog(const char *message, int def)
{
    vkr_dialog d;
    vkr_dialog_parse(message, def, &d);
    vkr_snapshot snap;
    if (vkr_frame_save(&snap) != 0) {
        return d.def;
    }
    int marked = -1, lit = -1, choice = -1;
    while (choice < 0) {
        vkr_frame_restore(&snap);
        if (g_text_hires) {
            vkr_text_cover(BOX_X0, BOX_Y0, BOX_X1, BOX_Y1);
        }
        dialog_draw(&d, lit);
        shell_input *in = vkr_frame();
        int hit = vkr_dialog_hit(&d, in->x, in->y);
        if (in->quit) {
            choice = d.def;
        } else if (d.buttons == 0 && (in->key || in->left_click || in->right_click)) {
            choice = 0;
        } else if (in->key && is_confirm_key(in->key)) {
            choice = d.def;
        } else if (in->key && letter_button(&d, in->key, 0) >= 0) {
            choice = letter_button(&d, in->key, 0);
        } else {
            if (in->left_click && hit >= 0) {
                marked = hit;
                lit = hit;
            }
            if (in->left_release) {
                if (marked >= 0 && hit == marked) {
                    choice = marked;
                } else {
                    marked = -1;
                    lit = -1;
                }
            } else if (in->left_held && marked >= 0) {
                lit = hit == marked ? marked : -1;
            }
        }
    }
    vkr_frame_restore(&snap);
    vkr_frame_free(&snap);
    return choice;
}

// Notices given before the first frame (at start-up, or a launch before any screen): shown in order over
// that frame's picture; the same text once.
enum { NOTICES_WAITING = 4 };
static char s_pending_notice[NOTICES_WAITING][256];
static int s_pending_count = 0;

// The box's art and text are drawn through the picture's palette; without a picture a grey ramp stands
// in, so that the box can be read on any screen.
static void notice_box(const char *message)
{
    uint8_t keep[sizeof(g_bg.palette)];
    int stand_in = !g_bg.pixels;
    if (stand_in) {
        memcpy(keep, g_bg.palette, sizeof(keep));
        for (int i = 0; i < 256; i++) {
            memset(g_bg.palette + 3 * i, i, 3);
        }
    }
    if (!g_headless) {
        gp_dialog(message, 0);
    } else {
        vkr_dialog d;
        vkr_dialog_parse(message, 0, &d);
        saved_screen s;
        if (save_screen(&s) == 0) {
            vkr_cursor_unsave(s.fb);
            restore_screen(&s);
            if (g_text_hires) {
                vkr_text_cover(BOX_X0, BOX_Y0, BOX_X1, BOX_Y1);
            }
            dialog_draw(&d, -1);
            vkr_frame();
            restore_screen(&s);
            drop_screen(&s);
        }
    }
    if (stand_in) {
        memcpy(g_bg.palette, keep, sizeof(keep));
    }
}

void vkr_notice_pending(void)
{
    // Not over a video: its own texture is shown, not the menu picture the box is drawn into.
    if (s_pending_count == 0 || g_gvid_tx || g_gvid_fit >= 0) {
        return;
    }
    char waiting[NOTICES_WAITING][256];
    int n = s_pending_count;
    memcpy(waiting, s_pending_notice, sizeof(waiting));
    s_pending_count = 0;
    for (int i = 0; i < n; i++) {
        notice_box(waiting[i]);
    }
}

int vkr_notice(const char *message)
{
    if (!g_headless && !g_grd) {
        // Without a window (or in a program that opened none) there is nothing to show or wait on.
        return 0;
    }
    if (g_frame_no == 0) {
        for (int i = 0; i < s_pending_count; i++) {
            if (strcmp(s_pending_notice[i], message) == 0) {
                return 0;
            }
        }
        if (s_pending_count < NOTICES_WAITING) {
            snprintf(s_pending_notice[s_pending_count++], sizeof(s_pending_notice[0]), "%s", message);
        }
        return 0;
    }
    notice_box(message);
    return 0;
}
