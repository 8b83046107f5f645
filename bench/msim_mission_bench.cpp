// msim_mission_bench -- the largest kit mission (four lances, about 20,000 ground triangles, 50 buildings)
// run headless as the mission host runs it, for ten mission minutes in 16 ms steps: mission seconds per
// wall second, milliseconds per step at the median and the worst step, and the peak memory.
//
// usage: msim_mission_bench [mission seconds]   (default 600)
//
// The host keeps stepping after the mission is over (its logic is done within the first minute), so that
// every minute costs what a running mission costs. For the share of each stage:
//   perf record --call-graph dwarf build/bin/msim_mission_bench 120 && perf report --children
#include "kit_fs.h"
#include "kit_replay.h"
#include "kit_replay_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 600;
    if (seconds < 1 || seconds > 36000) {
        fprintf(stderr, "usage: %s [mission seconds 1..36000]\n", argv[0]);
        return 2;
    }
    const kit_replay_size z = kit_replay_large();
    std::string dir = kit_tmpdir("mission-bench");
    if (!kit_replay_write(dir, z)) {
        fprintf(stderr, "msim_mission_bench: the game folder cannot be written under %s\n", dir.c_str());
        return 1;
    }
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    kit_replay_run r;
    if (!r.open(dir)) {
        kit_rmtree(dir);
        return 1;
    }
    double setup_s = std::chrono::duration<double>(clock::now() - t0).count();
    const msim_terrain *t = g_sim.terrain;
    printf("mission: %d units, %d world parts, %d collision polygons, %d buildings; set-up %.1f ms\n",
           g_sim.unit_count, r.world.part_count, t->poly_count, g_sim.building_count, setup_s * 1000.0);

    const int32_t dt = 16;
    const long steps = static_cast<long>(seconds) * 1000 / dt;
    std::vector<double> ms(static_cast<size_t>(steps));
    int32_t over_at = -1;
    auto start = clock::now();
    for (long i = 0; i < steps; i++) {
        r.host();
        auto a = clock::now();
        msim_step(&g_sim, dt);
        ms[static_cast<size_t>(i)] = std::chrono::duration<double, std::milli>(clock::now() - a).count();
        if (g_sim.over && over_at < 0) {
            over_at = g_sim.now;
        }
    }
    double wall = std::chrono::duration<double>(clock::now() - start).count();
    double sum = 0.0;
    for (double v : ms) {
        sum += v;
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    long worst_at = static_cast<long>(std::max_element(ms.begin(), ms.end()) - ms.begin());
    struct rusage ru = {};
    getrusage(RUSAGE_SELF, &ru);
    printf("ran %ld steps of %d ms (%d mission s) in %.3f s: %.0f x real time\n", steps, dt, seconds, wall,
           seconds / wall);
    printf("per step: mean %.4f ms, median %.4f ms, 99th percentile %.4f ms, worst %.4f ms (step %ld, at %.2f s)\n",
           sum / steps, sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back(), worst_at,
           (worst_at + 1) * dt / 1000.0);
    printf("mission over at %.1f s (outcome %d); peak memory %.1f MB\n", over_at / 1000.0, g_sim.outcome,
           ru.ru_maxrss / 1024.0);
    r.close();
    kit_rmtree(dir);
    return 0;
}
