// cdaudio -- (being written)
#pragma once
