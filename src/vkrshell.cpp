// vkrshell -- the shell's start-up in its fixed order, the screen state machine and the exit sequence.
#include "vkrshell.h"
#include "vkrshell_internal.h"

int g_state = VKR_SCREEN_TITLE;
int g_prev = -1;
int g_ctx = 0;
int g_flag = 0;
int g_cur = -1;
int g_old_mission = 0;
int g_quit_all = 0;
int g_transitions = 1;
int g_headless = 0;
char g_exe_path[VKR_EXE_PATH];
char g_exe_dir[VKR_EXE_DIR];
portcfg_settings g_cfg;
char g_dir[VKR_DIR];
shelldb g_db;
shelldb g_dbsound;
int g_have_dbsound = 0;
sfx_mixer *g_sfx = nullptr;
SDL_Window *g_win = nullptr;
SDL_Renderer *g_grd = nullptr;
SDL_Texture *g_gtx = nullptr;
int g_text_hires = 0;
shp_frame g_cursor;
int g_have_cursor = 0;
shell_font g_fthin;
