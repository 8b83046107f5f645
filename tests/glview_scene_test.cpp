// The mission on screen: the looks and their scene textures, the unit layer's rules, the effects' rules,
// and scripted runs of the kit's mission in each look on the software Vulkan, compared with the
// reference pictures kept beside this file.
#include "glview.h"
#include "glview_fixture.h"
#include "glview_internal.h"

#include "bwd.h"
#include "fx.h"
#include "kit_bwd.h"
#include "kit_fs.h"
#include "kit_game.h"
#include "kit_hud.h"
#include "kit_mek.h"
#include "kit_prj.h"
#include "kit_sflx.h"
#include "kit_tex.h"
#include "kit_unit.h"
#include "msim.h"
#include "portcfg.h"
#include "prj.h"
#include "rb_fixture.h"
#include "rb_gpu.h"
#include "sfx.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// ---------------------------------------------------------------------------
// Rules of the unit layer

TEST(GlviewSceneRules, DrawIdsFollowTheLinkTable)
{
    EXPECT_EQ(draw_id_unit(5, 0x1234, 7), (0x1234ull << 8) + 7) << "a linked unit part";
    EXPECT_EQ(draw_id_unit(63, 3, 300), (3ull << 8) + 300) << "the part index added whole";
    EXPECT_EQ(draw_id_unit(5, 0, 7), 7u) << "a unit the table has no link for: (0 << 8) + part";
    EXPECT_EQ(draw_id_unit(64, 0x1234, 7), 7u) << "a unit above 63 takes the part index alone";
    EXPECT_EQ(draw_id_unit(65, 9, 0), 0u);
    EXPECT_EQ(draw_id_unit(-1, 0x21, 4), (0x21ull << 8) + 4) << "the player's own part: its link << 8 + part";
    EXPECT_EQ(draw_id_shot(17), (2ull << 40) + (17ull << 8));
    EXPECT_EQ(draw_id_debris(3), (1ull << 40) + (3ull << 8));
    EXPECT_EQ(draw_id_world(0x55, 9), 0x55u) << "a linked world part keeps its link value";
    EXPECT_EQ(draw_id_world(0, 9), 0u) << "a world part the table has no link for gets 0";
}

TEST(GlviewSceneRules, WorldPartsWithoutShadeClassBuildingFlagOrTypeFlagsGetClass4)
{
    const struct {
        int shade, building;
        uint32_t type;
        int want;
    } cases[] = {
        {0, 0, 0x00, 4},  {0, 0, 0x0f0, 4}, {0, 1, 0, 0}, {0, 0, 0x100, 0}, {0, 0, 0x200, 0},
        {0, 0, 0x400, 0}, {0, 0, 0x800, 4}, {2, 0, 0, 2}, {3, 1, 0x100, 3},
    };
    for (const auto &c : cases) {
        mech3d_part p{};
        p.render_words[0] = c.shade;
        p.building = c.building;
        p.type_flags = c.type;
        scene_world_shade(&p);
        EXPECT_EQ(p.render_words[0], c.want)
            << "shade " << c.shade << " building " << c.building << " type 0x" << std::hex << c.type;
    }
}

TEST(GlviewSceneRules, ABlownOffPieceTakesTheQuorvanePartOnItsNode)
{
    // The unit: parts on nodes 0, 2, 2, 5; the quorvane model: 2, 0, 2, 2.
    mech3d_part rp[4]{}, qp[4]{};
    const int rn[4] = {0, 2, 2, 5}, qn[4] = {2, 0, 2, 2};
    for (int i = 0; i < 4; i++) {
        rp[i].object = rn[i];
        qp[i].object = qn[i];
    }
    mech3d_repr rep{}, qv{};
    rep.parts = rp;
    rep.part_count = 4;
    qv.parts = qp;
    qv.part_count = 4;
    EXPECT_EQ(scene_qv_piece(&rep, 0, &qv), 1) << "node 0: the quorvane model's only part on it";
    EXPECT_EQ(scene_qv_piece(&rep, 1, &qv), 0) << "the first part on node 2";
    EXPECT_EQ(scene_qv_piece(&rep, 2, &qv), 2) << "the second part on node 2";
    EXPECT_EQ(scene_qv_piece(&rep, 3, &qv), -1) << "node 5 has no quorvane part";
    EXPECT_EQ(scene_qv_piece(&rep, 4, &qv), -1) << "a part index beyond the unit";
    EXPECT_EQ(scene_qv_piece(&rep, 1, nullptr), -1) << "no quorvane model loaded";
}

