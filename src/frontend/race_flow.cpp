/*
 * Carries the menus' choices into a race and brings the race's outcome back into the season, the
 * settings file and the notes of the controller pak. FillRaceSetup translates menu numbers to the
 * engine's, FinishRace translates them back, stores the result in season1 and saves it if autosave
 * is on, and AdvanceSeason moves a season on to its next race. The season note holds ten tracks,
 * so the records of the five extra ones go to the settings instead. The notes are big-endian byte
 * layouts, checked against the loaded car and season tables before they are used.
 */
#include "frontend/race_flow.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <SDL3/SDL_log.h>

#include "audio/n64_mixer.h"
#include "engine/ghost_console.h"
#include "frontend/menu_context.h"
#include "sdl/audio_speed_settings.h"
#include "sdl/settings.h"
#include "sdl/text.h"

namespace brackwind {

namespace {

constexpr std::string_view kOptionsNote = kOptionsNoteName;

// Menu tracks 10..14 (race, mirrored race, bonus, mirrored bonus, Gamewin).
constexpr std::array<int32_t, 5> kExtraEngineTracks = {5, 11, 14, 13, 12};
// An engine track number, the one that menu track 14 maps to in the table above.
constexpr int32_t kSeasonWinnerTrack = 12;

// Indexed by place, counted from 0 for the winner; places 6 to 19 are left at zero points.
constexpr std::array<int32_t, 20> kSeasonPoints = {kWinnerPoints, 6, 5, 3, 2, 1};

struct CompletionBonus {
  const char* text;
  uint16_t carBit;
};
// Indexed by how many times the seasons had been completed before this time, so the order of the
// entries is the order in which the cars are won.
constexpr std::array<CompletionBonus, 5> kCompletionBonuses = {{
    {"Bonus: Milk Truck Added!", 0x400},
    {"Bonus: Helmet Car Added!", 0x200},
    {"Bonus: Cupra Car Added!", 0x800},
    {"Bonus: Beach Ball Car Added!", 0x1000},
    {"Bonus: Mirrored Cars Added!", 0x8000},
}};

// Both tables turn a menu level of 0 to 10 into a mixer volume.
constexpr std::array<uint8_t, 11> kMusicVolumes = {0, 4, 9, 14, 19, 24, 28, 33, 38, 43, 48};
constexpr std::array<uint8_t, 11> kSfxVolumes = {0, 25, 51, 76, 102, 127, 153, 178, 204, 229, 255};

// Big-endian, whatever the machine: 0x01020304 is stored as the bytes 1, 2, 3, 4. The caller must
// leave four bytes of room at `at`.
void PutU32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
void PutU16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}
// Each byte is widened to 32 unsigned bits before the shift, so a top byte of 0x80 or more does
// not run into a sign bit.
uint32_t GetU32(std::span<const uint8_t> bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
         bytes[at + 3];
}
uint16_t GetU16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Takes 20 bytes from `at`: four options and then the layout, four bytes each. The season note and
// the options note share this block at different offsets, and ReadCarOptions must mirror it.
void WriteCarOptions(std::span<uint8_t> bytes, size_t at, const SeasonData& season) {
  for (size_t i = 0; i < 4; ++i) PutU32(bytes, at + 4 * i, static_cast<uint32_t>(season.carOptions[i]));
  PutU32(bytes, at + 16, static_cast<uint32_t>(season.controllerLayout));
}
void ReadCarOptions(std::span<const uint8_t> bytes, size_t at, SeasonData& season) {
  for (size_t i = 0; i < 4; ++i) season.carOptions[i] = static_cast<int32_t>(GetU32(bytes, at + 4 * i));
  season.controllerLayout = static_cast<int32_t>(GetU32(bytes, at + 16));
}

// Adds a message; the lines that open a new paragraph get an empty line
// before them when something precedes them.
void AddMessage(std::vector<std::string>& messages, std::string text, bool paragraph) {
  if (paragraph && !messages.empty()) messages.emplace_back();
  messages.push_back(std::move(text));
}

// A settings change kept only when the file is written; the document goes
// back to its copy otherwise.
template <typename Change>
bool SaveSettingsChange(MenuContext& menus, Change change, const char* failure) {
  // No settings counts as a failure here; callers for which that is no failure test for it before
  // they call.
  if (menus.settings == nullptr) return false;
  const GameConfig copy = *menus.settings;
  change(*menus.settings);
  // The change is made on the live document first because that is what gets written, so a failed
  // write has to put the copy back.
  if (!menus.SaveSettingsFile(*menus.settings)) {
    *menus.settings = copy;
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", failure);
    return false;
  }
  return true;
}

// On when the key is absent, off when there are no settings at all.
bool AutoSaveOn(const MenuContext& menus) {
  return menus.settings != nullptr && GetIniBool(*menus.settings, "Game", "AutoSave", true);
}

}  // namespace

