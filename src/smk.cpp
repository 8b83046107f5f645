// smk -- Smacker video: frames decoded into a persistent 8-bit picture and 256-colour palette; the first audio track as PCM.
#include "smk.h"

#include "le.h"
#include "wincompat.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Run lengths of a type value, by its bits 2-7.
constexpr int RUNS[64] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,  32,
                          33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,  45,  46,  47,  48,
                          49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};

constexpr int BIGTREE_MAX_DEPTH = 64;
constexpr int BYTETREE_MAX_DEPTH = 32;
// A full tree of 256 leaves has 255 branches and takes 1 + 2 * 255 = 511 entries, so 512 is enough
// for any tree without repeated leaves.
constexpr int BYTETREE_ENTRIES = 512;
// A tree of 16-bit values needs at most 65,536 distinct leaves and the three
// cache leaves; a damaged tree block cannot make the decoder grow past this.
constexpr int BIGTREE_MAX_LEAVES = (1 << 16) + 3;

// Bits are taken from each byte least significant bit first; past the end
// every bit reads 0.
struct bitreader {
    const uint8_t *p, *end;
    uint64_t buf; // the next n bits, first bit in bit 0
    int n;
};

void bits_init(bitreader *b, const uint8_t *p, size_t len)
{
    b->p = p;
    b->end = p + len;
    b->buf = 0;
    b->n = 0;
}

// Tops the buffer up to at least 56 bits.
inline void bits_refill(bitreader *b)
{
    // The fast path loads eight bytes at once and needs that many left. n must be below 64 here
    // for the shift to be valid; the callers refill only when few bits remain.
    if (b->end - b->p >= 8) {
        uint64_t w;
        memcpy(&w, b->p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            w = __builtin_bswap64(w);
        }
        // Bits above n that this adds are the next bytes' own bits, so adding
        // them again at the next refill changes nothing.
        b->buf |= w << b->n;
        // Steps over the whole bytes that fit. With n = 10, (63 - 10) >> 3 is 6 bytes, or 48 bits,
        // and 10 | 56 gives the matching new count of 58.
        b->p += (63 - b->n) >> 3;
        b->n |= 56;
        return;
    }
    // Near the end the bytes go in singly, then zero bytes, so a truncated stream yields zeros and
    // no read goes past end.
    while (b->n <= 56) {
        uint64_t byte = b->p < b->end ? *b->p++ : 0;
        b->buf |= byte << b->n;
        b->n += 8;
    }
}

// Takes the next k bits as a number whose bit 0 came first in the stream. k may be at most 32, the
// width of the result.
inline uint32_t bits_get(bitreader *b, int k)
{
    if (b->n < k) {
        bits_refill(b);
    }
    uint32_t v = static_cast<uint32_t>(b->buf & ((uint64_t{1} << k) - 1));
    b->buf >>= k;
    b->n -= k;
    return v;
}

inline uint32_t bits_get1(bitreader *b)
{
    return bits_get(b, 1);
}

// Trees of 8-bit values.

// Reads the subtree for entry `slot`; -1 when the tree has more entries than a
// tree of 256 values can.
int bytetree_node(bitreader *b, smk_bytetree *t, int slot, int depth)
{
    if (depth >= BYTETREE_MAX_DEPTH) {
        t->nodes[slot] = -1; // a leaf of value 0
        return 0;
    }
    // A 0 bit announces a leaf followed by its 8-bit value, a 1 bit a branch. Leaves are stored as
    // -1 - value, so that value 65 becomes -66 and any negative entry is a leaf; entries from 0 up
    // are the index of a child pair.
    if (!bits_get1(b)) {
        t->nodes[slot] = static_cast<int16_t>(-1 - static_cast<int>(bits_get(b, 8)));
        return 0;
    }
    if (t->count + 2 > BYTETREE_ENTRIES) {
        return -1;
    }
    // Both children are reserved side by side before either is read. The lookup can then add the
    // next bit to the index of the pair, whatever the first subtree adds behind it.
    int first = t->count;
    t->count += 2;
    t->nodes[slot] = static_cast<int16_t>(first);
    if (bytetree_node(b, t, first, depth + 1) != 0) {
        return -1;
    }
    return bytetree_node(b, t, first + 1, depth + 1);
}

int bytetree_read(bitreader *b, smk_bytetree *t)
{
    t->count = 1;
    return bytetree_node(b, t, 0, 0);
}

// Follows one bit per branch down to a leaf. A tree that is a single leaf consumes no bit.
inline int bytetree_get(bitreader *b, const smk_bytetree *t)
{
    int n = t->nodes[0];
    while (n >= 0) {
        n = t->nodes[n + static_cast<int>(bits_get1(b))];
    }
    return -1 - n;
}

// Trees of 16-bit values.

struct bigtree_reader {
    bitreader *b;
    smk_bigtree *t;
    const smk_bytetree *lo, *hi; // null when absent
    // Three 16-bit values that mark the cache leaves: a leaf whose value equals escape[k] becomes
    // cache entry k instead of standing for that value.
    int escape[3];
    int capacity_nodes, capacity_leaves;
    int depth; // of the deepest leaf
};

