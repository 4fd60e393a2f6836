// A lower layer reaching up: the layering check must name this file.
#pragma once
#include "frontend/menus.h"
