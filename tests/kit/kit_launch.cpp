// kit_launch -- the launch picture's files for tests: the picture with its palette block, the insert, the
// briefing record.
#include "kit_launch.h"

#include "kit_bwd.h"
#include "kit_bytes.h"
#include "kit_fs.h"

// Assembles the launch screen's files in memory and writes the two pictures into a LAUNCH folder.
// The picture is a kit_shp file with a palette block appended and the block's offset patched into
// bytes 12..15. A negative count or offset selects the true value; others are stored as given,
// while the block still holds all its entries and stays at the end, so tests can make the fields
// disagree with the data. The standard image and palette feed this builder, the insert goes
// straight through kit_shp, and the briefing is built from chunks.
std::vector<uint8_t> kit_launch_picture(const std::vector<kit_shp_image> &frames,
                                        const std::vector<kit_launch_pal> &palette, int64_t count,
                                        int64_t offset)
{
    std::vector<uint8_t> file = kit_shp(frames);
    uint32_t at = static_cast<uint32_t>(offset >= 0 ? offset : static_cast<int64_t>(file.size()));
    for (int i = 0; i < 4; i++) {
        file[static_cast<size_t>(12 + i)] = static_cast<uint8_t>(at >> (8 * i));
    }
    kit_bytes block;
    block.u16(static_cast<uint32_t>(count >= 0 ? count : static_cast<int64_t>(palette.size()))).u16(0);
    for (const kit_launch_pal &p : palette) {
        block.u8(p.index).u8(p.r).u8(p.g).u8(p.b);
    }
    file.insert(file.end(), block.b.begin(), block.b.end());
    return file;
}

kit_shp_image kit_launch_standard_image()
{
    kit_shp_image img;
    img.w = 640;
    img.h = 480;
    img.pixels.resize(640 * 480);
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            // Three bands of 160 rows in colours 1, 2 and 3. The clear box of 100 x 60 lies inside
            // band 2, and the 10 x 10 square of colour 9 inside band 3.
            int v = y < 160 ? 1 : y < 320 ? 2 : 3;
            if (x >= 100 && x <= 199 && y >= 200 && y <= 259) {
                v = KIT_SHP_CLEAR;
            } else if (x >= 300 && x <= 309 && y >= 400 && y <= 409) {
                v = 9;
            }
            img.pixels[static_cast<size_t>(y * 640 + x)] = v;
        }
    }
    return img;
}

std::vector<kit_launch_pal> kit_launch_standard_palette()
{
    // Colour 9 of the standard image has no entry here, and the third entry has channels above 63.
    return {{1, 63, 0, 0}, {2, 0, 40, 0}, {3, 70, 10, 200}};
}

std::vector<uint8_t> kit_launch_standard_picture()
{
    return kit_launch_picture({kit_launch_standard_image()}, kit_launch_standard_palette());
}

std::vector<kit_shp_image> kit_launch_insert_frames()
{
    std::vector<kit_shp_image> frames;
    for (int k = 0; k < 5; k++) {
        kit_shp_image f;
        // Frames 0..2 step right by 4 and so overlap, being 8 wide; frame 3 stands apart at 286,
        // and frame 4 starts at row -3.
        f.x0 = k == 3 ? 286 : k == 4 ? 0 : 4 * k;
        f.y0 = k == 4 ? -3 : 20;
        f.w = 8;
        f.h = 6;
        for (int r = 0; r < f.h; r++) {
            for (int c = 0; c < f.w; c++) {
                // Adding k makes the frames differ; the values run from 1 to 16, with only the
                // first pixel clear.
                f.pixels.push_back(r == 0 && c == 0 ? KIT_SHP_CLEAR : (r + c + k) % 18);
            }
        }
        frames.push_back(f);
    }
    return frames;
}

std::vector<uint8_t> kit_launch_insert()
{
    return kit_shp(kit_launch_insert_frames());
}

std::vector<uint8_t> kit_launch_brf(const std::string &name)
{
    kit_bwd b;
    b.chunk("SUPS", std::vector<uint8_t>{0});
    b.chunk("MUSI", kit_bwd_musi("3"));
    // A name adds a second SUPS chunk after MUSI, zero-terminated; an empty one leaves just the
    // first, whose data is a single zero byte.
    if (!name.empty()) {
        kit_bytes s;
        s.str(name).u8(0);
        b.chunk("SUPS", s);
    }
    return b.file();
}

bool kit_launch_write(const std::string &cd)
{
    kit_mkdirs(cd + "/LAUNCH");
    bool ok = kit_write_file(cd + "/LAUNCH/KGAMSUP6.SHP", kit_launch_standard_picture());
    // ok is tested last so that the second file is written even when the first failed.
    return kit_write_file(cd + "/LAUNCH/LAUNCH6.SHP", kit_launch_insert()) && ok;
}