// Doubles the room from 64 on, so a need of 200 gives 256. When realloc fails, the old array and
// its capacity stay as they were, and bigtree_free still releases the array.
int grow(int **array, int *capacity, int need)
{
    if (need <= *capacity) {
        return 0;
    }
    int cap = *capacity ? *capacity : 64;
    while (cap < need) {
        cap *= 2;
    }
    int *p = static_cast<int *>(realloc(*array, sizeof(int) * static_cast<size_t>(cap)));
    if (!p) {
        return -1;
    }
    *array = p;
    *capacity = cap;
    return 0;
}

// A new leaf of value v; its index, or -1.
int bigtree_leaf(bigtree_reader *r, int v)
{
    smk_bigtree *t = r->t;
    if (t->leaves >= BIGTREE_MAX_LEAVES || grow(&t->values, &r->capacity_leaves, t->leaves + 1) != 0) {
        return -1;
    }
    t->values[t->leaves] = v;
    return t->leaves++;
}

// Reads one node and what is below it; the entry that stands for it. *ok
// turns 0 when the tree is larger than a tree of 16-bit values can be.
int bigtree_node(bigtree_reader *r, int depth, int *ok)
{
    // The greatest depth is kept because bigtree_build_fast sizes its table by it.
    r->depth = depth > r->depth ? depth : r->depth;
    if (depth >= BIGTREE_MAX_DEPTH || !*ok) {
        return -1; // leaf 0
    }
    smk_bigtree *t = r->t;
    if (bits_get1(r->b)) {
        if (t->count + 2 > 2 * BIGTREE_MAX_LEAVES || grow(&t->nodes, &r->capacity_nodes, t->count + 2) != 0) {
            *ok = 0;
            return -1;
        }
        int first = t->count;
        t->count += 2;
        // Reading the child can move t->nodes through grow, so its entry is held in a local and
        // stored by index afterwards. A pointer into the array taken before the call would dangle.
        int a = bigtree_node(r, depth + 1, ok);
        t->nodes[first] = a;
        int c = bigtree_node(r, depth + 1, ok);
        t->nodes[first + 1] = c;
        return first;
    }
    // The leaf value is itself coded through the two byte trees, low byte first: 0x34 and 0x12
    // give 0x1234. An absent byte tree gives 0 and consumes no bit.
    int lo = r->lo ? bytetree_get(r->b, r->lo) : 0;
    int hi = r->hi ? bytetree_get(r->b, r->hi) : 0;
    int v = lo | (hi << 8);
    int k = v == r->escape[0] ? 0 : v == r->escape[1] ? 1 : v == r->escape[2] ? 2 : -1;
    int leaf = bigtree_leaf(r, k >= 0 ? 0 : v);
    if (leaf < 0) {
        *ok = 0;
        return -1;
    }
    // Remembers the leaf's index, since its value changes during decoding. If one escape occurs on
    // two leaves, the later leaf is the one the cache names.
    if (k >= 0) {
        t->cache[k] = leaf;
    }
    return -1 - leaf;
}

// Clearing the record leaves null pointers, which free accepts, so a tree that was never read or
// only partly read can be passed in too.
void bigtree_free(smk_bigtree *t)
{
    free(t->nodes);
    free(t->values);
    free(t->fast);
    memset(t, 0, sizeof *t);
}

// Builds a table indexed by the next fast_bits bits of the stream, so that bigtree_get resolves
// short codes in one step. The tree must be complete, and depth must be that of its deepest leaf;
// a shallow tree gets a smaller table.
int bigtree_build_fast(smk_bigtree *t, int depth)
{
    t->fast_bits = depth < SMK_FAST_BITS ? depth : SMK_FAST_BITS;
    t->fast = static_cast<int32_t *>(malloc(sizeof(int32_t) << t->fast_bits));
    if (!t->fast) {
        return -1;
    }
    for (uint32_t p = 0; p < (1u << t->fast_bits); p++) {
        int n = t->root;
        int len = 0;
        while (n >= 0 && len < t->fast_bits) {
            // Bit 0 of p stands for the first bit in the stream, in line with the bit order of the
            // reader's buffer.
            n = t->nodes[n + static_cast<int>((p >> len) & 1)];
            len++;
        }
        // A finished code stores its leaf above five bits of length: leaf 3 after 2 bits is 3 << 5
        // | 2 = 98. A code still open at node 10 stores -11, and the sign tells the two apart.
        t->fast[p] = n < 0 ? ((-1 - n) << 5) | len : -1 - n;
    }
    return 0;
}

