// Tests of the data roots: case-insensitive resolution, reads, guarded writes, ISO 9660 image roots.
#include "datapath.h"

#include "kit_fs.h"
#include "kit_iso.h"
#include "wincompat.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Turns expected text into the type kit_read_file is compared with.
std::vector<uint8_t> bytes_of(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Resolves below one given folder through dp_resolve_in, so the list of roots plays no part.
// Failure becomes "(none)", which lets a table hold both outcomes.
std::string resolved(const std::string &dir, const std::string &rel)
{
    char out[DP_PATH_MAX];
    if (dp_resolve_in(dir.c_str(), rel.c_str(), out, sizeof out) != 0) {
        return "(none)";
    }
    return out;
}

// The whole file through dp_read_file, or "(none)".
std::string read_text(const std::string &rel)
{
    // The start values are deliberately neither null nor zero, so the checks below prove that a
    // failed read overwrites both. The pointer is not followed: a successful read replaces it
    // first.
    uint8_t *data = reinterpret_cast<uint8_t *>(1);
    size_t size = 99;
    if (dp_read_file(rel.c_str(), &data, &size) != 0) {
        EXPECT_EQ(data, nullptr) << "out-arguments are cleared on failure";
        EXPECT_EQ(size, 0u);
        return "(none)";
    }
    std::string s(reinterpret_cast<const char *>(data), size);
    free(data);
    return s;
}

// Takes over the stream and closes it, so callers must not use it again. Reading stops at the
// first fread that returns nothing.
std::string read_stream(FILE *f)
{
    std::string s;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        s.append(buf, n);
    }
    fclose(f);
    return s;
}

// The list of roots is shared by the whole process, so it is emptied before and after each test; a
// root left over would answer later lookups and use up a slot. Every test works in its own
// temporary folder.
struct DataPath : testing::Test {
    std::string dir;
    void SetUp() override
    {
        dp_clear_roots();
        dir = kit_tmpdir();
    }
    void TearDown() override
    {
        dp_clear_roots();
        // dir is still empty when a derived SetUp skips the test before it calls this fixture's
        // SetUp.
        if (!dir.empty()) {
            kit_rmtree(dir);
        }
    }
};

} // namespace

TEST_F(DataPath, ResolvesEveryComponentIgnoringCase)
{
    ASSERT_TRUE(kit_write_file(dir + "/VKR/Mission/M01.bwd", "m01"));
    ASSERT_TRUE(kit_write_file(dir + "/Dir/Sub/File.txt", "f"));
    // Each pair is a request and the expected path below dir, with null for a refusal. Both
    // slashes separate, a drive prefix is dropped, and empty and "." components are skipped:
    // "./DIR//SUB\\.\\file.TXT" leaves DIR, SUB and file.TXT, which match /Dir/Sub/File.txt. Any
    // ".." is refused, even one that would stay inside the folder, and a file cannot have
    // components below it.
    const std::pair<const char *, const char *> cases[] = {
        {"VKR/MISSION/m01.BWD", "/VKR/Mission/M01.bwd"},
        {"vkr\\mission\\M01.BWD", "/VKR/Mission/M01.bwd"},
        {"C:\\VKR\\MISSION\\M01.BWD", "/VKR/Mission/M01.bwd"},
        {"./DIR//SUB\\.\\file.TXT", "/Dir/Sub/File.txt"},
        {"//dir/", "/Dir"},
        {"", ""},
        {".", ""},
        {"../DIR", nullptr},
        {"DIR/../DIR", nullptr},
        {"DIR/SUB/..", nullptr},
        {"NOPE", nullptr},
        {"DIR/NOPE", nullptr},
        {"DIR/SUB/FILE.TXT/X", nullptr},
        {"DIR/SUB/FILE.TX", nullptr},
    };
    for (const auto &c : cases) {
        // An empty suffix is not null, so those cases expect the base folder itself.
        std::string want = c.second ? dir + c.second : "(none)";
        EXPECT_EQ(resolved(dir, c.first), want) << "path " << c.first;
    }

    char out[DP_PATH_MAX];
    // The result needs its length plus one byte for the terminator, so the two sizes below lie on
    // either side of the limit.
    std::string full = dir + "/Dir/Sub/File.txt";
    EXPECT_EQ(dp_resolve_in(dir.c_str(), "dir/sub/file.txt", out, full.size()), -1)
        << "no room for the terminator";
    EXPECT_EQ(dp_resolve_in(dir.c_str(), "dir/sub/file.txt", out, full.size() + 1), 0) << "exactly fits";
    EXPECT_EQ(dp_resolve_in(nullptr, "DIR", out, sizeof out), -1);
    EXPECT_EQ(dp_resolve_in("", "DIR", out, sizeof out), -1);
    EXPECT_EQ(dp_resolve_in(dir.c_str(), nullptr, out, sizeof out), -1);
    EXPECT_EQ(dp_resolve_in(std::string(DP_PATH_MAX, 'a').c_str(), "", out, sizeof out), -1)
        << "a base of 2048 characters is refused";
}

