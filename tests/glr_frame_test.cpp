// Tests of the world renderer's state and of a frame as the backend receives it: creation, the slot and
// sprite caches, the setters and their edge cases, the camera matrices, the sky section, the DOS camera
// and horizon, the layer passes, particles and sprites, the switches and the GPU error gate.
#include "glr_fixture.h"

#include "kit_fs.h"

// GLR_SHADER_BLOCK_MEMBERS: the blocks as the shader compiler laid them out.
#include "glr_block_offsets.h"
#include "rb_shaders.h"

#include <cstddef>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Used by the reference matrices, which work in double precision so that the tolerances of the
// comparisons are left to the renderer's float rounding.
const double PI = 3.14159265358979;

// Base of the frame tests: a recorder, a renderer and a view. The member order matters. rec comes
// before r, so the recording table is already installed when glr_create makes its handles, and the
// destructor's body destroys r while rec still exists, since members go after the body.
struct frame_env {
    glr_record rec;
    glr_renderer *r = glr_create();
    glr_view v;
    std::vector<uint8_t> palette = glr_ramp_palette();
    // All null to begin with: a test that wants a textured slot sets its entry before it builds
    // the parts, as scene_env does with slot 3.
    const glr_image *images[256] = {};

    // The checks here are EXPECT, since GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor. The view has no initialiser of its own, so glr_default_view
    // must fill it before a test changes single fields.
    frame_env()
    {
        EXPECT_NE(r, nullptr) << "the renderer must be created";
        glr_default_view(&v);
    }
    ~frame_env() { glr_destroy(r); }
    frame_env(const frame_env &) = delete;
    frame_env &operator=(const frame_env &) = delete;

    // Draws one full frame and leaves that frame alone in the lists of draws, calls and clears.
    // Handles, texture and buffer contents, upload counts, stream memory and the current state
    // carry over from frame to frame. Stream offsets keep growing, so a recorded draw still finds
    // the vertices of its own frame.
    void draw(int w = 320, int h = 200)
    {
        rec.draws.clear();
        rec.calls.clear();
        rec.clears.clear();
        glr_draw(r, &v, w, h);
    }
    // The draws of a vertex range of one layer's buffer.
    std::vector<const rec_draw *> layer_draws(int layer) const
    {
        // The pointers lead into rec.draws, so they hold until the next draw() clears that vector;
        // collect them again after each frame.
        std::vector<const rec_draw *> out;
        for (const rec_draw &d : rec.draws) {
            if (d.vbuf[0] == r->layers[layer].vbuf) {
                out.push_back(&d);
            }
        }
        return out;
    }
    std::vector<const rec_draw *> stream_draws() const
    {
        std::vector<const rec_draw *> out;
        for (const rec_draw &d : rec.draws) {
            // -1 in vertex slot 0 stands for stream memory, the same rule glr_record::vertex
            // follows when it looks a vertex up. Sky, horizon, skydome, particles and sprites come
            // this way, while the layers have buffers of their own.
            if (d.vbuf[0] == -1) {
                out.push_back(&d);
            }
        }
        return out;
    }
};

// A triangle of palette colour 1 in front of a camera at the origin looking along +z (the world's).
kit_wtb_object front_triangle(int32_t z = 1000, uint16_t attr = 0x0010)
{
    // The default attribute 0x0010 splits as glr_attr builds it: kind 0 in bits 12 to 14, palette
    // index 1 in bits 4 to 11, low bits 0. The z is the world's; the renderer's space has it
    // negated, so z = 1000 lies at -1000 there.
    return ko("tri", {kv(-100, -50, z), kv(100, -50, z), kv(0, 100, z)}, {kf({0, 1, 2}, attr)});
}

// Column-major 4 x 4 reference matrices in double precision.
struct m4 {
    // Starts at zero, which mul needs because it adds its products up in place, and which lets
    // persp_ref set just its five entries.
    double m[16] = {};
};

// The product a x b, so b is applied to a point first: mul(proj, view) takes world to eye to clip
// space. Entry (row r, column c) sits at c * 4 + r.
m4 mul(const m4 &a, const m4 &b)
{
    m4 o;
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            for (int k = 0; k < 4; k++) {
                o.m[c * 4 + r] += a.m[k * 4 + r] * b.m[c * 4 + k];
            }
        }
    }
    return o;
}

// The view matrix of a right-handed camera that looks along its own -z with (0, 1, 0) as up. The
// eye must differ from the aim and the view must not be straight up or down, or a length of 0 is
// divided by.
m4 look_at_ref(const double eye[3], const double aim[3])
{
    double f[3] = {aim[0] - eye[0], aim[1] - eye[1], aim[2] - eye[2]};
    double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double &x : f) {
        x /= fl;
    }
    // The cross product of the forward vector and up, with its zero terms dropped. Looking along
    // -z, f = (0, 0, -1) gives s = (1, 0, 0), and s x f below then gives u = (0, 1, 0).
    double s[3] = {-f[2], 0, f[0]};
    double sl = std::sqrt(s[0] * s[0] + s[2] * s[2]);
    s[0] /= sl;
    s[2] /= sl;
    double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    m4 o;
    // Side, up and backward are the rows of the rotation, so column j takes component j of each.
    for (int j = 0; j < 3; j++) {
        o.m[j * 4] = s[j];
        o.m[j * 4 + 1] = u[j];
        o.m[j * 4 + 2] = -f[j];
    }
    // The translation is the rotation applied to -eye. The third entry has no minus because its
    // row is already -f.
    o.m[12] = -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]);
    o.m[13] = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
    o.m[14] = f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2];
    o.m[15] = 1;
    return o;
}

// The usual OpenGL-style projection with the vertical field in degrees; dividing by 360 takes half
// the angle and turns it to radians in one step. For 40 degrees t = 1 / tan 20 = 2.747. Entry 11
// is -1, so the clip w is the distance in front of the camera.
m4 persp_ref(double fovy, double aspect, double n, double f)
{
    m4 o;
    double t = 1 / std::tan(fovy * PI / 360);
    o.m[0] = t / aspect;
    o.m[5] = t;
    o.m[10] = (f + n) / (n - f);
    o.m[11] = -1;
    o.m[14] = 2 * f * n / (n - f);
    return o;
}

// The tolerance is relative for entries above 1 and absolute below, so that entries near 0 don't
// demand an exact match: with the default, an entry of 800 may be off by 0.016 and one of 0.3 by
// 0.00002.
void expect_mat(const float *got, const m4 &want, const std::string &what, double rel = 2e-5)
{
    for (int i = 0; i < 16; i++) {
        double tol = rel * std::max(1.0, std::fabs(want.m[i]));
        EXPECT_NEAR(got[i], want.m[i], tol) << what << " entry " << i;
    }
}

// The first draw of layer 1 (units), which every camera test gives one triangle.
const rec_draw &unit_draw(frame_env &e)
{
    std::vector<const rec_draw *> d = e.layer_draws(1);
    EXPECT_FALSE(d.empty()) << "layer 1 is drawn";
    // A reference has to be returned even when the layer has no draw, and the EXPECT above doesn't
    // leave the function. The static empty draw outlives the call, so the caller's further checks
    // fail instead of reading a dangling reference.
    static rec_draw none;
    return d.empty() ? none : *d[0];
}

// Creation and the caches

TEST(GlrState, CreateMakesEveryHandleAndDestroyDeletesThem)
{
    // The recorder must exist before glr_create, or the handles would be asked of the real backend
    // and not be counted.
    glr_record rec;
    glr_renderer *r = glr_create();
    ASSERT_NE(r, nullptr) << "created";
    // Two layers with five buffers each make the 10.
    EXPECT_EQ(rec.calls_of("buf_new"), 10) << "five buffers a layer (vertices, spheres, colours, ranks, outlines)";
    // The sum is 1,349 textures; a new texture made at creation has to be added here.
    EXPECT_EQ(rec.calls_of("tex_new"), 1024 + 2 + 64 + 256 + 3)
        << "slots, ground, sky, sprite cache, skydome, DOS table, shaded palette, fade";
    EXPECT_EQ(r->program, 0) << "world program";
    // 0 means no handle: the recorder fills index 0 of its tables with a dead entry, so the first
    // real handle is 1.
    EXPECT_EQ(r->env_tex[2], 0) << "the mean-colour textures are made on first use";
    glr_destroy(r);
    // Adds up the live flags of both tables. The dead entries at index 0 add nothing, so one
    // handle left undeleted is enough to make the sum differ from 0.
    int alive = 0;
    for (const rec_tex &t : rec.tex) {
        alive += t.alive;
    }
    for (const rec_buf &b : rec.buf) {
        alive += b.alive;
    }
    EXPECT_EQ(alive, 0) << "destroy deletes every handle";
    glr_destroy(nullptr);
}

TEST(GlrState, DefaultViewValues)
{
    glr_view v;
    // Filled with a pattern that is nonzero in every byte, so a field that glr_default_view left
    // alone would show up in the checks for zero below.
    memset(&v, 0x55, sizeof v);
    glr_default_view(&v);
    EXPECT_EQ(v.yaw, 30) << "yaw";
    EXPECT_EQ(v.pitch, 10) << "pitch";
    EXPECT_EQ(v.fovy, 40) << "field of view";
    EXPECT_EQ(v.light_dir[1], 0.8f) << "light direction";
    EXPECT_EQ(v.ambient, 0.35f) << "ambient";
    EXPECT_EQ(v.clear_colour[2], 0.55f) << "clear colour";
    EXPECT_EQ(v.fog_colour[1], 0.43f) << "fog colour";
    EXPECT_EQ(v.mipmaps, 1) << "mipmaps";
    EXPECT_EQ(v.zoom, 0) << "zoom zeroed";
    EXPECT_EQ(v.qv_points[7].b, 0) << "the rest zeroed";
}

TEST(GlrState, SlotUploadsOncePerImageAndAgainForAnotherImageAtTheSameAddress)
{
    glr_record rec;
    glr_renderer *r = glr_create();
    glr_img a(4, 4, 1, 2, 3);
    // The reference into the recorder's vector holds because all the textures used here were made
    // by glr_create. A tex_new in between could move the vector's elements and leave it dangling.
    const rec_tex &t = rec.tex[r->slot_tex[12]];
    upload_texture(r, 12, a.get());
    upload_texture(r, 12, a.get());
    EXPECT_EQ(t.uploads, 1) << "the same image binds once";
    EXPECT_EQ(t.wrap_s, RB_REPEAT) << "slots repeat";
    EXPECT_EQ(t.mipmaps, 1) << "with mipmaps";
    // The record is freed and another made at the same address: a new size
    // (width, or only height) or new pixels must upload.
    a.px.assign(8 * 4 * 4, 9);
    // The record a.img stays where it is and its fields change, which is what a caller sees when
    // one image is freed and another gets the same memory. A cache that compared the record's
    // address alone would keep the old texture.
    a.img = {8, 4, a.px.data()};
    upload_texture(r, 12, a.get());
    EXPECT_EQ(t.uploads, 2) << "a changed width uploads again";
    std::vector<uint8_t> other(8 * 2 * 4, 7);
    a.img = {8, 2, other.data()};
    upload_texture(r, 12, a.get());
    EXPECT_EQ(t.uploads, 3) << "a changed height at the same address uploads again";
    // Same size as before, so the pixel pointer is the one thing that tells the images apart. The
    // vector other is still alive, so this one surely has another address.
    std::vector<uint8_t> again(8 * 2 * 4, 6);
    a.img.pixels = again.data();
    upload_texture(r, 12, a.get());
    EXPECT_EQ(t.uploads, 4) << "new pixels at the same address upload again";
    EXPECT_EQ(t.px[0], 6) << "and the new pixels are the texture";
    EXPECT_EQ(r->slot_h[12], 2) << "slot height";

    // A null image marks the slot unused and leaves its texture.
    upload_texture(r, 12, nullptr);
    EXPECT_EQ(r->slot_used[12], 0) << "not in use";
    EXPECT_EQ(t.uploads, 4) << "the texture is kept";
    glr_img frame(2, 2, 5, 5, 5);
    // With the slot marked unused, the frame is kept in slot_frame without reaching the texture,
    // hence the unchanged count of 4.
    glr_slot_frame(r, 12, frame.get());
    EXPECT_EQ(t.uploads, 4) << "a frame for an unused slot is only stored";
    EXPECT_EQ(r->slot_frame[12], frame.get()) << "stored";
    // Puts the slot back in use. The null image left the texture in place, so this bind is not
    // expected to add an upload, and the count of 5 below is reached by frame2 alone.
    upload_texture(r, 12, a.get());
    glr_img frame2(2, 2, 6, 6, 6);
    glr_slot_frame(r, 12, frame2.get());
    EXPECT_EQ(t.uploads, 5) << "a frame for a slot in use is uploaded at once";
    glr_slot_frame(r, 12, frame2.get());
    EXPECT_EQ(t.uploads, 5) << "the same frame again does nothing";

    // One past the last valid slot and one before the first. Counting the entries set in
    // slot_frame afterwards shows that neither was stored: the 1 is slot 12's.
    for (int slot : {256, -1}) {
        glr_slot_frame(r, slot, frame.get());
    }
    int stored = 0;
    for (const glr_image *f : r->slot_frame) {
        stored += f != nullptr;
    }
    EXPECT_EQ(stored, 1) << "slots 256 and -1 change nothing";
    // A null renderer must be accepted too; the check is that the call returns.
    glr_slot_frame(nullptr, 3, frame.get());

    glr_flush_textures(r);
    upload_texture(r, 12, a.get());
    EXPECT_EQ(t.uploads, 6) << "after a flush the next bind uploads again";
    EXPECT_EQ(r->slot_frame[12], nullptr) << "the flush forgets the frames";
    glr_destroy(r);
}

