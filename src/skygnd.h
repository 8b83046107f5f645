// skygnd -- sky and ground parameters per mission: the later edition's SKYGND.PAR and the tiling file.
//
// Both files hold one text line per mission, found by the mission's code (its
// first four characters, compared ignoring case). The mission host reads the
// lights, fog and ground values of SKYGND.PAR for the quorvane look and the
// enhanced look's fog, and the tiling file for the sky and ground texture
// repeat; this module gives the values no further meaning.
#pragma once

// Sky and ground texture repeat and sky animation rate.
struct skygnd_tiles {
    float tile_sky;
    float tile_ground;
    float anim_rate;
};

// Light kinds of skygnd_params (the renderer's qv_light_kind).
enum {
    SKYGND_DIRECTIONAL = 1,
    SKYGND_POINT = 2,
};

// One SKYGND.PAR line as the host uses it.
struct skygnd_params {
    int found;          // a line matched
    int intensity;      // globalintensity
    float ground_tile;  // tile_ground / 128
    float ground_max;   // ground_max x 2
    int fog[3];
    float density[3];   // the third x 10: the fog distance in world units
    int sky[3];
    float sky_rate[2];  // skyAnim / 181
    int amb[3];
    int light_a[3];     // wa colour
    int light_b[3];     // wb colour
    int kind_a;         // SKYGND_POINT for 'P', else SKYGND_DIRECTIONAL
    int kind_b;
    float vec_a[3];
    float vec_b[3];
    int shadow_table;
    float ground_delta;
    float gclip[3];
};

// The tiling defaults: 4.0, 20000.0, 0.0001.
void skygnd_defaults(skygnd_tiles *tiles);
// Reads the tiling file: 0 when a line for the mission was found (the tiles
// then hold the values it names, the others untouched); -1 for a null path or
// mission, a file that cannot be opened, or no matching line.
int skygnd_lookup(const char *path, const char *mission, skygnd_tiles *tiles);
// Reads SKYGND.PAR: the record is set to its defaults first, then filled from
// the first line for the mission. 0 when found, else -1 (also for a null path
// or mission, or a file that cannot be opened).
int skygnd_qv_lookup(const char *path, const char *mission, skygnd_params *params);
