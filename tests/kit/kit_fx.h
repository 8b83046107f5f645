// kit_fx -- builds the effect data of tests: the bitmap sets of "KZ7_XPL1", effect records (OBJ placements
// followed by XPLO and BTHG entries) and effect models whose first face carries the sprite, beam or card
// bits.
//
// The effect records are BWD files: an OBJ chunk names a POLY record (the
// current model) and its scale; the XPLO chunks after it add variants of an
// effect type drawn with that model and a bitmap set; a BTHG chunk right after
// an OBJ gives a projectile class one model. kit_fx_add_standard() puts a small
// but complete effect archive into a kit_prj_archive; its layout is listed there
// so that tests can state exact expectations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit_bytes.h"
#include "kit_prj.h"
#include "kit_wtb.h"

// Payloads. XPLO: u16 0, i16 bitmap set at 2, u16 effect type at 4. BTHG: u16 0, u16 group at 2.
kit_bytes kit_fx_xplo(uint16_t type, int16_t set);
kit_bytes kit_fx_bthg(uint16_t group);

// One bitmap set of "KZ7_XPL1": a BMPJ chunk per frame id, a BMID naming the
// set, and a BSEC with the frame time when ticks is not 0 (ticks < 0 writes
// that value too; only 0 writes none).
struct kit_fx_set {
    uint16_t id = 0; // 0..511 (the low nine bits are read)
    std::vector<uint16_t> frames;
    int16_t ticks = 0;
};
// The BWD file "KZ7_XPL1" of the sets, in order.
std::vector<uint8_t> kit_fx_bitmaps(const std::vector<kit_fx_set> &sets);

// One placement of an effect record and the entries that follow it.
struct kit_fx_model {
    uint16_t poly = 0;            // POLY id; 0 writes no OBJ chunk (the entries follow the previous one)
    int32_t scale[3] = {0, 0, 0}; // OBJ scale words (0 reads as 1)
    std::vector<std::pair<uint16_t, int16_t>> xplo; // (type, set) in order
    std::vector<uint16_t> bthg; // BTHG groups after the XPLO entries (one pairs with the OBJ only
                                // when it is the first chunk after it, i.e. no XPLO entries)
};
// An effect record: the placements in order.
std::vector<uint8_t> kit_fx_record(const std::vector<kit_fx_model> &models);

// Face attributes: a sprite model's first face (kind bits 0x3000, bitmap set in
// bits 4..11) and a card model's faces (bit 15, texture slot in the low byte).
uint16_t kit_fx_sprite_attr(int set);
uint16_t kit_fx_card_attr(int slot);

// Ready-made effect models (one object each):
// a sprite: a quad of x -w..w, y -h..h at z 0, texture corners (1, 1)..(63, 63)
//   (no corner at u 0, so it has no beam);
kit_wtb_object kit_fx_sprite(const std::string &name, int32_t w, int32_t h, int set);
// a beam: a quad from (-w, 0, 0) (u 0, v 0: the near point) to (0, 0, length)
//   (u 0, v 63: the far point), first face kind bits 0x3000 with the set;
kit_wtb_object kit_fx_beam(const std::string &name, int32_t w, int32_t length, int set);
// a card model: a quad (x -h..h, y 0..2h, texture (0, 0)..(64, 64), normal
// (0, 0, 1)), a line face of 2 vertices that is not a card, then a triangle
// (normal (1, 0, 0)); every face has the card attribute of slot.
kit_wtb_object kit_fx_cards(const std::string &name, int32_t h, int slot);

// The standard effect archive, added to a kit_prj_archive:
//   POLY KFXSPR1  sprite 100 x 100, set 1        POLY KFXSPR2  sprite 50 x 25, set 2
//   POLY KFXBEAM  beam w 10, length 1000, set 3  POLY KFXCARD  cards h 40, slot 7 (high-colour layout)
//   POLY KFXSHOT  a box of half size 20 (projectile model)
//   KZ7_XPL1      set 1 {101, 102, 103}, set 2 {201, 202} at 20 ticks, set 3 {301},
//                 set 4 {101, 102, 103} (the same as set 1), set 263 {701} (card texture 7)
//   KZ7_SHT1      OBJ KFXSHOT, BTHG 0 ... OBJ KFXSHOT, BTHG 12 (one model per shot class, scale 1);
//                 OBJ KFXSPR1: XPLO (t, 1) twice for every type t of 0..35 except 13, 23, 24, 26..33;
//                 OBJ KFXSPR2: XPLO (13, 2), (13, 2);
//                 OBJ KFXCARD: XPLO (t, 263) twice for t = 23, 24, 26, 27, 28, 29, 32, 33;
//                 OBJ KFXBEAM: XPLO (30, 3), (31, 3)
// so every type has two variants (types 30 and 31 one each).
void kit_fx_add_standard(kit_prj_archive &archive);
