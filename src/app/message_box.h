#pragma once
// The program's message box for the player, which a request to end the
// program closes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct SDL_Window;

namespace brackwind {

// The system's box is as wide as its longest line and never wraps it. Its
// font is the window system's 12-point one, fixed or proportional, which the
// box picks in a process of its own under the locale of the player's
// environment, so it is not measured from here: every character is counted
// as wide as the widest letter (a W of a proportional face, 16 pixels at 100
// dots an inch; 17 leaves a margin), and the box puts a line's height (18)
// plus 2 on either side of the text. 35 such characters are 595 pixels, a
// box of 635 inside a screen 640 pixels wide, whatever the text.
inline constexpr size_t kMessageBoxWidestLetter = 17;
inline constexpr size_t kMessageBoxSideMargin = 20;
inline constexpr size_t kMessageBoxColumns = 35;
static_assert(kMessageBoxColumns * kMessageBoxWidestLetter + 2 * kMessageBoxSideMargin <= 640);
// Its height is its lines (about 23 pixels each as the box draws them,
// counted as 24) and their margins, the row of its button (at most 60
// pixels with its gaps) and the window system's title bar (30): 11 lines
// make a box of 358 pixels, whose button is on a screen 360 pixels high.
inline constexpr size_t kMessageBoxLineHeight = 24;
inline constexpr size_t kMessageBoxButtonRow = 60;
inline constexpr size_t kMessageBoxTitleBar = 30;
inline constexpr size_t kMessageBoxLines = 11;
static_assert(kMessageBoxLines * kMessageBoxLineHeight + 4 + kMessageBoxButtonRow + kMessageBoxTitleBar <= 360);
// The lines kept from the end of a text that is cut: what the player can
// do is said last.
inline constexpr size_t kMessageBoxLastLines = 5;

// `text` in a form every face of the box draws, broken into lines of at most
// `columns` characters (UTF-8 code points) at its spaces. A character past
// U+00FF (a name in Japanese, which a machine may have no face for), a
// control character or a byte that is no UTF-8 is shown as its code point,
// "<U+3042>" ("<U+FFFD>" for the byte). A word longer than a line (a path)
// is broken after its last "/" (else "-", else the end of a code point's
// form) that fits, or else where the line ends. The text's own line breaks
// stay; a run of spaces becomes one, or a break. "…" is shown as three
// dots. A text of more than `lines` lines keeps its first lines and its
// last kMessageBoxLastLines, with a line "..." in place of the middle.
std::string WrapMessageBoxText(std::string_view text, size_t columns = kMessageBoxColumns,
                               size_t lines = kMessageBoxLines);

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
