// mek -- (being written)
#pragma once
