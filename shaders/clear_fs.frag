#version 450
// Writes the clear colour.

layout(location = 0) out vec4 o_color;

layout(set = 3, binding = 0, std140) uniform ClearDraw {
    vec4 u_color;
};

void main()
{
    o_color = u_color;
}
