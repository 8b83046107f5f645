// The DOS renderer's integer arithmetic for the dos-look shaders: exact 64-bit
// helpers on 32-bit integers, the fixed-point camera and projection, the near
// clip and the guard band. Both stages include it after world_blocks.glsl;
// the includer defines DOS_VTX as the name of its view of the layer's vertex
// stream (13 floats a vertex).
//
// The camera rows u_dos_rx, u_dos_ry, u_dos_rz are the scaled rows of the
// painter's list as integers (3.29 times the projection factor), so every
// camera coordinate here equals the one the processor's list computes.
// Arithmetic that must match the processor is kept in integers; the float
// values that feed colours are marked precise so that no driver contracts
// them into fused multiply-adds.

// ---------------------------------------------------------------------------
// 64-bit values: uvec2(low, high), two's complement

uvec2 i64_from(int v)
{
    return uvec2(uint(v), v < 0 ? 0xffffffffu : 0u);
}

uvec2 i64_add(uvec2 a, uvec2 b)
{
    uint carry;
    uint lo = uaddCarry(a.x, b.x, carry);
    return uvec2(lo, a.y + b.y + carry);
}

uvec2 i64_neg(uvec2 a)
{
    return i64_add(uvec2(~a.x, ~a.y), uvec2(1u, 0u));
}

uvec2 i64_sub(uvec2 a, uvec2 b)
{
    return i64_add(a, i64_neg(b));
}

bool i64_isneg(uvec2 a)
{
    return (a.y & 0x80000000u) != 0u;
}

uvec2 i64_abs(uvec2 a)
{
    return i64_isneg(a) ? i64_neg(a) : a;
}

// The 64-bit product of two unsigned 32-bit values.
uvec2 dos_mul64(uint a, uint b)
{
    uint hi, lo;
    umulExtended(a, b, hi, lo);
    return uvec2(lo, hi);
}

// The 64-bit product of two signed 32-bit values.
uvec2 i64_mul(int a, int b)
{
    int hi, lo;
    imulExtended(a, b, hi, lo);
    return uvec2(uint(lo), uint(hi));
}

// a <= b, unsigned.
bool dos_le64(uvec2 a, uvec2 b)
{
    return a.y < b.y || (a.y == b.y && a.x <= b.x);
}

// A signed 64-bit value as int32, saturated.
int i64_sat(uvec2 a)
{
    int hi = int(a.y);
    if (hi == (int(a.x) >> 31)) {
        return int(a.x);
    }
    return hi < 0 ? int(0x80000000u) : 0x7fffffff;
}

// Arithmetic shift right by n (0..31), 64-bit result.
uvec2 i64_sar64(uvec2 a, int n)
{
    if (n <= 0) {
        return a;
    }
    return uvec2((a.x >> uint(n)) | (a.y << uint(32 - n)), uint(int(a.y) >> uint(n)));
}

// Arithmetic shift right by n (1..31), saturated to 32 bits.
int i64_sar(uvec2 a, int n)
{
    return i64_sat(i64_sar64(a, n));
}

// The DOS rounding R_n of a 64-bit value: (x >> n) + bit n-1, that is
// (x + 2^(n-1)) >> n; saturated to 32 bits.
int i64_round(uvec2 a, int n)
{
    return i64_sar(i64_add(a, uvec2(1u << (n - 1), 0u)), n);
}

uint dos_uabs(int v)
{
    return v < 0 ? 0u - uint(v) : uint(v);
}

// A signed int32 from a magnitude and a sign, saturated.
int dos_signed(uint m, bool neg)
{
    if (neg) {
        return m >= 0x80000000u ? int(0x80000000u) : -int(m);
    }
    return m >= 0x80000000u ? 0x7fffffff : int(m);
}

// A signed 64-bit value as a float (rounded).
float i64_float(uvec2 a)
{
    bool neg = i64_isneg(a);
    uvec2 m = neg ? i64_neg(a) : a;
    float f = float(m.y) * 4294967296.0 + float(m.x);
    return neg ? -f : f;
}