TEST(GlrState, SpriteCacheIsRoundRobinAndKeyedBySizeAndPixels)
{
    glr_record rec;
    glr_renderer *r = glr_create();
    // Held through pointers, so that an image keeps its address while the vector grows; the cache
    // compares addresses, and moved images would look like new ones.
    std::vector<std::unique_ptr<glr_img>> imgs;
    // One image more than the cache's 64 entries, so that the last has to push one out.
    for (int i = 0; i < 65; i++) {
        imgs.emplace_back(new glr_img(2, 2, static_cast<uint8_t>(i), 0, 0));
    }
    int first = sprite_texture(r, imgs[0]->get());
    EXPECT_EQ(first, r->sprite_tex[0]) << "the first entry";
    EXPECT_EQ(rec.tex[first].wrap_s, RB_CLAMP_TO_EDGE) << "sprites clamp";
    EXPECT_EQ(sprite_texture(r, imgs[0]->get()), first) << "a hit";
    EXPECT_EQ(rec.tex[first].uploads, 1) << "a hit does not upload";
    // Fills entries 1 to 63. Together with the hit on image 0 above, which took no entry, the next
    // miss comes round to entry 0.
    for (int i = 1; i < 64; i++) {
        sprite_texture(r, imgs[i]->get());
    }
    EXPECT_EQ(sprite_texture(r, imgs[64]->get()), first) << "the 65th image replaces entry 0";
    EXPECT_EQ(rec.tex[first].px[0], 64) << "with its pixels";
    // Shows that the replacement took a single entry and left its neighbour alone.
    EXPECT_EQ(sprite_texture(r, imgs[1]->get()), r->sprite_tex[1]) << "entry 1 is still there";
    // Another image at entry 1's address: other size.
    imgs[1]->px.assign(4 * 4 * 4, 200);
    imgs[1]->img = {4, 4, imgs[1]->px.data()};
    // The entry that takes the image is left open: the test reads the handle it gets back and
    // looks at that texture's width.
    int t = sprite_texture(r, imgs[1]->get());
    EXPECT_EQ(rec.tex[t].w, 4) << "an image of another size at the same address is uploaded afresh";
    EXPECT_EQ(sprite_texture(r, nullptr), 0) << "no image, no texture";
    glr_destroy(r);
}

TEST(GlrState, ParticleAndSpriteListsAreCopied)
{
    glr_record rec;
    glr_renderer *r = glr_create();
    std::vector<glr_particle> ps(10);
    // Marks the last element, so that a copy that stops one short is noticed.
    ps[9].size = 7;
    glr_set_particles(r, ps.data(), 10, 0.5f);
    EXPECT_EQ(r->particle_count, 10) << "copied";
    EXPECT_EQ(r->particle_cap, 10) << "grown to exactly the count";
    EXPECT_EQ(r->particles[9].size, 7) << "contents";
    EXPECT_EQ(r->particle_alpha, 0.5f) << "alpha";
    // The list's memory is kept when fewer particles come, so capacity and count differ from here
    // on: capacity 10, count 4.
    glr_set_particles(r, ps.data(), 4, 1);
    EXPECT_EQ(r->particle_cap, 10) << "a shorter list keeps the capacity";
    glr_set_particles(r, ps.data(), -3, 1);
    EXPECT_EQ(r->particle_count, 0) << "a negative count is 0";

    std::vector<glr_sprite> ss(5000);
    // The two marks lie on either side of the limit: index 1023 is the last sprite kept and 1024
    // the first one dropped.
    ss[1023].half_w = 3;
    ss[1024].half_w = 4;
    glr_set_sprites(r, ss.data(), 5000);
    EXPECT_EQ(r->sprite_count, 1024) << "5,000 sprites keep the first 1,024";
    EXPECT_EQ(r->sprites[1023].half_w, 3) << "the 1,024th";
    glr_set_sprites(r, ss.data(), 0);
    EXPECT_EQ(r->sprite_count, 0) << "0 empties the list";
    glr_set_sprites(r, ss.data(), -1);
    EXPECT_EQ(r->sprite_count, 0) << "so does a negative count";
    glr_destroy(r);
}

TEST(GlrState, WorldFadeClampsAndKeepsTheTextureWhenOff)
{
    glr_record rec;
    glr_renderer *r = glr_create();
    std::vector<uint8_t> pal = glr_ramp_palette();
    const float tint[3] = {0.5f, 0.25f, 1};
    const rec_tex &t = rec.tex[r->fade_tex];
    // The amount is held to at most 1, so 3 means a full fade.
    glr_set_world_fade(r, pal.data(), 3, tint);
    EXPECT_EQ(r->fade, 1) << "amount 3 stores 1";
    EXPECT_EQ(t.uploads, 1) << "the fade palette is uploaded";
    EXPECT_EQ(t.w, 256) << "256 x 1";
    EXPECT_EQ(t.h, 1) << "256 x 1";
    EXPECT_EQ(t.mipmaps, 0) << "without mipmaps";
    EXPECT_EQ(t.min, RB_NEAREST) << "nearest";
    EXPECT_EQ(t.wrap_s, RB_CLAMP_TO_EDGE) << "clamped";
    // Entry 10 of the ramp palette is (10, 245, 5). The texture has four bytes a texel, so its
    // green is byte 4 * 10 + 1 = 41.
    EXPECT_EQ(t.px[4 * 10 + 1], 245) << "palette entry 10, green";
    EXPECT_EQ(t.px[4 * 10 + 3], 255) << "alpha 255";
    EXPECT_EQ(r->tint_on, 1) << "tint on";
    glr_set_world_fade(r, pal.data(), 0.25f, nullptr);
    EXPECT_EQ(r->fade, 0.25f) << "amount kept";
    EXPECT_EQ(r->tint_on, 0) << "no tint";
    const float tint2[3] = {0.1f, 0.2f, 0.3f};
    // Amount and tint are separate: an amount of 0 ends the fade and uploads nothing, so the count
    // stays at the 2 of the calls before, but the tint given with it still takes effect.
    glr_set_world_fade(r, pal.data(), 0, tint2);
    EXPECT_EQ(r->fade, 0) << "amount 0 stores 0";
    EXPECT_EQ(t.uploads, 2) << "and leaves the fade texture";
    EXPECT_EQ(r->tint_on, 1) << "while the tint is still taken";
    EXPECT_EQ(r->tint[2], 0.3f) << "tint colour";
    // Without a palette there is nothing to fade to, so the amount of 1 is dropped and stored as
    // 0.
    glr_set_world_fade(r, nullptr, 1, nullptr);
    EXPECT_EQ(r->fade, 0) << "no palette, no fade";
    glr_set_damage_shade(r, 7);
    EXPECT_EQ(r->damage_sign, 1) << "damage shading brightens";
    glr_set_damage_shade(r, 0);
    EXPECT_EQ(r->damage_sign, 0) << "0 turns damage shading off again";
    glr_destroy(r);
}

TEST(GlrState, DosTableAndLook)
{
    glr_record rec;
    glr_renderer *r = glr_create();
    std::vector<uint8_t> pal = glr_ramp_palette(), shade(4096);
    // 16 shade rows of 256 entries, each row filled with 16 times its number, so a texel's value
    // tells which row it came from: row 3 holds 48.
    for (size_t i = 0; i < shade.size(); i++) {
        shade[i] = static_cast<uint8_t>(i / 256 * 16);
    }
    // Cleared first so that a value inherited from the shell doesn't select the debug program in
    // the checks that expect program 1.
    kit_unsetenv("KZ7_DOS_DEBUG");
    glr_set_dos(r, pal.data(), shade.data());
    EXPECT_EQ(r->dos_on, 1) << "DOS look on";
    EXPECT_EQ(r->program, 1) << "DOS program";
    const rec_tex &t = rec.tex[r->dos_table_tex];
    EXPECT_EQ(t.w, 256) << "table width";
    // The 16 shade rows with the palette as row 16 below them.
    EXPECT_EQ(t.h, 17) << "table height";
    EXPECT_EQ(t.mipmaps, 0) << "no mipmaps";
    EXPECT_EQ(t.min, RB_NEAREST) << "nearest";
    EXPECT_EQ(t.mag, RB_NEAREST) << "nearest";
    EXPECT_EQ(t.wrap_t, RB_CLAMP_TO_EDGE) << "clamped";
    EXPECT_EQ(t.px[4 * (3 * 256 + 9)], 48) << "shade row 3";
    // Entry 9 of the ramp palette has green 255 - 9 = 246.
    EXPECT_EQ(t.px[4 * (16 * 256 + 9) + 1], 246) << "palette row";
    std::vector<uint8_t> pal2(768, 77);
    // Changes the palette alone. The upload replaces the whole table, so the renderer has to keep
    // the shade rows from glr_set_dos; the check of row 3 shows they are still there.
    glr_set_dos_palette(r, pal2.data());
    EXPECT_EQ(t.uploads, 2) << "a palette change uploads again";
    EXPECT_EQ(t.px[4 * (16 * 256 + 9) + 1], 77) << "with the new palette row";
    EXPECT_EQ(t.px[4 * (3 * 256 + 9)], 48) << "and the shade rows kept";
    kit_setenv("KZ7_DOS_DEBUG", "1");
    // The variable counts at the time of this call, not at creation: the same renderer got program
    // 1 before it was set. The shade table may be null.
    glr_set_dos(r, pal.data(), nullptr);
    EXPECT_EQ(r->program, 3) << "KZ7_DOS_DEBUG selects the debug program";
    kit_unsetenv("KZ7_DOS_DEBUG");
    glr_set_dos(r, nullptr, nullptr);
    EXPECT_EQ(r->dos_on, 0) << "DOS look off";
    EXPECT_EQ(r->program, 0) << "world program";
    int64_t keys[3] = {1, 2, 3};
    glr_set_dos_links(r, keys, 3);
    // The renderer keeps the caller's pointer and makes no copy, so the table has to live as long
    // as it is in use.
    EXPECT_EQ(r->dos_links, keys) << "link table stored";
    glr_set_dos_links(r, nullptr, 3);
    EXPECT_EQ(r->dos_link_count, 0) << "no table, no count";
    glr_destroy(r);
}

