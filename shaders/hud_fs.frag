#version 450
// HUD and 2D fragments: texture (or white), optional sharpening of magnified
// texels, smooth alpha, tint, alpha discard, then the flash mix.

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

layout(set = 2, binding = 0) uniform sampler2D u_tex;

layout(set = 3, binding = 0, std140) uniform HudDraw {
    vec4 u_tint;
    vec4 u_flash;
    int u_textured;
    int u_smooth;
    float u_sharp;
};

void main()
{
    vec4 c = vec4(1.0);
    if (u_textured != 0) {
        vec2 t = v_uv;
        if (u_sharp > 0.0) {
            // Keeps texel centres crisp under linear filtering at non-integer
            // magnification: the blend between texels narrows as u_sharp grows.
            vec2 s = vec2(textureSize(u_tex, 0));
            vec2 p = t * s - 0.5;
            vec2 i = floor(p);
            vec2 f = clamp((fract(p) - 0.5) * u_sharp + 0.5, 0.0, 1.0);
            t = (i + f + 0.5) / s;
        }
        c = texture(u_tex, t);
    }
    if (u_smooth != 0) {
        c.a = sqrt(c.a);
    }
    c *= u_tint;
    if (c.a < 0.01) {
        discard;
    }
    c.rgb = mix(c.rgb, u_flash.rgb, u_flash.a);
    o_color = c;
}
