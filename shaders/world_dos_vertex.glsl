// World vertices of the dos look, included by its vertex programs. Outside it
// (u_dos 0) the world vertex stage (all that DOS_VS_PLAIN keeps); in it,
// besides: the painter's rank of the polygon, DOS points and
// lines placed on their DOS pixels, polygons widened on screen so that they
// cover every pixel the DOS rasterizer fills (or one covering triangle when
// they cross the DOS near distance), cockpit pieces in front, and the
// per-polygon values the fragment stage needs (farthest camera z, DOS light,
// screen accuracy, the polygon's own painter key).

#define WORLD_UBO_SET 1
#include "world_blocks.glsl"
#define WORLD_GUARD_ZERO int(gl_VertexIndex < 0)
#include "world_dos_guard.glsl"

layout(set = 0, binding = 0, std430) readonly buffer DosVtx {
    float u_dos_vtx[];
};
layout(set = 0, binding = 1, std430) readonly buffer DosRank {
    float u_dos_rank[];
};
#ifdef DOS_VS_TABLE
// DOS_VS_TABLE: the DOS screen positions and camera z of the layer's vertices
// and the boxes of lines and near-clipped polygons come from the frame's
// outline table (dos_outline_table, the words the fragment stage reads),
// which the processor guarantees for every draw of a program with this stage.
layout(set = 0, binding = 2, std430) readonly buffer DosOutlineVs {
    int u_dos_olv[];
};

#define DOS_OLV_STRIDE 9
#define DOS_OLV_FRONT 8
#define DOS_OLV_MORE 16

// The DOS screen position and camera z of layer vertex i.
ivec3 dos_tab_vertex(int i)
{
    int e = clamp(1 + DOS_OLV_STRIDE * i, 0, max(int(u_dos_olv.length()) - 3, 0));
    return ivec3(u_dos_olv[e], u_dos_olv[e + 1], u_dos_olv[e + 2]);
}

// The DOS pixel centre of layer vertex i.
vec2 dos_tab_px(int i)
{
    return vec2(dos_tab_vertex(i).xy) + 0.5;
}

// The values of the polygon of layer vertex i's triangle: its first vertex
// and outline count (x, y), the farthest and nearest camera z of its outline
// (z, w); in avg the average z of its painter key.
ivec4 dos_tab_poly(int i, out int avg)
{
    int e = clamp(1 + DOS_OLV_STRIDE * i + 4, 0, max(int(u_dos_olv.length()) - 5, 0));
    avg = u_dos_olv[e + 4];
    return ivec4(u_dos_olv[e], u_dos_olv[e + 1], u_dos_olv[e + 2], u_dos_olv[e + 3]);
}

// Outline vertex k of the fan starting at vertex first: first, first + 1,
// then each triangle's third vertex.
int dos_tab_ov(int first, int k)
{
    return k < 2 ? first + k : first + 3 * k - 4;
}

// The flags of the record of the polygon starting at vertex fs (0 without).
int dos_tab_flags(int fs)
{
    int len = int(u_dos_olv.length());
    int at = 1 + DOS_OLV_STRIDE * fs + 3;
    int rec = fs >= 0 && at < len ? u_dos_olv[at] : -1;
    return rec >= 0 && rec < len ? u_dos_olv[rec] : 0;
}

// The values of the polygon's record that every fragment of it reads, flat:
// the record's offset (-1 without one), its point count (0..DOS_MAXP, plus
// 256 when the fan goes on past 16 triangles), its rows' offset (-1 without
// rows) and the fog's shift of the light level (dos_level); and its rows'
// header (top and bottom rows, the first row of the table and the table's
// row count; top below bottom without rows). Only the table's vertex stage
// has them (its fragment stages alone read them).
#ifdef DOS_VS_TABLE
layout(location = 12) flat out ivec4 v_olrec;
layout(location = 13) flat out ivec4 v_olrows;
#endif

