// kit_fx -- builds the effect data of tests: bitmap sets, effect records and effect models.
#include "kit_fx.h"

#include "kit_bwd.h"
#include "kit_unit.h"

kit_bytes kit_fx_xplo(uint16_t type, int16_t set)
{
    kit_bytes b;
    b.u16(0).i16(set).u16(type);
    return b;
}

kit_bytes kit_fx_bthg(uint16_t group)
{
    kit_bytes b;
    b.u16(0).u16(group);
    return b;
}

std::vector<uint8_t> kit_fx_bitmaps(const std::vector<kit_fx_set> &sets)
{
    kit_bwd f;
    // A set's frames are written before the BMID that names them, and its BSEC follows under the
    // same id. world_chunks in kit_game.cpp keeps the same order of pictures first, name after.
    for (const kit_fx_set &s : sets) {
        for (uint16_t frame : s.frames) {
            f.chunk("BMPJ", kit_bwd_bmpj(frame, "FRAME"));
        }
        // The set id is the BMID/BSEC chunk's first u16: its low byte, then the high byte.
        f.chunk("BMID", kit_bwd_bmid(static_cast<uint8_t>(s.id), static_cast<uint8_t>(s.id >> 8)));
        // The cast keeps the bits of a negative time: -1 is written as 0xFFFF.
        if (s.ticks != 0) {
            f.chunk("BSEC", kit_bwd_slot_value(static_cast<uint8_t>(s.id), static_cast<uint8_t>(s.id >> 8),
                                               static_cast<uint16_t>(s.ticks)));
        }
    }
    return f.file();
}

// Writes each model as OBJ, then XPLO, then BTHG. Objects are numbered by the OBJ chunks written,
// so a model with poly 0 uses up no index and leaves no gap.
std::vector<uint8_t> kit_fx_record(const std::vector<kit_fx_model> &models)
{
    kit_bwd f;
    uint16_t index = 0;
    for (const kit_fx_model &m : models) {
        if (m.poly != 0) {
            kit_obj o;
            o.index = index++;
            o.poly = m.poly;
            for (int a = 0; a < 3; a++) {
                o.scale[a] = m.scale[a];
            }
            f.chunk("OBJ", kit_obj_payload(o));
        }
        for (const auto &x : m.xplo) {
            f.chunk("XPLO", kit_fx_xplo(x.first, x.second));
        }
        for (uint16_t g : m.bthg) {
            f.chunk("BTHG", kit_fx_bthg(g));
        }
    }
    return f.file();
}

uint16_t kit_fx_sprite_attr(int set)
{
    // Only the low byte of the set fits: set 1 gives 0x3010, and set 263 gives 0x3070, the same as
    // set 7.
    return static_cast<uint16_t>(0x3000 | ((set & 0xFF) << 4));
}

uint16_t kit_fx_card_attr(int slot)
{
    return static_cast<uint16_t>(0x8000 | (slot & 0xFF));
}

kit_wtb_object kit_fx_sprite(const std::string &name, int32_t w, int32_t h, int set)
{
    kit_wtb_object o;
    o.name = name;
    // A vertex is x, y, z, then u, v.
    o.vertices = {{-w, -h, 0, 1, 1}, {w, -h, 0, 63, 1}, {w, h, 0, 63, 63}, {-w, h, 0, 1, 63}};
    kit_wtb_face f;
    f.index = {0, 1, 2, 3};
    f.attr = kit_fx_sprite_attr(set);
    o.faces = {f};
    return o;
}

kit_wtb_object kit_fx_beam(const std::string &name, int32_t w, int32_t length, int set)
{
    kit_wtb_object o;
    o.name = name;
    // The fourth corner lies at x 0 and not at -w, so the shape is no rectangle. The two corners
    // with u 0 are the first and the last, which mark the near and the far point.
    o.vertices = {{-w, 0, 0, 0, 0}, {w, 0, 0, 63, 0}, {w, 0, length, 63, 63}, {0, 0, length, 0, 63}};
    kit_wtb_face f;
    f.index = {0, 1, 2, 3};
    f.attr = kit_fx_sprite_attr(set);
    o.faces = {f};
    return o;
}

