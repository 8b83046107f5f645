// kit_fs -- temporary folders, whole-file reads and writes, environment, external tools, the process's size.
#include "kit_fs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <process.h>
#define kit_getpid _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#define kit_getpid getpid
#endif

namespace fs = std::filesystem;

// The folder name joins the running test's name, the tag and the process id, so two processes
// running the same test get separate folders. A second call in the same test with the same tag
// gives the same path and empties it again. Outside a running test the name starts with plain
// "kz7".
std::string kit_tmpdir(const char *tag)
{
    const char *base = std::getenv("KZ7_TEST_TMP");
    // A variable that is set but empty counts as unset.
    fs::path root = (base && *base) ? fs::path(base) : fs::temp_directory_path();
    std::string name = "kz7";
    if (const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info()) {
        name = std::string(info->test_suite_name()) + "." + info->name();
    }
    // Parameterised tests have slashes in their names, which would otherwise make nested folders:
    // "Suite/0.Case/1" becomes "Suite_0.Case_1". The tag is appended after this step and keeps its
    // characters.
    for (char &c : name) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    if (tag && *tag) {
        name += std::string("-") + tag;
    }
    name += "-" + std::to_string(kit_getpid());
    fs::path dir = root / name;
    std::error_code ec;
    // Clears what an earlier process with the same id may have left. Errors go into ec and are
    // dropped, so a failure here first shows when the test uses the folder.
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    return dir.generic_string();
}

void kit_rmtree(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

void kit_mkdirs(const std::string &path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
}

bool kit_write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    fs::path p(path);
    std::error_code ec;
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path(), ec);
    }
    // Binary mode keeps Windows from turning "\n" into "\r\n", so the file holds exactly the given
    // bytes.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool kit_write_file(const std::string &path, const std::string &text)
{
    return kit_write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A missing file and an empty one both give an empty vector; kit_exists tells them apart.
std::vector<uint8_t> kit_read_file(const std::string &path)
{
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in) {
        return {};
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool kit_exists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

void kit_setenv(const char *name, const char *value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void kit_unsetenv(const char *name)
{
#ifdef _WIN32
    // With an empty value the Windows runtime removes the variable, so kit_setenv(name, "") also
    // removes it there, while on POSIX it leaves an empty one.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

bool kit_have_tool(const char *name)
{
#ifdef _WIN32
    (void)name;
    return false;
#else
    std::string cmd = "command -v " + std::string(name) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
#endif
}

int kit_run(const std::string &command)
{
#ifdef _WIN32
    (void)command;
    return -1;
#else
    int status = std::system(command.c_str());
    // A command killed by a signal has no exit status and gives -1 too. A command the shell cannot
    // find exits normally with 127, so that is not -1.
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
#endif
}

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string kit_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string kit_host_path(const std::string &path)
{
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') {
        return "Z:" + path;
    }
#endif
    return path;
}

long kit_resident_kb()
{
    // Where the file does not exist, f is null, the loop is skipped and 0 is returned.
    FILE *f = fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (f && fgets(line, sizeof line, f)) {
        if (sscanf(line, "VmRSS: %ld", &kb) == 1) {
            break;
        }
    }
    if (f) {
        fclose(f);
    }
    return kb;
}

#ifndef _WIN32
// Whether a new file can be made in the folder now.
static bool can_create_in(const std::string &folder)
{
    std::string probe = folder + "/.kit_probe";
    FILE *f = fopen(probe.c_str(), "wb");
    if (!f) {
        return false;
    }
    fclose(f);
    remove(probe.c_str());
    return true;
}
#endif

bool kit_make_read_only(const std::string &folder)
{
#ifdef _WIN32
    (void)folder;
    return false;
#else
    // The superuser ignores permission bits: an immutable folder refuses it too, where the file system
    // offers the flag.
    if (geteuid() == 0) {
        if (!kit_have_tool("chattr") || kit_run("chattr +i " + kit_quote(folder) + " 2>/dev/null") != 0) {
            return false;
        }
    } else if (chmod(folder.c_str(), 0555) != 0) {
        return false;
    }
    // A successful chmod or chattr is not proof enough, so a real file is tried. If that still
    // works, the change is undone and the caller is told to skip.
    if (can_create_in(folder)) {
        kit_make_writable(folder);
        return false;
    }
    return true;
#endif
}

void kit_make_writable(const std::string &folder)
{
#ifndef _WIN32
    // The immutable flag has to go first, because chmod is refused on a folder that still carries
    // it.
    if (geteuid() == 0 && kit_have_tool("chattr")) {
        kit_run("chattr -i " + kit_quote(folder) + " 2>/dev/null");
    }
    chmod(folder.c_str(), 0755);
#else
    (void)folder;
#endif
}

std::string kit_read_text(const std::string &path)
{
    std::vector<uint8_t> b = kit_read_file(path);
    return std::string(b.begin(), b.end());
}
