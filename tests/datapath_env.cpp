// The data roots from the environment, one process per case: tests/datapath.cmake runs each
// case with its own KZ7_* variables, their paths inside the case's folder DPENV_ROOT.
#include "datapath.h"

#include "kit_fs.h"
#include "kit_iso.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

// An unset variable comes back as an empty string, since a std::string cannot be built from a null
// pointer; unset and empty look the same to the caller.
std::string env(const char *name)
{
    const char *v = getenv(name);
    return v != nullptr ? v : "";
}

// Folds success and failure into one string that a single expectation can compare. The buffer from
// dp_read_file belongs to the caller, so it is copied by size and then freed.
std::string read_text(const char *rel)
{
    uint8_t *data = nullptr;
    size_t size = 0;
    if (dp_read_file(rel, &data, &size) != 0) {
        return "(none)";
    }
    std::string s(reinterpret_cast<const char *>(data), size);
    free(data);
    return s;
}

struct DataRootsEnv : testing::Test {
    std::string root;
    void SetUp() override
    {
        root = env("DPENV_ROOT");
        ASSERT_FALSE(root.empty()) << "run through CTest, which sets each case's environment";
        // Clears what an interrupted run may have left. The folder must exist again afterwards,
        // because roots_in_use adds it as a root.
        kit_rmtree(root);
        kit_mkdirs(root);
    }
    void TearDown() override
    {
        dp_clear_roots();
        // TearDown also runs when the assertion in SetUp has failed, and then root is empty and
        // must not reach kit_rmtree.
        if (!root.empty()) {
            kit_rmtree(root);
        }
    }
    // How many roots the list had: fills it up, which changes it.
    int roots_in_use()
    {
        // The same folder may be added repeatedly, so each success stands for one free slot. With
        // room for 8 and 3 roots present, five adds succeed and 8 - 5 gives 3. The loop bound ends
        // the count even if no add is ever refused; the result is then -1.
        int added = 0;
        while (added <= DP_MAX_ROOTS && dp_add_root(root.c_str()) == 0) {
            added++;
        }
        return DP_MAX_ROOTS - added;
    }
    // The first call adds the roots; a second adds nothing and returns 1.
    void expect_second_call_adds_nothing(int roots)
    {
        EXPECT_EQ(dp_add_roots_from_env(), 1) << "later calls return 1";
        // Counting fills the list, so this helper has to come after a test's last lookup.
        EXPECT_EQ(roots_in_use(), roots) << "and leave the list unchanged";
    }
};

} // namespace

// A first call that fails still counts as the first: the next one returns 1, not -1.
TEST_F(DataRootsEnv, NoVariables)
{
    EXPECT_EQ(dp_add_roots_from_env(), -1) << "no install folder set";
    EXPECT_EQ(read_text("ANY"), "(none)");
    expect_second_call_adds_nothing(0);
}

TEST_F(DataRootsEnv, InstallOnly)
{
    // Writing the file also creates the install folder, which has to exist before the roots are
    // added.
    ASSERT_TRUE(kit_write_file(env("KZ7_INSTALL_DIR") + "/KZ7REG.CFG", "career"));
    EXPECT_EQ(dp_add_roots_from_env(), 0);
    EXPECT_EQ(read_text("kz7reg.cfg"), "career");
    expect_second_call_adds_nothing(1);
}

// Each file name is missing from one more of the earlier roots than the last, so the three reads
// show the whole search order: install, the disc's data folder, the disc itself.
TEST_F(DataRootsEnv, InstallAndDiscCopy)
{
    const std::string install = env("KZ7_INSTALL_DIR");
    const std::string cd = env("KZ7_CD_DIR");
    ASSERT_TRUE(kit_write_file(install + "/COMMON.TXT", "install"));
    ASSERT_TRUE(kit_write_file(cd + "/quelm/COMMON.TXT", "data"));
    ASSERT_TRUE(kit_write_file(cd + "/quelm/X.BWD", "data x"));
    ASSERT_TRUE(kit_write_file(cd + "/X.BWD", "disc x"));
    ASSERT_TRUE(kit_write_file(cd + "/Y.BWD", "disc y"));
    EXPECT_EQ(dp_add_roots_from_env(), 0);
    EXPECT_EQ(read_text("COMMON.TXT"), "install") << "the install folder comes first";
    EXPECT_EQ(read_text("x.bwd"), "data x") << "then the disc's data folder (default QUELM, any case)";
    EXPECT_EQ(read_text("Y.BWD"), "disc y") << "then the disc copy itself";
    char out[DP_PATH_MAX];
    ASSERT_EQ(dp_resolve("X.BWD", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), cd + "/quelm/X.BWD");
    expect_second_call_adds_nothing(3);
}

