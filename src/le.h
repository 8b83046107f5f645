// le -- little-endian reads and writes of file bytes, shared by the format readers and writers.
//
// The caller has already checked that the bytes are there.
#pragma once

#include <cstdint>

static inline uint16_t le_u16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

static inline int16_t le_i16(const uint8_t *p)
{
    return static_cast<int16_t>(le_u16(p));
}

static inline uint32_t le_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static inline int32_t le_i32(const uint8_t *p)
{
    return static_cast<int32_t>(le_u32(p));
}

static inline void le_put_u16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static inline void le_put_u32(uint8_t *p, uint32_t v)
{
    le_put_u16(p, v);
    le_put_u16(p + 2, v >> 16);
}
