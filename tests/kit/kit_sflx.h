// kit_sflx -- writes SFLX sounds block by block: silent, repeat, 1-, 2- and 4-bit delta and raw blocks, with
// their rate shift.
//
// The header's block count is the number of blocks written unless the caller
// sets another (to make a sound whose header promises more than it holds).
#pragma once

#include "kit_bytes.h"

#include <cstdint>
#include <vector>

struct kit_sflx {
    uint16_t block_size;
    std::vector<std::vector<uint8_t>> blocks;

    explicit kit_sflx(uint16_t size) : block_size(size) {}

    // The number of coded samples of a block with this shift.
    int coded(int shift) const { return block_size >> (shift < 2 ? shift : 2); }

    // Type 0: silence; the running value becomes 0.
    kit_sflx &silent(int shift = 0);
    // Type 1: the previous block's coded samples again.
    kit_sflx &repeat(int shift = 0);
    // Types 2, 3, 4 (bits 1, 2, 4): a table of 2^bits bytes, then the codes
    // packed from the least significant bit up (as many bytes as the codes need).
    kit_sflx &delta(int bits, const std::vector<uint8_t> &table, const std::vector<uint8_t> &codes,
                    int shift = 0);
    // Type 5: raw sample bytes.
    kit_sflx &raw(const std::vector<uint8_t> &samples, int shift = 0);
    // Any head byte and body, for types the decoder does not know.
    kit_sflx &block(uint8_t head, const std::vector<uint8_t> &body = {});

    // The whole file; header_blocks < 0 writes the real block count.
    std::vector<uint8_t> bytes(int64_t header_blocks = -1) const;
};

// A sound of raw blocks that decodes to exactly these samples (the last block
// padded with the given value).
std::vector<uint8_t> kit_sflx_pcm(const std::vector<uint8_t> &samples, uint16_t block_size = 256,
                                  uint8_t pad = 128);