// The engine puts track 5 between the two groups of five, so menu 5 to 9 become 6 to 10, and the
// extra tracks go through the table. A number outside 0 to 14 gives -1, which must not be used as
// an index.
int32_t MenuTrackToEngineTrack(int32_t menuTrack) {
  if (menuTrack >= 0 && menuTrack <= 4) return menuTrack;
  if (menuTrack >= 5 && menuTrack <= 9) return menuTrack + 1;
  if (menuTrack >= 10 && menuTrack <= 14) return kExtraEngineTracks[static_cast<size_t>(menuTrack - 10)];
  return -1;
}

// Squeezes eleven menu levels into the engine's ten, rounding to the nearest: 10 gives 95 / 10 =
// 9, while 5 and 6 both give 5.
int32_t EngineLevelFromMenu(int32_t menuLevel) { return (9 * menuLevel + 5) / 10; }

// Two menu levels can share one engine level, so the old menu level is kept while it still maps to
// the engine's. With engine level 5, a menu level of 5 stays 5, but coming from 8 it becomes 54 /
// 9 = 6.
int32_t MenuLevelFromEngine(int32_t engineLevel, int32_t menuLevel) {
  const int32_t e = std::clamp(engineLevel, 0, 9);
  if (e == EngineLevelFromMenu(menuLevel)) return menuLevel;
  return (10 * e + 4) / 9;
}

int32_t ChampionshipPoints(int32_t place) { return kSeasonPoints[static_cast<size_t>(std::clamp(place, 0, 19))]; }

// Moves `data` past the race just driven and returns the lines to show for it, none while the
// season goes on. It changes only the record passed in, which lets the autosave advance a copy.
// Outside the championship nothing changes.
std::vector<std::string> AdvanceSeason(const MenuContext& menus, SeasonData& data) {
  std::vector<std::string> messages;
  if (menus.mode != MenuContext::kChampionship) return messages;
  const auto& table = menus.seasons;
  // The season record may come from a note: a season the table lacks is
  // left alone rather than indexed.
  if (table.size() != static_cast<size_t>(kSeasonCount) || data.season >= table.size()) return messages;
  data.race = static_cast<uint8_t>(data.race + 1);
  const SeasonDef& current = table[data.season];
  // The season's last race has been driven: the points decide between repeating the season and
  // going on.
  if (data.race >= current.raceCount) {
    data.race = 0;
    if (data.points[data.season] < current.pointsNeeded) {
      messages = {"Sorry, you don't have enough points to", "pass this season.  You'll have to try again."};
    } else {
      // The cars are granted only on passing, and added to those already held.
      data.carUnlockMask = static_cast<uint16_t>(data.carUnlockMask | (current.unlocks & 0xFFFF));
      data.season = static_cast<uint8_t>(data.season + 1);
      // Past the last season the whole championship is complete; the season number is out of the
      // table's range until it is set back to 0 below.
      if (data.season >= table.size()) {
        messages.push_back("ALL SEASONS COMPLETED!");
        const SeasonDef& last = table.back();
        bool allWon = true;
        // Place 0 is a win, and only the last season's races are looked at.
        for (int32_t r = 0; r < last.raceCount; ++r) allWon = allWon && data.places[table.size() - 1][static_cast<size_t>(r)] == 0;
        if (allWon) {
          // Every second completion is driven on the mirrored tracks, so the prize is bit 8 (track
          // 3 + 5) after an odd count and bit 3 after an even one.
          const bool odd = data.completionCount % 2 != 0;
          const uint16_t bit = odd ? 0x100 : 0x8;
          // The win is announced only when it adds the track, so a player who already has it sees
          // no message.
          if ((data.trackUnlockMask & bit) == 0) {
            AddMessage(messages, "You Won all races this season!", true);
            AddMessage(messages, odd ? "Bonus: Mirror Mine Track Added!" : "Bonus: Mine Track Added!", false);
            data.trackUnlockMask = static_cast<uint16_t>(data.trackUnlockMask | bit);
          }
        }
        // One car for each of the first five completions: a count of 0 gives the first entry.
        // Later completions add none.
        if (data.completionCount >= 0 && data.completionCount < static_cast<int32_t>(kCompletionBonuses.size())) {
          const CompletionBonus& bonus = kCompletionBonuses[static_cast<size_t>(data.completionCount)];
          AddMessage(messages, bonus.text, true);
          data.carUnlockMask = static_cast<uint16_t>(data.carUnlockMask | bonus.carBit);
        }
        // Raised only now, since the track and car bonuses above go by the count before this
        // completion.
        data.season = 0;
        data.completionCount += 1;
      } else {
        messages = {"SEASON COMPLETED!", "", "PROGRESS TO THE NEXT SEASON"};
      }
    }
    // The season is by now the one to be driven next, so a new season, or a failed one tried
    // again, starts without points.
    data.points[data.season] = 0;
  }
  const SeasonDef& next = table[data.season];
  if (data.race < next.raceCount) {
    const SeasonRace& race = next.races[data.race];
    // The coming race unlocks its track and weather. In a mirrored round the track is five higher:
    // track 3 with a count of 1 sets bit 8. Masking with 15 keeps the shift inside the 16-bit
    // masks.
    const int32_t trackBit = ((data.completionCount % 2 != 0) ? 5 : 0) + race.track;
    data.trackUnlockMask = static_cast<uint16_t>(data.trackUnlockMask | (1u << (trackBit & 15)));
    data.weatherUnlockMask = static_cast<uint16_t>(data.weatherUnlockMask | (1u << (race.weather & 15)));
  }
  return messages;
}

