/* miniaudio's implementation: decoders only (the MA_NO_* switches come from the build), and MP3 and FLAC seek
   tables made with its readers, whose types only the implementation sees. */
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#include "miniaudio_impl.h"

#include <stdio.h>
#include <string.h>

/* MP3 seek tables made once and bound to each decoder of the file.

   The reader's own table maker (ma_dr_mp3_calculate_seek_points) assumes
   that each of the frames it decodes ahead of a point yields samples. Right
   after a seek the bit reservoir is empty, so a frame whose data begins in an
   earlier frame yields none and the reader passes on to the next: it then
   lands one frame later than the point says (26 ms off at 44,100 Hz). The
   points here are placed by replaying the reader's own seek on each one and
   noting the frame it really lands on. */

enum { KZ7_SEEK_MP3 = 1, KZ7_SEEK_FLAC = 2 };

struct kz7_seek {
    int kind;
    ma_uint32 count;
    ma_dr_mp3_seek_point *points; /* MP3: count of them, by rising sample, in the table's own block */
    ma_dr_flac_seekpoint *flac;   /* FLAC: count of them, one per frame, a block of its own */
    ma_uint64 flac_first;         /* FLAC: the byte at which the first frame starts */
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
    if (table != NULL) {
        ma_free(table->flac, NULL);
    }
    ma_free(table, NULL);
}

