/* miniaudio's implementation: decoders only (the MA_NO_* switches come from the build). */
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
