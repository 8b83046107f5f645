// Tests of the effects module: the type tables, the pool, frames, the scene loader and the effect starts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fx.h"
#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_fx.h"
#include "kit_game.h"
#include "kit_unit.h"
#include "kit_wtb.h"
#include "mech3d.h"
#include "mech3d_fixture.h"
#include "msim.h"
#include "prj.h"

namespace
{

// An empty scene as the loader starts it: no variants, every set none, animations shared.
std::unique_ptr<fx_data> blank_scene()
{
    // Value initialisation zeroes every array, but 0 is a valid bitmap set number, so the set
    // arrays must be overwritten with -1. Otherwise each type would seem to draw set 0 and a spawn
    // would restart that set's clock.
    std::unique_ptr<fx_data> fx(new fx_data());
    for (int t = 0; t < FX_TYPES; t++) {
        fx->type_bitmap[t] = -1;
        for (int v = 0; v < FX_VARIANTS; v++) {
            fx->variant_set[t][v] = -1;
            fx->variant_raw_set[t][v] = -1;
            fx->shared_anim[t][v] = 1;
        }
    }
    return fx;
}

// The parentheses in new fx_pool() zero the pool: no slot is active and every restart tick is 0.
// Tests rely on both, for instance when they expect an untouched restart entry to read 0.
std::unique_ptr<fx_pool> empty_pool()
{
    return std::unique_ptr<fx_pool>(new fx_pool());
}

// Counts by the active flag alone and ignores end ticks, so an effect whose time is up still
// counts until fx_update frees its slot.
int live_slots(const fx_pool &pool)
{
    int n = 0;
    for (const fx_instance &e : pool.slots) {
        n += e.active ? 1 : 0;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Type tables

TEST(FxTable, RowsAndNeutralValuesOutsideTheTable)
{
    // One expected line of the type table. Durations are in ticks of 1/182 second, and the two
    // factors are in 1/256, so 256 leaves a value unchanged and 128 halves it.
    struct row {
        int type, duration, sound, light, damaging, damage16, heat16, flags;
    };
    // The last two rows lie just outside the table, at -1 and 36. They must give values a caller
    // can use without a check: no time, no sound, no light, no damage flag and a factor of 256,
    // which changes nothing.
    static const row ROWS[] = {
        {0, 273, 251, 0, 0, 256, 0, 0},       {3, 254, 210, 1, 1, 256, 0, 0},
        {5, 91, 250, 0, 0, 256, 0, 0},        {7, 400, 188, 0, 1, 256, 0, 0},
        {10, 910, 467, 1, 1, 128, 1024, 3},   {11, 1820, -1, 0, 0, 256, 0, 0},
        {13, 582, 246, 1, 1, 256, 0, 0},      {16, 72, 249, 0, 0, 256, 0, 0},
        {17, 109, 255, 1, 1, 256, 0, 0},      {18, 145, 252, 0, 0, 256, 0, 0},
        {20, 364, 210, 1, 1, 256, 0, 0},      {21, 582, 235, 1, 1, 256, 0, 0},
        {22, 1820, 209, 1, 1, 8192, 1024, 2}, {24, 36, -1, 0, 0, 256, 0, 0},
        {25, 72, -1, 0, 0, 256, 0, 0},        {33, 36, -1, 0, 0, 256, 0, 0},
        {34, 254, 457, 1, 1, 1024, 0, 0},     {35, 254, 465, 1, 1, 8192, 0, 2},
        {-1, 0, -1, 0, 0, 256, 0, 0},         {36, 0, -1, 0, 0, 256, 0, 0},
    };
    for (const row &r : ROWS) {
        // Names the type in every failure of this pass; the messages below give the field but not
        // the row.
        SCOPED_TRACE("type " + std::to_string(r.type));
        EXPECT_EQ(fx_duration(r.type), r.duration) << "duration in ticks";
        EXPECT_EQ(fx_sound(r.type), r.sound) << "sound id, -1 none";
        EXPECT_EQ(fx_light(r.type), r.light) << "light";
        EXPECT_EQ(fx_damaging(r.type), r.damaging) << "damaging";
        EXPECT_EQ(fx_damage16(r.type), r.damage16) << "damage factor /256";
        EXPECT_EQ(fx_heat16(r.type), r.heat16) << "heat factor /256";
        EXPECT_EQ(fx_flags(r.type), r.flags) << "flags";
    }
}

TEST(FxTable, MuzzleEffectsOfAWeaponRow)
{
    struct row {
        int kind, which, type;
    };
    // Rows with -1 cover the ways to have no flash: a kind within the range that has none for that
    // index, an index of 2 or -1, and a kind of -1 or 35.
    static const row ROWS[] = {
        {0, 0, 26},  {0, 1, 27},  {10, 0, 23}, {10, 1, 24}, {21, 0, 30}, {21, 1, 31}, {25, 1, 29},
        {32, 0, 32}, {30, 0, -1}, {34, 1, -1}, {0, 2, -1},  {0, -1, -1}, {-1, 0, -1}, {35, 0, -1},
    };
    for (const row &r : ROWS) {
        EXPECT_EQ(fx_muzzle(r.kind, r.which), r.type) << "kind " << r.kind << " which " << r.which;
    }
}

TEST(FxTable, ImpactTypeByLookAndHitFlags)
{
    struct row {
        int look, flags, type;
    };
    // Several rows set two hit flags at once to pin down which one wins. Look 5 with 0x100 and
    // 0x400 gives 8, while 0x400 alone gives 9. Look 3 with 0x400 and 0x2000 gives 12, the type
    // that look 35 gets from 0x400 alone. Look -1 has the low byte 255, so it is refused just as
    // the row for 255 is.
    static const row ROWS[] = {
        {0, 0x2000, 14},    {2, 0x2000 | 0x400, 16}, {1, 0x400, 9},    {2, 0, 2},      {3, 0x200, 19},
        {4, 0x200, 20},     {3, 0x400 | 0x2000, 12}, {4, 0x2000, 17},  {3, 0x100, 3},  {5, 0x100 | 0x400, 8},
        {5, 0x400, 9},      {5, 0x2000, 18},         {5, 0x200, 5},    {6, 0x400, 21}, {6, 0x2000, 6},
        {34, 0x200, 19},    {35, 0x400, 12},         {35, 0x2000, 17}, {34, 0, 34},    {11, 0, -1},
        {36, 0, -1},        {255, 0x400, -1},        {10, 0x100, 10},  {7, 0x400, 7},  {-1, 0x100, -1},
        {0x103, 0x200, 19}, // only the low 8 bits of the look count
    };
    for (const row &r : ROWS) {
        EXPECT_EQ(fx_impact_type(r.look, r.flags), r.type)
            << "look " << r.look << " flags 0x" << std::hex << r.flags;
    }
}

// ---------------------------------------------------------------------------
// Pool

class FxPool : public ::testing::Test
{
  protected:
    // Each test gets a fresh scene and pool. With no variants in the blank scene every spawn is
    // refused, so a test must first set variant_count for the types it uses.
    std::unique_ptr<fx_data> fx = blank_scene();
    std::unique_ptr<fx_pool> pool = empty_pool();
    // fx_detail_low is a global of the effects module, not part of the pool. Without this reset a
    // test that turns it on would change the culling in the tests that run after it.
    void TearDown() override { fx_detail_low = 0; }
    // Spawns through the real entry point and returns the slot number, or -1 when refused. The
    // coordinates are centimetres and now is a tick.
    int spawn(int type, float x, float y = 0, float z = 0, int32_t now = 0)
    {
        float p[3] = {x, y, z};
        return fx_spawn(pool.get(), fx.get(), type, p, now);
    }
};

TEST_F(FxPool, NeverMoreLiveEffectsThanVariants)
{
    // The spawns below are 10000 cm apart, so distance cannot be the cause of a refusal; only the
    // limit of two live variants is left.
    fx->variant_count[3] = 2;
    EXPECT_EQ(spawn(3, 0), 0) << "first explosion in slot 0";
    EXPECT_EQ(spawn(3, 10000), 1) << "second one far away in slot 1";
    EXPECT_EQ(spawn(3, 20000), -1) << "a third is refused even far away";
    EXPECT_EQ(spawn(4, 0), -1) << "a type without variants never spawns";
    EXPECT_EQ(spawn(36, 0), -1) << "type 36 is refused";
    EXPECT_EQ(spawn(-1, 0), -1) << "a negative type is refused";
    EXPECT_EQ(live_slots(*pool), 2);
}

TEST_F(FxPool, ProximityCullingWithinFiveMetres)
{
    // Eight variants are more than this test ever has live, so each refusal below comes from the
    // distance rule and not from the variant limit.
    fx->variant_count[3] = 8;
    // With low detail one live effect of the type nearby is enough for a refusal; with normal
    // detail, tested further down, it takes three.
    fx_detail_low = 1;
    ASSERT_EQ(spawn(3, 0), 0);
    EXPECT_EQ(spawn(3, 100), -1) << "low detail: a second explosion within 5 m is refused";
    EXPECT_EQ(spawn(3, 499), -1) << "499 cm is within 5 m";
    EXPECT_EQ(spawn(3, 500), 1) << "exactly 5 m is not near";
    // The octagonal estimate, not the true distance: (4 x 450 + 150 + 100) / 4 = 512.5
    // although the true distance is about 485 cm.
    EXPECT_EQ(spawn(3, -450, 150, -100), 2) << "octagonal distance 512.5 cm is not near";
    // The effect in slot 0 is near as well: (4 x 350 + 150 + 100) / 4 = 412.5. The one at x = 500
    // is 650 away on x alone and does not count.
    EXPECT_EQ(spawn(3, -150, 350, -100), -1) << "(4 x 300 + 200 + 0) / 4 = 350 from the last one is near";

    // A new pool drops the three live effects from above, which would otherwise count as
    // neighbours in the normal-detail half.
    pool = empty_pool();
    fx_detail_low = 0;
    ASSERT_EQ(spawn(3, 0), 0);
    ASSERT_EQ(spawn(3, 100), 1) << "one near live explosion allows another";
    ASSERT_EQ(spawn(3, 200), 2) << "two near live explosions still allow a third";
    // The three live effects are 150, 50 and 50 cm away, so all of them count. For the next spawn
    // at 900 the distances are 900, 800 and 700, and none does.
    EXPECT_EQ(spawn(3, 150), -1) << "a fourth within 5 m of three live ones is refused";
    EXPECT_EQ(spawn(3, 900), 3) << "one beyond 5 m of all three is allowed";
}

TEST_F(FxPool, FlashesAndExemptTypesAreNeverCulled)
{
    // Low detail is the stricter mode, so a second effect at the very same spot passes only if its
    // type is exempt.
    fx_detail_low = 1;
    // Types 21 and 34 are the counterexamples, and each sits next to an exempt type. All types
    // share one pool and one place: the first 34 starts although a 21 is live there, so effects of
    // another type do not count as near.
    for (int type : {22, 23, 26, 28, 33, 35, 21, 34}) {
        // Four variants leave room for the second spawn, so a refusal must come from culling.
        fx->variant_count[type] = 4;
        const bool exempt = type != 21 && type != 34;
        EXPECT_GE(spawn(type, 0), 0) << "type " << type << " first";
        EXPECT_EQ(spawn(type, 0) >= 0, exempt) << "type " << type << " at the same place, exempt " << exempt;
    }
}

TEST_F(FxPool, FreedSlotsAndVariantsAreReusedLowestFirst)
{
    // Type 3 lasts 254 ticks, so the spawns at 0 and 100 end at 254 and 354. The gap lets one
    // fx_update free the first and keep the second.
    fx->variant_count[3] = 3;
    ASSERT_EQ(spawn(3, 0, 0, 0, 0), 0);
    ASSERT_EQ(spawn(3, 5000, 0, 0, 100), 1);
    EXPECT_EQ(pool->slots[1].variant, 1);
    fx_update(pool.get(), 253);
    EXPECT_EQ(pool->slots[0].active, 1) << "one tick before its end the slot is live";
    fx_update(pool.get(), 254);
    EXPECT_EQ(pool->slots[0].active, 0) << "at its end tick (0 + 254) the slot is freed";
    EXPECT_EQ(pool->slots[1].active, 1) << "the later one ends at 354";
    ASSERT_EQ(spawn(3, 10000, 0, 0, 300), 0) << "the lowest free slot is taken";
    EXPECT_EQ(pool->slots[0].variant, 0) << "variant 0 is free again and taken first";
    // Variant 0 was just taken again and variant 1 is still live in slot 1, so the search arrives
    // at variant 2. Slot and variant agree here by chance; they are chosen separately.
    ASSERT_EQ(spawn(3, 15000, 0, 0, 300), 2);
    EXPECT_EQ(pool->slots[2].variant, 2);

    // Variant numbers are independent of slots: free variant 1's slot only.
    fx_update(pool.get(), 354);
    // Slots 0 and 2 were started at 300 and run until 554, so tick 354 frees slot 1 alone and
    // variant 1 with it.
    ASSERT_EQ(pool->slots[1].active, 0);
    ASSERT_EQ(spawn(3, 20000, 0, 0, 360), 1);
    EXPECT_EQ(pool->slots[1].variant, 1) << "the lowest variant not live";
}

TEST_F(FxPool, SpawnFillsTheSlotAndRestartsTheVariantsSet)
{
    fx->variant_count[10] = 2;
    // Only variant 0 gets a bitmap set; variant 1 keeps the -1 of the blank scene, which the
    // second spawn below uses.
    fx->variant_raw_set[10][0] = 77;
    // A value that no spawn here would write, so the later check proves that the start tick was
    // really stored.
    pool->restart[77] = -5;
    // Occupies slot 0 by hand. The spawn must then go to slot 1 yet still take variant 0, because
    // variants are counted per type.
    pool->slots[0].active = 1; // an effect of another type
    pool->slots[0].type = 3;
    int slot = spawn(10, 1.5f, 2.5f, 3.5f, 1000);
    ASSERT_EQ(slot, 1);
    const fx_instance &e = pool->slots[1];
    EXPECT_EQ(e.type, 10);
    EXPECT_EQ(e.active, 1);
    EXPECT_EQ(e.variant, 0) << "another type's slot uses no variant of this one";
    EXPECT_FLOAT_EQ(e.pos[0], 1.5f);
    EXPECT_FLOAT_EQ(e.pos[1], 2.5f);
    EXPECT_FLOAT_EQ(e.pos[2], 3.5f);
    EXPECT_EQ(e.start, 1000);
    EXPECT_EQ(e.end, 1910) << "start + the type's 910 ticks";
    EXPECT_EQ(e.oriented, 0);
    EXPECT_EQ(e.unit, -2) << "follows no unit";
    EXPECT_EQ(pool->restart[77], 1000) << "the variant's bitmap set restarts";
    ASSERT_EQ(spawn(10, 9000, 0, 0, 1200), 2);
    EXPECT_EQ(pool->restart[77], 1000) << "variant 1 has no set: nothing restarts";
}

TEST_F(FxPool, FullPoolRefusesAndVariantsStopAt31)
{
    // 300 variants keep the variant limit out of the way, so the loop is stopped by the slots
    // alone.
    fx->variant_count[23] = 300;
    for (int i = 0; i < FX_SLOTS; i++) {
        ASSERT_EQ(spawn(23, 0), i) << "flashes are not culled and fill slot " << i;
    }
    EXPECT_EQ(pool->slots[30].variant, 30);
    // A variant number indexes arrays of 32 entries per type, so it has to stop at 31 however many
    // variants the scene counts. Several live effects then share variant 31.
    EXPECT_EQ(pool->slots[31].variant, 31) << "variants 0..30, then 31 once all are live";
    EXPECT_EQ(pool->slots[255].variant, 31);
    EXPECT_EQ(spawn(23, 0), -1) << "no free slot";
}

TEST_F(FxPool, AdoptCopiesIntoTheFirstFreeSlot)
{
    // The set that a valid adoption restarts: type 6, variant 2.
    fx->variant_raw_set[6][2] = 40;
    // Where unchecked variant numbers 40 and -1 of type 6 would read.
    fx->variant_raw_set[7][8] = 41;
    // With 32 variants per type, variant 40 of type 6 is flat index 6 x 32 + 40 = 232, which is
    // [7][8]. Variant -1 is 191, which is [5][31]. A missing range check would therefore restart
    // set 41 or 42, and the checks at the end would see it.
    fx->variant_raw_set[5][31] = 42;
    pool->slots[0].active = 1;
    // Built by hand as if it came from another pool. It starts zeroed, so fields not set below
    // have known values for the byte comparison.
    fx_instance src = {};
    src.type = 6;
    src.active = 1;
    src.variant = 2;
    src.pos[0] = 7;
    src.start = 500;
    src.end = 1082;
    src.oriented = 1;
    src.orient[4] = 0.5f;
    src.unit = 3;
    ASSERT_EQ(fx_adopt(pool.get(), fx.get(), &src), 1) << "slot 0 is taken";
    // The comparison covers the whole struct, so a field added to fx_instance is checked here too,
    // as long as fx_adopt copies it. The 19 counts array elements: three for the position and nine
    // for the orientation.
    EXPECT_EQ(memcmp(&pool->slots[1], &src, sizeof src), 0) << "all 19 fields are copied";
    EXPECT_EQ(pool->restart[40], 500) << "the variant's set restarts at the copy's start";

    // Variant numbers and types from another pool are bounded before they index anything.
    src.variant = 40;
    // The new start tick differs from the 500 already stored, so a wrong restart would show as
    // 900.
    src.start = 900;
    ASSERT_EQ(fx_adopt(pool.get(), fx.get(), &src), 2);
    // The effect is still adopted; a bad variant or type only suppresses the restart. That is why
    // the slot numbers go on to 3 and 4.
    src.variant = -1;
    ASSERT_EQ(fx_adopt(pool.get(), fx.get(), &src), 3);
    // The type is now outside the table while the variant is valid again, which tests the type
    // check on its own.
    src.type = 99;
    src.variant = 2;
    ASSERT_EQ(fx_adopt(pool.get(), fx.get(), &src), 4);
    EXPECT_EQ(pool->restart[40], 500) << "a bad type restarts nothing";
    EXPECT_EQ(pool->restart[41], 0) << "variant 40 restarts nothing";
    EXPECT_EQ(pool->restart[42], 0) << "variant -1 restarts nothing";

    // Marks every slot active directly, which is quicker than spawning and does not depend on
    // types or variants.
    for (fx_instance &e : pool->slots) {
        e.active = 1;
    }
    EXPECT_EQ(fx_adopt(pool.get(), fx.get(), &src), -1) << "a full pool refuses";
}

TEST_F(FxPool, UpdateFreesSlotsWhoseEndHasCome)
{
    // Type 23 lasts 36 ticks and is not culled, so both effects can start at the same place.
    fx->variant_count[23] = 4;
    ASSERT_EQ(spawn(23, 0, 0, 0, 100), 0); // ends 136
    ASSERT_EQ(spawn(23, 0, 0, 0, 110), 1); // ends 146
    fx_update(pool.get(), 135);
    EXPECT_EQ(live_slots(*pool), 2);
    // Tick 140 is past the first end, 136, without having hit it exactly. A slot must be freed at
    // any tick from its end on, since the clock may jump over it.
    fx_update(pool.get(), 140);
    EXPECT_EQ(pool->slots[0].active, 0);
    EXPECT_EQ(pool->slots[1].active, 1);
    fx_update(pool.get(), 10000);
    EXPECT_EQ(live_slots(*pool), 0);
}

// ---------------------------------------------------------------------------
// Frames

class FxFrames : public FxPool
{
  protected:
    // An effect outside the pool; fx_frame takes the instance and the restart array separately and
    // needs no slot.
    fx_instance e = {};
    void SetUp() override
    {
        // Set 5 is the type's own bitmap and is animated from the effect's start. Its three frames
        // of 10 ticks make a cycle of 30.
        fx_bitmap_set &a = fx->bitmap_sets[5];
        a.frames[0] = 11;
        a.frames[1] = 12;
        a.frames[2] = 13;
        a.frame_count = 3;
        a.frame_ticks = 10;
        // Set 6 belongs to variant 1 alone. Its frame numbers start at 21, so a result shows at
        // once which of the two sets was read.
        fx_bitmap_set &b = fx->bitmap_sets[6];
        b.frames[0] = 21;
        b.frames[1] = 22;
        b.frame_count = 2;
        b.frame_ticks = 0; // below 1: 45 ticks per frame
        fx->type_bitmap[3] = 5;
        fx->variant_set[3][1] = 6;
        // With the shared flag cleared, variant 1 draws its own set and takes its time from that
        // set's restart tick, not from the effect's start.
        fx->shared_anim[3][1] = 0;
        // The restart at 200 differs from the effect's start at 100, so using the wrong clock
        // gives a wrong frame.
        pool->restart[6] = 200;
        e.type = 3;
        e.active = 1;
        e.start = 100;
    }
};

TEST_F(FxFrames, SharedAnimationRunsFromTheEffectsStart)
{
    struct row {
        int32_t now;
        int frame;
    };
    // The frame index is elapsed / 10, modulo 3. At 129 the elapsed time is 29, index 2, frame 13;
    // at 130 the index is 3 and wraps to frame 11. At 50, before the start, elapsed counts as 0.
    static const row ROWS[] = {{100, 11}, {109, 11}, {110, 12}, {129, 13}, {130, 11}, {50, 11}};
    for (const row &r : ROWS) {
        EXPECT_EQ(fx_frame(fx.get(), pool->restart, &e, r.now), r.frame) << "now " << r.now;
    }
    // Flat index 3 x 32 + 40 = 136 is [4][8], which the next lines fill with set 6. Frame 12 from
    // set 5 proves that this entry was not read.
    e.variant = 40;
    fx->variant_set[4][8] = 6; // where an unchecked variant 40 of type 3 would read
    fx->shared_anim[4][8] = 0;
    EXPECT_EQ(fx_frame(fx.get(), pool->restart, &e, 110), 12) << "variant 40 has no per-variant set";
    e.active = 0;
    EXPECT_EQ(fx_frame(fx.get(), pool->restart, &e, 110), -1) << "a free slot draws nothing";
}

TEST_F(FxFrames, OwnAnimationRunsFromTheSetsRestart)
{
    e.variant = 1;
    EXPECT_EQ(fx_frame(fx.get(), pool->restart, &e, 244), 21)
        << "44 ticks after the restart at 45 ticks per frame";
    EXPECT_EQ(fx_frame(fx.get(), pool->restart, &e, 245), 22);
    // 90 ticks after the restart is frame index 2, and 2 modulo 2 frames is 0.
    EXPECT_EQ(fx_frame(fx.get(), pool->restart, &e, 290), 21) << "two frames wrap";
    EXPECT_EQ(fx_frame(fx.get(), pool->restart, &e, 150), 21) << "before the restart: elapsed 0";
    // With a restart of 0, tick 45 is exactly one frame time of set 6, so the second frame shows.
    EXPECT_EQ(fx_frame(fx.get(), nullptr, &e, 45), 22) << "without a restart array the restart is 0";

    // An empty set must be caught before the frame index is taken modulo the frame count, which
    // would divide by zero.
    fx->bitmap_sets[6].frame_count = 0;
    EXPECT_EQ(fx_frame(fx.get(), pool->restart, &e, 245), -1) << "a set without frames draws nothing";
    fx->type_bitmap[3] = -1;
    // Variant 0 is shared and falls back on the type's bitmap, which the line above has just
    // removed.
    e.variant = 0;
    EXPECT_EQ(fx_frame(fx.get(), pool->restart, &e, 245), -1) << "no type bitmap draws nothing";
}

TEST_F(FxFrames, SlotFrameAndRestartIgnoreSetsOutsideTheTable)
{
    // Restarts a set directly, without an effect. fx_slot_frame reads the same array, so 15 ticks
    // later it is in the second 10-tick frame.
    fx_anim_restart(pool->restart, 5, 300);
    EXPECT_EQ(pool->restart[5], 300);
    EXPECT_EQ(fx_slot_frame(fx.get(), pool->restart, 5, 315), 12) << "15 ticks after the restart";
    // A copy of the whole restart array, so that a stray write to any set is noticed and not just
    // one to a chosen neighbour.
    int32_t before[FX_SETS];
    memcpy(before, pool->restart, sizeof before);
    fx_anim_restart(pool->restart, 512, 999);
    fx_anim_restart(pool->restart, -1, 999);
    EXPECT_EQ(memcmp(before, pool->restart, sizeof before), 0) << "sets 512 and -1 are ignored";
    EXPECT_EQ(fx_slot_frame(fx.get(), pool->restart, 512, 315), -1);
    EXPECT_EQ(fx_slot_frame(fx.get(), pool->restart, -1, 315), -1);
    // Set 7 is within the table but was not filled, so this is the empty-set case and not the
    // range check.
    EXPECT_EQ(fx_slot_frame(fx.get(), pool->restart, 7, 315), -1) << "a set without frames";
}

// ---------------------------------------------------------------------------
// Scene loading

// An effect record of one XPLO entry without a model.
std::vector<uint8_t> minimal_record()
{
    // Loading fails when the effect record is missing or has no chunks. Tests that care only about
    // bitmap sets add this record to get past that; its single entry adds a variant to type 0 with
    // set 1.
    kit_fx_model m;
    m.xplo = {{0, 1}};
    return kit_fx_record({m});
}

// A kit archive with the standard effect data; tests add records before opening.
struct scene_archive {
    // The archive under construction. Records go in here first, and archive() later builds the
    // readable archive from it.
    kit_prj_archive a;
    std::unique_ptr<mech3d_archive> open;
    std::unique_ptr<fx_data> fx{new fx_data()};
    scene_archive(bool standard = true)
    {
        if (standard) {
            kit_fx_add_standard(a);
        }
    }
    // Returns the id of the new POLY record, which effect records then use to name their model.
    uint16_t poly(const std::string &name, const std::vector<kit_wtb_object> &objects,
                  kit_wtb_layout layout = KIT_WTB_DOS)
    {
        return kit_prj_put(a, "POLY", name, kit_wtb(objects, layout));
    }
    void bwd(const std::string &name, const std::vector<uint8_t> &file) { kit_prj_put(a, "BWD", name, file); }
    // Opens the archive on first use and returns the same one after that, so a record must be
    // added before the first call of archive() or load().
    prj_archive *archive()
    {
        if (!open) {
            open.reset(new mech3d_archive(a, "fx"));
        }
        return open->archive;
    }
    // Each scene_archive has its own fx_data, so the results of one load cannot mix with those of
    // another.
    int load(const char *mission = nullptr) { return fx_load_scene(archive(), fx.get(), mission); }
};

TEST(FxScene, BitmapSetsFromTheBitmapRecord)
{
    scene_archive s(false);
    kit_bwd f;
    f.chunk("BMPJ", kit_bwd_bmpj(1, "A")).chunk("BMPJ", kit_bwd_bmpj(2, "B"));
    // The two arguments are the low and the high byte: 0x205 & 0x1FF = 5. The order of the chunks
    // matters here, because a BMID stores the frames gathered from the BMPJ chunks before it.
    f.chunk("BMID", kit_bwd_bmid(0x05, 0x02)); // u16 0x205: set 5
    f.chunk("BSEC", kit_bwd_slot_value(5, 0, 20));
    f.chunk("BMID", kit_bwd_bmid(6, 0));               // no BMPJ since the last BMID: the same list
    f.chunk("BSEC", kit_bwd_slot_value(6, 0, 0));      // 0 ticks: left at 45
    f.chunk("BSEC", kit_bwd_slot_value(6, 0, 0xFFF6)); // -10 ticks: left at 45
    f.chunk("BMPJ", kit_bwd_bmpj(9, "C"));             // a new list
    // Low byte 7 and high byte 1 give 0x107 = 263. That is why set 7 is still empty at the end.
    f.chunk("BMID", kit_bwd_bmid(7, 1));               // set 263
    // One frame more than a set can hold: the bitmaps are numbered 100 to 132, so the last one
    // kept is 131.
    for (int i = 0; i < 33; i++) {
        f.chunk("BMPJ", kit_bwd_bmpj(static_cast<uint16_t>(100 + i), "D"));
    }
    f.chunk("BMID", kit_bwd_bmid(8, 0));
    s.bwd("KZ7_XPL1", f.file());
    // The bitmap record alone is not enough for a load to succeed.
    s.bwd("KZ7_SHT1", minimal_record());
    ASSERT_EQ(s.load(), 0);

    const fx_bitmap_set *b = s.fx->bitmap_sets;
    EXPECT_EQ(b[5].frame_count, 2) << "set 0x205 & 0x1FF";
    EXPECT_EQ(b[5].frames[0], 1);
    EXPECT_EQ(b[5].frames[1], 2);
    EXPECT_EQ(b[5].frame_ticks, 20) << "BSEC sets the frame time";
    EXPECT_EQ(b[6].frame_count, 2) << "a BMID stores the list collected so far";
    EXPECT_EQ(b[6].frames[1], 2);
    EXPECT_EQ(b[6].frame_ticks, 45) << "a BSEC of 0 or below keeps 45 ticks";
    EXPECT_EQ(b[263].frame_count, 1) << "the first BMPJ after a BMID starts a new list";
    EXPECT_EQ(b[263].frames[0], 9);
    EXPECT_EQ(b[263].frames[1], 0);
    EXPECT_EQ(b[8].frame_count, 32) << "at most 32 frames per set";
    EXPECT_EQ(b[8].frames[31], 131);
    EXPECT_EQ(b[7].frame_count, 0) << "set 7 was never stored";
}

TEST(FxScene, StandardEffectData)
{
    scene_archive s;
    ASSERT_EQ(s.load(), 0) << "the standard effect archive loads";
    const fx_data &fx = *s.fx;
    for (int t = 0; t < FX_TYPES; t++) {
        // Types 30 and 31 are the ones with a single entry in the standard data; every other type
        // has two.
        EXPECT_EQ(fx.variant_count[t], (t == 30 || t == 31) ? 1 : 2) << "type " << t;
    }
    EXPECT_EQ(fx.bitmap_sets[2].frame_ticks, 20);

    // Sprites: the face's set, shared when it is the entry's set.
    EXPECT_EQ(fx.type_bitmap[3], 1);
    EXPECT_EQ(fx.variant_set[3][1], 1);
    EXPECT_EQ(fx.variant_raw_set[3][1], 1);
    EXPECT_EQ(fx.shared_anim[3][1], 1);
    // The square root is 141.42; adding a half and taking the floor gives 141. The radius reaches
    // to the corner, while the half sizes below are the plain 100.
    EXPECT_FLOAT_EQ(fx.variant_radius[3][0], 141.0f) << "floor(sqrt(100^2 + 100^2) + 0.5)";
    EXPECT_FLOAT_EQ(fx.half_width[3], 100.0f);
    EXPECT_FLOAT_EQ(fx.half_height[3], 100.0f);
    EXPECT_FLOAT_EQ(fx.half_width[13], 50.0f);
    EXPECT_FLOAT_EQ(fx.half_height[13], 25.0f);
    EXPECT_EQ(fx.has_beam[3], 0) << "a sprite has no corner at u 0";
    EXPECT_EQ(fx.card_count[3][0], 0);

    // The beam.
    EXPECT_EQ(fx.has_beam[30], 1);
    EXPECT_FLOAT_EQ(fx.beam_near[30][0], -10.0f);
    EXPECT_FLOAT_EQ(fx.beam_far[30][2], 1000.0f);
    EXPECT_EQ(fx.type_bitmap[30], 3);

    // Cards: two per variant, the line face skipped; the type draws texture slot 7.
    EXPECT_EQ(fx.type_bitmap[23], 263) << "256 + the card attribute's low byte";
    for (int v = 0; v < 2; v++) {
        SCOPED_TRACE("variant " + std::to_string(v));
        EXPECT_EQ(fx.card_count[23][v], 2);
        EXPECT_EQ(fx.card_verts[23][v][0], 4);
        EXPECT_EQ(fx.card_verts[23][v][1], 3);
    }
    // The indices are type, variant and card; what remains is a list of corners with x, y and z.
    const float(*q)[3] = fx.card_pos[23][0][0];
    EXPECT_FLOAT_EQ(q[0][0], -40.0f);
    EXPECT_FLOAT_EQ(q[2][1], 80.0f);
    EXPECT_FLOAT_EQ(fx.card_uv[23][0][0][0][1], 1.0f) << "v 64 / 64";
    EXPECT_FLOAT_EQ(fx.card_uv[23][0][0][2][0], 1.0f);
    EXPECT_FLOAT_EQ(fx.card_normal[23][0][0][2], -1.0f) << "the face normal negated";
    EXPECT_FLOAT_EQ(fx.card_normal[23][0][1][0], -1.0f);
    // Card 1 of the same variant is a triangle. Its corner count stays 3, but all four places are
    // filled, so the fourth can be read like that of a quad.
    const float(*tri)[3] = fx.card_pos[23][0][1];
    EXPECT_FLOAT_EQ(tri[3][1], tri[2][1]) << "a triangle's fourth corner repeats its third";
    EXPECT_FLOAT_EQ(tri[3][1], 80.0f);
    EXPECT_FLOAT_EQ(fx.card_uv[23][0][1][3][0], 0.5f);
}

TEST(FxScene, TheKitGameCarriesTheEffectArchive)
{
    mech3d_archive game(kit_game_archive(kit_game_standard()), "game");
    // Loads from the complete game archive of the kit and with a mission name, where the test
    // above uses a bare effect archive and none.
    std::unique_ptr<fx_data> fx(new fx_data());
    ASSERT_EQ(fx_load_scene(game.archive, fx.get(), "KGAMSCN1"), 0) << "the mission's effects load";
    EXPECT_EQ(fx->variant_count[3], 2);
    EXPECT_EQ(fx->type_bitmap[23], 263);
}

TEST(FxScene, VariantRulesOfOneRecord)
{
    scene_archive s(false);
    // The ids returned here go into the effect records below. The two sprites differ in half size
    // and in the set their face names, 1 and 2, so every result can be traced to its model.
    uint16_t spr1 = s.poly("KSPR1", {kit_fx_sprite("KSPR1", 100, 100, 1)});
    uint16_t spr2 = s.poly("KSPR2", {kit_fx_sprite("KSPR2", 50, 25, 2)});
    uint16_t beam = s.poly("KBEAM", {kit_fx_beam("KBEAM", 10, 1000, 3)});
    kit_wtb_object faceless = kit_wtb_triangle("KNOFACE");
    // The object keeps its vertices but has no face, which separates a model without faces from a
    // record that cannot be read.
    faceless.faces.clear();
    uint16_t noface = s.poly("KNOFACE", {faceless});
    uint16_t card = s.poly("KCARD", {kit_fx_cards("KCARD", 40, 9)}, KIT_WTB_QUORVANE);
    // Each item is a set, its frames and its frame time, where 0 leaves the default of 45. Sets 1
    // and 4 are equal, 5 has the same frames as 1 but lasts 30 ticks, and 2 has another frame.
    // These are the cases the sharing checks need.
    s.bwd("KZ7_XPL1",
          kit_fx_bitmaps({{1, {101, 102}, 0}, {2, {201}, 0}, {4, {101, 102}, 0}, {5, {101, 102}, 30}}));

    kit_fx_model loose; // before any OBJ: no model
    // Each pair is a type and a set. Set numbers 512 and -1 are out of range but still make a
    // variant; type 36 is out of range and makes none.
    loose.xplo = {{0, 4}, {0, 7}, {1, 512}, {1, -1}, {36, 1}};
    // The face names set 2, and the entries try it against a different set, the same set, another
    // different set and none.
    kit_fx_model sprite2{spr2, {0, 0, 0}, {{5, 1}, {5, 2}, {5, 4}, {5, -1}}, {}};
    // The three scale factors differ, so the checks can tell which one is used for which size.
    kit_fx_model sprite1{spr1, {3, 2, 1}, {{6, 4}, {6, 5}}, {}};
    kit_fx_model beams{beam, {2, 0, 0}, {{30, 3}}, {}};
    kit_fx_model empty{noface, {0, 0, 0}, {{7, 1}}, {}};
    // No POLY record has the id 999, so this model cannot be read.
    kit_fx_model missing{999, {0, 0, 0}, {{8, 1}}, {}};
    kit_fx_model cards{card, {0, 0, 0}, {}, {}};
    // Two entries more than the 32 variants stored per type, to see where the surplus goes.
    for (int i = 0; i < 34; i++) {
        cards.xplo.push_back({23, 1});
    }
    cards.xplo.push_back({24, 1}); // variant 0 of type 24: cards
    s.bwd("KZ7_SHT1", kit_fx_record({loose, sprite2, sprite1, beams, empty, missing, cards}));
    ASSERT_EQ(s.load(), 0);
    const fx_data &fx = *s.fx;

    // Without a model: counted, the entry's set stored, radius -1.
    EXPECT_EQ(fx.variant_count[0], 2);
    EXPECT_EQ(fx.type_bitmap[0], 4) << "variant 0 names the type's bitmap";
    EXPECT_EQ(fx.variant_set[0][1], 7);
    EXPECT_EQ(fx.variant_raw_set[0][1], 7);
    EXPECT_FLOAT_EQ(fx.variant_radius[0][0], -1.0f);
    EXPECT_EQ(fx.variant_raw_set[1][0], -1) << "set 512 is none";
    EXPECT_EQ(fx.variant_raw_set[1][1], -1) << "set -1 reads as 65535: none";
    EXPECT_EQ(fx.type_bitmap[1], -1);

    // The sprite's face names set 2; shared when the entry's set is the same or equal.
    EXPECT_EQ(fx.variant_set[5][0], 2) << "bits 4..11 of the face attribute";
    EXPECT_EQ(fx.variant_raw_set[5][0], 1);
    EXPECT_EQ(fx.shared_anim[5][0], 0) << "set 1 differs from set 2";
    EXPECT_EQ(fx.shared_anim[5][1], 1) << "the same set";
    EXPECT_EQ(fx.variant_set[6][0], 1);
    EXPECT_EQ(fx.shared_anim[6][0], 1) << "set 4 has set 1's frames and frame time";
    EXPECT_EQ(fx.shared_anim[6][1], 0) << "set 5 has set 1's frames but another frame time";
    EXPECT_EQ(fx.shared_anim[5][2], 0) << "set 4 has other frames than set 2";
    EXPECT_EQ(fx.shared_anim[5][3], 0) << "an entry without a set never shares";
    EXPECT_EQ(fx.variant_set[5][3], 2) << "but still draws the face's set";
    EXPECT_EQ(fx.type_bitmap[5], 1) << "variant 0's entry set";

    // Scale: x 3 multiplies the half sizes; the radius uses all three factors.
    EXPECT_FLOAT_EQ(fx.half_width[6], 300.0f);
    EXPECT_FLOAT_EQ(fx.half_height[6], 300.0f) << "the integer x scale multiplies both";
    // 300 and 200 are the half sizes times the x and the y factor: the root is 360.56, rounded to
    // 361. The radius thus treats y differently from half_height, which took the x factor.
    EXPECT_FLOAT_EQ(fx.variant_radius[6][0], 361.0f) << "floor(sqrt(300^2 + 200^2) + 0.5)";
    EXPECT_FLOAT_EQ(fx.beam_near[30][0], -20.0f) << "beam points times the x scale";
    EXPECT_FLOAT_EQ(fx.beam_far[30][2], 2000.0f);

    // A model without a face is not a variant; an unreadable one counts as none.
    EXPECT_EQ(fx.variant_count[7], 0) << "a faceless model is refused as a variant";
    // The refused entry must not leave its set behind either, so the type stays without a bitmap.
    EXPECT_EQ(fx.type_bitmap[7], -1);
    EXPECT_EQ(fx.variant_count[8], 1);
    EXPECT_FLOAT_EQ(fx.variant_radius[8][0], -1.0f);
    EXPECT_EQ(fx.type_bitmap[8], 1);

    // Variants past 32 are counted only; cards stop at variant 15.
    EXPECT_EQ(fx.variant_count[23], 34);
    EXPECT_EQ(fx.variant_raw_set[23][31], 1);
    EXPECT_EQ(fx.card_count[23][15], 2);
    EXPECT_EQ(fx.type_bitmap[23], 256 + 9);
    EXPECT_EQ(fx.card_count[24][0], 2);
    // Variant 33 of type 23 would land on flat index 23 x 32 + 33 = 769, which is [24][1]. The
    // neighbour [24][0] is no use for this check, because type 24 has a real variant there.
    EXPECT_EQ(fx.variant_raw_set[24][1], -1) << "type 23's variants 32 and 33 were stored nowhere";
    EXPECT_EQ(fx.variant_count[35], 0) << "type 36 is ignored, not folded into 35";
}

TEST(FxScene, CardsOnlyForCardModelsAndTheFirst16Variants)
{
    // Builds and parses a model in memory and calls card_polys directly, so its limits can be
    // tried with indices that a scene load would not pass on.
    std::vector<uint8_t> bytes = kit_wtb({kit_fx_cards("KCARD", 40, 9)}, KIT_WTB_DOS);
    wtb_model model = {};
    ASSERT_EQ(wtb_parse(bytes.data(), bytes.size(), &model), 0);
    std::unique_ptr<fx_data> fx = blank_scene();
    const float scale[3] = {2, 1, 1};
    // The card arrays hold 16 variants per type. An unchecked variant 16 of type 23 would write to
    // [24][0] and an unchecked -1 to [22][15], the two entries tested below.
    card_polys(fx.get(), 23, 16, &model.objects[0], scale);
    card_polys(fx.get(), 23, -1, &model.objects[0], scale);
    card_polys(fx.get(), 36, 0, &model.objects[0], scale);
    EXPECT_EQ(fx->card_count[24][0], 0) << "variant 16 of type 23 has no card arrays";
    EXPECT_EQ(fx->card_count[22][15], 0) << "nor variant -1";
    card_polys(fx.get(), 23, 3, &model.objects[0], scale);
    EXPECT_EQ(fx->card_count[23][3], 2);
    // The first corner is at x = -40 in the model, and the x factor of 2 makes it -80.
    EXPECT_FLOAT_EQ(fx->card_pos[23][3][0][0][0], -80.0f) << "corners times the scale";
    EXPECT_FLOAT_EQ(fx->card_normal[23][3][0][2], 0.0f) << "a DOS-layout face has no stored normal";
    // Repeats the call for a variant that already has its two cards; a further pair must not be
    // appended past the end of the array.
    card_polys(fx.get(), 23, 3, &model.objects[0], scale);
    EXPECT_EQ(fx->card_count[23][3], 2) << "at most two cards";

    // Only the first face is changed. It decides for the whole object, so no card is taken even
    // though the other faces are as before.
    model.objects[0].faces[0].attr = kit_fx_sprite_attr(1);
    card_polys(fx.get(), 23, 4, &model.objects[0], scale);
    EXPECT_EQ(fx->card_count[23][4], 0) << "a first face without bit 15 is no card model";
    // The parsed model holds allocated data that does not free itself.
    wtb_free(&model);
}

TEST(FxScene, EffectRecordsOfTheMission)
{
    scene_archive s(false);
    uint16_t spr = s.poly("KSPR", {kit_fx_sprite("KSPR", 100, 100, 1)});
    // An include without any effect chunks. It has to be passed over when the effect records are
    // listed.
    kit_bwd nav;
    nav.chunk("NAVP", kit_bwd_navp(0, 0, 0, 0, 0, "start"));
    s.bwd("KFXNAV", nav.file());
    s.bwd("KFXONE", kit_fx_record({{spr, {0, 0, 0}, {{3, 1}}, {}}}));
    // This record has no XPLO entry and fills only the model's last list, yet it still counts as
    // an effect record.
    s.bwd("KFXTWO", kit_fx_record({{spr, {0, 0, 0}, {}, {2}}}));
    // KFXTWO is included before KFXONE, against the alphabet, so the expected order can only come
    // from the order of the includes.
    kit_bwd m;
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KFXNAV"));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KFXTWO"));
    m.chunk("INCL", kit_bwd_incl(0xFFFF, "KFXONE"));
    s.bwd("KFXMSN", m.file());
    kit_bwd plain;
    plain.chunk("INCL", kit_bwd_incl(0xFFFF, "KFXNAV"));
    s.bwd("KFXPLAIN", plain.file());

    char names[8][17];
    ASSERT_EQ(fx_pool_records(s.archive(), "KFXMSN", names, 8), 2);
    EXPECT_STREQ(names[0], "KFXTWO") << "files in loading order";
    EXPECT_STREQ(names[1], "KFXONE");
    EXPECT_EQ(fx_pool_records(s.archive(), "KFXMSN", names, 1), 1) << "at most max";
    // Two ways to the same default: a mission whose files hold no effect records, and a mission
    // that does not exist.
    for (const char *mission : {"KFXPLAIN", "NOSUCH"}) {
        ASSERT_EQ(fx_pool_records(s.archive(), mission, names, 8), 1) << mission;
        EXPECT_STREQ(names[0], "KZ7_SHT1") << mission << ": the default effect record";
    }
    ASSERT_EQ(fx_pool_records(s.archive(), nullptr, names, 8), 1);
    EXPECT_STREQ(names[0], "KZ7_SHT1");
    // With no room in the array not even the default record may be written.
    EXPECT_EQ(fx_pool_records(s.archive(), "KFXMSN", names, 0), 0);

    // This archive holds no KZ7_SHT1, so the load succeeds only because the mission's own records
    // replace the default.
    ASSERT_EQ(s.load("KFXMSN"), 0) << "a mission without KZ7_SHT1 loads its own records";
    EXPECT_EQ(s.fx->variant_count[3], 1);
}

TEST(FxScene, LoadFailures)
{
    {
        // Holds a bitmap record but no effect record, so the load gets halfway: the sets are
        // filled and the result is still a failure.
        scene_archive s(false);
        s.bwd("KZ7_XPL1", kit_fx_bitmaps({{1, {5}, 0}}));
        EXPECT_EQ(s.load(), -1) << "the first effect record missing fails the load";
        EXPECT_EQ(s.fx->bitmap_sets[1].frame_count, 1) << "the bitmaps were read before";
    }
    {
        scene_archive s(false);
        uint16_t spr = s.poly("KSPR", {kit_fx_sprite("KSPR", 100, 100, 1)});
        s.bwd("KFXONE", kit_fx_record({{spr, {0, 0, 0}, {{3, 1}}, {}}}));
        kit_bwd m;
        // Puts an entry into the mission file itself, so that file is listed as an effect record
        // along with KFXONE. This makes the two names expected below.
        m.chunk("XPLO", kit_fx_xplo(4, 1));
        m.chunk("XPLX", kit_fx_xplo(5, 1)); // an entry's bytes under another tag
        m.chunk("INCL", kit_bwd_incl(0xFFFF, "KFXONE"));
        m.chunk("INCL", kit_bwd_incl(0xFFFF, "KFXGONE"));
        s.bwd("KFXMSN", m.file());
        char names[8][17];
        ASSERT_EQ(fx_pool_records(s.archive(), "KFXMSN", names, 8), 2) << "a missing include is not listed";
        EXPECT_EQ(s.load("KFXMSN"), 0) << "no KZ7_XPL1 is no error";
        EXPECT_EQ(s.fx->variant_count[4], 1) << "the mission file's own entry";
        EXPECT_EQ(s.fx->variant_count[5], 0) << "only an XPLO chunk is an explosion entry";
        EXPECT_EQ(s.fx->variant_count[3], 1);
    }
    {
        // Records of the list that cannot be read later are skipped; a record
        // without chunks or a damaged one ends the load.
        scene_archive s(false);
        // A valid chunk file with a head and nothing else, unlike the damaged file in the next
        // block.
        kit_bwd head_only;
        s.bwd("KZ7_SHT1", head_only.file());
        EXPECT_EQ(s.load(), -1) << "a record without chunks";
    }
    {
        scene_archive s(false);
        s.bwd("KZ7_SHT1", std::vector<uint8_t>{'B', 'W', 'D', 0, 1, 2});
        // Capturing must start before the load, because the message is written while the load
        // runs.
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.load(), -1) << "a record that is not a chunk file";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "fx: effect record KZ7_SHT1 is not a chunk file\n");
    }
    // All three pointers are null, so the load must give up before it touches the scene it would
    // fill.
    EXPECT_EQ(fx_load_scene(nullptr, nullptr, nullptr), -1) << "no scene record";
}

