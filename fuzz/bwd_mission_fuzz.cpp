// Fuzzes the mission loader: the input is a record set (see fuzz_common.h) whose first record is the
// mission file; the others are the archive's records and the loose files under the data root that its
// includes may name. The loaded mission's files, nav points and texts are read back.
#include <cstdlib>
#include <cstring>

#include "bwd.h"
#include "fuzz_common.h"
#include "kit_bwd.h"
#include "kit_mission.h"
#include "prj.h"

// The mission's name: the first record's, a loose file's without its folder and ".BWD".
static std::string mission_name(const fuzz_record &r)
{
    if (r.tag != "FILE") {
        return r.name;
    }
    std::string n =
        r.name.substr(r.name.find_last_of("/\\") == std::string::npos ? 0 : r.name.find_last_of("/\\") + 1);
    size_t dot = n.find('.');
    return dot == std::string::npos ? n : n.substr(0, dot);
}

static void check(const bwd_mission &m)
{
    if (m.nfiles < 1 || m.nmissing < 0 || m.nmissing > BWD_MAX_MISSING || m.nnavs < 0 ||
        (m.nnavs > 0 && m.navs == nullptr)) {
        abort();
    }
    for (int i = 0; i < m.nfiles; i++) {
        const bwd_file &f = m.files[i];
        if (strnlen(f.name, sizeof f.name) == sizeof f.name || f.nchunks < 0) {
            abort();
        }
        for (int c = 0; c < f.nchunks; c++) {
            const bwd_chunk &ch = f.chunks[c];
            if (ch.data < f.buf || ch.len > f.size ||
                static_cast<uint64_t>(ch.data - f.buf) > f.size - ch.len) {
                abort(); // every chunk lies in its file's buffer
            }
        }
    }
    for (int i = 0; i < m.nmissing; i++) {
        if (strnlen(m.missing[i], sizeof m.missing[i]) == sizeof m.missing[i]) {
            abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<fuzz_record> records;
    prj_archive *archive = fuzz_records_open(data, size, &records);
    if (archive == nullptr) {
        return 0;
    }
    std::string name = mission_name(records[0]);
    bwd_mission m;
    if (bwd_mission_load(archive, name.c_str(), &m) == 0) {
        check(m);
        char *all = bwd_mission_text(&m, nullptr);
        char *some = bwd_mission_text(&m, "1");
        if (all == nullptr || some == nullptr || strlen(some) > strlen(all)) {
            abort();
        }
        free(all);
        free(some);
    } else if (m.files != nullptr || m.nfiles != 0 || m.navs != nullptr) {
        abort(); // a failed load holds nothing
    }
    bwd_mission_free(&m);
    prj_close(archive);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_prj_archive archive;
    kit_mission_add_standard(archive);
    out.push_back({"standard.rec", fuzz_records_first(archive, "BWD", "KMSNSCN1")});

    // Includes of every kind: by name, by archive id, loose only, missing, a folder.
    kit_bwd mission;
    mission.chunk("INCL", kit_bwd_incl(0xFFFF, "KNAV1"))
        .chunk("INCL", kit_bwd_incl(2, "KNAV2"))
        .chunk("INCL", kit_bwd_incl(0xFFFE, "KLOOSE"))
        .chunk("INCL", kit_bwd_incl(0xFFFF, "KMISSING"))
        .chunk("INCL", kit_bwd_incl(9, "KNOTHERE"))
        .chunk("INCL", kit_bwd_incl(0xFFFF, "KMISN1"))
        .chunk("MUSI", kit_bwd_musi("Track12"))
        .chunk("CLIM", kit_bwd_clim(7))
        .chunk("ORDR", kit_bwd_ordr("Reach nav alpha."));
    kit_bwd nav1, nav2, loose;
    nav1.chunk("NAVP", kit_bwd_navp(100, 0, 200, 0, 10, "alpha")).chunk("ORDR", kit_bwd_ordr("one"));
    nav2.chunk("NAVP", kit_bwd_navp(-100, 5, 0, 45 << 16, 0, "beta"))
        .chunk("INCL", kit_bwd_incl(0xFFFF, "KMISN1"));
    loose.chunk("NAVP", kit_bwd_navp(0, 0, 0, 0, 0, "loose")).chunk("INCL", kit_bwd_incl(0xFFFE, "KLOOSE"));
    std::vector<fuzz_record> set = {
        {"BWD", 1, "KMISN1", mission.file()},
        {"BWD", 2, "KNAV2", nav2.file()},
        {"BWD", 3, "KNAV1", nav1.file()},
        {"FILE", 0, "KLOOSE.BWD", loose.file()},
        {"FILE", 0, "kmissing.bwd", {'B', 'W', 'D', 0, 13, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    out.push_back({"includes.rec", fuzz_records_bytes(set)});
    std::vector<fuzz_record> loose_only = {{"FILE", 0, "KMISN1.BWD", mission.file()},
                                           {"BWD", 3, "KNAV1", nav1.file()}};
    out.push_back({"loose-mission.rec", fuzz_records_bytes(loose_only)});
}

FUZZ_SEEDS(seeds)
