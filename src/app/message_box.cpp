#include "app/message_box.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brackwind {
namespace {

// What the signal handler may touch while a box is open: a flag and the
// pipe that wakes the thread that closes the box.
std::atomic<bool> endRequested{false};
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr char kEndByte = 'q';
constexpr char kDoneByte = 'd';

extern "C" void OnEndSignal(int) {
  const int saved = errno;
  endRequested.store(true);
  const int fd = wakeFd.load();
  // The write end never blocks: when the pipe is full of earlier requests
  // the write fails, and one request is enough.
  if (fd >= 0 && write(fd, &kEndByte, 1) < 0) {
  }
  errno = saved;
}

// SIGTERM and SIGINT run OnEndSignal while this lives, and their handling
// before it afterwards. A signal the program was started to ignore (or
// that is ignored now) is left ignored: whoever started the program asked
// for that, and SDL's own handlers leave it so too.
class EndSignalsCloseTheBox {
 public:
  EndSignalsCloseTheBox() {
    struct sigaction ours {};
    ours.sa_handler = OnEndSignal;
    sigemptyset(&ours.sa_mask);
    for (Signal& s : signals_) {
      struct sigaction now {};
      if (sigaction(s.number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
      s.installed = sigaction(s.number, &ours, &s.before) == 0;
    }
  }
  ~EndSignalsCloseTheBox() {
    for (const Signal& s : signals_) {
      if (s.installed) sigaction(s.number, &s.before, nullptr);
    }
  }
  EndSignalsCloseTheBox(const EndSignalsCloseTheBox&) = delete;
  EndSignalsCloseTheBox& operator=(const EndSignalsCloseTheBox&) = delete;

 private:
  struct Signal {
    int number;
    bool installed = false;
    struct sigaction before {};
  };
  Signal signals_[2] = {{SIGTERM}, {SIGINT}};
};

// The box's own process (a copy of this one, or a dialog program it starts)
// ends with the program: a program killed while the box is open (a crash, a
// kill by the system) must not leave the box on screen with nothing behind
// it. The thread that shows the box is named here while it does; a process
// that thread forks asks the system to be killed when that thread ends,
// which is when the program ends.
std::atomic<pid_t> boxThread{0};
thread_local bool forkingBox = false;
thread_local pid_t programAtFork = 0;

extern "C" void BeforeFork() {
  forkingBox = boxThread.load() == gettid();
  if (forkingBox) programAtFork = getpid();
}

extern "C" void AfterForkInProgram() { forkingBox = false; }

extern "C" void AfterForkInChild() {
  if (!forkingBox) return;
  forkingBox = false;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program may have ended between the fork and the request.
  if (getppid() != programAtFork) raise(SIGKILL);
}

// Installs the fork handlers once, before the first box.
void BoxProcessesEndWithTheProgram() {
  static const bool installed = pthread_atfork(BeforeFork, AfterForkInProgram, AfterForkInChild) == 0;
  if (!installed) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "A message box may outlive the program if it is killed.");
  }
}

// The processes that the thread `tid` of this process started and that
// have not been waited for.
std::vector<pid_t> ChildrenOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/children");
  std::vector<pid_t> children;
  for (pid_t pid = 0; in >> pid;) children.push_back(pid);
  return children;
}

// The system's box runs in a process of its own that the showing thread
// starts (a copy of this one, or a dialog program) and waits for, deaf to
// signals. Once the end is asked for, every such process that was not there
// before the box is ended, until the box's call has returned. A box that
// runs in no process of its own cannot be closed so: that is said once,
// after the box has had time enough to start its process.
void CloseBoxWhenAsked(int readFd, pid_t boxThread, const std::vector<pid_t>& before) {
  constexpr auto kTimeToStartTheBox = std::chrono::milliseconds(500);
  std::optional<std::chrono::steady_clock::time_point> askedAt;
  bool found = false;
  bool told = false;
  for (;;) {
    pollfd wake{readFd, POLLIN, 0};
    const int ready = poll(&wake, 1, askedAt ? 20 : -1);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      char byte = 0;
      const ssize_t n = read(readFd, &byte, 1);
      if (n <= 0 || byte == kDoneByte) return;
      if (!askedAt) askedAt = std::chrono::steady_clock::now();
    }
    if (!askedAt) continue;
    for (const pid_t child : ChildrenOf(boxThread)) {
      if (std::ranges::find(before, child) != before.end()) continue;
      kill(child, SIGKILL);
      found = true;
    }
    if (!found && !told && std::chrono::steady_clock::now() - *askedAt >= kTimeToStartTheBox) {
      told = true;
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "The program was asked to end, but the message box's process cannot be found: the box stays "
                  "open until the player closes it.");
    }
  }
}

size_t CodePoints(std::string_view text) {
  return static_cast<size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The bytes of the first `count` code points of `text`.
size_t PrefixBytes(std::string_view text, size_t count) {
  size_t points = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (points == count) return i;
    ++points;
  }
  return text.size();
}

// The code point at `i`, which moves past it; U+FFFD, one byte on, for a
// byte that begins no whole UTF-8 sequence.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || length > text.size() - i) {
    ++i;
    return 0xFFFD;
  }
  uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    value = value << 6 | (next & 0x3Fu);
  }
  i += length;
  return value;
}

