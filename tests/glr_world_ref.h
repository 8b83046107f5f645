// A reference of the world program (the high-colour shaders) on the processor, for the GPU tests:
// it draws what a glr_record kept of a frame (clears and draws with their uniform blocks, buffers,
// stream memory and textures) by the rules of the world vertex and fragment stages, so a test can
// compare the GPU's read-back of the same frame with it.
//
// The reference decides only what the rules decide: a pixel whose centre lies within 0.02 pixels
// of a triangle's edge (where the rasteriser's own snapping chooses), or whose texture coordinate
// lies on a texel boundary, is marked unsure and left out of the comparison. It samples nearest
// texels only, blends by alpha only and knows no wireframe; a frame that needs more fails the test
// that asked. Images run from the bottom row up, as rb_read_rgb returns them.
#pragma once

#include "glr_fixture.h"
#include "kit_image.h"
#include "rb_shaders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// All three planes are w x h, indexed y * w + x, with row 0 at the bottom. An unsure mark is never
// taken back: neither a later draw over the pixel nor a clear resets it.
struct glr_ref_frame {
    kit_rgb rgb;
    std::vector<uint8_t> unsure; // w x h, 1 where the rules leave the pixel open
    // Window depth from 0 (near) to 1 (far); a fragment passes only when it is strictly less than
    // the stored value.
    std::vector<float> depth;
};

