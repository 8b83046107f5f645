// bwd -- (being written)
#pragma once
