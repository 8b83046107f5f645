// le -- little-endian reads of file bytes, shared by the format readers.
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
