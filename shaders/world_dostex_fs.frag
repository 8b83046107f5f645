#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the dos look: lit textures (kind 2), palette mode.
#define DOS_TABLE 1
#define DOS_KINDS 4
#define DOS_TCV 0
#define DOS_VS_LIGHT 1

#include "world_dos_main.glsl"
