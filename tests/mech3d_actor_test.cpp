// Tests of mission actors: placement in formations, sides, unit values, composition, standard loadouts.
#include "mech3d.h"

#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "kit_mission.h"
#include "kit_unit.h"
#include "bwd.h"
#include "mech3d_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace
{

// The loose group file USERSTAR.BWD under the install folder.
::testing::Environment *const g_roots = ::testing::AddGlobalTestEnvironment(new mech3d_loose_roots(
    "mech3d_actor_roots", [] {
        // The callback supplies the file as bytes. Its single unit is in table 0 and uses a
        // chassis the fixture archive holds, so it can spawn beside the units of the second
        // mission. The environment object belongs to gtest once registered and must not be deleted
        // here.
        kit_bwd_unit u;
        u.wave = 0;
        u.chassis_id = 1; // KUNIT is the first BWD record of the fixture archive
        u.chassis = "kunit";
        u.variant = "ka00std";
        return mech3d_files{{"USERSTAR.BWD", kit_bwd().chunk("GPS", kit_bwd_gps(u)).file()}};
    }));

// Builds the archive in memory on top of the kit's standard records. KMS2SCN1 leans on those
// records for its start point and its chassis, so they have to be added first.
kit_prj_archive fixture()
{
    kit_prj_archive a;
    kit_mission_add_standard(a);
    // A second mission: a three-slot formation turned by 45 degrees, five units of
    // table 0, two records that cannot spawn, and the loose player group.
    kit_bwd m;
    // The formation name is lower case here and upper case in the FTBL chunk below, which makes
    // the mission depend on a match that ignores case. The row also gives table 0 alliance 1, so
    // its units are hostile.
    m.chunk("STAR", kit_mission_star({{0, 1, "tri"}}));
    // The id is looked up by name, so the mission still points at the right start when the
    // standard records change their numbering. If KSTART0 were missing, start0 would stay 0.
    uint16_t start0 = 0;
    for (const kit_prj_type &t : a.types) {
        for (const kit_prj_record &r : t.records) {
            if (t.tag == "BWD" && r.name == "KSTART0") {
                start0 = r.id;
            }
        }
    }
    m.chunk("MTBL", kit_mission_mtbl(0, start0));
    // Headings are 16.16 fixed point, so 45 << 16 is 45 degrees and 1 << 16 is one degree; slot
    // positions are plain integers. The three slots differ in both position and heading, so a unit
    // on the wrong slot is noticed.
    m.chunk("FTBL",
            kit_mission_ftbl("TRI", 45 << 16, {{100, 0, 1 << 16}, {200, 0, 2 << 16}, {300, 0, 3 << 16}}));
    // Units 0 to 4 are good. Unit 5 names table 9, which this mission does not set up, and unit 6
    // names chassis 999, which cannot be found. Both have to drop out without failing the mission.
    for (int i = 0; i < 7; i++) {
        kit_bwd_unit u;
        u.wave = i == 5 ? 9 : 0;
        u.chassis_id = i == 6 ? 999 : 1;
        u.chassis = "kunit";
        u.variant = "ka00std";
        m.chunk("GPS", kit_bwd_gps(u));
    }
    // KSTART0 is a record of the archive, whereas USERSTAR is the loose file registered above.
    // That file's one unit becomes the sixth actor.
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KSTART0"));
    m.chunk("INCL", kit_bwd_incl(0xFFFE, "USERSTAR"));
    kit_prj_put(a, "BWD", "KMS2SCN1", m.file());
    return a;
}

// The fixture owns the actor array through actors and count, which build() replaces and TearDown()
// frees. Each test gets a fresh archive.
struct Actors : ::testing::Test {
    std::unique_ptr<mech3d_archive> f;
    world3d_actor *actors = nullptr;
    int count = 0;
    void SetUp() override { f = std::make_unique<mech3d_archive>(fixture()); }
    // Unsetting the variables here rather than in the test keeps a formation override from
    // reaching later tests, even when an assertion ends the test early.
    void TearDown() override
    {
        world3d_free_actors(actors, count);
        kit_unsetenv("KZ7_OF");
        kit_unsetenv("KZ7_OE");
    }
    // Frees the previous array first, so a test may build several times, but pointers or
    // references into the old actors are then dead. ASSERT_EQ only leaves this helper, not the
    // calling test, so tests check count themselves before they index actors.
    void build(const char *mission)
    {
        world3d_free_actors(actors, count);
        ASSERT_EQ(world3d_actors(f->archive, mission, &actors, &count), 0) << mission << " builds";
    }
};

// Uses EXPECT so that one failure still reports the other two axes. The origin is in whole units
// with y as the height.
void expect_origin(const world3d_actor &a, int x, int y, int z, const char *what)
{
    EXPECT_EQ(a.repr.origin[0], x) << what << ": x";
    EXPECT_EQ(a.repr.origin[1], y) << what << ": y";
    EXPECT_EQ(a.repr.origin[2], z) << what << ": z";
}

// Actors come out in table order: 0 and 1 from table 0, 2 and 3 from table 1, 4 to 6 from table 2.
// Each table finds its formation in a different way: one of the mission's own, one from FORMATNS,
// and the default offsets.
TEST_F(Actors, StandardMissionPlacesEveryTable)
{
    build("KMSNSCN1");
    ASSERT_EQ(count, 7) << "two mates, two units of table 1, three of table 2";
    // Table 0: the player took slot 0, so the mates stand on formation slots 1 and 2.
    expect_origin(actors[0], 1000, 0, -500, "first mate on the mission's kline slot");
    // Compared exactly, since a slot's heading is taken over without any rotation. Values that
    // pass through sine and cosine are compared with a tolerance further down.
    EXPECT_EQ(actors[0].repr.heading, 10.0f) << "with the slot's own heading";
    EXPECT_EQ(actors[0].leader, 0) << "the player leads table 0";
    expect_origin(actors[1], -1000, 0, -500, "second mate");
    EXPECT_EQ(actors[1].repr.heading, 20.0f) << "second slot heading";
    EXPECT_EQ(actors[0].friendly, 1) << "alliance 0 fights with the player";
    EXPECT_EQ(actors[0].camo, 3) << "STAR texture of table 0";
    EXPECT_EQ(actors[0].form_offset[0], 1000.0f) << "offset in the formation frame";
    EXPECT_EQ(actors[0].form_heading, 10.0f) << "heading in the formation frame";
    EXPECT_STREQ(actors[0].group, "KMSNSCN1") << "file of the unit record";

    // Table 1: no STAR name, so "star" from FORMATNS (heading 90) at a start heading of 90.
    expect_origin(actors[2], 10000, 50, 20000, "leader of table 1 on its start point");
    // 90 from the start point plus 90 from the formation gives 180. A follower gets its slot
    // heading instead, so the two units of this table face different ways.
    EXPECT_EQ(actors[2].repr.heading, 180.0f) << "start heading plus formation heading";
    EXPECT_EQ(actors[2].leader, 1) << "first unit of its table";
    EXPECT_EQ(actors[2].form_heading, 0.0f) << "the leader is the formation frame";
    // The start heading of 90 turns (0, -1000) into (-1000, 0), and 10000 - 1000 gives x = 9000.
    // The formation's own heading plays no part in the place.
    expect_origin(actors[3], 9000, 50, 20000, "slot (0, -1000) turned by the start heading");
    EXPECT_EQ(actors[3].repr.heading, 90.0f) << "slot heading alone";
    // The frame is the leader's, with heading 180. Turning the world offset (-1000, 0) back by 180
    // gives (1000, 0), so the value no longer depends on where or which way the group starts.
    EXPECT_NEAR(actors[3].form_offset[0], 1000.0f, 1e-3) << "(-1000, 0) turned by -180";
    EXPECT_NEAR(actors[3].form_offset[1], 0.0f, 1e-3) << "form offset z";
    EXPECT_EQ(actors[3].form_heading, -90.0f) << "90 minus the frame's 180";
    EXPECT_EQ(actors[3].friendly, 0) << "alliance 1 is hostile";
    EXPECT_EQ(actors[3].camo, 5) << "STAR texture of table 1";
    EXPECT_STREQ(actors[3].model_name, "KUNIT2") << "model by chassis id";

    // Table 2: the STAR name is unknown, so the default offsets at +2000 and -2000.
    expect_origin(actors[4], -5000, 0, 5000, "leader of table 2");
    // Default offsets alternate sides of the leader: from x = -5000, slot 1 lands on -3000 and
    // slot 2 on -7000.
    expect_origin(actors[5], -3000, 0, 5000, "slot 1 at +2000 along the heading's x");
    expect_origin(actors[6], -7000, 0, 5000, "slot 2 at -2000");
    EXPECT_EQ(actors[6].alliance, 2) << "STAR alliance";
    EXPECT_EQ(actors[6].friendly, 0) << "neutral is not friendly";
    EXPECT_EQ(actors[6].camo, 0) << "a texture of 16 or more gives camouflage 0";
}

// Looks at actor 3, the second unit of table 1, because its record fills the optional fields. It
// also has one skill of 0, which shows the fallback of 25000 beside a value that is scaled: 300 x
// 100 = 30000.
TEST_F(Actors, UnitValuesModelAndWalk)
{
    build("KMSNSCN1");
    ASSERT_EQ(count, 7) << "the standard mission's actors";
    const world3d_actor &a = actors[3];
    EXPECT_EQ(a.table, 1) << "GPS byte 4";
    EXPECT_STREQ(a.variant, "kb00std") << "variant as stored";
    EXPECT_STREQ(a.text1, "enemy") << "third string";
    EXPECT_EQ(a.ranges[0], 30000.0f) << "skill 1 x 100";
    EXPECT_EQ(a.ranges[1], 25000.0f) << "a skill of 0 gives 25000";
    EXPECT_EQ(a.skill4, 1) << "the last skill defaults to 1";
    EXPECT_EQ(a.gps_word24, 6) << "u16 at 24";
    EXPECT_EQ(a.unit_flags, 0x400) << "u16 at 26";
    EXPECT_EQ(a.gp_value, 3) << "the model's GP chunk";
    EXPECT_EQ(a.has_anim, 1) << "the walk has 3 channels";
    // The variant is stored as "kb00std" while the loadout record is KB00STD. Without the
    // upper-casing the lookup would miss and this speed would not be found.
    EXPECT_EQ(a.walk_speed, 1500.0f) << "loadout KB00STD found through the upper-cased variant";
    EXPECT_EQ(a.walk_rate, 6.0f) << "the kit's walk returns to its start: no stride, the default rate";
    EXPECT_EQ(a.repr.eye_valid, 1) << "posed at rest";
    EXPECT_EQ(a.repr.parts[0].pos[0], 9000) << "parts posed at the start place";
}

// KZ7_OF acts on table 0 and KZ7_OE on the other tables. The variables are read at each build, so
// changing one and building again is enough. KZ7_OF stays "star" for the later builds, which look
// only at a unit of table 2.
TEST_F(Actors, EnvironmentChoosesTheFormation)
{
    kit_setenv("KZ7_OF", "star");
    kit_setenv("KZ7_OE", "nope");
    build("KMSNSCN1");
    ASSERT_EQ(count, 7) << "same units";
    expect_origin(actors[0], 0, 0, -1000, "KZ7_OF names FORMATNS star for table 0");
    EXPECT_EQ(actors[0].repr.heading, 90.0f) << "star slot heading";
    expect_origin(actors[3], 9000, 50, 20000, "an unknown KZ7_OE falls back to the STAR name");
    expect_origin(actors[5], -3000, 0, 5000, "and to the default offsets where that is unknown");

    kit_setenv("KZ7_OE", "star");
    build("KMSNSCN1");
    // The start of table 2 is (-5000, 5000) and the star's slot 1 is (0, -1000), which gives
    // (-5000, 4000). This is the same unit that stood at x = -3000 under the default offsets.
    expect_origin(actors[5], -5000, 0, 4000, "KZ7_OE star now also places table 2");
    kit_setenv("KZ7_OE", "");
    build("KMSNSCN1");
    expect_origin(actors[5], -3000, 0, 5000, "an empty KZ7_OE looks up only the STAR name");
}

// Table 0 has more units than its formation has slots, so one group shows both slot places and
// default places.
TEST_F(Actors, ShortFormationSkippedRecordsAndTheLooseGroup)
{
    build("KMS2SCN1");
    ASSERT_EQ(count, 6) << "five units of table 0 and the loose player group; table 9 and chassis 999 drop";
    EXPECT_EQ(actors[0].repr.heading, 45.0f) << "the leader takes the formation heading";
    // The slots lie at 100, 200 and 300 on x and stay there: the formation's 45 degrees turn the
    // leader's heading but not the places.
    for (int u = 1; u <= 3; u++) {
        expect_origin(actors[u], 100 * u, 0, 0, "slots 1..3 of a formation matched ignoring case");
        EXPECT_EQ(actors[u].repr.heading, static_cast<float>(u)) << "each slot's own heading";
    }
    // The default offsets seen here and in the standard mission follow one pattern: odd slots go
    // to the plus side, even ones to the minus side, 2000 further out for each pair. Slot 1 is
    // +2000, slot 2 is -2000, slot 4 is -4000 and slot 5 is +6000.
    expect_origin(actors[4], -4000, 0, 0, "unit 4 beyond 3 slots takes the default offset");
    EXPECT_EQ(actors[4].repr.heading, 45.0f) << "with the leader's heading";
    // Turning (100, 0) back by 45 degrees gives x of about 70.71. The heading below follows the
    // same frame: 1 - 45 = -44.
    EXPECT_NEAR(actors[1].form_offset[0], 100.0f * std::cos(45.0f * 3.1415927f / 180.0f), 1e-3)
        << "offset turned into the 45-degree frame";
    EXPECT_EQ(actors[1].form_heading, -44.0f) << "slot heading minus the frame";
    EXPECT_EQ(actors[0].friendly, 0) << "table 0 has alliance 1 here";
    // This unit stands on slot 5, right after the five units of table 0. So the dropped unit with
    // chassis 999 used up no slot; otherwise this one would be on slot 6, on the minus side.
    ASSERT_STREQ(actors[5].group, "USERSTAR") << "the loose group comes last";
    EXPECT_EQ(actors[5].friendly, 1) << "the loose USERSTAR file is friendly whatever its alliance";
    expect_origin(actors[5], 6000, 0, 0, "slot 5 at +6000");
}

// The kit's game folder, which whole-mission tests start from: its mission
// spawns the two units of table 1, and its player record and nav files load.
TEST(ActorsKitGame, StandardGameFolderLoads)
{
    // Writes a whole game folder and opens it from disk. The checks then go from the actors to the
    // mission's chunks and the model records, all through the one open archive.
    std::string dir = kit_tmpdir("game");
    kit_game g = kit_game_standard();
    ASSERT_TRUE(kit_game_write(dir, g));
    EXPECT_EQ(kit_read_file(kit_game_install(dir) + "/KZ7DIF.CFG").size(), 8u);
    EXPECT_EQ(kit_read_file(kit_game_install(dir) + "/KZ7SND.CFG").size(), 64u);
    char err[PRJ_ERRLEN] = "";
    prj_archive *a = prj_open((kit_game_install(dir) + "/KZ7.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(a, nullptr) << err;

    world3d_actor *actors = nullptr;
    int count = 0;
    ASSERT_EQ(world3d_actors(a, "KGAMSCN1", &actors, &count), 0);
    ASSERT_EQ(count, 2) << "the player spawns nothing; two units of table 1";
    expect_origin(actors[0], 0, 0, 30000, "the leader on KSTART1");
    // Heading 180 points the local x axis the other way, so an offset of +2000 becomes -2000 in
    // the world.
    expect_origin(actors[1], -2000, 0, 30000, "slot 1 at +2000 along the local x of heading 180");
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(actors[k].table, 1);
        EXPECT_EQ(actors[k].alliance, 1) << "STAR row 1";
        EXPECT_EQ(actors[k].friendly, 0);
        EXPECT_STREQ(actors[k].model_name, "KUNIT");
        EXPECT_EQ(actors[k].walk_speed, 1500.0f) << "the loadout KA00STD is found";
        EXPECT_EQ(actors[k].unit_flags, 0x400);
    }
    EXPECT_EQ(actors[0].leader, 1);
    EXPECT_STREQ(actors[1].text1, "enemy two");
    world3d_free_actors(actors, count);

    bwd_mission m;
    // Loads the mission a second time through the lower-level reader, because the player's own
    // record makes no actor and can be seen only in the chunks. files[0] is the mission itself.
    ASSERT_EQ(bwd_mission_load(a, "KGAMSCN1", &m), 0);
    EXPECT_EQ(m.nfiles, 4) << "the mission and its three nav files";
    EXPECT_EQ(m.nnavs, 3);
    int players = 0, plnt = 0;
    for (int i = 0; i < m.files[0].nchunks; i++) {
        const bwd_chunk &c = m.files[0].chunks[i];
        bwd_gps gps;
        // The decoder returns non-zero for a chunk that is not a unit record, so the loop can hand
        // it every chunk. The order of the && matters: gps is uninitialised until the decode
        // succeeds.
        if (bwd_gps_decode(&c, &gps) == 0 && gps.player) {
            players++;
            EXPECT_STREQ(gps.chassis_file, "kunit");
            EXPECT_STREQ(gps.variant, "ka00std");
            EXPECT_EQ(gps.file_index, 0u);
        }
        if (strcmp(c.tag, "PLNT") == 0) {
            plnt++;
            EXPECT_EQ(c.len, 60u);
        }
    }
    EXPECT_EQ(players, 1) << "one player record with a chassis and a variant";
    EXPECT_EQ(plnt, 1);
    bwd_mission_free(&m);

    char loadout[16];
    ASSERT_EQ(mech3d_default_loadout(a, "KUNIT", loadout, sizeof loadout), 0);
    EXPECT_STREQ(loadout, "KA00STD") << "the default unit's standard loadout";
    prj_record geo;
    ASSERT_EQ(prj_read_named(a, "MGEO", "KUNIT", &geo), PRJ_OK);
    EXPECT_EQ(geo.size, 28u) << "centre height, turn limit and body radius";
    // The record and the mission each have their own free call, and both are released before the
    // archive closes and the folder is deleted.
    prj_record_free(&geo);
    prj_close(a);
    kit_rmtree(dir);
}

// A broken model costs only the units that use it: the call still returns 0, with a count of 0 and
// one message for each unit left out.
TEST(ActorsKitGame, AUnitWhoseModelDoesNotLoadIsNamedAndLeftOut)
{
    std::string dir = kit_tmpdir("game");
    kit_game g = kit_game_standard();
    // The damage is done to a separate copy of the archive, which is then passed to kit_game_write
    // next to the unchanged game description.
    kit_prj_archive a = kit_game_archive(g);
    for (kit_prj_type &t : a.types) {
        for (kit_prj_record &r : t.records) {
            if (t.tag == "BWD" && r.name == "KUNIT") {
                // 40 bytes of 0x55 take the place of the model record while its name and id stay,
                // so the units still find the record and fail only when it is read.
                r.payload.assign(40, 0x55); // the units' model, damaged
            }
        }
    }
    ASSERT_TRUE(kit_game_write(dir, g, &a));
    char err[PRJ_ERRLEN] = "";
    prj_archive *archive = prj_open((kit_game_install(dir) + "/KZ7.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(archive, nullptr) << err;
    world3d_actor *actors = nullptr;
    int count = 0;
    // The capture starts right before the call and must be ended by GetCapturedStderr before
    // another can begin. EXPECT rather than ASSERT is used in between, so a failure cannot skip
    // the end of the capture.
    testing::internal::CaptureStderr();
    EXPECT_EQ(world3d_actors(archive, "KGAMSCN1", &actors, &count), 0) << "the mission itself loads";
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 0) << "neither unit has a model to show";
    EXPECT_NE(
        out.find(
            "mission KGAMSCN1: unit \"enemy two\" of table 1 left out: its model KUNIT cannot be loaded\n"),
        std::string::npos)
        << out;
    // Only the message for "enemy two" is compared word for word. The line count covers the other
    // unit and would also reveal a repeated or extra message.
    size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    EXPECT_EQ(lines, 2u) << "one line per unit:\n" << out;
    world3d_free_actors(actors, count);
    prj_close(archive);
    kit_rmtree(dir);
}

TEST_F(Actors, FailuresAndFormationQueries)
{
    // The call gets the fixture's own members, so even an array returned by mistake would be freed
    // in TearDown.
    EXPECT_EQ(world3d_actors(f->archive, "NOSUCH", &actors, &count), -1) << "a missing mission fails";
    EXPECT_EQ(actors, nullptr) << "no array";
    EXPECT_EQ(count, 0) << "no count";

    float x = -1, z = -1;
    ASSERT_EQ(world3d_formation(f->archive, "STAR", 1, &x, &z), 0) << "slot 1 of the archive's star";
    // Turning (0, -1000) back into the formation's frame of 90 degrees gives (1000, 0). That is
    // the same offset that actor 3 of the standard mission holds in form_offset. The capitals in
    // "STAR" show that the name is matched ignoring case.
    EXPECT_FLOAT_EQ(x, 1000.0f) << "(0, -1000) turned by the formation heading 90";
    EXPECT_NEAR(z, 0.0f, 1e-3) << "slot z";
    EXPECT_EQ(world3d_formation(f->archive, "star", 0, &x, &z), -1) << "slot 0";
    EXPECT_EQ(world3d_formation(f->archive, "star", 3, &x, &z), -1) << "a slot past the count";
    EXPECT_EQ(world3d_formation(f->archive, "kline", 1, &x, &z), -1) << "mission formations are not searched";
}

// The combined list keeps actor order with 7 parts per actor, so the parts of actor i start at
// index 7 x i: 7 is the second mate, 14 the leader of table 1.
TEST_F(Actors, ComposeAndSpawns)
{
    build("KMSNSCN1");
    mech3d_repr list;
    ASSERT_EQ(world3d_compose(actors, count, &list), 0) << "composition succeeds";
    EXPECT_EQ(list.part_count, 7 * 7) << "every actor's parts";
    EXPECT_EQ(list.parts[7].camo, 3) << "the second actor's parts carry its camouflage";
    EXPECT_EQ(list.parts[14].camo, 5) << "the third actor's too";
    // The same pointer in both places means the list only borrows the geometry from the actors. It
    // must therefore not be used after they are freed.
    EXPECT_EQ(list.parts[14].model.objects, actors[2].repr.parts[0].model.objects) << "geometry is shared";
    mech3d_free(&list);
    EXPECT_EQ(actors[2].repr.parts[0].model.count, 1) << "freeing the list leaves the actors' geometry";

    // An empty list still gets an allocation, so it can be passed to mech3d_free like a full one.
    ASSERT_EQ(world3d_compose(nullptr, 0, &list), 0) << "no actors";
    EXPECT_NE(list.parts, nullptr) << "still a one-part allocation";
    EXPECT_EQ(list.part_count, 0) << "with no parts";
    mech3d_free(&list);

    mech3d_repr spawned;
    // Builds the actors itself and hands back just the list, so there is no actor array for the
    // caller to free; mech3d_free is the only release needed. The return value counts actors (7)
    // and part_count counts parts (7 x 7 = 49).
    EXPECT_EQ(world3d_spawns(f->archive, "KMSNSCN1", &spawned), 7) << "the actor count";
    EXPECT_EQ(spawned.part_count, 49) << "all parts moved into one list";
    mech3d_free(&spawned);
}

// The model name is matched ignoring case ("kunit2" gives KB00STD), but it has to be a full model
// name: "kz" fails even though a loadout KZ00STD exists.
TEST_F(Actors, DefaultLoadoutNames)
{
    char out[32];
    struct Case {
        const char *model;
        int rc;
        const char *want;
    } cases[] = {
        {"KUNIT", 0, "KA00STD"}, {"kunit2", 0, "KB00STD"}, {"KOTHER", 0, "KZ00STD"},
        {"kz", -1, ""},          {"nosuch", -1, ""},
    };
    for (const Case &c : cases) {
        // Cleared before each case, so an expected "" on failure shows that the call left no text
        // behind, and no result from the case before can pass as this one's.
        out[0] = 0;
        EXPECT_EQ(mech3d_default_loadout(f->archive, c.model, out, sizeof out), c.rc) << c.model;
        EXPECT_STREQ(out, c.want) << "standard loadout of " << c.model;
    }
    // A size of 4 leaves room for three characters and the NUL. Cutting the name still counts as
    // success, so a caller cannot tell from the return value that "KA0" is incomplete.
    ASSERT_EQ(mech3d_default_loadout(f->archive, "KUNIT", out, 4), 0) << "a short buffer";
    EXPECT_STREQ(out, "KA0") << "the name is cut to the buffer";
}

} // namespace
