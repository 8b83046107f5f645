// The dos look's fragment stage: each fragment rebuilds its DOS polygon from
// the layer's vertex stream and decides coverage, colour and texel as the DOS
// rasterizer did (scanline edges and spans, shade-table and Gouraud colours
// with the 2 x 2 dither, affine and 16-pixel perspective texture mapping, the
// line rule), or with u_dos_tc the true-colour rendering of the same paths.
// Included after world_fragment.glsl and world_dos.glsl; DOS_DEBUG selects
// the projection-error view of the Gouraud walk.
//
// The outlines come from the frame's outline table (DosOutline), built once
// per polygon on the processor: the DOS screen position and camera z of every
// vertex, and per polygon or line its outline near-clipped or projected whole
// and clipped against the guard band (see dos_outline_table). A fragment
// walks only its row and span. DOS_DEBUG rebuilds every outline here instead.

// A program may draw only some colour kinds: DOS_KINDS has bit k set for
// kind k (all six by default), DOS_TCV is 0 (palette) or 1 (true colour) for
// a program of one mode, -1 to follow u_dos_tc, and DOS_TABLE set means the
// processor draws with it only polygons whose outline record fits (see
// dos_outline_table), so that the walks against the GPU's near plane are left
// out; DOS_VS_LIGHT means it draws only polygons whose light level needs no
// per-fragment normal (see dos_level).
#ifndef DOS_KINDS
#define DOS_KINDS 63
#endif
#ifndef DOS_TCV
#define DOS_TCV -1
#endif
#define DOS_HAS(k) ((DOS_KINDS & (1 << (k))) != 0)

layout(set = 2, binding = 4, std430) readonly buffer DosOutline {
    int u_dos_ol[];
};

#define DOS_OL_VSTRIDE 9
#define DOS_OL_HEAD 8
#define DOS_OL_PSTRIDE 6
#define DOS_OL_ROWHEAD 4
#define DOS_OL_RSTRIDE 7
#define DOS_OL_LINE 1
#define DOS_OL_EXACT 2
#define DOS_OL_NEAR 4
#define DOS_OL_FRONT 8
#define DOS_OL_MORE 16

#ifdef DOS_TABLE
// The polygon's record values from the vertex stage (see dos_tab_frag_values).
layout(location = 12) flat in ivec4 v_olrec;
layout(location = 13) flat in ivec4 v_olrows;
#endif

// The fragment's DOS pixel: column from the viewport's left, row from its top
// (y counted upward as the window's framebuffer y turned by u_fbh).
ivec2 dos_frag_px()
{
    int col = int(floor(gl_FragCoord.x)) - int(u_vpo.x + 0.5);
    int yup = int(floor(u_fbh - gl_FragCoord.y));
    int row = dos_vph() - 1 - (yup - int(u_vpo.y + 0.5));
    return ivec2(col, row);
}

vec3 dos_pal(int i)
{
    return texelFetch(u_dos_tab, ivec2(clamp(i, 0, 255), 16), 0).rgb;
}

// The shade table's entry at light row l (0..15) for colour index i.
int dos_shade(int l, int i)
{
    return int(texelFetch(u_dos_tab, ivec2(clamp(i, 0, 255), clamp(l, 0, 15)), 0).r * 255.0 + 0.5);
}

// A renderer position as DOS screen pixels from the GPU's own projection,
// rounded as the DOS coordinates are: (trunc(p x 4) + 2) >> 2.
ivec2 dos_gpu_scr(vec4 c)
{
    precise vec2 p = dos_gpu_px(c);
    ivec2 q = ivec2(trunc(clamp(p * 4.0, vec2(-2.0e9), vec2(2.0e9))));
    return (q + 2) >> 2;
}

// ---------------------------------------------------------------------------
// The polygon's outline

// Adds the point where the GPU's clip edge c0-c1 crosses its near plane, on
// the GPU's screen position, its attributes interpolated from q0 and q1.
void dos_tadd_gpu_cross(vec4 c0, vec4 c1, ivec2 q0, ivec2 q1)
{
    precise float t = (c0.z + c0.w) / ((c0.z + c0.w) - (c1.z + c1.w));
    precise vec4 c = c0 + (c1 - c0) * t;
    precise vec2 a0 = vec2(q0);
    precise vec2 a1 = vec2(q1);
    dos_tadd(ivec3(0), dos_gpu_scr(c), ivec2(a0 + (a1 - a0) * t));
}

