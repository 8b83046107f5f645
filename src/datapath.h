// datapath -- (being written)
#pragma once
