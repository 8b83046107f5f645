// The newcomer's game folder of scripts/run: rewritten only when missing or written by another version of
// the kit, and never at the cost of what the player wrote there.
#include "kit_fs.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

// The stamp's hash of a file's content: 64-bit FNV-1a as 16 hex digits.
std::string content_hash(const std::string &bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    // Bytes are taken as unsigned char because a negative plain char would sign-extend: 0xE9 would
    // enter the XOR as 0xFFFFFFFFFFFFFFE9 and change the hash.
    for (unsigned char c : bytes) {
        // The XOR comes before the multiplication, which is what makes this FNV-1a and not FNV-1;
        // the product wraps modulo 2^64.
        h = (h ^ c) * 0x100000001b3ull;
    }
    // Sixteen digits and the terminating NUL; the zero padding keeps the width fixed even for a
    // small hash.
    char b[17];
    snprintf(b, sizeof b, "%016" PRIx64, h);
    return b;
}

// Gives each test its own temporary directory. The game folder inside it is only named, not
// created, so a test's first write() starts from a missing folder.
class KitFolder : public ::testing::Test {
protected:
    std::string dir, game;
    void SetUp() override
    {
#ifdef _WIN32
        // The skip returns from SetUp at once, so dir stays empty and the test body does not run.
        GTEST_SKIP() << "the tool runs through the shell of the build machine";
#endif
        dir = kit_tmpdir();
        game = dir + "/VKR-game";
    }
    void TearDown() override
    {
        // TearDown runs after a skipped SetUp too; the check keeps an empty path from reaching the
        // recursive removal.
        if (!dir.empty()) {
            kit_rmtree(dir);
        }
    }
    int write() { return kit_run(kit_quote(KZ7_KIT_GAME_FOLDER) + " write " + kit_quote(game)); }
    std::string stamp() { return kit_read_text(game + "/kit-version.txt"); }
};

TEST_F(KitFolder, TheSameVersionKeepsThePlayersFilesAndRestoresMissingKitFiles)
{
    ASSERT_EQ(write(), 0) << "a missing folder is written";
    const std::string db = kit_read_text(game + "/install/DATABASE.KZ7");
    ASSERT_FALSE(db.empty()) << "the kit's database";
    const std::string first = stamp();
    // rfind with position 0 can match only at the start, so 0 means the stamp begins with this
    // text and npos that it does not.
    ASSERT_EQ(first.rfind("vkrport test kit ", 0), 0u) << "the stamp names the kit's version: " << first;
    EXPECT_NE(first.find(" install/DATABASE.KZ7\n"), std::string::npos) << "the stamp lists the kit's files";

    ASSERT_TRUE(kit_write_file(game + "/install/KZ7REG.CFG", std::string("the newcomer's pilot")));
    ASSERT_TRUE(kit_write_file(game + "/install/KZ7SND.CFG", std::string("changed options")));
    std::remove((game + "/install/DATABASE.KZ7").c_str());
    ASSERT_EQ(write(), 0) << "the second run";
    EXPECT_EQ(kit_read_text(game + "/install/KZ7REG.CFG"), "the newcomer's pilot") << "the pilot stays";
    EXPECT_EQ(kit_read_text(game + "/install/KZ7SND.CFG"), "changed options") << "the options the player set stay";
    EXPECT_EQ(kit_read_text(game + "/install/DATABASE.KZ7"), db) << "a kit file that went missing comes back";
    // Compares the whole stamp, the file list included, not just the version line.
    EXPECT_EQ(stamp(), first) << "the same version";
    EXPECT_FALSE(kit_exists(game + ".kit-new")) << "no scratch folder is left";
}

