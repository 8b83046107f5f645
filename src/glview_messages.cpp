// glview_messages -- the HUD message lines, the voice and radio queues, the sound hooks, start-up and object-loop sounds, status messages.
#include "glview.h"
#include "glview_internal.h"

#include "datapath.h"
#include "le.h"
#include "mek.h"
#include "msim.h"
#include "portcfg.h"
#include "prj.h"
#include "sfx.h"
#include "sim.h"
#include "wincompat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Shared helpers

// The simulation's radio cut-off (the mission's end was announced) is set and reached.
static int radio_cut(void)
{
    // Zero means that no end was announced; without this test the cut-off would hold from the
    // first frame, since any clock value of 0 or more passes the comparison.
    return g_sim.end_message_at != 0 && g_sim.now >= g_sim.end_message_at;
}

static int lower_ch(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Compares at most n characters ignoring case, as strncmp does.
static int name_cmp(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        int x = lower_ch(static_cast<unsigned char>(a[i])), y = lower_ch(static_cast<unsigned char>(b[i]));
        // Equal characters that are both 0 end the two names: the difference returned is 0 and
        // nothing behind the terminator is read.
        if (x != y || x == 0) {
            return x - y;
        }
    }
    return 0;
}

// Gives the record id of a sound in the archive's SNDS type, or -1 when there is no archive, no
// such type or no positive id.
int sound_named(const char *name)
{
    int type = g_models ? prj_find_type(g_models, "SNDS") : -1;
    if (type < 0) {
        return -1;
    }
    int id = prj_find_id(g_models, type, name);
    return id > 0 ? id : -1;
}

// ---------------------------------------------------------------------------
// Message lines

void hud_message_ex(const char *text, int ticks, int prio)
{
    int32_t now = g_sim.now;
    int line = -1;
    glv_msg_line *l = g_msg_line;
    // A line is free once the clock has reached its end time; a free first line is preferred to a
    // free second one.
    if (!(now < l[0].end)) {
        line = 0;
    } else if (!(now < l[1].end)) {
        line = 1;
    } else if (prio < l[0].prio) {
        // Both lines are taken and the text ranks below the first line, so it may replace just the
        // second, at equal priority or higher. Over lines of 100 and 50 a new 50 takes the second;
        // over 100 and 100 it is dropped.
        line = l[1].prio <= prio ? 1 : -1;
    } else if (prio < l[1].prio) {
        line = 0;
    } else if (l[0].prio != l[1].prio) {
        // From here the text ranks at least as high as both lines, so the lower-ranked line gives
        // way.
        line = l[0].prio < l[1].prio ? 0 : 1;
    } else {
        // At equal priority the line that would stay longer is replaced, and the one nearer its
        // end runs out its time; a tie goes to the first line.
        line = l[1].end > l[0].end ? 1 : 0;
    }
    if (line < 0) {
        return;
    }
    snprintf(l[line].text, sizeof l[line].text, "%s", text ? text : "");
    l[line].prio = prio;
    // The end saturates at the clock's range: a very long message stays rather than wrapping to the past.
    const int64_t end = now + static_cast<int64_t>(ticks) * 1000 / 182;
    // A tick is 1/182 s and the clock counts milliseconds: 364 ticks last 2000 ms, 1820 last 10000
    // ms. The product is formed in 64 bits because cc_message can pass INT32_MAX ticks.
    l[line].end = static_cast<int32_t>(end > INT32_MAX ? INT32_MAX : end < INT32_MIN ? INT32_MIN : end);
    g_msg_t = 1.0f;
    if (env_set("KZ7_STATE_DUMP")) {
        printf("MSG now=%d %s\n", static_cast<int>(now), l[line].text);
    }
}

// Reads a line without testing its time: an expired text is still returned, and the caller must
// compare the end with the clock. For a bad index the outputs stay unset.
const char *msg_line(int line, int32_t *end, int *prio)
{
    if (line < 0 || line > 1) {
        return nullptr;
    }
    *end = g_msg_line[line].end;
    *prio = g_msg_line[line].prio;
    return g_msg_line[line].text;
}

// ---------------------------------------------------------------------------
// Voice queue

enum {
    VQ_MAX = 16,
    VQ_ROWS = 139,
};

// One spoken message: a voice, then an optional suffix that completes it. Zero means that this
// half is absent; at least one half is set, because hud_message_v2 shows a message without either
// as text.
struct vq_entry {
    int voice, suffix, prio;
};
// Waiting entries stand in descending priority, equal ones in order of arrival. While g_vq_phase
// is not 0, entry 0 is the one being heard and keeps its place whatever its priority.
static vq_entry g_vq[VQ_MAX];
static int g_vq_n;
static int g_vq_phase;  // 0 nothing playing, 1 the head's voice, 2 its suffix
// Holds the announcement time already handled rather than a flag, so a different end time triggers
// a new cut.
static int32_t g_vq_cut_done;
static int32_t g_vq_last_now;

// The voice's priority and copy limit (-1 none) from the sound table; ids 181 and
// 226, whose table priority is the mixer's default, keep -1 here.
static void vq_rule(int voice, int *prio, int *limit)
{
    *prio = -1;
    *limit = -1;
    // The binary search relies on the table rows being in ascending id order and on VQ_ROWS
    // matching their number. A row that can't be read ends the search with both defaults of -1.
    int lo = 0, hi = VQ_ROWS - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int id = 0, p = 0, lim = 0;
        if (sfx_table_row(mid, &id, &p, &lim) != 0) {
            return;
        }
        if (id == voice) {
            *prio = voice == 181 || voice == 226 ? -1 : p;
            *limit = lim;
            return;
        }
        if (id < voice) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
}

