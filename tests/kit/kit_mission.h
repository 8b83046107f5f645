// kit_mission -- builds missions for tests: a mission file with included blocks, STAR rows, MTBL start
// records, GPS units and formations.
//
// The kit_mission_* payload builders write one chunk payload of the mission
// data from its layout; tests put them into files with kit_bwd. For the common
// case kit_mission_add_standard adds a whole small mission (with two unit
// models of kit_unit) to a kit_prj_archive description; its layout is listed
// below so that tests can state exact expectations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit_bytes.h"
#include "kit_prj.h"

// One 24-byte STAR row: camouflage texture, alliance, formation name (16 bytes, no NUL needed).
struct kit_star_row {
    int32_t texture = 0;
    int32_t alliance = 1;
    std::string name;
};
kit_bytes kit_mission_star(const std::vector<kit_star_row> &rows);

// An FTBL formation: 24-byte name, heading (16.16 degrees), then 12-byte slots.
struct kit_form_slot {
    int32_t x = 0, z = 0;
    int32_t heading = 0; // 16.16 degrees
};
kit_bytes kit_mission_ftbl(const std::string &name, int32_t heading, const std::vector<kit_form_slot> &slots);

// An MTBL chunk with `entries` zeroed 151-byte entries after the 30-byte head;
// the first entry's word at 72 (payload offset 102) holds start_id.
kit_bytes kit_mission_mtbl(int32_t table, uint16_t start_id, int entries = 1);

// BLKX (36 bytes): yaw at 16 (16.16 degrees) and the offset x, y, z at 24, 28, 32.
kit_bytes kit_mission_blkx(int32_t yaw, int32_t x, int32_t y, int32_t z);
// BLK (24 bytes): x0 at 0, z0 at 8, width at 12, depth at 20.
kit_bytes kit_mission_blk(int32_t x0, int32_t z0, int32_t width, int32_t depth);
// SCRG: the ground object index.
kit_bytes kit_mission_scrg(int16_t index);
// GT (20 bytes): object index at 0, a second index at 2, bytes 18 and 19.
kit_bytes kit_mission_gt(int16_t index, int16_t second = -1, uint8_t b18 = 0, uint8_t b19 = 0);
// AFFL: the affiliation value.
kit_bytes kit_mission_affl(int32_t value);
// PLNT (60 bytes): gravity at 0 (16.16 multiples of standard gravity),
// temperature at 28, jet damping at 32, a non-zero word at 48 unless airless,
// word56 at 56 (non-zero: the mission's effects do not light the scene).
kit_bytes kit_mission_plnt(int32_t gravity, int32_t temperature, int32_t jet_damping, bool airless = false,
                           uint32_t word56 = 0);

// A GT record as a building definition (68 bytes): intact and destroyed object
// indices at 0 and 2, hit points at 16, the two type bytes at 18 and 19, the
// flag word at 20, name at 24 and label at 46 (22 bytes each).
struct kit_building {
    int16_t intact = 0;
    int16_t destroyed = -1;
    int16_t hp = 3;
    uint8_t type = 0;  // byte 18 (class = type & 0xF0)
    uint8_t type2 = 0; // byte 19
    uint16_t flags = 0; // bit 2: cannot be destroyed; bit 15: a loose piece
    std::string name = "KBUILD";
    std::string label = "KLABEL";
};
kit_bytes kit_mission_building(const kit_building &b);

// The standard mission "KMSNSCN1" (every record is a BWD record of the archive
// unless noted):
//   KMSNSCN1  STAR rows: 0 {tex 3, alliance 0, "kline"}, 1 {tex 5, alliance 1, ""},
//             2 {tex 20, alliance 2, "nosuch"};
//             MTBL 0 -> KSTART0, MTBL 1 -> KSTART1, MTBL 2 -> KSTART2;
//             FTBL "kline" heading 0 with slots (1000, -500, h 10), (-1000, -500, h 20);
//             GPS: the player (table 0), two mates (table 0, model KUNIT, variants "ka00std"),
//             INCL KSTART0..2, KGROUP1, then BLKX (yaw 0, offset 3000, 0, 0) and INCL KBLOCK1
//             (id 0xFFFF each).
//   KSTART0   NAVP (0, 0, 0) heading 0;  KSTART1 NAVP (10000, 50, 20000) heading 90;
//   KSTART2   NAVP (-5000, 0, 5000) heading 0.
//   KGROUP1   GPS: two units of table 1 (model KUNIT2), three of table 2 (model KUNIT).
//   KBLOCK1   BLK 0, 0, 2000, 2000; a box object "KHUT" at (500, 0, 500).
//   FORMATNS  FTBL "star" heading 90 with slots (0, -1000, h 90), (0, -2000, h 90).
// Unit models KUNIT (loadout code "ka") and KUNIT2 ("kb") as kit_unit_add_standard adds them.
void kit_mission_add_standard(kit_prj_archive &archive);
