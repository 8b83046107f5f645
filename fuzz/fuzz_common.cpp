// fuzz_common -- what the fuzz targets share: seed corpora written with the test kit, temporary files, and
// record sets (an archive's records and loose files packed into one input).
#include "fuzz_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "datapath.h"
#include "prj.h"

namespace fs = std::filesystem;

// Carries an input from raw bytes to an open archive: the parser cuts it into records, the
// installer writes them out as one archive plus loose files under a data root, and the archive is
// opened from there. The opposite direction turns the kit's archive descriptions into input bytes
// for seeds, which the set-up routine writes when asked to. The temporary folder and the data root
// are function-level statics made on first use, and a new install replaces what the previous one
// wrote. The pictures, patterns and random numbers depend only on their arguments, so a run can be
// repeated.
enum {
    FUZZ_TYPES_MAX = 32, // PRJ types of one record set; later tags are dropped
    // The longest head that parses has 75 characters (4 of tag, 5 of id, 64 of path, two spaces),
    // so this limit cuts off only lines that would fail anyway.
    FUZZ_HEAD_MAX = 96,  // characters of a record's head line
    FUZZ_NAME_MAX = 16,  // characters of a record name
    FUZZ_PATH_MAX = 64,  // characters of a loose file's path
    FUZZ_PATH_PARTS = 3, // components of a loose file's path
    FUZZ_ID_MAX = 65534, // the highest id an archive's index can hold
};

static const char FUZZ_HEAD[] = "@@ ";
// Must stay a newline followed by FUZZ_HEAD: the parser finds this string and steps one byte on to
// land on the next head. Both are arrays, so sizeof gives their length plus the terminator.
static const char FUZZ_SEP[] = "\n@@ ";

int fuzz_initialize(fuzz_seed_fn seeds)
{
    // KZ7_FUZZ_SEEDS: a folder; the target writes its seed corpus there and
    // exits instead of fuzzing.
    const char *dir = getenv("KZ7_FUZZ_SEEDS");
    if (dir == nullptr || dir[0] == '\0') {
        return 0;
    }
    fuzz_seed_list list;
    seeds(list);
    std::error_code ec;
    fs::create_directories(dir, ec);
    int failed = 0;
    for (const fuzz_seed &s : list) {
        std::string path = std::string(dir) + "/" + s.name;
        FILE *f = fopen(path.c_str(), "wb");
        // A failed seed does not stop the loop; the rest are still written and the exit status
        // reports the failure.
        if (f == nullptr || fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size()) {
            fprintf(stderr, "fuzz: cannot write the seed %s\n", path.c_str());
            failed = 1;
        }
        // Buffered bytes may reach the disk only here, so a failing close counts as a failed
        // write.
        if (f != nullptr && fclose(f) != 0) {
            failed = 1;
        }
    }
    if (list.empty()) {
        fprintf(stderr, "fuzz: the seed writer made no seeds\n");
        failed = 1;
    }
    // Seed mode never returns to the fuzzer. exit also runs the atexit handlers, so a temporary
    // folder made by the seed writer is removed.
    exit(failed);
}

static void remove_tmpdir()
{
    std::error_code ec;
    fs::remove_all(fuzz_tmpdir(), ec);
}

const std::string &fuzz_tmpdir()
{
    static std::string dir;
    // The process id keeps parallel fuzzers apart: with TMPDIR unset and id 4321 the folder is
    // /tmp/kz7fuzz-4321.
    if (dir.empty()) {
        const char *base = getenv("TMPDIR");
        dir = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kz7fuzz-" +
              std::to_string(getpid());
        std::error_code ec;
        fs::create_directories(dir, ec);
        // Registered once, after the static string was constructed, so at exit the handler runs
        // before that string is destroyed and can still read the path.
        atexit(remove_tmpdir);
    }
    return dir;
}

static bool write_whole(const std::string &path, const void *data, size_t len)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = fwrite(data, 1, len, f) == len;
    // fclose comes first in the condition so that the file is closed after a short write too.
    return fclose(f) == 0 && ok;
}

