// glview_scene -- the world as the renderer sees it: looks and scene textures, the scene list, and the
// effects, particles and lights of each frame.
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

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// The world renderer: the world model and the 3D frame

void world_to_renderer(void)
{
    // Needs both a renderer and a loaded mech. With either absent the call does nothing, so it may
    // run at any point of the start-up.
    if (g_glr && g_have_mech) {
        glr_set_mech(g_glr, &g_mech, g_scene.palette, g_scene.image, g_camo, g_clan);
    }
}

// Draws one frame of the world from g_view at w by h pixels. The scene list, the sprites and the
// lights must already be with the renderer, since this function hands over nothing but the view.
void world_draw(int w, int h)
{
    // Runs ahead of the renderer test, so the camera's flags are brought up to date even on a
    // frame that ends in the plain clear below.
    camera_render_flags();
    if (g_glr) {
        glr_draw(g_glr, &g_view, w, h);
        return;
    }
    // With no renderer the frame is still cleared to opaque black, because otherwise the window
    // would keep whatever the last frame or the driver left in it.
    static const float black[4] = {0, 0, 0, 1};
    rb_viewport(0, 0, w, h);
    rb_scissor(0, 0, 0, 0, 0);
    rb_clear(black, 1, 1);
}

// ---------------------------------------------------------------------------
// Looks: what the quorvane look's environment and models, the time-of-day
// palettes and the damage displays give the looks and the scene. Each has its
// final name and answers "nothing" until that work lands.

// The quorvane scene set is loaded (its slot table in the renderer).
static int g_qv_scene_ok;

// ---------------------------------------------------------------------------
// Looks and scene textures

c3d_scene g_scene;
// Set by edition_look from KZ7_DOS_LASERS. While it is set, scene_shots leaves out the models of
// shot rows 0 to 2 and fx_shot_sprites draws a chain of glow sprites for those shots instead; both
// sides must test the same flag or a laser is drawn twice or not at all.
int g_dos_lasers;
// The mission's light level as look_scene last read it, 0 for none. It outlives a look switch:
// look_apply uses it for the first ambient value before look_scene reads it again, and
// effects_frame turns it into the ambient light of each frame.
int g_light_level;
// Textures found and not found by c3d_texture for kind 5 while the quorvane archive is open. They
// feed the report line in look_scene, so look_apply zeroes them before it loads the quorvane look.
static int g_qv_hits, g_qv_misses;
// The function that look_apply calls for a new renderer. Being a pointer, it can be set to another
// creator with the same signature; one that returns null takes the "no renderer" path there.
glr_renderer *(*glview_glr_create)(void) = glr_create;

// Frees an image made by c3d_texture; null is accepted. No other glr_image may be passed, for
// instance not the static one-pixel images of look_scene, because the surrounding tex_image is
// freed with it.
void c3d_image_free(glr_image *image)
{
    if (image) {
        // c3d_texture hands out the address of the img member of a heap tex_image. Casting back
        // gives the whole block again only as long as img stays the first member of tex_image.
        tex_image *t = reinterpret_cast<tex_image *>(image);
        tex_free(t);
        free(t);
    }
}

// Reads the named CEL record and decodes it, as grey for kind 3 and as palette pixels for the
// other kinds. The caller owns the result and frees it with c3d_image_free. An empty name, an
// absent record, a failed allocation or a failed decode all give null.
glr_image *c3d_texture(prj_archive *textures, int kind, const char *name)
{
    glr_image *out = nullptr;
    // Zeroed at the start because prj_record_free below runs on every path, including the one
    // where nothing was read into it.
    prj_record rec{};
    if (textures && name && name[0] && prj_read_named(textures, "CEL", name, &rec) == PRJ_OK) {
        tex_image *t = static_cast<tex_image *>(calloc(1, sizeof(tex_image)));
        if (t && tex_decode(rec.data, static_cast<size_t>(rec.size), kind == 3 ? TEX_KIND_GREY : TEX_KIND_PALETTE,
                            t) == 0) {
            out = &t->img;
        } else {
            free(t);
        }
    }
    prj_record_free(&rec);
    // Counted after the load is settled, so a record that exists but does not decode is counted as
    // a miss too.
    if (g_qv && kind == 5) {
        ++(out ? g_qv_hits : g_qv_misses);
    }
    return out;
}

// Frees all images of a scene and zeroes it. An image can be reachable by two pointers, as
// image[s] is normally the same block as frames[s][0], so the loop has to find out whether the
// frames already covered it.
void c3d_free_scene(c3d_scene *scene)
{
    if (!scene) {
        return;
    }
    for (int s = 0; s < C3D_SLOTS; s++) {
        int frames = 0;
        for (int f = 0; f < C3D_FRAMES; f++) {
            if (scene->frames[s][f]) {
                // The comparison must come before the free. Bit 0 of frames then says that
                // image[s] is gone, and the free after the loop is skipped; without it the first
                // frame of each slot would be freed twice.
                if (scene->frames[s][f] == scene->image[s]) {
                    frames |= 1;
                }
                c3d_image_free(scene->frames[s][f]);
            }
        }
        if (!(frames & 1)) {
            c3d_image_free(scene->image[s]);
        }
        c3d_image_free(scene->bank0[s]);
    }
    // Leaves null pointers and zero counts, so that a second call, or a load into the same scene,
    // finds nothing to free.
    memset(scene, 0, sizeof *scene);
}

// Records a file, then walks into the files it includes, depth first and in chunk order. A file
// reached by two ways is recorded twice; c3d_include_order sorts that out. The walk is bounded by
// the depth limit and by the size of rec.
static void include_walk(const bwd_mission *m, int file, int depth, int *rec, int *n)
{
    if (*n >= C3D_INCLUDE_MAX) {
        return;
    }
    rec[(*n)++] = file;
    // This ends include cycles. A file that includes itself is recorded at depth 0, 1 and so on up
    // to C3D_INCLUDE_DEPTH, and then the recursion stops.
    if (depth >= C3D_INCLUDE_DEPTH) {
        return;
    }
    const bwd_file &f = m->files[file];
    for (int c = 0; c < f.nchunks && *n < C3D_INCLUDE_MAX; c++) {
        uint16_t id;
        char name[11];
        if (strcmp(f.chunks[c].tag, "INCL") != 0 || bwd_incl(&f.chunks[c], &id, name) != 0) {
            continue;
        }
        // Names are compared without regard to case, and the first file with the name is taken. An
        // include that names no file of the mission is passed over.
        for (int k = 0; k < m->nfiles; k++) {
            if (kz7_stricmp(m->files[k].name, name) == 0) {
                include_walk(m, k, depth + 1, rec, n);
                break;
            }
        }
    }
}

// Puts the mission's files in the order in which their texture maps are to be applied and returns
// how many were written. When a file was visited more than once, its last visit counts: a walk of
// 0, 1, 2, 1 gives 0, 2, 1. A null argument, an empty mission or max below 1 gives 0.
int c3d_include_order(const bwd_mission *mission, int *order, int max)
{
    if (!mission || mission->nfiles < 1 || !order || max <= 0) {
        return 0;
    }
    // Static, so the function must not run on two threads at once.
    static int rec[C3D_INCLUDE_MAX];
    int n = 0;
    include_walk(mission, 0, 0, rec, &n);
    int count = 0;
    for (int i = 0; i < n && count < max; i++) {
        bool later = false;
        // Looks for the same file further on in the walk. An entry is dropped when there is one,
        // which leaves the last visit in place.
        for (int j = i + 1; j < n && !later; j++) {
            later = rec[j] == rec[i];
        }
        if (!later) {
            order[count++] = rec[i];
        }
    }
    return count;
}

// The PAL record of an id (or a name) widened to 8 bits into out: 0, or -1.
static int pal_read(prj_archive *models, int id, const char *name, uint8_t out[768])
{
    prj_record rec{};
    int rc = -1;
    if (name) {
        rc = prj_read_named(models, "PAL", name, &rec);
    } else {
        // An id lookup needs the number of the PAL type first. A null archive or one without that
        // type ends as -1 here, while the lookup by name goes straight to the archive call.
        int type = models ? prj_find_type(models, "PAL") : -1;
        rc = type >= 0 ? prj_read(models, type, id, &rec) : -1;
    }
    // The palette is taken from the last 768 bytes, so a record may carry a header: with 776 bytes
    // the first 8 are skipped. A shorter record fails, and out is then left as it was, which the
    // callers use to keep a palette they already have.
    int ok = rc == PRJ_OK && rec.data && rec.size >= 768;
    if (ok) {
        r_widen_palette(rec.data + (rec.size - 768), out);
    }
    prj_record_free(&rec);
    return ok ? 0 : -1;
}

// The slot's images freed, before a later file replaces them.
static void scene_slot_clear(c3d_scene *scene, int s)
{
    // Notes whether image[s] was one of the frames, as in c3d_free_scene, so that the block they
    // share is freed once.
    int had = 0;
    for (int f = 0; f < C3D_FRAMES; f++) {
        if (scene->frames[s][f]) {
            had |= scene->frames[s][f] == scene->image[s];
            c3d_image_free(scene->frames[s][f]);
            scene->frames[s][f] = nullptr;
        }
    }
    if (!had) {
        c3d_image_free(scene->image[s]);
    }
    scene->image[s] = nullptr;
    scene->frame_count[s] = 0;
}

// Rebuilds a scene from nothing: palette variants, then the texture maps of all included files
// laid over each other, then the mission's palette. A mission without data gives an empty scene
// plus a palette, not an error, so callers must expect null images.
void c3d_load_scene(prj_archive *models, prj_archive *textures, int kind, const char *mission, c3d_scene *scene)
{
    c3d_free_scene(scene);
    const char *code = mission ? mission : "";
    char name[24];
    // "%.4s" keeps at most the first four characters of the mission code, so a code "ABCD1" reads
    // the record "ABCDSCN1".
    snprintf(name, sizeof name, "%.4sSCN1", code);
    static bwd_mission m;
    // The mission is static and still holds the previous load's values, so it is zeroed before
    // each use. bwd_mission_free below also runs after a failed load and relies on this.
    memset(&m, 0, sizeof m);
    if (!models || bwd_mission_load(models, name, &m) != 0 || m.nfiles < 1) {
        fprintf(stderr, "no texture map for mission %s\n", code);
    } else {
        // The palette variants of the first PALG chunk.
        int palg = 0;
        for (int f = 0; f < m.nfiles && !palg; f++) {
            for (int c = 0; c < m.files[f].nchunks && !palg; c++) {
                const bwd_chunk &ch = m.files[f].chunks[c];
                if (strcmp(ch.tag, "PALG") != 0 || ch.len < 2) {
                    continue;
                }
                // Set as soon as one usable PALG chunk is met, which ends both loops; later chunks
                // of that tag are not read.
                palg = 1;
                // Each variant is a 16-bit record id, and both of its bytes must lie inside the
                // chunk: a length of 5 gives variants 0 and 1. A palette that cannot be read
                // leaves variant_ok at 0 and does not shift the others.
                for (int v = 0; v < C3D_VARIANTS && static_cast<uint64_t>(v) * 2 + 2 <= ch.len; v++) {
                    if (pal_read(models, le_u16(ch.data + v * 2), nullptr, scene->variant[v]) == 0) {
                        scene->variant_ok[v] = 1;
                    }
                }
            }
        }
        static int order[C3D_INCLUDE_MAX];
        int n = c3d_include_order(&m, order, C3D_INCLUDE_MAX);
        bwd_texmap *map = static_cast<bwd_texmap *>(calloc(1, sizeof(bwd_texmap)));
        int any = 0;
        // The files are applied in include order, so a slot defined by two of them ends up with
        // the later one's texture. A failed allocation of the map skips the loop and is reported
        // like a mission without a map.
        for (int k = 0; k < n && map; k++) {
            const bwd_file &f = m.files[order[k]];
            bool bmid = false;
            for (int c = 0; c < f.nchunks && !bmid; c++) {
                bmid = strcmp(f.chunks[c].tag, "BMID") == 0;
            }
            if (!bmid || bwd_texmap_decode(f.buf, f.size, map) != 0) {
                continue;
            }
            any = 1;
            for (int s = 0; s < C3D_SLOTS; s++) {
                if (map->defined[s]) {
                    glr_image *img = c3d_texture(textures, kind, map->first_frame[s]);
                    if (img) {
                        // The slot is emptied only once the new first frame has been decoded. When
                        // that texture cannot be loaded, the slot keeps the one from an earlier
                        // file instead of going blank.
                        scene_slot_clear(scene, s);
                        // Both pointers name one block from here on. The two free functions know
                        // of this sharing; code that replaces one of them must replace the other
                        // as well.
                        scene->image[s] = scene->frames[s][0] = img;
                        scene->frame_count[s] = 1;
                        scene->frame_rate[s] = map->rate[s];
                        scene->anim_mode[s] = map->mode[s];
                        // The count comes from the file and is capped to the size of the frame
                        // array.
                        int count = map->frame_count[s] < C3D_FRAMES ? map->frame_count[s] : C3D_FRAMES;
                        for (int fr = 1; fr < count; fr++) {
                            glr_image *next = c3d_texture(textures, kind, map->frames[s][fr]);
                            // An absent frame ends the animation at that point. Frames 0 to
                            // frame_count - 1 are therefore all present, which is what
                            // c3d_anim_table picks from.
                            if (!next) {
                                break;
                            }
                            scene->frames[s][fr] = next;
                            scene->frame_count[s] = fr + 1;
                        }
                    }
                }
                if (map->has_alt[s]) {
                    glr_image *img = c3d_texture(textures, kind, map->alt_name[s]);
                    if (img) {
                        // The alternative image is kept in bank0 and owned apart from the slot's
                        // frames, so it has its own free and can be replaced even when the main
                        // texture stayed.
                        c3d_image_free(scene->bank0[s]);
                        scene->bank0[s] = img;
                    }
                }
            }
        }
        free(map);
        if (!any) {
            fprintf(stderr, "no texture map for mission %s\n", code);
        }
    }
    bwd_mission_free(&m);
    // Counted over the finished slots, so a slot replaced by a later file counts once and further
    // animation frames do not count.
    scene->texture_count = 0;
    for (int s = 0; s < C3D_SLOTS; s++) {
        scene->texture_count += scene->image[s] != nullptr;
    }
    snprintf(name, sizeof name, "%.4s_DA", code);
    // The mission's own palette comes first and CYAN_DA stands in for it. If neither can be read,
    // the palette stays all zero from c3d_free_scene.
    if (pal_read(models, 0, name, scene->palette) != 0) {
        pal_read(models, 0, "CYAN_DA", scene->palette);
    }
}

