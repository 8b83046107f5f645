// The world stages (of the world and the dos-look programs) read every
// scalar and vector of the uniform blocks through a per-vertex or
// per-fragment value that is always zero (g_zero, g_off, set first in main()
// from WORLD_GUARD_ZERO, which the includer defines). The software Vulkan
// driver otherwise bakes branch values from the uniform blocks into a fresh
// compile of the stage for the values it sees (each compile of the dos-look
// stages costing a second and keeping hundreds of MB, of the world program's
// a few MB that stay for the program's life); with no branch fed by the
// blocks alone it compiles each stage once. Include after world_blocks.glsl
// and before the code that reads the blocks.

int g_zero;
bool g_off;

void world_guard_start()
{
    g_zero = WORLD_GUARD_ZERO;
    g_off = g_zero != 0;
}

// Integers and integer vectors: or-ed with zero.
#define u_dos (u_dos | g_zero)
#define u_point (u_point | g_zero)
#define u_qvdn (u_qvdn | g_zero)
#define u_dos_smooth (u_dos_smooth | g_zero)
#define u_dos_dir (u_dos_dir | g_zero)
#define u_notex (u_notex | g_zero)
#define u_dsign (u_dsign | g_zero)
#define u_hz_smooth (u_hz_smooth | g_zero)
#define u_dos_exact (u_dos_exact | g_zero)
#define u_dos_tc (u_dos_tc | g_zero)
#define u_dos_order (u_dos_order | g_zero)
#define u_dos_near (u_dos_near | g_zero)
#define u_dos_rx (u_dos_rx | g_zero)
#define u_dos_ry (u_dos_ry | g_zero)
#define u_dos_rz (u_dos_rz | g_zero)
#define u_dos_ps (u_dos_ps | g_zero)
#define u_qvlt (u_qvlt | g_zero)
#define u_first (u_first | g_zero)
#define u_textured (u_textured | g_zero)
#define u_unlit (u_unlit | g_zero)
#define u_shadow (u_shadow | g_zero)
#define u_blend (u_blend | g_zero)
#define u_tinton (u_tinton | g_zero)
#define u_horizon (u_horizon | g_zero)
#define u_qvlit (u_qvlit | g_zero)
#define u_onlayer (u_onlayer | g_zero)
#define u_dlist (u_dlist | g_zero)

// Floats and float vectors: chosen against zero (the value itself, exactly).
#define u_far (g_off ? 0.0 : u_far)
#define u_fbh (g_off ? 0.0 : u_fbh)
#define u_ambient (g_off ? 0.0 : u_ambient)
#define u_hz_eye (g_off ? 0.0 : u_hz_eye)
#define u_pfade (g_off ? 0.0 : u_pfade)
#define u_dos_amb (g_off ? 0.0 : u_dos_amb)
#define u_dos_fogdist (g_off ? 0.0 : u_dos_fogdist)
#define u_hz_band (g_off ? 0.0 : u_hz_band)
#define u_alpha (g_off ? 0.0 : u_alpha)
#define u_vp (g_off ? vec2(0.0) : u_vp)
#define u_vpo (g_off ? vec2(0.0) : u_vpo)
#define u_hz_x (g_off ? vec2(0.0) : u_hz_x)
#define u_hz_L (g_off ? vec2(0.0) : u_hz_L)
#define u_texsize (g_off ? vec2(0.0) : u_texsize)
#define u_dos_eye (g_off ? vec3(0.0) : u_dos_eye)
#define u_lpos (g_off ? vec3(0.0) : u_lpos)
#define u_qvamb (g_off ? vec3(0.0) : u_qvamb)
#define u_qvgnd (g_off ? vec3(0.0) : u_qvgnd)
#define u_light (g_off ? vec3(0.0) : u_light)
#define u_fog_color (g_off ? vec3(0.0) : u_fog_color)
#define u_dos_lpos (g_off ? vec3(0.0) : u_dos_lpos)
#define u_hz_r (g_off ? vec3(0.0) : u_hz_r)
#define u_hz_u (g_off ? vec3(0.0) : u_hz_u)
#define u_hz_f (g_off ? vec3(0.0) : u_hz_f)
#define u_tint (g_off ? vec3(0.0) : u_tint)
#define u_qvfog (g_off ? vec4(0.0) : u_qvfog)
#define u_hz_c (g_off ? vec4(0.0) : u_hz_c)
#define u_wire (g_off ? vec4(0.0) : u_wire)
#define u_mono (g_off ? vec4(0.0) : u_mono)
