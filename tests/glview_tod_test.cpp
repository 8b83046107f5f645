// The looks' colours and the DOS draw list per frame: the time-of-day palette machine, the damage flash,
// the world fade, the DOS link values and the scrub patch, each on an injected clock.
#include "glview.h"
#include "glview_fixture.h"
#include "glview_internal.h"

#include "mech3d.h"
#include "msim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// ---------------------------------------------------------------------------
// The DOS palette machine

// Slot palettes with every value of slot k at k_level[k]; the flags say which loaded.
struct TodPalettes {
    // Palettes and load flags are kept apart on purpose: a slot that is not marked as loaded still
    // holds its level, so a test for a missing slot checks that the flag is obeyed and not merely
    // that the bytes are empty.
    uint8_t slot[20][768];
    int ok[20];
    TodPalettes(std::initializer_list<int> loaded)
    {
        // Start with no slot loaded; the loop fills every palette whatever the list says, and the
        // list then sets the flags alone. TodPalettes p({0, 4, 8}) therefore has slot 12 full of
        // 20 but ok[12] at 0.
        memset(ok, 0, sizeof ok);
        for (int k = 0; k < 20; k++) {
            memset(slot[k], level(k), 768);
        }
        for (int k : loaded) {
            ok[k] = 1;
        }
    }
    // Slots 0, 4, 8 and 12 get the distinct levels 0, 40, 60 and 20, so one byte of a finished
    // palette tells which of them it came from. The remaining slots share 10, which none of the
    // expectations use as a target.
    static int level(int k) { return k == 0 ? 0 : k == 4 ? 40 : k == 8 ? 60 : k == 12 ? 20 : 10; }
};

// The result points into p instead of holding a copy, so p must outlive each glview_tod_run that
// uses it. The day length and the start offset are in seconds, while the clock passed to
// glview_tod_run is in milliseconds.
glview_tod_in tod_in(const TodPalettes &p, int day, int t0, int vision)
{
    return glview_tod_in{p.slot, p.ok, day, t0, vision};
}

TEST(GlviewTodTest, ADayFromStartZeroWalksItsPhasesWithTheirFades)
{
    // Slots 0, 4 and 8 are all that a day without the amplifier needs: night fades to slot 8, dawn
    // and dusk to slot 4, day to slot 0.
    TodPalettes p({0, 4, 8});
    glview_tod t;
    glview_tod_reset(&t);
    glview_tod_in in = tod_in(p, 86400, 0, 0);
    // Start: night, a 2000 ms fade from slot 0 to slot 8.
    ASSERT_EQ(glview_tod_run(&t, &in, 0), 1) << "the first step writes a palette";
    EXPECT_EQ(t.group, 3) << "night at 0 s";
    EXPECT_EQ(t.fade_len, 2000) << "the first fade lasts 2000 ms";
    EXPECT_EQ(t.cur[0], 0) << "the fade starts at slot 0";
    // 1000 of 2000 ms gives 0 + (60 - 0) / 2 = 30. The checks read bytes 0, 100 and 767 in turn,
    // so a fade that stopped short of the palette's end would show.
    glview_tod_run(&t, &in, 1000);
    EXPECT_EQ(t.cur[100], 30) << "half way from 0 to 60";
    EXPECT_EQ(glview_tod_run(&t, &in, 2000), 1) << "the last fade step still writes";
    EXPECT_EQ(t.cur[767], 60) << "slot 8 reached";
    EXPECT_EQ(t.fade_len, 0) << "the fade ended";
    EXPECT_EQ(glview_tod_run(&t, &in, 2500), 0) << "no fade: nothing written";
    // The evaluation at 0 set the next one for 10000, so this call does evaluate. Finding the same
    // phase must neither write a palette nor start another fade.
    EXPECT_EQ(glview_tod_run(&t, &in, 10000), 0) << "the second evaluation finds night again";
    // Each phase change: the phase, its slot's level, its fade length.
    struct Row {
        int32_t at;  // ms
        int group, level, fade;
    } rows[] = {
        {18000 * 1000, 0, 40, 15000},  // dawn at 5 h
        {25200 * 1000, 1, 0, 15000},   // day at 7 h
        {61200 * 1000, 2, 40, 20000},  // dusk at 17 h
        {68400 * 1000, 3, 60, 15000},  // night at 19 h
        {86400 * 1000 + 18000 * 1000, 0, 40, 15000}, // the next day's dawn
    };
    // The rows share one machine and must stay in time order: each fade starts from the level the
    // previous row ended on. Dawn goes from 60 to 40 and passes 50 half way, then day goes from 40
    // to 0 and passes 20.
    for (const Row &r : rows) {
        // Read before the phase change, because this level is the start of the coming fade and the
        // half-way value below is worked out from it.
        int before = t.cur[0];
        ASSERT_EQ(glview_tod_run(&t, &in, r.at), 1) << "a phase change at " << r.at;
        EXPECT_EQ(t.group, r.group) << "phase at " << r.at;
        EXPECT_EQ(t.fade_len, r.fade) << "fade length at " << r.at;
        // For dusk this reading comes 10000 ms after the change, just when the next evaluation is
        // due. The fade must run on through it, since the phase found is the same.
        glview_tod_run(&t, &in, r.at + r.fade / 2);
        EXPECT_EQ(t.cur[5], before + (r.level - before) / 2) << "half way through the fade at " << r.at;
        glview_tod_run(&t, &in, r.at + r.fade);
        EXPECT_EQ(t.cur[5], r.level) << "the phase's slot reached after " << r.at;
    }
}

TEST(GlviewTodTest, EvaluationsComeAtMostEveryTenSeconds)
{
    TodPalettes p({0, 4, 8});
    glview_tod t;
    glview_tod_reset(&t);
    glview_tod_in in = tod_in(p, 86400, 0, 0);
    glview_tod_run(&t, &in, 0);
    // This evaluation falls one second before dawn and sets the next for 18009000 ms. The call at
    // 18000000 is thus 9 s too early to see dawn, and the one at 18009000 is the first that may.
    glview_tod_run(&t, &in, 17999 * 1000);  // evaluates (night), next at +10 s
    EXPECT_EQ(t.group, 3);
    glview_tod_run(&t, &in, 18000 * 1000);
    EXPECT_EQ(t.group, 3) << "dawn has begun but the next evaluation is not due";
    glview_tod_run(&t, &in, 18009 * 1000);
    EXPECT_EQ(t.group, 0) << "the due evaluation finds dawn";
}