// Reads one tree of 16-bit values; 0, or -1 with a reason in *why.
int bigtree_read(bitreader *b, smk_bigtree *t, const char **why)
{
    // Done before anything can fail, so that a tree left half read can still go through
    // bigtree_free.
    memset(t, 0, sizeof *t);
    bigtree_reader r{};
    r.b = b;
    r.t = t;
    if (!bits_get1(b)) {
        // No tree: one leaf of value 0 that all three cache entries name, so
        // every read gives 0 and consumes no bit.
        t->empty = 1;
        t->root = -1;
        if (bigtree_leaf(&r, 0) < 0 || bigtree_build_fast(t, 0) != 0) {
            *why = "out of memory";
            return -1;
        }
        return 0;
    }
    smk_bytetree lo, hi;
    for (int i = 0; i < 2; i++) {
        if (bits_get1(b)) {
            smk_bytetree *bt = i == 0 ? &lo : &hi;
            if (bytetree_read(b, bt) != 0) {
                *why = i == 0 ? "damaged low-byte tree" : "damaged high-byte tree";
                return -1;
            }
            // One bit follows the byte tree; its value is not used, but it must be consumed to
            // keep the reader in step with the stream.
            bits_get1(b);
            (i == 0 ? r.lo : r.hi) = bt;
        }
    }
    // The escapes must be known before the nodes are read, because each leaf is compared with
    // them. A cache entry of -1 means that its leaf has not turned up yet.
    for (int i = 0; i < 3; i++) {
        r.escape[i] = static_cast<int>(bits_get(b, 16));
        t->cache[i] = -1;
    }
    int ok = 1;
    t->root = bigtree_node(&r, 0, &ok);
    bits_get1(b);
    // An escape that no leaf used gets an extra leaf that no code reaches. bigtree_get can then
    // use the three cache indices without testing them.
    for (int i = 0; i < 3 && ok; i++) {
        if (t->cache[i] < 0) {
            t->cache[i] = bigtree_leaf(&r, 0);
            ok = t->cache[i] >= 0;
        }
    }
    // A branch cut at the depth limit names leaf 0, which exists by now.
    if (!ok) {
        *why = "damaged tree";
        return -1;
    }
    if (bigtree_build_fast(t, r.depth) != 0) {
        *why = "out of memory";
        return -1;
    }
    return 0;
}

[[gnu::always_inline]] inline int bigtree_get(bitreader *b, smk_bigtree *t)
{
    // The table index needs up to SMK_FAST_BITS real bits in the buffer.
    if (b->n < SMK_FAST_BITS) {
        bits_refill(b);
    }
    int32_t e = t->fast[b->buf & ((1u << t->fast_bits) - 1)];
    int leaf;
    if (e >= 0) {
        int len = e & 31;
        b->buf >>= len;
        b->n -= len;
        leaf = e >> 5;
    } else {
        // The code is longer than the table covers: drop the bits already walked and go on bit by
        // bit from the stored node.
        b->buf >>= t->fast_bits;
        b->n -= t->fast_bits;
        int n = -1 - e;
        while (n >= 0) {
            n = t->nodes[n + static_cast<int>(bits_get1(b))];
        }
        leaf = -1 - n;
    }
    int *v = t->values;
    int value = v[leaf];
    // The cache leaves hold the last values read, newest first, and a repeat of the newest changes
    // nothing. With 5, 7, 9 held, reading 4 leaves 4, 5, 7. value was copied beforehand because
    // the leaf read may be a cache leaf that is overwritten here.
    if (value != v[t->cache[0]]) {
        v[t->cache[2]] = v[t->cache[1]];
        v[t->cache[1]] = v[t->cache[0]];
        v[t->cache[0]] = value;
    }
    return value;
}

// Run on the four trees before a frame's video, so that what one frame left in the caches does not
// affect the next. An empty tree needs no reset, as its single leaf stays 0.
void bigtree_reset_cache(smk_bigtree *t)
{
    if (!t->empty) {
        for (int i = 0; i < 3; i++) {
            t->values[t->cache[i]] = 0;
        }
    }
}

// Messages.

void report(const char *name, const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(stderr, "smk: %s: %s\n", name, text);
}

void report_frame(smk_decoder *d, int k, const char *why)
{
    // The mark lasts for the life of the decoder and survives smk_rewind, so a looping video does
    // not repeat its message.
    if (!d->reported) {
        d->reported = 1;
        report(d->name, "frame %d is malformed (%s); later faults are not reported", k, why);
    }
}

// Opening.

