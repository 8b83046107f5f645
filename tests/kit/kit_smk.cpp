// kit_smk -- writes Smacker files with an encoder of the kit's own: palettes, every block kind, trees with cache leaves, audio.
#include "kit_smk.h"

#include "kit_bytes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <string>

namespace {

// Turns lists of pictures, palettes and samples into the bytes of a whole Smacker file, and makes
// patterned test pictures, palettes and tones to feed it. The encoder goes over the frames twice
// with the same block coder: the first pass counts the values so that the four trees can be built,
// the second writes the frames with them. A sink carries the tree pointers and the recent-value
// caches through both passes, and the passes must see the same pictures, previous pictures and
// forced kinds, or the second would need codes that were not built. Palette and audio chunks come
// before the video bits in a frame's body, and header, tables, trees and bodies are joined at the
// end.
constexpr int RUN_LENGTHS[64] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,  32,
                                 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,  45,  46,  47,  48,
                                 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};

// These number the trees and the caches, and also give the order in which the trees and their
// sizes go into the file.
enum { T_MMAP = 0, T_MCLR = 1, T_FULL = 2, T_TYPE = 3 };
// Cache symbols lie just above the 16-bit range, so one frequency table counts plain values and
// cache hits without a clash.
constexpr int ESCAPE_SYMBOL = 65536; // symbols 65536..65538 stand for cache leaves 0..2
constexpr int BIG_SYMBOLS = 65536 + 3;
// The limits can be met with every symbol in use: 65539 equally frequent symbols need codes of at
// most 17 bits, 256 need 8.
constexpr int BIG_CODE_LIMIT = 24;
constexpr int BYTE_CODE_LIMIT = 16;

// Bits are written least significant first into each byte.
struct bitwriter {
    std::vector<uint8_t> bytes;
    size_t nbits = 0;
    // Only the lowest bit of b counts, so callers can pass a shifted value unmasked. A new zero
    // byte is begun when nbits is a multiple of 8.
    void put1(unsigned b)
    {
        if (nbits % 8 == 0) {
            bytes.push_back(0);
        }
        if (b & 1) {
            bytes.back() = static_cast<uint8_t>(bytes.back() | (1u << (nbits % 8)));
        }
        nbits++;
    }
    void put(uint32_t v, int n)
    {
        for (int i = 0; i < n; i++) {
            put1(v >> i);
        }
    }
};

// A prefix code: each used symbol's path from the root (bit d = the branch
// taken at depth d) and the tree's shape.
struct prefix_code {
    int used = 0;                 // symbols with a code; 1 = a lone leaf, coded in no bits
    std::vector<uint32_t> path;   // by symbol
    std::vector<int> length;      // by symbol, -1 = unused
    struct node {
        int child[2] = {-1, -1};
        int symbol = -1;
    };
    std::vector<node> trie;