// Picks the animation frame for a tick count. Mode 2 plays once and then rests on frame 0; other
// modes repeat. With rate 10, count 4 and 57 ticks the running frame is 5, which gives 0 in mode 2
// and 1 otherwise. A rate or count below 1, or a negative time, gives frame 0.
int c3d_anim_frame(int64_t ticks, int rate, int mode, int count)
{
    if (rate < 1 || count < 1 || ticks < 0) {
        return 0;
    }
    int64_t frame = ticks / rate;
    if (mode == 2) {
        return frame >= count ? 0 : static_cast<int>(frame);
    }
    return static_cast<int>(frame % count);
}

// Writes the current image of each animated slot into table and returns how many it wrote. Entries
// of still slots are not touched, so the caller clears the table first and reads null as "no
// change". Both table and seen need C3D_SLOTS entries.
int c3d_anim_table(const c3d_scene *scene, int64_t t, glr_image **table, int *seen, long log_slot,
                   const char *tag)
{
    int written = 0;
    for (int s = 0; s < C3D_SLOTS; s++) {
        int n = scene->frame_count[s];
        // A slot takes part only with two or more frames, a positive rate and a mode other than 0.
        if (n <= 1 || scene->frame_rate[s] <= 0 || scene->anim_mode[s] == 0) {
            continue;
        }
        int f = c3d_anim_frame(t, scene->frame_rate[s], scene->anim_mode[s], n);
        if (!scene->frames[s][f]) {
            continue;
        }
        table[s] = scene->frames[s][f];
        written++;
        // Prints when the watched slot moves to another frame and not on each call. A log_slot of
        // -1 matches no slot and so turns the log off.
        if (s == log_slot && f != seen[s]) {
            fprintf(stderr, "%s t=%.3f slot %#x frame %d of %d rate %d\n", tag,
                    static_cast<double>(g_sim.now) / 1000.0, s, f, n, scene->frame_rate[s]);
        }
        seen[s] = f;
    }
    return written;
}

// The frame last shown in each slot, kept for the log of c3d_anim_table.
static int g_anim_seen[C3D_SLOTS];
// Cleared by scene_reset. The next scene_anim then fills g_anim_seen with -1, a value no frame
// has, so the first frame of a new run is logged as a change.
static int g_anim_seen_ok;

// Gives the renderer the current frame of each animated texture. It has to run again for each
// drawn frame, as the renderer is told a picture and not a rate.
void scene_anim(glr_renderer *r)
{
    // Milliseconds become ticks at 182 a second, so 500 ms is 91 ticks. The product is formed in
    // 64 bits; in 32 bits it would overflow after about 3.3 hours of simulated time.
    int64_t t = static_cast<int64_t>(g_sim.now) * 182 / 1000;
    if (!g_anim_seen_ok) {
        std::fill(g_anim_seen, g_anim_seen + C3D_SLOTS, -1);
        g_anim_seen_ok = 1;
    }
    const char *log = getenv("KZ7_ANIM_LOG");
    // Base 0 lets the slot be written in decimal or as 0x hexadecimal.
    long log_slot = log && *log ? strtol(log, nullptr, 0) : -1;
    static glr_image *table[C3D_SLOTS];
    // The table is static and would otherwise still hold images of the last call, possibly from a
    // scene that has been freed since.
    memset(table, 0, sizeof table);
    if (c3d_anim_table(&g_scene, t, table, g_anim_seen, log_slot, "ANIM") > 0) {
        for (int s = 0; s < C3D_SLOTS; s++) {
            if (table[s]) {
                glr_slot_frame(r, s, table[s]);
            }
        }
    }
    qv_scene_anim(t, log_slot);
}

// One pixel of an 8-bit palette colour as an image (the dos look's sky and ground).
static void pal_pixel_image(const uint8_t *palette, int index, glr_image *img, uint8_t px[4])
{
    px[0] = palette[index * 3];
    px[1] = palette[index * 3 + 1];
    px[2] = palette[index * 3 + 2];
    px[3] = 255;
    img->width = img->height = 1;
    // The image borrows px and does not copy it, so the caller's four bytes must live as long as
    // the image is in use.
    img->pixels = px;
}

// The mission's PLT1 light level (i16 at 20 of a LITE chunk longer than 21
// bytes), 0 none.
static int plt1_light_level(prj_archive *models, const char *mission)
{
    char name[24];
    snprintf(name, sizeof name, "%.4sPLT1", mission ? mission : "");
    prj_record rec{};
    int level = 0;
    if (models && prj_read_named(models, "BWD", name, &rec) == PRJ_OK && rec.data) {
        // A first call without an array gives the number of chunks, a second one fills an array of
        // that size. The second count must agree with the first, or the array is not read.
        int n = bwd_chunks(rec.data, rec.size, nullptr, 0);
        bwd_chunk *ch = n > 0 ? static_cast<bwd_chunk *>(calloc(static_cast<size_t>(n), sizeof(bwd_chunk))) : nullptr;
        if (ch && bwd_chunks(rec.data, rec.size, ch, n) == n) {
            for (int c = 0; c < n; c++) {
                // A length above 21 means that bytes 20 and 21, the two of the 16-bit level, are
                // inside the chunk. The first LITE chunk that is long enough decides and the
                // search ends.
                if (strcmp(ch[c].tag, "LITE") == 0 && ch[c].len > 21) {
                    level = le_i16(ch[c].data + 20);
                    break;
                }
            }
        }
        free(ch);
    }
    prj_record_free(&rec);
    return level;
}

// The quorvane models fitted to the world's parts (one per part), owned here.
static wtb_model *g_qv_world_models;
// The number of models in g_qv_world_models, or 0 when there is no array. The two change together,
// because the free needs the right count.
static int g_qv_world_n;

// Frees the fitted models and then takes the pointers to them out of the world's parts; a part
// that kept qv_fit would point at freed memory. The world may be null or have no parts, in which
// case the models alone are freed.
void qv_world_free(mech3d_repr *world)
{
    world3d_qv_free(g_qv_world_models, g_qv_world_n);
    g_qv_world_models = nullptr;
    g_qv_world_n = 0;
    for (int i = 0; world && world->parts && i < world->part_count; i++) {
        world->parts[i].qv_fit = nullptr;
    }
}

// Loads all that depends on the look and the mission and hands it to the renderer: textures,
// palette, light level, environment, fog and the quorvane models. Later blocks deliberately
// replace what earlier ones set, so their order matters. world is changed, and in the viewer it
// may be replaced as a whole.
void look_scene(glr_renderer *r, mech3d_repr *world, prj_archive *models, prj_archive *textures, int kind,
                const char *record, const char *mission, int camo, int clan)
{
    // The previous look's (or mission's) quorvane world models go first.
    if (g_world) {
        qv_world_free(world);
    }
    c3d_load_scene(models, textures, kind, mission, &g_scene);
    glr_set_bank0(r, g_scene.bank0);
    if (kind == 3) {
        // A chosen dos palette replaces the mission's. When it cannot be read, the mission's
        // palette stays, since pal_read leaves its output alone on failure.
        if (g_dos_pal_id >= 0) {
            pal_read(models, g_dos_pal_id, nullptr, g_scene.palette);
        }
        if (env_set("KZ7_DEBUG_DOS")) {
            printf("dos: %d textures\n", g_scene.texture_count);
            for (int s = 0; s < 20; s++) {
                if (!g_dos_slot_ok[s]) {
                    continue;
                }
                printf("slot %d:", s);
                for (int i = 0; i < 256; i++) {
                    printf(" %02x=%d,%d,%d", i, g_dos_slotpal[s][i * 3], g_dos_slotpal[s][i * 3 + 1],
                           g_dos_slotpal[s][i * 3 + 2]);
                }
                printf("\n");
            }
        }
        glr_set_dos(r, g_scene.palette, g_dos_have_luma ? g_dos_luma : nullptr);
    } else {
        // Null arguments take the dos tables away from the renderer again when another kind of
        // look is loaded.
        glr_set_dos(r, nullptr, nullptr);
    }
    // Must come before the ambient value below, which is worked out from it.
    g_light_level = plt1_light_level(models, mission);
    glr_set_mech(r, world, g_scene.palette, g_scene.image, camo, clan);

    glr_view *v = &g_view;
    if (g_world && g_light_level > 0) {
        // With a level of 64 the ambient light is 64 x 3 / 256 = 0.75. Without a level the view
        // keeps the value it had.
        v->ambient = static_cast<float>(g_light_level) * 3.0f / 256.0f;
    }
    // The tiling pair was read by the load or the look switch (sky_tiles_read).
    glr_set_environment(r, g_scene.image[8], g_scene.image[140], g_sky_tiles.tile_sky, g_sky_tiles.tile_ground);
    // The averages of the two environment textures give one colour for fog and clearing, so that
    // distant ground and empty screen match. With averages of 0.5 and 0.4 and a light of 0.75 the
    // channel is (0.5 + 0.4 + 0.75) / 3 = 0.55.
    float a[3], b[3];
    glr_texture_average(g_scene.image[8], a);
    glr_texture_average(g_scene.image[140], b);
    // The view's light level (level x 3 / 256), on the colours' 0 to 1 scale.
    float level = v->ambient;
    for (int c = 0; c < 3; c++) {
        v->fog_colour[c] = v->clear_colour[c] = (a[c] + b[c] + level) / 3.0f;
    }
    // The fog and quorvane settings of the previous look are switched off here, before
    // c3d_qv_environment gets the view below. The other order would wipe out what that call sets.
    v->fog_on = 0;
    v->qv_lit = 0;
    v->hz_fog = 0;
    glr_set_quorvane(r, nullptr, nullptr);

    if (g_qv && kind != 3) {
        c3d_qv_environment(r, mission, v);
        g_qv_scene_ok = 1;
        printf("quorvane: %d textures from the Quorvane archive, %d from the mission's texture archive\n", g_qv_hits,
               g_qv_misses);
        if (g_world) {
            int fitted = world3d_qv_attach(g_qv, world, &g_qv_world_models);
            // Kept in step with the array for qv_world_free: one model for each part, or 0 when
            // the attach made no array.
            g_qv_world_n = g_qv_world_models ? world->part_count : 0;
            int scrub = 0, without = 0;
            for (int i = 0; i < world->part_count; i++) {
                const mech3d_part &p = world->parts[i];
                scrub += p.low_density != 0;
            }
            printf("quorvane: %d of %d world objects with a Quorvane model, %d scrub-patch objects not drawn\n",
                   fitted, world->part_count, scrub);
            for (int i = 0; i < world->part_count; i++) {
                const mech3d_part &p = world->parts[i];
                // Counts the parts that name a source but got no fitted model. Those whose source
                // begins with KZ7_ are left out of the count.
                if (p.source[0] && strncmp(p.source, "KZ7_", 4) != 0 && !p.qv_fit) {
                    without++;
                    if (env_set("KZ7_QV_LOG")) {
                        fprintf(stderr, "quorvane: no model for %s obj %d %s\n", p.source, p.index, p.name);
                    }
                }
            }
            printf("quorvane: %d world objects without a Quorvane model\n", without);
            // The world was already handed over once above, but without the fitted models. It is
            // passed again now that the parts carry them.
            glr_set_mech(r, world, g_scene.palette, g_scene.image, camo, clan);
        } else if (record) {
            // Viewer mode: the single model shown is exchanged for its quorvane form. The static
            // object is freed first, in case an earlier attempt left something in it.
            static mech3d_repr qv;
            mech3d_free(&qv);
            if (mech3d_qv_load(models, record, 0, &qv) == 0 && qv.part_count > 0) {
                printf("quorvane: viewer %s as its Quorvane model (%d parts, the original %d)\n", record, qv.part_count,
                       world->part_count);
                mech3d_free(world);
                *world = qv;
                // The parts now belong to *world. Zeroing qv gives up this second reference, or
                // the next mech3d_free of it would free the model on display.
                memset(&qv, 0, sizeof qv);
                // A freshly loaded model has no pose yet, so it is posed at time 0, with the
                // viewer's animation when one is loaded, before the renderer gets it.
                mech3d_pose(world, g_viewer_anim_loaded ? &g_viewer_anim : nullptr, 0);
                glr_set_mech(r, world, g_scene.palette, g_scene.image, camo, clan);
            }
        }
    }
    if (kind == 3) {
        // Static, because the renderer is given pointers to these images and they have to outlive
        // this call.
        static uint8_t px[2][4];
        static glr_image one[2];
        pal_pixel_image(g_scene.palette, 239, &one[0], px[0]);
        pal_pixel_image(g_scene.palette, 224, &one[1], px[1]);
        // For kind 3 this replaces the environment set further up: sky and ground become single
        // pixels of palette entries 239 and 224, each tiled once.
        glr_set_environment(r, &one[0], &one[1], 1, 1);
        for (int c = 0; c < 3; c++) {
            // The clear colour is the ground's palette entry too, in place of the averaged colour
            // from above. The fog colour keeps the average.
            v->clear_colour[c] = g_scene.palette[224 * 3 + c] / 255.0f;
        }
        // The six values of g_dos_lite go into separate view fields; the fifth is a direction kept
        // as an integer, hence the saturating conversion.
        v->dos_light[0] = g_dos_lite[0];
        v->dos_light[1] = g_dos_lite[1];
        v->dos_light[2] = g_dos_lite[2];
        v->dos_ambient = g_dos_lite[3];
        v->dos_dir = sat_int(g_dos_lite[4]);
        v->dos_fog_dist = g_dos_lite[5];
        v->dos_band = g_dos_band > 0 ? g_dos_band : 0;
    }
}

// Sets the fog of the enhanced look. The sky mix hz_fog is turned on in any case, distance fog
// only when the file named by KZ7_SKYGND_FOG has an entry for the mission. It has to follow
// look_scene, which switches both off.
void enhanced_fog(const char *mission, glr_view *view)
{
    view->fog_on = 0;
    view->fog_amount = 1;
    view->hz_fog = 1;
    const char *file = getenv("KZ7_SKYGND_FOG");
    skygnd_params p;
    if (file && *file && skygnd_qv_lookup(file, mission, &p) == 0) {
        view->fog_on = 1;
        for (int c = 0; c < 3; c++) {
            // File values of 0 to 255 become the view's 0 to 1 scale, so 128 gives about 0.5.
            view->fog_colour[c] = static_cast<float>(p.fog[c]) / 255.0f;
        }
        view->fog_dist = p.density[2];
        printf("enhanced: fog %d,%d,%d density %g,%g,%g (Z %.0f cm)\n", p.fog[0], p.fog[1], p.fog[2],
               static_cast<double>(p.density[0]), static_cast<double>(p.density[1]),
               static_cast<double>(p.density[2]) / 10.0, static_cast<double>(p.density[2]));
    } else {
        printf("enhanced: no fog for %.4s (%s)\n", mission ? mission : "", file ? file : "no KZ7_SKYGND_FOG");
    }
}

