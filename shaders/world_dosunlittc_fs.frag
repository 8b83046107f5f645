#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the dos look: unlit textures (kind 4), true colour.
#define DOS_TABLE 1
#define DOS_KINDS 16
#define DOS_TCV 1

#include "world_dos_main.glsl"
