// vkrshell_text -- the shell's text layer: bitmap fonts, the text queue and its covers, glyph and string textures.
#include "vkrshell_internal.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ttext.h"

shell_font g_gfont[VKR_FONT_ROWS];
text_item g_text[VKR_TEXT_ITEMS];
int g_ntext;
text_cover g_tcover[VKR_TEXT_COVERS];
int g_ntcover;

// Rows of g_gfont already asked of the database, so that a missing entry is not read every frame.
static bool g_gfont_tried[VKR_FONT_ROWS];

// A cached bitmap glyph texture.
struct gcache_entry {
    const shell_font *font;
    int code;
    int colour;
    int palette_hash;
    SDL_Texture *texture;
    int w, h;
};

// A cached TrueType string texture, drawn where the bitmap font would have put the string.
struct vcache_entry {
    const shell_font *font;
    char text[VKR_TEXT_CHARS];
    uint8_t rgb[3];
    float scale; // output pixels per logical pixel
    SDL_Texture *texture;
    int w, h;             // texture pixels
    float x_off, y_off;   // logical pixels
};

static gcache_entry g_gcache[VKR_GLYPH_CACHE];
static int g_ngcache;
static vcache_entry g_vcache[VKR_STRING_CACHE];
static int g_nvcache;

// The cap box of the font measured last.
static const shell_font *g_cap_font;
static int g_cap_top, g_cap_rows;

// A glyph as found in its font: null pixels for a missing one.
struct glyph_ref {
    const uint8_t *pixels; // w x h indices
    int w, h;
};

static int font_loaded(const shell_font *f)
{
    return f && f->data && f->len >= VKR_FONT_MIN;
}

static int font_height(const shell_font *f)
{
    return f->data[8];
}

// The glyph of character c. A glyph whose offset leaves no room for its width word, or whose pixels run
// past the end of the entry, is missing.
static glyph_ref font_glyph(const shell_font *f, unsigned char c)
{
    glyph_ref g = {nullptr, 0, font_height(f)};
    const uint8_t *e = f->data + 16 + 4 * (c & 0x7F);
    uint64_t o = e[0] | static_cast<uint64_t>(e[1]) << 8 | static_cast<uint64_t>(e[2]) << 16;
    uint64_t len = static_cast<uint64_t>(f->len);
    if (o + 4 > len) {
        return g;
    }
    int w = f->data[o] | f->data[o + 1] << 8;
    if (o + 4 + static_cast<uint64_t>(w) * static_cast<uint64_t>(g.h) > len) {
        return g;
    }
    g.pixels = f->data + o + 4;
    g.w = w;
    return g;
}

// The palette index a glyph pixel is drawn in: the ink replaced by a non-negative override (its low byte).
static int ink_index(int index, int colour)
{
    return index == 1 && colour >= 0 ? (colour & 0xFF) : index;
}

int vkr_font_load(int n, shell_font *font)
{
    font->data = nullptr;
    font->len = 0;
    uint8_t *bytes = nullptr;
    int len = shelldb_entry(&g_db, n, &bytes);
    if (len < VKR_FONT_MIN) {
        free(bytes);
        return -1;
    }
    font->data = bytes;
    font->len = len;
    return 0;
}

shell_font *vkr_font_row(int n)
{
    if (n < 0 || n >= VKR_FONT_ROWS) {
        return &g_gfont[0];
    }
    if (!g_gfont[n].data && !g_gfont_tried[n]) {
        g_gfont_tried[n] = true;
        vkr_font_load(n, &g_gfont[n]);
    }
    return &g_gfont[n];
}

void vkr_font_forget(void)
{
    vkr_text_cache_free();
    for (int i = 0; i < VKR_FONT_ROWS; i++) {
        free(g_gfont[i].data);
        g_gfont[i] = {nullptr, 0};
        g_gfont_tried[i] = false;
    }
}

int vkr_palette_hash(const uint8_t *palette)
{
    uint32_t h = 0;
    for (int i = 0; i < 256; i++) {
        const uint8_t *p = palette + 3 * i;
        h = h * 31u + (p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16);
    }
    return static_cast<int>(h);
}

int text_width(const shell_font *font, const char *text)
{
    if (!font_loaded(font) || !text) {
        return 0;
    }
    int w = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        glyph_ref g = font_glyph(font, *p);
        w += g.pixels ? g.w : VKR_MISSING_ADVANCE;
    }
    return w;
}

