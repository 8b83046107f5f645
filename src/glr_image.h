// glr_image -- an RGBA image in the form that loaders hand to the renderer.
#pragma once

#include <cstdint>

// width x height pixels of 4 bytes each, in the order R, G, B, A, row by row
// from the top. Whoever fills the record owns the pixels.
struct glr_image {
    int width;
    int height;
    uint8_t *pixels;
};
