// sfx -- the mixer: one SDL audio stream, 24 voices of 8-bit mono sounds, music and positional sound; the
// SFLX decoder.
#include "sfx.h"

#include "prj.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Decodes SFLX sounds into a cache by sound id and mixes the playing voices and the music into
// stereo floats. A play fills a voice slot under the stream lock; sfx_mix then advances the voice
// and frees the slot at its end, run either by feed on the audio thread or by sfx_test_clock on
// its caller's. The request flags and the pending delay and angle carry extra arguments from the
// public calls to the inner play and are set outside the lock, so plays must come from one thread
// at a time. Cached samples live until sfx_destroy, because voices point at them.
double sfx_log_time = -1.0;

namespace
{

// The rate asked of the device. Code that converts time to frames uses the mixer's rate field,
// which sfx_create may replace.
constexpr int OUTPUT_RATE = 44100;
constexpr int CHUNK_FRAMES = 1024; // one device period, 8,192 bytes of stereo float
// Compared for exact equality; world_angle gives degrees between -180 and 180 and cannot collide
// with it.
constexpr float NOT_POSITIONAL = -100000.0f;
// Source samples over which a sound that does not loop is ramped up and down, so that it does not
// start or stop with a click.
constexpr int FADE_SAMPLES = 28;
constexpr double REPAN_SAMPLES = 8192.0; // source samples between re-pans of a positional voice
constexpr float PI_F = 3.1415927f;

// Unsigned 8-bit samples with silence at 128. An entry of the mixer's cache owns its memory; a
// voice's own entry borrows the caller's.
struct sfx_pcm {
    const uint8_t *samples;
    int length;
};

// sample points either into the mixer's cache or at this same voice's own field. A voice therefore
// cannot be copied to another slot without setting that pointer anew, and comparing it with &own
// tells caller PCM from cached sounds.
struct sfx_voice {
    const sfx_pcm *sample; // null = free
    double position;       // source samples; negative = start delay still to run
    double step;           // source samples per output frame
    float left, right;
    int loop;
    int voice; // radio voice: not an effect, survives pausing
    int ui;    // interface sound: mixed while the mixer is paused
    int id;    // -1 for caller PCM
    int priority;
    sfx_pcm own; // caller PCM only
    float angle; // degrees; NOT_POSITIONAL
    float base_volume;
    double next_repan; // source position of the next pan update
    int objloop;       // ambient object loop: not an effect, never stolen
};

struct snd_row {
    int16_t id, priority, limit, reserved;
};

} // namespace

// Zeroed memory is a valid start: no gain set, no voice playing, no sound cached. With a device,
// the voices, the music and the pause state are shared with the audio thread and are changed under
// the stream lock. Cache entries are filled before a voice can point at them, so they need no
// lock.
struct sfx_mixer {
    float effects_gain; // 0 never set, -1 muted, else factor
    float voice_gain;
    int voice_request;   // the next voice started is a radio voice
    int ui_request;      // the next voice started is an interface sound
    int objloop_request; // the next caller PCM is an object loop
    long plays;
    long samples_mixed;
    long callbacks;
    sfx_music_fn music;
    void *music_user;
    int paused;
    float listener_yaw; // degrees
    prj_archive *archive;
    SDL_AudioStream *stream;
    int rate;
    int capture_only; // KZ7_SFX_WAV was set at creation (or sim_clock): the device gets silence
    int sim_clock;    // sfx_follow_sim_clock: only sfx_test_clock mixes
    sfx_pcm cache[SFX_SOUNDS];
    sfx_voice voices[SFX_VOICES];
};

