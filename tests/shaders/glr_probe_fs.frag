#version 450
// Test probe in place of world_fs: the low 24 bits of the edge code of the
// triangle's first vertex as red (bits 0-7), green (8-15) and blue (16-23);
// magenta when the vertex stream held another code.

layout(location = 12) flat in uint v_code;
layout(location = 13) flat in uint v_agree;
layout(location = 0) out vec4 o_color;

void main()
{
    if (v_agree == 0u) {
        o_color = vec4(1.0, 0.0, 1.0, 1.0);
        return;
    }
    o_color = vec4(float(v_code & 255u), float((v_code >> 8) & 255u), float((v_code >> 16) & 255u), 255.0) / 255.0;
}
