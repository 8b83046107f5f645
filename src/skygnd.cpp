// skygnd -- sky and ground parameters per mission: the later edition's SKYGND.PAR and the tiling file.
#include "skygnd.h"

#include "wincompat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads one line into buf (at most size - 1 characters, line end dropped).
// A line that does not fit is skipped whole, so that its tail is never taken
// for a line of its own. 0 at the end of the file.
static int read_line(FILE *f, char *buf, int size)
{
    // One pass takes one line; another pass follows only when an overlong line was dropped. An
    // empty line gives 1 with an empty buf, and a last line without a line end still counts.
    for (;;) {
        int n = 0;
        bool too_long = false;
        int c;
        while ((c = getc(f)) != EOF && c != '\n') {
            if (n < size - 1) {
                buf[n++] = static_cast<char>(c);
            } else {
                too_long = true;
            }
        }
        if (c == EOF && n == 0 && !too_long) {
            return 0;
        }
        if (!too_long) {
            buf[n] = '\0';
            return 1;
        }
        if (c == EOF) {
            return 0;
        }
    }
}

// The first four characters of a mission code, terminated: codes compare
// equal when they agree in their first four characters.
static void code4(char out[5], const char *s)
{
    int n = 0;
    while (n < 4 && s[n]) {
        out[n] = s[n];
        n++;
    }
    out[n] = '\0';
}

// "ABCD1" matches "abcdX", but "ABC" does not match "ABCD", because a shorter code is compared
// with its own end.
static bool same_mission(const char *a, const char *b)
{
    char x[5], y[5];
    code4(x, a);
    code4(y, b);
    return kz7_stricmp(x, y) == 0;
}

void skygnd_defaults(skygnd_tiles *tiles)
{
    tiles->tile_sky = 4.0f;
    tiles->tile_ground = 20000.0f;
    tiles->anim_rate = 0.0001f;
}

// Does not set the defaults itself: call skygnd_defaults first, or a key missing from the line
// leaves its tile value as the caller had it.
int skygnd_lookup(const char *path, const char *mission, skygnd_tiles *tiles)
{
    if (!path || !mission) {
        return -1;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        return -1;
    }
    static const char *const keys[3] = {"tile_sky=", "tile_ground=", "anim_rate="};
    float *const values[3] = {&tiles->tile_sky, &tiles->tile_ground, &tiles->anim_rate};
    char line[256];
    int rc = -1;
    while (rc != 0 && read_line(f, line, sizeof line)) {
        // The key may stand anywhere in the line, and so may the three value keys below, in any
        // order. The 8 skips the length of "mission=". The first matching line ends the loop
        // through rc.
        const char *m = strstr(line, "mission=");
        if (!m || !same_mission(m + 8, mission)) {
            continue;
        }
        for (int k = 0; k < 3; k++) {
            const char *v = strstr(line, keys[k]);
            if (v) {
                *values[k] = static_cast<float>(atof(v + strlen(keys[k])));
            }
        }
        rc = 0;
    }
    fclose(f);
    return rc;
}

// These stand when the line lacks the values: 39.0625 is what a tile_ground of 5000 gives after
// the division by 128, and 320000 is a ground_max of 160000 doubled.
static void params_defaults(skygnd_params *p)
{
    *p = skygnd_params{};
    p->ground_tile = 39.0625f;
    p->ground_max = 320000.0f;
}

// The values of one scanned line, all 0 before the scan.
struct qv_line {
    char code[5];
    int intensity;
    float tile_ground, ground_delta, ground_max;
    int shadow_table;
    float gclip[3];
    int amb[3];
    int la[3];
    char ka;
    float va[3];
    int lb[3];
    char kb;
    float vb[3];
    int fog[3];
    float density[3];
    int sky[3];
    float sky_anim[2];
};