#ifdef DOS_DEBUG
// Builds the outline into g_*: the DOS line of the quad whose first vertex is
// fs (line set), or the polygon whose fan starts at fs. A polygon's vertices
// carry the full-level Gouraud shade A = round(uv.y + uv.x) << 16, or with
// texcoords set (u << 16, v << 16). A line is clipped at max(near, 1), a
// polygon at near (exact mode) when a vertex lies nearer; otherwise the
// polygon is walked against the GPU's near plane, kept vertices on their DOS
// positions (exact mode) or the GPU's, clipped points on the GPU's with
// interpolated shades. Returns whether the outline is exact (exact mode and
// nothing clipped by the GPU's plane); more tells that the fan went on past
// 16 triangles; dbg (DOS_DEBUG) gets the first kept vertex's DOS-minus-GPU
// offset.
bool dos_outline(int fs, int near, bool line, bool texcoords, out bool more, out vec3 dbg)
{
    dbg = vec3(-1.0);
    more = false;
    int n;
    bool anynear = false;
    vec4 gc[18];
    if (line) {
        g_cam[0] = dos_cam(dos_vpos(fs));
        g_cam[1] = dos_cam(dos_vnormal(fs));
        g_att[0] = ivec2(0);
        g_att[1] = ivec2(0);
        n = 2;
        near = max(near, 1);
    } else {
        n = dos_fan_outline(fs, more);
        for (int i = 0; i < n; i++) {
            vec3 p = dos_vpos(g_ov[i]);
            vec2 uv = dos_vuv(g_ov[i]);
            precise float a = uv.y + uv.x;
            g_cam[i] = dos_cam(p);
            g_att[i] = texcoords ? ivec2(dos_rnd(uv.x) << 16, dos_rnd(uv.y) << 16) : ivec2(dos_rnd(a) << 16, 0);
            gc[i] = u_mvp * vec4(p, 1.0);
            anynear = anynear || g_cam[i].z < near;
        }
    }
    g_n = n;
    if (line || (u_dos_exact != 0 && near > 0 && anynear)) {
        dos_near_outline(near);
        return true;
    }
    t_n = 0;
    bool clipped = false;
    for (int i = 0; i <= n; i++) {
        int cur = i < n ? i : 0;
        bool in_ = gc[cur].z >= -gc[cur].w;
        if (i > 0 && in_ != (gc[i - 1].z >= -gc[i - 1].w)) {
            dos_tadd_gpu_cross(gc[i - 1], gc[cur], g_att[i - 1], g_att[cur]);
            clipped = true;
        }
        if (i < n && in_) {
            ivec2 s = u_dos_exact != 0 ? dos_camscr(g_cam[i]) : dos_gpu_scr(gc[i]);
            if (dbg.x < 0.0 && u_dos_exact != 0) {
                vec2 off = vec2(dos_camscr(g_cam[i])) + 0.5 - dos_gpu_px(gc[i]);
                dbg = vec3(clamp(0.5 + off.x / 64.0, 0.0, 1.0), clamp(0.5 + off.y / 64.0, 0.0, 1.0),
                           max(abs(off.x), abs(off.y)) <= 3.0 ? 1.0 : 0.0);
            }
            dos_tadd(g_cam[i], s, g_att[i]);
        }
    }
    dos_tcopy();
    return u_dos_exact != 0 && !clipped;
}
#endif

// The rows of the outline in g_* from the table (their offset), or -1 when
// the outline was built here.
int g_rows = -1;

// The number of vertices the outline table covers (0 without a table).
int dos_ol_count()
{
    return u_dos_ol.length() > 0 ? u_dos_ol[0] : 0;
}

// The Gouraud shade a at level l: a plain palette index (below 48) unscaled,
// else the shade row plus its nibble scaled by the level.
int dos_gshade(int a, int l)
{
    return a >= (48 << 16) ? int(uint(a) & 0xfff00000u) + ((((a >> 16) & 15) * (l + 1)) << 12) : a;
}

// The outline's point i: its screen position, attributes (with the level of
// dos_gshades) and camera z; DOS_TABLE reads them from the table's record,
// the other programs from g_*.
#ifdef DOS_TABLE
int g_rec = 0;
bool g_texc = false;
int g_lvl = -1;

int dos_p(int i)
{
    return g_rec + DOS_OL_HEAD + DOS_OL_PSTRIDE * clamp(i, 0, DOS_MAXP - 1);
}

ivec2 dos_p_scr(int i)
{
    int p = dos_p(i);
    return ivec2(u_dos_ol[p], u_dos_ol[p + 1]);
}

ivec2 dos_p_att(int i)
{
    int p = dos_p(i);
    ivec2 a = g_texc ? ivec2(u_dos_ol[p + 3], u_dos_ol[p + 4]) : ivec2(u_dos_ol[p + 2], 0);
    return g_lvl >= 0 ? ivec2(dos_gshade(a.x, g_lvl), a.y) : a;
}

int dos_p_z(int i)
{
    return u_dos_ol[dos_p(i) + 5];
}
#else
ivec2 dos_p_scr(int i)
{
    return g_scr[i];
}

ivec2 dos_p_att(int i)
{
    return g_att[i];
}

