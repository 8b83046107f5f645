// kit_unit -- builds unit models for tests as records of a PRJ archive description.
//
// A kit_unit describes one model file: its detail levels of objects (each
// object a box POLY record or a "DUMMY"), the DTBL value, the skeleton chunks
// (EYEO, POFO, OBJL, THNG, ANIM, TSK bindings, GP) and an optional MGEO record.
// kit_unit_add turns it into a BWD record (written with kit_bwd), its POLY
// records (kit_wtb boxes) and the MGEO record inside a kit_prj_archive.
//
// kit_unit_standard() is a small but complete walking unit; kit_unit_add_standard
// adds it together with its walk animation (ANIM), a MEK loadout and the MTAB
// "MECH" list that names the loadout, so tests of loading, posing, walking,
// hit geometry and actors share one fixture.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit_bytes.h"
#include "kit_prj.h"

// OBJ chunk payload (52 bytes): the object placement of unit and world files.
struct kit_obj {
    uint16_t index = 0;
    int16_t parent = -1;          // at 2
    int16_t kind = 0;             // at 4
    int32_t scale[3] = {0, 0, 0}; // at 6
    int32_t angle[3] = {0, 0, 0}; // at 18, 16.16 degrees
    int32_t pos[3] = {0, 0, 0};   // at 30
    uint16_t flags = 0;           // at 42
    uint16_t type = 0;            // at 44
    uint16_t poly = 0;            // POLY record id at 48
};
kit_bytes kit_obj_payload(const kit_obj &obj);
// An OBJ of index `index` under `parent` (-1 a root) at (x, y, z) with POLY record `poly`.
kit_obj kit_obj_at(int index, int parent, int32_t x, int32_t y, int32_t z, uint16_t poly);

// One object of a unit model: its OBJ values and the geometry of its POLY record.
struct kit_unit_object {
    int index = 0; // may exceed 255 to build a refused model
    int parent = -1;
    int32_t x = 0, y = 0, z = 0; // offset from the parent
    std::string poly;            // POLY record name; "DUMMY" (any case) gives no part
    int32_t half = 50;           // half size of the POLY's box (centred on the object)
};

struct kit_unit {
    std::string name = "KUNIT"; // BWD record name (also the MGEO record name)
    int dtbl = -1;              // DTBL value; -1 the size of level 0; -2 writes no DTBL chunk
    std::vector<std::vector<kit_unit_object>> levels; // level 0 first; later levels usually d - 1 objects
    int eye = -1;                                     // EYEO object; -1 none
    std::vector<std::pair<int, int>> mounts;          // POFO (object, slot)
    std::vector<std::pair<int, int>> locations;       // OBJL (object, location)
    std::vector<int> things;                          // THNG objects in order
    int anim_id = -1;                                 // ANIM chunk value; -1 none
    std::vector<std::string> bindings;                // TSK texts, "object;param,x,channel"
    bool mgeo = false;
    int32_t lift = 0;        // MGEO's first i32 (also the centre height or the altitude)
    int32_t turn = 0;        // MGEO i32 at 20: turn limit, 16.16 degrees
    int32_t radius = -1;     // MGEO i32 at 24: body radius; -1 writes the 24-byte record without it
    std::vector<int16_t> gp; // GP chunks, the value at offset 2
    // The POLY records' layout (KIT_WTB_DOS, or KIT_WTB_QUORVANE for the
    // high-colour edition's models) and every box face's attribute (-1 keeps
    // each side's colour index 0..5).
    int layout = 0;
    int face_attr = -1;
};

// Adds a record under tag to the description (creating the type when needed)
// with id, or the next free id of that type when id is 0; returns the id. A
// record of the same tag and name already present is kept and its id returned.
uint16_t kit_prj_put(kit_prj_archive &archive, const std::string &tag, const std::string &name,
                     const std::vector<uint8_t> &payload, uint16_t id = 0);

// The id of the record of tag and name (ignoring case) in a description, 0 when there is none.
uint16_t kit_prj_find(const kit_prj_archive &archive, const std::string &tag, const std::string &name);

// The model's BWD payload alone (its OBJ chunks naming the given POLY ids in object order).
std::vector<uint8_t> kit_unit_bwd(const kit_unit &unit, const std::vector<std::vector<uint16_t>> &poly_ids);
// Adds the POLY records, the BWD record and the MGEO record; returns the BWD id.
uint16_t kit_unit_add(kit_prj_archive &archive, const kit_unit &unit);

// The standard unit, seen from above with the heading along +z:
//   object 0 KPELVIS      root at (0, 600, 0), no location
//   object 1 KTORSO_HEAD  under 0 at (0, 250, 0), centre torso (3)
//   object 2 KCOCKPIT     under 1 at (0, 150, 50), head (1)
//   object 3 KRARM        under 1 at (-200, 0, 0), right arm (5), mount slot 4
//   object 4 KLARM        under 1 at (200, 0, 0), left arm (6), mount slot 5
//   object 5 KRLEG        under 0 at (-100, -300, 0), right leg (7), mount slot 6
//   object 6 KLLEG        under 0 at (100, -300, 0), left leg (8), mount slot 7
//   object 7 DUMMY        under 2 at (0, 50, 30): the eye
// DTBL 8; levels 1 and 2 hold objects 0..6 with smaller boxes (POLY names
// ending "1" and "2"). THNG 1 then 0 (thing object 0). Bindings "0;70,0,2",
// "5;70,0,0", "6;70,0,1"; ANIM id kit_unit_anim_id; MGEO lift 40; GP value 3.
// Every box has half size 50 at level 0, 40 at level 1, 30 at level 2.
kit_unit kit_unit_standard(const std::string &name = "KUNIT");
enum { KIT_UNIT_ANIM_ID = 7 };

// The standard walk: 3 channels, 4 frames, sequence 0 starting at frame 0 with footfalls on frames 1 and 3.
// Every channel comes back to its start at the end of each cycle, so that a unit walking for long keeps
// its parts (and its eye and mounts) around its origin: channel 0 rotates about x by +10, -10, -10, +10
// degrees on the four frames, channel 1 by -10, +10, +10, -10, and channel 2 moves along z by -50, +50,
// -50, +50 (the pelvis bobs 50 cm).
std::vector<uint8_t> kit_unit_walk_anim();
// Replaces the payload of the "KWALK" ANIM record of an archive description
// with anim; false when there is no such record.
bool kit_unit_set_walk(kit_prj_archive &archive, const std::vector<uint8_t> &anim);

// Adds the standard unit under name with its ANIM record (id 7), its loadout
// "<code>00STD" (MEK, walking value 5, so speed 1500) and an MTAB "MECH" list
// "kz\0<other>\0<code>\0<name lower case>\0". Returns the BWD id.
uint16_t kit_unit_add_standard(kit_prj_archive &archive, const std::string &name = "KUNIT",
                               const std::string &code = "ka");
// The same for a changed standard unit (its name names the records).
uint16_t kit_unit_add_standard(kit_prj_archive &archive, const kit_unit &unit, const std::string &code);
