#pragma once
// The windows of the test's X display that other processes opened (the
// program's window, the system's message box), seen and closed as a person
// at the screen would: for the tests of the real program. Kept apart from
// the tests' files, whose names the X headers' macros would clash with.
#include <memory>
#include <string>
#include <vector>

namespace brackwind::test {

struct XWindow {
  unsigned long id = 0;
  std::string title;
  bool transient = false;  // a box or dialog over another window
  unsigned long owner = 0;  // the window a transient one stands over
  int pid = 0;              // the process that says it opened it; 0 when none says
  int x = 0, y = 0, width = 0, height = 0;
};

// The windows shown at the top of the display; empty without a display.
std::vector<XWindow> ShownTopWindows();
// The width of the display's screen; 0 without a display.
int ScreenWidth();
// Asks `window` to close, as a window manager does when the player clicks
// its close button; false without a display.
bool AskWindowToClose(unsigned long window);

// Puts `directory` (a folder of fonts with its fonts.dir) first in the
// display's font path while it lives, and the path as it was back after.
// It holds a connection of its own, so that the server does not reset its
// font path when the other clients leave.
class FontDirectoryOnDisplay {
 public:
  explicit FontDirectoryOnDisplay(const std::string& directory);
  ~FontDirectoryOnDisplay();
  FontDirectoryOnDisplay(const FontDirectoryOnDisplay&) = delete;
  FontDirectoryOnDisplay& operator=(const FontDirectoryOnDisplay&) = delete;
  // False when the display refused the folder, or there is no display.
  bool added() const { return added_; }

 private:
  struct Held;
  std::unique_ptr<Held> held_;
  bool added_ = false;
};

}  // namespace brackwind::test