static void proj_set1_free(void);
static void scene_layer_free(void);

// A look switch found no renderer: the loop ends with 1 at once.
int g_look_dead;

// Sets an environment variable for the rest of the process.
static void look_setenv(const char *name, const char *value)
{
#ifdef _WIN32
    // An empty value removes the variable here, while setenv below stores an empty string. Readers
    // therefore have to treat unset and empty alike, as enhanced_fog does with its file name.
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// Sets the laser values and the archive flag of the view for the present look, and returns 1 when
// the quorvane archive is open. It reads g_qv and g_tex_kind, so it must be called after those
// have been switched.
int edition_look(glr_view *view)
{
    for (uint32_t &l : view->lasers) {
        l = 0;
    }
    g_dos_lasers = env_set("KZ7_DOS_LASERS");
    // An open archive is not enough: with kind 3 textures the dos or enhanced look is on screen
    // and the lasers stay at 0.
    if (g_qv && g_tex_kind != 3) {
        for (uint32_t &l : view->lasers) {
            l = 0x2601;
        }
    }
    view->qv_archive = g_qv != nullptr;
    return view->qv_archive;
}

// Makes g_dos_cur the palette in force, for the scene, the renderer and the HUD together. Changing
// one of them alone would leave the picture and the instruments in different colours.
void dos_apply_palette(glr_renderer *r)
{
    r_widen_palette(g_dos_cur, g_scene.palette);
    glr_set_dos_palette(r, g_scene.palette);
    if (g_hud) {
        hud_repalette(g_hud, g_scene.palette);
        // g_hp is a table of colours already looked up from the HUD's palette, so it is filled
        // anew after the change.
        for (int i = 0; i < 256; i++) {
            hud_pal_color(g_hud, i, g_hp[i]);
        }
    }
}

// The detail-level cache of units 0..63.
struct lod_slot {
    mech3d_repr repr[4]; // 1..3 used
    // Marks the levels whose load succeeded. actor_lod reads repr[k] only where this is set.
    int loaded[4];
    // Sixteen characters and the terminator. The cache test compares the same sixteen, so two
    // names that differ only after that count as one model.
    char model[17];
    // Set once a load has been tried, even if no level was found, so a model without detail levels
    // is not searched for again on each frame.
    int used;
};
// Indexed by the unit's number. A slot is filled on first need and emptied when the unit changes
// its model or by scene_reset.
static lod_slot g_lod[64];

// Turns a distance into a detail level, 0 for the full model up to 3 for the coarsest. A negative
// metric is a demand, not a distance: -1 asks for level 1, -2.5 for level 2, -5 for level 3. With
// b = 2 the limits lie at 7200, 17000 and 45000, that is 72, 170 and 450 m.
int actor_lod_wanted(float metric, float b)
{
    if (metric < 0) {
        float m = -metric;
        return m >= 3 ? 3 : m >= 2 ? 2 : m >= 1 ? 1 : 0;
    }
    // Switches off the choice by distance only. A demanded level has already been returned above
    // and still holds.
    if (env_set("KZ7_NO_LOD")) {
        return 0;
    }
    return metric < 3600.0f * b ? 0 : metric < 8500.0f * b ? 1 : metric < 22500.0f * b ? 2 : 3;
}

// The detail scale of the frame: the dos look's projection factor when set, else from the zoom
// and the detail quality.
static float lod_scale(void)
{
    if (g_dos_b8 > 0) {
        return g_dos_b8;
    }
    // A zoom of 1 or less gives 2 and a zoom of 4 gives 8; the quality value then divides it. A
    // larger result moves the level limits outward, so zooming in keeps distant units detailed.
    float b = g_zoom > 1 ? 2 * g_zoom : 2;
    return b / static_cast<float>(g_lodq > 0 ? g_lodq : 1);
}

// Starts at 1 because level 0 is the unit's own representation and is not owned by the cache.
static void lod_slot_free(lod_slot *s)
{
    for (int k = 1; k < 4; k++) {
        mech3d_free(&s->repr[k]);
        s->loaded[k] = 0;
    }
}

// Gives the unit's cached coarser model, posed like repr, or null when repr itself should be
// drawn. The result points into g_lod and stays owned by it; it is posed anew on each call, so its
// contents are good for the current frame only.
mech3d_repr *actor_lod(int actor, const mech3d_repr *repr, const char *model, float metric)
{
    int want = actor_lod_wanted(metric, lod_scale());
    if (want == 0 || actor < 0 || actor > 63 || !g_models || !repr || !model) {
        return nullptr;
    }
    lod_slot *s = &g_lod[actor];
    // A slot filled for another model is emptied and loaded again, which covers a unit number
    // reused by a different chassis.
    if (!s->used || strncmp(s->model, model, 16) != 0) {
        lod_slot_free(s);
        snprintf(s->model, sizeof s->model, "%s", model);
        s->used = 1;
        for (int k = 1; k < 4; k++) {
            if (mech3d_load(g_models, model, k, &s->repr[k]) == 0 && s->repr[k].part_count > 0) {
                s->loaded[k] = 1;
                // The coarse model is tied to the full model's skeleton when it is loaded, so that
                // the same animation can drive both.
                mech3d_use_skeleton(&s->repr[k], repr);
            } else {
                mech3d_free(&s->repr[k]);
            }
        }
    }
    int k = want;
    // Falls back toward more detail when a level could not be loaded: with level 3 wanted and only
    // 1 present, 1 is used. Reaching 0 means the full model, reported as null.
    while (k >= 1 && !s->loaded[k]) {
        k--;
    }
    if (env_set("KZ7_LOD_TRACE")) {
        fprintf(stderr, "lod actor %d %s %.0f m -> repr %d (%d parts)\n", actor, model,
                static_cast<double>(metric) / 100.0, k, k >= 1 ? s->repr[k].part_count : 0);
    }
    if (k < 1) {
        return nullptr;
    }
    mech3d_repr *out = &s->repr[k];
    // Place, heading, twist and tilt are copied before mech3d_pose runs, so that the cached model
    // is posed from this frame's values and not from those of the frame in which it was last used.
    memcpy(out->origin, repr->origin, sizeof out->origin);
    out->heading = repr->heading;
    out->twist = repr->twist;
    out->tilt = repr->tilt;
    out->thing_tilt = repr->thing_tilt;
    out->pose_t = repr->pose_t;
    out->pose_offsets = repr->pose_offsets;
    mech3d_pose(out, repr->anim, repr->pose_t);
    // Colours go over by part index, and only as far as both models have parts, since a coarse
    // model may have fewer.
    for (int i = 0; i < out->part_count && i < repr->part_count; i++) {
        out->parts[i].colour_rgb = repr->parts[i].colour_rgb;
    }
    return out;
}

// The look the renderer shows now (0 dos, 1 enhanced, 2 quorvane).
int current_look(void)
{
    // The dos and enhanced looks use the same texture kind and are told apart by g_dos_tc alone.
    // That is why look_apply has to set that flag on each of its branches.
    return g_tex_kind == 5 || (g_qv && g_tex_kind != 3) ? 2 : g_dos_tc ? 1 : 0;
}

// Indexed by the look number that current_look returns.
static const char *const k_look_hud[3] = {"DOS look", "Enhanced look", "Quorvane look"};

// The look's name on the HUD for 364 ticks at priority 50, unless quiet.
static void look_message(const char *text)
{
    if (g_look_quiet) {
        return;
    }
    hud_message_v(text);
}

// Frees every renderer-side object of the current look before the renderer goes.
static void look_teardown(void)
{
    // Comes before the first free, so the graphics work is finished before the objects it uses are
    // taken away.
    rb_finish();
    if (g_mech.parts) {
        for (int i = 0; i < g_mech.part_count; i++) {
            // Only the references go here. The fitted models themselves are still owned by
            // g_qv_world_models and are freed when look_scene calls qv_world_free.
            g_mech.parts[i].qv_fit = nullptr;
        }
    }
    proj_set1_free();
    fx_texture_flush();
    scene_layer_free();
    // From here until look_scene loads the set again, the effect code must not take the quorvane
    // branches, as their textures are about to go.
    g_qv_scene_ok = 0;
    qv_teardown();
    c3d_free_scene(&g_scene);
}

// Switches the running game to another look. All archives of the new look are opened first, and
// the old look is taken down only when that worked, so a failed attempt changes nothing but a
// message. After that the renderer is replaced, the globals are switched, the scene is loaded
// again and the choice is saved. An unknown look or the present one returns at once.
void look_apply(glr_renderer **slot, glr_view *view, prj_archive *models, int look, const char *mission)
{
    uint64_t t0 = SDL_GetTicks();
    if (look < 0 || look > 2) {
        return;
    }
    int now = current_look();
    if (look == now) {
        return;
    }
    static portcfg_settings s;
    portcfg_defaults(&s);
    portcfg_load(nullptr, &s);
    portcfg_resolve(&s, SDL_GetBasePath(), nullptr);
    char qv_path[PORTCFG_PATH] = "", sky[PORTCFG_PATH] = "";
    int qv_ok = portcfg_quorvane(&s, qv_path, sky) == 0;
    const char *reason = nullptr;
    char err[PRJ_ERRLEN] = "";
    prj_archive *textures = nullptr, *qv = nullptr;
    int kind = 3;
    if (look == 2) {
        if (!qv_ok) {
            // The first handle serves as the texture archive and the second as g_qv. They are
            // opened separately although the path is the same, because each has its own owner and
            // is closed on its own.
            reason = "no quorvane folder";
        } else if (!(textures = prj_open(qv_path, err, sizeof err)) || !(qv = prj_open(qv_path, err, sizeof err))) {
            reason = err;
        }
        kind = 5;
    } else if (!(textures = prj_open(g_models_path, err, sizeof err))) {
        reason = err;
    }
    if (reason) {
        // Reached with textures open when the second handle failed; it was opened in this call and
        // nothing else refers to it yet.
        if (textures) {
            prj_close(textures);
        }
        char text[64];
        snprintf(text, sizeof text, "%s not available", k_look_hud[look]);
        look_message(text);
        printf("video mode: vkr %s not available (%s) - %s kept\n", PORTCFG_VKR_NAME[look], reason,
               PORTCFG_VKR_NAME[now]);
        return;
    }

    // The order is fixed: textures and models go while their renderer still exists, then the
    // renderer itself, then a new one is made.
    look_teardown();
    glr_destroy(*slot);
    *slot = glview_glr_create();
    // The old renderer is already gone, so there is no look to return to. The new archives are
    // closed, due results are written and the main loop is told to stop with exit code 1.
    if (!*slot) {
        fprintf(stderr, "look switch: no renderer\n");
        prj_close(textures);
        if (qv) {
            prj_close(qv);
        }
        results_if_due();
        g_exit_code = 1;
        g_running = 0;
        g_look_dead = 1;
        return;
    }
    glr_renderer *r = *slot;
    glr_set_dos_ie_triangles(r, 1);

    if (g_qv) {
        prj_close(g_qv);
        g_qv = nullptr;
    }
    // The three archive globals may name the same archive. Each one is compared with the others
    // before it is closed, and the effects archive is dealt with before g_textures so that the
    // comparison still sees an open one. g_models stays open throughout.
    if (g_fx_archive && g_fx_archive != g_textures && g_fx_archive != g_models) {
        prj_close(g_fx_archive);
    }
    if (g_textures && g_textures != g_models) {
        prj_close(g_textures);
    }
    g_textures = g_fx_archive = textures;
    g_tex_kind = g_fx_kind = kind;

    // The look is also published in environment variables, which other code reads, such as
    // enhanced_fog for KZ7_SKYGND_FOG. They must be set before sky_tiles_read and look_scene run
    // below.
    if (look == 1) {
        g_dos_tc = !env_set("KZ7_TEST_NO_TC");
        look_setenv("KZ7_SKYGND", "");
        look_setenv("KZ7_SKYGND_FOG", sky);
        look_setenv("KZ7_EDITION", "enhanced");
        look_setenv("KZ7_TEXTURES", "original");
    } else if (look == 0) {
        g_dos_tc = 0;
        look_setenv("KZ7_SKYGND", "");
        look_setenv("KZ7_SKYGND_FOG", "");
        look_setenv("KZ7_EDITION", "dos");
        look_setenv("KZ7_TEXTURES", "original");
    } else {
        g_dos_tc = 0;
        look_setenv("KZ7_SKYGND", sky);
        look_setenv("KZ7_SKYGND_FOG", "");
        look_setenv("KZ7_EDITION", "enhanced");
        look_setenv("KZ7_TEXTURES", "quorvane");
        g_qv = qv;
        // Ownership has passed to g_qv. The null keeps the close further down from closing the
        // archive that was just put to use.
        qv = nullptr;
        // The folder is the path up to the last slash, so "a/b/c.prj" gives "a/b"; a bare file
        // name gives ".".
        const char *cut = strrchr(qv_path, '/');
        if (cut) {
            snprintf(g_qv_dir, sizeof g_qv_dir, "%.*s", static_cast<int>(cut - qv_path), qv_path);
        } else {
            snprintf(g_qv_dir, sizeof g_qv_dir, ".");
        }
        g_qv_hits = g_qv_misses = 0;
        // Clears the dos look's projection factor, so lod_scale works from zoom and detail quality
        // again.
        g_dos_b8 = 0;
    }
    if (qv) {
        prj_close(qv);
    }
    sky_tiles_read(mission);

    glr_view d;
    // The view fields that belong to a look are put back to their defaults one by one. Copying the
    // whole default view would also reset fields that a switch should leave alone, such as the eye
    // and heading.
    glr_default_view(&d);
    memcpy(view->fog_colour, d.fog_colour, sizeof d.fog_colour);
    memcpy(view->clear_colour, d.clear_colour, sizeof d.clear_colour);
    // Uses the level from the last look_scene, as the mission stays the same. look_scene sets it
    // again only when there is a world and a level.
    view->ambient = g_light_level > 0 ? static_cast<float>(g_light_level) * 3.0f / 256.0f : d.ambient;
    view->fog_on = d.fog_on;
    view->fog_dist = d.fog_dist;
    view->fog_amount = d.fog_amount;
    view->hz_fog = d.hz_fog;
    view->qv_fog = d.qv_fog;
    view->sky_scroll = d.sky_scroll;
    view->sky_anim[0] = d.sky_anim[0];
    view->sky_anim[1] = d.sky_anim[1];
    view->qv_lit = d.qv_lit;
    view->qv_point_count = 0;
    memcpy(view->lasers, d.lasers, sizeof d.lasers);
    view->qv_archive = d.qv_archive;

    hud_mission_palette(models, mission);
    const char *dsign = getenv("KZ7_TEST_DSIGN");
    glr_set_damage_shade(r, dsign ? atoi(dsign) : g_plnt52);
    look_scene(r, &g_mech, models, textures, kind, g_default_record, mission, g_camo, g_clan);
    // These steps follow look_scene because it loads a palette into the scene and turns fog off;
    // run earlier, the running dos palette and the enhanced fog would be lost.
    if (kind == 3) {
        if (g_dos_cur_ok) {
            dos_apply_palette(r);
        }
        view->dos_tc = g_dos_tc;
        if (g_dos_tc) {
            enhanced_fog(mission, view);
        }
    }
    // Passed once more because dos_apply_palette may have changed the scene's palette since
    // look_scene handed the mech over.
    glr_set_mech(r, &g_mech, g_scene.palette, g_scene.image, g_camo, g_clan);
    edition_look(view);
    // The defaults copied above also reset the sky scroll. The running values are put back so the
    // clouds do not jump until sky_frame next writes them.
    if (look == 2) {
        view->sky_anim[0] = g_qv_sky_scroll[0];
        view->sky_anim[1] = g_qv_sky_scroll[1];
    }

    portcfg_settings keep;
    // The settings are read afresh without portcfg_resolve. Saving the first copy would write the
    // resolved values into the file along with the new look.
    portcfg_defaults(&keep);
    portcfg_load(nullptr, &keep);
    portcfg_vkr_set_look(&keep, look);
    if (portcfg_save(nullptr, &keep) != 0) {
        fprintf(stderr, "settings: cannot write %s; the old file stays\n", portcfg_file());
        char in_way[1024];
        if (kz7_write_blocker(portcfg_file(), in_way, sizeof in_way)) {
            fprintf(stderr, "settings: %s stands in its way\n", in_way);
        }
    }
    look_message(k_look_hud[look]);
    printf("video mode: vkr %s\n", PORTCFG_VKR_NAME[look]);
    // The time the switch took is added up here, and sky_advance moves its clock on by it, so the
    // sky does not leap ahead after a long load.
    if (!g_auto_on) {
        g_look_skipped += static_cast<int64_t>(SDL_GetTicks() - t0);
    }
}

// ---------------------------------------------------------------------------
// Scene list per frame: pure rules

uint64_t draw_id_unit(int actor, uint64_t link, int part)
{
    // The id holds the link above bit 8 and the part below: link 3, part 5 gives 3 x 256 + 5 =
    // 773. A part index of 256 or more would run into the link's bits. A negative part counts as
    // 0.
    uint64_t p = static_cast<uint64_t>(part < 0 ? 0 : part);
    // Units above 63 have no link and get the bare part number, so their ids coincide with one
    // another. The player's unit passes -1 and keeps its link.
    if (actor > 63) {
        return p;
    }
    return (link << 8) + p;
}

uint64_t draw_id_shot(uint32_t shot)
{
    // Shots start at bit 41. The 32-bit serial shifted by 8 fills bits 8 to 39 and cannot reach
    // that bit, so shot ids stay apart from debris ids, which have bit 40 set.
    return (2ull << 40) + (static_cast<uint64_t>(shot) << 8);
}

uint64_t draw_id_debris(int slot)
{
    return (1ull << 40) + (static_cast<uint64_t>(slot < 0 ? 0 : slot) << 8);
}

uint64_t draw_id_world(uint64_t link, int part)
{
    (void)part;
    // A world object is one thing to the renderer, whichever part is drawn, so the link alone is
    // the id. scene_debris uses the same rule for world pieces, and a falling piece keeps the id
    // it had while standing.
    return link;
}

// Maps a weapon class to its row in the table of projectile templates. Classes 6, 7 and 8 give -1
// because fx_shot_sprites draws them as cards. Rows 7 and 8 are not reached from here;
// scene_debris uses them for its chunks.
int scene_shot_row(int klass)
{
    switch (klass) {
    case 0:
    case 1:
    case 2:
        return klass;
    case 3:
        return 6;
    case 4:
        return 3;
    case 5:
        return 4;
    case 9:
        return 9;
    case 10:
        return 10;
    case 12:
        return 11;
    default:
        return -1;
    }
}

// Builds the row-major matrix that points a projectile's z axis along its flight, with the model
// scaled along its own axes. Flight along +z gives no turn, only the scale. Flight along +x gives
// a yaw of 90 degrees and a third column of (1, 0, 0).
void scene_shot_matrix(const float vel[3], const float scale[3], float out[9])
{
    float y = sim_atan2f(vel[0], vel[2]);
    float p = sim_atan2f(vel[1], std::sqrt(vel[0] * vel[0] + vel[2] * vel[2]));
    float sy, cy, sp, cp;
    sim_sincosf(y, &sy, &cy);
    sim_sincosf(p, &sp, &cp);
    const float m[9] = {cy, -sy * sp, sy * cp, 0, cp, sp, -sy, -cy * sp, cy * cp};
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            // The scale goes on columns, which scales the model before it is turned. On rows it
            // would stretch along the world's axes and distort a shot in slanted flight.
            out[r * 3 + c] = m[r * 3 + c] * scale[c];
        }
    }
}

