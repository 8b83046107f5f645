// kit_smk -- writes Smacker files with an encoder of the kit's own: palettes, every block kind, trees with cache leaves, audio.
//
// The encoder is lossless. Each frame gives the whole stored picture, and
// every 4x4 block is coded with a kind that reproduces it exactly: skip when it
// equals the picture before, solid for one colour, mono for two, full
// otherwise (in version 4 a full block takes the double mode when each 2x2 cell
// is one colour, the half mode when rows 0-1 and 2-3 are equal). A block can be
// forced to another kind that also reproduces it. Runs of equal kinds are
// merged up to the run table's lengths; a frame's last run may name more blocks
// than remain (the decoder stops at the last block).
//
// The four trees are built from the values of the whole file: a tree that is
// never read, or whose values are all 0, is left out (absent); a tree of one
// value is a lone leaf (flat) that codes in no bits. With `cache` set, a value
// equal to one of the three most recent values of its tree is coded through
// that tree's cache leaf; otherwise the cache leaves stay out of the tree.
// Columns and rows beyond the last whole block are not coded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum {
    KIT_SMK_AUTO = -1,
    KIT_SMK_MONO = 0,
    KIT_SMK_FULL = 1, // version 4: the most compact mode that fits
    KIT_SMK_SKIP = 2,
    KIT_SMK_SOLID = 3,
    KIT_SMK_FULL_PLAIN = 4,  // full with the plain mode "00" (version 4)
    KIT_SMK_FULL_DOUBLE = 5, // one value per 2x2 pixels, mode "1" (version 4)
    KIT_SMK_FULL_HALF = 6,   // one pair of values per two equal rows, mode "01" (version 4)
};

struct kit_smk_track {
    uint32_t rate = 0; // Hz; 0: the track is absent
    bool stereo = false;
    bool bits16 = false;
    bool packed = false;
};

struct kit_smk_frame {
    std::vector<uint8_t> pixels;        // width x height indices; empty: the same as the frame before
    std::vector<uint8_t> palette;       // 768 6-bit components; empty: no palette chunk
    std::vector<uint8_t> palette_chunk; // commands written as given (after the length byte) instead of `palette`
    std::vector<int> kinds;             // per block, row by row: KIT_SMK_AUTO or a forced kind; empty: all auto
    std::vector<int> audio[7];          // samples of each track, interleaved (0..255 for 8-bit); empty: no chunk
    uint32_t size_flags = 0;            // the two low bits stored with the frame size
};

struct kit_smk_options {
    int version = 2;
    int width = 0, height = 0; // height as stored
    int32_t rate = 100;        // the header's frame-rate field
    uint32_t flags = 0;        // header flags; with bit 0 the last frame given is the ring frame
    kit_smk_track tracks[7];
    bool cache = true;             // code repeated values through the cache leaves
    bool runs = true;              // merge blocks into runs (else every run is one block)
    bool absent_zero_trees = true; // a tree of only zeros is left out (else a lone leaf of 0)
    // A packed audio tree of only zero differences is left out (else a lone
    // leaf of 0). Off by default: ffmpeg reads a tree after every presence bit.
    bool absent_audio_trees = false;
};

// Where the encoder put things, for tests that damage a file.
struct kit_smk_layout {
    size_t trees_at = 0, trees_size = 0;
    std::vector<size_t> frame_at, frame_size; // per frame
    std::vector<size_t> audio_at[7];          // per frame: the chunk of each track (0 = none)
    std::vector<size_t> video_at;             // per frame: the video bitstream
};

// A whole file, or empty (with a "kit_smk: ..." line on standard error) when a
// forced kind does not reproduce its block, the frames do not fit the options,
// or a tree would hold all 65,536 values (a lossless tree then has no value
// left for a cache leaf).
std::vector<uint8_t> kit_smk(const kit_smk_options &options, const std::vector<kit_smk_frame> &frames,
                             kit_smk_layout *layout = nullptr);

// The 8-bit colour the decoder makes of a 6-bit component.
inline uint8_t kit_smk_widen(unsigned v6)
{
    v6 &= 0x3F;
    return static_cast<uint8_t>(v6 << 2 | v6 >> 4);
}

// Test content.
// Frame k of a moving picture whose horizontal bands call for every way of
// coding a block: fixed noise (full, then skip), a moving gradient (full), flat
// tiles that change every fourth frame (solid, skip), two-colour stripes
// (mono), 2x2 cells (version 4 double) and paired rows (version 4 half). The
// noise keeps to colours 0..239.
std::vector<uint8_t> kit_smk_picture(int width, int height, int k);
// 256 6-bit colours: ramps of red, green and blue turned by `shift` entries.
std::vector<uint8_t> kit_smk_palette(int shift);
// n sample frames of a tone with some noise, interleaved; 8-bit samples are
// 0..255, 16-bit ones -32768..32767. `phase` continues the tone from an
// earlier call.
std::vector<int> kit_smk_tone(int n, bool stereo, bool bits16, int phase);
// n frames of kit_smk_picture, with a new palette (kit_smk_palette(5 k)) on
// frame 0 and every third frame after it.
std::vector<kit_smk_frame> kit_smk_moving(int width, int height, int n);
// A shell clip: n frames of kit_smk_moving (version 2) with the header's rate
// field `rate`; when audio_rate is positive, track 0 holds a kit_smk_tone of
// samples_per_frame sample frames per frame, 8-bit mono or 16-bit stereo.
std::vector<uint8_t> kit_smk_clip(int width, int height, int n, int32_t rate, uint32_t audio_rate = 0,
                                  int samples_per_frame = 0, bool stereo16 = false);