    // Rebuilds the code from scratch: Huffman lengths first, then canonical codes of those
    // lengths, then the trie that write_shape walks. Symbols of frequency 0 get no code; with none
    // used the trie stays a bare root without a symbol, so write_shape must not be called then.
    void build(const std::vector<uint64_t> &freq, int limit)
    {
        const size_t n = freq.size();
        path.assign(n, 0);
        length.assign(n, -1);
        trie.assign(1, node{});
        std::vector<int> syms;
        for (size_t i = 0; i < n; i++) {
            if (freq[i]) {
                syms.push_back(static_cast<int>(i));
            }
        }
        used = static_cast<int>(syms.size());
        if (used == 0) {
            return;
        }
        // A lone symbol sits in the root and takes no bits; the general path below needs at least
        // two symbols to make a branch.
        if (used == 1) {
            length[syms[0]] = 0;
            trie[0].symbol = syms[0];
            return;
        }
        // Huffman lengths; frequencies are halved until the longest fits.
        std::vector<uint64_t> f(syms.size());
        for (size_t i = 0; i < syms.size(); i++) {
            f[i] = freq[syms[i]];
        }
        std::vector<int> len(syms.size());
        for (;;) {
            // Leaves are 0 to syms.size() - 1 and merged nodes get the next ids; the root is the
            // one left with parent -1, where the depth count below stops.
            std::vector<int> parent(syms.size(), -1);
            using item = std::pair<uint64_t, int>;
            std::priority_queue<item, std::vector<item>, std::greater<item>> q;
            for (size_t i = 0; i < f.size(); i++) {
                q.push({f[i], static_cast<int>(i)});
            }
            // The two rarest nodes are merged until one is left. Equal frequencies are ordered by
            // id, which keeps the result the same from run to run.
            while (q.size() > 1) {
                item a = q.top();
                q.pop();
                item b = q.top();
                q.pop();
                int id = static_cast<int>(parent.size());
                parent.push_back(-1);
                parent[a.second] = id;
                parent[b.second] = id;
                q.push({a.first + b.first, id});
            }
            int longest = 0;
            for (size_t i = 0; i < syms.size(); i++) {
                int d = 0;
                for (int p = static_cast<int>(i); parent[p] >= 0; p = parent[p]) {
                    d++;
                }
                len[i] = d;
                longest = std::max(longest, d);
            }
            if (longest <= limit) {
                break;
            }
            for (uint64_t &x : f) {
                // Rounding up keeps a frequency of 1 at 1, so no symbol drops out. Repeated
                // halving evens the frequencies out, which flattens the tree until it meets the
                // limit.
                x = (x + 1) / 2;
            }
        }
        // Canonical codes, written from the first branch on.
        std::vector<int> order(syms.size());
        for (size_t i = 0; i < order.size(); i++) {
            order[i] = static_cast<int>(i);
        }
        // Canonical numbering needs the shortest codes first; the symbol breaks ties so that the
        // order is fully determined.
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return len[a] != len[b] ? len[a] < len[b] : syms[a] < syms[b];
        });
        uint32_t code = 0;
        int prev = len[order[0]];
        for (int i : order) {
            // The shift lengthens the running code when the length grows. Lengths 1, 2, 2 give the
            // codes 0, 10 and 11 in binary.
            code <<= (len[i] - prev);
            prev = len[i];
            uint32_t p = 0;
            for (int d = 0; d < len[i]; d++) {
                // The code's top bit is the first branch but the bit writer sends the lowest bit
                // first, so the bits are reversed: code 10 in binary becomes path 1, sent as 1 and
                // then 0.
                p |= ((code >> (len[i] - 1 - d)) & 1u) << d;
            }
            path[syms[i]] = p;
            length[syms[i]] = len[i];
            int at = 0;
            // Walks the path from the root and adds the nodes it lacks. No code is a prefix of
            // another, so a symbol ends up on a node without children.
            for (int d = 0; d < len[i]; d++) {
                int bit = (p >> d) & 1;
                if (trie[at].child[bit] < 0) {
                    trie[at].child[bit] = static_cast<int>(trie.size());
                    trie.push_back(node{});
                }
                at = trie[at].child[bit];
            }
            trie[at].symbol = syms[i];
            code++;
        }
    }
    // The shape in pre-order: 1 for an inner node, 0 and the payload for a leaf.
    void write_shape(bitwriter &w, const std::function<void(int)> &payload, int at = 0) const
    {
        // An inner node has both children, because Huffman merging joins nodes in pairs; the
        // recursion therefore never meets a child of -1.
        const node &nd = trie[at];
        if (nd.symbol >= 0) {
            w.put1(0);
            payload(nd.symbol);
            return;
        }
        w.put1(1);
        write_shape(w, payload, nd.child[0]);
        write_shape(w, payload, nd.child[1]);
    }
    // A lone leaf has length 0 and writes nothing. A symbol without a code has length -1 and would
    // write nothing either, without any error, so the symbols must match those counted for build.
    void put(bitwriter &w, int symbol) const { w.put(path[symbol], length[symbol]); }
};

// An 8-bit tree, present or not.
struct byte_tree {
    bool present = false;
    prefix_code code;
    // The tree is left out if no value is used, or if 0 is the only value and absent_if_zero is
    // set.
    void build(const std::vector<uint64_t> &freq, bool absent_if_zero)
    {
        code.build(freq, BYTE_CODE_LIMIT);
        bool only_zero = code.used == 1 && freq[0] != 0;
        present = code.used > 0 && !(only_zero && absent_if_zero);
    }
    // The presence bit, the tree and the bit after it.
    void write(bitwriter &w) const
    {
        w.put1(present ? 1 : 0);
        if (present) {
            code.write_shape(w, [&](int s) { w.put(static_cast<uint32_t>(s), 8); });
            w.put1(0);
        }
    }
    // Without a tree nothing is written, which is right only because an absent tree stands for the
    // value 0 alone.
    void put(bitwriter &w, int value) const
    {
        if (present) {
            code.put(w, value);
        }
    }
};

// One of the four 16-bit trees.
struct big_tree {
    // Indexed by symbol: plain values first, then the three cache leaves. The counting pass fills
    // it.
    std::vector<uint64_t> freq = std::vector<uint64_t>(BIG_SYMBOLS, 0);
    // Looks at values, not symbols: a 0 found in the cache is counted under a cache symbol but
    // still leaves this false.
    bool nonzero = false; // a value other than 0 is read from it
    bool present = false;
    int escape[3] = {0, 0, 0};
    prefix_code code;
    byte_tree lo, hi;

    // A cache leaf is stored in the tree under its escape value, so this gives the 16 bits to
    // write for either sort of symbol.
    int leaf_value(int symbol) const { return symbol < ESCAPE_SYMBOL ? symbol : escape[symbol - ESCAPE_SYMBOL]; }

    // False when the tree cannot be built.
    bool build(bool absent_if_zero)
    {
        // Turns the counts into codes. A tree that yields only zeros may be left out if the option
        // allows it, and one without a single count is left out in any case; both are successes.
        present = nonzero || !absent_if_zero;
        bool any = false;
        for (uint64_t x : freq) {
            any = any || x != 0;
        }
        present = present && any;
        if (!present) {
            return true;
        }
        // The escapes must be fixed before the byte counts below, because leaf_value needs them
        // for the cache leaves.
        if (!choose_escapes()) {
            return false;
        }
        code.build(freq, BIG_CODE_LIMIT);
        std::vector<uint64_t> flo(256, 0), fhi(256, 0);
        for (int s = 0; s < BIG_SYMBOLS; s++) {
            if (freq[s]) {
                // Each leaf counts once however often its symbol occurs in the frames, since the
                // byte trees code the leaves of the tree's shape and not the pixels.
                flo[leaf_value(s) & 0xFF]++;
                fhi[leaf_value(s) >> 8]++;
            }
        }
        lo.build(flo, absent_if_zero);
        hi.build(fhi, absent_if_zero);
        return true;
    }

