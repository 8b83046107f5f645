// The GPU backend on the software Vulkan, offscreen: start-up and fallback, handles and uploads,
// clears, draws with the HUD, clear and world programs, blits, streams and read-back.
#include "rb_fixture.h"

#include "kit_fs.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Drives the renderer through its rb_ calls and checks the outcome, for the most part by reading
// pixels back and comparing them with an expected picture built by hand. The start-up cases make
// and drop the device themselves; the later groups use a shared fixture. A typical case runs
// frame(), sets textures, blending or scissor, draws with a HUD quad or with raw stream, program,
// vertex and uniform calls, then reads back with rb_read. Pictures are addressed from the bottom
// left, while texture uploads start with the top row. Renderer state outlives a single draw, so
// cases that change blending, scissor, samples or test switches set them back.
const float BLACK[4] = {0, 0, 0, 1};
const float RED[4] = {1, 0, 0, 1};
const float GREEN[4] = {0, 1, 0, 1};
const float BLUE[4] = {0, 0, 1, 1};
// 128/255 rather than 0.5, so that an 8-bit channel holds exactly 128; 0.5 would be 127.5 and
// could round either way, which would blur the expected blend results.
const float GREY[4] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};

// Starts a frame on a W x H window target cleared to a colour.
void frame(int W, int H, const float *colour = BLACK)
{
    // The order matters: rb_frame sizes the target, rb_target(0) then selects the window one,
    // since rb_frame keeps a selected offscreen target, and the scissor goes off before the clear
    // so that the clear reaches the whole target. Blending and depth state are not reset here.
    rb_frame(W, H);
    rb_target(0);
    rb_scissor(0, 0, 0, 0, 0);
    rb_clear(colour, 1, 1);
}

// Sets KZ7_GPU for one scope (null unsets it) and restores it afterwards.
struct gpu_env {
    std::string old;
    // Tells an unset variable from one set to an empty string; old is empty in both cases, so it
    // can't decide alone which of the two to restore.
    bool had;
    explicit gpu_env(const char *value)
    {
        const char *o = getenv("KZ7_GPU");
        had = o != nullptr;
        // The text is copied before the variable changes, because the pointer from getenv may no
        // longer be valid once the environment is modified.
        old = o ? o : "";
        if (value) {
            kit_setenv("KZ7_GPU", value);
        } else {
            kit_unsetenv("KZ7_GPU");
        }
    }
    // Being a destructor, it also runs when a fatal assertion leaves the test early, so a case
    // can't pass its setting on to the next one.
    ~gpu_env()
    {
        if (had) {
            kit_setenv("KZ7_GPU", old.c_str());
        } else {
            kit_unsetenv("KZ7_GPU");
        }
    }
};

// Start-up, fallback and shut-down

struct order_case {
    // Null stands for a variable that is not set, which the cases treat apart from a value the
    // backend doesn't know.
    const char *env;
    int preference;
    // Whether Direct3D 12 is expected to be tried before Vulkan. As Vulkan ends up running in both
    // orders, only the reason left in the error text shows it.
    bool d3d12_first;
};

// Starts the backend once per case and deduces the order from what rb_init leaves in err: the
// failed first choice leaves its reason there, while a first choice that works leaves an empty
// string.
TEST(RbStart, BackendOrderFollowsTheVariableThenThePreference)
{
    RB_NEED_GPU(rb_start());
    rb_quit();
    // A known name in the variable beats the preference, in either letter case: "D3D12" wins over
    // RB_VULKAN and "VuLkAn" over RB_D3D12. An unknown name such as "metal" is passed over, so the
    // preference decides, and RB_AUTO means Direct3D 12 first.
    const order_case cases[] = {
        {nullptr, RB_VULKAN, false}, {"D3D12", RB_VULKAN, true}, {nullptr, RB_AUTO, true},
        {nullptr, RB_D3D12, true},   {"VuLkAn", RB_D3D12, false}, {"metal", RB_VULKAN, false},
        {"metal", RB_AUTO, true},
    };
    for (const order_case &c : cases) {
        gpu_env env(c.env);
        // Filled beforehand so that the check for an empty string proves that rb_init wrote it,
        // and not that the buffer happened to start empty.
        char err[512] = "untouched";
        // The capture spans rb_init alone because the output is compared as a whole line. It is
        // also closed before the first fatal assertion, which could otherwise leave the loop with
        // stdout still captured.
        testing::internal::CaptureStdout();
        int rc = rb_init(nullptr, c.preference, 1, err, sizeof err);
        std::string out = testing::internal::GetCapturedStdout();
        std::string what = std::string("KZ7_GPU=") + (c.env ? c.env : "(unset)") + " preference " +
                           std::to_string(c.preference);
        ASSERT_EQ(rc, 0) << what << ": Vulkan must start: " << err;
        EXPECT_EQ(rb_backend(), RB_VULKAN) << what;
        EXPECT_STREQ(rb_backend_name(), "Vulkan") << what;
        EXPECT_EQ(out, std::string("gpu: Vulkan (") + rb_device_name() + ")\n") << what;
        // rfind with position 0 can match only at index 0, so a result of 0 means "starts with";
        // the same idiom serves the other prefix checks.
        EXPECT_EQ(std::string(rb_device_name()).rfind("SDL ", 0), 0u) << what << ": \"SDL <driver> driver\"";
        if (c.d3d12_first) {
            // No Direct3D 12 device here: its reason comes first, then Vulkan runs.
            EXPECT_EQ(std::string(err).rfind("Direct3D 12", 0), 0u) << what << ": " << err;
#ifndef _WIN32
            // The colon directly after the name is required only off Windows. A backend whose
            // shaders fail is reported as "name (shaders): ...", so on Windows just the bare name
            // is checked.
            EXPECT_EQ(std::string(err).rfind("Direct3D 12: ", 0), 0u) << what << ": " << err;
#endif
        } else {
            EXPECT_STREQ(err, "") << what << ": Vulkan first leaves no reason";
        }
        rb_quit();
    }
}

// Swaps in a shader table with one damaged entry and starts the backend in both orders. Vulkan
// then gets a device but fails the shader check, which separates this fallback from the one where
// no device exists.
TEST(RbStart, ShaderProbeFailureTriesTheNextBackend)
{
    RB_NEED_GPU(rb_start());
    rb_quit();
    // A table whose HUD fragment shader has no SPIR-V code.
    rb_shader_blob broken[RB_SHADER_COUNT];
    // The damage goes into a copy, so rb_shader_blobs stays whole for the restart below.
    // rb_shader_table points at this local array meanwhile and must be set back before the
    // function returns.
    memcpy(broken, rb_shader_blobs, sizeof broken);
    // Entry 6 has to be the one named hud_fs, since the expected message quotes that name. A
    // change in the order of the table needs a new index here.
    broken[6].spirv = nullptr;
    broken[6].spirv_size = 0;
    rb_shader_table = broken;
    const std::string probe = "shader hud_fs: no SPIR-V code";
    {
        gpu_env env("vulkan");
        char err[512];
        testing::internal::CaptureStderr();
        int rc = rb_init(nullptr, RB_AUTO, 1, err, sizeof err);
        std::string line = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -1) << "neither backend can run the shaders";
        // With Vulkan first there is another backend left, so the line on stderr ends in "trying
        // the next", and err lists the reasons in the order tried, joined by "; ".
        EXPECT_NE(line.find("gpu: Vulkan can't run the game's shaders (" + probe + ") - trying the next\n"),
                  std::string::npos)
            << line;
        EXPECT_EQ(std::string(err).rfind("Vulkan (shaders): " + probe + "; Direct3D 12", 0), 0u) << err;
        EXPECT_STREQ(rb_backend_name(), "none") << "no device after a failed start";
    }
    {
        // The reverse order: Vulkan is now the last choice, so its line carries no suffix and its
        // reason stands second in err, after the one for Direct3D 12.
        gpu_env env("d3d12");
        char err[512];
        testing::internal::CaptureStderr();
        int rc = rb_init(nullptr, RB_AUTO, 1, err, sizeof err);
        std::string line = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -1);
        EXPECT_NE(line.find("gpu: Vulkan can't run the game's shaders (" + probe + ")\n"), std::string::npos)
            << "the last backend's line has no suffix: " << line;
        EXPECT_EQ(line.find("trying the next"), std::string::npos) << line;
        std::string e = err;
        EXPECT_EQ(e.rfind("Direct3D 12", 0), 0u) << e;
        EXPECT_NE(e.find("; Vulkan (shaders): " + probe), std::string::npos) << e;
    }
    // Without this the pointer would outlive the local table, and later starts would read dead
    // stack memory. The restart then shows that two failed starts leave nothing behind that blocks
    // a good one.
    rb_shader_table = rb_shader_blobs;
    std::string why = rb_start();
    EXPECT_TRUE(why.empty()) << "the backend starts again with the whole table: " << why;
    rb_quit();
}

