// Tests of the DOS emulation's arithmetic: tables, sine and arctangent, camera
// rows and set-up, projections, the partition sort, cockpit ranks, the table texture.
#include "glr.h"

#include "kit_fs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Angles in these tests are built by integer multiplication with this constant, so whole degrees
// are exact; 450 * DEG is 29491200 and fits easily in 32 bits.
const int32_t DEG = 65536; // one degree in 16.16

TEST(DosTables, MatchTheirFormulasInDoublePrecision)
{
    // There are 257 entries because both ends are stored: index 0 and index 256, one quarter turn
    // for the sine and slope 1 for the arctangent. Interpolation in the last interval therefore
    // has an upper neighbour.
    for (int i = 0; i < 257; i++) {
        // The cast truncates towards zero and the comparison is exact, so the constant's digits
        // matter. 3.14159265 is slightly below pi, which puts the last arctangent just above 45
        // degrees; truncation then gives exactly 2949120 and not one less.
        EXPECT_EQ(DOS_SIN[i], static_cast<int32_t>(std::sin(i * 3.14159265 / 512) * 536870912.0))
            << "DOS_SIN[" << i << "]";
        EXPECT_EQ(DOS_ATAN[i], static_cast<int32_t>(std::atan(i / 256.0) * 180 / 3.14159265 * 65536))
            << "DOS_ATAN[" << i << "]";
    }
    EXPECT_EQ(DOS_SIN[256], 536870912) << "the last sine entry is exactly 2^29";
    EXPECT_EQ(DOS_ATAN[256], 2949120) << "the last arctangent entry is 45 degrees";
    EXPECT_EQ(DOS_SIDE_T1[0], 1 << 29) << "side table 1 starts at 2^29";
    EXPECT_EQ(DOS_SIDE_T2[0], 0) << "side table 2 starts at 0";
    // Entry i of the two tables is the cosine and sine of the angle whose slope is i/16, scaled by
    // 2^29. A slope of 12/16, for instance, gives the pair 0.8 and 0.6. Entry 0 was compared with
    // its plain values above.
    for (int i = 1; i < DOS_SIDE_STEPS; i++) {
        EXPECT_EQ(DOS_SIDE_T1[i], static_cast<int32_t>(536870912.0 * std::cos(std::atan(i / 16.0))))
            << "side table 1 entry " << i;
        EXPECT_EQ(DOS_SIDE_T2[i], static_cast<int32_t>(536870912.0 * std::sin(std::atan(i / 16.0))))
            << "side table 2 entry " << i;
    }
}

TEST(DosSine, QuadrantsAndPeriod)
{
    // Multiples of 90 degrees land on the first or last table entry, where nothing is
    // interpolated, so these can be compared for equality. The last two rows need the angle
    // wrapped into the circle: -90 acts as 270 and 450 as 90.
    struct {
        int32_t angle;
        int32_t sine;
    } exact[] = {
        {0, 0},
        {90 * DEG, 1 << 29},
        {180 * DEG, 0},
        {270 * DEG, -(1 << 29)},
        {-90 * DEG, -(1 << 29)},
        {450 * DEG, 1 << 29},
    };
    for (auto &c : exact) {
        EXPECT_EQ(glr_dos_sin(c.angle), c.sine) << "sine of " << c.angle / DEG << " degrees";
    }
    EXPECT_EQ(glr_dos_cos(0), 1 << 29) << "cosine of 0";
    EXPECT_EQ(glr_dos_cos(90 * DEG), 0) << "cosine of 90 degrees";
    EXPECT_EQ(glr_dos_cos(180 * DEG), -(1 << 29)) << "cosine of 180 degrees";
    // Between table entries the value is interpolated: within a few parts in
    // a million of the true sine.
    for (double deg : {1.0, 30.0, 44.5, 137.25, 200.0, 333.3}) {
        int32_t a = static_cast<int32_t>(deg * DEG);
        double want = std::sin(deg * 3.14159265358979 / 180) * 536870912.0;
        // Linear interpolation over steps of pi/512 radians is off by at most (pi/512)^2 / 8,
        // about 4.7e-6 of full scale. The bound of 2e-5 leaves room for that and for the angle's
        // truncation to 16.16.
        EXPECT_NEAR(glr_dos_sin(a), want, 2e-5 * 536870912.0) << "sine of " << deg << " degrees";
        // The step angle is not a whole 16.16 fraction, so a turn or a sign
        // may move the interpolation by one fraction unit (about 50 in 3.29).
        EXPECT_NEAR(glr_dos_sin(a + 360 * DEG), glr_dos_sin(a), 64) << "the circle repeats at " << deg;
        EXPECT_NEAR(glr_dos_sin(-a), -glr_dos_sin(a), 64) << "the sine is odd at " << deg;
    }
}

