// Fuzzes the music folder reader: the input's first byte picks the file kind (0 WAV, 1 FLAC, 2 MP3 by
// its value modulo 3), the rest is the track file "02.<kind>" of a folder of its own. The folder is
// opened as a disc (measuring the track and, for MP3, making its seek table), then the track is
// played from its start and from sectors inside it (seeks) for a few blocks of frames.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "cdaudio.h"
#include "fuzz_common.h"
#include "kit_music.h"

static const char *const KINDS[] = {"wav", "flac", "mp3"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static std::string folder;
    if (folder.empty()) {
        folder = fuzz_tmpdir() + "/music";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    std::error_code ec;
    for (const char *k : KINDS) {
        std::filesystem::remove(folder + "/02." + k, ec);
    }
    std::string path = folder + "/02." + KINDS[data[0] % 3];
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    bool written = fwrite(data + 1, 1, size - 1, f) == size - 1;
    if (fclose(f) != 0 || !written) {
        return 0;
    }
    cdaudio_config config = {0, 150, 0};
    cdaudio_disc *cd = nullptr;
    if (cdaudio_open(&cd, folder.c_str(), &config) != 0) {
        if (cd != nullptr) {
            abort(); // a refused folder gives no handle
        }
        return 0;
    }
    fuzz_rng rng(data, size);
    static float out[2 * 2048];
    uint32_t start = 0, length = cdaudio_track_length(cd, 2);
    int is_audio = 0;
    if (cdaudio_track_info(cd, 2, &start, &is_audio) == 0 && is_audio && length > 0) {
        for (int round = 0; round < 3; round++) {
            int rc = round == 0 ? cdaudio_play_track(cd, 2)
                                : cdaudio_play(cd, start + rng.below(length), 1 + rng.below(8));
            if (rc != 0) {
                continue;
            }
            for (int block = 0; block < 4; block++) {
                int n = cdaudio_render(cd, out, 2048);
                if (n < 0 || n > 2048) {
                    abort();
                }
                for (int i = 0; i < 2 * n; i++) {
                    if (!std::isfinite(out[i])) {
                        abort(); // every rendered sample is a number
                    }
                }
            }
        }
        cdaudio_stop(cd);
    }
    cdaudio_close(cd);
    return 0;
}

// A WAV track written from the format, and FLAC and MP3 tracks from the real encoders where they run.
static void seeds(fuzz_seed_list &out)
{
    struct track {
        kit_music_format format;
        int rate, channels, frames;
    } tracks[] = {{KIT_MUSIC_WAV, 44100, 2, 4000},
                  {KIT_MUSIC_WAV, 22050, 1, 3000},
                  {KIT_MUSIC_FLAC, 44100, 2, 3000},
                  {KIT_MUSIC_MP3, 44100, 2, 12000},
                  {KIT_MUSIC_MP3, 32000, 1, 6000}};
    int k = 0;
    for (const track &t : tracks) {
        std::string path = fuzz_tmpdir() + "/seed-" + std::to_string(k) + "." + KINDS[t.format];
        bool made =
            t.format == KIT_MUSIC_WAV
                ? kit_music_wav(path, t.rate, t.channels, kit_music_signal(t.channels, t.frames, k))
                : kit_music_tools(t.format) && kit_music_make(path, t.format, t.rate, t.channels, t.frames);
        FILE *f = made ? fopen(path.c_str(), "rb") : nullptr;
        if (f != nullptr) {
            std::vector<uint8_t> bytes = {static_cast<uint8_t>(t.format)};
            uint8_t buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
                bytes.insert(bytes.end(), buf, buf + n);
            }
            fclose(f);
            out.push_back({"track-" + std::to_string(k) + "." + KINDS[t.format], bytes});
        }
        k++;
    }
}

FUZZ_SEEDS(seeds)