// Needs no device: rb_error is fed through SDL's own error text, and the second call after each
// take shows that the first one cleared it.
TEST(RbStart, ErrorTextIsHandedOutOnce)
{
    // Drops text left by earlier SDL calls, which would make the "no error pending" check fail.
    SDL_ClearError();
    char buf[64] = "";
    EXPECT_EQ(rb_error(buf, sizeof buf), 0) << "no error pending";
    SDL_SetError("probe text %d", 7);
    EXPECT_EQ(rb_error(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "probe text 7");
    EXPECT_EQ(rb_error(buf, sizeof buf), 0) << "the text is cleared once taken";
    SDL_SetError("dropped");
    EXPECT_EQ(rb_error(nullptr, 0), 1) << "a null buffer still takes the error";
    EXPECT_EQ(rb_error(buf, sizeof buf), 0);
}

// Makes one window target, one texture and one buffer, quits, and checks both the counters and
// that calls without a device are harmless.
TEST(RbStart, QuitReleasesEverything)
{
    RB_NEED_GPU(rb_start());
    frame(8, 8);
    int t = rb_image(2, 2, rb_solid(2, 2, 1, 2, 3));
    int b = rb_buf_new();
    const uint8_t bytes[16] = {};
    rb_buf_data(b, bytes, sizeof bytes);
    rb_present();
    // x and y count live texture and buffer handles, with the window target among the textures. z
    // follows device objects, which can outlive their handles, as ReleasesWaitForTheEndOfTheFrame
    // shows.
    rb_ivec3 n;
    rb_test_counts(&n);
    EXPECT_EQ(n.x, 2) << "the window target and one texture";
    EXPECT_EQ(n.y, 1);
    rb_quit();
    rb_test_counts(&n);
    EXPECT_EQ(n.x + n.y + n.z, 0) << "nothing is held after rb_quit";
    EXPECT_EQ(rb_backend(), 0);
    EXPECT_STREQ(rb_backend_name(), "none");
    EXPECT_STREQ(rb_device_name(), "");
    EXPECT_EQ(rb_tex_new(), 0) << "no handles without a device";
    // These three calls have no result to check: the test passes if they return without a device,
    // even for a handle from before the quit.
    rb_present();
    rb_finish();
    rb_tex_delete(t);
    std::string why = rb_start();
    ASSERT_TRUE(why.empty()) << "rb_init may be called again: " << why;
    // The answer is 1 only because no rb_frame has run since the restart; the window target takes
    // a texture handle of its own when it is made.
    EXPECT_EQ(rb_tex_new(), 1) << "the tables start afresh";
    rb_quit();
}

// Handles, uploads and deferred release

using RbHandles = RbGpuTest;

// Texture and buffer handles come from separate tables, so both sequences run 1 to 4 although the
// calls alternate.
TEST_F(RbHandles, FreeSlotsAreReusedAndZeroIsNever)
{
    int t[4], b[4];
    for (int i = 0; i < 4; i++) {
        t[i] = rb_tex_new();
        b[i] = rb_buf_new();
        EXPECT_EQ(t[i], i + 1) << "texture handles count from 1";
        EXPECT_EQ(b[i], i + 1) << "buffer handles count from 1";
    }
    rb_tex_delete(3);
    rb_buf_delete(3);
    // Zero, a handle that was not handed out and a second delete of 3 must be ignored. If the
    // repeated delete freed slot 3 twice, the second rb_tex_new below would hand out 3 again
    // instead of 5, and two owners would share it.
    rb_tex_delete(0);
    rb_tex_delete(99);
    rb_tex_delete(3);
    EXPECT_EQ(rb_tex_new(), 3) << "the first free slot is taken";
    EXPECT_EQ(rb_buf_new(), 3);
    EXPECT_EQ(rb_tex_new(), 5) << "then a new slot at the end";
}

// Deletes two textures in the middle of a frame, one drawn in that frame and one not, and follows
// the counters: both handles go at once, but the drawn image must live until its recorded draw has
// run.
TEST_F(RbHandles, ReleasesWaitForTheEndOfTheFrame)
{
    frame(4, 4);
    int used = rb_image(1, 1, rb_solid(1, 1, 255, 0, 0));
    int idle = rb_image(1, 1, rb_solid(1, 1, 0, 255, 0));
    // Closes the frame that did the uploads, so that in the next frame only the HUD quad ties a
    // texture to recorded work and the idle one can go at once.
    rb_present();
    rb_ivec3 before, mid, after;
    rb_test_counts(&before);
    frame(4, 4);
    rb_texture(0, used);
    rb_hud_quad(4, 4, 0, 0, 4, 4, rb_hud(1, 1, 1, 1, 1));
    rb_tex_delete(used);
    rb_tex_delete(idle);
    rb_test_counts(&mid);
    EXPECT_EQ(mid.x, before.x - 2) << "both handles are free at once";
    EXPECT_EQ(mid.z, before.z - 1) << "the unused texture is released at once, the drawn one waits";
    // The read-back also finishes the recorded frame: the counters taken right after it show the
    // second release without an rb_present.
    kit_rgb got = rb_read(0, 0, 4, 4);
    EXPECT_TRUE(kit_rgb_equal(got, kit_rgb_fill(4, 4, 255, 0, 0), 0, "deferred"))
        << "the draw recorded before the delete still samples the texture";
    rb_test_counts(&after);
    EXPECT_EQ(after.z, before.z - 2) << "the drawn texture is released when the frame ends";
}

// A first upload takes the next power of two that holds it, with 4096 as the least: 10 bytes give
// 4096, 4097 give 8192, and 70000 pass 65536 and give 131072.
TEST_F(RbHandles, BufferCapacityGrowsByDoubling)
{
    struct {
        size_t len;
        uint32_t capacity;
    } cases[] = {{10, 4096}, {4096, 4096}, {4097, 8192}, {5000, 8192}, {70000, 131072}};
    std::vector<uint8_t> bytes(70000, 7);
    for (const auto &c : cases) {
        // A new handle per size keeps the growth rule out of it. On one handle, 4097 bytes after
        // 4096 would count as a growth and reserve 16384, the power of two above 8194.
        int b = rb_buf_new();
        rb_buf_data(b, bytes.data(), c.len);
        ASSERT_NE(rb_test_buf(b), nullptr);
        EXPECT_EQ(rb_test_buf(b)->capacity, c.capacity) << c.len << " bytes on an empty handle";
    }
    int b = rb_buf_new();
    rb_buf_data(b, bytes.data(), 5000);
    // Shrinking to 100 bytes must not make a new buffer, and the empty upload below must not drop
    // the one there is.
    rb_buf_data(b, bytes.data(), 100);
    EXPECT_EQ(rb_test_buf(b)->capacity, 8192u) << "a smaller upload keeps the buffer";
    rb_buf_data(b, bytes.data(), 0);
    EXPECT_EQ(rb_test_buf(b)->capacity, 8192u) << "an empty upload is ignored";
}

TEST_F(RbHandles, AGrowingBufferReservesTwiceItsNeed)
{
    // One handle filled with growing and shrinking sizes, as a frame's table grows with the view: a buffer
    // that must grow takes the power of two that holds twice the need, and keeps it for anything smaller.
    struct {
        size_t len;
        uint32_t capacity;
        const char *what;
    } steps[] = {
        {5000, 8192, "the first buffer holds the need"},
        {8192, 8192, "a need up to the capacity keeps it"},
        {8193, 32768, "a growth reserves twice the need: 16386 bytes, rounded up to a power of two"},
        {100, 32768, "a smaller need keeps the grown buffer"},
        {32768, 32768, "the capacity exactly"},
        {40000, 131072, "80000 bytes rounded up"},
        {65536, 131072, "within the room reserved"},
        {131073, 524288, "the next growth again reserves twice"},
    };
    std::vector<uint8_t> bytes(131073, 7);
    int b = rb_buf_new();
    // Counts changes of capacity. Since last starts at 0, the first buffer counts too: 0 to 8192,
    // 32768, 131072 and 524288 makes four. A rule without the doubled reserve would make more
    // buffers over the same sizes.
    int grown = 0;
    uint32_t last = 0;
    for (const auto &st : steps) {
        rb_buf_data(b, bytes.data(), st.len);
        ASSERT_NE(rb_test_buf(b), nullptr);
        EXPECT_EQ(rb_test_buf(b)->capacity, st.capacity) << st.len << " bytes: " << st.what;
        // Guards the table as much as the code: a wrong expected capacity below the upload's own
        // length would fail here.
        EXPECT_GE(rb_test_buf(b)->capacity, st.len) << st.what;
        grown += rb_test_buf(b)->capacity != last;
        last = rb_test_buf(b)->capacity;
        // Puts each upload into a frame of its own, so the buffer is seen to keep its reserve from
        // frame to frame.
        rb_present();
    }
    EXPECT_EQ(grown, 4) << "four buffers for eight uploads up to 128 KiB";
}

// A buffer filled with fewer bytes than its rounded size ends in zeros: the
// last float of a HUD quad (the v of its bottom-left corner, 1.0) is cut by two
// bytes, so that corner samples v = 0 (the texture's red top row) instead of a
// stale 1.0 (the blue bottom row).
TEST_F(RbHandles, ShortBufferDataIsZeroPadded)
{
    const float l = -1, r = 1, b = -1, t = 1;
    const float v[6][4] = {{l, t, 0, 0}, {r, t, 1, 0}, {r, b, 1, 1}, {l, t, 0, 0}, {r, b, 1, 1}, {l, b, 0, 1}};
    std::vector<uint8_t> tex = rb_solid(1, 2, 255, 0, 0);
    // Bytes 4 to 7 are the second texel in RGBA. Clearing its red and setting its blue leaves the
    // top row red and the bottom row blue.
    tex[4] = 0;
    tex[6] = 255;
    int img = rb_image(1, 2, tex);
    int buf = rb_buf_new();
    // The full upload puts the 1.0 into the buffer first. Only then can a short upload without
    // padding show stale bytes; a new buffer might hold zeros by luck.
    rb_buf_data(buf, v, sizeof v);
    rb_present();
    frame(4, 4);
    // 94 of the 96 bytes. In little-endian order 1.0f is 00 00 80 3F, so the two bytes cut off are
    // exactly the non-zero ones, and padding turns the float into 0.
    rb_buf_data(buf, v, sizeof v - 2);
    rb_texture(0, img);
    rb_program(RB_PROGRAM_HUD);
    rb_viewport(0, 0, 4, 4);
    rb_vertex(0, buf, 0);
    rb_hud_draw u = rb_hud(1, 1, 1, 1, 1);
    rb_uniforms(0, &u, sizeof u);
    rb_draw(0, 6);
    // The pixel's centre lies 1/8 in from the left and from the bottom. With v = 0 in that corner
    // it samples v = 1/8, the red row; with the stale 1.0 it would sample 7/8, the blue row.
    kit_rgb got = rb_read(0, 0, 1, 1);
    EXPECT_EQ(got.px[0], 255) << "the bottom-left pixel samples the top (red) row";
    EXPECT_EQ(got.px[2], 0);
}

struct replace_case {
    const char *name;
    // Used as both width and height. A size other than 1 means the new image can't simply take
    // over the storage of the first.
    int second_w;        // size of the second image
    bool draw_between;   // the first image drawn before the second upload
};

// Replaces a texture's image between two draws of one frame. The left half must keep the old red
// and the right half show the new green, so the upload may neither move ahead of the first draw
// nor lag behind the second.
TEST_F(RbHandles, UploadsKeepTheirPlaceAmongDraws)
{
    const replace_case cases[] = {
        {"same size", 1, true}, {"other size", 2, true}, {"no draw between", 1, false}};
    for (const replace_case &c : cases) {
        frame(4, 4);
        int t = rb_image(1, 1, rb_solid(1, 1, 255, 0, 0));
        rb_texture(0, t);
        if (c.draw_between) {
            rb_hud_quad(4, 4, 0, 0, 2, 4, rb_hud(1, 1, 1, 1, 1));
        }
        // The handle stays bound to unit 0 over the upload; no second rb_texture call is made, so
        // the next draw has to find the new image through the same handle.
        rb_tex_image(t, c.second_w, c.second_w, rb_solid(c.second_w, c.second_w, 0, 255, 0).data(), 0);
        rb_hud_quad(4, 4, 2, 0, 4, 4, rb_hud(1, 1, 1, 1, 1));
        kit_rgb want = kit_rgb_fill(4, 4, 0, 0, 0);
        // Without a first draw the left half keeps the black of the clear, hence red 0 in that
        // case.
        kit_rgb_rect(want, 0, 0, 2, 4, c.draw_between ? 255 : 0, 0, 0);
        kit_rgb_rect(want, 2, 0, 2, 4, 0, 255, 0);
        EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 4, 4), want, 0, c.name)) << c.name;
        rb_tex_delete(t);
    }
}

