// rb_shaders -- the shader table, the program table and the vertex layouts of the GPU backend.
#include "rb_shaders.h"

// kz7_spv_<name>[] and kz7_msl_<name>[] with their sizes, compiled from shaders/.
#include "rb_shader_code.h"

#define RB_SHADER(name, stage, samplers, ubos, ssbos)                                                        \
    {                                                                                                        \
        #name, stage, samplers, ubos, ssbos, kz7_spv_##name, kz7_spv_##name##_size, nullptr, 0,              \
            reinterpret_cast<const char *>(kz7_msl_##name), kz7_msl_##name##_size                            \
    }

const rb_shader_blob rb_shader_blobs[RB_SHADER_COUNT] = {
    RB_SHADER(world_vs, RB_STAGE_VERTEX, 0, 2, 1),
    RB_SHADER(world_fs, RB_STAGE_FRAGMENT, 3, 2, 1),
    RB_SHADER(world_dos_vs, RB_STAGE_VERTEX, 0, 2, 2),
    RB_SHADER(world_dos_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dosdbg_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(hud_vs, RB_STAGE_VERTEX, 0, 0, 0),
    RB_SHADER(hud_fs, RB_STAGE_FRAGMENT, 1, 1, 0),
    RB_SHADER(clear_vs, RB_STAGE_VERTEX, 0, 0, 0),
    RB_SHADER(clear_fs, RB_STAGE_FRAGMENT, 0, 1, 0),
    RB_SHADER(blit_fs, RB_STAGE_FRAGMENT, 1, 1, 0),
    RB_SHADER(world_dosshade_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dosflat_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dosflattc_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dostex_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dostextc_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dosgour_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dosunlit_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dosunlittc_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dosline_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_dosplain_vs, RB_STAGE_VERTEX, 0, 2, 2),
    RB_SHADER(world_dostab_vs, RB_STAGE_VERTEX, 0, 2, 3),
    RB_SHADER(world_doshz_fs, RB_STAGE_FRAGMENT, 3, 2, 2),
    RB_SHADER(world_doshz_vs, RB_STAGE_VERTEX, 0, 2, 2),
    RB_SHADER(world_env_fs, RB_STAGE_FRAGMENT, 3, 2, 1),
    RB_SHADER(world_ground_fs, RB_STAGE_FRAGMENT, 3, 2, 1),
    RB_SHADER(world_qv_fs, RB_STAGE_FRAGMENT, 3, 2, 1),
    RB_SHADER(world_qvplain_fs, RB_STAGE_FRAGMENT, 3, 2, 1),
    RB_SHADER(world_env_vs, RB_STAGE_VERTEX, 0, 2, 1),
    RB_SHADER(world_qvsun_fs, RB_STAGE_FRAGMENT, 3, 2, 1),
    RB_SHADER(world_qvplainsun_fs, RB_STAGE_FRAGMENT, 3, 2, 1),
};

const rb_shader_blob *rb_shader_table = rb_shader_blobs;

// The blit program draws the clear program's viewport-covering triangle.
// The dos look's own programs (6 on) pair a vertex shader of the look (the
// world stage alone, or one reading the outline table) with the fragment
// shaders of one kind of draw each; the horizon band's program (15) is a
// pair of its own that shades no fragment. Then the sky section's programs
// outside the dos look (16 sky box and skydome, 17 ground: a vertex stage of
// their own) and the quorvane look's layer programs (18 textured, 19
// untextured, and 20, 21 the same under two directional lights alone: the
// world vertex stage).
const int PROG_VS[RB_PROGRAM_COUNT] = {0, 2, 5, 2, 7, 7, 19, 20, 20, 20, 20, 20, 20, 20, 20, 22, 27, 27, 0, 0, 0, 0};
const int PROG_FS[RB_PROGRAM_COUNT] = {1, 3, 6, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 21, 23, 24, 25, 26, 28, 29};
const int PROG_NV[RB_PROGRAM_COUNT] = {3, 3, 1, 3, 0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
const int PROG_STRIDE[RB_PROGRAM_COUNT][RB_MAX_VERTEX_BUFFERS] = {
    {52, 16, 16}, {52, 16, 16}, {16, 0, 0},   {52, 16, 16}, {0, 0, 0},
    {0, 0, 0},    {52, 16, 16}, {52, 16, 16}, {52, 16, 16}, {52, 16, 16},
    {52, 16, 16}, {52, 16, 16}, {52, 16, 16}, {52, 16, 16}, {52, 16, 16},
    {52, 16, 16}, {52, 16, 16}, {52, 16, 16}, {52, 16, 16}, {52, 16, 16},
    {52, 16, 16}, {52, 16, 16}};

// Programs 0, 1 and 3: the 52-byte layer vertex in slot 0, the part sphere in
// slot 1, the lit colour and mode in slot 2.
static const rb_attr WORLD_ATTRS[] = {
    {0, 0, 3, 0},  // a_pos
    {1, 0, 3, 12}, // a_normal
    {2, 0, 2, 24}, // a_uv
    {3, 0, 3, 32}, // a_color
    {4, 0, 1, 44}, // a_texsel
    {5, 0, 1, 48}, // a_edge
    {6, 1, 4, 0},  // a_sphere
    {7, 2, 4, 0},  // a_qvc
};

// Program 2: position in normalised device coordinates and texture coordinate.
static const rb_attr HUD_ATTRS[] = {
    {0, 0, 2, 0}, // p
    {1, 0, 2, 8}, // uv
};

int rb_program_attrs(int program, const rb_attr **out)
{
    switch (program) {
    case RB_PROGRAM_WORLD:
    case RB_PROGRAM_WORLD_DOS:
    case RB_PROGRAM_WORLD_DOSDBG:
        *out = WORLD_ATTRS;
        return 8;
    case RB_PROGRAM_HUD:
        *out = HUD_ATTRS;
        return 2;
    default:
        if (program >= RB_PROGRAM_DOS_SHADE && program < RB_PROGRAM_COUNT) {
            *out = WORLD_ATTRS;
            return 8;
        }
        *out = nullptr;
        return 0;
    }
}
