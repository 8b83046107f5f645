// glview -- the mission simulator program: start-up, the frame loop, the mission end and its results, and the
// scripted test harness.
//
// glview_main is the whole program of the "--sim" mode; the program entry hands
// it the argument list that starts at "--sim". It owns every single instance of
// the simulator (the simulation state g_sim, the window, the GPU backend, the
// mixer, the CD-audio handle and both archives) and releases all of them before
// it returns, on every path that started them. It may be called again in the
// same process (tests do): every program-wide value is set back to its start
// value on entry.
//
// The rest of this header is what the tests reach: the pure parts of the frame
// loop (time step, carried fraction, speed factor, damage flashes, start
// fade-in, low-resolution output, weapon groups, composed paths) and the test
// harness (entry lists, key names, scripted input, the state hash and its
// record layouts, the PPM writer, the per-frame step). Test variables are read
// with getenv where they are used; with none set the harness does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// The program

// Runs the simulator. argv[0] is the "--sim" word, then the models archive,
// the textures archive, the look ("dos" or "quorvane"), RECORD and MISSION.
// 0 the mission ended, 1 a failure, 2 wrong arguments, 42 the player left for
// the operating system.
int glview_main(int argc, char **argv);

// Every program-wide value (harness included) back to its start value, as
// glview_main does on entry; g_sim is cleared too.
void glview_reset(void);

// Writes KZ7MSN.CFG and KZ7CAR.CFG into the folder named by KZ7_INSTALL_DIR and
// prints "results: <path> (<outcome>)" when the first was written. Callers call
// it only with KZ7_INSTALL_DIR set and an initialised simulation. 0, or -1 when
// the results file could not be written (its path too long included).
int write_results(void);

// Mission mode (1) or the model viewer (0), and whether the simulation was
// initialised by the mission load. Set by glview_main; tests set them to run
// the harness over a state they filled by hand.
extern int g_world;
extern int g_sim_ok;

// "dir/name" into out: 0, or -1 with one line on standard error when it does
// not fit size bytes (out is then empty, never a cut path).
int glview_path(char *out, size_t size, const char *dir, const char *name);

// ---------------------------------------------------------------------------
// Time step

struct glview_clock {
    uint64_t prev;        // ms tick stamp of the previous pass, 0 before the first
    int64_t skipped_seen; // ms spent in look switches, as last accounted
    float speed;          // speed factor; below 0 until loaded
    double frac;          // ms fraction carried to the next step
};

// The speed factor from KZ7_SPEED's text (null when unset) or else the
// settings' speed; a value below 0.5 or above 1.5 (or not a number) gives 1.0.
float glview_speed_factor(const char *env, float settings_speed);
// One pass's time step in seconds at tick stamp now (ms). skipped is the
// look-switch time counter (ms); fixed > 0 is a scripted run's step (not
// scaled), else dt is scaled by c->speed, which the caller has loaded; halted
// (menu open or paused) gives 0. The stamp is kept for the next pass.
float glview_time_step(glview_clock *c, uint64_t now, int64_t skipped, float fixed, int halted);
// Whole milliseconds for the simulation step: with dt > 0, v = dt x 1000 plus
// the carried fraction, the result v truncated and the rest carried; with dt
// of 0 or less, 0 and the fraction stays.
int32_t glview_step_ms(double *frac, float dt);

// Damage flash duration in ticks for the n-th hit taken (k = 3n): the dos
// look's integer rule, else the quorvane look's.
int glview_flash_ticks(int n, int dos_look);

// Start fade-in: the pass counter, the time of the previous counted pass, the
// step count and the level 0..1 that stays once it reaches 1.
struct glview_fade {
    int passes;
    int32_t t;
    int steps;
    float level;
};
// Counts one pass at simulation time now (ms) and returns the new level.
float glview_fade_in(glview_fade *f, int32_t now);

// ---------------------------------------------------------------------------
// Low-resolution output

struct glview_rect {
    int x, y, w, h;
};
// Where the low-resolution frame (src_w x src_h; the 320 x 200 target when
// tiny is set) lands in a W x H window: whole multiples of the source when they
// fit a 4:3 area, else the area itself, centred.
glview_rect glview_lowres_dest(int W, int H, int src_w, int src_h, int tiny);

// ---------------------------------------------------------------------------
// Weapon groups

// Applies a KZ7_GROUPS text ("g:w,w;g:w...") to the three group masks.
void glview_groups(const char *text, uint32_t groups[3]);

// ---------------------------------------------------------------------------
// Test harness

enum { TEST_MAX_ENTRIES = 32 };

// The scripted run (KZ7_AUTOPILOT): on flag and elapsed seconds.
extern int g_auto_on;
extern float g_auto_elapsed;
extern float g_auto_dt;

// One entry "t:args" of a timed list; args points into the variable's text.
struct test_entry {
    float t;
    const char *args;
};
// Splits a comma list of "t:args" entries: at most max (and at most 32)
// entries; an entry without ':' ends the list. The entry count.
int test_entries(const char *value, test_entry *out, int max);
// Runs the due entries of the timed variable name (elapsed >= t, bit clear in
// *mask), each once: sets its bit and hands action the text after ':'. The
// number run.
int test_timed(const char *name, uint32_t *mask, void (*action)(const char *args));

// The SDL keycode of a key name ("esc", "kp5", "F5", a character), after any
// "ctrl+", "shift+", "alt+" prefixes, which add the left modifier bits to *mods.
uint32_t test_keycode(const char *text, int *mods);
// SDL's keyboard state, or in a scripted run with KZ7_HOLD set a copy with the
// held keys of the current time added.
const bool *test_ks(void);
// Scripted input of the pass: the due KZ7_MOUSE entries and, in a scripted
// run, the due KZ7_KEYS entries go into SDL's event queue, each once.
void test_input(void);

// State dumps (KZ7_STATE_DUMP): "/p" a period of p seconds (0 or less is 1),
// else a comma list of times.
struct test_dump_plan {
    int periodic;
    float period;
    int count;
    float times[TEST_MAX_ENTRIES];
};
void test_dump_parse(const char *value, test_dump_plan *out);
// Prints one state record, tagged, on standard output.
void test_dump(const char *tag);

// 64-bit FNV-1a of n bytes, continuing from h (start with TEST_FNV_BASIS).
constexpr uint64_t TEST_FNV_BASIS = 0xcbf29ce484222325ull;
uint64_t test_fnv1a(uint64_t h, const void *data, size_t n);
// The state hash over the defined fields of the simulation and the player's
// control state; with trace set an "SHC <field> <hash>" line per field.
uint64_t test_simhash(int trace);
// 1 when every record layout the hash walks names each field of its record
// (the bytes between listed fields are the compiler's alignment padding only);
// else 0 with the first fault in why.
int test_hash_layouts_ok(char *why, size_t len);

// Writes w x h RGB pixels given bottom row first (as read back) as an upright
// binary PPM. 0, or -1 when the file cannot be written.
int test_write_ppm(const char *path, int w, int h, const uint8_t *rgb);

// The per-frame harness step, after the HUD and before present, with the
// output size in pixels.
void test_frame(int w, int h);
// The performance report (KZ7_PERF), after every present.
void perf_report(int w, int h);
