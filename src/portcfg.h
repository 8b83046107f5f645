// portcfg -- the port's own settings file (vkrport.cfg), game-folder detection and the look helpers.
#pragma once

#include <cstddef>

// Every path of the record and every path output below holds this many
// characters with the terminator.
#define PORTCFG_PATH 1024

struct portcfg_settings {
    int display;                 // 0 desktop (full screen), 1 window, 2 width x height
    int width, height;           // the size for display 2
    int aa;                      // multisample count 0, 2, 4 or 8
    int render_w, render_h;      // 320x200, 640x480 or 1024x768; 0 x 0 native
    float speed;                 // game speed factor 0.5 to 1.5
    char game[PORTCFG_PATH];     // the game folder
    char install[PORTCFG_PATH];  // the installed game
    char cd[PORTCFG_PATH];       // the disc copy: a folder or an ISO 9660 image
    char music[PORTCFG_PATH];    // the music track folder
    char models[PORTCFG_PATH];   // the models archive (KZ7.PRJ)
    char textures[PORTCFG_PATH]; // the textures archive
    char quorvane[PORTCFG_PATH]; // the Quorvane edition's folder
    int look_dos;                // 1 for the dos look
    int look_quorvane;           // 1 for the quorvane look (both 0: enhanced)
    int shortcuts_allow;         // 1 lets the system's keyboard shortcuts through
    int hud_original;            // 1 original HUD layout, 0 wide
    int dos_smooth;              // 1 smooth dos shading, 0 dithered
    int video_filter;            // index into PORTCFG_VID_NAME
    int video_fit;               // index into PORTCFG_FIT_NAME
    int gpu;                     // 0 automatic, 1 Direct3D 12, 2 Vulkan
};

#define PORTCFG_VID_COUNT 5
#define PORTCFG_FIT_COUNT 3
#define PORTCFG_LOOK_COUNT 3
extern const char *const PORTCFG_VID_NAME[PORTCFG_VID_COUNT];  // video filters
extern const char *const PORTCFG_FIT_NAME[PORTCFG_FIT_COUNT];  // video fits
extern const char *const PORTCFG_VKR_NAME[PORTCFG_LOOK_COUNT]; // looks: dos, enhanced, quorvane
extern const char *const PORTCFG_ED_NAME[2];                   // editions: 0 enhanced, 1 dos
extern const char *const PORTCFG_TX_NAME[2];                   // texture sets: 0 original, 1 quorvane

// Names the settings folder, the settings file, the game folder and the disc's
// data folder. The strings must outlive every later call.
void portcfg_set_app(const char *cfgdir, const char *cfgfile, const char *game, const char *cddata);
const char *portcfg_cd_data(void);
const char *portcfg_game_folder(void);

// The settings file's path (a static buffer): KZ7_CONFIG when set and not
// empty; else <folder>/<settings folder>/<settings file>, the folder being
// APPDATA, else USERPROFILE, else (on Linux only) XDG_CONFIG_HOME, else
// HOME/.config, else ".". Empty when KZ7_CONFIG, the system's settings folder
// or the composed path does not fit PORTCFG_PATH.
const char *portcfg_file(void);

void portcfg_defaults(portcfg_settings *s);
// Fills the defaults and reads the file portcfg_file names (folder is not
// used): 0, or -1 when the file cannot be opened (or is not a regular file, or
// is larger than 4 MB). A line longer than 1,055 characters is read in pieces
// of 1,055 characters, each taken as a line.
int portcfg_load(const char *folder, portcfg_settings *s);
// Writes the settings to portcfg_file, creating its folders first (folder is
// not used): 0, or -1 when the file cannot be written, or when it exists but
// cannot be read (its lines could not be kept; it is left as it is). A new (or
// empty) file gets the header and every line in order. Over an existing file
// every line the settings do not change is kept as it was (comments, unknown
// keys, order, values written in another form, and a path line of the file
// even beside "game="); a changed key replaces its last line, a key no longer
// written loses its lines, and a key the file lacks is added at the end. Lines
// written anew end as the file's first line does (CR LF or LF).
int portcfg_save(const char *folder, const portcfg_settings *s);

// 1 when path is a game folder (it holds install/ or cd/, or both DATABASE.KZ7
// and KZ7.PRJ; names matched without regard to case), else 0.
int portcfg_is_game_dir(const char *path);
// 1 with the game folder's absolute path in out when path is a game folder or
// holds one under the game-folder name; else 0.
int portcfg_game_in(const char *path, char *out, size_t outlen);
// Completes the settings: the game folder (explicit, else the remembered one,
// else the candidates next to the program folder base, which ends in a
// separator or is null, and in the home folder), then the install, disc,
// music, Quorvane and archive paths. 0, or -1 when no install folder results.
int portcfg_resolve(portcfg_settings *s, const char *base, const char *explicit_dir);

// 1 when path lies inside an application bundle (".app/Contents/"), with the
// folder that holds the bundle in out; else 0.
int portcfg_app_folder(const char *path, char *out, size_t outlen);
// 1 when path shows a bundle run from a temporary copy ("/AppTranslocation/").
int portcfg_translocated(const char *path);

// 0 when the Quorvane folder is set and holds KZ7.PRJ: archive (when not null)
// gets its path, sky (when not null) the path of SKYGND.PAR beside it or "".
// -1 otherwise. Both are PORTCFG_PATH buffers.
int portcfg_quorvane(const portcfg_settings *s, char *archive, char *sky);
// The archives, look name and sky files of an edition (0 enhanced, 1 dos);
// models, textures, sky and skyfog are PORTCFG_PATH buffers, look at least 16.
// 0, or -1 for an unknown edition or no KZ7.PRJ in the install or disc folder.
int portcfg_edition(const portcfg_settings *s, int edition, char *models, char *textures, char *look,
                    char *sky, char *skyfog);
// 1 when texture set (0 original, 1 quorvane) can be used with the edition.
int portcfg_texset_ok(const portcfg_settings *s, int edition, int set);
// portcfg_edition, then the texture set applied: 0 or -1.
int portcfg_look(const portcfg_settings *s, int edition, int set, char *models, char *textures, char *look,
                 char *sky, char *skyfog);

// Look index 0 dos, 1 enhanced, 2 quorvane.
int portcfg_vkr_look(const portcfg_settings *s);
void portcfg_vkr_set_look(portcfg_settings *s, int look);
int portcfg_vkr_look_ok(const portcfg_settings *s, int look);
// The next usable look after look in the order 0, 1, 2, 0.
int portcfg_vkr_next(const portcfg_settings *s, int look);