#ifndef _WIN32
// Names that differ only in case and names of 255 characters exist only on
// file systems that allow them.
TEST_F(DataPath, ExactSpellingWinsElseLastListed)
{
    // Folder A holds the spelling that is asked for next to a rival; folder B holds two rivals and
    // no exact match.
    ASSERT_TRUE(kit_write_file(dir + "/A/Mission.bwd", "mixed"));
    ASSERT_TRUE(kit_write_file(dir + "/A/MISSION.BWD", "upper"));
    ASSERT_TRUE(kit_write_file(dir + "/B/mission.bwd", "lower"));
    ASSERT_TRUE(kit_write_file(dir + "/B/Mission.Bwd", "other"));
    EXPECT_EQ(resolved(dir, "a/MISSION.BWD"), dir + "/A/MISSION.BWD") << "the exact spelling wins";
    EXPECT_EQ(resolved(dir, "A/Mission.bwd"), dir + "/A/Mission.bwd");

    // The order of a listing is up to the file system, so the expected winner is found by listing
    // the folder here rather than written into the test.
    std::string last;
    kz7_dir *d = kz7_opendir((dir + "/B").c_str());
    ASSERT_NE(d, nullptr);
    while (const char *e = kz7_readdir(d)) {
        last = e;
    }
    kz7_closedir(d);
    EXPECT_EQ(resolved(dir, "B/MISSION.BWD"), dir + "/B/" + last) << "the last entry the listing gives";
}

// The name is stored in lower case and asked for in upper case, so the match has to be made by
// comparing all 255 characters, not by opening the path as given.
TEST_F(DataPath, ComponentOf255CharactersIsTheLimit)
{
    std::string name(255, 'n');
    ASSERT_TRUE(kit_write_file(dir + "/" + name, "x"));
    std::string upper(255, 'N');
    EXPECT_EQ(resolved(dir, upper), dir + "/" + name) << "255 characters are allowed";
    EXPECT_EQ(resolved(dir, upper + "N"), "(none)") << "256 characters make the path invalid";
}

TEST_F(DataPath, RootPathOf1023CharactersIsTheLimit)
{
    std::string path = dir;
    // Builds a path of exactly 1023 characters from components short enough for the file system.
    // Each pass adds 101 characters, and the last component fills the rest. From a dir of 20
    // characters, nine passes reach 929, and a slash with 93 letters makes 1023.
    while (path.size() < 1023 - 101) {
        path += "/" + std::string(100, 'd');
    }
    path += "/" + std::string(1023 - path.size() - 1, 'e');
    ASSERT_EQ(path.size(), 1023u);
    kit_mkdirs(path);
    // One more letter on the last component gives a sibling folder of 1024 characters.
    kit_mkdirs(path + "f");
    ASSERT_TRUE(kz7_is_dir(path.c_str()));
    ASSERT_TRUE(kz7_is_dir((path + "f").c_str())) << "the longer folder exists, so only its length is refused";
    EXPECT_EQ(dp_add_root(path.c_str()), 0) << "1023 characters fit";
    EXPECT_EQ(dp_add_root((path + "f").c_str()), -1) << "1024 characters do not";
}
#endif

