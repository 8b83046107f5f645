#version 450
#extension GL_GOOGLE_include_directive : require
// Test probe in place of world_vs: hands the fragment shader each vertex's
// edge code decoded from the attribute, and whether the code read from the
// layer's vertex stream (the storage buffer) agrees with it.

#define WORLD_UBO_SET 1
#include "world_blocks.glsl"

layout(set = 0, binding = 0, std430) readonly buffer DosVtx {
    float u_dos_vtx[];
};
#define DOS_VTX u_dos_vtx

#include "world_vertex.glsl"

// Past the world stage's own outputs.
layout(location = 12) flat out uint v_code;
layout(location = 13) flat out uint v_agree;

void main()
{
    world_flat_vertex();
    v_code = world_edge(a_edge);
    uint stored = world_edge(u_dos_vtx[(u_first + gl_VertexIndex) * 13 + 12]);
    v_agree = stored == v_code ? 1u : 0u;
}
