// Shared set-up of the mech3d tests: a kit archive written to the test's folder and opened.
#pragma once

#include "kit_fs.h"
#include "kit_prj.h"
#include "prj.h"

#include <gtest/gtest.h>

#include <string>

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
