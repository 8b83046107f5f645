// Tests of the mission's end: outcome text, ending at once, the player's restart, the results and career files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "kit_bytes.h"
#include "kit_fs.h"
#include "msim.h"
#include "mtbl.h"

namespace
{

// The empty parentheses value-initialise the state instead of leaving its plain members
// indeterminate. The tests lean on this, as each sets only the members its case is about.
// Ownership stays with the test, and the code under test gets the raw pointer.
std::unique_ptr<msim_state> fresh()
{
    return std::make_unique<msim_state>();
}

// Fills node k of table 0 in both places the results are built from: the table's own definition,
// and the logic's per-node arrays for state, times and shown flag. It leaves the table's node
// count alone, so the caller sets that, and text too long for the node is cut by snprintf.
void set_node(msim_state *s, int k, int state, int type, int32_t started, int32_t ended, char required,
              const char *text)
{
    mtbl_node &n = s->logic.tables[0].nodes[k];
    n.objective_type = type;
    n.required = required;
    snprintf(n.text, sizeof n.text, "%s", text);
    s->logic.state[0][k] = static_cast<uint8_t>(state);
    s->logic.started[0][k] = started;
    s->logic.ended[0][k] = ended;
    // Every node starts out shown, so a test that wants a hidden one must clear the flag after
    // this call.
    s->logic.shown[0][k] = 1;
}

// Builds and encodes the record in memory, for tests that look at single fields and need no file.
std::vector<uint8_t> results_bytes(const msim_state *s)
{
    msim_results r;
    msim_results_build(s, &r);
    std::vector<uint8_t> b(MSIM_RESULTS_SIZE);
    msim_results_encode(&r, b.data());
    return b;
}

// Eight characters longer than the 32-byte text field of a row. The cut falls after "the ", so the
// stored text ends in a space.
const char *const TEXT40 = "Destroy every turret around the old mine"; // 40 characters

// ---------------------------------------------------------------------------
// Results file

// Table 0 holds three nodes: 0 and 2 shown, 1 hidden. The table was won at
// 75,500 ms and the mission's outcome is 2.
//   node 0: succeeded, primary (1), started 0 ms, ended 12,345 ms, required,
//           "Walk to the start"
//   node 1: hidden: no row
//   node 2: active, secondary (2), started 3,599,999 ms, not ended, not
//           required, a 40-character text
TEST(MsimResults, FileBytesWorkedOutByHand)
{
    auto s = fresh();
    s->logic.count = 1;
    s->logic.tables[0].count = 3;
    set_node(s.get(), 0, 5, 1, 0, 12345, 'M', "Walk to the start");
    set_node(s.get(), 1, 5, 1, 0, 100, 'M', "hidden");
    // Hiding node 1 closes the gap: node 2 becomes row 1, and the row count is 2 although the
    // table holds 3 nodes.
    s->logic.shown[0][1] = 0;
    // Times are cut to whole seconds, not rounded: 3,599,999 ms gives 3599 (0x0e0f, stored 0f 0e
    // 00 00), where rounding would give 3600. An end of -1 stays -1 and is stored as ffffffff.
    set_node(s.get(), 2, 3, 2, 3599999, -1, 0, TEXT40);
    s->logic.result[0] = MSIM_SUCCESS;
    s->logic.result_time[0] = 75500;
    s->outcome = MSIM_SUCCESS;

    kit_bytes want;
    // The header is five little-endian 32-bit values, 20 bytes. A row is five more and a 32-byte
    // text, 52 bytes.
    want.hex("4b5a374d 02000000 00000000 4b000000 02000000"); // "KZ7M", 2 rows, 0, 75 s, outcome 2
    want.hex("01000000 01000000 00000000 0c000000 01000000"); // row 0: ok, type 1, 0 s, 12 s, marked
    want.fixed("Walk to the start", 32);
    want.hex("00000000 02000000 0f0e0000 ffffffff 00000000"); // row 1: type 2, 3599 s, not ended
    // A text that fills the field has no terminator, so a reader must stop at 32 bytes.
    want.str(std::string(TEXT40, 32));                       // 32 characters, no NUL
    // 20 + 2 x 52 = 124 bytes are set by now, so 2392 zeros follow: the record has a fixed size,
    // and unused rows are zero.
    want.zeros(MSIM_RESULTS_SIZE - want.size());
    ASSERT_EQ(want.size(), 2516u);

    std::string dir = kit_tmpdir();
    std::string path = dir + "/KZ7MSN.CFG";
    ASSERT_EQ(msim_write_results(s.get(), path.c_str()), 0);
    EXPECT_EQ(kit_read_file(path), want.b) << "the file byte for byte";
    EXPECT_FALSE(kit_exists(path + ".tmp")) << "no temporary file is left";
    kit_rmtree(dir);
}

TEST(MsimResults, FortyEightRowsAtMost)
{
    auto s = fresh();
    s->logic.count = 1;
    s->logic.tables[0].count = 48;
    for (int k = 0; k < 48; k++) {
        // Odd nodes get state 5 (status 1 in the row), even ones state 3 (status 0). Node k starts
        // at k seconds, so a row's bytes tell which node it came from.
        set_node(s.get(), k, k % 2 ? 5 : 3, 4, 1000 * k, -1, 0, "row");
    }
    std::vector<uint8_t> b = results_bytes(s.get());
    EXPECT_EQ(b[4], 48) << "48 shown nodes: 48 rows";
    // The header's 20 bytes plus 47 rows of 52 put the last row at byte 2464; it ends at 2516.
    const uint8_t *last = b.data() + 20 + 47 * 52;
    EXPECT_EQ(last + 52, b.data() + 2516) << "the 48th row ends the record";
    EXPECT_EQ(last[0], 1) << "row 47 holds node 47";
    // Byte 8 of a row is the low byte of its start second: 47,000 ms gives 47.
    EXPECT_EQ(last[8], 47);
    EXPECT_EQ(memcmp(last + 20, "row\0", 4), 0);

    // A table count beyond the node array (damaged state) never reads past it.
    s->logic.tables[0].count = 1000;
    msim_results r;
    msim_results_build(s.get(), &r);
    EXPECT_EQ(r.count, 48) << "a 49th row is dropped";
}

TEST(MsimResults, EndBytesWithoutAResultTime)
{
    const struct {
        const char *what;
        // The first two cases carry a time of 5000 ms on purpose: if the table count or the result
        // were not checked, the bytes would read 05000000. A time of 0 is a real end, so only a
        // negative one counts as missing.
        int32_t count, result, result_time;
        const char *end;
    } cases[] = {
        {"no logic table", 0, MSIM_SUCCESS, 5000, "ffffffff"},
        {"no result", 1, 0, 5000, "ffffffff"},
        {"a negative result time", 1, MSIM_FAILURE, -1, "ffffffff"},
        {"a result at 0 ms", 1, MSIM_FAILURE, 0, "00000000"},
        {"a result at 3,599,999 ms", 1, MSIM_FAILURE, 3599999, "0f0e0000"},
    };
    for (auto &c : cases) {
        auto s = fresh();
        s->logic.count = c.count;
        // The table has a shown node even where the logic count is 0, so the row count checked
        // below depends on the logic count alone.
        s->logic.tables[0].count = 1;
        set_node(s.get(), 0, 5, 0, 0, 10, 0, "shown");
        s->logic.result[0] = c.result;
        s->logic.result_time[0] = c.result_time;
        std::vector<uint8_t> b = results_bytes(s.get());
        kit_bytes want;
        want.hex(c.end);
        // Bytes 12 to 15 are the fourth header value, the time of the table's result.
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 16), want.b) << c.what;
        EXPECT_EQ(b[4], c.count >= 1 ? 1 : 0) << c.what << ": rows only with a logic table";
    }
}

