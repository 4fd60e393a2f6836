/*
 * Keeps the race's numbered texts as pointers into one heap block and maps each number to its
 * game-text key. The table is filled either by AdoptRaceStrings, which takes over a finished
 * block, or by FillRaceStringTable, which looks up every key and builds the block itself. Both
 * free the earlier block first, so a pointer from GetRaceString is good only until the next fill,
 * adoption or free. Missing texts are reported once each, and that memory outlasts the table.
 */
#include "engine/hud_race_strings.h"

#include <SDL3/SDL_log.h>

#include <array>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace brackwind {
namespace {

// The position is the number: text n has its key at n - 1, so "pc.menu.mainMenu" is text 1.
// Callers use bare numbers, as the race display does with 229 to 236, so inserting, removing or
// moving an entry gives every text after it a different number. A surplus entry does not compile,
// but a shortfall does and leaves empty keys at the end, so kRaceStringCount has to change
// together with the list.
constexpr std::array<std::string_view, kRaceStringCount> kKeys = {
    "pc.menu.mainMenu", "pc.menu.championship", "pc.menu.multiplayer", "pc.menu.timeAttack", "pc.menu.quickRace",
    "pc.menu.options", "pc.menu.credits", "pc.menu.quit", "pc.menu.championshipSeasonRaces", "pc.menu.loadSeason",
    "pc.menu.newSeason", "pc.menu.back", "pc.menu.pleaseInsertDisc", "pc.menu.quitGame", "pc.menu.yesQuit",
    "pc.menu.confirmExitSeason", "pc.menu.yes", "pc.menu.no", "pc.menu.carSetup", "pc.menu.car", "pc.menu.tires",
    "pc.menu.shocks", "pc.menu.steering", "pc.menu.transmission", "pc.menu.startRace", "pc.menu.raceSetup",
    "pc.menu.track", "pc.menu.weather", "pc.menu.laps", "pc.menu.continue", "pc.menu.inputOptions",
    "pc.menu.videoOptions", "pc.menu.audioOptions", "pc.menu.gameOptions", "pc.menu.inputDevice",
    "pc.menu.configure", "pc.menu.restoreDefaults", "pc.menu.gameKeyConfiguration", "pc.menu.changeKey",
    "pc.menu.setting", "pc.menu.direct3dDevice", "pc.menu.gameResolution", "pc.menu.direct3dModeSelection",
    "pc.menu.setDriver", "pc.menu.setMode", "pc.menu.sfxVolume", "pc.menu.cdVolume", "pc.menu.forceFeedback",
    "pc.menu.skidMarks", "pc.menu.specularLighting", "pc.menu.carShadow", "pc.menu.loadChampionshipSeason",
    "pc.menu.restoreAutosave", "pc.menu.year", "pc.menu.round", "pc.menu.season", "pc.menu.saveChampionshipSeason",
    "pc.menu.overwriteExistingGame", "pc.menu.newChampionshipSeason", "pc.menu.playerName",
    "pc.menu.preRaceInformation", "pc.menu.bestTime", "pc.menu.bestLap", "pc.menu.points", "pc.menu.total",
    "pc.menu.pressAnyKeyToContinue", "pc.menu.notEnoughPointsToAdvance", "pc.menu.seasonProgressInformation",
    "pc.menu.resetRound", "pc.menu.needed", "pc.menu.raceResultsInformation", "pc.menu.lap1", "pc.menu.lap2",
    "pc.menu.lap3", "pc.menu.totalTime", "pc.menu.place", "pc.menu.lapTime", "pc.menu.raceResultsSummary",
    "pc.menu.raceResultsTotals", "pc.menu.nextRace", "pc.menu.exit", "pc.menu.after", "pc.menu.rounds",
    "pc.network.multiPlayerConnection", "pc.network.ipx", "pc.network.tcpIp", "pc.network.modem",
    "pc.network.serialCable", "pc.network.additionalTcpIpInfo", "pc.network.portNumber", "pc.network.ipAddress",
    "pc.network.multiPlayerName", "pc.network.modemDialUp", "pc.network.phoneNumber",
    "pc.network.multiPlayerJoinCreateGame", "pc.network.join", "pc.network.host", "pc.network.multiPlayerCreateGame",
    "pc.network.gameName", "pc.network.multiPlayerGameSetup", "pc.network.carGroup", "pc.network.createGame",
    "pc.network.quitToLobby", "pc.network.bootPlayer", "pc.network.ready", "pc.menu.timeAttackMenu",
    "pc.menu.newRace", "pc.menu.loadRace", "pc.menu.timeAttackResults", "pc.menu.loadTimeAttack", "pc.menu.raceTime",
    "pc.menu.overwriteExistingGhostRace", "pc.menu.y", "pc.menu.n", "pc.menu.on", "pc.menu.off", "pc.menu.auto",
    "pc.menu.manual", "pc.menu.desert", "pc.menu.mountain", "pc.menu.brackwind", "pc.menu.stripMine",
    "pc.menu.jungle", "pc.menu.race", "pc.menu.bonus", "pc.menu.slippy", "pc.menu.normal", "pc.menu.grippy",
    "pc.menu.softer", "pc.menu.harder", "pc.menu.sunny", "pc.menu.foggy", "pc.menu.rainy", "pc.menu.snowy",
    "pc.menu.night", "pc.menu.keyboard", "pc.menu.wheel", "pc.menu.joystick", "pc.menu.mouse", "pc.menu.serial",
    "pc.car.n4wdCe", "pc.car.n4wdEs", "pc.car.n4wdNs", "pc.car.n4wdRs", "pc.car.rwdSp", "pc.car.n4wdPs",
    "pc.car.rwdM3", "pc.car.n4wdIp", "pc.car.n4wdLd", "pc.car.rwdHm", "pc.car.rwdMt", "pc.car.rwdCu", "pc.car.rwdBb",
    "pc.car.n4wdPj", "pc.car.rwdTr", "pc.car.fwdMn", "pc.car.esLd", "pc.car.ceIpMn", "pc.car.m3TrSp",
    "pc.car.rsPsPjNs", "pc.car.cuBbHmMt", "pc.error.couldNotAllocateRallySetupObject",
    "pc.error.couldNotAllocateMenuUtilObject", "pc.error.fileLengthIs0", "pc.error.nullFileName",
    "pc.error.outOfMemory", "pc.error.badReturnValue", "pc.error.couldNotAllocateFileListObject",
    "pc.error.invalidSeasonFile", "pc.menu.frontEndTitle", "pc.error.couldNotCreateDirectInputDevice",
    "pc.error.couldNotInitializeMouseDevice", "pc.error.couldNotSetMouseDataFormat",
    "pc.error.couldNotSetMouseCooperativeLevel", "pc.menu.repeat", "pc.menu.mirrored", "pc.menu.undefined",
    "pc.menu.pressAKey", "race.placeSuffixSt", "race.placeSuffixNd", "race.placeSuffixRd", "race.placeSuffixTh",
    "pc.lobby.selectedCar", "pc.lobby.changedTrackTo", "pc.lobby.changedLapsTo", "pc.lobby.changedWeatherTo",
    "pc.lobby.youNeedSomeoneToRaceWith", "pc.lobby.notEveryoneIsReady", "pc.lobby.changedTheCarGroupTo",
    "pc.menu.emptySlot", "pc.menu.roundInfo", "pc.menu.player", "pc.menu.myGame", "pc.menu.saveTimeAttack",
    "pc.controls.button", "pc.controls.left", "pc.controls.right", "pc.controls.forward", "pc.controls.backward",
    "pc.controls.zNegative", "pc.controls.zPositive", "pc.controls.turnLeft", "pc.controls.turnRight",
    "pc.controls.accelerate", "pc.controls.brake", "pc.controls.reverse", "pc.controls.shiftUp",
    "pc.controls.shiftDown", "pc.controls.resetCar", "pc.controls.horn", "pc.controls.taunt1", "pc.controls.taunt2",
    "pc.controls.taunt3", "pc.controls.taunt4", "pc.controls.raceMenu", "pc.controls.menuUp", "pc.controls.menuDown",
    "pc.controls.menuPick", "pc.controls.inCar", "pc.controls.rearView", "pc.controls.behindCar",
    "pc.controls.trackside", "pc.menu.spring", "pc.menu.summer", "pc.menu.fall", "pc.menu.winter", "pc.menu.pro",
    "pc.menu.expert", "race.lapLabel", "race.finished", "race.totalTimeLabel", "race.bestLapLabel",
    "race.lapTimeLabel", "race.timeLeftLabel", "race.speedUnitMph", "race.speedUnitKph", "pc.race.waitingForOthers",
    "pc.race.pressSpaceToStart", "race.newRecord", "race.seasonWinner", "race.champion", "race.instantReplay",
    "race.wrongWay", "pc.race.pressEscToExit", "race.pause.paused", "pc.race.reallyQuitGame", "pc.race.yesSelected",
    "pc.race.yes", "pc.race.noSelected", "pc.race.no", "race.pause.continueSelected", "race.pause.continue",
    "pc.error.earError", "pc.error.couldNotRegisterEarServiceTable", "race.pause.restartRaceSelected",
    "race.pause.restartRace", "pc.race.musicVolume", "race.pause.sfxVolume", "pc.race.quitChampionshipSelected",
    "pc.race.quitChampionship", "pc.race.quitRaceSelected", "pc.race.quitRace", "pc.race.quitGameSelected",
    "pc.race.quitGame", "race.newLapRecord", "race.bestLap", "pc.race.finalLap", "race.lapNumber",
    "race.place.first", "race.place.second", "race.place.third", "race.place.fourth", "race.place.fifth",
    "race.place.sixth", "race.place.place7", "race.place.place8", "race.place.place9", "race.place.place10",
    "race.place.place11", "race.place.place12", "race.place.place13", "race.place.place14", "race.place.place15",
    "race.place.place16", "race.place.place17", "race.place.place18", "race.place.place19", "race.place.place20",
    "race.newCourseRecord", "race.checkPoint", "race.wayBehind", "race.behindSuffix", "race.aheadSuffix",
    "pc.error.haleRallyError", "pc.error.unableToInitializeDirectinput", "pc.error.thisGameRequiresDirectx6",
    "pc.error.failedToReopenGlideWindow", "pc.error.couldNotConnectDirectPlayLobby",
    "pc.error.couldNotCreateDirectPlayObject", "pc.error.gearImageOverlap", "pc.error.gearImagesTooLarge",
    "pc.error.audioCardRequired",
};

// The pointers in texts lead into block and own nothing themselves, so block and pointers must be
// replaced together.
struct RaceStrings {
  const char* texts[kRaceStringCount] = {};
  // Released with std::free, so it has to come from std::malloc.
  char* block = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
};
RaceStrings strings;
// Indexed by the text number itself, hence the extra bit; bit 0 stays unused. FreeRaceStrings
// leaves both sets alone, so refilling the table does not repeat a warning.
std::bitset<kRaceStringCount + 1> reportedNumbers;
// Kept apart from the set above because it covers a different event: a key unknown while the table
// is filled, not a text absent when it is read.
std::bitset<kRaceStringCount + 1> reportedKeys;

}  // namespace