// The screen box of the line or near-clipped polygon whose first vertex is
// fs (lo above hi when empty or without a record).
void dos_tab_box(int fs, out ivec2 lo, out ivec2 hi)
{
    int len = int(u_dos_olv.length());
    int at = 1 + DOS_OLV_STRIDE * fs + 3;
    int rec = fs >= 0 && at < len ? u_dos_olv[at] : -1;
    lo = ivec2(0);
    hi = ivec2(-1);
    if (rec >= 0 && rec + 8 <= len) {
        lo = ivec2(u_dos_olv[rec + 4], u_dos_olv[rec + 5]);
        hi = ivec2(u_dos_olv[rec + 6], u_dos_olv[rec + 7]);
    }
}
#endif
#define DOS_VTX u_dos_vtx

#include "world_vertex.glsl"
#include "world_dos.glsl"

// The screen box of a DOS line: both ends in camera space, clipped at the
// near distance, projected. False when the whole line lies behind it.
bool dos_line_ends(vec3 e0, vec3 e1, out ivec2 lo, out ivec2 hi)
{
    int near = max(u_dos_order != 0 ? u_dos_near : 0, 1);
    ivec3 a = dos_cam(e0);
    ivec3 b = dos_cam(e1);
    if (a.z < near && b.z < near) {
        lo = ivec2(0);
        hi = ivec2(-1);
        return false;
    }
    if (a.z < near) {
        a = dos_nclip(a, b, near);
    } else if (b.z < near) {
        b = dos_nclip(a, b, near);
    }
    ivec2 sa = dos_camscr(a);
    ivec2 sb = dos_camscr(b);
    ivec2 vp = ivec2(dos_vpw(), dos_vph());
    lo = clamp(min(sa, sb), ivec2(-1), vp);
    hi = clamp(max(sa, sb), ivec2(-1), vp);
    return true;
}

// The outward unit normal of screen edge a-b for an outline of signed area
// sign s (zero for an edge shorter than 0.0001).
vec2 dos_edge_out(vec2 a, vec2 b, float s)
{
    vec2 e = b - a;
    float len = length(e);
    if (len < 0.0001) {
        return vec2(0.0);
    }
    return (s >= 0.0 ? vec2(e.y, -e.x) : vec2(-e.y, e.x)) / len;
}

// The per-polygon values of a vertex that is its own entry: its polygon's
// first vertex and outline (g_ov, g_kn_n), the camera z of the outline's
// vertices (g_kz), the farthest (km) and nearest (kn) of them; DOS_VS_TABLE
// reads them from the table, with the painter key's average z (g_avg).
int g_kz[18];
int g_kn_n;
bool g_more;
int g_avg;

void dos_poly_values(int vnum, out int first, out int km, out int kn)
{
#ifdef DOS_VS_TABLE
    int avg;
    ivec4 pv = dos_tab_poly(vnum, avg);
    first = pv.x;
    g_kn_n = pv.y;
    km = pv.z;
    kn = pv.w;
    g_avg = avg;
#else
    int t = vnum / 3;
    for (int s = 0; s < 16; s++) {
        if (t <= 0 || (dos_vfan(t * 3) & 4) != 0) {
            break;
        }
        t--;
    }
    first = t * 3;
    g_kn_n = dos_fan_outline(first, g_more);
    km = int(0x80000000u);
    kn = 0x7fffffff;
    for (int i = 0; i < g_kn_n; i++) {
        int z = dos_cam(dos_vpos(g_ov[i])).z;
        g_kz[i] = z;
        km = max(km, z);
        kn = min(kn, z);
    }
#endif
}

// The DOS light of a polygon with normal n and first vertex p (renderer
// frame): 127 in full light, smaller away from it.
int dos_light(vec3 n, vec3 p)
{
    ivec3 dl;
    if (u_dos_dir != 0) {
        dl = ivec3(dos_rnd(u_dos_lpos.x), dos_rnd(u_dos_lpos.y), dos_rnd(-u_dos_lpos.z));
    } else {
        dl = dos_world(u_dos_lpos) - dos_world(p);
    }
    if (dl == ivec3(0)) {
        return 127;
    }
    uint m = dos_uabs(dl.x) | dos_uabs(dl.y) | dos_uabs(dl.z);
    int tb = findMSB(m);
    precise float s = ldexp(1.0, 7 - tb);
    precise vec3 dv = vec3(dl);
    precise vec3 c = floor(abs(dv) * s);
    precise float len = sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    precise float nx = -n.x / len * 8192.0;
    precise float ny = -n.y / len * 8192.0;
    precise float nz = n.z / len * 8192.0;
    precise float dd = dv.x * nx + dv.y * ny + dv.z * nz;
    precise float dots = floor(floor(dd) * s);
    precise float cc = c.x * c.x + c.y * c.y + c.z * c.z;
    precise float L = floor(1024.0 * sqrt(floor(cc / 256.0)));
    if (L == 0.0) {
        return 127;
    }
    return int(trunc(dots / L));
}

