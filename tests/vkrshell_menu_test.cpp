// Tests of the global menu, the COMBAT VARIABLES screen, the Hall of Honour and the credits, run headless by
// script (VKR_EVENTS) over a kit database, with the settings file named by KZ7_CONFIG.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "datapath.h"
#include "kit_fs.h"
#include "kit_pelux.h"
#include "kit_shellfont.h"
#include "kit_shp.h"
#include "vkrshell_fixture.h"
#include "vkrshell_internal.h"

namespace
{

enum { FONT_H = 10 }; // the kit font's height

class ShellMenu : public VkrShellHeadlessTest
{
  protected:
    std::string config;

    void SetUp() override
    {
        VkrShellHeadlessTest::SetUp();
        config = dir + "/vkrport.cfg";
        kit_mkdirs(install + "/SMK");
        std::vector<std::vector<uint8_t>> entries(40, std::vector<uint8_t>{1, 2, 3});
        kit_pcx_image bg;
        bg.w = 640;
        bg.h = 480;
        bg.pixels.assign(640 * 480, 9);
        bg.palette.resize(768);
        vkr_test_palette(bg.palette.data());
        for (int n : {1, 2, 3, 4}) {
            entries[n] = kit_pcx(bg);
        }
        for (int n : {28, 29, 31, 32, 33}) {
            entries[n] = kit_shell_font_bytes(kit_shell_font_standard());
        }
        kit_shp_image panel; // the menu's panel: one block of colour 20
        panel.w = 244;
        panel.h = 248;
        panel.pixels.assign(244 * 248, 20);
        entries[6] = kit_shp({panel});
        vkr_frame_forget_art();
        vkr_test_open_db(entries, dir + "/DATABASE.KZ7", &g_db);
        shell_image_free(&g_bg);
        g_bg_entry = VKR_NO_BG;
        g_transitions = 1;
        portcfg_defaults(&g_cfg);
        kit_setenv("KZ7_CONFIG", config.c_str());
    }
    void TearDown() override
    {
        kit_unsetenv("KZ7_CONFIG");
        for (int i = 0; i < VKR_SLOTS; i++) {
            gs_close(i);
        }
        VkrShellHeadlessTest::TearDown();
    }
    // The options screen on a script of "frame:command" entries; Escape on frame `leave`.
    void options(const std::string &script, int leave)
    {
        kit_setenv("VKR_EVENTS", (script + vkr_at(leave, "k Escape")).c_str());
        g_frame_no = 0;
        vkr_combat_variables();
    }
    // Opens the global menu as a screen does (Escape in this frame's input) and runs it on the script.
    int menu(const std::string &script)
    {
        kit_setenv("VKR_EVENTS", script.c_str());
        g_frame_no = 0;
        memset(&g_in, 0, sizeof g_in);
        g_in.key = SDLK_ESCAPE;
        return vkr_global_menu();
    }
    std::string text(const std::string &path)
    {
        std::vector<uint8_t> b = kit_read_file(path);
        return std::string(b.begin(), b.end());
    }
};

// The cases that run the COMBAT VARIABLES screen, which probes the GPU back ends (and so loads the Vulkan
// driver).
class ShellOptionsScreen : public ShellMenu
{
};

// The y of a value row of the options screen, inside it.
int row_y(int row)
{
    static const int y[] = {199, 219, 277, 297, 317, 337, 357, 377, 397, 416, 436, 456, 239, 258};
    return y[row] + 2;
}

// The y of a menu item, inside it.
int item_y(int i)
{
    return 150 + 33 * i;
}

int32_t i32(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}

} // namespace

