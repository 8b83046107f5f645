// prj -- (being written)
#pragma once
