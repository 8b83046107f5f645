// Tests of the mission-logic tables: MTBL decoding, set-up over a mission file, and every rule of the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit_bwd.h"
#include "kit_game.h"
#include "kit_mtbl.h"
#include "mtbl.h"
#include "kit_fs.h"
#include "prj.h"

namespace
{

// A BWD file holding the MTBL chunks of the tables, in order.
std::vector<uint8_t> mission_file(const std::vector<kit_mtbl_table> &tables)
{
    // The REV chunk goes in first, so the first MTBL chunk is not the first chunk of the file.
    // Set-up counts MTBL chunks alone and from 1 in its warnings: the third table passed here is
    // reported as chunk 3, although it is the fourth chunk written.
    kit_bwd f;
    f.chunk("REV", kit_bytes().str("1.22"));
    for (const kit_mtbl_table &t : tables) {
        f.chunk("MTBL", kit_mtbl(t));
    }
    return f.file();
}

// Builds the mission file, sets up a fresh logic from it and hands over ownership. The file bytes
// are freed on return, so the tests step and read the logic with its source buffer already gone.
std::unique_ptr<mtbl_logic> load(const std::vector<kit_mtbl_table> &tables)
{
    auto logic = std::make_unique<mtbl_logic>();
    std::vector<uint8_t> file = mission_file(tables);
    // EXPECT and not ASSERT, because the ASSERT macros of GoogleTest return without a value and
    // fit void functions only. After a failed set-up the caller therefore still gets the logic and
    // its test goes on.
    EXPECT_EQ(mtbl_logic_init(logic.get(), file.data(), file.size()), 0) << "the mission file sets up";
    return logic;
}

// The chunk with its 8-byte head, as mtbl_decode takes it.
std::vector<uint8_t> with_head(const std::string &tag, const std::vector<uint8_t> &payload)
{
    // The size in the head counts the head itself, hence the 8: the 181-byte payload of a
    // one-entry table gives a size field of 189.
    kit_bytes b;
    b.fixed(tag, 4).u32(static_cast<uint32_t>(payload.size() + 8)).bytes(payload);
    return b.b;
}

// The defaults make a node that is ready in the first step: mode 1 asks for all conditions, and an
// empty list meets that. With mode 0, any one condition, an empty list is never met. A limit of -1
// means that no time limit applies.
kit_mtbl_node node(uint32_t kind, int32_t limit = -1, uint8_t mode = 1)
{
    kit_mtbl_node n;
    n.kind = kind;
    n.time_limit = limit;
    n.mode = mode;
    return n;
}

// Takes the node by value and returns it, as after() and ref() do, so the three can be nested
// inside a table's list. Required nodes are the ones that decide a table's result; a table without
// any is won in its first step.
kit_mtbl_node required(kit_mtbl_node n)
{
    n.required = 'M';
    return n;
}

// Appends one condition: S holds when the named node succeeded, F when it failed, and C is also
// met by a node that succeeded. The table defaults to 0, not to the table the new node sits in, so
// a node of table 1 that waits for its own table has to pass 1.
kit_mtbl_node after(kit_mtbl_node n, char how, uint8_t entry, uint8_t table = 0)
{
    n.conds.push_back({how, entry, table});
    return n;
}

// Names the table and entry that the kinds from 0x10000 up act on. It is separate from the
// conditions: a node may wait for one node and act on another.
kit_mtbl_node ref(kit_mtbl_node n, int16_t table, int16_t entry)
{
    n.ref_table = table;
    n.ref_entry = entry;
    return n;
}

// A limit of 0 ends no table. ProtectLossesAndLimit relies on it: its table 1 still has no result
// at 1000 ms while a required timer runs.
kit_mtbl_table table(int32_t number, std::vector<kit_mtbl_node> nodes, int32_t limit = 0)
{
    kit_mtbl_table t;
    t.number = number;
    t.time_limit = limit;
    t.nodes = std::move(nodes);
    return t;
}

// The callbacks: targets answer from a map keyed by (table, node); starts and
// completions are recorded as lines ("start t k", "done t k ok silent").
struct world {
    std::map<std::pair<int, int>, std::pair<int, int>> targets; // total, satisfied
    std::vector<std::string> events;
    std::vector<std::string> names; // the target names asked for ("(null)" for none)
    mtbl_logic *logic = nullptr;
    mtbl_ops ops{};

