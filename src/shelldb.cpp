// shelldb -- the shell's database files: the entry table, LZSS-packed entries, PCX pictures and the shell's sort.
#include "shelldb.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "le.h"
#include "wincompat.h"

// The reason of the last failure, for shelldb_error().
static char g_shelldb_error[320];

static int fail(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(g_shelldb_error, sizeof g_shelldb_error, format, ap);
    va_end(ap);
    return -1;
}

const char *shelldb_error(void)
{
    return g_shelldb_error;
}

// ---------------------------------------------------------------------------
// Opening and closing: the whole file is read once and its entry table checked.

int shelldb_open(const char *path, shelldb *db)
{
    if (!db) {
        return fail("no database handle");
    }
    memset(db, 0, sizeof *db);
    if (!path) {
        return fail("no database path");
    }
    uint8_t *data = nullptr;
    size_t size = 0;
    int rc = kz7_read_file(path, SHELLDB_MAX_FILE, &data, &size);
    if (rc == KZ7_READ_MISSING) {
        return fail("%s: cannot open the file", path);
    }
    if (rc == KZ7_READ_TOO_LARGE) {
        return fail("%s: too large for a database (over %d bytes)", path, SHELLDB_MAX_FILE);
    }
    if (rc != 0) {
        return fail("%s: the file could not be read whole (short read or out of memory)", path);
    }
    if (size < 8) {
        free(data);
        return fail("%s: %zu bytes is too short for a database (at least 8)", path, size);
    }
    int32_t n = le_i32(data);
    if (n <= 0) {
        free(data);
        return fail("%s: damaged database: entry count %" PRId32 " is not positive", path, n);
    }
    uint64_t table_end = 4 + 4 * static_cast<uint64_t>(n);
    if (table_end > size) {
        free(data);
        return fail("%s: damaged database: the table of %" PRId32 " entries needs %" PRIu64
                    " bytes, the file has %zu",
                    path, n, table_end, size);
    }
    uint32_t *offsets = static_cast<uint32_t *>(malloc((static_cast<size_t>(n) + 1) * sizeof(uint32_t)));
    if (!offsets) {
        free(data);
        return fail("%s: out of memory for the entry table", path);
    }
    for (int32_t i = 0; i < n; i++) {
        uint32_t start = le_u32(data + 4 + 4 * static_cast<size_t>(i));
        if (start > size) {
            free(offsets);
            free(data);
            return fail("%s: damaged database: entry %" PRId32 " starts at %" PRIu32
                        ", beyond the end of the file (%zu bytes)",
                        path, i, start, size);
        }
        if (i > 0 && start < offsets[i - 1]) {
            fail("%s: damaged database: entry %" PRId32 " starts at %" PRIu32 ", before entry %" PRId32
                 " (%" PRIu32 ")",
                 path, i, start, i - 1, offsets[i - 1]);
            free(offsets);
            free(data);
            return -1;
        }
        offsets[i] = start;
    }
    offsets[n] = static_cast<uint32_t>(size);
    db->data = data;
    db->size = size;
    db->count = n;
    db->offsets = offsets;
    return 0;
}

void shelldb_close(shelldb *db)
{
    if (!db) {
        return;
    }
    free(db->data);
    free(db->offsets);
    memset(db, 0, sizeof *db);
}

// ---------------------------------------------------------------------------
// Entries: the compression rule and copies of plain or unpacked entries.

// Whether the bytes of an entry are a packed entry: a size word followed by LZSS data. Sounds ("RIFF"),
// shapes ("1.") and programs ("MZ") are always stored plainly.
static int entry_packed(const uint8_t *p, size_t len)
{
    if (len < 8 || memcmp(p, "RIFF", 4) == 0 || memcmp(p, "1.", 2) == 0 || memcmp(p, "MZ", 2) == 0) {
        return 0;
    }
    uint64_t unpacked = le_u32(p);
    return 9 * unpacked >= 8 * static_cast<uint64_t>(len) - 32 && unpacked < SHELLDB_MAX_UNPACKED;
}

// The most bytes LZSS data of n bytes can give: a flag byte and eight references of 18 bytes for every
// 17 bytes, then what a shorter last group holds (a reference per two bytes, a literal for a lone one).
static uint64_t lzss_max_output(uint64_t n)
{
    uint64_t out = n / 17 * 144;
    uint64_t r = n % 17;
    if (r > 0) {
        r--;
        out += r / 2 * 18 + r % 2;
    }
    return out;
}

static int entry_valid(const shelldb *db, int i)
{
    return db && db->data && db->offsets && i >= 0 && i < db->count;
}

