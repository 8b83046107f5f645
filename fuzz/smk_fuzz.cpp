// smk_fuzz -- libFuzzer target for the Smacker reader: opens the input, decodes its frames (past the wrap to frame
// 0) and its audio track.
//
// Seeds: build-fuzz/bin/fuzz_seeds corpus (files from the kit's encoder in corpus/smk_fuzz)
// Run:   build-fuzz/bin/smk_fuzz -close_fd_mask=2 -max_len=65536 corpus/smk_fuzz
// (-close_fd_mask=2 silences the decoder's messages about damaged files.)
#include "smk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    smk_decoder *d = smk_open_mem(data, size);
    if (!d) {
        return 0;
    }
    // Every frame of a short file and the wrap to frame 0; a long file's first 64.
    int n = smk_frames(d) < 64 ? smk_frames(d) + 1 : 64;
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
