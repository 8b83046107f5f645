// msim_bench -- builds the collision model of a large generated world (hilly ground tiles and several
// hundred buildings, about 20,000 polygons and 500 objects) and measures line-of-sight, ground and
// movement queries per second, then scatters 40 units over it and measures reticle rays, the
// units' avoidance looks and the flight of 255 shots among them.
//
// usage: msim_bench [queries]   (default 200000)
#include "msim.h"

#include "ai.h"

#include "kit_world.h"
#include "kit_wtb.h"
#include "mech3d.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{

// The steady clock cannot jump when the system time is set, so a difference is never negative.
double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A repeatable stream of values in [0, 1).
struct stream {
    // The fixed seed makes every new stream repeat the same sequence, which keeps the world and
    // the unit positions identical from run to run.
    uint32_t x = 12345;
    float next()
    {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        x = x * 1103515245u + 12345u;
        // The low 8 bits, the least random ones of such a generator, are dropped. The remaining 24
        // bits fit a float exactly, so the largest result is 16777215 / 16777216 and never 1.
        return static_cast<float>((x >> 8) & 0xFFFFFF) / 16777216.0f;
    }
};

const int TILES = 4;           // 4 x 4 ground tiles
const int TILE_CELLS = 25;     // 25 x 25 cells of two triangles each
const int32_t CELL = 400;      // cm
// 25 cells of 400 cm make a tile 10,000 cm wide, so the world spans 40,000 cm a side and holds 4 *
// 4 * 25 * 25 * 2 = 20,000 ground triangles.
const int32_t TILE = TILE_CELLS * CELL;
const int BUILDINGS = 484;

int32_t hill(int32_t x, int32_t z)
{
    // Gentle integer hills up to 600 cm.
    int32_t a = (x / 37 + z / 53) % 400, b = (x / 91 - z / 29 + 100000) % 300;
    return a < 200 ? a : 400 - a + (b < 150 ? b : 300 - b);
}

// Appends to the world it is given, ground tiles first and then buildings, so the caller passes an
// empty one and frees it afterwards.
void build_world(mech3d_repr *world)
{
    for (int tz = 0; tz < TILES; tz++) {
        for (int tx = 0; tx < TILES; tx++) {
            std::vector<int32_t> h;
            // Heights belong to cell corners, so 25 cells need 26 values a side, 676 in all, with
            // z in the outer loop and x in the inner one.
            for (int k = 0; k <= TILE_CELLS; k++) {
                for (int i = 0; i <= TILE_CELLS; i++) {
                    // Sampling at world coordinates makes neighbours agree on their common edge:
                    // the last column of tile 0 and the first of tile 1 both take x = 10,000.
                    h.push_back(hill(tx * TILE + i * CELL, tz * TILE + k * CELL));
                }
            }
            kit_part tp;
            tp.obj = kit_wtb_grid("KGROUND", TILE_CELLS, TILE_CELLS, CELL, h);
            tp.kind = 5;
            tp.pos[0] = tx * TILE;
            tp.pos[2] = tz * TILE;
            kit_world_add(world, tp);
        }
    }
    stream r;
    const int kinds[6] = {0, 1, 2, 7, 3, 6};
    for (int b = 0; b < BUILDINGS; b++) {
        // Centres fall in 1000..38,999 and the half-widths below stay under 1000, so no building
        // reaches past the edge of the world.
        int32_t x = static_cast<int32_t>(r.next() * (TILES * TILE - 2000)) + 1000;
        int32_t z = static_cast<int32_t>(r.next() * (TILES * TILE - 2000)) + 1000;
        int32_t w = 200 + static_cast<int32_t>(r.next() * 800), hgt = 300 + static_cast<int32_t>(r.next() * 1500);
        // The base takes the ground height at the centre only, so on a slope the corners may stand
        // above or below the ground.
        int32_t y = hill(x, z);
        kit_world_slab(world, kinds[b % 6], x - w, x + w, y, y + hgt, z - w, z + w);
    }
}

const int UNITS = 40;