static void vq_remove_head(void)
{
    if (g_vq_n > 0) {
        memmove(g_vq, g_vq + 1, (g_vq_n - 1) * sizeof g_vq[0]);
        g_vq_n--;
    }
    // The next entry becomes the head and hasn't been started yet, so the phase must go back to 0
    // along with the removal.
    g_vq_phase = 0;
}

// Where a request goes in the queue, or -1 when it is dropped.
static int vq_slot(int voice, int suffix, int prio, int limit)
{
    if (g_vq_n >= VQ_MAX) {
        return -1;
    }
    int copies = 0;
    // A playing head is skipped: it doesn't count as a waiting copy, and no request, however
    // urgent, is placed before it.
    for (int i = g_vq_phase != 0 ? 1 : 0; i < g_vq_n; i++) {
        const vq_entry &e = g_vq[i];
        // A queued entry counts as a copy if it has the same voice and either no suffix or the
        // same one. With a limit of 2, two copies may wait and a third request is dropped.
        if (voice && e.voice == voice && (e.suffix == 0 || e.suffix == suffix)) {
            copies++;
            // A voice without a copy limit allows no second copy.
            if (limit < 0 || copies >= limit) {
                if (env_set("KZ7_STATE_DUMP")) {
                    printf("VQDROP now=%d voice=%d suffix=%d\n", static_cast<int>(g_sim.now), voice, suffix);
                }
                return -1;
            }
        }
        // Going in before the first lower priority keeps equal priorities in order of arrival.
        // Stopping the count here misses no copy, since entries of one voice share one priority
        // and stand ahead of this point.
        if (e.prio < prio) {
            return i;
        }
    }
    return g_vq_n;
}

void hud_message_v2(const char *msg, int voice, int suffix)
{
    // Negative numbers count as absent, so the tests below need to deal with zero alone.
    voice = voice < 0 ? 0 : voice;
    suffix = suffix < 0 ? 0 : suffix;
    char text[96];
    snprintf(text, sizeof text, "%s", msg ? msg : "");
    size_t n = strlen(text);
    // Text that goes with a voice or suffix gets a closing full stop when it lacks one and the
    // buffer has room for the stop and the terminator, which means up to 94 characters.
    if (n > 0 && text[n - 1] != '.' && (voice || suffix) && n + 1 < sizeof text) {
        text[n] = '.';
        text[n + 1] = '\0';
    }
    if (env_set("KZ7_STATE_DUMP")) {
        if (suffix) {
            printf("MSGV now=%d voice=%d %s +%d\n", static_cast<int>(g_sim.now), voice, text, suffix);
        } else {
            printf("MSGV now=%d voice=%d %s\n", static_cast<int>(g_sim.now), voice, text);
        }
    }
    // After the cut-off neither text nor voice is accepted. The trace above comes first, so it
    // also lists messages that are dropped here.
    if (radio_cut()) {
        return;
    }
    if (!voice && !suffix) {
        hud_message_ex(text, 364, 50);
        return;
    }
    // When the voice can't be heard, its text is shown instead, for 1820 ticks (10 s) rather than
    // the 2 s of a plain message. An audible voice shows no text unless KZ7_VOICE_TEXT is set.
    if (!sfx_voice_audible(g_sfx, voice ? voice : suffix)) {
        hud_message_ex(text, 1820, 50);
        return;
    }
    if (env_set("KZ7_VOICE_TEXT")) {
        hud_message_ex(text, 1820, 50);
    }
    int prio = -1, limit = -1;
    // A message with just a suffix has no table row to follow and keeps priority -1, behind the
    // voices that have a real one.
    if (voice) {
        vq_rule(voice, &prio, &limit);
    }
    int at = vq_slot(voice, suffix, prio, limit);
    if (at < 0) {
        return;
    }
    // Opens a gap at the chosen place. vq_slot refuses a full queue, so the entry moved up last
    // still lands inside the array.
    memmove(g_vq + at + 1, g_vq + at, (g_vq_n - at) * sizeof g_vq[0]);
    g_vq[at] = {voice, suffix, prio};
    g_vq_n++;
    g_sim.voice_busy = 1;
    // Draining at once lets the message start in this call if the mixer is idle and nothing ranks
    // before it.
    vq_drain();
}

// Once per cut-off: a playing low-priority voice is cut, only priority 80 and more stay.
static void vq_cut(void)
{
    if (!radio_cut() || g_vq_cut_done == g_sim.end_message_at) {
        return;
    }
    g_vq_cut_done = g_sim.end_message_at;
    // The head is handled apart from the rest because it is sounding: the mixer must stop the half
    // now playing, the voice in phase 1 or the suffix in phase 2, before the entry goes.
    if (g_vq_phase != 0 && g_vq_n > 0 && g_vq[0].prio < 80) {
        sfx_stop_voice(g_sfx, g_vq_phase == 1 ? g_vq[0].voice : g_vq[0].suffix);
        vq_remove_head();
    }
    // Compacting in place keeps the order. A playing head of priority 80 or more stays at index 0,
    // so g_vq_phase still describes it.
    int kept = 0;
    for (int i = 0; i < g_vq_n; i++) {
        if (g_vq[i].prio >= 80) {
            g_vq[kept++] = g_vq[i];
        }
    }
    g_vq_n = kept;
}

