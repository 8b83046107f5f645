// Fuzzes the mission-logic reader and evaluation: the input is a mission's BWD file. Its MTBL chunks
// are decoded one by one and as a whole logic, which then runs for a while against targets, starts and
// ends chosen from the input.
#include <cstdlib>
#include <vector>

#include "bwd.h"
#include "fuzz_common.h"
#include "kit_bwd.h"
#include "kit_game.h"
#include "kit_mtbl.h"
#include "mtbl.h"

// Chunks past the limit are not decoded one by one, but the whole-logic pass still gets the full
// input.
enum { STEPS = 48, CHUNKS_MAX = 4096 };

// Answers the logic's question about targets from the input's generator, which arrives through
// user; the question itself is ignored, so answers may contradict each other from step to step.
static int targets(void *user, int table, int node, uint32_t kind, const char *name, int *satisfied)
{
    (void)table;
    (void)node;
    (void)kind;
    (void)name;
    fuzz_rng *rng = static_cast<fuzz_rng *>(user);
    // The total is 0..3 and the satisfied count is drawn from 0..total + 1, so with a total of 3
    // it can be 4 and the logic must cope with more satisfied than exist.
    int total = static_cast<int>(rng->below(4));
    *satisfied = static_cast<int>(rng->below(static_cast<uint32_t>(total) + 2));
    return total;
}

static void finished(void *user, int table, int node, int ok)
{
    (void)user;
    if (table < 0 || table >= MTBL_MAX_TABLES || node < 0 || node >= MTBL_MAX_NODES || (ok != 0 && ok != 1)) {
        abort();
    }
}

// A start has the same table and node limits as an end, so it borrows that check with an ok value
// that always passes.
static void started(void *user, int table, int node)
{
    finished(user, table, node, 1);
}

