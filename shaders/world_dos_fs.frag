#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the dos look.

#define WORLD_UBO_SET 3
#include "world_blocks.glsl"
#define WORLD_GUARD_ZERO int(gl_FragCoord.x < 0.0)
#include "world_dos_guard.glsl"
#include "world_fragment.glsl"
#include "world_dos.glsl"
#include "world_dos_frag.glsl"

void main()
{
    world_guard_start();
    dos_main();
}