// Priority and instance limit per sound id, sorted by id; -1 priority = 50,
// -1 limit = none. The fourth field is kept from the game's table and unused.
static const snd_row SND_TABLE[] = {
    {3, 80, -1, -1},    {4, 80, -1, -1},   {5, 80, -1, -1},   {9, 80, -1, -1},    {12, 80, -1, -1},
    {14, 80, 1, -1},    {15, 80, 1, -1},   {16, 80, -1, -1},  {62, 80, -1, -1},   {64, 80, -1, -1},
    {68, 80, -1, -1},   {75, 80, -1, -1},  {88, 80, -1, -1},  {89, 80, -1, -1},   {90, 80, -1, -1},
    {91, 80, -1, -1},   {92, 80, -1, -1},  {93, 80, -1, -1},  {95, 80, -1, -1},   {96, 80, -1, -1},
    {97, 80, -1, -1},   {98, 80, -1, -1},  {99, 80, -1, -1},  {100, 80, -1, -1},  {101, 80, -1, -1},
    {102, 80, -1, -1},  {103, 80, -1, -1}, {104, 80, -1, -1}, {105, 80, -1, -1},  {106, 80, -1, -1},
    {107, 80, -1, -1},  {108, 80, -1, -1}, {109, 80, -1, -1}, {110, 100, -1, -1}, {112, 80, -1, -1},
    {114, 80, -1, -1},  {115, 80, -1, -1}, {116, 80, -1, -1}, {117, 80, -1, -1},  {118, 80, -1, -1},
    {120, 80, -1, -1},  {121, 80, -1, -1}, {131, 80, -1, -1}, {135, 80, -1, -1},  {136, 80, -1, -1},
    {165, 80, -1, -1},  {166, 80, -1, -1}, {168, 80, -1, -1}, {169, 80, -1, -1},  {170, 80, -1, -1},
    {171, 80, -1, -1},  {174, 80, -1, -1}, {175, 80, -1, -1}, {176, 80, -1, -1},  {177, 80, -1, -1},
    {181, 50, 1, -1},   {182, 80, -1, -1}, {183, 80, -1, -1}, {184, 80, -1, -1},  {185, 80, -1, -1},
    {186, 80, -1, -1},  {188, 80, 2, -1},  {189, 80, -1, -1}, {197, 100, 1, -1},  {200, 80, -1, -1},
    {208, 100, -1, -1}, {209, 80, 2, -1},  {210, 80, 2, -1},  {211, 80, 2, -1},   {223, 0, -1, -1},
    {226, 50, -1, -1},  {227, 100, 4, -1}, {231, 80, -1, -1}, {233, 80, -1, -1},  {235, 80, 2, -1},
    {236, 80, -1, -1},  {240, 80, -1, -1}, {246, 80, 2, -1},  {249, 80, -1, -1},  {252, 80, -1, -1},
    {254, 80, -1, -1},  {255, 80, -1, -1}, {258, 80, -1, -1}, {261, 80, -1, -1},  {262, 80, -1, -1},
    {263, 80, -1, -1},  {267, 80, -1, -1}, {268, 80, -1, -1}, {269, 80, -1, -1},  {270, 80, -1, -1},
    {271, 80, -1, -1},  {272, 80, -1, -1}, {273, 80, -1, -1}, {274, 80, -1, -1},  {275, 80, -1, -1},
    {276, 80, -1, -1},  {279, 80, -1, -1}, {280, 80, -1, -1}, {283, 80, -1, -1},  {284, 80, -1, -1},
    {285, 80, -1, -1},  {286, 80, -1, -1}, {287, 80, -1, -1}, {288, 80, -1, -1},  {289, 80, -1, -1},
    {290, 80, -1, -1},  {292, 80, -1, -1}, {293, 80, -1, -1}, {294, 80, -1, -1},  {295, 80, -1, -1},
    {296, 80, -1, -1},  {297, 80, -1, -1}, {298, 80, 2, -1},  {299, 80, 2, -1},   {307, 80, -1, -1},
    {308, 80, -1, -1},  {309, 80, -1, -1}, {310, 80, -1, -1}, {311, 80, -1, -1},  {312, 80, -1, -1},
    {313, 80, -1, -1},  {314, 80, -1, -1}, {315, 80, -1, -1}, {316, 0, 1, -1},    {320, 80, -1, -1},
    {321, 80, -1, -1},  {322, 80, -1, -1}, {323, 80, -1, -1}, {324, 80, -1, -1},  {326, 80, -1, -1},
    {327, 10, 1, -1},   {330, 80, -1, -1}, {331, 80, -1, -1}, {332, 80, -1, -1},  {333, 80, -1, -1},
    {334, 80, -1, -1},  {336, 80, -1, -1}, {337, 80, -1, -1}, {338, 80, -1, -1},
};
static_assert(sizeof(SND_TABLE) / sizeof(SND_TABLE[0]) == 139, "the sound table has 139 rows");

// End of the last radio voice on the simulation clock (seconds), for KZ7_SFX_SIMCLOCK.
static double s_sim_voice_end = -1.0;
// Set by sfx_play_at3 for exactly one inner play.
static double s_pending_delay = 0.0; // seconds
static float s_pending_angle = NOT_POSITIONAL;
// KZ7_SFX_WAV capture: the file and the simulation time it has reached.
static FILE *s_capture;
// Negative means that no clock has been started; the first useful sfx_test_clock call sets the
// origin.
static double s_capture_clock = -1.0;
// Used by the audio thread, while s_capture_buf serves the caller of sfx_test_clock, so the two
// paths do not share scratch memory.
static float s_feed_buf[CHUNK_FRAMES * 2];
static float s_capture_buf[CHUNK_FRAMES * 2];

// ---- SFLX decoding ----

