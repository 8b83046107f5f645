// kit_shellfont -- the shell's bitmap fonts and WAVE sound entries, written from the formats.
#include "kit_shellfont.h"

#include "kit_bytes.h"
#include "kit_fs.h"
#include "kit_shelldb.h"
#include "kit_smk.h"

// Serialises bitmap fonts and 8-bit WAVE sounds, and generates the glyphs and tones that go into
// them. Glyphs are gathered in a buffer of their own while their offsets are noted, because the
// offset table stands before them in the entry. The tones fill free entries of a shell database or
// form a database of voices through kit_shelldb, and kit_shell_media_write puts that one on disk
// beside the clips.
std::vector<uint8_t> kit_shell_font_bytes(const kit_shell_font &font, bool truncate_last)
{
    const size_t table = 16 + 128 * 4;
    // Characters that are absent keep this offset, the largest that three bytes can hold.
    std::vector<uint32_t> offsets(128, 0xFFFFFFu);
    kit_bytes glyphs;
    int last = -1;
    for (int c = 0; c < 128; c++) {
        const kit_shell_glyph &g = font.glyphs[c];
        if (!g.present) {
            continue;
        }
        // Offsets count from the start of the entry, so the first glyph present gets 16 + 512 =
        // 528.
        offsets[c] = static_cast<uint32_t>(table + glyphs.size());
        glyphs.u16(static_cast<uint32_t>(g.width)).u16(0);
        size_t n = static_cast<size_t>(g.width) * static_cast<size_t>(font.height);
        for (size_t i = 0; i < n; i++) {
            // Missing pixels are written as transparent, which is how the space, with a width but
            // no pixels, gets its blank cell.
            glyphs.u8(i < g.pixels.size() ? g.pixels[i] : static_cast<uint8_t>(font.transparent));
        }
        last = c;
    }
    kit_bytes out;
    out.zeros(8).u16(static_cast<uint32_t>(font.height)).u16(0).u8(static_cast<uint32_t>(font.transparent)).zeros(3);
    for (int c = 0; c < 128; c++) {
        out.u8(offsets[c]).u8(offsets[c] >> 8).u8(offsets[c] >> 16).u8(0);
    }
    out.bytes(glyphs.b);
    // Glyphs are stored in character order, so the entry ends with the last one's pixels. The size
    // checks make sure that the byte removed is a pixel and not part of the glyph's header.
    if (truncate_last && last >= 0 && font.glyphs[last].width > 0 && font.height > 0) {
        out.b.pop_back();
    }
    return out.b;
}

kit_shell_glyph kit_shell_glyph_of(int c, int height)
{
    kit_shell_glyph g;
    g.present = true;
    // Widths run from 3 to 5, so neighbouring characters differ: 'A' (65) is 5 wide, 'B' 3. Column
    // 1 is then always inside the frame, free for the odd pixel below.
    g.width = 3 + c % 3;
    g.pixels.assign(static_cast<size_t>(g.width) * static_cast<size_t>(height), 0);
    for (int j = 1; j <= 7 && j < height; j++) {
        for (int i = 0; i < g.width; i++) {
            bool edge = j == 1 || j == 7 || i == 0 || i == g.width - 1;
            g.pixels[static_cast<size_t>(j * g.width + i)] = edge ? 1 : 0;
        }
    }
    if (height > 4) {
        g.pixels[static_cast<size_t>(4 * g.width + 1)] = 2;
    }
    return g;
}

kit_shell_font kit_shell_font_standard()
{
    kit_shell_font f;
    f.height = 10;
    f.transparent = 0;
    f.glyphs[' '].present = true;
    f.glyphs[' '].width = 3;
    for (int c = 33; c <= 126; c++) {
        if (c != 'Z') {
            f.glyphs[c] = kit_shell_glyph_of(c, f.height);
        }
    }
    return f;
}