TEST_F(ShellOptionsScreen, OptionFilesAreWrittenOnlyWhenSomethingChanged)
{
    options("", 3);
    EXPECT_FALSE(kit_exists(install + "/KZ7SND.CFG")) << "nothing changed: no sound options";
    EXPECT_FALSE(kit_exists(install + "/KZ7DIF.CFG")) << "nothing changed: no difficulty options";
    EXPECT_FALSE(kit_exists(config)) << "nothing changed: no settings file";

    options(vkr_click(2, 440, row_y(1)), 4); // heat tracking off
    std::vector<uint8_t> dif = kit_read_file(install + "/KZ7DIF.CFG");
    std::vector<uint8_t> want = {0, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(dif, want) << "the defaults with heat tracking off";
    EXPECT_FALSE(kit_exists(install + "/KZ7SND.CFG")) << "the sound options did not change";
    EXPECT_FALSE(kit_exists(config)) << "the settings did not change";

    // A right click leaves too; clicks beside a row's value change nothing.
    kit_setenv("VKR_EVENTS",
               (vkr_click(2, 300, row_y(1)) + vkr_click(3, 440, row_y(1) + 30) + vkr_at(5, "r")).c_str());
    g_frame_no = 0;
    vkr_combat_variables();
    EXPECT_EQ(kit_read_file(install + "/KZ7DIF.CFG"), want) << "the file is as before";
}

TEST_F(ShellOptionsScreen, AShortSoundFileIsWrittenBackWhole)
{
    std::vector<uint8_t> shortfile(40, 0);
    shortfile[4] = 0x34; // effects volume 0x1234
    shortfile[5] = 0x12;
    shortfile[20] = 1; // object textmaps on
    ASSERT_TRUE(kit_write_file(install + "/KZ7SND.CFG", shortfile));
    options(vkr_click(2, 440, row_y(2)), 4); // object textmaps off
    std::vector<uint8_t> snd = kit_read_file(install + "/KZ7SND.CFG");
    ASSERT_EQ(snd.size(), 64u) << "the record is written at its full length";
    EXPECT_EQ(i32(snd, 4), 0x1234) << "what the file held is kept";
    EXPECT_EQ(i32(snd, 20), 0) << "the click switched object textmaps off";
    EXPECT_EQ(i32(snd, 12), 0) << "offsets the file held stay as they were";
    for (int at = 44; at < 60; at++) {
        EXPECT_EQ(snd[at], 0) << "no driver name past the file's end: byte " << at;
    }
    EXPECT_EQ(i32(snd, 60), 1) << "past the file's end the transitions default to on";
    EXPECT_EQ(g_transitions, 1) << "the shell's switch follows offset 60";
}

// Each further click on the render-size row: native 2X, 4X, 8X, then 320x200, 640x480, 1024x768, native.
TEST_F(ShellOptionsScreen, RenderSizeClickSequence)
{
    ASSERT_TRUE(kit_write_file(config, std::string("aa=0\nrender=native\nresolution=800x600\n")));
    struct step {
        const char *render, *aa, *driver;
    };
    const step steps[] = {
        {"render=native", "aa=2", "vesa480.dll"},  {"render=native", "aa=4", "vesa480.dll"},
        {"render=native", "aa=8", "vesa480.dll"},  {"render=320x200", "aa=8", ""},
        {"render=640x480", "aa=8", "vesa480.dll"}, {"render=1024x768", "aa=8", "vesa768.dll"},
        {"render=native", "aa=0", "vesa480.dll"},
    };
    for (int n = 1; n <= 7; n++) {
        ASSERT_TRUE(kit_write_file(config, std::string("aa=0\nrender=native\nresolution=800x600\n")));
        std::string script;
        for (int k = 0; k < n; k++) {
            script += vkr_click(2 + 2 * k, 440, row_y(7));
        }
        options(script, 2 + 2 * n);
        const step &s = steps[n - 1];
        std::string cfg = text(config);
        EXPECT_NE(cfg.find(std::string(s.render) + "\n"), std::string::npos) << n << " clicks: " << s.render;
        EXPECT_NE(cfg.find(std::string(s.aa) + "\n"), std::string::npos) << n << " clicks: " << s.aa;
        std::vector<uint8_t> snd = kit_read_file(install + "/KZ7SND.CFG");
        ASSERT_EQ(snd.size(), 64u);
        EXPECT_STREQ(reinterpret_cast<const char *>(snd.data() + 44), s.driver) << n << " clicks: the driver";
    }
}

// The labels of the cycle; a factor below 8 that the cycle does not know counts as 0, any factor above 7 goes
// on to 320x200 as 8 does, and the driver follows the display.
TEST(ShellOptions, RenderSizeLabelsAndUnknownFactors)
{
    portcfg_settings s;
    portcfg_defaults(&s);
    char buf[32];
    uint8_t snd[VKR_SND_BYTES];
    memset(snd, 0xee, sizeof snd);
    s.render_w = 0;
    s.aa = 3;
    EXPECT_STREQ(vkr_render_label(&s, buf, sizeof buf), "~NATIVE 3X AA") << "the factor as it stands";
    s.display = 0;
    vkr_render_cycle(&s, snd);
    EXPECT_EQ(s.aa, 2) << "an unknown factor cycles as 0";
    EXPECT_STREQ(reinterpret_cast<const char *>(snd + 44), "vesa768.dll") << "full screen: the 768 driver";
    for (int at = 44 + 12; at < 60; at++) {
        EXPECT_EQ(snd[at], 0) << "bytes 44..59 are cleared first: " << at;
    }
    EXPECT_EQ(snd[60], 0xee) << "offset 60 is not touched";
    EXPECT_STREQ(vkr_render_label(&s, buf, sizeof buf), "~NATIVE 2X AA");
    s.display = 2;
    s.height = 399;
    s.aa = 4;
    vkr_render_cycle(&s, snd);
    EXPECT_STREQ(reinterpret_cast<const char *>(snd + 44), "")
        << "an explicit size below 400 rows: no driver";
    s.height = 700;
    s.aa = 0;
    vkr_render_cycle(&s, snd);
    EXPECT_STREQ(reinterpret_cast<const char *>(snd + 44), "vesa768.dll") << "700 rows: the 768 driver";
    s.render_w = 1024;
    EXPECT_STREQ(vkr_render_label(&s, buf, sizeof buf), "~1024x768");
    for (int aa : {9, 16, 1000}) {
        s.render_w = s.render_h = 0;
        s.aa = aa;
        EXPECT_STREQ(vkr_render_label(&s, buf, sizeof buf), ("~NATIVE " + std::to_string(aa) + "X AA").c_str());
        vkr_render_cycle(&s, snd);
        EXPECT_EQ(s.render_w, 320) << "factor " << aa << ": on to 320x200";
        EXPECT_EQ(s.render_h, 200);
        EXPECT_EQ(s.aa, aa) << "the factor is kept";
        EXPECT_STREQ(reinterpret_cast<const char *>(snd + 44), "") << "factor " << aa << ": no driver";
    }
    s.render_w = s.render_h = 0;
    for (int aa : {0, -5}) {
        s.aa = aa;
        EXPECT_STREQ(vkr_render_label(&s, buf, sizeof buf), "~NATIVE") << "factor " << aa;
    }
}

TEST_F(ShellOptionsScreen, DifficultyOutsideTheTableShowsMediumAndTheNextClickIsEasy)
{
    std::vector<uint8_t> dif = {1, 1, 1, 0, 1, 7, 0, 0};
    ASSERT_TRUE(kit_write_file(install + "/KZ7DIF.CFG", dif));
    vkr_options o;
    memset(&o, 0, sizeof o);
    vkr_options_read(o.snd, o.dif);
    char buf[32];
    EXPECT_STREQ(vkr_options_value(&o, 0, buf, sizeof buf), "~MEDIUM") << "difficulty 7 shows medium";
    EXPECT_STREQ(vkr_options_value(&o, 9, buf, sizeof buf), "ON (Dishonorable)") << "invulnerable";
    EXPECT_STREQ(vkr_options_value(&o, 11, buf, sizeof buf), "ON (Dishonorable)") << "no collision damage";
    options(vkr_click(2, 440, row_y(0)), 4);
    dif[5] = 0;
    EXPECT_EQ(kit_read_file(install + "/KZ7DIF.CFG"), dif) << "the click sets easy, the rest unchanged";
}

// Sliders, the transitions switch (at once), the right column and the settings written through KZ7_CONFIG.
TEST_F(ShellOptionsScreen, SlidersRightColumnAndTheSettingsFile)
{
    ASSERT_TRUE(kit_write_file(config, std::string("game=/some/where\nhud_layout=original\nvideos=crt\n")));
    std::string script = vkr_click(2, 350 + 100, 128 + 5) + // music 100 x 256
                         vkr_click(4, 620, 152 + 5) +       // right of the effects slider: nothing
                         vkr_click(6, 300, 176 + 20) +      // voice: left of the track, nothing
                         vkr_click(8, 340, 176 + 20) +      // voice 0 (clamped)
                         vkr_click(10, 440, row_y(8)) +     // transitions off
                         vkr_click(12, 510, 199 + 2) +      // HUD wide
                         vkr_click(14, 510, 219 + 2) +      // full screen -> window
                         vkr_click(16, 510, 219 + 2) +      // no listed modes: full screen again
                         vkr_click(18, 510, 277 + 2) +      // crt -> curved
                         vkr_click(20, 510, 297 + 2);       // 4:3 -> fill
    kit_setenv("VKR_EVENTS", (script + vkr_at(22, "k Escape")).c_str());
    g_frame_no = 0;
    vkr_combat_variables();
    std::vector<uint8_t> snd = kit_read_file(install + "/KZ7SND.CFG");
    ASSERT_EQ(snd.size(), 64u);
    EXPECT_EQ(i32(snd, 12), 100 * 256) << "music from the click's x";
    EXPECT_EQ(i32(snd, 4), 65536) << "effects unchanged";
    EXPECT_EQ(i32(snd, 8), 0) << "voice clamped to 0";
    EXPECT_EQ(i32(snd, 60), 0) << "transitions off";
    EXPECT_EQ(g_transitions, 0);
    std::string cfg = text(config);
    for (const char *want : {"game=/some/where\n", "hud_layout=wide\n", "resolution=desktop\n",
                             "videos=crt_curved\n", "video_fit=fill\n"}) {
        EXPECT_NE(cfg.find(want), std::string::npos) << "the settings file holds " << want << "in:\n" << cfg;
    }
    EXPECT_EQ(g_cfg.hud_original, 0) << "the shell's own settings follow";
}

// The GPU row: a table of masks and settings, then the software Vulkan probed for real.
TEST(ShellOptions, GpuRow)
{
    struct gpu_case {
        int setting, mask;
        const char *label;
        int next;
    };
    const gpu_case cases[] = {
        {0, VKR_GPU_VULKAN, "GPU VULKAN", 2},
        {2, VKR_GPU_VULKAN, "GPU VULKAN", 2},
        {1, VKR_GPU_VULKAN, "GPU VULKAN", 2},
        {2, VKR_GPU_D3D12, "GPU D3D12", 1},
        {0, 3, "GPU D3D12", 2},
        {2, 3, "GPU VULKAN", 1},
        {0, 0, "GPU D3D12", 0},
    };
    for (const gpu_case &c : cases) {
        EXPECT_STREQ(vkr_gpu_label(c.setting, c.mask), c.label)
            << "setting " << c.setting << " mask " << c.mask;
        EXPECT_EQ(vkr_gpu_next(c.setting, c.mask), c.next) << "setting " << c.setting << " mask " << c.mask;
    }
}

// The GPU row of the screen on the software Vulkan (probed without SDL's video started: the probe starts it
// itself): with only Vulkan the row reads "GPU VULKAN", and a click while automatic sets Vulkan.
TEST_F(ShellOptionsScreen, TheGpuRowOnTheSoftwareVulkan)
{
    int mask = gpu_backends();
#ifdef _WIN32
    if (!(mask & VKR_GPU_VULKAN)) {
        GTEST_SKIP() << "no Vulkan here";
    }
#endif
    ASSERT_TRUE(mask & VKR_GPU_VULKAN) << "the software Vulkan works with SPIR-V";
    if (mask != VKR_GPU_VULKAN) {
        GTEST_SKIP() << "Direct3D 12 works here too: the case of Vulkan alone needs a machine without it";
    }
    EXPECT_EQ(gpu_backends(), mask) << "probed once, the same answer";
    EXPECT_STREQ(vkr_gpu_label(0, mask), "GPU VULKAN") << "automatic with only Vulkan";
    options(vkr_click(2, 510, 397 + 2), 4);
    EXPECT_NE(text(config).find("gpu=vulkan\n"), std::string::npos)
        << "the click set Vulkan: " << text(config);
    options(vkr_click(2, 510, 397 + 2), 4);
    EXPECT_NE(text(config).find("gpu=vulkan\n"), std::string::npos) << "without Direct3D 12 Vulkan stays";
}

TEST_F(ShellMenu, MenuKeysClicksAndItems)
{
    struct menu_case {
        const char *what;
        std::string script;
        int result;
    };
    const menu_case cases[] = {
        {"Escape closes", vkr_at(2, "k Escape"), -1},
        {"a right click closes", vkr_at(2, "r"), -1},
        {"Enter on item 0 starts anew", vkr_at(2, "k Return"), VKR_SCREEN_TITLE},
        {"Up wraps to FLEE TO DOS, Down back to 0",
         vkr_at(2, "k Up") + vkr_at(3, "k Down") + vkr_at(4, "k Return"), VKR_SCREEN_TITLE},
        {"a click on the highlighted item", vkr_click(2, 320, item_y(0)), VKR_SCREEN_TITLE},
        {"a click beside the panel closes", vkr_click(2, 100, item_y(0)), -1},
        {"the window closed", vkr_at(2, "q"), VKR_SCREEN_QUIT},
        {"FLEE TO DOS: No stays in the menu",
         vkr_at(2, "k Up") + vkr_at(3, "k Return") + vkr_at(5, "k n") + vkr_at(7, "k Escape"), -1},
        {"FLEE TO DOS: Yes quits", vkr_at(2, "k 8") + vkr_at(3, "k Keypad Enter") + vkr_at(5, "k y"),
         VKR_SCREEN_QUIT},
    };
    for (const menu_case &c : cases) {
        g_quit_all = 0;
        EXPECT_EQ(menu(c.script), c.result) << c.what;
        EXPECT_EQ(g_in.key, 0) << c.what << ": the frame's key is cleared";
    }
    g_quit_all = 0;
    memset(&g_in, 0, sizeof g_in);
    EXPECT_EQ(vkr_global_menu(), -1) << "without Escape or a right click the menu stays shut";
    g_quit_all = 1;
    g_in.right_click = 1;
    EXPECT_EQ(vkr_global_menu(), VKR_SCREEN_QUIT) << "quitting already requested";
    g_quit_all = 0;
}

// The panel's art is drawn at (198, 116); the mouse highlights the item under it and Enter chooses it; the
// screen's own picture comes back.
TEST_F(ShellMenu, TheMenuPanelAndTheItemTheMouseHighlights)
{
    std::string shot = dir + "/menu.ppm";
    load_bg(3); // the screen below the menu
    draw_bg();
    // The pointer moves onto item 3 (HALL OF HONOR); Enter opens it; a key returns; Escape closes.
    std::string hall = dir + "/hall.ppm";
    int r = menu(vkr_at(2, "m 320 " + std::to_string(item_y(3))) + vkr_at(3, "s " + shot) +
                 vkr_at(4, "k Return") + vkr_at(6, "s " + hall) + vkr_at(6, "k x") + vkr_at(8, "k Escape"));
    EXPECT_EQ(r, -1) << "closed after the Hall of Honour";
    std::vector<uint8_t> hall_ppm = kit_read_file(hall);
    ASSERT_GE(hall_ppm.size(), static_cast<size_t>(VKR_FB_BYTES)) << "the Hall's screenshot";
    bool header = false; // "Last Mission" at (520, 150): only the Hall draws there
    for (int y = 150; y < 160; y++) {
        for (int x = 520; x < 600; x++) {
            const uint8_t *p = hall_ppm.data() + (hall_ppm.size() - VKR_FB_BYTES) + y * VKR_PITCH + 3 * x;
            header |= p[0] == 1 && p[1] == 254;
        }
    }
    EXPECT_TRUE(header) << "Enter chose the item the mouse highlighted: the Hall of Honour";
    std::vector<uint8_t> ppm = kit_read_file(shot);
    ASSERT_GE(ppm.size(), static_cast<size_t>(VKR_FB_BYTES)) << "the script's screenshot";
    const uint8_t *fb = ppm.data() + (ppm.size() - VKR_FB_BYTES);
    uint8_t pal[768];
    vkr_test_palette(pal);
    EXPECT_EQ(memcmp(fb + 118 * VKR_PITCH + 3 * 200, pal + 3 * 20, 3), 0) << "the panel's art at (198, 116)";
    EXPECT_NE(memcmp(fb + 118 * VKR_PITCH + 3 * 196, pal + 3 * 20, 3), 0) << "and not left of it";
    EXPECT_EQ(g_bg_entry, 3) << "the screen's own picture is back";
}

TEST_F(ShellMenu, AnimationsDoNotJumpAfterTheMenu)
{
    std::vector<kit_shp_image> frames;
    for (int k = 0; k < 8; k++) {
        kit_shp_image im;
        im.w = 2;
        im.h = 2;
        im.pixels.assign(4, 10 + k);
        frames.push_back(im);
    }
    ASSERT_TRUE(kit_write_file(install + "/SMK/ANIM.SHP", kit_shp(frames)));
    g_frame_no = 0;
    vkr_frame();
    ASSERT_EQ(gs_load(0, "ANIM", 10, 10, GS_LOOP, 10), 0) << "the kit shape loads";
    for (int k = 0; k < 8; k++) {
        vkr_frame();
    }
    gs_tick(0);
    int shown = g_gs[0].current;
    uint32_t last = g_gs[0].step_time;
    // 60 headless frames: two seconds in the menu.
    kit_setenv("VKR_EVENTS", vkr_at(g_frame_no + 60, "k Escape").c_str());
    memset(&g_in, 0, sizeof g_in);
    g_in.key = SDLK_ESCAPE;
    uint32_t opened = g_now;
    EXPECT_EQ(vkr_global_menu(), -1);
    uint32_t spent = g_now - opened;
    EXPECT_GE(spent, 1900u) << "the menu was open about two seconds";
    EXPECT_EQ(g_gs[0].step_time, last + spent) << "the slot's last step moved on by the time in the menu";
    gs_tick(0);
    EXPECT_EQ(g_gs[0].current, shown) << "the animation shows the frame it showed when the menu opened";
}

TEST(ShellHall, OrderByRankHonourAndMission)
{
    std::vector<pilot_record> p(6);
    memset(p.data(), 0, sizeof(pilot_record) * p.size());
    const int fields[6][3] = {{1, 50, 3}, {2, 10, 1}, {1, 50, 4}, {1, 60, 0}, {2, 10, 1}, {0, 999, 22}};
    for (size_t i = 0; i < p.size(); i++) {
        p[i].rank = fields[i][0];
        p[i].honour = fields[i][1];
        p[i].mission = fields[i][2];
    }
    std::vector<const pilot_record *> order;
    for (const pilot_record &r : p) {
        order.push_back(&r);
    }
    EXPECT_EQ(vkr_frame_hoh_cmp(&order[1], &order[4]), 0) << "equal rank, honour and mission";
    EXPECT_LT(vkr_frame_hoh_cmp(&order[2], &order[0]), 0) << "the higher mission first";
    EXPECT_GT(vkr_frame_hoh_cmp(&order[5], &order[0]), 0) << "rank before honour";
    wc_qsort(order.data(), order.size(), sizeof order[0], vkr_frame_hoh_cmp);
    const int want[6][3] = {{2, 10, 1}, {2, 10, 1}, {1, 60, 0}, {1, 50, 4}, {1, 50, 3}, {0, 999, 22}};
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_EQ(order[i]->rank, want[i][0]) << "place " << i;
        EXPECT_EQ(order[i]->honour, want[i][1]) << "place " << i;
        EXPECT_EQ(order[i]->mission, want[i][2]) << "place " << i;
    }
    char buf[16];
    p[0].shots = 0;
    p[0].hits = 5;
    EXPECT_STREQ(vkr_hoh_hit_rate(&p[0], buf, sizeof buf), "-") << "no shots";
    p[0].shots = 3;
    p[0].hits = 1;
    EXPECT_STREQ(vkr_hoh_hit_rate(&p[0], buf, sizeof buf), "33%");
    p[0].shots = 100;
    p[0].hits = 50000000; // hits x 100 wraps in 32 bits, as the unsigned arithmetic does
    EXPECT_STREQ(vkr_hoh_hit_rate(&p[0], buf, sizeof buf), "7050327%");
}

