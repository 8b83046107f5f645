// mtbl -- mission-logic tables: the MTBL chunk decoder and the per-step evaluation of every node.
#include "mtbl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bwd.h"
#include "le.h"

// ---------------------------------------------------------------------------
// Decoding

// A text field: printable ASCII bytes up to max characters, stopping at the
// first other byte; trailing blanks removed; always terminated.
static void copy_field(char *out, const uint8_t *p, size_t max)
{
    size_t k = 0;
    // The bound is tested before p[k] is read, so no more than max bytes are touched. The
    // terminator can land at out[max], so out needs max + 1 bytes.
    while (k < max && p[k] >= 0x20 && p[k] <= 0x7e) {
        out[k] = static_cast<char>(p[k]);
        k++;
    }
    // A field of blanks alone ends up empty, which mtbl_name_none treats as no name.
    while (k > 0 && out[k - 1] == ' ') {
        k--;
    }
    out[k] = '\0';
}

// Reads one entry at fixed offsets and checks no length, so e must point to a whole entry;
// mtbl_decode passes only entries that fit in the payload.
static void decode_node(const uint8_t *e, mtbl_node *n)
{
    // The kind is stored unchecked. A value that is not known falls through to the default case of
    // eval_node.
    n->kind = le_u32(e);
    n->initially_shown = e[4] == 'V' ? 1 : 0;
    n->all_of = e[6] != 0 ? 1 : 0;
    // The condition list ends at the first letter other than C, S or F.
    int nc = 0;
    // Conditions sit four bytes apart from offset 10, and the fourth byte is not read. The bytes
    // 'S', 3, 1 mean that node 3 of table 1 must have succeeded.
    while (nc < MTBL_MAX_CONDS) {
        const uint8_t *c = e + 10 + 4 * nc;
        if (c[0] != 'C' && c[0] != 'S' && c[0] != 'F') {
            break;
        }
        n->conds[nc].how = static_cast<char>(c[0]);
        n->conds[nc].entry = c[1];
        n->conds[nc].table = c[2];
        nc++;
    }
    n->ncond = nc;
    // The sign matters: eval_node takes a negative limit as none, while 0 is a real limit.
    n->time_limit = le_i32(e + 42);
    n->objective_type = e[46];
    n->required = static_cast<char>(e[47]);
    n->assign_count = e[48];
    n->side_mode = e[49];
    copy_field(n->ok_clip, e + 52, 9);
    copy_field(n->fail_clip, e + 63, 9);
    n->start_record = le_i16(e + 72);
    copy_field(n->target, e + 74, 9);
    n->ref_table = le_i16(e + 83);
    n->ref_entry = le_i16(e + 85);
    copy_field(n->text, e + 87, 60);
}

// Takes the chunk with its eight-byte head, and length counts that head. Returns -1 for bad input,
// leaving a non-null out zeroed, because the clearing comes before the checks on the chunk.
int mtbl_decode(const void *chunk, size_t length, mtbl_table *out)
{
    if (!out) {
        return -1;
    }
    std::memset(out, 0, sizeof *out);
    const uint8_t *c = static_cast<const uint8_t *>(chunk);
    if (!c || length < 8 || std::memcmp(c, "MTBL", 4) != 0) {
        return -1;
    }
    const uint8_t *p = c + 8;
    size_t len = length - 8;
    // The size is unsigned, so MTBL_MIN_PAYLOAD must not drop below MTBL_HEAD_SIZE, or the
    // subtraction in the node count would wrap to a huge value.
    if (len < MTBL_MIN_PAYLOAD) {
        return -1;
    }
    out->number = le_i32(p);
    out->time_limit = le_i32(p + 4);
    copy_field(out->win_clip, p + 10, 9);
    copy_field(out->lose_clip, p + 21, 9);
    // The division drops a partial entry at the end, and entries beyond MTBL_MAX_NODES are
    // ignored. Node slots past the count stay zeroed.
    size_t n = (len - MTBL_HEAD_SIZE) / MTBL_ENTRY_SIZE;
    if (n > MTBL_MAX_NODES) {
        n = MTBL_MAX_NODES;
    }
    out->count = static_cast<int32_t>(n);
    for (size_t k = 0; k < n; k++) {
        decode_node(p + MTBL_HEAD_SIZE + MTBL_ENTRY_SIZE * k, &out->nodes[k]);
    }
    return 0;
}

