// anim -- keyframe animations of units: ANIM decoding, channel sampling, sequences and the gait player.
#include "anim.h"

#include "le.h"

#include <cmath>
#include <cstring>

#include "prj.h"

// Layout of an ANIM payload.
enum {
    // The two counts sit at offsets 0 and 4. The channel records follow at offset 8, and the
    // per-frame control words come after the last channel.
    ANIM_HEAD_SIZE = 8,  // u32 channel count, u32 frame count
    ANIM_FRAME_SIZE = 8, // u32 flags, four signed bytes
    ANIM_NO_SEQ = -1,    // a sequence byte of 0xFF
};

// Counts clamped to the tables, so that a record whose counts were refused
// (and kept, as the decoder leaves them) can never index past them.
static int frames_of(const anim_data *a)
{
    int f = a->frame_count;
    if (f < 0) {
        return 0;
    }
    return f > ANIM_MAX_FRAMES ? ANIM_MAX_FRAMES : f;
}

static int channels_of(const anim_data *a)
{
    int n = a->channel_count;
    if (n < 0) {
        return 0;
    }
    return n > ANIM_MAX_CHANNELS ? ANIM_MAX_CHANNELS : n;
}

// Decodes in file order: counts, channel records, control words. Each channel stores per-frame
// deltas, which are summed here once so that anim_value can read a position directly instead of
// adding up the frames before it. Everything is copied out of payload, so the caller may free it
// afterwards.
int anim_parse(const uint8_t *payload, size_t size, anim_data *out)
{
    if (!out) {
        return -1;
    }
    memset(out, 0, sizeof *out);
    if (!payload || size <= 7) {
        return -1;
    }
    uint32_t n = le_u32(payload);
    uint32_t frames = le_u32(payload + 4);
    out->channel_count = (int32_t)n;
    out->frame_count = (int32_t)frames;
    // Refused counts stay in out on purpose, unlike the length failure below, which clears them.
    // Code that reads such a record therefore has to go through frames_of and channels_of.
    if (frames == 0 || frames > ANIM_MAX_FRAMES || n > ANIM_MAX_CHANNELS) {
        return -1;
    }
    // A channel record holds id, type and one delta per frame, four bytes each. With 2 channels
    // and 3 frames that makes 2 x 5 x 4 = 40 bytes, so the control words start at offset 48.
    uint64_t channel_bytes = (uint64_t)n * (frames + 2) * 4;
    if ((uint64_t)size < ANIM_HEAD_SIZE + channel_bytes) {
        memset(out, 0, sizeof *out);
        return -1;
    }
    const uint8_t *p = payload + ANIM_HEAD_SIZE;
    for (uint32_t c = 0; c < n; c++) {
        anim_channel *ch = &out->channels[c];
        ch->id = (int32_t)le_u32(p);
        uint32_t type = le_u32(p + 4);
        ch->type = (int32_t)type;
        p += 8;
        // The type is compared as an unsigned number, so a value that turns negative in ch->type
        // still counts as a rotation and gets the 16.16 scaling.
        int rotation = type >= ANIM_CH_RX;
        float v = 0.0f;
        ch->value[0] = 0.0f;
        for (uint32_t k = 1; k <= frames; k++) {
            int32_t delta = (int32_t)le_u32(p);
            p += 4;
            float d = (float)delta;
            if (rotation) {
                d = d / 65536.0f;
            }
            v = v + d;
            ch->value[k] = v;
        }
    }
    uint64_t base = ANIM_HEAD_SIZE + channel_bytes;
    for (uint32_t f = 0; f < frames; f++) {
        uint64_t at = base + (uint64_t)f * ANIM_FRAME_SIZE;
        // A payload may end before its last control words. The frames without one keep the zero
        // flags from the memset, so they neither start, loop, branch nor stop.
        if (at + ANIM_FRAME_SIZE > (uint64_t)size) {
            break;
        }
        out->frame_flags[f] = le_u32(payload + at);
        for (int j = 0; j < 4; j++) {
            out->frame_seq[f][j] = (int8_t)payload[at + 4 + j];
        }
    }
    return 0;
}