smk_decoder *open_bytes(const uint8_t *b, size_t len, uint8_t *owned, const char *name)
{
    // The length is tested before any header byte is read; the fixed offsets below rely on it.
    if (!b || len < SMK_HEADER_SIZE || memcmp(b, "SMK", 3) != 0 || (b[3] != '2' && b[3] != '4')) {
        report(name, "not a Smacker file");
        return nullptr;
    }
    uint32_t width = le_u32(b + 4);
    uint32_t height = le_u32(b + 8);
    uint32_t flags = le_u32(b + 20);
    // Summed in 64 bits, so that a count near the 32-bit limit cannot wrap round and pass the
    // range check below.
    uint64_t frames = static_cast<uint64_t>(le_u32(b + 12)) + (flags & SMK_FLAG_RING);
    uint64_t tree_size = le_u32(b + 52);
    if (width < 1 || width > SMK_MAX_SIDE || height < 1 || height > SMK_MAX_SIDE) {
        report(name, "picture size %ux%u is outside 1..%d", width, height, SMK_MAX_SIDE);
        return nullptr;
    }
    if (frames < 1 || frames > SMK_MAX_FRAMES) {
        report(name, "%llu frames is outside 1..%d", static_cast<unsigned long long>(frames), SMK_MAX_FRAMES);
        return nullptr;
    }
    // Per frame the header is followed by a 4-byte size and a 1-byte type, with the sizes first
    // and the types after them: 10 frames take 50 bytes.
    uint64_t trees_at = SMK_HEADER_SIZE + 5 * frames;
    if (len < trees_at + tree_size) {
        report(name, "truncated: the frame table and trees need %llu bytes, the file has %llu",
               static_cast<unsigned long long>(trees_at + tree_size), static_cast<unsigned long long>(len));
        return nullptr;
    }
    // Zeroed memory lets smk_close release a decoder at any later point of failure, since what was
    // not yet allocated is null.
    smk_decoder *d = static_cast<smk_decoder *>(calloc(1, sizeof *d));
    if (!d) {
        return nullptr;
    }
    // A long path keeps its end, where the file's own name is.
    size_t n_name = strlen(name);
    if (n_name < sizeof d->name) {
        memcpy(d->name, name, n_name + 1);
    } else {
        snprintf(d->name, sizeof d->name, "...%s", name + n_name - (sizeof d->name - 4));
    }
    d->bytes = b;
    d->length = len;
    d->width = static_cast<int>(width);
    d->height = static_cast<int>(height);
    d->frames = static_cast<int>(frames);
    d->version = b[3] - '0';
    d->doubled = (flags & (SMK_FLAG_INTERLACED | SMK_FLAG_DOUBLED)) != 0;
    int32_t rate = le_i32(b + 16);
    // A positive rate is in milliseconds, a negative one in hundredths of a millisecond, so -6667
    // gives 66.67; 0 gives 100. Converting before negating avoids overflow at the lowest 32-bit
    // value.
    d->frame_ms = rate > 0 ? rate : rate < 0 ? -static_cast<double>(rate) / 100.0 : 100.0;
    for (int i = 0; i < SMK_TRACKS; i++) {
        d->audio_rates[i] = le_u32(b + 72 + 4 * i);
    }
    size_t n = static_cast<size_t>(frames);
    d->frame_size = static_cast<uint32_t *>(malloc(n * sizeof(uint32_t)));
    d->frame_type = static_cast<uint8_t *>(malloc(n));
    d->frame_offset = static_cast<uint64_t *>(malloc(n * sizeof(uint64_t)));
    size_t npix = static_cast<size_t>(width) * height * (d->doubled ? 2 : 1);
    d->pixels = static_cast<uint8_t *>(calloc(npix, 1));
    const char *why = "out of memory";
    int ok = d->frame_size && d->frame_type && d->frame_offset && d->pixels;
    if (ok) {
        uint64_t at = trees_at + tree_size;
        for (size_t i = 0; i < n; i++) {
            // The two low bits are not part of the size: a stored 1027 means 1024 bytes.
            d->frame_size[i] = le_u32(b + SMK_HEADER_SIZE + 4 * i) & ~3u;
            d->frame_type[i] = b[SMK_HEADER_SIZE + 4 * n + i];
            d->frame_offset[i] = at;
            at += d->frame_size[i];
        }
        // From here on each frame lies within the bytes, so the frame functions check chunks
        // against the frame's size alone.
        if (at > len) {
            report(name, "truncated: the frames need %llu bytes, the file has %llu",
                   static_cast<unsigned long long>(at), static_cast<unsigned long long>(len));
            smk_close(d);
            return nullptr;
        }
        bitreader bits;
        // The four trees lie in one continuous bitstream. They must be read in this order with the
        // same reader, as a tree's end is known only by reading it.
        bits_init(&bits, b + trees_at, static_cast<size_t>(tree_size));
        static const char *const TREE_NAMES[SMK_TREES] = {"MMap", "MClr", "Full", "Type"};
        for (int i = 0; i < SMK_TREES && ok; i++) {
            if (bigtree_read(&bits, &d->trees[i], &why) != 0) {
                report(name, "%s tree: %s", TREE_NAMES[i], why);
                smk_close(d);
                return nullptr;
            }
        }
    }
    if (!ok) {
        report(name, "%s", why);
        smk_close(d);
        return nullptr;
    }
    // Taken over only now: on every failure above the caller still owns (and frees) the bytes.
    d->owned = owned;
    return d;
}

// Frames.

