// anim -- (being written)
#pragma once
