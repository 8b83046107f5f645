// glview_qv -- the quorvane look: its environment (ground, sky dome, camouflage, lights, haze), its unit models, the projectile light colours and the missile smoke.
#include "glview.h"
#include "glview_internal.h"

#include "bwd.h"
#include "combat.h"
#include "glr.h"
#include "le.h"
#include "mech3d.h"
#include "msim.h"
#include "prj.h"
#include "render.h"
#include "skygnd.h"
#include "tex.h"
#include "wtb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// Haze, particle image, lights and camouflage

glview_haze glview_qv_haze(float a, float c, float h)
{
    // Floors f at c and caps it at 1, but a c above f is handed back as it is, even above 1. With
    // c 0.2, an f of 0.01 gives 0.2, 0.5 stays 0.5 and 3 gives 1.
    auto pick = [c](float f) { return c > f ? c : std::min(f, 1.0f); };
    // A zero a turns the haze off, and it has to be caught first because the last return below
    // would otherwise take it for a positive a.
    if (a == 0) {
        return {1, 1};
    }
    if (h > 0 && a > 0) {
        // With a positive a the first value falls off as h grows past a. For a 1000, h 2000 and c
        // 0.2 it is 0.5, and the second is 1000 / 50000 * 0.5 = 0.01, which pick raises to 0.2.
        float v = std::min(std::max(a / h, c), 1.0f);
        return {v, pick(a / 50000.0f * v)};
    }
    if (h > 0) {
        // Here a is negative and acts as a rate per unit of h, so the haze values grow with h: a
        // -0.001 at h 500 gives f 0.5.
        float f = h * -a;
        // Once f reaches 1 the result is the larger of c and 1, while a c above f is capped at 1.
        // Below 1 with c no larger, f passes through, so f 0.5 with c 0.2 gives 0.5.
        float m = c > f ? std::min(c, 1.0f) : f < 1 ? f : std::max(c, 1.0f);
        return {pick(f), m};
    }
    // From here on h is zero or negative, so neither a / h nor h * -a is used and the result rests
    // on a and c alone.
    if (a < 0) {
        return {c, std::min(c, 1.0f)};
    }
    return {1, pick(a / 50000.0f)};
}

// Unpacks a 32 by 32 image of one byte per pixel. Returns -1 with out all zero when the data is
// null, shorter than 16 bytes or of another size. Data that ends early still returns 0, with the
// remaining pixels left at zero.
int glview_qvp_decode(const uint8_t *data, size_t n, uint8_t out[1024])
{
    memset(out, 0, 1024);
    if (!data || n < 16 || le_u16(data + 8) != 32 || le_u16(data + 12) != 32) {
        return -1;
    }
    // Pixels from byte 32: a byte from 192 up repeats the next (byte & 63) times.
    size_t pos = 32;
    int px = 0;
    while (px < 1024 && pos < n) {
        uint8_t b = data[pos++];
        // A plain byte can't hold a pixel value of 192 or more, so such a value has to come as a
        // run: bytes 193, 200 give one pixel of 200, and 197, 7 give five pixels of 7.
        if (b < 192) {
            out[px++] = b;
            continue;
        }
        uint8_t v = pos < n ? data[pos++] : 0;
        // A run is cut at the 1024th pixel so that it can't write past out. A count of zero (byte
        // 192) uses up its value byte and writes nothing.
        for (int k = 0; k < (b & 63) && px < 1024; k++) {
            out[px++] = v;
        }
    }
    return 0;
}

// Turns the intensities into RGBA pixels of one colour. Intensity 0 becomes transparent black, and
// any other value is fully opaque, so intensity shows in the colour and not in the alpha.
void glview_qvp_tint(const uint8_t intensity[1024], const uint8_t rgb[3], uint8_t out[4096])
{
    for (int i = 0; i < 1024; i++) {
        int v = intensity[i];
        for (int c = 0; c < 3; c++) {
            // The product is scaled by 200 / 256 after the division by 255, all in integers. Full
            // intensity on a channel of 255 gives 255 * 200 >> 8 = 199, so the result fits a byte.
            out[i * 4 + c] = v ? static_cast<uint8_t>((rgb[c] * v / 255) * 200 >> 8) : 0;
        }
        out[i * 4 + 3] = v ? 255 : 0;
    }
}

// Decodes a LITE payload into out. A payload that is null or under 24 bytes leaves a default
// record with just gi set, and has then tells the caller that no light was read.
void glview_qv_lite(const uint8_t *payload, size_t n, int gi, glview_qv_light *out)
{
    *out = glview_qv_light{};
    out->gi = std::clamp(gi, 0, 128);
    if (!payload || n < 24) {
        return;
    }
    // The vector is kept as integers here so that the marker values below are compared exactly,
    // before the conversion to float.
    int32_t v[3] = {le_i32(payload + 8), le_i32(payload + 12), le_i32(payload + 16)};
    out->has = 1;
    for (int a = 0; a < 3; a++) {
        out->vec[a] = static_cast<float>(v[a]);
    }
    out->ambient = le_i16(payload + 20);
    out->directional = le_i16(payload + 22) != 0;
    out->eye = v[0] == 888888 && v[1] == 888888 && v[2] == 888888;
    // Three times 999999 and three times 888888 are both markers and not positions. Any other
    // vector is positional, including one such as 999999, 999999, 5 that matches a marker only in
    // part.
    out->positional = v[0] == 999999 && v[1] == 999999 ? v[2] != 999999 : !out->eye;
    // The range is an optional field after the first 24 bytes; a shorter payload keeps the default
    // from the reset above.
    if (n >= 28) {
        out->range = static_cast<float>(le_i32(payload + 24));
    }
}