// The range test comes before the subtraction and the index, so 0, negative numbers and 303 give
// an empty view and do not touch the array.
std::string_view RaceStringKeyOf(int number) {
  return number >= 1 && number <= kRaceStringCount ? kKeys[static_cast<std::size_t>(number - 1)] : std::string_view();
}

// Hands out the table's own pointer without copying. Callers must accept null, which they get for
// every number while the table is empty.
const char* GetRaceString(int number) {
  if (number < 1 || number > kRaceStringCount) return nullptr;
  const char* text = strings.texts[number - 1];
  // The text is tested before the set, so a number is marked only when it was really missing. A
  // display that asks for the same text in every frame then logs one line, not one per frame.
  if (text == nullptr && !reportedNumbers[static_cast<std::size_t>(number)]) {
    reportedNumbers[static_cast<std::size_t>(number)] = true;
    // A string_view carries no promise of a terminator, so the length is passed along, as the int
    // that %.*s expects.
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Race text %d (%.*s) is missing.", number,
                static_cast<int>(kKeys[static_cast<std::size_t>(number - 1)].size()),
                kKeys[static_cast<std::size_t>(number - 1)].data());
  }
  return text;
}

// Works on an empty table too and may be called twice, since std::free ignores null and the reset
// leaves the block null.
void FreeRaceStrings() {
  std::free(strings.block);
  // Clears the pointers along with the block, so a later read gets null and not an address in
  // freed memory.
  strings = RaceStrings{};
}