    // Escape values never equal a value the tree holds; those of used cache
    // leaves are made of bytes the byte trees hold already where possible.
    // False when the tree holds every 16-bit value (nothing is left to stand
    // for the cache leaves).
    bool choose_escapes()
    {
        std::vector<bool> taken(65536, false), lo_used(256, false), hi_used(256, false);
        for (int v = 0; v < 65536; v++) {
            if (freq[v]) {
                taken[v] = true;
                lo_used[v & 0xFF] = true;
                hi_used[v >> 8] = true;
            }
        }
        for (int k = 0; k < 3; k++) {
            int pick = -1;
            if (freq[ESCAPE_SYMBOL + k]) {
                for (int h = 0; h < 256 && pick < 0; h++) {
                    for (int l = 0; l < 256 && pick < 0; l++) {
                        // Both bytes are in use already, so this pick adds no leaf to either byte
                        // tree. With 0x0102 and 0x0304 held, 0x0104 is free and made of known
                        // bytes.
                        if (lo_used[l] && hi_used[h] && !taken[l | h << 8]) {
                            pick = l | h << 8;
                        }
                    }
                }
            }
            // The fallback, also used for a cache leaf that never occurs, takes the highest free
            // value: 65535, 65534 and 65533 if none of them is held.
            for (int v = 65535; v >= 0 && pick < 0; v--) {
                if (!taken[v]) {
                    pick = v;
                }
            }
            if (pick < 0) {
                return false;
            }
            escape[k] = pick;
            // Marking the pick keeps the three escapes different from each other.
            taken[pick] = true;
        }
        return true;
    }

    void write(bitwriter &w) const
    {
        w.put1(present ? 1 : 0);
        if (!present) {
            return;
        }
        // The order is fixed: both byte trees, the three escapes as plain 16-bit numbers, then the
        // shape, whose leaves are coded with the byte trees and so can only follow them.
        lo.write(w);
        hi.write(w);
        for (int k = 0; k < 3; k++) {
            w.put(static_cast<uint32_t>(escape[k]), 16);
        }
        code.write_shape(w, [&](int s) {
            lo.put(w, leaf_value(s) & 0xFF);
            hi.put(w, leaf_value(s) >> 8);
        });
        w.put1(0);
    }
    // The entries the decoder's node and leaf arrays need, as a size in bytes.
    uint32_t alloc_size() const { return present ? static_cast<uint32_t>(4 * (2 * code.used + 8)) : 32; }
};

// What a pass does with the values and bits of a frame: the first counts
// them, the second writes them.
struct frame_sink {
    big_tree *trees;
    bool counting;
    bool use_cache;
    // Null while counting; bits and value touch it only in the writing pass.
    bitwriter *out;
    // The three latest values per tree, newest first. They are kept up in both passes, so both
    // pick the same symbols.
    int cache[4][3];

    // Called at the start of each frame, so no frame's symbols depend on the frame before.
    void reset() { memset(cache, 0, sizeof cache); }
    void value(int t, int v)
    {
        int *c = cache[t];
        int symbol = v;
        // The lookup runs against the cache as it was before this value, and the lowest matching
        // slot wins.
        if (use_cache) {
            for (int k = 0; k < 3; k++) {
                if (c[k] == v) {
                    symbol = ESCAPE_SYMBOL + k;
                    break;
                }
            }
        }
        // A value equal to the newest leaves the cache alone; any other is shifted in, even if an
        // older slot holds it. With {5, 3, 9} the value 3 is coded as cache leaf 1 and leaves {3,
        // 5, 3}.
        if (v != c[0]) {
            c[2] = c[1];
            c[1] = c[0];
            c[0] = v;
        }
        big_tree &tree = trees[t];
        if (counting) {
            tree.freq[symbol]++;
            tree.nonzero = tree.nonzero || v != 0;
        } else if (tree.present) {
            tree.code.put(*out, symbol);
        }
    }
    void bits(uint32_t v, int n)
    {
        if (!counting) {
            out->put(v, n);
        }
    }
};

struct block_code {
    int kind = KIT_SMK_SKIP;
    int colour = 0;          // solid
    int lo = 0, hi = 0;      // mono colours
    int map = 0;             // mono
    int mode = KIT_SMK_FULL_PLAIN;
    uint8_t px[16] = {};
    // A run shares one type value, so whatever that value or the mode bits after it carry must
    // agree: the colour of solid blocks and the mode of full ones. Mono blocks may differ, as each
    // sends its own colours and map.
    bool same_run(const block_code &o) const
    {
        return kind == o.kind && (kind != KIT_SMK_SOLID || colour == o.colour) &&
               (kind != KIT_SMK_FULL || mode == o.mode);
    }
};

// True if each of the four 2x2 cells has a single colour, which is what double mode can reproduce.
bool uniform_cells(const uint8_t *p)
{
    for (int y = 0; y < 4; y += 2) {
        for (int x = 0; x < 4; x += 2) {
            uint8_t c = p[y * 4 + x];
            if (p[y * 4 + x + 1] != c || p[(y + 1) * 4 + x] != c || p[(y + 1) * 4 + x + 1] != c) {
                return false;
            }
        }
    }
    return true;
}

