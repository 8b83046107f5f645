#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the dos look outside its colours: draws with u_dos 0
// (wireframe among them).
#define DOS_SHADE 1

#include "world_dos_main.glsl"
