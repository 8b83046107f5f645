// sim -- what every simulation module shares: arithmetic, rounding, the generator, ticks, weapon tables.
//
// Everything here is single precision with every multiplication and addition
// rounded on its own (the simulation is built without multiply-add contraction
// and without fast-math), so a mission replays bit for bit from the same frame
// times and controls. sim_atanf/sim_atan2f and sim_sinf/sim_cosf are the
// trigonometric functions every module uses where results must agree between
// machines; the C library's own are never called in the simulation.
//
// This file sits at the bottom of the simulation: it includes no other
// simulation header, and the modules (ai, combat, fx, mech3d, mtbl) and the
// renderer use it without seeing the step.
#pragma once

#include <cstdint>

// Locations of a unit: 1 (head) .. 8 (left leg), indices 0..7 of the per-location arrays.
enum {
    MSIM_LOCATIONS = 8,
};

// Outcomes (also the results of a logic table).
enum {
    MSIM_RUNNING = 0,
    MSIM_SUCCESS = 2,
    MSIM_FAILURE = 3,
    MSIM_TIME_EXCEEDED = 4,
};

// ---------------------------------------------------------------------------
// Arithmetic shared by every simulation module

// Single-precision arctangent in radians, in [-pi/2, pi/2].
float sim_atanf(float x);
// Arctangent of y/x in radians, quadrant from both signs, in [-pi, pi].
float sim_atan2f(float y, float x);

// Single-precision sine and cosine of x radians, the same bits on every
// system (the C libraries' own differ); NaN for an infinite or NaN x.
float sim_sinf(float x);
float sim_cosf(float x);
void sim_sincosf(float x, float *s, float *c);
// Single-precision arcsine of x in radians, in [-pi/2, pi/2] (through
// sim_atan2f, so the same bits on every system); NaN outside [-1, 1].
float sim_asinf(float x);

// Rounds to the nearest whole number, ties to even (the float result is exact).
float sim_roundf(float x);
// Rounds a 16.16 value to a whole unit: (v + 0x8000) with the low 16 bits cleared.
int64_t sim_fixed_round(int64_t v);
// Float to int32 saturating at the range's ends (NaN gives 0): rounded to the
// nearest (ties to even), or truncated toward zero.
int32_t sim_round_sat(float x);
int32_t sim_trunc_sat(float x);
// An angle in degrees brought into [-180, 180] by whole turns (one far out of
// any real range is first reduced exactly, so bad data cannot loop for long).
float sim_wrap180(float deg);

// One step of the generator that every simulation generator uses:
// state = state x 1103515245 + 12345 (wrapping); returns (state >> 16) & 0x7fff.
int sim_rand(uint32_t *state);
// A normal variate from 30 draws of the generator: (sum of value / 32768 - 15) / 1.5811388.
float sim_normal(uint32_t *state);

// Tick conversions (1 tick = 1/182 s).
// Effect clock: now x 182 / 1000 in 64 bits, truncated toward zero.
int32_t msim_fx_tick(int32_t now_ms);
// Animated world objects: (double)now x 182 / 1000, rounded to float.
float msim_path_tick(int32_t now_ms);
// Debris: step ms x 0.182.
float msim_debris_ticks(int32_t dt_ms);
// Ticks to ms: ticks x 1000 / 182.
float msim_ticks_to_ms(float ticks);
// Seconds to ticks inside the weapon cycles: 182 x seconds.
float msim_sec_to_ticks(float seconds);
// Whole ticks in a step of dt_s seconds: (int)(dt_s x 182 + 0.5).
int32_t msim_step_ticks(float dt_s);

// ---------------------------------------------------------------------------
// Weapon tables, keyed by weapon kind 0..34 (item code / 100)

enum {
    SIM_WEAPON_KINDS = 35,
    SIM_WEAPON_AMS = 29,        // the anti-missile weapon
    SIM_WX_SELECTABLE = 0x4,    // flags: player groups and the AI consider it
    SIM_WX_STEERED = 0x10,      // flags: the shot's flight is steered
    SIM_WX_FLAME_ANIM = 0x20,   // flags: the host restarts its flame animations
    SIM_WX_FLAME_STREAM = 0x40, // flags: spawned as a flame stream
    SIM_WX_MARKS = 0x80,        // flags: a hit marks the target
};

// One row of sim_weapons: 16 four-byte cells (three of them floats).
struct sim_weapon {
    int32_t cls;       // shot class 0..12; 3, 4, 9, 10, 12 are missiles
    int32_t repeat;    // 1: next cycle at once while the trigger is held
    int32_t rounds;    // rounds per release
    int32_t speed;     // cm per tick
    float damage;      // per round
    float heat;        // heat added to the firing unit per round
    int32_t recycle;   // ticks from the end of a release to ready
    int32_t gap;       // ticks between the rounds of a release
    int32_t life;      // ticks a shot lives
    float target_heat; // heat added to the unit hit
    int32_t per_ton;   // releases per ton of ammunition; -1 needs none
    int32_t range;     // cm
    int32_t min_range; // cm, 0 none
    int32_t drop;      // 1: the shot falls
    int32_t sound;     // sound id of the shot
    int32_t look;      // look number for the renderer, -1 none
};

// One row of sim_weapons_x.
struct sim_weapon_x {
    int32_t flags;     // SIM_WX_* bits (bits 0, 1, 3 read by nothing)
    int32_t spare;     // first flame animation index of the host
    int32_t muzzle_fx; // effect type at the muzzle, -1 none
    int32_t impact_fx; // effect type at the impact, -1 none
    int32_t not_ams;   // 0 only for the anti-missile weapon
    int32_t guided;    // 1: homes on a marked target
};

// A falling shot (column drop 1) accelerates by -MSIM_SHOT_GRAVITY x the
// planet's gravity, cm per tick per tick (980 cm/s^2 at 1 g).
constexpr float MSIM_SHOT_GRAVITY = 0.0296f;

extern const sim_weapon sim_weapons[SIM_WEAPON_KINDS];
extern const sim_weapon_x sim_weapons_x[SIM_WEAPON_KINDS];

// Column accessors; a kind outside 0..34 is no weapon and gives the neutral
// value named.
int combat_weapon_kind(int kind);       // class; -1
float combat_weapon_damage(int kind);   // 0
int combat_weapon_sound(int kind);      // 0
int combat_weapon_visual(int kind);     // look; -1
float combat_weapon_range(int kind);    // cm; 0
float combat_weapon_speed(int kind);    // cm per tick; 0
int combat_weapon_life(int kind);       // ticks; 0
int combat_weapon_drop(int kind);       // 0
int combat_weapon_has_object(int kind); // 1 unless class 7 with a negative look; 0
int combat_weapon_selectable(int kind); // flags bit 2; 1
int combat_weapon_is_ams(int kind);     // 1 for the anti-missile row; 0
int msim_weapon_guided(int kind);       // guided column; 0

// The row of a weapon kind; null outside 0..34.
const sim_weapon *weapon_row(int kind);
const sim_weapon_x *weapon_row_x(int kind);
