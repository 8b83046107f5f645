// bwd -- BWD chunk files: the container walker, the chunk decoders and the mission loader.
//
// A BWD file is a 12-byte head ("BWD" and a zero byte, the u32 file length, one
// unused word) followed by chunks that tile the rest of the file exactly: a
// 4-byte tag, a u32 size that counts the 8-byte chunk head, then the payload.
//
// bwd_chunks() points into the caller's buffer; nothing is copied, so a chunk
// lives as long as the buffer. The decoders read one chunk into a plain record
// and return 0, or -1 for another tag or a payload that is too short.
//
// bwd_mission_load() reads a mission file and, breadth-first, every file it
// includes (from the archive's "BWD" records or as loose files through the data
// roots) into one bwd_mission that owns all of its buffers until
// bwd_mission_free().
#pragma once

#include <cstdint>

struct prj_archive;

// Include ids with a meaning of their own; any other id is an archive id.
enum {
    BWD_ID_LOOKUP = 0xFFFF, // the archive's record of that name, else the loose file
    BWD_ID_LOOSE = 0xFFFE,  // always the loose file "%s.BWD"
};

enum {
    BWD_MAX_MISSING = 16,
    BWD_TEXMAP_SLOTS = 256,
    BWD_TEXMAP_FRAMES = 32,
    BWD_PTBL_POINTS = 64,
};

struct bwd_chunk {
    char tag[5];         // the four tag bytes and a NUL (shorter tags are NUL-padded)
    const uint8_t *data; // payload inside the file buffer, not owned
    uint64_t len;        // payload bytes
};

// NAVP: one nav point.
struct bwd_nav {
    int32_t coord[3];
    float value; // 16.16 fixed point at payload offset 12
    uint32_t radius;
    uint32_t param27;
    int32_t param16;
    int32_t param22;
    uint32_t param18;
    char name[48]; // at most 44 characters
};

// PTBL: a named path of up to 64 points.
struct bwd_ptbl_point {
    float v[6];
    int32_t last; // the seventh value, kept as an integer
};
struct bwd_ptbl {
    char name[65];
    uint32_t count;
    bwd_ptbl_point points[BWD_PTBL_POINTS];
};

// TSK: a task line "number;text" or a bare text (number -1).
struct bwd_tsk {
    int32_t param0;
    uint32_t param2;
    int32_t number;
    char text[128];
};

// OBJ: one object placement; the simulation's loaders give the fields their meaning.
struct bwd_obj {
    uint16_t index;
    uint16_t param2;
    int32_t vec_a[3];
    int32_t vec_b[3];
    int32_t vec_c[3];
    uint16_t param48;
    int32_t param4;
    uint16_t param42;
    uint16_t param44;
};

// GPS: one unit of a group file.
struct bwd_gps {
    uint16_t mek_id; // loadout id; 0xFFFE and 0xFFFF mean none
    uint16_t chassis_id;
    uint32_t file_index;
    char chassis_file[10];
    char variant[10];
    char text1[33];
    char text2[33];
    uint32_t skill[5];
    uint32_t first;
    uint32_t player; // 1 for the player's own unit
};

// The texture map of a BWD file: 256 slots bound by BMPJ/BMID/BSEC/BMEN chunks.
// About 116 KiB; callers keep it on the heap.
struct bwd_texmap {
    int32_t defined[BWD_TEXMAP_SLOTS];
    uint16_t image_id[BWD_TEXMAP_SLOTS];
    char first_frame[BWD_TEXMAP_SLOTS][13];
    int32_t ndefined;
    int32_t has_alt[BWD_TEXMAP_SLOTS];
    char alt_name[BWD_TEXMAP_SLOTS][13];
    int32_t frame_count[BWD_TEXMAP_SLOTS];
    char frames[BWD_TEXMAP_SLOTS][BWD_TEXMAP_FRAMES][13];
    int32_t rate[BWD_TEXMAP_SLOTS]; // ticks per frame: 0 one frame, 45 default, or the BSEC value
    int32_t mode[BWD_TEXMAP_SLOTS];
};

// One loaded file of a mission.
struct bwd_file {
    char name[17]; // upper case, at most 16 characters
    int loose;     // 1 when loaded as a loose file on request of id 0xFFFE
    uint8_t *buf;  // the whole file, owned
    uint64_t size;
    bwd_chunk *chunks; // owned; points into buf
    int nchunks;
};

struct bwd_mission {
    bwd_file *files; // the mission file first, then included files in loading order
    int nfiles;
    char missing[BWD_MAX_MISSING][11]; // files that could not be read, cut to 10 characters
    int nmissing;
    int music_track; // from the first MUSI chunk naming a non-zero track; 0 none
    bwd_nav *navs;   // every NAVP of every file, in loading order
    int nnavs;
    int clim; // i16 at payload offset 4 of the last CLIM chunk longer than 5 bytes; 0 none
    // Allocated entries of files and navs, kept by the loader.
    int files_cap;
    int navs_cap;
};

// Walks a container. Returns the number of chunks, or -1 when the buffer is not
// a valid container (bad head, length word not the buffer's length, a chunk
// size below 8 or past the end, an unprintable tag byte, bytes left over).
// With out non-null fills at most max entries; the count still counts all.
int bwd_chunks(const void *buf, uint64_t len, bwd_chunk *out, int max);

// Chunk decoders: 0, or -1 for another tag or a short payload.
// INCL: the include id and the file name (at most 10 characters; name holds 11).
int bwd_incl(const bwd_chunk *chunk, uint16_t *id, char *name);
int bwd_navp(const bwd_chunk *chunk, bwd_nav *out);
// PTBL: a payload of 64 to 1,883 bytes.
int bwd_ptbl_decode(const bwd_chunk *chunk, bwd_ptbl *out);
int bwd_tsk_decode(const bwd_chunk *chunk, bwd_tsk *out);
// MUSI: the number after "track"; track is left alone on failure.
int bwd_musi(const bwd_chunk *chunk, int *track);
// OBJ: the record is not cleared first.
int bwd_obj_decode(const bwd_chunk *chunk, bwd_obj *out);
// GPS: the record is zeroed first, also when the decode fails.
int bwd_gps_decode(const bwd_chunk *chunk, bwd_gps *out);

// Builds the texture map of a whole BWD buffer; -1 for an invalid container.
int bwd_texmap_decode(const void *buf, uint64_t len, bwd_texmap *out);

// Loads mission file name and every file it includes. 0 on success: the caller
// owns the contents and releases them with bwd_mission_free. -1 (null archive,
// no "BWD" type, the mission file missing, an invalid file, an include naming
// an archive id whose record has another name, a malformed INCL, memory): the
// record is zeroed and holds nothing. Missing included files are not an error:
// their names are listed in missing.
int bwd_mission_load(prj_archive *archive, const char *name, bwd_mission *mission);
// Frees every buffer of the mission and zeroes the record; returns 0. Null is allowed.
int bwd_mission_free(bwd_mission *mission);
// The texts of all ORDR chunks, each followed by a newline, of every file, or of
// the files whose name ends with suffix (ignoring case) when suffix is not null.
// A heap string the caller frees, or null when memory runs out.
char *bwd_mission_text(const bwd_mission *mission, const char *suffix);