void glview_qv_camo(int table[8], const uint8_t *payload, size_t n)
{
    if (payload && n >= 8) {
        // Both numbers are clamped to 0..7, so a bad payload can't write outside the table: the
        // pair 9, 3 sets entry 7 to 3. A later call for the same entry replaces the earlier value.
        table[std::clamp(le_i32(payload), 0, 7)] = std::clamp(le_i32(payload + 4), 0, 7);
    }
}

// Fills in the colours, light vectors, intensity and ground tile size of a plain day. The fog
// colour, the density values and ground_max are not touched and keep what the record held.
void glview_qv_daylight(skygnd_params *p)
{
    static const int amb[3] = {60, 60, 60}, a[3] = {255, 255, 200}, b[3] = {155, 155, 155}, sky[3] = {64, 64, 255};
    p->intensity = 60;
    p->ground_tile = 15000.0f / 128.0f;
    for (int c = 0; c < 3; c++) {
        p->amb[c] = amb[c];
        p->light_a[c] = a[c];
        p->light_b[c] = b[c];
        p->sky[c] = sky[c];
    }
    const float va[3] = {-1, -1, 0}, vb[3] = {1, 1, 0};
    memcpy(p->vec_a, va, sizeof va);
    memcpy(p->vec_b, vb, sizeof vb);
    // Both lights are directional, so ground_share weighs them by slope: the vectors -1, -1, 0 and
    // 1, 1, 0 each give 1 / sqrt(2), about 0.71.
    p->kind_a = p->kind_b = SKYGND_DIRECTIONAL;
    p->shadow_table = 7;
}

// A light's share of the ground light: its colour scaled by how steeply a
// directional light falls (|y| / |vector|, 0 for a zero vector).
static float ground_share(int colour, int kind, const float vec[3])
{
    float c = static_cast<float>(colour) / 255.0f;
    // A light of another kind counts in full, whatever its vector.
    if (kind != SKYGND_DIRECTIONAL) {
        return c;
    }
    float len = std::sqrt(vec[0] * vec[0] + vec[1] * vec[1] + vec[2] * vec[2]);
    return len > 0 ? c * std::fabs(vec[1]) / len : 0;
}

// Adds the ambient colour and both lights' shares per channel and caps the sum at 1. For red in
// the default daylight that is 0.24 + 0.71 + 0.43 = 1.38, so 1.
void glview_qv_ground(const skygnd_params *p, float out[3])
{
    for (int c = 0; c < 3; c++) {
        float sum = static_cast<float>(p->amb[c]) / 255.0f + ground_share(p->light_a[c], p->kind_a, p->vec_a) +
                    ground_share(p->light_b[c], p->kind_b, p->vec_b);
        out[c] = std::min(sum, 1.0f);
    }
}

// Derives the ground texture's repeat from the record's tile size and ground_max. A ground_max of
// zero would divide by zero, so the caller's fallback is used. A tile of 117.1875 with a
// ground_max of 100000 gives 18750.
float glview_qv_ground_tiling(const skygnd_params *p, float fallback)
{
    if (p->ground_max == 0) {
        return fallback;
    }
    return 32000000.0f * p->ground_tile / (2.0f * p->ground_max);
}

// ---------------------------------------------------------------------------
// The missile smoke

// Age table: the palette entry of each of the 18 age steps.
static const int k_age_entry[18] = {21, 21, 63, 63, 62, 62, 61, 61, 60, 60, 59, 59, 58, 58, 57, 57, 56, 56};

// Empties the puffs and seeds the generator with 1, so the same calls after a reset give the same
// smoke. A last of -1 means that the step clock has not started.
void glview_smoke_reset(glview_smoke *s)
{
    s->count = 0;
    s->gen = 1;
    s->last = -1;
}

// A linear congruential generator that relies on unsigned wrap-around. It returns bits 16 to 30 of
// the state, 0..32767; the first value after a reset is 41.
int glview_smoke_rand(glview_smoke *s)
{
    s->gen = s->gen * 214013u + 2531011u;
    return static_cast<int>((s->gen >> 16) & 0x7fff);
}

// Ages the puffs at step time t: the old ones go (the last puff takes the
// place and is looked at next), the live ones drift and rise.
static void smoke_age(glview_smoke *s, double t)
{
    for (int i = 0; i < s->count;) {
        glview_puff &p = s->puffs[i];
        if (t - p.birth > 90) {
            // When the old puff is itself the last one, it is copied onto itself and the lowered
            // count ends the loop. i stays put, so the moved puff is aged in this same step.
            p = s->puffs[--s->count];
            continue;
        }
        // One number is drawn per live puff, in array order. Changing that order or the number of
        // draws changes the smoke that follows. The rise of 0 to 9 goes into the position and not
        // into the stored velocity.
        int r = glview_smoke_rand(s);
        p.pos[0] += p.vel[0];
        p.pos[1] += p.vel[1] + static_cast<float>(r % 10);
        p.pos[2] += p.vel[2];
        i++;
    }
}

