#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the dos look: flat and shaded colours (kinds 0 and 1), true colour.
#define DOS_TABLE 1
#define DOS_KINDS 3
#define DOS_TCV 1
#define DOS_VS_LIGHT 1

#include "world_dos_main.glsl"