TEST(DosAtan2, TableRuleCases)
{
    // The arguments are in the order of std::atan2, y before x, and the result is in 16.16 degrees
    // from -180 to 180. Ratios of 0 and 1 hit the ends of the table, hence exact results. For (0,
    // 0) the result is 45 degrees, where std::atan2 gives 0.
    struct {
        int32_t a, b;
        int32_t want;
    } cases[] = {
        {0, 0, 45 * DEG}, // both 0 counts as x = y
        {5, 5, 45 * DEG},
        {0, -1, 180 * DEG},
        {1, 0, 90 * DEG},
        {0, 1, 0},
        {-1, 0, -90 * DEG},
        {-5, -5, -135 * DEG},
        {7, -7, 135 * DEG},
    };
    for (auto &c : cases) {
        EXPECT_EQ(glr_dos_atan2(c.a, c.b), c.want) << "atan2(" << c.a << ", " << c.b << ")";
    }
    // Ratios between the table entries, in every octant.
    for (auto [a, b] : {std::pair{1, 2}, {2, 1}, {-3, 10}, {10, -3}, {-1000, -777}, {INT32_MIN, 1}}) {
        double want = std::atan2(static_cast<double>(a), static_cast<double>(b)) * 180 / 3.14159265358979 * DEG;
        // 40 units are about 0.0006 degrees. INT32_MIN is among the inputs because its magnitude
        // does not fit in int32_t, so a plain 32-bit negation would fail there; the expected angle
        // is almost -90 degrees.
        EXPECT_NEAR(glr_dos_atan2(a, b), want, 40) << "atan2(" << a << ", " << b << ")";
    }
}

// The special cases of the camera rows are what the general formula gives,
// except that a heading alone keeps the up row's 1.0 exact, where the general
// formula has cos^2 + sin^2 of two interpolated values.
TEST(DosCamRows, SpecialCasesAgreeWithTheGeneralFormula)
{
    struct {
        float heading, pitch, roll;
    } cases[] = {{0, 0, 0}, {0, 0, 30}, {0, 0, -75}, {40, 0, 0}, {-120, 0, 0}, {0, 20, 0}, {0, -65, 0}};
    for (auto &c : cases) {
        int64_t special[9], general[9];
        dos_cam_rows(c.heading, c.pitch, c.roll, special);
        // The general function takes pitch first and with its sign reversed, then heading, then
        // roll, as 16.16 integers, while dos_cam_rows takes heading, pitch, roll as float degrees.
        // Swapping them here would compare different rotations.
        dos_cam_rows_general(static_cast<int32_t>(-c.pitch * DEG), static_cast<int32_t>(c.heading * DEG),
                             static_cast<int32_t>(c.roll * DEG), general);
        bool heading_only = c.pitch == 0 && c.roll == 0;
        for (int k = 0; k < 9; k++) {
            // A tolerance of 0 makes this an exact comparison. Only entry 4, the y of the up row,
            // gets slack, and only when pitch and roll are both 0; that slack is about 5369 units
            // of 2^29.
            EXPECT_NEAR(special[k], general[k], heading_only && k == 4 ? 1e-5 * (1 << 29) : 0)
                << "entry " << k << " for heading " << c.heading << ", pitch " << c.pitch << ", roll " << c.roll;
        }
    }
    int64_t id[9];
    dos_cam_rows(0, 0, 0, id);
    const int64_t one = 1 << 29;
    const int64_t want[9] = {one, 0, 0, 0, one, 0, 0, 0, one};
    for (int k = 0; k < 9; k++) {
        EXPECT_EQ(id[k], want[k]) << "identity entry " << k;
    }
    int64_t h90[9];
    // The nine entries are three rows of three, right, up and forward, with 2^29 as 1.0. At
    // heading 90 the sine and cosine are exact, so equality can be demanded, and the signs fix the
    // direction of turn.
    dos_cam_rows(90, 0, 0, h90);
    EXPECT_EQ(h90[6], one) << "heading 90 looks along +x";
    EXPECT_EQ(h90[0], 0) << "heading 90: right has no x";
    EXPECT_EQ(h90[2], -one) << "heading 90: right is -z";
}