// Adds one puff per missile until the pool holds GLV_PUFFS and returns how many were added. When
// the pool is full, the remaining missiles get none in this step.
static int smoke_emit(glview_smoke *s, double t, const glview_missile *missiles, int n, const float eye[3], float far)
{
    int born = 0;
    for (int i = 0; i < n && s->count < GLV_PUFFS; i++) {
        const glview_missile &m = missiles[i];
        float mv[3], at[3];
        for (int a = 0; a < 3; a++) {
            mv[a] = m.vel[a] * GLV_SMOKE_STEP;
            // The puff starts where the missile was one step earlier at its present velocity, so
            // the smoke appears behind it.
            at[a] = m.pos[a] - mv[a];
        }
        // A far of zero or less switches the distance test off. A missile beyond far is skipped
        // before any random draw, so it uses up neither a puff nor random numbers.
        if (far > 0) {
            float dx = at[0] - eye[0], dy = at[1] - eye[1], dz = at[2] - eye[2];
            if (std::sqrt(dx * dx + dy * dy + dz * dz) > far) {
                continue;
            }
        }
        glview_puff &p = s->puffs[s->count++];
        for (int a = 0; a < 3; a++) {
            p.pos[a] = at[a];
            // The puff drifts along at an eighth of the missile's movement per step; smoke_age
            // adds this once per step.
            p.vel[a] = mv[a] / 8;
        }
        for (int k = 1; k <= GLV_PUFF_PARTS; k++) {
            // The three draws are separate initialisers, which run from left to right, so r1, r2
            // and r3 take the sequence in a fixed order.
            int r1 = glview_smoke_rand(s), r2 = glview_smoke_rand(s), r3 = glview_smoke_rand(s);
            float *o = p.sub[k - 1];
            // The parts are strung out along the flight path, part k lying k sixteenths of a
            // step's movement ahead, with a jitter of -5..4 here and in the third axis and -25..24
            // in height.
            o[0] = static_cast<float>(r1 % 10) + static_cast<float>(k) * mv[0] / 16 - 5;
            o[1] = static_cast<float>(r2 % 50) + static_cast<float>(k) * mv[1] / 16 - 25;
            o[2] = static_cast<float>(r3 % 10) + static_cast<float>(k) * mv[2] / 16 - 5;
        }
        p.birth = static_cast<float>(t);
        born++;
    }
    return born;
}

// Advances the smoke to time now in fixed steps of GLV_SMOKE_STEP, so its motion does not depend
// on the frame rate. Returns the number of puffs born; went_back may be null.
int glview_smoke_step(glview_smoke *s, float now, const glview_missile *missiles, int n, const float eye[3],
                      float far, int *went_back)
{
    // This has to be read before the next test overwrites last, or a clock that ran backwards
    // would go unnoticed.
    if (went_back) {
        *went_back = s->last >= 0 && now < s->last;
    }
    // A first call or a clock that went back just restarts the step clock at now, so no step runs
    // in that call. Live puffs are kept.
    if (s->last < 0 || now < s->last) {
        s->last = now;
    }
    int born = 0;
    while (now - s->last >= GLV_SMOKE_STEP) {
        // Adding the step instead of copying now keeps the remainder for the next call: 2.5 steps
        // of elapsed time run two steps and leave half a step. All steps of one call use the same
        // missile positions.
        s->last += GLV_SMOKE_STEP;
        // Ageing comes first, which frees room in the pool for the new puffs and keeps those from
        // drifting in the step that creates them.
        smoke_age(s, s->last);
        born += smoke_emit(s, s->last, missiles, n, eye, far);
    }
    return born;
}

// Maps an age of 0..90 onto steps 0..17. An age of 45 gives 8.5, cut to 8.
int glview_smoke_age(const glview_puff *p, float now)
{
    float h = (now - p->birth) / 90.0f * 17.0f;
    // The clamp matters at both ends: a puff can pass 90 between two steps, and after the clock
    // went back a puff's birth can lie later than now.
    return std::clamp(static_cast<int>(h), 0, 17);
}

// Turns an age step into one of nine textures, 0..8. Step 0 has entry 21 and gives texture 0; step
// 8 has entry 60 and gives 64 - 60 = 4. The loop in qv_qvp_load that tints the textures has to use
// the same mapping.
int glview_smoke_texture(int age_step)
{
    int e = k_age_entry[std::clamp(age_step, 0, 17)];
    return e == 21 ? 0 : 64 - e;
}

// Particle size shrinks with the distance d and stays at 2 from 12000 on: 4000 gives 5 - 1 = 4. A
// distance of exactly zero gets 3.
float glview_smoke_size(float d)
{
    if (d == 0) {
        return 3;
    }
    float size = 5 - d * 0.00025f;
    return d > 20000 || size < 2 ? 2 : size;
}

// ---------------------------------------------------------------------------
// The host's quorvane state

static skygnd_params *c3d_qv_sg = &g_qv_skygnd; // the mission's sky and ground record
static c3d_scene c3d_qv_scene;
static int c3d_qv_scene_loaded;
// The slot table handed to the renderer. qv_scene_anim swaps its entries in place, while the scene
// record keeps ownership of the images.
static tex_image *c3d_qv_draw[C3D_SLOTS];
static int c3d_qv_camo[8];
static tex_image *c3d_qv_bank0[C3D_SLOTS];
static wtb_model g_qv_dome;
// Unit models: actors 0..63 and the player's slot 64, four representations each.
struct qv_unit {
    mech3d_repr repr[4];
    int loaded[4];
    char name[17];
    int used;
};
static qv_unit g_qvact[65];
// Projectile light colours per class, and the scene palette they came from.
static float g_proj_rgb[13][3];
// Copy of the palette the colours were built from; qv_proj_light compares it with the current one
// to notice a change of scene.
static uint8_t g_proj_pal[768];
static int g_proj_built;
// Smoke.
static int g_qvp_state;                  // 0 not tried, 1 loaded, -1 failed
static uint8_t g_smoke_px[9][4096];
static glr_image g_smoke_img[9];
static glview_smoke *g_smoke;
static glr_particle *g_part_buf;
static int g_part_cap;
static int g_smoke_said;

