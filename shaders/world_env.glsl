// The environment programs' fragment resources (the world programs' own
// bindings): the sky, dome or ground texture in unit 0 and the two varyings
// these draws read. Their draws come from stream memory: no part sphere, no
// lit colour, texsel and edge code 0, so of the world fragment stage only the
// texture, the tint, the ground's light and the fog remain.

#define WORLD_UBO_SET 3
#include "world_blocks.glsl"
#define WORLD_GUARD_ZERO int(gl_FragCoord.x < 0.0)
#include "world_dos_guard.glsl"

layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec2 v_uv;
layout(location = 3) in vec3 v_viewpos;
layout(location = 0) out vec4 o_color;

layout(set = 2, binding = 0) uniform sampler2D u_tex;

// The texture with the tint; alpha-tested as the world stage does.
vec4 env_texel(out vec3 base)
{
    vec4 t = texture(u_tex, v_uv / u_texsize);
    if (u_blend != 0 ? t.a < 0.004 : t.a < 0.5) {
        discard;
    }
    base = t.rgb * u_tint;
    return t;
}

float env_alpha(vec4 t)
{
    return u_blend != 0 ? t.a * u_alpha : u_alpha;
}
