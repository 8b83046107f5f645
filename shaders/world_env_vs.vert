#version 450
#extension GL_GOOGLE_include_directive : require
// Vertices of the sky box, skydome and ground (stream memory, edge code 0: no
// screen quad, no painter depth, no part sphere): the world vertex stage's
// position with the depth remap, and the outputs the environment fragment
// stages read.

#define WORLD_UBO_SET 1
#include "world_blocks.glsl"

layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;

layout(location = 0) out vec3 v_normal;
layout(location = 1) out vec2 v_uv;
layout(location = 3) out vec3 v_viewpos;

void main()
{
    precise vec4 pos = u_mvp * vec4(a_pos, 1.0);
    precise float z = (pos.z / pos.w * 0.5 + 0.5) * pos.w;
    pos.z = z;
    gl_Position = pos;
    v_viewpos = (u_view * vec4(a_pos, 1.0)).xyz;
    v_normal = a_normal;
    v_uv = a_uv;
}
