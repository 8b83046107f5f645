// ttext -- menu text in the shell's one outline font, LiberationSans-Bold.ttf: the font search, string
// widths and coverage bitmaps sized by a cap height.
//
// ttext_init looks for the font once (below the program's folder, below the working folder, then at three
// system paths) and keeps the file for the life of the process; the other calls work on that font and give
// 0 or null while there is none, so the shell keeps its bitmap fonts. The scale puts the top of 'H' at the
// requested cap height. Parsing, metrics, kerning and the rasterising of single glyphs are stb_truetype's.
//
// stb_truetype trusts every offset in a font file, so a candidate is checked through first: every table,
// character map entry, glyph outline and kerning table that these calls can reach must lie inside the
// file, a composite glyph may not contain itself, and an outline must stay near its glyph box. A damaged or
// unsuitable file is passed over like a missing one; ttext_error() says why. Nothing here prints, and
// none of it is safe to call from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    TTEXT_MAX_FONT = 32 << 20,   // bytes: a larger font file is passed over unread
    TTEXT_MAX_SIDE = 32768,      // largest bitmap width or height, pixels
    TTEXT_MAX_PIXELS = 1 << 26,  // largest bitmap area, pixels
    TTEXT_MAX_SCALE = 16384,     // largest pixels per font unit, either way
    TTEXT_MAX_VERTICES = 32768,  // outline vertices of one glyph, its components included
    TTEXT_MAX_NESTING = 16,      // composite glyphs within composite glyphs
};

// Searches for and loads the font unless one is loaded; base is the program's folder ending in a path
// separator, or null to skip the three places below it. 0 when a font is loaded (also from before), -1
// when no candidate gave one.
int ttext_init(const char *base);
// 1 once a font is loaded, else 0.
int ttext_available(void);

// The width in pixels of the text at a cap height in pixels and a horizontal factor: advances and kerning
// scaled, unrounded. 0 when no font is loaded or the text is null.
float ttext_width(const char *text, float cap_height, float h_factor);
// Renders the text with tracking pixels added after each character: a new bitmap of *width x *height
// coverage bytes (0..255, rows top first) that the caller frees, with the baseline's row in *baseline.
// Column 0 stays empty; trailing columns without ink are trimmed (width 1 when nothing is inked). Null with
// the outputs 0 when no font is loaded, the text is null, a size is not finite or the bitmap would be
// larger than TTEXT_MAX_SIDE on a side or TTEXT_MAX_PIXELS in all, or memory is short.
uint8_t *ttext_render_track(const char *text, float cap_height, float h_factor, float tracking, int *width,
                            int *height, int *baseline);

// For tests and fuzzing: checks font bytes as the search checks a candidate and, when they pass, makes a
// copy of them the loaded font in place of any loaded before. 0, or -1 leaving the loaded font as it was.
int ttext_load_memory(const uint8_t *data, size_t size);
// One line saying why the last candidate (or ttext_load_memory's bytes) was refused, or that none was
// found; "" before any.
const char *ttext_error(void);