int sflx_decode(const uint8_t *data, size_t length, uint8_t **out)
{
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    // The header takes 14 bytes. The output pointer is already null here, so the failures below
    // leave nothing to free.
    if (data == nullptr || length < 14) {
        return -1;
    }
    // The fields are little-endian and put together byte by byte, so neither alignment nor the
    // host's byte order matters.
    uint32_t blocks = (uint32_t)data[8] | ((uint32_t)data[9] << 8) | ((uint32_t)data[10] << 16) |
                      ((uint32_t)data[11] << 24);
    uint32_t block_size = (uint32_t)data[12] | ((uint32_t)data[13] << 8);
    // 2048 is the size of the coded array below, so a larger block would overrun it.
    if (block_size == 0 || block_size > 2048 || blocks > 1000000) {
        return -1;
    }
    // Every block takes at least its head byte, so no more blocks than the
    // bytes after the header can ever be decoded: size the output by that.
    uint64_t can_hold = (uint64_t)(length - 14);
    // A header that claims 1000 blocks with 6 bytes behind it gets room for 6.
    uint64_t out_blocks = blocks < can_hold ? blocks : can_hold;
    if (out_blocks * block_size > (uint64_t)SFLX_MAX_SAMPLES) {
        fprintf(stderr, "sflx: a sound of %llu samples is refused (the limit is %d)\n",
                (unsigned long long)(out_blocks * block_size), SFLX_MAX_SAMPLES);
        return -1;
    }
    // The extra byte keeps the request above zero: malloc(0) may return null, which would read as
    // a failure. The caller releases the buffer with free.
    uint8_t *buf = (uint8_t *)malloc((size_t)(out_blocks * block_size + 1));
    if (buf == nullptr) {
        return -1;
    }
    // Kept across blocks because type 1 reuses it; it starts as silence in case the first block is
    // of that type.
    uint8_t coded[2048];
    memset(coded, 128, sizeof(coded));
    int v = 0; // running value, -127..+127
    size_t at = 14;
    uint64_t produced = 0;
    // Data that ends early stops the loop, and the blocks decoded so far are still returned.
    for (uint32_t b = 0; b < out_blocks && at < length; b++) {
        uint8_t head = data[at++];
        // The top two bits give the stretch and the low four the coding. A head of 0x42 has shift
        // 1 and type 2, so a block of 512 samples stores 256.
        int shift = head >> 6;
        int type = head & 15;
        uint32_t n = block_size >> (shift < 2 ? shift : 2);
        size_t left = length - at;
        if (type == 0) {
            memset(coded, 128, n);
            v = 0;
        } else if (type == 1) {
            // the previous block's coded samples stand
        } else if (type >= 2 && type <= 4) {
            // Types 2, 3 and 4 are delta codings of 1, 2 and 4 bits, with a table of 2, 4 or 16
            // steps in front of the codes.
            int bits = type == 2 ? 1 : type == 3 ? 2 : 4;
            size_t table_len = (size_t)1 << bits;
            if (left < table_len) {
                break;
            }
            int table[16];
            for (size_t k = 0; k < table_len; k++) {
                // A byte of 64 stands for no change and 80 for a step of +32.
                table[k] = 2 * (int)data[at + k] - 128;
            }
            at += table_len;
            size_t code_bytes = ((size_t)n * bits + 7) / 8;
            // Samples without a code keep the value they had from the previous block.
            if (code_bytes > length - at) {
                code_bytes = length - at; // the codes run out early
            }
            uint32_t codes = (uint32_t)(code_bytes * 8 / bits);
            if (codes > n) {
                codes = n;
            }
            int per_byte = 8 / bits;
            int mask = (1 << bits) - 1;
            for (uint32_t k = 0; k < codes; k++) {
                // Codes are packed from the low bits up: with 2-bit codes, code 5 is in byte 1 at
                // bit 2.
                int c = (data[at + k / per_byte] >> ((k % per_byte) * bits)) & mask;
                v += table[c];
                // The clamped value is what the next step builds on, so an overshoot is not
                // carried along.
                if (v < -127) {
                    v = -127;
                } else if (v > 127) {
                    v = 127;
                }
                coded[k] = (uint8_t)(v + 128);
            }
            at += code_bytes;
        } else if (type == 5) {
            if (left < n) {
                break;
            }
            memcpy(coded, data + at, n);
            at += n;
            if (n > 0) { // a block size below 2^shift codes no samples
                // A delta block that follows continues from the last raw sample.
                v = (int)coded[n - 1] - 128;
            }
        } else {
            // An unknown type ends the sound, since the length of its data cannot be known.
            break;
        }
        uint8_t *dst = buf + produced;
        if (shift == 0) {
            memcpy(dst, coded, block_size);
        } else {
            uint32_t f = 1u << shift;
            // A block size that is no multiple of the stretch leaves a tail of silence: size 10
            // with shift 2 codes 2 samples, fills 8 and leaves 2 at 128.
            memset(dst, 128, block_size);
            for (uint32_t k = 0; k < n; k++) {
                int c0 = coded[k];
                // The last stored sample has no successor in its block and is held.
                int c1 = k + 1 < n ? coded[k + 1] : c0;
                for (uint32_t t = 0; t < f; t++) {
                    uint32_t pos = k * f + t;
                    // Needed for shift 3, where a quarter of the block is stored but each value
                    // spans 8 outputs: for 512 samples, 128 x 8 would run to 1024.
                    if (pos >= block_size) {
                        break;
                    }
                    // Linear steps towards the next sample: from 100 to 108 with a stretch of 4
                    // come 100, 102, 104 and 106.
                    dst[pos] = (uint8_t)(c0 + ((int)t * (c1 - c0)) / (int)f);
                }
            }
        }
        produced += block_size;
    }
    *out = buf;
    return (int)produced;
}

int sfx_decode_sflx(const uint8_t *data, size_t length, uint8_t **out)
{
    return sflx_decode(data, length, out);
}

int sfx_decode(prj_archive *archive, sfx_sound_id id, uint8_t **out)
{
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (archive == nullptr || id < 0 || id > 0xFFFF) {
        return -1;
    }
    int type = prj_find_type(archive, "SNDS");
    if (type < 0) {
        return -1;
    }
    prj_record rec;
    // The record is released below even when the read fails, so its fields must not hold garbage.
    memset(&rec, 0, sizeof(rec));
    int result = -1;
    if (prj_read(archive, type, id, &rec) == 0) {
        const uint8_t *p = (const uint8_t *)rec.data;
        // The size is tested before the tag so that the comparison stays inside the record.
        if (p != nullptr && rec.size > 13 && memcmp(p, "SFLX", 4) == 0) {
            result = sflx_decode(p, (size_t)rec.size, out);
        }
    }
    prj_record_free(&rec);
    return result;
}

// ---- helpers ----

// A stored gain of 0 leaves the volume as it is, a negative one mutes.
static float apply_gain(float volume, float gain)
{
    if (gain == 0.0f) {
        return volume;
    }
    if (gain < 0.0f) {
        return 0.0f;
    }
    return volume * gain;
}

// SDL holds this same lock while it runs feed, so whoever holds it keeps the mix pass out. An
// offline mixer has no stream and nothing to lock.
static void lock(sfx_mixer *m)
{
    if (m->stream != nullptr) {
        SDL_LockAudioStream(m->stream);
    }
}

static void unlock(sfx_mixer *m)
{
    if (m->stream != nullptr) {
        SDL_UnlockAudioStream(m->stream);
    }
}

