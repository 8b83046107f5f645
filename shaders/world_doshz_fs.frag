#version 450
// The dos look's horizon band: no colours are defined for it, so the target
// keeps what it holds (its vertex stage also puts the band outside the view).

layout(location = 0) out vec4 o_color;

void main()
{
    discard;
}
