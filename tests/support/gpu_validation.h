#pragma once
// Collects what the Vulkan validation layer reports during GPU tests. The
// layer prints straight to the console, bypassing SDL's log; this points it
// at a file instead, which tests read after each case. Call Start() before
// the first GPU device is created (the layer reads its settings then).
// The files live in a folder of the process's own, removed when it ends.
#include <string>
#include <vector>

namespace brackwind::test {

class GpuValidationLog {
 public:
  // Writes the layer's settings file and points VK_LAYER_SETTINGS_PATH at it.
  static void Start();
  // Validation errors and warnings reported since the last call.
  static std::vector<std::string> TakeNewMessages();
};

}  // namespace brackwind::test
