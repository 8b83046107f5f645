/* miniaudio's implementation: decoders only (the MA_NO_* switches come from the build), and MP3 seek tables
   made with its MP3 reader, whose types only the implementation sees. */
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#include "miniaudio_impl.h"

/* MP3 seek tables made once and bound to each decoder of the file.

   The reader's own table maker (ma_dr_mp3_calculate_seek_points) assumes
   that each of the frames it decodes ahead of a point yields samples. Right
   after a seek the bit reservoir is empty, so a frame whose data begins in an
   earlier frame yields none and the reader passes on to the next: it then
   lands one frame later than the point says (26 ms off at 44,100 Hz). The
   points here are placed by replaying the reader's own seek on each one and
   noting the frame it really lands on. */

struct kz7_seek {
    ma_uint32 count;
    ma_dr_mp3_seek_point points[]; /* count of them, by rising sample */
};

/* A point walks frames ahead of its own until they hold this many bytes (four
   times the reach of the bit reservoir, headers and side information
   included), and at most this many frames. */
#define KZ7_MP3_LEAD_BYTES 2048
#define KZ7_MP3_LEAD_MAX 32

/* One frame as the reader walks the file: the byte after it, its first sample. */
typedef struct {
    ma_uint64 end;
    ma_uint64 pcm;
} kz7_mp3_frame;

/* The frames that yield samples, from the start, as play decodes them; *count
   of them in a buffer for ma_free, and the stream's first byte in *start. */
static kz7_mp3_frame *kz7_mp3_frames(ma_dr_mp3 *mp3, ma_uint64 *start, size_t *count)
{
    kz7_mp3_frame *frames = NULL;
    size_t n = 0, cap = 0;
    ma_uint64 pcm = 0;
    if (!ma_dr_mp3_seek_to_start_of_stream(mp3)) {
        return NULL;
    }
    *start = mp3->streamCursor - mp3->dataSize;
    for (;;) {
        ma_uint32 got = ma_dr_mp3_decode_next_frame_ex(mp3, NULL);
        if (got == 0) {
            break;
        }
        if (n == cap) {
            size_t grown = cap ? cap * 2 : 1024;
            kz7_mp3_frame *bigger = (kz7_mp3_frame *)ma_realloc(frames, sizeof(kz7_mp3_frame) * grown, NULL);
            if (bigger == NULL) {
                ma_free(frames, NULL);
                return NULL;
            }
            frames = bigger;
            cap = grown;
        }
        frames[n].end = mp3->streamCursor - mp3->dataSize;
        frames[n].pcm = pcm;
        pcm += got;
        n++;
    }
    *count = n;
    return frames;
}

/* The frame that ends at byte end, or -1. */
static long long kz7_mp3_frame_ending(const kz7_mp3_frame *frames, size_t count, ma_uint64 end)
{
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (frames[mid].end < end) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < count && frames[lo].end == end ? (long long)lo : -1;
}

void kz7_seek_free(struct kz7_seek *table)
{
    ma_free(table, NULL);
}

/* The points of an MP3 file, from its frames. A point walks frames ahead of
   the one it serves, as the reader's seek does: enough of them (at least two)
   to hold the 511 bytes the bit reservoir may reach back. The frame the walk
   lands on is decoded after frames that were only walked, so it may sound
   different from continuous play: the point serves the first frame at least
   1,152 samples after it, where play is exact again. */