void vq_drain(void)
{
    // A clock lower than at the last call means that time was set back; what is queued belongs to
    // the earlier run and is dropped with its state.
    if (g_sim.now < g_vq_last_now) {
        g_vq_n = 0;
        g_vq_phase = 0;
        g_vq_cut_done = 0;
    }
    g_vq_last_now = g_sim.now;
    if (!g_sfx) {
        return;
    }
    // The cut comes before the busy test, since it has to silence a voice that is still playing.
    vq_cut();
    if (g_vq_n == 0 || sfx_voice_busy(g_sfx)) {
        return;
    }
    // The mixer is idle, so the half started last has ended. After a voice its suffix follows
    // directly, without the radio test below, so that a waiting clip can't split a message in two.
    if (g_vq_phase == 1) {
        if (g_vq[0].suffix) {
            sfx_play_voice(g_sfx, g_vq[0].suffix, 0.9f);
            g_vq_phase = 2;
            return;
        }
        vq_remove_head();
    } else if (g_vq_phase == 2) {
        vq_remove_head();
    }
    // Waiting radio clips go before voices under priority 80; a voice of 80 or more doesn't wait
    // for them.
    if (g_vq_n == 0 || (g_radio_waiting > 0 && g_vq[0].prio < 80)) {
        return;
    }
    if (g_vq[0].voice) {
        sfx_play_voice(g_sfx, g_vq[0].voice, 0.9f);
        g_vq_phase = 1;
    } else {
        sfx_play_voice(g_sfx, g_vq[0].suffix, 0.9f);
        g_vq_phase = 2;
    }
}

int vq_count(void)
{
    return g_vq_n;
}

int vq_entry_at(int i, int *voice, int *suffix)
{
    if (i < 0 || i >= g_vq_n) {
        // An entry without a priority reports -1, so a bad index needs a different value, -2.
        return -2;
    }
    *voice = g_vq[i].voice;
    *suffix = g_vq[i].suffix;
    return g_vq[i].prio;
}

// ---------------------------------------------------------------------------
// Radio queue

enum {
    RADIO_MAX = 8,
    RADIO_NAME = 11,
    RADIO_GAP_MS = 1200,
};

struct radio_entry {
    char name[RADIO_NAME + 1];
    int prio;
};
static radio_entry g_rq[RADIO_MAX];
static int g_rq_n;
static int g_rq_cut_done;
// Starts far in the past so that the first clip needn't wait: at clock 0 the gap is already 100000
// ms, more than RADIO_GAP_MS.
static int32_t g_rq_busy_at = -100000;
static uint8_t *g_rq_pcm;  // the clip last played from a file
// Snapshots taken at the start of on_radio, before it queues or plays a clip: the number of clips
// waiting, and the same number plus one while the mixer's voice is busy.
int g_radio_waiting, g_radio_qn;

int voice_busy(void)
{
    return g_radio_qn > 0 || g_vq_n > 0;
}

static void radio_drop_low(void)
{
    int kept = 0;
    for (int i = 0; i < g_rq_n; i++) {
        if (g_rq[i].prio >= 80) {
            g_rq[kept++] = g_rq[i];
        }
    }
    g_rq_n = kept;
}

static void radio_queue(const char *clip)
{
    if (env_set("KZ7_RADIO_TRACE")) {
        fprintf(stderr, "radio %s\n", clip);
    }
    // A clip that finds the queue full is dropped without notice.
    if (g_rq_n >= RADIO_MAX) {
        return;
    }
    int i = g_rq_n++;
    snprintf(g_rq[i].name, sizeof g_rq[i].name, "%s", clip);
    // Clips queued while the mission is ending get 80, the least priority that radio_drop_low
    // keeps at the cut-off.
    g_rq[i].prio = g_sim.ending ? 80 : 50;
    // Clips of one series (the same five leading characters) play in name order.
    while (i > 0 && name_cmp(g_rq[i - 1].name, g_rq[i].name, 5) == 0 &&
           name_cmp(g_rq[i - 1].name, g_rq[i].name, sizeof g_rq[i].name) > 0) {
        // One step of an insertion sort. With ABCDE1 and ABCDE3 waiting, a new ABCDE2 changes
        // places once and stops behind ABCDE1. A clip of another series ends the walk, so
        // different series keep their order of arrival.
        radio_entry t = g_rq[i - 1];
        g_rq[i - 1] = g_rq[i];
        g_rq[i] = t;
        i--;
    }
}

// The disc folder of the radio clip files, looked up once per run.
static char g_rq_disc[PORTCFG_PATH];
static int g_rq_disc_state; // 0 not yet, 1 found, -1 none

// A clip not in the archive: "VALDRIC/<NAME>.SFL" through the data roots (the disc copy
// or its image), else in the disc folder, decoded as SFLX.
static void radio_play_file(const char *name)
{
    char rel[64];
    snprintf(rel, sizeof rel, "VALDRIC/%s.SFL", name);
    for (char *c = rel; *c; c++) {
        *c = static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - ('a' - 'A') : *c);
    }
    uint8_t *data = nullptr;
    size_t size = 0;
    if (dp_read_file(rel, &data, &size) != 0) {
        // The lookup runs on the first miss in the data roots. A failure is kept as -1, so later
        // clips don't search again.
        if (g_rq_disc_state == 0) {
            g_rq_disc_state = glview_disc_dir(g_rq_disc, sizeof g_rq_disc) == 0 ? 1 : -1;
        }
        char path[PORTCFG_PATH + 64];
        if (g_rq_disc_state != 1 || dp_resolve_in(g_rq_disc, rel, path, sizeof path) != 0 ||
            kz7_read_file(path, 64u << 20, &data, &size) != 0) {
            return;
        }
    }
    uint8_t *pcm = nullptr;
    int len = size > 14 ? sfx_decode_sflx(data, size, &pcm) : -1;
    free(data);
    if (len <= 0 || !pcm) {
        free(pcm);
        return;
    }
    // The old clip is stopped before its buffer is freed, because the mixer plays from that
    // memory. The new buffer then belongs to g_rq_pcm until the next clip from a file or
    // messages_reset.
    if (g_rq_pcm) {
        sfx_stop_pcm(g_sfx, g_rq_pcm);
        free(g_rq_pcm);
    }
    g_rq_pcm = pcm;
    sfx_play_pcm_voice(g_sfx, pcm, len, 1.0f);
}

