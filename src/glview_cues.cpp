// glview_cues -- the listener and positional sounds, the voiced HUD message and the eye jolt that the player block uses.
#include "glview.h"
#include "glview_internal.h"

#include "msim.h"
#include "sfx.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Listener and positional sounds

int g_snd_ok;          // the camera published its listener (from its first update on)
float g_snd_eye[3], g_snd_yaw;  // the listener's position and yaw
int g_snd_pit;         // the published listener is in the cockpit

void listener_reset(void)
{
    g_snd_ok = 0;
    memset(g_snd_eye, 0, sizeof g_snd_eye);
    g_snd_yaw = 0;
    g_snd_pit = 1;
}

void snd_listener(float pos[3], float *yaw)
{
    if (g_snd_ok) {
        memcpy(pos, g_snd_eye, sizeof g_snd_eye);
        *yaw = g_snd_yaw;
        return;
    }
    if (g_sim.player_eye_set) {
        // The eye point comes from the last pose of the model that gives it
        // (the cockpit model when loaded): raised by the height change since.
        const mech3d_repr *posed = g_plpit_ok && !env_set("KZ7_EYE_FULL") ? &g_plpit : &g_pl;
        memcpy(pos, g_sim.player_eye, sizeof g_sim.player_eye);
        pos[1] += g_sim.player_unit.jet_y - posed->posed_origin[1];
    } else {
        pos[0] = static_cast<float>(g_pl.origin[0]);
        pos[1] = g_sim.player_unit.jet_y;
        pos[2] = static_cast<float>(g_pl.origin[2]);
    }
    *yaw = g_pl.heading + g_pl.twist;
}

int snd_cockpit(void)
{
    if (g_snd_ok) {
        return g_snd_pit;
    }
    return g_cockpit && g_camode == 0;
}

void snd_at(int id, const float *pos, int reverse, int half)
{
    if (id <= 0 || !g_sfx || !pos) {
        return;
    }
    float at[3], yaw = 0.0f;
    snd_listener(at, &yaw);
    float d[3];
    for (int i = 0; i < 3; i++) {
        d[i] = reverse ? at[i] - pos[i] : pos[i] - at[i];
    }
    // The mission's audible radius (m, 0 none): a sound at or beyond it is not heard.
    if (g_clim_m > 0) {
        float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (static_cast<int>(dist / 100.0f) >= g_clim_m) {
            return;
        }
    }
    sfx_play_at3(g_sfx, id, d[0], d[1], d[2], yaw, half);
}

void hud_message_v(const char *text)
{
    if (env_set("KZ7_STATE_DUMP")) {
        printf("MSGV now=%d voice=0 %s\n", static_cast<int>(g_sim.now), text);
    }
    hud_message_ex(text, 364, 50);
}


// ---------------------------------------------------------------------------
// The eye jolt

using jolt_servo = glv_servo;
static struct {
    int count, key, active;
    float ticks; // spent in the current key
    int32_t last; // ms
    float keys[4][4];
    float dur[4];
    jolt_servo c[4];
} g_jolt;
float g_jolt_view[4]; // x, y, z offset of the eye and the pitch taken off

void jolt_reset(void)
{
    memset(&g_jolt, 0, sizeof g_jolt);
    memset(g_jolt_view, 0, sizeof g_jolt_view);
}

int jolt_running(void)
{
    return g_jolt.active;
}

static void jolt_key(int k, int32_t now)
{
    g_jolt.key = k;
    g_jolt.ticks = 0.0f;
    for (int i = 0; i < 4; i++) {
        g_jolt.c[i].t = now;
        g_jolt.c[i].goal = g_jolt.keys[k][i];
        g_jolt.c[i].rate = g_jolt.dur[k];
    }
}

void jolt_start(const float keys[][5], int count)
{
    count = count < 4 ? count : 4;
    if (count < 1) {
        return;
    }
    memset(&g_jolt, 0, sizeof g_jolt);
    g_jolt.count = count;
    for (int k = 0; k < count; k++) {
        memcpy(g_jolt.keys[k], keys[k], 4 * sizeof(float));
        g_jolt.dur[k] = keys[k][4];
    }
    g_jolt.active = 1;
    g_jolt.last = g_sim.now;
    jolt_key(0, g_sim.now);
    for (jolt_servo &c : g_jolt.c) {
        c.rate = 36.0f;
        c.value = 0.0f;
    }
}

void jolt_update(int32_t now)
{
    if (!g_jolt.active || now == g_jolt.last) {
        return;
    }
    g_jolt.ticks += static_cast<float>(static_cast<int>((now - g_jolt.last) * 0.182f + 0.5f));
    g_jolt.last = now;
    if (g_jolt.ticks < g_jolt.dur[g_jolt.key]) {
        for (jolt_servo &c : g_jolt.c) {
            servo_to(&c, c.goal, now);
        }
    } else if (g_jolt.key + 1 < g_jolt.count) {
        jolt_key(g_jolt.key + 1, now);
    } else {
        g_jolt.active = 0;
        memset(g_jolt_view, 0, sizeof g_jolt_view);
        return;
    }
    for (int i = 0; i < 4; i++) {
        g_jolt_view[i] = g_jolt.c[i].value;
    }
}