namespace glr_ref
{

// One vertex after the vertex stage: the clip position (depth remapped to 0..1) and every output.
// The floats come first so that clipping can interpolate them as one array.
struct vert {
    // clip() and triangle() walk from here to the end of qvc through one float pointer, so these
    // members must stay plain floats, side by side and in front of the integers.
    float clip[4];
    float normal[3], uv[2], color[3], viewpos[3], world[3], bary[3], qvc[3];
    // Flat values, taken whole from one vertex: i0 holds the rounded texsel, fan and colour class,
    // the quad mark and the flags; i1 holds the damage level, the light mode and, last, the kind4
    // mark that exempts from fog.
    int i0[4], i1[4];
    // Flat as well. f0[3] carries the painter depth in -1..1, or 2 when the polygon has none and
    // keeps its own depth.
    float sph[4], f0[4];
};
// The number of floats from clip to qvc, 24. A float output added above must be counted here too,
// or clipping and interpolation will leave it at one vertex's value.
const int NFLOAT = 4 + 3 + 2 + 3 + 3 + 3 + 3 + 3;

// The matrix is stored by columns, so the translation sits in m[12] to m[14]. out must not be the
// same array as v, since v is still read after out[0] is written.
inline void mul4(const float m[16], const float v[4], float out[4])
{
    for (int r = 0; r < 4; r++) {
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
    }
}

inline float dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Four floats of vertex slot 1 or 2 (16-byte records) for vertex k of a draw; zeros when unbound.
inline void slot16(const glr_record &rec, const rec_draw &d, int slot, int k, float out[4])
{
    // The zeros matter to the caller: a sphere of radius 0 switches off the distance test, and a
    // fourth qvc value of 0 means light mode 0.
    memset(out, 0, 4 * sizeof(float));
    // A byte offset: with first 6 and k 2, the record lies 8 * 16 = 128 bytes after voff.
    uint64_t at = d.voff[slot] + static_cast<uint64_t>(d.first + k) * 16;
    const uint8_t *p = nullptr;
    // -1 stands for the stream memory and a positive number for a recorded buffer. A record that
    // does not fit whole into its buffer reads as zeros.
    if (d.vbuf[slot] == -1) {
        p = rec.stream_at(at);
    } else if (d.vbuf[slot] > 0) {
        const rec_buf &b = rec.buf[static_cast<size_t>(d.vbuf[slot])];
        p = at + 16 <= b.data.size() ? b.data.data() + at : nullptr;
    }
    if (p) {
        memcpy(out, p, 4 * sizeof(float));
    }
}

// The layer's vertex stream as the storage buffer (13 floats a vertex).
struct storage {
    const float *f = nullptr;
    int vertices = 0;
    // The position is floats 0 to 2 of a vertex and the edge code is float 12, so the stride of 13
    // must match glr_vertex.
    const float *pos(int i) const { return f + 13 * i; }
    // The fan bits, taken apart as in vertex_stage: code 13 gives 13 / 3 = 4. Bit 4 marks the
    // first triangle of a polygon and bit 2 the last.
    int fan(int i) const { return static_cast<int>(glr_edge_code(f[13 * i + 12]) % 32) / 3; }
};

// The eye from the view matrix: -(R^T x translation).
inline void eye_of(const float v[16], float eye[3])
{
    // A point x goes to R x + t, so the eye is the x that gives zero. This holds only while R is a
    // pure rotation: with no turn and translation (0, 0, -5) the eye is (0, 0, 5).
    for (int i = 0; i < 3; i++) {
        eye[i] = -(v[4 * i] * v[12] + v[4 * i + 1] * v[13] + v[4 * i + 2] * v[14]);
    }
}

// The painter depth of a high-colour polygon; false when it faces away by its winding.
inline bool poly_depth(const WorldFrame &F, const storage &s, int vnum, const float a_pos[3], int winding, float *f0w)
{
    // The vertex number counts only if the stored vertex stands where the drawn one does (x and z
    // together within 0.01). Otherwise the function returns true and leaves f0w alone, so the
    // vertex keeps its ordinary depth. With no storage buffer vertices is 0, and the null pointer
    // is never read.
    if (vnum < 0 || vnum >= s.vertices ||
        !(std::fabs(s.pos(vnum)[0] - a_pos[0]) + std::fabs(s.pos(vnum)[2] - a_pos[2]) < 0.01f)) {
        return true;
    }
    // Vertex 10 lies in triangle 3; from there the walk goes back, at most 16 triangles, to the
    // one marked as the polygon's first. All vertices of a polygon thus start from the same
    // triangle and get the same answer.
    int t = vnum / 3;
    for (int step = 0; step < 16 && t > 0 && !(s.fan(3 * t) & 4); step++) {
        t--;
    }
    if (3 * t + 2 >= s.vertices) {
        return true;
    }
    const float *p0 = s.pos(3 * t), *p1 = s.pos(3 * t + 1), *p2 = s.pos(3 * t + 2);
    float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    float w[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    float eye[3];
    eye_of(F.u_view, eye);
    float d[3] = {p0[0] - eye[0], p0[1] - eye[1], p0[2] - eye[2]};
    // w is the first triangle's normal and d runs from the eye to its corner. Winding 1 keeps the
    // polygon when the normal points away from the eye, winding -1 when it points towards it. A
    // triangle with almost no area has no usable normal and skips the test.
    if (std::sqrt(dot3(w, w)) > 0.001f && static_cast<float>(winding) * dot3(w, d) <= 0) {
        return false;
    }
    // The largest distance in front of the eye over all corners of the polygon, which ends at the
    // triangle with fan bit 2 or after 16 triangles. The view looks down -z, hence the sign.
    float km = 0;
    for (int step = 0; step < 16; step++) {
        int b = 3 * (t + step);
        if (b + 2 >= s.vertices) {
            break;
        }
        for (int c = 0; c < 3; c++) {
            float p[4] = {s.pos(b + c)[0], s.pos(b + c)[1], s.pos(b + c)[2], 1}, q[4];
            mul4(F.u_view, p, q);
            km = std::max(km, -q[2]);
        }
        if (s.fan(b) & 2) {
            break;
        }
    }
    // The whole polygon takes the depth of a point on the view axis as far away as its farthest
    // corner. The cap of 0.999996 leaves room behind it for the sky. With no corner in front of
    // the eye, f0w stays as it was.
    if (km > 0) {
        const float fwd[3] = {-F.u_view[2], -F.u_view[6], -F.u_view[10]};
        float p[4] = {eye[0] + fwd[0] * km, eye[1] + fwd[1] * km, eye[2] + fwd[2] * km, 1}, c[4];
        mul4(F.u_mvp, p, c);
        *f0w = c[3] <= 0 ? 0.999996f : std::min(c[2] / c[3], 0.999996f);
    }
    return true;
}

// The world vertex stage for vertex k of a draw.
inline vert vertex_stage(const glr_record &rec, const rec_draw &d, const storage &s, int k)
{
    const WorldFrame &F = d.wf;
    const WorldDraw &D = d.wd;
    const glr_vertex *a = rec.vertex(d, k);
    glr_vertex zero = {};
    if (!a) {
        a = &zero;
    }
    vert o = {};
    float sphere[4], qvc[4];
    slot16(rec, d, 1, k, sphere);
    slot16(rec, d, 2, k, qvc);
    // The index into the storage buffer counts from u_first, not from the draw's own first vertex.
    int vnum = D.u_first + k;
    // 2 lies beyond every real depth; triangle() tells "no painter depth" by a value of 1.5 or
    // more.
    o.f0[3] = 2;
    // The edge code.
    uint32_t e = glr_edge_code(a->edge);
    // The code packs two 16-bit halves: the upper one holds the polygon's kind, the lower one the
    // damage, flags, class and corner.
    int high = static_cast<int>(e / 65536), low = static_cast<int>(e % 65536);
    int winding = 0;
    bool sky = false, kind4 = false;
    // Kinds 300 to 399 are peeled from the top. For 313, q is 13: 8 off sets sky, 4 off sets
    // kind4, and the 1 left gives winding 1. A rest of 0 gives -1, and any other rest means no
    // facing test.
    if (high >= 300 && high <= 399) {
        int q = high - 300;
        sky = q >= 8;
        q -= sky ? 8 : 0;
        kind4 = q >= 4;
        q -= kind4 ? 4 : 0;
        winding = q == 1 ? 1 : q == 0 ? -1 : 0;
    }
    // Worked through, low = 6733 is damage 3 with 589 left; 512 off sets flag 2, leaving 77; then
    // the class is 77 / 32 = 2 and the last part 13, which is corner 1 and fan 4. A quad (1024)
    // has no flag bits.
    int damage = low / 2048;
    low %= 2048;
    int quad = low >= 1024, flags = 0;
    if (quad) {
        low -= 1024;
    } else {
        if (low & 512) {
            flags |= 2;
            low -= 512;
        }
        if (low & 256) {
            flags |= 1;
            low -= 256;
        }
    }
    int cclass = low / 32, corner = (low % 32) % 3, fan = (low % 32) / 3;

    float pos4[4] = {a->pos[0], a->pos[1], a->pos[2], 1};
    mul4(F.u_mvp, pos4, o.clip);
    const float *p = a->pos;
    float n[3] = {a->normal[0], a->normal[1], a->normal[2]};
    bool off = false;
    if (quad) {
        // For a quad texsel is the corner number, 0 to 3, with 4 added for the second corner
        // layout.
        int kk = static_cast<int>(a->texsel + 0.5f);
        bool alt = kk >= 4;
        kk -= alt ? 4 : 0;
        // A quad keeps its second end point in the normal attribute, so there is no normal to pass
        // on.
        n[0] = n[1] = n[2] = 0;
        float na[4] = {a->normal[0], a->normal[1], a->normal[2], 1}, A[4], B[4];
        mul4(F.u_mvp, na, A);
        mul4(F.u_mvp, pos4, B);
        // Both ends must project in front of the eye for the divisions below, so a quad with
        // either end at w 1 or nearer is dropped whole.
        if (A[3] <= 1 || B[3] <= 1) {
            off = true;
        } else {
            // Both ends are taken to pixels from the middle of the viewport, with y pointing down.
            // The corner is turned back to clip space below, which flips y again.
            float h[2] = {F.u_vp[0] * 0.5f, F.u_vp[1] * 0.5f};
            float T[2] = {A[0] / A[3] * h[0], -(A[1] / A[3] * h[1])}, Fp[2] = {B[0] / B[3] * h[0], -(B[1] / B[3] * h[1])};
            float c[2];
            bool top;
            if (!alt) {
                // The two ends are the middles of opposite sides, and dd turned by a right angle
                // gives half the width, so the quad is as wide as it is long. T (0, 0) and Fp (0,
                // 10) give corners (-5, 0), (5, 0), (5, 10) and (-5, 10).
                float dd[2] = {(Fp[0] - T[0]) * 0.5f, (Fp[1] - T[1]) * 0.5f};
                const float cs[4][2] = {{T[0] - dd[1], T[1] + dd[0]}, {T[0] + dd[1], T[1] - dd[0]},
                                        {Fp[0] + dd[1], Fp[1] - dd[0]}, {Fp[0] - dd[1], Fp[1] + dd[0]}};
                c[0] = cs[kk][0];
                c[1] = cs[kk][1];
                top = kk <= 1;
            } else {
                // The corners run in another order here: for an upright axis 0 and 3 are at the T
                // end, 1 and 2 at the Fp end, which is why top is chosen differently.
                float dx = (Fp[1] - T[1]) * 0.5f, dy = (Fp[0] - T[0]) * 0.5f;
                const float cs[4][2] = {{T[0] - dx, T[1] - dy}, {Fp[0] - dx, Fp[1] + dy},
                                        {T[0] + dx, Fp[1] - dy}, {Fp[0] + dx, T[1] + dy}};
                c[0] = cs[kk][0];
                c[1] = cs[kk][1];
                top = kk == 0 || kk == 3;
            }
            // Each corner takes the depth and world position of its own end. With w set to 1 the
            // quad's outputs are interpolated evenly across the screen, without perspective.
            float depth = top ? A[2] / A[3] : B[2] / B[3];
            p = top ? a->normal : a->pos;
            o.clip[0] = c[0] / h[0];
            o.clip[1] = -c[1] / h[1];
            o.clip[2] = depth;
            o.clip[3] = 1;
        }
    }
    // Drops the vertex when its sphere lies wholly beyond the far distance: with u_far 100 and
    // radius 5, once the centre is more than 105 from the eye. A u_far of 0 turns the test off.
    if (F.u_far > 0 && sphere[3] > 0) {
        float sc[4] = {sphere[0], sphere[1], sphere[2], 1}, c[4];
        mul4(F.u_view, sc, c);
        float reach = F.u_far + sphere[3];
        off = off || dot3(c, c) > reach * reach || -c[2] - sphere[3] > F.u_far;
    }
    // Runs last of the tests that can drop a vertex, and only on those still kept, because it also
    // fills in the painter depth.
    if (winding != 0 && D.u_onlayer && F.u_dos_order && !quad && !off) {
        off = !poly_depth(F, s, vnum, a->pos, winding, &o.f0[3]);
    }
    if (sky && D.u_onlayer && F.u_dos_order) {
        // Squeezes the sky into a thin band above the 0.999996 cap of other polygons, so it always
        // lies behind them. Without a painter depth, 2 is first cut to 1 and gives 0.999997; a
        // depth of 0.5 falls below the band and is raised to 0.9999961.
        o.f0[3] = std::clamp(0.999997f + (std::min(o.f0[3], 1.0f) - 1) * 0.001f, 0.9999961f, 0.999999f);
    }
    if (off) {
        // A point outside the view volume: its z becomes 1.5 against w 1 in the next step, so
        // clip() removes a triangle whose three vertices are all here.
        const float OFF[4] = {2, 2, 2, 1};
        memcpy(o.clip, OFF, sizeof OFF);
    }
    // The same as (z + w) / 2: it turns the range -w..w into 0..w, which is what clip() cuts
    // against.
    o.clip[2] = (o.clip[2] / o.clip[3] * 0.5f + 0.5f) * o.clip[3];
    float p4[4] = {p[0], p[1], p[2], 1}, vp[4];
    mul4(F.u_view, p4, vp);
    memcpy(o.viewpos, vp, 3 * sizeof(float));
    memcpy(o.world, p, 3 * sizeof(float));
    memcpy(o.normal, n, sizeof n);
    memcpy(o.uv, a->uv, sizeof o.uv);
    memcpy(o.color, a->color, sizeof o.color);
    memcpy(o.qvc, qvc, 3 * sizeof(float));
    memcpy(o.sph, sphere, sizeof o.sph);
    o.bary[corner] = 1;
    // Rounded by floor because texsel may be negative: -3 gives floor(-2.5) = -3, where a plain
    // cast would give -2.
    o.i0[0] = static_cast<int>(std::floor(a->texsel + 0.5f));
    o.i0[1] = fan | (cclass << 3);
    o.i0[2] = quad;
    o.i0[3] = flags;
    o.i1[0] = damage;
    o.i1[1] = static_cast<int>(qvc[3] + 0.5f);
    o.i1[3] = kind4;
    return o;
}

// A bound texture as the fragment stage samples it.
struct sampler {
    const rec_tex *t = nullptr;
    bool nearest = true;
};

inline sampler sampler_of(const glr_record &rec, int handle)
{
    sampler s;
    // An unknown, dead or empty texture leaves t null, which sample() reads as white. The sampler
    // points into the record, so the record must outlive it.
    if (handle > 0 && static_cast<size_t>(handle) < rec.tex.size() && rec.tex[static_cast<size_t>(handle)].alive &&
        !rec.tex[static_cast<size_t>(handle)].px.empty()) {
        s.t = &rec.tex[static_cast<size_t>(handle)];
        s.nearest = s.t->min == RB_NEAREST && s.t->mag == RB_NEAREST;
    }
    return s;
}

// The nearest texel at normalised coordinates; opaque white without an image. *unsure when a
// coordinate lies on a texel boundary.
inline void sample(const sampler &s, float u, float v, float out[4], bool *unsure)
{
    if (!s.t) {
        out[0] = out[1] = out[2] = out[3] = 1;
        return;
    }
    const float c[2] = {u, v};
    const int size[2] = {s.t->w, s.t->h}, wrap[2] = {s.t->wrap_s, s.t->wrap_t};
    int idx[2];
    for (int k = 0; k < 2; k++) {
        float x = c[k];
        // Every wrap mode but clamping is taken as repeat: -0.25 becomes 0.75.
        if (wrap[k] != RB_CLAMP_TO_EDGE) {
            x -= std::floor(x);
        }
        // In texels: on a 64-wide image x = 0.5 gives exactly 32, a boundary, where a tiny
        // rounding difference on the GPU would pick the neighbour.
        float t = x * static_cast<float>(size[k]);
        float fr = t - std::floor(t);
        if (fr < 1e-3f || fr > 1 - 1e-3f) {
            *unsure = true;
        }
        // The clamp serves coordinates outside the image under edge clamping, and also a wrapped
        // one that rounds up to the full size.
        idx[k] = std::clamp(static_cast<int>(std::floor(t)), 0, size[k] - 1);
    }
    const uint8_t *px = &s.t->px[(static_cast<size_t>(idx[1]) * s.t->w + idx[0]) * 4];
    for (int k = 0; k < 4; k++) {
        out[k] = px[k] / 255.0f;
    }
}

// The octagonal length of the high-colour lights.
inline float qv_len(const float v[3])
{
    float a[3] = {std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])};
    // The largest part plus a quarter of the others: (3, 4, 0) gives 4.75 where the true length is
    // 5.
    float m = std::max({a[0], a[1], a[2]});
    return m + (a[0] + a[1] + a[2] - m) / 4;
}