static void radio_play_head(void)
{
    // Points into the queue's first entry, so on_radio may shift the queue only after this
    // function has returned.
    const char *name = g_rq[0].name;
    int type = prj_find_type(g_models, "SNDS");
    int id = type >= 0 ? prj_find_id(g_models, type, name) : -1;
    if (env_set("KZ7_STATE_DUMP")) {
        printf("RADIO now=%d %s id=%d\n", static_cast<int>(g_sim.now), name, id);
    }
    // An archived clip plays by its id; any other name is looked for as a file.
    if (id > 0) {
        sfx_play_voice(g_sfx, id, 1.0f);
    } else {
        radio_play_file(name);
    }
}

void on_radio(void *, const char *clip)
{
    if (!clip && !g_sfx) {
        // Without a mixer no clip ever plays (its text was shown instead), and
        // a queued clip would keep the radio busy, and a won mission's ending
        // waiting, for good: the per-frame drain drops what was queued.
        g_rq_n = 0;
    }
    int busy = g_sfx ? sfx_voice_busy(g_sfx) : 0;
    // Both counts are refreshed before anything changes below. vq_drain reads the first to let the
    // radio go ahead, and voice_busy reads the second.
    g_radio_waiting = g_rq_n;
    g_radio_qn = g_rq_n + (busy ? 1 : 0);
    if (!g_rq_cut_done && radio_cut()) {
        g_rq_cut_done = 1;
        radio_drop_low();
    }
    // A call with a clip just queues it; playing is left to the calls without a clip.
    if (clip) {
        radio_queue(clip);
        return;
    }
    if (!g_sfx || busy) {
        // Keeps the last time the mixer was seen busy, from which the pause between clips is
        // measured.
        g_rq_busy_at = g_sim.now;
        return;
    }
    // A clip starts 1200 ms after the last busy moment at the earliest: busy at 5000, next start
    // from 6200.
    if (g_rq_n == 0 || !g_models || g_sim.now - g_rq_busy_at < RADIO_GAP_MS) {
        return;
    }
    radio_play_head();
    memmove(g_rq, g_rq + 1, (g_rq_n - 1) * sizeof g_rq[0]);
    g_rq_n--;
}

int radio_count(void)
{
    return g_rq_n;
}

const char *radio_at(int i)
{
    return i >= 0 && i < g_rq_n ? g_rq[i].name : nullptr;
}

void on_radio_msg(void *, const char *clip, const char *text)
{
    // The text stands in for the clip when there is no mixer or the voices are off, or goes with
    // it on request.
    if (text && text[0] && (!g_sfx || g_voice_off || env_set("KZ7_VOICE_TEXT"))) {
        int n = static_cast<int>(strlen(text));
        char line[96];
        // Up to 50 characters are shown whole with a full stop added; longer text is cut to its
        // first 51 characters without one.
        snprintf(line, sizeof line, "%.*s%s", n <= 50 ? n : 51, text, n <= 50 ? "." : "");
        hud_message_ex(line, 1820, 50);
    }
    if (clip && clip[0]) {
        on_radio(nullptr, clip);
    }
}

void cc_message(void *, const char *text, int32_t v)
{
    // A negative value is a display time in ticks at priority 100: -364 shows the text for 2 s.
    // INT32_MIN has no positive counterpart, so it becomes the longest time.
    if (v < 0) {
        hud_message_ex(text, v == INT32_MIN ? INT32_MAX : -v, 100);
    } else if (v >> 16) {
        // The low 16 bits are the voice and the high bits the suffix: 3145782 is 48 * 65536 + 54,
        // voice 54 followed by suffix 48.
        hud_message_v2(text, v & 0xffff, v >> 16);
    } else if (v > 0) {
        hud_message_v2(text, v, 0);
    } else {
        hud_message_v(text);
    }
}

// ---------------------------------------------------------------------------
// Sound hooks

static int g_bldc = -2; // the id of "MECBLDC1", -2 before the lookup

void on_sound(void *, int id, const float *pos)
{
    // An id of -1 stands for MECBLDC1. The lookup runs once; a missing sound is stored as -1,
    // which differs from the -2 of "not looked up" and is caught by the test below.
    if (id == -1) {
        if (g_bldc == -2) {
            g_bldc = sound_named("MECBLDC1");
        }
        id = g_bldc;
    }
    if (id <= 0) {
        return;
    }
    if (pos) {
        int cockpit = snd_cockpit();
        snd_at(id, pos, id == 259, id == 247 ? !cockpit : cockpit);
    } else {
        sfx_play(g_sfx, id, 0.8f, 0.0f);
    }
}

static void player_pos(float pos[3])
{
    pos[0] = static_cast<float>(g_pl.origin[0]);
    // The height comes from jet_y because origin[1] is copied from it only near the end of
    // move_after and can lag behind it during a frame.
    pos[1] = g_sim.player_unit.jet_y;
    pos[2] = static_cast<float>(g_pl.origin[2]);
}

void on_shot(void *, int kind, int owner, int first, float, float)
{
    int sound = combat_weapon_sound(kind);
    if (env_set("KZ7_SFX_TRACE")) {
        fprintf(stderr, "shot w=%d owner=%d first=%d snd=%d sfx=%p\n", kind, owner, first, sound,
                static_cast<void *>(g_sfx));
    }
    // A weapon may report several shots for one firing; the one marked first makes the sound.
    if (!first || sound <= 0 || !g_sfx) {
        return;
    }
    float pos[3];
    if (owner < 0) {
        // In this view the shot plays without a position, and its mount sets the stereo side: 2
        // and 5 to one side, 4 and 6 to the other, the rest in the middle.
        if (g_cockpit && g_camode == 0) {
            int m = g_sim.shot_mount;
            float pan = m == 2 || m == 5 ? -0.25f : m == 4 || m == 6 ? 0.265625f : 0.0f;
            sfx_play(g_sfx, sound, 0.4f, pan);
            return;
        }
        player_pos(pos);
        snd_at(sound, pos, 1, g_snd_ok ? g_snd_pit : 0);
    } else if (owner < g_sim.unit_count && g_sim.mechs && g_sim.units) {
        pos[0] = static_cast<float>(g_sim.mechs[owner].repr.origin[0]);
        pos[1] = g_sim.units[owner].jet_y;
        pos[2] = static_cast<float>(g_sim.mechs[owner].repr.origin[2]);
        snd_at(sound, pos, 1, snd_cockpit());
    }
}

