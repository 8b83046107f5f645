// kit_dosref -- the dos look's test kit: layer streams, uniform blocks and the CPU reference rasteriser.
#include "kit_dosref.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// ---------------------------------------------------------------------------
// Streams

namespace
{

// An edge code as the stream holds it: codes from 2^24 on as
// -(e - 2^24 + 1), so that every code is exact in a float.
float edge_float(int64_t e)
{
    // A float holds whole numbers without gaps up to 2^24, and line codes go beyond: 410 x 65536 =
    // 26869760 becomes -10092545. 2^24 itself becomes -1, so the two ranges of nonnegative codes
    // don't meet.
    return e < (1 << 24) ? static_cast<float>(e) : -static_cast<float>(e - (1 << 24) + 1);
}

int edge_int(float f)
{
    // Undoes edge_float: -1 gives 1 + 2^24 - 1 = 2^24.
    return f >= 0 ? static_cast<int>(f) : static_cast<int>(-f) + (1 << 24) - 1;
}

// The edge code of corner `corner` of fan triangle t of a polygon of
// `tris` triangles: 3 x c + corner, c = 1 + 2 (last) + 4 (first).
float edge_code(int high, int t, int tris, int corner)
{
    // A lone triangle is both first and last, so c = 7 and its corners get 21, 22 and 23. The
    // largest value stays below 32 and 65536 is a multiple of 32, which is why vfan can take c
    // back with % 32 and / 3.
    int c = 1 + (t == tris - 1 ? 2 : 0) + (t == 0 ? 4 : 0);
    return edge_float(static_cast<int64_t>(high) * 65536 + 3 * c + corner);
}

// Keeps the three streams in step: one vertex, four sphere floats and four qvc floats. The polygon
// number goes in one-based, so that a 0 in qvc reads as no polygon in rank_of.
void push_vertex(kit_dos_scene &s, const kit_dos_vtx &v, int poly)
{
    s.vtx.push_back(v);
    s.sphere.insert(s.sphere.end(), {0, 0, 0, 0});
    s.qvc.insert(s.qvc.end(), {static_cast<float>(poly + 1), 0, 0, 0});
}

kit_dos_vtx plain_vertex(const kit_v3 &p)
{
    kit_dos_vtx v = {};
    v.pos[0] = p[0];
    v.pos[1] = p[1];
    // The renderer's z runs opposite to the DOS one; ref::world turns the sign back.
    v.pos[2] = -p[2];
    return v;
}

} // namespace

int kit_dos_face_add(kit_dos_scene &scene, const kit_dos_face &face)
{
    int poly = static_cast<int>(scene.ranks.size());
    // rank_of takes a rank above 2.5 as switched off, so a new polygon stays hidden in a ranked
    // draw until its rank is replaced.
    scene.ranks.push_back(3.0f);
    int n = static_cast<int>(face.p.size());
    // Fewer than three points give no triangles, but the polygon still uses up a number and a
    // rank.
    if (n < 3) {
        return poly;
    }
    float nrm[3] = {0, 0, 0};
    if (face.normal) {
        const kit_v3 &A = face.p[0], &B = face.p[1], &C = face.p[2];
        float b[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
        float c[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        // The cross product (B - A) x (C - A) in DOS axes, its z negated like that of the
        // positions. It isn't brought to unit length; light_of and back_facing divide by the
        // length themselves. Left at zero, it means no facing test and full light.
        nrm[0] = b[1] * c[2] - b[2] * c[1];
        nrm[1] = b[2] * c[0] - b[0] * c[2];
        nrm[2] = -(b[0] * c[1] - b[1] * c[0]);
    }
    int fan_start = static_cast<int>(scene.vtx.size());
    // One-based number of the fan's first vertex, so 0 is free to mean none. polygon() refuses a
    // fan whose texsel names another vertex.
    float texsel = face.texsel < 0 ? static_cast<float>(fan_start + 1) : static_cast<float>(face.texsel);
    int tris = n - 2;
    for (int t = 0; t < tris; t++) {
        // A fan around corner 0: five points give 0 1 2, 0 2 3 and 0 3 4.
        const int idx[3] = {0, t + 1, t + 2};
        for (int corner = 0; corner < 3; corner++) {
            int k = idx[corner];
            kit_dos_vtx v = plain_vertex(face.p[k]);
            memcpy(v.normal, nrm, sizeof nrm);
            if (k < static_cast<int>(face.uv.size())) {
                v.uv[0] = face.uv[k][0];
                v.uv[1] = face.uv[k][1];
            }
            memcpy(v.colour, face.colour, sizeof v.colour);
            v.texsel = texsel;
            v.edge = edge_code(face.high, t, tris, corner);
            push_vertex(scene, v, poly);
        }
    }
    return poly;
}

int kit_dos_point_add(kit_dos_scene &scene, const kit_v3 &p, int index)
{
    int poly = static_cast<int>(scene.ranks.size());
    scene.ranks.push_back(3.0f);
    // Six vertices on the same spot, enough for two triangles, told apart by the codes 400 to 405.
    // The reference acts on 400 alone and sets one pixel.
    for (int corner = 0; corner < 6; corner++) {
        kit_dos_vtx v = plain_vertex(p);
        v.colour[1] = static_cast<float>(index);
        v.edge = edge_float((400 + corner) * 65536);
        push_vertex(scene, v, poly);
    }
    return poly;
}

int kit_dos_line_add(kit_dos_scene &scene, const kit_v3 &a, const kit_v3 &b, int index)
{
    int poly = static_cast<int>(scene.ranks.size());
    scene.ranks.push_back(3.0f);
    float first = static_cast<float>(scene.vtx.size() + 1);
    for (int corner = 0; corner < 6; corner++) {
        kit_dos_vtx v = plain_vertex(a);
        // The normal carries the second end of the line, z flipped as in plain_vertex, while the
        // six positions stay on the first end.
        v.normal[0] = b[0];
        v.normal[1] = b[1];
        v.normal[2] = -b[2];
        v.colour[0] = 5;
        v.colour[1] = static_cast<float>(index);
        v.texsel = first;
        v.edge = edge_float((410 + corner) * 65536);
        push_vertex(scene, v, poly);
    }
    return poly;
}

// ---------------------------------------------------------------------------
// Camera and uniform blocks

static void mat_mul(float out[16], const float a[16], const float b[16])
{
    // Column-major product a x b, gathered in r first so that out may be the same array as a or b.
    float r[16];
    for (int c = 0; c < 4; c++) {
        for (int row = 0; row < 4; row++) {
            float s = 0;
            for (int k = 0; k < 4; k++) {
                s += a[k * 4 + row] * b[c * 4 + k];
            }
            r[c * 4 + row] = s;
        }
    }
    memcpy(out, r, sizeof r);
}

void kit_dos_cam_matrices(kit_dos_cam &cam, float sx, float sy, float near, float far)
{
    // The matrix entries are fractions of 2^29, so 536870912 stands for 1.0.
    const float k = 1.0f / 536870912.0f;
    float rot[3][3];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            float v = static_cast<float>(cam.unscaled[i * 3 + j]) * k;
            // z is flipped on the world side and on the view side, so an entry changes sign when
            // just one of its two indexes is z; the entry at row 2, column 2 flips twice and
            // stays.
            bool neg = (i == 2) != (j == 2);
            rot[i][j] = neg ? -v : v;
        }
    }
    float *v = cam.view;
    memset(v, 0, sizeof cam.view);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            v[j * 4 + i] = rot[i][j];
        }
        // Moves the eye to the origin: minus the rotated eye, which is already in renderer axes.
        v[12 + i] = -(rot[i][0] * cam.eye[0] + rot[i][1] * cam.eye[1] + rot[i][2] * cam.eye[2]);
    }
    v[15] = 1;
    float *p = cam.proj;
    memset(p, 0, sizeof cam.proj);
    p[0] = sx;
    p[5] = sy;
    // Clip z runs from -w at the near plane to +w at the far one: at distance near it comes out as
    // -near with w = near. gpu_behind relies on this range.
    p[10] = (far + near) / (near - far);
    p[11] = -1;
    p[14] = 2 * far * near / (near - far);
    mat_mul(cam.mvp, cam.proj, cam.view);
}

