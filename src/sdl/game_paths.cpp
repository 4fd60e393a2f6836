/*
 * Picks the four directories of one run and converts the paths that settings store. The
 * environment yields a full set of XDG directories or nothing; ResolveGamePaths starts from such a
 * set and replaces parts of it when it finds a portable installation that proves writable.
 * CreateGamePathDirectories then makes whatever set it is given. No state is kept between calls,
 * but resolving does touch the disk, since it tests by writing.
 */
#include "sdl/game_paths.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

#include "sdl/file_system.h"

#ifndef BRACKWIND_INSTALL_PREFIX
// A build may define its own prefix; with this default the last entry of ShareDirectories is
// /usr/local/share/brackwind.
#define BRACKWIND_INSTALL_PREFIX "/usr/local"
#endif

namespace brackwind {
namespace fs = std::filesystem;

namespace {

// A variable counts only with an absolute value: a relative XDG value would
// put the user's files wherever the program happens to be started.
std::optional<fs::path> AbsoluteVariable(const EnvironmentReader& environment, const char* name) {
  std::optional<std::string> value = environment(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  fs::path path(*value);
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  return path;
}

// Looks for a write bit of owner, group or others, not for whether this user may write, so it only
// rules out plainly read-only entries. A missing path gives false.
bool HasWritePermission(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    return false;
  }
  constexpr fs::perms kAnyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (status.permissions() & kAnyWrite) != fs::perms::none;
}

std::optional<std::string> CheckPortableDirectory(const fs::path& directory, bool isConfig, bool isData) {
  const std::string unwritable = "Portable files cannot be written in " + directory.string() + ".";
  if (!HasWritePermission(directory)) {
    return unwritable;
  }
  if (isConfig && !HasWritePermission(directory / kSettingsFileName)) {
    return unwritable;
  }
  if (isData && !HasWritePermission(directory / kAssetsDirectoryName)) {
    return unwritable;
  }
  // Permission bits do not tell about read-only mounts; a real write does.
  const fs::path probe = directory / (".brackwind-write-check-" + SteadyClockName());
  std::error_code ec;
  if (!fs::create_directory(probe, ec)) {
    // create_directory returns false without an error when a directory of that name already
    // exists, so the message needs an error set here.
    if (!ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
    return "Cannot write portable directory " + directory.string() + ". " + ec.message();
  }
  fs::remove(probe, ec);
  return std::nullopt;
}

}  // namespace

bool HoldsAssetPack(const fs::path& assets) {
  std::error_code ec;
  fs::directory_iterator it(assets, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code keeps one unreadable entry from ending the scan, which stops only on
    // an error of the iterator itself.
    std::error_code entryError;
    if (it->is_directory(entryError) && fs::is_regular_file(it->path() / "pack.json", entryError)) {
      return true;
    }
  }
  return false;
}

std::optional<GamePaths> XdgDirectories(const EnvironmentReader& environment, std::string_view applicationName) {
  const std::optional<fs::path> home = AbsoluteVariable(environment, "HOME");
  // With HOME=/home/u and XDG_DATA_HOME unset, the data directory becomes /home/u/.local/share/
  // plus the application name. HOME may be missing as long as all four variables are usable.
  auto directory = [&](const char* variable, const char* fallback) -> std::optional<fs::path> {
    if (std::optional<fs::path> value = AbsoluteVariable(environment, variable)) {
      return *value / applicationName;
    }
    if (home) {
      return *home / fallback / applicationName;
    }
    return std::nullopt;
  };
  std::optional<fs::path> config = directory("XDG_CONFIG_HOME", ".config");
  std::optional<fs::path> data = directory("XDG_DATA_HOME", ".local/share");
  std::optional<fs::path> state = directory("XDG_STATE_HOME", ".local/state");
  std::optional<fs::path> cache = directory("XDG_CACHE_HOME", ".cache");
  if (!config || !data || !state || !cache) {
    return std::nullopt;
  }
  return GamePaths{*config, *data, *state, *cache, false, false};
}

std::optional<GamePaths> PlatformDirectories(std::string_view applicationName) {
  return XdgDirectories(
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) {
          return std::nullopt;
        }
        // Copied at once, because a later change of the environment may invalidate the pointer
        // from getenv.
        return std::string(value);
      },
      applicationName);
}