int ui_click(void)
{
    if (g_sfx && g_sim_ok && !g_sim.player_unit.dead && startup_over()) {
        sfx_play(g_sfx, 220, 0.8f, 0.0f);
    }
    // The result is 1 whether or not a click was heard, so callers can't use it to tell if the
    // sound played.
    return 1;
}

// ---------------------------------------------------------------------------
// Start-up sounds

static int g_startup_done;

// Units that power up audibly: not hostile-and-unfriendly, awake, of a powered class.
static int startup_unit(int k)
{
    const world3d_actor &a = g_sim.mechs[k];
    if ((a.alliance == 1 && !a.friendly) || (g_sim.asleep && g_sim.asleep[k])) {
        return 0;
    }
    int c = a.gp_value;
    return c == 1 || c == 2 || c == 4 || c == 5 || c == 8;
}

void start_up_sounds(void)
{
    if (g_startup_done || !g_world || !g_sim_ok) {
        return;
    }
    // Set before the mixer test, so the start-up counts as done for this run even when there is
    // nothing to play it.
    g_startup_done = 1;
    if (!g_sfx) {
        return;
    }
    float at[3];
    player_pos(at);
    int half = !snd_cockpit();
    snd_at(247, at, 0, half);
    int log = env_set("KZ7_SFX_LOG");
    for (int k = 0; g_sim.mechs && k < g_sim.unit_count; k++) {
        if (!startup_unit(k)) {
            continue;
        }
        const world3d_actor &a = g_sim.mechs[k];
        float pos[3] = {static_cast<float>(a.repr.origin[0]), static_cast<float>(a.repr.origin[1]),
                        static_cast<float>(a.repr.origin[2])};
        // Units with valid simulation data use their simulated height; the others keep the height
        // of their model.
        if (g_sim.units && g_sim.unit_valid && g_sim.unit_valid[k]) {
            pos[1] = g_sim.units[k].jet_y;
        }
        if (log) {
            float dx = pos[0] - at[0], dz = pos[2] - at[2];
            fprintf(stderr, "SFXLOG start-up %s class %d alliance %d friendly %d at %.0f m\n", a.model_name,
                    a.gp_value, a.alliance, a.friendly, static_cast<double>(std::sqrt(dx * dx + dz * dz) / 100.0f));
        }
        snd_at(247, pos, 0, half);
    }
}

// ---------------------------------------------------------------------------
// Object loops

enum {
    OBJ_CHANNELS = 8,
    OBJ_TASKS = 4096,
    OBJ_MAX_TASKS = 64,
};
// Playback rates from 90 to 108 percent of 11025 Hz in steps of about 2 percent. obj_rand picks
// one for each run, so that a repeated loop doesn't sound the same every time.
static const int OBJ_SND_RATE[10] = {9922, 10143, 10364, 10584, 10804, 11025, 11246, 11466, 11686, 11907};

// A playing loop and its sample buffer. The channel owns the buffer, and obj_stop is where both
// are given up.
struct obj_channel {
    int task; // -1 free
    uint8_t *pcm;
    int len;
};
// Free channels must start at -1, because 0 is a valid task number.
static obj_channel g_obj[OBJ_CHANNELS] = {{-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0},
                                          {-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0}};
// The play count last seen for each task; a different count in obj_sounds means that the task has
// run again.
static int g_obj_runs[OBJ_TASKS];
// Marks tasks whose sound failed to load, so they aren't read again at every run. The marks last
// until the world changes or messages_reset.
static uint8_t g_obj_bad[OBJ_TASKS];
static const void *g_obj_world;
static uint32_t g_obj_rng = 625341585u;

static int obj_rand(void)
{
    g_obj_rng = g_obj_rng * 1103515245u + 12345u;
    // Uses the upper half of the generator's state, whose bits vary better than the low ones, and
    // reduces it to an index into OBJ_SND_RATE.
    return static_cast<int>((g_obj_rng >> 16) % 10);
}

static void obj_stop(obj_channel &c)
{
    if (c.pcm) {
        sfx_stop_pcm(g_sfx, c.pcm);
        free(c.pcm);
    }
    c = {-1, nullptr, 0};
}

