// glview_drop -- the launch picture: its name from the briefing, the canvas and its animated insert, the
// textures and their frame.
#include "glview.h"
#include "glview_internal.h"

#include "bwd.h"
#include "portcfg.h"
#include "prj.h"
#include "rb_gpu.h"
#include "rb_shaders.h"
#include "shp.h"
#include "wincompat.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The largest picture file read whole; the pictures are a few hundred kilobytes.
static const uint64_t k_drop_max_file = 64u << 20;

// Colours of the insert's sixteen indices (R, G, B).
static const uint8_t k_drop_insert_rgb[16][3] = {
    {0, 0, 0},    {207, 211, 219}, {158, 162, 174}, {130, 130, 142}, {109, 113, 121}, {93, 101, 109},
    {85, 85, 93}, {20, 20, 20},    {0, 0, 0},       {0, 0, 0},       {158, 162, 174}, {0, 0, 0},
    {0, 0, 0},    {207, 211, 219}, {16, 16, 20},    {0, 0, 0},
};

// Packs red into the lowest byte and forces alpha to 255, so (207, 211, 219) gives 0xFFDBD3CF. The
// result is never 0, which lets drop_canvas use 0 as its mark for an unpainted pixel.
static uint32_t rgba(unsigned r, unsigned g, unsigned b)
{
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// Builds the value byte by byte, lowest first, so p needs no alignment. The caller must make sure
// that four bytes are there.
static uint32_t rd_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// ---------------------------------------------------------------------------
// Name, canvas and insert

int drop_picture_name(const void *brf, uint64_t len, char out[DROP_NAME_MAX + 1])
{
    // The default stands when there is no briefing or no SUPS chunk with text in it.
    snprintf(out, DROP_NAME_MAX + 1, "%s", "supanm");
    if (brf && len > 0) {
        std::vector<bwd_chunk> chunks(DROP_BRF_CHUNKS);
        // The count counts every chunk; only the first DROP_BRF_CHUNKS were filled in.
        int n = bwd_chunks(brf, len, chunks.data(), DROP_BRF_CHUNKS);
        n = n < DROP_BRF_CHUNKS ? n : DROP_BRF_CHUNKS;
        for (int i = 0; i < n; i++) {
            const bwd_chunk &c = chunks[static_cast<size_t>(i)];
            // Empty SUPS chunks are passed over; the first one with text gives the name and ends
            // the search.
            if (strcmp(c.tag, "SUPS") != 0 || c.len == 0 || !c.data[0]) {
                continue;
            }
            size_t k = 0;
            // The chunk's text need not end in a zero byte, so its length is a limit as well. A
            // name longer than DROP_NAME_MAX is cut, which leaves room for the terminator.
            while (k < c.len && k < DROP_NAME_MAX && c.data[k]) {
                out[k] = static_cast<char>(c.data[k]);
                k++;
            }
            out[k] = '\0';
            break;
        }
    }
    // The name becomes part of a path: a folder of its own or a step up is refused.
    if (strchr(out, '/') || strchr(out, '\\') || strstr(out, "..") || strchr(out, ':')) {
        // On refusal out still holds the name, which drop_prepare prints.
        return -1;
    }
    return 0;
}

// Paints frame 0 of the picture from the top left corner, cropped to DROP_W x DROP_H and black
// where it has no pixel. A null file, as drop_read returns on failure, is accepted and gives -1
// with the canvas untouched.
int drop_canvas(const uint8_t *file, size_t len, uint32_t *canvas)
{
    // The length check also covers the four bytes read at offset 12 below.
    if (!file || len <= 31) {
        return -1;
    }
    shp_frame fr;
    if (shp_decode(file, len, 0, &fr) != 0) {
        return -1;
    }
    uint32_t pal[256] = {};
    uint64_t off = rd_u32(file + 12);
    // off is 64 bits wide, so adding to a huge file value cannot wrap past this test. With the
    // table outside the file the palette stays zero and the canvas comes out black.
    if (off + 4 <= len) {
        unsigned count = static_cast<unsigned>(file[off]) | static_cast<unsigned>(file[off + 1]) << 8;
        // Entry l takes the bytes from off + 4 + 4l up to off + 4l + 8, so the loop stops before
        // an entry that the end of the file cuts short.
        for (uint64_t l = 0; l < count && off + 4 * l + 8 <= len; l++) {
            const uint8_t *e = file + off + 4 + 4 * l;
            // An entry is an index and three components. These are multiplied by 4 and capped: 63
            // becomes 252, and 64 or more becomes 255. When an index occurs twice, the later entry
            // wins.
            pal[e[0]] = rgba(std::min(e[1] * 4u, 255u), std::min(e[2] * 4u, 255u), std::min(e[3] * 4u, 255u));
        }
    }
    for (size_t i = 0; i < static_cast<size_t>(DROP_W) * DROP_H; i++) {
        canvas[i] = 0;
    }
    int rows = std::min(fr.h, static_cast<int>(DROP_H)), cols = std::min(fr.w, static_cast<int>(DROP_W));
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            size_t s = static_cast<size_t>(y) * static_cast<size_t>(fr.w) + static_cast<size_t>(x);
            if (fr.mask[s]) {
                canvas[static_cast<size_t>(y) * DROP_W + static_cast<size_t>(x)] = pal[fr.pixels[s]];
            }
        }
    }
    // What is still 0 was unpainted, masked out or had no palette entry; all of it becomes opaque
    // black. This has to come after the painting.
    for (size_t i = 0; i < static_cast<size_t>(DROP_W) * DROP_H; i++) {
        if (canvas[i] == 0) {
            canvas[i] = 0xFF000000u;
        }
    }
    shp_frame_free(&fr);
    return 0;
}