// The nearer side keeps full volume and the other is lowered: a pan of 0.5 gives the left half the
// volume and the right all of it.
static void pan_gains(float volume, float pan, float *left, float *right)
{
    if (pan < -1.0f) {
        *left = volume;
        *right = 0.0f;
    } else if (pan > 1.0f) {
        *left = 0.0f;
        *right = volume;
    } else {
        *left = pan <= 0.0f ? volume : (1.0f - pan) * volume;
        *right = pan >= 0.0f ? volume : (1.0f + pan) * volume;
    }
}

// Gives a position from 15 to 111, with 64 for a sound whose angle equals the yaw. The limits keep
// a sound at the far side audible in both ears: at 15 the left factor is still 15/64, at 111 the
// right one is 16/64.
static int pan_position(float angle, float yaw)
{
    // A yaw or angle that is not a number, or infinite, gives a sine that is
    // not a number: it counts as 0 (centre) rather than reaching the integer
    // conversion.
    float f = floorf(64.0f * sinf((yaw - angle) * PI_F / 180.0f));
    int p = (f == f ? (int)f : 0) + 64;
    if (p < 15) {
        p = 15;
    } else if (p > 111) {
        p = 111;
    }
    return p;
}

// Position 32 gives 0.5; from 63 up the left side is at full level.
static float left_factor(int p)
{
    return p <= 62 ? (float)p / 64.0f : 1.0f;
}

// Mirrors left_factor: position 95 gives 0.5, and up to 64 the right side is at full level.
static float right_factor(int p)
{
    return p >= 65 ? (float)(127 - p) / 64.0f : 1.0f;
}

// Degrees from the +z axis towards +x, so (1, 0) gives 90. At the listener's own place there is no
// direction and a fixed 45 stands in, which a yaw of 45 hears in the centre.
static float world_angle(float x, float z)
{
    if (fabsf(x) < 1e-7f && fabsf(z) < 1e-7f) {
        return 45.0f;
    }
    return atan2f(x, z) * 180.0f / PI_F;
}

static void log_play(const char *kind, int id, float volume, float pan, int voice)
{
    if (getenv("KZ7_SFX_LOG") == nullptr) {
        return;
    }
    char pan_text[32] = "";
    if (pan != 0.0f) {
        snprintf(pan_text, sizeof(pan_text), " pan %.2f", pan);
    }
    if (s_pending_delay > 0.0) {
        fprintf(stderr, "SFXLOG %.3f %s %d vol %.2f delay %.3f%s\n", sfx_log_time, kind, id, volume,
                s_pending_delay, pan_text);
    } else {
        fprintf(stderr, "SFXLOG %.3f %s %d vol %.2f%s%s\n", sfx_log_time, kind, id, volume,
                voice ? " voice" : "", pan_text);
    }
}

// Returns the sound's length, decoding it on first use, or 0 when there is none. The id indexes
// the cache unchecked, so callers test its range first. It runs outside the lock, so a slow decode
// does not hold up the audio thread.
static int cache_fill(sfx_mixer *m, int id)
{
    sfx_pcm *e = &m->cache[id];
    if (e->samples == nullptr) {
        uint8_t *samples = nullptr;
        int n = sfx_decode(m->archive, id, &samples);
        if (n <= 0) {
            free(samples); // an empty sound is tried again on the next play
            return 0;
        }
        e->samples = samples;
        e->length = n;
    }
    return e->length;
}

// Hands out the rows as stored, with -1 left in place, where find_row turns a priority of -1 into
// 50.
int sfx_table_row(int index, int *id, int *priority, int *limit)
{
    if (index < 0 || index >= static_cast<int>(sizeof SND_TABLE / sizeof SND_TABLE[0])) {
        return -1;
    }
    *id = SND_TABLE[index].id;
    *priority = SND_TABLE[index].priority;
    *limit = SND_TABLE[index].limit;
    return 0;
}

static void find_row(int id, int *priority, int *limit)
{
    *priority = 50;
    *limit = -1;
    // A linear search, so the result does not depend on the rows being sorted. Ids without a row
    // keep the defaults set above.
    for (const snd_row &r : SND_TABLE) {
        if (r.id == id) {
            *priority = r.priority < 0 ? 50 : r.priority;
            *limit = r.limit;
            return;
        }
    }
}

// The common path of every play by id: volume already scaled, pan -1..+1.
static void play_g(sfx_mixer *m, int id, float volume, float pan)
{
    // Logged before the tests below, so the log also shows requests that end up silent.
    if (id > 0) {
        log_play("snd", id, volume, pan, m->voice_request);
    }
    if (id <= 0 || id >= SFX_SOUNDS || volume <= 0.01f) {
        return;
    }
    if (cache_fill(m, id) <= 0) {
        return;
    }
    m->plays++;
    // The audio thread frees voices as they end, so the search for a slot and the filling of it
    // must happen under one lock.
    lock(m);
    int priority, limit;
    find_row(id, &priority, &limit);
    const sfx_pcm *entry = &m->cache[id];
    int same = 0;
    int plain = 0;
    int steal = -1;
    int free_slot = -1;
    for (int i = 0; i < SFX_VOICES; i++) {
        const sfx_voice *v = &m->voices[i];
        if (v->sample == nullptr) {
            if (free_slot < 0) {
                free_slot = i;
            }
            continue;
        }
        if (v->sample == entry) {
            same++;
        }
        // Radio voices and object loops neither count towards the cap nor can be stolen.
        if (!v->voice && !v->objloop) {
            plain++;
            // The priority must be strictly lower: sound 110 at 100 can replace one at 80, but
            // equals do not replace each other. The last candidate in slot order is taken.
            if (v->priority < priority && !v->loop) {
                steal = i;
            }
        }
    }
    int slot = -1;
    // Sound 181 has a limit of 1, so a second play is dropped while the first still runs.
    if (limit < 0 || same < limit) {
        // Below the cap a play takes the first free slot; at the cap it has to steal one or is
        // dropped. A radio voice ignores the cap but does not steal.
        if (plain < SFX_PLAIN_CAP || m->voice_request) {
            slot = free_slot;
        } else {
            slot = steal;
        }
    }
    if (slot >= 0) {
        sfx_voice *v = &m->voices[slot];
        // Must be read before the memset wipes the slot.
        int was_free = v->sample == nullptr;
        memset(v, 0, sizeof(*v));
        v->id = id;
        v->priority = priority;
        v->sample = entry;
        v->loop = 0;
        // The delay is stored as a negative position that the mix pass counts up to 0. Half a
        // second is half the source rate, which at this step takes half the output rate in frames.
        v->position = -s_pending_delay * SFX_SOURCE_RATE;
        v->step = (double)SFX_SOURCE_RATE / m->rate;
        v->voice = m->voice_request;
        v->ui = m->ui_request;
        v->angle = s_pending_angle;
        v->base_volume = volume;
        // A positional voice is panned again as soon as it sounds, so a turn of the listener
        // during the delay is taken into account.
        v->next_repan = 0.0;
        v->objloop = 0;
        pan_gains(volume, pan, &v->left, &v->right);
        if (v->voice && was_free && getenv("KZ7_SFX_SIMCLOCK") != nullptr) {
            s_sim_voice_end = (double)entry->length / SFX_SOURCE_RATE + sfx_log_time;
        }
    }
    m->voice_request = 0;
    unlock(m);
}

