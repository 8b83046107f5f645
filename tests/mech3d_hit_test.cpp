// Tests of unit hit geometry: heading table, hit weights, eye point, blown-off parts, hull rays, smooth
// normals.
#include "mech3d.h"

#include "kit_unit.h"
#include "kit_wtb.h"
#include "mech3d_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{

// Headings are in degrees with +z as 0 and +x as 90, and (0, 0) has the fixed answer 45. The
// comparisons are exact, because the results come from a table and its mirrored values, so a
// change in the last bit counts as a failure.
TEST(Mech3dHeading, AxesDiagonalsAndTable)
{
    struct Case {
        float x, z, want;
    } cases[] = {
        {0, 0, 45},     {0, -5, 180}, {-3, 0, -90}, {1, 1, 45},   {1, -1, 135},
        {-1, -1, -135}, {0, 5, 0},    {5, 0, 90},   {-1, 1, -45},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mech3d_heading(c.x, c.z), c.want) << "heading of (" << c.x << ", " << c.z << ")";
    }
    // The product is formed in double and narrowed to float once, which is how an entry has to be
    // built to compare equal. The index is the smaller side over the larger times 512, so 1/2
    // gives 256.
    const float t256 = static_cast<float>(std::atan(0.5) * 57.29577957855229);
    EXPECT_EQ(mech3d_heading(1, 2), t256) << "x/z = 0.5 reads table entry 256";
    // With x larger than z the ratio is turned over, and the entry is subtracted from 90 in float,
    // so the expected value subtracts in float too.
    EXPECT_EQ(mech3d_heading(2, 1), 90.0f - t256) << "z/x = 0.5 reads 90 minus entry 256";
    EXPECT_EQ(mech3d_heading(-1, -2), -(180.0f - t256)) << "both signs mirror the table value";
    const float t1 = static_cast<float>(std::atan(1.0 / 512) * 57.29577957855229);
    EXPECT_EQ(mech3d_heading(1, 512), t1) << "the ratio 1/512 reads entry 1";
}

// The 513 table entries, read back through the ratios i / 512 that index
// them: their bits pinned by hash (natively, under the sanitizers and under
// Wine), and natively each equal to the value from the C library's double atan.
TEST(Mech3dHeading, TableBitsArePinned)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i <= 512; i++) {
        // Both arguments are whole numbers a float holds exactly and i / 512 is exact as well, so
        // step i reads entry i with no rounding to a neighbour. At i = 512 the two sides are equal
        // and the answer is 45.
        float v = mech3d_heading(static_cast<float>(i), 512.0f);
        uint32_t bits;
        memcpy(&bits, &v, 4);
        // The bytes are taken from the value by shifts, lowest first, so the hash does not depend
        // on the byte order of the host.
        for (int b = 0; b < 4; b++) {
            h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
        }
#ifndef _WIN32
        // The factor 0.001953125 is 1/512. The last entry is compared with a literal 45, so it
        // does not rest on how atan(1) times the factor rounds. On Windows this comparison is
        // compiled out and the hash alone decides.
        const float libc = i == 512 ? 45.0f : static_cast<float>(std::atan(i * 0.001953125) * 57.29577957855229);
        EXPECT_EQ(v, libc) << "entry " << i << " as the C library's atan gives it";
#endif
    }
    EXPECT_EQ(h, 0x386e1cd44bb43b0full) << "FNV-1a of the 513 entries' bits";
}

// A comparison with NaN is false, so the range check below also fails if the heading itself comes
// out as NaN.
TEST(Mech3dHeading, NonFiniteInputStaysInRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float in[][2] = {{inf, inf}, {-inf, inf}, {nan, 1}, {1, nan}, {nan, nan}, {inf, 1}};
    for (const auto &v : in) {
        float h = mech3d_heading(v[0], v[1]);
        EXPECT_TRUE(h >= -180.0f && h <= 180.0f)
            << "heading of a non-finite direction stays in -180..180, got " << h;
    }
    EXPECT_EQ(mech3d_heading(inf, 1), 90.0f) << "an infinite x with a finite z points along +x";
}