int shelldb_is_compressed(const shelldb *db, int i)
{
    if (!entry_valid(db, i)) {
        return 0;
    }
    return entry_packed(db->data + db->offsets[i], db->offsets[i + 1] - db->offsets[i]);
}

int shelldb_entry(const shelldb *db, int i, uint8_t **out)
{
    if (out) {
        *out = nullptr;
    }
    if (!out) {
        return fail("entry %d: no place for the copy", i);
    }
    if (!entry_valid(db, i)) {
        return fail("entry %d is outside the database's %d entries", i, db && db->data ? db->count : 0);
    }
    const uint8_t *p = db->data + db->offsets[i];
    size_t len = db->offsets[i + 1] - db->offsets[i];
    if (entry_packed(p, len)) {
        // The size word is below SHELLDB_MAX_UNPACKED, and no more than the packed bytes can give, so a
        // tiny file cannot ask for a large allocation. Zeroed: data that ends early leaves the rest of the
        // declared size zero, never uninitialised.
        size_t unpacked = le_u32(p);
        uint64_t most = lzss_max_output(len - 4);
        if (unpacked > most) {
            return fail("entry %d declares %zu unpacked bytes, more than its %zu packed bytes can give (%llu)", i,
                        unpacked, len - 4, static_cast<unsigned long long>(most));
        }
        uint8_t *buf = static_cast<uint8_t *>(calloc(unpacked, 1));
        if (!buf) {
            return fail("entry %d: out of memory for %zu unpacked bytes", i, unpacked);
        }
        shell_lzss(p + 4, len - 4, buf, unpacked);
        *out = buf;
        return static_cast<int>(unpacked);
    }
    uint8_t *buf = static_cast<uint8_t *>(malloc(len > 0 ? len : 1));
    if (!buf) {
        return fail("entry %d: out of memory for %zu bytes", i, len);
    }
    memcpy(buf, p, len);
    *out = buf;
    return static_cast<int>(len);
}

// ---------------------------------------------------------------------------
// LZSS unpacking.

