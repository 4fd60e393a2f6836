/*
 * Measures frame timing, processor, memory and GPU load and turns them into text lines for an
 * overlay. RecordFrame drives the frame statistics, and when a window of at least one second
 * closes it takes new process readings. GPU load comes from a separate thread, which polls the
 * NVML library loaded at run time and leaves its latest value under a mutex. The line builder
 * takes no measurements itself and leaves out optional figures that are not available.
 */
#include "sdl/performance_overlay.h"

#include <SDL3/SDL.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace brackwind {

namespace {

constexpr double kNanosecondsPerMs = 1'000'000.0;
constexpr uint64_t kSecond = 1'000'000'000;

std::optional<double> ProcessCpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    return std::nullopt;
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1'000'000.0;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident pages that are not shared with other processes.
std::optional<uint64_t> ProcessPrivateBytes() {
  FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) {
    return std::nullopt;
  }
  unsigned long long size = 0, resident = 0, shared = 0;
  const int read = std::fscanf(file, "%llu %llu %llu", &size, &resident, &shared);
  std::fclose(file);
  const long page = sysconf(_SC_PAGESIZE);
  // The subtraction below is unsigned, so a shared count above resident would wrap. With 5,000
  // resident and 2,000 shared pages of 4,096 bytes the result is 12,288,000.
  if (read != 3 || page <= 0 || shared > resident) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(resident - shared) * static_cast<uint64_t>(page);
}

// The library's own declarations, as far as the sampler uses them.
using NvmlDevice = void*;
struct NvmlProcessSample {
  unsigned int pid;
  unsigned long long timeStamp;
  unsigned int smUtil;
  unsigned int memUtil;
  unsigned int encUtil;
  unsigned int decUtil;
};
// The library fills an array of these, so order and padding must match its own: 4 bytes of pid, 4
// of padding, 8 of time and four fields of 4.
static_assert(sizeof(NvmlProcessSample) == 32);
constexpr int kNvmlSuccess = 0;
constexpr int kNvmlInsufficientSize = 7;

struct NvmlApi {
  int (*init)() = nullptr;
  int (*getCount)(unsigned int*) = nullptr;
  int (*getHandle)(unsigned int, NvmlDevice*) = nullptr;
  int (*getName)(NvmlDevice, char*, unsigned int) = nullptr;
  int (*shutdown)() = nullptr;
  int (*getProcessUtilization)(NvmlDevice, NvmlProcessSample*, unsigned int*, unsigned long long) = nullptr;
};

template <typename F>
bool Load(SDL_SharedObject* object, const char* name, F& out) {
  out = reinterpret_cast<F>(SDL_LoadFunction(object, name));
  return out != nullptr;
}

}  // namespace

// Both arguments are in nanoseconds, and now must not run backwards, as the differences are
// unsigned. Returns true on the frame that closes a window. The first frame only starts the clock,
// though its work counts: frames at 0, 500 and 1000 ms close a window with three work values, two
// intervals and 2 FPS.
bool FrameStats::Update(uint64_t work, uint64_t now) {
  workTotal += static_cast<double>(work);
  ++workCount;
  workMaximum = std::max(workMaximum, work);
  if (!previousFrameTime) {
    previousFrameTime = now;
    windowStart = now;
    return false;
  }
  const uint64_t interval = now - *previousFrameTime;
  intervalTotal += static_cast<double>(interval);
  ++intervalCount;
  intervalMaximum = std::max(intervalMaximum, interval);
  previousFrameTime = now;
  if (now - windowStart < kSecond) {
    return false;
  }
  averageWork = workTotal / static_cast<double>(workCount) / kNanosecondsPerMs;
  averageInterval = intervalTotal / static_cast<double>(intervalCount) / kNanosecondsPerMs;
  // A window closes only on a frame and can outlast a second, so the rate uses its real length: 90
  // intervals in 1.2 s give 75.
  fps = static_cast<double>(intervalCount) * 1e9 / static_cast<double>(now - windowStart);
  worstWork = static_cast<double>(workMaximum) / kNanosecondsPerMs;
  worstInterval = static_cast<double>(intervalMaximum) / kNanosecondsPerMs;
  worstFps = hasWindow ? std::min(fps, worstFps) : fps;
  hasWindow = true;
  windowStart = now;
  // The two maxima are not reset, so the worst work and interval cover the whole run, while the
  // averages start afresh.
  workTotal = 0.0;
  workCount = 0;
  intervalTotal = 0.0;
  intervalCount = 0;
  return true;
}