std::vector<uint8_t> kit_wave(int rate, const std::vector<uint8_t> &samples, const std::vector<kit_wave_chunk> &extra,
                              long long data_size)
{
    kit_bytes body;
    body.str("WAVE").str("fmt ").u32(16).u16(1).u16(1).u32(static_cast<uint32_t>(rate));
    body.u32(static_cast<uint32_t>(rate)).u16(1).u16(8);
    for (const kit_wave_chunk &c : extra) {
        body.fixed(c.tag, 4).u32(static_cast<uint32_t>(c.data.size())).bytes(c.data);
        // The pad byte keeps the next chunk on an even offset; the size stored above does not
        // count it.
        if (c.data.size() & 1) {
            body.u8(0);
        }
    }
    body.str("data").u32(data_size >= 0 ? static_cast<uint32_t>(data_size) : static_cast<uint32_t>(samples.size()));
    body.bytes(samples);
    kit_bytes out;
    // The RIFF size is taken from the bytes really written, so a data_size set by the caller
    // alters the data chunk alone.
    out.str("RIFF").u32(static_cast<uint32_t>(body.size())).bytes(body.b);
    return out.b;
}

std::vector<uint8_t> kit_wave_tone(int n, int period)
{
    std::vector<uint8_t> s;
    for (int i = 0; i < n; i++) {
        int phase = i % period;
        int tri = phase < period / 2 ? phase : period - phase; // 0 .. period / 2
        // With period 20, tri climbs from 0 to 10 and falls back, and the samples run from 80 to
        // 176. The inner test avoids a division by zero at period 1.
        s.push_back(static_cast<uint8_t>(128 - 48 + tri * 96 / (period / 2 > 0 ? period / 2 : 1)));
    }
    return s;
}

std::vector<uint8_t> kit_wave_ffmpeg(const std::string &work, int rate, const std::vector<uint8_t> &samples,
                                     bool list)
{
    if (!kit_have_tool("ffmpeg")) {
        return {};
    }
    // The two variants have separate output names, so one does not overwrite the other in the same
    // folder.
    const std::string raw = work + "/kit_wave.raw", wav = work + (list ? "/kit_wave_list.wav" : "/kit_wave.wav");
    if (!kit_write_file(raw, samples)) {
        return {};
    }
    // Raw samples carry no header, so format, rate and channel count have to stand before -i,
    // where ffmpeg applies them to the input.
    std::string cmd = "ffmpeg -v error -y -f u8 -ar " + std::to_string(rate) + " -ac 1 -i " + kit_quote(raw) +
                      " -c:a pcm_u8 " + (list ? "" : "-fflags +bitexact -map_metadata -1 ") + kit_quote(wav);
    if (kit_run(cmd) != 0) {
        return {};
    }
    return kit_read_file(wav);
}

const int KIT_SHELL_SOUNDS[] = {77,  80,  81,  82,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,
                                97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
                                113, 114, 115, 118, 121, 122, 123, 124, 126};
// Counted here because the header declares the array without a size, so its users cannot apply
// sizeof to it.
const int KIT_SHELL_SOUND_COUNT = static_cast<int>(sizeof KIT_SHELL_SOUNDS / sizeof KIT_SHELL_SOUNDS[0]);

void kit_shell_sounds_add(std::vector<std::vector<uint8_t>> &entries)
{
    for (int i = 0; i < KIT_SHELL_SOUND_COUNT; i++) {
        size_t e = static_cast<size_t>(KIT_SHELL_SOUNDS[i] - 1);
        // In a table of 120 entries, sounds 121 to 124 and 126 lie outside and are skipped.
        if (e < entries.size() && entries[e].empty()) {
            entries[e] = kit_wave(11025, kit_wave_tone(1100, 10 + KIT_SHELL_SOUNDS[i] % 40));
        }
    }
}

std::vector<uint8_t> kit_dbsound_standard()
{
    std::vector<std::vector<uint8_t>> voices;
    for (int n = 1; n <= 64; n++) {
        voices.push_back(kit_wave(11025, kit_wave_tone(2205, 20 + n)));
    }
    return kit_shelldb(voices);
}

bool kit_shell_media_write(const std::string &install)
{
    const std::string smk = install + "/SMK/";
    bool ok = kit_write_file(smk + "DBSOUND.KZ7", kit_dbsound_standard());
    for (const char *name : {"MINTRO", "MRAID", "MEND"}) {
        // After a failed write, ok stops the remaining clips from being made or written.
        ok = ok && kit_write_file(smk + name + ".SMK", kit_smk_clip(64, 48, 15, 100, 11025, 1102));
    }
    return ok;
}
