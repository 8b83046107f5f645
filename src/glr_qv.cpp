// glr_qv -- the high-colour look: its tables, environment and skydome, shade helpers and per-frame lighting.
#include "glr.h"
#include "glr_internal.h"

#include "rb_gpu.h"
#include "rb_shaders.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

// ---------------------------------------------------------------------------
// The high-colour look: tables, environment and skydome

void glr_set_quorvane(glr_renderer *r, tex_image *const *table, const int *modes)
{
    if (!r) {
        return;
    }
    r->qv_table = table;
    if (modes) {
        memcpy(r->camo_modes, modes, sizeof r->camo_modes);
    } else {
        memset(r->camo_modes, 0, sizeof r->camo_modes);
    }
    if (!table) {
        r->qv_extra = nullptr;
        memset(&r->shade, 0, sizeof r->shade);
    }
}

void glr_set_quorvane_extra(glr_renderer *r, tex_image *const *table, const qv_shade *shade)
{
    if (!r) {
        return;
    }
    r->qv_extra = table;
    if (shade) {
        r->shade = *shade;
    } else {
        memset(&r->shade, 0, sizeof r->shade);
    }
}

// The integer mean of an image's red, green and blue bytes (0 for an empty one).
static void image_mean(const glr_image *img, uint8_t out[3])
{
    out[0] = out[1] = out[2] = 0;
    if (!image_ok(img)) {
        return;
    }
    int64_t n = static_cast<int64_t>(img->width) * img->height;
    uint64_t sum[3] = {0, 0, 0};
    for (int64_t i = 0; i < n; i++) {
        for (int c = 0; c < 3; c++) {
            sum[c] += img->pixels[4 * i + c];
        }
    }
    for (int c = 0; c < 3; c++) {
        out[c] = static_cast<uint8_t>(sum[c] / static_cast<uint64_t>(n));
    }
}

void glr_set_environment(glr_renderer *r, const glr_image *ground, const glr_image *sky, float tile_sky,
                         float tile_ground)
{
    if (!r) {
        return;
    }
    r->sky_tiling = tile_sky;
    r->ground_tiling = tile_ground;
    const glr_image *images[2] = {ground, sky};
    for (int k = 0; k < 2; k++) {
        const glr_image *img = images[k];
        r->env_present[k] = img != nullptr;
        if (!img) {
            continue;
        }
        // An image without pixels counts as empty: no upload, a black mean.
        if (image_ok(img)) {
            glr_rb.tex_image(r->env_tex[k], img->width, img->height, img->pixels, 1);
            glr_rb.tex_wrap(r->env_tex[k], RB_REPEAT, RB_REPEAT);
        }
        uint8_t mean[4] = {0, 0, 0, 255};
        image_mean(img, mean);
        if (!r->env_tex[2 + k]) {
            r->env_tex[2 + k] = glr_rb.tex_new();
        }
        glr_rb.tex_image(r->env_tex[2 + k], 1, 1, mean, 0);
        glr_rb.tex_wrap(r->env_tex[2 + k], RB_REPEAT, RB_REPEAT);
    }
}

static void dome_clear(glr_renderer *r)
{
    free(r->dome_vertices);
    free(r->dome_poly_first);
    free(r->dome_poly_count);
    free(r->dome_poly_tex);
    r->dome_vertices = nullptr;
    r->dome_poly_first = r->dome_poly_count = r->dome_poly_tex = nullptr;
    r->dome_vertex_count = 0;
    r->dome_polys = 0;
    memset(r->dome_first, 0, sizeof r->dome_first);
    memset(r->dome_count, 0, sizeof r->dome_count);
    memset(r->dome_used, 0, sizeof r->dome_used);
    memset(r->dome_opaque, 0, sizeof r->dome_opaque);
}

