// Tests of mission set-up: start-up delays, option files, the player, nav points, geometry and bad records.
#include "msim_game_fixture.h"

#include "ai.h"
#include "combat.h"
#include "kit_bytes.h"
#include "kit_fx.h"
#include "kit_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The generator from 12345 draws 21468, 9988, 22117: delays of 1448, 1252
// and 1369 ticks, x 1000 / 182 in single precision.
const float DELAY_1448 = 7956.04395f, DELAY_1252 = 6879.12109f, DELAY_1369 = 7521.97803f;

TEST(MsimSetup, PowerUpAndStartUpTimes)
{
    // Two units and the player take three draws, in that order. The delays fit draw % 364 + 1092:
    // 21468 % 364 is 356, which gives 1448 ticks. The comparisons are exact, so the conversion to
    // milliseconds has to stay in single precision to match the constants.
    msim_game two;
    ASSERT_TRUE(two.load(kit_game_standard(), "two"));
    ASSERT_EQ(two.actor_count, 2);
    EXPECT_EQ(two.sim->power_up_at[0], DELAY_1448) << "one draw per unit, in unit order";
    EXPECT_EQ(two.sim->power_up_at[1], DELAY_1252);
    EXPECT_EQ(two.sim->startup_end, DELAY_1369) << "then one for the player's start-up";

    kit_game g = kit_game_standard();
    // With the unit list empty, the first draw of the same generator goes to the player, so
    // startup_end takes the value that unit 0 had above. An extra draw made before it would show
    // here.
    g.units.clear();
    msim_game none;
    ASSERT_TRUE(none.load(g, "none"));
    ASSERT_EQ(none.sim->unit_count, 0);
    EXPECT_EQ(none.sim->startup_end, DELAY_1448) << "without actors the first draw is the player's";
    // This is an ASSERT because the lines below read element 0. A null array would crash the test
    // instead of failing it.
    ASSERT_NE(none.sim->units, nullptr) << "one-element arrays without actors";
    EXPECT_EQ(none.sim->power_up_at[0], 0.0f) << "no unit draw";
    EXPECT_EQ(none.sim->unit_target[0], -2);
    EXPECT_EQ(none.sim->node_seen[0], -2);
    EXPECT_EQ(combat_damage_live, 0) << "damage waits for the player's power-up";
}

// A node's target name is looked up once and kept for that node; another name
// at the same node, or other lists of units, nav points or buildings, are
// looked up afresh, and what satisfies a node is asked at every count.
TEST(MsimSetup, NodeTargetNamesAreKeptForTheirLists)
{
    msim_game m;
    ASSERT_TRUE(m.load(kit_game_standard()));
    msim_state *s = m.sim.get();
    ASSERT_EQ(s->unit_count, 2);
    ASSERT_NE(s->target_memo, nullptr) << "made at set-up";
    const std::string unit = s->mechs[1].text1;
    ASSERT_FALSE(unit.empty());
    ASSERT_NE(unit, std::string(s->mechs[0].text1)) << "the kit's two units have names of their own";
    int sat = -1;
    // cb_targets returns how many targets the name matches and writes to sat how many of them
    // already satisfy the node. The calls here pass the same 1 and 3, so they all work on one
    // remembered entry.
    EXPECT_EQ(cb_targets(s, 1, 3, MTBL_REACH, "kstart1", &sat), 1) << "a nav point, whatever the case";
    EXPECT_EQ(cb_targets(s, 1, 3, MTBL_DESTROY, unit.c_str(), &sat), 1) << "the same node naming a unit";
    EXPECT_EQ(sat, 0) << "alive";
    // The name and the lists stay as they were, so the remembered lookup still applies. Only the
    // unit's state changes, and sat has to follow it from 0 to 1 while the returned count stays 1.
    s->units[1].dead = 1;
    EXPECT_EQ(cb_targets(s, 1, 3, MTBL_DESTROY, unit.c_str(), &sat), 1);
    EXPECT_EQ(sat, 1) << "the kill counts at the next count";
    s->units[1].dead = 0;

    const int32_t navs = s->nav_count;
    // Shrinking the count stands for another nav list without building one. KSTART1 is nav point
    // 1, so a count of 1 leaves it out, and an answer remembered from the longer list would still
    // wrongly return 1.
    s->nav_count = 1;
    EXPECT_EQ(cb_targets(s, 1, 3, MTBL_REACH, "KSTART1", &sat), 0) << "without the nav point";
    s->nav_count = navs;
    EXPECT_EQ(cb_targets(s, 1, 3, MTBL_REACH, "KSTART1", &sat), 1) << "with it again";
    // The same check for units: the name belongs to unit 1, which a count of 1 leaves out.
    // Restoring 2 must find it again, so a remembered "not found" may not outlive its list either.
    s->unit_count = 1;
    EXPECT_EQ(cb_targets(s, 1, 3, MTBL_DESTROY, unit.c_str(), &sat), 0) << "without the unit";
    s->unit_count = 2;
    EXPECT_EQ(cb_targets(s, 1, 3, MTBL_DESTROY, unit.c_str(), &sat), 1) << "with it again";
}

