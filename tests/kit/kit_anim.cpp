// kit_anim -- builds ANIM record payloads (keyframe animations) for tests from a description.
#include "kit_anim.h"

#include "kit_bytes.h"

// Writes the head, the channels and the frame records in one pass, without checking that counts
// and lists agree.
std::vector<uint8_t> kit_anim_build(const kit_anim &anim)
{
    kit_bytes out;
    // Any negative count means the list's size; 0 is written as 0.
    uint32_t n = anim.channel_count >= 0 ? static_cast<uint32_t>(anim.channel_count)
                                         : static_cast<uint32_t>(anim.channels.size());
    out.u32(n).u32(anim.frames);
    for (const kit_anim_channel &ch : anim.channels) {
        out.u32(ch.id).u32(ch.type);
        for (uint32_t k = 0; k < anim.frames; k++) {
            // With frames 3, deltas {5} give 5, 0, 0; a fourth delta would be dropped.
            out.i32(k < ch.deltas.size() ? ch.deltas[k] : 0);
        }
    }
    for (const kit_anim_frame &f : anim.frame_records) {
        out.u32(f.flags);
        out.u8(static_cast<uint8_t>(f.seq)).u8(static_cast<uint8_t>(f.a));
        out.u8(static_cast<uint8_t>(f.b)).u8(static_cast<uint8_t>(f.entry));
    }
    return out.b;
}