static void kz7_mp3_points(struct kz7_seek *table, ma_dr_mp3 *mp3, const kz7_mp3_frame *frames, size_t count,
                           ma_uint64 first, size_t step)
{
    size_t k;
    for (k = step; k + 1 < count; k += step) {
        size_t lead = 2, j;
        ma_uint64 at, target;
        long long m;
        int ok = 1;
        while (lead < k && lead < KZ7_MP3_LEAD_MAX &&
               frames[k - 1].end - (k - lead == 0 ? first : frames[k - lead - 1].end) < KZ7_MP3_LEAD_BYTES) {
            lead++;
        }
        at = k - lead == 0 ? first : frames[k - lead - 1].end;
        if (!ma_dr_mp3__on_seek_64(mp3, at, ma_dr_mp3_seek_origin_start)) {
            return;
        }
        ma_dr_mp3_reset(mp3);
        for (j = 0; j < lead && ok; j++) {
            ok = ma_dr_mp3_decode_next_frame_ex(mp3, NULL) > 0;
        }
        m = ok ? kz7_mp3_frame_ending(frames, count, mp3->streamCursor - mp3->dataSize) : -1;
        if (m < 0) {
            continue;
        }
        for (j = (size_t)m + 1; j < count && frames[j].pcm - frames[m].pcm < 1152; j++) {
        }
        if (j >= count) {
            return;
        }
        target = frames[j].pcm;
        if (target - frames[m].pcm > 0xFFFF ||
            (table->count > 0 && target <= table->points[table->count - 1].pcmFrameIndex)) {
            continue;
        }
        table->points[table->count].seekPosInBytes = at;
        table->points[table->count].pcmFrameIndex = target;
        table->points[table->count].mp3FramesToDiscard = (ma_uint16)lead;
        table->points[table->count].pcmFramesToDiscard = (ma_uint16)(target - frames[m].pcm);
        table->count++;
    }
}

struct kz7_seek *kz7_seek_mp3(const char *path, ma_uint32 frames_per_point, ma_uint32 max_points)
{
    struct kz7_seek *table = NULL;
    kz7_mp3_frame *frames = NULL;
    size_t count = 0, step;
    ma_uint64 first = 0;
    ma_dr_mp3 *mp3;
    if (path == NULL || frames_per_point < 2 || max_points == 0) {
        return NULL;
    }
    mp3 = (ma_dr_mp3 *)ma_malloc(sizeof(ma_dr_mp3), NULL);
    if (mp3 == NULL) {
        return NULL;
    }
    if (!ma_dr_mp3_init_file(mp3, path, NULL)) {
        ma_free(mp3, NULL);
        return NULL;
    }
    frames = kz7_mp3_frames(mp3, &first, &count);
    step = frames_per_point;
    if (count / step >= max_points) {
        step = count / max_points + 1;
    }
    if (frames != NULL && count > step) {
        table = (struct kz7_seek *)ma_malloc(
            sizeof(struct kz7_seek) + sizeof(ma_dr_mp3_seek_point) * (count / step + 1), NULL);
    }
    if (table != NULL) {
        table->count = 0;
        kz7_mp3_points(table, mp3, frames, count, first, step);
    }
    ma_free(frames, NULL);
    ma_dr_mp3_uninit(mp3);
    ma_free(mp3, NULL);
    if (table != NULL && table->count == 0) {
        kz7_seek_free(table);
        table = NULL;
    }
    return table;
}

static ma_result kz7_seek_init_file(void *user, const char *path, const ma_decoding_backend_config *config,
                                    const ma_allocation_callbacks *alloc, ma_data_source **backend)
{
    struct kz7_seek *table = (struct kz7_seek *)user;
    ma_decoding_backend_config own;
    ma_result result;
    ma_mp3 *mp3;
    if (table == NULL) {
        return MA_INVALID_ARGS;
    }
    own = *config;
    own.seekPointCount = 0; /* no table of its own: making one walks the file */
    mp3 = (ma_mp3 *)ma_malloc(sizeof(ma_mp3), alloc);
    if (mp3 == NULL) {
        return MA_OUT_OF_MEMORY;
    }
    result = ma_mp3_init_file(path, &own, alloc, mp3);
    if (result != MA_SUCCESS) {
        ma_free(mp3, alloc);
        return result;
    }
    ma_dr_mp3_bind_seek_table(&mp3->dr, table->count, table->points);
    *backend = (ma_data_source *)mp3;
    return MA_SUCCESS;
}

static void kz7_seek_uninit(void *user, ma_data_source *backend, const ma_allocation_callbacks *alloc)
{
    (void)user;
    ma_mp3_uninit((ma_mp3 *)backend, alloc); /* frees no table it did not make */
    ma_free(backend, alloc);
}

static ma_decoding_backend_vtable g_kz7_seek_backend = {
    NULL, /* from a stream: not offered, the built-in decoders take over */
    kz7_seek_init_file,
    NULL,
    NULL,
    kz7_seek_uninit,
};

ma_decoding_backend_vtable *kz7_seek_backend(void)
{
    return &g_kz7_seek_backend;
}