void kit_dos_frame(kit_world_frame &f, const kit_dos_cam &cam, const kit_dos_opts &o)
{
    memset(&f, 0, sizeof f);
    memcpy(f.u_mvp, cam.mvp, sizeof f.u_mvp);
    memcpy(f.u_view, cam.view, sizeof f.u_view);
    memcpy(f.u_qvfog, o.qvfog, sizeof f.u_qvfog);
    memcpy(f.u_dos_eye, cam.eye, sizeof f.u_dos_eye);
    f.u_dos = 1;
    memcpy(f.u_dos_rx, cam.rows, sizeof f.u_dos_rx);
    memcpy(f.u_dos_ry, cam.rows + 3, sizeof f.u_dos_ry);
    memcpy(f.u_dos_rz, cam.rows + 6, sizeof f.u_dos_rz);
    f.u_dos_ps[0] = cam.shift[0];
    f.u_dos_ps[1] = cam.shift[1];
    f.u_vp[0] = static_cast<float>(cam.width);
    f.u_vp[1] = static_cast<float>(cam.height);
    f.u_fbh = static_cast<float>(cam.height);
    f.u_dos_smooth = o.smooth;
    f.u_dos_dir = o.dir;
    memcpy(f.u_fog_color, o.fog_colour, sizeof f.u_fog_color);
    f.u_dos_amb = o.amb;
    memcpy(f.u_dos_lpos, o.light, sizeof f.u_dos_lpos);
    f.u_dos_fogdist = o.fogdist;
    f.u_dos_exact = o.exact;
    f.u_dos_tc = o.tc;
    f.u_dos_order = o.order;
    for (auto &r : f.u_pit_rank4) {
        r[0] = r[1] = r[2] = r[3] = -1;
    }
    f.u_dos_near = cam.near_q;
}

void kit_dos_draw_block(kit_world_draw &d, int first, int dlist, int tex_w, int tex_h)
{
    memset(&d, 0, sizeof d);
    d.u_tint[0] = d.u_tint[1] = d.u_tint[2] = 1;
    d.u_first = first;
    // Without a texture the size is 1 x 1 and not 0 x 0, so a division by it stays defined.
    d.u_texsize[0] = tex_w > 0 ? static_cast<float>(tex_w) : 1.0f;
    d.u_texsize[1] = tex_h > 0 ? static_cast<float>(tex_h) : 1.0f;
    d.u_textured = tex_w > 0;
    d.u_unlit = 1;
    d.u_alpha = 1;
    d.u_onlayer = 1;
    d.u_dlist = dlist;
}

kit_dos_tex kit_dos_tex_make(int w, int h, const std::vector<uint8_t> &index, const std::vector<uint8_t> &alpha)
{
    kit_dos_tex t;
    t.w = w;
    t.h = h;
    // resize leaves green and blue at 0, and the index goes into red. w and h have to be powers of
    // two for a polygon to read the texture, as the reference wraps coordinates with & (w - 1).
    t.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < w * h; i++) {
        t.rgba[i * 4] = index[i];
        t.rgba[i * 4 + 3] = alpha.empty() ? 255 : alpha[i];
    }
    return t;
}

void kit_dos_palette(uint8_t palette[768], uint8_t shade[4096])
{
    for (int i = 0; i < 256; i++) {
        // Red equals the palette index, so a pixel drawn straight from the palette tells its
        // entry. Entry 1 is 1, 48, 108.
        palette[i * 3] = static_cast<uint8_t>(i);
        palette[i * 3 + 1] = static_cast<uint8_t>((i * 37 + 11) & 255);
        palette[i * 3 + 2] = static_cast<uint8_t>((i * 91 + 17) & 255);
    }
    for (int r = 0; r < 16; r++) {
        for (int i = 0; i < 256; i++) {
            // The high four bits pick a ramp of 16 and stay; the low four are scaled by (r + 1) /
            // 16. Index 0x2F in row 7 becomes 0x20 + 15 x 8 / 16 = 0x27, and row 15 changes
            // nothing.
            shade[r * 256 + i] = static_cast<uint8_t>((i & 0xf0) + ((i & 15) * (r + 1)) / 16);
        }
    }
}

// ---------------------------------------------------------------------------
// The reference: DOS arithmetic in native 64-bit integers

