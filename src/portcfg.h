// portcfg -- (being written)
#pragma once
