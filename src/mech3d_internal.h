// mech3d_internal -- what the unit and world model files share and no other module calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bwd.h"
#include "mech3d.h"
#include "prj.h"

// mech3d.cpp

enum {
    UNIT_TABLE = 256,   // object indices of a unit model
    WORLD_TABLE = 1024, // object indices of a world block file
    MAX_PASSES = 64,
    MAX_PLACEMENTS = 8, // block placements one file may make
    MAX_GROUPS = 64,    // group tables of a mission
    MAX_FORM_SLOTS = 16,
};

int lower_c(int c);

int upper_c(int c);

bool ci_eq(const char *a, const char *b);

bool ci_prefix(const char *s, const char *prefix);

// Copies at most max characters of src (stopping at a NUL) and terminates.
void copy_bounded(char *dst, const void *src, size_t max);

void deg_sincos(float deg, float *s, float *c);

int32_t sat_i32(int64_t v);

void mat_identity(float m[9]);

void mat_ry(float deg, float m[9]);

// out = a x b (out may alias a or b).
void mat_mul(const float a[9], const float b[9], float out[9]);

// a = a x R.
void mat_post(float a[9], const float r[9]);

void mat_vec(const float m[9], const float v[3], float out[3]);

// Ry(deg) x v: (x cos + z sin, y, -x sin + z cos).
void ry_vec(float deg, const float v[3], float out[3]);

// Box of the vertices of one WTB object: false when it has none.
bool object_box(const wtb_object *o, int32_t mn[3], int32_t mx[3]);

// A BWD payload split into chunks (the chunk table points into the payload).
struct chunk_list {
    bwd_chunk *c;
    int n;
};

int chunks_open(const uint8_t *buf, uint64_t len, chunk_list *out);

void chunks_close(chunk_list *l);

// Reads the BWD record of that name and splits it into chunks; 0, or -1 with
// nothing left to free.
int read_bwd_chunks(prj_archive *archive, const char *name, prj_record *rec, chunk_list *cl);

bool tag_is(const bwd_chunk &c, const char *tag);
