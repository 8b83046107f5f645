#version 450
#extension GL_GOOGLE_include_directive : require
// World vertices of the dos look's draws outside its colours (u_dos 0):
// the world vertex stage alone.
#define DOS_VS_PLAIN 1

#include "world_dos_vertex.glsl"
