// kit_replay_run -- plays the kit's replay mission (kit_replay.h) as the mission host would and traces it.
//
// kit_replay_run sets the mission up as the mission host does: actors,
// msim_init into g_sim, the hooks, the world list of the mission's blocks,
// msim_set_world; host() is the scripted host's input before each step.
// Header only: it calls the simulation library, which the kit library itself
// does not link, so every user links the simulation library.
#pragma once

#include "kit_replay.h"

#include "combat.h"
#include "datapath.h"
#include "kit_fs.h"
#include "mech3d.h"
#include "msim.h"
#include "prj.h"
#include "simhash.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Mission time (ms) after which the scripted host ends a mission that is not over.
enum { KIT_REPLAY_LIMIT = 120000 };

// One mission set up from a written game folder as the mission host sets it up.
struct kit_replay_run {
    prj_archive *archive = nullptr;
    world3d_actor *actors = nullptr;
    int actor_count = 0;
    mech3d_repr world{};
    uint64_t events = SIMHASH_BASIS;  // every hook call with its arguments, in order
    std::vector<std::string> log;     // the sim_log lines since the last take_log
    bool ok = false;

    kit_replay_run() = default;
    kit_replay_run(const kit_replay_run &) = delete;
    kit_replay_run &operator=(const kit_replay_run &) = delete;
    ~kit_replay_run() { close(); }

    static kit_replay_run *self(void *user) { return static_cast<kit_replay_run *>(user); }
    void note(const void *p, size_t n) { events = simhash_fnv1a(events, p, n); }
    void note_str(const char *t)
    {
        if (t) {
            note(t, strlen(t) + 1);
        }
    }

    // Opens the archive under dir, sets the data roots and the mission up; false on any failure.
    bool open(const std::string &dir, const char *mission = "KRPLSCN1")
    {
        char err[PRJ_ERRLEN] = "";
        archive = prj_open((kit_game_install(dir) + "/KZ7.PRJ").c_str(), err, sizeof err);
        if (!archive) {
            fprintf(stderr, "kit_replay: the archive does not open: %s\n", err);
            return false;
        }
        dp_clear_roots();
        dp_add_root(kit_game_install(dir).c_str());
        if (world3d_actors(archive, mission, &actors, &actor_count) != 0) {
            fprintf(stderr, "kit_replay: no actors\n");
            return false;
        }
        if (msim_init(&g_sim, archive, mission, actors, actor_count) != 0) {
            fprintf(stderr, "kit_replay: msim_init failed\n");
            return false;
        }
        ok = true;
        install_hooks();
        if (world3d_mission(archive, mission, 1, &world) < 1) {
            fprintf(stderr, "kit_replay: no world blocks\n");
            return false;
        }
        msim_set_world(&g_sim, &world);
        return g_sim.terrain != nullptr;
    }

    void install_hooks()
    {
        msim_hooks &h = g_sim.hooks;
        h.user = this;
        h.log_user = this;
        h.cc_user = this;
        h.on_shot = [](void *u, int kind, int owner, int first, float x, float z) {
            const int32_t w[3] = {kind, owner, first};
            const float p[2] = {x, z};
            self(u)->note("S", 1);
            self(u)->note(w, sizeof w);
            self(u)->note(p, sizeof p);
        };
        h.on_effect = [](void *u, int type, const float *pos) {
            self(u)->note("E", 1);
            self(u)->note(&type, sizeof type);
            self(u)->note(pos, 3 * sizeof(float));
        };
        h.on_sound = [](void *u, int id, const float *pos) {
            self(u)->note("N", 1);
            self(u)->note(&id, sizeof id);
            if (pos) {
                self(u)->note(pos, 3 * sizeof(float));
            }
        };
        h.on_radio = [](void *u, const char *clip) {
            self(u)->note("R", 1);
            self(u)->note_str(clip);
        };
        h.on_radio_msg = [](void *u, const char *clip, const char *text) {
            self(u)->note("M", 1);
            self(u)->note_str(clip);
            self(u)->note_str(text);
        };
        h.on_player_down = [](void *u) { self(u)->note("D", 1); };
        h.sim_log = [](void *u, const char *line) {
            self(u)->note("L", 1);
            self(u)->note_str(line);
            self(u)->log.push_back(line ? line : "");
        };
        h.cc_message = [](void *u, const char *text, int32_t voice) {
            self(u)->note("C", 1);
            self(u)->note_str(text);
            self(u)->note(&voice, sizeof voice);
        };
    }

    // The scripted host's input for the step that follows (see the top of this file).
    void host()
    {
        msim_state &s = g_sim;
        const float t = static_cast<float>(s.now) / 1000.0f;
        const float sx = 0.0f, sz = 0.0f, ex = 9000.0f, ez = 9000.0f; // KSTART0 .. KNAV1
        const float len = 12727.922f;
        float d = t * 250.0f;
        if (d > len) {
            d = len;
        }
        s.player[0] = sx + (ex - sx) * (d / len);
        s.player[2] = sz + (ez - sz) * (d / len);
        s.player[1] = msim_ground(&s, s.player[0], s.player[2], s.player_unit.jet_y + 600.0f);
        s.player_unit.jet_y = s.player[1];
        s.player_unit.ground_y = s.player[1];
        s.player_facing = 45.0f;
        const bool firing = s.now >= 9000 && s.now < 14000;
        s.fire_held = firing ? 1 : 0;
        s.trigger_mask = firing ? 0xFFFFFFFFu : 0u;
        s.voice_busy = 0;
        // The first unit of lance 1 (after the player's three mates) loses its centre torso and right leg.
        if (s.now >= 20000 && !unit_felled && s.unit_count > 3 && s.units && s.unit_valid && s.unit_valid[3]) {
            unit_felled = true;
            combat_damage_at(&s.units[3], 400.0f, 3, &s.units[3].seed);
            combat_damage_at(&s.units[3], 400.0f, 7, &s.units[3].seed);
        }
        if (s.now >= 12000 && !tower_felled) {
            tower_felled = true;
            for (int b = 0; b < s.building_count; b++) {
                if (strcmp(s.bld[b].name, "KTOWER") == 0 && s.bld[b].hp > 0) {
                    float c[3];
                    if (msim_thing_point(&s, b, c)) {
                        building_damage(&s, b, 1000.0f, -1, c);
                    }
                }
            }
        }
    }
    bool tower_felled = false;
    bool unit_felled = false;

