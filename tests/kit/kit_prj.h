// kit_prj -- builds PRJ resource archives for tests from a description, with deliberate damage on request.
//
// The file is laid out as header, type table, then each type's INDX and SYMB
// blocks, then the DATA records, with every size field and checksum right.
// kit_prj_build can report where each part landed (kit_prj_layout), and
// kit_prj_damage breaks one thing at a known place, fixing nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct kit_prj_record {
    uint16_t id = 1;
    std::string name;      // resource name in the record head (16 bytes)
    std::string file_name; // file name in the record head (16 bytes)
    std::vector<uint8_t> payload;
    uint32_t info1 = 0;
    uint32_t info2 = 0;
    bool named = true; // listed in the type's SYMB block under name
};

struct kit_prj_type {
    std::string tag; // up to 4 characters; "FREE" gets no blocks
    std::vector<kit_prj_record> records;
    int indx_count = -1;  // INDX entries; -1: the highest record id + 1
    int symb_second = -1; // the SYMB head's second count; -1: the entry count
};

struct kit_prj_archive {
    std::vector<kit_prj_type> types;
};

// A named record whose file name is the name followed by ext (".BWD", ".MEK").
kit_prj_record kit_prj_rec(uint16_t id, const std::string &name, const std::vector<uint8_t> &payload,
                           const std::string &ext = "");

// Where the parts of a built archive lie (byte offsets into the file).
struct kit_prj_place {
    size_t entry = 0;               // the type-table entry
    size_t indx = 0, indx_size = 0; // the INDX block
    size_t symb = 0, symb_size = 0; // the SYMB block
    std::vector<size_t> records;    // each DATA record, in description order
    std::vector<size_t> record_sizes;
    std::vector<uint16_t> record_ids;
};
struct kit_prj_layout {
    std::vector<kit_prj_place> types;
};

// The bytes of the archive; layout (if given) receives the places.
std::vector<uint8_t> kit_prj_build(const kit_prj_archive &archive, kit_prj_layout *layout = nullptr);
// Builds and writes the archive; false when the file cannot be written.
bool kit_prj_write(const std::string &path, const kit_prj_archive &archive);
// The checksum of a DATA record as stored at its offset 8: the sum of its
// bytes from offset 12 to its end, modulo 2^32.
uint32_t kit_prj_checksum(const uint8_t *record, size_t size);

enum kit_prj_damage_kind {
    KIT_PRJ_SIZE_FIELD_PLUS_ONE, // header size field one too large
    KIT_PRJ_TYPE_COUNT,          // header type count set to value
    KIT_PRJ_INDX_COUNT_OVERFLOW, // INDX count of type needs 8 bytes more than its block has
    KIT_PRJ_SYMB_COUNT_OVERFLOW, // SYMB count of type needs 18 bytes more than its block has
    KIT_PRJ_BLOCK_TAG,           // the INDX block of type names another tag
    KIT_PRJ_INDX_SIZE,           // INDX entry size of record (index in type's records) set to value
    KIT_PRJ_INDX_OFFSET,         // INDX entry offset of record set to value
    KIT_PRJ_RECORD_MAGIC,        // "DATA" of record becomes "DATX"
    KIT_PRJ_RECORD_SIZE_FIELD,   // size field of record one too large
    KIT_PRJ_RECORD_TAG,          // first tag byte of record changed
    KIT_PRJ_RECORD_ID,           // id field of record plus one
    KIT_PRJ_PAYLOAD_BYTE,        // payload byte value (an index) of record changed; checksum left stale
};

// Applies one damage to built bytes. type and record index the description.
void kit_prj_damage(std::vector<uint8_t> &bytes, const kit_prj_layout &layout, kit_prj_damage_kind kind,
                    int type = 0, int record = 0, uint32_t value = 0);
