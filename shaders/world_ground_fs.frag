#version 450
#extension GL_GOOGLE_include_directive : require
// Ground fragments: the texture times the tint, the ground light (the
// high-colour ground colour, or the enhanced light of the upward normal from
// a directional light), the fog, and the rasterised depth as the world stage
// writes it.

#include "world_env.glsl"

void main()
{
    world_guard_start();
    gl_FragDepth = gl_FragCoord.z;
    vec3 base;
    vec4 t = env_texel(base);
    vec3 lit_c = base;
    if (u_unlit == 0 && u_tinton == 0) {
        if (u_qvlit == 2) {
            lit_c = base * u_qvgnd;
        } else {
            float len = length(v_normal);
            float diff = len > 0.0 ? abs(dot(v_normal / len, u_light)) : 0.5;
            lit_c = base * min(1.0, u_ambient + diff);
        }
    }
    if (u_qvfog.x > 0.5) {
        float z = max(-v_viewpos.z, 1.0);
        float s = u_qvfog.y <= 0.0 ? 1.0 : 1.0 - min(1.0, z / u_qvfog.y);
        float ff = 1.0 - s * u_qvfog.w;
        lit_c = lit_c + (u_fog_color - lit_c) * ff;
    }
    o_color = vec4(lit_c, env_alpha(t));
}
