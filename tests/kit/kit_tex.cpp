// kit_tex -- writes the high-colour edition's raw textures for tests, one writer per kind.
#include "kit_tex.h"

#include "kit_bytes.h"

// Each writer appends its header fields and then the pixel data to one kit_bytes buffer, and none
// compares the data's length with width times height, so a test can write a short or overlong
// file.
std::vector<uint8_t> kit_tex_grey(uint16_t w, uint16_t h, const std::vector<uint8_t> &grey)
{
    kit_bytes out;
    out.u16(w).u16(h).bytes(grey);
    return out.b;
}

std::vector<uint8_t> kit_tex_palette(uint16_t alpha_flag, uint16_t w, uint16_t h,
                                     const std::vector<kit_tex_entry> &palette,
                                     const std::vector<uint8_t> &indices, int stored_p)
{
    kit_bytes out;
    out.str("1.2").u8(0).u16(alpha_flag).u16(w).u16(h);
    // Zero counts as a replacement too: stored_p 0 over a two-entry palette stores 0, yet all 8
    // entry bytes still follow.
    out.u16(stored_p >= 0 ? static_cast<uint32_t>(stored_p) : static_cast<uint32_t>(palette.size()));
    for (const kit_tex_entry &e : palette) {
        out.u8(e.b0).u8(e.b1).u8(e.b2).u8(e.b3);
    }
    out.bytes(indices);
    return out.b;
}

std::vector<uint8_t> kit_tex_argb4(uint16_t w, uint16_t h, const std::vector<uint16_t> &colours)
{
    kit_bytes out;
    out.u16(w).u16(h);
    for (uint16_t c : colours) {
        out.u16(c);
    }
    return out.b;
}