// n / d for n < d x 2^32 (the quotient fits 32 bits), exact: the quotient is
// estimated in float, refined once from the exact remainder and corrected
// until q x d <= n < (q + 1) x d.
uint dos_udiv64(uvec2 n, uint d)
{
    if (d == 0u) {
        return 0u;
    }
    precise float fd = float(d);
    precise float qf = (float(n.y) * 4294967296.0 + float(n.x)) / fd;
    uint q = qf >= 4294967040.0 ? 4294967040u : uint(max(qf, 0.0));
    // r = n - q d, then the second estimate from it.
    uvec2 r = i64_sub(n, dos_mul64(q, d));
    precise float cf = i64_float(r) / fd;
    int c = int(clamp(trunc(cf), -1073741824.0, 1073741824.0));
    if (c < 0) {
        uint m = uint(-c);
        q = m > q ? 0u : q - m;
    } else {
        uint m = uint(c);
        q = m > 0xffffffffu - q ? 0xffffffffu : q + m;
    }
    r = i64_sub(n, dos_mul64(q, d));
    for (int i = 0; i < 4; i++) {
        if (i64_isneg(r) && q > 0u) {
            q--;
            r = i64_add(r, uvec2(d, 0u));
        } else if (!i64_isneg(r) && dos_le64(uvec2(d, 0u), r) && q < 0xffffffffu) {
            q++;
            r = i64_sub(r, uvec2(d, 0u));
        }
    }
    return q;
}

// The bit length of an unsigned 64-bit value.
int i64_bits(uvec2 a)
{
    return a.y != 0u ? 33 + findMSB(a.y) : (a.x != 0u ? 1 + findMSB(a.x) : 0);
}

// An unsigned 64-bit value shifted right by k (0..63).
uvec2 u64_shr(uvec2 a, int k)
{
    if (k <= 0) {
        return a;
    }
    if (k >= 32) {
        return uvec2(a.y >> uint(k - 32), 0u);
    }
    return uvec2((a.x >> uint(k)) | (a.y << uint(32 - k)), a.y >> uint(k));
}

// trunc(|n| / |d|) with the sign of n x d, saturated; 0 when d is 0. A
// divisor of more than 32 bits (far outside any view) is first brought to 32
// bits by shifting both values right alike.
int i64_div(uvec2 n, uvec2 d)
{
    if (d == uvec2(0u)) {
        return 0;
    }
    bool neg = i64_isneg(n) != i64_isneg(d);
    uvec2 un = i64_abs(n);
    uvec2 ud = i64_abs(d);
    int extra = i64_bits(ud) - 32;
    if (extra > 0) {
        un = u64_shr(un, extra);
        ud = u64_shr(ud, extra);
    }
    if (ud.x == 0u) {
        return dos_signed(0xffffffffu, neg);
    }
    uint q = un.y >= ud.x ? 0xffffffffu : dos_udiv64(un, ud.x);
    return dos_signed(q, neg);
}

// |n| / |d| with the sign of n x d (truncation toward zero); 0 when d is 0.
int dos_idiv(int n, int d)
{
    if (d == 0) {
        return 0;
    }
    uint q = dos_uabs(n) / dos_uabs(d);
    return dos_signed(q, (n < 0) != (d < 0));
}

// trunc(|a| |b| / |c|) with the sign of a x b x c, saturated; 0 when c is 0.
int dos_muldiv(int a, int b, int c)
{
    if (c == 0) {
        return 0;
    }
    uvec2 p = dos_mul64(dos_uabs(a), dos_uabs(b));
    uint uc = dos_uabs(c);
    uint q = p.y >= uc ? 0xffffffffu : dos_udiv64(p, uc);
    return dos_signed(q, ((a < 0) != (b < 0)) != (c < 0));
}

// The 32-bit fraction n x 2^32 / d (n < d), by 32 steps of restoring division.
uint dos_div64(uint n, uint d)
{
    return d == 0u ? 0u : dos_udiv64(uvec2(0u, n), d);
}

// floor(v + 0.5) exactly for every float (v - floor(v) is exact), saturated.
int dos_rnd(float v)
{
    precise float f = floor(clamp(v, -2147483520.0, 2147483520.0));
    precise float frac = v - f;
    int r = int(f);
    return frac >= 0.5 && r < 0x7fffffff ? r + 1 : r;
}

// ---------------------------------------------------------------------------
// Camera and screen

// A renderer position (z negated) as DOS integer world units.
ivec3 dos_world(vec3 w)
{
    return ivec3(dos_rnd(w.x), dos_rnd(w.y), dos_rnd(-w.z));
}

// R_27(row . d), exact.
int dos_row(ivec3 row, ivec3 d)
{
    uvec2 s = i64_add(i64_add(i64_mul(row.x, d.x), i64_mul(row.y, d.y)), i64_mul(row.z, d.z));
    return i64_round(s, 27);
}

