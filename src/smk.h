// smk -- Smacker video: frames decoded into a persistent 8-bit picture and 256-colour palette; the first audio track as PCM.
//
// A decoder holds the whole file in memory (opened from a file it owns the
// bytes; opened from memory the caller keeps them alive until smk_close). The
// frame table and the four Huffman trees are read once at open; smk_next then
// decodes one frame at a time in place into the picture, so that blocks the
// frame skips keep their pixels. After each frame the caller reads the size,
// pixels and palette through the accessors. A damaged file is refused at open
// with one "smk: <name>: ..." line on standard error; a malformed frame gives
// -1 from smk_next and one such line the first time. One decoder is used from
// one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Disk layout sizes and limits.
enum {
    SMK_HEADER_SIZE = 104, // signature .. the unused word before the frame table
    SMK_MAX_SIDE = 4096,   // width and stored height are 1..4096
    SMK_MAX_FRAMES = 100000,
    SMK_TRACKS = 7,     // audio tracks of a file
    SMK_PALETTE = 768,  // 256 x R, G, B
    SMK_NAME_MAX = 128, // characters of the file name kept for messages
};

// Audio limits, checked before anything is allocated: a packed chunk that
// declares more than SMK_AUDIO_CHUNK_MAX unpacked bytes (95 s of 44.1 kHz 16-bit
// stereo) is malformed, and a track is decoded only when all its chunks
// together hold at most SMK_AUDIO_MAX_SAMPLES samples (25 min of the same).
enum {
    SMK_AUDIO_CHUNK_MAX = 1 << 24,
    SMK_AUDIO_MAX_SAMPLES = 1 << 27,
};

// Bits of an audio rate word; bits 0-23 are the sample rate in Hz.
enum : uint32_t {
    SMK_AUDIO_STEREO = 1u << 28,
    SMK_AUDIO_16BIT = 1u << 29,
    SMK_AUDIO_PRESENT = 1u << 30,
    SMK_AUDIO_PACKED = 1u << 31,
};

// Header flags and frame type bits.
enum {
    SMK_FLAG_RING = 1,        // one more frame than the count: the ring frame
    SMK_FLAG_INTERLACED = 2,  // shown with doubled height
    SMK_FLAG_DOUBLED = 4,     // shown with doubled height
    SMK_FRAME_PALETTE = 1,    // the frame begins with a palette chunk
    SMK_FRAME_AUDIO0 = 2,     // bit of audio track 0; track k is SMK_FRAME_AUDIO0 << k
};

// The trees in file order, and the block kinds (the two low bits of a type value).
enum { SMK_TREE_MMAP = 0, SMK_TREE_MCLR = 1, SMK_TREE_FULL = 2, SMK_TREE_TYPE = 3, SMK_TREES = 4 };
enum { SMK_BLOCK_MONO = 0, SMK_BLOCK_FULL = 1, SMK_BLOCK_SKIP = 2, SMK_BLOCK_SOLID = 3 };
// Version 4 full blocks: each run of them starts with its mode, "1" double (one
// value per 2x2 pixels), "01" half (one pair of values per two equal rows), "00"
// full (as in version 2).
enum { SMK_FULL_FULL = 0, SMK_FULL_DOUBLE = 1, SMK_FULL_HALF = 2 };

// The most bits a tree decoder looks up at once: each tree has a table of
// 1 << min(its longest code, SMK_FAST_BITS) entries; longer codes walk the node
// array from where the table stops.
enum { SMK_FAST_BITS = 13 };

// A Huffman tree of 8-bit values: entry 0 is the root; an internal node holds
// the index of its first child, the second child follows it; a leaf is stored
// as -1 - value.
struct smk_bytetree {
    int16_t nodes[512];
    int count;
};

// A Huffman tree of 16-bit values whose three cache leaves stand for the three
// most recent values read.
struct smk_bigtree {
    int *nodes;   // child pairs: an internal node holds the index of its first child; -1 - i is leaf i
    int *values;  // leaf values (the cache leaves hold the cached values)
    int root;     // the root entry: a node index, or a leaf when negative
    int cache[3]; // leaf indices of the three most recent values, newest first
    int empty;    // the file has no such tree: every value read is 0
    int count;    // entries of nodes
    int leaves;   // entries of values
    int32_t *fast; // lookup table: leaf << 5 | code length, or -1 - node to walk on from
    int fast_bits; // the bits it looks up
};

struct smk_decoder {
    const uint8_t *bytes; // the whole file
    uint8_t *owned;       // the same bytes when the decoder owns them, else null
    uint64_t length;
    int width, height; // height as stored; smk_height doubles it for doubled files
    int frames;        // ring frame included
    int version;       // 2 or 4
    int doubled;       // flag bit 1 or 2: the picture holds every stored row twice
    double frame_ms;
    uint32_t audio_rates[SMK_TRACKS];
    uint32_t *frame_size; // low two bits cleared
    uint8_t *frame_type;
    uint64_t *frame_offset; // from the start of the file
    smk_bigtree trees[SMK_TREES];
    uint8_t *pixels; // width x smk_height colour indices, kept from frame to frame
    uint8_t palette[SMK_PALETTE]; // 8-bit components, kept from frame to frame
    int next;                     // index of the next frame to decode
    char name[SMK_NAME_MAX];      // for messages
    int reported;                 // a malformed frame has been reported
};

// Opening and closing.
// A decoder over `len` bytes that the caller keeps alive, or null when they are
// not a valid Smacker file (a message names the fault).
smk_decoder *smk_open_mem(const void *bytes, size_t len);
// Reads the whole file and opens it; the decoder owns the bytes. Null when the
// file is missing (quietly), unreadable or not valid (with a message).
smk_decoder *smk_open_file(const char *path);
// Frees everything; null is fine.
void smk_close(smk_decoder *d);

// Sizes and timing.
int smk_width(const smk_decoder *d);
// The stored height, doubled for a Y-interlaced or Y-doubled file.
int smk_height(const smk_decoder *d);
int smk_frames(const smk_decoder *d);
double smk_frame_ms(const smk_decoder *d);

// The current picture (smk_width x smk_height indices) and palette (256 x R, G, B).
const uint8_t *smk_pixels(const smk_decoder *d);
const uint8_t *smk_palette(const smk_decoder *d);

// Decoding.
// Next frame = 0; picture and palette cleared to 0.
void smk_rewind(smk_decoder *d);
// Decodes the next frame (after the last one the decoder rewinds first). The
// index of the decoded frame, or -1 when the frame is malformed: it still counts
// as decoded and the picture keeps what was drawn before.
int smk_next(smk_decoder *d);
// Decodes all of audio track 0 into one new buffer of signed 16-bit samples
// (interleaved when stereo) that the caller frees with free(). 0, or -1 when the
// track is absent or holds no sample (outputs untouched). A malformed frame ends
// the decoding, keeping what came before it.
int smk_audio(smk_decoder *d, int16_t **samples, int *count, int *rate, int *channels);
