// glview_harness -- the scripted test harness: timed entries and scripted input, the state hash,
// screenshots, the state record, the timed test actions and the performance report.
#include "glview.h"
#include "glview_internal.h"

#include "ai.h"
#include "bwd.h"
#include "cdaudio.h"
#include "combat.h"
#include "datapath.h"
#include "fx.h"
#include "glr.h"
#include "hud.h"
#include "le.h"
#include "mech3d.h"
#include "mek.h"
#include "msim.h"
#include "portcfg.h"
#include "prj.h"
#include "render.h"
#include "rb_gpu.h"
#include "rb_shaders.h"
#include "sfx.h"
#include "simhash.h"
#include "skygnd.h"
#include "tex.h"
#include "wincompat.h"
#include "wtb.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Test harness: state of the scripted run and the harness

int g_auto_on;                  // KZ7_AUTOPILOT: the scripted run
// test_run_end adds g_auto_dt to this once per frame, so the timed entries follow the number of
// frames, not the wall clock.
float g_auto_elapsed;           // seconds of the scripted run
float g_auto_dt;                // its fixed step, seconds
float g_auto_secs;       // end time
float g_auto_throttle, g_auto_twist;
int g_auto_fire, g_auto_cockpit, g_auto_jet;
char g_auto_shot[256];   // the final screenshot
int g_test_viewer;       // KZ7_TEST_VIEWER was given
float g_test_view[2], g_test_vhead;
// How many entries of KZ7_KEYS and KZ7_MOUSE have been pushed, which is also the index of the next
// one to send. test_input parses the strings again from the start on each call and skips that
// many.
int g_keys_sent, g_mouse_sent;
// The buffer test_ks hands out. It is static so that the returned pointer outlives the call; the
// next call overwrites it.
static bool g_ks_copy[SDL_SCANCODE_COUNT];
int g_dump_next;         // next listed dump time
float g_dump_tick;       // next periodic dump time, -1 not started
// Bit i is set once entry i of KZ7_SHOT has been taken.
uint32_t g_shot_mask;
int test_fired;
// Weapon states seen on the previous frame, which test_firing compares with the current ones to
// notice a shot.
int g_fire_prev[COMBAT_MAX_WEAPONS];
int g_watch;             // the watched unit, -1 none
float g_heat_pending;    // heat for the next frame, -1 none
int g_fx_tested;
// Done masks of the timed actions, in the order they run.
uint32_t g_timed_mask[20];
// Performance sums.
double g_perf_sum[4];
double g_perf_worst;
int g_perf_frames;
// Performance counter value at the start of the current averaging window.
uint64_t g_perf_window;
int g_perf_named;

// Puts the harness back to its state before any setup, including g_inst_lvl and g_bld_listed,
// which are defined further down. A new harness global belongs here too, or its value carries over
// into the next run.
void harness_reset(void)
{
    g_auto_on = 0;
    g_auto_elapsed = 0;
    g_auto_dt = 1.0f / 30.0f;
    g_auto_secs = g_auto_throttle = g_auto_twist = 0;
    g_auto_fire = g_auto_cockpit = g_auto_jet = 0;
    snprintf(g_auto_shot, sizeof g_auto_shot, "%s", "autopilot.ppm");
    g_test_viewer = 0;
    g_test_view[0] = g_test_view[1] = g_test_vhead = 0;
    g_keys_sent = g_mouse_sent = 0;
    g_dump_next = 0;
    // Negative means that no period has been read yet. test_dumps then puts the first periodic
    // record one full period into the run, not at time 0.
    g_dump_tick = -1;
    g_shot_mask = 0;
    test_fired = 0;
    memset(g_fire_prev, 0, sizeof g_fire_prev);
    g_watch = -1;
    g_heat_pending = -1;
    g_fx_tested = 0;
    memset(g_timed_mask, 0, sizeof g_timed_mask);
    memset(g_perf_sum, 0, sizeof g_perf_sum);
    g_perf_worst = 0;
    g_perf_frames = 0;
    g_perf_window = 0;
    g_perf_named = 0;
    memset(g_inst_lvl, 0, sizeof g_inst_lvl);
    g_bld_listed = 0;
    memset(g_ks_copy, 0, sizeof g_ks_copy);
}

// The autopilot's scripted values, set up at start-up.
void test_autopilot_setup(void)
{
    // Set again here so that a missing or refused KZ7_TEST_FPS leaves 30 steps a second.
    g_auto_dt = 1.0f / 30.0f;
    const char *v = getenv("KZ7_AUTOPILOT");
    if (v) {
        float secs = 0, thr = 0, twist = 0;
        int fire = 0, cockpit = 0, jet = 0;
        char shot[256] = "autopilot.ppm";
        int n = sscanf(v, "%f,%f,%f,%d,%255[^,],%d,%d", &secs, &thr, &twist, &fire, shot, &cockpit, &jet);
        // The first four fields are required and the rest keep their defaults: "20,1,0,1" gives n
        // = 4 and is accepted. The scan stops at an empty file name, so in "20,1,0,1,,1" the
        // cockpit value is not read and stays 0.
        if (n > 3) {
            g_auto_on = 1;
            g_auto_secs = secs;
            g_auto_throttle = thr;
            g_auto_twist = twist;
            g_auto_fire = fire;
            g_auto_cockpit = cockpit;
            g_auto_jet = jet;
            snprintf(g_auto_shot, sizeof g_auto_shot, "%s", shot);
        }
    }
    const char *fps = getenv("KZ7_TEST_FPS");
    // Text that is not a number reads as 0 and is ignored like any rate below 1, which also keeps
    // the division away from zero. "60" gives a step of about 0.0167 s.
    if (fps && atof(fps) >= 1.0) {
        g_auto_dt = static_cast<float>(1.0 / atof(fps));
    }
    const char *tv = getenv("KZ7_TEST_VIEWER");
    // Taken only when no world is loaded at the time of this call. Values missing at the end of
    // the string leave their variables unchanged.
    if (tv && !g_world) {
        g_test_viewer = 1;
        sscanf(tv, "%f,%f,%f", &g_test_view[0], &g_test_view[1], &g_test_vhead);
    }
}

// ---------------------------------------------------------------------------
// Test harness: timed entries, key names and scripted input

int test_entries(const char *value, test_entry *out, int max)
{
    // Callers size their arrays, and the bits of their done masks, by TEST_MAX_ENTRIES, so a
    // larger request is cut to it.
    if (max > TEST_MAX_ENTRIES) {
        max = TEST_MAX_ENTRIES;
    }
    int n = 0;
    const char *p = value;
    while (p && *p && n < max) {
        const char *comma = strchr(p, ',');
        const char *colon = strchr(p, ':');
        // An entry needs its colon before the next comma. The first one without it ends the parse
        // and drops what follows: "5:a,7,9:b" yields just the entry for 5.
        if (!colon || (comma && colon > comma)) {
            break;
        }
        out[n].t = static_cast<float>(atof(p));
        // Points into the caller's string and is not cut at the comma. For "2:3:1:5,4:0:1:1" the
        // first args read "3:1:5,4:0:1:1", so an action must stop at the comma itself, as atoi and
        // the sscanf formats here do. The string must outlive the entries.
        out[n].args = colon + 1;
        n++;
        p = comma ? comma + 1 : nullptr;
    }
    return n;
}

