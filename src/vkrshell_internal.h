// vkrshell_internal -- what the shell's own files share: its state, the frame buffer and input, the text
// layer, the animation slots and the career; one section per topic.
//
// Everything here lives on the main thread for the life of the process. Positions are in the 640 x 480
// picture (x to the right, y down) unless a field says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cockpitcfg.h"
#include "mek.h"
#include "portcfg.h"
#include "shelldb.h"
#include "shp.h"
#include "sndcfg.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct sfx_mixer;
struct smk_decoder;

// Program entry and screen state machine

// Screen numbers: values of g_state and results of the screen functions.
enum {
    VKR_SCREEN_STAY = -1,        // a screen's own "keep looping"; returned only once g_quit_all is set
    VKR_SCREEN_PREV = -2,        // enter the screen entered last again
    VKR_SCREEN_QUIT = -3,        // leave the shell
    VKR_SCREEN_HALL = 1,
    VKR_SCREEN_DEBRIEFING = 3,
    VKR_SCREEN_MISSION_COMPUTER = 5,
    VKR_SCREEN_COMBAT_SIM = 7,
    VKR_SCREEN_TITLE = 8,
    VKR_SCREEN_LAB = 9,          // run by the loop itself
    VKR_SCREEN_LAUNCH = 10,      // run by the loop itself
    VKR_SCREEN_ROSTER = 12,
    VKR_SCREEN_TO_HALL = 15,     // passes straight on to the hall
    VKR_SCREEN_END = 16,         // kinmark contest or the ending video
    VKR_SCREEN_EGG = 17,         // hidden credits
};

enum {
    VKR_EXE_PATH = 1100,  // characters of g_exe_path with the terminator
    VKR_EXE_DIR = 1024,   // characters of g_exe_dir with the terminator
    VKR_DIR = PORTCFG_PATH, // characters of g_dir with the terminator: any install path the settings hold
};

extern int g_state;        // screen to run next (or the one running), initially 8
extern int g_prev;         // the screen entered last, initially -1
extern int g_ctx;          // launch context: 2 while the combat simulator owns the star set-up, else 0
extern int g_flag;         // 1 once a pilot has been confirmed (or a start screen was forced)
extern int g_cur;          // current pilot 0..19 of the career table; any other value: none
extern int g_old_mission;  // 1 when the mission was picked from the roster's mission list
extern int g_launch_failed; // 1 when the last launch was refused or its run wrote no results
extern int g_quit_all;     // the user closed the window or confirmed quitting: the loop ends
extern int g_transitions;  // between-screen clips on (1) or off (0), from KZ7SND.CFG
extern int g_headless;     // 1 when SDL_VIDEODRIVER is "offscreen" or "dummy": no window, no sound
extern char g_exe_path[VKR_EXE_PATH]; // full path of the running executable
extern char g_exe_dir[VKR_EXE_DIR];   // SDL's base path of the program (ends in a separator), else "./"
extern portcfg_settings g_cfg;        // the port settings
extern char g_dir[VKR_DIR];           // the install folder; the shell's own files are written here
extern shelldb g_db;                  // DATABASE.KZ7, open for the run
extern shelldb g_dbsound;             // DBSOUND.KZ7, open when g_have_dbsound
extern int g_have_dbsound;
extern sfx_mixer *g_shell_sfx;              // the mixer; null for a silent shell (the simulator has its own g_sfx)
extern SDL_Window *g_win;             // the menu window; null when headless
extern SDL_Renderer *g_grd;           // its 2D renderer; null when headless
extern SDL_Texture *g_gtx;            // the 640 x 480 streaming RGB24 picture; null when headless
extern int g_text_hires;              // 1 once a renderer exists: text is drawn at window resolution
extern shp_frame g_cursor;            // the software mouse cursor (database entry 26, frame 0)
extern int g_have_cursor;

// Database entries the start-up and the frame read.
enum {
    VKR_DB_DIALOG_ART = 5,  // SHP: frame 0 a button up, 1 pressed, 2 the message box
    VKR_DB_CURSOR = 26,     // SHP: the mouse cursor
    VKR_DB_FONT_THIN = 33,  // bitmap font of the message boxes and the lab's lists
};

// Adds the data roots of the settings: the install folder, then the disc's data folder "VKR" and the disc
// copy itself, or the "VKR" folder of a disc image (a cd path longer than 4 characters ending in ".iso").
void vkr_data_roots(const portcfg_settings *s);
// The game folder into g_cfg: the argument (argv[1]), else the remembered one, else the candidates, else
// the picker (not when headless). 0, or -1 when there is none.
int vkr_find_game_folder(int argc, char **argv);
// KZ7SND.CFG through the shell's opener: only a whole 64-byte record sets g_transitions (its u16 at 60).
void vkr_read_sound_options(void);
// Runs the screens from g_state until one quits (0) or asks for a transition that does not exist (-1,
// after its message).
int vkr_run_screens(void);

// Entry actions of the state machine that work on the career and the stars.
void vkr_default_stars(void);                  // the two working stars as a new run has them
void vkr_pick_pilot(int n);                    // VKR_PILOT: pilot n current, with its campaign star
void vkr_enter_hall_from_roster(void);         // a fresh player's star, named after the pilot
void vkr_enter_mission_computer(int caller);   // the scenario and its stars
void vkr_enter_title(void);                    // the enemy star emptied, no pilot confirmed
int vkr_kinmark_due(void);                     // 1 when the end of the campaign goes to the kinmark contest

// The screens, each with its own frame loop; each returns the next screen number, -2 or -3.
int vkr_hall(void);
int vkr_debriefing(void);
int vkr_mission_computer(void);
int vkr_combat_sim(void);
int vkr_title(void);
int vkr_roster(void);
int vkr_kinmark(void);
int vkr_egg(void);
// Run by the loop itself: the design lab (9) and the mission launch (10, caller = the screen before).
int vkr_lab(void);
int vkr_launch(int caller);

// Frame, input, backgrounds and message boxes

enum {
    VKR_W = 640,
    VKR_H = 480,
    VKR_PITCH = VKR_W * 3,          // bytes of one frame-buffer row
    VKR_FB_BYTES = VKR_PITCH * VKR_H,
    VKR_CURSOR_MAX = 96,            // largest cursor side whose background is saved
};

// The frame buffer every screen draws into: RGB, rows top first.
extern uint8_t g_fb[VKR_FB_BYTES];

// One frame's input, returned by vkr_frame. The held flags and the position persist; the rest lasts one frame.
struct shell_input {
    int32_t x, y;          // mouse position, clamped to 0..639 and 0..479
    int32_t left_click;    // the left button went down this frame
    int32_t right_click;   // the right button went down this frame
    int32_t left_held;     // the left button is down
    int32_t right_held;    // the right button is down
    int32_t left_release;  // the left button went up this frame
    int32_t key;           // SDL key code of the first key pressed this frame, else 0
    char text[32];         // text typed this frame, at most 31 characters
    int32_t quit;          // the window was closed this frame (or the scripted run ended)
};
extern shell_input g_in;
extern int g_frame_no;     // frames presented so far
extern uint32_t g_now;     // the shell's clock, ms (SDL ticks, or 1000/30 per frame when headless)

extern int g_bg_entry;     // database picture number of the background, -999 for none
extern shell_image g_bg;   // the decoded background; its palette colours the art and the text

// Set by the video player for one presented frame: the texture shown instead of the picture (null for
// none) and the fit mode (-1 none, 0 a centred 4:3 box, 1 cropped to the window's aspect, 2 stretched).
extern SDL_Texture *g_gvid_tx;
extern int g_gvid_fit;

// Presents g_fb (with the text layer on top) and returns this frame's input.
shell_input *vkr_frame(void);
// Text input (and with it an input method or on-screen keyboard) is on only while a name is typed:
// vkr_text_input(1) when typing starts, (0) when it ends or its screen is left. g_text_input is what was
// asked for last; the window's text input follows it outside headless runs.
extern int g_text_input;
void vkr_text_input(int on);
// For tests: called at the start of every vkr_frame when set.
extern void (*g_frame_probe)(void);
// A frame that shows what the last presented one did is not presented again (the frame waits out the
// display's refresh interval instead). g_present_stale = 1 makes the next frame present whatever it shows:
// for anything else that drew into the window. g_presented counts the frames presented.
extern int g_present_stale;
extern int g_presented;
// A renderer with the first driver of the comma-separated list that works; null when none does. With
// automatic set (neither SDL_RENDER_DRIVER nor the settings chose the driver), a renderer on a software
// device gives way to SDL's software renderer, which presents straight through the window system.
SDL_Renderer *vkr_open_renderer(SDL_Window *window, const char *list, int automatic);
// 1 when the renderer draws on a software device (a Vulkan CPU device, a Direct3D 12 software adapter).
int vkr_renderer_on_cpu(SDL_Renderer *renderer);
#ifdef _WIN32
int vkr_d3d12_on_cpu(SDL_Renderer *renderer);
#endif
// Applies the scripted input (VKR_EVENTS) of the current frame to g_in.
void vkr_script(void);

#define VKR_NO_BG (-999)
// The database entry that holds background n: n + 2 for 24..98, n + 17 for 99..102, else n.
int vkr_bg_entry(int n);
// Makes database picture n the current background (n < 0: none); no work when it already is.
void load_bg(int n);
// Fills g_fb from the background through its palette (black without one) and empties the text queue.
void draw_bg(void);
// Copies the current frame of a Smacker video through its palette into g_fb at (x, y), clipped.
void blit_smk(smk_decoder *video, int x, int y);

// The small logo video of the hub screens and when it last moved on.
struct vkr_logo {
    smk_decoder *video;
    uint32_t last;  // g_now of the last advance, ms
};
// Advances the logo when its frame time has passed and blits it at (120, 4).
void vkr_frame_logo_draw(vkr_logo *logo);
// Draws frame n of the dialog art (entry 5) at (x, y): opaque pixels through the background palette.
void db_shp_frame(int frame, int x, int y);
// Forgets the dialog art and the menus' shapes read from the database (before it closes or changes).
void vkr_frame_forget_art(void);