// True if rows 0 and 1 are equal and rows 2 and 3 are equal, so that half mode need send only rows
// 0 and 2.
bool paired_rows(const uint8_t *p)
{
    return memcmp(p, p + 4, 4) == 0 && memcmp(p + 8, p + 12, 4) == 0;
}

// Chooses how a block is coded; false when a forced kind cannot reproduce it.
bool classify(const uint8_t *px, const uint8_t *prev, int forced, int version, block_code *b, std::string *why)
{
    memcpy(b->px, px, 16);
    bool unchanged = memcmp(px, prev, 16) == 0;
    // The second colour stays -1 until a pixel differs from the first; a third colour clears two.
    int colours[2] = {px[0], -1};
    bool two = true;
    for (int i = 1; i < 16; i++) {
        if (px[i] != colours[0] && colours[1] < 0) {
            colours[1] = px[i];
        } else if (px[i] != colours[0] && px[i] != colours[1]) {
            two = false;
        }
    }
    bool one = colours[1] < 0;
    int kind = forced;
    if (kind == KIT_SMK_AUTO) {
        // Tried from the cheapest up: a skip sends nothing beyond the run's type, solid puts its
        // colour into the type, mono adds two values and full adds two to eight.
        kind = unchanged ? KIT_SMK_SKIP : one ? KIT_SMK_SOLID : two ? KIT_SMK_MONO : KIT_SMK_FULL;
    }
    if ((kind == KIT_SMK_SKIP && !unchanged) || (kind == KIT_SMK_SOLID && !one) || (kind == KIT_SMK_MONO && !two)) {
        *why = "the forced kind does not reproduce the block";
        return false;
    }
    if (kind >= KIT_SMK_FULL_PLAIN && version != 4 && kind != KIT_SMK_FULL_PLAIN) {
        *why = "double and half full blocks need version 4";
        return false;
    }
    if ((kind == KIT_SMK_FULL_DOUBLE && !uniform_cells(px)) || (kind == KIT_SMK_FULL_HALF && !paired_rows(px))) {
        *why = "the forced full mode does not reproduce the block";
        return false;
    }
    if (kind == KIT_SMK_FULL) {
        // Double is tested first because uniform cells also have paired rows, and double sends two
        // values where half sends four and plain eight.
        b->mode = version != 4 ? KIT_SMK_FULL_PLAIN
                  : uniform_cells(px) ? KIT_SMK_FULL_DOUBLE
                  : paired_rows(px)   ? KIT_SMK_FULL_HALF
                                      : KIT_SMK_FULL_PLAIN;
    } else if (kind >= KIT_SMK_FULL_PLAIN) {
        b->mode = kind;
        kind = KIT_SMK_FULL;
    }
    b->kind = kind;
    if (kind == KIT_SMK_SOLID) {
        b->colour = px[0];
    } else if (kind == KIT_SMK_MONO) {
        // A one-colour block forced to mono gets two equal colours and an empty map.
        b->lo = one ? colours[0] : std::min(colours[0], colours[1]);
        b->hi = one ? colours[0] : std::max(colours[0], colours[1]);
        b->map = 0;
        for (int i = 0; i < 16; i++) {
            if (px[i] == b->hi && b->hi != b->lo) {
                // Bit i stands for pixel i, row by row from the top left, and is set for the
                // higher colour. A 7 in the first pixel and 3 elsewhere give lo 3, hi 7 and map 1.
                b->map |= 1 << i;
            }
        }
    }
    return true;
}

inline int pair(const uint8_t *p)
{
    return p[0] | p[1] << 8;
}

// Sends the values a block needs after its run's type. Skip and solid blocks send none.
void code_block(const block_code &b, frame_sink &sink)
{
    const uint8_t *p = b.px;
    if (b.kind == KIT_SMK_MONO) {
        // The colours go out before the map, with the colour of clear map bits in the low byte.
        sink.value(T_MCLR, b.lo | b.hi << 8);
        sink.value(T_MMAP, b.map);
    } else if (b.kind == KIT_SMK_FULL && b.mode == KIT_SMK_FULL_DOUBLE) {
        // One pixel stands for each cell: the upper two cells in the first value, the lower two in
        // the second, the left one in the low byte.
        sink.value(T_FULL, p[0] | p[2] << 8);
        sink.value(T_FULL, p[8] | p[10] << 8);
    } else if (b.kind == KIT_SMK_FULL && b.mode == KIT_SMK_FULL_HALF) {
        for (int r = 0; r < 4; r += 2) {
            // The right-hand pair of a row goes out before the left-hand one, here and in plain
            // mode.
            sink.value(T_FULL, pair(p + 4 * r + 2));
            sink.value(T_FULL, pair(p + 4 * r));
        }
    } else if (b.kind == KIT_SMK_FULL) {
        for (int r = 0; r < 4; r++) {
            sink.value(T_FULL, pair(p + 4 * r + 2));
            sink.value(T_FULL, pair(p + 4 * r));
        }
    }
}

