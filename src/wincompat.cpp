// wincompat -- (being written)
#include "wincompat.h"