// The frame is cleared to black and the quad is tinted white, so a white result proves that the
// draw took place and that the missing texture read as white, not as black or as an error.
TEST_F(RbHandles, MissingTexturesSampleWhite)
{
    int deleted = rb_image(1, 1, rb_solid(1, 1, 255, 0, 0));
    rb_tex_delete(deleted);
    int empty = rb_tex_new();
    const int units[] = {deleted, empty, 0, 777};
    for (int h : units) {
        frame(2, 2);
        rb_texture(0, h);
        rb_hud_quad(2, 2, 0, 0, 2, 2, rb_hud(1, 1, 1, 1, 1));
        EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 2, 2), kit_rgb_fill(2, 2, 255, 255, 255), 0, "white"))
            << "texture unit 0 bound to handle " << h;
    }
}

// An 8 x 8 image, blue with a red 4 x 4 centre, drawn into one pixel: the base
// level at the centre is red; the last mip level is a quarter red.
TEST_F(RbHandles, NonMipmapFiltersSampleTheBaseLevel)
{
    std::vector<uint8_t> px = rb_solid(8, 8, 0, 0, 255);
    for (int y = 2; y < 6; y++) {
        for (int x = 2; x < 6; x++) {
            // Four bytes per texel: offset 0 is red and offset 2 is blue, so the two writes turn a
            // blue texel red. The 4 x 4 centre surrounds the sampling point, so nearest and linear
            // filtering both see pure red at level 0.
            px[(y * 8 + x) * 4] = 255;
            px[(y * 8 + x) * 4 + 2] = 0;
        }
    }
    // The four textures are built with the same mip chain (8, 4, 2 and 1 a side), so the filter
    // alone decides which level is read.
    const int filters[] = {RB_LINEAR, RB_NEAREST, RB_LINEAR_MIPMAP_LINEAR, RB_NEAREST_MIPMAP_NEAREST};
    for (int f : filters) {
        frame(1, 1);
        int t = rb_image(8, 8, px, 1, f);
        ASSERT_EQ(rb_test_tex(t)->levels, 4) << "8 x 8 has four levels";
        rb_texture(0, t);
        rb_hud_quad(1, 1, 0, 0, 1, 1, rb_hud(1, 1, 1, 1, 1));
        kit_rgb got = rb_read(0, 0, 1, 1);
        if (f == RB_LINEAR || f == RB_NEAREST) {
            EXPECT_TRUE(kit_rgb_equal(got, kit_rgb_fill(1, 1, 255, 0, 0), 0, "base-level"))
                << "filter 0x" << std::hex << f << " samples level 0 only";
        } else {
            // One pixel spans 8 texels, which selects the 1 x 1 level. 16 of 64 texels are red, so
            // it holds about 64 red and 191 blue; the limit of 128 leaves room for rounding in the
            // levels.
            EXPECT_LT(got.px[0], 128) << "filter 0x" << std::hex << f << " samples the small levels";
            EXPECT_GT(got.px[2], 128) << "filter 0x" << std::hex << f;
        }
        rb_tex_delete(t);
    }
}

// Targets

using RbTargets = RbGpuTest;

