// smk_fuzz_seeds -- writes a seed corpus for smk_fuzz with the kit's Smacker encoder: both versions, every block
// kind, cache and no cache, one-block runs, the ring frame, doubled rows, palette commands and every audio format.
//
// usage: smk_fuzz_seeds FOLDER
#include "kit_fs.h"
#include "kit_smk.h"

#include <cstdio>
#include <string>
#include <vector>

// Builds each clip in memory with the kit's encoder and writes it to the folder given as the only
// argument. One options object is changed from clip to clip, so a setting stays in force until it
// is put back; the audio clips work on copies. The exit code is 2 for wrong usage, 1 if nothing
// was written and 0 otherwise.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    kit_mkdirs(dir);
    int written = 0;
    // Counts only clips that were both encoded and written, so a full run prints 15.
    auto put = [&](const char *name, const kit_smk_options &o, const std::vector<kit_smk_frame> &frames) {
        std::vector<uint8_t> b = kit_smk(o, frames);
        if (!b.empty() && kit_write_file(dir + "/" + name + ".smk", b)) {
            written++;
        }
    };
    kit_smk_options o;
    o.width = 32;
    o.height = 24;
    for (int version : {2, 4}) {
        o.version = version;
        put(version == 2 ? "moving2" : "moving4", o, kit_smk_moving(32, 24, 4));
    }
    // The loop leaves version at 4; the clips from here on use 2.
    o.version = 2;
    o.cache = false;
    put("nocache", o, kit_smk_moving(32, 24, 3));
    o.cache = true;
    o.runs = false;
    o.width = 16;
    put("oneblockruns", o, kit_smk_moving(16, 24, 2));
    o.width = 32;
    o.runs = true;
    o.flags = 1;
    std::vector<kit_smk_frame> ring = kit_smk_moving(32, 24, 3);
    ring.push_back(ring[0]);
    put("ring", o, ring);
    o.flags = 4;
    put("doubled", o, kit_smk_moving(32, 24, 2));
    // Without this reset the palette clip and all audio clips would inherit the flag of the
    // doubled one.
    o.flags = 0;
    std::vector<kit_smk_frame> pal = kit_smk_moving(32, 24, 2);
    pal[1].palette_chunk = {0x80 | 9, 0x40 | 20, 3, 0x3F, 0xFF, 0x41, 0x80 | 127, 0x80 | 97};
    put("palette", o, pal);
    int k = 0;
    for (bool packed : {false, true}) {
        for (bool bits16 : {false, true}) {
            for (bool stereo : {false, true}) {
                kit_smk_options a = o;
                a.width = 16;
                a.height = 16;
                a.tracks[0] = {22050, stereo, bits16, packed};
                // Stereo is the innermost loop, so odd k means stereo: k = 5 is packed, 8-bit,
                // stereo. The trees are therefore marked absent in just the stereo clips.
                a.absent_audio_trees = k % 2 == 1;
                std::vector<kit_smk_frame> frames = kit_smk_moving(16, 16, 2);
                frames[0].audio[0] = kit_smk_tone(60, stereo, bits16, 0);
                // A constant second frame, 20 samples per channel, at the midpoint of the format:
                // 0 for 16-bit, 128 for 8-bit.
                frames[1].audio[0] = std::vector<int>(stereo ? 40 : 20, bits16 ? 0 : 128);
                put(("audio" + std::to_string(k++)).c_str(), a, frames);
            }
        }
    }
    printf("smk_fuzz_seeds: %d files in %s\n", written, dir.c_str());
    return written > 0 ? 0 : 1;
}
