// Fuzzes the shell database reader: the bytes as a database file, opened, every entry copied out
// (unpacked where packed) and, as the shell does with pictures, decoded as PCX.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "shelldb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path;
    if (path.empty()) {
        const char *dir = getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/shelldb_fuzz-" + std::to_string(getpid()) + ".kz7";
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    size_t written = fwrite(data, 1, size, f);
    fclose(f);
    if (written != size) {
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