// The per-pixel high-colour lights for the normal nn.
inline void qv_light(const WorldFrame &F, const vert &v, const float nn[3], float out[3])
{
    float c[3] = {F.u_qvamb[0], F.u_qvamb[1], F.u_qvamb[2]};
    for (int i = 0; i < 2; i++) {
        const float *vec = F.u_qvlv[i], *col = F.u_qvlc[i];
        float add = 0;
        // Type 1 is a direction in which the light travels, hence the minus; type 2 is a point
        // light with no fall-off over distance. Any other type adds its colour in full, whatever
        // the normal.
        if (F.u_qvlt[i] == 1) {
            float d = -dot3(vec, nn);
            add = d > 0 ? d : 0;
        } else if (F.u_qvlt[i] == 2) {
            float l[3] = {vec[0] - v.world[0], vec[1] - v.world[1], vec[2] - v.world[2]};
            float d = dot3(l, nn);
            add = d > 0 ? d / std::max(qv_len(l), 0.001f) : 0;
        } else {
            add = 1;
        }
        for (int k = 0; k < 3; k++) {
            c[k] += col[k] * add;
        }
    }
    // The fixed lights are capped at 1 before the moving ones are added.
    for (float &x : c) {
        x = std::min(x, 1.0f);
    }
    // sum starts from c and is added to c again at the end, so the fixed light counts twice once
    // any moving light is in reach: c 0.3 and a light adding 0.1 give 0.7. Reach alone decides
    // this, even for a light behind the surface.
    float sum[3] = {c[0], c[1], c[2]};
    bool any = false;
    for (int j = 0; j < F.u_qvdn && j < 8; j++) {
        const float *lp = F.u_qvdp[j];
        // A box test on each axis against the flat sphere, so all pixels of a triangle agree on
        // which lights count. With radius 0 every light counts.
        if (v.sph[3] > 0) {
            float reach = lp[3] + v.sph[3];
            if (std::fabs(v.sph[0] - lp[0]) > reach || std::fabs(v.sph[1] - lp[1]) > reach ||
                std::fabs(v.sph[2] - lp[2]) > reach) {
                continue;
            }
        }
        any = true;
        float l[3] = {lp[0] - v.world[0], lp[1] - v.world[1], lp[2] - v.world[2]};
        float d = dot3(l, nn);
        if (d > 0) {
            for (int k = 0; k < 3; k++) {
                sum[k] += F.u_qvdc[j][k] * d / std::max(qv_len(l), 0.001f);
            }
        }
    }
    for (int k = 0; k < 3; k++) {
        out[k] = any ? std::min(c[k] + sum[k], 1.0f) : c[k];
    }
}

