#version 450
#extension GL_GOOGLE_include_directive : require
// World vertices of the dos look's programs of one colour kind: the DOS
// screen positions, camera z and covering boxes from the outline table.
#define DOS_VS_TABLE 1

#include "world_dos_vertex.glsl"
