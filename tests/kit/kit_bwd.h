// kit_bwd -- a BWD chunk-file writer for test fixtures, able to build broken layouts too.
//
// A kit_bwd collects chunks; file() puts the 12-byte head in front ("BWD" and a
// zero byte, the u32 file length, the u32 size of the largest chunk). Every
// size can be overridden, so tests can build chunks that overrun the file,
// heads that lie about the length or bytes left over at the end.
//
// The kit_bwd_* payload builders write one chunk payload from its layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit_bytes.h"

struct kit_bwd {
    std::vector<uint8_t> body; // chunks and any raw bytes, in order
    uint32_t largest = 0;

    // A chunk with the tag's bytes (up to 4, NUL-padded; may hold any byte)
    // and its true size, payload length + 8.
    kit_bwd &chunk(const std::string &tag, const std::vector<uint8_t> &payload);
    kit_bwd &chunk(const std::string &tag, const kit_bytes &payload) { return chunk(tag, payload.b); }
    // A chunk whose size field says size, whatever the payload's length.
    kit_bwd &chunk_sized(const std::string &tag, uint32_t size, const std::vector<uint8_t> &payload);
    // Raw bytes after the chunks so far.
    kit_bwd &raw(const std::vector<uint8_t> &bytes);

    // The whole file; the length word is the true length plus length_delta.
    std::vector<uint8_t> file(int64_t length_delta = 0) const;
};

// Payloads, as the chunk layouts store them.
kit_bytes kit_bwd_incl(uint16_t id, const std::string &name);
kit_bytes kit_bwd_navp(int32_t x, int32_t y, int32_t z, int32_t value_16_16, uint16_t radius,
                       const std::string &name);
kit_bytes kit_bwd_musi(const std::string &text);
kit_bytes kit_bwd_clim(int16_t value);
// TSK: i16 kind, u32 interval, then the line and a NUL.
kit_bytes kit_bwd_tsk(int16_t param0, uint32_t param2, const std::string &line);
// PTBL: a 64-byte name and seven i32 per point.
kit_bytes kit_bwd_ptbl(const std::string &name, const std::vector<std::vector<int32_t>> &points);
// ORDR: the text and a NUL.
kit_bytes kit_bwd_ordr(const std::string &text);
// BMPJ: u16 image id, the name, zero bytes to a multiple of 4 of the chunk.
kit_bytes kit_bwd_bmpj(uint16_t id, const std::string &name);
kit_bytes kit_bwd_bmid(uint8_t slot, uint8_t kind);
// BSEC and BMEN: slot, 1, u16 value.
kit_bytes kit_bwd_slot_value(uint8_t slot, uint8_t flag, uint16_t value);

// A unit record of a group file (GPS payload, 84 bytes).
struct kit_bwd_unit {
    uint16_t mek_id = 0xFFFE;
    uint16_t chassis_id = 0xFFFF;
    uint8_t wave = 0;
    uint8_t first = 0;
    uint8_t side = 2; // 0 for the player's own unit
    uint16_t skill[5] = {0, 0, 0, 0, 0};
    uint32_t word24 = 0x04000006;
    std::string chassis; // at 28, at most 8 characters
    std::string variant; // at 37
    std::string pilot;   // at 46, at most 15 characters
};
kit_bytes kit_bwd_gps(const kit_bwd_unit &unit);