// The software cursor: drawn by screens only in headless runs, so that screenshots show it.
void vkr_draw_cursor(int x, int y);
// Writes the background saved under the cursor back into a 640 x 480 buffer, when it was saved in the
// frame just presented.
void vkr_cursor_unsave(uint8_t *buffer);

struct text_item;
// A frame snapshot (vkr_frame_save): heap copies of the frame buffer and the text queue, and the background.
struct vkr_snapshot {
    uint8_t *fb;       // VKR_FB_BYTES, without the cursor
    text_item *text;   // VKR_TEXT_ITEMS items
    int ntext;
    int bg_entry;
};
// 0, or -1 when the copy cannot be allocated. vkr_frame_free releases what save allocated.
int vkr_frame_save(vkr_snapshot *snapshot);
void vkr_frame_restore(const vkr_snapshot *snapshot);
void vkr_frame_free(vkr_snapshot *snapshot);

// Message boxes: "line|line...#button|button..." (up to 8 lines and 4 buttons); each returns the chosen
// button's index. shell_dialog runs its own event loop on the given renderer and texture (headless: the
// default at once); gp_dialog and vkr_frame_dialog run through vkr_frame, so scripted runs reach them.
int shell_dialog(SDL_Renderer *renderer, SDL_Texture *texture, int headless, const char *message, int def);
int gp_dialog(const char *message, int def);
int vkr_frame_dialog(const char *message, int def);
// A fault the player must see (a file that cannot be written, a mission that could not run), in the
// dialog grammar above with one "Ok": with a window it waits like gp_dialog; in headless runs it is drawn
// into the menu picture for one frame (a scripted screenshot of that frame shows it) and does not wait.
// Before the first frame (start-up) notices wait for that frame (up to four, the same text once) and show
// over its picture; on a
// screen without a picture a grey palette stands in. The caller prints its own line on standard error.
// Returns 0.
int vkr_notice(const char *message);
// Shows a notice waiting from the start-up; vkr_frame calls it first.
void vkr_notice_pending(void);

// A message box laid out: its lines and buttons point into its own copy of the message (never copy one).
enum { VKR_DIALOG_LINES = 8, VKR_DIALOG_BUTTONS = 4, VKR_DIALOG_TEXT = 256 };
struct vkr_dialog {
    char buffer[VKR_DIALOG_TEXT];
    char *line[VKR_DIALOG_LINES];
    int lines;
    char *label[VKR_DIALOG_BUTTONS];
    int buttons;
    int button_x[VKR_DIALOG_BUTTONS]; // left edge of each button's art; its label is centred 26 further right
    int def;                          // the default button (0 when the given one does not exist)
};
void vkr_dialog_parse(const char *message, int def, vkr_dialog *d);
// The button whose hit box (art x .. x + 52, y 263 .. 289) holds the point, else -1.
int vkr_dialog_hit(const vkr_dialog *d, int x, int y);

// Text layer

// A bitmap font: one DATABASE.KZ7 entry, read whole. Byte 8 holds the glyph height (u16; the drawing uses
// its low byte), byte 12 the transparent colour index, bytes 16..527 the glyph table (for each character
// code 0..127 a three-byte offset within the entry and an unused byte); a glyph is a u16 advance width,
// two unused bytes and width x height colour indices, rows top first. Index 1 is the ink that a colour
// override replaces. An entry shorter than its header and table (VKR_FONT_MIN bytes) is never loaded, and
// a glyph whose pixels would run past the end of its entry counts as missing.
struct shell_font {
    uint8_t *data;  // null when not loaded
    int len;        // bytes
};
extern shell_font g_fthin;  // entry 33, loaded at start-up: message boxes and the lab's lists

enum {
    VKR_FONT_MIN = 16 + 128 * 4,  // bytes of a font's header and glyph table
    VKR_FONT_ROWS = 40,           // rows of g_gfont
    VKR_TEXT_ITEMS = 256,         // queued text items
    VKR_TEXT_CHARS = 96,          // bytes of an item's text with the terminator
    VKR_TEXT_COVERS = 16,         // cover rectangles per presented frame
    VKR_GLYPH_CACHE = 1024,       // bitmap glyph textures kept
    VKR_STRING_CACHE = 256,       // TrueType string textures kept
    VKR_MISSING_ADVANCE = 4,      // pixels a missing glyph moves the pen on
};
// One queued string, drawn over the picture at window resolution by the frame.
struct text_item {
    shell_font *font;
    int x, y;                 // top-left corner of the first glyph
    int ink;                  // colour override of the font's ink (index 1), -1 none
    char text[VKR_TEXT_CHARS];
    uint8_t palette[3 * 256]; // the item's own copy of the palette in use when it was queued
    int palette_hash;         // vkr_palette_hash of that palette
};
// A rectangle of a box drawn into the picture (x1, y1 exclusive): it hides the first `count` queued items
// where they overlap it.
struct text_cover {
    int x0, y0, x1, y1;
    int count;
};
extern shell_font g_gfont[VKR_FONT_ROWS];  // row n: DATABASE.KZ7 entry n, loaded on first use
extern text_item g_text[VKR_TEXT_ITEMS];
extern int g_ntext;
extern text_cover g_tcover[VKR_TEXT_COVERS];
extern int g_ntcover;

// Reads DATABASE.KZ7 entry n into *font; 0, or -1 leaving it unloaded (missing, or shorter than
// VKR_FONT_MIN). The caller keeps the bytes for as long as the font is used.
int vkr_font_load(int n, shell_font *font);
// Row n of g_gfont, loaded on first use; row 0, not loaded if it is not yet, for n outside 0..39.
shell_font *vkr_font_row(int n);
// The palette's hash: h = h x 31 + (R | G << 8 | B << 16) over the 256 colours, wrapping in 32 bits.
int vkr_palette_hash(const uint8_t *palette);

// Queues the string while g_text_hires is set (nothing for a full queue or an unloaded font), else
// paints it into g_fb through the background palette, clipped pixel by pixel.
void draw_text(shell_font *font, int x, int y, const char *text, int ink);
// draw_text with font row n; leading '<' and '~' are dropped, and each '~' moves x left by half the width
// of the rest.
void gtext(int n, int x, int y, const char *text, int ink);
// As gtext with at most one leading '~' and no override.
void gp_obj_text(int n, int x, int y, const char *text);
// The height of row n's glyphs: the u16 at byte 8, 16 for a font that is not loaded.
int gtext_h(int n);
// Two header lines in font row 28, centred on x = 320 at y 4 and 28, ink 6.
void gl_header(const char *a, const char *b);
// The sum of the advance widths (4 for a missing glyph); 0 for an unloaded font or no text.
int text_width(const shell_font *font, const char *text);
// The advance width of character c's glyph; 0 for a missing glyph, a code above 127 or an unloaded font.
int text_glyph_width(const shell_font *font, int c);
// Removes the queued items whose left edge and rows lie inside the box.
void text_layer_cull(int x0, int y0, int x1, int y1);
// Registers a cover over the items queued so far; items wholly inside it are removed at once.
void vkr_text_cover(int x0, int y0, int x1, int y1);
// Draws the queue honouring the covers (the frame then sets g_ntcover to 0).
void vkr_text_layer(SDL_Renderer *renderer);
// Draws every queued item, ignoring covers.
void text_layer_draw(SDL_Renderer *renderer);
// Draws one item with the TrueType font; 1 when done (also when there was nothing to draw), 0 when it
// must be drawn with bitmap glyphs.
int vec_text(SDL_Renderer *renderer, const text_item *item);
// Destroys every cached glyph and string texture; for the renderer's end.
void vkr_text_cache_free(void);
// Frees the fonts of g_gfont and forgets what was read (before the database closes or changes).
void vkr_font_forget(void);

// Animation slots, shell sounds and video player

enum {
    VKR_SLOTS = 40,        // animation slots
    VKR_SLOT_NAME = 16,    // bytes of a slot's name with the terminator
    VKR_SOUNDS = 200,      // DATABASE.KZ7 sounds, numbered from 1
    VKR_VOICES = 64,       // DBSOUND.KZ7 voice clips, numbered from 1
    VKR_CLIPS = 6,         // clips of one gc_clips list
};

// Bits of a slot's flags; other bits are kept and do nothing here.
enum {
    GS_PAUSED = 0x001,   // not stepped; a slot loaded paused starts no sound
    GS_VANISH = 0x002,   // a finished slot is no longer drawn, unless GS_KEEP, GS_LOOP or GS_REST is set
    GS_KEEP = 0x004,     // cancels GS_VANISH
    GS_LOOP = 0x008,     // after the last frame the animation starts again (a clip restarts its sound)
    GS_HIDDEN = 0x020,   // not drawn; a slot loaded hidden starts no sound
    GS_BOTTOM = 0x080,   // the position given at load is the bottom centre
    GS_REST = 0x200,     // clips only: at the end go back to the first frame, show it and pause
};

// One animation slot: an SHP shape file or a Smacker clip at a place of the picture.
struct gs_slot {
    int in_use;
    int x, y;
    int flags;
    int interval;          // ms per frame: 1000 / the rate given at load, 100 for rate 0
    smk_decoder *smk;      // a clip, else null
    uint8_t *shp;          // an SHP file's bytes, else null
    uint64_t shp_len;
    int frames;
    int shp_index;         // the decoded SHP frame
    shp_frame frame;
    int have_frame;
    uint32_t step_time;    // g_now of the last frame step, ms
    int finished;
    int current;           // frame shown
    char name[VKR_SLOT_NAME];
    uint8_t *sound;        // the clip's sound, unsigned 8-bit mono, owned by the slot
    int sound_len;         // samples
    int sound_rate;        // Hz
};
extern gs_slot g_gs[VKR_SLOTS];

// A sound of a shell database: the entry's bytes and the samples within them (unsigned 8-bit mono).
struct gsnd_entry {
    uint8_t *bytes;        // owned, kept for the run
    const uint8_t *pcm;
    int len;               // bytes of samples
    int rate;              // Hz
};

