// Fragment resources of the world programs: the slot texture, the DOS table,
// the fade palette and the layer's vertex stream read as floats.

layout(location = 0) in vec3 v_color;
layout(location = 1) in vec3 v_qvc;
layout(location = 2) flat in int v_lit;
layout(location = 0) out vec4 o_color;

layout(set = 2, binding = 0) uniform sampler2D u_tex;
layout(set = 2, binding = 1) uniform sampler2D u_dos_tab;
layout(set = 2, binding = 2) uniform sampler2D u_ptab;
layout(set = 2, binding = 3, std430) readonly buffer DosVtxFs {
    float u_dos_vtx_fs[];
};

// The base colour without texture or light: the lit colour for lit modes 2
// and 3, else the vertex colour.
vec4 world_flat_color()
{
    vec3 base = (v_lit == 2 || v_lit == 3) ? v_qvc : v_color;
    return vec4(base, u_alpha);
}