// The credits scroll in from the bottom: after a second the first line stands 79 pixels above row 460.
TEST_F(ShellMenu, CreditsScrollUp)
{
    std::vector<vkr_table> tables(1);
    snprintf(tables[0].name, sizeof tables[0].name, "VKR_CREDITS");
    tables[0].rows = 3;
    tables[0].cols = 1;
    tables[0].fields = {"<AB", "", "CD"};
    vkr_tables_set(tables);
    std::string shot = dir + "/credits.ppm";
    kit_setenv("VKR_EVENTS", (vkr_at(30, "s " + shot) + vkr_at(31, "k x")).c_str());
    g_frame_no = 0;
    g_now = 0;
    vkr_credits();
    std::vector<uint8_t> ppm = kit_read_file(shot);
    ASSERT_GE(ppm.size(), static_cast<size_t>(VKR_FB_BYTES)) << "the script's screenshot";
    const uint8_t *fb = ppm.data() + (ppm.size() - VKR_FB_BYTES);
    // A line's glyphs fill rows y .. y + 9; palette index 1 is the font's ink.
    auto line_has_ink = [&](int y) {
        for (int row = y; row < y + FONT_H && row < VKR_H; row++) {
            for (int x = 0; x < VKR_W; x++) {
                const uint8_t *p = fb + static_cast<size_t>(row) * VKR_PITCH + 3 * x;
                if (p[0] == 1 && p[1] == 254) {
                    return true;
                }
            }
        }
        return false;
    };
    // The shot of frame 30 shows the picture drawn at frame 29's clock: 966 ms, 76 pixels scrolled.
    int offset = (29 * 1000 / 30) * 79 / 1000;
    ASSERT_EQ(offset, 76);
    EXPECT_TRUE(line_has_ink(460 - offset)) << "the first line at 460 - 76";
    EXPECT_FALSE(line_has_ink(460 - offset - FONT_H)) << "nothing above it";
    EXPECT_TRUE(line_has_ink(460 - offset + 40)) << "the third line two lines further down";
    EXPECT_FALSE(line_has_ink(460 - offset + 20)) << "the empty line draws nothing";
    vkr_tables_set({});
}

