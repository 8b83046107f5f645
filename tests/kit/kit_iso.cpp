// kit_iso -- ISO 9660 images for tests: made from a folder tree by the real xorriso, then damaged by hand.
#include "kit_iso.h"

#include "kit_fs.h"

#include <algorithm>
#include <cctype>
#include <fstream>

// Makes ISO 9660 images in two ways, finds directory records in them and breaks chosen fields.
// kit_iso_make leaves the work to xorriso, while kit_iso_write lays out the descriptors and a
// single root directory sector itself. kit_iso_damage loads a whole image, locates its target
// through kit_iso_record, changes bytes in memory and writes the file back. Lookup starts at the
// root record inside the volume descriptor and goes down one path component at a time with
// dir_records. Numbers that ISO 9660 stores in both byte orders are written by the set_both
// helpers and read back from their little-endian half.
static const size_t SECTOR = 2048;
static const size_t PVD = 16 * SECTOR;
// The root directory's record is embedded in the descriptor, at 16 * 2048 + 156 = 32924 in the
// image.
static const size_t PVD_ROOT = 156;

bool kit_iso_make(const std::string &folder, const std::string &image, const std::string &options)
{
    // The options go into the shell command as they are, so one string can hold several switches;
    // the two paths are quoted here.
    std::string cmd = "xorriso -as mkisofs -quiet " + options + " -o " + kit_quote(image) + " " +
                      kit_quote(folder) + " >/dev/null 2>&1";
    return kit_run(cmd) == 0 && kit_exists(image);
}

static uint32_t get_u32(const std::vector<uint8_t> &b, size_t at)
{
    // Each byte is widened before its shift: a byte of 128 or more shifted by 24 as a plain int
    // would reach the sign bit.
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Both-endian u32: little-endian half, then big-endian half.
static void set_both32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    // The two halves are filled from their outer ends inwards: 18 becomes 12 00 00 00 00 00 00 12
    // in hex.
    for (int i = 0; i < 4; i++) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        b[at + 7 - static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

static std::string plain_name(const uint8_t *p, size_t n)
{
    std::string s(reinterpret_cast<const char *>(p), n);
    // The version has to go before the dot is tested: "README.;1" first becomes "README." and then
    // "README".
    size_t semi = s.find(';');
    if (semi != std::string::npos) {
        s.resize(semi);
    }
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// The records of one directory as byte offsets into the image.
static std::vector<size_t> dir_records(const std::vector<uint8_t> &img, uint32_t extent, uint32_t size)
{
    std::vector<size_t> out;
    // Records do not cross sectors, so each sector is walked on its own: a zero length byte ends
    // the records of that sector only, and the walk goes on at the next one. A sector that is not
    // wholly inside the image ends the walk.
    for (size_t pos = 0; pos < size; pos += SECTOR) {
        size_t sec = static_cast<size_t>(extent) * SECTOR + pos;
        if (sec + SECTOR > img.size()) {
            break;
        }
        size_t at = 0;
        // The zero test also guarantees that the walk advances. A record whose length would carry
        // it over the sector's end is left out, together with what follows it.
        while (at < SECTOR && img[sec + at] != 0 && at + img[sec + at] <= SECTOR) {
            out.push_back(sec + at);
            at += img[sec + at];
        }
    }
    return out;
}

int64_t kit_iso_record(const std::vector<uint8_t> &img, const std::string &path)
{
    if (img.size() < PVD + SECTOR) {
        return -1;
    }
    // An empty path skips the loop and returns this root record.
    size_t rec = PVD + PVD_ROOT;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string want = plain_name(reinterpret_cast<const uint8_t *>(path.data()) + start, end - start);
        start = end + 1;
        int64_t found = -1;
        // In a directory record the extent's sector is at byte 2 and the data length at byte 10;
        // rec is the directory reached so far.
        for (size_t r : dir_records(img, get_u32(img, rec + 2), get_u32(img, rec + 10))) {
            size_t nlen = img[r + 32];
            // The "." and ".." records are named by the single bytes 0 and 1.
            bool self_or_parent = nlen == 1 && img[r + 33] <= 1;
            if (nlen > 0 && !self_or_parent && plain_name(img.data() + r + 33, nlen) == want) {
                found = static_cast<int64_t>(r);
                break;
            }
        }
        if (found < 0) {
            return -1;
        }
        rec = static_cast<size_t>(found);
    }
    return static_cast<int64_t>(rec);
}

bool kit_iso_damage(const std::string &image, kit_iso_damage_kind kind, const std::string &path)
{
    std::vector<uint8_t> img = kit_read_file(image);
    if (img.size() < PVD + SECTOR) {
        return false;
    }
    int64_t rec = -1;
    // The two descriptor kinds need no path. For them rec stays -1 and r below has no meaning, so
    // their cases must use PVD alone.
    if (kind != KIT_ISO_ZERO_PVD && kind != KIT_ISO_PVD_TYPE) {
        rec = kit_iso_record(img, path);
        if (rec < 0) {
            return false;
        }
    }
    size_t r = static_cast<size_t>(rec);
    switch (kind) {
    case KIT_ISO_ZERO_PVD:
        std::fill(img.begin() + PVD, img.begin() + PVD + SECTOR, 0);
        break;
    case KIT_ISO_PVD_TYPE:
        img[PVD] = 2;
        break;
    case KIT_ISO_SHORT_RECORD:
        img[r] = 33;
        break;
    case KIT_ISO_CROSSING_RECORD: {
        uint32_t extent = get_u32(img, r + 2);
        // Passing SECTOR as the size limits the walk to the directory's first sector, whatever its
        // real length.
        std::vector<size_t> recs = dir_records(img, extent, SECTOR);
        if (recs.empty()) {
            return false;
        }
        size_t last = recs.back();
        // A last record that starts at byte 1900 of the sector gets 2048 - 1900 + 2 = 150. The
        // length is a single byte, so the record must start at byte 1795 or later; otherwise the
        // image file is left unchanged.
        size_t new_len = static_cast<size_t>(extent) * SECTOR + SECTOR - last + 2;
        if (new_len > 255) {
            return false;
        }
        img[last] = static_cast<uint8_t>(new_len);
        break;
    }
    case KIT_ISO_EXTENT_PAST_END:
        // An image of 100 sectors gets the extent 110.
        set_both32(img, r + 2, static_cast<uint32_t>(img.size() / SECTOR + 10));
        break;
    case KIT_ISO_SIZE_PAST_END:
        set_both32(img, r + 10, 0x7FFFFFFFu);
        break;
    }
    return kit_write_file(image, img);
}

static void set_both16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// One directory record: extent, data length, flags and name (padded to an even length).
static std::vector<uint8_t> dir_record(uint32_t extent, uint32_t size, uint8_t flags, const std::string &name)
{
    // An 11-byte name gives 33 + 11 = 44, a 4-byte name 33 + 4 + 1 = 38. The length must fit its
    // one byte, which allows names of up to 221 bytes.
    size_t len = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    std::vector<uint8_t> r(len, 0);
    r[0] = static_cast<uint8_t>(len);
    set_both32(r, 2, extent);
    set_both32(r, 10, size);
    r[25] = flags;
    set_both16(r, 28, 1); // volume sequence number
    r[32] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), r.begin() + 33);
    return r;
}

