#include "frontend/menu_data.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <expected>
#include <vector>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "sdl/file_system.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"
#include "assets/asset_store.h"
#include "assets/layered_tree.h"
#include "assets/pack_directories.h"
#include "frontend/menu_context.h"
#include "frontend/season_data.h"
#include "menuscene/choice_list.h"
#include "sdl/json_integer.h"
#include "sdl/video_options.h"

namespace brackwind {

int32_t CarStatBarFill(int32_t width, float fraction) {
  const float fill = std::trunc(static_cast<float>(width - 6) * fraction);
  // The menu is 640 wide and every rectangle is cut to it, so a longer bar
  // draws the same; the bound keeps a car's figure far out of scale (1e30,
  // infinity) from a conversion no integer holds. Not a number fills nothing.
  if (std::isnan(fill)) return 0;
  return static_cast<int32_t>(std::clamp(fill, -640.0f, 640.0f));
}

namespace fs = std::filesystem;

namespace {

// A table value that would later index past a list.
class TableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

std::string TablePathAt(const nlohmann::json& entry, const char* key, const std::string& what) {
  std::string name = entry.at(key).get<std::string>();
  if (!IsSafeRelativePath(PathFromUtf8(name))) {
    // Cut, so that a hostile name cannot fill the player's message.
    const std::string shown = name.size() > 120 ? name.substr(0, 120) + "..." : name;
    throw std::runtime_error(what + " names \"" + shown + "\", which is not a file inside the pack");
  }
  return name;
}

namespace {

// An integer of the table: a fraction or a value past 32 bits is refused
// as damage of the file.
int32_t Int(const nlohmann::json& object, const std::string& key) { return JsonIntegerAt<int32_t>(object, key); }

// A figure of car `index` that a bar shows; read as a double, so that a
// number past a float is refused, not made infinite.
float Figure(const nlohmann::json& entry, const std::string& key, float scale, size_t index) {
  const nlohmann::json& value = entry.at(key);
  const double figure = value.get<double>();
  if (!StatBarShows(figure, scale)) {
    throw TableError("car " + std::to_string(index) + " has " + key + " " + fmt::format("{}", figure) +
                     (figure < 0.0 ? ", below what its bar shows" : ", past what its bar shows on the menu"));
  }
  return static_cast<float>(figure);
}

int32_t CarNumberOf(const std::string& directory, int32_t carsSoFar) {
  const std::string last = fs::path(directory).filename().string();
  const auto found = std::find(kCarIds.begin(), kCarIds.end(), last);
  return found == kCarIds.end() ? carsSoFar : static_cast<int32_t>(found - kCarIds.begin());
}

// The whole document through the pack read path, or its reason for
// refusing it.
std::expected<std::string, std::string> ReadMenuTextFile(const PackEntry& entry) {
  auto bytes = ReadPackFile(entry, PackFileKind::kDocument);
  if (!bytes) return std::unexpected(std::move(bytes.error().reason));
  return std::string(bytes->begin(), bytes->end());
}

bool HasCar(const std::vector<MenuCar>& cars, int32_t number) {
  return std::any_of(cars.begin(), cars.end(), [number](const MenuCar& car) { return car.carNumber == number; });
}

// What the rest of the menus take for granted of the table: the car
// numbers fit the 16-bit unlock masks and the race's arrays of 16, there
// are six seasons of one to four races on the ten base tracks in known
// weathers with cars of the list, needing points its races can give, and
// at least the five weathers exist.
void CheckTable(const std::vector<MenuCar>& cars, const std::vector<SeasonDef>& seasons,
                const std::vector<std::string>& weathers) {
  for (size_t i = 0; i < cars.size(); ++i) {
    if (cars[i].carNumber < 0 || cars[i].carNumber >= 16) {
      throw TableError("car " + std::to_string(i) + " has the car number " + std::to_string(cars[i].carNumber) +
                       ", outside 0 to 15");
    }
  }
  if (weathers.size() < 5) {
    throw TableError("there are " + std::to_string(weathers.size()) + " weathers, fewer than 5");
  }
  if (seasons.size() != static_cast<size_t>(kSeasonCount)) {
    throw TableError("there are " + std::to_string(seasons.size()) + " seasons, not 6");
  }
  for (size_t s = 0; s < seasons.size(); ++s) {
    const SeasonDef& season = seasons[s];
    const std::string which = "season " + std::to_string(s);
    if (season.raceCount < 1 || season.raceCount > kSeasonRaceSlots) {
      throw TableError(which + " has " + std::to_string(season.raceCount) + " races, outside 1 to 4");
    }
    // The track menu subtracts the points won from these; more than the
    // season's races can give could never be reached.
    const int32_t most = season.raceCount * kWinnerPoints;
    if (season.pointsNeeded < 0 || season.pointsNeeded > most) {
      throw TableError(which + " needs " + std::to_string(season.pointsNeeded) + " points, outside 0 to " +
                       std::to_string(most));
    }
    for (const int32_t car : season.cars) {
      if (!HasCar(cars, car)) {
        throw TableError(which + " names car number " + std::to_string(car) + ", which is not in the car list");
      }
    }
    for (int32_t r = 0; r < season.raceCount; ++r) {
      const SeasonRace& race = season.races[static_cast<size_t>(r)];
      if (race.track < 0 || race.track >= 10) {
        throw TableError(which + " race " + std::to_string(r) + " is on track " + std::to_string(race.track) +
                         ", outside 0 to 9");
      }
      if (race.weather < 0 || static_cast<size_t>(race.weather) >= weathers.size()) {
        throw TableError(which + " race " + std::to_string(r) + " has weather " + std::to_string(race.weather) +
                         ", outside 0 to " + std::to_string(weathers.size() - 1));
      }
    }
  }
}

}  // namespace

bool StatBarShows(double figure, float scale) {
  if (!(figure >= 0.0 && figure <= std::numeric_limits<float>::max())) return false;
  const int32_t fill = CarStatBarFill(kStatBarWidth, static_cast<float>(figure) / scale);
  // The fill's quad ends a unit past its last column.
  return kStatBarRightmostX + 3 + fill + 1 <= kMenuWidth;
}

bool ModelFileExists(const PackEntry& entry) { return entry.IsFile() || entry.WithExtension(".glb").IsFile(); }

bool ModelFileExists(const fs::path& path) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    return true;
  }
  fs::path glb = path;
  glb.replace_extension(".glb");
  return fs::is_regular_file(glb, error);
}

