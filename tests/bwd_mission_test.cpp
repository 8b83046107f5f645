// Tests of the mission loader over synthetic archives and loose files in the data roots.
//
// The loader adds the data roots from the environment once per process, so one
// process serves one layout of roots, chosen by BWD_TEST_ROOTS:
//   install (default)  the loose files in KZ7_INSTALL_DIR;
//   disc               in the data folder of a disc copy (KZ7_CD_DIR, KZ7_CD_DATA),
//                      with extra files in the install folder and the copy's root;
//   iso                in the data folder of an ISO image (KZ7_CD_IMAGE), extra
//                      files at the image's root and in the install folder;
//   none               no roots: every loose file is missing.
// tests/bwd.cmake runs the program once per layout.
#include "bwd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_iso.h"
#include "kit_prj.h"
#include "prj.h"

namespace
{

// Selects both the layout that is built and the results the tests expect from it. It is written
// once, before any test runs, and only read afterwards.
std::string g_case = "install";
// Root of the temporary tree behind the data roots. It has to outlive every test, because the
// loader goes on reading loose files from it.
std::string g_tmp;
// Becomes true only after the whole layout has been built. Until then each test skips itself and
// gives the reason below, so a missing tool does not look like a loader failure.
bool g_ready = false;
std::string g_skip_reason;

// The loose files every layout offers (none excepted), in its data folder.
std::map<std::string, std::vector<uint8_t>> loose_corpus()
{
    std::map<std::string, std::vector<uint8_t>> c;
    // The x coordinate 10 and the text are unlike those in the archives below, so the order of
    // navs and texts shows where this file was loaded.
    c["LOOSE1.BWD"] = kit_bwd()
                          .chunk("NAVP", kit_bwd_navp(10, 20, 30, 0, 5, "LOOSE NAV"))
                          .chunk("ORDR", kit_bwd_ordr("loose one"))
                          .file();
    // These two files include each other, and the second also includes itself, so a loader that
    // did not remember names would never finish.
    c["CYCLEA.BWD"] = kit_bwd().chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "CYCLEB")).file();
    c["CYCLEB.BWD"] = kit_bwd()
                          .chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "CYCLEA"))
                          .chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "CYCLEB"))
                          .file();
    c["BROKEN.BWD"] = kit_bwd().chunk("ORDR", kit_bwd_ordr("x")).file(1);
    // Present but zero bytes long. The loader must treat it as a damaged file, which is an error,
    // and not as a missing one, which is only noted.
    c["EMPTY.BWD"] = {};
    c["BADINCL.BWD"] = kit_bwd().chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "")).file();
    // The archives below hold a record of the same name with another text, so the text that comes
    // back shows which copy was loaded.
    c["ALSOARC.BWD"] = kit_bwd().chunk("ORDR", kit_bwd_ordr("loose copy")).file();
    c["LMISSION.BWD"] = kit_bwd()
                            .chunk("MUSI", kit_bwd_musi("track11"))
                            .chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "LOOSE1"))
                            .file();
    return c;
}

std::vector<uint8_t> ordr_file(const std::string &text)
{
    // Holds a single text and no includes. Most tests use that text as a mark of the place the
    // file was read from.
    return kit_bwd().chunk("ORDR", kit_bwd_ordr(text)).file();
}

void write_corpus(const std::string &dir)
{
    for (const auto &f : loose_corpus()) {
        kit_write_file(dir + "/" + f.first, f.second);
    }
    // Stored in lower case: found by a case-insensitive lookup.
    kit_write_file(dir + "/lower.bwd", ordr_file("lower case"));
}