int dos_p_z(int i)
{
    return g_cam[i].z;
}
#endif

// Loads the outline of the table's record at rec into g_* (DOS_TABLE: only
// the record's offset): the attributes are the texture coordinates (u << 16,
// v << 16) or the full-level Gouraud shade; only the camera z of each point
// is kept.
void dos_ol_load(int rec, bool texcoords)
{
    int n = clamp(u_dos_ol[rec + 2], 0, DOS_MAXP);
    g_n = n;
    g_rows = u_dos_ol[rec + 3];
#ifdef DOS_TABLE
    g_rec = rec;
    g_texc = texcoords;
    n = 0;
#endif
    for (int i = 0; i < n; i++) {
        int p = rec + DOS_OL_HEAD + DOS_OL_PSTRIDE * i;
        g_scr[i] = ivec2(u_dos_ol[p], u_dos_ol[p + 1]);
        g_att[i] = texcoords ? ivec2(u_dos_ol[p + 3], u_dos_ol[p + 4]) : ivec2(u_dos_ol[p + 2], 0);
        g_cam[i] = ivec3(0, 0, u_dos_ol[p + 5]);
    }
}

// The outline of dos_outline from the outline table: the record of the line
// or polygon starting at fs when it is exact (a line, a polygon near-clipped,
// or one projected whole with none of its vertices behind the GPU's near
// plane), else the polygon walked against the GPU's near plane, kept
// vertices on their DOS positions from the table (exact mode) or the GPU's,
// clipped points on the GPU's. Without a record that fits, a line has no
// points.
#ifdef DOS_TABLE
bool dos_outline_table(int fs, int near, bool line, bool texcoords, out bool more)
{
    more = false;
    g_n = 0;
    g_rows = -1;
    int rec = v_olrec.x;
    if (rec >= 0) {
        more = (v_olrec.y & 256) != 0;
        g_n = v_olrec.y & 255;
        g_rows = v_olrec.z;
        g_rec = rec;
        g_texc = texcoords;
    }
    return true;
}
#else
bool dos_outline_table(int fs, int near, bool line, bool texcoords, out bool more)
{
    more = false;
    g_n = 0;
    g_rows = -1;
    int nv = dos_ol_count();
    int rec = fs >= 0 && fs < nv ? u_dos_ol[1 + DOS_OL_VSTRIDE * fs + 3] : -1;
    int flags = rec >= 0 ? u_dos_ol[rec] : 0;
    bool fits = rec >= 0 && ((flags & DOS_OL_LINE) != 0) == line && u_dos_ol[rec + 1] == near &&
                (flags & DOS_OL_EXACT) != 0;
    if (fits && (line || (flags & (DOS_OL_NEAR | DOS_OL_FRONT)) != 0)) {
        more = (flags & DOS_OL_MORE) != 0;
        dos_ol_load(rec, texcoords);
        return true;
    }
    if (line) {
        return false;
    }
    int n = dos_fan_outline(fs, more);
    vec4 gc[18];
    bool behind = false;
    for (int i = 0; i < n; i++) {
        gc[i] = u_mvp * vec4(dos_vpos(g_ov[i]), 1.0);
        behind = behind || !(gc[i].z >= -gc[i].w);
    }
    if (fits && !behind) {
        dos_ol_load(rec, texcoords);
        return true;
    }
    bool tab = u_dos_exact != 0 && fs < nv;
    for (int i = 0; i < n; i++) {
        vec2 uv = dos_vuv(g_ov[i]);
        precise float a = uv.y + uv.x;
        g_att[i] = texcoords ? ivec2(dos_rnd(uv.x) << 16, dos_rnd(uv.y) << 16) : ivec2(dos_rnd(a) << 16, 0);
    }
    t_n = 0;
    for (int i = 0; i <= n; i++) {
        int cur = i < n ? i : 0;
        bool in_ = gc[cur].z >= -gc[cur].w;
        if (i > 0 && in_ != (gc[i - 1].z >= -gc[i - 1].w)) {
            dos_tadd_gpu_cross(gc[i - 1], gc[cur], g_att[i - 1], g_att[cur]);
        }
        if (i < n && in_) {
            int e = 1 + DOS_OL_VSTRIDE * g_ov[i];
            ivec2 s = tab ? ivec2(u_dos_ol[e], u_dos_ol[e + 1]) : dos_gpu_scr(gc[i]);
            dos_tadd(ivec3(0, 0, tab ? u_dos_ol[e + 2] : 0), s, g_att[i]);
        }
    }
    dos_tcopy();
    return false;
}
#endif

// ---------------------------------------------------------------------------
// Rows, edges and spans

