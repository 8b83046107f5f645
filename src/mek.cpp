// mek -- (being written)
#include "mek.h"
