// Fuzzes the PCX reader: the bytes as a picture; a decoded picture's every pixel and palette entry is
// read, so a record that does not match its buffer is caught.
#include <cstdlib>

#include "fuzz_common.h"
#include "kit_shelldb.h"
#include "shelldb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    shell_image im;
    int complete = 0;
    if (shell_pcx(data, size, &im, &complete) != 0) {
        return 0;
    }
    if (im.width < 1 || im.height < 1 || im.width > SHELL_PCX_MAX_SIDE || im.height > SHELL_PCX_MAX_SIDE) {
        abort();
    }
    unsigned sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(im.width) * static_cast<size_t>(im.height); i++) {
        sum += im.pixels[i];
    }
    for (uint8_t c : im.palette) {
        sum += c;
    }
    volatile unsigned keep = sum;
    (void)keep;
    shell_image_free(&im);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_pcx_image odd = fuzz_pcx_picture(33, 3);
    odd.x_min = 7;
    odd.y_min = 2;
    out.push_back({"small", kit_pcx(fuzz_pcx_picture(13, 5))});
    out.push_back({"odd-width-offset-box", kit_pcx(odd)});
    out.push_back({"one-pixel", kit_pcx(fuzz_pcx_picture(1, 1))});
}

FUZZ_SEEDS(seeds)