TEST(MsimSetup, DifficultyFile)
{
    // The kit's planet: 1.0 g, 20 degrees.
    const struct {
        const char *what;
        // When this is false no file is written and bytes stays empty, which is a different case
        // from a file that is present but too short to reach every field.
        bool present;
        std::vector<uint8_t> bytes;
        // Bytes 0 to 2 are unlimited ammunition, invulnerability and area damage, bytes 3 and 4
        // the collision and heat switches, and byte 5 the difficulty. Heat is stored inverted: the
        // file's 1 means heat is on and becomes heat_off 0.
        int unlimited, invulnerable, area, collision, heat_off, difficulty;
        // The word at 15 is gravity in 16.16, low byte first: 00 80 00 00 is 0x8000, or 0.5. The
        // word at 19 is whole degrees: 0x28 is 40. A zero in either leaves the planet of the
        // mission, 1.0 and 20.
        float gravity;
        int temperature;
    } cases[] = {
        {"no file: the defaults", false, {}, 0, 0, 1, 1, 0, 1, 1.0f, 20},
        {"3 bytes: the rest default", true, {1, 1, 0}, 1, 1, 0, 1, 0, 1, 1.0f, 20},
        {"the shell's 8 bytes", true, {0, 0, 0, 1, 1, 1, 0, 0}, 0, 0, 0, 1, 0, 1, 1.0f, 20},
        {"no collision, no heat, easy", true, {0, 0, 1, 0, 0, 0, 0, 0}, 0, 0, 1, 0, 1, 0, 1.0f, 20},
        {"23 bytes with a planet", true, kit_bytes().hex("00000101 010200 00000000 00000000 00800000 28000000").b,
         0, 0, 1, 1, 0, 2, 0.5f, 40},
        {"23 bytes with zeros at 15 and 19", true, std::vector<uint8_t>(23, 0), 0, 0, 0, 0, 1, 0, 1.0f, 20},
    };
    // The order of the cases matters for what outlives a mission. The fifth sets gravity to 0.5
    // and the sixth expects 1.0 again, so a planet left over in g_planet would be noticed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kit_game g = kit_game_standard();
        g.write_dif = c.present;
        g.dif = c.bytes;
        msim_game m;
        ASSERT_TRUE(m.load(g));
        const msim_state *s = m.sim.get();
        EXPECT_EQ(s->player_unit.unlimited_ammo, c.unlimited);
        EXPECT_EQ(s->player_unit.invulnerable, c.invulnerable);
        EXPECT_EQ(s->area_hits_units, c.area);
        EXPECT_EQ(s->collision_damage, c.collision);
        EXPECT_EQ(s->player_unit.collision_off, !c.collision);
        EXPECT_EQ(s->units[0].collision_off, !c.collision) << "units too";
        EXPECT_EQ(s->player_unit.heat_off, c.heat_off);
        EXPECT_EQ(s->difficulty, c.difficulty);
        EXPECT_EQ(s->gravity, c.gravity);
        EXPECT_EQ(s->temperature, c.temperature);
        EXPECT_EQ(g_planet.gravity, c.gravity) << "the rules get the planet";
        // The expected value comes from the same function the rules use, so this checks that the
        // difficulty and the side reach it, not the size of the multiplier. The first two
        // arguments are 1, 0 for the player and 0, 1 for a hostile unit.
        EXPECT_EQ(s->player_unit.armor_mult, combat_armor_mult(1, 0, c.difficulty)) << "the player's armour";
        EXPECT_EQ(s->units[0].armor_mult, combat_armor_mult(0, 1, c.difficulty)) << "a hostile unit's";
    }
}

