// vkrshell_anim -- the 40 animation slots (SHP shapes and Smacker clips with their sound) and the shell's database sounds.
#include "vkrshell_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath.h"
#include "sfx.h"
#include "smk.h"
#include "wincompat.h"

// Runs a fixed table of animation slots, each holding a decoded SHP shape or a Smacker clip, and
// draws them into the menus' frame buffer; beside it sits a cache of database sounds. gs_load
// fills a slot, and gs_update then advances and draws the slots in rising order, so a higher slot
// paints over a lower one. Steps are timed against g_now, not a clock read here. The mixer is
// given sample buffers by address, so playback of a buffer is stopped before that buffer is freed.
gs_slot g_gs[VKR_SLOTS];

// In an entry, bytes owns the whole database record and pcm points into it, so only bytes is ever
// freed.
static gsnd_entry g_gsnd[VKR_SOUNDS];   // DATABASE.KZ7 sounds
static gsnd_entry g_gvoice[VKR_VOICES]; // DBSOUND.KZ7 voice clips
// Set on the first request whether it succeeds or not, so a missing or unusable entry is not read
// again on every play.
static bool g_gsnd_tried[VKR_SOUNDS];
static bool g_gvoice_tried[VKR_VOICES];

enum {
    GS_SHP_MAX_FILE = 64 << 20, // bytes: a larger shape file is not an animation of the shell's
    GS_ORIGIN_MAX = 4096,       // a frame whose origin lies farther out draws nothing
};

static gs_slot *slot_at(int slot)
{
    return slot >= 0 && slot < VKR_SLOTS ? &g_gs[slot] : nullptr;
}