// The index into the run table for a run of n blocks: the longest that fits,
// or for the frame's last run the shortest that covers it.
int run_index(int n, bool last)
{
    if (last) {
        for (int i = 0; i < 64; i++) {
            if (RUN_LENGTHS[i] >= n) {
                return i;
            }
        }
        // Longer than the longest entry: 2048 blocks are taken and the caller asks again for the
        // rest.
        return 63;
    }
    int best = 0;
    for (int i = 0; i < 64; i++) {
        if (RUN_LENGTHS[i] <= n) {
            best = i;
        }
    }
    return best;
}

// Codes the blocks of one frame into the sink; false when a block cannot be coded.
bool code_frame(const kit_smk_options &o, const std::vector<uint8_t> &pic, const std::vector<uint8_t> &prev,
                const std::vector<int> &kinds, frame_sink &sink)
{
    // Only whole 4x4 blocks are coded; pixels beyond the last full block to the right or below are
    // left out.
    const int bw = o.width / 4, bh = o.height / 4;
    // Every block is classified before the sink sees the first value, so a frame that fails leaves
    // the counts as they were.
    std::vector<block_code> blocks(static_cast<size_t>(bw) * bh);
    for (int by = 0; by < bh; by++) {
        for (int bx = 0; bx < bw; bx++) {
            uint8_t px[16], pv[16];
            for (int y = 0; y < 4; y++) {
                size_t at = static_cast<size_t>(by * 4 + y) * o.width + bx * 4;
                memcpy(px + 4 * y, pic.data() + at, 4);
                memcpy(pv + 4 * y, prev.data() + at, 4);
            }
            size_t i = static_cast<size_t>(by) * bw + bx;
            // A kinds list that is empty or too short leaves the remaining blocks on automatic
            // choice.
            int forced = i < kinds.size() ? kinds[i] : KIT_SMK_AUTO;
            std::string why;
            if (!classify(px, pv, forced, o.version, &blocks[i], &why)) {
                fprintf(stderr, "kit_smk: block %zu: %s\n", i, why.c_str());
                return false;
            }
        }
    }
    sink.reset();
    const int n = static_cast<int>(blocks.size());
    int i = 0;
    while (i < n) {
        int j = i + 1;
        while (o.runs && j < n && blocks[j].same_run(blocks[i])) {
            j++;
        }
        while (i < j) {
            // Passes on whether the run reaches the frame's end, the one place where a table
            // length may exceed the blocks left.
            int idx = run_index(j - i, j == n);
            const block_code &b = blocks[i];
            // The kind fills bits 0 and 1, the run index bits 2 to 7 and a solid colour bits 8 to
            // 15: colour 9 in a run of 3 gives kind | 8 | 2304.
            int t = b.kind | idx << 2 | (b.kind == KIT_SMK_SOLID ? b.colour << 8 : 0);
            sink.value(T_TYPE, t);
            // The mode goes out once per run, straight after the type: a single 1 for double, 0
            // then 1 for half, 0 then 0 for plain.
            if (b.kind == KIT_SMK_FULL && o.version == 4) {
                if (b.mode == KIT_SMK_FULL_DOUBLE) {
                    sink.bits(1, 1);
                } else {
                    sink.bits(b.mode == KIT_SMK_FULL_HALF ? 2 : 0, 2);
                }
            }
            // Caps the run at its real blocks, for when the table length covers more than are
            // left.
            int end = std::min(j, i + RUN_LENGTHS[idx]);
            for (; i < end; i++) {
                code_block(blocks[i], sink);
            }
        }
    }
    return true;
}

// Palette chunk commands that turn the palette `model` into `target` (both
// 6-bit); with the model unknown every entry is written out.
std::vector<uint8_t> palette_commands(const std::vector<uint8_t> &model, bool known, const std::vector<uint8_t> &target)
{
    // Compares entry a of the new palette with entry b of the old one. Copies are thus matched
    // against the palette as it was before this chunk.
    auto same = [&](int a, int b) { return memcmp(&target[3 * a], &model[3 * b], 3) == 0; };
    std::vector<uint8_t> out;
    int i = 0;
    while (i < 256) {
        if (known) {
            int skip = 0;
            // A skip keeps up to 128 entries in place, since its count less one has seven bits.
            while (i + skip < 256 && skip < 128 && same(i + skip, i + skip)) {
                skip++;
            }
            int best = 0, from = 0;
            for (int src = 0; src < 256; src++) {
                int l = 0;
                while (l < 64 && i + l < 256 && src + l < 256 && same(i + l, src + l)) {
                    l++;
                }
                if (l > best) {
                    best = l;
                    from = src;
                }
            }
            // At equal length the skip wins, as it takes one byte and the copy two.
            if (skip > 0 && skip >= best) {
                out.push_back(static_cast<uint8_t>(0x80 | (skip - 1)));
                i += skip;
                continue;
            }
            if (best > 0) {
                // The copy's count less one has six bits, hence the limit of 64 entries; the
                // second byte is the first source entry.
                out.push_back(static_cast<uint8_t>(0x40 | (best - 1)));
                out.push_back(static_cast<uint8_t>(from));
                i += best;
                continue;
            }
        }
        for (int c = 0; c < 3; c++) {
            // Components stay below 0x40, so the first byte of a literal cannot be taken for a
            // skip or a copy.
            out.push_back(target[3 * i + c] & 0x3F);
        }
        i++;
    }
    return out;
}

