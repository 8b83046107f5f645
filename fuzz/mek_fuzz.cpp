// Fuzzes the MEK loadout reader: the input is one MEK file. A loadout that parses is named item by
// item, written back and read again, which must give the same loadout.
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "kit_mek.h"
#include "mek.h"

// Compares field by field instead of the whole structure, because list entries past the two counts
// carry no meaning and may differ after a round trip.
static bool same(const mek_loadout &a, const mek_loadout &b)
{
    if (memcmp(a.design, b.design, sizeof a.design) != 0 || a.nitems != b.nitems || a.nammo != b.nammo ||
        a.head_word != b.head_word || memcmp(a.name, b.name, sizeof a.name) != 0 ||
        memcmp(a.tail, b.tail, sizeof a.tail) != 0) {
        return false;
    }
    for (int l = 0; l < MEK_LOCATIONS; l++) {
        const mek_section &x = a.locations[l];
        const mek_section &y = b.locations[l];
        if (memcmp(x.values, y.values, sizeof x.values) != 0 ||
            memcmp(x.slots, y.slots, sizeof x.slots) != 0 || x.nslots != y.nslots || x.extra != y.extra) {
            return false;
        }
    }
    // The counts were found equal above, so one bound serves both lists.
    for (int i = 0; i < a.nitems + a.nammo; i++) {
        if (a.list[i].code != b.list[i].code || a.list[i].arg != b.list[i].arg) {
            return false;
        }
    }
    return true;
}

// Looks a code up three ways: with a buffer, with none at all, and as a weapon. Any 32-bit value
// may come in, and the first lookup must always give a terminated name.
static void name_item(uint32_t code)
{
    char buf[64];
    const char *name = mek_item_name(code, buf, sizeof buf);
    if (name == nullptr || strnlen(name, 256) == 256) {
        abort();
    }
    mek_item_name(code, nullptr, 0);
    mek_weapon_for(code);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mek_loadout in;
    if (mek_parse(data, size, &in) != 0) {
        return 0;
    }
    // The counts are checked before the loops below use their sum to index the list.
    if (in.nitems < 0 || in.nammo < 0 || in.nitems + in.nammo > MEK_MAX_ENTRIES ||
        strnlen(in.name, MEK_NAME_SIZE) == MEK_NAME_SIZE) {
        abort();
    }
    // Every slot is named, not just the first nslots, so unused slots must hold values that can be
    // looked up too.
    for (int l = 0; l < MEK_LOCATIONS; l++) {
        for (int s = 0; s < MEK_SLOTS; s++) {
            name_item(in.locations[l].slots[s]);
        }
    }
    for (int i = 0; i < in.nitems + in.nammo; i++) {
        name_item(in.list[i].code);
        name_item(in.list[i].arg);
    }
    // Room for the largest loadout the reader accepts, so a write that returns 0 cannot be blamed
    // on a short buffer.
    uint8_t file[MEK_FILE_MIN + MEK_ENTRY_SIZE * MEK_MAX_ENTRIES];
    size_t n = mek_write(&in, file, sizeof file);
    mek_loadout back;
    // The order matters: back is compared only once it has been parsed successfully.
    if (n == 0 || mek_parse(file, n, &back) != 0 || !same(in, back)) {
        abort(); // a loadout that was read writes a file that reads the same
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_mek_design d;
    d.name = "Kit Walker";
    kit_mek_set_armour(d, 20, 8, 12);
    kit_mek_add_weapon(d, 4, 401);
    kit_mek_add_weapon(d, 1, 2101);
    kit_mek_add_ammo(d, 1, 12101, 2101);
    // This ammunition refers to 1301, which is not among the weapons added above.
    kit_mek_add_ammo(d, 3, 11301, 1301);
    kit_mek_add_slot(d, 2, 5850);
    kit_mek_add_slot(d, 6, 5501);
    out.push_back({"loadout.mek", kit_mek(d)});
    kit_mek_design cut = d;
    cut.cut = 8;
    out.push_back({"lost-a-bin.mek", kit_mek(cut)});
    kit_mek_design empty;
    empty.name = std::string(50, 'n');
    out.push_back({"empty-long-name.mek", kit_mek(empty)});
    kit_mek_design lies = d;
    // The header claims 70 items although the design holds two weapons and two ammunition entries.
    lies.nitems = 70;
    out.push_back({"count-lies.mek", kit_mek(lies)});
}

FUZZ_SEEDS(seeds)
