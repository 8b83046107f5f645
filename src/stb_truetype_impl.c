/* stb_truetype's implementation, compiled once in an object of its own. Its assertions are off: ttext
   checks a font through before stb_truetype reads it, and the rest of the system runs without them. */
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