int text_glyph_width(const shell_font *font, int c)
{
    if (!font_loaded(font) || c < 0 || c > 127) {
        return 0;
    }
    glyph_ref g = font_glyph(font, static_cast<unsigned char>(c));
    return g.pixels ? g.w : 0;
}

// Paints the glyphs into g_fb through the current background's palette, pixel by pixel inside the picture.
static void paint_text(const shell_font *font, int x, int y, const char *text, int colour)
{
    const uint8_t *pal = g_bg.palette;
    int transparent = font->data[12];
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        glyph_ref g = font_glyph(font, *p);
        if (!g.pixels) {
            x += VKR_MISSING_ADVANCE;
            continue;
        }
        for (int j = 0; j < g.h; j++) {
            int ty = y + j;
            if (ty < 0 || ty >= VKR_H) {
                continue;
            }
            for (int i = 0; i < g.w; i++) {
                int tx = x + i;
                int index = g.pixels[j * g.w + i];
                if (tx < 0 || tx >= VKR_W || index == transparent) {
                    continue;
                }
                const uint8_t *c = pal + 3 * ink_index(index, colour);
                uint8_t *d = g_fb + (ty * VKR_W + tx) * 3;
                d[0] = c[0];
                d[1] = c[1];
                d[2] = c[2];
            }
        }
        x += g.w;
    }
}

void draw_text(shell_font *font, int x, int y, const char *text, int colour)
{
    if (!font_loaded(font) || !text) {
        return;
    }
    if (!g_text_hires) {
        paint_text(font, x, y, text, colour);
        return;
    }
    if (g_ntext >= VKR_TEXT_ITEMS) {
        return;
    }
    text_item *it = &g_text[g_ntext++];
    it->font = font;
    it->x = x;
    it->y = y;
    it->ink = colour;
    snprintf(it->text, sizeof it->text, "%s", text);
    memcpy(it->palette, g_bg.palette, sizeof it->palette);
    it->palette_hash = vkr_palette_hash(it->palette);
}

void gtext(int n, int x, int y, const char *text, int colour)
{
    if (!text) {
        return;
    }
    shell_font *f = vkr_font_row(n);
    int tildes = 0;
    while (*text == '<' || *text == '~') {
        tildes += *text == '~';
        text++;
    }
    if (tildes) {
        int w = text_width(f, text);
        x -= tildes * (w / 2);
    }
    draw_text(f, x, y, text, colour);
}

void gp_obj_text(int n, int x, int y, const char *text)
{
    if (!text) {
        return;
    }
    shell_font *f = n >= 0 && n < VKR_FONT_ROWS ? vkr_font_row(n) : &g_gfont[0];
    if (*text == '~') {
        text++;
        x -= text_width(f, text) / 2;
    }
    draw_text(f, x, y, text, -1);
}

int gtext_h(int n)
{
    shell_font *f = vkr_font_row(n);
    if (f->data && f->len > 12) {
        return f->data[8] | f->data[9] << 8;
    }
    return 16;
}

void gl_header(const char *a, const char *b)
{
    shell_font *f = vkr_font_row(28);
    if (a) {
        draw_text(f, 320 - text_width(f, a) / 2, 4, a, 6);
    }
    if (b) {
        draw_text(f, 320 - text_width(f, b) / 2, 28, b, 6);
    }
}

// The height the layer gives an item: its font's, or 10 for a font that is not loaded.
static int item_height(const text_item *it)
{
    return font_loaded(it->font) ? font_height(it->font) : 10;
}

void text_layer_cull(int x0, int y0, int x1, int y1)
{
    int kept = 0;
    for (int i = 0; i < g_ntext; i++) {
        const text_item *it = &g_text[i];
        int h = item_height(it);
        bool hidden = it->x >= x0 && it->x < x1 && it->y >= y0 && it->y < y1 && it->y + h <= y1;
        if (!hidden) {
            if (kept != i) {
                g_text[kept] = g_text[i];
            }
            kept++;
        }
    }
    g_ntext = kept;
}

