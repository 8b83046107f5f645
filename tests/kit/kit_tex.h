// kit_tex -- writes the high-colour edition's raw textures for tests, one writer per kind.
#pragma once

#include <cstdint>
#include <vector>

// Kind 1: u16 width, u16 height, one grey byte per pixel (255 transparent).
std::vector<uint8_t> kit_tex_grey(uint16_t w, uint16_t h, const std::vector<uint8_t> &grey);

// Kind 2: "1.2", the alpha flag, size, palette and one index byte per pixel.
// Each palette entry is the four stored bytes b0 b1 b2 b3 (b0 blue, b1 green,
// b2 red, b3 inverted alpha in the alpha form). `stored_p`, when not -1,
// replaces the stored palette size.
struct kit_tex_entry {
    uint8_t b0, b1, b2, b3;
};
std::vector<uint8_t> kit_tex_palette(uint16_t alpha_flag, uint16_t w, uint16_t h,
                                     const std::vector<kit_tex_entry> &palette,
                                     const std::vector<uint8_t> &indices, int stored_p = -1);

// Every other kind: u16 width, u16 height, one u16 colour per pixel with 4 bits
// each of alpha, red, green, blue from the top.
std::vector<uint8_t> kit_tex_argb4(uint16_t w, uint16_t h, const std::vector<uint16_t> &colours);