// Copies the canvas before decoding, so out is a complete picture even when -1 is returned;
// drop_compose relies on this and ignores the result. The two buffers must not overlap.
int drop_insert(const uint8_t *anim, size_t len, int frame, int dos, const uint32_t *canvas, uint32_t *out)
{
    memcpy(out, canvas, sizeof(uint32_t) * DROP_W * DROP_H);
    shp_frame fr;
    if (!anim || len <= 16 || shp_decode(anim, len, frame, &fr) != 0) {
        return -1;
    }
    // The frame's own offset is added to a fixed place. An offset of (10, 20) lands at (361, 20),
    // or at (358, 16) with dos set. The 64-bit sums cannot overflow.
    int64_t ox = static_cast<int64_t>(fr.x0) + (dos ? 348 : 351);
    int64_t oy = static_cast<int64_t>(fr.y0) - (dos ? 4 : 0);
    for (int r = 0; r < fr.h; r++) {
        int64_t y = oy + r;
        if (y < 0 || y >= DROP_H) {
            continue;
        }
        for (int c = 0; c < fr.w; c++) {
            int64_t x = ox + c;
            size_t s = static_cast<size_t>(r) * static_cast<size_t>(fr.w) + static_cast<size_t>(c);
            // Indices above 15 have no entry in the colour table, so they are treated like masked
            // pixels and the canvas shows through.
            if (x < 0 || x >= DROP_W || !fr.mask[s] || fr.pixels[s] > 15) {
                continue;
            }
            const uint8_t *rgb = k_drop_insert_rgb[fr.pixels[s]];
            out[static_cast<size_t>(y) * DROP_W + static_cast<size_t>(x)] = rgba(rgb[0], rgb[1], rgb[2]);
        }
    }
    shp_frame_free(&fr);
    return 0;
}

// Full level up to GLV_DROP_MUSIC, then a straight fall: 0.5 at 430 past it, 0 at 860, and
// negative after that, as nothing is clamped here. The early return also keeps the unsigned
// subtraction from wrapping.
float drop_level(uint64_t t)
{
    if (t <= GLV_DROP_MUSIC) {
        return 1.0f;
    }
    return 1.0f - static_cast<float>(t - GLV_DROP_MUSIC) / 860.0f;
}

// Reads "<disc>/LAUNCH/<name>.SHP" whole; null when it cannot be read.
static uint8_t *drop_read(const char *disc, const char *name, size_t *len)
{
    char path[PORTCFG_PATH + 64];
    int n = snprintf(path, sizeof path, "%s/LAUNCH/%s.SHP", disc, name);
    uint8_t *data = nullptr;
    if (n < 0 || static_cast<size_t>(n) >= sizeof path ||
        kz7_read_file(path, k_drop_max_file, &data, len) != 0) {
        *len = 0;
        // A path too long for the buffer ends here too, before a cut name could be opened. On
        // success the caller owns the data and releases it with free.
        return nullptr;
    }
    return data;
}