// The top (the last point with the smallest y) and bottom rows of the outline.
void dos_rows(out int top, out int ytop, out int ybot)
{
    top = 0;
    ytop = 0x7fffffff;
    ybot = int(0x80000000u);
    for (int i = 0; i < g_n; i++) {
        if (g_scr[i].y <= ytop) {
            ytop = g_scr[i].y;
            top = i;
        }
        ybot = max(ybot, g_scr[i].y);
    }
}

// The edge of the chain in direction dir from the top point that row y uses:
// horizontal edges skipped, the bottom row on the edge of the row above; the
// edge's points, the row's offset t from its start and its row count.
void dos_chain(int top, int ybot, int y, int dir, out int ia, out int ib, out int t, out int nr)
{
    int n = g_n;
    int ytop = g_scr[top].y;
    int ey = (y == ybot && ybot > ytop) ? y - 1 : y;
    int i = top;
    int j = (i + dir + n) % n;
    for (int s = 0; s < 20; s++) {
        if (ey < g_scr[j].y) {
            break;
        }
        i = j;
        j = (j + dir + n) % n;
    }
    ia = i;
    ib = j;
    t = y - g_scr[i].y;
    nr = max(g_scr[j].y - g_scr[i].y, 1);
}

// (dx / n) x 65536 + ((dx mod n) x 65536) / n, both truncating, the second
// in 64 bits.
int dos_xstep(int dx, int n)
{
    int q = dos_idiv(dx, n);
    int r = dx - q * n;
    return q * 65536 + dos_muldiv(r, 65536, n);
}

// The edge's x in 16.16 at offset t (wrapping 32-bit arithmetic).
int dos_edge_x(int ia, int ib, int t, int nr)
{
    return g_scr[ia].x * 65536 + 32768 + t * dos_xstep(g_scr[ib].x - g_scr[ia].x, nr);
}

// The span of row y: both chains' edges, the left one first.
struct dos_span_t {
    int la, lb, lt, ln; // left edge: points, row offset, row count
    int ra, rb, rt, rn; // right edge
    int xl, xr;         // their x, 16.16
    int ytop, ybot, y;
};

dos_span_t dos_span(int row)
{
    dos_span_t s;
    if (g_rows >= 0) {
#ifdef DOS_TABLE
        ivec4 head = v_olrows;
#else
        ivec4 head = ivec4(u_dos_ol[g_rows], u_dos_ol[g_rows + 1], u_dos_ol[g_rows + 2], u_dos_ol[g_rows + 3]);
#endif
        s.ytop = head.x;
        s.ybot = head.y;
        s.y = clamp(row, s.ytop, s.ybot);
        int k = s.y - head.z;
        if (k >= 0 && k < head.w) {
            int w = g_rows + DOS_OL_ROWHEAD + DOS_OL_RSTRIDE * k;
            s.xl = u_dos_ol[w];
            s.xr = u_dos_ol[w + 1];
            int e = u_dos_ol[w + 2];
            s.la = e & 255;
            s.lb = (e >> 8) & 255;
            s.ra = (e >> 16) & 255;
            s.rb = (e >> 24) & 255;
            s.lt = u_dos_ol[w + 3];
            s.ln = u_dos_ol[w + 4];
            s.rt = u_dos_ol[w + 5];
            s.rn = u_dos_ol[w + 6];
            return s;
        }
    }
#ifdef DOS_TABLE
    // Every row a fragment meets is in the table: any other covers nothing.
    s.ytop = 1;
    s.ybot = 0;
    s.y = row;
    s.la = s.lb = s.ra = s.rb = 0;
    s.lt = s.rt = 0;
    s.ln = s.rn = 1;
    s.xl = s.xr = 0;
    return s;
#else
    int top;
    dos_rows(top, s.ytop, s.ybot);
    s.y = clamp(row, s.ytop, s.ybot);
    int ia, ib, t, nr, ja, jb, u, mr;
    dos_chain(top, s.ybot, s.y, -1, ia, ib, t, nr);
    dos_chain(top, s.ybot, s.y, 1, ja, jb, u, mr);
    int xa = dos_edge_x(ia, ib, t, nr);
    int xb = dos_edge_x(ja, jb, u, mr);
    bool swap = xb < xa;
    s.la = swap ? ja : ia;
    s.lb = swap ? jb : ib;
    s.lt = swap ? u : t;
    s.ln = swap ? mr : nr;
    s.ra = swap ? ia : ja;
    s.rb = swap ? ib : jb;
    s.rt = swap ? t : u;
    s.rn = swap ? nr : mr;
    s.xl = swap ? xb : xa;
    s.xr = swap ? xa : xb;
    return s;
#endif
}

// The span the Gouraud walk found for row g_span_row of the outline in g_*
// (which the texture mapper then reuses).
dos_span_t g_span;
int g_span_row = int(0x80000000u);

