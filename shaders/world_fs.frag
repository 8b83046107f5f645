#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the high-colour look (and of every view drawn without the
// DOS tables): the painter depth, then wireframe, shadow, texture, light, fog
// and alpha.

#define WORLD_UBO_SET 3
#include "world_blocks.glsl"
#define WORLD_GUARD_ZERO int(gl_FragCoord.x < 0.0)
#include "world_dos_guard.glsl"
#include "world_fragment.glsl"

void main()
{
    world_guard_start();
    world_frag_depth();
    o_color = world_shade();
}
