// wtb -- (being written)
#pragma once
