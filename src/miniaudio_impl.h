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

// What a WAV file's header says, as the WAV reader itself parses it (RIFF,
// RIFX, RF64, Wave64 and AIFF containers), without decoding a sample.
struct kz7_wav_header {
    ma_uint32 format;      // format tag; an extensible file's sub-format
    ma_uint32 channels;
    ma_uint32 rate;        // Hz
    ma_uint32 bits;        // bits per sample
    ma_uint32 block_align; // bytes
    ma_uint64 data_offset; // byte of the file at which the sample data begins
    ma_uint64 data_bytes;  // the data chunk's size as the header gives it
    ma_uint64 frames;      // the length the reader takes from the header (fact chunk or data size)
};
// Reads the header of the WAV file at path into out: 0, or -1 when the
// reader refuses the file or it cannot be opened.
int kz7_wav_header_read(const char *path, struct kz7_wav_header *out);

// A decoding backend for ma_decoder_config's custom backends: MP3 or FLAC
// files (the table's kind), with the kz7_seek table given as the custom
// backend user data bound to them.
ma_decoding_backend_vtable *kz7_seek_backend(void);

#ifdef __cplusplus
}
#endif
