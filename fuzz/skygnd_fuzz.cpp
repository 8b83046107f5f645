// Fuzzes the sky and ground file readers: the input's first line is the mission code, the rest the
// file, read both as the tiling file and as SKYGND.PAR.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "skygnd.h"

// Splits the input at its first newline into a mission code and file contents, then passes the
// same temporary file to both readers. The tiling result is not judged, so that reader is only
// exercised; the parameter reader must set found to 1 whenever it returns 0. Seeds follow the same
// layout, code line first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Looks at no more than 32 bytes, so a code has at most 31 characters; input without a newline
    // there is skipped.
    const void *nl = memchr(data, '\n', size < 32 ? size : 32);
    if (nl == nullptr) {
        return 0;
    }
    size_t code_len = static_cast<size_t>(static_cast<const uint8_t *>(nl) - data);
    std::string mission(reinterpret_cast<const char *>(data), code_len);
    // The readers take the code as a C string, which would end early at an embedded zero byte.
    if (mission.find('\0') != std::string::npos) {
        return 0;
    }
    // Cannot underflow, since the newline lies inside the input: "M1A2" and its newline alone give
    // 5 - 4 - 1 = 0, an empty file.
    std::string path = fuzz_write_tmp("skygnd.par", data + code_len + 1, size - code_len - 1);
    if (path.empty()) {
        return 0;
    }
    skygnd_tiles tiles;
    skygnd_defaults(&tiles);
    skygnd_lookup(path.c_str(), mission.c_str(), &tiles);
    skygnd_params params;
    if (skygnd_qv_lookup(path.c_str(), mission.c_str(), &params) == 0 && params.found != 1) {
        abort();
    }
    return 0;
}

static std::vector<uint8_t> text(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

static void seeds(fuzz_seed_list &out)
{
    const std::string full =
        "mission=M1A2 globalintensity=7 tile_ground=256 grounddelta=1.5 ground_max=1000 shadowtable=3 "
        "gclip=1,2,3 amb=10,20,30 wa=200,190,180,P,0.5,-1,0.25 wb=50,60,70,D,1,0,0 fog=90,100,110 "
        "density=0.1,0.2,3.5 sky=1,2,3 skyAnim=181,362\n";
    out.push_back({"full.par", text("M1A2\n# lights per mission\nmission=OTHR globalintensity=1\n" + full)});
    // The code and the file differ in letter case, and the mission appears twice, the second time
    // with no fields.
    out.push_back({"partial.par", text("abcd\nmission=ABCD globalintensity=4 tile_ground=512 grounddelta=2 "
                                       "ground_max=50 gclip=1\nmission=ABCD\n")});
    // 1e40 is too large for a float, and the 300 x's make one very long line.
    out.push_back({"tiles.txt", text("KP01\nmission=kp01 tile_sky=8 tile_ground=1e40 anim_rate=-3\n"
                                     "mission=LONG " +
                                     std::string(300, 'x') + "\nmission=kp0\n")});
}

FUZZ_SEEDS(seeds)
