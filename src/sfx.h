// sfx -- the mixer: one SDL audio stream, 24 voices of 8-bit mono sounds, music and positional sound; the
// SFLX decoder.
//
// One mixer per process. sfx_create opens the default playback device; when that
// fails it returns null and every sfx_ call then does nothing, so the game runs
// silent. The mixer mixes on SDL's audio thread: first the music callback, then
// the 24 voices. Main-thread code that changes what the music callback reads
// takes sfx_lock first and the music source's own mutex second.
//
// Sounds by id are SFLX records of archive type "SNDS", decoded on first use and
// cached until sfx_destroy. Caller PCM (unsigned 8-bit mono) stays the caller's
// and must outlive every voice that plays it (sfx_stop_pcm ends them).
#pragma once

#include <cstddef>
#include <cstdint>

struct prj_archive;
struct sfx_mixer;

// Fills out with frames stereo float frames of music (interleaved left, right).
// Called on the audio thread with the stream locked; out is already cleared.
typedef void (*sfx_music_fn)(void *user, float *out, int frames);

// A sound number from 1 to 511: the record id of an "SNDS" record.
typedef int sfx_sound_id;

constexpr int SFX_VOICES = 24;         // mixing slots
constexpr int SFX_SOUNDS = 512;        // sound cache entries, by id (0 stays empty)
constexpr int SFX_PLAIN_CAP = 8;       // plain effects before a play by id must steal
constexpr int SFX_SOURCE_RATE = 11025; // rate of every sound by id and of radio clips (Hz)

// The simulation time in seconds that log lines and the simulation-clock voice
// test use; -1 when no mission runs. Written every frame by the simulator.
extern double sfx_log_time;

// Creates the mixer on the default playback device (32-bit float stereo,
// 44,100 Hz, 1,024-frame periods) and starts it. archive is the source of sounds
// by id (null in the shell); it is not owned and must outlive the mixer. SDL's
// audio subsystem must be initialised. Null when no device can be opened.
sfx_mixer *sfx_create(prj_archive *archive);
// The same mixer without a device: nothing mixes until sfx_mix is called. For
// tests and benchmarks, which drive the mix pass themselves.
sfx_mixer *sfx_create_offline(prj_archive *archive);
// Stops the device, frees the cached sounds and the mixer; null is allowed.
// With KZ7_SFX_TRACE set it first prints the play and mix counters.
void sfx_destroy(sfx_mixer *m);

// One mix pass into out (frames stereo float frames), as the audio thread runs
// it. For offline mixers; with a device the caller must hold sfx_lock.
void sfx_mix(sfx_mixer *m, float *out, int frames);

// Gains from 0 to 1; a value <= 0 mutes. A gain never set plays at full volume.
void sfx_set_gains(sfx_mixer *m, float effects, float voice);

// Plays a sound by id at volume x effects gain; pan -1 (left) to +1 (right).
void sfx_play(sfx_mixer *m, sfx_sound_id id, float volume, float pan);
// Plays a sound by id as a radio voice at volume x voice gain, centred.
void sfx_play_voice(sfx_mixer *m, sfx_sound_id id, float volume);
// Plays a sound placed in the world: x, y, z is the source's offset from the
// listener in centimetres, yaw the listener's heading in degrees. Loudness falls
// with distance, the start waits for the sound's travel time, and the pan follows
// the listener's yaw while it plays. half halves the loudness.
void sfx_play_at3(sfx_mixer *m, sfx_sound_id id, float x, float y, float z, float yaw, int half);
void sfx_play_at(sfx_mixer *m, sfx_sound_id id, float x, float z, float yaw);
// An interface sound (a menu click) at the listener, as sfx_play_at3 at zero
// offset; it is mixed even while the mixer is paused.
void sfx_play_ui(sfx_mixer *m, sfx_sound_id id, float yaw);
void sfx_play_at_h(sfx_mixer *m, sfx_sound_id id, float x, float z, float yaw, int half);

