// Fuzzes the PRJ archive reader. The input is a whole archive file, opened, its directory walked and
// every record read by id and by name; or a record set (see fuzz_common.h), built into an archive by
// the kit's writer, which must open and give back every record as written.
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "kit_game.h"
#include "kit_mission.h"
#include "kit_prj.h"
#include "prj.h"

enum {
    READS_MAX = 256, // records read by id in one run
    NAMES_MAX = 64,  // names of one type looked up
    ID_SCAN = 256,   // ids of each type read in order (those named in SYMB are read too)
};

// A loose-file reader that serves every name with a small BWD head.
static int loose_reader(const char *name, uint8_t **data, size_t *size)
{
    (void)name;
    static const uint8_t head[12] = {'B', 'W', 'D', 0, 12, 0, 0, 0, 0, 0, 0, 0};
    *data = static_cast<uint8_t *>(malloc(sizeof head));
    if (*data == nullptr) {
        return -1;
    }
    memcpy(*data, head, sizeof head);
    *size = sizeof head;
    return 0;
}

// Reads one record by type index and id, when it has one.
static void read_id(prj_archive *a, int t, int id, int *reads)
{
    if (*reads >= READS_MAX || prj_record_size(a, t, id) == 0) {
        return;
    }
    prj_record rec;
    if (prj_read(a, t, id, &rec) == PRJ_OK) {
        prj_decode_text(rec.data, static_cast<size_t>(rec.size));
    } else if (rec.data != nullptr || rec.size != 0) {
        abort(); // a failed read hands out nothing
    }
    prj_record_free(&rec);
    (*reads)++;
}

static void walk(prj_archive *a)
{
    int reads = 0;
    int types = prj_type_count(a);
    for (int t = -1; t <= types; t++) {
        const char *tag = prj_type_tag(a, t);
        if (tag != nullptr && tag[0] != '\0' && prj_find_type(a, tag) < 0) {
            abort(); // a type's own tag must find a type
        }
        for (int id = -1; id < ID_SCAN; id++) {
            read_id(a, t, id, &reads);
        }
        int names = prj_symbol_count(a, t);
        for (int n = -1; n <= names && n < NAMES_MAX; n++) {
            const char *name = prj_symbol_name(a, t, n);
            int id = prj_symbol_id(a, t, n);
            if (id >= ID_SCAN) {
                read_id(a, t, id, &reads);
            }
            if (name == nullptr || tag == nullptr) {
                continue;
            }
            (void)prj_find_id(a, t, name);
            prj_record rec;
            prj_read_named(a, tag, name, &rec);
            prj_record_free(&rec);
        }
    }
    prj_record rec;
    prj_read_named(a, "BWD", "NOSUCHFILE", &rec);
    prj_record_free(&rec);
}