std::expected<GamePaths, std::string> ResolveGamePaths(const GamePaths& platform, const fs::path& candidate,
                                                       const fs::path& launch) {
  GamePaths result = platform;
  result.portableConfig = false;
  result.portableData = false;
  bool configFound = false;
  bool dataFound = false;

  // The folder beside the program is the program's own; a launch folder is
  // whatever a terminal stands in, so its "assets" counts only when it holds
  // a pack of the program's.
  struct Candidate {
    fs::path dir;
    bool launchFolder;
  };
  std::vector<Candidate> candidates{{candidate, false}};
  if (!launch.empty()) {
    candidates.push_back({launch / kPortableDataName, true});
    candidates.push_back({launch, true});
  }
  for (const auto& [dir, launchFolder] : candidates) {
    if (dir.empty() || !dir.is_absolute()) {
      continue;
    }
    std::error_code ec;
    // Configuration and data are searched for independently, so they may come from two different
    // directories; each flag keeps the first match.
    if (!configFound && fs::is_regular_file(dir / kSettingsFileName, ec)) {
      result.configDirectory = dir;
      configFound = true;
    }
    const fs::path assets = dir / kAssetsDirectoryName;
    if (!dataFound && fs::is_directory(assets, ec) && (!launchFolder || HoldsAssetPack(assets))) {
      result.dataDirectory = dir;
      dataFound = true;
    }
  }
  if (!configFound && !dataFound) {
    return platform;
  }

  // State and cache follow the data when it is portable, else the configuration: settings in /a
  // and assets in /b give /b/state and /b/cache. With only settings found, the data directory
  // stays the platform's.
  const fs::path base = dataFound ? result.dataDirectory : result.configDirectory;
  result.stateDirectory = base / "state";
  result.cacheDirectory = base / "cache";

  // The set merges equal paths, so one directory holding both settings and assets is probed once,
  // with both flags true.
  std::set<fs::path> toCheck{base};
  if (configFound) {
    toCheck.insert(result.configDirectory);
  }
  for (const fs::path& dir : toCheck) {
    const bool isConfig = configFound && dir == result.configDirectory;
    const bool isData = dataFound && dir == result.dataDirectory;
    if (std::optional<std::string> error = CheckPortableDirectory(dir, isConfig, isData)) {
      return std::unexpected(std::move(*error));
    }
  }
  if (configFound) {
    // Append mode tests a real open for writing without truncating the player's settings.
    std::ofstream probe(result.configDirectory / kSettingsFileName, std::ios::app | std::ios::binary);
    if (!probe.is_open()) {
      return std::unexpected("Portable configuration cannot be written in " + result.configDirectory.string() + ".");
    }
  }
  result.portableConfig = configFound;
  result.portableData = dataFound;
  return result;
}

bool CreateGamePathDirectories(const GamePaths& paths) {
  for (const fs::path* dir : {&paths.configDirectory, &paths.dataDirectory, &paths.stateDirectory, &paths.cacheDirectory}) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    // The outcome is judged here rather than by create_directories, which also returns false for a
    // directory that already exists.
    if (!fs::is_directory(*dir, ec)) {
      return false;
    }
  }
  return true;
}

std::vector<fs::path> ShareDirectories(const fs::path& base) {
  std::vector<fs::path> result;
  if (!base.empty()) {
    // A base of /opt/brackwind/bin gives /opt/brackwind/share/brackwind. Nothing checks that
    // either directory exists.
    result.push_back((base / "../share/brackwind").lexically_normal());
  }
  result.push_back((fs::path(BRACKWIND_INSTALL_PREFIX) / "share" / "brackwind").lexically_normal());
  return result;
}

fs::path ResolveSettingPath(const fs::path& stored, const fs::path& base, const fs::path& home) {
  if (stored.empty() || stored.is_absolute()) {
    return stored;
  }
  auto it = stored.begin();
  // Only a first component of exactly "~" means home: "~/a" does, while "~bob/a" is taken relative
  // to the base.
  if (*it != "~") {
    return (base / stored).lexically_normal();
  }
  if (home.empty()) {
    return stored;
  }
  fs::path result = home;
  for (++it; it != stored.end(); ++it) {
    result /= *it;
  }
  return result.lexically_normal();
}

fs::path RelativizeSettingPath(const fs::path& path, const fs::path& base, const fs::path& home) {
  if (path.empty() || path.is_relative()) {
    return path;
  }
  const fs::path normal = path.lexically_normal();
  const fs::path r = normal.lexically_relative(base.lexically_normal());
  // A leading ".." means the path lies outside the base. For base /opt/game, /opt/game/a.png
  // becomes "a.png", while /mnt/a.png gives "../../mnt/a.png" and home is tried next.
  if (!r.empty() && *r.begin() != "..") {
    return r;
  }
  if (!home.empty()) {
    const fs::path h = normal.lexically_relative(home.lexically_normal());
    if (!h.empty() && *h.begin() != "..") {
      return fs::path("~") / h;
    }
  }
  // Outside both, the form with ".." is stored, which ResolveSettingPath turns back using the same
  // base. An empty result means no relative form exists, so the path stays as given.
  return r.empty() ? path : r;
}

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    // Without the cast, a signed char of 0x80 or above would be sign-extended and flip the upper
    // 56 bits too. The multiplication wraps modulo 2^64, and empty input returns the starting
    // value.
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in.is_open()) {
    std::getline(in, line);
  }
  return line;
}

int ComparePaths(const fs::path& a, const fs::path& b) {
  // The comparison goes by component, so "a/b" sorts before "a.b", although plain text order would
  // put them the other way round.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace brackwind
