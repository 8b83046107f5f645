// Fuzzes the effect scene loader and everything that reads a loaded scene: the input is a record set
// (see fuzz_common.h) whose first record is the mission file; the others are the bitmap sets
// "KZ7_XPL1", the effect records and their POLY models. The scene is loaded for the mission and
// without one, the models' radii are taken at a few scales, and every effect type is spawned, drawn
// along its life, adopted into a second pool and freed.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "fx.h"
#include "kit_bwd.h"
#include "kit_fx.h"
#include "kit_prj.h"
#include "kit_unit.h"
#include "prj.h"

// A frame id is a 16-bit BMPJ value; -1 none.
static void check_frame(int frame)
{
    if (frame < -1 || frame > 0xFFFF) {
        abort();
    }
}

static void check_scene(const fx_data *fx)
{
    for (int t = 0; t < FX_TYPES; t++) {
        if (fx->variant_count[t] < 0) {
            abort();
        }
        for (int v = 0; v < FX_CARD_VARIANTS; v++) {
            if (fx->card_count[t][v] < 0 || fx->card_count[t][v] > FX_CARDS) {
                abort(); // at most two cards a variant
            }
            for (int c = 0; c < fx->card_count[t][v]; c++) {
                if (fx->card_verts[t][v][c] != 3 && fx->card_verts[t][v][c] != 4) {
                    abort(); // cards come from faces of 3 or 4 vertices
                }
            }
        }
        for (int v = 0; v < FX_VARIANTS; v++) {
            if (fx->variant_set[t][v] < -1 || fx->variant_set[t][v] >= FX_SETS) {
                abort(); // a variant's set is a set of the table or none
            }
        }
    }
    for (const fx_bitmap_set &s : fx->bitmap_sets) {
        if (s.frame_count < 0 || s.frame_count > FX_SET_FRAMES) {
            abort();
        }
    }
}

static void exercise(const fx_data *fx, fuzz_rng &rng)
{
    fx_pool *pool = static_cast<fx_pool *>(calloc(1, sizeof(fx_pool)));
    fx_pool *copy = static_cast<fx_pool *>(calloc(1, sizeof(fx_pool)));
    if (pool != nullptr && copy != nullptr) {
        static const int32_t starts[] = {0, 1, 45, 1000, -5, 0x7FFFFF00, -0x7FFFFFFF};
        for (int t = -1; t <= FX_TYPES; t++) {
            int32_t now = starts[rng.below(sizeof starts / sizeof starts[0])];
            for (int k = 0; k < 3; k++) {
                float pos[3] = {static_cast<float>(rng.below(2000)), 0.0f, static_cast<float>(k * 600)};
                int slot = fx_spawn(pool, fx, t, pos, now);
                if (slot < -1 || slot >= FX_SLOTS) {
                    abort();
                }
                if (slot >= 0) {
                    fx_adopt(copy, fx, &pool->slots[slot]);
                }
            }
        }
        for (int32_t dt : {0, 1, 44, 45, 46, 300, 5000, 0x7FFFFFFF}) {
            for (const fx_instance &e : pool->slots) {
                int64_t at = static_cast<int64_t>(e.start) + dt;
                int32_t now = at > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(at);
                check_frame(fx_frame(fx, pool->restart, &e, now));
                check_frame(fx_frame(fx, nullptr, &e, now));
            }
            for (int set = -1; set <= FX_SETS; set += 1 + static_cast<int>(rng.below(37))) {
                check_frame(fx_slot_frame(fx, copy->restart, set, dt));
                fx_anim_restart(copy->restart, set, dt);
            }
            fx_update(pool, dt);
        }
    }
    free(pool);
    free(copy);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<fuzz_record> records;
    prj_archive *archive = fuzz_records_open(data, size, &records);
    if (archive == nullptr) {
        return 0;
    }
    fuzz_rng rng(data, size);
    fx_data *fx = static_cast<fx_data *>(malloc(sizeof(fx_data)));
    if (fx != nullptr) {
        const char *missions[] = {records[0].name.c_str(), nullptr};
        for (const char *mission : missions) {
            char names[FX_RECORDS][17];
            int n = fx_pool_records(archive, mission, names, FX_RECORDS);
            if (n < 1 || n > FX_RECORDS) {
                abort();
            }
            for (int i = 0; i < n; i++) {
                if (memchr(names[i], '\0', sizeof names[i]) == nullptr) {
                    abort(); // every name ends within its 17 bytes
                }
            }
            if (fx_load_scene(archive, fx, mission) == 0) {
                check_scene(fx);
                exercise(fx, rng);
            }
        }
    }
    free(fx);
    static const float scales[][3] = {{1, 1, 1}, {0.5f, 2, -3}, {1e30f, 1e30f, 1e30f}, {NAN, 1, 1}};
    for (const fuzz_record &r : records) {
        if (r.tag == "POLY") {
            for (const float *scale : scales) {
                (void)fx_model_radius(archive, r.id, scale);
            }
        }
    }
    prj_close(archive);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_prj_archive standard;
    kit_fx_add_standard(standard);
    out.push_back({"standard.rec", fuzz_records_first(standard, "BWD", "KZ7_SHT1")});

    // A mission whose own file and two included files hold effect entries, one include missing, and
    // sets with frame times of every kind.
    kit_prj_archive a;
    kit_fx_add_standard(a);
    uint16_t spr = kit_prj_put(a, "POLY", "KSPR", kit_wtb({kit_fx_sprite("KSPR", 100, 100, 1)}, KIT_WTB_DOS));
    uint16_t beam =
        kit_prj_put(a, "POLY", "KBEAM", kit_wtb({kit_fx_beam("KBEAM", 10, 1000, 3)}, KIT_WTB_DOS));
    uint16_t cards =
        kit_prj_put(a, "POLY", "KCARD", kit_wtb({kit_fx_cards("KCARD", 40, 7)}, KIT_WTB_QUORVANE));
    kit_prj_put(a, "BWD", "KFXONE", kit_fx_record({{spr, {2, 2, 2}, {{3, 1}, {3, 4}}, {}}}));
    kit_prj_put(
        a, "BWD", "KFXTWO",
        kit_fx_record({{beam, {0, 0, 0}, {{30, 3}}, {}}, {cards, {-1, 3, 0}, {{23, 263}, {23, 263}}, {}}}));
    for (kit_prj_type &t : a.types) {
        for (kit_prj_record &r : t.records) {
            if (t.tag == "BWD" && r.name == "KZ7_XPL1") {
                r.payload = kit_fx_bitmaps({{1, {101, 102}, 0},
                                            {3, {301}, -4},
                                            {4, {101, 102}, 0},
                                            {263, {701, 702, 703}, 9},
                                            {511, {1}, 1}});
            }
        }
    }
    kit_bwd m;
    m.chunk("XPLO", kit_fx_xplo(4, 1));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KFXTWO"));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KFXONE"));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KFXGONE"));
    kit_prj_put(a, "BWD", "KFXMSN", m.file());
    out.push_back({"mission.rec", fuzz_records_first(a, "BWD", "KFXMSN")});
}

FUZZ_SEEDS(seeds)
