// smk_fuzz -- libFuzzer target for the Smacker reader: opens the input, decodes its frames (past the wrap to
// frame 0) and its audio track.
//
// Seeds: files from the kit's encoder (scripts/fuzz writes them). By hand,
// -close_fd_mask=2 silences the decoder's messages about damaged files.
#include "smk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_common.h"
#include "kit_smk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    smk_decoder *d = smk_open_mem(data, size);
    if (!d) {
        return 0;
    }
    // Every frame of a short file and the wrap to frame 0; a long file's first 64. At most about 16 million
    // pixels an input: a few hundred bytes can describe a legal 4096x4096 doubled clip whose 64 frames take
    // tens of seconds under the sanitizers, which would be reported as a hang without finding anything new.
    const int64_t k_pixel_budget = int64_t{1} << 24;
    int64_t pixels = static_cast<int64_t>(smk_width(d)) * smk_height(d);
    int n = smk_frames(d) < 64 ? smk_frames(d) + 1 : 64;
    if (pixels > 0 && pixels * n > k_pixel_budget) {
        n = static_cast<int>(k_pixel_budget / pixels);
        if (n < 1) {
            n = 1;
        }
    }
    for (int i = 0; i < n; i++) {
        smk_next(d);
    }
    int16_t *samples = nullptr;
    int count = 0, rate = 0, channels = 0;
    if (smk_audio(d, &samples, &count, &rate, &channels) == 0) {
        free(samples);
    }
    smk_close(d);
    return 0;
}

// Smacker files of both versions and every block kind, with and without cache
// leaves, one-block runs, the ring frame, doubled rows, palette commands and
// every audio format.
static void seeds(fuzz_seed_list &out)
{
    auto put = [&](const std::string &name, const kit_smk_options &o,
                   const std::vector<kit_smk_frame> &frames) {
        out.push_back({name, kit_smk(o, frames)});
    };
    kit_smk_options o;
    o.width = 32;
    o.height = 24;
    for (int version : {2, 4}) {
        o.version = version;
        put("moving" + std::to_string(version), o, kit_smk_moving(32, 24, 4));
    }
    o.version = 2;
    o.cache = false;
    put("no-cache", o, kit_smk_moving(32, 24, 3));
    o.cache = true;
    kit_smk_options single = o;
    single.runs = false;
    single.width = 16;
    put("one-block-runs", single, kit_smk_moving(16, 24, 2));
    kit_smk_options ring = o;
    ring.flags = 1;
    std::vector<kit_smk_frame> frames = kit_smk_moving(32, 24, 3);
    frames.push_back(frames[0]);
    put("ring", ring, frames);
    kit_smk_options doubled = o;
    doubled.flags = 4;
    put("doubled", doubled, kit_smk_moving(32, 24, 2));
    frames = kit_smk_moving(32, 24, 2);
    frames[1].palette_chunk = {0x80 | 9, 0x40 | 20, 3, 0x3F, 0xFF, 0x41, 0x80 | 127, 0x80 | 97};
    put("palette", o, frames);
    int k = 0;
    for (bool packed : {false, true}) {
        for (bool bits16 : {false, true}) {
            for (bool stereo : {false, true}) {
                kit_smk_options a = o;
                a.width = 16;
                a.height = 16;
                a.tracks[0] = {22050, stereo, bits16, packed};
                a.absent_audio_trees = k % 2 == 1;
                frames = kit_smk_moving(16, 16, 2);
                frames[0].audio[0] = kit_smk_tone(60, stereo, bits16, 0);
                frames[1].audio[0] = std::vector<int>(stereo ? 40 : 20, bits16 ? 0 : 128);
                put("audio-" + std::to_string(k++), a, frames);
            }
        }
    }
}

FUZZ_SEEDS(seeds)