// Units scattered over the world, each with a one-part hull, their combat
// records and the avoidance arrays; the state points into these vectors.
struct bench_units {
    std::vector<world3d_actor> actors;
    std::vector<combat_unit> units;
    std::vector<int32_t> valid, side;
    std::vector<float> turn, throttle, timer, reach;
    std::vector<ai_mech> ai;
    // Draws from its own stream, so the units stand in the same places whatever the query count.
    // The vectors get their full size here and must not grow later, because the state keeps raw
    // pointers to their elements.
    bench_units(msim_state *s, float span)
        : actors(UNITS), units(UNITS), valid(UNITS, 1), side(UNITS, 0), turn(UNITS, 0.0f), throttle(UNITS, 0.0f),
          timer(UNITS, 0.0f), reach(UNITS, 0.0f), ai(UNITS)
    {
        stream r;
        for (int k = 0; k < UNITS; k++) {
            world3d_actor &a = actors[k];
            int32_t x = static_cast<int32_t>(r.next() * span), z = static_cast<int32_t>(r.next() * span);
            int32_t y = hill(x, z);
            kit_world_hull(&a.repr, x, y, z, 300);
            a.repr.heading = r.next() * 360.0f;
            a.gp_value = 1;
            units[k].jet_y = static_cast<float>(y);
            ai[k].speed = 2000.0f + r.next() * 4000.0f;
            ai[k].throttle = 1.0f;
        }
        s->mechs = actors.data();
        s->unit_count = UNITS;
        s->units = units.data();
        s->unit_valid = valid.data();
        s->avoid_side = side.data();
        s->avoid_turn = turn.data();
        s->avoid_throttle = throttle.data();
        s->avoid_timer = timer.data();
        s->avoid_reach = reach.data();
    }
    // Only the hulls need an explicit free, as the vectors release the rest. In main this runs
    // after the state has been deleted.
    ~bench_units()
    {
        for (world3d_actor &a : actors) {
            mech3d_free(&a.repr);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    // atol gives 0 for text that is not a number, so such an argument ends in the usage message
    // too.
    long queries = argc > 1 ? atol(argv[1]) : 200000;
    if (queries < 1) {
        fprintf(stderr, "usage: %s [queries]\n", argv[0]);
        return 2;
    }
    mech3d_repr world{};
    build_world(&world);
    msim_state *s = new (std::nothrow) msim_state();
    if (!s) {
        return 1;
    }

    const int builds = 20;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < builds; i++) {
        s->rebuild = 1;
        msim_set_world(s, &world); // the held list: a rebuild as the step makes it
    }
    double build_s = seconds_since(t0) / builds;
    const msim_terrain *t = s->terrain;
    if (!t) {
        fprintf(stderr, "msim_bench: no collision model was built\n");
        return 1;
    }
    printf("world: %d parts, %d collision objects, %d polygons, %d quadtree nodes, grid %d x %d, %d sight boxes\n",
           world.part_count, t->cobj_count, t->poly_count, t->qt_count, t->grid_w, t->grid_h, s->los_count);
    printf("build: %.2f ms per collision model\n", build_s * 1000.0);

    const float span = static_cast<float>(TILES * TILE);
    // One stream feeds all the loops below in turn, so another query count also changes the inputs
    // of the later measurements.
    stream r;
    long blocked = 0;
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < queries; i++) {
        // Braced initialisers are evaluated left to right, which fixes the order of the draws; as
        // function arguments their order would be unspecified.
        float a[3] = {r.next() * span, 100.0f + r.next() * 2000.0f, r.next() * span};
        // Sight lines of up to 200 m, as aiming and the AI ask them.
        float b[3] = {a[0] + (r.next() - 0.5f) * 40000.0f, 100.0f + r.next() * 2000.0f,
                      a[2] + (r.next() - 0.5f) * 40000.0f};
        // The tally is printed, so the calls cannot be optimised away. The random draws are inside
        // the timed loop and count towards the rate.
        blocked += los_blocked(s, a, b);
    }
    double los_s = seconds_since(t0);
    printf("line of sight: %.0f queries/s (%ld of %ld blocked)\n", queries / los_s, blocked, queries);

