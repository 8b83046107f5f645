// Tests of the state hash and of whole-mission replays: the kit's replay mission traced step by step and
// compared with the committed golden trace, twice in one process.
//
// The golden trace is tests/replay_golden.txt. After a deliberate change of the
// simulation, rewrite it with
//   scripts/replay-check --update
// (which builds this test and runs it with KZ7_REPLAY_UPDATE=1)
// and commit it together with the change.
#include "simhash.h"

#include "fx.h"
#include "kit_fs.h"
#include "kit_replay.h"
#include "kit_replay_run.h"
#include "kit_world.h"
#include "mech3d.h"
#include "msim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> replay_once(const char *tag)
{
    std::string dir = kit_tmpdir(tag);
    EXPECT_TRUE(kit_replay_write(dir, kit_replay_size{})) << "the replay game folder must be written";
    std::vector<std::string> trace = kit_replay_trace(dir);
    kit_rmtree(dir);
    return trace;
}

size_t count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    size_t n = 0;
    for (const std::string &l : lines) {
        n += l.compare(0, prefix.size(), prefix) == 0;
    }
    return n;
}

} // namespace

TEST(SimhashReplay, TraceMatchesTheGoldenTrace)
{
    std::vector<std::string> trace = replay_once("golden");
    ASSERT_FALSE(trace.empty()) << "the replay mission must set up";
    if (const char *u = getenv("KZ7_REPLAY_UPDATE"); u && *u) {
        std::string text;
        for (const std::string &l : trace) {
            text += l + "\n";
        }
        ASSERT_TRUE(kit_write_file(KZ7_REPLAY_GOLDEN, text)) << "the golden trace must be rewritten";
        printf("rewrote %s (%zu lines)\n", KZ7_REPLAY_GOLDEN, trace.size());
        return;
    }
    std::vector<std::string> want = kit_replay_read(KZ7_REPLAY_GOLDEN);
    ASSERT_FALSE(want.empty()) << KZ7_REPLAY_GOLDEN << " must hold the committed trace";
    EXPECT_TRUE(trace == want) << "the replay differs from the golden trace at " << kit_replay_diff(want, trace)
                               << "\n(after a deliberate change: KZ7_REPLAY_UPDATE=1, see the top of this file)";
}

// Set-up and teardown between two runs in one process: state kept across
// missions (module statics, the contact records, g_sim's leftovers) shows as
// a difference. The trace must also show the mission doing what it is built
// for, so that an empty run cannot pass.
TEST(SimhashReplay, TwoRunsInOneProcessGiveTheSameTrace)
{
    std::vector<std::string> first = replay_once("first");
    std::vector<std::string> second = replay_once("second");
    ASSERT_FALSE(first.empty()) << "the replay mission must set up";
    EXPECT_TRUE(first == second) << "the second run differs at " << kit_replay_diff(first, second);

    EXPECT_GT(count_prefix(first, "log "), 3u) << "the logic reports its nodes";
    EXPECT_EQ(count_prefix(first, "ended by the host"), 0u) << "the mission ends by its own logic";
    bool tower = false, reached = false, won = false;
    for (const std::string &l : first) {
        tower |= l.find("\"Bring the tower down\" complete") != std::string::npos;
        reached |= l.find("\"Reach nav alpha\" complete") != std::string::npos;
        won |= l.find("Mission successful") != std::string::npos;
    }
    EXPECT_TRUE(tower) << "the destroyed tower finishes its node on the event";
    EXPECT_TRUE(reached) << "the nav node, started when the timer succeeded, finishes when the player arrives";
    EXPECT_TRUE(won) << "table 0's result ends the mission";
    size_t steps = 0;
    for (const std::string &l : first) {
        steps += !l.empty() && l[0] >= '0' && l[0] <= '9';
    }
    EXPECT_GT(steps, 500u) << "a line per step of a mission of about a minute";
}

// Shots, effect slots and moving world objects join the hash only while live
// or moving: the slots past a count and free effect slots hold leftovers that
// no replay may depend on.
TEST(SimhashState, LiveRecordsOnly)
{
    auto s = std::make_unique<msim_state>();
    std::vector<msim_shot> shots(4);
    auto pool = std::make_unique<fx_pool>();
    mech3d_repr world{};
    ASSERT_GE(kit_world_slab(&world, 0, 0, 100, 0, 100, 0, 100, 1), 0) << "a moving part";
    ASSERT_GE(kit_world_slab(&world, 0, 0, 100, 0, 100, 0, 100, 0), 0) << "a still part";
    s->shots = shots.data();
    s->shot_count = 1;
    s->fx_pool = pool.get();
    s->world_parts = &world;
    const uint64_t h0 = simhash_state(s.get(), SIMHASH_BASIS, nullptr, nullptr);

    struct change {
        const char *what;
        void *field;
        size_t size;
        bool hashed;
    };
    const change changes[] = {
        {"a live shot's position", &shots[0].pos[1], 4, true},
        {"a live shot's homing target", &shots[0].homing, 4, true},
        {"a shot past the count", &shots[1].pos[0], 4, false},
        {"a free effect slot", &pool->slots[3].pos[0], 4, false},
        {"an effect set's restart tick", &pool->restart[2], 4, true},
        {"a moving part's position", &world.parts[0].pos[0], 4, true},
        {"a still part's position", &world.parts[1].pos[0], 4, false},
    };
    for (const change &c : changes) {
        std::vector<uint8_t> keep(static_cast<uint8_t *>(c.field), static_cast<uint8_t *>(c.field) + c.size);
        static_cast<uint8_t *>(c.field)[0] ^= 0x5A;
        uint64_t h = simhash_state(s.get(), SIMHASH_BASIS, nullptr, nullptr);
        EXPECT_EQ(h != h0, c.hashed) << c.what << (c.hashed ? " must change the hash" : " must not change the hash");
        memcpy(c.field, keep.data(), c.size);
    }
    pool->slots[3].active = 1;
    EXPECT_NE(simhash_state(s.get(), SIMHASH_BASIS, nullptr, nullptr), h0) << "a slot that turns live is hashed";
    s->shots = nullptr;
    s->fx_pool = nullptr;
    s->world_parts = nullptr;
    mech3d_free(&world);
}