// Finds the MTBL chunks and files each usable one under its own table number, then sets the
// starting state. A file without usable tables still returns 0, with a count of 0; -1 means no
// chunks at all, a failed allocation or a null logic.
int mtbl_logic_init(mtbl_logic *logic, const void *bwd_data, size_t size)
{
    if (!logic) {
        return -1;
    }
    std::memset(logic, 0, sizeof *logic);
    // This first call only counts, to size the array that the second call fills.
    int n = bwd_chunks(bwd_data, size, nullptr, 0);
    if (n <= 0) {
        return -1;
    }
    bwd_chunk *chunks = static_cast<bwd_chunk *>(std::calloc(static_cast<size_t>(n), sizeof *chunks));
    if (!chunks) {
        return -1;
    }
    bwd_chunks(bwd_data, size, chunks, n);
    // One scratch table serves all the chunks. It is copied into logic only after its number has
    // been checked, so a dropped chunk cannot disturb a table stored earlier.
    mtbl_table *table = static_cast<mtbl_table *>(std::malloc(sizeof *table));
    if (!table) {
        std::free(chunks);
        return -1;
    }
    int highest = -1;
    int ordinal = 0;
    for (int i = 0; i < n; i++) {
        if (std::strcmp(chunks[i].tag, "MTBL") != 0) {
            continue;
        }
        // A chunk that cannot be used is dropped and named (counted from 1
        // among the file's MTBL chunks): the mission still loads without it.
        ordinal++;
        // The chunk's head lies right before its payload in the file buffer.
        if (mtbl_decode(chunks[i].data - 8, static_cast<size_t>(chunks[i].len) + 8, table) != 0) {
            std::fprintf(stderr, "mission logic: MTBL chunk %d is damaged; dropped\n", ordinal);
            continue;
        }
        if (table->number < 0 || table->number >= MTBL_MAX_TABLES) {
            std::fprintf(stderr, "mission logic: MTBL chunk %d holds table %d, outside 0 to %d; dropped\n",
                         ordinal, static_cast<int>(table->number), MTBL_MAX_TABLES - 1);
            continue;
        }
        // The slot follows the table number, not the file order. If two chunks carry the same
        // number, the later one replaces the earlier.
        logic->tables[table->number] = *table;
        if (table->number > highest) {
            highest = table->number;
        }
    }
    std::free(table);
    std::free(chunks);

    // Gaps count too: tables 0 and 3 give a count of 4. Slots 1 and 2 stay zeroed, have no nodes
    // and so are decided as successes in the first step.
    logic->count = highest + 1;
    for (int t = 0; t < logic->count; t++) {
        logic->current[t] = 0;
        // A time of -1 means not yet; eval_node tests started against it to find a node's first
        // active step.
        logic->result_time[t] = -1;
        for (int k = 0; k < MTBL_MAX_NODES; k++) {
            // Node 0 counts as started at the mission's start.
            logic->started[t][k] = k == 0 ? 0 : -1;
            logic->ended[t][k] = -1;
            logic->shown[t][k] = logic->tables[t].nodes[k].initially_shown;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Names

const char *mtbl_kind_name(uint32_t kind)
{
    // Both destroy kinds share one name, so a name does not always lead back to a single kind.
    switch (kind) {
    case MTBL_TIMER:
        return "timer";
    case MTBL_DESTROY:
    case MTBL_DESTROY2:
        return "destroy";
    case MTBL_PROTECT:
        return "protect";
    case MTBL_VISIT:
        return "visit";
    case MTBL_START:
        return "start";
    case MTBL_FINISH:
        return "finish";
    case MTBL_REACH:
        return "reach";
    case MTBL_ORDER:
        return "order";
    case MTBL_HOLD:
        return "hold";
    case MTBL_TIMER2:
        return "timer2";
    case MTBL_INSTANT:
        return "instant";
    case MTBL_LEAVE:
        return "leave";
    case MTBL_STAR_WIN:
        return "star-win";
    case MTBL_STAR_LOSE:
        return "star-lose";
    case MTBL_TOGGLE:
        return "toggle";
    case MTBL_FORCE_FAIL:
        return "force-fail";
    case MTBL_FORCE_OK:
        return "force-ok";
    case MTBL_RESET:
        return "reset";
    case MTBL_REARM:
        return "re-arm";
    default:
        return "?";
    }
}

int mtbl_name_none(const char *name)
{
    return (!name || name[0] == '\0' || std::strcmp(name, "NULL") == 0) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// One step

static int table_count(const mtbl_logic *logic)
{
    // Clamped so that loops and index checks stay inside the arrays whatever value the count
    // holds.
    int n = logic->count;
    return n < 0 ? 0 : (n > MTBL_MAX_TABLES ? MTBL_MAX_TABLES : n);
}

static int node_count(const mtbl_table *table)
{
    int n = table->count;
    return n < 0 ? 0 : (n > MTBL_MAX_NODES ? MTBL_MAX_NODES : n);
}

// MTBL_PARTLY_LOST is not final, so a node in that state is evaluated again in the next step.
static int is_final(int state)
{
    return state == MTBL_SUCCEEDED || state == MTBL_FAILED;
}

static int cond_holds(const mtbl_logic *logic, const mtbl_cond *c)
{
    // A reference outside the arrays never holds, so a node that needs it in "all" mode never
    // becomes ready. An entry past its table's count is let through, but its state stays 0 and
    // does not satisfy a condition either.
    if (c->table < 0 || c->table >= table_count(logic) || c->entry < 0 || c->entry >= MTBL_MAX_NODES) {
        return 0;
    }
    int s = logic->state[c->table][c->entry];
    switch (c->how) {
    case 'C':
        return is_final(s);
    case 'S':
        return s == MTBL_SUCCEEDED;
    case 'F':
        return s == MTBL_FAILED;
    default:
        return 0;
    }
}

// Without conditions a node is ready exactly when its condition mode is
// "all"; otherwise any (mode 0) or every condition must hold.
static int node_ready(const mtbl_logic *logic, const mtbl_node *node)
{
    int nc = node->ncond < 0 ? 0 : (node->ncond > MTBL_MAX_CONDS ? MTBL_MAX_CONDS : node->ncond);
    if (nc == 0) {
        return node->all_of ? 1 : 0;
    }
    // The first condition that settles the answer ends the loop: one that holds in "any" mode, one
    // that does not in "all" mode.
    for (int i = 0; i < nc; i++) {
        int holds = cond_holds(logic, &node->conds[i]);
        if (holds && !node->all_of) {
            return 1;
        }
        if (!holds && node->all_of) {
            return 0;
        }
    }
    // Getting here means that nothing settled it: all conditions held in "all" mode, or none did
    // in "any" mode.
    return node->all_of ? 1 : 0;
}

// A node reference of the toggle, force and re-arm kinds: a defined table and
// an entry that exists in it (the entry at the table's count does not).
static int ref_node_valid(const mtbl_logic *logic, const mtbl_node *node)
{
    if (node->ref_table < 0 || node->ref_table >= table_count(logic)) {
        return 0;
    }
    return node->ref_entry >= 0 && node->ref_entry < MTBL_MAX_NODES &&
           node->ref_entry < node_count(&logic->tables[node->ref_table]);
}

// What the evaluation functions share during one step. It only borrows its pointers, and ops or a
// single callback may be null, so each is tested before a call.
struct step_ctx {
    mtbl_logic *logic;
    const mtbl_ops *ops;
    int32_t now;
};

static void notify_finished(const step_ctx *c, int t, int k, int ok)
{
    if (c->ops && c->ops->finished) {
        c->ops->finished(c->ops->user, t, k, ok);
    }
}

// Success (state 5) or failure (state 6) of node k of table t.
static void complete(const step_ctx *c, int t, int k, int ok, int silent)
{
    mtbl_logic *l = c->logic;
    // State and end time are written before the callback, so the callback already sees the node as
    // finished.
    l->state[t][k] = ok ? MTBL_SUCCEEDED : MTBL_FAILED;
    l->ended[t][k] = c->now;
    // The flag is set only while the callback runs, which can read it there; eval_node asks for it
    // on some protect failures.
    l->silent = silent;
    notify_finished(c, t, k, ok);
    l->silent = 0;
}

// Picks the kinds for which eval_node asks the targets callback. A kind left out keeps ok at 1
// there and so never waits for targets.
static int kind_counts_targets(uint32_t kind)
{
    switch (kind) {
    case MTBL_DESTROY:
    case MTBL_DESTROY2:
    case MTBL_PROTECT:
    case MTBL_VISIT:
    case MTBL_FINISH:
    case MTBL_REACH:
    case MTBL_LEAVE:
        return 1;
    default:
        return 0;
    }
}

// Every other required node of table t has succeeded.
static int others_required_done(const mtbl_logic *logic, int t, int k)
{
    const mtbl_table *table = &logic->tables[t];
    int n = node_count(table);
    for (int j = 0; j < n; j++) {
        // Node k itself is skipped, since a required finish node would otherwise wait for its own
        // success.
        if (j != k && table->nodes[j].required == 'M' && logic->state[t][j] != MTBL_SUCCEEDED) {
            return 0;
        }
    }
    return 1;
}

// Outcome of the reference kinds (star-win/lose, toggle, force, reset,
// re-arm): the node succeeds once its reference is valid, else it stays active
// and is tried again next step.
static void reference_outcome(const step_ctx *c, int t, int k, const mtbl_node *node)
{
    mtbl_logic *l = c->logic;
    int rt = node->ref_table;
    int re = node->ref_entry;
    int table_ok = rt >= 0 && rt < table_count(l);
    switch (node->kind) {
    case MTBL_STAR_WIN:
    case MTBL_STAR_LOSE:
        if (!table_ok) {
            break;
        }
        // This overwrites a result already decided, and table_result then leaves it alone because
        // it is no longer 0.
        l->result[rt] = node->kind == MTBL_STAR_WIN ? MSIM_SUCCESS : MSIM_FAILURE;
        l->result_time[rt] = c->now;
        complete(c, t, k, 1, 0);
        return;
    case MTBL_TOGGLE:
        if (!ref_node_valid(l, node)) {
            break;
        }
        l->shown[rt][re] = l->shown[rt][re] ? 0 : 1;
        complete(c, t, k, 1, 0);
        return;
    case MTBL_FORCE_OK:
    case MTBL_FORCE_FAIL: {
        // Only an undecided node can be forced. If the referenced one is already final, this node
        // stays active and waits until a reset or re-arm opens it again.
        if (!ref_node_valid(l, node) || is_final(l->state[rt][re])) {
            break;
        }
        int ok = node->kind == MTBL_FORCE_OK ? 1 : 0;
        l->state[rt][re] = ok ? MTBL_SUCCEEDED : MTBL_FAILED;
        l->ended[rt][re] = c->now;
        // The forced node is reported first, then the node that forced it.
        notify_finished(c, rt, re, ok);
        complete(c, t, k, 1, 0);
        return;
    }
    case MTBL_RESET: {
        if (!table_ok) {
            break;
        }
        int n = node_count(&l->tables[rt]);
        // Start times are kept, so time limits go on counting from the old start. When a node
        // resets its own table, the loop reopens it too; complete must therefore come afterwards,
        // or the reset would run again in each step.
        for (int j = 0; j < n; j++) {
            l->state[rt][j] = MTBL_ACTIVE;
            l->ended[rt][j] = -1;
        }
        l->result[rt] = 0;
        l->result_time[rt] = -1;
        complete(c, t, k, 1, 0);
        return;
    }
    case MTBL_REARM:
        if (!ref_node_valid(l, node)) {
            break;
        }
        l->state[rt][re] = MTBL_ACTIVE;
        // Unlike a reset, this clears the start time, so eval_node stamps a new one and reports
        // the start again once the node is ready.
        l->started[rt][re] = -1;
        l->ended[rt][re] = -1;
        complete(c, t, k, 1, 0);
        return;
    default:
        break;
    }
    l->state[t][k] = MTBL_ACTIVE;
}

// Passes one node through its gates in order: already final, conditions, first start, targets,
// time limit. The kind then decides which of these results count.
static void eval_node(const step_ctx *c, int t, int k)
{
    mtbl_logic *l = c->logic;
    const mtbl_node *node = &l->tables[t].nodes[k];
    if (is_final(l->state[t][k])) {
        return;
    }
    uint32_t kind = node->kind;
    // A start node ignores its conditions. current_node makes the same exception, and the two must
    // agree.
    if (kind != MTBL_START && !node_ready(l, node)) {
        return;
    }
    // Node 0 starts with time 0 rather than -1, so its start is reported only after a re-arm, and
    // its limit runs from the mission's start.
    if (l->started[t][k] == -1) {
        l->started[t][k] = c->now;
        if (c->ops && c->ops->started) {
            c->ops->started(c->ops->user, t, k);
        }
    }

    int total = 0;
    int satisfied = 0;
    int ok = 1;
    if (kind_counts_targets(kind)) {
        // Without this callback both counts stay 0: destroy and visit nodes then succeed at once,
        // and a protect node fails for lack of targets.
        if (c->ops && c->ops->targets) {
            const char *name = mtbl_name_none(node->target) ? nullptr : node->target;
            total = c->ops->targets(c->ops->user, t, k, kind, name, &satisfied);
        }
        // With 3 targets and 2 satisfied the node waits; with no targets at all it succeeds.
        ok = total <= satisfied;
        if (kind == MTBL_LEAVE) {
            ok = satisfied == 0;
        }
        // Outside table 0 a reach node counts only while it is the current node. That was set at
        // the end of the previous step, so a node that has just become ready waits one step more.
        if (kind == MTBL_REACH && t != 0 && l->current[t] != k) {
            ok = 0;
        }
        if (kind == MTBL_FINISH && !others_required_done(l, t, k)) {
            ok = 0;
        }
    }

    // Whole seconds, each time divided on its own: a 10 s limit started at
    // 500 ms has passed at 11,000 ms.
    int32_t elapsed = c->now / 1000 - l->started[t][k] / 1000;
    // The comparison is strict: with a limit of 10, an elapsed 10 has not passed and 11 has. A
    // timer with a negative limit stays active for good.
    int has_limit = node->time_limit >= 0;
    int passed = has_limit && elapsed > node->time_limit;

    switch (kind) {
    case MTBL_TIMER:
    case MTBL_ORDER:
    case MTBL_HOLD:
    case MTBL_TIMER2:
        if (passed) {
            complete(c, t, k, 1, 0);
        } else {
            l->state[t][k] = MTBL_ACTIVE;
        }
        return;
    case MTBL_PROTECT: {
        // For protect nodes the satisfied count stands for losses. With 4 targets and 1 lost,
        // table 0 fails at once, while another table goes to partly lost and fails when all 4 are
        // gone.
        int intact = satisfied == 0;
        int all_lost = total <= satisfied;
        if (passed) {
            if (intact) {
                complete(c, t, k, 1, 0);
            } else {
                complete(c, t, k, 0, 1);
            }
        } else if (intact && total > 0) {
            l->state[t][k] = MTBL_ACTIVE;
        } else if (intact) {
            complete(c, t, k, 0, 1); // nothing to protect was found
        } else if (t == 0 || all_lost) {
            complete(c, t, k, 0, 0);
        } else {
            // The node is evaluated again in later steps, and its end time moves along while it
            // stays in this state. table_result already counts it as lost.
            l->state[t][k] = MTBL_PARTLY_LOST;
            l->ended[t][k] = c->now;
        }
        return;
    }
    case MTBL_STAR_WIN:
    case MTBL_STAR_LOSE:
    case MTBL_TOGGLE:
    case MTBL_FORCE_OK:
    case MTBL_FORCE_FAIL:
    case MTBL_RESET:
    case MTBL_REARM:
        reference_outcome(c, t, k, node);
        return;
    // Start, instant and unknown kinds count no targets, so ok is still 1 and they succeed in the
    // first step they are evaluated.
    default:
        // start, instant, destroy, visit, finish, reach, leave and unknown kinds
        if (ok) {
            complete(c, t, k, 1, 0);
        } else if (passed) {
            // Tested after ok, so a goal met in the very step its time runs out still succeeds.
            complete(c, t, k, 0, 0);
        } else {
            l->state[t][k] = MTBL_ACTIVE;
        }
        return;
    }
}

// Decides a table once: a nonzero result stays until a reset clears it or a star node replaces it.
// Success is tested before loss, and loss before the time limit.
static void table_result(mtbl_logic *l, int t, int32_t now)
{
    if (l->result[t] != 0) {
        return;
    }
    const mtbl_table *table = &l->tables[t];
    int n = node_count(table);
    int result = 0;
    if (n == 0) {
        result = MSIM_SUCCESS;
    } else {
        int all_done = 1;
        int any_lost = 0;
        for (int k = 0; k < n; k++) {
            // Optional nodes have no say. A table whose nodes are all optional keeps all_done at 1
            // and succeeds in its first step.
            if (table->nodes[k].required != 'M') {
                continue;
            }
            int s = l->state[t][k];
            if (s != MTBL_SUCCEEDED) {
                all_done = 0;
            }
            if (s == MTBL_FAILED || s == MTBL_PARTLY_LOST) {
                any_lost = 1;
            }
        }
        if (all_done) {
            result = MSIM_SUCCESS;
        } else if (any_lost) {
            // This limit runs on the mission clock and is reached on equality: 600 trips at
            // 600,000 ms. Zero or less means no limit, unlike a node's limit.
            result = MSIM_FAILURE;
        } else if (table->time_limit > 0 && now / 1000 >= table->time_limit) {
            result = MSIM_TIME_EXCEEDED;
        }
    }
    if (result != 0) {
        l->result[t] = result;
        l->result_time[t] = now;
    }
}

// The lowest undecided node that is a start node or is ready with a kind
// below the reference kinds; -1 when there is none.
static void current_node(mtbl_logic *l, int t)
{
    l->current[t] = -1;
    const mtbl_table *table = &l->tables[t];
    int n = node_count(table);
    for (int k = 0; k < n; k++) {
        const mtbl_node *node = &table->nodes[k];
        if (is_final(l->state[t][k])) {
            continue;
        }
        // The kind is compared as a number, so this relies on the reference kinds having values
        // from MTBL_STAR_WIN upwards.
        if (node->kind == MTBL_START || (node->kind < MTBL_STAR_WIN && node_ready(l, node))) {
            l->current[t] = k;
            return;
        }
    }
}

// Advances the whole logic to the time now, in milliseconds. The callbacks run inside this call,
// and ops is not kept afterwards.
void mtbl_logic_step(mtbl_logic *logic, int32_t now, const mtbl_ops *ops)
{
    if (!logic) {
        return;
    }
    logic->now = now;
    step_ctx c = {logic, ops, now};
    int tables = table_count(logic);
    // The order matters because conditions read live states. A node that finishes here can make a
    // later node or table ready in the same step, while an earlier one notices it only in the next
    // step.
    for (int t = 0; t < tables; t++) {
        int n = node_count(&logic->tables[t]);
        for (int k = 0; k < n; k++) {
            eval_node(&c, t, k);
        }
        // Runs after the table's nodes so that the result reflects this step. A later table can
        // still change this table's nodes, which then counts in the next step.
        table_result(logic, t, now);
        current_node(logic, t);
    }
}