// Caller PCM without the effects gain: volume is final.
static int play_pcm_raw(sfx_mixer *m, const uint8_t *samples, int length, int rate, float volume, int loop)
{
    log_play("pcm", length, volume, 0.0f, m->voice_request);
    if (samples == nullptr || length <= 0 || rate <= 0) {
        m->voice_request = 0;
        m->objloop_request = 0;
        return -1;
    }
    lock(m);
    // If no slot is free, slot 0 is taken over whatever it plays, so caller PCM is not dropped as
    // a play by id can be.
    int slot = 0;
    for (int i = 0; i < SFX_VOICES; i++) {
        if (m->voices[i].sample == nullptr) {
            slot = i;
            break;
        }
    }
    sfx_voice *v = &m->voices[slot];
    memset(v, 0, sizeof(*v));
    v->id = -1;
    v->priority = 50;
    // The samples are borrowed, not copied. The caller must keep them until the voice has ended or
    // sfx_stop_pcm has returned.
    v->own.samples = samples;
    v->own.length = length;
    v->sample = &v->own;
    v->position = 0.0;
    v->step = (double)rate / m->rate;
    v->left = volume;
    v->right = volume;
    v->loop = loop ? 1 : 0;
    v->voice = m->voice_request;
    v->angle = NOT_POSITIONAL;
    v->base_volume = volume;
    v->objloop = m->objloop_request;
    m->voice_request = 0;
    m->objloop_request = 0;
    unlock(m);
    return 0;
}

// ---- the mix pass ----

void sfx_mix(sfx_mixer *m, float *out, int frames)
{
    if (m == nullptr || out == nullptr || frames <= 0) {
        return;
    }
    // Voices are added onto the buffer, so it has to start at zero. The caller holds the stream
    // lock: feed is called with it and sfx_test_clock takes it.
    memset(out, 0, sizeof(float) * 2 * (size_t)frames);
    m->callbacks++;
    // While paused only interface sounds play; the music and the rest wait.
    if (m->music != nullptr && !m->paused) {
        m->music(m->music_user, out, frames);
    }
    for (int vi = 0; vi < SFX_VOICES; vi++) {
        sfx_voice *v = &m->voices[vi];
        if (v->sample == nullptr || (m->paused && !v->ui)) {
            continue;
        }
        const uint8_t *s = v->sample->samples;
        const int len = v->sample->length;
        for (int f = 0; f < frames; f++) {
            // The delay is counted frame by frame, so a sound may start in the middle of a block.
            if (v->position < 0.0) {
                v->position += v->step;
                continue;
            }
            // Re-panning at intervals lets a sound follow the listener's turns without a sine per
            // frame.
            if (v->angle != NOT_POSITIONAL && v->position >= v->next_repan) {
                int p = pan_position(v->angle, m->listener_yaw);
                v->left = v->base_volume * left_factor(p);
                v->right = v->base_volume * right_factor(p);
                v->next_repan += REPAN_SAMPLES;
            }
            int i = (int)v->position;
            if (i >= len) {
                if (v->loop) {
                    v->position = 0.0;
                    i = 0;
                } else {
                    // Clearing the pointer is what frees the slot.
                    v->sample = nullptr;
                    break;
                }
            }
            float a = ((float)s[i] - 128.0f) / 128.0f;
            float b = 0.0f;
            // The sample after the last is the first one for a loop, which joins the ends, and
            // silence otherwise.
            if (i + 1 < len) {
                b = ((float)s[i + 1] - 128.0f) / 128.0f;
            } else if (v->loop) {
                b = ((float)s[0] - 128.0f) / 128.0f;
            }
            // Interpolates between neighbours: position 10.25 takes sample 10 plus a quarter of
            // the way to sample 11.
            float value = a + (b - a) * (float)(v->position - i);
            if (!v->loop) {
                double to_end = len - v->position;
                // The end is tested first, so a sound shorter than 28 samples just fades out. With
                // 14 samples to go the factor is 0.5.
                if (to_end < FADE_SAMPLES) {
                    value *= (float)(to_end / FADE_SAMPLES);
                } else if (v->position < FADE_SAMPLES) {
                    value *= (float)(v->position / FADE_SAMPLES);
                }
            }
            out[2 * f] += v->left * value;
            out[2 * f + 1] += v->right * value;
            // Counts per voice: two voices over 1024 frames add 2048.
            m->samples_mixed++;
            v->position += v->step;
        }
    }
    for (int k = 0; k < 2 * frames; k++) {
        // A soft limit that keeps the sum of many voices within -1 to 1: an input of 1 comes out
        // near 0.54 and one of 4 near 0.98.
        out[k] = tanhf(0.6f * out[k]);
    }
}

