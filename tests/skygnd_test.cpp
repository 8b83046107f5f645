// Tests of the sky and ground parameter files: SKYGND.PAR and the tiling file.
#include "skygnd.h"

#include "kit_fs.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Holds every field the reader knows, on one line with its own line end, so a test can put other
// lines in front of it.
const char *FULL = "mission=M1A2 globalintensity=7 tile_ground=256 grounddelta=1.5 ground_max=1000 shadowtable=3 "
                   "gclip=1,2,3 amb=10,20,30 wa=40,50,60,P,0.5,0.25,-1 wb=70,80,90,D,1,2,3 fog=100,110,120 "
                   "density=0.5,0.75,800 sky=130,140,150 skyAnim=362,-181\n";

// Gives each test a new temporary folder. GoogleTest builds a fresh fixture for each test and runs
// TearDown after a failed ASSERT too, so no file passes from one test to the next.
struct SkyGnd : ::testing::Test {
    std::string dir;
    void SetUp() override { dir = kit_tmpdir(); }
    void TearDown() override { kit_rmtree(dir); }
    // Returns the full path for the lookup. Writing the same name again within a test must replace
    // the old text, which the loop over short lines relies on.
    std::string file(const char *name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(kit_write_file(path, text)) << "wrote " << path;
        return path;
    }
};

TEST_F(SkyGnd, FullLineFillsEveryMember)
{
    // The comment line and another mission's line come first, so the lookup has to pass over both;
    // stopping at OTHR would give intensity 1 instead of 7.
    std::string path = file("SKYGND.PAR", std::string("# lights per mission\nmission=OTHR globalintensity=1\n") + FULL);
    skygnd_params p;
    ASSERT_EQ(skygnd_qv_lookup(path.c_str(), "M1A2", &p), 0) << "the mission's line is found";
    EXPECT_EQ(p.found, 1) << "found";
    EXPECT_EQ(p.intensity, 7) << "intensity";
    EXPECT_FLOAT_EQ(p.ground_tile, 2.0f) << "tile_ground / 128";
    EXPECT_FLOAT_EQ(p.ground_max, 2000.0f) << "ground_max x 2";
    EXPECT_FLOAT_EQ(p.ground_delta, 1.5f) << "grounddelta";
    EXPECT_EQ(p.shadow_table, 3) << "shadowtable";
    EXPECT_FLOAT_EQ(p.gclip[2], 3.0f) << "gclip";
    EXPECT_EQ(p.amb[0], 10) << "amb";
    EXPECT_EQ(p.amb[2], 30) << "amb";
    EXPECT_EQ(p.light_a[1], 50) << "wa colour";
    EXPECT_EQ(p.kind_a, SKYGND_POINT) << "wa kind P";
    EXPECT_FLOAT_EQ(p.vec_a[2], -1.0f) << "wa vector";
    EXPECT_EQ(p.light_b[2], 90) << "wb colour";
    EXPECT_EQ(p.kind_b, SKYGND_DIRECTIONAL) << "wb kind D";
    EXPECT_FLOAT_EQ(p.vec_b[0], 1.0f) << "wb vector";
    EXPECT_EQ(p.fog[1], 110) << "fog";
    EXPECT_FLOAT_EQ(p.density[0], 0.5f) << "density as read";
    EXPECT_FLOAT_EQ(p.density[1], 0.75f) << "density as read";
    EXPECT_FLOAT_EQ(p.density[2], 8000.0f) << "the third density x 10";
    EXPECT_EQ(p.sky[0], 130) << "sky";
    EXPECT_FLOAT_EQ(p.sky_rate[0], 2.0f) << "skyAnim / 181";
    EXPECT_FLOAT_EQ(p.sky_rate[1], -1.0f) << "skyAnim / 181";
}

