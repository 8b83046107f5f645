// miniaudio_impl -- miniaudio's implementation, and seek tables for MP3 files made with its MP3 reader (whose
// types only the implementation sees).
//
// A seek table is made once, on the calling thread: it walks the file's frames
// once and tries a seek at each point. The decoding backend then binds it to
// every decoder opened with it, so that a seek decodes a few MPEG frames
// instead of the track from its start up to the target. The table must
// outlive every decoder that uses it.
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
// Frees a table; null is allowed.
void kz7_seek_free(struct kz7_seek *table);

// A decoding backend for ma_decoder_config's custom backends: MP3 files, with
// the kz7_seek table given as the custom backend user data bound to them.
ma_decoding_backend_vtable *kz7_seek_backend(void);

#ifdef __cplusplus
}
#endif