// The palette chunk's commands applied to the palette, entry by entry from 0.
void apply_palette(uint8_t *pal, const uint8_t *p, size_t n)
{
    // Copy commands take their colours from the palette as it was before this chunk, so entries
    // already rewritten do not feed into later copies.
    uint8_t old[SMK_PALETTE];
    memcpy(old, pal, sizeof old);
    int e = 0;
    size_t i = 0;
    while (e < 256 && i < n) {
        unsigned c = p[i++];
        if (c & 0x80) {
            // Leaves entries as they are: 0x83 passes over 4 of them.
            e += static_cast<int>(c & 0x7F) + 1;
        } else if (c & 0x40) {
            if (i >= n) {
                break;
            }
            int src = p[i++];
            // Copies a run of entries: 0x45 followed by 10 copies six colours, old entries 10 to
            // 15.
            int count = static_cast<int>(c & 0x3F) + 1;
            // Entries whose source would lie past entry 255 keep their colours.
            for (int k = 0; k < count && e < 256; k++, e++) {
                if (src + k < 256) {
                    memcpy(pal + 3 * e, old + 3 * (src + k), 3);
                }
            }
        } else {
            if (n - i < 2) {
                break;
            }
            unsigned rgb[3] = {c & 0x3F, p[i] & 0x3Fu, p[i + 1] & 0x3Fu};
            i += 2;
            for (int k = 0; k < 3; k++) {
                // Spreads 6 bits over 8 by repeating the top two at the bottom, so that 63 becomes
                // 255 and 32 becomes 130.
                pal[3 * e + k] = static_cast<uint8_t>(rgb[k] << 2 | rgb[k] >> 4);
            }
            e++;
        }
    }
}

inline void put2(uint8_t *out, int v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}

// One full block of version 4's double or half mode, or of the plain mode.
inline void full_block(bitreader *bits, smk_bigtree *full, int mode, uint8_t *out, size_t stride)
{
    if (mode == SMK_FULL_DOUBLE) {
        // One value fills two rows, each byte a square of 2 by 2 pixels: 0x0201 gives the row 1,
        // 1, 2, 2 twice.
        for (int i = 0; i < 2; i++) {
            int v = bigtree_get(bits, full);
            uint8_t row[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 8)};
            memcpy(out, row, 4);
            memcpy(out + stride, row, 4);
            out += 2 * stride;
        }
    } else if (mode == SMK_FULL_HALF) {
        for (int i = 0; i < 2; i++) {
            // The right-hand pair comes first in the stream, so the order of these two reads must
            // stay.
            put2(out + 2, bigtree_get(bits, full));
            put2(out, bigtree_get(bits, full));
            memcpy(out + stride, out, 4);
            out += 2 * stride;
        }
    } else {
        for (int i = 0; i < 4; i++) {
            put2(out + 2, bigtree_get(bits, full));
            put2(out, bigtree_get(bits, full));
            out += stride;
        }
    }
}

// Decodes a frame's video bitstream into the picture (every other row when
// the rows are doubled).
void decode_video(smk_decoder *d, const uint8_t *data, size_t len)
{
    bitreader bits;
    bits_init(&bits, data, len);
    for (int i = 0; i < SMK_TREES; i++) {
        bigtree_reset_cache(&d->trees[i]);
    }
    smk_bigtree *mmap = &d->trees[SMK_TREE_MMAP];
    smk_bigtree *mclr = &d->trees[SMK_TREE_MCLR];
    smk_bigtree *full = &d->trees[SMK_TREE_FULL];
    smk_bigtree *type = &d->trees[SMK_TREE_TYPE];
    // Whole 4 by 4 blocks are counted; columns and rows beyond the last whole block are not
    // written.
    const int bw = d->width / 4;
    const int blocks = bw * (d->height / 4);
    const size_t stride = static_cast<size_t>(d->width) * (d->doubled ? 2 : 1);
    int blk = 0;
    int bx = 0;            // column of block blk
    uint8_t *row = d->pixels; // top-left pixel of block row blk / bw
    while (blk < blocks) {
        int t = bigtree_get(&bits, type);
        // A type value packs the kind in bits 0-1, the index of the run length in bits 2-7 and a
        // colour in bits 8-15. For 0x0507 that is kind 3, a run of RUNS[1] = 2 blocks and colour
        // 5.
        int run = RUNS[(t >> 2) & 63];
        // Cutting the run at the last block keeps a damaged stream from writing past the picture.
        if (run > blocks - blk) {
            run = blocks - blk;
        }
        int kind = t & 3;
        if (kind == SMK_BLOCK_SKIP) {
            // Skipped blocks keep the pixels of the frame before, which is why frames must be
            // decoded in order. A run can cross several block rows: with bw = 10, bx = 7 and a run
            // of 25, bx becomes 2, three block rows down.
            blk += run;
            bx += run;
            while (bx >= bw && bw > 0) {
                bx -= bw;
                row += 4 * stride;
            }
            continue;
        }
        int mode = SMK_FULL_FULL;
        // Version 4 has one mode prefix for the whole run: 1 is double, 01 is half, 00 is plain.
        // Version 2 has no such bits, and reading them there would put the stream out of step.
        if (kind == SMK_BLOCK_FULL && d->version == 4) {
            mode = bits_get1(&bits) ? SMK_FULL_DOUBLE : bits_get1(&bits) ? SMK_FULL_HALF : SMK_FULL_FULL;
        }
        for (int i = 0; i < run; i++) {
            uint8_t *out = row + 4 * bx;
            if (kind == SMK_BLOCK_MONO) {
                int clr = bigtree_get(&bits, mclr);
                int map = bigtree_get(&bits, mmap);
                // The low byte colours the 0 bits of the map, the high byte the 1 bits. The map
                // holds four bits per row, top row first and leftmost pixel lowest.
                uint8_t c[2] = {static_cast<uint8_t>(clr), static_cast<uint8_t>(clr >> 8)};
                for (int y = 0; y < 4; y++, out += stride) {
                    out[0] = c[map & 1];
                    out[1] = c[(map >> 1) & 1];
                    out[2] = c[(map >> 2) & 1];
                    out[3] = c[(map >> 3) & 1];
                    map >>= 4;
                }
            } else if (kind == SMK_BLOCK_FULL) {
                full_block(&bits, full, mode, out, stride);
            } else {
                memset(out, t >> 8, 4);
                memset(out + stride, t >> 8, 4);
                memset(out + 2 * stride, t >> 8, 4);
                memset(out + 3 * stride, t >> 8, 4);
            }
            if (++bx == bw) {
                bx = 0;
                row += 4 * stride;
            }
        }
        blk += run;
    }
    // Decoding filled the even rows; each is now copied to the row below it.
    if (d->doubled) {
        for (int y = 0; y < d->height; y++) {
            uint8_t *even = d->pixels + 2 * static_cast<size_t>(y) * d->width;
            memcpy(even + d->width, even, static_cast<size_t>(d->width));
        }
    }
}

