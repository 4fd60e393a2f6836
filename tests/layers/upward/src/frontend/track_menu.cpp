// One screen including another: the check must name it.
#include "frontend/car_select.h"
#include "frontend/track_menu.h"