// Samples of stereo tracks are interleaved. There must be at least one per channel, because the
// first of each is stored whole as the start value.
std::vector<uint8_t> packed_audio(const std::vector<int> &s, const kit_smk_track &tr, bool absent_zero_trees)
{
    const int ch = tr.stereo ? 2 : 1;
    const uint32_t mask = tr.bits16 ? 0xFFFF : 0xFF;
    const int nstreams = ch * (tr.bits16 ? 2 : 1);
    // Differences split into streams: per channel, its low then high byte.
    std::vector<std::vector<int>> streams(nstreams);
    for (size_t i = ch; i < s.size(); i++) {
        int c = static_cast<int>(i % ch);
        // The difference wraps at the sample width: in 8 bits, going from 250 to 4 gives 10, and
        // 250 + 10 wraps back to 4.
        uint32_t d = static_cast<uint32_t>(s[i] - s[i - ch]) & mask;
        if (tr.bits16) {
            streams[2 * c].push_back(static_cast<int>(d & 0xFF));
            streams[2 * c + 1].push_back(static_cast<int>(d >> 8));
        } else {
            streams[c].push_back(static_cast<int>(d));
        }
    }
    std::vector<byte_tree> trees(nstreams);
    for (int k = 0; k < nstreams; k++) {
        std::vector<uint64_t> f(256, 0);
        for (int v : streams[k]) {
            f[v]++;
        }
        if (streams[k].empty()) {
            // With no differences the stream still gets a one-leaf tree for 0, unless the option
            // drops such trees.
            f[0] = 1;
        }
        trees[k].build(f, absent_zero_trees);
    }
    bitwriter w;
    w.put1(1);
    w.put1(tr.stereo);
    w.put1(tr.bits16);
    for (const byte_tree &t : trees) {
        t.write(w);
    }
    // Start values go out from the last channel to the first, while the differences below begin
    // with the first channel.
    for (int c = ch - 1; c >= 0; c--) {
        uint32_t v = static_cast<uint32_t>(s[c]) & mask;
        if (tr.bits16) {
            w.put(v >> 8, 8); // the high byte comes first
            w.put(v & 0xFF, 8);
        } else {
            w.put(v, 8);
        }
    }
    // The streams were split to count them, but their codes go out in sample order; each stream
    // therefore keeps its own read position.
    std::vector<size_t> next(nstreams, 0);
    for (size_t i = ch; i < s.size(); i++) {
        int c = static_cast<int>(i % ch);
        if (tr.bits16) {
            trees[2 * c].put(w, streams[2 * c][next[2 * c]++]);
            trees[2 * c + 1].put(w, streams[2 * c + 1][next[2 * c + 1]++]);
        } else {
            trees[c].put(w, streams[c][next[c]++]);
        }
    }
    kit_bytes chunk;
    // The stored length includes both 32-bit words of the chunk's head; the second word is the
    // size of the unpacked samples in bytes.
    chunk.u32(static_cast<uint32_t>(8 + w.bytes.size()));
    chunk.u32(static_cast<uint32_t>(s.size() * (tr.bits16 ? 2 : 1)));
    chunk.bytes(w.bytes);
    return chunk.b;
}

std::vector<uint8_t> raw_audio(const std::vector<int> &s, const kit_smk_track &tr)
{
    kit_bytes chunk;
    chunk.u32(static_cast<uint32_t>(4 + s.size() * (tr.bits16 ? 2 : 1)));
    for (int v : s) {
        if (tr.bits16) {
            chunk.u16(static_cast<uint32_t>(v));
        } else {
            chunk.u8(static_cast<uint32_t>(v));
        }
    }
    return chunk.b;
}

} // namespace