// Camera coordinates (quarter units) of a DOS world point.
ivec3 dos_cam_i(ivec3 p)
{
    ivec3 d = p - dos_world(u_dos_eye);
    return ivec3(dos_row(u_dos_rx, d), dos_row(u_dos_ry, d), dos_row(u_dos_rz, d));
}

ivec3 dos_cam(vec3 w)
{
    return dos_cam_i(dos_world(w));
}

int dos_vpw()
{
    return int(u_vp.x + 0.5);
}

int dos_vph()
{
    return int(u_vp.y + 0.5);
}

// ((c << s) / z + 2) >> 2 for z >= 1, on magnitudes with the sign of c, the
// quotient exact in 64 bits and the result kept within +-2^30, as the
// painter's list projects.
int dos_pq(int c, int s, int z)
{
    uint m = dos_uabs(c);
    uint sh = uint(clamp(s, 0, 31));
    uvec2 num = uvec2(m << sh, sh == 0u ? 0u : m >> (32u - sh));
    uint uz = uint(max(z, 1));
    if (num.y >= uz) {
        return c < 0 ? -(1 << 30) : (1 << 30);
    }
    uint q = dos_udiv64(num, uz);
    uint t = c < 0 ? (q >> 2) + (((q & 3u) + 1u) >> 2) : (q >> 2) + (((q & 3u) + 2u) >> 2);
    int r = int(min(t, 1u << 30));
    return c < 0 ? -r : r;
}

// The DOS screen position (x right, y down from the viewport's top) of a
// camera point; z is taken as at least 1.
ivec2 dos_camscr(ivec3 c)
{
    int z = max(c.z, 1);
    return ivec2((dos_vpw() >> 1) + dos_pq(c.x, u_dos_ps.x, z), (dos_vph() >> 1) - dos_pq(c.y, u_dos_ps.y, z));
}

ivec2 dos_scr(vec3 w)
{
    return dos_camscr(dos_cam(w));
}

// The point of edge a-b at z = near, interpolated from the end with the
// smaller z; equal z gives a's x and y.
ivec3 dos_nclip(ivec3 a, ivec3 b, int near)
{
    bool bfirst = b.z < a.z;
    ivec3 p0 = bfirst ? b : a;
    ivec3 p1 = bfirst ? a : b;
    int dz = p1.z - p0.z;
    ivec3 r = ivec3(a.xy, near);
    if (dz != 0) {
        int t = near - p0.z;
        r.x = p0.x + dos_muldiv(p1.x - p0.x, t, dz);
        r.y = p0.y + dos_muldiv(p1.y - p0.y, t, dz);
    }
    return r;
}

// A pair of 16.16 attributes of edge a-b at z = near, as dos_nclip does.
ivec2 dos_nclip_a(ivec3 a, ivec3 b, ivec2 aa, ivec2 ba, int near)
{
    bool bfirst = b.z < a.z;
    ivec3 p0 = bfirst ? b : a;
    ivec3 p1 = bfirst ? a : b;
    ivec2 q0 = bfirst ? ba : aa;
    ivec2 q1 = bfirst ? aa : ba;
    int dz = p1.z - p0.z;
    if (dz == 0) {
        return aa;
    }
    int t = near - p0.z;
    return ivec2(q0.x + dos_muldiv(q1.x - q0.x, t, dz), q0.y + dos_muldiv(q1.y - q0.y, t, dz));
}

// ---------------------------------------------------------------------------
// Outlines: up to DOS_MAXP points of camera position, screen position and a
// pair of 16.16 attributes

#define DOS_MAXP 20

ivec3 g_cam[DOS_MAXP];
ivec2 g_scr[DOS_MAXP];
ivec2 g_att[DOS_MAXP];
int g_n;

ivec3 t_cam[DOS_MAXP];
ivec2 t_scr[DOS_MAXP];
ivec2 t_att[DOS_MAXP];
int t_n;

void dos_tadd(ivec3 c, ivec2 s, ivec2 a)
{
    if (t_n < DOS_MAXP) {
        t_cam[t_n] = c;
        t_scr[t_n] = s;
        t_att[t_n] = a;
        t_n++;
    }
}

void dos_tcopy()
{
    g_n = t_n;
    for (int i = 0; i < t_n; i++) {
        g_cam[i] = t_cam[i];
        g_scr[i] = t_scr[i];
        g_att[i] = t_att[i];
    }
}

