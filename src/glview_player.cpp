// glview_player -- player mech control: start-up gating, SPRX, torso, throttle, eye and zoom, legs, gait and footsteps, pose and the power state.
#include "glview.h"
#include "glview_internal.h"

#include "anim.h"
#include "bwd.h"
#include "le.h"
#include "mech3d.h"
#include "msim.h"
#include "prj.h"
#include "sfx.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// State of player control (one mission per process; player_reset starts it over)

float g_throttle_eff;            // throttle handed to the drive, -1..1
float g_pitch_dem;               // degrees, -60..60
float g_eye_pan, g_eye_tilt;     // degrees: -180..180, -45..45
int g_sprx_key;                  // the walk frame carries the boost bit
int g_feet_to_torso, g_reset_inputs;
int g_pl_legs_turn;              // the legs were turned by an input this frame
float g_leg_srv;                 // degrees/s
int g_drive_slow;
int g_pow_last;
int32_t g_pow_since;             // ms
anim_player g_pl_ap;
float g_pl_t;                    // pose time
float g_leg_rate;                // this frame's leg turn rate, degrees/s
uint32_t g_host_rng = 1;

// The start value lies far from any real angle, so the first torso_inputs sees a difference and
// takes its demands from the pose the mech already has.
static float g_twist_srv = 1e9f, g_pitch_srv = 1e9f; // as last written by the follower
static float g_sprx_t;                               // ticks since the last malfunction roll
// g_sp, g_st and g_sth hold pan, tilt and throttle as control values in -1..1 and persist between
// frames. g_rp, g_rt and g_rz are refilled from the eye angles and the zoom on each pass, so for
// those the angle or zoom is the real state.
static im_ramp g_sp, g_st, g_sth, g_rp, g_rt, g_rz, g_rl;
// Last joystick (j) and mouse (m) readings. A device takes a control over only when its reading
// differs from these, so a stick at rest does not overwrite what the keys set.
static float g_last_jp, g_last_jt, g_last_jth, g_last_mp, g_last_mt;
// What torso_follow left behind. A demand that differs from these next frame was changed elsewhere
// and reseeds its ramp; a throttle magnitude can't be -1, so the first frame reseeds too.
static float g_pan_out = 1e9f, g_tilt_out = 1e9f, g_thr_out = -1.0f;
// The torso servo loop.
static uint8_t *g_servo_pcm;
static int g_servo_len, g_servo_tried, g_servo_playing, g_servo_primed;
static float g_servo_still, g_prev_twist, g_prev_heading;
// Gait.
static int g_pl_ap_ok, g_pl_anim_held;
static int g_gs_st = -2; // gait level last sounded, -2 none
static int g_fs = -1;    // footstep sound, -1 not looked up
static int g_step_seq = -100;
static int32_t g_pow_trace_at = -1000;
static int s_sound_last = -1; // the power sounds' state: the power state, 4 dead

// The host's own generator (the SPRX roll): the same sequence on every system,
// unlike the C library's rand(). Values 0..32767.
int host_rand(void)
{
    // Unsigned arithmetic wraps at 32 bits, which is what makes the sequence the same everywhere.
    // From seed 1 the state becomes 1103527590, and its bits 16 to 30 give 16838.
    g_host_rng = g_host_rng * 1103515245u + 12345u;
    return static_cast<int>((g_host_rng >> 16) & 0x7fffu);
}

void player_reset(void)
{
    g_throttle_eff = g_pitch_dem = g_eye_pan = g_eye_tilt = 0.0f;
    g_sprx_key = g_feet_to_torso = g_reset_inputs = g_pl_legs_turn = 0;
    g_leg_srv = 0.0f;
    g_drive_slow = 0;
    // With -1 here player_power can tell the start-up of a new mission from a later one and date
    // it from time 0.
    g_pow_last = -1;
    g_pow_since = 0;
    memset(&g_pl_ap, 0, sizeof g_pl_ap);
    g_pl_t = 0.0f;
    g_leg_rate = 0.0f;
    g_host_rng = 1;
    g_twist_srv = g_pitch_srv = 1e9f;
    g_sprx_t = 0.0f;
    g_sp = g_st = g_sth = g_rp = g_rt = g_rz = g_rl = im_ramp{};
    g_last_jp = g_last_jt = g_last_jth = g_last_mp = g_last_mt = 0.0f;
    g_pan_out = g_tilt_out = 1e9f;
    g_thr_out = -1.0f;
    // The loop must be stopped while its buffer still exists, because the stop call names the
    // sound by that pointer; only then is the buffer freed.
    if (g_servo_playing) {
        sfx_stop_pcm(g_sfx, g_servo_pcm);
    }
    free(g_servo_pcm);
    g_servo_pcm = nullptr;
    g_servo_len = g_servo_tried = g_servo_playing = g_servo_primed = 0;
    g_servo_still = g_prev_twist = g_prev_heading = 0.0f;
    g_pl_ap_ok = g_pl_anim_held = 0;
    g_gs_st = -2;
    g_fs = -1;
    g_step_seq = -100;
    g_pow_trace_at = -1000;
    s_sound_last = -1;
    move_reset();
    weapons_reset();
    jolt_reset();
}

