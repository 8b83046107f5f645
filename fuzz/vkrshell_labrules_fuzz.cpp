// Fuzzes the design lab's rules on designs read from MEK files: the input is a script of edits (its first
// 24 bytes) and a MEK file (the rest). The breakdowns are taken, an edit starts and every scripted
// operation runs; the edit must keep its lists within their bounds, and the dump's names must stay short.
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "kit_mek.h"
#include "mek.h"
#include "vkrshell_internal.h"

// Runs the design lab's edit operations on a parsed MEK design under a byte script and checks the
// shared edit state gl_E after the start and after each operation. The input's first SCRIPT_BYTES
// are operation and argument pairs, and the rest is the MEK file. A short input or a refused file
// ends the run early, since ed_start needs a parsed design. The seeds join a fixed script with a
// built design.
enum { SCRIPT_BYTES = 24 };

// Aborts when a count in gl_E is negative or past its bound. Items and ammunition share one list,
// so their sum is what must fit MEK_MAX_ENTRIES.
static void check_edit(void)
{
    const mek_loadout &d = gl_E.d;
    if (gl_E.nun < 0 || gl_E.nun > GL_UNASSIGNED_MAX || d.nitems < 0 || d.nammo < 0 ||
        d.nitems + d.nammo > MEK_MAX_ENTRIES || gl_E.armor_half < 0 || gl_E.equip_mass < 0) {
        abort();
    }
    for (const mek_section &s : d.locations) {
        if (s.nslots > MEK_SLOTS) {
            abort();
        }
    }
    char buf[GL_ITEM_NAME_SIZE];
    for (int i = 0; i < gl_E.nun; i++) {
        // strnlen returns the full size only when no terminator lies within the buffer.
        if (strnlen(gl_item_name(gl_E.un[i], buf), GL_ITEM_NAME_SIZE) >= GL_ITEM_NAME_SIZE) {
            abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < SCRIPT_BYTES) {
        return 0;
    }
    mek_loadout m;
    if (mek_parse(data + SCRIPT_BYTES, size - SCRIPT_BYTES, &m) != 0) {
        return 0;
    }
    mass_record r;
    mek_masses(&m, &r);
    gl_masses(&m, &r);
    char buf[GL_ITEM_NAME_SIZE];
    for (int i = 0; i < m.nitems + m.nammo; i++) {
        gl_item_name(static_cast<int32_t>(m.list[i].code), buf);
        gl_item_name(m.list[i].code, buf);
    }
    ed_start(&m);
    check_edit();
    // Two bytes make one operation, so 24 script bytes give 12 operations on the same edit.
    for (int i = 0; i + 1 < SCRIPT_BYTES; i += 2) {
        uint8_t op = data[i], arg = data[i + 1];
        gl_E.armor_sec = arg % 8;
        gl_E.crit_sec = (arg >> 3) % 8;
        // The selections start at -1, one below the first index: this one spans -1 to 34, the
        // weapon -1 to 14.
        gl_E.sel_table = arg % 36 - 1;
        gl_E.sel_weapon = arg % 16 - 1;
        gl_E.sel_un = ed_unassigned_distinct(arg % 8);
        // The top bit of op picks the wide argument range. With arg 0x85 the operation gets 1 (133
        // % 12) when the bit is set, 1 (133 & 1) when it is clear, and a last argument of 1 either
        // way.
        ed_op(op % GL_OP_COUNT, op & 0x80 ? arg % 12 : arg & 1, arg >> 7);
        check_edit();
        gl_ed_masses(&r);
        ed_factor();
        ed_check();
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    const uint8_t script[SCRIPT_BYTES] = {0, 1, 2, 0, 3, 0, 4, 0, 6, 2, 9, 0, 12, 3, 14, 5, 16, 1, 18, 0, 20, 4, 21, 9};
    kit_mek_design d;
    d.design[0] = 50;
    d.design[1] = 5;
    d.design[3] = 24;
    kit_mek_set_armour(d, 12, 6, 10);
    for (int l = 0; l < 8; l++) {
        for (int i = 0; i < 6; i++) {
            kit_mek_add_slot(d, l, 0);
        }
    }
    kit_mek_add_weapon(d, 4, 1201);
    kit_mek_add_ammo(d, 1, 11201, 1201);
    kit_mek_add_slot(d, 1, 5850);
    kit_mek_add_slot(d, 2, 6001);
    kit_mek_add_slot(d, 2, 6001);
    kit_mek_add_slot(d, 5, 5402);
    std::vector<uint8_t> bytes(script, script + SCRIPT_BYTES);
    std::vector<uint8_t> file = kit_mek(d);
    bytes.insert(bytes.end(), file.begin(), file.end());
    out.push_back({"design.bin", bytes});
    kit_mek_design full = d;
    full.design[3] = 400;
    // The copy brought the first design's weapon and ammunition along; they go before the 14 new
    // weapons are added.
    full.items.clear();
    full.ammo.clear();
    for (int i = 0; i < 14; i++) {
        kit_mek_add_weapon(full, -1, 1201 + i);
    }
    bytes.assign(script, script + SCRIPT_BYTES);
    file = kit_mek(full);
    bytes.insert(bytes.end(), file.begin(), file.end());
    out.push_back({"many-sinks.bin", bytes});
}

FUZZ_SEEDS(seeds)
