/*
 * Carries one race from its set-up to its result by writing the engine's global state and stepping
 * the engine's current process. Start fills the globals around InitRace and runs the first Tick
 * itself. Later Ticks watch for the step in which the race data becomes loaded, and only then
 * attach the cartridge ghost, cameras and autopilot. Tick's endings and Abort leave
 * ProcessRaceQuit as the process and stop the music if this session owns it.
 */
#include "race/race_session.h"

#include <SDL3/SDL_log.h>

#include <algorithm>
#include <cstring>

#include "audio/music.h"
#include "audio/n64_mixer.h"
#include "engine/camera_vehicle.h"
#include "engine/engine_config.h"
#include "engine/engine_runtime.h"
#include "engine/engine_sound.h"
#include "engine/ghost_record.h"
#include "engine/hud_race.h"
#include "engine/race_driver.h"
#include "engine/race_end.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/race_snapshot.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/world_fog.h"
#include "race/race_shutdown.h"
#include "sdl/input_bindings.h"

namespace brackwind {

namespace {

constexpr std::size_t kConsoleGhostMax = 56924;
// In bytes, 1.5 MiB; Start also limits the copy to the size of the engine's playback buffer.
constexpr std::size_t kGhostFramesMax = 1572864;

// Slots 0 to 2 select one of the vehicle's own cameras; slot 3 leaves the choice to the engine's
// reset. Other values are clamped, so 7 acts as 3. Both view pointers are set together so that
// they agree at once.
void ApplyCamera(Vehicle& v, std::int32_t slot) {
  slot = std::clamp(slot, 0, 3);
  if (slot == 3) {
    ResetVehicleCamera(v);
  } else {
    vehicleCameras[v.vehicleIndex].mode = 1;
    v.activeView = &v.cameras[slot];
  }
  v.shownView = v.activeView;
}

void ShutDownHook() { ShutDownRaceSession(); }
void QuitHook() { RequestGameQuit(); }

}  // namespace

// The shortest length that passes is 10, since 9 is odd. That keeps Start's writes to bytes 0 and
// 7 in range and leaves data after the 8 bytes that playback skips.
bool IsValidConsoleGhost(const std::vector<std::uint8_t>& ghost) {
  return ghost.size() % 2 == 0 && ghost.size() >= 9 && ghost.size() <= kConsoleGhostMax;
}

// Stops the music only. The engine's process and race data stay as they are, so a race still under
// way is ended with Abort.
RaceSession::~RaceSession() { StopMusicIfOwned(); }

void RaceSession::StopMusicIfOwned() {
  if (!musicOwned) return;
  StopRaceMusic();
  musicOwned = false;
}

void RaceSession::Start(const RaceSetup& setup, const PackEntry& musicDirectory, bool cdMusic) {
  // -1 means that no camera is set for the player. The Tick inside Start therefore leaves the
  // cameras alone, and they are applied after it.
  cameras = {-1, -1};
  consoleGhost.clear();
  // Recorded frames take precedence: a cartridge ghost is used only when the set-up has no frames
  // at all.
  const bool cartridgeGhost = setup.mode == kModeTimeAttack && setup.ghostFrames.empty() &&
                              IsValidConsoleGhost(setup.consoleGhost);
  if (cartridgeGhost) {
    consoleGhost = setup.consoleGhost;
    consoleGhost[0] = static_cast<std::uint8_t>(setup.track);
    consoleGhost[7] = static_cast<std::uint8_t>(setup.weather);
  }

  raceStepHooks.shutDownRaceSession = ShutDownHook;
  raceEndHooks.quitGame = QuitHook;

  race.gameMode = setup.mode;
  raceLoad.demoKind = 0;
  // Tick does its once-per-load work when this goes from zero to nonzero.
  race.dataLoaded = 0;
  // A replay left by an abort must not turn this race into one.
  racePhases.replayMode = 0;
  race.replayState = kReplayLive;
  if (EngineRuntime* runtime = GetEngineRuntime()) runtime->car = setup.players[0].car;
  raceSetup.selectedWeather = setup.weather;
  raceSetup.carOptions[0] = setup.players[0].steeringMode;
  raceSetup.carOptions[1] = setup.players[0].transmission;
  // The option slots do not follow the order of RacePlayerSetup: index 2 is the suspension and
  // index 3 the tires.
  raceSetup.carOptions[3] = setup.players[0].tires;
  raceSetup.carOptions[2] = setup.players[0].suspension;
  race.trackNumber = setup.track;
  race.lapCount = setup.laps;
  ResetMouseWheel();

  seasonBlock.flags = static_cast<std::uint32_t>(setup.seasonValue);
  seasonBlock.season = setup.season;
  seasonBlock.seasonRace = setup.seasonRace;
  std::copy(setup.bestLapTimes.begin(), setup.bestLapTimes.end(), seasonBlock.bestLap.begin());
  std::copy(setup.bestRaceTimes.begin(), setup.bestRaceTimes.end(), seasonBlock.bestRace.begin());

  // Must come before SelectControlSet, which activates the control block of the configured device.
  engineConfig.inputDeviceType = setup.firstPlayerHasGamepad ? 2 : 0;
  SelectControlSet(engineConfig);

  race.musicLevel = setup.musicLevel;
  race.effectsLevel = setup.effectsLevel;
  // The baseline for Tick, which raises volumeAdjusted when the engine's level moves away from it.
  lastEffectsLevel = race.effectsLevel;
  volumeAdjusted = false;
  hudSwitches.useMph = setup.speedInMph;

  InitRace();

  race.humanPlayers = setup.playerCount;
  // Written again after InitRace, so that the set-up's track holds whatever InitRace left there.
  race.trackNumber = setup.track;
  race.weather = setup.weather;
  // The second player's choices go straight into the engine's player record after InitRace, while
  // the first player's went through raceSetup before it.
  if (setup.playerCount >= 2) {
    SetVehicleCar(vehicles[1], setup.players[1].car);
    PlayerSetup& second = playerSetups[1];
    second.steeringMode = setup.players[1].steeringMode;
    second.transmission = setup.players[1].transmission;
    second.tires = setup.players[1].tires;
    second.suspension = setup.players[1].suspension;
  }

  if (setup.mode == kModeTimeAttack) {
    const std::size_t frames = std::min(setup.ghostFrames.size(), kGhostFramesMax);
    // A cartridge ghost arrives here with no frames, so n is 0 and only the header is prepared;
    // Tick attaches its bytes after the load. With 20 bytes of frames neither condition holds, and
    // the header block is filled with 0xFF instead.
    if (frames >= 24 || cartridgeGhost) {
      auto& header = ghostReadValues.recordingBlock;
      std::copy(setup.ghostSettings.begin(), setup.ghostSettings.end(), header.begin());
      header[0] = static_cast<std::uint8_t>(setup.track);
      header[7] = static_cast<std::uint8_t>(setup.weather);
      std::fill(header.begin() + 8, header.end(), std::uint8_t{0});
      // The recorded length stays the bare header's: a ghost pad whose
      // playback holds no input steps is posed from its frames instead.
      const std::span<std::uint8_t> playback = GetGhostPlayback();
      const std::size_t n = std::min(frames, playback.size());
      if (n > 0) std::memcpy(playback.data(), setup.ghostFrames.data(), n);
      SetGhostPlaybackSize(n);
    } else {
      ghostReadValues.recordingBlock.fill(0xFF);
      SetGhostPlaybackSize(0);
    }
  }

  musicOwned = PrepareRaceMusic(musicDirectory, cdMusic, setup.musicTrack);
  if (!musicOwned && cdMusic) {
    SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "PC CD audio unavailable; using N64 race music.");
    musicOwned = PrepareRaceMusic(musicDirectory, false, setup.musicTrack);
  }