void vkr_text_cover(int x0, int y0, int x1, int y1)
{
    // Items wholly inside the new cover go at once; the older covers keep hiding the same items.
    int before[VKR_TEXT_ITEMS + 1]; // kept items standing before each old position
    int kept = 0;
    for (int i = 0; i < g_ntext; i++) {
        before[i] = kept;
        const text_item *it = &g_text[i];
        int w = text_width(it->font, it->text);
        int h = item_height(it);
        bool inside = it->x >= x0 && it->y >= y0 && it->x + w <= x1 && it->y + h <= y1;
        if (!inside) {
            if (kept != i) {
                g_text[kept] = g_text[i];
            }
            kept++;
        }
    }
    before[g_ntext] = kept;
    for (int c = 0; c < g_ntcover; c++) {
        int old = g_tcover[c].count;
        g_tcover[c].count = old < 0 ? 0 : before[old > g_ntext ? g_ntext : old];
    }
    g_ntext = kept;
    if (g_ntcover >= VKR_TEXT_COVERS) {
        return;
    }
    g_tcover[g_ntcover++] = {x0, y0, x1, y1, g_ntext};
}

// Scale3x (AdvMAME3x) of a w x h picture of 32-bit pixels into out (3w x 3h); neighbours outside the
// picture take the nearest edge pixel.
static void scale3x(const uint32_t *in, int w, int h, uint32_t *out)
{
    auto at = [&](int i, int j) {
        i = i < 0 ? 0 : i >= w ? w - 1 : i;
        j = j < 0 ? 0 : j >= h ? h - 1 : j;
        return in[j * w + i];
    };
    const int ow = 3 * w;
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w; i++) {
            uint32_t A = at(i - 1, j - 1), B = at(i, j - 1), C = at(i + 1, j - 1);
            uint32_t D = at(i - 1, j), E = at(i, j), F = at(i + 1, j);
            uint32_t G = at(i - 1, j + 1), H = at(i, j + 1), I = at(i + 1, j + 1);
            uint32_t e[9];
            for (uint32_t &v : e) {
                v = E;
            }
            if (B != H && D != F) {
                e[0] = D == B ? D : E;
                e[1] = (D == B && E != C) || (B == F && E != A) ? B : E;
                e[2] = B == F ? F : E;
                e[3] = (D == B && E != G) || (D == H && E != A) ? D : E;
                e[5] = (B == F && E != I) || (H == F && E != C) ? F : E;
                e[6] = D == H ? D : E;
                e[7] = (D == H && E != I) || (H == F && E != G) ? H : E;
                e[8] = H == F ? F : E;
            }
            uint32_t *o = out + (3 * j) * ow + 3 * i;
            for (int r = 0; r < 3; r++) {
                for (int s = 0; s < 3; s++) {
                    o[r * ow + s] = e[r * 3 + s];
                }
            }
        }
    }
}

// A static ABGR8888 texture of w x h pixels (bytes R, G, B, A in memory), blended; null on failure.
static SDL_Texture *rgba_texture(SDL_Renderer *r, const uint32_t *pixels, int w, int h, bool linear)
{
    SDL_Texture *t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) {
        return nullptr;
    }
    SDL_UpdateTexture(t, nullptr, pixels, w * 4);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, linear ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    return t;
}

static uint32_t rgba(const uint8_t *rgb, uint8_t alpha)
{
    // ABGR8888 is a packed format: R in the low byte, so the bytes in memory read R, G, B, A.
    return rgb[0] | static_cast<uint32_t>(rgb[1]) << 8 | static_cast<uint32_t>(rgb[2]) << 16 |
           static_cast<uint32_t>(alpha) << 24;
}

static void gcache_flush(void)
{
    for (int i = 0; i < g_ngcache; i++) {
        SDL_DestroyTexture(g_gcache[i].texture);
    }
    g_ngcache = 0;
}

static void vcache_flush(void)
{
    for (int i = 0; i < g_nvcache; i++) {
        SDL_DestroyTexture(g_vcache[i].texture);
    }
    g_nvcache = 0;
}

void vkr_text_cache_free(void)
{
    gcache_flush();
    vcache_flush();
    g_cap_font = nullptr;
}

