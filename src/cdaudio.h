// cdaudio -- a virtual audio disc made from a folder of numbered FLAC, MP3 and WAV tracks, rendered as float
// stereo at 44,100 Hz.
//
// cdaudio_open lists the folder, takes a track number from each file name,
// measures each file in CD sectors (588 frames, 1/75 s) and lays out a table of
// contents with the data track and the gaps of a mixed-mode disc; each MP3 and
// FLAC file also gets a seek table then. Playing a track or a sector range
// makes cdaudio_render produce its frames on demand; the mixer's music callback
// calls it on the audio thread. A track opened there takes its length from the
// table of contents, and a seek into an MP3 track decodes a few frames, into a
// FLAC track one frame, not the track up to the target.
//
// Each handle has its own mutex, taken by every playback operation and by
// cdaudio_render for its whole call. Main-thread callers that change playback
// while the mixer runs take the mixer's stream lock (sfx_lock) first.
#pragma once

#include <cstdint>

struct cdaudio_disc;

struct cdaudio_config {
    int track_offset; // added to every track number; 0 = KZ7_CDA_TRACK_OFFSET, else 0
    int data_sectors; // length of the data track; 0 = KZ7_CDA_DATA_SECTORS, else 150,000
    int verbose;      // print the table of contents
};

struct cdaudio_status {
    int playing;
    int paused;
    int track; // the track whose sectors hold the position; 0 = none
    uint32_t position_sector;
    uint32_t end_sector;
};

constexpr int CDAUDIO_TRACKS = 100;        // track numbers 1 to 99
constexpr int CDAUDIO_SECTOR_FRAMES = 588; // stereo frames per sector at 44,100 Hz
constexpr int CDAUDIO_GAP_SECTORS = 150;   // the pause before an audio track after a data track or gap
constexpr int CDAUDIO_RATE = 44100;

// Builds the virtual disc of the folder; config may be null (all zero). 0 with
// *out set, or -1 with *out null (no folder, no decodable track, no memory).
// Files that do not decode are skipped with one line on standard error.
int cdaudio_open(cdaudio_disc **out, const char *folder, const cdaudio_config *config);
// Stops the own device, closes the decoder and frees the handle; null is allowed.
void cdaudio_close(cdaudio_disc *cd);

// Plays a whole track. 0, or -1 for a number outside first..last, a track
// without a file, or a track that starts at or beyond the lead-out.
int cdaudio_play_track(cdaudio_disc *cd, int track);
// Plays count sectors from start (clipped to the lead-out). 0, or -1 for a count
// of 0 or a start at or beyond the lead-out.
int cdaudio_play(cdaudio_disc *cd, uint32_t start, uint32_t count);
// While playing: pause, keeping the position. Otherwise: full stop.
int cdaudio_stop(cdaudio_disc *cd);
// Resumes a pause whose position is before the end: 0; else -1.
int cdaudio_resume(cdaudio_disc *cd);
int cdaudio_get_status(cdaudio_disc *cd, cdaudio_status *status);
// Volumes from the low 8 bits of each value: 0 silent to 255 full.
void cdaudio_set_volume(cdaudio_disc *cd, int left, int right);
// Renders up to frames stereo float frames into out; returns the frames
// rendered (fewer when playback stops; the rest of out is zero).
int cdaudio_render(cdaudio_disc *cd, float *out, int frames);

// The disc's first and last track numbers and its lead-out sector; each
// pointer may be null.
void cdaudio_disc_info(cdaudio_disc *cd, int *first, int *last, uint32_t *lead_out);
// 0 with the track's start sector and 1 in *is_audio when it has a file; -1
// outside first..last. Either pointer may be null.
int cdaudio_track_info(cdaudio_disc *cd, int track, uint32_t *start, int *is_audio);
// The track's length in sectors; 0 outside first..last.
uint32_t cdaudio_track_length(cdaudio_disc *cd, int track);

// Plays the handle on a device of its own (float stereo, 44,100 Hz), apart from
// the mixer. SDL's audio subsystem must be initialised. 0 or -1; starting twice
// does nothing.
int cdaudio_start_device(cdaudio_disc *cd);
void cdaudio_stop_device(cdaudio_disc *cd);