  // Set before the first Tick, which reads both flags if the load completes in that step.
  waitForStart = setup.waitForStart;
  autopilot = setup.autopilot;
  racePhases.skipStartPrompt = waitForStart ? 0 : 1;

  Tick();

  for (int i = 0; i < setup.playerCount && i < 2; ++i) {
    const RacePlayerSetup& p = setup.players[static_cast<std::size_t>(i)];
    if (p.hasColor) {
      SetVehicleColor(vehicles[i], p.color[0], p.color[1], p.color[2]);
      // The step above already kept the vehicles for drawing, in the
      // engine's own colours: the first frames draw those snapshots, and
      // the race view would meet a colour it did not load.
      for (RenderSnapshot& snapshot : renderSnapshots) {
        std::copy_n(vehicles[i].colour, 3, snapshot.vehicles[i].colour);
      }
    }
    // In other modes the entry stays -1, and Tick neither applies nor tracks a camera for that
    // player.
    if (race.gameMode >= kModeSeason && race.gameMode <= kModePractice) {
      ApplyCamera(vehicles[i], p.camera);
      cameras[static_cast<std::size_t>(i)] = std::clamp(p.camera, 0, 3);
    }
  }
}

// The process left by the previous step is examined before a new step runs. Once an ending has set
// ProcessRaceQuit, a further call returns kQuit.
RaceTickResult RaceSession::Tick() {
  if (IsProcess(ProcessRaceOver)) {
    // Collected before the shutdown, while the engine's results and recordings are still as the
    // race left them.
    CollectResult();
    ShutDownRaceSession();
    SetProcess(ProcessRaceQuit);
    StopMusicIfOwned();
    return RaceTickResult::kFinished;
  }
  if (IsProcess(ProcessSeasonEnd) || IsProcess(ProcessRaceQuit)) {
    // Read before the process is called and replaced, since IsProcess could not tell the two
    // endings apart afterwards.
    const bool seasonEnd = IsProcess(ProcessSeasonEnd);
    CallProcess();
    SetProcess(ProcessRaceQuit);
    StopMusicIfOwned();
    return seasonEnd ? RaceTickResult::kSeasonEnded : RaceTickResult::kQuit;
  }
  if (race.gameMode == kModeDemo) {
    ShutDownRaceSession();
    SetProcess(ProcessRaceQuit);
    StopMusicIfOwned();
    return RaceTickResult::kDemo;
  }
  const bool wasLoaded = race.dataLoaded != 0;
  CallProcess();
  if (race.effectsLevel != lastEffectsLevel) {
    volumeAdjusted = true;
    lastEffectsLevel = race.effectsLevel;
  }
  if (!wasLoaded && race.dataLoaded != 0 && racePhases.replayMode == 0) {
    if (!consoleGhost.empty() && race.vehicleCount > 1) {
      // The cartridge ghost drives vehicle 1 through its pad, so the frame playback is emptied.
      // The pad keeps a pointer into consoleGhost: the vector must not be resized or freed while
      // the pad plays. Playback begins after the 8 header bytes, so a 10-byte ghost has two bytes
      // to play.
      SetGhostPlaybackSize(0);
      PadState& pad = padStates[1];
      vehicles[1].pad = &pad;
      pad.playback = consoleGhost.data();
      pad.playIndex = 8;
      pad.playLimit = static_cast<std::int32_t>(consoleGhost.size());
    }
    // Applied again because the load may finish in a later step than the one Start ran.
    if (cameras[0] >= 0 && race.humanPlayers >= 1) ApplyCamera(vehicles[0], cameras[0]);
    if (cameras[1] >= 0 && race.humanPlayers >= 2) ApplyCamera(vehicles[1], cameras[1]);
    std::int32_t* started = GetRaceStartedFlag();
    if (!waitForStart && started != nullptr && *started == 0) {
      *started = 1;
      if (race.gameMode == kModeTimeAttack) EnableGhostRecording();
    }
    // A scripted race ends only when every human player has finished, so
    // the autopilot drives each player's car.
    if (autopilot) {
      for (int i = 0; i < PlayersInRace(); ++i) {
        vehicles[i].driverRoutine = ComputerDriverRoutine;
        vehicles[i].computer = true;
      }
    }
    // The music waits, paused, until the wipe level reaches 1; the effects are muted for the same
    // time.
    musicPending = true;
    PauseRaceMusic();
  }
  // Follows the view each player has chosen, so that another load in this session applies it
  // again. Finished drivers are skipped, and a view that matches none of the four slots leaves the
  // last one in place.
  if (racePhases.replayMode == 0 && race.dataLoaded != 0) {
    for (int i = 0; i < 2; ++i) {
      if (cameras[static_cast<std::size_t>(i)] < 0) continue;
      const Vehicle& v = vehicles[i];
      if (v.driver == nullptr || (v.driver->flags & kDriverFinished) != 0) continue;
      for (int slot = 0; slot < 4; ++slot) {
        if (v.activeView == &v.cameras[slot]) cameras[static_cast<std::size_t>(i)] = slot;
      }
    }
  }
  UpdateFades();
  if (musicPending) {
    N64MixerState* mixer = GetN64MixerState();
    if (wipe.level < 1.0f) {
      if (mixer != nullptr) mixer->effectsVolume = 0;
    } else {
      musicPending = false;
      if (mixer != nullptr) mixer->effectsVolume = kEffectsVolumeBytes[std::clamp(race.effectsLevel, 0, 9)];
      if (musicOwned) RestartRaceMusic();
    }
  }
  return RaceTickResult::kGoesOn;
}