TEST(GlviewTodTest, MissingSlotsAndNoDayLeaveThePaletteAlone)
{
    // With slot 0 alone neither night nor the amplifier has its target. A change that cannot be
    // shown must leave the state as it was, so that group and amp do not claim a palette that was
    // never faded in.
    TodPalettes missing({0});
    glview_tod t;
    glview_tod_reset(&t);
    glview_tod_in in = tod_in(missing, 86400, 0, 0);
    EXPECT_EQ(glview_tod_run(&t, &in, 0), 0) << "night's slot 8 is missing: nothing changes";
    EXPECT_EQ(t.group, -1) << "the phase stays unset";
    in = tod_in(missing, 86400, 0, 1);
    // 20000 ms is past the 10 s wait, so a pending evaluation cannot be the reason for the 0
    // returned here.
    EXPECT_EQ(glview_tod_run(&t, &in, 20000), 0) << "vision 1 without slot 12 changes nothing";
    EXPECT_EQ(t.amp, 0);

    TodPalettes all({0, 4, 8, 12});
    // The earlier steps used this machine, so it is reset before each new case; otherwise an old
    // phase or evaluation time could decide the result.
    glview_tod_reset(&t);
    in = tod_in(all, 0, 0, 0);
    EXPECT_EQ(glview_tod_run(&t, &in, 0), 0) << "no day length: no time of day";
    // A negative offset counts back from the end of the day: -1 h is 23 h, night.
    glview_tod_reset(&t);
    in = tod_in(all, 86400, -3600 - 12 * 3600, 0);
    // The offset is -3600 - 43200 = -46800 s. Added to the day's 86400 s that is 39600 s, or 11 h,
    // which lies between day's start at 25200 s and dusk's at 61200 s, hence phase 1.
    glview_tod_run(&t, &in, 0);
    EXPECT_EQ(t.group, 1) << "-13 h is 11 h, day";
}

TEST(GlviewTodTest, TheAmplifierFadesInAndBackToThePhase)
{
    TodPalettes p({0, 4, 8, 12});
    glview_tod t;
    glview_tod_reset(&t);
    glview_tod_in in = tod_in(p, 86400, 0, 0);
    glview_tod_run(&t, &in, 0);
    // 3000 ms is past the first fade's 2000 ms, so the amplifier below starts from a settled level
    // of 60 and not from the middle of a fade.
    glview_tod_run(&t, &in, 3000);
    ASSERT_EQ(t.cur[0], 60) << "night reached";
    in.vision = 1;
    // Switching on starts a fade from the current palette and moves the next evaluation to now +
    // 10 s, here 5000 + 10000 = 15000.
    ASSERT_EQ(glview_tod_run(&t, &in, 5000), 1);
    EXPECT_EQ(t.fade_len, 994) << "994 ms to slot 12";
    EXPECT_EQ(t.to[0], 20) << "the target is slot 12";
    EXPECT_EQ(t.next_eval, 15000) << "the time of day waits while the amplifier is on";
    // 497 is half of 994, and 497 * (20 - 60) / 994 is exactly -20, so the expected level is 40
    // with no rounding in the integer division.
    glview_tod_run(&t, &in, 5497);
    EXPECT_EQ(t.cur[0], 60 + 497 * (20 - 60) / 994) << "half way from the current palette";
    // Dawn starts at this very second, but the amplifier holds the phase. The call also pushes the
    // next evaluation on to 18010000 ms, which the calls after switching off depend on.
    glview_tod_run(&t, &in, 18000 * 1000);
    EXPECT_EQ(t.cur[0], 20) << "slot 12 reached, dawn not evaluated";
    EXPECT_EQ(t.group, 3) << "still night while amplified";
    in.vision = 0;
    // Leaving fades back to the slot of the remembered phase, night, although the clock already
    // says dawn. No evaluation happens here, so the phase may be out of date until the postponed
    // one comes due.
    ASSERT_EQ(glview_tod_run(&t, &in, 18001 * 1000), 1);
    EXPECT_EQ(t.fade_len, 994) << "leaving: 994 ms from the amplifier's palette";
    EXPECT_EQ(t.to[0], 60) << "back to night's slot 8";
    EXPECT_EQ(t.from[0], 20) << "from where the amplifier left";
    glview_tod_run(&t, &in, 18009 * 1000);
    EXPECT_EQ(t.group, 3) << "the evaluation the amplifier pushed to now + 10 s is not due";
    glview_tod_run(&t, &in, 18010 * 1000);
    EXPECT_EQ(t.group, 0) << "then dawn";
    EXPECT_EQ(t.fade_len, 15000) << "with dawn's fade";
    // On and off again: 994 ms back to dawn's slot.
    in.vision = 1;
    // The two calls are 1000 ms apart, a little over the 994 ms fade, so switching off starts from
    // a finished amplifier palette.
    glview_tod_run(&t, &in, 18100 * 1000);
    in.vision = 0;
    glview_tod_run(&t, &in, 18101 * 1000);
    EXPECT_EQ(t.fade_len, 994) << "994 ms back";
    EXPECT_EQ(t.to[0], 40) << "back to dawn's slot 4";
}

TEST(GlviewTodTest, TheAmplifierBeforeAnyEvaluationStartsFromSlotZero)
{
    TodPalettes p({0, 4, 8, 12});
    glview_tod t;
    glview_tod_reset(&t);
    // Fill the current palette with a value no slot has. If the fade took its start from here
    // instead of slot 0, from[0] would read 99 and the check below would fail.
    memset(t.cur, 99, sizeof t.cur);
    glview_tod_in in = tod_in(p, 86400, 0, 1);
    glview_tod_run(&t, &in, 0);
    EXPECT_EQ(t.from[0], 0) << "nothing evaluated yet: from slot 0";
    EXPECT_EQ(t.evals, 1) << "the evaluation count becomes at least 1";
}

// ---------------------------------------------------------------------------
// The damage flash

