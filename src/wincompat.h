// wincompat -- operating-system services behind one interface: processes, the
// executable's path, the folder picker, memory streams, environment, folders and
// file status.
//
// A Windows half and a POSIX half are chosen at compile time, so no other module
// needs an #ifdef for the OS. Paths are narrow strings; "/" works as a separator
// on both sides. Every function holds no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Starts the command line as a child process with the inherited environment,
// waits for it without limit and returns its exit code. The first token names
// the program; tokens follow the Windows quoting rules. A null command line
// returns 1 and starts nothing; a program that cannot start prints one line and
// returns -1. The child gets none of our open files or handles, and it ends
// when this process ends, however that happens (a simulator never plays on
// for a shell that was killed): on Windows it runs in a job that kills it when
// the job's handle closes, on Linux it gets a parent-death signal. On POSIX the
// line is split as kz7_split_cmdline does and the program started directly
// (no shell); a child ended by a signal also gives -1, without a message.
int kz7_system(const char *cmdline);

// A read/write stream positioned at the start over a copy of len bytes of data,
// or null. Nothing is left on disk once the caller fcloses it.
FILE *kz7_fmemopen(const void *data, size_t len);

// The running executable's full path in buf; returns the path's length, and
// leaves buf empty when the path cannot be had or does not fit (result 0 or at
// least size).
size_t kz7_exe_path(char *buf, size_t size);

// Shows the system's folder picker; 1 with the chosen folder in out, else 0
// (cancelled, no display, or a path that does not fit).
int kz7_pick_folder(const char *title, char *out, size_t outlen);

// Sets an environment variable for this process and its children; an empty
// value removes it, as on Windows. 0 or -1.
int kz7_putenv(const char *name, const char *value);

// Creates one folder; 0, or -1 when it cannot be made (also when it exists).
int kz7_mkdir(const char *path);

// The absolute form of path in out (at most size bytes with the terminator),
// or null when it cannot be made or does not fit.
char *kz7_fullpath(char *out, const char *path, size_t size);

// The folder that holds per-user settings by the system's own rules when the
// caller's variables name none: on Linux $XDG_CONFIG_HOME, else $HOME/.config
// (empty values count as unset). 1 with it in out; 0 when there is none (always
// on Windows, whose settings live under APPDATA or USERPROFILE); -1 when it
// does not fit size bytes.
int kz7_config_home(char *out, size_t size);

// The system's folder for temporary files (Windows: GetTempPath without its
// trailing separator; elsewhere $TMPDIR when set and not empty, else "/tmp").
// 0, or -1 when it cannot be found or does not fit size bytes (out empty).
int kz7_temp_dir(char *out, size_t size);

struct kz7_file_status {
    int is_dir;     // 1 for a folder
    int is_file;    // 1 for a regular file
    uint64_t size;  // bytes, for a file
};

// 0 with the status of path, -1 when it does not exist or cannot be examined.
int kz7_stat(const char *path, kz7_file_status *status);
// 1 when path names an existing folder (regular file), else 0.
int kz7_is_dir(const char *path);
int kz7_is_file(const char *path);

// Writes len bytes as the whole file path: first into "<path>.tmp" in the
// same folder (a stale one left by a stopped run is removed first), flushed to
// the disk, then moved over path. 0, or -1 with errno set when the folder is
// missing or unwritable, a write falls short, the disk is full or a folder
// stands in the file's place; the old file (or none) is then left as it was
// and the temporary file removed. A path that is a symbolic link (or on
// Windows a junction) is written beside the file the link leads to and moved
// over that file, so the link stays a link; a loop of links fails with ELOOP
// (on Windows a link whose target is missing fails too, with ENOENT).
// Every file the program keeps is written through here.
int kz7_write_file(const char *path, const void *data, size_t len);

// After a failed kz7_write_file of path: 1 with the path that stands in the
// write's way in out (something not a regular file where the file or its
// temporary file goes, such as a folder, or a file where a folder of the path
// should be); 0 when nothing is in the way or it does not fit size bytes.
int kz7_write_blocker(const char *path, char *out, size_t size);

// Tests: makes a coming kz7_write_file fail after skip more writes succeed.
// KZ7_WRITE_FAULT_FULL fails as a full disk does (half the bytes reach the
// temporary file); KZ7_WRITE_FAULT_KILLED stops as a process killed between
// the write and the rename would (the temporary file stays, the old file is
// untouched). The fault is used once; KZ7_WRITE_FAULT_NONE clears it.
enum {
    KZ7_WRITE_FAULT_NONE = 0,
    KZ7_WRITE_FAULT_FULL = 1,
    KZ7_WRITE_FAULT_KILLED = 2,
};
void kz7_write_fault(int fault, int skip);

// Whole-file reads: kz7_read_file reads a regular file into a new heap buffer
// (at least one byte, for free(); the caller owns it) after checking its size
// against max_size, so a huge file is refused before anything is allocated.
// 0 with data and size set; else data is null, size 0, and the result says why.
enum {
    KZ7_READ_MISSING = -1,   // absent, not a regular file, or cannot be opened
    KZ7_READ_TOO_LARGE = -2, // larger than max_size bytes
    KZ7_READ_FAILED = -3,    // short read or no memory
};
int kz7_read_file(const char *path, uint64_t max_size, uint8_t **data, size_t *size);

// Moves a stream to a byte offset from the file's start, with 64-bit offsets
// on every system (the runtime's fseek takes a long, 32 bits on Windows). 0 or -1.
int kz7_fseek64(FILE *f, uint64_t offset);

// Directory listing: open, read entry names one by one ("." and ".." are
// skipped; null at the end), close. The name stays valid until the next read.
struct kz7_dir;
kz7_dir *kz7_opendir(const char *path);
const char *kz7_readdir(kz7_dir *dir);
void kz7_closedir(kz7_dir *dir);  // null is allowed

// Splits a command line into arguments by the Windows rules: blanks and tabs
// separate; in the program name (the first argument) double quotes group and
// backslashes are plain; in the others 2n backslashes before a quote give n
// and the quote groups, 2n+1 give n and a literal quote, and a doubled quote
// inside a quoted part gives one quote. Returns a null-terminated vector in one
// block for free(), with the count in argc, or null when out of memory.
char **kz7_split_cmdline(const char *cmdline, int *argc);

// The system's own folder separator (a backslash on Windows, "/" elsewhere), for
// paths composed from names that the game's data spells with backslashes.
extern const char KZ7_DIR_SEP[];

// Text compared without regard to ASCII letter case, the same on every system
// (the runtime's own functions follow the locale): 0 when equal, else the
// difference of the first unequal lower-cased bytes. kz7_memicmp compares
// exactly n bytes, NULs included.
int kz7_stricmp(const char *a, const char *b);
int kz7_memicmp(const void *a, const void *b, size_t n);