// Loads "SMK\<name>.SHP", else "SMK\<name>.SMK", into the slot (closing what it held) at (x, y), stepping
// `rate` frames a second. 0, or -1 for an empty name or nothing loadable.
int gs_load(int slot, const char *name, int x, int y, int flags, int rate);
// Frees everything of the slot and zeroes it; a slot number outside 0..39 is ignored.
void gs_close(int slot);
// Back to frame 0, running and shown, with its sound started again.
void gs_restart(int slot);
// Shows frame n and pauses the slot.
void gs_show_frame(int slot, int n);
// Advances the slot by the time passed since its last step.
void gs_tick(int slot);
// Draws the slot's current frame into g_fb unless it is free, hidden or vanished.
void gs_blit(int slot);
// gs_tick then gs_blit for slots 0..39.
void gs_update(void);
// Sets (on) or clears the flag bits of the slot; a slot number outside 0..39 is ignored.
void gs_flag(int slot, int on, int bits);
// Moves the step times of the slots in use on by ms (after a blocking dialog or menu).
void vkr_slots_shift(uint32_t ms);
// Closes all 40 animation slots.
void vkr_slots_close(void);
// Decodes SHP frame n (clamped to the frames there are); 0, or -1.
int gs_shp_frame(int slot, int n);
// Stops the slot's sound where it plays and starts it again.
void gs_snd_start(int slot);
// The clip's first audio track as a new unsigned 8-bit mono buffer (the caller frees it) with its length
// in samples and its rate; null when headless, without a mixer or decoder, or without audio.
uint8_t *gsmk_audio(smk_decoder *video, int *length, int *rate);
// Sound n (1-based) of DATABASE.KZ7, or of DBSOUND.KZ7 with the voice flag, loaded on first use; null for
// a number out of range, a missing database or entry, or an entry without samples.
const gsnd_entry *gsnd_get(int n, int voice);
// Frees the cached sounds and forgets what was read (before the databases close or change).
void gsnd_forget(void);
// Plays DATABASE.KZ7 sound n (1..200) at volume / 127, looping when asked.
void gsnd_play(int n, int volume, int loop);
// Plays DBSOUND.KZ7 voice clip n (1..64) at volume 75 / 127.
void gvoice_play(int n);
// Plays "SMK\<name>.SMK" full screen: non-zero when the user cut it short, 0 when it ran to its end or
// did not open.
int vkr_video(const char *name);
// The same, but only a quit ends the clip before its last frame: clicks and keys do not cut it short.
// Non-zero when the user quit.
int vkr_video_whole(const char *name);
// Writes an RGB picture of w x h pixels (rows pitch bytes apart) as a binary PPM ("P6\n%d %d\n255\n" and the
// rows); 0, or -1 when the file cannot be written.
int vkr_write_ppm(const char *path, const uint8_t *rgb, int w, int h, size_t pitch);
// Plays up to six clips in order; a null name ends the list.
void gc_clips(const char *const *names);
// gc_clips over the six clip names of VKR_MX row m from column first (pre-launch 6, success 12, next
// mission 18); an empty name ends the list.
void gc_mx_clips(int m, int first);
// The path of "SMK\<name>.<ext>" in the data roots, else below the install folder; 0, or -1 when it
// does not fit.
int gs_find_file(const char *name, const char *ext, char *out, size_t size);

// Game tables

// The shell's name tables (rank titles, missions, chassis, engine makers, credits, the hidden screen's
// names) are data, kept in one text file, VKR_TABLES_FILE: the copy shipped next to the program holds
// invented placeholder names; a file of that name in the game folder takes its place table by table.
// vkr_tables_init reads both at start-up; lookups before it (or of an absent table) give "" and 0.
#define VKR_TABLES_FILE "vkrtables.txt"
enum {
    VKR_TABLE_NAME = 32,       // characters of a table name with the terminator
    VKR_TABLE_MAX_ROWS = 4096,
    VKR_TABLE_MAX_COLS = 32,
    VKR_TABLE_MAX_FIELD = 255, // characters of one field
};
// One table: rows x cols text fields, row by row.
struct vkr_table {
    char name[VKR_TABLE_NAME];
    int rows = 0, cols = 0;
    std::vector<std::string> fields;
};
// Reads the shipped file in program_dir and the player's in game_dir (null or "" for none). A player's
// file that is damaged, or whose tables differ in shape from the shipped ones (rows, fields, numbers
// where the shipped table has numbers), is reported in one line and left out whole; a missing one is no
// fault. 0, or -1 when the shipped file is missing or damaged (reported; its tables are then empty, or
// the player's).
int vkr_tables_init(const char *program_dir, const char *game_dir);
// Parses the text of a table file into tables; 0, or -1 with the fault (and its line) in err.
int vkr_tables_parse(const char *text, size_t len, std::vector<vkr_table> *out, char *err, size_t errlen);
// 0 when every table of user that shipped also has matches its shape, else -1 with the fault in err.
int vkr_tables_check(const std::vector<vkr_table> &shipped, const std::vector<vkr_table> &user, char *err,
                     size_t errlen);
// Checks the tables that name the game's records against the game data (the simulator's archive and the
// data roots' SMK folder): VKR_MISSIONS (scenario and briefing records), GIA_SCEN (scenario records:
// the scene "<first four characters>SCN1" that the simulator loads),
// VKR_MECHS and VKR_START_STAR (stock variant records) and VKR_MX (clips). For each table that names one
// the game lacks, one line on standard error names the first and the remedy. Also a shipped file that
// was missing or damaged at vkr_tables_init. Returns the number of faults; the first is kept as the
// message box that vkr_tables_notice shows.
int vkr_tables_check_game(void);
// The kept message box ("" when none is pending).
const char *vkr_tables_notice_text(void);
// Shows the kept message box once over the title's picture (not when headless), then forgets it.
void vkr_tables_notice(void);
// Before a launch: 0 when the game has the scene record that the simulator loads for the mission code,
// "<its first four characters>SCN1" (in the simulator's archive, or a loose "<name>.BWD" of the data
// roots); else -1 with a line on standard error and the message box text in box (also for an empty code,
// or when the shipped tables are missing).
int vkr_tables_launch_check(const char *code, char *box, size_t boxlen);
// Replaces the tables in use (tests; derived tables are added as by vkr_tables_init).
void vkr_tables_set(std::vector<vkr_table> tables);
// The table of that name, or null.
const vkr_table *vkr_table_find(const char *name);
// Its row count, 0 when absent.
int vkr_table_rows(const char *name);
// A field's text; "" for an absent table or a row or column outside it. Valid until the tables change.
const char *vkr_table_text(const char *name, int row, int col);
// A field as a whole number; 0 when absent.
int vkr_table_int(const char *name, int row, int col);

// Cockpit controls

enum { VKR_CC_MAP_BYTES = 65536 };  // room for the generated INPUT.MAP text

// The device list of the driver folder, the configuration being edited, the selected devices (at most
// four, the keyboard always), the current device, the custom configuration last saved or loaded (0 the
// default, 1..4), whether the device selection changed, and the screens' logo clip. The screens fill them
// on entry; they last for the run.
extern cc_device_list g_cc_list;
extern cc_config g_cc;
extern int g_cc_selected[CC_MAX_DEVICES];
extern int g_cc_current;
extern int g_cc_custom;
extern int g_cc_changed;
extern vkr_logo g_cc_logo;

// The input-driver folder: "PELUX" in the data roots, else below the install folder (a static buffer).
const char *vkr_cc_pelux(void);
// The path of custom configuration n: CONFIG<nn>.CPC of the driver folder, or config<nn>.cpc when only
// that one exists.
void vkr_cc_cpc_path(int n, char *path, size_t size);
// Makes n the custom number and loads its file into g_cc (selection and current device follow it); 0, or
// -1 leaving g_cc as it was.
int vkr_cc_load(int n);
// Writes INPUT.MAP (the old one kept as INPUT.BAK) and the configuration's CPC file into the install and
// driver folders, and says so in a message box; a refused map, a failed write or a failed save is reported
// the same way. 0, or -1.
int vkr_cc_write(void);
// The controls screens' background: the picture, the logo, the black panel and its two red lines.
void cc_frame(void);
// The "COCKPIT CONTROLS" item of the global menu: device selection, then the binding editor; returns when
// the player leaves them, the menu's background loaded again.
void vkr_cockpit_controls(void);

// Global menu and options

// The option records of KZ7SND.CFG (64 bytes of little-endian i32 fields) and KZ7DIF.CFG (8 bytes).
// KZ7SND.CFG's layout and defaults are sndcfg's.
#define VKR_SND_FILE SNDCFG_FILE
#define VKR_DIF_FILE "KZ7DIF.CFG"
enum {
    VKR_SND_BYTES = SNDCFG_BYTES,
    VKR_DIF_BYTES = 8,
    VKR_SND_EFFECTS = SNDCFG_EFFECTS, // volumes 0..65536 (full)
    VKR_SND_VOICE = SNDCFG_VOICE,
    VKR_SND_MUSIC = SNDCFG_MUSIC,
    VKR_SND_OBJ_TEX = SNDCFG_OBJ_TEX, // switches 0 / 1
    VKR_SND_TERRAIN_TEX = SNDCFG_TERRAIN_TEX,
    VKR_SND_DETAIL = SNDCFG_DETAIL,
    VKR_SND_DENSITY = SNDCFG_DENSITY,
    VKR_SND_CHUNKS = SNDCFG_CHUNKS,
    VKR_SND_DRIVER = SNDCFG_DRIVER, // char[12], NUL-padded: the DOS game's video driver
    VKR_SND_DRIVER_AREA = 16,// bytes 44..59, cleared whenever the render size changes
    VKR_SND_TRANSITIONS = SNDCFG_TRANSITIONS,
    VKR_DIF_AMMO = 0,
    VKR_DIF_INVULNERABLE = 1,
    VKR_DIF_SIM_FLAG = 2,
    VKR_DIF_COLLISION = 3,
    VKR_DIF_HEAT = 4,
    VKR_DIF_LEVEL = 5,       // 0 easy, 1 medium, 2 hard
    VKR_GPU_D3D12 = 1,       // bits of gpu_backends' mask
    VKR_GPU_VULKAN = 2,
    VKR_MODES = 64,          // full-screen modes listed
};