// The end of frame k's palette chunk (0 without one), or null when the chunk
// is empty or longer than the frame.
const char *palette_end(const smk_decoder *d, int k, uint64_t *end)
{
    // The result is the text of a fault, or null when the frame passes; the offset itself goes to
    // *end. A first byte of 3 means a chunk of 12 bytes.
    const uint8_t *f = d->bytes + d->frame_offset[k];
    const uint64_t size = d->frame_size[k];
    *end = 0;
    if (!(d->frame_type[k] & SMK_FRAME_PALETTE)) {
        return nullptr;
    }
    // The length counts its own byte, so 0 cannot be one.
    *end = size ? uint64_t{f[0]} * 4 : 0;
    if (*end == 0) {
        return "empty palette chunk";
    }
    return *end > size ? "palette chunk longer than the frame" : nullptr;
}

// Finds the chunk of audio track 0 in frame k: 1 with its bytes, 0 when the
// frame has none, -1 when the frame's chunks are malformed.
int track0_chunk(const smk_decoder *d, int k, const uint8_t **chunk, uint64_t *len)
{
    const uint8_t *f = d->bytes + d->frame_offset[k];
    const uint64_t size = d->frame_size[k];
    uint64_t pos = 0;
    // Track 0 comes directly after the palette, so no other track has to be passed over. With no
    // fault, pos is at most size and the subtractions below cannot wrap.
    if (palette_end(d, k, &pos)) {
        return -1;
    }
    if (!(d->frame_type[k] & SMK_FRAME_AUDIO0)) {
        return 0;
    }
    if (size - pos < 8) {
        return -1;
    }
    *len = le_u32(f + pos);
    if (*len < 8 || *len > size - pos) {
        return -1;
    }
    *chunk = f + pos;
    return 1;
}

// Samples that a chunk of track 0 adds, before decoding it; -1 when its
// declared size is too large.
int64_t chunk_samples(const uint8_t *chunk, uint64_t len, uint32_t word)
{
    // An unpacked chunk is a 4-byte length and then plain samples. Samples are counted over both
    // channels together.
    if (!(word & SMK_AUDIO_PACKED)) {
        return static_cast<int64_t>((len - 4) / ((word & SMK_AUDIO_16BIT) ? 2 : 1));
    }
    uint32_t declared = le_u32(chunk + 4);
    if (declared > SMK_AUDIO_CHUNK_MAX) {
        return -1;
    }
    // Looks at the same three leading bits that decode_packed reads. The two must agree on the
    // count, because smk_audio sizes its buffer by this one.
    unsigned first = len > 8 ? chunk[8] : 0; // data present, stereo, 16-bit
    if (!(first & 1)) {
        return 0;
    }
    return (first & 4) ? declared / 2 : declared;
}

inline int16_t widen8(int v)
{
    // Moves unsigned 8-bit sound to the signed 16-bit range: 0 gives -32768, 128 gives 0 and 255
    // gives 32512.
    return static_cast<int16_t>((v - 128) * 256);
}

