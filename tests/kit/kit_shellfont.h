// kit_shellfont -- writes the shell's bitmap fonts and WAVE sound entries for tests.
//
// A bitmap font entry is a 16-byte header (glyph height at byte 8, the transparent colour index at byte
// 12), a table of 128 glyph offsets (three bytes each, the fourth byte unused) and the glyphs: a u16
// advance width, two unused bytes, then width x height colour indices, row by row. A glyph that is not
// given gets an offset past the end of the entry, as a font without that character has.
//
// kit_shell_font_standard() is the kit's test font, small enough to check pixel by pixel:
//   height 10, transparent index 0; rows 0, 8 and 9 of every glyph are empty, so the capitals are inked
//   from row 1 to row 7;
//   every character 33..126 except 'Z' (missing, to show missing glyphs) is kit_shell_glyph_of(c): width
//   3 + c % 3, a frame of ink (index 1) around rows 1..7 with one pixel of index 2 at column 1, row 4;
//   ' ' is 3 wide and wholly transparent; codes below 32 and 127 are missing.
// The WAVE writer makes the entries that the shell plays as unsigned 8-bit mono: "RIFF", "WAVE", a "fmt "
// chunk (PCM, mono, 8-bit, the rate at byte 24), optional extra chunks, then "data".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kit_shell_glyph {
    bool present = false;
    int width = 0;
    std::vector<uint8_t> pixels; // width x height indices; empty: all transparent
};

struct kit_shell_font {
    int height = 10;       // u16 at byte 8
    int transparent = 0;   // byte 12
    kit_shell_glyph glyphs[128];
};

// The entry's bytes. When truncate_last is set the last glyph's pixels are cut short by one byte, so that
// it runs past the end of the entry.
std::vector<uint8_t> kit_shell_font_bytes(const kit_shell_font &font, bool truncate_last = false);
// The kit's standard test font (see above).
kit_shell_font kit_shell_font_standard();
// The standard font's glyph of character c (33..126).
kit_shell_glyph kit_shell_glyph_of(int c, int height = 10);

// One RIFF chunk of a WAVE file: tag and payload (padded to even length when written).
struct kit_wave_chunk {
    std::string tag;
    std::vector<uint8_t> data;
};

// A WAVE file of unsigned 8-bit mono samples at rate Hz, with the given chunks between "fmt " and "data".
// data_size, when not negative, is stored as the data chunk's size in place of the real one.
std::vector<uint8_t> kit_wave(int rate, const std::vector<uint8_t> &samples,
                              const std::vector<kit_wave_chunk> &extra = {}, long long data_size = -1);
// n samples of a tone (unsigned 8-bit, centred on 128).
std::vector<uint8_t> kit_wave_tone(int n, int period = 25);
// The same samples as a WAVE file written by ffmpeg (pcm_u8), read back; with `list` ffmpeg's own LIST
// chunk stays in (ffmpeg's default), without it the file is written bit-exact and has none. Empty when
// ffmpeg cannot be run. work is a folder for the temporary files.
std::vector<uint8_t> kit_wave_ffmpeg(const std::string &work, int rate, const std::vector<uint8_t> &samples,
                                     bool list);

// The shell's sounds and clips in the kit's game folder.
// The DATABASE.KZ7 sound numbers that the shell's screens play (sound n is entry n - 1): the lab's loop,
// clicks and chassis announcements, the hub screens' loops and effects.
extern const int KIT_SHELL_SOUNDS[];
extern const int KIT_SHELL_SOUND_COUNT;
// Puts a short WAVE tone (kit_wave, 11,025 Hz) at the entry of each of those sounds that lies inside the
// table and is still empty; entries that hold something else (a picture) keep it.
void kit_shell_sounds_add(std::vector<std::vector<uint8_t>> &entries);
// A DBSOUND.KZ7 of 64 WAVE voice clips (voice n a tone of period 20 + n).
std::vector<uint8_t> kit_dbsound_standard();
// Writes into install: SMK/DBSOUND.KZ7 and the shell's three named clips SMK/MINTRO.SMK (the intro),
// SMK/MRAID.SMK and SMK/MEND.SMK (the raid and the ending), each kit_smk_clip of 64x48, 15 frames at
// 10 a second with an 8-bit sound. false when a file cannot be written.
bool kit_shell_media_write(const std::string &install);
