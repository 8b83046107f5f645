// kit_image -- RGB images for render tests: filled rectangles, PPM files and comparisons that keep the images.
#include "kit_image.h"

#include "kit_fs.h"

#include <cstdio>
#include <cstdlib>

// Builds, draws, compares and stores RGB images whose rows run bottom up. kit_rgb_fill sizes the
// pixel array and lets kit_rgb_rect colour it, and kit_rgb_equal uses both to draw its skip mask.
// A failed comparison passes its images through kit_write_ppm, which turns the rows over for the
// file. kit_ppm_read does not turn them back, so row y of a kit_ppm is row h - 1 - y of the
// kit_rgb that was written.
kit_rgb kit_rgb_fill(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    kit_rgb img;
    img.w = w;
    img.h = h;
    img.px.resize((size_t)w * h * 3);
    kit_rgb_rect(img, 0, 0, w, h, r, g, b);
    return img;
}

void kit_rgb_rect(kit_rgb &img, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    // Only the start is moved to 0; the end still counts from the unclipped y, so y = -2 with h =
    // 5 fills rows 0..2. The columns work the same way.
    for (int j = y < 0 ? 0 : y; j < y + h && j < img.h; j++) {
        for (int i = x < 0 ? 0 : x; i < x + w && i < img.w; i++) {
            uint8_t *p = &img.px[((size_t)j * img.w + i) * 3];
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

const uint8_t *kit_rgb_at(const kit_rgb &img, int x, int y)
{
    return &img.px[((size_t)y * img.w + x) * 3];
}

bool kit_write_ppm(const std::string &path, const kit_rgb &img)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    fprintf(f, "P6\n%d %d\n255\n", img.w, img.h);
    bool ok = true;
    for (int y = img.h - 1; y >= 0 && ok; y--) {
        ok = fwrite(kit_rgb_at(img, 0, y), 3, (size_t)img.w, f) == (size_t)img.w;
    }
    // fclose comes first in the condition so that the file is closed after a short write too, and
    // so that a failure to flush buffered bytes counts.
    return fclose(f) == 0 && ok;
}

testing::AssertionResult kit_rgb_equal(const kit_rgb &actual, const kit_rgb &expected, int tolerance,
                                       const char *tag, const std::vector<uint8_t> *skip)
{
    std::string why;
    // Both pixel arrays and the mask must have matching lengths before the loop below may index
    // them with one p.
    if (actual.w != expected.w || actual.h != expected.h || actual.px.size() != expected.px.size() ||
        (skip && skip->size() != actual.px.size() / 3)) {
        why = "size " + std::to_string(actual.w) + " x " + std::to_string(actual.h) + ", expected " +
              std::to_string(expected.w) + " x " + std::to_string(expected.h);
    } else {
        size_t bad = 0;
        for (size_t p = 0; p < actual.px.size() / 3; p++) {
            if (skip && (*skip)[p]) {
                continue;
            }
            const uint8_t *a = &actual.px[p * 3];
            const uint8_t *e = &expected.px[p * 3];
            bool differs = false;
            for (int c = 0; c < 3; c++) {
                // The bytes are promoted to int, so 10 - 250 gives -240 and a distance of 240
                // rather than a wrapped byte.
                differs = differs || std::abs(a[c] - e[c]) > tolerance;
            }
            // bad counts each differing pixel, but the text is made only while the count is still
            // 0, so the message names the lowest one in bottom-up row order.
            if (differs && bad++ == 0) {
                char text[160];
                snprintf(text, sizeof text, "pixel (%d, %d) from the bottom left is (%d, %d, %d), expected (%d, %d, %d)",
                         (int)(p % actual.w), (int)(p / actual.w), a[0], a[1], a[2], e[0], e[1], e[2]);
                why = text;
            }
        }
        if (bad > 1) {
            why += " (" + std::to_string(bad) + " pixels differ)";
        }
    }
    if (why.empty()) {
        return testing::AssertionSuccess();
    }
    std::string dir = kit_tmpdir(tag);
    kit_write_ppm(dir + "/actual.ppm", actual);
    kit_write_ppm(dir + "/expected.ppm", expected);
    // A mask of the wrong length also ends up here as a failure; it is not drawn, as its indices
    // would not match the pixels.
    if (skip && skip->size() == actual.px.size() / 3) {
        kit_rgb mask = kit_rgb_fill(actual.w, actual.h, 0, 0, 0);
        for (size_t p = 0; p < skip->size(); p++) {
            if ((*skip)[p]) {
                kit_rgb_rect(mask, (int)(p % actual.w), (int)(p / actual.w), 1, 1, 255, 255, 255);
            }
        }
        kit_write_ppm(dir + "/skipped.ppm", mask);
    }
    return testing::AssertionFailure() << why << " (tolerance " << tolerance << "); images in " << dir;
}

kit_ppm kit_ppm_read(const std::string &path)
{
    kit_ppm out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        return out;
    }
    int w = 0, h = 0, max = 0;
    // fgetc takes exactly one byte after the maxval. A space or newline at the end of the fscanf
    // format would also swallow leading pixel bytes that happen to equal whitespace.
    if (fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && max == 255 && w > 0 && h > 0 && fgetc(f) == '\n') {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
        // The result is filled in only after a full read, so a truncated file returns the empty
        // image, not a partial one.
        if (fread(px.data(), 1, px.size(), f) == px.size()) {
            out.w = w;
            out.h = h;
            out.px = std::move(px);
        }
    }
    fclose(f);
    return out;
}
