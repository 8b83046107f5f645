#version 450
// HUD and 2D vertices: p is already in normalised device coordinates (y up).

layout(location = 0) in vec2 p;
layout(location = 1) in vec2 uv;

layout(location = 0) out vec2 v_uv;

void main()
{
    v_uv = uv;
    gl_Position = vec4(p.x, p.y, 0.5, 1.0);
}
