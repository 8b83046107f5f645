// Tests of the simulation step: the clock, the hook calls, the ending decision and the end wait.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mech3d.h"
#include "msim.h"

namespace
{

// Every hook call, in order, as one line of text.
std::vector<std::string> g_calls;
// Counted rather than asserted inside the recorders, so a bad call is still recorded; the
// fixture's TearDown and the plain hook test check that it stayed 0.
int g_non_null_user = 0;

// Shared sink of all the recorders. Call order across different hooks is kept because they all
// append to the same list.
void note(void *user, const std::string &line)
{
    if (user) {
        g_non_null_user++;
    }
    g_calls.push_back(line);
}

// Coordinates are cut toward zero by the int casts, so 10.5 is recorded as 10 and -20.0 as -20.
// That keeps the expected strings free of float formatting.
void rec_shot(void *u, int kind, int owner, int first, float x, float z)
{
    note(u, "shot " + std::to_string(kind) + " " + std::to_string(owner) + " " + std::to_string(first) + " " +
                std::to_string((int)x) + " " + std::to_string((int)z));
}
// Reads three floats without a check, so an effect must come with a position; only the sound
// recorder accepts a null one.
void rec_effect(void *u, int type, const float *p)
{
    note(u, "effect " + std::to_string(type) + " " + std::to_string((int)p[0]) + " " +
                std::to_string((int)p[1]) + " " + std::to_string((int)p[2]));
}
void rec_sound(void *u, int id, const float *p)
{
    // The parentheses are needed because + binds tighter than ?:. A null position is recorded as
    // unpositioned, and of a real one only the first coordinate is kept.
    note(u, "sound " + std::to_string(id) + (p ? " at " + std::to_string((int)p[0]) : " unpositioned"));
}
void rec_radio(void *u, const char *clip)
{
    note(u, std::string("radio ") + clip);
}
void rec_radio_msg(void *u, const char *clip, const char *text)
{
    // The bar separates clip from text, so an empty clip or an empty text stays visible in the
    // recorded line.
    note(u, std::string("radio_msg ") + clip + "|" + text);
}
void rec_down(void *u)
{
    note(u, "player_down");
}
void rec_log(void *u, const char *line)
{
    note(u, std::string("log ") + line);
}
void rec_cc(void *u, const char *text, int32_t voice)
{
    // The voice value is written as a signed decimal, so a negative one such as -5460 keeps its
    // sign.
    note(u, std::string("cc ") + text + "|" + std::to_string(voice));
}

// Fills the eight callback slots and nothing else in the state. A test that needs an empty slot
// must clear it after this call, and again after each reset.
void install_all(msim_state *s)
{
    s->hooks.on_shot = rec_shot;
    s->hooks.on_effect = rec_effect;
    s->hooks.on_sound = rec_sound;
    s->hooks.on_radio = rec_radio;
    s->hooks.on_radio_msg = rec_radio_msg;
    s->hooks.on_player_down = rec_down;
    s->hooks.sim_log = rec_log;
    s->hooks.cc_message = rec_cc;
}

// Owns one state per test. Tests set results, player flags or radio state by hand, call msim_step,
// then compare state fields and the recorded lines.
class MsimStep : public ::testing::Test
{
  protected:
    // Starts null so that the first reset can delete it without effect.
    msim_state *s = nullptr;
    void SetUp() override { reset(); }
    // A fresh state with the recorder installed and table 0's clips set. Table
    // 0 holds one required timer without a limit, so the logic itself never
    // decides: the tests set the results.
    void reset()
    {
        // Tests with a case table call reset again in mid-test, so the state of the previous case
        // has to be released here.
        delete s;
        // The parentheses value-initialise the state; tests count on now starting at 0, as in 16 +
        // 17 = 33.
        s = new msim_state();
        g_calls.clear();
        g_non_null_user = 0;
        install_all(s);
        strcpy(s->logic.tables[0].win_clip, "WINCLIP");
        strcpy(s->logic.tables[0].lose_clip, "LOSECLIP");
        s->logic.tables[0].count = 1;
        s->logic.tables[0].nodes[0].kind = 0;
        s->logic.tables[0].nodes[0].all_of = 1;
        s->logic.tables[0].nodes[0].required = 'M';
        s->logic.tables[0].nodes[0].time_limit = -1;
        s->logic.count = 1;
        // -1 stands for no result time. A test that sets only the result then gets end_second from
        // the clock: an ending at 1700 ms gives 1.
        s->logic.result_time[0] = -1;
    }
    void TearDown() override
    {
        // EXPECT and not ASSERT: a failed ASSERT would return at once and skip the delete below.
        EXPECT_EQ(g_non_null_user, 0) << "hooks always get a null user pointer";
        delete s;
        s = nullptr;
    }
    // Steps dt until pred holds; the clock at which it first held, or -1.
    template <class P> int32_t step_until(int32_t dt, int32_t limit, P pred)
    {
        // dt must be positive, since msim_step leaves the clock alone otherwise and the loop would
        // not end. The limit is tested before a step, so the last step may pass it by less than
        // dt.
        while (s->now < limit) {
            msim_step(s, dt);
            if (pred()) {
                return s->now;
            }
        }
        return -1;
    }
};

// Uses a plain TEST with its own state because the first half needs empty slots, while the fixture
// would have filled them.
TEST(MsimHooks, CallsForwardArgumentsAndSkipEmptySlots)
{
    msim_state *s = new msim_state();
    g_calls.clear();
    g_non_null_user = 0;
    float pos[3] = {100, 200, 300};
    // Nothing is set: every call is skipped without touching a slot.
    msim_hook_shot(s, 1, 2, 1, 3, 4);
    msim_hook_effect(s, 5, pos);
    msim_hook_sound(s, 6, pos);
    msim_hook_radio(s, "A");
    msim_hook_radio_msg(s, "A", "B");
    msim_hook_player_down(s);
    msim_log(s, "x");
    msim_hook_cc(s, "y", 1);
    EXPECT_TRUE(g_calls.empty()) << "empty slots are not called";

    install_all(s);
    // Emptied after install_all so that one empty slot sits among set ones: each slot has to be
    // checked on its own.
    s->hooks.on_radio = nullptr;
    msim_hook_shot(s, 22, -1, 1, 10.5f, -20.0f);
    msim_hook_effect(s, 26, pos);
    msim_hook_sound(s, -1, nullptr);
    msim_hook_radio(s, "SKIPPED");
    msim_hook_radio_msg(s, "CLIP", "text");
    msim_hook_player_down(s);
    msim_log(s, "line");
    // 0x20001 is 2 * 65536 + 1 = 131073, so the check also shows that the value is not cut to 16
    // bits.
    msim_hook_cc(s, "msg", 0x20001);
    const std::vector<std::string> want = {
        "shot 22 -1 1 10 -20", "effect 26 100 200 300", "sound -1 unpositioned",
        "radio_msg CLIP|text", "player_down",           "log line",
        "cc msg|131073",
    };
    EXPECT_EQ(g_calls, want)
        << "each set hook gets its arguments, in call order; the empty on_radio is skipped";
    EXPECT_EQ(g_non_null_user, 0) << "user pointers stay null";
    delete s;
}

TEST_F(MsimStep, NonPositiveDtChangesNothing)
{
    s->now = 500;
    s->logic.result[0] = MSIM_SUCCESS; // would end the mission in a real step
    s->star_post = 3;
    // Compares the raw bytes of the whole state, so the early return for dt <= 0 must come before
    // any field is changed, the clock included. Data behind pointers is not covered.
    std::vector<uint8_t> before(sizeof(msim_state));
    memcpy(before.data(), s, sizeof(msim_state));
    msim_step(s, 0);
    msim_step(s, -20);
    EXPECT_EQ(memcmp(before.data(), s, sizeof(msim_state)), 0) << "dt <= 0 leaves every byte of the state";
    EXPECT_TRUE(g_calls.empty()) << "and calls no hook";
}

TEST_F(MsimStep, ClockAdvancesWithoutEvents)
{
    msim_step(s, 16);
    msim_step(s, 17);
    EXPECT_EQ(s->now, 33) << "now counts the milliseconds stepped";
    EXPECT_EQ(s->ending, 0) << "nothing decided without a result";
    EXPECT_EQ(s->outcome, MSIM_RUNNING);
    EXPECT_TRUE(g_calls.empty()) << "a quiet step calls no hook";
}

TEST_F(MsimStep, SuccessWaitsForQuietRadio)
{
    s->logic.result[0] = MSIM_SUCCESS;
    s->logic.result_time[0] = 1200;
    s->voice_busy = 1;
    msim_step(s, 100);
    msim_step(s, 100);
    EXPECT_EQ(s->outcome, MSIM_SUCCESS) << "the outcome is taken at once";
    EXPECT_EQ(s->ending, 0) << "but the ending waits while the radio plays";
    EXPECT_TRUE(g_calls.empty()) << "no announcement yet";

    s->voice_busy = 0;
    msim_step(s, 100);
    EXPECT_EQ(s->ending, 1) << "the first quiet step begins the ending";
    EXPECT_EQ(s->ending_at, 300);
    EXPECT_EQ(s->end_message_at, 300 + 1450) << "completion radio cut-off";
    // 1200 / 1000 gives 1. Taking the ending's own clock, 300 ms, would give 0, so this tells the
    // two sources apart.
    EXPECT_EQ(s->end_second, 1) << "whole seconds of the logic's result time";
    EXPECT_EQ(s->end_player_dead, 0);
    // One blank after "log" comes from rec_log; the other three belong to the line itself, where
    // the seconds take up six columns.
    const std::vector<std::string> want = {"log    0.3s Mission successful",
                                           "radio_msg WINCLIP|Mission successful"};
    EXPECT_EQ(g_calls, want) << "log line, then the win clip with its text";
}

TEST_F(MsimStep, AResultClearedBeforeTheEndingTakesTheOutcomeBack)
{
    s->logic.result[0] = MSIM_SUCCESS;
    s->logic.result_time[0] = 100;
    // The busy radio keeps ending at 0. In this window the outcome is read again from table 0 with
    // each step, so a result can still be withdrawn.
    s->voice_busy = 1;
    msim_step(s, 100);
    ASSERT_EQ(s->outcome, MSIM_SUCCESS) << "the outcome follows the result";
    // A reset node clears table 0's result while the radio still plays.
    s->logic.result[0] = 0;
    s->logic.result_time[0] = -1;
    msim_step(s, 100);
    EXPECT_EQ(s->outcome, MSIM_RUNNING) << "no result: no success either";
    EXPECT_EQ(msim_outcome_text(s), nullptr);
    s->voice_busy = 0;
    msim_step(s, 100);
    EXPECT_EQ(s->ending, 0) << "nothing left to end on";
    // The radio is already quiet, so this result is taken as the outcome and starts the ending in
    // the same step.
    s->logic.result[0] = MSIM_FAILURE;
    msim_step(s, 100);
    EXPECT_EQ(s->outcome, MSIM_FAILURE) << "the table's new result";
    EXPECT_EQ(s->ending, 1);
}

struct down_case {
    const char *what;
    int ejected;
    int counter; // career offset of the death counter
};

TEST_F(MsimStep, PlayerDestroyedWithoutResultFails)
{
    const down_case cases[] = {
        {"pilot stayed", 0, 52}, {"pilot ejected", 1, 54}, {"ejection aborted", 2, 52}};
    for (const down_case &c : cases) {
        // The loss counters live in the state and the call list is compared whole, so each case
        // has to start from a fresh state.
        reset();
        s->player_unit.dead = 1;
        // Only the value 1 moves the death to counter 54; an aborted ejection, 2, counts at 52
        // like a pilot who stayed.
        s->player_unit.ejected = c.ejected;
        s->voice_busy = 1; // a destroyed player does not wait for the radio
        // A single step of 2500 ms fixes all the numbers below: result time 2500, end_second 2500
        // / 1000 = 2, and 2.5s in the log line.
        msim_step(s, 2500);
        EXPECT_EQ(s->outcome, MSIM_FAILURE) << c.what;
        EXPECT_EQ(s->logic.result[0], MSIM_FAILURE) << c.what << ": table 0 failed";
        EXPECT_EQ(s->logic.result_time[0], 2500) << c.what << ": result time is now";
        EXPECT_EQ(s->ending, 1) << c.what;
        EXPECT_EQ(s->end_player_dead, 1) << c.what;
        EXPECT_EQ(s->end_second, 2) << c.what;
        EXPECT_EQ(msim_career_get(&s->career, 34), 1) << c.what << ": loss counted";
        EXPECT_EQ(msim_career_get(&s->career, c.counter), 1) << c.what << ": death counter";
        EXPECT_EQ(msim_career_get(&s->career, c.counter == 52 ? 54 : 52), 0) << c.what << ": other counter";
        const std::vector<std::string> want = {"log    2.5s Mission failed",
                                               "radio_msg LOSECLIP|Mission failed"};
        EXPECT_EQ(g_calls, want) << c.what;
        // The player is still dead in this second step, so the loss must be remembered as counted
        // and not derived from the dead flag alone.
        msim_step(s, 100);
        EXPECT_EQ(msim_career_get(&s->career, 34), 1) << c.what << ": counted once";
    }
}

TEST_F(MsimStep, DestroyedPlayerEndsResultDespiteBusyRadio)
{
    s->logic.result[0] = MSIM_SUCCESS;
    s->player_unit.dead = 1;
    s->voice_busy = 1;
    msim_step(s, 100);
    EXPECT_EQ(s->ending, 1) << "a destroyed player does not wait for a quiet radio";
    EXPECT_EQ(s->outcome, MSIM_SUCCESS) << "the logic's result stands";
    EXPECT_EQ(s->end_player_dead, 1);
    EXPECT_EQ(s->end_second, 0) << "no result time: now in whole seconds";
}

TEST_F(MsimStep, DebugInvulnerableRevivesPlayer)
{
    s->debug_invulnerable = 1;
    s->player_unit.dead = 1;
    // The revival has to happen before the step counts the loss and decides the ending; otherwise
    // one of the checks below would see a trace of the death.
    msim_step(s, 100);
    EXPECT_EQ(s->player_unit.dead, 0) << "revived in the same step";
    EXPECT_EQ(s->ending, 0) << "no ending";
    EXPECT_EQ(s->down_counted, 0) << "no death counted";
    EXPECT_EQ(msim_career_get(&s->career, 34), 0) << "career untouched";
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(MsimStep, OutOfFightPlayerWaitsFiveSeconds)
{
    // This flag makes the difference to the other destroyed-player tests, which leave it 0 and get
    // their ending in the same step.
    s->player_unit.intact = 1;
    s->player_unit.dead = 1;
    msim_step(s, 10);
    EXPECT_EQ(s->down_at, 10) << "the down time is noted";
    EXPECT_EQ(s->ending, 0) << "no ending inside the down wait";
    EXPECT_EQ(msim_career_get(&s->career, 34), 1) << "the loss is counted at once";
    // Steps of 1 ms give the exact clock: 10 + 5000 = 5010. A coarser step would report the next
    // multiple instead.
    int32_t at = step_until(1, 20000, [&] { return s->ending != 0; });
    EXPECT_EQ(at, 5010) << "the ending comes 5000 ms after the down time";
    EXPECT_EQ(s->outcome, MSIM_FAILURE);

    reset();
    // The step brings the clock to -50, which must not be stored as it is. The field starts at 0,
    // so storing 1 keeps a noted down time distinct from none. The dead flag is not needed for
    // this.
    s->now = -100;
    s->player_unit.intact = 1;
    msim_step(s, 50);
    EXPECT_EQ(s->down_at, 1) << "a down time at or before 0 is stored as 1";
}

// Result 7 has no text of its own: it is still taken as the outcome, but the log line ends after
// the time and the radio text is empty.
TEST_F(MsimStep, TimeExceededAndOtherOutcomesUseCue68)
{
    struct {
        int result;
        const char *log;
        const char *radio;
    } cases[] = {
        {MSIM_TIME_EXCEEDED, "log    0.1s Mission time exceeded", "radio_msg CUE68|Mission time exceeded"},
        {7, "log    0.1s ", "radio_msg CUE68|"},
    };
    for (auto &c : cases) {
        reset();
        s->logic.result[0] = c.result;
        msim_step(s, 100);
        EXPECT_EQ(s->outcome, c.result);
        const std::vector<std::string> want = {c.log, c.radio};
        EXPECT_EQ(g_calls, want) << "result " << c.result;
    }
}

// Without the text hook the clip goes to on_radio, and an empty clip is then not sent at all. With
// the text hook an empty clip is still sent, because the text has to be shown.
TEST_F(MsimStep, RadioWithoutTextHook)
{
    struct {
        const char *win_clip;
        bool text_hook;
        std::vector<std::string> want;
    } cases[] = {
        {"WINCLIP", false, {"log    0.1s Mission successful", "radio WINCLIP"}},
        {"", false, {"log    0.1s Mission successful"}},
        {"", true, {"log    0.1s Mission successful", "radio_msg |Mission successful"}},
        // A clip that fills its 10 bytes has no terminator in the data.
        {"ABCDEFGHIJ", true, {"log    0.1s Mission successful", "radio_msg ABCDEFGHIJ|Mission successful"}},
    };
    for (auto &c : cases) {
        reset();
        // Short clips are copied with their terminator, replacing the one set by reset. The
        // ten-character clip fills the field and is copied without one.
        memcpy(s->logic.tables[0].win_clip, c.win_clip,
               strlen(c.win_clip) < 10 ? strlen(c.win_clip) + 1 : 10);
        // If the clip were read past its ten bytes, this letter would turn up in the recorded line
        // after ABCDEFGHIJ.
        s->logic.tables[0].lose_clip[0] = 'X'; // follows win_clip in memory
        if (!c.text_hook) {
            s->hooks.on_radio_msg = nullptr;
        }
        s->logic.result[0] = MSIM_SUCCESS;
        msim_step(s, 100);
        EXPECT_EQ(g_calls, c.want) << "win clip '" << c.win_clip << "', text hook " << c.text_hook;
    }
}

TEST_F(MsimStep, EndWaitPromptAndOver)
{
    s->logic.result[0] = MSIM_SUCCESS;
    // 2500 / 1000 gives 2, so the prompt is due at (2 + 4) * 1000 = 6000 ms and the end at (2 +
    // 21) * 1000 = 23000 ms.
    s->logic.result_time[0] = 2500; // end_second 2
    msim_step(s, 100);
    ASSERT_EQ(s->ending, 1);
    ASSERT_EQ(s->end_second, 2);
    // Drops the log and radio lines of the ending, so the prompt is the only entry expected from
    // here on.
    g_calls.clear();

    int32_t prompt = step_until(100, 60000, [&] { return s->end_prompted != 0; });
    EXPECT_EQ(prompt, 6000) << "prompt with the first quiet step at (end_second + 4) s";
    const std::vector<std::string> want = {"cc Press any key to exit...|-5460"};
    EXPECT_EQ(g_calls, want) << "shown for 5460 ticks without a clip";
    EXPECT_EQ(s->over, 0);

    // A busy radio holds the end: nothing changes while it plays.
    s->voice_busy = 1;
    // Runs well past the due time of 23000 ms, so that the radio alone is what holds the end.
    while (s->now < 30000) {
        msim_step(s, 100);
    }
    EXPECT_EQ(s->over, 0) << "a busy radio holds the end";
    s->voice_busy = 0;
    msim_step(s, 100);
    EXPECT_EQ(s->over, 1) << "over with the first quiet step after (end_second + 21) s";
    EXPECT_EQ(s->over_at, 30100);
    EXPECT_EQ(g_calls.size(), 1u) << "no further prompt";
}

TEST_F(MsimStep, EndWaitTimingWithoutBusyRadio)
{
    s->logic.result[0] = MSIM_FAILURE;
    msim_step(s, 1700); // no result time: end_second = 1
    ASSERT_EQ(s->end_second, 1);
    // From 1700 in steps of 50 the clock meets (1 + 21) * 1000 = 22000 exactly, so a limit
    // compared with > instead of >= would show up as 22050.
    int32_t over = step_until(50, 60000, [&] { return s->over != 0; });
    EXPECT_EQ(over, 22000) << "over with the first step at (end_second + 21) s";
    EXPECT_EQ(s->over_at, 22000);
}

TEST_F(MsimStep, LongRadioGivesPromptAndOverInOneQuietStep)
{
    s->logic.result[0] = MSIM_SUCCESS;
    msim_step(s, 1000); // end_second 1
    ASSERT_EQ(s->ending, 1);
    s->voice_busy = 1; // the radio plays past (end_second + 21) s
    // Passes both due times, 5000 ms for the prompt and 22000 ms for the end, while the radio is
    // busy.
    while (s->now < 25000) {
        msim_step(s, 100);
    }
    EXPECT_EQ(s->end_prompted, 0) << "no prompt while the radio plays";
    s->voice_busy = 0;
    msim_step(s, 100);
    EXPECT_EQ(s->end_prompted, 1) << "the first quiet step prompts";
    EXPECT_EQ(s->over, 1) << "and, being past (end_second + 21) s, also ends the wait";
    EXPECT_EQ(s->over_at, 25100);
}

TEST_F(MsimStep, PostedEnemyIsClearedWithoutAi)
{
    s->star_post = 7;
    msim_step(s, 10);
    EXPECT_EQ(s->star_post, 0) << "a posted enemy is cleared in every case";
}

} // namespace

namespace
{

// Masks and flags are indexed differently: masks entry 0 is the player and entry i + 1 is unit i,
// while flags entry i is unit i itself. That is why three units need four masks. A destroyed
// location n sets bit n + 1, so location 4 gives 1 << 5 = 0x20.
TEST_F(MsimStep, BlownOffMasksFollowDestroyedLocations)
{
    combat_unit units[3] = {};
    int32_t valid[3] = {1, 1, 0};
    int32_t masks[4] = {0, 0, 0, 0};
    uint8_t flags[4] = {0, 1, 0, 0};
    s->unit_count = 3;
    s->units = units;
    s->unit_valid = valid;
    s->blow_off_masks = masks;
    s->blow_off_flags = flags;
    s->player_unit.loc_destroyed[0] = 1; // head: bit 1
    s->player_unit.loc_destroyed[1] = 1; // right torso: never thrown off
    units[0].loc_destroyed[4] = 1;       // right arm: bit 5
    units[1].loc_destroyed[7] = 1;       // blown apart already
    units[2].loc_destroyed[6] = 1;       // no combat record
    msim_step(s, 10);
    EXPECT_EQ(masks[0], 0x2) << "player's mask: head only, side torsos never count";
    EXPECT_EQ(masks[1], 0x20) << "unit 0's mask stored at entry 1";
    EXPECT_EQ(masks[2], 0) << "a unit whose wreck was blown apart is skipped";
    EXPECT_EQ(masks[3], 0) << "a unit without a combat record is skipped";

    s->blow_off_flags = nullptr;
    // Would add bit 6 and turn the mask into 0x60 if the stage still ran.
    units[0].loc_destroyed[5] = 1;
    msim_step(s, 10);
    EXPECT_EQ(masks[1], 0x20) << "without the flag array the stage does nothing";
    // The arrays are locals of this test, so the state's links to them are dropped before they go
    // out of scope.
    s->units = nullptr;
    s->unit_valid = nullptr;
    s->blow_off_masks = nullptr;
}

} // namespace

namespace
{

TEST_F(MsimStep, RebuildFlagNeedsTheWorldLink)
{
    s->rebuild = 1;
    msim_step(s, 10);
    EXPECT_EQ(s->rebuild, 1) << "without a world link the rebuild waits";
    // The test owns this object. msim_world_free only drops the state's link to it, so it is
    // deleted here at the end.
    mech3d_repr *world = new mech3d_repr();
    s->world_parts = world;
    msim_step(s, 10);
    EXPECT_EQ(s->rebuild, 0) << "the step clears the flag when it rebuilds";
    EXPECT_EQ(s->now, 20);
    EXPECT_EQ(s->world_parts, world) << "the rebuild holds the list";
    msim_world_free(s);
    EXPECT_EQ(s->world_parts, nullptr) << "releasing the world drops the link";
    delete world;
}

} // namespace
