// kit_fs -- temporary folders, whole-file reads and writes, environment, external tools, the process's size.
//
// Every test that touches disk works inside kit_tmpdir(), a fresh folder named
// after the running test; kit_tmpdir_remove() deletes it again. Environment
// changes go through kit_setenv/kit_unsetenv so they work on both platforms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A new, empty folder for the current test ("<suite>.<test>-<tag>" under
// KZ7_TEST_TMP, else the system's temporary folder). Returns its path without a
// trailing separator.
std::string kit_tmpdir(const char *tag = "");
// Deletes a folder and everything below it; missing is fine.
void kit_rmtree(const std::string &path);
// Creates a folder and its parents.
void kit_mkdirs(const std::string &path);

// Writes the bytes (creating parent folders); false on failure.
bool kit_write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool kit_write_file(const std::string &path, const std::string &text);
// The whole file, or empty when it cannot be read.
std::vector<uint8_t> kit_read_file(const std::string &path);
// The whole file as text (empty when it cannot be read).
std::string kit_read_text(const std::string &path);
bool kit_exists(const std::string &path);

void kit_setenv(const char *name, const char *value);
void kit_unsetenv(const char *name);

// Whether an external program (xorriso, sox, flac, lame, convert) can be run
// from tests; always false in the Windows build, whose tests then skip.
bool kit_have_tool(const char *name);
// Runs a shell command line; its exit status, or -1 when it cannot run.
int kit_run(const std::string &command);
// A path of the build machine as this process reaches it: under Wine a Unix path gets drive Z: in front.
std::string kit_host_path(const std::string &path);
// Quotes a path for kit_run's shell.
std::string kit_quote(const std::string &s);
// Makes a folder refuse new files and removals (permission bits, or for the superuser the immutable
// flag); false when that cannot be done here (the test then skips). kit_make_writable undoes it.
bool kit_make_read_only(const std::string &folder);
void kit_make_writable(const std::string &folder);

// The resident size of this process in kB (VmRSS of /proc/self/status); 0 when
// unknown (not Linux).
long kit_resident_kb();
