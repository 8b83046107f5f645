// glview_load -- the mission load: effect textures, music, the HUD palette, projectile and card
// templates, cockpit pieces, HUD sprites and the load's steps.
#include "glview.h"
#include "glview_internal.h"

#include "ai.h"
#include "bwd.h"
#include "cdaudio.h"
#include "combat.h"
#include "datapath.h"
#include "fx.h"
#include "glr.h"
#include "hud.h"
#include "le.h"
#include "mech3d.h"
#include "mek.h"
#include "msim.h"
#include "portcfg.h"
#include "prj.h"
#include "render.h"
#include "rb_gpu.h"
#include "rb_shaders.h"
#include "sfx.h"
#include "simhash.h"
#include "skygnd.h"
#include "tex.h"
#include "wincompat.h"
#include "wtb.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Mission load: state

int g_viewer_anim_on;    // the viewer's model walks
anim_data g_viewer_anim;
int g_viewer_anim_loaded;        // the viewer's model has its walk (whether it walks or not)
static float g_viewer_anim_rate; // frames per second
// Eight structure values per unit, in unit order, with the player's eight as the last row.
// load_int0 refills it on every world load, and glview_unload frees it.
float *g_int0;
// Rows in g_int0, the player's included: three units give 4 rows and 32 floats. Zero means there
// is no table.
int g_int0_n;
int g_clim_m;
mech3d_repr g_plpit;
int g_plpit_ok;
anim_data g_pl_anim;  // the player model's walk animation
float g_pl_walk = 1500.0f;
static float g_pl_stride;       // cm per frame of the walk
static float g_pl_pose_y;       // the posed model's height
int g_frame_mech;
// At most four pieces. Each is a plain copy of a part of g_pl whose model was replaced by its own
// filtered copy, so pit_free releases the models and nothing else.
mech3d_part g_pit[4];
int g_pit_n;

// Effects: the view's scene and pool, the archives and kind of its textures.
fx_data *g_fxd;
fx_pool *g_fxw;
int g_fx_ok;
static char g_fx_scene[17];     // the scene name g_fxd was loaded for
// Borrowed from the caller of load, never freed here. While it is set, fx_texture reads CEL
// records from it rather than from g_fx_archive.
static prj_archive *g_fx_models; // the models archive of the effect textures
// The texture kind of the effect scene. At 3, fx_texture skips the replacements in g_qv and
// decodes records as palette indices.
int g_fx_kind = 3;
char g_pool_names[8][17];
int g_pool_n;
// Effect textures by CEL record id: filled on first use, kept until flushed.
struct fx_tex_slot {
    tex_image tex;
    int state; // 0 not asked, 1 loaded, 2 failed for good
};
// CEL ids outside 0 to 4095 have no slot, and fx_texture answers null for them.
enum { FX_TEX_SLOTS = 4096 };
static fx_tex_slot *g_fx_tex;

// Projectile templates, explosion cards and flame cards.
mech3d_part g_proj[12];
float g_proj_scale[12][3];
// Lengths along z of template rows 0 to 2, in model units before scaling. Loading set 0 writes
// them, loading set 1 leaves them alone.
float g_proj_len[3];
int g_proj_ok;
// First index is the template set, second the card: 0 for BTHG kind 6, 1 for kind 7. These values
// stand until card_from finds a usable face in the mission's models.
static const int k_card_slot[2][2] = {{11, 13}, {82, 90}};
static const float k_card_half[2][2] = {{200, 100}, {199, 100}};
int g_card_slot[2][2];
float g_card_half[2][2];
// Indexed by set, card, corner and axis, already scaled. Valid just where g_card_tri_ok is 1,
// which needs a first face of exactly three corners.
float g_card_tri[2][2][3][3];
int g_card_tri_ok[2][2];
int g_flame_n[2];
int g_flame_slot[2][32];
float g_flame_foot[2][32][3];
float g_flame_top[2][32][3];

// The DOS look's per-mission data.
uint8_t g_dos_slotpal[20][768];
// Which rows of g_dos_slotpal hold a palette. The rows come from the first 768 bytes of the PAL
// records, while g_pal_slot takes the last 768 bytes.
int g_dos_slot_ok[20];
int g_dos_pal_id = -1;
uint8_t g_dos_luma[4096];
int g_dos_have_luma;
int g_dos_day;
int g_dos_t0;
// Starts at 36 and takes the HRZM value. It becomes -1 when the PLNT word at byte 68 is not zero,
// and that wins whichever of the two chunks comes first.
float g_dos_band = 36.0f;
float g_dos_lite[6];
int g_lito_node = -1;
char g_lito_rec[17];
float g_lito_off[3];
int g_lito_have_off;
static int g_luma_id = 2;

// HUD palette slots, the HUD set and its sprites.
static uint8_t g_pal_slot[20][768];
int g_pal_slot_ok[20];
int g_tod_start, g_tod_day, g_plnt52;
// The slot last applied by hud_slot, or -1 when none has been applied for this mission.
static int g_hud_slot = -1;

void hud_slot(int n)
{
    // A slot whose palette did not load, or a missing HUD, changes nothing, so the colours and
    // g_hud_slot stay as they were.
    if (n < 0 || n >= 20 || !g_pal_slot_ok[n] || !g_hud) {
        return;
    }
    hud_repalette(g_hud, g_pal_slot[n]);
    // g_hp is read back from the HUD after the repalette, so the host's table matches what the HUD
    // now uses. Doing it earlier would copy the old colours.
    for (int i = 0; i < 256; i++) {
        hud_pal_color(g_hud, i, g_hp[i]);
    }
    g_hud_slot = n;
    g_ck.hudslot = n;
}
float g_hp[256][4]; // the host's RGBA colour table
char g_hud_sfx[2];
float g_hud_s = 1.0f;
int g_dmg_regions[60];
hud_layout_rect g_layout[24];
int g_layout_n;
float g_twist_limit = 90.0f;
hud_sprite g_hs_compass, g_hs_reticle, g_hs_rcl[6], g_hs_rcl_dos[6], g_hs_reticle_dos, g_hs_tgt_dos[3];
static hud_sprite g_hs_damage;
hud_sprite g_hs_dmg_lvl[4], g_hs_vtgt_nav, g_hs_vtgt_nr;
hud_sprite g_hs_paused, g_hs_snow[10];
hud_sprite g_hs_navmk, g_hs_edge[4], g_hs_tgt[3], g_hs_tgtoff, g_hs_rgp[3], g_hs_rtgp[3];
hud_sprite g_hs_rtgt[3], g_hs_rtof[3], g_hs_ruser, g_hs_rnp[2], g_hs_rtnp[2], g_hs_gp[12], g_hs_off[3];
hud_sprite g_hs_blip, g_hs_alt, g_hs_alttop, g_hs_cmpmk[4], g_hs_altmk[2], g_hs_mbar;

// Sky and ground: the tiling values and the quorvane parameters of the
// mission, read once per load (the frame phases use these copies).
skygnd_tiles g_sky_tiles;
skygnd_params g_qv_skygnd;
float g_qv_sky_anim[2];
float g_qv_sky_scroll[2];
static float g_sky_phase;

// The load's own state back to its start. What it holds on the heap (models,
// effect data, textures, sprites, the structure table) is released by
// glview_unload first; the reset leaves those to it.
void load_reset(void)
{
    g_viewer_anim_on = 0;
    g_viewer_anim = anim_data{};
    g_viewer_anim_rate = 0;
    g_clim_m = 0;
    g_pl_anim = anim_data{};
    g_pl_walk = 1500.0f;
    g_pl_stride = g_pl_pose_y = 0;
    g_frame_mech = 0;
    // The archive belongs to the caller, so the pointer is dropped without a free.
    g_fx_models = nullptr;
    g_fx_kind = 3;
    memset(g_pool_names, 0, sizeof g_pool_names);
    // One pool name is in place from the start, so a template load that comes before load_effects
    // still has a name to look for.
    snprintf(g_pool_names[0], sizeof g_pool_names[0], "KZ7_SHT1");
    g_pool_n = 1;
    memset(g_proj_scale, 0, sizeof g_proj_scale);
    memset(g_proj_len, 0, sizeof g_proj_len);
    // Back to the built-in cards. Without this, a mission whose models have no usable card would
    // show the cards of the last one.
    memcpy(g_card_slot, k_card_slot, sizeof g_card_slot);
    memcpy(g_card_half, k_card_half, sizeof g_card_half);
    memset(g_card_tri, 0, sizeof g_card_tri);
    memset(g_card_tri_ok, 0, sizeof g_card_tri_ok);
    memset(g_flame_n, 0, sizeof g_flame_n);
    memset(g_dos_slot_ok, 0, sizeof g_dos_slot_ok);
    g_dos_pal_id = -1;
    g_dos_have_luma = 0;
    g_dos_day = g_dos_t0 = 0;
    g_dos_band = 36.0f;
    memset(g_dos_lite, 0, sizeof g_dos_lite);
    g_lito_node = -1;
    g_lito_rec[0] = '\0';
    memset(g_lito_off, 0, sizeof g_lito_off);
    g_lito_have_off = 0;
    g_luma_id = 2;
    memset(g_pal_slot_ok, 0, sizeof g_pal_slot_ok);
    g_tod_start = g_tod_day = g_plnt52 = 0;
    g_hud_slot = -1;
    g_hud_sfx[0] = '\0';
    g_hud_s = 1.0f;
    memset(g_dmg_regions, 0, sizeof g_dmg_regions);
    g_layout_n = 0;
    g_twist_limit = 90.0f;
    skygnd_defaults(&g_sky_tiles);
    g_qv_skygnd = skygnd_params{};
    g_qv_sky_anim[0] = g_qv_sky_anim[1] = 0;
    g_qv_sky_scroll[0] = g_qv_sky_scroll[1] = 0;
    g_sky_phase = 0;
}

// ---------------------------------------------------------------------------
// Mission load: pure rules and record helpers

void glview_scene_name(const char *mission, char out[9])
{
    // Nine bytes hold four letters, the four of SCN1 and the end mark: mission "ABCD12" gives
    // "ABCDSCN1". A shorter name gives a shorter result, and null gives plain "SCN1".
    snprintf(out, 9, "%.4sSCN1", mission ? mission : "");
}

// Picks the suffix of the HUD records. Fixed render widths decide first; any other width falls to
// the window size, by which of 1024x768 and 640x480 is nearer in the sum of width and height
// differences.
const char *glview_hud_set(int render_w, int win_w, int win_h, float *scale)
{
    *scale = 1.0f;
    // The one case that changes the scale: 320 uses the records without a suffix at half size.
    if (render_w == 320) {
        *scale = 0.5f;
        return "";
    }
    if (render_w == 640) {
        return "6";
    }
    if (render_w == 1024) {
        return "K";
    }
    long big = labs(static_cast<long>(win_w) - 1024) + labs(static_cast<long>(win_h) - 768);
    long small = labs(static_cast<long>(win_w) - 640) + labs(static_cast<long>(win_h) - 480);
    // For 800x600 big is 224 + 168 = 392 and small is 160 + 120 = 280, so the set is "6". For
    // 1280x720 they are 304 and 880, which gives "K". A tie goes to "6".
    return big < small ? "K" : "6";
}

