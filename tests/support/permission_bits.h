#pragma once
// Lets a test meet files as a player's process meets them, whose permission
// bits hold, also where the tests run as root: while the object lives, the
// calling thread (capabilities are per thread) gives up the two that pass
// over permission bits and the one that changes other users' files, and
// takes them back when it goes.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace brackwind::test {

class PermissionBitsHold {
 public:
  PermissionBitsHold() {
    if (::geteuid() != 0) {
      active_ = true;
      return;
    }
    if (::syscall(SYS_capget, &header_, saved_) != 0) {
      return;
    }
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[capability / 32].effective &= ~(1u << (capability % 32));
    }
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    active_ = dropped_;
  }
  ~PermissionBitsHold() {
    if (dropped_) {
      (void)::syscall(SYS_capset, &header_, saved_);
    }
  }
  PermissionBitsHold(const PermissionBitsHold&) = delete;
  PermissionBitsHold& operator=(const PermissionBitsHold&) = delete;

  // Whether permission bits now hold for this thread.
  bool Active() const { return active_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
  bool active_ = false;
};

// A user of the machine other than the one the tests run as.
inline constexpr uid_t kAnotherUser = 65534;

// Gives the tree at `root` to kAnotherUser as a run of the game as that user
// leaves it: its folders, links and the files it made are that user's; a
// hard link stays its file's owner's. False where ownership cannot be
// given (the tests do not run as root).
inline bool GiveTreeToAnotherUser(const std::filesystem::path& root) {
  if (::geteuid() != 0) return false;
  const auto give = [](const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (S_ISREG(info.st_mode) && info.st_nlink > 1) return true;
    return ::lchown(path.c_str(), kAnotherUser, kAnotherUser) == 0;
  };
  if (!give(root)) return false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!give(entry.path())) return false;
  }
  return true;
}

}  // namespace brackwind::test
