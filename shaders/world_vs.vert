#version 450
#extension GL_GOOGLE_include_directive : require
// World vertices of the high-colour look. Draws flat colour for now.

#define WORLD_UBO_SET 1
#include "world_blocks.glsl"

layout(set = 0, binding = 0, std430) readonly buffer DosVtx {
    float u_dos_vtx[];
};
#define DOS_VTX u_dos_vtx

#include "world_vertex.glsl"

void main()
{
    world_flat_vertex();
}