// Maps 0..65536 onto 0..255, rounding down: 32768 gives 127 and 65536 gives 255. Values outside
// the range are clamped to its ends.
int glview_music_volume(int32_t v)
{
    if (v < 0) {
        return 0;
    }
    if (v > 65536) {
        return 255;
    }
    return static_cast<int>(static_cast<int64_t>(v) * 255 / 65536);
}

// Start values of the time of day that stand for other values (key, value).
// Kept as the data has them, odd ones included.
static const int32_t k_past[23][2] = {
    {50, 0},           {60, 0},   {100, 1279677230}, {150, 1279677230}, {225, 1279677230}, {250, 1279677230},
    {300, 1279677230}, {350, 0},  {400, 0},          {500, 0},          {600, 0},          {750, 0},
    {800, 0},          {1100, 0}, {1150, 0},         {1400, 0},         {1500, 0},         {1570, 0},
    {4700, -1},        {6750, 0}, {17000, 0},        {20000, 0},        {-20000, 131889157},
};

// Turns the mission's raw start value into a tick of the day. Values 0 to 3 name an hour, the keys
// of k_past give their listed value, and anything else passes through. The result is not looked up
// a second time.
int glview_tod_start(int start, int day, int tex_kind)
{
    // Without a day length there are no hours to compute, and texture kind 3 takes the raw value
    // as it is.
    if (day <= 0 || tex_kind == 3) {
        return start;
    }
    static const int hours[4] = {5, 7, 17, 19};
    if (start >= 0 && start <= 3) {
        // The division comes first, so an hour is a whole number of ticks: with a day of 24000,
        // start 2 gives 1000 * 17 = 17000.
        return day / 24 * hours[start];
    }
    for (const auto &row : k_past) {
        if (row[0] == start) {
            return row[1];
        }
    }
    return start;
}

// Chooses the palette slot for a tick: 8 at night, 4 from hour 5 to 7 and from 17 to 19, 0 in
// daytime. With a day of 24000, tick 6000 gives 4, 12000 gives 0 and 20000 gives 8.
int glview_tod_slot(int start, int day)
{
    if (day <= 0) {
        return 0;
    }
    int hour = day / 24;
    int t = start % day; // the remainder keeps the start's sign
    // A negative start leaves a negative remainder, which lands here as night. A start past one
    // day wraps: 30000 in a day of 24000 counts as 6000.
    if (t < 5 * hour) {
        return 8;
    }
    if (t < 7 * hour) {
        return 4;
    }
    if (t < 17 * hour) {
        return 0;
    }
    if (t < 19 * hour) {
        return 4;
    }
    return 8;
}

// A record of the archive by type tag and id, or false.
static bool read_id(prj_archive *a, const char *tag, int id, prj_record *rec)
{
    // A null archive is treated like a missing type, so callers need not test for it. Ids of 0 and
    // below count as missing too. On true the caller owns the record and must free it.
    int type = a ? prj_find_type(a, tag) : -1;
    return type >= 0 && id > 0 && prj_read(a, type, id, rec) == PRJ_OK;
}

// False for a null archive or an empty name, without a read. On true the caller must release the
// record with prj_record_free.
static bool read_name(prj_archive *a, const char *tag, const char *name, prj_record *rec)
{
    return a && name && name[0] && prj_read_named(a, tag, name, rec) == PRJ_OK;
}

// The last n bytes of PAL record id into out: 1, or 0 when it is missing or shorter.
static int pal_tail(prj_archive *a, int id, uint8_t *out, size_t n, int last)
{
    prj_record rec;
    if (!read_id(a, "PAL", id, &rec)) {
        return 0;
    }
    // This test has to come before the copy: with a shorter record, rec.size - n would wrap round
    // to a huge offset.
    int ok = rec.size >= n;
    if (ok) {
        // For a record of 800 bytes and n = 768, `last` set copies from offset 32 and `last` clear
        // copies from offset 0. The HUD palettes use the first way, the DOS palettes the second.
        memcpy(out, last ? rec.data + rec.size - n : rec.data, n);
    }
    prj_record_free(&rec);
    return ok;
}

static bool chunk_is(const bwd_chunk &c, const char *tag)
{
    return strcmp(c.tag, tag) == 0;
}

