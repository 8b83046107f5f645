// kit_image -- RGB images for render tests: filled rectangles, PPM files and comparisons that keep the images.
//
// Rows run from the bottom of the image up, as the GPU backend reads them back
// (rb_read_rgb); coordinates are bottom-left. A failed comparison writes
// "actual.ppm" and "expected.ppm" (top row first, as PPM wants) into the
// test's own folder and names it in the failure message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct kit_rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px; // w x h x 3 bytes, bottom row first
};

kit_rgb kit_rgb_fill(int w, int h, uint8_t r, uint8_t g, uint8_t b);
// Fills x..x+w-1, y..y+h-1 (clipped to the image).
void kit_rgb_rect(kit_rgb &img, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
// The three bytes of pixel (x, y).
const uint8_t *kit_rgb_at(const kit_rgb &img, int x, int y);

// Writes a binary PPM; false on failure.
bool kit_write_ppm(const std::string &path, const kit_rgb &img);

// Success when the sizes match and every channel differs by at most tolerance;
// otherwise the first differing pixel and the number of differing pixels, and
// both images as PPM files in kit_tmpdir(tag). With skip (w x h bytes, bottom
// row first), pixels whose byte is not 0 are not compared; they are written
// as "skipped.ppm" (white) beside the images.
testing::AssertionResult kit_rgb_equal(const kit_rgb &actual, const kit_rgb &expected, int tolerance,
                                       const char *tag, const std::vector<uint8_t> *skip = nullptr);

// A binary PPM (P6, maxval 255) as it is stored: rows top first. Empty (w = h = 0) when the file is missing or
// not such a PPM.
struct kit_ppm {
    int w = 0, h = 0;
    std::vector<uint8_t> px; // w x h x 3 bytes, top row first
    const uint8_t *at(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * 3; }
};
kit_ppm kit_ppm_read(const std::string &path);