// Angles are in degrees; 0.0174533 is pi / 180. The product turns first about z by angles[2], then
// about x by angles[0], then about y by angles[1]. Changing the order changes how debris tumbles.
void scene_debris_matrix(const float angles[3], float out[9])
{
    float sa, ca, sb, cb, sc, cc;
    sim_sincosf(angles[0] * 0.0174533f, &sa, &ca);
    sim_sincosf(angles[1] * 0.0174533f, &sb, &cb);
    sim_sincosf(angles[2] * 0.0174533f, &sc, &cc);
    const float m[9] = {cb * cc + sa * sb * sc, sa * sb * cc - cb * sc, ca * sb,
                        ca * sc,                ca * cc,                -sa,
                        sa * cb * sc - sb * cc, sb * sc + sa * cb * cc, ca * cb};
    memcpy(out, m, sizeof m);
}

// Tells whether the triangle's front is turned to the eye, from the cross product of its edges.
// For (0,0,0), (1,0,0), (0,1,0) the normal is (0,0,1), so an eye at z = 5 sees it. Edge-on and
// degenerate triangles give 0 and count as turned away.
int scene_face_toward(const float a[3], const float b[3], const float c[3], const float eye[3])
{
    float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    float e[3] = {eye[0] - a[0], eye[1] - a[1], eye[2] - a[2]};
    return n[0] * e[0] + n[1] * e[1] + n[2] * e[2] > 0;
}

// ---------------------------------------------------------------------------
// Scene list per frame

int g_pilot = 1;
// The list last handed to the renderer. It owns its parts array but not the models inside, which
// are shared with the units, the world and the templates.
mech3d_repr g_frame_layer;
// The index in the frame's list where cockpit entries begin. They are added last, so entries from
// here on are cockpit; with none drawn it equals the number of parts. It is -1 when no list was
// built from the simulation.
int g_pit_first = -1;

// The quorvane projectile set (set 1) and the archive it came from.
static mech3d_part g_proj1[12];
// One scale for each template row, applied by scene_shot_matrix along the model's axes.
static float g_proj1_scale[12][3];
static prj_archive *g_proj1_from;

// Frees the templates' models and forgets their archive. Clearing g_proj1_from makes
// proj_set1_ready load them again; a stale value could match a new archive at the same address.
static void proj_set1_free(void)
{
    for (mech3d_part &t : g_proj1) {
        wtb_free(&t.model);
    }
    memset(g_proj1, 0, sizeof g_proj1);
    g_proj1_from = nullptr;
}

static void scene_layer_free(void)
{
    // Frees the array alone. The entries are shallow copies, and freeing their models here would
    // take them away from their owners.
    free(g_frame_layer.parts);
    g_frame_layer = mech3d_repr{};
}

// The entry list being built this frame.
struct scene_build {
    mech3d_part *parts;
    // Entries in use and entries allocated.
    int count, cap;
    int bad; // a growth failed: the list is not handed over
};

// Makes room for `more` entries past the present count; zero or a negative number succeeds at
// once. The array may move, so a pointer from scene_add must not be used after another entry was
// added or room was made.
static int scene_grow(scene_build *b, int more)
{
    if (more <= 0 || b->count + more <= b->cap) {
        return 0;
    }
    int cap = b->count + more;
    void *p = realloc(b->parts, sizeof(mech3d_part) * static_cast<size_t>(cap));
    // On failure the old array is still valid and still belongs to the build, which frees it at
    // the end.
    if (!p) {
        return -1;
    }
    b->parts = static_cast<mech3d_part *>(p);
    b->cap = cap;
    return 0;
}

static mech3d_part *scene_add(scene_build *b, const mech3d_part *from)
{
    // Rooms for the usual case are made in advance by scene_list; this step of 16 catches what its
    // estimate did not cover.
    if (b->count >= b->cap && scene_grow(b, 16) != 0) {
        b->bad = 1;
        return nullptr;
    }
    mech3d_part *e = &b->parts[b->count++];
    *e = *from;
    return e;
}

// Shade classes of vision mode 2 by the level class of a location.
static int shade_of_level(int level)
{
    // Level 0 gives class 1, level 1 gives 3, and level 2 or more gives 2: the class numbers do
    // not rise with the damage level, so they must not be compared by size.
    return level >= 2 ? 2 : level == 1 ? 3 : 1;
}

// Gives plain scenery shade class 4, the one destroyed units get too. A part keeps its own shade
// when it already has one, when it is a building or when its type flags have a bit of 0x700.
void scene_world_shade(mech3d_part *e)
{
    if (e->render_words[0] == 0 && !e->building && (e->type_flags & 0x700) == 0) {
        e->render_words[0] = 4;
    }
}

// The cockpit's culled faces: per part a face array and a model header.
struct pit_cull {
    // Holds the faces kept this frame. The buffer grows when needed and is used again on later
    // frames.
    wtb_face *faces;
    int cap;
    // A copy of the part's object whose faces pointer leads to the buffer above, with its own face
    // count. The original object is left unchanged.
    wtb_object object;
    wtb_model model;
};
// Static because the entries in the frame's list point into it after the build has ended. A part
// index has its own element, so two parts cannot overwrite each other's faces.
static pit_cull g_pit_cull[16];
// The mech for which build_pit last ran; -1 after a reset, to have the pieces built again.
static int g_pit_built_for = -1;

// Brings a model vertex to world coordinates, by the row-major matrix when the part has one, else
// by its yaw in degrees. At a yaw of 90 the point (0, 0, 1) goes to (1, 0, 0). The position is
// added after the turn.
void part_to_world(const mech3d_part *p, const wtb_vertex &v, float out[3])
{
    float x = static_cast<float>(v.x), y = static_cast<float>(v.y), z = static_cast<float>(v.z);
    if (p->has_matrix) {
        const float *m = p->matrix;
        out[0] = m[0] * x + m[1] * y + m[2] * z;
        out[1] = m[3] * x + m[4] * y + m[5] * z;
        out[2] = m[6] * x + m[7] * y + m[8] * z;
    } else {
        float a = p->yaw * 3.1415927f / 180.0f;
        float c = std::cos(a), s = std::sin(a);
        out[0] = c * x + s * z;
        out[1] = y;
        out[2] = -s * x + c * z;
    }
    for (int k = 0; k < 3; k++) {
        out[k] += static_cast<float>(p->pos[k]);
    }
}

// The cockpit's parts with only the faces that face the eye this frame.
static void scene_pit_culled(scene_build *b, const float eye[3])
{
    for (int i = 0; i < g_plpit.part_count && i < 16 && !b->bad; i++) {
        const mech3d_part &p = g_plpit.parts[i];
        if (p.model.count < 1 || !p.model.objects || p.model.objects[0].nfaces < 1) {
            continue;
        }
        const wtb_object &o = p.model.objects[0];
        pit_cull &c = g_pit_cull[i];
        // The buffer is sized for all faces of the object, not for the number kept, so the loop
        // below needs no further bounds test.
        if (c.cap < o.nfaces) {
            void *n = realloc(c.faces, sizeof(wtb_face) * static_cast<size_t>(o.nfaces));
            if (!n) {
                b->bad = 1;
                return;
            }
            c.faces = static_cast<wtb_face *>(n);
            c.cap = o.nfaces;
        }
        int kept = 0;
        for (int f = 0; f < o.nfaces; f++) {
            const wtb_face &face = o.faces[f];
            // A face needs three points to have a plane and so a front.
            if (face.count <= 2) {
                continue;
            }
            int ok = 1;
            // The first three vertex numbers are checked against the object before they are used.
            // A face with a number out of range is left out.
            for (int k = 0; k < 3; k++) {
                ok &= face.index[k] < o.nvertices;
            }
            if (!ok) {
                continue;
            }
            float w[3][3];
            for (int k = 0; k < 3; k++) {
                part_to_world(&p, o.vertices[face.index[k]], w[k]);
            }
            if (scene_face_toward(w[0], w[1], w[2], eye)) {
                c.faces[kept++] = face;
            }
        }
        c.object = o;
        c.object.faces = c.faces;
        // With no face kept the count is 0, and the part still gets an entry that draws nothing.
        c.object.nfaces = kept;
        c.model = p.model;
        c.model.objects = &c.object;
        c.model.count = 1;
        mech3d_part *e = scene_add(b, &p);
        if (e) {
            // scene_add copied the part with its full model; this puts the reduced one in its
            // place.
            e->model = c.model;
        }
    }
}

// The cockpit frame pieces: the player model's parts with the pieces' models.
static void scene_pit_pieces(scene_build *b)
{
    // The pieces depend on the mech alone, so they are built when it changes and not on each
    // frame.
    if (g_pit_built_for != g_frame_mech) {
        build_pit();
        g_pit_built_for = g_frame_mech;
    }
    for (int i = 0; i < g_pit_n && i < 4 && !b->bad; i++) {
        for (int k = 0; k < g_pl.part_count; k++) {
            const mech3d_part &p = g_pl.parts[k];
            // The node number and the name must both agree, and the first such part of the player
            // model gives the piece its place and pose.
            if (p.object == g_pit[i].object && strcmp(p.name, g_pit[i].name) == 0) {
                mech3d_part *e = scene_add(b, &p);
                if (e) {
                    e->model = g_pit[i].model;
                }
                break;
            }
        }
    }
}