TEST(GlrState, DrawArraysSendsTheFirstVertexOnlyOnALayerOrInTheDosProgram)
{
    frame_env e;
    // No vertex data is needed: the recorder stores the draw's numbers and uniform copies without
    // reading any vertices.
    glr_bind_stream(e.r, 0);
    glr_draw_arrays(e.r, 12, 3);
    EXPECT_EQ(e.rec.draws.back().wd.u_first, 0) << "outside a layer with program 0";
    EXPECT_EQ(e.rec.draws.back().wd.u_onlayer, 0) << "not on a layer";
    EXPECT_EQ(e.rec.draws.back().first, 12) << "the draw still starts at 12";
    // Sets the program directly and leaves dos_on at 0. That gives the rare mix checked below, the
    // DOS program with u_dos 0.
    e.r->program = 1;
    glr_draw_arrays(e.r, 12, 3);
    EXPECT_EQ(e.rec.draws.back().wd.u_first, 12) << "the DOS program always gets it";
    EXPECT_EQ(e.rec.draws.back().program, RB_PROGRAM_DOS_SHADE)
        << "with the DOS look's program for draws outside its colours (u_dos 0)";
}

// The camera

struct camera_case {
    const char *what;
    int has_target, first_person, zoom;
    // 0 keeps the perspective projection; a width above 0 replaces it with an orthographic one
    // that many world units wide.
    float ortho_width;
    int height;
};

// Computes each camera afresh from the view's fields and compares it with the uniforms of the unit
// layer's draw. Points given in the view have the world's z and are negated on the way in, while
// r->aim is already in the renderer's space.
TEST(FrameCamera, MatricesOfTheOrbitTargetFirstPersonAndOrthographicViews)
{
    const camera_case cases[] = {
        {"orbit fitting the scene", 0, 0, 0, 0, 200}, {"orbit with zoom 3", 0, 0, 3, 0, 200},
        {"target", 1, 0, 0, 0, 200},                  {"first person", 0, 1, 0, 0, 200},
        {"orthographic", 1, 0, 0, 1500, 200},         {"height 0 takes the width as aspect", 0, 0, 0, 0, 0},
    };
    for (const camera_case &c : cases) {
        frame_env e;
        glr_parts p;
        p.add(front_triangle());
        ASSERT_EQ(glr_set_actors(e.r, p.list(), e.palette.data(), e.images, 0, 0), 0) << "units built";
        // Aim and radius are set by hand after the build, so the expected distances below rest on
        // round numbers and not on the triangle's bounds.
        set3f(e.r->aim, 10, 20, -30);
        e.r->scene_radius = 100;
        e.v.zoom = static_cast<float>(c.zoom);
        e.v.has_target = c.has_target;
        set3f(e.v.target, 50, 60, 70);
        e.v.distance = 800;
        e.v.first_person = c.first_person;
        set3f(e.v.eye, 5, 6, 7);
        e.v.heading = 30;
        e.v.eye_pitch = -10;
        e.v.ortho_width = c.ortho_width;
        e.draw(320, c.height);
        const rec_draw &d = unit_draw(e);

        double aim[3] = {10, 20, -30}, eye[3], dist;
        double yaw = 30 * PI / 180, pitch = 10 * PI / 180;
        // A zoom multiplies the scene radius: 3 x 100 = 300. Without one the distance is such that
        // a sphere of the radius fits into half the field of view, 20 degrees, with 5 percent to
        // spare: 100 / 0.342 x 1.05 = 307.
        dist = c.zoom > 0 ? 100.0 * c.zoom : 100 / std::sin(20 * PI / 180) * 1.05;
        if (c.has_target) {
            aim[0] = 50;
            aim[1] = 60;
            aim[2] = -70;
            dist = 800;
        }
        // The direction from the aim to the eye, so the orbit camera stands at aim + dist x dir
        // and looks back. Yaw 0 and pitch 0 would place it on the +z side.
        const double dir[3] = {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
        for (int k = 0; k < 3; k++) {
            eye[k] = aim[k] + dist * dir[k];
        }
        // First person replaces both points. Heading 0 looks along -z here, the world's +z, and
        // the aim is put 1,000 units ahead. The distance of 1,200 is not where anything stands; it
        // serves the near and far planes alone.
        if (c.first_person) {
            eye[0] = 5;
            eye[1] = 6;
            eye[2] = -7;
            double h = 30 * PI / 180, pp = -10 * PI / 180;
            const double look[3] = {std::sin(h) * std::cos(pp), std::sin(pp), -std::cos(h) * std::cos(pp)};
            for (int k = 0; k < 3; k++) {
                aim[k] = eye[k] + 1000 * look[k];
            }
            dist = 1200;
        }
        // Both planes grow with the distance. The target view at 800 gets near 8 and far 200 +
        // 3200 = 3400; first person, with 1,200, gets near 60 and far 5000.
        double far_d = 2 * 100 + 4 * dist, near_d = c.has_target ? dist * 0.01 : dist * 0.05;
        m4 view = look_at_ref(eye, aim), proj;
        if (c.ortho_width > 0) {
            // Half the width is 750, and the height follows the window's shape: 750 x 200 / 320 =
            // 468.75. The two depth entries are constants that don't depend on the distance.
            double hw = c.ortho_width / 2, hh = hw * c.height / 320;
            proj.m[0] = 1 / hw;
            proj.m[5] = 1 / hh;
            proj.m[10] = -0.0000010000005;
            proj.m[14] = -1.0000009537;
            proj.m[15] = 1;
        } else {
            // A height below 1 counts as 1, so the aspect is the width itself, 320, and no
            // division by zero takes place.
            proj = persp_ref(40, c.height < 1 ? 320 : 320.0 / c.height, near_d, far_d);
        }
        // The view is compared alone first, so a failure of the product by itself points to the
        // projection.
        expect_mat(d.wf.u_view, view, std::string(c.what) + ": view");
        expect_mat(d.wf.u_mvp, mul(proj, view), std::string(c.what) + ": projection x view");
        // These two views write the point they look at back into the renderer, while the orbit
        // views read it from there.
        if (c.has_target || c.first_person) {
            EXPECT_NEAR(e.r->aim[0], aim[0], 1e-3) << c.what << ": the aim point is stored";
            EXPECT_NEAR(e.r->aim[2], aim[2], 1e-3) << c.what << ": the aim point is stored";
        }
    }
}

TEST(FrameCamera, FirstPersonRollTakesTheDosRows)
{
    frame_env e;
    glr_parts p;
    p.add(front_triangle());
    ASSERT_EQ(glr_set_actors(e.r, p.list(), e.palette.data(), e.images, 0, 0), 0) << "units built";
    e.v.first_person = 1;
    set3f(e.v.eye, 100, 200, 300);
    e.v.heading = 20;
    e.v.eye_pitch = 5;
    e.v.roll = 15;
    e.draw();
    const rec_draw &d = unit_draw(e);
    int64_t rows[9];
    // Nine entries, row by row, as fixed-point numbers in which 1.0 is 536870912, or 2 to the
    // 29th.
    dos_cam_rows(20, 5, 15, rows);
    const double eye[3] = {100, 200, -300};
    m4 want;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double x = rows[3 * i + j] / 536870912.0;
            // Turning z round on both the world's and the camera's side negates the entries where
            // exactly one of row and column is 2. rows[2] changes its sign, while rows[8] has it
            // changed twice and keeps it.
            want.m[j * 4 + i] = (i == 2) != (j == 2) ? -x : x;
        }
    }
    // The translation is the rotation applied to -eye, with the eye's z already negated to -300.
    for (int i = 0; i < 3; i++) {
        want.m[12 + i] = -(want.m[i] * eye[0] + want.m[4 + i] * eye[1] + want.m[8 + i] * eye[2]);
    }
    want.m[15] = 1;
    expect_mat(d.wf.u_view, want, "view from the DOS rows", 1e-5);
}

// A frame's passes and their state

// A scene of every group kind outside the DOS look: a textured triangle (slot 3), a plain one,
// a bank0 billboard, a shadow part; one unit triangle.
struct scene_env : frame_env {
    // frame_env is the base, so recorder and renderer are ready before these members. On the way
    // out the images and part lists go first and the renderer is destroyed after them.
    glr_img tex3{8, 8, 8, 8, 8}, sprite{4, 8, 1, 1, 1};
    const glr_image *bank0[256] = {};
    glr_parts world, units;

    scene_env()
    {
        // The images have to be in place before glr_set_mech, which is given the table when it
        // builds the layer.
        images[3] = tex3.get();
        bank0[2] = sprite.get();
        glr_set_bank0(r, bank0);
        // Attribute 0x5003 is kind 5 with low byte 3, which picks texture slot 3. The next part's
        // 0x1010 is kind 1 with palette index 1 and has no texture.
        world.add(front_triangle(1000, 0x5003), KIT_WTB_QUORVANE);
        world.add(front_triangle(1000, 0x1010), KIT_WTB_QUORVANE);
        // Attribute 0x3020 is kind 3 with index 2 in bits 4 to 11, so the part takes bank0[2] and
        // lands in group GLR_GROUP_BANK0 + 2.
        world.add(ko("bb", {kv(0, 300, 0, 0, 0), kv(0, 200, 0, 0, 7), kv(9, 250, 0)}, {kf({0, 1, 2}, 0x3020)}));
        // The word is set on the reference at once, because the next add may move the parts. It
        // sends the part to the shadow group.
        world.add(front_triangle()).render_words[3] = 1;
        units.add(front_triangle(900));
        EXPECT_EQ(glr_set_mech(r, world.list(), palette.data(), images, 0, 0), 0) << "scene built";
        EXPECT_EQ(glr_set_actors(r, units.list(), palette.data(), images, 0, 0), 0) << "units built";
    }
};

