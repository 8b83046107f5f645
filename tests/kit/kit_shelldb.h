// kit_shelldb -- writes shell database files, LZSS-packed entries and PCX pictures for tests.
//
// kit_lzss_pack is a packer of the kit's own, written from the format: a flag byte before every eight
// items (least significant bit first; 1 a literal byte, 0 a two-byte reference of 3 to 18 bytes into a
// 4,096-byte ring that starts zeroed and is written from position 0). It takes the longest match the ring
// holds at each step, including the ring's untouched zeros and copies that read bytes they have just
// written. kit_shelldb lays entries out behind the count and the start table. kit_pcx writes 8-bit
// paletted PCX files; every header field can be set, so tests can also make files a reader must refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> kit_lzss_pack(const std::vector<uint8_t> &data);

// A packed entry: the unpacked size as a u32 (or declared_size when given), then the packed data.
std::vector<uint8_t> kit_shelldb_packed(const std::vector<uint8_t> &data);
std::vector<uint8_t> kit_shelldb_packed(const std::vector<uint8_t> &data, uint32_t declared_size);

// A database file: the entry count, the start of each entry, then the entries in order.
std::vector<uint8_t> kit_shelldb(const std::vector<std::vector<uint8_t>> &entries);

struct kit_pcx_image {
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;  // w x h palette indices, rows top-down
    std::vector<uint8_t> palette; // 256 RGB triplets; zeros where short
    int x_min = 0, y_min = 0;     // the stored box starts here (x max = x_min + w - 1, likewise y)
    int bytes_per_line = 0;       // 0: w rounded up to even; extra bytes of a line are 0
    int bits = 8, planes = 1;     // header bytes 3 and 65
    int manufacturer = 10;        // header byte 0
    int marker = 12;              // the byte before the palette
};

// The run-length coding of bytes as PCX writes it: a run of 2 to 63 equal bytes as 0xC0 | n and the byte;
// a single byte of 192 or more as a run of one; other single bytes as themselves.
std::vector<uint8_t> kit_pcx_rle(const uint8_t *p, size_t n);

// A whole file. Each line (bytes_per_line bytes) is coded on its own, as PCX writers do.
std::vector<uint8_t> kit_pcx(const kit_pcx_image &im);
// The same header, marker and palette around run-length data given as it stands.
std::vector<uint8_t> kit_pcx_with_data(const kit_pcx_image &im, const std::vector<uint8_t> &data);