    world()
    {
        // The callbacks below capture nothing and find their world through this pointer. A copied
        // or moved world would still report to the old one, so the fixture keeps it as a plain
        // member for its whole life.
        ops.user = this;
        ops.targets = [](void *u, int t, int k, uint32_t, const char *name, int *satisfied) {
            world *w = static_cast<world *>(u);
            // Recorded before the lookup, so names also lists the nodes that have no entry in the
            // map, in the order in which the step asks.
            w->names.push_back(name ? name : "(null)");
            auto it = w->targets.find({t, k});
            // A node without an entry reports no matching target. That is an outcome of its own: a
            // destroy node then succeeds at once and a protect node fails at once, so a test that
            // wants such a node to keep running must give it a target.
            if (it == w->targets.end()) {
                *satisfied = 0;
                return 0;
            }
            *satisfied = it->second.second;
            return it->second.first;
        };
        ops.finished = [](void *u, int t, int k, int ok) {
            world *w = static_cast<world *>(u);
            // The silent flag is read during the call because the step clears it afterwards. This
            // needs the logic pointer, which use() sets before any step.
            w->events.push_back("done " + std::to_string(t) + " " + std::to_string(k) + " " +
                                std::to_string(ok) + " " + std::to_string(w->logic->silent));
        };
        ops.started = [](void *u, int t, int k) {
            static_cast<world *>(u)->events.push_back("start " + std::to_string(t) + " " + std::to_string(k));
        };
    }
    void step(int32_t now) { mtbl_logic_step(logic, now, &ops); }
};

// Every test gets a new fixture, but use() replaces only the logic. Targets, events and names stay
// from one use() to the next within a test, which TableResults relies on and which other tests
// handle by clearing the events themselves.
struct Logic : ::testing::Test {
    std::unique_ptr<mtbl_logic> logic;
    world w;
    void use(const std::vector<kit_mtbl_table> &tables)
    {
        logic = load(tables);
        w.logic = logic.get();
    }
    // The values the tests compare with are 0 for a node not yet ready, 3 for active, 5 for
    // succeeded, 6 for failed and 8 for partly lost, which appears for protect nodes outside table
    // 0.
    int state(int t, int k) const { return logic->state[t][k]; }
};

// ---------------------------------------------------------------------------
// Decoding

TEST(MtblDecode, ReadsEveryFieldWithTheTextRules)
{
    kit_mtbl_table t;
    t.number = 7;
    t.time_limit = 900;
    t.win_clip = "WIN CLIP ";     // trailing blank removed
    t.lose_clip = std::string("LO\x01SE", 5); // stops at the control byte
    kit_mtbl_node n;
    n.kind = 0x100000;
    n.shown = 'V';
    n.mode = 2;
    // The valid C condition behind the X must not be picked up either: the X ends the list instead
    // of being skipped, which leaves two. Entry 200 and table 255 lie beyond what the logic can
    // hold, yet decoding keeps them; it is the step that treats such a condition as never met.
    n.conds = {{'S', 3, 1}, {'F', 200, 255}, {'X', 1, 1}, {'C', 2, 2}};
    n.time_limit = -5;
    n.objective_type = 4;
    n.required = 'M';
    n.assign_count = 3;
    n.side_mode = 2;
    n.ok_clip = "OKCLIPLONGER"; // cut to 9
    n.fail_clip = "NULL";
    n.start_record = -2;
    n.target = "UserStar";
    n.ref_table = -1;
    // 300 does not fit in one byte and the table reference beside it is negative, so the pair
    // shows that references are read as signed values wider than a byte.
    n.ref_entry = 300;
    n.text = "Destroy the   convoy   ";
    kit_mtbl_node hidden;
    hidden.shown = 'v'; // only "V" shows
    hidden.required = 'm';
    t.nodes = {n, hidden};

    std::vector<uint8_t> chunk = with_head("MTBL", kit_mtbl(t).b);
    mtbl_table out;
    ASSERT_EQ(mtbl_decode(chunk.data(), chunk.size(), &out), 0);
    EXPECT_EQ(out.number, 7);
    EXPECT_EQ(out.time_limit, 900);
    EXPECT_STREQ(out.win_clip, "WIN CLIP") << "trailing blanks are removed";
    EXPECT_STREQ(out.lose_clip, "LO") << "copying stops at the first unprintable byte";
    EXPECT_EQ(out.count, 2);
    const mtbl_node &a = out.nodes[0];
    EXPECT_EQ(a.kind, 0x100000u);
    EXPECT_EQ(a.initially_shown, 1);
    EXPECT_EQ(a.all_of, 1) << "any non-zero mode means all";
    EXPECT_EQ(a.ncond, 2) << "the list ends at the first letter other than C, S, F";
    EXPECT_EQ(a.conds[0].how, 'S');
    EXPECT_EQ(a.conds[0].entry, 3);
    EXPECT_EQ(a.conds[0].table, 1);
    EXPECT_EQ(a.conds[1].entry, 200) << "entry bytes are kept as read";
    EXPECT_EQ(a.conds[1].table, 255);
    EXPECT_EQ(a.time_limit, -5);
    EXPECT_EQ(a.objective_type, 4);
    EXPECT_EQ(a.required, 'M');
    EXPECT_EQ(a.assign_count, 3);
    EXPECT_EQ(a.side_mode, 2);
    EXPECT_STREQ(a.ok_clip, "OKCLIPLON") << "clips hold at most 9 characters";
    EXPECT_STREQ(a.fail_clip, "NULL") << "NULL is kept; it means none where names are used";
    EXPECT_EQ(a.start_record, -2) << "sign-extended";
    EXPECT_STREQ(a.target, "UserStar");
    EXPECT_EQ(a.ref_table, -1);
    EXPECT_EQ(a.ref_entry, 300);
    EXPECT_STREQ(a.text, "Destroy the   convoy") << "inner blanks stay, trailing ones go";
    EXPECT_EQ(out.nodes[1].initially_shown, 0) << "a lower-case v hides";
    EXPECT_EQ(out.nodes[1].ncond, 0);
    EXPECT_EQ(out.nodes[1].required, 'm');
}

TEST(MtblDecode, SixtyCharacterTextAndCaps)
{
    kit_mtbl_table t = table(1, {});
    kit_mtbl_node n;
    n.text = std::string(60, 'T');
    n.conds = std::vector<kit_mtbl_cond>(8, {'C', 1, 0});
    for (int i = 0; i < 49; i++) {
        t.nodes.push_back(n);
    }
    std::vector<uint8_t> payload = kit_mtbl(t).b;
    // The payload is now 30 + 49 * 151 + 100 = 7529 bytes. The 100 spare bytes are less than one
    // 151-byte entry, so they must neither be counted nor make the chunk fail, and the 49th whole
    // entry must be dropped as well.
    payload.resize(payload.size() + 100); // a partial 50th entry
    std::vector<uint8_t> chunk = with_head("MTBL", payload);
    mtbl_table out;
    ASSERT_EQ(mtbl_decode(chunk.data(), chunk.size(), &out), 0);
    EXPECT_EQ(out.count, 48) << "entries beyond 48 are ignored";
    EXPECT_EQ(strlen(out.nodes[47].text), 60u) << "the whole 60-character text, terminated";
    EXPECT_EQ(out.nodes[0].ncond, 8) << "eight conditions at most";
}

TEST(MtblDecode, RefusesShortAndForeignChunks)
{
    // The cases are cut from this one valid payload. The short one still gets a head that matches
    // its 180 bytes, so what is refused is the missing byte of the entry and not a wrong size
    // field. The last case has 6 raw bytes, fewer than the 8 of a head.
    std::vector<uint8_t> one = kit_mtbl(table(2, {node(16)})).b;
    ASSERT_EQ(one.size(), 181u) << "the kit writes one 151-byte entry after the 30-byte head";
    struct {
        const char *what;
        std::vector<uint8_t> chunk;
        int rc;
    } cases[] = {
        {"one entry", with_head("MTBL", one), 0},
        {"a byte short of one entry", with_head("MTBL", std::vector<uint8_t>(one.begin(), one.end() - 1)), -1},
        {"another tag", with_head("MTBX", one), -1},
        {"no head", std::vector<uint8_t>(one.begin(), one.begin() + 6), -1},
    };
    for (auto &c : cases) {
        mtbl_table out;
        // The table is filled with a pattern first, so a refusal that merely left it alone would
        // show. The check below covers every byte of the struct, padding included, which a decoder
        // that clears field by field could miss.
        memset(&out, 0x5a, sizeof out);
        EXPECT_EQ(mtbl_decode(c.chunk.data(), c.chunk.size(), &out), c.rc) << c.what;
        if (c.rc != 0) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(&out);
            EXPECT_TRUE(std::all_of(p, p + sizeof out, [](uint8_t b) { return b == 0; }))
                << c.what << ": the table is left all zero";
        } else {
            EXPECT_EQ(out.count, 1) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------
// Set-up

TEST(MtblInit, StoresTablesByNumberAndStartsThem)
{
    kit_mtbl_node shown = node(0);
    shown.shown = 'V';
    std::vector<kit_mtbl_table> tables = {
        table(2, {node(16), shown}),
        table(0, {node(1)}),
        table(64, {node(1)}), // dropped
        table(-1, {node(1)}), // dropped
        table(2, {node(16), node(0), shown}), // replaces the earlier table 2
    };
    // The capture has to start before load(), since the warnings are written during set-up. The
    // chunk numbers expected below count all MTBL chunks from 1, dropped ones too: the tables 64
    // and -1 are third and fourth in the list.
    testing::internal::CaptureStderr();
    auto logic = load(tables);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mission logic: MTBL chunk 3 holds table 64, outside 0 to 63; dropped\n"
              "mission logic: MTBL chunk 4 holds table -1, outside 0 to 63; dropped\n")
        << "one line for each dropped chunk";
    EXPECT_EQ(logic->count, 3) << "one more than the highest number stored";
    EXPECT_EQ(logic->tables[2].count, 3) << "a later chunk of the same number replaces the earlier";
    EXPECT_EQ(logic->tables[1].count, 0) << "table 1 has no chunk";
    // The loop includes table 1, which has no chunk: a gap below the count is started like the
    // other tables, with -1 for times that have not happened.
    for (int t = 0; t < 3; t++) {
        EXPECT_EQ(logic->current[t], 0) << "table " << t;
        EXPECT_EQ(logic->result_time[t], -1) << "table " << t;
        EXPECT_EQ(logic->started[t][0], 0) << "node 0 counts as started at the mission's start";
        EXPECT_EQ(logic->started[t][47], -1);
        EXPECT_EQ(logic->ended[t][0], -1);
    }
    EXPECT_EQ(logic->shown[2][2], 1) << "shown from the V byte";
    // In the table 2 that was replaced, entry 1 was the shown one. A 0 here proves that its flags
    // did not survive the replacement.
    EXPECT_EQ(logic->shown[2][1], 0);
    EXPECT_EQ(logic->current[3], 0) << "tables at or past the count stay zero";
    // 0 and not -1: a table past the count was merely zeroed and did not go through the start-up
    // that tables below the count get.
    EXPECT_EQ(logic->started[3][1], 0);
}

TEST(MtblInit, MissionsWithoutTablesOrChunks)
{
    auto logic = std::make_unique<mtbl_logic>();
    std::vector<uint8_t> no_mtbl = kit_bwd().chunk("REV", kit_bytes().str("1.22")).file();
    EXPECT_EQ(mtbl_logic_init(logic.get(), no_mtbl.data(), no_mtbl.size()), 0) << "no MTBL chunk is not an error";
    EXPECT_EQ(logic->count, 0);
    // The callbacks may be null here because there is no table to walk and so no node to ask or
    // report about.
    mtbl_logic_step(logic.get(), 1234, nullptr);
    EXPECT_EQ(logic->now, 1234) << "the step then only stores the time";
    EXPECT_EQ(logic->result[0], 0);

    std::vector<uint8_t> empty = kit_bwd().file();
    // A leftover count from earlier use, so that the zero expected after the failed set-up can
    // come only from clearing the logic.
    logic->count = 5;
    EXPECT_EQ(mtbl_logic_init(logic.get(), empty.data(), empty.size()), -1) << "a file without any chunk";
    EXPECT_EQ(logic->count, 0) << "the logic is still zeroed";
    std::vector<uint8_t> broken = kit_bwd().chunk("MTBL", kit_mtbl(table(0, {node(16)}))).file(4);
    EXPECT_EQ(mtbl_logic_init(logic.get(), broken.data(), broken.size()), -1) << "a damaged container";

    // The first chunk has 6 payload bytes, less than the 30-byte head of a table. It is dropped
    // with a warning, and the table of the second chunk must still arrive, which gives a count of
    // 1.
    std::vector<uint8_t> cut = kit_bwd()
                                   .chunk("MTBL", std::vector<uint8_t>(6, 0))
                                   .chunk("MTBL", kit_mtbl(table(0, {node(16)})))
                                   .file();
    testing::internal::CaptureStderr();
    EXPECT_EQ(mtbl_logic_init(logic.get(), cut.data(), cut.size()), 0)
        << "a damaged table chunk is not fatal";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mission logic: MTBL chunk 1 is damaged; dropped\n");
    EXPECT_EQ(logic->count, 1) << "the other chunk's table";
}

// The kit's game folder: the standard mission record sets up its two tables.
TEST(MtblInit, KitGameMission)
{
    std::string dir = kit_tmpdir();
    ASSERT_TRUE(kit_game_write(dir, kit_game_standard()));
    char err[PRJ_ERRLEN] = "";
    prj_archive *a = prj_open((kit_game_install(dir) + "/KZ7.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(a, nullptr) << err;
    prj_record rec;
    ASSERT_EQ(prj_read_named(a, "BWD", "KGAMSCN1", &rec), PRJ_OK);
    auto logic = std::make_unique<mtbl_logic>();
    EXPECT_EQ(mtbl_logic_init(logic.get(), rec.data, rec.size), 0);
    EXPECT_EQ(logic->count, 2);
    EXPECT_STREQ(logic->tables[0].win_clip, "CUE20");
    EXPECT_STREQ(logic->tables[0].nodes[0].target, "KSTART0");
    // The decoded start_record is compared with the id that the archive gives for the same name,
    // so the record number in the table and the order of records in the kit's archive have to
    // agree.
    EXPECT_EQ(logic->tables[0].nodes[0].start_record, prj_find_id(a, prj_find_type(a, "BWD"), "KSTART0"))
        << "the first entry names the start file's record";
    EXPECT_EQ(logic->shown[0][0], 1);
    prj_record_free(&rec);
    prj_close(a);
    kit_rmtree(dir);
}

// ---------------------------------------------------------------------------
// The step

TEST_F(Logic, MissingTableSucceedsAtOnce)
{
    // Table 1 is left out, and the highest number 2 still makes the count 3. Both given tables
    // hold a required timer without limit; without a required node they would be won at once as
    // well, and nothing would set the gap apart.
    use({table(0, {required(node(0))}), table(2, {required(node(0))})});
    EXPECT_EQ(logic->count, 3);
    w.step(40);
    EXPECT_EQ(logic->result[1], MSIM_SUCCESS) << "a table without nodes is won in the first step";
    EXPECT_EQ(logic->result_time[1], 40);
    EXPECT_EQ(logic->current[1], -1) << "and has no current node";
    EXPECT_EQ(logic->result[0], 0) << "a running required timer decides nothing";
    EXPECT_EQ(logic->result[2], 0);
}

TEST_F(Logic, ReadinessByConditions)
{
    use({table(0, {
             node(16),                          // 0 start: succeeds in the first step
             node(0, -1, 0),                    // 1 no conditions, mode 0: never ready
             node(0, -1, 1),                    // 2 no conditions, mode 1: ready
             after(node(0, -1, 0), 'S', 0),     // 3 any: node 0 succeeded
             after(after(node(0, -1, 1), 'S', 0), 'F', 0), // 4 all: 0 succeeded and failed
             after(node(0, -1, 0), 'C', 48),    // 5 an index above 47 never holds
             after(node(0, -1, 0), 'C', 0, 9),  // 6 a missing table never holds
             after(after(node(0, -1, 0), 'C', 0, 9), 'C', 0), // 7 any: the second holds
         })});
    w.step(100);
    // Node 4 stays at 0 since mode 1 wants node 0 both succeeded and failed. Nodes 6 and 7 share a
    // condition on missing table 9; node 7 gets ready because mode 0 is content with its second
    // one.
    const int want[] = {5, 0, 3, 3, 0, 0, 0, 3};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(state(0, k), want[k]) << "node " << k;
    }
    // Node 0 was marked as started at time 0 during set-up, so it reports only its end. Nodes are
    // walked by rising index, which is why its success can make nodes 3 and 7 ready within the
    // same step.
    const std::vector<std::string> events = {"done 0 0 1 0", "start 0 2", "start 0 3", "start 0 7"};
    EXPECT_EQ(w.events, events) << "node 0 starts without a call; ready nodes start once";
    EXPECT_EQ(logic->started[0][2], 100);
    w.events.clear();
    w.step(200);
    EXPECT_TRUE(w.events.empty()) << "no second start call";
}

TEST_F(Logic, CompletionsReachLaterNodesInTheSameStep)
{
    // Node 0 waits for node 1, node 1 for node 2 (start), node 3 for node 2 too.
    use({table(0, {after(node(4096), 'S', 1), after(node(4096), 'S', 2), node(16), after(node(4096), 'S', 2)}),
         table(1, {after(node(4096), 'S', 2, 0)})});
    w.step(10);
    EXPECT_EQ(state(0, 2), 5);
    EXPECT_EQ(state(0, 3), 5) << "a later node of the same table sees the completion";
    EXPECT_EQ(state(1, 0), 5) << "so does a later table";
    EXPECT_EQ(state(0, 1), 0) << "an earlier node only in the next step";
    // The step walks tables and nodes by rising number, so a chain that points backwards moves one
    // link per step: node 2 ends at 10, node 1 sees it at 20, node 0 sees that at 30.
    w.step(20);
    EXPECT_EQ(state(0, 1), 5);
    EXPECT_EQ(state(0, 0), 0) << "node 0 comes before node 1: not yet";
    w.step(30);
    EXPECT_EQ(state(0, 0), 5);
}

TEST_F(Logic, NodeLimitCountsWholeSeconds)
{
    // Node 1 starts when the start node succeeds in the first step, at 500 ms.
    use({table(0, {node(16), after(node(0, 10), 'S', 0), after(node(1, 10), 'S', 0)})});
    w.targets[{0, 2}] = {1, 0}; // a destroy target that stays alive
    w.step(500);
    ASSERT_EQ(logic->started[0][1], 500);
    const struct {
        int32_t now;
        int timer, destroy;
    } steps[] = {{10500, 3, 3}, {10999, 3, 3}, {11000, 5, 6}};
    // Both times are cut to whole seconds before they are subtracted, and the limit must be
    // exceeded. The start at 500 counts as second 0, so 10999 gives 10 - 0 = 10, not past the
    // limit, and 11000 gives 11. Cutting the difference instead would give 10500 / 1000 = 10 at
    // 11000 and fail this test. Once past the limit, the timer succeeds while the destroy node
    // fails.
    for (auto &s : steps) {
        w.step(s.now);
        EXPECT_EQ(state(0, 1), s.timer) << "timer at " << s.now << " ms (elapsed 11 s only at 11,000)";
        EXPECT_EQ(state(0, 2), s.destroy) << "destroy at " << s.now << " ms";
    }
    EXPECT_EQ(logic->ended[0][1], 11000);
    EXPECT_EQ(logic->ended[0][2], 11000);
}

TEST_F(Logic, TimerKindsWithoutLimitStayActive)
{
    // The first three keep the default limit of -1. The fourth has limit 0, which is a real limit:
    // at 999 ms 0 whole seconds have passed, which is not more than 0.
    use({table(0, {node(0), node(512), node(1024), node(2048, 0)})});
    w.step(999);
    EXPECT_EQ(state(0, 3), 3) << "a limit of 0 has not passed within the first second";
    w.step(100000);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(state(0, k), 3) << "kind " << mtbl_kind_name(logic->tables[0].nodes[k].kind);
    }
    EXPECT_EQ(state(0, 3), 5) << "timer2 with limit 0 succeeds once a second has passed";
}

TEST_F(Logic, TableLimitGivesTimeExceeded)
{
    use({table(0, {required(node(0))}, 600)});
    // A table's limit counts when it is reached, unlike a node's, which must be exceeded: 599999
    // ms is 599 whole seconds, 600000 ms is 600 and ends the table at once. The required timer has
    // no limit and keeps the table undecided until then.
    w.step(599999);
    EXPECT_EQ(logic->result[0], 0) << "599 whole seconds";
    w.step(600000);
    EXPECT_EQ(logic->result[0], MSIM_TIME_EXCEEDED) << "600 s reached, not exceeded";
    EXPECT_EQ(logic->result_time[0], 600000);
    w.step(700000);
    EXPECT_EQ(logic->result_time[0], 600000) << "a result is set once";
}

TEST_F(Logic, TableResults)
{
    struct {
        const char *what;
        std::vector<kit_mtbl_node> nodes;
        int result;
    } cases[] = {
        {"no required node", {node(0)}, MSIM_SUCCESS},
        {"required done, optional running", {required(node(4096)), node(0)}, MSIM_SUCCESS},
        {"a required failure", {required(node(1, 0)), required(node(0))}, MSIM_FAILURE},
        {"required running", {required(node(0)), required(node(4096))}, 0},
    };
    // Set once for all cases, as use() leaves the world alone. Only the failure case has a destroy
    // node at this place: with limit 0 it fails at 1000 ms, and its failure decides the table
    // although another required node still runs.
    w.targets[{0, 0}] = {1, 0}; // the destroy node's target stays alive
    for (auto &c : cases) {
        use({table(0, c.nodes)});
        w.step(1000); // the destroy node's limit 0 has passed at 1 s
        EXPECT_EQ(logic->result[0], c.result) << c.what;
    }
}

TEST_F(Logic, TargetsOfDestroyProtectVisitLeave)
{
    kit_mtbl_node nothing = required(node(1));
    nothing.target = "NULL";
    kit_mtbl_node named = node(4);
    named.target = "convoy";
    use({table(0, {nothing, named, node(8), node(8192), node(1), node(4)})});
    // The second number means something else for each kind: targets visited, targets still within
    // range, targets destroyed, and for protect the targets lost. Nodes 0 and 1 have no entry and
    // so match nothing.
    w.targets[{0, 2}] = {3, 2}; // visit: one left
    w.targets[{0, 3}] = {2, 0}; // leave: nothing within range
    w.targets[{0, 4}] = {2, 2}; // destroy: both dead
    w.targets[{0, 5}] = {2, 0}; // protect: intact
    w.step(10);
    EXPECT_EQ(state(0, 0), 5) << "a destroy node that matches nothing succeeds at once";
    EXPECT_EQ(state(0, 1), 6) << "a protect node that matches nothing fails at once";
    EXPECT_EQ(state(0, 2), 3) << "visit waits for every target";
    EXPECT_EQ(state(0, 3), 5) << "leave succeeds with no target within range";
    EXPECT_EQ(state(0, 4), 5);
    EXPECT_EQ(state(0, 5), 3) << "protect stays active while its targets are intact";
    const std::vector<std::string> names = {"(null)", "convoy", "(null)", "(null)", "(null)", "(null)"};
    EXPECT_EQ(w.names, names) << "an empty or NULL target name is passed as null";
    // The order follows the node index, with each node's end right behind its start. Node 0 has no
    // start line, as set-up started it, and the last digit is the silent flag, set only for the
    // protect node that matched nothing.
    const std::vector<std::string> events = {"done 0 0 1 0", "start 0 1",    "done 0 1 0 1",
                                             "start 0 2",    "start 0 3",    "done 0 3 1 0",
                                             "start 0 4",    "done 0 4 1 0", "start 0 5"};
    EXPECT_EQ(w.events, events) << "the empty protect node fails silently; the others are announced";
    EXPECT_EQ(logic->silent, 0) << "silent is cleared after the callback";
}

TEST_F(Logic, ProtectLossesAndLimit)
{
    // Table 1 ends with a required timer so that it stays undecided; otherwise it would be won at
    // once for lack of a required node and the check that optional losses do not decide it would
    // mean nothing.
    use({table(0, {node(4), node(4, 5)}), table(1, {node(4), node(4), node(4, 5), required(node(0))})});
    w.targets[{0, 0}] = {3, 1}; // table 0, one of three lost
    w.targets[{0, 1}] = {2, 0};
    w.targets[{1, 0}] = {3, 1}; // a group table, one of three lost
    w.targets[{1, 1}] = {3, 3}; // all lost
    w.targets[{1, 2}] = {2, 1};
    w.step(1000);
    EXPECT_EQ(state(0, 0), 6) << "any loss fails a protect node of table 0";
    EXPECT_EQ(state(1, 0), 8) << "a group table's node is partly lost";
    EXPECT_EQ(logic->ended[1][0], 1000);
    EXPECT_EQ(state(1, 1), 6) << "all lost fails";
    EXPECT_EQ(state(1, 2), 8);
    EXPECT_EQ(logic->result[1], 0) << "partly lost counts only for required nodes";
    w.events.clear();
    // The nodes with limit 5 started at 1 s, so at 6000 ms they have 6 - 1 = 5 seconds, not past
    // the limit, and at 7000 ms they have 6. Partly lost is not final: node 2 of table 1 goes on
    // from 8 to 6 when its limit passes.
    w.step(6000);
    EXPECT_EQ(state(0, 1), 3) << "started at 1 s: 5 whole seconds have not passed the limit";
    w.step(7000);
    EXPECT_EQ(state(0, 1), 5) << "intact when the limit passes: success";
    EXPECT_EQ(state(1, 2), 6) << "losses when the limit passes: failure";
    const std::vector<std::string> events = {"done 0 1 1 0", "done 1 2 0 1"};
    EXPECT_EQ(w.events, events) << "failure at the limit is silent";
    EXPECT_EQ(logic->ended[1][0], 7000) << "a partly lost node keeps noting the time";
}

TEST_F(Logic, PartlyLostRequiredNodeFailsTheTable)
{
    // The protect node sits in table 1 because a loss in table 0 would fail it outright and the
    // partly lost state would never occur.
    use({table(0, {required(node(0))}), table(1, {required(node(4))})});
    w.targets[{1, 0}] = {2, 1};
    w.step(10);
    EXPECT_EQ(state(1, 0), 8);
    EXPECT_EQ(logic->result[1], MSIM_FAILURE);
}

TEST_F(Logic, ReachInGroupTableNeedsCurrentNode)
{
    // Node 0 is the current node while it runs; the reach node 1 is in range
    // but is not current; node 2 of table 0 succeeds without being current.
    use({table(0, {required(node(0)), node(256), node(256)}),
         table(2, {node(0, 2), node(256)})});
    w.targets[{0, 1}] = {1, 1};
    w.targets[{0, 2}] = {1, 1};
    w.targets[{2, 1}] = {1, 1};
    w.step(1000);
    EXPECT_EQ(state(0, 1), 5) << "table 0 does not need its current node";
    EXPECT_EQ(state(2, 1), 3) << "a reach node that is not its table's current node waits";
    // The current node is worked out after the nodes have been walked. At 3000 ms the limit of
    // node 0 passes and the current node moves to 1, but the reach node was tested against the old
    // value, so it succeeds only in the next step.
    w.step(3000);
    EXPECT_EQ(state(2, 0), 5) << "node 0's limit passed";
    EXPECT_EQ(logic->current[2], 1);
    EXPECT_EQ(state(2, 1), 3) << "current only as left by the previous step";
    w.step(3100);
    EXPECT_EQ(state(2, 1), 5);
}

TEST_F(Logic, FinishWaitsForRequiredNodes)
{
    // The finish node is required itself and has to leave itself out, or it would wait for ever.
    // Node 2 never ends but is optional and does not hold it back. Node 0 ends at 3000 ms (3 > 2)
    // and comes first, so finish sees it in the same step.
    use({table(0, {required(node(0, 2)), required(node(32)), node(0)})});
    w.step(1000);
    EXPECT_EQ(state(0, 1), 3) << "finish waits for the other required nodes";
    w.step(3000);
    EXPECT_EQ(state(0, 0), 5);
    EXPECT_EQ(state(0, 1), 5) << "later in the same step once they succeeded";
    EXPECT_EQ(logic->result[0], MSIM_SUCCESS);
}

TEST_F(Logic, StarWinAndLoseSetAnotherTablesResult)
{
    // Tables 1 and 2 each hold an endless required timer and could not decide on their own by 700
    // ms, so their results can come only from the references. Table 5 lies past the count of 3.
    use({table(0, {ref(node(0x10000), 1, 0), ref(node(0x20000), 2, 0), ref(node(0x10000), 5, 0)}),
         table(1, {required(node(0))}), table(2, {required(node(0))})});
    w.step(700);
    EXPECT_EQ(logic->result[1], MSIM_SUCCESS);
    EXPECT_EQ(logic->result_time[1], 700);
    EXPECT_EQ(logic->result[2], MSIM_FAILURE);
    EXPECT_EQ(state(0, 0), 5);
    EXPECT_EQ(state(0, 2), 3) << "a missing table: active, tried again";
}

TEST_F(Logic, NodeReferencesStopBelowTheCount)
{
    // Table 1: node 0 succeeds at once, node 1 runs; the entry at the count (2)
    // does not exist. The referencing node of table 0 waits for table 1's
    // node 0, so it acts in the second step.
    struct {
        uint32_t kind;
        int16_t entry;
        int self_state;     // the referencing node
        int target_state;   // table 1's entry 1 afterwards
        int target_shown;   // table 1's entry 1 shown afterwards
        int target_started; // table 1's entry 1 start time afterwards
    } cases[] = {
        {0x40000, 1, 5, 3, 1, 100},  // toggle
        {0x40000, 2, 3, 3, 0, 100},  // toggle past the count
        {0x80000, 1, 5, 6, 0, 100},  // force-fail
        {0x80000, 2, 3, 3, 0, 100},  // force-fail past the count
        {0x100000, 1, 5, 5, 0, 100}, // force-ok
        {0x100000, 2, 3, 3, 0, 100}, // force-ok past the count: the missing entry never finishes
        {0x400000, 1, 5, 3, 0, 200}, // re-arm: starts again in the same step
        {0x400000, 2, 3, 3, 0, 100}, // re-arm past the count
        {0x400000, 48, 3, 3, 0, 100},
        {0x40000, -1, 3, 3, 0, 100},
    };
    for (auto &c : cases) {
        // Table 0 is walked first, so at 100 its condition on table 1 does not hold yet; table 1
        // then finishes its node 0 and starts its node 1. At 200 the reference acts before table 1
        // is walked, which lets a re-armed entry start again at 200 in the same step. Entry 48 is
        // one past the 48 slots and -1 lies before them.
        use({table(0, {after(ref(node(c.kind), 1, c.entry), 'C', 0, 1)}), table(1, {node(4096), node(0)})});
        w.step(100);
        ASSERT_EQ(state(0, 0), 0) << "not ready in the first step";
        w.step(200);
        std::string what = std::string(mtbl_kind_name(c.kind)) + " entry " + std::to_string(c.entry);
        EXPECT_EQ(state(0, 0), c.self_state) << what;
        EXPECT_EQ(state(1, 1), c.target_state) << what;
        EXPECT_EQ(logic->shown[1][1], c.target_shown) << what;
        EXPECT_EQ(logic->started[1][1], c.target_started) << what;
        // Slot 2 exists in the arrays but is past this table's two nodes, so a check against the
        // array size alone would let a reference change it.
        EXPECT_EQ(state(1, 2), 0) << what << ": the entry at the count is never touched";
        EXPECT_EQ(logic->shown[1][2], 0) << what;
        EXPECT_EQ(logic->ended[1][2], -1) << what;
    }
}

TEST_F(Logic, ForceOkOfDecidedNodeStaysActive)
{
    use({table(0, {node(4096), after(ref(node(0x100000), 0, 0), 'S', 0)})});
    w.step(100);
    w.events.clear();
    // Steps at 200, 900 and so on up to 4400, seven tries in all. The start of node 1 fell in the
    // step at 100 and was cleared from the events, so the empty list shows that trying again
    // reports nothing.
    for (int32_t now = 200; now < 5000; now += 700) {
        w.step(now);
    }
    EXPECT_EQ(state(0, 1), 3) << "the referenced node is decided: active for ever";
    EXPECT_TRUE(w.events.empty());
}

TEST_F(Logic, ForceCallsFinishedForTheForcedNodeFirst)
{
    use({table(0, {required(node(0)), ref(node(0x80000), 0, 0)})});
    w.step(100);
    // The timer was walked and left running before node 1 forced it, so its end is reported
    // between the start and the end of node 1. The forced failure is not silent, and the table's
    // result is decided after the walk, in the same step.
    const std::vector<std::string> events = {"start 0 1", "done 0 0 0 0", "done 0 1 1 0"};
    EXPECT_EQ(w.events, events);
    EXPECT_EQ(logic->ended[0][0], 100);
    EXPECT_EQ(logic->result[0], MSIM_FAILURE) << "the forced failure of a required node fails the table";
}

TEST_F(Logic, ResetAndRearm)
{
    // Table 1 resets table 0 and re-arms its node 1 once table 2's timer has
    // succeeded (at 2 s, so they act at 3 s, after table 0 decided at 2 s).
    use({table(0, {node(4096), node(4096), required(node(0, 0))}),
         table(1, {required(node(0)), after(ref(node(0x200000), 0, 0), 'S', 0, 2),
                   after(ref(node(0x400000), 0, 1), 'S', 0, 2)}),
         table(2, {node(0, 1)})});
    // Here node 2 of table 0 starts at 1 s. At 2 s it is past its limit of 0 (2 - 1 = 1) and table
    // 0 is won. Table 2's timer passes its limit of 1 in the same step but is walked after table
    // 1, so reset and re-arm act at 3 s.
    w.step(1000);
    w.step(2000);
    ASSERT_EQ(logic->result[0], MSIM_SUCCESS);
    ASSERT_EQ(logic->result_time[0], 2000);
    ASSERT_EQ(state(2, 0), 5);
    w.step(3000);
    EXPECT_EQ(state(1, 1), 5) << "reset succeeds";
    EXPECT_EQ(state(1, 2), 5) << "re-arm succeeds";
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(state(0, k), 3) << "reset: node " << k << " active again";
        EXPECT_EQ(logic->ended[0][k], -1) << "node " << k;
    }
    EXPECT_EQ(logic->started[0][0], 0) << "reset keeps the start times";
    EXPECT_EQ(logic->started[0][2], 1000);
    EXPECT_EQ(logic->started[0][1], -1) << "re-arm clears the start time";
    EXPECT_EQ(logic->result[0], 0) << "the result is cleared";
    EXPECT_EQ(logic->result_time[0], -1);
    w.events.clear();
    // The reset kept node 2's start at 1 s, so 4 - 1 = 3 is past its limit at once and the table
    // decides in this step. With a cleared start time it would have begun again at 4 s and still
    // be running.
    w.step(4000);
    EXPECT_EQ(logic->started[0][1], 4000) << "the re-armed node starts again";
    EXPECT_EQ(w.events[1], "start 0 1") << "with a new start call";
    EXPECT_EQ(logic->result[0], MSIM_SUCCESS) << "the table decides again";
    EXPECT_EQ(logic->result_time[0], 4000);
}

TEST_F(Logic, ResetOfOwnTableEndsSucceeded)
{
    use({table(0, {node(4096), after(ref(node(0x200000), 0, 0), 'S', 0)})});
    w.step(100);
    EXPECT_EQ(state(0, 0), 3) << "node 0 succeeded, then was reset by node 1 in the same step";
    EXPECT_EQ(state(0, 1), 5) << "a node resetting its own table still ends as succeeded";
    // The reset also puts node 1 itself back to active, and its own success is written after that.
    // In the other order it would stay active and reset its table again in each step.
    const std::vector<std::string> events = {"done 0 0 1 0", "start 0 1", "done 0 1 1 0"};
    EXPECT_EQ(w.events, events);
    w.step(200);
    EXPECT_EQ(state(0, 0), 5) << "and node 0 succeeds again in the next step";
}

TEST_F(Logic, CurrentNode)
{
    // 0 decided, 1 never ready, 2 a reference kind that stays active, 3 a timer.
    use({table(0, {node(4096), node(0, -1, 0), ref(node(0x40000), 9, 0), node(0)})});
    EXPECT_EQ(logic->current[0], 0) << "node 0 is current from the start";
    w.step(100);
    ASSERT_EQ(state(0, 2), 3);
    EXPECT_EQ(logic->current[0], 3) << "the lowest undecided node that is ready with a kind below 0x10000";
    // The timer has no limit and would never end by itself, so its state is set by hand. What
    // remains is a node that is never ready and a reference kind, neither of which can be current.
    logic->state[0][3] = 5;
    w.step(200);
    EXPECT_EQ(logic->current[0], -1) << "no node qualifies";
}

TEST(MtblNames, KindNames)
{
    // Kinds are compared as whole values and not bit by bit: 1 and 2 are both destroy, but 3,
    // which has both bits, is unknown.
    const struct {
        uint32_t kind;
        const char *name;
    } cases[] = {
        {0, "timer"},          {1, "destroy"},      {2, "destroy"},     {4, "protect"},
        {8, "visit"},          {16, "start"},       {32, "finish"},     {256, "reach"},
        {512, "order"},        {1024, "hold"},      {2048, "timer2"},   {4096, "instant"},
        {8192, "leave"},       {0x10000, "star-win"}, {0x20000, "star-lose"}, {0x40000, "toggle"},
        {0x80000, "force-fail"}, {0x100000, "force-ok"}, {0x200000, "reset"}, {0x400000, "re-arm"},
        {3, "?"},              {64, "?"},           {0x800000, "?"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(mtbl_kind_name(c.kind), c.name) << c.kind;
    }
    EXPECT_EQ(mtbl_name_none(""), 1);
    EXPECT_EQ(mtbl_name_none("NULL"), 1);
    EXPECT_EQ(mtbl_name_none("NULLX"), 0);
    EXPECT_EQ(mtbl_name_none("KSTART0"), 0);
}

TEST_F(Logic, UnknownKindBehavesLikeInstant)
{
    // Node 1 waits for entry 9 of a table with two nodes. An index past the count just never
    // holds, so the node stays at 0 although its kind would succeed at once.
    use({table(0, {node(64), after(node(3), 'S', 9)})});
    w.step(10);
    EXPECT_EQ(state(0, 0), 5) << "an unknown kind succeeds when ready";
    EXPECT_EQ(state(0, 1), 0);
}

} // namespace