// One dome vertex: the model vertex (z negated) with its texture coordinates
// in 0..1 of the image (v from the face's smallest v for alpha images other
// than texture 140).
static glr_dome_vertex dome_vertex(const wtb_object *o, const wtb_face *f, int k, const tex_image *img, int index,
                                   int vmin)
{
    static const wtb_vertex none = {};
    const wtb_vertex &mv = o->nvertices > 0 && o->vertices ? o->vertices[face_vertex(o, f, k)] : none;
    glr_dome_vertex d;
    d.x = static_cast<float>(mv.x);
    d.y = static_cast<float>(mv.y);
    d.z = -static_cast<float>(mv.z);
    int w = img->img.width, h = img->img.height;
    if (img->alpha_mode <= 0 || index == 140) {
        d.u = w >= 2 ? static_cast<float>(mv.u) / static_cast<float>(w - 1) : mv.u;
        d.v = h >= 2 ? static_cast<float>(mv.v) / static_cast<float>(h - 1) : mv.v;
    } else {
        d.u = static_cast<float>(mv.u) / static_cast<float>(w);
        d.v = static_cast<float>(mv.v - vmin) / static_cast<float>(h);
    }
    return d;
}

// 1 when every pixel of the image has alpha 255: blending it by alpha gives
// the image itself.
static int image_opaque(const glr_image *img)
{
    size_t n = static_cast<size_t>(img->width) * static_cast<size_t>(img->height);
    for (size_t i = 0; i < n; i++) {
        if (img->pixels[4 * i + 3] != 255) {
            return 0;
        }
    }
    return 1;
}

void glr_set_skydome(glr_renderer *r, const wtb_object *dome, tex_image *const *images)
{
    if (!r) {
        return;
    }
    dome_clear(r);
    if (!dome || dome->nfaces <= 0 || !dome->faces) {
        return;
    }
    int faces = dome->nfaces;
    int64_t total = 0;
    for (int fi = 0; fi < faces; fi++) {
        int n = face_count(&dome->faces[fi]);
        total += n > 2 ? 3 * (n - 2) : 0;
    }
    r->dome_vertices = static_cast<glr_dome_vertex *>(malloc(sizeof(glr_dome_vertex) * std::max<int64_t>(total, 1)));
    r->dome_poly_first = static_cast<int *>(calloc(faces, sizeof(int)));
    r->dome_poly_count = static_cast<int *>(calloc(faces, sizeof(int)));
    r->dome_poly_tex = static_cast<int *>(calloc(faces, sizeof(int)));
    if (!r->dome_vertices || !r->dome_poly_first || !r->dome_poly_count || !r->dome_poly_tex) {
        dome_clear(r);
        return;
    }
    for (int fi = 0; fi < faces; fi++) {
        r->dome_poly_tex[fi] = dome->faces[fi].attr & 255;
    }
    int count = 0;
    for (int i = 0; i < 256; i++) {
        r->dome_first[i] = count;
        const tex_image *img = images ? images[i] : nullptr;
        if (!img || !image_ok(&img->img)) {
            continue;
        }
        for (int fi = 0; fi < faces; fi++) {
            const wtb_face *f = &dome->faces[fi];
            int n = face_count(f);
            if ((f->attr & 255) != i || n <= 2) {
                continue;
            }
            int vmin = 65535;
            for (int k = 0; k < n; k++) {
                const wtb_vertex *v = dome->nvertices > 0 && dome->vertices ? &dome->vertices[face_vertex(dome, f, k)]
                                                                            : nullptr;
                vmin = std::min<int>(vmin, v ? v->v : 0);
            }
            r->dome_poly_first[fi] = count;
            r->dome_poly_count[fi] = 3 * (n - 2);
            for (int k = 2; k < n; k++) {
                r->dome_vertices[count++] = dome_vertex(dome, f, 0, img, i, vmin);
                r->dome_vertices[count++] = dome_vertex(dome, f, k - 1, img, i, vmin);
                r->dome_vertices[count++] = dome_vertex(dome, f, k, img, i, vmin);
            }
        }
        r->dome_count[i] = count - r->dome_first[i];
        if (r->dome_count[i] > 0) {
            r->dome_used[i] = 1;
            r->dome_opaque[i] = image_opaque(&img->img);
            glr_rb.tex_image(r->dome_tex[i], img->img.width, img->img.height, img->img.pixels, 0);
            glr_rb.tex_wrap(r->dome_tex[i], RB_REPEAT, RB_REPEAT);
            glr_rb.tex_filter(r->dome_tex[i], RB_LINEAR, RB_LINEAR);
        }
    }
    r->dome_vertex_count = count;
    r->dome_polys = faces;
}

