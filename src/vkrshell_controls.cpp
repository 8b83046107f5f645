// vkrshell_controls -- the cockpit controls: the shell's device list and configuration, the control map's
// writing, and the two screens (device selection and the binding editor).
#include "vkrshell_internal.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath.h"
#include "smk.h"
#include "wincompat.h"

cc_device_list g_cc_list;
cc_config g_cc;
int g_cc_selected[CC_MAX_DEVICES];
int g_cc_current = 0;
int g_cc_custom = 0;
int g_cc_changed = 0;
vkr_logo g_cc_logo = {nullptr, 0};

namespace
{

enum {
    FONT = 33,  // every text of the screens
    WHITE = -1, // selectable
    RED = 16,   // selected
    GREY = 7,   // not selectable
    MAX_SELECTED = 4,
    BUTTON_LINES = 18, // button lines of the right panel
    NAME_WIDTH = 149,  // pixels the name being typed may take with its "_"
    NAME_CHARS = 61,   // characters the name may have before one more is typed
    CC_BACKGROUND = 3,
};

const char *const PAGE_NAMES[CC_PAGES] = {"Page One", "Page Two", "Page Three", "Page Four"};
const char *const CUSTOM_NAMES[5] = {"Default", "Custom 1", "Custom 2", "Custom 3", "Custom 4"};
// The direction labels of the axis rows, by the row's kind of axis x 2 + the invert bit.
const int AXIS_KIND[CC_AXIS_ROWS] = {0, 1, 1, 2, 1, 2, 3};
const char *const DIRECTION[8] = {"~-/+", "~+/-", "~L/R", "~R/L", "~D/U", "~U/D", "~I/O", "~O/I"};
// The modifier labels by the modifier bits 0..2 (no single key for the other values).
const char *const MODIFIER[5] = {"~--", "~Ctrl", "~Alt", "~--", "~Shft"};

int font_h(void)
{
    return gtext_h(FONT);
}

int width_of(const char *text)
{
    return text_width(vkr_font_row(FONT), text);
}

bool in_line(int y, int top)
{
    return y >= top && y < top + font_h();
}

// Whether the font has a glyph of non-zero width for c (the font entry's layout: vkrshell_internal.h).
bool has_glyph(unsigned char c)
{
    const shell_font *f = vkr_font_row(FONT);
    if (!f->data || f->len < VKR_FONT_MIN || c > 127) {
        return false;
    }
    const uint8_t *e = f->data + 16 + 4 * c;
    uint64_t o = e[0] | static_cast<uint64_t>(e[1]) << 8 | static_cast<uint64_t>(e[2]) << 16;
    if (o + 4 > static_cast<uint64_t>(f->len)) {
        return false;
    }
    int w = f->data[o] | f->data[o + 1] << 8;
    return w > 0 && o + 4 + static_cast<uint64_t>(w) * f->data[8] <= static_cast<uint64_t>(f->len);
}

void dialog(const char *message)
{
    vkr_frame_dialog(message, 0);
}

int keyboard_index(void)
{
    return cc_find(&g_cc_list, "keyboard");
}

int selected_count(void)
{
    int n = 0;
    for (int d = 0; d < g_cc_list.count; d++) {
        n += g_cc_selected[d] != 0;
    }
    return n;
}

} // namespace

// The shell's side of the configuration

const char *vkr_cc_pelux(void)
{
    static char folder[DP_PATH_MAX];
    if (dp_resolve("PELUX", folder, sizeof folder) != 0) {
        snprintf(folder, sizeof folder, "%s/%s", g_dir, "PELUX");
    }
    return folder;
}

void vkr_cc_cpc_path(int n, char *path, size_t size)
{
    const char *folder = vkr_cc_pelux();
    snprintf(path, size, "%s/CONFIG%02d.CPC", folder, n);
    if (kz7_is_file(path)) {
        return;
    }
    snprintf(path, size, "%s/config%02d.cpc", folder, n);
    if (!kz7_is_file(path)) {
        snprintf(path, size, "%s/CONFIG%02d.CPC", folder, n);
    }
}

int vkr_cc_load(int n)
{
    g_cc_custom = n;
    char path[DP_PATH_MAX];
    vkr_cc_cpc_path(n, path, sizeof path);
    static cc_config scratch;
    if (cc_load(&scratch, path, &g_cc_list) != 0) {
        return -1;
    }
    g_cc = scratch;
    cc_select_from(&g_cc, &g_cc_list, g_cc_selected);
    for (const auto &page : g_cc.pages) {
        for (const cc_binding &b : page) {
            if (b.device >= 0 && b.device < g_cc_list.count) {
                g_cc_current = b.device;
            }
        }
    }
    return 0;
}

