// fuzz_common -- what the fuzz targets share: seed corpora written with the test kit, temporary files, and
// record sets (an archive's records and loose files packed into one input).
//
// A target defines LLVMFuzzerTestOneInput and names its seed writer with
// FUZZ_SEEDS(fn). Run with KZ7_FUZZ_SEEDS set to a folder, the target writes
// the seeds there and exits instead of fuzzing; scripts/fuzz does so before
// every run. Temporary files live in one folder per process under TMPDIR.
//
// A record set is the input of the readers that take a PRJ archive and the
// data roots (the mission loader, unit models, world blocks). It is text-led
// so that mutations keep its shape: every record starts with a head line
//   "@@ TAG ID NAME\n"
// and its payload runs to the next "\n@@ " or the end of the input. TAG "FILE"
// names a loose file under the data root (NAME a relative path, "MEK/X.MEK");
// any other TAG is a PRJ type and ID, NAME its record's id and name. The
// archive is built with the kit's writer, so every size and checksum is right
// and the fuzzer's mutations reach the payloads' readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit_prj.h"
#include "kit_shelldb.h"
#include "kit_shp.h"

struct prj_archive;

struct fuzz_seed {
    std::string name; // file name inside the seed folder
    std::vector<uint8_t> bytes;
};
typedef std::vector<fuzz_seed> fuzz_seed_list;
typedef void (*fuzz_seed_fn)(fuzz_seed_list &out);

// The target's set-up (LLVMFuzzerInitialize): writes the seeds and exits when
// KZ7_FUZZ_SEEDS is set; otherwise returns 0.
int fuzz_initialize(fuzz_seed_fn seeds);
#define FUZZ_SEEDS(fn)                                                                                       \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                     \
    {                                                                                                        \
        return fuzz_initialize(fn);                                                                          \
    }

// The process's temporary folder (made on first use).
const std::string &fuzz_tmpdir();
// Writes the bytes as the whole file name inside fuzz_tmpdir(): its path, or
// "" when it cannot be written.
std::string fuzz_write_tmp(const char *name, const void *data, size_t len);

// Copies bytes into a heap block of exactly that size, so that AddressSanitizer
// sees a read one byte past the end of a part of the input. Freed by the destructor.
struct fuzz_exact {
    uint8_t *data = nullptr;
    size_t size = 0;
    fuzz_exact(const void *p, size_t n);
    ~fuzz_exact();
    fuzz_exact(const fuzz_exact &) = delete;
    fuzz_exact &operator=(const fuzz_exact &) = delete;
};

// Seed material: n bytes of a repeating pattern with some long runs, and a
// w x h picture of a few colours with a full palette.
std::vector<uint8_t> fuzz_pattern(size_t n);
kit_pcx_image fuzz_pcx_picture(int w, int h);
// A 9 x 4 sprite at (-3, 2) with clear pixels, runs and literals.
kit_shp_image fuzz_shp_sprite();

// Record sets.
struct fuzz_record {
    std::string tag; // PRJ type tag (1 to 4 characters), or "FILE"
    uint16_t id = 0; // record id (ignored for FILE)
    std::string name;
    std::vector<uint8_t> payload;
};

// Splits an input into records; heads that do not parse are skipped with their payload.
std::vector<fuzz_record> fuzz_records_parse(const uint8_t *data, size_t size);
// The input bytes of records (the inverse of fuzz_records_parse).
std::vector<uint8_t> fuzz_records_bytes(const std::vector<fuzz_record> &records);
// The records of an archive description, type by type in description order.
std::vector<fuzz_record> fuzz_records_from_kit(const kit_prj_archive &archive);
// The input bytes of an archive description's records with the record of tag
// and name moved to the front (the file a target reads first).
std::vector<uint8_t> fuzz_records_first(const kit_prj_archive &archive, const char *tag,
                                        const std::string &name);

// Writes the archive of the non-FILE records (fuzz_tmpdir()/KZ7.PRJ) and the
// FILE records under the data root (fuzz_tmpdir()/root, the only data root
// from the first call on; the loose files of the previous call are removed).
// The archive's path, or "" when nothing could be written.
std::string fuzz_records_install(const std::vector<fuzz_record> &records);
// Parses an input into records, installs them and opens the archive: the
// archive (prj_close frees it) with the records in *records, or null when the
// input holds no record or the archive does not open.
prj_archive *fuzz_records_open(const uint8_t *data, size_t size, std::vector<fuzz_record> *records);

// A small generator for the choices a target makes from its input (times,
// callbacks' answers), so that every run of one input does the same.
struct fuzz_rng {
    uint64_t state;
    explicit fuzz_rng(const uint8_t *data, size_t size);
    uint32_t next();
    // 0..n-1 (n > 0).
    uint32_t below(uint32_t n) { return next() % n; }
};