// Decodes a packed chunk into out (room for its chunk_samples); the samples
// written, or -1 when one of its trees is damaged.
int64_t decode_packed(const uint8_t *chunk, uint64_t len, int16_t *out, int *channels)
{
    bitreader b;
    bits_init(&b, chunk + 8, static_cast<size_t>(len - 8));
    int64_t declared = le_u32(chunk + 4);
    if (!bits_get1(&b)) {
        return 0;
    }
    int stereo = static_cast<int>(bits_get1(&b));
    int wide = static_cast<int>(bits_get1(&b));
    smk_bytetree trees[4];
    const smk_bytetree *use[4] = {};
    // One tree per byte of a sample and per channel, so 1, 2 or 4: for 16-bit stereo, low and high
    // of channel 0, then low and high of channel 1. A missing tree stands for a difference of 0.
    for (int i = 0; i < (1 << (stereo + wide)); i++) {
        if (bits_get1(&b)) {
            if (bytetree_read(&b, &trees[i]) != 0) {
                return -1;
            }
            bits_get1(&b);
            use[i] = &trees[i];
        }
    }
    *channels = stereo + 1;
    int64_t count = wide ? declared / 2 : declared;
    int pred[2] = {0, 0};
    // The starting values come with the highest channel first, so for stereo channel 1 precedes
    // channel 0.
    for (int ch = stereo; ch >= 0; ch--) {
        if (wide) {
            uint32_t x = bits_get(&b, 16);
            pred[ch] = static_cast<int>(((x & 0xFF) << 8) | (x >> 8)); // first byte is the high byte
        } else {
            pred[ch] = static_cast<int>(bits_get(&b, 8));
        }
    }
    int64_t i = 0;
    // The starting values are themselves the first samples. The test against count covers a chunk
    // declared too short to hold them.
    for (; i <= stereo && i < count; i++) {
        out[i] = wide ? static_cast<int16_t>(pred[i]) : widen8(pred[i]);
    }
    for (; i < count; i++) {
        // In mono this is always 0; in stereo it alternates between 0 and 1, as the samples are
        // interleaved.
        int ch = static_cast<int>(i & stereo);
        if (wide) {
            int lo = use[2 * ch] ? bytetree_get(&b, use[2 * ch]) : 0;
            int hi = use[2 * ch + 1] ? bytetree_get(&b, use[2 * ch + 1]) : 0;
            // The differences wrap at 16 bits, which is how they go down: 5 plus 0xFFFF gives 4.
            pred[ch] = (pred[ch] + (lo | hi << 8)) & 0xFFFF;
            out[i] = static_cast<int16_t>(pred[ch]);
        } else {
            int diff = use[ch] ? bytetree_get(&b, use[ch]) : 0;
            pred[ch] = (pred[ch] + diff) & 0xFF;
            out[i] = widen8(pred[ch]);
        }
    }
    return count;
}

int64_t decode_raw(const uint8_t *chunk, uint64_t len, uint32_t word, int16_t *out, int *channels)
{
    const uint8_t *p = chunk + 4;
    *channels = (word & SMK_AUDIO_STEREO) ? 2 : 1;
    if (word & SMK_AUDIO_16BIT) {
        // Rounds an odd byte count down exactly as chunk_samples does.
        int64_t count = static_cast<int64_t>((len - 4) / 2);
        for (int64_t i = 0; i < count; i++) {
            out[i] = le_i16(p + 2 * i);
        }
        return count;
    }
    int64_t count = static_cast<int64_t>(len - 4);
    for (int64_t i = 0; i < count; i++) {
        out[i] = widen8(p[i]);
    }
    return count;
}

} // namespace

smk_decoder *smk_open_mem(const void *bytes, size_t len)
{
    // The bytes are used in place and not copied, so the caller must keep them until after
    // smk_close, which does not free them.
    return open_bytes(static_cast<const uint8_t *>(bytes), len, nullptr, "(memory)");
}

smk_decoder *smk_open_file(const char *path)
{
    kz7_file_status st;
    if (!path || kz7_stat(path, &st) != 0 || st.is_dir) {
        return nullptr;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        return nullptr;
    }
    uint8_t *buf = nullptr;
    size_t n = 0;
    int ok = st.size < SIZE_MAX;
    if (ok) {
        n = static_cast<size_t>(st.size);
        // Asking for at least one byte makes a null result mean failure even for an empty file,
        // which open_bytes then turns down as too short.
        buf = static_cast<uint8_t *>(malloc(n ? n : 1));
        ok = buf && fread(buf, 1, n, f) == n;
    }
    fclose(f);
    if (!ok) {
        report(path, "cannot read the file");
        free(buf);
        return nullptr;
    }
    // The buffer is passed both as the data and as the block to own; a decoder that opens frees it
    // in smk_close, otherwise it is freed here.
    smk_decoder *d = open_bytes(buf, n, buf, path);
    if (!d) {
        free(buf);
    }
    return d;
}

void smk_close(smk_decoder *d)
{
    if (!d) {
        return;
    }
    for (int i = 0; i < SMK_TREES; i++) {
        bigtree_free(&d->trees[i]);
    }
    free(d->frame_size);
    free(d->frame_type);
    free(d->frame_offset);
    free(d->pixels);
    free(d->owned);
    free(d);
}

int smk_width(const smk_decoder *d)
{
    return d ? d->width : 0;
}

int smk_height(const smk_decoder *d)
{
    // Counts the rows of the picture buffer, so it is twice the coded height when rows are
    // doubled. smk_rewind relies on this to clear the whole buffer.
    return d ? d->height * (d->doubled ? 2 : 1) : 0;
}

int smk_frames(const smk_decoder *d)
{
    return d ? d->frames : 0;
}