// Clips the outline at z = near (quarter units) in place, vertex by vertex
// from the first: a vertex at or beyond near is kept; where consecutive
// vertices lie on different sides the crossing point comes first; the closing
// edge is handled last. Kept and new points are projected.
void dos_near_outline(int near)
{
    t_n = 0;
    int n = g_n;
    for (int i = 0; i <= n; i++) {
        int cur = i < n ? i : 0;
        bool front = g_cam[cur].z >= near;
        if (i > 0 && front != (g_cam[i - 1].z >= near)) {
            ivec3 c = dos_nclip(g_cam[i - 1], g_cam[cur], near);
            dos_tadd(c, dos_camscr(c), dos_nclip_a(g_cam[i - 1], g_cam[cur], g_att[i - 1], g_att[cur], near));
        }
        if (i < n && front) {
            dos_tadd(g_cam[i], dos_camscr(g_cam[i]), g_att[i]);
        }
    }
    dos_tcopy();
}

// The guard band: the crossing of edge a-b with screen line L of axis ax
// (0 vertical x = L, 1 horizontal y = L). The camera z on the line is exact
// (z = (a dz - z_a da) / (((k << 2) dz >> shift) - da), k the line's offset
// from the screen centre, from the end with the smaller screen coordinate),
// the other screen coordinate is interpolated on screen from that end, the
// camera point is taken back from the screen point, and the attributes follow
// the camera axis with the larger change (their average when both are equal).
void dos_c2cross(int ia, int ib, int ax, int L)
{
    bool swap = g_scr[ib][ax] < g_scr[ia][ax];
    int i0 = swap ? ib : ia;
    int i1 = swap ? ia : ib;
    ivec3 a = g_cam[i0];
    ivec3 b = g_cam[i1];
    int shift = ax == 0 ? u_dos_ps.x : u_dos_ps.y;
    int k = ax == 0 ? L - (dos_vpw() >> 1) : (dos_vph() >> 1) - L;
    int ca = ax == 0 ? a.x : a.y;
    int da = (ax == 0 ? b.x : b.y) - ca;
    int dz = b.z - a.z;
    uvec2 num = i64_sub(i64_mul(ca, dz), i64_mul(a.z, da));
    uvec2 kd = i64_mul(k << 2, dz);
    uvec2 den = i64_sub(i64_sar64(kd, shift), i64_from(da));
    int z = den == uvec2(0u) ? a.z : i64_div(num, den);
    z = max(z, 1);
    // The other screen coordinate on the line.
    int oa = 1 - ax;
    ivec2 s0 = g_scr[i0];
    ivec2 s1 = g_scr[i1];
    ivec2 s;
    s[ax] = L;
    s[oa] = s0[oa] + dos_muldiv(s1[oa] - s0[oa], L - s0[ax], s1[ax] - s0[ax]);
    // The camera point back from the screen point.
    ivec3 c;
    c.z = z;
    int kx = s.x - (dos_vpw() >> 1);
    int ky = (dos_vph() >> 1) - s.y;
    c.x = i64_sar(i64_mul(kx << 2, z), u_dos_ps.x);
    c.y = i64_sar(i64_mul(ky << 2, z), u_dos_ps.y);
    // The attributes.
    ivec2 q0 = g_att[i0];
    ivec2 q1 = g_att[i1];
    int ex = b.x - a.x;
    int ey = b.y - a.y;
    ivec2 atx = ivec2(q0.x + dos_muldiv(q1.x - q0.x, c.x - a.x, ex), q0.y + dos_muldiv(q1.y - q0.y, c.x - a.x, ex));
    ivec2 aty = ivec2(q0.x + dos_muldiv(q1.x - q0.x, c.y - a.y, ey), q0.y + dos_muldiv(q1.y - q0.y, c.y - a.y, ey));
    ivec2 at;
    if (abs(ex) > abs(ey)) {
        at = atx;
    } else if (abs(ey) > abs(ex)) {
        at = aty;
    } else {
        at = ivec2((atx.x >> 1) + (aty.x >> 1) + (atx.x & aty.x & 1), (atx.y >> 1) + (aty.y >> 1) + (atx.y & aty.y & 1));
    }
    dos_tadd(c, s, at);
}

// Inside test of a guard-band pass: 0 x < 16383, 1 x > -16384, 2 y > -16384,
// 3 y < 16383.
bool dos_gb_in(ivec2 s, int pass)
{
    if (pass == 0) {
        return s.x < 16383;
    }
    if (pass == 1) {
        return s.x > -16384;
    }
    if (pass == 2) {
        return s.y > -16384;
    }
    return s.y < 16383;
}