// The cockpit controls reached through the menu: select the gamepad, ACCEPT, the message, then Escape.
TEST_F(ShellMenu, CockpitControlsThroughTheMenu)
{
    std::string pelux = install + "/PELUX";
    kit_pelux(pelux, {"KEYBOARD.DLL"}); // keyboard 0, gamepad 1
    int device_row_1 = 154 + 11 * 1 + 2;
    int r = menu(vkr_at(2, "k Down") + vkr_at(3, "k Down") + vkr_at(4, "k Return") +
                 vkr_click(6, 5, device_row_1) + vkr_click(8, 5, 400 + 2) + vkr_at(10, "k Return") +
                 vkr_at(12, "k Escape"));
    EXPECT_EQ(r, -1) << "back in the menu, then closed";
    EXPECT_TRUE(kit_exists(install + "/INPUT.MAP")) << "ACCEPT wrote the map";
    EXPECT_TRUE(kit_exists(pelux + "/CONFIG00.CPC")) << "and configuration 0";
    EXPECT_EQ(g_cc_selected[1], 1) << "the gamepad was selected";
}

// A record that cannot be written is told to the player in a message box (and on standard error); the
// other record is still written.
// The texts queued in the frame that shows the message box (the box's lines lie at y 197 + 16 i).
std::vector<std::string> g_box_lines;
void see_box_lines(void)
{
    if (!g_box_lines.empty()) {
        return;
    }
    for (int i = 0; i < g_ntext; i++) {
        if (g_text[i].y >= 190 && g_text[i].y < 197 + 16 * 8 && strstr(g_text[i].text, "Error")) {
            for (int j = i; j < g_ntext && g_text[j].y < 197 + 16 * 8; j++) {
                g_box_lines.push_back(g_text[j].text);
            }
            return;
        }
    }
}

