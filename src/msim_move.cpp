// msim_move -- movement rules, the units' movement in the step, every actor's animation and pose.
#include "msim_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai.h"
#include "mech3d.h"
#include "anim.h"

// ---------------------------------------------------------------------------
// Movement rules: servos, drive step, speeds in the DOS fixed point, unit spheres and contacts

float msim_dos_len(float x, float y, float z)
{
    // The longest axis counts in full and the other two a quarter each, so no square root is
    // needed: (300, 400, 0) gives 400 + 300 / 4 = 475, where the true length is 500. On the z
    // branch the two smaller axes are also sorted, because the order of the float additions below
    // can change the last bit.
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

// Moves value toward goal by the share rate / divisor of the remaining distance, so the approach
// slows as it nears. From 0 toward 90 with divisor 36 and rate 9 the step is 22.5. A step that
// would reach or pass the goal returns the goal itself, so a long frame cannot overshoot. A larger
// divisor means a slower servo.
float msim_servo(float value, float goal, float divisor, float rate)
{
    float d = goal - value;
    if (fabsf(d) < 1e-7f) {
        return goal;
    }
    float s = rate * d / divisor;
    return fabsf(s) >= fabsf(d) ? goal : value + s;
}

// Same easing as msim_servo, but by the shorter way round the circle. The current angle is first
// re-expressed on the goal's side of the wrap: from 170 to -170 the difference is 20, so c becomes
// -190. With divisor 100 and rate 25 the step is 5, and -185 wraps back to 175.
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

// Advances the drive in three stages: throttle follows demand, speed follows throttle, and shown
// follows speed. dt is in ticks of 1/182 s; move_pass passes seconds times 182. When engaged is 0
// the demand counts as zero, so the unit coasts down instead of stopping dead.
void msim_drive_step(float *throttle, float *speed, float *shown, float demand, float gain, float top, int engaged,
                     int fast, float dt)
{
    // The throttle is stepped in whole units of 1/1024, so the integer division below decides how
    // it creeps.
    int64_t f = sim_round_sat(*throttle * 1024.0f);
    int64_t m = engaged ? sim_round_sat(demand * 1024.0f) : 0;
    int64_t l = m - f, h = l < 0 ? -l : l;
    // A gap of 5 units or less is left alone. With a gap of 1024 and dt 9 the step is 9216 / 36 =
    // 256 units, a quarter of full throttle. A step that truncates to 0 becomes one unit, so a
    // small gap still closes, and a step as large as the gap lands on the demand.
    if (6 * h > 35) {
        int64_t o = static_cast<int64_t>(sim_trunc_sat(static_cast<float>(l) * dt)) / 36;
        int64_t o_abs = o < 0 ? -o : o;
        int64_t nt = o == 0 ? f + (l > 0 ? 1 : -1) : (o_abs < h ? f + o : m);
        *throttle = static_cast<float>(nt) / 1024.0f;
    }
    float g = 0.0f;
    // Throttle below 32 / 1024 asks for no speed at all, the same threshold under which gait_for
    // requests no walk.
    if (engaged && !(fabsf(*throttle) < 0.03125f)) {
        g = *throttle * top * gain;
        // A negative throttle gets half the speed. This is separate from gain, which move_pass
        // sets to -0.5 for a unit that walks backward under positive throttle.
        if (*throttle < 0.0f) {
            g = g * 0.5f;
        }
    }
    *speed = msim_servo(*speed, g, fast ? 91.0f : 36.0f, dt);
    // From 45 ticks on, the blend would reach or pass the speed, so shown simply takes it over.
    if (dt < 45.0f) {
        *shown = *shown + (*speed - *shown) * dt / 45.0f;
    } else {
        *shown = *speed;
    }
}

float msim_throttle_preset(int k)
{
    // Steps of 113 / 1024: preset 1 is about 0.11 and preset 9 is 1017 / 1024, just short of full
    // throttle.
    return static_cast<float>(k * 113) / 1024.0f;
}

// 16.16 rounding with saturation: round(v x 65536) as an int32.
static int64_t fixed16(float v)
{
    return sim_round_sat(v * 65536.0f);
}

// Scales a unit's speed figure by gravity in 16.16 integers and returns cm per second. With
// gravity 1 the divisor comes to exactly 65536; speed 10 then gives q = 1055, and 1055 / 64 x 182
// is about 3000.
float msim_top_speed(int speed, float gravity)
{
    int64_t b = fixed16(gravity);
    int64_t g = b * 1940 + 32768;
    uint64_t divisor = 65536;
    // Gravity near zero or negative keeps the divisor 65536, the same as gravity 1. Above the
    // limit the smallest result is 16384 / 485 = 33, so the division below never sees zero.
    if (g > 65535) {
        divisor = ((static_cast<uint64_t>(g) & ~static_cast<uint64_t>(0xFFFF)) >> 2) / 485u;
    }
    // Adding half and masking the low 16 bits rounds the product to a whole number of 1/64 cm per
    // tick before the division, so the rounding happens ahead of the gravity scaling.
    int64_t num = (static_cast<int64_t>(speed) * 6913688 + 32768) & ~static_cast<int64_t>(0xFFFF);
    int64_t q = num / static_cast<int64_t>(divisor);
    return static_cast<float>(q) * (1.0f / 64.0f) * 182.0f;
}

void msim_jet_drag(float thrust, float top, float *c1, float *c2)
{
    // The DOS game's 16.16 arithmetic; shifts of values that may be negative
    // are multiplications, and the wide products cannot overflow.
    __int128 c = fixed16(thrust);
    // The top speed becomes 1/64 cm per tick, and the clamp that follows bounds the products
    // formed from it.
    __int128 d = sim_round_sat(top * 64.0f / 182.0f);
    const __int128 lim = static_cast<__int128>(1) << 24;
    d = d > lim ? lim : (d < -lim ? -lim : d);
    *c2 = 0.0f;
    // e is 2.5 times the top speed per tick in 16.16 and f is its square. The two coefficients are
    // chosen so that c1 x e x e + c2 x e equals the thrust, apart from rounding: at 2.5 times the
    // walking top speed, the drag jet_push applies balances the thrust.
    __int128 e = 2560 * d;
    __int128 f = (e * e) >> 16;
    __int128 g = 1920 * d;
    // Without positive thrust and top speed, or when the denominator would be zero, both
    // coefficients are 0, and jet_push then skips drag altogether.
    if (!(c > 0 && e > 0 && f != g)) {
        *c1 = 0.0f;
        return;
    }
    __int128 a = ((c - ((c * 65536) / e) / 3) * 65536) / (f - g);
    *c1 = static_cast<float>(static_cast<double>(a) / 65536.0);
    __int128 p = f * a;
    // Whatever part of the thrust the square term does not balance at e is divided by e to give
    // the linear term. The added bit 15 rounds the product to nearest.
    __int128 r = (((c - ((p >> 16) + ((p >> 15) & 1))) * 65536) / e);
    *c2 = static_cast<float>(static_cast<double>(r) / 65536.0);
}

// Returns the turn rate in degrees per second that the legs can give: a demand of 1024 stands for
// 90, reduced by a cosine that falls as slope grows. move_pass passes the drive speed as slope, so
// a fast unit turns more slowly. In the air the legs give nothing unless the override is set.
float msim_leg_demand(float demand, float slope, int moving, float speed, int airborne, int override,
                      float override_value)
{
    if (airborne) {
        return override ? override_value : 0.0f;
    }
    // Dividing by 10000 yields whole degrees: a slope of 1000 gives 360087 and so 36 degrees,
    // which leaves about 0.81 of the turn.
    int32_t e = sim_trunc_sat(slope * 360.08792f);
    int32_t q = e / 10000;
    // Below a slope of about 27.8 the angle truncates to 0, and the legs then turn the unit only
    // if the caller reports it as moving with positive speed.
    if (q == 0 && !(moving && speed > 0.0f)) {
        return 0.0f;
    }
    // From 81 degrees up the factor is held at the cosine of 80 degrees, so a very fast unit can
    // still turn a little.
    float c = e > 809999 ? 0.1736481f : sim_cosf(static_cast<float>(q) * 3.1415927f / 180.0f);
    return demand / 1024.0f * 90.0f * c;
}

float msim_draw_y(const msim_state *s, int unit)
{
    // A missing state or unit answers 0, which a caller cannot tell from a unit really standing at
    // height 0.
    if (!s || !s->units || unit < 0 || unit >= s->unit_count) {
        return 0.0f;
    }
    return s->units[unit].jet_y + (s->draw_offset ? s->draw_offset[unit] : 0.0f);
}

// The x, z and radius of a unit's body sphere.
static void body_plan(const msim_state *s, int unit, float *x, float *z, float *radius)
{
    // Height is left to unit_body, so contact_try can rule a unit out from its plan position
    // alone. The caller must already know that the unit and s->mechs exist, since neither is
    // checked here.
    const int32_t *o = s->mechs[unit].repr.origin;
    *x = static_cast<float>(o[0]);
    *z = static_cast<float>(o[2]);
    *radius = s->body_radius ? s->body_radius[unit] : 450.0f;
}

// The body sphere of unit `unit` (-1 the player): false for a dead or absent unit.
static bool unit_body(const msim_state *s, int unit, float centre[3], float *radius)
{
    if (unit == -1) {
        if (s->player_unit.dead) {
            return false;
        }
        // The player has no entry in s->mechs; its position comes from s->player and its height
        // from player_unit. As for units, jet_y is the height of the feet and the sphere's centre
        // lies above it.
        centre[0] = s->player[0];
        centre[1] = s->player_unit.jet_y + s->player_centre_height;
        centre[2] = s->player[2];
        *radius = s->player_radius;
        return true;
    }
    if (unit < 0 || unit >= s->unit_count || !s->units || !s->mechs || s->units[unit].dead) {
        return false;
    }
    body_plan(s, unit, &centre[0], &centre[2], radius);
    centre[1] = s->units[unit].jet_y + (s->centre_height ? s->centre_height[unit] : 550.0f);
    return true;
}

// Remembers recent results in a small table per thread, so no locking is needed. The key is the
// exact bit pattern of the angle, so a remembered result is identical to a freshly computed one
// and caching cannot change the simulation.
void sincos_kept(float x, float *s, float *c)
{
    struct kept {
        uint32_t bits;
        // Needed because a zeroed entry would otherwise look like a valid result for the angle
        // 0.0, whose bits are also zero.
        bool used;
        float s, c;
    };
    static thread_local kept table[256];
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    // The top 8 bits of the product pick one of the 256 entries. Two angles that share an entry
    // just replace each other.
    kept &k = table[(bits * 0x9E3779B1u) >> 24];
    if (!k.used || k.bits != bits) {
        sim_sincosf(x, &k.s, &k.c);
        k.bits = bits;
        k.used = true;
    }
    *s = k.s;
    *c = k.c;
}

// Same scheme as sincos_kept, with both arguments in one key.
float atan2_kept(float y, float x)
{
    struct kept {
        uint64_t bits;
        bool used;
        float a;
    };
    static thread_local kept table[256];
    uint32_t by, bx;
    memcpy(&by, &y, sizeof by);
    memcpy(&bx, &x, sizeof bx);
    // y takes the upper half and x the lower, so swapped arguments form different keys.
    const uint64_t bits = (static_cast<uint64_t>(by) << 32) | bx;
    kept &k = table[(bits * 0x9E3779B97F4A7C15ull) >> 56];
    if (!k.used || k.bits != bits) {
        k.a = sim_atan2f(y, x);
        k.bits = bits;
        k.used = true;
    }
    return k.a;
}

// The velocity of a unit whose body sphere exists (cm a tick).
static void unit_velocity(const msim_state *s, int unit, float vel[3])
{
    if (unit == -1) {
        memcpy(vel, s->player_move, 3 * sizeof(float));
        return;
    }
    // Only the forward speed enters; a unit's sideways speed is not part of the velocity others
    // see. Speeds are stored per second, hence the division by 182. Heading 0 points along +z and
    // 90 along +x.
    const combat_unit *u = &s->units[unit];
    // One cm of slack keeps rounding in the ground height from making a standing unit count as
    // airborne.
    bool airborne = u->jet_y > u->ground_y + 1.0f;
    float f = 0.0f;
    if (airborne && s->air_speed) {
        f = s->air_speed[unit] / 182.0f;
    } else if (s->ai_mechs) {
        f = s->ai_mechs[unit].speed / 182.0f;
    }
    float sh, ch;
    sincos_kept(s->mechs[unit].repr.heading * DEG2RAD_MOVE, &sh, &ch);
    vel[0] = sh * f;
    vel[1] = airborne ? u->jet_vy : 0.0f;
    vel[2] = ch * f;
}

// Returns 0 for a dead or absent unit and then leaves the outputs unwritten, so the caller must
// test the result before using them.
int unit_sphere(const msim_state *s, int unit, float centre[3], float *radius, float vel[3])
{
    if (!unit_body(s, unit, centre, radius)) {
        return 0;
    }
    unit_velocity(s, unit, vel);
    return 1;
}

static float own_radius(const msim_state *s, int self)
{
    // Any negative index means the player here.
    if (self < 0) {
        return s->player_radius;
    }
    return s->body_radius && self < s->unit_count ? s->body_radius[self] : 450.0f;
}

float dist3(const float a[3], const float b[3])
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
    // distance receives the sum of the radii, not the measured distance f, so centre + normal x
    // distance is the place where the spheres just touch. When the centres coincide there is no
    // direction to divide out, and +z is used instead.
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

// The nearest contact so far of msim_unit_contact.
struct contact_best {
    float nearest;
    // Unit index, -1 for the player, -2 for no contact yet.
    int hit;
    float c[3], r;
};

// Unit i (-1 the player) as a contact of the move a..b of a body of radius own.
static inline void contact_try(const msim_state *s, int i, float own, const float a[3], const float b[3],
                               contact_best *best)
{
    // The rounded length of a vector is never below the size of one of
    // its coordinates (sqrtf of the rounded square of x is |x| away from
    // underflow), so a sphere as far as the radii along x or z alone
    // cannot be touched: skip the lengths.
    float c[3], r;
    if (i >= 0 && unit_exists(s, i)) {
        body_plan(s, i, &c[0], &c[2], &r);
        if (fabsf(b[0] - c[0]) >= r + own || fabsf(b[2] - c[2]) >= r + own) {
            return;
        }
    }
    if (!unit_body(s, i, c, &r)) {
        return;
    }
    float f = dist3(b, c);
    // The spheres must overlap at b, and b must be nearer to the other centre than a was. Two
    // units that already overlap can therefore walk apart without being caught again. The strict
    // comparison with nearest keeps the first unit tested when two are equally near.
    if (r + own > f && dist3(a, c) > f && f < best->nearest) {
        best->nearest = f;
        best->hit = i;
        memcpy(best->c, c, sizeof best->c);
        best->r = r;
    }
}

// Returns the index of the nearest unit touched by the move from a to b, -1 for the player, or -2
// for none. The outputs are written only on a hit. Both search paths below must visit candidates
// in index order, or ties would resolve differently.
int msim_unit_contact(const msim_state *s, int self, const float a[3], const float b[3], float normal[3],
                      float centre[3], float *distance, float vel[3])
{
    float own = own_radius(s, self);
    contact_best best = {1e30f, -2, {0.0f, 0.0f, 0.0f}, 0.0f};
    const unit_scan live = scan_units(s);
    // While the units move, only the scan's units the bodies' grid files near B: slot k + 1 is unit k and
    // the player slot 0, and both run in index order, so the nearest is found in the same order.
    const unit_grid *g =
        live.list && live.list == s->roster && broad_worth(s) ? broad_on(s, BROAD_BODY) : nullptr;
    // The grid path needs the slot mask to fit the four words of near, that is 256 slots with the
    // player included. If any condition fails, in_scan stays null and the plain loop further down
    // does the whole search.
    const uint64_t *in_scan = g && g->words <= 4 ? broad_body_live(s, live.n) : nullptr;
    if (in_scan) {
        uint64_t near[4];
        grid_box(g, b[0] - own, b[0] + own, b[2] - own, b[2] + own, near);
        for (int w = 0; w < g->words; w++) {
            // Drops slots that lie in the box but are not part of the live scan.
            near[w] &= in_scan[w];
        }
        for (int slot = grid_next(near, g->words, 0); slot >= 0; slot = grid_next(near, g->words, slot + 1)) {
            // Slot 0 maps to -1, so this also excludes the player when the player itself is
            // asking.
            if (slot - 1 != self) {
                contact_try(s, slot - 1, own, a, b, &best);
            }
        }
    }
    // Plain search, entered only without the grid. Index -1 stands for the player, who is not in
    // the list and is tried first.
    for (int li = -1; !in_scan && li < live.n; li++) {
        const int i = li < 0 ? -1 : live[li].unit;
        if (i != self) {
            contact_try(s, i, own, a, b, &best);
        }
    }
    // Only the nearest contact's velocity is wanted.
    if (best.hit != -2) {
        float v[3];
        unit_velocity(s, best.hit, v);
        contact_out(b, best.c, best.nearest, best.r + own, v, normal, centre, distance, vel);
    }
    return best.hit;
}

// Tests one known unit for overlap at p, whatever the direction of movement. unit_contact_pass
// uses it to hold on to a unit it already stands on, which msim_unit_contact would miss once the
// distance stops shrinking.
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

// Repeats the contact in whole cm: the offset from c to b is brought to length 1 in 16.16, scaled
// to r and measured again. The answer is 1 when integer rounding leaves that length short of r,
// and unit_contact_pass then starts from a push speed of 2 instead of 1.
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
        // Coincident centres use +z, matching contact_out, and avoid a division by zero.
        int64_t u = l == 0 ? (i == 2 ? 65536 : 0) : (d[i] * 65536) / l;
        int64_t ua = u * a;
        // Shift plus bit 15 rounds to nearest.
        w[i] = (ua >> 16) + ((ua >> 15) & 1);
    }
    return int_oct_len(w[0], w[1], w[2]) < a;
}