TEST(GlviewFlashTest, RiseAndFallInBothLooks)
{
    // Times here are ticks, 182 to the second: 500 ms is 91 ticks. The rise is half of dur,
    // rounded down. For kind 5 the fall is the same half; for kind 3 it is that half divided by
    // the frame length and rounded down, 182 / 6.0666666 = 30, but at least 1, as 182 / 500 would
    // give 0.
    struct Row {
        int tex_kind;
        float frame_ticks;
        int dur;
        float in, back;
    } rows[] = {
        {5, 6.0f, 364, 182, 182},          // quorvane: half and half
        {3, 6.0666666f, 364, 182, 30},     // dos: the fall counted in frames
        {3, 0.0f, 364, 182, 20},           // no frame length yet: 20 frames
        {3, 500.0f, 364, 182, 1},          // at least one
        {5, 6.0f, 1, 0, 0},                // a one-tick flash
    };
    for (const Row &r : rows) {
        // A t0 of -1 means that no flash is running. A fresh one is made for each row, because a
        // flash still running from the row before would refuse the new one.
        glview_flash f = {-1, 0, 0, 0};
        // After the start time and the look come a flag for a running palette fade, the frame
        // length in ticks and the end of the amplifier's fade. A flag of 0 and an end of -1 mean
        // that nothing blocks the flash. The result is 1 if it started and 0 if it was refused.
        ASSERT_EQ(glview_flash_start(&f, r.dur, 1000, r.tex_kind, 0, r.frame_ticks, -1), 1)
            << "kind " << r.tex_kind << " dur " << r.dur << " starts";
        EXPECT_EQ(f.in, r.in) << "rise, kind " << r.tex_kind << " frame " << r.frame_ticks;
        EXPECT_EQ(f.back, r.back) << "fall, kind " << r.tex_kind << " frame " << r.frame_ticks;
    }
    glview_flash f = {-1, 0, 0, 0};
    glview_flash_start(&f, 364, 0, 5, 0, 6.0f, -1);
    int rising = 0;
    EXPECT_FLOAT_EQ(glview_flash_strength(&f, 500, &rising), 0.5f) << "91 of 182 ticks up";
    EXPECT_EQ(rising, 1);
    // 1500 ms is 273 ticks, 91 past the end of the 182-tick rise, so half of the fall is left: 1 -
    // 91 / 182 = 0.5.
    EXPECT_NEAR(glview_flash_strength(&f, 1500, &rising), 1 - (273.0f - 182) / 182, 1e-5) << "half way down";
    EXPECT_EQ(rising, 0);
    EXPECT_EQ(glview_flash_strength(&f, 2001, &rising), 0.0f) << "364 ticks later it is over";
    // A refused start must leave the running flash untouched, which the check of t0 confirms: a
    // restart would have put 1500 there.
    EXPECT_EQ(glview_flash_start(&f, 364, 1500, 5, 0, 6.0f, -1), 0) << "a second flash during it is dropped";
    EXPECT_EQ(f.t0, 0) << "the first flash runs on";
    EXPECT_EQ(glview_flash_start(&f, 364, 2001, 5, 0, 6.0f, -1), 1) << "after it a new one starts";
}

TEST(GlviewFlashTest, BlocksAndTimeGoingBack)
{
    glview_flash f = {-1, 0, 0, 0};
    EXPECT_EQ(glview_flash_start(&f, 364, 100, 3, 1, 6.0f, -1), 0) << "dos: refused while a palette fade runs";
    EXPECT_EQ(glview_flash_start(&f, 364, 100, 5, 0, 6.0f, 994), 0) << "refused before the amplifier fade's end";
    // The end time itself no longer blocks: 100 is before 994 and is refused, 994 is not. The two
    // refusals left f idle, so this start has no running flash in its way.
    EXPECT_EQ(glview_flash_start(&f, 364, 994, 5, 0, 6.0f, 994), 1) << "allowed at its end";
    // A one-tick flash read at or before its start: no division by its zero lengths.
    glview_flash one = {-1, 0, 0, 0};
    // Half of one tick rounds down to 0, so both the rise and the fall of this flash have length
    // 0, and dividing the elapsed time by either would give an infinity or a NaN.
    glview_flash_start(&one, 1, 5000, 5, 0, 6.0f, -1);
    for (int32_t now : {4000, 4999, 5000, 5001}) {
        // The pointer for the rising flag may be null when the caller wants just the strength.
        float s = glview_flash_strength(&one, now, nullptr);
        EXPECT_TRUE(std::isfinite(s) && s == 0) << "strength " << s << " at " << now;
    }
    // The time went back past a running flash: a new one is not blocked by it.
    EXPECT_EQ(glview_flash_start(&f, 364, 10, 5, 0, 6.0f, -1), 1) << "the earlier time starts afresh";
}

TEST(GlviewFlashTest, TheHostPrintsStartedAndDroppedFlashes)
{
    // The host keeps its flash and palette state in globals shared by the tests of this program,
    // so the reset comes first and again at the end.
    glview_reset();
    EnvGuard env;
    env.set("KZ7_STATE_DUMP", "1");
    g_tex_kind = 5;
    testing::internal::CaptureStdout();
    red_flash(364, 1000);
    // The first flash lasts 364 ticks from 1000, that is until 3000 ms, so a start at 1200 falls
    // inside it and is reported as dropped.
    red_flash(364, 1200);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "FLASH now=1000 dur=364 in=182 back=182 from=0.00 n=0\n"
                   "FLASH_DROPPED now=1200 dur=364 n=0\n")
        << "the flash lines";
    EXPECT_GT(flash_level(1100, nullptr), 0.0f) << "the host's flash shows";
    glview_reset();
}