void MenuContext::FillRaceSetup(RaceSetup& setup, const std::array<bool, 2>& decalCarsLoaded) const {
  // Starting from an empty setup keeps anything of an earlier race, such as its ghost or a paint
  // path, out of this one.
  setup = RaceSetup{};
  // The season winner's race overrides the mode and the track, and passes the track chosen in the
  // menus as the music's; otherwise the music track is -1.
  setup.mode = seasonWinnerRaceDue ? 5 : mode;
  setup.playerCount = playerCount;
  setup.track = seasonWinnerRaceDue ? kSeasonWinnerTrack : MenuTrackToEngineTrack(track);
  setup.musicTrack = seasonWinnerRaceDue ? MenuTrackToEngineTrack(track) : -1;
  // Time attack ignores the chosen weather and runs in sunny, or in fog on the mine's two tracks,
  // where sunny cannot be chosen.
  setup.weather = mode == kTimeAttack ? ((track == 3 || track == 8) ? 1 : 0) : weather;
  // Only the arcade mode lets the lap count vary.
  setup.laps = mode == kArcade ? laps : 3;
  setup.musicLevel = EngineLevelFromMenu(bgmLevel);
  setup.effectsLevel = EngineLevelFromMenu(sfxLevel);
  setup.speedInMph = milesPerHour;
  const int32_t players = std::clamp(playerCount, 1, 2);
  for (int32_t p = 0; p < players; ++p) {
    const CarChoice& choice = carChoices[static_cast<size_t>(p)];
    // Each player's car options come from their own season record, though the progress passed on
    // below is season1's.
    const SeasonData& data = p == 0 ? season1 : season2;
    RacePlayerSetup& out = setup.players[static_cast<size_t>(p)];
    // The choice is an index into the car table, while the engine wants the car's number; an index
    // past the table leaves the setup's default car.
    if (choice.chosenCar < cars.size()) out.car = cars[choice.chosenCar].carNumber;
    out.steeringMode = data.carOptions[0];
    out.transmission = data.carOptions[1];
    out.tires = data.carOptions[2];
    out.suspension = data.carOptions[3];
    out.paintPath.reset();
    out.color = choice.colour;
    out.hasColor = true;
    out.customPaint = choice.mirrorFinish;
    if (settings != nullptr) {
      out.camera = GetIniIndex(*settings, "Player" + std::to_string(p + 1), "Camera", 4, 0);
    }
    // The written decals only while the car they were written from is kept.
    if (choice.customDecals && choice.customPaintPath && decalCarsLoaded[static_cast<size_t>(p)]) {
      out.paintPath = choice.customPaintPath;
    }
  }
  setup.season = season1.season;
  setup.seasonRace = season1.race;
  setup.seasonValue = season1.completionCount;
  // Records are kept by menu track but handed over by engine track: menu 5's go to slot 6.
  // FinishRace undoes this with the same mapping.
  for (int32_t t = 0; t < kMenuTrackCount; ++t) {
    const auto engine = static_cast<size_t>(MenuTrackToEngineTrack(t));
    setup.bestLapTimes[engine] = season1.lapRecords[static_cast<size_t>(t)];
    setup.bestRaceTimes[engine] = season1.raceRecords[static_cast<size_t>(t)];
  }
  // A ghost is raced only if it has input beyond its 8-byte header, its buffer holds the stated
  // length, and its first byte names the track chosen now.
  if (mode == kTimeAttack && ghostLength > 8 && ghostData.size() >= static_cast<size_t>(ghostLength) &&
      ghostData[0] == static_cast<uint8_t>(track)) {
    std::copy_n(ghostData.begin(), 8, setup.ghostSettings.begin());
    if (ghostData[1] < cars.size()) {
      // Byte 1 of the header is an index into the car table, turned into the car's number in the
      // settings only; the recording itself keeps the index.
      setup.ghostSettings[1] = static_cast<uint8_t>(cars[ghostData[1]].carNumber);
      setup.ghostFrames = ghostFrames;
      setup.consoleGhost.assign(ghostData.begin(), ghostData.begin() + ghostLength);
    }
  }
}

void MenuContext::ApplyVolumes() {
  N64MixerState* mixer = GetN64MixerState();
  if (mixer == nullptr) return;
  // Clamped because the level indexes an 11-entry table.
  mixer->musicVolume = kMusicVolumes[static_cast<size_t>(std::clamp(bgmLevel, 0, 10))];
  mixer->sfxVolume = kSfxVolumes[static_cast<size_t>(std::clamp(sfxLevel, 0, 10))];
}

