// rb_shaders -- the shader table, the program table and the vertex layouts of the GPU backend.
//
// Twenty-one fixed programs and the backend's own blit program, each a vertex
// and a fragment shader out of thirty. The shaders' code is compiled from shaders/ at
// build time (SPIR-V for Vulkan, Metal Shading Language text; no DXIL, so
// Direct3D 12 cannot run them). The backend reads the table through
// rb_shader_table, which tests may point at a table of their own before
// rb_init.
#pragma once

#include <cstddef>
#include <cstdint>

enum { RB_STAGE_VERTEX = 0, RB_STAGE_FRAGMENT = 1 };

// One compiled shader. Entry points: "main" (SPIR-V, DXIL), "main0" (MSL).
struct rb_shader_blob {
    const char *name;
    int stage;
    int samplers;
    int uniform_buffers;
    int storage_buffers;
    const uint8_t *spirv;
    size_t spirv_size;
    const uint8_t *dxil;
    size_t dxil_size;
    const char *msl;
    size_t msl_size;
};

enum {
    RB_SHADER_COUNT = 30,
    RB_PROGRAM_COUNT = 22,
    RB_MAX_VERTEX_BUFFERS = 3,
    RB_MAX_ATTRIBUTES = 8,
};

// The program numbers.
enum rb_program_id {
    RB_PROGRAM_WORLD = 0,        // enhanced and quorvane looks
    RB_PROGRAM_WORLD_DOS = 1,    // dos look
    RB_PROGRAM_HUD = 2,          // HUD and 2D
    RB_PROGRAM_WORLD_DOSDBG = 3, // dos look with the debug fragment shader
    RB_PROGRAM_CLEAR = 4,        // clear of a region
    RB_PROGRAM_BLIT = 5,         // a blit into a multisampled target (the backend's own: rb_draw refuses it)
    // The dos look's programs of one kind of draw each, small beside
    // RB_PROGRAM_WORLD_DOS, which holds them all: draws
    // with u_dos 0 (the world vertex stage alone), then per colour kind the
    // polygons whose outline record fits, in palette mode or true colour
    // (their vertex stage reads the outline table as a third buffer).
    RB_PROGRAM_DOS_SHADE = 6,
    RB_PROGRAM_DOS_FLAT = 7,     // kinds 0 and 1
    RB_PROGRAM_DOS_FLAT_TC = 8,
    RB_PROGRAM_DOS_TEX = 9,      // kind 2
    RB_PROGRAM_DOS_TEX_TC = 10,
    RB_PROGRAM_DOS_GOURAUD = 11, // kind 3, either mode
    RB_PROGRAM_DOS_UNLIT = 12,   // kind 4
    RB_PROGRAM_DOS_UNLIT_TC = 13,
    RB_PROGRAM_DOS_LINE = 14,    // kind 5, either mode
    RB_PROGRAM_DOS_HORIZON = 15, // the horizon band, which keeps the target as it is
    // The sky box and skydome, and the ground, outside the DOS look: vertex
    // and fragment stages of only what those draws use.
    RB_PROGRAM_ENV = 16,
    RB_PROGRAM_GROUND = 17,
    // The quorvane look's layer groups, textured and untextured: the world
    // program without what those draws never use (wireframe, shadow, mono
    // colour, fade palette, the enhanced light).
    RB_PROGRAM_QV = 18,
    RB_PROGRAM_QV_PLAIN = 19,
    // The same under two directional lights and no point lights: the light
    // of those values alone.
    RB_PROGRAM_QV_SUN = 20,
    RB_PROGRAM_QV_PLAIN_SUN = 21,
};

extern const rb_shader_blob rb_shader_blobs[RB_SHADER_COUNT];
// The table the backend builds its shaders from: rb_shader_blobs unless a test
// installs another one (RB_SHADER_COUNT rows in the same order).
extern const rb_shader_blob *rb_shader_table;

// Vertex shader, fragment shader, vertex buffer count and strides (bytes) of
// each program.
extern const int PROG_VS[RB_PROGRAM_COUNT];
extern const int PROG_FS[RB_PROGRAM_COUNT];
extern const int PROG_NV[RB_PROGRAM_COUNT];
extern const int PROG_STRIDE[RB_PROGRAM_COUNT][RB_MAX_VERTEX_BUFFERS];

// One vertex attribute: all 32-bit floats.
struct rb_attr {
    int location;
    int slot;       // vertex buffer slot
    int components; // 1 to 4
    int offset;     // bytes into the slot's vertex
};
// The vertex attributes of a program: their count, *out the first (null and 0
// for the clear and blit programs and unknown programs).
int rb_program_attrs(int program, const rb_attr **out);

// The HUD program's fragment uniform block (block 0).
struct rb_hud_draw {
    float u_tint[4];
    float u_flash[4];
    int32_t u_textured;
    int32_t u_smooth;
    float u_sharp;
};
static_assert(sizeof(rb_hud_draw) == 44, "HudDraw is 44 bytes");

// The clear program's fragment uniform block (block 0).
struct rb_clear_draw {
    float u_color[4];
};
static_assert(sizeof(rb_clear_draw) == 16, "ClearDraw is 16 bytes");

// The blit program's fragment uniform block (block 0): the source pixel of a
// fragment at (x, y) is (u_map[0] + u_map[2] x, u_map[1] + u_map[3] y).
struct rb_blit_draw {
    float u_map[4];
};
static_assert(sizeof(rb_blit_draw) == 16, "BlitDraw is 16 bytes");

// Sizes of the world programs' uniform blocks (their members are the world
// renderer's).
enum { RB_WORLD_FRAME_SIZE = 1280, RB_WORLD_DRAW_SIZE = 96 };