PerformanceProbes PerformanceProbes::System() {
  PerformanceProbes probes;
  probes.now = [] { return static_cast<uint64_t>(SDL_GetTicksNS()); };
  probes.cpuSeconds = ProcessCpuSeconds;
  probes.privateBytes = ProcessPrivateBytes;
  probes.logicalCores = [] { return SDL_GetNumLogicalCPUCores(); };
  return probes;
}

NvmlSampler::NvmlSampler(std::string deviceName, std::string library, std::chrono::milliseconds period)
    : deviceName_(std::move(deviceName)), library_(std::move(library)), period_(period) {
  thread_ = std::thread([this] {
    Run();
    // SDL keeps per-thread state (its error text) that it frees by itself
    // only on the threads it started.
    SDL_CleanupTLS();
  });
}

NvmlSampler::~NvmlSampler() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex so that the thread cannot miss it between testing stop_ and going to
    // sleep. The join must follow because the thread uses this object's members.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::optional<uint32_t> NvmlSampler::Utilisation() const {
  const std::lock_guard lock(mutex_);
  return utilisation_;
}

bool NvmlSampler::Sampling() const {
  const std::lock_guard lock(mutex_);
  return sampling_;
}

// Runs on the sampler's thread: loads the library, finds the device by name, then stores a reading
// each period until told to stop. Failing to load, initialise or find a single match clears
// sampling_ and ends the thread without a retry.
void NvmlSampler::Run() {
  const auto giveUp = [this] {
    const std::lock_guard lock(mutex_);
    sampling_ = false;
  };
  SDL_SharedObject* object = SDL_LoadObject(library_.c_str());
  if (!object) {
    giveUp();
    return;
  }
  NvmlApi api;
  const bool complete = Load(object, "nvmlInit_v2", api.init) && Load(object, "nvmlDeviceGetCount_v2", api.getCount) &&
                        Load(object, "nvmlDeviceGetHandleByIndex_v2", api.getHandle) &&
                        Load(object, "nvmlDeviceGetName", api.getName) && Load(object, "nvmlShutdown", api.shutdown) &&
                        Load(object, "nvmlDeviceGetProcessUtilization", api.getProcessUtilization);
  if (!complete || api.init() != kNvmlSuccess) {
    giveUp();
    SDL_UnloadObject(object);
    return;
  }
  NvmlDevice device = nullptr;
  int matches = 0;
  unsigned int count = 0;
  if (api.getCount(&count) == kNvmlSuccess) {
    for (unsigned int i = 0; i < count; ++i) {
      NvmlDevice handle = nullptr;
      std::array<char, 96> name{};
      if (api.getHandle(i, &handle) != kNvmlSuccess ||
          api.getName(handle, name.data(), static_cast<unsigned int>(name.size())) != kNvmlSuccess) {
        continue;
      }
      name.back() = '\0';
      if (deviceName_ == name.data()) {
        device = handle;
        ++matches;
      }
    }
  }
  // Devices are told apart by name alone, so two cards of the same model give two matches and no
  // sampling.
  if (matches == 1) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Sampling GPU %s utilization with NVML.", deviceName_.c_str());
    const auto pid = static_cast<unsigned int>(getpid());
    unsigned long long lastSeen = 0;
    std::vector<NvmlProcessSample> samples;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      const auto cycleEnd = std::chrono::steady_clock::now() + period_;
      if (wake_.wait_until(lock, cycleEnd, [this] { return stop_; })) {
        break;
      }
      // The library is called without the lock, so a slow call does not hold up Utilisation.
      lock.unlock();
      std::optional<uint32_t> found;
      unsigned int wanted = 0;
      // Without a buffer the call only reports how many samples there are, so an insufficient-size
      // result is no failure here.
      const int first = api.getProcessUtilization(device, nullptr, &wanted, lastSeen);
      if ((first == kNvmlSuccess || first == kNvmlInsufficientSize) && wanted > 0) {
        // A bound on what a misbehaving library can make us allocate.
        samples.resize(std::min(wanted, 4096u));
        unsigned int got = static_cast<unsigned int>(samples.size());
        if (api.getProcessUtilization(device, samples.data(), &got, lastSeen) == kNvmlSuccess) {
          got = std::min(got, static_cast<unsigned int>(samples.size()));
          unsigned long long newestOwn = 0;
          for (unsigned int i = 0; i < got; ++i) {
            const NvmlProcessSample& s = samples[i];
            if (s.pid == pid && (!found || s.timeStamp >= newestOwn)) {
              newestOwn = s.timeStamp;
              found = s.smUtil;
            }
            // Other processes' samples move lastSeen on too, so the next call asks only for newer
            // ones. With own samples of 20 at time 100 and 35 at time 200, and a foreign one at
            // 300, the reading is 35 and lastSeen 300.
            lastSeen = std::max(lastSeen, s.timeStamp);
          }
        }
      }
      lock.lock();
      // Stored even when empty: a cycle without a sample of this process removes the old reading.
      utilisation_ = found;
    }
  } else {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Cannot uniquely match NVML GPU; disabling utilization sampling.");
    giveUp();
  }
  // Must come before the unload, since the function pointers lead into the library.
  api.shutdown();
  SDL_UnloadObject(object);
}