TEST(FxScene, ModelRadiusOfTheLastObjectGroup)
{
    scene_archive s(false);
    // A box of size 1000, so large that any result would be far off if this group were included by
    // mistake.
    kit_wtb_object a = kit_wtb_box("A", 1000); // its own group, not the last
    kit_wtb_object b;
    b.name = "B";
    // The flag 0x2000 makes B the start of the last group. C has no flags, and without 0x1000 on B
    // it is left out.
    b.flags = 0x2000;
    b.vertices = {{0, 0, 0}, {3, 3, 0}};
    kit_wtb_object c;
    c.name = "C";
    c.vertices = {{0, 300, 0}};
    uint16_t first_only = s.poly("KR1", {a, b, c});
    // KR1 has already been built from the old flags, so b can be changed and used again for KR2.
    b.flags = 0x2000 | 0x1000; // any object of the group with 0x1000 takes the group to its end
    uint16_t whole = s.poly("KR2", {a, b, c});
    kit_wtb_object lone;
    lone.name = "E";
    uint16_t empty = s.poly("KR3", {lone});
    // Three bytes that are no model. They must be added here, before the first archive() call
    // below opens the archive.
    uint16_t junk = kit_prj_put(s.a, "POLY", "KR4", {1, 2, 3});

    const float one[3] = {1, 1, 1};
    const float wide[3] = {2, 1, 1};
    EXPECT_FLOAT_EQ(fx_model_radius(s.archive(), first_only, one), 3.0f)
        << "B alone: centre (floor 1.5, floor 1.5) = (1, 1), farthest sqrt(8) away";
    EXPECT_FLOAT_EQ(fx_model_radius(s.archive(), whole, one), 150.0f)
        << "B to C: centre (1, 150, 0), farthest sqrt(1 + 150^2)";
    // B's vertices become (0, 0) and (6, 3), so the centre is (3, floor 1.5 = 1). The root of 13
    // is 3.61, rounded to 4. The scale is applied before the centre is taken.
    EXPECT_FLOAT_EQ(fx_model_radius(s.archive(), first_only, wide), 4.0f)
        << "scaled by 2 in x: centre (3, 1), farthest sqrt(3^2 + 2^2)";
    EXPECT_FLOAT_EQ(fx_model_radius(s.archive(), empty, one), 0.0f) << "no vertices: centre 0, radius 0";
    EXPECT_FLOAT_EQ(fx_model_radius(s.archive(), junk, one), -1.0f) << "not a model";
    EXPECT_FLOAT_EQ(fx_model_radius(s.archive(), 999, one), -1.0f) << "no such record";
    EXPECT_FLOAT_EQ(fx_model_radius(s.archive(), -1, one), -1.0f) << "negative id";

    scene_archive bare(false);
    bare.bwd("KZ7_SHT1", minimal_record());
    EXPECT_FLOAT_EQ(fx_model_radius(bare.archive(), 1, one), -1.0f) << "no POLY records at all";
}