// ---------------------------------------------------------------------------
// Shared rules

int player_starting(void)
{
    return g_sim_ok && !startup_over();
}

// Callers use this to centre the torso, zero the throttle and let the leg turn run down. Without a
// simulation the player is not frozen.
int player_frozen(void)
{
    return player_starting() || (g_sim_ok && g_sim.player_unit.shutdown);
}

float player_step_height(void)
{
    return g_sim_ok && g_sim.player_centre_height > 0.0f ? g_sim.player_centre_height
                                                         : static_cast<float>(UNIT_EYE_CM);
}

// Being off the ground is not enough: the height must exceed one step height, so small gaps over
// uneven ground still count as walking.
int player_airborne(void)
{
    const combat_unit &u = g_sim.player_unit;
    return g_sim_ok && u.jet_y - u.ground_y > player_step_height();
}

// Maps a control value of -1..1 to a magnitude of 0..1 in steps of 1/1024, then signs it by
// direction. 0 gives 512/1024 = 0.5; 0.3 gives floor(665.6)/1024, about 0.649. Out-of-range input
// is clamped first.
float player_throttle_value(float v, int reverse)
{
    v = v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
    float t = std::floor((v + 1.0f) * 512.0f) / 1024.0f;
    return reverse ? -t : t;
}

// Closes ticks/36 of the remaining gap, so the motion slows as it nears the demand. From 0 towards
// 90 with 6 ticks it moves to 15, then to 27.5. The cap on k keeps a long frame from overshooting:
// 36 ticks or more land on the demand.
float player_follow(float value, float demand, float ticks)
{
    float k = ticks / 36.0f;
    k = k < 1.0f ? k : 1.0f;
    return value + (demand - value) * k;
}

static float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// ---------------------------------------------------------------------------
// (a) Walk speed and SPRX

static float walk_speed(float ticks)
{
    combat_unit &u = g_sim.player_unit;
    float walk = g_pl_walk * (g_sim_ok ? u.move_factor : 1.0f);
    // The timer also runs while the boost is off, so the first boosted frame after a long pause
    // can bring a roll at once.
    g_sprx_t += ticks;
    // g_sprx_key comes from the previous frame's gait_step, as the walk speed is worked out before
    // the animation moves on.
    if (!(g_sprx && g_sprx_key && !g_pl_jet_fire)) {
        return walk;
    }
    walk *= 1.5f;
    if (g_sim_ok && g_sprx_t + ticks > 182.0f) {
        g_rand_n++;
        g_sprx_t = 0.0f;
        // The roll stands first in the condition, so the generator advances even when the unit is
        // invulnerable or shut down. One remainder in 60 fails the SPRX; this frame still returns
        // the boosted speed.
        if (host_rand() % 60 == 12 && !u.invulnerable && !u.shutdown) {
            g_sprx = 0;
            sfx_play(g_sfx, 201, 0.8f, 0.0f);
            hud_message_v("SPRX malfunction.");
            if (!u.heat_off) {
                // Heat rises by a quarter, from 40 to 50 for example. heat_prev gets the same
                // amount, so the difference between the two does not show the jump.
                float more = 0.25f * u.heat;
                u.heat += more;
                u.heat_prev += more;
            }
        }
    }
    return walk;
}

// ---------------------------------------------------------------------------
// (b) Torso pan, tilt and throttle

// One analogue control fed by keys, else by the joystick, the gamepad and the
// mouse; 1 when its value changed this frame.
struct torso_input {
    // Action names as the input map knows them. A null reset, as the throttle has, also makes the
    // control ignore g_reset_inputs.
    const char *plus, *minus, *reset, *axis;
    int shift;
    im_ramp *ramp;
    float *last_joy, *last_mouse; // null: no mouse
    int *mouse_acc;
    float mouse_scale;
    int mouse_status;
};

