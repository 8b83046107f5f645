// miniaudio_impl -- miniaudio's implementation, and seek tables for MP3 and FLAC files made with its readers
// (whose types only the implementation sees).
//
// A seek table is made once, on the calling thread: for MP3 it walks the
// file's frames once and tries a seek at each point; for FLAC it walks the
// frame headers (without decoding) and notes every frame. The decoding
// backend then binds it to every decoder opened with it, so that a seek
// decodes a few MPEG frames or one FLAC frame instead of the track from its
// start (or, for FLAC, from the file's own seek points ten seconds apart) up
// to the target. The table must outlive every decoder that uses it.
#pragma once

#include <miniaudio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kz7_seek;

// The seek table of the MP3 file at path: one point every frames_per_point
// MPEG frames (at least 2), at most max_points points (spread further apart
// for longer files). Null when the MP3 reader cannot walk the file, the file
// is too short to need one, or no memory.
struct kz7_seek *kz7_seek_mp3(const char *path, ma_uint32 frames_per_point, ma_uint32 max_points);
// The seek table of the native FLAC file at path: a point every
// frames_per_point frames (at every frame when the stream's block size
// varies), at most max_points of them (a longer file has no points past
// them). Null when the file is no native FLAC stream, has a single frame, or
// no memory.
struct kz7_seek *kz7_seek_flac(const char *path, ma_uint32 frames_per_point, ma_uint32 max_points);
// Frees a table; null is allowed.
void kz7_seek_free(struct kz7_seek *table);
// The number of points of a table (0 for null).
ma_uint32 kz7_seek_count(const struct kz7_seek *table);

// A decoding backend for ma_decoder_config's custom backends: MP3 or FLAC
// files (the table's kind), with the kz7_seek table given as the custom
// backend user data bound to them.
ma_decoding_backend_vtable *kz7_seek_backend(void);

#ifdef __cplusplus
}
#endif