namespace
{

// camera() adds three products of two 32-bit numbers, whose sum can pass 2^63, and muldiv has to
// hold its product whole before dividing.
typedef __int128 i128;

// Points an outline may hold while it is clipped; add() drops what comes after.
const int MAXP = 20;

int32_t sat32(i128 v)
{
    return static_cast<int32_t>(std::clamp<i128>(v, INT32_MIN, INT32_MAX));
}

int32_t wrap32(int64_t v)
{
    // Keeps the low 32 bits, as 32-bit register arithmetic does: 0x80000000 becomes the lowest
    // negative number.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

int32_t rnd(float v)
{
    // Halves go up, for negatives too: 2.5 gives 3 and -2.5 gives -2. The clamp has to come before
    // the cast, which is undefined outside the int32_t range.
    double f = std::floor(static_cast<double>(v) + 0.5);
    return static_cast<int32_t>(std::clamp(f, -2147483648.0, 2147483647.0));
}

int32_t idiv(int32_t n, int32_t d)
{
    // Truncates toward zero, -7 / 2 = -3, and takes 0 for a zero divisor. The 64-bit step lets
    // INT32_MIN / -1 saturate to INT32_MAX.
    return d == 0 ? 0 : sat32(static_cast<int64_t>(n) / d);
}

int32_t muldiv(int32_t a, int32_t b, int32_t c)
{
    // The product isn't cut before the division, so there is a single rounding, toward zero.
    return c == 0 ? 0 : sat32(static_cast<i128>(a) * b / c);
}

int32_t signed_sat(uint64_t q, bool neg)
{
    // q is the magnitude. From 2^31 on it no longer fits, and the sign picks the limit.
    if (neg) {
        return q >= 0x80000000ull ? INT32_MIN : -static_cast<int32_t>(q);
    }
    return q >= 0x80000000ull ? INT32_MAX : static_cast<int32_t>(q);
}

// n / d with a divisor brought to 32 bits first (both shifted alike), the
// quotient saturated, as the shaders divide in the guard band.
int32_t div_guard(int64_t n, int64_t d)
{
    if (d == 0) {
        return 0;
    }
    bool neg = (n < 0) != (d < 0);
    uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    // A divisor of 2^35 has 36 bits, so both numbers lose 4. d is nonzero here, which
    // __builtin_clzll needs.
    int bits = 64 - __builtin_clzll(ud);
    if (bits > 32) {
        un >>= bits - 32;
        ud >>= bits - 32;
    }
    // A high half as large as the divisor means a quotient of 2^32 or more, which goes straight to
    // the limit.
    if (ud == 0 || (un >> 32) >= ud) {
        return signed_sat(0xffffffffull, neg);
    }
    return signed_sat(un / ud, neg);
}

struct pt {
    // x to the right, y up and z away from the eye, in the units camera() gives.
    int32_t cam[3];
    // Pixel column and row, the row counted from the top.
    int32_t s[2];
    // Two 16.16 values carried along the edges: u and v for a texture, or a palette position in
    // the first for kind 3.
    int32_t att[2];
};

// One rendering run. draw() reads the vertex stream and hands whole fans to polygon(), points and
// lines to point_or_line(). Both take vertices through camera() and camscr(), clip outlines by z
// and then by screen range, walk them in rows with span_of() and end in put(), which holds the
// depth test. The draws share rgb and depth, so their order matters at equal depth. Cases the
// reference can't reproduce are reported through cannot().
struct ref {
    const kit_dosref_in *in;
    const kit_dos_scene *sc;
    const kit_dos_cam *cam;
    int W, H;
    std::string why;

    void cannot(const std::string &w)
    {
        // The first reason is kept and the run goes on.
        if (why.empty()) {
            why = w;
        }
    }

    const kit_dos_vtx &v(int i) const { return sc->vtx[i]; }
    int vcount() const { return static_cast<int>(sc->vtx.size()); }
    int vedge(int i) const { return edge_int(v(i).edge); }
    int vfan(int i) const { return (vedge(i) % 32) / 3; }

    void world(const float p[3], int32_t out[3]) const
    {
        out[0] = rnd(p[0]);
        out[1] = rnd(p[1]);
        out[2] = rnd(-p[2]);
    }

    void camera(const float p[3], int32_t out[3]) const
    {
        int32_t w[3], e[3];
        world(p, w);
        world(cam->eye, e);
        // The differences wrap at 32 bits, unlike the sum below, which saturates.
        const int64_t d[3] = {wrap32(static_cast<int64_t>(w[0]) - e[0]), wrap32(static_cast<int64_t>(w[1]) - e[1]),
                              wrap32(static_cast<int64_t>(w[2]) - e[2])};
        for (int k = 0; k < 3; k++) {
            const int32_t *r = cam->rows + 3 * k;
            i128 s = static_cast<i128>(r[0]) * d[0] + static_cast<i128>(r[1]) * d[1] + static_cast<i128>(r[2]) * d[2];
            // Rounds to nearest while dividing by 2^27. A row entry of 2^29 turns a distance of 10
            // into 40, quarters of a world unit; polygon() divides its key by 4 to get back.
            out[k] = sat32((s + (static_cast<i128>(1) << 26)) >> 27);
        }
    }

    int32_t pq(int32_t c, int s, int32_t z) const
    {
        // A z below 1 counts as 1, so the division is defined and the quotient positive.
        int64_t zz = std::max(z, 1);
        uint64_t m = static_cast<uint64_t>(std::abs(static_cast<int64_t>(c))) << s;
        uint64_t q = m / static_cast<uint64_t>(zz);
        if (q >= 0x100000000ull) {
            // Past 32 bits the result is pinned to 2^30 on the side of c, the same limit as the
            // clamp below.
            return c < 0 ? -(1 << 30) : (1 << 30);
        }
        int64_t sq = c < 0 ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
        // The quotient carries two spare bits that are rounded off here: c = 100, s = 8, z = 50
        // give 25600 / 50 = 512 and so 128 pixels. Halves go up, so 6 gives 2 and -6 gives -1.
        return static_cast<int32_t>(std::clamp<int64_t>((sq + 2) >> 2, -(1 << 30), 1 << 30));
    }

    void camscr(const int32_t c[3], int32_t s[2]) const
    {
        int32_t z = std::max(c[2], 1);
        s[0] = (W >> 1) + pq(c[0], cam->shift[0], z);
        // Camera y points up and rows count down, hence the minus.
        s[1] = (H >> 1) - pq(c[1], cam->shift[1], z);
    }

    pt make(const int32_t c[3], int a0, int a1) const
    {
        pt p;
        memcpy(p.cam, c, sizeof p.cam);
        camscr(p.cam, p.s);
        p.att[0] = a0;
        p.att[1] = a1;
        return p;
    }

    // The point of edge a-b at z = near and its attributes, from the end
    // with the smaller z.
    pt nclip(const pt &a, const pt &b, int32_t near) const
    {
        // Starting from the end with the smaller z makes the result independent of the direction
        // in which the edge is walked, so two polygons sharing the edge get the same point.
        bool bf = b.cam[2] < a.cam[2];
        const pt &p0 = bf ? b : a;
        const pt &p1 = bf ? a : b;
        int32_t dz = wrap32(static_cast<int64_t>(p1.cam[2]) - p0.cam[2]);
        int32_t c[3] = {a.cam[0], a.cam[1], near};
        int32_t at[2] = {a.att[0], a.att[1]};
        if (dz != 0) {
            // For z from 10 to 30 and x from 0 to 100, near = 20 gives t = 10, dz = 20 and x = 50.
            int32_t t = wrap32(static_cast<int64_t>(near) - p0.cam[2]);
            for (int k = 0; k < 2; k++) {
                c[k] = wrap32(p0.cam[k] + static_cast<int64_t>(muldiv(wrap32(static_cast<int64_t>(p1.cam[k]) - p0.cam[k]), t, dz)));
                at[k] = wrap32(p0.att[k] + static_cast<int64_t>(muldiv(wrap32(static_cast<int64_t>(p1.att[k]) - p0.att[k]), t, dz)));
            }
        }
        return make(c, at[0], at[1]);
    }

    static void add(std::vector<pt> &out, const pt &p)
    {
        if (static_cast<int>(out.size()) < MAXP) {
            out.push_back(p);
        }
    }

    std::vector<pt> near_outline(const std::vector<pt> &in_, int32_t near) const
    {
        std::vector<pt> out;
        int n = static_cast<int>(in_.size());
        // One step more than there are points, to close the edge from the last to the first. A
        // line of two points is thus walked there and back: with one end behind near it comes out
        // as three points, the crossing twice.
        for (int i = 0; i <= n; i++) {
            int cur = i < n ? i : 0;
            if (n == 0) {
                break;
            }
            bool front = in_[cur].cam[2] >= near;
            if (i > 0 && front != (in_[i - 1].cam[2] >= near)) {
                add(out, nclip(in_[i - 1], in_[cur], near));
            }
            if (i < n && front) {
                pt p = in_[i];
                camscr(p.cam, p.s);
                add(out, p);
            }
        }
        return out;
    }

    // The crossing of edge ia-ib with screen line L of axis ax.
    pt c2cross(const std::vector<pt> &g, int ia, int ib, int ax, int32_t L) const
    {
        // Ordering the ends by their screen coordinate gives one result for both directions of the
        // edge.
        bool swap = g[ib].s[ax] < g[ia].s[ax];
        const pt &A = g[swap ? ib : ia];
        const pt &B = g[swap ? ia : ib];
        int shift = cam->shift[ax];
        int32_t k = ax == 0 ? L - (W >> 1) : (H >> 1) - L;
        int32_t ca = A.cam[ax];
        int32_t da = wrap32(static_cast<int64_t>(B.cam[ax]) - ca);
        int32_t dz = wrap32(static_cast<int64_t>(B.cam[2]) - A.cam[2]);
        // With u the share of the way from A to B, the crossing is where ca + da x u equals (4k /
        // 2^shift) x (za + dz x u). Solved for the depth, this is (ca x dz - za x da) / (4k x dz /
        // 2^shift - da).
        int64_t num = static_cast<int64_t>(ca) * dz - static_cast<int64_t>(A.cam[2]) * da;
        int64_t kd = static_cast<int64_t>(wrap32(static_cast<int64_t>(k) * 4)) * dz;
        int64_t den = (kd >> shift) - da;
        int32_t z = den == 0 ? A.cam[2] : div_guard(num, den);
        z = std::max(z, 1);
        int oa = 1 - ax;
        pt r;
        r.s[ax] = L;
        // The other screen coordinate is interpolated between the pixels themselves and not
        // derived from the new depth.
        r.s[oa] = wrap32(A.s[oa] + static_cast<int64_t>(muldiv(B.s[oa] - A.s[oa], L - A.s[ax], B.s[ax] - A.s[ax])));
        r.cam[2] = z;
        int32_t kx = r.s[0] - (W >> 1);
        int32_t ky = (H >> 1) - r.s[1];
        // Camera x and y are worked back from the pixel, the reverse of pq(): 4 x offset x z /
        // 2^shift.
        r.cam[0] = sat32((static_cast<int64_t>(wrap32(static_cast<int64_t>(kx) * 4)) * z) >> cam->shift[0]);
        r.cam[1] = sat32((static_cast<int64_t>(wrap32(static_cast<int64_t>(ky) * 4)) * z) >> cam->shift[1]);
        int32_t ex = B.cam[0] - A.cam[0];
        int32_t ey = B.cam[1] - A.cam[1];
        for (int q = 0; q < 2; q++) {
            int32_t d = wrap32(static_cast<int64_t>(B.att[q]) - A.att[q]);
            int32_t atx = wrap32(A.att[q] + static_cast<int64_t>(muldiv(d, r.cam[0] - A.cam[0], ex)));
            int32_t aty = wrap32(A.att[q] + static_cast<int64_t>(muldiv(d, r.cam[1] - A.cam[1], ey)));
            // The attribute follows the camera axis with the larger extent. On a tie the two
            // answers are averaged by halves plus the carry of their low bits, 3 and 5 giving 1 +
            // 2 + 1 = 4, so that no sum leaves 32 bits.
            if (std::abs(ex) > std::abs(ey)) {
                r.att[q] = atx;
            } else if (std::abs(ey) > std::abs(ex)) {
                r.att[q] = aty;
            } else {
                r.att[q] = (atx >> 1) + (aty >> 1) + (atx & aty & 1);
            }
        }
        return r;
    }

    static bool gb_in(const pt &p, int pass)
    {
        // The passes follow the lines table in clip2d: right, left, top, bottom. A point on the
        // line itself is outside.
        switch (pass) {
        case 0:
            return p.s[0] < 16383;
        case 1:
            return p.s[0] > -16384;
        case 2:
            return p.s[1] > -16384;
        default:
            return p.s[1] < 16383;
        }
    }

    void clip2d(std::vector<pt> &g) const
    {
        bool outside = false;
        for (const pt &p : g) {
            // These bounds accept the same pixels as the four gb_in tests together, so an outline
            // that passes is left untouched.
            outside = outside || p.s[0] < -16383 || p.s[0] > 16382 || p.s[1] < -16383 || p.s[1] > 16382;
        }
        if (!outside) {
            return;
        }
        const int32_t lines[4] = {16383, -16384, -16384, 16383};
        // One side per pass, each working on the outline the pass before it left. An outline that
        // lies beyond one side ends up empty.
        for (int pass = 0; pass < 4; pass++) {
            int ax = pass < 2 ? 0 : 1;
            std::vector<pt> out;
            int n = static_cast<int>(g.size());
            for (int i = 0; i <= n && n > 0; i++) {
                int cur = i < n ? i : 0;
                bool in_ = gb_in(g[cur], pass);
                if (i > 0 && in_ != gb_in(g[i - 1], pass)) {
                    add(out, c2cross(g, i - 1, cur, ax, lines[pass]));
                }
                if (i < n && in_) {
                    add(out, g[i]);
                }
            }
            g = out;
        }
    }

    // The fan's outline vertices (up to 18) and whether it went on past 16
    // triangles.
    std::vector<int> fan_outline(int fs, bool *more) const
    {
        std::vector<int> ov;
        bool closed = false;
        // The first triangle gives its three corners and each later one its last corner, so 16
        // triangles give 18 points. The fan ends at the triangle with the last bit, or where the
        // stream runs out.
        for (int t = 0; t < 16; t++) {
            int b = fs + 3 * t;
            if (b < 0 || b + 2 >= vcount()) {
                closed = true;
                break;
            }
            if (t == 0) {
                ov.push_back(b);
                ov.push_back(b + 1);
            }
            ov.push_back(b + 2);
            if (vfan(b) & 2) {
                closed = true;
                break;
            }
        }
        *more = !closed;
        return ov;
    }

    void clip_of(const float p[3], float c[4]) const
    {
        const float *m = cam->mvp;
        for (int r = 0; r < 4; r++) {
            c[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
        }
    }

    bool gpu_behind(const float p[3]) const
    {
        float c[4];
        clip_of(p, c);
        // In clip space the near plane is z = -w.
        return c[2] < -c[3];
    }

    // ---------------------------------------------------------------------------
    // Spans

    struct span {
        // The left edge goes from point la to lb; the row lies lt rows below la, and the edge is
        // ln rows high. ra, rb, rt and rn say the same of the right edge.
        int la, lb, lt, ln, ra, rb, rt, rn;
        // 16.16 columns with the half for rounding already in.
        int32_t xl, xr;
        int ytop, ybot, y;
    };

    static void chain(const std::vector<pt> &g, int top, int ybot, int y, int dir, int *ia, int *ib, int *t,
                      int *nr)
    {
        int n = static_cast<int>(g.size());
        int ytop = g[top].s[1];
        // On the bottom row the walk looks one row higher, or it would step past the lowest point
        // and go up the other side. t is still measured with the real row.
        int ey = (y == ybot && ybot > ytop) ? y - 1 : y;
        int i = top;
        int j = (i + dir + n) % n;
        // A row that falls on a point belongs to the edge below it. The limit of 20 steps ends the
        // walk for an outline of a single row.
        for (int s = 0; s < 20 && ey >= g[j].s[1]; s++) {
            i = j;
            j = (j + dir + n) % n;
        }
        *ia = i;
        *ib = j;
        *t = y - g[i].s[1];
        *nr = std::max(g[j].s[1] - g[i].s[1], 1);
    }

    static int32_t xstep(int32_t dx, int32_t n)
    {
        // 16.16 columns per row, whole part and remainder apart: 7 columns over 2 rows are 3 x
        // 65536 + 32768, or 3.5.
        int32_t q = idiv(dx, n);
        int32_t r = wrap32(dx - static_cast<int64_t>(q) * n);
        return wrap32(static_cast<int64_t>(q) * 65536 + muldiv(r, 65536, n));
    }

    static int32_t edge_x(const std::vector<pt> &g, int ia, int ib, int t, int nr)
    {
        // The 32768 makes a later >> 16 round to the nearest column.
        return wrap32(static_cast<int64_t>(g[ia].s[0]) * 65536 + 32768 +
                      static_cast<int64_t>(t) * xstep(g[ib].s[0] - g[ia].s[0], nr));
    }

    static void rows(const std::vector<pt> &g, int *top, int *ytop, int *ybot)
    {
        *top = 0;
        *ytop = INT32_MAX;
        *ybot = INT32_MIN;
        for (int i = 0; i < static_cast<int>(g.size()); i++) {
            // With <= the last of several points on the top row becomes the start of both chains.
            if (g[i].s[1] <= *ytop) {
                *ytop = g[i].s[1];
                *top = i;
            }
            *ybot = std::max(*ybot, g[i].s[1]);
        }
    }

    static span span_of(const std::vector<pt> &g, int row)
    {
        span s;
        int top;
        rows(g, &top, &s.ytop, &s.ybot);
        s.y = std::clamp(row, s.ytop, s.ybot);
        int ia, ib, t, nr, ja, jb, u, mr;
        chain(g, top, s.ybot, s.y, -1, &ia, &ib, &t, &nr);
        chain(g, top, s.ybot, s.y, 1, &ja, &jb, &u, &mr);
        int32_t xa = edge_x(g, ia, ib, t, nr);
        int32_t xb = edge_x(g, ja, jb, u, mr);
        // The chains don't know which of them is on the left, so the smaller column decides, row
        // by row. With equal columns the backward chain is the left one.
        bool sw = xb < xa;
        s.la = sw ? ja : ia;
        s.lb = sw ? jb : ib;
        s.lt = sw ? u : t;
        s.ln = sw ? mr : nr;
        s.ra = sw ? ia : ja;
        s.rb = sw ? ib : jb;
        s.rt = sw ? t : u;
        s.rn = sw ? nr : mr;
        s.xl = sw ? xb : xa;
        s.xr = sw ? xa : xb;
        return s;
    }

    // ---------------------------------------------------------------------------
    // Frame buffer

    std::vector<uint8_t> rgb;
    std::vector<float> depth;

    void put(int x, int y, const uint8_t c[3], float d)
    {
        if (x < 0 || y < 0 || x >= W || y >= H) {
            return;
        }
        size_t i = static_cast<size_t>(y) * W + x;
        // Strictly nearer wins: at equal depth the pixel drawn first stays. The negated test also
        // turns away a NaN depth.
        if (!(d < depth[i])) {
            return;
        }
        depth[i] = d;
        memcpy(&rgb[i * 3], c, 3);
    }

    const uint8_t *pal(int i) const { return in->palette + std::clamp(i, 0, 255) * 3; }
    int shade(int l, int i) const { return in->shade[std::clamp(l, 0, 15) * 256 + std::clamp(i, 0, 255)]; }

    // The fog share of the polygon being drawn in the true-colour look (-1 none).
    float fog = -1;

    void put_tc(int x, int y, const float c[3], float d)
    {
        uint8_t b[3];
        for (int k = 0; k < 3; k++) {
            float v = c[k];
            // Share 0 keeps the colour, 1 gives the fog colour, and a negative share skips the
            // mix.
            if (fog >= 0) {
                v = v + (in->opts.fog_colour[k] - v) * fog;
            }
            b[k] = static_cast<uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
        }
        put(x, y, b, d);
    }

    void pal_f(int i, float out[3]) const
    {
        const uint8_t *p = pal(i);
        for (int k = 0; k < 3; k++) {
            out[k] = static_cast<float>(p[k]) / 255.0f;
        }
    }

    void pal_mix(float e, float out[3]) const
    {
        // 20.25 gives three quarters of entry 20 and one quarter of entry 21.
        float fe = std::floor(e);
        float a[3], b[3];
        pal_f(static_cast<int>(fe), a);
        pal_f(static_cast<int>(fe) + 1, b);
        float t = e - fe;
        for (int k = 0; k < 3; k++) {
            out[k] = a[k] + (b[k] - a[k]) * t;
        }
    }

    float ndc_depth_at(float key) const
    {
        // eye + forward x key, forward = minus the view's third row.
        const float *v = cam->view;
        float fwd[3] = {-v[2], -v[6], -v[10]};
        float p[3];
        for (int k = 0; k < 3; k++) {
            p[k] = cam->eye[k] + fwd[k] * key;
        }
        float c[4];
        clip_of(p, c);
        // The ceiling of 0.999996 keeps far polygons in front of the cleared depth 1 and of the
        // 0.999998 that polygon() uses for flag 1 of kmode.
        return c[3] <= 0 ? 0.999996f : std::min(c[2] / c[3], 0.999996f);
    }

    // ---------------------------------------------------------------------------
    // Primitives

    int dos_near() const { return in->opts.order ? cam->near_q : 0; }

    bool rank_of(int vi, float *rank, bool *off) const
    {
        *off = false;
        // Ranks count when both order and dlist are on; otherwise the callers work out a depth.
        if (!(in->opts.order && in->opts.dlist)) {
            return false;
        }
        // qvc holds the polygon number plus one as a float, so a 0 there gives -1 and fails the
        // range test below.
        int pidx = static_cast<int>(sc->qvc[vi * 4] + 0.5f) - 1;
        if (pidx < 0 || pidx >= static_cast<int>(sc->ranks.size())) {
            return false;
        }
        *rank = sc->ranks[pidx];
        *off = *rank > 2.5f;
        return true;
    }

    void point_or_line(int vi)
    {
        float rank;
        bool off;
        bool ranked = rank_of(vi, &rank, &off);
        if (off) {
            return;
        }
        const kit_dos_vtx &x = v(vi);
        float d;
        if (ranked) {
            // Ranks and normalised depths share this map from -1..1 to 0..1, the range of the
            // depth buffer.
            d = rank * 0.5f + 0.5f;
        } else {
            float c[4];
            clip_of(x.pos, c);
            // The whole line gets one depth, taken at its first end.
            d = std::clamp(c[2] / std::max(c[3], 1e-6f), -1.0f, 0.999f) * 0.5f + 0.5f;
        }
        int index = static_cast<int>(x.colour[1] + 0.5f);
        int high = vedge(vi) / 65536;
        if (high < 410) {
            int32_t c[3], s[2];
            camera(x.pos, c);
            camscr(c, s);
            put(s[0], s[1], pal(index), d);
            return;
        }
        // A line is cut at z = 1 or farther even with the near clip off, as pq() would treat a
        // smaller z as 1 and bend the line.
        int near = std::max(dos_near(), 1);
        std::vector<pt> g(2);
        int32_t c0[3], c1[3];
        camera(x.pos, c0);
        // kit_dos_line_add put the second end into the normal.
        camera(x.normal, c1);
        g[0] = make(c0, 0, 0);
        g[1] = make(c1, 0, 0);
        g = near_outline(g, near);
        if (g.empty()) {
            return;
        }
        clip2d(g);
        if (g.size() == 1) {
            put(g[0].s[0], g[0].s[1], pal(index), d);
        } else if (g.size() == 2) {
            line(g[0].s, g[1].s, pal(index), d);
        } else {
            // A line cut by the near plane comes here with three points, two of them alike, and is
            // filled in rows as a thin polygon instead of following the line rule.
            int top, ytop, ybot;
            rows(g, &top, &ytop, &ybot);
            for (int y = std::max(ytop, 0); y <= std::min(ybot, H - 1); y++) {
                span s = span_of(g, y);
                int x0 = s.xl >> 16;
                int w = (s.xr >> 16) - x0;
                for (int k = 0; k <= w; k++) {
                    put(x0 + k, y, pal(index), d);
                }
            }
        }
    }

    // The DOS line rule.
    void line(const int32_t a[2], const int32_t b[2], const uint8_t *c, float d)
    {
        int32_t ex = b[0] - a[0], ey = b[1] - a[1];
        // Level and upright lines are filled from end to end, both ends included; equal ends give
        // one pixel.
        if (ex == 0 || ey == 0) {
            for (int y = std::min(a[1], b[1]); y <= std::max(a[1], b[1]); y++) {
                for (int x = std::min(a[0], b[0]); x <= std::max(a[0], b[0]); x++) {
                    put(x, y, c, d);
                }
            }
            return;
        }
        int ax = std::abs(ex) >= std::abs(ey) ? 0 : 1;
        int mi = 1 - ax;
        const int32_t e[2] = {ex, ey};
        uint32_t major = static_cast<uint32_t>(std::abs(e[ax]));
        uint32_t minor = static_cast<uint32_t>(std::abs(e[mi]));
        // The slope as a fraction of 2^32. An exact diagonal would need 2^32 itself, so it takes
        // the largest value below.
        uint32_t s = major == minor ? 0xffffffffu : static_cast<uint32_t>((static_cast<uint64_t>(minor) << 32) / major);
        for (uint32_t k = 0; k <= major; k++) {
            // Rounds to nearest: with major 4 and minor 1, s is 0x40000000 and k = 0 to 4 give the
            // offsets 0, 0, 1, 1, 1.
            int32_t off = static_cast<int32_t>((static_cast<uint64_t>(k) * s + 0x80000000ull) >> 32);
            int32_t p[2];
            p[ax] = a[ax] + (e[ax] < 0 ? -static_cast<int32_t>(k) : static_cast<int32_t>(k));
            p[mi] = a[mi] + (e[mi] < 0 ? -off : off);
            put(p[0], p[1], c, d);
        }
    }

    int light_of(int fs) const
    {
        const kit_dos_vtx &x = v(fs);
        const float *n = x.normal;
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
            // Marks a face without a normal; level_of turns it into full light.
            return -1;
        }
        int32_t dl[3];
        const float *lp = in->opts.light;
        // With dir set the light is a direction, otherwise a place seen from the fan's first
        // vertex. z changes sign in both cases.
        if (in->opts.dir) {
            dl[0] = rnd(lp[0]);
            dl[1] = rnd(lp[1]);
            dl[2] = rnd(-lp[2]);
        } else {
            int32_t a[3], b[3];
            world(lp, a);
            world(x.pos, b);
            for (int k = 0; k < 3; k++) {
                dl[k] = a[k] - b[k];
            }
        }
        // A light on the vertex itself has no direction and counts as full. This return also keeps
        // m nonzero, which __builtin_clz needs.
        if (dl[0] == 0 && dl[1] == 0 && dl[2] == 0) {
            return 127;
        }
        uint32_t m = 0;
        for (int k = 0; k < 3; k++) {
            m |= static_cast<uint32_t>(std::abs(static_cast<int64_t>(dl[k])));
        }
        // The scale brings the largest component into 128 to 255: 1000 has top bit 9 and is
        // divided by 4, giving 250.
        int tb = 31 - __builtin_clz(m);
        float s = std::ldexp(1.0f, 7 - tb);
        float dv[3] = {static_cast<float>(dl[0]), static_cast<float>(dl[1]), static_cast<float>(dl[2])};
        float c[3];
        for (int k = 0; k < 3; k++) {
            c[k] = std::floor(std::fabs(dv[k]) * s);
        }
        float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The normal is reversed here, because the stored cross product points away from the side
        // that back_facing() lets through.
        float nx = -n[0] / len * 8192.0f;
        float ny = -n[1] / len * 8192.0f;
        float nz = n[2] / len * 8192.0f;
        float dd = dv[0] * nx + dv[1] * ny + dv[2] * nz;
        float dots = std::floor(std::floor(dd) * s);
        float cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
        // L is about 64 times the length of c, and dots about 8192 times that length times the
        // cosine, so the result is near 128 x cosine, negative for light from behind. The floors
        // shape the result, so merging steps would change levels.
        float L = std::floor(1024.0f * std::sqrt(std::floor(cc / 256.0f)));
        if (L == 0) {
            return 127;
        }
        return static_cast<int>(std::trunc(dots / L));
    }

    bool back_facing(int fs) const
    {
        const kit_dos_vtx &x = v(fs);
        const float *n = x.normal;
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
            return false;
        }
        int32_t a[3], e[3];
        world(x.pos, a);
        world(cam->eye, e);
        float dv[3] = {static_cast<float>(a[0] - e[0]), static_cast<float>(a[1] - e[1]), static_cast<float>(a[2] - e[2])};
        float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The view direction from the eye to the first vertex against the reversed normal. An
        // edge-on face gives 0 and counts as a back face.
        float facing = dv[0] * (-n[0] / len) + dv[1] * (-n[1] / len) + dv[2] * (n[2] / len);
        return facing >= 0;
    }

    // The level of kinds 1, 2 and 3, and its float value lf.
    int level_of(int C, int light, int km, float *lf) const
    {
        if (light < 0) {
            light = 127; // no normal: full light
        }
        float amb = in->opts.amb;
        // Ambient light takes its share out of 128: with amb = 64, a light of 127 adds floor(127 x
        // 64 / 128) = 63, and the sum is 127.
        float t1 = std::floor(static_cast<float>(light) * (128.0f - amb) / 128.0f);
        float lv = std::floor(std::floor(static_cast<float>(C) / 2.0f) * (t1 + amb) / 1088.0f);
        int level = static_cast<int>(lv);
        // The same formula without the floors, for blending between two levels; the darkening by
        // distance below isn't taken off it.
        float lt = (static_cast<float>(C) / 2.0f) * (static_cast<float>(light) * (128.0f - amb) / 128.0f + amb) / 1088.0f;
        if (in->opts.fogdist > 0) {
            // One level darker per fogdist of the farthest z: km = 250 and fogdist = 100 give 4000
            // / 100 = 40, and 40 >> 4 = 2 levels.
            level -= idiv(km * 16, static_cast<int32_t>(in->opts.fogdist)) >> 4;
        }
        *lf = std::clamp(lt, 0.0f, 15.0f);
        return std::clamp(level, 0, 15);
    }

    bool accurate(int fs, int tris)
    {
        int flag = -1;
        for (int t = 0; t < tris; t++) {
            // One vertex per triangle is tested, its third.
            const kit_dos_vtx &x = v(fs + 3 * t + 2);
            float c[4];
            clip_of(x.pos, c);
            int f = 0;
            if (c[3] > 0) {
                int32_t cc[3], s[2];
                camera(x.pos, cc);
                camscr(cc, s);
                float gx = (c[0] / c[3] * 0.5f + 0.5f) * static_cast<float>(W);
                float gy = (0.5f - c[1] / c[3] * 0.5f) * static_cast<float>(H);
                float dx = static_cast<float>(s[0]) + 0.5f - gx;
                float dy = static_cast<float>(s[1]) + 0.5f - gy;
                // 1 where the integer pixel's centre lies within 3 pixels of the floating-point
                // projection on both axes.
                f = std::fabs(dx) > 3 || std::fabs(dy) > 3 ? 0 : 1;
            }
            // polygon() picks one sampling method for the whole fan, so its triangles have to
            // agree.
            if (flag >= 0 && f != flag) {
                cannot("a textured polygon whose triangles differ in screen accuracy");
            }
            flag = f;
        }
        return flag == 1;
    }

    static bool uniform(const kit_dos_tex *t, uint8_t *index, bool *opaque)
    {
        for (size_t i = 4; i < t->rgba.size(); i += 4) {
            // Alpha counts as opaque or not, split at 128, so 200 and 255 are alike.
            if (t->rgba[i] != t->rgba[0] || (t->rgba[i + 3] >= 128) != (t->rgba[3] >= 128)) {
                return false;
            }
        }
        *index = t->rgba[0];
        *opaque = t->rgba[3] >= 128;
        return true;
    }

    // The ordinary sample of a polygon whose texture coordinates all lie in
    // one texel's cell (or of a texture of one colour): that texel.
    static bool ordinary(const ref &r, int fs, int tris, const kit_dos_tex *tex, uint8_t *index, bool *opaque)
    {
        if (uniform(tex, index, opaque)) {
            return true;
        }
        int cu = 0, cv = 0;
        for (int t = 0; t < tris; t++) {
            for (int c = 0; c < 3; c++) {
                const float *uv = r.v(fs + 3 * t + c).uv;
                // floor and not a plain cast, so that -0.5 falls into cell -1 and not into cell 0.
                int u = static_cast<int>(std::floor(uv[0])), vv = static_cast<int>(std::floor(uv[1]));
                if (t == 0 && c == 0) {
                    cu = u;
                    cv = vv;
                } else if (u != cu || vv != cv) {
                    return false;
                }
            }
        }
        // Cells outside the texture wrap, negative ones too: -1 & 63 = 63. This needs sizes that
        // are powers of two.
        const uint8_t *px = &tex->rgba[(static_cast<size_t>(cv & (tex->h - 1)) * tex->w + (cu & (tex->w - 1))) * 4];
        *index = px[0];
        *opaque = px[3] >= 128;
        return true;
    }
    bool ordinary(int fs, int tris, const kit_dos_tex *tex, uint8_t *index, bool *opaque) const
    {
        return ordinary(*this, fs, tris, tex, index, opaque);
    }

    // The view depth (-z in view space) of a renderer position.
    float view_depth(const float p[3]) const
    {
        const float *m = cam->view;
        return -(m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]);
    }

