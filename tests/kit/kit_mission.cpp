// kit_mission -- builds missions for tests: a mission file with included blocks, STAR rows, MTBL start
// records, GPS units and formations.
#include "kit_mission.h"

#include "kit_bwd.h"
#include "kit_mtbl.h"
#include "kit_unit.h"
#include "kit_wtb.h"

// Writes the chunk payloads of a mission and joins them into a small complete one. Each payload
// builder returns bytes only and knows nothing of files; kit_mission_add_standard wraps the
// payloads in BWD chunks and puts the records into the archive. It works from the leaves up,
// because later records hold the ids that kit_prj_put or kit_unit_add_standard returned for
// earlier ones. Padding runs in the builders hold later fields at their offsets, so a field added
// in one must take its bytes from the padding beside it.
kit_bytes kit_mission_star(const std::vector<kit_star_row> &rows)
{
    kit_bytes b;
    for (const kit_star_row &r : rows) {
        b.i32(r.texture).i32(r.alliance).fixed(r.name, 16);
    }
    return b;
}

kit_bytes kit_mission_ftbl(const std::string &name, int32_t heading, const std::vector<kit_form_slot> &slots)
{
    kit_bytes b;
    b.fixed(name, 24).i32(heading);
    // The payload has no slot count: its length tells it, 28 bytes plus 12 per slot, so two slots
    // make 52 bytes.
    for (const kit_form_slot &s : slots) {
        b.i32(s.x).i32(s.z).i32(s.heading);
    }
    return b;
}

kit_bytes kit_mission_mtbl(int32_t table, uint16_t start_id, int entries)
{
    kit_mtbl_table t;
    t.number = table;
    t.nodes.resize(entries > 0 ? static_cast<size_t>(entries) : 0);
    for (kit_mtbl_node &n : t.nodes) {
        // A node's default limit is -1, which would be stored as four 0xFF bytes; 0 keeps the
        // entry zeroed.
        n.time_limit = 0;
    }
    // With no entries there is no node to hold the start id, and the payload is the bare 30-byte
    // head.
    if (entries > 0) {
        t.nodes[0].start_record = static_cast<int16_t>(start_id);
    }
    return kit_mtbl(t);
}

kit_bytes kit_mission_blkx(int32_t yaw, int32_t x, int32_t y, int32_t z)
{
    kit_bytes b;
    b.zeros(16).i32(yaw).zeros(4).i32(x).i32(y).i32(z);
    return b;
}

kit_bytes kit_mission_blk(int32_t x0, int32_t z0, int32_t width, int32_t depth)
{
    kit_bytes b;
    b.i32(x0).i32(0).i32(z0).i32(width).i32(0).i32(depth);
    return b;
}

kit_bytes kit_mission_scrg(int16_t index)
{
    return kit_bytes().i16(index).i16(0);
}

kit_bytes kit_mission_gt(int16_t index, int16_t second, uint8_t b18, uint8_t b19)
{
    kit_bytes b;
    b.i16(index).i16(second).zeros(14).u8(b18).u8(b19);
    return b;
}

kit_bytes kit_mission_affl(int32_t value)
{
    return kit_bytes().i32(value);
}

kit_bytes kit_mission_building(const kit_building &g)
{
    kit_bytes b;
    b.i16(g.intact).i16(g.destroyed).zeros(12).i16(g.hp).u8(g.type).u8(g.type2).u16(g.flags).zeros(2);
    b.fixed(g.name, 22).fixed(g.label, 22);
    return b;
}

kit_bytes kit_mission_plnt(int32_t gravity, int32_t temperature, int32_t jet_damping, bool airless,
                           uint32_t word56)
{
    kit_bytes b;
    b.i32(gravity).zeros(24).i32(temperature).i32(jet_damping).zeros(12).u32(airless ? 0 : 1).zeros(4);
    b.u32(word56);
    return b;
}

