// kit_sans -- the system's Liberation Sans through stb_truetype, for the kit's writers that rasterise text
// (the HUD fonts, the shell guide's pictures and fonts).
#pragma once

#include <cstdint>
#include <vector>

#include "stb_truetype.h"

struct kit_sans {
    std::vector<uint8_t> file;
    stbtt_fontinfo info{};
    bool ok = false; // false where the font is not installed
};

// Liberation Sans Bold (bold) or Regular, read once from the system's font folders.
const kit_sans &kit_sans_font(bool bold);