// A gtest environment is set up before the first test, which is needed because the loader reads
// the root variables once per process: changing them later would have no effect. gtest takes
// ownership of the registered object and deletes it, so nothing here does.
class roots_env : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        const char *c = std::getenv("BWD_TEST_ROOTS");
        if (c && *c) {
            g_case = c;
        }
        g_tmp = kit_tmpdir(("roots-" + g_case).c_str());
        // Clears values inherited from the shell first; otherwise a developer's own installation
        // could supply files and change the results, above all in the layout without roots.
        for (const char *v : {"KZ7_INSTALL_DIR", "KZ7_CD_DIR", "KZ7_CD_IMAGE", "KZ7_CD_DATA"}) {
            kit_unsetenv(v);
        }
        std::string install = g_tmp + "/install";
        kit_mkdirs(install);
        // The install folder was created for every layout, but the loader learns of it only where
        // its variable is set, so the layout "none" really has no root.
        if (g_case == "install") {
            write_corpus(install);
            kit_setenv("KZ7_INSTALL_DIR", install.c_str());
        } else if (g_case == "disc" || g_case == "iso") {
            std::string disc = g_tmp + "/disc";
            write_corpus(disc + "/VKR");
            // PRIO lies both here and in the install folder with different texts, which reveals
            // the root that is searched first. DROOT lies only at the top of the disc, outside the
            // data folder.
            kit_write_file(disc + "/VKR/PRIO.BWD", ordr_file("from the disc"));
            kit_write_file(disc + "/DROOT.BWD", ordr_file("disc root"));
            kit_write_file(install + "/PRIO.BWD", ordr_file("from the install folder"));
            kit_setenv("KZ7_INSTALL_DIR", install.c_str());
            // Names the data folder relative to the top of the disc, so the same value serves the
            // directory copy and the image.
            kit_setenv("KZ7_CD_DATA", "VKR");
            if (g_case == "disc") {
                kit_setenv("KZ7_CD_DIR", disc.c_str());
            } else {
                // Returning here leaves g_ready false, so the tests are skipped on machines that
                // cannot build an image.
                if (!kit_have_tool("xorriso")) {
                    g_skip_reason = "xorriso is not available";
                    return;
                }
                std::string image = g_tmp + "/disc.iso";
                if (!kit_iso_make(disc, image)) {
                    g_skip_reason = "xorriso failed";
                    return;
                }
                // Removes the tree the image was made from, so a file that is found must have been
                // read out of the image.
                kit_rmtree(disc);
                kit_setenv("KZ7_CD_IMAGE", image.c_str());
            }
        } else if (g_case != "none") {
            // A misspelt layout skips the tests with a message instead of running them without
            // roots under the wrong expectations.
            g_skip_reason = "unknown BWD_TEST_ROOTS " + g_case;
            return;
        }
        g_ready = true;
    }
    void TearDown() override { kit_rmtree(g_tmp); }
};

::testing::Environment *const g_roots_env = ::testing::AddGlobalTestEnvironment(new roots_env);

// True for install, disc and iso alike, because each offers the same loose corpus. Only the tests
// on root order have to tell the three apart.
bool have_roots()
{
    return g_case != "none";
}

// Gives each test its own directory, archive and mission record. The record starts zeroed and the
// archive null because TearDown also runs for a test that SetUp has skipped, before anything was
// opened or loaded.
struct mission_test : ::testing::Test {
    std::string dir;
    prj_archive *archive = nullptr;
    bwd_mission m{};