std::string fuzz_write_tmp(const char *name, const void *data, size_t len)
{
    std::string path = fuzz_tmpdir() + "/" + name;
    return write_whole(path, data, len) ? path : std::string();
}

fuzz_exact::fuzz_exact(const void *p, size_t n)
{
    // malloc(0) may return null; one byte keeps the pointer valid while size stays 0.
    data = static_cast<uint8_t *>(malloc(n > 0 ? n : 1));
    if (data != nullptr) {
        // With n at 0 nothing is copied, so p may be null. If malloc fails, data stays null and
        // size stays 0.
        if (n > 0) {
            memcpy(data, p, n);
        }
        size = n;
    }
}

fuzz_exact::~fuzz_exact()
{
    free(data);
}

std::vector<uint8_t> fuzz_pattern(size_t n)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; i++) {
        // A 13-byte cycle (0, 9, ... 108) that shifts up by one every 100 bytes: byte 99 is 8 * 9
        // + 0 = 72, byte 100 is 9 * 9 + 1 = 82. It gives a packer near repeats rather than one
        // endless match.
        out.push_back(static_cast<uint8_t>((i % 13) * 9 + i / 100));
    }
    return out;
}

kit_pcx_image fuzz_pcx_picture(int w, int h)
{
    kit_pcx_image im;
    im.w = w;
    im.h = h;
    for (int i = 0; i < w * h; i++) {
        // Mixes short runs with single high values: pixels 0 to 7 are 200, 0, 0, 0, 0, 205, 0, 1.
        // PCX reads bytes from 192 up as run counts, so the values from 200 on need a count even
        // when they stand alone.
        im.pixels.push_back(static_cast<uint8_t>(i % 5 == 0 ? 200 + i % 50 : (i / 7) % 40));
    }
    for (int i = 0; i < 768; i++) {
        im.palette.push_back(static_cast<uint8_t>(i * 7));
    }
    return im;
}

kit_shp_image fuzz_shp_sprite()
{
    kit_shp_image a;
    a.x0 = -3;
    a.y0 = 2;
    a.w = 9;
    a.h = 4;
    for (int i = 0; i < a.w * a.h; i++) {
        // The clear test comes first, so pixel 0 is clear although it also meets the second test.
        // Pixels 1 and 2 are 40, 3 to 6 hold their own index, and 7 is clear again.
        a.pixels.push_back(i % 7 == 0 ? KIT_SHP_CLEAR : (i / 3) % 5 == 0 ? 40 : i);
    }
    return a;
}

// Record sets

static bool printable(uint8_t c)
{
    return c > ' ' && c <= '~';
}

// Parses "TAG ID NAME" (single spaces) into r; false when it does not fit the rules.
static bool parse_head(const char *s, size_t n, fuzz_record *r)
{
    size_t at = 0;
    while (at < n && s[at] != ' ') {
        if (!printable(static_cast<uint8_t>(s[at]))) {
            return false;
        }
        at++;
    }
    // The tag needs 1 to 4 characters, and a head that ends right after it has no id.
    if (at == 0 || at > 4 || at == n) {
        return false;
    }
    r->tag.assign(s, at);
    at++;
    uint32_t id = 0;
    size_t digits = 0;
    // Stopping at five digits keeps id at 99999 or less, so it cannot overflow; a sixth digit then
    // fails the test for a space below.
    while (at < n && s[at] >= '0' && s[at] <= '9' && digits < 5) {
        id = id * 10 + static_cast<uint32_t>(s[at] - '0');
        at++;
        digits++;
    }
    if (digits == 0 || at == n || s[at] != ' ' || id > 65535) {
        return false;
    }
    r->id = static_cast<uint16_t>(id);
    at++;
    size_t name_len = n - at;
    size_t max = r->tag == "FILE" ? FUZZ_PATH_MAX : FUZZ_NAME_MAX;
    if (name_len == 0 || name_len > max) {
        return false;
    }
    for (size_t i = at; i < n; i++) {
        if (static_cast<uint8_t>(s[i]) < ' ' || static_cast<uint8_t>(s[i]) > '~') {
            return false;
        }
    }
    r->name.assign(s + at, name_len);
    return true;
}