// Checks the size and handle rules of rb_frame: a zero size becomes 1 x 1, a new size keeps the
// handle, and while an offscreen target is selected rb_frame returns that one and leaves it
// selected.
TEST_F(RbTargets, FrameOfZeroMakesOnePixel)
{
    int h = rb_frame(0, 0);
    ASSERT_NE(rb_test_tex(h), nullptr);
    EXPECT_EQ(rb_test_tex(h)->w, 1);
    EXPECT_EQ(rb_test_tex(h)->h, 1);
    EXPECT_EQ(rb_target_height(), 1);
    EXPECT_EQ(rb_frame(5, 3), h) << "the window target keeps its handle when re-made";
    EXPECT_EQ(rb_target_height(), 3);
    int off = rb_target_new(7, 9, 0);
    rb_target(off);
    EXPECT_EQ(rb_target_height(), 9);
    EXPECT_EQ(rb_frame(5, 3), off) << "rb_frame keeps a selected target";
    EXPECT_EQ(rb_test_tex(off)->min_filter, RB_NEAREST);
    EXPECT_EQ(rb_test_tex(off)->wrap_s, RB_CLAMP_TO_EDGE);
    EXPECT_EQ(rb_test_tex(off)->depth, nullptr) << "no depth texture was asked for";
    // Back on the window target the height is 3 again, from the rb_frame(5, 3) above and not from
    // the offscreen target's 9.
    rb_target(0);
    EXPECT_EQ(rb_target_height(), 3);
}

// rb_samples(16) takes the largest count the device has for the format; edges
// of a multisampled draw blend, and back at one sample they do not.
TEST_F(RbTargets, SamplesTakeWhatTheDeviceHas)
{
    int win = rb_frame(8, 8);
    // rb_samples applies at once to the existing window target: its fields are read below with no
    // rb_frame in between, and likewise after rb_samples(1).
    rb_samples(16);
    const rb_tex *t = rb_test_tex(win);
    EXPECT_GT(t->samples, 1) << "the software device multisamples";
    EXPECT_LE(t->samples, 8);
    EXPECT_NE(t->msaa, nullptr);
    EXPECT_EQ(rb_frame(8, 8), win) << "the same request does not re-make the target";
    for (int pass = 0; pass < 2; pass++) {
        frame(8, 8);
        // A triangle with its long edge across the diagonal.
        const float v[3][4] = {{-1, -1, 0, 0}, {1, -1, 0, 0}, {-1, 1, 0, 0}};
        // The raw draw path: rb_stream hands out memory for this frame's vertices and their
        // offset, and buffer -1 in rb_vertex means "the stream at that offset".
        uint64_t off = 0;
        memcpy(rb_stream(sizeof v, &off), v, sizeof v);
        rb_program(RB_PROGRAM_HUD);
        rb_viewport(0, 0, 8, 8);
        rb_vertex(0, -1, off);
        rb_hud_draw u = rb_hud(1, 0, 0, 1);
        rb_uniforms(0, &u, sizeof u);
        rb_draw(0, 3);
        kit_rgb got = rb_read(0, 0, 8, 8);
        int partial = 0;
        // Steps through the red bytes of tightly packed RGB. A value strictly between 0 and 255
        // can only come from a partly covered pixel, since the clear is black and the triangle
        // full red.
        for (size_t i = 0; i < got.px.size(); i += 3) {
            partial += got.px[i] != 0 && got.px[i] != 255;
        }
        if (pass == 0) {
            EXPECT_GT(partial, 0) << "multisampled edge pixels are partly covered";
            EXPECT_EQ(kit_rgb_at(got, 0, 0)[0], 255) << "the inside is solid";
            rb_samples(1);
            EXPECT_EQ(t->samples, 1);
            EXPECT_EQ(t->msaa, nullptr);
        } else {
            // The long edge runs exactly through the centres of the pixels with x + y = 7, yet
            // with one sample per pixel such a pixel is either filled or left out, so no middle
            // value can appear.
            EXPECT_EQ(partial, 0) << "one sample: every pixel is in or out";
        }
    }
}

// Sizes past what every device takes (16,384 a side) are refused before the
// library is asked for a texture: a texture is left without an image, a
// render target ends the program with the backend's line.
TEST_F(RbTargets, SizesBeyondTheDeviceLimitsAreRefusedWithALine)
{
    // One texel more than the limit, and the source for both uploads, so the refused and the
    // accepted width differ by just one.
    std::vector<uint8_t> row = rb_solid(16385, 1, 9, 9, 9);
    int t = rb_tex_new();
    // The handle held an image before: a refused one leaves it without any,
    // as a texture the device fails to make does.
    rb_tex_image(t, 4, 4, rb_solid(4, 4, 1, 2, 3).data(), 0);
    ASSERT_NE(rb_test_tex(t)->tex, nullptr);
    testing::internal::CaptureStderr();
    rb_tex_image(t, 16385, 1, row.data(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "rb: texture 16385 x 1: beyond the device's limits (16384 a side, 2 GiB a texture)\n");
    EXPECT_EQ(rb_test_tex(t)->tex, nullptr) << "no image, not the one before";
    EXPECT_EQ(rb_test_tex(t)->w, 0) << "no size";
    // The limit itself must pass, and the handle must still be usable after the refusal.
    rb_tex_image(t, 16384, 1, row.data(), 0);
    EXPECT_NE(rb_test_tex(t)->tex, nullptr) << "16,384 a side is taken";

    // The "threadsafe" style runs the test binary anew for each death test instead of going on in
    // a bare fork, which matters when a graphics driver may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message is matched as a regular expression, hence the escaped parentheses. The exit
    // happens in a child process, so this test goes on with its own device.
    EXPECT_EXIT(rb_target_new(4, 16385, 1), testing::ExitedWithCode(1),
                "rb: target 4 x 16385: beyond the device's limits \\(16384 a side, 2 GiB a texture\\)\n");
    EXPECT_EXIT(rb_frame(16385, 16385), testing::ExitedWithCode(1), "rb: target 16385 x 16385: beyond")
        << "the window target too";
}

// A plain window target (a picture made elsewhere is copied into it) has one sample and no depth
// whatever the sample request; it clears and draws like any target, and turning the switch off
// brings samples and depth back.
TEST_F(RbTargets, APlainWindowTargetHasOneSampleAndNoDepth)
{
    rb_samples(4);
    int win = rb_frame(8, 8);
    const rb_tex *t = rb_test_tex(win);
    ASSERT_NE(t, nullptr);
    ASSERT_GT(t->samples, 1) << "the software device multisamples";
    ASSERT_NE(t->depth, nullptr) << "the window target has depth";
    // The switch is followed by an rb_frame of the same size, which must re-make the target here
    // although width, height and sample request are unchanged.
    rb_window_plain(1);
    EXPECT_EQ(rb_frame(8, 8), win) << "the window target keeps its handle";
    t = rb_test_tex(win);
    EXPECT_EQ(t->samples, 1) << "plain: one sample though four were asked for";
    EXPECT_EQ(t->msaa, nullptr);
    EXPECT_EQ(t->depth, nullptr) << "plain: no depth";
    rb_target(0);
    rb_scissor(0, 0, 0, 0, 0);
    // The result 1 means the clear was done as a load operation. Colour and depth are both asked
    // for, and the missing depth must neither fail nor force a drawn clear.
    EXPECT_EQ(rb_clear(BLUE, 1, 1), 1) << "the colour alone is the whole target's clear";
    rb_hud_quad(8, 8, 0, 0, 4, 8, rb_hud(1, 0, 0, 1));
    kit_rgb want = kit_rgb_fill(8, 8, 0, 0, 255);
    kit_rgb_rect(want, 0, 0, 4, 8, 255, 0, 0);
    EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 8, 8), want, 0, "plain-window"));
    // The request for four samples was only overruled, not forgotten: no new rb_samples call is
    // made before the checks below.
    rb_window_plain(0);
    EXPECT_EQ(rb_frame(8, 8), win);
    t = rb_test_tex(win);
    EXPECT_GT(t->samples, 1) << "the sample request holds again";
    EXPECT_NE(t->depth, nullptr) << "and the depth is back";
}

// Clears

using RbClear = RbGpuTest;

