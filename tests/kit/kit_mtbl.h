// kit_mtbl -- writes MTBL mission-logic chunk payloads for tests, from a description of the table and its nodes.
//
// Every field of the 30-byte head and the 151-byte entries can be set; text
// fields are written as given, cut or zero-padded to their width, so tests can
// store unprintable bytes or texts without a terminator. Bytes the format
// leaves unread stay zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit_bytes.h"

struct kit_mtbl_cond {
    char how = 'C'; // 'C', 'S', 'F'; any other byte ends the list
    uint8_t entry = 0;
    uint8_t table = 0;
};

struct kit_mtbl_node {
    uint32_t kind = 0;
    char shown = 0;   // byte 4: 'V' shown from the start
    uint8_t mode = 0; // byte 6: 0 any condition, else all
    std::vector<kit_mtbl_cond> conds; // at most 8 are written
    int32_t time_limit = -1;          // seconds; negative none
    uint8_t objective_type = 0;
    char required = 0; // byte 47: 'M' required
    uint8_t assign_count = 0;
    uint8_t side_mode = 0;
    std::string ok_clip;   // 9 bytes at 52
    std::string fail_clip; // 9 bytes at 63
    int16_t start_record = 0;
    std::string target; // 9 bytes at 74
    int16_t ref_table = 0;
    int16_t ref_entry = 0;
    std::string text; // 60 bytes at 87
};

struct kit_mtbl_table {
    int32_t number = 0;
    int32_t time_limit = 0; // seconds since the mission's start; 0 none
    std::string win_clip;   // 9 bytes at 10
    std::string lose_clip;  // 9 bytes at 21
    std::vector<kit_mtbl_node> nodes;
};

// The chunk payload (without the 8-byte chunk head): the head and one entry per node.
kit_bytes kit_mtbl(const kit_mtbl_table &table);