// Entries for the parts of one unit representation that are not blown off.
static void scene_unit_parts(scene_build *b, const mech3d_repr *rep, int actor, uint64_t link, int mask,
                             const combat_unit *unit, int destroyed, int shade)
{
    for (int i = 0; i < rep->part_count && !b->bad; i++) {
        const mech3d_part &p = rep->parts[i];
        // The mask holds the destroyed locations. Parts on a location that has flown off are
        // skipped, since scene_debris draws them in flight; a mask of 0 skips the lookup
        // altogether.
        if (mask && mech3d_fly_loc(rep, i, mask) != 0) {
            continue;
        }
        mech3d_part *e = scene_add(b, &p);
        if (!e) {
            return;
        }
        // The number is the part's index in the representation drawn, so the ids of one unit can
        // change when its detail level changes.
        e->link = draw_id_unit(actor, link, i);
        int loc = p.location;
        // Locations 1 to 8 have damage data in the unit's record. Any other location, or a part
        // without a record, gets 0.
        e->render_words[1] = unit && loc >= 1 && loc <= 8 ? loc_nibble(unit, loc) : 0;
        // Shade classes are written for vision mode 2 alone; otherwise the part keeps the shade
        // word of its source.
        if (shade) {
            if (destroyed) {
                e->render_words[0] = 4;
            } else {
                int lv = unit ? loc_level(unit, loc) : 0;
                e->render_words[0] = shade_of_level(lv);
            }
        }
    }
}

// The quorvane set of projectile templates, loaded from the quorvane archive
// once per archive.
static void proj_set1_ready(void)
{
    // Loads once for each archive and costs one comparison after that. It also returns when both
    // are null, so there is nothing to load without an archive.
    if (g_proj1_from == g_qv) {
        return;
    }
    proj_set1_free();
    load_projectiles_into(g_qv, g_proj1, g_proj1_scale, 1);
    for (mech3d_part &t : g_proj1) {
        t.qv_ready = 1;
    }
    g_proj1_from = g_qv;
    printf("quorvane: pool models %s %s %s %s %s %s %s, debris %s %s, %s %s %s, flamer cards %d\n", g_proj1[0].name,
           g_proj1[1].name, g_proj1[2].name, g_proj1[3].name, g_proj1[4].name, g_proj1[5].name, g_proj1[6].name,
           g_proj1[7].name, g_proj1[8].name, g_proj1[9].name, g_proj1[10].name, g_proj1[11].name, g_flame_n[1]);
    printf("quorvane: cards slot 0x%02x half %.0f, slot 0x%02x half %.0f\n", g_card_slot[1][0],
           static_cast<double>(g_card_half[1][0]), g_card_slot[1][1], static_cast<double>(g_card_half[1][1]));
}

// Adds an entry for each shot that has a model, placed at the shot and turned along its flight.
// The template row comes from scene_shot_row and the table from the look in force.
static void scene_shots(scene_build *b, int qv_set)
{
    const mech3d_part *tpl = qv_set ? g_proj1 : g_proj;
    const float(*scale)[3] = qv_set ? g_proj1_scale : g_proj_scale;
    static int said;
    int n = g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
    for (int i = 0; i < n && !b->bad; i++) {
        const msim_shot &s = g_sim.shots[i];
        if (!combat_weapon_has_object(s.kind)) {
            continue;
        }
        int klass = combat_weapon_kind(s.kind);
        int row = scene_shot_row(klass);
        // Three kinds are left out: shots drawn as sprites, the lasers while they are drawn as
        // glows, and in camera mode 3 the very shot that the camera follows. A g_follow of 0
        // follows none.
        if (row < 0 || (row <= 2 && g_dos_lasers) || (g_camode == 3 && g_follow != 0 && g_follow == s.seq)) {
            continue;
        }
        const mech3d_part &t = tpl[row];
        if (t.model.count < 1) {
            continue;
        }
        mech3d_part *e = scene_add(b, &t);
        if (!e) {
            return;
        }
        for (int k = 0; k < 3; k++) {
            // Part positions are integers, and the saturating conversion keeps a shot that has
            // flown far out from overflowing.
            e->pos[k] = sat_int(s.pos[k]);
        }
        e->has_matrix = 1;
        scene_shot_matrix(s.vel, scale[row], e->matrix);
        e->location = 0;
        e->type_flags = 0x400;
        e->link = draw_id_shot(s.seq);
        if (qv_set && !said) {
            printf("quorvane: shot drawn as pool model %s\n", t.name);
            said = 1;
        }
    }
}

// The product a x b of row-major matrices, which applies b first. out must be a different array
// from a and b, because it is written while they are still being read.
static void mat_mul(const float a[9], const float b[9], float out[9])
{
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        }
    }
}

// Finds the quorvane part that corresponds to a part of the ordinary model: the one with the same
// node number and the same rank among the parts of that node. With nodes 3, 5, 5 and part 2 the
// rank is 1, so the second node 5 part is taken. Returns -1 when there is none.
int scene_qv_piece(const mech3d_repr *rep, int part, const mech3d_repr *qv)
{
    if (!rep || !qv || part < 0 || part >= rep->part_count || !qv->parts) {
        return -1;
    }
    int node = rep->parts[part].object;
    int nth = 0;
    for (int k = 0; k < part; k++) {
        nth += rep->parts[k].object == node;
    }
    for (int k = 0; k < qv->part_count; k++) {
        // The rank is counted down only on a matching node, since the second operand is not
        // evaluated otherwise.
        if (qv->parts[k].object == node && nth-- == 0) {
            return k;
        }
    }
    return -1;
}

// A blown-off piece of unit slot (64 the player) in the quorvane look: the
// part of the unit's quorvane model on the same node, null when it has none.
static const mech3d_part *qv_piece_model(const mech3d_repr *rep, int part, int slot)
{
    static int said;
    const mech3d_repr *qv = qv_unit_loaded(slot);
    // A unit without a quorvane model gives -1 here, and the test below stops before it reads
    // through the null pointer.
    int k = scene_qv_piece(rep, part, qv);
    if (k < 0 || qv->parts[k].model.count < 1) {
        return nullptr;
    }
    if (!said) {
        printf("quorvane: blown-off piece %s as %s\n", rep->parts[part].name, qv->parts[k].name);
        said = 1;
    }
    return &qv->parts[k];
}

