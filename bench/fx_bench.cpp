// fx_bench -- the effect pool under a heavy battle: every step frees ended effects, spawns a burst of
// flashes and explosions (many refused by culling or by their variant limits) and looks up every live
// slot's frame, as the simulation and the host do; prints the time per step.
//
// usage: fx_bench [steps]   (default 200000)
#include "fx.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char **argv)
{
    int steps = argc > 1 ? atoi(argv[1]) : 200000;
    if (steps < 1) {
        fprintf(stderr, "usage: %s [steps]\n", argv[0]);
        return 2;
    }
    auto fx = std::make_unique<fx_data>();
    for (int t = 0; t < FX_TYPES; t++) {
        fx->variant_count[t] = 32;
        fx->type_bitmap[t] = t;
        fx->bitmap_sets[t].frame_count = 8;
        fx->bitmap_sets[t].frame_ticks = 10;
        for (int v = 0; v < FX_VARIANTS; v++) {
            fx->variant_set[t][v] = -1;
            fx->variant_raw_set[t][v] = t;
            fx->shared_anim[t][v] = 1;
        }
    }
    auto pool = std::make_unique<fx_pool>();
    uint32_t rng = 12345;
    long spawned = 0, refused = 0, frames = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= steps; i++) {
        int32_t now = i * 3; // about 60 steps a second
        fx_update(pool.get(), now);
        for (int k = 0; k < 6; k++) {
            rng = rng * 1103515245u + 12345u;
            int type = static_cast<int>((rng >> 16) % FX_TYPES);
            float pos[3] = {static_cast<float>((rng >> 8) % 4000), 0, static_cast<float>(rng % 4000)};
            (fx_spawn(pool.get(), fx.get(), type, pos, now) >= 0 ? spawned : refused)++;
        }
        for (const fx_instance &e : pool->slots) {
            frames += fx_frame(fx.get(), pool->restart, &e, now) >= 0;
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("fx_bench: %d steps: %.2f us per step (%ld spawned, %ld refused, %.0f frames drawn per step)\n",
           steps, s * 1e6 / steps, spawned, refused, static_cast<double>(frames) / steps);
    return 0;
}
