#pragma once
// The program's message box for the player, which a request to end the
// program closes.
#include <string>

struct SDL_Window;

namespace brackwind {

// Shows `text` in the system's modal box over `window` until the player
// closes it, or until SIGTERM or SIGINT asks the program to end: the box is
// then closed and a quit event queued, so that the loop ends the run
// through its own steps, as it does when no box is open. A quit already
// queued shows no box. False when the box could not be shown.
bool ShowMessageBoxUntilQuit(SDL_Window* window, const std::string& text);

}  // namespace brackwind
