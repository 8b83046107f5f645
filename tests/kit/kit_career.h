// kit_career -- the shell's career file KZ7REG.CFG, its star records and the group files, written from their layouts.
//
// Each writer lays the bytes out field by field at the offsets of the file format, independently of the
// shell's own codecs, so tests can compare what the shell writes byte for byte and feed it files it did
// not write. Texts are cut or zero-padded to their field's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kit_star_slot {
    int32_t chassis = -1;
    std::string loadout;  // 16 bytes
    std::string pilot;    // 22 bytes
    std::string text;     // 22 bytes
};
struct kit_star {
    int32_t formation = 0, cur_slot = 0, mech_limit = 0, mech_count = 0, ton_limit = 100;
    kit_star_slot slots[3];
};
// A star record: 212 bytes.
std::vector<uint8_t> kit_star_record(const kit_star &star);

struct kit_pilot {
    int32_t in_use = 0, current = 0, ranking_new = 0, mission = 0, rank = 0, honour = 0;
    int32_t kills = 0, hits = 0, shots = 0, unused36 = 0;
    std::string display, name;  // 21 bytes each
    int32_t lost = 0, lost_since_win = 0, hall_view = 0;
    kit_star campaign, stored;
    int32_t mc_slot = 0, cleared = 0;
};
// One pilot record: 526 bytes.
std::vector<uint8_t> kit_pilot_record(const kit_pilot &pilot);
// A career file of the given records, padded with empty records to 20 (10,520 bytes).
std::vector<uint8_t> kit_career_file(const std::vector<kit_pilot> &pilots);

// One mech of a group file (a 100-byte GPS chunk).
struct kit_group_mech {
    uint16_t mek_id = 0xFFFE;
    uint16_t chassis_id = 0;
    uint8_t file_index = 0, first = 0, side = 2;
    uint16_t skill[5] = {0, 0, 0, 0, 0};
    std::string chassis;  // 9 bytes, at most 8 characters
    std::string loadout;  // 9 bytes, at most 8 characters
    std::string pilot;    // 22 bytes
    std::string text;     // 22 bytes
};
// A whole group file (USERSTAR.BWD, EN%02dSTAR.BWD): head, REV and DTBL chunks, one GPS chunk per mech.
std::vector<uint8_t> kit_group_file(const std::vector<kit_group_mech> &mechs);

// The simulator's results for the debriefing, from their layouts.
// An objective row of KZ7MSN.CFG: status, type, time in seconds (negative: not finished) and its text.
struct kit_objective {
    int status, type, time;
    std::string text;  // 32 bytes
};
// KZ7MSN.CFG: 2,516 bytes: the objective count at 4, the outcome at 16, the 52-byte rows from 20.
std::vector<uint8_t> kit_msn_file(int count, int outcome, const std::vector<kit_objective> &rows);
// KZ7CAR.CFG: 80 bytes with the mission's tallies at their offsets (u16 values, the end state a byte).
std::vector<uint8_t> kit_car_file(int mechs_direct, int mechs_total, int veh_direct, int veh_total, int shots,
                                  int hits, int friendly, int end_state);