// Returns an empty vector after a message on stderr when the input cannot be coded; layout is
// filled only when that no longer can happen. A palette, where given without a ready-made chunk,
// must hold 768 bytes.
std::vector<uint8_t> kit_smk(const kit_smk_options &o, const std::vector<kit_smk_frame> &frames,
                             kit_smk_layout *layout)
{
    const size_t npix = static_cast<size_t>(o.width) * o.height;
    if (o.width < 1 || o.height < 1 || frames.empty() || (o.version != 2 && o.version != 4)) {
        fprintf(stderr, "kit_smk: bad options\n");
        return {};
    }
    // The pictures as coded: an empty frame repeats the one before.
    std::vector<std::vector<uint8_t>> pics;
    // An empty first frame is a picture of zeros, as there is none before it to repeat.
    std::vector<uint8_t> last(npix, 0);
    for (const kit_smk_frame &f : frames) {
        if (!f.pixels.empty()) {
            if (f.pixels.size() != npix) {
                fprintf(stderr, "kit_smk: a frame of %zu pixels, not %zu\n", f.pixels.size(), npix);
                return {};
            }
            last = f.pixels;
        }
        pics.push_back(last);
    }

    // First pass: the values each tree codes.
    big_tree trees[4];
    frame_sink sink{trees, true, o.cache, nullptr, {}};
    // Both passes compare the first frame with a picture of zeros, so blocks of colour 0 in it can
    // be skipped.
    std::vector<uint8_t> prev(npix, 0);
    for (size_t k = 0; k < frames.size(); k++) {
        if (!code_frame(o, pics[k], prev, frames[k].kinds, sink)) {
            return {};
        }
        prev = pics[k];
    }
    bitwriter tw;
    for (big_tree &t : trees) {
        // One set of trees serves the whole file, so they can be built only once each frame has
        // been counted.
        if (!t.build(o.absent_zero_trees)) {
            fprintf(stderr, "kit_smk: a tree uses every 16-bit value; none is left for its cache leaves\n");
            return {};
        }
        t.write(tw);
    }

    // Second pass: the frames.
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<uint8_t> types;
    std::vector<std::array<size_t, 7>> audio_at;
    std::vector<size_t> video_at;
    uint32_t audio_max[7] = {};
    std::vector<uint8_t> model(768, 0);
    // The model tracks the palette a decoder would hold; it starts known, as all black.
    bool model_known = true;
    sink.counting = false;
    prev.assign(npix, 0);
    for (size_t k = 0; k < frames.size(); k++) {
        const kit_smk_frame &f = frames[k];
        kit_bytes body;
        uint8_t type = 0;
        std::array<size_t, 7> at{};
        if (!f.palette_chunk.empty() || !f.palette.empty()) {
            std::vector<uint8_t> cmds = f.palette_chunk;
            if (cmds.empty()) {
                cmds = palette_commands(model, model_known, f.palette);
                for (size_t i = 0; i < 768; i++) {
                    model[i] = f.palette[i] & 0x3F;
                }
                model_known = true;
            } else {
                // A ready-made chunk is not interpreted, so its effect is unknown and the next
                // palette is written out in full.
                model_known = false;
            }
            // The length byte counts units of four bytes including itself: 6 command bytes make 8
            // with the length byte and one zero, stored as 2.
            size_t len = (cmds.size() + 1 + 3) / 4 * 4;
            if (len / 4 > 255) {
                fprintf(stderr, "kit_smk: a palette chunk of %zu bytes\n", len);
                return {};
            }
            body.u8(static_cast<uint32_t>(len / 4)).bytes(cmds).zeros(len - 1 - cmds.size());
            type |= 1;
        }
        for (int t = 0; t < 7; t++) {
            if (f.audio[t].empty()) {
                continue;
            }
            const kit_smk_track &tr = o.tracks[t];
            size_t ch = tr.stereo ? 2 : 1;
            if (tr.rate == 0 || f.audio[t].size() % ch != 0) {
                fprintf(stderr, "kit_smk: the audio of track %d does not fit its options\n", t);
                return {};
            }
            std::vector<uint8_t> chunk = tr.packed ? packed_audio(f.audio[t], tr, o.absent_audio_trees) : raw_audio(f.audio[t], tr);
            at[t] = body.size();
            audio_max[t] = std::max(audio_max[t], static_cast<uint32_t>(chunk.size()));
            body.bytes(chunk);
            // Bit 0 marks a palette and bit t + 1 audio of track t, so track 6 uses the top bit.
            type = static_cast<uint8_t>(type | (2 << t));
        }
        bitwriter vw;
        sink.out = &vw;
        // The result needs no check: the first pass accepted the same pictures, previous pictures
        // and kinds.
        code_frame(o, pics[k], prev, f.kinds, sink);
        prev = pics[k];
        video_at.push_back(body.size());
        body.bytes(vw.bytes);
        if (vw.bytes.empty()) {
            body.u8(0);
        }
        // Body sizes must be multiples of four because the low two bits of the size table's words
        // carry the frame's flags.
        body.zeros((4 - body.size() % 4) % 4);
        bodies.push_back(body.b);
        types.push_back(type);
        audio_at.push_back(at);
    }

    const bool ring = o.flags & 1;
    kit_bytes file;
    file.str("SMK").u8('0' + o.version);
    file.u32(static_cast<uint32_t>(o.width)).u32(static_cast<uint32_t>(o.height));
    // With the ring flag the last frame given is not counted here, although the size and type
    // tables still list it.
    file.u32(static_cast<uint32_t>(frames.size() - (ring ? 1 : 0)));
    file.i32(o.rate).u32(o.flags);
    for (uint32_t m : audio_max) {
        file.u32(m);
    }
    file.u32(static_cast<uint32_t>(tw.bytes.size()));
    for (const big_tree &t : trees) {
        file.u32(t.alloc_size());
    }
    for (const kit_smk_track &tr : o.tracks) {
        uint32_t word = tr.rate & 0xFFFFFF;
        if (tr.rate) {
            // Bit 28 is stereo, 29 is 16-bit, 30 marks the track as there and 31 as packed; 22050
            // Hz, mono, 8-bit and packed gives 0xC0005622.
            word |= 1u << 30 | (tr.stereo ? 1u << 28 : 0) | (tr.bits16 ? 1u << 29 : 0) | (tr.packed ? 1u << 31 : 0);
        }
        file.u32(word);
    }
    file.u32(0);
    for (size_t k = 0; k < frames.size(); k++) {
        file.u32(static_cast<uint32_t>(bodies[k].size()) | (frames[k].size_flags & 3));
    }
    file.bytes(types);
    if (layout) {
        *layout = kit_smk_layout{};
        layout->trees_at = file.size();
        layout->trees_size = tw.bytes.size();
    }
    file.bytes(tw.bytes);
    for (size_t k = 0; k < frames.size(); k++) {
        if (layout) {
            layout->frame_at.push_back(file.size());
            layout->frame_size.push_back(bodies[k].size());
            layout->video_at.push_back(file.size() + video_at[k]);
            for (int t = 0; t < 7; t++) {
                // Offsets within a body become offsets in the file; 0 stands for no audio of this
                // track in this frame.
                layout->audio_at[t].push_back(types[k] & (2 << t) ? file.size() + audio_at[k][t] : 0);
            }
        }
        file.bytes(bodies[k]);
    }
    return file.b;
}

