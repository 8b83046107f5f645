#version 450
// One triangle over the whole viewport at the far depth: (-1, -1), (3, -1), (-1, 3).

void main()
{
    int i = gl_VertexIndex;
    vec2 q = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(2.0 * q.x - 1.0, 2.0 * q.y - 1.0, 1.0, 1.0);
}
