// vkrshell_frame -- the 640x480 frame buffer and its presentation, input, scripted runs, backgrounds, the
// software cursor, snapshots and the message boxes.
#include "vkrshell_internal.h"

uint8_t g_fb[VKR_FB_BYTES];
shell_input g_in;
int g_frame_no = 0;
uint32_t g_now = 0;
int g_bg_entry = VKR_NO_BG;
shell_image g_bg;
SDL_Texture *g_gvid_tx = nullptr;
int g_gvid_fit = -1;