TEST(MsimResults, EndNowBeforeAnyResult)
{
    auto s = fresh();
    s->logic.count = 1;
    s->logic.result_time[0] = -1;
    s->now = 4321;
    s->player_unit.dead = 1;
    msim_end_now(s.get());
    EXPECT_EQ(s->ending, 1);
    EXPECT_EQ(s->end_player_dead, 1) << "the player's destroyed flag";
    EXPECT_EQ(s->over, 1);
    EXPECT_EQ(s->over_at, 4321);
    EXPECT_EQ(s->outcome, 0) << "the outcome is left as it is";
    EXPECT_EQ(msim_outcome_text(s.get()), nullptr) << "the host then prints \"left early\"";
    std::vector<uint8_t> b = results_bytes(s.get());
    kit_bytes want;
    want.hex("4b5a374d 00000000 00000000 ffffffff 00000000");
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 20), want.b);

    // Ending already under way: the ending's own values stay.
    s->ending = 1;
    // The player's unit is still marked dead, so a second copy of its flag would turn this back to
    // 1. Clearing the over flag and moving the clock shows that the second call still stamps its
    // own time.
    s->end_player_dead = 0;
    s->over = 0;
    s->now = 9000;
    msim_end_now(s.get());
    EXPECT_EQ(s->end_player_dead, 0) << "set only when the ending begins here";
    EXPECT_EQ(s->over_at, 9000);
}

