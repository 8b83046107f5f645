// Vertex input and stage of the world programs: slot 0 the 52-byte layer
// vertex, slot 1 the part sphere, slot 2 the lit colour and lit mode (a slot
// without a buffer reads zeros). The includer declares the layer's vertex
// stream and defines DOS_VTX as its name (13 floats a vertex).
//
// The arithmetic whose results are compared (the clip w of the billboard
// ends, the far cull, the winding test, the painter depth) is precise, so the
// driver cannot contract it into fused multiply-adds and move a vertex across
// a threshold that the processor's own arithmetic puts elsewhere.

#include "world_view.glsl"

layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec3 a_color;
layout(location = 4) in float a_texsel;
layout(location = 5) in float a_edge;
layout(location = 6) in vec4 a_sphere;
layout(location = 7) in vec4 a_qvc;

layout(location = 0) out vec3 v_normal;
layout(location = 1) out vec2 v_uv;
layout(location = 2) out vec3 v_color;
layout(location = 3) out vec3 v_viewpos;
layout(location = 4) out vec3 v_world;
layout(location = 5) out vec3 v_bary;
layout(location = 6) out vec3 v_qvc;
// x texsel, y fan code | colour class << 3, z quad flag, w bit value 1
// Quorvane geometry, 2 lit flag.
layout(location = 7) flat out ivec4 v_i0;
// x damage shade level, y lit mode, z (dos look) screen-accuracy flag, w the
// kind-4 flag, or in the dos look the DOS light + 1000 (0 none).
layout(location = 8) flat out ivec4 v_i1;
layout(location = 9) flat out vec4 v_sph;
// x the polygon's farthest camera z, y and z the DOS-minus-GPU screen offset
// of the triangle's third vertex, w the painter depth (2 when none).
layout(location = 10) flat out vec4 v_f0;
// The uv pair without perspective: the Gouraud parameters of the dos look.
layout(location = 11) noperspective out vec2 v_gs;

// A position outside the clip volume.
const vec4 WORLD_OFF = vec4(2.0, 2.0, 2.0, 1.0);

// The decoded edge code of the vertex.
struct world_code {
    int high;    // 0 plain, 1..199 cockpit piece, 200+ DOS depth mode, 300+ Quorvane, 400+ points, 410+ lines
    int low;     // what remains of the low part after the fields below
    int damage;  // damage shade level
    int quad;    // a screen quad built here
    int flags;   // 1 Quorvane geometry, 2 lit flag
    int cclass;  // colour class (draw mode, or the sprite's wire class)
    int corner;  // 0..2 within the triangle
    int fan;     // 1 + 2 (last triangle) + 4 (first triangle)
    int winding; // Quorvane polygons: +1 front, -1 back, 0 undecided
    bool sky;
    bool kind4;
};

world_code world_decode(float edge)
{
    world_code d;
    int e = int(world_edge(edge));
    d.high = e / 65536;
    int low = e - 65536 * d.high;
    d.winding = 0;
    d.sky = false;
    d.kind4 = false;
    if (d.high >= 300 && d.high <= 399) {
        int q = d.high - 300;
        d.sky = q >= 8;
        if (d.sky) {
            q -= 8;
        }
        d.kind4 = q >= 4;
        if (d.kind4) {
            q -= 4;
        }
        d.winding = q == 1 ? 1 : (q == 0 ? -1 : 0);
    }
    d.damage = low / 2048;
    low = low % 2048;
    d.quad = low >= 1024 ? 1 : 0;
    d.flags = 0;
    if (d.quad != 0) {
        low -= 1024;
    } else {
        if ((low & 512) != 0) {
            d.flags |= 2;
            low -= 512;
        }
        if ((low & 256) != 0) {
            d.flags |= 1;
            low -= 256;
        }
    }
    d.cclass = low / 32;
    int r = low % 32;
    d.corner = r % 3;
    d.fan = r / 3;
    d.low = low;
    return d;
}

