// portcfg -- (being written)
#include "portcfg.h"