TEST(FramePasses, SkyGroundLayersAndStateInOrder)
{
    scene_env e;
    // Setting the flags is enough: the textures exist since creation, and the test looks at which
    // handles are bound, not at their pixels.
    e.r->env_present[0] = e.r->env_present[1] = 1; // a ground and a sky image installed
    e.r->sky_tiling = 2;
    e.v.fog_on = 1;
    e.v.fog_dist = 5000;
    e.v.far_cull = 7000;
    e.draw();
    ASSERT_EQ(e.rec.clears.size(), 1u) << "one clear";
    EXPECT_EQ(e.rec.clears[0][2], 0.55f) << "cleared to the clear colour";
    const std::vector<rec_draw> &d = e.rec.draws;
    ASSERT_EQ(d.size(), 2u + 4 + 1) << "sky box, ground, four scene groups, one unit group";

    EXPECT_EQ(d[0].first, 0) << "sky walls and ceiling";
    // Five faces, four walls and the ceiling, of two triangles each: 5 x 6 = 30 vertices. That is
    // why the ground begins at 30 and the DOS horizon at 36.
    EXPECT_EQ(d[0].count, 30) << "sky walls and ceiling";
    EXPECT_EQ(d[0].vbuf[0], -1) << "from the stream";
    EXPECT_EQ(d[0].depth_test, 0) << "sky without depth test";
    EXPECT_EQ(d[0].depth_write, 0) << "sky without depth writes";
    EXPECT_EQ(d[0].tex[0], e.r->env_tex[1]) << "the sky image";
    EXPECT_EQ(d[0].wf.u_qvfog[0], 0) << "no fog on the sky";
    EXPECT_EQ(d[0].wf.u_qvfog[3], 1) << "no fog on the sky";
    EXPECT_EQ(d[0].wf.u_ambient, 1) << "full ambient on the sky";
    // Without translation the box moves with the eye, so its walls are equally far from any
    // position.
    EXPECT_EQ(d[0].wf.u_view[12], 0) << "the sky view has no translation";
    const glr_vertex *sky = e.rec.vertex(d[0], 0);
    ASSERT_NE(sky, nullptr) << "sky vertices in the stream";
    // Corner 1 has u = 1, times the tiling of 2. Corner 2 has v = 1, which is scaled by 0.2 as
    // well: 1 x 2 x 0.2 = 0.4.
    EXPECT_EQ(sky[1].uv[0], 2) << "wall u x sky tiling";
    EXPECT_FLOAT_EQ(sky[2].uv[1], 0.4f) << "wall v x sky tiling x 0.2";
    EXPECT_EQ(sky[0].pos[1], 2200000) << "wall top";
    EXPECT_EQ(sky[2].pos[1], -400000) << "wall bottom";
    EXPECT_EQ(sky[24].pos[1], 2000000) << "ceiling height";

    EXPECT_EQ(d[1].first, 30) << "ground";
    EXPECT_EQ(d[1].count, 6) << "ground";
    EXPECT_EQ(d[1].depth_test, 1) << "ground with depth test";
    EXPECT_EQ(d[1].depth_write, 1) << "ground writes depth without painter's order";
    EXPECT_EQ(d[1].tex[0], e.r->env_tex[0]) << "the ground image";
    EXPECT_EQ(d[1].wf.u_qvfog[0], 1) << "fog on the ground";
    // Vertex numbers count from the draw's own first vertex, so ground[0] is vertex 30 of the
    // stream.
    const glr_vertex *ground = e.rec.vertex(d[1], 0);
    EXPECT_EQ(ground[0].normal[1], 1) << "ground normal up";

    // Layer 0: slot 3, plain, bank0, shadows; then layer 1.
    const glr_layer &l0 = e.r->layers[0];
    // The table's order is the order the groups must be drawn in: row i is matched with draw 2 +
    // i, after sky and ground. A textured value of -1 leaves that uniform unchecked, as for the
    // shadows.
    struct pass_case {
        int group;
        int textured, blend, ublend, depth_write, shadow, bias;
    } passes[] = {{3, 1, 0, 0, 1, 0, 0},
                  {GLR_GROUP_PLAIN, 0, 0, 0, 1, 0, 0},
                  {GLR_GROUP_BANK0 + 2, 1, 1, 1, 1, 0, 0},
                  {GLR_GROUP_SHADOW, -1, 1, 0, 0, 1, 1}};
    for (int i = 0; i < 4; i++) {
        const rec_draw &x = d[2 + i];
        const pass_case &c = passes[i];
        EXPECT_EQ(x.first, l0.first[c.group]) << "group " << c.group << " first";
        EXPECT_EQ(x.count, l0.count[c.group]) << "group " << c.group << " count";
        EXPECT_EQ(x.vbuf[0], l0.vbuf) << "group " << c.group << ": the layer's vertex stream";
        EXPECT_EQ(x.vbuf[1], l0.sbuf) << "the sphere stream";
        EXPECT_EQ(x.vbuf[2], l0.cbuf) << "the colour stream";
        EXPECT_EQ(x.storage, l0.vbuf) << "the vertex stream as storage";
        EXPECT_EQ(x.storage_aux, 0) << "no ranks outside the DOS look";
        EXPECT_EQ(x.storage_frag, 0) << "no outline table outside the DOS look";
        EXPECT_EQ(x.wd.u_onlayer, 1) << "on the layer";
        EXPECT_EQ(x.wd.u_first, l0.first[c.group]) << "u_first on the layer";
        if (c.textured >= 0) {
            EXPECT_EQ(x.wd.u_textured, c.textured) << "group " << c.group << " textured";
        }
        EXPECT_EQ(x.blend, c.blend) << "group " << c.group << " blending";
        EXPECT_EQ(x.wd.u_blend, c.ublend) << "group " << c.group << " u_blend";
        EXPECT_EQ(x.depth_write, c.depth_write) << "group " << c.group << " depth writes";
        EXPECT_EQ(x.wd.u_shadow, c.shadow) << "group " << c.group << " shadow";
        EXPECT_EQ(x.bias_on, c.bias) << "group " << c.group << " depth bias";
        EXPECT_EQ(x.wf.u_far, 7000) << "the far culling distance";
        EXPECT_EQ(x.wf.u_vp[0], 320) << "viewport size";
        EXPECT_EQ(x.program, 0) << "world program";
    }
    EXPECT_EQ(d[2].tex[0], e.r->slot_tex[3]) << "slot 3 bound";
    EXPECT_EQ(d[2].wd.u_texsize[0], 8) << "slot 3 size";
    // The bank0 images follow the 256 ordinary slots: 256 + 2 = 258.
    EXPECT_EQ(d[4].tex[0], e.r->slot_tex[GLR_SLOT_BANK0 + 2]) << "bank0 slot 258 bound";
    EXPECT_EQ(d[5].bias_constant, -1) << "shadow bias constant";
    EXPECT_EQ(d[5].bias_slope, -4) << "shadow bias slope";
    EXPECT_EQ(e.rec.tex[e.r->slot_tex[3]].min, RB_LINEAR_MIPMAP_LINEAR) << "layer filter with mipmaps";
    EXPECT_EQ(e.rec.tex[e.r->slot_tex[3]].mag, RB_LINEAR) << "layer filter with mipmaps";
    EXPECT_EQ(d[6].vbuf[0], e.r->layers[1].vbuf) << "then layer 1";
    // The recorder logs no program, texture, vertex or uniform calls, so this says that the
    // scissor is the last of the calls it does log. The checks after it read the state the frame
    // leaves to whatever draws next.
    EXPECT_EQ(e.rec.calls.back(), "scissor") << "the frame ends with the scissor off";
    EXPECT_EQ(e.rec.state.scissor_on, 0) << "scissor off";
    EXPECT_EQ(e.rec.state.blend, 0) << "blending off at the end";
    EXPECT_EQ(e.rec.state.depth_write, 1) << "depth writes on at the end";
}

TEST(FramePasses, UnitsOnlyDrawsLayerOneWithItsMonoColourOnBlack)
{
    scene_env e;
    // Sky, particle and sprite are all installed, and layer 0 has its groups, so the single draw
    // expected below shows that each of them was left out.
    e.r->env_present[1] = 1;
    glr_particle part = {{0, 0, 500}, 4, e.sprite.get()};
    glr_set_particles(e.r, &part, 1, 1);
    glr_sprite s = {};
    s.image = e.sprite.get();
    glr_set_sprites(e.r, &s, 1);
    e.v.units_only = 1;
    const float mono[4] = {0.1f, 0.2f, 0.3f, 1};
    // The fourth component is the mode: 1 paints the units in the one colour given by the first
    // three, and 2 keeps their vertex colours.
    memcpy(e.v.unit_mono, mono, sizeof mono);
    e.draw();
    ASSERT_EQ(e.rec.clears.size(), 1u) << "one clear";
    EXPECT_EQ(e.rec.clears[0][0], 0) << "black";
    EXPECT_EQ(e.rec.clears[0][2], 0) << "black";
    ASSERT_EQ(e.rec.draws.size(), 1u) << "only layer 1: no sky, layer 0, particles or sprites";
    EXPECT_EQ(e.rec.draws[0].vbuf[0], e.r->layers[1].vbuf) << "layer 1";
    EXPECT_EQ(e.rec.draws[0].wd.u_mono[1], 0.2f) << "with the unit mono colour";
    EXPECT_EQ(e.rec.draws[0].wd.u_mono[3], 1) << "with the unit mono colour";
}

// A flat unit view (units only, vertex colours alone: the damage view) takes the high-colour program
// without its lights or fog in every look, the DOS look too, whose program would read the forced part
// colours as its colour codes; the look is back for the next view. A units-only view with one mono
// colour keeps the look's program.
TEST(FramePasses, AFlatUnitViewTakesTheHighColourPathInEveryLook)
{
    scene_env e;
    glr_set_dos(e.r, e.palette.data(), nullptr);
    // Kept for the end of each round: the flat view may change the program for its own draws, but
    // r->program must come back to this value.
    const int dos_program = e.r->program;
    ASSERT_NE(dos_program, 0) << "the DOS look has its own program";
    e.v.units_only = 1;
    e.v.fog_on = 1;
    e.v.fog_dist = 5000;
    e.v.qv_lit = 1;
    // The same view drawn twice with just the mode changed. Fog and high-colour lights stay asked
    // for in both, so a 0 in a draw is the renderer's choice and not the view's.
    struct {
        float w;
        int program, dos, fog;
        const char *what;
    } cases[] = {
        {2, 0, 0, 0, "vertex colours alone: the high-colour path, no fog"},
        {1, RB_PROGRAM_DOS_FLAT, 1, 1, "one mono colour: the look's own path (its flat faces' program)"},
    };
    for (const auto &c : cases) {
        const float mono[4] = {0, 0, 0, c.w};
        memcpy(e.v.unit_mono, mono, sizeof mono);
        e.draw();
        ASSERT_EQ(e.rec.draws.size(), 1u) << c.what << ": layer 1 alone";
        const rec_draw &d = e.rec.draws[0];
        EXPECT_EQ(d.program, c.program) << c.what;
        EXPECT_EQ(d.wf.u_dos, c.dos) << c.what << ": the DOS paths";
        EXPECT_EQ(d.wf.u_qvfog[0], c.fog) << c.what << ": fog";
        EXPECT_EQ(d.wd.u_qvlit, 0) << c.what << ": no high-colour lights";
        EXPECT_EQ(d.wd.u_mono[3], c.w) << c.what << ": the view's mono setting";
        EXPECT_EQ(e.r->dos_on, 1) << c.what << ": the DOS look stays on";
        EXPECT_EQ(e.r->program, dos_program) << c.what << ": with its program";
    }
    // Outside the DOS look the high-colour lights are off for the flat view alone.
    glr_set_dos(e.r, nullptr, nullptr);
    for (const float w : {2.0f, 1.0f}) {
        const float mono[4] = {0, 0, 0, w};
        memcpy(e.v.unit_mono, mono, sizeof mono);
        e.draw();
        ASSERT_EQ(e.rec.draws.size(), 1u) << "mono " << w << ": layer 1 alone";
        // Mode 2 turns the lights off and mode 1 leaves them on, which separates the flat view
        // from the mono one now that the DOS look no longer turns them off for both.
        EXPECT_EQ(e.rec.draws[0].wd.u_qvlit, w > 1.5f ? 0 : 1) << "mono " << w << ": high-colour lights";
    }
}

TEST(FramePasses, WireframeDrawsBillboardsOpaqueSkipsShadowsAndShowsTheTriangleCopies)
{
    scene_env e;
    e.v.wireframe = 1;
    e.draw();
    EXPECT_EQ(e.rec.clears[0][1], 0) << "wireframe clears to black";
    const glr_layer &l0 = e.r->layers[0];
    bool shadow = false, bank0 = false;
    for (const rec_draw &d : e.rec.draws) {
        shadow = shadow || d.first == l0.first[GLR_GROUP_SHADOW];
        // The first vertex alone doesn't identify a group, since another buffer can have a draw
        // that starts at the same number; the buffer has to match too.
        if (d.first == l0.first[GLR_GROUP_BANK0 + 2] && d.vbuf[0] == l0.vbuf) {
            bank0 = true;
            EXPECT_EQ(d.blend, 0) << "bank0 billboards opaque";
            EXPECT_EQ(d.wd.u_blend, 0) << "bank0 billboards opaque";
            EXPECT_FLOAT_EQ(d.wd.u_wire[0], 60 / 255.0f) << "layer-0 wire colour";
        }
    }
    EXPECT_TRUE(bank0) << "billboards are drawn";
    EXPECT_FALSE(shadow) << "no shadows in wireframe";
    // The units come last in this scene, which has no particles or sprites, so the final draw
    // carries layer 1's wire colour.
    EXPECT_FLOAT_EQ(e.rec.draws.back().wd.u_wire[2], 215 / 255.0f) << "layer-1 wire colour";

    glr_set_dos(e.r, e.palette.data(), nullptr);
    // Asks for the plain triangle copies of billboard faces. The scene is built again afterwards
    // because the copies are vertices of the layer itself, in a group of their own.
    glr_set_dos_ie_triangles(e.r, 1);
    ASSERT_EQ(glr_set_mech(e.r, e.world.list(), e.palette.data(), e.images, 0, 0), 0) << "scene rebuilt";
    e.draw();
    const glr_layer &l = e.r->layers[0];
    ASSERT_EQ(l.count[GLR_GROUP_TRI], 3) << "the billboard face's copy";
    bool copy = false;
    for (const rec_draw &d : e.rec.draws) {
        // Two triangles, 6 vertices, make a billboard, while its copy in GLR_GROUP_TRI has the
        // face's 3.
        EXPECT_FALSE(d.vbuf[0] == l.vbuf && d.first == l.first[GLR_GROUP_BANK0 + 2] && d.count == 6)
            << "no billboards in DOS wireframe with the triangle mode";
        if (d.vbuf[0] == l.vbuf && d.first == l.first[GLR_GROUP_TRI]) {
            copy = true;
            EXPECT_EQ(d.wd.u_textured, 0) << "the copy is untextured";
        }
        EXPECT_EQ(d.wf.u_dos, 0) << "wireframe turns the DOS paths off";
    }
    EXPECT_TRUE(copy) << "group 1027 is drawn in wireframe";
    e.v.wireframe = 0;
    e.draw();
    for (const rec_draw &d : e.rec.draws) {
        EXPECT_FALSE(d.vbuf[0] == l.vbuf && d.first == l.first[GLR_GROUP_TRI] && d.count == 3)
            << "group 1027 only in wireframe";
    }
}

