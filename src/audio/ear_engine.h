#pragma once
// The EAR engine's outer shell: start and stop with their option flags, the
// last-error code and its messages, the settings file "config.ear", the
// version word, notifications, the wave-sample memory budget and the 50 ms
// timer that drives the engine's update.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <SDL3/SDL.h>

#include "audio/ear_containers.h"

namespace brackwind::ear {

class EarChannel;
class EarPlayback;
struct EarEnvironment;
struct EarPresetTable;
struct EarWaveSample;

inline constexpr std::uint32_t kEarVersionWord = 0x10960000u | 0x0100u | 54u;
inline constexpr std::uint16_t kEarComponentId = 4246;

struct EarConfig {
  bool globalFound = false;
  std::uint16_t pTarget = 0;
  std::uint16_t iTarget = 0;
  std::uint16_t configVersion = 0;
  bool gNoIas = false;
  bool dvdDrive = false;
  bool changer = false;
  bool multi = false;
};

// Engine state shared by the layers of the engine.
struct EarEngine {
  std::atomic<std::uint32_t> lastError{0};
  bool messageBoxes = false;
  SDL_Window* window = nullptr;
  std::uint32_t notificationEvent = 0;
  bool started = false;
  std::uint32_t startResult = 0;
  bool skipSetupCheck = false;
  std::atomic<bool> updateRunning{false};
  std::atomic<int> apiBusy{0};
  SDL_TimerID timerId = 0;
  std::uint32_t lastTick = 0;
  std::uint32_t elapsed = 0;
  std::uint16_t rampSteps = 2;
  double masterLevel = 1.0;
  double unitScale[4] = {1.0, 1.0, 1.0, 1.0};
  std::uint16_t nextId = 1;
  std::uint16_t streamBlockBytes = 49152;
  bool immediateChanges = false;
  EarConfig config;
  std::uint32_t sampleBudget = 0;
  std::uint32_t sampleMemoryUsed = 0;
  bool budgetComputed = false;

  EarActiveEventRegistry activeEvents{10};
  EarWordPointerRegistry<EarChannel> channels{10};
  EarWordPointerRegistry<EarEnvironment> environments{10};
  EarWordPointerRegistry<EarPresetTable> presets{10};
  EarWordPointerRegistry<EarWaveSample> samples{10};
  EarDwordPointerRegistry<EarPlayback> playbacks{10};
};

EarEngine& Engine();

// Holds the update flag: waits until no update or other call is inside the
// registries, and keeps the timer's update out meanwhile.
class UpdateFlagHold {
 public:
  UpdateFlagHold();
  ~UpdateFlagHold();
  UpdateFlagHold(const UpdateFlagHold&) = delete;
  UpdateFlagHold& operator=(const UpdateFlagHold&) = delete;
};
// Holds the busy flag: the update skips its ticks while it is held.
class BusyFlagHold {
 public:
  BusyFlagHold();
  ~BusyFlagHold();
  BusyFlagHold(const BusyFlagHold&) = delete;
  BusyFlagHold& operator=(const BusyFlagHold&) = delete;
};

// The error messages, indexed by code (0 to 46; code 1 is reserved).
const char* EarErrorMessage(std::uint32_t code);

// "config.ear" in SDL's preference path for "brackwind".
void EarReadConfig();
// Reads the global section of a settings file; a missing file reads nothing.
void EarReadConfigFile(const std::filesystem::path& path);

bool EarInitialise(std::uint32_t flags);
void EarShutdown();
int EarShutdownKeepError();
int EarReset();
std::uint32_t EarGetLastError();
void EarSetError(std::uint32_t code);
void EarShowLastError();
std::uint32_t EarGetVersion();
bool EarIsStarted();
bool EarIsStopped();
void EarUpdateNow();
bool EarSetWindow(SDL_Window* window);
bool EarPostNotification(std::uint64_t userValue, std::int32_t code);
bool EarShowMessage(const char* text);
bool EarStartTimer();
void EarStopTimer();
bool EarStartAudio();
void EarStopAudio();
bool EarReserveSampleMemory(std::uint32_t bytes);
void EarReleaseSampleMemory(std::uint32_t bytes);
bool EarSetSampleBudget(std::uint32_t bytes);
std::uint32_t EarGetSampleBudget();
std::uint32_t EarGetSampleMemoryUsed();

// The budget for wave samples of a machine with this much RAM; negative
// RAM counts as none. Returns false (no budget) below 512000 bytes.
bool EarComputeSampleBudget(std::uint64_t ramMiB, std::uint32_t* budget);

// What the version check finds for an SDL version number
// (major * 1000000 + minor * 1000 + patch).
enum class EarVersionVerdict { kPasses, kTooOld, kTooNew };
EarVersionVerdict EarJudgeSdlVersion(int version);

// Seams for tests: the SDL version the check reads, the message boxes the
// engine shows and the RAM size the budget is computed from.
void EarSetVersionSource(std::function<int()> source);
void EarSetMessageBoxSink(std::function<bool(const char* title, const char* text, SDL_Window* parent)> sink);
void EarSetRamSource(std::function<int()> source);
// Forgets the once-per-process budget so that a test can compute it again.
void EarForgetSampleBudget();

}  // namespace brackwind::ear