    void SetUp() override
    {
        if (!g_ready) {
            GTEST_SKIP() << g_skip_reason;
        }
        dir = kit_tmpdir();
    }
    void TearDown() override
    {
        // The record owns file buffers that its chunks point into, so it is released through the
        // library and not field by field. Tests that free it themselves leave it zeroed, and a
        // second free is harmless.
        bwd_mission_free(&m);
        prj_close(archive);
        // The name is empty when SetUp skipped before creating the directory, and then there is
        // nothing to remove.
        if (!dir.empty()) {
            kit_rmtree(dir);
        }
    }
    // Writes an archive with one "BWD" type holding records (and any other
    // types) and opens it.
    void open_archive(const std::vector<kit_prj_record> &records, const std::vector<kit_prj_type> &more = {})
    {
        kit_prj_archive a;
        a.types.push_back(kit_prj_type{"BWD", records});
        for (const kit_prj_type &t : more) {
            a.types.push_back(t);
        }
        std::string path = dir + "/KZ7.PRJ";
        ASSERT_TRUE(kit_prj_write(path, a));
        // Starts as an empty string, so the failure message below can print it even if the library
        // writes nothing there.
        char err[PRJ_ERRLEN] = "";
        archive = prj_open(path.c_str(), err, sizeof err);
        ASSERT_NE(archive, nullptr) << err;
    }
    // Keeps the loading order, since several tests check that order and not only which files were
    // loaded.
    std::vector<std::string> file_names() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < m.nfiles; i++) {
            out.push_back(m.files[i].name);
        }
        return out;
    }
    std::vector<std::string> missing_names() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < m.nmissing; i++) {
            out.push_back(m.missing[i]);
        }
        return out;
    }
    // Returns the texts of all files for a null suffix, or only of those whose name ends with it.
    // The library's string belongs to the caller, so it is copied and freed here. A null result
    // becomes "(null)" and so cannot be mistaken for an empty text.
    std::string text(const char *suffix = nullptr) const
    {
        char *t = bwd_mission_text(&m, suffix);
        std::string s = t ? t : "(null)";
        std::free(t);
        return s;
    }
};

// Compares the whole record, so a count or pointer left over from a failed load is noticed even if
// no accessor would read it.
bool zeroed(const bwd_mission &m)
{
    bwd_mission z{};
    return std::memcmp(&m, &z, sizeof m) == 0;
}

} // namespace

