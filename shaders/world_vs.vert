#version 450
#extension GL_GOOGLE_include_directive : require
// World vertices of the high-colour look (and of every view drawn without the
// DOS tables): the world vertex stage with the depth remapped to 0..1.

#define WORLD_UBO_SET 1
#include "world_blocks.glsl"
#define WORLD_GUARD_ZERO int(gl_VertexIndex < 0)
#include "world_dos_guard.glsl"

layout(set = 0, binding = 0, std430) readonly buffer DosVtx {
    float u_dos_vtx[];
};
#define DOS_VTX u_dos_vtx

#include "world_vertex.glsl"

void main()
{
    world_guard_start();
    world_code d;
    int vnum;
    gl_Position = world_depth_remap(world_vertex(d, vnum));
}
