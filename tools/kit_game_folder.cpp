// kit_game_folder -- for scripts/run and the Windows zip (scripts/package): tells whether the program finds
// a game folder by itself, and writes the test kit's generated game folder (invented test data) for a
// newcomer who has none.
//
//   kit_game_folder find PROGRAM_FOLDER   exit 0 when the program started from PROGRAM_FOLDER (ending in a
//                                         separator) without arguments finds a game folder, else 1
//   kit_game_folder write FOLDER          writes the kit's game folder as FOLDER, keeping what the player
//                                         wrote there (pilots, options, control maps, designs)
//
// FOLDER/kit-version.txt stamps the folder with the version of the kit that wrote it (a hash of every file
// the kit writes) and lists each of those files with the hash of its content as written. A folder of the
// same version is left as it is, but for kit files that went missing; a missing folder, or one written by
// another version of the kit, gets the kit's files, except that a file the player changed or made (its
// content differs from what the stamp lists, or the stamp does not list it) is never replaced or removed.
// Kit files that a newer kit no longer writes are removed when unchanged. A folder without a stamp is taken
// as one written before the stamp existed: there the player's own files are the ones the program writes
// (the pilots' KZ7REG.CFG and its backups, the options KZ7SND.CFG and KZ7DIF.CFG, the control maps
// INPUT.MAP, INPUT.BAK and PELUX/CONFIG*.CPC) and every file the kit does not write.
#include "kit_fs.h"
#include "kit_shellgame.h"
#include "portcfg.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

static const char k_stamp[] = "kit-version.txt";
static const char k_stamp_head[] = "vkrport test kit ";

static uint64_t fnv1a(uint64_t h, const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++) {
        h = (h ^ p[i]) * 0x100000001b3ull;
    }
    return h;
}

static std::string hex64(uint64_t v)
{
    char b[17];
    snprintf(b, sizeof b, "%016" PRIx64, v);
    return b;
}

// Relative path (with '/') -> the hash of the file's content, for every file below root.
static std::map<std::string, std::string> manifest_of(const fs::path &root)
{
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) {
            continue;
        }
        std::vector<uint8_t> bytes = kit_read_file(it->path().string());
        m[fs::relative(it->path(), root, ec).generic_string()] =
            hex64(fnv1a(0xcbf29ce484222325ull, bytes.data(), bytes.size()));
    }
    return m;
}

static std::string version_of(const std::map<std::string, std::string> &m)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const auto &e : m) {
        h = fnv1a(h, e.first.c_str(), e.first.size() + 1);
        h = fnv1a(h, e.second.c_str(), e.second.size() + 1);
    }
    return hex64(h);
}

struct stamp {
    bool present = false;
    std::string version;
    std::map<std::string, std::string> files;
};

static stamp stamp_read(const fs::path &folder)
{
    stamp s;
    std::ifstream in(folder / k_stamp, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line.rfind(k_stamp_head, 0) != 0) {
        return s;
    }
    s.present = true;
    s.version = line.substr(strlen(k_stamp_head));
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        if (sp != std::string::npos) {
            s.files[line.substr(sp + 1)] = line.substr(0, sp);
        }
    }
    return s;
}

static bool stamp_write(const fs::path &folder, const std::string &version,
                        const std::map<std::string, std::string> &files)
{
    std::ostringstream out;
    out << k_stamp_head << version << "\n";
    for (const auto &e : files) {
        out << e.second << " " << e.first << "\n";
    }
    return kit_write_file((folder / k_stamp).string(), out.str());
}

static std::string upper(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Before the stamp: the files of a kit folder that the program itself writes.
static bool written_by_the_program(const std::string &rel)
{
    const std::string u = upper(rel);
    const std::string name = u.substr(u.find_last_of('/') == std::string::npos ? 0 : u.find_last_of('/') + 1);
    if (name == "KZ7REG.CFG" || name.rfind("KZ7REG.B", 0) == 0 || name == "KZ7SND.CFG" || name == "KZ7DIF.CFG" ||
        name == "INPUT.MAP" || name == "INPUT.BAK") {
        return true;
    }
    return ("/" + u).find("/PELUX/") != std::string::npos && name.rfind("CONFIG", 0) == 0;
}

static int write_folder(const fs::path &folder)
{
    std::error_code ec;
    fs::path fresh = folder;
    fresh += ".kit-new";
    kit_rmtree(fresh.string());
    if (!kit_shell_game_write(fresh.string())) {
        fprintf(stderr, "kit_game_folder: cannot write %s\n", fresh.string().c_str());
        kit_rmtree(fresh.string());
        return 1;
    }
    const std::map<std::string, std::string> kit = manifest_of(fresh);
    const std::string version = version_of(kit);
    const stamp old = stamp_read(folder);
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder.parent_path(), ec);
        fs::rename(fresh, folder, ec);
        if (ec) {
            fprintf(stderr, "kit_game_folder: cannot write %s: %s\n", folder.string().c_str(), ec.message().c_str());
            kit_rmtree(fresh.string());
            return 1;
        }
        return stamp_write(folder, version, kit) ? 0 : 1;
    }
    const std::map<std::string, std::string> have = manifest_of(folder);
    auto players = [&](const std::string &rel) {
        auto h = have.find(rel);
        if (h == have.end()) {
            return false;
        }
        if (!old.present) {
            return written_by_the_program(rel);
        }
        auto o = old.files.find(rel);
        return o == old.files.end() || o->second != h->second;
    };
    bool ok = true;
    for (const auto &e : kit) {
        auto h = have.find(e.first);
        if ((h != have.end() && h->second == e.second) || players(e.first)) {
            continue;
        }
        fs::path dst = folder / fs::path(e.first);
        fs::create_directories(dst.parent_path(), ec);
        fs::copy_file(fresh / fs::path(e.first), dst, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            fprintf(stderr, "kit_game_folder: cannot write %s: %s\n", dst.string().c_str(), ec.message().c_str());
            ok = false;
        }
    }
    // What an older kit wrote and this one no longer writes goes, unless the player changed it.
    for (const auto &e : old.files) {
        auto h = have.find(e.first);
        if (kit.count(e.first) == 0 && h != have.end() && h->second == e.second) {
            fs::remove(folder / fs::path(e.first), ec);
        }
    }
    kit_rmtree(fresh.string());
    return ok && stamp_write(folder, version, kit) ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "find") == 0) {
        portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
        static portcfg_settings s;
        portcfg_load(nullptr, &s);
        if (s.game[0] && !portcfg_is_game_dir(s.game)) {
            s.game[0] = s.install[0] = s.cd[0] = '\0';
        }
        return portcfg_resolve(&s, argv[2], nullptr) == 0 ? 0 : 1;
    }
    if (argc == 3 && strcmp(argv[1], "write") == 0) {
        fs::path folder = fs::path(argv[2]).lexically_normal();
        if (folder.filename().empty()) {
            folder = folder.parent_path(); // a trailing separator
        }
        return write_folder(folder);
    }
    fprintf(stderr, "usage: kit_game_folder find PROGRAM_FOLDER | write FOLDER\n");
    return 2;
}
