// tex -- (being written)
#pragma once