// Writes an RGBA image as a PPM ("P6 w h 255"); pixels whose alpha is below
// 128 become magenta when `key` is set. 0, or -1 when it cannot be written.
static int dump_ppm(const char *path, const glr_image *img, int key)
{
    // Binary mode matters: in text mode Windows would turn each pixel byte of value 10 into two
    // bytes and shift the rest of the image.
    FILE *f = fopen(path, "wb");
    if (!f) {
        return -1;
    }
    int ok = fprintf(f, "P6 %d %d 255\n", img->width, img->height) > 0;
    size_t n = static_cast<size_t>(img->width) * static_cast<size_t>(img->height);
    for (size_t i = 0; ok && i < n; i++) {
        const uint8_t *p = img->pixels + i * 4;
        uint8_t rgb[3] = {p[0], p[1], p[2]};
        if (key && p[3] < 128) {
            rgb[0] = 255, rgb[1] = 0, rgb[2] = 255;
        }
        ok = fwrite(rgb, 1, 3, f) == 3;
    }
    // fclose stands first so the file is closed even after a failed write. Its own result counts
    // as well, since buffered data may reach the disk only here.
    ok = fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

// The folder of debug dumps that name none of their own: KZ7_DUMP_DIR, else
// the system's temporary folder.
static int dump_dir(char *out, size_t size)
{
    const char *v = getenv("KZ7_DUMP_DIR");
    if (v && *v) {
        int n = snprintf(out, size, "%s", v);
        // A path that was cut off counts as a failure, so nothing is written into a folder with a
        // shortened name.
        return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
    }
    return kz7_temp_dir(out, size);
}

// ---------------------------------------------------------------------------
// Mission load: effect textures

void fx_texture_flush(void)
{
    if (!g_fx_tex) {
        return;
    }
    // This covers the slots never asked for as well; their tex is still the zeros from calloc.
    // Pointers handed out earlier by fx_texture are no longer valid after this.
    for (int i = 0; i < FX_TEX_SLOTS; i++) {
        tex_free(&g_fx_tex[i].tex);
    }
    free(g_fx_tex);
    g_fx_tex = nullptr;
}

// Decodes a CEL record into the slot; kind 1 indices become scene palette colours.
static int fx_tex_decode(fx_tex_slot *slot, const prj_record *rec, int kind)
{
    // A decode that reports success but leaves no pixels is treated as a failure, so a slot marked
    // as loaded is sure to have an image.
    if (tex_decode(rec->data, rec->size, kind, &slot->tex) != 0 || !slot->tex.img.pixels) {
        tex_free(&slot->tex);
        return -1;
    }
    if (kind == TEX_KIND_GREY) {
        glr_image &img = slot->tex.img;
        size_t n = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
        for (size_t i = 0; i < n; i++) {
            uint8_t *p = img.pixels + i * 4;
            // The red channel holds the palette index: 10 picks bytes 30 to 32. The colours are
            // fixed at this point, so a later palette change reaches the texture only after a
            // flush. Alpha stays as decoded.
            const uint8_t *c = &g_scene.palette[p[0] * 3];
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
        }
    }
    return 0;
}

// Returns the cached image of a CEL record, decoding it on first use. The cache keeps ownership:
// callers must not free the image nor hold it across fx_texture_flush. Null means a bad id, no
// memory or a texture that failed.
const glr_image *fx_texture(int id)
{
    if (id < 0 || id >= FX_TEX_SLOTS) {
        return nullptr;
    }
    if (!g_fx_tex) {
        g_fx_tex = static_cast<fx_tex_slot *>(calloc(FX_TEX_SLOTS, sizeof *g_fx_tex));
        if (!g_fx_tex) {
            return nullptr;
        }
    }
    fx_tex_slot *slot = &g_fx_tex[id];
    if (slot->state == 1) {
        return &slot->tex.img;
    }
    if (slot->state == 2) {
        return nullptr;
    }
    // Marked as failed before any work, so each early return below leaves it that way and the
    // archive is not searched again on every call. Success turns it into 1 at the end.
    slot->state = 2;
    prj_archive *from = g_fx_models ? g_fx_models : g_fx_archive;
    prj_record rec;
    if (!read_id(from, "CEL", id, &rec)) {
        return nullptr;
    }
    int done = -1;
    // The record from the scene's archive is read first because its name is the key into g_qv. If
    // the replacement is absent or does not decode, the original is used.
    if (g_qv && g_fx_kind != 3) {
        prj_record qv;
        if (read_name(g_qv, "CEL", rec.name, &qv)) {
            done = fx_tex_decode(slot, &qv, TEX_KIND_PALETTE);
            prj_record_free(&qv);
        }
    }
    if (done != 0) {
        // Records from the models archive are decoded as palette indices whatever the kind. Those
        // of g_fx_archive are so only for kind 3, and are ARGB4 otherwise.
        int kind = from == g_fx_models || g_fx_kind == 3 ? TEX_KIND_GREY : TEX_KIND_ARGB4;
        done = fx_tex_decode(slot, &rec, kind);
    }
    prj_record_free(&rec);
    if (done != 0) {
        return nullptr;
    }
    slot->state = 1;
    return &slot->tex.img;
}

// ---------------------------------------------------------------------------
// Mission load: music

// The music volume byte from KZ7SND.CFG: 255 without the file.
static int music_volume(void)
{
    snd_options snd;
    return read_snd(&snd) ? glview_music_volume(sndcfg_get(&snd, SNDCFG_MUSIC)) : 255;
}

void music_start(int track)
{
    // A track below 1 leaves whatever is playing as it is.
    if (track < 1) {
        return;
    }
    static char folder[PORTCFG_PATH];
    const char *dir = getenv("KZ7_MUSIC_DIR");
    if (dir && *dir) {
        snprintf(folder, sizeof folder, "%s", dir);
    } else {
        static portcfg_settings s;
        portcfg_load(nullptr, &s);
        // The buffer is static and still holds the folder of the previous call, so it is emptied
        // before the settings are tried. Otherwise a failed resolve would quietly reuse the old
        // folder.
        folder[0] = '\0';
        if (portcfg_resolve(&s, SDL_GetBasePath(), nullptr) == 0) {
            snprintf(folder, sizeof folder, "%s", s.music);
        }
    }
    if (!folder[0] || !g_sfx) {
        return;
    }
    // The folder matters just for the call that opens the tracks. Later calls keep the open g_cd
    // and its volume and switch the track.
    if (!g_cd) {
        cdaudio_config config = {};
        if (cdaudio_open(&g_cd, folder, &config) != 0) {
            g_cd = nullptr;
            fprintf(stderr, "music: no CD tracks in %s\n", folder);
            return;
        }
        int v = music_volume();
        cdaudio_set_volume(g_cd, v, v);
    }
    g_cd_track = track;
    // Arming the probe and changing the track are done as one step under the sfx lock. The
    // callback is installed after the unlock, when a track has already been chosen.
    sfx_lock(g_sfx);
    music_probe_arm();
    cdaudio_play_track(g_cd, track);
    sfx_unlock(g_sfx);
    sfx_set_music(g_sfx, cd_music_cb, nullptr);
    printf("music: CD track %d\n", track);
    fflush(stdout);
    if (env_set("KZ7_SFX_LOG")) {
        fprintf(stderr, "SFXLOG %.3f music %d\n", sfx_log_time, track);
    }
}

// ---------------------------------------------------------------------------
// Mission load: the HUD palette for the time of day

void hud_mission_palette(prj_archive *models, const char *mission)
{
    // Both are cleared first, so a mission without PALG or PLNT chunks cannot pick up the palettes
    // of the mission before it.
    g_plnt52 = 0;
    memset(g_pal_slot_ok, 0, sizeof g_pal_slot_ok);
    char scene[9];
    glview_scene_name(mission, scene);
    int init = 0, day = 0;
    bwd_mission m;
    if (mission && mission[0] && bwd_mission_load(models, scene, &m) == 0) {
        for (int f = 0; f < m.nfiles; f++) {
            for (int c = 0; c < m.files[f].nchunks; c++) {
                const bwd_chunk &k = m.files[f].chunks[c];
                // The first chunk that yields a palette for slot 0 settles all slots. If slot 0
                // did not load, the next PALG chunk gets its turn.
                if (chunk_is(k, "PALG") && !g_pal_slot_ok[0]) {
                    // The chunk is a list of 2-byte PAL ids, one per slot. A chunk of 10 bytes
                    // covers slots 0 to 4, and entries beyond 20 are ignored.
                    for (uint64_t i = 0; i < 20 && i * 2 + 2 <= k.len; i++) {
                        g_pal_slot_ok[i] = pal_tail(models, le_u16(k.data + i * 2), g_pal_slot[i], 768, 1);
                    }
                } else if (chunk_is(k, "INIT") && k.len > 11) {
                    init = le_i32(k.data + 8);
                } else if (chunk_is(k, "PLNT") && k.len > 15) {
                    day = le_i32(k.data + 12);
                    // The word at byte 52 ends at byte 55, so shorter chunks that still carry the
                    // day length leave g_plnt52 at 0.
                    if (k.len > 55) {
                        g_plnt52 = le_i32(k.data + 52);
                    }
                }
            }
        }
        bwd_mission_free(&m);
    }
    const char *test = getenv("KZ7_TEST_TOD_START");
    int start = test ? atoi(test) : init;
    // Kept raw, before glview_tod_start maps it: this is the value of the data or of the test
    // variable.
    g_tod_start = start;
    g_tod_day = day;
    int slot = 0;
    if (day > 0) {
        start = glview_tod_start(start, day, g_tex_kind);
        slot = glview_tod_slot(start, day);
        if (g_pal_slot_ok[slot]) {
            // hud_slot returns without storing anything when there is no HUD. Setting -1 first
            // keeps the last mission's slot from surviving that case.
            g_hud_slot = -1;
            hud_slot(slot);
            return;
        }
    }
    g_hud_slot = -1;
    // Reached without a day length or when the slot for the hour did not load: slot 0 stands in.
    // Without that too, the HUD keeps its own colours and they are copied into g_hp.
    if (g_pal_slot_ok[0]) {
        slot = 0;
        hud_slot(0);
    } else {
        for (int i = 0; i < 256; i++) {
            hud_pal_color(g_hud, i, g_hp[i]);
        }
    }
    if (env_set("KZ7_DEBUG_HUDPAL")) {
        fprintf(stderr, "hud palette: %s slot %d (%s) start %d day %d plnt52 %d\n", scene, slot,
                g_pal_slot_ok[slot] ? "PALG" : "COCKPIT", start, day, g_plnt52);
    }
}

// ---------------------------------------------------------------------------
// Mission load: projectile, explosion card and flame card templates

// Row of each projectile template: its POLY record and the BTHG kind that fills it (-1 only by name).
static const struct {
    const char *poly;
    int bthg;
} k_proj_rows[12] = {
    {"LASER1", 0},   {"LASER2", 1},  {"LASER3", 2},   {"MISSILE1", 4}, {"BULLET", 5},   {"PPCBOLT", -1},
    {"MISSILE2", 3}, {"CHUNKER1", -1}, {"CHUNKER2", -1}, {"TORPEDO", 9}, {"ARTYMSL", 10}, {"DRIX", 12},
};

// Frees a template's model and clears it, keeping its name.
static void proj_clear(mech3d_part *p)
{
    // The model owns memory, so it is released before the memset wipes its pointers.
    wtb_free(&p->model);
    char name[17];
    memcpy(name, p->name, sizeof name);
    memset(p, 0, sizeof *p);
    memcpy(p->name, name, sizeof name);
    p->object = -1;
}

// POLY record id's model, and its listed name: 0, or -1.
static int poly_model(prj_archive *a, int id, wtb_model *out, char name[17])
{
    prj_record rec;
    if (!read_id(a, "POLY", id, &rec)) {
        return -1;
    }
    memset(out, 0, sizeof *out);
    int rc = wtb_parse(rec.data, rec.size, out);
    if (name) {
        // The name is copied out while the record is still held, and also when the parse fails.
        // The caller gets the name of the archive's entry, not one from the model.
        snprintf(name, 17, "%s", rec.name);
    }
    prj_record_free(&rec);
    return rc == 0 ? 0 : -1;
}

// Keeps a model from being scaled to nothing or turned inside out: 0 and negative sizes become 1.
static float scale_at_least_1(int32_t v)
{
    return v < 1 ? 1.0f : static_cast<float>(v);
}

// An explosion card from its model's first face: slot, half height, triangle.
static void card_from(const wtb_model *m, const float scale[3], int set, int card)
{
    // A model without a usable first face returns early and leaves the defaults that
    // load_projectiles_into has just put in place.
    if (m->count < 1 || m->objects[0].nfaces < 1) {
        return;
    }
    const wtb_object &o = m->objects[0];
    const wtb_face &f = o.faces[0];
    // Bits 12 to 14 of the attribute must be 3, and bits 4 to 11 are the texture slot: 0x3520
    // passes and gives slot 0x52, which is 82.
    if (((f.attr >> 12) & 7) != 3) {
        return;
    }
    g_card_slot[set][card] = (f.attr >> 4) & 0xff;
    float lo = 0, hi = 0;
    int seen = 0;
    for (int i = 0; i < o.nvertices; i++) {
        // The height is measured over the vertices with u = 0, so just one edge of the texture
        // counts. `seen` makes the first of them set both ends.
        if (o.vertices[i].u != 0) {
            continue;
        }
        float y = static_cast<float>(o.vertices[i].y);
        lo = seen && lo < y ? lo : y;
        hi = seen && hi > y ? hi : y;
        seen = 1;
    }
    if (seen && lo < hi) {
        // Heights from -100 to 100 with a y scale of 2 give 200 / 2 * 2 = 200. Without any height
        // the default stays.
        g_card_half[set][card] = (hi - lo) / 2.0f * scale[1];
    }
    if (f.count == 3) {
        for (int k = 0; k < 3; k++) {
            // An index past the vertex list falls back to vertex 0, which keeps the read inside
            // the array.
            int vi = f.index[k] < o.nvertices ? f.index[k] : 0;
            const wtb_vertex &v = o.vertices[vi];
            g_card_tri[set][card][k][0] = static_cast<float>(v.x) * scale[0];
            g_card_tri[set][card][k][1] = static_cast<float>(v.y) * scale[1];
            g_card_tri[set][card][k][2] = static_cast<float>(v.z) * scale[2];
        }
        g_card_tri_ok[set][card] = 1;
    }
}

// A flame card from its model's first face.
static void flame_from(const wtb_model *m, const float scale[3], int set)
{
    // A set holds 32 flames, and further ones are dropped.
    if (g_flame_n[set] >= 32 || m->count < 1 || m->objects[0].nfaces < 1) {
        return;
    }
    const wtb_object &o = m->objects[0];
    const wtb_face &f = o.faces[0];
    // Four bits are compared here where card_from compares three, so bit 15 must be clear: 0xB000
    // passes there but not here.
    if (((f.attr >> 12) & 15) != 3) {
        return;
    }
    int n = g_flame_n[set]++;
    g_flame_slot[set][n] = (f.attr >> 4) & 0xff;
    float *foot = g_flame_foot[set][n], *top = g_flame_top[set][n];
    memset(foot, 0, 3 * sizeof(float));
    memset(top, 0, 3 * sizeof(float));
    for (int k = 0; k < f.count && k < 8; k++) {
        int vi = f.index[k] < o.nvertices ? f.index[k] : 0;
        const wtb_vertex &v = o.vertices[vi];
        if (v.u != 0) {
            continue;
        }
        // Of the corners with u = 0, one with v = 0 is the top and one with another v is the foot.
        // When several match, the last one stays; with no match the point stays at the origin.
        float *to = v.v != 0 ? foot : top;
        to[0] = static_cast<float>(v.x) * scale[0];
        to[1] = static_cast<float>(v.y) * scale[1];
        to[2] = static_cast<float>(v.z) * scale[2];
    }
}

// The template row a BTHG kind fills, -1 none.
static int bthg_row(int kind)
{
    for (int r = 0; r < 12; r++) {
        if (k_proj_rows[r].bthg == kind) {
            return r;
        }
    }
    return -1;
}

// One effect file's OBJ, XPLO and BTHG chunks into the templates of a set.
static void proj_file(prj_archive *a, const prj_record *file, mech3d_part t[12], float scales[12][3], int set,
                      int filled[12], int card_done[2])
{
    // The first call just counts the chunks; the second fills an array of that size.
    int n = bwd_chunks(file->data, file->size, nullptr, 0);
    if (n <= 0) {
        return;
    }
    bwd_chunk *cs = static_cast<bwd_chunk *>(calloc(static_cast<size_t>(n), sizeof *cs));
    if (!cs) {
        return;
    }
    bwd_chunks(file->data, file->size, cs, n);
    bwd_obj obj;
    // An OBJ chunk applies to the next XPLO or BTHG chunk that passes the test below. Other chunks
    // may stand between them, and an OBJ that does not decode cancels the one before it.
    int have_obj = 0;
    for (int i = 0; i < n; i++) {
        const bwd_chunk &c = cs[i];
        if (chunk_is(c, "OBJ")) {
            have_obj = bwd_obj_decode(&c, &obj) == 0;
            continue;
        }
        int xplo = chunk_is(c, "XPLO") && c.len >= 6 && le_i16(c.data + 4) == 11;
        int bthg = chunk_is(c, "BTHG") && c.len >= 4;
        if (!have_obj || (!xplo && !bthg)) {
            continue;
        }
        // Used up here, so the next effect chunk needs an OBJ of its own and cannot inherit this
        // model and scale.
        have_obj = 0;
        float scale[3] = {scale_at_least_1(obj.vec_a[0]), scale_at_least_1(obj.vec_a[1]),
                          scale_at_least_1(obj.vec_a[2])};
        wtb_model m;
        char listed[17];
        if (poly_model(a, obj.param48, &m, listed) != 0) {
            continue;
        }
        int row = -1;
        if (xplo) {
            // Effects of this type carry no kind for a row, so they take rows 7 and 8 in the order
            // they are found. Further ones are dropped.
            row = !filled[7] ? 7 : !filled[8] ? 8 : -1;
        } else {
            int kind = le_i16(c.data + 2);
            if (kind == 6 || kind == 7) {
                // The first chunk of each kind decides the card. It counts as done even if
                // card_from turns its face down, so a later chunk does not replace the default.
                if (!card_done[kind - 6]) {
                    card_done[kind - 6] = 1;
                    card_from(&m, scale, set, kind - 6);
                }
            } else if (kind == 8) {
                flame_from(&m, scale, set);
            } else if (kind >= 0 && kind <= 12) {
                // The rows with -1 in the table cannot match, because kind is at least 0 here. A
                // row that is already filled keeps its first model.
                row = bthg_row(kind);
                row = row >= 0 && !filled[row] ? row : -1;
            }
        }
        // Cards and flames have copied the numbers they need by now, so their model is released
        // together with those that found no row.
        if (row < 0) {
            wtb_free(&m);
            continue;
        }
        proj_clear(&t[row]);
        // Ownership passes to the template, so m must not be freed after this. proj_clear has just
        // released what the row held.
        t[row].model = m;
        // An empty model leaves the row unfilled, so load_projectiles_into will try the table's
        // own POLY name for it.
        if (m.count <= 0) {
            continue;
        }
        snprintf(t[row].name, sizeof t[row].name, "%s", listed);
        // The second of these rows must differ from the first. A repeat is removed and the row
        // stays open, so a later XPLO chunk with another model can still take it.
        if (row == 8 && strcmp(t[8].name, t[7].name) == 0) {
            proj_clear(&t[8]);
            t[8].name[0] = '\0';
            continue;
        }
        filled[row] = 1;
        // Rows 7 and 8 keep the scale of 1 set by load_projectiles_into.
        if (!xplo) {
            memcpy(scales[row], scale, sizeof scale);
        }
    }
    free(cs);
}

// Builds the twelve templates and the cards of one set, from the pool's effect files first and
// from POLY names for the rows left over. t must hold zeroed or valid models on entry, since they
// are freed.
void load_projectiles_into(prj_archive *models, mech3d_part t[12], float scales[12][3], int set)
{
    if (set < 0 || set > 1) {
        return;
    }
    g_flame_n[set] = 0;
    memcpy(g_card_slot[set], k_card_slot[set], sizeof g_card_slot[set]);
    memcpy(g_card_half[set], k_card_half[set], sizeof g_card_half[set]);
    memset(g_card_tri_ok[set], 0, sizeof g_card_tri_ok[set]);
    for (int r = 0; r < 12; r++) {
        // Defaults for rows whose scale no chunk supplies: 3, 3 and 12 for rows 0 to 2, and 1 on
        // all axes for the rest.
        scales[r][0] = scales[r][1] = scales[r][2] = r <= 2 ? 3.0f : 1.0f;
        if (r <= 2) {
            scales[r][2] = 12.0f;
        }
        wtb_free(&t[r].model);
        memset(&t[r], 0, sizeof t[r]);
        snprintf(t[r].name, sizeof t[r].name, "%s", k_proj_rows[r].poly);
        t[r].object = -1;
    }
    // Shared by all pool files of this call, so the file listed first wins when two of them fill
    // the same row.
    int filled[12] = {}, card_done[2] = {};
    int bwd = models ? prj_find_type(models, "BWD") : -1;
    int any = 0;
    for (int i = 0; i < g_pool_n && bwd >= 0; i++) {
        any = any || prj_find_id(models, bwd, g_pool_names[i]) >= 0;
    }
    // When none of the pool names is in the archive, the loop runs once with the standard file
    // instead.
    for (int i = 0; i < (any ? g_pool_n : 1); i++) {
        prj_record rec;
        if (read_name(models, "BWD", any ? g_pool_names[i] : "KZ7_SHT1", &rec)) {
            proj_file(models, &rec, t, scales, set, filled, card_done);
            prj_record_free(&rec);
        }
    }
    for (int r = 0; r < 12; r++) {
        if (!filled[r]) {
            // An unfilled row goes by its table name (row 8 that repeated row 7 had its name cleared).
            snprintf(t[r].name, sizeof t[r].name, "%s", k_proj_rows[r].poly);
            prj_record rec;
            if (read_name(models, "POLY", t[r].name, &rec)) {
                wtb_free(&t[r].model);
                if (wtb_parse(rec.data, rec.size, &t[r].model) != 0) {
                    memset(&t[r].model, 0, sizeof t[r].model);
                }
                prj_record_free(&rec);
            }
        }
        // Measured over the first object's vertices: z from -50 to 150 gives 200. The caller's
        // scale is not applied. An object without vertices gets a large negative length.
        if (set == 0 && r <= 2 && t[r].model.count > 0) {
            const wtb_object &o = t[r].model.objects[0];
            float lo = 0, hi = 0;
            for (int v = 0; v < o.nvertices; v++) {
                float z = static_cast<float>(o.vertices[v].z);
                lo = v == 0 || z < lo ? z : lo;
                hi = v == 0 || z > hi ? z : hi;
            }
            g_proj_len[r] = o.nvertices > 0 ? hi - lo : -2000000000.0f;
        }
    }
}

// ---------------------------------------------------------------------------
// Mission load: cockpit pieces

static void pit_free(void)
{
    // Each piece owns the arrays made by pit_model. Its other fields are copies from g_pl.
    for (int i = 0; i < g_pit_n; i++) {
        wtb_free(&g_pit[i].model);
    }
    memset(g_pit, 0, sizeof g_pit);
    g_pit_n = 0;
}

// The first object of a part's model with every vertex and only the faces of
// three or more vertices that face the eye (in the part's own frame): 0, or -1.
static int pit_model(const mech3d_part *part, const float eye[3], wtb_model *out)
{
    memset(out, 0, sizeof *out);
    // There is no check here: the caller must have made sure that the model has at least one
    // object.
    const wtb_object &src = part->model.objects[0];
    wtb_object *o = static_cast<wtb_object *>(calloc(1, sizeof *o));
    // At least one element is asked for even when the source has none, so a null result can only
    // mean that memory ran out.
    wtb_vertex *v = static_cast<wtb_vertex *>(calloc(src.nvertices > 0 ? src.nvertices : 1, sizeof *v));
    wtb_face *f = static_cast<wtb_face *>(calloc(src.nfaces > 0 ? src.nfaces : 1, sizeof *f));
    if (!o || !v || !f) {
        free(o);
        free(v);
        free(f);
        return -1;
    }
    *o = src;
    // The struct copy above still points at the source's arrays. They are replaced before anything
    // can fail, so freeing the piece does not free the part's own vertices and faces.
    o->vertices = v;
    o->faces = f;
    o->nfaces = 0;
    if (src.nvertices > 0) {
        memcpy(v, src.vertices, static_cast<size_t>(src.nvertices) * sizeof *v);
    }
    // Parts with this in their name keep their vertices but lose all faces, so nothing of them is
    // drawn as a piece.
    int keep_none = strstr(part->name, "WINSH") != nullptr;
    for (int i = 0; !keep_none && i < src.nfaces; i++) {
        const wtb_face &face = src.faces[i];
        if (face.count <= 2) {
            continue;
        }
        float p[3][3];
        for (int k = 0; k < 3; k++) {
            int vi = face.index[k] < src.nvertices ? face.index[k] : 0;
            p[k][0] = static_cast<float>(src.vertices[vi].x);
            p[k][1] = static_cast<float>(src.vertices[vi].y);
            p[k][2] = static_cast<float>(src.vertices[vi].z);
        }
        float e1[3], e2[3], n[3];
        for (int a = 0; a < 3; a++) {
            e1[a] = p[1][a] - p[0][a];
            e2[a] = p[2][a] - p[0][a];
        }
        // The cross product of two edges is the face's normal, and d tells which side the eye is
        // on. For corners (0,0,0), (1,0,0), (0,1,0) the normal is (0,0,1): an eye at z = 5 gives d
        // = 5 and keeps the face, one at z = -5 drops it. An eye exactly in the plane drops it
        // too.
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        float d = n[0] * (eye[0] - p[0][0]) + n[1] * (eye[1] - p[0][1]) + n[2] * (eye[2] - p[0][2]);
        if (d > 0) {
            f[o->nfaces++] = face;
        }
    }
    out->objects = o;
    out->count = 1;
    out->variant = part->model.variant;
    return 0;
}

void build_pit(void)
{
    // The old pieces go first, so any early return below leaves no pieces rather than those of
    // another model.
    pit_free();
    float eye[3];
    if (!g_pl_ok || g_pl.eye_object < 0 || mech3d_head_point(&g_pl, eye) != 0) {
        return;
    }
    int pit_node = -1;
    for (int i = 0; i < g_pl.node_count && i < MECH3D_MAX_NODES; i++) {
        // The pieces wanted hang on the same node as the eye, so the search finds the eye's node
        // and takes its parent.
        if (g_pl.node_object[i] == g_pl.eye_object) {
            pit_node = g_pl.node_parent[i];
            break;
        }
    }
    if (pit_node < 0) {
        return;
    }
    for (int i = 0; i < g_pl.part_count && g_pit_n < 4; i++) {
        const mech3d_part &part = g_pl.parts[i];
        if (part.object != pit_node || part.model.count < 1) {
            continue;
        }
        float local[3];
        // The eye is moved into the part's own frame, so pit_model can compare it with raw
        // vertices.
        mech3d_to_local(&part, eye, local);
        // A plain copy, whose model still points at the part's data for a moment. pit_model clears
        // those pointers without freeing them and then puts in its own.
        mech3d_part piece = part;
        if (pit_model(&part, local, &piece.model) != 0) {
            continue;
        }
        g_pit[g_pit_n++] = piece;
        if (env_set("KZ7_DEBUG_PIT")) {
            fprintf(stderr, "cockpit piece: %s (node %d, eye node %d)\n", part.name, pit_node, g_pl.eye_object);
        }
    }
}

// ---------------------------------------------------------------------------
// Mission load: the HUD sprites

// Each sprite with its record name, frame and suffix rule.
enum { HS_NONE, HS_SET, HS_BAR };
struct hs_entry {
    hud_sprite *sprite;
    const char *name;
    int frame;
    // HS_NONE uses the name as it stands, HS_SET adds the HUD set's suffix, and HS_BAR leaves the
    // suffix to HB.
    int rule;
};

static void hud_sprites_free(void)
{
    // A sprite that hud_sprites loads has to stand in this list or in the array table below, or
    // unloading will not release it.
    hud_sprite *all[] = {&g_hs_compass, &g_hs_reticle, &g_hs_reticle_dos, &g_hs_damage, &g_hs_vtgt_nav,
                         &g_hs_vtgt_nr, &g_hs_paused, &g_hs_navmk, &g_hs_tgtoff, &g_hs_ruser, &g_hs_blip,
                         &g_hs_alt, &g_hs_alttop, &g_hs_msgbar, &g_hs_mbar};
    for (hud_sprite *s : all) {
        hud_sprite_free(s);
    }
    hud_info_reset();
    struct {
        hud_sprite *s;
        int n;
    } arrays[] = {{g_hs_rcl, 6},  {g_hs_rcl_dos, 6}, {g_hs_tgt_dos, 3}, {g_hs_dmg_lvl, 4}, {g_hs_snow, 10},
                  {g_hs_vp, 3},   {g_hs_edge, 4},    {g_hs_tgt, 3},     {g_hs_rgp, 3},     {g_hs_rtgp, 3},
                  {g_hs_rtgt, 3}, {g_hs_rtof, 3},    {g_hs_rnp, 2},     {g_hs_rtnp, 2},    {g_hs_gp, 12},
                  {g_hs_off, 3},  {g_hs_cmpmk, 4},   {g_hs_altmk, 2}};
    for (const auto &a : arrays) {
        for (int i = 0; i < a.n; i++) {
            hud_sprite_free(&a.s[i]);
        }
    }
}

const char *HB(const char *name)
{
    // A ring of four buffers: up to four names may be used at once.
    static char ring[4][16];
    static int next;
    char *out = ring[next];
    next = (next + 1) % 4;
    // Without a fixed render width, a window of more than 480 lines takes K whatever the HUD set.
    // At 800x600 the set is "6", yet MBAR becomes MBARK.
    const char *sfx = g_render_w <= 0 && g_win_lines > 480 ? "K" : g_hud_sfx;
    snprintf(out, sizeof ring[0], "%s%s", name ? name : "", sfx);
    return out;
}

// Loads the table's sprites (each freed first; a missing record leaves it empty).
static void hud_sprites_load(prj_archive *a, const hs_entry *table, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const hs_entry &e = table[i];
        char name[32];
        // The name is built in a local buffer before the load, so one slot of HB's ring is enough
        // for the whole table.
        snprintf(name, sizeof name, "%s%s", e.rule == HS_BAR ? HB(e.name) : e.name,
                 e.rule == HS_SET ? g_hud_sfx : "");
        hud_sprite_free(e.sprite);
        hud_sprite_load(g_hud, a, name, e.frame, e.sprite);
    }
}

