// Fuzzes the high-colour texture reader: the input is decoded as every texture kind.
#include <cstdlib>

#include "fuzz_common.h"
#include "kit_tex.h"
#include "tex.h"

// Decodes the same input once per texture kind, each time into a new image, and aborts when the
// result breaks the reader's contract. A successful decode must give at least 1 x 1 pixels and a
// buffer whose last byte, at width * height * 4 - 1, can be read. A refused one must leave the
// pixel pointer null. The seeds are small textures of each named kind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The trailing 9 stands beside the named kinds, so the kind argument is varied too.
    static const int kinds[] = {TEX_KIND_ARGB4, TEX_KIND_GREY, TEX_KIND_PALETTE, 9};
    for (int kind : kinds) {
        tex_image image;
        if (tex_decode(data, size, kind, &image) == 0) {
            if (image.img.width < 1 || image.img.height < 1 || image.img.pixels == nullptr) {
                abort();
            }
            // Every pixel is there to read.
            volatile uint8_t last =
                image.img.pixels[static_cast<size_t>(image.img.width) * image.img.height * 4 - 1];
            (void)last;
        } else if (image.img.pixels != nullptr) {
            abort();
        }
        tex_free(&image);
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    out.push_back({"grey.tex", kit_tex_grey(3, 2, {0, 10, 255, 128, 7, 255})});
    out.push_back({"argb4.tex", kit_tex_argb4(2, 2, {0xF00F, 0x0FF0, 0x1234, 0xFFFF})});
    std::vector<kit_tex_entry> pal = {{1, 2, 3, 0}, {250, 128, 7, 15}, {0, 0, 0, 255}};
    out.push_back({"palette.tex", kit_tex_palette(0, 3, 1, pal, {0, 1, 2})});
    out.push_back({"palette-alpha.tex", kit_tex_palette(1, 2, 2, pal, {2, 1, 0, 9})});
    out.push_back({"palette-size-lies.tex", kit_tex_palette(1, 1, 1, pal, {1}, 300)});
}

FUZZ_SEEDS(seeds)