bool kit_iso_write(const std::string &image, const std::vector<kit_iso_file> &files)
{
    const uint32_t root = 18;
    std::vector<uint8_t> head((root + 1) * SECTOR, 0);
    std::vector<uint8_t> dir;
    // The names are the single bytes 0 and 1, so the string needs its explicit length; built from
    // the pointer alone, the first would be empty. Both records point at the root, which is its
    // own parent.
    for (const char *n : {"\0", "\1"}) {
        std::vector<uint8_t> r = dir_record(root, SECTOR, 2, std::string(n, 1));
        dir.insert(dir.end(), r.begin(), r.end());
    }
    uint64_t end_sector = root + 1;
    for (const kit_iso_file &f : files) {
        for (size_t i = 0; i < f.sections.size(); i++) {
            const kit_iso_section &s = f.sections[i];
            // Three sections get the flags 0x80, 0x80 and 0; with open_chain the third has 0x80
            // too. A file without sections gets no record.
            bool more = i + 1 < f.sections.size() || f.open_chain;
            std::vector<uint8_t> r =
                dir_record(s.sector, static_cast<uint32_t>(s.bytes.size()), more ? 0x80 : 0, f.name);
            dir.insert(dir.end(), r.begin(), r.end());
            // The first sector after the section, rounded up: 3 bytes at sector 20 give 21.
            uint64_t last = s.sector + (s.bytes.size() + SECTOR - 1) / SECTOR;
            end_sector = last > end_sector ? last : end_sector;
        }
    }
    // The two fixed records take 68 bytes, which leaves 1980, or 45 records of 44 bytes. This is
    // tested before the image is opened, so a refusal leaves an existing file alone.
    if (dir.size() > SECTOR) {
        return false;
    }
    std::copy(dir.begin(), dir.end(), head.begin() + root * SECTOR);
    uint8_t *pvd = head.data() + PVD;
    pvd[0] = 1;
    std::copy_n("CD001", 5, pvd + 1);
    pvd[6] = 1;
    set_both32(head, PVD + 80, static_cast<uint32_t>(end_sector)); // volume space size
    set_both16(head, PVD + 120, 1);                                // volume set size
    set_both16(head, PVD + 124, 1);                                // volume sequence number
    set_both16(head, PVD + 128, SECTOR);                           // logical block size
    std::vector<uint8_t> root_rec = dir_record(root, SECTOR, 2, std::string(1, '\0'));
    std::copy(root_rec.begin(), root_rec.end(), head.begin() + PVD + PVD_ROOT);
    pvd[881] = 1; // file structure version
    uint8_t *term = head.data() + PVD + SECTOR;
    term[0] = 255;
    std::copy_n("CD001", 5, term + 1);
    term[6] = 1;

    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(head.data()), static_cast<std::streamsize>(head.size()));
    std::streamoff data_end = static_cast<std::streamoff>(head.size());
    for (const kit_iso_file &f : files) {
        for (const kit_iso_section &s : f.sections) {
            std::streamoff at = static_cast<std::streamoff>(s.sector) * static_cast<std::streamoff>(SECTOR);
            out.seekp(at);
            out.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
            data_end = std::max(data_end, at + static_cast<std::streamoff>(s.bytes.size()));
        }
    }
    // The image ends with its last sector whole.
    std::streamoff image_end = static_cast<std::streamoff>(end_sector) * static_cast<std::streamoff>(SECTOR);
    // One byte at the very end extends the file: with 3 bytes at sector 20 as the last data,
    // data_end is 40963 and the zero goes to 43007. When the data already fills its sector, this
    // write would overwrite its last byte.
    if (data_end < image_end) {
        out.seekp(image_end - 1);
        out.put('\0');
    }
    // Errors of the earlier seeks and writes stay in the stream's state, and closing flushes the
    // rest, so the single test comes after it.
    out.close();
    return static_cast<bool>(out);
}
