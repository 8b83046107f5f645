// datapath -- (being written)
#include "datapath.h"