// The world fragment stage: false when the fragment is discarded.
inline bool fragment_stage(const rec_draw &d, const vert &v, const sampler &tex, const sampler &ptab, float out[4],
                           bool *unsure)
{
    const WorldFrame &F = d.wf;
    const WorldDraw &D = d.wd;
    // Shadows come before every texture, discard, light and fog step: plain black with alpha 0.45.
    if (D.u_shadow) {
        out[0] = out[1] = out[2] = 0;
        out[3] = 0.45f;
        return true;
    }
    int texsel = v.i0[0], lit = v.i1[1];
    bool quad = v.i0[2] != 0;
    // A negative texsel carries a bit mask. A fragment of light mode 3 is kept only if one of its
    // bits is set in u_notex: -2 with u_notex 2 stays, with u_notex 1 it goes.
    if (lit == 3 && ((-texsel) & F.u_notex) == 0) {
        return false;
    }
    float base[3];
    // The fourth value of u_mono chooses: above 1.5 the vertex colour, above 0 the colour of
    // u_mono itself, otherwise qvc for light modes 2 and 3 and the vertex colour for the rest.
    const float *b = D.u_mono[3] > 1.5f ? v.color : D.u_mono[3] > 0 ? D.u_mono : (lit == 2 || lit == 3) ? v.qvc : v.color;
    memcpy(base, b, sizeof base);
    float ta = 1;
    bool tinted = false;
    if (D.u_textured && D.u_mono[3] <= 0 && (texsel >= 0 || ((-texsel) & F.u_notex) == 0)) {
        float t[4];
        // uv is in texels and is divided by the texture size here.
        sample(tex, v.uv[0] / D.u_texsize[0], v.uv[1] / D.u_texsize[1], t, unsure);
        // A blended draw loses only texels of alpha byte 0 or 1 (1 / 255 is just below 0.004); an
        // unblended one cuts at half, so byte 127 goes and 128 stays.
        if (D.u_blend ? t[3] < 0.004f : t[3] < 0.5f) {
            return false;
        }
        for (int k = 0; k < 3; k++) {
            base[k] = t[k] * D.u_tint[k];
        }
        ta = t[3];
        tinted = D.u_tinton != 0;
    } else if (F.u_pfade > 0 && texsel > 0 && !quad) {
        float t[4];
        // Entry texsel - 1 of a 256-wide table, read at the texel's centre so that it is not
        // marked unsure.
        sample(ptab, (static_cast<float>(texsel - 1) + 0.5f) / 256, 0.5f, t, unsure);
        for (int k = 0; k < 3; k++) {
            base[k] = base[k] + (t[k] - base[k]) * F.u_pfade;
        }
    }
    float c[3] = {base[0], base[1], base[2]};
    // Quads, tinted textures, polygons with flag 2 and light mode 3 keep their base colour; fog
    // still reaches them.
    if (!D.u_unlit && !quad && !tinted && !(v.i0[3] & 2) && lit != 3) {
        if (D.u_qvlit == 1) {
            float nn[3] = {v.normal[0], v.normal[1], v.normal[2]}, l[3];
            // With flag 1 the interpolated normal is used at its own length, which scales the
            // light it receives.
            if (!(v.i0[3] & 1)) {
                float len = std::sqrt(dot3(nn, nn));
                for (float &x : nn) {
                    x = len > 0 ? x / len : 0;
                }
            }
            // In light mode 1 qvc already is the light, so none is worked out here.
            if (lit == 1) {
                memcpy(l, v.qvc, sizeof l);
            } else {
                qv_light(F, v, nn, l);
            }
            for (int k = 0; k < 3; k++) {
                c[k] = base[k] * l[k];
            }
        } else if (D.u_qvlit == 2) {
            for (int k = 0; k < 3; k++) {
                c[k] = base[k] * F.u_qvgnd[k];
            }
        } else {
            float L[3] = {F.u_light[0], F.u_light[1], F.u_light[2]};
            if (F.u_point) {
                float dl[3] = {F.u_lpos[0] - v.world[0], F.u_lpos[1] - v.world[1], F.u_lpos[2] - v.world[2]};
                float len = std::sqrt(dot3(dl, dl));
                for (int k = 0; k < 3; k++) {
                    L[k] = dl[k] / len;
                }
            }
            float len = std::sqrt(dot3(v.normal, v.normal));
            // The level for a vertex without a normal. With one, the absolute value lights both
            // sides of a face alike.
            float diff = 0.5f;
            if (len > 0) {
                float nn[3] = {v.normal[0] / len, v.normal[1] / len, v.normal[2] / len};
                diff = std::fabs(dot3(nn, L));
            }
            float level = static_cast<float>(v.i1[0]);
            // Each damage level changes the light by a fifteenth: level 3 gives 1.2 when u_dsign
            // is set and 0.8 otherwise.
            float dmg = level == 0 ? 1 : F.u_dsign ? 1 + level / 15 : 1 - level / 15;
            float f = std::min(1.0f, (F.u_ambient + diff) * dmg);
            for (int k = 0; k < 3; k++) {
                c[k] = base[k] * f;
            }
        }
    }
    if (F.u_qvfog[0] > 0.5f && v.i1[3] == 0) {
        float z = std::max(-v.viewpos[2], 1.0f);
        // s falls from 1 at the eye to 0 at the fog distance. With distance 100, strength value 1
        // and z 25, s is 0.75 and ff 0.25, a quarter fog; from 100 on it is all fog. A distance of
        // 0 or less gives the same fog at any depth.
        float s = F.u_qvfog[1] <= 0 ? 1 : 1 - std::min(1.0f, z / F.u_qvfog[1]);
        float ff = 1 - s * F.u_qvfog[3];
        for (int k = 0; k < 3; k++) {
            c[k] = c[k] + (F.u_fog_color[k] - c[k]) * ff;
        }
    }
    memcpy(out, c, sizeof c);
    out[3] = D.u_blend ? ta * D.u_alpha : D.u_alpha;
    return true;
}

