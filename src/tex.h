// tex -- the high-colour edition's raw textures (grey, palettised, 16-bit colour), decoded to RGBA.
#pragma once

#include <cstddef>

#include "glr_image.h"

// Texture kinds, chosen by the caller (the files carry no kind of their own).
enum {
    TEX_KIND_ARGB4 = 0,   // u16 width, u16 height, 16-bit 4:4:4:4 colours; also every kind not listed
    TEX_KIND_GREY = 1,    // u16 width, u16 height, grey bytes; 255 is transparent
    TEX_KIND_PALETTE = 2, // "1.2" head with alpha flag, size and a palette of 2 to 256 entries
};

// A decoded texture. A pointer to it is also a pointer to its glr_image, which
// the renderer takes.
struct tex_image {
    glr_image img;
    int alpha_mode; // kind 2: the file's alpha flag; otherwise 0
};

// Decodes a texture of the given kind into `image` (zeroed first). 0 on
// success; -1 for a malformed buffer or no memory, with the pixels null.
int tex_decode(const void *buf, size_t len, int kind, tex_image *image);
// Frees the pixels and sets them to null; null is fine.
void tex_free(tex_image *image);
