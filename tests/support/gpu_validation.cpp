#include "support/gpu_validation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace brackwind::test {

namespace {
std::filesystem::path g_logPath;
std::streamoff g_readUpTo = 0;
}  // namespace

void GpuValidationLog::Start() {
  if (!g_logPath.empty()) {
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("brackwind-vk-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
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