// Fails only when the main picture cannot be used. Without the insert's animation the frames are
// plain copies of the canvas. Null entries in frames are skipped, which drop_dump uses to get the
// canvas alone.
int drop_compose(const char *disc, const char *name, int dos, uint32_t *canvas, uint32_t *frames[DROP_FRAMES])
{
    // Room for DROP_NAME_MAX letters, the added '6' and the terminator. The name "abc" leads to
    // LAUNCH/ABC6.SHP.
    char upper[DROP_NAME_MAX + 2];
    size_t k = 0;
    for (; name[k] && k < DROP_NAME_MAX; k++) {
        upper[k] = static_cast<char>(toupper(static_cast<unsigned char>(name[k])));
    }
    upper[k++] = '6';
    upper[k] = '\0';
    size_t len = 0;
    uint8_t *file = drop_read(disc, upper, &len);
    int rc = drop_canvas(file, len, canvas);
    free(file);
    if (rc != 0) {
        return -1;
    }
    size_t alen = 0;
    uint8_t *anim = drop_read(disc, "LAUNCH6", &alen);
    for (int i = 0; i < DROP_FRAMES; i++) {
        if (frames[i]) {
            drop_insert(anim, alen, i, dos, canvas, frames[i]);
        }
    }
    free(anim);
    return 0;
}

// ---------------------------------------------------------------------------
// Build and draw