TEST_F(SkyGnd, ShortLinesKeepTheDefaultsTheyDoNotReach)
{
    // Each line ends or breaks off at a different field. The third has no shadowtable, so reading
    // stops after ground_max and its gclip is not reached. Worked values: 512 / 128 = 4 for the
    // tiling and 50 x 2 = 100 for ground_max.
    struct {
        const char *line;
        float ground_tile, ground_max;
        int intensity;
    } cases[] = {
        {"mission=ABCD\n", 39.0625f, 320000.0f, 0},                              // 1 field
        {"mission=ABCD globalintensity=4 tile_ground=512\n", 4.0f, 320000.0f, 4}, // 3 fields
        {"mission=ABCD globalintensity=4 tile_ground=512 grounddelta=2 ground_max=50 gclip=1\n", 4.0f, 100.0f, 4},
    };
    for (auto &c : cases) {
        std::string path = file("SKYGND.PAR", c.line);
        // Declared inside the loop so that nothing from the previous case can pass for a default.
        skygnd_params p;
        ASSERT_EQ(skygnd_qv_lookup(path.c_str(), "ABCD", &p), 0) << c.line;
        EXPECT_EQ(p.found, 1) << c.line;
        EXPECT_EQ(p.intensity, c.intensity) << c.line;
        EXPECT_FLOAT_EQ(p.ground_tile, c.ground_tile) << c.line;
        EXPECT_FLOAT_EQ(p.ground_max, c.ground_max) << c.line;
        EXPECT_EQ(p.shadow_table, 0) << c.line << ": fields after the stop are 0";
        // Only the third line gets as far as grounddelta, and its ground_max of 100 tells it apart
        // from the others.
        EXPECT_FLOAT_EQ(p.ground_delta, c.ground_max == 100.0f ? 2.0f : 0.0f) << c.line;
        EXPECT_EQ(p.amb[0], 0) << c.line;
        EXPECT_FLOAT_EQ(p.density[2], 0.0f) << c.line;
        EXPECT_FLOAT_EQ(p.sky_rate[0], 0.0f) << c.line;
    }
}

TEST_F(SkyGnd, MissionCodesCaseCommentsAndLightKinds)
{
    // The KP01 line spells out all the fields before wa and wb because a missing one would stop
    // the reading before the light kinds.
    std::string text = "#mission=CMNT globalintensity=9\n"
                       "mission=low1 globalintensity=3 # the rest is a comment: tile_ground=999\n"
                       "mission=kp01 globalintensity=1 tile_ground=1 grounddelta=1 ground_max=1 shadowtable=1 "
                       "gclip=1,1,1 amb=1,1,1 wa=1,1,1,p,1,1,1 wb=1,1,1,P,1,1,1\n";
    std::string path = file("SKYGND.PAR", text);
    skygnd_params p;
    EXPECT_EQ(skygnd_qv_lookup(path.c_str(), "CMNT", &p), -1) << "a commented line does not match";
    EXPECT_EQ(p.found, 0) << "not found";
    // A failed lookup still fills the record, so a caller can use it without looking at the
    // result.
    EXPECT_FLOAT_EQ(p.ground_tile, 39.0625f) << "defaults when not found";
    ASSERT_EQ(skygnd_qv_lookup(path.c_str(), "LOW1", &p), 0) << "lower case in the file matches upper case";
    EXPECT_EQ(p.intensity, 3) << "intensity";
    EXPECT_FLOAT_EQ(p.ground_tile, 39.0625f) << "the comment is cut off";
    // The argument is cut to Low1 and compared without regard to case, so it finds the low1 line.
    ASSERT_EQ(skygnd_qv_lookup(path.c_str(), "Low1Mission", &p), 0) << "the first four characters decide";
    ASSERT_EQ(skygnd_qv_lookup(path.c_str(), "KP01", &p), 0) << "the kinds line";
    EXPECT_EQ(p.kind_a, SKYGND_DIRECTIONAL) << "a lower-case p is not a point light";
    EXPECT_EQ(p.kind_b, SKYGND_POINT) << "P is a point light";
    EXPECT_EQ(skygnd_qv_lookup(path.c_str(), "LOW", &p), -1) << "a shorter code is another mission";
}

