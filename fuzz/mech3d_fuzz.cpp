// Fuzzes the unit-model loader and everything that reads a loaded model: the input is a record set
// (see fuzz_common.h) whose first record is the model's BWD file; the others are its POLY, MGEO, ANIM,
// MEK and MTAB records. Every detail level is loaded, posed along its animation and queried for mounts,
// body locations and hits, in both skeleton modes and for the quorvane look.
#include <cmath>
#include <cstdlib>

#include "anim.h"
#include "fuzz_common.h"
#include "kit_prj.h"
#include "kit_unit.h"
#include "mech3d.h"
#include "prj.h"

// Returns one of the n values at an index drawn from the input's generator. n has to be the
// element count of the array, which the callers get as sizeof a / sizeof a[0].
static float pick(fuzz_rng &rng, const float *values, size_t n)
{
    return values[rng.below(static_cast<uint32_t>(n))];
}

// Poses a loaded model several times and then runs the queries on whatever pose came last. The
// model stays the caller's to free, but its origin, angles and offsets are overwritten here.
static void exercise(prj_archive *archive, mech3d_repr *r, const char *name, fuzz_rng &rng)
{
    // Angles beyond a full turn, a huge one and non-finite ones are included, so the pose and the
    // queries after it also have to cope with values that no trigonometry can bring into range.
    static const float angles[] = {0.0f, 90.0f, -45.5f, 179.9f, 720.0f, 1e9f, NAN, INFINITY};
    static const float times[] = {0.0f, 0.5f, 1.0f, 3.75f, 64.0f, -2.0f, NAN};
    anim_data *anim = static_cast<anim_data *>(calloc(1, sizeof(anim_data)));
    if (anim == nullptr) {
        return;
    }
    // The animation is optional. When it does not load, posing and the walk rate get a null
    // pointer and the stride is skipped, so the contents of anim are not used after a failure.
    bool have_anim = anim_load_id(archive, static_cast<int>(r->anim_id), anim) == 0;
    float offsets[ANIM_MAX_CHANNELS];
    for (float &o : offsets) {
        // A random word read as signed 16.16 fixed point: 98304 becomes 1.5, and the range is
        // about -32768 to 32768.
        o = static_cast<float>(static_cast<int32_t>(rng.next())) / 65536.0f;
    }
    // The first pass always poses without an animation; the later three use it if it loaded.
    for (int i = 0; i < 4; i++) {
        r->origin[0] = static_cast<int32_t>(rng.next());
        r->origin[1] = static_cast<int32_t>(rng.below(1000));
        r->origin[2] = -r->origin[0] / 3;
        r->heading = pick(rng, angles, sizeof angles / sizeof angles[0]);
        r->twist = pick(rng, angles, sizeof angles / sizeof angles[0]);
        r->tilt = pick(rng, angles, sizeof angles / sizeof angles[0]);
        r->thing_tilt = pick(rng, angles, sizeof angles / sizeof angles[0]);
        r->pose_offsets = rng.below(2) ? offsets : nullptr;
        mech3d_dos_hips = static_cast<int>(rng.below(2));
        mech3d_pose(r, have_anim && i > 0 ? anim : nullptr, pick(rng, times, sizeof times / sizeof times[0]));
    }
    // This switch is a global that outlives the call, so it is put back to 0 before the queries
    // and before the next model is loaded.
    mech3d_dos_hips = 0;
    const float base[3] = {100.0f, 0.0f, -250.0f};
    // The slots run from -1 to MECH3D_MOUNTS inclusive, one step past each end of 0..MECH3D_MOUNTS
    // - 1. The results are not compared with anything; the calls only have to survive.
    for (int slot = -1; slot <= MECH3D_MOUNTS; slot++) {
        float p[3], m[9];
        mech3d_mount_world(r, slot, base, 30.0f, p);
        mech3d_mount_rot(r, slot, 30.0f, m);
    }
    // Locations are 0..8 in the checks below, so -1 and 9 ask for one just outside each end.
    for (int loc = -1; loc <= 9; loc++) {
        float p[3];
        mech3d_group_point(r, loc, base, -60.0f, p);
    }
    float weights[8], head[3];
    mech3d_hit_weights(r, weights);
    mech3d_head_point(r, head);
    int32_t destroyed[8];
    for (int32_t &d : destroyed) {
        d = static_cast<int32_t>(rng.below(2));
    }
    // One mask is built from the eight 0 or 1 flags and is then used both for the part locations
    // and for the second round of hull hits.
    int mask = mech3d_fly_mask(destroyed);
    for (int p = 0; p < r->part_count; p++) {
        int loc = mech3d_fly_loc(r, p, mask);
        if (loc < 0 || loc > 8) {
            abort();
        }
    }
    // Only the first 16 parts are shot at, which bounds the time spent on a model with very many
    // parts.
    for (int p = 0; p < r->part_count && p < 16; p++) {
        // A ray from afar through the part's origin, and one from inside it.
        float origin[3] = {static_cast<float>(r->parts[p].pos[0]) - 5000.0f,
                           static_cast<float>(r->parts[p].pos[1]),
                           static_cast<float>(r->parts[p].pos[2]) + 300.0f};
        // The direction spans the whole segment: half of it is 5000, 0, -300, which cancels the
        // origin's offset of -5000, 0, +300, so the ray meets the part's origin at fraction 0.5.
        float dir[3] = {10000.0f, 0.0f, -600.0f};
        float fraction = 0.0f;
        int location = 0;
        for (int m = 0; m < 2; m++) {
            // Each ray is tried with an empty mask and with the destroyed one. The fraction test
            // is a negated range, so a NaN, for which both comparisons are false, also aborts.
            if (mech3d_hull_hit(r, origin, dir, m ? mask : 0, &fraction, &location) == 1 &&
                (location < 0 || location > 8 || !(fraction >= 0.0f && fraction <= 1.0f))) {
                abort();
            }
        }
    }
    char loadout[32];
    float speed = 0.0f, rate = 0.0f;
    if (mech3d_default_loadout(archive, name, loadout, sizeof loadout) == 0) {
        mech3d_walk_rate(archive, r, have_anim ? anim : nullptr, loadout, &speed, &rate);
    }
    int start = 0, count = 0;
    if (have_anim && anim_sequence(anim, 0, &start, &count) == 0) {
        (void)mech3d_stride(r, anim, start, count);
    }
    free(anim);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<fuzz_record> records;
    prj_archive *archive = fuzz_records_open(data, size, &records);
    if (archive == nullptr) {
        return 0;
    }
    // The name points into the first record, so records must not be changed while it is in use,
    // and an opened archive must come with at least one record.
    const char *name = records[0].name.c_str();
    fuzz_rng rng(data, size);
    mech3d_repr *r = static_cast<mech3d_repr *>(malloc(sizeof(mech3d_repr)));
    mech3d_repr *low = static_cast<mech3d_repr *>(malloc(sizeof(mech3d_repr)));
    if (r != nullptr && low != nullptr) {
        for (int lod = 0; lod < 2; lod++) {
            mech3d_lod = lod;
            for (int level = -1; level < 3; level++) {
                // A failed load is skipped without mech3d_free, so the loader must leave nothing
                // behind for the caller to release.
                if (mech3d_load(archive, name, level, r) != 0) {
                    continue;
                }
                if (r->node_count < 0 || r->node_count > MECH3D_MAX_NODES || r->binding_count < 0 ||
                    r->binding_count > MECH3D_MAX_BINDINGS || r->part_count < 0) {
                    abort();
                }
                exercise(archive, r, name, rng);
                // A finer check for the other levels: level 0 is loaded beside the current model
                // and takes over its skeleton. The current model is freed only after this one, so
                // anything shared still exists while it is used.
                if (level > 0 && mech3d_load(archive, name, 0, low) == 0) {
                    mech3d_use_skeleton(low, r);
                    exercise(archive, low, name, rng);
                    mech3d_free(low);
                }
                mech3d_free(r);
            }
        }
        // The detail switch is global too. It goes back to 0 for the quorvane load and for the
        // next input.
        mech3d_lod = 0;
        if (mech3d_qv_load(archive, name, 0, r) == 0) {
            exercise(archive, r, name, rng);
            mech3d_free(r);
        }
    }
    // mech3d_free releases what a model holds, while the two structures themselves are released
    // here, on the path where one allocation failed as well, since free accepts null.
    free(r);
    free(low);
    prj_close(archive);
    return 0;
}

