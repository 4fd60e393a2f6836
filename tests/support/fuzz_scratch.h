#pragma once
// Where a fuzz target keeps the files its input becomes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brackwind::test {

namespace detail {

// The folders a run by hand made under the temporary directory: removed
// when the run ends (a crash leaves them, beside its input).
inline std::vector<std::filesystem::path>& HandRunScratch() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

// What a run stopped by Ctrl-C or a termination removes. The fuzzer ends
// such a run at once, past every exit handler, so the signal's own handler
// removes the scratch: with system calls only, from paths copied here
// beforehand, since nothing else may run inside a handler.
struct ScratchOnSignal {
  static constexpr size_t kFolders = 8;
  static constexpr size_t kPathBytes = 4096;
  std::array<std::array<char, kPathBytes>, kFolders> paths{};
  volatile sig_atomic_t count = 0;
  struct sigaction previousInterrupt{};
  struct sigaction previousTerminate{};
};

inline ScratchOnSignal& SignalScratch() {
  static ScratchOnSignal scratch;
  return scratch;
}

// Removes everything inside the folder open as `dir` (links are removed,
// never followed), to a bounded depth.
inline void RemoveInsideFolder(int dir, int depth) {
  if (depth > 64) return;
  alignas(8) std::array<char, 4096> buffer;
  for (bool removed = true; removed;) {
    removed = false;
    ::lseek(dir, 0, SEEK_SET);
    for (;;) {
      const long got = ::syscall(SYS_getdents64, dir, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        // struct linux_dirent64: inode, offset, record length, type, name.
        const char* entry = buffer.data() + at;
        unsigned short length = 0;
        std::memcpy(&length, entry + 16, sizeof length);
        const unsigned char type = static_cast<unsigned char>(entry[18]);
        const char* name = entry + 19;
        at += length;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (type == DT_DIR) {
          const int inner = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (inner >= 0) {
            RemoveInsideFolder(inner, depth + 1);
            ::close(inner);
          }
          if (::unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = true;
        } else if (::unlinkat(dir, name, 0) == 0) {
          removed = true;
        }
      }
    }
  }
}

inline void RemoveScratchOnSignal(int signal, siginfo_t* info, void* context) {
  ScratchOnSignal& scratch = SignalScratch();
  const int saved = errno;
  for (sig_atomic_t i = 0; i < scratch.count; ++i) {
    const char* path = scratch.paths[static_cast<size_t>(i)].data();
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    RemoveInsideFolder(dir, 0);
    ::close(dir);
    ::rmdir(path);
  }
  errno = saved;
  // Then whatever was there before: the fuzzer's own handler (its final
  // statistics), or the signal's default end.
  const struct sigaction& previous = signal == SIGINT ? scratch.previousInterrupt : scratch.previousTerminate;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler == SIG_IGN) {
    return;
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
  } else {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

// Removes `folder` on SIGINT and SIGTERM, before what handled them already.
inline void RemoveOnSignal(const std::filesystem::path& folder) {
  ScratchOnSignal& scratch = SignalScratch();
  const std::string text = folder.string();
  for (sig_atomic_t i = 0; i < scratch.count; ++i) {
    if (text == scratch.paths[static_cast<size_t>(i)].data()) return;
  }
  if (static_cast<size_t>(scratch.count) == ScratchOnSignal::kFolders || text.size() >= ScratchOnSignal::kPathBytes) {
    return;
  }
  std::array<char, ScratchOnSignal::kPathBytes>& slot = scratch.paths[static_cast<size_t>(scratch.count)];
  std::memcpy(slot.data(), text.c_str(), text.size() + 1);
  if (scratch.count == 0) {
    struct sigaction action{};
    action.sa_sigaction = RemoveScratchOnSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &scratch.previousInterrupt);
    ::sigaction(SIGTERM, &action, &scratch.previousTerminate);
  }
  scratch.count = scratch.count + 1;
}

}  // namespace detail

// The folder `name` inside the one the fuzz run names in
// BRACKWIND_FUZZ_SCRATCH: the same path on every run, so that the paths the
// code under test compares, and with them the search, do not change from
// run to run. Without it (a run by hand), a folder of this process under the
// temporary directory, removed at the process's exit. Either is removed
// when the run is stopped by Ctrl-C or a termination.
inline std::filesystem::path FuzzScratchDirectory(std::string_view name) {
  if (const char* scratch = std::getenv("BRACKWIND_FUZZ_SCRATCH"); scratch != nullptr && *scratch != '\0') {
    detail::RemoveOnSignal(std::filesystem::path(scratch));
    return std::filesystem::path(scratch) / name;
  }
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  std::vector<std::filesystem::path>& folders = detail::HandRunScratch();
  if (folders.empty()) {
    std::atexit([] {
      for (const std::filesystem::path& made : detail::HandRunScratch()) {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
      }
    });
  }
  if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
  detail::RemoveOnSignal(folder);
  return folder;
}

}  // namespace brackwind::test
