/*
 * Holds the single engine state and takes it through start, running and shutdown, with a
 * last-error code beside it. EarInitialise opens the audio, checks the settings, sizes the
 * registries and normally starts a 50 ms timer whose callback runs EarUpdate on SDL's timer
 * thread; a failing step unwinds through EarShutdown with its error kept. Two flags keep that
 * thread and the callers apart: updateRunning works as a spin lock, while apiBusy counts the calls
 * during which updates skip. The settings must be read beforehand, since EarInitialise only looks
 * at what the configuration already holds. Sample memory is merely counted here, against a budget
 * worked out from the machine's RAM.
 */
#include "audio/ear_engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "audio/ear_events.h"
#include "audio/ear_mix_buffer.h"
#include "audio/ear_presets.h"
#include "audio/ear_samples.h"

namespace brackwind::ear {

namespace {

// The index is the error code, so no entry may move: code 24 is the timer message. The size is
// fixed at 47, so a dropped entry would leave a null pointer at the end.
constexpr const char* kMessages[47] = {
    "No Error",
    "",
    "The sound card is in use by another application",
    "EAR could not find the sound card software",
    "Another application is already running EAR",
    "The service table is invalid in the sound card software",
    "There is a problem accessing the sound card",
    "GetConfiguration failed in the sound card software",
    "SetConfiguration failed in the sound card software",
    "User has requested application be terminated",
    "User has requested stereo mode",
    "There are no front speakers attached to the hardware",
    "There are no rear speakers attached to the hardware",
    "Error reading the specified wave file/file not found",
    "Error in file operation on specified wave file",
    "The specified file is not a wave file",
    "No memory available to allocate buffer for wave playback",
    "Channel allocation failed on the hardware DSP",
    "Unable to perform a page lock of the wave file buffer",
    "Unable to assign a buffer pointer in the hardware DSP",
    "Unable to start audio playback",
    "You must register at least one default matrix (fatal)",
    "Matrix already registered (non-fatal)",
    "Function not supported by this ear dll",
    "Ear unable to setup multimedia timer",
    "Ear received a callback to a NULL handle",
    "Ear received a callback for an unregistered handle",
    "Specified channel is not part of mixer",
    "Specified event is not part of channel",
    "Data object size mis-match",
    "Environment already registered (non-fatal)",
    "Specified environment not previously registered or is NULL",
    "Sound card set up to use a stereo solution; use EAR_PDS",
    "The Hwnd passed to the DLL cannot be the main window",
    "DirectSound creation failed",
    "Identifier must be a unique number",
    "Data supplied is out of range for this function",
    "Unable to pause sound event",
    "Channel currently operating at 100% capacity",
    "Requested matrix not previously registered",
    "Preset number already in use",
    "Requested preset not previously registered",
    "Requested resource not found",
    "CD device is empty or unavailable",
    "Unable to initialize MIDI playback device",
    "Hardware does not support EAX property sets",
    "Hardware does not recognize A3D interface",
};

// The set-up message; the registered sign is the single byte 0xAE.
constexpr const char kSetupMessage[] =
    "Your computer is not set up for Ravuzodazir Iviriz-Edede\xAE;\nsome audio components may not perform correctly.\n\n"
    "to set up the audio engine, run the\nIAS configuration program";

struct Seams {
  std::function<int()> version = [] { return SDL_GetVersion(); };
  // The engine's messages go to the log: a modal box would stop a run that
  // nobody watches (a script, a headless run) until someone clicks.
  std::function<bool(const char*, const char*, SDL_Window*)> messageBox = [](const char* title, const char* text,
                                                                            SDL_Window*) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "%s: %s", title, text);
    return true;
  };
  std::function<int()> ram = [] { return SDL_GetSystemRAM(); };
};

// Built at the first call, so a setter may replace a source before the engine is started.
Seams& TheSeams() {
  static Seams seams;
  return seams;
}

// Stops at the first character that is no hex digit and keeps the low 16 bits: "12345" gives
// 0x2345, and text without digits gives 0.
std::uint16_t ReadHex16(const char* text) { return static_cast<std::uint16_t>(std::strtoul(text, nullptr, 16)); }

