// lance -- (being written)
#include "lance.h"
