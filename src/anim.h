// anim -- keyframe animations of units: ANIM decoding, channel sampling, sequences and the gait player.
//
// An animation is up to 32 channels (translations and rotations bound to the
// nodes of a unit model) sampled at up to 64 frames, plus a control word per
// frame that divides the frames into numbered sequences (gaits) and marks
// loops, branches, branch entries, stops and footfall events.
//
// anim_data is a plain fixed-size record owned by its caller (no heap); the
// decoders fill it in place. anim_player is the per-unit playback state, also
// owned by its caller; anim_player_step advances it by the caller's time unit.
#pragma once

#include <cstddef>
#include <cstdint>

struct prj_archive;

enum {
    ANIM_MAX_CHANNELS = 32,
    ANIM_MAX_FRAMES = 64,
    ANIM_NO_REQUEST = -1, // request of anim_player_step: no sequence wanted
};

// Frame control flags.
enum {
    ANIM_F_START = 0x1,       // first frame of the sequence named by the frame's id
    ANIM_F_LOOP_TARGET = 0x2, // a loop goes back to the nearest earlier frame with this bit
    ANIM_F_LOOP_IF = 0x4,     // loop back when the request is one of the frame's four bytes
    ANIM_F_LOOP = 0x8,        // loop back always
    ANIM_F_EVENT2 = 0x10,     // entering the frame reports event value 2
    ANIM_F_BRANCH_A = 0x40,   // branch to target A when A is requested
    ANIM_F_BRANCH_ANY = 0x80, // branch to target A when another sequence is requested
    ANIM_F_BRANCH_B = 0x100,  // the branch target is B; with no request the branch is taken
    ANIM_F_ENTRY = 0x200,     // branch entry: continue after it when leaving its entry source
    ANIM_F_END = 0x400,       // playback stops after this frame
    ANIM_F_EVENT1 = 0x800,    // entering the frame reports event value 1
};

// Channel types: 0..2 translate along x, y, z (world units); 3 rotates about x,
// 4 about y, 5 and above about z (degrees; stored as 16.16 deltas).
enum {
    ANIM_CH_TX = 0,
    ANIM_CH_TY = 1,
    ANIM_CH_TZ = 2,
    ANIM_CH_RX = 3,
    ANIM_CH_RY = 4,
    ANIM_CH_RZ = 5,
};

struct anim_channel {
    int32_t id;
    int32_t type;
    float value[ANIM_MAX_FRAMES + 1]; // value[0] = 0, value[k] = sum of the first k deltas
};

// One decoded animation (fixed size; all zero before decoding).
struct anim_data {
    int32_t channel_count; // 0..32
    int32_t frame_count;   // 1..64
    anim_channel channels[ANIM_MAX_CHANNELS];
    uint32_t frame_flags[ANIM_MAX_FRAMES];
    int8_t frame_seq[ANIM_MAX_FRAMES][4]; // sequence id, target A, target B, entry source (-1 none)
};

// Playback state of one animated unit.
struct anim_player {
    int32_t running;                  // 0 idle, 1 playing
    int32_t frame;                    // current frame, -1 before the first
    int32_t sequence;                 // current sequence id, -1 none
    int32_t duration;                 // length of one frame in the caller's time unit
    float left;                       // time left in the current frame
    float frame_len;                  // time the current frame started with
    float position;                   // playback position in frames (index plus elapsed fraction)
    float carried[ANIM_MAX_CHANNELS]; // channel offsets carried over loops and jumps
};

// Decodes an ANIM payload into out (cleared first): 0, or -1 for a payload of
// 7 bytes or less, 0 or more than 64 frames, more than 32 channels (the two
// counts are then kept) or channel records longer than the payload.
int anim_parse(const uint8_t *payload, size_t size, anim_data *out);
// Reads ANIM record id from the archive and decodes it: 0, or -1 when the
// archive has no ANIM type or record, or the payload is refused (out is then
// all zero, but for the counts of a failed count check, as anim_parse leaves it).
int anim_load_id(prj_archive *archive, int id, anim_data *out);

// Value of a channel at fractional frame t (clamped to 0..frame_count); 0 for
// a channel outside 0..channel_count-1.
float anim_value(const anim_data *anim, int channel, float t);
// First frame and frame count of sequence id: 0, or -1 when no frame starts it.
int anim_sequence(const anim_data *anim, int id, int *out_start, int *out_count);
// Frame duration for a gait: 1 gives d x 1.5, 3 gives d x 0.75, others d
// (integer arithmetic).
int anim_key_time(int gait, int d);
// Relative frame before the first footfall (flag 0x800) of a sequence, 0 when none.
int anim_loop_start(const anim_data *anim, int start, int count);
// Footfall cycle of a sequence: frames between its first two footfalls (0 when
// fewer), with the cycle's relative range in out_start and out_count.
int anim_loop_range(const anim_data *anim, int start, int count, int *out_start, int *out_count);

// Clears the player: idle, frame and sequence -1, duration d.
void anim_player_init(anim_player *player, int d);
// Stops the player where it is (running 0, nothing else changes).
void anim_player_hold(anim_player *player);
// Advances the player by dt toward sequence request (-1 none) with the frame
// duration of gait and d. Returns the event bits of a frame entered in this
// step: 1 footfall (flag 0x800), 2 flag 0x10; 0 when no frame was entered.
int anim_player_step(const anim_data *anim, anim_player *player, int request, int gait, int d, float dt);