// Clips the outline against the guard band when any point lies outside
// -16383..16382 on either axis: against x = 16383, x = -16384, y = -16384 and
// y = 16383 in turn, at most DOS_MAXP points per pass.
void dos_clip2d()
{
    bool outside = false;
    for (int i = 0; i < g_n; i++) {
        if ((g_scr[i].x < -16383 || g_scr[i].x > 16382 || g_scr[i].y < -16383 || g_scr[i].y > 16382)) {
            outside = true;
        }
    }
    if (!outside) {
        return;
    }
    const int lines[4] = int[4](16383, -16384, -16384, 16383);
    for (int pass = 0; pass < 4; pass++) {
        int ax = pass < 2 ? 0 : 1;
        t_n = 0;
        int n = g_n;
        for (int i = 0; i <= n; i++) {
            int cur = i < n ? i : 0;
            bool in_ = dos_gb_in(g_scr[cur], pass);
            if (i > 0 && in_ != dos_gb_in(g_scr[i - 1], pass)) {
                dos_c2cross(i - 1, cur, ax, lines[pass]);
            }
            if (i < n && in_) {
                dos_tadd(g_cam[i], g_scr[i], g_att[i]);
            }
        }
        dos_tcopy();
    }
}

// ---------------------------------------------------------------------------
// The GPU's own projection

// A GL clip position as DOS screen pixels (x right, y down from the
// viewport's top).
vec2 dos_gpu_px(vec4 c)
{
    precise vec2 ndc = c.xy / c.w;
    return vec2((ndc.x * 0.5 + 0.5) * u_vp.x, (0.5 - ndc.y * 0.5) * u_vp.y);
}

// The clip position of DOS screen pixel coordinates at NDC depth z and clip w.
vec4 dos_px_clip(vec2 px, float z, float w)
{
    return vec4((px.x / u_vp.x * 2.0 - 1.0) * w, (1.0 - px.y / u_vp.y * 2.0) * w, z * w, w);
}

bool dos_gpu_behind(vec3 p)
{
    vec4 c = u_mvp * vec4(p, 1.0);
    return c.z < -c.w;
}

// ---------------------------------------------------------------------------
// The layer's vertex stream

int dos_vcount()
{
    return int(DOS_VTX.length()) / 13;
}

vec3 dos_vpos(int i)
{
    return vec3(DOS_VTX[i * 13], DOS_VTX[i * 13 + 1], DOS_VTX[i * 13 + 2]);
}

vec3 dos_vnormal(int i)
{
    return vec3(DOS_VTX[i * 13 + 3], DOS_VTX[i * 13 + 4], DOS_VTX[i * 13 + 5]);
}

vec2 dos_vuv(int i)
{
    return vec2(DOS_VTX[i * 13 + 6], DOS_VTX[i * 13 + 7]);
}

int dos_vedge(int i)
{
    return int(world_edge(DOS_VTX[i * 13 + 12]));
}

// The fan code of the triangle starting at vertex i: 1 + 2 (last) + 4 (first).
int dos_vfan(int i)
{
    return (dos_vedge(i) % 32) / 3;
}

// The outline of the polygon whose fan starts at vertex fs: its vertex
// numbers (up to 18: 16 triangles) into ov; the number of them, and in more
// whether the fan went on past the 16th triangle.
int g_ov[18];

int dos_fan_outline(int fs, out bool more)
{
    more = false;
    int vc = dos_vcount();
    int n = 0;
    bool closed = false;
    for (int t = 0; t < 16; t++) {
        int b = fs + 3 * t;
        if (b < 0 || b + 2 >= vc) {
            closed = true;
            break;
        }
        if (t == 0) {
            g_ov[0] = b;
            g_ov[1] = b + 1;
            n = 2;
        }
        g_ov[n] = b + 2;
        n++;
        if ((dos_vfan(b) & 2) != 0) {
            closed = true;
            break;
        }
    }
    more = !closed;
    return n;
}

// The near distance of a polygon (quarter units): 32 for cockpit pieces, else
// u_dos_near with painter's order on, else 0.
int dos_nearof(int high)
{
    if (high >= 1 && high <= 199) {
        return 32;
    }
    return u_dos_order != 0 ? u_dos_near : 0;
}