// ---------------------------------------------------------------------------
// Effect starts

struct effect_call {
    int type;
    float pos[3];
    // This must be copied while the hook runs, since the state resets the field to -1 after the
    // call.
    int slot;     // effect_slot during the call
    int oriented; // effect_oriented during the call
};
std::vector<effect_call> g_effects;
// The hook's user pointer is null in these tests, so the hook finds the simulation state through
// this global. SetUp sets it and TearDown clears it.
msim_state *g_state = nullptr;
int g_user_seen = 0;

void rec_effect(void *user, int type, const float *pos)
{
    // Counts calls with a user pointer instead of failing on the spot; TearDown checks that the
    // count is still 0.
    g_user_seen += user != nullptr;
    g_effects.push_back({type, {pos[0], pos[1], pos[2]}, g_state->effect_slot, g_state->effect_oriented});
}

class FxStart : public ::testing::Test
{
  protected:
    msim_state *s = nullptr;
    // The state only points to these arrays, so the fixture owns them at their full size and they
    // outlive the state, which TearDown deletes.
    std::vector<msim_area> areas = std::vector<msim_area>(MSIM_MAX_AREAS);
    std::vector<msim_debris> debris = std::vector<msim_debris>(MSIM_MAX_DEBRIS);
    std::unique_ptr<fx_data> fx = blank_scene();
    std::unique_ptr<fx_pool> pool = empty_pool();
    const float at[3] = {100, 200, 300};
    void SetUp() override
    {
        s = new msim_state();
        g_state = s;
        g_effects.clear();
        g_user_seen = 0;
        s->hooks.on_effect = rec_effect;
        s->fx_data = fx.get();
        s->fx_pool = pool.get();
        s->area = areas.data();
        s->debris = debris.data();
        s->effect_slot = -1;
        // -2 stands for no unit and -1 for the player; numbers from 0 up are units.
        s->hit_unit = -2;
        // 2500 x 182 / 1000 = 455. Simulation time is in milliseconds, while the pool and the
        // areas count ticks.
        s->now = 2500; // tick 455
        // The two variants get different radii, so an area shows which variant its effect was
        // given.
        for (int t = 0; t < FX_TYPES; t++) {
            fx->variant_count[t] = 2;
            fx->variant_radius[t][0] = 141;
            fx->variant_radius[t][1] = 77;
        }
    }
    void TearDown() override
    {
        EXPECT_EQ(g_user_seen, 0) << "the hook's user pointer stays null";
        // The variable belongs to the process, so a test that sets it would switch the trace on
        // for all later ones.
        kit_unsetenv("KZ7_AREA_TRACE");
        delete s;
        g_state = nullptr;
    }
    // Takes away both the scene and the pool, the state of a simulation that runs without effects
    // data.
    void no_scene()
    {
        s->fx_data = nullptr;
        s->fx_pool = nullptr;
    }
};