struct pilot_record;

// What the options screen edits: both records, the settings and the display modes it cycles through.
struct vkr_options {
    uint8_t snd[VKR_SND_BYTES];
    uint8_t dif[VKR_DIF_BYTES];
    portcfg_settings cfg;
    int modes;
    int mode_w[VKR_MODES], mode_h[VKR_MODES];
    int mode_cur;            // the list entry of the explicit display size, -1 none
    int gpu_mask;            // gpu_backends
};

// The defaults of the two records, then what the files hold (up to 64 and 8 bytes; a shorter file keeps
// the defaults for the rest).
void vkr_options_read(uint8_t *snd, uint8_t *dif);
// A little-endian i32 field of a record.
int32_t vkr_opt_get(const uint8_t *rec, int offset);
void vkr_opt_set(uint8_t *rec, int offset, int32_t value);
// The render-size value ("~NATIVE 2X AA", "~640x480", ...) into buf (32 bytes).
const char *vkr_render_label(const portcfg_settings *s, char *buf, size_t size);
// One click on the render-size row: the next size or factor and the DOS driver name that goes with it.
void vkr_render_cycle(portcfg_settings *s, uint8_t *snd);
// The GPU row's text for a setting (0 automatic, 1 Direct3D 12, 2 Vulkan) and mask, and its next setting.
const char *vkr_gpu_label(int setting, int mask);
int vkr_gpu_next(int setting, int mask);
// Probes the two GPU back ends once per process: bit 0 Direct3D 12 with DXIL, bit 1 Vulkan with SPIR-V;
// 0, probed again next time, while SDL's video cannot start.
int gpu_backends(void);
// One left click of the options screen at (x, y) on the edited records.
void vkr_options_click(vkr_options *o, int x, int y);
// The text of value row 0..13 of the options screen (a leading '~' centres it).
const char *vkr_options_value(const vkr_options *o, int row, char *buf, size_t size);
// Runs the COMBAT VARIABLES screen until it is left, then writes what changed.
void vkr_combat_variables(void);

// Called by every screen once per frame after vkr_frame: -1 when the menu was not opened or was closed,
// 8 for a new start at the title screen, -3 to quit.
int vkr_global_menu(void);
// One frame of a screen that offers the global menu: vkr_frame, then the menu. The frame's input, or null
// when the screen is to end with *result (-3 on a quit request, else what the menu chose).
shell_input *vkr_screen_frame(int *result);
// The logo clip "SMK\QTRLOGO1.SMK" of the data roots, else of the install folder; null when missing. The
// caller closes it.
smk_decoder *open_smk(void);
// Hall of Honour order for wc_qsort over an array of `const pilot_record *`: rank, then honour, then
// mission index, each descending; 0 when all three are equal.
int vkr_frame_hoh_cmp(const void *a, const void *b);
// The Hall of Honour and the credits screens of the menu; each returns on any click, key or quit.
void vkr_hall_of_honour(void);
void vkr_credits(void);
// The hit rate of the Hall of Honour: hits x 100 / shots in unsigned arithmetic, "%d%%"; "-" without shots.
const char *vkr_hoh_hit_rate(const pilot_record *p, char *buf, size_t size);
// Fills the rectangle (x1, y1 exclusive, clipped) of g_fb with palette colour index of the background.
void vkr_fill(int x0, int y0, int x1, int y1, int index);
// Draws the opaque pixels of an SHP frame at (x + x0, y + y0) through the background palette, clipped.
void vkr_draw_shp(const shp_frame *f, int x, int y);
// Draws frame n of the SHP shape in DATABASE.KZ7 entry e at (x, y) as vkr_draw_shp does; the entry is read
// on first use and kept for the run (a missing or damaged one draws nothing); entry -1 forgets them all.
void vkr_draw_db_shape(int entry, int frame, int x, int y);

// Career file and stars

// KZ7REG.CFG: VKR_PILOTS pilot records of VKR_PILOT_BYTES, records 0..9 the roster, 10..19 the
// kinmark ranking. A star is a group of up to three mechs with their pilots; its record is stored in
// the career, in the launch block and in the two working stars g_gstar. On disk every integer is a
// little-endian i32 and every text a zero-padded field of fixed size; in memory each text has one more
// byte, so a field read from a file is always terminated.
#define VKR_CAREER_FILE "KZ7REG.CFG"
enum {
    VKR_PILOTS = 20,
    VKR_ROSTER = 10,            // records 0..9; the ranking is 10..19
    VKR_PILOT_BYTES = 526,
    VKR_CAREER_BYTES = VKR_PILOTS * VKR_PILOT_BYTES,  // 10,520: any other size is an empty career
    VKR_STAR_BYTES = 212,
    VKR_SLOT_BYTES = 64,
    VKR_STAR_SLOTS = 3,
    VKR_MISSION_LAST = 22,      // mission index 22: every mission done ("Retired")
    VKR_MECH_ROWS = 32,         // rows of VKR_MECHS
    VKR_NAME_FIELD = 21,        // bytes of a pilot's display name and typed name on disk
    VKR_SLOT_LOADOUT = 16,      // bytes of a slot's loadout record name on disk
    VKR_SLOT_TEXT = 22,         // bytes of a slot's pilot name and text on disk
    VKR_SCEN = 16,              // characters of g_scen and of the mission file name with the terminator
    VKR_RANK_LAST = 6,          // ranks 0..6
    VKR_STAR_TONS_MAX = 10000,  // a star's tonnage limit as read, far above any chassis (tons)
    VKR_TALLY_MAX = 1000000000, // a pilot's honour (either sign), kills, hits, shots and losses as read
};
// Where a damaged career file is kept before the roster starts empty (KZ7REG.B01.. when it is taken).
#define VKR_CAREER_BACKUP "KZ7REG.BAK"
// The longest damaged career file that is copied aside whole (bytes); a longer one is never written over.
#define VKR_CAREER_KEEP_MAX (16u << 20)

struct star_slot {
    int32_t chassis;                     // row 0..31 of VKR_MECHS, or -1
    char loadout[VKR_SLOT_LOADOUT + 1];  // loadout record name ("tar00std": code, two digits, "std")
    char pilot[VKR_SLOT_TEXT + 1];
    char text[VKR_SLOT_TEXT + 1];
};
struct star_record {
    int32_t formation;   // row 0..5 of VKR_FORM
    int32_t cur_slot;    // the slot being edited, 0..2
    int32_t mech_limit;  // how many mechs the star may hold, 0..3
    int32_t mech_count;  // slots 0..count - 1 are used, 0..3
    int32_t ton_limit;   // the heaviest chassis a slot may take, tons
    star_slot slots[VKR_STAR_SLOTS];
};
struct pilot_record {
    int32_t in_use;
    int32_t current;         // 1 on the roster record created last
    int32_t ranking_new;     // 1 in every ranking record of a career file created anew
    int32_t mission;         // campaign progress 0..22: row of VKR_MISSIONS
    int32_t rank;            // 0..6
    int32_t honour;
    int32_t kills;           // enemy mechs and vehicles destroyed, summed
    int32_t hits, shots;     // summed
    int32_t unused36;        // stored, always 0
    char display[VKR_NAME_FIELD + 1];  // the name, or "%.17s %02d" with the lost-mission count
    char name[VKR_NAME_FIELD + 1];     // as typed, upper case
    int32_t lost;            // lost missions, never reset
    int32_t lost_since_win;  // lost missions since the last won one
    int32_t hall_view;       // 0..2: which of the hall's pictures is shown
    star_record campaign;    // the campaign star
    star_record stored;      // the player's star as it was when the combat simulator was entered
    int32_t mc_slot;         // slot value kept by the mission computer
    int32_t cleared;         // set to 0 on every load
};

extern pilot_record g_pil[VKR_PILOTS];  // the career, from pil_load
extern star_record g_gstar[2];          // the working stars: [0] the player's, [1] the enemy's
extern int g_gstar_cur;                 // which working star gstar_slot edits
extern char g_scen[VKR_SCEN];           // scenario record name of the mission to fly
extern char g_mission_file[VKR_SCEN];   // the mission's world file, from SUPS; "xxxxxxxx.xxx" at first
extern int g_skill_base;                // base skill of the enemy stars, 8 at first

// The hidden pilot names (each compared as a whole upper-case name) and the three flags they set.
#define VKR_CODE_WEAPON1 "PLUMBERY"    // the lab's weapon list offers one extra weapon
#define VKR_CODE_WEAPON2 "QUANTIBOX"   // and another
#define VKR_CODE_LAUNCH_X "GESTALKO"   // " -x" in the launch block's command text
#define VKR_CODE_ALL_MISSIONS "MOSSBINDER"  // a new pilot starts at mission index 22
#define VKR_CODE_FORCE "VORNHELD"      // the debriefing's Alt+W and Alt+L force a won or lost mission
#define VKR_CODE_CHASSIS31 "KRAMB"     // slot 0's pilot: the combat simulator offers 31 chassis
#define VKR_CODE_CHASSIS30 "WOBBLEFIX" // slot 0's pilot: the combat simulator offers 30 chassis
extern int g_cheat_weapon1;
extern int g_cheat_weapon2;
extern int g_cheat_launch_x;

// Codecs of the disk records; the buffers hold exactly the record's bytes.
void star_record_decode(const uint8_t *p, star_record *star);
void star_record_encode(const star_record *star, uint8_t *p);
void pilot_record_decode(const uint8_t *p, pilot_record *pilot);
void pilot_record_encode(const pilot_record *pilot, uint8_t *p);
// Decodes a whole career file's bytes into 20 records: a size other than VKR_CAREER_BYTES gives an
// empty career (ranking records marked new); names rebuilt, field 522 cleared. 0, or -1 when empty.
int pil_decode(const uint8_t *data, size_t len, pilot_record *pilots);
// Rebuilds a pilot's display name from the name and the lost-mission count.
void pil_display_name(pilot_record *pilot);