TEST(FramePasses, SkyWithoutGroundHasNoGroundQuadAndTheSceneFarPlane)
{
    scene_env e;
    e.r->env_present[1] = 1;
    e.r->scene_radius = 100;
    e.v.has_target = 1;
    e.v.distance = 500;
    e.draw();
    int sky = 0, ground = 0;
    for (const rec_draw *d : e.stream_draws()) {
        sky += d->first == 0 && d->count == 30;
        ground += d->first == 30;
    }
    EXPECT_EQ(sky, 1) << "the sky box";
    EXPECT_EQ(ground, 0) << "no ground quad";
    const rec_draw &u = *e.layer_draws(1)[0];
    // From a target distance of 500: near is a hundredth of it, 5, and far is 200 + 2000 = 2200.
    double n = 5, f = 2 * 100 + 4 * 500.0;
    m4 proj = persp_ref(40, 1.6, n, f);
    // u_mvp = proj x view: its third and fourth rows give m10 and m14 of proj back.
    double z_row[4], w_row[4];
    for (int c = 0; c < 4; c++) {
        z_row[c] = u.wf.u_mvp[c * 4 + 2];
        w_row[c] = u.wf.u_mvp[c * 4 + 3];
    }
    // z = m10 * (view z) + m14 and w = -(view z), so z_row = -m10 * w_row + m14 * e3.
    EXPECT_NEAR(z_row[0], -proj.m[10] * w_row[0], 1e-4) << "far plane 2 x radius + 4 x d";
    EXPECT_NEAR(z_row[3] + proj.m[10] * w_row[3], proj.m[14], 1e-2) << "far plane 2 x radius + 4 x d";
}

TEST(FramePasses, OrthographicViewsHaveNoParticlesSkydomeOrFog)
{
    scene_env e;
    glr_particle part = {{0, 0, 500}, 4, e.sprite.get()};
    glr_set_particles(e.r, &part, 1, 1);
    // A one-polygon skydome installed.
    e.r->dome_vertices = static_cast<glr_dome_vertex *>(calloc(3, sizeof(glr_dome_vertex)));
    // calloc leaves the polygon's first vertex at 0 and all texture coordinates but the one set
    // below at 0.
    e.r->dome_poly_first = static_cast<int *>(calloc(1, sizeof(int)));
    e.r->dome_poly_count = static_cast<int *>(calloc(1, sizeof(int)));
    e.r->dome_poly_tex = static_cast<int *>(calloc(1, sizeof(int)));
    e.r->dome_vertex_count = 3;
    e.r->dome_poly_count[0] = 3;
    e.r->dome_poly_tex[0] = 140;
    e.r->dome_vertices[1].u = 0.5f;
    e.r->dome_polys = 1;
    e.v.fog_on = 1;
    e.v.far_cull = 900;
    e.v.sky_anim[0] = 0.25f;
    e.v.first_person = 1; // looking along +z at the particle
    e.draw();
    int dome = 0, particles = 0;
    for (const rec_draw *d : e.stream_draws()) {
        // Stream draws are told apart by shape: the dome's one polygon has 3 vertices with
        // blending on, a particle has 6 with u_blend set.
        dome += d->count == 3 && d->blend == 1;
        particles += d->count == 6 && d->wd.u_blend == 1;
    }
    EXPECT_EQ(dome, 1) << "perspective: the skydome";
    EXPECT_EQ(particles, 1) << "perspective: the particle";
    for (const rec_draw *dp : e.stream_draws()) {
        const rec_draw &d = *dp;
        if (d.count == 3 && d.blend == 1) {
            // The u of 0.5 plus the animation offset of 0.25. The sum is made when the stream is
            // written, so the vertex itself holds it.
            EXPECT_EQ(e.rec.vertex(d, 1)->uv[0], 0.75f) << "dome texture 140 scrolls by sky_anim";
            EXPECT_EQ(d.tex[0], e.r->dome_tex[140]) << "its dome texture";
            EXPECT_EQ(d.depth_test, 0) << "dome without depth test";
            // Without translation mvp = P x V gives m14 back, and m10 through the view's z row.
            EXPECT_FLOAT_EQ(d.wf.u_mvp[14], -200.0001f) << "the dome's far-reaching projection";
            // Entry 11 of the product is minus the view's z entry and entry 10 is that entry times
            // the projection's, so the quotient gives the projection's m10 whatever the pitch.
            EXPECT_FLOAT_EQ(d.wf.u_mvp[10] / -d.wf.u_mvp[11], -1.00000095f) << "the dome's far-reaching projection";
        }
    }
    // Everything stays installed and just the projection changes, so what is gone in the second
    // frame is gone because of it.
    e.v.ortho_width = 2000;
    e.draw();
    for (const rec_draw &d : e.rec.draws) {
        EXPECT_FALSE(d.count == 3 && d.blend == 1 && d.vbuf[0] == -1) << "no skydome in an orthographic view";
        EXPECT_FALSE(d.count == 6 && d.wd.u_blend == 1 && d.vbuf[0] == -1) << "no particles in an orthographic view";
        // Fog and culling are checked on the layers' draws, since the passes that draw from the
        // stream set their own fog.
        if (d.vbuf[0] != -1) {
            EXPECT_EQ(d.wf.u_qvfog[0], 0) << "no fog in an orthographic view";
            EXPECT_EQ(d.wf.u_far, 0) << "no far culling in an orthographic view";
        }
    }
}

TEST(FramePasses, ViewportAndScissorOfARectangleAndTheViewsScissor)
{
    scene_env e;
    e.rec.draws.clear();
    e.rec.calls.clear();
    // Calls the rectangle draw directly, so the lists are cleared by hand above, which
    // frame_env::draw otherwise does.
    glr_draw_rect(e.r, &e.v, 10, 20, 100, 50);
    ASSERT_FALSE(e.rec.draws.empty()) << "drawn";
    const rec_draw &d = e.rec.draws[0];
    EXPECT_EQ(d.viewport[0], 10) << "viewport x";
    EXPECT_EQ(d.viewport[3], 50) << "viewport height";
    EXPECT_EQ(d.scissor_on, 1) << "an offset rectangle is scissored";
    EXPECT_EQ(d.scissor[1], 20) << "to itself";
    EXPECT_EQ(d.wf.u_vpo[1], 20) << "viewport origin";
    e.v.scissor[0] = 1;
    e.v.scissor[1] = 2;
    e.v.scissor[2] = 3;
    e.v.scissor[3] = 4;
    // A full-window draw this time, so the scissor that is on can only come from the view.
    e.draw();
    EXPECT_EQ(e.rec.draws[0].scissor[2], 3) << "the view's scissor replaces it";
    EXPECT_EQ(e.rec.draws[0].scissor_on, 1) << "on";
}

TEST(FramePasses, PointLightsBeyondEightAreIgnored)
{
    scene_env e;
    // More than the view's eight filled lights. The count has to be cut before the copy, as the
    // uniform block has eight places.
    e.v.qv_point_count = 11;
    for (int j = 0; j < 8; j++) {
        e.v.qv_points[j] = {static_cast<float>(j), 1, 2, 50, 0.5f, 0.25f, 1};
    }
    e.v.qv_light_kind[0] = 1;
    // The vector (0, 3, 4) has length 5: normalised and turned round, its z is -4 / 5 = -0.8. The
    // second light has the same vector with kind 2, where the length matters and z stays at -4.
    set3f(e.v.qv_light_vec[0], 0, 3, 4);
    e.v.qv_light_kind[1] = 2;
    set3f(e.v.qv_light_vec[1], 0, 3, 4);
    e.draw();
    const WorldFrame &f = e.rec.draws.back().wf;
    EXPECT_EQ(f.u_qvdn, 8) << "at most 8 point lights";
    EXPECT_EQ(f.u_qvdp[7][0], 7) << "light 7 x";
    EXPECT_EQ(f.u_qvdp[7][2], -2) << "light 7 z negated";
    EXPECT_EQ(f.u_qvdp[7][3], 50) << "radius";
    EXPECT_EQ(f.u_qvdc[7][1], 0.25f) << "colour";
    EXPECT_FLOAT_EQ(f.u_qvlv[0][2], -0.8f) << "a directional light's vector normalised, z negated";
    EXPECT_EQ(f.u_qvlv[1][2], -4) << "a point light's vector as given, z negated";
    EXPECT_EQ(f.u_qvlt[1], 2) << "light kinds";
}

TEST(FramePasses, TintOfTheThreeLooks)
{
    scene_env e;
    const float tint[3] = {0.5f, 0.6f, 0.7f};
    glr_set_world_fade(e.r, e.palette.data(), 0.5f, tint);
    e.draw();
    const rec_draw &plain = e.rec.draws.back();
    EXPECT_EQ(plain.wd.u_tint[0], 0.5f) << "no Quorvane table: the tint";
    EXPECT_EQ(plain.wd.u_tinton, 1) << "and u_tinton";
    EXPECT_EQ(plain.wf.u_pfade, 0.5f) << "the fade amount";
    EXPECT_EQ(plain.tex[2], e.r->fade_tex) << "the fade palette on sampler 2";
    // An empty table is enough, as the pointer being set is what selects this look.
    tex_image *table[256] = {};
    e.r->qv_table = table;
    e.draw();
    EXPECT_EQ(e.rec.draws.back().wd.u_tint[1], 0.6f) << "Quorvane table: the tint";
    EXPECT_EQ(e.rec.draws.back().wd.u_tinton, 0) << "without u_tinton";
    EXPECT_EQ(e.rec.draws.back().wf.u_dos_order, 1) << "the Quorvane order switch (on by default)";
    // The looks are tested one at a time, so the table is taken away before the DOS look is
    // switched on.
    e.r->qv_table = nullptr;
    glr_set_dos(e.r, e.palette.data(), nullptr);
    e.draw();
    EXPECT_EQ(e.rec.draws.back().wd.u_tint[0], 1) << "DOS look: white";
    EXPECT_EQ(e.rec.draws.back().wf.u_pfade, 0) << "DOS look: no fade";
}

// The dos look

struct dos_env : frame_env {
    glr_parts world, units;
    dos_env()
    {
        // The look is chosen before the parts are built, as the build also makes the layer's DOS
        // data: its polygons, ranks and outlines.
        glr_set_dos(r, palette.data(), nullptr);
        world.add(front_triangle(1000));
        world.add(front_triangle(-1000)); // behind the camera
        EXPECT_EQ(glr_set_mech(r, world.list(), palette.data(), images, 0, 0), 0) << "scene built";
        // The unit list is empty here, which the build must accept; FrameDos tests that need
        // cockpit pieces add them and build again.
        EXPECT_EQ(glr_set_actors(r, units.list(), palette.data(), images, 0, 0), 0) << "units built";
        v.first_person = 1;
        v.dos_band = 10;
        v.mipmaps = 1;
        // Mipmaps and a linear filter are asked for on purpose, so that the nearest filtering
        // checked later is known to come from the DOS look.
        v.min_filter = RB_LINEAR;
    }
};

