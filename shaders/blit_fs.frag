#version 450
// A blit drawn as a triangle into a multisampled target: each fragment takes
// the source texel at u_map.xy + u_map.zw * its position (both in pixels,
// top-left origin), with the sampler's filter.

layout(location = 0) out vec4 o_color;

layout(set = 2, binding = 0) uniform sampler2D u_tex;

layout(set = 3, binding = 0, std140) uniform BlitDraw {
    vec4 u_map;
};

void main()
{
    vec2 p = u_map.xy + u_map.zw * gl_FragCoord.xy;
    o_color = texture(u_tex, p / vec2(textureSize(u_tex, 0)));
}
