#include "support/gpu_validation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

namespace brackwind::test {

namespace {
std::filesystem::path g_dir;
pid_t g_owner = 0;
std::filesystem::path g_logPath;
std::streamoff g_readUpTo = 0;

// Only by the process that made it: a forked child that ends through exit()
// runs the same handlers.
void RemoveLogFolder() {
  if (getpid() != g_owner) return;
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

// Where the folder is made: the build's "test-scratch" when the test runs
// under ctest (which names the build in BRACKWIND_BINARY_DIR), so that a
// process that dies leaves nothing in the system's temporary folder; else
// that folder.
std::filesystem::path ScratchParent() {
  if (const char* binary = std::getenv("BRACKWIND_BINARY_DIR"); binary != nullptr && *binary != '\0') {
    return std::filesystem::path(binary) / "test-scratch";
  }
  return std::filesystem::temp_directory_path();
}
}  // namespace

void GpuValidationLog::Start() {
  if (!g_logPath.empty()) {
    return;
  }
  const std::filesystem::path parent = ScratchParent();
  std::filesystem::create_directories(parent);
  std::string pattern = (parent / "brackwind-vk-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a folder for the validation log under " + parent.string());
  }
  g_dir = pattern;
  g_owner = getpid();
  // The layer may write until the last device goes, which is at the end
  // of the process at the latest.
  std::atexit(RemoveLogFolder);
  const std::filesystem::path& dir = g_dir;
  g_logPath = dir / "validation.log";
  std::ofstream(g_logPath, std::ios::trunc).close();
  std::ofstream settings(dir / "vk_layer_settings.txt", std::ios::trunc);
  settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
           << "khronos_validation.report_flags = error,warn\n"
           << "khronos_validation.log_filename = " << g_logPath.string() << "\n";
  settings.close();
  setenv("VK_LAYER_SETTINGS_PATH", dir.c_str(), 1);
}

std::vector<std::string> GpuValidationLog::TakeNewMessages() {
  std::vector<std::string> messages;
  if (g_logPath.empty()) {
    return messages;
  }
  std::ifstream in(g_logPath);
  in.seekg(g_readUpTo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("Validation") != std::string::npos || line.find("VUID") != std::string::npos) {
      messages.push_back(line);
    }
  }
  in.clear();
  in.seekg(0, std::ios::end);
  g_readUpTo = in.tellg();
  return messages;
}

}  // namespace brackwind::test
