// kit_bwd -- a BWD chunk-file writer for test fixtures, able to build broken layouts too.
#include "kit_bwd.h"

// Builds BWD files in memory, with separate helpers for the chunk payloads. A payload goes to
// chunk(), which works out its size and passes it to chunk_sized(); that appends tag, size and
// payload to body and keeps the largest size. file() then puts the head in front of a copy of
// body, so it can be called repeatedly and between additions.
static std::vector<uint8_t> tag_bytes(const std::string &tag)
{
    std::vector<uint8_t> t(4, 0);
    for (size_t i = 0; i < 4 && i < tag.size(); i++) {
        t[i] = static_cast<uint8_t>(tag[i]);
    }
    return t;
}

kit_bwd &kit_bwd::chunk(const std::string &tag, const std::vector<uint8_t> &payload)
{
    // The size field counts its own 8 bytes of tag and size.
    return chunk_sized(tag, static_cast<uint32_t>(payload.size() + 8), payload);
}

kit_bwd &kit_bwd::chunk_sized(const std::string &tag, uint32_t size, const std::vector<uint8_t> &payload)
{
    kit_bytes c;
    c.bytes(tag_bytes(tag)).u32(size).bytes(payload);
    body.insert(body.end(), c.b.begin(), c.b.end());
    // This tracks the stated size, not the real one, so an oversized claim also reaches the head;
    // raw() leaves it alone.
    if (size > largest) {
        largest = size;
    }
    return *this;
}

kit_bwd &kit_bwd::raw(const std::vector<uint8_t> &bytes)
{
    body.insert(body.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> kit_bwd::file(int64_t length_delta) const
{
    kit_bytes f;
    f.str("BWD").u8(0);
    // The sum is signed so that a negative delta works: 20 body bytes with delta -4 store 28.
    f.u32(static_cast<uint32_t>(static_cast<int64_t>(12 + body.size()) + length_delta));
    f.u32(largest);
    f.bytes(body);
    return f.b;
}

kit_bytes kit_bwd_incl(uint16_t id, const std::string &name)
{
    kit_bytes b;
    b.u16(id).str(name).u8(0);
    return b;
}

kit_bytes kit_bwd_navp(int32_t x, int32_t y, int32_t z, int32_t value_16_16, uint16_t radius,
                       const std::string &name)
{
    kit_bytes b;
    b.i32(x).i32(y).i32(z).i32(value_16_16).zeros(8).u16(radius).zeros(2);
    // An empty name drops its terminator too, ending the payload at 28 bytes.
    if (!name.empty()) {
        b.str(name).u8(0);
    }
    return b;
}

kit_bytes kit_bwd_musi(const std::string &text)
{
    kit_bytes b;
    b.u16(0).str(text).u8(0);
    return b;
}

kit_bytes kit_bwd_clim(int16_t value)
{
    kit_bytes b;
    b.u32(0).i16(value).u16(0);
    return b;
}

kit_bytes kit_bwd_tsk(int16_t param0, uint32_t param2, const std::string &line)
{
    kit_bytes b;
    b.i16(param0).u32(param2).str(line).u8(0);
    return b;
}

kit_bytes kit_bwd_ptbl(const std::string &name, const std::vector<std::vector<int32_t>> &points)
{
    kit_bytes b;
    b.fixed(name, 64);
    for (const std::vector<int32_t> &p : points) {
        for (size_t j = 0; j < 7; j++) {
            // Short points are filled with zeros and values past the seventh ignored, keeping each
            // point at 28 bytes.
            b.i32(j < p.size() ? p[j] : 0);
        }
    }
    return b;
}

kit_bytes kit_bwd_ordr(const std::string &text)
{
    kit_bytes b;
    b.str(text).u8(0);
    return b;
}

kit_bytes kit_bwd_bmpj(uint16_t id, const std::string &name)
{
    // Rounds header, id, name and at least one zero up to a multiple of 4: a 5-letter name gives
    // 16, a 6-letter one 20.
    size_t size = (name.size() + 14) / 4 * 4;
    kit_bytes b;
    b.u16(id).fixed(name, size - 8 - 2);
    return b;
}

kit_bytes kit_bwd_bmid(uint8_t slot, uint8_t kind)
{
    kit_bytes b;
    b.u8(slot).u8(kind).u8(0xFF).u8(0xFF);
    return b;
}

kit_bytes kit_bwd_slot_value(uint8_t slot, uint8_t flag, uint16_t value)
{
    kit_bytes b;
    b.u8(slot).u8(flag).u16(value);
    return b;
}

kit_bytes kit_bwd_gps(const kit_bwd_unit &u)
{
    kit_bytes b;
    b.u16(u.mek_id).u16(u.chassis_id).u8(u.wave).u8(u.first).u8(u.side).u8(0);
    for (uint16_t s : u.skill) {
        b.u16(s);
    }
    // The fields so far take 18 bytes, so this pads to offset 24, where word24 belongs.
    b.zeros(24 - b.size());
    b.u32(u.word24);
    b.fixed(u.chassis, 9).fixed(u.variant, 9).fixed(u.pilot, 16);
    b.zeros(84 - b.size());
    return b;
}