// Adds the flying pieces. Kinds 0 and 1 are chunks from template rows 7 and 8, kind 2 is a part
// torn from a unit, kind 3 a part of the world. Each is turned by its own tumbling angles; an
// entry whose source no longer exists is passed over.
static void scene_debris(scene_build *b, int qv_set)
{
    const mech3d_part *tpl = qv_set ? g_proj1 : g_proj;
    static int said_chunk;
    mech3d_repr *world = g_sim.world_parts;
    int n = g_sim.debris ? clamp_count(g_sim.debris_count, MSIM_MAX_DEBRIS) : 0;
    for (int i = 0; i < n && !b->bad; i++) {
        const msim_debris &d = g_sim.debris[i];
        float rot[9];
        scene_debris_matrix(d.rot, rot);
        const mech3d_part *from = nullptr;
        const mech3d_part *piece_qv = nullptr; // the quorvane model's part for a blown-off piece
        uint64_t id = draw_id_debris(i);
        int chunk = 0;
        if (d.kind == 0 || d.kind == 1) {
            from = &tpl[7 + d.kind];
            chunk = 1;
        } else if (d.kind == 2) {
            // A negative unit number means the player. Unit and part numbers are both checked,
            // because the debris may outlast the model it names.
            const mech3d_repr *rep = d.unit < 0 ? (g_pl_ok ? &g_pl : nullptr)
                                     : d.unit < g_actor_count && g_actors ? &g_actors[d.unit].repr
                                                                          : nullptr;
            if (rep && d.part >= 0 && d.part < rep->part_count) {
                from = &rep->parts[d.part];
                if (qv_set) {
                    piece_qv = qv_piece_model(rep, d.part, d.unit < 0 ? 64 : d.unit);
                }
            }
        } else if (d.kind == 3 && world && d.part >= 0 && d.part < world->part_count) {
            from = &world->parts[d.part];
            // Keeps the id the part had in the standing world, 0 when no link is known for it.
            id = draw_id_world(g_dlink && d.part < g_dlink_n ? static_cast<uint64_t>(g_dlink[d.part]) : 0, d.part);
        }
        if (!from || from->model.count < 1) {
            continue;
        }
        mech3d_part *e = scene_add(b, from);
        if (!e) {
            return;
        }
        float m[9];
        if (chunk) {
            for (int k = 0; k < 9; k++) {
                // Chunks are drawn at twice the size of their template.
                m[k] = 2 * rot[k];
            }
            if (qv_set && !said_chunk) {
                printf("quorvane: debris chunk drawn as pool model %s\n", from->name);
                said_chunk = 1;
            }
        } else if (from->has_matrix) {
            // The tumble is applied after the part's own turn, so a piece starts from the pose in
            // which it came off.
            mat_mul(rot, from->matrix, m);
        } else {
            float a = from->yaw * 3.1415927f / 180.0f;
            float c = std::cos(a), s = std::sin(a);
            const float y[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
            mat_mul(rot, y, m);
        }
        memcpy(e->matrix, m, sizeof m);
        e->has_matrix = 1;
        for (int k = 0; k < 3; k++) {
            e->pos[k] = sat_int(d.pos[k]);
        }
        e->location = 0;
        e->link = id;
        if (piece_qv) {
            // Only the model is exchanged. Place and turn were worked out from the ordinary part,
            // which keeps both looks in step.
            e->model = piece_qv->model;
            e->qv_ready = 1;
        }
    }
}

// KZ7_FACING_LOG: one line per camera-facing part (index below 4096) per process.
static void facing_log(const mech3d_part &p, int i, const float eye[3], float heading)
{
    // One bit for each part index below 4096, so 512 bytes; byte i / 8 and bit i % 8 remember that
    // the part was logged.
    static uint8_t said[4096 / 8];
    if (i >= 4096 || (said[i >> 3] & (1u << (i & 7))) || !env_set("KZ7_FACING_LOG")) {
        return;
    }
    said[i >> 3] = static_cast<uint8_t>(said[i >> 3] | (1u << (i & 7)));
    int w = 0, h = 0;
    if (p.model.objects && p.model.count > 0 && p.model.objects[0].nvertices > 0) {
        const wtb_object &o = p.model.objects[0];
        int32_t lo[2] = {o.vertices[0].x, o.vertices[0].y}, hi[2] = {lo[0], lo[1]};
        for (int v = 1; v < o.nvertices; v++) {
            lo[0] = std::min(lo[0], o.vertices[v].x);
            hi[0] = std::max(hi[0], o.vertices[v].x);
            lo[1] = std::min(lo[1], o.vertices[v].y);
            hi[1] = std::max(hi[1], o.vertices[v].y);
        }
        w = hi[0] - lo[0];
        h = hi[1] - lo[1];
    }
    fprintf(stderr, "FACING %s pos=%d,%d eye=%.0f,%.0f yaw=%.3f w=%d h=%d type=%#x\n", p.name, p.pos[0],
            p.pos[2], static_cast<double>(eye[0]), static_cast<double>(eye[2]), static_cast<double>(heading),
            w, h, p.type_flags);
}

// World parts of the simulation's world: first the animated ones (moved by
// the mission's paths), then the camera-facing ones, turned toward the eye
// (the follow camera's in camera modes 3 and 4). A part with both flags is
// drawn once, as an animated part, while the mission has paths.
static void scene_world(scene_build *b)
{
    mech3d_repr *world = g_sim.world_parts;
    if (!world || !world->parts) {
        return;
    }
    // In camera modes 3 and 4 the picture is taken from the follow camera, so the parts must turn
    // toward that eye or they would be seen from the side.
    const float *eye = g_camode == 3 || g_camode == 4 ? g_cam_eye : g_view.eye;
    // Without paths nothing is animated, and the first pass is skipped.
    for (int pass = g_sim.paths ? 0 : 1; pass < 2; pass++) {
        for (int i = 0; i < world->part_count && !b->bad; i++) {
            const mech3d_part &p = world->parts[i];
            const bool animated = p.path_driven && g_sim.paths;
            // Pass 0 takes the animated parts, pass 1 the movable ones that are not animated. The
            // two tests exclude each other, so no part is added twice.
            if (p.hidden || (pass == 0 ? !animated : animated || !p.movable)) {
                continue;
            }
            mech3d_part *e = scene_add(b, &p);
            if (!e) {
                return;
            }
            if (pass == 0) {
                // The flag is cleared on the copy in the list. The world's own part keeps it, as
                // the next frame sorts by it again.
                e->path_driven = 0;
            } else {
                e->movable = 0;
                // The matrix is switched off so that the new yaw takes effect; part_to_world shows
                // the same rule, where a matrix wins over the yaw.
                e->has_matrix = 0;
                e->yaw = mech3d_heading(eye[0] - static_cast<float>(p.pos[0]),
                                        eye[2] - static_cast<float>(p.pos[2]));
                facing_log(p, i, eye, e->yaw);
            }
            e->link = draw_id_world(g_dlink && i < g_dlink_n ? static_cast<uint64_t>(g_dlink[i]) : 0, i);
            scene_world_shade(e);
        }
    }
}

// The own model is drawn this frame: a destroyed unit only while its record
// keeps it intact (out of the fight without being blown apart).
static int own_model_shown(void)
{
    const combat_unit &p = g_sim.player_unit;
    // Hidden without a player model or pilot, from inside the cockpit in camera mode 0, and once
    // the unit is dead and no longer intact.
    if (!g_pl_ok || !g_pilot || (g_cockpit && g_camode == 0) || (p.dead && !p.intact)) {
        return 0;
    }
    if (g_camode == 1 && g_sim.eye_sphere_set) {
        // The external camera inside the eye sphere would look out of the model.
        float d2 = 0;
        for (int k = 0; k < 3; k++) {
            float d = g_view.eye[k] - g_sim.player_eye[k];
            d2 += d * d;
        }
        float r = g_sim.eye_sphere_radius;
        // Squares are compared, which saves the root. An eye exactly on the sphere counts as
        // outside and the model is drawn.
        return d2 >= r * r;
    }
    return 1;
}

// Free flight of the view's eye with the keyboard.
void free_flight_move(glr_view *view, const bool *ks, float dt)
{
    // 2000 units a second, five times that with the left shift key: at 0.02 s a frame this is 40
    // or 200 units. Scaling by dt keeps the speed independent of the frame rate.
    float v = 2000.0f * dt * (ks[SDL_SCANCODE_LSHIFT] ? 5.0f : 1.0f);
    float a = view->heading * 3.1415927f / 180.0f;
    // The forward direction in the ground plane. Heading 0 looks along +z, and the sideways keys
    // use the same two numbers turned by 90 degrees, so D moves toward +x then.
    float fx = std::sin(a), fz = std::cos(a);
    float *e = view->eye;
    if (ks[SDL_SCANCODE_W]) {
        e[0] += fx * v;
        e[2] += fz * v;
    }
    if (ks[SDL_SCANCODE_S]) {
        e[0] -= fx * v;
        e[2] -= fz * v;
    }
    if (ks[SDL_SCANCODE_D]) {
        e[0] += fz * v;
        e[2] -= fx * v;
    }
    if (ks[SDL_SCANCODE_A]) {
        e[0] -= fz * v;
        e[2] += fx * v;
    }
    if (ks[SDL_SCANCODE_E]) {
        e[1] += v;
    }
    if (ks[SDL_SCANCODE_Q]) {
        // Going down stops at a height of 50.
        e[1] = e[1] - v < 50 ? 50 : e[1] - v;
    }
}

void free_flight(void)
{
    static uint64_t last;
    uint64_t now = SDL_GetTicks();
    // The first call has no earlier time and moves nothing.
    float dt = last ? static_cast<float>(now - last) / 1000.0f : 0;
    // Taken before the early return below. Time spent in other camera modes is thereby dropped and
    // does not come back as one large jump when free flight begins.
    last = now;
    // In a world with a pilot and a player model the unit moves the eye, so the keys are left
    // alone.
    if (!g_view.first_person || (g_world && g_pilot && g_pl_ok)) {
        return;
    }
    const bool *ks = test_ks();
    if (ks) {
        free_flight_move(&g_view, ks, dt);
    }
}

// Advances the sky phase and the two scroll values by the time since the last call. Time spent in
// a look switch or while halted does not count. All three values are kept from 0 up to 1, as a
// texture offset repeats after a whole turn.
void sky_advance(sky_clock *c, uint64_t now, int64_t look_skipped, int halted, const skygnd_tiles *tiles,
                 const float anim[2], float *phase, float scroll[2])
{
    if (look_skipped != c->skipped) {
        if (c->have) {
            // Moves the last time forward by the newly skipped part, so the difference below no
            // longer contains it. A clock that has not started only notes the total.
            c->last += static_cast<uint64_t>(look_skipped - c->skipped);
        }
        c->skipped = look_skipped;
    }
    if (c->have && !halted) {
        // The correction above can put the last time slightly past now. The unsigned difference
        // would then wrap to a huge number, so it is taken as 0.
        float ms = now > c->last ? static_cast<float>(now - c->last) : 0;
        // The fraction alone is kept: a phase of 0.9 moved by 0.3 becomes 0.2. This also keeps the
        // float exact over a long session.
        float ph = *phase + tiles->tile_sky * tiles->anim_rate * ms * 0.03f;
        *phase = ph - std::floor(ph);
        for (int k = 0; k < 2; k++) {
            // 0.182 turns milliseconds into ticks, so anim is a speed per tick.
            float s = scroll[k] + anim[k] * ms * 0.182f;
            scroll[k] = s - std::floor(s);
        }
    }
    c->have = 1;
    // Stored even while halted, so a pause of any length adds nothing when the game goes on.
    c->last = now;
}

// Sky and ground values of the frame: the sky phase and the quorvane scroll.
static sky_clock g_sky_clock;

static void sky_frame(void)
{
    // An open menu or a pause halts the sky. The scroll is kept in g_qv_sky_scroll, outside the
    // view, because a look switch resets the view's copy.
    sky_advance(&g_sky_clock, SDL_GetTicks(), g_look_skipped, g_mm_depth != 0 || g_paused, &g_sky_tiles,
                g_qv_sky_anim, &g_view.sky_scroll, g_qv_sky_scroll);
    // An outside view uses a fixed height of 1000 in place of the eye's own.
    float h = g_view.first_person ? g_view.eye[1] : 1000.0f;
    if (g_qv) {
        g_view.sky_anim[0] = g_qv_sky_scroll[0];
        g_view.sky_anim[1] = g_qv_sky_scroll[1];
        if (g_view.qv_fog != 0) {
            c3d_qv_frame(&g_view, h);
        }
    } else if (g_dos_tc) {
        // The quorvane fog value has its own field: the enhanced look's sky
        // mix (hz_fog, set by enhanced_fog) stays as it is.
        if (g_qv_skygnd.found && g_vision != 1) {
            g_view.qv_fog = 1;
            // c3d_qv_frame works on the whole view, while the enhanced look needs its sky values
            // only. Its distance fog is set aside and put back, or the values of enhanced_fog
            // would be lost.
            float keep[3] = {g_view.fog_on, g_view.fog_dist, g_view.fog_amount};
            c3d_qv_frame(&g_view, h);
            g_view.fog_on = keep[0];
            g_view.fog_dist = keep[1];
            g_view.fog_amount = keep[2];
        } else {
            g_view.qv_fog = 0;
        }
    }
}

// Builds the list of everything that moves this frame and hands it to the renderer, in a fixed
// order: units, the player, shots and debris, world parts, and the cockpit last. If there is no
// simulation or memory runs out, the actors are composed as they stand instead. It must run before
// world_draw.
void scene_list(void)
{
    g_pit_first = -1;
    dos_links_frame(g_glr);
    free_flight();
    scene_build b{};
    int built = 0;
    // Copied after free_flight, so the whole list is built for the eye as this frame shows it.
    const float eye[3] = {g_view.eye[0], g_view.eye[1], g_view.eye[2]};
    if (g_sim_ok && g_world) {
        built = 1;
        int own = own_model_shown();
        // The view is passed to the simulation here, so what it decides from the eye rests on the
        // last frame drawn.
        g_sim.view_pos[0] = eye[0];
        g_sim.view_pos[1] = eye[1];
        g_sim.view_pos[2] = eye[2];
        // The simulation's own look decides its detail scale, whatever look is drawn.
        g_sim.cam_a0 = g_sim_b8 > 0
                           ? g_sim_b8
                           : 2.0f * (g_zoom > 1 ? g_zoom : 1) / static_cast<float>(g_lodq > 0 ? g_lodq : 1);
        g_sim.view_set = 1;
        int actors = g_actors ? clamp_count(g_actor_count, 1 << 16) : 0;
        // An estimate of the entries, summed in 64 bits so that large part counts cannot overflow
        // it. World parts are not included; scene_add makes room for those.
        int64_t size = 0;
        for (int k = 0; k < actors; k++) {
            size += g_actors[k].repr.part_count;
        }
        if (own || g_cockpit) {
            size += g_pl.part_count + (g_plpit_ok ? g_plpit.part_count : 0);
        }
        size += g_sim.debris ? clamp_count(g_sim.debris_count, MSIM_MAX_DEBRIS) : 0;
        size += g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
        if (size < 1) {
            size = 1;
        }
        // More than 2^24 entries are refused, which keeps the size within an int and sends the
        // frame to the plain list below.
        if (size > (1 << 24) || scene_grow(&b, static_cast<int>(size)) != 0) {
            b.bad = 1;
        }
        int qv_look = g_qv && g_tex_kind != 3;
        for (int k = 0; k < actors && !b.bad; k++) {
            if (g_sim.blow_off_flags && k < g_sim.unit_count && g_sim.blow_off_flags[k]) {
                continue; // the wreck is scattered: its debris is drawn instead
            }
            world3d_actor &a = g_actors[k];
            // Null when the simulation has no record for this actor. The unit is then drawn whole
            // and without damage.
            const combat_unit *unit =
                g_sim.units && k < g_sim.unit_count && (!g_sim.unit_valid || g_sim.unit_valid[k]) ? &g_sim.units[k]
                                                                                                   : nullptr;
            float dx = static_cast<float>(a.repr.origin[0]) - eye[0];
            float dy = static_cast<float>(a.repr.origin[1]) - eye[1];
            float dz = static_cast<float>(a.repr.origin[2]) - eye[2];
            float metric = std::sqrt(dx * dx + dy * dy + dz * dz);
            // A record whose status flag is set (out of the fight, not blown
            // apart) keeps its detail level and shading.
            int destroyed = unit && unit->dead && !unit->intact;
            if (destroyed) {
                // Minus 1 demands detail level 1 whatever the distance; see actor_lod_wanted.
                metric = -1;
            }
            if (g_sim.col_repr && !g_sim.no_col_lod && k < g_sim.unit_count) {
                // The simulation's own choice of representation takes the place of the distance. A
                // choice of 0 becomes minus zero, which is not below zero, and so ends at level 0
                // through the distance test.
                metric = -static_cast<float>(g_sim.col_repr[k]);
            }
            int mask = unit ? mech3d_fly_mask(unit->loc_destroyed) : 0;
            const mech3d_repr *rep = &a.repr;
            mech3d_repr *lod = actor_lod(k, &a.repr, a.model_name, metric);
            int level = 0;
            // A coarser model usually needs fewer entries and the call succeeds at once. If room
            // cannot be made, the full model is kept.
            if (lod && scene_grow(&b, lod->part_count - a.repr.part_count) == 0) {
                rep = lod;
                // The level is read off the address in the cache, because actor_lod may have
                // fallen back to another level than the one asked for.
                level = lod == &g_lod[k].repr[1] ? 1 : lod == &g_lod[k].repr[2] ? 2 : 3;
            }
            if (qv_look) {
                mech3d_repr *q = qv_actor(k, rep, a.model_name, level);
                if (q && scene_grow(&b, q->part_count - rep->part_count) == 0) {
                    rep = q;
                }
            }
            // Links exist for the first 64 units, the same limit as in draw_id_unit.
            uint64_t link = k < 64 ? g_ulink[k] : 0;
            scene_unit_parts(&b, rep, k, link, mask, unit, destroyed, g_vision == 2);
        }
        if (own && !b.bad) {
            int mask = mech3d_fly_mask(g_sim.player_unit.loc_destroyed);
            const mech3d_repr *rep = &g_pl;
            if (qv_look) {
                mech3d_repr *q = qv_actor(64, &g_pl, g_sim.player_chassis, 0);
                if (q && scene_grow(&b, q->part_count) == 0) {
                    rep = q;
                }
            }
            // The player is passed as -1, so draw_id_unit uses the link, and without shading, as
            // vision mode 2 shades the other units only.
            scene_unit_parts(&b, rep, -1, g_plink, mask, &g_sim.player_unit, 0, 0);
        }
        if (qv_look && g_qv) {
            // The templates must be loaded before the shots and debris are added, which copy from
            // them.
            proj_set1_ready();
        }
        if (g_proj_ok && !b.bad) {
            scene_shots(&b, qv_look);
            scene_debris(&b, qv_look);
        }
        scene_world(&b);
        if (!b.bad) {
            // Taken after all other entries, so this is where the cockpit's begin.
            g_pit_first = b.count;
            // The cockpit shows in camera mode 0 alone, with no satellite map, no zoom and a
            // living player. Frame style 0 draws the full cockpit with culled faces, a higher one
            // the separate pieces.
            if (g_cockpit && g_camode == 0 && !g_satmap && !own && g_pl_ok && !g_sim.player_unit.dead &&
                g_zoom <= 1) {
                if (g_cockpit_frame == 0 && g_plpit_ok) {
                    scene_pit_culled(&b, eye);
                } else if (g_cockpit_frame > 0) {
                    scene_pit_pieces(&b);
                }
            }
        }
    }
    if (built && !b.bad) {
        mech3d_repr layer{};
        layer.parts = b.parts;
        layer.part_count = b.count;
        if (g_glr) {
            glr_set_actors(g_glr, &layer, g_scene.palette, g_scene.image, g_camo, g_clan);
        }
        // The last list is freed after the renderer has been given the new one, so it is not left
        // with a pointer to freed memory in between.
        scene_layer_free();
        g_frame_layer = layer;
    } else {
        // Covers both a build that failed half way and one that never began, where the pointer is
        // null and free does nothing.
        free(b.parts);
        mech3d_repr whole{};
        if (g_actors && world3d_compose(g_actors, g_actor_count, &whole) == 0) {
            // Each part's draw id is the index of the actor it came from.
            for (int k = 0, at = 0; k < g_actor_count && at < whole.part_count; k++) {
                for (int i = 0; i < g_actors[k].repr.part_count && at < whole.part_count; i++) {
                    whole.parts[at++].link = static_cast<uint64_t>(k);
                }
            }
            if (g_glr) {
                glr_set_actors(g_glr, &whole, g_scene.palette, g_scene.image, g_camo, g_clan);
            }
            scene_layer_free();
            g_frame_layer = mech3d_repr{};
            // The array now belongs to g_frame_layer, which frees it with the next list.
            g_frame_layer.parts = whole.parts;
            g_frame_layer.part_count = whole.part_count;
        }
    }
    sky_frame();
}

// The scene's per-run state back to its start (a new run in this process).
void scene_reset(void)
{
    tod_reset();
    g_look_dead = 0;
    scene_layer_free();
    for (lod_slot &l : g_lod) {
        // The models are freed before the slot is overwritten, since that assignment would lose
        // the only pointers to them. Clearing the name and the used mark makes the next run load
        // again.
        lod_slot_free(&l);
        l = lod_slot{};
    }
    proj_set1_free();
    qv_teardown(); // the quorvane unit models name the archive of the run before
    g_qv_scene_ok = 0;
    g_pit_first = -1;
    g_pit_built_for = -1;
    g_pilot = 1;
    g_dos_lasers = 0;
    g_light_level = 0;
    g_qv_hits = g_qv_misses = 0;
    g_sky_clock = sky_clock{};
    g_anim_seen_ok = 0;
}

// ---------------------------------------------------------------------------
// Effects, particles and lights per frame: pure rules

void fx_glow_image(int which, uint8_t out[FXW_GLOW * FXW_GLOW * 4])
{
    // Draws a round glow of three rings into RGBA pixels. Distances are measured from 7.5, so
    // pixel 0 lies at -1 and pixel 15 at 1. Inside 0.45 is the pale core, then up to 0.8 the
    // bright ring, then a darker rim; outside 1 all four bytes are 0 and the pixel is transparent.
    // Image 2 has a lighter middle ring.
    for (int y = 0; y < FXW_GLOW; y++) {
        for (int x = 0; x < FXW_GLOW; x++) {
            float dx = (static_cast<float>(x) - 7.5f) / 7.5f, dy = (static_cast<float>(y) - 7.5f) / 7.5f;
            float r = std::sqrt(dx * dx + dy * dy);
            uint32_t c = r > 1 ? 0 : r < 0.45f ? 0xffe8fff0u : r < 0.8f ? (which == 2 ? 0xff40ff60u : 0xff20ff20u)
                                                                        : 0xff009000u;
            uint8_t *p = &out[(y * FXW_GLOW + x) * 4];
            // The pixel value's bytes in memory order (little-endian): R first.
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
            p[3] = static_cast<uint8_t>(c >> 24);
        }
    }
}

// The half size of the glow sprite for laser classes 0 to 2, falling from 35 to 22; other classes
// give 0 and have no glow.
float fx_glow_size(int klass)
{
    return klass == 0 ? 35.0f : klass == 1 ? 28.0f : klass == 2 ? 22.0f : 0.0f;
}

// Lays glow points along a laser from its position back against the flight, and returns how many
// were written, at most max. A length of 1200 gives n = 16 and so 17 points, 1200 / 17 or about
// 70.6 apart.
int fx_laser_glows(const float pos[3], const float vel[3], float model_length, float (*out)[3], int max)
{
    float speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    // Written as a negated test so that a speed that is not a number is turned away as well as
    // zero; the division below needs a real one.
    if (!(speed > 0)) {
        return 0;
    }
    // Models shorter than 1200, or without a length, are treated as 1200 long.
    float len = model_length > 0 ? (model_length > 1200 ? model_length : 1200.0f) : 1200.0f;
    // n + 1 glows; a length from a damaged model may make n as large as an int goes.
    int n = sat_int(len / 75.0f);
    // The 1 is added as a float, because n + 1 as an int would overflow at the largest n.
    float parts = static_cast<float>(n) + 1.0f;
    int count = 0;
    for (int i = 0; i <= n && count < max; i++) {
        float d = static_cast<float>(i) * len / parts;
        for (int k = 0; k < 3; k++) {
            out[count][k] = pos[k] - vel[k] / speed * d;
        }
        count++;
    }
    return count;
}

// v turned by the row-major 3 x 3 m.
static void mat_apply(const float m[9], const float v[3], float out[3])
{
    out[0] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
    out[1] = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
    out[2] = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
}

// Finds the first card of an effect that faces the eye and returns its index, with its corners in
// world coordinates. It returns -1 when none does or the type or variant is out of range; corners
// then holds nothing of use.
int fx_card_facing(const fx_data *fx, const fx_instance *slot, const float eye[3], float corners[4][3])
{
    int t = slot->type, v = slot->variant;
    if (t < 0 || t >= FX_TYPES || v < 0 || v >= FX_CARD_VARIANTS) {
        return -1;
    }
    int cards = fx->card_count[t][v];
    for (int c = 0; c < cards && c < FX_CARDS; c++) {
        float n[3];
        for (int k = 0; k < 4; k++) {
            if (slot->oriented) {
                mat_apply(slot->orient, fx->card_pos[t][v][c][k], corners[k]);
            } else {
                memcpy(corners[k], fx->card_pos[t][v][c][k], sizeof corners[k]);
            }
            // The corner is turned first and moved to the effect's position after that. The normal
            // further down is turned but not moved, as it is a direction.
            for (int a = 0; a < 3; a++) {
                corners[k][a] += slot->pos[a];
            }
        }
        if (slot->oriented) {
            mat_apply(slot->orient, fx->card_normal[t][v][c], n);
        } else {
            memcpy(n, fx->card_normal[t][v][c], sizeof n);
        }
        // Negative when the normal points toward the eye: a corner at the origin, a normal of (0,
        // 0, 1) and an eye at z = 10 give -10, so the card is seen from the front.
        float d = (corners[0][0] - eye[0]) * n[0] + (corners[0][1] - eye[1]) * n[1] + (corners[0][2] - eye[2]) * n[2];
        if (d < 0) {
            return c;
        }
    }
    return -1;
}

// The unit vector square to the flight that points most upward. For a velocity of (3, 4, 0) the
// horizontal speed is 3 and the speed 5, which gives (-0.8, 0.6, 0). Straight up or down, or at
// rest, there is no such direction and plain up is used.
void fx_card_up(const float vel[3], float up[3])
{
    float h = std::sqrt(vel[0] * vel[0] + vel[2] * vel[2]);
    float s = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    if (!(h > 0) || !(s > 0)) {
        up[0] = 0;
        up[1] = 1;
        up[2] = 0;
        return;
    }
    up[0] = -vel[0] * vel[1] / (s * h);
    up[1] = (vel[0] * vel[0] + vel[2] * vel[2]) / (s * h);
    up[2] = -vel[2] * vel[1] / (s * h);
}

float fx_ambient(int level, int light_slot)
{
    if (light_slot < 0) {
        return level >= 1 ? static_cast<float>(level) * 3.0f / 256.0f : 0.35f;
    }
    if (level >= 10 && level <= 265) {
        return static_cast<float>(level - 10) * 3.0f / 256.0f;
    }
    return level > 0 ? 0.75f : 0.35f * 54.0f / 64.0f;
}

// Adds a light to a list that holds at most FXW_LIGHTS and returns the new count. When the list is
// full, the farthest light gives way to a nearer new one, so the list ends up with the lights
// nearest the eye.
int fx_point_light_add(glr_qv_point *lights, int count, const glr_qv_point *light, const float eye[3])
{
    auto dist = [eye](const glr_qv_point &p) {
        float dx = p.x - eye[0], dy = p.y - eye[1], dz = p.z - eye[2];
        return dx * dx + dy * dy + dz * dz;
    };
    // Squared distances suffice, since they are only compared with each other.
    if (count < FXW_LIGHTS) {
        lights[count] = *light;
        return count + 1;
    }
    int far = 0;
    for (int i = 1; i < count; i++) {
        if (dist(lights[i]) > dist(lights[far])) {
            far = i;
        }
    }
    // At equal distance the light already in the list stays, which avoids needless changes.
    if (dist(*light) < dist(lights[far])) {
        lights[far] = *light;
    }
    return count;
}

// Adds the light of each shot that carries one and returns the new count. first and first_kind may
// be null; they report the first such shot even if its light was too far away to be kept. A
// first_kind of -1 means there was none.
int fx_shot_lights(glr_qv_point *lights, int count, const msim_shot *shots, int n, const float eye[3],
                   glr_qv_point *first, int *first_kind)
{
    if (first_kind) {
        *first_kind = -1;
    }
    for (int i = 0; shots && i < n; i++) {
        const msim_shot &s = shots[i];
        if (!s.light || !combat_weapon_has_object(s.kind)) {
            continue;
        }
        float rgb[3];
        // The colour depends on the weapon alone.
        qv_proj_light(s.kind, rgb);
        glr_qv_point p{s.pos[0], s.pos[1], s.pos[2], 10000, rgb[0], rgb[1], rgb[2]};
        if (first_kind && *first_kind < 0) {
            *first_kind = s.kind;
            if (first) {
                *first = p;
            }
        }
        count = fx_point_light_add(lights, count, &p, eye);
    }
    return count;
}

// ---------------------------------------------------------------------------
// Effects, particles and lights per frame

static glr_sprite g_sprites[FXW_SPRITES];
// The number of valid entries in g_sprites; effects_frame starts it at 0 again for each frame.
static int g_sprite_n;
static uint32_t g_shot_seen;         // the highest shot serial seen
// Set once a pool slot has been weighed as the effect light, and cleared when the slot falls idle.
// An effect therefore competes once, when it appears.
static uint8_t g_fx_considered[FX_SLOTS];
static int g_fx_light = -1;          // the pool slot that gives the effect light
// The pixels behind the three glow images, which point into this array and so need it to stay.
static uint8_t g_glow_px[3][FXW_GLOW * FXW_GLOW * 4];
static glr_image g_glow[3];
// The glow images are fixed, so they are drawn on first use and kept.
static int g_glow_ok;

// Has to run at the start of a new run: the shot serials begin again, and with the old high mark
// the new shots would be taken for ones already seen.
void effects_reset(void)
{
    g_sprite_n = 0;
    g_shot_seen = 0;
    memset(g_fx_considered, 0, sizeof g_fx_considered);
    g_fx_light = -1;
}

// The pointer leads into the static list and its contents change with the next effects_frame.
const glr_sprite *glview_fx_sprites(int *count)
{
    *count = g_sprite_n;
    return g_sprites;
}

static int32_t fx_tick(void)
{
    // The same 182 ticks a second as scene_anim, multiplied in 64 bits before the result is
    // narrowed.
    return static_cast<int32_t>(static_cast<int64_t>(g_sim.now) * 182 / 1000);
}

// Called by the simulation when an effect starts. It puts the effect into the drawing pool and
// plays its sound at that place. The first argument is not used.
void on_effect(void *, int type, const float *pos)
{
    // Ahead of the test for effects, so the damage flash works even when effects are off or not
    // loaded.
    if (g_sim.player_hit) {
        g_player_hit_seen = 1; // counted by the pass's damage flashes
    }
    if (!g_fx_ok || !g_fxw || !g_fxd || !pos) {
        return;
    }
    int32_t tick = fx_tick();
    if (g_sim.fx_pool && g_sim.effect_slot >= 0 && g_sim.effect_slot < FX_SLOTS) {
        // When the simulation keeps its own pool, it has already decided on the effect, and the
        // slot is taken over as it is. The spawn below is for a simulation without one.
        if (fx_adopt(g_fxw, g_fxd, &g_sim.fx_pool->slots[g_sim.effect_slot]) < 0) {
            return;
        }
    } else {
        int slot = fx_spawn(g_fxw, g_fxd, type, pos, tick);
        if (slot < 0) {
            // The pool had no place. The simulation is told through this flag, and no sound is
            // played for an effect that does not appear.
            g_sim.effect_refused = 1;
            return;
        }
        fx_instance &in = g_fxw->slots[slot];
        in.oriented = g_sim.effect_oriented;
        if (in.oriented) {
            memcpy(in.orient, g_sim.effect_orient, sizeof in.orient);
        }
        if (fx_flags(type) & FX_FOLLOWS_UNIT) {
            // Of the unit numbers, 0 and up are units and -1 is the player. Anything lower means
            // that nothing was hit, so the effect has no one to follow and ends after 182 ticks,
            // one second.
            if (g_sim.hit_unit < -1) {
                in.end = in.start + 182;
            } else {
                in.unit = g_sim.hit_unit;
            }
        }
    }
    if (env_set("KZ7_FX_TRACE")) {
        fprintf(stderr, "fx %.1fs type %x at %.0f,%.0f,%.0f\n", static_cast<double>(g_sim.now) / 1000.0, type,
                static_cast<double>(pos[0]), static_cast<double>(pos[1]), static_cast<double>(pos[2]));
    }
    if (fx_sound(type) > 0 && g_sfx) {
        snd_at(fx_sound(type), pos, 1, g_cockpit && g_camode == 0 && g_sim.cockpit_in_use);
    }
}

// The shot's side, up and flight unit vectors.
static void shot_frame(const float vel[3], float side[3], float up[3], float fwd[3])
{
    float s = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    for (int k = 0; k < 3; k++) {
        // A shot at rest is given the direction +z. fx_card_up then returns plain up, and the side
        // comes out as +x, so the three vectors stay square to each other.
        fwd[k] = s > 0 ? vel[k] / s : (k == 2 ? 1.0f : 0.0f);
    }
    fx_card_up(vel, up);
    side[0] = up[1] * fwd[2] - up[2] * fwd[1];
    side[1] = up[2] * fwd[0] - up[0] * fwd[2];
    side[2] = up[0] * fwd[1] - up[1] * fwd[0];
}

static void shot_point(const msim_shot &s, const float side[3], const float up[3], const float fwd[3],
                       const float local[3], float out[3])
{
    // local holds the distances along the side, up and flight directions, in that order.
    for (int k = 0; k < 3; k++) {
        out[k] = s.pos[k] + side[k] * local[0] + up[k] * local[1] + fwd[k] * local[2];
    }
}

static glr_sprite *sprite_new(void)
{
    // Null when the list is full. Callers give up then; the sprites already made are still drawn.
    if (g_sprite_n >= FXW_SPRITES) {
        return nullptr;
    }
    glr_sprite *sp = &g_sprites[g_sprite_n++];
    *sp = glr_sprite{};
    return sp;
}

// The frame's image of a bitmap set, or null.
static const glr_image *set_frame_image(int set, int32_t tick)
{
    if (set < 0 || set >= FX_SETS) {
        return nullptr;
    }
    const fx_bitmap_set &bs = g_fxd->bitmap_sets[set];
    if (bs.frame_count < 1) {
        return nullptr;
    }
    // At tick 40 with 6 ticks a frame and 4 frames this is 40 / 6 = 6, and 6 % 4 = 2. A set
    // without a frame time stays at frame 0. A negative tick leaves a negative remainder, which
    // the next line takes as frame 0.
    int f = bs.frame_ticks > 0 ? (tick / bs.frame_ticks) % bs.frame_count : 0;
    return fx_texture(bs.frames[f < 0 ? 0 : f]);
}

// Makes a sprite for each active effect whose current picture can be had: as a fixed card when the
// look has them, as a beam when the type has one, else as a plain sprite facing the eye.
static void fx_sprites_pool(int32_t tick, const float eye[3])
{
    // The cards are used only outside the quorvane scene and with textures of a kind other than 3.
    int cards_ok = !g_qv_scene_ok && g_tex_kind != 3;
    int dump = env_set("KZ7_FX_TEST") && env_set("KZ7_STATE_DUMP");
    for (int i = 0; i < FX_SLOTS && g_sprite_n < FXW_SPRITES; i++) {
        const fx_instance &in = g_fxw->slots[i];
        if (!in.active) {
            continue;
        }
        const glr_image *tex = fx_texture(fx_frame(g_fxd, g_fxw->restart, &in, tick));
        if (!tex) {
            continue;
        }
        int t = in.type;
        if (t < 0 || t >= FX_TYPES) {
            continue;
        }
        int v = in.variant >= 0 && in.variant < FX_CARD_VARIANTS ? in.variant : 0;
        int card = -1;
        float corners[4][3];
        if (cards_ok && g_fxd->card_count[t][v] > 0) {
            // fx_card_facing rejects a variant out of range, so it gets a copy with the corrected
            // number and the pool is left unchanged.
            fx_instance probe = in;
            probe.variant = v;
            card = fx_card_facing(g_fxd, &probe, eye, corners);
            if (dump && in.pos[0] != 0) {
                printf("FXCARD now=%d type %x slot %d polys %d drawn %d\n", g_sim.now, t, i, g_fxd->card_count[t][v],
                       card >= 0);
            }
            // The type has cards but all of them are turned away from the eye, so nothing of it is
            // visible from here.
            if (card < 0) {
                continue;
            }
        }
        glr_sprite *sp = sprite_new();
        if (!sp) {
            return;
        }
        memcpy(sp->pos, in.pos, sizeof sp->pos);
        sp->half_w = g_fxd->half_width[t];
        sp->half_h = g_fxd->half_height[t];
        sp->image = tex;
        if (card >= 0) {
            sp->quad = 1;
            memcpy(sp->corners, corners, sizeof corners);
            memcpy(sp->corner_uv, g_fxd->card_uv[t][v][card], sizeof sp->corner_uv);
        } else if (g_fxd->has_beam[t]) {
            sp->beam = 1;
            for (int k = 0; k < 3; k++) {
                // The beam's two ends are offsets from the effect's position for its type, and
                // replace the single position copied above.
                sp->pos[k] = in.pos[k] + g_fxd->beam_far[t][k];
                sp->pos2[k] = in.pos[k] + g_fxd->beam_near[t][k];
            }
        }
    }
}

// The explosion card of class 6 (c 0) or 7 (c 1) for shot s: in the quorvane
// look the quorvane pool's texture of set 1's card slot with set 1's card data,
// else the bitmap set of set 0's card slot.
static void fx_card_sprite(const msim_shot &s, int c, int32_t tick, int qv_look, const float side[3],
                           const float up[3], const float fwd[3])
{
    static int said;
    int set = 0;
    const glr_image *tex = nullptr;
    // A null here is normal while the quorvane pool has no such picture; set stays 0 then, and the
    // texture, size and triangle all come from that same set.
    if (qv_look && (tex = qv_pool_image(g_card_slot[1][c])) != nullptr) {
        set = 1;
        if (!said) {
            printf("quorvane: card drawn from the Quorvane pool, bank 0 slot 0x%02x, billboard 0x1004ef4c "
                   "tint 0xc8\n",
                   g_card_slot[1][c]);
            said = 1;
        }
    } else {
        tex = set_frame_image(g_card_slot[0][c], tick);
    }
    if (!tex || !tex->pixels) {
        return;
    }
    glr_sprite *sp = sprite_new();
    if (!sp) {
        return;
    }
    float h = g_card_half[set][c];
    memcpy(sp->pos, s.pos, sizeof sp->pos);
    sp->half_w = sp->half_h = h;
    sp->image = tex;
    sp->wire_class = 2;
    sp->rotated = set == 1;
    // With triangle data the card has a fixed shape in the shot's own directions. Without it, it
    // is a beam from h below to h above the shot, so 2h tall.
    if (g_card_tri_ok[set][c]) {
        sp->triangle = 1;
        for (int k = 0; k < 3; k++) {
            shot_point(s, side, up, fwd, g_card_tri[set][c][k], sp->tri[k]);
        }
    } else {
        sp->beam = 1;
        for (int k = 0; k < 3; k++) {
            sp->pos[k] = s.pos[k] - h * up[k];
            sp->pos2[k] = s.pos[k] + h * up[k];
        }
    }
}

// The flame card of a flamer shot: set 1 in the quorvane look when it has flame
// cards (its texture from the quorvane pool), else set 0's bitmap sets.
static void fx_flame_sprite(const msim_shot &s, int32_t tick, int qv_look, const float side[3],
                            const float up[3], const float fwd[3])
{
    static int flame_said, pool_said;
    int set = qv_look && g_flame_n[1] > 0 ? 1 : 0;
    if (g_flame_n[set] < 1) {
        return;
    }
    // The shot's slot number picks the flame card, so a shot keeps its card for life while
    // neighbouring shots get different ones: with 3 cards, slots 4 and 5 take cards 1 and 2.
    int idx = s.slot < 0 ? 0 : s.slot % g_flame_n[set];
    const glr_image *tex = set == 1 ? qv_pool_image(g_flame_slot[1][idx]) : nullptr;
    int pool = tex != nullptr;
    if (pool && !pool_said) {
        printf("quorvane: flamer card from the Quorvane pool, bank 0 slot 0x%02x\n", g_flame_slot[1][idx]);
        pool_said = 1;
    }
    // The pool had no picture. The texture then comes from the bitmap sets, but the shape is still
    // that of the set chosen above.
    if (!tex) {
        tex = fx_texture(fx_slot_frame(g_fxd, g_fxw->restart, g_flame_slot[set][idx], tick));
    }
    if (!tex) {
        return;
    }
    glr_sprite *sp = sprite_new();
    if (!sp) {
        return;
    }
    float a[3], b[3];
    shot_point(s, side, up, fwd, g_flame_foot[set][idx], a);
    shot_point(s, side, up, fwd, g_flame_top[set][idx], b);
    memcpy(sp->pos, a, sizeof a);
    memcpy(sp->pos2, b, sizeof b);
    sp->beam = 1;
    float d = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                        (b[2] - a[2]) * (b[2] - a[2]));
    // Half the distance from foot to top, which makes the card as wide as it is long.
    sp->half_w = sp->half_h = d / 2;
    sp->image = tex;
    sp->wire_class = 2;
    sp->rotated = pool;
    if (!flame_said && env_set("KZ7_FX_TRACE")) {
        fprintf(stderr, "flamer card pool %d slot %d\n", s.slot, g_flame_slot[set][idx]);
        flame_said = 1;
    }
}