void MenuContext::OpenDataScreen(DataEntry entry) {
  // After a successful autosave there is nothing left to ask, so the screen is passed over: the
  // season question leads on to the track menu, other entries to the main menu. Opening it from
  // the menu always shows it.
  if (entry != DataEntry::kMenu && autoSaved) {
    SetScreen(entry == DataEntry::kSeasonQuestion ? MenuScreen::kTrackMenu : MenuScreen::kMainMenu);
    return;
  }
  dataEntry = entry;
  SetScreen(MenuScreen::kDataLoadSave);
}

// Takes in how a race ended. `engineLevels` packs two engine volume levels, music in the low 32
// bits and effects in the high 32: 0x0000000900000005 means music 5 and effects 9.
void MenuContext::FinishRace(RaceTickResult end, const RaceResult& result, bool forceSfxSave, uint64_t engineLevels) {
  const auto engineBgm = static_cast<int32_t>(static_cast<uint32_t>(engineLevels));
  const auto engineSfx = static_cast<int32_t>(static_cast<uint32_t>(engineLevels >> 32));
  const int32_t newBgm = MenuLevelFromEngine(engineBgm, bgmLevel);
  const int32_t newSfx = MenuLevelFromEngine(engineSfx, sfxLevel);
  const bool sfxChanged = newSfx != sfxLevel;
  // The effects level is written to the settings as well as to the options note, since
  // LoadSavedNotes lets the settings decide.
  if (sfxChanged || forceSfxSave) {
    sfxLevel = newSfx;
    SaveSfxVolumeSetting(*this);
  }
  // One note holds both levels, so a change in either writes it; a failure is logged and the new
  // levels stay in use.
  if (newBgm != bgmLevel || sfxChanged) {
    bgmLevel = newBgm;
    sfxLevel = newSfx;
    if (!WriteOptionsNote(*this, 0)) SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot save options.");
  }
  ApplyVolumes();
  // Spent by this race, however it ended, so that the next setup is an ordinary one.
  seasonWinnerRaceDue = false;

  if (end == RaceTickResult::kFinished) {
    lastResult = result;
    // The race's records come back by engine track and replace the season's by menu track, the
    // reverse of FillRaceSetup.
    for (int32_t t = 0; t < kMenuTrackCount; ++t) {
      const auto engine = static_cast<size_t>(MenuTrackToEngineTrack(t));
      season1.lapRecords[static_cast<size_t>(t)] = result.bestLapTimes[engine];
      season1.raceRecords[static_cast<size_t>(t)] = result.bestRaceTimes[engine];
    }
    const RaceResultPlayer& first = result.players[0];
    // The season is not advanced yet, so season and race still name the race just driven; both are
    // checked before they index the arrays.
    if (mode == kChampionship && season1.season < kSeasonCount && season1.race < kSeasonRaceSlots) {
      season1.points[season1.season] =
          static_cast<uint16_t>(season1.points[season1.season] + ChampionshipPoints(first.position));
      // The field has 20 drivers; a place past them (which no race gives)
      // counts as the last, since a note holding one is refused when read
      // and the season would be lost.
      season1.places[season1.season][season1.race] = static_cast<uint8_t>(std::clamp(first.position, 0, 19));
      season1.times[season1.season][season1.race] = first.raceTime;
    }
    if (mode == kTimeAttack) {
      // Cleared before the test, so that a slower run is not taken for a ghost waiting to be
      // saved.
      newGhost = false;
      const auto length = static_cast<int32_t>(std::min<size_t>(result.consoleGhost.size(), INT32_MAX));
      const bool otherTrack = ghostData.empty() || ghostData[0] != static_cast<uint8_t>(track);
      // On the same track a new recording has to be shorter than the one kept; on another track,
      // or with none kept, one with more than its 8-byte header is enough.
      if (length > 8 && (length < ghostLength || otherTrack || ghostLength <= 8)) {
        ghostData = result.consoleGhost;
        // The header is filled in with the menus' own numbers: track, car index, four options,
        // layout and a zero. These are what FillRaceSetup compares and translates later.
        ghostData[0] = static_cast<uint8_t>(track);
        ghostData[1] = static_cast<uint8_t>(carChoices[0].chosenCar);
        for (size_t i = 0; i < 4; ++i) ghostData[2 + i] = static_cast<uint8_t>(season1.carOptions[i]);
        ghostData[6] = static_cast<uint8_t>(season1.controllerLayout);
        ghostData[7] = 0;
        ghostLength = length;
        ghostFrames = result.ghostFrames;
        newGhost = true;
      }
    }
    // Has to follow the updates above, since it saves season1 and the ghost from the menus.
    autoSaveFailed = !AutoSaveRaceProgress(*this);
    // The save reports success when autosave is off, so the setting is asked again before the race
    // counts as saved.
    autoSaved = AutoSaveOn(*this) && !autoSaveFailed;
    resultsEntered = false;
    SetScreen(MenuScreen::kResults);
  } else if (end == RaceTickResult::kSeasonEnded || end == RaceTickResult::kDemo) {
    mode = kChampionship;
    // Takes the track and weather of the season's current race, with the same shift by five in a
    // mirrored round as AdvanceSeason uses.
    if (season1.season < seasons.size() && season1.race < seasons[season1.season].raceCount) {
      const SeasonRace& race = seasons[season1.season].races[season1.race];
      track = race.track + ((season1.completionCount % 2 != 0) ? 5 : 0);
      weather = race.weather;
    }
    skipSeasonPanel = false;
    OpenDataScreen(DataEntry::kSeasonQuestion);
  } else {
    SetScreen(MenuScreen::kMainMenu);
  }
}

