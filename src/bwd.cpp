// bwd -- (being written)
#include "bwd.h"
