// shelldb -- the shell's database files: the entry table, LZSS-packed entries, PCX pictures and the shell's sort.
//
// shelldb_open reads a whole database (DATABASE.KZ7, DBSOUND.KZ7) into memory and checks its entry table
// once; the handle is then kept open for the run and entries are copied out on demand with shelldb_entry,
// unpacked when the compression rule says they are packed. shell_pcx decodes a picture from an entry's
// bytes into a shell_image that shell_image_free releases. wc_qsort is the shell's sort: lists of equal
// keys (the debriefing's objectives, the hall of honour) come out in the order it gives them.
//
// Nothing here prints. Every failure is a return value; shelldb_error() then holds one line saying what
// was wrong, for the caller's message. None of this is safe to call from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    SHELLDB_MAX_FILE = 0x7FFFFFFF,     // bytes: entry lengths are ints, so a larger file is refused unread
    SHELLDB_MAX_UNPACKED = 0x4000000,  // a packed entry declares fewer unpacked bytes than this
    SHELLDB_LZSS_RING = 4096,          // bytes of the LZSS window
    SHELL_PCX_MAX_SIDE = 4096,         // largest picture width and height
    SHELL_PCX_HEADER = 128,            // bytes before the run-length data
    SHELL_PCX_PALETTE = 768,           // 256 RGB triplets at the end of the file, after the marker byte 12
};

// An open database: the whole file, its size, the entry count N and N + 1 entry starts (the last one is
// the file size, so entry i runs from offsets[i] to offsets[i + 1]). All zero when closed.
struct shelldb {
    uint8_t *data;
    size_t size;       // bytes
    int count;         // N, at least 1 while open
    uint32_t *offsets; // N + 1 entries, non-decreasing, none beyond size
};

// A decoded 8-bit picture. Zeroed when empty.
struct shell_image {
    int32_t width, height;
    uint8_t *pixels;           // width x height palette indices, rows top-down
    uint8_t palette[3 * 256];  // RGB triplets, 8-bit components
};

// Opens a database file; 0, or -1 with the handle zeroed for a missing file, a file under 8 bytes or above
// SHELLDB_MAX_FILE, an entry count of 0 or negative, a file too small for its table, an entry starting
// beyond the end or before its predecessor, or no memory.
int shelldb_open(const char *path, shelldb *db);
// Frees and zeroes the handle; a zeroed or null handle is fine.
void shelldb_close(shelldb *db);

// 1 when entry i is LZSS-packed: at least 8 bytes long (L), not starting with "RIFF", "1." or "MZ", and
// its first word U (the unpacked size) has 9 U >= 8 L - 32 and U < SHELLDB_MAX_UNPACKED. 0 otherwise, also
// for an index outside 0..N-1.
int shelldb_is_compressed(const shelldb *db, int i);
// A new heap copy of entry i in *out (unpacked when packed; the caller frees it) and its length in bytes.
// A packed entry always has its declared length: bytes its data does not produce are zero. An empty entry
// gives a one-byte allocation and 0. -1 with *out null for an index outside the table, a packed entry that
// declares more bytes than its LZSS data can give (at most 144 for every 17 packed bytes), or no memory.
int shelldb_entry(const shelldb *db, int i, uint8_t **out);

// Unpacks LZSS data (a flag byte per eight items, least significant bit first: 1 a literal byte, 0 a
// two-byte reference of 3 to 18 bytes into a zeroed 4,096-byte ring written from position 0) into dst, at
// most capacity bytes; returns the number of bytes written. Stops early at the end of the input, also
// inside an item.
size_t shell_lzss(const uint8_t *src, size_t length, uint8_t *dst, size_t capacity);

// Decodes an 8-bit single-plane PCX picture into image (zeroed first); 0, or -1 with image empty for any
// other kind of file, a damaged header, a missing palette marker or no memory. When complete is not null it
// is set to 1 when every row came from the run-length data and that data ended exactly at the palette
// marker, else 0.
int shell_pcx(const uint8_t *data, size_t length, shell_image *image, int *complete);
// Frees the pixels and zeroes the record; null is fine.
void shell_image_free(shell_image *image);

// Sorts count elements of size bytes in place by compare (negative, zero or positive), as a three-way
// partitioning quicksort with gapped insertion for short ranges; no recursion and no allocation. The order
// of equal elements is the algorithm's own, the same on every machine.
void wc_qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));

// One line saying why the last shelldb_open, shelldb_entry or shell_pcx call failed ("" before any).
const char *shelldb_error(void);
