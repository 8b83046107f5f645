// prj -- read-only access to PRJ resource archives: the directory at open, resources by type and id or name.
//
// prj_open reads the whole directory (every type's ids and names) once; each
// read is then a positioned read of the DATA record's head and one of its
// payload, straight into the buffer handed out. The head is checked at every
// read, the checksum at each record's first good read through the handle
// (the file is open read-only; a record that fails is summed again). The caller owns the
// prj_record struct and frees only its payload with prj_record_free, which is
// safe after any read, failed or not. One archive handle is used from one
// thread: all reads share its file position.
//
// A process-wide loose-file reader (installed by the mission loader) lets
// prj_read_named serve a BWD file that the archive lacks from the data roots.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes returned by every operation that returns one.
enum {
    PRJ_OK = 0,
    PRJ_EIO = -1,        // seek failed or short read
    PRJ_EMALFORMED = -2, // malformed archive data
    PRJ_ENOTFOUND = -3,  // resource not found
    PRJ_ECHECKSUM = -4,  // checksum mismatch
    PRJ_ENOMEM = -5,     // out of memory
};

// Disk layout sizes and limits (bytes unless noted).
enum {
    PRJ_HEADER_SIZE = 26,     // "PROJ", size-8, ?, "DDIT", ?, u16 type count
    PRJ_TYPE_ENTRY_SIZE = 24, // tag, INDX offset/size, SYMB offset/size, ?
    PRJ_BLOCK_HEAD_SIZE = 22, // head shared by INDX and SYMB blocks
    PRJ_INDX_ENTRY_SIZE = 8,  // u32 record offset, u32 record size
    PRJ_SYMB_ENTRY_SIZE = 18, // char[16] name, u16 id
    PRJ_DATA_HEAD_SIZE = 62,  // head of a DATA record before its payload
    PRJ_MAX_TYPES = 256,      // type count is 1..256
    PRJ_TAG_MAX = 4,          // characters of a type tag
    PRJ_NAME_MAX = 16,        // characters of a resource or file name
    PRJ_ERRLEN = 256,         // size of the error buffer callers pass to prj_open
    PRJ_LOOSE_ID = 0xFFFF,    // id of a record read from a loose file
};

// An open archive (opaque). Made by prj_open, freed by prj_close.
struct prj_archive;

// One resource. Every field is zero after a failed read, except checksum after
// a checksum mismatch (the stored value).
struct prj_record {
    char type[PRJ_TAG_MAX + 1];       // type tag from the record head
    uint16_t id;                      // resource id; PRJ_LOOSE_ID for a loose file
    char name[PRJ_NAME_MAX + 1];      // resource name
    char file_name[PRJ_NAME_MAX + 1]; // file name from the record head
    uint32_t info1;                   // head word at offset 16, not interpreted here
    uint32_t info2;                   // head word at offset 20, not interpreted here
    uint32_t checksum;                // stored checksum
    uint8_t *data;                    // payload on the heap; null when nothing was read
    uint64_t size;                    // payload size in bytes
};

// The loose-file reader: reads the file of that name into a new heap buffer
// (the caller frees it); 0 on success, non-zero on failure. dp_read_file has
// this form.
typedef int (*prj_loose_reader)(const char *name, uint8_t **data, size_t *size);

// Opens an archive read-only and reads its whole directory; null on failure
// with one message in errbuf (at most errlen bytes with the terminator; nothing
// when errbuf is null). Prints nothing.
prj_archive *prj_open(const char *path, char *errbuf, size_t errlen);
// Closes the file and frees everything; null is accepted.
void prj_close(prj_archive *archive);

// The number of types (entries of the type table, "FREE" ones included).
int prj_type_count(const prj_archive *archive);
// The tag of type index, or null when index is outside 0..count-1.
const char *prj_type_tag(const prj_archive *archive, int index);
// The index of the first type whose tag equals tag ignoring case, or -1. An
// empty tag matches nothing.
int prj_find_type(const prj_archive *archive, const char *tag);

// The number of names of a type; 0 for a type index out of range.
int prj_symbol_count(const prj_archive *archive, int type);
// The n-th name of a type in file order, or null when type or n is out of range.
const char *prj_symbol_name(const prj_archive *archive, int type, int n);
// The id (0..65535) of the n-th name of a type, or -1 when out of range.
int prj_symbol_id(const prj_archive *archive, int type, int n);
// The id of the first name of the type equal to name ignoring case, or -1
// (also for a type index out of range).
int prj_find_id(const prj_archive *archive, int type, const char *name);

// The stored size of the id's whole DATA record (head included), or 0 when
// the type is out of range, id is 0, negative or not below the INDX count, or
// the id has no record.
uint32_t prj_record_size(const prj_archive *archive, int type, int id);

// Reads and checks the record of a type index and id into record (zeroed
// first). PRJ_OK with a heap payload, else an error code with data null and
// size 0. The archive stays usable after any failure.
int prj_read(prj_archive *archive, int type, int id, prj_record *record);
// Reads by type tag and resource name (both ignoring case). A "BWD" name that
// the archive's BWD type lacks is read as the loose file "<name>.BWD" through
// the installed reader (id PRJ_LOOSE_ID, name in upper case). PRJ_ENOTFOUND
// when neither has it.
int prj_read_named(prj_archive *archive, const char *tag, const char *name, prj_record *record);
// Installs the process-wide loose-file reader; null switches the fallback off.
void prj_set_loose_reader(prj_loose_reader reader);
// Frees the payload and sets data null and size 0; null is accepted.
void prj_record_free(prj_record *record);

// Constant text of an error code: "ok", "I/O error", "malformed archive data",
// "resource not found", "checksum mismatch", "out of memory", else "unknown error".
const char *prj_strerror(int code);
// Decodes stored text in place: every byte x becomes 256 - x (0 stays 0).
void prj_decode_text(uint8_t *data, size_t len);