    // The DOS texture mapper's texel at pixel (x, y) of the outline g.
    static void ttex(const std::vector<pt> &g, int base, int x, int y, const kit_dos_tex *tex, int *tu, int *tv)
    {
        std::vector<std::array<float, 3>> at(g.size());
        for (size_t i = 0; i < g.size(); i++) {
            float z = static_cast<float>(std::max(g[i].cam[2], 1));
            float u = static_cast<float>(g[i].att[0]);
            float vv = static_cast<float>(g[i].att[1]);
            // u / z, v / z and 1 / z are linear across the screen; base 5 carries these and
            // divides later, while the other case takes u and v themselves as linear.
            at[i] = base == 5 ? std::array<float, 3>{u / z, vv / z, 1.0f / z} : std::array<float, 3>{u, vv, 1.0f};
        }
        span s = span_of(g, y);
        float la[3], lb[3];
        for (int k = 0; k < 3; k++) {
            la[k] = at[s.la][k] + (at[s.lb][k] - at[s.la][k]) * static_cast<float>(s.lt) / static_cast<float>(s.ln);
            lb[k] = at[s.ra][k] + (at[s.rb][k] - at[s.ra][k]) * static_cast<float>(s.rt) / static_cast<float>(s.rn);
        }
        int xl = s.xl >> 16;
        int w = std::max((s.xr >> 16) - xl + 1, 1);
        int k = std::clamp(x - xl, 0, w - 1);
        int32_t c[2];
        if (base == 6) {
            for (int q = 0; q < 2; q++) {
                float stp = (lb[q] - la[q]) / static_cast<float>(w);
                float l0 = la[q] + 32768.0f;
                // The step is cut to a whole 16.16 number before it is multiplied, so its error
                // grows along the row as it would with repeated addition.
                c[q] = wrap32(static_cast<int64_t>(std::trunc(l0)) + static_cast<int64_t>(k) * static_cast<int32_t>(std::trunc(stp)));
            }
        } else {
            float dd[3], p0[3], p1[3];
            // The true division is done at both ends of a run of 16 pixels, and the texel moves
            // linearly between them. The last, shorter run aims at the right edge: with w = 40,
            // pixel 37 is in run 2 at j = 5, spread over 40 & 15 = 8 pixels.
            int r = k >> 4, j = k & 15;
            bool full = r < (w >> 4);
            for (int q = 0; q < 3; q++) {
                dd[q] = (lb[q] - la[q]) * 16.0f / static_cast<float>(w);
                p0[q] = la[q] + dd[q] * static_cast<float>(r);
            }
            for (int q = 0; q < 3; q++) {
                p1[q] = full ? p0[q] + dd[q] : lb[q];
            }
            for (int q = 0; q < 2; q++) {
                int32_t u0 = static_cast<int32_t>(std::trunc(p0[q] / p0[2])) + 32768;
                int32_t u1 = static_cast<int32_t>(std::trunc(p1[q] / p1[2])) + 32768;
                if (full) {
                    c[q] = wrap32(u0 + static_cast<int64_t>(j) * ((u1 - u0) >> 4));
                } else {
                    c[q] = wrap32(u0 + static_cast<int64_t>(j) * idiv(u1 - u0, std::max(w & 15, 1)));
                }
            }
        }
        *tu = (c[0] >> 16) & (tex->w - 1);
        *tv = (c[1] >> 16) & (tex->h - 1);
    }