// Runs action once for each entry of the variable whose time has come and returns how many ran in
// this call. The variable is parsed again every time, so what has been done is kept only in *mask,
// which the caller must hold from frame to frame.
int test_timed(const char *name, uint32_t *mask, void (*action)(const char *args))
{
    const char *v = getenv(name);
    if (!v) {
        return 0;
    }
    test_entry e[TEST_MAX_ENTRIES];
    int n = test_entries(v, e, TEST_MAX_ENTRIES);
    int ran = 0;
    for (int i = 0; i < n; i++) {
        // The entry's position is its identity. The mask has 32 bits, so the index must stay below
        // 32.
        uint32_t bit = 1u << i;
        // The comparison is "at or after", so an entry that falls between two frames still runs on
        // the next one. Entries need not be in time order, and several that are due together run
        // in the order they are written.
        if (g_auto_elapsed >= e[i].t && !(*mask & bit)) {
            *mask |= bit;
            action(e[i].args);
            ran++;
        }
    }
    return ran;
}

struct test_key_name {
    const char *name;
    SDL_Keycode key;
};
// The size is written out and matches the 32 names. Removing a name without lowering it would
// leave a null name at the end, which the strcmp in test_keycode would then read. Comma has a name
// because the character itself separates entries.
static const test_key_name k_key_names[32] = {
    {"esc", SDLK_ESCAPE},         {"up", SDLK_UP},
    {"down", SDLK_DOWN},          {"left", SDLK_LEFT},
    {"right", SDLK_RIGHT},        {"space", SDLK_SPACE},
    {"enter", SDLK_RETURN},       {"tab", SDLK_TAB},
    {"comma", SDLK_COMMA},        {"period", SDLK_PERIOD},
    {"minus", SDLK_MINUS},        {"equal", SDLK_EQUALS},
    {"backslash", SDLK_BACKSLASH}, {"semicolon", SDLK_SEMICOLON},
    {"quote", SDLK_APOSTROPHE},   {"backquote", SDLK_GRAVE},
    {"backspace", SDLK_BACKSPACE}, {"kpenter", SDLK_KP_ENTER},
    {"home", SDLK_HOME},          {"end", SDLK_END},
    {"pageup", SDLK_PAGEUP},      {"pagedown", SDLK_PAGEDOWN},
    {"delete", SDLK_DELETE},      {"insert", SDLK_INSERT},
    {"numlock", SDLK_NUMLOCKCLEAR}, {"kpdivide", SDLK_KP_DIVIDE},
    {"kpmultiply", SDLK_KP_MULTIPLY}, {"kp5", SDLK_KP_5},
    {"kp9", SDLK_KP_9},           {"kp7", SDLK_KP_7},
    {"slash", SDLK_SLASH},        {"pause", SDLK_PAUSE},
};

// Turns a key name into an SDL keycode: modifier prefixes are stripped first, then the name table,
// F1 to F12 and finally the first character are tried. "ctrl+shift+f5" gives the F5 keycode with
// both modifier bits in *mods.
uint32_t test_keycode(const char *text, int *mods)
{
    static const struct {
        const char *prefix;
        int bit;
    } k_prefixes[3] = {{"ctrl+", SDL_KMOD_LCTRL}, {"shift+", SDL_KMOD_LSHIFT}, {"alt+", SDL_KMOD_LALT}};
    int m = 0;
    // Passes repeat until one strips nothing, so prefixes may come in any order. "alt+ctrl+x"
    // loses "alt+" in the first pass and "ctrl+" in the second; the third finds none and ends the
    // loop.
    for (int again = 1; again;) {
        again = 0;
        for (const auto &pre : k_prefixes) {
            size_t n = strlen(pre.prefix);
            if (strncmp(text, pre.prefix, n) == 0) {
                m |= pre.bit;
                text += n;
                again = 1;
            }
        }
    }
    // Callers that don't need the modifiers may pass null.
    if (mods) {
        *mods = m;
    }
    for (const test_key_name &k : k_key_names) {
        if (strcmp(text, k.name) == 0) {
            return k.key;
        }
    }
    // The digit test keeps a plain "f" a letter key. "f13" passes it but fails the range check
    // below, and so ends up as the letter too.
    if ((text[0] == 'F' || text[0] == 'f') && text[1] >= '1' && text[1] <= '9') {
        int f = atoi(text + 1);
        if (f >= 1 && f <= 12) {
            // SDL numbers the keycodes F1 to F12 consecutively, so "f10" is SDLK_F1 + 9.
            return SDLK_F1 + static_cast<SDL_Keycode>(f - 1);
        }
    }
    // The keycode of a printable key is its character, so "w" needs no table entry. An unknown
    // longer name gives its first character, and an empty one gives 0.
    return static_cast<unsigned char>(text[0]);
}

// The scancode of a key name for held keys; SDL_SCANCODE_UNKNOWN when none.
static SDL_Scancode test_scancode(uint32_t key)
{
    SDL_Scancode sc = SDL_GetScancodeFromKey(key, nullptr);
    // The result is used as an index into g_ks_copy, so a value past the end of that array is
    // turned into UNKNOWN.
    return sc < SDL_SCANCODE_COUNT ? sc : SDL_SCANCODE_UNKNOWN;
}