// Location n is bit n of the mask, while the array holds location n at index n - 1. The value
// 0x1EA has bits 1, 3, 5, 6, 7 and 8 set, which leaves out locations 2 and 4 even when their flags
// are set.
TEST(Mech3dFly, MaskKeepsOnlyLocationsThatThrowParts)
{
    const int32_t all[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(mech3d_fly_mask(all), 0x1EA) << "every location destroyed";
    const int32_t sides[8] = {0, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(mech3d_fly_mask(sides), 0) << "the side torsos never throw parts off";
    const int32_t head[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(mech3d_fly_mask(head), 1 << 1) << "any non-zero flag counts";
}

// TearDown frees the model while the archive is still open, since f is destroyed later, with the
// fixture object. The model starts zeroed because gtest runs TearDown even after a failed
// assertion in SetUp.
struct Mech3dStandard : ::testing::Test {
    std::unique_ptr<mech3d_archive> f;
    mech3d_repr r{};
    void SetUp() override
    {
        kit_prj_archive a;
        kit_unit_add_standard(a, "KUNIT", "ka");
        f = std::make_unique<mech3d_archive>(a);
        ASSERT_EQ(mech3d_load(f->archive, "KUNIT", 0, &r), 0) << "the standard unit loads";
    }
    void TearDown() override { mech3d_free(&r); }
    // Turns an object number into its index in the part list, because the functions under test
    // take indices. It gives -1 if no part has that object.
    int index_of(int object) const
    {
        for (int i = 0; i < r.part_count; i++) {
            if (r.parts[i].object == object) {
                return i;
            }
        }
        return -1;
    }
};

// The answer is the location found in the mask on the way from the part up through its parents, or
// 0 if there is none. The arm shows both steps: mask 1 << 5 matches its own location 5, while mask
// 1 << 3 matches only at its parent, the torso.
TEST_F(Mech3dStandard, FlyLocWalksUpTheSkeleton)
{
    struct Case {
        int object, mask, want;
        const char *what;
    } cases[] = {
        {2, 1 << 1, 1, "the head part goes with the head"},
        {3, 1 << 5, 5, "the right arm goes with its own location"},
        {3, 1 << 3, 3, "the right arm goes with the centre torso it hangs on"},
        {5, 1 << 3, 0, "the legs hang on the pelvis, not on the torso"},
        {0, 0x1EA, 0, "the pelvis has no location and no located ancestor"},
        {3, 0, 0, "mask 0 carries nothing away"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mech3d_fly_loc(&r, index_of(c.object), c.mask), c.want) << c.what;
    }
    // The list runs from 0 to part_count - 1, so part_count is the first index outside it.
    EXPECT_EQ(mech3d_fly_loc(&r, r.part_count, 0x1EA), 0) << "a part index past the list";
    EXPECT_EQ(mech3d_fly_loc(&r, -1, 0x1EA), 0) << "a negative part index";
}

TEST_F(Mech3dStandard, HitWeightsAndHeadPoint)
{
    float w[8];
    mech3d_hit_weights(&r, w);
    // The zeros stand at indices 1 and 3, so locations 2 and 4 have no box in the standard unit
    // and get no weight.
    const float want[8] = {10000, 0, 10000, 0, 10000, 10000, 10000, 10000};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(w[i], want[i]) << "weight of location " << i + 1 << ": 100 x 100 per located box";
    }
    float p[3];
    // This call has to come before mech3d_pose. After posing, the eye answers instead and the
    // fallback is no longer reached.
    ASSERT_EQ(mech3d_head_point(&r, p), 0) << "an unposed unit falls back to its head parts";
    EXPECT_EQ(p[0], 0.0f) << "head box centre x";
    EXPECT_EQ(p[1], 1000.0f) << "head box centre y";
    EXPECT_EQ(p[2], 50.0f) << "head box centre z";
    // The origin moves along x alone, so the 300 in the result shows that the eye is given in
    // world coordinates. The eye lies 50 above and 30 ahead of the head box centre read before.
    r.origin[0] = 300;
    mech3d_pose(&r, nullptr, 0);
    ASSERT_EQ(mech3d_head_point(&r, p), 0) << "a posed unit has its eye";
    EXPECT_EQ(p[0], 300.0f) << "eye x";
    EXPECT_EQ(p[1], 1050.0f) << "eye y";
    EXPECT_EQ(p[2], 80.0f) << "eye z";

    // Both sources of the point must go before the call can fail: clearing the locations leaves no
    // head part, and clearing eye_valid below takes away the posed eye.
    for (int i = 0; i < r.part_count; i++) {
        r.parts[i].location = 0;
    }
    r.eye_valid = 0;
    EXPECT_EQ(mech3d_head_point(&r, p), -1) << "no eye and no head geometry";
}

// The parts mech3d_hull_near keeps for a whole chord are all that any 100-cm
// piece of it, or the chord itself, can meet, and those the reach gives a
// piece all that piece can meet: each gives the same answer, bit for bit, with
// the others left out, for a unit posed far from the origin (large coordinates).
TEST_F(Mech3dStandard, HullNearKeepsEveryPartAPieceCanMeet)
{
    // At these sizes neighbouring floats lie 0.125 apart in x and 0.0625 in z, so the choice of
    // near parts has to allow for rounding. Heading, twist and tilt together keep the parts from
    // lining up with the axes.
    r.origin[0] = 1234567;
    r.origin[1] = 3000;
    r.origin[2] = -765432;
    r.heading = 37.0f;
    r.twist = 12.0f;
    r.tilt = 4.0f;
    mech3d_pose(&r, nullptr, 0);
    // A small generator with a fixed seed makes each run test the same rays. next(range) gives a
    // whole number from -range to range; next(150), for example, takes the remainder by 301 and
    // subtracts 150. Calls inside braces run from left to right, so the order of the numbers is
    // fixed too.
    uint32_t x = 7;
    auto next = [&](int range) {
        x = x * 1103515245u + 12345u;
        return static_cast<float>(static_cast<int>((x >> 8) % static_cast<uint32_t>(2 * range + 1)) - range);
    };
    int pieces = 0, hits = 0, none = 0, some = 0, narrowed = 0, whole_hits = 0, noted = 0;
    for (int n = 0; n < 1500; n++) {
        const float o[3] = {r.origin[0] + next(5000), r.origin[1] + 500.0f + next(600), r.origin[2] + next(5000)};
        float aim[3] = {r.origin[0] + next(400), r.origin[1] + 500.0f + next(500), r.origin[2] + next(400)};
        mech3d_part *pt = &r.parts[n % r.part_count];
        // The sphere has to be worked out before its centre and radius are read below.
        mech3d_part_sphere(pt);
        if (n % 2 == 0 && pt->location_set && pt->has_matrix) {
            // Every other ray grazes one part's sphere: aimed beside its centre by 0.85 to 1.15 radii.
            const float *m = pt->matrix, *lc = pt->sphere_center;
            float c[3], e[3];
            for (int i = 0; i < 3; i++) {
                // The sphere centre is held in the part's own frame. The row-major matrix turns it
                // and pos moves it into the world.
                c[i] = pt->pos[i] + m[3 * i] * lc[0] + m[3 * i + 1] * lc[1] + m[3 * i + 2] * lc[2];
            }
            // In plan, e is at right angles to the line from the start to the centre: with dx and
            // dz as that line, (dz, -dx) gives dx * dz - dz * dx = 0. The random y part tilts the
            // offset, so rays pass above and below the sphere as well as beside it.
            e[0] = c[2] - o[2];
            e[1] = next(100) / 100.0f * (c[0] - o[0]);
            e[2] = o[0] - c[0];
            const float el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            // Dividing by the length of e makes the offset a share of the radius. A draw of -150
            // gives 0.85 radii and one of 150 gives 1.15, so the rays fall on both sides of the
            // edge, where a wrongly dropped part would show.
            const float k = pt->sphere_radius * (1.0f + next(150) / 1000.0f) / el;
            for (int i = 0; i < 3; i++) {
                aim[i] = c[i] + e[i] * k;
            }
        }
        float d[3] = {aim[0] - o[0], aim[1] - o[1], aim[2] - o[2]};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float &v : d) {
            v /= len;
        }
        // Every fifth ray treats locations 3 and 6 as blown off, so the near test and the hit test
        // must agree on masked parts too.
        const int mask = n % 5 == 0 ? (1 << 3) | (1 << 6) : 0;
        // The chord runs from 1500 before the aim point to 1500 past it, but not from behind the
        // start. With len 4000 it covers 2500 to 5500; with len 1000 it begins at 0.
        const float first = std::max(0.0f, len - 1500.0f), last = len + 1500.0f;
        const float a[3] = {o[0] + d[0] * first, o[1] + d[1] * first, o[2] + d[2] * first};
        // The end lies 100 further on because the last piece may start just short of last and
        // still runs its full 100.
        const float b[3] = {o[0] + d[0] * (last + 100.0f), o[1] + d[1] * (last + 100.0f),
                            o[2] + d[2] * (last + 100.0f)};
        // Bit p of the result stands for part p, so a set of parts fits one 64-bit value.
        const uint64_t keep = mech3d_hull_near(&r, a, b, mask);
        mech3d_hull_reach reach;
        // The reach is given the same distances along the ray as the chord, and the length of a
        // piece, so that it can later be asked with t alone.
        ASSERT_EQ(mech3d_hull_near_reach(&r, a, b, mask, first, last + 100.0f, 100.0f, &reach), keep)
            << "ray " << n << ": the reach keeps the parts mech3d_hull_near keeps";
        {
            // Without the note of the pose (a model never posed has none) each part is tested: the same parts.
            const uint64_t serial = r.pose_serial;
            // Read before the fields are cleared below. It counts the chords that kept no part
            // while a note for this very pose was in place.
            noted += keep == 0 && r.near_serial == serial && r.near_rigid;
            // With both serials at 0 the model looks as if it had never been posed, so the next
            // two calls cannot lean on the note.
            r.pose_serial = 0;
            r.near_serial = 0;
            mech3d_hull_reach each;
            ASSERT_EQ(mech3d_hull_near(&r, a, b, mask), keep) << "ray " << n << ": the note keeps what each part's test keeps";
            ASSERT_EQ(mech3d_hull_near_reach(&r, a, b, mask, first, last + 100.0f, 100.0f, &each), keep) << "ray " << n;
            for (int p = 0; p < r.part_count; p++) {
                // The limits are compared only for kept parts. memcmp asks for the same bits,
                // which is stricter than ==, where 0 and -0 would pass as equal.
                if ((keep >> p) & 1u) {
                    ASSERT_EQ(memcmp(&each.lo[p], &reach.lo[p], sizeof each.lo[p]), 0) << "ray " << n << " part " << p;
                    ASSERT_EQ(memcmp(&each.hi[p], &reach.hi[p], sizeof each.hi[p]), 0) << "ray " << n << " part " << p;
                }
            }
            // The serial is put back so that the next ray again meets a model that counts as
            // posed.
            r.pose_serial = serial;
        }
        {
            // The whole chord as one segment, as shots test it.
            const float move[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            // The end is rebuilt from the move because b - a is rounded, and a + move need not
            // give b back bit for bit. The near test thus gets the end of the segment that the hit
            // test is given.
            const float end[3] = {a[0] + move[0], a[1] + move[1], a[2] + move[2]};
            // Both sides start from the same values. On a miss the outputs stay untouched, so the
            // comparisons below hold without a check for a hit.
            float f1 = -1, f2 = -1;
            int g1 = -1, g2 = -1;
            const int all = mech3d_hull_hit(&r, a, move, mask, &f1, &g1);
            ASSERT_EQ(mech3d_hull_hit_some(&r, a, move, mask, mech3d_hull_near(&r, a, end, mask), &f2, &g2), all)
                << "ray " << n << ": the parts near the whole chord decide it as all parts do";
            ASSERT_EQ(memcmp(&f1, &f2, sizeof f1), 0) << "ray " << n << ": the whole chord's fraction " << f1;
            ASSERT_EQ(g2, g1) << "ray " << n << ": the whole chord's location";
            whole_hits += all;
        }
        none += keep == 0;
        // The full set is the lowest part_count bits, 127 for seven parts. A chord counts here if
        // it keeps at least one part and drops at least one.
        some += keep != 0 && keep != (1ull << r.part_count) - 1;
        const float step[3] = {d[0] * 100.0f, d[1] * 100.0f, d[2] * 100.0f};
        for (float t = first; t < last; t += 100.0f) {
            const float p[3] = {o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t};
            float f1 = -1, f2 = -1;
            int g1 = -1, g2 = -1;
            // The same piece is tested three ways: against all parts, against those kept for the
            // chord, and against those the reach names for distance t. The first answer is the
            // measure for the other two.
            const int all = mech3d_hull_hit(&r, p, step, mask, &f1, &g1);
            const int kept = mech3d_hull_hit_some(&r, p, step, mask, keep, &f2, &g2);
            const uint64_t here = mech3d_hull_reach_at(&reach, t);
            float f3 = -1;
            int g3 = -1;
            const int reached = mech3d_hull_hit_some(&r, p, step, mask, here, &f3, &g3);
            ASSERT_EQ(kept, all) << "ray " << n << " at " << t << ": the kept parts decide as all parts do";
            ASSERT_EQ(reached, all) << "ray " << n << " at " << t << ": the parts reaching the piece decide alike";
            // A bit in here that is missing from keep would mean the reach named a part the chord
            // had already ruled out.
            ASSERT_EQ(here & ~keep, 0u) << "ray " << n << ": a piece reaches only kept parts";
            if (all) {
                ASSERT_EQ(memcmp(&f1, &f2, sizeof f1), 0) << "ray " << n << ": the same fraction " << f1;
                ASSERT_EQ(g2, g1) << "ray " << n << ": the same location";
                ASSERT_EQ(memcmp(&f1, &f3, sizeof f1), 0) << "ray " << n << ": the reach gives the fraction " << f1;
                ASSERT_EQ(g3, g1) << "ray " << n << ": the reach gives the location";
                hits++;
            }
            narrowed += here != keep;
            pieces++;
        }
    }
    // These lower limits keep the test from passing on nothing. If the rays all missed, or the
    // near test kept every part, the comparisons above would hold without showing anything.
    EXPECT_GT(hits, 400) << "enough pieces meet the unit to compare (of " << pieces << "; " << none << " chords keep no part, " << some << " some)";
    EXPECT_GT(none, 200) << "chords that pass the unit by keep no part";
    EXPECT_GT(noted, 100) << "the note of the pose is made for them, every part keeping distances";
    EXPECT_GT(some, 300) << "chords through the unit keep only some parts";
    EXPECT_GT(narrowed, pieces / 2) << "most pieces test fewer parts than their chord keeps";
    EXPECT_GT(whole_hits, 300) << "enough whole chords meet the unit";
    EXPECT_EQ(mech3d_hull_near(nullptr, nullptr, nullptr, 0), ~0ull) << "no model: every part is kept";
}

// One located body box (half 100) at the origin and an unlocated fin ahead of it.
struct Mech3dHull : ::testing::Test {
    std::unique_ptr<mech3d_archive> f;
    mech3d_repr r{};
    void SetUp() override
    {
        kit_prj_archive a;
        kit_unit u;
        u.name = "KHULL";
        // An entry gives the object, its parent (-1 for none), its place, the mesh name and half
        // the box size. The fin hangs on the body 1000 along z and is missing from the location
        // list, which assigns location 3 to object 0.
        u.levels = {{{0, -1, 0, 0, 0, "KBODY", 100}, {1, 0, 0, 0, 1000, "KFIN", 100}}};
        u.locations = {{0, 3}};
        kit_unit_add(a, u);
        f = std::make_unique<mech3d_archive>(a);
        ASSERT_EQ(mech3d_load(f->archive, "KHULL", 0, &r), 0) << "the hull model loads";
        // The rays are tested in world coordinates, so the parts must be placed before a test body
        // runs.
        mech3d_pose(&r, nullptr, 0);
    }
    void TearDown() override { mech3d_free(&r); }
};

TEST_F(Mech3dHull, RaysAgainstTheBodySphere)
{
    // Half the diagonal of a box with half side 100: the root of 3 * 100 * 100, about 173.2.
    const float radius = std::sqrt(30000.0f);
    // The direction is the whole segment, not a unit vector, and the fraction is a share of its
    // length. Head-on, the closest approach is 1000 along, less 173.2, over 2000: about 0.413.
    // From (150, 0, -100) the start is 180.3 from the centre, so outside, but the closest approach
    // is just 100 ahead, less than the radius, and the fraction is 1. A segment of exactly 256 -
    // radius stops where it would enter, and that is a miss.
    struct Case {
        float o[3], d[3];
        int hit;
        float fraction;
        const char *what;
    } cases[] = {
        {{0, 0, -1000},
         {0, 0, 2000},
         1,
         (1000.0f - radius) / 2000.0f,
         "head-on: closest approach minus radius"},
        {{0, 0, 0}, {0, 0, 50}, 1, 10.0f / 50.0f, "a start inside the sphere counts as distance 10"},
        {{0, 0, 0}, {0, 0, 5}, 1, 1.0f, "inside, with a segment of 10 or less: fraction 1"},
        {{150, 0, -100}, {0, 0, 1000}, 1, 1.0f, "closest approach within the radius of the start"},
        {{0, 0, -1000}, {0, 0, 500}, 0, 0, "a segment that ends before the sphere"},
        {{0, 0, -256}, {0, 0, 256.0f - radius}, 0, 0, "a segment that ends exactly where it enters"},
        {{0, 0, 1000}, {0, 0, 2000}, 0, 0, "a sphere behind the start"},
        {{500, 0, 1000}, {-1000, 0, 0}, 0, 0, "through the fin, which has no OBJL location"},
        {{0, 0, 0}, {0, 0, 0}, 0, 0, "a zero-length direction"},
    };
    for (const Case &c : cases) {
        // Neither -7 is a possible answer, so an output that was not written can be told from one
        // that was.
        float fraction = -7;
        int location = -7;
        int hit = mech3d_hull_hit(&r, c.o, c.d, 0, &fraction, &location);
        EXPECT_EQ(hit, c.hit) << c.what;
        if (c.hit) {
            EXPECT_FLOAT_EQ(fraction, c.fraction) << c.what;
            EXPECT_EQ(location, 3) << c.what << ": the body's location";
        } else {
            EXPECT_EQ(fraction, -7) << c.what << ": no hit leaves the outputs alone";
        }
    }
    EXPECT_EQ(r.parts[0].sphere_done, 1) << "the body's sphere is cached";
    EXPECT_FLOAT_EQ(r.parts[0].sphere_radius, radius) << "radius to the box corners";
}

// The mask holds one bit per location, so 1 << 3 takes out the body with location 3. The hidden
// flag does the same for a single part.
TEST_F(Mech3dHull, MaskHiddenAndTurnedParts)
{
    const float o[3] = {0, 0, -1000}, d[3] = {0, 0, 2000};
    float fraction;
    int location;
    EXPECT_EQ(mech3d_hull_hit(&r, o, d, 1 << 3, &fraction, &location), 0) << "a blown-off body is not hit";
    r.parts[0].hidden = 1;
    EXPECT_EQ(mech3d_hull_hit(&r, o, d, 0, &fraction, &location), 0) << "a hidden body is not hit";
    r.parts[0].hidden = 0;

    // Turned by heading 90 the fin lies at +x; giving it a location makes it a target.
    r.heading = 90.0f;
    // Posing again is what carries the new heading into the parts: the fin moves from (0, 0, 1000)
    // to (1000, 0, 0). The ray at x = 1000 then passes the body at a distance of 1000, so a hit
    // can come only from the fin.
    mech3d_pose(&r, nullptr, 0);
    r.parts[1].location_set = 1;
    r.parts[1].location = 6;
    const float o2[3] = {1000, 0, -1000}, d2[3] = {0, 0, 2000};
    ASSERT_EQ(mech3d_hull_hit(&r, o2, d2, 0, &fraction, &location), 1) << "the turned fin is hit";
    EXPECT_EQ(location, 6) << "the fin's location";
    EXPECT_NEAR(fraction, (1000.0f - std::sqrt(30000.0f)) / 2000.0f, 1e-5) << "same geometry as head-on";
}

// The offset from the part is (0, 7, 50). Turning it back by 90 degrees gives (-50, 7, 0), and
// both ways of storing the rotation must arrive there.
TEST(Mech3dToLocal, YawAndMatrixAgree)
{
    mech3d_part p{};
    p.pos[0] = 100;
    p.yaw = 90.0f;
    const float pt[3] = {100, 7, 50};
    float a[3];
    mech3d_to_local(&p, pt, a);
    EXPECT_NEAR(a[0], -50.0f, 1e-4) << "Ry(-90) turns +z into -x";
    EXPECT_EQ(a[1], 7.0f) << "y is kept";
    EXPECT_NEAR(a[2], 0.0f, 1e-4) << "z";
    const float c = std::cos(90.0f * 3.1415927f / 180.0f), s = std::sin(90.0f * 3.1415927f / 180.0f);
    // This is the turn by +90 from the part to the world, row by row. Going to the local frame
    // uses its transpose, so the local x is -s * 50 = -50.
    const float m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int i = 0; i < 9; i++) {
        p.matrix[i] = m[i];
    }
    // The flag selects the matrix over the yaw, so it is set only after the yaw result has been
    // taken and the matrix filled.
    p.has_matrix = 1;
    float b[3];
    mech3d_to_local(&p, pt, b);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(b[i], a[i], 1e-4) << "the transposed matrix gives the same frame, component " << i;
    }
}