int vkr_cc_write(void)
{
    static char map[VKR_CC_MAP_BYTES];
    size_t length = cc_generate(&g_cc, &g_cc_list, map, sizeof map);
    if (length == 0) {
        dialog("Error: Sim can not|handle that many controls.#Ok");
        return -1;
    }
    char map_path[DP_PATH_MAX], backup_path[DP_PATH_MAX];
    snprintf(map_path, sizeof map_path, "%s/INPUT.MAP", g_dir);
    snprintf(backup_path, sizeof backup_path, "%s/INPUT.BAK", g_dir);
    if (cc_write_map(map_path, backup_path, map, length) != 0) {
        fprintf(stderr, "vkr: %s could not be written; the old map stays\n", map_path);
        vkr_say_in_way(map_path);
        dialog("Error: INPUT.MAP could|not be written.#Ok");
        return -1;
    }
    char cpc_path[DP_PATH_MAX];
    vkr_cc_cpc_path(g_cc_custom, cpc_path, sizeof cpc_path);
    if (cc_save(&g_cc, cpc_path, &g_cc_list) != 0) {
        fprintf(stderr, "vkr: %s could not be written\n", cpc_path);
        vkr_say_in_way(cpc_path);
        dialog("Error: the configuration|could not be saved.#Ok");
        return -1;
    }
    dialog("Cockpit Control Configured.#Ok");
    return 0;
}

void cc_frame(void)
{
    draw_bg();
    vkr_frame_logo_draw(&g_cc_logo);
    memset(g_fb + 105 * VKR_PITCH, 0, static_cast<size_t>(VKR_H - 105) * VKR_PITCH);
    text_layer_cull(0, 105, VKR_W, VKR_H);
    const uint8_t *red = g_bg.palette + 3 * vkr_palette_nearest(255, 16, 24);  // the panel's red
    for (int y = 120; y <= 470; y++) {
        for (int x : {172, 477}) {
            memcpy(g_fb + y * VKR_PITCH + 3 * x, red, 3);
        }
    }
}

// The screens

