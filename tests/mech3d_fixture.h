// Shared set-up of the mech3d tests: a kit archive written to the test's folder and opened.
#pragma once

#include "kit_fs.h"
#include "kit_prj.h"
#include "prj.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct mech3d_archive {
    std::string dir;
    prj_archive *archive = nullptr;

    explicit mech3d_archive(const kit_prj_archive &description, const char *tag = "")
    {
        dir = kit_tmpdir(tag);
        std::string path = dir + "/KZ7.PRJ";
        EXPECT_TRUE(kit_prj_write(path, description)) << "the kit archive must be written";
        char err[PRJ_ERRLEN] = "";
        archive = prj_open(path.c_str(), err, sizeof err);
        EXPECT_NE(archive, nullptr) << "the kit archive must open: " << err;
    }
    ~mech3d_archive()
    {
        prj_close(archive);
        kit_rmtree(dir);
    }
    mech3d_archive(const mech3d_archive &) = delete;
    mech3d_archive &operator=(const mech3d_archive &) = delete;
};

// The mission loader adds the data roots once per process, so a test program
// that needs loose files names them before any load: this environment writes
// them into a folder of the program's own (test cases run as parallel
// processes) and points KZ7_INSTALL_DIR at it.
typedef std::vector<std::pair<std::string, std::vector<uint8_t>>> mech3d_files;
class mech3d_loose_roots : public ::testing::Environment
{
  public:
    mech3d_loose_roots(const char *tag, std::function<mech3d_files()> files)
        : tag_(tag), files_(std::move(files))
    {
    }
    void SetUp() override
    {
        dir_ = kit_tmpdir(tag_);
        for (const auto &f : files_()) {
            kit_write_file(dir_ + "/" + f.first, f.second);
        }
        kit_setenv("KZ7_INSTALL_DIR", dir_.c_str());
    }
    void TearDown() override { kit_rmtree(dir_); }

  private:
    const char *tag_;
    std::function<mech3d_files()> files_;
    std::string dir_;
};
