// glview_camera -- the targeting rules: targetable units and world things, the target walk, the per-frame upkeep, the followed missile, angle servos and the zoom's field of view.
#include "glview.h"
#include "glview_internal.h"

#include "combat.h"
#include "msim.h"
#include "rb_gpu.h"
#include "sfx.h"
#include "sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Servos and the field of view

// The servo's step toward a goal diff away: the ticks since its last step
// over its rate (1 when not positive) of diff; *passes when that reaches the goal.
static float servo_step(const glv_servo *s, float diff, int32_t now, int *passes)
{
    // The clock runs in milliseconds, and 0.182 turns it into ticks, about 182 a second. The step
    // is a share of what is left, so repeated calls ease in and slow down near the goal. With rate
    // 36.2, a frame of 100 ms gives 18.2 ticks and covers 0.503 of diff; a gap of 36.2 ticks or
    // more covers it all.
    float step = static_cast<float>(now - s->t) * 0.182f * diff / (s->rate > 0.0f ? s->rate : 1.0f);
    *passes = diff >= 0.0f ? step >= diff : step <= diff;
    return step;
}

// Turns the servo the short way round. From 350 to a goal of 10, diff is -340 and becomes 20, so
// the value climbs through 360 instead of sweeping back.
float servo_angle(glv_servo *s, float goal, int32_t now)
{
    float diff = goal - s->value;
    while (diff > 180.0f) {
        diff -= 360.0f;
    }
    while (diff < -180.0f) {
        diff += 360.0f;
    }
    int passes;
    float step = servo_step(s, diff, now, &passes);
    if (passes) {
        // Adds diff instead of storing goal, because the value may arrive a full turn away, such
        // as 370 for a goal of 10; the fmod below then brings it to 10.
        s->value += diff;
    } else {
        s->value += step;
    }
    s->t = now;
    s->goal = goal;
    // fmod keeps the sign, so the stored angle may lie between -360 and 360. The wrapping loops at
    // the top of the next call accept that.
    s->value = std::fmod(s->value, 360.0f);
    return s->value;
}

// Vertical field of view in degrees for a zoom factor: zoom 1 gives about 73.7, zoom 2 about 41.1.
float camera_fov(float zoom)
{
    // Written as a negated test so that a NaN zoom falls back to 1 along with zero and negative
    // ones.
    if (!(zoom > 0.0f)) {
        zoom = 1.0f;
    }
    return 2.0f * std::atan(0.7500028f / zoom) * (180.0f / 3.14159265f);
}

// ---------------------------------------------------------------------------
// Targetable units and things

constexpr float TARGET_FAR = 175000.0f; // cm; farther only with flag 0x1000

// The height comes from jet_y, as it does for the units in unit_targetable, so distances compare
// like with like.
static void player_point(float p[3])
{
    p[0] = g_sim.player[0];
    p[1] = g_sim.player_unit.jet_y;
    p[2] = g_sim.player[2];
}

