// kit_bytes -- a little-endian byte builder that every fixture writer of the kit uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct kit_bytes {
    std::vector<uint8_t> b;

    size_t size() const { return b.size(); }
    kit_bytes &u8(uint32_t v)
    {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    kit_bytes &u16(uint32_t v) { return u8(v).u8(v >> 8); }
    kit_bytes &u32(uint32_t v) { return u16(v).u16(v >> 16); }
    kit_bytes &i16(int32_t v) { return u16(static_cast<uint32_t>(v)); }
    kit_bytes &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    kit_bytes &bytes(const void *p, size_t n)
    {
        const uint8_t *s = static_cast<const uint8_t *>(p);
        b.insert(b.end(), s, s + n);
        return *this;
    }
    kit_bytes &bytes(const std::vector<uint8_t> &v) { return bytes(v.data(), v.size()); }
    // The text's bytes without a terminator.
    kit_bytes &str(const std::string &s) { return bytes(s.data(), s.size()); }
    // The text cut or zero-padded to exactly n bytes.
    kit_bytes &fixed(const std::string &s, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        }
        return *this;
    }
    kit_bytes &zeros(size_t n) { return fixed("", n); }
    // The bytes of a hex text ("4b5a 374d": pairs of digits; blanks are skipped).
    kit_bytes &hex(const char *text)
    {
        auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        for (const char *p = text; p[0]; p++) {
            if (p[0] != ' ' && p[1]) {
                u8(static_cast<uint32_t>(digit(p[0]) * 16 + digit(p[1])));
                p++;
            }
        }
        return *this;
    }
    // Big-endian words, for the formats that store them so (TrueType).
    kit_bytes &be16(uint32_t v) { return u8(v >> 8).u8(v); }
    kit_bytes &be32(uint32_t v) { return be16(v >> 16).be16(v); }
    kit_bytes &ibe16(int32_t v) { return be16(static_cast<uint32_t>(v)); }
    void put_be16(size_t at, uint32_t v)
    {
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
    }
    void put_u16(size_t at, uint32_t v)
    {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put_u32(size_t at, uint32_t v)
    {
        put_u16(at, v);
        put_u16(at + 2, v >> 16);
    }
};
