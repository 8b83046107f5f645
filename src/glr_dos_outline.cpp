// glr_dos_outline -- the dos look's polygon outlines, built once per polygon a frame for the fragment stage.
//
// Every value here is the one the dos-look shaders compute in their 32-bit integer arithmetic (which
// wraps): the DOS camera and screen positions of each vertex of a layer, and, for each polygon, its
// outline clipped at the near distance and against the guard band with its attributes (the full-level
// Gouraud shade and the texture coordinates, 16.16). The fragment stage then walks rows and spans only.
#include "glr.h"
#include "glr_internal.h"
#include "rb_shaders.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

// 32-bit arithmetic as the shaders do it: two's complement, wrapping.
int32_t wadd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wsub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t wshl(int32_t a, int n)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}

int32_t sat_i64(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

uint32_t uabs32(int32_t v)
{
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// A signed int32 from a magnitude and a sign, saturated.
int32_t signed_of(uint32_t m, bool neg)
{
    if (neg) {
        return m >= 0x80000000u ? INT32_MIN : -static_cast<int32_t>(m);
    }
    return m >= 0x80000000u ? INT32_MAX : static_cast<int32_t>(m);
}

// trunc(|a| |b| / |c|) with the sign of a x b x c, saturated; 0 when c is 0.
int32_t muldiv(int32_t a, int32_t b, int32_t c)
{
    if (c == 0) {
        return 0;
    }
    uint64_t p = static_cast<uint64_t>(uabs32(a)) * uabs32(b);
    uint32_t uc = uabs32(c);
    uint32_t q = (p >> 32) >= uc ? 0xffffffffu : static_cast<uint32_t>(p / uc);
    return signed_of(q, ((a < 0) != (b < 0)) != (c < 0));
}

// The bit length of an unsigned 64-bit value.
int bits64(uint64_t a)
{
    int n = 0;
    while (a != 0) {
        n++;
        a >>= 1;
    }
    return n;
}

// trunc(|n| / |d|) with the sign of n x d, saturated, n and d 64-bit values
// that wrap; a divisor of more than 32 bits is first brought to 32 bits by
// shifting both right alike.
int32_t div64(uint64_t n, uint64_t d)
{
    if (d == 0) {
        return 0;
    }
    bool nn = static_cast<int64_t>(n) < 0, nd = static_cast<int64_t>(d) < 0;
    bool neg = nn != nd;
    uint64_t un = nn ? 0 - n : n;
    uint64_t ud = nd ? 0 - d : d;
    int extra = bits64(ud) - 32;
    if (extra > 0) {
        un >>= extra;
        ud >>= extra;
    }
    uint32_t d32 = static_cast<uint32_t>(ud);
    if (d32 == 0) {
        return signed_of(0xffffffffu, neg);
    }
    uint32_t q = (un >> 32) >= d32 ? 0xffffffffu : static_cast<uint32_t>(un / d32);
    return signed_of(q, neg);
}

uint64_t mul64(int32_t a, int32_t b)
{
    return static_cast<uint64_t>(static_cast<int64_t>(a) * b);
}

// Arithmetic shift right by n (n <= 0: none), saturated to 32 bits.
int32_t sar64(uint64_t a, int n)
{
    int64_t v = static_cast<int64_t>(a);
    return sat_i64(n > 0 ? v >> n : v);
}

// floor(v + 0.5), as the shaders compute it, saturated.
int32_t rnd(float v)
{
    float f = std::floor(std::clamp(v, -2147483520.0f, 2147483520.0f));
    float frac = v - f;
    int32_t r = static_cast<int32_t>(f);
    return frac >= 0.5f && r < INT32_MAX ? r + 1 : r;
}

struct pt {
    int32_t cam[3];
    int32_t scr[2];
    int32_t att[3]; // full-level shade, u, v (16.16)
};

struct outline {
    pt p[DOS_OUTLINE_MAXP];
    int n;
};

void add(outline *o, const pt &q)
{
    if (o->n < DOS_OUTLINE_MAXP) {
        o->p[o->n++] = q;
    }
}

struct cam_ctx {
    const glr_dos_outline_in *in;
    int32_t eye[3];
    const int32_t *cams; // the camera position of every vertex (3 words each)
};

// R_27(row . d), exact in wrapping 64 bits.
int32_t row_dot(const int32_t row[3], const int32_t d[3])
{
    uint64_t s = mul64(row[0], d[0]) + mul64(row[1], d[1]) + mul64(row[2], d[2]);
    return sar64(s + (1ull << 26), 27);
}

void camera_of(const cam_ctx &c, const float w[3], int32_t out[3])
{
    const int32_t p[3] = {rnd(w[0]), rnd(w[1]), rnd(-w[2])};
    const int32_t d[3] = {wsub(p[0], c.eye[0]), wsub(p[1], c.eye[1]), wsub(p[2], c.eye[2])};
    out[0] = row_dot(c.in->rx, d);
    out[1] = row_dot(c.in->ry, d);
    out[2] = row_dot(c.in->rz, d);
}

// ((c << s) / z + 2) >> 2 on magnitudes with the sign of c, within +-2^30.
int32_t project_q(int32_t c, int32_t s, int32_t z)
{
    uint32_t m = uabs32(c);
    uint32_t sh = static_cast<uint32_t>(std::clamp(s, 0, 31));
    uint64_t num = static_cast<uint64_t>(m) << sh;
    uint32_t uz = static_cast<uint32_t>(std::max(z, 1));
    if ((num >> 32) >= uz) {
        return c < 0 ? -(1 << 30) : (1 << 30);
    }
    uint32_t q = static_cast<uint32_t>(num / uz);
    uint32_t t = c < 0 ? (q >> 2) + (((q & 3u) + 1u) >> 2) : (q >> 2) + (((q & 3u) + 2u) >> 2);
    int32_t r = static_cast<int32_t>(std::min(t, 1u << 30));
    return c < 0 ? -r : r;
}

void screen_of(const glr_dos_outline_in *in, const int32_t cam[3], int32_t out[2])
{
    int32_t z = std::max(cam[2], 1);
    out[0] = (in->width >> 1) + project_q(cam[0], in->shift[0], z);
    out[1] = (in->height >> 1) - project_q(cam[1], in->shift[1], z);
}

// The point of edge a-b at z = near, from the end with the smaller z, its
// attributes alike; equal z gives a's x, y and attributes.
pt near_point(const glr_dos_outline_in *in, const pt &a, const pt &b, int32_t near)
{
    bool bfirst = b.cam[2] < a.cam[2];
    const pt &p0 = bfirst ? b : a;
    const pt &p1 = bfirst ? a : b;
    int32_t dz = wsub(p1.cam[2], p0.cam[2]);
    pt r = a;
    r.cam[2] = near;
    if (dz != 0) {
        int32_t t = wsub(near, p0.cam[2]);
        for (int k = 0; k < 2; k++) {
            r.cam[k] = wadd(p0.cam[k], muldiv(wsub(p1.cam[k], p0.cam[k]), t, dz));
        }
        for (int k = 0; k < 3; k++) {
            r.att[k] = wadd(p0.att[k], muldiv(wsub(p1.att[k], p0.att[k]), t, dz));
        }
    }
    screen_of(in, r.cam, r.scr);
    return r;
}

// Clips the outline at z = near: a vertex at or beyond near is kept, a
// crossing point comes before the vertex that follows it, the closing edge
// last.
void clip_near(const glr_dos_outline_in *in, outline *o, int32_t near)
{
    outline t;
    t.n = 0;
    int n = o->n;
    for (int i = 0; i <= n; i++) {
        int cur = i < n ? i : 0;
        bool front = o->p[cur].cam[2] >= near;
        if (i > 0 && front != (o->p[i - 1].cam[2] >= near)) {
            add(&t, near_point(in, o->p[i - 1], o->p[cur], near));
        }
        if (i < n && front) {
            pt q = o->p[i];
            screen_of(in, q.cam, q.scr);
            add(&t, q);
        }
    }
    *o = t;
}

// The crossing of edge a-b with the guard band's screen line L of axis ax
// (0: x = L, 1: y = L).
pt band_point(const glr_dos_outline_in *in, const pt &pa, const pt &pb, int ax, int32_t L)
{
    bool swap = pb.scr[ax] < pa.scr[ax];
    const pt &e0 = swap ? pb : pa;
    const pt &e1 = swap ? pa : pb;
    const int32_t *a = e0.cam, *b = e1.cam;
    int32_t shift = in->shift[ax];
    int32_t k = ax == 0 ? L - (in->width >> 1) : (in->height >> 1) - L;
    int32_t ca = a[ax];
    int32_t da = wsub(b[ax], ca);
    int32_t dz = wsub(b[2], a[2]);
    uint64_t num = mul64(ca, dz) - mul64(a[2], da);
    uint64_t kd = mul64(wshl(k, 2), dz);
    int64_t kds = shift > 0 ? static_cast<int64_t>(kd) >> shift : static_cast<int64_t>(kd);
    uint64_t den = static_cast<uint64_t>(kds) - static_cast<uint64_t>(static_cast<int64_t>(da));
    int32_t z = den == 0 ? a[2] : div64(num, den);
    z = std::max(z, 1);
    int oa = 1 - ax;
    pt r;
    r.scr[ax] = L;
    r.scr[oa] = wadd(e0.scr[oa], muldiv(wsub(e1.scr[oa], e0.scr[oa]), wsub(L, e0.scr[ax]), wsub(e1.scr[ax], e0.scr[ax])));
    r.cam[2] = z;
    int32_t kx = wsub(r.scr[0], in->width >> 1);
    int32_t ky = wsub(in->height >> 1, r.scr[1]);
    r.cam[0] = sar64(mul64(wshl(kx, 2), z), in->shift[0]);
    r.cam[1] = sar64(mul64(wshl(ky, 2), z), in->shift[1]);
    int32_t ex = wsub(b[0], a[0]);
    int32_t ey = wsub(b[1], a[1]);
    for (int c = 0; c < 3; c++) {
        int32_t q0 = e0.att[c], dq = wsub(e1.att[c], q0);
        int32_t atx = wadd(q0, muldiv(dq, wsub(r.cam[0], a[0]), ex));
        int32_t aty = wadd(q0, muldiv(dq, wsub(r.cam[1], a[1]), ey));
        if (std::abs(static_cast<int64_t>(ex)) > std::abs(static_cast<int64_t>(ey))) {
            r.att[c] = atx;
        } else if (std::abs(static_cast<int64_t>(ey)) > std::abs(static_cast<int64_t>(ex))) {
            r.att[c] = aty;
        } else {
            r.att[c] = wadd(wadd(atx >> 1, aty >> 1), atx & aty & 1);
        }
    }
    return r;
}

bool band_inside(const int32_t s[2], int pass)
{
    switch (pass) {
    case 0:
        return s[0] < 16383;
    case 1:
        return s[0] > -16384;
    case 2:
        return s[1] > -16384;
    default:
        return s[1] < 16383;
    }
}

// The guard band: when any point lies outside -16383..16382 on either axis,
// the outline is clipped against x = 16383, x = -16384, y = -16384 and
// y = 16383 in turn.
void clip_band(const glr_dos_outline_in *in, outline *o)
{
    bool outside = false;
    for (int i = 0; i < o->n; i++) {
        const int32_t *s = o->p[i].scr;
        outside = outside || s[0] < -16383 || s[0] > 16382 || s[1] < -16383 || s[1] > 16382;
    }
    if (!outside) {
        return;
    }
    static const int32_t LINES[4] = {16383, -16384, -16384, 16383};
    for (int pass = 0; pass < 4; pass++) {
        int ax = pass < 2 ? 0 : 1;
        outline t;
        t.n = 0;
        int n = o->n;
        for (int i = 0; i <= n; i++) {
            int cur = i < n ? i : 0;
            bool in_ = band_inside(o->p[cur].scr, pass);
            if (i > 0 && in_ != band_inside(o->p[i - 1].scr, pass)) {
                add(&t, band_point(in, o->p[i - 1], o->p[cur], ax, LINES[pass]));
            }
            if (i < n && in_) {
                add(&t, o->p[i]);
            }
        }
        *o = t;
    }
}

int edge_of(const glr_vertex &v)
{
    return static_cast<int>(glr_edge_code(v.edge));
}

// The near distance of a polygon (quarter units): 32 for cockpit pieces, else
// the frame's near distance with painter's order on, else 0.
int32_t near_of(const glr_dos_outline_in *in, int high)
{
    if (high >= 1 && high <= 199) {
        return 32;
    }
    return in->order ? in->near_q : 0;
}

// Whether the GPU's clip position of p lies in front of its near plane
// (z >= -w) beyond doubt: the float sums the shaders make cannot turn the
// sign of a margin this wide.
bool surely_in_front(const float m[16], const float p[3])
{
    double zw = 0, mag = 0;
    for (int k = 0; k < 4; k++) {
        double c = k < 3 ? p[k] : 1.0;
        double tz = static_cast<double>(m[4 * k + 2]) * c, tw = static_cast<double>(m[4 * k + 3]) * c;
        zw += tz + tw;
        mag += std::fabs(tz) + std::fabs(tw);
    }
    return zw > mag * 1e-5;
}

// The screen box of a near-clipped outline, clamped to -below..size + beyond
// on each axis, as the vertex stage covers it (left above right when empty).
void box_of(const glr_dos_outline_in *in, const outline &o, int32_t below, int32_t beyond, int32_t box[4])
{
    box[0] = box[1] = 0;
    box[2] = box[3] = -1;
    if (o.n == 0) {
        return;
    }
    int32_t lo[2] = {INT32_MAX, INT32_MAX}, hi[2] = {INT32_MIN, INT32_MIN};
    for (int i = 0; i < o.n; i++) {
        for (int k = 0; k < 2; k++) {
            lo[k] = std::min(lo[k], o.p[i].scr[k]);
            hi[k] = std::max(hi[k], o.p[i].scr[k]);
        }
    }
    const int32_t size[2] = {in->width, in->height};
    for (int k = 0; k < 2; k++) {
        box[k] = std::clamp(lo[k], -below, size[k] + beyond);
        box[2 + k] = std::clamp(hi[k], -below, size[k] + beyond);
    }
}

// The fan code of the triangle starting at vertex i: 1 + 2 (last) + 4 (first).
int fan_of(const glr_vertex *v, int i)
{
    return (edge_of(v[i]) % 32) / 3;
}

// The outline of the fan starting at vertex fs: that vertex, the next, then
// each triangle's third vertex, up to the triangle with the last bit (closed)
// or 16 triangles; their number.
int fan_outline(const glr_vertex *v, int count, int fs, int ov[18], bool *closed)
{
    int n = 0;
    *closed = false;
    for (int t = 0; t < 16; t++) {
        int b = fs + 3 * t;
        if (b + 2 >= count) {
            *closed = true;
            break;
        }
        if (t == 0) {
            ov[0] = b;
            ov[1] = b + 1;
            n = 2;
        }
        ov[n++] = b + 2;
        if ((fan_of(v, b) & 2) != 0) {
            *closed = true;
            break;
        }
    }
    return n;
}

// The outline record of the polygon or line whose first vertex is fs.
// Returns its flags; o receives the outline, box the screen box the vertex
// stage covers for a line or a near-clipped polygon.
int record_of(const glr_dos_outline_in *in, const cam_ctx &cc, const glr_vertex *v, int count, int fs,
              outline *o, int32_t box[4])
{
    box[0] = box[1] = 0;
    box[2] = box[3] = -1;
    const glr_vertex &f = v[fs];
    int kind = static_cast<int>(f.color[0] + 0.5f);
    int32_t near = near_of(in, edge_of(f) / 65536);
    o->n = 0;
    if (kind == 5) {
        pt a = {}, b = {};
        camera_of(cc, f.pos, a.cam);
        camera_of(cc, f.normal, b.cam);
        o->p[0] = a;
        o->p[1] = b;
        o->n = 2;
        clip_near(in, o, std::max(near, 1));
        box_of(in, *o, 1, 0, box);
        if (o->n >= 1) {
            clip_band(in, o);
        }
        return DOS_OUTLINE_LINE | DOS_OUTLINE_EXACT;
    }
    if (!in->exact) {
        return 0;
    }
    int ov[18];
    bool closed = false;
    int n = fan_outline(v, count, fs, ov, &closed);
    bool anynear = false, front = true;
    for (int i = 0; i < n; i++) {
        const glr_vertex &q = v[ov[i]];
        pt &p = o->p[i];
        memcpy(p.cam, cc.cams + 3 * static_cast<size_t>(ov[i]), sizeof p.cam);
        float a = q.uv[1] + q.uv[0];
        p.att[0] = wshl(rnd(a), 16);
        p.att[1] = wshl(rnd(q.uv[0]), 16);
        p.att[2] = wshl(rnd(q.uv[1]), 16);
        anynear = anynear || p.cam[2] < near;
        front = front && surely_in_front(in->mvp, q.pos);
    }
    o->n = n;
    int flags = DOS_OUTLINE_EXACT | (closed ? 0 : DOS_OUTLINE_MORE);
    if (near > 0 && anynear) {
        clip_near(in, o, near);
        box_of(in, *o, 2, 2, box);
        flags |= DOS_OUTLINE_NEAR;
    } else {
        for (int i = 0; i < n; i++) {
            screen_of(in, o->p[i].cam, o->p[i].scr);
        }
        flags |= front ? DOS_OUTLINE_FRONT : 0;
    }
    if (o->n >= 3) {
        clip_band(in, o);
    }
    return flags;
}

// |n| / |d| with the sign of n x d; 0 when d is 0.
int32_t idiv(int32_t n, int32_t d)
{
    if (d == 0) {
        return 0;
    }
    return signed_of(uabs32(n) / uabs32(d), (n < 0) != (d < 0));
}

// One chain's edge from the top point, stepped down the rows: the edge row y
// uses (horizontal edges skipped, the bottom row on the edge of the row
// above), its points, row count and x step, worked out once per edge. Rows
// only go down, so the edge only moves on along the chain.
struct chain_walk {
    const outline *o;
    int dir;
    int i, j, steps;
    int32_t nr, step;
};

// The edge's x step in 16.16 a row: (dx / n) x 65536 + ((dx mod n) x 65536)
// / n, both truncating.
int32_t edge_step(const outline &o, int i, int j, int32_t nr)
{
    int32_t dx = wsub(o.p[j].scr[0], o.p[i].scr[0]);
    int32_t q = idiv(dx, nr);
    int32_t r = wsub(dx, static_cast<int32_t>(static_cast<uint32_t>(q) * static_cast<uint32_t>(nr)));
    return wadd(static_cast<int32_t>(static_cast<uint32_t>(q) * 65536u), muldiv(r, 65536, nr));
}

void chain_start(chain_walk *c, const outline &o, int top, int dir)
{
    c->o = &o;
    c->dir = dir;
    c->i = top;
    c->j = (top + dir + o.n) % o.n;
    c->steps = 0;
    c->nr = std::max(wsub(o.p[c->j].scr[1], o.p[c->i].scr[1]), 1);
    c->step = edge_step(o, c->i, c->j, c->nr);
}

// Moves the walk to the edge of row y (at most 20 edges past the top, as the
// walk from the top does it); rows come in increasing order.
void chain_to(chain_walk *c, int32_t ytop, int32_t ybot, int32_t y)
{
    const outline &o = *c->o;
    int n = o.n;
    int32_t ey = (y == ybot && ybot > ytop) ? y - 1 : y;
    bool moved = false;
    while (c->steps < 20 && ey >= o.p[c->j].scr[1]) {
        c->i = c->j;
        c->j = (c->j + c->dir + n) % n;
        c->steps++;
        moved = true;
    }
    if (moved) {
        c->nr = std::max(wsub(o.p[c->j].scr[1], o.p[c->i].scr[1]), 1);
        c->step = edge_step(o, c->i, c->j, c->nr);
    }
}

// The walk's edge x in 16.16 at row y.
int32_t chain_x(const chain_walk &c, int32_t y)
{
    const outline &o = *c.o;
    int32_t t = wsub(y, o.p[c.i].scr[1]);
    int32_t x = wadd(wshl(o.p[c.i].scr[0], 16), 32768);
    return wadd(x, static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(c.step)));
}

// The rows of the outline the fragment stage can meet (a fragment's row,
// 0..height - 1, clamped into the outline's top..bottom): the top and bottom
// rows, the first row kept and their number, then per row the left and right
// edges' x (16.16) and their points, row offsets and row counts.
int64_t rows_words(const glr_dos_outline_in *in, const outline &o, int32_t *out)
{
    if (o.n < 1) {
        return 0;
    }
    int top = 0;
    int32_t ytop = INT32_MAX, ybot = INT32_MIN;
    for (int i = 0; i < o.n; i++) {
        if (o.p[i].scr[1] <= ytop) {
            ytop = o.p[i].scr[1];
            top = i;
        }
        ybot = std::max(ybot, o.p[i].scr[1]);
    }
    int32_t y0 = std::clamp(0, ytop, ybot), y1 = std::clamp(std::max(in->height - 1, 0), ytop, ybot);
    int64_t rows = static_cast<int64_t>(y1) - y0 + 1;
    if (out) {
        out[0] = ytop;
        out[1] = ybot;
        out[2] = y0;
        out[3] = static_cast<int32_t>(rows);
        chain_walk a, b;
        chain_start(&a, o, top, -1);
        chain_start(&b, o, top, 1);
        for (int64_t k = 0; k < rows; k++) {
            int32_t y = static_cast<int32_t>(y0 + k);
            chain_to(&a, ytop, ybot, y);
            chain_to(&b, ytop, ybot, y);
            int32_t xa = chain_x(a, y), xb = chain_x(b, y);
            bool swap = xb < xa;
            const chain_walk &l = swap ? b : a, &r = swap ? a : b;
            int32_t *w = out + DOS_OUTLINE_ROWHEAD + DOS_OUTLINE_RSTRIDE * k;
            w[0] = swap ? xb : xa;
            w[1] = swap ? xa : xb;
            w[2] = l.i | (l.j << 8) | (r.i << 16) | (r.j << 24);
            w[3] = wsub(y, o.p[l.i].scr[1]);
            w[4] = l.nr;
            w[5] = wsub(y, o.p[r.i].scr[1]);
            w[6] = r.nr;
        }
    }
    return DOS_OUTLINE_ROWHEAD + DOS_OUTLINE_RSTRIDE * rows;
}

// A float as the shaders turn it into an integer (truncating): values outside the 32-bit range, and
// NaN, give INT32_MIN.
int32_t f2i(float f)
{
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(f);
}

// The mapper's attributes of outline point i: perspective (u / z, v / z, 1 / z), affine (u, v, 1).
void map_attr(const outline &o, int i, bool persp, float out[3])
{
    const pt &p = o.p[std::clamp(i, 0, DOS_OUTLINE_MAXP - 1)];
    float z = static_cast<float>(std::max(p.cam[2], 1));
    float u = static_cast<float>(p.att[1]);
    float v = static_cast<float>(p.att[2]);
    out[0] = persp ? u / z : u;
    out[1] = persp ? v / z : v;
    out[2] = persp ? 1.0f / z : 1.0f;
}

int32_t float_word(float f)
{
    int32_t w;
    memcpy(&w, &f, sizeof w);
    return w;
}

// The texture mapper's values of each row of rows (the words rows_words wrote), in the fragment
// stage's float arithmetic: the attributes a0 + (a1 - a0) x t / n of the left edge (la) and d = (right
// - left) x 16 / w, the 16-pixel run's step (three floats each); then for an affine span (base 6) the
// start trunc(la + 32768) and step trunc((right - left) / w) of the coordinates, for a perspective one
// (base 5) those of its last, partial run: its start u0 = trunc(p / p.z) + 32768 at p = la + d x (w >>
// 4) and its step (u1 - u0) / max(w & 15, 1) with u1 that of the right edge (16.16 integers, two each).
void map_words(const outline &o, bool persp, const int32_t *rows, int32_t *out)
{
    int32_t count = rows[3];
    for (int32_t k = 0; k < count; k++) {
        const int32_t *w = rows + DOS_OUTLINE_ROWHEAD + DOS_OUTLINE_RSTRIDE * k;
        int32_t e = w[2];
        float a0[3], a1[3], b0[3], b1[3], la[3], lb[3], dd[3];
        map_attr(o, e & 255, persp, a0);
        map_attr(o, (e >> 8) & 255, persp, a1);
        map_attr(o, (e >> 16) & 255, persp, b0);
        map_attr(o, (e >> 24) & 255, persp, b1);
        float lt = static_cast<float>(w[3]), ln = static_cast<float>(w[4]);
        float rt = static_cast<float>(w[5]), rn = static_cast<float>(w[6]);
        int32_t xl = w[0] >> 16;
        int32_t span = std::max(wadd(wsub(w[1] >> 16, xl), 1), 1);
        float fw = static_cast<float>(span);
        for (int c = 0; c < 3; c++) {
            la[c] = a0[c] + (a1[c] - a0[c]) * lt / ln;
            lb[c] = b0[c] + (b1[c] - b0[c]) * rt / rn;
            dd[c] = persp ? (lb[c] - la[c]) * 16.0f / fw : 0.0f;
        }
        int32_t A[2] = {0, 0}, B[2] = {0, 0};
        if (!persp) {
            for (int c = 0; c < 2; c++) {
                A[c] = f2i(std::trunc(la[c] + 32768.0f));
                B[c] = f2i(std::trunc((lb[c] - la[c]) / fw));
            }
            la[0] = la[1] = 0.0f;
            la[2] = 1.0f;
        } else if ((span & 15) != 0) {
            float r = static_cast<float>(span >> 4);
            float p0[3];
            for (int c = 0; c < 3; c++) {
                p0[c] = la[c] + dd[c] * r;
            }
            int32_t m = std::max(span & 15, 1);
            for (int c = 0; c < 2; c++) {
                int32_t u0 = wadd(f2i(std::trunc(p0[c] / p0[2])), 32768);
                int32_t u1 = wadd(f2i(std::trunc(lb[c] / lb[2])), 32768);
                A[c] = u0;
                B[c] = idiv(wsub(u1, u0), m);
            }
        }
        int32_t *m = out + DOS_OUTLINE_MSTRIDE * k;
        for (int c = 0; c < 3; c++) {
            m[c] = float_word(la[c]);
            m[3 + c] = float_word(dd[c]);
        }
        m[6] = A[0];
        m[7] = A[1];
        m[8] = B[0];
        m[9] = B[1];
    }
}

// Whether every point of a polygon's outline lies two columns or more left or
// right of the screen: then its spans cover no fragment's pixel, and its rows
// are left out (a fragment without rows is covered by none).
bool beside_screen(const glr_dos_outline_in *in, const outline &o)
{
    if (o.n < 1) {
        return false;
    }
    bool left = true, right = true;
    for (int i = 0; i < o.n; i++) {
        left = left && o.p[i].scr[0] < -1;
        right = right && o.p[i].scr[0] > in->width;
    }
    return left || right;
}

bool reserve(glr_dos_outlines *t, int64_t len)
{
    if (len > INT32_MAX) {
        return false;
    }
    if (len <= t->cap) {
        return true;
    }
    int64_t cap = std::max<int64_t>(t->cap, 4096);
    while (cap < len) {
        cap *= 2;
    }
    cap = std::min<int64_t>(cap, INT32_MAX);
    void *p = realloc(t->data, sizeof(int32_t) * static_cast<size_t>(cap));
    if (!p) {
        return false;
    }
    t->data = static_cast<int32_t *>(p);
    t->cap = static_cast<int>(cap);
    return true;
}

// Whether the table holds an entry for every vertex of the stream: the small
// programs' vertex stage reads each vertex's screen position from it.
bool table_covers(const glr_dos_route *in)
{
    return in->table_len >= 1 + static_cast<int64_t>(DOS_OUTLINE_VSTRIDE) * in->count && in->table[0] == in->count;
}

// Whether the light level of the stream triangle whose first vertex is i
// needs no per-fragment normal: its first vertex (whose flat values the
// fragments take) is a polygon's with a normal, which the vertex stage lights
// (not a screen quad nor a DOS point or line), or none of its vertices has a
// normal (full light). The vertex stage culls each vertex by its own normal
// and lights only those it keeps, so a triangle whose vertices carry
// different normals (models with stored vertex normals) may be drawn from a
// culled first vertex without a light: the fragments light it.
bool vertex_stage_light(const glr_vertex *v, int i)
{
    auto has_normal = [](const glr_vertex &p) {
        return p.normal[0] != 0.0f || p.normal[1] != 0.0f || p.normal[2] != 0.0f;
    };
    const glr_vertex &f = v[i];
    if (!has_normal(f)) {
        return !has_normal(v[i + 1]) && !has_normal(v[i + 2]);
    }
    for (int c = 1; c < 3; c++) {
        if (memcmp(v[i + c].normal, f.normal, sizeof f.normal) != 0) {
            return false;
        }
    }
    int e = edge_of(f);
    int high = e / 65536;
    int low = (e - 65536 * high) % 2048;
    return low < 1024 && !(high >= 400 && high <= 415);
}

// The program of the stream triangle whose first vertex is i (dos colours on,
// a stream the table covers).
int triangle_program(const glr_dos_route *in, int i)
{
    int n = in->count;
    if (i < 0 || i + 2 >= n) {
        return RB_PROGRAM_WORLD_DOS;
    }
    const glr_vertex &v = in->v[i];
    // The painter depth of high-colour polygons (edge codes 300..399) is the
    // whole program's alone.
    for (int c = 0; c < 3; c++) {
        int high = edge_of(in->v[i + c]) / 65536;
        if (high >= 300 && high <= 399) {
            return RB_PROGRAM_WORLD_DOS;
        }
    }
    // The fragment stage reads the kind from the interpolated colour.
    if (in->v[i + 1].color[0] != v.color[0] || in->v[i + 2].color[0] != v.color[0]) {
        return RB_PROGRAM_WORLD_DOS;
    }
    int kind = static_cast<int>(v.color[0] + 0.5f);
    int fs = static_cast<int>(std::floor(v.texsel + 0.5f)) - 1;
    bool fan = fs >= 0 && fs < n;
    bool walk = kind == 5 || (fan && (kind == 3 || (in->exact != 0 && kind >= 0 && kind <= 2)));
    if (walk && fan) {
        const int32_t *t = in->table;
        int64_t at = 1 + static_cast<int64_t>(DOS_OUTLINE_VSTRIDE) * fs + 3;
        int32_t rec = in->table_len > 0 && fs < t[0] && at < in->table_len ? t[at] : -1;
        if (rec < 0 || rec >= in->table_len) {
            return RB_PROGRAM_WORLD_DOS;
        }
        int flags = t[rec];
        bool line = kind == 5;
        if (((flags & DOS_OUTLINE_LINE) != 0) != line || (flags & DOS_OUTLINE_EXACT) == 0 ||
            (!line && (flags & (DOS_OUTLINE_NEAR | DOS_OUTLINE_FRONT)) == 0)) {
            return RB_PROGRAM_WORLD_DOS;
        }
        // The palette texture program maps from the rows' mapper values alone.
        int base = static_cast<int>(v.color[1] + 0.5f);
        if (kind == 2 && in->tc == 0 && (base == 5 || base == 6) && rec + 3 < in->table_len && t[rec + 3] >= 0) {
            int want = base == 5 ? DOS_OUTLINE_MAP5 : DOS_OUTLINE_MAP6;
            if (in->v[i + 1].color[1] != v.color[1] || in->v[i + 2].color[1] != v.color[1] ||
                (flags & want) == 0) {
                return RB_PROGRAM_WORLD_DOS;
            }
        }
    }
    // The lit programs take the light level from the vertex stage.
    if ((kind == 1 || kind == 2) && !vertex_stage_light(in->v, i)) {
        return RB_PROGRAM_WORLD_DOS;
    }
    bool tc = in->tc != 0;
    switch (kind) {
    case 0:
    case 1:
        return tc ? RB_PROGRAM_DOS_FLAT_TC : RB_PROGRAM_DOS_FLAT;
    case 2:
        return tc ? RB_PROGRAM_DOS_TEX_TC : RB_PROGRAM_DOS_TEX;
    case 3:
        return RB_PROGRAM_DOS_GOURAUD;
    case 4:
        return tc ? RB_PROGRAM_DOS_UNLIT_TC : RB_PROGRAM_DOS_UNLIT;
    case 5:
        return RB_PROGRAM_DOS_LINE;
    default:
        return RB_PROGRAM_WORLD_DOS;
    }
}

// The vertex stage's values of the polygon of each triangle (words 4..8 of
// each vertex, the screen positions and camera z already in place): the
// polygon's first vertex, back along the fan to the triangle with the first
// bit as far as 16 triangles; its outline (that vertex, the next, then each
// triangle's third vertex, up to the one with the last bit, 16 at most) and
// their count; the farthest and nearest camera z over the outline; and the
// average of the painter key: the z of each vertex at or beyond the near
// distance, and the near distance at each edge crossing it, summed in 32 bits.
void polygon_words(const glr_vertex *v, int count, const glr_dos_outline_in *in, int32_t *d)
{
    const int32_t nz = in->near_q > 0 ? in->near_q : 4;
    for (int t0 = 0; 3 * t0 < count; t0++) {
        int t = t0;
        for (int s = 0; s < 16; s++) {
            if (t <= 0 || (fan_of(v, t * 3) & 4) != 0) {
                break;
            }
            t--;
        }
        int first = t * 3;
        int ov[18];
        bool closed;
        int n = fan_outline(v, count, first, ov, &closed);
        int32_t km = INT32_MIN, kn = INT32_MAX;
        uint32_t sum = 0, cnt = 0;
        for (int k = 0; k < n; k++) {
            int32_t z = d[1 + DOS_OUTLINE_VSTRIDE * ov[k] + 2];
            int32_t zn = d[1 + DOS_OUTLINE_VSTRIDE * ov[(k + 1) % n] + 2];
            km = std::max(km, z);
            kn = std::min(kn, z);
            if (z >= nz) {
                sum += static_cast<uint32_t>(z);
                cnt++;
            }
            if ((z < nz) != (zn < nz)) {
                sum += static_cast<uint32_t>(nz);
                cnt++;
            }
        }
        const int32_t words[5] = {first, n, km, kn, cnt > 0 ? static_cast<int32_t>(sum / cnt) : 0};
        for (int i = 3 * t0; i < std::min(3 * t0 + 3, count); i++) {
            memcpy(d + 1 + DOS_OUTLINE_VSTRIDE * i + 4, words, sizeof words);
        }
    }
}

} // namespace