int anim_load_id(prj_archive *archive, int id, anim_data *out)
{
    if (!out) {
        return -1;
    }
    memset(out, 0, sizeof *out);
    if (!archive) {
        return -1;
    }
    int type = prj_find_type(archive, "ANIM");
    if (type < 0) {
        return -1;
    }
    prj_record rec;
    // The record is cleared before the read because prj_record_free below runs whether or not the
    // read succeeded.
    memset(&rec, 0, sizeof rec);
    int rc = prj_read(archive, type, id, &rec);
    int result = -1;
    if (rc == PRJ_OK && rec.data) {
        result = anim_parse(rec.data, (size_t)rec.size, out);
    }
    prj_record_free(&rec);
    return result;
}

// Interpolates linearly between the running sums on both sides of t: t = 2.25 gives v[2] plus a
// quarter of the way to v[3]. A channel has one value more than it has frames, so t = frame_count
// is the end of the last frame.
float anim_value(const anim_data *anim, int channel, float t)
{
    if (!anim || channel < 0 || channel >= channels_of(anim)) {
        return 0.0f;
    }
    int frames = frames_of(anim);
    const float *v = anim->channels[channel].value;
    if (t < 0.0f) {
        t = 0.0f;
    }
    // A NaN time fails the comparison and samples the last value.
    float m = t < (float)frames ? t : (float)frames;
    int i = (int)floorf(m);
    // At the very end there is no v[i + 1] to blend with.
    if (i >= frames) {
        return v[frames];
    }
    return v[i] + (v[i + 1] - v[i]) * (m - (float)i);
}

// The sequence runs from its START frame to the next START frame of whatever id, or to the end of
// the animation. With starts at 0, 6 and 14 in 20 frames, the second sequence is start 6, count 8
// and the last one start 14, count 6. The outputs are left untouched when -1 is returned.
int anim_sequence(const anim_data *anim, int id, int *out_start, int *out_count)
{
    if (!anim) {
        return -1;
    }
    int frames = frames_of(anim);
    int start = -1;
    for (int f = 0; f < frames; f++) {
        if (!(anim->frame_flags[f] & ANIM_F_START)) {
            continue;
        }
        if (start < 0) {
            if (anim->frame_seq[f][0] == id) {
                start = f;
            }
            continue;
        }
        if (out_start) {
            *out_start = start;
        }
        if (out_count) {
            *out_count = f - start;
        }
        return 0;
    }
    if (start < 0) {
        return -1;
    }
    if (out_start) {
        *out_start = start;
    }
    if (out_count) {
        *out_count = frames - start;
    }
    return 0;
}

// The shifts drop fractions: d = 5 gives 7 for gait 1 and 4 for gait 3.
int anim_key_time(int gait, int d)
{
    if (gait == 1) {
        return d + (d >> 1);
    }
    if (gait == 3) {
        return d - (d >> 2);
    }
    return d;
}

// Frames outside the animation read as having no flags, so the scans below may be given a range
// that passes the end.
static uint32_t flags_at(const anim_data *anim, int frame)
{
    if (frame < 0 || frame >= frames_of(anim)) {
        return 0;
    }
    return anim->frame_flags[frame];
}

int anim_loop_start(const anim_data *anim, int start, int count)
{
    if (!anim) {
        return 0;
    }
    int frames = frames_of(anim);
    for (int i = 0; i < count && start + i < frames; i++) {
        if (flags_at(anim, start + i) & ANIM_F_EVENT1) {
            // One frame before the footfall, but not below 0: a footfall at relative frame 5 gives
            // 4, one at 0 or 1 gives 0.
            return i - 1 > 0 ? i - 1 : 0;
        }
    }
    return 0;
}

