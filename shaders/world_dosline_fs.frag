#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the dos look: lines and points (kind 5).
#define DOS_TABLE 1
#define DOS_KINDS 32
#define DOS_TCV -1

#include "world_dos_main.glsl"