// The stream callback: runs on the audio thread with the stream locked.
static void SDLCALL feed(void *user, SDL_AudioStream *stream, int additional, int total)
{
    (void)total;
    sfx_mixer *m = (sfx_mixer *)user;
    const int chunk = (int)sizeof(s_feed_buf);
    // Whole chunks are delivered even if that is more than was asked: 10,000 bytes bring two
    // chunks of 8,192.
    for (int done = 0; done < additional; done += chunk) {
        // The voices are not advanced here, as sfx_test_clock does that; mixing in both places
        // would play them at double speed.
        if (m->capture_only) {
            memset(s_feed_buf, 0, sizeof(s_feed_buf));
        } else {
            sfx_mix(m, s_feed_buf, CHUNK_FRAMES);
        }
        SDL_PutAudioStreamData(stream, s_feed_buf, chunk);
    }
}

// ---- creation ----

static sfx_mixer *mixer_new(prj_archive *archive)
{
    sfx_mixer *m = (sfx_mixer *)calloc(1, sizeof(sfx_mixer));
    if (m == nullptr) {
        return nullptr;
    }
    m->archive = archive;
    m->rate = OUTPUT_RATE;
    // KZ7_SFX_WAV names the raw capture file of sfx_test_clock; while it is
    // set the device receives only silence.
    const char *wav = getenv("KZ7_SFX_WAV");
    m->capture_only = wav != nullptr && wav[0] != '\0';
    return m;
}

sfx_mixer *sfx_create(prj_archive *archive)
{
    sfx_mixer *m = mixer_new(archive);
    if (m == nullptr) {
        return nullptr;
    }
    // Set before the device is opened, since the hint is read at that point.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, "1024");
    SDL_AudioSpec spec;
    spec.format = SDL_AUDIO_F32;
    spec.channels = 2;
    spec.freq = OUTPUT_RATE;
    m->stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, feed, m);
    if (m->stream == nullptr) {
        free(m);
        return nullptr;
    }
    SDL_AudioSpec src;
    // SDL opens the device paused, so the rate is settled before feed runs for the first time.
    if (SDL_GetAudioStreamFormat(m->stream, &src, nullptr) && src.freq > 0) {
        m->rate = src.freq;
    }
    SDL_ResumeAudioStreamDevice(m->stream);
    return m;
}

// Without a stream nothing mixes by itself: the caller drives sfx_mix or sfx_test_clock.
sfx_mixer *sfx_create_offline(prj_archive *archive)
{
    return mixer_new(archive);
}

void sfx_destroy(sfx_mixer *m)
{
    if (m == nullptr) {
        return;
    }
    // KZ7_SFX_TRACE: one line of counters when the mixer goes.
    if (getenv("KZ7_SFX_TRACE") != nullptr) {
        fprintf(stderr, "sfx: %ld plays, %ld callbacks, %ld frames mixed\n", m->plays, m->callbacks,
                m->samples_mixed);
    }
    if (m->stream != nullptr) {
        // This must come before the frees: once the stream is gone, feed can no longer reach the
        // cache or the mixer.
        SDL_DestroyAudioStream(m->stream);
    }
    for (sfx_pcm &e : m->cache) {
        free((void *)e.samples);
    }
    // The capture state belongs to the file and not to the mixer, so it is reset for a mixer
    // created later.
    if (s_capture != nullptr) {
        fclose(s_capture);
        s_capture = nullptr;
    }
    s_capture_clock = -1.0;
    free(m);
}

// ---- operations ----

void sfx_set_gains(sfx_mixer *m, float effects, float voice)
{
    if (m == nullptr) {
        return;
    }
    // A gain of 0 is stored as -1 because a stored 0 means never set, which leaves the volume
    // unchanged.
    m->effects_gain = effects <= 0.0f ? -1.0f : effects;
    m->voice_gain = voice <= 0.0f ? -1.0f : voice;
}

void sfx_play(sfx_mixer *m, sfx_sound_id id, float volume, float pan)
{
    if (m == nullptr) {
        return;
    }
    play_g(m, id, apply_gain(volume, m->effects_gain), pan);
}

void sfx_play_voice(sfx_mixer *m, sfx_sound_id id, float volume)
{
    if (m == nullptr) {
        return;
    }
    m->voice_request = 1;
    play_g(m, id, apply_gain(volume, m->voice_gain), 0.0f);
    // Cleared here as well, because play_g can return before it clears the flag itself.
    m->voice_request = 0;
}

void sfx_play_ui(sfx_mixer *m, sfx_sound_id id, float yaw)
{
    if (m == nullptr) {
        return;
    }
    m->ui_request = 1;
    // A distance of 0 gives full strength without delay. play_g leaves ui_request alone, so it is
    // reset below.
    sfx_play_at3(m, id, 0, 0, 0, yaw, 0);
    m->ui_request = 0;
}