// The host's own machine, read through its named state: a day of 86400 s from 0 starts at night with a
// 2000 ms fade from slot 0 to slot 8; no flash while that fade runs; afterwards a 364-tick flash in the dos
// look rises 182 ticks and falls floor(182 / 6.0666666) = 30; at 18000 s dawn comes with a 15000 ms fade.
TEST(GlviewTodTest, TheHostsMachineKeepsItsNamedState)
{
    glview_reset();
    TodPalettes p({0, 4, 8});
    // The copy takes its length from the host's array, so TodPalettes must have the same number of
    // slots and bytes per slot; a smaller fixture would be read past its end.
    memcpy(g_dos_slotpal, p.slot, sizeof g_dos_slotpal);
    memcpy(g_dos_slot_ok, p.ok, sizeof g_dos_slot_ok);
    g_dos_day = 86400;
    g_dos_t0 = 0;
    g_tex_kind = 3;
    g_frame_ticks = 6.0666666f;
    // The reset comes after the inputs are in place and before the first step, so the machine
    // starts without a phase and its first evaluation sees this day and these slots.
    dos_tod_reset();
    EXPECT_EQ(g_dos_group, -1) << "no phase before the first evaluation";
    EXPECT_EQ(g_dos_evals, 0);
    EXPECT_EQ(g_dos_tod_have, 0);
    ASSERT_EQ(dos_tod_step(0), 1);
    EXPECT_EQ(g_dos_group, 3) << "night";
    EXPECT_EQ(g_dos_evals, 1);
    EXPECT_EQ(g_dos_next_eval, 10000);
    EXPECT_EQ(g_dos_fade_len, 2000);
    EXPECT_EQ(g_dos_from[7], 0) << "from slot 0";
    EXPECT_EQ(g_dos_to[7], 60) << "to slot 8";
    EXPECT_EQ(g_dos_tod_have, 1);
    red_flash(364, 1000);
    EXPECT_EQ(g_flash_t0, -1) << "refused while the palette fades";
    // The fade is ended by a step at or after its last millisecond, not by the clock alone.
    // Without this call the flash at 2500 would still find fade_len at 2000.
    ASSERT_EQ(dos_tod_step(2000), 1);
    EXPECT_EQ(g_dos_fade_len, 0) << "the fade is over";
    EXPECT_EQ(g_dos_cur[7], 60);
    red_flash(364, 2500);
    EXPECT_EQ(g_flash_t0, 2500);
    EXPECT_EQ(g_flash_in, 182.0f);
    EXPECT_EQ(g_flash_back, 30.0f);
    EXPECT_EQ(g_flash_from, 0.0f);
    EXPECT_EQ(dos_tod_step(10000), 0) << "still night: nothing new";
    EXPECT_EQ(g_dos_evals, 2);
    ASSERT_EQ(dos_tod_step(18000000), 1);
    EXPECT_EQ(g_dos_group, 0) << "dawn";
    EXPECT_EQ(g_dos_fade_len, 15000);
    EXPECT_EQ(g_dos_from[7], 60) << "from the current palette";
    EXPECT_EQ(g_dos_to[7], 40) << "to slot 4";
    // Take the day and the slots away again so that later tests find no time of day; with a day
    // length of 0 the machine writes nothing.
    g_dos_day = 0;
    memset(g_dos_slot_ok, 0, sizeof g_dos_slot_ok);
    glview_reset();
}

// ---------------------------------------------------------------------------
// The world fade

struct FadeCase {
    // The state, inputs and flash for one run of the world fade. The input struct points at flash,
    // variant_ok and hud_ok of this same object, so a copied FadeCase would go on reading the
    // original's; make a new one instead.
    glview_wfade s;
    glview_flash flash = {-1, 0, 0, 0};
    int variant_ok[20] = {};
    int hud_ok[20] = {};
    glview_wfade_in in{};
    FadeCase()
    {
        glview_wfade_reset(&s);
        // The defaults are a running mission in the kind 5 look with the amplifier off and qv_open
        // at 0, which selects the slot machine. Tests change just the inputs they are about.
        in.sim_running = in.mission = 1;
        in.tex_kind = 5;
        in.flash = &flash;
        in.variant_ok = variant_ok;
        in.hud_slot_ok = hud_ok;
        in.hud_slot = 0;
        // A full day with the start offset left at 0 puts the test's small clock values just after
        // midnight, so the slot of the day is night's 8.
        in.tod_day = 86400;
        for (int k : {0, 4, 8, 12, 17}) {
            variant_ok[k] = hud_ok[k] = 1;
        }
    }
    // Runs one step at the given time and then does the caller's part: a cancel request is carried
    // out here by setting the flash's start to -1. Without that a cancelled flash would still be
    // running at the next step.
    glview_wfade_out at(int32_t now)
    {
        in.now = now;
        // Left uninitialised, so the run itself has to set each output that the tests read, even
        // when it has nothing to show.
        glview_wfade_out out;
        glview_world_fade_run(&s, &in, &out);
        if (out.cancel_flash) {
            flash.t0 = -1;
        }
        return out;
    }
};

TEST(GlviewWorldFadeTest, QuorvaneFlashAndAmplifier)
{
    FadeCase c;
    // With qv_open set the palette stays at 12 and the level carries the amplifier, instead of one
    // HUD slot being exchanged for another.
    c.in.qv_open = 1;
    glview_wfade_out o = c.at(0);
    EXPECT_EQ(o.palette, 12) << "variant 12 at level 0";
    EXPECT_EQ(o.level, 0.0f);
    EXPECT_EQ(o.tint, GLV_TINT_NONE);
    c.in.vision = 1;
    c.in.cockpit = 1;
    o = c.at(1000);
    EXPECT_EQ(o.level, 0.0f) << "the amplifier just came on";
    EXPECT_EQ(o.tint, GLV_TINT_GREEN);
    // 497 ms at 0.182 ticks per ms is about 90.45 ticks, and over the 181-tick ramp that is a
    // level of about 0.4997.
    o = c.at(1000 + 497);
    EXPECT_NEAR(o.level, 497 * 0.182f / 181, 1e-5) << "half way up";
    o = c.at(3000);
    EXPECT_EQ(o.level, 1.0f) << "181 ticks later fully on";
    // Vision stays on here. The amplifier needs vision and cockpit together, so leaving the
    // cockpit is enough to switch it off: the tint goes at once, while the level has yet to fall.
    c.in.cockpit = 0;
    o = c.at(3100);
    EXPECT_EQ(o.level, 1.0f) << "off: it falls from where it was";
    EXPECT_EQ(o.tint, GLV_TINT_NONE);
    // The last change was at 3100, so 2000 is a step back in time. The level restarts at 0, as no
    // elapsed time can be measured from a change that has not happened yet.
    o = c.at(2000);
    EXPECT_EQ(o.level, 0.0f) << "time before the last change resets";
    glview_flash_start(&c.flash, 364, 4000, 5, 0, 6.0f, -1);
    // 500 ms is 91 of the 182 rising ticks. The flash takes over both palette and level from the
    // amplifier while it runs.
    o = c.at(4500);
    EXPECT_EQ(o.palette, 17) << "a flash shows variant 17";
    EXPECT_FLOAT_EQ(o.level, 0.5f) << "at the flash's strength";
    EXPECT_EQ(o.tint, GLV_TINT_RED) << "red while rising";
    o = c.at(5500);
    EXPECT_EQ(o.tint, GLV_TINT_NONE) << "no tint while falling";
    c.variant_ok[17] = 0;
    o = c.at(5600);
    EXPECT_EQ(o.palette, -1) << "without variant 17 only the tint";
}