// One include tree checks several rules that depend on loading order. MISSION includes PART1,
// PART2 and LOOSE1, and PART1 includes PART3. Breadth first means PART3 comes after LOOSE1; depth
// first would put it right after PART1.
TEST_F(mission_test, BreadthFirstIncludesMusicClimateAndNavs)
{
    std::vector<uint8_t> mission = kit_bwd()
                                       .chunk("NAVP", kit_bwd_navp(1, 0, 0, 0x5A0000, 100, "START"))
                                       .chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "part1"))
                                       .chunk("INCL", kit_bwd_incl(31, "PART2"))
                                       .chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "LOOSE1"))
                                       .chunk("MUSI", kit_bwd_musi("trackX"))
                                       .chunk("MUSI", kit_bwd_musi("track0"))
                                       .chunk("CLIM", kit_bwd_clim(-12))
                                       .chunk("NAVP", kit_bytes().zeros(20)) // too short: not counted
                                       .chunk("NAVP", kit_bwd_navp(2, 0, 0, 0, 200, ""))
                                       .chunk("ORDR", kit_bwd_ordr("Go north."))
                                       .file();
    // Loaded second, so its track 7 is the first usable one: "trackX" has no number and "track0"
    // is zero. Its CLIM chunk of 4 + 1 = 5 bytes is too short to replace the -12 from the mission.
    std::vector<uint8_t> part1 = kit_bwd()
                                     .chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "PART3"))
                                     .chunk("MUSI", kit_bwd_musi("TRACK07"))
                                     .chunk("NAVP", kit_bwd_navp(3, 0, 0, 0, 0, "P1"))
                                     .chunk("CLIM", kit_bytes().u32(0).u8(9)) // 5 bytes: ignored
                                     .file();
    // The two rules point in opposite directions: the first usable track wins, so 9 comes too
    // late, while the last valid CLIM wins, so 300 replaces -12. The text without a terminator has
    // to be bounded by the size of its chunk.
    std::vector<uint8_t> part2 = kit_bwd()
                                     .chunk("MUSI", kit_bwd_musi("track9")) // a track is set already
                                     .chunk("CLIM", kit_bwd_clim(300))
                                     .chunk("ORDR", kit_bytes().str("no terminator"))
                                     .file();
    std::vector<uint8_t> part3 = kit_bwd().chunk("NAVP", kit_bwd_navp(4, 0, 0, 0, 0, "P3")).file();
    open_archive({kit_prj_rec(5, "MISSION", mission, ".BWD"), kit_prj_rec(6, "PART1", part1, ".BWD"),
                  kit_prj_rec(31, "PART2", part2, ".BWD"), kit_prj_rec(8, "PART3", part3, ".BWD")});

    ASSERT_EQ(bwd_mission_load(archive, "mission", &m), 0);
    if (have_roots()) {
        EXPECT_EQ(file_names(), (std::vector<std::string>{"MISSION", "PART1", "PART2", "LOOSE1", "PART3"}))
            << "files in breadth-first order, names in upper case";
        EXPECT_EQ(m.nmissing, 0);
        EXPECT_EQ(m.files[3].loose, 1) << "id 0xFFFE marks a loose file";
    } else {
        EXPECT_EQ(file_names(), (std::vector<std::string>{"MISSION", "PART1", "PART2", "PART3"}));
        EXPECT_EQ(missing_names(), std::vector<std::string>{"LOOSE1"})
            << "no roots: the loose file is missing";
    }
    EXPECT_EQ(m.files[0].loose, 0);
    // Counts the chunks as stored, so the NAVP that is too short to decode is still among the 10.
    EXPECT_EQ(m.files[0].nchunks, 10);
    EXPECT_EQ(m.files[0].size, mission.size());
    // Chunks borrow from the buffer of their file and hold no copies, so they are valid only until
    // the mission is freed.
    EXPECT_EQ(m.files[0].chunks[0].data, m.files[0].buf + 20) << "chunks point into the file's own buffer";
    EXPECT_STREQ(m.files[0].chunks[0].tag, "NAVP");
    EXPECT_EQ(m.music_track, 7) << "the first MUSI naming a non-zero track, in loading order";
    EXPECT_EQ(m.clim, 300) << "the last CLIM longer than 5 bytes";

    // The x coordinates serve as labels: 1 and 2 come from MISSION, 3 from PART1, 10 from LOOSE1
    // and 4 from PART3, which again shows the breadth-first order.
    std::vector<int32_t> xs;
    for (int i = 0; i < m.nnavs; i++) {
        xs.push_back(m.navs[i].coord[0]);
    }
    std::vector<int32_t> want =
        have_roots() ? std::vector<int32_t>{1, 2, 3, 10, 4} : std::vector<int32_t>{1, 2, 3, 4};
    EXPECT_EQ(xs, want) << "every decodable NAVP of every file, in loading order";
    // The stored 0x5A0000 is a 16.16 number: 0x5A is 90 and the fraction is 0.
    EXPECT_FLOAT_EQ(m.navs[0].value, 90.0f);
    EXPECT_STREQ(m.navs[0].name, "START");
    EXPECT_EQ(m.navs[1].radius, 200u) << "the short NAVP's entry is reused by the next";

    std::string all = have_roots() ? "Go north.\nno terminator\nloose one\n" : "Go north.\nno terminator\n";
    EXPECT_EQ(text(), all) << "every ORDR text, each with a newline";
    EXPECT_EQ(text("sion"), "Go north.\n") << "only files whose name ends with the suffix, ignoring case";
    EXPECT_EQ(text("T2"), "no terminator\n");
    EXPECT_EQ(text("NOPE"), "");

    if (have_roots()) {
        prj_record r;
        // Loading changes the archive itself: the reader for loose files stays installed after the
        // call, so a later read by name finds LOOSE1 although the archive has no such record. The
        // id 0xFFFF marks a result that has no archive id.
        EXPECT_EQ(prj_read_named(archive, "BWD", "LOOSE1", &r), 0) << "the loader installs the loose reader";
        EXPECT_EQ(r.id, 0xFFFF);
        prj_record_free(&r);
    }

    bwd_mission_free(&m);
    EXPECT_TRUE(zeroed(m)) << "free zeroes the record";
    EXPECT_EQ(bwd_mission_free(&m), 0) << "freeing twice is harmless";
    EXPECT_EQ(bwd_mission_free(nullptr), 0);
    EXPECT_EQ(text(), "") << "no files give an empty text";
}

