// Fuzzes the ISO 9660 image reader of the data roots: the input's first line names the directory of the
// image to use as a root (empty: the image's root), its second line the file to read, and the rest is
// the image from its sector 16 (the volume descriptors) on; the 16 sectors of the system area before
// it, which nothing reads, are added as zeros.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datapath.h"
#include "fuzz_common.h"
#include "kit_fs.h"
#include "kit_iso.h"

enum { LINE_MAX = 300 };

// The next line of the input at *at (without its LF); false when there is none.
static bool next_line(const uint8_t *data, size_t size, size_t *at, std::string *out)
{
    size_t left = size - *at;
    const void *nl = memchr(data + *at, '\n', left < LINE_MAX ? left : LINE_MAX);
    if (nl == nullptr) {
        return false;
    }
    size_t end = static_cast<size_t>(static_cast<const uint8_t *>(nl) - data);
    out->assign(reinterpret_cast<const char *>(data + *at), end - *at);
    *at = end + 1;
    return out->find('\0') == std::string::npos;
}

static void read_through_roots(const std::string &rel)
{
    uint8_t *file = nullptr;
    size_t len = 0;
    if (dp_read_file(rel.c_str(), &file, &len) == 0) {
        if (file == nullptr) {
            abort();
        }
        volatile uint8_t last = len > 0 ? file[len - 1] : 0; // every byte is there to read
        (void)last;
    } else if (file != nullptr || len != 0) {
        abort();
    }
    free(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    std::string subdir, rel;
    if (!next_line(data, size, &at, &subdir) || !next_line(data, size, &at, &rel)) {
        return 0;
    }
    std::vector<uint8_t> image(DP_ISO_PVD_AT, 0);
    image.insert(image.end(), data + at, data + size);
    std::string path = fuzz_write_tmp("disc.iso", image.data(), image.size());
    if (path.empty()) {
        return 0;
    }
    dp_clear_roots();
    if (dp_add_iso_root(path.c_str(), subdir.empty() ? nullptr : subdir.c_str()) == 0) {
        read_through_roots(rel);
    }
    if (dp_add_iso_root(path.c_str(), nullptr) == 0) {
        read_through_roots(rel);
        read_through_roots(subdir + "/" + rel);
    }
    dp_clear_roots();
    return 0;
}

static std::vector<uint8_t> seed_of(const std::string &subdir, const std::string &rel,
                                    const std::vector<uint8_t> &image)
{
    std::string head = subdir + "\n" + rel + "\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    if (image.size() > DP_ISO_PVD_AT) {
        out.insert(out.end(), image.begin() + DP_ISO_PVD_AT, image.end());
    }
    return out;
}

// Images the kit writes by hand: a file in three sections out of order on disk, and one whose chain of
// sections is left open.
static void section_seeds(fuzz_seed_list &out)
{
    std::string image = fuzz_tmpdir() + "/sections.iso";
    const std::string sector(DP_ISO_SECTOR, 's');
    const std::vector<kit_iso_file> sets[] = {
        {{"SPLIT.DAT;1", {{22, sector}, {19, sector}, {21, "tail"}}}, {"AFTER.DAT;1", {{23, "after"}}}},
        {{"OPEN.DAT;1", {{19, sector}, {20, "end"}}, true}, {"NEXT.DAT;1", {{21, "next"}}}},
    };
    const char *const names[] = {"sections", "open-sections"};
    const char *const files[] = {"SPLIT.DAT", "OPEN.DAT"};
    for (size_t i = 0; i < 2; i++) {
        if (kit_iso_write(image, sets[i])) {
            out.push_back({std::string(names[i]) + ".iso", seed_of("", files[i], kit_read_file(image))});
        }
    }
}

static void seeds(fuzz_seed_list &out)
{
    section_seeds(out);
    if (!kit_have_tool("xorriso")) {
        fprintf(stderr, "fuzz: xorriso is missing; the image seeds need it\n");
        return;
    }
    std::string tree = fuzz_tmpdir() + "/tree";
    kit_write_file(tree + "/VKR/MISSION/M01.BWD", std::string("BWD mission bytes"));
    kit_write_file(tree + "/VKR/MEK/KA00STD.MEK", std::vector<uint8_t>(394, 3));
    kit_write_file(tree + "/README", std::string(""));
    kit_write_file(tree + "/Mixed/Case/Deep.txt", std::string("deep"));
    for (int i = 0; i < 100; i++) {
        char name[32];
        snprintf(name, sizeof name, "/BIG/F%03d.DAT", i);
        kit_write_file(tree + name, std::string(static_cast<size_t>(i), 'x'));
    }
    struct variant {
        const char *name, *options, *subdir, *rel;
    };
    static const variant variants[] = {
        {"plain", "-no-pad", "VKR", "MISSION/M01.BWD"},
        {"unversioned", "-no-pad -N", "", "vkr\\mek\\ka00std.mek"},
        {"lower-case", "-no-pad -d -N -allow-lowercase", "Mixed", "C:case/./deep.txt"},
        {"big-folder", "-no-pad", "BIG", "F099.DAT"},
        {"empty-file", "-no-pad", "", "README"},
    };
    std::string image = fuzz_tmpdir() + "/seed.iso";
    for (const variant &v : variants) {
        if (!kit_iso_make(tree, image, v.options)) {
            continue;
        }
        out.push_back({std::string(v.name) + ".iso", seed_of(v.subdir, v.rel, kit_read_file(image))});
    }
    struct damage {
        const char *name;
        kit_iso_damage_kind kind;
        const char *path;
    };
    static const damage damages[] = {
        {"short-record", KIT_ISO_SHORT_RECORD, "VKR/MISSION/M01.BWD"},
        {"crossing-record", KIT_ISO_CROSSING_RECORD, "BIG"},
        {"extent-past-end", KIT_ISO_EXTENT_PAST_END, "VKR/MISSION/M01.BWD"},
        {"size-past-end", KIT_ISO_SIZE_PAST_END, "VKR/MISSION/M01.BWD"},
        {"pvd-type", KIT_ISO_PVD_TYPE, ""},
    };
    for (const damage &d : damages) {
        if (kit_iso_make(tree, image, "-no-pad") && kit_iso_damage(image, d.kind, d.path)) {
            out.push_back(
                {std::string(d.name) + ".iso", seed_of("VKR", "MISSION/M01.BWD", kit_read_file(image))});
        }
    }
}

FUZZ_SEEDS(seeds)