TEST(GlviewWorldFadeTest, NoMissionAndTheDosLooksGiveNothing)
{
    // Each pass takes away one condition: the running simulation, the mission or the look.
    // Amplifier and flash are both on, so the missing condition is the one thing that can keep the
    // outputs empty. A new FadeCase per pass keeps state from carrying over.
    for (int which = 0; which < 3; which++) {
        FadeCase c;
        c.in.vision = c.in.cockpit = 1;
        if (which == 0) {
            c.in.sim_running = 0;
        } else if (which == 1) {
            c.in.mission = 0;
        } else {
            c.in.tex_kind = 3;
        }
        glview_flash_start(&c.flash, 364, 0, 5, 0, 6.0f, -1);
        glview_wfade_out o = c.at(100);
        EXPECT_EQ(o.palette, -1) << "case " << which;
        EXPECT_EQ(o.level, 0.0f) << "case " << which;
        EXPECT_EQ(o.tint, GLV_TINT_NONE) << "case " << which;
    }
}

TEST(GlviewWorldFadeTest, TheSlotMachineFollowsTheAmplifierAndTheFlash)
{
    FadeCase c;
    c.in.hud_slot = 8;
    glview_wfade_out o = c.at(0);
    EXPECT_EQ(o.palette, 8) << "starts on the current HUD slot";
    EXPECT_EQ(o.level, 1.0f);
    EXPECT_EQ(o.apply_slot, -1);
    // Both come on together to see which wins. The amplifier does: its fade runs from 100 to 100 +
    // 994 = 1094 and the flash started at 0 is cancelled.
    c.in.vision = c.in.cockpit = 1;
    glview_flash_start(&c.flash, 364, 0, 5, 0, 6.0f, -1);
    o = c.at(100);
    EXPECT_EQ(o.amp_fade_end, 1094) << "the amplifier blocks flashes for 994 ms";
    EXPECT_EQ(o.cancel_flash, 1) << "and cancels the running one";
    EXPECT_EQ(o.tint, GLV_TINT_GREEN);
    // apply_slot is -1 while the change is pending and holds the slot in the step that makes it,
    // so the step at 1094 is the first to report 12.
    EXPECT_EQ(c.at(1093).apply_slot, -1) << "the change waits";
    o = c.at(1094);
    EXPECT_EQ(o.apply_slot, 12) << "then slot 12";
    EXPECT_EQ(o.palette, 12);
    // A flash over the amplifier palette: red up, green down, then green.
    glview_flash_start(&c.flash, 364, 2000, 5, 0, 6.0f, -1);
    // At 2100 the flash is 18 ticks into its rise, and at 3500 it is 273 ticks in and falling. The
    // tint while falling depends on the amplifier: green with it, none without it, as the later
    // flash at 7000 shows.
    EXPECT_EQ(c.at(2100).tint, GLV_TINT_RED);
    EXPECT_EQ(c.at(3500).tint, GLV_TINT_GREEN) << "falling with the red flag";
    // Off again: the phase's slot of the day clock (0 s night, slot 8).
    c.in.vision = 0;
    o = c.at(5000);
    EXPECT_EQ(o.tint, GLV_TINT_NONE);
    // 5000 + 994 = 5994: switching off waits as long as switching on. The slot is then chosen from
    // the day clock, and not from the HUD slot the run began with.
    o = c.at(5994);
    EXPECT_EQ(o.apply_slot, 8) << "back to night's slot";
    // A flash without the amplifier: red up, nothing down.
    glview_flash_start(&c.flash, 364, 7000, 5, 0, 6.0f, -1);
    EXPECT_EQ(c.at(7100).tint, GLV_TINT_RED);
    EXPECT_EQ(c.at(8500).tint, GLV_TINT_NONE) << "falling without the red flag";
    // A target slot that has not loaded becomes 0.
    c.hud_ok[12] = 0;
    c.in.vision = 1;
    // This step starts the change and the one at 9994 completes it. The fallback to slot 0 keeps
    // the HUD off a palette that was not loaded.
    c.at(9000);
    EXPECT_EQ(c.at(9994).apply_slot, 0) << "slot 12 missing: slot 0";
    // Time going back resets to the HUD's slot.
    c.in.hud_slot = 4;
    c.in.vision = 0;
    EXPECT_EQ(c.at(100).palette, 4) << "reset to the HUD slot";
}

TEST(GlviewWorldFadeTest, TheHostAppliesTheSlotAndPrintsIt)
{
    glview_reset();
    EnvGuard env;
    env.set("KZ7_STATE_DUMP", "1");
    g_tex_kind = 5;
    g_sim_ok = g_world = 1;
    g_vision = 1;
    g_cockpit = 1;
    // Mark all slots as loaded; without slot 12 the change would end on slot 0 and the printed
    // line would differ.
    for (int k = 0; k < 20; k++) {
        g_pal_slot_ok[k] = 1;
    }
    testing::internal::CaptureStdout();
    // The order matters: the first world_fade at 0 starts the amplifier's fade and so sets the
    // block up to 994. A red_flash before that call would have found nothing to stop it.
    g_sim.now = 0;
    world_fade(nullptr);
    red_flash(364, 500);
    g_sim.now = 994;
    world_fade(nullptr);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "FLASH_DROPPED now=500 dur=364 n=0\nPALSLOT now=994 slot=12\n")
        << "a flash in the amplifier's fade is dropped, then the slot changes";
    g_sim_ok = g_world = 0;
    memset(g_pal_slot_ok, 0, sizeof g_pal_slot_ok);
    glview_reset();
}

// ---------------------------------------------------------------------------
// DOS links and the scrub patch

// A world of n parts, all of source "SRC", roots (parent -1) at index i.
struct World {
    std::vector<mech3d_part> parts;
    // Index and name are tied to the position, so a name such as P3 in printed output identifies
    // the part. Sharing one source matters too: a part with a different source is not taken into a
    // scrub group.
    explicit World(int n) : parts(static_cast<size_t>(n))
    {
        for (int i = 0; i < n; i++) {
            parts[i] = mech3d_part{};
            parts[i].parent = -1;
            parts[i].index = i;
            snprintf(parts[i].source, sizeof parts[i].source, "SRC");
            snprintf(parts[i].name, sizeof parts[i].name, "P%d", i);
        }
    }
    // The view borrows the vector's storage. Later changes to w.parts are seen through it and the
    // host's writes show up in w.parts, but the World must outlive the view and its vector must
    // not be resized.
    mech3d_repr repr()
    {
        mech3d_repr r{};
        r.parts = parts.data();
        r.part_count = static_cast<int32_t>(parts.size());
        return r;
    }
};

