/*
 * Lets the tests look at and act on the X display: it lists viewable top-level windows, reads the
 * screen width, asks a window to close and puts a directory on the server's font path. Each call
 * opens its own connection and drops it on return, while FontDirectoryOnDisplay holds one for its
 * lifetime, since its destructor must put the old path back. Without a display the functions
 * return an empty list, 0 or false.
 */
#include "x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace brackwind::test {
namespace {

// A window may go between the listing and the look at it: the default
// handler would end the test for that.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

// The error handler belongs to the whole process, not to one connection, so overlapping objects
// must be destroyed in reverse order of creation.
class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)), previous_(XSetErrorHandler(IgnoreError)) {}
  ~Connection() {
    // Closing first lets errors still on their way reach IgnoreError, not the restored handler.
    if (display_ != nullptr) XCloseDisplay(display_);
    XSetErrorHandler(previous_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
  XErrorHandler previous_;
};

// The process id a window's owner wrote on it (_NET_WM_PID), or 0.
int WindowPid(Display* display, Window window) {
  // True means look up only: if no client has ever interned the name, no window can carry the
  // property.
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int pid = 0;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    // Xlib hands back format 32 items as longs, even where a long has 64 bits, hence the cast to
    // long and not to a 32-bit type.
    if (type == XA_CARDINAL && format == 32 && items == 1) pid = static_cast<int>(*reinterpret_cast<long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

}  // namespace

std::vector<XWindow> ShownTopWindows() {
  std::vector<XWindow> shown;
  const Connection connection;
  Display* display = connection.get();
  if (display == nullptr) return shown;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return shown;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // Skips windows that have gone since the listing as well as unmapped ones.
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    XWindow window;
    window.id = children[i];
    window.x = attributes.x;
    window.y = attributes.y;
    window.width = attributes.width;
    window.height = attributes.height;
    // The title as its bytes, whatever its encoding says: a box shown
    // under a UTF-8 locale names itself in UTF8_STRING, not STRING.
    XTextProperty name{};
    if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr) {
      if (name.format == 8) window.title.assign(reinterpret_cast<const char*>(name.value), name.nitems);
      XFree(name.value);
    }
    Window owner = 0;
    window.transient = XGetTransientForHint(display, children[i], &owner) != 0;
    window.owner = window.transient ? owner : 0;
    window.pid = WindowPid(display, children[i]);
    shown.push_back(window);
  }
  if (children != nullptr) XFree(children);
  return shown;
}

int ScreenWidth() {
  const Connection connection;
  return connection.get() == nullptr ? 0 : DisplayWidth(connection.get(), DefaultScreen(connection.get()));
}

// True means only that the request was sent: the window may be gone, or its program may ignore it.
bool AskWindowToClose(unsigned long window) {
  const Connection connection;
  Display* display = connection.get();
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // Sends out the buffered event and waits until the server has handled it.
  XSync(display, False);
  return true;
}

struct FontDirectoryOnDisplay::Held {
  Connection connection;
  std::vector<std::string> before;
};

FontDirectoryOnDisplay::FontDirectoryOnDisplay(const std::string& directory) : held_(std::make_unique<Held>()) {
  Display* display = held_->connection.get();
  if (display == nullptr) return;
  int count = 0;
  char** path = XGetFontPath(display, &count);
  for (int i = 0; i < count; ++i) held_->before.emplace_back(path[i]);
  if (path != nullptr) XFreeFontPath(path);
  // The new directory goes first, so it is searched first: with a path of A, B the server gets
  // directory, A, B.
  std::vector<char*> next{const_cast<char*>(directory.c_str())};
  for (std::string& element : held_->before) next.push_back(element.data());
  // Static because a lambda used as an Xlib handler cannot capture; reset for each object.
  static bool refused;
  refused = false;
  const XErrorHandler quiet = XSetErrorHandler([](Display*, XErrorEvent*) {
    refused = true;
    return 0;
  });
  XSetFontPath(display, next.data(), static_cast<int>(next.size()));
  // A refusal arrives asynchronously, so it must be drawn in before the handler is swapped back
  // and refused is read.
  XSync(display, False);
  XSetErrorHandler(quiet);
  added_ = !refused;
}

FontDirectoryOnDisplay::~FontDirectoryOnDisplay() {
  Display* display = held_->connection.get();
  // If the server refused the directory, the path never changed and nothing needs restoring.
  if (!added_ || display == nullptr) return;
  std::vector<char*> before;
  for (std::string& element : held_->before) before.push_back(element.data());
  XSetFontPath(display, before.data(), static_cast<int>(before.size()));
  XSync(display, False);
}

}  // namespace brackwind::test