TEST_F(KitFolder, AnotherVersionReplacesTheKitsFilesButNotThePlayers)
{
    ASSERT_EQ(write(), 0);
    // Read before the archive is overwritten below, as the expected content after the upgrade.
    const std::string prj = kit_read_text(game + "/install/KZ7.PRJ");
    // An older kit: it wrote another archive and a file this kit no longer writes.
    const std::string old_prj = "an older kit's archive", gone = "an older kit's file";
    ASSERT_TRUE(kit_write_file(game + "/install/KZ7.PRJ", old_prj));
    ASSERT_TRUE(kit_write_file(game + "/install/OLDKIT.DAT", gone));
    ASSERT_TRUE(kit_write_file(game + "/install/EDITED.DAT", std::string("the player changed this")));
    ASSERT_TRUE(kit_write_file(game + "/install/KZ7REG.CFG", std::string("the newcomer's pilot")));
    // Rebuilds the stamp as an older kit would have left it: the version line is set aside in
    // head, and the file lines are copied except for the archive's, which gets the hash of the old
    // content now on disk.
    std::string s = stamp();
    std::istringstream in(s);
    std::string head, line, body;
    std::getline(in, head);
    while (std::getline(in, line)) {
        if (line.find(" install/KZ7.PRJ") != std::string::npos) {
            line = content_hash(old_prj) + " install/KZ7.PRJ";
        }
        // getline drops the newline, so it is put back to keep one file per line.
        body += line + "\n";
    }
    body += content_hash(gone) + " install/OLDKIT.DAT\n";
    // This hash is of a different text than EDITED.DAT holds, which marks the file as changed
    // since the kit wrote it; OLDKIT.DAT above matches its hash and so counts as untouched.
    body += content_hash("what the older kit wrote") + " install/EDITED.DAT\n";
    ASSERT_TRUE(kit_write_file(game + "/kit-version.txt", "vkrport test kit 0000000000000001\n" + body));

    ASSERT_EQ(write(), 0) << "the run after the kit changed";
    EXPECT_EQ(kit_read_text(game + "/install/KZ7.PRJ"), prj) << "the kit's own file is the new kit's";
    EXPECT_FALSE(kit_exists(game + "/install/OLDKIT.DAT")) << "an unchanged file of the older kit goes";
    EXPECT_EQ(kit_read_text(game + "/install/EDITED.DAT"), "the player changed this") << "a changed one stays";
    EXPECT_EQ(kit_read_text(game + "/install/KZ7REG.CFG"), "the newcomer's pilot") << "the pilot stays";
    // Only the version line is compared, since head was cut from the stamp of the first run.
    EXPECT_EQ(stamp().substr(0, head.size()), head) << "stamped with this kit's version again";
}

TEST_F(KitFolder, AFolderWithoutAStampKeepsWhatTheProgramWrites)
{
    ASSERT_EQ(write(), 0);
    const std::string prj = kit_read_text(game + "/install/KZ7.PRJ");
    // Without the stamp no recorded hash can tell a player's file from the kit's, so the cases
    // below expect the file's name to decide.
    std::remove((game + "/kit-version.txt").c_str());
    // A row with kept false is checked against the content of KZ7.PRJ, so another kit file added
    // here would need its own expected content.
    const struct {
        const char *file, *text;
        bool kept;
    } cases[] = {
        {"install/KZ7REG.CFG", "pilot", true},        {"install/KZ7REG.BAK", "damaged pilot", true},
        {"install/KZ7SND.CFG", "options", true},      {"install/KZ7DIF.CFG", "difficulty", true},
        {"install/INPUT.MAP", "map", true},           {"install/PELUX/CONFIG01.CPC", "custom", true},
        {"install/KZ7.PRJ", "stale archive", false},
    };
    // All files are in place before the single run, so one call has to sort the kept from the
    // replaced.
    for (const auto &c : cases) {
        ASSERT_TRUE(kit_write_file(game + "/" + c.file, std::string(c.text)));
    }
    ASSERT_EQ(write(), 0);
    for (const auto &c : cases) {
        if (c.kept) {
            EXPECT_EQ(kit_read_text(game + "/" + c.file), c.text) << c.file << " is the player's and stays";
        } else {
            EXPECT_EQ(kit_read_text(game + "/" + c.file), prj) << c.file << " is the kit's and is written again";
        }
    }
    EXPECT_EQ(stamp().rfind("vkrport test kit ", 0), 0u) << "stamped now";
}

} // namespace