// ---------------------------------------------------------------------------
// The high-colour look: shade helpers and the per-frame lighting

// The octagonal length of the high-colour lights: m + (|x| + |y| + |z| - m) / 4, m the largest.
static float qv_len(const float d[3])
{
    float a[3] = {std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])};
    float m = std::max({a[0], a[1], a[2]});
    return m + (a[0] + a[1] + a[2] - m) * 0.25f;
}

int qv_shade_i(const float normal[3], const float point[3], const float light[3], int directional)
{
    float c;
    if (directional) {
        c = (light[0] * normal[0] + light[1] * normal[1] + light[2] * normal[2]) * 128;
    } else {
        float d[3] = {light[0] - point[0], light[1] - point[1], light[2] - point[2]};
        if (std::fabs(d[0]) < 1e-7f && std::fabs(d[1]) < 1e-7f && std::fabs(d[2]) < 1e-7f) {
            return 127;
        }
        c = (d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2]) * 128 / qv_len(d);
    }
    if (!(c == c)) {
        return 0;
    }
    if (c < -32768) {
        return -127;
    }
    if (c > 32767) {
        return 127;
    }
    return std::clamp(static_cast<int>(c), -127, 127);
}

// The shade of a level and a material: 0 up to 1087, else s / 1088, at most 15.
static int qv_shade_of(int64_t level, int material)
{
    int64_t s = level * material;
    return s <= 1087 ? 0 : static_cast<int>(std::min<int64_t>(s / 1088, 15));
}

// A light term of an intensity: level += i >> 7 when i x scale is above 127.
static int64_t qv_light_term(int i, int32_t scale)
{
    int64_t v = static_cast<int64_t>(i) * scale;
    return v > 127 ? v >> 7 : 0;
}

int qv_shade_level(const glr_renderer *r, const wtb_vertex *vertices, const wtb_face *face, int material)
{
    const qv_shade &s = r->shade;
    if (!s.on) {
        return 8;
    }
    int64_t level = whole_i32(std::trunc(static_cast<double>(s.base)));
    if (face->count > 2 && s.use_light) {
        const wtb_vertex &v = vertices[face->index[0]];
        const float point[3] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
        level += qv_light_term(qv_shade_i(face->normal, point, s.light, s.directional), s.light_scale);
    }
    return qv_shade_of(level, material);
}

// The lights of one frame as the lighting pass uses them.
struct qv_frame_lights {
    glr_qv_key key;        // ambient, the two lights, the texture-off bits
    int points;            // point lights, 0..8
    float pos[8][3];       // z negated
    float world[8][3];     // as the view gives them (the shade path's light positions)
    float radius[8];
    float colour[8][3];
};

static void qv_frame_lights_of(const glr_view *v, qv_frame_lights *L)
{
    memset(L, 0, sizeof *L);
    memcpy(L->key.ambient, v->qv_ambient, sizeof L->key.ambient);
    for (int i = 0; i < 2; i++) {
        int kind = v->qv_light_kind[i];
        float vec[3] = {v->qv_light_vec[i][0], v->qv_light_vec[i][1], -v->qv_light_vec[i][2]};
        float len = std::sqrt(vec[0] * vec[0] + vec[1] * vec[1] + vec[2] * vec[2]);
        if (kind == 1 && len > 0) {
            for (float &c : vec) {
                c /= len;
            }
        }
        memcpy(L->key.vec[i], vec, sizeof vec);
        memcpy(L->key.colour[i], v->qv_light_colour[i], sizeof L->key.colour[i]);
        L->key.kind[i] = kind;
    }
    L->key.notex = 2 * (v->notex_world != 0) + (v->notex_actors != 0);
    L->points = std::clamp(v->qv_point_count, 0, 8);
    for (int j = 0; j < L->points; j++) {
        const glr_qv_point &p = v->qv_points[j];
        set3(L->pos[j], p.x, p.y, -p.z);
        set3(L->world[j], p.x, p.y, p.z);
        L->radius[j] = p.radius;
        set3(L->colour[j], p.r, p.g, p.b);
    }
}