TEST(DosCamRows, GeneralCaseIsTheTurnedFrame)
{
    // With none of the three angles 0, this input is outside the single-angle cases compared
    // above.
    const float h = 30, p = 10, r = 5;
    int64_t rows[9];
    dos_cam_rows(h, p, r, rows);
    const double k = 3.14159265358979 / 180;
    // Forward: (sin h cos p, sin p, cos h cos p).
    const double fwd[3] = {std::sin(h * k) * std::cos(p * k), std::sin(p * k), std::cos(h * k) * std::cos(p * k)};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(rows[6 + i] / 536870912.0, fwd[i], 1e-5) << "forward row entry " << i;
    }
    // The rows are orthonormal to within the table's accuracy.
    for (int a = 0; a < 3; a++) {
        // Each pair of rows is multiplied out: a row with itself must give 1 and with another row
        // 0. The forward check above does not depend on roll, so this is what constrains the right
        // and up rows here.
        for (int b = 0; b < 3; b++) {
            double dot = 0;
            for (int i = 0; i < 3; i++) {
                dot += (rows[3 * a + i] / 536870912.0) * (rows[3 * b + i] / 536870912.0);
            }
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-4) << "rows " << a << " and " << b;
        }
    }
}

// A 320 x 200 first-person view with a horizontal scale of 1.
glr_dos_view_in standard_view()
{
    // Zeroing the struct leaves the eye at the origin, the angles at 0 and far_cull at 0, which
    // means no far limit. Tests change only the fields they are about.
    glr_dos_view_in in = {};
    in.first_person = 1;
    in.proj_x = 1.0f;
    in.width = 320;
    in.height = 200;
    return in;
}

