// anim -- (being written)
#include "anim.h"