// Step 4 of the environment: the sky dome of the scene's "SKYDOME" file.
static void qv_skydome(glr_renderer *r, const bwd_mission *scene)
{
    // The previous mission's dome is released first, and the empty model makes a later wtb_free
    // harmless when no new dome loads.
    wtb_free(&g_qv_dome);
    g_qv_dome = wtb_model{};
    for (int f = 0; scene && f < scene->nfiles; f++) {
        if (strcasecmp(scene->files[f].name, "SKYDOME") != 0) {
            continue;
        }
        for (int c = 0; c < scene->files[f].nchunks; c++) {
            const bwd_chunk &k = scene->files[f].chunks[c];
            // The record number is read at byte 48, so a shorter chunk is passed over. The first
            // OBJ that is long enough decides: if its model fails to load, no other is tried and
            // the dome is switched off.
            if (strcmp(k.tag, "OBJ") != 0 || k.len <= 51) {
                continue;
            }
            int type = prj_find_type(g_qv, "POLY");
            prj_record rec{};
            if (type >= 0 && prj_read(g_qv, type, le_u16(k.data + 48), &rec) == PRJ_OK) {
                int ok = wtb_parse(rec.data, static_cast<size_t>(rec.size), &g_qv_dome) == 0 && g_qv_dome.count > 0;
                prj_record_free(&rec);
                if (ok) {
                    glr_set_skydome(r, &g_qv_dome.objects[0], c3d_qv_draw);
                    return;
                }
                wtb_free(&g_qv_dome);
                g_qv_dome = wtb_model{};
            }
            break;
        }
        break;
    }
    glr_set_skydome(r, nullptr, nullptr);
}

// Step 5: the camouflage table of the scene's CAMO chunks in include order.
static void qv_camo(const bwd_mission *scene)
{
    // Starts from the identity table, so a camouflage index that no CAMO chunk names maps to
    // itself.
    for (int i = 0; i < 8; i++) {
        c3d_qv_camo[i] = i;
    }
    if (!scene) {
        return;
    }
    int order[1024];
    // The order matters because chunks overwrite the table: of two that name the same entry, the
    // one in the later file wins.
    int n = c3d_include_order(scene, order, 1024);
    for (int i = 0; i < n; i++) {
        const bwd_file &f = scene->files[order[i]];
        for (int c = 0; c < f.nchunks; c++) {
            if (strcmp(f.chunks[c].tag, "CAMO") == 0) {
                glview_qv_camo(c3d_qv_camo, f.chunks[c].data, static_cast<size_t>(f.chunks[c].len));
            }
        }
    }
}

// Step 7: the light record of "%.4sPLT1".
static void qv_light(glr_renderer *r, const char *mission)
{
    char name[16];
    snprintf(name, sizeof name, "%.4sPLT1", mission);
    glview_qv_light l{};
    const char *from = "none";
    prj_record rec{};
    bool found = false;
    if (prj_read_named(g_qv, "BWD", name, &rec) == PRJ_OK) {
        // The first call counts the chunks and the second fills the array. A negative count
        // becomes an empty array, and a fill that returns another count is ignored.
        int n = bwd_chunks(rec.data, static_cast<uint64_t>(rec.size), nullptr, 0);
        std::vector<bwd_chunk> chunks(static_cast<size_t>(std::max(n, 0)));
        if (n > 0 && bwd_chunks(rec.data, static_cast<uint64_t>(rec.size), chunks.data(), n) == n) {
            for (const bwd_chunk &k : chunks) {
                if (strcmp(k.tag, "LITE") == 0 && k.len >= 24) {
                    glview_qv_lite(k.data, static_cast<size_t>(k.len), c3d_qv_sg->intensity, &l);
                    from = "LITE";
                    found = true;
                    break;
                }
            }
        }
        prj_record_free(&rec);
    }
    if (!found) {
        // Without a usable LITE chunk the record still gets its gi, and has stays 0, which turns
        // the shade off below.
        glview_qv_lite(nullptr, 0, c3d_qv_sg->intensity, &l);
    }
    qv_shade shade{};
    shade.on = l.has;
    shade.use_light = l.positional;
    shade.directional = l.directional;
    shade.base = l.ambient;
    memcpy(shade.light, l.vec, sizeof shade.light);
    shade.light_scale = l.gi;
    shade.eye_light = l.eye;
    shade.depth_div = l.range;
    glr_set_quorvane_extra(r, c3d_qv_bank0, &shade);
    printf("quorvane: shade %s amb %.0f light %d dir %d vec %.0f %.0f %.0f gi %d eye %d range %.0f\n", from,
           static_cast<double>(l.ambient), l.positional, l.directional, static_cast<double>(l.vec[0]),
           static_cast<double>(l.vec[1]), static_cast<double>(l.vec[2]), l.gi, l.eye, static_cast<double>(l.range));
}