// One avoidance probe of unit `unit` (-1 the player) from (x, y, z) along heading h (degrees) over len.
static int avoid_probe(msim_state *s, int unit, float x, float y, float z, float h, float len, int *climb, float *hx,
                       float *hz)
{
    float sh, ch;
    sincos_kept(h * DEG2RAD_MOVE, &sh, &ch);
    const float a[3] = {x, y, z};
    // The probe is level: it ends at the height it starts from.
    const float b[3] = {x + sh * len, y, z + ch * len};
    return probe_engine_ex(s, unit, a, b, 1, climb, hx, hz);
}

// One look ahead of the player's or a unit's avoidance from p along heading h
// over len: four probes fanned out by the side being turned to (a side picked
// by a probe already turns the probes after it), and beside the body one more
// when the first is clear while a side is held and the heading error exceeds
// 1 degree. *side may be picked (+1 right, -1 left) or given up.
avoid_look_result avoid_look(msim_state *s, int unit, const float p[3], float heading, float len, float error,
                                    float radius, int *side)
{
    // Together with FACTOR these place the probe ends on a square ahead of the unit. For len 1000
    // they lie 1000 ahead and 0, 500 and 1000 to the side, then 500 ahead and 1000 to the side.
    static const float ANGLE[4] = {0.0f, 26.565f, 45.0f, 63.435f};
    static const float FACTOR[4] = {1.0f, 1.118f, 1.414f, 1.118f};
    avoid_look_result r = {0.0f, 4, 0, 0};
    const float x = p[0], y = p[1], z = p[2];
    for (int i = 0; i < 4; i++) {
        int climb;
        float hx, hz;
        // With no side held the angle is multiplied by 0, so the first probe goes straight ahead;
        // one that hits picks the side before the next probe is aimed.
        int hit = avoid_probe(s, unit, x, y, z, heading + ANGLE[i] * static_cast<float>(*side), FACTOR[i] * len,
                              &climb, &hx, &hz);
        r.steps++;
        // An obstacle that can be climbed counts as a way through, and the look ends there.
        if (hit && climb) {
            r.ended = i;
            break;
        }
        if (hit) {
            if (*side == 0) {
                // The side is chosen away from the point that was hit: a hit to the left of the
                // heading turns right, anything else turns left.
                float bearing = sim_wrap180(sim_atan2f(hx - x, hz - z) * 57.29578f - heading);
                *side = bearing < 0.0f ? 1 : -1;
                r.turn = 204.8f * static_cast<float>(*side);
            } else {
                // Turn demand grows by 204.8 for a blocked probe, a fifth of the full 1024. Four
                // blocked probes give 819.2.
                r.turn = r.turn + 204.8f * static_cast<float>(*side);
            }
            continue;
        }
        r.ended = i;
        if (i == 0) {
            // The way is clear and the unit already points where it wants to go, so the detour is
            // over.
            if (fabsf(error) <= 1.0f) {
                *side = 0;
                r.cleared = 1;
            } else if (*side != 0) {
                // One more probe beside the body, on the side it turns away from.
                float sh, ch;
                sim_sincosf(heading * DEG2RAD_MOVE, &sh, &ch);
                // (ch, -sh) points to the unit's right, so this starts the probe just inside the
                // body's edge on the side of the obstacle being passed, angled toward it. If it is
                // blocked, the unit keeps turning away; without it the unit would swing back too
                // early and catch the corner.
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

// Returns 1 while avoidance has a say. *active is set only on a call that yields a new turn, and
// turn_out and throttle_out are written only then, so the caller must test *active before reading
// them.
int msim_player_avoid(msim_state *s, float heading, float vx, float vz, float throttle, int reverse, int stopped,
                      float bearing_error, float cruise, int *active, float *turn_out, float *throttle_out)
{
    *active = 0;
    // Zero throttle stops the probing only while no side is held; a detour already begun goes on
    // being checked.
    if (!s->terrain || reverse || stopped || (s->pav_side == 0 && throttle == 0.0f)) {
        return 0;
    }
    float t = static_cast<float>(s->now) * 0.182f;
    // Milliseconds times 0.182 are ticks. Between probings, which are at least 10 ticks or about
    // 55 ms apart, the previous state is reported without a new turn.
    if (s->pav_next > t) {
        return s->pav_active ? 1 : 0;
    }
    float sh, ch;
    sim_sincosf(heading * DEG2RAD_MOVE, &sh, &ch);
    float len;
    if (s->pav_side != 0) {
        // While a side is held the look-ahead keeps the length set before the detour, so slowing
        // down beside an obstacle does not shorten the view.
        len = 5000.0f * s->pav_len;
    } else {
        // Speed along and across the heading in cm per tick, joined by the larger-plus-quarter
        // rule. At 10 cm per tick f is about 1.31 and the look reaches about 6550 cm; slow
        // movement is held at 0.3, or 1500 cm.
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
        // The limit equals four blocked probes. The throttle drops to 0.25 when the straight probe
        // was not the one that ended the look; otherwise cruise is handed back.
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
// Unit movement in the step: brake latch, torso, driving, jets, contacts, world moves, landing, falls

static const float PUSH_PASS = 0.033333335f;      // s, one push-out pass (1/30 s)
// Slightly under one pass, so that rounding in the accumulated time does not postpone a pass that
// is due.
static const float PUSH_PASS_MIN = 0.033323336f;  // s of pending push time that still makes a pass
static const float UNIT_RAD_TO_DEG = 57.29578f;

// What the passes of one step share.
struct move_state {
    // Computed once in drive; world_move gives a pass its share by duration.
    float dy;          // the jets' height change for the whole step
    bool jets_on;      // the jets are in use
    // 0 is no push, 1 left, 2 right, 3 forward, 4 backward relative to the heading.
    int mode;          // jet direction mode 0..4
    bool up;           // the unit may act
    float jet_y0;      // jet_y before the passes
    float vmove;       // vertical moves of the passes so far
    // Once set, the later passes of the step take their height change from v instead of dy.
    bool impact_v;     // an impact returned a vertical speed (kept for L)
    float v;           // that speed, cm per tick
    // Bit value 2 marks an impact that land treats as a landing; without it world_move records a
    // collision.
    int impact_flags;  // its flag word
};

static float unit_body_radius(const msim_state *s, int k)
{
    return s->body_radius ? s->body_radius[k] : 450.0f;
}

static bool can_burn(const combat_unit *u)
{
    // Fuel of exactly 0 passes this test, while drive asks for more than 0 before the jets count
    // as on.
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
            // Two thresholds keep the jets from flickering. The latch sets below -13.73 cm per
            // tick, about 25 m/s of fall, and releases above -12.12. At -13 it stays as it was:
            // set if braking had begun, clear if not.
            if (u->jet_vy < -13.730763f) {
                ai->brake_latch = 1;
            } else if (!(ai->brake_latch && u->jet_vy <= -12.115372f)) {
                ai->brake_latch = 0;
            }
        }
        // Adds to what unit_decide asked for; it never switches the jets off.
        if (ai->brake_latch) {
            ai->jets = 1;
        }
    } else {
        ai->brake_latch = 0;
    }
    // A unit that may not act loses its requests, and the zero aim lets torso swing back to the
    // centre.
    if (!unit_up(s, c->k, ai)) {
        clear_drive(ai);
        clear_jets(ai);
        ai->dodge_side = 0;
        ai->aim_yaw = 0.0f;
        ai->aim_pitch = 0.0f;
    }
    // Avoidance needs its whole set of per-unit arrays. A unit with neither target state nor goal
    // passes its own heading as the wanted one, so it has no heading error.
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
    // These are servo divisors, so a larger number turns more slowly: pitch at 36 follows faster
    // than yaw at 109.
    const float yaw_rate = turret ? 145.0f : 109.0f, pitch_rate = turret ? 145.0f : 36.0f;
    const float limit = c->s->turn_limit ? c->s->turn_limit[c->k] : 90.0f;
    // With a limit the aim is clamped first and the torso moves straight between the stops, never
    // through the back. From 360 degrees up there are no stops and it takes the shorter way round.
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
    // Origins are whole numbers, so the rounding remainder is stored apart: x = 100.4 gives origin
    // 100 and remainder 0.4, which the next move_pass adds to its target.
    if (c->s->pos_frac) {
        c->s->pos_frac[2 * c->k] = x - static_cast<float>(o[0]);
        c->s->pos_frac[2 * c->k + 1] = z - static_cast<float>(o[2]);
    }
}

// The jets push the unit, against the drag of the air.
static void jet_push(unit_step *c, float push, int mode, float sh, float ch, float e_s, float *side)
{
    ai_mech *ai = c->ai;
    // Splits the unit's forward and sideways speed into world x and z in cm per tick. Push and
    // drag act on that vector, and the result is projected back onto the heading at the end.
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
        // Drag is taken from the velocity before the push, so the strength of the push does not
        // affect the drag of the same pass.
        vx = vx - vx0 * drag * e_s;
        vz = vz - vz0 * drag * e_s;
    }
    // Anything under 1/16 cm per tick becomes zero, so a drifting unit comes to rest.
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
        // contact holds 0 for none, other + 2 for a unit bumped into and -2 - other for a unit
        // stood upon; the player, -1, becomes 1 or -1. A negative entry is decoded here and kept
        // as long as the spheres still overlap.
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
    sincos_kept(c->a->repr.heading * DEG2RAD_MOVE, &sh, &chh);
    float f = msim_contact_retest(s, to, C, r) ? 2.0f : 1.0f;
    const float a = sh * ai->speed / 182.0f - vel[0];
    const float b = (airborne ? u->jet_vy : 0.0f) - vel[1];
    const float w = (4.0f * std::max(fabsf(a), fabsf(b)) + std::min(fabsf(a), fabsf(b))) / 4.0f;
    const float d3 = 0.5f * sqrtf((a * a + b * b) + vel[2] * vel[2]);
    // Height the feet would have if this unit's centre were placed on the touching sphere.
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
    // 0.7071 is the cosine of 45 degrees. A contact from the side or below, or one with the feet
    // 1000 cm or more above the ground, throws the unit back. A steep contact from above near the
    // ground takes the other branch, which sets the unit on the ground.
    if (n[1] <= 0.70710677f || feet - ground >= 1000.0f || feet - ground <= -10000.0f) {
        if (s->collision_damage) {
            const int tons = other == -1 ? s->player_unit.tons : s->units[other].tons;
            combat_collision_unit(u, w, n, c->a->repr.heading + ai->torso_yaw, tons, &s->rng);
        }
        // The sound plays only when the contact is new and the closing speed exceeds 0.5, so units
        // leaning on each other stay quiet.
        if (s->contact && s->contact[k] != other + 2) {
            if (w > 0.5f) {
                const float at[3] = {(unit_x(c) + C[0]) * 0.5f, u->jet_y, (unit_z(c) + C[2]) * 0.5f};
                msim_hook_sound(s, -1, at);
            }
            s->contact[k] = other + 2;
        }
        // One extra cm keeps the spheres from still overlapping in the next pass.
        const float rr = airborne || remembered ? r + 1.0f : r;
        const float x = C[0] + n[0] * rr, z = C[2] + n[2] * rr;
        *tx = sim_roundf(x);
        *tz = sim_roundf(z);
        if (s->pos_frac) {
            s->pos_frac[2 * k] = x - *tx;
            s->pos_frac[2 * k + 1] = z - *tz;
        }
        u->jet_y = (n[1] * rr + C[1]) - ch_;
        // The ground is read at the new place, and the feet are then lifted to it if the push left
        // them lower.
        u->ground_y = msim_ground_n(s, *tx, *tz, u->jet_y + ch_, nullptr);
        u->jet_y = std::max(u->jet_y, u->ground_y);
        u->jet_vy = n[1] * f;
        // The old speed is replaced by a push along the contact normal. With heading 0, normal (0,
        // 0, -1) and f = 1 the forward speed becomes -182, one cm per tick backward.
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
            // Negative, so the next pass recognises the unit underneath even when the two are no
            // longer closing.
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
    // For dy 30 in a step of 0.1 s, a pass of 1/30 s moves 10. After an impact the returned speed
    // times the ticks of the pass is used instead.
    float mv = m->impact_v ? sec * 182.0f * m->v : (c->dt_s > 0.0f ? m->dy * sec / c->dt_s : 0.0f);
    // A unit that may not act is moved without any collision test.
    if (!m->up) {
        u->collided = 0;
        o[0] = sim_round_sat(tx);
        o[2] = sim_round_sat(tz);
        m->vmove = m->vmove + mv;
        return false;
    }
    const float x = unit_x(c), z = unit_z(c);
    const float ch_ = unit_centre_height(s, k), radius = unit_body_radius(s, k);
    // jet_y is not advanced by the world moves until land, so the height covered by earlier passes
    // must be added here.
    const float y = u->jet_y + m->vmove;
    if (msim_can_move(s, x, z, tx, tz, y, mv, ch_, radius)) {
        const int32_t nx = sim_round_sat(tx), nz = sim_round_sat(tz);
        // The collided flag clears only when the rounded position really changes, so a unit stuck
        // in place keeps it.
        if (nx != o[0] || nz != o[2]) {
            u->collided = 0;
        }
        o[0] = nx;
        o[2] = nz;
        m->vmove = m->vmove + mv;
        return false;
    }
    const bool keep = mv != 0.0f;
    // dy is the mean of start and end speed times the ticks, so the end speed is 2 x dy / e minus
    // the start speed. For dy -60, e 6 and a start of -8 this gives -12.
    float v = m->impact_v ? m->v : (c->dt_s > 0.0f ? 2.0f * m->dy / c->e - u->jet_vy : u->jet_vy);
    if (!keep) {
        v = 0.0f;
    }
    // The call takes the target, the height change and the speeds by address, so the code below
    // must read them afterwards, not the values computed before.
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
        // vx and vz were formed in move_pass before any response, so the damage follows the speed
        // of arrival rather than the speed left after the impact.
        const float vc = msim_dos_len(vx / 182.0f, u->jet_vy, vz / 182.0f);
        if (s->collision_damage) {
            // The negated normal points toward the obstacle; subtracting heading and torso yaw
            // gives the side of the torso that was struck.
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
    // The drive also advances in the air, so throttle and drive speed are current on landing, but
    // the legs must not change the flight speed, which is put back below.
    msim_drive_step(&ai->drive_throttle, &ai->drive_speed, &ai->speed, ai->throttle, walks_backward(c) ? -0.5f : 1.0f,
                    a->walk_speed * u->move_factor, !u->shutdown && !u->leg_lost, ai->fast_gait, e_s);
    if (airborne) {
        ai->speed = kept;
    }

    // Turning: the rate falls with speed; the jets turn twice as fast.
    float goal = msim_leg_demand(ai->turn, ai->drive_speed, 0, 0.0f, u->jet_y - u->ground_y > ch_, 0, 0.0f);
    if (ai->jets && u->jets >= 1 && !u->gyro_lost && !u->shutdown && u->jet_fuel >= 0.0f) {
        // A full turn demand gives 180 degrees per second on jets against 90 on legs, and none if
        // this pass would use up the fuel.
        goal = u->jet_fuel - e_s > 0.0f ? 2.0f * ai->turn * (1.0f / 1024.0f) * 90.0f : 0.0f;
    }
    ai->turn_rate = msim_servo(ai->turn_rate, goal, 54.0f, e_s);
    const float turned = ai->turn_rate * sec;
    a->repr.heading = sim_wrap180(a->repr.heading + turned);
    float side = s->side_speed ? s->side_speed[k] : 0.0f;

    // In the air the velocity keeps its world direction.
    if (airborne && turned != 0.0f) {
        // Speeds are stored relative to the heading, so turning in flight must rotate them the
        // other way. After a turn of 90 degrees, 1000 forward becomes 0 forward and -1000
        // sideways.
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
    sincos_kept(a->repr.heading * DEG2RAD_MOVE, &sh, &ch);
    if (push > 0.0f) {
        jet_push(c, push, m->mode, sh, ch, e_s, &side);
    }
    if (s->air_speed) {
        s->air_speed[k] = ai->speed;
    }

    // Sideways speed dies away on the ground; the pass uses the mean.
    float side_used = side;
    if (!airborne) {
        // Over 9 ticks 1000 falls to 800 and the pass moves with 900, the mean. The cutoff 11.375
        // is 1/16 cm per tick, the same as in jet_push.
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
        // The remainder is used once and cleared; a contact or impact in this pass may store a new
        // one.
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
        // Units come first because their response moves the target point. world_move then tests
        // the moved point, so a push away from a unit is still checked against the world.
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
    // Normal case: one pass covers the whole step. A touch arms ten passes of fixed length, which
    // start with the next step.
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
    // Time accumulates across steps: 0.05 s allows one pass and leaves about 0.017 s, and a step
    // shorter than a pass may run none. Another touch sets the count back to ten.
    while (steps > 0 && time >= PUSH_PASS_MIN) {
        const bool touched = move_pass(c, m, PUSH_PASS);
        time = time - PUSH_PASS;
        if (touched) {
            steps = 10;
        } else if (--steps == 0) {
            // When the last push-out pass ends without contact, the leftover time is spent in one
            // shorter pass so that no movement is lost. The small threshold also skips a remainder
            // that rounding made negative.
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
    // Order of precedence: a dodge wins over holding forward, and that over stopping. A turn
    // request then cancels them all, so the jets turn the unit instead of pushing it.
    m->mode = ai->dodge_side < 0 ? 1 : ai->dodge_side > 0 ? 2 : ai->jet_hold ? 3 : ai->jet_stop ? 4 : 0;
    if (ai->turn != 0.0f) {
        m->mode = 0;
    }
    c->u->jets_forward = m->jets_on && (ai->turn != 0.0f || m->mode != 0) ? 1 : 0;
    // Must be taken before the passes, which spread it over the step; combat_jets runs only later,
    // in land.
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
    // Equal heights keep an immobile unit from ever counting as airborne.
    if (immobile(a)) {
        u->ground_y = u->jet_y;
    } else if (flying(s, k)) {
        u->jet_vy = 0.0f;
        u->land_vy = 0.0f;
        u->jet_y = s->altitude[k];
        u->ground_y = s->altitude[k];
    } else {
        // Ground is looked up after the passes, under the place the unit has reached.
        u->ground_y = msim_ground_n(s, unit_x(c), unit_z(c), u->jet_y + unit_centre_height(s, k), nullptr);
        combat_jets(u, c->ai->jets, c->dt_s, &s->rng);
        if (m->impact_v) {
            if (m->impact_flags & 2) {
                combat_land(u, m->v, &s->rng);
            } else {
                // After an impact the height comes from the passes, replacing what combat_jets
                // computed, because the world may have cut the movement short.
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
        // Landing speeds between -5.384 and -16.154 cm per tick play 230 and harder ones 229: -10
        // gives 230, -20 gives 229.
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
    // The first sight of a unit fixes the position and heading that later movement is measured
    // from.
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
    // The order must match WHAT, since the index serves both as the event's bit and as its name.
    const bool happened[5] = {
        sqrtf(dx * dx + dz * dz) > 10.0f,
        fabsf(sim_wrap180(a->repr.heading - first[2])) > 1.0f,
        fabsf(c->ai->torso_yaw) > 1.0f,
        fired,
        online <= static_cast<float>(s->now),
    };
    for (int i = 0; i < 5; i++) {
        // The bit makes an event print once per unit.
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
    // The count of 80 bounds the loop should location 7 hold out.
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
    // On the ground, within one cm, or immobile: nothing left to do.
    if (!(u->jet_y > u->ground_y + 1.0f) || immobile(a)) {
        return;
    }
    ai_mech *ai = c->ai;
    const float side = s->side_speed ? s->side_speed[c->k] : 0.0f;
    float sh, ch;
    sincos_kept(a->repr.heading * DEG2RAD_MOVE, &sh, &ch);
    // The wreck keeps its last speed and drift and is moved without collision tests.
    a->repr.origin[0] = sim_round_sat(unit_x(c) + (sh * ai->speed + ch * side) * c->dt_s);
    a->repr.origin[2] = sim_round_sat(unit_z(c) + (ch * ai->speed - sh * side) * c->dt_s);
    u->ground_y = msim_ground_n(s, unit_x(c), unit_z(c), u->jet_y + unit_centre_height(s, c->k), nullptr);
    combat_jets(u, 0, c->dt_s, &s->rng);
    if (u->jet_y <= u->ground_y + 1.0f) {
        // Speeds are cleared on touching down, so the wreck does not slide on.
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
    // Both time scales travel together: dt_s in seconds, e in ticks of 1/182 s.
    c.e = dt_s * 182.0f;
    if (c.u->dead) {
        dead_fall(&c);
        return;
    }
    if (!unit_has_model(s, k)) {
        return;
    }
    // The order matters: unit_decide sets the requests, brake_and_avoid corrects them, torso and
    // drive carry them out, and land needs the impact that drive left in m.
    unit_decide(&c);
    brake_and_avoid(&c);
    torso(&c);
    move_state m{};
    drive(&c, &m);
    land(&c, &m);
    test_switches(&c);
}

// Units move one after another in index order, so a later unit meets the earlier ones at their new
// places. Grid and roster are set up before the loop, kept current around each unit's update and
// closed afterwards; msim_unit_contact uses the grid in between.
void units_update(msim_state *s, float dt_s)
{
    unit_switches w{};
    read_switches(s, &w);
    const int32_t was = roster_begin(s);
    broad_body_begin(s);
    broad_pick_begin(s);
    for (int k = 0; k < s->unit_count; k++) {
        broad_units_moving(s, k);
        unit_update(s, k, dt_s, &w);
        broad_body_moved(s, k);
    }
    broad_off(s, BROAD_BODY);
    broad_pick_end(s);
    roster_end(s, was);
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
    // Comes after the early return, so a colliding unit with almost no throttle still makes no
    // walk request.
    if (collide) {
        *request = 2;
    }
}

void pose_units(msim_state *s, float dt_s)
{
    if (!s->mechs) {
        return;
    }
    const float e = dt_s * 182.0f;
    const unit_env *env = unit_env_get();
    const bool no_offsets = env->no_pose_off;
    const int32_t trace = env->anim;
    for (int k = 0; k < s->unit_count; k++) {
        world3d_actor *a = &s->mechs[k];
        if (!a->has_anim) {
            mech3d_pose(&a->repr, nullptr, 0.0f);
            continue;
        }
        // A destroyed unit keeps its last pose.
        if (unit_ruled(s, k) && s->units[k].dead) {
            continue;
        }
        if (s->anim) {
            anim_player *pl = &s->anim[k];
            const combat_unit *u = s->units ? &s->units[k] : nullptr;
            // The walk is held while the jets burn or the feet are more than the centre height
            // above the ground, the same height at which move_pass stops turning by the legs.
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
                // Event bit 2 at more than a crawl switches on fast_gait, and msim_drive_step then
                // eases speed with divisor 91 instead of 36.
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
            // The offsets are borrowed from the animation player, so that player must outlive
            // their use in the pose.
            a->repr.pose_offsets = no_offsets ? nullptr : pl->carried;
        } else {
            a->repr.pose_offsets = nullptr;
        }
        mech3d_pose(&a->repr, &a->anim, a->pose_frame);
    }
}