static void hud_sprites(prj_archive *a)
{
    static const char *const rcl[6] = {"RCLINOP", "RCLLOCK", "RCLNOLK", "RCLPLOC", "RCLTGT", "RCLGLOC"};
    static const char *const tgt[3] = {"TGTGTE", "TGTGTF", "TGTGTN"};
    std::vector<hs_entry> t = {{&g_hs_compass, "COMPASS", 0, HS_SET}, {&g_hs_reticle, "RETICLE", 0, HS_SET}};
    for (int i = 0; i < 6; i++) {
        t.push_back({&g_hs_rcl[i], rcl[i], 0, HS_SET});
    }
    // The same six records again without the suffix. The DOS look has sprites of its own, so both
    // sets are in memory at once.
    for (int i = 0; i < 6; i++) {
        t.push_back({&g_hs_rcl_dos[i], rcl[i], 0, HS_NONE});
    }
    t.push_back({&g_hs_reticle_dos, "RETICLE", 0, HS_NONE});
    for (int i = 0; i < 3; i++) {
        t.push_back({&g_hs_tgt_dos[i], tgt[i], 0, HS_NONE});
    }
    hud_sprites_load(a, t.data(), t.size());

    char outline[32] = "";
    // This name comes from the player's chassis instead of a table row. The damage level sprites
    // are then found through the same name.
    outline_shp_name(a, g_sim.player_chassis, outline, sizeof outline);
    hud_sprite_free(&g_hs_damage);
    hud_sprite_load(g_hud, a, outline, 0, &g_hs_damage);
    hud_sprite_smooth(&g_hs_damage, 1);
    outline_levels_load(a, outline, g_hs_dmg_lvl);
    hud_regions(a, g_sim.player_chassis, g_dmg_regions);
    g_layout_n = hud_layout(a, g_layout, 24);

    t = {{&g_hs_vtgt_nav, "VTGT_NP", 0, HS_SET}, {&g_hs_vtgt_nr, "VTGT_NR", 0, HS_SET},
         {&g_hs_paused, "PAUSED", 0, HS_SET}};
    for (int i = 0; i < 10; i++) {
        // Ten frames of one record, one sprite per frame.
        t.push_back({&g_hs_snow[i], "SNOWCLR", i, HS_SET});
    }
    t.push_back({&g_hs_navmk, "TGTNP", 0, HS_SET});
    static const char *const vp[3] = {"VP_RER", "VP_DWN", "VP_WPN"};
    static const char *const edge[4] = {"CRTLFT", "CRTRGHT", "CRTUP", "CRTDOWN"};
    for (int i = 0; i < 3; i++) {
        t.push_back({&g_hs_vp[i], vp[i], 0, HS_SET});
    }
    for (int i = 0; i < 4; i++) {
        t.push_back({&g_hs_edge[i], edge[i], 0, HS_SET});
    }
    hud_sprites_load(a, t.data(), t.size());
    char font[32];
    snprintf(font, sizeof font, "BASE6X7%s", g_hud_sfx);
    hud_font_load(g_hud, a, font);

    t.clear();
    for (int i = 0; i < 3; i++) {
        t.push_back({&g_hs_tgt[i], tgt[i], 0, HS_SET});
    }
    t.push_back({&g_hs_tgtoff, "TGTOFFE", 0, HS_SET});
    // RGP, RTGTGP, RTGTGT, RTGTOF followed by F, E, N: names built once.
    static char radar[4][3][12];
    static const char *const radar_base[4] = {"RGP", "RTGTGP", "RTGTGT", "RTGTOF"};
    static const char *const fen[3] = {"F", "E", "N"};
    // Must stay in the same order as radar_base, since k picks the name from one and the sprite
    // array from the other.
    hud_sprite *radar_s[4] = {g_hs_rgp, g_hs_rtgp, g_hs_rtgt, g_hs_rtof};
    for (int k = 0; k < 4; k++) {
        for (int i = 0; i < 3; i++) {
            snprintf(radar[k][i], sizeof radar[k][i], "%s%s", radar_base[k], fen[i]);
            t.push_back({&radar_s[k][i], radar[k][i], 0, HS_SET});
        }
    }
    t.push_back({&g_hs_ruser, "RUSERGP", 0, HS_SET});
    t.push_back({&g_hs_rnp[0], "RNP", 0, HS_SET});
    t.push_back({&g_hs_rnp[1], "RRNP", 0, HS_SET});
    t.push_back({&g_hs_rtnp[0], "RTGTNP", 0, HS_SET});
    t.push_back({&g_hs_rtnp[1], "RRTGTNP", 0, HS_SET});
    static char gp[12][12];
    static const char *const gp_end[3] = {"", "E", "N"};
    for (int e = 0; e < 3; e++) {
        for (int n = 0; n < 4; n++) {
            // Four numbers for each ending: 0 to 3 are plain, 4 to 7 end in E and 8 to 11 end in
            // N. TGTGP3E has e = 1 and n = 2, so it goes to 6. The buffers outlive the loop
            // because the table keeps pointers to them.
            snprintf(gp[e * 4 + n], sizeof gp[0], "TGTGP%d%s", n + 1, gp_end[e]);
            t.push_back({&g_hs_gp[e * 4 + n], gp[e * 4 + n], 0, HS_SET});
        }
    }
    static const char *const off[3] = {"TGTOFFF", "TGTOFFE", "TGTOFFN"};
    for (int i = 0; i < 3; i++) {
        t.push_back({&g_hs_off[i], off[i], 0, HS_SET});
    }
    // The same record as g_hs_rtgt[1], held as a sprite of its own.
    t.push_back({&g_hs_blip, "RTGTGTE", 0, HS_SET});
    t.push_back({&g_hs_alt, "ALTTAPE", 0, HS_SET});
    t.push_back({&g_hs_alttop, "ALTTOP", 0, HS_SET});
    static const char *const cmpmk[4] = {"CMPMKR1", "CMPMKR2", "CMPMKR3", "CMPMKR4"};
    for (int i = 0; i < 4; i++) {
        t.push_back({&g_hs_cmpmk[i], cmpmk[i], 0, HS_SET});
    }
    t.push_back({&g_hs_altmk[0], "ALTMKR1", 0, HS_SET});
    t.push_back({&g_hs_altmk[1], "ALTMKR2", 0, HS_SET});
    t.push_back({&g_hs_msgbar, "MSGBAR", 0, HS_BAR});
    t.push_back({&g_hs_mbar, "MBAR", 0, HS_BAR});
    hud_sprites_load(a, t.data(), t.size());
}

