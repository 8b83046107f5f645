// msim_mission_bench -- the largest kit mission (by default four lances, about 20,000 ground triangles, 50
// buildings) run headless as the mission host runs it, for ten mission minutes in 16 ms steps: mission seconds
// per wall second (and per second of the thread's processor time, which the machine's load moves less),
// milliseconds per step at the median and the worst step, and the peak memory.
//
// usage: msim_mission_bench [mission seconds] [--hash] [--units N,N,...] [--tiles N,N,...]
//   mission seconds  1..36000, default 600
//   --hash           also prints the state hash after every mission second (the hashing is not timed), so
//                    that a faster build can be checked to play the same mission bit for bit: diff the
//                    output of two builds.
//   --units          the unit counts to run, each 3, 7, 11, ... 127 (lances of four with the player in the
//                    first; default 15)
//   --tiles          the ground sizes to run, in tiles of 25 x 25 cells of 6 m along each side (1..16,
//                    default 4: 240 m, 20,000 triangles)
// Every combination of the two lists is run in turn and prints its own figures, with the instructions a
// step takes where the system counts them (figures the load does not move); with more than one size
// a last table gives each one's mean step against the first's.
//
// The host keeps stepping after the mission is over (its logic is done within the first minute), so that
// every minute costs what a running mission costs. For the share of each stage:
//   perf record --call-graph dwarf build/bin/msim_mission_bench 120 && perf report --children
#include "kit_fs.h"
#include "kit_replay.h"
#include "kit_replay_run.h"
#include "simhash.h"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

struct run_figures {
    int units, tiles;
    double mean_ms, worst_ms, speed;
    double mean_kinstr, worst_kinstr; // thousands of instructions a step; negative without a counter
};

// The user-space instruction counter of this thread, -1 where the system offers none (the figures that
// the machine's load does not move).
static int instr_open()
{
    struct perf_event_attr a;
    memset(&a, 0, sizeof a);
    a.type = PERF_TYPE_HARDWARE;
    a.size = sizeof a;
    a.config = PERF_COUNT_HW_INSTRUCTIONS;
    a.exclude_kernel = 1;
    a.exclude_hv = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
}

// This thread's processor time in seconds: unlike the wall clock it leaves out the time the thread waits
// for a processor on a loaded machine.
static double thread_cpu_s()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

static long long instr_read(int fd)
{
    long long v = 0;
    return fd >= 0 && read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v) ? v : -1;
}

// A comma-separated list of integers in lo..hi; false when it is not one.
static bool parse_list(const char *text, int lo, int hi, std::vector<int> *out)
{
    out->clear();
    const char *p = text;
    while (*p) {
        char *end = nullptr;
        const long v = strtol(p, &end, 10);
        if (end == p || v < lo || v > hi || (*end != ',' && *end != '\0')) {
            return false;
        }
        out->push_back(static_cast<int>(v));
        p = *end == ',' ? end + 1 : end;
    }
    return !out->empty();
}

