// Fuzzes the SFLX sound decoder: the input is one SFLX record.
#include <cstdlib>

#include "fuzz_common.h"
#include "kit_sflx.h"
#include "sfx.h"

// Holds the decoder to both sides of its contract: a result of zero or more must come with a
// buffer, and a negative one must leave the pointer null. Seeds are built with the kit's SFLX
// writer and give the fuzzer well-formed blocks to start from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_exact in(data, size);
    uint8_t *pcm = nullptr;
    int n = sflx_decode(in.data, in.size, &pcm);
    if (n >= 0) {
        // A result of 0 samples still needs a non-null buffer; the read below then skips pcm[n -
        // 1], which would be index -1.
        if (pcm == nullptr) {
            abort();
        }
        // Every sample is there to read.
        volatile uint8_t last = n > 0 ? pcm[n - 1] : 0;
        (void)last;
    } else if (pcm != nullptr) {
        abort();
    }
    // Reached on both paths; after a failed decode the pointer is null and free does nothing.
    free(pcm);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_sflx all(64);
    all.silent()
        .raw(std::vector<uint8_t>(64, 200))
        .repeat(1)
        .delta(1, {120, 136}, std::vector<uint8_t>(8, 0x5A))
        .delta(2, {100, 120, 136, 156}, std::vector<uint8_t>(16, 0x1B), 2)
        .delta(4, {128, 130, 132, 134, 136, 138, 140, 142, 114, 116, 118, 120, 122, 124, 126, 127},
               std::vector<uint8_t>(32, 0x9C), 3)
        .raw(std::vector<uint8_t>(8, 90), 3)
        .block(0x0F);
    out.push_back({"every-block.sflx", all.bytes()});
    out.push_back({"header-promises-more.sflx", all.bytes(1000)});
    out.push_back({"pcm.sflx", kit_sflx_pcm({1, 2, 3, 250, 128, 0, 77}, 4)});
    kit_sflx tiny(2);
    tiny.raw({9}, 2).raw({}, 3);
    out.push_back({"block-below-shift.sflx", tiny.bytes()});
}

FUZZ_SEEDS(seeds)
