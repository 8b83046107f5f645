// Fuzzes the simulation's reads of the files the shell leaves for it: the input holds a group file
// USERSTAR.BWD, the difficulty options KZ7DIF.CFG and the sound options KZ7SND.CFG (two little-endian
// 16-bit lengths, then the three files one after another, the last taking the rest), written into the
// data root of the kit's game folder; its mission is then set up and stepped for a second. The player's
// names stay terminated and every unit's state stays within its tables.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datapath.h"
#include "fuzz_common.h"
#include "kit_career.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "mech3d.h"
#include "msim.h"
#include "prj.h"

struct fuzz_game {
    std::string install;
    std::string mission;
    prj_archive *archive = nullptr;
};

static fuzz_game &game()
{
    static fuzz_game g;
    if (g.archive == nullptr) {
        kit_game k = kit_game_standard();
        std::string dir = fuzz_tmpdir() + "/game";
        if (!kit_game_write(dir, k)) {
            abort();
        }
        g.install = kit_game_install(dir);
        g.mission = k.mission;
        char err[PRJ_ERRLEN] = "";
        g.archive = prj_open((g.install + "/KZ7.PRJ").c_str(), err, sizeof err);
        if (g.archive == nullptr) {
            abort();
        }
    }
    dp_clear_roots();
    dp_add_root(g.install.c_str());
    return g;
}

static void put(const std::string &path, const uint8_t *p, size_t n)
{
    kit_write_file(path, std::vector<uint8_t>(p, p + n));
}

static void terminated(const char *s, size_t n)
{
    if (strnlen(s, n) == n) {
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) {
        return 0;
    }
    fuzz_game &g = game();
    size_t group = static_cast<size_t>(data[0] | data[1] << 8);
    size_t dif = static_cast<size_t>(data[2] | data[3] << 8);
    size_t at = 4;
    group = std::min(group, size - at);
    put(g.install + "/USERSTAR.BWD", data + at, group);
    at += group;
    dif = std::min(dif, size - at);
    put(g.install + "/KZ7DIF.CFG", data + at, dif);
    at += dif;
    put(g.install + "/KZ7SND.CFG", data + at, size - at);

    world3d_actor *actors = nullptr;
    int count = 0;
    world3d_actors(g.archive, g.mission.c_str(), &actors, &count);
    static msim_state sim;
    if (msim_init(&sim, g.archive, g.mission.c_str(), actors, count) == 0) {
        terminated(sim.player_chassis, sizeof sim.player_chassis);
        terminated(sim.player_loadout, sizeof sim.player_loadout);
        for (int i = 0; i < 30 && !sim.over; i++) {
            msim_step(&sim, 33);
        }
    }
    msim_free(&sim);
    world3d_free_actors(actors, count);
    return 0;
}

static std::vector<uint8_t> input(const std::vector<uint8_t> &group, const std::vector<uint8_t> &dif,
                                  const std::vector<uint8_t> &snd)
{
    std::vector<uint8_t> out = {static_cast<uint8_t>(group.size()), static_cast<uint8_t>(group.size() >> 8),
                                static_cast<uint8_t>(dif.size()), static_cast<uint8_t>(dif.size() >> 8)};
    out.insert(out.end(), group.begin(), group.end());
    out.insert(out.end(), dif.begin(), dif.end());
    out.insert(out.end(), snd.begin(), snd.end());
    return out;
}

static void seeds(fuzz_seed_list &out)
{
    kit_group_mech m;
    m.chassis = "TAR";
    m.loadout = "TAR00STD";
    m.pilot = "ANNA";
    m.text = "ALPHA";
    std::vector<uint8_t> dif = {1, 0, 1, 1, 1, 2, 0, 0};
    out.push_back({"group_dif_snd", input(kit_group_file({m}), dif, kit_game_snd())});
    out.push_back({"group_only", input(kit_group_file({m, m}), {}, {})});
}

FUZZ_SEEDS(seeds)