// Adds sprites for the shots without a model: classes 6 and 7 as explosion cards and class 8 as
// flames. With g_dos_lasers set, a second pass adds the glow chains of classes 0 to 2; coming
// last, they get whatever room is left.
void fx_shot_sprites(int32_t tick, int qv_look)
{
    int n = g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
    for (int i = 0; i < n && g_sprite_n < FXW_SPRITES; i++) {
        const msim_shot &s = g_sim.shots[i];
        int klass = combat_weapon_kind(s.kind);
        if (!combat_weapon_has_object(s.kind)) {
            continue;
        }
        float side[3], up[3], fwd[3];
        shot_frame(s.vel, side, up, fwd);
        if (klass == 6 || klass == 7) {
            fx_card_sprite(s, klass - 6, tick, qv_look, side, up, fwd);
        } else if (klass == 8) {
            fx_flame_sprite(s, tick, qv_look, side, up, fwd);
        }
    }
    if (!g_dos_lasers) {
        return;
    }
    if (!g_glow_ok) {
        for (int k = 0; k < 3; k++) {
            fx_glow_image(k, g_glow_px[k]);
            g_glow[k] = glr_image{FXW_GLOW, FXW_GLOW, g_glow_px[k]};
        }
        g_glow_ok = 1;
    }
    for (int i = 0; i < n && g_sprite_n < FXW_SPRITES; i++) {
        const msim_shot &s = g_sim.shots[i];
        int klass = combat_weapon_kind(s.kind);
        if (klass < 0 || klass > 2 || !combat_weapon_has_object(s.kind)) {
            continue;
        }
        // Room for the rest of the sprite list: a long laser keeps its whole tail.
        static float at[FXW_SPRITES][3];
        // The number asked for is limited to the free sprites, which also keeps it within the
        // array.
        int m = fx_laser_glows(s.pos, s.vel, g_proj_len[klass], at, FXW_SPRITES - g_sprite_n);
        for (int k = 0; k < m; k++) {
            glr_sprite *sp = sprite_new();
            if (!sp) {
                return;
            }
            memcpy(sp->pos, at[k], sizeof sp->pos);
            sp->half_w = sp->half_h = fx_glow_size(klass);
            sp->image = &g_glow[klass];
            sp->wire_class = 2;
        }
    }
}