std::expected<MenuTable, std::string> ReadMenuTable(std::string_view text, const fs::path& menuAssetDirectory,
                                                   bool pcPack) {
  const fs::path& d = menuAssetDirectory;
  const fs::path root = d.parent_path().parent_path();
  MenuTable table;
  try {
    auto parsed = ParsePackJson(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const nlohmann::json menusJson = std::move(*parsed);
    table.numTracks = Int(menusJson, "numTracks");
    for (const nlohmann::json& entry : menusJson.at("tracks")) {
      MenuTableTrack track;
      track.name = entry.at("name").get<std::string>();
      track.flags = JsonIntegerAt<uint32_t>(entry, "flags");
      track.model = TablePathAt(entry, "model", "track " + std::to_string(table.tracks.size()) + "'s model");
      track.exists = entry.at("exists").get<bool>();
      table.tracks.push_back(std::move(track));
    }
    for (const nlohmann::json& name : menusJson.at("weathers")) {
      table.weathers.push_back(name.get<std::string>());
    }
    for (const nlohmann::json& entry : menusJson.at("cars")) {
      MenuCar car;
      car.name = entry.at("name").get<std::string>();
      car.directory = TablePathAt(entry, "directory", "car " + std::to_string(table.cars.size()) + "'s folder");
      car.carNumber = CarNumberOf(car.directory, static_cast<int32_t>(table.cars.size()));
      if (pcPack) {
        // Only the sixteen known cars have a PC model; the check below
        // refuses any other number.
        if (car.carNumber >= 0 && car.carNumber < 16) {
          car.modelPath = root / "cars" / (std::string(kPcCarCodes[static_cast<size_t>(car.carNumber)]) + ".gltf");
        }
      } else {
        car.modelPath = d / car.directory / "model.gltf";
      }
      car.exists = entry.at("exists").get<bool>();
      car.driveType = Int(entry, "driveType");
      car.engineLayout = Int(entry, "engineLayout");
      car.gearCount = Int(entry, "gearCount");
      car.acceleration = Figure(entry, "acceleration", kAccelerationScale, table.cars.size());
      car.maxSpeed = Figure(entry, "maxSpeed", kMaxSpeedScale, table.cars.size());
      car.shadowLength = entry.at("shadowLength").get<float>();
      car.shadowHalfWidth = entry.at("shadowHalfWidth").get<float>();
      car.championshipCar = true;
      table.cars.push_back(std::move(car));
    }
    for (const nlohmann::json& entry : menusJson.at("seasons")) {
      SeasonDef season;
      season.name = entry.at("name").get<std::string>();
      season.subtitle = entry.at("subtitle").get<std::string>();
      season.raceCount = Int(entry, "raceCount");
      // These two take any number, a fraction truncated.
      season.pointsNeeded = JsonTruncatedInteger<int32_t>(entry.at("pointsNeeded"), "pointsNeeded");
      season.unlocks =
          static_cast<uint32_t>(JsonTruncatedInteger<int64_t>(entry.at("unlocks"), "unlocks", INT32_MIN, UINT32_MAX));
      const nlohmann::json& seasonCars = entry.at("cars");
      season.cars = {JsonInteger<int32_t>(seasonCars.at(0), "cars"), JsonInteger<int32_t>(seasonCars.at(1), "cars")};
      const nlohmann::json& races = entry.at("races");
      for (size_t i = 0; i < 4; ++i) {
        const nlohmann::json& race = races.at(i);
        season.races[i] = {JsonInteger<int32_t>(race.at(0), "races"), JsonInteger<int32_t>(race.at(1), "races")};
      }
      table.seasons.push_back(std::move(season));
    }
    CheckTable(table.cars, table.seasons, table.weathers);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return table;
}

bool BuildTrackMenu(MenuContext& menus, SceneRenderer& renderer, const PackEntry& menuAssetDirectory, bool pcPack) {
  const PackEntry& d = menuAssetDirectory;
  const PackEntry root = d.Folder().Folder();
  menus.menuAssets = d;
  const PackEntry path = d / "data/menus.json";
  const std::expected<std::string, std::string> text = ReadMenuTextFile(path);
  std::expected<MenuTable, std::string> table =
      text ? ReadMenuTable(*text, menus.menuAssetDirectory, pcPack) : std::unexpected(text.error());
  if (!table) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid track-menu data %s: %s", path.Name().c_str(),
                 table.error().c_str());
    NoteRefusedEntry(path, table.error());
    return false;
  }
  if (table->numTracks != 10 || table->tracks.size() != 11) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Incomplete track menu.");
    NoteRefusedEntry(path, "the track menu is incomplete");
    return false;
  }
  std::vector<MenuItem> tracks;
  std::vector<bool> exists;
  for (const MenuTableTrack& entry : table->tracks) {
    MenuItem item;
    item.name = entry.name;
    item.flags = entry.flags;
    item.model = menus.Scene().LoadModel(renderer, d / entry.model);
    if (item.model == nullptr) {
      return false;
    }
    tracks.push_back(std::move(item));
    exists.push_back(entry.exists);
  }

  // Row 10 of the table (the data row) moves behind the extra tracks.
  MenuItem dataRow = std::move(tracks[10]);
  tracks.resize(10);
  exists.resize(10, false);
  for (const ExtraTrack& extra : kExtraTracks) {
    MenuItem item;
    item.name = std::string(extra.name);
    item.flags = extra.mirrored ? uint32_t{MenuItemFlag::Mirrored} : 0u;
    item.showCoin = true;
    if (extra.id == "race" || extra.id == "bonus") {
      // A pack without the menu model shows the coin; only a model that is
      // there and broken is worth the loader's error.
      const PackEntry model = root / ("tracks/" + std::string(extra.id) + "-menu.gltf");
      if (ModelFileExists(model)) {
        item.model = menus.Scene().LoadModel(renderer, model);
      }
      item.showCoin = item.model == nullptr;
    }
    tracks.push_back(std::move(item));
    exists.push_back(ModelFileExists(root / ("tracks/" + std::string(extra.id) + ".gltf")));
  }
  tracks.push_back(std::move(dataRow));

  static constexpr std::array<std::string_view, 3> kResetKeys = {"reset-to-first-round", "reset-to-first-season",
                                                                 "reset-to-first-year"};
  std::optional<std::vector<MenuItem>> resets = LoadMenuItems(menus.Scene(), renderer, d / "menu-items", kResetKeys);
  if (!resets) {
    return false;
  }
  tracks.insert(tracks.end(), std::make_move_iterator(resets->begin()), std::make_move_iterator(resets->end()));

  menus.trackItems = std::move(tracks);
  menus.trackExists = std::move(exists);
  menus.trackCount = kMenuTrackCount;
  menus.weatherNames = std::move(table->weathers);
  menus.cars = std::move(table->cars);
  // Each car's folder and model as the read path reads them, where the
  // table put its model.
  for (MenuCar& car : menus.cars) {
    car.folder = d / car.directory;
    if (!pcPack) {
      car.model = car.folder / "model.gltf";
    } else if (car.carNumber >= 0 && car.carNumber < 16) {
      car.model = root / ("cars/" + std::string(kPcCarCodes[static_cast<size_t>(car.carNumber)]) + ".gltf");
    }
  }
  menus.seasons = std::move(table->seasons);
  return true;
}