size_t shell_lzss(const uint8_t *src, size_t length, uint8_t *dst, size_t capacity)
{
    if (!src || !dst || length == 0 || capacity == 0) {
        return 0;
    }
    uint8_t ring[SHELLDB_LZSS_RING] = {};
    const unsigned mask = SHELLDB_LZSS_RING - 1;
    unsigned r = 0;
    size_t in = 0;
    size_t out = 0;
    while (in < length) {
        unsigned flags = src[in++];
        for (int item = 0; item < 8; item++, flags >>= 1) {
            if (flags & 1) {
                if (in >= length) {
                    return out;
                }
                uint8_t c = src[in++];
                dst[out++] = c;
                ring[r] = c;
                r = (r + 1) & mask;
                if (out >= capacity) {
                    return out;
                }
            } else {
                if (length - in < 2) {
                    return out;
                }
                unsigned p = src[in] | ((src[in + 1] & 0x0Fu) << 8);
                unsigned n = (src[in + 1] >> 4) + 3u;
                in += 2;
                // Byte by byte through the ring: a copy may read what it has just written.
                for (unsigned k = 0; k < n; k++) {
                    uint8_t c = ring[(p + k) & mask];
                    dst[out++] = c;
                    ring[r] = c;
                    r = (r + 1) & mask;
                    if (out >= capacity) {
                        return out;
                    }
                }
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// PCX pictures: 8-bit, one plane, run-length rows, a 256-colour palette at the end.

// Fills one line buffer of bpl bytes from the run-length data at *pos (up to end). 1 when the line was
// filled, 0 when the data ran out first (the rest of the line keeps what it held). A run is cut at the
// end of the line and its remainder dropped.
static int pcx_line(const uint8_t *data, size_t *pos, size_t end, uint8_t *line, size_t bpl, int *short_run)
{
    size_t x = 0;
    while (x < bpl) {
        if (*pos >= end) {
            return 0;
        }
        uint8_t b = data[(*pos)++];
        if (b < 0xC0) {
            line[x++] = b;
            continue;
        }
        uint8_t value = 0;
        if (*pos < end) {
            value = data[(*pos)++];
        } else {
            *short_run = 1;
        }
        size_t n = std::min<size_t>(b & 0x3F, bpl - x);
        memset(line + x, value, n);
        x += n;
    }
    return 1;
}

int shell_pcx(const uint8_t *data, size_t length, shell_image *image, int *complete)
{
    if (complete) {
        *complete = 0;
    }
    if (!image) {
        return fail("PCX: no image record");
    }
    memset(image, 0, sizeof *image);
    if (!data || length <= SHELL_PCX_HEADER + SHELL_PCX_PALETTE) {
        return fail("PCX: %zu bytes is too short (a header and a palette need more than %d)", data ? length : 0,
                    SHELL_PCX_HEADER + SHELL_PCX_PALETTE);
    }
    if (data[0] != 10) {
        return fail("PCX: not a PCX picture (first byte %u, expected 10)", data[0]);
    }
    if (data[3] != 8 || data[65] != 1) {
        return fail("PCX: %u bits per pixel in %u planes; only 8-bit pictures of one plane are read", data[3],
                    data[65]);
    }
    unsigned x_min = le_u16(data + 4);
    unsigned y_min = le_u16(data + 6);
    unsigned x_max = le_u16(data + 8);
    unsigned y_max = le_u16(data + 10);
    size_t bpl = le_u16(data + 66);
    if (x_max < x_min) {
        return fail("PCX: damaged header: x max %u is below x min %u", x_max, x_min);
    }
    if (y_max < y_min || y_max - y_min > SHELL_PCX_MAX_SIDE - 1) {
        return fail("PCX: damaged header: rows %u to %u do not make a height of 1 to %d", y_min, y_max,
                    SHELL_PCX_MAX_SIDE);
    }
    size_t width = x_max - x_min + 1;
    size_t height = y_max - y_min + 1;
    if (width > bpl || width > SHELL_PCX_MAX_SIDE) {
        return fail("PCX: damaged header: width %zu does not fit its %zu bytes per line (or exceeds %d)", width,
                    bpl, SHELL_PCX_MAX_SIDE);
    }
    size_t marker = length - SHELL_PCX_PALETTE - 1;
    if (data[marker] != 12) {
        return fail("PCX: no palette: the byte before the last %d is %u, expected 12", SHELL_PCX_PALETTE,
                    data[marker]);
    }
    uint8_t *pixels = static_cast<uint8_t *>(malloc(width * height));
    uint8_t *line = static_cast<uint8_t *>(calloc(bpl, 1));
    if (!pixels || !line) {
        free(pixels);
        free(line);
        return fail("PCX: out of memory for a %zu x %zu picture", width, height);
    }
    // When the data ends early the rest of the rows repeat the line buffer as it stands.
    size_t pos = SHELL_PCX_HEADER;
    int filled = 1;
    int short_run = 0;
    for (size_t y = 0; y < height; y++) {
        if (filled) {
            filled = pcx_line(data, &pos, marker, line, bpl, &short_run);
        }
        memcpy(pixels + y * width, line, width);
    }
    free(line);
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pixels = pixels;
    memcpy(image->palette, data + length - SHELL_PCX_PALETTE, SHELL_PCX_PALETTE);
    if (complete) {
        *complete = filled && !short_run && pos == marker;
    }
    return 0;
}

void shell_image_free(shell_image *image)
{
    if (!image) {
        return;
    }
    free(image->pixels);
    memset(image, 0, sizeof *image);
}

// ---------------------------------------------------------------------------
// The sort: three-way partitioning quicksort over an explicit stack, gapped insertion for short ranges.

typedef int (*sort_compare)(const void *, const void *);

enum {
    SORT_SHORT = 16,      // ranges below this many elements go to gapped insertion
    SORT_MEDIAN3 = 30,    // from this many, the pivot is a median of three
    SORT_NINTHER = 42,    // above this many, a median of three medians
    SORT_STACK = 32,      // waiting ranges; the sort stops rather than grow past it
};

static void swap_bytes(uint8_t *a, uint8_t *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Equal elements never pass each other within a pass: an element moves down only past greater ones.
static void gapped_insertion(uint8_t *base, size_t n, size_t es, sort_compare cmp)
{
    static const size_t gaps[2] = {3, 1};
    for (size_t gap : gaps) {
        for (size_t i = gap; i < n; i++) {
            for (size_t j = i; j >= gap && cmp(base + (j - gap) * es, base + j * es) > 0; j -= gap) {
                swap_bytes(base + (j - gap) * es, base + j * es, es);
            }
        }
    }
}

// The median of three, comparing (a, b), then (a, c), then (b, c).
static uint8_t *median3(uint8_t *a, uint8_t *b, uint8_t *c, sort_compare cmp)
{
    if (cmp(a, b) > 0) {
        if (cmp(a, c) <= 0) {
            return a;
        }
        return cmp(b, c) > 0 ? b : c;
    }
    if (cmp(a, c) >= 0) {
        return a;
    }
    return cmp(b, c) > 0 ? c : b;
}

static uint8_t *choose_pivot(uint8_t *lo, size_t n, size_t es, sort_compare cmp)
{
    uint8_t *pm = lo + (n / 2) * es;
    if (n < SORT_MEDIAN3) {
        return pm;
    }
    uint8_t *pl = lo;
    uint8_t *pn = lo + (n - 1) * es;
    if (n > SORT_NINTHER) {
        size_t d = (n / 8) * es;
        pl = median3(pl, pl + d, pl + 2 * d, cmp);
        pm = median3(pm - d, pm, pm + d, cmp);
        pn = median3(pn - 2 * d, pn - d, pn, cmp);
    }
    return median3(pl, pm, pn, cmp);
}

struct sort_range {
    uint8_t *lo;
    size_t n;
};

// Partitions lo[0..n) around the pivot into [less][equal][greater] and returns the sizes of the less and
// greater parts. With a pivot copied aside every element takes part; otherwise the pivot is moved to the
// front first and the scans start at the second element.
static void partition(uint8_t *lo, size_t n, size_t es, sort_compare cmp, int copy_pivot, size_t *less,
                      size_t *greater)
{
    uint8_t *pm = choose_pivot(lo, n, es, cmp);
    uint8_t saved[4];
    const uint8_t *pivot;
    ptrdiff_t first;
    if (copy_pivot) {
        memcpy(saved, pm, 4);
        pivot = saved;
        first = 0;
    } else {
        swap_bytes(lo, pm, es);
        pivot = lo;
        first = 1;
    }
    auto at = [&](ptrdiff_t i) { return lo + static_cast<size_t>(i) * es; };
    // [0, pa) equal, [pa, pb) less, (pc, pd] greater, (pd, n) equal.
    ptrdiff_t pa = first, pb = first;
    ptrdiff_t pc = static_cast<ptrdiff_t>(n) - 1, pd = pc;
    for (;;) {
        int c;
        while (pb <= pc && (c = cmp(at(pb), pivot)) <= 0) {
            if (c == 0) {
                swap_bytes(at(pa), at(pb), es);
                pa++;
            }
            pb++;
        }
        while (pb <= pc && (c = cmp(at(pc), pivot)) >= 0) {
            if (c == 0) {
                swap_bytes(at(pc), at(pd), es);
                pd--;
            }
            pc--;
        }
        if (pb > pc) {
            break;
        }
        swap_bytes(at(pb), at(pc), es);
        pb++;
        pc--;
    }
    // The equal runs into the middle, each by the shorter block swap.
    ptrdiff_t r = std::min(pa, pb - pa);
    swap_bytes(at(0), at(pb - r), static_cast<size_t>(r) * es);
    r = std::min(pd - pc, static_cast<ptrdiff_t>(n) - 1 - pd);
    swap_bytes(at(pb), at(static_cast<ptrdiff_t>(n) - r), static_cast<size_t>(r) * es);
    *less = static_cast<size_t>(pb - pa);
    *greater = static_cast<size_t>(pd - pc);
}

void wc_qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *))
{
    if (!base || !compare || size == 0 || count < 2 || count > SIZE_MAX / size) {
        return;
    }
    // Four-byte elements on a four-byte boundary keep the pivot aside.
    int copy_pivot = size <= 4 && size % 4 == 0 && reinterpret_cast<uintptr_t>(base) % 4 == 0;
    sort_range stack[SORT_STACK];
    int waiting = 0;
    sort_range cur = {static_cast<uint8_t *>(base), count};
    for (;;) {
        int done = 1;
        if (cur.n < SORT_SHORT) {
            gapped_insertion(cur.lo, cur.n, size, compare);
        } else {
            size_t less, greater;
            partition(cur.lo, cur.n, size, compare, copy_pivot, &less, &greater);
            if (less == 0 || greater == 0) {
                gapped_insertion(cur.lo, cur.n, size, compare);
            } else {
                sort_range left = {cur.lo, less};
                sort_range right = {cur.lo + (cur.n - greater) * size, greater};
                // The smaller part next; the larger waits (the right one on equal sizes).
                sort_range next = less <= greater ? left : right;
                sort_range wait = less <= greater ? right : left;
                if (wait.n > 1) {
                    if (waiting == SORT_STACK) {
                        return;
                    }
                    stack[waiting++] = wait;
                }
                if (next.n > 1) {
                    cur = next;
                    done = 0;
                }
            }
        }
        if (done) {
            if (waiting == 0) {
                return;
            }
            cur = stack[--waiting];
        }
    }
}