TEST_F(ShellOptionsScreen, AFailedSaveTellsThePlayer)
{
    kit_mkdirs(install + "/KZ7SND.CFG/blocked"); // a folder where the file would go
    std::string shot = dir + "/failed.ppm";
    testing::internal::CaptureStderr();
    g_box_lines.clear();
    g_frame_probe = see_box_lines;
    g_text_hires = 1; // the box's lines queued as texts
    ASSERT_EQ(vkr_font_load(VKR_DB_FONT_THIN, &g_fthin), 0) << "the box's font";
    options(vkr_click(2, 440, row_y(2)) + vkr_click(3, 440, row_y(1)) + vkr_at(6, "s " + shot) +
                vkr_at(7, "k Return"),
            4);
    g_text_hires = 0;
    g_frame_probe = nullptr;
    free(g_fthin.data);
    g_fthin = {};
    std::vector<std::string> want = {"Error: the options could", "not be saved to:", "KZ7SND.CFG", "Ok"};
    EXPECT_EQ(g_box_lines, want) << "the box names the file that could not be written";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KZ7SND.CFG could not be written"), std::string::npos) << "stderr: " << err;
    EXPECT_NE(err.find("vkr: " + install + "/KZ7SND.CFG stands in the way of KZ7SND.CFG\n"), std::string::npos)
        << "the folder in the way is named: " << err;
    EXPECT_EQ(kit_read_file(install + "/KZ7DIF.CFG").size(), 8u) << "the difficulty options are still saved";
    EXPECT_GE(g_frame_no, 7) << "the message box waited for its button";
    std::vector<uint8_t> ppm = kit_read_file(shot);
    ASSERT_GE(ppm.size(), static_cast<size_t>(VKR_FB_BYTES)) << "the message box's screenshot";
}

