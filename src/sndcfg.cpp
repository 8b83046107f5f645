// sndcfg -- the KZ7SND.CFG record: defaults, the bounded reader and the safe patcher.
#include "sndcfg.h"

#include "le.h"
#include "wincompat.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

static void put_i32(uint8_t *p, int32_t v)
{
    le_put_u32(p, static_cast<uint32_t>(v));
}

static void defaults_into(uint8_t *b)
{
    memset(b, 0, SNDCFG_BYTES);
    for (int off : {SNDCFG_EFFECTS, SNDCFG_VOICE, SNDCFG_MUSIC}) {
        put_i32(b + off, SNDCFG_VOLUME_FULL);
    }
    for (int off : {SNDCFG_OBJ_TEX, SNDCFG_TERRAIN_TEX, SNDCFG_DETAIL, SNDCFG_DENSITY, SNDCFG_CHUNKS,
                    SNDCFG_TRANSITIONS}) {
        put_i32(b + off, 1);
    }
}

void sndcfg_defaults(snd_options *o)
{
    defaults_into(o->bytes);
    o->len = 0;
}

void sndcfg_parse(snd_options *o, const uint8_t *data, size_t size)
{
    sndcfg_defaults(o);
    o->len = data ? (size < SNDCFG_BYTES ? size : static_cast<size_t>(SNDCFG_BYTES)) : 0;
    if (o->len > 0) {
        memcpy(o->bytes, data, o->len);
    }
}

// Up to max bytes of the file into buf; the count, or -1 when it does not open.
static long read_some(const char *path, uint8_t *buf, size_t max)
{
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        return -1;
    }
    size_t n = fread(buf, 1, max, f);
    fclose(f);
    return static_cast<long>(n);
}

int sndcfg_read(const char *path, snd_options *o)
{
    uint8_t buf[SNDCFG_BYTES];
    long n = read_some(path, buf, sizeof buf);
    sndcfg_parse(o, buf, n > 0 ? static_cast<size_t>(n) : 0);
    return n < 0 ? -1 : 0;
}

int sndcfg_complete(const snd_options *o, size_t need)
{
    return o->len >= need;
}

int32_t sndcfg_get(const snd_options *o, int off)
{
    return off >= 0 && off + 4 <= SNDCFG_BYTES ? le_i32(o->bytes + off) : 0;
}

int sndcfg_patch(const char *path, const int *offsets, const int32_t *values, int count)
{
    static uint8_t buf[SNDCFG_MAX];
    memset(buf, 0, sizeof buf);
    defaults_into(buf);
    long n = read_some(path, buf, sizeof buf);
    size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    // A short or missing file keeps the defaults past its end (they were laid down first).
    if (len < SNDCFG_BYTES) {
        len = SNDCFG_BYTES;
    }
    for (int i = 0; i < count; i++) {
        int off = offsets[i];
        if (off < 0 || static_cast<size_t>(off) + 4 > sizeof buf) {
            continue;
        }
        put_i32(buf + off, values[i]);
        if (static_cast<size_t>(off) + 4 > len) {
            len = static_cast<size_t>(off) + 4;
        }
    }
    return kz7_write_file(path, buf, len) == 0 ? 0 : -1;
}