static void seeds(fuzz_seed_list &out)
{
    kit_prj_archive standard;
    kit_unit_add_standard(standard);
    out.push_back({"standard.rec", fuzz_records_first(standard, "BWD", "KUNIT")});

    // The same unit with its loadout as a loose file "MEK\KA00STD.MEK" under the data root.
    kit_prj_archive without = standard;
    std::vector<uint8_t> loadout;
    // The payload is copied before the list is cleared, so the same bytes can return as a loose
    // file below.
    for (kit_prj_type &t : without.types) {
        if (t.tag == "MEK" && !t.records.empty()) {
            loadout = t.records[0].payload;
            t.records.clear();
        }
    }
    std::vector<uint8_t> bytes = fuzz_records_first(without, "BWD", "KUNIT");
    std::vector<uint8_t> loose = fuzz_records_bytes({{"FILE", 0, "MEK/KA00STD.MEK", loadout}});
    bytes.push_back('\n');
    bytes.insert(bytes.end(), loose.begin(), loose.end());
    out.push_back({"loose-loadout.rec", bytes});

    // A changed unit: MGEO with a radius, mounts of every slot, a self-parented root, bindings of
    // every channel type and an out-of-range location.
    kit_unit u = kit_unit_standard("KUNIT2");
    u.mgeo = true;
    u.lift = 40;
    u.radius = 450;
    u.mounts = {{3, 0}, {4, 1}, {2, 2}, {1, 3}, {0, 7}, {6, 9}};
    u.locations.push_back({6, 12});
    u.levels[0][0].parent = 0; // a root that names itself
    // The last binding has a letter where the others have a number and lacks the comma-separated
    // fields, so a malformed line is part of the seed.
    u.bindings = {"0;70,0,2", "1;70,0,0", "2;3,0,1", "4;-5,0,31", "9;1,1,1", "x;1"};
    u.gp = {1, 7};
    kit_prj_archive changed;
    kit_unit_add_standard(changed, u, "kb");
    out.push_back({"changed.rec", fuzz_records_first(changed, "BWD", "KUNIT2")});
}

FUZZ_SEEDS(seeds)
