// The dos look's fragment program: its resources and entry point. Each
// program of the dos look includes it after its own switches (DOS_DEBUG,
// DOS_SHADE, DOS_TABLE, DOS_KINDS, DOS_TCV; see world_dos_frag.glsl).

#define WORLD_UBO_SET 3
#include "world_blocks.glsl"
#define WORLD_GUARD_ZERO int(gl_FragCoord.x < 0.0)
#include "world_dos_guard.glsl"
#include "world_fragment.glsl"
#include "world_dos.glsl"
#include "world_dos_frag.glsl"

void main()
{
    world_guard_start();
    dos_main();
}
