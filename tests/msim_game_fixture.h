// Shared set-up of the whole-mission tests: the kit's game folder loaded as the mission host loads it.
#pragma once

#include "datapath.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "mech3d.h"
#include "msim.h"
#include "prj.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Every hook call of the simulation, one line each, in order.
inline std::vector<std::string> &msim_game_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

inline void msim_game_note(const std::string &line)
{
    msim_game_calls().push_back(line);
}

inline void msim_game_install_hooks(msim_state *s)
{
    s->hooks.on_radio = [](void *, const char *clip) { msim_game_note(std::string("radio ") + clip); };
    s->hooks.on_radio_msg = [](void *, const char *clip, const char *text) {
        msim_game_note(std::string("radio ") + clip + "|" + text);
    };
    s->hooks.on_sound = [](void *, int id, const float *) { msim_game_note("sound " + std::to_string(id)); };
    s->hooks.sim_log = [](void *, const char *line) { msim_game_note(std::string("log ") + line); };
    s->hooks.cc_message = [](void *, const char *text, int32_t voice) {
        msim_game_note(std::string("cc ") + text + "|" + std::to_string(voice));
    };
}

// A game folder written under a fresh test folder, its archive open, the data
// roots at its install folder, its actors placed and the mission set up with
// msim_init (init_rc). The destructor frees in the host's order: the
// simulation, the actors, the archive.
struct msim_game {
    std::string dir;
    prj_archive *archive = nullptr;
    world3d_actor *actors = nullptr;
    int actor_count = 0;
    std::unique_ptr<msim_state> sim = std::make_unique<msim_state>();
    int init_rc = -2;
    mech3d_repr world{}; // the mission's world objects, once load_world ran

    msim_game() = default;
    msim_game(const msim_game &) = delete;
    msim_game &operator=(const msim_game &) = delete;
    ~msim_game()
    {
        close();
        if (!dir.empty()) {
            kit_rmtree(dir);
        }
    }

    // Writes the folder (the game's own archive, or `a`) and opens it; false on failure.
    bool write(const kit_game &g, const char *tag = "game", const kit_prj_archive *a = nullptr)
    {
        dir = kit_tmpdir(tag);
        if (!kit_game_write(dir, g, a)) {
            ADD_FAILURE() << "the game folder must be written";
            return false;
        }
        char err[PRJ_ERRLEN] = "";
        archive = prj_open((kit_game_install(dir) + "/KZ7.PRJ").c_str(), err, sizeof err);
        if (!archive) {
            ADD_FAILURE() << "the kit's archive must open: " << err;
            return false;
        }
        dp_clear_roots();
        EXPECT_EQ(dp_add_root(kit_game_install(dir).c_str()), 0) << "the install folder is the data root";
        return true;
    }

    // Places the actors of `mission` and sets the mission up; the result of msim_init.
    int init(const char *mission)
    {
        world3d_free_actors(actors, actor_count);
        actors = nullptr;
        actor_count = 0;
        world3d_actors(archive, mission, &actors, &actor_count);
        init_rc = msim_init(sim.get(), archive, mission, actors, actor_count);
        if (init_rc == 0) {
            msim_game_calls().clear();
            msim_game_install_hooks(sim.get());
        }
        return init_rc;
    }

    // The world objects of the mission's block files handed to the simulation,
    // as the host does after set-up; the number of block files, -1 on failure.
    int load_world(const char *mission)
    {
        mech3d_free(&world);
        world = mech3d_repr{};
        const int n = world3d_mission(archive, mission, 1, &world);
        if (n >= 0) {
            msim_set_world(sim.get(), &world);
        }
        return n;
    }

    // write() and init() of the game's own mission; true when both worked.
    bool load(const kit_game &g, const char *tag = "game")
    {
        return write(g, tag) && init(g.mission.c_str()) == 0;
    }

    // Steps by dt until the mission is over: the clock then, or -1 past limit ms.
    int32_t run_to_over(int32_t dt, int32_t limit)
    {
        while (!sim->over && sim->now < limit) {
            msim_step(sim.get(), dt);
        }
        return sim->over ? sim->now : -1;
    }

    void close()
    {
        msim_free(sim.get());
        mech3d_free(&world);
        world = mech3d_repr{};
        world3d_free_actors(actors, actor_count);
        actors = nullptr;
        actor_count = 0;
        prj_close(archive);
        archive = nullptr;
    }
};