void kit_mission_add_standard(kit_prj_archive &archive)
{
    // The units go in first because the group, the player and the mates below refer to them by id.
    uint16_t unit1 = kit_unit_add_standard(archive, "KUNIT", "ka");
    uint16_t unit2 = kit_unit_add_standard(archive, "KUNIT2", "kb");

    struct {
        const char *name;
        int32_t x, y, z, heading;
    } starts[] = {
        {"KSTART0", 0, 0, 0, 0}, {"KSTART1", 10000, 50, 20000, 90 << 16}, {"KSTART2", -5000, 0, 5000, 0}};
    uint16_t start_ids[3];
    for (int i = 0; i < 3; i++) {
        kit_bwd f;
        f.chunk("NAVP", kit_bwd_navp(starts[i].x, starts[i].y, starts[i].z, starts[i].heading, 500, "start"));
        // The ids are kept because the MTBL chunks of the mission store them as start records.
        start_ids[i] = kit_prj_put(archive, "BWD", starts[i].name, f.file());
    }

    kit_bwd group;
    for (int i = 0; i < 5; i++) {
        kit_bwd_unit u;
        u.wave = i < 2 ? 1 : 2;
        // The first two units are wave 1 with the second model, the other three wave 2 with the
        // first; chassis id, name and variant must change together.
        u.chassis_id = i < 2 ? unit2 : unit1;
        u.chassis = i < 2 ? "kunit2" : "kunit";
        u.variant = i < 2 ? "kb00std" : "ka00std";
        u.pilot = "enemy";
        u.skill[1] = 300;
        group.chunk("GPS", kit_bwd_gps(u));
    }
    kit_prj_put(archive, "BWD", "KGROUP1", group.file());

    uint16_t hut = kit_prj_put(archive, "POLY", "KHUT", kit_wtb({kit_wtb_box("KHUT", 200)}, KIT_WTB_DOS));
    kit_bwd block;
    block.chunk("BLK", kit_mission_blk(0, 0, 2000, 2000));
    kit_obj o;
    o.index = 0;
    o.pos[0] = 500;
    o.pos[2] = 500;
    // The object refers to the hut by its archive id, so the POLY record has to be added before
    // this block.
    o.poly = hut;
    block.chunk("OBJ", kit_obj_payload(o));
    kit_prj_put(archive, "BWD", "KBLOCK1", block.file());

    kit_bwd formations;
    formations.chunk("FTBL",
                     kit_mission_ftbl("star", 90 << 16, {{0, -1000, 90 << 16}, {0, -2000, 90 << 16}}));
    kit_prj_put(archive, "BWD", "FORMATNS", formations.file());

    kit_bwd m;
    // Row 0 names the formation this file carries, row 1 names none, and row 2 names one that
    // neither this file nor FORMATNS defines.
    m.chunk("STAR", kit_mission_star({{3, 0, "kline"}, {5, 1, ""}, {20, 2, "nosuch"}}));
    for (int t = 0; t < 3; t++) {
        m.chunk("MTBL", kit_mission_mtbl(t, start_ids[t]));
    }
    m.chunk("FTBL", kit_mission_ftbl("kline", 0, {{1000, -500, 10 << 16}, {-1000, -500, 20 << 16}}));
    kit_bwd_unit player;
    player.side = 0;
    player.wave = 0;
    player.chassis_id = unit1;
    player.variant = "ka00std";
    m.chunk("GPS", kit_bwd_gps(player));
    for (int i = 0; i < 2; i++) {
        kit_bwd_unit u;
        u.wave = 0;
        u.chassis_id = unit1;
        u.chassis = "kunit";
        u.variant = "ka00std";
        u.pilot = "mate";
        m.chunk("GPS", kit_bwd_gps(u));
    }
    for (const char *s : {"KSTART0", "KSTART1", "KSTART2", "KGROUP1"}) {
        m.chunk("INCL", kit_bwd_incl(0xFFFF, s));
    }
    // The offset chunk stands after the start and group includes and directly before KBLOCK1; the
    // layout listed in the header depends on this order.
    m.chunk("BLKX", kit_mission_blkx(0, 3000, 0, 0));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KBLOCK1"));
    kit_prj_put(archive, "BWD", "KMSNSCN1", m.file());
}
