// Shared front-end code reaching up into a screen and the host: the check
// must name both includes.
#include "frontend/car_select.h"
#include "frontend/menus.h"