static int scan_line(const char *s, qv_line *q)
{
    *q = qv_line{};
    // The names must come in this order, and the scan stops at the first one that does not fit.
    // The result counts the values read, up to 37, or is negative for an empty line; what was not
    // reached stays 0.
    return sscanf(s,
                  "mission=%4s globalintensity=%d tile_ground=%f grounddelta=%f ground_max=%f shadowtable=%d "
                  "gclip=%f,%f,%f amb=%d,%d,%d wa=%d,%d,%d,%c,%f,%f,%f wb=%d,%d,%d,%c,%f,%f,%f fog=%d,%d,%d "
                  "density=%f,%f,%f sky=%d,%d,%d skyAnim=%f,%f",
                  q->code, &q->intensity, &q->tile_ground, &q->ground_delta, &q->ground_max, &q->shadow_table,
                  &q->gclip[0], &q->gclip[1], &q->gclip[2], &q->amb[0], &q->amb[1], &q->amb[2], &q->la[0],
                  &q->la[1], &q->la[2], &q->ka, &q->va[0], &q->va[1], &q->va[2], &q->lb[0], &q->lb[1], &q->lb[2],
                  &q->kb, &q->vb[0], &q->vb[1], &q->vb[2], &q->fog[0], &q->fog[1], &q->fog[2], &q->density[0],
                  &q->density[1], &q->density[2], &q->sky[0], &q->sky[1], &q->sky[2], &q->sky_anim[0],
                  &q->sky_anim[1]);
}

static void params_from(skygnd_params *p, const qv_line *q, int fields)
{
    p->found = 1;
    p->intensity = q->intensity;
    // tile_ground is the third value scanned and ground_max the fifth, so the count tells whether
    // they were read. If not, the defaults stay; the other fields have no such test and take the 0
    // of the cleared qv_line.
    if (fields >= 3) {
        p->ground_tile = q->tile_ground / 128.0f;
    }
    if (fields >= 5) {
        p->ground_max = q->ground_max * 2.0f;
    }
    for (int k = 0; k < 3; k++) {
        p->fog[k] = q->fog[k];
        p->density[k] = q->density[k];
        p->sky[k] = q->sky[k];
        p->amb[k] = q->amb[k];
        p->light_a[k] = q->la[k];
        p->light_b[k] = q->lb[k];
        p->vec_a[k] = q->va[k];
        p->vec_b[k] = q->vb[k];
        p->gclip[k] = q->gclip[k];
    }
    // Must follow the loop, which has just stored the unscaled value: 50 in the file becomes 500
    // here.
    p->density[2] = q->density[2] * 10.0f;
    p->sky_rate[0] = q->sky_anim[0] / 181.0f;
    p->sky_rate[1] = q->sky_anim[1] / 181.0f;
    p->kind_a = q->ka == 'P' ? SKYGND_POINT : SKYGND_DIRECTIONAL;
    p->kind_b = q->kb == 'P' ? SKYGND_POINT : SKYGND_DIRECTIONAL;
    p->shadow_table = q->shadow_table;
    p->ground_delta = q->ground_delta;
}

int skygnd_qv_lookup(const char *path, const char *mission, skygnd_params *params)
{
    // Comes before the checks, so the record holds the defaults on every return of -1. params
    // itself must not be null.
    params_defaults(params);
    if (!path || !mission) {
        return -1;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        return -1;
    }
    char line[1024];
    int rc = -1;
    while (rc != 0 && read_line(f, line, sizeof line)) {
        // Text from '#' on is a remark. A line that starts with one becomes empty, scans to a
        // negative count and is passed over.
        char *hash = strchr(line, '#');
        if (hash) {
            *hash = '\0';
        }
        qv_line q;
        int fields = scan_line(line, &q);
        // The count is tested first because q.code is filled only when at least one value was
        // read.
        if (fields >= 1 && same_mission(q.code, mission)) {
            params_from(params, &q, fields);
            rc = 0;
        }
    }
    fclose(f);
    return rc;
}
