// Fuzzes the world-block and actor loaders: the input is a record set (see fuzz_common.h) whose first
// record is the mission file; the others are its included blocks, group files, unit models, POLY
// records, formations and loose files. The mission's world objects are placed, every BWD record is
// appended as a block, the Quorvane models are fitted and the actors are built and composed.
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "kit_bwd.h"
#include "kit_game.h"
#include "kit_mission.h"
#include "kit_unit.h"
#include "kit_wtb.h"
#include "mech3d.h"
#include "prj.h"

// Bounds how far one input can grow the world by repeating block records.
enum { APPENDS_MAX = 16 }; // BWD records appended as blocks in one run

// Checks what must hold for a world after loading and again after appending: a part array whenever
// there are parts, terminated names, and an object number of -1 on every part.
static void check_world(const mech3d_repr &w)
{
    if (w.part_count < 0 || (w.part_count > 0 && w.parts == nullptr)) {
        abort();
    }
    for (int p = 0; p < w.part_count; p++) {
        const mech3d_part &pt = w.parts[p];
        // strnlen returns the full array size only when no terminator was found inside the array,
        // so equality means an unterminated name.
        if (strnlen(pt.name, sizeof pt.name) == sizeof pt.name ||
            strnlen(pt.source, sizeof pt.source) == sizeof pt.source || pt.object != -1) {
            abort();
        }
    }
}

// Builds one world from start to end: the mission's objects, then the blocks, then the fitted
// models, and last the release of both. The flag is passed on unchanged to the mission loader and
// to each append.
static void world(prj_archive *archive, const std::vector<fuzz_record> &records, const char *mission,
                  int flag)
{
    mech3d_repr w;
    // The result of world3d_mission is not looked at, so the zeroed structure is what makes an
    // unplaced mission count as an empty world for the steps that follow.
    memset(&w, 0, sizeof w);
    world3d_mission(archive, mission, flag, &w);
    check_world(w);
    int appended = 0;
    for (const fuzz_record &r : records) {
        // The counter moves only for BWD records, because the tag is tested first. Records
        // numbered 0 to 15 are appended and the seventeenth finds the counter at 16. The mission's
        // own record is appended too if it has this tag.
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
    // The models are released with the same part count they were fitted for, so this has to come
    // before mech3d_free gives up the world.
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
    // The density follows from the input's length, so a given input always runs the same way: 301
    // bytes give 1 and 300 bytes give 0. It is a global and is reset after the two worlds, so the
    // actors are built with 0.
    world3d_density_low = static_cast<int>(size & 1);
    world(archive, records, mission, 0);
    world(archive, records, mission, 1);
    world3d_density_low = 0;

    // Null and zero are set first because world3d_free_actors below runs whether or not the actors
    // could be built.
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
        // The composed model is freed only when composing reports success, so a failure must not
        // leave anything allocated in it.
        if (world3d_compose(actors, count, &composed) == 0) {
            mech3d_free(&composed);
        }
    }
    world3d_free_actors(actors, count);
    mech3d_repr spawned;
    memset(&spawned, 0, sizeof spawned);
    // Zero spawns is still a success here and the model is freed; only a negative result skips
    // that.
    if (world3d_spawns(archive, mission, &spawned) >= 0) {
        mech3d_free(&spawned);
    }
    static const char *const formations[] = {"star", "kline", "", "STAR"};
    for (const char *name : formations) {
        // Slots -1 to 17 give 19 lookups for each name, including negative and high slots. The
        // names cover both letter cases and the empty string.
        for (int slot = -1; slot <= 17; slot++) {
            float x = 0.0f, z = 0.0f;
            world3d_formation(archive, name, slot, &x, &z);
        }
    }
    prj_close(archive);
    return 0;
}

