#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the high-colour look. Draws flat colour for now.

#define WORLD_UBO_SET 3
#include "world_blocks.glsl"
#include "world_fragment.glsl"

void main()
{
    o_color = world_flat_color();
}