// `text` with what a face may not draw shown as its code point: every box
// face holds printable ASCII and Latin-1.
std::string Drawable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const uint32_t point = NextCodePoint(text, i);
    if (point == '\n' || (point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xFF)) {
      out.append(text.substr(start, i - start));
    } else if (point == 0x2026) {
      out += "...";  // a place shortened in its middle
    } else {
      char form[16];
      std::snprintf(form, sizeof form, "<U+%04X>", static_cast<unsigned>(point));
      out += form;
    }
  }
  return out;
}

void WrapLine(std::string_view text, size_t columns, std::string& out) {
  std::string line;
  size_t lineLength = 0;
  const auto flush = [&] {
    out += line;
    out += '\n';
    line.clear();
    lineLength = 0;
  };
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    size_t length = CodePoints(word);
    if (lineLength > 0 && lineLength + 1 + length <= columns) {
      line += ' ';
      line += word;
      lineLength += 1 + length;
      continue;
    }
    if (lineLength > 0) flush();
    while (length > columns) {
      size_t cut = PrefixBytes(word, columns);
      // A path breaks after a folder's name, a long name after a hyphen,
      // shown code points after one's form.
      size_t mark = word.substr(0, cut).rfind('/');
      if (mark == std::string_view::npos || mark == 0) mark = word.substr(0, cut).rfind('-');
      if (mark == std::string_view::npos || mark == 0) mark = word.substr(0, cut).rfind('>');
      if (mark != std::string_view::npos && mark > 0) cut = mark + 1;
      line = word.substr(0, cut);
      flush();
      word.remove_prefix(cut);
      length = CodePoints(word);
    }
    line = word;
    lineLength = length;
  }
  out += line;
}

// `text` with its middle lines given up for a line "...", when it has more
// than `lines`.
std::string KeepLines(std::string text, size_t lines) {
  const size_t count = static_cast<size_t>(std::ranges::count(text, '\n')) + 1;
  if (count <= lines || lines <= kMessageBoxLastLines + 1) return text;
  const size_t head = lines - 1 - kMessageBoxLastLines;
  size_t headEnd = 0;
  for (size_t n = 0; n < head; ++n) headEnd = text.find('\n', headEnd) + 1;
  size_t tailStart = text.size();
  for (size_t n = 0; n < kMessageBoxLastLines; ++n) tailStart = text.rfind('\n', tailStart - 1);
  return text.substr(0, headEnd) + "..." + text.substr(tailStart);
}

}  // namespace

std::string WrapMessageBoxText(std::string_view shown, size_t columns, size_t lines) {
  columns = std::max<size_t>(columns, 1);
  const std::string drawable = Drawable(shown);
  const std::string_view text = drawable;
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    WrapLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), columns, out);
    if (end == std::string_view::npos) return KeepLines(std::move(out), lines);
    out += '\n';
    start = end + 1;
  }
}

bool ShowMessageBoxUntilQuit(const std::string& text, const MessageBoxSteps& steps) {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "A signal cannot close the next message box: %s", strerror(errno));
    if (steps.quitQueued()) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Not shown as the program ends: %s", text.c_str());
      return true;
    }
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "In a message box for the player: %s", text.c_str());
    std::string error;
    BoxProcessesEndWithTheProgram();
    boxThread.store(gettid());
    const bool shown = steps.show(error);
    boxThread.store(0);
    if (!shown) SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot show a message box: %s", error.c_str());
    return shown;
  }
  // The signal handler writes to it and must never wait on a full pipe.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  endRequested.store(false);
  wakeFd.store(fds[1]);
  bool shown = false;
  bool asked = false;
  std::string error;
  {
    // From here on a signal is ours, so that one that comes after the look
    // at the queue below still closes the box.
    const EndSignalsCloseTheBox signals;
    if (steps.quitQueued() || endRequested.load()) {
      asked = true;
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Not shown as the program ends: %s", text.c_str());
    } else {
      const pid_t self = gettid();
      std::thread closer(CloseBoxWhenAsked, fds[0], self, ChildrenOf(self));
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "In a message box for the player: %s", text.c_str());
      BoxProcessesEndWithTheProgram();
      boxThread.store(self);
      shown = steps.show(error);
      boxThread.store(0);
      for (;;) {
        if (write(fds[1], &kDoneByte, 1) == 1) break;
        if (errno == EAGAIN) {
          // The pipe is full of requests that the closer is reading.
          pollfd room{fds[1], POLLOUT, 0};
          poll(&room, 1, -1);
        } else if (errno != EINTR) {
          break;
        }
      }
      closer.join();
    }
  }
  wakeFd.store(-1);
  close(fds[0]);
  close(fds[1]);

  if (endRequested.load()) {
    if (!asked) SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The message box was closed: the program was asked to end.");
    steps.queueQuit();
    return true;
  }
  if (asked) return true;
  if (!shown) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot show a message box: %s", error.c_str());
    return false;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The player closed the message box.");
  return true;
}

bool ShowMessageBoxUntilQuit(SDL_Window* window, const std::string& text) {
  const std::string wrapped = WrapMessageBoxText(text);
  MessageBoxSteps steps;
  steps.quitQueued = [] {
    SDL_PumpEvents();
    return SDL_HasEvent(SDL_EVENT_QUIT);
  };
  steps.show = [&](std::string& error) {
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Brackwind", wrapped.c_str(), window)) return true;
    error = SDL_GetError();
    return false;
  };
  steps.queueQuit = [] {
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    quit.quit.timestamp = SDL_GetTicksNS();
    SDL_PushEvent(&quit);
  };
  return ShowMessageBoxUntilQuit(text, steps);
}

}  // namespace brackwind
