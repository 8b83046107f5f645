// datapath -- the data roots and case-insensitive lookup of game paths over folders and ISO 9660 images.
//
// The game names its files by paths relative to its install folder or disc
// ("MISSION\M01.BWD"), in upper case, while the user's copy may be in any
// letter case or inside an ISO 9660 image of the disc. The module keeps an
// ordered list of up to DP_MAX_ROOTS roots (folders, or directories inside an
// image) and finds a relative path under them, matching every component
// without regard to case: an entry spelt exactly as asked wins, else the last
// entry of the listing that matches ignoring case. Separators are "/" and "\";
// a leading drive prefix ("C:") is dropped; "." and empty components are
// skipped; ".." or a component over DP_COMPONENT_MAX characters makes the path
// invalid. A path without components names the root itself.
//
// Files are read from every kind of root; files are opened and written only in
// folder roots, and written only under the first folder root (never into a
// disc copy). Nothing is cached: every lookup lists the folders along the
// path, and image roots reopen the image for each read. The list is process
// state used from the main thread. Every operation prints nothing and reports
// failure by -1 or null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
    DP_MAX_ROOTS = 8,
    DP_ROOT_PATH_MAX = 1024, // a root's path has at most 1023 characters
    DP_COMPONENT_MAX = 255,  // characters of one path component
    DP_PATH_MAX = 2048,      // a resolved path has at most 2047 characters
    DP_ISO_SECTOR = 2048,    // bytes of an ISO 9660 logical block
    DP_ISO_PVD_AT = 0x8000,  // the primary volume descriptor (sector 16)
};

// Root kinds.
enum {
    DP_ROOT_FOLDER = 0,
    DP_ROOT_ISO = 1,
};

// Empties the root list.
void dp_clear_roots(void);
// Empties the root list and forgets that the environment's roots were added,
// so that the next dp_add_roots_from_env adds them again: for a program run
// started once more in the same process (the tests run the simulator so), whose
// environment may name other folders.
void dp_reset_roots(void);
// Appends a folder root; trailing "/" are dropped (a one-character path keeps
// it). -1 when path is null or empty, the list is full, the path is longer
// than 1023 characters or is not an existing folder; the list is then unchanged.
int dp_add_root(const char *path);
// Appends a root inside an ISO 9660 image: its root directory when subdir is
// null or empty, else the directory subdir names in the image. -1 when the
// image is null, empty, longer than 1023 characters, cannot be read or has no
// primary volume descriptor at sector 16, or when subdir is not a directory.
int dp_add_iso_root(const char *image, const char *subdir);
// Once per process, adds the roots the environment names, in this order:
//   KZ7_INSTALL_DIR  the install folder;
//   KZ7_CD_DIR       a disc copy: its data folder (the name matched ignoring case), then itself;
//   KZ7_CD_IMAGE     a disc image: its data folder, then its root directory;
//   KZ7_CD_DATA      the disc's data folder name (default "QUELM").
// Unset variables and roots that cannot be added are skipped. Returns the
// result of adding the image's root when KZ7_CD_IMAGE is set, else of adding
// KZ7_CD_DIR when set, else of adding KZ7_INSTALL_DIR (-1 when unset); every
// later call adds nothing and returns 1.
int dp_add_roots_from_env(void);

// The full path of rel under the first folder root that holds it (image roots
// are skipped) in out; 0, or -1 when no root has it or it does not fit in
// outlen. The result names an existing file or folder.
int dp_resolve(const char *rel, char *out, size_t outlen);
// The same under one given folder; -1 when dir is null or empty.
int dp_resolve_in(const char *dir, const char *rel, char *out, size_t outlen);

// Reads the whole file rel from the first root that holds it as a file
// (image roots included) into a new heap buffer that the caller frees; a file
// of size 0 gives a one-byte buffer and size 0. 0, or -1 with *data null and
// *size 0. The form of prj_loose_reader.
int dp_read_file(const char *rel, uint8_t **data, size_t *size);
// Opens rel with an fopen mode in the folder roots. Reading modes ("r", "rb")
// open the first root's file that resolves. Modes that write ("w", "a" or any
// "+") work only under the first folder root: an existing file there is
// opened, and with "w" or "a" a missing one is created inside the existing
// folders of its path (matched ignoring case; none is created; a new name
// keeps its letter case). Null when nothing fits, with no folder root, or when
// the open fails.
FILE *dp_fopen(const char *rel, const char *mode);
// The path that a write of rel goes to, as dp_fopen opens it for writing (an existing file under the
// first folder root, else a new one there); 0 with it in out, else -1. For whole-file writes through
// kz7_write_file.
int dp_write_path(const char *rel, char *out, size_t size);