namespace
{

// The binding editor's own state.
struct editor {
    int page;
    int row;         // selected row, -1 none
    int second;      // 1 when the second part of a pair row is active
    int scroll;      // first button shown in the right panel
    int naming;      // 1 while the name is typed
    char name[CC_NAME_SIZE];
};

cc_binding *row_binding(editor *e, int row)
{
    return &g_cc.pages[e->page][row];
}

const cc_device *current_device(void)
{
    return g_cc_current >= 0 && g_cc_current < g_cc_list.count ? &g_cc_list.devices[g_cc_current] : nullptr;
}

// The description of a row split at a pair's '/': the first part, and the second part from the '/' (empty
// for other rows).
void describe_row(const cc_binding *b, char *first, char *second)
{
    cc_describe(b, &g_cc_list, first, VKR_TEXT_CHARS);
    second[0] = 0;
    char *slash = b->kind == CC_KIND_PAIR ? strchr(first, '/') : nullptr;
    if (slash) {
        snprintf(second, VKR_TEXT_CHARS, "%s", slash);
        *slash = 0;
    }
}

void draw_rows(const editor *e)
{
    for (int r = 0; r < CC_NAMED_ROWS; r++) {
        int y = 132 + 11 * r;
        const cc_binding *b = &g_cc.pages[e->page][r];
        uint32_t mods = static_cast<uint32_t>(b->mods_a);
        gtext(FONT, 175, y, CC_LABEL[r], GREY);
        if (r < CC_AXIS_ROWS) {
            gtext(FONT, 248, y, DIRECTION[AXIS_KIND[r] * 2 + ((mods & CC_MOD_INVERT) ? 1 : 0)], WHITE);
        }
        uint32_t m = mods & CC_MOD_HELD;
        gtext(FONT, 270, y, MODIFIER[m <= 4 ? m : 0], WHITE);
        char first[VKR_TEXT_CHARS], second[VKR_TEXT_CHARS];
        describe_row(b, first, second);
        bool selected = e->row == r;
        gtext(FONT, 285, y, first, selected && !e->second ? RED : WHITE);
        if (second[0]) {
            gtext(FONT, 286 + width_of(first), y, second, selected && e->second ? RED : WHITE);
        }
    }
}

void draw_device_panel(const editor *e)
{
    const cc_device *dev = current_device();
    if (!dev) {
        return;
    }
    gtext(FONT, 480, 110, dev->name, GREY);
    gtext(FONT, 480, 132, "---Directional---", GREY);
    bool axes_open = e->row >= 0 && g_cc.pages[e->page][e->row].kind != CC_KIND_BUTTON;
    for (int i = 0; i < dev->axis_count && i < 7; i++) {
        gtext(FONT, 480, 154 + 11 * i, dev->axes[i].label, axes_open ? WHITE : GREY);
    }
    gtext(FONT, 480, 242, "---Buttons---", GREY);
    for (int j = 0; j < BUTTON_LINES && e->scroll + j < dev->button_count; j++) {
        gtext(FONT, 480, 264 + 11 * j, dev->buttons[e->scroll + j].label, e->row >= 0 ? WHITE : GREY);
    }
    if (dev->button_count > BUTTON_LINES) {
        gtext(FONT, 600, 264, "\x01", e->scroll > 0 ? WHITE : GREY);
        gtext(FONT, 600, 451, "\x02", e->scroll < dev->button_count - BUTTON_LINES ? WHITE : GREY);
    }
}

void draw_left_panel(const editor *e)
{
    gtext(FONT, 0, 110, "INPUT DEVICES", GREY);
    for (int k = 0; k < g_cc_list.count; k++) {
        if (g_cc_selected[k]) {
            gtext(FONT, 0, 132 + 11 * k, g_cc_list.devices[k].name, k == g_cc_current ? RED : WHITE);
        }
    }
    gtext(FONT, 0, 275, "Current Config:", GREY);
    gtext(FONT, 90, 275, CUSTOM_NAMES[g_cc_custom >= 0 && g_cc_custom <= 4 ? g_cc_custom : 0], GREY);
    if (e->naming) {
        char shown[CC_NAME_SIZE + 1];
        snprintf(shown, sizeof shown, "%s_", e->name);
        gtext(FONT, 20, 286, shown, WHITE);
    } else {
        gtext(FONT, 20, 286, g_cc.name, WHITE);
    }
    for (int n = 1; n <= 4; n++) {
        char line[32];
        snprintf(line, sizeof line, "Load Custom %d", n);
        gtext(FONT, 0, 308 + 11 * (n - 1), line, WHITE);
        snprintf(line, sizeof line, "Save Custom %d", n);
        gtext(FONT, 0, 363 + 11 * (n - 1), line, WHITE);
    }
    gtext(FONT, 0, 418, "RESET DEFAULTS", WHITE);
    gtext(FONT, 0, 440, "ACCEPT CONFIG AND EXIT", WHITE);
    gtext(FONT, 0, 462, "ABORT", WHITE);
}

void draw_editor(const editor *e, const shell_input *in)
{
    cc_frame();
    gtext(FONT, 175, 110, "GAME CONTROLS", GREY);
    gtext(FONT, 285, 110, PAGE_NAMES[e->page], GREY);
    gtext(FONT, 375, 110, "NEXT PAGE", WHITE);
    draw_rows(e);
    draw_device_panel(e);
    draw_left_panel(e);
    if (g_headless) {
        vkr_draw_cursor(in->x, in->y);
    }
}

void merge_defaults(void)
{
    cc_merge_defaults(&g_cc, vkr_cc_pelux(), &g_cc_list, g_cc_selected);
}

// Naming: typed characters, Backspace, and the keys and clicks that end it. The name may not grow past
// NAME_WIDTH pixels with its "_"; '~' (the centring mark) and characters without a glyph are refused.
void naming_input(editor *e, const shell_input *in)
{
    for (const char *p = in->text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        size_t len = strlen(e->name);
        if (c <= 31 || c == '~' || len > NAME_CHARS || (c != ' ' && !has_glyph(c))) {
            continue;
        }
        char wider[CC_NAME_SIZE + 2];
        snprintf(wider, sizeof wider, "%s%c_", e->name, c);
        if (width_of(wider) <= NAME_WIDTH) {
            e->name[len] = static_cast<char>(c);
            e->name[len + 1] = 0;
        }
    }
    if (in->key == SDLK_BACKSPACE && e->name[0]) {
        e->name[strlen(e->name) - 1] = 0;
    }
    if (in->key == SDLK_RETURN || in->key == SDLK_KP_ENTER || in->key == SDLK_ESCAPE || in->left_click ||
        in->right_click) {
        e->naming = 0;
        snprintf(g_cc.name, sizeof g_cc.name, "%s", e->name);
        vkr_text_input(0);
        if (getenv("VKR_EVENTS")) {
            printf("cc: name '%s'\n", g_cc.name);
            fflush(stdout);
        }
    }
}

void start_naming(editor *e)
{
    e->naming = 1;
    snprintf(e->name, sizeof e->name, "%s", g_cc.name);
    vkr_text_input(1);
}

// The next control of the device after c (axes or buttons), from none to the first; -1 past the last.
int step_control(const cc_device *dev, int axes, int c)
{
    int count = axes ? dev->axis_count : dev->button_count;
    int next = c < 0 ? 0 : c + 1;
    return next < count ? next : -1;
}

void unbind_row(editor *e, int r)
{
    cc_binding *b = row_binding(e, r);
    b->device = -1;
    b->control_a = b->control_b = -1;
    b->mods_a = b->mods_b = 0;
    if (b->kind == CC_KIND_PAIR) {
        b->kind = CC_KIND_AXIS;
    }
    e->row = r;
    e->second = 0;
}

// A left click on the first part of the selected row: the row goes to the current device and its first
// control steps on. A row bound to another device loses both controls first; an unbound one steps on from
// the control it kept.
void step_first(editor *e, int r)
{
    const cc_device *dev = current_device();
    cc_binding *b = row_binding(e, r);
    if (!dev) {
        return;
    }
    if (b->device != -1 && b->device != g_cc_current) {
        b->control_a = b->control_b = -1;
        if (b->kind == CC_KIND_PAIR && r < CC_AXIS_ROWS && dev->button_count == 0) {
            b->kind = CC_KIND_AXIS;
        }
    }
    b->device = g_cc_current;
    b->control_a = step_control(dev, b->kind == CC_KIND_AXIS, b->control_a);
    if (b->control_a < 0) {
        b->device = -1;
    }
}

void row_click(editor *e, const shell_input *in, int r)
{
    cc_binding *b = row_binding(e, r);
    int x = in->x;
    if (r < CC_AXIS_ROWS && x >= 238 && x <= 257) {
        b->mods_a = static_cast<int32_t>(static_cast<uint32_t>(b->mods_a) ^ CC_MOD_INVERT);
        return;
    }
    if (x >= 260 && x <= 279) {
        uint32_t m = static_cast<uint32_t>(b->mods_a) & CC_MOD_HELD;
        uint32_t next = m == 0             ? CC_MOD_CTRL
                        : m == CC_MOD_CTRL ? CC_MOD_ALT
                        : m == CC_MOD_ALT  ? CC_MOD_SHIFT
                                           : 0u;
        b->mods_a = static_cast<int32_t>((static_cast<uint32_t>(b->mods_a) & ~CC_MOD_HELD) | next);
        return;
    }
    char first[VKR_TEXT_CHARS], second[VKR_TEXT_CHARS];
    describe_row(b, first, second);
    // A pair row's first part is as wide as its text (all of it when there is no '/'); its second part
    // takes the 50 pixels after that, drawn or not.
    int fw = width_of(first);
    bool pair = b->kind == CC_KIND_PAIR;
    bool on_first = pair ? x >= 285 && x < 285 + fw : x >= 285 && x <= 384;
    bool on_second = pair && x >= 286 + fw && x < 336 + fw;
    if (on_first) {
        if (in->right_click) {
            unbind_row(e, r);
        } else if (e->row == r && !e->second) {
            step_first(e, r);
        } else {
            e->row = r;
            e->second = 0;
        }
    } else if (on_second) {
        if (in->right_click) {
            unbind_row(e, r);
            b->kind = CC_KIND_AXIS;
        } else {
            const cc_device *dev = current_device();
            if (e->row == r && e->second && b->device == g_cc_current && dev) {
                b->control_b = step_control(dev, 0, b->control_b);
            }
            e->row = r;
            e->second = 1;
        }
    }
}

// With a row selected: a click on an axis or a button of the right panel binds the row to it.
void panel_click(editor *e, const shell_input *in)
{
    const cc_device *dev = current_device();
    if (e->row < 0 || !dev || in->x < 480 || in->x > 579) {
        return;
    }
    cc_binding *b = row_binding(e, e->row);
    for (int i = 0; i < dev->axis_count && i < 7; i++) {
        if (in_line(in->y, 154 + 11 * i) && b->kind != CC_KIND_BUTTON) {
            *b = {CC_KIND_AXIS, g_cc_current, b->mods_a, b->mods_b, i, -1};
            e->second = 0;
            return;
        }
    }
    for (int j = 0; j < BUTTON_LINES && e->scroll + j < dev->button_count; j++) {
        if (!in_line(in->y, 264 + 11 * j)) {
            continue;
        }
        int button = e->scroll + j;
        bool other_device = b->device != g_cc_current;
        if (e->second) {
            if (other_device) {
                b->control_a = -1;
            }
            b->device = g_cc_current;
            b->control_b = button;
            e->second = b->control_a >= 0;
        } else {
            if (b->kind == CC_KIND_AXIS) {
                b->kind = CC_KIND_PAIR;
                b->control_b = -1;
            }
            if (other_device) {
                b->control_b = -1;
            }
            b->device = g_cc_current;
            b->control_a = button;
            e->second = b->kind == CC_KIND_PAIR && b->control_b < 0;
        }
        return;
    }
}

void scroll_click(editor *e, const shell_input *in)
{
    const cc_device *dev = current_device();
    int step = in->right_click ? 2 : 1;
    if (in_line(in->y, 264)) {
        e->scroll -= step;
    } else if (in_line(in->y, 451)) {
        e->scroll += step;
    }
    int max = dev && dev->button_count > BUTTON_LINES ? dev->button_count - BUTTON_LINES : 0;
    e->scroll = e->scroll < 0 ? 0 : (e->scroll > max ? max : e->scroll);
}

void save_custom(int n)
{
    g_cc_custom = n;
    if (strcmp(g_cc.name, "Default Config") == 0 || strncmp(g_cc.name, "Custom Config #", 15) == 0) {
        snprintf(g_cc.name, sizeof g_cc.name, "Custom Config #%d", n);
    }
    char path[DP_PATH_MAX], message[VKR_DIALOG_TEXT];
    vkr_cc_cpc_path(n, path, sizeof path);
    if (cc_save(&g_cc, path, &g_cc_list) == 0) {
        snprintf(message, sizeof message, "Configuration %d Saved.#Ok", n);
    } else {
        fprintf(stderr, "vkr: %s could not be written\n", path);
        vkr_say_in_way(path);
        snprintf(message, sizeof message, "Error: Configuration %d|could not be saved.#Ok", n);
    }
    dialog(message);
}

enum { EDITOR_STAY, EDITOR_LEAVE };

// The left panel's clicks: devices, the name, loading and saving, reset, accept and abort.
int left_click(editor *e, const shell_input *in)
{
    int x = in->x, y = in->y;
    for (int k = 0; k < g_cc_list.count; k++) {
        if (x <= 99 && g_cc_selected[k] && in_line(y, 132 + 11 * k)) {
            g_cc_current = k;
            e->scroll = 0;
            return EDITOR_STAY;
        }
    }
    if (x >= 20 && x <= 169 && in_line(y, 286)) {
        start_naming(e);
        return EDITOR_STAY;
    }
    for (int n = 1; n <= 4; n++) {
        if (x < width_of("Load Custom 1") && in_line(y, 308 + 11 * (n - 1))) {
            vkr_cc_load(n);
            e->page = 0;
            e->row = -1;
            return EDITOR_STAY;
        }
        if (x < width_of("Save Custom 1") && in_line(y, 363 + 11 * (n - 1))) {
            save_custom(n);
            return EDITOR_STAY;
        }
    }
    if (x < width_of("RESET DEFAULTS") && in_line(y, 418)) {
        merge_defaults();
    } else if (x < width_of("ACCEPT CONFIG AND EXIT") && in_line(y, 440)) {
        vkr_cc_write();
        return EDITOR_LEAVE;
    } else if (x < width_of("ABORT") && in_line(y, 462)) {
        return EDITOR_LEAVE;
    }
    return EDITOR_STAY;
}

int editor_click(editor *e, const shell_input *in)
{
    int x = in->x, y = in->y;
    if (x >= 375 && x < 375 + width_of("NEXT PAGE") && in_line(y, 110)) {
        e->page = (e->page + 1) % CC_PAGES;
        return EDITOR_STAY;
    }
    for (int r = 0; r < CC_NAMED_ROWS; r++) {
        if (x >= 175 && x <= 476 && in_line(y, 132 + 11 * r)) {
            row_click(e, in, r);
            return EDITOR_STAY;
        }
    }
    if (x >= 480 && x <= 579) {
        panel_click(e, in);
        return EDITOR_STAY;
    }
    if (x >= 600 && x <= 609) {
        scroll_click(e, in);
        return EDITOR_STAY;
    }
    return left_click(e, in);
}

// Screen 2: the binding editor. Leaves the screens.
void binding_editor(void)
{
    editor e = {0, -1, 0, 0, 0, {0}};
    shell_input idle = g_in;
    const shell_input *in = &idle;
    for (;;) {
        draw_editor(&e, in);
        in = vkr_frame();
        if (in->quit) {
            if (e.naming) {
                vkr_text_input(0);
            }
            return;
        }
        if (e.naming) {
            naming_input(&e, in);
            continue;
        }
        if (in->key == SDLK_ESCAPE) {
            return;
        }
        if ((in->left_click || in->right_click) && editor_click(&e, in) == EDITOR_LEAVE) {
            return;
        }
    }
}

void draw_selection(const shell_input *in)
{
    cc_frame();
    gtext(FONT, 0, 110, "Current Config:", GREY);
    gtext(FONT, 80, 110, g_cc.name, GREY);
    gtext(FONT, 0, 132, "SELECT INPUT DEVICES", GREY);
    int full = selected_count() >= MAX_SELECTED;
    for (int k = 0; k < g_cc_list.count; k++) {
        gtext(FONT, 0, 154 + 11 * k, g_cc_list.devices[k].name,
              g_cc_selected[k] ? RED
              : full           ? GREY
                               : WHITE);
    }
    gtext(FONT, 0, 400, "ACCEPT", WHITE);
    gtext(FONT, 0, 422, "CUSTOM CONFIGURATION", WHITE);
    gtext(FONT, 0, 444, "ABORT", WHITE);
    gtext(FONT, 320, 250, "~WHITE = Selectable Option", WHITE);
    gtext(FONT, 320, 272, "~RED = Selected Option", RED);
    gtext(FONT, 320, 294, "~GREY = Unselectable", GREY);
    if (g_headless) {
        vkr_draw_cursor(in->x, in->y);
    }
}

// Screen 1: the device selection.
void device_selection(void)
{
    shell_input idle = g_in;
    const shell_input *in = &idle;
    int keyboard = keyboard_index();
    for (;;) {
        draw_selection(in);
        in = vkr_frame();
        if (in->quit || in->key == SDLK_ESCAPE) {
            return;
        }
        if (!(in->left_click || in->right_click) || in->x > 99) {
            continue;
        }
        for (int k = 0; k < g_cc_list.count; k++) {
            if (k != keyboard && in_line(in->y, 154 + 11 * k)) {
                if (g_cc_selected[k]) {
                    g_cc_selected[k] = 0;
                    g_cc_changed = 1;
                } else if (selected_count() < MAX_SELECTED) {
                    g_cc_selected[k] = 1;
                    g_cc_changed = 1;
                }
            }
        }
        if (in_line(in->y, 400)) {
            if (g_cc_changed) {
                merge_defaults();
                vkr_cc_write();
            }
            return;
        }
        if (in_line(in->y, 422)) {
            merge_defaults();
            binding_editor();
            return;
        }
        if (in_line(in->y, 444)) {
            return;
        }
    }
}

} // namespace

void vkr_cockpit_controls(void)
{
    cc_drivers_load(&g_cc_list, vkr_cc_pelux(), 1);
    int keyboard = keyboard_index();
    if (keyboard < 0) {
        dialog("Error: keyboard.dll not found.#Ok");
        return;
    }
    cc_clear(&g_cc);
    for (cc_device_slot &s : g_cc.slots) {
        s = {-1, {0}};
    }
    memset(g_cc.name, 0, sizeof g_cc.name);
    snprintf(g_cc.name, sizeof g_cc.name, "NO CONFIG");
    memset(g_cc_selected, 0, sizeof g_cc_selected);
    g_cc_selected[keyboard] = 1;
    g_cc_current = keyboard;
    g_cc_custom = 0;
    vkr_cc_load(0);
    g_cc_changed = 0;
    int menu_bg = g_bg_entry;
    load_bg(CC_BACKGROUND);
    g_cc_logo = {open_smk(), g_now};

    device_selection();

    smk_close(g_cc_logo.video);
    g_cc_logo = {nullptr, 0};
    load_bg(menu_bg);
}
