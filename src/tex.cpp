// tex -- (being written)
#include "tex.h"