// A point light's term at a vertex: acc += colour x d / max(L, 0.001) when
// d = (light - vertex) . normal is positive, L the octagonal length of light - vertex.
static void qv_point_term(const float light[3], const float colour[3], const float pos[3], const float nrm[3],
                          float acc[3])
{
    float l[3] = {light[0] - pos[0], light[1] - pos[1], light[2] - pos[2]};
    float d = l[0] * nrm[0] + l[1] * nrm[1] + l[2] * nrm[2];
    if (d > 0) {
        float len = std::max(qv_len(l), 0.001f);
        for (int c = 0; c < 3; c++) {
            acc[c] += colour[c] * d / len;
        }
    }
}

// The static light at a vertex: ambient plus the two lights, each channel at most 1.
static void qv_static_light(const glr_qv_key &k, const float pos[3], const float nrm[3], float out[3])
{
    memcpy(out, k.ambient, 3 * sizeof(float));
    for (int i = 0; i < 2; i++) {
        const float *vec = k.vec[i], *col = k.colour[i];
        if (k.kind[i] == 1) {
            float d = -(vec[0] * nrm[0] + vec[1] * nrm[1] + vec[2] * nrm[2]);
            if (d > 0) {
                for (int c = 0; c < 3; c++) {
                    out[c] += col[c] * d;
                }
            }
        } else if (k.kind[i] == 2) {
            qv_point_term(vec, col, pos, nrm, out);
        } else {
            for (int c = 0; c < 3; c++) {
                out[c] += col[c];
            }
        }
    }
    for (int c = 0; c < 3; c++) {
        out[c] = std::min(out[c], 1.0f);
    }
}

// The fan vertex of corner k of a polygon of n corners whose fan starts at f.
static int qv_corner_vertex(int f, int n, int k)
{
    return k == 0 ? f : k <= n - 2 ? f + 3 * k - 2 : f + 3 * (n - 3) + 2;
}

// The corner that fan vertex f + 3t + r takes.
static int qv_fan_corner(int t, int r)
{
    return r == 0 ? 0 : t + r;
}

// What the lighting pass does to one layer in one frame.
struct qv_pass {
    glr_renderer *r;
    glr_layer *l;
    const float *view;       // column-major view matrix
    float eye_world[3];      // the eye with z in the world's direction
    const uint8_t *palette;  // the layer's palette
    qv_frame_lights lights;
    int current;             // every lit polygon was written since the static light was computed
    int points_last;         // point lights were used in the last frame
    int lo, hi;              // fan vertices written: [lo, hi)
};

static void qv_written(qv_pass *p, int first, int end)
{
    p->lo = std::min(p->lo, first);
    p->hi = std::max(p->hi, end);
}

