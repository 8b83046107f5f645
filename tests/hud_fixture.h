// Shared set-up of the HUD tests: archives of HUD records, palettes and a context that is always destroyed.
#pragma once

#include "hud.h"
#include "kit_fs.h"
#include "kit_hud.h"
#include "kit_shp.h"
#include "prj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A 6-bit palette: colour i is (i & 63, (i * 3) & 63, (i * 7) & 63) unless set.
inline std::vector<uint8_t> hud_pal6()
{
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 256; i++) {
        p[3 * i] = (uint8_t)(i & 63);
        p[3 * i + 1] = (uint8_t)((i * 3) & 63);
        p[3 * i + 2] = (uint8_t)((i * 7) & 63);
    }
    return p;
}
inline void hud_pal6_set(std::vector<uint8_t> &p, int i, uint8_t r, uint8_t g, uint8_t b)
{
    p[3 * i] = r;
    p[3 * i + 1] = g;
    p[3 * i + 2] = b;
}

// An SHP file of one frame.
inline std::vector<uint8_t> hud_shp(const kit_shp_image &img)
{
    return kit_shp(std::vector<kit_shp_image>{img});
}

// An archive of HUD records in the test's own folder, open while the object
// lives. `archive` stays null when it cannot be written or opened.
struct hud_archive {
    std::string dir;
    prj_archive *archive = nullptr;
    explicit hud_archive(const std::vector<kit_hud_rec> &records, const char *tag = "hud")
    {
        dir = kit_tmpdir(tag);
        std::string path = dir + "/HUD.PRJ";
        if (kit_hud_write(path, records)) {
            char err[PRJ_ERRLEN] = "";
            archive = prj_open(path.c_str(), err, sizeof err);
            EXPECT_NE(archive, nullptr) << "the kit's archive must open: " << err;
        } else {
            ADD_FAILURE() << "cannot write " << path;
        }
    }
    ~hud_archive()
    {
        prj_close(archive);
        kit_rmtree(dir);
    }
    hud_archive(const hud_archive &) = delete;
    hud_archive &operator=(const hud_archive &) = delete;
};

// A context destroyed at the end of the scope (which also drops every sprite source).
struct hud_guard {
    hud_context *ctx;
    explicit hud_guard(prj_archive *archive) : ctx(hud_create(archive)) {}
    ~hud_guard() { hud_destroy(ctx); }
    hud_guard(const hud_guard &) = delete;
    hud_guard &operator=(const hud_guard &) = delete;
};