TEST(MsimResults, OutcomeTexts)
{
    // Only 2, 3 and 4 have a text; the values just outside that range, 1 and 5, must give null as
    // well as 0.
    const struct {
        int outcome;
        const char *text;
    } cases[] = {{2, "Mission successful"}, {3, "Mission failed"}, {4, "Mission time exceeded"},
                 {0, nullptr},              {1, nullptr},       {5, nullptr}};
    for (auto &c : cases) {
        auto s = fresh();
        s->outcome = c.outcome;
        const char *t = msim_outcome_text(s.get());
        if (c.text) {
            EXPECT_STREQ(t, c.text) << c.outcome;
        } else {
            EXPECT_EQ(t, nullptr) << c.outcome;
        }
    }
}

TEST(MsimResults, UnwritableFolderLeavesNoFile)
{
    auto s = fresh();
    std::string dir = kit_tmpdir();
    kit_write_file(dir + "/plain", std::string("x"));
    // One parent folder does not exist, the other is a plain file. Neither depends on access
    // rights, so the writes fail even for a user who may write anywhere.
    for (const std::string &folder : {dir + "/missing", dir + "/plain"}) {
        std::string results = folder + "/KZ7MSN.CFG";
        std::string career = folder + "/KZ7CAR.CFG";
        EXPECT_EQ(msim_write_results(s.get(), results.c_str()), -1) << folder;
        EXPECT_EQ(msim_write_career(s.get(), career.c_str()), -1) << folder;
        EXPECT_FALSE(kit_exists(results)) << folder;
        EXPECT_FALSE(kit_exists(results + ".tmp")) << folder;
        EXPECT_FALSE(kit_exists(career)) << folder;
    }
    kit_rmtree(dir);
}

TEST(MsimResults, ReplacesTheOldFile)
{
    auto s = fresh();
    s->outcome = MSIM_FAILURE;
    std::string dir = kit_tmpdir();
    std::string path = dir + "/KZ7MSN.CFG";
    // The old file is longer than the record, so overwriting it without truncation would leave
    // 5000 bytes.
    ASSERT_TRUE(kit_write_file(path, std::string(5000, 'o')));
    ASSERT_EQ(msim_write_results(s.get(), path.c_str()), 0);
    std::vector<uint8_t> b = kit_read_file(path);
    ASSERT_EQ(b.size(), 2516u) << "the old, longer file is replaced whole";
    // Byte 16 is the low byte of the outcome, the last header value.
    EXPECT_EQ(b[16], 3);
    kit_rmtree(dir);
}

#ifndef _WIN32
// A file-size limit makes the write fall short, as a full disk does.
struct size_limit {
    rlimit old{};
    explicit size_limit(rlim_t bytes)
    {
        // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with an error that the code under test can report.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit r = old;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~size_limit() { setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(MsimResults, ShortWritesKeepTheOldFile)
{
    auto s = fresh();
    s->outcome = MSIM_SUCCESS;
    std::string dir = kit_tmpdir();
    std::string results = dir + "/KZ7MSN.CFG";
    std::string career = dir + "/KZ7CAR.CFG";
    const std::string old_results(30, 'r');
    ASSERT_TRUE(kit_write_file(results, old_results));
    // Declared outside the block so that the checks run after the limit is lifted: it holds for
    // the whole process and would also cut test output sent to a file.
    int rc_results, rc_career, rc_new_career;
    {
        // 40 bytes are too few for both the 80-byte career file and the 2516-byte results file, so
        // each write gets part of the way and then fails.
        size_limit limit(40);
        rc_results = msim_write_results(s.get(), results.c_str());
        rc_career = msim_write_career(s.get(), career.c_str());
        rc_new_career = msim_write_career(s.get(), (dir + "/NEW.CFG").c_str());
    }
    EXPECT_EQ(rc_results, -1) << "a short results write is reported";
    EXPECT_EQ(rc_career, -1) << "a short career write is reported";
    EXPECT_EQ(rc_new_career, -1);
    std::vector<uint8_t> kept = kit_read_file(results);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), old_results) << "the old file stays whole";
    EXPECT_FALSE(kit_exists(career)) << "no partial career file";
    EXPECT_FALSE(kit_exists(results + ".tmp"));
    EXPECT_FALSE(kit_exists(career + ".tmp"));
    kit_rmtree(dir);
}
#endif