// Extracts 8-bit mono samples from a RIFF WAVE in memory. The result is the number of samples, and
// the caller must free the buffer; on failure it is -1 and the output is null.
int riff_pcm8(const uint8_t *d, size_t size, uint8_t **out)
{
    *out = nullptr;
    if (!d || size < 12 || memcmp(d, "RIFF", 4) != 0 || memcmp(d + 8, "WAVE", 4) != 0) {
        return -1;
    }
    int channels = 0, bits = 0, format = 0;
    uint32_t rate = 0;
    size_t at = 12;
    // The subtraction can't wrap: a step is taken only when it fits in what remains, so the offset
    // stays within the size.
    while (size - at >= 8) {
        uint32_t n = le_u32(d + at + 4);
        const uint8_t *body = d + at + 8;
        size_t left = size - at - 8;
        if (n > left) {
            return -1;
        }
        if (memcmp(d + at, "fmt ", 4) == 0 && n >= 16) {
            format = le_u16(body);
            channels = le_u16(body + 2);
            rate = le_u32(body + 4);
            bits = le_u16(body + 14);
        } else if (memcmp(d + at, "data", 4) == 0) {
            // The format fields start at zero, so a data chunk that comes before its format chunk
            // is refused here, along with compressed, 16-bit or multichannel sound.
            if (format != 1 || bits != 8 || rate == 0 || (channels != 1 && channels != 2)) {
                return -1;
            }
            size_t frames = n / static_cast<size_t>(channels);
            if (frames == 0 || frames > 0x7fffffff) {
                return -1;
            }
            uint8_t *pcm = static_cast<uint8_t *>(malloc(frames));
            if (!pcm) {
                return -1;
            }
            for (size_t i = 0; i < frames; i++) {
                // Stereo is mixed down to the mean of both sides, rounded down: 100 and 151 give
                // 125.
                pcm[i] = channels == 1 ? body[i] : static_cast<uint8_t>((body[2 * i] + body[2 * i + 1]) >> 1);
            }
            *out = pcm;
            return static_cast<int>(frames);
        }
        // Chunks are padded to an even length.
        size_t step = 8 + static_cast<size_t>(n) + (n & 1);
        if (step > size - at) {
            break;
        }
        at += step;
    }
    return -1;
}

// The task's loop sound: a PCM RIFF record, else SFLX. The length, or -1.
static int obj_load(const char *name, uint8_t **pcm)
{
    *pcm = nullptr;
    prj_record rec = {};
    if (prj_read_named(g_models, "SNDS", name, &rec) != PRJ_OK) {
        return -1;
    }
    int len = riff_pcm8(rec.data, rec.size, pcm);
    if (len < 0) {
        len = sfx_decode_sflx(rec.data, rec.size, pcm);
    }
    // The record can go now because both decoders put their result in a buffer of its own.
    prj_record_free(&rec);
    if (len <= 0) {
        free(*pcm);
        *pcm = nullptr;
        return -1;
    }
    return len;
}

// Called with -1 it finds a free channel, since that is the task number of an unused one.
static obj_channel *obj_channel_of(int task)
{
    for (obj_channel &c : g_obj) {
        if (c.task == task) {
            return &c;
        }
    }
    return nullptr;
}

static void obj_task(const world3d_sound &t, const float at[3], float yaw)
{
    obj_channel *c = obj_channel_of(t.task);
    float dx = at[0] - t.pos[0], dy = at[1] - t.pos[1], dz = at[2] - t.pos[2];
    float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    int m = static_cast<int>(d / 100.0f);
    // Loudness falls with the square of the distance in metres: 100 at the source, 75 at 250 m, 1
    // at 499 m. Testing 499 first also keeps the square from overflowing.
    int loud = m > 499 ? 0 : 100 - m * m / 2500;
    // Beyond the task's range or the audible distance a playing loop is stopped, which frees its
    // channel for a nearer one.
    if (d > static_cast<float>(t.range) || loud <= 0) {
        if (c) {
            obj_stop(*c);
        }
        return;
    }
    int rate = OBJ_SND_RATE[obj_rand()];
    if (!c && !g_obj_bad[t.task]) {
        c = obj_channel_of(-1);
        // With all eight channels taken this run stays silent. The task isn't marked bad and tries
        // again at its next run.
        if (!c) {
            return;
        }
        char name[sizeof t.name + 1];
        snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof t.name), t.name);
        uint8_t *pcm = nullptr;
        int len = obj_load(name, &pcm);
        if (len < 0) {
            g_obj_bad[t.task] = 1;
            return;
        }
        *c = {t.task, pcm, len};
        // The loop starts at level 0; the level and pan set just below make it audible, so it
        // isn't heard at a wrong volume first.
        sfx_play_pcm_objloop(g_sfx, pcm, len, rate, 0.0f);
    }
    if (!c) {
        return;
    }
    // The 0 to 100 loudness is scaled by 0.8 and a quarter, so a loop at 250 m plays at 0.75 * 0.8
    // * 0.25 = 0.15.
    sfx_pcm_level(g_sfx, c->pcm, static_cast<float>(loud) / 100.0f * 0.8f * 0.25f, sfx_pos_pan(dx, dz, yaw));
    sfx_pcm_rate(g_sfx, c->pcm, rate);
    if (env_set("KZ7_SFX_LOG")) {
        fprintf(stderr, "LOOPLOG task %d %.*s run %d vol %d rate %d\n", t.task, static_cast<int>(sizeof t.name),
                t.name, t.plays, loud, rate);
    }
}

void obj_sounds(void)
{
    const void *world = g_sim_ok ? g_sim.paths : nullptr;
    // The path data's address identifies the world. When it changes, or the mixer is gone, old
    // task numbers mean nothing, so loops, run counts and bad marks are all cleared.
    if (world != g_obj_world || !g_sfx) {
        for (obj_channel &c : g_obj) {
            obj_stop(c);
        }
        memset(g_obj_runs, 0, sizeof g_obj_runs);
        memset(g_obj_bad, 0, sizeof g_obj_bad);
        g_obj_world = world;
        if (!g_sfx) {
            return;
        }
    }
    if (!world || !g_models) {
        return;
    }
    world3d_sound tasks[OBJ_MAX_TASKS];
    int n = world3d_paths_sounds(g_sim.paths, tasks, OBJ_MAX_TASKS);
    n = n < 0 ? 0 : n > OBJ_MAX_TASKS ? OBJ_MAX_TASKS : n;
    for (obj_channel &c : g_obj) {
        int seen = 0;
        // A loop whose task is no longer listed is stopped here, because obj_task is called just
        // for listed tasks.
        for (int i = 0; i < n && c.task >= 0 && !seen; i++) {
            seen = tasks[i].task == c.task;
        }
        if (c.task >= 0 && !seen) {
            obj_stop(c);
        }
    }
    float at[3], yaw = 0.0f;
    snd_listener(at, &yaw);
    for (int i = 0; i < n; i++) {
        const world3d_sound &t = tasks[i];
        // The range test must come first, as the task number indexes g_obj_runs. An unchanged
        // count means no new run, and the loop keeps its last level and rate.
        if (t.task < 0 || t.task >= OBJ_TASKS || t.plays == g_obj_runs[t.task]) {
            continue;
        }
        // A count going from 0 to 1 is recorded without a sound; the loop starts when it reaches
        // 2. A task first seen with a higher count sounds at once.
        int first = g_obj_runs[t.task] == 0 && t.plays == 1;
        g_obj_runs[t.task] = t.plays;
        if (!first) {
            obj_task(t, at, yaw);
        }
    }
}

