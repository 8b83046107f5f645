// The font search, one process per case (tests/ttext.cmake): fonts of the kit are put at the places
// the search looks, each with its own advance for 'H', and the width of "H" tells which one was loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit_fs.h"
#include "kit_ttf.h"
#include "ttext.h"
#include "wincompat.h"

namespace {

// The order is the order of the search, and it is used twice: once joined to the program's folder
// and once to the working folder. Both folders end in bin/, so the paths with ../ lead to their
// parents.
const char *const PLACES[3] = {
    "assets/fonts/LiberationSans-Bold.ttf",
    "../assets/fonts/LiberationSans-Bold.ttf",
    "../Resources/assets/fonts/LiberationSans-Bold.ttf",
};

// The test of the system fonts takes the first path that exists as the one the search must find,
// so these have to stand in the order in which ttext_init tries them.
const char *const SYSTEM_FONTS[3] = {
    "/usr/share/vkrport/assets/fonts/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    "/usr/share/fonts/liberation-sans/LiberationSans-Bold.ttf",
};

// The block font whose 'H' advances by the given units (one pixel per unit at cap height 10).
std::vector<uint8_t> font_with_advance(int advance)
{
    kit_ttf_font f = kit_ttf_blocks();
    // Glyph 2 is the 'H'. Only its advance changes, not its outline, so the scale taken from its
    // height stays the same and the width reads back the advance.
    f.glyphs[2].advance = advance;
    return kit_ttf(f);
}

// The module keeps its loaded font for the life of the process, so a second case in the same
// process would start with a font already there. SetUp checks for that before the search is tried.
struct TTextSearch : testing::Test {
    std::string root, base, work;

    void SetUp() override
    {
        const char *r = getenv("TTEXT_ROOT");
        ASSERT_TRUE(r && *r) << "run through CTest, which gives each case its folder";
        root = r;
        base = root + "/prog/bin/";
        // The process must be running in this folder, since places 4 to 6 are looked up relative
        // to the working folder.
        work = root + "/work/bin/";
        // Fonts left by an earlier run would be found by this one. The working bin folder itself
        // stays, as it is the current folder; only what the tests put in and beside it goes.
        kit_rmtree(root + "/prog");
        kit_rmtree(root + "/work/assets");
        kit_rmtree(root + "/work/Resources");
        kit_rmtree(work + "assets");
        ASSERT_EQ(ttext_available(), 0) << "no font before the search";
        EXPECT_EQ(ttext_width("H", 10, 1), 0.0f) << "no width without a font";
        EXPECT_EQ(ttext_render_track("H", 10, 1, 0, nullptr, nullptr, nullptr), nullptr) << "no bitmap without a font";
    }
    void TearDown() override { kit_rmtree(root + "/prog"); }