// Returning the interval keeps the SDL timer repeating; returning 0 would end it.
Uint32 SDLCALL TimerCallback(void*, SDL_TimerID, Uint32 interval) {
  EarUpdate();
  return interval;
}

// The flag is set before the query, so a failed attempt is not repeated at the next start either.
// A RAM figure of 0 or below leaves error 16 and a budget of 0, but does not itself stop
// EarInitialise.
void ComputeBudgetOnce() {
  EarEngine& e = Engine();
  if (e.budgetComputed) return;
  e.budgetComputed = true;
  const int ram = TheSeams().ram();
  std::uint32_t budget = 0;
  if (!EarComputeSampleBudget(ram > 0 ? static_cast<std::uint64_t>(ram) : 0, &budget)) {
    EarSetError(16);
    e.sampleBudget = 0;
    return;
  }
  e.sampleBudget = budget;
}

// Runs all three checks even after one has failed, so that one start reports every mismatch. It
// shows messages but sets no error code.
bool VersionCheck() {
  const EarEngine& e = Engine();
  bool ok = true;
  switch (EarJudgeSdlVersion(TheSeams().version())) {
    case EarVersionVerdict::kTooOld:
      EarShowMessage(
          "You are using an older version of DirectSound than expected;\n"
          "please visit the operating system maker's web site and upgrade DirectX");
      ok = false;
      break;
    case EarVersionVerdict::kTooNew:
      EarShowMessage(
          "The EAR IAS audio engine file <earpds.dll> needs updating;\n"
          "please visit the EAR maker's web site for the new version");
      ok = false;
      break;
    case EarVersionVerdict::kPasses:
      break;
  }
  // Matching either of the two configured targets is enough.
  if (kEarComponentId != e.config.iTarget && kEarComponentId != e.config.pTarget) {
    EarShowMessage(
        "The program has loaded a different IAS audio component then you selected during setup;\n"
        "you need to re-run the IAS configuration program");
    ok = false;
  }
  if ((kEarVersionWord & 0xFFFFu) != e.config.configVersion) {
    EarShowMessage(
        "The program has loaded a different version of the IAS audio component then previously detected;\n"
        "please verify you have only one version of earias.dll and earpds.dll on your computer");
    ok = false;
  }
  return ok;
}

// EarShutdown clears the last error, so the code is taken before it and set again after it; the
// caller then still learns why the start failed.
bool FailStart() {
  const std::uint32_t code = Engine().lastError.load();
  EarShutdown();
  EarSetError(code);
  return false;
}

}  // namespace

EarEngine& Engine() {
  static EarEngine engine;
  return engine;
}