// The Gouraud walk over the outline in g_* at the fragment's DOS pixel px:
// its span position k, row offset r and shade (16.16, from g_att.x). False
// when an exact outline does not cover the pixel (also any pixel of an
// outline one row high, unless flat_ok).
bool dos_gwalk(ivec2 px, bool exact, bool flat_ok, out int k, out int r, out int shade)
{
    k = 0;
    r = 0;
    shade = 0;
    if (g_n < 1) {
        return !exact;
    }
    dos_span_t s = dos_span(px.y);
    g_span = s;
    g_span_row = px.y;
    if (exact && (px.y < s.ytop || px.y > s.ybot || (s.ytop == s.ybot && !flat_ok))) {
        return false;
    }
    int la = dos_p_att(s.la).x, ra = dos_p_att(s.ra).x;
    int sa = la + 32768 + s.lt * dos_idiv(dos_p_att(s.lb).x - la, s.ln);
    int sb = ra + 32768 + s.rt * dos_idiv(dos_p_att(s.rb).x - ra, s.rn);
    int x0 = s.xl >> 16;
    int w = (s.xr >> 16) - x0;
    int step = dos_idiv(sb - sa, max(w >> 1, 1));
    k = px.x - x0;
    if (exact && (k < 0 || k > w)) {
        return false;
    }
    k = clamp(k, 0, max(w, 0));
    r = s.y - s.ytop;
    shade = sa + (k >> 1) * step;
    return true;
}

// The Gouraud shades of level l (dos_gshade).
void dos_gshades(int l)
{
#ifdef DOS_TABLE
    g_lvl = l;
#else
    for (int i = 0; i < g_n; i++) {
        g_att[i].x = dos_gshade(g_att[i].x, l);
    }
#endif
}

// ---------------------------------------------------------------------------
// True colour

// Fog of the true-colour paths.
vec3 dos_tc_out(vec3 c)
{
    if (u_qvfog.x > 0.5) {
        float z = max(-v_viewpos.z, 1.0);
        float f = u_qvfog.y == 0.0 ? 1.0 : 1.0 - min(1.0, z / u_qvfog.y);
        c = mix(c, u_fog_color, 1.0 - f * u_qvfog.w);
    }
    return c;
}

// The palette colour of shade row r's entry for index i (row 15 the
// unshaded index): the shaded palette that the dos look binds to sampler 2.
vec3 dos_lit(int r, int i)
{
    return texelFetch(u_ptab, ivec2(clamp(i, 0, 255), clamp(r, 0, 15)), 0).rgb;
}

// The colour of texel index t lit at level l (rows floor(l) and floor(l) + 1
// mixed; row 15 is the unshaded index).
vec3 dos_tc_shade(int t, float l)
{
    int r0 = clamp(int(floor(l)), 0, 15);
    int r1 = min(r0 + 1, 15);
    return mix(dos_lit(r0, t), dos_lit(r1, t), l - floor(l));
}

// One palette-space bilinear sample at uv (texels): the opaque texels of the
// four around uv - 0.5 weighted bilinearly; cov gets the sum of the used
// weights.
vec3 dos_tc_bilin(vec2 uv, bool lit, float l, out float cov)
{
    ivec2 ts = max(ivec2(u_texsize + 0.5), ivec2(1));
    vec2 p = uv - 0.5;
    vec2 b = floor(p);
    vec2 f = p - b;
    vec3 sum = vec3(0.0);
    cov = 0.0;
    for (int j = 0; j < 2; j++) {
        for (int i = 0; i < 2; i++) {
            ivec2 q = ivec2(b) + ivec2(i, j);
            q = q & (ts - 1);
            vec4 t = texelFetch(u_tex, q, 0);
            if (t.a < 0.5) {
                continue;
            }
            float wgt = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
            int idx = int(t.r * 255.0 + 0.5);
            sum += (lit ? dos_tc_shade(idx, l) : dos_pal(idx)) * wgt;
            cov += wgt;
        }
    }
    return cov > 0.0 ? sum / cov : vec3(0.0);
}

// The filtered palette texture: one bilinear sample when the uv changes by at
// most 1.25 texels a pixel, else four around it weighted by their coverage;
// less than half coverage discards.
vec3 dos_tc_tex(bool lit, float l)
{
    vec2 dx = dFdx(v_uv);
    vec2 dy = dFdy(v_uv);
    vec2 fw = abs(dx) + abs(dy);
    float d = clamp(max(fw.x, fw.y), 1.0, 8.0);
    int ns = d <= 1.25 ? 1 : 4;
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int s = 0; s < ns; s++) {
        vec2 o = ns == 1 ? vec2(0.0) : ((s & 1) != 0 ? dx : -dx) * 0.25 + ((s & 2) != 0 ? dy : -dy) * 0.25;
        float cv;
        vec3 cs = dos_tc_bilin(v_uv + o, lit, l, cv);
        sum += cs * cv;
        total += cv;
    }
    if (total / float(ns) < 0.5) {
        discard;
    }
    return sum / total;
}

