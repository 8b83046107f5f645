// sndcfg -- the game's sound and detail options file KZ7SND.CFG: its defaults, one reader and one writer.
//
// The file is 64 bytes of little-endian i32 fields (a driver name at 44). The
// shell's options screen writes it whole; the mission host's menu patches
// fields in place; readers lay what the file holds over the defaults and
// decide by the number of bytes that came from the file whether to use it.
#pragma once

#include <cstddef>
#include <cstdint>

#define SNDCFG_FILE "KZ7SND.CFG"

enum {
    SNDCFG_BYTES = 64, // the whole record; a file this module writes is at least this long
    SNDCFG_MAX = 4096, // bytes of a longer file kept when it is patched

    // Bytes a reader needs from the file before it uses any field of it.
    SNDCFG_NEED_SIM = 40,   // the simulation: the explosion-chunks switch
    SNDCFG_NEED_HOST = 60,  // the mission host: the volumes and the detail switches
    SNDCFG_NEED_SHELL = 64, // the shell's start-up: the transitions switch

    // Field offsets.
    SNDCFG_EFFECTS = 4, // volumes 0..65536 (65536 full)
    SNDCFG_VOICE = 8,
    SNDCFG_MUSIC = 12,
    SNDCFG_OBJ_TEX = 20, // switches 0 off / low, 1 on / high
    SNDCFG_TERRAIN_TEX = 24,
    SNDCFG_DETAIL = 28,
    SNDCFG_DENSITY = 32,
    SNDCFG_CHUNKS = 36,
    SNDCFG_DRIVER = 44, // char[12], NUL-padded: the DOS game's video driver
    SNDCFG_TRANSITIONS = 60,

    SNDCFG_VOLUME_FULL = 65536,
};

// The record as a reader sees it: the defaults with the file's bytes over them.
struct snd_options {
    uint8_t bytes[SNDCFG_BYTES];
    size_t len; // bytes that came from the file (at most SNDCFG_BYTES), 0 for none
};

// The defaults every reader assumes for a missing field: full volumes, every
// switch on and the detail high, no driver name, transitions on.
void sndcfg_defaults(snd_options *o);
// The defaults, then the first bytes of data (up to SNDCFG_BYTES) over them.
void sndcfg_parse(snd_options *o, const uint8_t *data, size_t size);
// sndcfg_parse of the file at path: 0, or -1 when it cannot be opened (the defaults, len 0).
int sndcfg_read(const char *path, snd_options *o);
// 1 when at least `need` bytes came from the file (one of SNDCFG_NEED_*).
int sndcfg_complete(const snd_options *o, size_t need);
// A field; off must leave four bytes inside the record.
int32_t sndcfg_get(const snd_options *o, int off);

// Patches count little-endian i32 values at their offsets into the file at
// path and writes it back safely (a temporary file moved over the old one):
// bytes of the old file outside the patched fields are kept (up to
// SNDCFG_MAX), a missing or short file takes the defaults for the rest of its
// first SNDCFG_BYTES. Offsets outside the kept bytes are skipped. 0, or -1
// when the file could not be written (the old file is then left whole).
int sndcfg_patch(const char *path, const int *offsets, const int32_t *values, int count);