void sfx_play_at3(sfx_mixer *m, sfx_sound_id id, float x, float y, float z, float yaw, int half)
{
    if (m == nullptr) {
        return;
    }
    float d = sqrtf(x * x + y * y + z * z);
    // The negated comparison also catches a distance that is not a number, before it is converted
    // to int.
    if (!(d <= 5000099.0f) || (int)d > 5000099) {
        return; // beyond hearing (or not a number)
    }
    // Loudness falls with the square of the distance: 250,000 units still give 100%, 1,000,000
    // give 100 - 4 = 96%, and 5,000,000 give 0 and are not played.
    int q = (int)d / 10000;
    int pct = 100 - q * q / 2500;
    if (pct <= 0) {
        return;
    }
    if (half) {
        pct >>= 1;
    }
    float t = d * 0.00549f; // travel time in 1/182-s ticks
    // 100,000 units take 549 ticks, about 3.02 s. Below roughly 1,105 units the sound starts at
    // once.
    double delay = t > 6.0666666f ? (double)t / 182.0 : 0.0;
    // play_g picks these two up from the file's state. Both are reset after the call, or the next
    // ordinary play would be delayed and placed too.
    s_pending_angle = world_angle(x, z);
    s_pending_delay = delay;
    lock(m);
    m->listener_yaw = yaw;
    unlock(m);
    float pan = sfx_pos_pan(x, z, yaw);
    float volume = apply_gain(0.8f * (float)pct / 100.0f, m->effects_gain);
    play_g(m, id, volume, pan);
    s_pending_delay = 0.0;
    s_pending_angle = NOT_POSITIONAL;
}

void sfx_play_at(sfx_mixer *m, sfx_sound_id id, float x, float z, float yaw)
{
    sfx_play_at3(m, id, x, 0.0f, z, yaw, 0);
}

void sfx_play_at_h(sfx_mixer *m, sfx_sound_id id, float x, float z, float yaw, int half)
{
    sfx_play_at3(m, id, x, 0.0f, z, yaw, half);
}

int sfx_play_pcm(sfx_mixer *m, const uint8_t *samples, int length, int rate, float volume, int loop)
{
    if (m == nullptr) {
        return -1;
    }
    return play_pcm_raw(m, samples, length, rate, apply_gain(volume, m->effects_gain), loop);
}

int sfx_play_pcm_objloop(sfx_mixer *m, const uint8_t *samples, int length, int rate, float volume)
{
    if (m == nullptr) {
        return -1;
    }
    // Keeps the loop out of the plain count and out of reach of stealing in play_g.
    m->objloop_request = 1;
    int r = sfx_play_pcm(m, samples, length, rate, volume, 1);
    m->objloop_request = 0;
    return r;
}

int sfx_play_pcm_voice(sfx_mixer *m, const uint8_t *samples, int length, float volume)
{
    if (m == nullptr) {
        return -1;
    }
    if (getenv("KZ7_SFX_SIMCLOCK") != nullptr) {
        s_sim_voice_end = (double)length / SFX_SOURCE_RATE + sfx_log_time;
    }
    m->voice_request = 1;
    int r = play_pcm_raw(m, samples, length, SFX_SOURCE_RATE, apply_gain(volume, m->voice_gain), 0);
    m->voice_request = 0;
    return r;
}

void sfx_stop_pcm(sfx_mixer *m, const uint8_t *samples)
{
    if (m == nullptr || samples == nullptr) {
        return;
    }
    lock(m);
    for (sfx_voice &v : m->voices) {
        // Matches by the address of the samples. A slot whose sound has ended still holds the old
        // address in own, so the test of sample is needed too.
        if (v.sample == &v.own && v.own.samples == samples) {
            v.sample = nullptr;
        }
    }
    unlock(m);
}

void sfx_pcm_level(sfx_mixer *m, const uint8_t *samples, float volume, float pan)
{
    if (m == nullptr || samples == nullptr) {
        return;
    }
    float vol = apply_gain(volume, m->effects_gain);
    if (pan < -1.0f) {
        pan = -1.0f;
    } else if (pan > 1.0f) {
        pan = 1.0f;
    }
    lock(m);
    for (sfx_voice &v : m->voices) {
        if (v.sample == &v.own && v.own.samples == samples) {
            pan_gains(vol, pan, &v.left, &v.right);
            // Caller PCM is not positional, so these levels stand until the next call.
            v.base_volume = vol;
        }
    }
    unlock(m);
}

void sfx_pcm_rate(sfx_mixer *m, const uint8_t *samples, int rate)
{
    if (m == nullptr || samples == nullptr || rate <= 0) {
        return;
    }
    lock(m);
    for (sfx_voice &v : m->voices) {
        if (v.sample == &v.own && v.own.samples == samples) {
            // The position is kept, so the pitch changes without restarting the sound.
            v.step = (double)rate / m->rate;
        }
    }
    unlock(m);
}

int sfx_voice_busy(sfx_mixer *m)
{
    if (m == nullptr) {
        return 0;
    }
    // KZ7_SFX_SIMCLOCK: radio voices are timed on the simulation clock, so
    // scripted runs see the same voice queue however fast they go.
    if (getenv("KZ7_SFX_SIMCLOCK") != nullptr) {
        // A negative sfx_log_time means the clock is not running, and no voice counts as busy.
        return sfx_log_time >= 0.0 && s_sim_voice_end > sfx_log_time ? 1 : 0;
    }
    int busy = 0;
    lock(m);
    for (const sfx_voice &v : m->voices) {
        if (v.sample != nullptr && v.voice) {
            busy = 1;
            break;
        }
    }
    unlock(m);
    return busy;
}

void sfx_stop_voice(sfx_mixer *m, sfx_sound_id id)
{
    if (m == nullptr) {
        return;
    }
    lock(m);
    for (sfx_voice &v : m->voices) {
        if (v.sample != nullptr && v.voice && v.id == id) {
            v.sample = nullptr;
        }
    }
    // Cleared whatever the id, so a run on the simulation clock sees the radio as idle at once.
    s_sim_voice_end = -1.0;
    unlock(m);
}