// A mission whose block holds every kind of world object: a ground object, a
// kept dummy, a scaled and turned child, hidden and low-density objects, a
// self-parented one and an affiliated section; a second placement turned by
// 90 degrees, a hidden shadow file and a loose friendly group.
static std::vector<uint8_t> rich_world()
{
    kit_prj_archive a;
    uint16_t unit = kit_unit_add_standard(a, "KUNIT", "ka");
    // Each put returns the number by which the objects below refer to the shape, so the shapes
    // have to be stored before the object table is written.
    uint16_t ground =
        kit_prj_put(a, "POLY", "KGROUND", kit_wtb({kit_wtb_triangle("KGROUND", 8000)}, KIT_WTB_DOS));
    uint16_t dummy = kit_prj_put(a, "POLY", "DUMMY", kit_wtb({kit_wtb_triangle("DUMMY", 10)}, KIT_WTB_DOS));
    uint16_t tree = kit_prj_put(a, "POLY", "SATREE", kit_wtb({kit_wtb_box("SATREE", 30)}, KIT_WTB_QUORVANE));
    uint16_t hut = kit_prj_put(a, "POLY", "KHUT2", kit_wtb({kit_wtb_box("KHUT2", 200)}, KIT_WTB_DOS));
    uint16_t skip =
        kit_prj_put(a, "POLY", "S_1DUMMY", kit_wtb({kit_wtb_triangle("S_1DUMMY", 10)}, KIT_WTB_DOS));
    struct object {
        uint16_t index;
        int16_t parent;
        uint16_t poly, type;
        int32_t scale, yaw, x, y, z;
    };
    // The rows chain parents up to four steps deep: 1023 hangs on 3, 3 on 2, 2 on 1 and 1 on 0.
    // Index 1023 also leaves a wide gap after 5. Angles are degrees in 16.16 fixed point, so 45 <<
    // 16 is 45 degrees.
    const object objects[] = {
        {0, -1, ground, 0x00, 0, 0, 0, 0, 0},       {1, 0, dummy, 0x00, 0, 0, 100, 0, 100},
        {2, 1, tree, 0x10, 2, 45 << 16, 50, 10, 0}, {3, 2, hut, 0xC0, 0, -(30 << 16), 0, 0, 400},
        {4, 4, hut, 0x60, 3, 0, -700, 5, -700},     {5, 0, skip, 0x00, 0, 0, 0, 0, 0},
        {1023, 3, hut, 0x20, -1, 0, 1, 2, 3},
    };
    kit_bwd block;
    block.chunk("BLK", kit_mission_blk(-2000, -2000, 4000, 4000)).chunk("SCRG", kit_mission_scrg(0));
    for (const object &o : objects) {
        kit_obj obj;
        obj.index = o.index;
        obj.parent = o.parent;
        obj.poly = o.poly;
        obj.type = o.type;
        obj.flags = 5;
        obj.kind = 2;
        for (int k = 0; k < 3; k++) {
            // A zero stays zero on all three axes; other values differ per axis. A scale of 2
            // becomes 2, 3, 4, and -1 becomes -1, 0, 1, which mixes a negative, a zero and a
            // positive factor.
            obj.scale[k] = o.scale == 0 ? 0 : o.scale + k;
        }
        obj.angle[1] = o.yaw;
        obj.pos[0] = o.x;
        obj.pos[1] = o.y;
        obj.pos[2] = o.z;
        block.chunk("OBJ", kit_obj_payload(obj));
    }
    block.chunk("AFFL", kit_mission_affl(3))
        .chunk("GT", kit_mission_gt(1, -1, 1, 0))
        .chunk("GT", kit_mission_gt(3, 2, 0, 0))
        .chunk("ENDB", std::vector<uint8_t>{});
    kit_prj_put(a, "BWD", "KBLOCK2", block.file());
    kit_bwd shadow;
    kit_obj sh;
    // Only the shape is set; the other object fields keep the kit's defaults, and this file has no
    // BLK or ENDB chunk around its object.
    sh.poly = hut;
    shadow.chunk("OBJ", kit_obj_payload(sh));
    kit_prj_put(a, "BWD", "KZ7_SHT1", shadow.file());

    kit_bwd start;
    start.chunk("NAVP", kit_bwd_navp(300, 0, -300, 180 << 16, 0, "start"));
    // Both mission tables below refer to this one start record by its number, so it is stored
    // before the mission is put together.
    uint16_t start_id = kit_prj_put(a, "BWD", "KWSTART", start.file());
    kit_bwd m;
    m.chunk("STAR", kit_mission_star({{1, 0, "line"}, {17, 1, "star"}}));
    m.chunk("MTBL", kit_mission_mtbl(0, start_id)).chunk("MTBL", kit_mission_mtbl(1, start_id));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KWSTART"));
    // A placement is written directly before the include it belongs to, so the order of these
    // chunks matters.
    m.chunk("BLKX", kit_mission_blkx(90 << 16, 1000, 0, -1000))
        .chunk("INCL", kit_bwd_incl(0xFFFF, "KBLOCK2"));
    m.chunk("BLKX", kit_mission_blkx(0, 0, 0, 0)).chunk("INCL", kit_bwd_incl(0xFFFF, "KZ7_SHT1"));
    // No record of this name is put into the archive; the file is found only through the loose
    // FILE record added at the end.
    m.chunk("INCL", kit_bwd_incl(0xFFFE, "USERSTAR"));
    kit_prj_put(a, "BWD", "KWMISSN", m.file());

    kit_bwd friends;
    for (int i = 0; i < 3; i++) {
        kit_bwd_unit u;
        u.wave = 1;
        u.chassis_id = unit;
        u.variant = "ka00std";
        u.pilot = "friend";
        friends.chunk("GPS", kit_bwd_gps(u));
    }
    kit_bwd formations;
    // Only "star" is defined, and with a single position, so the mission's "line" and the higher
    // slots of "star" have no entry here.
    formations.chunk("FTBL", kit_mission_ftbl("star", 45 << 16, {{0, -1000, 0}}));
    kit_prj_put(a, "BWD", "FORMATNS", formations.file());

    // The mission has to be the first record, since the target takes the mission's name from
    // there.
    std::vector<uint8_t> bytes = fuzz_records_first(a, "BWD", "KWMISSN");
    std::vector<uint8_t> loose = fuzz_records_bytes({{"FILE", 0, "USERSTAR.BWD", friends.file()}});
    bytes.push_back('\n');
    bytes.insert(bytes.end(), loose.begin(), loose.end());
    return bytes;
}

static void seeds(fuzz_seed_list &out)
{
    out.push_back({"rich-world.rec", rich_world()});
    kit_prj_archive standard;
    kit_mission_add_standard(standard);
    out.push_back({"standard-mission.rec", fuzz_records_first(standard, "BWD", "KMSNSCN1")});
    kit_game game = kit_game_standard();
    out.push_back({"game-mission.rec", fuzz_records_first(kit_game_archive(game), "BWD", game.mission)});
}

FUZZ_SEEDS(seeds)