TEST_F(FxStart, ARefusedEffectAddsNoAreaAndTellsNoOne)
{
    // With a single variant the second effect of type 3 is refused whatever the distance.
    fx->variant_count[3] = 1;
    effect(s, 3, at, 0);
    ASSERT_EQ(g_effects.size(), 1u);
    ASSERT_EQ(s->area_count, 1);
    kit_setenv("KZ7_AREA_TRACE", "1");
    testing::internal::CaptureStderr();
    // The last argument asks for debris. The refusal has to stop that too, which the debris count
    // below confirms.
    effect(s, 3, at, 1);
    EXPECT_EQ(fx_start(s, 40, at), -1) << "type 40 is refused by the pool";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s->effect_refused, 1) << "the refusal flag is set";
    EXPECT_EQ(g_effects.size(), 1u) << "the host never hears of a refused effect";
    EXPECT_EQ(s->area_count, 1) << "a refused effect adds no area";
    EXPECT_EQ(s->debris_count, 0) << "a refused effect throws no debris";
    // The number in brackets is not the pool's total: one effect is live, yet type 40 reports 0.
    EXPECT_EQ(err, "fxrefused 2.50 type 3 (pool slots 1)\nfxrefused 2.50 type 40 (pool slots 0)\n");
    EXPECT_EQ(s->effect_slot, -1);

    ASSERT_GE(fx_start(s, 23, at), 0);
    EXPECT_EQ(s->effect_refused, 0) << "the next start clears the flag";
    // This is the second and last variant of type 23. The debris is thrown although the first one
    // started at the same place, because the type is not culled.
    effect(s, 23, at, 1);
    EXPECT_EQ(s->debris_count, 4) << "an effect that starts throws its chunks";
}