    void polygon(int fs, int tris, const kit_dos_tex *tex)
    {
        const kit_dos_vtx &x = v(fs);
        // The flat properties come from the fan's first vertex. Kind 0 paints entry base, 1 base
        // plus the light level, 2 a texture, 3 a palette position blended across the face.
        int kind = static_cast<int>(x.colour[0] + 0.5f);
        int base = static_cast<int>(x.colour[1] + 0.5f);
        int C = static_cast<int>(x.colour[2] + 0.5f);
        int texsel = static_cast<int>(std::floor(x.texsel + 0.5f));
        int high = vedge(fs) / 65536;
        // Codes 200 to 299 carry flags for the depth: 1 puts the polygon at the back, 2 takes the
        // average z, 4 the nearest. Without them the farthest z counts.
        int kmode = high >= 200 && high <= 299 ? high - 200 : 0;
        if (high >= 1 && high <= 199) {
            cannot("cockpit pieces");
            return;
        }
        const kit_dos_opts &o = in->opts;
        float rank;
        bool off;
        bool ranked = rank_of(fs, &rank, &off);
        if (off) {
            return;
        }
        // A ranked polygon is drawn whichever way it faces.
        if (!ranked && back_facing(fs)) {
            return;
        }
        bool more;
        std::vector<int> ov = fan_outline(fs, &more);
        int km = INT32_MIN, kn = INT32_MAX;
        std::vector<int32_t> zs;
        for (int vi : ov) {
            int32_t c[3];
            camera(v(vi).pos, c);
            zs.push_back(c[2]);
            km = std::max(km, c[2]);
            kn = std::min(kn, c[2]);
        }
        float d;
        if (ranked) {
            d = rank * 0.5f + 0.5f;
        } else {
            int nz = cam->near_q > 0 ? cam->near_q : 4;
            uint32_t sum = 0, cnt = 0;
            int n = static_cast<int>(zs.size());
            for (int i = 0; i < n; i++) {
                if (zs[i] >= nz) {
                    sum += static_cast<uint32_t>(zs[i]);
                    cnt++;
                }
                // An edge that crosses the near plane adds nz, so the average is that of the
                // clipped outline: z of 2, 10, 10 with nz = 4 give (4 + 10 + 10 + 4) / 4 = 7.
                if ((zs[i] < nz) != (zs[(i + 1) % n] < nz)) {
                    sum += static_cast<uint32_t>(nz);
                    cnt++;
                }
            }
            int avg = cnt ? static_cast<int>(sum / cnt) : 0;
            int key = (kmode & 2) ? avg : ((kmode & 4) ? std::max(kn, nz) : km);
            if (key <= 0 || !o.order) {
                cannot("a polygon without a painter depth");
                return;
            }
            // One depth for the whole polygon, as a painter's order needs. Dividing by 4 takes the
            // key from camera quarters back to world units.
            float v0 = (kmode & 1) ? 0.999998f : ndc_depth_at(static_cast<float>(key) / 4.0f);
            d = v0 * 0.5f + 0.5f;
        }
        if (texsel - 1 != fs || texsel <= 0) {
            cannot("a polygon without a fan start");
            return;
        }
        if (!o.exact) {
            cannot("the exact switch off");
            return;
        }
        if (kind == 4 || kind > 5) {
            cannot("colour kind " + std::to_string(kind));
            return;
        }
        int light = light_of(fs);
        float lf;
        int level = level_of(C, light, km, &lf);
        // The outline.
        int near = dos_near();
        std::vector<pt> g;
        bool anynear = false;
        for (int vi : ov) {
            int32_t c[3];
            camera(v(vi).pos, c);
            const float *uv = v(vi).uv;
            // Whole units become 16.16. Kinds other than 2 put the sum of the two coordinates into
            // one attribute.
            int a0 = kind == 2 ? rnd(uv[0]) * 65536 : rnd(uv[1] + uv[0]) * 65536;
            int a1 = kind == 2 ? rnd(uv[1]) * 65536 : 0;
            pt p = make(c, a0, a1);
            g.push_back(p);
            anynear = anynear || c[2] < near;
            if (gpu_behind(v(vi).pos) && !(near > 0)) {
                cannot("an outline clipped by the GPU's near plane");
                return;
            }
        }
        // The near clip has to come before the screen clip, which reads pixels: those of points at
        // z below 1 are not true projections.
        if (near > 0 && anynear) {
            g = near_outline(g, near);
        } else {
            for (int vi : ov) {
                if (gpu_behind(v(vi).pos)) {
                    cannot("an outline clipped by the GPU's near plane");
                    return;
                }
            }
        }
        if (g.size() >= 3) {
            clip2d(g);
        }
        if (kind == 3) {
            for (pt &p : g) {
                int32_t a = p.att[0];
                // Positions from 48 up keep their ramp of 16, and the place within it is scaled by
                // the level: 63 at level 7 becomes 48 + 15 x 8 / 16 = 55.5. Lower positions stay
                // as they are.
                if (a >= (48 << 16)) {
                    p.att[0] = wrap32(static_cast<int64_t>(static_cast<uint32_t>(a) & 0xfff00000u) +
                                      ((((a >> 16) & 15) * (level + 1)) << 12));
                }
            }
        }
        // The range of the corner values. The smooth look clamps to it, so rounding at the ends of
        // a row can't run into a neighbouring ramp.
        float smin = 1e30f, smax = -1e30f;
        for (const pt &p : g) {
            float sv = static_cast<float>(p.att[0]) / 65536.0f;
            smin = std::min(smin, sv);
            smax = std::max(smax, sv);
        }
        if (g.empty()) {
            return;
        }
        if (kind == 2 && !tex) {
            cannot("a textured polygon without a texture");
            return;
        }
        // The DOS mapper's arithmetic is used when these conditions all hold. Failing one outside
        // the true-colour look, the polygon is accepted if a single texel covers it.
        bool mapped = kind == 2 && (base == 5 || base == 6) && !o.tc && !more && g.size() >= 3 && accurate(fs, tris);
        uint8_t uni = 0;
        bool opaque = true;
        if (kind == 2 && !mapped && !o.tc && !ordinary(fs, tris, tex, &uni, &opaque)) {
            cannot("ordinary sampling of a polygon whose texture coordinates span more than one texel");
            return;
        }
        // Fog of the true-colour look, for polygons square to the view.
        float fogf = -1;
        if (o.tc && o.qvfog[0] > 0.5f) {
            float z0 = view_depth(v(fs).pos);
            for (int t = 0; t < tris; t++) {
                for (int c = 0; c < 3; c++) {
                    // put_tc mixes with one share for the whole polygon, so the depths have to
                    // agree within a thousandth.
                    if (std::fabs(view_depth(v(fs + 3 * t + c).pos) - z0) > 1e-3f * z0) {
                        cannot("fog over a polygon of varying depth");
                        return;
                    }
                }
            }
            float z = std::max(z0, 1.0f);
            float f = o.qvfog[1] == 0 ? 1.0f : 1.0f - std::min(1.0f, z / o.qvfog[1]);
            // With qvfog[3] = 1, half the distance qvfog[1] gives f = 0.5 and a share of 0.5; from
            // the full distance on, the share is 1.
            fogf = 1.0f - f * o.qvfog[3];
        }
        // Set before the pixels are written; -1 clears the share an earlier polygon left.
        fog = fogf;
        int top, ytop, ybot;
        rows(g, &top, &ytop, &ybot);
        // An outline that lies on one row draws nothing.
        if (ytop == ybot) {
            return;
        }
        for (int y = std::max(ytop, 0); y <= std::min(ybot, H - 1); y++) {
            span s = span_of(g, y);
            // The shade at the left end of the row, moved down the edge in whole 16.16 steps, with
            // half a unit added for rounding; sb is the same at the right end.
            int32_t sa = wrap32(g[s.la].att[0] + 32768 + static_cast<int64_t>(s.lt) * idiv(g[s.lb].att[0] - g[s.la].att[0], s.ln));
            int32_t sb = wrap32(g[s.ra].att[0] + 32768 + static_cast<int64_t>(s.rt) * idiv(g[s.rb].att[0] - g[s.ra].att[0], s.rn));
            int x0 = s.xl >> 16;
            int w = (s.xr >> 16) - x0;
            // One step serves two pixels, so the row is split into w / 2 steps, and k >> 1 below
            // picks the pair.
            int32_t step = idiv(sb - sa, std::max(w >> 1, 1));
            int r = y - ytop;
            for (int k = 0; k <= w; k++) {
                int px = x0 + k;
                if (px < 0 || px >= W) {
                    continue;
                }
                if (kind == 0) {
                    o.tc ? put_pal_tc(px, y, base, d) : put(px, y, pal(base), d);
                } else if (kind == 1) {
                    if (o.tc) {
                        // Stopping at 14 keeps the upper neighbour inside the ramp; lf = 15 blends
                        // entries 14 and 15 with the full weight on 15.
                        int l0 = std::min(static_cast<int>(std::floor(lf)), 14);
                        float a[3], b[3], c[3];
                        pal_f(base + l0, a);
                        pal_f(base + l0 + 1, b);
                        for (int q = 0; q < 3; q++) {
                            c[q] = a[q] + (b[q] - a[q]) * (lf - static_cast<float>(l0));
                        }
                        put_tc(px, y, c, d);
                    } else {
                        put(px, y, pal(base + level), d);
                    }
                } else if (kind == 3) {
                    int32_t sh = wrap32(sa + static_cast<int64_t>(k >> 1) * step);
                    if (o.smooth || o.tc) {
                        float c[3];
                        // Taking off 0.25 matches the dithered branch on average: adding nothing
                        // and one half by turns and then cutting the fraction comes to sh - 0.25.
                        pal_mix(std::clamp(static_cast<float>(sh) / 65536.0f - 0.25f, smin, smax), c);
                        put_tc(px, y, c, d);
                    } else {
                        // The checkerboard counts from the left end of the span and the polygon's
                        // top row, not from the corner of the screen.
                        bool even = ((k + r) & 1) == 0;
                        put(px, y, pal((wrap32(static_cast<int64_t>(sh) + (even ? 32767 : 0)) >> 16) & 255), d);
                    }
                } else if (kind == 2) {
                    if (o.tc) {
                        cannot("filtered textures of the true-colour look");
                        return;
                    }
                    uint8_t ti = uni;
                    bool op = opaque;
                    if (mapped) {
                        int tu, tv;
                        ttex(g, base, px, y, tex, &tu, &tv);
                        const uint8_t *t = &tex->rgba[(static_cast<size_t>(tv) * tex->w + tu) * 4];
                        ti = t[0];
                        op = t[3] >= 128;
                    }
                    // A transparent texel leaves both colour and depth alone, so something farther
                    // away can still fill the pixel in a later draw.
                    if (!op) {
                        continue;
                    }
                    // Level 15 is full light and skips the shade table.
                    int index = level == 15 ? ti : shade(level, ti);
                    put(px, y, pal(index), d);
                }
            }
        }
    }

