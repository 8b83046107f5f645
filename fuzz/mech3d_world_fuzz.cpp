// Fuzzes the world-block and actor loaders: the input is a record set (see fuzz_common.h) whose first
// record is the mission file; the others are its included blocks, group files, unit models, POLY
// records, formations and loose files. The mission's world objects are placed, every BWD record is
// appended as a block, the Quorvane models are fitted and the actors are built and composed.
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "kit_game.h"
#include "kit_mission.h"
#include "mech3d.h"
#include "prj.h"

enum { APPENDS_MAX = 16 }; // BWD records appended as blocks in one run

static void check_world(const mech3d_repr &w)
{
    if (w.part_count < 0 || (w.part_count > 0 && w.parts == nullptr)) {
        abort();
    }
    for (int p = 0; p < w.part_count; p++) {
        const mech3d_part &pt = w.parts[p];
        if (strnlen(pt.name, sizeof pt.name) == sizeof pt.name ||
            strnlen(pt.source, sizeof pt.source) == sizeof pt.source || pt.object != -1) {
            abort();
        }
    }
}

static void world(prj_archive *archive, const std::vector<fuzz_record> &records, const char *mission, int flag)
{
    mech3d_repr w;
    memset(&w, 0, sizeof w);
    world3d_mission(archive, mission, flag, &w);
    check_world(w);
    int appended = 0;
    for (const fuzz_record &r : records) {
        if (r.tag == "BWD" && appended++ < APPENDS_MAX) {
            world3d_append(archive, r.name.c_str(), flag, &w);
        }
    }
    check_world(w);
    wtb_model *models = nullptr;
    int fitted = world3d_qv_attach(archive, &w, &models);
    if (fitted < 0 || fitted > w.part_count) {
        abort();
    }
    world3d_qv_free(models, w.part_count);
    mech3d_free(&w);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<fuzz_record> records;
    prj_archive *archive = fuzz_records_open(data, size, &records);
    if (archive == nullptr) {
        return 0;
    }
    const char *mission = records[0].name.c_str();
    world3d_density_low = static_cast<int>(size & 1);
    world(archive, records, mission, 0);
    world(archive, records, mission, 1);
    world3d_density_low = 0;

    world3d_actor *actors = nullptr;
    int count = 0;
    if (world3d_actors(archive, mission, &actors, &count) == 0) {
        if (count < 0 || (count > 0 && actors == nullptr)) {
            abort();
        }
        for (int i = 0; i < count; i++) {
            const world3d_actor &a = actors[i];
            if (a.camo < 0 || a.camo > 15 || strnlen(a.variant, sizeof a.variant) == sizeof a.variant ||
                strnlen(a.group, sizeof a.group) == sizeof a.group) {
                abort();
            }
        }
        mech3d_repr composed;
        memset(&composed, 0, sizeof composed);
        if (world3d_compose(actors, count, &composed) == 0) {
            mech3d_free(&composed);
        }
    }
    world3d_free_actors(actors, count);
    mech3d_repr spawned;
    memset(&spawned, 0, sizeof spawned);
    if (world3d_spawns(archive, mission, &spawned) >= 0) {
        mech3d_free(&spawned);
    }
    static const char *const formations[] = {"star", "kline", "", "STAR"};
    for (const char *name : formations) {
        for (int slot = -1; slot <= 17; slot++) {
            float x = 0.0f, z = 0.0f;
            world3d_formation(archive, name, slot, &x, &z);
        }
    }
    prj_close(archive);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_prj_archive standard;
    kit_mission_add_standard(standard);
    out.push_back({"standard-mission.rec", fuzz_records_first(standard, "BWD", "KMSNSCN1")});
    kit_game game = kit_game_standard();
    out.push_back({"game-mission.rec", fuzz_records_first(kit_game_archive(game), "BWD", game.mission)});
}

FUZZ_SEEDS(seeds)
