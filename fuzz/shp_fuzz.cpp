// Fuzzes the SHP sprite reader: the input is one SHP file, every frame decoded.
#include <cstdlib>

#include "fuzz_common.h"
#include "kit_shp.h"
#include "shp.h"

// Checks that each decoded frame agrees with itself, its sides matching its box and its buffers
// present, and that a failed decode leaves both buffers null. The frame count comes from the
// input, so the cap bounds the work of one run.
enum { FRAMES_MAX = 32 }; // frames decoded in one run

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int count = shp_count(data, size);
    int n = count < FRAMES_MAX ? count : FRAMES_MAX;
    // Starts one below the first frame and runs through n itself: a count of 3 tries -1 to 3, so
    // both ends are out of range. A count of 40 stops at frame 32.
    for (int k = -1; k <= n; k++) {
        shp_frame frame;
        if (shp_decode(data, size, k, &frame) == 0) {
            // The box corners are inclusive: x0 = 2 and x1 = 4 make a width of 3. Sides and
            // pointers are checked before the mask loop relies on them.
            if (frame.w != frame.x1 - frame.x0 + 1 || frame.h != frame.y1 - frame.y0 + 1 || frame.w < 1 ||
                frame.h < 1 || frame.w > SHP_MAX_SIDE || frame.h > SHP_MAX_SIDE || !frame.pixels ||
                !frame.mask) {
                abort();
            }
            for (int i = 0; i < frame.w * frame.h; i++) {
                if (frame.mask[i] > 1) {
                    abort(); // the mask holds 0 or 1
                }
            }
        } else if (frame.pixels != nullptr || frame.mask != nullptr) {
            abort();
        }
        // Also runs after a failed decode, when both pointers are null.
        shp_frame_free(&frame);
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_shp_image a = fuzz_shp_sprite();
    kit_shp_image b;
    b.w = 3;
    b.h = 3;
    b.pixels = {1, 1, 1, KIT_SHP_CLEAR, 2, KIT_SHP_CLEAR, 3, 4, 5};
    out.push_back({"two-frames.shp", kit_shp(std::vector<kit_shp_image>{a, b})});
    kit_shp_raw clipped;
    clipped.x1 = 3;
    clipped.y1 = 1;
    clipped.rows = {20, 9, 1, 200, 7, 1, 2, 3, 0, 0};
    out.push_back({"clipped-rows.shp", kit_shp(std::vector<kit_shp_raw>{clipped})});
    out.push_back({"count-lies.shp", kit_shp(std::vector<kit_shp_raw>{clipped}, 3)});
}

FUZZ_SEEDS(seeds)