// ---------------------------------------------------------------------------
// Player status messages

enum { PART_ROWS = 36, WPN_KINDS = 28 };

struct part_row {
    int16_t suffix;
    const char *text;
};
static const part_row PART[22] = {
    {20, "weapon destroyed"}, {48, "internal ammo explosion detected"}, {58, "DRIX missle probe"},
    {59, "anti-missle suite"}, {21, "jump-jet exhaust port"}, {22, "heat-sink"}, {23, "life-support"},
    {24, "engine"}, {25, "gyro"}, {26, "sensors"}, {27, "leg"}, {28, "hip"}, {29, "arm"}, {30, "torso"},
    {31, "left leg"}, {32, "right leg"}, {33, "left arm"}, {36, "right arm"}, {37, "left torso"},
    {38, "right torso"}, {39, "center torso"}, {40, "head"},
};
// The voices of the weapon types, rows 22 to 35.
static const int16_t PART_WEAPON_VOICE[PART_ROWS - 22] = {41, 43, 44, 45, 46, 47, 49, 50, 51, 52, 53, 55, 56, 57};
// Maps a weapon kind, the item code divided by 100, to its part row. Several kinds share a row,
// and -1 marks a kind without one.
static const int8_t WPN[WPN_KINDS] = {22, 22, 22, 22, 23, 23, 23, 24, 24, 24, 25, 26, 27, 27,
                                      27, 27, 28, 28, 28, 28, -1, 29, 30, 31, 32, 33, 34, 35};

// A weapon type's name: what the display names of its kinds share, cut at a word
// ("Coil Gun 2", "Coil Gun 5" give "Coil Gun"); a type of one kind keeps its name.
static const char *weapon_type_name(int row, char *buf, size_t size)
{
    buf[0] = '\0';
    int first = -1, count = 0;
    for (int k = 0; k < WPN_KINDS; k++) {
        if (WPN[k] == row) {
            first = first < 0 ? k : first;
            count++;
        }
    }
    if (first < 0) {
        return buf;
    }
    char tmp[64];
    // The first kind's name is copied to buf because tmp is used again for the names compared with
    // it.
    snprintf(buf, size, "%s", mek_item_name(static_cast<mek_item_code>(first * 100 + 1), tmp, sizeof tmp));
    if (count < 2) {
        return buf;
    }
    for (int k = first + 1; k < WPN_KINDS; k++) {
        if (WPN[k] != row) {
            continue;
        }
        const char *other = mek_item_name(static_cast<mek_item_code>(k * 100 + 1), tmp, sizeof tmp);
        size_t i = 0;
        // Shortens the name to the prefix it shares with this kind, so after the loop buf holds
        // what all kinds of the row have in common.
        while (buf[i] && buf[i] == other[i]) {
            i++;
        }
        buf[i] = '\0';
    }
    // A prefix may end inside a word: "Gun 10" and "Gun 12" share "Gun 1", which is cut at the
    // last space. If the space is itself the last character, the loop below trims it.
    char *space = strrchr(buf, ' ');
    if (space && space[1] != '\0') {
        *space = '\0';
    }
    size_t n = strlen(buf);
    while (n > 0 && buf[n - 1] == ' ') {
        buf[--n] = '\0';
    }
    return buf;
}

// Rows below 22 return fixed text and leave buf alone; weapon rows build their name in buf, so the
// result lasts as long as that buffer. A bad row gives null and leaves the suffix unset.
const char *part_text(int row, int *suffix, char *buf, size_t size)
{
    if (row < 0 || row >= PART_ROWS) {
        return nullptr;
    }
    if (row < 22) {
        *suffix = PART[row].suffix;
        return PART[row].text;
    }
    *suffix = PART_WEAPON_VOICE[row - 22];
    return weapon_type_name(row, buf, size);
}

// The item-code critical's row: 5000 and up by equipment, below that the weapon's type.
int crit_part_row(uint32_t code)
{
    if (code < 5000) {
        // The limit of 2800 keeps the index within the 28 kinds. Code 1203 gives kind 12 and row
        // 27; code 2001 gives kind 20, which has no row.
        return code < 2800 && WPN[code / 100] >= 0 ? WPN[code / 100] : -1;
    }
    // The last digit is dropped, so 5807 is treated as 5800.
    uint32_t c = code / 10 * 10;
    // These two are tested ahead of the ranges below; otherwise 5300 would be taken by the one
    // that ends at 5450.
    if (c == 5300 || c == 5700) {
        return 9;
    }
    if (c <= 5450) {
        return 12;
    }
    if (c == 5500) {
        return 11;
    }
    if (c <= 5650) {
        return 10;
    }
    switch (c) {
    case 5800: return 8;
    case 5850: return 7;
    case 5900: return 6;
    case 6000: return 5;
    case 7000: return 4;
    default: return -1;
    }
}