// rb_clear returns 1 when the clear becomes the pass's load operation and 0 when it is drawn or
// does nothing. The first half checks these results, the second the pixels that both ways produce
// together.
TEST_F(RbClear, WholeTargetIsALoadOperationAndScissoredIsATriangle)
{
    rb_frame(8, 8);
    rb_target(0);
    EXPECT_EQ(rb_clear(RED, 1, 1), 1) << "colour and depth of the whole target";
    // Clearing colour alone has to leave the depth values as they are, so it may not take the path
    // that resets the whole target.
    EXPECT_EQ(rb_clear(RED, 1, 0), 0) << "colour only on a target with depth is drawn";
    rb_scissor(1, 2, 2, 3, 3);
    EXPECT_EQ(rb_clear(GREEN, 1, 1), 0) << "a scissored clear is drawn";
    // The arguments after the switch are x, y, width and height: from 6, a width of 10 reaches 16,
    // and the 8-wide target leaves 2.
    rb_scissor(1, 6, 6, 10, 10);
    EXPECT_EQ(rb_clear(BLUE, 1, 1), 0) << "clipped to the target's top-right 2 x 2";
    rb_scissor(1, 20, 20, 4, 4);
    EXPECT_EQ(rb_clear(BLUE, 1, 1), 0) << "outside the target: nothing";
    rb_scissor(1, 0, 0, 8, 8);
    EXPECT_EQ(rb_clear(GREY, 1, 1), 1) << "a scissor covering the whole target still is the load operation";
    // The grey clear has wiped the earlier rectangles, so both are cleared again, this time to be
    // compared as pixels on top of a load-operation clear.
    rb_scissor(1, 2, 2, 3, 3);
    rb_clear(GREEN, 1, 1);
    rb_scissor(1, 6, 6, 10, 10);
    rb_clear(BLUE, 1, 1);
    rb_scissor(0, 0, 0, 0, 0);
    kit_rgb want = kit_rgb_fill(8, 8, 128, 128, 128);
    kit_rgb_rect(want, 2, 2, 3, 3, 0, 255, 0);
    kit_rgb_rect(want, 6, 6, 2, 2, 0, 0, 255);
    EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 8, 8), want, 0, "scissored-clears"));
}

// The clear triangle writes depth 1.0 with the test "always" inside its
// scissor: a later draw at depth 0.5 passes the test "less" only there.
TEST_F(RbClear, DepthClearTriangleResetsDepthInsideTheScissor)
{
    frame(8, 8);
    rb_depth_test(1);
    rb_depth_write(1);
    // Lays red and its depth of 0.5 over the whole target. The depth cleared to 1.0 by frame()
    // lets this first quad pass.
    rb_hud_quad(8, 8, 0, 0, 8, 8, rb_hud(1, 0, 0, 1));
    rb_scissor(1, 0, 0, 4, 8);
    // Colour 0 and depth 1: the black passed in must not show up, and the left half has to stay
    // red until the green quad covers it.
    EXPECT_EQ(rb_clear(BLACK, 0, 1), 0);
    rb_scissor(0, 0, 0, 0, 0);
    // On the left 0.5 is less than the reset 1.0 and green is drawn; on the right 0.5 is not less
    // than 0.5, so red stays.
    rb_hud_quad(8, 8, 0, 0, 8, 8, rb_hud(0, 1, 0, 1));
    kit_rgb want = kit_rgb_fill(8, 8, 255, 0, 0);
    kit_rgb_rect(want, 0, 0, 4, 8, 0, 255, 0);
    EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 8, 8), want, 0, "depth-clear"));
}

TEST_F(RbClear, TinySwitchCutsToOnePixel)
{
    frame(8, 8);
    // A global test switch that shrinks a drawn clear to one pixel at the scissor's lower-left
    // corner, here (2, 3). It is set after frame() and put back before the read, so that nothing
    // else is cut.
    rb_test_tiny = 1;
    rb_scissor(1, 2, 3, 4, 4);
    rb_clear(GREEN, 1, 1);
    rb_test_tiny = 0;
    rb_scissor(0, 0, 0, 0, 0);
    kit_rgb want = kit_rgb_fill(8, 8, 0, 0, 0);
    kit_rgb_rect(want, 2, 3, 1, 1, 0, 255, 0);
    EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 8, 8), want, 0, "tiny"));
}

// Draws with the HUD program

using RbDraw = RbGpuTest;

// Fixes the origin that the other pictures rely on: the quad's (0, 0) pixel comes back as the
// first one read.
TEST_F(RbDraw, BottomLeftRedPixelIsReadBackFirst)
{
    frame(4, 4);
    rb_hud_quad(4, 4, 0, 0, 1, 1, rb_hud(1, 0, 0, 1));
    kit_rgb want = kit_rgb_fill(2, 2, 0, 0, 0);
    kit_rgb_rect(want, 0, 0, 1, 1, 255, 0, 0);
    EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 2, 2), want, 0, "bottom-left"));
}

TEST_F(RbDraw, ViewportAndScissorAreBottomLeft)
{
    struct {
        const char *name;
        int viewport[4];
        int scissor_on;
        int scissor[4];
        int want[4]; // the red rectangle
    } cases[] = {
        {"viewport quadrant", {0, 0, 4, 4}, 0, {0, 0, 0, 0}, {0, 0, 4, 4}},
        {"viewport top right", {4, 4, 4, 4}, 0, {0, 0, 0, 0}, {4, 4, 4, 4}},
        {"scissor strip", {0, 0, 8, 8}, 1, {1, 5, 6, 2}, {1, 5, 6, 2}},
        {"scissor past the edge", {0, 0, 8, 8}, 1, {6, -3, 5, 5}, {6, 0, 2, 2}},
    };
    // Worked case "scissor past the edge": x 6 to 11 is cut to 6 to 8 and y -3 to 2 is cut to 0 to
    // 2, which leaves 2 x 2 pixels at (6, 0).
    for (const auto &c : cases) {
        frame(8, 8);
        rb_scissor(c.scissor_on, c.scissor[0], c.scissor[1], c.scissor[2], c.scissor[3]);
        // The quad fills clip space from edge to edge, so red covers the viewport exactly and only
        // the viewport and the scissor shape the result.
        const float v[6][4] = {{-1, 1, 0, 0}, {1, 1, 0, 0}, {1, -1, 0, 0}, {-1, 1, 0, 0}, {1, -1, 0, 0}, {-1, -1, 0, 0}};
        uint64_t off = 0;
        memcpy(rb_stream(sizeof v, &off), v, sizeof v);
        rb_program(RB_PROGRAM_HUD);
        rb_viewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
        rb_vertex(0, -1, off);
        rb_hud_draw u = rb_hud(1, 0, 0, 1);
        rb_uniforms(0, &u, sizeof u);
        rb_draw(0, 6);
        rb_scissor(0, 0, 0, 0, 0);
        kit_rgb want = kit_rgb_fill(8, 8, 0, 0, 0);
        kit_rgb_rect(want, c.want[0], c.want[1], c.want[2], c.want[3], 255, 0, 0);
        EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 8, 8), want, 0, c.name)) << c.name;
    }
}

// Every texel lands on its own pixel, the image's top row at the top.
TEST_F(RbDraw, TexturesAreUprightWithNearestSampling)
{
    std::vector<uint8_t> px(4 * 4 * 4);
    kit_rgb want = kit_rgb_fill(4, 4, 0, 0, 0);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            uint8_t *p = &px[(y * 4 + x) * 4];
            p[0] = (uint8_t)(x * 80);
            p[1] = (uint8_t)(y * 80);
            p[2] = (uint8_t)(x == y ? 200 : 10);
            p[3] = 255;
            // Upload row 0 is the top one while the expected picture counts from the bottom, so
            // row y lands at 3 - y. Column steps red and row steps green, so a flip, a shift or
            // swapped axes would show.
            kit_rgb_rect(want, x, 3 - y, 1, 1, p[0], p[1], p[2]);
        }
    }
    frame(4, 4);
    rb_texture(0, rb_image(4, 4, px));
    rb_hud_quad(4, 4, 0, 0, 4, 4, rb_hud(1, 1, 1, 1, 1));
    EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 4, 4), want, 0, "upright"));
}

struct hud_case {
    const char *name;
    uint8_t texel[4]; // used when textured
    int textured;
    float tint[4];
    int smooth;
    // The first three values are the flash colour and the fourth is how much of it is mixed in:
    // 0.5 of white over black gives 128, and 1 replaces the colour.
    float flash[4];
    int blend;
    uint8_t want[3]; // over a blue background
    int tolerance;
};

