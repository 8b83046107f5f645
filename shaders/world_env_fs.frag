#version 450
#extension GL_GOOGLE_include_directive : require
// Sky box and skydome fragments: the texture times the tint, unlit (the
// frame draws them so only when the light would leave them unchanged and the
// fog is off), with depth test and writes off.

#include "world_env.glsl"

void main()
{
    world_guard_start();
    vec3 base;
    vec4 t = env_texel(base);
    o_color = vec4(base, env_alpha(t));
}
