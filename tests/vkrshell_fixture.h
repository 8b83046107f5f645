// vkrshell_fixture -- shared set-up of the shell tests: a database opened as g_db, a known palette.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_fs.h"
#include "kit_shelldb.h"
#include "vkrshell_internal.h"

// Writes the entries as a database file at path and opens it into db; forgets the fonts and sounds read
// from the database before.
inline void vkr_test_open_db(const std::vector<std::vector<uint8_t>> &entries, const std::string &path, shelldb *db)
{
    vkr_font_forget();
    gsnd_forget();
    shelldb_close(db);
    ASSERT_TRUE(kit_write_file(path, kit_shelldb(entries))) << "the database must be written to " << path;
    ASSERT_EQ(shelldb_open(path.c_str(), db), 0) << "the kit database must open: " << shelldb_error();
}

// The test palette: colour i is (i, 255 - i, 7 i mod 256), so every index has its own colour.
inline void vkr_test_palette(uint8_t *palette)
{
    for (int i = 0; i < 256; i++) {
        palette[3 * i] = static_cast<uint8_t>(i);
        palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
        palette[3 * i + 2] = static_cast<uint8_t>(7 * i);
    }
}
