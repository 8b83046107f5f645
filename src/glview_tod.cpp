// glview_tod -- the looks' colours and the DOS draw list per frame: time-of-day palettes, the damage flash, the world fade, the DOS link values and the scrub patch.
#include "glview.h"
#include "glview_internal.h"

#include "glr.h"
#include "mech3d.h"
#include "msim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// The DOS palette machine

// Per phase (dawn, day, dusk, night): start hour, palette slot, fade length in ticks.
static const int k_phase_hour[4] = {5, 7, 17, 19};
// Indexed by phase like the two tables beside it. Dawn and dusk share slot 4, so only three
// palettes serve the four phases.
static const int k_phase_slot[4] = {4, 0, 4, 8};
// The ticks run at 182 per second: 2730 gives 15000 ms and 3640 gives 20000 ms.
static const int k_phase_ticks[4] = {2730, 2730, 3640, 2730};
enum {
    // The world fade uses the same number both as a HUD palette slot and as an index into the
    // scene's palette variants.
    TOD_AMP_SLOT = 12,
    TOD_FLASH_SLOT = 17,
    TOD_AMP_FADE = 994,     // ms
    TOD_FIRST_FADE = 2000,  // ms
    TOD_EVAL_EVERY = 10000, // ms
};

void glview_tod_reset(glview_tod *t)
{
    memset(t, 0, sizeof *t);
    // No phase chosen yet. Real phases are 0 to 3, so the first evaluation always sees a change.
    t->group = -1;
}

// Finds the first phase whose start lies after s and returns the one before it, wrapping to night.
// With day 86400 an hour is 3600, so s = 20000 is past 18000 but short of 25200 and gives 0, dawn.
// s = 1000 is before dawn and gives 3.
int glview_tod_phase(int s, int day)
{
    int hour = day / 24;
    for (int p = 0; p < 4; p++) {
        if (s < k_phase_hour[p] * hour) {
            return p == 0 ? 3 : p - 1;
        }
    }
    return 3;
}

// Only arms the fade: cur stays as it is until glview_tod_run blends it. Callers may pass t->cur
// as the start, so a fade that interrupts another goes on from the colours now shown.
static void tod_fade_to(glview_tod *t, const uint8_t *from, const uint8_t *to, int32_t now, int32_t len)
{
    // A source that already is t->from needs no copy, and memcpy must not be given overlapping
    // blocks.
    if (from != t->from) {
        memcpy(t->from, from, 768);
    }
    memcpy(t->to, to, 768);
    t->fade_t0 = now;
    t->fade_len = len;
}

// Step 1: the light amplifier's palette, on entering, while on and on leaving.
// 1 while the amplifier holds the palette (the time of day waits).
static int tod_amplifier(glview_tod *t, const glview_tod_in *in, int32_t now)
{
    if (in->vision == 1 && in->slot_ok[TOD_AMP_SLOT]) {
        if (!t->amp) {
            t->amp = 1;
            tod_fade_to(t, t->evals > 0 ? t->cur : in->slot[0], in->slot[TOD_AMP_SLOT], now, TOD_AMP_FADE);
            // Counts as an evaluation, so the first real one afterwards fades from the current
            // colours and not from slot 0.
            t->evals = std::max(t->evals, 1);
        }
        // Pushed on every frame the amplifier is on. After it goes off, the phase is therefore not
        // evaluated until ten seconds after the last such frame, which leaves the fade back time
        // to finish.
        t->next_eval = now + TOD_EVAL_EVERY;
        return 1;
    }
    if (t->amp) {
        t->amp = 0;
        // The group was kept while the amplifier was on, so the fade returns to the last phase
        // chosen, or to slot 0 if there was none.
        int slot = t->group >= 0 ? k_phase_slot[t->group] : 0;
        tod_fade_to(t, t->cur, in->slot[slot], now, TOD_AMP_FADE);
    }
    return 0;
}

// Step 2: the phase of the day, at most once per evaluation period.
static void tod_evaluate(glview_tod *t, const glview_tod_in *in, int32_t now)
{
    // The test on day also protects the modulo below from a zero divisor.
    if (in->day <= 0 || now < t->next_eval) {
        return;
    }
    t->next_eval = now + TOD_EVAL_EVERY;
    // A negative offset counts back from the end of the day.
    int64_t s = (static_cast<int64_t>(now / 1000) + in->t0) % in->day;
    if (s < 0) {
        s += in->day;
    }
    int phase = glview_tod_phase(static_cast<int>(s), in->day);
    // Must be read before the count goes up. An evaluation counts even when its phase has no
    // palette loaded, so a later one then starts from cur.
    int first = t->evals == 0;
    t->evals++;
    // With the palette missing, group stays unchanged and the next evaluation tries the phase
    // again.
    if (phase == t->group || !in->slot_ok[k_phase_slot[phase]]) {
        return;
    }
    t->group = phase;
    const uint8_t *to = in->slot[k_phase_slot[phase]];
    if (first) {
        tod_fade_to(t, in->slot[0], to, now, TOD_FIRST_FADE);
    } else {
        tod_fade_to(t, t->cur, to, now, k_phase_ticks[phase] * 1000 / 182);
    }
}

