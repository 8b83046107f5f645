// kit_music -- music tracks for tests: 16-bit WAV files written from the format, FLAC and MP3 made by the
// real sox, flac and lame, and sox's own decode for comparison.
//
// kit_music_wav needs no tool. kit_music_make needs sox (and flac or lame for
// those formats): check kit_music_tools first and skip when it is false (always
// in the Windows build).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum kit_music_format { KIT_MUSIC_WAV, KIT_MUSIC_FLAC, KIT_MUSIC_MP3 };

// A deterministic test signal: frames x channels interleaved 16-bit samples,
// a different tone per channel, seeded so tracks differ.
std::vector<int16_t> kit_music_signal(int channels, int frames, int seed);
// Writes a 16-bit PCM WAV file; false when it cannot be written.
bool kit_music_wav(const std::string &path, int rate, int channels, const std::vector<int16_t> &samples);

// The format chunk of a WAV file written field by field, for headers that
// say what no good file says. A block size of -1 is channels x bytes per
// sample; a data size of -1 is the bytes given. With extensible set the chunk
// is WAVE_FORMAT_EXTENSIBLE (40 bytes) with format as its sub-format.
struct kit_wav_fields {
    int format = 1; // 1 PCM, 2 MS ADPCM, 3 float...
    bool extensible = false;
    int channels = 2;
    uint32_t rate = 44100;
    int bits = 16;
    int block_align = -1;
    int64_t data_size = -1;
};
// Writes a WAV file of those fields around the data bytes; false when it cannot be written.
bool kit_music_wav_fields(const std::string &path, const kit_wav_fields &f, const std::vector<uint8_t> &data);

// Whether the tools that kit_music_make needs for the format can run.
bool kit_music_tools(kit_music_format format);
// Makes a track with the real tools: sox synthesises frames frames of sine
// tones (one per channel) at rate Hz as 16-bit WAV, flac or lame encodes it
// (MP3 at a constant 192 kbit/s). With noise the channels hold pink noise
// instead, which costs a decoder about what music does (tones compress to
// almost nothing in FLAC). false when a tool fails.
bool kit_music_make(const std::string &path, kit_music_format format, int rate, int channels, int frames,
                    bool noise = false);
// sox's own decode of a file as 32-bit float stereo at 44,100 Hz (mono
// doubled to both sides, other rates resampled by sox); empty on failure.
std::vector<float> kit_music_sox_decode(const std::string &path, const std::string &scratch_dir);
// The number of MPEG audio frames in an MP3 file (an ID3v2 tag skipped, the
// Xing/Info frame counted), -1 when the file loses sync before its end.
int kit_music_mp3_frames(const std::string &path);
