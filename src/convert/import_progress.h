#pragma once
// The progress callback lives with the shell, below every importer.
#include "sdl/import_progress.h"
