// shp -- (being written)
#pragma once