// ---------------------------------------------------------------------------
// Mission load: the steps

// Step 2: whatever an earlier load built.
static void load_undo(void)
{
    qv_world_free(nullptr);
    if (g_have_mech) {
        mech3d_free(&g_mech);
        c3d_free_scene(&g_scene);
        g_have_mech = 0;
    }
    if (g_actors) {
        // The simulation was started on g_actors, so it is released before they are.
        if (g_sim_ok) {
            msim_free(&g_sim);
        }
        g_sim_ok = 0;
        world3d_free_actors(g_actors, g_actor_count);
        g_actors = nullptr;
        g_actor_count = 0;
    }
    g_viewer_anim_on = 0;
    g_viewer_anim_loaded = 0;
}

// Steps 3 and 4: the world and the actors: 0, or -1 without a world.
static int load_world(prj_archive *models, const char *scene, const char *mission, mech3d_repr *local)
{
    if (world3d_mission(models, scene, 1, local) < 1 || local->part_count <= 0) {
        fprintf(stderr, "no world for %s\n", mission);
        mech3d_free(local);
        return -1;
    }
    // A mission without readable actors still loads, with an empty list. Just the missing world
    // ends the load.
    if (world3d_actors(models, scene, &g_actors, &g_actor_count) != 0) {
        g_actors = nullptr;
        g_actor_count = 0;
    }
    for (int i = 0; env_set("KZ7_LIST_ACTORS") && i < g_actor_count; i++) {
        const world3d_actor &a = g_actors[i];
        fprintf(stderr, "actor %d %s %s flags %#x at %d %d\n", i, a.text1, a.text2,
                static_cast<unsigned>(a.unit_flags), a.repr.origin[0], a.repr.origin[2]);
    }
    return 0;
}

// Step 5: the first positive VIEW distance of the mission's files.
static void load_far_cull(const bwd_mission *m)
{
    g_view_far = 0;
    for (int f = 0; m && f < m->nfiles; f++) {
        for (int c = 0; c < m->files[f].nchunks; c++) {
            const bwd_chunk &k = m->files[f].chunks[c];
            // Stops at the first distance above 0: VIEW values of 0 and then 90000 give 90000. The
            // test is on the stored value, so a zero does not block later chunks.
            if (chunk_is(k, "VIEW") && k.len >= 8 && !(g_view_far > 0)) {
                g_view_far = static_cast<float>(le_i32(k.data + 4));
            }
        }
    }
    if (env_set("KZ7_NO_FAR_CULL")) {
        g_view_far = 0;
    }
}

