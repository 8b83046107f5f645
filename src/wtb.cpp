// wtb -- (being written)
#include "wtb.h"
