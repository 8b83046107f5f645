#version 450
#extension GL_GOOGLE_include_directive : require
// World vertices of the dos look.

#include "world_dos_vertex.glsl"