TEST(DosCamera, ProjectionFactorsShiftsAndDistances)
{
    glr_dos_view_in in = standard_view();
    in.far_cull = 5000;
    in.eye[0] = 10.4f;
    // The tie below zero tells the rounding rules apart: floor(-2.5 + 0.5) is -2, whereas rounding
    // halves away from zero would give -3.
    in.eye[1] = -2.5f;
    in.eye[2] = -7.6f; // z negated: DOS z is floor(0.5 + 7.6)
    glr_dos_list c;
    dos_camera(&in, &c);
    // d = 65536, half width 160: 0xa00000 has its top bit at 23.
    EXPECT_EQ(c.factor, 65536 * 160) << "projection factor d x half width";
    // The shift completes the scale of the x row. The row multiplies by 40960 / 65536 = 0.625, and
    // 0.625 x 2^10 = 640, which is the half width 160 in quarter pixels.
    EXPECT_EQ(c.shift_x, 10u) << "x shift";
    EXPECT_EQ(c.shift_y, 10u) << "y shift";
    EXPECT_EQ(c.rx[0], 335544320) << "x row: 2^29 x (0xa00000 >> 8) >> 16";
    // The y factor uses 65535 where x uses 65536. After the shift by 8 this leaves 40959 against
    // 40960, so the two rows differ slightly even though the shifts are equal.
    EXPECT_EQ(c.ry[1], 335536128) << "y row: 2^29 x ((65535 x 160) >> 8) >> 16";
    EXPECT_EQ(c.rz[2], 1 << 29) << "the z row is not scaled";
    // In numbers, 160 x 65536 >> 17 is 80, and 80 x 4 + 4 is 324 quarter units, or 81 world units.
    // The near distance thus follows from the projection and not from an input of its own.
    EXPECT_EQ(c.near_q, 324) << "near: ((160 x 65536) >> 17) x 4 + 4";
    EXPECT_EQ(c.near_w, 81) << "near in world units";
    EXPECT_EQ(c.far_w, 5000) << "far in world units";
    EXPECT_EQ(c.far_q, 20000) << "far in quarter units";
    EXPECT_EQ(c.vis, 5000) << "visibility radius";
    EXPECT_EQ(c.kx, 65536) << "x side factor";
    EXPECT_EQ(c.ky, 65535 * 160 / 100) << "y side factor";
    EXPECT_EQ(c.mx, 92681) << "x side divisor, about sqrt(2) in 16.16";
    EXPECT_EQ(c.eye[0], 10) << "eye x";
    EXPECT_EQ(c.eye[1], -2) << "eye y: floor(-2.5 + 0.5)";
    EXPECT_EQ(c.eye[2], 8) << "eye z";
    EXPECT_EQ(c.pool_top, 131024) << "pool top";
    EXPECT_EQ(c.cx, 160) << "centre x";
    EXPECT_EQ(c.cy, 100) << "centre y";

    // Zero, negative and NaN distances mean no limit, stored as the largest int32_t. So does 2^29,
    // since four times it is 2^31 and no longer fits. The row 1.75 shows that the fraction is
    // dropped before scaling: far_q is 4, not 7.
    struct {
        float g;
        int32_t far_w, far_q, vis;
    } fars[] = {
        {0, 0x7fffffff, 0x7fffffff, 0x7fffffff},
        {-5, 0x7fffffff, 0x7fffffff, 0x7fffffff},
        {536870912.0f, 0x7fffffff, 0x7fffffff, 0x7fffffff},
        {NAN, 0x7fffffff, 0x7fffffff, 0x7fffffff},
        {1.75f, 1, 4, 1},
    };
    for (auto &f : fars) {
        in.far_cull = f.g;
        dos_camera(&in, &c);
        EXPECT_EQ(c.far_w, f.far_w) << "far world units for " << f.g;
        EXPECT_EQ(c.far_q, f.far_q) << "far quarter units for " << f.g;
        EXPECT_EQ(c.vis, f.vis) << "visibility radius for " << f.g;
    }
    // The distance is clamped for the factors but not for the side planes.
    in.proj_x = 100.0f;
    dos_camera(&in, &c);
    EXPECT_EQ(c.factor, 0x100000LL * 160) << "d is clamped to 0x100000";
    // 100.0 in 16.16 is 6553600, above the clamp of 1048576 (16.0). The factor uses the clamped
    // value and the side planes the full one, so the two cannot be derived from each other at
    // large scales.
    EXPECT_EQ(c.kx, 6553600) << "the x side factor keeps d";
}

TEST(DosCamera, ViewMatrixRowsFlipZ)
{
    // A view looking down GL -z (the identity): DOS forward is +z.
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glr_dos_view_in in = standard_view();
    // With first_person at 0 the rows come from the matrix and not from the angles. The matrix is
    // column-major as in OpenGL, so the right row is read from elements 0, 4 and 8.
    in.first_person = 0;
    in.view = view;
    glr_dos_list c;
    dos_camera(&in, &c);
    EXPECT_EQ(c.uz[2], 1 << 29) << "forward is +z";
    EXPECT_EQ(c.ux[0], 1 << 29) << "right is +x";
    EXPECT_EQ(c.uy[1], 1 << 29) << "up is +y";
    // Turned to look along +x: GL right (0, 0, 1), up (0, 1, 0), back (-1, 0, 0).
    const float turned[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    in.view = turned;
    dos_camera(&in, &c);
    int64_t h90[9];
    dos_cam_rows(90, 0, 0, h90);
    // GL right (0, 0, 1) becomes (0, 0, -1) when z is flipped, and forward is the negated back
    // row, (1, 0, 0). These are the rows of heading 90, so matrix and angle input share one
    // convention.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(c.ux[i], h90[i]) << "right row entry " << i << " as the heading-90 rows";
        EXPECT_EQ(c.uz[i], h90[6 + i]) << "forward row entry " << i << " as the heading-90 rows";
    }
}