// Clips a polygon of clip-space vertices against 0 <= z and z <= w (the depth clip).
inline std::vector<vert> clip(std::vector<vert> in)
{
    // Each pass keeps the corners on the inner side of one plane and adds one where an edge
    // crosses it, so a triangle may come out with up to five corners or none. Passing both planes
    // also means w is not negative. The sides of the screen are left to the pixel box in
    // triangle().
    for (int plane = 0; plane < 2; plane++) {
        std::vector<vert> out;
        auto dist = [plane](const vert &v) { return plane == 0 ? v.clip[2] : v.clip[3] - v.clip[2]; };
        for (size_t i = 0; i < in.size(); i++) {
            const vert &a = in[i], &b = in[(i + 1) % in.size()];
            float da = dist(a), db = dist(b);
            if (da >= 0) {
                out.push_back(a);
            }
            if ((da >= 0) != (db >= 0)) {
                // The crossing point: distances 1 and -3 give t = 0.25. The copy of a supplies the
                // flat members, which are not interpolated.
                float t = da / (da - db);
                vert m = a;
                const float *fa = &a.clip[0], *fb = &b.clip[0];
                float *fm = &m.clip[0];
                for (int k = 0; k < NFLOAT; k++) {
                    fm[k] = fa[k] + (fb[k] - fa[k]) * t;
                }
                out.push_back(m);
            }
        }
        in = out;
    }
    return in;
}