kit_wtb_vertex vtx(int32_t x, int32_t y, int32_t z)
{
    kit_wtb_vertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

kit_wtb_face face(std::vector<uint16_t> index)
{
    kit_wtb_face f;
    f.index = std::move(index);
    return f;
}

TEST(Mech3dNormals, FacesAndSharedVertices)
{
    kit_wtb_object o;
    o.name = "KNORM";
    o.vertices = {vtx(0, 0, 0),   vtx(100, 0, 0),   vtx(0, 0, 100),
                  vtx(0, 100, 0), vtx(100, 0, 100), vtx(5, 5, 5)};
    // The last two faces have no area or too few corners and must get the fixed normal (1, 0, 0).
    // They use vertex 5 alone, so that normal does not mix into the vertices checked below.
    o.faces = {face({0, 1, 2}), face({0, 3, 1}), face({0, 1, 4, 2}), face({5, 5, 5, 5}), face({5, 5})};
    std::vector<uint8_t> bytes = kit_wtb({o}, KIT_WTB_DOS);
    wtb_model m{};
    ASSERT_EQ(wtb_parse(bytes.data(), bytes.size(), &m), 0) << "the kit model parses";
    mech3d_qv_normals(&m);
    const wtb_object &w = m.objects[0];
    struct {
        int face;
        float n[3];
        const char *what;
    } faces[] = {
        {0, {0, 1, 0}, "triangle in the x-z plane"},       {1, {0, 0, 1}, "triangle in the x-y plane"},
        {2, {0, 1, 0}, "quad through its longest edge"},   {3, {1, 0, 0}, "a quad whose vertices coincide"},
        {4, {1, 0, 0}, "a face of fewer than 3 vertices"},
    };
    for (const auto &f : faces) {
        for (int a = 0; a < 3; a++) {
            EXPECT_FLOAT_EQ(w.faces[f.face].normal[a], f.n[a]) << f.what << ", component " << a;
        }
    }
    // Vertex 3 only touches face 1; vertex 2 gets face 2 then face 0, both (0, 1, 0):
    // (0, 2, 0) scaled by its fast length 2 gives (0, 1, 0).
    EXPECT_FLOAT_EQ(w.vertices[3].normal[2], 1.0f) << "vertex of one face";
    EXPECT_FLOAT_EQ(w.vertices[2].normal[1], 1.0f) << "two equal normals stay unit";
    // Vertex 1: face 2 (0,1,0) -> face 1 adds (0,0,1) -> (0,1,1)/1.25 = (0,0.8,0.8)
    // -> face 0 adds (0,1,0) -> (0,1.8,0.8), fast length 1.8 + 0.2 = 2.0.
    EXPECT_FLOAT_EQ(w.vertices[1].normal[1], 0.9f) << "accumulated normal, y";
    // The fast length is not the true one. For (0, 1.8, 0.8) the true length is about 1.97 and
    // would give y = 0.914, while the fast length 2.0 gives 0.9 and 0.4. An exact square root
    // would therefore fail here.
    EXPECT_FLOAT_EQ(w.vertices[1].normal[2], 0.4f) << "accumulated normal, z";
    wtb_free(&m);
}

TEST_F(Mech3dStandard, QuorvaneLoadMarksPartsAndSmoothsNormals)
{
    mech3d_repr q;
    EXPECT_EQ(mech3d_qv_load(nullptr, "KUNIT", 0, &q), -1) << "no archive";
    ASSERT_EQ(mech3d_qv_load(f->archive, "KUNIT", 0, &q), 0) << "the unit loads for the quorvane look";
    ASSERT_EQ(q.part_count, 7) << "same parts as the plain load";
    for (int i = 0; i < q.part_count; i++) {
        EXPECT_EQ(q.parts[i].qv_ready, 1) << "part " << i << " is marked";
    }
    const wtb_vertex &v = q.parts[0].model.objects[0].vertices[0];
    // The sum of absolute values is zero only if all three components are, so this asks for some
    // normal without asking for unit length.
    float len = std::fabs(v.normal[0]) + std::fabs(v.normal[1]) + std::fabs(v.normal[2]);
    EXPECT_GT(len, 0.0f) << "DOS-layout vertices get normals";
    mech3d_free(&q);
}

} // namespace