// The per-frame step for effects: ages the pool, restarts weapon animations, moves effects with
// their units, makes the sprites and particles, then chooses the lights. It writes the light
// fields of g_view, so it must run before world_draw.
void effects_frame(void)
{
    if (!g_fx_ok || !g_world || !g_fxw || !g_fxd) {
        return;
    }
    fx_test();
    int32_t tick = fx_tick();
    fx_update(g_fxw, tick);
    int sim = g_sim_ok;
    if (sim) {
        int n = g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
        for (int i = 0; i < n; i++) {
            const msim_shot &s = g_sim.shots[i];
            // A serial above the highest seen marks a new shot, so its animation restarts once and
            // not on each frame of its flight.
            if (s.seq <= g_shot_seen) {
                continue;
            }
            g_shot_seen = s.seq;
            if (s.kind >= 0 && s.kind < SIM_WEAPON_KINDS && (sim_weapons_x[s.kind].flags & 0x20)) {
                // Weapons with flag 0x20 restart eight animations in a row, beginning at the
                // number in their spare field.
                for (int k = 0; k < 8; k++) {
                    fx_anim_restart(g_fxw->restart, sim_weapons_x[s.kind].spare + k, tick);
                }
            }
        }
        for (fx_instance &in : g_fxw->slots) {
            if (!in.active) {
                continue;
            }
            if (in.unit == -1) {
                // Once the player is dead, the effect stays at the last place it followed to.
                if (!g_sim.player_unit.dead) {
                    in.pos[0] = g_sim.player[0];
                    in.pos[1] = g_sim.player_unit.jet_y + g_sim.player_centre_height;
                    in.pos[2] = g_sim.player[2];
                }
            } else if (in.unit >= 0 && in.unit < g_sim.unit_count && g_actors && in.unit < g_actor_count) {
                const mech3d_repr &r = g_actors[in.unit].repr;
                in.pos[0] = static_cast<float>(r.origin[0]);
                in.pos[2] = static_cast<float>(r.origin[2]);
                float y = g_sim.units ? g_sim.units[in.unit].jet_y : 0;
                // The middle of the unit, above its jump height; 550 serves when no heights are
                // known.
                in.pos[1] = y + (g_sim.centre_height ? g_sim.centre_height[in.unit] : 550.0f);
            }
        }
    }
    const float eye[3] = {g_view.eye[0], g_view.eye[1], g_view.eye[2]};
    // The list is made anew on each frame. The effects of the pool come first, so when it fills up
    // it is the shots that lose out.
    g_sprite_n = 0;
    fx_sprites_pool(tick, eye);
    if (sim) {
        // The quorvane look's shot cards: its scene set present and set 1 loaded.
        fx_shot_sprites(tick, g_qv_scene_ok && g_tex_kind != 3 && g_proj1_from != nullptr);
    }
    if (g_glr) {
        glr_set_sprites(g_glr, g_sprites, g_sprite_n);
    }
    // The smoke's palette is the mission's own ("<code>_DA").
    qv_particles(g_glr, &g_view, static_cast<float>(g_sim.now) * 182.0f / 1000.0f,
                 g_mission ? g_mission : "");

    // The effect light.
    float a = fx_ambient(g_light_level, -1);
    // The effect that gave the light has ended, so the place is free. Older effects are not
    // weighed again; the next new one takes it.
    if (g_fx_light >= 0 && !g_fxw->slots[g_fx_light].active) {
        g_fx_light = -1;
    }
    for (int i = 0; i < FX_SLOTS; i++) {
        const fx_instance &in = g_fxw->slots[i];
        if (!in.active) {
            g_fx_considered[i] = 0;
            continue;
        }
        if (g_fx_considered[i]) {
            continue;
        }
        g_fx_considered[i] = 1;
        // The slot is already marked at this point, so an effect without light is looked at once
        // and then left alone.
        if (!fx_light(in.type) || (sim && !g_sim.fx_lights)) {
            continue;
        }
        if (g_fx_light < 0) {
            g_fx_light = i;
            continue;
        }
        const fx_instance &cur = g_fxw->slots[g_fx_light];
        // Squared distances in the ground plane, without height. The new effect must be strictly
        // nearer to take over.
        float dn = (in.pos[0] - eye[0]) * (in.pos[0] - eye[0]) + (in.pos[2] - eye[2]) * (in.pos[2] - eye[2]);
        float dc = (cur.pos[0] - eye[0]) * (cur.pos[0] - eye[0]) + (cur.pos[2] - eye[2]) * (cur.pos[2] - eye[2]);
        if (dn < dc) {
            g_fx_light = i;
        }
    }
    int no_light = env_set("KZ7_NO_FXLIGHT");
    // The effect light belongs to the kind 3 looks. The other kinds use it only when KZ7_FXLIGHT
    // is set, and KZ7_NO_FXLIGHT wins over both.
    if (no_light || (g_tex_kind != 3 && !env_set("KZ7_FXLIGHT"))) {
        g_view.point_light = 0;
    } else {
        g_view.point_light = g_fx_light >= 0;
        if (g_fx_light >= 0) {
            memcpy(g_view.light_pos, g_fxw->slots[g_fx_light].pos, sizeof g_view.light_pos);
            // While the effect light is on, the ambient light is lowered, which makes the light
            // stand out.
            a = fx_ambient(g_light_level, g_fx_light);
        }
    }
    // Without an effect light the kind 3 looks place the light at a node of the mission's paths,
    // or at a fixed place when the node has no position. Only the position is set; point_light
    // stays 0.
    if (g_tex_kind == 3 && g_lito_node >= 0 && (!g_view.point_light || g_fx_light < 0)) {
        float at[3];
        if (g_sim.paths && world3d_paths_node_pos(g_sim.paths, g_lito_rec, g_lito_node, at) == 0) {
            memcpy(g_view.light_pos, at, sizeof at);
        } else if (g_lito_have_off) {
            memcpy(g_view.light_pos, g_lito_off, sizeof g_lito_off);
        }
    }
    // Written on each frame, so a value set by look_scene or look_apply lasts only until here.
    g_view.ambient = a;

    // Point lights of the quorvane look.
    if (g_qv_scene_ok && g_view.qv_lit && !no_light) {
        static int said_fx;
        int count = 0;
        // Effects go first and shots after them, but in a full list the distance to the eye
        // decides and not the order.
        for (const fx_instance &in : g_fxw->slots) {
            int t = in.type;
            if (!in.active || !(t == 3 || t == 6 || t == 12 || t == 17 || t == 19 || t == 21 || t == 34 || t == 35)) {
                continue;
            }
            glr_qv_point p{in.pos[0], in.pos[1], in.pos[2], 20000, 0.6f, 0.6f, 0.2f};
            count = fx_point_light_add(g_view.qv_points, count, &p, eye);
            if (!said_fx) {
                printf("quorvane: explosion light at %.1f s\n", static_cast<double>(g_sim.now) / 1000.0);
                said_fx = 1;
            }
        }
        static int said_shot;
        // Zero without a running simulation, so that shots left over from it give no light.
        int shots = sim && g_sim.shots ? clamp_count(g_sim.shot_count, MSIM_MAX_SHOTS) : 0;
        glr_qv_point first{};
        int kind = -1;
        count = fx_shot_lights(g_view.qv_points, count, g_sim.shots, shots, eye, &first, &kind);
        if (kind >= 0 && !said_shot) {
            printf("quorvane: projectile light weapon %d colour %.2f %.2f %.2f at %.1f s\n", kind,
                   static_cast<double>(first.r), static_cast<double>(first.g), static_cast<double>(first.b),
                   static_cast<double>(g_sim.now) / 1000.0);
            said_shot = 1;
        }
        g_view.qv_point_count = count;
    }
}