// Copies the pointers out of the given array, so the array may go away afterwards, but the block
// now belongs to this table.
void AdoptRaceStrings(const char* const* texts, char* block, std::size_t size, std::size_t used) {
  // The old block goes before the new pointers are read, so the arguments must not come from the
  // table in use.
  FreeRaceStrings();
  for (int i = 0; i < kRaceStringCount; ++i) strings.texts[i] = texts[i];
  strings.block = block;
  strings.size = size;
  strings.used = used;
}

// Works in two passes: the first collects the texts and their total length, the second packs them
// into a block of exactly that size.
void FillRaceStringTable(RaceTextLookup lookup) {
  // The table is empty from here until the second pass, so a look-up that itself asked
  // GetRaceString would get null.
  FreeRaceStrings();
  // Each text is copied as soon as it is looked up: a look-up may hand back
  // storage that its next call reuses.
  std::vector<std::string> texts;
  texts.reserve(kRaceStringCount);
  std::size_t total = 0;
  for (int n = 1; n <= kRaceStringCount; ++n) {
    const std::string_view key = kKeys[static_cast<std::size_t>(n - 1)];
    // A null routine counts as one that knows no key, so the whole table is filled with the keys.
    const char* text = lookup != nullptr ? lookup(key) : nullptr;
    if (text == nullptr && !reportedKeys[static_cast<std::size_t>(n)]) {
      reportedKeys[static_cast<std::size_t>(n)] = true;
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Game text has no \"%.*s\"; the key stands in for it.",
                  static_cast<int>(key.size()), key.data());
    }
    // Only null falls back to the key. An empty text is a valid answer and stays empty.
    texts.emplace_back(text != nullptr ? std::string_view(text) : key);
    // One more for each terminator, which size() does not count.
    total += texts.back().size() + 1;
  }
  auto* block = static_cast<char*>(std::malloc(total));
  // When the allocation fails the table stays empty, as it was freed at the start, and readers get
  // null.
  if (block == nullptr) return;
  // Also serves as the offset of the next text. "Yes" and "No" would need 4 + 3 = 7 bytes and
  // start at 0 and 4.
  std::size_t used = 0;
  for (int n = 1; n <= kRaceStringCount; ++n) {
    const std::string& text = texts[static_cast<std::size_t>(n - 1)];
    std::memcpy(block + used, text.data(), text.size());
    // The copy above leaves out the terminator, yet readers take each text as a C string, so it is
    // written here.
    block[used + text.size()] = '\0';
    strings.texts[n - 1] = block + used;
    used += text.size() + 1;
  }
  // The block is handed to the table here, and from then on FreeRaceStrings releases it.
  strings.block = block;
  strings.size = total;
  // Equal to the size on this path, because both passes add up the same lengths; an adopted block
  // may report two different values.
  strings.used = used;
}

std::size_t RaceStringBlockSize() { return strings.size; }
std::size_t RaceStringBlockUsed() { return strings.used; }

}  // namespace brackwind
