#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the dos look: every colour kind and mode, and the walks
// against the GPU's near plane for polygons without a fitting outline record.

#include "world_dos_main.glsl"