double smk_frame_ms(const smk_decoder *d)
{
    return d ? d->frame_ms : 0.0;
}

const uint8_t *smk_pixels(const smk_decoder *d)
{
    // Points into the decoder: smk_next changes the contents in place, and smk_close ends its
    // validity.
    return d ? d->pixels : nullptr;
}

const uint8_t *smk_palette(const smk_decoder *d)
{
    return d ? d->palette : nullptr;
}

void smk_rewind(smk_decoder *d)
{
    if (!d) {
        return;
    }
    d->next = 0;
    // The first frame builds on a cleared picture and palette, as after opening; otherwise its
    // skipped blocks would show the last frame.
    memset(d->pixels, 0, static_cast<size_t>(d->width) * smk_height(d));
    memset(d->palette, 0, sizeof d->palette);
}

int smk_next(smk_decoder *d)
{
    if (!d) {
        return -1;
    }
    if (d->next >= d->frames) {
        smk_rewind(d);
    }
    // Advances before the checks, so after a malformed frame the next call moves on to the
    // following one.
    int k = d->next++;
    const uint8_t *f = d->bytes + d->frame_offset[k];
    const uint64_t size = d->frame_size[k];
    const unsigned type = d->frame_type[k];
    // Every chunk is checked before anything is changed.
    uint64_t pos = 0;
    if (const char *fault = palette_end(d, k, &pos)) {
        report_frame(d, k, fault);
        return -1;
    }
    // Audio is not decoded here; the chunks are measured because the video data starts after the
    // last of them.
    for (int i = 0; i < SMK_TRACKS; i++) {
        if (type & (SMK_FRAME_AUDIO0 << i)) {
            uint64_t len = size - pos >= 4 ? le_u32(f + pos) : 0;
            if (len < 4 || len > size - pos) {
                report_frame(d, k, "audio chunk outside the frame");
                return -1;
            }
            pos += len;
        }
    }
    if (type & SMK_FRAME_PALETTE) {
        // Leaves out the length byte: a first byte of 3 gives 11 bytes of commands. palette_end
        // has already ruled out 0.
        apply_palette(d->palette, f + 1, static_cast<size_t>(f[0]) * 4 - 1);
    }
    // A frame without video bytes leaves the picture as it was.
    if (pos < size) {
        decode_video(d, f + pos, static_cast<size_t>(size - pos));
    }
    return k;
}

int smk_audio(smk_decoder *d, int16_t **samples, int *count, int *rate, int *channels)
{
    if (!d || !samples || !count || !rate || !channels) {
        return -1;
    }
    const uint32_t word = d->audio_rates[0];
    // The low 24 bits of the word are the sample rate; the flags lie above them.
    const int hz = static_cast<int>(word & 0xFFFFFF);
    if (!(word & SMK_AUDIO_PRESENT) || hz == 0 || d->frames == 0) {
        return -1;
    }
    // The frames that can be decoded and the samples they hold, before anything is allocated.
    uint64_t total = 0;
    int usable = 0;
    for (; usable < d->frames; usable++) {
        const uint8_t *chunk = nullptr;
        uint64_t len = 0;
        int found = track0_chunk(d, usable, &chunk, &len);
        int64_t n = found > 0 ? chunk_samples(chunk, len, word) : 0;
        if (found < 0 || n < 0) {
            // usable stays at the number of frames before the bad one, and the decoding loop below
            // stops there.
            report(d->name, "audio of frame %d is malformed; the track ends there", usable);
            break;
        }
        total += static_cast<uint64_t>(n);
    }
    if (total > SMK_AUDIO_MAX_SAMPLES) {
        report(d->name, "audio track of %llu samples is longer than %d", static_cast<unsigned long long>(total),
               SMK_AUDIO_MAX_SAMPLES);
        return -1;
    }
    if (total == 0) {
        return -1;
    }
    int16_t *out = static_cast<int16_t *>(malloc(static_cast<size_t>(total) * sizeof(int16_t)));
    if (!out) {
        return -1;
    }
    int64_t done = 0;
    int ch = 1;
    for (int k = 0; k < usable; k++) {
        const uint8_t *chunk = nullptr;
        uint64_t len = 0;
        if (track0_chunk(d, k, &chunk, &len) <= 0) {
            continue;
        }
        // Writes directly behind the samples so far; the first pass has reserved room for exactly
        // what these chunks declare.
        int64_t n = (word & SMK_AUDIO_PACKED) ? decode_packed(chunk, len, out + done, &ch)
                                               : decode_raw(chunk, len, word, out + done, &ch);
        if (n < 0) {
            // done has not moved, so the samples of earlier frames are kept and returned.
            report(d->name, "audio of frame %d has a damaged tree; the track ends there", k);
            break;
        }
        done += n;
    }
    if (done == 0) {
        free(out);
        return -1;
    }
    *samples = out;
    *count = static_cast<int>(done);
    *rate = hz;
    *channels = ch;
    // The outputs are set only on success. The caller then owns the samples and releases them with
    // free; count covers both channels, so stereo has count / 2 samples per channel.
    return 0;
}