// Step 8: the view's fog, colours and lights.
static void qv_view(glr_view *v)
{
    const skygnd_params &p = *c3d_qv_sg;
    for (int c = 0; c < 3; c++) {
        v->fog_colour[c] = static_cast<float>(p.fog[c]) / 255.0f;
        v->clear_colour[c] = static_cast<float>(p.sky[c]) / 255.0f;
        v->qv_ambient[c] = static_cast<float>(p.amb[c]) / 255.0f;
        v->qv_light_colour[0][c] = static_cast<float>(p.light_a[c]) / 255.0f;
        v->qv_light_colour[1][c] = static_cast<float>(p.light_b[c]) / 255.0f;
        v->qv_light_vec[0][c] = p.vec_a[c];
        v->qv_light_vec[1][c] = p.vec_b[c];
    }
    v->fog_on = 1;
    v->fog_dist = p.density[2];
    // The amount of 1 and the plain sky colour above are starting values; c3d_qv_frame replaces
    // both from the haze.
    v->fog_amount = 1;
    v->qv_lit = !env_set("KZ7_QV_NOLIGHT");
    v->qv_light_kind[0] = p.kind_a;
    v->qv_light_kind[1] = p.kind_b;
    glview_qv_ground(&p, v->qv_ground);
    v->qv_point_count = 0;
    printf("quorvane: lights amb %.3f %.3f %.3f wa %d %.3f %.3f %.3f wb %d %.3f %.3f %.3f ground %.3f %.3f %.3f "
           "camo %d %d %d %d %d %d %d %d\n",
           static_cast<double>(v->qv_ambient[0]), static_cast<double>(v->qv_ambient[1]),
           static_cast<double>(v->qv_ambient[2]), p.kind_a, static_cast<double>(v->qv_light_colour[0][0]),
           static_cast<double>(v->qv_light_colour[0][1]), static_cast<double>(v->qv_light_colour[0][2]), p.kind_b,
           static_cast<double>(v->qv_light_colour[1][0]), static_cast<double>(v->qv_light_colour[1][1]),
           static_cast<double>(v->qv_light_colour[1][2]), static_cast<double>(v->qv_ground[0]),
           static_cast<double>(v->qv_ground[1]), static_cast<double>(v->qv_ground[2]), c3d_qv_camo[0],
           c3d_qv_camo[1], c3d_qv_camo[2], c3d_qv_camo[3], c3d_qv_camo[4], c3d_qv_camo[5], c3d_qv_camo[6],
           c3d_qv_camo[7]);
}

// Sets up the whole environment for a mission. The steps build on each other: the dome needs the
// slot table, qv_light needs bank0, and qv_view prints the camouflage table, so they have to stay
// in this order.
void c3d_qv_environment(glr_renderer *r, const char *mission, glr_view *v)
{
    if (!c3d_qv_sg->found) {
        printf("quorvane: %.4s not in SKYGND.PAR - default daylight\n", mission);
        glview_qv_daylight(c3d_qv_sg);
    }
    // The renderer is given empty tables before the scene they point to is freed.
    glr_set_quorvane(r, nullptr, nullptr);
    c3d_free_scene(&c3d_qv_scene);
    c3d_qv_scene = c3d_scene{};
    c3d_qv_scene_loaded = 0;
    c3d_load_scene(g_qv, g_qv, 5, mission, &c3d_qv_scene);
    if (c3d_qv_sg->ground_tile > 0) {
        // Slot 74 of this scene is the ground image, with slot 8 of the main scene as the stand-by
        // when it is empty.
        const glr_image *ground = c3d_qv_scene.image[74] ? c3d_qv_scene.image[74] : g_scene.image[8];
        glr_set_environment(r, ground, nullptr, 4,
                            glview_qv_ground_tiling(c3d_qv_sg, g_sky_tiles.tile_ground));
    }
    // The scene's images are tex_image records (c3d_texture makes them).
    for (int i = 0; i < C3D_SLOTS; i++) {
        c3d_qv_draw[i] = reinterpret_cast<tex_image *>(c3d_qv_scene.image[i]);
        c3d_qv_bank0[i] = reinterpret_cast<tex_image *>(c3d_qv_scene.bank0[i]);
    }
    char scene_name[9];
    glview_scene_name(mission, scene_name);
    bwd_mission scene{};
    // A scene that fails to load is not fatal: the helpers take null and set no dome and the
    // identity camouflage.
    int have = bwd_mission_load(g_qv, scene_name, &scene) == 0;
    qv_skydome(r, have ? &scene : nullptr);
    qv_camo(have ? &scene : nullptr);
    if (have) {
        bwd_mission_free(&scene);
    }
    c3d_qv_scene_loaded = 1;
    glr_set_quorvane(r, c3d_qv_draw, c3d_qv_camo);
    qv_light(r, mission);
    qv_view(v);
}

void c3d_qv_frame(glr_view *v, float h)
{
    const skygnd_params &p = *c3d_qv_sg;
    glview_haze z = glview_qv_haze(p.density[0], p.density[1], h);
    v->fog_amount = z.v;
    for (int c = 0; c < 3; c++) {
        // The background blends from fog to sky by z.m: with sky 64, fog 200 and z.m 0.25 it is 16
        // + 150 = 166. At z.m 1 it is the pure sky colour.
        v->clear_colour[c] =
            (static_cast<float>(p.sky[c]) * z.m + static_cast<float>(p.fog[c]) * (1 - z.m)) / 255.0f;
    }
    v->hz_fog = z.m;
}

