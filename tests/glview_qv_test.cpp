// The quorvane look's pure steps: the haze, the particle image, the light and camouflage chunks, the default
// daylight and the missile smoke, each from hand-made inputs.
#include "glview.h"
#include "glview_internal.h"

#include "glr.h"
#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_fx.h"
#include "kit_game.h"
#include "kit_prj.h"
#include "kit_unit.h"
#include "kit_wtb.h"
#include "mech3d.h"
#include "msim.h"
#include "prj.h"
#include "sim.h"
#include "skygnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

void put32(std::vector<uint8_t> &b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    }
}

void put16(std::vector<uint8_t> &b, size_t at, int v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(GlviewQvTest, HazeCases)
{
    struct Row {
        float a, c, h, v, m;
        const char *what;
    } rows[] = {
        {0, 0.3f, 500, 1, 1, "no density"},
        {1000, 0.3f, 500, 1, 0.3f, "a / h above 1 is capped; f = 0.02 below c"},
        {1000, 0.3f, 4000, 0.3f, 0.3f, "a / h = 0.25 raised to c"},
        {100000, 0.1f, 200000, 0.5f, 1, "v = 0.5; f = 1 not below c"},
        {-0.001f, 0.2f, 500, 0.5f, 0.5f, "f = 0.5 above c: v = f, m = f"},
        {-0.001f, 0.7f, 500, 0.7f, 0.7f, "c above f: v = c, m = min(c, 1)"},
        {-0.01f, 0.2f, 500, 1, 1, "f = 5: v = 1, m = max(c, 1)"},
        {-0.01f, 1.5f, 0, 1.5f, 1, "no height, negative density: v = c, m = min(c, 1)"},
        {25000, 0.2f, -10, 1, 0.5f, "no height, positive density: f = 0.5"},
        {25000, 0.8f, 0, 1, 0.8f, "no height, c above f"},
    };
    for (const Row &r : rows) {
        glview_haze z = glview_qv_haze(r.a, r.c, r.h);
        EXPECT_NEAR(z.v, r.v, 1e-5) << "visibility: " << r.what;
        EXPECT_NEAR(z.m, r.m, 1e-5) << "sky mix: " << r.what;
    }
}

std::vector<uint8_t> pid(int w, int h, std::vector<uint8_t> pixels)
{
    std::vector<uint8_t> b(32 + pixels.size(), 0);
    put16(b, 8, w);
    put16(b, 12, h);
    for (size_t i = 0; i < pixels.size(); i++) {
        b[32 + i] = pixels[i];
    }
    return b;
}

TEST(GlviewQvTest, ParticleImageAcceptedAndRefused)
{
    uint8_t px[1024];
    std::vector<uint8_t> ok = pid(32, 32, {9, 0xC5, 7, 3});
    ASSERT_EQ(glview_qvp_decode(ok.data(), ok.size(), px), 0) << "a 32 x 32 image";
    const uint8_t want[8] = {9, 7, 7, 7, 7, 7, 3, 0};
    EXPECT_EQ(memcmp(px, want, 8), 0) << "0xC5 then 7 writes 5 pixels of 7";
    std::vector<uint8_t> w31 = pid(31, 32, {1});
    EXPECT_EQ(glview_qvp_decode(w31.data(), w31.size(), px), -1) << "width 31 refused";
    std::vector<uint8_t> h33 = pid(32, 33, {1});
    EXPECT_EQ(glview_qvp_decode(h33.data(), h33.size(), px), -1) << "height 33 refused";
    EXPECT_EQ(glview_qvp_decode(ok.data(), 15, px), -1) << "15 bytes refused";
    // Files of 16 to 31 bytes have a head but no pixels: read within their bytes.
    for (size_t n : {16u, 20u, 31u, 32u}) {
        EXPECT_EQ(glview_qvp_decode(ok.data(), n, px), 0) << n << " bytes accepted";
        EXPECT_EQ(px[0], 0) << n << " bytes: no pixels";
    }
    // A run byte at the end repeats 0; more than 1024 pixels stop at 1024.
    std::vector<uint8_t> tail = pid(32, 32, {5, 0xFF});
    ASSERT_EQ(glview_qvp_decode(tail.data(), tail.size(), px), 0);
    EXPECT_EQ(px[0], 5);
    EXPECT_EQ(px[1], 0) << "the missing byte counts as 0";
    std::vector<uint8_t> runs;
    for (int i = 0; i < 40; i++) {
        runs.push_back(0xFF);
        runs.push_back(static_cast<uint8_t>(i + 1));
    }
    std::vector<uint8_t> full = pid(32, 32, runs);
    ASSERT_EQ(glview_qvp_decode(full.data(), full.size(), px), 0);
    EXPECT_EQ(px[1023], 17) << "16 runs of 63, then 16 of the 17th run";
    uint8_t rgba[4096];
    const uint8_t red[3] = {255, 128, 0};
    uint8_t grey[1024] = {128};
    glview_qvp_tint(grey, red, rgba);
    EXPECT_EQ(rgba[0], 100) << "(255 x 128 / 255) x 200 >> 8";
    EXPECT_EQ(rgba[1], 50) << "(128 x 128 / 255) x 200 >> 8";
    EXPECT_EQ(rgba[2], 0);
    EXPECT_EQ(rgba[3], 255) << "opaque";
    uint8_t zero[1024] = {};
    glview_qvp_tint(zero, red, rgba);
    EXPECT_EQ(rgba[0] + rgba[3], 0) << "intensity 0 is transparent black";
}

std::vector<uint8_t> lite(int32_t x, int32_t y, int32_t z, int amb, int dir, int extra)
{
    std::vector<uint8_t> b(static_cast<size_t>(24 + extra), 0);
    put32(b, 8, x);
    put32(b, 12, y);
    put32(b, 16, z);
    put16(b, 20, amb);
    put16(b, 22, dir);
    if (extra >= 4) {
        put32(b, 24, 7000);
    }
    return b;
}

TEST(GlviewQvTest, LightFlags)
{
    struct Row {
        int32_t x, y, z;
        int eye, positional;
    } rows[] = {
        {888888, 888888, 888888, 1, 0},
        {999999, 999999, 5, 0, 1},
        {999999, 999999, 999999, 0, 0},
        {100, -200, 300, 0, 1},
    };
    for (const Row &r : rows) {
        std::vector<uint8_t> b = lite(r.x, r.y, r.z, -3, 1, 0);
        glview_qv_light l;
        glview_qv_lite(b.data(), b.size(), 60, &l);
        EXPECT_EQ(l.has, 1);
        EXPECT_EQ(l.eye, r.eye) << "eye flag of " << r.x << "," << r.y << "," << r.z;
        EXPECT_EQ(l.positional, r.positional) << "positional flag of " << r.x << "," << r.y << "," << r.z;
        EXPECT_EQ(l.ambient, -3.0f) << "ambient i16";
        EXPECT_EQ(l.directional, 1);
        EXPECT_EQ(l.range, 0.0f) << "no range in 24 bytes";
    }
    std::vector<uint8_t> b = lite(1, 2, 3, 40, 0, 4);
    glview_qv_light l;
    glview_qv_lite(b.data(), b.size(), 300, &l);
    EXPECT_EQ(l.range, 7000.0f) << "range from 28 bytes";
    EXPECT_EQ(l.directional, 0);
    EXPECT_EQ(l.gi, 128) << "global intensity clamped";
    glview_qv_lite(b.data(), 23, -5, &l);
    EXPECT_EQ(l.has, 0) << "23 bytes give no light";
    EXPECT_EQ(l.gi, 0);
}

TEST(GlviewQvTest, CamouflageIsClamped)
{
    int t[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<uint8_t> b(8, 0);
    put32(b, 0, -3);
    put32(b, 4, 9);
    glview_qv_camo(t, b.data(), b.size());
    EXPECT_EQ(t[0], 7) << "entry -3 is 0, value 9 is 7";
    put32(b, 0, 12);
    put32(b, 4, -1);
    glview_qv_camo(t, b.data(), b.size());
    EXPECT_EQ(t[7], 0) << "entry 12 is 7, value -1 is 0";
    glview_qv_camo(t, b.data(), 7);
    EXPECT_EQ(t[7], 0) << "7 bytes change nothing";
    EXPECT_EQ(t[3], 3);
}

TEST(GlviewQvTest, DefaultDaylight)
{
    skygnd_params p{};
    glview_qv_daylight(&p);
    float g[3];
    glview_qv_ground(&p, g);
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(g[c], 1.0f) << "ground light channel " << c;
    }
    EXPECT_FLOAT_EQ(p.ground_tile, 117.1875f);
    EXPECT_EQ(glview_qv_ground_tiling(&p, 20000), 20000.0f) << "no ground maximum: the fallback";
    p.ground_max = 1000000;
    EXPECT_FLOAT_EQ(glview_qv_ground_tiling(&p, 20000), 32000000.0f * 117.1875f / 2000000.0f);
    // A dim point light adds its plain colour; a zero directional vector adds nothing.
    skygnd_params q{};
    q.amb[0] = 51;
    q.light_a[0] = 51;
    q.kind_a = SKYGND_POINT;
    q.light_b[0] = 255;
    q.kind_b = SKYGND_DIRECTIONAL;
    glview_qv_ground(&q, g);
    EXPECT_NEAR(g[0], 0.4f, 1e-6) << "0.2 + 0.2 + 0";
}

TEST(GlviewQvTest, SmokeStepCapAgeAndOutput)
{
    auto s = std::make_unique<glview_smoke>();
    glview_smoke_reset(s.get());
    EXPECT_EQ(glview_smoke_rand(s.get()), ((1u * 214013u + 2531011u) >> 16) & 0x7fff) << "the generator";
    glview_smoke_reset(s.get());
    const float eye[3] = {0, 0, 0};
    glview_missile m[3] = {{{100, 50, 0}, {10, 0, 0}}, {{0, 0, 100}, {0, 0, 5}}, {{0, 0, 0}, {0, 1, 0}}};
    EXPECT_EQ(glview_smoke_step(s.get(), 1000, m, 3, eye, 0, nullptr), 0) << "the first call only sets the clock";
    EXPECT_EQ(glview_smoke_step(s.get(), 1000 + GLV_SMOKE_STEP + 0.01f, m, 3, eye, 0, nullptr), 3) << "one puff each";
    const glview_puff &p = s->puffs[0];
    EXPECT_NEAR(p.pos[0], 100 - 10 * GLV_SMOKE_STEP, 1e-3) << "one step behind the missile";
    EXPECT_NEAR(p.vel[0], 10 * GLV_SMOKE_STEP / 8, 1e-4) << "an eighth of the motion";
    EXPECT_NEAR(p.birth, 1000 + GLV_SMOKE_STEP, 1e-3);
    // The cap: with 998 puffs three missiles give one.
    s->count = 998;
    for (int i = 0; i < 998; i++) {
        s->puffs[i].birth = static_cast<float>(s->last);
    }
    EXPECT_EQ(glview_smoke_step(s.get(), 1000 + 2 * GLV_SMOKE_STEP + 0.01f, m, 3, eye, 0, nullptr), 1)
        << "the 999th stops the emission";
    EXPECT_EQ(s->count, GLV_PUFFS);
    // The far distance skips puffs away from the eye.
    glview_smoke_reset(s.get());
    glview_smoke_step(s.get(), 0, m, 3, eye, 0, nullptr);
    glview_missile far_one = {{50000, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(glview_smoke_step(s.get(), GLV_SMOKE_STEP + 0.01f, &far_one, 1, eye, 20000, nullptr), 0) << "beyond far";
    // Ageing: 45 ticks old is step 8 (entry 60, texture 4), 90 is step 17 (entry 56, texture 8).
    glview_puff q{};
    q.birth = 100;
    EXPECT_EQ(glview_smoke_age(&q, 145), 8);
    EXPECT_EQ(glview_smoke_texture(8), 4) << "entry 60";
    EXPECT_EQ(glview_smoke_age(&q, 190), 17);
    EXPECT_EQ(glview_smoke_texture(17), 8) << "entry 56";
    EXPECT_EQ(glview_smoke_texture(0), 0) << "entry 21";
    EXPECT_EQ(glview_smoke_age(&q, 50), 0) << "clamped at 0";
    glview_smoke_reset(s.get());
    glview_smoke_step(s.get(), 0, m, 1, eye, 0, nullptr);
    glview_smoke_step(s.get(), GLV_SMOKE_STEP + 0.01f, m, 1, eye, 0, nullptr);
    ASSERT_EQ(s->count, 1);
    int steps = 0;
    for (int k = 2; k < 40 && s->count > 0; k++) {
        glview_smoke_step(s.get(), static_cast<float>(k) * GLV_SMOKE_STEP + 0.01f, nullptr, 0, eye, 0, nullptr);
        steps++;
    }
    EXPECT_EQ(s->count, 0) << "gone once older than 90 ticks";
    EXPECT_EQ(steps, 15) << "alive while 14 steps (84.9 ticks) old, gone at 15 (91 ticks)";
    // The time going back restarts the clock.
    int back = 0;
    glview_smoke_step(s.get(), 10, m, 1, eye, 0, &back);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(s->last, 10.0);
    // Sizes.
    EXPECT_EQ(glview_smoke_size(0), 3.0f);
    EXPECT_FLOAT_EQ(glview_smoke_size(4000), 4.0f);
    EXPECT_EQ(glview_smoke_size(13000), 2.0f) << "below 2";
    EXPECT_EQ(glview_smoke_size(20001), 2.0f);
}

} // namespace

// A quorvane folder (with or without its particle image) whose archive holds the mission's palette, missiles
// of the missile class in flight, a simulation that runs and a renderer without a GPU; torn down after.
class GlviewQvSmoke : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = kit_tmpdir("qvsmoke");
        kit_prj_archive a;
        a.types.push_back({"PAL", {kit_prj_rec(1, "KGAM_DA", std::vector<uint8_t>(768, 20))}});
        ASSERT_TRUE(kit_prj_write(dir_ + "/KZ7.PRJ", a));
        char err[PRJ_ERRLEN] = "";
        g_qv = prj_open((dir_ + "/KZ7.PRJ").c_str(), err, sizeof err);
        ASSERT_NE(g_qv, nullptr) << err;
        snprintf(g_qv_dir, sizeof g_qv_dir, "%s", dir_.c_str());
        for (int k = 0; k < 35 && missile_ < 0; k++) {
            missile_ = combat_weapon_kind(k) == 3 ? k : -1;
        }
        ASSERT_GE(missile_, 0) << "a weapon row of the missile class";
        g_sim_ok = 1;
        r_ = glr_create();
        ASSERT_NE(r_, nullptr);
    }
    void TearDown() override
    {
        qv_teardown();
        glr_destroy(r_);
        g_sim.shots = nullptr;
        g_sim.shot_count = 0;
        g_sim_ok = 0;
        prj_close(g_qv);
        g_qv = nullptr;
        g_qv_dir[0] = '\0';
        kit_rmtree(dir_);
    }
    // n missiles 10 m apart, 50 m ahead, flying on along +z.
    void missiles(int n)
    {
        shots_.assign(static_cast<size_t>(n), msim_shot{});
        for (int i = 0; i < n; i++) {
            shots_[i].kind = missile_;
            shots_[i].pos[0] = 1000.0f * static_cast<float>(i);
            shots_[i].pos[2] = 5000;
            shots_[i].vel[2] = 30;
            shots_[i].life = 1000;
        }
        g_sim.shots = shots_.data();
        g_sim.shot_count = n;
    }
    // One frame at time t, then the missiles fly on by one 1/30 s step.
    void frame(float t)
    {
        qv_particles(r_, &v_, t, "KGAM");
        for (msim_shot &s : shots_) {
            s.pos[2] += s.vel[2] * GLV_SMOKE_STEP;
        }
    }
    std::string dir_;
    int missile_ = -1;
    std::vector<msim_shot> shots_;
    glr_renderer *r_ = nullptr;
    glr_view v_{};
};

