// Fuzzes the quorvane look's readers of mission records: the input is a particle texture (the 32 x 32
// run-length picture), and its bytes are also read as a LITE light record with every global intensity
// and as a CAMO chunk. A decoded particle is tinted; the light's switches are 0 or 1 and the global
// intensity stays within 0..128; a camouflage entry names a table row 0..7.
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "glview.h"
#include "kit_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_exact bytes(data, size);
    static uint8_t intensity[1024], rgba[4096];
    if (glview_qvp_decode(bytes.data, bytes.size, intensity) == 0) {
        const uint8_t rgb[3] = {size > 0 ? data[0] : uint8_t(0), 128, 255};
        glview_qvp_tint(intensity, rgb, rgba);
        for (int i = 0; i < 1024; i++) {
            if (rgba[i * 4 + 3] != (intensity[i] ? 255 : 0)) {
                abort(); // a particle pixel is opaque exactly where it has intensity
            }
        }
    }
    for (int gi : {-5, 0, 64, 128, 1000}) {
        glview_qv_light light;
        glview_qv_lite(bytes.data, bytes.size, gi, &light);
        if (light.gi < 0 || light.gi > 128 || (light.has != 0 && light.has != 1) ||
            (light.positional != 0 && light.positional != 1) || (light.eye && light.positional) ||
            (!light.has && (light.positional || light.eye || light.directional))) {
            abort();
        }
    }
    int table[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    glview_qv_camo(table, bytes.data, bytes.size);
    for (int v : table) {
        if (v < 0 || v > 7) {
            abort();
        }
    }
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    // A 32 x 32 particle: the size words at 8 and 12, pixels from byte 32 in runs and literals.
    kit_bytes qvp;
    qvp.zeros(8).u16(32).u16(0).u16(32).zeros(18);
    for (int i = 0; i < 64; i++) {
        qvp.u8(192 + 16).u8(static_cast<uint32_t>(i * 3)).u8(static_cast<uint32_t>(i));
    }
    out.push_back({"particle.qvp", qvp.b});
    // A point light 50 m away with its range.
    kit_bytes lite;
    lite.zeros(8).i32(999999).i32(999999).i32(5000).i16(40).i16(1).i32(4096);
    out.push_back({"lite.bin", lite.b});
    kit_bytes camo;
    camo.i32(3).i32(6);
    out.push_back({"camo.bin", camo.b});
}

FUZZ_SEEDS(seeds)