// Not recursive: a thread that already holds the flag would spin here for ever. The acquire here
// pairs with the release in the destructor, so a holder sees what the previous one wrote.
UpdateFlagHold::UpdateFlagHold() {
  auto& flag = Engine().updateRunning;
  while (flag.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}
UpdateFlagHold::~UpdateFlagHold() { Engine().updateRunning.store(false, std::memory_order_release); }

// Holds may nest, because the update flag is given back before the constructor ends and only the
// count stays up. The thread must not hold the update flag itself.
BusyFlagHold::BusyFlagHold() {
  EarEngine& e = Engine();
  // Taking the update flag first waits out an update in progress; once the
  // busy count is up, later updates skip their ticks.
  while (e.updateRunning.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  e.apiBusy.fetch_add(1);
  e.updateRunning.store(false, std::memory_order_release);
}
BusyFlagHold::~BusyFlagHold() { Engine().apiBusy.fetch_sub(1); }

const char* EarErrorMessage(std::uint32_t code) { return code < 47 ? kMessages[code] : ""; }

void EarReadConfig() {
  char* base = SDL_GetPrefPath(nullptr, "brackwind");
  if (base == nullptr) return;
  // The path copies the text, so SDL's string can be freed before the file is read.
  const std::filesystem::path path = std::filesystem::path(base) / "config.ear";
  SDL_free(base);
  EarReadConfigFile(path);
}

// Keys count only between <GLOBAL> and <END GLOBAL>, and only at the very start of a line. A
// missing file or key leaves the present value alone.
void EarReadConfigFile(const std::filesystem::path& path) {
  // Only read: the engine never writes its settings file, so a read-only
  // file is read like any other.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  EarConfig& c = Engine().config;
  // A piece holds at most 78 characters; the rest of a longer line arrives as further pieces, each
  // matched as if it were a line.
  char line[79];
  bool inside = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    auto starts = [&](const char* key) { return std::strncmp(line, key, std::strlen(key)) == 0; };
    auto after = [&](const char* key) { return line + std::strlen(key); };
    if (!inside) {
      if (starts("<GLOBAL>")) {
        inside = true;
        c.globalFound = true;
      }
      continue;
    }
    if (starts("[PTARGET]")) c.pTarget = ReadHex16(after("[PTARGET]"));
    else if (starts("[ITARGET]")) c.iTarget = ReadHex16(after("[ITARGET]"));
    else if (starts("[VERSION]")) c.configVersion = ReadHex16(after("[VERSION]"));
    else if (starts("[GNOIAS]")) c.gNoIas = *after("[GNOIAS]") == '1';
    else if (starts("[DVDDRIVE]")) c.dvdDrive = *after("[DVDDRIVE]") == '1';
    else if (starts("[CHANGER]")) c.changer = *after("[CHANGER]") == '1';
    else if (starts("[MULTI]")) c.multi = *after("[MULTI]") == '1';
    else if (starts("<END GLOBAL>")) break;
  }
  std::fclose(file);
}

bool EarInitialise(std::uint32_t flags) {
  EarEngine& e = Engine();
  EarSetError(0);
  // A high word of 0xDEAF makes this a settings call: it opens no audio, and bit 0x2 turns the
  // setup check off for later starts. In a normal call the same bit makes the start fail with
  // error 32.
  if ((flags >> 16) == 0xDEAFu) {
    if (flags & 0x2u) e.skipSetupCheck = true;
    return true;
  }
  e.messageBoxes = (flags & 0x40u) != 0;
  e.rampSteps = (flags & 0x200u) ? 1 : 2;
  // When the engine is already up, a second call changes just the message and ramp settings above
  // and reports success.
  if (e.startResult != 0) return true;
  ComputeBudgetOnce();
  if (!EarStartAudio()) return FailStart();
  e.startResult = 1;
  if (flags & 0x2u) {
    EarSetError(32);
    return FailStart();
  }
  if (!e.skipSetupCheck) {
    if (e.config.globalFound && e.config.gNoIas && (kEarVersionWord >> 16) != kEarComponentId) {
      EarSetError(32);
      return FailStart();
    }
    if (!e.config.globalFound && (flags & 0x8u)) {
      EarShowMessage(kSetupMessage);
      return FailStart();
    }
  }
  if (flags & 0x6000u) return FailStart();
  if ((flags & 0x100u) && !VersionCheck()) return FailStart();

  e.lastTick = 0;
  e.timerId = 0;
  // With false, Resize only stores the bucket count; the array is allocated at the first Put.
  e.channels.Resize(29, false);
  e.presets.Resize(17, false);
  e.environments.Resize(17, false);
  e.samples.Resize(29, false);
  e.playbacks.Resize(97, false);
  // SDL does not take event numbers back, so the number is kept across shutdowns and registered
  // once.
  if (e.notificationEvent == 0) e.notificationEvent = SDL_RegisterEvents(1);
  // Must come before the timer is started, because EarStartTimer refuses while this is false.
  e.started = true;
  // Bit 0x4 brings a ready channel, presets and the timer, whatever bit 0x80 says. Without 0x4,
  // bit 0x80 leaves the timer off, and the caller can drive updates through EarUpdateNow.
  if (flags & 0x4u) {
    EarCreateChannel(1, 0, 100, 30);
    EarRegisterDefaultPresets(16);
    EarStartTimer();
  } else if (!(flags & 0x80u)) {
    EarStartTimer();
  }
  EarRegisterDefaultEnvironment();
  return true;
}

// Must not run while the calling thread holds the update flag, as the wait would never end, nor
// inside a BusyFlagHold, whose destructor would subtract from a count already put back to 0.
void EarShutdown() {
  EarEngine& e = Engine();
  EarSetError(0);
  while (e.updateRunning.load()) std::this_thread::yield();
  e.apiBusy.fetch_add(1);
  if (e.timerId != 0) EarStopTimer();
  // A start that failed before the registries were sized has nothing to free but the audio itself.
  if (e.started) {
    EarCloseAllChannelsNow();
    EarFreePreset(0);
    EarFreeAllEnvironmentsQuietly();
    EarFreeWaveSample(0);
  }
  EarStopAudio();
  e.updateRunning = false;
  e.apiBusy = 0;
  e.started = false;
  e.startResult = 0;
}

// Stores the code directly instead of through EarSetError, so its message is not shown a second
// time.
int EarShutdownKeepError() {
  const std::uint32_t code = Engine().lastError.load();
  EarShutdown();
  Engine().lastError = code;
  return 0;
}

// Leaves the audio open, the timer running and the wave samples loaded, unlike EarShutdown.
// Returns 0 in either case, started or not.
int EarReset() {
  EarEngine& e = Engine();
  EarSetError(0);
  if (!EarIsStarted()) return 0;
  BusyFlagHold busy;
  EarFadeOutAllChannels();
  EarFreePreset(0);
  EarFreeAllEnvironmentsQuietly();
  EarRegisterDefaultEnvironment();
  e.lastTick = 0;
  return 0;
}

std::uint32_t EarGetLastError() { return Engine().lastError.load(); }

// The code is stored first because EarShowLastError reads it back. Public calls mostly begin with
// code 0, so the last error describes the latest such call; 0 never shows a message.
void EarSetError(std::uint32_t code) {
  EarEngine& e = Engine();
  e.lastError = code;
  if (e.messageBoxes && code != 0) EarShowLastError();
}

void EarShowLastError() {
  const EarEngine& e = Engine();
  const std::uint32_t code = e.lastError.load();
  if (code == 0) return;
  const std::string title = fmt::format("Ear Error: {}", code);
  TheSeams().messageBox(title.c_str(), EarErrorMessage(code), e.window);
}

std::uint32_t EarGetVersion() {
  EarSetError(0);
  return kEarVersionWord;
}

// Leaves the last error untouched, unlike EarIsStopped. Both values are needed: startResult is
// already set while EarInitialise is still making its checks.
bool EarIsStarted() { return Engine().startResult != 0 && Engine().started; }

bool EarIsStopped() {
  EarSetError(0);
  return !EarIsStarted();
}

void EarUpdateNow() {
  EarSetError(0);
  if (EarIsStarted()) EarUpdate();
}

// Null is stored as well, so it drops the earlier window even though the call fails with error 33.
bool EarSetWindow(SDL_Window* window) {
  EarSetError(0);
  Engine().window = window;
  if (window == nullptr) {
    EarSetError(33);
    return false;
  }
  return true;
}

bool EarPostNotification(std::uint64_t userValue, std::int32_t code) {
  const EarEngine& e = Engine();
  SDL_Event event{};
  event.type = e.notificationEvent;
  event.user.type = e.notificationEvent;
  event.user.timestamp = 0;
  event.user.windowID = e.window != nullptr ? SDL_GetWindowID(e.window) : 0;
  event.user.code = code;
  // The value travels inside the pointer itself; the receiver casts it back and must not
  // dereference it on the engine's account. Where pointers have 32 bits, the upper half is lost.
  event.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(userValue));
  event.user.data2 = nullptr;
  return SDL_PushEvent(&event);
}

