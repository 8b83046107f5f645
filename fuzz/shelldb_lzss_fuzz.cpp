// Fuzzes the LZSS unpacker: the first two bytes give the output capacity (0 to 65,535), the rest is the
// packed data; the output buffer is exactly that large, so a write past it is caught.
#include <cstdlib>

#include "fuzz_common.h"
#include "kit_shelldb.h"
#include "shelldb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    size_t capacity = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
    uint8_t *out = static_cast<uint8_t *>(malloc(capacity > 0 ? capacity : 1));
    if (!out) {
        return 0;
    }
    size_t n = shell_lzss(data + 2, size - 2, out, capacity);
    if (n > capacity) {
        abort();
    }
    free(out);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    std::vector<uint8_t> pattern = fuzz_pattern(600);
    std::string again = "abababababababab, the same again";
    std::vector<uint8_t> pcx = kit_pcx(fuzz_pcx_picture(13, 5));
    for (const std::vector<uint8_t> &data :
         {pattern, std::vector<uint8_t>(again.begin(), again.end()), pcx}) {
        std::vector<uint8_t> s = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
        std::vector<uint8_t> packed = kit_lzss_pack(data);
        s.insert(s.end(), packed.begin(), packed.end());
        out.push_back({"packed-" + std::to_string(data.size()), s});
    }
}

FUZZ_SEEDS(seeds)
