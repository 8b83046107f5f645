// lance -- (being written)
#pragma once