// 1 when a record's fields are what the shell stores: in use 0 or 1, and for a record in use a mission
// index 0..22, a rank 0..6, a hall view 0..2 and two plausible stars. Random bytes fail it.
int pil_plausible(const pilot_record *pilot);
// Clears each implausible record of a whole career (a ranking record stays marked new) and bounds the
// tallies of the others to VKR_TALLY_MAX; returns how many records were refused.
int pil_refuse_damaged(pilot_record *pilots);

// Reads KZ7REG.CFG into g_pil and sets the hidden flags. A missing file is an empty career, quietly. A
// file that is present but short (empty, truncated), longer than its records or holding implausible
// records is damaged: its bytes are kept as KZ7REG.BAK (a name an earlier damaged file holds is never written over: KZ7REG.B01..),
// one message box says so, and the career starts from what could be used; a damaged file that cannot be
// kept is never written over. While the last save failed, the career in memory is newer than the file
// and is not reloaded.
void pil_load(void);
// Stores the player's working star into the current pilot's campaign star and writes KZ7REG.CFG (to a
// temporary file first, then renamed); when it cannot be written: "Error Opening Career File" on
// standard error, a message box naming the file and the fault, and the career kept in memory (not
// reloaded from that install folder) for a later save. 0 or -1.
int pil_save(void);

// The shell's file opener: modes that only read, and every name while g_dir is empty, go to the
// data-path opener; writes go into g_dir ("%s/%s"), keeping the letter case of an existing file, when
// the name's folder exists there. Null when nothing opens.
FILE *vkr_dp_fopen(const char *name, const char *mode);
// Writes a whole file of the shell through the same rules (else where the data-path opener would write
// it) with kz7_write_file: a temporary file, flushed, renamed over the old one. 0, or -1 with errno set
// when it cannot be written (the old file then stays).
int vkr_dp_write(const char *name, const void *data, size_t len);
// After a failed vkr_dp_write of name: 1 with the path that stands in its way in out (kz7_write_blocker),
// else 0 with out empty.
int vkr_dp_write_blocker(const char *name, char *out, size_t size);
// After a failed kz7_write_file of path: when something stands in its way (kz7_write_blocker), one more
// line on standard error names it, so the player knows what to move away.
void vkr_say_in_way(const char *path);
// The same after a failed vkr_dp_write of name.
void vkr_dp_say_in_way(const char *name);
// A path for a line of a message box: its last 28 characters at most, "..." in front when cut.
void vkr_box_path(const char *path, char *out, size_t size);

// Fills a slot of g_gstar[g_gstar_cur] (slot -1: the star's current slot; any of the strings may be
// null: left unchanged). -1 done; 0 refused (slot above 2, chassis above the tonnage limit, or no
// chassis for the name on a used slot); 1 no chassis for the name on a slot at or beyond the count.
int gstar_slot(int slot, const char *loadout, const char *pilot, const char *text);
// Copies the current pilot's stored second star back into the player's working star.
void gia_restore(void);
// Puts a stored star back into the player's working star (g_gstar_cur is not changed): its limits and
// count where not negative (at most 3 mechs), the formation too when formation is set, and its used
// slots refilled through the slot filler with their loadouts (and pilot names when pilots is set).
void gstar_restore(const star_record *stored, int formation, int pilots);
// Writes a text into a field of n bytes: at most max characters (and at most n), zero-padded; not
// terminated when it fills the field.
void vkr_put_text(uint8_t *dst, size_t n, const char *src, size_t max);
// The first row of VKR_MECHS whose three-letter code equals the name's first three characters without
// regard to case (tables, archive records and the lab's lower-case user variants spell codes either way),
// or -1.
int vkr_mech_row(const char *name);
// A chassis' tonnage from VKR_MECHS; 0 for a row outside 0..31.
int vkr_mech_tons(int row);
// Display name of a chassis row ("None" outside 0..31), trimmed; valid for three more calls.
const char *gmech_name(int row);
// Sets each hidden flag whose code equals name to value.
void gp_cheat_flags(const char *name, int value);
// A mission record name: up to four characters of g_scen before any ".", padded with "_", then the
// suffix, at most 15 characters; buffer holds VKR_SCEN.
void gc_recname(char *buffer, const char *suffix);
// The same of another scenario record name, into out (size bytes).
void gc_recname_of(const char *scen, const char *suffix, char *out, size_t size);
// Reads the BWD record "%.4sBRF2" of the stem, upper-cased, from KZ7.PRJ (opened and closed here);
// 0 with the record (free it with prj_record_free), or -1.
struct prj_record;
int mission_record(const char *stem, prj_record *record);
// The payload of the first chunk with the tag in a BWD buffer (chunks from offset 12, each a tag and a
// u32 size that counts its 8-byte head); only a chunk with 8 <= size <= the bytes left counts, and a
// size outside that ends the search. Null when absent, else the payload with its length in *out_len.
const uint8_t *chunk_find(const uint8_t *data, size_t len, const char *tag, size_t *out_len);
// One chunk of a BWD record: its tag (4 bytes, the chunk's start), its payload and the payload's size.
struct gc_chunk {
    const uint8_t *tag;
    const uint8_t *payload;
    size_t n;
};
// The chunk at *off (start at 12) of a record of len bytes, *off moved past it; 0 at the end, or at a chunk
// whose size is below 8 or passes the end.
int gc_chunk_next(const uint8_t *data, size_t len, size_t *off, gc_chunk *c);
// A scenario's star defaults: formation 0, the mech limit and count (at most 3) and the tonnage limit, each
// only when not negative.
void gstar_defaults(star_record *star, int32_t tons, int32_t count, int32_t limit);
// Applies the scenario's BRF2 record: the mission file name, and with read_stars the star defaults.
void gc_brf2(int read_stars);

// Mission launch

#define VKR_PRM_FILE "KZ7PRM.CFG"
#define VKR_RESULTS_FILE "KZ7MSN.CFG"
enum {
    VKR_PRM_BYTES = 704,       // the launch block
    VKR_PRM_TEXT = 256,        // bytes of its command text
    VKR_GPS_BYTES = 100,       // one mech of a group file
    VKR_STAR_HEAD_BYTES = 52,  // a group file's header, REV and DTBL chunks
    VKR_SKILL_ROWS = 9,
    VKR_FORMS = 6,
    VKR_CMD = 4200,            // characters of the simulator's command line with the terminator
    VKR_LOOK = 16,
};
extern const char *const VKR_FORM[VKR_FORMS];        // formation names by row
extern const uint16_t VKR_SKILL[VKR_SKILL_ROWS][5];  // row 0 the player's star, 1..8 the enemy files

// The edition's file set, refreshed by edition_files from the settings.
struct vkr_edition_files {
    char models[PORTCFG_PATH];
    char textures[PORTCFG_PATH];
    char look[VKR_LOOK];
    char sky[PORTCFG_PATH];
    char skyfog[PORTCFG_PATH];
    int edition;  // 0 enhanced, 1 dos
    int texset;   // 0 original, 1 quorvane
};
extern vkr_edition_files g_edf;
void edition_files(void);

// The launch block of KZ7PRM.CFG built from the arguments and the shell state (704 bytes into p).
void prm_encode(int state, int context, int flag, const char *text, uint8_t *p);
// Writes it through the shell's opener (a temporary file, then renamed); 0, or -1 with errno set when
// it cannot be written (the launch is then refused; the exit record at quit goes unchecked).
int prm_write(int state, int context, int flag, const char *text);
// A group file from a star: record ids looked up in the archive (null: none found); the file's bytes.
struct prj_archive;
std::vector<uint8_t> vkr_star_bytes(prj_archive *archive, const star_record *star, int file_index, int skill);
// Writes one group file at path (a temporary file, then renamed); 0, or -1 when it could not be written.
int vkr_write_star(prj_archive *archive, const char *path, const star_record *star, int file_index, int skill);
// The save folder: KZ7_SAVE_DIR when set, else g_dir.
const char *vkr_save_dir(void);
// Opens a result file of the save folder for reading, else through the shell's opener; null when absent.
FILE *gc_open_result(const char *name);

// The simulator's command line into out (VKR_CMD bytes): the KZ7_SIM template (null: none) with each
// "%s" replaced by the mission code, else the default form. -1 with a message when it does not fit.
int vkr_sim_command(const char *sim_template, const char *mission, char *out, size_t size);
// Puts the launch contract's variables into the environment, in the contract's order.
void vkr_launch_env(void);
// Why a launch cannot go ahead, decided before the simulator starts (after the launch block, whose failed
// write vkr_launch refuses first, in the same way). Writes the group files into the save folder and removes the previous mission's KZ7MSN.CFG and
// KZ7CAR.CFG from it. 0; or -1 with the line on standard error and the message box's text in why: the
// game archive does not open, a group file cannot be written (the simulator would fly the previous
// groups), or an old results file cannot be removed (it would be scored as this mission's).
int vkr_launch_refusal(const char *save, char *why, size_t size);
// Whether the simulator's run of the mission (its code) gave a mission to debrief: 0 when it exited with
// 0 and wrote KZ7MSN.CFG (VKR_MSN_BYTES) and KZ7CAR.CFG (VKR_CAR_BYTES) into the save folder; else -1
// with the line on standard error and the message box's text in why (also for results of another size,
// or KZ7MSN.CFG without KZ7CAR.CFG).
int vkr_launch_outcome(int rc, const char *save, const char *mission, char *why, size_t size);
// Runs state 10, the mission launch, for the screen entered before it; returns the next screen. A
// refused launch or a run that wrote no results shows a message box and returns the caller, so results
// older than the launch are never debriefed. A simulator exit code of 42 ends the process here.
int vkr_launch(int caller);

// Debriefing scoring

