#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the quorvane look's textured layer groups under two
// directional lights and no point lights.

#define WORLD_UBO_SET 3
#include "world_blocks.glsl"
#define WORLD_GUARD_ZERO int(gl_FragCoord.x < 0.0)
#include "world_dos_guard.glsl"
#define WORLD_QV_TEXTURED 1
#define WORLD_QV_SUN 1
#include "world_qv.glsl"