static float dist3(const float a[3], const float b[3])
{
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Tells whether unit u can be selected now. side -1 accepts every side. *distance is written only
// once the state, side and flag tests have passed, but then also for a unit that is refused for
// being too far, so a caller must check the result before using it.
int unit_targetable(int u, int side, float *distance)
{
    if (!g_sim_ok || !g_sim.mechs || !g_sim.units || u < 0 || u >= g_sim.unit_count) {
        return 0;
    }
    if ((g_sim.unit_valid && !g_sim.unit_valid[u]) || g_sim.units[u].dead) {
        return 0;
    }
    const world3d_actor &a = g_sim.mechs[u];
    int flags = a.unit_flags;
    const bool hidden = g_sim.unit_hidden && g_sim.unit_hidden[u];
    // g_tgt_any lifts only this test: hidden and shut down units and those with neither flag
    // become selectable. Dead units, flag 0x800, the side and the range still count.
    if (!g_tgt_any && (hidden || g_sim.units[u].shutdown || !(flags & (0x400 | 0x1000)))) {
        return 0;
    }
    // A friendly unit counts as side 0 whatever its alliance field holds.
    if (side != -1 && (a.friendly ? 0 : a.alliance) != side) {
        return 0;
    }
    if (flags & 0x800) {
        return 0;
    }
    float at[3], p[3] = {static_cast<float>(a.repr.origin[0]), g_sim.units[u].jet_y,
                         static_cast<float>(a.repr.origin[2])};
    player_point(at);
    float d = dist3(at, p);
    if (distance) {
        *distance = d;
    }
    return d <= TARGET_FAR || (flags & 0x1000);
}

// The counterpart of unit_targetable for world things. It knows no side; target_walk tests that
// itself.
int thing_targetable(int t, float *distance)
{
    if (!g_sim_ok || !g_sim.bld || t < 0 || t >= g_sim.building_count) {
        return 0;
    }
    const msim_bld &b = g_sim.bld[t];
    if (b.hp <= 0 || (b.flags & 0x800) || (!g_tgt_any && !(b.flags & (0x400 | 0x1000)))) {
        return 0;
    }
    float c[3], at[3];
    // A thing without a point to aim at cannot be targeted, and *distance stays unwritten.
    if (!msim_thing_point(&g_sim, t, c)) {
        return 0;
    }
    player_point(at);
    float d = dist3(at, c);
    if (distance) {
        *distance = d;
    }
    return d <= TARGET_FAR || (b.flags & 0x1000);
}

// Lists targetable indices in walk order, at most max of them, and returns their count. Units and
// things share one number line: units come first, then things offset by the unit count. With 3
// units and 2 things, thing 1 is index 4. Step 0 lists from index 0 upward; otherwise the walk
// starts step places from the selection and goes on one place at a time in the direction of step.
int target_walk(int step, int side, int *out, int max)
{
    int units = g_sim_ok ? g_sim.unit_count : 0;
    int things = g_sim_ok ? g_sim.building_count : 0;
    int n = units + things;
    if (n <= 0 || max <= 0) {
        return 0;
    }
    int at = 0, dir = 1;
    if (step != 0) {
        dir = step < 0 ? -1 : 1;
        if (g_tgt_sel >= 0) {
            // Starting beside the selection makes the selected target itself the last one tried
            // when step is 1 or -1.
            at = g_tgt_sel + step;
        } else if (g_tgt_thing >= 0) {
            // With a navigation point selected, stepping back enters the list from its end.
            at = units + g_tgt_thing + step;
        } else if (g_nav_sel >= 0 && step == -1) {
            at = n - 1;
        } else {
            // With no selection to step from, the walk runs forward from index 0 even for a
            // negative step.
            at = 0;
            dir = 1;
        }
    }
    int found = 0;
    for (int k = 0; k < n && found < max; k++) {
        // The second modulo is needed because % keeps the sign in C++: with n = 5, index -1 gives
        // -1, then 4.
        int i = ((at + dir * k) % n + n) % n;
        // The thing's side is read only after thing_targetable has accepted it, since that call
        // checks that the building table exists.
        int ok = i < units ? unit_targetable(i, side, nullptr)
                           : thing_targetable(i - units, nullptr) &&
                                 (side == -1 || g_sim.bld[i - units].side == side);
        if (ok) {
            out[found++] = i;
        }
    }
    return found;
}

// Drops a selection that can no longer be held, so later code may index the unit and building
// tables with what remains.
void target_upkeep(void)
{
    if (!g_sim_ok) {
        return;
    }
    // The range test comes first, as the tests after it index the tables. A unit whose valid flag
    // is clear keeps its selection here, although unit_targetable would refuse it.
    if (g_tgt_sel >= g_sim.unit_count ||
        (g_tgt_sel >= 0 && (!g_sim.unit_valid || g_sim.unit_valid[g_tgt_sel]) &&
         (g_sim.units[g_tgt_sel].dead || !unit_targetable(g_tgt_sel, -1, nullptr)))) {
        g_tgt_sel = -1;
        // The simulation holds its own copy of the selected unit, which has to be cleared along
        // with g_tgt_sel.
        g_sim.player_target = -1;
    }
    if (g_tgt_thing >= g_sim.building_count) {
        g_tgt_thing = -1;
    } else if (g_tgt_thing >= 0) {
        const msim_bld &b = g_sim.bld[g_tgt_thing];
        // A thing is also dropped when the world part that shows it intact is hidden, even with
        // hit points left. The index is checked against part_count before it is used.
        int part = b.intact;
        int hidden = g_world && part >= 0 && part < g_mech.part_count && g_mech.parts[part].hidden;
        if (b.hp <= 0 || hidden || !thing_targetable(g_tgt_thing, nullptr)) {
            g_tgt_thing = -1;
        }
    }
}

// ---------------------------------------------------------------------------
// The followed missile and the player-down hook

int follow_newest(void)
{
    // Sequence number 0 means no shot has been fired; the loop is then skipped and g_follow
    // cleared.
    uint32_t seq = static_cast<uint32_t>(g_sim.player_shot_seq);
    for (int i = 0; seq && g_sim.shots && i < g_sim.shot_count; i++) {
        const msim_shot &s = g_sim.shots[i];
        // kind is checked against the weapon table before it is used as an index. Only weapon
        // classes 3 and 4 can be followed.
        if (s.seq == seq && s.owner == -1 && s.kind >= 0 && s.kind < SIM_WEAPON_KINDS &&
            (sim_weapons[s.kind].cls == 3 || sim_weapons[s.kind].cls == 4)) {
            g_follow = seq;
            return 1;
        }
    }
    g_follow = 0;
    return 0;
}

// Finds the followed shot's current slot, or -1. The shot is remembered by sequence number and
// looked up on each call, so nothing depends on it staying in one slot. When it is gone g_follow
// is cleared, and later calls return at once.
int followed(void)
{
    for (int i = 0; g_follow && g_sim.shots && i < g_sim.shot_count; i++) {
        if (g_sim.shots[i].seq == g_follow) {
            return i;
        }
    }
    g_follow = 0;
    return -1;
}

// Moves the view to the external camera when the player goes down. Ejection and self-destruction
// leave the mode alone, and so does a view already in mode 1 or 4.
void on_player_down(void *)
{
    if (g_sim.player_unit.ejected == 1 || g_sim.player_self_destruct) {
        return;
    }
    if (g_camode != 1 && g_camode != 4) {
        g_camode = 1;
    }
}

// ---------------------------------------------------------------------------
// Camera state

static const float DEG = 3.14159265f / 180.0f;

int g_cam_last;        // the mode of the previous camera update
static int32_t g_cam_now;  // clock of the previous camera update
float g_cam_pitch;
float g_orb_d, g_orb_h, g_orb_ang;  // orbit distance, height over the target, angle
float g_orb_in[3];     // this frame's distance, height and angle rates
float g_orb_tilt;      // -16..16 degrees
// The x, y and z servos hold the eye's offset from the target, not world positions, so the camera
// moves along with a walking target without lag; yaw and pitch hold angles.
static glv_servo g_srv_x, g_srv_y, g_srv_z, g_srv_yaw, g_srv_pitch;
static int32_t g_ej_t0;
// g_ej_rise is the climb of one frame, not the total height; eject_camera adds it to the previous
// frame's eye.
static float g_ej_vy, g_ej_rise;
static int g_ej_ending;
static int glanced;
static int g_camode_tested;
// Negative until a zoom has been seen, so the first frame plays no zoom sound.
static float g_zoom_last = -1.0f;
float g_dos_b8, g_sim_b8;  // the DOS projection factors of the looks
static im_ramp g_orb_ramp[4];  // distance, height, angle, tilt
// Negative until the first call of orbit_inputs, which then uses a time step of 0.
static int32_t g_orb_ramp_now = -1;

static float sin_deg(float d)
{
    return sim_sinf(d * DEG);
}

static float cos_deg(float d)
{
    return sim_cosf(d * DEG);
}

static float atan2_deg(float y, float x)
{
    return sim_atan2f(y, x) / DEG;
}

// Brings an angle into the range from 0 to 360: -30 becomes 330, 725 becomes 5.
static float wrap360(float a)
{
    a = std::fmod(a, 360.0f);
    return a < 0.0f ? a + 360.0f : a;
}

// ---------------------------------------------------------------------------
// The own mech's camera: cockpit eye with glances and the jolt, or the chase view

static float env_num(const char *name)
{
    const char *v = getenv(name);
    return v ? static_cast<float>(atof(v)) : 0.0f;
}

// Places the eye at the head point of the cockpit model, or of the player's full model when the
// first is absent or has no head point.
static void cockpit_eye(glr_view *v, float yaw)
{
    const mech3d_repr *m = g_plpit_ok && !env_set("KZ7_EYE_FULL") ? &g_plpit : &g_pl;
    float p[3];
    // m is switched to g_pl inside the condition, so the roll below is read from the model that
    // supplied the point. If neither has one, the eye goes 250 ahead of the origin and 1050 over
    // jet_y, and the roll keeps the 0 set by own_camera.
    if (mech3d_head_point(m, p) != 0 && (m == &g_pl || mech3d_head_point(m = &g_pl, p) != 0)) {
        v->eye[0] = static_cast<float>(g_pl.origin[0]) + sin_deg(yaw) * 250.0f;
        v->eye[1] = g_sim.player_unit.jet_y + 1050.0f;
        v->eye[2] = static_cast<float>(g_pl.origin[2]) + cos_deg(yaw) * 250.0f;
        return;
    }
    // Unset switches read as 0 and leave the eye in place. The forward shift follows the heading
    // of the legs, without the torso twist.
    float df = env_num("KZ7_EYE_DF");
    v->eye[0] = p[0] + sin_deg(g_pl.heading) * df;
    v->eye[1] = p[1] + env_num("KZ7_EYE_DY");
    v->eye[2] = p[2] + cos_deg(g_pl.heading) * df;
    if (m->eye_valid) {
        v->roll = 0.5f * atan2_deg(m->eye_matrix[3], m->eye_matrix[4]);
    }
    if (env_set("KZ7_DEBUG_EYE")) {
        fprintf(stderr, "eye %.0f %.0f %.0f  origin %d %d %d\n", static_cast<double>(v->eye[0]),
                static_cast<double>(v->eye[1]), static_cast<double>(v->eye[2]), m->origin[0], m->origin[1],
                m->origin[2]);
    }
}

// The glance offsets while a glance control is held; the free look returns to 0 after one.
static void glances(float *dyaw, float *dpitch)
{
    // Left wins over right and up over down when both are held.
    const bool *ks = test_ks();
    int l = im_held("glance_left", ks), r = im_held("glance_right", ks);
    int u = im_held("glance_up", ks), d = im_held("glance_down", ks);
    *dyaw = l ? -70.0f : r ? 70.0f : 0.0f;
    *dpitch = u ? 50.0f : d ? -40.0f : 0.0f;
    // Clearing the free look on the glanced axis makes the glance a fixed angle from straight
    // ahead.
    if (l || r) {
        g_eye_pan = 0.0f;
    }
    if (u || d) {
        g_eye_tilt = 0.0f;
    }
    if (l || r || u || d) {
        // The latch marks that a glance took place. On the first frame with no glance held, both
        // axes of the free look are cleared, including the one that was not glanced along.
        glanced = 1;
    } else if (glanced) {
        glanced = 0;
        g_eye_pan = g_eye_tilt = 0.0f;
    }
}

// Fills the view from the player's mech. It runs before camera_modes on each piloted frame, so
// mode 0 keeps this view and the other modes write over it.
static void own_camera(glr_view *v)
{
    v->first_person = 1;
    v->roll = 0.0f;
    float yaw = g_pl.heading + g_pl.twist;
    if (g_cockpit) {
        cockpit_eye(v, yaw);
        float gy = 0.0f, gp = 0.0f;
        glances(&gy, &gp);
        yaw += gy + g_eye_pan;
        v->eye_pitch = 0.5f * g_pitch + g_eye_tilt + gp + env_num("KZ7_EYE_PITCH");
    } else {
        // The chase view sits 2600 behind the torso's direction and 1500 up, looking 8 degrees
        // lower than g_pitch. At yaw 0 forward is +z, so the eye's z is the origin's minus 2600.
        v->eye[0] = static_cast<float>(g_pl.origin[0]) - sin_deg(yaw) * 2600.0f;
        v->eye[1] = g_sim.player_unit.jet_y + 1500.0f;
        v->eye[2] = static_cast<float>(g_pl.origin[2]) - cos_deg(yaw) * 2600.0f;
        v->eye_pitch = g_pitch - 8.0f;
    }
    v->heading = yaw;
    // The jolt was stepped after the simulation step (player_power).
    if (jolt_running()) {
        for (int i = 0; i < 3; i++) {
            v->eye[i] += g_jolt_view[i];
        }
        v->eye_pitch -= g_jolt_view[3];
    }
}

// ---------------------------------------------------------------------------
// External, missile and ejection cameras

void servo_to(glv_servo *s, float goal, int32_t now)
{
    // The plain form of servo_angle, for lengths: no wrapping, and the goal is stored exactly once
    // the step reaches it.
    int passes;
    float step = servo_step(s, goal - s->value, now, &passes);
    s->value = passes ? goal : s->value + step;
    s->goal = goal;
    s->t = now;
}

static void orbit_enter(const float target[3], int32_t now)
{
    if (!g_sim.player_unit.dead) {
        hud_message_v2("External camera engaged.", 66, 0);
    }
    // The offsets start from the last frame's eye and the angles from its heading and pitch, so
    // the camera glides out instead of jumping. The last number is the rate in ticks: 90.5 is
    // about half a second, 126.7 about 0.7, which makes the height follow more slowly than the
    // sideways movement.
    g_srv_x = {now, 0.0f, g_cam_eye[0] - target[0], 90.5f};
    g_srv_z = {now, 0.0f, g_cam_eye[2] - target[2], 90.5f};
    g_srv_y = {now, 0.0f, g_cam_eye[1] - target[1], 126.7f};
    g_srv_yaw = {now, g_cam_yaw, g_cam_yaw, 36.2f};
    g_srv_pitch = {now, g_cam_pitch, g_cam_pitch, 36.2f};
    g_cam_zoom = 1.0f;
}

static void orbit_camera(glr_view *v, float ticks, int32_t now)
{
    float target[3];
    if (g_sim.player_eye_set) {
        memcpy(target, g_sim.player_eye, sizeof target);
    } else {
        target[0] = static_cast<float>(g_pl.origin[0]);
        target[1] = g_sim.player_unit.jet_y + 950.0f;
        target[2] = static_cast<float>(g_pl.origin[2]);
    }
    // All orbit limits scale with X, three times the player's radius. With the fallback of 1635
    // the distance runs from 817.5 to 6540.
    float X = g_sim.player_radius > 0.0f ? 3.0f * g_sim.player_radius : 1635.0f;
    // A distance of 0 means the orbit has not been set up; the clamp below never leaves it at 0.
    // The start height is a quarter of X, 408.75 for 1635.
    if (g_orb_d == 0.0f) {
        g_orb_d = X;
        g_orb_h = 0.25f * X;
    }
    if (g_cam_last != 1) {
        orbit_enter(target, now);
    }
    // A full input moves the eye about 3620 a second, as there are 182 ticks to a second.
    float d = g_orb_d + g_orb_in[0] * 3600.0f * ticks / 181.0f;
    g_orb_d = d < 0.5f * X ? 0.5f * X : d > 4.0f * X ? 4.0f * X : d;
    // Once the player is dead the input is ignored and the camera circles by itself, 0.25 degrees
    // a tick or one turn in about 8 seconds.
    g_orb_ang += g_sim.player_unit.dead ? 0.25f * ticks : g_orb_in[2] * 72.0f * ticks / 181.0f;
    g_orb_ang = wrap360(g_orb_ang);
    // The height rate is saved here because the inputs are cleared on the next line and the height
    // is worked out further down.
    float hin = g_orb_in[1];
    g_orb_in[0] = g_orb_in[1] = g_orb_in[2] = 0.0f;

    const float *last = g_cam_eye;
    float hd = std::sqrt((target[0] - last[0]) * (target[0] - last[0]) + (target[2] - last[2]) * (target[2] - last[2]));
    // The aim is taken from the previous frame's eye, since the new position is not known yet; the
    // servos smooth out the difference.
    v->heading = servo_angle(&g_srv_yaw, atan2_deg(target[0] - last[0], target[2] - last[2]), now);
    v->eye_pitch = servo_angle(&g_srv_pitch, 0.5f * g_orb_tilt + atan2_deg(target[1] - last[1], hd), now);

    // At orbit angle 0 the eye is straight behind the torso, and it turns with the torso as the
    // player twists.
    float a = g_pl.heading + g_pl.twist - g_orb_ang;
    servo_to(&g_srv_x, -sin_deg(a) * g_orb_d, now);
    servo_to(&g_srv_z, -cos_deg(a) * g_orb_d, now);
    v->eye[0] = target[0] + g_srv_x.value;
    v->eye[2] = target[2] + g_srv_z.value;
    float ground = g_sim_ok ? msim_ground(&g_sim, v->eye[0], v->eye[2], last[1] + 10000.0f) : 0.0f;
    // The eye stays at least 200 above ground at or below 0, and 500 above higher ground: ground
    // at 300 gives a lowest eye of 800.
    float lowest = ground + (ground <= 0.0f ? 200.0f : 500.0f);
    float wanted = g_orb_h + hin * 3600.0f * ticks / 181.0f;
    // The ground limit changes only this frame's servo goal. g_orb_h keeps the wanted height, so
    // the camera comes down again after passing a hill.
    float raised = target[1] + wanted < lowest ? lowest - target[1] : wanted;
    servo_to(&g_srv_y, raised, now);
    v->eye[1] = target[1] + g_srv_y.value;
    float hmin = 200.0f - player_step_height(), hmax = 4.0f * X;
    g_orb_h = wanted < hmin ? hmin : wanted > hmax ? hmax : wanted;
    g_ck.orb[0] = g_orb_d;
    g_ck.orb[1] = g_orb_h;
    g_ck.orb[2] = g_orb_ang;
}

// 1 while the followed missile flies; else the mode returns to the remembered one.
static int missile_camera(glr_view *v)
{
    // When the shot is gone the mode changes here and v is left as own_camera filled it.
    // camera_modes tests modes 4 and 1 after this call, so a remembered external view takes over
    // in the same frame.
    int i = followed();
    if (i < 0) {
        g_camode = g_cam_prev;
        return 0;
    }
    const msim_shot &s = g_sim.shots[i];
    memcpy(v->eye, s.pos, sizeof v->eye);
    v->heading = atan2_deg(s.vel[0], s.vel[2]);
    v->eye_pitch = 0.0f;
    return 1;
}

static void eject_camera(glr_view *v, float ticks, int32_t now)
{
    // True on the one frame where the ending begins while this camera is already running; the
    // clock, the climb and the turn then start over.
    int ending_now = g_sim.ending && !g_ej_ending;
    if (g_cam_last != 4 || ending_now) {
        g_ej_t0 = now;
        g_ej_rise = g_ej_vy = 0.0f;
        v->heading = g_cam_yaw;
        g_ej_ending = g_sim.ending;
    } else {
        // The turn per frame grows with the time since the start, so the spin speeds up. One
        // second in, a frame of 6 ticks turns 182 * 0.007 = 1.27 degrees.
        v->heading = g_cam_yaw - static_cast<float>(now - g_ej_t0) * 0.182f * 0.007f * ticks / 6.0f;
        // Constant acceleration of 0.2368 per tick squared, whatever the frame length. Two frames
        // of 2 ticks climb 0.4736 and 1.4208, together 1.8944, the same as one frame of 4 ticks.
        // The climb must be taken before the speed is raised.
        g_ej_rise = (0.1184f * ticks + g_ej_vy) * ticks;
        g_ej_vy += 0.2368f * ticks;
    }
    v->eye[0] = static_cast<float>(g_pl.origin[0]);
    v->eye[1] = g_cam_eye[1] + g_ej_rise;
    v->eye[2] = static_cast<float>(g_pl.origin[2]);
    v->heading = wrap360(v->heading);
    v->eye_pitch = -89.9f;
}

// Replaces the view of own_camera when another mode is on, then records the result for the next
// frame and for the sound.
void camera_modes(glr_view *v)
{
    int32_t now = g_sim.now;
    // The clock is stored in every mode, so the first frame of an external view does not count the
    // time spent in the cockpit.
    float ticks = static_cast<float>(now - g_cam_now) * 0.182f;
    g_cam_now = now;
    const char *tm = getenv("KZ7_TEST_CAMODE");
    if (tm && !g_camode_tested) {
        g_camode_tested = 1;
        g_camode = atoi(tm);
    }
    if (g_camode == 3 && missile_camera(v)) {
        v->first_person = 1;
    }
    if (g_camode == 4) {
        v->first_person = 1;
        eject_camera(v, ticks, now);
    } else if (g_camode == 1) {
        v->first_person = 1;
        orbit_camera(v, ticks, now);
    }
    // These modes zoom with g_cam_zoom, in place of the field of view camera_frame set beforehand.
    if (g_camode == 1 || g_camode == 3 || g_camode == 4) {
        v->fovy = camera_fov(g_cam_zoom);
    }
    // Saved only after the modes have run: orbit_enter, orbit_camera and eject_camera read these
    // as the previous frame's values, and g_cam_last tells them whether they have just been
    // entered.
    g_cam_last = g_camode;
    memcpy(g_cam_eye, v->eye, sizeof g_cam_eye);
    g_cam_yaw = v->heading;
    g_cam_pitch = v->eye_pitch;
    g_ck.campitch = v->eye_pitch;
    memcpy(g_snd_eye, v->eye, sizeof g_snd_eye);
    g_snd_yaw = v->heading;
    g_snd_ok = 1;
    g_snd_pit = g_camode == 0 && g_cockpit;
    sfx_set_listener_yaw(g_sfx, v->heading);
}

// ---------------------------------------------------------------------------
// Orbit inputs, the satellite map and the DOS projection factors

static void orbit_inputs(void)
{
    const bool *ks = test_ks();
    // Seconds since the last call, held at 0 on the first call and when the clock has gone back.
    float dt = g_orb_ramp_now < 0 ? 0.0f : static_cast<float>(g_sim.now - g_orb_ramp_now) / 1000.0f;
    g_orb_ramp_now = g_sim.now;
    dt = dt < 0.0f ? 0.0f : dt;
    key_ramp(&g_orb_ramp[0], im_held("track_distance_plus", ks), im_held("track_distance_minus", ks), 6, 1, dt);
    key_ramp(&g_orb_ramp[1], im_held("track_height_plus", ks), im_held("track_height_minus", ks), 6, 1, dt);
    key_ramp(&g_orb_ramp[2], im_held("eyepoint_pan_plus", ks), im_held("eyepoint_pan_minus", ks), 4, 1, dt);
    // Copied on each piloted frame in every mode; orbit_camera consumes the values and clears
    // them.
    for (int i = 0; i < 3; i++) {
        g_orb_in[i] = g_orb_ramp[i].value;
    }
    im_ramp &t = g_orb_ramp[3];
    // The ramp is reloaded from the stored tilt, scaled by 16, so a tilt of 8 gives 0.5 and the
    // keys continue from the angle in use.
    t.value = g_orb_tilt / 16.0f;
    int status = 0;
    float axis = im_axis("eyepoint_tilt", ks, IM_JOYSTICK, &status);
    if (status != 0 && g_im_dev.joy) {
        t.value = axis;
    }
    key_ramp(&t, im_held("eyepoint_tilt_plus", ks), im_held("eyepoint_tilt_minus", ks), 4, 0, dt);
    // Tested after the axis and the keys, so a reset wins over both.
    if (im_held("eyepoint_tilt_reset", ks) || g_reset_tilt_eye) {
        t.value = 0.0f;
        g_reset_tilt_eye = 0;
    }
    g_orb_tilt = 16.0f * t.value;
    g_ck.orbtilt = g_orb_tilt;
}

// Works in 16.16 fixed point with truncating integer divisions, so the order of the steps affects
// the result. At 640 by 480, fov 73.74 and lodq 1: r is 65536, times 320 is 20971520, divided by
// 160 is 131072, which returns 2.0. With lodq 2 it returns 1.0. Unusable sizes or angles return 0.
float dos_proj_factor(int w, int h, float fov, int lodq)
{
    if (w <= 1 || h <= 0 || !(fov > 0.0f)) {
        return 0.0f;
    }
    double t = std::tan(static_cast<double>(fov) * 0.5 * DEG);
    double r = t > 0.0 ? (h / 2.0) / t / (w / 2.0) * 65536.0 + 0.5 : 1048576.0;
    // Holds the ratio between 0.5 and 16, which are 32768 and 1048576 in fixed point.
    int64_t v = r > 1048576.0 ? 1048576 : r < 32768.0 ? 32768 : static_cast<int64_t>(r);
    v *= static_cast<int64_t>(w / 2);
    int64_t div = static_cast<int64_t>(lodq > 0 ? lodq : 1) * 160;
    return static_cast<float>(v / div) / 65536.0f;
}

static void satellite_view(glr_view *v)
{
    v->first_person = 1;
    v->eye[0] = static_cast<float>(g_pl.origin[0]);
    v->eye[1] = g_sim.player_unit.jet_y + 500000.0f;
    v->eye[2] = static_cast<float>(g_pl.origin[2]);
    v->heading = 0.0f;
    v->eye_pitch = -89.9f;
    // Each map step halves the width shown; the index is clamped to 0 to 4 before it is used as a
    // shift.
    int i = g_sat_i < 0 ? 0 : g_sat_i > 4 ? 4 : g_sat_i;
    // Dividing by the width of a 4:3 window of this height keeps the vertical extent fixed, and a
    // wider window shows more at the sides. 640 by 480 shows 100000 at step 0 and 25000 at step 2.
    // The minimum of one line avoids a division by zero.
    float h = static_cast<float>(g_win_lines > 0 ? g_win_lines : 1) * 4.0f / 3.0f;
    v->ortho_width = static_cast<float>(g_win_cols) * (100000.0f / static_cast<float>(1 << i)) / h;
}

// ---------------------------------------------------------------------------
// Test switches of the camera phase

static int g_switches_done;
static int g_ammo_done;

// The nearest living unit that is not friendly and carries ammunition, -1 none.
static int ammo_victim(void)
{
    int best = -1;
    float best_d = 0.0f;
    for (int k = 0; g_sim.units && g_sim.mechs && k < g_sim.unit_count; k++) {
        const combat_unit &u = g_sim.units[k];
        int ammo = 0;
        for (int w = 0; w < u.weapon_count && w < COMBAT_MAX_WEAPONS; w++) {
            ammo |= u.weapons[w].ammo > 0;
        }
        if (u.dead || g_sim.mechs[k].friendly || !ammo) {
            continue;
        }
        float dx = static_cast<float>(g_sim.mechs[k].repr.origin[0]) - g_sim.player[0];
        float dz = static_cast<float>(g_sim.mechs[k].repr.origin[2]) - g_sim.player[2];
        // Squared distance over the ground, height ignored; it serves only for comparison, so no
        // root is taken.
        float d = dx * dx + dz * dz;
        if (best < 0 || d < best_d) {
            best = k;
            best_d = d;
        }
    }
    return best;
}

// KZ7_TEST_AMMO "seconds[ai]": once, an ammunition critical on the player or the nearest enemy.
static void test_ammo(void)
{
    const char *v = getenv("KZ7_TEST_AMMO");
    // atof stops at the first letter, so "12.5ai" waits until the clock reaches 12500.
    if (!v || g_ammo_done || !g_sim_ok || static_cast<float>(g_sim.now) < static_cast<float>(atof(v)) * 1000.0f) {
        return;
    }
    // Latched before the search, so a run without a suitable enemy at that moment does not try
    // again.
    g_ammo_done = 1;
    int unit = strstr(v, "ai") ? ammo_victim() : -1;
    if (strstr(v, "ai") && unit < 0) {
        return;
    }
    combat_unit &u = unit < 0 ? g_sim.player_unit : g_sim.units[unit];
    int crit = combat_crit_ammo(&u);
    printf("AMMOTEST now=%d unit=%d crit=%d blown=%d dead=%d ejected=%d intact=%d\n", static_cast<int>(g_sim.now),
           unit, crit, u.ammo_blown, u.dead, u.ejected, u.intact);
    fflush(stdout);
}

static int g_dmg_done, g_leg_done, g_leg_unit = -1;
static int32_t g_leg_next;

// KZ7_TEST_DMG: once a unit is selected, its armour falls from whole at its first location to none at
// its last (front and rear alike); the structure is kept.
static void test_dmg(void)
{
    int k = g_tgt_sel;
    if (g_dmg_done || !env_set("KZ7_TEST_DMG") || !g_sim_ok || !g_sim.units || k < 0 || k >= g_sim.unit_count) {
        return;
    }
    // Latched only after the tests above have passed, so the switch waits for a unit to be
    // selected.
    g_dmg_done = 1;
    combat_unit &u = g_sim.units[k];
    for (int l = 0; l < MSIM_LOCATIONS; l++) {
        float keep = static_cast<float>(MSIM_LOCATIONS - 1 - l) / static_cast<float>(MSIM_LOCATIONS - 1);
        u.armor_front[l] *= keep;
        u.armor_rear[l] *= keep;
    }
}

// KZ7_TEST_LEG: 3 s into the mission, once, the selected unit's left leg (location 8) is shot off, then
// a line every second. The simulation reads the same switch as the time from which every unit loses that
// leg; both stop at a destroyed leg, so a leg already lost takes no further hits here.
static void test_leg(void)
{
    if (!env_set("KZ7_TEST_LEG") || !g_sim_ok || !g_sim.units || g_sim.now < 3000) {
        return;
    }
    if (!g_leg_done) {
        g_leg_done = 1;
        // The unit is fixed at this moment. With none selected it stays -1, and the test does
        // nothing more until camera_reset.
        g_leg_unit = g_tgt_sel >= 0 && g_tgt_sel < g_sim.unit_count ? g_tgt_sel : -1;
        // combat_hit takes the location counted from 1, while loc_destroyed counts from 0, hence 8
        // and 7. The limit of 60 hits ends the loop if the leg holds.
        for (int i = 0; g_leg_unit >= 0 && i < 60 && !g_sim.units[g_leg_unit].loc_destroyed[7]; i++) {
            combat_hit(&g_sim.units[g_leg_unit], 11, 8, 180.0f, &g_sim.rng);
        }
        g_leg_next = g_sim.now;
    }
    if (g_leg_unit < 0 || g_sim.now < g_leg_next || !g_sim.mechs) {
        return;
    }
    // Advancing by 1000 from the due time, not from now, keeps the lines on a steady beat; after a
    // long frame the overdue ones follow on the next frames.
    g_leg_next += 1000;
    const combat_unit &u = g_sim.units[g_leg_unit];
    const mech3d_repr &m = g_sim.mechs[g_leg_unit].repr;
    // The masks are stored one place up: unit k is at k + 1.
    int gone = g_sim.blow_off_masks ? g_sim.blow_off_masks[g_leg_unit + 1] & 0xff : 0;
    fprintf(stderr, "leg test %.1fs: at %d,%d heading %.0f gone %d immobile %d destroyed %d\n", g_sim.now / 1000.0,
            m.origin[0], m.origin[2], static_cast<double>(m.heading), gone, u.leg_lost, u.dead);
}

// KZ7_TEST_SPARSE: a scripted run draws at the backend's one-pixel test size except on the frames whose
// picture is kept (a KZ7_SHOT entry due, the run's last frame).
static int sparse_frame(void)
{
    if (!g_auto_on || !env_set("KZ7_TEST_SPARSE") || g_auto_elapsed + g_auto_dt >= g_auto_secs) {
        return 0;
    }
    return !test_shot_due();
}

static void test_switches(void)
{
    // This and the two timed tests run on every frame, so they stand before the latch that ends
    // the function.
    rb_test_tiny = sparse_frame();
    test_ammo();
    test_leg();
    // The remaining switches apply once, on the first frame where both the world and the
    // simulation are up.
    if (g_switches_done || !g_world || !g_sim_ok) {
        return;
    }
    g_switches_done = 1;
    const char *v = getenv("KZ7_VPORT");
    if (v && g_vport == 0) {
        g_vport = atoi(v);
    }
    if ((v = getenv("KZ7_VISION")) != nullptr) {
        g_vision = atoi(v);
    }
    if ((v = getenv("KZ7_TGTDISP")) != nullptr) {
        g_tgtdisp = atoi(v);
        g_tgtdisp_off = g_tgtdisp == 0;
    }
    if ((v = getenv("KZ7_TEST_TARGET")) != nullptr) {
        // Without g_tgt_any, target_upkeep could drop the forced selection at once if the unit is
        // hidden, shut down or lacks the flags.
        g_tgt_any = 1;
        g_tgt_sel = atoi(v);
        g_tgt_thing = -1;
        g_sim.player_target = g_tgt_sel;
    }
    if ((v = getenv("KZ7_TEST_MSG")) != nullptr) {
        hud_message_v(v);
    }
    // KZ7_TEST_NAVAUTO (any value): the nav autopilot switched on once.
    if (env_set("KZ7_TEST_NAVAUTO")) {
        g_autopilot = 1;
    }
    if ((v = getenv("KZ7_RADARMODE")) != nullptr) {
        if (atoi(v) == 1) {
            g_radar_mode = 2;
            g_radar_big = 1;
        } else if (atoi(v) == 2) {
            g_satmap = 1;
        }
    }
    if (env_set("KZ7_TEST_NOHUD")) {
        g_hud_off = 1;
    }
}

// Builds the frame's view in layers, each writing over the last: the own camera, the camera mode,
// then the satellite map. The orbit inputs come first because the orbit camera uses them in the
// same frame.
void camera_frame(void)
{
    glr_view *v = &g_view;
    test_switches();
    test_dmg();
    // Cleared on each frame, since only satellite_view sets it and its value would otherwise
    // outlast the map.
    v->ortho_width = 0.0f;
    int pilot = g_world && g_pilot && g_pl_ok && g_sim_ok;
    if (pilot) {
        orbit_inputs();
        own_camera(v);
        v->fovy = g_cockpit ? camera_fov(g_zoom) : 40.0f;
        camera_modes(v);
        float zoom = g_camode != 0 || !g_cockpit ? g_cam_zoom : g_zoom;
        // Compares the zoom of whichever view is active, so a switch between views with different
        // zooms also plays the sound.
        if (g_zoom_last >= 0.0f && zoom != g_zoom_last && g_sfx) {
            sfx_play(g_sfx, 327, 0.8f, 0.0f);
        }
        g_zoom_last = zoom;
    }
    // Applied after camera_modes has saved the eye, so the sound and the next frame's camera stay
    // with the mech and not with the map's high eye.
    if (g_world && g_satmap && g_pl_ok) {
        satellite_view(v);
    }
    if (v->first_person) {
        // Needs the final fovy, so it comes last. Each factor keeps its former value while its
        // kind is not 3.
        float f = dos_proj_factor(g_win_cols, g_win_lines, v->fovy, g_lodq);
        if (g_tex_kind == 3) {
            g_dos_b8 = f;
        }
        if (g_sim_kind == 3) {
            g_sim_b8 = f;
        }
    }
}

// The render flags of the frame, the world's fade and tint, the scrub patch and the scene's texture
// animation, before the world is drawn.
void camera_render_flags(void)
{
    glr_view *v = &g_view;
    if (g_world) {
        // Image enhancement draws the world as wire frames, seen from the cockpit only.
        const combat_unit &p = g_sim.player_unit;
        // Mode 4, an ejection, or a dead player in mode 1 turns the wire frames off even while
        // g_cockpit and g_vision 2 are set.
        v->wireframe = g_cockpit && g_camode != 4 && !(g_camode == 1 && p.dead) && !p.ejected && g_vision == 2;
        v->notex_world = g_notex_world;
        v->notex_actors = g_notex_actors;
        v->far_cull = g_view_far;
        v->dos_smooth = g_dos_sky_smooth;
    } else {
        v->wireframe = 0;
        v->far_cull = 0.0f;
    }
    if (g_glr) {
        world_fade(g_glr);
        // The scrub patch follows the camera's own eye, else the player's machine.
        if (g_world && (v->first_person || g_pl_ok)) {
            scrub_follow(g_glr, v->first_person ? v->eye[0] : static_cast<float>(g_pl.origin[0]),
                         v->first_person ? v->eye[2] : static_cast<float>(g_pl.origin[2]));
        }
        scene_anim(g_glr);
    }
}

// Sequence number of the followed shot, 0 for none.
uint32_t g_follow;

// Returns the camera's state to its starting values. g_cam_last of 0 makes the next external or
// ejection view count as newly entered, and g_orb_d of 0 makes orbit_camera choose its distance
// and height afresh.
void camera_reset(void)
{
    g_cam_last = 0;
    g_cam_now = 0;
    g_cam_pitch = 0.0f;
    g_orb_d = g_orb_h = g_orb_ang = g_orb_tilt = 0.0f;
    g_orb_in[0] = g_orb_in[1] = g_orb_in[2] = 0.0f;
    g_srv_x = g_srv_y = g_srv_z = g_srv_yaw = g_srv_pitch = glv_servo{};
    g_ej_t0 = 0;
    g_ej_vy = g_ej_rise = 0.0f;
    g_ej_ending = glanced = g_camode_tested = 0;
    // Back to the negative marker, not 0, which would count as a zoom already seen and could play
    // the sound on the next frame.
    g_zoom_last = -1.0f;
    g_dos_b8 = g_sim_b8 = 0.0f;
    memset(g_orb_ramp, 0, sizeof g_orb_ramp);
    g_orb_ramp_now = -1;
    g_follow = 0;
    // With the latches cleared, the once-only test switches are applied again after a reset.
    g_switches_done = g_ammo_done = g_dmg_done = g_leg_done = 0;
    g_leg_unit = -1;
    g_leg_next = 0;
}
