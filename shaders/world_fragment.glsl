// Fragment resources and stage of the world programs: the slot texture, the
// DOS table, the fade palette and the layer's vertex stream read as floats
// (DOS_VTX, 13 floats a vertex).

#include "world_view.glsl"

layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec2 v_uv;
layout(location = 2) in vec3 v_color;
layout(location = 3) in vec3 v_viewpos;
layout(location = 4) in vec3 v_world;
layout(location = 5) in vec3 v_bary;
layout(location = 6) in vec3 v_qvc;
layout(location = 7) flat in ivec4 v_i0;
layout(location = 8) flat in ivec4 v_i1;
layout(location = 9) flat in vec4 v_sph;
layout(location = 10) flat in vec4 v_f0;
layout(location = 11) noperspective in vec2 v_gs;
layout(location = 0) out vec4 o_color;

layout(set = 2, binding = 0) uniform sampler2D u_tex;
layout(set = 2, binding = 1) uniform sampler2D u_dos_tab;
layout(set = 2, binding = 2) uniform sampler2D u_ptab;
layout(set = 2, binding = 3, std430) readonly buffer DosVtxFs {
    float u_dos_vtx_fs[];
};
#define DOS_VTX u_dos_vtx_fs

// The fragment's depth: the painter depth with painter's order on, else its own.
void world_frag_depth()
{
    gl_FragDepth = (v_f0.w < 1.5 && u_dos_order != 0) ? v_f0.w * 0.5 + 0.5 : gl_FragCoord.z;
}

// Wireframe: black inside, the colour of the polygon's class on its outline.
vec4 world_wire()
{
    vec3 f = fwidth(v_bary);
    int fan = v_i0.y & 7;
    float d = 1e9;
    if ((fan & 1) != 0) {
        d = min(d, v_bary.x / max(f.x, 1e-6));
    }
    if ((fan & 2) != 0) {
        d = min(d, v_bary.y / max(f.y, 1e-6));
    }
    if ((fan & 4) != 0) {
        d = min(d, v_bary.z / max(f.z, 1e-6));
    }
    if (d > 1.0) {
        return vec4(0.0, 0.0, 0.0, 1.0);
    }
    int c = (v_i0.y >> 3) & 7;
    vec3 rgb = c == 1 ? vec3(0.0, 48.0, 212.0) / 255.0
             : c == 2 ? vec3(252.0, 24.0, 24.0) / 255.0
             : c == 3 ? vec3(252.0, 204.0, 0.0) / 255.0
             : c == 4 ? vec3(60.0, 0.0, 0.0) / 255.0
                      : u_wire.xyz;
    return vec4(rgb, 1.0);
}

// The octagonal length of the high-colour lights.
float qv_len(vec3 v)
{
    vec3 a = abs(v);
    float m = max(a.x, max(a.y, a.z));
    return m + (a.x + a.y + a.z - m) / 4.0;
}

// The high-colour lights at the fragment for the normal nn. With
// WORLD_QV_SUN 1 the includer draws only under two directional lights and no
// point lights, and the stage holds only what those values reach.
#ifndef WORLD_QV_SUN
#define WORLD_QV_SUN 0
#endif
vec3 qv_light(vec3 nn)
{
    vec3 c = u_qvamb;
#if WORLD_QV_SUN
    for (int i = 0; i < 2; i++) {
        float d = -dot(u_qvlv[i].xyz, nn);
        if (d > 0.0) {
            c += u_qvlc[i].xyz * d;
        }
    }
    return min(c, vec3(1.0));
#else
    for (int i = 0; i < 2; i++) {
        int kind = u_qvlt[i];
        if (kind == 1) {
            float d = -dot(u_qvlv[i].xyz, nn);
            if (d > 0.0) {
                c += u_qvlc[i].xyz * d;
            }
        } else if (kind == 2) {
            vec3 l = u_qvlv[i].xyz - v_world;
            float d = dot(l, nn);
            if (d > 0.0) {
                c += u_qvlc[i].xyz * d / max(qv_len(l), 0.001);
            }
        } else {
            c += u_qvlc[i].xyz;
        }
    }
    c = min(c, vec3(1.0));
    vec3 sum = c;
    bool any_ = false;
    for (int j = 0; j < 8; j++) {
        if (j >= u_qvdn) {
            break;
        }
        vec4 lp = u_qvdp[j];
        if (v_sph.w > 0.0) {
            vec3 gap = abs(v_sph.xyz - lp.xyz);
            float reach = lp.w + v_sph.w;
            if (gap.x > reach || gap.y > reach || gap.z > reach) {
                continue;
            }
        }
        any_ = true;
        vec3 l = lp.xyz - v_world;
        float d = dot(l, nn);
        if (d > 0.0) {
            sum += u_qvdc[j].xyz * d / max(qv_len(l), 0.001);
        }
    }
    return any_ ? min(c + sum, vec3(1.0)) : c;
#endif
}