std::vector<fuzz_record> fuzz_records_parse(const uint8_t *data, size_t size)
{
    std::vector<fuzz_record> out;
    const size_t head_len = sizeof FUZZ_HEAD - 1;
    const size_t sep_len = sizeof FUZZ_SEP - 1;
    // The first head must stand at byte 0; otherwise the input gives no records, even if a head
    // follows later.
    if (data == nullptr || size < head_len || memcmp(data, FUZZ_HEAD, head_len) != 0) {
        return out;
    }
    size_t at = 0; // at the start of a record's "@@ "
    while (at < size) {
        size_t head = at + head_len;
        const void *nl = memchr(data + head, '\n', size - head);
        if (nl == nullptr) {
            break;
        }
        size_t head_end = static_cast<size_t>(static_cast<const uint8_t *>(nl) - data);
        size_t body = head_end + 1;
        // The search starts at the body, past the head's own newline. An empty payload therefore
        // needs a second newline before the next head; without it, that head is read as payload.
        const void *sep = body < size ? memmem(data + body, size - body, FUZZ_SEP, sep_len) : nullptr;
        size_t body_end =
            sep != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(sep) - data) : size;
        fuzz_record r;
        if (head_end - head <= FUZZ_HEAD_MAX &&
            parse_head(reinterpret_cast<const char *>(data + head), head_end - head, &r)) {
            r.payload.assign(data + body, data + body_end);
            out.push_back(std::move(r));
        }
        if (sep == nullptr) {
            break;
        }
        // Skips the separator's newline only. In "@@ BWD 7 A\nxy\n@@ BWD 8 B\nz" the body is bytes
        // 11 and 12, the separator is at 13 and the next head starts at 14.
        at = body_end + 1;
    }
    return out;
}

std::vector<uint8_t> fuzz_records_bytes(const std::vector<fuzz_record> &records)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < records.size(); i++) {
        const fuzz_record &r = records[i];
        // The first record gets no leading newline, because the parser wants a head at byte 0.
        // Parsing gives the same records back only if no payload contains the separator.
        std::string head = (i > 0 ? "\n" : "") + std::string(FUZZ_HEAD) + r.tag + " " + std::to_string(r.id) +
                           " " + r.name + "\n";
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    return out;
}

std::vector<fuzz_record> fuzz_records_from_kit(const kit_prj_archive &archive)
{
    std::vector<fuzz_record> out;
    for (const kit_prj_type &t : archive.types) {
        for (const kit_prj_record &r : t.records) {
            fuzz_record f;
            f.tag = t.tag;
            f.id = r.id;
            f.name = r.name;
            f.payload = r.payload;
            out.push_back(std::move(f));
        }
    }
    return out;
}

std::vector<uint8_t> fuzz_records_first(const kit_prj_archive &archive, const char *tag,
                                        const std::string &name)
{
    std::vector<fuzz_record> records = fuzz_records_from_kit(archive);
    // The stable form keeps the other records in their order. Without a match the order does not
    // change.
    std::stable_partition(records.begin(), records.end(),
                          [&](const fuzz_record &r) { return r.tag == tag && r.name == name; });
    return fuzz_records_bytes(records);
}

// A loose file's path inside the data root: up to three components of
// letters, digits, "_", "-" and ".", never "." or ".."; false otherwise.
static bool loose_path(const std::string &name, std::string *out)
{
    std::string path;
    size_t parts = 0;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string part = name.substr(at, end - at);
        // An empty part comes from a leading, doubled or trailing slash, so "/A", "A//B" and "A/"
        // are all refused.
        if (part.empty() || part == "." || part == ".." || ++parts > FUZZ_PATH_PARTS) {
            return false;
        }
        for (char c : part) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
            if (!ok) {
                return false;
            }
        }
        path += (path.empty() ? "" : "/") + part;
        // After the last part this is size + 1, which ends the loop. A trailing slash leaves it
        // equal to size, which gives one more, empty part.
        at = end + 1;
    }
    *out = path;
    return true;
}