// The archive the kit writes from records reads back: each type's last record
// of an id (the index keeps the last) with its name and payload.
static void round_trip(const std::vector<fuzz_record> &records, prj_archive *a)
{
    bool any = false;
    for (const fuzz_record &r : records) {
        any = any || r.tag != "FILE";
    }
    if (a == nullptr) {
        if (any) {
            abort(); // an archive with a type opens
        }
        return;
    }
    for (int t = 0; t < prj_type_count(a); t++) {
        std::string tag = prj_type_tag(a, t);
        if (tag == "FREE") {
            continue;
        }
        for (size_t i = 0; i < records.size(); i++) {
            const fuzz_record &r = records[i];
            int id = r.id < 65534 ? r.id : 65534;
            bool last = true;
            for (size_t j = i + 1; j < records.size(); j++) {
                last = last &&
                       !(records[j].tag == r.tag && (records[j].id < 65534 ? records[j].id : 65534) == id);
            }
            if (r.tag != tag || id == 0 || !last) {
                continue;
            }
            prj_record rec;
            if (prj_read(a, t, id, &rec) != PRJ_OK || rec.size != r.payload.size() ||
                (rec.size > 0 && memcmp(rec.data, r.payload.data(), r.payload.size()) != 0) ||
                r.name != rec.name) {
                abort();
            }
            prj_record_free(&rec);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<fuzz_record> records;
    if (size >= 3 && memcmp(data, "@@ ", 3) == 0) {
        prj_archive *a = fuzz_records_open(data, size, &records);
        if (!records.empty()) {
            round_trip(records, a);
        }
        prj_close(a);
        return 0;
    }
    std::string path = fuzz_write_tmp("fuzz.prj", data, size);
    if (path.empty()) {
        return 0;
    }
    prj_set_loose_reader(loose_reader);
    char err[PRJ_ERRLEN];
    prj_archive *a = prj_open(path.c_str(), err, sizeof err);
    if (a != nullptr) {
        walk(a);
        prj_close(a);
    } else if (strnlen(err, sizeof err) == sizeof err) {
        abort(); // the message is always terminated
    }
    return 0;
}

// A small archive of every kind of entry: named and unnamed records, a free
// marker, a SYMB block that lists fewer names than it holds, an empty type.
static kit_prj_archive small_archive()
{
    kit_prj_archive a;
    kit_prj_type poly;
    poly.tag = "POLY";
    poly.records.push_back(kit_prj_rec(1, "KBOX", std::vector<uint8_t>(40, 7), ".WTB"));
    poly.records.push_back(kit_prj_rec(3, "KTRI", std::vector<uint8_t>(12, 1), ".WTB"));
    kit_prj_record hidden = kit_prj_rec(4, "HIDDEN", {1, 2, 3});
    hidden.named = false;
    poly.records.push_back(hidden);
    a.types.push_back(poly);
    kit_prj_type bwd;
    bwd.tag = "BWD";
    bwd.records.push_back(kit_prj_rec(2, "KMISSION", {'B', 'W', 'D', 0, 12, 0, 0, 0, 0, 0, 0, 0}, ".BWD"));
    bwd.symb_second = 0;
    a.types.push_back(bwd);
    kit_prj_type free_marker;
    free_marker.tag = "FREE";
    a.types.push_back(free_marker);
    kit_prj_type snds;
    snds.tag = "SNDS";
    snds.records.push_back(kit_prj_rec(1, "KBEEP", std::vector<uint8_t>(20, 128)));
    a.types.push_back(snds);
    kit_prj_type empty;
    empty.tag = "MEK";
    a.types.push_back(empty);
    return a;
}

static void seeds(fuzz_seed_list &out)
{
    kit_prj_archive mission;
    kit_mission_add_standard(mission);
    out.push_back({"mission.prj", kit_prj_build(mission)});
    out.push_back({"game.prj", kit_prj_build(kit_game_archive(kit_game_standard()))});
    out.push_back({"mission.rec", fuzz_records_bytes(fuzz_records_from_kit(mission))});

    kit_prj_archive small = small_archive();
    kit_prj_layout layout;
    std::vector<uint8_t> bytes = kit_prj_build(small, &layout);
    out.push_back({"small.prj", bytes});
    struct damage {
        const char *name;
        kit_prj_damage_kind kind;
        int type, record;
        uint32_t value;
    };
    static const damage damages[] = {
        {"size-field", KIT_PRJ_SIZE_FIELD_PLUS_ONE, 0, 0, 0},
        {"type-count", KIT_PRJ_TYPE_COUNT, 0, 0, 256},
        {"indx-count", KIT_PRJ_INDX_COUNT_OVERFLOW, 0, 0, 0},
        {"symb-count", KIT_PRJ_SYMB_COUNT_OVERFLOW, 0, 0, 0},
        {"block-tag", KIT_PRJ_BLOCK_TAG, 3, 0, 0},
        {"indx-size", KIT_PRJ_INDX_SIZE, 0, 0, 61},
        {"indx-offset", KIT_PRJ_INDX_OFFSET, 0, 1, 0x7FFFFF00u},
        {"record-magic", KIT_PRJ_RECORD_MAGIC, 0, 0, 0},
        {"record-size", KIT_PRJ_RECORD_SIZE_FIELD, 1, 0, 0},
        {"record-tag", KIT_PRJ_RECORD_TAG, 3, 0, 0},
        {"record-id", KIT_PRJ_RECORD_ID, 0, 1, 0},
        {"payload-byte", KIT_PRJ_PAYLOAD_BYTE, 0, 0, 5},
    };
    for (const damage &d : damages) {
        std::vector<uint8_t> b = bytes;
        kit_prj_damage(b, layout, d.kind, d.type, d.record, d.value);
        out.push_back({std::string("small-") + d.name + ".prj", b});
    }
}

FUZZ_SEEDS(seeds)
