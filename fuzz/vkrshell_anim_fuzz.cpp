// Fuzzes the readers of the animation slots and shell sounds: a first byte of 0 makes the rest a WAVE
// entry of DATABASE.KZ7 (its chunks walked, its samples read whole); any other first byte makes the rest an
// animation file, loaded into a slot placed by its bottom centre (an SHP file, else a Smacker clip),
// looping (odd first byte) or coming to rest, stepped and drawn for a few frames.
#include <cstring>

#include "datapath.h"
#include "fuzz_common.h"
#include "kit_shellfont.h"
#include "kit_shp.h"
#include "kit_smk.h"
#include "vkrshell_internal.h"
#include "wincompat.h"

static void wave(const uint8_t *data, size_t size)
{
    fuzz_exact bytes(data, size);
    uint32_t offsets[2] = {0, static_cast<uint32_t>(size)};
    g_db = {bytes.data, size, 1, offsets};
    const gsnd_entry *e = gsnd_get(1, 0);
    if (e) {
        unsigned sum = 0;
        for (int i = 0; i < e->len; i++) {
            sum += e->pcm[i];
        }
        volatile unsigned keep = sum;
        (void)keep;
    }
    gsnd_forget();
    g_db = {};
}

static void slot(int flags, const uint8_t *data, size_t size)
{
    static bool rooted = false;
    if (!rooted) {
        kz7_mkdir((fuzz_tmpdir() + "/SMK").c_str());
        dp_clear_roots();
        dp_add_root(fuzz_tmpdir().c_str());
        rooted = true;
    }
    std::string shp = fuzz_write_tmp("SMK/FUZZ.SHP", data, size);
    std::string smk = fuzz_write_tmp("SMK/FUZZ.SMK", data, size);
    if (shp.empty() || smk.empty()) {
        return;
    }
    g_headless = 1;
    g_now = 0;
    if (gs_load(0, "FUZZ", 320, 240, GS_BOTTOM | flags, 30) == 0) {
        for (int f = 0; f < 4; f++) {
            g_now += 40;
            gs_update();
        }
        gs_show_frame(0, 2);
        gs_restart(0);
    }
    gs_close(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    if (data[0] == 0) {
        wave(data + 1, size - 1);
    } else {
        slot(data[0] & 1 ? GS_LOOP : GS_REST, data + 1, size - 1);
    }
    return 0;
}

static std::vector<uint8_t> tagged(uint8_t tag, const std::vector<uint8_t> &b)
{
    std::vector<uint8_t> v{tag};
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

static void seeds(fuzz_seed_list &out)
{
    out.push_back({"wave", tagged(0, kit_wave(11025, kit_wave_tone(64)))});
    out.push_back({"wave-list", tagged(0, kit_wave(22050, kit_wave_tone(33), {{"LIST", {1, 2, 3}}}))});
    kit_shp_image im;
    im.w = 5;
    im.h = 4;
    im.pixels.assign(20, 7);
    out.push_back({"shape", tagged(1, kit_shp(std::vector<kit_shp_image>{im, im, im}))});
    out.push_back({"clip", tagged(1, kit_smk_clip(16, 8, 3, 100, 11025, 20))});
}

FUZZ_SEEDS(seeds)