// ---------------------------------------------------------------------------
// Career file

TEST(MsimCareer, FileBytesAndPilotStatus)
{
    auto s = fresh();
    // The second argument is a byte offset into the career record, where a 16-bit little-endian
    // counter sits, at odd offsets too.
    msim_career_add(&s->career, 7, 2);     // two kills of kind 1, side class 0
    // 300 is 0x012c, so byte 19 holds 2c and byte 20 holds 01.
    msim_career_add(&s->career, 19, 300);  // 300 shots
    msim_career_add(&s->career, 54, 1);    // a loss with the pilot out
    // The last counter fills bytes 78 and 79, the end of the 80-byte record.
    msim_career_add(&s->career, 78, 0x1ff);
    std::vector<uint8_t> want(80, 0);
    want[7] = 2;
    want[19] = 0x2c;
    want[20] = 0x01;
    want[54] = 1;
    want[78] = 0xff;
    want[79] = 0x01;

    const struct {
        const char *what;
        // Ejection is looked at before destruction: ejected 1 with dead 1 gives status 2, not 4.
        // An ejected value of 2 gives 4 even though the unit is not marked dead.
        int ejected, dead;
        uint8_t status;
    } cases[] = {
        {"ejected", 1, 1, 2}, {"ejection aborted", 2, 0, 4}, {"destroyed", 0, 1, 4}, {"alive", 0, 0, 1},
    };
    std::string dir = kit_tmpdir();
    std::string path = dir + "/KZ7CAR.CFG";
    for (auto &c : cases) {
        s->player_unit.ejected = c.ejected;
        s->player_unit.dead = c.dead;
        ASSERT_EQ(msim_write_career(s.get(), path.c_str()), 0) << c.what;
        want[29] = c.status;
        EXPECT_EQ(kit_read_file(path), want) << c.what;
        // The status goes into the written bytes only. One state serves all four cases, so a
        // status stored in it would show up here.
        EXPECT_EQ(s->career.bytes[29], 0) << c.what << ": the state's own copy keeps 0";
    }
    kit_rmtree(dir);
}

// ---------------------------------------------------------------------------
// Restart after a shutdown

TEST(MsimRestart, RestartDrawsTheStartUpEnd)
{
    const struct {
        const char *what;
        // A restart needs a unit that is shut down and not destroyed; a shutdown still pending
        // refuses it unless the override is set.
        int shutdown, dead, pending, override_;
        int result;
    } cases[] = {
        {"running", 0, 0, 0, 0, 0},
        {"destroyed", 1, 1, 0, 0, 0},
        {"pending shutdown", 1, 0, 1, 0, 0},
        {"pending shutdown overridden", 1, 0, 1, 1, 1},
        {"shut down", 1, 0, 0, 0, 1},
    };
    for (auto &c : cases) {
        auto s = fresh();
        s->rng = 12345;
        s->now = 2500;
        // A start-up end no restart could produce, so an untouched value can be told from a new
        // one.
        s->startup_end = -7.0f;
        s->player_unit.shutdown = c.shutdown;
        s->player_unit.dead = c.dead;
        s->player_unit.shutdown_pending = c.pending;
        s->player_unit.override = c.override_;
        EXPECT_EQ(msim_player_restart(s.get()), c.result) << c.what;
        if (c.result) {
            EXPECT_EQ(s->player_unit.shutdown, 0) << c.what;
            // One draw from 12345 gives 21468: (21468 mod 364) + 1092 = 1448
            // ticks; 1448 x 1000 / 182 = 7956.0439 ms after now.
            EXPECT_EQ(s->rng, 0xd3dc167eu) << c.what;
            // Floats of this size lie 1/1024 apart, and 2500 + 7956.0439 rounds to 10456 +
            // 45/1024, the exact value compared here.
            EXPECT_EQ(s->startup_end, 10456.0439453125f) << c.what;
        } else {
            // A refused restart must not draw, since one extra draw would shift every later random
            // number of the mission.
            EXPECT_EQ(s->rng, 12345u) << c.what << ": the generator is untouched";
            EXPECT_EQ(s->startup_end, -7.0f) << c.what;
            EXPECT_EQ(s->player_unit.shutdown, c.shutdown) << c.what;
        }
    }
}

} // namespace
