// kit_music -- music tracks for tests, written from the format or made with the real tools.
#include "kit_music.h"

#include "kit_bytes.h"
#include "kit_fs.h"

#include <cmath>
#include <cstring>

// Makes audio input for tests in two ways and reads results back for comparison. The WAV writers
// build the bytes in memory and need no tool, while kit_music_make and kit_music_sox_decode run
// command-line programs through kit_run and judge them by exit status. Samples are interleaved
// throughout. The MP3 frame counter parses headers itself, so it can check an encoded file without
// decoding it.
std::vector<int16_t> kit_music_signal(int channels, int frames, int seed)
{
    std::vector<int16_t> s(static_cast<size_t>(channels) * static_cast<size_t>(frames));
    for (int f = 0; f < frames; f++) {
        for (int c = 0; c < channels; c++) {
            // Seed and channel both shift the pitch: seed 1, channel 1 gives 200 + 37 + 150 = 387
            // Hz. The 0.4 amplitude peaks near 13107, well inside 16 bits.
            double hz = 200.0 + 37.0 * seed + 150.0 * c;
            double v = 0.4 * std::sin(2.0 * 3.14159265358979 * hz * f / 44100.0);
            s[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(std::lround(v * 32767.0));
        }
    }
    return s;
}

bool kit_music_wav(const std::string &path, int rate, int channels, const std::vector<int16_t> &samples)
{
    uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    kit_bytes b;
    // The RIFF size leaves out its own 8-byte head: 4 for WAVE, 24 for the format chunk and 8 for
    // the data head make 36. 100 stereo frames hold 400 data bytes, so 436 is stored.
    b.str("RIFF").u32(36 + data_bytes).str("WAVE");
    b.str("fmt ").u32(16).u16(1).u16(channels).u32(rate).u32(rate * channels * 2).u16(channels * 2).u16(16);
    b.str("data").u32(data_bytes);
    for (int16_t v : samples) {
        b.i16(v);
    }
    return kit_write_file(path, b.b);
}

bool kit_music_wav_fields(const std::string &path, const kit_wav_fields &f, const std::vector<uint8_t> &data)
{
    // Bits are rounded up to whole bytes: 12-bit stereo gives 2 * ((12 + 7) / 8) = 4.
    uint32_t align = f.block_align >= 0 ? static_cast<uint32_t>(f.block_align)
                                        : static_cast<uint32_t>(f.channels * ((f.bits + 7) / 8));
    uint32_t claimed = f.data_size >= 0 ? static_cast<uint32_t>(f.data_size) : static_cast<uint32_t>(data.size());
    kit_bytes fmt;
    fmt.u16(f.extensible ? 0xFFFE : f.format).u16(f.channels).u32(f.rate).u32(f.rate * align).u16(align).u16(f.bits);
    if (f.extensible) {
        // cbSize, valid bits, no channel mask, then the sub-format GUID
        // (the format tag in the first two bytes of the common base).
        fmt.u16(22).u16(f.bits).u32(0).u16(f.format).hex("0000 0000 1000 8000 00aa 0038 9b71");
    }
    kit_bytes b;
    // The RIFF size counts the bytes really written; an overridden data size shows up only in the
    // data chunk's head.
    b.str("RIFF").u32(static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size())).str("WAVE");
    b.str("fmt ").u32(static_cast<uint32_t>(fmt.size())).bytes(fmt.b);
    b.str("data").u32(claimed).bytes(data);
    return kit_write_file(path, b.b);
}

bool kit_music_tools(kit_music_format format)
{
    // sox is needed for every format, because it makes the WAV that the encoders read.
    if (!kit_have_tool("sox")) {
        return false;
    }
    if (format == KIT_MUSIC_FLAC) {
        return kit_have_tool("flac");
    }
    if (format == KIT_MUSIC_MP3) {
        return kit_have_tool("lame");
    }
    return true;
}

bool kit_music_make(const std::string &path, kit_music_format format, int rate, int channels, int frames,
                    bool noise)
{
    // A WAV track is written straight to its place; the other formats go through a temporary file
    // beside it, removed after encoding even if the encoder failed.
    std::string wav = format == KIT_MUSIC_WAV ? path : path + ".src.wav";
    std::string tones;
    for (int c = 0; c < channels; c++) {
        // synth takes one tone per channel, so the sines lie at 300 Hz, 470 Hz and so on.
        tones += noise ? std::string(" pinknoise") : " sine " + std::to_string(300 + 170 * c);
    }
    // The format options go before -n so that the length in samples counts at
    // the track's own rate.
    std::string cmd = "sox -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -n -b 16 " +
                      kit_quote(wav) + " synth " + std::to_string(frames) + "s" + tones + " vol 0.5";
    if (kit_run(cmd + " 2>/dev/null") != 0) {
        return false;
    }
    int rc = 0;
    if (format == KIT_MUSIC_FLAC) {
        rc = kit_run("flac -s -f -o " + kit_quote(path) + " " + kit_quote(wav) + " 2>/dev/null");
    } else if (format == KIT_MUSIC_MP3) {
        rc = kit_run("lame --quiet -b 192 " + kit_quote(wav) + " " + kit_quote(path) + " 2>/dev/null");
    }
    if (wav != path) {
        std::remove(wav.c_str());
    }
    return rc == 0 && kit_exists(path);
}

std::vector<float> kit_music_sox_decode(const std::string &path, const std::string &scratch_dir)
{
    std::string raw = scratch_dir + "/sox-decode.f32";
    std::vector<float> out;
    if (kit_run("sox " + kit_quote(path) + " -t f32 -r 44100 -c 2 " + kit_quote(raw) + " 2>/dev/null") != 0) {
        return out;
    }
    std::vector<uint8_t> bytes = kit_read_file(raw);
    std::remove(raw.c_str());
    // The division drops a trailing partial sample, so the copy below never reads past the bytes.
    out.resize(bytes.size() / sizeof(float));
    if (!out.empty()) {
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    }
    return out;
}

int kit_music_mp3_frames(const std::string &path)
{
    // The zeros mark table entries without a usable rate; a frame header that selects one ends the
    // count with -1.
    static const int KBPS[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int RATES[4] = {44100, 48000, 32000, 0};
    std::vector<uint8_t> d = kit_read_file(path);
    size_t at = 0;
    if (d.size() >= 10 && std::memcmp(d.data(), "ID3", 3) == 0) {
        // The tag size has 7 bits per byte and leaves out the 10-byte tag head: size bytes 0, 0,
        // 2, 1 mean 257, so frames start at 267.
        at = 10 + ((size_t(d[6]) << 21) | (size_t(d[7]) << 14) | (size_t(d[8]) << 7) | size_t(d[9]));
    }
    int frames = 0;
    while (at + 4 <= d.size()) {
        // MPEG-1 layer III only: what lame writes at 32, 44.1 and 48 kHz.
        if (d[at] != 0xFF || (d[at + 1] & 0xFE) != 0xFA) {
            return -1;
        }
        int kbps = KBPS[d[at + 2] >> 4];
        int rate = RATES[(d[at + 2] >> 2) & 3];
        int pad = (d[at + 2] >> 1) & 1;
        if (kbps == 0 || rate == 0) {
            return -1;
        }
        // The frame length in bytes, rounded down before the padding byte is added: 192 kbit/s at
        // 44100 Hz gives 626, or 627 with padding. The next header must start exactly there.
        at += static_cast<size_t>(144 * kbps * 1000 / rate + pad);
        frames++;
    }
    return frames;
}
