// Fuzzes the ANIM reader and everything that reads a decoded animation: sampling, sequences, loop
// ranges and the gait player, also on a record refused for its counts (the decoder keeps them).
#include <cmath>
#include <cstdlib>

#include "anim.h"
#include "fuzz_common.h"
#include "kit_anim.h"
#include "kit_unit.h"

// Parses the input into one heap block, checks the counts of an accepted record, then runs the
// read functions over the block whatever the parse returned. The sampling and sequence queries use
// fixed awkward arguments, while the player is stepped with choices drawn from a generator seeded
// by the input, so a given input replays the same steps. The seeds range from a small branching
// animation to one that fills every channel and frame.
enum { PLAYER_STEPS = 200 };

static void query(const anim_data *a, fuzz_rng &rng)
{
    // NaN and the infinities have no integer value, and converting them to a frame index is
    // undefined in C++, so anim_value has to deal with them before any such conversion.
    static const float times[] = {-1.0f, 0.0f, 0.5f, 1.0f,     2.75f,    63.9f,
                                  64.0f, 1e9f, NAN,  INFINITY, -INFINITY};
    // Both ends lie outside the valid channels: -1 and ANIM_MAX_CHANNELS itself.
    for (int c = -1; c <= ANIM_MAX_CHANNELS; c++) {
        for (float t : times) {
            (void)anim_value(a, c, t);
        }
    }
    for (int id = -2; id < 8; id++) {
        int start = 0, count = 0;
        if (anim_sequence(a, id, &start, &count) == 0) {
            // The sum may equal ANIM_MAX_FRAMES, which is a sequence ending on the last frame
            // there is room for.
            if (start < 0 || count < 0 || start + count > ANIM_MAX_FRAMES) {
                abort();
            }
            (void)anim_loop_start(a, start, count);
            int lo = 0, hi = 0;
            (void)anim_loop_range(a, start, count, &lo, &hi);
        }
    }
    (void)anim_loop_start(a, -5, 100);
    // This range did not come from anim_sequence, so anim_loop_range cannot count on its bounds
    // having been checked.
    int lo = 0, hi = 0;
    (void)anim_loop_range(a, 60, 10, &lo, &hi);

    anim_player p;
    anim_player_init(&p, 1 + static_cast<int>(rng.below(200)));
    static const float steps[] = {1.0f, 16.0f, 33.0f, 250.0f, 0.0f, -5.0f, NAN};
    for (int i = 0; i < PLAYER_STEPS; i++) {
        // Requests run from -1 to 4, so a negative one is mixed in with the rest.
        int request = static_cast<int>(rng.below(6)) - 1;
        int gait = static_cast<int>(rng.below(4));
        int d = 1 + static_cast<int>(rng.below(400));
        float dt = steps[rng.below(sizeof steps / sizeof steps[0])];
        int events = anim_player_step(a, &p, request, gait, d, dt);
        // A frame of -1 is allowed as a player state; any other value must index a frame.
        if (events < 0 || events > 3 || p.frame < -1 || p.frame >= ANIM_MAX_FRAMES) {
            abort();
        }
        if (rng.below(50) == 0) {
            anim_player_hold(&p);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_exact payload(data, size);
    // malloc does not clear the block and query reads it even after a refusal, so anim_parse must
    // set the fields the queries use on that path too.
    anim_data *a = static_cast<anim_data *>(malloc(sizeof(anim_data)));
    if (a == nullptr) {
        return 0;
    }
    int rc = anim_parse(payload.data, payload.size, a);
    if (rc == 0 && (a->channel_count < 0 || a->channel_count > ANIM_MAX_CHANNELS || a->frame_count < 1 ||
                    a->frame_count > ANIM_MAX_FRAMES)) {
        abort();
    }
    fuzz_rng rng(data, size);
    query(a, rng);
    free(a);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    out.push_back({"walk.anim", kit_unit_walk_anim()});
    kit_anim branching;
    branching.frames = 6;
    kit_anim_channel ch;
    ch.type = 4;
    ch.deltas = {65536, 131072, -65536, 0, 5, 7};
    branching.channels.push_back(ch);
    branching.frame_records = {
        {0x1 | 0x2, 0, -1, -1, -1},  {0x40 | 0x800, 0, 1, -1, -1}, {0x8, 0, -1, -1, -1},
        {0x1 | 0x200, 1, -1, -1, 0}, {0x4 | 0x10, 1, 2, 3, -1},    {0x100 | 0x400, 1, 0, 0, -1},
    };
    out.push_back({"branching.anim", kit_anim_build(branching)});
    kit_anim few = branching;
    // Two frame records are left for an animation of six frames.
    few.frame_records.resize(2);
    out.push_back({"few-frame-records.anim", kit_anim_build(few)});
    kit_anim full;
    full.frames = ANIM_MAX_FRAMES;
    for (int c = 0; c < ANIM_MAX_CHANNELS; c++) {
        kit_anim_channel fc;
        fc.id = static_cast<uint32_t>(c);
        fc.type = static_cast<uint32_t>(c % 7);
        for (int f = 0; f < ANIM_MAX_FRAMES; f++) {
            // Channel 0 gets -8192, -4096, 0, 4096, 8192 over and over, a sum of zero every five
            // frames; channel c gets c + 1 times that.
            fc.deltas.push_back((c + 1) * (f % 5 - 2) * 4096);
        }
        full.channels.push_back(fc);
    }
    for (int f = 0; f < ANIM_MAX_FRAMES; f++) {
        full.frame_records.push_back(
            branching.frame_records[static_cast<size_t>(f) % branching.frame_records.size()]);
        // Replaces the copied seq so that eight frames in a row share a number: frames 0 to 7 get
        // 0, frames 8 to 15 get 1.
        full.frame_records.back().seq = static_cast<int8_t>(f / 8);
    }
    out.push_back({"full.anim", kit_anim_build(full)});
    kit_anim counts = branching;
    // The count claims 40 channels although only one is present.
    counts.channel_count = 40;
    out.push_back({"too-many-channels.anim", kit_anim_build(counts)});
}

FUZZ_SEEDS(seeds)