// Caller PCM: unsigned 8-bit mono samples at rate Hz, centred, at volume x
// effects gain. When all 24 voices are busy, voice 0 is taken over. 0, or -1 for
// a null buffer, a length <= 0 or a rate <= 0.
int sfx_play_pcm(sfx_mixer *m, const uint8_t *samples, int length, int rate, float volume, int loop);
// The same, looping, as an ambient object loop (never stolen, not an effect).
int sfx_play_pcm_objloop(sfx_mixer *m, const uint8_t *samples, int length, int rate, float volume);
// An 11,025-Hz radio clip at volume x voice gain (the effects gain is not
// applied). 0 or -1 as sfx_play_pcm.
int sfx_play_pcm_voice(sfx_mixer *m, const uint8_t *samples, int length, float volume);
// Ends every voice that plays this caller buffer.
void sfx_stop_pcm(sfx_mixer *m, const uint8_t *samples);
// Re-sets volume (x effects gain) and pan of every voice that plays this buffer.
void sfx_pcm_level(sfx_mixer *m, const uint8_t *samples, float volume, float pan);
// Re-sets the rate of every voice that plays this buffer (nothing for rate <= 0).
void sfx_pcm_rate(sfx_mixer *m, const uint8_t *samples, int rate);

// 1 while a radio voice plays, else 0. With KZ7_SFX_SIMCLOCK set: 1 while the
// simulation clock is before the end of the last radio voice started.
int sfx_voice_busy(sfx_mixer *m);
// Ends the radio voices of this id.
void sfx_stop_voice(sfx_mixer *m, sfx_sound_id id);
// 1 when a radio voice of this id would be heard: a valid id, a voice gain that
// is not muted and above 0.01 (or never set), and a sound that decodes (into the
// cache, now if needed) to at least one sample. Else 0.
int sfx_voice_audible(sfx_mixer *m, sfx_sound_id id);
// Row index (0..138, sorted by id) of the sound table: id, priority and copy
// limit (-1 none); 0, or -1 past the table.
int sfx_table_row(int index, int *id, int *priority, int *limit);
// 1 while any voice plays this id's sound (caller PCM never matches), else 0.
int sfx_playing(sfx_mixer *m, sfx_sound_id id);
// Ends every looping voice.
void sfx_stop_loops(sfx_mixer *m);
// Pausing ends every voice that is neither looping nor a radio voice and stops
// the mix (music included) except for interface sounds started by sfx_play_ui,
// which play through; resuming continues the rest where they stood.
void sfx_pause(sfx_mixer *m, int paused);
// Installs the music source (null for none); user is passed to it.
void sfx_set_music(sfx_mixer *m, sfx_music_fn fn, void *user);
void sfx_set_listener_yaw(sfx_mixer *m, float yaw);
// Lock and unlock the audio stream, for callers that change what the music
// callback reads. Nothing for a mixer without a device.
void sfx_lock(sfx_mixer *m);
void sfx_unlock(sfx_mixer *m);
// The output rate; 44,100 without a mixer.
int sfx_rate(sfx_mixer *m);

// Pan position 15..111 (64 = centre) of a source at offset x, z for a listener
// facing yaw degrees.
int sfx_pos_pan_engine(float x, float z, float yaw);
// The same as a pan value -1..+1 for sfx_play.
float sfx_pos_pan(float x, float z, float yaw);

// Test mode of KZ7_SFX_WAV: called every frame with the simulation time in
// seconds; appends the mixer's output up to that time to the named file as raw
// 32-bit float stereo (no header), while the device receives only silence.
// A mixer that follows the simulation clock mixes up to that time here too,
// keeping the output only for that file.
void sfx_test_clock(sfx_mixer *m, double sim_seconds);
// Makes the mixer follow the simulation clock (scripted runs, which must play
// out the same whatever the machine's speed): from now on only sfx_test_clock
// advances the sounds, and the device receives silence.
void sfx_follow_sim_clock(sfx_mixer *m);

// The longest sound a record may decode to: 16 Mi samples, over 25 minutes at
// 11,025 Hz, where the game's longest sounds last seconds. A small damaged
// record of repeat blocks could otherwise ask for 2,048,000,000 samples; one
// that would pass the bound is refused with one line before anything is
// allocated.
constexpr int SFLX_MAX_SAMPLES = 16 * 1024 * 1024;

// SFLX decoding. Each returns the sample count and a heap buffer of unsigned
// 8-bit 11,025-Hz samples in *out that the caller frees with free(), or -1 with
// *out null (short input, bad header, a sound longer than SFLX_MAX_SAMPLES, no
// memory, no such record).
int sflx_decode(const uint8_t *data, size_t length, uint8_t **out);
// sflx_decode for bytes the caller read itself (radio clip files).
int sfx_decode_sflx(const uint8_t *data, size_t length, uint8_t **out);
// Reads the "SNDS" record of this id from the archive and decodes it when it
// holds more than 13 bytes and begins with "SFLX".
int sfx_decode(prj_archive *archive, sfx_sound_id id, uint8_t **out);
