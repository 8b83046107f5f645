// kit_mtbl -- writes MTBL mission-logic chunk payloads for tests, from a description of the table and its nodes.
#include "kit_mtbl.h"

// Serialises a mission table: kit_mtbl writes the 30-byte head, then calls node_bytes for each
// node in order, so two nodes give 30 + 2 * 151 = 332 bytes.
static void node_bytes(kit_bytes &b, const kit_mtbl_node &n)
{
    b.u32(n.kind).u8(static_cast<uint8_t>(n.shown)).u8(0).u8(n.mode).zeros(3);
    // The conditions fill a fixed 32 bytes from offset 10. Unused places are zeros, whose zero
    // first byte ends the list, and conditions past the eighth are dropped.
    for (size_t i = 0; i < 8; i++) {
        if (i < n.conds.size()) {
            const kit_mtbl_cond &c = n.conds[i];
            b.u8(static_cast<uint8_t>(c.how)).u8(c.entry).u8(c.table).u8(0);
        } else {
            b.zeros(4);
        }
    }
    b.i32(n.time_limit).u8(n.objective_type).u8(static_cast<uint8_t>(n.required));
    b.u8(n.assign_count).u8(n.side_mode).zeros(2);
    b.fixed(n.ok_clip, 9).zeros(2).fixed(n.fail_clip, 9);
    b.i16(n.start_record).fixed(n.target, 9).i16(n.ref_table).i16(n.ref_entry);
    b.fixed(n.text, 60).zeros(4);
}

kit_bytes kit_mtbl(const kit_mtbl_table &t)
{
    kit_bytes b;
    b.i32(t.number).i32(t.time_limit).zeros(2).fixed(t.win_clip, 9).zeros(2).fixed(t.lose_clip, 9);
    for (const kit_mtbl_node &n : t.nodes) {
        node_bytes(b, n);
    }
    return b;
}