TEST(FrameDos, CameraUniformsRanksAndTheKeptCamera)
{
    dos_env e;
    float point[3] = {0, 0, 1000};
    int sx = -7, sy = -7;
    EXPECT_EQ(glr_dos_project(e.r, point, &sx, &sy, nullptr), -1) << "no DOS frame drawn yet";
    e.rec.draws.clear();
    glr_draw_rect(e.r, &e.v, 0, 0, 320, 200);
    // The rectangle draw goes through the DOS look too, but glr_dos_project must still answer -1
    // after it: the camera is kept by glr_draw alone.
    EXPECT_EQ(glr_dos_project(e.r, point, &sx, &sy, nullptr), -1) << "a rectangle draw keeps no camera";
    e.draw();

    const std::vector<const rec_draw *> l0 = e.layer_draws(0);
    ASSERT_EQ(l0.size(), 1u) << "one group in layer 0";
    const rec_draw &d = *l0[0];
    EXPECT_EQ(d.program, RB_PROGRAM_DOS_FLAT) << "the DOS look's program of flat and shaded faces";
    EXPECT_EQ(d.wf.u_dos, 1) << "DOS look on";
    EXPECT_EQ(d.wf.u_dos_exact, 1) << "exact switch, on by default";
    EXPECT_EQ(d.wf.u_dos_order, 1) << "order switch, on by default";
    EXPECT_EQ(d.tex[1], e.r->dos_table_tex) << "the DOS table on sampler 1";
    EXPECT_EQ(d.wd.u_unlit, 0) << "layers lit";

    // The same camera set up from the frame's own matrices.
    glr_dos_view_in in = {};
    // Feeds the frame's own matrices to dos_camera and compares the result with the uniforms, so
    // that the painter's list on the CPU and the shaders are known to work from the same integers.
    in.first_person = 1;
    in.view = d.wf.u_view;
    in.proj_x = d.wf.u_mvp[0]; // the view is the identity: the projection's horizontal scale
    in.width = 320;
    in.height = 200;
    glr_dos_list ctx;
    dos_camera(&in, &ctx);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(d.wf.u_dos_rx[k], ctx.rx[k]) << "x row " << k << " as the list holds it";
        EXPECT_EQ(d.wf.u_dos_ry[k], ctx.ry[k]) << "y row " << k << " as the list holds it";
        EXPECT_EQ(d.wf.u_dos_rz[k], ctx.rz[k]) << "z row " << k << " as the list holds it";
    }
    EXPECT_EQ(d.wf.u_dos_ps[0], static_cast<int>(ctx.shift_x)) << "x shift";
    EXPECT_EQ(d.wf.u_dos_ps[1], static_cast<int>(ctx.shift_y)) << "y shift";
    EXPECT_EQ(d.wf.u_dos_near, ctx.near_q) << "near distance";
    // The ranks are packed four to a vector, so [31][3] is the last of 128 places. -1 hides a
    // piece.
    EXPECT_EQ(d.wf.u_pit_rank4[31][3], -1) << "no cockpit pieces: all hidden";

    // The painter's list ranked layer 0: the front triangle drawn, the one behind not.
    const glr_dos_layer &dl = e.r->layers[0].dos;
    EXPECT_EQ(d.storage_aux, dl.rank_buffer) << "the rank buffer bound";
    EXPECT_EQ(d.storage_frag, dl.outline_buffer) << "the outline table bound for the fragment stage";
    const rec_buf &outlines = e.rec.buf[dl.outline_buffer];
    ASSERT_GE(outlines.data.size(), sizeof(int32_t)) << "the outline table uploaded";
    int32_t vertices;
    // The table begins with the number of vertices it covers. It is copied out with memcpy because
    // the recorder holds plain bytes.
    memcpy(&vertices, outlines.data.data(), sizeof vertices);
    EXPECT_EQ(vertices, e.r->layers[0].vertex_count) << "the outline table covers the layer's stream";
    EXPECT_EQ(d.wd.u_dlist, 1) << "u_dlist";
    const rec_buf &ranks = e.rec.buf[dl.rank_buffer];
    ASSERT_EQ(ranks.data.size(), 2 * sizeof(float)) << "one rank a DOS polygon";
    const float *rk = reinterpret_cast<const float *>(ranks.data.data());
    // A painted polygon has a rank below 2.5, and one that the list leaves out has exactly 3.
    EXPECT_LT(rk[0], 2.5f) << "the front triangle is painted";
    EXPECT_EQ(rk[1], 3.0f) << "the triangle behind is not";
    glr_dos_stats st;
    glr_dos_list_stats(e.r, &st);
    EXPECT_EQ(st.painted, 1) << "one painted entry";

    EXPECT_EQ(glr_dos_project(e.r, point, &sx, &sy, nullptr), 1) << "the kept camera projects";
    EXPECT_EQ(sx, 160) << "straight ahead: the centre column";
    int64_t factor;
    int w, h;
    glr_dos_view(e.r, &factor, &w, &h);
    EXPECT_EQ(w, 320) << "kept width";
    // The kept factor is the one dos_camera gave for the same view, so points projected later
    // agree with the picture.
    EXPECT_EQ(factor, ctx.factor) << "kept factor";
}

TEST(FrameDos, HorizonBandAndEnds)
{
    // Each case gives the view's settings and the band expected from them. Pitch stands last so
    // that it can be left at 0 for the level views.
    struct hz_case {
        const char *what;
        int first_person;
        float roll, band;
        int width;
        float want_band;
        float pitch;
    } cases[] = {
        {"orbit, level", 0, 0, 10, 320, 10, 0},
        {"band 10.5 rounds to even", 0, 0, 10.5f, 320, 10, 0},
        {"band 11.5 rounds to even", 0, 0, 11.5f, 320, 12, 0},
        {"first person with roll", 1, 10, 10, 320, 10, 0},
        {"narrow", 1, 0, 100, 64, 20, 0},
        {"orbit looking down", 0, 0, 10, 320, 10, 10},
    };
    for (const hz_case &c : cases) {
        dos_env e;
        e.v.first_person = c.first_person;
        e.v.pitch = c.pitch;
        e.v.roll = c.roll;
        e.v.dos_band = c.band;
        e.v.dos_smooth = 1;
        e.r->scene_radius = 100;
        // With the aim at height 0 and pitch 0 the orbit eye has height 0 as well, which is the
        // case that needs the lower limit of 1 on u_hz_eye.
        set3f(e.r->aim, 0, 0, -1000); // the orbit eye stays at height 0
        e.draw(c.width, 200);
        ASSERT_FALSE(e.rec.draws.empty()) << c.what;
        const rec_draw &hz = e.rec.draws[0];
        // The quad lies behind the 30 sky and 6 ground vertices in the stream. Its matrix is the
        // identity, so its corners are device coordinates, just in front of the far end at 0.999.
        EXPECT_EQ(hz.first, 36) << c.what << ": the horizon quad";
        EXPECT_EQ(hz.count, 6) << c.what;
        EXPECT_EQ(hz.depth_test, 0) << c.what << ": no depth test";
        EXPECT_EQ(hz.depth_write, 0) << c.what << ": no depth writes";
        EXPECT_EQ(hz.wd.u_horizon, 1) << c.what;
        EXPECT_EQ(hz.wf.u_mvp[0], 1) << c.what << ": identity";
        EXPECT_EQ(hz.wf.u_hz_smooth, 1) << c.what;
        EXPECT_EQ(hz.wf.u_hz_band, c.want_band) << c.what << ": band";
        EXPECT_EQ(hz.wf.u_hz_x[1], c.width) << c.what << ": right edge";
        // Half the height over the tangent of half the field: 100 / tan 20 = 274.7 pixels. The
        // width plays no part, so the narrow case has the same value.
        double focal = 100 / std::tan(20 * PI / 180);
        EXPECT_NEAR(hz.wf.u_hz_c[2], focal, 1e-3) << c.what << ": focal length";
        EXPECT_EQ(hz.wf.u_hz_c[0], c.width / 2.0f) << c.what << ": centre";
        if (c.pitch == 0) {
            EXPECT_EQ(hz.wf.u_hz_eye, 1) << c.what << ": eye height at least 1";
        }
        const glr_vertex *q = e.rec.vertex(hz, 0);
        EXPECT_FLOAT_EQ(q[0].pos[2], 0.999f) << c.what << ": quad depth";
        if (c.pitch != 0) {
            // Looking down by the pitch: y = cy + F tan(pitch), rounded up, at both ends.
            double y = std::ceil(100 + focal * std::tan(c.pitch * PI / 180));
            EXPECT_EQ(hz.wf.u_hz_L[0], y) << c.what << ": left end";
            EXPECT_EQ(hz.wf.u_hz_L[1], y) << c.what << ": right end";
            // The orbit distance for a radius of 100 is 307, so looking down by 10 degrees puts
            // the eye 307 x 0.1736 = 53.3 above the aim.
            double d = 100 / std::sin(20 * PI / 180) * 1.05;
            EXPECT_NEAR(hz.wf.u_hz_eye, d * std::sin(c.pitch * PI / 180), 1e-3) << c.what << ": the eye's height";
        } else if (!c.first_person || c.roll == 0) {
            EXPECT_EQ(hz.wf.u_hz_L[0], 100) << c.what << ": a level view's horizon is the middle row";
            EXPECT_EQ(hz.wf.u_hz_L[1], 100) << c.what;
        } else {
            // From the DOS rows of (0, 0, roll): R01 = sin roll, R11 = cos roll, R21 = 0.
            int64_t rows[9];
            dos_cam_rows(0, 0, c.roll, rows);
            // Computed in float on purpose: the ends are compared exactly, and a double could
            // round to another fixed-point scale in the next line. At 320 x 200 the value is about
            // 1.717.
            float m0 = 1 / std::tan(40 * 3.1415927f / 360.0f) / (static_cast<float>(c.width) / 200);
            int64_t s = static_cast<int64_t>(static_cast<double>(m0) * 65536 + 0.5);
            int64_t half = c.width >> 1, P = s * half;
            int64_t q16 = s * 65535;
            // A multiplication by 65535 / 65536 rounded to nearest, where bit 15 is the half that
            // rounds up. With s = 112537 it gives 112535, and times 160 the vertical scale is
            // 18005600.
            int64_t Q = ((q16 >> 16) + ((q16 >> 15) & 1)) * half;
            // The first and the last pixel column measured from the centre: -160 and 159 at a
            // width of 320.
            const int64_t col[2] = {-half, (c.width - 1) - half};
            for (int k = 0; k < 2; k++) {
                // The rows have 29 fraction bits and P has 16, so the quotient has 13, as does
                // rows[7] >> 16. The integer division drops the fraction just as it must in the
                // code under test, so don't reorder it.
                int32_t t = static_cast<int32_t>((col[k] * rows[1]) / P) + static_cast<int32_t>(rows[7] >> 16);
                int64_t y_end = 100 - (static_cast<int64_t>(-t) * Q) / rows[4];
                // The row is counted from the other vertical end in the uniform, hence 200 minus
                // it.
                EXPECT_EQ(hz.wf.u_hz_L[k], static_cast<float>(200 - y_end)) << c.what << ": end " << k;
            }
            EXPECT_NE(hz.wf.u_hz_L[0], hz.wf.u_hz_L[1]) << c.what << ": a rolled horizon slopes";
        }
    }
}

TEST(FrameDos, LightAndTexturesAreNearest)
{
    dos_env e;
    glr_img tex(4, 4, 1, 1, 1);
    // The image goes into the table before the rebuild. Attribute 0x5005 has low byte 5, so the
    // added part uses slot 5.
    e.images[5] = tex.get();
    e.world.add(front_triangle(1000, 0x5005));
    ASSERT_EQ(glr_set_mech(e.r, e.world.list(), e.palette.data(), e.images, 0, 0), 0) << "scene rebuilt";
    glr_sprite s = {};
    s.image = tex.get();
    glr_set_sprites(e.r, &s, 1);
    e.v.point_light = 1;
    set3f(e.v.light_pos, 1, 2, 3);
    // 300 - 10 = 290 lies outside a byte's range, so the fixed 64 is used instead. In the second
    // half, without the point light, 30 is passed on unchanged.
    e.v.dos_ambient = 300;
    e.draw();
    const rec_draw &d = e.rec.draws.back();
    EXPECT_EQ(d.wf.u_dos_lpos[2], 3) << "a point light as given";
    EXPECT_EQ(d.wf.u_dos_amb, 64) << "ambient - 10 outside 0..255 gives 64";
    EXPECT_EQ(d.wf.u_dos_dir, 0) << "no direction mode";
    EXPECT_EQ(e.rec.tex[e.r->slot_tex[5]].min, RB_NEAREST) << "layer textures nearest whatever the view says";
    EXPECT_EQ(e.rec.tex[e.r->slot_tex[5]].mag, RB_NEAREST) << "layer textures nearest";
    EXPECT_EQ(e.rec.tex[e.r->sprite_tex[0]].min, RB_NEAREST) << "sprite textures nearest";
    e.v.point_light = 0;
    set3f(e.v.dos_light, 4, 5, 6);
    e.v.dos_ambient = 30;
    e.v.dos_dir = 1;
    e.draw();
    const rec_draw &d2 = e.rec.draws.back();
    // Here the light comes from dos_light and its z is turned round, while the point light above
    // was passed on with its z as given.
    EXPECT_EQ(d2.wf.u_dos_lpos[2], -6) << "the DOS light with z negated";
    EXPECT_EQ(d2.wf.u_dos_amb, 30) << "the DOS ambient";
    EXPECT_EQ(d2.wf.u_dos_dir, 1) << "the direction mode";
}