// Whether the storage buffer's vertex vnum is this vertex (the draw reads its
// own layer).
bool world_own_entry(int vnum)
{
    if (vnum < 0 || vnum >= int(DOS_VTX.length()) / 13) {
        return false;
    }
    float dx = DOS_VTX[vnum * 13] - a_pos.x;
    float dz = DOS_VTX[vnum * 13 + 2] - a_pos.z;
    return abs(dx) + abs(dz) < 0.01;
}

vec3 world_vpos(int i)
{
    return vec3(DOS_VTX[i * 13], DOS_VTX[i * 13 + 1], DOS_VTX[i * 13 + 2]);
}

// The fan code of the triangle whose first vertex is i.
int world_vfan(int i)
{
    return (int(world_edge(DOS_VTX[i * 13 + 12])) % 32) / 3;
}

// The NDC depth of the point at distance km from eye along the view
// direction, at most 0.999996 (0.999996 behind the eye).
float world_depth_at(vec3 eye, float km)
{
    precise vec3 p = eye + world_forward() * km;
    precise vec4 c = u_mvp * vec4(p, 1.0);
    if (c.w <= 0.0) {
        return 0.999996;
    }
    precise float z = c.z / c.w;
    return min(z, 0.999996);
}

// The painter depth of a high-colour polygon: the vertex leaves the clip
// volume when the polygon faces away by its stored winding; else every pixel
// takes the depth of the polygon's farthest vertex.
void world_poly_depth(int vnum, int winding, inout vec4 pos)
{
    if (!world_own_entry(vnum)) {
        return;
    }
    // Back to the polygon's first triangle (fan code bit 4), at most 16 steps.
    int t = vnum / 3;
    for (int s = 0; s < 16; s++) {
        if (t <= 0 || (world_vfan(t * 3) & 4) != 0) {
            break;
        }
        t--;
    }
    int vc = int(DOS_VTX.length()) / 13;
    if (t * 3 + 2 >= vc) {
        return;
    }
    vec3 p0 = world_vpos(t * 3);
    vec3 p1 = world_vpos(t * 3 + 1);
    vec3 p2 = world_vpos(t * 3 + 2);
    vec3 eye = world_eye();
    precise vec3 w = cross(p1 - p0, p2 - p0);
    precise float facing = float(winding) * dot(w, p0 - eye);
    if (length(w) > 0.001 && facing <= 0.0) {
        pos = WORLD_OFF;
        return;
    }
    // The farthest view depth over the polygon's triangles (up to the one
    // with fan code bit 2, the last).
    float km = 0.0;
    for (int s = 0; s < 16; s++) {
        int b = (t + s) * 3;
        if (b + 2 >= vc) {
            break;
        }
        for (int c = 0; c < 3; c++) {
            precise vec4 q = u_view * vec4(world_vpos(b + c), 1.0);
            km = max(km, -q.z);
        }
        if ((world_vfan(b) & 2) != 0) {
            break;
        }
    }
    if (km > 0.0) {
        v_f0.w = world_depth_at(eye, km);
    }
}

// A billboard or beam corner: the square on screen whose side is the on-screen
// length of the segment from A (upper end, in the normal slot) to B (lower end).
// False when either end lies at w <= 1 (the quad is dropped).
bool world_quad(int k, bool alt, out vec4 pos, out vec3 p)
{
    precise vec4 A = u_mvp * vec4(a_normal, 1.0);
    precise vec4 B = u_mvp * vec4(a_pos, 1.0);
    p = a_pos;
    if (A.w <= 1.0 || B.w <= 1.0) {
        pos = WORLD_OFF;
        return false;
    }
    vec2 h = u_vp * 0.5;
    precise vec2 T = (A.xy / A.w) * h;
    precise vec2 F = (B.xy / B.w) * h;
    T.y = -T.y;
    F.y = -F.y;
    precise vec2 c;
    bool top;
    if (!alt) {
        precise vec2 dd = (F - T) * 0.5;
        c = k == 0 ? T + vec2(-dd.y, dd.x)
          : k == 1 ? T + vec2(dd.y, -dd.x)
          : k == 2 ? F + vec2(dd.y, -dd.x)
                   : F + vec2(-dd.y, dd.x);
        top = k <= 1;
    } else {
        precise float dx = (F.y - T.y) * 0.5;
        precise float dy = (F.x - T.x) * 0.5;
        c = k == 0 ? vec2(T.x - dx, T.y - dy)
          : k == 1 ? vec2(F.x - dx, F.y + dy)
          : k == 2 ? vec2(T.x + dx, F.y - dy)
                   : vec2(F.x + dx, T.y + dy);
        top = k == 0 || k == 3;
    }
    precise float depth = top ? A.z / A.w : B.z / B.w;
    p = top ? a_normal : a_pos;
    pos = vec4(c.x / h.x, -c.y / h.y, depth, 1.0);
    return true;
}