// Collects the first two footfalls and the first loop marks in one pass, then picks the range: an
// explicit loop mark decides it, otherwise two footfall intervals do, and without either the whole
// sequence stands.
int anim_loop_range(const anim_data *anim, int start, int count, int *out_start, int *out_count)
{
    int lo = 0;
    int hi = count;
    int result = 0;
    if (anim && count > 0) {
        int b = -1;
        int r = 0;
        int loop_at = -1;
        int loop_if_at = -1;
        for (int i = 0; i < count; i++) {
            uint32_t fl = flags_at(anim, start + i);
            if (fl & ANIM_F_EVENT1) {
                if (b < 0) {
                    b = i;
                } else if (r == 0) {
                    r = i - b;
                }
            }
            if ((fl & ANIM_F_LOOP) && loop_at < 0) {
                loop_at = i;
            }
            if ((fl & ANIM_F_LOOP_IF) && loop_if_at < 0) {
                loop_if_at = i;
            }
        }
        result = r;
        // An unconditional loop frame is preferred even when a conditional one comes earlier.
        int d = loop_at >= 0 ? loop_at : loop_if_at;
        if (d >= 0) {
            int l = 0;
            for (int i = d - 1; i >= 0; i--) {
                if (flags_at(anim, start + i) & ANIM_F_LOOP_TARGET) {
                    l = i;
                    break;
                }
            }
            lo = l;
            hi = d + 1;
        } else if (r > 0) {
            // Takes two intervals from the first footfall. With b = 3 and r = 5 the range is 3 to
            // 13; if the sequence has only 12 frames it is moved back to 2 to 12, keeping its
            // length.
            lo = b;
            hi = b + 2 * r;
            if (hi > count) {
                lo = count - 2 * r > 0 ? count - 2 * r : 0;
                hi = count;
            }
        }
    }
    if (out_start) {
        *out_start = lo;
    }
    // The value stored is the relative end of the range, one past its last frame, not its length:
    // 3 to 13 stores 13 for 10 frames.
    if (out_count) {
        *out_count = hi;
    }
    return result;
}

void anim_player_init(anim_player *player, int d)
{
    if (!player) {
        return;
    }
    memset(player, 0, sizeof *player);
    player->frame = -1;
    player->sequence = -1;
    player->duration = d;
}

// Frame, time left and sequence survive, so a later anim_player_step continues from the same place
// if a sequence is set or requested.
void anim_player_hold(anim_player *player)
{
    if (!player) {
        return;
    }
    player->running = 0;
}

// Frame index of a playback position; -1 when it is not a usable number.
static int position_frame(float position)
{
    // Written so that NaN fails too. The upper bound keeps the conversion to int defined.
    if (!(position >= 0.0f && position < 65536.0f)) {
        return -1;
    }
    return (int)position;
}

// Adds v[a] - v[b] to each channel's carried offset, so carried plus sampled value stays the same
// when playback jumps from position a to b. If a channel stands at 400 at the loop's end and at 0
// at its start, 400 is added. Positions outside the animation change nothing.
static void carry(const anim_data *anim, anim_player *p, int a, int b)
{
    int frames = frames_of(anim);
    if (a < 0 || b < 0 || a == b || (a > b ? a : b) > frames) {
        return;
    }
    int n = channels_of(anim);
    for (int c = 0; c < n; c++) {
        const float *v = anim->channels[c].value;
        p->carried[c] += v[a] - v[b];
    }
}

static int enter_frame(const anim_data *anim, anim_player *p, int f, int k, int gait, int d)
{
    // Frame f ends at position f + 1. For plain advance k equals f + 1 and nothing is carried;
    // only jumps add an offset.
    carry(anim, p, f + 1, k);
    p->frame = k;
    // The time left was already worked out from the previous duration, including any overrun, so a
    // new gait or d changes the length of the frame after this one.
    p->frame_len = p->left;
    p->position = (float)k;
    p->duration = anim_key_time(gait, d);
    uint32_t fl = flags_at(anim, k);
    return ((fl & ANIM_F_EVENT1) ? 1 : 0) + ((fl & ANIM_F_EVENT2) ? 2 : 0);
}

// Frame -1 makes the next step restart at frame 0, and the position f + 1 kept here tells it what
// to carry over. While a sequence is still requested the player stays running, so that restart
// follows by itself; without a request it goes idle.
static int stop_player(anim_player *p, int f, int request)
{
    p->left = 0.0f;
    p->frame = -1;
    p->position = (float)(f + 1);
    if (request == ANIM_NO_REQUEST) {
        p->sequence = -1;
        p->running = 0;
    }
    return 0;
}