namespace {

// A repeatable noise source: the same three numbers give the same result, with unsigned arithmetic
// that wraps.
uint32_t hash3(uint32_t x, uint32_t y, uint32_t z)
{
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ z * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

} // namespace

// Picture k of a series cut into six horizontal bands, each suited to other block kinds. At a
// height of 48 a band has 8 rows, so blocks do not straddle two bands.
std::vector<uint8_t> kit_smk_picture(int width, int height, int k)
{
    std::vector<uint8_t> p(static_cast<size_t>(width) * height);
    const uint32_t uk = static_cast<uint32_t>(k);
    for (int y = 0; y < height; y++) {
        int band = y * 6 / height;
        for (int x = 0; x < width; x++) {
            uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
            uint32_t v = 0;
            switch (band) {
            case 0: // fixed noise (of 240 colours, so that a tree of colour
                    // pairs never holds every 16-bit value)
                v = hash3(ux, uy, 0) % 240;
                break;
            case 1: // a gradient moving right
                v = (ux + uy / 2 + 3 * uk) & 0xFF;
                break;
            case 2: // 16-pixel tiles, recoloured every fourth frame
                v = ((ux / 16 + uy / 16 + uk / 4) * 37) & 0xFF;
                break;
            case 3: // two-colour stripes moving left
                // Adding 64 before taking off k modulo 64 keeps the unsigned sum from going below
                // zero at the left edge.
                v = ((ux + 64 - uk % 64) / 3) % 2 ? 200 : 17;
                break;
            case 4: // 2x2 cells
                // Cells lie on even coordinates, so a block wholly inside this band passes
                // uniform_cells; they change every second frame.
                v = hash3(ux / 2, uy / 2, uk / 2) % 240;
                break;
            default: // paired rows
                v = hash3(ux, uy / 2, uk) % 240;
                break;
            }
            p[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v);
        }
    }
    return p;
}

// Components stay within 0 to 63 and no two entries are equal; entry 200 at shift 0 is (8, 50,
// 52). A shift rotates the entries, so going from one shift to another can be coded largely as
// copies.
std::vector<uint8_t> kit_smk_palette(int shift)
{
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; i++) {
        int e = (i + shift) & 0xFF;
        pal[3 * i] = static_cast<uint8_t>(e & 0x3F);
        pal[3 * i + 1] = static_cast<uint8_t>((e >> 2) & 0x3F);
        pal[3 * i + 2] = static_cast<uint8_t>((63 - (e & 0x3F)) ^ (e >> 6));
    }
    return pal;
}

// Returns n samples per channel, interleaved. The phase must not be negative, or the remainder
// would leave the wave's range.
std::vector<int> kit_smk_tone(int n, bool stereo, bool bits16, int phase)
{
    std::vector<int> s;
    const int ch = stereo ? 2 : 1;
    for (int i = 0; i < n; i++) {
        int t = phase + i;
        // A triangle wave of period 100 with a little noise.
        int tri = t % 100 < 50 ? t % 100 : 100 - t % 100; // 0..50
        for (int c = 0; c < ch; c++) {
            int noise = static_cast<int>(hash3(static_cast<uint32_t>(t), static_cast<uint32_t>(c), 7) % 9) - 4;
            int v = (tri - 25) * (c ? 3 : 4) + noise; // about -104..104
            // Both formats stay in range: 104 * 300 = 31200 fits 16 signed bits, and 128 plus or
            // minus 104 lies within 24 to 232.
            s.push_back(bits16 ? v * 300 : 128 + v);
        }
    }
    return s;
}

std::vector<kit_smk_frame> kit_smk_moving(int width, int height, int n)
{
    std::vector<kit_smk_frame> frames;
    for (int k = 0; k < n; k++) {
        kit_smk_frame f;
        f.pixels = kit_smk_picture(width, height, k);
        if (k % 3 == 0) {
            // Each new palette is the last one rotated by 15 entries, as three frames pass at 5
            // per frame.
            f.palette = kit_smk_palette(5 * k);
        }
        frames.push_back(f);
    }
    return frames;
}

// Only track 0 is used, and an audio rate of 0 makes a silent clip; stereo16 switches stereo and
// 16-bit together.
std::vector<uint8_t> kit_smk_clip(int width, int height, int n, int32_t rate, uint32_t audio_rate,
                                  int samples_per_frame, bool stereo16)
{
    kit_smk_options o;
    o.width = width;
    o.height = height;
    o.rate = rate;
    std::vector<kit_smk_frame> frames = kit_smk_moving(width, height, n);
    if (audio_rate > 0) {
        o.tracks[0].rate = audio_rate;
        o.tracks[0].stereo = stereo16;
        o.tracks[0].bits16 = stereo16;
        for (int k = 0; k < n; k++) {
            frames[static_cast<size_t>(k)].audio[0] =
                kit_smk_tone(samples_per_frame, stereo16, stereo16, k * samples_per_frame);
        }
    }
    return kit_smk(o, frames);
}