// Runs the mission of one size; false when it cannot be set up.
static bool run_size(int seconds, bool hash, int units, int tiles, run_figures *fig)
{
    kit_replay_size z = kit_replay_large();
    z.lances = (units + 1) / 4;
    z.tiles = tiles;
    std::string dir = kit_tmpdir("mission-bench");
    if (!kit_replay_write(dir, z)) {
        fprintf(stderr, "msim_mission_bench: the game folder cannot be written under %s\n", dir.c_str());
        return false;
    }
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    kit_replay_run r;
    if (!r.open(dir)) {
        kit_rmtree(dir);
        return false;
    }
    double setup_s = std::chrono::duration<double>(clock::now() - t0).count();
    const msim_terrain *t = g_sim.terrain;
    printf("mission (%d units, %d x %d tiles): %d units, %d world parts, %d collision polygons, %d buildings; "
           "set-up %.1f ms\n",
           units, tiles, tiles, g_sim.unit_count, r.world.part_count, t->poly_count, g_sim.building_count,
           setup_s * 1000.0);

    const int32_t dt = 16;
    const long steps = static_cast<long>(seconds) * 1000 / dt;
    std::vector<double> ms(static_cast<size_t>(steps));
    std::vector<long long> instr(static_cast<size_t>(steps));
    const int fd = instr_open();
    int32_t over_at = -1;
    double hashing = 0.0, cpu = 0.0;
    auto start = clock::now();
    for (long i = 0; i < steps; i++) {
        r.host();
        const long long ia = instr_read(fd);
        const double ca = thread_cpu_s();
        auto a = clock::now();
        msim_step(&g_sim, dt);
        auto b = clock::now();
        cpu += thread_cpu_s() - ca;
        const long long ib = instr_read(fd);
        ms[static_cast<size_t>(i)] = std::chrono::duration<double, std::milli>(b - a).count();
        instr[static_cast<size_t>(i)] = ia >= 0 && ib >= 0 ? ib - ia : -1;
        if (hash && (i + 1) * dt % 1000 == 0) {
            printf("state %5.1f s %016llx\n", (i + 1) * dt / 1000.0,
                   static_cast<unsigned long long>(simhash_state(&g_sim, SIMHASH_BASIS, nullptr, nullptr)));
            hashing += std::chrono::duration<double>(clock::now() - b).count();
        }
        if (g_sim.over && over_at < 0) {
            over_at = g_sim.now;
        }
    }
    double wall = std::chrono::duration<double>(clock::now() - start).count() - hashing;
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
    printf("the steps on the processor: %.3f s, %.0f x real time\n", cpu, cpu > 0 ? seconds / cpu : 0.0);
    printf("per step: mean %.4f ms, median %.4f ms, 99th percentile %.4f ms, worst %.4f ms (step %ld, at %.2f s)\n",
           sum / steps, sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back(), worst_at,
           (worst_at + 1) * dt / 1000.0);
    if (over_at >= 0) {
        printf("mission over at %.1f s (outcome %d); peak memory %.1f MB\n", over_at / 1000.0, g_sim.outcome,
               ru.ru_maxrss / 1024.0);
    } else {
        printf("mission not over within the run; peak memory %.1f MB\n", ru.ru_maxrss / 1024.0);
    }
    double isum = 0.0, iworst = -1.0;
    long iworst_at = 0;
    for (long i = 0; i < steps; i++) {
        const double v = static_cast<double>(instr[static_cast<size_t>(i)]);
        isum += v;
        if (v > iworst) {
            iworst = v;
            iworst_at = i;
        }
    }
    if (fd >= 0 && iworst >= 0.0) {
        printf("instructions per step: mean %.0f k, worst %.0f k (step %ld, at %.2f s)\n", isum / steps / 1000.0,
               iworst / 1000.0, iworst_at, (iworst_at + 1) * dt / 1000.0);
        close(fd);
    } else {
        printf("instructions per step: no counter on this system\n");
        isum = -1000.0 * steps;
        iworst = -1000.0;
    }
    *fig = run_figures{units, tiles, sum / steps, sorted.back(), seconds / wall, isum / steps / 1000.0,
                       iworst / 1000.0};
    r.close();
    kit_rmtree(dir);
    return true;
}

int main(int argc, char **argv)
{
    int seconds = 600;
    bool hash = false;
    std::vector<int> units = {15}, tiles = {4};
    bool ok = true;
    for (int i = 1; i < argc && ok; i++) {
        if (strcmp(argv[i], "--hash") == 0) {
            hash = true;
        } else if (strcmp(argv[i], "--units") == 0 && i + 1 < argc) {
            ok = parse_list(argv[++i], 3, 127, &units);
            for (int u : units) {
                ok = ok && (u + 1) % 4 == 0;
            }
        } else if (strcmp(argv[i], "--tiles") == 0 && i + 1 < argc) {
            ok = parse_list(argv[++i], 1, 16, &tiles);
        } else if (i == 1) {
            char *end = nullptr;
            const long v = strtol(argv[i], &end, 10);
            ok = end != argv[i] && *end == '\0' && v >= 1 && v <= 36000;
            seconds = static_cast<int>(v);
        } else {
            ok = false;
        }
    }
    if (!ok) {
        fprintf(stderr,
                "usage: %s [mission seconds 1..36000] [--hash] [--units N,... (3, 7, 11 .. 127)] "
                "[--tiles N,... (1..16)]\n",
                argv[0]);
        return 2;
    }
    std::vector<run_figures> figs;
    for (int u : units) {
        for (int t : tiles) {
            run_figures f;
            if (!run_size(seconds, hash, u, t, &f)) {
                return 1;
            }
            figs.push_back(f);
        }
    }
    if (figs.size() > 1) {
        // The ratios are of instructions where the counter exists (time where it does not).
        printf("%6s %6s %10s %10s %8s %12s %12s %13s %16s\n", "units", "tiles", "mean ms", "worst ms", "x real",
               "mean k instr", "worst k", "mean / first", "per unit / first");
        for (const run_figures &f : figs) {
            const bool counted = f.mean_kinstr >= 0.0 && figs[0].mean_kinstr > 0.0;
            const double rel = counted ? f.mean_kinstr / figs[0].mean_kinstr : f.mean_ms / figs[0].mean_ms;
            char mean_k[32] = "-", worst_k[32] = "-";
            if (counted) {
                snprintf(mean_k, sizeof mean_k, "%.0f", f.mean_kinstr);
                snprintf(worst_k, sizeof worst_k, "%.0f", f.worst_kinstr);
            }
            printf("%6d %6d %10.4f %10.4f %8.0f %12s %12s %13.2f %16.2f\n", f.units, f.tiles, f.mean_ms, f.worst_ms,
                   f.speed, mean_k, worst_k, rel, rel * figs[0].units / f.units);
        }
    }
    return 0;
}