// Keys and reset win outright: the function returns before it reads any device. Below them the
// joystick, pad and mouse are taken in that order, and a later one that moved overrides or adds to
// the earlier. The value may leave -1..1 here; the caller clamps it.
static int torso_control(const torso_input &c, const bool *ks, float dt)
{
    int plus = im_held(c.plus, ks), minus = im_held(c.minus, ks);
    int reset = c.reset && im_held(c.reset, ks);
    key_ramp(c.ramp, plus, minus, c.shift, 0, dt);
    // Reset comes after key_ramp, so it also wipes what the ramp added this frame. The mouse count
    // is cleared with it, or the old offset would remain as the base for the next mouse movement.
    if (c.reset && (reset || g_reset_inputs)) {
        c.ramp->rate = c.ramp->value = 0.0f;
        if (c.mouse_status != 0 && c.mouse_acc) {
            *c.mouse_acc = 0;
        }
    }
    if (plus || minus || reset || (c.reset && g_reset_inputs)) {
        return 1;
    }
    int changed = 0;
    int st = 0;
    float jv = im_axis(c.axis, ks, IM_JOYSTICK, &st);
    if (st == 2 && g_im_dev.joy && jv != *c.last_joy) {
        c.ramp->value = jv;
        *c.last_joy = jv;
        changed = 1;
    }
    int used = 0;
    float rate = pad_rate(c.axis, ks, &used);
    // The pad gives a speed, not a position: a rate of 1 held for half a second adds 0.5. The
    // ramp's own rate is cleared so that key motion does not carry on beneath it.
    if (rate != 0.0f) {
        c.ramp->rate = 0.0f;
        c.ramp->value += rate * dt;
        changed = 1;
    }
    if (c.last_mouse) {
        float mv = 0.0f;
        if (g_im_mouse && c.mouse_status == 2) {
            mv = im_axis(c.axis, ks, IM_MOUSE, &st);
        } else {
            // The summed mouse counts act as an absolute position. With the pan scale of 1/512,
            // 256 counts give 0.5, which is 45 degrees of twist.
            mv = static_cast<float>(*c.mouse_acc) * c.mouse_scale;
        }
        if (mv != *c.last_mouse) {
            c.ramp->value = mv;
            changed = 1;
        }
        *c.last_mouse = mv;
    }
    return changed;
}

// Works in two stages: first it brings demands and ramps into line with changes made outside, then
// it lets the three controls act. A demand is rewritten only if its control reports a change, so
// an outside demand stands until the player touches something.
static void torso_inputs(const bool *ks, float dt)
{
    // Demands set elsewhere (key commands, scripts, the autopilot) carry over into the ramps.
    if (std::fabs(g_pl.twist - g_twist_srv) > 1e-4f) {
        g_twist_dem = g_pl.twist;
    }
    if (std::fabs(g_pitch - g_pitch_srv) > 1e-4f) {
        g_pitch_dem = g_pitch;
    }
    // Restarts the ramp from the new demand; otherwise the next key press would jump back to the
    // old ramp position.
    if (std::fabs(g_twist_dem - g_pan_out) > 1e-4f) {
        g_sp.value = g_twist_dem / 90.0f;
    }
    if (std::fabs(g_pitch_dem - g_tilt_out) > 1e-4f) {
        g_st.value = g_pitch_dem / -60.0f;
    }
    // The inverse of player_throttle_value: a throttle of 0.5 gives 0 and 0.25 gives -0.5.
    // Magnitudes are compared because reversing changes only the sign.
    if (std::fabs(std::fabs(g_throttle) - g_thr_out) > 1e-6f) {
        g_sth.value = 2.0f * std::fabs(g_throttle) - 1.0f;
    }
    int pan_ms = 1, tilt_ms = 1;
    // These calls are made only for the status they store; the axis values are dropped.
    if (g_im_mouse) {
        im_axis("torso_pan", ks, IM_MOUSE, &pan_ms);
        im_axis("torso_tilt", ks, IM_MOUSE, &tilt_ms);
    }
    if (!g_im_ok) {
        pan_ms = tilt_ms = 0;
    }
    torso_input pan{"torso_pan_plus", "torso_pan_minus", "torso_pan_reset", "torso_pan", 3, &g_sp, &g_last_jp,
                    &g_last_mp, &g_im_dev.mouse_x, 1.0f / 512.0f, pan_ms};
    // Both the mouse scale and the later factor of -60 are negative, so a positive vertical count
    // raises the pitch demand: 256 counts give -0.5 and then 30 degrees.
    torso_input tilt{"torso_tilt_plus", "torso_tilt_minus", "torso_tilt_reset", "torso_tilt", 4, &g_st, &g_last_jt,
                     &g_last_mt, &g_im_dev.mouse_y, -1.0f / 512.0f, tilt_ms};
    torso_input thr{"throttle_plus", "throttle_minus", nullptr, "throttle", 6, &g_sth, &g_last_jth,
                    nullptr, nullptr, 0.0f, 0};
    if (torso_control(pan, ks, dt)) {
        g_sp.value = clampf(g_sp.value, -1.0f, 1.0f);
        g_twist_dem = g_sp.value * 90.0f;
    }
    if (torso_control(tilt, ks, dt)) {
        g_st.value = clampf(g_st.value, -1.0f, 1.0f);
        g_pitch_dem = g_st.value * -60.0f;
    }
    if (torso_control(thr, ks, dt)) {
        g_sth.value = clampf(g_sth.value, -1.0f, 1.0f);
        g_throttle = player_throttle_value(g_sth.value, g_reverse);
    }
}

