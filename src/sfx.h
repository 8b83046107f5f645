// sfx -- (being written)
#pragma once
