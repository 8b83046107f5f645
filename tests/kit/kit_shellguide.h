// kit_shellguide -- what the kit's game folder for scripts/run needs to be found one's way through: the
// names of the shipped tables, the records and clips they name, and the shell's pictures with their hot
// spots outlined and labelled.
//
// kit_shell_names_read takes the names out of a table file's text ("[NAME]" starts a table, each further
// line is one row of "|"-separated fields; empty lines and lines starting with "#" are skipped, a leading
// "\" is dropped). kit_shell_guide_add puts into an archive, for every scenario record that the tables
// name (the campaign's and the combat simulator's), a copy of each record of the game's mission stem
// ("KGAM...": the mission, its briefing, light and palette) under that scenario's stem, a briefing record
// "<stem>BRF1" of invented text, a stock variant record "<code>00STD" for every chassis code and a text
// record of invented words for each credit page of the hidden screen; kit_shell_guide_clips writes each
// clip that the tables name as a small clip in install/SMK/, and the menu pages' logo clip "QTRLOGO1"
// (KIT_GUIDE_LOGO_W x KIT_GUIDE_LOGO_H: "TEST KIT" over a bar that moves from frame to frame).
//
// The guide pictures are the standard database's pictures (kit_shelldb.h: same fills, same palette, which
// gains the guide's colours KIT_GUIDE_*) with each screen's hot spots outlined and labelled where the
// shell's own labels sit, and the title saying that all of it is invented test data; plus the mission computer's two pictures (backgrounds 13 and 18), the global menu's pages (1 the
// Hall of Honor, 2 COMBAT VARIABLES with its row labels, 3 COCKPIT CONTROLS, 4 the credits), the lab's
// (9, 15; their texts keep clear of the strips between the lab's panels) and the hidden screen's views 0
// and 2 (backgrounds 23 and 25, entries 23 and 27) with their portrait areas outlined. View 1 would read
// background 24 from entry 26, which holds the cursor, so it stays black. Text is drawn with the
// Liberation Sans font through stb_truetype, which also gives the shell's bitmap fonts (entries 28 and 29:
// 16 and 15 pixels; the menu's 31 and 32: 18 pixels, 31 inked amber; 33: KIT_GUIDE_LIST_PX squeezed; ink
// index 1 unless said) in place of the box font; where that font is not installed the pictures keep their
// outlines and go without text, and the box font stays.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit_prj.h"

enum {
    KIT_GUIDE_FRAME = 210,  // the outline of a hot spot (light amber)
    KIT_GUIDE_SHADOW = 211, // the shadow under the labels (dark blue)
    KIT_GUIDE_DIM = 212,    // the art's own labels of buttons that the program labels while they can be used
    KIT_GUIDE_DIAG_FILL = 32,     // the lab's armour diagram: the section's fill (shown as 64 when not selected),
    KIT_GUIDE_DIAG_EDGE = 174,    // its outline (shown as KIT_GUIDE_DIAG_EDGE_OFF when not selected)
    KIT_GUIDE_DIAG_EDGE_OFF = 15,
    KIT_GUIDE_HOVER = 80,      // a mission computer slot's name under the pointer (light yellow)
    KIT_GUIDE_SIM_TITLE = 90,  // the combat simulator's title over its lab button (light yellow)
    KIT_GUIDE_SELECTED = 255,  // the lab's selected table weapon (orange)
};
// The font of the lists and boxes (entry 33): Liberation Sans at this many pixels, squeezed to this share of
// its width, as high as its ascent and descent: 11 rows, the distance of the lists' rows.
constexpr float KIT_GUIDE_LIST_PX = 11.0f;
constexpr float KIT_GUIDE_LIST_SQUEEZE = 0.85f;
// The logo clip: small enough to stay above the menu pages' headings (from row 40) when shown at (120, 4).
enum { KIT_GUIDE_LOGO_W = 96, KIT_GUIDE_LOGO_H = 32 };

struct kit_shell_names {
    std::vector<std::string> scenarios; // VKR_MISSIONS's scenario names (rows with one), then GIA_SCEN's
    std::vector<std::string> loadouts;  // "<code>00std" of every VKR_MECHS row, then VKR_START_STAR's names
    std::vector<std::string> clips;     // every clip name of VKR_MX (each once)
    std::vector<std::pair<std::string, std::string>> chassis; // {two-letter code, display name} of VKR_MECHS
    std::vector<std::string> egg_pages; // GP_EGG_PAGES's credit text records
};

// The fields of one table of a table file's text (row by row); empty when it has none.
std::vector<std::vector<std::string>> kit_shell_table(const std::string &text, const std::string &name);
kit_shell_names kit_shell_names_read(const std::string &text);
// The shipped table file of the source tree, read whole ("" when it cannot be read).
std::string kit_shell_tables_text();

// The records of the names (see above), added to the game's archive a.
void kit_shell_guide_add(kit_prj_archive &a, const kit_shell_names &names);
// install/SMK/<NAME>.SMK for each clip name; false when a file cannot be written.
bool kit_shell_guide_clips(const std::string &install, const kit_shell_names &names);
// The lab's clips as SHP shapes in install/SMK/ (drawn through the lab picture's palette): its buttons
// (normal and pressed, each with its label), the chassis and variant arrows (frame 1 lit), the panels under
// its texts, the armour diagram (one frame per section) and each chassis' picture ("ashmp" and its
// two-letter code: a figure of blocks over its name). false when a file cannot be written.
bool kit_shell_guide_lab_art(const std::string &install, const kit_shell_names &names);

// The palette of the guide pictures: kit_shell_palette() and the guide's colours above.
std::vector<uint8_t> kit_shell_guide_palette();
// The standard database's entries with the guide pictures in place of the plain ones.
std::vector<std::vector<uint8_t>> kit_shelldb_guide_entries();
// Whether the guide's font was found (the labels are drawn).
bool kit_shell_guide_has_font();
