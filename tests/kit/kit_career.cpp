// kit_career -- career records and group files laid out field by field for the shell's tests.
#include "kit_career.h"

#include "kit_bytes.h"

std::vector<uint8_t> kit_star_record(const kit_star &star)
{
    kit_bytes b;
    // Five words make a head of 20 bytes, then three slots of 4 + 16 + 22 + 22 = 64 bytes follow:
    // 20 + 3 x 64 = 212.
    b.i32(star.formation).i32(star.cur_slot).i32(star.mech_limit).i32(star.mech_count).i32(star.ton_limit);
    for (const kit_star_slot &s : star.slots) {
        b.i32(s.chassis).fixed(s.loadout, 16).fixed(s.pilot, 22).fixed(s.text, 22);
    }
    return b.b;
}

std::vector<uint8_t> kit_pilot_record(const kit_pilot &p)
{
    kit_bytes b;
    // The order of the calls is the layout: 24 + 16 + 42 + 12 bytes, two stars of 212 and 8 more
    // make 526.
    b.i32(p.in_use).i32(p.current).i32(p.ranking_new).i32(p.mission).i32(p.rank).i32(p.honour);
    b.i32(p.kills).i32(p.hits).i32(p.shots).i32(p.unused36);
    b.fixed(p.display, 21).fixed(p.name, 21);
    b.i32(p.lost).i32(p.lost_since_win).i32(p.hall_view);
    b.bytes(kit_star_record(p.campaign)).bytes(kit_star_record(p.stored));
    b.i32(p.mc_slot).i32(p.cleared);
    return b.b;
}

std::vector<uint8_t> kit_career_file(const std::vector<kit_pilot> &pilots)
{
    kit_bytes b;
    for (size_t i = 0; i < 20; i++) {
        // Slots past the given pilots take a default record, which isn't all zero bytes: its stars
        // hold chassis -1 and a ton limit of 100. Pilots past the twentieth are left out.
        b.bytes(kit_pilot_record(i < pilots.size() ? pilots[i] : kit_pilot()));
    }
    return b.b;
}

std::vector<uint8_t> kit_group_file(const std::vector<kit_group_mech> &mechs)
{
    kit_bytes b;
    // The 52 bytes are this head of 12, the REV chunk of 12 and the DTBL chunk of 28, so a file of
    // two mechs gives its size as 252.
    b.str("BWD").u8(0).u32(static_cast<uint32_t>(52 + 100 * mechs.size())).u32(mechs.empty() ? 28 : 100);
    b.str("REV").u8(0).u32(12).str("1.22");
    b.str("DTBL").u32(28).zeros(20);
    for (const kit_group_mech &m : mechs) {
        b.str("GPS").u8(0).u32(100).u16(m.mek_id).u16(m.chassis_id);
        b.u8(m.file_index).u8(m.first).u8(m.side).u8(0);
        for (uint16_t v : m.skill) {
            b.u16(v);
        }
        b.zeros(6).u32(0x04000006);
        // Cut to 8 characters, so the ninth byte of the field stays a zero terminator.
        b.fixed(m.chassis.substr(0, 8), 9).fixed(m.loadout.substr(0, 8), 9);
        b.fixed(m.pilot, 22).fixed(m.text, 22).zeros(2);
    }
    return b.b;
}

std::vector<uint8_t> kit_msn_file(int count, int outcome, const std::vector<kit_objective> &rows)
{
    kit_bytes b;
    b.i32(0).i32(count).i32(0).i32(0).i32(outcome);
    for (const kit_objective &r : rows) {
        b.i32(r.status).i32(r.type).i32(0).i32(r.time).i32(0).fixed(r.text, 32);
    }
    // The rows must leave the size at 2516 or below, as the difference is unsigned: 20 + 48 x 52 =
    // 2516, so 48 rows fill the file.
    b.zeros(2516 - b.size());
    return b.b;
}

std::vector<uint8_t> kit_car_file(int mechs_direct, int mechs_total, int veh_direct, int veh_total, int shots,
                                  int hits, int friendly, int end_state)
{
    std::vector<uint8_t> b(80, 0);
    auto u16 = [&](size_t at, int v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    u16(7, mechs_direct);
    u16(0x13, shots);
    u16(0x15, hits);
    b[0x1D] = static_cast<uint8_t>(end_state);
    u16(0x1E, mechs_total);
    u16(0x34, friendly);
    u16(0x44, veh_direct);
    u16(0x4A, veh_total);
    return b;
}
