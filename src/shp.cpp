// shp -- (being written)
#include "shp.h"
