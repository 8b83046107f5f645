// kit_shp -- writes SHP sprite files ("1.10", several frames, run-length rows) for tests.
#include "kit_shp.h"

#include "kit_bytes.h"

static void put_literal(std::vector<uint8_t> &out, const int *p, int n)
{
    out.push_back(static_cast<uint8_t>(2 * n + 1));
    for (int i = 0; i < n; i++) {
        out.push_back(static_cast<uint8_t>(p[i]));
    }
}

kit_shp_raw kit_shp_encode(const kit_shp_image &image)
{
    kit_shp_raw raw;
    raw.x0 = image.x0;
    raw.y0 = image.y0;
    raw.x1 = image.x0 + image.w - 1;
    raw.y1 = image.y0 + image.h - 1;
    for (int y = 0; y < image.h; y++) {
        const int *row = image.pixels.data() + static_cast<size_t>(y) * image.w;
        int x = 0;
        while (x < image.w) {
            if (row[x] == KIT_SHP_CLEAR) {
                int end = x;
                while (end < image.w && row[end] == KIT_SHP_CLEAR) {
                    end++;
                }
                if (end == image.w) {
                    break; // the end-of-row command leaves the rest transparent
                }
                while (x < end) {
                    int n = end - x > 255 ? 255 : end - x;
                    raw.rows.push_back(1);
                    raw.rows.push_back(static_cast<uint8_t>(n));
                    x += n;
                }
                continue;
            }
            int run = 1;
            while (x + run < image.w && run < 127 && row[x + run] == row[x]) {
                run++;
            }
            if (run >= 3) {
                raw.rows.push_back(static_cast<uint8_t>(2 * run));
                raw.rows.push_back(static_cast<uint8_t>(row[x]));
                x += run;
                continue;
            }
            // A literal up to the next transparent pixel or run of three.
            int n = 0;
            while (x + n < image.w && n < 127 && row[x + n] != KIT_SHP_CLEAR) {
                if (x + n + 2 < image.w && row[x + n] == row[x + n + 1] && row[x + n] == row[x + n + 2]) {
                    break;
                }
                n++;
            }
            if (n == 0) {
                n = 1;
            }
            put_literal(raw.rows, row + x, n);
            x += n;
        }
        raw.rows.push_back(0);
    }
    return raw;
}

std::vector<uint8_t> kit_shp(const std::vector<kit_shp_raw> &frames, int64_t count)
{
    kit_bytes out;
    out.str("1.10").u32(count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(frames.size()));
    size_t at = 8 + 8 * frames.size();
    for (const kit_shp_raw &f : frames) {
        out.u32(static_cast<uint32_t>(at)).u32(0);
        at += 24 + f.rows.size();
    }
    for (const kit_shp_raw &f : frames) {
        // The header's first two words are the frame's height - 1 and width - 1, which the shell reads to
        // place a shape by its bottom centre; the decoder skips all eight bytes.
        out.u16(static_cast<uint16_t>(f.y1 - f.y0)).u16(static_cast<uint16_t>(f.x1 - f.x0)).zeros(4);
        out.i32(f.x0).i32(f.y0).i32(f.x1).i32(f.y1).bytes(f.rows);
    }
    return out.b;
}

std::vector<uint8_t> kit_shp(const std::vector<kit_shp_image> &frames)
{
    std::vector<kit_shp_raw> raws;
    for (const kit_shp_image &f : frames) {
        raws.push_back(kit_shp_encode(f));
    }
    return kit_shp(raws);
}