// ---------------------------------------------------------------------------
// Texture mapping

// The mapper's attributes of outline point i: perspective (u / z, v / z,
// 1 / z), affine (u, v, 1).
vec3 dos_tattr(int base, int i)
{
    ivec2 a = dos_p_att(i);
    precise float z = float(max(dos_p_z(i), 1));
    precise float u = float(a.x);
    precise float v = float(a.y);
    return base == 5 ? vec3(u / z, v / z, 1.0 / z) : vec3(u, v, 1.0);
}

// The DOS texture mapper (perspective for base 5, affine for 6) at pixel px
// over the exact outline in g_*, whose attributes are the texture
// coordinates (u << 16, v << 16): the texel's coordinates.
#ifdef DOS_TABLE
// DOS_TABLE: from the mapper values of the row (DOS_OL_MSTRIDE words after
// the rows: the left edge's attributes and the run step, three floats each,
// then the start and step of an affine span or of a perspective span's last
// partial run), on the span of the Gouraud walk.
#define DOS_OL_MSTRIDE 10
ivec2 dos_ttex(int base, ivec2 px)
{
    dos_span_t s = g_span;
    int xl = s.xl >> 16;
    int w = max((s.xr >> 16) - xl + 1, 1);
    int k = clamp(px.x - xl, 0, w - 1);
    int row = clamp(s.y - v_olrows.z, 0, max(v_olrows.w - 1, 0));
    int at = g_rows + DOS_OL_ROWHEAD + DOS_OL_RSTRIDE * v_olrows.w + DOS_OL_MSTRIDE * row;
    vec3 la = intBitsToFloat(ivec3(u_dos_ol[at], u_dos_ol[at + 1], u_dos_ol[at + 2]));
    vec3 dd = intBitsToFloat(ivec3(u_dos_ol[at + 3], u_dos_ol[at + 4], u_dos_ol[at + 5]));
    ivec2 a = ivec2(u_dos_ol[at + 6], u_dos_ol[at + 7]);
    ivec2 b = ivec2(u_dos_ol[at + 8], u_dos_ol[at + 9]);
    int r = k >> 4;
    int j = k & 15;
    precise vec3 p0 = la + dd * float(r);
    ivec2 u0 = ivec2(trunc(p0.xy / p0.z)) + 32768;
    precise vec3 p1 = p0 + dd;
    ivec2 u1 = ivec2(trunc(p1.xy / p1.z)) + 32768;
    bool full = base == 5 && r < (w >> 4);
    ivec2 c = full ? u0 + j * ((u1 - u0) >> 4) : a + (base == 6 ? k : j) * b;
    ivec2 ts = max(ivec2(u_texsize + 0.5), ivec2(1));
    return ivec2((c.x >> 16) & (ts.x - 1), (c.y >> 16) & (ts.y - 1));
}
#else
ivec2 dos_ttex(int base, ivec2 px)
{
    dos_span_t s = g_span_row == px.y ? g_span : dos_span(px.y);
    vec3 a0 = dos_tattr(base, s.la), a1 = dos_tattr(base, s.lb);
    vec3 b0 = dos_tattr(base, s.ra), b1 = dos_tattr(base, s.rb);
    precise vec3 la = a0 + (a1 - a0) * float(s.lt) / float(s.ln);
    precise vec3 lb = b0 + (b1 - b0) * float(s.rt) / float(s.rn);
    int xl = s.xl >> 16;
    int w = max((s.xr >> 16) - xl + 1, 1);
    int k = clamp(px.x - xl, 0, w - 1);
    ivec2 c;
    if (base == 6) {
        precise vec2 stp = (lb.xy - la.xy) / float(w);
        precise vec2 l0 = la.xy + 32768.0;
        c = ivec2(trunc(l0)) + k * ivec2(trunc(stp));
    } else {
        precise vec3 dd = (lb - la) * 16.0 / float(w);
        int r = k >> 4;
        int j = k & 15;
        precise vec3 p0 = la + dd * float(r);
        ivec2 u0 = ivec2(trunc(p0.xy / p0.z)) + 32768;
        bool full = r < (w >> 4);
        precise vec3 p1 = full ? p0 + dd : lb;
        ivec2 u1 = ivec2(trunc(p1.xy / p1.z)) + 32768;
        if (full) {
            c = u0 + j * ((u1 - u0) >> 4);
        } else {
            int m = max(w & 15, 1);
            c = u0 + j * ivec2(dos_idiv(u1.x - u0.x, m), dos_idiv(u1.y - u0.y, m));
        }
    }
    ivec2 ts = max(ivec2(u_texsize + 0.5), ivec2(1));
    return ivec2((c.x >> 16) & (ts.x - 1), (c.y >> 16) & (ts.y - 1));
}
#endif

// ---------------------------------------------------------------------------
// Lines