// ---------------------------------------------------------------------------
// Unit models and projectile lights

static void qv_unit_free(qv_unit *u)
{
    for (int k = 0; k < 4; k++) {
        // A load can leave parts behind without being marked as loaded, so the parts pointer is
        // tested too and such a model is also freed.
        if (u->loaded[k] || u->repr[k].parts) {
            mech3d_free(&u->repr[k]);
        }
        u->repr[k] = mech3d_repr{};
        u->loaded[k] = 0;
    }
    u->used = 0;
    u->name[0] = '\0';
}

// Returns the unit model for a slot in the given pose, loading it when the slot's name changes.
// The model belongs to the slot: the next call for that slot changes its pose, and another name
// frees it. Returns null when nothing suitable is loaded.
mech3d_repr *qv_actor(int slot, const mech3d_repr *pose, const char *name, int level)
{
    if (!g_qv || slot < 0 || slot > 64 || !name || !name[0] || !pose) {
        return nullptr;
    }
    qv_unit &u = g_qvact[slot];
    if (!u.used || strcmp(u.name, name) != 0) {
        qv_unit_free(&u);
        // Set before loading, so a name whose models are all missing is not loaded again on later
        // calls.
        u.used = 1;
        snprintf(u.name, sizeof u.name, "%s", name);
        for (int k = 0; k < 4; k++) {
            if (mech3d_qv_load(g_qv, name, k, &u.repr[k]) == 0 && u.repr[k].part_count > 0) {
                u.loaded[k] = 1;
            }
        }
        // Representations 1 to 3 take the skeleton of representation 0, which therefore has to be
        // loaded; without it they keep their own.
        for (int k = 1; k < 4 && u.loaded[0]; k++) {
            if (u.loaded[k]) {
                mech3d_use_skeleton(&u.repr[k], &u.repr[0]);
            }
        }
    }
    mech3d_repr *q = nullptr;
    // Searches downwards from the wanted level and falls back to 0. Level 3 with just 0 and 1
    // loaded gives 1, but level 1 with just 2 loaded gives null.
    for (int k = std::clamp(level, 0, 3); k >= 1 && !q; k--) {
        q = u.loaded[k] ? &u.repr[k] : nullptr;
    }
    if (!q && u.loaded[0]) {
        q = &u.repr[0];
    }
    if (!q) {
        return nullptr;
    }
    memcpy(q->origin, pose->origin, sizeof q->origin);
    q->heading = pose->heading;
    q->twist = pose->twist;
    q->tilt = pose->tilt;
    q->pose_t = pose->pose_t;
    mech3d_pose(q, pose->anim, pose->pose_t);
    // The two models can differ in their number of parts, so colours are copied for the parts that
    // both have.
    int n = std::min(q->part_count, pose->part_count);
    for (int i = 0; i < n; i++) {
        q->parts[i].colour_rgb = pose->parts[i].colour_rgb;
    }
    return q;
}

// The light colours of the projectile classes from "KZ7_SHT1".
static void proj_lights_build(void)
{
    for (auto &c : g_proj_rgb) {
        c[0] = c[1] = c[2] = 0.2f;
    }
    memcpy(g_proj_pal, c3d_qv_scene.palette, sizeof g_proj_pal);
    // Set before the record is read, so a missing record leaves the grey defaults and is not read
    // again until the palette changes or the look is torn down.
    g_proj_built = 1;
    prj_record rec{};
    if (prj_read_named(g_qv, "BWD", "KZ7_SHT1", &rec) != PRJ_OK) {
        return;
    }
    int n = bwd_chunks(rec.data, static_cast<uint64_t>(rec.size), nullptr, 0);
    std::vector<bwd_chunk> chunks(static_cast<size_t>(std::max(n, 0)));
    int done[13] = {};
    int poly = prj_find_type(g_qv, "POLY");
    if (n > 0 && poly >= 0 && bwd_chunks(rec.data, static_cast<uint64_t>(rec.size), chunks.data(), n) == n) {
        bwd_obj obj{};
        bool have_obj = false;
        for (const bwd_chunk &k : chunks) {
            if (strcmp(k.tag, "OBJ") == 0) {
                bwd_obj o{};
                if (bwd_obj_decode(&k, &o) == 0) {
                    obj = o;
                    have_obj = true;
                }
                continue;
            }
            // A BTHG chunk refers to the last OBJ decoded before it, so one that comes before any
            // OBJ has no model and is skipped.
            if (strcmp(k.tag, "BTHG") != 0 || k.len < 4 || !have_obj) {
                continue;
            }
            int kind = le_i16(k.data + 2);
            if (kind < 0 || kind > 12 || done[kind]) {
                continue;
            }
            // The first BTHG of a class settles it. If its model can't be read or doesn't fit, the
            // class keeps 0.2 and later chunks don't replace it.
            done[kind] = 1;
            prj_record m{};
            if (prj_read(g_qv, poly, obj.param48, &m) != PRJ_OK) {
                continue;
            }
            wtb_model w{};
            if (wtb_parse(m.data, static_cast<size_t>(m.size), &w) == 0 && w.count > 0) {
                const wtb_object &o = w.objects[0];
                if (o.nfaces > 0 && o.nvertices > 0 && ((o.faces[0].attr >> 12) & 15) == 4) {
                    int e = o.vertices[0].u & 255;
                    for (int c = 0; c < 3; c++) {
                        // The divisor is 128 and not 255, so a bright entry goes above 1: 64 gives
                        // 0.5 and 255 about 1.99.
                        g_proj_rgb[kind][c] = static_cast<float>(c3d_qv_scene.palette[e * 3 + c]) / 128.0f;
                    }
                }
            }
            wtb_free(&w);
            prj_record_free(&m);
        }
    }
    prj_record_free(&rec);
}