// Draws one texel over blue per case, so blue in the result means discarded or blended. The two
// smoothing cases fix the order: texel alpha 2/255 (0.0078) is kept once smoothed, but a full
// texel with tint alpha 0.0064 is not, because smoothing works on the texel's alpha before the
// tint multiplies it.
TEST_F(RbDraw, HudShaderTintDiscardSmoothAndFlash)
{
    const hud_case cases[] = {
        {"untextured half red", {0, 0, 0, 0}, 0, {1, 0, 0, 0.5f}, 0, {0, 0, 0, 0}, 1, {128, 0, 128}, 1},
        {"alpha 2/255 discarded", {0, 255, 0, 2}, 1, {1, 1, 1, 1}, 0, {0, 0, 0, 0}, 0, {0, 0, 255}, 0},
        {"alpha 2/255 smoothed and kept", {0, 255, 0, 2}, 1, {1, 1, 1, 1}, 1, {0, 0, 0, 0}, 0, {0, 255, 0}, 0},
        {"tint alpha 0.0001 discarded", {0, 255, 0, 255}, 1, {1, 1, 1, 0.0001f}, 0, {0, 0, 0, 0}, 0, {0, 0, 255}, 0},
        {"tint alpha 0.0064 smoothed first, discarded", {0, 255, 0, 255}, 1, {1, 1, 1, 0.0064f}, 1, {0, 0, 0, 0}, 0,
         {0, 0, 255}, 0},
        {"tint multiplies", {255, 128, 0, 255}, 1, {0.5f, 1, 1, 1}, 0, {0, 0, 0, 0}, 0, {128, 128, 0}, 1},
        {"half white flash over black", {0, 0, 0, 255}, 1, {1, 1, 1, 1}, 0, {1, 1, 1, 0.5f}, 0, {128, 128, 128}, 1},
        {"full flash replaces", {0, 255, 0, 255}, 1, {1, 1, 1, 1}, 0, {1, 0, 1, 1}, 0, {255, 0, 255}, 0},
        {"flash keeps alpha", {0, 0, 0, 255}, 1, {1, 1, 1, 0.5f}, 0, {1, 0, 0, 1}, 1, {128, 0, 128}, 1},
    };
    for (const hud_case &c : cases) {
        frame(2, 2, BLUE);
        // Set after frame() and put back to 0 after the quad: frame() doesn't touch blending, so a
        // mode left on would carry over into whatever is drawn next.
        rb_blend(c.blend);
        int t = rb_image(1, 1, std::vector<uint8_t>(c.texel, c.texel + 4));
        rb_texture(0, t);
        rb_hud_draw u = rb_hud(c.tint[0], c.tint[1], c.tint[2], c.tint[3], c.textured);
        // Smoothing and flash are not among the arguments of rb_hud, so they are filled in on the
        // finished block.
        u.u_smooth = c.smooth;
        memcpy(u.u_flash, c.flash, sizeof u.u_flash);
        rb_hud_quad(2, 2, 0, 0, 2, 2, u);
        rb_blend(0);
        EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 2, 2), kit_rgb_fill(2, 2, c.want[0], c.want[1], c.want[2]),
                                  c.tolerance, c.name))
            << c.name;
        rb_tex_delete(t);
    }
}

// A 2 x 1 red | blue image, linearly filtered and clamped, magnified onto
// 8 x 1 pixels: unsharpened, the pixel left of the middle mixes 3/8 blue in;
// with u_sharp 16 every pixel shows one texel.
TEST_F(RbDraw, SharpeningKeepsMagnifiedTexelsCrisp)
{
    std::vector<uint8_t> px = {255, 0, 0, 255, 0, 0, 255, 255};
    for (float sharp : {0.0f, 16.0f}) {
        frame(8, 1);
        int t = rb_image(2, 1, px, 0, RB_LINEAR);
        // With a wrap that repeats, linear filtering would mix the opposite texel into the
        // outermost pixels, and they would not be pure red and pure blue.
        rb_tex_wrap(t, RB_CLAMP_TO_EDGE, RB_CLAMP_TO_EDGE);
        rb_texture(0, t);
        rb_hud_draw u = rb_hud(1, 1, 1, 1, 1);
        u.u_sharp = sharp;
        rb_hud_quad(8, 1, 0, 0, 8, 1, u);
        kit_rgb want = kit_rgb_fill(8, 1, 0, 0, 255);
        kit_rgb_rect(want, 0, 0, 4, 1, 255, 0, 0);
        if (sharp == 0) {
            // p = 7/16 x 2 - 0.5 = 0.375 of the way from red to blue, and mirrored.
            kit_rgb_rect(want, 1, 0, 1, 1, 255, 0, 0);
            // Pixel 2 is at 5/16 x 2 - 0.5 = 0.125, so red is 255 x 0.875 = 223 and blue 32.
            // Pixels 0 and 1 fall below 0 and clamp to pure red.
            kit_rgb_rect(want, 2, 0, 1, 1, 223, 0, 32);
            kit_rgb_rect(want, 3, 0, 1, 1, 159, 0, 96);
            kit_rgb_rect(want, 4, 0, 1, 1, 96, 0, 159);
            kit_rgb_rect(want, 5, 0, 1, 1, 32, 0, 223);
        }
        EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 8, 1), want, 1, sharp == 0 ? "unsharpened" : "sharpened"))
            << "u_sharp " << sharp;
        rb_tex_delete(t);
    }
}

// Worked over grey 128: alpha 0.25 of white gives 64 + 96 = 160, multiplying by 0.5 gives 64, and
// adding 0.25 gives 128 + 64 = 192. Adding 0.5 green passes 255 and is clamped. With blending off
// the alpha of 0.2 has no effect.
TEST_F(RbDraw, BlendModes)
{
    struct {
        const char *name;
        int mode;
        float tint[4];
        uint8_t want[3];
    } cases[] = {
        {"off", 0, {1, 0, 0.5f, 0.2f}, {255, 0, 128}},
        {"alpha", 1, {1, 1, 1, 0.25f}, {160, 160, 160}},
        {"multiply", 2, {1, 0, 0.5f, 1}, {128, 0, 64}},
        {"additive", 3, {0.25f, 0, 0, 1}, {192, 128, 128}},
        {"additive for other values", 7, {0, 0.5f, 0, 1}, {128, 255, 128}},
    };
    for (const auto &c : cases) {
        frame(2, 2, GREY);
        rb_blend(c.mode);
        rb_hud_quad(2, 2, 0, 0, 2, 2, rb_hud(c.tint[0], c.tint[1], c.tint[2], c.tint[3]));
        rb_blend(0);
        EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 2, 2), kit_rgb_fill(2, 2, c.want[0], c.want[1], c.want[2]), 1,
                                  c.name))
            << c.name;
    }
}

// The world programs read slot 2's lit mode; with no buffer bound the slot
// reads zeros (lit mode 0: the vertex colour), with one bound its lit mode 2
// selects the lit colour.
TEST_F(RbDraw, UnboundVertexSlotReadsZeros)
{
    float frame_block[RB_WORLD_FRAME_SIZE / 4] = {};
    frame_block[0] = frame_block[5] = frame_block[10] = frame_block[15] = 1; // u_mvp identity
    float draw_block[RB_WORLD_DRAW_SIZE / 4] = {};
    int32_t unlit = 1;
    float alpha = 1;
    // The shader block holds an integer here, so its bits are copied into the float array; a plain
    // assignment would store the bit pattern of 1.0f, which is a different integer.
    memcpy(&draw_block[15], &unlit, 4); // u_unlit
    memcpy(&draw_block[17], &alpha, 4); // u_alpha
    // A single triangle reaching to 3 on both axes contains the whole clip square from -1 to 1, so
    // three vertices colour the full target.
    const float corners[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
    float qvc[3][4];
    for (auto &q : qvc) {
        // The first three values are the lit colour, green, and the fourth is lit mode 2. Against
        // the red vertex colour, the result tells which of the two the program used.
        q[0] = 0, q[1] = 1, q[2] = 0, q[3] = 2;
    }
    int lit = rb_buf_new();
    rb_buf_data(lit, qvc, sizeof qvc);
    for (int program : {RB_PROGRAM_WORLD, RB_PROGRAM_WORLD_DOS, RB_PROGRAM_WORLD_DOSDBG}) {
        for (int bound = 0; bound < 2; bound++) {
            frame(4, 4);
            uint64_t off = 0;
            // A world vertex is 52 bytes, or 13 floats, with the position at float 0 and the
            // colour at float 8.
            float *v = static_cast<float *>(rb_stream(3 * 52, &off));
            for (int i = 0; i < 3; i++) {
                v[i * 13 + 0] = corners[i][0];
                v[i * 13 + 1] = corners[i][1];
                v[i * 13 + 8] = 1; // a_color red
            }
            rb_program(program);
            rb_viewport(0, 0, 4, 4);
            rb_vertex(0, -1, off);
            // Handle 0 leaves a slot without a buffer. Slot 1 stays so in both passes; only slot 2
            // changes between them.
            rb_vertex(1, 0, 0);
            rb_vertex(2, bound ? lit : 0, 0);
            rb_uniforms(0, frame_block, sizeof frame_block);
            rb_uniforms(1, draw_block, sizeof draw_block);
            rb_draw(0, 3);
            kit_rgb want = bound ? kit_rgb_fill(4, 4, 0, 255, 0) : kit_rgb_fill(4, 4, 255, 0, 0);
            EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 4, 4), want, 0, bound ? "slot-bound" : "slot-unbound"))
                << "program " << program << (bound ? ", slot 2 bound" : ", slot 2 unbound");
        }
    }
    // Takes the buffer off slot 2 again, as the binding would otherwise stay in the renderer's
    // state.
    rb_vertex(2, 0, 0);
}