void RaceSession::CollectResult() {
  result = RaceResult{};
  result.laps = race.lapCount;
  const int players = std::min(race.humanPlayers, 2);
  for (int i = 0; i < players; ++i) {
    // The results kept at the finish: an instant replay has driven the
    // vehicles again since.
    const Vehicle& v = vehicles[i];
    const PlayerResults& kept = savedResults.players[static_cast<std::size_t>(i)];
    const bool useKept = savedResults.finished != 0;
    RaceResultPlayer& p = result.players[static_cast<std::size_t>(i)];
    p.lap = useKept ? kept.lapsDone : v.lapsDone;
    p.position = useKept ? kept.racePosition : v.raceOrder;
    p.raceTime = useKept ? kept.raceTime : v.totalTime;
    for (std::size_t k = 0; k < 12; ++k) p.lapTimes[k] = useKept ? kept.lapTimes[k] : vehicleLapTimes[i][k];
    p.bestLapNumber = lapRecords.bestLapNumber[i];
    // The pointer difference is the driver's index: a driver at &drivers[3] reads bestLap[3].
    p.bestLapTime = v.driver != nullptr ? lapRecords.bestLap[v.driver - drivers] : 0.0f;
  }
  std::copy_n(playerSetups[0].bestLap.begin(), 15, result.bestLapTimes.begin());
  std::copy_n(playerSetups[0].bestRace.begin(), 15, result.bestRaceTimes.begin());
  // While the pad still has a recording target, both ghost fields stay empty.
  if (race.gameMode == kModeTimeAttack && padStates[0].recording[0] == nullptr) {
    const std::uint8_t* rec = raceLoad.playerRecordings[0].data();
    const auto length = static_cast<std::size_t>(std::clamp(padStates[0].recIndex[0], 0, 56924));
    // A length of 8 is a bare header and gives no ghost. The frames are handed back only along
    // with a cartridge recording, never alone.
    if (length > 8) {
      result.consoleGhost.assign(rec, rec + length);
      const std::span<std::uint8_t> frames = GetGhostRecording();
      const std::size_t n = std::min(GetGhostRecordingSize(), frames.size());
      result.ghostFrames.assign(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
}

// Ends the race without collecting a result, so the result member keeps its earlier contents.
void RaceSession::Abort() {
  race.dataLoaded = 0;
  // A load that stopped part-way may have left a car slot half filled: the
  // next race loads its cars again.
  raceLoad.carLoaded.fill(0);
  racePhases.replayMode = 0;
  race.replayState = kReplayLive;
  ShutDownRaceSession();
  SetProcess(ProcessRaceQuit);
  StopMusicIfOwned();
}

// Entry i describes vehicle i; the paint fields keep their defaults.
std::vector<RaceCarEntry> CollectRaceCars() {
  std::vector<RaceCarEntry> cars;
  for (int i = 0; i < race.vehicleCount && i < kMaxVehicles; ++i) {
    RaceCarEntry e;
    // The car number alone picks the model; the alternate set only changes
    // how the car is drawn, and the view reads that from the vehicle.
    e.car = vehicles[i].carNumber;
    std::copy_n(vehicles[i].colour, 3, e.color.begin());
    cars.push_back(e);
  }
  return cars;
}

int RaceTrackIndex() { return race.gameMode == kModeSeasonWinner ? 12 : race.trackNumber; }

// Packs both levels into one value that can be compared at once: effects 9 and music 5 give
// 0x0000000900000005. The casts to 32 bits keep a negative music level from spilling into the
// effects half.
std::uint64_t GetVolumeLevels() {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(race.effectsLevel)) << 32) |
         static_cast<std::uint32_t>(race.musicLevel);
}

}  // namespace brackwind
