// sim -- the shared arithmetic, rounding, generator, tick conversions and weapon tables.
#include "sim.h"

#include <cmath>
#include <cstring>

// Missions replay bit for bit only when every float operation rounds on its
// own: refuse to build the simulation with fast-math.
#ifdef __FAST_MATH__
#error "the simulation must not be built with -ffast-math"
#endif

// ---------------------------------------------------------------------------
// Arithmetic

static uint32_t float_bits(float f)
{
    uint32_t u;
    // memcpy moves the bit pattern unchanged, including -0 and NaN; reading the float through an
    // integer pointer would break the aliasing rules.
    memcpy(&u, &f, sizeof u);
    return u;
}

static float bits_float(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

// Breakpoints atan(0.5), atan(1), atan(1.5), atan(inf), high and low parts.
static const uint32_t ATAN_HI[4] = {0x3eed6338, 0x3f490fda, 0x3f7b985e, 0x3fc90fda};
// These low parts belong to the high parts by index. The high part for atan(1), 0x3f490fda, ends
// one step below PI_4_BITS, so using it without its low part gives a wrong last bit.
static const uint32_t ATAN_LO[4] = {0x31ac3769, 0x33222168, 0x33140fb4, 0x33a22168};
// Odd polynomial coefficients c0..c10.
static const float ATAN_C[11] = {
    3.3333334327e-01f, -2.0000000298e-01f, 1.4285714924e-01f, -1.1111110449e-01f,
    9.0908870101e-02f, -7.6918758452e-02f, 6.6610731184e-02f, -5.8335702866e-02f,
    4.9768779427e-02f, -3.6531571299e-02f, 1.6285819933e-02f,
};

static const uint32_t PI_BITS = 0x40490fdb;
static const uint32_t PI_2_BITS = 0x3fc90fdb;
static const uint32_t PI_4_BITS = 0x3f490fdb;
static const uint32_t PI3_4_BITS = 0x4016cbe4;
static const uint32_t PI_LO_BITS = 0x33bbbd2e; // 8.742278e-08, the part of pi below float

// Reduces |x| to a small t around one of the four breakpoints, using atan(a) = atan(b) + atan((a -
// b) / (1 + a b)), then adds the polynomial for t to the stored angle. For x = 1, id is 1 and t is
// 0, so the result is the high plus the low part, which rounds to pi/4.
float sim_atanf(float x)
{
    uint32_t hx = float_bits(x);
    uint32_t ix = hx & 0x7fffffffu;
    int negative = (hx >> 31) != 0;
    // With the sign masked off, the bits order as integers just as the magnitudes do. From 2^25
    // up, infinity included, the result is fixed at pi/2 with the sign of x; patterns above
    // 0x7f800000 are NaN and stay NaN.
    if (ix >= 0x4c000000u) {
        if (ix > 0x7f800000u) {
            return x + x;
        }
        return negative ? -bits_float(PI_2_BITS) : bits_float(PI_2_BITS);
    }
    int id;
    float t;
    // The range limits are 0.4375, 0.6875, 1.1875 and 2.4375. Below the first, t is x itself and
    // no stored angle is added.
    if (ix < 0x3ee00000u) {
        // Below 2^-29 the cubic term is too small to change a float, so x is the answer; this also
        // keeps the sign of -0.
        if (ix < 0x31000000u) {
            return x;
        }
        id = -1;
        t = x;
    } else {
        float a = fabsf(x);
        if (ix < 0x3f300000u) {
            id = 0;
            // This is (a - 0.5) / (1 + 0.5 a) with numerator and denominator doubled.
            t = (2.0f * a - 1.0f) / (2.0f + a);
        } else if (ix < 0x3f980000u) {
            id = 1;
            t = (a - 1.0f) / (a + 1.0f);
        } else if (ix < 0x401c0000u) {
            id = 2;
            t = (a - 1.5f) / (1.0f + 1.5f * a);
        } else {
            id = 3;
            t = -1.0f / a;
        }
    }
    const float *c = ATAN_C;
    float z = t * t;
    float w = z * z;
    // s1 takes the even-numbered coefficients and s2 the odd ones, both in powers of z squared.
    // Regrouping the terms changes the rounding, and with it the replayed results.
    float s1 = z * (c[0] + w * (c[2] + w * (c[4] + w * (c[6] + w * (c[8] + w * c[10])))));
    float s2 = w * (c[1] + w * (c[3] + w * (c[5] + w * (c[7] + w * c[9]))));
    if (id < 0) {
        return t - t * (s1 + s2);
    }
    // The small terms are combined first and meet the large high part last, so the low part is not
    // rounded away.
    float r = bits_float(ATAN_HI[id]) - ((t * (s1 + s2) - bits_float(ATAN_LO[id])) - t);
    // The reduced ranges worked on |x|, so the sign returns here; the unreduced branch above kept
    // it in t.
    return negative ? -r : r;
}

// Settles NaN, zeros and infinities first, then takes the first-quadrant angle z of |y / x| and
// moves it to the quadrant given by the two signs.
float sim_atan2f(float y, float x)
{
    uint32_t hx = float_bits(x);
    uint32_t hy = float_bits(y);
    uint32_t ix = hx & 0x7fffffffu;
    uint32_t iy = hy & 0x7fffffffu;
    if (ix > 0x7f800000u || iy > 0x7f800000u) {
        return x + y;
    }
    if (hx == 0x3f800000u) {
        return sim_atanf(y);
    }
    // Bit 1 is the sign of x, bit 0 the sign of y. For y = -1, x = -1, m is 3 and z is pi/4, so
    // the last case gives -3 pi/4.
    int m = (int)(((hx >> 31) << 1) | (hy >> 31));
    float pi = bits_float(PI_BITS);
    float pi_2 = bits_float(PI_2_BITS);
    // The sign of a zero y still counts: with x = -1, +0 gives pi and -0 gives -pi. For positive
    // x, y is returned as it is, sign included.
    if (iy == 0) {
        if (m < 2) {
            return y;
        }
        return m == 2 ? pi : -pi;
    }
    if (ix == 0) {
        return (hy >> 31) ? -pi_2 : pi_2;
    }
    if (ix == 0x7f800000u) {
        if (iy == 0x7f800000u) {
            // Both tables are indexed by m. Two infinities give the diagonals, pi/4 or 3 pi/4; a
            // finite y against an infinite x gives 0 or pi, each with the sign of y.
            static const uint32_t both[4] = {PI_4_BITS, PI_4_BITS | 0x80000000u, PI3_4_BITS,
                                             PI3_4_BITS | 0x80000000u};
            return bits_float(both[m]);
        }
        static const uint32_t flat[4] = {0x00000000u, 0x80000000u, PI_BITS, PI_BITS | 0x80000000u};
        return bits_float(flat[m]);
    }
    if (iy == 0x7f800000u) {
        return (hy >> 31) ? -pi_2 : pi_2;
    }
    // Roughly the difference of the binary exponents. Beyond 60 either way the quotient no longer
    // matters, except for positive x with a tiny ratio, where the quotient is itself the answer
    // and is still computed.
    int32_t k = ((int32_t)iy - (int32_t)ix) >> 23;
    float z;
    if (k > 60) {
        z = pi_2;
    } else if ((hx >> 31) && k < -60) {
        z = 0.0f;
    } else {
        z = sim_atanf(fabsf(y / x));
    }
    // The float pi lies above the real one by about this much, so it is taken off together with z.
    float pi_lo = bits_float(PI_LO_BITS);
    switch (m) {
    case 0:
        return z;
    case 1:
        return -z;
    case 2:
        return pi - (z + pi_lo);
    default:
        return (z + pi_lo) - pi;
    }
}

// Sine and cosine of our own: the C libraries' sinf and cosf differ in their
// last bits between systems, so replays would not match. The angle is reduced
// by pi/2 in double precision (pi/2 in three parts, exact products while
// |k| < 2^20) and the two polynomials of fdlibm's double kernels are evaluated
// on [-pi/4, pi/4]; their error is far below a float's last bit, so the
// rounded result is the correctly rounded one but in extremely rare cases.
// Beyond about 1e6 radians the reduction loses accuracy but stays the same on
// every system.
static const double SIM_PIO2_1 = 1.57079632673412561417e+00;  // the first 33 bits of pi/2
static const double SIM_PIO2_2 = 6.07710050630396597660e-11;  // the next 33 bits
static const double SIM_PIO2_3 = 2.02226624871116645580e-21;  // the rest
static const double SIM_INV_PIO2 = 6.36619772367581382433e-01; // 2/pi

// Odd polynomial evaluated from the highest term down. It holds only for r already reduced to
// [-pi/4, pi/4]; kernel_cos has the same precondition.
static double kernel_sin(double r)
{
    const double z = r * r;
    const double p = 1.58969099521155010221e-10;
    double q = -2.50507602534068634195e-08 + z * p;
    q = 2.75573137070700676789e-06 + z * q;
    q = -1.98412698298579493134e-04 + z * q;
    q = 8.33333333332248946124e-03 + z * q;
    q = -1.66666666666666324348e-01 + z * q;
    return r + (r * z) * q;
}

static double kernel_cos(double r)
{
    const double z = r * r;
    const double p = -1.13596475577881948265e-11;
    double q = 2.08757232129817482790e-09 + z * p;
    q = -2.75573143513906633035e-07 + z * q;
    q = 2.48015872894767294178e-05 + z * q;
    q = -1.38888888888741095749e-03 + z * q;
    q = 4.16666666666666019037e-02 + z * q;
    return (1.0 - 0.5 * z) + (z * z) * q;
}

void sim_sincosf(float x, float *s, float *c)
{
    // x - x is 0 for every finite x and NaN for infinity or NaN, so the negated test catches both.
    if (!(x - x == 0.0f)) {
        // Infinity or NaN.
        *s = x - x;
        *c = x - x;
        return;
    }
    const double xd = x;
    // The nearest count of quarter turns. nearbyint follows the current rounding mode, so replays
    // rely on that mode staying the same.
    const double k = std::nearbyint(xd * SIM_INV_PIO2);
    // Without this case the reduction would compute -0 minus -0, which is +0.
    if (x == 0.0f) {
        // Keeps the sign of -0.
        *s = x;
        *c = 1.0f;
        return;
    }
    const double r = ((xd - k * SIM_PIO2_1) - k * SIM_PIO2_2) - k * SIM_PIO2_3;
    const double sr = kernel_sin(r);
    const double cr = kernel_cos(r);
    // fmod comes before the cast because k can exceed a long. It keeps the sign, so q runs from -3
    // to 3 and adding 4 makes the remainder 0 to 3: k = -1 lands in case 3.
    const long q = static_cast<long>(std::fmod(k, 4.0));
    // Each quarter turn swaps sine and cosine and changes signs. For x = 2, k is 1 and r about
    // 0.429, so the sine is cos(r) = 0.909 and the cosine -sin(r) = -0.416.
    switch ((q + 4) % 4) {
    case 0:
        *s = static_cast<float>(sr);
        *c = static_cast<float>(cr);
        break;
    case 1:
        *s = static_cast<float>(cr);
        *c = static_cast<float>(-sr);
        break;
    case 2:
        *s = static_cast<float>(-sr);
        *c = static_cast<float>(-cr);
        break;
    default:
        *s = static_cast<float>(-cr);
        *c = static_cast<float>(sr);
        break;
    }
}

float sim_sinf(float x)
{
    float s, c;
    sim_sincosf(x, &s, &c);
    return s;
}

float sim_cosf(float x)
{
    float s, c;
    sim_sincosf(x, &s, &c);
    return c;
}

float sim_asinf(float x)
{
    // Written as a negated range test so that NaN, which fails every comparison, is caught too.
    if (!(x >= -1.0f && x <= 1.0f)) {
        return (x - x) / (x - x); // NaN, also for a NaN x
    }
    // asin x = atan2(x, sqrt(1 - x^2)); (1 - x)(1 + x) keeps the precision near 1.
    return sim_atan2f(x, sqrtf((1.0f - x) * (1.0f + x)));
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. This needs the default rounding mode
// and plain float evaluation; an optimiser allowed to cancel the two constants would remove the
// rounding.
float sim_roundf(float x)
{
    float a = fabsf(x);
    if (!(a < 8388608.0f)) {
        return x; // already whole, or NaN
    }
    // Adding 2^23 leaves no fraction bits; the addition rounds ties to even.
    float r = (a + 8388608.0f) - 8388608.0f;
    // Puts the sign back, so -0.3 gives -0.
    return copysignf(r, x);
}

// Rounds a value with 16 fraction bits to a whole one, halves upward: 0x18000 gives 0x20000 and
// -0x8000 gives 0. The sum is unsigned so that it wraps rather than overflows.
int64_t sim_fixed_round(int64_t v)
{
    return (int64_t)(((uint64_t)v + 0x8000u) & ~(uint64_t)0xffff);
}

// A whole-valued float as int32, saturated (NaN gives 0).
static int32_t whole_sat(float r)
{
    if (!(r == r)) {
        return 0;
    }
    // INT32_MAX has no exact float, so the test is against 2^31; the next float below, 2147483520,
    // fits the cast.
    if (r >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (r <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(r);
}

int32_t sim_round_sat(float x)
{
    return whole_sat(sim_roundf(x));
}

int32_t sim_trunc_sat(float x)
{
    return whole_sat(truncf(x));
}

// Brings degrees into -180 to 180 with both ends left alone: 190 gives -170, while 180 and -180
// stay.
float sim_wrap180(float v)
{
    // For huge values subtracting 360 can leave v unchanged and the loops would not end, so fmodf
    // reduces them first. Infinity becomes NaN there, and NaN passes both loops.
    if (!(fabsf(v) < 1e7f)) {
        if (v != v) {
            return v;
        }
        v = fmodf(v, 360.0f);
    }
    while (v > 180.0f) {
        v -= 360.0f;
    }
    while (v < -180.0f) {
        v += 360.0f;
    }
    return v;
}

// Linear congruential generator, modulo 2^32 by unsigned wrap. The caller owns the state, so the
// sequence depends only on the seed and the number of draws: state 1 gives 16838. Results run from
// 0 to 32767.
int sim_rand(uint32_t *state)
{
    *state = *state * 1103515245u + 12345u;
    return (int)((*state >> 16) & 0x7fffu);
}

// Approximates a standard normal by summing 30 uniform draws: mean 15, variance 30/12 = 2.5,
// deviation 1.5811388. Each call advances the state by exactly 30 steps, so adding or dropping one
// shifts all later draws from that state.
float sim_normal(uint32_t *state)
{
    float sum = 0.0f;
    for (int i = 0; i < 30; i++) {
        sum += (float)sim_rand(state) / 32768.0f;
    }
    return (sum - 15.0f) / 1.5811388f;
}

int32_t msim_fx_tick(int32_t now_ms)
{
    // 182 ticks to the second, fraction dropped: 11 ms gives 2. The product is 64-bit because it
    // passes the int32 range after 11,799,360 ms.
    return (int32_t)((int64_t)now_ms * 182 / 1000);
}

float msim_path_tick(int32_t now_ms)
{
    // Keeps the fraction that msim_fx_tick drops: 5 ms is 0.91 here and 0 there.
    return (float)((double)now_ms * 182.0 / 1000.0);
}

float msim_debris_ticks(int32_t dt_ms)
{
    return (float)dt_ms * 0.182f;
}

float msim_ticks_to_ms(float ticks)
{
    return ticks * 1000.0f / 182.0f;
}

float msim_sec_to_ticks(float seconds)
{
    return 182.0f * seconds;
}

int32_t msim_step_ticks(float dt_s)
{
    // Adding a half before the cast rounds non-negative steps to the nearest tick: 0.05 s is 9.1
    // ticks and gives 9.
    return (int32_t)(dt_s * 182.0f + 0.5f);
}

// ---------------------------------------------------------------------------
// Weapon tables

// clang-format off
const sim_weapon sim_weapons[SIM_WEAPON_KINDS] = {
    // class rep rnd speed damage heat recycle gap life theat perton range minr drop sound look
    { 4, 0, 20, 100,    2, 0.6f,   2548,  11, 1001,    0,  6, 100100, 7500, 0, 189,  3},
    { 4, 0, 15, 100,    2, 0.6f,   2184,  18, 1001,    0,  8, 100100, 7500, 0, 189,  3},
    { 4, 0, 10, 100,    2, 0.8f,   1820,  45, 1001,    0, 12, 100100, 7500, 0, 189,  3},
    { 4, 0,  5, 100,    2, 0.8f,   1456,  45, 1001,    0, 24, 100100, 7500, 0, 189,  3},
    { 3, 0,  6,  70,    3, 1.34f,  1456,  60,  709,    0, 15,  49686,    0, 0, 258,  3},
    { 3, 0,  4,  70,    3, 1.5f,   1274,  45,  709,    0, 25,  49686,    0, 0, 258,  3},
    { 3, 0,  2, 100,    3, 2.0f,   1092,  45,  709,    0, 50,  49686,    0, 0, 258,  3},
    { 4, 0,  6,  70,    3, 1.334f, 1092,  45,  709,    0, 15,  49686,   25, 1, 189,  3},
    { 4, 0,  4,  70,    3, 1.5f,   1456,  45,  709,    0, 25,  49686,   25, 1, 189,  3},
    { 4, 0,  2,  70,    3, 2.0f,   1456,  45,  709,    0, 50,  49686,   25, 1, 189,  3},
    { 5, 1,  1, 300,    1, 0.0f,     11,  11,   58,    0, 200, 17500,    0, 1, 226,  5},
    { 7, 0,  1, 280,   18, 0.5f,    728,  91,  649,    0,  8, 182000,    0, 0, 218, 11},
    { 5, 1,  1, 240,    4, 0.5f,     45,  45,  333,    0, 45,  80000,    0, 0,   1, 11},
    { 5, 1,  1, 240,   10, 0.5f,     45,  45,  291,    0, 20,  70000,    0, 0,   1, 11},
    { 5, 1,  1, 240,   20, 1.0f,     45,  11,  249,    0, 10,  60000,    0, 0,   1, 11},
    { 5, 1,  1, 240,   40, 3.0f,     45,  11,  187,    0,  5,  45000,    0, 0,   1, 11},
    { 5, 1,  1, 220,    4, 0.5f,     22,  11,  318,    0, 45,  70000,    0, 0, 187, 11},
    { 5, 1,  1, 220,   10, 0.5f,     22,  11,  273,    0, 20,  60000,    0, 0, 187, 11},
    { 5, 1,  1, 220,   25, 1.5f,     22,  11,  227,    0, 10,  50000,    0, 0, 187, 11},
    { 5, 1,  1, 220,   50, 3.5f,     22,  11,  182,    0,  5,  40000,    0, 0, 187, 11},
    { 8, 1, 10,  20,    0, 3.5f,    182,   4,  364,    5, -1,   5000,    0, 0, 456, 10},
    { 6, 0,  1,  70,   17, 12.5f,   455,  22, 1714, 3.5f, -1, 120000,    0, 0, 227,  6},
    { 0, 1,  1, 280,    8, 6.0f,    109,  60,  364,    0, -1, 101920,    0, 0, 199,  0},
    { 1, 1,  1, 280,    5, 2.5f,     91,  60,  182,    0, -1,  50960,    0, 0, 228,  1},
    { 2, 1,  1, 280,    3, 1.0f,     72,  60,   91,    0, -1,  25480,    0, 0, 243,  2},
    { 0, 1,  2, 280,    4, 3.5f,     45,  60,  291,    0, -1,  81536,    0, 0, 277,  0},
    { 1, 1,  2, 280,    2, 1.5f,     36,  11,  145,    0, -1,  40768,    0, 0, 234,  1},
    { 2, 1,  2, 280,    1, 0.5f,     18,  11,   72,    0, -1,  20384,    0, 0, 278,  2},
    {12, 0,  1,  80,    0, 0.00006103515625f, 2548, 45, 1456, 0, 6, 200000, 0, 1, 189, -1},
    { 5, 1, 24, 600,    0, 0.0f,     22,  11,  182,    0, 20,  10000,    0, 1, 455,  5},
    { 4, 1,  1, 100, 1000, 0.0f,    182, 182, 5460,   50,  1, 200000,    0, 0, 461, 22},
    { 3, 0,  2,  70,    0, 1.34f,   910,  60,  709,    0, 50,  49686,    0, 0, 258, 10},
    { 9, 0,  2,  10,   50, 1.34f,   910,  60, 2730,    0, 50,  49686,    0, 0, 466, 34},
    { 3, 0,  2,  70,    0, 1.34f,   910,  60,  709,    0, 50,  49686,    0, 0, 258, 10},
    {10, 0,  1, 100,    7, 10.0f,  3640,  60, 2002,    0,  5, 200200,    0, 0, 464, 35},
};

// Row i here and row i of sim_weapons describe the same kind; nothing but position links them, so
// rows must be added or moved in both tables together.
const sim_weapon_x sim_weapons_x[SIM_WEAPON_KINDS] = {
    // flags spare muzzle impact not_ams guided
    {  5,   0, 26, 27, 1, 1}, {  5,   0, 26, 27, 1, 1}, {  5,   0, 26, 27, 1, 1},
    {  5,   0, 26, 27, 1, 1}, {  5,   0, 26, 27, 1, 0}, {  5,   0, 26, 27, 1, 0},
    {  5,   0, 26, 27, 1, 0}, {  5,   0, 26, 27, 1, 1}, {  5,   0, 26, 27, 1, 1},
    {  5,   0, 26, 27, 1, 1}, {  5,   0, 23, 24, 1, 0}, {  5,   0, 23, 24, 1, 0},
    {  5,   0, 23, 24, 1, 0}, {  5,   0, 23, 24, 1, 0}, {  5,   0, 23, 24, 1, 0},
    {  5,   0, 23, 24, 1, 0}, {  5,   0, 23, 24, 1, 0}, {  5,   0, 23, 24, 1, 0},
    {  5,   0, 23, 24, 1, 0}, {  5,   0, 23, 24, 1, 0}, {101, 118, 26, 27, 1, 0},
    {  5,   0, 30, 31, 1, 0}, {  5,   0, 28, 29, 1, 0}, {  5,   0, 28, 29, 1, 0},
    {  5,   0, 28, 29, 1, 0}, {  5,   0, 28, 29, 1, 0}, {  5,   0, 28, 29, 1, 0},
    {  5,   0, 28, 29, 1, 0}, {133,   0, 23, 24, 1, 1}, { 10,   0, 23, 24, 0, 0},
    {  5,   0, -1, -1, 1, 0}, {  5,   0, 26, 27, 1, 0}, { 21,   0, 32, 33, 1, 1},
    {  5,   0, 26, 27, 1, 1}, {  5,   0, -1, -1, 1, 1},
};
// clang-format on

const sim_weapon *weapon_row(int kind)
{
    // The accessors below get their row here or from weapon_row_x, so a kind outside the table
    // turns into their default instead of a read past the array.
    if (kind < 0 || kind >= SIM_WEAPON_KINDS) {
        return nullptr;
    }
    return &sim_weapons[kind];
}

const sim_weapon_x *weapon_row_x(int kind)
{
    if (kind < 0 || kind >= SIM_WEAPON_KINDS) {
        return nullptr;
    }
    return &sim_weapons_x[kind];
}

int combat_weapon_kind(int kind)
{
    const sim_weapon *w = weapon_row(kind);
    // -1 rather than 0 for an unknown kind, because 0 is a class in use, as in row 22.
    return w ? w->cls : -1;
}

float combat_weapon_damage(int kind)
{
    const sim_weapon *w = weapon_row(kind);
    return w ? w->damage : 0.0f;
}

int combat_weapon_sound(int kind)
{
    const sim_weapon *w = weapon_row(kind);
    return w ? w->sound : 0;
}

int combat_weapon_visual(int kind)
{
    const sim_weapon *w = weapon_row(kind);
    // -1 does not prove a bad kind: row 28 stores it as its look.
    return w ? w->look : -1;
}

float combat_weapon_range(int kind)
{
    const sim_weapon *w = weapon_row(kind);
    return w ? (float)w->range : 0.0f;
}

float combat_weapon_speed(int kind)
{
    const sim_weapon *w = weapon_row(kind);
    return w ? (float)w->speed : 0.0f;
}

int combat_weapon_life(int kind)
{
    const sim_weapon *w = weapon_row(kind);
    // In several rows speed times life equals the range, as 100 x 1001 = 100100 for kind 0;
    // changing one of the three alone breaks that match.
    return w ? w->life : 0;
}

int combat_weapon_drop(int kind)
{
    const sim_weapon *w = weapon_row(kind);
    return w ? w->drop : 0;
}

int combat_weapon_has_object(int kind)
{
    const sim_weapon *w = weapon_row(kind);
    if (!w) {
        return 0;
    }
    // Both conditions must hold to give 0: kind 28 has a negative look but class 12, so it gives
    // 1.
    return (w->cls == 7 && w->look < 0) ? 0 : 1;
}

int combat_weapon_selectable(int kind)
{
    const sim_weapon_x *x = weapon_row_x(kind);
    if (!x) {
        // An unknown kind counts as selectable, unlike the two queries below, which answer 0.
        return 1;
    }
    return (x->flags & SIM_WX_SELECTABLE) ? 1 : 0;
}

int combat_weapon_is_ams(int kind)
{
    const sim_weapon_x *x = weapon_row_x(kind);
    // The stored field is inverted, so the null test has to come first to keep an unknown kind at
    // 0. Of the rows listed, only kind 29 gives 1.
    return (x && x->not_ams == 0) ? 1 : 0;
}

int msim_weapon_guided(int kind)
{
    const sim_weapon_x *x = weapon_row_x(kind);
    return x ? x->guided : 0;
}