TEST_F(FxStart, WithoutASceneTheHostIsStillTold)
{
    no_scene();
    EXPECT_EQ(fx_start(s, 23, at), -1);
    EXPECT_EQ(s->effect_refused, 0) << "no scene is not a refusal";
    ASSERT_EQ(g_effects.size(), 1u);
    EXPECT_EQ(g_effects[0].type, 23);
    EXPECT_EQ(g_effects[0].slot, -1) << "effect_slot is -1 during the call";
    EXPECT_FLOAT_EQ(g_effects[0].pos[2], 300.0f);

    struct row {
        int type, hit_unit;
        bool area;
        int unit, length;
    };
    // Type 10 shows how the length depends on the hit unit: without one (-2) the area lasts 182
    // ticks, one second, but attached to a unit or to the player (-1) it lasts the full 910. Type
    // 5 does no damage and type 40 is outside the table, so neither adds an area.
    static const row ROWS[] = {
        {3, -2, true, -2, 254},  {22, 5, true, -2, 1820}, // a type that follows no unit ignores the hit unit
        {10, -2, true, -2, 182}, {10, 4, true, 4, 910},   {10, -1, true, -1, 910},
        {5, -2, false, 0, 0},    {40, -2, false, 0, 0},
    };
    for (const row &r : ROWS) {
        SCOPED_TRACE("type " + std::to_string(r.type) + " hit unit " + std::to_string(r.hit_unit));
        // Every row starts from an empty area table, so its area is found at index 0.
        s->area_count = 0;
        s->hit_unit = r.hit_unit;
        g_effects.clear();
        effect(s, r.type, at, 0);
        EXPECT_EQ(g_effects.size(), 1u) << "every effect is reported";
        ASSERT_EQ(s->area_count, r.area ? 1 : 0) << "damaging types add an area";
        if (!r.area) {
            continue;
        }
        const msim_area &a = areas[0];
        EXPECT_EQ(a.type, r.type);
        EXPECT_FLOAT_EQ(a.radius, 0.0f) << "no scene: radius 0";
        EXPECT_EQ(a.starts, 455) << "2500 ms x 182 / 1000";
        EXPECT_EQ(a.ends - a.starts, r.length);
        EXPECT_EQ(a.unit, r.unit);
        EXPECT_FLOAT_EQ(a.pos[1], 200.0f);
    }
}