TEST(MsimSetup, PlanetSoundOptionsAndWalkSpeed)
{
    kit_game g = kit_game_standard();
    // Gravity is 16.16 fixed point: 3 * 65536 / 4 is 49152, and 49152 / 65536 is 0.75. The
    // negative temperature checks that its word is read as signed.
    g.plnt = kit_mission_plnt(3 * 65536 / 4, -15, 50000).b;
    std::vector<uint8_t> snd = kit_game_snd();
    snd[36] = 0; // explosion chunks off
    g.snd = snd;
    msim_game m;
    ASSERT_TRUE(m.load(g));
    EXPECT_EQ(m.sim->gravity, 0.75f);
    EXPECT_EQ(m.sim->temperature, -15);
    EXPECT_EQ(m.sim->jet_damping, 50000.0f);
    EXPECT_EQ(m.sim->explosion_chunks, 0) << "KZ7SND.CFG's word at 36";
    // The loadout's 1500 cm/s is 5 in the DOS speed units, then set for 0.75 g.
    EXPECT_EQ(m.actors[0].walk_speed, msim_top_speed(5, 0.75f));
    // 1500 is what would remain if the loadout's speed were taken over without the gravity step,
    // so this guards against msim_top_speed being skipped.
    EXPECT_NE(m.actors[0].walk_speed, 1500.0f) << "lower gravity changes the walking speed";

    // g.snd still holds the edited bytes with 0 at 36, so a 1 below shows the default and not a
    // value read from the file.
    g.write_snd = false;
    msim_game d;
    ASSERT_TRUE(d.load(g, "nosnd"));
    EXPECT_EQ(d.sim->explosion_chunks, 1) << "without KZ7SND.CFG the chunks stay on";
}

TEST(MsimSetup, PlayerStartAndNavPoints)
{
    kit_game g = kit_game_standard();
    // The fields are name, x, y, z, facing, radius and text. The facing is 16.16 degrees, hence 90
    // << 16, and the radius of 0 asks for the default of 20,000.
    g.navs[0] = {"KSTART0", 1000, 50, 2000, 90 << 16, 0, "start"};
    g.navs[2].kinds = 0x9;
    msim_game m;
    ASSERT_TRUE(m.load(g));
    const msim_state *s = m.sim.get();
    EXPECT_EQ(s->player[0], 1000.0f) << "table 0's first node names the start";
    EXPECT_EQ(s->player[2], 2000.0f);
    // The start's height goes to jet_y and not to player[1], so x and z are checked in one place
    // and y in another.
    EXPECT_EQ(s->player_unit.jet_y, 50.0f);
    EXPECT_EQ(s->player_facing, 90.0f);
    EXPECT_EQ(s->start_heading, 90.0f);
    EXPECT_EQ(s->player_target, -1);
    ASSERT_EQ(s->nav_count, 3) << "one nav point per included file";
    const struct {
        const char *name, *text;
        float z, radius;
        uint32_t kinds;
    } navs[] = {{"KSTART0", "start", 2000, 20000, 0x100},
                {"KSTART1", "enemy", 30000, 20000, 0x100},
                {"KNAV1", "nav alpha", 10000, 5000, 0x9}};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(s->navs[i].name, navs[i].name);
        EXPECT_STREQ(s->navs[i].text, navs[i].text);
        EXPECT_EQ(s->navs[i].z, navs[i].z);
        // The record's radius is multiplied by 100: KNAV1's 5,000 is a stored 50. A stored 0 does
        // not mean a point without extent but becomes 20,000, as both starts show.
        EXPECT_EQ(s->navs[i].radius, navs[i].radius) << navs[i].name << ": radius x 100, 20,000 for none";
        EXPECT_EQ(s->navs[i].kinds, navs[i].kinds);
    }
    EXPECT_STREQ(s->player_chassis, "KUNIT");
    EXPECT_STREQ(s->player_loadout, "KA00STD") << "the mission's player record, upper case";
    EXPECT_EQ(s->player_group_value, 6) << "the kit's word at 24";
    EXPECT_EQ(s->player_repr_loaded, 1);
    EXPECT_EQ(s->cockpit_repr_loaded, 0) << "the kit's unit has no detail level 4";

    // No logic table: the origin, facing 0.
    g.tables.clear();
    // The nav files are left in g with KSTART0 still at 1000, 2000. A start at the origin
    // therefore shows that a nav file alone does not place the player; a node of the logic table
    // has to name it.
    g.starts.clear();
    msim_game bare;
    ASSERT_TRUE(bare.load(g, "nologic"));
    EXPECT_EQ(bare.sim->player[0], 0.0f);
    EXPECT_EQ(bare.sim->player[2], 0.0f);
    EXPECT_EQ(bare.sim->player_facing, 0.0f);
    EXPECT_EQ(bare.sim->logic.count, 0);
}