TEST(GlviewLinksTest, AScrubPartShowsItsGroupsOnceEach)
{
    World w(6);
    // 0 groups 1 and 3; 3 groups 4; 2 has another source; 4 groups 0 (a loop).
    w.parts[1].parent = 0;
    w.parts[3].parent = 0;
    w.parts[4].parent = 3;
    w.parts[0].parent = 4;
    w.parts[2].parent = 0;
    snprintf(w.parts[2].source, sizeof w.parts[2].source, "OTHER");
    w.parts[5].parent = 1;
    w.parts[5].type_flags = 7 << 4; // type group 7 takes no value
    mech3d_repr r = w.repr();
    int64_t scrub[6] = {};
    glview_stamps st{};
    // Counting goes on from 10. Part 0 takes 11; its highest child, 3, takes 12, and 3's child 4
    // takes 13. Part 4 leads back to 0, which already has a value, so the loop ends there. Then
    // part 1 takes 14. Parts 2 and 5 keep 0, the first for its source, the second for its type
    // group.
    glview_scrg_show(&r, 0, scrub, &st, 10);
    // The order of a walk from the last part down, depth first.
    int64_t want[6] = {11, 14, 0, 12, 13, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(scrub[i], want[i]) << "scrub value of part " << i;
    }
    EXPECT_EQ(st.issued, 4) << "four parts took a value";
    // Freeing also sets the count of issued stamps back to 0, so st can be used again below and
    // the count of 10000 is for the chain alone.
    glview_stamps_free(&st);
    // A long chain cannot overflow the stack.
    World deep(10000);
    // Each part groups the next, so the walk goes 10000 levels deep, which a recursive version
    // might not survive. Counting from 0 gives part i the value i + 1.
    for (int i = 1; i < 10000; i++) {
        deep.parts[i].parent = i - 1;
    }
    mech3d_repr d = deep.repr();
    std::vector<int64_t> s(10000);
    glview_scrg_show(&d, 0, s.data(), &st, 0);
    EXPECT_EQ(st.issued, 10000) << "every part of the chain shown";
    EXPECT_EQ(s[9999], 10000) << "the last link of the chain last";
    glview_stamps_free(&st);
}

class GlviewHostWorldTest : public testing::Test
{
  protected:
    // The fixture is for tests that aim the host's globals at their own local arrays. It resets
    // the host before each test and detaches those arrays after it.
    void SetUp() override { glview_reset(); }
    void TearDown() override
    {
        // The test body's locals are gone by the time this runs, so the globals still point at
        // dead arrays. They are cleared before glview_reset, so that the reset cannot follow any
        // of them.
        g_mech = mech3d_repr{};
        g_have_mech = 0;
        g_sim.clist = nullptr;
        g_sim.clist_count = 0;
        g_sim.units = nullptr;
        g_sim.unit_count = 0;
        g_sim.col_repr = nullptr;
        g_sim_ok = g_world = 0;
        world3d_scrg_step = 0;
        glview_reset();
    }
    void use(World &w)
    {
        // This copies the view, not the parts: the host works on w's own vector, which is why the
        // tests can read its changes back from w.parts.
        g_mech = w.repr();
        g_have_mech = 1;
    }
};

TEST_F(GlviewHostWorldTest, LinksFollowTheChangeListAndChooseTheSkyObject)
{
    World w(5);
    w.parts[0].low_density = 1;  // a scrub anchor, seq 3, shown
    w.parts[1].low_density = 1;  // grouped by 0
    w.parts[1].parent = 0;
    w.parts[2].type_flags = 9 << 4;
    w.parts[3].type_flags = 9 << 4;
    w.parts[4].type_flags = 9 << 4;
    w.parts[4].hidden = 1;
    use(w);
    // Among the three parts of type group 9, part 4 has the highest number, 9, but is hidden, so
    // part 3 with 7 wins over part 2 with 5.
    int32_t clist[5] = {3, 0, 5, 7, 9};
    g_sim.clist = clist;
    g_sim.clist_count = 5;
    g_sim.clist_next = 9;
    // The host's own stamps go on from this reading: 10 for the anchor, 11 for its group, 12 and
    // 13 for the two units, 14 for the player's model. World links hold the value shifted left by
    // 8 bits, so the anchor's is 2560.
    g_sim.clist_scrub = 3;
    combat_unit units[2] = {};
    uint8_t repr[2] = {0, 2};
    g_sim.units = units;
    g_sim.unit_count = 2;
    g_sim.col_repr = repr;
    g_sim_ok = g_world = 1;
    EnvGuard env;
    env.set("KZ7_DOS_LIST_DUMP", "1");
    testing::internal::CaptureStdout();
    dos_links_frame(nullptr);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sky object: part 3 P3 seq 7\n")
        << "the newest visible part of type group 9";
    EXPECT_EQ(w.parts[3].sky_object, 1);
    EXPECT_EQ(w.parts[2].sky_object + w.parts[4].sky_object, 0) << "the others' flags cleared";
    ASSERT_EQ(g_dlink_n, 5);
    EXPECT_EQ(g_dlink[0], 10 << 8) << "the anchor's scrub value from the counter";
    EXPECT_EQ(g_dlink[1], 11 << 8) << "its group after it";
    EXPECT_EQ(g_dlink[2], 5 << 8) << "a plain part's sequence number";
    EXPECT_EQ(g_ulink[0], 12u) << "unit 0's first link value";
    EXPECT_EQ(g_ulink[1], 13u);
    EXPECT_EQ(g_plink, 14u) << "the player's own model takes the next value, after the units'";
    EXPECT_EQ(g_sim.clist_next, 9) << "the simulation's counter is left alone";
    // One unit changes its representation and nothing else does, so exactly one new stamp, 15, may
    // be handed out. Reissuing the others would change the drawing order of things that stayed the
    // same.
    repr[1] = 1;
    dos_links_frame(nullptr);
    EXPECT_EQ(g_ulink[0], 12u) << "unchanged representation, same link";
    EXPECT_EQ(g_ulink[1], 15u) << "a new representation, a new link";
    EXPECT_EQ(g_plink, 14u) << "the player's link is kept";
    EXPECT_EQ(g_dlink[0], 10 << 8) << "an unchanged change list keeps the scrub values";
    g_sim.clist = nullptr;
    dos_links_frame(nullptr);
    EXPECT_EQ(g_dlink, nullptr) << "without a change list no links";
}

