#include "race/attract_demo.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "assets/pack_directories.h"
#include "audio/n64_mixer.h"
#include "engine/checked_file.h"
#include "engine/ghost_json.h"
#include "engine/ghost_record.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/world_wipe.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"

namespace brackwind {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPcRecordings[2] = {"RallyIntro1.dat", "RallyIntro2.dat"};
constexpr std::int32_t kGhostPlaybackSlot = 1;

AttractDemo* PublishedDemo() {
  return static_cast<AttractDemo*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kAttractDemoProperty, nullptr));
}

std::filesystem::path AttractDemoFileEntry() { return GetAttractDemoFile(); }

// A track file's bytes, up to one byte more than the track area holds (the
// check refuses a larger file without the rest).
std::optional<std::vector<std::uint8_t>> ReadDemoTrackFile(const fs::path& path) {
  // The check reads the file's head, which it holds whole.
  auto file = OpenPackFile(EngineFileEntry(path), PackFileKind::kEngineData, PackHold::Window(kTrackAreaSize + 1));
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(file->size(), kTrackAreaSize + 1)));
  const std::optional<std::size_t> got = file->ReadAt(0, bytes.data(), bytes.size());
  if (!got) return std::nullopt;
  bytes.resize(*got);
  return bytes;
}

// A demo plays quieter than a race.
void QuietenEffects() {
  if (N64MixerState* mixer = GetN64MixerState()) {
    mixer->effectsVolume = static_cast<std::uint8_t>(mixer->effectsVolume * 3 / 4);
  }
}

void StartDemonstration(std::int32_t demoKind) {
  race.gameMode = kModeDemo;
  raceLoad.demoKind = demoKind;
  race.dataLoaded = 0;
  InitRace();
  QuietenEffects();
}

}  // namespace

AttractDemo::AttractDemo() {
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kAttractDemoProperty, this);
  raceLoadHooks.attractDemoFile = AttractDemoFileEntry;
}

AttractDemo::~AttractDemo() {
  if (PublishedDemo() == this) SDL_ClearProperty(SDL_GetGlobalProperties(), kAttractDemoProperty);
  if (raceLoadHooks.attractDemoFile == AttractDemoFileEntry) raceLoadHooks.attractDemoFile = nullptr;
  if (creditsDirectorySet_) raceLoadHooks.dataDirectory.clear();
}

const std::string& AttractDemo::NextAttractDemo() {
  const PackEntry base = EngineFileRoot() / "n64/base";
  const std::string region = ReadCartridgeRegion(base);
  std::vector<std::uint64_t> candidates{0, 1};
  const bool imported = (base / "attract.json").IsFile();
  for (std::uint64_t row = 0; row < kCartridgeDemoCuts.size(); ++row) {
    if (imported && region == kCartridgeDemoCuts[row].region) candidates.push_back(2 + row);
  }
  const std::uint64_t item = candidates[nextDemo % candidates.size()];
  nextDemo = (nextDemo + 1) % candidates.size();
  if (item < 2) {
    cartridgeRegion.reset();
    demoFile = kPcRecordings[item];
  } else {
    cartridgeRegion = item - 2;
    demoFile = "n64/base/attract.dat";
  }
  return demoFile;
}

bool AttractDemo::StartDemoRace() {
  const std::string& file = NextAttractDemo();
  if (const std::optional<std::string> refusal = CheckDemoRecording(file)) {
    problem = "Cannot play attract demo " + file + ": " + *refusal;
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", problem.c_str());
    return false;
  }
  problem.clear();
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Playing attract demo %s.", file.c_str());
  StartDemonstration(0);
  return true;
}

bool AttractDemo::StartCreditsRace(std::uint32_t n, const fs::path& recordingDirectory) {
  const fs::path file = recordingDirectory / (n == 0 ? "RallyCredits.dat" : "RallyOutro.dat");
  if (const std::optional<std::string> refusal = CheckDemoRecording(file)) {
    problem = "Cannot play " + EngineFilePath(file).string() + ": " + *refusal;
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", problem.c_str());
    return false;
  }
  problem.clear();
  raceLoadHooks.dataDirectory = recordingDirectory;
  creditsDirectorySet_ = true;
  cartridgeRegion.reset();
  StartDemonstration(static_cast<std::int32_t>(n) + 1);
  return true;
}