TEST(FrameDos, CockpitPiecesAreRankedIntoTheFrame)
{
    dos_env e;
    mech3d_part &pit = e.units.add(front_triangle(200));
    // Marked before the second add, which may move the parts and leave the reference dangling.
    pit.cockpit = 1;
    e.units.add(front_triangle(-200)).cockpit = 1;
    ASSERT_EQ(glr_set_actors(e.r, e.units.list(), e.palette.data(), e.images, 0, 0), 0) << "units built";
    ASSERT_EQ(e.r->pit.count, 2) << "two pieces";
    e.draw();
    const rec_draw &d = e.rec.draws.back();
    // Ranks count from 0, so the piece in front comes first, and places without a piece hold -1
    // like hidden ones.
    EXPECT_EQ(d.wf.u_pit_rank4[0][0], 0) << "the piece in front is ranked";
    EXPECT_EQ(d.wf.u_pit_rank4[0][1], -1) << "the piece behind is hidden";
    EXPECT_EQ(d.wf.u_pit_rank4[0][2], -1) << "no third piece";
}

// Particles and sprites

TEST(FrameParticles, CulledAtWOneDrawnJustBeyondAndBatchedByImage)
{
    frame_env e;
    glr_img a(4, 4, 1, 1, 1), b(4, 4, 2, 2, 2);
    // First person at the origin looking along the world's +z: the clip w is the world z.
    e.v.first_person = 1;
    e.r->scene_radius = 1e6f;
    // The first two stand on either side of the culling limit, the third lies off the axis to test
    // the projection, and the fourth changes the image.
    glr_particle ps[4] = {{{0, 0, 1}, 10, a.get()},
                          {{0, 0, 1.0001f}, 10, a.get()},
                          {{100, 0, 500}, 10, a.get()},
                          {{0, 0, 500}, 0.5f, b.get()}};
    glr_set_particles(e.r, ps, 4, 0.75f);
    e.draw(320, 240);
    std::vector<const rec_draw *> d = e.stream_draws();
    ASSERT_EQ(d.size(), 3u) << "w = 1 is culled, w = 1.0001 drawn";
    // A negative vertex number steps back from the draw's first: 6 - 6 = 0, the place of the first
    // particle, which has vertices in the stream but no draw.
    const glr_vertex *culled = e.rec.vertex(*d[0], -6);
    ASSERT_NE(culled, nullptr) << "the culled particle's vertices";
    EXPECT_EQ(culled[0].pos[0], 1e9f) << "culled: first float 1e9";
    // A culled particle keeps its six places, so particle i always begins at vertex 6 x i and the
    // numbers need no table.
    EXPECT_EQ(d[0]->first, 6) << "the second particle";
    EXPECT_EQ(d[1]->first, 12) << "the third";
    EXPECT_EQ(d[2]->first, 18) << "the fourth";
    EXPECT_EQ(d[0]->tex[0], d[1]->tex[0]) << "a run of one image shares its texture";
    EXPECT_NE(d[1]->tex[0], d[2]->tex[0]) << "the next image binds its own";
    EXPECT_EQ(e.rec.tex[d[0]->tex[0]].uploads, 1) << "image a uploaded once";
    for (const rec_draw *x : d) {
        EXPECT_EQ(x->wd.u_alpha, 0.75f) << "particle alpha";
        EXPECT_EQ(x->wd.u_blend, 1) << "blended";
        EXPECT_EQ(x->blend, 1) << "blended";
        EXPECT_EQ(x->depth_write, 0) << "no depth writes";
        EXPECT_EQ(x->wd.u_unlit, 1) << "unlit";
        EXPECT_EQ(x->wf.u_mvp[5], 1) << "identity matrices";
        EXPECT_EQ(x->wf.u_far, 0) << "no far culling";
        EXPECT_EQ(x->wf.u_qvfog[3], 1) << "no fog";
    }
    // The third particle: its device position and a square of 2 x size x height / 480 pixels.
    const glr_vertex *p = e.rec.vertex(*d[1], 0);
    double f = 1 / std::tan(20 * PI / 180), aspect = 320 / 240.0;
    // The scale is 2.747 / 1.333 = 2.061, times 100 / 500 gives 0.412. The size of 10 becomes 2 x
    // 10 x 240 / 480 = 10 pixels, and since the device range is 2 wide, half of it is 10 / 320 =
    // 0.031.
    double nx = (f / aspect) * 100 / 500;
    double sz = 2 * 10 * 240 / 480.0;
    EXPECT_NEAR(p[0].pos[0], nx, 1e-4) << "device x";
    EXPECT_NEAR(p[1].pos[0], nx + sz / 320, 1e-4) << "right edge";
    EXPECT_NEAR(p[2].pos[1], -sz / 240, 1e-4) << "bottom edge";
    EXPECT_EQ(p[2].uv[0], 1) << "texture corner";
    EXPECT_EQ(p[5].uv[1], 1) << "texture corner";
    // After the particles the state is back.
    EXPECT_EQ(e.rec.state.depth_write, 1) << "depth writes back on";
    EXPECT_EQ(e.rec.state.blend, 0) << "blending back off";
}

TEST(FrameSprites, BillboardsBeamsQuadsAndWireframeCodes)
{
    frame_env e;
    glr_img img(8, 4, 1, 1, 1);
    glr_sprite s[4] = {};
    s[0].image = img.get(); // billboard at (0, 0, 100), half sizes 10 x 5
    set3f(s[0].pos, 0, 0, 100);
    s[0].half_w = 10;
    s[0].half_h = 5;
    s[1].image = img.get(); // a rotated beam
    s[1].beam = 1;
    s[1].rotated = 1;
    set3f(s[1].pos, 1, 2, 3);
    set3f(s[1].pos2, 4, 5, 6);
    s[2].image = img.get(); // a quad
    s[2].quad = 1;
    // The corners get v = 0, 0.25, 0.5 and 0.75 as fractions. Corner 3 is therefore expected at
    // 0.75 x 4 = 3 in texels.
    for (int k = 0; k < 4; k++) {
        set3f(s[2].corners[k], static_cast<float>(k), 0, 10);
        s[2].corner_uv[k][0] = 0.5f;
        s[2].corner_uv[k][1] = 0.25f * k;
    }
    s[3].image = img.get(); // a triangle outline in wireframe
    s[3].triangle = 1;
    s[3].wire_class = 2;
    set3f(s[3].tri[2], 7, 8, 9);
    glr_set_sprites(e.r, s, 4);
    e.v.first_person = 1; // looking along +z: right (1, 0, 0), up (0, 1, 0)
    e.v.sprite_blend = 1;
    e.draw();
    std::vector<const rec_draw *> d = e.stream_draws();
    ASSERT_EQ(d.size(), 4u) << "one draw a sprite";
    const glr_vertex *b = e.rec.vertex(*d[0], 0);
    // Two triangles over corners 0, 1, 2 and 0, 2, 3. Texture coordinates are in texels of the 8 x
    // 4 image, so v = 4 belongs to the lower edge.
    const float want[6][3] = {{-10, -5, -100}, {10, -5, -100}, {10, 5, -100}, {-10, -5, -100}, {10, 5, -100}, {-10, 5, -100}};
    const float uv[6][2] = {{0, 4}, {8, 4}, {8, 0}, {0, 4}, {8, 0}, {0, 0}};
    for (int c = 0; c < 6; c++) {
        EXPECT_NEAR(b[c].pos[0], want[c][0], 1e-4) << "billboard corner " << c;
        EXPECT_NEAR(b[c].pos[1], want[c][1], 1e-4) << "billboard corner " << c;
        EXPECT_NEAR(b[c].pos[2], want[c][2], 1e-4) << "billboard corner " << c;
        EXPECT_EQ(b[c].uv[0], uv[c][0]) << "billboard u " << c;
        EXPECT_EQ(b[c].uv[1], uv[c][1]) << "billboard v, the top row at the top " << c;
        EXPECT_EQ(glr_edge_code(b[c].edge), 0u) << "billboard edge code";
    }
    const glr_vertex *beam = e.rec.vertex(*d[1], 0);
    const int beam_code[6] = {1039, 1040, 1041, 1033, 1034, 1035};
    const float beam_u[6] = {0, 0, 8, 0, 8, 8}, beam_v[6] = {0, 4, 4, 0, 4, 0};
    // Which of the four corners each of the six vertices stands for. All six have the same two end
    // points, in position and normal, and the selector in texsel, corner + 4 for a rotated beam,
    // is what tells them apart.
    const int beam_corner[6] = {0, 1, 2, 0, 2, 3};
    for (int c = 0; c < 6; c++) {
        EXPECT_EQ(beam[c].pos[2], -3) << "beam start, z negated";
        EXPECT_EQ(beam[c].normal[2], -6) << "beam end in the normal";
        EXPECT_EQ(glr_edge_code(beam[c].edge), static_cast<uint32_t>(beam_code[c])) << "beam edge code " << c;
        EXPECT_EQ(beam[c].texsel, beam_corner[c] + 4) << "rotated beam selector " << c;
        EXPECT_EQ(beam[c].uv[0], beam_u[c]) << "rotated beam u " << c;
        EXPECT_EQ(beam[c].uv[1], beam_v[c]) << "rotated beam v " << c;
    }
    EXPECT_FLOAT_EQ(d[1]->wd.u_tint[0], 200 / 255.0f) << "rotated sprites are tinted grey";
    // The grey belongs to one sprite alone; without setting the tint back, the quad drawn next
    // would be darkened as well.
    EXPECT_EQ(d[2]->wd.u_tint[0], 1) << "and the tint is restored";
    const glr_vertex *quad = e.rec.vertex(*d[2], 0);
    EXPECT_EQ(quad[2].pos[0], 2) << "quad corner 2";
    EXPECT_EQ(quad[2].pos[2], -10) << "quad corner z negated";
    EXPECT_EQ(quad[5].uv[1], 0.75f * 4) << "quad corner 3 texture v times the height";
    for (const rec_draw *x : d) {
        EXPECT_EQ(x->wd.u_blend, 1) << "blended sprites";
        EXPECT_EQ(x->depth_write, 0) << "without depth writes";
        EXPECT_EQ(x->wd.u_texsize[0], 8) << "image size";
    }

    e.v.wireframe = 1;
    e.v.sprite_blend = 0;
    e.draw();
    // Collected again, because the new frame cleared the draws the old pointers led to.
    d = e.stream_draws();
    ASSERT_EQ(d.size(), 4u) << "sprites also in wireframe";
    const glr_vertex *wb = e.rec.vertex(*d[0], 0);
    // The class is multiplied by 32 in the code: 4 x 32 = 128 here, and 2 x 32 = 64 for the
    // triangle with wire class 2 below.
    EXPECT_EQ(glr_edge_code(wb[0].edge), 128u + 15) << "class 0 counts as 4, fan code 5";
    const glr_vertex *tri = e.rec.vertex(*d[3], 0);
    // A triangle still takes six vertices like the other sprites. The last three are all its third
    // point, so the second triangle has no area and draws nothing.
    const uint32_t tri_code[6] = {64 + 21, 64 + 22, 64 + 23, 64 + 23, 64 + 23, 64 + 23};
    for (int c = 0; c < 6; c++) {
        EXPECT_EQ(glr_edge_code(tri[c].edge), tri_code[c]) << "triangle outline code " << c;
    }
    EXPECT_EQ(tri[4].pos[2], -9) << "the triangle's third point repeats";
    const glr_vertex *wbeam = e.rec.vertex(*d[1], 0);
    // The beam runs from (1, 2, 3) to (4, 5, 6): its length is the root of 27, about 5.196, and
    // its middle has x = 2.5, so the square's left side is at 2.5 - 2.598 = -0.098.
    double half = std::sqrt(27.0) / 2;
    EXPECT_NEAR(wbeam[0].pos[0], 2.5 - half, 1e-4) << "a beam outlines the square at its midpoint";
    EXPECT_FLOAT_EQ(d[0]->wd.u_wire[0], 60 / 255.0f) << "wire colour";
}