TEST(DosProject, KeptCameraMarks)
{
    // A zeroed camera stands for the state before any frame was kept. The outputs start at 7 so
    // that a write would show; dos_cam_view, in contrast, must overwrite its outputs with zeros.
    glr_dos_camera cam = {};
    int sx = 7, sy = 7, z = 7;
    const float ahead[3] = {100, 100, 1000};
    EXPECT_EQ(dos_cam_project(&cam, ahead, &sx, &sy, &z), -1) << "no DOS frame yet";
    EXPECT_EQ(sx, 7) << "nothing written before the first frame";
    int64_t factor = 1;
    int w = 1, h = 1;
    dos_cam_view(&cam, &factor, &w, &h);
    EXPECT_EQ(factor, 0) << "factor before the first frame";
    EXPECT_EQ(w, 0) << "width before the first frame";

    glr_dos_view_in in = standard_view();
    glr_dos_list c;
    dos_camera(&in, &c);
    // dos_cam_project and dos_cam_view read the kept camera, not the list. After a change to the
    // view, both dos_camera and dos_camera_keep must run again, as they do below for the odd
    // height.
    dos_camera_keep(&c, &cam);
    dos_cam_view(&cam, &factor, &w, &h);
    EXPECT_EQ(factor, 65536 * 160) << "kept factor";
    EXPECT_EQ(w, 320) << "kept width";
    EXPECT_EQ(h, 200) << "kept height";

    // x: 250 quarter units at z 4000 -> (250 << 10) / 4000 = 64 -> 16 pixels.
    EXPECT_EQ(dos_cam_project(&cam, ahead, &sx, &sy, &z), 1) << "a point ahead is on screen";
    EXPECT_EQ(sx, 176) << "screen x";
    EXPECT_EQ(sy, 83) << "screen y: for an even height the row above the list's 84";
    EXPECT_EQ(z, 4000) << "camera z in quarter units";
    // dl_project takes a point already in camera space with the row scale applied: 100 world units
    // are 400 quarter units, times 0.625 is 250, while z is only scaled by 4. Its row is 100 - 16
    // = 84.
    glr_dos_vrec v = {{250, 250, 4000}, 0, 0, 0};
    dl_project(&c, &v);
    EXPECT_EQ(v.sy, 84) << "the list's row for the same point";

    const float behind[3] = {0, 0, -50};
    // The z output is optional: a null pointer is accepted there.
    EXPECT_EQ(dos_cam_project(&cam, behind, &sx, &sy, nullptr), 0) << "a point behind is not on screen";
    const float aside[3] = {5000, 0, 1000};
    EXPECT_EQ(dos_cam_project(&cam, aside, &sx, &sy, &z), 0) << "a point right of the view is not on screen";
    // By the steps used for the first point, x 5000 becomes 12500, then 3200 quarter pixels, or
    // 800 pixels right of the centre. Callers must look at the return value, since the outputs are
    // written for points off screen too.
    EXPECT_GT(sx, 320) << "but its screen x is written";
    const float at_near[3] = {0, 0, 81};
    EXPECT_EQ(dos_cam_project(&cam, at_near, &sx, &sy, &z), 0) << "a point at the near distance is not beyond it";
    EXPECT_EQ(z, 324) << "its camera z";

    in.height = 201;
    dos_camera(&in, &c);
    dos_camera_keep(&c, &cam);
    dos_cam_project(&cam, ahead, &sx, &sy, &z);
    v = {{250, 250, 4000}, 0, 0, 0};
    dl_project(&c, &v);
    EXPECT_EQ(sy, v.sy) << "for an odd height the list's own row";
}

TEST(DosProject, OutcodesAndFarPoints)
{
    glr_dos_view_in in = standard_view();
    glr_dos_list c;
    dos_camera(&in, &c);
    // The outcode bits are 1 left, 2 right, 4 above and 8 below, and they add up in the corners.
    // The last row guards against overflow: INT32_MAX << 10 cut to 32 bits would be -1024, which
    // would land near the centre with outcode 0.
    struct {
        int32_t x, y, z;
        int outcode;
    } cases[] = {
        {0, 0, 4000, 0},        {-10000, 0, 4000, 1},     {10000, 0, 4000, 2}, {0, 10000, 4000, 4},
        {0, -10000, 4000, 8},   {-10000, 10000, 400, 5},  {INT32_MAX, INT32_MIN, 324, 10},
    };
    for (auto &t : cases) {
        glr_dos_vrec v = {{t.x, t.y, t.z}, 0, 0, 0};
        dl_project(&c, &v);
        EXPECT_EQ(v.outcode, t.outcode) << "outcode of (" << t.x << ", " << t.y << ", " << t.z << ")";
        // The sx field also holds the vertex cache marks, so a projected x equal to one of them
        // would be mistaken for an entry's state.
        EXPECT_NE(v.sx, DOS_VC_NEW) << "a screen x never takes a cache mark";
        EXPECT_NE(v.sx, DOS_VC_CAMERA) << "a screen x never takes a cache mark";
    }
}