// The first stream block is handed out and written only after a second,
// larger request has made a new block: its memory must not have moved.
TEST_F(RbDraw, StreamPointersStayValidUntilTheFrameEnds)
{
    // The second round repeats the work in a new frame, when the stream has already been used and
    // grown once.
    for (int round = 0; round < 2; round++) {
        frame(4, 4);
        const float left[6][4] = {{-1, 1, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {-1, 1, 0, 0}, {0, -1, 0, 0}, {-1, -1, 0, 0}};
        const float right[6][4] = {{0, 1, 0, 0}, {1, 1, 0, 0}, {1, -1, 0, 0}, {0, 1, 0, 0}, {1, -1, 0, 0}, {0, -1, 0, 0}};
        uint64_t off1 = 0, off2 = 0;
        void *p1 = rb_stream(sizeof left, &off1);
        void *p2 = rb_stream(200000, &off2);
        ASSERT_NE(p1, nullptr);
        ASSERT_NE(p2, nullptr);
        // Offsets are aligned to 16 bytes, the size of one HUD vertex of four floats.
        EXPECT_EQ(off1 % 16, 0u);
        EXPECT_EQ(off2 % 16, 0u);
        EXPECT_GE(off2, off1 + sizeof left) << "the blocks do not overlap";
        memcpy(p2, right, sizeof right);
        memcpy(p1, left, sizeof left);
        rb_program(RB_PROGRAM_HUD);
        rb_viewport(0, 0, 4, 4);
        // Two draws in one frame with different uniforms and stream offsets: the first must keep
        // the values set before it, or both halves would come out in the same colour.
        rb_hud_draw red = rb_hud(1, 0, 0, 1), green = rb_hud(0, 1, 0, 1);
        rb_vertex(0, -1, off1);
        rb_uniforms(0, &red, sizeof red);
        rb_draw(0, 6);
        rb_vertex(0, -1, off2);
        rb_uniforms(0, &green, sizeof green);
        rb_draw(0, 6);
        kit_rgb want = kit_rgb_fill(4, 4, 255, 0, 0);
        kit_rgb_rect(want, 2, 0, 2, 4, 0, 255, 0);
        EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 4, 4), want, 0, "stream")) << "frame " << round;
    }
}

TEST_F(RbDraw, DrawsThatRecordNothing)
{
    struct {
        const char *name;
        int program;
        int first, count;
        int viewport_w;
        size_t stream_bytes;
        // Whether the refused draw leaves an error text. A zero count, a negative first vertex or
        // an empty viewport are dropped in silence; an unusable program or a range past the stream
        // is reported.
        bool reports;
    } cases[] = {
        {"count 0", RB_PROGRAM_HUD, 0, 0, 4, 96, false},
        {"negative first", RB_PROGRAM_HUD, -1, 6, 4, 96, false},
        {"program 9", 9, 0, 6, 4, 96, true},
        {"the backend's own blit program", RB_PROGRAM_BLIT, 0, 6, 4, 96, true},
        {"empty viewport", RB_PROGRAM_HUD, 0, 6, 0, 96, false},
        {"past the stream", RB_PROGRAM_HUD, 0, 12, 4, 96, true},
    };
    // 96 bytes are six vertices of 16 bytes. The last case asks for twelve, which need 192, so the
    // draw must be refused before it reads past the data.
    for (const auto &c : cases) {
        frame(4, 4);
        const float v[6][4] = {{-1, 1, 0, 0}, {1, 1, 0, 0}, {1, -1, 0, 0}, {-1, 1, 0, 0}, {1, -1, 0, 0}, {-1, -1, 0, 0}};
        uint64_t off = 0;
        memcpy(rb_stream(c.stream_bytes, &off), v, sizeof v);
        rb_program(c.program);
        rb_viewport(0, 0, c.viewport_w, 4);
        rb_vertex(0, -1, off);
        rb_hud_draw u = rb_hud(1, 1, 1, 1);
        rb_uniforms(0, &u, sizeof u);
        // Cleared just before the draw so that rb_error can only report what rb_draw itself has
        // set.
        SDL_ClearError();
        rb_draw(c.first, c.count);
        char text[256] = "";
        EXPECT_EQ(rb_error(text, sizeof text), c.reports ? 1 : 0) << c.name << ": " << text;
        EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 4, 4), kit_rgb_fill(4, 4, 0, 0, 0), 0, c.name)) << c.name;
    }
}

// Blits

using RbBlit = RbGpuTest;

// A w x h source target, red with its bottom-left quadrant blue.
int quadrant_source(int w, int h)
{
    // The new target is still selected, with the scissor off, when the function returns. A caller
    // must select target 0 before reading the window, and owns the handle it gets.
    int src = rb_target_new(w, h, 0);
    rb_target(src);
    rb_scissor(0, 0, 0, 0, 0);
    rb_clear(RED, 1, 1);
    rb_scissor(1, 0, 0, w / 2, h / 2);
    rb_clear(BLUE, 1, 1);
    rb_scissor(0, 0, 0, 0, 0);
    return src;
}

TEST_F(RbBlit, ScalesWholeQuadrantsUpAndDown)
{
    struct {
        const char *name;
        int sw, sh, dw, dh, smooth;
    } cases[] = {
        {"320x200 to 640x480", 320, 200, 640, 480, 0},
        {"640x480 to 320x200 through the detour", 640, 480, 320, 200, 0},
        {"smooth 320x200 to 640x480", 320, 200, 640, 480, 1},
        {"same size", 16, 8, 16, 8, 0},
    };
    for (const auto &c : cases) {
        frame(c.dw, c.dh);
        int src = quadrant_source(c.sw, c.sh);
        // Both regions are given as corners x0, y0, x1, y1 and not as sizes. The 0 between them is
        // the destination handle, the window target, though the source is the one selected at this
        // point.
        rb_blit(src, 0, 0, c.sw, c.sh, 0, 0, 0, c.dw, c.dh, c.smooth);
        rb_target(0);
        kit_rgb got = rb_read(0, 0, c.dw, c.dh);
        kit_rgb want = kit_rgb_fill(c.dw, c.dh, 255, 0, 0);
        kit_rgb_rect(want, 0, 0, c.dw / 2, c.dh / 2, 0, 0, 255);
        if (c.smooth) {
            // Linear filtering blends the two rows and columns at the boundary.
            for (int y = 0; y < c.dh; y++) {
                // Copies the two middle columns from the result into the expectation, which takes
                // them out of the comparison: 319 and 320 for a width of 640. The loop after it
                // does the same for rows 239 and 240 of 480.
                for (int x = c.dw / 2 - 1; x <= c.dw / 2; x++) {
                    memcpy(&want.px[((size_t)y * c.dw + x) * 3], kit_rgb_at(got, x, y), 3);
                }
            }
            for (int y = c.dh / 2 - 1; y <= c.dh / 2; y++) {
                memcpy(&want.px[(size_t)y * c.dw * 3], &got.px[(size_t)y * c.dw * 3], (size_t)c.dw * 3);
            }
        }
        EXPECT_TRUE(kit_rgb_equal(got, want, 0, c.name)) << c.name;
        rb_tex_delete(src);
    }
}