// The shade path: a palette colour of the polygon's shade row at a level from
// the shade parameters, the eye or fixed light, the distance and the point
// lights that reach it. texture_off: a textured polygon whose texture is off
// (lit mode 3 from now on).
static void qv_shade_poly(qv_pass *p, const glr_lit_poly &lp, unsigned reach, bool texture_off)
{
    const qv_shade &s = p->r->shade;
    const float *fan = p->l->fan;
    int f = lp.first, n = lp.count;
    int shade;
    if (!s.on) {
        if (!texture_off) {
            return;
        }
        shade = 8;
    } else {
        int64_t level = whole_i32(std::trunc(static_cast<double>(s.base)));
        if (s.eye_light) {
            level += qv_light_term(qv_shade_i(lp.normal, lp.corner, p->eye_world, 0), s.light_scale);
        } else if (s.use_light) {
            level += qv_light_term(qv_shade_i(lp.normal, lp.corner, s.light, s.directional), s.light_scale);
        }
        if (s.depth_div > 1e-7f) {
            float m = -std::numeric_limits<float>::infinity();
            for (int k = 0; k < n; k++) {
                const float *q = fan + 6 * qv_corner_vertex(f, n, k);
                const float *v = p->view;
                m = std::max(m, -(v[2] * q[0] + v[6] * q[1] + v[10] * q[2] + v[14]));
            }
            level -= static_cast<int64_t>(whole_i32(std::trunc(static_cast<double>(m / s.depth_div)))) >> 4;
            level = std::max<int64_t>(level, 0);
        }
        for (int j = 0; j < p->lights.points && level < 128; j++) {
            if (!(reach & (1u << j))) {
                continue;
            }
            int i = qv_shade_i(lp.normal, lp.corner, p->lights.world[j], 0);
            if (i > 0) {
                level += i;
            }
        }
        shade = qv_shade_of(level, lp.material);
    }
    int index = (lp.shade | shade) & 255;
    float colour[3];
    palette_of(p->palette, index, colour);
    float *first = p->l->colours + 4 * f;
    if (p->current && memcmp(first, colour, sizeof colour) == 0) {
        return;
    }
    int end = f + 3 * (n - 2);
    for (int i = f; i < end; i++) {
        float *c = p->l->colours + 4 * i;
        memcpy(c, colour, sizeof colour);
        if (texture_off) {
            c[3] = 3;
        }
    }
    qv_written(p, f, end);
}

// The directional and point-light path of a mode-1 polygon: each corner's
// static light, plus the point lights that reach the polygon through the
// running accumulator.
static void qv_light_poly(qv_pass *p, const glr_lit_poly &lp, unsigned reach)
{
    const float *fan = p->l->fan, *cache = p->l->light_cache;
    int f = lp.first, n = lp.count;
    if (!reach && p->current && !p->points_last) {
        return;
    }
    float C[8][3];
    for (int k = 0; k < n; k++) {
        memcpy(C[k], cache + 3 * qv_corner_vertex(f, n, k), sizeof C[k]);
    }
    if (reach) {
        float a[3];
        memcpy(a, C[n - 1], sizeof a);
        for (int j = 0; j < p->lights.points; j++) {
            if (!(reach & (1u << j))) {
                continue;
            }
            for (int k = 0; k < n; k++) {
                const float *q = fan + 6 * qv_corner_vertex(f, n, k);
                qv_point_term(p->lights.pos[j], p->lights.colour[j], q, q + 3, a);
                for (int c = 0; c < 3; c++) {
                    C[k][c] = std::min(1.0f, C[k][c] + a[c]);
                }
            }
        }
    }
    for (int t = 0; t < n - 2; t++) {
        for (int r = 0; r < 3; r++) {
            float *c = p->l->colours + 4 * (f + 3 * t + r);
            memcpy(c, C[qv_fan_corner(t, r)], 3 * sizeof(float));
            c[3] = 1;
        }
    }
    qv_written(p, f, f + 3 * (n - 2));
}

// The point lights whose box (their radius on every axis) holds a corner of the polygon, as bits.
static unsigned qv_reach(const qv_pass *p, const glr_lit_poly &lp)
{
    unsigned reach = 0;
    for (int j = 0; j < p->lights.points; j++) {
        const float *lpos = p->lights.pos[j];
        float rad = p->lights.radius[j];
        for (int k = 0; k < lp.count; k++) {
            const float *q = p->l->fan + 6 * qv_corner_vertex(lp.first, lp.count, k);
            if (std::fabs(q[0] - lpos[0]) <= rad && std::fabs(q[1] - lpos[1]) <= rad &&
                std::fabs(q[2] - lpos[2]) <= rad) {
                reach |= 1u << j;
                break;
            }
        }
    }
    return reach;
}

// A lit polygon's fan lies inside the layer (others are skipped).
static bool qv_poly_ok(const glr_layer *l, const glr_lit_poly &lp)
{
    return lp.count >= 3 && lp.count <= 8 && lp.first >= 0 &&
           static_cast<int64_t>(lp.first) + 3 * (lp.count - 2) <= l->vertex_count;
}