TEST_F(FxStart, TheHostSeesTheSlotAndTheAreaTakesTheEntrysValues)
{
    pool->slots[0].active = 1; // another type's effect
    // Holds slot 0 with a type not used below. The new effect must go to slot 1, which cannot be
    // confused with a default of 0.
    pool->slots[0].type = 9;
    pool->slots[0].end = 99999;
    float orient[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    memcpy(s->effect_orient, orient, sizeof orient);
    // The orientation is passed through the state, not as an argument; the flag tells the start to
    // copy the nine values.
    s->effect_oriented = 1;
    s->hit_unit = 2;
    effect(s, 10, at, 0);
    ASSERT_EQ(g_effects.size(), 1u);
    EXPECT_EQ(g_effects[0].slot, 1) << "effect_slot names the new slot during the call";
    EXPECT_EQ(s->effect_slot, -1) << "and is -1 again after it";
    const fx_instance &e = pool->slots[1];
    EXPECT_EQ(e.unit, 2) << "a unit-following effect attaches to the hit unit";
    EXPECT_EQ(e.end, 455 + 910);
    EXPECT_EQ(e.oriented, 1);
    EXPECT_EQ(memcmp(e.orient, orient, sizeof orient), 0) << "the state's orientation is copied";
    ASSERT_EQ(s->area_count, 1);
    EXPECT_FLOAT_EQ(areas[0].radius, 141.0f) << "variant 0's radius";
    EXPECT_EQ(areas[0].ends, e.end);
    EXPECT_EQ(areas[0].unit, 2);

    // The second effect starts with neither an orientation nor a hit unit. It must not inherit
    // them from the first, which is still live at the same place.
    s->effect_oriented = 0;
    s->hit_unit = -2;
    kit_setenv("KZ7_AREA_TRACE", "1");
    testing::internal::CaptureStderr();
    effect(s, 10, at, 0);
    std::string err = testing::internal::GetCapturedStderr();
    const fx_instance &f = pool->slots[2];
    EXPECT_EQ(f.oriented, 0);
    EXPECT_EQ(f.unit, -2);
    EXPECT_EQ(f.end, 455 + 182) << "without a hit unit it lasts one second";
    ASSERT_EQ(s->area_count, 2);
    EXPECT_FLOAT_EQ(areas[1].radius, 77.0f) << "variant 1's radius";
    EXPECT_EQ(areas[1].ends, 455 + 182);
    EXPECT_EQ(err, "area 2.50 type 10 slot 2 r 77 at 100 200 300 end +182\n");
}

TEST_F(FxStart, AFullAreaTableStillShowsTheEffect)
{
    // Only the count is raised; the table has exactly this many entries, so one more area would be
    // written past its end.
    s->area_count = MSIM_MAX_AREAS;
    effect(s, 3, at, 0);
    EXPECT_EQ(g_effects.size(), 1u);
    EXPECT_EQ(live_slots(*pool), 1);
    EXPECT_EQ(s->area_count, MSIM_MAX_AREAS) << "no 257th area";
    // The count is set back to 0, so only the missing array can keep the area from being added.
    s->area = nullptr;
    s->area_count = 0;
    effect(s, 3, at, 0);
    EXPECT_EQ(s->area_count, 0) << "no area array, no area";
}

TEST_F(FxStart, MuzzleFlashesNeedTheHook)
{
    mech3d_repr model = {};
    // One bit per mount: bit 4 marks mount 4 as posed, so its stored matrix is used and the
    // heading is not.
    model.mount_posed = 1u << 4;
    float m[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    memcpy(model.mount_matrix[4], m, sizeof m);

    // The other effects start without a hook as well as with one, but muzzle flashes have to skip
    // the pool too.
    s->hooks.on_effect = nullptr;
    muzzle(s, 0, at, &model, 4, 90.0f);
    EXPECT_EQ(live_slots(*pool), 0) << "without on_effect no muzzle effect enters the pool";
    EXPECT_EQ(s->effect_oriented, 0);

    s->hooks.on_effect = rec_effect;
    muzzle(s, 0, at, &model, 4, 90.0f);
    ASSERT_EQ(g_effects.size(), 2u);
    EXPECT_EQ(g_effects[0].type, 26) << "the row's first flash";
    EXPECT_EQ(g_effects[1].type, 27) << "then its second";
    EXPECT_EQ(g_effects[0].oriented, 1) << "oriented while they start";
    EXPECT_EQ(s->effect_oriented, 0) << "the flag is cleared afterwards";
    // Both flashes of the shot must have the mount's matrix, so the state may drop its flag only
    // after the second start.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(pool->slots[i].oriented, 1);
        EXPECT_EQ(memcmp(pool->slots[i].orient, m, sizeof m), 0) << "the posed mount's orientation";
    }

    // With the bit cleared the stored matrix must be ignored, although it is still there. Weapon
    // kind 10 has the flashes 23 and 24, which go to slots 2 and 3.
    model.mount_posed = 0;
    muzzle(s, 10, at, &model, 4, 90.0f);
    float ry[9];
    mech3d_mount_rot(&model, 4, 90.0f, ry);
    EXPECT_EQ(memcmp(pool->slots[2].orient, ry, sizeof ry), 0) << "an unposed mount turns by the heading";
    EXPECT_NEAR(ry[2], 1.0f, 1e-6) << "the turn about y by 90 degrees";

    // Kind 21 starts 30 and 31. Four calls were recorded before and four slots are taken, so the
    // new ones have index 4 and 5 in both lists.
    muzzle(s, 21, at, nullptr, 4, 0.0f);
    EXPECT_EQ(g_effects[4].type, 30);
    EXPECT_EQ(pool->slots[4].oriented, 0) << "without a model the flashes are not oriented";
    EXPECT_EQ(pool->slots[5].type, 31);

    g_effects.clear();
    muzzle(s, 30, at, &model, 4, 0.0f);
    EXPECT_TRUE(g_effects.empty()) << "a weapon without flashes starts none";
}

// ---------------------------------------------------------------------------
// The step's effect stage

TEST(FxStep, EndedEffectsFreeAndAttachedOnesFollowTheirUnit)
{
    // Runs the whole simulation step and not just the effects functions, because the step is what
    // moves attached effects.
    std::unique_ptr<msim_state> s(new msim_state());
    std::unique_ptr<fx_pool> pool = empty_pool();
    std::unique_ptr<world3d_actor[]> actors(new world3d_actor[2]());
    std::unique_ptr<combat_unit[]> units(new combat_unit[2]());
    float centre[2] = {300, 400};
    s->fx_pool = pool.get();
    s->mechs = actors.get();
    s->units = units.get();
    s->unit_count = 2;
    s->centre_height = centre;
    s->player[0] = 10;
    s->player[2] = 30;
    s->player_unit.jet_y = 20;
    // The player's height is 20 + 550 = 570. The same centre height later serves as the fallback
    // for units.
    s->player_centre_height = 550;
    actors[1].repr.origin[0] = 1000;
    // A decoy: the effect's height has to come from the unit's jet_y and centre height, so 7777
    // must not appear.
    actors[1].repr.origin[1] = 7777;
    actors[1].repr.origin[2] = -2000;
    units[1].jet_y = 50;

    // In order: the player, the last unit, the first number past the unit count, no unit, a
    // meaningless negative, and unit 0. The middle three must stay where they are.
    const int follow[] = {-1, 1, 2, -2, -3, 0};
    for (int i = 0; i < 6; i++) {
        fx_instance &e = pool->slots[i];
        e.active = 1;
        // Far beyond the ticks reached here, so the effects under test are not freed while their
        // positions are checked.
        e.end = 1000;
        e.unit = follow[i];
        e.pos[0] = e.pos[1] = e.pos[2] = 5;
    }
    pool->slots[6].active = 1;
    pool->slots[6].end = 182;
    pool->slots[7].active = 1;
    pool->slots[7].end = 183;
    pool->slots[7].unit = -2;

    msim_step(s.get(), 1000); // tick 182
    EXPECT_EQ(pool->slots[6].active, 0) << "an effect ending at tick 182 is freed";
    EXPECT_EQ(pool->slots[7].active, 1) << "one ending at 183 is kept";
    const float *p = pool->slots[0].pos;
    EXPECT_FLOAT_EQ(p[0], 10.0f);
    EXPECT_FLOAT_EQ(p[1], 570.0f) << "the player's jet_y + centre height";
    EXPECT_FLOAT_EQ(p[2], 30.0f);
    p = pool->slots[1].pos;
    EXPECT_FLOAT_EQ(p[0], 1000.0f) << "unit 1's actor x";
    EXPECT_FLOAT_EQ(p[1], 450.0f) << "unit 1's jet_y + its centre height, not the actor's y";
    EXPECT_FLOAT_EQ(p[2], -2000.0f);
    for (int i = 2; i < 5; i++) {
        EXPECT_FLOAT_EQ(pool->slots[i].pos[0], 5.0f) << "unit " << follow[i] << " stays put";
    }
    // Unit 0 has a jet_y of 0, so its height is the centre height of 300 alone.
    EXPECT_FLOAT_EQ(pool->slots[5].pos[1], 300.0f) << "unit 0 follows too";

    s->player_unit.dead = 1;
    // The player's position changes although the unit is destroyed. The effect keeps x = 10, so it
    // is left in place and not moved to the new position.
    s->player[0] = 99;
    s->centre_height = nullptr;
    msim_step(s.get(), 10);
    EXPECT_FLOAT_EQ(pool->slots[0].pos[0], 10.0f) << "a destroyed player's effects stay where they are";
    // Without the per-unit array the player's centre height is used: 50 + 550 = 600. Unit 1 is
    // still followed after the player's end.
    EXPECT_FLOAT_EQ(pool->slots[1].pos[1], 600.0f) << "550 without the centre heights";
}

} // namespace
