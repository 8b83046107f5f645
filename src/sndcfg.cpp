// sndcfg -- the KZ7SND.CFG record: defaults, the bounded reader and the safe patcher.
#include "sndcfg.h"

#include "le.h"
#include "wincompat.h"

#include <algorithm>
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
    o->len = data ? std::min(size, static_cast<size_t>(SNDCFG_BYTES)) : 0;
    if (data) {
        memcpy(o->bytes, data, o->len);
    }
}

// Up to max bytes of the file into buf, their count into got: 0, or -1 (got 0)
// when the file does not open.
static int read_some(const char *path, uint8_t *buf, size_t max, size_t *got)
{
    *got = 0;
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        return -1;
    }
    *got = fread(buf, 1, max, f);
    fclose(f);
    return 0;
}

int sndcfg_read(const char *path, snd_options *o)
{
    uint8_t buf[SNDCFG_BYTES];
    size_t got;
    int rc = read_some(path, buf, sizeof buf, &got);
    sndcfg_parse(o, buf, got);
    return rc;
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
    size_t got;
    read_some(path, buf, sizeof buf, &got);
    // A short or missing file keeps the defaults past its end (they were laid down first).
    size_t len = std::max(got, static_cast<size_t>(SNDCFG_BYTES));
    for (int i = 0; i < count; i++) {
        int off = offsets[i];
        if (off < 0 || static_cast<size_t>(off) + 4 > sizeof buf) {
            continue;
        }
        put_i32(buf + off, values[i]);
        len = std::max(len, static_cast<size_t>(off) + 4);
    }
    return kz7_write_file(path, buf, len) == 0 ? 0 : -1;
}
