#pragma once
// Lets a test meet files as a player's process meets them, whose permission
// bits hold, also where the tests run as root: while the object lives, the
// calling thread (capabilities are per thread) gives up the two that pass
// over permission bits, and takes them back when it goes.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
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

}  // namespace brackwind::test
