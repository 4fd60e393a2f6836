#pragma once
// The performance overlay's figures: frames a second, the CPU work of a
// frame, the frame interval (each with its worst since the overlay opened),
// the process's CPU use and private memory, the GPU memory the renderer
// holds and, where NVIDIA's management library is installed, this process's
// GPU utilisation from a sampler thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brackwind {

inline constexpr const char* kNvmlLibrary = "libnvidia-ml.so.1";

// Per-frame sums over one-second windows; times in nanoseconds.
struct FrameStats {
  double averageWork = 0.0;      // ms
  double averageInterval = 0.0;  // ms
  double fps = 0.0;
  double worstWork = 0.0;      // ms
  double worstInterval = 0.0;  // ms
  double worstFps = 0.0;
  bool hasWindow = false;
  std::optional<uint64_t> previousFrameTime;
  uint64_t windowStart = 0;
  double workTotal = 0.0;
  uint64_t workCount = 0;
  double intervalTotal = 0.0;
  uint64_t intervalCount = 0;
  uint64_t workMaximum = 0;
  uint64_t intervalMaximum = 0;

  // Adds a frame of `work` ns finished at `now`; true when a window closed.
  bool Update(uint64_t work, uint64_t now);
};

// Where the figures come from. System() reads SDL's clock, getrusage,
// /proc/self/statm and the logical core count; tests inject their own.
struct PerformanceProbes {
  std::function<uint64_t()> now;
  std::function<std::optional<double>()> cpuSeconds;
  std::function<std::optional<uint64_t>()> privateBytes;
  std::function<int()> logicalCores;

  static PerformanceProbes System();
};

// Reads this process's GPU utilisation once a period from NVML on a thread
// of its own. Without the library or a unique device of the given name it
// samples nothing.
class NvmlSampler {
 public:
  NvmlSampler(std::string deviceName, std::string library = kNvmlLibrary,
              std::chrono::milliseconds period = std::chrono::seconds(1));
  ~NvmlSampler();
  NvmlSampler(const NvmlSampler&) = delete;
  NvmlSampler& operator=(const NvmlSampler&) = delete;

  std::optional<uint32_t> Utilisation() const;
  // False once the thread has given up (no library, no unique device).
  bool Sampling() const;

 private:
  void Run();

  const std::string deviceName_;
  const std::string library_;
  const std::chrono::milliseconds period_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool sampling_ = true;
  std::optional<uint32_t> utilisation_;
  std::thread thread_;
};

class PerformanceStats {
 public:
  // Starts a sampler only for an NVIDIA GPU with a name.
  PerformanceStats(bool isNvidiaGpu, std::string_view deviceName,
                   PerformanceProbes probes = PerformanceProbes::System(), std::string nvmlLibrary = kNvmlLibrary);

  // The CPU work of the frame just finished, in nanoseconds.
  void RecordFrame(uint64_t workNs);

  std::unique_ptr<NvmlSampler> sampler;
  FrameStats frames;
  uint64_t cpuSampleTime = 0;
  std::optional<double> cpuSeconds;
  std::optional<double> cpuPercent;
  std::optional<uint64_t> privateBytes;
  PerformanceProbes probes;
};

// "512 MB", "1.5 GB".
std::string FormatMemory(uint64_t bytes);

// The overlay's lines, top to bottom.
std::vector<std::string> BuildPerfOverlayLines(const PerformanceStats& stats, uint64_t gpuBytes);

}  // namespace brackwind