// Runs after the setup and after every step, so a state that goes out of range is caught at the
// step that caused it. A current node of -1 is allowed.
static void check(const mtbl_logic *l)
{
    if (l->count < 0 || l->count > MTBL_MAX_TABLES) {
        abort();
    }
    for (int t = 0; t < l->count; t++) {
        if (l->tables[t].count < 0 || l->tables[t].count > MTBL_MAX_NODES || l->current[t] < -1 ||
            l->current[t] >= MTBL_MAX_NODES) {
            abort();
        }
        // Goes over the full array and not just the table's own nodes, so entries past the count
        // must also hold 0 or a known state.
        for (int k = 0; k < MTBL_MAX_NODES; k++) {
            int s = l->state[t][k];
            if (s != 0 && s != MTBL_ACTIVE && s != MTBL_SUCCEEDED && s != MTBL_FAILED &&
                s != MTBL_PARTLY_LOST) {
                abort();
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first call only counts; the second fills a vector of that size, cut to the limit. An
    // input without chunks still goes on to the logic below.
    int n = bwd_chunks(data, size, nullptr, 0);
    if (n > 0) {
        std::vector<bwd_chunk> chunks(static_cast<size_t>(n < CHUNKS_MAX ? n : CHUNKS_MAX));
        bwd_chunks(data, size, chunks.data(), static_cast<int>(chunks.size()));
        mtbl_table *table = static_cast<mtbl_table *>(malloc(sizeof(mtbl_table)));
        for (const bwd_chunk &c : chunks) {
            // The chunk with its 8-byte head, in a block of its own.
            fuzz_exact whole(c.data - 8, static_cast<size_t>(c.len) + 8);
            // A decoded table must have at least one node, whereas the check of a whole logic
            // accepts tables with none.
            if (table != nullptr && mtbl_decode(whole.data, whole.size, table) == 0 &&
                (table->count < 1 || table->count > MTBL_MAX_NODES)) {
                abort();
            }
        }
        free(table);
    }
    mtbl_logic *logic = static_cast<mtbl_logic *>(malloc(sizeof(mtbl_logic)));
    if (logic == nullptr) {
        return 0;
    }
    if (mtbl_logic_init(logic, data, size) == 0) {
        check(logic);
        fuzz_rng rng(data, size);
        // The fields are filled by position, so this order must match the structure's.
        mtbl_ops ops = {&rng, targets, finished, started};
        int32_t now = 0;
        for (int i = 0; i < STEPS; i++) {
            // About one step in eight runs without callbacks, which the logic has to accept in the
            // middle of a mission.
            mtbl_logic_step(logic, now, rng.below(8) == 0 ? nullptr : &ops);
            check(logic);
            // Time advances by 0..3999, so it may stand still but never runs back; the last step
            // comes at 187953 at the latest.
            now += static_cast<int32_t>(rng.below(4000));
        }
    }
    free(logic);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_game game = kit_game_standard();
    kit_prj_archive archive = kit_game_archive(game);
    for (const kit_prj_type &t : archive.types) {
        for (const kit_prj_record &r : t.records) {
            if (t.tag == "BWD" && r.name == game.mission) {
                out.push_back({"standard-mission.bwd", r.payload});
            }
        }
    }
    // One table of every node kind, chained by conditions, with references and time limits.
    static const uint32_t kinds[] = {
        MTBL_START,  MTBL_TIMER,    MTBL_DESTROY,    MTBL_PROTECT, MTBL_VISIT, MTBL_FINISH,   MTBL_REACH,
        MTBL_ORDER,  MTBL_HOLD,     MTBL_TIMER2,     MTBL_INSTANT, MTBL_LEAVE, MTBL_STAR_WIN, MTBL_STAR_LOSE,
        MTBL_TOGGLE, MTBL_FORCE_OK, MTBL_FORCE_FAIL, MTBL_RESET,   MTBL_REARM, MTBL_DESTROY2};
    kit_mtbl_table t0;
    t0.time_limit = 600;
    t0.win_clip = "CUE20";
    // The remainders mix the options so that neighbouring nodes differ. Node 6, for example, is
    // shown and required, has time limit 6 and mode 0, depends on node 5 and on an 'F' condition,
    // and targets "NULL".
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
        kit_mtbl_node node;
        node.kind = kinds[k];
        node.shown = k % 3 == 0 ? 'V' : 0;
        node.required = k % 2 == 0 ? 'M' : 0;
        node.time_limit = k % 4 == 0 ? -1 : static_cast<int32_t>(k);
        node.mode = k % 5 == 0 ? 1 : 0;
        // The first node gets no conditions, since k - 1 would wrap to 255 there.
        if (k > 0) {
            node.conds.push_back({'C', static_cast<uint8_t>(k - 1), 0});
            node.conds.push_back({k % 2 ? 'S' : 'F', 0, 1});
        }
        node.target = k % 2 ? "KSTART1" : "NULL";
        // References go to tables 0..2, but the file holds tables 0, 1 and 63, and the entries run
        // to 19 while table 1 keeps three nodes, so some references lead nowhere.
        node.ref_table = static_cast<int16_t>(k % 3);
        node.ref_entry = static_cast<int16_t>(k);
        node.text = "objective";
        t0.nodes.push_back(node);
    }
    kit_mtbl_table t1 = t0;
    t1.number = 1;
    t1.nodes.resize(3);
    kit_mtbl_table t63;
    t63.number = 63;
    t63.nodes.resize(1);
    kit_bwd file;
    file.chunk("MTBL", kit_mtbl(t0)).chunk("MTBL", kit_mtbl(t1)).chunk("MTBL", kit_mtbl(t63));
    out.push_back({"every-kind.bwd", file.file()});
    // Full tables: 48 nodes (and one more, which is dropped) in two tables.
    kit_mtbl_table full = t0;
    // The 20 nodes are repeated in order, so node 20 copies node 0 and node 47 copies node 7,
    // conditions included.
    while (full.nodes.size() < MTBL_MAX_NODES + 1) {
        full.nodes.push_back(t0.nodes[full.nodes.size() % t0.nodes.size()]);
    }
    kit_mtbl_table full2 = full;
    full2.number = 2;
    kit_bwd big;
    big.chunk("MTBL", kit_mtbl(full)).chunk("MTBL", kit_mtbl(full2));
    out.push_back({"full-tables.bwd", big.file()});
}

FUZZ_SEEDS(seeds)