// Whether pixel p lies on the DOS line from a to b.
bool dos_line_on(ivec2 p, ivec2 a, ivec2 b)
{
    ivec2 e = b - a;
    if (e.x == 0) {
        return p.x == a.x && p.y >= min(a.y, b.y) && p.y <= max(a.y, b.y);
    }
    if (e.y == 0) {
        return p.y == a.y && p.x >= min(a.x, b.x) && p.x <= max(a.x, b.x);
    }
    int ax = abs(e.x) >= abs(e.y) ? 0 : 1;
    int mi = 1 - ax;
    int major = abs(e[ax]);
    int minor = abs(e[mi]);
    uint s = major == minor ? 0xffffffffu : dos_div64(uint(minor), uint(major));
    int k = (p[ax] - a[ax]) * (e[ax] < 0 ? -1 : 1);
    if (k < 0 || k > major) {
        return false;
    }
    uvec2 m = i64_add(dos_mul64(uint(k), s), uvec2(0x80000000u, 0u));
    int off = int(m.y);
    return p[mi] == a[mi] + (e[mi] < 0 ? -off : off);
}

// ---------------------------------------------------------------------------
// The dos-look colour

// The light level of kinds 1, 2 and 3 (0..15) and, for the true-colour
// paths, its value without the floors (lf).
int dos_level(int C, out float lf)
{
    int light;
#ifdef DOS_VS_LIGHT
    // The processor draws with this program only polygons lit by the vertex
    // stage (v_i1.w) or without a normal at any vertex (see triangle_program).
    light = v_i1.w != 0 ? v_i1.w - 1000 : 127;
#else
    if (v_i1.w != 0) {
        light = v_i1.w - 1000;
    } else {
        float len = length(v_normal);
        if (len == 0.0) {
            light = 127;
        } else {
            vec3 L = u_dos_dir != 0 ? u_dos_lpos : u_dos_lpos - v_world;
            float ll = length(L);
            L = ll > 0.0 ? L / ll : vec3(0.0);
            if (dot(v_normal, world_eye() - v_world) >= 0.0) {
                discard;
            }
            light = int(trunc(127.0 * dot(-v_normal / len, L)));
        }
    }
#endif
    precise float amb = u_dos_amb;
    precise float t1 = floor(float(light) * (128.0 - amb) / 128.0);
    precise float lv = floor(floor(float(C) / 2.0) * (t1 + amb) / 1088.0);
    int level = int(lv);
    precise float lt = (float(C) / 2.0) * (float(light) * (128.0 - amb) / 128.0 + amb) / 1088.0;
    if (u_dos_fogdist > 0.0) {
        if (v_f0.x != 0.0) {
#ifdef DOS_TABLE
            level -= v_olrec.w;
#else
            level -= dos_idiv(int(v_f0.x) * 16, int(u_dos_fogdist)) >> 4;
#endif
        } else {
            level -= int(floor(max(-v_viewpos.z, 0.0) / u_dos_fogdist));
        }
        lt -= max(-v_viewpos.z, 0.0) / u_dos_fogdist;
    }
    lf = clamp(lt, 0.0, 15.0);
    return clamp(level, 0, 15);
}

// The palette colour between indices floor(e) and floor(e) + 1.
vec3 dos_pal_mix(float e)
{
    float fe = floor(e);
    return mix(dos_pal(int(fe)), dos_pal(int(fe) + 1), e - fe);
}