// No install folder is created, so the two roots are VKR and the disc copy. The file in QUELM is
// there to show that the default folder does not win over the named one.
TEST_F(DataRootsEnv, NamedDataFolderAndMissingInstall)
{
    const std::string cd = env("KZ7_CD_DIR");
    ASSERT_TRUE(kit_write_file(cd + "/VKR/X.BWD", "vkr x"));
    ASSERT_TRUE(kit_write_file(cd + "/QUELM/X.BWD", "quelm x"));
    EXPECT_EQ(dp_add_roots_from_env(), 0) << "the disc copy's result counts";
    EXPECT_EQ(read_text("X.BWD"), "vkr x") << "KZ7_CD_DATA names the data folder";
    expect_second_call_adds_nothing(2);
}

// A result of -1 does not mean an empty list: the install folder stays in it.
TEST_F(DataRootsEnv, MissingDiscCopy)
{
    kit_mkdirs(env("KZ7_INSTALL_DIR"));
    EXPECT_EQ(dp_add_roots_from_env(), -1) << "the result of adding KZ7_CD_DIR";
    expect_second_call_adds_nothing(1);
}

TEST_F(DataRootsEnv, DiscImageWithFolders)
{
    if (!kit_have_tool("xorriso")) {
        GTEST_SKIP() << "xorriso is not installed";
    }
    const std::string install = env("KZ7_INSTALL_DIR");
    ASSERT_TRUE(kit_write_file(install + "/Shared.txt", "install"));
    ASSERT_TRUE(kit_write_file(root + "/src/VKR/SHARED.TXT", "image vkr"));
    ASSERT_TRUE(kit_write_file(root + "/src/VKR/DUP.TXT", "vkr dup"));
    ASSERT_TRUE(kit_write_file(root + "/src/VKR/Mission/M01.BWD", "mission"));
    ASSERT_TRUE(kit_write_file(root + "/src/DUP.TXT", "root dup"));
    ASSERT_TRUE(kit_write_file(root + "/src/ROOT.TXT", "image root"));
    ASSERT_TRUE(kit_iso_make(root + "/src", env("KZ7_CD_IMAGE")));
    // With the source tree gone, the reads below can get their bytes only from the image.
    kit_rmtree(root + "/src");

    EXPECT_EQ(dp_add_roots_from_env(), 0);
    EXPECT_EQ(read_text("SHARED.TXT"), "install") << "the install folder before the image";
    EXPECT_EQ(read_text("mission/m01.bwd"), "mission") << "the image's data folder is a root";
    EXPECT_EQ(read_text("DUP.TXT"), "vkr dup") << "the data folder before the image's root";
    EXPECT_EQ(read_text("root.txt"), "image root");
    char out[DP_PATH_MAX];
    EXPECT_EQ(dp_resolve("MISSION/M01.BWD", out, sizeof out), -1) << "resolution skips image roots";
    ASSERT_EQ(dp_resolve("shared.txt", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), install + "/Shared.txt");
    FILE *f = dp_fopen("NEW.CFG", "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(kit_exists(install + "/NEW.CFG")) << "written into the install folder";
    expect_second_call_adds_nothing(3);
}

// The two roots that remain are the disc copy's QUELM folder and the disc copy itself.
TEST_F(DataRootsEnv, MissingImage)
{
    kit_mkdirs(env("KZ7_CD_DIR") + "/QUELM");
    EXPECT_EQ(dp_add_roots_from_env(), -1) << "the image's result counts when KZ7_CD_IMAGE is set";
    expect_second_call_adds_nothing(2);
}

TEST_F(DataRootsEnv, AResetTakesTheEnvironmentsRootsAgain)
{
    // A program run started again in the same process: the environment now names another install folder.
    const std::string first = env("KZ7_INSTALL_DIR"), second = root + "/second";
    ASSERT_TRUE(kit_write_file(first + "/KZ7SND.CFG", "first"));
    ASSERT_TRUE(kit_write_file(second + "/KZ7SND.CFG", "second"));
    EXPECT_EQ(dp_add_roots_from_env(), 0);
    EXPECT_EQ(read_text("KZ7SND.CFG"), "first");
    kit_setenv("KZ7_INSTALL_DIR", second.c_str());
    EXPECT_EQ(dp_add_roots_from_env(), 1) << "without a reset the first run's roots stay";
    EXPECT_EQ(read_text("KZ7SND.CFG"), "first");
    // Clears the list and also the memory of the earlier call, so the next call reads the
    // environment instead of returning 1.
    dp_reset_roots();
    EXPECT_EQ(read_text("KZ7SND.CFG"), "(none)") << "the reset empties the list";
    EXPECT_EQ(dp_add_roots_from_env(), 0) << "and the next call adds the roots again";
    EXPECT_EQ(read_text("KZ7SND.CFG"), "second") << "from the environment as it is now";
    expect_second_call_adds_nothing(1);
    // Undoes the change to the process's environment, which would otherwise outlast the test.
    kit_setenv("KZ7_INSTALL_DIR", first.c_str());
}
