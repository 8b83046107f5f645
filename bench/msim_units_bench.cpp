// msim_units_bench -- the units' part of the step: missions of two lances of walking units that meet on
// open ground (the kit's game folder), stepped at 33 ms; prints for each size the time per step and per
// unit update (decision, movement, contacts, animation and pose), and how the step grows from one size to
// the next (about twice the units: about 2 when the step is linear in the units, 4 when all pairs).
//
// usage: msim_units_bench [steps] [--units N,N,...]   (default 3000 steps, 99 s of mission time; units
//        15, 31, 63 and 127, split between the two lances, 2..256)
#include "datapath.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "mech3d.h"
#include "msim.h"
#include "mtbl.h"
#include "prj.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// One mission of `n` units stepped `steps` times: the time per step in us, negative when it does not set up.
static double run_units(int n, int steps)
{
    // The player's lance: n / 2 mates of table 0; the enemy lance: the other units, of table 1, that walk to
    // a point near the player once their start node is done. No objective ends the mission within the run.
    kit_game g = kit_game_standard();
    g.models[0].unit.gp = {1};
    g.units.clear();
    for (int i = 0; i < n; i++) {
        kit_game_unit u;
        u.table = i < n / 2 ? 0 : 1;
        u.pilot = i < n / 2 ? "mate" : "enemy";
        g.units.push_back(u);
    }
    g.navs.push_back({"KMEET", 0, 0, 3000, 0, 30, "meet"});
    kit_mtbl_node walk;
    walk.kind = MTBL_REACH;
    walk.target = "KMEET";
    walk.conds = {{'S', 0, 1}};
    g.tables[1].nodes.push_back(walk);
    kit_mtbl_node hold;
    hold.kind = MTBL_TIMER;
    hold.mode = 1;
    hold.required = 'M';
    hold.target = "KSTART0";
    g.tables[0].nodes = {hold};
    g.boxes = {{2000, 0, 15000, 800}, {-2500, 0, 9000, 800}};

    const std::string dir = kit_tmpdir("msim_units_bench");
    if (!kit_game_write(dir, g)) {
        fprintf(stderr, "msim_units_bench: cannot write the game folder under %s\n", dir.c_str());
        return -1.0;
    }
    char err[PRJ_ERRLEN] = "";
    prj_archive *archive = prj_open((kit_game_install(dir) + "/KZ7.PRJ").c_str(), err, sizeof err);
    if (!archive) {
        fprintf(stderr, "msim_units_bench: %s\n", err);
        kit_rmtree(dir);
        return -1.0;
    }
    dp_clear_roots();
    dp_add_root(kit_game_install(dir).c_str());
    world3d_actor *actors = nullptr;
    int count = 0;
    world3d_actors(archive, g.mission.c_str(), &actors, &count);
    auto sim = std::make_unique<msim_state>();
    mech3d_repr world{};
    double per_step = -1.0;
    int rc = msim_init(sim.get(), archive, g.mission.c_str(), actors, count);
    if (rc == 0 && world3d_mission(archive, g.mission.c_str(), 1, &world) >= 0) {
        msim_set_world(sim.get(), &world);
        msim_set_formation(sim.get(), 4);
        std::vector<int32_t> z0;
        for (int k = 0; k < sim->unit_count; k++) {
            z0.push_back(sim->mechs[k].repr.origin[2]);
        }
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < steps && !sim->over; i++) {
            msim_step(sim.get(), 33);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        int moved = 0;
        for (int k = 0; k < sim->unit_count; k++) {
            moved += sim->mechs[k].repr.origin[2] != z0[static_cast<size_t>(k)];
        }
        printf("units: %d (%d walked away from their start), %d steps of 33 ms\n", sim->unit_count, moved,
               steps);
        printf("step: %.1f us per step, %.2f us per unit update\n", s * 1e6 / steps,
               s * 1e6 / steps / (sim->unit_count > 0 ? sim->unit_count : 1));
        per_step = s * 1e6 / steps;
    } else {
        fprintf(stderr, "msim_units_bench: the mission does not set up\n");
        rc = 1;
    }
    msim_free(sim.get());
    mech3d_free(&world);
    world3d_free_actors(actors, count);
    prj_close(archive);
    kit_rmtree(dir);
    return rc == 0 ? per_step : -1.0;
}

int main(int argc, char **argv)
{
    int steps = 3000;
    std::vector<int> counts = {15, 31, 63, 127};
    bool ok = true;
    for (int i = 1; i < argc && ok; i++) {
        if (strcmp(argv[i], "--units") == 0 && i + 1 < argc) {
            counts.clear();
            for (const char *p = argv[++i]; ok && *p;) {
                char *end = nullptr;
                const long v = strtol(p, &end, 10);
                ok = end != p && v >= 2 && v <= 256 && (*end == ',' || *end == '\0');
                counts.push_back(static_cast<int>(v));
                p = *end == ',' ? end + 1 : end;
            }
            ok = ok && !counts.empty();
        } else if (i == 1) {
            steps = atoi(argv[i]);
            ok = steps >= 1;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        fprintf(stderr, "usage: %s [steps] [--units N,N,... (2..256)]\n", argv[0]);
        return 2;
    }
    std::vector<double> us;
    for (int n : counts) {
        const double t = run_units(n, steps);
        if (t < 0.0) {
            return 1;
        }
        us.push_back(t);
    }
    if (counts.size() > 1) {
        printf("%8s %14s %14s\n", "units", "us per step", "x previous");
        for (size_t i = 0; i < counts.size(); i++) {
            printf("%8d %14.1f", counts[i], us[i]);
            if (i > 0) {
                printf(" %14.2f", us[i] / us[i - 1]);
            }
            printf("\n");
        }
    }
    return 0;
}