bool AttractDemo::Step(bool skip) {
  if (IsProcess(ProcessRaceQuit)) {
    CallProcess();
    return false;
  }
  if (skip && !IsWipeClosing()) {
    raceLoad.demoSkipped = 1;
    racePhases.endKind = 1;
    racePhases.replayAfterRace = 0;
    StartWipe(0.0f, 0.2f);
  }
  if (cartridgeRegion && *cartridgeRegion < kCartridgeDemoCuts.size() && race.dataLoaded != 0 &&
      !IsWipeClosing()) {
    const CartridgeDemoCut& cut = kCartridgeDemoCuts[*cartridgeRegion];
    const auto slot = static_cast<std::size_t>(kGhostPlaybackSlot);
    if (ghostSlots.playPositions[slot] + cut.framesCut + 1 >= ghostSlots.frameCounts[slot]) {
      racePhases.endKind = 1;
      racePhases.replayAfterRace = 0;
      StartWipe(0.0f, cut.fadeSeconds);
    }
  }
  CallProcess();
  UpdateFades();
  return true;
}

bool AttractDemo::IsEnding() const { return raceLoad.demoSkipped != 0; }

std::int32_t AttractDemo::DemoCar() const { return static_cast<std::int8_t>(ghostReadValues.recordingBlock[1]); }

std::array<std::uint8_t, 3> AttractDemo::DemoCarColor() const {
  return {vehicles[0].colour[0], vehicles[0].colour[1], vehicles[0].colour[2]};
}

std::int32_t AttractDemo::Track() const { return race.trackNumber; }

fs::path GetAttractDemoFile() {
  const AttractDemo* demo = PublishedDemo();
  return demo != nullptr ? fs::path(demo->demoFile) : fs::path();
}

std::optional<std::string> CheckDemoRecording(const fs::path& file) {
  const PackEntry path = EngineFileEntry(file);
  // A recording the game cannot play is its pack's file at fault, as a
  // damaged sky is: it is noted (the binary file, else its ".json" twin,
  // whichever stands there) so that the pass takes the pack's way. A
  // recording that is not there at all is missing, and is not noted.
  const auto refuse = [&path](std::string reason) {
    NoteRefusedEntry(path.Exists() ? path : path.WithExtension(".json"), reason);
    return std::optional<std::string>(std::move(reason));
  };
  const std::optional<std::vector<std::uint8_t>> record = OpenGhostFile(path);
  if (!record) return refuse("the recording cannot be read.");
  // The engine's own reading judges the record; the engine reads it again
  // when the demonstration loads.
  if (!ReadGhostRecord(*record)) return refuse("the recording is damaged.");
  // A recording without a frame has no car to show: the demonstration
  // would be a black screen until the player leaves it.
  if (ghostSlots.frameCounts[1] <= 0) return refuse("the recording holds no frames.");
  const auto track = static_cast<std::int8_t>(ghostReadValues.recordingBlock[0]);
  const auto car = static_cast<std::int8_t>(ghostReadValues.recordingBlock[1]);
  if (TrackFileName(track) == nullptr) {
    return refuse("it names track " + std::to_string(track) + ", which does not exist.");
  }
  if (CarCode(car) == nullptr) return refuse("it names car " + std::to_string(car) + ", which does not exist.");
  // The engine would refuse the track only once the demo is loading; a
  // track it cannot use is judged here, before anything starts.
  const fs::path trackFile = fs::path("tracks") / TrackFileName(track);
  const std::optional<std::vector<std::uint8_t>> image = ReadDemoTrackFile(trackFile);
  if (!image) return "its track " + trackFile.string() + " cannot be read.";
  if (const std::optional<std::string> fault = CheckTrackImage(*image)) {
    // The track is the pack's file at fault, not the recording: it is
    // refused where it is read, so that the pass takes its way.
    NoteRefusedFile(EngineFilePath(trackFile), *fault);
    return "its track " + trackFile.string() + " is refused: " + *fault + ".";
  }
  return std::nullopt;
}

}  // namespace brackwind