// Step 8: the units' and the player's internal structure as set-up left it.
static void load_int0(void)
{
    // The old table goes before the checks, so a load whose simulation failed does not keep the
    // rows of another mission.
    free(g_int0);
    g_int0 = nullptr;
    g_int0_n = 0;
    int units = g_sim.units ? g_sim.unit_count : 0;
    if (!g_sim_ok || units <= 0) {
        return;
    }
    // One row more than there are units, for the player: with three units it covers floats 24 to
    // 31.
    g_int0 = static_cast<float *>(calloc(static_cast<size_t>(units + 1) * 8, sizeof(float)));
    if (!g_int0) {
        return;
    }
    g_int0_n = units + 1;
    for (int k = 0; k < units; k++) {
        memcpy(&g_int0[k * 8], g_sim.units[k].structure, 8 * sizeof(float));
    }
    memcpy(&g_int0[units * 8], g_sim.player_unit.structure, 8 * sizeof(float));
}

static void sim_log(void *, const char *line)
{
    printf("%s\n", line);
    fflush(stdout);
}

// Steps 6, 7 and 9 to 12: the simulation and its hooks.
static void load_sim(prj_archive *models, const char *scene, const bwd_mission *m)
{
    g_exit_fade_t0 = -1;
    g_radar_ri[0] = g_radar_ri[1] = g_radar_ri[2] = 2;
    g_orb_tilt = g_orb_ang = g_orb_h = g_orb_d = 0;
    g_ck.orbtilt = 0;
    g_ck.orb[0] = g_ck.orb[1] = g_ck.orb[2] = 0;
    g_sim_ok = msim_init(&g_sim, models, scene, g_actors, g_actor_count) == 0;
    // Taken right after msim_init, before the mission has run, so the values are those from before
    // any damage.
    load_int0();
    g_clim_m = m ? m->clim : 0;
    if (g_sim_ok && !g_drop_tex) {
        music_start(g_sim.music_track);
    }
    if (!g_sim_ok) {
        return;
    }
    msim_hooks &h = g_sim.hooks;
    // The hooks are set once msim_init has succeeded. What it does during set-up therefore does
    // not reach the functions below.
    h.sim_log = sim_log;
    h.cc_message = cc_message;
    const char *page = getenv("KZ7_CC_PAGE");
    if (page) {
        g_cc_page = atoi(page);
    }
    h.on_shot = on_shot;
    h.on_effect = on_effect;
    h.on_sound = on_sound;
    h.on_radio = on_radio;
    h.on_radio_msg = on_radio_msg;
    h.on_player_down = on_player_down;
    g_sim.debug_invulnerable = env_set("KZ7_DEBUG_INVULN");
}

// KZ7_DUMP_FXTEX: every effect texture entry with frames into the folder.
static void dump_fxtex(const char *dir)
{
    for (int i = 0; i < FX_SETS; i++) {
        const fx_bitmap_set &set = g_fxd->bitmap_sets[i];
        if (set.frame_count <= 0) {
            continue;
        }
        // Writes the first frame of each set. Going through fx_texture also fills the cache, so a
        // failed texture shows as 0x0 in the log.
        const glr_image *img = fx_texture(set.frames[0]);
        fprintf(stderr, "fxtex %03x frames %d rate %d %dx%d\n", i, set.frame_count, set.frame_ticks,
                img ? img->width : 0, img ? img->height : 0);
        char name[32], path[GLV_PATH];
        snprintf(name, sizeof name, "fxtex_%03x.ppm", i);
        if (img && glview_path(path, sizeof path, dir, name) == 0 && dump_ppm(path, img, 1) != 0) {
            fprintf(stderr, "fxtex: cannot write %s\n", path);
        }
    }
}

// Steps 13 and 14: the view's effect pool, the pool names and the effect scene.
static void load_effects(prj_archive *models, prj_archive *textures, int kind, const char *scene)
{
    // Both blocks are allocated once and reused by later loads; glview_unload frees them.
    if (!g_fxw) {
        g_fxw = static_cast<fx_pool *>(calloc(1, sizeof *g_fxw));
    }
    if (!g_fxd) {
        g_fxd = static_cast<fx_data *>(calloc(1, sizeof *g_fxd));
    }
    if (g_fxw) {
        // Drops the effects still running from the last mission.
        memset(g_fxw, 0, sizeof *g_fxw);
    }
    g_pool_n = fx_pool_records(models, scene, g_pool_names, 8);
    if (!g_fxd) {
        g_fx_ok = 0;
        return;
    }
    int fresh = 0;
    // Loading the same scene again keeps its effect data. Another scene name replaces it, and the
    // block below covers the first load and a scene that failed.
    if (g_fx_ok && strcmp(g_fx_scene, scene) != 0) {
        g_fx_ok = fx_load_scene(models, g_fxd, scene) == 0;
        fresh = 1;
    }
    snprintf(g_fx_scene, sizeof g_fx_scene, "%s", scene);
    if (!g_fx_ok) {
        g_fx_ok = fx_load_scene(models, g_fxd, scene) == 0;
        fresh = 1;
    }
    if (fresh) {
        // The cache knows textures by id alone, and the same id may mean another picture in
        // another archive. It must be empty before the archives change.
        fx_texture_flush();
        g_fx_models = models;
        g_fx_archive = textures;
        g_fx_kind = kind;
    }
    const char *dir = getenv("KZ7_DUMP_FXTEX");
    if (g_fx_ok && dir && *dir) {
        dump_fxtex(dir);
    }
}

// Step 15: the player's unit record as the simulation reads it.
static void load_player_record(void)
{
    combat_unit &p = g_sim.player_unit;
    p.is_player = 1;
    p.hold_fire = 0;
    // A worn state for looking at the HUD: half the front armour at 2, none at 4 and 6, and
    // location 5 destroyed.
    if (env_set("KZ7_HUD_TEST")) {
        p.armor_front[2] *= 0.5f;
        p.armor_front[4] = 0;
        p.armor_front[6] = 0;
        p.structure[5] = 0;
        p.loc_destroyed[5] = 1;
    }
}

static void debug_pit(void)
{
    fprintf(stderr, "cockpit repr 4: %d (%d parts, repr_count %d)\n", g_plpit_ok, g_plpit.part_count,
            g_plpit.level_count);
    for (int i = 0; i < g_plpit.part_count; i++) {
        const mech3d_part &p = g_plpit.parts[i];
        fprintf(stderr, "pit part %d %s node %d group %d\n", i, p.name, p.object, p.location);
    }
    for (int i = 0; i < g_plpit.node_count && i < MECH3D_MAX_NODES; i++) {
        int obj = g_plpit.node_object[i];
        fprintf(stderr, "skel %d idx %d parent %d off %d %d %d%s%s\n", i, obj, g_plpit.node_parent[i],
                g_plpit.node_offset[i][0], g_plpit.node_offset[i][1], g_plpit.node_offset[i][2],
                obj == g_plpit.eye_object ? " EYE" : "", obj == g_plpit.head_object ? " TWIST" : "");
    }
}

// Step 16: the player's unit model (representation 0) and its cockpit (4).
static void load_player_models(prj_archive *models)
{
    if (g_pl_ok) {
        mech3d_free(&g_pl);
        g_pl_ok = 0;
    }
    // The level of detail is a global that the loads below read or may read, so it is set to 0 for
    // them and put back on both paths. A return added in between must restore it too.
    int lod = mech3d_lod;
    mech3d_lod = 0;
    // The chassis name lives in g_sim, so without a simulation there is no player model to load.
    int ok = g_sim_ok && mech3d_load(models, g_sim.player_chassis, 0, &g_pl) == 0;
    if (ok) {
        for (int loc = 1; env_set("KZ7_FLY_DUMP") && loc <= 8; loc++) {
            fprintf(stderr, "loc %d:", loc);
            for (int i = 0; i < g_pl.part_count; i++) {
                if (mech3d_fly_loc(&g_pl, i, 1 << loc) == loc) {
                    fprintf(stderr, " %s(%d)", g_pl.parts[i].name, i);
                }
            }
            fprintf(stderr, "\n");
        }
        mech3d_free(&g_plpit);
        g_plpit_ok = mech3d_load(models, g_sim.player_chassis, 4, &g_plpit) == 0 && g_plpit.part_count > 0;
        // The cockpit model is put on the skeleton of g_pl unless the variable asks for its own,
        // so g_pl has to be loaded first.
        if (g_plpit_ok && !env_set("KZ7_PIT_OWN_SKEL")) {
            mech3d_use_skeleton(&g_plpit, &g_pl);
        }
    } else {
        mech3d_free(&g_pl);
        mech3d_free(&g_plpit);
        g_plpit_ok = 0;
    }
    if (env_set("KZ7_DEBUG_PIT")) {
        debug_pit();
    }
    mech3d_lod = lod;
    if (ok) {
        g_frame_mech++;
        // Raised last, when both models are settled. load takes it as the sign that the player's
        // remaining steps can run.
        g_pl_ok = 1;
    }
}

void weapon_order_print(void)
{
    // The selectable weapons in the order weapon_next walks them (their windows' display order), each once.
    const combat_unit &p = g_sim.player_unit;
    const int first = g_sim_ok && p.weapon_count > 0 ? weapon_next(-1) : -1;
    int w = first;
    // The walk ends when it is back at the first weapon. The count of n ends it as well if the
    // order never returns there.
    for (int n = 0; w >= 0 && w < COMBAT_MAX_WEAPONS && n < COMBAT_MAX_WEAPONS; n++) {
        fprintf(stderr, "weapon %d %s window %d\n", w, weapon_short(p.weapons[w].kind), weapon_window(w));
        w = weapon_next(w);
        if (w == first) {
            break;
        }
    }
}

// Step 17: the player's start, control state, weapon, walk and HUD.
static void load_player_start(void)
{
    const char *start = getenv("KZ7_START");
    float v[3] = {0, 0, 0};
    int n = start ? sscanf(start, "%f,%f,%f", &v[0], &v[1], &v[2]) : 0;
    // "1000,2000" sets x and z, and a third number sets the height with no vertical speed. A
    // single number is ignored.
    if (n >= 2) {
        g_sim.player[0] = v[0];
        g_sim.player[2] = v[1];
        if (n == 3) {
            g_sim.player_unit.jet_y = v[2];
            g_sim.player_unit.jet_vy = 0;
        }
    }
    const char *heading = getenv("KZ7_START_HEADING");
    if (heading) {
        g_sim.player_facing = static_cast<float>(atof(heading));
    }
    // Done after the overrides, so the model starts where the simulation has the player. The
    // model's origin is in whole units, hence the conversion.
    g_pl.origin[0] = sat_int(g_sim.player[0]);
    g_pl.origin[2] = sat_int(g_sim.player[2]);
    g_pl.heading = g_sim.player_facing;

    // The control phases' own state (ramps, servos, contacts, the fall height, jets) goes back with
    // their resets.
    g_throttle = g_pl_speed = g_pitch = g_twist_dem = 0;
    g_reverse = g_sprx = g_autopilot = 0;
    player_reset();

    const combat_unit &p = g_sim.player_unit;
    g_sel_weapon = 0;
    if (g_sim_ok && p.weapon_count > 0) {
        int w = weapon_next(-1);
        // weapon_next may find nothing to select even when there are weapons; index 0 then stands
        // in.
        g_sel_weapon = w >= 0 ? w : 0;
    }
    if (env_set("KZ7_WEAPON_ORDER")) {
        weapon_order_print();
    }
}