// The keyboard state for this frame: SDL's own array, or a copy with the KZ7_HOLD keys pressed on
// top while a scripted run is on. Real keys stay effective in both cases.
const bool *test_ks(void)
{
    int n = 0;
    const bool *ks = SDL_GetKeyboardState(&n);
    const char *hold = getenv("KZ7_HOLD");
    if (!g_auto_on || !hold) {
        return ks;
    }
    // The copy is rebuilt on every call; otherwise a key would stay down after its hold time had
    // passed.
    memset(g_ks_copy, 0, sizeof g_ks_copy);
    if (ks) {
        // SDL reports its own array length in n, so the copy takes the smaller of the two sizes
        // and the rest stays false.
        memcpy(g_ks_copy, ks, sizeof(bool) * static_cast<size_t>(n < SDL_SCANCODE_COUNT ? n : SDL_SCANCODE_COUNT));
    }
    for (const char *p = hold; p && *p;) {
        float t0 = 0, t1 = 0;
        char name[32] = "";
        // An entry is "from-to:key", for example "1-2.5:shift+w". The first one that does not give
        // all three parts ends the list.
        if (sscanf(p, "%f-%f:%31[^,]", &t0, &t1, name) != 3) {
            break;
        }
        // The start belongs to the interval and the end does not, so with "1-2:up,2-3:down" the
        // two keys are not down together at 2.0.
        if (t0 <= g_auto_elapsed && g_auto_elapsed < t1) {
            int mods = 0;
            SDL_Scancode sc = test_scancode(test_keycode(name, &mods));
            if (sc != SDL_SCANCODE_UNKNOWN) {
                g_ks_copy[sc] = true;
            }
            // This array has no modifier mask, so a held modifier is shown as its left-hand key
            // being down.
            if (mods & SDL_KMOD_LCTRL) {
                g_ks_copy[SDL_SCANCODE_LCTRL] = true;
            }
            if (mods & SDL_KMOD_LSHIFT) {
                g_ks_copy[SDL_SCANCODE_LSHIFT] = true;
            }
            if (mods & SDL_KMOD_LALT) {
                g_ks_copy[SDL_SCANCODE_LALT] = true;
            }
        }
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
    return g_ks_copy;
}

// Window id for the made-up events, or 0 when there is no host window.
static uint32_t window_id(void)
{
    return g_host_win ? SDL_GetWindowID(g_host_win) : 0;
}

// Pushes the scripted mouse and key entries that are due into SDL's event queue, so they arrive
// through the same path as real input. Mouse entries are processed even without a scripted run;
// key entries are not.
void test_input(void)
{
    // KZ7_MOUSE: "t:dx:dy" entries in order; a later one waits for the earlier.
    const char *mouse = getenv("KZ7_MOUSE");
    int i = 0;
    for (const char *p = mouse; p && *p; i++) {
        float t = 0;
        int dx = 0, dy = 0;
        if (sscanf(p, "%f:%d:%d", &t, &dx, &dy) != 3) {
            break;
        }
        // Entries below the count went out on an earlier call and are only stepped over.
        if (i >= g_mouse_sent) {
            if (g_auto_elapsed < t) {
                break;
            }
            SDL_Event ev;
            // Clears the whole event union first, so the fields not set below are zero instead of
            // stack contents.
            SDL_zero(ev);
            ev.type = SDL_EVENT_MOUSE_MOTION;
            ev.motion.windowID = window_id();
            ev.motion.xrel = static_cast<float>(dx);
            ev.motion.yrel = static_cast<float>(dy);
            SDL_PushEvent(&ev);
            g_mouse_sent = i + 1;
        }
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
    if (!g_auto_on) {
        return;
    }
    // KZ7_KEYS: "t:key" entries, key downs only.
    const char *keys = getenv("KZ7_KEYS");
    i = 0;
    for (const char *p = keys; p && *p; i++) {
        float t = 0;
        char name[32] = "";
        if (sscanf(p, "%f:%31[^,]", &t, name) != 2) {
            break;
        }
        if (i >= g_keys_sent) {
            // Leaving the loop keeps the list in order. With "2:a,1:b" the b waits for the a, and
            // both go out in the same call once the run reaches 2 s.
            if (g_auto_elapsed < t) {
                break;
            }
            int mods = 0;
            SDL_Event ev;
            SDL_zero(ev);
            ev.type = SDL_EVENT_KEY_DOWN;
            ev.key.windowID = window_id();
            // test_keycode also fills mods, and the scancode is looked up from the key, so this
            // line has to come before the next two.
            ev.key.key = test_keycode(name, &mods);
            ev.key.scancode = SDL_GetScancodeFromKey(ev.key.key, nullptr);
            ev.key.mod = static_cast<SDL_Keymod>(mods);
            ev.key.down = true;
            SDL_PushEvent(&ev);
            g_keys_sent = i + 1;
        }
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
}

// Reads one of two forms: "/0.5" asks for a record every half second, and "1,5,10" for one at each
// listed time. A null value gives an empty plan.
void test_dump_parse(const char *value, test_dump_plan *out)
{
    memset(out, 0, sizeof *out);
    if (!value) {
        return;
    }
    if (value[0] == '/') {
        out->periodic = 1;
        out->period = static_cast<float>(atof(value + 1));
        // Written as a negated test so that a NaN fails it as well. A bare "/" reads as 0 and gets
        // the 1 second period.
        if (!(out->period > 0)) {
            out->period = 1.0f;
        } else if (out->period < 0.01f) {
            // Under 1/100 s the records would flood the output (and a period
            // too small to move the next time on would never end).
            out->period = 0;
        }
        return;
    }
    for (const char *p = value; p && *p && out->count < TEST_MAX_ENTRIES;) {
        out->times[out->count++] = static_cast<float>(atof(p));
        p = strchr(p, ',');
        p = p ? p + 1 : nullptr;
    }
}

// ---------------------------------------------------------------------------
// Test harness: the state hash

uint64_t test_fnv1a(uint64_t h, const void *data, size_t n)
{
    return simhash_fnv1a(h, data, n);
}

int test_hash_layouts_ok(char *why, size_t len)
{
    return simhash_layouts_ok(why, len);
}

// The running hash with its trace switch, handed through simhash_state as the callback's user
// pointer.
struct hash_run {
    uint64_t h;
    int trace;
};

// Prints the hash as it stands after the named field. When two traces are compared, the first line
// that differs names the field where the states part.
static void hash_note(hash_run *r, const char *name)
{
    if (r->trace) {
        printf("SHC %s %016llx\n", name, static_cast<unsigned long long>(r->h));
    }
}

// Callback for simhash_state. It copies the hash reached so far into the run before printing,
// because hash_note prints r->h.
static void hash_note_cb(void *user, const char *name, uint64_t h)
{
    hash_run *r = static_cast<hash_run *>(user);
    r->h = h;
    hash_note(r, name);
}

// Folds the bytes in before the note, so the printed value already covers the named field.
static void hash_bytes(hash_run *r, const char *name, const void *p, size_t n)
{
    r->h = simhash_fnv1a(r->h, p, n);
    hash_note(r, name);
}

// Limits n to 0..max inclusive. When the result is used as an index, the array needs max + 1
// elements, as with g_radar_ri and a max of 2.
int clamp_count(int n, int max)
{
    return n < 0 ? 0 : n > max ? max : n;
}

// Hashes the simulation state first and then the viewer's values, each step starting from the
// previous result. The order and the byte counts are therefore part of the hash: moving, adding or
// dropping a field changes every later value and breaks comparison with stored hashes.
uint64_t test_simhash(int trace)
{
    hash_run r = {TEST_FNV_BASIS, trace};
    // Without a trace no callback runs, so the return value is what carries the hash on.
    r.h = simhash_state(&g_sim, r.h, trace ? hash_note_cb : nullptr, &r);
    if (g_have_mech && g_mech.parts) {
        for (int k = 0; k < g_mech.part_count; k++) {
            const mech3d_part &p = g_mech.parts[k];
            // Parts that are not path driven are left out, so their positions do not affect the
            // hash.
            if (p.path_driven) {
                hash_bytes(&r, "&(g_mech.parts[k].pos)", p.pos, 12);
                hash_bytes(&r, "&(g_mech.parts[k].hidden)", &p.hidden, 4);
            }
        }
    }
    // The sizes here are literal byte counts, 12 for three 4-byte values. A field whose type
    // changes needs its count changed with it.
    hash_bytes(&r, "&(g_pl.origin)", g_pl.origin, 12);
    hash_bytes(&r, "&(g_pl.heading)", &g_pl.heading, 4);
    hash_bytes(&r, "&(g_pl.twist)", &g_pl.twist, 4);
    hash_bytes(&r, "&(g_pitch)", &g_pitch, 4);
    hash_bytes(&r, "&(g_throttle)", &g_throttle, 4);
    hash_bytes(&r, "&(g_pl_speed)", &g_pl_speed, 4);
    hash_bytes(&r, "&(g_rand_n)", &g_rand_n, 4);
    hash_bytes(&r, "&(g_sprx)", &g_sprx, 4);
    return r.h;
}

// ---------------------------------------------------------------------------
// Test harness: screenshots

int test_write_ppm(const char *path, int w, int h, const uint8_t *rgb)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        return -1;
    }
    int ok = fprintf(f, "P6\n%d %d\n255\n", w, h) > 0;
    size_t row = static_cast<size_t>(w) * 3;
    // Rows go out from the last to the first, because the pixels start with the bottom row while a
    // PPM file starts with the top one. With h = 480 row 479 is written first. The first failed
    // write ends the loop.
    for (int y = h - 1; ok && y >= 0; y--) {
        ok = fwrite(rgb + static_cast<size_t>(y) * row, 1, row, f) == row;
    }
    // Buffered data may not reach the disk until the close, so a full disk can show up only here.
    if (fclose(f) != 0) {
        ok = 0;
    }
    return ok ? 0 : -1;
}

// Reads the current target's w x h pixels and writes them to path; skipped
// when the pixels cannot be allocated or the file cannot be written.
static void test_shot(const char *path, int w, int h)
{
    if (w <= 0 || h <= 0) {
        return;
    }
    // Both factors are widened before multiplying, so the product is not computed in int. 1920 x
    // 1080 needs 6,220,800 bytes.
    size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    uint8_t *px = static_cast<uint8_t *>(malloc(n));
    if (!px) {
        return;
    }
    rb_read_rgb(0, 0, w, h, px);
    if (test_write_ppm(path, w, h, px) != 0) {
        fprintf(stderr, "shot: cannot write %s\n", path);
    }
    free(px);
}

// ---------------------------------------------------------------------------
// Test harness: the state record

// Appends printf text to a line.
static void addf(std::string *s, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A formatting error appends nothing and leaves the line as it was.
    if (n < 0) {
        return;
    }
    // n does not count the terminator, so up to 511 characters fit the stack buffer; 512 or more
    // take the second pass.
    if (static_cast<size_t>(n) < sizeof buf) {
        s->append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf has used up the argument list, so it must be started again. The string
    // has one extra byte for the terminator, which the resize below removes.
    va_start(ap, fmt);
    vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    s->append(big);
}

// Gives 0 when there is no unit array, so loops up to this count need no null check of their own
// on g_sim.units.
int unit_count(void)
{
    return g_sim.units ? clamp_count(g_sim.unit_count, 1 << 20) : 0;
}

// Unit k exists: its record was set up.
int unit_exists(int k)
{
    // Without a validity array every index in range counts as existing.
    return k >= 0 && k < unit_count() && (!g_sim.unit_valid || g_sim.unit_valid[k]);
}

static int unit_friendly(int k)
{
    // With no actor array the answer is 0, so dump_head counts such units as enemies.
    return g_sim.mechs && k >= 0 && k < g_sim.unit_count && g_sim.mechs[k].friendly;
}

// Entry 0 is the player and unit k is entry k + 1, so callers with a unit index must add one.
// Without the masks nothing is reported gone.
static int gone_bits(int entry)
{
    return g_sim.blow_off_masks ? g_sim.blow_off_masks[entry] & 0xff : 0;
}

// Distance to the player on the ground plane, ignoring height: offsets of 3000 and 4000 give 5000.
// The result is -1 when there is no such actor.
static float unit_range(int k)
{
    if (!g_sim.mechs || k < 0 || k >= g_sim.unit_count) {
        return -1;
    }
    const int32_t *o = g_sim.mechs[k].repr.origin;
    float dx = static_cast<float>(o[0]) - g_sim.player[0];
    float dz = static_cast<float>(o[2]) - g_sim.player[2];
    return sqrtf(dx * dx + dz * dz);
}

// Writes the first part of the record, from the STATE tag to the weapon list. Scripts read these
// lines by name, so a renamed field must be changed there as well.
static void dump_head(std::string *s, const char *tag)
{
    const combat_unit &p = g_sim.player_unit;
    int enemies = 0, enemies_dead = 0, lost = 0, enemies_intact = 0;
    for (int k = 0; k < unit_count(); k++) {
        if (!unit_exists(k)) {
            continue;
        }
        const combat_unit &u = g_sim.units[k];
        if (unit_friendly(k)) {
            // A dead friendly unit counts as lost. Units that are not friendly go into the enemy
            // totals, whatever their alliance value.
            lost += u.dead != 0;
        } else {
            enemies++;
            enemies_dead += u.dead != 0;
            enemies_intact += u.intact != 0;
        }
    }
    int tgt = g_tgt_sel;
    int tgt_ok = unit_exists(tgt);
    // The factor 0.036 turns hundredths of a metre per second into km/h: a speed of 2500 prints as
    // 90.0.
    addf(s,
         "STATE %s t=%.2f now=%d pow=%d shut=%d pend=%d ovr=%d manual=%d dead=%d heat=%.1f kmh=%.1f "
         "heading=%.1f twist=%.1f pitch=%.1f throttle=%.2f x=%d z=%d y=%.0f vy=%.2f fuel=%.0f jets=%d nojump=%d "
         "gone=0x%02x immobile=%d gain=%.2f health=%d ",
         tag, g_auto_elapsed, g_sim.now, g_pow, p.shutdown, p.shutdown_pending, p.override, g_ck.manual, p.dead,
         p.heat, g_pl_speed * 0.036f, g_pl.heading, g_pl.twist, g_pitch, g_throttle, g_pl.origin[0],
         g_pl.origin[2], p.jet_y, p.jet_vy, p.jet_fuel, p.jets, g_ck.nojump, gone_bits(0), g_ck.immobile, g_ck.gain,
         combat_health(&p));
    // Stays -1 unless the selected thing is a valid building index, so -1 can be told from a
    // building with 0 hit points.
    const int thing_hp =
        g_sim.bld && g_tgt_thing >= 0 && g_tgt_thing < g_sim.building_count ? g_sim.bld[g_tgt_thing].hp : -1;
    // tgt_ok is tested before each use of tgt as an index, because the selection may be -1 or name
    // a unit that does not exist.
    addf(s,
         "tgt=%d tgt_dead=%d tgt_health=%d tgt_range=%.0f thing=%d thing_hp=%d aim=%d sel=%d group=%d curgrp=%d "
         "lock=0x%x attacks=%d shots=%d hits=%d ",
         tgt, tgt_ok ? g_sim.units[tgt].dead : -1, tgt_ok ? combat_health(&g_sim.units[tgt]) : -1,
         tgt_ok ? unit_range(tgt) : -1.0f, g_tgt_thing, thing_hp, g_sim.reticle_actor, g_sel_weapon, g_group_fire,
         g_cur_group, g_sim.player_lock, g_ck.attacks, g_sim.shot_count, g_sim.hits);
    addf(s,
         "vision=%d hud_off=%d satmap=%d radar_mode=%d radar_i=%d sat_i=%d vport=%d tgtdisp=%d dmg_off=%d "
         "menu=%d cc=%d autopilot=%d nav=%d ending=%d over=%d outcome=%d lost=%d enemies=%d enemies_dead=%d "
         "bld_destroyed=%d msg=%d fired=%d camode=%d ejected=%d intact=%d autoeject=%d cam_x=%.0f cam_y=%.0f "
         "cam_z=%.0f cam_yaw=%.1f follow=%u enemies_intact=%d weapons=",
         g_vision, g_hud_off, g_satmap, g_radar_mode, g_radar_ri[clamp_count(g_radar_mode, 2)], g_sat_i,
         g_vport, g_tgtdisp, g_dmg_off, g_mm_depth, g_cc_page, g_autopilot, g_nav_sel, g_sim.ending,
         g_sim.over, g_sim.outcome, lost, enemies, enemies_dead, g_sim.buildings_destroyed, g_msg_t > 0,
         test_fired, g_camode, p.ejected, p.intact, combat_auto_eject(), g_cam_eye[0], g_cam_eye[1],
         g_cam_eye[2], g_cam_yaw, g_follow, enemies_intact);
    int weapons = clamp_count(p.weapon_count, COMBAT_MAX_WEAPONS);
    // Each weapon is written as kind:state:location:ammo, with semicolons between weapons because
    // the fields already use colons.
    for (int i = 0; i < weapons; i++) {
        const combat_weapon &w = p.weapons[i];
        addf(s, "%s%d:%d:%d:%d", i ? ";" : "", w.kind, w.state, w.location, w.ammo);
    }
}

static void dump_cockpit(std::string *s)
{
    const combat_unit &p = g_sim.player_unit;
    addf(s, " lvl=%d,%d,%d dhits=%d,%d snow=%d,%d snow_n=%d,%d snow_on=%d,%d snow_flips=%d,%d", g_ck.lvl[0],
         g_ck.lvl[1], g_ck.lvl[2], g_ck.dhits[0], g_ck.dhits[1], g_ck.snow[0], g_ck.snow[1], g_ck.snow_n[0],
         g_ck.snow_n[1], g_ck.snow_on[0], g_ck.snow_on[1], g_ck.snow_flips[0], g_ck.snow_flips[1]);
    // Progress of the exit fade from 0 to 1. A negative start time means no fade is running, and
    // the value holds at 1 once GLV_EXIT_FADE has passed.
    float exitfade = 0;
    if (g_exit_fade_t0 >= 0) {
        exitfade = static_cast<float>(g_sim.now - g_exit_fade_t0) / GLV_EXIT_FADE;
        exitfade = exitfade > 1 ? 1 : exitfade;
    }
    // The names are fixed arrays: printed up to their size, terminated or not.
    addf(s, " near=%d pmech=%.*s pload=%.*s billboards=%d", g_ck.near_unit,
         static_cast<int>(sizeof g_sim.player_chassis), g_sim.player_chassis,
         static_cast<int>(sizeof g_sim.player_loadout), g_sim.player_loadout, g_ck.billboards);
    addf(s, " viewfar=%.0f exitfade=%.2f", g_view_far, exitfade);
    addf(s, " fade=%.3f gnd=%.0f lvy=%.2f jolt=%.2f", g_fade_level, p.ground_y, p.land_vy, g_ck.jolt);
    addf(s, " pkey=%.3f aheld=%d bracket=%d zoom=%.2f", g_ck.pkey, g_ck.aheld, g_ck.bracket, g_zoom);
    addf(s, " rcl=%d dhdt=%d", g_ck.rcl, g_ck.dhdt);
    addf(s, " heatbar=%d heats=%d heatx=%d thrbar=%d jetbar=%d jetsm=%d", g_ck.heatbar, g_ck.heats, g_ck.heatx,
         g_ck.thrbar, g_ck.jetbar, g_ck.jetsm);
    // heat and shut already appear in the part from dump_head, heat there with one decimal and
    // here with two, so a reader that looks fields up by name meets both twice.
    addf(s, " orb=%.0f,%.0f,%.1f orbtilt=%.2f campitch=%.2f radar_ri=%d,%d,%d heat=%.2f pending=%d shut=%d",
         g_ck.orb[0], g_ck.orb[1], g_ck.orb[2], g_ck.orbtilt, g_ck.campitch, g_radar_ri[0], g_radar_ri[1],
         g_radar_ri[2], p.heat, p.shutdown_pending, p.shutdown);
    // Packs the 32 flags into one word with flag i at bit i: if 0 and 3 are set, the record shows
    // 0x9.
    uint32_t seen = 0;
    for (int i = 0; i < 32; i++) {
        seen |= g_nav_seen[i] ? 1u << i : 0u;
    }
    addf(s, " navseen=0x%x", seen);
}

static void dump_units(std::string *s)
{
    // Both lists below hold one value per unit index, with -1 as a filler, so the position in the
    // list is the unit number.
    addf(s, " erng=");
    for (int k = 0; k < unit_count(); k++) {
        float r = -1;
        // Only a unit the player could target now shows its engagement range.
        if (g_sim.ai_mechs && unit_targetable(k, -1, nullptr)) {
            r = g_sim.ai_mechs[k].engage_range;
        }
        addf(s, "%s%.0f", k ? "," : "", r);
    }
    addf(s, " uwpn=");
    for (int k = 0; k < unit_count(); k++) {
        addf(s, "%s%d", k ? "," : "", unit_exists(k) ? g_sim.units[k].weapon_count : -1);
    }
    addf(s, " poff=%.2f poff_tr=%d pseq=%d", g_ck.poff, g_ck.poff_tr, g_ck.pseq);
    // This choice comes from the environment on every record and is separate from g_watch, whose
    // unit dump_tail reports under the a_ names.
    const char *watch = getenv("KZ7_WATCH_ACTOR");
    int w = watch ? atoi(watch) : -1;
    if (watch && unit_exists(w) && g_sim.mechs) {
        const world3d_actor &a = g_sim.mechs[w];
        const ai_mech *am = g_sim.ai_mechs ? &g_sim.ai_mechs[w] : nullptr;
        const anim_player *ap = g_sim.anim ? &g_sim.anim[w] : nullptr;
        addf(s, " w_key=%.3f w_seq=%d w_on=%d w_thr=%.3f w_x=%d w_z=%d w_hd=%.1f w_st=%d", a.pose_frame,
             ap ? ap->sequence : -1, ap ? ap->running : 0, am ? am->throttle : 0.0f, a.repr.origin[0],
             a.repr.origin[2], a.repr.heading, am ? am->state : -1);
    }
    const char *kill = getenv("KZ7_KILL_ACTOR");
    int kv = kill ? atoi(kill) : -1;
    if (kill && unit_exists(kv)) {
        addf(s, " k_key=%.3f k_dead=%d k_gone=0x%02x", g_sim.mechs ? g_sim.mechs[kv].pose_frame : 0.0f,
             g_sim.units[kv].dead, gone_bits(kv + 1));
    }
}

static void dump_tail(std::string *s)
{
    addf(s, " objs=");
    const mtbl_logic &L = g_sim.logic;
    int n = 0;
    int nodes = clamp_count(L.tables[0].count, MTBL_MAX_NODES);
    for (int i = 0; i < nodes; i++) {
        int st = L.state[0][i];
        // Only nodes of table 0 in state 5 or 6 are listed, as index:state:ended. State 5 is the
        // one act_node_ok sets.
        if (st == 5 || st == 6) {
            addf(s, "%s%d:%d:%d", n ? "," : "", i, st, L.ended[0][i]);
            n++;
        }
    }
    // A dash stands for an empty list, so the field always has a value.
    if (!n) {
        addf(s, "-");
    }
    addf(s, " hudc13=0x%02x%02x%02x hudslot=%d", g_ck.hudc13[0], g_ck.hudc13[1], g_ck.hudc13[2], g_ck.hudslot);
    addf(s, " parmor=");
    for (int i = 0; i < MSIM_LOCATIONS; i++) {
        addf(s, "%s%.1f", i ? "," : "", g_sim.player_unit.armor_front[i]);
    }
    // g_watch starts at -1, which unit_exists rejects, so these fields are absent until a watch or
    // drop action has chosen a unit.
    if (unit_exists(g_watch)) {
        const combat_unit &u = g_sim.units[g_watch];
        const int32_t *o = g_sim.mechs ? g_sim.mechs[g_watch].repr.origin : nullptr;
        addf(s, " a_y=%.0f a_vy=%.2f a_ground=%.0f a_gone=0x%02x a_health=%d a_x=%d a_z=%d a_dead=%d a_armor=",
             u.jet_y, u.jet_vy, u.ground_y, gone_bits(g_watch + 1), combat_health(&u), o ? o[0] : 0, o ? o[2] : 0,
             u.dead);
        for (int i = 0; i < MSIM_LOCATIONS; i++) {
            addf(s, "%s%.1f", i ? "," : "", u.armor_front[i]);
        }
    }
}

// Builds the record as one string and writes it with a single call, so it stays one line of
// output. The flush gets it out even if the run is later cut short.
void test_dump(const char *tag)
{
    std::string s;
    dump_head(&s, tag);
    dump_cockpit(&s);
    dump_units(&s);
    dump_tail(&s);
    s += '\n';
    fputs(s.c_str(), stdout);
    fflush(stdout);
}

// ---------------------------------------------------------------------------
// Test harness: timed test actions

int g_inst_lvl[26]; // damage level of each cockpit display

// n of a count argument, bounded so that a typing slip cannot stall the run.
static int bounded_count(int n)
{
    return n < 0 ? 0 : n > 10000 ? 10000 : n;
}

static void act_phit(const char *a)
{
    int loc = 0, weapon = 0, count = 0;
    // All three numbers are needed, and the weapon is checked against the table size. The location
    // goes to combat_hit as given.
    if (sscanf(a, "%d:%d:%d", &loc, &weapon, &count) == 3 && weapon >= 0 && weapon < SIM_WEAPON_KINDS) {
        for (int i = 0; i < bounded_count(count); i++) {
            // The simulation's own random state is passed in, so scripted hits can change the
            // random numbers of the rest of the run, and with them the state hash.
            combat_hit(&g_sim.player_unit, weapon, loc, 180.0f, &g_sim.rng);
        }
    }
}

static void act_node_ok(const char *a)
{
    int n = atoi(a);
    // The limit is the same as in dump_tail's listing, so a node accepted here can show up under
    // objs.
    if (n >= 0 && n < clamp_count(g_sim.logic.tables[0].count, MTBL_MAX_NODES)) {
        g_sim.logic.state[0][n] = 5;
        g_sim.logic.ended[0][n] = g_sim.now;
    }
}

static void act_ahit(const char *a)
{
    int unit = -1, loc = 0, weapon = 0, count = 0;
    if (sscanf(a, "%d:%d:%d:%d", &unit, &loc, &weapon, &count) == 4 && unit_exists(unit) && weapon >= 0 &&
        weapon < SIM_WEAPON_KINDS) {
        // The loop stops at the unit's death, so a large count means "until dead" and no further
        // hits land on the wreck.
        for (int i = 0; i < bounded_count(count) && !g_sim.units[unit].dead; i++) {
            combat_hit(&g_sim.units[unit], weapon, loc, 180.0f, &g_sim.rng);
        }
    }
}

// A test shot along +z past a unit: waits for the collision world's test shot.
// A test shot along +z through unit n's place, dy above its height and dx to its side.
static void act_shotseg(const char *a)
{
    int n = -1;
    float dy = 0, dx = 0;
    // The unit number alone is enough; dy and dx then stay 0.
    if (sscanf(a, "%d:%f:%f", &n, &dy, &dx) < 1 || !unit_exists(n) || !g_sim.mechs) {
        return;
    }
    const int32_t *o = g_sim.mechs[n].repr.origin;
    // The path starts 5000 before the unit and is 10000 long, so it passes the unit's place at
    // fraction 0.5. The printed z is relative to the unit: a fraction of 0.49 prints as -100.
    const float start[3] = {static_cast<float>(o[0]) + dx, g_sim.units[n].jet_y + dy,
                            static_cast<float>(o[2]) - 5000.0f};
    const float move[3] = {0, 0, 10000.0f};
    int unit = -2, group = 0;
    float fraction = 2.0f;
    int hit = msim_test_shot(&g_sim, start, move, &unit, &group, &fraction);
    fprintf(stderr, "testshot %d unit %d loc %d z %.0f (dy %.0f dx %.0f) repr %d\n", hit, unit, group,
            hit ? 10000.0f * fraction - 5000.0f : 0.0f, dy, dx, msim_unit_repr(&g_sim, n));
}

// The unit's line of fire to the player.
static void act_fireline(const char *a)
{
    int n = atoi(a);
    fprintf(stderr, "fireline %d %d\n", n, msim_test_fire_line(&g_sim, n));
}

static void act_watch(const char *a)
{
    int n = atoi(a);
    if (n >= 0 && n < unit_count()) {
        g_watch = n;
    }
}

static void act_parmor(const char *a)
{
    float f = static_cast<float>(atof(a));
    if (f > 0) {
        combat_set_armor_mult(&g_sim.player_unit, f);
    }
}

// Writes both fields, so the current and the previous heat agree and the change does not show as a
// difference between them.
static void set_player_heat(float h)
{
    g_sim.player_unit.heat = h;
    g_sim.player_unit.heat_prev = h;
}

// "h" sets the heat now, and "h/h2" also leaves h2 for the next frame. A negative h2 counts as
// none, because g_heat_pending uses negative values for that.
static void act_heat(const char *a)
{
    set_player_heat(static_cast<float>(atof(a)));
    const char *slash = strchr(a, '/');
    const char *comma = strchr(a, ',');
    // args runs on into later entries, so the slash has to come before the next comma to belong to
    // this one. In "1:50,2:80/90" the entry at 1 s sees the slash but must not take the 90.
    if (slash && (!comma || slash < comma)) {
        g_heat_pending = static_cast<float>(atof(slash + 1));
    }
}

static void act_kill_all(const char *)
{
    for (int k = 0; k < unit_count(); k++) {
        // Actors of alliance 2 are spared along with the friendly ones. The dead flag is set
        // directly, without any damage being dealt.
        if (unit_exists(k) && !unit_friendly(k) && (!g_sim.mechs || g_sim.mechs[k].alliance != 2)) {
            g_sim.units[k].dead = 1;
        }
    }
}

// A unit's power state: waits for the simulation's power test.
static void act_apower(const char *a)
{
    int n = -1, on = 0;
    if (sscanf(a, "%d:%d", &n, &on) == 2) {
        msim_test_power(&g_sim, n, on);
    }
}

static void act_rng(const char *a)
{
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0.
    g_sim.rng = static_cast<uint32_t>(strtoul(a, nullptr, 0));
}

static void act_display(const char *a)
{
    int d = -1, level = 0;
    // 26 is the length of g_inst_lvl and has to change with it.
    if (sscanf(a, "%d:%d", &d, &level) == 2 && d >= 0 && d < 26) {
        g_inst_lvl[d] = level;
    }
}

// The unit stops for good: its actor takes the value the simulation reads as
// immobile (3) and its AI drives nowhere.
static void act_immobile(const char *a)
{
    int n = atoi(a);
    if (!unit_exists(n)) {
        return;
    }
    // An actor with the value 7 keeps it.
    if (g_sim.mechs && g_sim.mechs[n].gp_value != 3 && g_sim.mechs[n].gp_value != 7) {
        g_sim.mechs[n].gp_value = 3;
    }
    // The AI's current speeds are cleared as well, so that no movement already under way is left
    // in its record.
    if (g_sim.ai_mechs) {
        ai_mech &am = g_sim.ai_mechs[n];
        am.throttle = 0;
        am.speed = 0;
        am.drive_throttle = 0;
        am.drive_speed = 0;
        am.man_moving = 0;
    }
}

// unit[:mode]: the unit's weapons removed; a mode other than 0 becomes the
// actor's skill mode (the simulation reads 1 to 4, others as 1) and the
// record's AI trigger words (wanted, held) are cleared.
static void act_disarm(const char *a)
{
    int n = -1, mode = 0;
    if (sscanf(a, "%d:%d", &n, &mode) < 1 || !unit_exists(n)) {
        return;
    }
    combat_unit &u = g_sim.units[n];
    // Only the kind is cleared. weapon_count stays the same, so the uwpn list still shows the old
    // number after a disarm.
    for (int i = 0; i < clamp_count(u.weapon_count, COMBAT_MAX_WEAPONS); i++) {
        u.weapons[i].kind = -1;
    }
    if (mode != 0) {
        if (g_sim.mechs) {
            g_sim.mechs[n].skill4 = mode;
        }
        u.ai_fire = 0;
        u.ai_held = 0;
    }
}

static void act_man(const char *a)
{
    int n = -1, row = 0;
    if (sscanf(a, "%d:%d", &n, &row) == 2 && unit_exists(n) && g_sim.ai_mechs) {
        g_sim.ai_mechs[n].man = row;
    }
}

static void act_thing(const char *a)
{
    // The number is not checked here; dump_head tests its range before using it. Clearing
    // g_tgt_sel leaves the thing as the only target.
    g_tgt_thing = atoi(a);
    g_tgt_sel = -1;
}

int building_count(void)
{
    return g_sim.bld ? clamp_count(g_sim.building_count, 1 << 20) : 0;
}

static void act_bld_kill(const char *a)
{
    int b = atoi(a);
    if (b >= 0 && b < building_count()) {
        msim_damage_building(&g_sim, b, 1000000.0f);
    }
}

// A unit placed relative to the player, which it then watches.
static void act_drop(const char *a)
{
    int n = -1;
    float dz = 0, dy = 0, vy = 0, speed = 0, dx = 0;
    // The unit, dz and dy are required; vy, speed and dx default to 0.
    if (sscanf(a, "%d:%f:%f:%f:%f:%f", &n, &dz, &dy, &vy, &speed, &dx) < 3 || !unit_exists(n) || !g_sim.mechs) {
        return;
    }
    mech3d_repr &m = g_sim.mechs[n].repr;
    // The two parts are added as double, so the sum cannot overflow an int before the outer
    // sat_int limits it.
    m.origin[0] = sat_int(static_cast<double>(sat_int(g_sim.player[0])) + sat_int(dx));
    m.origin[2] = sat_int(static_cast<double>(sat_int(g_sim.player[2])) + sat_int(dz));
    m.heading = dz > 0 ? 180.0f : 0.0f;
    g_sim.units[n].jet_y = g_sim.player_unit.jet_y + dy;
    // jet_y is written first so that msim_draw_y is called with the unit already at its new
    // height.
    m.origin[1] = sat_int(msim_draw_y(&g_sim, n));
    g_sim.units[n].jet_vy = vy;
    // The speed goes to both the air speed and the AI record, each only if its array exists.
    if (g_sim.air_speed) {
        g_sim.air_speed[n] = speed;
    }
    if (g_sim.ai_mechs) {
        g_sim.ai_mechs[n].speed = speed;
    }
    // Actions run before the dumps in test_frame, so a record written in this same frame already
    // carries the unit's a_ fields.
    g_watch = n;
}

static void act_probe(const char *a)
{
    float dz = 0, dy = 0, depth = 0;
    if (sscanf(a, "%f:%f:%f", &dz, &dy, &depth) < 3) {
        return;
    }
    float from[3] = {g_sim.player[0], g_sim.player_unit.jet_y + g_sim.player_centre_height + dy, g_sim.player[2] + dz};
    // The probe runs straight along -z for depth units; x and height stay the same.
    float to[3] = {from[0], from[1], from[2] - depth};
    float x = 0, z = 0;
    int r = msim_test_probe(&g_sim, from, to, &x, &z);
    fprintf(stderr, "testprobe %d at %.0f,%.0f (dz %.0f dy %.0f)\n", r, x, z, dz, dy);
}

// One line per building, once.
int g_bld_listed;
static void list_buildings(void)
{
    if (g_bld_listed || !env_set("KZ7_TEST_BLD_LIST")) {
        return;
    }
    // Marked before printing, so the list comes out once per harness_reset.
    g_bld_listed = 1;
    for (int k = 0; k < building_count(); k++) {
        const msim_bld &b = g_sim.bld[k];
        // The position is the middle of the bounding box: edges at 100 and 300 print as 200. The
        // precision limits the names to their arrays, which may lack a terminator.
        fprintf(stderr, "BLD %d hp=%d type=%d x=%.0f z=%.0f %.*s/%.*s flags=0x%x side=%d\n", k, b.hp, b.type,
                (b.box_min[0] + b.box_max[0]) * 0.5f, (b.box_min[2] + b.box_max[2]) * 0.5f,
                static_cast<int>(sizeof b.name), b.name, static_cast<int>(sizeof b.label), b.label,
                static_cast<unsigned>(b.flags), b.side);
    }
}

struct test_action {
    const char *name;
    void (*fn)(const char *);
};
// The position in the two tables, counted straight through, selects the entry's done mask, and the
// order of the rows is the order of running.
static const test_action k_actions_first[] = {
    {"KZ7_TEST_PHIT", act_phit},       {"KZ7_TEST_NODE_OK", act_node_ok},   {"KZ7_TEST_AHIT", act_ahit},
    {"KZ7_TEST_SHOTSEG", act_shotseg}, {"KZ7_TEST_FIRELINE", act_fireline}, {"KZ7_TEST_WATCH", act_watch},
    {"KZ7_TEST_PARMOR", act_parmor},
};
static const test_action k_actions_then[] = {
    {"KZ7_TEST_HEAT", act_heat},         {"KZ7_TEST_KILL_ALL", act_kill_all}, {"KZ7_TEST_APOWER", act_apower},
    {"KZ7_TEST_RNG", act_rng},           {"KZ7_TEST_DISPLAY", act_display},   {"KZ7_TEST_IMMOBILE", act_immobile},
    {"KZ7_TEST_DISARM", act_disarm},     {"KZ7_TEST_MAN", act_man},           {"KZ7_TEST_THING", act_thing},
    {"KZ7_TEST_BLD_KILL", act_bld_kill}, {"KZ7_TEST_DROP", act_drop},         {"KZ7_TEST_PROBE", act_probe},
};
// The tables hold 7 and 12 actions, 19 in all, against 20 masks. One more fits; after that
// g_timed_mask has to grow.
static_assert(sizeof k_actions_first / sizeof k_actions_first[0] + sizeof k_actions_then / sizeof k_actions_then[0] <=
                  sizeof g_timed_mask / sizeof g_timed_mask[0],
              "a done mask per timed variable");

static void test_actions(void)
{
    // Runs on across both loops without a reset, so the second table starts at mask 7 and no two
    // variables share one.
    int m = 0;
    for (const test_action &a : k_actions_first) {
        test_timed(a.name, &g_timed_mask[m++], a.fn);
    }
    const char *wheat = getenv("KZ7_TEST_WHEAT");
    int index = -1;
    float value = 0;
    // This variable has no time: its value is written again on every frame of the scripted run.
    if (wheat && sscanf(wheat, "%d:%f", &index, &value) == 2 && index >= 0 && index < 64) {
        combat_test_wheat[index] = value;
    }
    // Applied before the second table runs. act_heat is in that table, so the value it leaves here
    // waits until the next frame.
    if (g_heat_pending >= 0) {
        set_player_heat(g_heat_pending);
        g_heat_pending = -1;
    }
    for (const test_action &a : k_actions_then) {
        test_timed(a.name, &g_timed_mask[m++], a.fn);
    }
}

// ---------------------------------------------------------------------------
// Test harness: the per-frame step, the run's end and the performance report

static void test_dumps(void)
{
    const char *v = getenv("KZ7_STATE_DUMP");
    if (!v) {
        return;
    }
    test_dump_plan plan;
    test_dump_parse(v, &plan);
    if (plan.periodic) {
        if (plan.period <= 0) {
            // Keeps the refusal to one message per process; harness_reset does not clear it.
            static int said;
            if (!said) {
                fprintf(stderr, "KZ7_STATE_DUMP: period %s under 1/100 s refused\n", v + 1);
                said = 1;
            }
            return;
        }
        if (g_dump_tick < 0) {
            g_dump_tick = plan.period;
        }
        // Catches up when a frame is longer than the period: at 30 steps a second and a period of
        // 0.01, about three records come from one frame. The loop ends because test_dump_parse
        // lets no positive period under 0.01 through.
        while (g_auto_elapsed >= g_dump_tick) {
            test_dump("tick");
            g_dump_tick += plan.period;
        }
        return;
    }
    // The listed times are taken in order, so a time waits for those written before it. The tag
    // gives the position in the list: at0, at1 and so on.
    while (g_dump_next < plan.count && g_auto_elapsed >= plan.times[g_dump_next]) {
        char tag[16];
        snprintf(tag, sizeof tag, "at%d", g_dump_next);
        test_dump(tag);
        g_dump_next++;
    }
}

// The first KZ7_SHOT entry from `from` on whose time has come and that is not written yet: its index,
// with its path; -1 when there is none.
static int shot_next(int from, char path[256])
{
    const char *v = getenv("KZ7_SHOT");
    test_entry e[TEST_MAX_ENTRIES];
    int n = v ? test_entries(v, e, TEST_MAX_ENTRIES) : 0;
    for (int i = from; i < n; i++) {
        // An entry with an empty path fails the scan and is passed over, so it does not count as
        // due.
        if (!(g_shot_mask & (1u << i)) && g_auto_elapsed >= e[i].t && sscanf(e[i].args, "%255[^,]", path) == 1) {
            return i;
        }
    }
    return -1;
}

// Only asks whether a shot is waiting. No bit is set, so test_shots still finds the same entry.
int test_shot_due(void)
{
    char path[256] = "";
    return shot_next(0, path) >= 0;
}

static void test_shots(int w, int h)
{
    char path[256] = "";
    for (int i = shot_next(0, path); i >= 0; i = shot_next(i + 1, path)) {
        // The bit is set before writing, so a shot that fails is not tried again on every later
        // frame.
        g_shot_mask |= 1u << i;
        test_shot(path, w, h);
    }
}

static void test_firing(void)
{
    const combat_unit &p = g_sim.player_unit;
    int n = clamp_count(p.weapon_count, COMBAT_MAX_WEAPONS);
    for (int i = 0; i < n; i++) {
        int st = p.weapons[i].state;
        // Counts a weapon leaving the ready state, not the frames it spends outside it: ready,
        // busy, busy, ready, busy adds 2. A negative state does not count as firing.
        if (g_fire_prev[i] == COMBAT_READY && st >= 0 && st != COMBAT_READY) {
            test_fired++;
        }
        g_fire_prev[i] = st;
    }
}

// One frame of the harness, in a fixed order: shots fired are counted before the actions can alter
// weapon states, and records and screenshots come after the actions, so a record shows what they
// did.
void test_frame(int w, int h)
{
    const char *hash = getenv("KZ7_TEST_SIMHASH");
    // The hash needs no scripted run, and it is taken before this frame's actions change anything.
    // The value 2 also prints the trace of each field.
    if (hash && g_sim_ok) {
        uint64_t v = test_simhash(atoi(hash) == 2);
        printf("SIMHASH %d %016llx\n", g_sim.now, static_cast<unsigned long long>(v));
    }
    if (!g_auto_on || !g_sim_ok || !g_world) {
        return;
    }
    test_firing();
    list_buildings();
    test_actions();
    test_dumps();
    test_shots(w, h);
}

// The scripted run's end: after its end time the final record, the final
// screenshot and the "autopilot:" line, and the loop stops.
void test_run_end(int w, int h)
{
    if (!g_auto_on || (!g_world && !g_test_viewer)) {
        return;
    }
    // Time advances at the end of the frame, so entries at time 0 are already due on the first
    // one. With the default step, a run of 2 s takes about 60 frames.
    g_auto_elapsed += g_auto_dt;
    if (g_auto_elapsed < g_auto_secs) {
        return;
    }
    if (env_set("KZ7_STATE_DUMP") && g_sim_ok) {
        test_dump("final");
    }
    test_shot(g_auto_shot, w, h);
    const combat_unit &p = g_sim.player_unit;
    if (env_set("KZ7_DEBUG_FIRE")) {
        printf("fire: hits %d misses %d ending %d shots %d shutdown %d attacks %d mask %x w0 state %d ammo %d\n",
               g_sim.hits, g_sim.misses, g_sim.ending, g_sim.shot_count, p.shutdown, g_ck.attacks, p.trigger_mask,
               p.weapons[0].state, p.weapons[0].ammo);
    }
    printf("autopilot: %.1f s, height %.1f m, at %d,%d heading %.0f, %.0f km/h, armour %d, %s\n", g_auto_elapsed,
           p.jet_y / 100.0f, g_pl.origin[0], g_pl.origin[2], g_pl.heading, g_pl_speed * 0.036f, combat_health(&p),
           p.dead ? "destroyed" : "alive");
    fflush(stdout);
    // Asks the main loop to stop; the output has been flushed before that.
    g_running = 0;
}

// Adds up the frame's timings and prints averages about every two seconds. It needs all five
// stamps of g_perf_t filled for this frame, as they bound the four intervals.
void perf_report(int w, int h)
{
    if (g_perf <= 0) {
        return;
    }
    uint64_t now = SDL_GetPerformanceCounter();
    double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    if (!g_perf_named) {
        printf("perf: %s / %s, drawable %d x %d\n", rb_backend_name(), rb_device_name(), w, h);
        g_perf_named = 1;
        // Starts the first window at the first call; left at 0, it would count all the time on the
        // performance counter.
        g_perf_window = now;
    }
    for (int i = 0; i < 4; i++) {
        g_perf_sum[i] += static_cast<double>(g_perf_t[i + 1] - g_perf_t[i]) * 1000.0 / freq;
    }
    double frame = static_cast<double>(g_perf_t[4] - g_perf_t[0]) * 1000.0 / freq;
    g_perf_worst = frame > g_perf_worst ? frame : g_perf_worst;
    g_perf_frames++;
    double secs = static_cast<double>(now - g_perf_window) / freq;
    // The averages divide by the frames actually counted, at least one, and by the true window
    // length: 125 frames in 2.5 s print as 50.0 fps.
    if (secs >= 2.0) {
        double n = g_perf_frames;
        printf("perf: %.1f fps (%d x %d), ms per frame: before world %.2f, world %.2f, HUD etc %.2f, swap %.2f, "
               "worst frame %.1f\n",
               n / secs, w, h, g_perf_sum[0] / n, g_perf_sum[1] / n, g_perf_sum[2] / n, g_perf_sum[3] / n,
               g_perf_worst);
        fflush(stdout);
        memset(g_perf_sum, 0, sizeof g_perf_sum);
        g_perf_worst = 0;
        g_perf_frames = 0;
        g_perf_window = now;
    }
}

uint64_t perf_now(void)
{
    // Returns 0 while reporting is off, which saves the counter read.
    return g_perf > 0 ? SDL_GetPerformanceCounter() : 0;
}

// KZ7_FX_TEST "type[:seconds[:count]]": once, at the given simulation time,
// a row of effects far ahead and one near, then the live slots of the type.
void fx_test(void)
{
    const char *v = getenv("KZ7_FX_TEST");
    if (!v || g_fx_tested || !g_sim_ok) {
        return;
    }
    unsigned type = 0;
    float secs = 1;
    int count = 1;
    // The type is read as hexadecimal and the time is compared in milliseconds: "1f:2:5" waits
    // until g_sim.now reaches 2000. Until then the function returns without marking itself done.
    if (sscanf(v, "%x:%f:%d", &type, &secs, &count) < 1 || g_sim.now < secs * 1000.0f) {
        return;
    }
    g_fx_tested = 1;
    count = bounded_count(count);
    float s = 0, c = 0;
    // The constant is pi / 180, turning degrees into radians. The view direction is the heading
    // plus the twist.
    sim_sincosf((g_pl.heading + g_pl.twist) * 0.017453292f, &s, &c);
    float x = static_cast<float>(g_pl.origin[0]), z = static_cast<float>(g_pl.origin[2]);
    float y = g_sim.player_unit.jet_y + 950.0f;
    // Starts at 1 because the near effect is part of the count: 5 gives four far ones and one
    // near, and 1 or less gives just the near one.
    for (int i = 1; i < count; i++) {
        // With s = 0 and c = 1 the far effects stand at z - 21000, z - 22000 and so on, while the
        // near one stands at z + 3000, on the other side of the player.
        float pos[3] = {x - 20000.0f * s, y, z - 20000.0f * c - static_cast<float>(i) * 1000.0f};
        on_effect(nullptr, static_cast<int>(type), pos);
    }
    float near_pos[3] = {x + 3000.0f * s, y, z + 3000.0f * c};
    on_effect(nullptr, static_cast<int>(type), near_pos);
    // The view's pool now holds what the effects took: its live slots of the type.
    for (int i = 0; g_fxw && i < FX_SLOTS; i++) {
        const fx_instance &in = g_fxw->slots[i];
        // Lists every active slot of this type, including effects that were already running before
        // the test.
        if (in.active && in.type == static_cast<int32_t>(type)) {
            printf("FXTEST type %x slot %d at %.0f,%.0f\n", type, i, in.pos[0], in.pos[2]);
        }
    }
    fflush(stdout);
}
