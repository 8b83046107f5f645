// mtbl_bench -- one mission-logic step over the largest logic (64 tables of 48 nodes, eight
// conditions each, every node asking for its targets) and prints the time per step.
//
// usage: mtbl_bench [steps]   (default 20000)
#include "mtbl.h"

#include "kit_bwd.h"
#include "kit_mtbl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    int steps = argc > 1 ? atoi(argv[1]) : 20000;
    if (steps < 1) {
        fprintf(stderr, "usage: %s [steps]\n", argv[0]);
        return 2;
    }
    // Node 0 of every table succeeds in the first step; every other node is
    // ready through the last of its eight conditions (the first seven never
    // hold) and asks for targets that stay alive, so no node ever settles.
    kit_bwd file;
    for (int t = 0; t < MTBL_MAX_TABLES; t++) {
        kit_mtbl_table table;
        table.number = t;
        for (int k = 0; k < MTBL_MAX_NODES; k++) {
            kit_mtbl_node n;
            n.kind = k % 2 ? MTBL_DESTROY : MTBL_PROTECT;
            n.mode = 0;
            n.required = 'M';
            for (int c = 0; c < 8; c++) {
                n.conds.push_back({'S', static_cast<uint8_t>(1 + (k + c) % 47), static_cast<uint8_t>(t)});
            }
            n.conds[7] = {'S', 0, static_cast<uint8_t>(t)};
            table.nodes.push_back(n);
        }
        table.nodes[0].kind = MTBL_INSTANT;
        table.nodes[0].mode = 1;
        table.nodes[0].conds.clear();
        file.chunk("MTBL", kit_mtbl(table));
    }
    std::vector<uint8_t> bytes = file.file();
    auto logic = std::make_unique<mtbl_logic>();
    if (mtbl_logic_init(logic.get(), bytes.data(), bytes.size()) != 0) {
        fprintf(stderr, "mtbl_bench: the logic does not set up\n");
        return 1;
    }
    long asked = 0;
    mtbl_ops ops = {&asked,
                    [](void *u, int, int, uint32_t, const char *, int *satisfied) {
                        ++*static_cast<long *>(u);
                        *satisfied = 0;
                        return 2;
                    },
                    nullptr, nullptr};
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= steps; i++) {
        mtbl_logic_step(logic.get(), i * 16, &ops);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("mtbl_bench: %d steps of %d tables x %d nodes: %.2f us per step (%ld target queries)\n", steps,
           logic->count, MTBL_MAX_NODES, s * 1e6 / steps, asked);
    return 0;
}