// The data root of record sets: the only root, set up once (the roots from
// the environment are read once per process and then dropped).
static const std::string &data_root()
{
    static std::string root;
    if (root.empty()) {
        root = fuzz_tmpdir() + "/root";
        unsetenv("KZ7_INSTALL_DIR");
        unsetenv("KZ7_CD_DIR");
        unsetenv("KZ7_CD_IMAGE");
        // The order matters: the variables are unset first, this call uses up the one reading of
        // the environment, and the clear then drops whatever it added before our root goes in.
        dp_add_roots_from_env();
        dp_clear_roots();
        std::error_code ec;
        fs::create_directories(root, ec);
        if (dp_add_root(root.c_str()) != 0) {
            fprintf(stderr, "fuzz: cannot add the data root %s\n", root.c_str());
            abort();
        }
    }
    return root;
}

std::string fuzz_records_install(const std::vector<fuzz_record> &records)
{
    const std::string &root = data_root();
    // The root is emptied, folders included, so that no run sees what an
    // earlier one left behind.
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(root, ec)) {
        std::error_code rm;
        fs::remove_all(e.path(), rm);
    }
    kit_prj_archive archive;
    for (const fuzz_record &r : records) {
        if (r.tag == "FILE") {
            std::string rel;
            if (!loose_path(r.name, &rel)) {
                continue;
            }
            fs::path p = fs::path(root) / rel;
            std::error_code mk;
            fs::create_directories(p.parent_path(), mk);
            write_whole(p.string(), r.payload.data(), r.payload.size());
            continue;
        }
        // Looked up afresh for every record, since adding a type can move the vector's elements
        // and leave an older pointer dangling.
        kit_prj_type *type = nullptr;
        for (kit_prj_type &t : archive.types) {
            if (t.tag == r.tag) {
                type = &t;
            }
        }
        if (type == nullptr) {
            // Only a new tag is turned away here; records of the types already present are still
            // added.
            if (archive.types.size() >= FUZZ_TYPES_MAX) {
                continue;
            }
            archive.types.push_back(kit_prj_type{});
            type = &archive.types.back();
            type->tag = r.tag;
        }
        kit_prj_record rec;
        rec.id = r.id > FUZZ_ID_MAX ? static_cast<uint16_t>(FUZZ_ID_MAX) : r.id;
        rec.name = r.name;
        rec.file_name = r.name;
        rec.payload = r.payload;
        type->records.push_back(std::move(rec));
    }
    std::vector<uint8_t> bytes = kit_prj_build(archive);
    return fuzz_write_tmp("KZ7.PRJ", bytes.data(), bytes.size());
}

prj_archive *fuzz_records_open(const uint8_t *data, size_t size, std::vector<fuzz_record> *records)
{
    *records = fuzz_records_parse(data, size);
    // *records is already filled or emptied at this point, so the caller never sees records of an
    // earlier input.
    if (records->empty()) {
        return nullptr;
    }
    std::string path = fuzz_records_install(*records);
    return path.empty() ? nullptr : prj_open(path.c_str(), nullptr, 0);
}

fuzz_rng::fuzz_rng(const uint8_t *data, size_t size)
{
    // FNV-1a over the input; never 0, which xorshift cannot leave.
    uint64_t h = 1469598103934665603ull;
    // An empty input skips the loop without touching data, and the state is the starting constant.
    for (size_t i = 0; i < size; i++) {
        h = (h ^ data[i]) * 1099511628211ull;
    }
    state = h != 0 ? h : 1;
}

uint32_t fuzz_rng::next()
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // The upper half of the product is returned because the low bits of this kind of generator are
    // the weaker ones.
    return static_cast<uint32_t>((state * 2685821657736338717ull) >> 32);
}
