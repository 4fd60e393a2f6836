#include "render/game_text.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

namespace brackwind {
namespace {

// The keys of the race engine's texts, by number from 1.
constexpr std::array<std::string_view, kRaceStringCount> kRaceKeys = {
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

}  // namespace

StringTable MergeStringTables(const StringTable& base, const StringTable& overlay) {
  StringTable merged = base;
  for (const auto& [key, text] : overlay) {
    merged.insert_or_assign(key, text);
  }
  return merged;
}

GameText::GameText(std::string language, StringTable table)
    : language_(std::move(language)), table_(std::move(table)) {}

GameText::~GameText() {
  SDL_PropertiesID globals = SDL_GetGlobalProperties();
  if (SDL_GetPointerProperty(globals, kGameTextProperty, nullptr) == this) {
    SDL_ClearProperty(globals, kGameTextProperty);
  }
}

std::unique_ptr<GameText> GameText::Load(const std::filesystem::path& packDirectory, std::string_view language) {
  const std::filesystem::path directory = packDirectory / "strings";
  StringTable table = ReadTable(directory / "en-us.json");
  if (language != kFallbackLanguage) {
    const std::filesystem::path own = directory / (std::string(language) + ".json");
    std::error_code error;
    if (std::filesystem::exists(own, error)) {
      table = MergeStringTables(table, ReadTable(own));
    } else {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Missing %s; using %s strings.", own.string().c_str(),
                  std::string(kFallbackLanguage).c_str());
    }
  }
  std::unique_ptr<GameText> text(new GameText(std::string(language), std::move(table)));
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kGameTextProperty, text.get());
  return text;
}

StringTable GameText::ReadTable(const std::filesystem::path& path) {
  StringTable table;
  std::ifstream file(path, std::ios::binary);
  nlohmann::json document(nlohmann::json::value_t::discarded);
  if (file) {
    document = nlohmann::json::parse(file, nullptr, false);
  }
  if (!document.is_object()) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Invalid string table %s.", path.string().c_str());
    return table;
  }
  for (const auto& [key, value] : document.items()) {
    if (value.is_string()) {
      table.insert_or_assign(key, value.get<std::string>());
    }
  }
  return table;
}

std::string_view GameText::Lookup(std::string_view key) {
  if (const std::string* text = Find(key)) {
    return *text;
  }
  if (reportedKeys_.emplace(key).second) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Missing string %.*s; import ROM images again.",
                static_cast<int>(key.size()), key.data());
  }
  return key;
}

const std::string* GameText::Find(std::string_view key) const {
  const auto found = table_.find(key);
  return found == table_.end() ? nullptr : &found->second;
}

GameText* GetGameText() {
  return static_cast<GameText*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kGameTextProperty, nullptr));
}

std::string_view LookupGameText(std::string_view key) {
  GameText* text = GetGameText();
  return text == nullptr ? key : text->Lookup(key);
}

std::string_view CurrentLanguage() {
  const GameText* text = GetGameText();
  return text == nullptr ? kFallbackLanguage : std::string_view(text->Language());
}

std::string_view RaceStringKey(int number) {
  return number >= 1 && number <= kRaceStringCount ? kRaceKeys[static_cast<size_t>(number - 1)] : std::string_view();
}

void FillRaceStrings(RaceStringTable& table) {
  table.texts.fill(nullptr);
  if (table.block != nullptr) {
    return;
  }
  GameText* text = GetGameText();
  if (text == nullptr || text->Table().empty()) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Missing race strings.");
    return;
  }
  std::vector<std::string_view> texts;
  texts.reserve(kRaceStringCount);
  size_t total = 0;
  for (int number = 1; number <= kRaceStringCount; ++number) {
    texts.push_back(text->Lookup(RaceStringKey(number)));
    total += texts.back().size() + 1;
  }
  char* block = static_cast<char*>(std::malloc(total));
  if (block == nullptr) {
    return;
  }
  size_t used = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(block + used, texts[i].data(), texts[i].size());
    block[used + texts[i].size()] = '\0';
    table.texts[i] = block + used;
    used += texts[i].size() + 1;
  }
  table.block = block;
  table.size = total;
  table.used = used;
}

uint32_t DecodeUtf8(std::string_view text, size_t& position) {
  const auto lead = static_cast<uint8_t>(text[position]);
  if (lead < 0xC0) {
    ++position;
    return lead;
  }
  const int count = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  uint32_t codePoint = lead & (0x3Fu >> count);
  for (int i = 1; i <= count && position + static_cast<size_t>(i) < text.size(); ++i) {
    codePoint = (codePoint << 6) | (static_cast<uint8_t>(text[position + static_cast<size_t>(i)]) & 0x3Fu);
  }
  position += 1 + static_cast<size_t>(count);
  return codePoint;
}

void AppendUtf8(std::string& text, uint32_t codePoint) {
  auto put = [&text](uint32_t byte) { text.push_back(static_cast<char>(byte)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint <= 0xFFFF) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | ((codePoint >> 18) & 0x07));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace brackwind
