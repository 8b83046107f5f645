// prj -- (being written)
#include "prj.h"
