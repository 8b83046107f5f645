// vkrshell_fixture -- shared set-up of the shell tests: a database opened as g_db, a known palette.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datapath.h"
#include "kit_fs.h"
#include "kit_shelldb.h"
#include "vkrshell_internal.h"
#include "wincompat.h"

// Writes the entries as a database file at path and opens it into db; forgets the fonts and sounds read
// from the database before.
inline void vkr_test_open_db(const std::vector<std::vector<uint8_t>> &entries, const std::string &path,
                             shelldb *db)
{
    vkr_font_forget();
    gsnd_forget();
    shelldb_close(db);
    ASSERT_TRUE(kit_write_file(path, kit_shelldb(entries))) << "the database must be written to " << path;
    ASSERT_EQ(shelldb_open(path.c_str(), db), 0) << "the kit database must open: " << shelldb_error();
}

// The test palette: colour i is (i, 255 - i, 7 i mod 256), so every index has its own colour.
inline void vkr_test_palette(uint8_t *palette)
{
    for (int i = 0; i < 256; i++) {
        palette[3 * i] = static_cast<uint8_t>(i);
        palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
        palette[3 * i + 2] = static_cast<uint8_t>(7 * i);
    }
}

// A headless shell on the install folder: g_dir and the only data root, no window, no text layer, frame 0,
// no quit, no input, no background and no script; VKR_MAX_FRAMES ends a run that goes astray.
inline void vkr_test_headless_install(const std::string &install, const char *max_frames)
{
    kit_mkdirs(install);
    snprintf(g_dir, sizeof g_dir, "%s", install.c_str());
    dp_clear_roots();
    ASSERT_EQ(dp_add_root(install.c_str()), 0) << "the install folder is a data root";
    g_headless = 1;
    g_text_hires = 0;
    g_frame_no = 0;
    g_quit_all = 0;
    memset(&g_in, 0, sizeof g_in);
    g_bg_entry = VKR_NO_BG;
    kit_unsetenv("VKR_EVENTS");
    kit_setenv("VKR_MAX_FRAMES", max_frames);
}

// Entries of a VKR_EVENTS script: a command on frame n, and a click (or with button 'r' a right click) at
// (x, y) on frame n.
inline std::string vkr_at(int n, const std::string &command)
{
    return std::to_string(n) + ":" + command + ";";
}
inline std::string vkr_click(int n, int x, int y, char button = 'c')
{
    return vkr_at(n, "m " + std::to_string(x) + " " + std::to_string(y)) + vkr_at(n, std::string(1, button));
}

// A headless shell test in a folder of its own (dir) with the install folder below it as g_dir and the
// only data root; the tear-down unsets the script, closes the database, fonts and picture, removes the
// folder.
class VkrShellHeadlessTest : public ::testing::Test
{
  protected:
    std::string dir, install;

    void SetUp() override
    {
        dir = kit_tmpdir();
        install = dir + "/install";
        vkr_test_headless_install(install, "400");
    }
    void TearDown() override
    {
        kit_unsetenv("VKR_EVENTS");
        kit_unsetenv("VKR_MAX_FRAMES");
        shell_image_free(&g_bg);
        g_bg_entry = VKR_NO_BG;
        vkr_font_forget();
        shelldb_close(&g_db);
        dp_clear_roots();
        g_quit_all = 0;
        kit_rmtree(dir);
    }
};

// The shell's window as start-up makes it, for tests under Xvfb: SDL video, a w x h window with SDL's
// software renderer, the logical 640 x 480 picture at whole multiples and its streaming texture (nearest
// scaling); g_headless 0 and g_text_hires 1. vkr_test_window_close undoes it all.
inline void vkr_test_window_open(const char *title, int w, int h)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << "SDL video under Xvfb: " << SDL_GetError();
    g_win = SDL_CreateWindow(title, w, h, 0);
    ASSERT_NE(g_win, nullptr) << SDL_GetError();
    g_grd = SDL_CreateRenderer(g_win, "software");
    ASSERT_NE(g_grd, nullptr) << SDL_GetError();
    SDL_SetRenderLogicalPresentation(g_grd, VKR_W, VKR_H, SDL_LOGICAL_PRESENTATION_INTEGER_SCALE);
    g_gtx = SDL_CreateTexture(g_grd, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, VKR_W, VKR_H);
    ASSERT_NE(g_gtx, nullptr) << SDL_GetError();
    SDL_SetTextureScaleMode(g_gtx, SDL_SCALEMODE_NEAREST);
    g_headless = 0;
    g_text_hires = 1;
}

inline void vkr_test_window_close()
{
    vkr_text_cache_free();
    SDL_DestroyTexture(g_gtx);
    SDL_DestroyRenderer(g_grd);
    SDL_DestroyWindow(g_win);
    g_gtx = nullptr;
    g_grd = nullptr;
    g_win = nullptr;
    g_text_hires = 0;
    SDL_Quit();
}

// Schedules a headless script for the next screen run: "frame:command;..." with frames counted from the
// frame about to be shown (1 the first), and a run limit max_frames frames from now.
inline void vkr_test_script(const std::string &script, int max_frames)
{
    int base = g_frame_no;
    std::string events;
    size_t p = 0;
    while (p < script.size()) {
        size_t colon = script.find(':', p);
        size_t end = script.find(';', p);
        end = end == std::string::npos ? script.size() : end;
        events += std::to_string(base + std::stoi(script.substr(p, colon - p))) + script.substr(colon, end - colon) + ";";
        p = end + 1;
    }
    kit_setenv("VKR_EVENTS", events.c_str());
    kit_setenv("VKR_MAX_FRAMES", std::to_string(base + max_frames).c_str());
}

inline void vkr_test_script_end()
{
    kit_unsetenv("VKR_EVENTS");
    kit_unsetenv("VKR_MAX_FRAMES");
}

// Script steps: the mouse to (x, y) at that frame, a click there one frame later.
inline std::string vkr_test_click(int frame, int x, int y)
{
    return std::to_string(frame) + ":m " + std::to_string(x) + " " + std::to_string(y) + ";" +
           std::to_string(frame + 1) + ":c;";
}

// Runs a screen on the script; its result, with the frames it showed in *frames.
inline int vkr_test_run(int (*screen)(void), const std::string &script, int *frames, int max_frames = 40)
{
    int base = g_frame_no;
    vkr_test_script(script, max_frames);
    int r = screen();
    *frames = g_frame_no - base;
    return r;
}

// The folder of the running test program, where the build puts the shipped table file too.
inline std::string vkr_test_program_dir()
{
    char path[2048];
    size_t n = kz7_exe_path(path, sizeof(path));
    std::string s(path, n);
    size_t slash = s.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

// A headless shell on an install folder (its only data root) in the campaign, with pilot 0 in use and
// current; vkr_test_headless_end undoes it.
inline void vkr_test_headless_install(const std::string &install)
{
    snprintf(g_dir, sizeof g_dir, "%s", install.c_str());
    dp_clear_roots();
    dp_add_root(install.c_str());
    g_headless = 1;
    g_quit_all = 0;
    g_ctx = 0;
    g_old_mission = 0;
    g_cur = 0;
    g_pil[0] = pilot_record{};
    g_pil[0].in_use = 1;
    g_gstar_cur = 0;
}

inline void vkr_test_headless_end()
{
    vkr_test_script_end();
    for (int s = 0; s < VKR_SLOTS; s++) {
        gs_close(s);
    }
    g_headless = 0;
    g_ctx = 0;
    g_cur = -1;
    g_pil[0] = pilot_record{};
    dp_clear_roots();
    g_dir[0] = '\0';
}
