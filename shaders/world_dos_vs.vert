#version 450
#extension GL_GOOGLE_include_directive : require
// World vertices of the dos look. Draws flat colour for now.

#define WORLD_UBO_SET 1
#include "world_blocks.glsl"
#include "world_vertex.glsl"

layout(set = 0, binding = 0, std430) readonly buffer DosVtx {
    float u_dos_vtx[];
};
layout(set = 0, binding = 1, std430) readonly buffer DosRank {
    float u_dos_rank[];
};

void main()
{
    world_flat_vertex();
}
