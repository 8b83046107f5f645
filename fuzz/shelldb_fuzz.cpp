// Fuzzes the shell database reader: the bytes as a database file, opened, every entry copied out
// (unpacked where packed) and, as the shell does with pictures, decoded as PCX.
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "kit_shelldb.h"
#include "shelldb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_write_tmp("shelldb.kz7", data, size);
    if (path.empty()) {
        return 0;
    }
    shelldb db;
    if (shelldb_open(path.c_str(), &db) == 0) {
        // Entries may declare up to 64 MiB each; a handful keeps every run quick.
        int n = db.count < 16 ? db.count : 16;
        for (int i = 0; i < n; i++) {
            (void)shelldb_is_compressed(&db, i);
            uint8_t *entry = nullptr;
            int len = shelldb_entry(&db, i, &entry);
            if (len >= 0) {
                shell_image im;
                if (shell_pcx(entry, static_cast<size_t>(len), &im, nullptr) == 0) {
                    shell_image_free(&im);
                }
            }
            free(entry);
        }
        shelldb_close(&db);
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    auto text = [](const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    std::vector<uint8_t> pattern = fuzz_pattern(600);
    std::vector<uint8_t> pcx = kit_pcx(fuzz_pcx_picture(13, 5));
    out.push_back({"plain-and-packed", kit_shelldb({text("hello"), kit_shelldb_packed(pattern), {}})});
    out.push_back({"packed-picture", kit_shelldb({kit_shelldb_packed(pcx), pcx})});
    out.push_back(
        {"short-packed", kit_shelldb({kit_shelldb_packed(text("abc"), 300), text("RIFF0000WAVE")})});
}

FUZZ_SEEDS(seeds)