    void put_pal_tc(int x, int y, int index, float d)
    {
        float c[3];
        pal_f(index, c);
        put_tc(x, y, c, d);
    }

    void draw(const kit_dos_draw &dr)
    {
        // Triangles that would run past the draw's count or the end of the stream are not read.
        for (int t = dr.first; t + 2 < dr.first + dr.count && t + 2 < vcount(); t += 3) {
            int high = vedge(t) / 65536;
            if (high >= 400 && high <= 415) {
                // The second triangle of a point or line starts with code 403 or 413 and is passed
                // over, as the first already drew the whole shape.
                if (high == 400 || high == 410) {
                    point_or_line(t);
                }
                continue;
            }
            if ((vfan(t) & 4) == 0) {
                continue; // not the polygon's first triangle
            }
            int tris = 1;
            // Looks for the triangle with the last bit, so the whole fan goes to polygon() at
            // once. A lone triangle carries both bits and stops the count at 1.
            while (!(vfan(t + 3 * (tris - 1)) & 2) && t + 3 * tris + 2 < vcount()) {
                tris++;
            }
            polygon(t, tris, dr.tex);
        }
    }
};

} // namespace

kit_rgb kit_dosref(const kit_dosref_in &in, std::string *why)
{
    ref r;
    r.in = &in;
    r.sc = in.scene;
    r.cam = in.cam;
    r.W = in.cam->width;
    r.H = in.cam->height;
    r.rgb.resize(static_cast<size_t>(r.W) * r.H * 3);
    for (size_t i = 0; i < r.rgb.size(); i += 3) {
        memcpy(&r.rgb[i], in.clear, 3);
    }
    // The depth starts at 1 and put() wants a value below it, hence the ceilings just under 1 in
    // the depth formulas.
    r.depth.assign(static_cast<size_t>(r.W) * r.H, 1.0f);
    for (const kit_dos_draw &d : in.draws) {
        r.draw(d);
    }
    kit_rgb img;
    img.w = r.W;
    img.h = r.H;
    img.px.resize(r.rgb.size());
    // The reference stores the top row first and the returned picture the bottom row first, so the
    // rows are copied in reverse order.
    for (int y = 0; y < r.H; y++) {
        memcpy(&img.px[static_cast<size_t>(r.H - 1 - y) * r.W * 3], &r.rgb[static_cast<size_t>(y) * r.W * 3],
               static_cast<size_t>(r.W) * 3);
    }
    // Receives the first reason given to cannot(), or an empty text if there was none. The picture
    // is returned in both cases, so a caller has to look at why before comparing.
    if (why) {
        *why = r.why;
    }
    return img;
}