vec4 dos_vertex(world_code d, int vnum, vec4 pos)
{
    int high = d.high;
    bool pit = high >= 1 && high <= 199;
    int kmode = high >= 200 && high <= 299 ? high - 200 : 0;
    int lit = int(a_qvc.w + 0.5);
    int kind = int(a_color.x + 0.5);
    int texsel = int(floor(a_texsel + 0.5));
    bool own = world_own_entry(vnum);

    // The painter's rank of the polygon.
    bool ranked = false;
    if (u_dos_order != 0 && u_dlist != 0 && !pit && lit == 0) {
        int pidx = int(a_qvc.x + 0.5) - 1;
        if (pidx >= 0 && pidx < int(u_dos_rank.length())) {
            float rank = u_dos_rank[pidx];
            if (rank > 2.5) {
                return WORLD_OFF;
            }
            v_f0.w = rank;
            ranked = true;
        }
    }

    // DOS points: the quad over exactly the point's pixel; DOS lines: the
    // quad over the box of both ends.
    if (high >= 400 && high <= 415) {
        int corner = high >= 410 ? high - 410 : high - 400;
        bool right = corner == 1 || corner == 2 || corner == 4;
        bool low = corner == 2 || corner == 4 || corner == 5;
        vec2 px;
        if (high < 410) {
#ifdef DOS_VS_TABLE
            px = vec2(dos_tab_vertex(vnum).xy) + vec2(right ? 1.0 : 0.0, low ? 1.0 : 0.0);
#else
            px = vec2(dos_scr(a_pos)) + vec2(right ? 1.0 : 0.0, low ? 1.0 : 0.0);
#endif
        } else {
            ivec2 lo, hi;
#ifdef DOS_VS_TABLE
            dos_tab_box(int(floor(a_texsel + 0.5)) - 1, lo, hi);
            if (hi.x < lo.x || hi.y < lo.y) {
                return WORLD_OFF;
            }
#else
            if (!dos_line_ends(a_pos, a_normal, lo, hi)) {
                return WORLD_OFF;
            }
#endif
            px = vec2(right ? float(hi.x + 1) : float(lo.x), low ? float(lo.y) : float(hi.y + 1));
        }
        float z = v_f0.w < 1.5 ? v_f0.w : clamp(pos.z / max(pos.w, 1e-6), -1.0, 0.999);
        return dos_px_clip(px, z, 1.0);
    }

    bool poly = own && d.quad == 0;
    int first = 0, km = 0, kn = 0;
    if (poly) {
        dos_poly_values(vnum, first, km, kn);
        v_f0.x = float(km);
        vec3 n = a_normal;
        bool has_n = n != vec3(0.0);
        vec3 p0 = dos_vpos(first);
        if (has_n && !ranked) {
            // Back faces by the DOS rule.
            precise vec3 dv = vec3(dos_world(p0) - dos_world(u_dos_eye));
            precise float len = sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            precise float facing = dv.x * (-n.x / len) + dv.y * (-n.y / len) + dv.z * (n.z / len);
            if (facing >= 0.0) {
                return WORLD_OFF;
            }
        }
        if (has_n) {
            v_i1.w = dos_light(n, p0) + 1000;
        }
        if (!ranked && !pit) {
            // The polygon's own painter key.
            int nz = u_dos_near > 0 ? u_dos_near : 4;
#ifdef DOS_VS_TABLE
            int avg = g_avg;
#else
            uint sum = 0u;
            uint cnt = 0u;
            for (int i = 0; i < g_kn_n; i++) {
                int z = g_kz[i];
                int zn = g_kz[(i + 1) % g_kn_n];
                if (z >= nz) {
                    sum += uint(z);
                    cnt++;
                }
                if ((z < nz) != (zn < nz)) {
                    sum += uint(nz);
                    cnt++;
                }
            }
            int avg = cnt > 0u ? int(sum / cnt) : 0;
#endif
            int key = (kmode & 2) != 0 ? avg : ((kmode & 4) != 0 ? max(kn, nz) : km);
            if (key > 0) {
                v_f0.w = (kmode & 1) != 0 ? 0.999998 : world_depth_at(u_dos_eye, float(key) / 4.0);
            }
        }
    }

    // Cockpit pieces: in front of everything, later ranks nearer.
    float pitz = 0.0;
    if (pit) {
        int piece = min(high - 1, 127);
        int rank = u_pit_rank4[piece / 4][piece % 4];
        if (rank < 0) {
            return WORLD_OFF;
        }
        pitz = -1.0 + 0.01 * (1.0 - float(rank + 1) / 256.0);
        pos.z = pitz * pos.w;
    }

    // Far culling of vertices without a rank.
    if (!ranked && u_far > 0.0 && a_sphere.w > 0.0) {
        vec3 c = (u_view * vec4(a_sphere.xyz, 1.0)).xyz;
        float reach = u_far + a_sphere.w;
        if (dot(c, c) > reach * reach || -c.z - a_sphere.w > u_far) {
            return WORLD_OFF;
        }
    }

    // Screen accuracy: the triangle's third vertex projected both ways.
    if (own) {
        vec3 p3 = dos_vpos(vnum - d.corner + 2);
        vec4 c3 = u_mvp * vec4(p3, 1.0);
        vec2 off = vec2(1e4);
        if (c3.w > 0.0) {
#ifdef DOS_VS_TABLE
            off = vec2(dos_tab_vertex(vnum - d.corner + 2).xy) + 0.5 - dos_gpu_px(c3);
#else
            off = vec2(dos_scr(p3)) + 0.5 - dos_gpu_px(c3);
#endif
        }
        v_f0.y = off.x;
        v_f0.z = off.y;
        v_i1.z = abs(off.x) > 3.0 || abs(off.y) > 3.0 ? 0 : 1;
    }

    // Widening, or one covering triangle at the DOS near distance.
    if (poly && u_dos_exact != 0 && kind <= 3 && texsel > 0 && texsel - 1 == first && g_kn_n >= 3) {
        int n = g_kn_n;
        int rel = vnum - first;
        int oi = d.corner == 0 ? 0 : rel / 3 + d.corner;
        int near = dos_nearof(high);
        bool behind = false;
        bool crosses = false;
        float area = 0.0;
#ifdef DOS_VS_TABLE
        // A polygon whose outline does not cross the near distance comes here
        // only with every vertex surely in front of the GPU's near plane.
        crosses = kn < near;
        behind = !crosses && (dos_tab_flags(first) & DOS_OLV_FRONT) == 0;
        for (int i = 0; i < n; i++) {
            vec2 a = dos_tab_px(dos_tab_ov(first, i));
            vec2 b = dos_tab_px(dos_tab_ov(first, (i + 1) % n));
            area += a.x * b.y - b.x * a.y;
        }
#else
        vec2 P[18];
        for (int i = 0; i < n; i++) {
            vec3 p = dos_vpos(g_ov[i]);
            behind = behind || dos_gpu_behind(p);
            g_cam[i] = dos_cam(p);
            g_att[i] = ivec2(0);
            crosses = crosses || g_cam[i].z < near;
            P[i] = vec2(dos_camscr(g_cam[i])) + 0.5;
        }
        for (int i = 0; i < n; i++) {
            vec2 a = P[i];
            vec2 b = P[(i + 1) % n];
            area += a.x * b.y - b.x * a.y;
        }
#endif
        if (near > 0 && crosses) {
#ifdef DOS_VS_TABLE
            ivec2 lo, hi;
            dos_tab_box(first, lo, hi);
            if (hi.x < lo.x || hi.y < lo.y) {
                return WORLD_OFF;
            }
#else
            g_n = n;
            dos_near_outline(near);
            ivec2 lo = ivec2(0x7fffffff);
            ivec2 hi = ivec2(int(0x80000000u));
            for (int i = 0; i < g_n; i++) {
                lo = min(lo, g_scr[i]);
                hi = max(hi, g_scr[i]);
            }
            ivec2 vp = ivec2(dos_vpw(), dos_vph());
            lo = clamp(lo, ivec2(-2), vp + 2);
            hi = clamp(hi, ivec2(-2), vp + 2);
            if (g_n == 0 || hi.x < lo.x || hi.y < lo.y) {
                return WORLD_OFF;
            }
#endif
            ivec2 wh = hi - lo + 3;
            vec2 b0 = vec2(lo - 1);
            vec2 px = d.corner == 0 ? b0 : (d.corner == 1 ? b0 + vec2(2 * wh.x, 0) : b0 + vec2(0, 2 * wh.y));
            pos = dos_px_clip(px, pit ? pitz : (v_f0.w < 1.5 ? v_f0.w : 0.999), 1.0);
        } else if (!behind && rel >= 0 && oi < n) {
#ifdef DOS_VS_TABLE
            vec2 cur = dos_tab_px(dos_tab_ov(first, oi));
            vec2 p = dos_edge_out(dos_tab_px(dos_tab_ov(first, (oi + n - 1) % n)), cur, area);
            vec2 q = dos_edge_out(cur, dos_tab_px(dos_tab_ov(first, (oi + 1) % n)), area);
#else
            vec2 cur = P[oi];
            vec2 p = dos_edge_out(P[(oi + n - 1) % n], cur, area);
            vec2 q = dos_edge_out(cur, P[(oi + 1) % n], area);
#endif
            float c = 1.0 + dot(p, q);
            vec2 off = c <= 0.001 ? 3.0 * (p + q) : 3.0 * (p + q) / c;
            float ol = length(off);
            if (ol > 24.0) {
                off *= 24.0 / ol;
            }
            pos = dos_px_clip(cur + off, pos.z / pos.w, pos.w);
        }
    }
    return pos;
}