// The cached texture of one glyph in the item's override and palette, made on a miss; null when it
// cannot be made.
static SDL_Texture *glyph_texture(SDL_Renderer *r, const text_item *it, int code, const glyph_ref &g)
{
    for (int i = 0; i < g_ngcache; i++) {
        const gcache_entry &e = g_gcache[i];
        if (e.font == it->font && e.code == code && e.colour == it->ink && e.palette_hash == it->palette_hash) {
            return e.texture;
        }
    }
    if (g_ngcache >= VKR_GLYPH_CACHE) {
        gcache_flush();
    }
    const bool smooth = getenv("KZ7_TEXT_SMOOTH") != nullptr; // Scale3x glyphs, drawn with linear filtering
    const int transparent = it->font->data[12];
    const size_t n = static_cast<size_t>(g.w) * static_cast<size_t>(g.h);
    uint32_t *img = static_cast<uint32_t *>(malloc(n * 4 * (smooth ? 10 : 1)));
    if (!img) {
        return nullptr;
    }
    for (size_t k = 0; k < n; k++) {
        int index = g.pixels[k];
        img[k] = index == transparent ? 0 : rgba(it->palette + 3 * ink_index(index, it->ink), 255);
    }
    SDL_Texture *t;
    if (smooth) {
        scale3x(img, g.w, g.h, img + n);
        t = rgba_texture(r, img + n, 3 * g.w, 3 * g.h, true);
    } else {
        t = rgba_texture(r, img, g.w, g.h, false);
    }
    free(img);
    if (t) {
        g_gcache[g_ngcache++] = {it->font, code, it->ink, it->palette_hash, t, g.w, g.h};
    }
    return t;
}

static void draw_bitmap_item(SDL_Renderer *r, const text_item *it)
{
    float pen = static_cast<float>(it->x);
    const float h = static_cast<float>(font_height(it->font));
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(it->text); *p; p++) {
        glyph_ref g = font_glyph(it->font, *p);
        if (!g.pixels) {
            pen += static_cast<float>(VKR_MISSING_ADVANCE);
            continue;
        }
        if (g.w == 0) {
            continue;
        }
        SDL_Texture *t = g.h > 0 ? glyph_texture(r, it, *p & 0x7F, g) : nullptr;
        if (t) {
            SDL_FRect dst = {pen, static_cast<float>(it->y), static_cast<float>(g.w), h};
            SDL_RenderTexture(r, t, nullptr, &dst);
        }
        pen += static_cast<float>(g.w);
    }
}

void text_layer_draw(SDL_Renderer *renderer)
{
    if (!renderer) {
        return;
    }
    for (int i = 0; i < g_ntext; i++) {
        const text_item *it = &g_text[i];
        if (!font_loaded(it->font)) {
            continue;
        }
        if (!vec_text(renderer, it)) {
            draw_bitmap_item(renderer, it);
        }
    }
}

// Output pixels per logical pixel of the renderer's 640x480 presentation.
static float output_scale(SDL_Renderer *r)
{
    int lw = 0, lh = 0, ow = 0, oh = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    if (!SDL_GetRenderLogicalPresentation(r, &lw, &lh, &mode) || mode == SDL_LOGICAL_PRESENTATION_DISABLED ||
        lw < 1 || lh < 1 || !SDL_GetCurrentRenderOutputSize(r, &ow, &oh)) {
        return 1.0f;
    }
    float sx = static_cast<float>(ow) / static_cast<float>(lw);
    float sy = static_cast<float>(oh) / static_cast<float>(lh);
    float m = sx < sy ? sx : sy;
    if (mode == SDL_LOGICAL_PRESENTATION_INTEGER_SCALE && m >= 1.0f) {
        m = std::floor(m);
    }
    return m;
}

// The colour index that inks most of the string's pixels (the lowest on a tie), -1 when none is inked.
static int main_colour(const text_item *it)
{
    int count[256] = {0};
    const int transparent = it->font->data[12];
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(it->text); *p; p++) {
        glyph_ref g = font_glyph(it->font, *p);
        if (!g.pixels) {
            continue;
        }
        const size_t n = static_cast<size_t>(g.w) * static_cast<size_t>(g.h);
        for (size_t k = 0; k < n; k++) {
            if (g.pixels[k] != transparent) {
                count[ink_index(g.pixels[k], it->ink)]++;
            }
        }
    }
    int best = -1;
    for (int i = 0; i < 256; i++) {
        if (count[i] > 0 && (best < 0 || count[i] > count[best])) {
            best = i;
        }
    }
    return best;
}