// Saves the season as it will stand after this race, advancing a copy so that season1 itself still
// stands on the race just driven. True means that nothing failed, which includes autosave being
// off.
bool AutoSaveRaceProgress(MenuContext& menus) {
  if (!AutoSaveOn(menus)) return true;
  SeasonData copy = menus.season1;
  AdvanceSeason(menus, copy);
  // The three saves are separate statements, so one that fails does not keep the others from being
  // tried.
  const bool season = WriteSeasonNote(menus, copy);
  const bool records = SaveExtraTrackRecords(menus);
  // Outside time attack, or without a new ghost, there is no ghost to write and this part counts
  // as done.
  const bool ghost = !(menus.mode == MenuContext::kTimeAttack && menus.newGhost) || WriteGhostNote(menus) == NoteError::kNone;
  if (!season || !records || !ghost) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot save race progress automatically.");
    return false;
  }
  return true;
}

std::string FormatRecordTime(float seconds) {
  // to_chars is locale-independent and gives the shortest text that reads
  // back to the same value.
  std::array<char, 32> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), seconds);
  // The same text that LoadExtraTrackRecords puts in place of a record it rejects.
  if (error != std::errc{}) return "0";
  return std::string(text.data(), end);
}

namespace {
// Keys go by the engine's track number: the first extra track's lap record is "Track5Lap".
std::string RecordKey(size_t extra, const char* kind) {
  return "Track" + std::to_string(kExtraEngineTracks[extra]) + kind;
}
}  // namespace

// Reads the records of menu tracks 10 to 14 into season1. Without settings they stay as they are.
void LoadExtraTrackRecords(MenuContext& menus) {
  if (menus.settings == nullptr) return;
  bool changed = false;
  for (size_t i = 0; i < kExtraEngineTracks.size(); ++i) {
    for (const bool lap : {true, false}) {
      float& record = (lap ? menus.season1.lapRecords : menus.season1.raceRecords)[10 + i];
      const std::string key = RecordKey(i, lap ? "Lap" : "Race");
      const std::optional<std::string> text = GetIniString(*menus.settings, "Records", key);
      // Zeroed before the key is looked at, so that a missing or rejected one does not leave an
      // older time in place.
      record = 0.0f;
      if (!text) continue;
      const std::optional<float> value = ParseIniFloat(*text);
      if (value && IsValidRecordTime(*value)) {
        record = *value;
      } else {
        // A text that does not parse or is no valid time is reset in the document, and the file is
        // written once after the loop however many there were.
        SetIniValue(*menus.settings, "Records", key, "0");
        changed = true;
      }
    }
  }
  if (changed && !menus.SaveSettingsFile(*menus.settings)) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot reset invalid track records.");
  }
}

bool SaveExtraTrackRecords(MenuContext& menus) {
  return SaveSettingsChange(
      menus,
      [&](GameConfig& settings) {
        // Ten values are set as one change: if the file cannot be written, they all go back
        // together.
        for (size_t i = 0; i < kExtraEngineTracks.size(); ++i) {
          SetIniValue(settings, "Records", RecordKey(i, "Lap"), FormatRecordTime(menus.season1.lapRecords[10 + i]));
          SetIniValue(settings, "Records", RecordKey(i, "Race"), FormatRecordTime(menus.season1.raceRecords[10 + i]));
        }
      },
      "Cannot save track records.");
}

bool SaveSfxVolumeSetting(MenuContext& menus) {
  // With no settings there is nowhere to keep the level, which does not count as a failure.
  if (menus.settings == nullptr) return true;
  return SaveSettingsChange(
      menus, [&](GameConfig& settings) { SetIniValue(settings, "Game", "SfxVolume", std::to_string(menus.sfxLevel)); },
      "Cannot save SFX volume.");
}

bool SaveUnitsSetting(MenuContext& menus) {
  // As with the effects volume, having no settings counts as done.
  if (menus.settings == nullptr) return true;
  return SaveSettingsChange(
      menus, [&](GameConfig& settings) { SetIniValue(settings, "Game", "Units", menus.milesPerHour ? "mph" : "kph"); },
      "Cannot save speed units.");
}