// The uniform blocks against the shaders

TEST(WorldBlocks, TheStructsMatchTheLayoutTheShaderCompilerGave)
{
    struct cpp_member {
        const char *block, *member;
        size_t offset;
    };
    // A member added to either block of the shaders needs a line here as well as a field in the
    // struct, or the comparison of the counts fails.
    const cpp_member cpp[] = {
        {"WorldFrame", "u_mvp", offsetof(WorldFrame, u_mvp)},
        {"WorldFrame", "u_view", offsetof(WorldFrame, u_view)},
        {"WorldFrame", "u_qvfog", offsetof(WorldFrame, u_qvfog)},
        {"WorldFrame", "u_hz_c", offsetof(WorldFrame, u_hz_c)},
        {"WorldFrame", "u_dos_eye", offsetof(WorldFrame, u_dos_eye)},
        {"WorldFrame", "u_dos", offsetof(WorldFrame, u_dos)},
        {"WorldFrame", "u_dos_rx", offsetof(WorldFrame, u_dos_rx)},
        {"WorldFrame", "u_far", offsetof(WorldFrame, u_far)},
        {"WorldFrame", "u_dos_ry", offsetof(WorldFrame, u_dos_ry)},
        {"WorldFrame", "u_point", offsetof(WorldFrame, u_point)},
        {"WorldFrame", "u_dos_rz", offsetof(WorldFrame, u_dos_rz)},
        {"WorldFrame", "u_qvdn", offsetof(WorldFrame, u_qvdn)},
        {"WorldFrame", "u_dos_ps", offsetof(WorldFrame, u_dos_ps)},
        {"WorldFrame", "u_vp", offsetof(WorldFrame, u_vp)},
        {"WorldFrame", "u_vpo", offsetof(WorldFrame, u_vpo)},
        {"WorldFrame", "u_fbh", offsetof(WorldFrame, u_fbh)},
        {"WorldFrame", "u_dos_smooth", offsetof(WorldFrame, u_dos_smooth)},
        {"WorldFrame", "u_lpos", offsetof(WorldFrame, u_lpos)},
        {"WorldFrame", "u_dos_dir", offsetof(WorldFrame, u_dos_dir)},
        {"WorldFrame", "u_qvamb", offsetof(WorldFrame, u_qvamb)},
        {"WorldFrame", "u_ambient", offsetof(WorldFrame, u_ambient)},
        {"WorldFrame", "u_qvgnd", offsetof(WorldFrame, u_qvgnd)},
        {"WorldFrame", "u_hz_eye", offsetof(WorldFrame, u_hz_eye)},
        {"WorldFrame", "u_light", offsetof(WorldFrame, u_light)},
        {"WorldFrame", "u_pfade", offsetof(WorldFrame, u_pfade)},
        {"WorldFrame", "u_fog_color", offsetof(WorldFrame, u_fog_color)},
        {"WorldFrame", "u_dos_amb", offsetof(WorldFrame, u_dos_amb)},
        {"WorldFrame", "u_dos_lpos", offsetof(WorldFrame, u_dos_lpos)},
        {"WorldFrame", "u_dos_fogdist", offsetof(WorldFrame, u_dos_fogdist)},
        {"WorldFrame", "u_hz_r", offsetof(WorldFrame, u_hz_r)},
        {"WorldFrame", "u_notex", offsetof(WorldFrame, u_notex)},
        {"WorldFrame", "u_hz_u", offsetof(WorldFrame, u_hz_u)},
        {"WorldFrame", "u_dsign", offsetof(WorldFrame, u_dsign)},
        {"WorldFrame", "u_hz_f", offsetof(WorldFrame, u_hz_f)},
        {"WorldFrame", "u_hz_band", offsetof(WorldFrame, u_hz_band)},
        {"WorldFrame", "u_hz_x", offsetof(WorldFrame, u_hz_x)},
        {"WorldFrame", "u_qvlt", offsetof(WorldFrame, u_qvlt)},
        {"WorldFrame", "u_hz_smooth", offsetof(WorldFrame, u_hz_smooth)},
        {"WorldFrame", "u_dos_exact", offsetof(WorldFrame, u_dos_exact)},
        {"WorldFrame", "u_dos_tc", offsetof(WorldFrame, u_dos_tc)},
        {"WorldFrame", "u_dos_order", offsetof(WorldFrame, u_dos_order)},
        {"WorldFrame", "u_qvlv", offsetof(WorldFrame, u_qvlv)},
        {"WorldFrame", "u_qvlc", offsetof(WorldFrame, u_qvlc)},
        {"WorldFrame", "u_qvdp", offsetof(WorldFrame, u_qvdp)},
        {"WorldFrame", "u_qvdc", offsetof(WorldFrame, u_qvdc)},
        {"WorldFrame", "u_pit_rank4", offsetof(WorldFrame, u_pit_rank4)},
        {"WorldFrame", "u_dos_near", offsetof(WorldFrame, u_dos_near)},
        {"WorldFrame", "u_hz_L", offsetof(WorldFrame, u_hz_L)},
        {"WorldDraw", "u_wire", offsetof(WorldDraw, u_wire)},
        {"WorldDraw", "u_mono", offsetof(WorldDraw, u_mono)},
        {"WorldDraw", "u_tint", offsetof(WorldDraw, u_tint)},
        {"WorldDraw", "u_first", offsetof(WorldDraw, u_first)},
        {"WorldDraw", "u_texsize", offsetof(WorldDraw, u_texsize)},
        {"WorldDraw", "u_textured", offsetof(WorldDraw, u_textured)},
        {"WorldDraw", "u_unlit", offsetof(WorldDraw, u_unlit)},
        {"WorldDraw", "u_shadow", offsetof(WorldDraw, u_shadow)},
        {"WorldDraw", "u_alpha", offsetof(WorldDraw, u_alpha)},
        {"WorldDraw", "u_blend", offsetof(WorldDraw, u_blend)},
        {"WorldDraw", "u_tinton", offsetof(WorldDraw, u_tinton)},
        {"WorldDraw", "u_horizon", offsetof(WorldDraw, u_horizon)},
        {"WorldDraw", "u_qvlit", offsetof(WorldDraw, u_qvlit)},
        {"WorldDraw", "u_onlayer", offsetof(WorldDraw, u_onlayer)},
        {"WorldDraw", "u_dlist", offsetof(WorldDraw, u_dlist)},
    };
    EXPECT_EQ(static_cast<int>(sizeof(WorldFrame)), GLR_SHADER_WorldFrame_SIZE) << "WorldFrame size";
    EXPECT_EQ(static_cast<int>(sizeof(WorldDraw)), GLR_SHADER_WorldDraw_SIZE) << "WorldDraw size";
    size_t shader_members = sizeof GLR_SHADER_BLOCK_MEMBERS / sizeof GLR_SHADER_BLOCK_MEMBERS[0];
    // The loop below finds members that the shaders have and this table lacks; the equal counts
    // cover the other direction.
    EXPECT_EQ(shader_members, sizeof cpp / sizeof cpp[0]) << "the same members in both";
    for (const glr_block_member &s : GLR_SHADER_BLOCK_MEMBERS) {
        const cpp_member *found = nullptr;
        for (const cpp_member &c : cpp) {
            // Matches on both names, as the block is part of the key. The earlier match is kept
            // when the entry doesn't fit, so the whole table can be walked without a break.
            found = strcmp(c.block, s.block) == 0 && strcmp(c.member, s.member) == 0 ? &c : found;
        }
        ASSERT_NE(found, nullptr) << s.block << "." << s.member << " of the shaders is in the struct";
        EXPECT_EQ(static_cast<int>(found->offset), s.offset) << s.block << "." << s.member << " offset";
    }
}

// The switches and the error gate, in processes of their own (see glr_frame.cmake)

int env_switch_value(const char *name)
{
    // The rule expected of the switches: on when the variable is not set, otherwise on for a
    // nonzero number. Text that is no number reads as 0 and counts as off.
    const char *v = getenv(name);
    return !v || atoi(v) != 0;
}

TEST(FrameSwitches, OrderExactListAndQuorvaneOrderFollowTheirVariables)
{
    {
        // In a block of its own so that this recorder is gone before scene_env makes the next.
        // There is one current recorder, and each destructor clears it and restores the real
        // backend, so two at a time would disturb each other.
        dos_env e;
        e.draw();
        const rec_draw &d = *e.layer_draws(0)[0];
        EXPECT_EQ(d.wf.u_dos_exact, env_switch_value("KZ7_DOS_EXACT")) << "KZ7_DOS_EXACT";
        EXPECT_EQ(d.wf.u_dos_order, env_switch_value("KZ7_DOS_ORDER")) << "KZ7_DOS_ORDER";
        // The list needs both switches, and the upload count of the rank buffer after one frame is
        // therefore 1 or 0, the same as this value.
        int listed = env_switch_value("KZ7_DOS_ORDER") && env_switch_value("KZ7_DOS_LIST");
        EXPECT_EQ(d.wd.u_dlist, listed) << "the painter's list runs only with KZ7_DOS_ORDER and KZ7_DOS_LIST";
        EXPECT_EQ(e.rec.buf[e.r->layers[0].dos.rank_buffer].uploads, listed) << "ranks uploaded";
        e.v.ortho_width = 1000;
        e.draw();
        EXPECT_EQ(e.layer_draws(0)[0]->wd.u_dlist, 0) << "no list in an orthographic view";
    }
    scene_env e;
    tex_image *table[256] = {};
    e.r->qv_table = table;
    e.draw();
    EXPECT_EQ(e.rec.draws.back().wf.u_dos_order, env_switch_value("KZ7_QV_ORDER")) << "KZ7_QV_ORDER";
}

TEST(FrameGate, RepeatsArePrintedOnceUntil64AndThe65thEveryTime)
{
    if (!getenv("KZ7_GL_CHECK")) {
        GTEST_SKIP() << "runs with KZ7_GL_CHECK set only";
    }
    // The gate reads errors from the backend table alone, so no renderer is made. Its memory of
    // printed messages is not reset between the calls below, and the order of the steps matters.
    glr_record rec;
    testing::internal::CaptureStderr();
    rec.errors = {"same", "same"};
    glr_gl_check("step");
    // These 63 and the first message make 64 distinct ones, which fills the memory; the last of
    // them is "error 62".
    for (int i = 0; i < 63; i++) {
        rec.errors.push_back("error " + std::to_string(i));
    }
    glr_gl_check("step");
    // Comes when the memory is full, so it can't be remembered and both copies are printed.
    rec.errors = {"the 65th", "the 65th"};
    glr_gl_check("step");
    // Already remembered for this step, so nothing is printed. The same text at "other step" below
    // is a new key and is printed, although there is no room to remember it.
    rec.errors = {"same"};
    glr_gl_check("step");
    rec.errors = {"same"};
    glr_gl_check("other step");
    std::string out = testing::internal::GetCapturedStderr();
    auto count = [&](const std::string &s) {
        int n = 0;
        // Goes on one character after each match. The searched texts end with a line break, so a
        // message doesn't also match a longer one that begins the same.
        for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 1)) {
            n++;
        }
        return n;
    };
    EXPECT_EQ(count("GPU error after step: same\n"), 1) << "a message at the same step is printed once:\n" << out;
    EXPECT_EQ(count("GPU error after step: error 62\n"), 1) << "the 64th distinct message is remembered";
    EXPECT_EQ(count("GPU error after step: the 65th\n"), 2) << "the 65th is printed every time";
    EXPECT_EQ(count("GPU error after other step: same\n"), 1) << "new keys are printed, not remembered";
    EXPECT_EQ(rec.errors.size(), 0u) << "the gate reads until no error is pending";
    EXPECT_EQ(glr_gl_check("x"), 0) << "the gate returns 0";
}

} // namespace