ma_uint32 kz7_seek_count(const struct kz7_seek *table)
{
    return table != NULL ? table->count : 0;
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
        memset(table, 0, sizeof *table);
        table->kind = KZ7_SEEK_MP3;
        table->points = (ma_dr_mp3_seek_point *)(table + 1);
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

/* FLAC seek tables: a point every few frames, found by walking the frame
   headers once without decoding, so that a seek passes over a few frames and
   decodes the one that holds the target.

   The reader's own seek searches between the file's seek points (ten seconds
   apart as encoders write them) by decoding a frame at each guess, and a few
   jumps in a hundred decode seconds of audio. Here frame k + n is found
   after the frame k at byte o between o + n x the stream's smallest frame
   size and o + n x its largest, at a header that carries the frame number
   k + n (or, when the block size varies and n is 1, the expected first
   sample) and whose CRC-8 is right; that and the fields shared with the
   first frame (sample rate, sample size, channel count) make a chance match
   in the frames' data practically impossible. Only the bytes searched are
   read, a few kB a point. A walk that loses the chain ends the table there:
   seeks past its last point start from that point. */

#define KZ7_FLAC_BUFFER (64u << 10)
#define KZ7_FLAC_READ 4096u
#define KZ7_FLAC_SCAN 8192u /* bytes searched for a header per step */

/* A frame header's fields. */
typedef struct {
    ma_uint64 number; /* frame number, or first sample when variable */
    ma_uint32 block;  /* samples per channel */
    ma_uint32 length; /* header bytes, CRC-8 included */
    int variable;     /* the blocking strategy bit */
    int rate_code, size_code, channels;
} kz7_flac_head;

static ma_uint8 kz7_crc8(const ma_uint8 *p, size_t n)
{
    ma_uint8 crc = 0;
    size_t i;
    int b;
    for (i = 0; i < n; i++) {
        crc ^= p[i];
        for (b = 0; b < 8; b++) {
            crc = (ma_uint8)((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

/* Parses the frame header at p (avail bytes there); 0 when none is there. */
static int kz7_flac_parse(const ma_uint8 *p, size_t avail, kz7_flac_head *h)
{
    ma_uint32 n = 4, extra, i;
    int bs, ch;
    ma_uint64 v;
    if (avail < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8 || (p[3] & 1) != 0) {
        return 0;
    }
    bs = p[2] >> 4;
    h->rate_code = p[2] & 15;
    ch = p[3] >> 4;
    h->size_code = (p[3] >> 1) & 7;
    if (bs == 0 || h->rate_code == 15 || ch > 10 || h->size_code == 3) {
        return 0;
    }
    h->channels = ch < 8 ? ch + 1 : 2;
    h->variable = p[1] & 1;
    /* The number, coded as in UTF-8 (up to 36 bits in seven bytes). */
    if (p[4] < 0x80) {
        v = p[4];
        extra = 0;
    } else if (p[4] >= 0xC0 && p[4] < 0xFE) {
        extra = 1;
        while (extra < 6 && (p[4] & (0x40 >> extra)) != 0) {
            extra++;
        }
        v = p[4] & (0x3F >> extra);
    } else if (p[4] == 0xFE) {
        extra = 6;
        v = 0;
    } else {
        return 0;
    }
    if (avail < 5 + extra + 5) {
        return 0;
    }
    for (i = 0; i < extra; i++) {
        if ((p[5 + i] & 0xC0) != 0x80) {
            return 0;
        }
        v = (v << 6) | (p[5 + i] & 0x3F);
    }
    n = 5 + extra;
    if (bs == 1) {
        h->block = 192;
    } else if (bs <= 5) {
        h->block = 576u << (bs - 2);
    } else if (bs == 6) {
        h->block = (ma_uint32)p[n] + 1;
        n += 1;
    } else if (bs == 7) {
        h->block = ((ma_uint32)p[n] << 8 | p[n + 1]) + 1;
        n += 2;
    } else {
        h->block = 256u << (bs - 8);
    }
    if (h->rate_code == 12) {
        n += 1;
    } else if (h->rate_code == 13 || h->rate_code == 14) {
        n += 2;
    }
    if (kz7_crc8(p, n) != p[n]) {
        return 0;
    }
    h->number = v;
    h->length = n + 1;
    return 1;
}

/* The file seen through a window of at most KZ7_FLAC_BUFFER bytes that moves
   forward. Only the bytes asked for are read (at least KZ7_FLAC_READ at a
   time), so the frames' data between their headers is mostly skipped. */
typedef struct {
    FILE *f;
    ma_uint8 *buf;
    ma_uint64 base; /* file byte of buf[0] */
    size_t len;
} kz7_flac_file;

/* Makes bytes at..at + n (n at most KZ7_FLAC_BUFFER) present as far as the
   file has them; their count. */
static size_t kz7_flac_need(kz7_flac_file *w, ma_uint64 at, size_t n)
{
    size_t keep, want, got;
    if (at >= w->base && at + n <= w->base + w->len) {
        return n;
    }
    keep = 0;
    if (at >= w->base && at < w->base + w->len) {
        keep = (size_t)(w->base + w->len - at);
        memmove(w->buf, w->buf + (at - w->base), keep);
    } else if (fseek(w->f, (long)at, SEEK_SET) != 0) {
        w->len = 0;
        return 0;
    }
    w->base = at;
    w->len = keep;
    want = n - keep < KZ7_FLAC_READ ? KZ7_FLAC_READ : n - keep;
    if (want > KZ7_FLAC_BUFFER - keep) {
        want = KZ7_FLAC_BUFFER - keep;
    }
    got = fread(w->buf + keep, 1, want, w->f);
    w->len += got;
    return w->len < n ? w->len : n;
}

/* The stream's first frame byte and its smallest and largest frame sizes
   (0 when not given), after any ID3v2 tags, "fLaC" and the metadata blocks;
   0 when the file is no native FLAC stream. */
static int kz7_flac_start(kz7_flac_file *w, ma_uint64 *first, ma_uint32 *min_frame, ma_uint32 *max_frame)
{
    ma_uint64 at = 0;
    const ma_uint8 *p;
    int last = 0, blocks = 0;
    for (;;) {
        if (kz7_flac_need(w, at, 10) < 10) {
            return 0;
        }
        p = w->buf + (at - w->base);
        if (p[0] != 'I' || p[1] != 'D' || p[2] != '3') {
            break;
        }
        at += 10 +
              (((ma_uint64)(p[6] & 0x7F) << 21) | ((p[7] & 0x7F) << 14) | ((p[8] & 0x7F) << 7) |
               (p[9] & 0x7F)) +
              ((p[5] & 0x10) ? 10 : 0);
    }
    if (memcmp(p, "fLaC", 4) != 0) {
        return 0;
    }
    at += 4;
    while (!last) {
        ma_uint32 size;
        if (kz7_flac_need(w, at, 4 + 34) < 4) {
            return 0;
        }
        p = w->buf + (at - w->base);
        last = p[0] >> 7;
        size = (ma_uint32)p[1] << 16 | (ma_uint32)p[2] << 8 | p[3];
        if (blocks == 0) {
            /* STREAMINFO comes first. */
            if ((p[0] & 0x7F) != 0 || size < 34 || kz7_flac_need(w, at, 4 + 34) < 4 + 34) {
                return 0;
            }
            *min_frame = (ma_uint32)p[8] << 16 | (ma_uint32)p[9] << 8 | p[10];
            *max_frame = (ma_uint32)p[11] << 16 | (ma_uint32)p[12] << 8 | p[13];
        }
        blocks++;
        at += 4 + (ma_uint64)size;
    }
    *first = at;
    return 1;
}

/* Appends a point; 0 when out of memory or at the cap. */
static int kz7_flac_add(struct kz7_seek *t, ma_uint32 *cap, ma_uint32 max_points, ma_uint64 pcm,
                        ma_uint64 offset, ma_uint32 block)
{
    if (t->count == *cap) {
        ma_uint32 grown = *cap ? *cap * 2 : 1024;
        ma_dr_flac_seekpoint *bigger;
        if (*cap >= max_points) {
            return 0;
        }
        if (grown > max_points) {
            grown = max_points;
        }
        bigger = (ma_dr_flac_seekpoint *)ma_realloc(t->flac, sizeof(ma_dr_flac_seekpoint) * grown, NULL);
        if (bigger == NULL) {
            return 0;
        }
        t->flac = bigger;
        *cap = grown;
    }
    t->flac[t->count].firstPCMFrame = pcm;
    t->flac[t->count].flacFrameOffset = offset;
    t->flac[t->count].pcmFrameCount = (ma_uint16)block;
    t->count++;
    return 1;
}

/* Whether header h may follow the first frame's header h0 as the frame of
   number want (or first sample want, for variable blocks). */
static int kz7_flac_follows(const kz7_flac_head *h, const kz7_flac_head *h0, ma_uint64 want)
{
    return h->variable == h0->variable && h->rate_code == h0->rate_code && h->size_code == h0->size_code &&
           h->channels == h0->channels && h->number == want;
}

/* Walks the frames from the first one, a point at every step-th (at every
   one when the stream's blocks vary in size, as then only the next frame's
   first sample is known). */
static void kz7_flac_walk(kz7_flac_file *w, struct kz7_seek *t, ma_uint32 step, ma_uint32 max_points,
                          ma_uint32 min_frame, ma_uint32 max_frame)
{
    ma_uint64 at = t->flac_first, pcm = 0, index = 0;
    ma_uint32 cap = 0;
    kz7_flac_head h0, h;
    size_t avail = kz7_flac_need(w, at, 32);
    if (!kz7_flac_parse(w->buf + (at - w->base), avail, &h0) || h0.number != 0 || h0.block > 0xFFFF) {
        return;
    }
    if (h0.variable) {
        step = 1;
    }
    h = h0;
    for (;;) {
        ma_uint64 from, limit, want;
        int found = 0;
        if (!kz7_flac_add(t, &cap, max_points, pcm, at - t->flac_first, h.block)) {
            return;
        }
        /* Fixed blocks: only the last frame may be shorter. */
        if (!h0.variable && h.block != h0.block) {
            return;
        }
        want = h0.variable ? pcm + h.block : index + step;
        /* The next point lies step frames on, each of them at least the
           smallest and at most the largest frame size when these are
           given; otherwise within half a megabyte. */
        from = at + (min_frame > h.length + 2 ? (ma_uint64)step * min_frame : h.length + 2);
        limit = max_frame > 0 ? at + (ma_uint64)step * max_frame : from + (512u << 10);
        while (from <= limit && !found) {
            size_t span = (size_t)(limit - from) + 1, got, k, off = 0;
            const ma_uint8 *p, *hit;
            if (span > KZ7_FLAC_SCAN) {
                span = KZ7_FLAC_SCAN;
            }
            got = kz7_flac_need(w, from, span + 32);
            p = w->buf + (from - w->base);
            k = got < span ? got : span;
            while (off < k && (hit = (const ma_uint8 *)memchr(p + off, 0xFF, k - off)) != NULL) {
                off = (size_t)(hit - p);
                if (kz7_flac_parse(hit, got - off, &h) && kz7_flac_follows(&h, &h0, want) &&
                    h.block <= 0xFFFF) {
                    at = from + off;
                    found = 1;
                    break;
                }
                off++;
            }
            if (!found && got < span + 32) {
                return; /* the end of the file: the last point is in */
            }
            from += k;
        }
        if (!found) {
            return;
        }
        index = h0.variable ? index + 1 : want;
        pcm = h0.variable ? want : index * h0.block;
    }
}

struct kz7_seek *kz7_seek_flac(const char *path, ma_uint32 frames_per_point, ma_uint32 max_points)
{
    kz7_flac_file w;
    struct kz7_seek *table;
    ma_uint32 min_frame = 0, max_frame = 0;
    if (path == NULL || frames_per_point == 0 || max_points == 0) {
        return NULL;
    }
    memset(&w, 0, sizeof w);
    w.f = fopen(path, "rb");
    if (w.f != NULL) {
        setvbuf(w.f, NULL, _IONBF, 0); /* reads go straight into the window */
    }
    w.buf = (ma_uint8 *)ma_malloc(KZ7_FLAC_BUFFER, NULL);
    table = (struct kz7_seek *)ma_malloc(sizeof(struct kz7_seek), NULL);
    if (w.f != NULL && w.buf != NULL && table != NULL) {
        memset(table, 0, sizeof *table);
        table->kind = KZ7_SEEK_FLAC;
        if (kz7_flac_start(&w, &table->flac_first, &min_frame, &max_frame)) {
            kz7_flac_walk(&w, table, frames_per_point, max_points, min_frame, max_frame);
        }
    }
    if (w.f != NULL) {
        fclose(w.f);
    }
    ma_free(w.buf, NULL);
    /* One frame needs no table. */
    if (table != NULL && table->count < 2) {
        kz7_seek_free(table);
        table = NULL;
    }
    return table;
}

/* A FLAC decoder with its table: the reader's own data source, whose seek
   goes through the table. */
typedef struct {
    ma_flac flac; /* first: the data source */
    const struct kz7_seek *table;
} kz7_flac_source;

/* With the table's points exact and a few frames apart, the reader's
   seek-table walk needs no search between them (it passes over the frames
   from the point on): it is run with the stream's length hidden, which is
   what switches that search on. Any failure falls back to the reader's own
   seek, which starts afresh. */
static ma_result kz7_flac_ds_seek(ma_data_source *source, ma_uint64 frame)
{
    kz7_flac_source *src = (kz7_flac_source *)source;
    ma_dr_flac *f = src->flac.dr;
    ma_uint64 total = f->totalPCMFrameCount;
    if (frame > 0 && frame < total && frame != f->currentPCMFrame) {
        ma_bool32 ok;
        f->totalPCMFrameCount = 0;
        ok = ma_dr_flac__seek_to_pcm_frame__seek_table(f, frame);
        f->totalPCMFrameCount = total;
        if (ok) {
            f->currentPCMFrame = frame;
            return MA_SUCCESS;
        }
    }
    return ma_flac_seek_to_pcm_frame(&src->flac, frame);
}

static ma_data_source_vtable g_kz7_flac_vtable = {
    ma_flac_ds_read,
    kz7_flac_ds_seek,
    ma_flac_ds_get_data_format,
    ma_flac_ds_get_cursor,
    ma_flac_ds_get_length,
    NULL,
    0,
};

static ma_result kz7_flac_init_file(const struct kz7_seek *table, const char *path,
                                    const ma_decoding_backend_config *config,
                                    const ma_allocation_callbacks *alloc, ma_data_source **backend)
{
    kz7_flac_source *src = (kz7_flac_source *)ma_malloc(sizeof(kz7_flac_source), alloc);
    ma_result result;
    ma_dr_flac *f;
    if (src == NULL) {
        return MA_OUT_OF_MEMORY;
    }
    result = ma_flac_init_file(path, config, alloc, &src->flac);
    if (result != MA_SUCCESS) {
        ma_free(src, alloc);
        return result;
    }
    src->table = table;
    f = src->flac.dr;
    /* The table belongs to this file only when the frames start where it
       says; otherwise the reader keeps its own points and seek. */
    if (f->firstFLACFramePosInBytes == table->flac_first && f->container == ma_dr_flac_container_native) {
        f->pSeekpoints = table->flac;
        f->seekpointCount = table->count;
        src->flac.ds.vtable = &g_kz7_flac_vtable;
    }
    *backend = (ma_data_source *)src;
    return MA_SUCCESS;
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
    if (table->kind == KZ7_SEEK_FLAC) {
        return kz7_flac_init_file(table, path, config, alloc, backend);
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
    const struct kz7_seek *table = (const struct kz7_seek *)user;
    /* Neither frees a table it did not make. */
    if (table != NULL && table->kind == KZ7_SEEK_FLAC) {
        ma_flac_uninit(&((kz7_flac_source *)backend)->flac, alloc);
    } else {
        ma_mp3_uninit((ma_mp3 *)backend, alloc);
    }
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

int kz7_wav_header_read(const char *path, struct kz7_wav_header *out)
{
    ma_dr_wav wav;
    if (!ma_dr_wav_init_file(&wav, path, NULL)) {
        return -1;
    }
    out->format = wav.translatedFormatTag;
    out->channels = wav.channels;
    out->rate = wav.sampleRate;
    out->bits = wav.bitsPerSample;
    out->block_align = wav.fmt.blockAlign;
    out->data_offset = wav.dataChunkDataPos;
    out->data_bytes = wav.dataChunkDataSize;
    out->frames = wav.totalPCMFrameCount;
    ma_dr_wav_uninit(&wav);
    return 0;
}