// Step 17 continued: the walk animation and speed, the pose.
static void load_player_walk(prj_archive *models)
{
    memset(&g_pl_anim, 0, sizeof g_pl_anim);
    int have_anim = g_pl.anim_id != 0 && anim_load_id(models, static_cast<int>(g_pl.anim_id), &g_pl_anim) == 0;
    int first = 0, count = 12;
    if (have_anim && anim_sequence(&g_pl_anim, 0, &first, &count) != 0) {
        // A failed lookup may have written part of its answer, so both values go back to the
        // default of 12 frames from 0.
        first = 0;
        count = 12;
    }
    g_pl_stride = have_anim ? mech3d_stride(&g_pl, &g_pl_anim, first, count) : 0;
    float speed = 0, rate = 0;
    // Written as !(speed > 0) so that zero, negative and not-a-number speeds all take the fallback
    // of 1500.
    if (mech3d_walk_rate(models, &g_pl, have_anim ? &g_pl_anim : nullptr, g_sim.player_loadout, &speed, &rate) != 0 ||
        !(speed > 0)) {
        speed = 1500.0f;
    }
    g_pl_walk = speed;
    if (g_sim_ok && g_sim.gravity > 0) {
        // The speed goes in as a whole number of steps of 300: 1500 becomes 5. The gravity of the
        // mission then decides the final speed.
        g_pl_walk = msim_top_speed(static_cast<int>(sim_roundf(g_pl_walk / 300.0f)), g_sim.gravity);
    }
    mech3d_pose(&g_pl, have_anim ? &g_pl_anim : nullptr, 0);
    // Read after mech3d_pose, which brings the posed origin to frame 0.
    g_pl_pose_y = g_pl.posed_origin[1];
}

// Step 17 continued: the HUD context, its palette, set and sprites.
static void load_player_hud(glr_renderer *r, prj_archive *models, const char *mission)
{
    // The HUD is made once and kept across loads. It must exist before the palette step, because
    // hud_slot does nothing without it.
    if (!g_hud) {
        g_hud = hud_create(models);
    }
    hud_mission_palette(models, mission);
    const char *dsign = getenv("KZ7_TEST_DSIGN");
    if (r) {
        // Comes after hud_mission_palette, which sets g_plnt52 from the mission.
        glr_set_damage_shade(r, dsign ? atoi(dsign) : g_plnt52);
    }
    // Must run before hud_sprites, since the record names there are built from the suffix chosen
    // here.
    const char *sfx = glview_hud_set(g_render_w, g_win_cols, g_win_lines, &g_hud_s);
    snprintf(g_hud_sfx, sizeof g_hud_sfx, "%s", sfx);
    if (env_set("KZ7_DEBUG_HUDPAL")) {
        fprintf(stderr, "hud set: '%s' for %dx%d\n", g_hud_sfx, g_win_cols, g_win_lines);
    }
    if (g_hud) {
        hud_sprites(models);
        hud_frame_reset();
        memset(g_ck.lvl, 0, sizeof g_ck.lvl);
        memset(g_ck.dhits, 0, sizeof g_ck.dhits);
        for (int i = 0; i < 2; i++) {
            g_ck.snow[i] = g_ck.snow_n[i] = g_ck.snow_on[i] = -1;
            g_ck.snow_flips[i] = 0;
        }
        g_msg_t = 0;
    }
    g_twist_limit = 90.0f;
    prj_record rec;
    if (read_name(models, "MGEO", g_sim.player_chassis, &rec)) {
        if (rec.size >= 24) {
            // The limit is a 16.16 fixed-point number at byte 20: 5898240 / 65536 = 90. A missing
            // or short record keeps the default.
            g_twist_limit = static_cast<float>(le_i32(rec.data + 20)) * (1.0f / 65536.0f);
        }
        prj_record_free(&rec);
    }
}

// Step 18: the free camera over the middle of the world.
static void load_free_camera(const mech3d_repr *world)
{
    double x = 0, z = 0;
    for (int i = 0; i < world->part_count; i++) {
        // Averages the part positions: parts at x = 0 and x = 1000 put the eye at 500. The sums
        // are doubles so that many large coordinates do not lose precision, and n is at least 1 so
        // an empty list does not divide by zero.
        x += world->parts[i].pos[0];
        z += world->parts[i].pos[2];
    }
    int n = world->part_count > 0 ? world->part_count : 1;
    g_view.first_person = 1;
    g_view.eye[0] = static_cast<float>(x / n);
    g_view.eye[1] = 2500.0f;
    g_view.eye[2] = static_cast<float>(z / n);
    g_view.heading = 0;
    g_view.eye_pitch = -10.0f;
}

// Step 19: the viewer's one model and its walk.
static int load_viewer(prj_archive *models, const char *record, mech3d_repr *local)
{
    g_view.first_person = 0;
    if (mech3d_load(models, record, 0, local) != 0) {
        fprintf(stderr, "cannot load %s\n", record);
        return -1;
    }
    if (local->anim_id != 0 && anim_load_id(models, static_cast<int>(local->anim_id), &g_viewer_anim) == 0) {
        g_viewer_anim_loaded = 1;
        g_viewer_anim_on = !g_test_viewer; // a test view shows the model standing (Space still walks it)
        // Stands in when the model has no default loadout or its rate cannot be worked out.
        g_viewer_anim_rate = 6.0f;
        char loadout[32];
        float speed = 0, rate = 0;
        if (mech3d_default_loadout(models, record, loadout, sizeof loadout) == 0 &&
            mech3d_walk_rate(models, local, &g_viewer_anim, loadout, &speed, &rate) == 0) {
            g_viewer_anim_rate = rate;
        }
    }
    return 0;
}

// The viewer's mech walks: its animation posed at (ticks / 1000 x rate)
// modulo its length, handed to the renderer.
void viewer_animate(void)
{
    if (g_world || !g_have_mech || !g_viewer_anim_on || g_viewer_anim.frame_count < 1) {
        return;
    }
    double frames = static_cast<double>(SDL_GetTicks()) / 1000.0 * static_cast<double>(g_viewer_anim_rate);
    double len = static_cast<double>(g_viewer_anim.frame_count);
    // At 6 frames a second, 2500 ms give frame 15, which in a walk of 12 frames is 3. The wrap is
    // done in doubles and only then narrowed, so a long running time does not make the motion
    // jerky.
    float t = static_cast<float>(frames - std::floor(frames / len) * len);
    mech3d_pose(&g_mech, &g_viewer_anim, t);
    if (g_glr) {
        glr_set_mech(g_glr, &g_mech, g_scene.palette, g_scene.image, g_camo, g_clan);
    }
}

// Steps 20 to 23: the DOS look's palettes, shade table, day, band and light.
static void load_dos_data(prj_archive *models, const bwd_mission *m)
{
    // All values go back to their defaults before the chunks are read. With no mission file the
    // loop does not run, and the defaults are what remains.
    dos_tod_reset();
    g_dos_day = 0;
    g_dos_t0 = 0;
    g_dos_band = 36.0f;
    g_lito_node = -1;
    g_lito_rec[0] = '\0';
    g_lito_have_off = 0;
    g_luma_id = 2;
    g_dos_pal_id = -1;
    memset(g_dos_slot_ok, 0, sizeof g_dos_slot_ok);
    memset(g_dos_lite, 0, sizeof g_dos_lite);
    int palg = 0;
    for (int f = 0; m && f < m->nfiles; f++) {
        const bwd_file &file = m->files[f];
        for (int c = 0; c < file.nchunks; c++) {
            const bwd_chunk &k = file.chunks[c];
            // The first PALG chunk is the one that counts, even if its palettes do not load. Its
            // first id is kept as g_dos_pal_id.
            if (chunk_is(k, "PALG") && k.len >= 2 && !palg) {
                palg = 1;
                g_dos_pal_id = le_u16(k.data);
                for (uint64_t i = 0; i < 20 && i * 2 + 2 <= k.len; i++) {
                    g_dos_slot_ok[i] = pal_tail(models, le_u16(k.data + i * 2), g_dos_slotpal[i], 768, 0);
                }
            } else if (chunk_is(k, "INIT") && k.len >= 12) {
                g_dos_t0 = le_i32(k.data + 8);
            } else if (chunk_is(k, "PLNT") && k.len > 71) {
                g_dos_day = le_i32(k.data + 12);
                // -1 also makes the HRZM branch below stand aside, and it overwrites a band that
                // was read earlier.
                if (le_i32(k.data + 68) != 0) {
                    g_dos_band = -1;
                }
            } else if (chunk_is(k, "HRZM") && k.len >= 8 && g_dos_band != -1) {
                g_dos_band = static_cast<float>(le_i32(k.data + 4));
            } else if (chunk_is(k, "LTBL") && k.len >= 2) {
                g_luma_id = le_u16(k.data);
            } else if (chunk_is(k, "LITO") && k.len >= 2 && le_i16(k.data) != -1) {
                g_lito_node = le_i16(k.data);
                snprintf(g_lito_rec, sizeof g_lito_rec, "%s", file.name);
                // Cleared again because an earlier LITO chunk may have found an offset for a
                // different node.
                g_lito_have_off = 0;
                // The whole file is searched, so the node's OBJ chunk may stand before or after
                // the LITO chunk.
                for (int o = 0; o < file.nchunks; o++) {
                    bwd_obj obj;
                    if (chunk_is(file.chunks[o], "OBJ") && bwd_obj_decode(&file.chunks[o], &obj) == 0 &&
                        obj.index == static_cast<uint16_t>(g_lito_node)) {
                        for (int a = 0; a < 3; a++) {
                            g_lito_off[a] = static_cast<float>(obj.vec_c[a]);
                        }
                        g_lito_have_off = 1;
                    }
                }
            } else if (chunk_is(k, "LITE") && k.len >= 28) {
                g_dos_lite[0] = static_cast<float>(le_i32(k.data + 8));
                g_dos_lite[1] = static_cast<float>(le_i32(k.data + 12));
                g_dos_lite[2] = static_cast<float>(le_i32(k.data + 16));
                // Two 16-bit values sit between the 32-bit ones, at bytes 20 and 22. The last word
                // ends at byte 27, hence the length test of 28.
                g_dos_lite[3] = le_i16(k.data + 20);
                g_dos_lite[4] = le_i16(k.data + 22);
                g_dos_lite[5] = static_cast<float>(le_i32(k.data + 24));
            }
        }
    }
    const char *tod = getenv("KZ7_TEST_TOD_START");
    // Applied after the chunks, so the test value wins over the mission's INIT.
    if (tod) {
        g_dos_t0 = atoi(tod);
    }
    g_dos_have_luma = 0;
    prj_record rec;
    if (read_id(models, "LUMA", g_luma_id, &rec)) {
        if (rec.size >= sizeof g_dos_luma) {
            // The table is the last 4096 bytes, so a longer record has its leading bytes skipped.
            // A shorter record counts as missing.
            memcpy(g_dos_luma, rec.data + rec.size - sizeof g_dos_luma, sizeof g_dos_luma);
            g_dos_have_luma = 1;
        }
        prj_record_free(&rec);
    }
    if (env_set("KZ7_DEBUG_DOS")) {
        fprintf(stderr, "dos: PAL %d, LUMA %d%s, light %.0f %.0f %.0f amb %.0f dir %.0f fog %.0f\n", g_dos_pal_id,
                g_luma_id, g_dos_have_luma ? "" : " (missing)", g_dos_lite[0], g_dos_lite[1], g_dos_lite[2],
                g_dos_lite[3], g_dos_lite[4], g_dos_lite[5]);
    }
}

