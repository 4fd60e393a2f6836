#include "race/race_services.h"

#include <SDL3/SDL_log.h>

#include <cstddef>
#include <cstdint>

#include "race/ear_bridge.h"
#include "audio/ear_samples.h"
#include "audio/music.h"
#include "audio/n64_mixer.h"
#include "convert/converted_models.h"
#include "engine/checked_file.h"
#include "engine/engine_config.h"
#include "engine/engine_sound.h"
#include "engine/hud_display_list.h"
#include "engine/hud_pause_menu.h"
#include "engine/race_console.h"
#include "engine/race_load.h"
#include "engine/vehicle_sound.h"
#include "engine/world_view.h"
#include "race/race_shutdown.h"
#include "race/race_strings.h"
#include "audio/audio_links.h"
#include "engine/race_globals.h"
#include "render/game_text.h"
#include "sdl/race_input.h"

namespace brackwind {

namespace {

// Whether this pass holds one start of the engine's sound.
bool soundStarted = false;

bool ReadConvertedModel(const char* name, std::uint8_t* buffer, std::size_t capacity) {
  return LoadConvertedModel(EngineFileRoot(), name, buffer, capacity);
}

std::uint8_t MixerMusicVolume() {
  const N64MixerState* mixer = GetN64MixerState();
  return mixer != nullptr ? mixer->musicVolume : 0;
}

// What the pause menu does outside the engine: a restart lets the cars and
// the race's samples go, and the race music pauses and resumes with the menu.
PauseMenuActions MenuActions() {
  PauseMenuActions a;
  a.freeCars = [] { raceLoad.carLoaded.fill(0); };
  a.freeSounds = FreeSounds;
  a.pauseRaceMusic = [] { PauseRaceMusic(); };
  a.resumeRaceMusic = [] { ResumeRaceMusic(); };
  a.musicVolumeByte = MixerMusicVolume;
  a.setRaceMusicVolume = [](std::uint8_t volume) { SetRaceMusicVolume(volume); };
  return a;
}

// A loaded race starts its music only while the music is audible: the
// closing and credits runs ask for their own track, a race for a random one.
void StartRaceMusic(std::int32_t track) {
  const std::uint8_t volume = MixerMusicVolume();
  if (volume == 0) return;
  PlayRaceMusicTrack(track >= 0 ? track : PickRaceMusicTrack());
  SetRaceMusicVolume(volume);
}

void ConnectEngine(const std::filesystem::path& dataDirectory, const PackEntry& assetDirectory) {
  SetEngineFileRoot(assetDirectory);
  ear::SetEarFileRoot(assetDirectory);
  SetEngineSoundBackend(&EarEngineSoundBackend());
  SetConvertedModelReader(ReadConvertedModel);
  ConnectShellRaceInput();
  VehicleJolts jolts;
  jolts.shortRumble = SetShortRumble;
  jolts.playRumble = PlayRumble;
  SetVehicleJolts(jolts);
  SetPauseMenuActions(MenuActions());
  raceMusicHooks.playNext = [] { NextRaceMusicTrack(); };
  raceLoadHooks.startMusic = StartRaceMusic;
  if (dataDirectory.empty()) {
    // Without a data directory a changed volume is not saved; the shut-down
    // reports the failed save rather than writing beside the program.
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No data directory: volume changes made during races are not saved.");
    SetRaceConfigPath({});
  } else {
    SetRaceConfigPath(dataDirectory / kRaceConfigFileName);
  }
}

}  // namespace

void LinkAudioToEngine() { audio_links::LinkAudioValues(&audioFadeLevel, &race.trackNumber, &musicSwitch); }

bool StartRaceSounds(bool startSounds, const std::filesystem::path& dataDirectory, const PackEntry& assetDirectory) {
  LinkAudioToEngine();
  ConnectEngine(dataDirectory, assetDirectory);
  engineFrame.width = 640;
  engineFrame.height = 480;
  FillRaceStrings();
  SetDefaultConfig(engineConfig);
  ResetPlayerControls(engineConfig, 0);
  SelectControlSet(engineConfig);
  if (startSounds && !soundStarted) {
    soundStarted = true;
    if (!StartSound()) {
      SDL_LogWarn(SDL_LOG_CATEGORY_AUDIO, "Cannot start race sound effects.");
    }
  }
  return SoundLayerRunning();
}

void StopRaceSounds() {
  if (soundStarted) {
    // A quit may have stopped the sound already; the count then stays at 0.
    ShutdownSound();
    soundStarted = false;
  }
  // However many starts the sound layer counted, its engine and the device
  // thread that mixes for it end with the pass: nothing of the pass it
  // touches outlives this.
  while (SoundLayerRunning()) ShutdownSound();
  StopEar();
  SetVehicleJolts(VehicleJolts{});
  SetPauseMenuActions(PauseMenuActions{});
  raceMusicHooks = RaceMusicHooks{};
  if (raceLoadHooks.startMusic == StartRaceMusic) raceLoadHooks.startMusic = nullptr;
  DisconnectShellRaceInput();
  SetConvertedModelReader(nullptr);
  SetEngineSoundBackend(nullptr);
  SetRaceConfigPath({});
  SetEngineFileRoot(PackEntry());
  ear::SetEarFileRoot(PackEntry());
}

}  // namespace brackwind