static void crit_message(int row)
{
    char name[64], text[96];
    int suffix = 0;
    const char *what = part_text(row, &suffix, name, sizeof name);
    if (!what) {
        return;
    }
    snprintf(text, sizeof text, "Critical hit :  %s.", what);
    hud_message_v2(text, 54, suffix);
}

// Last frame's override state: the message goes out when the override switches on, not in every
// frame it stays on.
static int g_override_prev;

void player_messages(void)
{
    combat_unit &p = g_sim.player_unit;
    // The simulation raises these event flags and this function clears them as it reports, so one
    // event gives one message.
    if (p.heat_warn_event) {
        p.heat_warn_event = 0;
        hud_message_v2("Heat level critical", 64, 0);
        sfx_play(g_sfx, 233, 0.8f, 0.0f);
    }
    if (p.shutdown_event) {
        p.shutdown_event = 0;
        hud_message_v2("Shutting down", 14, 0);
    }
    if (p.shutdown_warn_event) {
        p.shutdown_warn_event = 0;
        hud_message_v2("Shutdown sequence initiated", 15, 0);
        sfx_play(g_sfx, 233, 0.8f, 0.0f);
    }
    if (p.override && !g_override_prev) {
        hud_message_v2("Shutdown sequence overridden", 78, 0);
        sfx_play(g_sfx, 205, 0.8f, 0.0f);
    }
    // While the mech is shut down or starting, the critical-hit sound is held back, but the
    // messages still go out.
    int quiet = p.shutdown || player_starting();
    if (p.ammo_blown) {
        p.ammo_blown = 0;
        if (!quiet) {
            sfx_play(g_sfx, 208, 0.8f, 0.0f);
        }
        hud_message_v2("Critical hit :  internal ammo explosion detected.", 54, 48);
    }
    // The count is limited to the size of the report array before it is used as a loop bound.
    int n = p.crit_report_count < 0 ? 0 : p.crit_report_count > COMBAT_REPORTS ? COMBAT_REPORTS : p.crit_report_count;
    for (int i = 0; i < n; i++) {
        uint32_t code = p.crit_report[i];
        int row = crit_part_row(code);
        // Equipment codes without a row are skipped without sound or message. Weapon codes below
        // 5000 go on to sound and report even when their type is unknown.
        if (code >= 5000) {
            if (row < 0) {
                continue;
            }
            if (!quiet) {
                sfx_play(g_sfx, 208, 0.8f, 0.0f);
            }
            crit_message(row);
            continue;
        }
        if (row >= 0) {
            crit_message(row);
        }
        if (!quiet) {
            sfx_play(g_sfx, 208, 0.8f, 0.0f);
        }
        // Row 0 reads "weapon destroyed", so a known weapon gives two messages: its type, then its
        // loss.
        crit_message(0);
    }
    p.crit_report_count = 0;
    g_override_prev = p.override;
}

// ---------------------------------------------------------------------------
// Music

static long g_probe_frames;
static int g_probe_done;
static int g_probe_on; // KZ7_MUSIC_PROBE, read on the main thread when the music starts

void music_probe_arm(void)
{
    g_probe_on = getenv("KZ7_MUSIC_PROBE") != nullptr;
}

void cd_music_cb(void *, float *out, int frames)
{
    int got = 0;
    if (g_cd) {
        got = cdaudio_render(g_cd, out, frames);
        got = got < 0 ? 0 : got > frames ? frames : got;
    }
    // The output is interleaved stereo, two floats per frame. Whatever the music didn't fill is
    // zeroed, so missing music gives silence instead of old buffer contents.
    if (got < frames) {
        memset(out + 2 * got, 0, static_cast<size_t>(frames - got) * 2 * sizeof(float));
    }
    // The environment is not read here: the main thread may change it (a look
    // switch sets variables) while this runs on the audio thread.
    if (g_probe_done || !g_probe_on) {
        return;
    }
    g_probe_frames += frames;
    // Reports once, after more than 66150 frames have passed; the RMS covers just the block in
    // hand, over both channels.
    if (g_probe_frames > 66150) {
        g_probe_done = 1;
        double sum = 0.0;
        for (int i = 0; i < 2 * frames; i++) {
            sum += static_cast<double>(out[i]) * out[i];
        }
        fprintf(stderr, "music probe: RMS %.3f over %d frames\n", frames > 0 ? std::sqrt(sum / (2.0 * frames)) : 0.0,
                frames);
    }
}

// ---------------------------------------------------------------------------
// A new run in this process

glv_msg_line g_msg_line[2];
float g_msg_t; // messages active

void messages_reset(void)
{
    g_vq_n = g_vq_phase = 0;
    g_vq_cut_done = g_vq_last_now = 0;
    g_rq_n = g_rq_cut_done = 0;
    g_rq_busy_at = -100000;
    g_radio_waiting = g_radio_qn = 0;
    g_rq_disc_state = 0;
    g_rq_disc[0] = '\0';
    // The same order as in radio_play_file: stop the mixer, then free. Clearing the pointer keeps
    // the next clip from freeing the buffer again.
    if (g_rq_pcm) {
        sfx_stop_pcm(g_sfx, g_rq_pcm);
        free(g_rq_pcm);
        g_rq_pcm = nullptr;
    }
    memset(g_msg_line, 0, sizeof g_msg_line);
    g_msg_t = 0;
    g_bldc = -2;
    g_startup_done = 0;
    g_override_prev = 0;
    g_probe_frames = 0;
    g_probe_done = 0;
    g_probe_on = 0;
    // Restoring the seed makes a new run draw the same sequence of loop rates as the first.
    g_obj_rng = 625341585u;
    g_obj_world = nullptr;
    for (obj_channel &c : g_obj) {
        obj_stop(c);
    }
    memset(g_obj_runs, 0, sizeof g_obj_runs);
    memset(g_obj_bad, 0, sizeof g_obj_bad);
}
