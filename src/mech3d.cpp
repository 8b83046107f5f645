// mech3d -- (being written)
#include "mech3d.h"