// The first inked row and the number of inked rows of the font's capitals ('H', 'E', 'I', '0', the
// first that has ink), else 0 and the font's height.
static void cap_box(const shell_font *f, int *top, int *rows)
{
    if (g_cap_font == f) {
        *top = g_cap_top;
        *rows = g_cap_rows;
        return;
    }
    g_cap_font = f;
    g_cap_top = 0;
    g_cap_rows = font_height(f);
    const int transparent = f->data[12];
    for (char c : {'H', 'E', 'I', '0'}) {
        glyph_ref g = font_glyph(f, static_cast<unsigned char>(c));
        if (!g.pixels) {
            continue;
        }
        int first = -1, last = -1;
        for (int j = 0; j < g.h; j++) {
            for (int i = 0; i < g.w; i++) {
                if (g.pixels[j * g.w + i] != transparent) {
                    first = first < 0 ? j : first;
                    last = j;
                    break;
                }
            }
        }
        if (first >= 0) {
            g_cap_top = first;
            g_cap_rows = last - first + 1;
            break;
        }
    }
    *top = g_cap_top;
    *rows = g_cap_rows;
}

// Renders the item's text as a TrueType string texture fitted to the bitmap font's cap box and width, and
// caches it; false when it cannot be made.
static bool make_vec_entry(SDL_Renderer *r, const text_item *it, const uint8_t rgb[3], float m, vcache_entry *out)
{
    int top = 0, rows = 0;
    cap_box(it->font, &top, &rows);
    const float cap = static_cast<float>(rows) * m;
    const float d = ttext_width(it->text, cap, 1.0f);
    const float w = static_cast<float>(text_width(it->font, it->text)) * m;
    const int chars = static_cast<int>(strlen(it->text));
    float s = 1.0f, track = 0.0f;
    if (d > w) {
        s = d > 0.0f ? w / d : 1.0f;
        s = s < 0.72f ? 0.72f : s;
    } else if (chars > 1) {
        track = (w - d) / static_cast<float>(chars);
    }
    track = track < 0.6f * cap ? track : 0.6f * cap;
    int bw = 0, bh = 0, base = 0;
    uint8_t *cov = ttext_render_track(it->text, cap, s, track, &bw, &bh, &base);
    if (!cov) {
        return false;
    }
    if (g_nvcache >= VKR_STRING_CACHE) {
        vcache_flush();
    }
    const size_t n = static_cast<size_t>(bw) * static_cast<size_t>(bh);
    uint32_t *img = static_cast<uint32_t *>(malloc(n * 4));
    SDL_Texture *t = nullptr;
    if (img) {
        for (size_t k = 0; k < n; k++) {
            img[k] = rgba(rgb, cov[k]);
        }
        t = rgba_texture(r, img, bw, bh, true);
    }
    free(img);
    free(cov);
    if (!t) {
        return false;
    }
    vcache_entry &e = g_vcache[g_nvcache++];
    e.font = it->font;
    snprintf(e.text, sizeof e.text, "%s", it->text);
    memcpy(e.rgb, rgb, 3);
    e.scale = m;
    e.texture = t;
    e.w = bw;
    e.h = bh;
    e.x_off = -1.0f / m;
    e.y_off = static_cast<float>(top) - (static_cast<float>(base) - cap) / m;
    *out = e;
    return true;
}

int vec_text(SDL_Renderer *renderer, const text_item *item)
{
    // KZ7_BITMAP_TEXT: keep the DOS bitmap fonts even where the outline font is loaded.
    if (!ttext_available() || getenv("KZ7_BITMAP_TEXT") || !item->text[0] || !font_loaded(item->font)) {
        return 0;
    }
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(item->text); *p; p++) {
        if (*p < 32 || *p > 126) {
            return 0;
        }
    }
    const float m = output_scale(renderer);
    const int index = main_colour(item);
    if (index < 0) {
        return 1;
    }
    const uint8_t *rgb = item->palette + 3 * index;
    vcache_entry e;
    int found = -1;
    for (int i = 0; i < g_nvcache; i++) {
        const vcache_entry &c = g_vcache[i];
        if (c.font == item->font && c.scale == m && memcmp(c.rgb, rgb, 3) == 0 && strcmp(c.text, item->text) == 0) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        e = g_vcache[found];
    } else if (!make_vec_entry(renderer, item, rgb, m, &e)) {
        return 0;
    }
    SDL_FRect dst = {static_cast<float>(item->x) + e.x_off, static_cast<float>(item->y) + e.y_off,
                     static_cast<float>(e.w) / m, static_cast<float>(e.h) / m};
    SDL_RenderTexture(renderer, e.texture, nullptr, &dst);
    return 1;
}