// The world vertex stage up to the depth remap: edge decoding, screen quads,
// far culling, the painter depth of high-colour polygons and the outputs.
// Returns the GL-style clip position; d and vnum are handed back for the dos
// look's additions.
vec4 world_vertex(out world_code d, out int vnum)
{
    vnum = u_first + gl_VertexIndex;
    v_f0 = vec4(0.0, 0.0, 0.0, 2.0);
    d = world_decode(a_edge);
    precise vec4 pos = u_mvp * vec4(a_pos, 1.0);
    vec3 p = a_pos;
    vec3 n = a_normal;
    if (d.quad != 0) {
        int k = int(a_texsel + 0.5);
        bool alt = k >= 4;
        if (alt) {
            k -= 4;
        }
        n = vec3(0.0);
        world_quad(k, alt, pos, p);
    }
    if (u_dos == 0 && u_far > 0.0 && a_sphere.w > 0.0) {
        precise vec3 c = (u_view * vec4(a_sphere.xyz, 1.0)).xyz;
        precise float reach = u_far + a_sphere.w;
        precise float dist2 = dot(c, c);
        precise float beyond = -c.z - a_sphere.w;
        if (dist2 > reach * reach || beyond > u_far) {
            pos = WORLD_OFF;
        }
    }
    // (The dos look's programs of one kind never draw high-colour polygons.)
#ifndef DOS_VS_TABLE
    if (d.winding != 0 && u_onlayer != 0 && u_dos_order != 0 && d.quad == 0) {
        world_poly_depth(vnum, d.winding, pos);
    }
#endif
    if (d.sky && u_onlayer != 0 && u_dos_order != 0) {
        v_f0.w = clamp(0.999997 + (min(v_f0.w, 1.0) - 1.0) * 0.001, 0.9999961, 0.999999);
    }
    v_viewpos = (u_view * vec4(p, 1.0)).xyz;
    v_world = p;
    v_normal = n;
    v_uv = a_uv;
    v_color = a_color;
    v_qvc = a_qvc.xyz;
    v_sph = a_sphere;
    v_gs = a_uv;
    v_bary = vec3(d.corner == 0 ? 1.0 : 0.0, d.corner == 1 ? 1.0 : 0.0, d.corner == 2 ? 1.0 : 0.0);
    v_i0 = ivec4(int(floor(a_texsel + 0.5)), d.fan | (d.cclass << 3), d.quad, d.flags);
    v_i1 = ivec4(d.damage, int(a_qvc.w + 0.5), 0, d.kind4 ? 1 : 0);
    return pos;
}

// The GL-style clip z remapped to 0..1.
vec4 world_depth_remap(vec4 pos)
{
    precise float z = (pos.z / pos.w * 0.5 + 0.5) * pos.w;
    pos.z = z;
    return pos;
}

// A flat stage (the edge-code probe shaders draw with it): the position with
// the depth remap and the colours; the other outputs are plain.
void world_flat_vertex()
{
    vec4 c = u_mvp * vec4(a_pos, 1.0);
    gl_Position = world_depth_remap(c);
    v_normal = a_normal;
    v_uv = a_uv;
    v_color = a_color;
    v_viewpos = (u_view * vec4(a_pos, 1.0)).xyz;
    v_world = a_pos;
    v_bary = vec3(1.0, 0.0, 0.0);
    v_qvc = a_qvc.xyz;
    v_i0 = ivec4(0);
    v_i1 = ivec4(0, int(a_qvc.w + 0.5), 0, 0);
    v_sph = a_sphere;
    v_f0 = vec4(0.0, 0.0, 0.0, 2.0);
    v_gs = a_uv;
}
