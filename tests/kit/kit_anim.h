// kit_anim -- builds ANIM record payloads (keyframe animations) for tests from a description.
//
// Layout: u32 channel count, u32 frame count F, then per channel u32 id, u32
// type and F i32 deltas, then one 8-byte frame record per frame (u32 control
// flags, then the signed bytes sequence id, target A, target B, entry source).
// The counts written can be set apart from the lists, and frame records may be
// fewer than F, so that broken records can be made too.
#pragma once

#include <cstdint>
#include <vector>

struct kit_anim_channel {
    uint32_t id = 0;
    uint32_t type = 0;           // 0..2 translations, 3.. rotations (16.16 degrees)
    std::vector<int32_t> deltas; // one per frame step; missing ones are written as 0
};

struct kit_anim_frame {
    uint32_t flags = 0;
    int8_t seq = 0;    // sequence id
    int8_t a = -1;     // branch target A (-1 = 0xFF, none)
    int8_t b = -1;     // branch target B
    int8_t entry = -1; // entry source
};

struct kit_anim {
    uint32_t frames = 1;        // frame count F written in the head
    int64_t channel_count = -1; // channel count written; -1: channels.size()
    std::vector<kit_anim_channel> channels;
    std::vector<kit_anim_frame> frame_records; // written in order, as many as given
};

// The payload bytes of the description.
std::vector<uint8_t> kit_anim_build(const kit_anim &anim);