void AddPcOnlyCars(MenuContext& menus, const fs::path& searchRoot, std::span<const fs::path> dataRoots,
                   std::string_view packName) {
  struct BuiltInCar {
    std::string_view name;
    std::string_view directory;
    int32_t number;
    int32_t driveType;
    int32_t engineLayout;
    float acceleration;
    float maxSpeed;
    int32_t gearCount;
    float shadowLength;
    float shadowHalfWidth;
  };
  static constexpr std::array<BuiltInCar, 3> kBuiltIn = {{
      {"TYPE-PJ", "cars/type-pj", 13, 2, 1, 480.0f, 9.5f, 6, 2.45f, 1.35f},
      {"TYPE-TR", "cars/type-tr", 14, 1, 0, 370.0f, 7.5f, 6, 2.55f, 1.45f},
      {"TYPE-MN", "cars/type-mn", 15, 1, 0, 0.0f, 0.0f, 6, 1.55f, 1.0f},
  }};
  if (std::all_of(kBuiltIn.begin(), kBuiltIn.end(),
                  [&menus](const BuiltInCar& car) { return HasCar(menus.cars, car.number); })) {
    return;
  }
  // A Japanese cartridge import holds models of these cars; borrow its tree.
  fs::path borrowed;
  PackEntry borrowedEntry;
  if (packName != "hale") {
    for (const fs::path& root : dataRoots) {
      fs::path overlay;
      for (const fs::path& other : dataRoots) {
        if (other != root) {
          overlay = other;
          break;
        }
      }
      std::string region;
      if (ReadCartridgeRegion(BaseDirectory(AssetPackDirectory(root))) == "jpn") {
        region.clear();
      } else if (ReadCartridgeRegion(BaseDirectory(ResolvePackDirectory(root, "jpn", overlay))) == "jpn") {
        region = "jpn";
      } else {
        continue;
      }
      if (const auto tree = PrepareAssetSearch(root, searchRoot, packName, overlay, region)) {
        borrowed = BaseDirectory(*tree);
        // The borrowed tree was built here, as the pass's own was.
        borrowedEntry = PackTreeRoot(*tree) / "n64/base";
        break;
      }
    }
  }
  const fs::path treeRoot = menus.menuAssetDirectory.parent_path().parent_path();
  const PackEntry treeEntry = menus.menuAssets.Folder().Folder();
  for (const BuiltInCar& builtIn : kBuiltIn) {
    if (HasCar(menus.cars, builtIn.number)) {
      continue;
    }
    MenuCar car;
    car.name = std::string(builtIn.name);
    car.directory = std::string(builtIn.directory);
    car.carNumber = builtIn.number;
    car.driveType = builtIn.driveType;
    car.engineLayout = builtIn.engineLayout;
    car.acceleration = builtIn.acceleration;
    car.maxSpeed = builtIn.maxSpeed;
    car.gearCount = builtIn.gearCount;
    car.shadowLength = builtIn.shadowLength;
    car.shadowHalfWidth = builtIn.shadowHalfWidth;
    car.modelPath = treeRoot / "cars" / (std::string(kPcCarCodes[static_cast<size_t>(builtIn.number)]) + ".gltf");
    car.folder = menus.menuAssets / car.directory;
    car.model = treeEntry / ("cars/" + std::string(kPcCarCodes[static_cast<size_t>(builtIn.number)]) + ".gltf");
    if (!borrowed.empty() && ModelFileExists(borrowedEntry / builtIn.directory / "model.gltf")) {
      car.directory = (borrowed / builtIn.directory).string();
      car.modelPath = fs::path(car.directory) / "model.gltf";
      car.folder = borrowedEntry / builtIn.directory;
      car.model = car.folder / "model.gltf";
    }
    car.exists = ModelFileExists(car.model);
    car.championshipCar = false;
    menus.cars.push_back(std::move(car));
  }
}

}  // namespace brackwind
