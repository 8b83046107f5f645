// cdaudio -- (being written)
#include "cdaudio.h"