inline void put(glr_ref_frame &f, int x, int y, const float c[4], int blend)
{
    // The old colour is read back from its 8-bit form, so several blended layers round at each
    // step. Clamping comes after the blend.
    uint8_t *px = &f.rgb.px[(static_cast<size_t>(y) * f.rgb.w + x) * 3];
    for (int k = 0; k < 3; k++) {
        float dst = px[k] / 255.0f;
        float v = blend == 1 ? c[k] * c[3] + dst * (1 - c[3]) : c[k];
        px[k] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    }
}

// Rasterises one clipped triangle (flat outputs from the provoking vertex pv).
inline void triangle(glr_ref_frame &f, const rec_draw &d, const vert *t[3], const vert &pv, const sampler &tex,
                     const sampler &ptab)
{
    float sx[3], sy[3], sz[3], iw[3];
    for (int i = 0; i < 3; i++) {
        const float *c = t[i]->clip;
        iw[i] = 1 / c[3];
        sx[i] = static_cast<float>(d.viewport[0]) + (c[0] * iw[i] * 0.5f + 0.5f) * static_cast<float>(d.viewport[2]);
        sy[i] = static_cast<float>(d.viewport[1]) + (c[1] * iw[i] * 0.5f + 0.5f) * static_cast<float>(d.viewport[3]);
        sz[i] = c[2] * iw[i];
    }
    // Twice the area, with a sign. Nothing is culled by it: the weights below divide by the same
    // sign, so both windings fill.
    double area = (double(sx[1]) - sx[0]) * (double(sy[2]) - sy[0]) - (double(sx[2]) - sx[0]) * (double(sy[1]) - sy[0]);
    if (area == 0) {
        return;
    }
    int x0 = d.viewport[0], y0 = d.viewport[1], x1 = d.viewport[0] + d.viewport[2], y1 = d.viewport[1] + d.viewport[3];
    if (d.scissor_on) {
        x0 = std::max(x0, d.scissor[0]);
        y0 = std::max(y0, d.scissor[1]);
        x1 = std::min(x1, d.scissor[0] + d.scissor[2]);
        y1 = std::min(y1, d.scissor[1] + d.scissor[3]);
    }
    // The box is kept inside the image as well as the viewport and scissor, so every index below
    // is valid; the extra pixel on the far side keeps those that only touch an edge.
    x0 = std::max({x0, 0, static_cast<int>(std::floor(std::min({sx[0], sx[1], sx[2]})))});
    y0 = std::max({y0, 0, static_cast<int>(std::floor(std::min({sy[0], sy[1], sy[2]})))});
    x1 = std::min({x1, f.rgb.w, static_cast<int>(std::ceil(std::max({sx[0], sx[1], sx[2]}))) + 1});
    y1 = std::min({y1, f.rgb.h, static_cast<int>(std::ceil(std::max({sy[0], sy[1], sy[2]}))) + 1});
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            double px = x + 0.5, py = y + 0.5;
            double b[3], mind = 1e9;
            for (int i = 0; i < 3; i++) {
                int j = (i + 1) % 3, k = (i + 2) % 3;
                // b[i] is the weight of corner i, from the edge opposite it. Times the area and
                // over the edge's length it becomes the distance to that edge in pixels, positive
                // inside.
                double e = (double(sx[k]) - sx[j]) * (py - sy[j]) - (double(sy[k]) - sy[j]) * (px - sx[j]);
                b[i] = e / area;
                double len = std::hypot(double(sx[k]) - sx[j], double(sy[k]) - sy[j]);
                mind = std::min(mind, len > 0 ? b[i] * std::fabs(area) / len : 1e9);
            }
            if (mind < -0.02) {
                continue;
            }
            size_t at = static_cast<size_t>(y) * f.rgb.w + x;
            // Just inside the edge the pixel is still drawn, so later draws meet its depth, but it
            // stays out of the comparison.
            bool unsure = mind < 0.02;
            if (mind < 0) {
                f.unsure[at] = 1; // just outside: the GPU may cover it
                continue;
            }
            double q[3], qs = 0;
            for (int i = 0; i < 3; i++) {
                // Outputs vary evenly in clip space, not on the screen, so each weight is scaled
                // by 1 / w and divided by the sum.
                q[i] = b[i] * iw[i];
                qs += q[i];
            }
            vert v = pv;
            const float *fa[3] = {&t[0]->clip[0], &t[1]->clip[0], &t[2]->clip[0]};
            float *fv = &v.clip[0];
            // Starts after the four clip values, which keep those of pv; no later step needs them
            // for the pixel.
            for (int k = 4; k < NFLOAT; k++) {
                fv[k] = static_cast<float>((q[0] * fa[0][k] + q[1] * fa[1][k] + q[2] * fa[2][k]) / qs);
            }
            // Depth after the division by w is even across the screen, so it takes the plain
            // weights.
            float depth = static_cast<float>(b[0] * sz[0] + b[1] * sz[1] + b[2] * sz[2]);
            // Replaces the pixel's depth with the polygon's painter depth, moved from -1..1 to
            // 0..1. One value for the whole polygon means polygons cover each other as wholes.
            if (pv.f0[3] < 1.5f && d.wf.u_dos_order) {
                depth = pv.f0[3] * 0.5f + 0.5f;
            }
            // Equal depth fails, so of two polygons with the same painter depth the one drawn
            // first stays.
            if (d.depth_test && !(depth < f.depth[at])) {
                if (unsure) {
                    f.unsure[at] = 1;
                }
                continue;
            }
            float c[4];
            // The stage may set unsure too; the mark is kept even for a discarded pixel, because
            // the neighbouring texel might not have been discarded.
            if (!fragment_stage(d, v, tex, ptab, c, &unsure)) {
                if (unsure) {
                    f.unsure[at] = 1;
                }
                continue;
            }
            // Written only after the discard test, so holes in a texture do not hide what lies
            // behind.
            if (d.depth_write) {
                f.depth[at] = depth;
            }
            put(f, x, y, c, d.blend);
            if (unsure) {
                f.unsure[at] = 1;
            }
        }
    }
}