// The scheme's order of equal keys, as worked out from its steps.
TEST(DosQsort, EqualKeysAndDescendingOrder)
{
    // The expected order lists original indices, largest key first. For {5, 5, 5} the scans stop
    // at once on equal keys: entries 1 and 2 swap, giving 0, 2, 1, then the pivot swaps with
    // position 1, giving 2, 0, 1. The sort is not stable, and these exact orders are what must be
    // preserved.
    struct {
        std::vector<int> keys;
        std::vector<int> order;
    } cases[] = {
        {{5, 5, 5}, {2, 0, 1}},
        {{3, 7, 3, 9, 3}, {3, 1, 4, 0, 2}},
        {{1, 1, 2, 2, 1, 1}, {3, 2, 4, 5, 0, 1}},
        {{4, 4, 4, 4}, {3, 2, 0, 1}},
        {{8}, {0}},
    };
    for (auto &c : cases) {
        std::vector<int> keys = c.keys;
        std::vector<int> order(keys.size());
        for (size_t i = 0; i < order.size(); i++) {
            order[i] = static_cast<int>(i);
        }
        // The last argument is the index of the last entry, inclusive. The keys are moved along
        // with the order, so a caller that still needs them must pass a copy, as here.
        dos_qsort(order.data(), keys.data(), 0, static_cast<int>(keys.size()) - 1);
        EXPECT_EQ(order, c.order) << "order of " << ::testing::PrintToString(c.keys);
    }
}

// The recursive form of the scheme, as the DOS renderer ran it.
void reference_qsort(int *order, int *keys, int lo, int hi)
{
    while (lo < hi) {
        // The first key is the pivot. j starts one past the end because it is decremented before
        // each read.
        int pivot = keys[lo], i = lo + 1, j = hi + 1;
        for (;;) {
            // This scan needs its bound, since the keys up to hi may all be larger than the pivot.
            // The scan for j needs none: it stops at lo at the latest, where the pivot itself
            // lies. Both stop on equal keys, which is what shuffles ties.
            while (i <= hi && keys[i] > pivot) {
                i++;
            }
            do {
                j--;
            } while (keys[j] < pivot);
            if (j <= i) {
                break;
            }
            std::swap(keys[i], keys[j]);
            std::swap(order[i], order[j]);
            i++;
        }
        // At this point j is the last position whose key is not below the pivot, so the swap puts
        // the pivot in its final place between the two parts.
        std::swap(keys[lo], keys[j]);
        std::swap(order[lo], order[j]);
        // Only the left part recurses; the right part is handled by the next turn of the loop. The
        // order in which the parts are sorted has no effect on the result, as they do not overlap.
        if (lo < j - 1) {
            reference_qsort(order, keys, lo, j - 1);
        }
        lo = j + 1;
    }
}

TEST(DosQsort, SameResultAsTheRecursiveSchemeOnLongLists)
{
    // The fixed seed makes the lists the same in each run. The unsigned arithmetic wraps by
    // definition, and next() returns bits 16 to 30, a value from 0 to 32767.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) & 0x7fff);
    };
    for (int round = 0; round < 40; round++) {
        int n = 1 + next() % 3000;
        int spread = 1 + next() % 50; // few distinct keys: many ties
        std::vector<int> keys(n), order(n);
        for (int i = 0; i < n; i++) {
            // For a descending sort, ascending keys make each partition split off just one entry,
            // so the recursion depth of the reference grows with the list length.
            keys[i] = round % 4 == 0 ? i : next() % spread; // ascending input is the deep case
            order[i] = i;
        }
        // The copies must be taken before dos_qsort, which reorders both arrays in place.
        std::vector<int> rkeys = keys, rorder = order;
        dos_qsort(order.data(), keys.data(), 0, n - 1);
        reference_qsort(rorder.data(), rkeys.data(), 0, n - 1);
        ASSERT_EQ(order, rorder) << "round " << round << ": the order of " << n << " entries";
        ASSERT_EQ(keys, rkeys) << "round " << round << ": the keys";
    }
}

