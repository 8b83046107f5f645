// sfx -- (being written)
#include "sfx.h"
