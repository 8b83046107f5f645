// The world programs' uniform blocks (std140 matches the 1,280- and 96-byte
// layouts the world renderer fills). Define WORLD_UBO_SET before including:
// 1 in vertex shaders, 3 in fragment shaders.

layout(set = WORLD_UBO_SET, binding = 0, std140) uniform WorldFrame {
    mat4 u_mvp;
    mat4 u_view;
    vec4 u_qvfog;
    vec4 u_hz_c;
    vec3 u_dos_eye;
    int u_dos;
    // The DOS camera rows as integers: the x and y rows scaled by their
    // projection factors, and the z row, 3.29 (the painter's list's own values).
    ivec3 u_dos_rx;
    float u_far;
    ivec3 u_dos_ry;
    int u_point;
    ivec3 u_dos_rz;
    int u_qvdn;
    ivec2 u_dos_ps;
    vec2 u_vp;
    vec2 u_vpo;
    float u_fbh;
    int u_dos_smooth;
    vec3 u_lpos;
    int u_dos_dir;
    vec3 u_qvamb;
    float u_ambient;
    vec3 u_qvgnd;
    float u_hz_eye;
    vec3 u_light;
    float u_pfade;
    vec3 u_fog_color;
    float u_dos_amb;
    vec3 u_dos_lpos;
    float u_dos_fogdist;
    vec3 u_hz_r;
    int u_notex;
    vec3 u_hz_u;
    int u_dsign;
    vec3 u_hz_f;
    float u_hz_band;
    vec2 u_hz_x;
    ivec2 u_qvlt;
    int u_hz_smooth;
    int u_dos_exact;
    int u_dos_tc;
    int u_dos_order;
    vec4 u_qvlv[2];
    vec4 u_qvlc[2];
    vec4 u_qvdp[8];
    vec4 u_qvdc[8];
    ivec4 u_pit_rank4[32];
    int u_dos_near;
    vec2 u_hz_L;
};

layout(set = WORLD_UBO_SET, binding = 1, std140) uniform WorldDraw {
    vec4 u_wire;
    vec4 u_mono;
    vec3 u_tint;
    int u_first;
    vec2 u_texsize;
    int u_textured;
    int u_unlit;
    int u_shadow;
    float u_alpha;
    int u_blend;
    int u_tinton;
    int u_horizon;
    int u_qvlit;
    int u_onlayer;
    int u_dlist;
};

// The edge code of a vertex (attribute a_edge, or float 12 of a vertex in the
// layer's stream): codes of 2^24 and more travel as the negative float
// -(e - 2^24 + 1), so that every code arrives exactly.
uint world_edge(float f)
{
    return f >= 0.0 ? uint(f) : uint(-f) + 16777215u;
}