TEST(MsimSetup, UnitGeometryFromTheModelRecords)
{
    kit_game g = kit_game_standard();
    // Both units and the player are built from this one model, so a single edit is expected in all
    // three places below.
    g.models[0].unit.lift = 700;
    g.models[0].unit.turn = 45 << 16;
    g.models[0].unit.radius = 300;
    msim_game m;
    ASSERT_TRUE(m.load(g));
    const msim_state *s = m.sim.get();
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(s->centre_height[k], 700.0f) << "MGEO's first word";
        EXPECT_EQ(s->turn_limit[k], 45.0f) << "MGEO's word at 20, 16.16 degrees";
        EXPECT_EQ(s->body_radius[k], 300.0f) << "MGEO's word at 24";
        EXPECT_EQ(s->tall_height[k], 0.0f) << "not a tall unit";
        // A value that differs from itself is NaN, which here means that no altitude is set.
        // Comparing with a NaN constant would fail even when the field is right.
        EXPECT_TRUE(s->altitude[k] != s->altitude[k]) << "no altitude";
        EXPECT_EQ(s->units[k].heat_limit, 65.0f);
        EXPECT_EQ(s->unit_valid[k], 1) << "the loadout KA00STD set up";
    }
    EXPECT_EQ(s->player_radius, 300.0f) << "the player's model too";
    EXPECT_EQ(s->player_centre_height, 700.0f);
    // The highest vertex: the cockpit box (half size 50) 150 over the torso,
    // 250 over the pelvis at 600: 1050 over the origin.
    EXPECT_EQ(s->top_height[0], 1050.0f);

    // Out of range values keep the defaults.
    g.models[0].unit.lift = 5000;
    // A value out of range is dropped, not clamped: 5000 gives the defaults. These differ by owner
    // for the radius, 450 for a unit and 545 for the player, while the centre height is 550 for
    // both.
    g.models[0].unit.radius = 5000;
    msim_game far;
    ASSERT_TRUE(far.load(g, "range"));
    EXPECT_EQ(far.sim->centre_height[0], 550.0f);
    EXPECT_EQ(far.sim->body_radius[0], 450.0f);
    EXPECT_EQ(far.sim->player_radius, 545.0f);
    EXPECT_EQ(far.sim->player_centre_height, 550.0f);
}