// A file is identified by its name without regard to case, not by id or origin, and it is entered
// when first loaded. M1 and M2 include the same two copies of ALSOARC in opposite order to show
// that the first one found decides.
TEST_F(mission_test, EachFileLoadsOnceFromItsFirstInclusion)
{
    std::vector<uint8_t> first_lookup = kit_bwd()
                                            .chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "M1")) // itself
                                            .chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "ALSOARC"))
                                            .chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "alsoarc"))
                                            .chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "BACK"))
                                            .chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "CYCLEA"))
                                            .file();
    std::vector<uint8_t> first_loose = kit_bwd()
                                           .chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "ALSOARC"))
                                           .chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "ALSOARC"))
                                           .file();
    // BACK includes the mission again: a cycle through the archive.
    std::vector<uint8_t> back = kit_bwd().chunk("INCL", kit_bwd_incl(3, "M1")).file();
    open_archive({kit_prj_rec(3, "M1", first_lookup, ".BWD"), kit_prj_rec(4, "M2", first_loose, ".BWD"),
                  kit_prj_rec(9, "ALSOARC", ordr_file("archive copy"), ".BWD"),
                  kit_prj_rec(10, "BACK", back, ".BWD")});

    ASSERT_EQ(bwd_mission_load(archive, "M1", &m), 0);
    std::vector<std::string> want = {"M1", "ALSOARC", "BACK"};
    if (have_roots()) {
        // CYCLEA pulls in CYCLEB one level later, so it comes last; the includes back to CYCLEA
        // and to itself add nothing.
        want.insert(want.end(), {"CYCLEA", "CYCLEB"});
    }
    EXPECT_EQ(file_names(), want) << "self-includes and cycles load nothing twice";
    EXPECT_EQ(m.files[1].loose, 0) << "the first inclusion (0xFFFF, from the archive) wins";
    EXPECT_EQ(text("ALSOARC"), "archive copy\n");
    // Frees before the record is used again, because a load treats it as plain output: the failure
    // tests below pass one filled with 0x5A, whose pointers could not be freed.
    bwd_mission_free(&m);

    ASSERT_EQ(bwd_mission_load(archive, "M2", &m), 0);
    if (have_roots()) {
        EXPECT_EQ(file_names(), (std::vector<std::string>{"M2", "ALSOARC"}));
        EXPECT_EQ(m.files[1].loose, 1) << "the first inclusion (0xFFFE, the loose file) wins";
        EXPECT_EQ(text("ALSOARC"), "loose copy\n");
    } else {
        // Without roots the name appears in both lists. A failed loose include does not mark the
        // file as loaded, so the second include may still fetch it from the archive.
        EXPECT_EQ(file_names(), (std::vector<std::string>{"M2", "ALSOARC"}))
            << "a missing loose file is noted and the archive record of the second inclusion loads";
        EXPECT_EQ(missing_names(), std::vector<std::string>{"ALSOARC"});
    }
}