TEST(DosPitRanks, HiddenClippedAndOrdered)
{
    glr_dos_view_in in = standard_view();
    glr_dos_list c;
    dos_camera(&in, &c);
    glr_dos_camera cam;
    dos_camera_keep(&c, &cam);
    glr_pit_pieces pieces = {};
    // Pieces are numbered by the order of these calls, and the ranks below are looked up by that
    // number. Coordinates are in world units, so a z of 20 is 80 quarter units.
    auto tri = [&](float x, float y, float z0, float z1, float z2) {
        glr_pit_piece &p = pieces.piece[pieces.count++];
        p.count = 3;
        const float pos[3][3] = {{x, y, z0}, {x + 2, y, z1}, {x, y + 2, z2}};
        memcpy(p.pos, pos, sizeof pos);
    };
    tri(0, 0, 20, 20, 20);    // 0: near, z 80 quarter units
    tri(0, 0, 7, 7, 7);       // 1: all below z 32 (8 world units): hidden
    tri(0, 0, 50, 50, 50);    // 2: farther
    tri(0, 0, 3, 60, 60);     // 3: crosses z 32: clipped, kept, key 240
    tri(500, 0, 20, 20, 20);  // 4: right of the view: every outcode has bit 2
    tri(0, 0, 100, 100, 100); // 5: farthest
    int ranks[GLR_PIT_MAX];
    // ranks is indexed by piece and holds its place in the far-to-near order; it is not a list of
    // pieces. The visible keys are 400, 240, 200 and 80 for pieces 5, 3, 2 and 0. Piece 3 also
    // reaches z 12, so ranking by nearest z would put it last.
    dos_pit_ranks(&pieces, cam.rows, cam.eye, 320, 200, cam.shift, ranks);
    EXPECT_EQ(ranks[1], -1) << "a piece behind z 32 is hidden";
    EXPECT_EQ(ranks[4], -1) << "a piece off one side is hidden";
    EXPECT_EQ(ranks[5], 0) << "the farthest piece is ranked first";
    EXPECT_EQ(ranks[3], 1) << "the clipped piece by its largest z, 240";
    EXPECT_EQ(ranks[2], 2) << "then z 200";
    EXPECT_EQ(ranks[0], 3) << "the nearest last";
    EXPECT_EQ(ranks[6], -1) << "ranks past the pieces are -1";
}

TEST(DosTable, ShadeRowsAndPalette)
{
    std::vector<uint8_t> pal(768), shade(4096);
    for (int i = 0; i < 768; i++) {
        // The bytes wrap modulo 256, so neighbouring channels differ: pal[600] is 104 and pal[602]
        // is 118, and a swap of red and blue would be noticed.
        pal[i] = static_cast<uint8_t>(i * 7);
    }
    for (int i = 0; i < 4096; i++) {
        // Each value encodes its row in the high four bits and the low four bits of the index
        // below. Row 12, index 0x35 gives 12 x 16 + 5 = 197, so a wrong row or column shows up.
        shade[i] = static_cast<uint8_t>((i / 256) * 16 + (i % 16));
    }
    std::vector<uint8_t> px(DOS_TABLE_W * DOS_TABLE_H * 4, 0);
    dos_table_fill(px.data(), pal.data(), nullptr);
    // Rows 0 to 15 of the texture hold the shade table and row 16 the palette, at four bytes per
    // texel. A shade texel repeats the palette index in red, green and blue; it is not a colour
    // yet.
    auto texel = [&](int i, int r) { return &px[4 * (r * DOS_TABLE_W + i)]; };
    EXPECT_EQ(texel(77, 9)[0], 77) << "without a shade table each row is the identity";
    EXPECT_EQ(texel(77, 9)[3], 255) << "shade texels are opaque";
    dos_table_fill(px.data(), pal.data(), shade.data());
    EXPECT_EQ(texel(0x35, 12)[0], 12 * 16 + 5) << "red of a shade texel";
    EXPECT_EQ(texel(0x35, 12)[1], 12 * 16 + 5) << "green of a shade texel";
    EXPECT_EQ(texel(0x35, 12)[2], 12 * 16 + 5) << "blue of a shade texel";
    EXPECT_EQ(texel(200, 16)[0], pal[600]) << "palette red";
    EXPECT_EQ(texel(200, 16)[2], pal[602]) << "palette blue";
    EXPECT_EQ(texel(200, 16)[3], 255) << "palette alpha";
    std::vector<uint8_t> pal2(768, 9);
    // A value the fill does not produce is planted in the alpha byte, to show that
    // dos_table_palette writes only the three colour channels.
    texel(3, 16)[3] = 17;
    dos_table_palette(px.data(), pal2.data());
    EXPECT_EQ(texel(3, 16)[0], 9) << "the palette row is rewritten";
    EXPECT_EQ(texel(3, 16)[3], 17) << "its alpha is untouched";
    EXPECT_EQ(texel(3, 15)[0], 15 * 16 + 3) << "the shade rows are untouched";
}