    double sum = 0.0;
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < queries; i++) {
        float x = r.next() * span, z = r.next() * span;
        float n[3];
        // A double keeps the total of many heights accurate where a float would start to lose the
        // small digits.
        sum += msim_ground_n(s, x, z, 300.0f, n);
    }
    double ground_s = seconds_since(t0);
    printf("ground: %.0f queries/s (mean height %.1f cm)\n", queries / ground_s, sum / static_cast<double>(queries));

    long free_moves = 0;
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < queries; i++) {
        float x = r.next() * span, z = r.next() * span;
        float y = msim_ground(s, x, z, 300.0f);
        // One 30 Hz step of a walking unit in a random direction.
        float dx = (r.next() - 0.5f) * 200.0f, dz = (r.next() - 0.5f) * 200.0f;
        free_moves += msim_can_move(s, x, z, x + dx, z + dz, y, 0.0f, 550.0f, 450.0f);
    }
    double move_s = seconds_since(t0);
    printf("move tests (ground + can_move): %.0f queries/s (%ld of %ld free)\n", queries / move_s, free_moves,
           queries);

    // The units join the state only now, so the three measurements above ran without them.
    bench_units units(s, span);
    // The default of 200,000 queries gives 10,000 rays; fewer than 20 queries give none.
    long rays = queries / 20, met = 0;
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < rays; i++) {
        float eye[3] = {r.next() * span, 300.0f + r.next() * 1000.0f, r.next() * span};
        float h = r.next() * 6.2831855f, sh = sim_sinf(h), ch = sim_cosf(h);
        // The vector has unit length: 0.99 squared plus 0.14106736 squared is 0.9801 + 0.0199 = 1.
        // It points about 8 degrees below the horizon.
        float dir[3] = {sh * 0.99f, -0.14106736f, ch * 0.99f}; // a little downward
        float range;
        met += aim_ray(s, -1, eye, dir, &range);
    }
    double ray_s = seconds_since(t0);
    printf("reticle rays (%d units): %.0f rays/s (%ld of %ld met a unit or building)\n", UNITS, rays / ray_s,
           met, rays);

    long looks = queries / 20;
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < looks; i++) {
        // The units take turns, so 10,000 looks give each of the 40 units 250.
        int k = static_cast<int>(i % UNITS);
        units.timer[k] = 0.0f; // a look every call
        avoid_obstacles(s, k, &units.ai[k], units.actors[k].repr.heading, 0.033f);
    }
    double look_s = seconds_since(t0);
    printf("unit avoidance looks: %.0f looks/s\n", looks / look_s);

    // Shots between the units, kept at the spawn limit, flown in 33 ms steps.
    std::vector<msim_shot> shots(MSIM_MAX_SHOTS);
    s->shots = shots.data();
    s->gravity = 1.0f;
    s->hit_unit = -2;
    for (int c = 0; c < MSIM_BTHG_TYPES; c++) {
        s->bthg_count[c] = 64;
    }
    const int rows[5] = {22, 11, 0, 4, 32}; // beams, a cannon, guided, scattered and eased missiles
    // At least one step is flown, which also keeps the division by steps below valid. The default
    // makes 1000 steps, 33 s of flight.
    long steps = queries / 200 > 0 ? queries / 200 : 1, shot_steps = 0;
    double flight_s = 0.0;
    for (long i = 0; i < steps; i++) {
        // Refilling before each step keeps the load steady, and it stays outside the timed part. A
        // refused spawn ends only the refill, and the step then flies the shots there are.
        while (s->shot_count < 255) {
            // Both picks may name the same unit; its shot then starts 800 above its origin and
            // aims at 550 above it, straight down.
            int k = static_cast<int>(r.next() * UNITS) % UNITS, j = static_cast<int>(r.next() * UNITS) % UNITS;
            const int32_t *a = units.actors[k].repr.origin, *b = units.actors[j].repr.origin;
            const float from[3] = {static_cast<float>(a[0]), static_cast<float>(a[1]) + 800.0f,
                                   static_cast<float>(a[2])};
            const float to[3] = {static_cast<float>(b[0]), static_cast<float>(b[1]) + 550.0f,
                                 static_cast<float>(b[2])};
            if (spawn_shot_h(s, rows[static_cast<int>(r.next() * 5) % 5], k, from, to, j) < 0) {
                break;
            }
        }
        // Counted before the flight, since shots can end during it.
        shot_steps += s->shot_count;
        s->now += 33;
        t0 = std::chrono::steady_clock::now();
        shot_flight(s);
        flight_s += seconds_since(t0);
    }
    printf("shot flight (255 shots, %d units): %.0f shot steps/s, %.1f us per 33 ms step (%d hits, %d misses)\n",
           UNITS, shot_steps / flight_s, flight_s / steps * 1e6, s->hits, s->misses);
    // The vectors in this function own the shots and units, so the state drops these pointers
    // before it is torn down.
    s->shots = nullptr;
    s->shot_count = 0;
    s->mechs = nullptr;
    s->unit_count = 0;

    msim_world_free(s);
    msim_contact_reset();
    delete s;
    // The world goes last, after the state that was given its address.
    mech3d_free(&world);
    return 0;
}
