// Tests of the simulation conventions: arctangents, rounding, generators, ticks, weapons, career.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "msim.h"

namespace
{

// Copying the bytes is the defined way to read a float's encoding. Comparing encodings tells -0
// from +0, which == treats as equal, so the exact tests go through this function.
uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// Inverse of bits(). It lets the tests name floats by encoding and lets the sweeps step through
// patterns that include infinities, denormals and NaNs.
float from_bits(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

const float INF = std::numeric_limits<float>::infinity();

// y comes first, matching the argument order of sim_atan2f. The result is held as a bit pattern so
// that the sign of a zero counts.
struct atan2_case {
    float y, x;
    uint32_t want;
};

TEST(MsimAtan, AtanfEdgeBits)
{
    EXPECT_EQ(bits(sim_atanf(0.0f)), 0x00000000u) << "atan(+0) is +0";
    EXPECT_EQ(bits(sim_atanf(-0.0f)), 0x80000000u) << "atan(-0) is -0";
    EXPECT_EQ(bits(sim_atanf(INF)), 0x3fc90fdbu) << "atan(+inf) is +1.5707963705";
    EXPECT_EQ(bits(sim_atanf(-INF)), 0xbfc90fdbu) << "atan(-inf) is -1.5707963705";
    EXPECT_EQ(bits(sim_atanf(1e-30f)), bits(1e-30f)) << "tiny arguments come back unchanged";
    EXPECT_EQ(bits(sim_atanf(from_bits(0x4c000000u))), 0x3fc90fdbu) << "2^25 saturates to pi/2";
    EXPECT_TRUE(std::isnan(sim_atanf(std::nanf("")))) << "NaN stays NaN";
    // atan(1) falls in the second reduction interval: hi[1] plus lo[1], i.e. pi/4.
    EXPECT_EQ(bits(sim_atanf(1.0f)), 0x3f490fdbu) << "atan(1) is pi/4 in float";
    EXPECT_EQ(bits(sim_atanf(-1.0f)), 0xbf490fdbu) << "atan is odd";
    // XOR with 0x80000000 flips just the sign bit, so the negated argument must give the same
    // magnitude to the last bit.
    for (float x : {0.3f, 0.5f, 0.9f, 1.7f, 3.0f, 1e6f}) {
        EXPECT_EQ(bits(sim_atanf(-x)), bits(sim_atanf(x)) ^ 0x80000000u) << "odd symmetry at " << x;
        // The bound is absolute. Floats between 1 and 2 are about 1.19e-7 apart, so near pi/2 it
        // leaves little more than one unit of the last place.
        EXPECT_NEAR(sim_atanf(x), std::atan((double)x), 1.5e-7) << "close to the true arctangent at " << x;
    }
}

TEST(MsimAtan, Atan2EdgeBits)
{
    // Zeros and infinities depend on both signs: with y = +0, x = -0 gives pi but x = +0 gives +0.
    // In the two rows that mention k, y and x differ by 20 and 40 powers of ten, so the quotient
    // no longer affects the rounded result.
    const atan2_case cases[] = {
        {+0.0f, -0.0f, 0x40490fdbu},  // pi
        {-0.0f, -0.0f, 0xc0490fdbu},  // -pi
        {+0.0f, +0.0f, 0x00000000u},  // +0
        {-0.0f, +0.0f, 0x80000000u},  // -0
        {+0.0f, -5.0f, 0x40490fdbu},  // pi
        {1.0f, 0.0f, 0x3fc90fdbu},    // pi/2
        {-1.0f, -0.0f, 0xbfc90fdbu},  // -pi/2
        {INF, INF, 0x3f490fdbu},      // pi/4
        {-INF, INF, 0xbf490fdbu},     // -pi/4
        {INF, -INF, 0x4016cbe4u},     // 3pi/4
        {-INF, -INF, 0xc016cbe4u},    // -3pi/4
        {3.0f, INF, 0x00000000u},     // +0
        {-3.0f, INF, 0x80000000u},    // -0
        {3.0f, -INF, 0x40490fdbu},    // pi
        {-3.0f, -INF, 0xc0490fdbu},   // -pi
        {INF, 2.0f, 0x3fc90fdbu},     // pi/2
        {-INF, -2.0f, 0xbfc90fdbu},   // -pi/2
        {1e-20f, -1.0f, 0x40490fdbu}, // k < -60 with negative x: pi
        {1e20f, 1e-20f, 0x3fc90fdbu}, // k > 60: pi/2
        {1.0f, -1.0f, 0x4016cbe4u},   // 3pi/4
        {-1.0f, -1.0f, 0xc016cbe4u},  // -3pi/4
    };
    for (const atan2_case &c : cases) {
        EXPECT_EQ(bits(sim_atan2f(c.y, c.x)), c.want) << "atan2(" << c.y << ", " << c.x << ")";
    }
    EXPECT_TRUE(std::isnan(sim_atan2f(std::nanf(""), 1.0f))) << "NaN y gives NaN";
    EXPECT_TRUE(std::isnan(sim_atan2f(1.0f, std::nanf("")))) << "NaN x gives NaN";
    // With x equal to 1 the quotient is y itself, so any difference from sim_atanf would come from
    // extra rounding on the way. Both signs, zero and a tiny value are covered.
    for (float y : {0.0f, 1e-30f, 0.25f, -0.7f, 2.5f, -1e10f}) {
        EXPECT_EQ(bits(sim_atan2f(y, 1.0f)), bits(sim_atanf(y)))
            << "atan2(y, 1) is atan(y) bit for bit at " << y;
    }
}

TEST(MsimAtan, QuadrantsFollowBothSigns)
{
    // This float lies slightly above the true pi. Results that round to it are legal, so the range
    // check below has to use it and not a double value of pi.
    const float pi = from_bits(0x40490fdbu);
    // The angles stay between 0 and pi, so y is positive and -y mirrors the point into the lower
    // half plane. For 2.4 and 3.0 the cosine is negative, which exercises the negative x side.
    for (float a : {0.1f, 0.8f, 1.5f, 2.4f, 3.0f}) {
        float y = std::sin(a), x = std::cos(a);
        EXPECT_NEAR(sim_atan2f(y, x), a, 3e-7) << "upper half plane at " << a;
        EXPECT_NEAR(sim_atan2f(-y, x), -a, 3e-7) << "lower half plane at " << a;
        float r = sim_atan2f(y, x);
        EXPECT_TRUE(r >= -pi && r <= pi) << "result inside [-pi, pi]";
    }
}

// FNV-1a over the result bits of a large sweep of both functions. A change
// of compiler, flags or library that alters one result bit changes the hash.
uint64_t fnv(uint64_t h, uint32_t v)
{
    // Bytes are taken from the value by shifting, lowest first, so the hash does not depend on the
    // byte order of the machine.
    for (int i = 0; i < 4; i++) {
        h ^= (v >> (8 * i)) & 0xffu;
        h *= 0x100000001b3ull;
    }
    return h;
}

TEST(MsimAtan, PinnedSweepHash)
{
    // Standard 64-bit FNV starting value. The pinned hashes hold only for this start, the same
    // steps and the same order of calls, so changing any of them calls for new constants.
    uint64_t h = 0xcbf29ce484222325ull;
    // Every 251st bit pattern of the whole float range, NaNs included.
    for (uint64_t u = 0; u <= 0xffffffffull; u += 251) {
        h = fnv(h, bits(sim_atanf(from_bits((uint32_t)u))));
    }
    // The atan2 sweep goes on from this value instead of starting afresh. A changed arctangent
    // result therefore upsets both expectations, while a failure of the second alone points to
    // sim_atan2f.
    uint64_t atan_hash = h;
    // Pseudo-random pairs over all bit patterns, and a dense grid of ordinary values.
    uint32_t st = 1;
    // Each pair takes two generator steps, y first and then x. The first state is saved in yb
    // because the second step overwrites st, and swapping the two would change the hash.
    for (int i = 0; i < 2000000; i++) {
        st = st * 1664525u + 1013904223u;
        uint32_t yb = st;
        st = st * 1664525u + 1013904223u;
        h = fnv(h, bits(sim_atan2f(from_bits(yb), from_bits(st))));
    }
    // The grid has 601 x 601 points and includes both axes and the origin. The scaling is done in
    // single precision, so the rounded products are part of the pinned input.
    for (int iy = -300; iy <= 300; iy++) {
        for (int ix = -300; ix <= 300; ix++) {
            h = fnv(h, bits(sim_atan2f((float)iy * 0.37f, (float)ix * 0.53f)));
        }
    }
    // Pinned from the native build; during development every result of both
    // sweeps was also compared bit for bit with an fdlibm-derived C library.
    EXPECT_EQ(atan_hash, 0xbe435a06b8d6ca6eull)
        << "sim_atanf sweep hash changed: results differ from the pinned build";
    EXPECT_EQ(h, 0x6416fdbde397f4c3ull)
        << "sim_atan2f sweep hash changed: results differ from the pinned build";
}

// Distance in units of the last place between two finite floats of one sign.
int64_t ulps(float a, float b)
{
    // Going through int32_t makes the encodings of negative floats negative, and the 64-bit
    // variables keep the subtractions below from overflowing.
    int64_t ia = (int32_t)bits(a), ib = (int32_t)bits(b);
    // Encodings of negative floats grow with magnitude, so they are mirrored to run in numeric
    // order. -0 has the encoding INT32_MIN and becomes 0; the next float below it becomes -1.
    // Neighbouring floats then differ by exactly 1.
    ia = ia < 0 ? INT32_MIN - ia : ia;
    ib = ib < 0 ? INT32_MIN - ib : ib;
    return ia > ib ? ia - ib : ib - ia;
}

TEST(MsimSinCos, ExactValuesAndSpecialCases)
{
    EXPECT_EQ(bits(sim_sinf(0.0f)), 0u) << "sin +0 is +0";
    EXPECT_EQ(bits(sim_sinf(-0.0f)), 0x80000000u) << "sin -0 is -0";
    EXPECT_EQ(sim_cosf(0.0f), 1.0f) << "cos 0 is 1";
    EXPECT_EQ(sim_sinf(1.5707964f), 1.0f) << "sin of the float nearest pi/2";
    // The float nearest pi is about 8.74e-8 above pi, so its sine is that small negative number
    // and not zero. An argument reduction that drops low bits of pi would miss it.
    EXPECT_EQ(bits(sim_sinf(3.1415927f)), bits(-8.742278e-08f)) << "sin of the float nearest pi";
    EXPECT_EQ(bits(sim_cosf(1.5707964f)), bits(-4.371139e-08f)) << "cos of the float nearest pi/2";
    const float inf = INFINITY;
    EXPECT_TRUE(std::isnan(sim_sinf(inf)) && std::isnan(sim_cosf(-inf))) << "infinity gives NaN";
    EXPECT_TRUE(std::isnan(sim_sinf(NAN)) && std::isnan(sim_cosf(NAN))) << "NaN gives NaN";
    float s, c;
    // The combined call must match the separate functions bit for bit, so callers can switch
    // between them without changing a simulation result.
    sim_sincosf(0.5f, &s, &c);
    EXPECT_EQ(bits(s), bits(sim_sinf(0.5f))) << "sincos gives the sine of sinf";
    EXPECT_EQ(bits(c), bits(sim_cosf(0.5f))) << "sincos gives the cosine of cosf";
}

TEST(MsimSinCos, WithinOneUlpOfTheTrueValueAndPinned)
{
    // Angles as the simulation makes them (degrees x pi / 180) over +-100 turns,
    // and every 4099th float below 1e5 in magnitude.
    uint64_t h = 0xcbf29ce484222325ull;
    int64_t worst = 0;
    // Updates h and worst by reference. The reference value is computed in double and then rounded
    // to float. Results whose reference is at most 1e-30 in magnitude are left out of the error
    // measure but still enter the hash.
    auto check = [&](float x) {
        float s = sim_sinf(x), c = sim_cosf(x);
        float ts = (float)std::sin((double)x), tc = (float)std::cos((double)x);
        if (std::fabs(ts) > 1e-30f) {
            worst = std::max(worst, ulps(s, ts));
        }
        if (std::fabs(tc) > 1e-30f) {
            worst = std::max(worst, ulps(c, tc));
        }
        h = fnv(fnv(h, bits(s)), bits(c));
    };
    // i counts hundredths of a degree and converts to float exactly, being below 2^24. The order
    // of the multiplications and the division decides how each angle rounds, so it belongs to the
    // pinned input.
    for (int i = -3600000; i <= 3600000; i++) {
        check((float)i * 0.01f * 3.1415927f / 180.0f);
    }
    // The counter needs 64 bits: a 32-bit one could never exceed 0xffffffff, and the loop would
    // not end.
    for (uint64_t u = 0; u <= 0xffffffffull; u += 4099) {
        float x = from_bits((uint32_t)u);
        // The comparison is false for NaN and for infinities, so this one test also keeps them out
        // of the error measure. Negative values pass by magnitude.
        if (std::fabs(x) < 1e5f) {
            check(x);
        }
    }
    EXPECT_LE(worst, 1) << "sine and cosine stay within one unit of the last place";
    EXPECT_EQ(h, 0x5ba739fd04093cb2ull) << "sine/cosine sweep hash changed: results differ from the pinned build";
}

TEST(MsimAsin, EdgesAccuracyAndPinnedSweep)
{
    EXPECT_EQ(bits(sim_asinf(0.0f)), 0u) << "asin +0 is +0";
    EXPECT_EQ(bits(sim_asinf(-0.0f)), 0x80000000u) << "asin -0 is -0";
    EXPECT_EQ(bits(sim_asinf(1.0f)), 0x3fc90fdbu) << "asin 1 is pi/2 in float";
    EXPECT_EQ(bits(sim_asinf(-1.0f)), 0xbfc90fdbu) << "asin -1 is -pi/2";
    EXPECT_EQ(bits(sim_asinf(0.5f)), bits((float)std::asin(0.5))) << "asin 0.5 is pi/6 rounded";
    // 1.0000001f is the first float above 1, so the domain must end exactly at 1 with no
    // tolerance.
    for (float x : {1.0000001f, -2.0f, INFINITY, NAN}) {
        EXPECT_TRUE(std::isnan(sim_asinf(x))) << "outside [-1, 1] the result is NaN: " << x;
    }
    // Every 97th float in [-1, 1]: within two units of the last place of
    // the true arcsine, and the same bits on every system.
    uint64_t h = 0xcbf29ce484222325ull;
    int64_t worst = 0;
    // Encodings of non-negative floats rise with their value, so counting up to 0x3f800000, which
    // is 1.0, covers 0 to 1. Steps of 97 do not land on 1.0 itself, which is why the ends are
    // checked separately above.
    for (uint32_t u = 0; u <= 0x3f800000u; u += 97) {
        // Each magnitude is hashed as positive first and negative second; the pinned value depends
        // on that order.
        for (uint32_t sign : {0u, 0x80000000u}) {
            float x = from_bits(u | sign);
            float a = sim_asinf(x);
            float want = (float)std::asin((double)x);
            if (std::fabs(want) > 1e-30f) {
                worst = std::max(worst, ulps(a, want));
            }
            h = fnv(h, bits(a));
        }
    }
    EXPECT_LE(worst, 2) << "arcsine within two units of the last place";
    EXPECT_EQ(h, 0x647d31c7a788186dull) << "arcsine sweep hash changed: results differ from the pinned build";
}

TEST(MsimArith, RoundTiesToEven)
{
    // 0.49999997 catches rounding by adding 0.5 and flooring, since that sum already rounds to 1
    // in single precision. From 8388608 (2^23) upward every float is an integer and must come back
    // unchanged.
    struct {
        float x, want;
    } cases[] = {
        {0.5f, 0.0f},
        {1.5f, 2.0f},
        {2.5f, 2.0f},
        {3.5f, 4.0f},
        {-0.5f, -0.0f},
        {-1.5f, -2.0f},
        {-2.5f, -2.0f},
        {0.49999997f, 0.0f},
        {2.5000002f, 3.0f},
        {-7.25f, -7.0f},
        {8388607.5f, 8388608.0f},
        {8388609.0f, 8388609.0f},
        {1e20f, 1e20f},
    };
    for (auto &c : cases) {
        // Compared as bits because -0.5 must give -0, which == would not tell from +0.
        EXPECT_EQ(bits(sim_roundf(c.x)), bits(c.want)) << "round(" << c.x << ") ties to even";
    }
    EXPECT_TRUE(std::isnan(sim_roundf(std::nanf("")))) << "NaN stays NaN";
    EXPECT_EQ(sim_roundf(INF), INF) << "infinity stays";
}

TEST(MsimArith, SaturatingConversionsAndWrap)
{
    // A plain cast of a float outside the int32_t range is undefined in C++, so the conversions
    // clamp to the nearest limit and turn NaN into 0. 2147483520 is the largest float below 2^31
    // and must pass unclamped.
    struct conv_case {
        float x;
        int32_t round, trunc;
    } cases[] = {
        {2.5f, 2, 2}, {3.5f, 4, 3}, {-2.7f, -3, -2}, {3e9f, INT32_MAX, INT32_MAX}, {-3e9f, INT32_MIN, INT32_MIN},
        {INFINITY, INT32_MAX, INT32_MAX}, {NAN, 0, 0}, {2147483520.0f, 2147483520, 2147483520},
    };
    for (const conv_case &c : cases) {
        EXPECT_EQ(sim_round_sat(c.x), c.round) << "round of " << c.x;
        EXPECT_EQ(sim_trunc_sat(c.x), c.trunc) << "trunc of " << c.x;
    }
    // 190 - 360 = -170, and below -540 + 360 = -180. The result range is closed at both ends, so
    // -180 and 180 are both possible results for the same direction.
    EXPECT_EQ(sim_wrap180(190.0f), -170.0f);
    EXPECT_EQ(sim_wrap180(-540.0f), -180.0f) << "whole turns up to -180, which stays";
    EXPECT_EQ(sim_wrap180(180.0f), 180.0f) << "180 stays";
    // Floats near 3e8 are 32 apart, so taking off 360 at a time would round at each step and need
    // hundreds of thousands of steps.
    float far = sim_wrap180(3.0e8f);
    EXPECT_TRUE(far >= -180.0f && far <= 180.0f) << "a far angle is reduced exactly first: " << far;
    EXPECT_TRUE(std::isnan(sim_wrap180(NAN))) << "NaN stays NaN";
}

TEST(MsimArith, FixedRoundClearsLowBits)
{
    // The results match adding 0x8000 and clearing the low 16 bits: 0x18000 + 0x8000 = 0x20000,
    // while 0x17fff + 0x8000 = 0x1ffff, which clears to 0x10000. For negative halves this moves
    // upward, so -1.5 gives -1 and not -2.
    EXPECT_EQ(sim_fixed_round(0x18000), 0x20000) << "1.5 in 16.16 rounds up to 2";
    EXPECT_EQ(sim_fixed_round(0x17fff), 0x10000) << "just below 1.5 rounds to 1";
    EXPECT_EQ(sim_fixed_round(-0x18000), -0x10000) << "-1.5 rounds toward +inf: -1";
    EXPECT_EQ(sim_fixed_round(0x7fffffff8000ll), 0x800000000000ll) << "64-bit arithmetic, no overflow";
}

TEST(MsimRandom, SequenceFrom12345)
{
    uint32_t st = 12345;
    // The state becomes 12345 * 1103515245 + 12345 = 3554416254 modulo 2^32, and the draw is bits
    // 16 to 30 of it: 21468.
    EXPECT_EQ(sim_rand(&st), 21468) << "first draw";
    EXPECT_EQ(sim_rand(&st), 9988) << "second draw";
    EXPECT_EQ(sim_rand(&st), 22117) << "third draw";
    uint32_t w = 0xffffffffu;
    sim_rand(&w);
    EXPECT_EQ(w, 0xffffffffu * 1103515245u + 12345u) << "the state wraps in 32 bits";
    for (int i = 0; i < 1000; i++) {
        int v = sim_rand(&w);
        ASSERT_TRUE(v >= 0 && v <= 32767) << "15-bit values only";
    }
}

TEST(MsimRandom, NormalUsesThirtyDraws)
{
    // Two copies of one seed: b is advanced by hand to build the expected sum and a is handed to
    // sim_normal, so equal states at the end prove equal numbers of draws.
    uint32_t a = 12345, b = 12345;
    float sum = 0.0f;
    for (int i = 0; i < 30; i++) {
        sum += (float)sim_rand(&b) / 32768.0f;
    }
    float v = sim_normal(&a);
    EXPECT_EQ(a, b) << "one normal variate advances the generator by exactly 30 draws";
    // Thirty uniform values have mean 15 and variance 30 / 12 = 2.5, whose square root is
    // 1.5811388. The sum is gathered in draw order in float, as another order could round
    // differently.
    EXPECT_EQ(bits(v), bits((sum - 15.0f) / 1.5811388f)) << "(sum - 15) / 1.5811388 in single precision";
    double mean = 0, sq = 0;
    const int n = 20000;
    for (int i = 0; i < n; i++) {
        double x = sim_normal(&a);
        mean += x;
        sq += x * x;
    }
    mean /= n;
    // With 20000 samples the standard error of the mean is about 0.007, so the tolerance is over
    // four times that. The seed is fixed, so the outcome repeats from run to run.
    EXPECT_NEAR(mean, 0.0, 0.03) << "mean near 0";
    EXPECT_NEAR(sq / n - mean * mean, 1.0, 0.05) << "unit variance";
}

TEST(MsimTicks, Conversions)
{
    EXPECT_EQ(msim_fx_tick(1000), 182) << "1 s is 182 ticks";
    EXPECT_EQ(msim_fx_tick(999), 181) << "truncated";
    EXPECT_EQ(msim_fx_tick(-999), -181) << "truncated toward zero";
    // A 32-bit product with 182 would already overflow above 11799360 ms, a little over three
    // hours.
    EXPECT_EQ(msim_fx_tick(2147483647), 390842023) << "computed in 64 bits";
    EXPECT_EQ(bits(msim_path_tick(1)), bits((float)(182.0 / 1000.0))) << "double product rounded to float";
    EXPECT_EQ(bits(msim_path_tick(123457)), bits((float)(123457.0 * 182.0 / 1000.0)))
        << "path ticks in double";
    // Path ticks are rounded once from double, debris ticks are multiplied in float with the
    // factor 0.182f. The two can differ in the last bit, so they are not interchangeable.
    EXPECT_EQ(bits(msim_debris_ticks(16)), bits(16.0f * 0.182f)) << "debris ticks in single precision";
    EXPECT_EQ(msim_ticks_to_ms(182.0f), 1000.0f) << "182 ticks are 1000 ms";
    EXPECT_EQ(bits(msim_ticks_to_ms(1092.0f)), bits(1092.0f * 1000.0f / 182.0f)) << "ticks x 1000 / 182";
    EXPECT_EQ(msim_sec_to_ticks(0.5f), 91.0f) << "0.5 s is 91 ticks";
    // Steps round to the nearest whole tick, unlike msim_fx_tick, which truncates. A short enough
    // frame therefore yields no tick at all.
    EXPECT_EQ(msim_step_ticks(0.016f), 3) << "2.912 ticks round to 3";
    EXPECT_EQ(msim_step_ticks(0.002f), 0) << "0.364 ticks round to 0";
    EXPECT_EQ(msim_step_ticks(1.0f), 182) << "one second";
}

TEST(MsimWeapons, OutOfRangeKindsAreNeutral)
{
    // -1 and 35 sit just outside the valid rows 0 to 34. The neutral answer is not the same for
    // each lookup: class and look give -1, selectable gives 1 and the rest give 0.
    for (int k : {-1, 35, 1000, -100000}) {
        EXPECT_EQ(combat_weapon_kind(k), -1) << "class of kind " << k;
        EXPECT_EQ(combat_weapon_visual(k), -1) << "look of kind " << k;
        EXPECT_EQ(combat_weapon_selectable(k), 1) << "selectable of kind " << k;
        EXPECT_EQ(combat_weapon_damage(k), 0.0f) << "damage of kind " << k;
        EXPECT_EQ(combat_weapon_range(k), 0.0f) << "range of kind " << k;
        EXPECT_EQ(combat_weapon_speed(k), 0.0f) << "speed of kind " << k;
        EXPECT_EQ(combat_weapon_sound(k), 0) << "sound of kind " << k;
        EXPECT_EQ(combat_weapon_life(k), 0) << "life of kind " << k;
        EXPECT_EQ(combat_weapon_drop(k), 0) << "drop of kind " << k;
        EXPECT_EQ(combat_weapon_has_object(k), 0) << "has-object of kind " << k;
        EXPECT_EQ(combat_weapon_is_ams(k), 0) << "anti-missile of kind " << k;
        EXPECT_EQ(msim_weapon_guided(k), 0) << "guided of kind " << k;
    }
}

TEST(MsimWeapons, TableFacts)
{
    for (int k = 0; k < SIM_WEAPON_KINDS; k++) {
        EXPECT_EQ(combat_weapon_is_ams(k), k == SIM_WEAPON_AMS ? 1 : 0) << "only kind 29 is the anti-missile";
        EXPECT_EQ(combat_weapon_selectable(k), k == SIM_WEAPON_AMS ? 0 : 1) << "only kind 29 lacks bit 2";
        EXPECT_EQ(combat_weapon_has_object(k), 1) << "no row has class 7 with a negative look";
        // Comparing two truth values checks both directions: kinds 20 to 27 must hold -1, and no
        // other row may.
        EXPECT_EQ(sim_weapons[k].per_ton == -1, k >= 20 && k <= 27) << "kinds 20..27 need no ammunition";
    }
    EXPECT_EQ(sim_weapons[30].rounds * sim_weapons[30].per_ton, 1) << "kind 30's bin holds one round";
    EXPECT_EQ(sim_weapons[29].rounds * sim_weapons[29].per_ton, 480) << "kind 29's bin holds 24 x 20";
    EXPECT_EQ(bits(sim_weapons[28].heat), 0x38800000u) << "kind 28's heat is exactly 2^-14";
    EXPECT_EQ(bits(sim_weapons[7].heat), bits(1.334f)) << "kind 7's heat";
    EXPECT_EQ(sim_weapons[28].look, -1) << "kind 28 has no look";
    EXPECT_EQ(sim_weapons_x[20].spare, 118) << "row 20's spare word";
    EXPECT_EQ(sim_weapons_x[28].flags, 133) << "row 28's flags";
    EXPECT_EQ(sim_weapons_x[34].muzzle_fx, -1) << "row 34 has no muzzle effect";
    EXPECT_EQ(combat_weapon_kind(34), 10) << "class of kind 34";
    EXPECT_EQ(combat_weapon_range(11), 182000.0f) << "range of kind 11";
    EXPECT_EQ(msim_weapon_guided(32), 1) << "kind 32 is guided";
    // Pins the row layout, so adding, removing or padding a field shows up here.
    EXPECT_EQ(sizeof(sim_weapon), 64u) << "16 four-byte cells per row";
    EXPECT_EQ(sizeof(sim_weapon_x), 24u) << "6 four-byte cells per row";
}

TEST(MsimWeapons, MaxRangeOfRecord)
{
    // Zero-initialisation matters: the count starts at 0, and slots not filled in below keep kind
    // 0.
    combat_unit u{};
    EXPECT_EQ(combat_max_range(&u), 0.0f) << "no weapons: 0";
    u.weapon_count = 3;
    u.weapons[0].kind = 24;  // 25480
    u.weapons[1].kind = 11;  // 182000
    u.weapons[1].state = -1; // destroyed slots count
    u.weapons[2].kind = 99;  // out of range: 0
    EXPECT_EQ(combat_max_range(&u), 182000.0f) << "largest range, destroyed slots included";
    // The larger count also brings in the slots after the third, which still hold kind 0. The
    // answer stays 182000 because that kind's range is no greater.
    u.weapon_count = 1000;
    EXPECT_EQ(combat_max_range(&u), 182000.0f) << "a count beyond the 14 slots is bounded";
    EXPECT_EQ(combat_max_range(nullptr), 0.0f) << "no record: 0";
}

TEST(MsimCareer, CountersAtOddOffsets)
{
    msim_career c{};
    msim_career_add(&c, 7, 1);
    // 1 + 0x101 = 0x102, so the addition must carry through both bytes: 0x02 lands at offset 7 and
    // 0x01 at offset 8.
    msim_career_add(&c, 7, 0x101);
    EXPECT_EQ(c.bytes[7], 0x02) << "low byte at the odd offset";
    EXPECT_EQ(c.bytes[8], 0x01) << "high byte after it";
    EXPECT_EQ(msim_career_get(&c, 7), 0x102) << "little-endian read back";
    c.bytes[52] = 0xff;
    c.bytes[53] = 0xff;
    msim_career_add(&c, 52, 1);
    EXPECT_EQ(msim_career_get(&c, 52), 0) << "16-bit counters wrap";
    // A counter takes two bytes, so one at offset 79 would need byte 80, past the end; 78 is the
    // last offset that fits. Negative offsets must be refused as well.
    msim_career_add(&c, 79, 1);
    msim_career_add(&c, -1, 1);
    EXPECT_EQ(msim_career_get(&c, 79), 0) << "a counter that would pass the record's end is refused";
    EXPECT_EQ(c.bytes[79], 0) << "nothing written past the 80 bytes";
}

} // namespace