// Writes only the fields of the season and leaves the other bytes of the note alone, so the caller
// decides what stands there. DecodeSeasonNote must use the same offsets.
void EncodeSeasonNote(const SeasonData& season, std::span<uint8_t, kSeasonNoteBytes> note) {
  PutU32(note, 0, static_cast<uint32_t>(season.completionCount));
  note[4] = season.season;
  note[5] = season.race;
  for (size_t s = 0; s < kSeasonCount; ++s) {
    for (size_t r = 0; r < kSeasonRaceSlots; ++r) {
      // One byte per place and four per time, in rows of four races: season 1, race 2 has its
      // place at 6 + 4 + 2 = 12 and its time at 44 + 16 + 8 = 68.
      note[6 + 4 * s + r] = season.places[s][r];
      PutU32(note, 44 + 16 * s + 4 * r, std::bit_cast<uint32_t>(season.times[s][r]));
    }
    PutU16(note, 30 + 2 * s, season.points[s]);
  }
  // Only menu tracks 0 to 9 fit here; SaveExtraTrackRecords keeps the other five.
  for (size_t t = 0; t < 10; ++t) {
    PutU32(note, 140 + 4 * t, std::bit_cast<uint32_t>(season.lapRecords[t]));
    PutU32(note, 232 + 4 * t, std::bit_cast<uint32_t>(season.raceRecords[t]));
  }
  PutU16(note, 204, season.carUnlockMask);
  PutU16(note, 206, season.trackUnlockMask);
  PutU16(note, 208, season.weatherUnlockMask);
  WriteCarOptions(note, 212, season);
}

// Checks the size but not the values, so a note should have passed ValidateSeasonNote first. One
// that is too short leaves the season unchanged, and the records of tracks 10 to 14 are not
// touched in either case.
void DecodeSeasonNote(std::span<const uint8_t> note, SeasonData& season) {
  if (note.size() < kSeasonNoteBytes) return;
  season.completionCount = static_cast<int32_t>(GetU32(note, 0));
  season.season = note[4];
  season.race = note[5];
  for (size_t s = 0; s < kSeasonCount; ++s) {
    for (size_t r = 0; r < kSeasonRaceSlots; ++r) {
      season.places[s][r] = note[6 + 4 * s + r];
      season.times[s][r] = std::bit_cast<float>(GetU32(note, 44 + 16 * s + 4 * r));
    }
    season.points[s] = GetU16(note, 30 + 2 * s);
  }
  for (size_t t = 0; t < 10; ++t) {
    season.lapRecords[t] = std::bit_cast<float>(GetU32(note, 140 + 4 * t));
    season.raceRecords[t] = std::bit_cast<float>(GetU32(note, 232 + 4 * t));
  }
  season.carUnlockMask = GetU16(note, 204);
  season.trackUnlockMask = GetU16(note, 206);
  season.weatherUnlockMask = GetU16(note, 208);
  ReadCarOptions(note, 212, season);
}

std::vector<uint8_t> EncodeOptionsNote(int32_t bgmLevel, int32_t sfxLevel, bool milesPerHour,
                                       const SeasonData& season) {
  std::vector<uint8_t> note(kOptionsNoteBytes, 0);
  PutU32(note, 0, static_cast<uint32_t>(bgmLevel));
  PutU32(note, 4, static_cast<uint32_t>(sfxLevel));
  // The low byte of the big-endian word at 8; ApplyOptionsNote takes a non-zero byte anywhere in
  // that word as miles.
  note[11] = milesPerHour ? 1 : 0;
  // Fills bytes 128 to 147, which is why ApplyOptionsNote asks for at least 148 bytes.
  WriteCarOptions(note, 128, season);
  return note;
}

// After the general check come the rules that depend on the loaded tables: the season and race
// must exist, and at least one championship car must be unlocked. The size is tested before the
// bytes are read here.
bool ValidateSeasonNote(const MenuContext& menus, std::span<const uint8_t> note) {
  if (!ValidateSeasonData(note, menus.carOptionLimits.data()) || note.size() < kSeasonNoteBytes) return false;
  const char* reason = nullptr;
  const uint8_t season = note[4];
  if (season >= menus.seasons.size()) {
    reason = "a season past the last";
  } else if (note[5] >= menus.seasons[season].raceCount) {
    reason = "a race past the last of its season";
  } else {
    uint32_t championshipCars = 0;
    // Builds a mask with one bit per index in the car table, to match the unlock mask; stopping at
    // 32 keeps the shift within the type.
    for (size_t i = 0; i < menus.cars.size() && i < 32; ++i) {
      if (menus.cars[i].championshipCar) championshipCars |= 1u << i;
    }
    if ((GetU16(note, 204) & championshipCars) == 0) reason = "no car";
  }
  if (reason != nullptr) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Ignoring season note with %s.", reason);
    return false;
  }
  return true;
}

