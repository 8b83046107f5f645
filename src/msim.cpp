// msim -- (being written)
#include "msim.h"