// Nineteen includes name 18 different files, since ABSENT and absent are the same. The list holds
// 16, so after the first four names there is room for GONE0 to GONE11, and GONE12 and GONE13 are
// dropped without an error.
TEST_F(mission_test, MissingFilesAreNotedOnce)
{
    kit_bwd b;
    b.chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "ABSENT"));
    b.chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "absent")); // the same name in other letters
    b.chunk("INCL", kit_bwd_incl(0, "IDZERO"));            // id 0 is never readable
    b.chunk("INCL", kit_bwd_incl(12, "DAMAGED"));          // checksum mismatch
    b.chunk("INCL", kit_bwd_incl(200, "NOSUCHID"));
    for (int i = 0; i < 14; i++) {
        b.chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "GONE" + std::to_string(i)));
    }
    kit_prj_layout layout;
    kit_prj_archive a;
    a.types.push_back(kit_prj_type{"BWD",
                                   {kit_prj_rec(2, "MANYGONE", b.file(), ".BWD"),
                                    kit_prj_rec(12, "DAMAGED", ordr_file("bad"), ".BWD")}});
    // Built in memory and not through open_archive, because the damage has to be done between
    // building the bytes and writing them.
    std::vector<uint8_t> bytes = kit_prj_build(a, &layout);
    // Changes a payload byte of the second record, DAMAGED, and leaves the mission's own record
    // readable. The record is still listed but fails its checksum, and the loader then notes it as
    // missing instead of failing.
    kit_prj_damage(bytes, layout, KIT_PRJ_PAYLOAD_BYTE, 0, 1, 14);
    ASSERT_TRUE(kit_write_file(dir + "/KZ7.PRJ", bytes));
    char err[PRJ_ERRLEN] = "";
    archive = prj_open((dir + "/KZ7.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(archive, nullptr) << err;

    ASSERT_EQ(bwd_mission_load(archive, "MANYGONE", &m), 0) << "missing includes are not an error";
    std::vector<std::string> want = {"ABSENT", "IDZERO", "DAMAGED", "NOSUCHID"};
    for (int i = 0; i < 12; i++) {
        want.push_back("GONE" + std::to_string(i));
    }
    EXPECT_EQ(missing_names(), want) << "sixteen names at most, each once, the first ones kept";
    EXPECT_EQ(m.nfiles, 1);
}

// Separates errors from files that are merely missing. A file that is found but malformed, or an
// id that leads to a record with another name, fails the whole mission, even when it lies below a
// root file that was already loaded.
TEST_F(mission_test, HardFailuresZeroTheRecord)
{
    std::vector<uint8_t> ok = ordr_file("fine");
    // The four stray bytes after a valid chunk are what makes this container invalid; the chunk
    // before them is fine.
    std::vector<uint8_t> bad_container = kit_bwd().chunk("ORDR", kit_bwd_ordr("x")).raw({1, 2, 3, 4}).file();
    open_archive(
        {kit_prj_rec(1, "OK", ok, ".BWD"), kit_prj_rec(2, "BADROOT", bad_container, ".BWD"),
         kit_prj_rec(3, "WRONGID", kit_bwd().chunk("INCL", kit_bwd_incl(1, "OTHER")).file(), ".BWD"),
         kit_prj_rec(4, "BADINCL", kit_bwd().chunk("INCL", kit_bytes().u16(1)).file(), ".BWD"),
         kit_prj_rec(5, "DEEPBAD", kit_bwd().chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "BADROOT")).file(),
                     ".BWD"),
         kit_prj_rec(6, "LOOSEBAD", kit_bwd().chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "BROKEN")).file(),
                     ".BWD"),
         kit_prj_rec(7, "LOOSEMT", kit_bwd().chunk("INCL", kit_bwd_incl(BWD_ID_LOOKUP, "EMPTY")).file(),
                     ".BWD"),
         kit_prj_rec(8, "LINCL", kit_bwd().chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "BADINCL")).file(),
                     ".BWD")});
    struct {
        const char *name;
        bool needs_roots;
        const char *why;
    } cases[] = {
        {"NOWHERE", false, "the mission file is missing everywhere"},
        {"BADROOT", false, "the mission file is no container"},
        {"WRONGID", false, "an include names an archive id whose record has another name"},
        {"BADINCL", false, "a malformed INCL"},
        {"DEEPBAD", false, "an included archive file is no container"},
        {"LOOSEBAD", true, "an included loose file is no container"},
        {"LOOSEMT", true, "an included loose file is empty"},
        {"LINCL", true, "a malformed INCL in a loose file"},
    };
    for (const auto &c : cases) {
        // Without roots these loose files cannot be found. A missing include is only noted, so the
        // load would succeed and the expected -1 would be wrong.
        if (c.needs_roots && !have_roots()) {
            continue;
        }
        // Fills the record with garbage, so a load must not read or free its old contents and has
        // to clear all of it on failure. Each failed load leaves it zeroed, so nothing needs
        // freeing between the cases.
        std::memset(&m, 0x5A, sizeof m);
        EXPECT_EQ(bwd_mission_load(archive, c.name, &m), -1) << c.why;
        EXPECT_TRUE(zeroed(m)) << c.why << ": the record is zeroed";
    }
    EXPECT_EQ(bwd_mission_load(nullptr, "OK", &m), -1) << "a null archive is refused";
    EXPECT_TRUE(zeroed(m));
    EXPECT_EQ(bwd_mission_load(archive, nullptr, &m), -1) << "a null name is refused";
    EXPECT_EQ(bwd_mission_load(archive, "OK", nullptr), -1) << "a null record is refused";
    // Runs on the same archive as the failures above, so an error path that left the archive in a
    // bad state would show here.
    ASSERT_EQ(bwd_mission_load(archive, "OK", &m), 0) << "the archive stays usable after failures";
    EXPECT_EQ(text(), "fine\n");
}

