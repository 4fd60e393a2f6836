#pragma once
// What the setup wizard is given and fed: the services the host lends it
// (checks, identification, ZIP scanning, the import, a web link) with the
// remembered paths and texts, the import request, the search result and one
// input event.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brackwind {

// The Asian release counts as USA.
enum class WizardCartridge : int32_t { kUsa = 0, kEuropean = 1, kJapanese = 2 };

struct WizardRomImage {
  WizardCartridge cartridge = WizardCartridge::kUsa;
  std::filesystem::path path;
  bool operator==(const WizardRomImage&) const = default;
};

struct WizardImport {
  std::filesystem::path disc;
  bool portable = false;  // into the portable directory instead of the data directory
  std::vector<WizardRomImage> roms;
  bool operator==(const WizardImport&) const = default;
};

// Progress of a long step: a text and a fraction; false asks it to stop.
using WizardProgress = std::function<bool(const std::string& text, double fraction)>;

struct WizardServices {
  // Nothing when the path is a usable disc source, else the text to show.
  // The disc field runs it on the user-interface thread when its path
  // changes; the directory search runs it on the worker.
  std::function<std::optional<std::string>(const std::filesystem::path&)> checkDiscSource;
  std::function<std::optional<WizardCartridge>(const std::filesystem::path&)> identifyRom;
  // Whether the first ROM image replaces the second of the same cartridge.
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> checkRomPaths;
  std::function<void(const std::filesystem::path&, const std::function<bool(WizardCartridge, const std::filesystem::path&)>&,
                     const WizardProgress&)>
      scanZip;
  std::function<std::optional<std::string>(const WizardImport&, const WizardProgress&)> runImport;
  std::function<void(const std::string&)> openUrl;

  std::filesystem::path homeDirectory;
  std::filesystem::path lastDirectory;
  std::filesystem::path discImage;
  std::array<std::filesystem::path, 3> romImages;
  std::filesystem::path searchDirectory;
  std::string version;
  std::string buildTime;
  std::string reimportReason;
  bool portableOffered = false;
  bool portableInUse = false;
};

struct WizardSearchResult {
  std::filesystem::path disc;
  std::array<std::filesystem::path, 3> roms;  // by WizardCartridge
  uint64_t checked = 0;
  uint64_t total = 0;
  std::optional<std::string> error;
  bool operator==(const WizardSearchResult&) const = default;
};

enum class SetupEventKind : int32_t {
  kKey = 0,
  kText = 1,
  kAccelerator = 2,
  kPointerDown = 3,
  kPointerUp = 4,
  kPointerMove = 5,
  kWheel = 6,
};

enum class SetupKey : int32_t {
  kTab = 0,
  kEnter,
  kSpace,
  kEscape,
  kUp,
  kDown,
  kLeft,
  kRight,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
  kBackspace,
  kDelete,
  kSelectAll,
  kDeleteWordLeft,
  kDeleteWordRight,
  kWordLeft,
  kWordRight,
};

struct SetupEvent {
  SetupEventKind kind = SetupEventKind::kKey;
  SetupKey key = SetupKey::kTab;
  bool shift = false;
  std::string text;
  char accelerator = 0;  // lower-case letter or digit
  int32_t x = 0;         // text-screen pixels, -1 when the pointer left
  int32_t y = 0;
  int32_t wheel = 0;
  uint64_t timeMs = 0;
};

}  // namespace brackwind
