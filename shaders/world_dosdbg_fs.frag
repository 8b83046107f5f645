#version 450
#extension GL_GOOGLE_include_directive : require
// World fragments of the dos look with the projection-error view: a Gouraud
// polygon shows the DOS-minus-GPU offset of its first kept vertex (red x,
// green y, blue on within 3 pixels) instead of being walked; one without a
// fan start is grey.
#define DOS_DEBUG 1

#include "world_dos_main.glsl"