TEST_F(GlviewHostWorldTest, ThePaintersKeysFollowTheChangesOfTheSimulationAndTheHostInTurn)
{
    // Three world parts the simulation stamps and three units the host stamps,
    // changing in turn over five frames.
    World w(3);
    use(w);
    int32_t clist[3] = {1, 2, 3};
    g_sim.clist = clist;
    g_sim.clist_count = 3;
    g_sim.clist_next = 3;
    g_sim.clist_scrub = 0;
    combat_unit units[3] = {};
    uint8_t repr[3] = {0, 0, 0};
    g_sim.units = units;
    g_sim.unit_count = 3;
    g_sim.col_repr = repr;
    g_sim_ok = g_world = 1;
    // What changes before each frame, in time order: "w<part>" the simulation
    // stamps a world part, "u<unit>" a unit's representation changes.
    const std::vector<std::vector<std::string>> frames = {
        {},                 // every unit takes its first link
        {"w0"},             // a building changes after the units were given links
        {"u1", "w2"},       // a unit, then a part, between two frames
        {"w1", "u0"},
        {"u2", "w0", "u1"},
    };
    // The test's own log of changes, from which the expected order is built without using any key.
    // The first two characters name the thing; the starting entries follow the numbers 1, 2, 3 in
    // clist.
    std::vector<std::string> when; // what took the key, newest last
    std::string last_u[3];
    when = {"w0-", "w1-", "w2-"};
    for (const auto &changes : frames) {
        for (const std::string &c : changes) {
            int i = c[1] - '0';
            if (c[0] == 'w') {
                // This is how the simulation stamps a part: it raises its counter and stores the
                // new value. The host must leave that counter alone, which next_before checks.
                clist[i] = ++g_sim.clist_next;
            } else {
                repr[i] = static_cast<uint8_t>(repr[i] + 1);
            }
        }
        int32_t next_before = g_sim.clist_next;
        dos_links_frame(nullptr);
        ASSERT_EQ(g_dlink_n, 3);
        EXPECT_EQ(g_sim.clist_next, next_before) << "the simulation's counter is left alone";
        // The keys of every thing drawn, world parts and part 0 of each unit.
        std::vector<std::pair<uint64_t, std::string>> keys;
        for (int i = 0; i < 3; i++) {
            // World and unit keys come from different functions but are sorted in one list, so
            // they have to be comparable with each other.
            keys.emplace_back(draw_id_world(static_cast<uint64_t>(g_dlink[i]), i), "w" + std::to_string(i));
            keys.emplace_back(draw_id_unit(i, g_ulink[i], 0), "u" + std::to_string(i));
        }
        // The changes of this frame in their order: the simulation's during its
        // step, then the host's when the links are updated.
        for (const std::string &c : changes) {
            // World changes are logged before unit changes even if the script names the unit
            // first, because the host notices a new representation only when it updates the links.
            // {"u1", "w2"} is thus logged as w2, then u1.
            if (c[0] == 'w') {
                when.push_back(c);
            }
        }
        // Units are checked in index order, so {"u2", "w0", "u1"} is logged as w0, u1, u2. A unit
        // seen for the first time counts as changed, since it takes its first link then.
        for (int k = 0; k < 3; k++) {
            bool first = last_u[k].empty();
            bool changed = std::find(changes.begin(), changes.end(), "u" + std::to_string(k)) != changes.end();
            if (first || changed) {
                when.push_back("u" + std::to_string(k));
                last_u[k] = "u";
            }
        }
        // The newest change of each thing decides its rank.
        std::vector<std::string> want;
        // Walking back from the newest entry and keeping the first sight of each thing drops its
        // older changes. After the first frame this gives u2, u1, u0, w2, w1, w0; the stamp on w0
        // then moves it to the front.
        for (auto it = when.rbegin(); it != when.rend(); ++it) {
            std::string id = it->substr(0, 2);
            if (std::find(want.begin(), want.end(), id) == want.end()) {
                want.push_back(id);
            }
        }
        std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::vector<std::string> painted;
        for (size_t j = 0; j < keys.size(); j++) {
            painted.push_back(keys[j].second);
            if (j > 0) {
                // std::sort gives no fixed order to equal keys, so a tie could make the painter's
                // order differ between runs even where the list happens to match.
                EXPECT_NE(keys[j].first, keys[j - 1].first) << "no two keys tie: " << keys[j].second;
            }
        }
        EXPECT_EQ(painted, want) << "the painter's order (larger keys first) is the order of the last changes, "
                                    "newest first";
    }
    g_sim.units = nullptr;
    g_sim.unit_count = 0;
}

TEST(GlviewLinksTest, HostAndSimulationStampsShareOneRisingOrderWithoutTies)
{
    // The simulation's counter and the host's stamps in turn: each event is
    // either a host stamp at the counter's reading or a stamp the simulation
    // makes (++counter); every stamp, placed in the common order, must rank
    // above every earlier one.
    const char *script = "hhhsshsshhhsssshshshhhhs";
    glview_stamps st{};
    int32_t counter = 7; // stamps the mission's files gave before the first frame
    std::vector<int32_t> sim;
    std::vector<int64_t> host;
    std::vector<std::pair<char, size_t>> order; // who, index, in the order they happened
    for (const char *c = script; *c; c++) {
        if (*c == 'h') {
            host.push_back(glview_stamp_host(&st, counter));
            order.emplace_back('h', host.size() - 1);
        } else {
            // The raw counter value is kept, as the simulation knows nothing of the host's stamps;
            // glview_stamp_sim turns it into a place in the common order when it is read.
            sim.push_back(++counter);
            order.emplace_back('s', sim.size() - 1);
        }
    }
    // The simulation's stamps are placed when read, after all of it happened.
    int64_t last = glview_stamp_sim(&st, 7);
    EXPECT_EQ(last, 7) << "stamps from before any host stamp keep their value";
    std::string seen;
    for (const auto &[who, i] : order) {
        // Simulation stamps are converted after the whole script has run, so later host stamps
        // must not shift the place of an earlier one.
        int64_t v = who == 'h' ? host[i] : glview_stamp_sim(&st, sim[i]);
        EXPECT_GT(v, last) << "event " << seen.size() << " (" << who << ") ranks above every earlier stamp";
        last = v;
        seen += who;
    }
    EXPECT_EQ(seen, script);
    EXPECT_EQ(last, 7 + static_cast<int64_t>(strlen(script))) << "no gaps: one order of every stamp";
    // 0 stands for no stamp and must not be shifted by the number of host stamps, or untouched
    // parts would rise in the order.
    EXPECT_EQ(glview_stamp_sim(&st, 0), 0) << "an unstamped part stays 0";
    glview_stamps_free(&st);
    EXPECT_EQ(st.runs, 0);
    EXPECT_EQ(st.issued, 0);
}