TEST_F(SkyGnd, MissingFilesAndLinesTooLongForTheBuffer)
{
    skygnd_params p;
    // A stale value that the lookup has to clear even when there is no path to open.
    p.found = 5;
    EXPECT_EQ(skygnd_qv_lookup(nullptr, "ABCD", &p), -1) << "null path";
    EXPECT_EQ(p.found, 0) << "defaults for a null path";
    EXPECT_FLOAT_EQ(p.ground_max, 320000.0f) << "defaults for a null path";
    EXPECT_EQ(skygnd_qv_lookup((dir + "/none.par").c_str(), "ABCD", &p), -1) << "missing file";

    // The tail of an over-long line must not be read as a line of its own.
    std::string tail = "mission=LONG globalintensity=9";
    // The x and 1,022 spaces make 1,023 characters, so a reader that takes that many at a time
    // would start its next read exactly at the tail and find a believable LONG line.
    std::string longline = "x" + std::string(1023 - 1, ' ') + tail + "\n";
    // The text before the padding has 30 characters, so the line is exactly 1,023 long without its
    // line end. It follows the over-long line and so also shows that reading resumes at the right
    // place.
    std::string fits = "mission=FITS globalintensity=2" + std::string(1023 - 30, ' ') + "\n";
    std::string path = file("SKYGND.PAR", longline + fits + "mission=LAST globalintensity=6");
    EXPECT_EQ(skygnd_qv_lookup(path.c_str(), "LONG", &p), -1) << "an over-long line is skipped whole";
    ASSERT_EQ(skygnd_qv_lookup(path.c_str(), "FITS", &p), 0) << "a line of 1,023 characters fits";
    EXPECT_EQ(p.intensity, 2) << "intensity of the fitting line";
    ASSERT_EQ(skygnd_qv_lookup(path.c_str(), "LAST", &p), 0) << "a last line without a line end";
    EXPECT_EQ(p.intensity, 6) << "intensity of the last line";
}

TEST_F(SkyGnd, TilingFile)
{
    // One record serves all the lookups below. A lookup writes only the keys its line has, so
    // values carry over from one call to the next and the order of the checks matters.
    skygnd_tiles t;
    skygnd_defaults(&t);
    EXPECT_FLOAT_EQ(t.tile_sky, 4.0f) << "default sky tiling";
    EXPECT_FLOAT_EQ(t.tile_ground, 20000.0f) << "default ground tiling";
    EXPECT_FLOAT_EQ(t.anim_rate, 0.0001f) << "default sky rate";

    // With 300 filler characters the line outgrows the reader's buffer. Its tail names TAIL with
    // 77, while the real TAIL line says 11, so the value shows which of them was read.
    std::string over = "mission=OVER tile_sky=99 " + std::string(300, 'z') + " mission=TAIL tile_sky=77\n";
    std::string text = "#mission=HASH tile_sky=2.5\n"
                       "mission=m1a2 anim_rate=0.5 tile_ground=300\n"
                       "mission=M1A2 tile_sky=8\n" +
                       over + "mission=TAIL tile_sky=11\n";
    std::string path = file("TILES.TXT", text);
    ASSERT_EQ(skygnd_lookup(path.c_str(), "HASH", &t), 0) << "a hash sign is no comment in the tiling file";
    EXPECT_FLOAT_EQ(t.tile_sky, 2.5f) << "tile_sky";
    EXPECT_FLOAT_EQ(t.tile_ground, 20000.0f) << "a key the line lacks keeps its value";
    ASSERT_EQ(skygnd_lookup(path.c_str(), "M1A2", &t), 0) << "lower case in the file matches";
    EXPECT_FLOAT_EQ(t.anim_rate, 0.5f) << "anim_rate of the first matching line";
    EXPECT_FLOAT_EQ(t.tile_ground, 300.0f) << "tile_ground of the first matching line";
    // The 2.5 is left over from the HASH lookup; reading the second M1A2 line would have made it
    // 8.
    EXPECT_FLOAT_EQ(t.tile_sky, 2.5f) << "the second M1A2 line is not read";
    ASSERT_EQ(skygnd_lookup(path.c_str(), "TAIL", &t), 0) << "the real TAIL line";
    EXPECT_FLOAT_EQ(t.tile_sky, 11.0f) << "the tail of the over-long line is not a line";
    EXPECT_EQ(skygnd_lookup(path.c_str(), "OVER", &t), -1) << "the over-long line is skipped";

    // Puts the defaults back so that the last check can tell whether a failed lookup wrote
    // anything. Unlike skygnd_qv_lookup, this one leaves the record alone on failure.
    skygnd_defaults(&t);
    EXPECT_EQ(skygnd_lookup(path.c_str(), "NONE", &t), -1) << "no line for the mission";
    EXPECT_EQ(skygnd_lookup(nullptr, "M1A2", &t), -1) << "null path";
    EXPECT_EQ(skygnd_lookup((dir + "/none.txt").c_str(), "M1A2", &t), -1) << "missing file";
    EXPECT_FLOAT_EQ(t.tile_sky, 4.0f) << "the caller's values are untouched";
}

} // namespace
