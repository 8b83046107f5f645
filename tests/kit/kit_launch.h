// kit_launch -- the launch picture's files for tests: a picture SHP carrying its palette block, the
// five-frame insert animation and the briefing record whose "SUPS" chunk names the picture.
//
// A picture file is an SHP file whose frame-table word at offset 12 holds the
// offset of a palette block behind the frames: u16 count, two zero bytes, then
// count entries {index, red, green, blue} of 6-bit components.
//
// The standard picture "KGAMSUP" (file KGAMSUP6.SHP) is one 640 x 480 frame:
// rows 0..159 index 1, rows 160..319 index 2, rows 320..479 index 3, except a
// transparent box x 100..199, y 200..259 and a box of index 9 (not in the
// palette) at x 300..309, y 400..409; palette 1 = (63, 0, 0), 2 = (0, 40, 0),
// 3 = (0, 0, 20), 4 = (70, 10, 200) (above 63: stored as written).
// The standard insert LAUNCH6.SHP: frame k an 8 x 6 box at (4k, 20) of index
// (row + column + k) mod 18, its top-left pixel transparent; frame 3 lies at
// (286, 20) so that its right columns pass the canvas edge; frame 4 at (0, -3)
// so that its top rows lie above the canvas.
#pragma once

#include "kit_shp.h"

#include <cstdint>
#include <string>
#include <vector>

struct kit_launch_pal {
    uint8_t index, r, g, b;
};

// A picture file of the frames with the palette block behind them. count, when
// not -1, replaces the block's entry count; offset, when not -1, the offset word.
std::vector<uint8_t> kit_launch_picture(const std::vector<kit_shp_image> &frames,
                                        const std::vector<kit_launch_pal> &palette, int64_t count = -1,
                                        int64_t offset = -1);
// The standard picture and its palette (see above).
kit_shp_image kit_launch_standard_image();
std::vector<kit_launch_pal> kit_launch_standard_palette();
std::vector<uint8_t> kit_launch_standard_picture();
// The standard insert's frames and its file.
std::vector<kit_shp_image> kit_launch_insert_frames();
std::vector<uint8_t> kit_launch_insert();
// A briefing record: an empty "SUPS" chunk, a "MUSI" chunk, then "SUPS" with name (none when empty).
std::vector<uint8_t> kit_launch_brf(const std::string &name);
// Writes <cd>/LAUNCH/KGAMSUP6.SHP and <cd>/LAUNCH/LAUNCH6.SHP; false when a file cannot be written.
bool kit_launch_write(const std::string &cd);