// The world fragment stage after the depth: wireframe, shadow, texture, light,
// fog and alpha.
vec4 world_shade()
{
    if (u_wire.w > 0.0) {
        return world_wire();
    }
    if (u_shadow != 0) {
        return vec4(0.0, 0.0, 0.0, 0.45);
    }
    int texsel = v_i0.x;
    int lit = v_i1.y;
    bool quad = v_i0.z != 0;
    if (lit == 3 && ((-texsel) & u_notex) == 0) {
        discard;
    }
    vec3 base;
    if (u_mono.w > 1.5) {
        base = v_color;
    } else if (u_mono.w > 0.0) {
        base = u_mono.xyz;
    } else {
        base = (lit == 2 || lit == 3) ? v_qvc : v_color;
    }
    float ta = 1.0;
    bool tinted = false;
    if (u_textured != 0 && u_mono.w <= 0.0 && (texsel >= 0 || ((-texsel) & u_notex) == 0)) {
        vec4 t = texture(u_tex, v_uv / u_texsize);
        if (u_blend != 0 ? t.a < 0.004 : t.a < 0.5) {
            discard;
        }
        base = t.rgb * u_tint;
        ta = t.a;
        tinted = u_tinton != 0;
    } else if (u_pfade > 0.0 && texsel > 0 && !quad) {
        vec3 fade = texture(u_ptab, vec2((float(texsel - 1) + 0.5) / 256.0, 0.5)).rgb;
        base = mix(base, fade, u_pfade);
    }
    vec3 lit_c = base;
    if (u_unlit == 0 && !quad && !tinted && (v_i0.w & 2) == 0 && lit != 3) {
        if (u_qvlit == 1) {
            vec3 nn = v_normal;
            if ((v_i0.w & 1) == 0) {
                float len = length(nn);
                nn = len > 0.0 ? nn / len : vec3(0.0);
            }
            lit_c = base * (lit == 1 ? v_qvc : qv_light(nn));
        } else if (u_qvlit == 2) {
            lit_c = base * u_qvgnd;
        } else {
            vec3 L = u_point != 0 ? normalize(u_lpos - v_world) : u_light;
            float len = length(v_normal);
            float diff = len > 0.0 ? abs(dot(v_normal / len, L)) : 0.5;
            float level = float(v_i1.x);
            float dmg = level == 0.0 ? 1.0 : (u_dsign != 0 ? 1.0 + level / 15.0 : 1.0 - level / 15.0);
            lit_c = base * min(1.0, (u_ambient + diff) * dmg);
        }
    }
    if (u_qvfog.x > 0.5 && v_i1.w == 0) {
        float z = max(-v_viewpos.z, 1.0);
        float s = u_qvfog.y <= 0.0 ? 1.0 : 1.0 - min(1.0, z / u_qvfog.y);
        float ff = 1.0 - s * u_qvfog.w;
        lit_c = lit_c + (u_fog_color - lit_c) * ff;
    }
    return vec4(lit_c, u_blend != 0 ? ta * u_alpha : u_alpha);
}