// Returns 1 when cur was computed anew, which includes the last frame of a fade, and 0 when no
// fade is running and cur can be kept.
int glview_tod_run(glview_tod *t, const glview_tod_in *in, int32_t now)
{
    if (!tod_amplifier(t, in, now)) {
        tod_evaluate(t, in, now);
    }
    if (t->fade_len <= 0) {
        return 0;
    }
    // The clamp holds the start colours if the clock went back and makes the last step land
    // exactly on the target.
    int32_t e = std::clamp(now - t->fade_t0, 0, t->fade_len);
    for (int i = 0; i < 768; i++) {
        // Integer blend that truncates towards the start value: from 10 to 20 at 500 of 2000 ms
        // adds 5000 / 2000 = 2 and gives 12. The longest fade, 20000 ms times 255, still fits in
        // 32 bits.
        t->cur[i] = static_cast<uint8_t>(t->from[i] + e * (t->to[i] - t->from[i]) / t->fade_len);
    }
    t->have = 1;
    // Cleared only after the blend, so the exact target has been written to cur before the fade
    // counts as over.
    if (e >= t->fade_len) {
        t->fade_len = 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The damage flash

float glview_flash_strength(const glview_flash *f, int32_t now, int *rising)
{
    if (rising) {
        *rising = 0;
    }
    if (f->t0 < 0) {
        return 0;
    }
    // A time before the start (the clock went back) is no flash: the phases
    // below then never divide by a zero length.
    float e = static_cast<float>(now - f->t0) * 0.182f;
    if (e < 0) {
        return 0;
    }
    // Rises from the starting strength to 1. With from 0 and in 50, 100 ms are 18.2 ticks and give
    // 0.364. A zero in never passes this test, so it is never a divisor.
    if (e < f->in) {
        if (rising) {
            *rising = 1;
        }
        return f->from + (1 - f->from) * e / f->in;
    }
    // Falls from 1 to 0 over back ticks. Since e has reached in here, passing the test means back
    // is above zero.
    if (e - f->in < f->back) {
        return 1 - (e - f->in) / f->back;
    }
    return 0;
}

// Returns 1 when a new flash was started and 0 when it was refused, in which case f is left
// untouched. A flash still running is never restarted, and fades of the palette block new ones
// too.
int glview_flash_start(glview_flash *f, int dur, int32_t now, int tex_kind, int dos_fading, float frame_ticks,
                       int32_t amp_fade_end)
{
    if (f->t0 >= 0) {
        float e = static_cast<float>(now - f->t0) * 0.182f;
        // A negative e means the clock went back. The old flash then no longer counts and does not
        // block the new one.
        if (e >= 0 && f->in + f->back > e) {
            return 0;
        }
    }
    int h = dur / 2;
    float back;
    if (tex_kind != 3) {
        // For these looks the block is a time limit that the world fade sets when it changes its
        // target palette. Below zero there is no limit.
        if (amp_fade_end >= 0 && now < amp_fade_end) {
            return 0;
        }
        back = static_cast<float>(h);
    } else {
        if (dos_fading) {
            return 0;
        }
        // Here the fall is half the duration divided by the frame length and rounded down, at
        // least 1. With h 45 and frames of 6 ticks, 7.5 becomes 7. Without a frame length it is
        // 20.
        double q = frame_ticks > 0 ? h / static_cast<double>(frame_ticks) : 20.0;
        back = static_cast<float>(std::max(std::floor(q), 1.0));
    }
    // Reads the strength of the old flash, so it has to run before t0, in and back are
    // overwritten.
    f->from = glview_flash_strength(f, now, nullptr);
    f->t0 = now;
    f->in = static_cast<float>(h);
    f->back = back;
    return 1;
}

// ---------------------------------------------------------------------------
// The world fade

void glview_wfade_reset(glview_wfade *s)
{
    memset(s, 0, sizeof *s);
    s->amp_t = -1;
    // Here -1 means no slot or no time set. Slot 0 and time 0 are real values, so the memset alone
    // would not do.
    s->cur = s->target = -1;
    s->next = -1;
    s->flash_seen = -1;
    s->last = -1;
}

// Step 2: the amplifier's fade level at now, after recording a change of on.
static float wfade_amp_level(glview_wfade *s, int on, int32_t now)
{
    // The clock went back: forget the old fade. If the amplifier is on, the change test below then
    // starts a new one from 0.
    if (s->amp_t >= 0 && now < s->amp_t) {
        s->amp_on = 0;
        s->amp_from = 0;
        s->amp_t = -1;
    }
    auto level = [&]() {
        if (s->amp_t < 0) {
            return 0.0f;
        }
        float target = s->amp_on ? 1.0f : 0.0f;
        // A linear step that takes 181 ticks, about 994 ms, and then stays at the target.
        float k = std::min(static_cast<float>(now - s->amp_t) * 0.182f / 181.0f, 1.0f);
        return s->amp_from + (target - s->amp_from) * k;
    };
    if (on != s->amp_on) {
        // level() reads amp_t and amp_on, so it must be called before they change. Switched off
        // after 500 ms, the fade starts down from 91 / 181, about 0.5, without a jump.
        s->amp_from = level();
        s->amp_t = now;
        s->amp_on = on;
    }
    return level();
}

// Picks the slot to end up in and when to switch to it. Only target and next change here: cur
// follows in wfade_slots once the time has come.
static void wfade_retarget(glview_wfade *s, const glview_wfade_in *in, int amp, glview_wfade_out *out)
{
    if (amp) {
        s->target = TOD_AMP_SLOT;
    } else {
        // Widened first because now * 182 passes 32 bits after a little over three hours. A now of
        // 181000 ms counts as 182 seconds.
        int64_t secs = static_cast<int64_t>(in->now) * 182 / 181000 + in->tod_start;
        s->target = glview_tod_slot(static_cast<int>(secs), in->tod_day);
    }
    // Anything outside 0 to 19, or a slot without a palette, falls back to slot 0, so target is
    // always a valid index for cur later.
    if (s->target < 0 || s->target >= 20 || !in->hud_slot_ok[s->target]) {
        s->target = 0;
    }
    s->next = in->now + TOD_AMP_FADE;
    out->amp_fade_end = s->next;
    out->cancel_flash = 1;
}

// Step 5: the palette-slot machine of the quorvane textures without their archive.
static void wfade_slots(glview_wfade *s, const glview_wfade_in *in, int amp, glview_wfade_out *out)
{
    int32_t now = in->now;
    // Starts over on the first run, after the clock went back or when no slot is set, taking the
    // HUD's present slot as the one in force.
    if (!s->slot_set || (s->last >= 0 && now < s->last) || s->cur < 0) {
        s->slot_set = 1;
        s->amp_seen = 0;
        s->flash_seen = -1;
        s->next = -1;
        s->red = 0;
        s->cur = s->target = in->hud_slot >= 0 && in->hud_slot < 20 ? in->hud_slot : 0;
        if (amp) {
            wfade_retarget(s, in, amp, out);
        }
    }
    const glview_flash *f = in->flash;
    // A change of the amplifier wins over a flash. It cancels the running one, so the flash branch
    // is skipped for this frame.
    if (amp != s->amp_seen) {
        wfade_retarget(s, in, amp, out);
    } else {
        if (f->t0 >= 0 && f->t0 != s->flash_seen && !out->cancel_flash) {
            s->flash_seen = f->t0;
            // Has to be worked out before next is overwritten below: it is set only if the
            // amplifier's slot is in force and no switch is pending. It makes the falling half of
            // the flash green.
            s->red = s->cur == TOD_AMP_SLOT && s->next < 0;
            // A new flash moves the pending switch to its own end. With in and back both 50, 100
            // ticks are 549 ms after t0.
            s->next = f->t0 + static_cast<int32_t>((f->in + f->back) * 1000.0f / 182.0f);
        }
        if (s->next >= 0 && now >= s->next) {
            s->next = -1;
            // The caller is told of a slot only when it really changes. After a plain flash cur
            // already equals target and nothing is applied.
            if (s->cur != s->target) {
                s->cur = s->target;
                out->apply_slot = s->cur;
            }
        }
    }
    s->amp_seen = amp;
    int rising = 0;
    // The caller clears a cancelled flash only after this run, so its strength must be ignored
    // here or it would tint one more frame.
    float fl = out->cancel_flash ? 0 : glview_flash_strength(f, now, &rising);
    out->palette = in->variant_ok[s->cur] ? s->cur : -1;
    out->level = 1;
    if (fl > 0) {
        out->tint = rising ? GLV_TINT_RED : s->red ? GLV_TINT_GREEN : GLV_TINT_NONE;
    } else {
        out->tint = amp ? GLV_TINT_GREEN : GLV_TINT_NONE;
    }
}

void glview_world_fade_run(glview_wfade *s, const glview_wfade_in *in, glview_wfade_out *out)
{
    // These defaults mean no fade and nothing for the caller to apply. They also stand when the
    // function returns early.
    out->palette = -1;
    out->level = 0;
    out->tint = GLV_TINT_NONE;
    out->apply_slot = -1;
    out->cancel_flash = 0;
    out->amp_fade_end = -1;
    if (!in->sim_running || !in->mission) {
        return;
    }
    int amp = in->vision == 1 && in->cockpit;
    // Runs before the look is tested, so the level stays in step with the amplifier even in looks
    // that do not use it.
    float amp_level = wfade_amp_level(s, amp, in->now);
    if (in->tex_kind == 3) {
        s->last = in->now;
        return;
    }
    if (in->qv_open) {
        int rising = 0;
        // A flash takes precedence over the amplifier's fade. Both use the level as the blend,
        // while the slot machine below sets it to 1 and switches whole palettes.
        float fl = glview_flash_strength(in->flash, in->now, &rising);
        if (fl > 0) {
            out->palette = in->variant_ok[TOD_FLASH_SLOT] ? TOD_FLASH_SLOT : -1;
            out->level = fl;
            out->tint = rising ? GLV_TINT_RED : GLV_TINT_NONE;
        } else {
            out->palette = in->variant_ok[TOD_AMP_SLOT] ? TOD_AMP_SLOT : -1;
            out->level = amp_level;
            out->tint = amp ? GLV_TINT_GREEN : GLV_TINT_NONE;
        }
    } else if (in->tex_kind == 5) {
        wfade_slots(s, in, amp, out);
    }
    s->last = in->now;
}

// ---------------------------------------------------------------------------
// The host's machines and their hand-over

static glview_tod g_dtod;
static glview_flash g_flash = {-1, 0, 0, 0};
static glview_wfade g_wfade;
static int32_t g_amp_fade_end = -1; // ms; a flash is refused before it
// These references are other names for fields of g_dtod and g_flash: writing through them changes
// the machines directly.
uint8_t (&g_dos_from)[768] = g_dtod.from;
uint8_t (&g_dos_to)[768] = g_dtod.to;
int32_t &g_dos_fade_len = g_dtod.fade_len;
int &g_dos_group = g_dtod.group;
int32_t &g_dos_next_eval = g_dtod.next_eval;
int &g_dos_evals = g_dtod.evals;
int &g_dos_tod_have = g_dtod.have;
int32_t &g_flash_t0 = g_flash.t0;
float &g_flash_in = g_flash.in;
float &g_flash_back = g_flash.back;
float &g_flash_from = g_flash.from;
// A copy, not a reference: it changes only when dos_tod_step reports new colours or tod_reset
// clears it.
uint8_t g_dos_cur[768];
int g_dos_cur_ok;

int dos_tod_step(int32_t now)
{
    // Filled by position, so the order here must match the order in which glview_tod_in declares
    // its fields.
    glview_tod_in in = {g_dos_slotpal, g_dos_slot_ok, g_dos_day, g_dos_t0, g_vision};
    int changed = glview_tod_run(&g_dtod, &in, now);
    if (changed) {
        memcpy(g_dos_cur, g_dtod.cur, sizeof g_dos_cur);
        g_dos_cur_ok = g_dtod.have;
    }
    return changed;
}

void dos_tod_reset(void)
{
    // Leaves the published copy g_dos_cur as it was, unlike tod_reset, which clears it too.
    glview_tod_reset(&g_dtod);
}

float flash_level(int32_t now, int *rising)
{
    return glview_flash_strength(&g_flash, now, rising);
}

void red_flash(int dur, int32_t now)
{
    // Matters only for texture kind 3. The other looks are held back by g_amp_fade_end.
    int fading = g_dtod.fade_len > 0;
    int dump = env_set("KZ7_STATE_DUMP");
    if (!glview_flash_start(&g_flash, dur, now, g_tex_kind, fading, g_frame_ticks, g_amp_fade_end)) {
        if (dump) {
            printf("FLASH_DROPPED now=%d dur=%d n=%d\n", now, dur, g_flash_n);
        }
        return;
    }
    if (dump) {
        printf("FLASH now=%d dur=%d in=%.0f back=%.0f from=%.2f n=%d\n", now, dur, static_cast<double>(g_flash.in),
               static_cast<double>(g_flash.back), static_cast<double>(g_flash.from), g_flash_n);
    }
}

void world_fade(glr_renderer *r)
{
    // Indexed by the GLV_TINT values, so the rows must keep their order.
    static const float k_tint[3][3] = {{0, 0, 0}, {1, 8 / 255.0f, 8 / 255.0f}, {0, 1, 8 / 255.0f}};
    glview_wfade_in in{};
    in.sim_running = g_sim_ok;
    in.mission = g_world;
    in.vision = g_vision;
    in.cockpit = g_cockpit;
    in.tex_kind = g_tex_kind;
    in.qv_open = g_qv != nullptr;
    in.now = g_sim.now;
    in.flash = &g_flash;
    in.variant_ok = g_scene.variant_ok;
    in.hud_slot = g_ck.hudslot;
    in.hud_slot_ok = g_pal_slot_ok;
    in.tod_start = g_tod_start;
    in.tod_day = g_tod_day;
    glview_wfade_out out{};
    glview_world_fade_run(&g_wfade, &in, &out);
    // The fade run only asks for the cancel and does not touch the flash itself. Without this step
    // the old flash would come back on the next frame.
    if (out.cancel_flash) {
        g_flash.t0 = -1;
    }
    if (out.amp_fade_end >= 0) {
        g_amp_fade_end = out.amp_fade_end;
    }
    if (out.apply_slot >= 0) {
        hud_slot(out.apply_slot);
        if (env_set("KZ7_STATE_DUMP")) {
            printf("PALSLOT now=%d slot=%d\n", g_sim.now, out.apply_slot);
        }
    }
    glr_set_world_fade(r, out.palette >= 0 ? g_scene.variant[out.palette] : nullptr, out.level,
                       out.tint != GLV_TINT_NONE ? k_tint[out.tint] : nullptr);
}

// ---------------------------------------------------------------------------
// DOS links

// The link values the scene list reads: per world part and per unit 0..63.
uint64_t g_ulink[64];
// Zero means that no stamp has been given yet. Stamps start at 1 or above.
uint64_t g_plink;
const int64_t *g_dlink;
int g_dlink_n;
static int64_t *g_dlink_tab;   // link value per world part
static int64_t *g_dlink_scrg;  // scrub value per world part
static int g_dlink_cap;
static int g_urepr[64];        // the last collision representation code per unit
static const int32_t *g_links_clist; // the change list seen last
static int g_links_count, g_links_next, g_links_ready;
// The links' own stamps, ordered with the simulation's without writing its
// counter back: the simulation's record (and its state hash) stays the same
// whichever look draws it.
static glview_stamps g_link_stamps;

// Gives a stamp above all simulation stamps up to sim_counter. Each run keeps the counter reading
// and the total issued by its end. From a reading of 10 the first two stamps are 11 and 12.
// Simulation stamp 10 stays 10, and simulation stamp 11 becomes 13.
int64_t glview_stamp_host(glview_stamps *st, int32_t sim_counter)
{
    int64_t stamp = static_cast<int64_t>(sim_counter) + st->issued + 1;
    if (st->runs > 0 && st->at[st->runs - 1] >= sim_counter) {
        // The same reading (a counter never runs back): the run grows.
        stamp = static_cast<int64_t>(st->at[st->runs - 1]) + st->issued + 1;
        st->upto[st->runs - 1] = ++st->issued;
        return stamp;
    }
    if (st->runs == st->cap) {
        int cap = st->cap ? st->cap * 2 : 64;
        int32_t *at = static_cast<int32_t *>(realloc(st->at, sizeof(int32_t) * static_cast<size_t>(cap)));
        if (at) {
            st->at = at;
        }
        int64_t *upto = at ? static_cast<int64_t *>(realloc(st->upto, sizeof(int64_t) * static_cast<size_t>(cap)))
                           : nullptr;
        // The capacity goes up only when both arrays have grown. If one fails, the old capacity
        // still holds for both.
        if (upto) {
            st->upto = upto;
            st->cap = cap;
        }
    }
    if (st->runs < st->cap) {
        st->at[st->runs] = sim_counter;
        st->upto[st->runs] = st->issued + 1;
        st->runs++;
    } else if (st->runs > 0) {
        // No room for a new run: the stamp joins the last one, still above every
        // stamp before it, only possibly below a simulation stamp made since.
        stamp = static_cast<int64_t>(st->at[st->runs - 1]) + st->issued + 1;
        st->upto[st->runs - 1] = st->issued + 1;
    }
    st->issued++;
    return stamp;
}

int64_t glview_stamp_sim(const glview_stamps *st, int32_t s)
{
    // Zero or less marks a part without a place and must not be lifted among the stamped ones.
    if (s <= 0) {
        return s;
    }
    // The host stamps taken while the counter read below s come before it.
    int lo = 0, hi = st->runs;
    // Finds how many runs were read below s. The readings rise strictly, because a new run is
    // opened only for a counter above the last one.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (st->at[mid] < s) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return static_cast<int64_t>(s) + (lo > 0 ? st->upto[lo - 1] : 0);
}

void glview_stamps_free(glview_stamps *st)
{
    free(st->at);
    free(st->upto);
    *st = glview_stamps{};
}

// Prepares the change list for a world with this many parts. Returns 0 when a list is ready and -1
// for no parts or no memory.
int glview_clist_start(msim_state *s, int parts)
{
    if (parts <= 0) {
        free(s->clist);
        s->clist = nullptr;
        s->clist_count = 0;
        return -1;
    }
    if (s->clist && s->clist_count == parts) {
        return 0; // the same world again: its stamps stay
    }
    int32_t *list = static_cast<int32_t *>(calloc(static_cast<size_t>(parts), sizeof(int32_t)));
    // The old list is freed only after this succeeds, so a failed allocation leaves the state as
    // it was.
    if (!list) {
        return -1;
    }
    free(s->clist);
    s->clist = list;
    s->clist_count = parts;
    // Parts start with their place in the mission's files; the counter goes on
    // after the last place given, and scrub anchors placed so far are shown.
    int32_t top = s->corder_seen > 0 ? s->corder_seen : 0;
    // Places are taken over only if they were recorded for the same number of parts. Places {3, 0,
    // 7} with corder_seen 5 give 7 for both the counter and the scrub limit.
    if (s->corder && s->corder_count == parts) {
        for (int i = 0; i < parts; i++) {
            list[i] = s->corder[i] > 0 ? s->corder[i] : 0;
            top = std::max(top, list[i]);
        }
    }
    s->clist_next = top;
    s->clist_scrub = top;
    return 0;
}

static int type_group(const mech3d_part &p)
{
    return static_cast<int>((p.type_flags >> 4) & 15);
}

void glview_scrg_show(const mech3d_repr *world, int k, int64_t *scrub, glview_stamps *st, int32_t sim_counter)
{
    int n = world->part_count;
    if (k < 0 || k >= n) {
        return;
    }
    // Depth first in the order of a recursive walk (a part's groups from the
    // last part down), each part once however the data's groups loop.
    char *seen = static_cast<char *>(calloc(static_cast<size_t>(n), 1));
    int *stack = static_cast<int *>(malloc(sizeof(int) * static_cast<size_t>(n)));
    if (!seen || !stack) {
        free(seen);
        free(stack);
        return;
    }
    int top = 0;
    stack[top++] = k;
    seen[k] = 1;
    while (top > 0) {
        const mech3d_part &p = world->parts[stack[--top]];
        // Parts of group 7 get no stamp themselves, but their children are still walked.
        if (type_group(p) != 7) {
            scrub[&p - world->parts] = glview_stamp_host(st, sim_counter);
        }
        for (int j = 0; j < n; j++) {
            const mech3d_part &q = world->parts[j];
            // An index identifies a part only within its source, so both must match. Marking on
            // push keeps a part from entering twice, and so the stack never needs more than n
            // places.
            if (!seen[j] && q.parent == p.index && strcmp(q.source, p.source) == 0) {
                seen[j] = 1;
                stack[top++] = j;
            }
        }
    }
    free(seen);
    free(stack);
}

void dos_scrg_show(int k)
{
    if (g_dlink_scrg && k < g_dlink_n) {
        glview_scrg_show(&g_mech, k, g_dlink_scrg, &g_link_stamps, g_sim.clist_next);
    }
}

static void links_drop(void)
{
    free(g_dlink_tab);
    free(g_dlink_scrg);
    g_dlink_tab = g_dlink_scrg = nullptr;
    g_dlink_cap = g_dlink_n = 0;
    // It points into the table just freed, so it must be cleared along with it.
    g_dlink = nullptr;
    g_links_ready = 0;
}

// Step 1: the tables follow the world's part count; 0, or -1 without tables.
static int links_grow(int n)
{
    if (n == g_dlink_n && g_dlink_tab) {
        return 0;
    }
    if (n > g_dlink_cap) {
        int64_t *a = static_cast<int64_t *>(realloc(g_dlink_tab, sizeof(int64_t) * static_cast<size_t>(n)));
        if (a) {
            // Stored at once, because realloc has already released the old block. If the second
            // table fails, links_drop then frees the right one.
            g_dlink_tab = a;
        }
        int64_t *b = a ? static_cast<int64_t *>(realloc(g_dlink_scrg, sizeof(int64_t) * static_cast<size_t>(n)))
                       : nullptr;
        if (!a || !b) {
            links_drop();
            return -1;
        }
        g_dlink_scrg = b;
        g_dlink_cap = n;
    }
    g_dlink_n = n;
    // Forces a rescan, which also zeroes the scrub table. realloc leaves the added entries
    // undefined.
    g_links_ready = 0;
    return 0;
}

// Step 2: the scrub anchors shown and the sky object chosen again.
static void links_rescan(const int32_t *seq, int n)
{
    memset(g_dlink_scrg, 0, sizeof(int64_t) * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        const mech3d_part &p = g_mech.parts[i];
        // Only parts without a parent count as anchors; their groups are reached through the walk.
        // A place above the scrub limit, or none at all, is passed over.
        if (p.low_density && p.parent < 0 && seq[i] > 0 && seq[i] <= g_sim.clist_scrub) {
            dos_scrg_show(i);
        }
    }
    int sky = -1;
    for (int i = 0; i < n; i++) {
        const mech3d_part &p = g_mech.parts[i];
        // The visible part of group 9 with the highest place wins. On a tie the earlier part
        // stays.
        if (type_group(p) == 9 && !p.hidden && (sky < 0 || seq[i] > seq[sky])) {
            sky = i;
        }
    }
    int changed = 0;
    for (int i = 0; i < n; i++) {
        int want = i == sky;
        if (g_mech.parts[i].sky_object != want) {
            g_mech.parts[i].sky_object = want;
            changed = 1;
        }
    }
    if (sky >= 0 && env_set("KZ7_DOS_LIST_DUMP")) {
        printf("sky object: part %d %s seq %d\n", sky, g_mech.parts[sky].name, seq[sky]);
    }
    // The world is handed to the renderer again only if some flag really changed, not on every
    // rescan.
    if (changed) {
        world_to_renderer();
    }
}

void dos_links_frame(glr_renderer *r)
{
    if (!g_world || !g_sim_ok || !g_have_mech || !g_sim.clist || g_sim.clist_count <= 0) {
        g_dlink = nullptr;
        glr_set_dos_links(r, nullptr, 0);
        return;
    }
    int n = g_mech.part_count;
    if (n <= 0 || links_grow(n) != 0) {
        g_dlink = nullptr;
        glr_set_dos_links(r, nullptr, 0);
        return;
    }
    // The change list covers the parts the simulation knows; the rest read 0.
    static int32_t *seq;
    static int seq_cap;
    if (n > seq_cap) {
        int32_t *s = static_cast<int32_t *>(realloc(seq, sizeof(int32_t) * static_cast<size_t>(n)));
        if (!s) {
            links_drop();
            glr_set_dos_links(r, nullptr, 0);
            return;
        }
        seq = s;
        seq_cap = n;
    }
    for (int i = 0; i < n; i++) {
        seq[i] = i < g_sim.clist_count ? g_sim.clist[i] : 0;
    }
    // Any move of the counter or change of list calls for a rescan. It must come before the table
    // is filled, since that loop reads the scrub values.
    if (!g_links_ready || g_sim.clist != g_links_clist || g_sim.clist_count != g_links_count ||
        g_sim.clist_next != g_links_next) {
        links_rescan(seq, n);
        g_links_clist = g_sim.clist;
        g_links_count = g_sim.clist_count;
        g_links_next = g_sim.clist_next;
        g_links_ready = 1;
    }
    for (int i = 0; i < n; i++) {
        // The later of the simulation's stamp and the scrub stamp decides. The shift leaves the
        // low eight bits zero: 13 becomes 3328.
        g_dlink_tab[i] = std::max(glview_stamp_sim(&g_link_stamps, seq[i]), g_dlink_scrg[i]) << 8;
    }
    g_dlink = g_dlink_tab;
    glr_set_dos_links(r, g_dlink_tab, n);
    int units = std::min(unit_count(), 64);
    for (int k = 0; k < units; k++) {
        int code = msim_unit_repr(&g_sim, k);
        // A unit gets a new stamp only when its representation code changes, which moves it behind
        // everything stamped so far.
        if (code != g_urepr[k]) {
            g_urepr[k] = code;
            g_ulink[k] = static_cast<uint64_t>(glview_stamp_host(&g_link_stamps, g_sim.clist_next));
        }
    }
    // The player's own model takes one link value of its own, after the units'.
    if (g_plink == 0) {
        g_plink = static_cast<uint64_t>(glview_stamp_host(&g_link_stamps, g_sim.clist_next));
    }
}

// ---------------------------------------------------------------------------
// The scrub patch

static const mech3d_part *g_scrub_parts; // the world part array the grid refers to
static int g_scrub_hidden = -1;          // the hidden state last applied, -1 none
static int g_scrub_cell[2];
static int g_scrub_centre[2];            // cm

int glview_scrub_cell(float eye, int c)
{
    int64_t e = sat_int(eye);
    int64_t twice = 2 * static_cast<int64_t>(c);
    // Rounds to the nearest cell, halves away from zero, alike on both sides. With c 100, 149
    // gives 1, 150 gives 2 and -150 gives -2. c must be above zero.
    return static_cast<int>(e >= 0 ? (2 * e + c) / twice : -((-2 * e + c) / twice));
}

// Moves the scrub parts (and the animated groups of the anchor's source) to cells (cx, cz).
static void scrub_move(int c, int cx, int cz)
{
    const mech3d_part *anchor = nullptr;
    const mech3d_part *first = nullptr;
    for (int i = 0; i < g_mech.part_count; i++) {
        const mech3d_part &p = g_mech.parts[i];
        if (p.low_density) {
            first = first ? first : &p;
            if (!anchor && p.parent < 0) {
                anchor = &p;
            }
        }
    }
    int64_t tx = static_cast<int64_t>(c) * cx, tz = static_cast<int64_t>(c) * cz;
    int32_t d[3];
    if (anchor) {
        // The offsets are fixed before any part moves, because the loop below shifts the anchor
        // itself. The anchor lands on the cell's centre at height 0.
        d[0] = static_cast<int32_t>(tx - anchor->pos[0]);
        d[1] = -anchor->pos[1];
        d[2] = static_cast<int32_t>(tz - anchor->pos[2]);
    } else {
        // Without an anchor the last centre is the reference, and the height stays as it is.
        d[0] = static_cast<int32_t>(tx - g_scrub_centre[0]);
        d[1] = 0;
        d[2] = static_cast<int32_t>(tz - g_scrub_centre[1]);
    }
    char source[sizeof anchor->source] = "";
    if (anchor) {
        memcpy(source, anchor->source, sizeof source);
    }
    for (int i = 0; i < g_mech.part_count; i++) {
        mech3d_part &p = g_mech.parts[i];
        if (p.low_density) {
            for (int a = 0; a < 3; a++) {
                p.pos[a] += d[a];
            }
        }
    }
    if (g_sim_ok && g_sim.paths && anchor) {
        // The animation paths get the same offset as the parts, or the animated groups would stay
        // behind at the old place.
        world3d_paths_shift(g_sim.paths, &g_mech, source, static_cast<float>(d[0]), static_cast<float>(d[1]),
                            static_cast<float>(d[2]));
    }
    g_scrub_centre[0] = static_cast<int>(tx);
    g_scrub_centre[1] = static_cast<int>(tz);
    g_scrub_cell[0] = cx;
    g_scrub_cell[1] = cz;
    if (env_set("KZ7_STATE_DUMP")) {
        printf("SCRG now=%d at %d,%d piece %d,%d\n", g_sim.now, g_scrub_centre[0], g_scrub_centre[1],
               first ? first->pos[0] : 0, first ? first->pos[2] : 0);
    }
}

void scrub_follow(glr_renderer *, float ex, float ez)
{
    int c = world3d_scrg_step;
    if (!g_have_mech || !g_mech.parts || c <= 0) {
        return;
    }
    // Another array means a newly loaded world whose patch has not been moved, so the cell and
    // centre start again at 0.
    if (g_mech.parts != g_scrub_parts) {
        g_scrub_parts = g_mech.parts;
        g_scrub_hidden = -1;
        g_scrub_cell[0] = g_scrub_cell[1] = 0;
        g_scrub_centre[0] = g_scrub_centre[1] = 0;
    }
    int dirty = 0;
    int hide = g_notex_world != 0;
    // The -1 set for a new array matches neither state, so the flag is written to the parts at
    // least once per world.
    if (hide != g_scrub_hidden) {
        g_scrub_hidden = hide;
        for (int i = 0; i < g_mech.part_count; i++) {
            if (g_mech.parts[i].low_density) {
                g_mech.parts[i].hidden = hide;
            }
        }
        if (hide) {
            world_to_renderer();
            return;
        }
        dirty = 1;
    }
    if (hide) {
        return;
    }
    // A little more than half a cell, so an eye at the border does not move the patch back and
    // forth. With c 800 the border is at 400 but the limit is 450: an eye at 420 leaves the patch
    // where it is.
    float l = static_cast<float>((c + c / 8) / 2);
    if (std::fabs(ex - static_cast<float>(g_scrub_centre[0])) > l ||
        std::fabs(ez - static_cast<float>(g_scrub_centre[1])) > l) {
        int cx = glview_scrub_cell(ex, c), cz = glview_scrub_cell(ez, c);
        if (cx != g_scrub_cell[0] || cz != g_scrub_cell[1]) {
            scrub_move(c, cx, cz);
            dirty = 1;
        }
    }
    // One hand-over covers both a change of visibility and a move in the same frame.
    if (dirty) {
        world_to_renderer();
    }
}

void tod_reset(void)
{
    glview_tod_reset(&g_dtod);
    g_flash = glview_flash{-1, 0, 0, 0};
    glview_wfade_reset(&g_wfade);
    g_amp_fade_end = -1;
    memset(g_dos_cur, 0, sizeof g_dos_cur);
    g_dos_cur_ok = 0;
    links_drop();
    memset(g_ulink, 0, sizeof g_ulink);
    g_plink = 0;
    // No code has been seen yet, so the first frame stamps each unit whose code is not -1.
    std::fill(g_urepr, g_urepr + 64, -1);
    g_links_clist = nullptr;
    g_links_count = g_links_next = 0;
    // The count of issued stamps starts again at zero, so stored values from before must go as
    // well: they would rank above the new ones.
    glview_stamps_free(&g_link_stamps);
    g_scrub_parts = nullptr;
    g_scrub_hidden = -1;
    g_scrub_cell[0] = g_scrub_cell[1] = 0;
    g_scrub_centre[0] = g_scrub_centre[1] = 0;
}