#ifdef DOS_VS_TABLE
void dos_tab_frag_values()
{
    int len = int(u_dos_olv.length());
    int fs = v_i0.x - 1;
    int at = 1 + DOS_OLV_STRIDE * fs + 3;
    int nv = len > 0 ? u_dos_olv[0] : 0;
    int rec = fs >= 0 && fs < nv && at < len ? u_dos_olv[at] : -1;
    rec = rec >= 0 && rec + 3 < len ? rec : -1;
    int fog = 0;
    if (u_dos_fogdist > 0.0 && v_f0.x != 0.0) {
        fog = dos_idiv(int(v_f0.x) * 16, int(u_dos_fogdist)) >> 4;
    }
    v_olrec = ivec4(rec, 0, -1, fog);
    v_olrows = ivec4(1, 0, 0, 0);
    if (rec >= 0) {
        int rows = u_dos_olv[rec + 3];
        v_olrec.y = clamp(u_dos_olv[rec + 2], 0, DOS_MAXP) | ((u_dos_olv[rec] & DOS_OLV_MORE) != 0 ? 256 : 0);
        if (rows >= 0 && rows + 3 < len) {
            v_olrec.z = rows;
            v_olrows = ivec4(u_dos_olv[rows], u_dos_olv[rows + 1], u_dos_olv[rows + 2], u_dos_olv[rows + 3]);
        }
    }
}
#endif

void main()
{
    world_guard_start();
    world_code d;
    int vnum;
    vec4 pos = world_vertex(d, vnum);
#ifndef DOS_VS_PLAIN
    if (u_dos != 0) {
        pos = dos_vertex(d, vnum, pos);
    }
#endif
#ifdef DOS_VS_TABLE
    dos_tab_frag_values();
#endif
    // The horizon band has no colours (the fragment stage would discard every fragment of it and
    // leave the target as it is): its quad goes outside the view, so that none is shaded.
    if (u_horizon != 0) {
        pos = WORLD_OFF;
    }
    gl_Position = world_depth_remap(pos);
}