bool EarShowMessage(const char* text) {
  return TheSeams().messageBox("EAR Ravuzodazir Iviriz-Edede", text, Engine().window);
}

bool EarStartTimer() {
  EarEngine& e = Engine();
  EarSetError(0);
  if (!e.started) return false;
  // Without this the old timer would go on ticking with its id forgotten, and nothing could stop
  // it.
  if (e.timerId != 0) EarStopTimer();
  e.timerId = SDL_AddTimer(50, TimerCallback, nullptr);
  if (e.timerId == 0) {
    EarSetError(24);
    return false;
  }
  e.lastTick = EarClockMilliseconds();
  return true;
}

void EarStopTimer() {
  EarEngine& e = Engine();
  EarSetError(0);
  if (e.timerId == 0) return;
  if (!SDL_RemoveTimer(e.timerId)) EarSetError(24);
  // The id is dropped even when SDL could not remove the timer, so a second stop does nothing.
  e.timerId = 0;
}

bool EarStartAudio() {
  if (EarOpenAudio()) return true;
  EarSetError(3);
  return false;
}

void EarStopAudio() { EarCloseAudio(); }

bool EarReserveSampleMemory(std::uint32_t bytes) {
  EarEngine& e = Engine();
  // Summed in 64 bits: with 3,000,000 bytes used, a request for 4,294,967,295 would wrap to
  // 2,999,999 in 32 bits and pass a budget of 3,072,000.
  if (static_cast<std::uint64_t>(e.sampleMemoryUsed) + bytes > e.sampleBudget) return false;
  e.sampleMemoryUsed += bytes;
  return true;
}