TEST_F(DataPath, RootListLimitsAndTrailingSlashes)
{
    ASSERT_TRUE(kit_write_file(dir + "/FILE", "x"));
    EXPECT_EQ(dp_add_root(nullptr), -1);
    EXPECT_EQ(dp_add_root(""), -1);
    EXPECT_EQ(dp_add_root((dir + "/MISSING").c_str()), -1);
    EXPECT_EQ(dp_add_root((dir + "/FILE").c_str()), -1) << "a file is not a folder root";

    ASSERT_EQ(dp_add_root((dir + "///").c_str()), 0);
    char out[DP_PATH_MAX];
    // An empty relative path resolves to the first root itself, which makes the stored spelling of
    // the root visible.
    ASSERT_EQ(dp_resolve("", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dir) << "trailing slashes are dropped";

    // Starts at 1 because one root is already in the list. Repeats of the same folder are accepted
    // and each takes a slot.
    for (int i = 1; i < DP_MAX_ROOTS; i++) {
        EXPECT_EQ(dp_add_root(dir.c_str()), 0) << "root " << i + 1;
    }
    EXPECT_EQ(dp_add_root(dir.c_str()), -1) << "a ninth root is refused";
    dp_clear_roots();
    // Dropping every trailing slash would leave nothing of this root, so trimming has to stop at
    // one character.
    ASSERT_EQ(dp_add_root("/"), 0) << "room again after clearing";
    ASSERT_EQ(dp_resolve("", out, sizeof out), 0);
    EXPECT_STREQ(out, "/") << "a one-character root keeps its slash";
}

TEST_F(DataPath, RootsAreTriedInOrder)
{
    ASSERT_TRUE(kit_write_file(dir + "/one/BOTH.TXT", "one"));
    ASSERT_TRUE(kit_write_file(dir + "/two/Both.txt", "two"));
    ASSERT_TRUE(kit_write_file(dir + "/two/only.txt", "two only"));
    // The first root has a folder where the second has a file of the same name. A read must go on
    // to the next root instead of giving up at the first match.
    kit_mkdirs(dir + "/one/Data.bin");
    ASSERT_TRUE(kit_write_file(dir + "/two/DATA.BIN", "data"));
    ASSERT_TRUE(kit_write_file(dir + "/two/EMPTY", ""));
    ASSERT_EQ(dp_add_root((dir + "/one").c_str()), 0);
    ASSERT_EQ(dp_add_root((dir + "/two").c_str()), 0);

    char out[DP_PATH_MAX];
    ASSERT_EQ(dp_resolve("both.txt", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dir + "/one/BOTH.TXT") << "the first root that has it";
    ASSERT_EQ(dp_resolve("ONLY.TXT", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dir + "/two/only.txt");
    EXPECT_EQ(dp_resolve("NONE", out, sizeof out), -1);

    EXPECT_EQ(read_text("Both.Txt"), "one");
    EXPECT_EQ(read_text("data.bin"), "data") << "a folder of that name is passed over for the next root";
    EXPECT_EQ(read_text("NONE"), "(none)");
    // The target exists when seen from the first root, so the refusal comes from the ".." and not
    // from a missing file.
    EXPECT_EQ(read_text("../two/DATA.BIN"), "(none)");

    uint8_t *data = nullptr;
    // Not zero, so that the size of the empty file has to be written by the call.
    size_t size = 7;
    ASSERT_EQ(dp_read_file("empty", &data, &size), 0);
    EXPECT_NE(data, nullptr) << "an empty file still gives a buffer";
    EXPECT_EQ(size, 0u);
    free(data);
    // data still holds the address just freed, so the null check that follows shows that a missing
    // path clears it too.
    EXPECT_EQ(dp_read_file(nullptr, &data, &size), -1);
    EXPECT_EQ(data, nullptr);
}

TEST_F(DataPath, OpenForReadingSearchesEveryFolderRoot)
{
    ASSERT_TRUE(kit_write_file(dir + "/two/Input.Map", "map"));
    EXPECT_EQ(dp_fopen("INPUT.MAP", "rb"), nullptr) << "no roots";
    // The folder does not exist yet. The refused add can simply be repeated once the folder has
    // been made.
    ASSERT_EQ(dp_add_root((dir + "/one").c_str()), -1);
    kit_mkdirs(dir + "/one");
    ASSERT_EQ(dp_add_root((dir + "/one").c_str()), 0);
    ASSERT_EQ(dp_add_root((dir + "/two").c_str()), 0);
    FILE *f = dp_fopen("input.map", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "map");
    EXPECT_EQ(dp_fopen("NEW.CFG", "rb"), nullptr) << "reading never creates";
    kit_mkdirs(dir + "/one/Saves");
    // On Linux a plain fopen in read mode opens a folder and only the reads fail, so returning
    // null takes a check of its own.
    EXPECT_EQ(dp_fopen("SAVES", "rb"), nullptr) << "a folder is not opened as a file";
    EXPECT_FALSE(kit_exists(dir + "/one/NEW.CFG"));
}

// Two folder roots stand for an installed game and its disc copy. Modes that write, "r+" included,
// look only in the first, while reads search both. The steps build on each other: files made early
// in the install folder stay there for the later ones.
TEST_F(DataPath, WritesOnlyUnderTheFirstFolderRoot)
{
    const std::string install = dir + "/install";
    const std::string disc = dir + "/disc";
    ASSERT_TRUE(kit_write_file(disc + "/KZ7SND.CFG", "disc copy"));
    ASSERT_TRUE(kit_write_file(disc + "/SUB/X.CFG", "disc sub"));
    ASSERT_TRUE(kit_write_file(install + "/kz7reg.cfg", "old"));
    kit_mkdirs(install + "/Saves");
    ASSERT_EQ(dp_add_root(install.c_str()), 0);
    ASSERT_EQ(dp_add_root(disc.c_str()), 0);

    // A file that only the disc copy has is created anew in the install folder.
    FILE *f = dp_fopen("KZ7SND.CFG", "wb");
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    fclose(f);
    EXPECT_EQ(kit_read_file(disc + "/KZ7SND.CFG"), bytes_of("disc copy")) << "the disc copy is never written";
    EXPECT_EQ(kit_read_file(install + "/KZ7SND.CFG"), bytes_of("new"));
    // The file does exist in the second root, where opening it for update would let the disc copy
    // be changed.
    EXPECT_EQ(dp_fopen("SUB/X.CFG", "r+b"), nullptr) << "r+ opens nothing outside the first folder root";

    // An existing file in the install folder is opened whatever its case.
    f = dp_fopen("KZ7REG.CFG", "ab");
    ASSERT_NE(f, nullptr);
    fputs("+more", f);
    fclose(f);
    // Using the name as given would start a second file, KZ7REG.CFG, on a file system that tells
    // case apart, and the old content would be missing from it.
    EXPECT_EQ(kit_read_file(install + "/kz7reg.cfg"), bytes_of("old+more"))
        << "appended to the existing file";
    f = dp_fopen("Kz7Reg.Cfg", "r+b");
    ASSERT_NE(f, nullptr) << "r+ opens the first folder root's file";
    fclose(f);

    // Parent folders are matched ignoring case; none is created.
    f = dp_fopen("SAVES\\PILOT.SAV", "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The parent takes the spelling on disk, while the new file keeps the spelling that was asked
    // for: SAVES\PILOT.SAV becomes Saves/PILOT.SAV.
    EXPECT_TRUE(kit_exists(install + "/Saves/PILOT.SAV")) << "created inside the existing folder";
    EXPECT_EQ(dp_fopen("SUB\\NEW.CFG", "w"), nullptr) << "SUB exists only on the disc copy";
    EXPECT_FALSE(kit_exists(install + "/SUB")) << "no folder is created";
    f = dp_fopen("C:\\KZ7PRM.CFG", "wb");
    ASSERT_NE(f, nullptr) << "a drive prefix is dropped";
    fclose(f);
    EXPECT_TRUE(kit_exists(install + "/KZ7PRM.CFG"));

    // Paths that climb with "..", even if they would end inside the root, and paths that name no
    // file at all.
    const char *bad[] = {"../ESCAPE.CFG", "SAVES/../X", "", "/", nullptr};
    for (const char *rel : bad) {
        EXPECT_EQ(dp_fopen(rel, "wb"), nullptr) << "path " << (rel ? rel : "(null)");
    }
    // This is where "../ESCAPE.CFG" would have landed, one level above the install folder.
    EXPECT_FALSE(kit_exists(dir + "/ESCAPE.CFG"));
    EXPECT_EQ(dp_fopen("NEW.CFG", nullptr), nullptr);
    EXPECT_EQ(dp_fopen("NEW2.CFG", "r+"), nullptr) << "r+ creates nothing";
    EXPECT_FALSE(kit_exists(install + "/NEW2.CFG"));
}

// ISO 9660 images made by xorriso from a folder tree.
namespace
{

// The one list serves twice: the files are written to disk from it before the image is made, and
// the reads from the image are compared with it.
struct Tree {
    std::vector<std::pair<std::string, std::string>> files; // path, content
};

// The order matters: tests refer to M01.BWD as tree.files[3], so new entries belong after it. The
// others cover a name without extension, an empty file, a file longer than one sector and a folder
// with a one-letter name.
Tree game_tree()
{
    Tree t;
    t.files.push_back({"README", "readme text"});
    t.files.push_back({"FILE.BWD", "file bwd"});
    t.files.push_back({"EMPTY.DAT", ""});
    t.files.push_back({"VKR/Mission/M01.BWD", std::string(5000, 'm')});
    t.files.push_back({"A/X.TXT", "one-letter folder"});
    // A hundred entries make the BIG directory longer than two sectors. Each file holds its own
    // name and has its own length, so a mix-up between neighbours shows: F050 has 23 characters of
    // text and 50 * 37 = 1850 of filler, 1873 bytes in all.
    for (int i = 0; i < 100; i++) {
        char name[32];
        snprintf(name, sizeof name, "BIG/F%03d.BWD", i);
        t.files.push_back(
            {name, "content of " + std::string(name) + std::string(static_cast<size_t>(i * 37), 'z')});
    }
    return t;
}

std::string lower(std::string s)
{
    for (char &c : s) {
        // tolower is undefined for negative values other than EOF, which a plain char may hold,
        // hence the cast to unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Adds the game tree, written to dir/src, to the base fixture. SetUp only chooses the image's
// path, so a test has to call make before it uses the image.
struct IsoRoot : DataPath {
    Tree tree;
    std::string image;
    void SetUp() override
    {
        // Skipping comes before the base SetUp, so no temporary folder is made. TearDown still
        // runs and copes with the empty dir.
        if (!kit_have_tool("xorriso")) {
            GTEST_SKIP() << "xorriso is not installed";
        }
        DataPath::SetUp();
        tree = game_tree();
        for (const auto &f : tree.files) {
            ASSERT_TRUE(kit_write_file(dir + "/src/" + f.first, f.second));
        }
        image = dir + "/GAME.ISO";
    }
    void make(const std::string &options = "")
    {
        // Removes the image of an earlier call, since a test may build several in turn.
        kit_rmtree(image);
        ASSERT_TRUE(kit_iso_make(dir + "/src", image, options)) << "xorriso " << options;
    }
};

} // namespace

TEST_F(IsoRoot, EveryFileReadsAsWrittenInEachNameStyle)
{
    // The options change how names are recorded: -N leaves out version numbers, -d trailing dots,
    // and -allow-lowercase keeps lower case. The same plain names must find the files in each
    // style.
    const char *styles[] = {"", "-N -d", "-allow-lowercase", "-allow-lowercase -N -relaxed-filenames"};
    for (const char *style : styles) {
        SCOPED_TRACE(std::string("mkisofs options: ") + style);
        make(style);
        std::vector<uint8_t> img = kit_read_file(image);
        int64_t big = kit_iso_record(img, "BIG");
        ASSERT_GE(big, 0);
        // kit_iso_record gives the byte offset of the directory record, and its length field
        // starts at byte 10 with the lowest byte first. The bytes 00 18 00 give 0x1800 = 6144,
        // three sectors of 2048. Three bytes are enough for sizes below 16 MiB.
        uint32_t big_size = img[big + 10] | img[big + 11] << 8 | img[big + 12] << 16;
        // Directory records do not cross sector boundaries in ISO 9660, so reaching the later
        // files means stepping over the unused end of a sector. A smaller directory would leave
        // that untested.
        ASSERT_GT(big_size, 2u * DP_ISO_SECTOR) << "the BIG directory spans several sectors";

        // The previous style's root would be searched first and would also keep its slot.
        dp_clear_roots();
        ASSERT_EQ(dp_add_iso_root(image.c_str(), nullptr), 0);
        for (const auto &f : tree.files) {
            EXPECT_EQ(read_text(lower(f.first)), f.second) << f.first << " looked up in lower case";
        }
        EXPECT_EQ(read_text("C:\\vkr\\MISSION\\m01.bwd"), tree.files[3].second);
        EXPECT_EQ(read_text("BIG"), "(none)") << "a directory is not a file";
        // The names end at F099, so this search has to pass every record and stop at the
        // directory's end.
        EXPECT_EQ(read_text("BIG/F100.BWD"), "(none)");
        EXPECT_EQ(read_text("FILE.BWD/X"), "(none)") << "a file has no entries";
        EXPECT_EQ(read_text("READM"), "(none)");
    }
}

TEST_F(IsoRoot, SubdirectoryRoots)
{
    make();
    // The second argument makes a folder inside the image the root; null takes the whole image. It
    // is matched ignoring case and accepts backslashes, like any other path.
    ASSERT_EQ(dp_add_iso_root(image.c_str(), "vkr"), 0);
    EXPECT_EQ(read_text("mission/m01.bwd"), tree.files[3].second);
    EXPECT_EQ(read_text("FILE.BWD"), "(none)") << "the root is the subdirectory";
    EXPECT_EQ(dp_add_iso_root(image.c_str(), "VKR\\MISSION"), 0);
    EXPECT_EQ(dp_add_iso_root(image.c_str(), "FILE.BWD"), -1) << "a subdir that names a file";
    EXPECT_EQ(dp_add_iso_root(image.c_str(), "NOPE"), -1);
    EXPECT_EQ(dp_add_iso_root(image.c_str(), "../VKR"), -1);
}

TEST_F(IsoRoot, FoldersAndImageTogether)
{
    make();
    const std::string install = dir + "/install";
    ASSERT_TRUE(kit_write_file(install + "/file.bwd", "install copy"));
    // The image goes in first on purpose, so the results below cannot come from folder roots
    // merely being ahead of it.
    ASSERT_EQ(dp_add_iso_root(image.c_str(), nullptr), 0);
    char out[DP_PATH_MAX];
    EXPECT_EQ(dp_resolve("FILE.BWD", out, sizeof out), -1) << "image roots are skipped by resolution";
    EXPECT_EQ(dp_fopen("FILE.BWD", "rb"), nullptr) << "and by opening";
    EXPECT_EQ(dp_fopen("NEW.CFG", "wb"), nullptr) << "no folder root to write into";

    ASSERT_EQ(dp_add_root(install.c_str()), 0);
    EXPECT_EQ(read_text("FILE.BWD"), "file bwd") << "the image root comes first";
    // The same name gives different content here than in the read above: dp_read_file goes through
    // both kinds of root in order, while dp_fopen passes over images.
    FILE *f = dp_fopen("FILE.BWD", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), "install copy") << "opening uses folder roots only";
    f = dp_fopen("NEW.CFG", "wb");
    ASSERT_NE(f, nullptr) << "created in the first folder root although an image root comes first";
    fclose(f);
    EXPECT_TRUE(kit_exists(install + "/NEW.CFG"));
}

TEST_F(IsoRoot, RefusedImages)
{
    make();
    ASSERT_TRUE(kit_write_file(dir + "/SMALL.ISO", std::string(100, 'x')));
    std::vector<uint8_t> img = kit_read_file(image);
    // Both copies start from an image that is accepted, so the single change made to each is what
    // gets it refused.
    kit_write_file(dir + "/ZERO.ISO", img);
    ASSERT_TRUE(kit_iso_damage(dir + "/ZERO.ISO", KIT_ISO_ZERO_PVD));
    kit_write_file(dir + "/TYPE.ISO", img);
    ASSERT_TRUE(kit_iso_damage(dir + "/TYPE.ISO", KIT_ISO_PVD_TYPE));
    const std::string bad[] = {"",
                               dir + "/NONE.ISO",
                               dir + "/SMALL.ISO",
                               dir + "/ZERO.ISO",
                               dir + "/TYPE.ISO",
                               dir + "/src",
                               std::string(DP_ROOT_PATH_MAX, 'i')};
    for (const std::string &b : bad) {
        EXPECT_EQ(dp_add_iso_root(b.c_str(), nullptr), -1) << "image " << b.substr(0, 80);
    }
    EXPECT_EQ(dp_add_iso_root(nullptr, nullptr), -1);
    // Filling the list to its limit would fail early if one of the refused adds had kept a slot.
    // An empty subdirectory is accepted just as null is.
    for (int i = 0; i < DP_MAX_ROOTS; i++) {
        EXPECT_EQ(dp_add_iso_root(image.c_str(), ""), 0) << "failed adds left the list empty; root " << i + 1;
    }
    EXPECT_EQ(dp_add_iso_root(image.c_str(), ""), -1) << "a ninth root is refused";
}

TEST_F(IsoRoot, DamagedDirectoryRecordsFailCleanly)
{
    // One damaged directory record and the lookups to try afterwards: some that must fail, and one
    // or more that must still work because they do not depend on the damage.
    struct Case {
        kit_iso_damage_kind kind;
        const char *target;
        std::vector<std::pair<const char *, bool>> lookups; // path, still readable
    };
    // A record's length leads to the next one, so a bad length at F050 also loses F099 but not
    // F000. A folder whose extent is wrong loses what lies below it. With too large a size, BIG
    // still gives F099, but the search for the absent NONE.BWD runs on towards the false end and
    // must come back empty.
    const Case cases[] = {
        {KIT_ISO_SHORT_RECORD,
         "BIG/F050.BWD",
         {{"BIG/F050.BWD", false}, {"BIG/F099.BWD", false}, {"BIG/F000.BWD", true}}},
        {KIT_ISO_CROSSING_RECORD, "BIG", {{"BIG/F099.BWD", false}, {"BIG/F000.BWD", true}}},
        {KIT_ISO_EXTENT_PAST_END, "FILE.BWD", {{"FILE.BWD", false}, {"README", true}}},
        {KIT_ISO_SIZE_PAST_END, "FILE.BWD", {{"FILE.BWD", false}, {"README", true}}},
        {KIT_ISO_EXTENT_PAST_END, "VKR", {{"VKR/MISSION/M01.BWD", false}, {"FILE.BWD", true}}},
        {KIT_ISO_SIZE_PAST_END, "BIG", {{"BIG/NONE.BWD", false}, {"BIG/F099.BWD", true}}},
        {KIT_ISO_EXTENT_PAST_END, "A", {{"A/X.TXT", false}, {"README", true}}},
    };
    make();
    std::vector<uint8_t> clean = kit_read_file(image);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("damaged record of ") + c.target + ", kind " + std::to_string(c.kind));
        // Starts each case from the undamaged bytes, so that damage does not add up.
        ASSERT_TRUE(kit_write_file(image, clean));
        ASSERT_TRUE(kit_iso_damage(image, c.kind, c.target));
        dp_clear_roots();
        // The damage sits in an entry and not in the image's descriptor, so the image is still
        // accepted and the effect appears at lookup.
        ASSERT_EQ(dp_add_iso_root(image.c_str(), nullptr), 0);
        for (const auto &l : c.lookups) {
            // Stays "(none)" for lookups marked unreadable; the others take their expected content
            // from the tree.
            std::string want = "(none)";
            for (const auto &f : tree.files) {
                if (l.second && f.first == l.first) {
                    want = f.second;
                }
            }
            EXPECT_EQ(read_text(l.first), want) << l.first;
        }
    }
}

// Images written by the kit: files stored in several sections, data far into the image.
namespace
{

// Bytes that differ from position to position and from seed to seed.
std::string pattern(int seed, size_t n)
{
    std::string s(n, '\0');
    // The content follows from seed and length alone, so a test can produce it again instead of
    // keeping it. The unsigned arithmetic wraps at 32 bits by definition.
    uint32_t x = 0x9e3779b9u * static_cast<uint32_t>(seed + 1);
    for (char &c : s) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat quickly; the lowest
        // byte comes round again after 256 steps.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

} // namespace

TEST_F(DataPath, ImageFileInSeveralSectionsReadsEveryOneInOrder)
{
    // The sections lie on disk in another order than the file's, so only a
    // read that follows every record gives the file.
    const std::string a = pattern(1, DP_ISO_SECTOR), b = pattern(2, 2 * DP_ISO_SECTOR), c = pattern(3, 700);
    const std::string image = dir + "/SPLIT.ISO";
    // Each pair is a start sector and the bytes stored there. Part b fills sectors 20 and 21, c
    // lies in 22, another file in 23 and a in 24, so reading straight on from any section gives
    // wrong bytes. The sections before the last are whole sectors; the file is 2048 + 4096 + 700 =
    // 6844 bytes.
    ASSERT_TRUE(kit_iso_write(image, {{"PLAIN.DAT;1", {{19, "before"}}},
                                      {"SPLIT.DAT;1", {{24, a}, {20, b}, {22, c}}},
                                      {"AFTER.DAT;1", {{23, "after"}}}}));
    ASSERT_EQ(dp_add_iso_root(image.c_str(), nullptr), 0);
    const std::string want = a + b + c;
    std::string got = read_text("split.dat");
    EXPECT_EQ(got.size(), want.size()) << "the length of all three sections";
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
    EXPECT_TRUE(got == want) << "the sections' bytes in the records' order";
    EXPECT_EQ(read_text("PLAIN.DAT"), "before");
    EXPECT_EQ(read_text("AFTER.DAT"), "after") << "the records after the sections are found";
    // An extra check on the kit's own image writer; the test above it does not need the tool.
    if (kit_have_tool("xorriso")) {
        // The records are what a real reader takes for one file.
        const std::string out = dir + "/split.out";
        ASSERT_EQ(kit_run("xorriso -osirrox on -indev " + kit_quote(image) + " -extract /SPLIT.DAT " +
                          kit_quote(out) + " >/dev/null 2>&1"),
                  0);
        std::vector<uint8_t> x = kit_read_file(out);
        EXPECT_TRUE(std::string(x.begin(), x.end()) == want) << "xorriso reads the same " << x.size() << " bytes";
    }
}

TEST_F(DataPath, ImageFileWithBrokenSectionsIsRefused)
{
    const std::string image = dir + "/OPEN.ISO";
    // OPEN1's last record says more follow, but the next record is another
    // file's; OPEN2's chain runs into the directory's end.
    ASSERT_TRUE(kit_iso_write(image, {{"OPEN1.DAT;1", {{19, pattern(1, DP_ISO_SECTOR)}, {20, "end"}}, true},
                                      {"GOOD.DAT;1", {{21, pattern(2, DP_ISO_SECTOR)}, {22, "good"}}},
                                      {"OPEN2.DAT;1", {{23, "only"}}, true}}));
    ASSERT_EQ(dp_add_iso_root(image.c_str(), nullptr), 0);
    EXPECT_EQ(read_text("OPEN1.DAT"), "(none)") << "a chain broken by another name";
    // The broken chain before it must not swallow this file's records; its two sections give 2048
    // + 4 bytes.
    EXPECT_EQ(read_text("GOOD.DAT"), pattern(2, DP_ISO_SECTOR) + "good");
    EXPECT_EQ(read_text("OPEN2.DAT"), "(none)") << "a chain cut by the directory's end";

    // A section claiming more than the image holds.
    ASSERT_TRUE(kit_iso_damage(image, KIT_ISO_SIZE_PAST_END, "GOOD.DAT"));
    // The image has changed on disk, so it is added afresh rather than read through the old root.
    dp_clear_roots();
    ASSERT_EQ(dp_add_iso_root(image.c_str(), nullptr), 0);
    EXPECT_EQ(read_text("GOOD.DAT"), "(none)") << "a first section past the image's end";
}

TEST_F(DataPath, ImageDataPastFourGigabytesIsRead)
{
    // Byte offsets past 2 and 4 GiB, which a 32-bit seek cannot reach; the
    // image is sparse, so it takes a few sectors of disk.
    const std::string image = dir + "/LARGE.ISO";
    const std::string far = pattern(4, 3000), tail = pattern(5, 100);
    // Sector 1100000 starts at byte 2252800000, above 2^31, and sector 2200000 at 4505600000,
    // above 2^32; cut to 32 bits, the second would become 210632704. HUGE then goes back to sector
    // 19 for its tail, so the read has to seek in both directions.
    ASSERT_TRUE(kit_iso_write(image, {{"FAR.DAT;1", {{1100000, far}}},
                                      {"HUGE.DAT;1", {{2200000, pattern(6, DP_ISO_SECTOR)}, {19, tail}}}}));
    ASSERT_EQ(dp_add_iso_root(image.c_str(), nullptr), 0);
    EXPECT_TRUE(read_text("FAR.DAT") == far) << "a file 2.1 GiB into the image";
    EXPECT_TRUE(read_text("HUGE.DAT") == pattern(6, DP_ISO_SECTOR) + tail) << "a section 4.2 GiB into it";
}
