// kit_replay -- the replay mission: a whole kit game of lances on sloped ground with walls, buildings that
// fall, a moving object on a path and logic nodes that finish on time and on events, and the scripted host
// that plays it step by step.
//
// kit_replay_game() and kit_replay_archive() describe the mission "KRPLSCN1"
// for a kit_replay_size (the replay check uses the default size, the benchmark
// kit_replay_large()):
//   lances     table 0 is the player's lance (the player and three mates,
//              friendly), then tables 1, 2, ... alternately hostile and
//              friendly, four units each, starting 50 to 100 m from the player; every table has a start node at its
//              own nav point KSTART<t> and the hostile tables one node that
//              sends their lance against the player ("UserStar").
//   ground     tiles x tiles kind-5 grid parts of cells x cells cells of two
//              triangles, centred on the origin, sloping up to +x and +z
//              (kit_replay_ground gives the height) with a small ripple.
//   walls      two kind-1 walls across the field.
//   buildings  `buildings` boxes with GT records; every other one has a rubble
//              model. The first is "KTOWER", 30 hit points, beside the
//              player's path; the others "KBLD<n>".
//   path       one box that loops on a path table ("rpath") of four points.
//   logic      table 0: node 0 start at KSTART0 (finishes at once); node 1 a
//              timer of 8 s after node 0; node 2 destroy KTOWER after node 0
//              (required); node 3 reach KNAV1 once node 1 succeeded
//              (required). Table 0's result ends the mission.
//   options    KZ7DIF.CFG makes the player invulnerable (byte 1), so that
//              the mission ends the same way whatever the units do.
// Every model is the kit's standard unit KUNIT; every unit and the player carry
// the loadout KA00RPL (two lasers, a missile rack with one ton of missiles).
//
// The scripted host (kit_replay_run::host, kit_replay_run.h) walks the player from KSTART0 to KNAV1
// at 2.5 m/s, facing it, holds every trigger from 9 s to 14 s (after its power-up), and at 12 s deals
// the tower the damage that brings it down if the mission has not already,
// and at 20 s wrecks the first unit of lance 1 (centre torso and right leg).
// kit_replay_steps() is the replay's irregular step sequence: 1, 16, 17, 33
// and 250 ms, repeated.
//
// kit_replay_run.h runs the mission.
#pragma once

#include "kit_game.h"

#include <cstdint>
#include <string>
#include <vector>

struct kit_replay_size {
    int lances = 2;     // four units each; lance 0 is the player and three mates
    int tiles = 2;      // ground tiles along each side
    int cells = 8;      // grid cells along each side of a tile
    int32_t cell = 1500; // cm
    int buildings = 6;
};

// Four lances, 4 x 4 tiles of 25 x 25 cells (20,000 triangles), 50 buildings.
kit_replay_size kit_replay_large();

kit_game kit_replay_game(const kit_replay_size &z);
// The game's archive with the world block "KRPLBLK" its mission includes.
kit_prj_archive kit_replay_archive(const kit_game &g, const kit_replay_size &z);
// Writes the game folder under dir; false when a file cannot be written.
bool kit_replay_write(const std::string &dir, const kit_replay_size &z);

// Ground height (cm) of the replay world at (x, z) cm.
int32_t kit_replay_ground(int32_t x, int32_t z);

// The step sequence of the replay: 1, 16, 17, 33, 250 ms.
const std::vector<int32_t> &kit_replay_steps();

