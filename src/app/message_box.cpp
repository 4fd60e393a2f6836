#include "app/message_box.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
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
  if (fd >= 0 && write(fd, &kEndByte, 1) < 0) {
    // The pipe is full of earlier requests: one is enough.
  }
  errno = saved;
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
// before the box is ended, until the box's call has returned.
void CloseBoxWhenAsked(int readFd, pid_t boxThread, const std::vector<pid_t>& before) {
  bool closing = false;
  for (;;) {
    pollfd wake{readFd, POLLIN, 0};
    const int ready = poll(&wake, 1, closing ? 20 : -1);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      char byte = 0;
      const ssize_t n = read(readFd, &byte, 1);
      if (n <= 0 || byte == kDoneByte) return;
      closing = true;
    }
    if (!closing) continue;
    for (const pid_t child : ChildrenOf(boxThread)) {
      if (std::ranges::find(before, child) == before.end()) kill(child, SIGKILL);
    }
  }
}

}  // namespace

bool ShowMessageBoxUntilQuit(SDL_Window* window, const std::string& text) {
  SDL_PumpEvents();
  if (SDL_HasEvent(SDL_EVENT_QUIT)) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Not shown as the program ends: %s", text.c_str());
    return true;
  }
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "A signal cannot close the next message box: %s", strerror(errno));
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "In a message box for the player: %s", text.c_str());
    const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Brackwind", text.c_str(), window);
    if (!shown) SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot show a message box: %s", SDL_GetError());
    return shown;
  }
  endRequested.store(false);
  wakeFd.store(fds[1]);
  struct sigaction ours {};
  ours.sa_handler = OnEndSignal;
  sigemptyset(&ours.sa_mask);
  struct sigaction oldTerm {}, oldInt {};
  sigaction(SIGTERM, &ours, &oldTerm);
  sigaction(SIGINT, &ours, &oldInt);
  const pid_t self = gettid();
  std::thread closer(CloseBoxWhenAsked, fds[0], self, ChildrenOf(self));

  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "In a message box for the player: %s", text.c_str());
  const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Brackwind", text.c_str(), window);
  const std::string error = shown ? std::string() : SDL_GetError();

  while (write(fds[1], &kDoneByte, 1) < 0 && errno == EINTR) {
  }
  closer.join();
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  wakeFd.store(-1);
  close(fds[0]);
  close(fds[1]);

  if (endRequested.load()) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The message box was closed: the program was asked to end.");
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    quit.quit.timestamp = SDL_GetTicksNS();
    SDL_PushEvent(&quit);
    return true;
  }
  if (!shown) SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot show a message box: %s", error.c_str());
  return shown;
}

}  // namespace brackwind