// LMISSION exists under another type and, where there are roots, as a loose file. The refusal
// shows that neither stands in for the missing type, so the type is required before loose files
// are considered.
TEST_F(mission_test, ArchiveWithoutBwdType)
{
    kit_prj_archive a;
    a.types.push_back(kit_prj_type{"CEL", {kit_prj_rec(1, "LMISSION", ordr_file("not a mission"), ".BWD")}});
    ASSERT_TRUE(kit_prj_write(dir + "/KZ7.PRJ", a));
    char err[PRJ_ERRLEN] = "";
    archive = prj_open((dir + "/KZ7.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(archive, nullptr) << err;
    EXPECT_EQ(bwd_mission_load(archive, "LMISSION", &m), -1)
        << "no BWD type: no mission, not even a loose one";
    EXPECT_TRUE(zeroed(m));
}

// The archive has the BWD type but no LMISSION, which is what allows the fallback to a loose file.
// The mission then includes LOOSE1 by lookup, and that is found among the loose files in the same
// way.
TEST_F(mission_test, LooseMissionFile)
{
    open_archive({kit_prj_rec(1, "OTHER", ordr_file("other"), ".BWD")});
    int rc = bwd_mission_load(archive, "lmission", &m);
    if (!have_roots()) {
        EXPECT_EQ(rc, -1) << "without roots the loose mission file is missing";
        return;
    }
    ASSERT_EQ(rc, 0) << "a mission the archive lacks is read as a loose file";
    EXPECT_EQ(file_names(), (std::vector<std::string>{"LMISSION", "LOOSE1"}));
    // The flag records how a file was asked for and not where it came from: only an include with
    // the id 0xFFFE sets it.
    EXPECT_EQ(m.files[0].loose, 0) << "a loose file found by lookup is not marked loose";
    EXPECT_EQ(m.music_track, 11);
    ASSERT_EQ(m.nnavs, 1);
    EXPECT_STREQ(m.navs[0].name, "LOOSE NAV");
    bwd_mission_free(&m);

    // The request is in upper case while the file on disk is lower.bwd, so the match cannot depend
    // on the file system ignoring case.
    ASSERT_EQ(bwd_mission_load(archive, "LOWER", &m), 0) << "loose names are matched ignoring case";
    EXPECT_EQ(text(), "lower case\n");
}

// Each of the three includes is found in a different place: PRIO in the install folder, DROOT at
// the top of the disc and LOOSE1 in its data folder. PRIO also lies in the data folder, so its
// text shows which root is searched first.
TEST_F(mission_test, RootOrder)
{
    if (g_case != "disc" && g_case != "iso") {
        GTEST_SKIP() << "needs a disc copy or an image behind the install folder";
    }
    std::vector<uint8_t> mission = kit_bwd()
                                       .chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "PRIO"))
                                       .chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "DROOT"))
                                       .chunk("INCL", kit_bwd_incl(BWD_ID_LOOSE, "LOOSE1"))
                                       .file();
    open_archive({kit_prj_rec(1, "ROOTS", mission, ".BWD")});
    ASSERT_EQ(bwd_mission_load(archive, "ROOTS", &m), 0);
    EXPECT_EQ(m.nmissing, 0) << "files in the data folder and at the disc's root are found";
    EXPECT_EQ(text("PRIO"), "from the install folder\n") << "the install folder comes before the disc";
    EXPECT_EQ(text("DROOT"), "disc root\n");
    EXPECT_EQ(text("LOOSE1"), "loose one\n");
}