// The quorvane look hands the renderer twenty particles a live puff, in a list that grows with the puffs:
// four missiles in flight leave a trail that passes every size the list has had.
TEST_F(GlviewQvSmoke, TheParticleListGrowsWithThePuffsOfTheMissilesInFlight)
{
    ASSERT_TRUE(kit_write_file(dir_ + "/particle.PID", kit_game_particle())) << "the particle image";
    missiles(4);
    for (int step = 0; step <= 12; step++) {
        frame(1000 + static_cast<float>(step) * (GLV_SMOKE_STEP + 0.01f));
        ASSERT_EQ(r_->particle_count, step * 4 * GLV_PUFF_PARTS)
            << "one puff a missile a step, twenty particles a puff, after step " << step;
        for (int i = 0; i < r_->particle_count; i++) {
            const glr_particle &p = r_->particles[i];
            ASSERT_NE(p.image, nullptr) << "particle " << i << " has its smoke texture";
            ASSERT_GT(p.size, 0.0f) << "particle " << i;
            ASSERT_TRUE(p.pos[2] > 4000 && p.pos[2] < 6000 + 13 * 30 * GLV_SMOKE_STEP)
                << "particle " << i << " lies along the trail, at z " << p.pos[2];
        }
    }
}

// A quorvane folder without its particle image gives no missile smoke for the rest of the run: a look switch
// (which tears the smoke textures down) does not look for the image again, even when it has appeared since.
TEST_F(GlviewQvSmoke, AMissingParticleImageIsNotLookedForAgainAfterALookSwitch)
{
    missiles(1);
    // Three steps of 1/30 s from time t, the missile flying on.
    auto fly = [&](float t) {
        for (int step = 0; step <= 3; step++) {
            frame(t + static_cast<float>(step) * (GLV_SMOKE_STEP + 0.01f));
        }
    };
    testing::internal::CaptureStdout();
    fly(1000);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("quorvane: no particle.PID in " + dir_ + ": no missile smoke\n"), std::string::npos) << said;
    EXPECT_EQ(r_->particle_count, 0) << "no particle image, no smoke";

    qv_teardown();
    ASSERT_TRUE(kit_write_file(dir_ + "/particle.PID", kit_game_particle()));
    testing::internal::CaptureStdout();
    fly(2000);
    const std::string again = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r_->particle_count, 0) << "the image is not looked for again after the look switch";
    EXPECT_EQ(again.find("no particle.PID"), std::string::npos) << "nor reported again: " << again;
}

