#version 450
// The dos look's horizon band: no colours are defined for it (the target
// keeps what it holds), so its quad goes outside the view and no fragment of
// it is shaded.

void main()
{
    gl_Position = vec4(2.0, 2.0, 1.5, 1.0);
}