static void torso_follow(float ticks)
{
    // A limit of 360 or more means free rotation. At the stop the ramp is set back as well, so
    // that turning away responds at once: at a limit of 45 its value becomes 0.5.
    if (g_twist_limit < 360.0f && std::fabs(g_twist_dem) > g_twist_limit) {
        g_twist_dem = g_twist_dem < 0 ? -g_twist_limit : g_twist_limit;
        g_sp.rate = 0.0f;
        g_sp.value = g_twist_dem / 90.0f;
    }
    if (std::fabs(g_pitch_dem) > 60.0f) {
        g_pitch_dem = g_pitch_dem < 0 ? -60.0f : 60.0f;
        g_st.rate = 0.0f;
        g_st.value = g_pitch_dem / -60.0f;
    }
    if (player_frozen()) {
        g_twist_dem = g_pitch_dem = 0.0f;
    }
    // Saved after the limits and the freeze, so those corrections do not look like outside changes
    // next frame. leg_servo may still zero the throttle later, and that does reseed the throttle
    // ramp.
    g_thr_out = std::fabs(g_throttle);
    g_pan_out = g_twist_dem;
    g_tilt_out = g_pitch_dem;
    g_pl.twist = player_follow(g_pl.twist, g_twist_dem, ticks);
    // When leg_servo turns the feet to the torso it changes the twist after this point. The
    // mismatch makes torso_inputs adopt the new twist as the demand, so the follower does not pull
    // the torso back.
    g_twist_srv = g_pl.twist;
    g_pitch = player_follow(g_pitch, g_pitch_dem, ticks);
    g_pitch_srv = g_pitch;
    if (env_set("KZ7_SINK_TRACE")) {
        printf("SINK t=%.3f pan=%.4f tilt=%.4f thr=%.4f twist=%.2f pitch=%.2f dtw=%.2f dpi=%.2f mouse=%d,%d\n",
               g_sim.now / 1000.0, g_sp.value, g_st.value, g_sth.value, g_pl.twist, g_pitch, g_twist_dem, g_pitch_dem,
               g_im_dev.mouse_x, g_im_dev.mouse_y);
    }
}

// ---------------------------------------------------------------------------
// (c) Torso servo sound, pilot eye and zoom, clamps

static void servo_sound(float dt)
{
    float step = 0.0f;
    // There is no previous pose on the first call, so the heading step stays 0 and the loop does
    // not start from a false jump.
    if (!g_servo_primed) {
        g_servo_primed = 1;
        g_prev_twist = g_pl.twist;
    } else {
        // Wrapped, so that a turn from 359 to 1 degree counts as 2 degrees and not 358.
        step = sim_wrap180(g_pl.heading - g_prev_heading);
    }
    float rate = dt > 0.0f ? (std::fabs(g_pl.twist - g_prev_twist) + std::fabs(step)) / dt : 0.0f;
    // The follower slows near its goal. While more than 2 degrees remain, the rate is lifted just
    // above the threshold of 8 degrees/s, so the loop does not cut out during the slow end of a
    // turn.
    if (std::fabs(g_twist_dem - g_pl.twist) > 2.0f && rate <= 8.0f) {
        rate = 8.5f;
        g_servo_still = 0.0f;
    } else if (rate > 8.0f) {
        g_servo_still = 0.0f;
    } else {
        g_servo_still += dt;
    }
    g_prev_twist = g_pl.twist;
    g_prev_heading = g_pl.heading;
    if (!g_sfx || !g_models) {
        return;
    }
    // Decoded on first need and tried once; after a failure the servo stays silent until
    // player_reset.
    if (!g_servo_tried && rate > 8.0f) {
        g_servo_tried = 1;
        uint8_t *pcm = nullptr;
        int n = sfx_decode(g_models, 316, &pcm);
        if (n > 0 && pcm) {
            g_servo_pcm = pcm;
            g_servo_len = n;
        } else {
            free(pcm);
        }
    }
    if (!g_servo_pcm) {
        return;
    }
    int cockpit = g_cockpit && g_camode == 0;
    if (rate > 8.0f && !g_servo_playing && cockpit) {
        sfx_play_pcm(g_sfx, g_servo_pcm, g_servo_len, 11025, 0.4f, 1);
        // Stillness must last over 0.12 s before the loop stops, which bridges short pauses.
        // Leaving the cockpit view stops it at once.
        g_servo_playing = 1;
    } else if (g_servo_playing && (g_servo_still > 0.12f || !cockpit)) {
        sfx_stop_pcm(g_sfx, g_servo_pcm);
        g_servo_playing = 0;
    }
}

