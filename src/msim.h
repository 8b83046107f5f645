// msim -- (being written)
#pragma once
