// kit_iso -- ISO 9660 images for tests: made from a folder tree by the real xorriso, then damaged by hand.
//
// kit_iso_make runs "xorriso -as mkisofs"; callers check kit_have_tool("xorriso")
// first and skip when it is absent (always so in the Windows build). Without
// options the image has level-1 names in upper case with ";1" versions and a
// trailing "." on names without an extension; "-N" drops the versions, "-d"
// the trailing dots, "-allow-lowercase" keeps the folder tree's letter case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds image from folder with extra mkisofs options (already quoted as
// needed); true when xorriso succeeded.
bool kit_iso_make(const std::string &folder, const std::string &image, const std::string &options = "");

// The byte offset in the image of the directory record that path names
// ("VKR/MISSION/M01.BWD"; stored names compared ignoring case, without their
// version and trailing "."), or -1.
int64_t kit_iso_record(const std::vector<uint8_t> &image, const std::string &path);

enum kit_iso_damage_kind {
    KIT_ISO_ZERO_PVD,        // the primary volume descriptor (sector 16) zeroed
    KIT_ISO_PVD_TYPE,        // the descriptor's type byte set to 2
    KIT_ISO_SHORT_RECORD,    // the record of path gets length 33 (below the 34 of a valid one)
    KIT_ISO_CROSSING_RECORD, // the last record in the first sector of directory path reaches 2 bytes past its
                             // end
    KIT_ISO_EXTENT_PAST_END, // the record of path points at a sector beyond the image's end
    KIT_ISO_SIZE_PAST_END,   // the record of path claims a length of 0x7FFFFFFF bytes
};

// Damages the image file in place; path names the record or directory the
// kind needs. True when done.
bool kit_iso_damage(const std::string &image, kit_iso_damage_kind kind, const std::string &path = "");

// Images written by hand, for what xorriso does not make at test size: files
// in several sections (extents) and data far into a sparse image.
struct kit_iso_section {
    uint32_t sector;   // where the bytes are stored
    std::string bytes; // the section's data; all but a file's last hold whole sectors
};
struct kit_iso_file {
    std::string name;                      // as stored, e.g. "SPLIT.DAT;1"
    std::vector<kit_iso_section> sections; // one directory record each, in the file's order
    bool open_chain = false;               // the last record is flagged "more sections follow" too
};
// Writes an image of a primary volume descriptor (sector 16), its terminator
// (17) and one root directory sector (18) that holds ".", ".." and each file's
// records in the order given; every record but a file's last carries the
// multi-extent flag. The data sectors (19 or later) are written with seeks, so
// a sector far out leaves a sparse gap rather than gigabytes of zeros. True
// when written.
bool kit_iso_write(const std::string &image, const std::vector<kit_iso_file> &files);