// Fills rgb with the light colour for a weapon and returns its class. rgb is set in every case: it
// stays at 0.2 grey when the class is outside 0..12 or no scene is loaded.
int qv_proj_light(int weapon, float rgb[3])
{
    int klass = combat_weapon_kind(weapon);
    rgb[0] = rgb[1] = rgb[2] = 0.2f;
    if (!g_qv || !c3d_qv_scene_loaded || klass < 0 || klass > 12) {
        return klass;
    }
    if (!g_proj_built || memcmp(g_proj_pal, c3d_qv_scene.palette, sizeof g_proj_pal) != 0) {
        proj_lights_build();
    }
    memcpy(rgb, g_proj_rgb[klass], sizeof g_proj_rgb[klass]);
    return klass;
}

// ---------------------------------------------------------------------------
// Smoke textures and the smoke of each frame

int qv_qvp_load(const char *mission)
{
    char path[GLV_PATH];
    FILE *f = nullptr;
    // Both spellings are tried because file names can be case-sensitive.
    for (const char *name : {"particle.PID", "PARTICLE.PID"}) {
        if (glview_path(path, sizeof path, g_qv_dir, name) == 0 && (f = fopen(path, "rb")) != nullptr) {
            break;
        }
    }
    if (!f) {
        printf("quorvane: no particle.PID in %s: no missile smoke\n", g_qv_dir);
        return -1;
    }
    static uint8_t buf[4096];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    uint8_t px[1024];
    if (glview_qvp_decode(buf, n, px) != 0) {
        return -1;
    }
    uint8_t pal[768];
    // The main scene's palette is the fallback; a mission PAL record of at least 768 bytes
    // replaces it.
    memcpy(pal, g_scene.palette, sizeof pal);
    char name[16];
    snprintf(name, sizeof name, "%.4s_DA", mission ? mission : "");
    prj_record rec{};
    if (g_qv && prj_read_named(g_qv, "PAL", name, &rec) == PRJ_OK) {
        if (rec.size >= 768) {
            r_widen_palette(rec.data, pal);
        }
        prj_record_free(&rec);
    }
    for (int k = 0; k < 9; k++) {
        // The inverse of glview_smoke_texture: texture 0 takes entry 21, and 1 to 8 take entries
        // 63 down to 56.
        int e = k == 0 ? 21 : 64 - k;
        glview_qvp_tint(px, pal + e * 3, g_smoke_px[k]);
        g_smoke_img[k] = glr_image{32, 32, g_smoke_px[k]};
    }
    return 1;
}

// The live missiles of the simulation (classes 3, 4, 9, 10 and 12).
static int smoke_missiles(glview_missile *out, int max)
{
    int n = 0;
    int shots = g_sim.shots ? std::clamp(static_cast<int>(g_sim.shot_count), 0, static_cast<int>(MSIM_MAX_SHOTS)) : 0;
    for (int i = 0; i < shots && n < max; i++) {
        const msim_shot &s = g_sim.shots[i];
        int k = combat_weapon_kind(s.kind);
        if (k == 3 || k == 4 || k == 9 || k == 10 || k == 12) {
            memcpy(out[n].pos, s.pos, sizeof s.pos);
            memcpy(out[n].vel, s.vel, sizeof s.vel);
            n++;
        }
    }
    return n;
}

static void smoke_output(glr_renderer *r, const glr_view *v, float now)
{
    const glview_smoke &s = *g_smoke;
    int need = s.count * GLV_PUFF_PARTS;
    if (need > g_part_cap) {
        // The result goes into b first, so a failed realloc leaves the old buffer and its capacity
        // valid. The buffer grows as needed and is kept between frames.
        glr_particle *b = static_cast<glr_particle *>(realloc(g_part_buf, sizeof(glr_particle) * need));
        if (!b) {
            glr_set_particles(r, nullptr, 0, 0.2f);
            return;
        }
        g_part_buf = b;
        g_part_cap = need;
    }
    int out = 0;
    for (int i = 0; i < s.count; i++) {
        const glview_puff &p = s.puffs[i];
        const glr_image *img = &g_smoke_img[glview_smoke_texture(glview_smoke_age(&p, now))];
        float dx = p.pos[0] - v->eye[0], dy = p.pos[1] - v->eye[1], dz = p.pos[2] - v->eye[2];
        // Size is worked out once from the puff's centre, so all its parts are drawn equally
        // large.
        float size = glview_smoke_size(std::sqrt(dx * dx + dy * dy + dz * dz));
        for (int k = 0; k < GLV_PUFF_PARTS; k++) {
            glr_particle &o = g_part_buf[out++];
            for (int a = 0; a < 3; a++) {
                o.pos[a] = p.pos[a] + p.sub[k][a];
            }
            o.size = size;
            o.image = img;
        }
    }
    glr_set_particles(r, g_part_buf, out, 0.2f);
}