TEST(MsimSetup, PlayerLoadoutFallsBackToTheDefaultUnit)
{
    kit_game g = kit_game_standard();
    // The name is given in lower case on purpose: the message checked further down has it as
    // KZ99XYZ, so it is converted before the lookup is reported.
    g.player_variant = "kz99xyz"; // no such loadout
    msim_game m;
    ASSERT_TRUE(m.load(g));
    EXPECT_STREQ(m.sim->player_loadout, "KA00STD") << "the default unit's standard loadout";
    EXPECT_STREQ(m.sim->player_chassis, "KUNIT") << "the first model the MECH list names that the archive holds";
    EXPECT_STREQ(m.sim->player_unit.name, "KA00STD") << "the player's record holds the fallback";
    EXPECT_EQ(m.sim->player_unit.tons, 50);

    // Without the MECH list there is no default unit: the mission cannot start.
    kit_prj_archive a = kit_game_archive(g);
    // Erasing shifts the later entries down, so the loop stops right after it and does not go on
    // with an index that has lost its meaning.
    for (size_t t = 0; t < a.types.size(); t++) {
        if (a.types[t].tag == "MTAB") {
            a.types.erase(a.types.begin() + static_cast<long>(t));
            break;
        }
    }
    msim_game none;
    // write and init are called separately here, so that the return value of init can be checked
    // by itself and the captured output holds nothing from building the files.
    ASSERT_TRUE(none.write(g, "nomtab", &a));
    testing::internal::CaptureStderr();
    EXPECT_EQ(none.init(g.mission.c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KZ99XYZ"), std::string::npos) << "the message names the failed loadout: " << err;
    // Set-up gives up after sim exists, so a caller that sees -1 must still find the unit array
    // null and not partly filled.
    EXPECT_EQ(none.sim->units, nullptr) << "nothing half-built stays";
}

TEST(MsimSetup, MissingAndDamagedRecords)
{
    kit_game g = kit_game_standard();
    kit_prj_archive a = kit_game_archive(g);
    // The archive stays valid and just this record is garbage, so the failure comes from reading
    // the mission and not from opening the archive.
    kit_prj_put(a, "BWD", "KBADSCN1", std::vector<uint8_t>(40, 0x55)); // no BWD head
    msim_game m;
    ASSERT_TRUE(m.write(g, "records", &a));

    testing::internal::CaptureStderr();
    EXPECT_EQ(m.init("KNONSCN1"), -1) << "a missing mission record";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "missing is not broken: quiet";

    testing::internal::CaptureStderr();
    EXPECT_EQ(m.init("KBADSCN1"), -1) << "a damaged mission record";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KBADSCN1"), std::string::npos) << "the line names the record: " << err;
    EXPECT_EQ(m.sim->unit_count, 0);

    // The same object is used for the third time, after two failures. State left behind by either
    // of them would make this set-up fail or start with wrong counts.
    EXPECT_EQ(m.init("KGAMSCN1"), 0) << "the process goes on: the next mission sets up";
    EXPECT_EQ(m.sim->ai_ready, 1);
}

TEST(MsimSetup, AitRecords)
{
    // A missing table leaves the units without AI decisions, and so does a damaged one, which says so.
    kit_game missing = kit_game_standard();
    // A table that is absent and one that is damaged end in the same state, ai_ready 0 with
    // ai_mechs allocated. They differ in the output: silence for the first, a line naming the
    // record for the second.
    missing.ait_present[3] = false;
    msim_game m;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.load(missing, "missing"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m.sim->ai_ready, 0);
    EXPECT_NE(m.sim->ai_mechs, nullptr) << "the records exist all the same";

    kit_game damaged = kit_game_standard();
    damaged.ait[6].cut = 5;
    msim_game d;
    ASSERT_TRUE(d.write(damaged, "damaged"));
    testing::internal::CaptureStderr();
    // Unlike a damaged mission record, which makes init return -1, a damaged AIT record is
    // survivable. Callers must look at ai_ready, not at the return value, to learn whether units
    // can decide.
    EXPECT_EQ(d.init(damaged.mission.c_str()), 0) << "the mission still starts";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("msim: mission KGAMSCN1: AIT record LDESTROY is damaged"), std::string::npos) << err;
    EXPECT_EQ(d.sim->ai_ready, 0) << "without AI decisions";
    EXPECT_NE(d.sim->ai_mechs, nullptr) << "the records exist all the same";
    EXPECT_GT(d.sim->unit_count, 0) << "with its units";
}

// The kit's mission names no effect record, so its effects come from
// KZ7_SHT1: one OBJ of the 20 cm box KFXSHOT before each BTHG of groups 0..12.
TEST(MsimSetup, EffectsAndProjectileModelRadii)
{
    msim_game m;
    ASSERT_TRUE(m.load(kit_game_standard()));
    EXPECT_NE(m.sim->fx_data, nullptr) << "the effect scene loaded";
    EXPECT_NE(m.sim->fx_pool, nullptr);
    EXPECT_EQ(m.sim->effect_slot, -1);
    EXPECT_NE(m.sim->area, nullptr) << "the 256 area-effect records";
    // The loop goes past group 12 to the end of the 16 groups, so a model counted in the wrong
    // group fails as surely as a missing one.
    for (int g = 0; g < 16; g++) {
        EXPECT_EQ(m.sim->bthg_count[g], g <= 12 ? 1 : 0) << "group " << g;
    }
    // The sum is 1200, its root 34.64, and adding 0.5 before the floor rounds it to 35.
    EXPECT_EQ(m.sim->bthg_radius[12][0], 35.0f) << "floor(sqrt(3 x 20^2) + 0.5)";

    kit_game g = kit_game_standard();
    g.effects = false;
    msim_game none;
    ASSERT_TRUE(none.load(g, "noeffects"));
    EXPECT_EQ(none.sim->fx_data, nullptr) << "no scene: the mission runs without effects";
    EXPECT_EQ(none.sim->fx_pool, nullptr);
    EXPECT_EQ(none.sim->bthg_count[0], 0);
}

// An effect record of the mission's own: a BTHG right after an OBJ takes the
// OBJ's model (scale 0 read as 1); one after another chunk counts without a
// radius; groups of 16 and above are ignored.
TEST(MsimSetup, ProjectileModelsOfTheMissionsEffectRecord)
{
    kit_game g = kit_game_standard();
    const uint16_t shot = kit_prj_find(kit_game_archive(g), "POLY", "KFXSHOT");
    ASSERT_NE(shot, 0);
    kit_obj o = kit_obj_at(0, -1, 0, 0, 0, shot);
    // Just the x scale is set; y and z stay 0 and count as 1. The box grows to 40 x 20 x 20, and
    // 1600 + 400 + 400 = 2400 has the root 48.99, which rounds to 49.
    o.scale[0] = 2;
    // Traced in order: the first BTHG follows an OBJ and gets radius 49, the second follows a BTHG
    // and gets 0, and both count for group 3. The last follows an OBJ but names group 16, one past
    // the 16 that exist.
    g.chunks = {{"OBJ", kit_obj_payload(o).b}, {"BTHG", kit_fx_bthg(3).b}, {"BTHG", kit_fx_bthg(3).b},
                {"OBJ", kit_obj_payload(o).b}, {"BTHG", kit_fx_bthg(16).b}};
    msim_game m;
    ASSERT_TRUE(m.load(g));
    EXPECT_EQ(m.sim->bthg_count[3], 2);
    EXPECT_EQ(m.sim->bthg_radius[3][0], 49.0f) << "the box 40 x 20 x 20: floor(sqrt(2400) + 0.5)";
    EXPECT_EQ(m.sim->bthg_radius[3][1], 0.0f) << "no OBJ right before";
    EXPECT_EQ(m.sim->bthg_count[0], 0) << "the mission's record replaces KZ7_SHT1";
}

TEST(MsimSetup, UnitAiRecords)
{
    kit_game g = kit_game_standard();
    g.units[1].skill[0] = 101; // a special AI profile
    msim_game m;
    ASSERT_TRUE(m.load(g));
    const msim_state *s = m.sim.get();
    // A separate record initialised with role 5 supplies the expected seed and profile values, so
    // the test does not repeat the numbers of the AI tables.
    ai_mech want;
    ai_init(&want, 5);
    EXPECT_EQ(s->ai_mechs[0].tables[1], 5) << "the leader's role";
    EXPECT_EQ(s->ai_mechs[1].tables[1], 1);
    EXPECT_EQ(s->ai_mechs[0].seed, want.seed) << "no KZ7_AI_SEED: the role's seed";
    int p0 = 0, p4 = 0, heat = 0;
    ASSERT_EQ(ai_vkr_profile(&want, 101, &p0, &p4, &heat), 1);
    EXPECT_EQ(m.actors[1].skill0, p0) << "the profile's values replace the actor's";
    EXPECT_EQ(m.actors[1].skill4, p4);
    EXPECT_EQ(s->units[1].ai_heat_all, heat);
    EXPECT_EQ(s->lance_free[0], 1) << "not the player's own lance";
    EXPECT_EQ(s->lance_target[0], -1);
    EXPECT_EQ(s->player_victim, -1);
    EXPECT_EQ(s->hit_unit, -2) << "no unit is being hit, so no effect follows unit 0";
    EXPECT_EQ(s->effect_slot, -1);
    EXPECT_EQ(s->lance_menu[7], 7);
    EXPECT_EQ(s->anim[0].duration, 70) << "the kit's bindings give frames of 70";

    // The variable has to be set before load, since the seed is mixed in during set-up. The text
    // is read with its prefix, so "0x10" is 16.
    kit_setenv("KZ7_AI_SEED", "0x10");
    msim_game seeded;
    ASSERT_TRUE(seeded.load(g, "seed"));
    kit_unsetenv("KZ7_AI_SEED");
    // The product wraps to 32 bits, giving 0xE3779B10. Because XOR undoes itself, applying it
    // twice would give back the plain seed of the role, which this comparison would catch.
    EXPECT_EQ(seeded.sim->ai_mechs[0].seed, want.seed ^ (0x10u * 0x9E3779B1u)) << "applied once";
}

} // namespace