void EarReleaseSampleMemory(std::uint32_t bytes) {
  EarEngine& e = Engine();
  // Releasing more than is counted stops at 0 instead of wrapping to a huge figure.
  e.sampleMemoryUsed = bytes > e.sampleMemoryUsed ? 0 : e.sampleMemoryUsed - bytes;
}

// Refuses a budget below what is in use. A value set before the budget was first computed is
// replaced when EarInitialise computes it.
bool EarSetSampleBudget(std::uint32_t bytes) {
  EarEngine& e = Engine();
  if (bytes < e.sampleMemoryUsed) return false;
  e.sampleBudget = bytes;
  return true;
}

std::uint32_t EarGetSampleBudget() { return Engine().sampleBudget; }
std::uint32_t EarGetSampleMemoryUsed() { return Engine().sampleMemoryUsed; }

// Gives 0 to 3 steps of 1,024,000 bytes. False comes only with a total below 512,000 bytes; a
// small machine can succeed with a budget of 0.
bool EarComputeSampleBudget(std::uint64_t ramMiB, std::uint32_t* budget) {
  const std::uint64_t total = std::min<std::uint64_t>(ramMiB * 1048576u, 0xFFFFFFFFu);
  *budget = 0;
  if (total < 512000) return false;
  const std::uint64_t units = total / 512000;
  // Tries thresholds 15, 11, 7 and 3 downwards and takes one step less when the units are under
  // twice the threshold. 8 MiB is 16 units: above 15 by 1, so c falls to 2 and the budget is
  // 2,048,000. 16 MiB is 32 units: above by 17, so c stays 3 and gives 3,072,000, the most there
  // is.
  int c = 3;
  for (;;) {
    const std::uint64_t t = static_cast<std::uint64_t>(4 * c + 3);
    if (units > t) {
      if (units - t < t) --c;
      break;
    }
    --c;
    if (c < 0) break;
  }
  *budget = c > 0 ? static_cast<std::uint32_t>(c) * 1024000u : 0u;
  return true;
}

// SDL packs its version as major * 1000000 + minor * 1000 + patch: 3002010 has minor 2 and is too
// old, 3005000 has minor 5 and is too new.
EarVersionVerdict EarJudgeSdlVersion(int version) {
  if (version == 3004018) return EarVersionVerdict::kPasses;
  const int major = version / 1000000;
  const int minor = version / 1000 % 1000;
  if (version < 3000000 || minor < 4) return EarVersionVerdict::kTooOld;
  if (major == 3 && minor == 4) return EarVersionVerdict::kPasses;
  return EarVersionVerdict::kTooNew;
}

// An empty function is stored as it is and throws std::bad_function_call when next called; the
// same holds for the two setters below.
void EarSetVersionSource(std::function<int()> source) { TheSeams().version = std::move(source); }
void EarSetMessageBoxSink(std::function<bool(const char*, const char*, SDL_Window*)> sink) {
  TheSeams().messageBox = std::move(sink);
}
// Does not touch a budget already computed; EarForgetSampleBudget must follow for the new figure
// to count.
void EarSetRamSource(std::function<int()> source) { TheSeams().ram = std::move(source); }
// Until the next computation the budget is 0 and any reservation above 0 bytes fails. A running
// engine must be shut down first, since EarInitialise returns before computing when already
// started.
void EarForgetSampleBudget() {
  Engine().budgetComputed = false;
  Engine().sampleBudget = 0;
}

}  // namespace brackwind::ear