// The sky and ground tiling of the mission from the file KZ7_SKYGND names
// (the defaults without one): read by the load and again by a look switch,
// which names the new look's file.
void sky_tiles_read(const char *mission)
{
    // Starting from the defaults drops the values of the last mission or look, so a mission the
    // file does not cover does not inherit them.
    skygnd_defaults(&g_sky_tiles);
    skygnd_lookup(getenv("KZ7_SKYGND"), mission, &g_sky_tiles);
}

// Step 24: the sky and ground parameters of the mission, read once here.
static void load_skygnd(const char *mission)
{
    g_qv_sky_anim[0] = g_qv_sky_anim[1] = 0;
    g_qv_sky_scroll[0] = g_qv_sky_scroll[1] = 0;
    g_sky_phase = 0;
    static char file[PORTCFG_PATH];
    file[0] = '\0';
    const char *sky = getenv("KZ7_SKYGND"), *fog = getenv("KZ7_SKYGND_FOG");
    // KZ7_SKYGND comes before KZ7_SKYGND_FOG, and the settings' own file is used when neither is
    // set.
    if (sky && *sky) {
        snprintf(file, sizeof file, "%s", sky);
    } else if (fog && *fog) {
        snprintf(file, sizeof file, "%s", fog);
    } else {
        static portcfg_settings s;
        portcfg_load(nullptr, &s);
        if (portcfg_resolve(&s, SDL_GetBasePath(), nullptr) != 0 || portcfg_quorvane(&s, nullptr, file) != 0) {
            file[0] = '\0';
        }
    }
    g_qv_skygnd = skygnd_params{};
    if (file[0] && skygnd_qv_lookup(file, mission, &g_qv_skygnd) == 0) {
        g_qv_sky_anim[0] = g_qv_skygnd.sky_rate[0];
        g_qv_sky_anim[1] = g_qv_skygnd.sky_rate[1];
    }
    // This reads KZ7_SKYGND by itself and not the file chosen above: with just the fog variable
    // set, the tiling stays at its defaults.
    sky_tiles_read(mission);
}

// Step 27: KZ7_DUMP_PAL and KZ7_DUMP_SLOTS.
static void load_dumps(void)
{
    if (env_set("KZ7_DUMP_PAL")) {
        for (int i = 0; i < 256; i++) {
            printf("pal %02x: %d %d %d\n", i, g_scene.palette[i * 3], g_scene.palette[i * 3 + 1],
                   g_scene.palette[i * 3 + 2]);
        }
        fflush(stdout);
    }
    const char *slots = getenv("KZ7_DUMP_SLOTS");
    char dir[GLV_PATH];
    if (!slots || dump_dir(dir, sizeof dir) != 0) {
        return;
    }
    for (const char *p = slots; *p;) {
        char *end = nullptr;
        long n = strtol(p, &end, 16);
        // No number starts here, so one character is skipped. Any separator works: "0a, 1F" gives
        // slots 10 and 31.
        if (end == p) {
            p++;
            continue;
        }
        p = end;
        // Numbers outside 0 to 255 are not used as an index and are reported as empty slots.
        const glr_image *img = n >= 0 && n <= 255 ? g_scene.image[n] : nullptr;
        if (!img || !img->pixels) {
            printf("slot %02lx: none\n", n);
            continue;
        }
        char name[32], path[GLV_PATH];
        snprintf(name, sizeof name, "slot_%02lx.ppm", n);
        if (glview_path(path, sizeof path, dir, name) == 0 && dump_ppm(path, img, 0) == 0) {
            printf("slot %02lx: %dx%d\n", n, img->width, img->height);
        }
    }
    fflush(stdout);
}

// Step 28: the world to the simulation, its buildings marked, and again to the renderer.
static void load_hand_world(glr_renderer *r, mech3d_repr *local, int camo, int clan)
{
    // The model moves to g_mech and the local is cleared, so it has one owner. This comes first
    // because the simulation is given the address of g_mech, which outlives load.
    g_mech = *local;
    memset(local, 0, sizeof *local);
    if (!g_sim_ok) {
        return;
    }
    msim_set_world(&g_sim, &g_mech);
    glview_clist_start(&g_sim, g_mech.part_count);
    for (int b = 0; g_sim.bld && b < g_sim.building_count; b++) {
        // A building names two parts, one for each state. An index outside the part list means
        // there is none to mark.
        for (int part : {g_sim.bld[b].intact, g_sim.bld[b].destroyed}) {
            if (part >= 0 && part < g_mech.part_count) {
                g_mech.parts[part].building = 1;
                // The renderer draws building parts in mode 1 by this word.
                g_mech.parts[part].render_words[0] = 1;
            }
        }
    }
    // The marks were set after look_scene ran, so the renderer gets the model again to see them. r
    // may be null when nothing is drawn.
    if (r && (g_sim.building_count > 0 || g_sim.paths)) {
        glr_set_mech(r, &g_mech, g_scene.palette, g_scene.image, camo, clan);
    }
}

// Loads a mission when g_world is set, or else the single model `record` for the viewer. Returns
// 0, or -1 when there is no world or model; g_have_mech is then 0. r may be null. The steps depend
// on their order: the simulation supplies the chassis, the player model gates the start, walk and
// HUD.
int load(glr_renderer *r, prj_archive *models, prj_archive *textures, int kind, const char *record,
         const char *mission, int camo, int clan)
{
    // No listener until the camera's first update of this mission.
    g_snd_ok = 0;
    g_snd_pit = 1;
    load_undo();
    mission = mission ? mission : "";
    char scene[9];
    glview_scene_name(mission, scene);
    mech3d_repr local;
    memset(&local, 0, sizeof local);
    bwd_mission m;
    // The mission file is optional: without it the steps below get null and use their defaults.
    // Once it is loaded, every way out of this function has to free it.
    int have_m = bwd_mission_load(models, scene, &m) == 0;
    if (g_world) {
        if (load_world(models, scene, mission, &local) != 0) {
            if (have_m) {
                bwd_mission_free(&m);
            }
            return -1;
        }
        load_far_cull(have_m ? &m : nullptr);
        load_sim(models, scene, have_m ? &m : nullptr);
        if (!g_sim_ok) {
            // The world is still built and shown, without a player: nothing that needs the simulation
            // runs, Esc leaves, and no results are written.
            fprintf(stderr, "mission %s: the simulation cannot start; the world is shown without it\n", scene);
        }
        load_effects(models, textures, kind, scene);
        if (g_sim_ok) {
            load_player_record();
        }
        load_player_models(models);
        if (g_pl_ok) {
            load_player_start();
            load_player_walk(models);
            load_player_hud(r, models, mission);
        }
        // Runs with or without a player, so there is a view of the world even when the simulation
        // could not start.
        load_free_camera(&local);
    } else if (load_viewer(models, record, &local) != 0) {
        if (have_m) {
            bwd_mission_free(&m);
        }
        return -1;
    }
    load_dos_data(models, have_m ? &m : nullptr);
    // load_dos_data is the last step to read the chunks. It copies what it keeps, the file name
    // included, so nothing points into m after this.
    if (have_m) {
        bwd_mission_free(&m);
    }
    load_skygnd(mission);
    look_scene(r, &local, models, textures, kind, record, mission, camo, clan);
    // dos_tod_step stands first in the test so that it runs for every kind; the palette is applied
    // just for kind 3.
    if (dos_tod_step(0) && kind == 3) {
        dos_apply_palette(r);
    }
    if (kind == 3) {
        g_view.dos_tc = g_dos_tc;
        if (g_dos_tc) {
            enhanced_fog(mission, &g_view);
        }
    }
    load_dumps();
    if (g_world) {
        load_hand_world(r, &local, camo, clan);
    } else {
        if (g_test_vhead != 0) {
            local.heading = g_test_vhead;
            // The heading takes effect through a new pose, so the model is posed and handed to the
            // renderer once more.
            mech3d_pose(&local, g_viewer_anim_loaded ? &g_viewer_anim : nullptr, 0);
            if (r) {
                glr_set_mech(r, &local, g_scene.palette, g_scene.image, camo, clan);
            }
        }
        g_mech = local;
    }
    // Set when the model has reached g_mech and not before, so a failed load leaves nothing for
    // load_undo to free.
    g_have_mech = 1;
    g_camo = camo;
    g_clan = clan;
    return 0;
}

void glview_unload(void)
{
    // The simulation goes before the actors it was started on, as in load_undo.
    if (g_sim_ok) {
        msim_free(&g_sim);
        g_sim_ok = 0;
    }
    if (g_actors) {
        world3d_free_actors(g_actors, g_actor_count);
        g_actors = nullptr;
        g_actor_count = 0;
    }
    if (g_have_mech) {
        mech3d_free(&g_mech);
        c3d_free_scene(&g_scene);
        g_have_mech = 0;
    }
    if (g_pl_ok) {
        mech3d_free(&g_pl);
        g_pl_ok = 0;
    }
    // Freed without asking g_plpit_ok, because a cockpit that loaded with no parts leaves that at
    // 0.
    mech3d_free(&g_plpit);
    g_plpit_ok = 0;
    pit_free();
    for (mech3d_part &t : g_proj) {
        wtb_free(&t.model);
    }
    memset(g_proj, 0, sizeof g_proj);
    g_proj_ok = 0;
    // The sprites are released while the HUD they were loaded through still exists.
    hud_sprites_free();
    mm_sprites_free();
    hud_destroy(g_hud);
    g_hud = nullptr;
    fx_texture_flush();
    free(g_fxd);
    free(g_fxw);
    // The pointers are cleared so that load_effects sees them as missing and allocates new blocks
    // on the next load. g_fx_ok at 0 makes it read the scene again, even one of the same name.
    g_fxd = nullptr;
    g_fxw = nullptr;
    g_fx_ok = 0;
    g_fx_scene[0] = '\0';
    free(g_int0);
    g_int0 = nullptr;
    g_int0_n = 0;
}