int glview_disc_dir(char *out, size_t size)
{
    // The environment variable wins over the settings; set but empty, it counts as not set. A path
    // that does not fit gives -1 rather than a shortened folder.
    const char *v = getenv("KZ7_CD_DIR");
    if (v && *v) {
        int n = snprintf(out, size, "%s", v);
        return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
    }
    static portcfg_settings s;
    portcfg_load(nullptr, &s);
    if (portcfg_resolve(&s, SDL_GetBasePath(), nullptr) != 0 || !s.cd[0]) {
        return -1;
    }
    int n = snprintf(out, size, "%s", s.cd);
    return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// The picture of the mission composed into canvas and frames; 0, or -1 when there is none.
static int drop_prepare(prj_archive *models, const char *mission, uint32_t *canvas,
                        uint32_t *frames[DROP_FRAMES])
{
    if (env_set("KZ7_NO_LOADING") || !mission || !mission[0]) {
        return -1;
    }
    char rname[16];
    // Takes at most four characters of the mission, so "ABCDX" gives "ABCDBRF2", and the result
    // fits rname whatever the length.
    snprintf(rname, sizeof rname, "%.4sBRF2", mission);
    prj_record rec = {};
    // A missing archive or record is no failure: drop_picture_name then gets null and uses its
    // default.
    int have = models && prj_read_named(models, "BWD", rname, &rec) == PRJ_OK;
    char name[DROP_NAME_MAX + 1];
    int ok = drop_picture_name(have ? rec.data : nullptr, have ? rec.size : 0, name);
    if (have) {
        // The name has been copied out of the record by now, so the record can go before the
        // result is checked.
        prj_record_free(&rec);
    }
    if (ok != 0) {
        fprintf(stderr, "launch: picture name \"%s\" refused\n", name);
        return -1;
    }
    char disc[PORTCFG_PATH];
    if (glview_disc_dir(disc, sizeof disc) != 0) {
        return -1;
    }
    return drop_compose(disc, name, g_drop_dos, canvas, frames);
}

// A 640 x 480 linear-filtered texture of the image; 0 when none can be made.
static int drop_texture(const uint32_t *image)
{
    // Handle 0 means no texture; drop_screen_draw tests for it.
    int t = rb_tex_new();
    if (t) {
        rb_tex_image(t, DROP_W, DROP_H, image, 0);
        rb_tex_filter(t, RB_LINEAR, RB_LINEAR);
    }
    return t;
}

// Composes everything in memory first and makes textures only after that succeeded, so on failure
// the texture globals keep their values. All frames lie in one block, n pixels apart.
void drop_screen_build(prj_archive *models, const char *mission)
{
    size_t n = static_cast<size_t>(DROP_W) * DROP_H;
    std::vector<uint32_t> canvas(n), store(n * DROP_FRAMES);
    uint32_t *frames[DROP_FRAMES];
    for (int i = 0; i < DROP_FRAMES; i++) {
        frames[i] = store.data() + n * static_cast<size_t>(i);
    }
    if (drop_prepare(models, mission, canvas.data(), frames) != 0) {
        return;
    }
    for (int i = 0; i < DROP_FRAMES; i++) {
        g_drop_texs[i] = drop_texture(frames[i]);
    }
    // The plain canvas is what drop_screen_draw tests for before it draws, and what it shows for a
    // frame that has no texture.
    g_drop_tex = drop_texture(canvas.data());
}

void drop_dump(prj_archive *models, const char *mission)
{
    const char *path = getenv("KZ7_DUMP_DROP");
    if (!path || !*path) {
        return;
    }
    size_t n = static_cast<size_t>(DROP_W) * DROP_H;
    std::vector<uint32_t> canvas(n);
    uint32_t *frames[DROP_FRAMES] = {};
    if (drop_prepare(models, mission, canvas.data(), frames) != 0) {
        fprintf(stderr, "launch: no picture to dump\n");
        return;
    }
    // The PPM writer takes rows bottom first.
    std::vector<uint8_t> rgb(n * 3);
    for (int y = 0; y < DROP_H; y++) {
        for (int x = 0; x < DROP_W; x++) {
            // Output row 0 is read from canvas row DROP_H - 1. The bytes are then taken apart in
            // the order rgba packed them, red lowest.
            uint32_t p = canvas[static_cast<size_t>(DROP_H - 1 - y) * DROP_W + static_cast<size_t>(x)];
            uint8_t *o = rgb.data() + (static_cast<size_t>(y) * DROP_W + static_cast<size_t>(x)) * 3;
            o[0] = static_cast<uint8_t>(p);
            o[1] = static_cast<uint8_t>(p >> 8);
            o[2] = static_cast<uint8_t>(p >> 16);
        }
    }
    if (test_write_ppm(path, DROP_W, DROP_H, rgb.data()) != 0) {
        fprintf(stderr, "launch: cannot write %s\n", path);
    }
}

// The largest 4:3 area, centred. 1920 x 1080 is wide (5760 >= 4320) and gives 1440 x 1080 at (240,
// 0); 1000 x 1000 gives 1000 x 750 at (0, 125).
void drop_area(int W, int H, int *x, int *y, int *w, int *h)
{
    int wide = 3 * W >= 4 * H; // W >= 4H/3
    *w = wide ? 4 * H / 3 : W;
    *h = wide ? H : 3 * W / 4;
    *x = (W - *w) / 2;
    *y = (H - *h) / 2;
}

void drop_screen_draw(SDL_Window *win)
{
    if (!g_drop_tex) {
        return;
    }
    int W = 0, H = 0;
    if (win) {
        SDL_GetWindowSizeInPixels(win, &W, &H);
    }
    // With no window, or one of size zero, the divisions by W and H below would fail.
    W = std::max(W, 1);
    H = std::max(H, 1);
    // The clock picks the insert's frame, 330 ms for each: 1000 ms gives step 3, taken modulo
    // DROP_FRAMES. No state is kept between draws.
    int tex = g_drop_texs[(SDL_GetTicks() / 330) % DROP_FRAMES];
    if (!tex) {
        tex = g_drop_tex;
    }
    rb_frame(W, H);
    rb_target(0);
    rb_viewport(0, 0, W, H);
    rb_scissor(0, 0, 0, 0, 0);
    const float black[4] = {0, 0, 0, 1};
    rb_clear(black, 1, 1);
    rb_depth_test(0);
    rb_blend(0);
    int ax, ay, aw, ah;
    drop_area(W, H, &ax, &ay, &aw, &ah);
    // Corners 0 top left, 1 top right, 2 bottom left, 3 bottom right, in device coordinates.
    float l = 2.0f * static_cast<float>(ax) / static_cast<float>(W) - 1.0f;
    float r = 2.0f * static_cast<float>(ax + aw) / static_cast<float>(W) - 1.0f;
    // Device y grows upward while ay counts down from the top, hence the subtraction from 1. In a
    // 1920 x 1080 window l and r are -0.75 and 0.75, and t and b are 1 and -1.
    float t = 1.0f - 2.0f * static_cast<float>(ay) / static_cast<float>(H);
    float b = 1.0f - 2.0f * static_cast<float>(ay + ah) / static_cast<float>(H);
    const float corner[4][4] = {{l, t, 0, 0}, {r, t, 1, 0}, {l, b, 0, 1}, {r, b, 1, 1}};
    // Two triangles that share the edge between corners 1 and 2.
    static const int order[6] = {0, 1, 2, 2, 1, 3};
    uint64_t off = 0;
    float *v = static_cast<float *>(rb_stream(sizeof(float) * 4 * 6, &off));
    // Without stream memory the quad is left out, but the cleared frame is still presented.
    if (v) {
        for (int i = 0; i < 6; i++) {
            memcpy(v + 4 * i, corner[order[i]], sizeof corner[0]);
        }
        rb_hud_draw u = {};
        u.u_tint[0] = u.u_tint[1] = u.u_tint[2] = g_drop_level;
        u.u_tint[3] = 1;
        u.u_textured = 1;
        u.u_smooth = 1;
        rb_program(RB_PROGRAM_HUD);
        rb_texture(0, tex);
        rb_vertex(0, -1, off);
        rb_uniforms(0, &u, sizeof u);
        rb_draw(0, 6);
    }
    rb_present();
}