// The results the simulator hands back: KZ7MSN.CFG (objectives and outcome) and KZ7CAR.CFG (the
// mission's tallies), decoded into zeroed records; the scoring turns them into the score listing, the
// mission's honour and the pilot's career changes, leaving the clips, texts and saving to the screen.
#define VKR_CAREER_RESULT_FILE "KZ7CAR.CFG"
enum {
    VKR_MSN_BYTES = 2516,
    VKR_CAR_BYTES = 80,
    VKR_OBJECTIVES = 48,
    VKR_OBJ_ROW = 52,
    VKR_OBJ_TEXT = 96,      // a listed objective text: at most 95 characters
    VKR_LISTING = 16384,    // bytes of the score listing with its terminator
    VKR_OUTCOME_WON = 2,
    VKR_OUTCOME_LOST = 3,
};
struct gc_objective {
    int32_t status;  // 0 failed, 1 successful
    int32_t type;    // 0 default, 1 primary, 2 secondary, 4 tertiary, 8 return
    int32_t time;    // seconds; negative: did not finish
    char text[VKR_OBJ_TEXT];  // runs of blanks and control characters made one blank, cut at 95
};
struct gc_results {
    int count;    // objectives, 0..48
    int outcome;  // 2 won, 3 lost, else neither
    gc_objective obj[VKR_OBJECTIVES];
};
struct gc_career_result {
    int mechs_direct, mechs_total;
    int vehicles_direct, vehicles_total;
    int shots, hits;
    int friendly_lost;
    int end_state;  // (end_state & 6) == 4: the player's mech was destroyed
};
// Decode what there is of each file (a shorter file leaves the rest zero); the objective count is
// clamped to 0..48 and each text read no further than the record's end.
void gc_results_decode(const uint8_t *data, size_t len, gc_results *out);
void gc_career_result_decode(const uint8_t *data, size_t len, gc_career_result *out);
// Objective order by time, a negative time after any other (the left one is greater when its own time is
// negative); for the shell's sort.
int gc_objective_cmp(const void *a, const void *b);
// Trial missions: enemy mechs destroyed or the mission's automatic win make the first objective
// successful and the mission won.
void gc_trial_result(gc_results *r, const gc_career_result *c, int trial, int autowin);

// Appends a score line: the label, then the value right-aligned to x 350 (width measures a text in
// the listing's font; null counts 0).
void gc_val(std::string *listing, const char *label, int value, int (*width)(const char *));

struct gc_score_in {
    const gc_results *results;
    const gc_career_result *career;
    const uint8_t *dif;          // KZ7DIF.CFG's 8 bytes (the defaults when it is missing)
    const star_record *star;     // the player's star
    int trial;                   // the mission row's trial flag
    int autowin;                 // the row's automatic-win flag
    int hall_view;               // the row's hall view after a win
    int ctx;                     // launch context: 2 scores without career changes
    int (*width)(const char *);  // text width in the listing's font, or null
};
struct gc_score_out {
    std::string listing;   // the score listing, at most VKR_LISTING - 1 bytes
    int honour;            // the mission's honour (0 unless won without altered options)
    int success_clips;     // 1: the mission row's success clips are to play
    int death_video;       // 1: "deathmov" is to play
    int save;              // 1: the career is to be saved
    const char *suffix;    // debriefing text record: "DBFS" or "DBFF"; null with context 2
    std::string rank_text; // "\nYou have earned the rank of %s.\n\n" or ""
};
// The default difficulty options: no unlimited ammunition, no invulnerability, area hits, collision
// damage, heat tracking, medium.
extern const uint8_t VKR_DIF_DEFAULTS[8];
// KZ7DIF.CFG's 8 bytes into dif (through the shell's opener); 1, or 0 with the defaults above when the file
// is missing or shorter.
int vkr_dif_read(uint8_t *dif);
// Scores one mission into out and applies it to the pilot's record.
void gc_score(const gc_score_in *in, pilot_record *pilot, gc_score_out *out);

// Mech design rules

enum {
    GL_WTAB_ROWS = 35,        // weapon kinds
    ENGINE_MASS_ROWS = 79,    // ratings 10, 15, ..., 400
    GL_UNASSIGNED_MAX = 128,  // codes of the unassigned-criticals list
    GL_ITEM_NAME_SIZE = 64,   // bytes of gl_item_name's buffer
    GL_SECTIONS = 8,          // head, right torso, centre torso, left torso, right arm, left arm, right leg, left leg
};

// A row of the lab's weapon table. The values are the MEK module's design values of that kind (set at
// start-up); the name is the one the lab shows, from the game tables (gl_tables_load).
struct gl_wtab_row {
    const char *name;
    int heat;
    int damage;         // negative: damage per missile (-1 or -2)
    int spare;
    int short_range;
    int long_range;
    int range_m;        // metres
    int mass;           // hundredths of a ton
    int crits;          // critical slots
    int shots_per_ton;  // 0: the weapon uses no ammunition
    int zero;
};
extern gl_wtab_row GL_WTAB[GL_WTAB_ROWS];
// The order in which the lab lists the weapon kinds.
extern const int VKR_WEAPONS_TABLE[GL_WTAB_ROWS];

// A chassis: its codes and names come from the game tables; the tonnage and the announcement too where the
// table has the row, else the rules' own numbers.
struct vkr_mech {
    char code2[3];  // two-letter code (chassis picture clips)
    char code3[4];  // three-letter code (variant names)
    char stem[9];   // file stem
    char name[40];  // display name, padded with blanks on the rows of the two factions
    int tons;
    int sound;      // announcement sound id, -1 none
};
// Rows 0..23 the player side's chassis, 24..28 the opposing faction's, 29..31 three more, filled from the
// game table VKR_MECHS by gl_tables_load.
extern vkr_mech VKR_MECHS[VKR_MECH_ROWS];
// Engine mass in tons by rating 10, 15, ..., 400 (index rating / 5 - 2).
extern const double ENGINE_MASS[ENGINE_MASS_ROWS];
// Copies VKR_MECHS and the names of GL_WTAB from the game tables in use; the tables' loader runs it
// whenever they change. A row the tables do not have gets empty texts and the rules' numbers (chassis) or
// the MEK module's name (weapons).
void gl_tables_load(void);

// The mass breakdown of a design, in tons.
struct mass_record {
    double engine, gyro, cockpit, sinks, jets, internal, armor, weapons, ammo, equip, total;
    int rating;        // walking MP x tonnage, clamped to 10..400
    int xl;            // light engine
    int eff_sinks;     // effective heat sinks
    int stored_sinks;  // the design's stored count (two per double sink)
    int njets;         // jump jets
    int light_struct;  // light structure
    int light_armor;   // light armour
    int dbl;           // double heat sinks
};

// Pages of the customising view.
enum {
    GL_PAGE_ENGINE = 0,
    GL_PAGE_SINKS = 3,
    GL_PAGE_JETS = 4,
    GL_PAGE_STRUCTURE = 5,
    GL_PAGE_ARMOR = 6,
    GL_PAGE_WEAPONS = 7,
    GL_PAGE_AMMO = 8,
    GL_PAGE_EQUIPMENT = 9,
    GL_PAGE_CRITICALS = 10,
};

// The design under edit in the lab's customising view (one record, gl_E). Codes that an edit takes out
// of the sections or adds to the design wait in the unassigned list until they are placed; the design is
// valid for saving only with that list empty and its total within the tonnage.
struct gl_edit {
    mek_loadout d;
    int armor_half;                     // armour tonnage in half tons
    uint16_t un[GL_UNASSIGNED_MAX];     // unassigned criticals
    int nun;
    int page;                           // GL_PAGE_*
    int armor_sec;                      // selected armour section 0..7
    int crit_sec;                       // selected critical section 0..7
    int sel_weapon;                     // selected design weapon: index into d.list, -1 none
    int sel_table;                      // selected table weapon: index into the gl_wtable list, -1 none
    int sel_un;                         // selected unassigned entry: index into un, -1 none
    int equip_mass;                     // equipment mass, whole tons
    int dbl;                            // double heat sinks
};
extern gl_edit gl_E;

// The base pass: cockpit, jump jets, ammunition and the jet count, with every other field computed from
// the section slots and single heat sinks. The record is cleared first.
void mek_masses(const mek_loadout *design, mass_record *record);
// The full breakdown of a stored design (double heat sinks recognised); returns the effective sinks.
int gl_masses(const mek_loadout *design, mass_record *record);
// The breakdown of gl_E with the edit's own armour, equipment and sink type; returns the total.
double gl_ed_masses(mass_record *record);
// The armour allowance of gl_E in points.
int ed_factor(void);
// Takes armour points off gl_E, section by section from where the last trimming stopped, until they fit.
void ed_trim_armor(void);
// Copies of code in gl_E's sections (slots in use) and unassigned list.
int ed_count(int code);
// 1 when any light-structure code (8001..8049), or any light-armour code (9001..9049), is in gl_E's
// slots in use or unassigned list.
int ed_light_structure(void);
int ed_light_armor(void);
// 1 when an engine critical (5850) sits among the slots in use of gl_E's right torso: the light engine.
int ed_xl_engine(void);
// The most armour points (front and rear together) section sec of gl_E takes: 9 for the head, else twice
// its internal structure; 0 outside 0..7.
int64_t ed_section_max(int sec);
// The sum of front and rear armour points over the eight sections, in 64 bits (a damaged design cannot
// overflow it).
int64_t gl_armor_points(const mek_loadout *d);
// 1 for the three torso sections (1..3), the ones with rear armour.
int gl_is_torso(int sec);
// Tons of ammunition in the design's item list that feed the weapon of that code.
int gl_ammo_tons(const mek_loadout *d, int64_t weapon_code);
// Removes up to n copies of code from gl_E: the unassigned list from its end first, then the sections from
// the left leg to the head, each from its last slot in use. Returns how many went.
int ed_remove(int code, int n);
// Brings gl_E's heat-sink criticals to the count that the engine does not hold itself.
void ed_sync_sinks(void);
// One ton of ammunition for the weapon at entry of the item list; 1 when added, 0 when refused.
int gl_add_ammo(int entry);
// Removes the last ton of ammunition of that weapon code; 1 when one went, 0 when there was none.
int ed_del_ammo(int weapon_code);
// Puts in or takes out the lower-arm (hand 0) or hand (hand 1) actuator of arm section 4 or 5; 1 when
// something changed.
int ed_toggle_actuator(int section, int hand);
// Starts an edit of design (the lab's customise button).
void ed_start(const mek_loadout *design);
// 0 when gl_E may be saved, GL_ED_UNASSIGNED or GL_ED_OVERWEIGHT otherwise.
enum { GL_ED_OK = 0, GL_ED_UNASSIGNED = 1, GL_ED_OVERWEIGHT = 2 };
int ed_check(void);