// Returning 0 means a path was built, not that the file exists: the fallback is not tested, so the
// caller learns it when opening.
int gs_find_file(const char *name, const char *ext, char *out, size_t size)
{
    char rel[300];
    int n = snprintf(rel, sizeof rel, "SMK\\%s.%s", name, ext);
    if (n < 0 || static_cast<size_t>(n) >= sizeof rel) {
        return -1;
    }
    if (dp_resolve(rel, out, size) == 0) {
        return 0;
    }
    // Not in the data roots: below the install folder, spelt with the system's own separator.
    n = snprintf(out, size, "%s/SMK%s%s.%s", g_dir, KZ7_DIR_SEP, name, ext);
    return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// Returns the clip's sound as mono unsigned 8-bit samples that the caller must free, or null when
// there is nothing to play.
uint8_t *gsmk_audio(smk_decoder *video, int *length, int *rate)
{
    *length = 0;
    *rate = 0;
    if (g_headless || !g_shell_sfx || !video) {
        return nullptr;
    }
    int16_t *s = nullptr;
    int count = 0, hz = 0, channels = 0;
    if (smk_audio(video, &s, &count, &hz, &channels) != 0) {
        return nullptr;
    }
    const int ch = channels == 2 ? 2 : 1;
    const int frames = count / ch;
    uint8_t *out = frames > 0 ? static_cast<uint8_t *>(malloc(static_cast<size_t>(frames))) : nullptr;
    if (!out) {
        free(s);
        return nullptr;
    }
    for (int i = 0; i < frames; i++) {
        // Stereo pairs are averaged as int, so the sum of two 16-bit samples cannot overflow.
        int v = ch == 2 ? (s[2 * i] + s[2 * i + 1]) / 2 : s[i];
        // Maps signed 16-bit to unsigned 8-bit with silence at 128: -32768 gives 0, 0 gives 128
        // and 32767 gives 255.
        out[i] = static_cast<uint8_t>((v >> 8) + 128);
    }
    free(s);
    *length = frames;
    *rate = hz;
    return out;
}

void gs_snd_start(int slot)
{
    gs_slot *s = slot_at(slot);
    if (!s || !s->sound) {
        return;
    }
    sfx_stop_pcm(g_shell_sfx, s->sound);
    sfx_play_pcm(g_shell_sfx, s->sound, s->sound_len, s->sound_rate, 1.0f, 0);
}

void gs_close(int slot)
{
    gs_slot *s = slot_at(slot);
    if (!s) {
        return;
    }
    if (s->sound) {
        sfx_stop_pcm(g_shell_sfx, s->sound);
        free(s->sound);
    }
    smk_close(s->smk);
    free(s->shp);
    shp_frame_free(&s->frame);
    // Zeroing clears in_use and every pointer, so a second close frees nothing and the tick and
    // draw calls skip the slot.
    memset(s, 0, sizeof *s);
}

// Decodes frame n, clamped to the valid range, unless it is the one already held. The old frame is
// released first, so after a failed decode the slot has no frame and gs_blit draws nothing.
int gs_shp_frame(int slot, int n)
{
    gs_slot *s = slot_at(slot);
    if (!s || !s->shp || s->frames < 1) {
        return -1;
    }
    n = n < 0 ? 0 : n >= s->frames ? s->frames - 1 : n;
    if (s->have_frame && s->shp_index == n) {
        return 0;
    }
    shp_frame_free(&s->frame);
    s->have_frame = 0;
    if (shp_decode(s->shp, static_cast<size_t>(s->shp_len), n, &s->frame) != 0) {
        return -1;
    }
    shp_frame &f = s->frame;
    if (f.x0 < -GS_ORIGIN_MAX || f.x0 > GS_ORIGIN_MAX || f.y0 < -GS_ORIGIN_MAX || f.y0 > GS_ORIGIN_MAX) {
        // The frame still counts as decoded, but with an empty mask and a zero origin, which keeps
        // the coordinate sums in gs_blit small.
        memset(f.mask, 0, static_cast<size_t>(f.w) * static_cast<size_t>(f.h));
        f.x0 = 0;
        f.y0 = 0;
    }
    s->shp_index = n;
    s->have_frame = 1;
    return 0;
}

// Loads the slot's SHP file; true when it has a frame and frame 0 decodes.
static bool load_shp(int slot, const char *name)
{
    gs_slot *s = &g_gs[slot];
    char path[1024];
    uint8_t *data = nullptr;
    size_t size = 0;
    if (gs_find_file(name, "SHP", path, sizeof path) != 0 ||
        kz7_read_file(path, GS_SHP_MAX_FILE, &data, &size) != 0) {
        return false;
    }
    int count = shp_count(data, size);
    if (count < 1) {
        free(data);
        return false;
    }
    // The slot must own the data before the trial decode, because gs_shp_frame reads the file and
    // the frame count from it. On failure the fields are cleared again so that load_smk starts
    // from an empty slot.
    s->shp = data;
    s->shp_len = size;
    s->frames = count;
    if (gs_shp_frame(slot, 0) != 0) {
        free(s->shp);
        s->shp = nullptr;
        s->shp_len = 0;
        s->frames = 0;
        return false;
    }
    return true;
}

static bool load_smk(gs_slot *s, const char *name)
{
    char path[1024];
    if (gs_find_file(name, "SMK", path, sizeof path) != 0) {
        return false;
    }
    s->smk = smk_open_file(path);
    if (!s->smk) {
        return false;
    }
    // Decodes the first frame at once, so the decoder's picture matches current = 0.
    smk_next(s->smk);
    s->frames = smk_frames(s->smk);
    s->sound = gsmk_audio(s->smk, &s->sound_len, &s->sound_rate);
    return true;
}

// The position given at load as the bottom centre: a clip by its size, a shape file by the two words at
// the start of its first frame's header (height - 1 and width - 1).
static void place_bottom_centre(gs_slot *s)
{
    if (s->smk) {
        s->x -= smk_width(s->smk) / 2;
        s->y -= smk_height(s->smk);
        return;
    }
    if (s->shp_len < 16) {
        return;
    }
    const uint8_t *b = s->shp;
    // Bytes 8 to 11 are the little-endian offset of the first frame. It is held in 64 bits so that
    // the bounds check below cannot wrap.
    uint64_t at = b[8] | static_cast<uint64_t>(b[9]) << 8 | static_cast<uint64_t>(b[10]) << 16 |
                  static_cast<uint64_t>(b[11]) << 24;
    if (at + 4 > s->shp_len) {
        return;
    }
    int first = b[at] | b[at + 1] << 8;
    int second = b[at + 2] | b[at + 3] << 8;
    // With stored words 99 and 49 the shape is 100 high and 50 wide, so y moves up by 100 and x
    // left by 25.
    s->y -= first + 1;
    s->x -= (second + 1) / 2;
}

// Replaces whatever the slot held, even when the load then fails and leaves it empty. The name
// must not point into the slot's own name field, which the close wipes.
int gs_load(int slot, const char *name, int x, int y, int flags, int rate)
{
    gs_slot *s = slot_at(slot);
    if (!s) {
        return -1;
    }
    gs_close(slot);
    if (!name || !name[0]) {
        return -1;
    }
    s->x = x;
    s->y = y;
    s->flags = flags;
    // A rate above 1000 would step every millisecond forever; 0 (or below) means the default 10 a second.
    s->interval = rate > 0 ? 1000 / rate : 100;
    // A rate of 15 gives 66 ms, while 2000 divides to 0 and is raised to 1. With an interval of 0
    // the catch-up loop in tick_smk would never end for a looping clip.
    s->interval = s->interval < 1 ? 1 : s->interval;
    snprintf(s->name, sizeof s->name, "%s", name);
    // A shape file wins when both kinds exist under the name.
    if (!load_shp(slot, name) && !load_smk(s, name)) {
        gs_close(slot);
        return -1;
    }
    if (flags & GS_BOTTOM) {
        place_bottom_centre(s);
    }
    s->step_time = g_now;
    s->in_use = 1;
    s->finished = 0;
    s->current = 0;
    // A slot loaded paused or hidden stays silent; gs_restart shows it and starts its sound.
    if (!(flags & (GS_PAUSED | GS_HIDDEN))) {
        gs_snd_start(slot);
    }
    return 0;
}

// Rewinds a clip and decodes its first frame.
static void smk_first(gs_slot *s)
{
    smk_rewind(s->smk);
    smk_next(s->smk);
    s->current = 0;
}

void gs_restart(int slot)
{
    gs_slot *s = slot_at(slot);
    if (!s || !s->in_use) {
        return;
    }
    if (s->smk) {
        smk_first(s);
    } else {
        gs_shp_frame(slot, 0);
    }
    s->flags &= ~(GS_PAUSED | GS_HIDDEN);
    s->finished = 0;
    s->current = 0;
    s->step_time = g_now;
    gs_snd_start(slot);
}

// Freezes the slot on frame n. A clip is only decoded forwards, so it is rewound and stepped up to
// n: with 10 frames, asking for 12 stops at 9, and a negative n shows frame 0.
void gs_show_frame(int slot, int n)
{
    gs_slot *s = slot_at(slot);
    if (!s || !s->in_use) {
        return;
    }
    if (s->smk) {
        if (s->current != n) {
            smk_first(s);
            while (s->current < n && s->current < s->frames - 1) {
                smk_next(s->smk);
                s->current++;
            }
        }
    } else if (gs_shp_frame(slot, n) == 0) {
        s->current = s->shp_index;
    }
    s->flags |= GS_PAUSED;
}

static void tick_shp(int slot, gs_slot *s)
{
    // The unsigned difference stays right when the millisecond counter wraps.
    if (s->frames < 2 || static_cast<uint32_t>(g_now - s->step_time) < static_cast<uint32_t>(s->interval)) {
        return;
    }
    // Restarting from g_now drops any lateness, so a shape moves at most one frame per tick,
    // unlike a clip.
    s->step_time = g_now;
    if (s->current + 1 < s->frames) {
        s->current++;
        gs_shp_frame(slot, s->current);
    } else if (s->flags & GS_LOOP) {
        s->current = 0;
        gs_shp_frame(slot, 0);
    } else {
        // Reached one full interval after the last frame appeared, so that frame gets its whole
        // time on screen.
        s->finished = 1;
    }
}

static void tick_smk(int slot, gs_slot *s)
{
    const uint32_t interval = static_cast<uint32_t>(s->interval);
    // Catches up after a slow frame: at 66 ms a step, 200 ms late decodes three frames and carries
    // 2 ms over, which holds the picture to the pace of its sound.
    while (static_cast<uint32_t>(g_now - s->step_time) >= interval) {
        s->step_time += interval;
        if (s->current + 1 < s->frames) {
            smk_next(s->smk);
            s->current++;
            if (g_headless) {
                // Headless runs show one frame per presented frame, whatever the clock says.
                s->step_time = g_now;
                return;
            }
        } else if (s->flags & GS_LOOP) {
            smk_first(s);
            gs_snd_start(slot);
        } else {
            // A resting clip goes back to its first frame and pauses there; otherwise the last
            // frame stays in the decoder.
            if (s->flags & GS_REST) {
                smk_first(s);
                s->flags |= GS_PAUSED;
            }
            s->finished = 1;
            return;
        }
    }
}

void gs_tick(int slot)
{
    gs_slot *s = slot_at(slot);
    if (!s || !s->in_use || s->finished || (s->flags & GS_PAUSED)) {
        return;
    }
    if (s->smk) {
        tick_smk(slot, s);
    } else {
        tick_shp(slot, s);
    }
}

void gs_blit(int slot)
{
    gs_slot *s = slot_at(slot);
    if (!s || !s->in_use || (s->flags & GS_HIDDEN)) {
        return;
    }
    // A finished slot disappears only with GS_VANISH set and none of the keep, loop or rest flags.
    if (s->finished && (s->flags & GS_VANISH) && !(s->flags & (GS_KEEP | GS_LOOP | GS_REST))) {
        return;
    }
    if (s->smk) {
        blit_smk(s->smk, s->x, s->y);
        return;
    }
    if (!s->have_frame) {
        return;
    }
    const shp_frame &f = s->frame;
    for (int j = 0; j < f.h; j++) {
        int ty = s->y + f.y0 + j;
        if (ty < 0 || ty >= VKR_H) {
            continue;
        }
        for (int i = 0; i < f.w; i++) {
            int tx = s->x + f.x0 + i;
            size_t k = static_cast<size_t>(j) * static_cast<size_t>(f.w) + static_cast<size_t>(i);
            if (tx < 0 || tx >= VKR_W || !f.mask[k]) {
                continue;
            }
            // Shape pixels are indices into the current background's palette, so the same shape
            // changes colour with the background.
            memcpy(g_fb + ty * VKR_PITCH + tx * 3, g_bg.palette + 3 * f.pixels[k], 3);
        }
    }
}

void gs_update(void)
{
    for (int i = 0; i < VKR_SLOTS; i++) {
        gs_tick(i);
        gs_blit(i);
    }
}

// Changes only the flag bits: hiding or pausing a slot this way does not stop its sound.
void gs_flag(int slot, int on, int bits)
{
    gs_slot *s = slot_at(slot);
    if (!s) {
        return;
    }
    if (on) {
        s->flags |= bits;
    } else {
        s->flags &= ~bits;
    }
}

// Moves each step time later by ms, so that span does not count as elapsed and clips do not race
// to catch up.
void vkr_slots_shift(uint32_t ms)
{
    for (gs_slot &s : g_gs) {
        if (s.in_use) {
            s.step_time += ms;
        }
    }
}

// Must run while the mixer still exists, since gs_close passes it to sfx_stop_pcm; close_all
// therefore calls this before sfx_destroy.
void vkr_slots_close(void)
{
    for (int i = 0; i < VKR_SLOTS; i++) {
        gs_close(i);
    }
}

static uint32_t rd32(const uint8_t *p)
{
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Finds the samples of a WAVE entry: the chunks are walked from byte 12 to the "data" chunk, every step
// and length checked against the entry in 64-bit arithmetic; the rate is the u16 at byte 24.
static void wave_samples(gsnd_entry *e, uint64_t len)
{
    const uint8_t *b = e->bytes;
    if (len < 26) {
        return; // too short to hold the rate
    }
    uint64_t pos = 12;
    while (pos + 8 <= len) {
        uint64_t size = rd32(b + pos + 4);
        if (memcmp(b + pos, "data", 4) == 0) {
            uint64_t start = pos + 8;
            // A stated size beyond the end of the entry is cut to the bytes that are there; the
            // loop condition ensures start is not past len.
            uint64_t n = size < len - start ? size : len - start;
            if (n > 0x7FFFFFFF) {
                n = 0x7FFFFFFF;
            }
            if (n > 0) {
                e->pcm = b + start;
                e->len = static_cast<int>(n);
                e->rate = b[24] | b[25] << 8;
            }
            return;
        }
        // Chunks are padded to an even length: a size of 5 advances 6 + 8 = 14 bytes, a size of 4
        // advances 12.
        pos += ((size + 1) & ~static_cast<uint64_t>(1)) + 8;
    }
}

// Numbers start at 1 and map to database entry n - 1. The entry is loaded on first use and stays
// valid until gsnd_forget; null means out of range or no samples.
const gsnd_entry *gsnd_get(int n, int voice)
{
    gsnd_entry *e;
    bool *tried;
    const shelldb *db;
    if (voice) {
        if (!g_have_dbsound || n < 1 || n > VKR_VOICES) {
            return nullptr;
        }
        e = &g_gvoice[n - 1];
        tried = &g_gvoice_tried[n - 1];
        db = &g_dbsound;
    } else {
        if (n < 1 || n > VKR_SOUNDS) {
            return nullptr;
        }
        e = &g_gsnd[n - 1];
        tried = &g_gsnd_tried[n - 1];
        db = &g_db;
    }
    if (!*tried) {
        *tried = true;
        uint8_t *bytes = nullptr;
        int len = shelldb_entry(db, n - 1, &bytes);
        if (len >= 0) {
            e->bytes = bytes;
            wave_samples(e, static_cast<uint64_t>(len));
        }
    }
    return e->pcm ? e : nullptr;
}

// Clearing the tried flags as well lets the next request read the databases again.
void gsnd_forget(void)
{
    for (int i = 0; i < VKR_SOUNDS; i++) {
        sfx_stop_pcm(g_shell_sfx, g_gsnd[i].pcm);
        free(g_gsnd[i].bytes);
        g_gsnd[i] = {};
        g_gsnd_tried[i] = false;
    }
    for (int i = 0; i < VKR_VOICES; i++) {
        sfx_stop_pcm(g_shell_sfx, g_gvoice[i].pcm);
        free(g_gvoice[i].bytes);
        g_gvoice[i] = {};
        g_gvoice_tried[i] = false;
    }
}

static void play_entry(const gsnd_entry *e, float volume, int loop)
{
    if (!e || !g_shell_sfx || g_headless) {
        return;
    }
    // Stopping the same samples first keeps a repeated sound from overlapping itself.
    sfx_stop_pcm(g_shell_sfx, e->pcm);
    sfx_play_pcm(g_shell_sfx, e->pcm, e->len, e->rate, volume, loop);
}

void gsnd_play(int n, int volume, int loop)
{
    // Tested before gsnd_get so that a silent run does not load entries it will not play.
    if (!g_shell_sfx || g_headless) {
        return;
    }
    // Volume runs on a scale where 127 is full: 64 becomes about 0.5.
    play_entry(gsnd_get(n, 0), static_cast<float>(volume) / 127.0f, loop);
}

void gvoice_play(int n)
{
    if (!g_shell_sfx || g_headless) {
        return;
    }
    play_entry(gsnd_get(n, 1), 75.0f / 127.0f, 0);
}
