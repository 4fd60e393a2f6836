#include "engine/hud_pause_menu.h"

#include <cstdio>

#include "engine/engine_runtime.h"
#include "engine/hud_display_list.h"
#include "engine/hud_race_strings.h"
#include "engine/hud_text.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_snapshot.h"
#include "engine/vehicle.h"
#include "engine/vehicle_control.h"
#include "engine/vehicle_pad.h"
#include "engine/vehicle_sound.h"
#include "engine/world_fog.h"

namespace brackwind {

PauseMenuState pauseMenu;

namespace {

// The buttons a pause menu choice or a demo skip uses up.
constexpr std::uint32_t kPauseMenuPadButtons = pad::kA | pad::kStart | pad::kZ;

PauseMenuActions actions;

// Every way out of the race closes the world's wipe over a fifth of a
// second; the audio fades over the same time.
void CloseWipe() { StartWipe(0.0f, 0.2f); }
void Fade(float target) { FadeAudioLevel(target, 0.2f); }

int Humans() { return race.humanPlayers < 1 ? 0 : (race.humanPlayers > 2 ? 2 : race.humanPlayers); }

void ConsumeOnPads(int count, std::uint32_t bits) {
  for (int i = 0; i < count; ++i)
    if (vehicles[i].pad != nullptr) ConsumeButtons(vehicles[i].pad, bits);
}

const char* Text(int number) {
  const char* text = GetRaceString(number);
  return text != nullptr ? text : "";
}

// Texts of a row: the selected form, then the plain one.
const char* RowText(int row, bool selected) {
  static constexpr int kRows[6] = {251, 255, 0, 0, 261, 263};
  int number = kRows[row];
  if (row == 4 && race.gameMode == kModeSeason) number = 259;
  return Text(selected ? number : number + 1);
}

// The volume rows' texts are formats with a colour prefix (%s) and a level
// (%d). They come from the game text, so they are never handed to printf:
// the first "%s" and the first "%d" are replaced and everything else is
// copied as it is (colour escapes included). A text that lacks either gets
// nothing in its place.
void FormatLevelRow(char* out, std::size_t capacity, const char* format, bool selected, int level) {
  const char* prefix = selected ? "%y1" : "%ry";
  char number[16];
  std::snprintf(number, sizeof number, "%d", level);
  bool prefixDone = false;
  bool levelDone = false;
  std::size_t used = 0;
  const auto put = [&](const char* text) {
    for (; *text != '\0' && used + 1 < capacity; ++text) out[used++] = *text;
  };
  for (const char* p = format; *p != '\0' && used + 1 < capacity; ++p) {
    if (p[0] == '%' && p[1] == 's' && !prefixDone) {
      put(prefix);
      prefixDone = true;
      ++p;
    } else if (p[0] == '%' && p[1] == 'd' && !levelDone) {
      put(number);
      levelDone = true;
      ++p;
    } else {
      out[used++] = *p;
    }
  }
  out[used] = '\0';
}

}  // namespace

void SetPauseMenuActions(const PauseMenuActions& a) { actions = a; }

int CheckPauseRequest(int page) {
  if (race.gameMode == kModeDemo || race.gameMode == kModeSeasonWinner) {
    if (!IsWipeClosing() && (raceInputFlags & kMenuSkip) != 0) {
      ConsumeOnPads(2, kPauseMenuPadButtons);
      raceLoad.demoSkipped = 1;
      racePhases.endKind = 1;
      racePhases.replayAfterRace = 0;
      CloseWipe();
    }
    return page;
  }
  if (Humans() == 0 || pauseMenu.pauseRequest == 0) return page;
  pauseMenu.pauseRequest = 0;
  if (race.replayState != 0) {
    // The pause key ends an instant replay.
    CloseWipe();
    racePhases.replayAfterRace = 0;
    racePhases.endKind = 1;
  } else {
    pauseMenu.choice = 0;
    page = 1;
  }
  Fade(0.0f);
  ConsumeOnPads(2, pad::kStart);
  return page;
}

void PauseMenuPausesMusic() {
  if (actions.pauseRaceMusic != nullptr) actions.pauseRaceMusic();
}

void PauseMenuResumesMusic() {
  if (actions.musicVolumeByte == nullptr) return;
  const std::uint8_t volume = actions.musicVolumeByte();
  if (volume == 0) return;
  if (actions.resumeRaceMusic != nullptr) actions.resumeRaceMusic();
  if (actions.setRaceMusicVolume != nullptr) actions.setRaceMusicVolume(volume);
}

int ResumeFromPause() {
  Fade(1.0f);
  return 0;
}

int UpdatePauseMenu(int page) {
  const std::uint32_t flags = raceInputFlags;
  if (page == 2) {
    if ((flags & kMenuConfirm) != 0) {
      if (pauseMenu.choice == 0) {
        CloseWipe();
        Fade(0.0f);
        racePhases.endKind = 2;
        racePhases.replayAfterRace = 0;
      } else {
        return ResumeFromPause();
      }
    }
    if ((flags & (kMenuUp | kMenuDown)) != 0) pauseMenu.choice = pauseMenu.choice == 0 ? 1 : 0;
    return page;
  }
  // The race input's word is one for the whole game: it acts once per step,
  // and what it consumes is consumed on every player's pad.
  const int humans = Humans();
  if (humans == 0) return page;
  const bool accelerateAlone =
      (flags & kMenuAccelerate) != 0 && (flags & (kMenuUp | kMenuDown | kMenuDecrease | kMenuIncrease)) == 0;
  const bool confirm = (flags & kMenuConfirm) != 0 || (pauseMenu.choice == 0 && accelerateAlone);
  if (confirm) {
    for (int i = 0; i < humans; ++i) {
      PadState* pad = vehicles[i].pad;
      if (pad == nullptr) continue;
      const bool holdsA = (pad->buttons & pad::kA) != 0;
      if (!(pauseMenu.choice == 0 && holdsA)) ConsumeButtons(pad, kPauseMenuPadButtons);
    }
    switch (pauseMenu.choice) {
      case 0:
        Fade(1.0f);
        page = 0;
        break;
      case 1:
        CloseWipe();
        racePhases.endKind = 0;
        racePhases.replayAfterRace = 0;
        race.dataLoaded = 0;  // the next step loads the race again
        if (actions.freeCars != nullptr) actions.freeCars();
        if (std::int32_t* started = GetRaceStartedFlag(); started != nullptr) *started = 0;
        if (actions.freeSounds != nullptr) actions.freeSounds();
        EndRenderSnapshots();
        break;
      case 4:
        CloseWipe();
        Fade(0.0f);
        racePhases.replayAfterRace = 0;
        racePhases.endKind = 1;
        PauseMenuResumesMusic();
        break;
      case 5:
        pauseMenu.choice = 1;
        return 2;
      default:
        break;
    }
  }
  if ((flags & kMenuUp) != 0) pauseMenu.choice = (pauseMenu.choice + 5) % 6;
  if ((flags & kMenuDown) != 0) pauseMenu.choice = (pauseMenu.choice + 1) % 6;
  // The level steps stop at 0 and 9 and set the mixer's volume at once.
  if ((flags & kMenuDecrease) != 0) {
    if (pauseMenu.choice == 2 && race.musicLevel > 0) MusicLevelDown();
    if (pauseMenu.choice == 3 && race.effectsLevel > 0) EffectsLevelDown();
  }
  if ((flags & kMenuIncrease) != 0) {
    if (pauseMenu.choice == 2 && race.musicLevel < 9) MusicLevelUp();
    if (pauseMenu.choice == 3 && race.effectsLevel < 9) EffectsLevelUp();
  }
  return page;
}

void DrawPauseMenu(const ViewRecord* views) {
  const ViewRecord* scaled = LayoutViewports(views);
  const int x = scaled[0].x + scaled[0].width / 2;
  const int h = GetFrameHeight();
  SetClipRectangle(0, 0, GetFrameWidth(), h);
  ClearTextHighlight();
  SetTextAlignCentre();
  SetTextSize(40);
  PrintText(Text(245), x, h * 5 / 16);
  SetTextSize(20);
  const int y0 = h * 5 / 11;
  const int choice = pauseMenu.choice;
  if (race.pauseWord == 2) {
    PrintText(Text(246), x, y0);
    PrintText(Text(choice == 0 ? 247 : 248), x, y0 + 40);
    PrintText(Text(choice == 1 ? 249 : 250), x, y0 + 60);
  } else {
    PrintText(RowText(0, choice == 0), x, y0);
    PrintText(RowText(1, choice == 1), x, y0 + 20);
    char line[256];
    FormatLevelRow(line, sizeof line, Text(257), choice == 2, race.musicLevel);
    PrintText(line, x, y0 + 40);
    FormatLevelRow(line, sizeof line, Text(258), choice == 3, race.effectsLevel);
    PrintText(line, x, y0 + 60);
    PrintText(RowText(4, choice == 4), x, y0 + 80);
    PrintText(RowText(5, choice == 5), x, y0 + 100);
  }
  ClearFrameSize();
}

}  // namespace brackwind