// Runs the smoke for one frame: loads the textures on first use, steps the puffs and hands the
// particles to the renderer. The stepping goes on even when the textures failed to load; just the
// drawing is left out.
void qv_particles(glr_renderer *r, glr_view *v, float now, const char *mission)
{
    if (!g_smoke) {
        g_smoke = static_cast<glview_smoke *>(calloc(1, sizeof(glview_smoke)));
        if (!g_smoke) {
            glr_set_particles(r, nullptr, 0, 0);
            return;
        }
        glview_smoke_reset(g_smoke);
    }
    if (!g_sim_ok || env_set("KZ7_NO_PARTICLES")) {
        glr_set_particles(r, nullptr, 0, 0);
        g_smoke->count = 0;
        // Stopping the step clock as well keeps the pause from being caught up in many steps once
        // the smoke is on again.
        g_smoke->last = -1;
        return;
    }
    if (g_qv && g_qvp_state == 0) {
        g_qvp_state = qv_qvp_load(mission);
    }
    static glview_missile missiles[MSIM_MAX_SHOTS];
    int n = smoke_missiles(missiles, MSIM_MAX_SHOTS);
    int back = 0;
    int born = glview_smoke_step(g_smoke, now, missiles, n, v->eye, g_view_far, &back);
    // After a jump back in time the message may be printed once more.
    if (back) {
        g_smoke_said = 0;
    }
    if (born > 0 && g_qv && !g_smoke_said) {
        printf("quorvane: missile smoke from %.1f s\n", static_cast<double>(g_sim.now) / 1000.0);
        g_smoke_said = 1;
    }
    if (!g_qv || g_qvp_state != 1) {
        glr_set_particles(r, nullptr, 0, 0);
        return;
    }
    smoke_output(r, v, now);
}

// The quorvane scene set's animated slots into the slot table the renderer holds.
static int g_qv_anim_seen[C3D_SLOTS];
static int g_qv_anim_seen_ok;

void qv_scene_anim(int64_t t, long log_slot)
{
    if (!c3d_qv_scene_loaded) {
        return;
    }
    if (!g_qv_anim_seen_ok) {
        // The value -1 marks a slot as not yet seen; qv_teardown clears the flag so that the next
        // scene starts afresh.
        std::fill(g_qv_anim_seen, g_qv_anim_seen + C3D_SLOTS, -1);
        g_qv_anim_seen_ok = 1;
    }
    glr_image *table[C3D_SLOTS];
    for (int s = 0; s < C3D_SLOTS; s++) {
        table[s] = reinterpret_cast<glr_image *>(c3d_qv_draw[s]);
    }
    c3d_anim_table(&c3d_qv_scene, t, table, g_qv_anim_seen, log_slot, "QVANIM");
    // The entries go back into the same array, so the renderer sees the new images without another
    // glr_set_quorvane call.
    for (int s = 0; s < C3D_SLOTS; s++) {
        c3d_qv_draw[s] = reinterpret_cast<tex_image *>(table[s]);
    }
}

c3d_scene *qv_scene_set(void)
{
    return &c3d_qv_scene;
}

// Sets the flag that opens the scene to qv_proj_light, qv_scene_anim and qv_pool_image, for a
// caller that fills the record from qv_scene_set itself.
void qv_scene_mark(int loaded)
{
    c3d_qv_scene_loaded = loaded;
}

const glr_image *qv_pool_image(int slot)
{
    if (!c3d_qv_scene_loaded || slot < 0 || slot >= C3D_SLOTS) {
        return nullptr;
    }
    return c3d_qv_scene.bank0[slot];
}

// Gives the image now in the slot, animation included, whereas qv_pool_image reads the scene's
// bank0.
const tex_image *qv_slot_image(int slot)
{
    return slot >= 0 && slot < C3D_SLOTS ? c3d_qv_draw[slot] : nullptr;
}

// Returns the lowest-numbered loaded representation without loading or posing anything, or null
// for a slot that is unused or out of range.
const mech3d_repr *qv_unit_loaded(int slot)
{
    if (slot < 0 || slot > 64 || !g_qvact[slot].used) {
        return nullptr;
    }
    const qv_unit &u = g_qvact[slot];
    for (int k = 0; k < 4; k++) {
        if (u.loaded[k]) {
            return &u.repr[k];
        }
    }
    return nullptr;
}

// Releases the models, scene and dome and clears the tables that pointed into them, so later
// lookups give null. The smoke state and particle buffer stay allocated for reuse.
void qv_teardown(void)
{
    g_qv_anim_seen_ok = 0;
    for (qv_unit &u : g_qvact) {
        qv_unit_free(&u);
    }
    c3d_free_scene(&c3d_qv_scene);
    c3d_qv_scene = c3d_scene{};
    c3d_qv_scene_loaded = 0;
    memset(c3d_qv_draw, 0, sizeof c3d_qv_draw);
    memset(c3d_qv_bank0, 0, sizeof c3d_qv_bank0);
    wtb_free(&g_qv_dome);
    g_qv_dome = wtb_model{};
    g_proj_built = 0;
    // The smoke textures go with the look; a particle image found missing or
    // broken is not looked for again in this run.
    if (g_qvp_state == 1) {
        g_qvp_state = 0;
    }
    if (g_smoke) {
        glview_smoke_reset(g_smoke);
    }
    g_smoke_said = 0;
}