kit_wtb_object kit_fx_cards(const std::string &name, int32_t h, int slot)
{
    kit_wtb_object o;
    o.name = name;
    // The first four vertices are the quad in the plane z = 0, the last three the triangle in the
    // plane x = 0. This is why the normals set below point along z and along x.
    o.vertices = {{-h, 0, 0, 0, 64}, {h, 0, 0, 64, 64}, {h, 2 * h, 0, 64, 0}, {-h, 2 * h, 0, 0, 0},
                  {0, 0, -h, 0, 64}, {0, 0, h, 64, 64}, {0, 2 * h, 0, 32, 0}};
    kit_wtb_face quad;
    quad.index = {0, 1, 2, 3};
    quad.attr = kit_fx_card_attr(slot);
    quad.nz = 1;
    kit_wtb_face line;
    // It has the cards' attribute and stands between them, so code that tells cards by the
    // attribute alone would count three instead of two.
    line.index = {0, 2};
    line.attr = kit_fx_card_attr(slot);
    kit_wtb_face tri;
    tri.index = {4, 5, 6};
    tri.attr = kit_fx_card_attr(slot);
    tri.nx = 1;
    o.faces = {quad, line, tri};
    return o;
}

void kit_fx_add_standard(kit_prj_archive &a)
{
    // The models go in first because the effect record refers to them by the ids returned here.
    uint16_t spr1 =
        kit_prj_put(a, "POLY", "KFXSPR1", kit_wtb({kit_fx_sprite("KFXSPR1", 100, 100, 1)}, KIT_WTB_DOS));
    uint16_t spr2 =
        kit_prj_put(a, "POLY", "KFXSPR2", kit_wtb({kit_fx_sprite("KFXSPR2", 50, 25, 2)}, KIT_WTB_DOS));
    uint16_t beam =
        kit_prj_put(a, "POLY", "KFXBEAM", kit_wtb({kit_fx_beam("KFXBEAM", 10, 1000, 3)}, KIT_WTB_DOS));
    uint16_t card =
        kit_prj_put(a, "POLY", "KFXCARD", kit_wtb({kit_fx_cards("KFXCARD", 40, 7)}, KIT_WTB_QUORVANE));
    uint16_t shot = kit_prj_put(a, "POLY", "KFXSHOT", kit_wtb({kit_wtb_box("KFXSHOT", 20)}, KIT_WTB_DOS));

    kit_prj_put(a, "BWD", "KZ7_XPL1",
                kit_fx_bitmaps({{1, {101, 102, 103}, 0},
                                {2, {201, 202}, 20},
                                {3, {301}, 0},
                                {4, {101, 102, 103}, 0},
                                {263, {701}, 0}}));

    std::vector<kit_fx_model> models;
    // Thirteen placements share one POLY record. None has XPLO entries, so each BTHG directly
    // follows its own OBJ, as the pairing needs.
    for (uint16_t g = 0; g <= 12; g++) {
        kit_fx_model m;
        m.poly = shot;
        m.bthg = {g};
        models.push_back(m);
    }
    kit_fx_model sprites;
    sprites.poly = spr1;
    kit_fx_model small;
    small.poly = spr2;
    small.xplo = {{13, 2}, {13, 2}};
    kit_fx_model cards;
    cards.poly = card;
    for (uint16_t t = 0; t < 36; t++) {
        // Of the 36 types, eight use cards, 13 uses the small sprite, and 30 and 31 use the beam.
        // The other 25, type 25 among them, go to the large sprite with two equal entries each.
        bool card_type = t == 23 || t == 24 || (t >= 26 && t <= 29) || t == 32 || t == 33;
        if (card_type) {
            // The low byte of 263 is 7, the texture slot that the KFXCARD faces carry.
            cards.xplo.push_back({t, 263});
            cards.xplo.push_back({t, 263});
        } else if (t != 13 && t != 30 && t != 31) {
            sprites.xplo.push_back({t, 1});
            sprites.xplo.push_back({t, 1});
        }
    }
    kit_fx_model beams;
    beams.poly = beam;
    beams.xplo = {{30, 3}, {31, 3}};
    models.push_back(sprites);
    models.push_back(small);
    models.push_back(cards);
    models.push_back(beams);
    kit_prj_put(a, "BWD", "KZ7_SHT1", kit_fx_record(models));
}