TEST(GlviewSceneRules, TheAnimationTableTakesEachMovingSlotsFrame)
{
    static c3d_scene sc; // large: not on the stack
    sc = c3d_scene{};
    glr_image img[6]{};
    sc.frame_count[3] = 4; // 45 ticks a frame, once
    sc.frame_rate[3] = 45;
    sc.anim_mode[3] = 2;
    for (int f = 0; f < 4; f++) {
        sc.frames[3][f] = &img[f];
    }
    sc.frame_count[9] = 2; // still: mode 0
    sc.frame_rate[9] = 10;
    sc.frames[9][0] = &img[4];
    sc.frames[9][1] = &img[5];
    glr_image *table[C3D_SLOTS] = {};
    table[9] = &img[4];
    int seen[C3D_SLOTS];
    std::fill(seen, seen + C3D_SLOTS, -1);
    testing::internal::CaptureStderr();
    g_sim.now = 500; // 91 ticks
    EXPECT_EQ(c3d_anim_table(&sc, 91, table, seen, 3, "QVANIM"), 1) << "one slot moves";
    EXPECT_EQ(table[3], &img[2]) << "tick 91: frame 2";
    EXPECT_EQ(table[9], &img[4]) << "a still slot keeps its image";
    c3d_anim_table(&sc, 91, table, seen, 3, "QVANIM");
    g_sim.now = 2000;
    c3d_anim_table(&sc, 364, table, seen, 3, "QVANIM");
    std::string err = testing::internal::GetCapturedStderr();
    g_sim.now = 0;
    EXPECT_EQ(table[3], &img[0]) << "played once: frame 0 for good";
    EXPECT_NE(err.find("QVANIM t=0.500 slot 0x3 frame 2 of 4 rate 45\n"), std::string::npos) << err;
    EXPECT_NE(err.find("QVANIM t=2.000 slot 0x3 frame 0 of 4 rate 45\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("QVANIM", err.find("QVANIM") + 1), err.find("QVANIM t=2.000"))
        << "a line per change:\n"
        << err;
}

TEST(GlviewSceneRules, TheQuorvaneSceneSetIsAnimatedIntoItsSlotTable)
{
    glview_reset();
    static glr_image img[3];
    c3d_scene *qv = qv_scene_set();
    qv->frame_count[0x21] = 3; // looping, 10 ticks a frame
    qv->frame_rate[0x21] = 10;
    qv->anim_mode[0x21] = 1;
    for (int f = 0; f < 3; f++) {
        qv->frames[0x21][f] = &img[f];
    }
    kit_setenv("KZ7_ANIM_LOG", "0x21");
    testing::internal::CaptureStderr();
    g_sim.now = 1000; // tick 182: frame 18 % 3 = 0
    scene_anim(nullptr);
    EXPECT_EQ(qv_slot_image(0x21), nullptr) << "not before the set is loaded";
    qv_scene_mark(1);
    scene_anim(nullptr);
    EXPECT_EQ(qv_slot_image(0x21), reinterpret_cast<const tex_image *>(&img[0]));
    g_sim.now = 1100; // tick 200: frame 20 % 3 = 2
    scene_anim(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    kit_unsetenv("KZ7_ANIM_LOG");
    EXPECT_EQ(qv_slot_image(0x21), reinterpret_cast<const tex_image *>(&img[2])) << "the slot table follows the clock";
    EXPECT_NE(err.find("QVANIM t=1.000 slot 0x21 frame 0 of 3 rate 10\n"), std::string::npos) << err;
    EXPECT_NE(err.find("QVANIM t=1.100 slot 0x21 frame 2 of 3 rate 10\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("ANIM t="), err.find("QVANIM") + 2) << "only the quorvane set animates here:\n" << err;
    for (int f = 0; f < 3; f++) {
        qv->frames[0x21][f] = nullptr;
    }
    qv->frame_count[0x21] = 0;
    qv_scene_mark(0);
    g_sim.now = 0;
    glview_reset();
}

TEST(GlviewSceneRules, TheEditionLookSetsTheViewsLaserValuesAndQuorvaneFlag)
{
    glr_view v;
    glr_default_view(&v);
    v.lasers[0] = v.lasers[3] = 7;
    v.qv_archive = 1;
    g_tex_kind = 3;
    EXPECT_EQ(edition_look(&v), 0) << "no quorvane archive";
    EXPECT_EQ(v.qv_archive, 0);
    for (uint32_t l : v.lasers) {
        EXPECT_EQ(l, 0u) << "the laser values cleared";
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

TEST(GlviewSceneRules, TheDrawnLooksProjectionFactorIsTheUnitsDetailScale)
{
    std::string dir = kit_tmpdir();
    kit_prj_archive arc;
    kit_prj_put(arc, "BWD", "KOTHER", {1});
    ASSERT_TRUE(kit_prj_write(dir + "/M.PRJ", arc));
    char err[256] = "";
    prj_archive *a = prj_open((dir + "/M.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(a, nullptr) << err;
    prj_archive *kept = g_models;
    g_models = a;
    g_zoom = 1.0f;
    g_lodq = 1;
    kit_setenv("KZ7_LOD_TRACE", "1");
    mech3d_repr repr{};
    struct Case {
        const char *what;
        float dos_b8, sim_b8;
        bool asked;
    };
    // 50 m is full detail at the scale 2 of zoom 1, the first level at a scale of 1.
    const Case cases[] = {
        {"no dos factor: the zoom's scale", 0.0f, 0.0f, false},
        {"the dos look's factor", 1.0f, 0.0f, true},
        {"the simulation's factor is not the drawn look's", 0.0f, 1.0f, false},
    };
    for (const Case &c : cases) {
        g_dos_b8 = c.dos_b8;
        g_sim_b8 = c.sim_b8;
        testing::internal::CaptureStderr();
        EXPECT_EQ(actor_lod(0, &repr, "KUNIT", 5000.0f), nullptr) << c.what << ": no representation to load";
        std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(trace.find("lod actor 0 KUNIT 50 m -> repr 0 (0 parts)") != std::string::npos, c.asked)
            << c.what << ":\n" << trace;
    }
    kit_unsetenv("KZ7_LOD_TRACE");
    g_dos_b8 = g_sim_b8 = 0.0f;
    scene_reset();
    g_models = kept;
    prj_close(a);
    kit_rmtree(dir);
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

TEST(GlviewSceneRules, TheSkyMovesWithPlayTimeOnly)
{
    skygnd_tiles tiles;
    skygnd_defaults(&tiles); // tile_sky 4, anim_rate 0.0001: 0.0012 of a phase per 100 ms
    const float anim[2] = {0.001f, 0.002f};
    sky_clock c{};
    float phase = 0.5f, scroll[2] = {0.25f, 0.75f};
    sky_advance(&c, 5000, 0, 0, &tiles, anim, &phase, scroll);
    EXPECT_FLOAT_EQ(phase, 0.5f) << "the first frame has no time before it";
    EXPECT_FLOAT_EQ(scroll[0], 0.25f);
    // Time stamps (ms), the look-switch skip counter, halted (menu or pause): the values after.
    const struct {
        uint64_t now;
        int64_t skipped;
        int halted;
        float phase, scroll0, scroll1;
        const char *what;
    } steps[] = {
        {5100, 0, 0, 0.5012f, 0.2682f, 0.7864f, "100 ms of play"},
        {5200, 0, 1, 0.5012f, 0.2682f, 0.7864f, "paused"},
        {15200, 0, 1, 0.5012f, 0.2682f, 0.7864f, "paused for 10 s"},
        {15300, 0, 0, 0.5024f, 0.2864f, 0.8228f, "resumed: the next 100 ms only"},
        {18400, 3000, 0, 0.5036f, 0.3046f, 0.8592f, "a 3 s look switch in a 3.1 s frame: 100 ms"},
        {18500, 3000, 0, 0.5048f, 0.3228f, 0.8956f, "then on as before"},
        {19500, 3000, 0, 0.5168f, 0.5048f, 0.2596f, "a second: the scroll keeps its fraction"},
    };
    for (const auto &s : steps) {
        sky_advance(&c, s.now, s.skipped, s.halted, &tiles, anim, &phase, scroll);
        EXPECT_NEAR(phase, s.phase, 1e-4f) << s.what;
        EXPECT_NEAR(scroll[0], s.scroll0, 1e-4f) << s.what;
        EXPECT_NEAR(scroll[1], s.scroll1, 1e-4f) << s.what;
        EXPECT_GE(scroll[1], 0.0f);
        EXPECT_LT(scroll[1], 1.0f);
    }
}

TEST(GlviewSceneRules, FreeFlightMovesTheEyeByTheHeldKeys)
{
    // Keys held for half a second at heading 90 (looking along +x): where the eye goes from (0, 1000, 0).
    const struct {
        std::vector<SDL_Scancode> keys;
        float x, y, z;
    } cases[] = {
        {{SDL_SCANCODE_W}, 1000, 1000, 0},
        {{SDL_SCANCODE_S}, -1000, 1000, 0},
        {{SDL_SCANCODE_D}, 0, 1000, -1000}, // to the right of +x lies -z
        {{SDL_SCANCODE_A}, 0, 1000, 1000},
        {{SDL_SCANCODE_E}, 0, 2000, 0},
        {{SDL_SCANCODE_Q}, 0, 50, 0}, // not below a height of 50
        {{SDL_SCANCODE_W, SDL_SCANCODE_LSHIFT}, 5000, 1000, 0},
        {{}, 0, 1000, 0},
    };
    for (const auto &c : cases) {
        glr_view v{};
        v.heading = 90;
        v.eye[1] = 1000;
        static bool ks[SDL_SCANCODE_COUNT];
        std::fill(ks, ks + SDL_SCANCODE_COUNT, false);
        for (SDL_Scancode k : c.keys) {
            ks[k] = true;
        }
        free_flight_move(&v, ks, 0.5f);
        EXPECT_NEAR(v.eye[0], c.x, 0.5f)
            << c.keys.size() << " keys, first " << (c.keys.empty() ? 0 : c.keys[0]);
        EXPECT_NEAR(v.eye[1], c.y, 0.5f);
        EXPECT_NEAR(v.eye[2], c.z, 0.5f);
    }
}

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

namespace
{

// ---------------------------------------------------------------------------
// Scripted runs of the kit's mission

class GlviewLookRunTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        portcfg_set_app("vkrport", "vkrport.cfg", "VKR-game", "VKR");
        dir_ = kit_tmpdir();
        env_.set("KZ7_CONFIG", dir_ + "/vkrport.cfg");
        glview_reset();
        std::string why = rb_start();
        rb_quit();
        SDL_Quit();
        RB_NEED_GPU(why);
    }
    void TearDown() override
    {
        glview_reset();
        if (!keep_) {
            kit_rmtree(dir_);
        }
    }
    // Writes the game folder (with or without its quorvane folder) and the
    // settings file that names it.
    void game(bool quorvane, bool tod = false)
    {
        kit_game g = kit_game_world();
        g.quorvane = quorvane;
        g.tod = tod;
        game(g);
    }
    // The world with the cockpit's records and a player whose armour takes a few hits.
    void cockpit_game()
    {
        kit_game g = kit_game_world();
        g.hud = true;
        kit_mek_design d;
        d.name = "KP00STD";
        kit_mek_set_armour(d, 20, 8, 12);
        kit_mek_add_weapon(d, 1, 401);
        g.loadouts.push_back(d);
        g.player_variant = "kp00std";
        game(g);
    }
    void game(const kit_game &g)
    {
        ASSERT_TRUE(kit_game_write(dir_, g)) << "the kit's game folder";
        prj_ = kit_game_install(dir_) + "/KZ7.PRJ";
        std::string cfg = "game=" + dir_ + "\n";
        ASSERT_TRUE(kit_write_file(dir_ + "/vkrport.cfg", cfg));
        env_.set("KZ7_SIZE", "96x72");
        env_.set("KZ7_INSTALL_DIR", kit_game_install(dir_));
    }
    // An endless mission of g, seen from the cockpit for secs seconds of a
    // script with the state dumped and the machine already powered up.
    void cockpit_script(kit_game g, const std::string &secs)
    {
        kit_game_endless(g);
        game(g);
        glview_reset();
        env_.set("KZ7_AUTOPILOT", secs + ",0,0,0," + dir_ + "/final.ppm,1");
        env_.set("KZ7_STATE_DUMP", "1");
        env_.set("KZ7_NO_STARTUP", "1");
    }
    std::string dir_, prj_;
    EnvGuard env_;
    bool keep_ = false;
};

// The PPM's pixels (after a "P6\nW H\n255\n" head), empty when it is not one.
std::vector<uint8_t> ppm_pixels(const std::vector<uint8_t> &ppm, int *w, int *h)
{
    int max = 0, n = 0;
    std::string text(ppm.begin(), ppm.begin() + static_cast<long>(std::min<size_t>(ppm.size(), 32)));
    if (sscanf(text.c_str(), "P6 %d %d %d%n", w, h, &max, &n) != 3 || max != 255 || *w <= 0 || *h <= 0) {
        return {};
    }
    size_t head = static_cast<size_t>(n) + 1, size = static_cast<size_t>(*w) * static_cast<size_t>(*h) * 3;
    if (ppm.size() != head + size) {
        return {};
    }
    return std::vector<uint8_t>(ppm.begin() + static_cast<long>(head), ppm.end());
}

// Compares a run's picture with the reference kept in the tests. Tolerance:
// the same size, a mean absolute channel difference of at most 2 and at most
// 1% of the pixels with a channel more than 48 apart (rasterisation edges may
// move by a pixel between software Vulkan versions). A failing comparison
// writes <name>.actual.ppm and <name>.expected.ppm into the test's own folder.
// To make a reference anew after a deliberate change of a look, copy the
// actual picture over the one in tests/glview_scene/.
void expect_like_reference(const std::string &shot, const std::string &name)
{
    std::string ref = std::string(KZ7_SCENE_REF_DIR) + "/" + name + ".ppm";
    std::vector<uint8_t> got = kit_read_file(shot), want = kit_read_file(ref);
    int gw = 0, gh = 0, ww = 0, wh = 0;
    std::vector<uint8_t> g = ppm_pixels(got, &gw, &gh), w = ppm_pixels(want, &ww, &wh);
    ASSERT_FALSE(g.empty()) << "the run wrote its picture " << shot;
    bool same = !w.empty() && gw == ww && gh == wh;
    double sum = 0;
    size_t far = 0;
    for (size_t i = 0; same && i < g.size(); i += 3) {
        int worst = 0;
        for (size_t c = 0; c < 3; c++) {
            int d = std::abs(static_cast<int>(g[i + c]) - static_cast<int>(w[i + c]));
            sum += d;
            worst = std::max(worst, d);
        }
        far += worst > 48;
    }
    double mean = same ? sum / static_cast<double>(g.size()) : 0;
    size_t pixels = g.size() / 3;
    bool ok = same && mean <= 2.0 && far * 100 <= pixels;
    std::string kept;
    if (!ok) {
        // The test's own output folder, which stays for a person to look at.
        std::string out = kit_tmpdir(("look-" + name).c_str());
        kit_write_file(out + "/" + name + ".actual.ppm", got);
        kit_write_file(out + "/" + name + ".expected.ppm", want);
        kept = out;
    }
    EXPECT_TRUE(ok) << name << ": expected the reference " << ref << " (" << ww << " x " << wh << ") within the "
                    << "tolerance; got " << gw << " x " << gh << ", mean difference " << mean << ", " << far
                    << " pixels far off; the actual and expected pictures are in " << kept;
}

TEST_F(GlviewLookRunTest, EachLookShowsTheKitMission)
{
    game(true);
    const std::string qv = dir_ + "/quorvane/KZ7.PRJ";
    struct look {
        const char *name, *arg, *edition, *textures;
        std::string archive;
        const char *line; // a line of the look's set-up
    } looks[] = {
        {"look_dos", "dos", "dos", "original", prj_, "dos: 9 textures"},
        {"look_enhanced", "dos", "enhanced", "original", prj_, "enhanced: no fog for KGAM"},
        {"look_quorvane", "quorvane", "enhanced", "quorvane", qv,
         "quorvane: 19 textures from the Quorvane archive, 0 from the mission's texture archive"},
    };
    for (const look &l : looks) {
        glview_reset();
        std::string shot = dir_ + "/" + l.name + ".ppm";
        env_.set("KZ7_AUTOPILOT", "0.2,0,0,0," + dir_ + "/final.ppm");
        env_.set("KZ7_SHOT", "0.1:" + shot);
        env_.set("KZ7_EDITION", l.edition);
        env_.set("KZ7_TEXTURES", l.textures);
        env_.set("KZ7_DEBUG_DOS", "1");
        env_.set("KZ7_NO_STARTUP", "1"); // the picture at 0.1 s without the start fade-in over it
        env_.set("KZ7_QV_LOG", "1");
        SimRun r = run_sim({"--sim", prj_, l.archive, l.arg, "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << l.name << " ends with 0; stderr:\n" << r.err;
        if (std::string(l.arg) == "quorvane") {
            // KZ7_QV_LOG traces each world part without its model, on standard error; the count stays on
            // standard output.
            EXPECT_NE(r.out.find("quorvane: 4 world objects without a Quorvane model\n"), std::string::npos)
                << r.out;
            EXPECT_EQ(
                lines_of(r.err, "quorvane: no model for "),
                "quorvane: no model for KGAMBLK1 obj 0 KGROUND\nquorvane: no model for KGAMBLK1 obj 1 KBLD1\n"
                "quorvane: no model for KGAMBLK1 obj 2 KBLD2\nquorvane: no model for KGAMBLK1 obj 3 KBLD3\n");
            EXPECT_EQ(lines_of(r.out, "quorvane: no model for "), "") << "a trace, not a line of the set-up";
        }
        EXPECT_NE(r.out.find(l.line), std::string::npos) << l.name << " set up its look; stdout:\n" << r.out;
        EXPECT_EQ(r.err.find("no texture map"), std::string::npos) << "the kit's scene has its texture map";
        expect_like_reference(shot, l.name);
    }
}

// The whole cockpit over the kit's mission in each look and both layouts of a wide window: a target
// (unit 0, 40 m ahead, in the target display's 3D view), damage on the player
// (KZ7_TEST_PHIT), heat (KZ7_TEST_HEAT), a message line and the rear view in the multi-function display.
// The instruments of every HUD group draw into these pictures, so a change to any of them changes the
// references: to make them anew, run this test, look at each <name>.actual.ppm in the folder its failure
// names (convert them to PNG with ImageMagick to view them) and, when each shows what it should, copy it
// over tests/glview_scene/<name>.ppm.
TEST_F(GlviewLookRunTest, TheCockpitShowsItsInstrumentsInEachLookAndLayout)
{
    cockpit_game();
    const std::string qv = dir_ + "/quorvane/KZ7.PRJ";
    struct look {
        const char *name, *arg, *edition, *textures;
        std::string archive;
    } looks[] = {
        {"cockpit_dos", "dos", "dos", "original", prj_},
        {"cockpit_enhanced", "dos", "enhanced", "original", prj_},
        {"cockpit_quorvane", "quorvane", "enhanced", "quorvane", qv},
    };
    for (const look &l : looks) {
        for (const char *layout : {"original", "wide"}) {
            glview_reset();
            const std::string name = std::string(l.name) + "_" + layout;
            const std::string shot = dir_ + "/" + name + ".ppm";
            env_.set("KZ7_SIZE", "480x270");
            env_.set("KZ7_HUD_LAYOUT", layout);
            env_.set("KZ7_AUTOPILOT", "0.6,0,0,0," + dir_ + "/final.ppm,1");
            env_.set("KZ7_SHOT", "0.5:" + shot);
            env_.set("KZ7_EDITION", l.edition);
            env_.set("KZ7_TEXTURES", l.textures);
            env_.set("KZ7_NO_STARTUP", "1");
            env_.set("KZ7_NO_EXIT_FADE", "1");
            env_.set("KZ7_VPORT", "1");
            env_.set("KZ7_TEST_TARGET", "0");
            env_.set("KZ7_TEST_DROP", "0.05:0:4000:0:0"); // the target 40 m ahead
            env_.set("KZ7_TGTDISP", "2");                 // the target display's 3D view
            env_.set("KZ7_TEST_PHIT", "0.1:3:5:3,0.1:5:5:2");
            env_.set("KZ7_TEST_HEAT", "0.1:25");
            env_.set("KZ7_TEST_MSG", "Target acquired");
            SimRun r = run_sim({"--sim", prj_, l.archive, l.arg, "@", "KGAM"});
            EXPECT_EQ(r.rc, 0) << name << " ends with 0; stderr:\n" << r.err;
            expect_like_reference(shot, name);
        }
    }
}

// The target display's damage view (mode 1) in the two looks that have it: the target 40 m ahead with
// its armour falling from whole at its first location to none at its last (KZ7_TEST_DMG) shows its parts
// over black in the damage colours of their locations, each a shade of its colour (intact blue, worn
// yellow, badly hit red), whatever the look does with colours and lights elsewhere.
TEST_F(GlviewLookRunTest, TheDamageViewShowsTheTargetsPartsInTheirDamageColours)
{
    kit_game g = kit_game_world();
    g.hud = true;
    // The view looks level from the unit's centre height, so the unit is built round it: the pelvis at
    // the centre (the kit unit's stands 6 m higher, out of the view). The enemies' loadout gets armour
    // to lose.
    for (auto &level : g.models[0].unit.levels) {
        for (kit_unit_object &o : level) {
            o.y = o.parent < 0 ? 0 : o.y;
        }
    }
    kit_mek_design d;
    d.name = "KA00STD";
    kit_mek_set_armour(d, 20, 8, 12);
    g.loadouts.push_back(d);
    game(g);
    const std::string qv = dir_ + "/quorvane/KZ7.PRJ";
    struct look {
        const char *name, *arg, *textures;
        std::string archive;
    } looks[] = {
        {"enhanced", "dos", "original", prj_},
        {"quorvane", "quorvane", "quorvane", qv},
    };
    // The part colour table: intact, worn, badly hit.
    const int table[3][3] = {{0, 48, 215}, {255, 206, 0}, {255, 24, 24}};
    const char *const kinds[3] = {"blue", "yellow", "red"};
    const std::vector<kit_cpit_rect> layout = kit_hud_layout();
    ASSERT_GT(layout.size(), 17u) << "the kit's cockpit has a target display";
    const kit_cpit_rect &t = layout[17];
    const int W = 480, H = 270;
    const glview_rect box = tgt_view_rect({t.x, t.y, t.w, t.h}, W, H, 0, 1, 1);
    for (const look &l : looks) {
        glview_reset();
        const std::string shot = dir_ + "/damage_" + l.name + ".ppm";
        env_.set("KZ7_SIZE", std::to_string(W) + "x" + std::to_string(H));
        env_.set("KZ7_HUD_LAYOUT", "original");
        env_.set("KZ7_AUTOPILOT", "0.6,0,0,0," + dir_ + "/final.ppm,1");
        env_.set("KZ7_SHOT", "0.5:" + shot);
        env_.set("KZ7_EDITION", "enhanced");
        env_.set("KZ7_TEXTURES", l.textures);
        env_.set("KZ7_NO_STARTUP", "1");
        env_.set("KZ7_NO_EXIT_FADE", "1");
        env_.set("KZ7_TEST_TARGET", "0");
        env_.set("KZ7_TEST_DROP", "0.05:0:4000:0:0"); // the target 40 m ahead
        env_.set("KZ7_TGTDISP", "1");
        env_.set("KZ7_TEST_DMG", "1");
        SimRun r = run_sim({"--sim", prj_, l.archive, l.arg, "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << l.name << " ends with 0; stderr:\n" << r.err;
        kit_ppm p = kit_ppm_read(shot);
        ASSERT_EQ(p.w, W) << l.name << ": the picture " << shot;
        ASSERT_EQ(p.h, H) << l.name << ": the picture " << shot;
        // Inside the box, clear of its frame; the picture's rows run from the top. A pixel of a part
        // is its table colour times one light factor, within a few steps of rounding.
        int count[3] = {0, 0, 0}, black = 0, other = 0;
        for (int y = H - box.y - box.h + 2; y < H - box.y - 2; y++) {
            for (int x = box.x + 2; x < box.x + box.w - 2; x++) {
                const uint8_t *c = &p.px[(static_cast<size_t>(y) * W + x) * 3];
                if (c[0] + c[1] + c[2] < 12) {
                    black++;
                    continue;
                }
                int kind = -1;
                for (int k = 0; k < 3 && kind < 0; k++) {
                    const int top = table[k][0] > table[k][2] ? 0 : 2;
                    const double f = static_cast<double>(c[top]) / table[k][top];
                    bool near = f > 0.2;
                    for (int ch = 0; ch < 3; ch++) {
                        near = near && std::fabs(c[ch] - f * table[k][ch]) <= 4;
                    }
                    kind = near ? k : -1;
                }
                if (kind >= 0) {
                    count[kind]++;
                } else {
                    other++;
                }
            }
        }
        std::string counts = std::string(l.name) + ": black " + std::to_string(black) + ", other " +
                             std::to_string(other);
        for (int k = 0; k < 3; k++) {
            counts += std::string(", ") + kinds[k] + " " + std::to_string(count[k]);
        }
        EXPECT_GT(black, 0) << "the background is black; " << counts;
        EXPECT_GT(count[0], 20) << "the intact parts show in the intact colour; " << counts;
        EXPECT_GT(count[1] + count[2], 20) << "the worn parts show in the damage colours; " << counts;
        EXPECT_LT(other, 10) << "nothing but the damage colours and black; " << counts;
        if (HasFailure()) {
            keep_ = true;
            ADD_FAILURE() << "the picture stays in " << shot;
        }
    }
}

TEST_F(GlviewLookRunTest, TheCameraModesShowTheirViews)
{
    game(true);
    struct mode {
        const char *name, *camode;
        int cockpit;
        const char *state; // the camera mode the STATE record shows
    } modes[] = {
        {"camera_cockpit", nullptr, 1, "camode=0 "},
        {"camera_external", "1", 1, "camode=1 "},
        {"camera_ejection", "4", 1, "camode=4 "},
    };
    for (const mode &m : modes) {
        glview_reset();
        std::string shot = dir_ + "/" + m.name + ".ppm";
        // A second in: the external camera's servos and the ejection's rise have moved well on.
        env_.set("KZ7_AUTOPILOT", std::string("1.1,0,0,0,") + dir_ + "/final.ppm," + std::to_string(m.cockpit));
        env_.set("KZ7_SHOT", "1.0:" + shot);
        env_.set("KZ7_STATE_DUMP", "1.0");
        env_.set("KZ7_NO_STARTUP", "1"); // the picture without the start fade-in over it
        if (m.camode) {
            env_.set("KZ7_TEST_CAMODE", m.camode);
        } else {
            kit_unsetenv("KZ7_TEST_CAMODE");
        }
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << m.name << " ends with 0; stderr:\n" << r.err;
        size_t at = r.out.find("STATE at0 ");
        ASSERT_NE(at, std::string::npos) << m.name << ": the state record\n" << r.out;
        std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find(m.state), std::string::npos) << m.name << ": " << line;
        EXPECT_NE(line.find("cam_yaw="), std::string::npos) << m.name << ": " << line;
        expect_like_reference(shot, m.name);
    }
    kit_unsetenv("KZ7_TEST_CAMODE");
}

TEST_F(GlviewLookRunTest, ImageEnhancementDrawsTheWorldAsWireFrames)
{
    game(true);
    auto black_share = [](const kit_ppm &p) {
        size_t black = 0;
        for (size_t i = 0; i + 2 < p.px.size(); i += 3) {
            black += p.px[i] == 0 && p.px[i + 1] == 0 && p.px[i + 2] == 0;
        }
        return p.px.empty() ? 0.0 : static_cast<double>(black) / static_cast<double>(p.px.size() / 3);
    };
    double share[2] = {0, 0};
    for (int vision = 0; vision < 3; vision += 2) {
        glview_reset();
        std::string shot = dir_ + "/vision" + std::to_string(vision) + ".ppm";
        env_.set("KZ7_AUTOPILOT", "0.6,0,0,0," + dir_ + "/final.ppm,1"); // from the cockpit
        env_.set("KZ7_SHOT", "0.5:" + shot);
        env_.set("KZ7_VISION", std::to_string(vision));
        env_.set("KZ7_TEST_NOHUD", "1");
        env_.set("KZ7_NO_STARTUP", "1");
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << "vision " << vision << "; stderr:\n" << r.err;
        kit_ppm p = kit_ppm_read(shot);
        ASSERT_GT(p.w, 0) << "the picture of vision " << vision;
        share[vision / 2] = black_share(p);
    }
    kit_unsetenv("KZ7_VISION");
    kit_unsetenv("KZ7_TEST_NOHUD");
    EXPECT_LT(share[0], 0.05) << "the plain view shows sky and ground";
    EXPECT_GT(share[1], 0.5) << "image enhancement: lines over black, no sky or ground";
}

TEST_F(GlviewLookRunTest, ASparseRunKeepsItsPicturesWhole)
{
    game(true);
    std::vector<uint8_t> px[2];
    for (int sparse = 0; sparse < 2; sparse++) {
        glview_reset();
        std::string shot = dir_ + "/sparse" + std::to_string(sparse) + ".ppm";
        env_.set("KZ7_AUTOPILOT", "0.6,0,0,0," + dir_ + "/final.ppm,1");
        env_.set("KZ7_SHOT", "0.3:" + shot);
        env_.set("KZ7_NO_STARTUP", "1");
        if (sparse) {
            env_.set("KZ7_TEST_SPARSE", "1");
        }
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << "sparse " << sparse << "; stderr:\n" << r.err;
        px[sparse] = kit_ppm_read(shot).px;
        ASSERT_FALSE(px[sparse].empty()) << "the picture of the run, sparse " << sparse;
    }
    kit_unsetenv("KZ7_TEST_SPARSE");
    EXPECT_TRUE(px[0] == px[1]) << "the sparse run's kept picture is the whole frame of the plain run";
}

// The SIMHASH lines' times: every frame one 1/30 s step further.
std::vector<int> hash_times(const std::string &out)
{
    std::vector<int> t;
    for (size_t p = out.find("SIMHASH "); p != std::string::npos; p = out.find("SIMHASH ", p + 1)) {
        t.push_back(atoi(out.c_str() + p + 8));
    }
    return t;
}

TEST_F(GlviewLookRunTest, LookSwitchesKeepTheSimulationTimeGoing)
{
    game(true);
    env_.set("KZ7_AUTOPILOT", "0.4,0,0,0," + dir_ + "/final.ppm");
    env_.set("KZ7_TEST_LOOKSWITCH", "0.1:enhanced,0.2:quorvane,0.3:dos");
    env_.set("KZ7_TEST_SIMHASH", "1");
    env_.set("KZ7_EDITION", "dos");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    EXPECT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    for (const char *line : {"video mode: vkr enhanced\n", "video mode: vkr quorvane\n", "video mode: vkr dos\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << "the switch printed " << line << "stdout:\n" << r.out;
    }
    EXPECT_NE(r.out.find("asked enhanced now enhanced"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("asked quorvane now quorvane"), std::string::npos);
    EXPECT_NE(r.out.find("asked dos now dos"), std::string::npos);
    std::vector<int> t = hash_times(r.out);
    ASSERT_GE(t.size(), 11u) << "a hash line every frame";
    for (size_t i = 1; i < t.size(); i++) {
        int step = t[i] - t[i - 1];
        EXPECT_TRUE(step >= 33 && step <= 34) << "frame " << i << ": the time goes on by 1/30 s, not " << step;
    }
    kit_setenv("KZ7_CONFIG", (dir_ + "/vkrport.cfg").c_str());
    portcfg_settings s;
    portcfg_load(nullptr, &s);
    EXPECT_EQ(portcfg_vkr_look(&s), 0) << "the last look is kept in the settings";
}

TEST_F(GlviewLookRunTest, TheStartFadeInBeginsBlackAndClearsAway)
{
    // The first frame is all black; by 3 s the overlay is gone.
    game(false);
    const std::string first = dir_ + "/first.ppm", later = dir_ + "/later.ppm";
    env_.set("KZ7_AUTOPILOT", "3.1,0,0,0," + dir_ + "/end.ppm");
    env_.set("KZ7_SHOT", "0:" + first + ",3:" + later);
    env_.set("KZ7_EDITION", "dos");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    for (const std::string &shot : {first, later}) {
        int w = 0, h = 0;
        std::vector<uint8_t> px = ppm_pixels(kit_read_file(shot), &w, &h);
        ASSERT_FALSE(px.empty()) << shot;
        size_t lit =
            static_cast<size_t>(std::count_if(px.begin(), px.end(), [](uint8_t v) { return v != 0; }));
        if (shot == first) {
            EXPECT_EQ(lit, 0u) << "the first frame lies under the black overlay";
        } else {
            EXPECT_GT(lit, px.size() / 2) << "the fade-in has ended: the world shows";
        }
    }
}

TEST_F(GlviewLookRunTest, ALookSwitchReadsTheNewLooksSkyAndGroundTiling)
{
    // The dos look names no sky and ground file (the default tiling); the
    // quorvane look's SKYGND.PAR gives the kit's mission tile_ground=2560.
    game(true);
    env_.set("KZ7_AUTOPILOT", "0.2,0,0,0," + dir_ + "/final.ppm");
    env_.set("KZ7_TEST_LOOKSWITCH", "0.1:quorvane");
    env_.set("KZ7_EDITION", "dos");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
    ASSERT_NE(r.out.find("video mode: vkr quorvane\n"), std::string::npos) << r.out;
    EXPECT_FLOAT_EQ(g_sky_tiles.tile_ground, 2560.0f) << "the quorvane look's ground tiling";
    EXPECT_FLOAT_EQ(g_sky_tiles.tile_sky, 4.0f) << "the file names no sky tiling: the default";
}

TEST_F(GlviewLookRunTest, TheDosLookFollowsTheTimeOfDay)
{
    game(false, true);
    // Noon (slot 0, the scene's colours) and midnight (slot 8, halved), each
    // after the start's 2000 ms fade from slot 0.
    struct run {
        const char *name, *start;
    } runs[] = {{"look_dos_noon", "43200"}, {"look_dos_night", "0"}};
    for (const run &l : runs) {
        glview_reset();
        std::string shot = dir_ + "/" + l.name + ".ppm";
        env_.set("KZ7_AUTOPILOT", "2.1,0,0,0," + dir_ + "/final.ppm");
        env_.set("KZ7_SHOT", "2.05:" + shot);
        env_.set("KZ7_EDITION", "dos");
        env_.set("KZ7_TEXTURES", "original");
        env_.set("KZ7_TEST_TOD_START", l.start);
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << l.name << " ends with 0; stderr:\n" << r.err;
        expect_like_reference(shot, l.name);
    }
}

TEST_F(GlviewLookRunTest, TheDeathFlashRisesAndFallsInEachLook)
{
    game(true);
    const std::string qv = dir_ + "/quorvane/KZ7.PRJ";
    // Forty hits at 0.5 s destroy the player: the simulation notices in the
    // step at 566 ms and the host starts the flash of a destroyed unit. The
    // dos look falls in whole frames (182 ticks / 6.07 a frame), the others
    // fall as they rose; the pictures are taken while it rises.
    struct look {
        const char *name, *arg, *edition, *textures, *flash;
        std::string archive;
    } looks[] = {
        {"flash_dos", "dos", "dos", "original", "FLASH now=566 dur=364 in=182 back=30 from=0.00 n=0\n", prj_},
        {"flash_quorvane", "quorvane", "enhanced", "quorvane",
         "FLASH now=566 dur=362 in=181 back=181 from=0.00 n=0\n", qv},
    };
    for (const look &l : looks) {
        glview_reset();
        std::string shot = dir_ + "/" + l.name + ".ppm";
        env_.set("KZ7_AUTOPILOT", "2.5,0,0,0," + dir_ + "/final.ppm");
        env_.set("KZ7_SHOT", "1.0:" + shot);
        env_.set("KZ7_STATE_DUMP", "1");
        env_.set("KZ7_NO_STARTUP", "1");
        env_.set("KZ7_TEST_PHIT", "0.5:3:15:40");
        env_.set("KZ7_EDITION", l.edition);
        env_.set("KZ7_TEXTURES", l.textures);
        SimRun r = run_sim({"--sim", prj_, l.archive, l.arg, "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << l.name << " ends with 0; stderr:\n" << r.err;
        EXPECT_EQ(lines_of(r.out, "FLASH"), l.flash) << l.name << ": one flash, nothing dropped; stdout:\n" << r.out;
        expect_like_reference(shot, l.name);
    }
}

// The pixels of two pictures of one size with a channel at least 10 apart.
size_t pixels_apart(const std::string &a, const std::string &b)
{
    int wa = 0, ha = 0, wb = 0, hb = 0;
    std::vector<uint8_t> pa = ppm_pixels(kit_read_file(a), &wa, &ha), pb = ppm_pixels(kit_read_file(b), &wb, &hb);
    size_t n = 0;
    for (size_t i = 0; wa == wb && ha == hb && i + 2 < pa.size(); i += 3) {
        bool apart = false;
        for (size_t c = 0; c < 3; c++) {
            apart |= std::abs(static_cast<int>(pa[i + c]) - static_cast<int>(pb[i + c])) >= 10;
        }
        n += apart;
    }
    return n;
}

TEST_F(GlviewLookRunTest, TheQuorvaneLookShowsALitHighColourUnitAndMissileSmoke)
{
    kit_game g = kit_game_world();
    g.qv_units = true;
    g.models[0].unit.radius = 300; // the orbit camera stays three radii away
    kit_game_endless(g);
    kit_mek_design d; // the player's: two missile racks
    d.name = "KA00STD";
    kit_mek_set_armour(d, 20, 8, 12);
    kit_mek_add_weapon(d, 1, 401);
    kit_mek_add_weapon(d, 2, 401);
    kit_mek_add_ammo(d, 3, 10401, 401);
    g.loadouts.push_back(d);
    game(g);
    env_.set("KZ7_SIZE", "192x144");
    const std::string qv = dir_ + "/quorvane/KZ7.PRJ";
    // The external camera circles to the side for 0.9 s, the player fires at
    // the first enemy at 1 s, and the picture at 1.5 s shows the unit in the
    // light of the quorvane folder's LITE record and of the missiles, and the
    // smoke trail toward the target; without particles the same picture has
    // no trail.
    std::string shot[2] = {dir_ + "/qv_unit_smoke.ppm", dir_ + "/qv_unit_no_smoke.ppm"};
    for (int k = 0; k < 2; k++) {
        glview_reset();
        env_.set("KZ7_AUTOPILOT", "1.6,0,0,0," + dir_ + "/final.ppm");
        env_.set("KZ7_SHOT", "1.5:" + shot[k]);
        env_.set("KZ7_HOLD", "0-0.9:ctrl+right,1.0-1.2:space");
        env_.set("KZ7_TEST_TARGET", "0");
        env_.set("KZ7_TEST_CAMODE", "1");
        env_.set("KZ7_NO_STARTUP", "1");
        env_.set("KZ7_EDITION", "enhanced");
        env_.set("KZ7_TEXTURES", "quorvane");
        if (k) {
            env_.set("KZ7_NO_PARTICLES", "1");
        }
        SimRun r = run_sim({"--sim", prj_, qv, "quorvane", "@", "KGAM"});
        kit_unsetenv("KZ7_NO_PARTICLES");
        EXPECT_EQ(r.rc, 0) << "stderr:\n" << r.err;
        EXPECT_EQ(r.out.find("quorvane: missile smoke from 1.3 s\n") != std::string::npos, k == 0)
            << "smoke only with particles; stdout:\n" << r.out;
        if (k == 0) { // a line once per process
            EXPECT_NE(r.out.find("quorvane: projectile light weapon "), std::string::npos)
                << "the missiles light their surroundings; stdout:\n"
                << r.out;
        }
    }
    expect_like_reference(shot[0], "qv_unit_smoke");
    EXPECT_GE(pixels_apart(shot[0], shot[1]), 10u) << "the smoke trail shows";
    // The puffs take the mission's palette ("KGAM_DA", its smoke entries white), not the scene's blue ones:
    // over the blue ground (hardly any red) the trail adds as much red as green.
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    const std::vector<uint8_t> with = ppm_pixels(kit_read_file(shot[0]), &w0, &h0);
    const std::vector<uint8_t> without = ppm_pixels(kit_read_file(shot[1]), &w1, &h1);
    ASSERT_TRUE(w0 == w1 && h0 == h1 && !with.empty()) << "two pictures of one size";
    double red = 0, green = 0;
    int n = 0;
    for (size_t i = 0; i + 2 < with.size(); i += 3) {
        const bool trail = std::abs(with[i + 2] - without[i + 2]) >= 6;
        if (trail && without[i] < 20 && without[i + 2] > 100) {
            red += with[i] - without[i];
            green += with[i + 1] - without[i + 1];
            n++;
        }
    }
    ASSERT_GT(n, 0) << "the trail crosses the blue ground";
    EXPECT_GT(red / n, 2.5) << "white smoke adds red over the blue ground (" << n << " pixels)";
    EXPECT_NEAR(red / n, green / n, 1.5) << "and as much green: a grey puff";
}

// A block holding the ground and the buildings: the quorvane look leaves out the ground object alone (it
// draws a ground of its own) and draws the buildings standing on it as it draws them in a block without a
// ground object. The first building, KBLD1, stands 60 m ahead, in the middle of the picture.
TEST_F(GlviewLookRunTest, TheQuorvaneLookDrawsTheBuildingsOfAGroundBlock)
{
    const std::string qv = dir_ + "/quorvane/KZ7.PRJ";
    std::string shot[2];
    for (int k = 0; k < 2; k++) {
        kit_game g = kit_game_world();
        g.ground_scrg = k == 1;
        game(g);
        env_.set("KZ7_SIZE", "192x144");
        glview_reset();
        shot[k] = dir_ + "/qv_ground_block" + std::to_string(k) + ".ppm";
        env_.set("KZ7_AUTOPILOT", "0.2,0,0,0," + dir_ + "/final.ppm,1");
        env_.set("KZ7_SHOT", "0.1:" + shot[k]);
        env_.set("KZ7_NO_STARTUP", "1");
        env_.set("KZ7_EDITION", "enhanced");
        env_.set("KZ7_TEXTURES", "quorvane");
        SimRun r = run_sim({"--sim", prj_, qv, "quorvane", "@", "KGAM"});
        ASSERT_EQ(r.rc, 0) << "stderr:\n" << r.err;
        EXPECT_NE(r.out.find(k ? "quorvane: 1 of 4 world objects with a Quorvane model"
                               : "quorvane: 0 of 4 world objects with a Quorvane model"),
                  std::string::npos)
            << "only the ground object is left out; stdout:\n"
            << r.out;
    }
    // The three buildings' faces at 192 x 144: KBLD1 in the middle, KBLD2 to the left, KBLD3 to the right.
    int w[2] = {0, 0}, h[2] = {0, 0};
    const std::vector<uint8_t> plain = ppm_pixels(kit_read_file(shot[0]), &w[0], &h[0]);
    const std::vector<uint8_t> ground = ppm_pixels(kit_read_file(shot[1]), &w[1], &h[1]);
    ASSERT_TRUE(w[0] == 192 && h[0] == 144 && w[1] == 192 && h[1] == 144) << "two pictures of 192 x 144";
    const struct {
        int x, y;
        const char *name;
    } faces[] = {{96, 85, "KBLD1"}, {62, 78, "KBLD2"}, {120, 78, "KBLD3"}};
    for (const auto &f : faces) {
        const size_t i = (static_cast<size_t>(f.y) * 192 + static_cast<size_t>(f.x)) * 3;
        for (size_t c = 0; c < 3; c++) {
            EXPECT_NEAR(ground[i + c], plain[i + c], 8)
                << f.name << " channel " << c << ": drawn in both blocks";
        }
        EXPECT_LT(ground[i] + ground[i + 1], 40) << f.name << ": the dark building face, not the ground";
    }
    const size_t g = (static_cast<size_t>(110) * 192 + 96) * 3;
    EXPECT_GT(ground[g + 1], ground[g + 2])
        << "below them the look's own green ground, not the block's ground";
}

TEST_F(GlviewLookRunTest, TheHudPaletteSlotFollowsTheStartTime)
{
    game(false, true);
    struct run {
        const char *start, *want;
    } runs[] = {{"0", " hudslot=8"}, {"18000", " hudslot=4"}, {"43200", " hudslot=0"}, {"64800", " hudslot=4"}};
    for (const run &l : runs) {
        glview_reset();
        env_.set("KZ7_AUTOPILOT", "0.1,0,0,0," + dir_ + "/final.ppm");
        env_.set("KZ7_STATE_DUMP", "1");
        env_.set("KZ7_EDITION", "dos");
        env_.set("KZ7_TEST_TOD_START", l.start);
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << "start " << l.start << "; stderr:\n" << r.err;
        size_t p = r.out.find("STATE final");
        ASSERT_NE(p, std::string::npos) << "the final record; stdout:\n" << r.out;
        std::string line = r.out.substr(p, r.out.find('\n', p) - p);
        EXPECT_NE(line.find(l.want), std::string::npos) << "start " << l.start << " s: expected" << l.want << " in "
                                                         << line;
    }
}

TEST_F(GlviewLookRunTest, TheHudPaletteSlotFollowsTheAmplifierWithoutTheQuorvaneArchive)
{
    // The quorvane look on the game's own textures: the world's colours come
    // from the HUD palette slots. Frames are 1000/30 ms apart and a key pressed
    // at t s is read in the frame of simulation time t + 33 ms: the amplifier
    // goes on at 533 ms and off at 2066 ms. Each change of it sets the slot
    // change due 994 ms later (1527 and 3060 ms), made by the first frame at or
    // after that time (1533 and 3066 ms). On, the target is slot 12, or slot 0
    // when slot 12 has no palette; off, the slot of the phase of the start
    // time plus 2066 x 182 / 181000 = 2 s: 21:00 is night (slot 8), noon is
    // day (slot 0). Before the first key the current slot is the start's own,
    // so the runs print nothing else; the HUD ends on the last slot printed.
    struct run {
        const char *name, *start;
        bool amp;
        const char *palslot, *hudslot;
    } runs[] = {
        {"night", "75600", true, "PALSLOT now=1533 slot=12\nPALSLOT now=3066 slot=8\n", "8"},
        {"noon", "43200", true, "PALSLOT now=1533 slot=12\nPALSLOT now=3066 slot=0\n", "0"},
        {"no amplifier palette", "75600", false, "PALSLOT now=1533 slot=0\nPALSLOT now=3066 slot=8\n", "8"},
    };
    for (const run &l : runs) {
        kit_game g = kit_game_world();
        g.quorvane = false;
        g.tod = true;
        g.tod_amp = l.amp;
        cockpit_script(g, "3.5");
        env_.set("KZ7_KEYS", "0.5:l,2.0:l");
        env_.set("KZ7_TEST_TOD_START", l.start);
        SimRun r = run_sim({"--sim", prj_, prj_, "quorvane", "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << l.name << "; stderr:\n" << r.err;
        EXPECT_EQ(lines_of(r.out, "PALSLOT"), l.palslot) << l.name << "; stdout:\n" << r.out;
        EXPECT_EQ(state_text(r.out, "final", "hudslot"), l.hudslot) << l.name << ": the HUD's slot at the end";
    }
}

TEST_F(GlviewLookRunTest, TheScrubPatchMovesToTheCellOfTheEye)
{
    // The kit's scrub block: a pad of 1,600 as its ground gives cells of
    // 16,384 and the patch moves once the eye is more than (16384 + 2048) / 2
    // = 9216 from the grid's centre (0, 0) in x or z. The cockpit's eye is 80
    // ahead of the player in z. The cell is the eye's place over 16,384 to the
    // nearest, halves away from zero; the anchor KSCRUB0 (1000, 2000) goes to
    // the cell's centre and the first scrub part, KSCRUB1 400 from it in x,
    // with it. The first frame after the start (33 ms) places the patch.
    struct run {
        const char *name;
        int32_t x, z; // the player's start
        bool textured;
        const char *want;
    } runs[] = {
        // Eye (20000, 30080): cells 1 (1.22) and 2 (1.84).
        {"far", 20000, 30000, true, "SCRG now=33 at 16384,32768 piece 16784,32768\n"},
        // Eye (-24576, 8192): both halves, -1.5 and 0.5, away from zero.
        {"halves", -24576, 8112, true, "SCRG now=33 at -32768,16384 piece -32368,16384\n"},
        // Eye (9216, -9216): not more than 9216 away, the patch stays.
        {"border", 9216, -9296, true, ""},
        // The terrain's texture maps off hide the scrub parts: nothing follows.
        {"hidden", 20000, 30000, false, ""},
    };
    for (const run &l : runs) {
        kit_game g = kit_game_world();
        g.quorvane = false;
        g.scrub = true;
        g.navs[0].x = l.x;
        g.navs[0].z = l.z;
        if (!l.textured) {
            g.snd[24] = 0;
        }
        cockpit_script(g, "0.5");
        SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << l.name << "; stderr:\n" << r.err;
        EXPECT_EQ(lines_of(r.out, "SCRG"), l.want) << l.name << "; stdout:\n" << r.out;
    }
}

// The SIMHASH lines of a run's output, in order.
std::vector<std::string> hash_lines(const std::string &out)
{
    std::vector<std::string> lines;
    for (size_t p = out.find("SIMHASH "); p != std::string::npos; p = out.find("SIMHASH ", p + 1)) {
        lines.push_back(out.substr(p, out.find('\n', p) - p));
    }
    return lines;
}

TEST_F(GlviewLookRunTest, TheSimulationDoesNotDependOnTheLook)
{
    game(true);
    const std::string qv = dir_ + "/quorvane/KZ7.PRJ";
    std::vector<std::string> runs[2];
    const char *arg[2] = {"dos", "quorvane"};
    for (int k = 0; k < 2; k++) {
        glview_reset();
        env_.set("KZ7_AUTOPILOT", "0.5,0.6,0.2,1," + dir_ + "/final.ppm");
        env_.set("KZ7_TEST_SIMHASH", "1");
        env_.set("KZ7_EDITION", k ? "enhanced" : "dos");
        env_.set("KZ7_TEXTURES", k ? "quorvane" : "original");
        SimRun r = run_sim({"--sim", prj_, k ? qv : prj_, arg[k], "@", "KGAM"});
        EXPECT_EQ(r.rc, 0) << arg[k] << "; stderr:\n" << r.err;
        runs[k] = hash_lines(r.out);
    }
    ASSERT_GE(runs[0].size(), 10u) << "a hash line every frame";
    EXPECT_EQ(runs[0], runs[1]) << "the same script gives the same simulation records in the dos and the quorvane look";
}

TEST_F(GlviewLookRunTest, TheQuorvaneLookWithoutItsFolderIsRefusedAndTheLookStays)
{
    game(false);
    env_.set("KZ7_AUTOPILOT", "0.2,0,0,0," + dir_ + "/final.ppm");
    env_.set("KZ7_TEST_LOOKSWITCH", "0.1:quorvane");
    env_.set("KZ7_TEST_SIMHASH", "1");
    env_.set("KZ7_EDITION", "dos");
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    EXPECT_EQ(r.rc, 0) << "a refused switch is no failure; stderr:\n" << r.err;
    EXPECT_NE(r.out.find("video mode: vkr quorvane not available (no quorvane folder) - dos kept\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("asked quorvane now dos"), std::string::npos) << "the look stays";
    EXPECT_EQ(r.out.find("video mode: vkr quorvane\n"), std::string::npos);
    std::vector<int> t = hash_times(r.out);
    for (size_t i = 1; i < t.size(); i++) {
        EXPECT_LE(t[i] - t[i - 1], 34) << "frame " << i;
    }
}

glr_renderer *no_renderer(void)
{
    return nullptr;
}

TEST_F(GlviewLookRunTest, ASwitchWithoutARendererWritesTheResultsAndEndsWith1)
{
    game(true);
    env_.set("KZ7_AUTOPILOT", "0.3,0,0,0," + dir_ + "/final.ppm");
    env_.set("KZ7_TEST_LOOKSWITCH", "0.1:enhanced");
    env_.set("KZ7_EDITION", "dos");
    glview_glr_create = no_renderer;
    SimRun r = run_sim({"--sim", prj_, prj_, "dos", "@", "KGAM"});
    glview_glr_create = glr_create;
    EXPECT_EQ(r.rc, 1) << "stdout:\n" << r.out;
    EXPECT_NE(r.err.find("look switch: no renderer\n"), std::string::npos) << r.err;
    EXPECT_TRUE(kit_exists(kit_game_install(dir_) + "/KZ7MSN.CFG")) << "the results are written before leaving";
    EXPECT_EQ(r.out.find("autopilot:"), std::string::npos) << "the run ends at the switch, before its script";
}

} // namespace

namespace
{

// ---------------------------------------------------------------------------
// Scene texture sets

// A 2 x 2 picture of one colour index.
std::vector<uint8_t> cel(uint8_t index)
{
    return kit_tex_grey(2, 2, std::vector<uint8_t>(4, index));
}

class GlviewSceneSetTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        dir_ = kit_tmpdir();
        kit_prj_archive a;
        uint16_t ka = kit_prj_put(a, "CEL", "KTA", cel(10));
        uint16_t kb = kit_prj_put(a, "CEL", "KTB", cel(20));
        // The root names A and B; B names A again, so A comes last and wins.
        kit_bwd sa, sb, root;
        sa.chunk("BMPJ", kit_bwd_bmpj(ka, "KTA")).chunk("BMID", kit_bwd_bmid(2, 1));
        kit_prj_put(a, "BWD", "KSA", sa.file());
        sb.chunk("INCL", kit_bwd_incl(0xFFFF, "KSA"));
        sb.chunk("BMPJ", kit_bwd_bmpj(kb, "KTB")).chunk("BMID", kit_bwd_bmid(1, 1));
        sb.chunk("BMPJ", kit_bwd_bmpj(kb, "KTB")).chunk("BMID", kit_bwd_bmid(2, 1));
        kit_prj_put(a, "BWD", "KSB", sb.file());
        std::vector<uint8_t> pal0(768, 1), pal1(768, 63);
        uint16_t p0 = kit_prj_put(a, "PAL", "KPAL0", pal0);
        uint16_t p1 = kit_prj_put(a, "PAL", "CYAN_DA", pal1);
        kit_bytes palg;
        palg.u16(p0).u16(999).u16(p1);
        root.chunk("PALG", palg);
        root.chunk("INCL", kit_bwd_incl(0xFFFF, "KSA")).chunk("INCL", kit_bwd_incl(0xFFFF, "KSB"));
        root.chunk("BMPJ", kit_bwd_bmpj(ka, "KTA")).chunk("BMID", kit_bwd_bmid(1, 1));
        // Slot 3: three frames, the last missing; bank 0 slot 4.
        root.chunk("BMPJ", kit_bwd_bmpj(ka, "KTA")).chunk("BMPJ", kit_bwd_bmpj(kb, "KTB"));
        root.chunk("BMPJ", kit_bwd_bmpj(77, "KMISS")).chunk("BMID", kit_bwd_bmid(3, 1));
        root.chunk("BMPJ", kit_bwd_bmpj(kb, "KTB")).chunk("BMID", kit_bwd_bmid(4, 0));
        kit_prj_put(a, "BWD", "KSCNSCN1", root.file());
        std::string path = dir_ + "/SCENE.PRJ";
        ASSERT_TRUE(kit_prj_write(path, a));
        char err[PRJ_ERRLEN];
        archive_ = prj_open(path.c_str(), err, sizeof err);
        ASSERT_NE(archive_, nullptr) << err;
    }
    void TearDown() override
    {
        c3d_free_scene(&scene_);
        if (archive_) {
            prj_close(archive_);
        }
        kit_rmtree(dir_);
    }
    std::string dir_;
    prj_archive *archive_ = nullptr;
    c3d_scene scene_{};
};

TEST_F(GlviewSceneSetTest, IncludedFilesComeAtTheirLastPlace)
{
    bwd_mission m{};
    ASSERT_EQ(bwd_mission_load(archive_, "KSCNSCN1", &m), 0);
    ASSERT_EQ(m.nfiles, 3);
    int order[8];
    int n = c3d_include_order(&m, order, 8);
    ASSERT_EQ(n, 3) << "each file once";
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        names.push_back(m.files[order[i]].name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"KSCNSCN1", "KSB", "KSA"})) << "root, B, then A at its last place";
    EXPECT_EQ(c3d_include_order(&m, order, 2), 2) << "at most max entries";
    bwd_mission_free(&m);
    EXPECT_EQ(c3d_include_order(nullptr, order, 8), 0);
}

TEST_F(GlviewSceneSetTest, LaterFilesOverrideTheSlotsTheyName)
{
    testing::internal::CaptureStderr();
    c3d_load_scene(archive_, archive_, 3, "KSCN", &scene_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "the scene has a texture map";
    ASSERT_NE(scene_.image[1], nullptr);
    ASSERT_NE(scene_.image[2], nullptr);
    EXPECT_EQ(scene_.image[1]->pixels[0], 20) << "slot 1: B's KTB replaces the root's KTA";
    EXPECT_EQ(scene_.image[2]->pixels[0], 10) << "slot 2: A, last in the order, replaces B's KTB";
    EXPECT_EQ(scene_.frame_count[3], 2) << "frames up to the first that does not decode";
    ASSERT_NE(scene_.frames[3][1], nullptr);
    EXPECT_EQ(scene_.frames[3][1]->pixels[0], 20);
    EXPECT_EQ(scene_.frame_rate[3], 45);
    EXPECT_EQ(scene_.image[3], scene_.frames[3][0]) << "frame 0 is the slot image";
    ASSERT_NE(scene_.bank0[4], nullptr) << "the second bank";
    EXPECT_EQ(scene_.image[4], nullptr);
    EXPECT_EQ(scene_.texture_count, 3);
    EXPECT_TRUE(scene_.variant_ok[0] && !scene_.variant_ok[1] && scene_.variant_ok[2]) << "a missing PAL id skipped";
    EXPECT_EQ(scene_.variant[0][0], 4) << "6-bit 1 widened";
    EXPECT_EQ(scene_.palette[0], 255) << "no KSCN_DA: the CYAN_DA palette";
    // Loading again frees the first set (ASan sees the images).
    c3d_load_scene(archive_, archive_, 3, "KSCN", &scene_);
    EXPECT_EQ(scene_.texture_count, 3);
}

TEST_F(GlviewSceneSetTest, AMissionWithoutScenesGivesAnEmptySet)
{
    testing::internal::CaptureStderr();
    c3d_load_scene(archive_, archive_, 3, "NOPE", &scene_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "no texture map for mission NOPE\n");
    EXPECT_EQ(scene_.texture_count, 0);
    for (const glr_image *img : scene_.image) {
        EXPECT_EQ(img, nullptr);
    }
    EXPECT_EQ(c3d_texture(archive_, 3, "KMISS"), nullptr) << "a record that does not exist";
    glr_image *q = c3d_texture(archive_, 5, "KTA");
    EXPECT_EQ(q, nullptr) << "an 8-bit picture is not a high-colour one";
}

} // namespace

#include "kit_world.h"

namespace
{

// ---------------------------------------------------------------------------
// The unit layer of a frame, from a mission state set up by hand

// The first weapon row of a class, -1 none.
int row_of_class(int klass)
{
    for (int k = 0; k < SIM_WEAPON_KINDS; k++) {
        if (combat_weapon_kind(k) == klass && combat_weapon_has_object(k)) {
            return k;
        }
    }
    return -1;
}

// How often `what` occurs in `text`.
int occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

class GlviewSceneListTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        glview_reset();
        g_world = 1;
        g_sim_ok = 1;
        g_zoom = 1;
        g_lodq = 1;
        g_view.eye[0] = g_view.eye[1] = g_view.eye[2] = 0;
        // Two units at 5,000 and 9,000 along z; the second destroyed.
        actors_ = static_cast<world3d_actor *>(calloc(2, sizeof(world3d_actor)));
        kit_world_hull(&actors_[0].repr, 0, 0, 5000);
        kit_world_hull(&actors_[1].repr, 0, 0, 9000);
        g_actors = actors_;
        g_actor_count = 2;
        g_ulink[0] = 1; // the link table's values of the two units
        g_ulink[1] = 2;
        g_sim.unit_count = 2;
        g_sim.units = static_cast<combat_unit *>(calloc(2, sizeof(combat_unit)));
        g_sim.units[1].dead = 1;
        g_sim.shots = static_cast<msim_shot *>(calloc(MSIM_MAX_SHOTS, sizeof(msim_shot)));
        g_sim.debris = static_cast<msim_debris *>(calloc(MSIM_MAX_DEBRIS, sizeof(msim_debris)));
        // Templates: every row a box.
        kit_world_slab(&tpl_, 0, -10, 10, -10, 10, -10, 10);
        for (int r = 0; r < 12; r++) {
            g_proj[r] = tpl_.parts[0];
            snprintf(g_proj[r].name, sizeof g_proj[r].name, "ROW%d", r);
            g_proj_scale[r][0] = g_proj_scale[r][1] = g_proj_scale[r][2] = 1;
        }
        g_proj_ok = 1;
    }
    void TearDown() override
    {
        memset(g_proj, 0, sizeof g_proj);
        g_proj_ok = 0;
        mech3d_free(&tpl_);
        world3d_free_actors(actors_, 2);
        g_actors = nullptr;
        g_actor_count = 0;
        free(g_sim.units);
        free(g_sim.shots);
        free(g_sim.debris);
        mech3d_free(&g_plpit);
        g_plpit_ok = 0;
        mech3d_free(&g_pl);
        g_pl_ok = 0;
        glview_reset();
        g_world = g_sim_ok = 0;
    }
    // The entry of the frame's layer with a part name.
    const mech3d_part *named(const char *name)
    {
        for (int i = 0; i < g_frame_layer.part_count; i++) {
            if (strcmp(g_frame_layer.parts[i].name, name) == 0) {
                return &g_frame_layer.parts[i];
            }
        }
        return nullptr;
    }
    // The entries of the frame's layer with a draw id.
    const mech3d_part *entry(uint64_t id)
    {
        for (int i = 0; i < g_frame_layer.part_count; i++) {
            if (g_frame_layer.parts[i].link == id) {
                return &g_frame_layer.parts[i];
            }
        }
        return nullptr;
    }
    void shot(int i, int kind, uint32_t seq, float x, float y, float z)
    {
        msim_shot &s = g_sim.shots[i];
        s.kind = kind;
        s.seq = seq;
        s.pos[0] = x;
        s.pos[1] = y;
        s.pos[2] = z;
        s.vel[2] = 50;
    }
    world3d_actor *actors_ = nullptr;
    mech3d_repr tpl_{};
};

TEST_F(GlviewSceneListTest, UnitsShotsAndDebrisBecomeEntries)
{
    int laser = row_of_class(0), missile = row_of_class(3), ppc = row_of_class(5);
    ASSERT_TRUE(laser >= 0 && missile >= 0 && ppc >= 0) << "the weapon table has lasers, missiles and class 5";
    shot(0, laser, 11, 10.6f, 20, 30);
    shot(1, missile, 17, 0, 0, 100);
    shot(2, ppc, 18, 0, 0, 200);
    g_sim.shot_count = 3;
    g_camode = 3;
    g_follow = 17; // the missile camera follows shot 17
    g_sim.debris[0].kind = 1;
    g_sim.debris[1].kind = 3; // a world piece beyond the world (none here)
    g_sim.debris[1].part = 40;
    g_sim.debris_count = 2;
    g_vision = 2;
    scene_list();

    const mech3d_part *u0 = entry(draw_id_unit(0, 1, 0)), *u1 = entry(draw_id_unit(1, 2, 0));
    ASSERT_NE(u0, nullptr) << "unit 0's part";
    ASSERT_NE(u1, nullptr) << "unit 1's part";
    EXPECT_EQ(u0->render_words[0], 1) << "vision 2: an undamaged unit's shade class";
    EXPECT_EQ(u1->render_words[0], 4) << "a destroyed unit's parts get class 4";
    const mech3d_part *s0 = entry(draw_id_shot(11));
    ASSERT_NE(s0, nullptr) << "the laser shot";
    EXPECT_EQ(s0->pos[0], 10) << "the shot's position cut to integers";
    EXPECT_EQ(s0->type_flags, 0x400u);
    EXPECT_EQ(s0->has_matrix, 1);
    EXPECT_STREQ(s0->name, "ROW0") << "class 0 draws row 0";
    EXPECT_EQ(entry(draw_id_shot(17)), nullptr) << "the followed shot is left out";
    const mech3d_part *s2 = entry(draw_id_shot(18));
    ASSERT_NE(s2, nullptr);
    EXPECT_STREQ(s2->name, "ROW4") << "class 5 draws row 4";
    const mech3d_part *d0 = entry(draw_id_debris(0));
    ASSERT_NE(d0, nullptr) << "the chunk";
    EXPECT_STREQ(d0->name, "ROW8") << "kind 1: the second explosion chunk";
    EXPECT_FLOAT_EQ(d0->matrix[0], 2.0f) << "drawn at twice its size";
    EXPECT_EQ(entry(draw_id_debris(1)), nullptr);
    EXPECT_EQ(g_frame_layer.part_count, 5) << "two units, two shots, one chunk";
    EXPECT_FLOAT_EQ(g_sim.view_pos[2], 0.0f);
    EXPECT_FLOAT_EQ(g_sim.cam_a0, 2.0f) << "2 x max(zoom, 1) / quality";
    EXPECT_EQ(g_sim.view_set, 1);
    g_sim_b8 = 1.5f;
    g_dos_b8 = 3.0f;
    scene_list();
    EXPECT_FLOAT_EQ(g_sim.cam_a0, 1.5f) << "the simulation's look's DOS projection factor, not the drawn look's";
    g_sim_b8 = g_dos_b8 = 0.0f;
    scene_list();

    // The DOS laser switch leaves lasers to the effects in any look.
    kit_setenv("KZ7_DOS_LASERS", "1");
    edition_look(&g_view);
    kit_unsetenv("KZ7_DOS_LASERS");
    g_follow = 0;
    scene_list();
    EXPECT_EQ(entry(draw_id_shot(11)), nullptr) << "no laser entry";
    EXPECT_NE(entry(draw_id_shot(17)), nullptr) << "missiles stay";
    edition_look(&g_view);
}

TEST_F(GlviewSceneListTest, ADestroyedUnitWhoseStatusFlagIsSetIsDrawnAsTheOthers)
{
    // Unit 1 (dead) at 9,000 cm: its representation 1 is loaded, so a forced
    // detail level shows as the actor's cached representation.
    g_vision = 2;
    // The hull's one part is the centre torso: with the status flag set it is
    // shaded by its level, which for a destroyed unit's centre torso is 2.
    ASSERT_EQ(actors_[1].repr.parts[0].location, 3);
    const struct {
        int intact;
        int shade;
    } cases[] = {{0, 4}, {1, 2}};
    for (const auto &c : cases) {
        g_sim.units[1].intact = c.intact;
        scene_list();
        const mech3d_part *u1 = entry(draw_id_unit(1, 2, 0));
        ASSERT_NE(u1, nullptr) << "unit 1's part, status flag " << c.intact;
        EXPECT_EQ(u1->render_words[0], c.shade) << "status flag " << c.intact << ": shade class " << c.shade
                                                << " (4 only while the flag is clear)";
    }
    g_sim.units[1].intact = 0;
}

TEST_F(GlviewSceneListTest, InTheQuorvaneLookABlownOffPieceTakesItsQuorvaneModel)
{
    // The quorvane archive holds unit 0's model: two boxes on nodes 0 and 1.
    std::string dir = kit_tmpdir();
    kit_unit u;
    u.layout = KIT_WTB_QUORVANE;
    u.levels = {{{0, -1, 0, 0, 0, "KQVA", 80}, {1, 0, 0, 100, 0, "KQVB", 40}}};
    kit_prj_archive a;
    kit_unit_add(a, u);
    ASSERT_TRUE(kit_prj_write(dir + "/QV.PRJ", a));
    char err[256] = "";
    prj_archive *qv = prj_open((dir + "/QV.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(qv, nullptr) << err;
    g_qv = qv;
    g_tex_kind = 5;
    snprintf(actors_[0].model_name, sizeof actors_[0].model_name, "KUNIT");
    g_sim.debris[0].kind = 2; // a piece of unit 0: its part 0, on node 0
    g_sim.debris[0].unit = 0;
    g_sim.debris[0].part = 0;
    g_sim.debris_count = 1;
    testing::internal::CaptureStdout();
    scene_list();
    scene_list();
    std::string out = testing::internal::GetCapturedStdout();
    const mech3d_repr *q = qv_unit_loaded(0);
    ASSERT_NE(q, nullptr) << "unit 0's quorvane model is loaded:\n" << out;
    int node0 = -1;
    for (int k = 0; k < q->part_count && node0 < 0; k++) {
        node0 = q->parts[k].object == 0 ? k : -1;
    }
    ASSERT_GE(node0, 0) << "the quorvane model has a part on node 0";
    const mech3d_part *piece = entry(draw_id_debris(0));
    ASSERT_NE(piece, nullptr) << "the piece is drawn";
    EXPECT_EQ(piece->model.objects, q->parts[node0].model.objects) << "with the quorvane part's model";
    EXPECT_STREQ(piece->name, "KHULL") << "the unit's own part, its model replaced";
    EXPECT_EQ(occurrences(out, "quorvane: blown-off piece KHULL as "), 1) << "once:\n" << out;
    g_qv = nullptr;
    g_tex_kind = 3;
    qv_teardown(); // the quorvane models go with the archive
    prj_close(qv);
    kit_rmtree(dir);
}

TEST_F(GlviewSceneListTest, FacingWorldPartsTurnToTheEyeAndScatteredWrecksAreLeftOut)
{
    // World parts: a plain one (layer 0 holds it), a camera-facing one at
    // x = 1000, a hidden facing one.
    mech3d_repr world{};
    for (int i = 0; i < 3; i++) {
        ASSERT_GE(kit_world_slab(&world, 0, -50, 50, 0, 300, -10, 10), 0);
        world.parts[i].pos[0] = 1000;
    }
    world.parts[1].movable = world.parts[2].movable = 1;
    world.parts[1].has_matrix = 1;
    world.parts[2].hidden = 1;
    snprintf(world.parts[0].name, sizeof world.parts[0].name, "KPLAIN");
    snprintf(world.parts[1].name, sizeof world.parts[1].name, "KTREE");
    snprintf(world.parts[2].name, sizeof world.parts[2].name, "KHIDDEN");
    g_sim.world_parts = &world;
    g_sim.blow_off_flags = static_cast<uint8_t *>(calloc(3, 1));
    g_sim.blow_off_flags[1] = 1; // unit 1's wreck was blown apart into debris
    kit_setenv("KZ7_FACING_LOG", "1");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    scene_list();
    scene_list();
    std::string out = testing::internal::GetCapturedStderr(); // a trace: on standard error
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("FACING"), std::string::npos);
    kit_unsetenv("KZ7_FACING_LOG");

    EXPECT_NE(entry(draw_id_unit(0, 1, 0)), nullptr) << "unit 0 is drawn";
    EXPECT_EQ(entry(draw_id_unit(1, 2, 0)), nullptr) << "the scattered wreck is not drawn beside its debris";
    EXPECT_EQ(named("KPLAIN"), nullptr) << "a plain world part is layer 0's";
    EXPECT_EQ(named("KHIDDEN"), nullptr) << "a hidden facing part";
    const mech3d_part *f = named("KTREE");
    ASSERT_NE(f, nullptr) << "the facing part is in the list";
    EXPECT_EQ(f->link, 0u) << "a world part without a link value: draw id 0";
    EXPECT_EQ(f->movable, 0) << "the copy is no longer a facing part";
    EXPECT_EQ(f->has_matrix, 0) << "it turns by its heading";
    EXPECT_FLOAT_EQ(f->yaw, mech3d_heading(-1000, 0)) << "toward the eye at the origin";
    EXPECT_EQ(f->render_words[0], 4) << "a world part without shade class gets 4";
    EXPECT_EQ(g_frame_layer.part_count, 2) << "unit 0 and the facing part";
    EXPECT_EQ(occurrences(out, "FACING KTREE pos=1000,0 eye=0,0 yaw="), 1) << "once per process:\n" << out;

    // The missile camera's eye stands at (1000, 0, -2000): the part turns to it.
    g_camode = 3;
    g_cam_eye[0] = 1000;
    g_cam_eye[2] = -2000;
    scene_list();
    f = named("KTREE");
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->yaw, mech3d_heading(0, -2000)) << "the follow camera's eye in camera mode 3";
    g_camode = 0;
    g_sim.world_parts = nullptr;
    free(g_sim.blow_off_flags);
    g_sim.blow_off_flags = nullptr;
    mech3d_free(&world);
}

TEST_F(GlviewSceneListTest, WithoutASimulationTheActorsAreDrawnWholeTaggedByTheirIndex)
{
    ASSERT_GE(kit_world_slab(&actors_[1].repr, 0, -50, 50, 0, 300, -10, 10), 0); // unit 1 has two parts
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < actors_[k].repr.part_count; i++) {
            actors_[k].repr.parts[i].link = 0x777; // whatever the parts held
        }
    }
    g_sim_ok = 0;
    scene_list();
    ASSERT_EQ(g_frame_layer.part_count, 3) << "every part of every actor, whatever its distance";
    const uint64_t want[3] = {0, 1, 1};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(g_frame_layer.parts[i].link, want[i]) << "entry " << i << " tagged with its actor's index";
    }
    EXPECT_EQ(g_pit_first, -1) << "no list was built";
    g_sim_ok = 1;
}

TEST_F(GlviewSceneListTest, AnimatedWorldPartsComeBeforeTheFacingOnes)
{
    // World parts in this order: a facing one, an animated one, one with both
    // flags, a hidden animated one.
    mech3d_repr world{};
    const char *names[4] = {"KTREE", "KDOOR", "KBOTH", "KGONE"};
    for (int i = 0; i < 4; i++) {
        ASSERT_GE(kit_world_slab(&world, 0, -50, 50, 0, 300, -10, 10), 0);
        world.parts[i].pos[0] = 1000 + 100 * i;
        snprintf(world.parts[i].name, sizeof world.parts[i].name, "%s", names[i]);
    }
    world.parts[0].movable = 1;
    world.parts[1].path_driven = 1;
    world.parts[2].movable = world.parts[2].path_driven = 1;
    world.parts[3].path_driven = world.parts[3].hidden = 1;
    static uint64_t paths_stand_in; // the scene list only asks whether the mission has paths
    g_sim.world_parts = &world;
    g_sim.paths = reinterpret_cast<world3d_paths *>(&paths_stand_in);
    g_actor_count = 0; // the world parts alone
    scene_list();
    auto at = [](const char *name) {
        for (int i = 0; i < g_frame_layer.part_count; i++) {
            if (strcmp(g_frame_layer.parts[i].name, name) == 0) {
                return i;
            }
        }
        return -1;
    };
    EXPECT_EQ(g_frame_layer.part_count, 3)
        << "the hidden part is left out, the part with both flags drawn once";
    EXPECT_EQ(at("KDOOR"), 0) << "the animated parts first, in part order";
    EXPECT_EQ(at("KBOTH"), 1) << "a part with both flags is an animated part";
    EXPECT_EQ(at("KTREE"), 2) << "then the facing parts";
    ASSERT_EQ(at("KGONE"), -1);
    const mech3d_part &door = g_frame_layer.parts[0];
    EXPECT_EQ(door.path_driven, 0) << "the copy is no longer animated";
    EXPECT_EQ(g_frame_layer.parts[1].movable, 1) << "the animated copy keeps its facing flag";
    EXPECT_EQ(g_frame_layer.parts[2].movable, 0);

    g_sim.paths = nullptr; // without paths the animated flag means nothing: both-flag parts face the eye
    scene_list();
    EXPECT_EQ(g_frame_layer.part_count, 2);
    EXPECT_EQ(at("KTREE"), 0);
    EXPECT_EQ(at("KBOTH"), 1);
    EXPECT_EQ(at("KDOOR"), -1);
    g_actor_count = 2;
    g_sim.world_parts = nullptr;
    mech3d_free(&world);
}

TEST_F(GlviewSceneListTest, TheEnhancedSkyMixOutlivesTheFramesQuorvaneFogValue)
{
    g_dos_tc = 1; // the enhanced look
    testing::internal::CaptureStdout();
    enhanced_fog("KGAM", &g_view);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g_view.hz_fog, 1.0f) << "enhanced_fog sets the sky mix";
    g_qv_skygnd.found = 0;
    scene_list();
    EXPECT_EQ(g_view.hz_fog, 1.0f) << "no quorvane sky parameters: the frame leaves the sky mix";
    EXPECT_EQ(g_view.qv_fog, 0.0f);
    g_qv_skygnd.found = 1;
    scene_list();
    EXPECT_EQ(g_view.qv_fog, 1.0f) << "with them the frame's quorvane fog value is on";
    EXPECT_EQ(g_view.hz_fog, 1.0f);
    g_qv_skygnd.found = 0;
    g_dos_tc = 0;
}

TEST_F(GlviewSceneListTest, TheExternalCameraShowsTheOwnModelOutsideTheEyeSphereAndWhileIntact)
{
    kit_world_hull(&g_pl, 0, 0, 0);
    g_pl_ok = 1;
    g_pilot = 1;
    g_cockpit = 0;
    g_camode = 1;
    g_sim.player_eye[2] = 300; // the camera at the origin, 300 from the eye point
    g_plink = 0x21;            // the link value of the player's own model
    const struct {
        int set;
        float radius;
        int dead, intact;
        bool drawn;
    } cases[] = {
        {0, 1000, 0, 0, true}, {1, 1000, 0, 0, false}, {1, 300, 0, 0, true}, {1, 299, 0, 0, true},
        {0, 0, 1, 0, false},   {0, 0, 1, 1, true}, // destroyed: only while the record keeps it intact
    };
    for (const auto &c : cases) {
        g_sim.eye_sphere_set = c.set;
        g_sim.eye_sphere_radius = c.radius;
        g_sim.player_unit.dead = c.dead;
        g_sim.player_unit.intact = c.intact;
        scene_list();
        EXPECT_EQ(entry(draw_id_unit(-1, 0x21, 0)) != nullptr, c.drawn)
            << "sphere " << c.set << " radius " << c.radius << " dead " << c.dead << " intact " << c.intact
            << ": the own model drawn " << c.drawn;
    }
    g_sim.eye_sphere_set = 0;
    g_sim.player_eye[2] = 0;
    g_sim.player_unit.dead = 0;
    g_sim.player_unit.intact = 0;
    g_camode = 0;
}

TEST_F(GlviewSceneListTest, TheCockpitKeepsTheFacesTowardTheEye)
{
    kit_world_hull(&g_pl, 0, 0, 0);
    g_pl_ok = 1;
    kit_world_slab(&g_plpit, 0, -100, 100, -100, 100, 900, 1100);
    g_plpit_ok = 1;
    g_cockpit = 1;
    g_camode = 0;
    scene_list();
    EXPECT_EQ(g_pit_first, 2) << "the cockpit after the two units";
    ASSERT_EQ(g_frame_layer.part_count, 3) << "the cockpit part";
    const mech3d_part &pit = g_frame_layer.parts[2];
    ASSERT_EQ(pit.model.count, 1);
    // The kit's boxes wind so that (b - a) x (c - a) points inward: seen from
    // in front, every side but the near one turns toward the eye.
    EXPECT_EQ(pit.model.objects[0].nfaces, 5) << "the near side is culled";
    EXPECT_EQ(g_plpit.parts[0].model.objects[0].nfaces, 6) << "the cockpit model itself keeps its faces";
    g_view.eye[2] = 1000; // inside the shell: every side faces the eye
    scene_list();
    ASSERT_EQ(g_frame_layer.part_count, 3);
    EXPECT_EQ(g_frame_layer.parts[2].model.objects[0].nfaces, 6);
    g_view.eye[2] = 0;

    g_zoom = 2;
    scene_list();
    EXPECT_EQ(g_frame_layer.part_count, 2) << "zoomed in: no cockpit geometry";
    g_zoom = 1;
    g_cockpit_frame = -1;
    scene_list();
    EXPECT_EQ(g_frame_layer.part_count, 2) << "a negative cockpit frame option: none";
    g_cockpit_frame = 0;
}

} // namespace

namespace
{

// ---------------------------------------------------------------------------
// The effects block of a frame, from a mission state set up by hand

// The first effect type that lights the scene, and one that does not.
int light_type(int lit)
{
    for (int t = 0; t < FX_TYPES; t++) {
        if (fx_light(t) == lit && fx_duration(t) > 0 && !(fx_flags(t) & FX_FOLLOWS_UNIT)) {
            return t;
        }
    }
    return -1;
}

class GlviewEffectsTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        glview_reset();
        g_world = 1;
        g_sim_ok = 1;
        g_tex_kind = 3;
        g_fxd = static_cast<fx_data *>(calloc(1, sizeof(fx_data)));
        g_fxw = static_cast<fx_pool *>(calloc(1, sizeof(fx_pool)));
        for (int &n : g_fxd->variant_count) {
            n = 8;
        }
        g_fx_ok = 1;
        g_sim.fx_lights = 1;
        g_sim.effect_slot = -1;
        g_sim.hit_unit = -2;
        g_sim.shots = static_cast<msim_shot *>(calloc(MSIM_MAX_SHOTS, sizeof(msim_shot)));
        g_view.eye[0] = g_view.eye[1] = g_view.eye[2] = 0;
    }
    void TearDown() override
    {
        free(g_fxd);
        free(g_fxw);
        g_fxd = nullptr;
        g_fxw = nullptr;
        g_fx_ok = 0;
        free(g_sim.shots);
        glview_reset();
        g_world = g_sim_ok = 0;
    }
};

// The sound of an effect at the listener's own position, mixed for a second:
// its energy.
double effect_sound_energy(prj_archive *archive, int type)
{
    g_sfx = sfx_create_offline(archive);
    float pos[3] = {0, 0, 0};
    on_effect(nullptr, type, pos);
    std::vector<float> buf(2 * 4096);
    double e = 0;
    for (int i = 0; i < 12; i++) {
        sfx_mix(g_sfx, buf.data(), 4096);
        for (float v : buf) {
            e += static_cast<double>(v) * v;
        }
    }
    sfx_destroy(g_sfx);
    g_sfx = nullptr;
    return e;
}

TEST_F(GlviewEffectsTest, AnEffectSoundIsHalvedOnlyInTheCockpitViewTheSimulationKnows)
{
    int type = -1;
    for (int t = 0; t < FX_TYPES && type < 0; t++) {
        type = fx_sound(t) > 0 && fx_sound(t) < 512 ? t : -1;
    }
    ASSERT_GE(type, 0) << "an effect type with a sound";
    std::string dir = kit_tmpdir();
    kit_prj_type snds;
    snds.tag = "SNDS";
    snds.records.push_back(kit_prj_rec(static_cast<uint16_t>(fx_sound(type)), "FXSND",
                                       kit_sflx_pcm(std::vector<uint8_t>(4000, 220))));
    kit_prj_archive a;
    a.types.push_back(snds);
    ASSERT_TRUE(kit_prj_write(dir + "/S.PRJ", a));
    char err[256] = "";
    prj_archive *archive = prj_open((dir + "/S.PRJ").c_str(), err, sizeof err);
    ASSERT_NE(archive, nullptr) << err;
    g_pl = mech3d_repr{};
    g_cockpit = 1;
    g_camode = 0;
    g_sim.cockpit_in_use = 1;
    double half = effect_sound_energy(archive, type);
    g_sim.cockpit_in_use = 0; // the simulation sees an external view
    double full = effect_sound_energy(archive, type);
    EXPECT_GT(half, 0.0) << "the effect sounds";
    EXPECT_NEAR(full / half, 4.0, 0.5) << "half loudness (a quarter of the energy) only in the cockpit view";
    prj_close(archive);
    kit_rmtree(dir);
}

TEST_F(GlviewEffectsTest, TheEffectTestListsTheSlotsOfItsType)
{
    int type = light_type(0);
    ASSERT_GE(type, 0);
    char value[32];
    snprintf(value, sizeof value, "%x:1:3", type); // three effects at 1 s
    kit_setenv("KZ7_FX_TEST", value);
    g_sim.now = 999;
    testing::internal::CaptureStdout();
    fx_test();
    std::string early = testing::internal::GetCapturedStdout();
    g_sim.now = 1000;
    testing::internal::CaptureStdout();
    fx_test();
    fx_test();
    std::string out = testing::internal::GetCapturedStdout();
    kit_unsetenv("KZ7_FX_TEST");
    EXPECT_EQ(early, "") << "not before its time";
    char line[64];
    snprintf(line, sizeof line, "FXTEST type %x slot 0 at 0,-21000\n", type);
    EXPECT_NE(out.find(line), std::string::npos) << "the first far effect:\n" << out;
    snprintf(line, sizeof line, "FXTEST type %x slot 2 at 0,3000\n", type);
    EXPECT_NE(out.find(line), std::string::npos) << "the near one, 3,000 ahead:\n" << out;
    EXPECT_EQ(occurrences(out, "FXTEST type "), 3) << "one line per live slot, once:\n" << out;
}

TEST_F(GlviewEffectsTest, TheNearestNewLightTakesTheEffectLight)
{
    int lit = light_type(1), dark = light_type(0);
    ASSERT_TRUE(lit >= 0 && dark >= 0) << "the type table has lighting and dark effects";
    kit_setenv("KZ7_FXLIGHT", "1");
    const float near[3] = {1000, 0, 0}, far[3] = {8000, 0, 0}, nearer[3] = {0, 0, 500};
    on_effect(nullptr, lit, near);
    on_effect(nullptr, dark, nearer);
    effects_frame();
    EXPECT_EQ(g_view.point_light, 1) << "a lighting effect gives the light";
    EXPECT_FLOAT_EQ(g_view.light_pos[0], 1000.0f) << "at the effect";
    EXPECT_FLOAT_EQ(g_view.ambient, 0.35f * 54.0f / 64.0f) << "light level 0";
    on_effect(nullptr, lit, far);
    effects_frame();
    EXPECT_FLOAT_EQ(g_view.light_pos[0], 1000.0f) << "a farther new light does not take it";
    on_effect(nullptr, lit, nearer);
    effects_frame();
    EXPECT_FLOAT_EQ(g_view.light_pos[2], 500.0f) << "a nearer one does";
    kit_unsetenv("KZ7_FXLIGHT");
    g_tex_kind = 5;
    effects_frame();
    EXPECT_EQ(g_view.point_light, 0) << "outside texture kind 3 only with KZ7_FXLIGHT";
    EXPECT_FLOAT_EQ(g_view.ambient, 0.35f);
}

TEST_F(GlviewEffectsTest, AFullPoolTellsTheSimulation)
{
    int t = light_type(0);
    ASSERT_GE(t, 0);
    g_fxd->variant_count[t] = 0; // the view pool refuses the type
    const float at[3] = {0, 0, 0};
    g_sim.effect_refused = 0;
    on_effect(nullptr, t, at);
    EXPECT_EQ(g_sim.effect_refused, 1) << "the simulation's pool-full flag";
}

TEST(GlviewFxRules, LitShotsWithADrawnObjectGiveProjectileLights)
{
    int laser = row_of_class(0), missile = row_of_class(3), hidden = SIM_WEAPON_KINDS; // no weapon, no object
    ASSERT_TRUE(laser >= 0 && missile >= 0) << "the weapon table has lasers and missiles";
    ASSERT_EQ(combat_weapon_has_object(hidden), 0);
    struct shot {
        int kind, light;
        float x;
        bool lights;
    } table[] = {
        {laser, 0, 100, false},   // no flag
        {missile, 1, 200, true},  // flag and object
        {hidden, 1, 300, false},  // flag, nothing drawn
        {laser, 1, 400, true},
    };
    msim_shot shots[4] = {};
    for (int i = 0; i < 4; i++) {
        shots[i].kind = table[i].kind;
        shots[i].light = table[i].light;
        shots[i].pos[0] = table[i].x;
        shots[i].pos[2] = 50;
    }
    glr_qv_point lights[FXW_LIGHTS] = {};
    glr_qv_point explosion{0, 0, 9000, 20000, 0.6f, 0.6f, 0.2f};
    const float eye[3] = {0, 0, 0};
    int n = fx_point_light_add(lights, 0, &explosion, eye);
    glr_qv_point first{};
    int kind = -2;
    n = fx_shot_lights(lights, n, shots, 4, eye, &first, &kind);
    ASSERT_EQ(n, 3) << "the explosion and the two lit shots that are drawn";
    EXPECT_EQ(kind, missile) << "the first lit shot's weapon";
    EXPECT_FLOAT_EQ(first.x, 200.0f);
    for (int i = 1; i < 3; i++) {
        EXPECT_FLOAT_EQ(lights[i].x, i == 1 ? 200.0f : 400.0f) << "light " << i << " at its shot";
        EXPECT_FLOAT_EQ(lights[i].z, 50.0f);
        EXPECT_FLOAT_EQ(lights[i].radius, 10000.0f) << "a projectile light reaches 10,000";
        // Without the quorvane archive every class lights in grey.
        EXPECT_FLOAT_EQ(lights[i].r, 0.2f);
        EXPECT_FLOAT_EQ(lights[i].g, 0.2f);
        EXPECT_FLOAT_EQ(lights[i].b, 0.2f);
    }
    shots[1].light = shots[3].light = 0;
    EXPECT_EQ(fx_shot_lights(lights, 1, shots, 4, eye, &first, &kind), 1) << "no flags, no lights";
    EXPECT_EQ(kind, -1) << "and no first shot";
}

TEST_F(GlviewEffectsTest, DosLasersBecomeGlowsUpToTheSpriteCap)
{
    int laser = row_of_class(1);
    ASSERT_GE(laser, 0);
    kit_setenv("KZ7_DOS_LASERS", "1");
    edition_look(&g_view);
    kit_unsetenv("KZ7_DOS_LASERS");
    g_proj_len[1] = 3000;
    msim_shot &s = g_sim.shots[0];
    s.kind = laser;
    s.vel[2] = 100;
    g_sim.shot_count = 1;
    effects_frame();
    int n = 0;
    const glr_sprite *sp = glview_fx_sprites(&n);
    ASSERT_EQ(n, 41) << "one class 1 shot, 3,000 long";
    EXPECT_FLOAT_EQ(sp[0].half_w, 28.0f);
    EXPECT_EQ(sp[0].wire_class, 2);
    ASSERT_NE(sp[0].image, nullptr);
    EXPECT_EQ(sp[0].image->width, 16);
    for (int i = 1; i < 30; i++) {
        g_sim.shots[i] = s;
    }
    g_sim.shot_count = 30;
    effects_frame();
    glview_fx_sprites(&n);
    EXPECT_EQ(n, FXW_SPRITES) << "30 x 41 glows are cut at 1,024 sprites";
    edition_look(&g_view);
}

TEST_F(GlviewEffectsTest, ALongLaserGivesEveryGlowOfItsLength)
{
    int laser = row_of_class(0);
    ASSERT_GE(laser, 0);
    kit_setenv("KZ7_DOS_LASERS", "1");
    edition_look(&g_view);
    kit_unsetenv("KZ7_DOS_LASERS");
    msim_shot &s = g_sim.shots[0];
    s.kind = laser;
    s.pos[2] = 50000;
    s.vel[2] = 100;
    g_sim.shot_count = 1;
    // Length: glows (n + 1 for n = length / 75), the last one's distance behind the shot. The last
    // length is a damaged model's: as many glows as the list holds.
    const struct {
        float length;
        int glows;
    } cases[] = {{0, 17},      {900, 17},    {3000, 41},          {9600, 129},
                 {20000, 267}, {60000, 801}, {1e12f, FXW_SPRITES}};
    for (const auto &c : cases) {
        g_proj_len[0] = c.length;
        effects_frame();
        int n = 0;
        const glr_sprite *sp = glview_fx_sprites(&n);
        ASSERT_EQ(n, c.glows) << "a laser " << c.length << " long";
        float len = c.length > 1200 ? c.length : 1200;
        if (n < FXW_SPRITES) {
            EXPECT_NEAR(sp[n - 1].pos[2], 50000 - (n - 1) * len / n, 0.5f)
                << "the tail glow of a laser " << c.length << " long";
        } else {
            EXPECT_LT(sp[n - 1].pos[2], sp[0].pos[2]) << "the glows run back from the shot";
        }
        EXPECT_FLOAT_EQ(sp[n - 1].half_w, 35.0f);
    }
    edition_look(&g_view);
}

} // namespace

namespace
{

TEST(GlviewLookSwitch, AMissingQuorvaneFolderIsRefusedOnTheHudAndTheConsole)
{
    glview_reset();
    std::string dir = kit_tmpdir();
    EnvGuard env;
    env.set("KZ7_CONFIG", dir + "/vkrport.cfg");
    ASSERT_TRUE(kit_write_file(dir + "/vkrport.cfg", "game=" + dir + "\n"));
    env.set("KZ7_STATE_DUMP", "1");
    g_tex_kind = 3;
    g_dos_tc = 1;
    glr_renderer *r = nullptr;
    glr_view view;
    glr_default_view(&view);
    testing::internal::CaptureStdout();
    look_apply(&r, &view, nullptr, 2, "KGAM");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "MSGV now=0 voice=0 Quorvane look not available\n"
                   "MSG now=0 Quorvane look not available\n"
                   "video mode: vkr quorvane not available (no quorvane folder) - enhanced kept\n");
    EXPECT_EQ(g_dos_tc, 1) << "the enhanced look stays";
    EXPECT_EQ(g_tex_kind, 3);
    testing::internal::CaptureStdout();
    look_apply(&r, &view, nullptr, 1, "KGAM");
    look_apply(&r, &view, nullptr, 3, "KGAM");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the current look and a look above 2 do nothing";
    glview_reset();
    kit_rmtree(dir);
}

} // namespace

namespace
{

TEST_F(GlviewEffectsTest, QuorvaneLookShotCardsTakeThePoolsTexturesAndSetOnesCards)
{
    const int card = row_of_class(6), flamer = row_of_class(8);
    ASSERT_TRUE(card >= 0 && flamer >= 0) << "the weapon table has class 6 and flamer rows";
    static uint8_t px[2][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
    static glr_image pool[2] = {{1, 1, px[0]}, {1, 1, px[1]}};
    c3d_scene *qv = qv_scene_set();
    qv->bank0[0x21] = &pool[0];
    qv->bank0[0x22] = &pool[1];
    qv_scene_mark(1);
    g_card_slot[0][0] = -1; // set 0 has no bitmap set for the card
    g_card_slot[1][0] = 0x21;
    g_card_half[0][0] = 100;
    g_card_half[1][0] = 300;
    g_flame_n[1] = 1;
    g_flame_slot[1][0] = 0x22;
    g_flame_top[1][0][1] = 400; // foot at the shot, top 4 m above it
    g_sim.shots[0].kind = card;
    g_sim.shots[0].vel[2] = 50;
    g_sim.shots[1].kind = flamer;
    g_sim.shots[1].vel[2] = 20;
    g_sim.shots[1].pos[2] = 500;
    g_sim.shot_count = 2;

    effects_reset();
    testing::internal::CaptureStdout();
    fx_shot_sprites(0, 1);
    fx_shot_sprites(0, 1);
    std::string out = testing::internal::GetCapturedStdout();
    int n = 0;
    const glr_sprite *sp = glview_fx_sprites(&n);
    ASSERT_EQ(n, 4) << "a card and a flame sprite, twice";
    EXPECT_EQ(sp[0].image, &pool[0]) << "the explosion card's texture from the quorvane pool";
    EXPECT_FLOAT_EQ(sp[0].half_h, 300) << "set 1's card half height";
    EXPECT_FLOAT_EQ(sp[0].pos2[1] - sp[0].pos[1], 600) << "stretched over twice that, upright";
    EXPECT_EQ(sp[0].rotated, 1) << "marked as a quorvane pool texture";
    EXPECT_EQ(sp[0].wire_class, 2) << "a shot sprite";
    EXPECT_EQ(sp[1].image, &pool[1]) << "the flame card's texture from the quorvane pool";
    EXPECT_FLOAT_EQ(sp[1].half_h, 200) << "half the foot-to-top distance of set 1's card";
    EXPECT_EQ(sp[1].rotated, 1);
    EXPECT_EQ(occurrences(
                  out, "quorvane: card drawn from the Quorvane pool, bank 0 slot 0x21, billboard 0x1004ef4c "
                       "tint 0xc8\n"),
              1)
        << "once:\n"
        << out;
    EXPECT_EQ(occurrences(out, "quorvane: flamer card from the Quorvane pool, bank 0 slot 0x22\n"), 1) << out;

    // Outside the quorvane look: set 0, which has neither a card bitmap set nor flame cards here.
    effects_reset();
    fx_shot_sprites(0, 0);
    glview_fx_sprites(&n);
    EXPECT_EQ(n, 0) << "set 0 draws nothing without its bitmap sets";

    qv->bank0[0x21] = qv->bank0[0x22] = nullptr;
    qv_scene_mark(0);
    memset(g_card_slot, 0, sizeof g_card_slot);
    memset(g_card_half, 0, sizeof g_card_half);
    g_flame_n[1] = 0;
    memset(g_flame_slot, 0, sizeof g_flame_slot);
    memset(g_flame_top, 0, sizeof g_flame_top);
    g_sim.shot_count = 0;
}

} // namespace