inline void draw(glr_ref_frame &f, const glr_record &rec, const rec_draw &d)
{
    // The environment and quorvane-layer programs are the world program for the draws they get.
    const bool world = d.program == RB_PROGRAM_WORLD || d.program == RB_PROGRAM_ENV || d.program == RB_PROGRAM_GROUND ||
                       d.program == RB_PROGRAM_QV || d.program == RB_PROGRAM_QV_PLAIN ||
                       d.program == RB_PROGRAM_QV_SUN || d.program == RB_PROGRAM_QV_PLAIN_SUN;
    if (!world) {
        ADD_FAILURE() << "the reference draws the world program (0 and its specialised forms) only, not program "
                      << d.program;
        return;
    }
    if (d.wd.u_wire[3] > 0 || (d.blend != 0 && d.blend != 1)) {
        ADD_FAILURE() << "the reference knows no wireframe and no blending but by alpha";
        return;
    }
    sampler tex = sampler_of(rec, d.tex[0]), ptab = sampler_of(rec, d.tex[2]);
    if (d.wd.u_textured && tex.t && !tex.nearest) {
        ADD_FAILURE() << "the reference samples nearest texels only";
        return;
    }
    // Without a storage buffer this stays empty, and poly_depth then leaves each polygon its
    // ordinary depth.
    storage s;
    if (d.storage > 0) {
        const rec_buf &b = rec.buf[static_cast<size_t>(d.storage)];
        s.f = reinterpret_cast<const float *>(b.data.data());
        s.vertices = static_cast<int>(b.data.size() / sizeof(glr_vertex));
    }
    // Separate triangles only; one or two vertices left over at the end are ignored.
    for (int k = 0; k + 2 < d.count; k += 3) {
        vert tri[3] = {vertex_stage(rec, d, s, k), vertex_stage(rec, d, s, k + 1), vertex_stage(rec, d, s, k + 2)};
        std::vector<vert> poly = clip({tri[0], tri[1], tri[2]});
        // The clipped polygon is cut as a fan from its first corner. Flat values still come from
        // tri[0], even if clipping removed that vertex.
        for (size_t i = 2; i < poly.size(); i++) {
            const vert *t[3] = {&poly[0], &poly[i - 1], &poly[i]};
            triangle(f, d, t, tri[0], tex, ptab);
        }
    }
}

} // namespace glr_ref