// The visible pieces of rectangle r after taking away c: the bands above and below it over r's width,
// then the parts left and right of it over the rows they share. Appends to out, at most `room` pieces.
static int cut_rect(const SDL_Rect &r, const text_cover &c, SDL_Rect *out, int room)
{
    int n = 0;
    auto add = [&](int x0, int y0, int x1, int y1) {
        if (n < room) {
            out[n++] = {x0, y0, x1 - x0, y1 - y0};
        }
    };
    const int rx1 = r.x + r.w, ry1 = r.y + r.h;
    const int iy0 = r.y > c.y0 ? r.y : c.y0, iy1 = ry1 < c.y1 ? ry1 : c.y1;
    if (c.y0 > r.y) {
        add(r.x, r.y, rx1, c.y0);
    }
    if (c.y1 < ry1) {
        add(r.x, c.y1, rx1, ry1);
    }
    if (c.x0 > r.x) {
        add(r.x, iy0, c.x0, iy1);
    }
    if (c.x1 < rx1) {
        add(c.x1, iy0, rx1, iy1);
    }
    return n;
}

static bool overlaps(const SDL_Rect &r, const text_cover &c)
{
    return r.x < c.x1 && c.x0 < r.x + r.w && r.y < c.y1 && c.y0 < r.y + r.h;
}

enum { VKR_TEXT_PIECES = 64 };

// The parts of item i that the covers registered after it leave visible; returns their count, or -1
// when no cover touches the item.
static int visible_area(const text_item *it, int i, SDL_Rect *area)
{
    int n = 1;
    area[0] = {it->x, it->y, text_width(it->font, it->text), item_height(it)};
    bool touched = false;
    for (int c = 0; c < g_ntcover; c++) {
        const text_cover &cv = g_tcover[c];
        if (i >= cv.count) {
            continue;
        }
        SDL_Rect next[VKR_TEXT_PIECES];
        int m = 0;
        for (int k = 0; k < n; k++) {
            if (overlaps(area[k], cv)) {
                touched = true;
                m += cut_rect(area[k], cv, next + m, VKR_TEXT_PIECES - m);
            } else if (m < VKR_TEXT_PIECES) {
                next[m++] = area[k];
            }
        }
        memcpy(area, next, sizeof(SDL_Rect) * static_cast<size_t>(m));
        n = m;
    }
    return touched ? n : -1;
}

void vkr_text_layer(SDL_Renderer *renderer)
{
    if (!renderer) {
        return;
    }
    if (g_ntcover == 0) {
        text_layer_draw(renderer);
        return;
    }
    for (int c = 0; c < g_ntcover; c++) {
        if (g_tcover[c].count > g_ntext) {
            g_tcover[c].count = g_ntext;
        }
    }
    static text_item saved[VKR_TEXT_ITEMS];
    const int nsaved = g_ntext;
    memcpy(saved, g_text, sizeof saved);

    // First pass: every item that no later cover touches, in one go.
    int kept = 0;
    for (int i = 0; i < nsaved; i++) {
        const text_item *it = &saved[i];
        SDL_Rect r = {it->x, it->y, text_width(it->font, it->text), item_height(it)};
        bool touched = false;
        for (int c = 0; c < g_ntcover && !touched; c++) {
            touched = i < g_tcover[c].count && overlaps(r, g_tcover[c]);
        }
        if (!touched) {
            g_text[kept++] = *it;
        }
    }
    g_ntext = kept;
    text_layer_draw(renderer);

    // Second pass: each touched item clipped to what the covers leave of it.
    for (int i = 0; i < nsaved; i++) {
        SDL_Rect area[VKR_TEXT_PIECES];
        int n = visible_area(&saved[i], i, area);
        if (n <= 0) {
            continue;
        }
        g_text[0] = saved[i];
        g_ntext = 1;
        for (int k = 0; k < n; k++) {
            if (area[k].w > 0 && area[k].h > 0) {
                SDL_SetRenderClipRect(renderer, &area[k]);
                text_layer_draw(renderer);
            }
        }
    }
    SDL_SetRenderClipRect(renderer, nullptr);
    memcpy(g_text, saved, sizeof saved);
    g_ntext = nsaved;
}
