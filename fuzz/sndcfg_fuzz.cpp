// Fuzzes the KZ7SND.CFG reader and patcher: the input is the file. Read, it keeps at most the record's 64
// bytes over the defaults; patched, every byte outside the patched fields stays and the fields hold the
// values written, and the file reads back whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "kit_fs.h"
#include "sndcfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_write_tmp("KZ7SND.CFG", data, size);
    if (path.empty()) {
        return 0;
    }
    snd_options o;
    if (sndcfg_read(path.c_str(), &o) != 0 || o.len != (size < SNDCFG_BYTES ? size : SNDCFG_BYTES)) {
        abort(); // the file is there: its first bytes, at most the record
    }
    if (memcmp(o.bytes, data, o.len) != 0) {
        abort();
    }
    // The menu's two patches: the volumes, then the detail switches.
    const int off[8] = {12, 4, 8, 20, 24, 28, 32, 36};
    const int32_t val[8] = {65536, 0, -5, 1, 0, 1, 0, 1};
    if (sndcfg_patch(path.c_str(), off, val, 8) != 0) {
        abort(); // the folder is writable
    }
    std::vector<uint8_t> got = kit_read_file(path);
    const size_t kept = size < SNDCFG_MAX ? size : SNDCFG_MAX;
    if (got.size() != (kept > SNDCFG_BYTES ? kept : SNDCFG_BYTES)) {
        abort();
    }
    for (size_t i = 0; i < got.size(); i++) {
        const bool patched = i >= 4 && i < 16 ? true : i >= 20 && i < 40;
        if (!patched && i < kept && got[i] != data[i]) {
            abort(); // a byte of the old file outside the patched fields changed
        }
    }
    if (sndcfg_read(path.c_str(), &o) != 0 || !sndcfg_complete(&o, SNDCFG_NEED_SHELL)) {
        abort(); // a patched file is a whole record for every reader
    }
    for (int i = 0; i < 8; i++) {
        if (sndcfg_get(&o, off[i]) != val[i]) {
            abort();
        }
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    snd_options d;
    sndcfg_defaults(&d);
    std::vector<uint8_t> whole(d.bytes, d.bytes + SNDCFG_BYTES);
    out.push_back({"defaults.cfg", whole});
    out.push_back({"volumes16.cfg", std::vector<uint8_t>(whole.begin(), whole.begin() + 16)});
    out.push_back({"combat40.cfg", std::vector<uint8_t>(whole.begin(), whole.begin() + 40)});
    out.push_back({"host60.cfg", std::vector<uint8_t>(whole.begin(), whole.begin() + 60)});
    std::vector<uint8_t> longer = whole;
    longer.resize(100, 0x5a);
    out.push_back({"longer.cfg", longer});
    out.push_back({"empty.cfg", {}});
}
FUZZ_SEEDS(seeds)