// The Hall of Honour from the menu's item: the pilots in use in ranking order from y 182, 16 rows apart.
TEST_F(ShellMenu, HallOfHonourListsThePilotsInUseInOrder)
{
    memset(g_pil, 0, sizeof g_pil);
    g_pil[2].in_use = 1;
    g_pil[2].rank = 1;
    snprintf(g_pil[2].display, sizeof g_pil[2].display, "A");
    g_pil[7].in_use = 1;
    g_pil[7].rank = 3;
    snprintf(g_pil[7].display, sizeof g_pil[7].display, "BBBBBBBBBBBBBBBB"); // about 70 pixels wide
    g_pil[9].rank = 6;                                                       // not in use: not listed
    std::string shot = dir + "/hall.ppm";
    int r = menu(vkr_at(2, "k Down") + vkr_at(3, "k Down") + vkr_at(4, "k Down") + vkr_at(5, "k Return") +
                 vkr_at(8, "s " + shot) + vkr_at(9, "c") + vkr_at(11, "k Escape"));
    EXPECT_EQ(r, -1) << "a click leaves the Hall of Honour, Escape the menu";
    std::vector<uint8_t> ppm = kit_read_file(shot);
    ASSERT_GE(ppm.size(), static_cast<size_t>(VKR_FB_BYTES)) << "the script's screenshot";
    const uint8_t *fb = ppm.data() + (ppm.size() - VKR_FB_BYTES);
    // Ink (palette index 1) in rows y .. y + 9 between x0 and x1.
    auto ink = [&](int y, int x0, int x1) {
        for (int row = y; row < y + FONT_H; row++) {
            for (int x = x0; x < x1; x++) {
                const uint8_t *p = fb + static_cast<size_t>(row) * VKR_PITCH + 3 * x;
                if (p[0] == 1 && p[1] == 254) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(ink(182, 40, 190)) << "the higher rank's long name on the first line";
    EXPECT_TRUE(ink(198, 0, 10)) << "the second pilot on the next line";
    EXPECT_FALSE(ink(198, 40, 190)) << "whose name is short";
    EXPECT_FALSE(ink(214, 0, 640)) << "a record not in use is not listed";
    EXPECT_TRUE(ink(150, 0, 640)) << "the headers at y 150";
    memset(g_pil, 0, sizeof g_pil);
}

// The Hall of Honour's rank column comes from the career ranks GC_RANKS, a rank outside 0..6 showing the
// first of them.
TEST_F(ShellMenu, HallOfHonourRanksComeFromTheCareerRanks)
{
    std::vector<vkr_table> tables(2);
    snprintf(tables[0].name, sizeof tables[0].name, "GP_RANK");
    tables[0].rows = 12;
    tables[0].cols = 1;
    tables[0].fields.assign(12, "a");
    snprintf(tables[1].name, sizeof tables[1].name, "GC_RANKS");
    tables[1].rows = 7;
    tables[1].cols = 1;
    tables[1].fields = {"BBBBBBBBBBBBBBBB", "b", "b", "BBBBBBBBBBBBBBBB", "b", "b", "b"};
    vkr_tables_set(tables);
    memset(g_pil, 0, sizeof g_pil);
    g_pil[0].in_use = 1;
    g_pil[0].rank = 9; // outside the titles: the first
    g_pil[1].in_use = 1;
    g_pil[1].rank = 3;
    g_pil[2].in_use = 1;
    g_pil[2].rank = 1;
    std::string shot = dir + "/ranks.ppm";
    kit_setenv("VKR_EVENTS", (vkr_at(3, "s " + shot) + vkr_at(4, "k x")).c_str());
    g_frame_no = 0;
    vkr_hall_of_honour();
    std::vector<uint8_t> ppm = kit_read_file(shot);
    ASSERT_GE(ppm.size(), static_cast<size_t>(VKR_FB_BYTES)) << "the script's screenshot";
    const uint8_t *fb = ppm.data() + (ppm.size() - VKR_FB_BYTES);
    // Ink of the rank column (x 240..320, well right of a one-letter title) on the line at y.
    auto long_title = [&](int y) {
        for (int row = y; row < y + FONT_H; row++) {
            for (int x = 240; x < 320; x++) {
                const uint8_t *p = fb + static_cast<size_t>(row) * VKR_PITCH + 3 * x;
                if (p[0] == 1 && p[1] == 254) {
                    return true;
                }
            }
        }
        return false;
    };
    // Sorted by rank: 9, 3, 1.
    EXPECT_TRUE(long_title(182)) << "rank 9 shows the first career rank";
    EXPECT_TRUE(long_title(198)) << "rank 3 shows row 3 of the career ranks";
    EXPECT_FALSE(long_title(214)) << "rank 1 shows row 1 of the career ranks";
    memset(g_pil, 0, sizeof g_pil);
    vkr_tables_set({});
}

// The look row and the texture-set row read the settings being edited: the texture set is the quorvane one
// exactly when the look is, whatever the launch last worked out.
TEST(ShellOptions, LookAndTextureSetRowsFollowTheEditedSettings)
{
    struct look_case {
        int look;
        const char *look_text;
        const char *texset_text;
    };
    const look_case cases[] = {{0, "DOS", "ORIGINAL"}, {1, "ENHANCED", "ORIGINAL"}, {2, "QUORVANE", "QUORVANE"}};
    vkr_edition_files kept = g_edf;
    for (const look_case &c : cases) {
        for (int stale : {0, 1}) {
            SCOPED_TRACE("look " + std::to_string(c.look) + ", launch's texture set " + std::to_string(stale));
            vkr_options o;
            memset(&o, 0, sizeof o);
            portcfg_defaults(&o.cfg);
            portcfg_vkr_set_look(&o.cfg, c.look);
            g_edf.texset = stale;
            char buf[48];
            EXPECT_STREQ(vkr_options_value(&o, 12, buf, sizeof buf), c.look_text);
            EXPECT_STREQ(vkr_options_value(&o, 13, buf, sizeof buf), c.texset_text);
        }
    }
    g_edf = kept;
}

// The options screen shows the edition of the settings file only when those settings find its files; else
// the one the shell runs with.
TEST_F(ShellOptionsScreen, AnEditionWithoutItsFilesGivesWayToTheShells)
{
    struct edition_case {
        const char *what;
        bool archive; // the settings' install folder holds the main archive
        const char *want;
    };
    const edition_case cases[] = {
        {"the settings' archive is there: their dos edition", true, "DOS"},
        {"no archive for the settings: the shell's enhanced edition", false, "ENHANCED"},
    };
    for (const edition_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = dir + (c.archive ? "/with" : "/without");
        kit_mkdirs(folder);
        if (c.archive) {
            ASSERT_TRUE(kit_write_file(folder + "/KZ7.PRJ", std::string("x")));
        }
        ASSERT_TRUE(kit_write_file(config, "install=" + folder + "\nrenderer=dos\n"));
        portcfg_defaults(&g_cfg);
        portcfg_vkr_set_look(&g_cfg, 1); // the shell runs the enhanced edition
        std::string shot = dir + "/look.ppm";
        options(vkr_at(2, "s " + shot), 3);
        // The look row's text, centred on x 443 at y 239, against what each text would draw.
        std::vector<uint8_t> ppm = kit_read_file(shot);
        ASSERT_GE(ppm.size(), static_cast<size_t>(VKR_FB_BYTES)) << "the script's screenshot";
        const uint8_t *fb = ppm.data() + (ppm.size() - VKR_FB_BYTES);
        int first = -1, last = -1;
        for (int y = 239; y < 239 + FONT_H; y++) {
            for (int x = 375; x < 500; x++) {
                const uint8_t *p = fb + static_cast<size_t>(y) * VKR_PITCH + 3 * x;
                if (p[0] == 1 && p[1] == 254) {
                    first = first < 0 || x < first ? x : first;
                    last = x > last ? x : last;
                }
            }
        }
        EXPECT_EQ(last - first + 1, text_width(vkr_font_row(28), c.want)) << "the look row reads " << c.want;
    }
    portcfg_defaults(&g_cfg);
}
