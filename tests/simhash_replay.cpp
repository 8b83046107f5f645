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
#include <fstream>
#include <string>
#include <vector>

static std::vector<std::string> read_lines(const char *path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        lines.push_back(l);
    }
    return lines;
}

// The index of the first line where a and b differ, or -1.
static long first_difference(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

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
        long d = first_difference(trace, again);
        if (d >= 0) {
            fprintf(stderr, "simhash_replay: run %d differs from run 0 at line %ld:\n  %s\n  %s\n", r, d + 1,
                    d < static_cast<long>(trace.size()) ? trace[d].c_str() : "(end)",
                    d < static_cast<long>(again.size()) ? again[d].c_str() : "(end)");
            return 1;
        }
    }
    if (!check) {
        for (const std::string &l : trace) {
            printf("%s\n", l.c_str());
        }
        return 0;
    }
    std::vector<std::string> want = read_lines(check);
    if (want.empty()) {
        fprintf(stderr, "simhash_replay: %s is missing or empty\n", check);
        return 1;
    }
    long d = first_difference(want, trace);
    if (d >= 0) {
        fprintf(stderr, "simhash_replay: the trace differs from %s at line %ld of %zu:\n  want %s\n  got  %s\n", check,
                d + 1, want.size(), d < static_cast<long>(want.size()) ? want[d].c_str() : "(end)",
                d < static_cast<long>(trace.size()) ? trace[d].c_str() : "(end)");
        return 1;
    }
    printf("simhash_replay: %zu lines as in %s (%d run%s)\n", trace.size(), check, runs, runs > 1 ? "s" : "");
    return 0;
}
