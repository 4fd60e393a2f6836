// A stand-in for the GPU management library, loaded by the overlay's
// sampler in tests. Its devices are named by FAKE_NVML_DEVICES (comma
// separated); each reports samples for the calling process and one other.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sample {
  unsigned int pid;
  unsigned long long timeStamp;
  unsigned int smUtil, memUtil, encUtil, decUtil;
};

std::vector<std::string> Devices() {
  std::vector<std::string> names;
  const char* list = std::getenv("FAKE_NVML_DEVICES");
  std::string text = list ? list : "";
  size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    names.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int nvmlInit_v2() { return 0; }
__attribute__((visibility("default"))) int nvmlShutdown() { return 0; }

__attribute__((visibility("default"))) int nvmlDeviceGetCount_v2(unsigned int* count) {
  *count = static_cast<unsigned int>(Devices().size());
  return 0;
}

__attribute__((visibility("default"))) int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device) {
  *device = reinterpret_cast<void*>(static_cast<uintptr_t>(index) + 1);
  return 0;
}

__attribute__((visibility("default"))) int nvmlDeviceGetName(void* device, char* name, unsigned int length) {
  const auto names = Devices();
  const size_t index = reinterpret_cast<uintptr_t>(device) - 1;
  if (index >= names.size() || names[index].size() + 1 > length) {
    return 1;
  }
  std::memcpy(name, names[index].c_str(), names[index].size() + 1);
  return 0;
}

__attribute__((visibility("default"))) int nvmlDeviceGetProcessUtilization(void*, Sample* samples,
                                                                           unsigned int* count,
                                                                           unsigned long long lastSeen) {
  const auto self = static_cast<unsigned int>(getpid());
  // Newer samples each call: the time stamp moves on from what was seen.
  const Sample all[] = {
      {self, lastSeen + 10, 12, 0, 0, 0},
      {self, lastSeen + 30, 37, 0, 0, 0},
      {self + 1, lastSeen + 50, 99, 0, 0, 0},
  };
  const unsigned int total = 3;
  if (!samples) {
    *count = total;
    return 7;
  }
  if (*count < total) {
    *count = total;
    return 7;
  }
  std::memcpy(samples, all, sizeof(all));
  *count = total;
  return 0;
}

}  // extern "C"