// The editing operations of the customising view, run by ed_op. Sections and selections come from gl_E
// (armour section, critical section, selected design, table and unassigned entries); the arguments carry
// what the click itself says.
enum gl_op {
    GL_OP_FASTER,
    GL_OP_SLOWER,
    GL_OP_ENGINE_TYPE,
    GL_OP_SINK_TYPE,
    GL_OP_SINK_ADD,
    GL_OP_SINK_REMOVE,
    GL_OP_JET_ADD,
    GL_OP_JET_REMOVE,
    GL_OP_STRUCTURE_TYPE,
    GL_OP_ARMOR_TYPE,
    GL_OP_ARMOR_MORE,
    GL_OP_ARMOR_LESS,
    GL_OP_ARMOR_ADD_POINT,     // a: 1 for the rear of a torso section, 0 the front
    GL_OP_ARMOR_REMOVE_POINT,  // a: as above
    GL_OP_WEAPON_ADD,          // the selected table weapon
    GL_OP_WEAPON_DELETE,       // the selected design weapon
    GL_OP_AMMO_ADD,            // for the selected design weapon
    GL_OP_AMMO_DELETE,         // for the selected design weapon
    GL_OP_SPRX,
    GL_OP_ACTUATOR,            // a: section 4 or 5, b: 1 the hand, 0 the lower arm
    GL_OP_CRIT_REMOVE,         // a: slot of the critical section
    GL_OP_CRIT_PLACE,          // the selected unassigned code into the critical section
    GL_OP_COUNT,
};
// What an operation did: done 0 when refused or nothing changed; message, when not null, the message box
// the lab shows ("line|line#Ok").
struct gl_op_result {
    int done;
    const char *message;
};
gl_op_result ed_op(int op, int a, int b);
// Index into gl_E.un of the first copy of the k-th distinct code of the unassigned list, -1 past the end.
int ed_unassigned_distinct(int k);

// The weapon kind of a weapon code (kind x 100 + n, n 1..99), -1 for any other code.
int gl_weapon_kind(int64_t code);
// The display name of a code in buf (GL_ITEM_NAME_SIZE bytes), returned.
const char *gl_item_name(int64_t code, char *buf);
// The lab's weapon list (kinds in VKR_WEAPONS_TABLE order, the two hidden weapons only under their pilot
// codes) into out (GL_WTAB_ROWS entries); returns the count.
int gl_wtable(int *out);

// The game archive KZ7.PRJ: found through the data roots, else in the install folder.
void vkr_prj_path(char *out, size_t size);
// Reads a lab variant: a "MEK" record of the game archive KZ7.PRJ by name (upper-cased, at most 15
// characters), else, for a user variant name (three letters or digits, two digits, "usr"), the file
// "<name>.mek" of the install folder's "mek" folder. 0, or -1 with the loadout cleared.
int load_mek(const char *name, mek_loadout *loadout);
// 1 for a user variant's name: three letters or digits, two digits, "usr" (any case), nothing else.
int gl_user_variant(const char *name);
// The install folder's "mek" folder (any letter case) in out; 0, or -1 when there is none.
int gl_mekdir(char *out, size_t size);
// VKR_LAB_DUMP: for each comma-separated name of list, one line of its mass breakdown (or "<name>
// missing") on standard output. Returns the shell's exit code, 0.
int gl_lab_dump(const char *list);

// Briefing text and pager

enum {
    GP_LINES = 600,        // lines of a page set
    GP_LINE_CHARS = 320,   // bytes of a line's text with the terminator
    GP_WORD_CHARS = 512,   // bytes of a word with the terminator
    GP_TABS = 18,          // tabs waiting for one word
    GP_RUN_TEXT = 89,      // bytes of a drawn run with the terminator
};

// One laid-out line: its page, where it is drawn and its text, which still holds the drawing escapes
// ("\t" tab, "\g###" to the line's start + ###, "\b###" back by ###).
struct gp_line {
    int page;
    int x, y;
    char text[GP_LINE_CHARS];
};
// A text laid out into pages in one font (a row of g_gfont).
struct gp_page_set {
    int font;
    int pages;
    int lines;
    gp_line line[GP_LINES];
};

// The text of the "ORDR" chunk of BWD record `record` (upper-cased, at most 15 characters) of KZ7.PRJ,
// expanded: "\H" the current pilot's honour, "\R0".."\R2" a rank title, "\Q" caller_text (lower-case
// letters too). A heap string for free(), or null when the archive, the record or a non-empty chunk is
// missing.
char *vkr_bwd_text(const char *record, const char *caller_text);
// vkr_bwd_text, and for a record that gives no text the line "vkr: the <what> text <record> is missing or
// damaged in KZ7.PRJ; its page stays empty" on standard error.
char *vkr_bwd_text_said(const char *record, const char *caller_text, const char *what);
// The shell's own texts (line ends and tabs as characters, "\c", "\g###" and "\b###") in the markup
// of gp_layout_page ("\N", "\T", "\C", "\G###", "\B###"); any other character is kept.
std::string gp_markup(const std::string &text);
// The expansion of len bytes of chunk text; a heap string for free(), null when out of memory.
char *gp_expand(const uint8_t *text, size_t len, const char *caller_text);
// Lays text out into page `page` of the set (x, top: the first line's place; width and height in pixels),
// adding its lines; returns the text that did not fit, or null when all of it did. Markup: "\N" new line,
// "\C" centre the line, "\S" new page, "\T" tab, "\A#" dropped, "\B###" and "\G###" pen moves.
const char *gp_layout_page(gp_page_set *set, int page, const char *text, int x, int top, int width, int height);
// Clears the set and lays text out into at most max_pages pages in that font; returns the page count.
int gp_layout(gp_page_set *set, int font, const char *text, int x, int top, int width, int height, int max_pages);
// One run of ordinary characters of a line and where it is drawn.
struct gp_run {
    int x;
    char text[GP_RUN_TEXT];
};
// The runs of a laid-out line drawn from x ("~" first: centred on x); up to max into runs. Returns the count.
int gp_line_runs(int font, int x, const char *text, gp_run *runs, int max);
// Draws a laid-out line in the font's own colours.
void gp_draw_line(int font, int x, int y, const char *text);
// Draws the lines of one page of the set.
void gp_draw_page(const gp_page_set *set, int page);

// A hot spot of a screen: a point hits it when x0 >= 0, x0 <= x <= x1 and y0 <= y <= y1. A label beginning
// "<" is always drawn at the text point, others only under the mouse; null for none.
// Hub screens, combat simulator and debriefing

// A hot-spot row: the area (x0 = -1: none), where its label is drawn, and the label (null: none). A label
// starting with "<" is always drawn (colour 6, or the font's own colours under the mouse); any other only
// under the mouse.
struct vkr_hot {
    int x0, y0, x1, y1;
    int tx, ty;
    const char *label;
};
// 1 when the row has an area (x0 >= 0) that holds the point.
int vkr_hot_in(const vkr_hot *row, int x, int y);

// The pager's buttons, by hot-spot row, and its results.
enum {
    GP_PAGER_CLOSE = 0,
    GP_PAGER_PREV = 1,
    GP_PAGER_NEXT = 2,
    GP_PAGER_FIRST = 3,       // Home
    GP_PAGER_BUTTONS = 4,
    GP_PAGER_GO_ON = -1,
    GP_PAGER_HOME = -2,       // Home on the first page
    GP_PAGER_CLOSED = -5,
    GP_PAGER_QUIT_ALL = 5,
};
extern const vkr_hot VKR_PAGER_HOT[GP_PAGER_BUTTONS];
// The page shown, the first page of the viewer and the set's page count.
struct gp_pager {
    int page, first, pages;
};
// 1 when the button can be used on the page shown.
int gp_pager_enabled(const gp_pager *pg, int button);
// Carries out a button: GP_PAGER_GO_ON (the page may have changed), GP_PAGER_CLOSED or GP_PAGER_HOME.
int gp_pager_press(gp_pager *pg, int button);
// The button a frame's input asks for (Page Down, Page Up, Home; a click, Return or keypad Enter on a
// row), -1 none.
int gp_pager_button(const shell_input *in, const vkr_hot *hot);
// The paged viewer over background - 1 from page first_page of the set, with the hot spots (null:
// VKR_PAGER_HOT); returns GP_PAGER_CLOSED, GP_PAGER_HOME, -3 (quit) or GP_PAGER_QUIT_ALL.
int vkr_pager_from(int background, const gp_page_set *set, int first_page, const vkr_hot *hot);
enum {
    VKR_HOT_FONT = 29,         // font row of the labels
    VKR_HOT_IDLE_INK = 6,      // ink of an always-drawn label not under the mouse
    VKR_DOUBLE_MS = 200,       // a second activation within this time is a double one
};
// The first row (enabled, when enabled is not null) whose area holds the point, else -1.
int vkr_hot_hit(const vkr_hot *rows, int n, const int *enabled, int x, int y);
// Draws the labels of the enabled rows; highlight 0 draws none as under the mouse.
void vkr_hot_draw(const vkr_hot *rows, int n, const int *enabled, int x, int y, int highlight);
// The row activated this frame: a left click inside it, or (keys set) Return or keypad Enter with the
// mouse inside it; -1 for none.
int vkr_hot_activated(const vkr_hot *rows, int n, const int *enabled, const shell_input *in, int keys);
// Stops DATABASE.KZ7 sound n (or DBSOUND.KZ7 voice clip n with the voice flag) where it plays.
void gsnd_stop(int n, int voice);

