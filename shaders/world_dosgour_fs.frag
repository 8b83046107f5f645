#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the dos look: Gouraud polygons (kind 3).
#define DOS_TABLE 1
#define DOS_KINDS 8
#define DOS_TCV -1

#include "world_dos_main.glsl"
