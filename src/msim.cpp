// msim -- the simulation state record, the step, and the conventions all simulation modules share.
#include "msim.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai.h"
#include "bwd.h"
#include "combat.h"
#include "datapath.h"
#include "fx.h"
#include "le.h"
#include "mech3d.h"
#include "mtbl.h"
#include "prj.h"
#include "wincompat.h"

// Missions replay bit for bit only when every float operation rounds on its
// own: refuse to build the simulation with fast-math.
#ifdef __FAST_MATH__
#error "the simulation must not be built with -ffast-math"
#endif

msim_state g_sim;

// ---------------------------------------------------------------------------
// Arithmetic

static uint32_t float_bits(float f)
{
    uint32_t u;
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

float sim_atanf(float x)
{
    uint32_t hx = float_bits(x);
    uint32_t ix = hx & 0x7fffffffu;
    int negative = (hx >> 31) != 0;
    if (ix >= 0x4c000000u) {
        if (ix > 0x7f800000u) {
            return x + x;
        }
        return negative ? -bits_float(PI_2_BITS) : bits_float(PI_2_BITS);
    }
    int id;
    float t;
    if (ix < 0x3ee00000u) {
        if (ix < 0x31000000u) {
            return x;
        }
        id = -1;
        t = x;
    } else {
        float a = fabsf(x);
        if (ix < 0x3f300000u) {
            id = 0;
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
    float s1 = z * (c[0] + w * (c[2] + w * (c[4] + w * (c[6] + w * (c[8] + w * c[10])))));
    float s2 = w * (c[1] + w * (c[3] + w * (c[5] + w * (c[7] + w * c[9]))));
    if (id < 0) {
        return t - t * (s1 + s2);
    }
    float r = bits_float(ATAN_HI[id]) - ((t * (s1 + s2) - bits_float(ATAN_LO[id])) - t);
    return negative ? -r : r;
}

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
    int m = (int)(((hx >> 31) << 1) | (hy >> 31));
    float pi = bits_float(PI_BITS);
    float pi_2 = bits_float(PI_2_BITS);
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
    int32_t k = ((int32_t)iy - (int32_t)ix) >> 23;
    float z;
    if (k > 60) {
        z = pi_2;
    } else if ((hx >> 31) && k < -60) {
        z = 0.0f;
    } else {
        z = sim_atanf(fabsf(y / x));
    }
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
    if (!(x - x == 0.0f)) {
        // Infinity or NaN.
        *s = x - x;
        *c = x - x;
        return;
    }
    const double xd = x;
    const double k = std::nearbyint(xd * SIM_INV_PIO2);
    if (x == 0.0f) {
        // Keeps the sign of -0.
        *s = x;
        *c = 1.0f;
        return;
    }
    const double r = ((xd - k * SIM_PIO2_1) - k * SIM_PIO2_2) - k * SIM_PIO2_3;
    const double sr = kernel_sin(r);
    const double cr = kernel_cos(r);
    const long q = static_cast<long>(std::fmod(k, 4.0));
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
    if (!(x >= -1.0f && x <= 1.0f)) {
        return (x - x) / (x - x); // NaN, also for a NaN x
    }
    // asin x = atan2(x, sqrt(1 - x^2)); (1 - x)(1 + x) keeps the precision near 1.
    return sim_atan2f(x, sqrtf((1.0f - x) * (1.0f + x)));
}

float sim_roundf(float x)
{
    float a = fabsf(x);
    if (!(a < 8388608.0f)) {
        return x; // already whole, or NaN
    }
    // Adding 2^23 leaves no fraction bits; the addition rounds ties to even.
    float r = (a + 8388608.0f) - 8388608.0f;
    return copysignf(r, x);
}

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

float sim_wrap180(float v)
{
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

int sim_rand(uint32_t *state)
{
    *state = *state * 1103515245u + 12345u;
    return (int)((*state >> 16) & 0x7fffu);
}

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
    return (int32_t)((int64_t)now_ms * 182 / 1000);
}

float msim_path_tick(int32_t now_ms)
{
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

static const sim_weapon *weapon_row(int kind)
{
    if (kind < 0 || kind >= SIM_WEAPON_KINDS) {
        return nullptr;
    }
    return &sim_weapons[kind];
}

static const sim_weapon_x *weapon_row_x(int kind)
{
    if (kind < 0 || kind >= SIM_WEAPON_KINDS) {
        return nullptr;
    }
    return &sim_weapons_x[kind];
}

int combat_weapon_kind(int kind)
{
    const sim_weapon *w = weapon_row(kind);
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
    return (w->cls == 7 && w->look < 0) ? 0 : 1;
}

int combat_weapon_selectable(int kind)
{
    const sim_weapon_x *x = weapon_row_x(kind);
    if (!x) {
        return 1;
    }
    return (x->flags & SIM_WX_SELECTABLE) ? 1 : 0;
}

int combat_weapon_is_ams(int kind)
{
    const sim_weapon_x *x = weapon_row_x(kind);
    return (x && x->not_ams == 0) ? 1 : 0;
}

int msim_weapon_guided(int kind)
{
    const sim_weapon_x *x = weapon_row_x(kind);
    return x ? x->guided : 0;
}

float combat_max_range(const combat_unit *unit)
{
    float best = 0.0f;
    if (!unit) {
        return best;
    }
    int n = unit->weapon_count;
    if (n > 14) {
        n = 14;
    }
    for (int i = 0; i < n; i++) {
        float r = combat_weapon_range(unit->weapons[i].kind);
        if (r > best) {
            best = r;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Career counters

void msim_career_add(msim_career *career, int off, int n)
{
    if (!career || off < 0 || off + 1 >= MSIM_CAREER_SIZE) {
        return;
    }
    unsigned v = (unsigned)career->bytes[off] | ((unsigned)career->bytes[off + 1] << 8);
    v = (v + (unsigned)n) & 0xffffu;
    career->bytes[off] = (uint8_t)(v & 0xff);
    career->bytes[off + 1] = (uint8_t)(v >> 8);
}

int msim_career_get(const msim_career *career, int off)
{
    if (!career || off < 0 || off + 1 >= MSIM_CAREER_SIZE) {
        return 0;
    }
    return (int)career->bytes[off] | ((int)career->bytes[off + 1] << 8);
}

// Side category of unit k for the career counters: 2 friendly, 1 neutral, 0 hostile.
static int career_side(const world3d_actor *a)
{
    return a->friendly ? 2 : (a->alliance == 2 ? 1 : 0);
}

enum {
    UNIT_MSG_REPORTED = 0x01, // unit_msg_flags: the death has been reported
    UNIT_MSG_COUNTED = 0x04,  // unit_msg_flags: the death has been counted in the career record
};

// Counts the death of unit k (a valid index with a combat record) once: a
// kill by its class (gp_value 1 mechs at 30, others at 74) and side when its
// flags make it count, a loss at 52 (54 ejected) for the player's group.
static void career_count_death(msim_state *s, int k)
{
    if (s->unit_msg_flags && (s->unit_msg_flags[k] & UNIT_MSG_COUNTED)) {
        return;
    }
    const world3d_actor *a = &s->mechs[k];
    if (a->unit_flags & (0x400 | 0x1000)) {
        msim_career_add(&s->career, (a->gp_value == 1 ? 30 : 74) + 2 * career_side(a), 1);
    }
    if (a->table == 0) {
        msim_career_add(&s->career, s->units[k].ejected == 1 ? 54 : 52, 1);
    }
    if (s->unit_msg_flags) {
        s->unit_msg_flags[k] |= UNIT_MSG_COUNTED;
    }
}

// ---------------------------------------------------------------------------
// Hook calls

void msim_hook_shot(msim_state *s, int kind, int owner, int first, float x, float z)
{
    if (s->hooks.on_shot) {
        s->hooks.on_shot(s->hooks.user, kind, owner, first, x, z);
    }
}

void msim_hook_effect(msim_state *s, int type, const float *pos)
{
    if (s->hooks.on_effect) {
        s->hooks.on_effect(s->hooks.user, type, pos);
    }
}

void msim_hook_sound(msim_state *s, int id, const float *pos)
{
    if (s->hooks.on_sound) {
        s->hooks.on_sound(s->hooks.user, id, pos);
    }
}

void msim_hook_radio(msim_state *s, const char *clip)
{
    if (s->hooks.on_radio) {
        s->hooks.on_radio(s->hooks.user, clip);
    }
}

void msim_hook_radio_msg(msim_state *s, const char *clip, const char *text)
{
    if (s->hooks.on_radio_msg) {
        s->hooks.on_radio_msg(s->hooks.user, clip, text);
    }
}

void msim_hook_player_down(msim_state *s)
{
    if (s->hooks.on_player_down) {
        s->hooks.on_player_down(s->hooks.user);
    }
}

void msim_log(msim_state *s, const char *line)
{
    if (s->hooks.sim_log) {
        s->hooks.sim_log(s->hooks.log_user, line);
    }
}

void msim_hook_cc(msim_state *s, const char *text, int32_t voice)
{
    if (s->hooks.cc_message) {
        s->hooks.cc_message(s->hooks.cc_user, text, voice);
    }
}

// ---------------------------------------------------------------------------
// Stage helpers declared ahead of the step.

// Boxes of standing buildings bound to moving world parts.
static void moving_building_boxes(msim_state *s)
{
    const mech3d_repr *w = s->world_parts;
    for (int b = 0; b < s->building_count && s->bld; b++) {
        msim_bld *bd = &s->bld[b];
        if (bd->hp > 0 && bd->intact >= 0 && bd->intact < w->part_count && w->parts[bd->intact].path_driven) {
            part_box(&w->parts[bd->intact], bd->box_min, bd->box_max);
        }
    }
}

// Decision, movement, contacts and collision of every unit (stage 15).
static void units_update(msim_state *s, float dt_s);

// Animation and pose of every actor (stage 16).
static void pose_units(msim_state *s, float dt_s);

// ---------------------------------------------------------------------------
// Mission-logic glue and AI task assignment: node targets, completions, tasks, pickers, waking

// Units: index checks and places, shared by the logic glue and aiming.

static bool unit_exists(const msim_state *s, int k)
{
    return s->mechs && k >= 0 && k < s->unit_count;
}

// A unit with a combat record (one that takes part in the mission).
static bool unit_ruled(const msim_state *s, int k)
{
    return unit_exists(s, k) && s->units && s->unit_valid && s->unit_valid[k];
}

static float actor_x(const msim_state *s, int k)
{
    return static_cast<float>(s->mechs[k].repr.origin[0]);
}

static float actor_z(const msim_state *s, int k)
{
    return static_cast<float>(s->mechs[k].repr.origin[2]);
}

static bool unit_alive(const msim_state *s, int k)
{
    return !(unit_ruled(s, k) && s->units[k].dead);
}

// A unit with a combat record that is not destroyed.
static bool unit_living(const msim_state *s, int k)
{
    return unit_ruled(s, k) && !s->units[k].dead;
}

static bool player_alive(const msim_state *s)
{
    return !s->player_unit.dead;
}

static int unit_side(const msim_state *s, int k)
{
    return s->mechs[k].friendly ? 0 : s->mechs[k].alliance;
}

static bool sides_enemies(int a, int b)
{
    return a != b && a != 2 && b != 2;
}

static bool unit_has_model(const msim_state *s, int k)
{
    return s->mechs[k].repr.part_count >= 1;
}

static bool unit_asleep(const msim_state *s, int k)
{
    return s->asleep && s->asleep[k] != 0;
}

// Type bits widened (any of 0x10, 0x20, 0x100, 0x200, 0x400 sets all five;
// 1 or 2 sets both) sharing a bit with a node's kind.
static bool kinds_match(uint32_t bits, uint32_t kind)
{
    const uint32_t group5 = 0x10 | 0x20 | 0x100 | 0x200 | 0x400;
    if (bits & group5) {
        bits |= group5;
    }
    if (bits & 3u) {
        bits |= 3u;
    }
    return (bits & kind) != 0;
}

// Units, buildings and the player carry no type word of the logic's space.
constexpr uint32_t ALL_KINDS = 0xFFFFFFFFu;

static bool is_user_star(const char *name)
{
    return kz7_stricmp(name, "UserStar") == 0;
}

static void player_pos(const msim_state *s, float out[3])
{
    out[0] = s->player[0];
    out[1] = s->player_unit.jet_y;
    out[2] = s->player[2];
}

// Actor x and z, the combat record's height (the origin's without a record).
static void unit_pos(const msim_state *s, int k, float out[3])
{
    out[0] = actor_x(s, k);
    out[1] = s->units ? s->units[k].jet_y : static_cast<float>(s->mechs[k].repr.origin[1]);
    out[2] = actor_z(s, k);
}

static void bld_centre(const msim_bld *b, float out[3])
{
    for (int a = 0; a < 3; a++) {
        out[a] = (b->box_min[a] + b->box_max[a]) * 0.5f;
    }
}

static float dist2_3d(const float a[3], const float b[3])
{
    float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return (dx * dx + dy * dy) + dz * dz;
}

static float dist2_2d(float ax, float az, float bx, float bz)
{
    float dx = bx - ax, dz = bz - az;
    return dx * dx + dz * dz;
}

// A nav point belongs to the player when it is not a group's own point, or is
// the player's group's.
static bool nav_visitable(const msim_nav *n)
{
    return !n->grouped || n->own_group;
}

// The current node of table t, or null.
static const mtbl_node *current_node(const msim_state *s, int t)
{
    const mtbl_logic *l = &s->logic;
    if (t < 0 || t >= l->count || t >= MTBL_MAX_TABLES) {
        return nullptr;
    }
    int c = l->current[t];
    if (c < 0 || c >= l->tables[t].count || c >= MTBL_MAX_NODES) {
        return nullptr;
    }
    return &l->tables[t].nodes[c];
}

int group_leader(const msim_state *s, int group)
{
    if (!s || !s->mechs) {
        return -1;
    }
    int first = -1;
    for (int k = 0; k < s->unit_count; k++) {
        if (s->mechs[k].table != group || !unit_alive(s, k)) {
            continue;
        }
        if (s->mechs[k].leader) {
            return k;
        }
        if (first < 0) {
            first = k;
        }
    }
    return first;
}

int tgt_within(msim_state *s, int table, int kind, int index)
{
    float ref[3];
    if (table == 0) {
        player_pos(s, ref);
    } else {
        int leader = group_leader(s, table);
        if (leader < 0) {
            return 0;
        }
        unit_pos(s, leader, ref);
    }
    float p[3];
    switch (kind) {
    case 1: {
        if (index < 0 || index >= s->nav_count || index >= MSIM_MAX_NAVS) {
            return 0;
        }
        msim_nav *n = &s->navs[index];
        const float at[3] = {n->x, n->y, n->z};
        float r = n->radius >= 1.0f ? n->radius : 20000.0f;
        if (!(dist2_3d(ref, at) <= r * r)) {
            return 0;
        }
        // KZ7_NO_STARTUP: no start-up phase; nav points count as reached at once.
        if (table == 0 && nav_visitable(n) && player_alive(s) &&
            (s->startup_end <= static_cast<float>(s->now) || getenv("KZ7_NO_STARTUP"))) {
            n->reached = 1;
        }
        return 1;
    }
    case 2:
        if (index == -1) {
            player_pos(s, p);
        } else if (unit_exists(s, index)) {
            unit_pos(s, index, p);
        } else {
            return 0;
        }
        break;
    case 4:
        if (!s->bld || index < 0 || index >= s->building_count) {
            return 0;
        }
        bld_centre(&s->bld[index], p);
        break;
    default:
        return 0;
    }
    return dist2_3d(ref, p) <= 4e8f ? 1 : 0;
}

int cb_targets(void *user, int table, int node, uint32_t kind, const char *name, int *satisfied)
{
    msim_state *s = static_cast<msim_state *>(user);
    int count = 0, ok = 0, over = 0;
    if (satisfied) {
        *satisfied = 0;
    }
    if (!s || !name) {
        return 0;
    }
    const bool destroy = (kind & 7u) != 0;
    const bool visit = !destroy && (kind & 0x28u) != 0;
    const bool reach = !destroy && !visit;
    // One target: counted while fewer than 16 are; sat() is asked only then.
    auto take = [&](auto sat) {
        if (count >= 16) {
            over++;
            return;
        }
        count++;
        ok += sat() ? 1 : 0;
    };

    if (is_user_star(name) && kinds_match(ALL_KINDS, kind)) {
        take([&] { return destroy ? !player_alive(s) : reach ? tgt_within(s, table, 2, -1) != 0 : false; });
    }
    for (int k = 0; s->mechs && k < s->unit_count; k++) {
        if (kz7_stricmp(s->mechs[k].text1, name) != 0 || !kinds_match(ALL_KINDS, kind)) {
            continue;
        }
        take([&] {
            if (destroy) {
                return unit_ruled(s, k) && s->units[k].dead != 0;
            }
            if (reach) {
                return tgt_within(s, table, 2, k) != 0;
            }
            return s->visited && s->visited[k] != 0;
        });
    }
    for (int i = 0; i < s->nav_count && i < MSIM_MAX_NAVS; i++) {
        if (kz7_stricmp(s->navs[i].name, name) != 0 || !kinds_match(s->navs[i].kinds, kind)) {
            continue;
        }
        take([&] { return destroy ? false : reach ? tgt_within(s, table, 1, i) != 0 : s->navs[i].reached != 0; });
    }
    for (int b = 0; s->bld && b < s->building_count; b++) {
        if (kz7_stricmp(s->bld[b].name, name) != 0 || !kinds_match(ALL_KINDS, kind)) {
            continue;
        }
        take([&] {
            return destroy ? s->bld[b].hp <= 0 : reach ? tgt_within(s, table, 4, b) != 0 : s->bld[b].visited != 0;
        });
    }
    // KZ7_TARGET_CAP_TRACE: targets a node names beyond the 16 it counts.
    if (over > 0 && getenv("KZ7_TARGET_CAP_TRACE")) {
        fprintf(stderr, "%s table %d node %d target %s: %d over the 16\n", s->mission, table, node, name, over);
    }
    if (satisfied) {
        *satisfied = ok;
    }
    return count;
}

// A clip name from the logic data: at most its 10 bytes, always terminated.
static void copy_clip(char out[11], const char in[10])
{
    memcpy(out, in, 10);
    out[10] = '\0';
}

// "<text> successful" or "<text> failed" (at most 95 characters), every run
// of blanks and control characters 9 to 13 one blank.
static void radio_text(char out[96], const char *text, int ok)
{
    char raw[96];
    snprintf(raw, sizeof raw, ok ? "%s successful" : "%s failed", text);
    size_t n = 0;
    bool blank = false;
    for (const char *p = raw; *p; p++) {
        bool b = *p == ' ' || (*p >= 9 && *p <= 13);
        if (b && blank) {
            continue;
        }
        out[n++] = b ? ' ' : *p;
        blank = b;
    }
    out[n] = '\0';
}

// Radio announcement of a completed node of table 0, once per node.
static void announce_node(msim_state *s, int node, int ok)
{
    mtbl_logic *l = &s->logic;
    if (l->announced[node] || l->silent || (s->end_message_at != 0 && s->end_message_at <= s->now)) {
        return;
    }
    const mtbl_node *n = &l->tables[0].nodes[node];
    char clip[11];
    copy_clip(clip, ok ? n->ok_clip : n->fail_clip);
    if (mtbl_name_none(clip)) {
        clip[0] = '\0';
    }
    char text[96] = "";
    if (l->shown[0][node] && n->text[0] != '\0' && n->text[0] != ' ') {
        radio_text(text, n->text, ok);
    }
    // KZ7_RADIO_TRACE: every announced node of the player's table.
    if (getenv("KZ7_RADIO_TRACE")) {
        fprintf(stderr, "radio node %d at %d ms\n", node, s->now);
    }
    if (s->hooks.on_radio_msg) {
        if (clip[0] || text[0]) {
            msim_hook_radio_msg(s, clip, text);
        }
    } else if (clip[0]) {
        msim_hook_radio(s, clip);
    }
    l->announced[node] = 1;
}

void cb_finished(void *user, int table, int node, int ok)
{
    msim_state *s = static_cast<msim_state *>(user);
    if (!s || table < 0 || table >= MTBL_MAX_TABLES || node < 0 || node >= MTBL_MAX_NODES) {
        return;
    }
    if (table == 0) {
        announce_node(s, node, ok);
    }
    if (!s->hooks.sim_log) {
        return;
    }
    const mtbl_node *n = &s->logic.tables[table].nodes[node];
    const bool target = !mtbl_name_none(n->target);
    char line[256];
    snprintf(line, sizeof line, "%6.1fs table %d node %d %s %s%s%s%s", s->now / 1000.0, table, node,
             mtbl_kind_name(n->kind), ok ? "ok" : "FAILED", target ? " target " : "", target ? n->target : "", "");
    msim_log(s, line);
    if (n->text[0]) {
        snprintf(line, sizeof line, "        objective \"%s\" %s", n->text, ok ? "complete" : "failed");
        msim_log(s, line);
    }
}

// Starting a node needs nothing of the simulation.
void cb_started(void *, int, int) {}

int task_pos(const msim_state *s, int32_t handle, float pos[3], float *radius)
{
    const uint32_t h = static_cast<uint32_t>(handle);
    const int kind = static_cast<int>(h >> 16), index = static_cast<int>(h & 0xFFFFu);
    float r = 10000.0f;
    if (kind == 2 && index == 0) {
        if (!player_alive(s)) {
            return 0;
        }
        player_pos(s, pos);
    } else if (kind == 2) {
        if (!unit_ruled(s, index - 1) || !unit_alive(s, index - 1)) {
            return 0;
        }
        unit_pos(s, index - 1, pos);
    } else if (kind == 1) {
        if (index >= s->nav_count || index >= MSIM_MAX_NAVS) {
            return 0;
        }
        const msim_nav *n = &s->navs[index];
        pos[0] = n->x;
        pos[1] = n->y;
        pos[2] = n->z;
        r = n->radius >= 100.0f ? n->radius : 100.0f;
    } else if (kind == 4) {
        if (!s->bld || index >= s->building_count || s->bld[index].hp <= 0) {
            return 0;
        }
        bld_centre(&s->bld[index], pos);
    } else {
        return 0;
    }
    if (radius) {
        *radius = r;
    }
    return 1;
}

void guard_enter(const msim_state *s, ai_mech *ai, int32_t handle)
{
    float p[3], r;
    if (!ai || !task_pos(s, handle, p, &r)) {
        return;
    }
    if ((static_cast<uint32_t>(handle) >> 16) == 4) {
        r = 25000.0f;
    }
    const float pts[4][2] = {{p[0] - r, p[2]}, {p[0], p[2] - r}, {p[0] + r, p[2]}, {p[0], p[2] + r}};
    for (const auto &pt : pts) {
        if (ai->waypoint_count < 0 || ai->waypoint_count > 15) {
            break;
        }
        ai->waypoints[ai->waypoint_count][0] = pt[0];
        ai->waypoints[ai->waypoint_count][1] = pt[1];
        ai->waypoint_count++;
    }
}

int unit_up(const msim_state *s, int unit, const ai_mech *ai)
{
    if (!unit_exists(s, unit)) {
        return 0;
    }
    if (s->power_up_at && s->power_up_at[unit] > static_cast<float>(s->now)) {
        return 0;
    }
    if (s->units && s->units[unit].shutdown) {
        return 0;
    }
    if (unit_asleep(s, unit)) {
        return 0;
    }
    return !(ai && (ai->state == AI_REST || ai->state == AI_SHUTDOWN));
}

// The delay of a power-up: (draw mod 364) + 1092 ticks, in ms (6 to 8 s).
static float power_up_delay(uint32_t *rng)
{
    int v = sim_rand(rng);
    return msim_ticks_to_ms(static_cast<float>((v % 364) + 1092));
}

void unit_startup_sound(msim_state *s, int unit)
{
    if (!unit_exists(s, unit)) {
        return;
    }
    float p[3];
    unit_pos(s, unit, p);
    const world3d_actor *a = &s->mechs[unit];
    if (a->friendly || a->alliance != 1) {
        msim_hook_sound(s, 247, p);
    } else if (s->startup_end <= static_cast<float>(s->now) && player_alive(s)) {
        msim_hook_sound(s, 260, p);
        msim_hook_cc(s, "Enemy power-up detected", 74);
    }
}

void ai_wake(msim_state *s, int unit)
{
    if (!s || !unit_exists(s, unit) || !s->asleep || !s->asleep[unit]) {
        return;
    }
    s->asleep[unit] = 0;
    if (s->power_up_at) {
        s->power_up_at[unit] = static_cast<float>(s->now) + power_up_delay(&s->rng);
    }
    unit_startup_sound(s, unit);
}

// pick_enemy's target: position, heading, top and index.
struct enemy_fix {
    float x, z, y, heading, top;
    int index;
};

static void fix_player(const msim_state *s, enemy_fix *f)
{
    *f = {s->player[0], s->player[2], s->player_unit.jet_y, s->player_facing, 0.0f, -1};
}

static void fix_unit(const msim_state *s, int k, enemy_fix *f)
{
    *f = {actor_x(s, k), actor_z(s, k), s->units ? s->units[k].jet_y : 0.0f, s->mechs[k].repr.heading,
          s->top_height ? s->top_height[k] : 0.0f, k};
}

// The player is a target for unit u of side `side`: not for its own side;
// for a neutral unit only once the player hit it or it is provoked.
static bool player_candidate(const msim_state *s, int u, int side)
{
    return side != 0 && player_alive(s) &&
           (side != 2 || s->player_victim == u || (s->provoke && s->provoke[u] > 0.0f));
}

static bool enemy_unit(const msim_state *s, int u, int side, int k)
{
    return k != u && unit_ruled(s, k) && unit_alive(s, k) && sides_enemies(side, unit_side(s, k));
}

static int pick_enemy_fix(const msim_state *s, int u, enemy_fix *f)
{
    if (s->unit_target) {
        int t = s->unit_target[u];
        if (t == -1 && player_alive(s)) {
            fix_player(s, f);
            return 1;
        }
        if (t >= 0 && unit_ruled(s, t) && unit_alive(s, t)) {
            fix_unit(s, t, f);
            return 1;
        }
    }
    bool player_ok = true;
    if (s->ai_mechs) {
        const ai_mech *ai = &s->ai_mechs[u];
        int t = ai->target_unit;
        uint32_t kind = static_cast<uint32_t>(ai->task) >> 16;
        if (t == -2 && (ai->state == AI_TARGET || ai->state == AI_ATTACK) && (kind == 1 || kind == 4)) {
            float p[3];
            if (!task_pos(s, ai->task, p, nullptr)) {
                return 0;
            }
            *f = {p[0], p[2], p[1], 0.0f, 0.0f, MSIM_TARGET_PLACE};
            return 1;
        }
        if (t == -1) {
            if (player_alive(s)) {
                fix_player(s, f);
                return 1;
            }
            player_ok = false;
        } else if (t >= 0 && unit_ruled(s, t) && unit_alive(s, t)) {
            fix_unit(s, t, f);
            return 1;
        }
    }
    const int side = unit_side(s, u);
    const float ux = actor_x(s, u), uz = actor_z(s, u);
    bool found = false;
    float best = 0.0f;
    if (player_ok && player_candidate(s, u, side)) {
        fix_player(s, f);
        best = dist2_2d(ux, uz, s->player[0], s->player[2]);
        found = true;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (!enemy_unit(s, u, side, k) || !unit_has_model(s, k)) {
            continue;
        }
        float d = dist2_2d(ux, uz, actor_x(s, k), actor_z(s, k));
        if (!found || d < best) {
            fix_unit(s, k, f);
            best = d;
            found = true;
        }
    }
    return found ? 1 : 0;
}

int pick_enemy(const msim_state *s, int unit, float *x, float *z, float *y, float *heading, float *top, int *index)
{
    if (!s || !unit_exists(s, unit)) {
        return 0;
    }
    enemy_fix f;
    if (!pick_enemy_fix(s, unit, &f)) {
        return 0;
    }
    float *outs[5] = {x, z, y, heading, top};
    const float vals[5] = {f.x, f.z, f.y, f.heading, f.top};
    for (int i = 0; i < 5; i++) {
        if (outs[i]) {
            *outs[i] = vals[i];
        }
    }
    if (index) {
        *index = f.index;
    }
    return 1;
}

// Another live attacking unit of group g (not u) already has target t.
static bool taken_by_group(const msim_state *s, int u, int g, int t)
{
    if (!s->ai_mechs) {
        return false;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (k == u || s->mechs[k].table != g || !unit_ruled(s, k) || !unit_alive(s, k)) {
            continue;
        }
        int st = s->ai_mechs[k].state;
        enemy_fix f;
        if ((st == AI_TARGET || st == AI_ATTACK) && pick_enemy_fix(s, k, &f) && f.index == t) {
            return true;
        }
    }
    return false;
}

int c7_pick(const msim_state *s, int unit, float *nearest)
{
    float near_d = 1e30f;
    int result = -2;
    if (s && unit_exists(s, unit)) {
        const int g = s->mechs[unit].table, side = unit_side(s, unit);
        const mtbl_node *cur = current_node(s, g);
        const bool guard = cur && cur->kind == MTBL_PROTECT;
        const float ux = actor_x(s, unit), uz = actor_z(s, unit);
        float best = 1e30f;
        auto consider = [&](int t, float d) {
            if (d < best) {
                best = d;
                if (guard || !taken_by_group(s, unit, g, t)) {
                    result = t;
                }
            }
        };
        if (player_candidate(s, unit, side)) {
            float d = sqrtf(dist2_2d(ux, uz, s->player[0], s->player[2]));
            near_d = std::min(near_d, d);
            consider(-1, d);
        }
        for (int k = 0; k < s->unit_count; k++) {
            if (!enemy_unit(s, unit, side, k)) {
                continue;
            }
            float d = sqrtf(dist2_2d(ux, uz, actor_x(s, k), actor_z(s, k)));
            near_d = std::min(near_d, d);
            if (unit_has_model(s, k)) {
                consider(k, d);
            }
        }
        if (!(best < 1e30f)) {
            result = -2;
        }
    }
    if (nearest) {
        *nearest = near_d;
    }
    return result;
}

int assign_ok(const msim_state *s, int unit)
{
    if (!s || !unit_ruled(s, unit) || !unit_alive(s, unit) || !s->ai_mechs) {
        return 0;
    }
    if (s->lance_order && s->lance_order[unit] != 0) {
        return 0;
    }
    const ai_mech *ai = &s->ai_mechs[unit];
    if (ai->fleeing || ai->side_bits || ai->state == AI_TARGET || ai->state == AI_ATTACK) {
        return 0;
    }
    if (s->lance_free && !s->lance_free[unit]) {
        return 0;
    }
    if (!(combat_max_range(&s->units[unit]) > 0.0f)) {
        return 0;
    }
    return s->ai_tables && ai_allows(s->ai_tables, ai, AI_TARGET) ? 1 : 0;
}

void group_assign(msim_state *s, int group, int unit, int target)
{
    if (!s || !s->mechs || !s->ai_mechs) {
        return;
    }
    int rating = 0;
    if (target == -1) {
        rating = s->player_unit.rating;
    } else if (unit_ruled(s, target)) {
        rating = s->units[target].rating;
    }
    int chosen = -1, best = 0x7fff;
    for (int k = 0; k < s->unit_count; k++) {
        if (k == unit || s->mechs[k].table != group || (unit == -1 && !s->mechs[k].friendly) || !assign_ok(s, k)) {
            continue;
        }
        int diff = std::abs(s->units[k].rating - rating);
        if (diff < best) {
            best = diff;
            chosen = k;
        }
    }
    if (chosen < 0) {
        if (unit < 0 || !assign_ok(s, unit)) {
            return;
        }
        chosen = unit;
    }
    ai_mech *ai = &s->ai_mechs[chosen];
    ai->prev_state = ai->state;
    ai->state = AI_TARGET;
    ai->attack = 1;
    ai->locked = 1;
    ai->target_unit = target;
    ai->react = static_cast<float>((sim_rand(&s->rng) % 10) * 18);
    ai_wake(s, chosen);
}

// node_assign's view of a node kind: what makes a candidate taken, which AI
// states count as serving it, the state a tasked unit gets (-1 none).
enum node_class { NODE_HIT, NODE_GO, NODE_OTHER };

static node_class class_of(uint32_t kind)
{
    switch (kind) {
    case MTBL_DESTROY:
    case MTBL_DESTROY2:
    case MTBL_PROTECT:
    case MTBL_INSTANT:
        return NODE_HIT;
    case MTBL_VISIT:
    case MTBL_REACH:
        return NODE_GO;
    default:
        return NODE_OTHER;
    }
}

static bool serving_state(uint32_t kind, int state)
{
    switch (kind) {
    case MTBL_DESTROY:
    case MTBL_DESTROY2:
        return state == AI_TARGET || state == AI_ATTACK;
    case MTBL_PROTECT:
        return state == AI_PATROL;
    case MTBL_VISIT:
        return state == AI_TARGET;
    case MTBL_REACH:
        return state == AI_GODIRECT;
    case MTBL_INSTANT:
        return true;
    default:
        return false;
    }
}

static int tasked_state(uint32_t kind)
{
    switch (kind) {
    case MTBL_DESTROY:
    case MTBL_DESTROY2:
    case MTBL_VISIT:
        return AI_TARGET;
    case MTBL_PROTECT:
        return AI_PATROL;
    case MTBL_REACH:
        return AI_GODIRECT;
    default:
        return -1;
    }
}

// A unit of group t that can take part: a record, alive and awake.
static bool group_member_up(const msim_state *s, int t, int k)
{
    return s->mechs[k].table == t && unit_ruled(s, k) && unit_alive(s, k) && !unit_asleep(s, k);
}

// The target index a unit or player candidate stands for, -3 a place.
static int handle_target(int32_t h)
{
    const uint32_t u = static_cast<uint32_t>(h);
    if ((u >> 16) != 2) {
        return MSIM_TARGET_PLACE;
    }
    return static_cast<int>(u & 0xFFFFu) - 1;
}

// The candidate is not taken by the node's kind (dead, destroyed, visited).
static bool candidate_live(const msim_state *s, node_class c, int32_t h)
{
    const uint32_t u = static_cast<uint32_t>(h);
    const int kind = static_cast<int>(u >> 16), index = static_cast<int>(u & 0xFFFFu);
    if (c == NODE_OTHER) {
        return false;
    }
    if (kind == 2) {
        if (index == 0) {
            return c == NODE_GO || player_alive(s);
        }
        return c == NODE_HIT ? unit_alive(s, index - 1) : !(s->visited && s->visited[index - 1]);
    }
    if (kind == 1) {
        return c == NODE_HIT || !s->navs[index].reached;
    }
    return c == NODE_HIT ? s->bld[index].hp > 0 : !s->bld[index].visited;
}

// Live, awake units of group t whose state fits the kind that already serve candidate h.
static int serving_count(const msim_state *s, int t, uint32_t kind, int32_t h)
{
    const int target = handle_target(h);
    int n = 0;
    for (int k = 0; k < s->unit_count; k++) {
        if (!group_member_up(s, t, k)) {
            continue;
        }
        const ai_mech *ai = &s->ai_mechs[k];
        bool serves = ai->task == h;
        if (target != MSIM_TARGET_PLACE && (ai->state == AI_TARGET || ai->state == AI_ATTACK) &&
            ai->target_unit == target) {
            serves = true;
        }
        n += serves && serving_state(kind, ai->state) ? 1 : 0;
    }
    return n;
}

// The candidates a node's target name stands for, at most 40, in order: the
// player, units, nav points, buildings.
static int node_candidates(const msim_state *s, const mtbl_node *node, int32_t out[40])
{
    int n = 0;
    const char *name = node->target;
    if (is_user_star(name) && kinds_match(ALL_KINDS, node->kind)) {
        out[n++] = MSIM_HANDLE_UNIT;
    }
    for (int k = 0; k < s->unit_count && n < 40; k++) {
        if (kz7_stricmp(s->mechs[k].text1, name) == 0 && kinds_match(ALL_KINDS, node->kind)) {
            out[n++] = MSIM_HANDLE_UNIT | (k + 1);
        }
    }
    for (int i = 0; i < s->nav_count && i < MSIM_MAX_NAVS && n < 40; i++) {
        if (kz7_stricmp(s->navs[i].name, name) == 0 && kinds_match(s->navs[i].kinds, node->kind)) {
            out[n++] = MSIM_HANDLE_NAV | i;
        }
    }
    for (int b = 0; s->bld && b < s->building_count && b <= 0xFFFF && n < 40; b++) {
        if (kz7_stricmp(s->bld[b].name, name) == 0 && kinds_match(ALL_KINDS, node->kind)) {
            out[n++] = MSIM_HANDLE_BLD | b;
        }
    }
    return n;
}

// The unit to task: an idle unit of the group other than the leader, or one
// that follows with weapons left; else the idle leader with weapons left.
static int node_unit(const msim_state *s, int t, int leader)
{
    for (int k = 0; k < s->unit_count; k++) {
        if (k == leader || !group_member_up(s, t, k)) {
            continue;
        }
        int st = s->ai_mechs[k].state;
        if (st == AI_IDLE || (st == AI_FOLLOW && !combat_out_of_weapons(&s->units[k]))) {
            return k;
        }
    }
    if (unit_exists(s, leader) && s->ai_mechs[leader].state == AI_IDLE && unit_ruled(s, leader) &&
        !combat_out_of_weapons(&s->units[leader])) {
        return leader;
    }
    return -1;
}

void node_assign(msim_state *s, int t, int leader)
{
    if (!s || !s->mechs || !s->ai_mechs || t < 0) {
        return;
    }
    const mtbl_node *node = current_node(s, t);
    if (!node || node->kind == 0 || (node->kind & (0x10u | 0x200u | 0x400u | 0x800u))) {
        return;
    }
    int live = 0;
    for (int k = 0; k < s->unit_count; k++) {
        live += group_member_up(s, t, k) ? 1 : 0;
    }
    if (live == 0 || mtbl_name_none(node->target)) {
        return;
    }
    int32_t cands[40];
    const int nc = node_candidates(s, node, cands);
    const int needed = node->assign_count != 0 ? node->assign_count : live;
    const node_class cls = class_of(node->kind);
    int32_t handle = 0;
    bool open = false;
    for (int i = 0; i < nc && !open; i++) {
        if (candidate_live(s, cls, cands[i]) && serving_count(s, t, node->kind, cands[i]) < needed) {
            handle = cands[i];
            open = true;
        }
    }
    if (!open) {
        return;
    }
    const int k = node_unit(s, t, leader);
    const int state = tasked_state(node->kind);
    if (k < 0 || state < 0) {
        return;
    }
    ai_mech *ai = &s->ai_mechs[k];
    if (node->side_mode == 1) {
        ai->side_bits |= 2;
    } else if (node->side_mode == 2) {
        ai->side_bits |= 1;
    }
    if (ai->locked || !s->ai_tables || !ai_allows(s->ai_tables, ai, state)) {
        return;
    }
    // KZ7_DEBUG_NODE_TASKS: every task a node gives a unit.
    if (getenv("KZ7_DEBUG_NODE_TASKS")) {
        float p[3] = {0, 0, 0}, r = 0;
        task_pos(s, handle, p, &r);
        fprintf(stderr,
                "node task %.2f table %d kind %#x actor %d (%s) state %d -> %d target %#x %s at %.0f,%.0f,%.0f "
                "range %.0f\n",
                s->now / 1000.0, t, node->kind, k, s->mechs[k].text1, ai->state, state,
                static_cast<unsigned>(handle), node->target, p[0], p[1], p[2], r);
    }
    const int old = ai->state;
    if (old == AI_FOLLOW || old == AI_PATROL) {
        ai_guard_drop(ai);
    }
    ai->prev_state = old;
    ai->task = handle;
    ai->state = state;
    ai->attack = state == AI_TARGET ? 1 : 0;
    const int target = handle_target(handle);
    ai->target_unit = state == AI_TARGET && target != MSIM_TARGET_PLACE ? target : MSIM_TARGET_NONE;
    ai->waypoint_mode = 0;
    if (state == AI_PATROL) {
        guard_enter(s, ai, handle);
    }
    if (state == AI_TARGET) {
        ai->react = static_cast<float>((sim_rand(&s->rng) % 10) * 18);
    }
    ai_wake(s, k);
}

// ---------------------------------------------------------------------------
// Stages built here

// Live effects attached to a unit follow it: the player while it is not
// destroyed, unit k below the unit count; other attachments stay put.
static void fx_follow_units(msim_state *s)
{
    for (fx_instance &e : s->fx_pool->slots) {
        if (!e.active) {
            continue;
        }
        if (e.unit == -1 && !s->player_unit.dead) {
            e.pos[0] = s->player[0];
            e.pos[1] = s->player_unit.jet_y + s->player_centre_height;
            e.pos[2] = s->player[2];
        } else if (e.unit >= 0 && e.unit < s->unit_count && s->mechs && s->units) {
            const int32_t *o = s->mechs[e.unit].repr.origin;
            float centre = s->centre_height ? s->centre_height[e.unit] : 550.0f;
            e.pos[0] = (float)o[0];
            e.pos[1] = s->units[e.unit].jet_y + centre;
            e.pos[2] = (float)o[2];
        }
    }
}

// Blown-off parts: the player first, then every unit in order, whenever the
// mask of destroyed locations that throw parts off has changed.
static void blow_off_units(msim_state *s)
{
    int mask = mech3d_fly_mask(s->player_unit.loc_destroyed);
    if (mask != s->blow_off_masks[0]) {
        blow_off(s, -1, mask, s->blow_off_masks[0]);
        s->blow_off_masks[0] = mask;
    }
    if (!s->units || !s->unit_valid) {
        return;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (!s->unit_valid[k] || s->blow_off_flags[k] != 0) {
            continue;
        }
        mask = mech3d_fly_mask(s->units[k].loc_destroyed);
        if (mask != s->blow_off_masks[k + 1]) {
            blow_off(s, k, mask, s->blow_off_masks[k + 1]);
            s->blow_off_masks[k + 1] = mask;
        }
    }
}

// Node assignment catches up in whole ticks, at least one call per step, for
// every group whose living leader follows its table's current node.
static void node_assignment(msim_state *s, float dt_s)
{
    int ticks = msim_step_ticks(dt_s);
    int calls = ticks > 1 ? ticks : 1;
    int tables = s->logic.count < MTBL_MAX_TABLES ? s->logic.count : MTBL_MAX_TABLES;
    for (int g = 0; g < tables; g++) {
        int k = group_leader(s, g);
        if (k < 0 || k >= s->unit_count) {
            continue;
        }
        if (g == 0 && s->mechs && s->mechs[k].friendly) {
            continue; // the player's own lance
        }
        if (!s->unit_valid || !s->unit_valid[k] || !s->units || s->units[k].dead) {
            continue;
        }
        if (s->node_seen[k] != s->logic.current[g]) {
            continue;
        }
        for (int i = 0; i < calls; i++) {
            node_assign(s, g, k);
        }
    }
}

// ---------------------------------------------------------------------------
// Ending

static void begin_ending(msim_state *s, int dead, const char *text)
{
    s->end_player_dead = dead;
    s->end_message_at = s->now + 1450;
    s->ending_at = s->now;
    s->ending = 1;

    char line[96];
    snprintf(line, sizeof line, "%6.1fs %s", (double)s->now / 1000.0, text ? text : "");
    msim_log(s, line);

    char clip[11] = "";
    const char *radio_text = "";
    switch (s->outcome) {
    case MSIM_SUCCESS:
        copy_clip(clip, s->logic.tables[0].win_clip);
        radio_text = "Mission successful";
        break;
    case MSIM_FAILURE:
        copy_clip(clip, s->logic.tables[0].lose_clip);
        radio_text = "Mission failed";
        break;
    default:
        strcpy(clip, "CUE68");
        if (s->outcome == MSIM_TIME_EXCEEDED) {
            radio_text = "Mission time exceeded";
        }
        break;
    }
    if (s->hooks.on_radio_msg) {
        msim_hook_radio_msg(s, clip, radio_text);
    } else if (clip[0]) {
        msim_hook_radio(s, clip);
    }

    int32_t at = s->logic.result_time[0] >= 1 ? s->logic.result_time[0] : s->now;
    s->end_second = at / 1000;
}

static void ending_decision(msim_state *s)
{
    int r = s->logic.result[0];
    if (r != 0) {
        s->outcome = r;
    }

    combat_unit *pu = &s->player_unit;
    int d = pu->dead;
    if (s->debug_invulnerable == 0) {
        if (d && !s->down_counted) {
            msim_career_add(&s->career, 34, 1);
            msim_career_add(&s->career, pu->ejected == 1 ? 54 : 52, 1);
            s->down_counted = 1;
        }
    } else if (d) {
        pu->dead = 0;
        d = 0;
    }

    if (pu->intact && s->down_at == 0) {
        s->down_at = s->now > 0 ? s->now : 1;
    }
    if (s->down_at != 0 && s->now - s->down_at < 5000) {
        return;
    }

    if (r == 0 && d) {
        s->logic.result[0] = MSIM_FAILURE;
        s->outcome = MSIM_FAILURE;
        s->logic.result_time[0] = s->now;
        begin_ending(s, d, "Mission failed");
    } else if (r != 0 && (s->voice_busy == 0 || d)) {
        begin_ending(s, d, msim_outcome_text(s));
    }
}

static void end_wait(msim_state *s)
{
    if (s->voice_busy) {
        return;
    }
    // The prompt and the end may fall in the same quiet step when the radio
    // played through the whole wait.
    int32_t sec = s->now / 1000 - s->end_second;
    if (!s->end_prompted && sec > 3) {
        s->end_prompted = 1;
        msim_hook_cc(s, "Press any key to exit...", -5460);
    }
    if (s->end_prompted && sec > 20) {
        s->over = 1;
        s->over_at = s->now;
    }
}

// ---------------------------------------------------------------------------
// The step

void msim_step(msim_state *s, int32_t dt)
{
    if (dt <= 0) {
        return;
    }
    float dt_s = (float)dt / 1000.0f;

    // 2. rebuild of the collision world
    if (s->rebuild && s->world_parts) {
        s->rebuild = 0;
        msim_set_world(s, s->world_parts);
    }

    // 3. clock
    s->now += dt;

    // 4. effects
    if (s->fx_pool) {
        fx_update(s->fx_pool, msim_fx_tick(s->now));
        fx_follow_units(s);
    }

    // 5. moving world objects
    if (s->paths && s->world_parts) {
        int n = world3d_paths_step(s->paths, s->world_parts, msim_path_tick(s->now));
        if (n > 0) {
            s->rebuild = 1;
            s->bld_changed = 1;
        }
        moving_building_boxes(s);
        mov_refresh(s);
    }

    // 6. combat
    combat_step(s, dt_s);

    // 7. wrecks
    scatter_wrecks(s);
    wrecks(s, dt);

    // 8. blown-off parts
    if (s->blow_off_masks && s->blow_off_flags) {
        blow_off_units(s);
    }

    // 9. debris
    debris_step(s, msim_debris_ticks(dt));

    // 10. unit messages
    unit_messages(s);

    // 11. mission logic
    mtbl_ops ops = {s, cb_targets, cb_finished, cb_started};
    mtbl_logic_step(&s->logic, s->now, &ops);

    // 12. ending decision, then the end wait
    if (!s->ending) {
        ending_decision(s);
    } else if (!s->over) {
        end_wait(s);
    }

    // 13. posted enemy
    if (s->star_post) {
        if (s->ai_mechs && s->lance_order) {
            group_assign(s, 0, -1, s->star_post - 2);
        }
        s->star_post = 0;
    }

    if (s->ai_mechs) {
        // 14. node assignment
        if (s->ai_ready && s->node_seen && s->logic.count >= 1) {
            node_assignment(s, dt_s);
        }
        // 15. per-unit update
        if (s->ai_ready) {
            units_update(s, dt_s);
        }
    }

    // 16. animation and pose, then collision detail levels
    pose_units(s, dt_s);
    collision_lods(s);
}

// ---------------------------------------------------------------------------
// Collision model: the world's objects, polygons, quadtrees and grid, built from the world list

static const float BIG = 3.4e38f;
static const float EMPTY_BOX = -1e30f;

static bool has_geometry(const mech3d_part *p)
{
    return p->model.count > 0 && p->model.objects[0].nvertices > 0;
}

static bool kind_in(int kind, const char *set)
{
    return kind >= 0 && kind <= 9 && strchr(set, '0' + kind) != nullptr;
}

// Room for one more element in an array whose capacity starts at `first` and
// doubles: false when memory runs out (the array is then unchanged).
template <class T> static bool room_for_one(T **items, int32_t *cap, int32_t count, int32_t first)
{
    if (count < *cap) {
        return true;
    }
    int32_t ncap = *cap ? *cap * 2 : first;
    T *grown = static_cast<T *>(realloc(*items, static_cast<size_t>(ncap) * sizeof(T)));
    if (!grown) {
        return false;
    }
    *items = grown;
    *cap = ncap;
    return true;
}

// A part's model-to-world transform, worked out once for many vertices.
struct part_xf {
    int matrix;
    float m[9];
    float s, c;
    float p[3];
};

static void part_xf_init(const mech3d_part *part, part_xf *x)
{
    x->matrix = part->has_matrix;
    memcpy(x->m, part->matrix, sizeof x->m);
    x->s = x->c = 0.0f;
    if (!x->matrix) {
        sim_sincosf(3.1415927f * part->yaw / 180.0f, &x->s, &x->c);
    }
    for (int a = 0; a < 3; a++) {
        x->p[a] = static_cast<float>(part->pos[a]);
    }
}

static void part_xf_vertex(const part_xf *x, int32_t ix, int32_t iy, int32_t iz, float out[3])
{
    float fx = static_cast<float>(ix), fy = static_cast<float>(iy), fz = static_cast<float>(iz);
    if (x->matrix) {
        const float *m = x->m;
        out[0] = (m[0] * fx + m[1] * fy) + m[2] * fz + x->p[0];
        out[1] = (m[3] * fx + m[4] * fy) + m[5] * fz + x->p[1];
        out[2] = (m[6] * fx + m[7] * fy) + m[8] * fz + x->p[2];
    } else {
        out[0] = x->c * fx + x->s * fz + x->p[0];
        out[1] = fy + x->p[1];
        out[2] = x->p[2] + (x->c * fz - x->s * fx);
    }
}

void part_vertex(const mech3d_part *part, int32_t x, int32_t y, int32_t z, float out[3])
{
    part_xf xf;
    part_xf_init(part, &xf);
    part_xf_vertex(&xf, x, y, z, out);
}

int part_box(const mech3d_part *part, float lo[3], float hi[3])
{
    for (int a = 0; a < 3; a++) {
        lo[a] = 1e30f;
        hi[a] = -1e30f;
    }
    if (!part || !has_geometry(part)) {
        return -1;
    }
    part_xf xf;
    part_xf_init(part, &xf);
    const wtb_object *o = &part->model.objects[0];
    for (int i = 0; i < o->nvertices; i++) {
        float w[3];
        part_xf_vertex(&xf, o->vertices[i].x, o->vertices[i].y, o->vertices[i].z, w);
        for (int a = 0; a < 3; a++) {
            lo[a] = w[a] < lo[a] ? w[a] : lo[a];
            hi[a] = w[a] > hi[a] ? w[a] : hi[a];
        }
    }
    return 0;
}

int dos_plane_normal(const int32_t p1[3], const int32_t p2[3], const int32_t p3[3], int32_t out[3])
{
    // The edges and their products in wide integers, so that no axis can overflow.
    __int128 a[3], b[3];
    for (int i = 0; i < 3; i++) {
        a[i] = static_cast<__int128>(p2[i]) - p1[i];
        b[i] = static_cast<__int128>(p3[i]) - p2[i];
    }
    const __int128 n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    unsigned __int128 bits = 0;
    for (__int128 v : n) {
        bits |= static_cast<unsigned __int128>(v < 0 ? -v : v);
    }
    out[0] = out[1] = out[2] = -1;
    if (bits == 0) {
        return 0;
    }
    int t = 0;
    while (bits >> (t + 1)) {
        t++;
    }
    int32_t c[3];
    for (int i = 0; i < 3; i++) {
        __int128 v = n[i];
        if (t < 29) {
            v = v * (static_cast<__int128>(1) << (29 - t));
        } else if (t > 29) {
            v = v >> (t - 29);
        }
        c[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    }
    int32_t sum = 0;
    for (int i = 0; i < 3; i++) {
        int16_t h = static_cast<int16_t>(c[i] >> 16);
        sum += h * h;
    }
    int32_t len = static_cast<int32_t>(sqrt(static_cast<double>(sum >> 20)) * 1024.0);
    if (len != 0) {
        for (int i = 0; i < 3; i++) {
            out[i] = static_cast<int32_t>(-((static_cast<int64_t>(c[i]) * 8192) / len));
        }
    }
    return t;
}

int eng_poly_normal(const mech3d_part *part, int face, float out[3])
{
    if (!part || part->model.count <= 0 || face < 0 || face >= part->model.objects[0].nfaces) {
        return 0;
    }
    const wtb_object *o = &part->model.objects[0];
    const wtb_face *f = &o->faces[face];
    part_xf xf;
    part_xf_init(part, &xf);
    if (f->has_normal) {
        float w0[3], w1[3];
        part_xf_vertex(&xf, 0, 0, 0, w0);
        part_xf_vertex(&xf, sim_round_sat(-f->normal[0] * 4096.0f), sim_round_sat(-f->normal[1] * 4096.0f),
                       sim_round_sat(-f->normal[2] * 4096.0f), w1);
        for (int a = 0; a < 3; a++) {
            out[a] = (w1[a] - w0[a]) * (1.0f / 4096.0f);
        }
        return 1;
    }
    if (f->count < 3) {
        return 0;
    }
    float v[3][3];
    for (int k = 0; k < 3; k++) {
        const wtb_vertex &wv = o->vertices[f->index[k]];
        part_xf_vertex(&xf, wv.x, wv.y, wv.z, v[k]);
    }
    float e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    float e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    float len = sqrtf((c[0] * c[0] + c[1] * c[1]) + c[2] * c[2]);
    if (len < 1e-6f) {
        return 0;
    }
    for (int a = 0; a < 3; a++) {
        out[a] = -c[a] / len;
    }
    return 1;
}

// Integer octagonal length (4 x largest + middle + smallest) >> 2.
static int64_t int_oct_len(int64_t x, int64_t y, int64_t z)
{
    int64_t v[3] = {x < 0 ? -x : x, y < 0 ? -y : y, z < 0 ? -z : z};
    int64_t hi = v[0] > v[1] ? v[0] : v[1];
    hi = hi > v[2] ? hi : v[2];
    int64_t lo = v[0] < v[1] ? v[0] : v[1];
    lo = lo < v[2] ? lo : v[2];
    int64_t mid = v[0] + v[1] + v[2] - hi - lo;
    return (4 * hi + mid + lo) >> 2;
}

void cpoly_fill(msim_cpoly *poly, const mech3d_part *part, int face, const float fnormal[3])
{
    const wtb_object *o = &part->model.objects[0];
    const wtb_face *f = &o->faces[face];
    int n = f->count < MSIM_CPOLY_VERTS ? static_cast<int>(f->count) : static_cast<int>(MSIM_CPOLY_VERTS);
    poly->n = n;
    for (int a = 0; a < 3; a++) {
        poly->lo[a] = 3.4e38f;
        poly->hi[a] = -3.4e38f;
        poly->fnormal[a] = fnormal[a];
    }
    poly->inormal[0] = 0x20000000;
    poly->inormal[1] = poly->inormal[2] = 0;
    part_xf xf;
    part_xf_init(part, &xf);
    int32_t w[MSIM_CPOLY_VERTS][3];
    for (int k = 0; k < n; k++) {
        const wtb_vertex &wv = o->vertices[f->index[k]];
        part_xf_vertex(&xf, wv.x, wv.y, wv.z, poly->v[k]);
        for (int a = 0; a < 3; a++) {
            poly->lo[a] = poly->v[k][a] < poly->lo[a] ? poly->v[k][a] : poly->lo[a];
            poly->hi[a] = poly->v[k][a] > poly->hi[a] ? poly->v[k][a] : poly->hi[a];
            w[k][a] = sim_round_sat(poly->v[k][a]);
        }
    }
    if (n < 3) {
        return;
    }
    if (n == 3) {
        dos_plane_normal(w[0], w[1], w[2], poly->inormal);
        return;
    }
    // The longest edge (among equals the highest e) and the best-conditioned third vertex.
    int64_t best_len = 0;
    int ea = -1, eb = -1;
    for (int e = n - 1; e >= 0; e--) {
        int e1 = (e + 1) % n;
        int64_t l = int_oct_len(static_cast<int64_t>(w[e1][0]) - w[e][0], static_cast<int64_t>(w[e1][1]) - w[e][1],
                                static_cast<int64_t>(w[e1][2]) - w[e][2]);
        if (l > best_len) {
            best_len = l;
            ea = e;
            eb = e1;
        }
    }
    if (best_len == 0) {
        return;
    }
    int best = -1;
    for (int i = n - 1; i >= 0; i--) {
        if (i == ea || i == eb) {
            continue;
        }
        int32_t cand[3];
        int t = dos_plane_normal(w[ea], w[eb], w[i], cand);
        if (t > best) {
            best = t;
            memcpy(poly->inormal, cand, sizeof cand);
        }
        if (t > 16) {
            break;
        }
    }
}

// The collision order: world parts numbered in mission-file order, the
// objects outside BLK...ENDB blocks first, then those inside blocks.
struct corder_walk {
    msim_state *s;
    const bwd_mission *m;
    int *marks;
    int32_t *head; // per file, 1024 first parts of that source by object index
    int32_t *next; // per world part, the next part of the same source and index
    int pass;
    int depth;
    int counter;
};

static int mission_file_index(const bwd_mission *m, const char *name)
{
    for (int i = 0; i < m->nfiles; i++) {
        if (kz7_stricmp(m->files[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

static void corder_visit(corder_walk *cw, const char *name)
{
    int fi = mission_file_index(cw->m, name);
    if (fi < 0 || cw->marks[fi] == cw->pass) {
        return;
    }
    cw->marks[fi] = cw->pass;
    const bwd_file &f = cw->m->files[fi];
    for (int i = 0; i < f.nchunks; i++) {
        const bwd_chunk &c = f.chunks[i];
        if (strcmp(c.tag, "BLK") == 0) {
            cw->depth++;
        } else if (strcmp(c.tag, "ENDB") == 0) {
            if (cw->depth > 0) {
                cw->depth--;
            }
        } else if (strcmp(c.tag, "INCL") == 0) {
            uint16_t id;
            char inc[11];
            if (bwd_incl(&c, &id, inc) == 0) {
                corder_visit(cw, inc);
            }
        } else if (strcmp(c.tag, "OBJ") == 0) {
            bwd_obj o;
            if (bwd_obj_decode(&c, &o) != 0) {
                continue;
            }
            if ((cw->pass == 1 && cw->depth <= 0) || (cw->pass == 2 && cw->depth > 0)) {
                cw->counter++;
                if (o.index < WORLD3D_OBJECTS) {
                    for (int p = cw->head[fi * WORLD3D_OBJECTS + o.index]; p >= 0; p = cw->next[p]) {
                        if (cw->s->corder[p] == 0) {
                            cw->s->corder[p] = cw->counter;
                        }
                    }
                }
            }
        }
    }
}

static void corder_number(msim_state *s, const mech3d_repr *world, const bwd_mission *m)
{
    int count = world ? world->part_count : 0;
    corder_walk cw = {s, m, nullptr, nullptr, nullptr, 0, 0, 0};
    size_t nf = m->nfiles > 0 ? static_cast<size_t>(m->nfiles) : 1;
    cw.marks = static_cast<int *>(calloc(nf, sizeof(int)));
    cw.head = static_cast<int32_t *>(malloc(nf * WORLD3D_OBJECTS * sizeof(int32_t)));
    cw.next = static_cast<int32_t *>(malloc((count > 0 ? count : 1) * sizeof(int32_t)));
    if (cw.marks && cw.head && cw.next) {
        for (size_t i = 0; i < nf * WORLD3D_OBJECTS; i++) {
            cw.head[i] = -1;
        }
        // Chains in list order: built from the back.
        for (int p = count - 1; p >= 0; p--) {
            const mech3d_part *pt = &world->parts[p];
            int fi = mission_file_index(m, pt->source);
            cw.next[p] = -1;
            if (fi >= 0 && pt->index >= 0 && pt->index < WORLD3D_OBJECTS) {
                int32_t *h = &cw.head[fi * WORLD3D_OBJECTS + pt->index];
                cw.next[p] = *h;
                *h = p;
            }
        }
        cw.pass = 1;
        corder_visit(&cw, s->mission);
        s->corder_seen1 = cw.counter;
        cw.pass = 2;
        cw.depth = 0;
        corder_visit(&cw, s->mission);
        s->corder_seen = cw.counter;
    }
    free(cw.marks);
    free(cw.head);
    free(cw.next);
}

static void corder_build(msim_state *s, const mech3d_repr *world)
{
    int count = world ? world->part_count : 0;
    free(s->corder);
    s->corder = static_cast<int32_t *>(calloc(count > 0 ? count : 1, sizeof(int32_t)));
    if (!s->corder) {
        s->corder_count = s->corder_seen1 = s->corder_seen = 0;
        return;
    }
    s->corder_count = count;
    s->corder_seen1 = s->corder_seen = 0;
    if (!s->archive || !s->mission[0]) {
        return;
    }
    bwd_mission m;
    if (bwd_mission_load(s->archive, s->mission, &m) != 0) {
        return;
    }
    corder_number(s, world, &m);
    // KZ7_CLIST_TRACE: how the collision order came out.
    if (getenv("KZ7_CLIST_TRACE")) {
        int unplaced = 0;
        for (int p = 0; p < count; p++) {
            unplaced += s->corder[p] == 0;
        }
        fprintf(stderr, "clist order %s: %d parts, %d objects seen, %d parts unplaced\n", s->mission, count,
                s->corder_seen, unplaced);
    }
    bwd_mission_free(&m);
}

void terrain_free(msim_terrain *t)
{
    if (!t) {
        return;
    }
    if (t->cells) {
        for (int64_t i = 0; i < static_cast<int64_t>(t->grid_w) * t->grid_h; i++) {
            free(t->cells[i].items);
        }
    }
    free(t->walls);
    free(t->cells);
    free(t->bld_of_part);
    free(t->stamps);
    free(t->cobjs);
    free(t->polys);
    free(t->qt_nodes);
    free(t->qt_items);
    free(t->mov_part);
    free(t->mov_box);
    free(t->always);
    free(t);
}

// World bounds of the model: min x, max x, min z, max z.
struct model_bounds {
    float b[4];
    bool any;
};

static void bounds_add(model_bounds *mb, const float lo[3], const float hi[3])
{
    mb->b[0] = lo[0] < mb->b[0] ? lo[0] : mb->b[0];
    mb->b[1] = hi[0] > mb->b[1] ? hi[0] : mb->b[1];
    mb->b[2] = lo[2] < mb->b[2] ? lo[2] : mb->b[2];
    mb->b[3] = hi[2] > mb->b[3] ? hi[2] : mb->b[3];
}

static bool wall_add(msim_terrain *t, int32_t *cap, const float lo[3], const float hi[3])
{
    if (!room_for_one(&t->walls, cap, t->wall_count, 64)) {
        return false;
    }
    t->walls[t->wall_count++] = {lo[0], hi[0], lo[2], hi[2], hi[1]};
    return true;
}

// Walls, world bounds and the moving list (build steps 2 to 4).
static void model_bounds_walls(msim_terrain *t, const mech3d_repr *world, model_bounds *mb)
{
    mb->b[0] = mb->b[2] = 1e30f;
    mb->b[1] = mb->b[3] = -1e30f;
    mb->any = false;
    int32_t wall_cap = 0;
    // Static visible parts: kinds 0, 1, 2, 5, 7 (kind 1 also a wall) and 0 to 3, 6 to 9 span the bounds.
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        float lo[3], hi[3];
        if (p->path_driven || p->hidden || !has_geometry(p) || !kind_in(p->kind, "012356789") ||
            part_box(p, lo, hi) != 0) {
            continue;
        }
        mb->any = true;
        bounds_add(mb, lo, hi);
        if (p->kind == 1) {
            wall_add(t, &wall_cap, lo, hi);
        }
    }
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        float lo[3], hi[3];
        if (!p->path_driven || !has_geometry(p) || !kind_in(p->kind, "012356789")) {
            continue;
        }
        mb->any = true;
        t->mov_part[t->mov_count++] = i;
        if (part_box(p, lo, hi) == 0) {
            bounds_add(mb, lo, hi);
        }
    }
}

// One collision object per qualifying part (build step 7).
static void model_objects(msim_terrain *t, const mech3d_repr *world)
{
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        if (p->hidden || !has_geometry(p) || !kind_in(p->kind, "012356789")) {
            continue;
        }
        msim_cobj *o = &t->cobjs[t->cobj_count++];
        memset(o, 0, sizeof *o);
        o->part = i;
        o->kind = p->kind;
        o->moving = p->path_driven;
        o->qt_root = -1;
        const wtb_object *m = &p->model.objects[0];
        part_xf xf;
        part_xf_init(p, &xf);
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        float llo[3] = {1e30f, 1e30f, 1e30f}, lhi[3] = {-1e30f, -1e30f, -1e30f};
        for (int v = 0; v < m->nvertices; v++) {
            float w[3];
            const float l[3] = {static_cast<float>(m->vertices[v].x), static_cast<float>(m->vertices[v].y),
                                static_cast<float>(m->vertices[v].z)};
            part_xf_vertex(&xf, m->vertices[v].x, m->vertices[v].y, m->vertices[v].z, w);
            for (int a = 0; a < 3; a++) {
                lo[a] = w[a] < lo[a] ? w[a] : lo[a];
                hi[a] = w[a] > hi[a] ? w[a] : hi[a];
                llo[a] = l[a] < llo[a] ? l[a] : llo[a];
                lhi[a] = l[a] > lhi[a] ? l[a] : lhi[a];
            }
        }
        for (int a = 0; a < 3; a++) {
            o->box[2 * a] = lo[a];
            o->box[2 * a + 1] = hi[a];
            o->centre[a] = (lo[a] + hi[a]) * 0.5f;
            o->local_centre[a] = (llo[a] + lhi[a]) * 0.5f;
        }
        float far = 0.0f, lfar = 0.0f;
        for (int v = 0; v < m->nvertices; v++) {
            float w[3];
            const float l[3] = {static_cast<float>(m->vertices[v].x), static_cast<float>(m->vertices[v].y),
                                static_cast<float>(m->vertices[v].z)};
            part_xf_vertex(&xf, m->vertices[v].x, m->vertices[v].y, m->vertices[v].z, w);
            float d[3], e[3];
            for (int a = 0; a < 3; a++) {
                d[a] = w[a] - o->centre[a];
                e[a] = l[a] - o->local_centre[a];
            }
            float d2 = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
            float e2 = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
            far = d2 > far ? d2 : far;
            lfar = e2 > lfar ? e2 : lfar;
        }
        o->radius = sqrtf(far);
        o->local_radius = sqrtf(lfar);
    }
}

// Polygons of the static kinds 2, 5, 7 and the moving kind 5 (build step 8).
static void model_polys(msim_terrain *t, const mech3d_repr *world)
{
    for (int k = 0; k < t->cobj_count; k++) {
        msim_cobj *o = &t->cobjs[k];
        const mech3d_part *p = &world->parts[o->part];
        if (o->moving ? o->kind != 5 : !kind_in(o->kind, "257")) {
            continue;
        }
        o->first_poly = t->poly_count;
        const wtb_object *m = &p->model.objects[0];
        for (int f = 0; f < m->nfaces; f++) {
            float n[3];
            if (m->faces[f].count < 3 || !eng_poly_normal(p, f, n)) {
                continue;
            }
            if (!room_for_one(&t->polys, &t->poly_cap, t->poly_count, 1024)) {
                break;
            }
            cpoly_fill(&t->polys[t->poly_count++], p, f, n);
        }
        o->poly_count = t->poly_count - o->first_poly;
        if (o->poly_count == 0) {
            o->first_poly = 0;
        }
    }
}

static int qt_new_node(msim_terrain *t)
{
    if (!room_for_one(&t->qt_nodes, &t->qt_cap, t->qt_count, 256)) {
        return -1;
    }
    msim_qt_node *n = &t->qt_nodes[t->qt_count];
    memset(n, 0, sizeof *n);
    for (int32_t &c : n->child) {
        c = -1;
    }
    return t->qt_count++;
}

static bool poly_overlaps(const msim_cpoly *p, float x0, float x1, float z0, float z1)
{
    return p->hi[0] >= x0 && p->lo[0] <= x1 && p->hi[2] >= z0 && p->lo[2] <= z1;
}

// Child k of a node covering pbox. A cell that no longer shrinks in floating
// point, or one deep enough that it is far below a centimetre, is a leaf
// whatever it holds, so that the recursion always ends.
static int qt_child(msim_terrain *t, const msim_cobj *o, const float pbox[6], int k, int depth, bool *failed)
{
    float mx = (pbox[0] + pbox[1]) * 0.5f;
    float mz = (pbox[4] + pbox[5]) * 0.5f;
    float x0 = (k & 1) ? mx + 1.0f : pbox[0];
    float x1 = (k & 1) ? pbox[1] : mx;
    float z0 = (k & 2) ? mz + 1.0f : pbox[4];
    float z1 = (k & 2) ? pbox[5] : mz;
    if (!(x1 > x0) || !(z1 > z0)) {
        return -1;
    }
    int over = 0;
    for (int i = 0; i < o->poly_count; i++) {
        if (poly_overlaps(&t->polys[o->first_poly + i], x0, x1, z0, z1)) {
            over++;
        }
    }
    bool same = x0 == pbox[0] && x1 == pbox[1] && z0 == pbox[4] && z1 == pbox[5];
    bool split = over > MSIM_QT_LEAF_MAX && !same && depth < MSIM_QT_MAX_DEPTH;
    int node = qt_new_node(t);
    if (node < 0) {
        *failed = true;
        return -1;
    }
    float box[6] = {x0, x1, 0.0f, 0.0f, z0, z1};
    float ylo = 0.0f, yhi = 0.0f;
    bool any = false;
    if (split) {
        int child[4];
        for (int c = 0; c < 4; c++) {
            child[c] = *failed ? -1 : qt_child(t, o, box, c, depth + 1, failed);
            if (child[c] >= 0) {
                const msim_qt_node *cn = &t->qt_nodes[child[c]];
                ylo = !any || cn->box[2] < ylo ? cn->box[2] : ylo;
                yhi = !any || cn->box[3] > yhi ? cn->box[3] : yhi;
                any = true;
            }
        }
        memcpy(t->qt_nodes[node].child, child, sizeof child);
    } else {
        int need = t->qt_item_count + over;
        if (need > t->qt_item_cap) {
            int ncap = t->qt_item_cap ? t->qt_item_cap : 1024;
            while (ncap < need && ncap < (1 << 29)) {
                ncap *= 2;
            }
            int32_t *items = ncap >= need ? static_cast<int32_t *>(realloc(
                                                t->qt_items, static_cast<size_t>(ncap) * sizeof(int32_t)))
                                          : nullptr;
            if (items) {
                t->qt_items = items;
                t->qt_item_cap = ncap;
            }
        }
        if (need <= t->qt_item_cap) {
            msim_qt_node *n = &t->qt_nodes[node];
            n->first_item = t->qt_item_count;
            for (int i = 0; i < o->poly_count; i++) {
                const msim_cpoly *p = &t->polys[o->first_poly + i];
                if (!poly_overlaps(p, x0, x1, z0, z1)) {
                    continue;
                }
                t->qt_items[t->qt_item_count++] = o->first_poly + i;
                ylo = !any || p->lo[1] < ylo ? p->lo[1] : ylo;
                yhi = !any || p->hi[1] > yhi ? p->hi[1] : yhi;
                any = true;
            }
            n->item_count = t->qt_item_count - n->first_item;
        }
    }
    box[2] = ylo;
    box[3] = yhi;
    memcpy(t->qt_nodes[node].box, box, sizeof box);
    return node;
}

// Quadtrees of the kind-5 objects (build step 10).
static void model_quadtrees(msim_terrain *t)
{
    bool failed = false;
    for (int k = 0; k < t->cobj_count && !failed; k++) {
        if (t->cobjs[k].kind != 5) {
            continue;
        }
        int root = qt_new_node(t);
        if (root < 0) {
            break;
        }
        msim_cobj *o = &t->cobjs[k];
        memcpy(t->qt_nodes[root].box, o->box, sizeof o->box);
        o->qt_root = root;
        float box[6];
        memcpy(box, o->box, sizeof box);
        for (int c = 0; c < 4; c++) {
            int child = failed ? -1 : qt_child(t, o, box, c, 1, &failed);
            t->qt_nodes[root].child[c] = child;
        }
    }
}

// Grid cell range of [lo, hi] along an axis with n cells.
static void cell_range(float lo, float hi, float origin, float cell, int n, int *a, int *b)
{
    int32_t i0 = sim_trunc_sat((lo - origin) / cell);
    int32_t i1 = sim_trunc_sat((hi - origin) / cell);
    *a = i0 > 0 ? i0 : 0;
    *b = i1 < n - 1 ? i1 : n - 1;
}

// The cells x0..x1, z0..z1 that a static object's box overlaps; false for a moving object.
static bool object_cells(const msim_terrain *t, const msim_cobj *o, int *x0, int *x1, int *z0, int *z1)
{
    if (o->moving) {
        return false;
    }
    cell_range(o->box[0], o->box[1], t->origin_x, t->cell, t->grid_w, x0, x1);
    cell_range(o->box[4], o->box[5], t->origin_z, t->cell, t->grid_h, z0, z1);
    return true;
}

static int64_t grid_entries(const msim_terrain *t)
{
    int64_t sum = 0;
    for (int k = 0; k < t->cobj_count; k++) {
        int x0, x1, z0, z1;
        if (object_cells(t, &t->cobjs[k], &x0, &x1, &z0, &z1) && x1 >= x0 && z1 >= z0) {
            sum += static_cast<int64_t>(x1 - x0 + 1) * (z1 - z0 + 1);
        }
    }
    return sum;
}

// The object grid: every static object in every cell its box overlaps (build step 11).
static void model_grid(msim_terrain *t)
{
    t->cells = static_cast<msim_cell *>(calloc(static_cast<size_t>(t->grid_w) * t->grid_h, sizeof(msim_cell)));
    if (!t->cells) {
        return;
    }
    for (int k = 0; k < t->cobj_count; k++) {
        int x0, x1, z0, z1;
        if (!object_cells(t, &t->cobjs[k], &x0, &x1, &z0, &z1)) {
            continue;
        }
        for (int cz = z0; cz <= z1; cz++) {
            for (int cx = x0; cx <= x1; cx++) {
                msim_cell *c = &t->cells[cx + static_cast<size_t>(cz) * t->grid_w];
                if (room_for_one(&c->items, &c->cap, c->count, 8)) {
                    c->items[c->count++] = k;
                }
            }
        }
    }
}

// The objects that every gather adds, ascending.
static void model_always(msim_terrain *t)
{
    t->always = static_cast<int32_t *>(malloc((t->cobj_count > 0 ? t->cobj_count : 1) * sizeof(int32_t)));
    if (!t->always) {
        return;
    }
    for (int k = 0; k < t->cobj_count; k++) {
        if (t->cobjs[k].moving || t->cobjs[k].kind == 6) {
            t->always[t->always_count++] = k;
        }
    }
}

static void model_sort(msim_terrain *t, const msim_state *s, const mech3d_repr *world)
{
    if (world->part_count != s->corder_count || !s->corder || t->cobj_count < 2) {
        return;
    }
    const int32_t *order = s->corder;
    std::stable_sort(t->cobjs, t->cobjs + t->cobj_count,
                     [order](const msim_cobj &a, const msim_cobj &b) { return order[a.part] > order[b.part]; });
}

static void model_trace(const msim_terrain *t, const msim_state *s, const mech3d_repr *world)
{
    // KZ7_CLIST_TRACE: the first objects of the collision order.
    if (!getenv("KZ7_CLIST_TRACE") || t->cobj_count < 1) {
        return;
    }
    fprintf(stderr, "clist head at %.2fs:", static_cast<double>(s->now) / 1000.0);
    for (int k = 0; k < t->cobj_count && k < 3; k++) {
        const mech3d_part *p = &world->parts[t->cobjs[k].part];
        int seq = s->corder && t->cobjs[k].part < s->corder_count ? s->corder[t->cobjs[k].part] : -1;
        fprintf(stderr, " %s(%s/%d seq %d)", p->name, p->source, p->index, seq);
    }
    fprintf(stderr, " of %d\n", t->cobj_count);
}

// Build steps 1 to 12; null when the world gives no model.
static msim_terrain *model_build(msim_state *s, const mech3d_repr *world)
{
    if (!world) {
        return nullptr;
    }
    msim_terrain *t = static_cast<msim_terrain *>(calloc(1, sizeof *t));
    if (!t) {
        return nullptr;
    }
    size_t parts = world->part_count > 0 ? static_cast<size_t>(world->part_count) : 1;
    t->mov_part = static_cast<int32_t *>(malloc(parts * sizeof(int32_t)));
    t->mov_box = static_cast<float(*)[6]>(malloc(parts * sizeof(float[6])));
    t->stamps = static_cast<int32_t *>(calloc(parts, sizeof(int32_t)));
    if (!t->mov_part || !t->mov_box || !t->stamps) {
        terrain_free(t);
        return nullptr;
    }
    model_bounds mb;
    model_bounds_walls(t, world, &mb);
    float ex = mb.b[1] - mb.b[0], ez = mb.b[3] - mb.b[2];
    if (!mb.any || !(ex >= 0.0f) || !(ez >= 0.0f) || ex > 4e8f || ez > 4e8f) {
        terrain_free(t);
        return nullptr;
    }
    t->origin_x = mb.b[0];
    t->origin_z = mb.b[2];
    t->cell = static_cast<float>(MSIM_GRID_CELL);
    int32_t gw = sim_trunc_sat(ex / t->cell) + 1, gh = sim_trunc_sat(ez / t->cell) + 1;
    t->grid_w = gw < MSIM_GRID_MAX_SIDE ? gw : MSIM_GRID_MAX_SIDE;
    t->grid_h = gh < MSIM_GRID_MAX_SIDE ? gh : MSIM_GRID_MAX_SIDE;
    t->part_count = world->part_count;
    int64_t cells = static_cast<int64_t>(t->grid_w) * t->grid_h;
    if (cells > MSIM_GRID_MAX_CELLS) {
        fprintf(stderr, "msim: the collision world of %s needs %d x %d grid cells, more than %d: no collision model\n",
                s->mission, t->grid_w, t->grid_h, MSIM_GRID_MAX_CELLS);
        terrain_free(t);
        return nullptr;
    }
    t->cobjs = static_cast<msim_cobj *>(malloc(parts * sizeof(msim_cobj)));
    if (t->cobjs) {
        model_objects(t, world);
    }
    int64_t entries = grid_entries(t);
    if (entries > MSIM_GRID_MAX_ENTRIES) {
        fprintf(stderr,
                "msim: the collision objects of %s fill %lld grid entries, more than %d: no collision model\n",
                s->mission, static_cast<long long>(entries), MSIM_GRID_MAX_ENTRIES);
        terrain_free(t);
        return nullptr;
    }
    model_polys(t, world);
    model_sort(t, s, world);
    model_quadtrees(t);
    model_grid(t);
    model_always(t);
    model_trace(t, s, world);
    t->bld_of_part = static_cast<int32_t *>(malloc(parts * sizeof(int32_t)));
    if (t->bld_of_part) {
        for (size_t i = 0; i < parts; i++) {
            t->bld_of_part[i] = -1;
        }
        for (int b = 0; s->bld && b < s->building_count; b++) {
            if (s->bld[b].intact >= 0 && s->bld[b].intact < t->part_count) {
                t->bld_of_part[s->bld[b].intact] = b;
            }
        }
    }
    return t;
}

static void los_clear(msim_state *s)
{
    free(s->los_box);
    free(s->los_part);
    s->los_box = nullptr;
    s->los_part = nullptr;
    s->los_count = 0;
}

// The line-of-sight boxes of tall static parts and of the moving parts (build step 13).
static bool los_build(msim_state *s, mech3d_repr *world)
{
    los_clear(s);
    s->world_parts = world;
    if (!world) {
        return false;
    }
    size_t parts = world->part_count > 0 ? static_cast<size_t>(world->part_count) : 1;
    s->los_box = static_cast<float(*)[4]>(malloc(parts * sizeof(float[4])));
    s->los_part = static_cast<int32_t *>(malloc(parts * sizeof(int32_t)));
    if (!s->los_box || !s->los_part) {
        los_clear(s);
        return false;
    }
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        float lo[3], hi[3];
        if (p->path_driven || p->hidden || !has_geometry(p) || part_box(p, lo, hi) != 0) {
            continue;
        }
        if (hi[1] >= 200.0f && hi[0] - lo[0] <= 30000.0f && hi[2] - lo[2] <= 30000.0f) {
            float *b = s->los_box[s->los_count];
            b[0] = lo[0];
            b[1] = hi[0];
            b[2] = lo[2];
            b[3] = hi[2];
            s->los_part[s->los_count++] = i;
        }
    }
    for (int i = 0; i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        if (!p->path_driven || p->hidden || p->model.count <= 0 || !kind_in(p->kind, "01236789")) {
            continue;
        }
        for (int a = 0; a < 4; a++) {
            s->los_box[s->los_count][a] = EMPTY_BOX;
        }
        s->los_part[s->los_count++] = i;
    }
    return true;
}

void msim_set_world(msim_state *s, mech3d_repr *world)
{
    if (!s) {
        return;
    }
    int count = world ? world->part_count : 0;
    bool other = world != s->world_parts;
    if (other || count != s->corder_count) {
        corder_build(s, world);
    }
    if (other) {
        world3d_paths_free(s->paths);
        s->paths = nullptr;
        if (s->archive && s->mission[0] && world) {
            s->paths = world3d_paths_load(s->archive, s->mission, world);
        }
        buildings_init(s, world);
    }
    terrain_free(s->terrain);
    s->terrain = model_build(s, world);
    if (los_build(s, world)) {
        mov_refresh(s);
    }
}

void msim_world_free(msim_state *s)
{
    if (!s) {
        return;
    }
    terrain_free(s->terrain);
    s->terrain = nullptr;
    world3d_paths_free(s->paths);
    s->paths = nullptr;
    free(s->bld);
    s->bld = nullptr;
    s->building_count = 0;
    free(s->corder);
    s->corder = nullptr;
    s->corder_count = s->corder_seen1 = s->corder_seen = 0;
    los_clear(s);
    s->world_parts = nullptr;
}

void mov_refresh(msim_state *s)
{
    const mech3d_repr *world = s->world_parts;
    if (!world) {
        return;
    }
    msim_terrain *t = s->terrain;
    for (int k = 0; t && k < t->mov_count; k++) {
        int pi = t->mov_part[k];
        float lo[3], hi[3];
        if (pi >= world->part_count || world->parts[pi].hidden || part_box(&world->parts[pi], lo, hi) != 0) {
            for (float &v : t->mov_box[k]) {
                v = EMPTY_BOX;
            }
            continue;
        }
        memcpy(t->mov_box[k], lo, sizeof lo);
        memcpy(t->mov_box[k] + 3, hi, sizeof hi);
    }
    for (int k = 0; k < s->los_count; k++) {
        int pi = s->los_part[k];
        if (pi < 0 || pi >= world->part_count || !world->parts[pi].path_driven) {
            continue;
        }
        float lo[3], hi[3];
        float *b = s->los_box[k];
        if (world->parts[pi].hidden || part_box(&world->parts[pi], lo, hi) != 0) {
            b[0] = b[1] = b[2] = b[3] = EMPTY_BOX;
        } else {
            b[0] = lo[0];
            b[1] = hi[0];
            b[2] = lo[2];
            b[3] = hi[2];
        }
    }
}

int cobj_now(const msim_state *s, const msim_cobj *o, float box[6], float sphere[4])
{
    if (!o->moving) {
        memcpy(box, o->box, sizeof o->box);
        memcpy(sphere, o->centre, sizeof o->centre);
        sphere[3] = o->radius;
        return 1;
    }
    const mech3d_repr *world = s->world_parts;
    const msim_terrain *t = s->terrain;
    if (!world || !t || o->part >= world->part_count || world->parts[o->part].hidden) {
        return 0;
    }
    int k = 0;
    while (k < t->mov_count && t->mov_part[k] != o->part) {
        k++;
    }
    if (k == t->mov_count || t->mov_box[k][0] < -1e29f) {
        return 0;
    }
    const float *mb = t->mov_box[k];
    const float b[6] = {mb[0], mb[3], mb[1], mb[4], mb[2], mb[5]};
    memcpy(box, b, sizeof b);
    part_vertex(&world->parts[o->part], sim_round_sat(o->local_centre[0]), sim_round_sat(o->local_centre[1]),
                sim_round_sat(o->local_centre[2]), sphere);
    sphere[3] = o->local_radius;
    return 1;
}

int msim_unit_repr(const msim_state *s, int unit)
{
    if (!s || !s->col_repr || unit < 0 || unit >= s->unit_count) {
        return 0;
    }
    return s->col_repr[unit];
}

mech3d_repr *msim_unit_hull(msim_state *s, int unit)
{
    int level = msim_unit_repr(s, unit);
    if (level >= 1 && level <= 3 && s->hull_repr && s->hull_loaded && s->hull_loaded[unit * 3 + level - 1] == 1) {
        return &s->hull_repr[unit * 3 + level - 1];
    }
    return &s->mechs[unit].repr;
}

static float unit_height(const msim_state *s, int k)
{
    return s->units ? s->units[k].jet_y : 0.0f;
}

// First and second passes: wrecks, the three nearest units, then levels by distance.
static void lods_choose(msim_state *s)
{
    float view[3];
    float range = 7200.0f, g = 2.0f;
    if (s->view_set) {
        memcpy(view, s->view_pos, sizeof view);
        if (s->cam_a0 > 0.0f) {
            range = 3600.0f * s->cam_a0;
            g = s->cam_a0;
        }
    } else if (s->player_eye_set) {
        memcpy(view, s->player_eye, sizeof view);
    } else {
        view[0] = s->player[0];
        view[1] = s->player_unit.jet_y + s->player_centre_height;
        view[2] = s->player[2];
    }
    int nearest = -1, second = -1, third = -1;
    float best = range;
    for (int k = 0; k < s->unit_count; k++) {
        const combat_unit *u = s->units ? &s->units[k] : nullptr;
        if (u && s->unit_valid && s->unit_valid[k] && u->dead && !u->intact) {
            s->col_repr[k] = 1;
            continue;
        }
        if (s->no_col_lod) {
            s->col_repr[k] = 0;
            continue;
        }
        const int32_t *o = s->mechs[k].repr.origin;
        float dx = static_cast<float>(o[0]) - view[0], dz = static_cast<float>(o[2]) - view[2];
        float d = sqrtf(dx * dx + dz * dz);
        if (d < best) {
            best = d;
            third = second;
            second = nearest;
            nearest = k;
        }
        s->col_repr[k] = 254;
    }
    if (s->no_col_lod) {
        return;
    }
    int ones = 0;
    int32_t r = sim_trunc_sat(range), near_band = sim_trunc_sat(8500.0f * g), mid_band = sim_trunc_sat(22500.0f * g);
    for (int k = 0; k < s->unit_count; k++) {
        if (s->col_repr[k] != 254) {
            continue;
        }
        const int32_t *o = s->mechs[k].repr.origin;
        float dx = static_cast<float>(o[0]) - view[0], dy = unit_height(s, k) - view[1];
        float dz = static_cast<float>(o[2]) - view[2];
        int32_t d = sim_trunc_sat(sqrtf((dx * dx + dy * dy) + dz * dz));
        int level;
        if (k == nearest && d < r) {
            level = 0;
        } else if (k == second || (k == third && d < near_band) ||
                   ((second < 0 || third < 0) && ones < 3 && d < near_band)) {
            level = 1;
            ones++;
        } else {
            level = d < mid_band ? 2 : 3;
        }
        s->col_repr[k] = static_cast<uint8_t>(level);
    }
}

// Third pass: the hulls of the chosen levels, loaded on first use and posed like the unit.
static void lods_hulls(msim_state *s)
{
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        int use = 0;
        for (int level = s->col_repr[k]; level >= 1 && level <= 3; level--) {
            uint8_t *state = &s->hull_loaded[k * 3 + level - 1];
            mech3d_repr *hull = &s->hull_repr[k * 3 + level - 1];
            if (*state == 0 && s->archive) {
                if (mech3d_load(s->archive, a->model_name, level, hull) != 0 || hull->part_count <= 0) {
                    mech3d_free(hull);
                    *state = 2;
                } else {
                    mech3d_use_skeleton(hull, &a->repr);
                    *state = 1;
                }
            }
            if (*state == 1) {
                use = level;
                memcpy(hull->origin, a->repr.origin, sizeof hull->origin);
                hull->heading = a->repr.heading;
                hull->twist = a->repr.twist;
                hull->thing_tilt = a->repr.thing_tilt;
                hull->pose_offsets = a->repr.pose_offsets;
                mech3d_pose(hull, a->repr.anim, a->repr.pose_t);
                break;
            }
        }
        s->col_repr[k] = static_cast<uint8_t>(use);
    }
}

void collision_lods(msim_state *s)
{
    if (!s->col_repr || s->unit_count <= 0 || !s->mechs) {
        return;
    }
    lods_choose(s);
    if (s->hull_repr && s->hull_loaded) {
        lods_hulls(s);
    }
}

// ---------------------------------------------------------------------------
// Collision, line-of-sight and ground queries over the collision model

int probe_unit_hit = -2;

static float dot3(const float a[3], const float b[3])
{
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

void eseg_set(eseg *g, const float a[3], const float b[3])
{
    for (int i = 0; i < 3; i++) {
        g->start[i] = a[i];
        g->end[i] = b[i];
        g->delta[i] = b[i] - a[i];
    }
    const float *d = g->delta;
    g->length = sqrtf(d[2] * d[2] + (d[0] * d[0] + d[1] * d[1]));
    for (int i = 0; i < 3; i++) {
        g->dir[i] = g->length > 0.0f ? d[i] / g->length : 0.0f;
    }
}

static void eseg_clip(eseg *g, float t)
{
    for (int i = 0; i < 3; i++) {
        g->end[i] = g->start[i] + g->dir[i] * t;
        g->delta[i] = g->end[i] - g->start[i];
    }
    g->length = t;
}

int eseg_slab(const eseg *g, const float box[6], float *t, int *axis)
{
    float entry = -BIG, exit = BIG;
    int ax = 0;
    for (int a = 0; a < 3; a++) {
        float e = g->dir[a], lo = box[2 * a], hi = box[2 * a + 1], s = g->start[a];
        if (fabsf(e) < 1e-7f) {
            if (!(lo <= s && s <= hi)) {
                return 0;
            }
            continue;
        }
        float t1 = (lo - s) / e, t2 = (hi - s) / e;
        float near = t1 < t2 ? t1 : t2, far = t1 < t2 ? t2 : t1;
        if (near > entry) {
            entry = near;
            ax = a;
        }
        if (far < exit) {
            exit = far;
        }
    }
    if (entry > exit) {
        return 0;
    }
    if (entry < 0.0f) {
        entry = 0.0f;
    }
    if (entry > (g->length < exit ? g->length : exit)) {
        return 0;
    }
    *t = entry;
    *axis = ax;
    return 1;
}

float eseg_sphere(const float sphere[4], const eseg *g)
{
    float r = sphere[3];
    if (r < 1e-7f) {
        return BIG;
    }
    const float d[3] = {sphere[0] - g->start[0], sphere[1] - g->start[1], sphere[2] - g->start[2]};
    float c = dot3(d, d) - r * r;
    if (c < 0.0f) {
        return 10.0f;
    }
    if (!(g->length > 0.0f)) {
        return BIG; // a segment of no length meets nothing outside
    }
    float b = dot3(d, g->delta) / g->length;
    if (b < 0.0f || b * b - c < 0.0f) {
        return BIG;
    }
    float t = b - r;
    if (t < 0.0f) {
        return 0.0f;
    }
    return t >= g->length ? BIG : t;
}

int dos_broad_reject(const float sphere[4], const float a[3], const float b[3])
{
    double d[3] = {static_cast<double>(sphere[0]) - a[0], static_cast<double>(sphere[1]) - a[1],
                   static_cast<double>(sphere[2]) - a[2]};
    double r = sphere[3];
    if (r * r > d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) {
        return 0;
    }
    double e = (static_cast<double>(b[0]) - a[0]) * d[0] + (static_cast<double>(b[1]) - a[1]) * d[1];
    double f = (static_cast<double>(b[2]) - a[2]) * d[2];
    if (e < 0.0 && f < 0.0) {
        return 1;
    }
    if (e >= 0.0 && f >= 0.0) {
        return 0;
    }
    return e + f < 0.0;
}

int cpoly_in(const msim_cpoly *p, int u, int w, float pu, float pw)
{
    int n = p->n;
    if (n < 3) {
        return 0;
    }
    bool ule = false, ugt = false, wle = false, wgt = false;
    for (int i = n - 1; i >= 0 && !(ule && ugt && wle && wgt); i--) {
        if (p->v[i][u] <= pu) {
            ule = true;
        } else {
            ugt = true;
        }
        if (p->v[i][w] <= pw) {
            wle = true;
        } else {
            wgt = true;
        }
    }
    if (!(ule && ugt && wle && wgt)) {
        return 0;
    }
    bool left = false, right = false;
    for (int j = n - 1; j >= 0; j--) {
        const float *C = p->v[j];
        const float *P = p->v[(j + 1) % n];
        if (C[w] == pw) {
            if (P[w] == pw) {
                float lo = P[u] < C[u] ? P[u] : C[u], hi = P[u] < C[u] ? C[u] : P[u];
                return pu >= lo && pu <= hi;
            }
            continue;
        }
        if (!((C[w] > pw && pw >= P[w]) || (C[w] < pw && pw <= P[w]))) {
            continue;
        }
        int side; // 1 left, -1 right
        if (pu > C[u] && pu > P[u]) {
            side = 1;
        } else if (pu < C[u] && pu < P[u]) {
            side = -1;
        } else {
            float x = C[u] + truncf((P[u] - C[u]) * (pw - C[w]) / (P[w] - C[w]));
            if (pu == x) {
                return 1;
            }
            side = pu > x ? 1 : -1;
        }
        bool &same = side > 0 ? left : right;
        bool &other = side > 0 ? right : left;
        if (same) {
            return 0;
        }
        if (other) {
            return 1;
        }
        same = true;
    }
    return 0;
}

int eseg_poly(const msim_cpoly *p, eseg *g, float normal[3])
{
    const float *n = p->fnormal;
    float nd = dot3(n, g->dir);
    if (nd >= 0.0f || p->n < 3) {
        return 0;
    }
    const float rel[3] = {g->start[0] - p->v[0][0], g->start[1] - p->v[0][1], g->start[2] - p->v[0][2]};
    float o = dot3(rel, n);
    if (o < 1e-7f || o / nd > -1e-7f) {
        return 0;
    }
    float t = -o / nd;
    if (t > g->length) {
        return 0;
    }
    float hit[3];
    for (int i = 0; i < 3; i++) {
        hit[i] = g->start[i] + g->dir[i] * t;
    }
    float ax = fabsf(n[0]), ay = fabsf(n[1]), az = fabsf(n[2]);
    int u, w;
    if (ay > ax && ay > az) {
        u = 0;
        w = 2;
    } else if (ax > az) {
        u = 1;
        w = 2;
    } else {
        u = 0;
        w = 1;
    }
    if (!cpoly_in(p, u, w, hit[u], hit[w])) {
        return 0;
    }
    eseg_clip(g, t);
    memcpy(normal, n, 3 * sizeof(float));
    return 1;
}

int qt_seg(const msim_terrain *t, int node, eseg *g, float normal[3])
{
    if (!t || node < 0 || node >= t->qt_count) {
        return 0;
    }
    const msim_qt_node *q = &t->qt_nodes[node];
    float te;
    int ax;
    if (!eseg_slab(g, q->box, &te, &ax)) {
        return 0;
    }
    if (q->child[0] < 0 && q->child[1] < 0 && q->child[2] < 0 && q->child[3] < 0) {
        for (int i = 0; i < q->item_count; i++) {
            if (eseg_poly(&t->polys[t->qt_items[q->first_item + i]], g, normal)) {
                return 1;
            }
        }
        return 0;
    }
    float best = 2147483648.0f;
    eseg best_seg = *g;
    float best_n[3] = {0.0f, 1.0f, 0.0f};
    for (int c = 0; c < 4; c++) {
        eseg copy = *g;
        float n[3];
        if (q->child[c] >= 0 && qt_seg(t, q->child[c], &copy, n) && copy.length < best) {
            best = copy.length;
            best_seg = copy;
            memcpy(best_n, n, sizeof n);
        }
    }
    if (!(best < 2147483648.0f)) {
        return 0;
    }
    *g = best_seg;
    memcpy(normal, best_n, sizeof best_n);
    return 1;
}

int qt_ground(const msim_terrain *t, int node, float x, float z, float *height, const float **normal)
{
    if (!t || node < 0 || node >= t->qt_count) {
        return 0;
    }
    const msim_qt_node *q = &t->qt_nodes[node];
    if (x < q->box[0] || x > q->box[1] || z < q->box[4] || z > q->box[5]) {
        return 0;
    }
    *height = 0.0f;
    *normal = nullptr;
    if (q->child[0] >= 0 || q->child[1] >= 0 || q->child[2] >= 0 || q->child[3] >= 0) {
        for (int c = 0; c < 4; c++) {
            if (qt_ground(t, q->child[c], x, z, height, normal)) {
                return 1;
            }
        }
        *height = 0.0f;
        *normal = nullptr;
        return 1;
    }
    for (int i = 0; i < q->item_count; i++) {
        const msim_cpoly *p = &t->polys[t->qt_items[q->first_item + i]];
        if (p->inormal[1] <= 0 || !cpoly_in(p, 0, 2, x, z)) {
            continue;
        }
        int64_t dx = static_cast<int64_t>(sim_round_sat(x)) - sim_round_sat(p->v[0][0]);
        int64_t dz = static_cast<int64_t>(sim_round_sat(z)) - sim_round_sat(p->v[0][2]);
        int64_t h = sim_round_sat(p->v[0][1]) - (p->inormal[0] * dx + p->inormal[2] * dz) / p->inormal[1];
        *height = static_cast<float>(h);
        *normal = p->fnormal;
        return 1;
    }
    return 1;
}

// A cell index from a coordinate: clamped in floating point before it is
// converted, so that a far or NaN point gives a cell of the grid.
static int cell_floor(float v, float origin, float cell, int n)
{
    float f = floorf((v - origin) / cell);
    if (!(f >= 0.0f)) {
        return 0;
    }
    if (f > static_cast<float>(n - 1)) {
        return n - 1;
    }
    return static_cast<int>(f);
}

static bool gather_one(msim_terrain *t, int k, int32_t *out, int *n)
{
    int p = t->cobjs[k].part;
    if (t->stamps[p] == t->stamp) {
        return true;
    }
    if (*n >= MSIM_GATHER_MAX) {
        return false;
    }
    t->stamps[p] = t->stamp;
    out[(*n)++] = k;
    return true;
}

// A new query stamp. It wraps after 2^32 queries; the stamps are cleared once then.
static void clist_new_stamp(msim_terrain *t)
{
    t->stamp = static_cast<int32_t>(static_cast<uint32_t>(t->stamp) + 1u);
    if (t->stamp == 0) {
        memset(t->stamps, 0, static_cast<size_t>(t->part_count > 0 ? t->part_count : 1) * sizeof(int32_t));
        t->stamp = 1;
    }
}

int clist_near(msim_state *s, float x0, float z0, float x1, float z1, int32_t *out)
{
    msim_terrain *t = s->terrain;
    if (!t || t->cobj_count <= 0) {
        return 0;
    }
    if (x0 > x1) {
        std::swap(x0, x1);
    }
    if (z0 > z1) {
        std::swap(z0, z1);
    }
    clist_new_stamp(t);
    int n = 0;
    bool room = true;
    if (t->cells) {
        int cz0 = cell_floor(z0, t->origin_z, t->cell, t->grid_h), cz1 = cell_floor(z1, t->origin_z, t->cell, t->grid_h);
        int cx0 = cell_floor(x0, t->origin_x, t->cell, t->grid_w), cx1 = cell_floor(x1, t->origin_x, t->cell, t->grid_w);
        for (int cz = cz0; cz <= cz1 && room; cz++) {
            for (int cx = cx0; cx <= cx1 && room; cx++) {
                const msim_cell *c = &t->cells[cx + static_cast<size_t>(cz) * t->grid_w];
                for (int i = 0; i < c->count && room; i++) {
                    room = gather_one(t, c->items[i], out, &n);
                }
            }
        }
    }
    for (int i = 0; i < t->always_count && room; i++) {
        room = gather_one(t, t->always[i], out, &n);
    }
    std::sort(out, out + n);
    return n;
}

static bool destroyed_building(const msim_state *s, int part)
{
    const msim_terrain *t = s->terrain;
    if (!t->bld_of_part || part < 0 || part >= t->part_count) {
        return false;
    }
    int b = t->bld_of_part[part];
    return b >= 0 && s->bld && b < s->building_count && s->bld[b].hp <= 0;
}

// A moving polygon object: its mesh's faces built on the fly, the first hit counting.
static bool moving_poly_hit(const mech3d_part *p, eseg *w, float n[3])
{
    const wtb_object *m = &p->model.objects[0];
    for (int f = 0; f < m->nfaces; f++) {
        float fn[3];
        if (m->faces[f].count < 3 || !eng_poly_normal(p, f, fn)) {
            continue;
        }
        msim_cpoly poly;
        cpoly_fill(&poly, p, f, fn);
        if (eseg_poly(&poly, w, n)) {
            return true;
        }
    }
    return false;
}

// One candidate of clist_seg: true on a hit with its distance and normal.
static bool cobj_seg(msim_state *s, const msim_cobj *o, const eseg *seg, float d, const float box[6],
                     const float sph[4], float *e, float n[3])
{
    msim_terrain *t = s->terrain;
    eseg w = *seg;
    n[0] = 0.0f;
    n[1] = 1.0f;
    n[2] = 0.0f;
    switch (o->kind) {
    case 5:
        if (o->moving || o->qt_root < 0 || !qt_seg(t, o->qt_root, &w, n)) {
            return false;
        }
        *e = w.length;
        return true;
    case 2:
    case 7:
        if (o->moving) {
            if (!moving_poly_hit(&s->world_parts->parts[o->part], &w, n)) {
                return false;
            }
        } else {
            int i = 0;
            while (i < o->poly_count && !eseg_poly(&t->polys[o->first_poly + i], &w, n)) {
                i++;
            }
            if (i == o->poly_count) {
                return false;
            }
        }
        *e = w.length;
        return true;
    case 0:
    case 1: {
        float te;
        int ax;
        if (!eseg_slab(&w, box, &te, &ax)) {
            return false;
        }
        *e = te;
        eseg_clip(&w, te);
        n[0] = n[1] = n[2] = 0.0f;
        n[ax] = w.delta[ax] > 0.0f ? -1.0f : 1.0f;
        return true;
    }
    default: {
        if (d > 0.0f) {
            eseg_clip(&w, d);
            *e = d;
        } else {
            *e = w.length;
        }
        const float *hp = d == 10.0f ? w.start : w.end;
        float v[3] = {hp[0] - sph[0], hp[1] - sph[1], hp[2] - sph[2]};
        float len = sqrtf(dot3(v, v));
        if (len > 0.0f) {
            for (int i = 0; i < 3; i++) {
                n[i] = v[i] / len;
            }
        }
        return true;
    }
    }
}

int clist_seg(msim_state *s, const float a[3], const float b[3], int mode, float *t_out, float normal[3],
              int *object)
{
    msim_terrain *t = s->terrain;
    if (!t || t->cobj_count <= 0 || !s->world_parts) {
        return 0;
    }
    eseg seg;
    eseg_set(&seg, a, b);
    if (!(seg.length > 0.0f)) {
        return 0;
    }
    int32_t cand[MSIM_GATHER_MAX];
    int count = clist_near(s, a[0], a[2], b[0], b[2], cand);
    float best = BIG;
    int best_o = -1;
    float best_n[3] = {0.0f, 1.0f, 0.0f};
    for (int i = 0; i < count; i++) {
        const msim_cobj *o = &t->cobjs[cand[i]];
        float box[6], sph[4];
        if ((mode == 1 || mode == 2) && o->kind == 6) {
            continue;
        }
        if (!cobj_now(s, o, box, sph) || destroyed_building(s, o->part)) {
            continue;
        }
        if (mode == 2 && dos_broad_reject(sph, a, b)) {
            continue;
        }
        float d = eseg_sphere(sph, &seg);
        float e, n[3];
        if (!(d < best) || !cobj_seg(s, o, &seg, d, box, sph, &e, n)) {
            continue;
        }
        if (e < best || mode == 1) {
            best = e;
            best_o = cand[i];
            memcpy(best_n, n, sizeof n);
        }
    }
    if (best_o < 0) {
        return 0;
    }
    *t_out = best;
    memcpy(normal, best_n, sizeof best_n);
    *object = best_o;
    return 1;
}

// The height one candidate gives under (x, z): false when it gives none.
static bool cobj_ground(msim_state *s, const msim_cobj *o, float x, float z, float *h, float n[3])
{
    const msim_terrain *t = s->terrain;
    const float *pn = nullptr;
    n[0] = 0.0f;
    n[1] = 1.0f;
    n[2] = 0.0f;
    float box[6], sph[4];
    if (o->kind == 5 && !o->moving) {
        if (!qt_ground(t, o->qt_root, x, z, h, &pn)) {
            return false;
        }
    } else if (o->kind == 5) {
        if (!cobj_now(s, o, box, sph)) {
            return false;
        }
        float xs = x - ((box[0] + box[1]) - (o->box[0] + o->box[1])) * 0.5f;
        float zs = z - ((box[4] + box[5]) - (o->box[4] + o->box[5])) * 0.5f;
        if (!qt_ground(t, o->qt_root, xs, zs, h, &pn)) {
            return false;
        }
        *h = *h + (box[2] - o->box[2]);
    } else if (o->kind == 0) {
        if (!cobj_now(s, o, box, sph) || !(x >= box[0] && x <= box[1] && z >= box[4] && z <= box[5])) {
            return false;
        }
        *h = box[3];
    } else {
        return false;
    }
    if (pn) {
        memcpy(n, pn, 3 * sizeof(float));
    }
    return true;
}

float msim_ground_n(msim_state *s, float x, float z, float y, float normal[3])
{
    static const float up[3] = {0.0f, 1.0f, 0.0f};
    if (normal) {
        memcpy(normal, up, sizeof up);
    }
    msim_terrain *t = s->terrain;
    if (!t || t->cobj_count <= 0) {
        return 0.0f;
    }
    int32_t cand[MSIM_GATHER_MAX];
    int count = clist_near(s, x, z, x, z, cand);
    bool have_in = false, have_below = false;
    float in_h = 0.0f, below_h = 0.0f, in_n[3], below_n[3];
    for (int i = 0; i < count; i++) {
        float h, n[3];
        if (!cobj_ground(s, &t->cobjs[cand[i]], x, z, &h, n)) {
            continue;
        }
        if (y - 1000.0f < h && h < y + 1000.0f && (!have_in || h > in_h)) {
            have_in = true;
            in_h = h;
            memcpy(in_n, n, sizeof n);
        }
        if (h < y && (!have_below || h > below_h)) {
            have_below = true;
            below_h = h;
            memcpy(below_n, n, sizeof n);
        }
    }
    if (!have_in && !have_below) {
        return 0.0f;
    }
    if (normal) {
        memcpy(normal, have_in ? in_n : below_n, 3 * sizeof(float));
    }
    return have_in ? in_h : below_h;
}

float msim_ground(msim_state *s, float x, float z, float y)
{
    return msim_ground_n(s, x, z, y, nullptr);
}

// Double-sided ray-triangle test on the unnormalised delta: the fraction, or -1.
static float tri_hit(const float o[3], const float d[3], const float v0[3], const float v1[3], const float v2[3])
{
    float e1[3], e2[3], sv[3];
    for (int i = 0; i < 3; i++) {
        e1[i] = v1[i] - v0[i];
        e2[i] = v2[i] - v0[i];
        sv[i] = o[i] - v0[i];
    }
    const float p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    float det = dot3(e1, p);
    if (fabsf(det) < 1e-6f) {
        return -1.0f;
    }
    float inv = 1.0f / det;
    float u = dot3(sv, p) * inv;
    if (u < 0.0f || u > 1.0f) {
        return -1.0f;
    }
    const float q[3] = {sv[1] * e1[2] - sv[2] * e1[1], sv[2] * e1[0] - sv[0] * e1[2], sv[0] * e1[1] - sv[1] * e1[0]};
    float v = dot3(d, q) * inv;
    if (v < 0.0f || u + v > 1.0f) {
        return -1.0f;
    }
    float t = dot3(e2, q) * inv;
    return t >= 0.0f && t <= 1.0f ? t : -1.0f;
}

// The smallest fraction at which start..start+delta meets the part's mesh (2
// when none); with `any` set the first hit ends the search.
static float mesh_hit(const mech3d_part *part, const float start[3], const float delta[3], bool any)
{
    float best = 2.0f;
    if (!part || part->model.count <= 0) {
        return best;
    }
    const wtb_object *m = &part->model.objects[0];
    if (m->nvertices <= 0) {
        return best;
    }
    // Every vertex is placed once; the fans then index the placed copies.
    enum { ON_STACK = 256 };
    float stack[ON_STACK][3];
    float(*w)[3] = m->nvertices <= ON_STACK ? stack
                                            : static_cast<float(*)[3]>(malloc(m->nvertices * sizeof(float[3])));
    if (!w) {
        return best;
    }
    part_xf xf;
    part_xf_init(part, &xf);
    for (int i = 0; i < m->nvertices; i++) {
        part_xf_vertex(&xf, m->vertices[i].x, m->vertices[i].y, m->vertices[i].z, w[i]);
    }
    for (int f = 0; f < m->nfaces && !(any && best <= 1.0f); f++) {
        const wtb_face *fc = &m->faces[f];
        for (int k = 1; k + 1 < fc->count; k++) {
            float h = tri_hit(start, delta, w[fc->index[0]], w[fc->index[k]], w[fc->index[k + 1]]);
            if (h >= 0.0f && h < best) {
                best = h;
            }
        }
    }
    if (w != stack) {
        free(w);
    }
    return best;
}

int seg_mech(const mech3d_part *part, const float start[3], const float delta[3], float *t)
{
    float best = mesh_hit(part, start, delta, false);
    if (t) {
        *t = best;
    }
    if (!(best <= 1.0f)) {
        return 0;
    }
    return part->location > 0 ? part->location : 3;
}

// The sight test, leaving out world part `skip` (-1 none): the thing a ray met
// must not hide itself from the sight line that ends on its surface.
static int los_blocked_but(msim_state *s, const float a[3], const float b[3], int skip)
{
    const mech3d_repr *world = s->world_parts;
    if (!world || !s->los_box || s->los_count <= 0) {
        return 0;
    }
    float x0 = a[0] < b[0] ? a[0] : b[0], x1 = a[0] < b[0] ? b[0] : a[0];
    float z0 = a[2] < b[2] ? a[2] : b[2], z1 = a[2] < b[2] ? b[2] : a[2];
    const float delta[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    for (int k = 0; k < s->los_count; k++) {
        const float *bx = s->los_box[k];
        if (x1 < bx[0] || x0 > bx[1] || z1 < bx[2] || z0 > bx[3]) {
            continue;
        }
        if (a[0] >= bx[0] && a[0] <= bx[1] && a[2] >= bx[2] && a[2] <= bx[3]) {
            continue;
        }
        int p = s->los_part[k];
        // Whether the part is hit at all is all that counts here.
        if (p >= 0 && p != skip && p < world->part_count && mesh_hit(&world->parts[p], a, delta, true) <= 1.0f) {
            return 1;
        }
    }
    return 0;
}

int los_blocked(msim_state *s, const float a[3], const float b[3])
{
    return los_blocked_but(s, a, b, -1);
}

// The units' side of a probe: the nearest part sphere along the segment.
static int probe_units(msim_state *s, int unit, const float a[3], const float b[3], int dos, float *best,
                       float *x, float *z)
{
    eseg seg;
    eseg_set(&seg, a, b);
    int result = 0;
    const char *trace = getenv("KZ7_PROBE_TRACE");
    for (int i = -1; i < s->unit_count; i++) {
        if (i == unit) {
            continue;
        }
        mech3d_repr *m;
        int mask;
        if (i < 0) {
            if (!s->player_repr_loaded) {
                continue;
            }
            m = s->cockpit_repr_loaded && s->cockpit_in_use ? s->cockpit_repr : s->player_repr;
            mask = s->blow_off_masks ? s->blow_off_masks[0] : 0;
        } else {
            if (!s->mechs) {
                break;
            }
            if (s->blow_off_flags && s->blow_off_flags[i]) {
                continue;
            }
            m = msim_unit_hull(s, i);
            mask = s->blow_off_masks ? s->blow_off_masks[i + 1] : 0;
        }
        for (int p = 0; m && p < m->part_count; p++) {
            mech3d_part *pt = &m->parts[p];
            if (pt->hidden || !has_geometry(pt) || !pt->location_set || (mask && mech3d_fly_loc(m, p, mask))) {
                continue;
            }
            mech3d_part_sphere(pt);
            float sph[4];
            part_vertex(pt, sim_round_sat(pt->sphere_center[0]), sim_round_sat(pt->sphere_center[1]),
                        sim_round_sat(pt->sphere_center[2]), sph);
            sph[3] = pt->sphere_radius;
            if (dos && dos_broad_reject(sph, a, b)) {
                continue;
            }
            float t = eseg_sphere(sph, &seg);
            if (!((t > 0.0f && t < *best) || (t <= 0.0f && *best > seg.length))) {
                continue;
            }
            *best = t > 0.0f ? t : seg.length;
            probe_unit_hit = i;
            *x = sph[0];
            *z = sph[2];
            result = 2;
            if (trace) {
                fprintf(stderr, "probe %.2fs actor %d: unit %d piece %s r %.0f at %.0f of %.0f\n",
                        static_cast<double>(s->now) / 1000.0, unit, i, pt->name, static_cast<double>(sph[3]),
                        static_cast<double>(*best), static_cast<double>(seg.length));
            }
        }
    }
    return result;
}

int probe_engine_ex(msim_state *s, int unit, const float a[3], const float b[3], int dos, int *climbable,
                    float *x, float *z)
{
    probe_unit_hit = -2;
    *climbable = 0;
    float best = BIG;
    int result = 0;
    float t, n[3];
    int o;
    if (clist_seg(s, a, b, dos ? 2 : 0, &t, n, &o)) {
        const msim_cobj *co = &s->terrain->cobjs[o];
        const mech3d_part *p = &s->world_parts->parts[co->part];
        *climbable = ((co->kind == 0 || co->kind == 5) && n[1] > 0.7660444f) || (p->type_flags & 0xF0) == 0x50;
        float box[6], sph[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        cobj_now(s, co, box, sph);
        *x = sph[0];
        *z = sph[2];
        result = 1;
        best = t;
        // KZ7_PROBE_TRACE: every probe hit, world and units.
        if (getenv("KZ7_PROBE_TRACE")) {
            fprintf(stderr, "probe %.2fs actor %d: world part %d %s type %d climb %d sph %.0f,%.0f,%.0f r %.0f at %.0f\n",
                    static_cast<double>(s->now) / 1000.0, unit, co->part, p->name, co->kind, *climbable,
                    static_cast<double>(sph[0]), static_cast<double>(sph[1]), static_cast<double>(sph[2]),
                    static_cast<double>(sph[3]), static_cast<double>(t));
        }
    }
    if (a[0] != b[0] || a[2] != b[2]) {
        int r = probe_units(s, unit, a, b, dos, &best, x, z);
        if (r) {
            *climbable = 0;
            result = r;
        }
    }
    return result;
}

int msim_test_probe(msim_state *s, const float a[3], const float b[3], float *x, float *z)
{
    int climbable;
    return probe_engine_ex(s, -2, a, b, 0, &climbable, x, z);
}

int msim_wall_at(msim_state *s, float x, float z, float normal[3])
{
    const msim_terrain *t = s->terrain;
    if (!t) {
        return 0;
    }
    for (int i = 0; i < t->wall_count; i++) {
        const msim_wall *w = &t->walls[i];
        if (!(x >= w->min_x && x <= w->max_x && z >= w->min_z && z <= w->max_z)) {
            continue;
        }
        if (normal) {
            float d[4] = {x - w->min_x, w->max_x - x, z - w->min_z, w->max_z - z};
            float h = d[0];
            for (float v : d) {
                h = v < h ? v : h;
            }
            normal[0] = d[0] == h ? -1.0f : (d[1] == h ? 1.0f : 0.0f);
            normal[1] = 0.0f;
            normal[2] = d[2] == h ? -1.0f : (d[3] == h ? 1.0f : 0.0f);
        }
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Movement rules: servos, drive step, speeds in the DOS fixed point, unit spheres and contacts

static const float DEG2RAD_MOVE = 3.1415927f / 180.0f;

float msim_dos_len(float x, float y, float z)
{
    float ax = fabsf(x), ay = fabsf(y), az = fabsf(z);
    float m, s, o;
    if (az >= ax && az >= ay) {
        m = az;
        s = ax < ay ? ax : ay;
        o = ax < ay ? ay : ax;
    } else if (ax >= ay) {
        m = ax;
        s = ay;
        o = az;
    } else {
        m = ay;
        s = ax;
        o = az;
    }
    return 0.25f * ((4.0f * m + s) + o);
}

float msim_servo(float value, float goal, float divisor, float rate)
{
    float d = goal - value;
    if (fabsf(d) < 1e-7f) {
        return goal;
    }
    float s = rate * d / divisor;
    return fabsf(s) >= fabsf(d) ? goal : value + s;
}

float msim_twist_round(float current, float goal, float divisor, float rate)
{
    float d = sim_wrap180(goal - current);
    float c = goal - d;
    float e = goal - c;
    if (fabsf(e) < 1e-7f) {
        return sim_wrap180(goal);
    }
    float s = rate * e / divisor;
    return sim_wrap180(fabsf(s) >= fabsf(e) ? goal : c + s);
}

void msim_drive_step(float *throttle, float *speed, float *shown, float demand, float gain, float top, int engaged,
                     int fast, float dt)
{
    int64_t f = sim_round_sat(*throttle * 1024.0f);
    int64_t m = engaged ? sim_round_sat(demand * 1024.0f) : 0;
    int64_t l = m - f, h = l < 0 ? -l : l;
    if (6 * h > 35) {
        int64_t o = static_cast<int64_t>(sim_trunc_sat(static_cast<float>(l) * dt)) / 36;
        int64_t o_abs = o < 0 ? -o : o;
        int64_t nt = o == 0 ? f + (l > 0 ? 1 : -1) : (o_abs < h ? f + o : m);
        *throttle = static_cast<float>(nt) / 1024.0f;
    }
    float g = 0.0f;
    if (engaged && !(fabsf(*throttle) < 0.03125f)) {
        g = *throttle * top * gain;
        if (*throttle < 0.0f) {
            g = g * 0.5f;
        }
    }
    *speed = msim_servo(*speed, g, fast ? 91.0f : 36.0f, dt);
    if (dt < 45.0f) {
        *shown = *shown + (*speed - *shown) * dt / 45.0f;
    } else {
        *shown = *speed;
    }
}

float msim_throttle_preset(int k)
{
    return static_cast<float>(k * 113) / 1024.0f;
}

// 16.16 rounding with saturation: round(v x 65536) as an int32.
static int64_t fixed16(float v)
{
    return sim_round_sat(v * 65536.0f);
}

float msim_top_speed(int speed, float gravity)
{
    int64_t b = fixed16(gravity);
    int64_t g = b * 1940 + 32768;
    uint64_t divisor = 65536;
    if (g > 65535) {
        divisor = ((static_cast<uint64_t>(g) & ~static_cast<uint64_t>(0xFFFF)) >> 2) / 485u;
    }
    int64_t num = (static_cast<int64_t>(speed) * 6913688 + 32768) & ~static_cast<int64_t>(0xFFFF);
    int64_t q = num / static_cast<int64_t>(divisor);
    return static_cast<float>(q) * (1.0f / 64.0f) * 182.0f;
}

void msim_jet_drag(float thrust, float top, float *c1, float *c2)
{
    // The DOS game's 16.16 arithmetic; shifts of values that may be negative
    // are multiplications, and the wide products cannot overflow.
    __int128 c = fixed16(thrust);
    __int128 d = sim_round_sat(top * 64.0f / 182.0f);
    const __int128 lim = static_cast<__int128>(1) << 24;
    d = d > lim ? lim : (d < -lim ? -lim : d);
    *c2 = 0.0f;
    __int128 e = 2560 * d;
    __int128 f = (e * e) >> 16;
    __int128 g = 1920 * d;
    if (!(c > 0 && e > 0 && f != g)) {
        *c1 = 0.0f;
        return;
    }
    __int128 a = ((c - ((c * 65536) / e) / 3) * 65536) / (f - g);
    *c1 = static_cast<float>(static_cast<double>(a) / 65536.0);
    __int128 p = f * a;
    __int128 r = (((c - ((p >> 16) + ((p >> 15) & 1))) * 65536) / e);
    *c2 = static_cast<float>(static_cast<double>(r) / 65536.0);
}

float msim_leg_demand(float demand, float slope, int moving, float speed, int airborne, int override,
                      float override_value)
{
    if (airborne) {
        return override ? override_value : 0.0f;
    }
    int32_t e = sim_trunc_sat(slope * 360.08792f);
    int32_t q = e / 10000;
    if (q == 0 && !(moving && speed > 0.0f)) {
        return 0.0f;
    }
    float c = e > 809999 ? 0.1736481f : sim_cosf(static_cast<float>(q) * 3.1415927f / 180.0f);
    return demand / 1024.0f * 90.0f * c;
}

float msim_draw_y(const msim_state *s, int unit)
{
    if (!s || !s->units || unit < 0 || unit >= s->unit_count) {
        return 0.0f;
    }
    return s->units[unit].jet_y + (s->draw_offset ? s->draw_offset[unit] : 0.0f);
}

int unit_sphere(const msim_state *s, int unit, float centre[3], float *radius, float vel[3])
{
    if (unit == -1) {
        if (s->player_unit.dead) {
            return 0;
        }
        centre[0] = s->player[0];
        centre[1] = s->player_unit.jet_y + s->player_centre_height;
        centre[2] = s->player[2];
        *radius = s->player_radius;
        memcpy(vel, s->player_move, 3 * sizeof(float));
        return 1;
    }
    if (unit < 0 || unit >= s->unit_count || !s->units || !s->mechs || s->units[unit].dead) {
        return 0;
    }
    const combat_unit *u = &s->units[unit];
    const int32_t *o = s->mechs[unit].repr.origin;
    centre[0] = static_cast<float>(o[0]);
    centre[1] = u->jet_y + (s->centre_height ? s->centre_height[unit] : 550.0f);
    centre[2] = static_cast<float>(o[2]);
    *radius = s->body_radius ? s->body_radius[unit] : 450.0f;
    bool airborne = u->jet_y > u->ground_y + 1.0f;
    float f = 0.0f;
    if (airborne && s->air_speed) {
        f = s->air_speed[unit] / 182.0f;
    } else if (s->ai_mechs) {
        f = s->ai_mechs[unit].speed / 182.0f;
    }
    float sh, ch;
    sim_sincosf(s->mechs[unit].repr.heading * DEG2RAD_MOVE, &sh, &ch);
    vel[0] = sh * f;
    vel[1] = airborne ? u->jet_vy : 0.0f;
    vel[2] = ch * f;
    return 1;
}

static float own_radius(const msim_state *s, int self)
{
    if (self < 0) {
        return s->player_radius;
    }
    return s->body_radius && self < s->unit_count ? s->body_radius[self] : 450.0f;
}

static float dist3(const float a[3], const float b[3])
{
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return sqrtf(dot3(d, d));
}

// The outputs of a contact with the sphere (c, r) at distance f from p.
static void contact_out(const float p[3], const float c[3], float f, float sum, const float v[3], float normal[3],
                        float centre[3], float *distance, float vel[3])
{
    *distance = sum;
    memcpy(centre, c, 3 * sizeof(float));
    if (f <= 0.001f) {
        normal[0] = normal[1] = 0.0f;
        normal[2] = 1.0f;
    } else {
        for (int i = 0; i < 3; i++) {
            normal[i] = (p[i] - c[i]) / f;
        }
    }
    memcpy(vel, v, 3 * sizeof(float));
}

int msim_unit_contact(const msim_state *s, int self, const float a[3], const float b[3], float normal[3],
                      float centre[3], float *distance, float vel[3])
{
    float own = own_radius(s, self);
    float nearest = 1e30f;
    int hit = -2;
    for (int i = -1; i < s->unit_count; i++) {
        float c[3], r, v[3];
        if (i == self || !unit_sphere(s, i, c, &r, v)) {
            continue;
        }
        float f = dist3(b, c);
        if (r + own > f && dist3(a, c) > f && f < nearest) {
            nearest = f;
            hit = i;
            contact_out(b, c, f, r + own, v, normal, centre, distance, vel);
        }
    }
    return hit;
}

int msim_unit_inside(const msim_state *s, int self, int other, const float p[3], float normal[3], float centre[3],
                     float *distance, float vel[3])
{
    float c[3], r, v[3];
    if (other < -1 || other >= s->unit_count || other == self || !unit_sphere(s, other, c, &r, v)) {
        return 0;
    }
    float e = dist3(p, c);
    float sum = r + own_radius(s, self);
    if (!(e < sum)) {
        return 0;
    }
    contact_out(p, c, e, sum, v, normal, centre, distance, vel);
    return 1;
}

int msim_contact_retest(const msim_state *, const float b[3], const float c[3], float r)
{
    int64_t a = sim_round_sat(r);
    int64_t d[3];
    for (int i = 0; i < 3; i++) {
        d[i] = static_cast<int64_t>(sim_round_sat(b[i])) - sim_round_sat(c[i]);
    }
    int64_t l = int_oct_len(d[0], d[1], d[2]);
    int64_t w[3];
    for (int i = 0; i < 3; i++) {
        int64_t u = l == 0 ? (i == 2 ? 65536 : 0) : (d[i] * 65536) / l;
        int64_t ua = u * a;
        w[i] = (ua >> 16) + ((ua >> 15) & 1);
    }
    return int_oct_len(w[0], w[1], w[2]) < a;
}

// One avoidance probe of unit `unit` (-1 the player) from (x, y, z) along heading h (degrees) over len.
static int avoid_probe(msim_state *s, int unit, float x, float y, float z, float h, float len, int *climb, float *hx,
                       float *hz)
{
    float sh, ch;
    sim_sincosf(h * DEG2RAD_MOVE, &sh, &ch);
    const float a[3] = {x, y, z};
    const float b[3] = {x + sh * len, y, z + ch * len};
    return probe_engine_ex(s, unit, a, b, 1, climb, hx, hz);
}

// What one look ahead of an avoidance found.
struct avoid_look_result {
    float turn;  // sum of the turns asked for, 1/1024 units (not yet clamped)
    int ended;   // probe that ended the look, 4 when all four were blocked
    int steps;   // probes cast
    int cleared; // the side was given up: the path ahead is clear and the heading right
};

// One look ahead of the player's or a unit's avoidance from p along heading h
// over len: four probes fanned out by the side being turned to (a side picked
// by a probe already turns the probes after it), and beside the body one more
// when the first is clear while a side is held and the heading error exceeds
// 1 degree. *side may be picked (+1 right, -1 left) or given up.
static avoid_look_result avoid_look(msim_state *s, int unit, const float p[3], float heading, float len, float error,
                                    float radius, int *side)
{
    static const float ANGLE[4] = {0.0f, 26.565f, 45.0f, 63.435f};
    static const float FACTOR[4] = {1.0f, 1.118f, 1.414f, 1.118f};
    avoid_look_result r = {0.0f, 4, 0, 0};
    const float x = p[0], y = p[1], z = p[2];
    for (int i = 0; i < 4; i++) {
        int climb;
        float hx, hz;
        int hit = avoid_probe(s, unit, x, y, z, heading + ANGLE[i] * static_cast<float>(*side), FACTOR[i] * len,
                              &climb, &hx, &hz);
        r.steps++;
        if (hit && climb) {
            r.ended = i;
            break;
        }
        if (hit) {
            if (*side == 0) {
                float bearing = sim_wrap180(sim_atan2f(hx - x, hz - z) * 57.29578f - heading);
                *side = bearing < 0.0f ? 1 : -1;
                r.turn = 204.8f * static_cast<float>(*side);
            } else {
                r.turn = r.turn + 204.8f * static_cast<float>(*side);
            }
            continue;
        }
        r.ended = i;
        if (i == 0) {
            if (fabsf(error) <= 1.0f) {
                *side = 0;
                r.cleared = 1;
            } else if (*side != 0) {
                // One more probe beside the body, on the side it turns away from.
                float sh, ch;
                sim_sincosf(heading * DEG2RAD_MOVE, &sh, &ch);
                float j = -static_cast<float>(*side) * (radius - 1.0f);
                int side_hit = avoid_probe(s, unit, x + ch * j, y, z - sh * j,
                                           heading - 26.565f * static_cast<float>(*side), 1.118f * len, &climb, &hx,
                                           &hz);
                r.steps++;
                if (side_hit && !climb) {
                    r.turn = r.turn + 409.6f * static_cast<float>(*side);
                }
            }
        }
        break;
    }
    return r;
}

int msim_player_avoid(msim_state *s, float heading, float vx, float vz, float throttle, int reverse, int stopped,
                      float bearing_error, float cruise, int *active, float *turn_out, float *throttle_out)
{
    *active = 0;
    if (!s->terrain || reverse || stopped || (s->pav_side == 0 && throttle == 0.0f)) {
        return 0;
    }
    float t = static_cast<float>(s->now) * 0.182f;
    if (s->pav_next > t) {
        return s->pav_active ? 1 : 0;
    }
    float sh, ch;
    sim_sincosf(heading * DEG2RAD_MOVE, &sh, &ch);
    float len;
    if (s->pav_side != 0) {
        len = 5000.0f * s->pav_len;
    } else {
        float fwd = fabsf(sh * vx + ch * vz) / 182.0f, side = fabsf(ch * vx - sh * vz) / 182.0f;
        float oct = (4.0f * (fwd > side ? fwd : side) + (fwd > side ? side : fwd)) * 0.25f;
        float f = oct * 65536.0f / 500000.0f;
        if (f < 0.3f) {
            s->pav_len = 0.3f;
            len = 1500.0f;
        } else {
            s->pav_len = f;
            len = 5000.0f * f;
        }
    }
    const float p[3] = {s->player[0], s->player_unit.jet_y + s->player_centre_height, s->player[2]};
    int side_before = s->pav_side;
    avoid_look_result look = avoid_look(s, -1, p, heading, len, bearing_error, s->player_radius, &s->pav_side);
    if (side_before == 0 && s->pav_side != 0) {
        s->pav_active = 1;
    }
    if (look.cleared) {
        s->pav_active = 0;
    }
    float turn = look.turn;
    int steps = look.steps, ended_at = look.ended;
    int result = 0;
    if (turn != 0.0f) {
        turn = turn > 819.2f ? 819.2f : (turn < -819.2f ? -819.2f : turn);
        *active = 1;
        *turn_out = turn;
        *throttle_out = ended_at > 0 ? 0.25f : cruise;
        result = 1;
    }
    s->pav_next = t + 10.0f;
    // KZ7_PAV_TRACE: every probing of the player's avoidance.
    if (getenv("KZ7_PAV_TRACE")) {
        fprintf(stderr, "pav %.2fs side %d hit %d steps %d turn %.1f len %.0f\n", static_cast<double>(s->now) / 1000.0,
                s->pav_side, s->pav_active, steps, static_cast<double>(turn), static_cast<double>(len));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Buildings: the table from the GT records, damage, destruction and its cascade

enum {
    GT_BUILDING_SIZE = 68, // a GT record that can define a building
    GT_FLAG_SOLID = 0x4,   // cannot be destroyed
    MAX_SIDES = 64,
};

static void copy_name22(char out[23], const uint8_t *p)
{
    int n = 0;
    while (n < 22 && p[n]) {
        out[n] = static_cast<char>(p[n]);
        n++;
    }
    out[n] = '\0';
}

// Sides by STAR number from the mission's own record (2 where none is given).
static void star_sides(prj_archive *archive, const char *mission, int32_t sides[MAX_SIDES])
{
    for (int i = 0; i < MAX_SIDES; i++) {
        sides[i] = 2;
    }
    prj_record rec;
    if (prj_read_named(archive, "BWD", mission, &rec) != PRJ_OK) {
        prj_record_free(&rec);
        return;
    }
    int n = bwd_chunks(rec.data, rec.size, nullptr, 0);
    bwd_chunk *c = n > 0 ? static_cast<bwd_chunk *>(malloc(static_cast<size_t>(n) * sizeof(bwd_chunk))) : nullptr;
    if (c && bwd_chunks(rec.data, rec.size, c, n) == n) {
        for (int i = 0; i < n; i++) {
            if (strcmp(c[i].tag, "STAR") != 0 || c[i].len < 24) {
                continue;
            }
            for (uint64_t off = 0; off + 24 <= c[i].len; off += 24) {
                int32_t num = le_i32(c[i].data + off);
                if (num >= 0 && num < MAX_SIDES) {
                    sides[num] = le_i32(c[i].data + off + 4);
                }
            }
        }
    }
    free(c);
    prj_record_free(&rec);
}

// Last part of `source` with object index `index`, -1 none.
static int last_part(const mech3d_repr *world, const char *source, int index)
{
    for (int i = world->part_count - 1; i >= 0; i--) {
        if (world->parts[i].index == index && kz7_stricmp(world->parts[i].source, source) == 0) {
            return i;
        }
    }
    return -1;
}

static bool bld_append(msim_state *s, const msim_bld *b, int32_t *cap)
{
    if (!room_for_one(&s->bld, cap, s->building_count, 16)) {
        return false;
    }
    s->bld[s->building_count++] = *b;
    return true;
}

// One GT chunk of a block file: loose pieces and a building definition.
static bool gt_record(msim_state *s, mech3d_repr *world, const char *source, const bwd_chunk &c, int32_t affl,
                      const int32_t sides[MAX_SIDES], int32_t *cap)
{
    if (c.len < 20) {
        return true;
    }
    const uint8_t *d = c.data;
    int intact_obj = le_i16(d), destroyed_obj = le_i16(d + 2);
    int16_t flags = c.len >= 22 ? le_i16(d + 20) : 0;
    if (flags < 0 && d[18] < 0x70) {
        for (int i = 0; i < world->part_count; i++) {
            mech3d_part *p = &world->parts[i];
            if (p->index == intact_obj && kz7_stricmp(p->source, source) == 0) {
                p->piece = 1;
            }
        }
    }
    if (c.len < GT_BUILDING_SIZE) {
        return true;
    }
    int hp = le_i16(d + 16);
    uint16_t uflags = le_u16(d + 20);
    if (!((hp > 0 && !(uflags & GT_FLAG_SOLID)) || d[18] != 0 || d[19] != 0)) {
        return true;
    }
    int intact = last_part(world, source, intact_obj);
    if (intact < 0) {
        return true;
    }
    msim_bld b;
    memset(&b, 0, sizeof b);
    b.intact = intact;
    b.destroyed = last_part(world, source, destroyed_obj);
    b.hp = hp <= 0 || (uflags & GT_FLAG_SOLID) ? MSIM_BLD_SOLID : hp;
    b.type = le_u16(d + 18);
    b.flags = uflags;
    b.tag = 0;
    b.side = affl >= 0 && affl < MAX_SIDES ? sides[affl] : 2;
    copy_name22(b.name, d + 24);
    copy_name22(b.label, d + 46);
    part_box(&world->parts[intact], b.box_min, b.box_max);
    return bld_append(s, &b, cap);
}

void buildings_init(msim_state *s, mech3d_repr *world)
{
    free(s->bld);
    s->bld = nullptr;
    s->building_count = 0;
    if (!s->archive || !world) {
        return;
    }
    int32_t sides[MAX_SIDES];
    star_sides(s->archive, s->mission, sides);
    int32_t cap = 0;
    for (int i = 0; i < world->part_count; i++) {
        const char *source = world->parts[i].source;
        bool first = true;
        for (int j = 0; j < i && first; j++) {
            first = kz7_stricmp(world->parts[j].source, source) != 0;
        }
        if (!first) {
            continue;
        }
        prj_record rec;
        if (prj_read_named(s->archive, "BWD", source, &rec) != PRJ_OK) {
            prj_record_free(&rec);
            continue;
        }
        int n = bwd_chunks(rec.data, rec.size, nullptr, 0);
        bwd_chunk *c = n > 0 ? static_cast<bwd_chunk *>(malloc(static_cast<size_t>(n) * sizeof(bwd_chunk))) : nullptr;
        bool ok = c && bwd_chunks(rec.data, rec.size, c, n) == n;
        int32_t affl = -1;
        for (int k = 0; ok && k < n; k++) {
            if (strcmp(c[k].tag, "AFFL") == 0 && c[k].len >= 4) {
                affl = le_i32(c[k].data);
            } else if (strcmp(c[k].tag, "GT") == 0) {
                ok = gt_record(s, world, source, c[k], affl, sides, &cap);
            }
        }
        free(c);
        prj_record_free(&rec);
    }
}

static const char *attacker_name(const msim_state *s, int attacker)
{
    if (attacker == -1) {
        return "player";
    }
    if (attacker < 0 || !s->mechs || attacker >= s->unit_count) {
        return "none";
    }
    return s->mechs[attacker].group;
}

// The part of `source` with object index `index` (the last such), or -1.
static int source_part(const mech3d_repr *world, const mech3d_part *child)
{
    if (child->parent < 0 || child->parent == child->index) {
        return -1;
    }
    return last_part(world, child->source, child->parent);
}

static void clist_stamp(msim_state *s, int part)
{
    if (s->clist && part >= 0 && part < s->clist_count) {
        s->clist_next++;
        s->clist[part] = s->clist_next;
    }
}

static bool is_destroyed_intact(const msim_state *s, int part)
{
    for (int b = 0; b < s->building_count; b++) {
        if (s->bld[b].intact == part && s->bld[b].hp <= 0) {
            return true;
        }
    }
    return false;
}

// Throws a loose piece of a destroyed building as debris.
static void throw_piece(msim_state *s, int part)
{
    const mech3d_part *p = &s->world_parts->parts[part];
    if (!s->explosion_chunks || !s->debris || s->debris_count >= MSIM_MAX_DEBRIS || !has_geometry(p)) {
        return;
    }
    msim_debris *d = &s->debris[s->debris_count++];
    memset(d, 0, sizeof *d);
    d->kind = 3;
    d->unit = -2;
    d->part = part;
    for (int a = 0; a < 3; a++) {
        d->pos[a] = static_cast<float>(p->pos[a]);
    }
    float g0 = sim_normal(&s->rng), g1 = sim_normal(&s->rng), g2 = sim_normal(&s->rng);
    d->vel[0] = 5.5f * g0;
    d->vel[1] = 5.5f * (g1 + 1.0f);
    d->vel[2] = 5.5f * g2;
    for (float &v : d->spin) {
        v = 0.5f * sim_normal(&s->rng);
    }
    d->moving = 1;
    d->expires = msim_fx_tick(s->now) + 3620;
}

// The rubble appears and reveals what stood on it (swap step 3).
static void reveal_rubble(msim_state *s, int b)
{
    mech3d_repr *world = s->world_parts;
    const msim_bld *bd = &s->bld[b];
    mech3d_part *rubble = &world->parts[bd->destroyed];
    rubble->hidden = 0;
    clist_stamp(s, bd->destroyed);
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < world->part_count; i++) {
            mech3d_part *p = &world->parts[i];
            if (!p->hidden || p->piece == 2 || kz7_stricmp(p->source, rubble->source) != 0 ||
                (p->low_density && world3d_density_low) || is_destroyed_intact(s, i)) {
                continue;
            }
            int par = source_part(world, p);
            if (par < 0 || par == bd->intact) {
                continue;
            }
            const mech3d_part *pp = &world->parts[par];
            if (pp->hidden && pp->piece != 2) {
                continue;
            }
            if (p->piece == 0) {
                p->hidden = 0;
                clist_stamp(s, i);
            } else {
                p->piece = 2;
                throw_piece(s, i);
            }
            changed = true;
        }
    }
}

void building_swap(msim_state *s, int b)
{
    if (!s->bld || b < 0 || b >= s->building_count) {
        return;
    }
    msim_bld *bd = &s->bld[b];
    bd->hp = 0;
    mech3d_repr *world = s->world_parts;
    if (!world || bd->intact < 0 || bd->intact >= world->part_count) {
        return;
    }
    if (s->paths) {
        world3d_paths_destroyed(s->paths, world, bd->intact, bd->destroyed);
    }
    mech3d_part *intact = &world->parts[bd->intact];
    intact->hidden = 1;
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < world->part_count; i++) {
            mech3d_part *p = &world->parts[i];
            if (p->hidden || kz7_stricmp(p->source, intact->source) != 0) {
                continue;
            }
            int par = source_part(world, p);
            if (par >= 0 && par != bd->destroyed && world->parts[par].hidden && world->parts[par].piece != 2) {
                p->hidden = 1;
                changed = true;
            }
        }
    }
    if (bd->destroyed >= 0 && bd->destroyed < world->part_count) {
        reveal_rubble(s, b);
    }
}

// Buildings standing on destroyed ones fall with them.
static void building_cascade(msim_state *s)
{
    const mech3d_repr *world = s->world_parts;
    for (bool changed = true; changed;) {
        changed = false;
        for (int b = 0; b < s->building_count; b++) {
            msim_bld *bd = &s->bld[b];
            if (bd->hp <= 0 || bd->intact < 0 || bd->intact >= world->part_count) {
                continue;
            }
            const mech3d_part *p = &world->parts[bd->intact];
            for (int o = 0; o < s->building_count; o++) {
                const msim_bld *ob = &s->bld[o];
                if (o == b || ob->hp >= 1 || ob->intact < 0 || ob->intact >= world->part_count) {
                    continue;
                }
                const mech3d_part *op = &world->parts[ob->intact];
                if (p->parent != op->index || kz7_stricmp(p->source, op->source) != 0) {
                    continue;
                }
                building_swap(s, b);
                char line[160];
                snprintf(line, sizeof line, "%6.1fs %s (%s) destroyed with %s", static_cast<double>(s->now) / 1000.0,
                         bd->name, bd->label, ob->label);
                msim_log(s, line);
                changed = true;
                break;
            }
        }
    }
}

void building_damage(msim_state *s, int b, float amount, int attacker, const float point[3])
{
    if (!s->bld || b < 0 || b >= s->building_count) {
        return;
    }
    msim_bld *bd = &s->bld[b];
    // KZ7_DAMAGE_LOG: every damage event, buildings included.
    if (getenv("KZ7_DAMAGE_LOG")) {
        printf("damage structure %s by %s %.3f\n", bd->name, attacker_name(s, attacker), static_cast<double>(amount));
    }
    if (bd->hp <= 0) {
        return;
    }
    if (bd->hp != MSIM_BLD_SOLID) {
        int64_t hp = static_cast<int64_t>(bd->hp) - sim_trunc_sat(amount);
        bd->hp = static_cast<int32_t>(hp < INT32_MIN ? INT32_MIN : (hp >= MSIM_BLD_SOLID ? MSIM_BLD_SOLID - 1 : hp));
    }
    // KZ7_BLD_TRACE: hits on buildings and what a destruction shows.
    const char *trace = getenv("KZ7_BLD_TRACE");
    if (trace) {
        fprintf(stderr, "bld hit %s (%s) %.1f -> hp %d at %.0f,%.0f,%.0f by %d\n", bd->name, bd->label,
                static_cast<double>(amount), bd->hp, static_cast<double>(point[0]), static_cast<double>(point[1]),
                static_cast<double>(point[2]), attacker);
    }
    if (bd->hp >= 1) {
        return;
    }
    building_swap(s, b);
    if (s->world_parts) {
        building_cascade(s);
    }
    bd = &s->bld[b];
    if ((bd->type & 0xF0) == 0xB0) {
        effect(s, 13, point, 0);
    } else {
        effect(s, 3, point, 1);
        spawn_debris(s, point);
    }
    s->buildings_destroyed++;
    s->bld_changed = 1;
    s->rebuild = 1;
    char line[128];
    snprintf(line, sizeof line, "%6.1fs %s (%s) destroyed", static_cast<double>(s->now) / 1000.0, bd->name,
             bd->label);
    msim_log(s, line);
    const mech3d_repr *world = s->world_parts;
    if (trace && world && bd->intact < world->part_count) {
        const char *source = world->parts[bd->intact].source;
        fprintf(stderr, "bld shown %s after %d:", source, b);
        for (int i = 0; i < world->part_count; i++) {
            if (!world->parts[i].hidden && kz7_stricmp(world->parts[i].source, source) == 0) {
                fprintf(stderr, " %s/%d", world->parts[i].name, world->parts[i].index);
            }
        }
        fprintf(stderr, "\n");
    }
}

void msim_damage_building(msim_state *s, int b, float amount)
{
    static const float origin[3] = {0.0f, 0.0f, 0.0f};
    if (s->bld && b >= 0 && b < s->building_count) {
        building_damage(s, b, amount, -1, origin);
    }
}

// The building owning the last contact part, -1 none.
static int impact_building(const msim_state *s)
{
    const msim_terrain *t = s->terrain;
    if (!t || !t->bld_of_part || g_impact_part < 0 || g_impact_part >= t->part_count) {
        return -1;
    }
    int b = t->bld_of_part[g_impact_part];
    return b >= 0 && b < s->building_count ? b : -1;
}

void msim_impact_damage(msim_state *s, int attacker, float speed)
{
    if (!(speed > 3.0517578f)) {
        return;
    }
    int b = impact_building(s);
    if (b >= 0) {
        building_damage(s, b, static_cast<float>(sim_trunc_sat((speed - 3.0517578f) * 0.15123692f)), attacker,
                        g_impact_at);
    }
}

int msim_impact_destructible(const msim_state *s)
{
    return impact_building(s) >= 0;
}

int thing_point(const msim_state *s, int b, float out[3])
{
    const mech3d_repr *world = s->world_parts;
    if (!s->bld || b < 0 || b >= s->building_count || !world) {
        return 0;
    }
    const msim_bld *bd = &s->bld[b];
    if (bd->hp <= 0 || bd->intact < 0 || bd->intact >= world->part_count || world->parts[bd->intact].hidden) {
        return 0;
    }
    const mech3d_part *p = &world->parts[bd->intact];
    float c[3] = {0.0f, 0.0f, 0.0f};
    if (has_geometry(p)) {
        const wtb_object *m = &p->model.objects[0];
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (int v = 0; v < m->nvertices; v++) {
            const float l[3] = {static_cast<float>(m->vertices[v].x), static_cast<float>(m->vertices[v].y),
                                static_cast<float>(m->vertices[v].z)};
            for (int a = 0; a < 3; a++) {
                lo[a] = l[a] < lo[a] ? l[a] : lo[a];
                hi[a] = l[a] > hi[a] ? l[a] : hi[a];
            }
        }
        float box_c[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
        if (p->has_matrix) {
            for (int i = 0; i < 3; i++) {
                c[i] = (p->matrix[i * 3] * box_c[0] + p->matrix[i * 3 + 1] * box_c[1]) + p->matrix[i * 3 + 2] * box_c[2];
            }
        } else {
            float sh, ch;
            sim_sincosf(p->yaw * 3.1415927f / 180.0f, &sh, &ch);
            c[0] = box_c[0] * ch + box_c[2] * sh;
            c[1] = box_c[1];
            c[2] = -box_c[0] * sh + box_c[2] * ch;
        }
    }
    for (int a = 0; a < 3; a++) {
        out[a] = static_cast<float>(p->pos[a]) + c[a];
    }
    return 1;
}

int msim_thing_point(const msim_state *s, int b, float out[3])
{
    return thing_point(s, b, out);
}

int msim_thing_sphere(const msim_state *s, int b, float centre[3], float *radius)
{
    float pt[3], lo[3], hi[3];
    if (!thing_point(s, b, pt)) {
        return 0;
    }
    const mech3d_part *p = &s->world_parts->parts[s->bld[b].intact];
    if (part_box(p, lo, hi) != 0) {
        return 0;
    }
    for (int a = 0; a < 3; a++) {
        centre[a] = (lo[a] + hi[a]) * 0.5f;
    }
    part_xf xf;
    part_xf_init(p, &xf);
    const wtb_object *m = &p->model.objects[0];
    float far = 0.0f;
    for (int v = 0; v < m->nvertices; v++) {
        float w[3];
        part_xf_vertex(&xf, m->vertices[v].x, m->vertices[v].y, m->vertices[v].z, w);
        float d = dist3(w, centre);
        far = d > far ? d : far;
    }
    *radius = far;
    return 1;
}

// ---------------------------------------------------------------------------
// Collision move tests: may a body move, and how it leaves a contact

int g_block_id = -1;
float g_block_n[3] = {0.0f, 1.0f, 0.0f};
mech3d_part *g_block_what = nullptr;
int g_hit_kind = 0;
float g_hit_at[4];
float g_hit_t;
float g_hit_ext;
float g_push[3];
float g_impact_at[4];
int g_impact_part = -1;

void msim_contact_reset(void)
{
    g_block_id = -1;
    g_block_n[0] = g_block_n[2] = 0.0f;
    g_block_n[1] = 1.0f;
    g_block_what = nullptr;
    g_hit_kind = 0;
    memset(g_hit_at, 0, sizeof g_hit_at);
    g_hit_t = g_hit_ext = 0.0f;
    memset(g_push, 0, sizeof g_push);
    memset(g_impact_at, 0, sizeof g_impact_at);
    g_impact_part = -1;
    probe_unit_hit = -2;
}

// Kind-6 spheres against the end point p1: true when one blocks the body.
static bool sphere_block(msim_state *s, const float p1[3], float radius)
{
    const msim_terrain *t = s->terrain;
    for (int i = 0; i < t->always_count; i++) {
        const msim_cobj *o = &t->cobjs[t->always[i]];
        float box[6], sph[4];
        if (o->kind != 6 || !cobj_now(s, o, box, sph) || destroyed_building(s, o->part)) {
            continue;
        }
        float v = dist3(p1, sph);
        if (!(radius + sph[3] > v)) {
            continue;
        }
        mech3d_part *p = &s->world_parts->parts[o->part];
        if ((p->type_flags & 0xF0) == 0x50) {
            return false; // climbable: the sphere phase ends here
        }
        float n[3] = {0.0f, 0.0f, 1.0f};
        if (!(v < 1e-7f)) {
            for (int a = 0; a < 3; a++) {
                n[a] = (p1[a] - sph[a]) / v;
            }
        }
        for (int a = 0; a < 3; a++) {
            g_push[a] = sph[a] + n[a] * (radius + sph[3]);
        }
        g_block_id = o->part;
        g_block_what = p;
        g_hit_kind = 2;
        memcpy(g_hit_at, sph, sizeof g_hit_at);
        memcpy(g_block_n, n, sizeof n);
        return true;
    }
    return false;
}

int msim_can_move(msim_state *s, float ax, float az, float bx, float bz, float y, float dy, float step, float radius)
{
    g_block_what = nullptr;
    g_block_id = -1;
    g_hit_kind = 0;
    const msim_terrain *t = s->terrain;
    if (!t || t->cobj_count <= 0 || !s->world_parts) {
        return 1;
    }
    const float p0[3] = {ax, y + step, az};
    const float p1[3] = {bx, y + dy + step, bz};
    if (sphere_block(s, p1, radius)) {
        return 0;
    }
    float d[3] = {bx - ax, dy, bz - az};
    float len = sqrtf(d[2] * d[2] + (d[0] * d[0] + d[1] * d[1]));
    if (len == 0.0f) {
        return 1;
    }
    float u[3] = {d[0] / len, d[1] / len, d[2] / len};
    float uy = fabsf(u[1]);
    g_hit_ext = (1.0f - uy) * radius + uy * step;
    const float p2[3] = {p1[0] + u[0] * g_hit_ext, p1[1] + u[1] * g_hit_ext, p1[2] + u[2] * g_hit_ext};
    float hit_t, n[3];
    int o;
    if (!clist_seg(s, p0, p2, 1, &hit_t, n, &o)) {
        return 1;
    }
    const msim_cobj *co = &t->cobjs[o];
    float box[6];
    g_hit_kind = 1;
    g_hit_t = hit_t;
    g_block_id = co->part;
    g_block_what = &s->world_parts->parts[co->part];
    cobj_now(s, co, box, g_hit_at);
    memcpy(g_block_n, n, sizeof n);
    return 0;
}

int msim_can_step_hr(msim_state *s, float ax, float az, float bx, float bz, float y, float step, float radius)
{
    return msim_can_move(s, ax, az, bx, bz, y, 0.0f, step, radius);
}

int msim_can_step(msim_state *s, float ax, float az, float bx, float bz, float y)
{
    return msim_can_move(s, ax, az, bx, bz, y, 0.0f, 550.0f, 545.0f);
}

int msim_world_impact3(msim_state *s, float ax, float az, float *bx, float *bz, float y, float *dy, float step,
                       float radius, float heading, float *forward, float *side, float *vertical)
{
    if (msim_can_move(s, ax, az, *bx, *bz, y, *dy, step, radius)) {
        return 0;
    }
    float n[3];
    memcpy(n, g_block_n, sizeof n);
    int first = g_block_id;
    memcpy(g_impact_at, g_hit_at, sizeof g_impact_at);
    g_impact_part = g_block_id;
    float s_speed = side ? sqrtf(*forward * *forward + *side * *side) : *forward;
    float sv = s_speed / 182.0f;
    float speed = sqrtf(sv * sv + *vertical * *vertical);
    float c[3], w[3];
    if (g_hit_kind == 2) {
        c[0] = g_push[0];
        c[1] = *dy != 0.0f ? g_push[1] - step : y;
        c[2] = g_push[2];
        float k = speed / 4.0f > 8.0f ? -0.5f : 0.5f;
        for (int a = 0; a < 3; a++) {
            w[a] = n[a] * (speed / 4.0f) * k;
        }
    } else {
        float d[3] = {*bx - ax, *dy, *bz - az};
        float len = sqrtf(d[2] * d[2] + (d[0] * d[0] + d[1] * d[1]));
        float u[3] = {d[0] / len, d[1] / len, d[2] / len};
        float t = g_hit_t - g_hit_ext;
        const float a0[3] = {ax, y, az};
        float un = dot3(u, n);
        float r[3];
        for (int a = 0; a < 3; a++) {
            c[a] = a0[a] + u[a] * t;
            r[a] = u[a] - 2.0f * un * n[a];
        }
        float rest = len - t;
        if (rest > 0.0f) {
            c[0] = c[0] + r[0] * rest * 0.25f;
            c[2] = c[2] + r[2] * rest * 0.25f;
            if (*dy != 0.0f) {
                c[1] = c[1] + r[1] * rest * 0.25f;
            }
        }
        for (int a = 0; a < 3; a++) {
            w[a] = r[a] * speed * -0.25f;
        }
    }
    int result = 0;
    if (msim_can_move(s, ax, az, c[0], c[2], y, c[1] - y, step, radius)) {
        memcpy(g_block_n, n, sizeof n);
    } else {
        for (float &v : w) {
            v = v * 2.0f;
        }
        if (g_block_id != first) {
            c[0] = ax;
            c[1] = y;
            c[2] = az;
            result = 1;
        }
    }
    *bx = c[0];
    *bz = c[2];
    *dy = c[1] - y;
    *vertical = w[1];
    float sh, ch;
    sim_sincosf(3.1415927f * heading / 180.0f, &sh, &ch);
    *forward = (sh * w[0] + ch * w[2]) * 182.0f;
    if (side) {
        *side = (ch * w[0] - sh * w[2]) * 182.0f;
    }
    if (g_block_n[1] > 0.70710677f) {
        float above = c[1] - msim_ground_n(s, c[0], c[2], step + c[1], nullptr);
        if (above < 1000.0f && above > -10000.0f) {
            result += 2;
        }
    }
    return result;
}

int msim_world_impact(msim_state *s, float ax, float az, float *bx, float *bz, float y, float step, float radius,
                      float, float heading, float *forward, float *side)
{
    float dy = 0.0f, vertical = 0.0f;
    return msim_world_impact3(s, ax, az, bx, bz, y, &dy, step, radius, heading, forward, side, &vertical);
}

void msim_block_normal(float out[3])
{
    memcpy(out, g_block_n, sizeof g_block_n);
}

mech3d_part *msim_block_what(void)
{
    return g_block_what;
}

// ---------------------------------------------------------------------------
// Shots against units and world parts: the hull and world-part hit tests

static_assert(sizeof(msim_shot) == 116, "a shot record is 116 bytes");

// The model a unit's shots and rays are tested against, with the mask of the
// locations it has lost; null for no candidate. Unit -1 is the player.
static mech3d_repr *hit_model(msim_state *s, int k, int *mask)
{
    if (k < 0) {
        if (!s->player_repr_loaded || !s->player_repr) {
            return nullptr;
        }
        *mask = mech3d_fly_mask(s->player_unit.loc_destroyed);
        return s->cockpit_repr_loaded && s->cockpit_in_use && s->cockpit_repr ? s->cockpit_repr : s->player_repr;
    }
    *mask = mech3d_fly_mask(s->units[k].loc_destroyed);
    return msim_unit_hull(s, k);
}

int shot_units(msim_state *s, int skip, const float start[3], const float move[3], float *fraction, int *unit,
               int *group)
{
    int met = 0;
    for (int k = -1; k < s->unit_count; k++) {
        if (k == skip) {
            continue;
        }
        if (k < 0 ? s->player_unit.dead != 0
                  : (!s->mechs || !s->units || !s->unit_valid || !s->unit_valid[k] ||
                     (s->blow_off_flags && s->blow_off_flags[k]))) {
            continue;
        }
        int mask = 0;
        mech3d_repr *m = hit_model(s, k, &mask);
        if (!m) {
            continue;
        }
        // Only units within 20 m of the segment in the horizontal plane are tested.
        const float ox = static_cast<float>(m->origin[0]), oz = static_cast<float>(m->origin[2]);
        const float mm = move[0] * move[0] + move[2] * move[2];
        float u = mm > 0.0f ? ((ox - start[0]) * move[0] + (oz - start[2]) * move[2]) / mm : 0.0f;
        u = u > 1.0f ? 1.0f : (u > 0.0f ? u : 0.0f);
        const float dx = start[0] + move[0] * u - ox, dz = start[2] + move[2] * u - oz;
        if (!(dx * dx + dz * dz <= 4000000.0f)) {
            continue;
        }
        float f;
        int g;
        if (mech3d_hull_hit(m, start, move, mask, &f, &g) && f < *fraction) {
            *fraction = f;
            *unit = k;
            *group = g;
            met = 1;
        }
    }
    return met;
}

int shot_one(msim_state *s, int part, const float sphere[4], const float box_min[3], const float box_max[3],
             const float start[3], const float move[3], float length, float *fraction)
{
    const mech3d_repr *world = s->world_parts;
    if (!world || part < 0 || part >= world->part_count) {
        return 0;
    }
    const mech3d_part *p = &world->parts[part];
    const float r = sphere[3];
    if (p->hidden || (s->terrain && destroyed_building(s, part)) || !(r >= 1e-7f) || !(length > 0.0f)) {
        return 0;
    }
    const float v[3] = {sphere[0] - start[0], sphere[1] - start[1], sphere[2] - start[2]};
    const float c = dot3(v, v) - r * r;
    float entry = 10.0f; // a start inside the sphere
    if (!(c < 0.0f)) {
        const float proj = dot3(v, move) / length;
        if (!(proj >= 0.0f) || proj * proj - c < 0.0f) {
            return 0;
        }
        entry = proj - r;
        entry = entry > 0.0f ? entry : 0.0f;
        if (!(entry < length)) {
            return 0;
        }
    }
    if (p->kind == 3 || p->kind == 6 || p->kind == 8 || p->kind == 9) {
        const float f = entry / length;
        *fraction = f < 1.0f ? f : 1.0f;
        return 1;
    }
    float near = 0.0f, far = 1.0f;
    for (int a = 0; a < 3; a++) {
        if (fabsf(move[a]) < 1e-6f) {
            if (!(start[a] >= box_min[a] && start[a] <= box_max[a])) {
                return 0;
            }
            continue;
        }
        float t1 = (box_min[a] - start[a]) / move[a], t2 = (box_max[a] - start[a]) / move[a];
        if (t1 > t2) {
            std::swap(t1, t2);
        }
        near = t1 > near ? t1 : near;
        far = t2 < far ? t2 : far;
    }
    if (!(near <= far)) {
        return 0;
    }
    if (p->kind < 2) {
        *fraction = near;
        return 1;
    }
    float t;
    if (!seg_mech(p, start, move, &t)) {
        return 0;
    }
    *fraction = t;
    return 1;
}

// Largest distance from c to a vertex of the part's faces.
static float face_radius(const mech3d_part *p, const float c[3])
{
    const wtb_object *o = &p->model.objects[0];
    part_xf xf;
    part_xf_init(p, &xf);
    float far = 0.0f;
    for (int f = 0; f < o->nfaces; f++) {
        const wtb_face *face = &o->faces[f];
        for (int i = 0; i < face->count && i < 8; i++) {
            const wtb_vertex &wv = o->vertices[face->index[i]];
            float w[3];
            part_xf_vertex(&xf, wv.x, wv.y, wv.z, w);
            const float d = dist3(w, c);
            far = d > far ? d : far;
        }
    }
    return far;
}

int shot_objects(msim_state *s, const float start[3], const float move[3], float *fraction, int *part)
{
    mech3d_repr *world = s->world_parts;
    const float len = sqrtf(dot3(move, move));
    if (!world || !(len > 0.0f)) {
        return 0;
    }
    float best = *fraction;
    int found = -1;
    // Moving parts near the segment, each with its current box.
    for (int i = 0; s->paths && i < world->part_count; i++) {
        const mech3d_part *p = &world->parts[i];
        float lo[3], hi[3];
        if (!p->path_driven || p->hidden || p->kind == 4 || p->kind == 5 || p->kind > 9 || part_box(p, lo, hi) != 0) {
            continue;
        }
        const float c[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
        const float dx = c[0] - start[0], dz = c[2] - start[2];
        if (!(sqrtf(dx * dx + dz * dz) <= 30000.0f + len)) {
            continue;
        }
        const float sph[4] = {c[0], c[1], c[2], face_radius(p, c)};
        float f;
        if (shot_one(s, i, sph, lo, hi, start, move, len, &f) && f < best) {
            best = f;
            found = i;
        }
    }
    // Static parts through the grid cells under the segment, each once.
    msim_terrain *t = s->terrain;
    if (t && t->cells && t->cobj_count > 0) {
        clist_new_stamp(t);
        const float ex = start[0] + move[0], ez = start[2] + move[2];
        const int cx0 = cell_floor(std::min(start[0], ex), t->origin_x, t->cell, t->grid_w);
        const int cx1 = cell_floor(std::max(start[0], ex), t->origin_x, t->cell, t->grid_w);
        const int cz0 = cell_floor(std::min(start[2], ez), t->origin_z, t->cell, t->grid_h);
        const int cz1 = cell_floor(std::max(start[2], ez), t->origin_z, t->cell, t->grid_h);
        for (int cz = cz0; cz <= cz1; cz++) {
            for (int cx = cx0; cx <= cx1; cx++) {
                const msim_cell *cell = &t->cells[cx + static_cast<size_t>(cz) * t->grid_w];
                for (int i = 0; i < cell->count; i++) {
                    const msim_cobj *o = &t->cobjs[cell->items[i]];
                    if (t->stamps[o->part] == t->stamp) {
                        continue;
                    }
                    t->stamps[o->part] = t->stamp;
                    const float sph[4] = {o->centre[0], o->centre[1], o->centre[2], o->radius};
                    const float lo[3] = {o->box[0], o->box[2], o->box[4]}, hi[3] = {o->box[1], o->box[3], o->box[5]};
                    float f;
                    if (shot_one(s, o->part, sph, lo, hi, start, move, len, &f) && f < best) {
                        best = f;
                        found = o->part;
                    }
                }
            }
        }
    }
    if (found < 0) {
        return 0;
    }
    *fraction = best;
    *part = found;
    return 1;
}

int msim_test_plhit_group(int group)
{
    // KZ7_TEST_PLHIT_GROUP: every hit on the player lands on this location,
    // the number of a location word 0..8; any other value is ignored.
    const char *v = getenv("KZ7_TEST_PLHIT_GROUP");
    if (!v || !*v) {
        return group;
    }
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    if (end == v || *end != '\0' || n < 0 || n > 8) {
        return group;
    }
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// Aiming and targeting: body centres, convergence servos, the reticle ray, target pickers, inspection

static const float AIM_RAD2DEG = 57.29578f;


static float unit_top(const msim_state *s, int k)
{
    return s->top_height ? s->top_height[k] : 600.0f;
}

static float unit_centre_height(const msim_state *s, int k)
{
    return s->centre_height ? s->centre_height[k] : 550.0f;
}

static float unit_jet_y(const msim_state *s, int k)
{
    return s->units ? s->units[k].jet_y : 0.0f;
}

// Distance of (x, z) from the player in the horizontal plane.
static float player_dist2d(const msim_state *s, float x, float z)
{
    const float dx = x - s->player[0], dz = z - s->player[2];
    return sqrtf(dx * dx + dz * dz);
}

// Bearing of (x, z) from the player relative to heading, degrees in -180..180.
static float player_off(const msim_state *s, float x, float z, float heading)
{
    return sim_wrap180(sim_atan2f(x - s->player[0], z - s->player[2]) * AIM_RAD2DEG - heading);
}

float unit_centre_y(const msim_state *s, int unit)
{
    if (unit < 0) {
        return s->player_unit.jet_y + s->player_centre_height;
    }
    if (!unit_exists(s, unit)) {
        return 0.0f;
    }
    if (s->altitude && !std::isnan(s->altitude[unit])) {
        return unit_jet_y(s, unit);
    }
    return unit_jet_y(s, unit) + unit_centre_height(s, unit);
}

void unit_centre(const msim_state *s, int unit, float out[3])
{
    if (unit == -1) {
        out[0] = s->player[0];
        out[1] = s->player_unit.jet_y + s->player_centre_height;
        out[2] = s->player[2];
    } else if (unit_exists(s, unit)) {
        out[0] = actor_x(s, unit);
        out[1] = unit_jet_y(s, unit) + unit_centre_height(s, unit);
        out[2] = actor_z(s, unit);
    } else {
        out[0] = out[1] = out[2] = 0.0f;
    }
}

int32_t iservo_step(aim_servo *v, int32_t now_ticks)
{
    const int64_t d = static_cast<int64_t>(v->goal) - v->value;
    if (d != 0) {
        // Time by distance in 64 bits: late in a mission the product passes 2^31.
        const int64_t step = (static_cast<int64_t>(now_ticks) - v->t) * d / (v->duration > 1 ? v->duration : 1);
        if ((d > 0 && step >= d) || (d < 0 && step <= d)) {
            v->value = v->goal;
        } else {
            v->value = static_cast<int32_t>(v->value + step);
        }
    }
    v->t = now_ticks;
    return v->value;
}

float aim_range_step(msim_state *s, msim_aim *r, int hit, float range)
{
    const int32_t now_ticks = msim_fx_tick(s->now);
    if (!r->ready) {
        r->a = aim_servo{0, 50000, 50000, 3640};
        r->b = aim_servo{0, 50000, 50000, 36};
        r->ready = 1;
    }
    iservo_step(&r->a, now_ticks);
    if (hit) {
        const int32_t measured = sim_trunc_sat(range);
        r->a.value = measured > 2000 ? measured : 2000;
    }
    r->b.goal = r->a.value;
    return static_cast<float>(iservo_step(&r->b, now_ticks));
}

// One candidate of the reticle ray: its hull marched in 100-cm pieces where
// the ray crosses its bounding sphere, while nearer than *best.
static bool aim_candidate(mech3d_repr *m, int mask, const float c[3], float radius, const float o[3],
                          const float d[3], float *best)
{
    const float v[3] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
    const float t0 = dot3(v, d);
    const float perp = dot3(v, v) - t0 * t0;
    if (!(t0 > 0.0f) || !(perp <= radius * radius)) {
        return false;
    }
    const float h = sqrtf(radius * radius - perp);
    const float step[3] = {d[0] * 100.0f, d[1] * 100.0f, d[2] * 100.0f};
    bool met = false;
    for (float t = std::max(0.0f, t0 - h); t < t0 + h && t < *best; t += 100.0f) {
        const float p[3] = {o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t};
        float f;
        int g;
        if (mech3d_hull_hit(m, p, step, mask, &f, &g)) {
            *best = t + f * 100.0f;
            met = true;
        }
    }
    return met;
}

int aim_ray(msim_state *s, int shooter, const float origin[3], const float dir[3], float *range)
{
    float best = 150000.0f;
    int unit = -2, bld = -1, part = -1;
    for (int k = -1; k < s->unit_count; k++) {
        if (k == shooter) {
            continue;
        }
        float c[3], radius;
        if (k < 0) {
            if (s->player_unit.dead) {
                continue;
            }
            const float ch = s->player_centre_height > 0.0f ? s->player_centre_height : 475.0f;
            c[0] = s->player[0];
            c[1] = s->player_unit.jet_y + ch;
            c[2] = s->player[2];
            radius = s->player_radius > 1200.0f ? s->player_radius : 1200.0f;
        } else {
            if (!unit_ruled(s, k) || s->units[k].dead) {
                continue;
            }
            const mech3d_repr *hull = msim_unit_hull(s, k);
            const float top = unit_top(s, k);
            const float body = s->body_radius ? s->body_radius[k] : 450.0f;
            c[0] = static_cast<float>(hull->origin[0]);
            c[1] = s->units[k].jet_y + (s->centre_height ? s->centre_height[k] : 0.5f * top);
            c[2] = static_cast<float>(hull->origin[2]);
            radius = std::max(body, 0.75f * top);
        }
        int mask = 0;
        mech3d_repr *m = hit_model(s, k, &mask);
        if (m && aim_candidate(m, mask, c, radius, origin, dir, &best)) {
            unit = k;
        }
    }
    if (s->world_parts && s->terrain) {
        const float move[3] = {dir[0] * best, dir[1] * best, dir[2] * best};
        float f = 1.0f;
        if (shot_objects(s, origin, move, &f, &part)) {
            best = best * f;
            const msim_terrain *t = s->terrain;
            bld = t->bld_of_part && part < t->part_count ? t->bld_of_part[part] : -1;
            unit = -2; // a building takes the hit; any other object ends the ray
        }
    }
    int counted = 0;
    if (unit != -2 || bld >= 0) {
        const float end[3] = {origin[0] + dir[0] * best, origin[1] + dir[1] * best, origin[2] + dir[2] * best};
        counted = !los_blocked_but(s, origin, end, bld >= 0 ? part : -1);
    }
    if (counted && shooter == -1) {
        s->reticle_actor = unit != -2 ? unit : -1;
        s->reticle_bld = unit != -2 ? -1 : bld;
    }
    *range = best;
    return counted;
}

void aim_trace(msim_state *s, const msim_shot *shot, const char *label, const float hit[3])
{
    // KZ7_AIM_TRACE: one line per hit of a player's shot, measured from its firing eye and torso direction.
    if (!getenv("KZ7_AIM_TRACE") || !shot || shot->owner != -1) {
        return;
    }
    const float *e = shot->aim_eye, *d = shot->aim_dir;
    const float v[3] = {hit[0] - e[0], hit[1] - e[1], hit[2] - e[2]};
    const float range = dot3(d, v);
    const float m[3] = {v[0] - d[0] * range, v[1] - d[1] * range, v[2] - d[2] * range};
    const float miss = sqrtf(dot3(m, m)), vlen = sqrtf(dot3(v, v));
    float off = 0.0f;
    if (vlen > 0.0f) {
        const float q = miss / vlen;
        off = sim_asinf(q < 1.0f ? q : 1.0f) * AIM_RAD2DEG;
    }
    float sy, cy;
    sim_sincosf(sim_atan2f(d[0], d[2]), &sy, &cy);
    const float right = m[0] * cy - m[2] * sy;
    printf("AIMHIT now=%d %s range=%.0f off_deg=%.3f miss_cm=%.0f right=%.0f up=%.0f conv=%.0f w=%d\n", s->now,
           label ? label : "", static_cast<double>(range), static_cast<double>(off), static_cast<double>(miss),
           static_cast<double>(right), static_cast<double>(m[1]), static_cast<double>(s->player_aim_range),
           shot->kind);
}

int vkr_drix_lock(const msim_state *s, int weapon_kind, int target)
{
    if (!msim_weapon_guided(weapon_kind) || target < -1) {
        return 0;
    }
    if (target == -1) {
        return s->player_unit.drix_tagged && !s->player_unit.dead ? 1 : 0;
    }
    return unit_ruled(s, target) && s->units[target].drix_tagged && !s->units[target].dead ? 1 : 0;
}

// An armed, living unit with a combat record that is not on the player's side.
static bool enemy_candidate(const msim_state *s, int k)
{
    return unit_ruled(s, k) && !s->units[k].dead && s->units[k].weapon_count > 0 && !s->mechs[k].friendly;
}

int msim_nearest_enemy(const msim_state *s, float *distance)
{
    float best = combat_max_range(&s->player_unit);
    int found = -1;
    for (int k = 0; k < s->unit_count; k++) {
        if (!enemy_candidate(s, k)) {
            continue;
        }
        const float d = player_dist2d(s, actor_x(s, k), actor_z(s, k));
        if (d <= best) {
            best = d;
            found = k;
        }
    }
    *distance = best;
    return found;
}

int msim_aim_target(const msim_state *s, float heading, float cone, float *distance)
{
    const float limit = cone > 5.0f ? combat_max_range(&s->player_unit) : 1e9f;
    int found = -1;
    for (int k = 0; k < s->unit_count; k++) {
        if (!enemy_candidate(s, k)) {
            continue;
        }
        const float x = actor_x(s, k), z = actor_z(s, k);
        const float d = player_dist2d(s, x, z);
        if (!(d >= 1.0f && d <= limit)) {
            continue;
        }
        const float off = fabsf(player_off(s, x, z, heading));
        if (off <= cone) {
            found = k;
            cone = off;
            *distance = d;
        }
    }
    return found;
}

int msim_aim_thing(const msim_state *s, float heading, float cone, float *distance)
{
    const mech3d_repr *world = s->world_parts;
    float best = 1e30f;
    int found = -1;
    for (int b = 0; s->bld && world && b < s->building_count; b++) {
        const msim_bld *bd = &s->bld[b];
        if (bd->hp <= 0 || bd->intact < 0 || bd->intact >= world->part_count || world->parts[bd->intact].hidden) {
            continue;
        }
        const float x = (bd->box_min[0] + bd->box_max[0]) * 0.5f, z = (bd->box_min[2] + bd->box_max[2]) * 0.5f;
        const float d = player_dist2d(s, x, z);
        if (fabsf(player_off(s, x, z, heading)) <= cone && d <= 182000.0f && d < best) {
            best = d;
            found = b;
        }
    }
    *distance = best;
    return found;
}

int msim_inspect(msim_state *s, int unit, int building)
{
    if (unit_exists(s, unit)) {
        if (!s->visited) {
            return 0;
        }
        if (s->visited[unit]) {
            return 3;
        }
        const float reach = (s->body_radius ? s->body_radius[unit] : 450.0f) + 20000.0f;
        if (player_dist2d(s, actor_x(s, unit), actor_z(s, unit)) >= reach) {
            return 2;
        }
        s->visited[unit] = 1;
        return 1;
    }
    if (!s->bld || building < 0 || building >= s->building_count) {
        return 0;
    }
    msim_bld *bd = &s->bld[building];
    if (bd->visited) {
        return 3;
    }
    // The model's vertex box centre and reach; a building whose model is gone
    // counts from its stored box with the bare 200 m.
    float c[3], far = 0.0f;
    if (!msim_thing_sphere(s, building, c, &far)) {
        for (int a = 0; a < 3; a++) {
            c[a] = (bd->box_min[a] + bd->box_max[a]) * 0.5f;
        }
        far = 0.0f;
    }
    const float radius = 20000.0f + far;
    const float d = player_dist2d(s, c[0], c[2]);
    // KZ7_STATE_DUMP: the distance and radius of each building inspection.
    if (getenv("KZ7_STATE_DUMP")) {
        printf("INSPECT_THING d=%.0f r=%.0f\n", static_cast<double>(d), static_cast<double>(radius));
    }
    if (d >= radius) {
        return 2;
    }
    bd->visited = 1;
    return 1;
}

int msim_test_fire_line(msim_state *s, int unit)
{
    if (!unit_ruled(s, unit)) {
        return -2;
    }
    const float a[3] = {actor_x(s, unit), s->units[unit].jet_y + 0.7f * unit_top(s, unit), actor_z(s, unit)};
    const float b[3] = {s->player[0], s->player_unit.jet_y + 522.5f, s->player[2]};
    if (los_blocked(s, a, b)) {
        return -1;
    }
    const float move[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float f = 1.0f;
    int met = -2, group = 0;
    shot_units(s, unit, a, move, &f, &met, &group);
    return met == -2 || met == -1 ? 1 : 0;
}

int msim_test_shot(msim_state *s, const float start[3], const float move[3], int *unit, int *group, float *fraction)
{
    *fraction = 2.0f;
    *unit = -2;
    *group = 0;
    return shot_units(s, -2, start, move, fraction, unit, group);
}

// ---------------------------------------------------------------------------
// Obstacle avoidance and line probes of the computer-controlled units

void avoid_obstacles(msim_state *s, int unit, ai_mech *ai, float wanted_heading, float seconds)
{
    if (!ai || !unit_exists(s, unit) || !s->avoid_side || !s->avoid_turn || !s->avoid_throttle || !s->avoid_timer ||
        !s->avoid_reach) {
        return;
    }
    const world3d_actor *actor = &s->mechs[unit];
    const float h = actor->repr.heading;
    const float ticks = seconds * 182.0f;
    float len;
    if (s->avoid_side[unit] == 0) {
        if (!(ai->throttle > 0.0f)) {
            s->avoid_turn[unit] = 0.0f;
            return;
        }
        s->avoid_timer[unit] = s->avoid_timer[unit] - ticks;
        if (s->avoid_timer[unit] > 0.0f) {
            return;
        }
        // The look-ahead grows with the speed over the ground, per tick.
        float sh, ch;
        sim_sincosf(h * DEG2RAD_MOVE, &sh, &ch);
        const float f = ai->speed, side = s->side_speed ? s->side_speed[unit] : 0.0f;
        const float a = fabsf((sh * f + ch * side) / 182.0f), b = fabsf((f * ch - sh * side) / 182.0f);
        float k = (std::min(a, b) + 4.0f * std::max(a, b)) * 0.25f * 0.131072f;
        if (actor->gp_value != 1) {
            k = k * 0.5f;
        }
        if (k < 0.3f) {
            len = 1500.0f;
            s->avoid_reach[unit] = 0.3f;
        } else {
            len = 5000.0f * k;
            s->avoid_reach[unit] = k;
        }
    } else {
        s->avoid_timer[unit] = s->avoid_timer[unit] - ticks;
        if (s->avoid_timer[unit] > 0.0f) {
            ai->turn = s->avoid_turn[unit];
            ai->throttle = s->avoid_throttle[unit];
            return;
        }
        len = 5000.0f * s->avoid_reach[unit];
    }
    const float p[3] = {actor_x(s, unit), unit_centre_y(s, unit), actor_z(s, unit)};
    const float radius = s->body_radius ? s->body_radius[unit] : 450.0f;
    int side = s->avoid_side[unit];
    const avoid_look_result look =
        avoid_look(s, unit, p, h, len, sim_wrap180(wanted_heading - h), radius, &side);
    s->avoid_side[unit] = side;
    if (look.turn == 0.0f) {
        if (side != 0) {
            s->avoid_turn[unit] = ai->turn;
            s->avoid_throttle[unit] = ai->throttle;
        } else {
            s->avoid_turn[unit] = 0.0f;
        }
    } else {
        float turn = look.turn > 819.2f ? 819.2f : (look.turn < -819.2f ? -819.2f : look.turn);
        float throttle = look.ended == 0 ? 1.0f : 0.25f;
        if (actor->gp_value == 6) {
            turn = 0.0f;
            throttle = 0.0f;
        }
        s->avoid_turn[unit] = turn;
        s->avoid_throttle[unit] = throttle;
        ai->turn = turn;
        ai->throttle = throttle;
    }
    s->avoid_timer[unit] = side != 0 ? 90.0f : 181.0f;
}

int side_free(void *context, int side)
{
    const msim_side_ctx *c = static_cast<const msim_side_ctx *>(context);
    if (!c || !c->sim || !unit_exists(c->sim, c->unit)) {
        return 0;
    }
    msim_state *s = c->sim;
    float a[3], sh, ch;
    unit_centre(s, c->unit, a);
    sim_sincosf((static_cast<float>(side) * 90.0f + s->mechs[c->unit].repr.heading) * DEG2RAD_MOVE, &sh, &ch);
    const float b[3] = {a[0] + 5000.0f * sh, a[1], a[2] + 5000.0f * ch};
    int climb;
    float x, z;
    return probe_engine_ex(s, c->unit, a, b, 0, &climb, &x, &z) == 0 ? 1 : 0;
}

int jump_line_clear(msim_state *s, int unit, int target, float y, const float end[3])
{
    if (!unit_exists(s, unit)) {
        return 0;
    }
    const float a[3] = {actor_x(s, unit), y, actor_z(s, unit)};
    int climb;
    float x, z;
    const int r = probe_engine_ex(s, unit, a, end, 1, &climb, &x, &z);
    return r == 0 || (r == 2 && probe_unit_hit == target) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Lance commands, formations and unit reports: the player's own lance obeys the command computer

const char *const MSIM_STATUS_TEXT[MSIM_STATUS_COUNT] = {
    "None ",      "Idle ",       "Avoiding ",   "Targeting ", "Engaging ", "Disengaging ", "In Formation ",
    "Reconning ", "Defending ", "En Route ", "Disengaging ", "Silent ",   "Shutdown ",    "Destroyed ",
};

const char *const MSIM_FORMATION_TEXT[MSIM_FORMATION_COUNT + 1] = {
    "Echelon Left", "Echelon Right", "Line Abreast", "Line Astern", "V Form", "Wedge", "No Formation",
};

namespace
{
struct lance_report {
    int32_t voice; // clip id
    const char *text;
};

struct kill_report {
    int32_t voice;
    const char *text; // null: no message
};
} // namespace

// The lance members' voice reports, by report row.
static const lance_report ORDER_MSG[11] = {
    {0, "cannot do this"},
    {10, "attacking your target"},
    {180, "joining formation"},
    {266, "patrolling your target"},
    {113, "running awayyyyyy"},
    {34, "reports target destroyed"},
    {35, "destroyed"},
    {54, "critical hit"},
    {12, "ejecting"},
    {13, "reports system shutdown"},
    {42, "reports task complete. Rejoining formation"},
};

// Who speaks, by member 0 (all), 1, 2.
static const char *const POINT_TEXT[3] = {"All points", "Point 2", "Point 3"};
static const int32_t POINT_VOICE[3] = {2, 264, 265};

// The command-menu entry to mark, by command code 0..11.
static const int32_t MENU_INDEX[12] = {7, 7, 2, 1, 7, 3, 7, 4, 5, 7, 7, 6};

// Formations 0..5: the archive's formation record, the announced name and its clip.
static const char *const FORMATION_RECORD[MSIM_FORMATION_COUNT] = {"echelonl",   "echelonr", "lineabreast",
                                                                    "lineastern", "vform",    "wedge"};
static const char *const FORMATION_SAID[MSIM_FORMATION_COUNT] = {"echelon left", "echelon right", "line abreast",
                                                                  "line astern",  "vee form",      "wedge"};
static const int32_t FORMATION_VOICE[MSIM_FORMATION_COUNT] = {79, 81, 82, 83, 86, 87};

// The command computer's message for a destroyed hostile unit, by its actor's gp_value 0..8.
static const kill_report KILL_MSG[9] = {
    {0, nullptr},
    {70, "Enemy mech destroyed"},
    {71, "Enemy vehicle destroyed"},
    {73, "Enemy target destroyed"},
    {71, "Enemy vehicle destroyed"},
    {72, "Enemy aircraft destroyed"},
    {0, nullptr},
    {0, nullptr},
    {72, "Enemy aircraft destroyed"},
};

// A unit of the player's own lance: its actor is friendly and of group 0.
static bool lance_unit(const msim_state *s, int k)
{
    return s->mechs[k].friendly && s->mechs[k].table == 0;
}

// The unit index of lance member n (1 the first), -1 none.
static int lance_member(const msim_state *s, int n)
{
    if (!s || !s->mechs || n < 1) {
        return -1;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (lance_unit(s, k) && --n == 0) {
            return k;
        }
    }
    return -1;
}

// The member number of unit k, 0 when it is not in the lance.
static int lance_number(const msim_state *s, int k)
{
    if (!unit_exists(s, k) || !lance_unit(s, k)) {
        return 0;
    }
    int n = 0;
    for (int i = 0; i <= k; i++) {
        n += lance_unit(s, i) ? 1 : 0;
    }
    return n;
}

// The report row of a command code, -1 for a code the lance does not take.
static int command_row(int code)
{
    switch (code) {
    case AI_TARGET:
        return 1;
    case AI_ATTACK:
        return 0; // toggles acting on its own: no report
    case AI_FOLLOW:
        return 2;
    case AI_PATROL:
        return 3;
    case AI_GODIRECT:
        return 4;
    case AI_SHUTDOWN:
        return 9;
    default:
        return -1;
    }
}

int msim_point_actor(const msim_state *s, int n)
{
    int k = lance_member(s, n);
    return k >= 0 && unit_alive(s, k) ? k : -1;
}

int msim_point_status(const msim_state *s, int n)
{
    int k = lance_member(s, n);
    if (k < 0) {
        return 0;
    }
    if (!unit_alive(s, k)) {
        return MSIM_STATUS_COUNT - 1;
    }
    if (!s->ai_mechs) {
        return 0;
    }
    // A state outside the table (none is ever set) reads as no status.
    int st = s->ai_mechs[k].state;
    return st >= 0 && st + 1 < MSIM_STATUS_COUNT ? st + 1 : 0;
}

void msim_order_message(msim_state *s, int member, int row)
{
    if (!s || row < 0 || row > 10) {
        return;
    }
    const lance_report &r = ORDER_MSG[row];
    char text[96];
    int32_t voice = r.voice;
    if (member >= 0 && member <= 2) {
        snprintf(text, sizeof text, "%s %s", POINT_TEXT[member], r.text);
        voice = static_cast<int32_t>((static_cast<uint32_t>(r.voice) << 16) | static_cast<uint32_t>(POINT_VOICE[member]));
    } else {
        snprintf(text, sizeof text, "%s", r.text);
    }
    msim_hook_cc(s, text, voice);
    msim_log(s, text);
}

// One member takes a command other than code 3.
static void lance_order_one(msim_state *s, int k, int code, int target)
{
    ai_mech *ai = &s->ai_mechs[k];
    const bool aimed = code == AI_TARGET || code == AI_PATROL;
    s->lance_order[k] = code;
    if (s->lance_target) {
        s->lance_target[k] = aimed ? target : -1;
    }
    if (code == AI_FOLLOW && s->lance_free) {
        s->lance_free[k] = 0;
    }
    if (ai->state == AI_FOLLOW || ai->state == AI_PATROL) {
        ai_guard_drop(ai);
    }
    if (code == AI_SHUTDOWN) {
        if (s->asleep) {
            s->asleep[k] = 1;
        }
    } else {
        ai_wake(s, k);
    }
    ai->state = code;
    ai->attack = code == AI_TARGET ? 1 : 0;
    if (s->lance_progress) {
        s->lance_progress[k] = 0;
    }
    if (code == AI_PATROL) {
        guard_enter(s, ai, MSIM_HANDLE_UNIT | (target + 1));
    }
}

int msim_command(msim_state *s, int member, int code, int target)
{
    if (!s || !s->mechs || !s->lance_order || !s->ai_mechs) {
        return 0;
    }
    if (member != 0 && msim_point_actor(s, member) < 0) {
        return 0;
    }
    const int row = command_row(code);
    if (row < 0) {
        return 0;
    }
    const bool aimed = code == AI_TARGET || code == AI_PATROL;
    if (aimed && !unit_living(s, target)) {
        return 0;
    }
    const int first = member == 0 ? 1 : member, last = member == 0 ? 64 : member;
    for (int n = first; n <= last; n++) {
        const int k = lance_member(s, n);
        if (k < 0) {
            break;
        }
        if (!unit_alive(s, k) || k == target) {
            continue;
        }
        if (code == AI_ATTACK) {
            if (s->lance_free) {
                s->lance_free[k] = s->lance_free[k] ? 0 : 1;
            }
            s->lance_order[k] = 0;
            if (s->lance_target) {
                s->lance_target[k] = -1;
            }
            continue;
        }
        if (s->ai_ready && s->ai_tables && !ai_allows(s->ai_tables, &s->ai_mechs[k], code)) {
            continue;
        }
        lance_order_one(s, k, code, target);
    }
    s->lance_menu[member < 7 ? member : 7] = MENU_INDEX[code];
    if (code != AI_ATTACK) {
        msim_order_message(s, member, row);
    }
    return 1;
}

int msim_set_formation(msim_state *s, int formation)
{
    if (!s || formation < 0 || formation >= MSIM_FORMATION_COUNT || !s->archive) {
        return -1;
    }
    for (int i = 1;; i++) {
        const int k = lance_member(s, i);
        if (k < 0) {
            break;
        }
        float x, z;
        if (world3d_formation(s->archive, FORMATION_RECORD[formation], i, &x, &z) == 0) {
            s->mechs[k].form_offset[0] = x;
            s->mechs[k].form_offset[1] = z;
        }
    }
    s->formation = formation;
    s->lance_menu[0] = 0;
    char text[96];
    snprintf(text, sizeof text, "Formation change to %s", FORMATION_SAID[formation]);
    msim_hook_cc(s, text, static_cast<int32_t>((static_cast<uint32_t>(FORMATION_VOICE[formation]) << 16) + 11u));
    msim_log(s, text);
    return 0;
}

void unit_messages(msim_state *s)
{
    if (!s || !s->unit_msg_flags || !s->mechs) {
        return;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (!unit_ruled(s, k) || !s->units[k].dead || (s->unit_msg_flags[k] & UNIT_MSG_REPORTED)) {
            continue;
        }
        career_count_death(s, k);
        s->unit_msg_flags[k] |= UNIT_MSG_REPORTED;
        const world3d_actor *a = &s->mechs[k];
        if (!a->friendly && a->alliance == 1 && a->gp_value >= 0 && a->gp_value <= 8 && KILL_MSG[a->gp_value].text) {
            msim_hook_cc(s, KILL_MSG[a->gp_value].text, KILL_MSG[a->gp_value].voice);
        }
        if (lance_unit(s, k)) {
            msim_order_message(s, lance_number(s, k), 6);
        }
    }
}

void msim_test_power(msim_state *s, int unit, int on)
{
    if (!s || !unit_exists(s, unit)) {
        return;
    }
    if (on) {
        ai_wake(s, unit);
    } else if (s->asleep) {
        s->asleep[unit] = 1;
    }
}

// ---------------------------------------------------------------------------
// Per-unit update: the decision half (node behaviour, target, goal, perception, the AI step and what follows it)

// The AIT table that becomes a unit's second behaviour table, by the class of
// its group's current node; row 0 for group members, row 1 for leaders; 0 none.
static const int32_t FOLL[2][16] = {
    {0, 2, 2, 1, 4, 0, 4, 0, 0, 4, 0, 0, 0, 0, 3, 0},
    {0, 6, 6, 5, 8, 0, 8, 0, 0, 8, 0, 0, 0, 0, 7, 0},
};

static const float UNIT_RAD2DEG = 180.0f;
static const float UNIT_PI = 3.1415927f;

// Bearing in degrees of the direction (dx, dz): 0 along +z, 90 along +x.
static float bearing_deg(float dx, float dz)
{
    return sim_atan2f(dx, dz) * UNIT_RAD2DEG / UNIT_PI;
}

// The test switches and traces of the per-unit loop, read once per step.
struct unit_switches {
    int32_t hold;    // KZ7_TEST_HOLD_ACTOR: its AI outputs are cleared; -1 none
    int32_t ai;      // KZ7_AI_TRACE: the unit traced; -1 none
    int32_t block;   // KZ7_BLOCK_TRACE: the unit traced; -1 none
    bool contact;    // KZ7_CONTACT_TRACE
    bool startup;    // KZ7_STARTUP_TRACE
    bool ai_now;     // this is a step of the AI trace (every tenth)
    bool kill;       // KZ7_TEST_KILL is due
    int32_t kill_list[32];
    int32_t kill_count;
    bool leg;        // KZ7_TEST_LEG is due
};

// A unit index from the environment: a decimal number, -1 when unset or not one.
static int32_t env_unit(const char *name)
{
    const char *v = getenv(name);
    if (!v || !*v) {
        return -1;
    }
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    if (end == v || *end != '\0' || n < 0 || n > 0x7FFFFFFF) {
        return -1;
    }
    return static_cast<int32_t>(n);
}

// A time in ms from the environment (up to a colon or the end); false when it is not one.
static bool env_time(const char *v, int64_t *ms, const char **rest)
{
    if (!v || !*v) {
        return false;
    }
    char *end = nullptr;
    long long n = strtoll(v, &end, 10);
    if (end == v) {
        return false;
    }
    *ms = n;
    *rest = end;
    return true;
}

// Process-wide state of the traces, put back by unit_trace_reset (mission set-up).
enum { STARTUP_TRACE_UNITS = 256 };
struct unit_trace_state {
    int32_t steps; // stage-15 steps run, for the AI trace's every tenth step
    uint8_t seen[STARTUP_TRACE_UNITS];
    uint8_t events[STARTUP_TRACE_UNITS]; // bit n: event WHAT[n] printed
    float first[STARTUP_TRACE_UNITS][3]; // x, z and heading first seen
};
static unit_trace_state g_unit_trace;

static void unit_trace_reset(void)
{
    memset(&g_unit_trace, 0, sizeof g_unit_trace);
}

static void read_switches(msim_state *s, unit_switches *w)
{
    // KZ7_TEST_HOLD_ACTOR: a unit index whose AI outputs are cleared after every decision.
    w->hold = env_unit("KZ7_TEST_HOLD_ACTOR");
    // KZ7_AI_TRACE: a unit index whose AI is printed every tenth step.
    w->ai = env_unit("KZ7_AI_TRACE");
    // KZ7_BLOCK_TRACE: a unit index whose blocked moves are printed.
    w->block = env_unit("KZ7_BLOCK_TRACE");
    // KZ7_CONTACT_TRACE (any value): every contact between units.
    w->contact = getenv("KZ7_CONTACT_TRACE") != nullptr;
    // KZ7_STARTUP_TRACE (any value): the first move, turn, twist, shot and power-up of each unit.
    w->startup = getenv("KZ7_STARTUP_TRACE") != nullptr;
    w->ai_now = g_unit_trace.steps % 10 == 0;
    g_unit_trace.steps++;
    // KZ7_TEST_KILL: "t:i,j,..." self-destructs units i, j, ... once the clock reaches t ms;
    // indices that name no unit are ignored.
    w->kill = false;
    w->kill_count = 0;
    int64_t t;
    const char *rest = nullptr;
    if (env_time(getenv("KZ7_TEST_KILL"), &t, &rest) && *rest == ':' && s->now >= t) {
        w->kill = true;
        const char *p = rest + 1;
        while (*p && w->kill_count < 32) {
            char *end = nullptr;
            long n = strtol(p, &end, 10);
            if (end == p) {
                break;
            }
            if (n >= 0 && n < s->unit_count) {
                w->kill_list[w->kill_count++] = static_cast<int32_t>(n);
            }
            p = *end == ',' ? end + 1 : end;
            if (*end != ',') {
                break;
            }
        }
    }
    // KZ7_TEST_LEG: a time in ms from which every unit loses its left leg.
    w->leg = env_time(getenv("KZ7_TEST_LEG"), &t, &rest) && *rest == '\0' && s->now >= t;
}

// One unit's pass through the loop: the unit, its context and its perception.
struct unit_step {
    msim_state *s;
    int k;
    world3d_actor *a;
    combat_unit *u;
    ai_mech *ai;
    const unit_switches *w;
    float dt_s, e; // the step in seconds and in ticks
    int g;         // the unit's group table
    int cur;       // the table's current node, -1 none
    int leader;    // the group's leader, -1 none
    bool follows;  // the unit follows the player (the player's own lance)
    int t;         // the target index (-1 when none was found)
    float target_y;
    float goal_x, goal_z;
    ai_perception p;
};

static float unit_x(const unit_step *c)
{
    return actor_x(c->s, c->k);
}

static float unit_z(const unit_step *c)
{
    return actor_z(c->s, c->k);
}

static int32_t lance_order_of(const unit_step *c)
{
    return c->s->lance_order ? c->s->lance_order[c->k] : 0;
}

static bool immobile(const world3d_actor *a)
{
    return a->gp_value == 3 || a->gp_value == 7;
}

static bool flying(const msim_state *s, int k)
{
    return s->altitude && !std::isnan(s->altitude[k]);
}

// (ox, oz) plus the formation offset turned by heading h degrees.
static void formation_slot(float ox, float oz, float h, const float off[2], float *x, float *z)
{
    float sh, ch;
    sim_sincosf(h * DEG2RAD_MOVE, &sh, &ch);
    *x = (ox + ch * off[0]) + sh * off[1];
    *z = (oz - sh * off[0]) + ch * off[1];
}

static void set_goal(unit_step *c, float x, float z, float radius)
{
    c->p.has_goal = 1;
    c->goal_x = x;
    c->goal_z = z;
    c->p.goal_radius = radius;
}

// The node record of table g's current node, or null.
static const mtbl_node *unit_node(const unit_step *c)
{
    return current_node(c->s, c->g);
}

// The unit's group, its current node, its leader, whether it follows the player.
static void step_context(unit_step *c)
{
    msim_state *s = c->s;
    c->g = c->a->table;
    const mtbl_logic *l = &s->logic;
    c->cur = c->g >= 0 && c->g < l->count && c->g < MTBL_MAX_TABLES ? l->current[c->g] : -1;
    c->leader = group_leader(s, c->g);
    c->follows = c->a->friendly && c->g == 0 && !s->player_unit.dead;
}

// A leader sends a unit of its group against the enemy a member posted to it.
static void leader_posts(unit_step *c)
{
    if (c->leader == c->k && c->ai->posted == 7) {
        group_assign(c->s, c->g, c->k, c->ai->posted_enemy);
        c->ai->posted = 0;
    }
}

// The class of a node's kind bits: 1 for bit 0, else one more than the lowest
// of bits 1..15 that is set (0 above 14 or for none).
static int node_class_of(uint32_t bits)
{
    if (bits & 1u) {
        return 1;
    }
    for (int b = 1; b <= 15; b++) {
        if (bits & (1u << b)) {
            return b + 1 > 14 ? 0 : b + 1;
        }
    }
    return 0;
}

// The node's behaviour: side bits, rest or shutdown on hold and start
// nodes, waking on any other, and the second behaviour table from FOLL.
static void node_behaviour(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    const mtbl_node *node = unit_node(c);
    const int cur = node ? c->cur : -1;
    const uint32_t bits = node ? node->kind : 0x200u;
    int code = FOLL[c->a->leader ? 1 : 0][node_class_of(bits)];
    code = code == 0 ? -1 : code;
    if (c->follows) {
        if (code != ai->tables[1]) {
            ai->tables[1] = code;
            if (lance_order_of(c) == 0 && ai->state != AI_REST && ai->state != AI_SHUTDOWN) {
                ai->state = AI_FOLLOW;
                ai->attack = 0;
            }
        }
        return;
    }
    if (s->node_seen && s->node_seen[c->k] != cur) {
        s->node_seen[c->k] = cur;
        ai->side_bits = !node ? 0 : node->side_mode == 1 ? 2 : node->side_mode == 2 ? 1 : 0;
        if (!ai->locked) {
            if (bits & 0x400u) {
                ai->state = AI_REST;
                ai->attack = 0;
                if (s->asleep) {
                    s->asleep[c->k] = 1;
                }
            } else if (bits & 0x810u) {
                ai->state = AI_SHUTDOWN;
                ai->attack = 0;
                if (s->asleep) {
                    s->asleep[c->k] = 1;
                }
            } else {
                ai_wake(s, c->k);
                if (ai->state == AI_FOLLOW || ai->state == AI_PATROL) {
                    ai_guard_drop(ai);
                }
                ai->attack = 0;
                ai->task = 0;
                ai->state = c->a->leader ? AI_IDLE : AI_FOLLOW;
            }
        }
    }
    if (code != ai->tables[1]) {
        ai->tables[1] = code;
    }
}

// Whether a task handle names a place (nav point or building). Every index
// counts, not only nav point 0 and building 0.
static int task_names_place(int32_t task)
{
    const uint32_t kind = static_cast<uint32_t>(task) >> 16;
    return task != 0 && (kind == 1 || kind == 4) ? 1 : 0;
}

// The fixed fields of the perception and the unit's target.
static void perceive_target(unit_step *c)
{
    msim_state *s = c->s;
    const world3d_actor *a = c->a;
    const combat_unit *u = c->u;
    ai_mech *ai = c->ai;
    ai_perception *p = &c->p;
    memset(p, 0, sizeof *p);
    p->range2 = a->ranges[1];
    p->range3 = a->ranges[2];
    p->range1 = a->ranges[0];
    p->max_range = combat_max_range(u);
    p->heading = a->repr.heading;
    p->heat = u->heat;
    p->turn_limit = s->turn_limit ? s->turn_limit[c->k] : 90.0f;
    p->leader = a->leader;
    p->profile = a->skill0;
    p->own_x = unit_x(c);
    p->own_z = unit_z(c);
    p->own_flank = s->flank ? s->flank[c->k] : nullptr;

    float x = 0.0f, z = 0.0f, y = 0.0f, heading = 0.0f, top = 0.0f;
    int t = -1;
    p->has_target = pick_enemy(s, c->k, &x, &z, &y, &heading, &top, &t);
    ai->targets_player = 0;
    if (!p->has_target) {
        t = -1;
        y = 0.0f;
        c->target_y = 0.0f;
    } else {
        p->target_x = x;
        p->target_z = z;
        p->target_heading = heading;
        if (t == MSIM_TARGET_PLAYER) {
            p->target_is_player = 1;
            ai->targets_player = 1;
            c->target_y = unit_centre_y(s, -1);
            p->target_flank = s->player_flank;
        } else if (t == MSIM_TARGET_PLACE) {
            p->task_is_place = task_names_place(ai->task);
            c->target_y = y;
        } else {
            c->target_y = unit_centre_y(s, t);
            p->target_flank = s->flank && unit_exists(s, t) ? s->flank[t] : nullptr;
        }
        p->target_dy = y - u->ground_y;
        p->target_is_building = t < -1 ? 1 : 0;
    }
    c->t = t;
    p->can_jump = u->jets > 0 && !u->gyro_lost && u->jet_fuel > 5.0f ? 1 : 0;
    p->height = u->jet_y - u->ground_y;
    if (p->has_target && ai->state == AI_ATTACK && !p->target_is_building && (p->can_jump || ai->man == 9) &&
        p->target_dy > p->height + 800.0f) {
        // Level lines toward the target: at the unit's centre height, then at the target's.
        const float own_y = unit_centre_y(s, c->k);
        const float low[3] = {p->target_x, own_y, p->target_z};
        const int clear = jump_line_clear(s, c->k, t, own_y, low);
        p->jump_low_blocked = clear == 0 ? 1 : 0;
        if (clear != 0) {
            p->jump_blocked = 1;
        } else {
            const float high[3] = {p->target_x, c->target_y, p->target_z};
            p->jump_blocked = jump_line_clear(s, c->k, t, c->target_y, high) == 0 ? 1 : 0;
        }
    }
}

// Another awake, live unit of the group attacking (state 2 or 3) already has
// n as its target.
static bool group_already_on(const unit_step *c, int n)
{
    const msim_state *s = c->s;
    for (int i = 0; i < s->unit_count; i++) {
        if (i == c->k || s->mechs[i].table != c->g || !unit_ruled(s, i) || !unit_alive(s, i) || unit_asleep(s, i)) {
            continue;
        }
        const int st = s->ai_mechs[i].state;
        int idx = -2;
        if ((st == AI_TARGET || st == AI_ATTACK) && pick_enemy(s, i, nullptr, nullptr, nullptr, nullptr, nullptr, &idx) &&
            idx == n) {
            return true;
        }
    }
    return false;
}

// Who the unit reacts to: -1 the player, a unit index, -2 nobody.
static int reaction(const unit_step *c)
{
    const msim_state *s = c->s;
    const world3d_actor *a = c->a;
    const bool alive = player_alive(s);
    if (!a->friendly && a->alliance == 1 && s->fire_held && s->player_target == c->k && alive) {
        return -1;
    }
    if (!a->friendly && a->alliance == 2 && s->player_victim == c->k && alive) {
        return -1;
    }
    const int side = a->friendly ? 0 : a->alliance;
    for (int i = 0; i < s->unit_count; i++) {
        if (i != c->k && unit_ruled(s, i) && unit_alive(s, i) && s->attacking[i] == c->k && unit_side(s, i) != side) {
            return i;
        }
    }
    return -2;
}

// The unit's settled target: reactions to attackers, the validity check, provocation.
static void settle_target(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    if (!s->unit_target) {
        return;
    }
    int32_t &u = s->unit_target[c->k];
    bool reacts = s->attacking && lance_order_of(c) == 0;
    if (reacts && !c->follows) {
        reacts = (ai->side_bits & 1) == 0;
    } else if (reacts) {
        const mtbl_node *node = unit_node(c);
        reacts = !(node && node->side_mode == 2);
    }
    const int n = reacts ? reaction(c) : -2;
    if (n != -2 && !(ai->state == AI_GODIRECT && ai->waypoint_mode) && n != u) {
        const mtbl_node *node = unit_node(c);
        const bool guard = node && node->kind == MTBL_PROTECT;
        if (c->follows || guard || !group_already_on(c, n)) {
            u = n;
            ai->prev_state = ai->state;
            ai->state = AI_TARGET;
            ai->attack = 1;
            ai->locked = 1;
            ai->react = static_cast<float>((sim_rand(&s->rng) % 10) * 18);
            ai_wake(s, c->k);
        }
    }
    if ((u >= 0 && (!unit_ruled(s, u) || !unit_alive(s, u))) || (u == -1 && !player_alive(s))) {
        u = MSIM_TARGET_NONE;
    }
    if (s->provoke && s->provoke[c->k] > 0.0f) {
        s->provoke[c->k] = s->provoke[c->k] - c->dt_s;
        c->p.provoked = 1;
        if (ai->state != AI_TARGET && ai->state != AI_ATTACK) {
            ai->prev_state = ai->state;
            ai->state = AI_ATTACK;
            ai->attack = 1;
        }
    }
}

// The patrol goal (the first waypoint) and the task goal (in state 8).
static void patrol_goal(unit_step *c)
{
    if (c->ai->waypoint_count > 0) {
        set_goal(c, c->ai->waypoints[0][0], c->ai->waypoints[0][1], 3000.0f);
    }
}

static void task_goal(unit_step *c)
{
    const ai_mech *ai = c->ai;
    float pos[3], r;
    if (ai->state == AI_GODIRECT && !ai->waypoint_mode && !ai->attack && task_pos(c->s, ai->task, pos, &r)) {
        set_goal(c, pos[0], pos[2], r);
    }
}

// The goal of a leader or a unit without one: the node's target place.
static void node_goal(unit_step *c)
{
    const msim_state *s = c->s;
    const mtbl_node *node = unit_node(c);
    if (!node) {
        return;
    }
    char name[11];
    memcpy(name, node->target, 10);
    name[10] = '\0';
    if (is_user_star(name)) {
        if (!player_alive(s)) {
            set_goal(c, s->player[0], s->player[2], 20000.0f);
        } else if (c->p.has_target) {
            set_goal(c, c->p.target_x, c->p.target_z, 10000.0f);
        }
        return;
    }
    for (int i = 0; i < s->nav_count && i < MSIM_MAX_NAVS; i++) {
        if (kz7_stricmp(s->navs[i].name, name) == 0) {
            set_goal(c, s->navs[i].x, s->navs[i].z, s->navs[i].radius);
            return;
        }
    }
    for (int i = 0; i < s->unit_count; i++) {
        if (s->mechs[i].leader && kz7_stricmp(s->mechs[i].group, name) == 0) {
            set_goal(c, actor_x(s, i), actor_z(s, i), 20000.0f);
            return;
        }
    }
}

// A unit outside the player's lance goes to its formation slot, its node's place or its task.
static void group_goal(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    const int L = c->leader;
    if (!c->a->leader && L >= 0 && L != c->k) {
        float x, z;
        formation_slot(actor_x(s, L), actor_z(s, L), s->mechs[L].repr.heading, c->a->form_offset, &x, &z);
        set_goal(c, x, z, 3000.0f);
        if (ai->state == AI_IDLE || (ai->state == AI_PATROL && !ai->task)) {
            ai->state = AI_FOLLOW;
        } else if (ai->state == AI_PATROL) {
            patrol_goal(c);
        } else if (ai->task) {
            task_goal(c);
        }
        return;
    }
    node_goal(c);
    if (ai->task) {
        if (ai->state == AI_PATROL) {
            patrol_goal(c);
        } else {
            task_goal(c);
        }
    }
}

static void set_lance_order(unit_step *c, int32_t order, int32_t target)
{
    if (c->s->lance_order) {
        c->s->lance_order[c->k] = order;
    }
    if (c->s->lance_target) {
        c->s->lance_target[c->k] = target;
    }
}

// The member reforms on the player: order 5 without target, state 5.
static void lance_reform(unit_step *c)
{
    set_lance_order(c, AI_FOLLOW, -1);
    c->ai->state = AI_FOLLOW;
    c->ai->attack = 0;
}

// A member of the player's lance obeys its order.
static void lance_goal(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    const int member = lance_number(s, c->k);
    int32_t target = s->lance_target ? s->lance_target[c->k] : -1;
    if (s->lance_last_target) {
        const int32_t last = s->lance_last_target[c->k];
        if (unit_exists(s, last) && !unit_alive(s, last)) {
            msim_order_message(s, member, 5);
            if (lance_order_of(c) == AI_TARGET && target == last) {
                if (ai->state == AI_TARGET) {
                    msim_order_message(s, member, 10);
                }
                lance_reform(c);
            } else if (lance_order_of(c) == 0 && (ai->state == AI_TARGET || ai->state == AI_ATTACK)) {
                ai->state = AI_FOLLOW;
            }
            s->lance_last_target[c->k] = -1;
        }
    }
    target = s->lance_target ? s->lance_target[c->k] : -1;
    bool formation = false, live_attack = false;
    switch (lance_order_of(c)) {
    case AI_TARGET:
        if (unit_living(s, target)) {
            live_attack = true;
            c->p.has_target = 1;
            c->p.target_x = actor_x(s, target);
            c->p.target_z = actor_z(s, target);
            c->p.target_heading = s->mechs[target].repr.heading;
            c->p.target_is_player = 0;
            c->p.target_is_building = 0;
            c->p.target_flank = s->flank ? s->flank[target] : nullptr;
            c->p.target_dy = s->units[target].jet_y - c->u->ground_y;
            c->target_y = unit_centre_y(s, target);
            c->t = target;
            ai->targets_player = 0;
            if (ai->state != AI_TARGET && ai->state != AI_ATTACK) {
                ai->state = AI_TARGET;
                ai->attack = 1;
            }
        } else {
            if (ai->state == AI_TARGET) {
                msim_order_message(s, member, 10);
            }
            lance_reform(c);
            formation = true;
        }
        break;
    case AI_PATROL: {
        // A patrol order without a unit to patrol around does nothing.
        if (target < 0 || target >= s->unit_count) {
            break;
        }
        const int progress = s->lance_progress ? s->lance_progress[c->k] : 0;
        if (!unit_alive(s, target) && progress <= 3) {
            msim_order_message(s, member, 10);
            lance_reform(c);
            formation = true;
        } else if (s->lance_progress) {
            if (ai->waypoint_count <= 0) {
                if (ai->state == AI_PATROL) {
                    guard_enter(s, ai, MSIM_HANDLE_UNIT | (target + 1));
                }
            } else {
                patrol_goal(c);
            }
        }
        break;
    }
    case AI_GODIRECT:
        if (s->order_nav >= 0 && s->order_nav < s->nav_count && s->order_nav < MSIM_MAX_NAVS) {
            const msim_nav *n = &s->navs[s->order_nav];
            set_goal(c, n->x, n->z, n->radius);
        }
        break;
    case AI_SHUTDOWN:
        break;
    default:
        formation = true;
        break;
    }
    if (formation) {
        float x, z;
        formation_slot(s->player[0], s->player[2], s->player_facing, c->a->form_offset, &x, &z);
        set_goal(c, x, z, 3000.0f);
        if (ai->state == AI_IDLE || ai->state == AI_PATROL) {
            ai->state = AI_FOLLOW;
        }
    }
    if (lance_order_of(c) != 0 && !live_attack) {
        c->p.has_target = 0;
    }
}

// The goal and the leader to keep near.
static void goal_and_leader(unit_step *c)
{
    msim_state *s = c->s;
    if (c->follows) {
        lance_goal(c);
    } else {
        group_goal(c);
    }
    const float x = unit_x(c), z = unit_z(c);
    if (c->p.has_goal) {
        c->p.goal_dist = sqrtf(dist2_2d(x, z, c->goal_x, c->goal_z));
        c->p.goal_bearing = bearing_deg(c->goal_x - x, c->goal_z - z);
    }
    if (c->leader >= 0 && c->leader != c->k) {
        c->p.has_leader = 1;
        c->p.leader_dist = sqrtf(dist2_2d(x, z, actor_x(s, c->leader), actor_z(s, c->leader)));
    } else if (c->follows) {
        c->p.has_leader = 1;
        c->p.leader_dist = sqrtf(dist2_2d(x, z, s->player[0], s->player[2]));
    }
}

// The rest of the perception.
static void perceive_rest(unit_step *c)
{
    msim_state *s = c->s;
    const combat_unit *u = c->u;
    const world3d_actor *a = c->a;
    ai_mech *ai = c->ai;
    ai_perception *p = &c->p;
    float nearest = 1e30f;
    const int enemy = c7_pick(s, c->k, &nearest);
    p->c7_found = enemy != MSIM_TARGET_NONE ? 1 : 0;
    p->c7_dist = nearest;
    ai->nearest_enemy = enemy;
    p->ordered = lance_order_of(c) != 0 ? 1 : (ai->side_bits != 0 ? 1 : 0);
    const float x = unit_x(c), z = unit_z(c);
    p->has_waypoint = ai->home_set;
    if (ai->home_set) {
        p->waypoint_dist = sqrtf(dist2_2d(x, z, ai->home[0], ai->home[1]));
        p->waypoint_bearing = bearing_deg(ai->home[0] - x, ai->home[1] - z);
        p->waypoint_radius = 3000.0f;
    }
    p->outside_group = c->follows ? 0 : 1;
    p->target_dist = sqrtf(dist2_2d(x, z, p->target_x, p->target_z));
    p->target_bearing = bearing_deg(p->target_x - x, p->target_z - z);
    const float dy = c->target_y - unit_centre_y(s, c->k);
    p->target_range3 = sqrtf(dy * dy + p->target_dist * p->target_dist);
    p->target_pitch = bearing_deg(dy, p->target_dist <= 1.0f ? 1.0f : p->target_dist);
    p->bumped = s->contact && s->contact[c->k] > 0 ? 1 : 0;
    p->blocked = p->bumped ? 1 : u->collided;
    p->out_of_weapons = combat_out_of_weapons(u);
    p->may_run_dry = a->walk_speed > 0.0f && !immobile(a) ? 1 : 0;
    p->fuel = u->jet_fuel;
    p->skill = a->skill4 >= 1 && a->skill4 <= 4 ? a->skill4 : 1;
    p->speed_kph = fabsf(ai->speed) * 0.036f;
}

static void clear_drive(ai_mech *ai)
{
    ai->throttle = 0.0f;
    ai->turn = 0.0f;
    ai->fire = 0;
}

// Sleep and wake after a state change, and guarding.
static void after_change(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    const int k = c->k;
    if (ai->changed) {
        if (ai->state == AI_REST || ai->state == AI_SHUTDOWN) {
            if (s->asleep) {
                s->asleep[k] = 1;
            }
            clear_drive(ai);
        } else if (unit_asleep(s, k)) {
            ai_wake(s, k);
        }
        if (ai->from_state == AI_FOLLOW || ai->from_state == AI_PATROL) {
            ai_guard_drop(ai);
        }
        if (ai->state == AI_PATROL) {
            const int32_t target = s->lance_target ? s->lance_target[k] : -1;
            if (!c->follows) {
                if (ai->task) {
                    guard_enter(s, ai, ai->task);
                }
            } else if (lance_order_of(c) == AI_PATROL && target >= 0 && target < s->unit_count) {
                guard_enter(s, ai, MSIM_HANDLE_UNIT | (target + 1));
                if (ai->from_state == AI_PATROL && s->lance_progress) {
                    s->lance_progress[k] |= 4;
                }
            }
        }
    }
    if (unit_asleep(s, k)) {
        clear_drive(ai);
    }
}

// Posting a noted rule kind, and the AI's target.
static void post_and_target(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    if (ai->noted_kind != 0) {
        if (!c->follows) {
            const int L = c->leader;
            ai_mech *to = L >= 0 && L != c->k ? &s->ai_mechs[L] : ai;
            if (to->posted == 0) {
                to->posted = ai->noted_kind;
                to->posted_enemy = ai->nearest_enemy;
            }
        } else if (s->star_post == 0) {
            s->star_post = ai->nearest_enemy + 2;
        }
    }
    if (ai->state == AI_TARGET || ai->state == AI_ATTACK) {
        if (ai->c7_fired) {
            ai->target_unit = ai->nearest_enemy;
        }
        if (c->follows && s->lance_last_target) {
            s->lance_last_target[c->k] =
                lance_order_of(c) == AI_TARGET && s->lance_target ? s->lance_target[c->k] : c->t;
        }
    } else if (!(ai->state == AI_GODIRECT && ai->attack)) {
        ai->target_unit = MSIM_TARGET_NONE;
    }
    ai->noted_kind = 0;
}

static void clear_jets(ai_mech *ai)
{
    ai->jets = 0;
    ai->jet_hold = 0;
    ai->jet_stop = 0;
}

// After the decision: sleep, guarding, test switches, self-destruction, posting, immobile units.
static void after_decision(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    after_change(c);
    if (c->w->hold == c->k) {
        ai->throttle = 0.0f;
        ai->turn = 0.0f;
        clear_jets(ai);
        ai->fire = 0;
        ai->man_collide = 0;
        ai->dodge_side = 0;
    }
    if (ai->reached) {
        char line[128];
        snprintf(line, sizeof line, "%6.1fs %s (%s) self-destruct (input +0x43)", s->now / 1000.0, c->a->text1,
                 c->a->group);
        msim_log(s, line);
        ai->reached = 0;
        self_destruct(s, c->k);
    }
    if (s->attacking) {
        s->attacking[c->k] = ai->state == AI_ATTACK && c->p.has_target ? c->t : MSIM_TARGET_NONE;
    }
    if (lance_order_of(c) == AI_SHUTDOWN) {
        ai->state = AI_SHUTDOWN;
        clear_drive(ai);
        ai->attack = 0;
    }
    post_and_target(c);
    if (immobile(c->a)) {
        ai->throttle = 0.0f;
        ai->turn = 0.0f;
        clear_jets(ai);
        ai->dodge_side = 0;
    } else if (c->u->shutdown || c->u->leg_lost) {
        ai->throttle = 0.0f;
    }
}

// The unit decides.
static void unit_decide(unit_step *c)
{
    step_context(c);
    leader_posts(c);
    node_behaviour(c);
    perceive_target(c);
    settle_target(c);
    goal_and_leader(c);
    perceive_rest(c);
    ai_step(c->s->ai_tables, c->ai, &c->p, c->dt_s);
    after_decision(c);
}

// ---------------------------------------------------------------------------
// Unit movement in the step: brake latch, torso, driving, jets, contacts, world moves, landing, falls

static const float PUSH_PASS = 0.033333335f;      // s, one push-out pass (1/30 s)
static const float PUSH_PASS_MIN = 0.033323336f;  // s of pending push time that still makes a pass
static const float UNIT_RAD_TO_DEG = 57.29578f;

// What the passes of one step share.
struct move_state {
    float dy;          // the jets' height change for the whole step
    bool jets_on;      // the jets are in use
    int mode;          // jet direction mode 0..4
    bool up;           // the unit may act
    float jet_y0;      // jet_y before the passes
    float vmove;       // vertical moves of the passes so far
    bool impact_v;     // an impact returned a vertical speed (kept for L)
    float v;           // that speed, cm per tick
    int impact_flags;  // its flag word
};

static float unit_body_radius(const msim_state *s, int k)
{
    return s->body_radius ? s->body_radius[k] : 450.0f;
}

static bool can_burn(const combat_unit *u)
{
    return !(u->jets < 1 || u->jet_fuel < 0.0f || u->gyro_lost);
}

// The brake latch fires the jets to brake a fall; then the unit-up test and avoidance.
static void brake_and_avoid(unit_step *c)
{
    msim_state *s = c->s;
    ai_mech *ai = c->ai;
    const combat_unit *u = c->u;
    const int st = ai->state, man = ai->man;
    const bool flying_man = man == 0 || man == 1 || man == 2 || man == 3 || man == 7 || man == 8;
    if ((st >= AI_AVOID && st <= AI_REST && st != AI_ATTACK) || (st == AI_ATTACK && flying_man)) {
        if (!ai->rule_fired && can_burn(u) && u->jet_y + unit_centre_height(s, c->k) < 20000.0f) {
            if (u->jet_vy < -13.730763f) {
                ai->brake_latch = 1;
            } else if (!(ai->brake_latch && u->jet_vy <= -12.115372f)) {
                ai->brake_latch = 0;
            }
        }
        if (ai->brake_latch) {
            ai->jets = 1;
        }
    } else {
        ai->brake_latch = 0;
    }
    if (!unit_up(s, c->k, ai)) {
        clear_drive(ai);
        clear_jets(ai);
        ai->dodge_side = 0;
        ai->aim_yaw = 0.0f;
        ai->aim_pitch = 0.0f;
    }
    if (st != AI_ATTACK && s->avoid_side && s->avoid_turn && s->avoid_throttle && s->avoid_timer && s->avoid_reach) {
        const float wanted = st == AI_TARGET ? c->p.target_bearing : c->p.has_goal ? c->p.goal_bearing
                                                                                    : c->a->repr.heading;
        avoid_obstacles(s, c->k, ai, wanted, c->dt_s);
    }
}

// The torso turns toward the aim, within the turn limit.
static void torso(unit_step *c)
{
    ai_mech *ai = c->ai;
    mech3d_repr *r = &c->a->repr;
    const bool turret = c->a->gp_value == 3;
    const float yaw_rate = turret ? 145.0f : 109.0f, pitch_rate = turret ? 145.0f : 36.0f;
    const float limit = c->s->turn_limit ? c->s->turn_limit[c->k] : 90.0f;
    if (limit < 360.0f) {
        const float goal = ai->aim_yaw > limit ? limit : (ai->aim_yaw < -limit ? -limit : ai->aim_yaw);
        ai->torso_yaw = msim_servo(ai->torso_yaw, goal, yaw_rate, c->e);
    } else {
        ai->torso_yaw = msim_twist_round(ai->torso_yaw, ai->aim_yaw, yaw_rate, c->e);
    }
    ai->torso_pitch = msim_servo(ai->torso_pitch, ai->aim_pitch, pitch_rate, c->e);
    r->twist = ai->torso_yaw;
    r->thing_tilt = turret ? ai->torso_pitch : 0.0f;
}

// The unit walks backward: a vehicle reversing out of a collision, or a walk animation in sequence 2.
static bool walks_backward(const unit_step *c)
{
    const msim_state *s = c->s;
    if (c->a->gp_value == 4 && c->ai->man_collide) {
        return true;
    }
    return c->a->has_anim && s->anim && s->anim[c->k].sequence == 2;
}

// The unit's position rounded from (x, z), the remainders kept in pos_frac.
static void place_keeping_fraction(unit_step *c, float x, float z)
{
    int32_t *o = c->a->repr.origin;
    o[0] = sim_round_sat(x);
    o[2] = sim_round_sat(z);
    if (c->s->pos_frac) {
        c->s->pos_frac[2 * c->k] = x - static_cast<float>(o[0]);
        c->s->pos_frac[2 * c->k + 1] = z - static_cast<float>(o[2]);
    }
}

// The jets push the unit, against the drag of the air.
static void jet_push(unit_step *c, float push, int mode, float sh, float ch, float e_s, float *side)
{
    ai_mech *ai = c->ai;
    const float vx0 = (sh * ai->speed + ch * *side) / 182.0f, vz0 = (ch * ai->speed - sh * *side) / 182.0f;
    float vx = vx0, vz = vz0;
    static const float dir[5][2] = {{0, 0}, {-1, 1}, {1, -1}, {1, 1}, {-1, -1}};
    if (mode == 1 || mode == 2) {
        vx = vx + dir[mode][0] * ch * push;
        vz = vz + dir[mode][1] * sh * push;
    } else if (mode == 3 || mode == 4) {
        vx = vx + dir[mode][0] * sh * push;
        vz = vz + dir[mode][1] * ch * push;
    }
    const float ax = fabsf(vx0), az = fabsf(vz0);
    const float o = std::max(ax, az) + 0.25f * std::min(ax, az);
    float c1, c2;
    msim_jet_drag(c->u->jet_thrust, c->a->walk_speed, &c1, &c2);
    if (o > 1e-7f && (c1 != 0.0f || c2 != 0.0f)) {
        const float drag = c1 * o + c2;
        vx = vx - vx0 * drag * e_s;
        vz = vz - vz0 * drag * e_s;
    }
    vx = fabsf(vx) < 0.0625f ? 0.0f : vx;
    vz = fabsf(vz) < 0.0625f ? 0.0f : vz;
    ai->speed = (vx * sh + vz * ch) * 182.0f;
    *side = (vx * ch - vz * sh) * 182.0f;
}

// A contact with another unit: its response, the target point placed on
// the contact sphere. Returns true when there was one.
static bool unit_contact_pass(unit_step *c, bool airborne, const float from[3], const float to[3], float *tx,
                              float *tz, float *side)
{
    msim_state *s = c->s;
    const int k = c->k;
    combat_unit *u = c->u;
    ai_mech *ai = c->ai;
    float n[3], C[3], r, vel[3];
    bool remembered = false;
    int other = msim_unit_contact(s, k, from, to, n, C, &r, vel);
    if (other == -2) {
        if (s->contact && s->contact[k] < 0) {
            const int on = -s->contact[k] - 2;
            if (msim_unit_inside(s, k, on, to, n, C, &r, vel)) {
                other = on;
                remembered = true;
            } else {
                s->contact[k] = 0;
            }
        }
        if (other == -2) {
            return false;
        }
    }
    const float ch_ = unit_centre_height(s, k);
    float sh, chh;
    sim_sincosf(c->a->repr.heading * DEG2RAD_MOVE, &sh, &chh);
    float f = msim_contact_retest(s, to, C, r) ? 2.0f : 1.0f;
    const float a = sh * ai->speed / 182.0f - vel[0];
    const float b = (airborne ? u->jet_vy : 0.0f) - vel[1];
    const float w = (4.0f * std::max(fabsf(a), fabsf(b)) + std::min(fabsf(a), fabsf(b))) / 4.0f;
    const float d3 = 0.5f * sqrtf((a * a + b * b) + vel[2] * vel[2]);
    const float feet = (n[1] * r + C[1]) - ch_;
    const float px = C[0] + n[0] * r, pz = C[2] + n[2] * r;
    const float ground = msim_ground_n(s, px, pz, feet + ch_, nullptr);
    if (c->w->contact) {
        fprintf(stderr, "contact %.2fs actor %d -> %d n %.2f %.2f %.2f dv %.2f feet %.0f above %.0f air %d\n",
                s->now / 1000.0, k, other, n[0], n[1], n[2], w, feet, ground, airborne ? 1 : 0);
    }
    if (d3 >= 1.0f) {
        f = f * d3;
    }
    if (n[1] <= 0.70710677f || feet - ground >= 1000.0f || feet - ground <= -10000.0f) {
        if (s->collision_damage) {
            const int tons = other == -1 ? s->player_unit.tons : s->units[other].tons;
            combat_collision_unit(u, w, n, c->a->repr.heading + ai->torso_yaw, tons, &s->rng);
        }
        if (s->contact && s->contact[k] != other + 2) {
            if (w > 0.5f) {
                const float at[3] = {(unit_x(c) + C[0]) * 0.5f, u->jet_y, (unit_z(c) + C[2]) * 0.5f};
                msim_hook_sound(s, -1, at);
            }
            s->contact[k] = other + 2;
        }
        const float rr = airborne || remembered ? r + 1.0f : r;
        const float x = C[0] + n[0] * rr, z = C[2] + n[2] * rr;
        *tx = sim_roundf(x);
        *tz = sim_roundf(z);
        if (s->pos_frac) {
            s->pos_frac[2 * k] = x - *tx;
            s->pos_frac[2 * k + 1] = z - *tz;
        }
        u->jet_y = (n[1] * rr + C[1]) - ch_;
        u->ground_y = msim_ground_n(s, *tx, *tz, u->jet_y + ch_, nullptr);
        u->jet_y = std::max(u->jet_y, u->ground_y);
        u->jet_vy = n[1] * f;
        ai->speed = (n[0] * sh + n[2] * chh) * f * 182.0f;
        *side = (n[0] * chh - n[2] * sh) * f * 182.0f;
        if (u->jet_y <= u->ground_y) {
            u->jet_vy = 0.0f;
        }
    } else {
        *tx = sim_roundf(px);
        *tz = sim_roundf(pz);
        u->jet_vy = 0.0f;
        u->jet_y = ground;
        u->ground_y = ground;
        ai->speed = (n[0] * sh + n[2] * chh) * f * 182.0f;
        if (s->air_speed) {
            s->air_speed[k] = 0.0f;
        }
        if (s->contact) {
            s->contact[k] = -2 - other;
        }
        return true;
    }
    if (s->air_speed) {
        s->air_speed[k] = ai->speed;
    }
    return true;
}

// The move through the collision world; true on an impact.
static bool world_move(unit_step *c, move_state *m, float sec, float tx, float tz, float vx, float vz, float *side)
{
    msim_state *s = c->s;
    const int k = c->k;
    combat_unit *u = c->u;
    ai_mech *ai = c->ai;
    int32_t *o = c->a->repr.origin;
    float mv = m->impact_v ? sec * 182.0f * m->v : (c->dt_s > 0.0f ? m->dy * sec / c->dt_s : 0.0f);
    if (!m->up) {
        u->collided = 0;
        o[0] = sim_round_sat(tx);
        o[2] = sim_round_sat(tz);
        m->vmove = m->vmove + mv;
        return false;
    }
    const float x = unit_x(c), z = unit_z(c);
    const float ch_ = unit_centre_height(s, k), radius = unit_body_radius(s, k);
    const float y = u->jet_y + m->vmove;
    if (msim_can_move(s, x, z, tx, tz, y, mv, ch_, radius)) {
        const int32_t nx = sim_round_sat(tx), nz = sim_round_sat(tz);
        if (nx != o[0] || nz != o[2]) {
            u->collided = 0;
        }
        o[0] = nx;
        o[2] = nz;
        m->vmove = m->vmove + mv;
        return false;
    }
    const bool keep = mv != 0.0f;
    float v = m->impact_v ? m->v : (c->dt_s > 0.0f ? 2.0f * m->dy / c->e - u->jet_vy : u->jet_vy);
    if (!keep) {
        v = 0.0f;
    }
    const int flags = msim_world_impact3(s, x, z, &tx, &tz, y, &mv, ch_, radius, c->a->repr.heading, &ai->speed,
                                         s->side_speed ? side : nullptr, &v);
    if (s->air_speed) {
        s->air_speed[k] = ai->speed;
    }
    m->vmove = m->vmove + mv;
    place_keeping_fraction(c, tx, tz);
    if (keep) {
        m->impact_v = true;
        m->v = v;
        m->impact_flags = flags;
    }
    if (!(flags & 2)) {
        u->collided = 1;
        const float vc = msim_dos_len(vx / 182.0f, u->jet_vy, vz / 182.0f);
        if (s->collision_damage) {
            const float a = sim_atan2f(-g_block_n[0], -g_block_n[2]) * UNIT_RAD_TO_DEG -
                            (c->a->repr.heading + ai->torso_yaw);
            combat_collision(u, vc, g_block_n[1], a, &s->rng);
        }
        msim_impact_damage(s, k, vc);
        if (c->w->block == k) {
            fprintf(stderr, "block %.2fs actor %d at %d,%d by %s n %.2f %.2f %.2f\n", s->now / 1000.0, k, o[0], o[2],
                    g_block_what ? g_block_what->name : "terrain", g_block_n[0], g_block_n[1], g_block_n[2]);
        }
    }
    return true;
}

// One movement pass of sec seconds; true when it made a contact or an impact.
static bool move_pass(unit_step *c, move_state *m, float sec)
{
    msim_state *s = c->s;
    const int k = c->k;
    combat_unit *u = c->u;
    ai_mech *ai = c->ai;
    world3d_actor *a = c->a;
    const float e_s = sec * 182.0f;
    const float ch_ = unit_centre_height(s, k);
    const bool airborne = u->jet_y > u->ground_y + 1.0f || m->jets_on;

    // Speed.
    const float kept = ai->speed;
    msim_drive_step(&ai->drive_throttle, &ai->drive_speed, &ai->speed, ai->throttle, walks_backward(c) ? -0.5f : 1.0f,
                    a->walk_speed * u->move_factor, !u->shutdown && !u->leg_lost, ai->fast_gait, e_s);
    if (airborne) {
        ai->speed = kept;
    }

    // Turning: the rate falls with speed; the jets turn twice as fast.
    float goal = msim_leg_demand(ai->turn, ai->drive_speed, 0, 0.0f, u->jet_y - u->ground_y > ch_, 0, 0.0f);
    if (ai->jets && u->jets >= 1 && !u->gyro_lost && !u->shutdown && u->jet_fuel >= 0.0f) {
        goal = u->jet_fuel - e_s > 0.0f ? 2.0f * ai->turn * (1.0f / 1024.0f) * 90.0f : 0.0f;
    }
    ai->turn_rate = msim_servo(ai->turn_rate, goal, 54.0f, e_s);
    const float turned = ai->turn_rate * sec;
    a->repr.heading = sim_wrap180(a->repr.heading + turned);
    float side = s->side_speed ? s->side_speed[k] : 0.0f;

    // In the air the velocity keeps its world direction.
    if (airborne && turned != 0.0f) {
        float sd, cd;
        sim_sincosf(turned * DEG2RAD_MOVE, &sd, &cd);
        const float fwd = ai->speed;
        ai->speed = fwd * cd + side * sd;
        side = side * cd - fwd * sd;
    }

    // Heat of driving and the jets' push.
    u->heat_external = std::min(1.0f, fabsf(ai->drive_throttle));
    float push = 0.0f;
    combat_jets_forward(u, m->mode != 0, sec, &push);
    u->jets_forward = m->jets_on && (ai->turn != 0.0f || m->mode != 0) ? 1 : 0;
    float sh, ch;
    sim_sincosf(a->repr.heading * DEG2RAD_MOVE, &sh, &ch);
    if (push > 0.0f) {
        jet_push(c, push, m->mode, sh, ch, e_s, &side);
    }
    if (s->air_speed) {
        s->air_speed[k] = ai->speed;
    }

    // Sideways speed dies away on the ground; the pass uses the mean.
    float side_used = side;
    if (!airborne) {
        float next = side * std::max(0.0f, 1.0f - e_s / 45.0f);
        next = fabsf(next) < 11.375f ? 0.0f : next;
        side_used = (side + next) * 0.5f;
        side = next;
    }
    if (s->side_speed) {
        s->side_speed[k] = side;
    }

    // The target point.
    const float vx = sh * ai->speed + ch * side_used, vz = ch * ai->speed - sh * side_used;
    float tx = unit_x(c) + vx * sec, tz = unit_z(c) + vz * sec;
    if (s->pos_frac) {
        tx = tx + s->pos_frac[2 * k];
        tz = tz + s->pos_frac[2 * k + 1];
        s->pos_frac[2 * k] = 0.0f;
        s->pos_frac[2 * k + 1] = 0.0f;
    }
    const float y0 = u->jet_y + ch_;
    const float from[3] = {unit_x(c), y0, unit_z(c)};
    const float to[3] = {tx, airborne ? y0 + e_s * u->jet_vy : y0, tz};

    // Other units, then the world.
    bool touched = false;
    if (m->up) {
        touched = unit_contact_pass(c, airborne, from, to, &tx, &tz, &side);
        if (touched && s->side_speed) {
            s->side_speed[k] = side;
        }
    }
    if (world_move(c, m, sec, tx, tz, vx, vz, &side)) {
        touched = true;
        if (s->side_speed) {
            s->side_speed[k] = side;
        }
    }
    return touched;
}

// The passes of the step, in 1/30 s sub-steps while pushing out after a contact.
static void move_passes(unit_step *c, move_state *m)
{
    msim_state *s = c->s;
    const int k = c->k;
    if (!s->push_steps || !s->push_time || s->push_steps[k] <= 0) {
        if (move_pass(c, m, c->dt_s) && s->push_steps) {
            s->push_steps[k] = 10;
        }
        if (s->push_steps && s->push_time && s->push_steps[k] == 0) {
            s->push_time[k] = 0.0f;
        }
        return;
    }
    float &time = s->push_time[k];
    int32_t &steps = s->push_steps[k];
    time = time + c->dt_s;
    while (steps > 0 && time >= PUSH_PASS_MIN) {
        const bool touched = move_pass(c, m, PUSH_PASS);
        time = time - PUSH_PASS;
        if (touched) {
            steps = 10;
        } else if (--steps == 0) {
            const float rest = time;
            time = 0.0f;
            if (rest > 1e-5f && move_pass(c, m, rest)) {
                steps = 10;
            }
        }
    }
    if (steps == 0) {
        time = 0.0f;
    }
}

// Driving, the jets' push, contacts and the world moves.
static void drive(unit_step *c, move_state *m)
{
    const combat_unit *u = c->u;
    const ai_mech *ai = c->ai;
    m->jets_on = ai->jets && u->jets >= 1 && u->jet_fuel > 0.0f && !u->gyro_lost && !u->shutdown;
    m->mode = ai->dodge_side < 0 ? 1 : ai->dodge_side > 0 ? 2 : ai->jet_hold ? 3 : ai->jet_stop ? 4 : 0;
    if (ai->turn != 0.0f) {
        m->mode = 0;
    }
    c->u->jets_forward = m->jets_on && (ai->turn != 0.0f || m->mode != 0) ? 1 : 0;
    m->dy = flying(c->s, c->k) || immobile(c->a) ? 0.0f : combat_jets_dy(u, ai->jets, c->dt_s);
    m->up = unit_up(c->s, c->k, ai) != 0;
    m->jet_y0 = u->jet_y;
    m->vmove = 0.0f;
    m->impact_v = false;
    m->v = 0.0f;
    m->impact_flags = 0;
    move_passes(c, m);
}

// Height and landing, the landing sound, jet flames, the drawn height.
static void land(unit_step *c, const move_state *m)
{
    msim_state *s = c->s;
    const int k = c->k;
    combat_unit *u = c->u;
    world3d_actor *a = c->a;
    if (immobile(a)) {
        u->ground_y = u->jet_y;
    } else if (flying(s, k)) {
        u->jet_vy = 0.0f;
        u->land_vy = 0.0f;
        u->jet_y = s->altitude[k];
        u->ground_y = s->altitude[k];
    } else {
        u->ground_y = msim_ground_n(s, unit_x(c), unit_z(c), u->jet_y + unit_centre_height(s, k), nullptr);
        combat_jets(u, c->ai->jets, c->dt_s, &s->rng);
        if (m->impact_v) {
            if (m->impact_flags & 2) {
                combat_land(u, m->v, &s->rng);
            } else {
                u->jet_y = m->jet_y0 + m->vmove;
                u->land_vy = 0.0f;
                u->jet_vy = m->v;
                if (u->ground_y >= u->jet_y) {
                    combat_land(u, m->v, &s->rng);
                }
            }
        }
    }
    if (u->land_vy < -5.384f && !u->dead) {
        const float at[3] = {unit_x(c), u->jet_y, unit_z(c)};
        msim_hook_sound(s, u->land_vy >= -16.154f ? 230 : 229, at);
    }
    if (c->ai->jets && s->hooks.on_effect) {
        msim_jet_flames_at(s, &a->repr, unit_x(c), u->jet_y, unit_z(c), a->repr.heading);
    }
    a->repr.origin[1] = sim_trunc_sat(u->jet_y + (s->tall_height ? s->tall_height[k] : 0.0f));
}

// The start-up trace's events, by bit.
static const char *const WHAT[5] = {"move", "turn", "twist", "fire", "up"};

static void startup_trace(unit_step *c)
{
    const msim_state *s = c->s;
    const int k = c->k;
    if (k >= STARTUP_TRACE_UNITS) {
        return;
    }
    const world3d_actor *a = c->a;
    float *first = g_unit_trace.first[k];
    if (!g_unit_trace.seen[k]) {
        g_unit_trace.seen[k] = 1;
        first[0] = unit_x(c);
        first[1] = unit_z(c);
        first[2] = a->repr.heading;
    }
    const float dx = unit_x(c) - first[0], dz = unit_z(c) - first[1];
    bool fired = false;
    for (int i = 0; i < c->u->weapon_count && i < COMBAT_MAX_WEAPONS; i++) {
        fired = fired || c->u->weapons[i].state == COMBAT_FIRING;
    }
    const float online = s->power_up_at ? s->power_up_at[k] : 0.0f;
    const bool happened[5] = {
        sqrtf(dx * dx + dz * dz) > 10.0f,
        fabsf(sim_wrap180(a->repr.heading - first[2])) > 1.0f,
        fabsf(c->ai->torso_yaw) > 1.0f,
        fired,
        online <= static_cast<float>(s->now),
    };
    for (int i = 0; i < 5; i++) {
        if (happened[i] && !(g_unit_trace.events[k] & (1u << i))) {
            g_unit_trace.events[k] = static_cast<uint8_t>(g_unit_trace.events[k] | (1u << i));
            fprintf(stderr, "startup %s actor %d (%s %s) %s at %.2fs online %.2fs dx %.0f dz %.0f\n",
                    a->friendly ? "friend" : "enemy", k, a->group, a->model_name, WHAT[i], s->now / 1000.0,
                    online / 1000.0, dx, dz);
        }
    }
}

static void ai_trace(unit_step *c)
{
    const msim_state *s = c->s;
    const ai_mech *ai = c->ai;
    const world3d_actor *a = c->a;
    const int k = c->k;
    fprintf(stderr, "ai %.2fs actor %d at %d,%d y %.0f immobile %d heading %.1f turn %.0f avoid %.0f/%d goal %.1f\n",
            s->now / 1000.0, k, a->repr.origin[0], a->repr.origin[2], c->u->jet_y, immobile(a) ? 1 : 0,
            a->repr.heading, ai->turn, s->avoid_turn ? s->avoid_turn[k] : 0.0f, s->avoid_side ? s->avoid_side[k] : 0,
            c->p.goal_bearing);
    fprintf(stderr,
            "ai %.2fs actor %d %s man %d (prev %d) thr %.2f%s speed %.0f twist %.1f->%.1f pitch %.1f->%.1f lock %#x "
            "tgt %d fire %d heat %.1f\n",
            s->now / 1000.0, k, ai_state_name(ai->state), ai->man, ai->last_man, ai->throttle,
            ai->man_collide ? " REV" : "", ai->speed, ai->torso_yaw, ai->aim_yaw, ai->torso_pitch, ai->aim_pitch,
            static_cast<unsigned>(ai->lock_bits), ai->target_unit, ai->fire, c->u->heat);
}

// The test switches and traces of the loop.
static void test_switches(unit_step *c)
{
    msim_state *s = c->s;
    const unit_switches *w = c->w;
    for (int i = 0; w->kill && i < w->kill_count; i++) {
        if (w->kill_list[i] == c->k) {
            self_destruct(s, c->k);
        }
    }
    for (int i = 0; w->leg && i < 80 && !c->u->loc_destroyed[7]; i++) {
        combat_hit(c->u, 11, 8, 180.0f, &s->rng);
    }
    if (w->startup) {
        startup_trace(c);
    }
    if (w->ai == c->k && w->ai_now) {
        ai_trace(c);
    }
}

// A destroyed unit still in the air falls to the ground.
static void dead_fall(unit_step *c)
{
    msim_state *s = c->s;
    combat_unit *u = c->u;
    world3d_actor *a = c->a;
    if (!(u->jet_y > u->ground_y + 1.0f) || immobile(a)) {
        return;
    }
    ai_mech *ai = c->ai;
    const float side = s->side_speed ? s->side_speed[c->k] : 0.0f;
    float sh, ch;
    sim_sincosf(a->repr.heading * DEG2RAD_MOVE, &sh, &ch);
    a->repr.origin[0] = sim_round_sat(unit_x(c) + (sh * ai->speed + ch * side) * c->dt_s);
    a->repr.origin[2] = sim_round_sat(unit_z(c) + (ch * ai->speed - sh * side) * c->dt_s);
    u->ground_y = msim_ground_n(s, unit_x(c), unit_z(c), u->jet_y + unit_centre_height(s, c->k), nullptr);
    combat_jets(u, 0, c->dt_s, &s->rng);
    if (u->jet_y <= u->ground_y + 1.0f) {
        ai->speed = 0.0f;
        if (s->air_speed) {
            s->air_speed[c->k] = 0.0f;
        }
        if (s->side_speed) {
            s->side_speed[c->k] = 0.0f;
        }
    }
    a->repr.origin[1] = sim_trunc_sat(u->jet_y + (s->tall_height ? s->tall_height[c->k] : 0.0f));
}

// Stage 15 for unit k: a destroyed unit only falls; a live one with a model
// decides and moves.
static void unit_update(msim_state *s, int k, float dt_s, const unit_switches *w)
{
    if (!s->mechs || !s->units || !s->unit_valid || !s->unit_valid[k]) {
        return;
    }
    unit_step c{};
    c.s = s;
    c.k = k;
    c.a = &s->mechs[k];
    c.u = &s->units[k];
    c.ai = &s->ai_mechs[k];
    c.w = w;
    c.dt_s = dt_s;
    c.e = dt_s * 182.0f;
    if (c.u->dead) {
        dead_fall(&c);
        return;
    }
    if (!unit_has_model(s, k)) {
        return;
    }
    unit_decide(&c);
    brake_and_avoid(&c);
    torso(&c);
    move_state m{};
    drive(&c, &m);
    land(&c, &m);
    test_switches(&c);
}

static void units_update(msim_state *s, float dt_s)
{
    unit_switches w{};
    read_switches(s, &w);
    for (int k = 0; k < s->unit_count; k++) {
        unit_update(s, k, dt_s, &w);
    }
}

// ---------------------------------------------------------------------------
// Animation and pose of every actor (stage 16): gaits, footfalls, the pose

// The walk request and gait for the applied throttle t (magnitude).
static void gait_for(float t, int sequence, int collide, int *request, int *gait)
{
    if (t <= 0.03125f) {
        *request = ANIM_NO_REQUEST;
        *gait = 0;
        return;
    }
    if (t < 0.25f) {
        *request = 0;
        *gait = 1;
    } else if (t < 0.75f) {
        *request = 0;
        *gait = 2;
    } else {
        *request = 1;
        *gait = sequence == 2 ? 2 : 3;
    }
    if (collide) {
        *request = 2;
    }
}

static void pose_units(msim_state *s, float dt_s)
{
    if (!s->mechs) {
        return;
    }
    const float e = dt_s * 182.0f;
    // KZ7_NO_POSE_OFF (any value): units are posed without the offsets their walk carries over loops.
    const bool no_offsets = getenv("KZ7_NO_POSE_OFF") != nullptr;
    // KZ7_ANIM_TRACE: a unit index whose walk animation is printed every step.
    const int32_t trace = env_unit("KZ7_ANIM_TRACE");
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        if (!a->has_anim) {
            mech3d_pose(&a->repr, nullptr, 0.0f);
            continue;
        }
        if (unit_ruled(s, k) && s->units[k].dead) {
            continue;
        }
        if (s->anim) {
            anim_player *pl = &s->anim[k];
            const combat_unit *u = s->units ? &s->units[k] : nullptr;
            const bool held = u && (u->jets_burning || u->jet_y - u->ground_y > unit_centre_height(s, k));
            if (held) {
                anim_player_hold(pl);
            }
            const int d = a->repr.binding_param > 0 ? a->repr.binding_param : 70;
            int events;
            float throttle = 0.0f;
            if (!s->ai_mechs) {
                events = anim_player_step(&a->anim, pl, ANIM_NO_REQUEST, 0, d, e);
            } else {
                ai_mech *ai = &s->ai_mechs[k];
                throttle = ai->drive_throttle;
                int request, gait;
                gait_for(fabsf(ai->drive_throttle), pl->sequence, ai->man_collide, &request, &gait);
                events = anim_player_step(&a->anim, pl, request, gait, d, e);
                if ((events & 2) && fabsf(ai->speed) > 1.0f) {
                    ai->fast_gait = 1;
                }
            }
            const float y = u ? u->jet_y : 0.0f;
            if ((events & 1) && unit_alive(s, k)) {
                const float at[3] = {actor_x(s, k), y, actor_z(s, k)};
                msim_hook_sound(s, 259, at);
            }
            a->pose_frame = pl->position;
            if (trace == k) {
                fprintf(stderr,
                        "anim %.2fs actor %d held %d vy %.2f fuel %.0f jet %d y %.0f ground %.0f throttle %.2f key %.2f "
                        "(seq %d)\n",
                        s->now / 1000.0, k, held ? 1 : 0, u ? u->jet_vy : 0.0f, u ? u->jet_fuel : 0.0f,
                        u ? u->jets_burning : 0, y, u ? u->ground_y : 0.0f, throttle, a->pose_frame, pl->sequence);
            }
            a->repr.pose_offsets = no_offsets ? nullptr : pl->carried;
        } else {
            a->repr.pose_offsets = nullptr;
        }
        mech3d_pose(&a->repr, &a->anim, a->pose_frame);
    }
}

// ---------------------------------------------------------------------------
// Projectiles: spawning, the flight in sub-steps with proximity, steering and ground, and what a hit does

static const int32_t SHOT_SPAWN_LIMIT = 255; // live shots at which nothing more spawns (the array holds 768)
static const int32_t SHOT_MAX_SUBSTEP = 36;  // ticks (0.2 s)
static const float SHOT_RAD2DEG = 57.29578f;
static const float SHOT_DEG2RAD = 3.1415927f / 180.0f;

enum {
    SHOT_FLYING = 0,
    SHOT_MISS = 1, // ended without hitting a unit
    SHOT_HIT = 2,  // ended on a unit
};

// Hit flags of the impact effects.
enum {
    SHOT_FX_UNIT = 0x100,
    SHOT_FX_OBJECT = 0x400,
    SHOT_FX_PLAYER_BODY = 0x2000,
};

// Location words of the hit messages, by location 0..8.
static const char *const SHOT_LOCATION_WORDS[9] = {
    "?", "head", "right torso", "centre torso", "left torso", "right arm", "left arm", "right leg", "left leg",
};

static const char *location_word(int location)
{
    return location >= 0 && location <= 8 ? SHOT_LOCATION_WORDS[location] : "?";
}

// The diagnostic switches of one flight, read once per flight. Each is
// documented where it is read, in flight_env_read.
struct flight_env {
    int64_t max_ticks;
    bool cpa, shot, missile, bld, fx, ai_aim, provoke;
};

static void flight_env_read(flight_env *e)
{
    // KZ7_TEST_SHOT_MAXT: the longest sub-step in ticks when set and above 0 (36 otherwise).
    e->max_ticks = SHOT_MAX_SUBSTEP;
    if (const char *v = getenv("KZ7_TEST_SHOT_MAXT")) {
        char *end = nullptr;
        long long n = strtoll(v, &end, 10);
        if (end != v && n > 0) {
            e->max_ticks = n < INT32_MAX ? n : INT32_MAX;
        }
    }
    // KZ7_CPA_TRACE: the closest approach of every AI shot to the living
    // player, printed when the shot ends ("cpa ...", standard error).
    e->cpa = getenv("KZ7_CPA_TRACE") != nullptr;
    // KZ7_SHOT_TRACE: every sub-step of the player's shots ("shot ...").
    e->shot = getenv("KZ7_SHOT_TRACE") != nullptr;
    // KZ7_MISSILE_TRACE: where the player's homing shots end ("mhit ...").
    e->missile = getenv("KZ7_MISSILE_TRACE") != nullptr;
    // KZ7_BLD_TRACE: every miss of the player's shots ("miss ...").
    e->bld = getenv("KZ7_BLD_TRACE") != nullptr;
    // KZ7_FX_TRACE: the impact effect of every hit on the player ("plfx ...").
    e->fx = getenv("KZ7_FX_TRACE") != nullptr;
    // KZ7_AI_AIM_TRACE: every hit on the player and where it landed ("plhit ...").
    e->ai_aim = getenv("KZ7_AI_AIM_TRACE") != nullptr;
    // KZ7_PROVOKE: a hit on a unit that is not friendly provokes its group
    // and every unit within 600 m of it (their provoke time becomes 30 s).
    e->provoke = getenv("KZ7_PROVOKE") != nullptr;
}

// The weapon row's flags (SIM_WX_*), 0 for a kind that names no row.
static int32_t row_flags(int kind)
{
    const sim_weapon_x *x = weapon_row_x(kind);
    return x ? x->flags : 0;
}

// A building index from a homing target -1000 - n, -1 for none.
static int homing_building(const msim_state *s, int32_t homing)
{
    const int64_t n = -1000 - static_cast<int64_t>(homing);
    return n >= 0 && n < s->building_count ? static_cast<int>(n) : -1;
}

// The building that owns world part `part`, -1 none.
static int part_building(const msim_state *s, int part)
{
    const msim_terrain *t = s->terrain;
    if (!t || !t->bld_of_part || part < 0 || part >= t->part_count) {
        return -1;
    }
    const int b = t->bld_of_part[part];
    return b >= 0 && b < s->building_count ? b : -1;
}

static const char *shooter_name(const msim_state *s, int owner)
{
    if (owner == -1) {
        return "player";
    }
    return unit_exists(s, owner) ? s->mechs[owner].text1 : "?";
}

// Offset v in the player's frame: right, up, forward.
static void player_frame(const msim_state *s, const float v[3], float out[3])
{
    float sh, ch;
    sim_sincosf(s->player_facing * SHOT_DEG2RAD, &sh, &ch);
    out[0] = v[0] * ch - v[2] * sh;
    out[1] = v[1];
    out[2] = v[0] * sh + v[2] * ch;
}

// The impact effect of a shot with the hit flags at a point: the effect type
// started, or -1 when the row's look gives none.
static int shot_impact(msim_state *s, const msim_shot *sh, int flags, const float at[3])
{
    const int look = combat_weapon_visual(sh->kind);
    const int type = fx_impact_type(look, flags);
    if (type < 0) {
        return -1;
    }
    const int low = look & 0xFF;
    effect(s, type, at, look >= 0 && (low == 3 || low == 4 || low == 34 || low == 35) ? 1 : 0);
    return type;
}

int spawn_shot_h(msim_state *s, int kind, int owner, const float origin[3], const float aim[3], int homing)
{
    const sim_weapon *row = weapon_row(kind);
    if (!s->shots || s->shot_count < 0 || s->shot_count >= SHOT_SPAWN_LIMIT || !row) {
        return -1;
    }
    const int cls = row->cls;
    if (row->speed <= 0 || cls < 0 || cls >= MSIM_BTHG_TYPES) {
        return -1;
    }
    // One projectile model per live shot of the class: the lowest one free.
    uint64_t used = 0;
    int same = 0;
    for (int i = 0; i < s->shot_count; i++) {
        if (combat_weapon_kind(s->shots[i].kind) == cls) {
            same++;
            const int32_t v = s->shots[i].slot;
            if (v >= 0 && v < MSIM_BTHG_MODELS) {
                used |= uint64_t{1} << v;
            }
        }
    }
    if (same >= s->bthg_count[cls]) {
        return -1;
    }
    int slot = MSIM_BTHG_MODELS - 1;
    for (int v = 0; v < MSIM_BTHG_MODELS; v++) {
        if (!((used >> v) & 1)) {
            slot = v;
            break;
        }
    }
    // The aiming spread is 0: its three draws only advance the generator.
    for (int i = 0; i < 3; i++) {
        sim_rand(&s->rng);
    }
    float d[3] = {aim[0] - origin[0], aim[1] - origin[1], aim[2] - origin[2]};
    const float len = msim_dos_len(d[0], d[1], d[2]);
    if (len >= 1.0f) {
        for (float &c : d) {
            c = c / len;
        }
    }
    msim_shot *sh = &s->shots[s->shot_count];
    memset(sh, 0, sizeof *sh);
    for (int a = 0; a < 3; a++) {
        sh->pos[a] = origin[a];
        sh->vel[a] = static_cast<float>(row->speed) * d[a];
    }
    // Missiles leave their tubes scattered by up to a metre.
    if (cls == 3 || cls == 4 || cls == 9 || cls == 10 || cls == 12) {
        const int v = sim_rand(&s->rng);
        const float ax = fabsf(d[0]), az = fabsf(d[2]);
        const float h = 0.25f * (4.0f * std::max(ax, az) + std::min(ax, az));
        if (h > 0.0f) {
            const float a = d[0] / h, b = -d[2] / h, j = static_cast<float>(v % 200 - 100);
            sh->pos[0] += (a * d[1] + b) * j;
            sh->pos[2] += (a - b * d[1]) * j;
            sh->pos[1] += (a * d[0] + b * d[2]) * j;
        }
    }
    if (!(row_flags(kind) & SIM_WX_FLAME_STREAM)) {
        const float r = s->bthg_radius[cls][slot];
        for (int a = 0; a < 3; a++) {
            sh->pos[a] += d[a] * 2.0f * r; // in front of the muzzle
        }
    }
    sh->life = static_cast<float>(row->life);
    sh->kind = kind;
    sh->owner = owner;
    if (owner == -1) {
        msim_career_add(&s->career, 19, 1);
    }
    sh->acc[1] = row->drop ? -MSIM_SHOT_GRAVITY * s->gravity : 0.0f;
    sh->homing = msim_weapon_guided(kind) ? homing : -2;
    sh->ams_range = -1;
    sh->cpa = -1.0f;
    sh->seq = static_cast<uint32_t>(s->shot_seq) + 1u;
    s->shot_seq = static_cast<int32_t>(sh->seq);
    if (owner == -1) {
        s->player_shot_seq = static_cast<int32_t>(sh->seq);
    }
    sh->slot = slot;
    return s->shot_count++;
}

// What a hit on a unit means beyond its damage: the player's career, the
// provocation of the unit's neighbours and, when it died, the kill counters.
static void unit_hit_counts(msim_state *s, const msim_shot *sh, int k, bool was_alive, const flight_env *env)
{
    const world3d_actor *act = &s->mechs[k];
    const int c = career_side(act);
    if (sh->owner == -1) {
        s->player_victim = k;
        msim_career_add(&s->career, 21 + 2 * c, 1);
    }
    if (env->provoke && !act->friendly && s->provoke) {
        const float x = actor_x(s, k), z = actor_z(s, k);
        for (int j = 0; j < s->unit_count; j++) {
            const world3d_actor *o = &s->mechs[j];
            if (!unit_living(s, j) || o->friendly) {
                continue;
            }
            const float dx = actor_x(s, j) - x, dz = actor_z(s, j) - z;
            if (strncmp(o->group, act->group, sizeof o->group) == 0 || dx * dx + dz * dz < 3.6e9f) {
                s->provoke[j] = 30.0f;
            }
        }
    }
    if (!was_alive || !s->units[k].dead) {
        return;
    }
    // Kills count only units whose flags make them count; losses every unit of the player's group.
    if ((act->unit_flags & 0x1400) && sh->owner == -1) {
        msim_career_add(&s->career, (act->gp_value == 1 ? 7 : 68) + 2 * c, 1);
    }
    career_count_death(s, k); // the unit reports must not count this death again
}

// The hit's line through the log hook.
static void unit_hit_message(msim_state *s, const msim_shot *sh, int target, int location, int damage)
{
    if (!s->hooks.sim_log) {
        return;
    }
    char line[256];
    const double sec = static_cast<double>(s->now) / 1000.0;
    if (target < 0) {
        const combat_unit *r = &s->player_unit;
        snprintf(line, sizeof line, "%6.1fs %.32s hits the player's %s for %d (player %d left)%s", sec,
                 shooter_name(s, sh->owner), location_word(location), damage, combat_health(r),
                 r->dead ? " - PLAYER DESTROYED" : "");
    } else {
        const combat_unit *r = &s->units[target];
        const world3d_actor *a = &s->mechs[target];
        snprintf(line, sizeof line, "%6.1fs %.32s hits %.32s (%.16s) %s for %d (%d left)%s", sec,
                 shooter_name(s, sh->owner), a->text1, a->group, location_word(location), damage, combat_health(r),
                 r->dead ? " - DESTROYED" : "");
    }
    msim_log(s, line);
}

// A hit of the shot on unit `target` (-1 the player, which must have its
// model) at fraction f of the sub-step's move m, on body location `location`.
static void shot_unit_hit(msim_state *s, msim_shot *sh, int target, float f, int location, const float m[3],
                          const flight_env *env)
{
    const float at[3] = {sh->pos[0] + m[0] * f, sh->pos[1] + m[1] * f, sh->pos[2] + m[2] * f};
    const float heading = sim_atan2f(sh->vel[0], sh->vel[2]) * SHOT_RAD2DEG;
    combat_unit *r;
    float facing;
    if (target < 0) {
        r = &s->player_unit;
        facing = s->player_facing;
        location = msim_test_plhit_group(location);
    } else {
        r = &s->units[target];
        facing = s->mechs[target].repr.heading;
    }
    const bool was_alive = !r->dead;
    // A shot travelling the way the target faces meets its rear armour.
    const int damage = combat_hit(r, sh->kind, location, facing - heading, &s->rng);
    if (row_flags(sh->kind) & SIM_WX_MARKS) {
        r->drix_tagged = 1;
    }
    s->hits++;
    if (target >= 0) {
        unit_hit_counts(s, sh, target, was_alive, env);
    }
    const double sec = static_cast<double>(s->now) / 1000.0;
    if (s->hooks.on_effect) {
        const bool player_alive = target < 0 && !r->dead;
        const int flags = player_alive && location >= 1 && location <= 4 ? SHOT_FX_UNIT | SHOT_FX_PLAYER_BODY
                                                                         : SHOT_FX_UNIT;
        // Effects that follow a unit attach to the one hit.
        s->player_hit = player_alive ? 1 : 0;
        s->hit_unit = target;
        const int type = shot_impact(s, sh, flags, at);
        s->player_hit = 0;
        s->hit_unit = -2;
        if (env->fx && target < 0) {
            fprintf(stderr, "plfx %.2f group %d type %d\n", sec, location, type);
        }
    }
    if (sh->owner == -1) {
        aim_trace(s, sh, "unit", at);
    }
    if (env->missile && sh->owner == -1 && sh->homing != -2) {
        fprintf(stderr, "mhit %.3f unit %d group %d prox %d up %.0f\n", sec, target, location, sh->proximity,
                static_cast<double>(at[1] - r->jet_y));
    }
    if (env->ai_aim && target < 0) {
        const float c[3] = {s->player[0], s->player_unit.jet_y + s->player_centre_height, s->player[2]};
        const float off[3] = {at[0] - c[0], at[1] - c[1], at[2] - c[2]};
        float f3[3];
        player_frame(s, off, f3);
        fprintf(stderr, "plhit %.2f from %d w %d group %d right %.0f up %.0f fwd %.0f\n", sec, sh->owner, sh->kind,
                location, static_cast<double>(f3[0]), static_cast<double>(f3[1]), static_cast<double>(f3[2]));
    }
    unit_hit_message(s, sh, target, location, damage);
}

// A proximity mark ends the shot on its homing target when that is still
// there, harmlessly when it homes on nothing; otherwise the mark is dropped.
static int shot_proximity(msim_state *s, msim_shot *sh, const flight_env *env, int *unit_hit)
{
    static const float still[3] = {0.0f, 0.0f, 0.0f};
    const int32_t h = sh->homing;
    if (h == -2) {
        shot_impact(s, sh, 0, sh->pos);
        return SHOT_MISS;
    }
    if (h >= 0 && unit_living(s, h)) {
        const mech3d_repr *m = &s->mechs[h].repr;
        shot_unit_hit(s, sh, h, 0.0f, m->part_count > 0 ? m->parts[0].location : 3, still, env);
        *unit_hit = h;
        return SHOT_HIT;
    }
    if (h == -1 && !s->player_unit.dead && s->player_repr_loaded && s->player_repr) {
        const mech3d_repr *m = s->player_repr;
        shot_unit_hit(s, sh, -1, 0.0f, m->part_count > 0 ? m->parts[0].location : 3, still, env);
        *unit_hit = -1;
        return SHOT_HIT;
    }
    const int b = h <= -1000 ? homing_building(s, h) : -1;
    float c[3];
    if (b >= 0 && thing_point(s, b, c)) {
        shot_impact(s, sh, SHOT_FX_OBJECT, sh->pos);
        building_damage(s, b, combat_weapon_damage(sh->kind), sh->owner, sh->pos);
        return SHOT_MISS;
    }
    sh->proximity = 0;
    return SHOT_FLYING;
}

// Records the closest approach of an AI shot's flown segment p .. p + seg to the player's centre.
static void shot_cpa(msim_state *s, msim_shot *sh, const float p[3], const float seg[3])
{
    const float c[3] = {s->player[0], s->player_unit.jet_y + s->player_centre_height, s->player[2]};
    const float v[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
    const float ss = dot3(seg, seg);
    float u = ss > 0.0f ? dot3(v, seg) / ss : 0.0f;
    u = u > 1.0f ? 1.0f : (u > 0.0f ? u : 0.0f);
    const float off[3] = {p[0] + seg[0] * u - c[0], p[1] + seg[1] * u - c[1], p[2] + seg[2] * u - c[2]};
    const float d = sqrtf(dot3(off, off));
    if (sh->cpa < 0.0f || d < sh->cpa) {
        sh->cpa = d;
        player_frame(s, off, sh->cpa_at);
    }
}

// The move of one sub-step of t ticks with its hit tests against units and world parts.
static int shot_move(msim_state *s, msim_shot *sh, float t, const flight_env *env, int *unit_hit)
{
    float m[3];
    for (int a = 0; a < 3; a++) {
        m[a] = sh->vel[a] * t + 0.5f * sh->acc[a] * t * t;
    }
    const bool cpa = env->cpa && sh->owner >= 0 && !s->player_unit.dead;
    if (t > 0.0f) {
        float fu = 2.0f, fo = 2.0f;
        int unit = -2, group = 0, part = -1;
        const bool met_unit = shot_units(s, sh->owner, sh->pos, m, &fu, &unit, &group) != 0;
        const bool met_object = s->world_parts && s->terrain && shot_objects(s, sh->pos, m, &fo, &part) != 0;
        if (met_object && fo < fu) {
            const float at[3] = {sh->pos[0] + m[0] * fo, sh->pos[1] + m[1] * fo, sh->pos[2] + m[2] * fo};
            if (cpa) {
                const float seg[3] = {m[0] * fo, m[1] * fo, m[2] * fo};
                shot_cpa(s, sh, sh->pos, seg);
            }
            shot_impact(s, sh, SHOT_FX_OBJECT, at);
            const int b = part_building(s, part);
            if (b >= 0) {
                building_damage(s, b, combat_weapon_damage(sh->kind), sh->owner, at);
            }
            if (env->missile && sh->owner == -1 && sh->homing != -2) {
                fprintf(stderr, "mhit %.3f object %s %.0f %.0f %.0f\n", static_cast<double>(s->now) / 1000.0,
                        s->world_parts->parts[part].name, static_cast<double>(at[0]), static_cast<double>(at[1]),
                        static_cast<double>(at[2]));
            }
            memcpy(sh->pos, at, sizeof at);
            return SHOT_MISS;
        }
        if (met_unit) {
            if (cpa) {
                const float seg[3] = {m[0] * fu, m[1] * fu, m[2] * fu};
                shot_cpa(s, sh, sh->pos, seg);
            }
            shot_unit_hit(s, sh, unit, fu, group, m, env);
            *unit_hit = unit;
            for (int a = 0; a < 3; a++) {
                sh->pos[a] = sh->pos[a] + m[a] * fu;
            }
            return SHOT_HIT;
        }
        if (cpa) {
            shot_cpa(s, sh, sh->pos, m);
        }
    }
    for (int a = 0; a < 3; a++) {
        sh->pos[a] += m[a];
        sh->vel[a] += sh->acc[a] * t;
    }
    return SHOT_FLYING;
}

// The point a homing shot steers to: 1 with the point, 0 when the target is gone.
static int homing_point(const msim_state *s, int32_t homing, float out[3])
{
    if (homing == -1) {
        if (s->player_unit.dead) {
            return 0;
        }
        unit_centre(s, -1, out);
        return 1;
    }
    if (homing >= 0) {
        if (!unit_living(s, homing)) {
            return 0;
        }
        unit_centre(s, homing, out);
        return 1;
    }
    const int b = homing <= -1000 ? homing_building(s, homing) : -1;
    return b >= 0 && thing_point(s, b, out) ? 1 : 0;
}

// Guided shots turn toward their target; one whose target is gone flies on
// straight without drop. Within 101 cm the shot is marked to end next sub-step.
static void shot_steer(const msim_state *s, msim_shot *sh, float t)
{
    if (sh->homing == -2 || !(sh->age > 0.0f) || !(sh->life > 0.0f)) {
        return;
    }
    float goal[3];
    if (!homing_point(s, sh->homing, goal)) {
        sh->homing = -2;
        sh->acc[0] = sh->acc[1] = sh->acc[2] = 0.0f;
        return;
    }
    const float d[3] = {goal[0] - sh->pos[0], goal[1] - sh->pos[1], goal[2] - sh->pos[2]};
    const float ld = msim_dos_len(d[0], d[1], d[2]);
    const float lv = msim_dos_len(sh->vel[0], sh->vel[1], sh->vel[2]);
    if (ld < 101.0f) {
        sh->proximity = 1;
    }
    if (!(ld > 0.0f) || !(lv > 0.0f)) {
        return;
    }
    const bool eased = (row_flags(sh->kind) & SIM_WX_STEERED) != 0;
    for (int a = 0; a < 3; a++) {
        const float st = d[a] / ld - sh->vel[a] / lv;
        sh->acc[a] = eased ? sh->acc[a] + (st - sh->acc[a]) * t / 728.0f : st;
    }
}

// A shot below the ground under it ends there (its height becomes -1).
static void shot_ground(msim_state *s, msim_shot *sh, const flight_env *env)
{
    const float g = msim_ground_n(s, sh->pos[0], sh->pos[2], sh->pos[1], nullptr);
    if (!(sh->pos[1] < g)) {
        return;
    }
    const float at[3] = {sh->pos[0], g, sh->pos[2]};
    if (s->hooks.on_effect) {
        shot_impact(s, sh, SHOT_FX_OBJECT, at);
        if (sh->owner == -1) {
            aim_trace(s, sh, "ground", at);
        }
    }
    if (env->missile && sh->owner == -1 && sh->homing != -2) {
        fprintf(stderr, "mhit %.3f ground %.0f %.0f %.0f\n", static_cast<double>(s->now) / 1000.0,
                static_cast<double>(at[0]), static_cast<double>(at[1]), static_cast<double>(at[2]));
    }
    sh->pos[1] = -1.0f;
}

// Flies one shot through the flight's n sub-steps of T ticks in all: how it ended, or SHOT_FLYING.
static int shot_fly(msim_state *s, msim_shot *sh, int64_t total, int64_t n, const flight_env *env)
{
    int end = SHOT_FLYING, unit_hit = -2;
    for (int64_t k = 1; k <= n && end == SHOT_FLYING; k++) {
        const float t = static_cast<float>(total * k / n - total * (k - 1) / n);
        sh->age += t;
        sh->life -= t;
        if (sh->proximity) {
            end = shot_proximity(s, sh, env, &unit_hit);
            if (end != SHOT_FLYING) {
                break;
            }
        }
        end = shot_move(s, sh, t, env, &unit_hit);
        if (end != SHOT_FLYING) {
            break;
        }
        shot_steer(s, sh, t);
        if (env->shot && sh->owner == -1) {
            fprintf(stderr, "shot %u w %d t %.3f age %.0f homing %d p %.0f %.0f %.0f v %.2f %.2f %.2f\n", sh->seq,
                    sh->kind, static_cast<double>(s->now) / 1000.0, static_cast<double>(sh->age), sh->homing,
                    static_cast<double>(sh->pos[0]), static_cast<double>(sh->pos[1]),
                    static_cast<double>(sh->pos[2]), static_cast<double>(sh->vel[0]),
                    static_cast<double>(sh->vel[1]), static_cast<double>(sh->vel[2]));
        }
        shot_ground(s, sh, env);
        // A life that is no number ends the shot too.
        if (!(sh->life > 0.0f) || sh->pos[1] < 0.0f) {
            end = SHOT_MISS;
        }
    }
    if (end == SHOT_MISS) {
        s->misses++;
        if (env->bld && sh->owner == -1) {
            fprintf(stderr, "miss w %d at %.0f,%.0f,%.0f life %.1f\n", sh->kind, static_cast<double>(sh->pos[0]),
                    static_cast<double>(sh->pos[1]), static_cast<double>(sh->pos[2]), static_cast<double>(sh->life));
        }
    }
    if (end != SHOT_FLYING && env->cpa && sh->owner >= 0 && sh->cpa >= 0.0f) {
        fprintf(stderr, "cpa %.2f %d w %d hom %d hit %d d %.0f r %.0f u %.0f f %.0f\n",
                static_cast<double>(s->now) / 1000.0, sh->owner, sh->kind, sh->homing, unit_hit,
                static_cast<double>(sh->cpa), static_cast<double>(sh->cpa_at[0]), static_cast<double>(sh->cpa_at[1]),
                static_cast<double>(sh->cpa_at[2]));
    }
    return end;
}

void shot_flight(msim_state *s)
{
    int64_t total = static_cast<int64_t>(msim_fx_tick(s->now)) - s->shot_ticks;
    total = total > 0 ? total : 0;
    s->shot_ticks = static_cast<int32_t>(s->shot_ticks + total);
    if (!s->shots) {
        return;
    }
    flight_env env;
    flight_env_read(&env);
    // Every shot takes the same sub-steps: n equal whole-tick pieces of at most max_ticks.
    const int64_t n = total > 0 ? (total + env.max_ticks - 1) / env.max_ticks : 1;
    if (s->shot_count > MSIM_MAX_SHOTS) {
        s->shot_count = MSIM_MAX_SHOTS;
    }
    int i = 0;
    while (i < s->shot_count) {
        if (shot_fly(s, &s->shots[i], total, n, &env) != SHOT_FLYING) {
            // The last live shot fills the gap and is flown next.
            s->shots[i] = s->shots[--s->shot_count];
            continue;
        }
        i++;
    }
}

// ---------------------------------------------------------------------------
// Weapons step: the order of its stages, lock-on, the player's aim and fire, the AI units' targeting and fire

static const float WEAPON_DEG2RAD = 3.1415927f / 180.0f;
static const float LOCK_TICKS = 364.0f;    // a lock attempt: 2 s inside the window, dropped after 2 s outside
static const float LOCK_WINDOW_DEG = 16.0f; // half-width of the lock window in yaw and in pitch
static const float PLAYER_EYE_Y = 665.0f;   // the player's eye over its height without the host's eye point
static const int SOUND_LOCK_WARNING = 111;

int ms_roll(void *generator, int n)
{
    if (n == 0 || !generator) {
        return 0;
    }
    return sim_rand(static_cast<uint32_t *>(generator)) % n;
}

// The weapon row of slot `slot` of a record, -1 for a slot it does not have.
static int slot_row(const combat_unit *u, int slot)
{
    const int n = u->weapon_count < COMBAT_MAX_WEAPONS ? u->weapon_count : COMBAT_MAX_WEAPONS;
    return slot >= 0 && slot < n ? u->weapons[slot].kind : -1;
}

// The direction of a yaw and a pitch in degrees: (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
static void aim_direction(float yaw, float pitch, float out[3])
{
    float sy, cy, sp, cp;
    sim_sincosf(yaw * WEAPON_DEG2RAD, &sy, &cy);
    sim_sincosf(pitch * WEAPON_DEG2RAD, &sp, &cp);
    out[0] = sy * cp;
    out[1] = sp;
    out[2] = cy * cp;
}

static void along(const float from[3], const float dir[3], float length, float out[3])
{
    for (int a = 0; a < 3; a++) {
        out[a] = from[a] + dir[a] * length;
    }
}

// A target marked for guided weapons locks at once.
static uint32_t lock_marked(uint32_t bits, float *timer)
{
    *timer = 0.0f;
    return bits | MSIM_LOCK_WINDOW | MSIM_LOCK_LOCKED | MSIM_LOCK_LOCKING;
}

// One step of a guided weapon's lock attempt, the target inside the window
// or not: a lock after 364 ticks inside, the attempt dropped once the timer
// has run back to 364 outside.
static uint32_t lock_track(uint32_t bits, float *timer, bool inside, float e)
{
    if (inside) {
        bits |= MSIM_LOCK_WINDOW;
        if (!(bits & MSIM_LOCK_LOCKING)) {
            *timer = LOCK_TICKS;
            return bits | MSIM_LOCK_LOCKING;
        }
        if (*timer < 1.0f) {
            *timer = 0.0f;
            return bits | MSIM_LOCK_LOCKED;
        }
        *timer = *timer - e;
        return bits;
    }
    bits &= ~static_cast<uint32_t>(MSIM_LOCK_WINDOW | MSIM_LOCK_LOCKED);
    if (bits & MSIM_LOCK_LOCKING) {
        *timer = *timer + e;
        if (*timer >= LOCK_TICKS) {
            bits &= ~static_cast<uint32_t>(MSIM_LOCK_WINDOW | MSIM_LOCK_LOCKED | MSIM_LOCK_LOCKING);
        }
    }
    return bits;
}

// The lock window of row w: the target d away inside (min range, range] (or
// below range when `below`), and its bearing and elevation from (dx, dy, dz)
// within 16 degrees of the aim yaw and pitch.
static bool lock_inside(int w, float dx, float dy, float dz, bool below, float yaw, float pitch)
{
    const sim_weapon *row = weapon_row(w);
    if (!row) {
        return false;
    }
    const float d = sqrtf((dx * dx + dy * dy) + dz * dz);
    const float range = static_cast<float>(row->range);
    if (!(d > static_cast<float>(row->min_range)) || !(below ? d < range : d <= range)) {
        return false;
    }
    const float off = sim_wrap180(sim_atan2f(dx, dz) * AIM_RAD2DEG - yaw);
    const float up = sim_atan2f(dy, sqrtf(dx * dx + dz * dz)) * AIM_RAD2DEG;
    return fabsf(off) < LOCK_WINDOW_DEG && fabsf(up - pitch) < LOCK_WINDOW_DEG;
}

// Stage 9, first half: the player's lock-on to player_selected for the selected weapon.
static void player_lock_on(msim_state *s, float e)
{
    uint32_t bits = s->player_lock & ~static_cast<uint32_t>(MSIM_LOCK_LOCKED);
    const int w = slot_row(&s->player_unit, s->player_weapon);
    const int t = s->player_selected;
    if (vkr_drix_lock(s, w, t)) {
        bits = lock_marked(bits, &s->player_lock_timer);
    } else if (!msim_weapon_guided(w) || (t >= -999 && t <= -1)) {
        bits = 0;
    } else {
        const float py = s->player_unit.jet_y;
        float point[3];
        bool live = false;
        if (t <= -1000) {
            const int b = homing_building(s, t);
            if (b < 0 || !thing_point(s, b, point)) {
                s->player_lock = 0;
                return;
            }
            live = true;
        } else if (unit_living(s, t)) {
            point[0] = actor_x(s, t);
            point[1] = 0.5f * unit_top(s, t) + s->units[t].jet_y;
            point[2] = actor_z(s, t);
            live = true;
        }
        const bool inside = live && lock_inside(w, point[0] - s->player[0], point[1] - (PLAYER_EYE_Y + py),
                                                point[2] - s->player[2], t >= 0, s->torso_yaw, s->torso_pitch);
        bits = lock_track(bits, &s->player_lock_timer, inside, e);
    }
    s->player_lock = bits;
}

// KZ7_MUZZLE_TRACE: where each of the player's shots leaves, in the player's frame.
static void muzzle_trace(const msim_state *s, int row, int loc, int slot, const float origin[3], bool mount,
                         const float eye[3], const float aim[3])
{
    if (!getenv("KZ7_MUZZLE_TRACE")) {
        return;
    }
    const float off[3] = {origin[0] - s->player[0], origin[1] - s->player_unit.jet_y, origin[2] - s->player[2]};
    float f[3];
    player_frame(s, off, f);
    fprintf(stderr, "muzzle w %d loc %d slot %d: right %.0f up %.0f fwd %.0f (%s) eye %.0f %.0f %.0f to %.0f %.0f %.0f\n",
            row, loc, slot, static_cast<double>(f[0]), static_cast<double>(f[1]), static_cast<double>(f[2]),
            mount ? "mount" : "body", static_cast<double>(eye[0]), static_cast<double>(eye[1]),
            static_cast<double>(eye[2]), static_cast<double>(aim[0]), static_cast<double>(aim[1]),
            static_cast<double>(aim[2]));
}

// Where a projectile released from location index `loc` leaves the player:
// the mount on the host's posed model, else on the player's model, else the
// eye. The model the muzzle flash follows (null for the eye) goes to *model.
static bool player_muzzle(const msim_state *s, int slot, const float eye[3], float origin[3],
                          const mech3d_repr **model)
{
    const float base[3] = {s->player[0], s->player_unit.jet_y, s->player[2]};
    const mech3d_repr *player = s->player_repr_loaded ? s->player_repr : nullptr;
    if (s->host_repr_set && s->host_repr &&
        mech3d_mount_world(s->host_repr, slot, base, s->player_facing, origin) == 0) {
        *model = (s->host_repr->mount_posed & (1u << slot)) ? s->host_repr : player;
        return true;
    }
    if (player && mech3d_mount_world(player, slot, base, s->player_facing, origin) == 0) {
        *model = player;
        return true;
    }
    memcpy(origin, eye, 3 * sizeof(float));
    *model = nullptr;
    return false;
}

// Stage 9, second half (the player alive): the aim point, the trigger and
// the shots of every projectile the player's weapons released.
static void player_fire(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    int target = -1;
    if (unit_living(s, s->player_target)) {
        target = s->player_target;
    } else if (s->player_target < 0 && s->aim_mode == 0) {
        float d;
        target = msim_nearest_enemy(s, &d);
    }
    // KZ7_AIM_BODY: the aim ray starts at the body's eye height even when the host gives its eye point.
    float eye[3] = {s->player[0], p->jet_y + PLAYER_EYE_Y, s->player[2]};
    if (s->player_eye_set && !getenv("KZ7_AIM_BODY")) {
        memcpy(eye, s->player_eye, sizeof eye);
    }
    float dir[3];
    aim_direction(s->torso_yaw, s->torso_pitch, dir);
    float aim[3] = {0.0f, 0.0f, 0.0f};
    if (s->aim_mode) {
        float met;
        const int hit = aim_ray(s, -1, eye, dir, &met);
        s->player_aim_range = aim_range_step(s, &s->player_aim, hit, met);
        along(eye, dir, s->player_aim_range, aim);
    } else if (target >= 0) {
        aim[0] = actor_x(s, target);
        aim[1] = s->units[target].jet_y + 0.55f * unit_top(s, target);
        aim[2] = actor_z(s, target);
    }
    const float range = target >= 0 ? player_dist2d(s, actor_x(s, target), actor_z(s, target)) : 0.0f;

    p->target = (s->player_lock & MSIM_LOCK_LOCKED) ? s->player_selected : -2;
    if (s->fire_held) {
        combat_trigger_mask(p, range, s->trigger_mask ? s->trigger_mask : 0xFFFFFFFFu);
    }
    if (target < 0 && s->aim_mode == 0) {
        // Nothing to aim at: what the weapons released is spent without a shot.
        while (combat_next_projectile(p) >= 0) {
        }
        return;
    }
    int row, first = 0, loc = 0, homing = -2;
    while ((row = combat_next_projectile_h(p, &first, &loc, &homing)) >= 0) {
        const int slot = mech3d_mount_slot(loc);
        float origin[3];
        const mech3d_repr *model = nullptr;
        const bool mount = player_muzzle(s, slot, eye, origin, &model);
        muzzle_trace(s, row, loc, slot, origin, mount, eye, aim);
        const int i = spawn_shot_h(s, row, -1, origin, aim, homing);
        if (i >= 0) {
            s->shots[i].life = s->shots[i].life - combat_last_age;
            s->shots[i].burst_start = first;
        }
        if (s->shots && s->shot_count > 0 && s->shots[s->shot_count - 1].owner == -1) {
            msim_shot *last = &s->shots[s->shot_count - 1];
            memcpy(last->aim_eye, eye, sizeof eye);
            memcpy(last->aim_dir, dir, sizeof dir);
        }
        s->shot_mount = loc;
        msim_hook_shot(s, row, -1, first, origin[0], origin[2]);
        if (first && s->outcome == MSIM_RUNNING) {
            muzzle(s, row, origin, model, slot, s->player_facing);
        }
    }
}

// The building a unit's task handle names (kind 4), -1 for any other handle.
static int task_building(const msim_state *s, int32_t handle)
{
    const uint32_t h = static_cast<uint32_t>(handle);
    const int b = static_cast<int>(h & 0xFFFFu);
    return (h >> 16) == 4 && b < s->building_count ? b : -1;
}

// What unit k fights this step, from pick_enemy: its index (-1 the player, a
// unit, -3 the unit's task, another negative value a place), its point at
// ground height and the height at which it is aimed at.
struct ai_enemy {
    int index;
    float x, y, z; // y: the enemy's height (jet_y), or the place's
    float aim_y;
};

// Stage 8, lock-on of unit k's selected weapon (AI records only).
static void ai_lock_on(msim_state *s, int k, ai_mech *ai, const ai_enemy &en, float e)
{
    const combat_unit *u = &s->units[k];
    const int w = slot_row(u, u->ai_weapon);
    uint32_t bits = static_cast<uint32_t>(ai->lock_bits) & ~static_cast<uint32_t>(MSIM_LOCK_LOCKED);
    float point[3] = {en.x, en.y, en.z};
    if (en.index == -3) {
        const int b = task_building(s, ai->task);
        if (b < 0 || !thing_point(s, b, point)) {
            ai->lock_bits = 0; // a nav point or a building gone: nothing can mark a place
            return;
        }
    } else if (en.index >= -1) {
        point[1] = unit_centre_y(s, en.index);
    }
    if (vkr_drix_lock(s, w, en.index)) {
        bits = lock_marked(bits, &ai->lock_timer);
    } else if (!msim_weapon_guided(w)) {
        bits = 0;
    } else {
        const float cx = actor_x(s, k), cz = actor_z(s, k), cy = unit_centre_y(s, k);
        const bool inside = lock_inside(w, point[0] - cx, point[1] - cy, point[2] - cz, false,
                                        s->mechs[k].repr.heading + ai->torso_yaw, ai->torso_pitch);
        bits = lock_track(bits, &ai->lock_timer, inside, e);
    }
    ai->lock_bits = static_cast<int32_t>(bits);
}

// The line of fire from a to b: -1 blocked by the world, 1 clear or meeting
// `enemy` first (-1 the player, -2 no unit wanted), 0 meeting another unit.
static int fire_line(msim_state *s, int shooter, const float a[3], const float b[3], int enemy)
{
    if (los_blocked(s, a, b)) {
        return -1;
    }
    const float move[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float f = 1.0f;
    int met = -2, group = 0;
    shot_units(s, shooter, a, move, &f, &met, &group);
    return met == -2 || met == enemy ? 1 : 0;
}

// Stage 8, the fire decision of unit k with an AI record whose rules did not
// fire this step: ai_fire for the trigger hold at the start of the next step.
static void ai_fire_decision(msim_state *s, int k, ai_mech *ai, const ai_enemy &en, const float eye[3],
                             float range)
{
    combat_unit *u = &s->units[k];
    if (!ai->attack) {
        return;
    }
    if (en.index >= 0 && unit_exists(s, en.index) &&
        (unit_asleep(s, en.index) || (s->power_up_at && s->power_up_at[en.index] > static_cast<float>(s->now)))) {
        ai->attack = 0; // a held or powering-up target is left alone
        return;
    }
    u->target = -2;
    if (ai->lock_bits & MSIM_LOCK_LOCKED) {
        const int b = en.index == -3 ? task_building(s, ai->task) : -1;
        u->target = en.index >= -1 ? en.index : (b >= 0 ? -1000 - b : -2);
    }
    const int slot = combat_ai_select(u, range, ms_roll, &s->rng);
    if (slot < 0) {
        u->ai_fire = 0;
        return;
    }
    if (en.index == -1 && msim_weapon_guided(u->weapons[slot].kind)) {
        msim_hook_sound(s, SOUND_LOCK_WARNING, nullptr);
    }
    const float to[3] = {en.x, en.aim_y, en.z};
    u->ai_fire = fire_line(s, k, eye, to, en.index) == 1 ? 1 : 0;
}

// Stage 8 without AI records: a unit fires only at the player, and only under
// a destroy order of its group's table against the player's group.
static void ai_fire_ordered(msim_state *s, int k, const ai_enemy &en, const float eye[3], float range)
{
    combat_unit *u = &s->units[k];
    const mtbl_node *node = current_node(s, s->mechs[k].table);
    if (en.index != -1 || !node || (node->kind != MTBL_DESTROY && node->kind != MTBL_DESTROY2) ||
        !is_user_star(node->target)) {
        return;
    }
    const float to[3] = {en.x, en.aim_y, en.z};
    if (fire_line(s, k, eye, to, -1) != 1) {
        return;
    }
    u->target = -2;
    const int slot = combat_ai_fire(u, range, ms_roll, &s->rng);
    if (slot >= 0 && msim_weapon_guided(u->weapons[slot].kind)) {
        msim_hook_sound(s, SOUND_LOCK_WARNING, nullptr);
    }
}

// The heading of a posed eye: where its forward axis points, degrees.
static float eye_heading(const mech3d_repr *m)
{
    return sim_atan2f(m->eye_matrix[2], m->eye_matrix[8]) * AIM_RAD2DEG;
}

// Stage 8, the point unit k's shots are aimed at. Without an AI record the
// unit turns toward the enemy within its turn limit; with one it aims where
// its torso points, at the range its convergence servo gives when aim
// records exist.
static void ai_aim_point(msim_state *s, int k, const ai_mech *ai, const ai_enemy &en, const float eye[3],
                         float range, float out[3])
{
    const world3d_actor *a = &s->mechs[k];
    const float heading = a->repr.heading;
    const float dh = en.aim_y - eye[1];
    const float straight = sqrtf(range * range + dh * dh);
    float dir[3];
    if (!ai) {
        float off = sim_wrap180(sim_atan2f(en.x - eye[0], en.z - eye[2]) * AIM_RAD2DEG - heading);
        const float limit = s->turn_limit ? s->turn_limit[k] : 90.0f;
        if (limit < 360.0f) {
            off = off > limit ? limit : (off < -limit ? -limit : off);
        }
        aim_direction(heading + off, sim_atan2f(dh, range) * AIM_RAD2DEG, dir);
        along(eye, dir, straight, out);
        return;
    }
    float yaw = heading + ai->torso_yaw;
    if (!s->aims) {
        aim_direction(yaw, ai->torso_pitch, dir);
        along(eye, dir, straight, out);
        return;
    }
    float start[3];
    memcpy(start, eye, sizeof start);
    if (a->repr.eye_valid) {
        const float base[3] = {actor_x(s, k), s->units[k].jet_y, actor_z(s, k)};
        for (int i = 0; i < 3; i++) {
            start[i] = base[i] + (a->repr.eye_pos[i] - a->repr.posed_origin[i]);
        }
        yaw = eye_heading(&a->repr);
    }
    aim_direction(yaw, ai->torso_pitch, dir);
    float met;
    const int hit = aim_ray(s, k, start, dir, &met);
    const float conv = aim_range_step(s, &s->aims[k], hit, met);
    along(start, dir, conv, out);
    // KZ7_AI_AIM_TRACE: each unit's aim ray and convergence range, every step.
    if (getenv("KZ7_AI_AIM_TRACE")) {
        fprintf(stderr,
                "aiaim %.2f actor %d w %d hit %d dist %.0f range %d conv %.0f eye %.0f %.0f %.0f yaw %.2f body %.2f "
                "pitch %.2f\n",
                static_cast<double>(s->now) / 1000.0, k, slot_row(&s->units[k], s->units[k].ai_weapon), hit,
                static_cast<double>(met), sim_trunc_sat(range), static_cast<double>(conv),
                static_cast<double>(start[0]), static_cast<double>(start[1]), static_cast<double>(start[2]),
                static_cast<double>(yaw), static_cast<double>(heading), static_cast<double>(ai->torso_pitch));
    }
}

static int skill_or_1(int skill)
{
    return skill >= 1 && skill <= 4 ? skill : 1;
}

// A guided shot of `shooter` fired at unit j: j's AI may dodge or jump. The
// warning reads only a few fields of a perception record; it gets a whole
// one, cleared, so that nothing is read past what the caller holds.
static void ai_warn_missile(msim_state *s, int shooter, int j)
{
    const combat_unit *t = &s->units[j];
    const world3d_actor *a = &s->mechs[j];
    ai_perception p{};
    p.can_jump = t->jets > 0 && !t->gyro_lost && t->jet_fuel > 5.0f;
    p.heat = t->heat;
    p.skill = skill_or_1(a->skill4);
    const float bearing = sim_wrap180(
        sim_atan2f(actor_x(s, shooter) - actor_x(s, j), actor_z(s, shooter) - actor_z(s, j)) * AIM_RAD2DEG -
        a->repr.heading);
    msim_side_ctx ctx{s, j};
    ai_missile_warning_vkr(&s->ai_mechs[j], &p, skill_or_1(s->mechs[shooter].skill4), bearing, side_free, &ctx);
}

// Stage 8, the shots of every projectile unit k's weapons released.
static void ai_shots(msim_state *s, int k, const float eye[3], const float aim[3])
{
    combat_unit *u = &s->units[k];
    world3d_actor *a = &s->mechs[k];
    const bool warn = s->ai_mechs && s->ai_ready;
    int row, first = 0, loc = 0, homing = -2;
    while ((row = combat_next_projectile_h(u, &first, &loc, &homing)) >= 0) {
        const int slot = mech3d_mount_slot(loc);
        const float base[3] = {actor_x(s, k), u->jet_y, actor_z(s, k)};
        float origin[3];
        const bool mount = mech3d_mount_world(&a->repr, slot, base, a->repr.heading, origin) == 0;
        if (!mount) {
            memcpy(origin, eye, sizeof origin);
        }
        const int i = spawn_shot_h(s, row, k, origin, aim, homing);
        if (i >= 0) {
            s->shots[i].life = s->shots[i].life - combat_last_age;
            s->shots[i].burst_start = first;
        }
        if (warn && unit_living(s, homing) && (msim_weapon_guided(row) || row == 21)) {
            ai_warn_missile(s, k, homing);
        }
        s->shot_mount = loc;
        msim_hook_shot(s, row, k, first, origin[0], origin[2]);
        if (first) {
            muzzle(s, row, origin, mount ? &a->repr : nullptr, slot, a->repr.heading);
        }
    }
}

// Stage 8 for unit k: its enemy, lock-on, fire decision, aim and shots.
static void ai_unit_fire(msim_state *s, int k, float e)
{
    ai_mech *ai = s->ai_mechs && s->ai_ready ? &s->ai_mechs[k] : nullptr;
    if (ai && ai->rule_fired == 0 && s->units) {
        s->units[k].ai_fire = 0;
    }
    if (!unit_living(s, k) || !unit_has_model(s, k)) {
        return;
    }
    ai_enemy en;
    float heading, top;
    if (!pick_enemy(s, k, &en.x, &en.z, &en.y, &heading, &top, &en.index)) {
        return; // released projectiles wait in the queue for an enemy
    }
    en.aim_y = en.index == -1 ? s->player_unit.jet_y + 522.5f : en.y + 0.55f * top;
    const float eye[3] = {actor_x(s, k), s->units[k].jet_y + 0.7f * unit_top(s, k), actor_z(s, k)};
    const float dx = en.x - eye[0], dz = en.z - eye[2];
    const float range = sqrtf(dx * dx + dz * dz);
    if (ai) {
        ai_lock_on(s, k, ai, en, e);
        if (ai->rule_fired == 0) {
            ai_fire_decision(s, k, ai, en, eye, range);
        }
    } else {
        ai_fire_ordered(s, k, en, eye, range);
    }
    float aim[3];
    ai_aim_point(s, k, ai, en, eye, range, aim);
    ai_shots(s, k, eye, aim);
}

// Stage 1: the player's models follow the player, posed at rest.
static void pose_player_models(msim_state *s)
{
    mech3d_repr *models[2] = {s->player_repr_loaded ? s->player_repr : nullptr,
                              s->cockpit_repr_loaded ? s->cockpit_repr : nullptr};
    for (mech3d_repr *m : models) {
        if (!m) {
            continue;
        }
        m->origin[0] = sim_trunc_sat(s->player[0]);
        m->origin[1] = sim_trunc_sat(s->player_unit.jet_y);
        m->origin[2] = sim_trunc_sat(s->player[2]);
        m->heading = s->player_facing;
        m->twist = s->torso_twist;
        mech3d_pose(m, nullptr, 0.0f);
    }
}

// Stages 2 and 3: nothing fires while a power-up runs; damage counts once the
// player's has ended.
static void power_up_holds(msim_state *s)
{
    // KZ7_NO_STARTUP: no start-up phase (weapons free and damage on from the start).
    if (static_cast<float>(s->now) < s->startup_end && !getenv("KZ7_NO_STARTUP")) {
        s->player_unit.hold_fire = 1;
    } else {
        s->player_unit.hold_fire = 0;
        if (!s->player_unit.shutdown) {
            combat_damage_live = 1;
        }
    }
    for (int k = 0; s->units && k < s->unit_count; k++) {
        if (s->power_up_at && s->power_up_at[k] > static_cast<float>(s->now)) {
            s->units[k].hold_fire = 1;
        } else {
            s->units[k].hold_fire = s->asleep && s->asleep[k] != 0 ? 1 : 0;
        }
    }
}

static bool unit_set_up(const msim_state *s, int k)
{
    return s->units && s->unit_valid && s->unit_valid[k];
}

// Stage 4: every record's tick between its anti-missile scan and bursts; the
// AI trigger is held or released first.
static void rules_ticks(msim_state *s, float seconds)
{
    vkr_ams_scan(s, -1);
    combat_tick(&s->player_unit, seconds);
    vkr_ams_bursts(s, -1);
    for (int k = 0; k < s->unit_count; k++) {
        if (!unit_set_up(s, k)) {
            continue;
        }
        if (s->ai_mechs && s->ai_ready) {
            combat_ai_trigger(&s->units[k]);
        }
        vkr_ams_scan(s, k);
        combat_tick(&s->units[k], seconds);
        vkr_ams_bursts(s, k);
    }
}

// Stage 6: an ammunition explosion flashes at the location's part.
static void ammo_flashes(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    if (p->ammo_blown_loc != 0) {
        const int loc = p->ammo_blown_loc;
        p->ammo_blown_loc = 0;
        const float base[3] = {s->player[0], p->jet_y, s->player[2]};
        float at[3];
        if (s->player_repr_loaded && s->player_repr &&
            mech3d_group_point(s->player_repr, loc, base, s->player_facing, at) == 0) {
            effect(s, 7, at, 0);
        }
    }
    for (int k = 0; s->units && k < s->unit_count; k++) {
        combat_unit *u = &s->units[k];
        if (u->ammo_blown_loc == 0) {
            continue;
        }
        const int loc = u->ammo_blown_loc;
        u->ammo_blown_loc = 0;
        if (!unit_ruled(s, k)) {
            continue;
        }
        const float base[3] = {actor_x(s, k), u->jet_y, actor_z(s, k)};
        float at[3];
        if (mech3d_group_point(msim_unit_hull(s, k), loc, base, s->mechs[k].repr.heading, at) == 0) {
            effect(s, 7, at, 0);
        }
    }
}

// Stage 7: a reactor that restarted after a shutdown powers up again for 6 to 8 s.
static void restart_start_ups(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    if (p->restart_event) {
        const int ticks = sim_rand(&s->rng) % 364 + 1092;
        p->shutdown_timer = -static_cast<float>(ticks);
        s->startup_end = static_cast<float>(s->now) + msim_ticks_to_ms(static_cast<float>(ticks));
    }
    for (int k = 0; s->power_up_at && k < s->unit_count; k++) {
        if (!unit_set_up(s, k) || !s->units[k].restart_event) {
            continue;
        }
        const int ticks = sim_rand(&s->rng) % 364 + 1092;
        s->power_up_at[k] = static_cast<float>(s->now) + msim_ticks_to_ms(static_cast<float>(ticks));
        unit_startup_sound(s, k);
    }
}

void combat_step(msim_state *s, float seconds)
{
    const float e = msim_sec_to_ticks(seconds);
    pose_player_models(s);     // 1
    power_up_holds(s);         // 2, 3
    rules_ticks(s, seconds);   // 4
    vkr_area_damage(s, e);     // 5
    ammo_flashes(s);           // 6
    restart_start_ups(s);      // 7
    for (int k = 0; s->mechs && s->units && k < s->unit_count; k++) {
        ai_unit_fire(s, k, e); // 8
    }
    player_lock_on(s, e); // 9
    if (!s->player_unit.dead) {
        player_fire(s);
    }
    shot_flight(s); // 10
}

// ---------------------------------------------------------------------------
// Anti-missile, area damage, debris, wrecks, blown-off parts, self-destruction, jet flames

static const int32_t CHUNK_TICKS = 1810;  // an explosion chunk's life, and a wreck's burning time
static const int32_t PART_TICKS = 3620;   // a blown-off part's life
static const int32_t CHUNKS_LIVE = 32;    // explosion chunks alive at once at most
static const int32_t AMS_NEAR = 2501;     // a missile first seen nearer is too close to intercept
static const int32_t AMS_REACH = 2500;    // an intercepted missile is struck within this distance
static const int32_t AMS_FAR = 50001;     // missiles from this far on are no threat
static const float DEBRIS_G = 0.0296f;    // cm per tick squared
static const int SOUND_WRECK_APART = 181;

// A side for the anti-missile: the actor's alliance, 0 for the player; -1
// for an index that names no unit.
static int ams_side(const msim_state *s, int unit)
{
    if (unit == -1) {
        return 0;
    }
    return unit_exists(s, unit) ? s->mechs[unit].alliance : -1;
}

int ams_threat(const msim_state *s, int unit, const float centre[3], const msim_shot *shot, int *distance)
{
    const int cls = combat_weapon_kind(shot->kind);
    if (!(cls == 3 || cls == 4 || cls == 9 || cls == 10 || cls == 12) || !(shot->life > 0.0f) ||
        shot->pos[1] < 0.0f || shot->owner == unit) {
        return 0;
    }
    const int owner_side = ams_side(s, shot->owner);
    if (owner_side < 0 || owner_side == ams_side(s, unit)) {
        return 0;
    }
    float d[3];
    for (int a = 0; a < 3; a++) {
        d[a] = fabsf(shot->pos[a] - centre[a]);
    }
    std::sort(d, d + 3);
    const int32_t dist = sim_trunc_sat((4.0f * d[2] + d[1]) + d[0]) >> 2;
    if (distance) {
        *distance = dist;
    }
    if (dist >= AMS_FAR) {
        return 0;
    }
    float v[3];
    for (int a = 0; a < 3; a++) {
        v[a] = centre[a] - shot->pos[a];
    }
    return dot3(v, shot->vel) > 0.0f ? 2 : 1;
}

// The combat record of unit (-1 the player), null for an index that names no set-up unit.
static combat_unit *record_of(msim_state *s, int unit)
{
    if (unit == -1) {
        return &s->player_unit;
    }
    return unit_ruled(s, unit) ? &s->units[unit] : nullptr;
}

void vkr_ams_scan(msim_state *s, int unit)
{
    combat_unit *u = record_of(s, unit);
    if (!u || u->dead || u->shutdown || u->hold_fire || !s->shots) {
        return;
    }
    float c[3];
    unit_centre(s, unit, c);
    const int n = u->weapon_count < COMBAT_MAX_WEAPONS ? u->weapon_count : COMBAT_MAX_WEAPONS;
    for (int i = 0; i < n; i++) {
        combat_weapon *w = &u->weapons[i];
        if (!combat_weapon_is_ams(w->kind) || w->state != COMBAT_READY) {
            continue;
        }
        for (int j = 0; j < s->shot_count && j < MSIM_MAX_SHOTS; j++) {
            int d;
            if (ams_threat(s, unit, c, &s->shots[j], &d) == 2) {
                w->state = COMBAT_FIRING;
                w->timer = w->timer_prev = 0.0f;
                w->target = -2;
                w->shots = weapon_row(w->kind)->rounds;
                break;
            }
        }
    }
}

// One anti-missile burst of unit (-1 the player) centred at c: every threat
// is decided once (a 76 % chance from 2501 cm on) and marked within reach.
static void ams_burst(msim_state *s, int unit, const float c[3])
{
    // KZ7_AMS_TRACE: a line for every missile an anti-missile burst intercepts.
    const bool trace = getenv("KZ7_AMS_TRACE") != nullptr;
    for (int j = 0; s->shots && j < s->shot_count && j < MSIM_MAX_SHOTS; j++) {
        msim_shot *sh = &s->shots[j];
        int d = 0;
        const int threat = ams_threat(s, unit, c, sh, &d);
        if (threat == 0) {
            continue;
        }
        if (sh->ams_range < 0) {
            if (d < AMS_NEAR) {
                sh->ams_range = 0;
            } else if (threat == 2) {
                sh->ams_range = sim_rand(&s->rng) % 100 < 76 ? AMS_REACH : 0;
            }
        } else if (sh->ams_range > 0 && d <= sh->ams_range && !sh->proximity) {
            sh->proximity = 1;
            if (trace) {
                fprintf(stderr, "ams %.2f unit %d intercepts shot %u (w %d owner %d homing %d) at %.0f cm\n",
                        static_cast<double>(s->now) / 1000.0, unit, sh->seq, sh->kind, sh->owner, sh->homing,
                        static_cast<double>(d));
            }
        }
    }
}

void vkr_ams_bursts(msim_state *s, int unit)
{
    combat_unit *u = record_of(s, unit);
    if (!u) {
        return;
    }
    const mech3d_repr *model = nullptr;
    float heading = s->player_facing;
    if (unit == -1) {
        model = s->player_repr_loaded && !s->cockpit_in_use ? s->player_repr : nullptr;
    } else {
        model = &s->mechs[unit].repr;
        heading = s->mechs[unit].repr.heading;
    }
    const int n = u->weapon_count < COMBAT_MAX_WEAPONS ? u->weapon_count : COMBAT_MAX_WEAPONS;
    for (int i = 0; i < n; i++) {
        combat_weapon *w = &u->weapons[i];
        if (!combat_weapon_is_ams(w->kind)) {
            continue;
        }
        while (w->ams_releases > 0) {
            w->ams_releases--;
            float c[3];
            unit_centre(s, unit, c);
            ams_burst(s, unit, c);
            s->shot_mount = w->location;
            msim_hook_shot(s, w->kind, unit, 1, c[0], c[2]);
            const int slot = mech3d_mount_slot(w->location);
            const float base[3] = {c[0], u->jet_y, c[2]};
            float at[3];
            if (model && mech3d_mount_world(model, slot, base, heading, at) == 0) {
                muzzle(s, w->kind, at, model, slot, heading);
            }
        }
    }
}

int msim_toggle_ams(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    const int n = p->weapon_count < COMBAT_MAX_WEAPONS ? p->weapon_count : COMBAT_MAX_WEAPONS;
    int result = 0;
    for (int i = 0; i < n; i++) {
        combat_weapon *w = &p->weapons[i];
        if (!combat_weapon_is_ams(w->kind)) {
            continue;
        }
        if (w->state == COMBAT_OFF) {
            w->state = COMBAT_READY;
            result = 1;
        } else if (w->state == COMBAT_READY) {
            w->state = COMBAT_OFF;
            result = 2;
        }
    }
    return result;
}

// One area's damage and heat to a body over `ticks`: a quarter to the head,
// the whole to each other location; twice as much to a wreck.
static void area_hit(msim_state *s, combat_unit *u, int type, float ticks)
{
    float dmg = static_cast<float>(fx_damage16(type)) * ticks / 65536.0f;
    if (u->dead && !u->intact) {
        dmg = dmg * 2.0f;
    }
    combat_damage_at(u, 0.25f * dmg, 1, &s->rng);
    for (int loc = 2; loc <= MSIM_LOCATIONS; loc++) {
        combat_damage_at(u, dmg, loc, &s->rng);
    }
    const float heat = static_cast<float>(fx_heat16(type)) * ticks / 65536.0f;
    if (heat > 0.0f && !u->heat_off && !u->dead) {
        u->heat_external = u->heat_external + heat;
    }
}

// The area's octagonal distance to a body centre c: ((4 max + min(a, b)) + min(c, max(a, b))) / 4.
static float area_distance(const msim_area *ar, const float c[3])
{
    const float a = fabsf(c[0] - ar->pos[0]), b = fabsf(c[1] - ar->pos[1]), z = fabsf(c[2] - ar->pos[2]);
    const float ab = std::max(a, b);
    return ((4.0f * std::max(ab, z) + std::min(a, b)) + std::min(z, ab)) * 0.25f;
}

// The radius an area is tested with now: types 22 and 35 grow with age.
static float area_radius(const msim_area *ar, int32_t t)
{
    const float age = static_cast<float>(static_cast<int64_t>(t) - ar->starts);
    if (ar->type == 22) {
        return age * 28.0f;
    }
    if (ar->type == 35) {
        return age * 24.0f;
    }
    return ar->radius;
}

void vkr_area_damage(msim_state *s, float ticks)
{
    if (!s->area) {
        return;
    }
    const int32_t t = msim_fx_tick(s->now);
    if (s->area_count > MSIM_MAX_AREAS) {
        s->area_count = MSIM_MAX_AREAS;
    }
    int i = 0;
    while (i < s->area_count) {
        msim_area *ar = &s->area[i];
        if (t >= ar->ends) {
            *ar = s->area[--s->area_count];
            continue;
        }
        if (ar->unit == -1 && !s->player_unit.dead) {
            ar->pos[0] = s->player[0];
            ar->pos[1] = s->player_unit.jet_y + s->player_centre_height;
            ar->pos[2] = s->player[2];
        } else if (ar->unit >= 0 && unit_exists(s, ar->unit) && s->units) {
            ar->pos[0] = actor_x(s, ar->unit);
            ar->pos[1] = s->units[ar->unit].jet_y + unit_centre_height(s, ar->unit);
            ar->pos[2] = actor_z(s, ar->unit);
        }
        const float r = area_radius(ar, t);
        if (s->area_hits_units || ar->type == 22 || ar->type == 35) {
            const float pc[3] = {s->player[0], s->player_unit.jet_y + s->player_centre_height, s->player[2]};
            if (area_distance(ar, pc) < s->player_radius + r) {
                area_hit(s, &s->player_unit, ar->type, ticks);
            }
            for (int k = 0; k < s->unit_count; k++) {
                if (!unit_ruled(s, k)) {
                    continue;
                }
                const float c[3] = {actor_x(s, k), s->units[k].jet_y + unit_centre_height(s, k), actor_z(s, k)};
                const float body = s->body_radius ? s->body_radius[k] : 450.0f;
                if (area_distance(ar, c) < body + r) {
                    area_hit(s, &s->units[k], ar->type, ticks);
                }
            }
        }
        i++;
    }
}

// The motion of a new piece, drawn as for explosion chunks: six normal
// variates of rng (180 draws) for the velocity and the spin; no rotation yet.
static void debris_throw(msim_state *s, msim_debris *d)
{
    d->vel[0] = 5.5f * sim_normal(&s->rng);
    d->vel[1] = 5.5f * (sim_normal(&s->rng) + 1.0f);
    d->vel[2] = 5.5f * sim_normal(&s->rng);
    for (int a = 0; a < 3; a++) {
        d->rot[a] = 0.0f;
    }
    for (int a = 0; a < 3; a++) {
        d->spin[a] = 0.5f * sim_normal(&s->rng);
    }
    d->moving = 1;
}

void spawn_debris(msim_state *s, const float pos[3])
{
    if (!s->debris) {
        return;
    }
    if (s->debris_count > MSIM_MAX_DEBRIS) {
        s->debris_count = MSIM_MAX_DEBRIS;
    }
    int chunks = 0;
    for (int i = 0; i < s->debris_count; i++) {
        chunks += s->debris[i].kind == 0 || s->debris[i].kind == 1;
    }
    if (chunks >= CHUNKS_LIVE) {
        return;
    }
    const int32_t t = msim_fx_tick(s->now);
    for (int j = chunks; j <= chunks + 3 && j < CHUNKS_LIVE && s->debris_count < MSIM_MAX_DEBRIS; j++) {
        msim_debris *d = &s->debris[s->debris_count++];
        d->kind = j & 1; // chunks alternate between the two looks
        memcpy(d->pos, pos, sizeof d->pos);
        debris_throw(s, d);
        d->expires = static_cast<int32_t>(static_cast<int64_t>(t) + CHUNK_TICKS);
    }
}

void debris_step(msim_state *s, float dt)
{
    if (!s->debris) {
        return;
    }
    const int32_t t = msim_fx_tick(s->now);
    if (s->debris_count > MSIM_MAX_DEBRIS) {
        s->debris_count = MSIM_MAX_DEBRIS;
    }
    int i = 0;
    while (i < s->debris_count) {
        msim_debris *d = &s->debris[i];
        if (t >= d->expires) {
            *d = s->debris[--s->debris_count];
            continue;
        }
        i++;
        if (!d->moving) {
            continue;
        }
        const float vy0 = d->vel[1];
        const float vy1 = vy0 - DEBRIS_G * dt;
        float y = (vy0 - 0.0148f * dt) * dt + d->pos[1];
        float vy = vy1;
        bool rest = false;
        if (vy1 < 1e-7f) {
            const float ground = msim_ground_n(s, d->pos[0], d->pos[2], d->pos[1], nullptr);
            if (y <= ground) {
                sim_rand(&s->rng);
                vy = -0.25f * vy1;
                if (s->rng & 0x10000u) {
                    d->vel[0] = d->vel[0] * -0.5f;
                    d->vel[2] = d->vel[2] * -0.5f;
                    vy = vy * 0.5f;
                }
                for (float &sp : d->spin) {
                    sp = sp * -0.5f;
                }
                y = ground;
                rest = vy1 > -0.5525f || vy0 > 1e-7f;
            }
        }
        d->pos[0] = d->pos[0] + d->vel[0] * dt;
        d->pos[2] = d->pos[2] + d->vel[2] * dt;
        for (int a = 0; a < 3; a++) {
            d->rot[a] = d->rot[a] + d->spin[a] * dt;
        }
        d->pos[1] = y;
        d->vel[1] = vy;
        if (rest) {
            d->moving = 0;
            for (int a = 0; a < 3; a++) {
                d->vel[a] = d->spin[a] = 0.0f;
            }
        }
    }
}

// A kind-2 piece of part `part` of the model of unit (-1 the player).
static void debris_part(msim_state *s, int unit, const mech3d_repr *model, int part)
{
    msim_debris *d = &s->debris[s->debris_count++];
    d->kind = 2;
    d->unit = unit;
    d->part = part;
    for (int a = 0; a < 3; a++) {
        d->pos[a] = static_cast<float>(model->parts[part].pos[a]);
    }
    debris_throw(s, d);
    d->expires = static_cast<int32_t>(static_cast<int64_t>(msim_fx_tick(s->now)) + PART_TICKS);
}

// The model whose parts unit (-1 the player) throws off, null for none.
static const mech3d_repr *part_source(const msim_state *s, int unit)
{
    if (unit == -1) {
        return s->player_repr_loaded ? s->player_repr : nullptr;
    }
    return unit_exists(s, unit) ? &s->mechs[unit].repr : nullptr;
}

void blow_off(msim_state *s, int unit, int mask, int old_mask)
{
    const mech3d_repr *m = part_source(s, unit);
    for (int p = 0; m && s->debris && p < m->part_count && s->debris_count < MSIM_MAX_DEBRIS; p++) {
        if (m->parts[p].model.count >= 1 && mech3d_fly_loc(m, p, mask) && !mech3d_fly_loc(m, p, old_mask)) {
            debris_part(s, unit, m, p);
        }
    }
}

// A machine the wreck logic counts: a combat record that is dead but not merely out of the fight.
static bool is_wreck(const combat_unit *u)
{
    return u->dead && !u->intact;
}

// One burning wreck at `at` with its timer: the first call (timer 0) starts
// the fire; later ones throw secondary explosions, one chance per 30 Hz frame
// of the step, until the timer's tick.
static void wreck_burn(msim_state *s, int32_t *timer, const float at[3], bool player, int32_t dt_ms)
{
    if (*timer == 0) {
        if (player) {
            msim_hook_player_down(s);
        }
        effect(s, 13, at, 0);
        *timer = static_cast<int32_t>(static_cast<int64_t>(msim_fx_tick(s->now)) + CHUNK_TICKS);
        return;
    }
    const int64_t f = s->now;
    for (int64_t k = (f - dt_ms) * 30 / 1000 + 1; k <= f * 30 / 1000; k++) {
        if (!((k * 1000 / 30) * 182 / 1000 < *timer)) {
            continue;
        }
        const float u = static_cast<float>(sim_rand(&s->rng)) / 32768.0f;
        if (sim_trunc_sat(100.0f * u) > 20) {
            continue;
        }
        const float x = at[0] + 512.0f * sim_normal(&s->rng);
        const float z = at[2] + 512.0f * sim_normal(&s->rng);
        const float w = static_cast<float>(sim_rand(&s->rng)) / 32768.0f;
        const float p[3] = {x, at[1], z};
        if (sim_trunc_sat(100.0f * w) > 59) {
            spawn_debris(s, p);
        } else {
            effect(s, 3, p, 1);
        }
    }
}

void wrecks(msim_state *s, int32_t dt_ms)
{
    if (!s->wreck_timer) {
        return;
    }
    for (int k = 0; k < s->unit_count; k++) {
        if (!unit_ruled(s, k) || !is_wreck(&s->units[k])) {
            continue;
        }
        const float at[3] = {actor_x(s, k), 0.5f * unit_top(s, k) + s->units[k].jet_y, actor_z(s, k)};
        wreck_burn(s, &s->wreck_timer[k], at, false, dt_ms);
    }
    if (is_wreck(&s->player_unit)) {
        const float at[3] = {s->player[0], s->player_unit.jet_y + 500.0f, s->player[2]};
        wreck_burn(s, &s->wreck_timer[s->unit_count], at, true, dt_ms);
    }
}

// Units whose gp_value (bit 2 aside) is 3 neither push wrecks nor are blown apart.
static bool wreck_fixed(const world3d_actor *a)
{
    return (a->gp_value & ~4) == 3;
}

// Blows the wreck of unit k apart: its parts not yet thrown off fly, with a sound and a log line.
static void blow_apart(msim_state *s, int k)
{
    s->blow_off_flags[k] = 1;
    const mech3d_repr *m = &s->mechs[k].repr;
    const int stored = s->blow_off_masks ? s->blow_off_masks[k + 1] : 0;
    for (int p = 0; s->debris && p < m->part_count && s->debris_count < MSIM_MAX_DEBRIS; p++) {
        if (!m->parts[p].hidden && m->parts[p].model.count >= 1 && !mech3d_fly_loc(m, p, stored) &&
            mech3d_fly_loc(m, p, 510)) {
            debris_part(s, k, m, p);
        }
    }
    const float at[3] = {actor_x(s, k), unit_centre_y(s, k), actor_z(s, k)};
    msim_hook_sound(s, SOUND_WRECK_APART, at);
    char line[128];
    snprintf(line, sizeof line, "%6.1fs the wreck of %.32s (%.16s) is blown apart",
             static_cast<double>(s->now) / 1000.0, s->mechs[k].text1, s->mechs[k].group);
    msim_log(s, line);
}

// A living body (-1 the player) pushing into the wrecks around it.
static void push_wrecks(msim_state *s, int pusher, float radius)
{
    float c[3];
    if (pusher == -1) {
        c[0] = s->player[0];
        c[2] = s->player[2];
    } else {
        c[0] = actor_x(s, pusher);
        c[2] = actor_z(s, pusher);
    }
    c[1] = unit_centre_y(s, pusher);
    for (int k = 0; k < s->unit_count; k++) {
        if (k == pusher || !unit_ruled(s, k) || !is_wreck(&s->units[k]) || s->blow_off_flags[k] ||
            wreck_fixed(&s->mechs[k])) {
            continue;
        }
        const float x = fabsf(actor_x(s, k) - c[0]), y = fabsf(unit_centre_y(s, k) - c[1]);
        const float z = fabsf(actor_z(s, k) - c[2]);
        const float big = std::max(std::max(x, y), z), small = std::min(std::min(x, y), z);
        const float d = (((((x + y) + z) - big) - small) + 4.0f * big + small) * 0.25f;
        const float body = s->body_radius ? s->body_radius[k] : 450.0f;
        if (d < body + radius) {
            blow_apart(s, k);
        }
    }
}

void scatter_wrecks(msim_state *s)
{
    if (!s->blow_off_flags) {
        return;
    }
    if (!s->player_unit.shutdown && !s->player_unit.dead) {
        push_wrecks(s, -1, s->player_radius);
    }
    for (int j = 0; j < s->unit_count; j++) {
        if (!unit_ruled(s, j) || s->units[j].dead || s->units[j].shutdown || wreck_fixed(&s->mechs[j]) ||
            (s->power_up_at && s->power_up_at[j] > static_cast<float>(s->now))) {
            continue;
        }
        push_wrecks(s, j, s->body_radius ? s->body_radius[j] : 450.0f);
    }
}

void self_destruct(msim_state *s, int unit)
{
    if (!unit_ruled(s, unit) || s->units[unit].dead) {
        return;
    }
    s->units[unit].dead = 1;
    const world3d_actor *a = &s->mechs[unit];
    if (a->unit_flags & 0x1400) {
        msim_career_add(&s->career, (a->gp_value == 1 ? 30 : 74) + 2 * career_side(a), 1);
    }
    if (a->table == 0) {
        msim_career_add(&s->career, 52, 1);
    }
    if (s->unit_msg_flags) {
        s->unit_msg_flags[unit] |= 0x04; // counted: the unit reports leave it
    }
    char line[128];
    snprintf(line, sizeof line, "%6.1fs %.32s (%.16s) self-destructs - DESTROYED",
             static_cast<double>(s->now) / 1000.0, a->text1, a->group);
    msim_log(s, line);
}

// One jet flame (type 25) at p, oriented by m.
static void jet_flame(msim_state *s, const float p[3], const float m[9])
{
    memcpy(s->effect_orient, m, sizeof s->effect_orient);
    s->effect_oriented = 1;
    fx_start(s, 25, p);
    s->effect_oriented = 0;
}

void msim_jet_flames(msim_state *s, float x, float y, float z, float heading)
{
    if (!s->hooks.on_effect) {
        return;
    }
    float sn, cs;
    sim_sincosf(heading * WEAPON_DEG2RAD, &sn, &cs);
    const float m[9] = {cs, 0.0f, sn, 0.0f, 1.0f, 0.0f, -sn, 0.0f, cs};
    const float left[3] = {x - 120.0f * cs, y + 50.0f, z + 120.0f * sn};
    const float right[3] = {x + 120.0f * cs, y + 50.0f, z - 120.0f * sn};
    jet_flame(s, left, m);
    jet_flame(s, right, m);
}

void msim_jet_flames_at(msim_state *s, const mech3d_repr *model, float x, float y, float z, float heading)
{
    if (!s->hooks.on_effect) {
        return;
    }
    bool placed = false;
    const float base[3] = {x, y, z};
    for (int slot = 6; model && slot <= 7; slot++) {
        float p[3], m[9];
        if (mech3d_mount_world(model, slot, base, heading, p) == 0) {
            mech3d_mount_rot(model, slot, heading, m);
            jet_flame(s, p, m);
            placed = true;
        }
    }
    if (!placed) {
        msim_jet_flames(s, x, y, z, heading);
    }
}

// ---------------------------------------------------------------------------
// Mission end: the outcome text, ending at once, the player's restart

const char *msim_outcome_text(const msim_state *s)
{
    switch (s->outcome) {
    case MSIM_SUCCESS:
        return "Mission successful";
    case MSIM_FAILURE:
        return "Mission failed";
    case MSIM_TIME_EXCEEDED:
        return "Mission time exceeded";
    default:
        return nullptr;
    }
}

void msim_end_now(msim_state *s)
{
    if (s->ending == 0) {
        s->ending = 1;
        s->end_player_dead = s->player_unit.dead;
    }
    s->over = 1;
    s->over_at = s->now;
}

int msim_player_restart(msim_state *s)
{
    combat_unit *p = &s->player_unit;
    if (!p->shutdown || p->dead || (p->shutdown_pending && !p->override)) {
        return 0;
    }
    p->shutdown = 0;
    s->startup_end = power_up_delay(&s->rng) + static_cast<float>(s->now);
    return 1;
}

// ---------------------------------------------------------------------------
// Results file

// Whole seconds of a time in ms, low 24 bits; -1 for a negative time.
static int32_t seconds24(int32_t ms)
{
    return ms < 0 ? -1 : (ms / 1000) & 0xffffff;
}

void msim_results_build(const msim_state *s, msim_results *out)
{
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->magic, "KZ7M", 4);
    const mtbl_logic *l = &s->logic;
    out->end_time = 0xffffff;
    out->end_flag = 0xff;
    if (l->count >= 1 && l->result[0] != 0 && l->result_time[0] >= 0) {
        out->end_time = static_cast<uint32_t>(seconds24(l->result_time[0]));
        out->end_flag = 0;
    }
    out->outcome = s->outcome;
    if (l->count < 1) {
        return;
    }
    const mtbl_table *table = &l->tables[0];
    int n = table->count < 0 ? 0 : (table->count > MTBL_MAX_NODES ? MTBL_MAX_NODES : table->count);
    for (int k = 0; k < n && out->count < MSIM_RESULT_ROWS; k++) {
        if (!l->shown[0][k]) {
            continue;
        }
        const mtbl_node *node = &table->nodes[k];
        msim_objective_row *row = &out->rows[out->count++];
        row->status = l->state[0][k] == MTBL_SUCCEEDED ? 1 : 0;
        row->type = node->objective_type;
        row->started = seconds24(l->started[0][k]);
        row->ended = seconds24(l->ended[0][k]);
        row->marked = node->required == 'M' ? 1 : 0;
        // At most 32 characters; a shorter text is followed by zeros.
        for (int i = 0; i < MSIM_RESULT_TEXT && node->text[i] != '\0'; i++) {
            row->text[i] = node->text[i];
        }
    }
}

void msim_results_encode(const msim_results *r, uint8_t out[MSIM_RESULTS_SIZE])
{
    std::memset(out, 0, MSIM_RESULTS_SIZE);
    std::memcpy(out, r->magic, 4);
    le_put_u32(out + 4, static_cast<uint32_t>(r->count));
    le_put_u32(out + 12, (r->end_time & 0xffffffu) | (static_cast<uint32_t>(r->end_flag) << 24));
    le_put_u32(out + 16, static_cast<uint32_t>(r->outcome));
    int n = r->count < 0 ? 0 : (r->count > MSIM_RESULT_ROWS ? MSIM_RESULT_ROWS : r->count);
    for (int i = 0; i < n; i++) {
        const msim_objective_row *row = &r->rows[i];
        uint8_t *p = out + MSIM_RESULTS_HEAD + MSIM_RESULT_ROW_SIZE * i;
        p[0] = row->status;
        le_put_u32(p + 4, static_cast<uint32_t>(row->type));
        le_put_u32(p + 8, static_cast<uint32_t>(row->started));
        le_put_u32(p + 12, static_cast<uint32_t>(row->ended));
        p[16] = row->marked;
        std::memcpy(p + 20, row->text, MSIM_RESULT_TEXT);
    }
}

int msim_write_results(const msim_state *s, const char *path)
{
    msim_results r;
    uint8_t bytes[MSIM_RESULTS_SIZE];
    msim_results_build(s, &r);
    msim_results_encode(&r, bytes);
    return kz7_write_file(path, bytes, sizeof bytes);
}

// ---------------------------------------------------------------------------
// Career file

static uint8_t pilot_status(const msim_state *s)
{
    const combat_unit *p = &s->player_unit;
    if (p->ejected == 1) {
        return 2;
    }
    if (p->ejected == 2 || p->dead) {
        return 4;
    }
    return 1;
}

int msim_write_career(const msim_state *s, const char *path)
{
    uint8_t bytes[MSIM_CAREER_SIZE];
    std::memcpy(bytes, s->career.bytes, sizeof bytes);
    bytes[MSIM_CAREER_STATUS] = pilot_status(s);
    return kz7_write_file(path, bytes, sizeof bytes);
}

// ---------------------------------------------------------------------------
// Mission set-up and teardown: planet, option files, units, AI, logic, nav points, the player's start

// The difficulty options without a KZ7DIF.CFG: unlimited ammunition, invulnerable,
// area hits on units, collision damage, heat tracking, difficulty, two unused.
static const uint8_t DIF_DEFAULTS[8] = {0, 0, 1, 1, 1, 1, 0, 0};

template <class T> static T *alloc_n(int n)
{
    return static_cast<T *>(calloc(static_cast<size_t>(n), sizeof(T)));
}

template <class T> static T *alloc_filled(int n, T value)
{
    T *a = alloc_n<T>(n);
    for (int i = 0; a && i < n; i++) {
        a[i] = value;
    }
    return a;
}

template <class T> static void release(T *&p)
{
    free(p);
    p = nullptr;
}

// Up to size - 1 characters of in, upper case and terminated.
static void upper_copy(char *out, size_t size, const char *in)
{
    size_t n = 0;
    for (; in && in[n] && n + 1 < size; n++) {
        out[n] = static_cast<char>(toupper(static_cast<unsigned char>(in[n])));
    }
    out[n] = '\0';
}

// A whole record of the archive, or false (missing or damaged alike).
static bool read_named(prj_archive *a, const char *tag, const char *name, prj_record *rec)
{
    return a && name && name[0] && prj_read_named(a, tag, name, rec) == PRJ_OK;
}

int msim_default_mech(prj_archive *archive, char chassis[17], char loadout[17])
{
    chassis[0] = loadout[0] = '\0';
    prj_record rec;
    if (!read_named(archive, "MTAB", "MECH", &rec)) {
        return -1;
    }
    const int bwd = prj_find_type(archive, "BWD");
    // Pairs of NUL-terminated strings: a loadout code, then a model name.
    const char *p = reinterpret_cast<const char *>(rec.data), *end = p + rec.size;
    int rc = -1;
    while (p < end && rc != 0) {
        const char *code = p, *code_end = static_cast<const char *>(memchr(code, 0, end - code));
        const char *model = code_end ? code_end + 1 : end;
        const char *model_end = model < end ? static_cast<const char *>(memchr(model, 0, end - model)) : nullptr;
        if (!model_end) {
            break;
        }
        p = model_end + 1;
        size_t nc = code_end - code, nm = model_end - model;
        if (nc == 0 || nc > 11 || nm == 0 || nm > 16 || prj_find_id(archive, bwd, model) < 0) {
            continue;
        }
        upper_copy(chassis, 17, model);
        char code_text[12];
        memcpy(code_text, code, nc);
        code_text[nc] = '\0';
        snprintf(loadout, 17, "%s00STD", code_text);
        upper_copy(loadout, 17, loadout);
        rc = 0;
    }
    prj_record_free(&rec);
    return rc;
}

// The chunks of a record (pointing into it): their count with *out a heap list
// the caller frees, or -1 with *out null when it is not a chunk file.
static int record_chunks(const prj_record *rec, bwd_chunk **out)
{
    *out = nullptr;
    int n = bwd_chunks(rec->data, rec->size, nullptr, 0);
    if (n <= 0) {
        return n;
    }
    *out = alloc_n<bwd_chunk>(n);
    if (!*out || bwd_chunks(rec->data, rec->size, *out, n) != n) {
        release(*out);
        return -1;
    }
    return n;
}

// Step 2: the planet from the mission's PLNT chunks (the last one wins).
static void setup_planet(msim_state *s, const bwd_mission *m)
{
    for (int f = 0; f < m->nfiles; f++) {
        const bwd_file *file = &m->files[f];
        for (int c = 0; c < file->nchunks; c++) {
            const bwd_chunk &ch = file->chunks[c];
            if (strcmp(ch.tag, "PLNT") != 0 || ch.len < 56) {
                continue;
            }
            const uint8_t *d = ch.data;
            s->gravity = static_cast<float>(le_i32(d)) / 65536.0f;
            s->temperature = le_i32(d + 28);
            s->jet_damping = static_cast<float>(le_i32(d + 32));
            s->airless = le_u32(d + 48) == 0 ? 1 : 0;
            s->fx_lights = ch.len < 60 || le_u32(d + 56) == 0 ? 1 : 0;
        }
    }
}

// Steps 3 and 4: the difficulty file's planet values, then the planet to the rules.
static void setup_planet_options(msim_state *s, const uint8_t *dif, size_t dif_size)
{
    if (dif && dif_size >= 23) {
        int32_t g = le_i32(dif + 15), t = le_i32(dif + 19);
        if (g != 0) {
            s->gravity = static_cast<float>(g) / 65536.0f;
        }
        if (t != 0) {
            s->temperature = t;
        }
    }
    if (!(s->gravity > 0.0f)) {
        s->gravity = 1.0f;
    }
    // KZ7_DEBUG_PLANET: the planet a mission runs on.
    if (getenv("KZ7_DEBUG_PLANET")) {
        fprintf(stderr, "planet %s: %.4f g, temp %d, jet damping %.0f\n", s->mission, s->gravity, s->temperature,
                s->jet_damping);
    }
    const combat_planet p = {s->gravity, s->temperature, s->jet_damping, s->airless};
    combat_set_planet(&p);
}

// Steps 5 to 7: walking speeds under gravity, the unit blocks and the start-up delays.
static int setup_unit_blocks(msim_state *s, int actor_count)
{
    const int n = s->unit_count > 0 ? s->unit_count : 1;
    for (int k = 0; k < actor_count; k++) {
        float &w = s->mechs[k].walk_speed;
        if (w > 0.0f) {
            w = msim_top_speed(sim_round_sat(w / 300.0f), s->gravity);
        }
    }
    s->units = alloc_n<combat_unit>(n);
    s->power_up_at = alloc_n<float>(n);
    s->unit_target = alloc_filled<int32_t>(n, -2);
    s->attacking = alloc_filled<int32_t>(n, -2);
    s->asleep = alloc_n<int32_t>(n);
    s->flank = static_cast<int32_t(*)[8]>(calloc(static_cast<size_t>(n), sizeof *s->flank));
    s->node_seen = alloc_filled<int32_t>(n, -2);
    for (int k = 0; k < actor_count; k++) {
        float delay = power_up_delay(&s->rng);
        if (s->power_up_at) {
            s->power_up_at[k] = delay;
        }
    }
    s->startup_end = power_up_delay(&s->rng);
    // KZ7_NO_STARTUP: damage counts from the start (no power-up phase).
    combat_damage_live = getenv("KZ7_NO_STARTUP") ? 1 : 0;
    s->unit_valid = alloc_n<int32_t>(n);
    return s->units && s->unit_valid ? 0 : -1;
}

// Step 8: every unit's rules record.
static void setup_units(msim_state *s, prj_archive *archive)
{
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        upper_copy(a->variant, sizeof a->variant, a->variant);
        combat_unit *u = &s->units[k];
        s->unit_valid[k] = combat_init(u, archive, a->variant) == 0 ? 1 : 0;
        u->heat_limit = 65.0f;
        u->jet_y = u->ground_y = static_cast<float>(a->repr.origin[1]);
        mech3d_hit_weights(&a->repr, u->hit_weight);
    }
}

// The player's unit record of a GPS chunk, when it names a chassis and a variant.
static bool player_gps(msim_state *s, const bwd_chunk &c, int *group)
{
    bwd_gps g;
    if (bwd_gps_decode(&c, &g) != 0 || !g.chassis_file[0] || !g.variant[0]) {
        return false;
    }
    if (c.len > 25) {
        s->player_group_value = le_u16(c.data + 24);
    }
    *group = g.file_index < 16 ? static_cast<int>(g.file_index) : 0;
    upper_copy(s->player_chassis, sizeof s->player_chassis, g.chassis_file);
    upper_copy(s->player_loadout, sizeof s->player_loadout, g.variant);
    return true;
}

// Step 9: who the player is, from the mission's own unit record or the group
// file USERSTAR.BWD. Returns the player's group number.
static int player_identity(msim_state *s, const bwd_mission *m)
{
    int group = 0;
    s->player_group_value = 6;
    for (int f = 0; f < m->nfiles; f++) {
        for (int c = 0; c < m->files[f].nchunks; c++) {
            const bwd_chunk &ch = m->files[f].chunks[c];
            bwd_gps g;
            if (bwd_gps_decode(&ch, &g) == 0 && g.player && player_gps(s, ch, &group)) {
                return group;
            }
        }
    }
    uint8_t *data = nullptr;
    size_t size = 0;
    if (dp_read_file("USERSTAR.BWD", &data, &size) != 0) {
        return group;
    }
    // The chunks from byte 12: a tag and a length counting the 8-byte head.
    for (size_t at = 12; at + 8 <= size;) {
        uint32_t len = le_u32(data + at + 4);
        if (len < 8 || len > size - at) {
            break;
        }
        bwd_chunk ch;
        memcpy(ch.tag, data + at, 4);
        ch.tag[4] = '\0';
        ch.data = data + at + 8;
        ch.len = len - 8;
        if (strcmp(ch.tag, "GPS") == 0) {
            player_gps(s, ch, &group);
            break;
        }
        at += len;
    }
    free(data);
    return group;
}

// Step 10: the player's rules record, falling back to the default unit's
// standard loadout. -1 when neither can be set up.
static int setup_player_record(msim_state *s, prj_archive *archive, const char *def_chassis, const char *def_loadout)
{
    // KZ7_DEBUG_LOADOUT: the loadouts the mission sets up.
    const bool debug = getenv("KZ7_DEBUG_LOADOUT") != nullptr;
    if (debug) {
        fprintf(stderr, "player loadout %s\n", s->player_loadout);
    }
    if (combat_init(&s->player_unit, archive, s->player_loadout) == 0) {
        return 0;
    }
    if (debug) {
        fprintf(stderr, "player loadout %s failed, falling back to %s of %s\n", s->player_loadout, def_loadout,
                def_chassis);
    }
    char failed[17];
    snprintf(failed, sizeof failed, "%s", s->player_loadout);
    snprintf(s->player_chassis, sizeof s->player_chassis, "%s", def_chassis);
    snprintf(s->player_loadout, sizeof s->player_loadout, "%s", def_loadout);
    if (combat_init(&s->player_unit, archive, s->player_loadout) == 0) {
        return 0;
    }
    fprintf(stderr, "msim: mission %s: the player's loadout %s cannot be set up, nor the default unit's %s\n",
            s->mission, failed[0] ? failed : "(none)", def_loadout[0] ? def_loadout : "(none)");
    return -1;
}

// Steps 11 and 12: the difficulty and sound options.
static void setup_options(msim_state *s, const uint8_t *dif, size_t dif_size)
{
    uint8_t o[8];
    memcpy(o, DIF_DEFAULTS, sizeof o);
    if (dif) {
        memcpy(o, dif, dif_size < sizeof o ? dif_size : sizeof o);
    }
    combat_unit *p = &s->player_unit;
    p->unlimited_ammo = o[0] != 0;
    p->invulnerable = o[1] != 0;
    p->heat_off = o[4] == 0;
    p->collision_off = o[3] == 0;
    for (int k = 0; k < s->unit_count; k++) {
        s->units[k].collision_off = o[3] == 0;
    }
    s->collision_damage = o[3] != 0;
    s->area_hits_units = o[2] != 0;
    s->difficulty = o[5];
    combat_set_player_difficulty(p, s->difficulty);
    combat_set_armor_mult(p, combat_armor_mult(1, 0, s->difficulty));
    for (int k = 0; k < s->unit_count; k++) {
        if (s->unit_valid[k]) {
            const world3d_actor *a = &s->mechs[k];
            combat_set_armor_mult(&s->units[k], combat_armor_mult(0, a->friendly ? 0 : a->alliance, s->difficulty));
        }
    }

    s->explosion_chunks = 1;
    uint8_t *snd = nullptr;
    size_t snd_size = 0;
    if (dp_read_file("KZ7SND.CFG", &snd, &snd_size) == 0) {
        if (snd_size >= 40) {
            s->explosion_chunks = le_i32(snd + 36) != 0;
        }
        free(snd);
    }
    if (getenv("KZ7_DEBUG_LOADOUT")) {
        fprintf(stderr,
                "KZ7DIF: unlimited ammo %d, invulnerable %d, collision damage %d, heat tracking %d, difficulty %d\n",
                o[0], o[1], o[3], o[4], o[5]);
    }
}

// Step 13: the player's model and the cockpit model sharing its skeleton.
static void setup_player_model(msim_state *s, prj_archive *archive, const char *def_chassis)
{
    s->player_unit.heat_limit = 65.0f;
    s->player_repr = alloc_n<mech3d_repr>(1);
    s->cockpit_repr = alloc_n<mech3d_repr>(1);
    if (!s->player_repr || !archive) {
        return;
    }
    const char *model = s->player_chassis;
    if (mech3d_load(archive, model, 0, s->player_repr) != 0) {
        model = def_chassis;
        if (!model[0] || mech3d_load(archive, model, 0, s->player_repr) != 0) {
            return;
        }
    }
    s->player_repr_loaded = 1;
    mech3d_hit_weights(s->player_repr, s->player_unit.hit_weight);
    if (s->cockpit_repr && mech3d_load(archive, model, 4, s->cockpit_repr) == 0 &&
        s->cockpit_repr->part_count >= 1) {
        s->cockpit_repr_loaded = 1;
        mech3d_use_skeleton(s->cockpit_repr, s->player_repr);
    } else if (s->cockpit_repr) {
        mech3d_free(s->cockpit_repr);
    }
}

// Steps 14 and 15: the mission's effect scene and pool (none when the scene
// does not load), and the radii of the projectile models of its effect records.
static void setup_effects(msim_state *s, prj_archive *archive)
{
    s->fx_data = alloc_n<fx_data>(1);
    s->fx_pool = alloc_n<fx_pool>(1);
    if (!s->fx_data || !s->fx_pool || fx_load_scene(archive, s->fx_data, s->mission) != 0) {
        release(s->fx_data);
        release(s->fx_pool);
    }
    s->effect_slot = -1;

    char names[FX_RECORDS][17];
    const int n = fx_pool_records(archive, s->mission, names, FX_RECORDS);
    for (int i = 0; i < n; i++) {
        prj_record rec;
        if (!read_named(archive, "BWD", names[i], &rec)) {
            continue;
        }
        bwd_chunk *cs;
        const int nc = record_chunks(&rec, &cs);
        bwd_obj obj;
        bool obj_before = false; // the chunk right before is a decoded OBJ
        for (int c = 0; c < nc; c++) {
            const bwd_chunk &ch = cs[c];
            if (strcmp(ch.tag, "OBJ") == 0) {
                memset(&obj, 0, sizeof obj);
                obj_before = bwd_obj_decode(&ch, &obj) == 0;
                continue;
            }
            if (strcmp(ch.tag, "BTHG") == 0 && ch.len >= 4) {
                const int g = le_u16(ch.data + 2);
                if (g < MSIM_BTHG_TYPES) {
                    int32_t &count = s->bthg_count[g];
                    if (obj_before && count < MSIM_BTHG_MODELS) {
                        float scale[3];
                        for (int a = 0; a < 3; a++) {
                            scale[a] = obj.vec_a[a] == 0 ? 1.0f : static_cast<float>(obj.vec_a[a]);
                        }
                        float r = fx_model_radius(archive, obj.param48, scale);
                        s->bthg_radius[g][count] = r < 0.0f ? 0.0f : r;
                    }
                    count++;
                }
            }
            obj_before = false;
        }
        free(cs);
        prj_record_free(&rec);
    }
}

// Step 16, the tables: -1 when an AIT record is present but damaged (a
// missing one only leaves the units without AI decisions).
static int setup_ai_tables(msim_state *s, prj_archive *archive)
{
    s->ai_tables = alloc_n<ai_table>(MSIM_AI_TABLES);
    if (!s->ai_tables) {
        return 0;
    }
    s->ai_ready = ai_load(s->ai_tables, archive) == 0 ? 1 : 0;
    const int type = prj_find_type(archive, "AIT");
    for (int i = 0; !s->ai_ready && i < MSIM_AI_TABLES; i++) {
        if (!s->ai_tables[i].name[0] && prj_find_id(archive, type, AI_NAMES[i]) >= 0) {
            fprintf(stderr, "msim: mission %s: AIT record %s is damaged; the mission cannot start\n", s->mission,
                    AI_NAMES[i]);
            return -1;
        }
    }
    return 0;
}

// Step 16, the per-unit blocks and every unit's AI record.
static void setup_unit_ai(msim_state *s)
{
    const int n = s->unit_count > 0 ? s->unit_count : 1;
    s->ai_mechs = alloc_n<ai_mech>(n);
    s->col_repr = alloc_n<uint8_t>(n);
    s->hull_repr = alloc_n<mech3d_repr>(n * 3);
    s->hull_loaded = alloc_n<uint8_t>(n * 3);
    // KZ7_NO_COL_LOD, KZ7_NO_LOD: units always collide with their full model.
    s->no_col_lod = getenv("KZ7_NO_COL_LOD") || getenv("KZ7_NO_LOD");
    s->lance_order = alloc_n<int32_t>(n);
    s->lance_target = alloc_filled<int32_t>(n, -1);
    s->lance_free = alloc_n<int32_t>(n);
    s->lance_last_target = alloc_filled<int32_t>(n, -1);
    s->lance_progress = alloc_n<int32_t>(n);
    s->provoke = alloc_n<float>(n);
    s->anim = alloc_n<anim_player>(n);
    s->top_height = alloc_n<float>(n);
    s->wreck_timer = alloc_n<int32_t>(n + 1);
    s->turn_limit = alloc_filled<float>(n, 90.0f);
    s->avoid_side = alloc_n<int32_t>(n);
    s->avoid_turn = alloc_n<float>(n);
    s->avoid_throttle = alloc_n<float>(n);
    s->avoid_timer = alloc_n<float>(n);
    s->avoid_reach = alloc_n<float>(n);
    s->air_speed = alloc_n<float>(n);
    s->contact = alloc_n<int32_t>(n);
    s->pos_frac = alloc_n<float>(n * 2);
    s->side_speed = alloc_n<float>(n);
    s->push_time = alloc_n<float>(n);
    s->push_steps = alloc_n<int32_t>(n);
    s->blow_off_masks = alloc_n<int32_t>(n + 1);
    s->blow_off_flags = alloc_n<uint8_t>(n + 1);
    s->body_radius = alloc_filled<float>(n, 450.0f);
    s->centre_height = alloc_filled<float>(n, 550.0f);
    s->altitude = alloc_filled<float>(n, NAN);
    s->tall_height = alloc_n<float>(n);
    s->unit_msg_flags = alloc_n<uint8_t>(n);
    s->visited = alloc_n<uint8_t>(n);
    s->debris = alloc_n<msim_debris>(MSIM_MAX_DEBRIS);
    s->area = alloc_n<msim_area>(MSIM_MAX_AREAS);
    s->shots = alloc_n<msim_shot>(MSIM_MAX_SHOTS);
    s->aims = alloc_n<msim_aim>(n);
    s->player_victim = s->reticle_actor = s->reticle_bld = s->order_nav = s->formation = -1;
    s->aim_unit = -2;
    for (int32_t &w : s->lance_menu) {
        w = 7;
    }
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        if (s->anim) {
            anim_player_init(&s->anim[k], a->repr.binding_param > 0 ? a->repr.binding_param : 70);
        }
        if (s->lance_free) {
            s->lance_free[k] = a->friendly && a->table == 0 ? 0 : 1;
        }
        if (!s->ai_mechs) {
            continue;
        }
        ai_mech *ai = &s->ai_mechs[k];
        ai_init(ai, a->leader ? 5 : 1);
        int p0 = 0, p4 = 0, heat = 0;
        if (ai_vkr_profile(ai, a->skill0, &p0, &p4, &heat)) {
            a->skill0 = p0;
            a->skill4 = p4;
            s->units[k].ai_heat_all = heat;
        }
        ai_set_class(ai, a->gp_value, s->unit_valid[k] ? s->units[k].tons : 0);
    }
    // KZ7_AI_SEED: a number (decimal, 0x hexadecimal, 0 octal) stirred into every AI record's generator.
    if (s->ai_mechs) {
        ai_seed_all(s->ai_mechs, s->unit_count, getenv("KZ7_AI_SEED"));
    }
}

// Step 18 for a flying unit: the first MGDF chunk of its model record names
// the MGEO record whose first word is its altitude (the model's own without one).
static void setup_altitude(msim_state *s, prj_archive *archive, int k)
{
    world3d_actor *a = &s->mechs[k];
    char name[17];
    snprintf(name, sizeof name, "%s", a->model_name);
    prj_record rec;
    if (read_named(archive, "BWD", a->model_name, &rec)) {
        bwd_chunk *cs;
        const int nc = record_chunks(&rec, &cs);
        for (int c = 0; c < nc; c++) {
            if (strcmp(cs[c].tag, "MGDF") == 0 && cs[c].len > 2) {
                size_t n = 0;
                for (; n < 16 && 2 + n < cs[c].len && cs[c].data[2 + n]; n++) {
                    name[n] = static_cast<char>(cs[c].data[2 + n]);
                }
                name[n] = '\0';
                break;
            }
        }
        free(cs);
        prj_record_free(&rec);
    }
    if (!read_named(archive, "MGEO", name, &rec)) {
        return;
    }
    if (rec.size >= 4) {
        float alt = static_cast<float>(le_i32(rec.data));
        if (s->altitude) {
            s->altitude[k] = alt;
        }
        s->units[k].jet_y = s->units[k].ground_y = alt;
        a->repr.origin[1] = sim_round_sat(alt);
    }
    prj_record_free(&rec);
}

// Steps 17 to 19: turn limits, body sizes and altitudes from the MGEO records.
static void setup_geometry(msim_state *s, prj_archive *archive)
{
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        prj_record rec;
        if (!read_named(archive, "MGEO", a->model_name, &rec)) {
            continue;
        }
        if (rec.size >= 24 && s->turn_limit) {
            s->turn_limit[k] = static_cast<float>(le_i32(rec.data + 20)) / 65536.0f;
        }
        if (rec.size >= 28) {
            int32_t r = le_i32(rec.data + 24), h = le_i32(rec.data);
            bool tall = a->gp_value == 5 || a->gp_value == 8;
            if (r >= 1 && r <= 4999 && s->body_radius) {
                s->body_radius[k] = static_cast<float>(r);
            }
            if (s->centre_height && ((h > 0 && h < 5000) || (h >= 5000 && h <= 20000 && tall))) {
                s->centre_height[k] = static_cast<float>(h);
            }
            if (tall && s->tall_height && s->centre_height) {
                s->tall_height[k] = s->centre_height[k];
            }
        }
        prj_record_free(&rec);
    }

    for (int k = 0; k < s->unit_count; k++) {
        if (s->mechs[k].gp_value == 2) {
            setup_altitude(s, archive, k);
        }
    }

    s->player_radius = 545.0f;
    s->player_centre_height = 550.0f;
    prj_record rec;
    if (read_named(archive, "MGEO", s->player_chassis, &rec)) {
        if (rec.size >= 28) {
            int32_t r = le_i32(rec.data + 24), h = le_i32(rec.data);
            if (r >= 1 && r <= 4999) {
                s->player_radius = static_cast<float>(r);
            }
            if (h >= 1 && h <= 4999) {
                s->player_centre_height = static_cast<float>(h);
            }
        }
        prj_record_free(&rec);
    }
}

// Steps 20 and 21: every model's top over its origin; tall units raised and posed again.
static void setup_heights(msim_state *s)
{
    for (int k = 0; k < s->unit_count; k++) {
        const mech3d_repr *r = &s->mechs[k].repr;
        const float ay = static_cast<float>(r->origin[1]);
        float top = 0.0f;
        for (int p = 0; p < r->part_count; p++) {
            const mech3d_part *part = &r->parts[p];
            if (!has_geometry(part)) {
                continue;
            }
            const wtb_object *o = &part->model.objects[0];
            for (int v = 0; v < o->nvertices; v++) {
                float y = static_cast<float>(o->vertices[v].y) + static_cast<float>(part->pos[1]) - ay;
                top = y > top ? y : top;
            }
        }
        if (s->top_height) {
            s->top_height[k] = top <= 100.0f ? 600.0f : top;
        }
    }
    for (int k = 0; s->tall_height && k < s->unit_count; k++) {
        if (s->tall_height[k] != 0.0f) {
            world3d_actor *a = &s->mechs[k];
            a->repr.origin[1] = sim_trunc_sat(s->tall_height[k] + s->units[k].jet_y);
            mech3d_pose(&a->repr, nullptr, 0.0f);
        }
    }
}

// Step 22: the mission logic from the mission's own record. -1 when it is
// missing (quietly) or cannot be read (with a line naming it).
static int setup_logic(msim_state *s, prj_archive *archive, const char *mission)
{
    prj_record rec;
    int rc = archive ? prj_read_named(archive, "BWD", mission, &rec) : PRJ_ENOTFOUND;
    if (rc != PRJ_OK) {
        if (rc != PRJ_ENOTFOUND) {
            fprintf(stderr, "msim: mission record %s: %s\n", mission, prj_strerror(rc));
        }
        return -1;
    }
    rc = mtbl_logic_init(&s->logic, rec.data, rec.size);
    prj_record_free(&rec);
    if (rc != 0) {
        fprintf(stderr, "msim: mission record %s is damaged: not a chunk file\n", mission);
        return -1;
    }
    return 0;
}

// Step 23: one nav point per included file, at most 64.
static void setup_navs(msim_state *s, const bwd_mission *m, int player_group)
{
    s->music_track = m->music_track;
    for (int f = 1; f < m->nfiles && s->nav_count < MSIM_MAX_NAVS; f++) {
        const bwd_file *file = &m->files[f];
        for (int c = 0; c < file->nchunks; c++) {
            bwd_nav nav;
            if (bwd_navp(&file->chunks[c], &nav) != 0) {
                continue;
            }
            msim_nav *n = &s->navs[s->nav_count++];
            memset(n, 0, sizeof *n);
            snprintf(n->name, sizeof n->name, "%s", file->name);
            size_t len = strnlen(nav.name, sizeof n->text - 1);
            memcpy(n->text, nav.name, len);
            n->grouped = nav.param16 != 0;
            n->own_group = n->grouped && nav.param22 == player_group;
            n->x = static_cast<float>(nav.coord[0]);
            n->y = static_cast<float>(nav.coord[1]);
            n->z = static_cast<float>(nav.coord[2]);
            n->radius = nav.radius ? static_cast<float>(nav.radius) * 100.0f : 20000.0f;
            // The kinds word is byte 26 of the chunk counting its 8-byte head.
            n->kinds = file->chunks[c].len + 8 >= 28 ? le_u16(file->chunks[c].data + 18) : 256;
            break;
        }
    }
}

// Step 24: the player starts on the nav point the first node of table 0 names.
static void setup_player_start(msim_state *s, const bwd_mission *m)
{
    s->player_target = -1;
    s->player_facing = 0.0f;
    if (s->logic.count < 1) {
        return;
    }
    const char *start = s->logic.tables[0].nodes[0].target;
    for (int i = 0; i < s->nav_count; i++) {
        const msim_nav *n = &s->navs[i];
        if (kz7_stricmp(n->name, start) != 0) {
            continue;
        }
        s->player[0] = n->x;
        s->player[2] = n->z;
        s->player_unit.jet_y = n->y;
        // KZ7_DBG_START: where the player starts.
        if (getenv("KZ7_DBG_START")) {
            fprintf(stderr, "START %s y=%.0f ground=%.0f\n", n->name, n->y, msim_ground(s, n->x, n->z, n->y));
        }
        break;
    }
    for (int f = 0; f < m->nfiles; f++) {
        if (kz7_stricmp(m->files[f].name, start) != 0) {
            continue;
        }
        for (int c = 0; c < m->files[f].nchunks; c++) {
            bwd_nav nav;
            if (bwd_navp(&m->files[f].chunks[c], &nav) == 0) {
                s->start_heading = s->player_facing = nav.value;
                return;
            }
        }
        return;
    }
}

int msim_init(msim_state *s, prj_archive *archive, const char *mission, world3d_actor *actors, int actor_count)
{
    if (!s) {
        return -1;
    }
    if (!actors || actor_count < 0) {
        actor_count = 0;
    }
    // Every module's process-wide state back to its start.
    combat_reset();
    msim_contact_reset();
    unit_trace_reset();

    // 1. A cleared record.
    memset(s, 0, sizeof *s);
    snprintf(s->mission, sizeof s->mission, "%s", mission ? mission : "");
    s->unit_count = actor_count;
    s->rng = 12345;
    s->mechs = actors;
    s->archive = archive;
    s->fx_lights = 1;
    s->gravity = 1.0f;
    s->jet_damping = 100000.0f;
    s->effect_slot = -1;
    // No unit is being hit: a zeroed word would tie unit-following effects to unit 0.
    s->hit_unit = -2;
    s->player_hit = 0;

    // 2 to 4. The planet.
    bwd_mission m;
    if (bwd_mission_load(archive, s->mission, &m) == 0) {
        setup_planet(s, &m);
        bwd_mission_free(&m);
    }
    dp_add_roots_from_env();
    uint8_t *dif = nullptr;
    size_t dif_size = 0;
    if (dp_read_file("KZ7DIF.CFG", &dif, &dif_size) != 0) {
        dif = nullptr;
    }
    setup_planet_options(s, dif, dif_size);

    // 5 to 8. The units' blocks and rules records.
    char def_chassis[17], def_loadout[17];
    msim_default_mech(archive, def_chassis, def_loadout);
    int rc = setup_unit_blocks(s, actor_count);
    int player_group = 0;
    if (rc == 0) {
        setup_units(s, archive);
        // 9 to 13. The player.
        snprintf(s->player_chassis, sizeof s->player_chassis, "%s", def_chassis);
        snprintf(s->player_loadout, sizeof s->player_loadout, "%s", def_loadout);
        bwd_mission_load(archive, s->mission, &m);
        player_group = player_identity(s, &m);
        rc = setup_player_record(s, archive, def_chassis, def_loadout);
    } else {
        memset(&m, 0, sizeof m);
    }
    if (rc == 0) {
        setup_options(s, dif, dif_size);
        setup_player_model(s, archive, def_chassis);
        setup_effects(s, archive);
        rc = setup_ai_tables(s, archive);
    }
    free(dif);
    if (rc == 0) {
        setup_unit_ai(s);
        setup_geometry(s, archive);
        setup_heights(s);
        rc = setup_logic(s, archive, s->mission);
    }
    if (rc == 0) {
        setup_navs(s, &m, player_group);
        setup_player_start(s, &m);
    }
    bwd_mission_free(&m);
    if (rc != 0) {
        // Nothing half-built stays: the record holds no mission at all.
        msim_free(s);
        memset(s, 0, sizeof *s);
        return -1;
    }
    return 0;
}

void msim_free(msim_state *s)
{
    if (!s) {
        return;
    }
    release(s->fx_data);
    release(s->fx_pool);
    msim_world_free(s);
    if (s->hull_repr && s->hull_loaded) {
        for (int i = 0; i < s->unit_count * 3; i++) {
            if (s->hull_loaded[i] == 1) {
                mech3d_free(&s->hull_repr[i]);
            }
        }
    }
    release(s->hull_repr);
    release(s->hull_loaded);
    release(s->col_repr);
    if (s->player_repr && s->player_repr_loaded) {
        mech3d_free(s->player_repr);
    }
    if (s->cockpit_repr && s->cockpit_repr_loaded) {
        mech3d_free(s->cockpit_repr);
    }
    release(s->player_repr);
    release(s->cockpit_repr);
    s->player_repr_loaded = s->cockpit_repr_loaded = 0;
    release(s->clist);
    s->clist_count = 0;

    release(s->units);
    release(s->unit_valid);
    release(s->shots);
    release(s->top_height);
    release(s->wreck_timer);
    release(s->turn_limit);
    release(s->ai_tables);
    release(s->avoid_side);
    release(s->avoid_turn);
    release(s->avoid_throttle);
    release(s->avoid_timer);
    release(s->avoid_reach);
    release(s->air_speed);
    release(s->ai_mechs);
    s->ai_ready = 0;
    release(s->anim);
    release(s->contact);
    release(s->pos_frac);
    release(s->side_speed);
    release(s->push_time);
    release(s->push_steps);
    release(s->debris);
    release(s->power_up_at);
    release(s->blow_off_masks);
    release(s->blow_off_flags);
    release(s->body_radius);
    release(s->unit_target);
    release(s->attacking);
    release(s->asleep);
    release(s->flank);
    release(s->node_seen);
    release(s->centre_height);
    release(s->altitude);
    release(s->tall_height);
    release(s->lance_order);
    release(s->lance_target);
    release(s->lance_free);
    release(s->lance_last_target);
    release(s->lance_progress);
    release(s->unit_msg_flags);
    release(s->visited);
    release(s->area);
    release(s->aims);
    release(s->provoke);
    release(s->draw_offset);
    // The actors are the host's: the record only forgets them.
    s->mechs = nullptr;
    s->unit_count = 0;
    msim_contact_reset();
}