static void eye_and_zoom(const bool *ks, float dt)
{
    int st = 0;
    float v = im_axis("pilot_pan", ks, IM_JOYSTICK, &st);
    // A mapped joystick sets the eye angle outright, while the pad below moves it at up to 70
    // degrees/s per unit of rate and the keys go through a ramp.
    if (st != 0 && g_im_dev.joy) {
        g_eye_pan = v * 70.0f;
    }
    v = im_axis("pilot_tilt", ks, IM_JOYSTICK, &st);
    if (st != 0 && g_im_dev.joy) {
        g_eye_tilt = v * 60.0f;
    }
    int used = 0;
    g_eye_pan = clampf(g_eye_pan + pad_rate("pilot_pan", ks, &used) * 70.0f * dt, -70.0f, 70.0f);
    g_eye_tilt = clampf(g_eye_tilt + pad_rate("pilot_tilt", ks, &used) * 60.0f * dt, -60.0f, 60.0f);
    const char *force = getenv("KZ7_EYE_PAN");
    if (force) {
        g_eye_pan = static_cast<float>(atof(force));
    }
    // Refilled from the angles so that the keys continue from wherever the joystick, pad or forced
    // angle has put the eye.
    g_rp.value = g_eye_pan / 70.0f;
    g_rt.value = g_eye_tilt / 60.0f;
    key_ramp(&g_rp, im_held("pilot_pan_plus", ks), im_held("pilot_pan_minus", ks), 5, 0, dt);
    key_ramp(&g_rt, im_held("pilot_tilt_plus", ks), im_held("pilot_tilt_minus", ks), 5, 0, dt);
    g_eye_pan = g_rp.value * 70.0f;
    g_eye_tilt = g_rt.value * 60.0f;
    if (im_held("pilot_pan_reset", ks) || im_held("pilot_tilt_reset", ks) || g_reset_inputs) {
        g_eye_pan = g_eye_tilt = 0.0f;
    }
    // Cleared only here, after torso_inputs and the eye have both seen it. Clearing it earlier in
    // the frame would leave one of them unreset.
    g_reset_inputs = 0;
    // Zoom 1..4 maps to ramp -1..1: zoom 2.5 gives 0, and a ramp value of 1 turns back into zoom
    // 4.
    g_rz.value = (g_zoom - 1.0f) / 1.5f - 1.0f;
    key_ramp(&g_rz, im_held("zoom_factor_plus", ks), im_held("zoom_factor_minus", ks), 6, 0, dt);
    g_zoom = (g_rz.value + 1.0f) * 1.5f + 1.0f;
    if (env_set("KZ7_RAMP_TRACE")) {
        printf("RAMP t=%.3f pan=%.2f tilt=%.2f zoom=%.3f\n", g_sim.now / 1000.0, g_eye_pan, g_eye_tilt, g_zoom);
    }
    g_eye_pan = clampf(g_eye_pan, -180.0f, 180.0f);
    // Tilt input is scaled by 60 but ends within 45, so a full joystick deflection is cut from 60
    // to 45.
    g_eye_tilt = clampf(g_eye_tilt, -45.0f, 45.0f);
    if (g_twist_limit < 360.0f) {
        g_pl.twist = clampf(g_pl.twist, -g_twist_limit, g_twist_limit);
    }
    g_pitch = clampf(g_pitch, -60.0f, 60.0f);
    g_throttle = clampf(g_throttle, -1.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// (d) Legs: turn rate, inputs, autopilot cancel, servo and feet to torso

int player_jets_armed(const bool *ks)
{
    const combat_unit &u = g_sim.player_unit;
    int wanted = im_held("jumpjet_enabled", ks) || (g_auto_on && g_auto_jet);
    int over = !player_starting();
    return wanted && over && !(g_sim_ok && u.shutdown);
}

static float leg_rate(const bool *ks, float ticks)
{
    const combat_unit &u = g_sim.player_unit;
    float rate = msim_leg_demand(1024.0f, g_spd_srv, 1, g_sim_ok ? u.move_factor : 1.0f, player_airborne(), 0, 0.0f);
    if (g_sim_ok && player_jets_armed(ks) && u.jets >= 1 && !u.dead && !u.gyro_lost && u.jet_fuel >= 0.0f) {
        // The fuel must outlast this frame: 5 left with 6 ticks to burn gives a rate of 0, and the
        // legs can't be turned by input.
        rate = u.jet_fuel - ticks > 0.0f ? 180.0f : 0.0f;
    }
    return rate;
}

// Adds the requested turn straight to the heading. This is only a request: leg_servo afterwards
// reads the difference from the frame's start as a speed goal and rewrites the heading.
static void leg_inputs(const bool *ks, float dt, float rate)
{
    g_pl_legs_turn = 0;
    int st_joy = 0, st_pad = 0;
    float joy = im_axis("legs_pan_delta", ks, IM_JOYSTICK, &st_joy);
    float pad = 0.0f;
    int pad_active = 0;
    if (g_im_dev.pad) {
        float p = im_axis("legs_pan_delta", ks, IM_GAMEPAD, &st_pad);
        pad_active = st_pad == 2 && std::fabs(p) >= 1e-7f;
        if (pad_active) {
            pad = p;
        }
    }
    int keys = im_held("legs_pan_minus", ks) || im_held("legs_pan_plus", ks);
    // Runs before autopilot_frame, so a cancelled autopilot does not steer in the same frame.
    // Joystick movement is not among the causes tested here.
    if (g_autopilot && !player_frozen() && (keys || pad_active || g_feet_to_torso)) {
        g_autopilot = 0;
        hud_message_v2("Autopilot disengaged.", 65, 84);
    }
    autopilot_frame(dt, rate);
    key_ramp(&g_rl, im_held("legs_pan_plus", ks), im_held("legs_pan_minus", ks), 7, 1, dt);
    // For example, a ramp value of 0.5 at 60 degrees/s over 0.05 s asks for 1.5 degrees.
    float turn = g_rl.value * rate * dt;
    g_pl.heading += turn;
    if (turn != 0.0f) {
        g_pl_legs_turn = 1;
    }
    if (st_joy != 0) {
        float t = rate * joy * dt;
        g_pl.heading += t;
        g_pl_legs_turn |= std::fabs(joy) >= 1e-7f && t != 0.0f;
    }
    if (g_im_dev.pad && st_pad != 0) {
        float t = rate * pad * dt;
        g_pl.heading += t;
        g_pl_legs_turn |= std::fabs(pad) >= 1e-7f && t != 0.0f;
    }
}

static void leg_servo(const bool *ks, float dt, float ticks, float start_heading)
{
    int keys = im_held("legs_pan_minus", ks) || im_held("legs_pan_plus", ks);
    // Turning by keys at zero throttle gives the drive a small throttle of 1/8, while g_throttle
    // itself stays 0.
    g_throttle_eff = keys && g_throttle == 0.0f ? 0.125f : g_throttle;
    if (player_starting()) {
        g_autopilot = 0;
    }
    if (player_frozen()) {
        g_throttle = g_throttle_eff = 0.0f;
        // The turn runs down through the servo instead of stopping dead. The heading is rebuilt
        // from its start value, so whatever leg_inputs added is dropped.
        g_leg_srv = msim_servo(g_leg_srv, 0.0f, 54.0f, ticks);
        g_pl.heading = start_heading + g_leg_srv * dt;
        return;
    }
    // Turns the requested change back into a speed: 1.5 degrees in 0.05 s is 30 degrees/s. A frame
    // of zero length asks for none.
    float goal = dt > 0.0f ? (g_pl.heading - start_heading) / dt : 0.0f;
    if (g_feet_to_torso) {
        // Replaces the input goal with a fixed 55 degrees/s towards the torso. Within 1 degree the
        // twist is snapped to 0 and the request ends.
        if (std::fabs(g_pl.twist) >= 1.0f) {
            goal = g_pl.twist > 0 ? 55.0f : -55.0f;
        } else {
            g_leg_srv = g_pl.twist = 0.0f;
            g_feet_to_torso = 0;
            goal = 0.0f;
        }
    }
    g_leg_srv = msim_servo(g_leg_srv, goal, 54.0f, ticks);
    g_pl.heading = start_heading + g_leg_srv * dt;
    if (g_feet_to_torso) {
        // What the legs gain the torso gives up, so it keeps facing the same way: heading 10 and
        // twist 30 become 12 and 28 after a 2 degree step.
        g_pl.twist -= g_leg_srv * dt;
    }
}

static void pow_trace(void)
{
    if (!env_set("KZ7_POW_TRACE") || g_sim.now - g_pow_trace_at <= 249) {
        return;
    }
    g_pow_trace_at = g_sim.now;
    const combat_unit &u = g_sim.player_unit;
    fprintf(stderr,
            "pow %.2fs state %d speed %.0f twist %.1f pitch %.1f heading %.1f throttle %.2f heat %.1f pend %d ovr %d "
            "down %d dead %d\n",
            g_sim.now / 1000.0, g_pow, g_pl_speed, g_pl.twist, g_pitch, g_pl.heading, g_throttle, u.heat,
            u.shutdown_pending, u.override, u.shutdown, u.dead);
}

// ---------------------------------------------------------------------------
// (g) Gait, footsteps and pose

// Rows: the current gait level -1..2; columns: the requested level -1..2.
static const int16_t k_gait_sounds[16] = {
    -1, 302, 302, -1, 335, -1, -1, 335, 282, 282, 328, 282, 281, 281, 281, 301,
};

// gs_st keeps a sound from repeating each frame. From standing (cur -1) with level 0 requested,
// the index is 0 - 4 + 5 = 1 and sound 302 plays once; gs_st becomes -1 and blocks repeats. When
// cur reaches 0 the state settles at -2, and a steady gait stays silent.
int player_gait_sound(int requested, int cur, int *gs_st)
{
    if (cur == requested) {
        if (*gs_st == -2) {
            return -1;
        }
        if (requested == 0 && *gs_st == 2) {
            *gs_st = -2;
            return 302;
        }
    } else {
        if (cur < -1 || cur > 2 || cur == *gs_st) {
            return -1;
        }
        if (cur == 0 && *gs_st == 2) {
            *gs_st = 0;
            return 302;
        }
    }
    int i = requested + 4 * cur + 5;
    int id = i >= 0 && i < 16 ? k_gait_sounds[i] : -1;
    *gs_st = cur == requested ? -2 : cur;
    return id;
}

// t is the throttle's magnitude. At 0.5 the result is level 0 with pace 2; in reverse the level
// becomes 2 and the pace is kept. Up to 1/32 the mech stands in either direction.
void player_gait(float t, int reverse, int cur, int *level, int *pace)
{
    if (t <= 1.0f / 32.0f) {
        *level = -1;
        *pace = 0;
    } else if (t < 0.25f) {
        *level = 0;
        *pace = 1;
    } else if (t < 0.75f) {
        *level = 0;
        *pace = 2;
    } else {
        *level = 1;
        *pace = cur == 2 ? 2 : 3;
    }
    if (reverse && t > 1.0f / 32.0f) {
        *level = 2;
    }
}

// The footstep sound of the player's model: the first 16-bit word of the first
// ASND chunk longer than one byte of the BWD record named after the model; 214 without one.
static int footstep_sound(void)
{
    if (g_fs >= 0) {
        return g_fs;
    }
    // The default is stored before the lookup, so a missing model or record is not searched for
    // again at each footstep.
    g_fs = 214;
    prj_record rec;
    if (!g_models || !g_sim.player_chassis[0] || prj_read_named(g_models, "BWD", g_sim.player_chassis, &rec) != PRJ_OK) {
        return g_fs;
    }
    bwd_chunk chunks[64];
    int n = bwd_chunks(rec.data, rec.size, chunks, 64);
    n = n < 64 ? n : 64; // the count counts every chunk, only 64 were filled in
    for (int i = 0; i < n; i++) {
        if (memcmp(chunks[i].tag, "ASND", 4) == 0 && chunks[i].len > 1) {
            g_fs = le_u16(chunks[i].data);
            break;
        }
    }
    prj_record_free(&rec);
    return g_fs;
}

// Drops ids of 0 or less, so the -1 from player_gait_sound can be passed in unchecked.
static void player_sound(int id)
{
    const combat_unit &u = g_sim.player_unit;
    if (id <= 0 || !g_sfx || u.dead) {
        return;
    }
    float pos[3] = {static_cast<float>(g_pl.origin[0]), u.jet_y, static_cast<float>(g_pl.origin[2])};
    snd_at(id, pos, 1, snd_cockpit());
}

static void gait_step(float ticks)
{
    const combat_unit &u = g_sim.player_unit;
    int pace = g_pl.binding_param >= 1 ? g_pl.binding_param : 70;
    if (!g_pl_ap_ok) {
        anim_player_init(&g_pl_ap, pace);
        g_pl_ap_ok = 1;
        g_gs_st = -2;
    }
    int level = -1, code = 0;
    player_gait(std::fabs(g_thr_srv), g_reverse, g_pl_ap.sequence, &level, &code);
    // The height includes this frame's vertical movement, so the walk is held as soon as the mech
    // leaves step height, and also whenever the jets fire.
    if (g_pl_jet_fire || (g_sim_ok && u.jet_y + g_pl_dy_frame - u.ground_y > player_step_height())) {
        anim_player_hold(&g_pl_ap);
        g_pl_anim_held = 1;
    }
    int ev = anim_player_step(&g_pl_anim, &g_pl_ap, level, code, pace, ticks);
    g_pl_t = g_pl_ap.position;
    int trace = env_set("KZ7_STEP_TRACE");
    if (trace && g_pl_ap.sequence != g_step_seq) {
        g_step_seq = g_pl_ap.sequence;
        fprintf(stderr, "seq %d key %d\n", g_pl_ap.sequence, g_pl_ap.frame);
    }
    if (ev & 2) {
        g_drive_slow = 1;
    }
    int f = g_pl_ap.frame;
    // Bit 4 of the frame's flags: 0x10 gives 1. The range test keeps an invalid frame from reading
    // outside the array and gives no boost.
    g_sprx_key = f >= 0 && f < g_pl_anim.frame_count && f < ANIM_MAX_FRAMES ? (g_pl_anim.frame_flags[f] >> 4) & 1 : 0;
    if ((ev & 1) && g_sfx && !u.dead) {
        int id = footstep_sound();
        player_sound(id);
        if (trace) {
            fprintf(stderr, "footstep key %d sound %d\n", f, id);
        }
    }
    // Uses the sequence after the step, so the sound follows the gait actually reached.
    player_sound(player_gait_sound(level, g_pl_ap.sequence, &g_gs_st));
}

// Needs gait_step first, as it takes the pose time and carried offsets from there. The body tilts
// by half the pitch, 20 degrees for 40, and the cockpit model copies the same values so that both
// stay aligned.
static void pose(void)
{
    const float *offsets = env_set("KZ7_NO_POSE_OFF") ? nullptr : g_pl_ap.carried;
    g_pl.pose_offsets = offsets;
    g_pl.tilt = 0.5f * g_pitch;
    const anim_data *anim = g_pl_anim.frame_count > 0 ? &g_pl_anim : nullptr;
    mech3d_pose(&g_pl, anim, g_pl_t);
    if (g_plpit_ok) {
        g_plpit.origin[0] = g_pl.origin[0];
        g_plpit.origin[2] = g_pl.origin[2];
        g_plpit.heading = g_pl.heading;
        g_plpit.twist = g_pl.twist;
        g_plpit.tilt = g_pl.tilt;
        g_plpit.pose_offsets = offsets;
        mech3d_pose(&g_plpit, env_set("KZ7_PIT_NOANIM") ? nullptr : anim, g_pl_t);
    }
    if (g_sim_ok) {
        g_sim.host_repr = &g_pl;
        g_sim.host_repr_set = 1;
    }
}

// ---------------------------------------------------------------------------
// The player block

// A dead player's wreck slides along its heading while it is above the ground.
static void wreck_slide(float dt)
{
    // Heading is turned into radians; 0 moves along the third axis and 90 along the first. Once
    // within one unit of the ground both speeds are zeroed and the slide ends.
    combat_unit &u = g_sim.player_unit;
    if (u.jet_y - u.ground_y > 1.0f) {
        float s, c;
        sim_sincosf(g_pl.heading * 0.017453292f, &s, &c);
        g_pl.origin[0] = sat_int(g_pl.origin[0] + sim_roundf(s * g_pl_speed * dt));
        g_pl.origin[2] = sat_int(g_pl.origin[2] + sim_roundf(c * g_pl_speed * dt));
    } else {
        g_pl_speed = g_pl_across = 0.0f;
    }
}

// The order matters: torso demands settle before the legs, start_heading is taken before any leg
// input changes the heading, and the pose comes after movement and gait. A dead player skips all
// of that but still gets move_after and weapons_frame.
void player_frame(float dt, float ticks)
{
    if (!g_pl_ok || !g_pilot) {
        return;
    }
    const bool *ks = test_ks();
    // With no input map the key state is passed on as null.
    if (!g_im_ok) {
        ks = nullptr;
    }
    im_sample_mouse();
    if (g_sim_ok && g_sim.player_unit.dead) {
        wreck_slide(dt);
    } else {
        float walk = walk_speed(ticks);
        torso_inputs(ks, dt);
        torso_follow(ticks);
        servo_sound(dt);
        eye_and_zoom(ks, dt);
        float start_heading = g_pl.heading;
        g_leg_rate = leg_rate(ks, ticks);
        leg_inputs(ks, dt, g_leg_rate);
        leg_servo(ks, dt, ticks, start_heading);
        pow_trace();
        // (e) The throttle the simulation heats the player's unit by, as it does for every driven unit.
        if (g_sim_ok) {
            g_sim.player_unit.heat_external = std::fmin(1.0f, std::fabs(g_thr_srv));
        }
        move_frame(ks, dt, walk);
        gait_step(ticks);
        pose();
    }
    move_after(ks, dt, ticks);
    weapons_frame(ks, dt, ticks);
}

// Returns 1 when the key was used here, 0 to leave it to others.
int player_key_command(uint32_t key, uint32_t mod)
{
    if (!g_im_ok || !g_world || !g_sim_ok || !g_pilot) {
        return 0;
    }
    if (im_action("TOGGLE_AUTOPILOT", key, mod)) {
        g_autopilot = !g_autopilot;
        hud_message_v2(g_autopilot ? "Autopilot engaged." : "Autopilot disengaged.", 65, g_autopilot ? 80 : 84);
        return 1;
    }
    return 0;
}

// States are 1 starting, 2 running and 3 shut down. Death has only a sound state, 4, so g_pow
// stays 2 for a dead player. Sounds are tied to changes of state, so each plays once per change.
void player_power(void)
{
    if (!g_sim_ok) {
        return;
    }
    jolt_update(g_sim.now);
    const combat_unit &u = g_sim.player_unit;
    int state = 2, sound = 2;
    if (u.dead) {
        sound = 4;
    } else if (u.shutdown) {
        state = sound = 3;
    } else if (player_starting()) {
        state = sound = 1;
    }
    if (state != g_pow_last) {
        g_pow_since = state == 1 && g_pow_last == -1 ? 0 : g_sim.now;
    }
    if (sound != s_sound_last) {
        if (sound == 2 && s_sound_last == 1 && g_cockpit && g_camode == 0) {
            sfx_play(g_sfx, 206, 0.8f, 0.265625f);
        }
        // Coming back from a shutdown, whether into start-up or straight to running, is heard at
        // the mech's position.
        if (s_sound_last == 3 && (sound == 1 || sound == 2)) {
            float pos[3] = {static_cast<float>(g_pl.origin[0]), u.jet_y, static_cast<float>(g_pl.origin[2])};
            snd_at(247, pos, 0, !snd_cockpit());
        }
        s_sound_last = sound;
    }
    g_pow_last = g_pow = state;
}