int dos_program_run(const glr_dos_route *in, int first, int end, int *program)
{
    if (in->horizon) {
        *program = RB_PROGRAM_DOS_HORIZON;
        return end;
    }
    if (!in->dos) {
        *program = RB_PROGRAM_DOS_SHADE;
        return end;
    }
    if (!in->v || in->shade || !table_covers(in)) {
        *program = RB_PROGRAM_WORLD_DOS;
        return end;
    }
    int p = triangle_program(in, first);
    int i = first + 3;
    while (i < end && triangle_program(in, i) == p) {
        i += 3;
    }
    *program = p;
    return std::min(i, end);
}

int dos_outline_table(const glr_vertex *v, int count, const glr_dos_outline_in *in, glr_dos_outlines *table)
{
    table->len = 0;
    count = std::max(count, 0);
    int64_t head = 1 + static_cast<int64_t>(DOS_OUTLINE_VSTRIDE) * count;
    if (!reserve(table, head)) {
        return -1;
    }
    if (count > table->cams_cap) {
        void *p = realloc(table->cams, sizeof(int32_t) * 3 * static_cast<size_t>(count));
        if (!p) {
            return -1;
        }
        table->cams = static_cast<int32_t *>(p);
        table->cams_cap = count;
    }
    int32_t *d = table->data;
    d[0] = count;
    cam_ctx cc = {in, {rnd(in->eye[0]), rnd(in->eye[1]), rnd(-in->eye[2])}, table->cams};
    for (int i = 0; i < count; i++) {
        int32_t *e = d + 1 + DOS_OUTLINE_VSTRIDE * i;
        int32_t *cam = table->cams + 3 * static_cast<size_t>(i), scr[2];
        camera_of(cc, v[i].pos, cam);
        screen_of(in, cam, scr);
        e[0] = scr[0];
        e[1] = scr[1];
        e[2] = cam[2];
        e[3] = -1;
    }
    polygon_words(v, count, in, d);
    int64_t len = head;
    for (int i = 0; i < count; i++) {
        int fs = static_cast<int>(std::lround(v[i].texsel)) - 1;
        if (v[i].texsel <= 0.5f || fs < 0 || fs >= count || d[1 + DOS_OUTLINE_VSTRIDE * fs + 3] != -1) {
            continue;
        }
        outline o;
        int32_t box[4];
        int flags = record_of(in, cc, v, count, fs, &o, box);
        if (flags == 0) {
            d[1 + DOS_OUTLINE_VSTRIDE * fs + 3] = -2;
            continue;
        }
        int64_t rows_at = len + DOS_OUTLINE_HEAD + DOS_OUTLINE_PSTRIDE * o.n;
        bool rowless = (flags & DOS_OUTLINE_LINE) == 0 && beside_screen(in, o);
        int64_t rows = rowless ? 0 : rows_words(in, o, nullptr);
        int kind = static_cast<int>(v[fs].color[0] + 0.5f), base = static_cast<int>(v[fs].color[1] + 0.5f);
        bool map = rows > 0 && kind == 2 && (base == 5 || base == 6);
        int64_t mrows = map ? DOS_OUTLINE_MSTRIDE * ((rows - DOS_OUTLINE_ROWHEAD) / DOS_OUTLINE_RSTRIDE) : 0;
        if (map) {
            flags |= base == 5 ? DOS_OUTLINE_MAP5 : DOS_OUTLINE_MAP6;
        }
        if (!reserve(table, rows_at + rows + mrows)) {
            return -1;
        }
        d = table->data;
        d[1 + DOS_OUTLINE_VSTRIDE * fs + 3] = static_cast<int32_t>(len);
        int32_t *r = d + len;
        r[0] = flags;
        r[1] = near_of(in, edge_of(v[fs]) / 65536);
        r[2] = o.n;
        r[3] = rows > 0 ? static_cast<int32_t>(rows_at) : -1;
        memcpy(r + 4, box, sizeof box);
        for (int k = 0; k < o.n; k++) {
            int32_t *p = r + DOS_OUTLINE_HEAD + DOS_OUTLINE_PSTRIDE * k;
            p[0] = o.p[k].scr[0];
            p[1] = o.p[k].scr[1];
            p[2] = o.p[k].att[0];
            p[3] = o.p[k].att[1];
            p[4] = o.p[k].att[2];
            p[5] = o.p[k].cam[2];
        }
        if (rows > 0) {
            rows_words(in, o, d + rows_at);
        }
        if (map) {
            map_words(o, base == 5, d + rows_at, d + rows_at + rows);
        }
        len = rows_at + rows + mrows;
    }
    table->len = static_cast<int>(len);
    return 0;
}

void dos_outlines_free(glr_dos_outlines *table)
{
    if (table) {
        free(table->data);
        free(table->cams);
        *table = {};
    }
}