TEST(GlviewChangeList, StartsFromTheMissionOrderAndKeepsItsStampsForTheSameWorld)
{
    msim_state s{};
    int32_t order[4] = {2, 0, 1, 3};
    s.corder = order;
    s.corder_count = 4;
    s.corder_seen = 5; // two OBJ records placed nothing
    struct step {
        int parts, rc;
        std::vector<int32_t> list;
        int next, scrub;
        const char *what;
    } steps[] = {
        {4, 0, {2, 0, 1, 3}, 5, 5, "a new list: the places in the files, the counter after all records seen"},
        {4, 0, {2, 0, 9, 3}, 9, 5, "the same world again keeps a stamp the simulation made"},
        {6, 0, {0, 0, 0, 0, 0, 0}, 5, 5, "a world of another size, not the order's: unplaced"},
        {0, -1, {}, 5, 5, "no parts, no list"},
    };
    // The steps share one state and build on each other: the second needs the list the first one
    // made, and the last one removes the list.
    for (const step &t : steps) {
        // A next of 9 marks the step that first needs a stamp made by hand. Because the part count
        // is unchanged, the start must keep both that stamp and the counter; a rebuilt list would
        // show 1 and 5 again.
        if (t.next == 9) {
            s.clist[2] = s.clist_next = 9; // a destroyed building's rubble stamped by the simulation
        }
        EXPECT_EQ(glview_clist_start(&s, t.parts), t.rc) << t.what;
        // Stops the test on a wrong length, so that the loop below cannot read past the end of the
        // list.
        ASSERT_EQ(s.clist_count, static_cast<int>(t.list.size())) << t.what;
        EXPECT_EQ(s.clist == nullptr, t.list.empty()) << t.what;
        for (size_t i = 0; i < t.list.size(); i++) {
            EXPECT_EQ(s.clist[i], t.list[i]) << t.what << ": part " << i;
        }
        EXPECT_EQ(s.clist_next, t.next) << t.what;
        EXPECT_EQ(s.clist_scrub, t.scrub) << t.what;
    }
    // The list lives in C heap memory that the state owns and the caller frees. After the last
    // step it is null, which free accepts.
    free(s.clist);
}

TEST_F(GlviewHostWorldTest, TheScrubPatchFollowsTheEye)
{
    // Part 0 is the anchor, set 50 above the ground; part 1 is grouped under it, 300 to the side;
    // part 2 is an ordinary part that must stay put.
    World w(3);
    w.parts[0].low_density = 1;
    w.parts[0].pos[1] = 50;
    w.parts[1].low_density = 1;
    w.parts[1].parent = 0;
    w.parts[1].pos[0] = 300;
    use(w);
    world3d_scrg_step = 1600;
    EnvGuard env;
    env.set("KZ7_STATE_DUMP", "1");
    testing::internal::CaptureStdout();
    // 900 already rounds to cell 1, as that cell begins at 800, yet the patch stays. The extra
    // margin keeps it from jumping to and fro when the eye hovers at a cell's edge; 950 is past
    // the margin.
    for (float x : {0.0f, 500.0f, 900.0f}) {
        scrub_follow(nullptr, x, 0);
    }
    EXPECT_EQ(w.parts[1].pos[0], 300) << "nothing moves up to 900 cm";
    scrub_follow(nullptr, 950, 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SCRG now=0 at 1600,0 piece 1600,0\n") << "one move";
    EXPECT_EQ(w.parts[0].pos[0], 1600) << "the anchor onto the cell";
    EXPECT_EQ(w.parts[0].pos[1], 0) << "and to height 0";
    // The group moves by the anchor's shift and keeps its own offset: 300 + 1600 = 1900.
    EXPECT_EQ(w.parts[1].pos[0], 1900) << "its group moved by 1600";
    EXPECT_EQ(w.parts[2].pos[0], 0) << "other parts stay";
    // Terrain textures off: the scrub parts hide and stop following.
    g_notex_world = 1;
    // An eye at 5000 would be in cell 3, so a patch that still followed would move to 4800. The
    // anchor staying at 1600 shows that hiding comes with no move.
    scrub_follow(nullptr, 5000, 0);
    EXPECT_EQ(w.parts[0].hidden + w.parts[1].hidden, 2) << "hidden";
    EXPECT_EQ(w.parts[2].hidden, 0) << "only scrub parts";
    EXPECT_EQ(w.parts[0].pos[0], 1600) << "hidden: no follow";
    g_notex_world = 0;
    testing::internal::CaptureStdout();
    scrub_follow(nullptr, -2500, 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SCRG now=0 at -3200,0 piece -3200,0\n") << "the move back";
    EXPECT_EQ(w.parts[0].hidden, 0) << "shown again";
    // -2500 / 1600 is about -1.56, which rounds to -2, and -2 * 1600 = -3200.
    EXPECT_EQ(w.parts[0].pos[0], -3200) << "-2500 is cell -2 (halves away from zero)";
}

TEST(GlviewLinksTest, CellsRoundHalvesAwayFromZero)
{
    // The rows sit on either side of the half-way points: 799 is just below half a cell and 800 is
    // exactly half. The pair 800 and -800 rules out other roundings: floor(x + 0.5) would put -800
    // in cell 0, and rounding halves to even would put both there.
    struct Row {
        float eye;
        int cell;
    } rows[] = {{0, 0}, {799, 0}, {800, 1}, {-799, 0}, {-800, -1}, {2400, 2}, {-2400, -2}, {950, 1}};
    for (const Row &r : rows) {
        EXPECT_EQ(glview_scrub_cell(r.eye, 1600), r.cell) << "eye " << r.eye;
    }
}

} // namespace
