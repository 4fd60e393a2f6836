#pragma once
// The race's pause menu: entering it, moving in it, what each row does and
// how it is drawn. Pages: 0 running, 1 the menu, 2 the quit-the-game
// question. Menu rows: 0 continue, 1 restart, 2 music volume, 3 effects
// volume, 4 quit the race (the championship in a season), 5 quit the game;
// quit page rows: 0 yes, 1 no.
#include <cstdint>

#include "engine/hud_layout.h"

namespace brackwind {

// Bits of the race input's flag word that the menu reads.
inline constexpr std::uint32_t kMenuConfirm = 0x8000;
inline constexpr std::uint32_t kMenuUp = 0x1000;
inline constexpr std::uint32_t kMenuDown = 0x2000;
inline constexpr std::uint32_t kMenuDecrease = 0x1;
inline constexpr std::uint32_t kMenuIncrease = 0x2;
inline constexpr std::uint32_t kMenuAccelerate = 0x4;
inline constexpr std::uint32_t kMenuSkip = 0x4000;

// The page is the race's pause word. What the menu asks of the race's end
// (leave, quit the game, no replay, a skipped demonstration) goes straight
// into the race rules' own values, which the race end reads.
struct PauseMenuState {
  std::int32_t choice = 0;
  std::int32_t pauseRequest = 0;     // set by the race input's pause key
};
extern PauseMenuState pauseMenu;

// What the menu asks of the race session and the music above the engine;
// any left null does nothing. The wipe, the audio fade and the snapshots are
// the engine's own and are reached directly.
struct PauseMenuActions {
  void (*freeCars)() = nullptr;
  void (*freeSounds)() = nullptr;
  void (*pauseRaceMusic)() = nullptr;
  void (*resumeRaceMusic)() = nullptr;
  std::uint8_t (*musicVolumeByte)() = nullptr;
  void (*setRaceMusicVolume)(std::uint8_t volume) = nullptr;
};
void SetPauseMenuActions(const PauseMenuActions& actions);

int CheckPauseRequest(int page);
int UpdatePauseMenu(int page);
int ResumeFromPause();
// The race music while the race step enters and leaves the pause: paused,
// then resumed at the mixer's music volume unless that is 0.
void PauseMenuPausesMusic();
void PauseMenuResumesMusic();
// Lays out the views given, then writes the menu's texts and the frame-size
// command that ends the virtual frame.
void DrawPauseMenu(const ViewRecord* views);

}  // namespace brackwind