// The projectile lights take their colours from the quorvane archive's shot record: for each class, the first
// BTHG entry after a readable placement names the model, whose first face (kind 4) and first vertex (u) pick a
// colour of the quorvane scene's palette, each channel / 128; every other class keeps 0.2 grey. A new scene
// palette rebuilds the table.
TEST(GlviewQvLights, ProjectileClassColoursComeFromTheShotRecordAndFollowTheScenePalette)
{
    auto shot_model = [](const char *name, uint16_t attr, uint16_t u) {
        kit_wtb_object o = kit_wtb_triangle(name, 50);
        o.vertices[0].u = u;
        o.faces[0].attr = attr;
        return kit_wtb({o}, KIT_WTB_QUORVANE);
    };
    auto palette = [](int entry, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> p(768, 0);
        p[entry * 3] = r;
        p[entry * 3 + 1] = g;
        p[entry * 3 + 2] = b;
        return p;
    };
    kit_prj_archive a;
    // 6-bit (8, 16, 32) widens to (32, 65, 130); (16, 16, 16) to (65, 65, 65).
    kit_prj_put(a, "PAL", "KQVA_DA", palette(9, 8, 16, 32));
    kit_prj_put(a, "PAL", "KQVB_DA", palette(9, 16, 16, 16));
    const uint16_t lit = kit_prj_put(a, "POLY", "KSHLIT", shot_model("KSHLIT", 0x4000, 9));
    const uint16_t other = kit_prj_put(a, "POLY", "KSHOTH", shot_model("KSHOTH", 0x3000, 9));
    const uint16_t late = kit_prj_put(a, "POLY", "KSHLAT", shot_model("KSHLAT", 0x4000, 10));
    int klass[3] = {1, 2, 6};
    std::vector<kit_fx_model> placements(5);
    placements[0].bthg = {6};                       // before any placement: not counted
    placements[1].poly = lit, placements[1].bthg = {1};
    placements[2].poly = other, placements[2].bthg = {2}; // not a kind-4 face: grey
    placements[3].poly = late, placements[3].bthg = {1};  // class 1 again: the first one holds
    placements[4].poly = late, placements[4].bthg = {6};
    kit_prj_put(a, "BWD", "KZ7_SHT1", kit_fx_record(placements));
    const std::string dir = kit_tmpdir("qvlights");
    ASSERT_TRUE(kit_prj_write(dir + "/KZ7.PRJ", a));

    int weapon[13];
    for (int &w : weapon) {
        w = -1;
    }
    for (int k = 0; k < 35; k++) {
        const int c = combat_weapon_kind(k);
        if (c >= 0 && c <= 12 && weapon[c] < 0) {
            weapon[c] = k;
        }
    }
    for (int c : klass) {
        ASSERT_GE(weapon[c], 0) << "a weapon row of class " << c;
    }
    float rgb[3];
    EXPECT_EQ(qv_proj_light(weapon[1], rgb), 1) << "the class, also without the quorvane archive";
    EXPECT_FLOAT_EQ(rgb[0], 0.2f) << "grey without the quorvane archive";

    char err[PRJ_ERRLEN] = "";
    g_qv = prj_open((dir + "/KZ7.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(g_qv, nullptr) << err;
    glr_renderer *r = glr_create();
    ASSERT_NE(r, nullptr);
    glr_view v{};
    g_qv_skygnd = skygnd_params{};
    // The environment's own lines (lights, the missing texture map) are not looked at here.
    auto environment = [&](const char *mission) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c3d_qv_environment(r, mission, &v);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
    };
    environment("KQVA");
    struct want {
        int klass;
        float rgb[3];
        const char *what;
    } table_a[] = {
        {1, {32 / 128.0f, 65 / 128.0f, 130 / 128.0f}, "class 1: entry 9 of the first model"},
        {2, {0.2f, 0.2f, 0.2f}, "class 2: its model's first face is not of kind 4"},
        {6, {0, 0, 0}, "class 6: entry 10 of the model after the first placement"},
        {0, {0.2f, 0.2f, 0.2f}, "class 0: no entry"},
    };
    for (const want &w : table_a) {
        if (weapon[w.klass] < 0) {
            continue;
        }
        EXPECT_EQ(qv_proj_light(weapon[w.klass], rgb), w.klass) << w.what;
        for (int c = 0; c < 3; c++) {
            EXPECT_FLOAT_EQ(rgb[c], w.rgb[c]) << w.what << ", channel " << c;
        }
    }
    environment("KQVB");
    qv_proj_light(weapon[1], rgb);
    for (int c = 0; c < 3; c++) {
        EXPECT_FLOAT_EQ(rgb[c], 65 / 128.0f) << "the new scene palette's entry 9, channel " << c;
    }

    qv_teardown();
    glr_destroy(r);
    prj_close(g_qv);
    g_qv = nullptr;
    g_qv_skygnd = skygnd_params{};
    kit_rmtree(dir);
}

// The quorvane look's unit models: a slot loads the named model's detail levels from the quorvane archive once,
// hands out the highest loaded level from the asked one down to 1 (else level 0), and poses it like the unit's
// own model, with the unit's part colours.
TEST(GlviewQvUnits, ASlotHandsOutTheAskedOrNextLowerLoadedLevelPosedLikeTheUnit)
{
    kit_prj_archive a;
    kit_unit_add_standard(a, "KUNIT", "ka"); // levels 0, 1 and 2: boxes of half size 50, 40 and 30
    const std::string dir = kit_tmpdir("qvunits");
    ASSERT_TRUE(kit_prj_write(dir + "/KZ7.PRJ", a));
    char err[PRJ_ERRLEN] = "";
    g_qv = prj_open((dir + "/KZ7.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(g_qv, nullptr) << err;
    mech3d_repr pose{};
    ASSERT_EQ(mech3d_load(g_qv, "KUNIT", 0, &pose), 0);
    pose.origin[0] = 1000;
    pose.origin[2] = -2000;
    pose.heading = 30;
    pose.twist = 10;
    pose.tilt = -5;
    for (int i = 0; i < pose.part_count; i++) {
        pose.parts[i].colour_rgb = 0x102030u + static_cast<uint32_t>(i);
    }
    // The half size of a part's box tells the level.
    auto half = [](const mech3d_repr *q) { return std::abs(q->parts[0].model.objects[0].vertices[0].x); };
    struct {
        int level, half;
        const char *what;
    } cases[] = {
        {3, 30, "level 3 is not in the archive: level 2"},
        {9, 30, "above 3 is 3"},
        {2, 30, "level 2"},
        {1, 40, "level 1"},
        {0, 50, "level 0"},
        {-4, 50, "below 0 is 0"},
    };
    for (const auto &c : cases) {
        mech3d_repr *q = qv_actor(5, &pose, "KUNIT", c.level);
        ASSERT_NE(q, nullptr) << c.what;
        EXPECT_EQ(half(q), c.half) << c.what;
        EXPECT_EQ(q->origin[0], 1000) << c.what;
        EXPECT_EQ(q->origin[2], -2000) << c.what;
        EXPECT_EQ(q->heading, 30.0f) << c.what;
        EXPECT_EQ(q->twist, 10.0f) << c.what;
        EXPECT_EQ(q->tilt, -5.0f) << c.what;
        ASSERT_GT(q->part_count, 0);
        for (int i = 0; i < std::min(q->part_count, pose.part_count); i++) {
            EXPECT_EQ(q->parts[i].colour_rgb, pose.parts[i].colour_rgb) << c.what << ", part " << i;
        }
    }
    EXPECT_EQ(qv_actor(64, &pose, "KUNIT", 0) != nullptr, true) << "the player's slot";
    EXPECT_EQ(qv_actor(65, &pose, "KUNIT", 0), nullptr) << "no slot above 64";
    EXPECT_EQ(qv_actor(5, &pose, "", 0), nullptr) << "no name";
    EXPECT_EQ(qv_actor(6, &pose, "KNONE", 0), nullptr) << "nothing loads";
    mech3d_repr *q = qv_actor(5, &pose, "KUNIT", 1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(qv_actor(5, &pose, "KNONE", 1), nullptr) << "another name empties the slot";
    prj_archive *qv = g_qv;
    g_qv = nullptr;
    EXPECT_EQ(qv_actor(7, &pose, "KUNIT", 0), nullptr) << "no quorvane archive";
    g_qv = qv;

    qv_teardown();
    mech3d_free(&pose);
    prj_close(g_qv);
    g_qv = nullptr;
    kit_rmtree(dir);
}

// Setting the quorvane environment up: a mission the parameter file does not hold gets default daylight with its
// message; the light comes from the quorvane archive's "PLT1" record when it has a LITE chunk (else there is
// none); the view gets the fog, sky and light colours; and the set-up says what it chose in three lines.
TEST(GlviewQvEnvironment, DefaultDaylightAndTheLiteRecordAreReportedAndSetTheView)
{
    kit_prj_archive a;
    kit_bytes lite; // a positional light above the scene, ambient 40, directional word 1, range 90,000
    lite.zeros(8).i32(999999).i32(999999).i32(5).i16(40).i16(1).i32(90000);
    kit_bwd plt;
    plt.chunk("LITE", lite);
    kit_prj_put(a, "BWD", "KQVBPLT1", plt.file());
    const std::string dir = kit_tmpdir("qvenv");
    ASSERT_TRUE(kit_prj_write(dir + "/KZ7.PRJ", a));
    char err[PRJ_ERRLEN] = "";
    g_qv = prj_open((dir + "/KZ7.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(g_qv, nullptr) << err;
    glr_renderer *r = glr_create();
    ASSERT_NE(r, nullptr);
    struct {
        const char *mission, *shade;
    } runs[] = {
        {"KQVA", "quorvane: shade none amb 0 light 0 dir 0 vec 0 0 0 gi 60 eye 0 range 0\n"},
        {"KQVB", "quorvane: shade LITE amb 40 light 1 dir 1 vec 999999 999999 5 gi 60 eye 0 range 90000\n"},
    };
    for (const auto &run : runs) {
        g_qv_skygnd = skygnd_params{};
        glr_view v;
        glr_default_view(&v);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c3d_qv_environment(r, run.mission, &v);
        testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string daylight = std::string("quorvane: ") + run.mission + " not in SKYGND.PAR - default daylight\n";
        EXPECT_NE(out.find(daylight), std::string::npos) << out;
        EXPECT_NE(out.find(run.shade), std::string::npos) << out;
        EXPECT_NE(out.find("quorvane: lights amb 0.235 0.235 0.235 wa 1 1.000 1.000 0.784 wb 1 0.608 0.608 0.608 "
                           "ground 1.000 1.000 1.000 camo 0 1 2 3 4 5 6 7\n"),
                  std::string::npos)
            << out;
        EXPECT_LT(out.find(daylight), out.find(run.shade)) << "the daylight first, then the shade";
        EXPECT_LT(out.find(run.shade), out.find("quorvane: lights")) << "the lights last";
        const float sky[3] = {64 / 255.0f, 64 / 255.0f, 1}, fog[3] = {0, 0, 0};
        for (int c = 0; c < 3; c++) {
            EXPECT_FLOAT_EQ(v.clear_colour[c], sky[c]) << run.mission << ": the sky colour, channel " << c;
            EXPECT_FLOAT_EQ(v.fog_colour[c], fog[c]) << run.mission << ": the fog colour, channel " << c;
            EXPECT_FLOAT_EQ(v.qv_ground[c], 1.0f) << run.mission << ": the ground light, channel " << c;
        }
        EXPECT_EQ(v.fog_on, 1.0f) << run.mission;
        EXPECT_EQ(v.fog_amount, 1.0f) << run.mission;
        EXPECT_EQ(v.qv_lit, 1) << run.mission;
        EXPECT_EQ(v.qv_light_kind[0], SKYGND_DIRECTIONAL) << run.mission;
        EXPECT_EQ(v.qv_light_vec[0][0], -1.0f) << run.mission;
        EXPECT_EQ(v.qv_light_vec[1][1], 1.0f) << run.mission;
    }
    qv_teardown();
    glr_destroy(r);
    prj_close(g_qv);
    g_qv = nullptr;
    g_qv_skygnd = skygnd_params{};
    kit_rmtree(dir);
}