    void close()
    {
        if (ok) {
            msim_free(&g_sim);
            ok = false;
        }
        mech3d_free(&world);
        world = mech3d_repr{};
        world3d_free_actors(actors, actor_count);
        actors = nullptr;
        actor_count = 0;
        prj_close(archive);
        archive = nullptr;
        msim_contact_reset();
    }
};

// 64-bit FNV-1a over the result bits of the arithmetic the simulation shares
// (arctangents, sine and cosine, octagonal lengths, servos, headings): the
// kernels whose bits a build that fuses multiply-adds changes.
inline uint64_t kit_replay_kernels()
{
    uint64_t h = SIMHASH_BASIS;
    uint32_t x = 12345;
    auto next = [&x]() {
        x = x * 1103515245u + 12345u;
        return static_cast<float>((x >> 8) & 0xFFFFFF) / 16777216.0f;
    };
    for (int i = 0; i < 20000; i++) {
        float a = (next() - 0.5f) * 20.0f, b = (next() - 0.5f) * 20.0f, c = (next() - 0.5f) * 4000.0f;
        float s, co;
        sim_sincosf(a, &s, &co);
        const float r[] = {sim_atanf(a),
                           sim_atan2f(a, b),
                           sim_sinf(a),
                           sim_cosf(b),
                           s,
                           co,
                           sim_asinf(a / 10.0f),
                           msim_dos_len(a, b, c),
                           msim_servo(a, b, 3.0f, c),
                           msim_twist_round(a * 18.0f, b * 18.0f, 4.0f, 90.0f),
                           mech3d_heading(a, b)};
        h = simhash_fnv1a(h, r, sizeof r);
    }
    return h;
}

// Steps the replay mission in `dir` through the step sequence until it is
// over (or KIT_REPLAY_LIMIT, where the host ends it) and returns its trace:
//   "kernels <hash>"
//   "<step> <dt> <now> <state hash> <hook hash>" after every step, with
//   "log <line>" before it for each sim_log line of that step,
//   "results <hex>" and "career <hex>", the bytes of the two files.
// Empty when the mission does not set up.
inline std::vector<std::string> kit_replay_trace(const std::string &dir)
{
    std::vector<std::string> out;
    char line[128];
    snprintf(line, sizeof line, "kernels %016llx", static_cast<unsigned long long>(kit_replay_kernels()));
    out.push_back(line);
    kit_replay_run r;
    if (!r.open(dir)) {
        return {};
    }
    const std::vector<int32_t> &steps = kit_replay_steps();
    for (size_t n = 0; !g_sim.over; n++) {
        if (g_sim.now >= KIT_REPLAY_LIMIT) {
            msim_end_now(&g_sim);
            out.push_back("ended by the host");
            break;
        }
        int32_t dt = steps[n % steps.size()];
        r.host();
        msim_step(&g_sim, dt);
        for (const std::string &l : r.log) {
            out.push_back("log " + l);
        }
        r.log.clear();
        snprintf(line, sizeof line, "%zu %d %d %016llx %016llx", n, dt, g_sim.now,
                 static_cast<unsigned long long>(simhash_state(&g_sim, SIMHASH_BASIS, nullptr, nullptr)),
                 static_cast<unsigned long long>(r.events));
        out.push_back(line);
    }
    auto hex = [](const std::vector<uint8_t> &b) {
        static const char d[] = "0123456789abcdef";
        std::string s;
        for (uint8_t v : b) {
            s += d[v >> 4];
            s += d[v & 15];
        }
        return s;
    };
    std::string results = dir + "/KZ7MSN.CFG", career = dir + "/KZ7CAR.CFG";
    if (msim_write_results(&g_sim, results.c_str()) != 0 || msim_write_career(&g_sim, career.c_str()) != 0) {
        out.push_back("the results files could not be written");
    }
    out.push_back("results " + hex(kit_read_file(results)));
    out.push_back("career " + hex(kit_read_file(career)));
    return out;
}

// The lines of a trace file (line ends of either kind); empty when it is missing.
inline std::vector<std::string> kit_replay_read(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        lines.push_back(l);
    }
    return lines;
}

// Where two traces first differ ("line N:" with both lines), or "" when they are equal.
inline std::string kit_replay_diff(const std::vector<std::string> &want, const std::vector<std::string> &got)
{
    for (size_t i = 0; i < want.size() || i < got.size(); i++) {
        const std::string w = i < want.size() ? want[i] : "(end)", g = i < got.size() ? got[i] : "(end)";
        if (w != g) {
            return "line " + std::to_string(i + 1) + " of " + std::to_string(want.size()) + ":\n  want " + w +
                   "\n  got  " + g;
        }
    }
    return "";
}
