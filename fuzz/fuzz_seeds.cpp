// Writes a starting corpus for each fuzz target from the test kit's writers: fuzz_seeds DIR fills
// DIR/<target>/ with small valid files of every kind the reader takes.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kit_shelldb.h"
#include "kit_smk.h"
#include "kit_ttf.h"

namespace {

// Builds small files in memory with the kit's writers and stores each one in the folder of the
// target that reads it. main sets the output folder first, since every write builds its path from
// it, then makes the database, compression, picture and font seeds and leaves the video seeds to a
// routine of their own. Failures do not stop the run: they set a shared flag that becomes the exit
// status.
std::string g_dir;
int g_failed;

void seed(const char *target, const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::string folder = g_dir + "/" + target;
    // The results are ignored because the folders usually exist after the first seed; a real
    // failure shows when the file cannot be opened. mkdir makes one level, so the parent of DIR
    // must exist.
    mkdir(g_dir.c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    std::string path = folder + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        g_failed = 1;
    }
    if (f) {
        fclose(f);
    }
}

std::vector<uint8_t> text(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

kit_pcx_image picture(int w, int h)
{
    kit_pcx_image im;
    im.w = w;
    im.h = h;
    for (int i = 0; i < w * h; i++) {
        im.pixels.push_back(static_cast<uint8_t>(i % 5 == 0 ? 200 + i % 50 : (i / 7) % 40));
    }
    for (int i = 0; i < 768; i++) {
        im.palette.push_back(static_cast<uint8_t>(i * 7));
    }
    return im;
}

// Smacker files of both versions and every block kind, with and without cache
// leaves, one-block runs, the ring frame, doubled rows, palette commands and
// every audio format.
void smk_seeds()
{
    // An empty result from the writer counts as a failure, so a refused option set cannot go
    // unnoticed as an empty seed.
    auto put = [](const std::string &name, const kit_smk_options &o, const std::vector<kit_smk_frame> &frames) {
        std::vector<uint8_t> b = kit_smk(o, frames);
        if (b.empty()) {
            g_failed = 1;
            return;
        }
        seed("smk_fuzz", name, b);
    };
    kit_smk_options o;
    o.width = 32;
    o.height = 24;
    for (int version : {2, 4}) {
        o.version = version;
        put("moving" + std::to_string(version), o, kit_smk_moving(32, 24, 4));
    }
    // The loop above left version at 4; the seeds below start from version 2.
    o.version = 2;
    o.cache = false;
    put("no-cache", o, kit_smk_moving(32, 24, 3));
    o.cache = true;
    kit_smk_options single = o;
    single.runs = false;
    // The frames passed with these options are made at the same size, here 16 by 24.
    single.width = 16;
    put("one-block-runs", single, kit_smk_moving(16, 24, 2));
    kit_smk_options ring = o;
    ring.flags = 1;
    std::vector<kit_smk_frame> frames = kit_smk_moving(32, 24, 3);
    // Three moving frames plus a copy of the first, so the file has four and ends on the picture
    // it starts with.
    frames.push_back(frames[0]);
    put("ring", ring, frames);
    kit_smk_options doubled = o;
    doubled.flags = 4;
    put("doubled", doubled, kit_smk_moving(32, 24, 2));
    frames = kit_smk_moving(32, 24, 2);
    frames[1].palette_chunk = {0x80 | 9, 0x40 | 20, 3, 0x3F, 0xFF, 0x41, 0x80 | 127, 0x80 | 97};
    put("palette", o, frames);
    int k = 0;
    for (bool packed : {false, true}) {
        for (bool bits16 : {false, true}) {
            for (bool stereo : {false, true}) {
                kit_smk_options a = o;
                a.width = 16;
                a.height = 16;
                a.tracks[0] = {22050, stereo, bits16, packed};
                // Stereo changes fastest, so k is 4 * packed + 2 * bits16 + stereo, and the odd
                // numbers that set this option are the stereo files.
                a.absent_audio_trees = k % 2 == 1;
                frames = kit_smk_moving(16, 16, 2);
                frames[0].audio[0] = kit_smk_tone(60, stereo, bits16, 0);
                // Silence of 20 samples per channel, so 40 values in stereo. The middle level is 0
                // for signed 16-bit sound and 128 for unsigned 8-bit sound.
                frames[1].audio[0] = std::vector<int>(stereo ? 40 : 20, bits16 ? 0 : 128);
                put("audio-" + std::to_string(k++), a, frames);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        // Differs from the 1 that a failed write gives.
        return 2;
    }
    g_dir = argv[1];

    std::vector<uint8_t> pattern;
    for (int i = 0; i < 600; i++) {
        pattern.push_back(static_cast<uint8_t>((i % 13) * 9 + i / 100));
    }
    std::vector<uint8_t> pcx = kit_pcx(picture(13, 5));
    kit_pcx_image odd = picture(33, 3);
    odd.x_min = 7;
    odd.y_min = 2;

    seed("shelldb_fuzz", "plain-and-packed", kit_shelldb({text("hello"), kit_shelldb_packed(pattern), {}}));
    seed("shelldb_fuzz", "packed-picture", kit_shelldb({kit_shelldb_packed(pcx), pcx}));
    seed("shelldb_fuzz", "short-packed", kit_shelldb({kit_shelldb_packed(text("abc"), 300), text("RIFF0000WAVE")}));

    for (const std::vector<uint8_t> &data : {pattern, text("abababababababab, the same again"), pcx}) {
        // The unpacked size goes in front, low byte first: 600 becomes 0x58, 0x02. Two bytes hold
        // sizes up to 65535.
        std::vector<uint8_t> s = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
        std::vector<uint8_t> packed = kit_lzss_pack(data);
        s.insert(s.end(), packed.begin(), packed.end());
        // Named by unpacked size (600 for the pattern, 32 for the text), so a new entry needs a
        // size of its own or it overwrites another seed.
        seed("shelldb_lzss_fuzz", "packed-" + std::to_string(data.size()), s);
    }

    seed("shelldb_pcx_fuzz", "small", pcx);
    seed("shelldb_pcx_fuzz", "odd-width-offset-box", kit_pcx(odd));
    seed("shelldb_pcx_fuzz", "one-pixel", kit_pcx(picture(1, 1)));

    const kit_ttf_kerning forms[] = {KIT_TTF_KERN_TABLE, KIT_TTF_GPOS_PAIRS, KIT_TTF_GPOS_CLASSES};
    for (kit_ttf_kerning form : forms) {
        kit_ttf_font f = kit_ttf_blocks();
        f.kerning_form = form;
        f.kerning.push_back({5, 3, 1});
        // Set for one form only, so the three fonts cover both widths of the glyph offset table.
        f.long_loca = form == KIT_TTF_GPOS_PAIRS;
        seed("ttext_fuzz", "blocks-" + std::to_string(static_cast<int>(form)), kit_ttf(f));
    }
    smk_seeds();
    return g_failed;
}