namespace {

// This pack's check of a stored note: what a read takes, and what a save
// writes over rather than keeping a copy of it first.
SaveValidator StoredNoteCheck(const MenuContext& menus, std::string_view name) {
  // The checks hold the menus by reference, so they must not outlive them, and they go by the
  // tables as they are when the check runs.
  if (name == kSeasonNoteName) {
    return [&menus](std::span<const uint8_t> bytes) { return ValidateSeasonNote(menus, bytes); };
  }
  if (name == kOptionsNote) {
    return [&menus](std::span<const uint8_t> bytes) {
      return ValidateOptionsData(bytes, menus.carOptionLimits.data());
    };
  }
  if (name == kGhostNoteName) {
    return [&menus](std::span<const uint8_t> bytes) {
      // The note is stored encoded, so it is decoded first and the recording inside is what gets
      // checked.
      const std::optional<std::vector<uint8_t>> ghost = DecodeConsoleGhost(bytes);
      return ghost && ValidateGhostData(*ghost, kMenuTrackCount, menus.cars.size(), menus.carOptionLimits.data());
    };
  }
  // A name with no rules of its own is refused.
  return [](std::span<const uint8_t>) { return false; };
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadSavedNote(const MenuContext& menus, std::string_view name) {
  // Without a pak this reads as no note.
  if (!menus.pak) return std::nullopt;
  return menus.pak->ReadNote(name, StoredNoteCheck(menus, name));
}

std::expected<std::vector<uint8_t>, SaveReadError> ReadSavedNoteChecked(const MenuContext& menus,
                                                                       std::string_view name) {
  if (!menus.pak) return std::unexpected(SaveReadError{});
  return menus.pak->ReadNoteChecked(name, StoredNoteCheck(menus, name));
}

bool WriteSeasonNote(const MenuContext& menus, const SeasonData& season) {
  if (!menus.pak) return false;
  // The stored note's bytes that the season does not set are kept: the
  // read and the write come under one hold of the note's lock, so that no
  // other writer of the note comes between them. The store decides whether
  // the stored note is written over, kept as a copy first, or left.
  std::optional<HeldNote> held = menus.pak->HoldNote(kSeasonNoteName, StoredNoteCheck(menus, kSeasonNoteName));
  if (!held) return false;
  const auto stored = held->Read();
  std::vector<uint8_t> note = stored.value_or(std::vector<uint8_t>{});
  // A missing or short note is filled up with zeros and a longer one cut, so that the fixed-size
  // span below covers exactly the vector.
  note.resize(kSeasonNoteBytes, 0);
  EncodeSeasonNote(season, std::span<uint8_t, kSeasonNoteBytes>(note.data(), kSeasonNoteBytes));
  const auto written = held->Write(note);
  if (written) return true;
  switch (written.error()) {
    case NoteWriteFault::kUnreadable:
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The stored season note cannot be read; the season is not saved.");
      break;
    case NoteWriteFault::kNotKept:
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                   "Cannot keep a copy of the stored season note; the season is not saved.");
      break;
    case NoteWriteFault::kReadOnly:
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The stored season note is read-only; the season is not saved.");
      break;
    case NoteWriteFault::kNotWritten: break;
  }
  return false;
}

// The volumes and units are common to both players; only the car options come from the given
// player's season.
bool WriteOptionsNote(const MenuContext& menus, int32_t player) {
  if (!menus.pak) return false;
  const std::vector<uint8_t> note =
      EncodeOptionsNote(menus.bgmLevel, menus.sfxLevel, menus.milesPerHour, player == 0 ? menus.season1 : menus.season2);
  return menus.pak->WriteNote(kOptionsNote, note, StoredNoteCheck(menus, kOptionsNote));
}

NoteError WriteGhostNote(const MenuContext& menus) {
  // No ghost kept (none driven or loaded yet, or reset to its bare header):
  // there is nothing to save, which is neither a missing note nor a ghost
  // too large for its note.
  if (menus.ghostLength <= 8) return NoteError::kNoGhost;
  // The length counts the recorded bytes, while the buffer may be longer, as LoadGhostNote makes
  // it; a length past the buffer must not form a span.
  if (static_cast<size_t>(menus.ghostLength) > menus.ghostData.size()) return NoteError::kGhostTooLarge;
  // Only the recorded part is encoded, without the padding behind it.
  const std::span<const uint8_t> recording(menus.ghostData.data(), static_cast<size_t>(menus.ghostLength));
  const std::optional<std::vector<uint8_t>> note = EncodeConsoleGhost(recording);
  if (!note) return NoteError::kGhostTooLarge;
  const std::optional<std::vector<uint8_t>> frames = GhostFramesPayload(recording, menus.ghostFrames);
  if (!frames || !menus.pak) return NoteError::kWriteFailed;
  // The note and its frames are one save: both are written, or both stay
  // as they were (the store logs what it left, and why).
  std::optional<HeldNote> held = menus.pak->HoldNote(kGhostNoteName, StoredNoteCheck(menus, kGhostNoteName));
  if (!held || !held->WriteWith(*note, *frames)) return NoteError::kWriteFailed;
  return NoteError::kNone;
}

bool ApplySeasonNote(MenuContext& menus, std::span<const uint8_t> note, int32_t player, bool keepOptions) {
  if (!ValidateSeasonNote(menus, note)) return false;
  // The player who did not load the note: season2 for player 0, season1 for player 1.
  SeasonData& other = (player ^ 1) == 0 ? menus.season1 : menus.season2;
  // Saved before the decoding, which overwrites the options in both records.
  const std::array<int32_t, 4> options = other.carOptions;
  const int32_t option5 = other.controllerLayout;
  // Both players take over the note's progress; with `keepOptions` the other player gets back only
  // their car options and layout.
  DecodeSeasonNote(note, menus.season1);
  DecodeSeasonNote(note, menus.season2);
  if (keepOptions) {
    other.carOptions = options;
    other.controllerLayout = option5;
  }
  return true;
}

// Decodes, checks and reads the frames before touching the menus, so a failure leaves the ghost
// held before in place. `framesUnreadable` may be null; it tells frames that could not be read
// from a bad note.
bool LoadGhostNote(MenuContext& menus, std::span<const uint8_t> note, bool* framesUnreadable) {
  if (framesUnreadable != nullptr) *framesUnreadable = false;
  std::optional<std::vector<uint8_t>> ghost = DecodeConsoleGhost(note);
  if (!ghost || ghost->size() < 8 ||
      !ValidateGhostData(*ghost, kMenuTrackCount, menus.cars.size(), menus.carOptionLimits.data())) {
    return false;
  }
  const std::filesystem::path framesFile =
      menus.pak ? menus.pak->CompanionFor(kGhostNoteName) : std::filesystem::path();
  bool unreadable = false;
  std::optional<std::vector<uint8_t>> frames = LoadGhostFrames(framesFile, *ghost, &unreadable);
  if (unreadable) {
    // The ghost's frames are there: played from its input alone, the ghost
    // would drive another race than the one saved.
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The ghost's frames %s cannot be read: %s; the ghost is not loaded.",
                 PrintableText(framesFile.string()).c_str(), UnreadableCause(framesFile).c_str());
    if (framesUnreadable != nullptr) *framesUnreadable = true;
    return false;
  }
  // Having no frames is no failure: the ghost is then driven from its recorded input.
  if (!frames) SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Playing console ghost controller input.");
  menus.ghostFrames = frames.value_or(std::vector<uint8_t>{});
  // Taken before the buffer is padded, so that it counts the recording alone.
  menus.ghostLength = static_cast<int32_t>(ghost->size());
  const uint8_t track = (*ghost)[0];
  const uint8_t car = (*ghost)[1];
  // Padded with zeros up to the largest recording, never shortened; ghostLength tells where the
  // recording ends.
  ghost->resize(std::max<size_t>(ghost->size(), kConsoleGhostMaxRecording), 0);
  menus.ghostData = std::move(*ghost);
  // Makes the ghost's track and car available in season1, even if the season has not won them yet.
  menus.season1.trackUnlockMask = static_cast<uint16_t>(menus.season1.trackUnlockMask | (1u << (track & 15)));
  menus.season1.carUnlockMask = static_cast<uint16_t>(menus.season1.carUnlockMask | (1u << (car & 15)));
  return true;
}