int sfx_voice_audible(sfx_mixer *m, sfx_sound_id id)
{
    if (m == nullptr || id < 1 || id >= SFX_SOUNDS) {
        return 0;
    }
    // Uses the limit play_g applies, taken at full volume; a gain of 0 was never set and counts as
    // audible.
    if (m->voice_gain < 0.0f || (m->voice_gain > 0.0f && m->voice_gain <= 0.01f)) {
        return 0;
    }
    // This decodes the sound into the cache, so a later play finds it ready.
    return cache_fill(m, id) > 0 ? 1 : 0;
}

int sfx_playing(sfx_mixer *m, sfx_sound_id id)
{
    if (m == nullptr || id < 1 || id >= SFX_SOUNDS) {
        return 0;
    }
    const sfx_pcm *entry = &m->cache[id];
    int playing = 0;
    lock(m);
    for (const sfx_voice &v : m->voices) {
        // Caller PCM cannot match, since it points at its own entry. A sound still waiting out its
        // delay counts as playing.
        if (v.sample == entry) {
            playing = 1;
            break;
        }
    }
    unlock(m);
    return playing;
}

void sfx_stop_loops(sfx_mixer *m)
{
    if (m == nullptr) {
        return;
    }
    lock(m);
    for (sfx_voice &v : m->voices) {
        // Object loops end here too, as they are started with the loop flag.
        if (v.sample != nullptr && v.loop) {
            v.sample = nullptr;
            v.loop = 0;
        }
    }
    unlock(m);
}

void sfx_pause(sfx_mixer *m, int paused)
{
    if (m == nullptr) {
        return;
    }
    lock(m);
    // Effects are dropped only on the change to paused, so repeating the call does not cut
    // interface sounds started since. Loops and radio voices keep their place and resume later.
    if (paused && !m->paused) {
        for (sfx_voice &v : m->voices) {
            if (v.sample != nullptr && !v.loop && !v.voice) {
                v.sample = nullptr;
            }
        }
    }
    m->paused = paused ? 1 : 0;
    unlock(m);
}

void sfx_set_music(sfx_mixer *m, sfx_music_fn fn, void *user)
{
    if (m == nullptr) {
        return;
    }
    // Under the lock the mix pass cannot pair a new function with the old user pointer, and after
    // the return it no longer calls the old one.
    lock(m);
    m->music = fn;
    m->music_user = user;
    unlock(m);
}

void sfx_set_listener_yaw(sfx_mixer *m, float yaw)
{
    if (m == nullptr) {
        return;
    }
    lock(m);
    // Positional voices pick this up at their next re-pan, not at once.
    m->listener_yaw = yaw;
    unlock(m);
}

void sfx_lock(sfx_mixer *m)
{
    if (m != nullptr) {
        lock(m);
    }
}

void sfx_unlock(sfx_mixer *m)
{
    if (m != nullptr) {
        unlock(m);
    }
}

int sfx_rate(sfx_mixer *m)
{
    return m == nullptr ? OUTPUT_RATE : m->rate;
}

int sfx_pos_pan_engine(float x, float z, float yaw)
{
    return pan_position(world_angle(x, z), yaw);
}

float sfx_pos_pan(float x, float z, float yaw)
{
    int p = sfx_pos_pan_engine(x, z, yaw);
    if (p <= 62) {
        return 1.0f - (float)p / 64.0f;
    }
    if (p >= 65) {
        return (float)(127 - p) / 64.0f - 1.0f;
    }
    return 0.0f;
}

void sfx_follow_sim_clock(sfx_mixer *m)
{
    if (m == nullptr) {
        return;
    }
    lock(m);
    m->sim_clock = 1;
    // The device now gets silence while sfx_test_clock alone moves the voices on.
    m->capture_only = 1;
    unlock(m);
}

void sfx_test_clock(sfx_mixer *m, double sim_seconds)
{
    if (m == nullptr || sim_seconds < 0.0) {
        return;
    }
    const char *path = getenv("KZ7_SFX_WAV");
    const bool file = path != nullptr && path[0] != '\0';
    if (!file && !m->sim_clock) {
        return;
    }
    if (file && s_capture == nullptr) {
        s_capture = fopen(path, "wb");
        if (s_capture == nullptr) {
            return; // tried again on the next call
        }
        // The first call sets the origin, so it has no frames to mix yet.
        s_capture_clock = sim_seconds;
    } else if (!file && s_capture_clock < 0.0) {
        s_capture_clock = sim_seconds;
    }
    lock(m);
    double due = m->rate * (sim_seconds - s_capture_clock);
    int frames = 0; // time going back (or not a number) captures nothing
    if (due >= 1.0) {
        // Limited before the conversion, as a larger double does not fit an int.
        frames = due > 2147483647.0 ? 2147483647 : (int)due;
    }
    while (frames > 0) {
        int chunk = frames < CHUNK_FRAMES ? frames : CHUNK_FRAMES;
        sfx_mix(m, s_capture_buf, chunk);
        // Without a file the mixed frames are discarded, but the voices have still advanced, which
        // is what the simulation clock needs.
        if (s_capture != nullptr) {
            fwrite(s_capture_buf, sizeof(float) * 2, (size_t)chunk, s_capture);
        }
        // Advances by the frames mixed and not to sim_seconds, so fractions carry over: 0.0001 s
        // at 44,100 is 4.41 frames, of which 4 are mixed now and the rest stays due.
        s_capture_clock += (double)chunk / m->rate;
        frames -= chunk;
    }
    unlock(m);
    if (s_capture != nullptr) {
        // Flushed after each call, so the file is complete up to this time even if the program
        // stops abruptly.
        fflush(s_capture);
    }
}
