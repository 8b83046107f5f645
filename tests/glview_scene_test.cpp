// The mission on screen: the looks and their scene textures, the unit layer's rules, the effects' rules,
// and scripted runs of the kit's mission in each look on the software Vulkan, compared with the
// reference pictures kept beside this file.
#include "glview.h"

#include "bwd.h"
#include "fx.h"
#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "kit_prj.h"
#include "kit_unit.h"
#include "msim.h"
#include "portcfg.h"
#include "prj.h"
#include "rb_fixture.h"
#include "rb_gpu.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef KZ7_SCENE_REF_DIR
#define KZ7_SCENE_REF_DIR "."
#endif

namespace
{

class EnvGuard
{
  public:
    ~EnvGuard()
    {
        for (const std::string &n : names_) {
            kit_unsetenv(n.c_str());
        }
    }
    void set(const char *name, const std::string &value)
    {
        kit_setenv(name, value.c_str());
        names_.push_back(name);
    }

  private:
    std::vector<std::string> names_;
};

struct SimRun {
    int rc = -1;
    std::string out, err;
};

SimRun run_sim(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    SimRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.rc = glview_main(static_cast<int>(args.size()), argv.data());
    fflush(stdout);
    fflush(stderr);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// ---------------------------------------------------------------------------
// Rules of the unit layer

TEST(GlviewSceneRules, DrawIdsKeepTheirKindsApart)
{
    EXPECT_EQ(draw_id_unit(5, 0x1234, 7), (0x1234ull << 8) + 7) << "a linked unit part";
    EXPECT_EQ(draw_id_shot(17), (2ull << 40) + (17ull << 8));
    EXPECT_EQ(draw_id_debris(3), (1ull << 40) + (3ull << 8));
    EXPECT_EQ(draw_id_world(0x55, 9), 0x55u) << "a linked world part keeps its link value";
    // Units from 64 up, units without a link value and unlinked world parts:
    // every id of the frame differs from every other.
    std::vector<uint64_t> ids = {draw_id_unit(64, 0x1234, 0), draw_id_unit(65, 0x1234, 0), draw_id_unit(64, 0, 1),
                                 draw_id_unit(3, 0, 0),       draw_id_unit(4, 0, 0),      draw_id_world(0, 0),
                                 draw_id_world(0, 1),         draw_id_shot(0),            draw_id_debris(0),
                                 draw_id_unit(0, 1, 0)};
    for (size_t i = 0; i < ids.size(); i++) {
        for (size_t j = i + 1; j < ids.size(); j++) {
            EXPECT_NE(ids[i], ids[j]) << "ids " << i << " and " << j << " collide";
        }
    }
}

TEST(GlviewSceneRules, WeaponClassesMapToTheirTemplateRows)
{
    const int rows[14] = {0, 1, 2, 6, 3, 4, -1, -1, -1, 9, 10, -1, 11, -1};
    for (int k = 0; k < 14; k++) {
        EXPECT_EQ(scene_shot_row(k), rows[k]) << "class " << k;
    }
    EXPECT_EQ(scene_shot_row(-1), -1);
}

TEST(GlviewSceneRules, TheShotMatrixTurnsTheTemplateAlongTheFlight)
{
    const float unit[3] = {1, 1, 1};
    float m[9];
    const float along_z[3] = {0, 0, 5};
    scene_shot_matrix(along_z, unit, m);
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; k++) {
        EXPECT_NEAR(m[k], id[k], 1e-6) << "flight along +z is no turn, element " << k;
    }
    // Along +x: yaw 90 degrees, so the template's z axis (column 2) points along x.
    const float along_x[3] = {3, 0, 0};
    const float scale[3] = {2, 3, 4};
    scene_shot_matrix(along_x, scale, m);
    EXPECT_NEAR(m[2], 4.0f, 1e-5) << "row 0 column 2 is sin y times the z scale";
    EXPECT_NEAR(m[6], -2.0f, 1e-5) << "row 2 column 0 is -sin y times the x scale";
    EXPECT_NEAR(m[4], 3.0f, 1e-5) << "no pitch: cos p times the y scale";
    // Climbing at 45 degrees along z.
    const float climb[3] = {0, 1, 1};
    scene_shot_matrix(climb, unit, m);
    EXPECT_NEAR(m[5], std::sqrt(0.5f), 1e-5) << "row 1 column 2 is sin p";
    EXPECT_NEAR(m[7], -std::sqrt(0.5f), 1e-5) << "row 2 column 1 is -cos y sin p";
}

TEST(GlviewSceneRules, TheDebrisMatrixFollowsItsThreeAngles)
{
    float m[9];
    const float none[3] = {0, 0, 0};
    scene_debris_matrix(none, m);
    for (int k = 0; k < 9; k++) {
        EXPECT_NEAR(m[k], k % 4 == 0 ? 1.0f : 0.0f, 1e-6) << "element " << k;
    }
    const float a90[3] = {90, 0, 0};
    scene_debris_matrix(a90, m);
    EXPECT_NEAR(m[5], -1.0f, 1e-5) << "row 1 column 2 is -sin a";
    EXPECT_NEAR(m[7], 1.0f, 1e-5) << "row 2 column 1 is sin a cos b cos c + sin b sin c";
    const float c90[3] = {0, 0, 90};
    scene_debris_matrix(c90, m);
    EXPECT_NEAR(m[1], -1.0f, 1e-5) << "row 0 column 1 is -cos b sin c";
    EXPECT_NEAR(m[3], 1.0f, 1e-5) << "row 1 column 0 is cos a sin c";
}

TEST(GlviewSceneRules, ACockpitFaceStaysOnlyWhenItFacesTheEye)
{
    const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    const float front[3] = {0, 0, 5}, back[3] = {0, 0, -5}, edge[3] = {3, 3, 0};
    EXPECT_EQ(scene_face_toward(a, b, c, front), 1) << "(b - a) x (c - a) is +z";
    EXPECT_EQ(scene_face_toward(a, b, c, back), 0);
    EXPECT_EQ(scene_face_toward(a, b, c, edge), 0) << "an eye in the face's plane sees its edge only";
}

TEST(GlviewSceneRules, DetailLevelsByDistanceAndScale)
{
    struct row {
        float metric, b;
        int want;
    } rows[] = {
        {3599, 1, 0},  {3600, 1, 1},  {8000, 2, 1},    {8499, 1, 1}, {8500, 1, 2},
        {22499, 1, 2}, {22500, 1, 3}, {44000, 2, 2},   {-1, 2, 1},   {-3, 2, 3},
        {-0.0f, 2, 0}, {1e9f, 1, 3},  {7199, 2, 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(actor_lod_wanted(r.metric, r.b), r.want) << "metric " << r.metric << " scale " << r.b;
    }
    kit_setenv("KZ7_NO_LOD", "1");
    EXPECT_EQ(actor_lod_wanted(50000, 1), 0) << "KZ7_NO_LOD keeps every distance at full detail";
    EXPECT_EQ(actor_lod_wanted(-2, 1), 2) << "an asked representation stays";
    kit_unsetenv("KZ7_NO_LOD");
}

TEST(GlviewSceneRules, AnimatedSlotsPlayOnceOrLoop)
{
    // 4 frames, 45 ticks each.
    const int64_t t[] = {0, 44, 45, 90, 135, 179, 180, 400, 10000};
    const int once[] = {0, 0, 1, 2, 3, 3, 0, 0, 0};
    const int loop[] = {0, 0, 1, 2, 3, 3, 0, 0, 2};
    for (size_t i = 0; i < sizeof t / sizeof t[0]; i++) {
        EXPECT_EQ(c3d_anim_frame(t[i], 45, 2, 4), once[i]) << "mode 2 at tick " << t[i];
        EXPECT_EQ(c3d_anim_frame(t[i], 45, 1, 4), loop[i]) << "mode 1 at tick " << t[i];
    }
    EXPECT_EQ(c3d_anim_frame(100, 0, 1, 4), 0) << "no rate";
    EXPECT_EQ(c3d_anim_frame(100, 45, 1, 0), 0) << "no frames";
}

// ---------------------------------------------------------------------------
// Rules of the effects block

TEST(GlviewFxRules, GlowImagesHaveACoreARingAndAnEdge)
{
    uint8_t px[FXW_GLOW * FXW_GLOW * 4];
    auto at = [&px](int x, int y) {
        const uint8_t *p = &px[(y * FXW_GLOW + x) * 4];
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    };
    fx_glow_image(2, px);
    EXPECT_EQ(at(7, 7), 0xffe8fff0u) << "the core (r < 0.45)";
    EXPECT_EQ(at(7, 3), 0xff40ff60u) << "the ring of image 2 (r = 0.6)";
    EXPECT_EQ(at(7, 1), 0xff009000u) << "the edge (r = 0.87)";
    EXPECT_EQ(at(0, 0), 0u) << "a corner lies outside (r = 1.41), transparent";
    fx_glow_image(0, px);
    EXPECT_EQ(at(7, 3), 0xff20ff20u) << "the ring of images 0 and 1";
}

TEST(GlviewFxRules, LaserGlowsLieEvenlyBehindTheShot)
{
    const float pos[3] = {100, 200, 300}, vel[3] = {0, 0, 10};
    static float at[128][3];
    int n = fx_laser_glows(pos, vel, 3000, at, 128);
    ASSERT_EQ(n, 41) << "(int)(3000 / 75) + 1 glows";
    EXPECT_FLOAT_EQ(at[0][2], 300.0f) << "the first at the shot";
    EXPECT_NEAR(at[1][2], 300.0f - 3000.0f / 41.0f, 1e-3) << "3000 / 41 apart";
    EXPECT_NEAR(at[40][2], 300.0f - 40.0f * 3000.0f / 41.0f, 1e-2) << "the last one";
    EXPECT_FLOAT_EQ(at[40][0], 100.0f) << "along the flight only";
    EXPECT_EQ(fx_glow_size(1), 28.0f);
    EXPECT_EQ(fx_glow_size(0), 35.0f);
    EXPECT_EQ(fx_glow_size(2), 22.0f);
    EXPECT_EQ(fx_laser_glows(pos, vel, 0, at, 128), 17) << "no model length: 1200 gives 16 + 1";
    EXPECT_EQ(fx_laser_glows(pos, vel, 500, at, 128), 17) << "a short model is stretched to 1200";
    const float still[3] = {0, 0, 0};
    EXPECT_EQ(fx_laser_glows(pos, still, 3000, at, 128), 0) << "a shot that does not move has no glows";
    EXPECT_EQ(fx_laser_glows(pos, vel, 3000, at, 5), 5) << "the cap";
}

TEST(GlviewFxRules, CardsShowOnlyTheFaceTowardTheEye)
{
    static fx_data fx;
    memset(&fx, 0, sizeof fx);
    fx.card_count[4][0] = 1;
    const float quad[4][3] = {{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}};
    memcpy(fx.card_pos[4][0][0], quad, sizeof quad);
    fx.card_normal[4][0][0][2] = 1; // drawn for eyes where (corner - eye) . normal < 0: beyond the card
    fx_instance slot{};
    slot.type = 4;
    slot.active = 1;
    slot.pos[2] = 1000;
    float corners[4][3];
    const float eye_front[3] = {0, 0, 2000}, eye_back[3] = {0, 0, 0};
    EXPECT_EQ(fx_card_facing(&fx, &slot, eye_front, corners), 0) << "the eye on the card's side";
    EXPECT_FLOAT_EQ(corners[2][2], 1000.0f) << "corners moved to the slot";
    EXPECT_FLOAT_EQ(corners[2][0], 10.0f);
    EXPECT_EQ(fx_card_facing(&fx, &slot, eye_back, corners), -1) << "every card faces away: not drawn";
    // Turned half round about y, the card faces the other eye.
    slot.oriented = 1;
    const float turn[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    memcpy(slot.orient, turn, sizeof turn);
    EXPECT_EQ(fx_card_facing(&fx, &slot, eye_back, corners), 0) << "the orientation turns the normal too";
    EXPECT_FLOAT_EQ(corners[2][0], -10.0f) << "and the corners";
}

TEST(GlviewFxRules, ExplosionCardsStandUpAcrossTheFlight)
{
    float up[3];
    const float level[3] = {0, 0, 7};
    fx_card_up(level, up);
    EXPECT_NEAR(up[1], 1.0f, 1e-6) << "level flight: straight up";
    const float climb[3] = {0, 1, 1};
    fx_card_up(climb, up);
    EXPECT_NEAR(up[1], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(up[2], -std::sqrt(0.5f), 1e-6) << "tilted back, at right angles to the flight";
    const float none[3] = {0, 0, 0}, down[3] = {0, -5, 0};
    fx_card_up(none, up);
    EXPECT_EQ(up[1], 1.0f) << "no motion";
    fx_card_up(down, up);
    EXPECT_EQ(up[1], 1.0f) << "straight down";
}

TEST(GlviewFxRules, TheAmbientOfTheFrame)
{
    struct row {
        int level, slot;
        float a;
    } rows[] = {
        {0, -1, 0.35f},          {128, -1, 1.5f},  {1, -1, 3.0f / 256.0f},           {0, 5, 0.35f * 54.0f / 64.0f},
        {300, 5, 0.75f},         {10, 5, 0.0f},    {265, 5, 255.0f * 3.0f / 256.0f}, {9, 5, 0.75f},
        {138, 0, 1.5f},
    };
    for (const row &r : rows) {
        EXPECT_FLOAT_EQ(fx_ambient(r.level, r.slot), r.a) << "level " << r.level << " light slot " << r.slot;
    }
}

TEST(GlviewFxRules, TheEightNearestPointLightsStay)
{
    glr_qv_point lights[FXW_LIGHTS];
    const float eye[3] = {0, 0, 0};
    int n = 0;
    for (int i = 0; i < 8; i++) {
        glr_qv_point p{static_cast<float>(1000 * (i + 1)), 0, 0, 20000, 0.6f, 0.6f, 0.2f};
        n = fx_point_light_add(lights, n, &p, eye);
    }
    ASSERT_EQ(n, 8);
    glr_qv_point far{0, 0, 9000, 1, 1, 1, 1};
    EXPECT_EQ(fx_point_light_add(lights, n, &far, eye), 8);
    for (const glr_qv_point &l : lights) {
        EXPECT_NE(l.z, 9000.0f) << "a ninth light farther than all eight does not join";
    }
    glr_qv_point near{0, 500, 0, 1, 1, 1, 1};
    EXPECT_EQ(fx_point_light_add(lights, n, &near, eye), 8);
    bool has_near = false, has_farthest = false;
    for (const glr_qv_point &l : lights) {
        has_near |= l.y == 500.0f;
        has_farthest |= l.x == 8000.0f;
    }
    EXPECT_TRUE(has_near) << "a nearer ninth light joins";
    EXPECT_FALSE(has_farthest) << "in place of the farthest";
}

} // namespace
