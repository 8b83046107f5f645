// The quorvane look's layer draws: the world fragment stage with the values
// the frame gives those draws fixed (no wireframe, shadow, mono colour or
// fade palette; the high-colour lights), so that the stage holds only the
// texture, the lights, the fog and the painter depth. The frame draws with
// these programs only under those values. Include after
// world_dos_guard.glsl; WORLD_QV_TEXTURED is 1 for textured groups, 0 for
// untextured ones.

#undef u_wire
#define u_wire vec4(0.0)
#undef u_mono
#define u_mono vec4(0.0)
#undef u_shadow
#define u_shadow 0
#undef u_pfade
#define u_pfade 0.0
#undef u_qvlit
#define u_qvlit 1
#if !WORLD_QV_TEXTURED
#undef u_textured
#define u_textured 0
#endif

#include "world_fragment.glsl"

void main()
{
    world_guard_start();
    world_frag_depth();
    o_color = world_shade();
}