// A region that is empty, reversed or partly outside makes the whole blit a no-op; it is not
// clipped to the part that fits, so the window stays black throughout.
TEST_F(RbBlit, RegionsAndHandlesThatCopyNothing)
{
    struct {
        const char *name;
        int src_live;
        int s[4], d[4];
    } cases[] = {
        {"zero width", 1, {0, 0, 0, 4}, {0, 0, 4, 4}},
        {"negative height", 1, {0, 4, 4, 0}, {0, 0, 4, 4}},
        {"empty destination", 1, {0, 0, 4, 4}, {2, 2, 2, 4}},
        {"source past its edge", 1, {0, 0, 5, 4}, {0, 0, 4, 4}},
        {"destination past its edge", 1, {0, 0, 4, 4}, {-1, 0, 4, 4}},
        {"deleted source", 0, {0, 0, 4, 4}, {0, 0, 4, 4}},
    };
    for (const auto &c : cases) {
        frame(4, 4);
        int src = quadrant_source(4, 4);
        if (!c.src_live) {
            rb_tex_delete(src);
        }
        rb_blit(src, c.s[0], c.s[1], c.s[2], c.s[3], 0, c.d[0], c.d[1], c.d[2], c.d[3], 0);
        rb_target(0);
        EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 4, 4), kit_rgb_fill(4, 4, 0, 0, 0), 0, c.name)) << c.name;
        // The deleted case has already given its handle back, so only a live source is released
        // here.
        if (c.src_live) {
            rb_tex_delete(src);
        }
    }
}

// A w x h picture with no two neighbours alike (RGBA, top row first).
std::vector<uint8_t> blit_picture(int w, int h)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t *p = &px[((size_t)y * w + x) * 4];
            // The sums wrap at 256, but a step of one in x moves red by 37 and a step in y moves
            // green by 53, so direct neighbours still differ. A copy shifted by one pixel
            // therefore can't match.
            p[0] = (uint8_t)(x * 37 + y * 11);
            p[1] = (uint8_t)(y * 53 + x * 3);
            p[2] = (uint8_t)(x * y + 90);
            p[3] = 255;
        }
    }
    return px;
}

// What a blit puts into the multisampled window target is kept by the draws that
// follow it (a HUD quad on top, and a draw into another target in between): the
// picture equals the same frame drawn at one sample, where the GPU blit copies.
TEST_F(RbBlit, IntoAMultisampledTargetSurvivesTheNextDraw)
{
    struct {
        const char *name;
        int sw, sh;    // the picture's size
        int W, H;      // the window target's
        int d[4];      // destination region x0, y0, x1, y1
        int smooth;
        int exact;     // unscaled: the picture itself is expected
        int elsewhere; // another target is current and drawn into after the blit
        int tolerance;
    } cases[] = {
        {"same size", 16, 8, 16, 8, {0, 0, 16, 8}, 0, 1, 0, 0},
        {"into a part of the target", 8, 6, 16, 12, {3, 2, 11, 8}, 0, 1, 0, 0},
        {"while another target is current", 8, 6, 16, 12, {3, 2, 11, 8}, 0, 1, 1, 0},
        {"320x200 to 640x480", 320, 200, 640, 480, {0, 0, 640, 480}, 0, 0, 0, 0},
        {"640x480 to 320x200 through the detour", 640, 480, 320, 200, {0, 0, 320, 200}, 0, 0, 0, 0},
        {"smooth 320x200 to 600x400 in a part", 320, 200, 640, 480, {20, 40, 620, 440}, 1, 0, 0, 1},
    };
    const int q[4] = {4, 3, 7, 5}; // the HUD quad drawn on top: x0, y0, x1, y1
    for (const auto &c : cases) {
        // Index 0 holds the picture at one sample, the reference, and index 1 the same frame at
        // four samples.
        kit_rgb got[2];
        for (int pass = 0; pass < 2; pass++) {
            rb_samples(pass == 0 ? 1 : 4);
            frame(c.W, c.H);
            // The same size again returns the current handle without re-making the target, which
            // makes this a way to look up the window target's record.
            ASSERT_EQ(rb_test_tex(rb_frame(c.W, c.H))->samples, pass == 0 ? 1 : 4) << c.name;
            int src = rb_image(c.sw, c.sh, blit_picture(c.sw, c.sh));
            int other = 0;
            if (c.elsewhere) {
                // The blit below names the window as its destination while this target is
                // selected. It has to leave the selection alone, and the green quad drawn next
                // shows where drawing really goes.
                other = rb_target_new(4, 4, 0);
                rb_target(other);
            }
            rb_blit(src, 0, 0, c.sw, c.sh, 0, c.d[0], c.d[1], c.d[2], c.d[3], c.smooth);
            if (c.elsewhere) {
                rb_hud_quad(4, 4, 0, 0, 4, 4, rb_hud(0, 1, 0, 1));
                rb_target(0);
            }
            rb_hud_quad(c.W, c.H, (float)q[0], (float)q[1], (float)q[2], (float)q[3], rb_hud(0, 1, 0, 1));
            got[pass] = rb_read(0, 0, c.W, c.H);
            if (other) {
                rb_target(other);
                EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 4, 4), kit_rgb_fill(4, 4, 0, 255, 0), 0, c.name))
                    << c.name << ": the draw after the blit goes to the target that is current";
                rb_tex_delete(other);
            }
            rb_tex_delete(src);
        }
        if (c.exact) {
            // Bottom-left addressing: window row y shows picture row (d y1 - 1 - y) from the top.
            kit_rgb want = kit_rgb_fill(c.W, c.H, 0, 0, 0);
            std::vector<uint8_t> pic = blit_picture(c.sw, c.sh);
            for (int y = c.d[1]; y < c.d[3]; y++) {
                for (int x = c.d[0]; x < c.d[2]; x++) {
                    // For the destination rows 2 to 8, window row 2 shows picture row 8 - 1 - 2 =
                    // 5, the last of six, and window row 7 shows row 0.
                    const uint8_t *p = &pic[((size_t)(c.d[3] - 1 - y) * c.sw + (x - c.d[0])) * 4];
                    kit_rgb_rect(want, x, y, 1, 1, p[0], p[1], p[2]);
                }
            }
            kit_rgb_rect(want, q[0], q[1], q[2] - q[0], q[3] - q[1], 0, 255, 0);
            EXPECT_TRUE(kit_rgb_equal(got[0], want, 0, c.name)) << c.name << ": one sample, the GPU blit";
            EXPECT_TRUE(kit_rgb_equal(got[1], want, 0, c.name)) << c.name << ": four samples";
        } else {
            // Comparing the two passes would not notice a quad lost in both, so its corner pixel
            // is checked on its own.
            EXPECT_EQ(kit_rgb_at(got[1], q[0], q[1])[1], 255) << c.name << ": the quad is drawn on top";
            EXPECT_TRUE(kit_rgb_equal(got[1], got[0], c.tolerance, c.name))
                << c.name << ": four samples show what one sample shows";
        }
    }
}

// Read-back

using RbRead = RbGpuTest;

TEST_F(RbRead, RegionsOutsideTheTargetStayZero)
{
    frame(4, 4, RED);
    // Only (3, 3) of this region lies inside the 4 x 4 target, yet that pixel comes back as zero
    // too: a region that sticks out is not read in part.
    kit_rgb got = rb_read(3, 3, 2, 2);
    EXPECT_TRUE(kit_rgb_equal(got, kit_rgb_fill(2, 2, 0, 0, 0), 0, "outside")) << "out is zero-filled";
    got = rb_read(-1, 0, 1, 1);
    EXPECT_TRUE(kit_rgb_equal(got, kit_rgb_fill(1, 1, 0, 0, 0), 0, "negative"));
    uint8_t sentinel[3] = {7, 7, 7};
    // Called directly with a buffer of known content, since the zero-fill must not write to a
    // region of no pixels.
    rb_read_rgb(0, 0, 0, 1, sentinel);
    EXPECT_EQ(sentinel[0], 7) << "a zero width touches nothing";
    // Shows that the target was red all along, so the zeros above come from the region checks and
    // not from an empty picture.
    EXPECT_TRUE(kit_rgb_equal(rb_read(0, 0, 4, 4), kit_rgb_fill(4, 4, 255, 0, 0), 0, "inside"));
}

} // namespace