vec4 dos_color()
{
    ivec2 px = dos_frag_px();
    int kind = int(v_color.x + 0.5);
    int base = int(v_color.y + 0.5);
    int C = int(v_color.z + 0.5);
    int texsel = v_i0.x;
    bool fan = texsel > 0 && texsel - 1 < dos_vcount();
    int fs = texsel - 1;
    bool tc = DOS_TCV >= 0 ? DOS_TCV != 0 : u_dos_tc != 0;
    int near = fan ? dos_nearof(dos_vedge(fs) / 65536) : 0;
    float lf = 15.0;
    int level = 15;
    if ((DOS_HAS(1) || DOS_HAS(2) || DOS_HAS(3)) && (kind == 1 || kind == 2 || kind == 3)) {
        level = dos_level(C, lf);
    }
#ifdef DOS_DEBUG
    if (kind == 3 && !fan) {
        return vec4(0.5, 0.5, 0.5, 1.0);
    }
#endif
    if (DOS_HAS(5) && kind == 5 && !fan) {
        discard;
    }

    // The DOS outline: lines, Gouraud polygons, and the coverage test of
    // kinds 0, 1 and 2 (whose textures the mapper reads from it).
    bool mapped = DOS_HAS(2) && kind == 2 && (base == 5 || base == 6) && fan && u_dos_exact != 0 && v_i1.z != 0 && !tc;
    bool walk = (DOS_HAS(5) && kind == 5) ||
                (fan && ((DOS_HAS(3) && kind == 3) ||
                         (u_dos_exact != 0 && (DOS_HAS(0) || DOS_HAS(1) || DOS_HAS(2)) && kind <= 2)));
    bool exact = false;
    bool more = false;
    int k = 0, r = 0, shade = 0;
    float smin = 0.0, smax = 0.0;
    if (walk) {
#ifdef DOS_DEBUG
        vec3 dbg;
        exact = dos_outline(fs, near, kind == 5, kind == 2, more, dbg);
        if (kind == 3 && dbg.x >= 0.0) {
            return vec4(dbg, 1.0);
        }
        if (exact && g_n >= (kind == 5 ? 1 : 3)) {
            dos_clip2d();
        }
#else
        exact = dos_outline_table(fs, near, kind == 5, kind == 2, more);
#endif
        if (DOS_HAS(3) && kind == 3) {
            dos_gshades(level);
            smin = 1e30;
            smax = -1e30;
            for (int i = 0; i < g_n; i++) {
                float sv = float(dos_p_att(i).x) / 65536.0;
                smin = min(smin, sv);
                smax = max(smax, sv);
            }
        }
        bool on;
        if (DOS_HAS(5) && kind == 5 && g_n <= 2) {
            on = g_n == 2 ? dos_line_on(px, dos_p_scr(0), dos_p_scr(1)) : (g_n == 1 && px == dos_p_scr(0));
        } else {
            on = dos_gwalk(px, exact, kind == 5, k, r, shade);
        }
        if (!on) {
            discard;
        }
    }

    if ((DOS_HAS(0) && kind == 0) || (DOS_HAS(5) && kind == 5)) {
        return vec4(tc ? dos_tc_out(dos_pal(base)) : dos_pal(base), 1.0);
    }
    if (DOS_HAS(4) && kind == 4) {
        if (tc) {
            return vec4(dos_tc_out(dos_tc_tex(false, 15.0)), 1.0);
        }
        vec4 t = texture(u_tex, v_uv / u_texsize);
        if (t.a < 0.5) {
            discard;
        }
        return vec4(dos_pal(int(t.r * 255.0 + 0.5)), 1.0);
    }
    if (DOS_HAS(1) && kind == 1) {
        if (tc) {
            int l0 = min(int(floor(lf)), 14);
            return vec4(dos_tc_out(mix(dos_pal(base + l0), dos_pal(base + l0 + 1), lf - float(l0))), 1.0);
        }
        return vec4(dos_pal(base + level), 1.0);
    }
    if (DOS_HAS(3) && kind == 3) {
        bool even = ((k + r) & 1) == 0;
        vec3 c;
        if (exact) {
            c = u_dos_smooth != 0 || tc ? dos_pal_mix(clamp(float(shade) / 65536.0 - 0.25, smin, smax))
                                        : dos_pal(((shade + (even ? 32767 : 0)) >> 16) & 255);
        } else {
            if (!fan) {
                even = ((px.x + px.y) & 1) == 0;
            }
            precise float g = float(level + 1) / 16.0;
            precise float v = v_gs.y + v_gs.x * g + 0.5;
            c = (u_dos_smooth != 0 || tc) && fan ? dos_pal_mix(clamp(v - 0.5, smin, smax))
                                                 : dos_pal(int(floor(v + (even ? 0.4999847 : 0.0))) & 255);
        }
        return vec4(tc ? dos_tc_out(c) : c, 1.0);
    }
    if (DOS_HAS(2) && kind == 2) {
        if (tc) {
            return vec4(dos_tc_out(dos_tc_tex(true, lf)), 1.0);
        }
        vec4 t;
        if (mapped && exact && !more && g_n >= 3) {
            t = texelFetch(u_tex, dos_ttex(base, px), 0);
        } else {
            t = texture(u_tex, v_uv / u_texsize);
        }
        if (t.a < 0.5) {
            discard;
        }
        int ti = int(t.r * 255.0 + 0.5);
        int index = level == 15 ? ti : dos_shade(level, ti);
        return vec4(dos_pal(index), 1.0);
    }
    return vec4(dos_pal(base), 1.0);
}

// DOS_SHADE: a program the processor uses only for draws with u_dos 0
// (wireframe among them), its vertex stage the world's alone; DOS_TABLE: one used only for draws in the dos colours.
void dos_main()
{
    world_frag_depth();
#if defined(DOS_SHADE) || !defined(DOS_TABLE)
    if (u_horizon != 0) {
        // No colours are defined for the horizon band: the target keeps what it holds.
        discard;
    }
    if (u_dos == 0 || u_wire.w > 0.0 || u_shadow != 0) {
        o_color = world_shade();
        return;
    }
#endif
#ifndef DOS_SHADE
    o_color = dos_color();
#endif
}