void ApplyOptionsNote(MenuContext& menus, std::span<const uint8_t> bytes, int32_t player) {
  if (bytes.size() <= 147) return;
  // Limited while still unsigned, so a stored negative number, which reads as a very large one,
  // becomes 10 and not an index below zero.
  menus.bgmLevel = static_cast<int32_t>(std::min<uint32_t>(GetU32(bytes, 0), 10));
  menus.sfxLevel = static_cast<int32_t>(std::min<uint32_t>(GetU32(bytes, 4), 10));
  menus.milesPerHour = (bytes[8] | bytes[9] | bytes[10] | bytes[11]) != 0;
  ReadCarOptions(bytes, 128, player == 0 ? menus.season1 : menus.season2);
}

void LoadSavedNotes(MenuContext& menus) {
  // Both players start from the same season note; without a valid one their records stay as they
  // are.
  if (const auto season = ReadSavedNote(menus, kSeasonNoteName)) {
    DecodeSeasonNote(*season, menus.season1);
    DecodeSeasonNote(*season, menus.season2);
  }
  // Comes after the season note because both hold car options, and for player 0 those of the
  // options note are to stand.
  if (const auto options = ReadSavedNote(menus, kOptionsNote)) ApplyOptionsNote(menus, *options, 0);
  if (menus.settings != nullptr) {
    // The settings have the last word on the effects level, replacing the one just read from the
    // note.
    menus.sfxLevel = ReadSfxVolume(*menus.settings, GetIniString(*menus.settings, "Game", "SoundEffects") == "N64");
  }
  // Last, so that the mixer gets the levels that the notes and settings have settled.
  menus.ApplyVolumes();
}

}  // namespace brackwind