// 1 for a disc path that names an ISO 9660 image: longer than the suffix ".iso" (any case) it ends in.
int vkr_is_iso_path(const char *path);
// The index of the background palette's colour nearest to (r, g, b): least |R - r| + |G - g| + |B - b|,
// the first on ties.
int vkr_palette_nearest(int r, int g, int b);
// The current pilot: g_cur's career record when g_cur is 0..19 and the record is in use, else null.
pilot_record *vkr_pilot(void);

// The tables of the hub screens.
enum {
    VKR_TITLE_HOT_ROWS = 4,
    VKR_HALL_VIEWS = 3,
    VKR_HALL_HOT_ROWS = 5,     // mission computer, exit, register, combat simulator, hidden
    VKR_ROSTER_HOT_ROWS = 14,
    VKR_KINMARK_HOT_ROWS = 11,
    VKR_EGG_HOT_ROWS = 9,
    VKR_RANKS = 12,            // rows of GP_RANK
    VKR_PANEL_TEXT = 48,
    VKR_RECORD_ITEMS = 7,
    VKR_LOM_ITEMS = 25,
    VKR_LOM_OPEN_MAX = 16,     // the highest mission an old-mission launch may start without the code
};
extern const vkr_hot TITLE_HOT[VKR_TITLE_HOT_ROWS];
extern const vkr_hot GP_HALL_HOT[VKR_HALL_VIEWS][VKR_HALL_HOT_ROWS];
extern const vkr_hot GP_ROSTER_HOT[VKR_ROSTER_HOT_ROWS];
extern const vkr_hot KINMARK_HOT[VKR_KINMARK_HOT_ROWS];
extern const vkr_hot GP_EGG_HOT_AREAS[VKR_HALL_VIEWS][VKR_EGG_HOT_ROWS];  // labels from GP_EGG_NAMES
// The credits' eight page sets, one per record of GP_EGG_PAGES (font 33, x 85, top 27, 469 x 403, at most 64
// pages; a record without text gives an empty set after its line on standard error); laid out on the
// credits' first visit and kept for the process. vkr_egg_forget has them laid out anew on the next visit.
void vkr_egg_layout(void);
void vkr_egg_forget(void);
// Page set i (0..7), else null.
const gp_page_set *vkr_egg_pages(int i);

// An item of the registration screen's panels.
struct gp_item {
    int x, y, w, h;   // w and h -1: measured by gp_panel_show
    int layout;       // not 0: y = previous y + (layout >> 4) x previous height + (layout & 15)
    int kind;         // 0 display name, 1 label, 2 rank title, 3 honour, 4 mission name, 5 mission line
    int index;        // kind 5: the mission
    const char *label;
    char text[VKR_PANEL_TEXT];
};
enum { GP_NAME, GP_LABEL, GP_RANKTITLE, GP_HONOUR, GP_MISSION, GP_MLINE };
// Fills the items' texts for the current pilot (none for no pilot) and measures and lays them out.
void gp_panel_show(gp_item *items, int n);
// The pilot panel (7 items) and the old-mission list (25 items), laid out as built.
void gp_record_build(gp_item *items);
void gp_lom_build(gp_item *items);
// 1 when the mission line of mission m is shown (and may be started) for the pilot.
int gp_lom_open(const pilot_record *pilot, int m);
// Draws the items with their fonts.
void gp_panel_draw(const gp_item *items, int n);

// The hall view of the current pilot: 0..2, 0 without a pilot or for any other value.
int vkr_hall_view(void);

// The kinmark ranking of the career after the pilot's entry: at most ten entries, ordered. Returns the
// count written back to records 10..19.
int vkr_kinmark_rank(pilot_record *pilots, const pilot_record *pilot);
// The roster's deletion of record n: the hidden flags cleared, the record emptied but for the lost
// missions since the last win and both stars.
void vkr_roster_delete(pilot_record *pilots, int n);
// A new pilot at roster record n from the typed text (upper-cased, at most 20 characters); 0, or -1 for
// an empty text.
int vkr_roster_create(pilot_record *pilots, int n, const char *typed);
// 1 when c may be appended to the typed text (at most 16 characters before it; printable 32..127 other
// than "~"; a glyph of some width in font 28; the line with it and "_" at most 299 pixels wide).
int vkr_roster_accepts(const char *typed, int c);

// The combat simulator's scenario row from r (0..32767): (r / 32767 x 89, rounded) / 10.
int gia_scen_row(int r);
// How the combat simulator was left: 1 fresh, 9 for the design lab, 10 for a launch.
extern int gia_from;
extern int gia_scen_i;
// Loads the debriefing's clips for the outcome of mission row m (trial: the rank clip).
void gc_db_clips(int outcome, int m, int trial);
// The debriefing text: record gc_recname(suffix) expanded with the rank text as its caller text, laid out
// in font 33 into at most 64 pages as the box at (367, 29) of 230 x 187 and as the after-action pages at
// (88, 30) of 454 x 400. A null suffix (launch context 2) or a record without text ("vkr: the debriefing
// text ... is missing or damaged", vkr_bwd_text_said) leaves both sets empty. Returns the after-action
// page count.
int gc_db_text(const char *suffix, const std::string &rank_text);
// The score listing laid out in font 33 into one page at (85, 268) of 469 x 196 (what does not fit is cut).
void gc_listing_layout(const std::string &listing, gp_page_set *set);
// The debriefing's page sets of its last scoring.
enum { DB_SET_BOX, DB_SET_AFTER, DB_SET_LISTING };
const gp_page_set *vkr_db_pages(int which);
// Shows chassis row's showcase in slot 25 (a row outside 0..31 closes it).
void gia_showcase(int row);
// Opens the archive for the group files' record ids and the combat map (KZ7_SIM_PRJ, the edition's models,
// KZ7.PRJ); null after "vkr: cannot open <path>: <why>" on standard error. prj_close frees it.
prj_archive *vkr_sim_archive_open(void);

// Mission computer

enum {
    MC_HOT_ROWS = 13,
    GC_CHASSIS_TRIES = 64,  // candidates a chassis arrow offers before it gives up (the combat simulator's too)
};
// Briefing, leave, the three slot boxes, launch, next chassis of slots 0..2, previous chassis of slots
// 0..2, the briefing voice.
extern const vkr_hot MC_HOT[MC_HOT_ROWS];
extern int g_brief_m;   // the mission whose briefing clip and voice the mission computer uses
extern int g_mc_from;   // the screen the mission computer was entered from (set by the state machine)
// The briefing as the mission computer lays it out for its own page (page set A).
const gp_page_set *vkr_mc_briefing(void);
// Slot 12 the briefing clip (paused), the slot boxes, buttons and voice button, then the wireframe.
void gc_mc_clips(void);
// A pilot's mission index as a row of the mission tables: held to 0..22.
int vkr_mission_row(int m);
// Slot 11: the wireframe of the edited star's first chassis, else closed.
void gc_mc_wireframe(void);
// A chassis arrow of slot i (dir 1 next, -1 previous) on the player's star; 1 when the slot changed.
int gc_mc_step(int i, int dir);
// 1 when the star may not be edited on this mission.
int gc_mc_locked(void);
// The enable flags of the MC_HOT rows for a briefing of that many pages.
void gc_mc_enabled(int pages, int *enabled);

// Mech lab screen

enum {
    GL_VARIANTS = 200,        // variant cells: 0..99 standard, 100..199 user variants
    GL_VARIANT_CHARS = 13,    // a cell's name with the terminator
    LAB_HOT_ROWS = 10,
};
// The rows of LAB_HOT.
enum {
    LAB_EXIT,
    LAB_NEXT_CHASSIS,
    LAB_PREV_CHASSIS,
    LAB_NEXT_VARIANT,
    LAB_PREV_VARIANT,
    LAB_CUSTOMISE,
    LAB_ACCEPT,
    LAB_SAVE,
    LAB_ABANDON,
    LAB_DELETE,
};
extern const vkr_hot LAB_HOT[LAB_HOT_ROWS];
extern int gl_cnt;          // rows of VKR_MECHS that can be chosen
extern int gl_m;            // current chassis row
extern char gl_var[GL_VARIANTS][GL_VARIANT_CHARS];  // the variant list; an empty cell holds no variant
extern int gl_vs;           // current variant cell
extern mek_loadout gl_d;    // the loaded variant
extern int gl_have;         // 1 when gl_d loaded
extern int gl_voice;        // the chassis announcement playing, 0 none
extern int gl_cust_slot;    // the user cell chosen when customising began
// The user cell (100 + NN) of a lab-folder file name "<code3>NNusr.mek" (any case), else -1.
int gl_user_cell(const char *file, const char *code3);
// The variant list of chassis gl_m: cell 0 always, the archive's standard variants, the lab folder's user ones.
void gl_variants(void);
// The chassis picture into slot 16, the variant list, and the variant at gl_vs loaded.
void gl_chassis(void);
// gl_vs to the next non-empty cell after it (wrapping), loaded.
void gl_next_variant(void);
// Stops the announcement playing and plays the chassis' own.
void gl_voice_play(void);
// The enable flags of LAB_HOT for the mode and the lock.
void gl_lab_enabled(int customising, int lock, int *enabled);
// The file a delete of that variant name removes: a user variant's file in the lab's own folder only.
// 0, or -1 (no such name or file).
int gl_delete_path(const char *name, char *out, size_t size);
// Saves gl_E as the first free user cell's variant and browses it; GL_SAVE_OK, GL_SAVE_FULL (no free
// cell, nothing written) or GL_SAVE_FAILED.
enum { GL_SAVE_OK = 0, GL_SAVE_FULL = 1, GL_SAVE_FAILED = 2 };
int gl_save(void);
// The text of weapon line entry (an index into d's list).
void gl_weapon_line(const mek_loadout *d, int entry, char *out, size_t size);
// The drawing and hit parts of the lab's two views.
void gl_weapon_lines(const mek_loadout *d, int x, int selected);
void gl_component_rows(const mass_record *r, int xl, int light_struct, int light_armor, double max_mass, int editing);
int gl_diag_hit(int x, int y);
void gl_cust_draw(int mx, int my);
void gl_cust_click(int x, int y);
