// kit_shp -- writes SHP sprite files ("1.10", several frames, run-length rows) for tests.
//
// A frame is either an image of palette indices (KIT_SHP_CLEAR for transparent
// pixels), which kit_shp_encode turns into rows that use every command (skip,
// run, literal, end of row), or raw row bytes with any box, for files that a
// decoder must refuse or clip. kit_shp() lays the frames out behind the frame
// table in order.
#pragma once

#include <cstdint>
#include <vector>

constexpr int KIT_SHP_CLEAR = -1; // a transparent pixel

struct kit_shp_image {
    int32_t x0 = 0, y0 = 0; // top-left corner of the box
    int w = 0, h = 0;
    std::vector<int> pixels; // w x h, row-major: 0..255 or KIT_SHP_CLEAR
};

struct kit_shp_raw {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the stored box (inclusive)
    std::vector<uint8_t> rows;              // the run-length commands of all rows
};

// The run-length rows of an image: transparent pixels become skips (at most
// 255 each; a row's trailing transparency is left to the end-of-row command),
// 3 or more equal pixels a run (at most 127), other pixels literals (at most
// 127), and every row ends with a 0 command.
kit_shp_raw kit_shp_encode(const kit_shp_image &image);

// A whole file: the frame table (entry k holds frame k's offset), then the
// frames in order, each header starting with its height - 1 and width - 1 as
// u16 words. `count`, when not -1, replaces the stored frame count.
std::vector<uint8_t> kit_shp(const std::vector<kit_shp_raw> &frames, int64_t count = -1);
std::vector<uint8_t> kit_shp(const std::vector<kit_shp_image> &frames);
