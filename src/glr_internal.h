// glr_internal -- what the world renderer's topic files share and no other module calls: the wide
// integer helpers, the texture-mean cache and the small geometry helpers of more than one file.
//
// Each value is defined once, in the file its group's heading names. The public part of the module
// (the renderer record, its setters, the DOS emulation's entry points) stays in glr.h.
#pragma once

#include "glr.h"

#include <cstdint>

// Saturating conversions and wide products, in glr_dos.cpp
typedef __int128 i128;

// The renderer record: creation, the view's defaults and the small setters, in glr.cpp
extern int g_billboards;  // billboard quads of the last layer-0 build
extern glr_image_key g_mean_key[256];  // texture-mean cache of the scene slots
extern float g_mean[256][3];
extern int g_onlayer;  // the frame has bound a layer's buffers

// Layer geometry builder: the two passes, in glr_layer.cpp
extern const int QUAD_CORNER[6];
extern const int TRI_CORNER[6];
extern const int FAN_CODE[6];

// Saturating conversions and wide products, in glr_dos.cpp
int32_t sat32(i128 v);
int64_t sat64(i128 v);
// A whole-number double to int32, saturated; NaN gives 0.
int32_t whole_i32(double r);
// Nearest with ties to even.
int32_t round_i32(double v);

// The renderer record: creation, the view's defaults and the small setters, in glr.cpp
bool key_is(const glr_image_key &k, const glr_image *image);
glr_image_key key_of(const glr_image *image);
// An image that can be uploaded.
bool image_ok(const glr_image *image);
void set3(float *d, float x, float y, float z);

// Layer geometry builder: helpers of the face rules, in glr_layer.cpp
// A vertex index of a face, out-of-range ones counting as vertex 0.
int face_vertex(const wtb_object *o, const wtb_face *f, int k);
// A face's vertex count within its index array.
int face_count(const wtb_face *f);
// A Quorvane table entry as the image it begins with, or null.
const glr_image *qv_image(tex_image *const *table, int q);
void palette_of(const uint8_t *palette, int index, float out[3]);

// Layer geometry builder: the two passes, in glr_layer.cpp
void neg_z(const float in[3], float out[3]);

// Drawing a frame: matrices, switches and the draw helpers, in glr_frame.cpp
float rad(float degrees);
