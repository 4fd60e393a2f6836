#pragma once
// The program's message box for the player, which a request to end the
// program closes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct SDL_Window;

namespace brackwind {

// The longest line of a box's text, in characters. The system's box is as
// wide as its longest line and never wraps it. Its font is the window
// system's 12-point one, whose widest fixed face takes 9 pixels a character
// and 18 a line, and the box puts a line's height plus 2 on either side of
// the text: 66 characters are 594 pixels, a box of 634 inside a window 640
// pixels wide. (The box picks its font in a process of its own, under the
// locale of the player's environment, so it is not measured from here.)
inline constexpr size_t kMessageBoxColumns = 66;

// `text` broken into lines of at most `columns` characters (UTF-8 code
// points) at its spaces; a word longer than a line (a path) is broken after
// its last "/" (else "-") that fits, or else where the line ends. The
// text's own line breaks stay; a run of spaces becomes one, or a break.
std::string WrapMessageBoxText(std::string_view text, size_t columns = kMessageBoxColumns);

// Shows `text` in the system's modal box over `window` until the player
// closes it, or until SIGTERM or SIGINT asks the program to end: the box is
// then closed and a quit event queued, so that the loop ends the run
// through its own steps, as it does when no box is open. A quit already
// queued shows no box. A signal the program was started to ignore stays
// ignored. False when the box could not be shown.
bool ShowMessageBoxUntilQuit(SDL_Window* window, const std::string& text);

// The steps of a box that reach the window system, which the tests replace.
struct MessageBoxSteps {
  // Takes in the window system's events; true when a quit waits among them.
  std::function<bool()> quitQueued;
  // Shows the box and returns once it is closed; false, with the reason in
  // `error`, when it cannot be shown. The box may run in a process that
  // this thread starts and waits for: a request to end kills that process.
  std::function<bool(std::string& error)> show;
  // Queues the quit that ends the run.
  std::function<void()> queueQuit;
};
bool ShowMessageBoxUntilQuit(const std::string& text, const MessageBoxSteps& steps);

}  // namespace brackwind