PerformanceStats::PerformanceStats(bool isNvidiaGpu, std::string_view deviceName, PerformanceProbes probes_,
                                   std::string nvmlLibrary)
    : probes(std::move(probes_)) {
  if (isNvidiaGpu && !deviceName.empty()) {
    sampler = std::make_unique<NvmlSampler>(std::string(deviceName), std::move(nvmlLibrary));
  }
}

void PerformanceStats::RecordFrame(uint64_t workNs) {
  const uint64_t now = probes.now();
  // Must be read before Update, which sets previousFrameTime. The first frame then takes the
  // baseline for the first window's CPU share.
  const bool first = !frames.previousFrameTime.has_value();
  const bool windowClosed = frames.Update(workNs, now);
  if (first) {
    cpuSampleTime = now;
    cpuSeconds = probes.cpuSeconds();
    privateBytes = probes.privateBytes();
  }
  if (!windowClosed) {
    return;
  }
  const std::optional<double> seconds = probes.cpuSeconds();
  if (seconds && cpuSeconds && now > cpuSampleTime) {
    // The share is of one core and counts all threads: 1.5 CPU seconds in a window of 1 s make
    // 150.
    cpuPercent = (*seconds - *cpuSeconds) / (static_cast<double>(now - cpuSampleTime) / 1e9) * 100.0;
  }
  privateBytes = probes.privateBytes();
  // A failed reading is stored too, so the next window has no baseline either; cpuPercent keeps
  // its last value meanwhile.
  cpuSeconds = seconds;
  cpuSampleTime = now;
}

std::string FormatMemory(uint64_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1048576.0;
  // Exactly 1024 still prints as MB; 1536 prints as 1.5 GB.
  if (megabytes > 1024.0) {
    return fmt::format("{:.1f} GB", megabytes / 1024.0);
  }
  return fmt::format("{:.0f} MB", megabytes);
}

std::vector<std::string> BuildPerfOverlayLines(const PerformanceStats& stats, uint64_t gpuBytes) {
  std::vector<std::string> lines;
  const FrameStats& f = stats.frames;
  if (f.hasWindow) {
    lines.push_back(fmt::format("FPS: {:.2f}, WORST: {:.2f}", f.fps, f.worstFps));
    lines.push_back(fmt::format("CPU WORK: {:.2f} MS, WORST: {:.2f} MS", f.averageWork, f.worstWork));
    lines.push_back(fmt::format("INTERVAL: {:.4f} MS, WORST: {:.4f} MS", f.averageInterval, f.worstInterval));
  }
  if (stats.cpuPercent) {
    // An absent probe or a count below 1 becomes 1, which keeps the divisor positive. On 8 cores,
    // 150 is shown as 150 and 19.
    const int cores = std::max(1, stats.probes.logicalCores ? stats.probes.logicalCores() : 1);
    lines.push_back(fmt::format("CPU: {:.0f} PCT, {:.0f} PCT", *stats.cpuPercent, *stats.cpuPercent / cores));
  }
  if (stats.privateBytes) {
    lines.push_back("RAM: " + FormatMemory(*stats.privateBytes));
  }
  lines.push_back("VRAM: " + FormatMemory(gpuBytes));
  if (stats.sampler) {
    if (const std::optional<uint32_t> percent = stats.sampler->Utilisation()) {
      lines.push_back(fmt::format("GPU: {} PCT", *percent));
    }
  }
  return lines;
}

}  // namespace brackwind