    // Places 1-3 below the program's folder, 4-6 below the working folder.
    std::string place(int n) const { return n <= 3 ? base + PLACES[n - 1] : work + PLACES[n - 4]; }
    // Fills the given place and all later ones with fonts of different widths: place 3 has an 'H'
    // of 23 and place 6 one of 26.
    void put_fonts(int from)
    {
        for (int n = from; n <= 6; n++) {
            ASSERT_TRUE(kit_write_file(place(n), font_with_advance(20 + n))) << "font at place " << n;
        }
    }
    void expect_place(int n)
    {
        ASSERT_EQ(ttext_available(), 1) << "a font is loaded";
        EXPECT_FLOAT_EQ(ttext_width("H", 10, 1), static_cast<float>(20 + n)) << "the font of place " << n;
    }
    // Finding font n while all later places hold one too shows that n is tried before them. The
    // cases for 1 to 6 together fix the whole order.
    void first_place(int n)
    {
        put_fonts(n);
        EXPECT_EQ(ttext_init(base.c_str()), 0) << "a font was found: " << ttext_error();
        expect_place(n);
    }
};

TEST_F(TTextSearch, ProgramFolder)
{
    first_place(1);
}

TEST_F(TTextSearch, ProgramParent)
{
    first_place(2);
}

TEST_F(TTextSearch, ProgramResources)
{
    first_place(3);
}

TEST_F(TTextSearch, WorkingFolder)
{
    first_place(4);
}

TEST_F(TTextSearch, WorkingParent)
{
    first_place(5);
}

TEST_F(TTextSearch, WorkingResources)
{
    first_place(6);
}

TEST_F(TTextSearch, NullBaseSkipsTheProgramFolder)
{
    // Place 1 holds a font as well, so a search that still looked in the program's folder would
    // give a width of 21 instead of 24.
    put_fonts(1);
    EXPECT_EQ(ttext_init(nullptr), 0) << ttext_error();
    expect_place(4);
}

// Places 1 to 3 hold a cut, an oversized and a CFF font, place 4 stays empty and place 5 holds the
// first good one. The search has to go on after each kind of failure.
TEST_F(TTextSearch, DamagedCandidatesArePassedOver)
{
    std::vector<uint8_t> good = font_with_advance(30);
    ASSERT_TRUE(kit_write_file(place(1), std::vector<uint8_t>(good.begin(), good.begin() + 100))) << "cut font";
    // One byte above the cap, as a sparse file: refused by its size before anything is read.
    ASSERT_TRUE(kit_write_file(place(2), good)) << "oversized font";
    std::filesystem::resize_file(place(2), static_cast<uintmax_t>(TTEXT_MAX_FONT) + 1);
    std::vector<uint8_t> cff = good;
    // Only the tag in the table directory changes; the data below it is still TrueType, so it
    // cannot be read as CFF.
    memcpy(&cff[kit_ttf_record(cff, "glyf")], "CFF ", 4);
    ASSERT_TRUE(kit_write_file(place(3), cff)) << "CFF font";
    put_fonts(5);
    EXPECT_EQ(ttext_init(base.c_str()), 0) << ttext_error();
    expect_place(5);
    // The message of the last refusal survives the success that follows, and the missing file at
    // place 4 does not replace it.
    std::string why = ttext_error();
    EXPECT_NE(why.find(place(3)), std::string::npos) << "the last refusal names its file: " << why;
    EXPECT_NE(why.find("CFF"), std::string::npos) << "and its fault: " << why;
}

TEST_F(TTextSearch, SystemFontsLast)
{
    // What this case can show depends on the machine: with no system font the search must fail
    // with its message, otherwise it must load the first one present. SetUp has already cleared
    // the places that come before.
    const char *present = nullptr;
    for (const char *path : SYSTEM_FONTS) {
        if (!present && kz7_is_file(path)) {
            present = path;
        }
    }
    int rc = ttext_init(nullptr);
    if (!present) {
        EXPECT_EQ(rc, -1) << "nothing to find";
        EXPECT_EQ(ttext_available(), 0) << "no font";
        EXPECT_NE(std::string(ttext_error()).find("found in none"), std::string::npos) << ttext_error();
        return;
    }
    ASSERT_EQ(rc, 0) << present << " is found: " << ttext_error();
    // The width has to be measured first, because loading the same file from memory below replaces
    // the font that the search found.
    float width = ttext_width("Hall of Honor", 12, 1);
    std::vector<uint8_t> bytes = kit_read_file(present);
    ASSERT_EQ(ttext_load_memory(bytes.data(), bytes.size()), 0) << ttext_error();
    EXPECT_FLOAT_EQ(ttext_width("Hall of Honor", 12, 1), width) << "the search loaded " << present;
}

TEST_F(TTextSearch, LoadsOnce)
{
    put_fonts(4);
    ASSERT_EQ(ttext_init(base.c_str()), 0) << ttext_error();
    expect_place(4);
    // Place 1 comes before place 4, so a second search would change the width from 24 to 21.
    put_fonts(1);
    EXPECT_EQ(ttext_init(base.c_str()), 0) << "a second call succeeds";
    expect_place(4);
}

TEST_F(TTextSearch, PathsThatDoNotFitAreNotTried)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows paths of this length need long-path support";
#else
    // A program folder of 1,000 characters, so "<base>assets/fonts/LiberationSans-Bold.ttf" passes 1,023; a
    // font waits at that path cut to 1,023 characters ("...assets/fonts/Libera"), which must not be tried.
    std::string deep = base;
    // Each round adds 201 characters as long as the result stays within 1,000, and the line after
    // the loop fills up the rest. A base of 40 grows to 844 in four rounds, then 155 letters and a
    // slash make 1,000.
    while (deep.size() + 201 <= 1000) {
        deep += std::string(200, 'd') + "/";
    }
    deep += std::string(1000 - deep.size() - 1, 'e') + "/";
    // The folder's 1,000 characters and the 36 of the font's path make 1,036, so the cut below
    // drops the last 13.
    std::string full = deep + PLACES[0];
    std::string cut = full.substr(0, 1023);
    // An advance of 99 cannot be taken for that of a numbered place, so a search that tried the
    // cut path would show it.
    ASSERT_TRUE(kit_write_file(cut, font_with_advance(99))) << "a font at the cut path";
    put_fonts(4);
    EXPECT_EQ(ttext_init(deep.c_str()), 0) << ttext_error();
    expect_place(4);
#endif
}

} // namespace
