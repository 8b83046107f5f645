// kit_bwdtext -- the game archive's text records for shell tests: BWD records that hold an ORDR text.
//
// kit_text_archive_write puts the records into a KZ7.PRJ as BWD records (ids 1, 2, ... in order), each under
// its name with ".BWD" as its file name. kit_bwd_text_file makes a whole record; kit_bwd_text_overrun a
// damaged one whose ORDR chunk claims more bytes than the record holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kit_text_record {
    std::string name;          // the record's name, e.g. "CR01EGG1"
    std::vector<uint8_t> bwd;  // the record's bytes
};

// A BWD record with one ORDR chunk: the text and its terminator.
std::vector<uint8_t> kit_bwd_text_file(const std::string &text);
// A BWD record whose ORDR chunk's size passes the record's end by 64 bytes.
std::vector<uint8_t> kit_bwd_text_overrun(const std::string &text);
// Writes the archive at path; false when it cannot be written.
bool kit_text_archive_write(const std::string &path, const std::vector<kit_text_record> &records);