// Draws the recorded frame (its clears and world draws in order) into a w x h target.
inline glr_ref_frame glr_world_ref(const glr_record &rec, int w, int h)
{
    glr_ref_frame f;
    f.rgb = kit_rgb_fill(w, h, 0, 0, 0);
    f.unsure.assign(static_cast<size_t>(w) * h, 0);
    f.depth.assign(static_cast<size_t>(w) * h, 1.0f);
    size_t clears = 0, draws = 0;
    // The calls give only the order; the contents lie in two lists, so the n-th "clear" takes the
    // n-th entry of clears, and likewise for draws. Other calls are passed over.
    for (const std::string &call : rec.calls) {
        if (call == "clear" && clears < rec.clears.size()) {
            const std::vector<float> &c = rec.clears[clears++];
            // A clear covers the whole target, whatever scissor the draws use, and puts the depth
            // back to 1.
            kit_rgb_rect(f.rgb, 0, 0, w, h, static_cast<uint8_t>(std::lround(c[0] * 255)),
                         static_cast<uint8_t>(std::lround(c[1] * 255)), static_cast<uint8_t>(std::lround(c[2] * 255)));
            std::fill(f.depth.begin(), f.depth.end(), 1.0f);
        } else if (call == "draw" && draws < rec.draws.size()) {
            glr_ref::draw(f, rec, rec.draws[draws++]);
        }
    }
    return f;
}
