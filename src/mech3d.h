// mech3d -- (being written)
#pragma once
