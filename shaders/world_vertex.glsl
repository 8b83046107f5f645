// Vertex input of the world programs: slot 0 the 52-byte layer vertex, slot 1
// the part sphere, slot 2 the lit colour and lit mode (a slot without a buffer
// reads zeros).

layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec3 a_color;
layout(location = 4) in float a_texsel;
layout(location = 5) in float a_edge;
layout(location = 6) in vec4 a_sphere;
layout(location = 7) in vec4 a_qvc;

layout(location = 0) out vec3 v_color;
layout(location = 1) out vec3 v_qvc;
layout(location = 2) flat out int v_lit;

// Position with the GL-style clip z remapped to 0..1, the vertex colour and
// the lit colour with its mode.
void world_flat_vertex()
{
    vec4 c = u_mvp * vec4(a_pos, 1.0);
    c.z = c.z * 0.5 + c.w * 0.5;
    gl_Position = c;
    v_color = a_color;
    v_qvc = a_qvc.xyz;
    v_lit = int(a_qvc.w + 0.5);
}