TEST(DosTable, ShadedPaletteIsThePaletteOfEachShadeEntry)
{
    std::vector<uint8_t> pal(768), shade(4096);
    for (int i = 0; i < 768; i++) {
        // i * 7 alone repeats every 256 bytes; adding i / 256 separates the three stretches. Bytes
        // 0, 256 and 512 would all be 0 but now are 0, 1 and 2.
        pal[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    for (int i = 0; i < 4096; i++) {
        shade[i] = static_cast<uint8_t>(255 - ((i / 256) * 16 + (i % 16)));
    }
    std::vector<uint8_t> px(DOS_TABLE_W * DOS_TABLE_H * 4), lit(DOS_TABLE_W * DOS_LIT_H * 4, 0);
    dos_table_fill(px.data(), pal.data(), shade.data());
    // dos_lit_fill gets its shades and colours only from the filled table texture, so
    // dos_table_fill has to run first.
    dos_lit_fill(lit.data(), px.data());
    // (index, row, the palette entry the texel must hold)
    const int cases[][3] = {{0x35, 0, 255 - 5},         {0x35, 12, 255 - (12 * 16 + 5)}, {255, 14, 255 - (14 * 16 + 15)},
                            {0x35, 15, 0x35},           {0, 15, 0},                      {255, 15, 255}};
    // Rows 0 to 14 hold shaded colours, but row 15 holds the plain palette: index 0x35 expects
    // entry 0x35, although the shade table has 255 - 245 = 10 there.
    for (const auto &c : cases) {
        const uint8_t *t = &lit[4 * (c[1] * DOS_TABLE_W + c[0])];
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(t[k], pal[3 * c[2] + k]) << "index " << c[0] << " row " << c[1] << " channel " << k;
        }
        EXPECT_EQ(t[3], 255) << "opaque";
    }
}

TEST(DosSwitches, UnsetIsOnAndNumbersAreRead)
{
    struct {
        const char *value;
        int want;
    } cases[] = {{nullptr, 1}, {"0", 0}, {"1", 1}, {"7", 1}, {"off", 0}}; // (Windows has no empty values)
    for (auto &t : cases) {
        if (t.value) {
            kit_setenv("KZ7_TEST_GLR_SWITCH", t.value);
        } else {
            // The previous round left the variable set, so the unset case has to remove it
            // explicitly.
            kit_unsetenv("KZ7_TEST_GLR_SWITCH");
        }
        // -1 marks a switch that has not been read. A fresh cache per case forces a new read, and
        // the second call, made after the variable was set to the opposite, must still answer from
        // the cache.
        int cache = -1;
        EXPECT_EQ(glr_env_switch("KZ7_TEST_GLR_SWITCH", &cache), t.want) << "value " << (t.value ? t.value : "unset");
        kit_setenv("KZ7_TEST_GLR_SWITCH", t.want ? "0" : "1");
        EXPECT_EQ(glr_env_switch("KZ7_TEST_GLR_SWITCH", &cache), t.want) << "read once only";
    }
    kit_unsetenv("KZ7_TEST_GLR_SWITCH");
    // The debug variable may be set in the environment the tests run in, so it is cleared first.
    // Unlike the switches above, dos_program follows a change between two calls, from 1 to 3.
    kit_unsetenv("KZ7_DOS_DEBUG");
    EXPECT_EQ(dos_program(), 1) << "the DOS program";
    kit_setenv("KZ7_DOS_DEBUG", "1");
    EXPECT_EQ(dos_program(), 3) << "the debug program with KZ7_DOS_DEBUG";
    kit_unsetenv("KZ7_DOS_DEBUG");
}

} // namespace