// Works in stages: wake an idle player, use up time in the current frame, and when that runs out
// choose the next frame by branch, then loop, then plain advance. At most one frame is entered per
// call, however large dt is.
int anim_player_step(const anim_data *anim, anim_player *p, int request, int gait, int d, float dt)
{
    if (!anim || !p) {
        return 0;
    }
    // Waking takes a whole call: dt is not used and no frame is entered.
    if (!p->running) {
        if (request == ANIM_NO_REQUEST && p->sequence == -1) {
            return 0;
        }
        p->running = 1;
        p->duration = anim_key_time(gait, d);
        return 0;
    }
    int frames = frames_of(anim);
    float dur = (float)p->duration;
    int f;
    if (p->frame == -1) {
        carry(anim, p, position_frame(p->position), 0);
        p->frame_len = 0.0f;
        p->frame = 0;
        p->sequence = 0;
        p->left = fmaxf(-dur, dur);
        f = 0;
    } else {
        f = p->frame;
        p->left -= dt;
        if (p->left > 0.0f) {
            float done = p->frame_len > 0.0f ? 1.0f - p->left / p->frame_len : 1.0f;
            p->position = (float)f + done;
            return 0;
        }
        // The overrun shortens the next frame, but the debt is limited to one frame length. With a
        // duration of 10, an overrun of 3 leaves 7, while one of 25 leaves -10 rather than -15.
        p->left = fmaxf(-dur, p->left + dur);
    }

    // Reached when the animation has no frames or fewer than the one the player was in. The player
    // is reset rather than indexing past the control words.
    if (f < 0 || f >= frames) {
        p->running = 0;
        p->frame = -1;
        p->sequence = -1;
        p->position = 0.0f;
        return 0;
    }

    uint32_t fl = anim->frame_flags[f];
    const int8_t *seq = anim->frame_seq[f];
    int a = seq[1];
    int b = seq[2];
    int cur = p->sequence;
    int has_target = (fl & (ANIM_F_BRANCH_A | ANIM_F_BRANCH_ANY)) != 0;
    int target = a;
    // With this bit set, B replaces A as the target even when the branch was wanted because A is
    // requested.
    if (fl & ANIM_F_BRANCH_B) {
        target = b;
        has_target = 1;
    }
    int wanted = 0;
    if ((fl & ANIM_F_BRANCH_A) && a == request) {
        wanted = 1;
    }
    if ((fl & ANIM_F_BRANCH_B) && request == ANIM_NO_REQUEST) {
        wanted = 1;
    }
    // The jump goes to the frame's target, not to the requested sequence itself, so a change of
    // gait may pass through sequences in between.
    if ((fl & ANIM_F_BRANCH_ANY) && request != ANIM_NO_REQUEST && request != cur) {
        wanted = 1;
    }

    if (wanted && has_target) {
        int start = -1;
        // Higher ids are searched ahead and lower or equal ones behind, taking the nearest START
        // frame in that direction.
        if (target > cur) {
            for (int i = f + 1; i < frames; i++) {
                if ((anim->frame_flags[i] & ANIM_F_START) && anim->frame_seq[i][0] == target) {
                    start = i;
                    break;
                }
            }
        } else {
            for (int i = f - 1; i >= 0; i--) {
                if ((anim->frame_flags[i] & ANIM_F_START) && anim->frame_seq[i][0] == target) {
                    start = i;
                    break;
                }
            }
        }
        // The entry frame names the sequence being left, so each origin can join the target at its
        // own place. Playback continues on the frame after it. Without a start or an entry the
        // branch is dropped and the loop and advance rules below apply.
        int m = -1;
        if (start >= 0) {
            for (int i = start; i < frames; i++) {
                if ((anim->frame_flags[i] & ANIM_F_ENTRY) && anim->frame_seq[i][3] == cur) {
                    m = i;
                    break;
                }
            }
        }
        if (start >= 0 && m >= 0) {
            p->sequence = target;
            if (m == frames - 1) {
                return stop_player(p, f, request);
            }
            return enter_frame(anim, p, f, m + 1, gait, d);
        }
    }

    int loop = 0;
    // The list ends at the first -1, so a step without a request never loops here. This test comes
    // before the unconditional bit: a frame with both loops only on a match.
    if (fl & ANIM_F_LOOP_IF) {
        for (int j = 0; j < 4; j++) {
            if (seq[j] == ANIM_NO_SEQ) {
                break;
            }
            if (seq[j] == request) {
                loop = 1;
                break;
            }
        }
    } else if (fl & ANIM_F_LOOP) {
        loop = 1;
    }
    if (loop) {
        // No earlier frame exists to go back to.
        if (f == 0) {
            return stop_player(p, f, request);
        }
        // Without a marked frame the loop returns to frame 0.
        int k = 0;
        for (int i = f - 1; i >= 1; i--) {
            if (anim->frame_flags[i] & ANIM_F_LOOP_TARGET) {
                k = i;
                break;
            }
        }
        return enter_frame(anim, p, f, k, gait, d);
    }
    int next = f + 1;
    if ((fl & ANIM_F_END) || next >= frames) {
        return stop_player(p, f, request);
    }
    return enter_frame(anim, p, f, next, gait, d);
}
