// simhash_replay -- plays the kit's replay mission and prints its trace, or checks it against a trace file.
//
// usage: simhash_replay [--check FILE] [--runs N] [--kernels]
//   (no option)   prints the trace on standard output
//   --check FILE  compares the trace with FILE: 0 when equal, else 1 with the first difference
//   --runs N      plays the mission N times in this process (set-up and teardown between) and fails
//                 unless every run gives the same trace (1 to 8, default 1)
//   --kernels     prints only the first line, the hash of the arithmetic kernels
// CI builds it with other compilers and optimisation levels (scripts/replay-check), so it links
// only the simulation library and the kit.
#include "kit_fs.h"
#include "kit_replay.h"
#include "kit_replay_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static std::vector<std::string> one_run()
{
    std::string dir = kit_tmpdir("replay");
    std::vector<std::string> trace;
    if (kit_replay_write(dir, kit_replay_size{})) {
        trace = kit_replay_trace(dir);
    }
    kit_rmtree(dir);
    return trace;
}

int main(int argc, char **argv)
{
    const char *check = nullptr;
    int runs = 1;
    bool kernels = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--check") == 0 && i + 1 < argc) {
            check = argv[++i];
        } else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--kernels") == 0) {
            kernels = true;
        } else {
            fprintf(stderr, "usage: %s [--check FILE] [--runs N] [--kernels]\n", argv[0]);
            return 2;
        }
    }
    if (runs < 1 || runs > 8) {
        fprintf(stderr, "simhash_replay: --runs takes 1 to 8\n");
        return 2;
    }
    if (kernels) {
        printf("kernels %016llx\n", static_cast<unsigned long long>(kit_replay_kernels()));
        return 0;
    }
    std::vector<std::string> trace = one_run();
    if (trace.empty()) {
        fprintf(stderr, "simhash_replay: the replay mission does not set up\n");
        return 1;
    }
    for (int r = 1; r < runs; r++) {
        std::vector<std::string> again = one_run();
        std::string d = kit_replay_diff(trace, again);
        if (!d.empty()) {
            fprintf(stderr, "simhash_replay: run %d differs from run 1 at %s\n", r + 1, d.c_str());
            return 1;
        }
    }
    if (!check) {
        for (const std::string &l : trace) {
            printf("%s\n", l.c_str());
        }
        return 0;
    }
    std::vector<std::string> want = kit_replay_read(check);
    if (want.empty()) {
        fprintf(stderr, "simhash_replay: %s is missing or empty\n", check);
        return 1;
    }
    std::string d = kit_replay_diff(want, trace);
    if (!d.empty()) {
        fprintf(stderr, "simhash_replay: the trace differs from %s at %s\n", check, d.c_str());
        return 1;
    }
    printf("simhash_replay: %zu lines as in %s (%d run%s)\n", trace.size(), check, runs, runs > 1 ? "s" : "");
    return 0;
}
