// kit_sflx -- writes SFLX sounds block by block.
#include "kit_sflx.h"

// Builds an SFLX sound in memory as a list of finished blocks and joins them behind a header. The
// typed writers form a head byte, with the shift in its top two bits and the type below, and pass
// it to block(), which stores the block and returns the object so that calls chain. bytes() then
// serialises the list without changing it.
static uint8_t head_byte(int type, int shift)
{
    return static_cast<uint8_t>((shift << 6) | type);
}

kit_sflx &kit_sflx::silent(int shift)
{
    return block(head_byte(0, shift));
}

kit_sflx &kit_sflx::repeat(int shift)
{
    return block(head_byte(1, shift));
}

kit_sflx &kit_sflx::delta(int bits, const std::vector<uint8_t> &table, const std::vector<uint8_t> &codes,
                          int shift)
{
    int type = bits == 1 ? 2 : bits == 2 ? 3 : 4;
    std::vector<uint8_t> body(table);
    size_t per_byte = static_cast<size_t>(8 / bits);
    // Rounded up so that a partly filled last byte is kept: five 2-bit codes take two bytes.
    std::vector<uint8_t> packed((codes.size() + per_byte - 1) / per_byte, 0);
    for (size_t k = 0; k < codes.size(); k++) {
        uint8_t c = static_cast<uint8_t>(codes[k] & ((1u << bits) - 1));
        // The first code takes the lowest bits: the 2-bit codes 1, 2, 3 pack to 0x39.
        packed[k / per_byte] |= static_cast<uint8_t>(c << ((k % per_byte) * bits));
    }
    body.insert(body.end(), packed.begin(), packed.end());
    return block(head_byte(type, shift), body);
}

kit_sflx &kit_sflx::raw(const std::vector<uint8_t> &samples, int shift)
{
    return block(head_byte(5, shift), samples);
}

kit_sflx &kit_sflx::block(uint8_t head, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> b;
    b.push_back(head);
    b.insert(b.end(), body.begin(), body.end());
    blocks.push_back(b);
    return *this;
}

std::vector<uint8_t> kit_sflx::bytes(int64_t header_blocks) const
{
    kit_bytes out;
    out.str("SFLX").u32(0);
    out.u32(header_blocks < 0 ? static_cast<uint32_t>(blocks.size()) : static_cast<uint32_t>(header_blocks));
    out.u16(block_size);
    // All stored blocks are written, whatever count the header was given.
    for (const std::vector<uint8_t> &b : blocks) {
        out.bytes(b);
    }
    return out.b;
}

std::vector<uint8_t> kit_sflx_pcm(const std::vector<uint8_t> &samples, uint16_t block_size, uint8_t pad)
{
    kit_sflx s(block_size);
    // 600 samples in blocks of 256 give three blocks, the last with 88 samples and 168 pad bytes.
    for (size_t at = 0; at < samples.size(); at += block_size) {
        std::vector<uint8_t> blk(block_size, pad);
        for (size_t k = 0; k < block_size && at + k < samples.size(); k++) {
            blk[k] = samples[at + k];
        }
        s.raw(blk);
    }
    return s.bytes();
}
