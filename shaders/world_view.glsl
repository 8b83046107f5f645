// The eye and view direction of the world programs, from the view matrix
// (renderer frame: z negated). Included after world_blocks.glsl.

vec3 world_eye()
{
    vec3 t = u_view[3].xyz;
    return -vec3(dot(u_view[0].xyz, t), dot(u_view[1].xyz, t), dot(u_view[2].xyz, t));
}

vec3 world_forward()
{
    return -vec3(u_view[0][2], u_view[1][2], u_view[2][2]);
}