// Recomputes the static light of every fan vertex of the mode-1 polygons.
static void qv_static_pass(glr_layer *l, const glr_qv_key &key)
{
    for (int i = 0; i < l->lit_count; i++) {
        const glr_lit_poly &lp = l->lit[i];
        if (lp.mode != 1 || !qv_poly_ok(l, lp)) {
            continue;
        }
        for (int v = lp.first; v < lp.first + 3 * (lp.count - 2); v++) {
            qv_static_light(key, l->fan + 6 * v, l->fan + 6 * v + 3, l->light_cache + 3 * v);
        }
    }
}

// KZ7_DEBUG_QVSHADE (set, read once): reports how many textured polygons draw
// as the kind 1 shade because their texture is off, whenever a layer's count changes.
static int g_qvshade_debug = -1;
static int g_qvshade_count[2] = {-1, -1};

static void qv_debug_count(const glr_layer *l, int layer, int notex)
{
    if (g_qvshade_debug < 0) {
        g_qvshade_debug = getenv("KZ7_DEBUG_QVSHADE") != nullptr;
    }
    if (!g_qvshade_debug) {
        return;
    }
    int n = 0;
    for (int i = 0; i < l->lit_count; i++) {
        n += l->lit[i].mode == 1 && (notex & l->lit[i].klass) != 0;
    }
    if (n != g_qvshade_count[layer]) {
        g_qvshade_count[layer] = n;
        fprintf(stderr, "quorvane: %d textured polygons as the kind 1 shade\n",
                std::max(g_qvshade_count[0], 0) + std::max(g_qvshade_count[1], 0));
    }
}

void qv_colours(glr_renderer *r, glr_layer *layer, const glr_view *view, const float view_matrix[16],
                const float eye[3])
{
    if (!r || !layer || !view || layer->lit_count <= 0 || !layer->lit || !layer->colours || !layer->fan) {
        return;
    }
    qv_pass p = {};
    p.r = r;
    p.l = layer;
    p.view = view_matrix;
    set3(p.eye_world, eye[0], eye[1], -eye[2]);
    int index = layer == &r->layers[1] ? 1 : 0;
    p.palette = r->layer_palette[index];
    qv_frame_lights_of(view, &p.lights);
    p.lo = INT32_MAX;
    p.hi = 0;

    if (!layer->light_cache) {
        layer->light_cache = static_cast<float *>(calloc(static_cast<size_t>(layer->vertex_count) * 3 + 1, sizeof(float)));
        if (!layer->light_cache) {
            return;
        }
    }
    if (!layer->lit_state[0] || memcmp(&layer->light_key, &p.lights.key, sizeof p.lights.key) != 0) {
        qv_static_pass(layer, p.lights.key);
        layer->light_key = p.lights.key;
        layer->lit_state[0] = 0;
    }
    p.current = layer->lit_state[0];
    p.points_last = layer->lit_state[1];

    int notex = p.lights.key.notex;
    for (int i = 0; i < layer->lit_count; i++) {
        const glr_lit_poly &lp = layer->lit[i];
        if (lp.mode < 1 || lp.mode > 3 || !qv_poly_ok(layer, lp)) {
            continue;
        }
        unsigned reach = qv_reach(&p, lp);
        if (lp.mode == 1 && (notex & lp.klass) != 0) {
            qv_shade_poly(&p, lp, reach, true);
        } else if (lp.mode == 1) {
            qv_light_poly(&p, lp, reach);
        } else {
            qv_shade_poly(&p, lp, reach, false);
        }
    }
    qv_debug_count(layer, index, notex);
    layer->lit_state[1] = p.lights.points > 0;
    layer->lit_state[0] = 1;
    if (p.hi > p.lo) {
        glr_rb.buf_data(layer->cbuf, layer->colours, sizeof(float[4]) * static_cast<size_t>(layer->vertex_count));
    }
}
