#pragma once
// The icon names live with the shell, which reads the icons the import writes.
#include "sdl/icon_names.h"
