// kit_shelldb -- writes shell database files, LZSS-packed entries and PCX pictures for tests.
//
// kit_lzss_pack is a packer of the kit's own, written from the format: a flag byte before every eight
// items (least significant bit first; 1 a literal byte, 0 a two-byte reference of 3 to 18 bytes into a
// 4,096-byte ring that starts zeroed and is written from position 0). It takes the longest match the ring
// holds at each step, including the ring's untouched zeros and copies that read bytes they have just
// written. kit_shelldb lays entries out behind the count and the start table. kit_pcx writes 8-bit
// paletted PCX files; every header field can be set, so tests can also make files a reader must refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit_shellfont.h"
#include "kit_shp.h"

std::vector<uint8_t> kit_lzss_pack(const std::vector<uint8_t> &data);

// A packed entry: the unpacked size as a u32 (or declared_size when given), then the packed data.
std::vector<uint8_t> kit_shelldb_packed(const std::vector<uint8_t> &data);
std::vector<uint8_t> kit_shelldb_packed(const std::vector<uint8_t> &data, uint32_t declared_size);

// A database file: the entry count, the start of each entry, then the entries in order.
std::vector<uint8_t> kit_shelldb(const std::vector<std::vector<uint8_t>> &entries);

struct kit_pcx_image {
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;  // w x h palette indices, rows top-down
    std::vector<uint8_t> palette; // 256 RGB triplets; zeros where short
    int x_min = 0, y_min = 0;     // the stored box starts here (x max = x_min + w - 1, likewise y)
    int bytes_per_line = 0;       // 0: w rounded up to even; extra bytes of a line are 0
    int bits = 8, planes = 1;     // header bytes 3 and 65
    int manufacturer = 10;        // header byte 0
    int marker = 12;              // the byte before the palette
};

// The run-length coding of bytes as PCX writes it: a run of 2 to 63 equal bytes as 0xC0 | n and the byte;
// a single byte of 192 or more as a run of one; other single bytes as themselves.
std::vector<uint8_t> kit_pcx_rle(const uint8_t *p, size_t n);

// A whole file. Each line (bytes_per_line bytes) is coded on its own, as PCX writers do.
std::vector<uint8_t> kit_pcx(const kit_pcx_image &im);
// The same header, marker and palette around run-length data given as it stands.
std::vector<uint8_t> kit_pcx_with_data(const kit_pcx_image &im, const std::vector<uint8_t> &data);

// The kit's standard shell database (kit_shelldb_standard_entries, 120 entries; the others empty):
//   pictures: 640 x 480 PCX files at the entries of backgrounds 0..4, 8..12, 15, 17, 20..23, 25, 100 and
//             103 (entries 0..4, 8..12, 15, 17, 20..23, 27, 117, 103), each filled with colour
//             kit_shell_fill(entry), all with the palette kit_shell_palette();
//   entry 5:  the dialog art, an SHP file: frame 0 a button (52 x 26, colour KIT_SHELL_BUTTON), frame 1 the
//             pressed button (KIT_SHELL_PRESSED), frame 2 the message box (296 x 150, KIT_SHELL_BOX), every
//             frame's origin at (0, 0);
//   entry 26: the mouse cursor, an SHP file of one 8 x 12 frame: a triangle of KIT_SHELL_CURSOR whose
//             column c is inked on rows c..11 (pixel (0, 0) is inked, (7, 0) clear), origin (0, 0);
//   entry 6:  the global menu's panel, an SHP file of one frame (kit_shell_menu_panel);
//   entry 7:  the volume sliders, an SHP file: frame 0 the knob (8 x 12, KIT_SHELL_LIT), frame 1 the track
//             (KIT_SHELL_TRACK_W x 10 of colour 2 with a groove of KIT_SHELL_PANEL in rows 3..6);
//   entries 28, 29, 32 and 33: the kit's standard bitmap font (kit_shell_font_standard); entry 31, the menu's
//             highlighted items, the same font inked in KIT_SHELL_LIT (kit_shell_font_inked); entry 32 is
//             the font of the menu's other items, so no picture stands there (background 30 is none);
//   sounds:   WAVE tones at the entries of the sounds the screens play (kit_shell_sounds_add).
enum {
    KIT_SHELL_ENTRIES = 120,
    KIT_SHELL_BOX = 200,      // palette indices of the art
    KIT_SHELL_BUTTON = 201,
    KIT_SHELL_PRESSED = 202,
    KIT_SHELL_CURSOR = 203,
    KIT_SHELL_PANEL = 204,    // the menu panel's fill (dark blue)
    KIT_SHELL_LIT = 205,      // the ink of the menu's highlighted item (amber)
    KIT_SHELL_LABEL = 6,      // the colours that screens name: always-drawn labels (light blue),
    KIT_SHELL_GREY = 7,       // items that cannot be chosen (grey)
    KIT_SHELL_RED = 16,       // and selected items (red)
    KIT_SHELL_FILL0 = 64,     // pictures use indices 64..191
    KIT_SHELL_MENU_ART = 6,   // the entry of the menu's panel
    KIT_SHELL_MENU_W = 244,   // its size: the menu's text cover, (198, 116) - (442, 364)
    KIT_SHELL_MENU_H = 248,
    KIT_SHELL_SLIDERS = 7,    // the entry of the volume sliders
    KIT_SHELL_TRACK_W = 280,  // the track: the knob moves over x 343..599
};
// Palette of every kit picture: 0 black, 1 white (the fonts' ink), 2 grey, 6 light blue, 7 grey, 16 red,
// the art's and the fills' colours.
std::vector<uint8_t> kit_shell_palette();
// The palette index a picture at that entry is filled with: KIT_SHELL_FILL0 + entry (entries 0..127).
int kit_shell_fill(int entry);
// A 640 x 480 picture of one colour index, with kit_shell_palette().
std::vector<uint8_t> kit_shell_picture(int index);
// The menu panel: KIT_SHELL_MENU_W x KIT_SHELL_MENU_H of KIT_SHELL_PANEL with a two-pixel frame of
// colour 2 and a rule of colour 2 under each of the first five items; origin (0, 0).
kit_shp_image kit_shell_menu_panel();
// The font with its ink (index 1) replaced by another index, which the callers' colour override then
// leaves alone.
kit_shell_font kit_shell_font_inked(kit_shell_font font, int ink);
std::vector<std::vector<uint8_t>> kit_shelldb_standard_entries();
std::vector<uint8_t> kit_shelldb_standard();
