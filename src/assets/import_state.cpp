#include "assets/import_state.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "assets/asset_store.h"
#include "assets/pack_directories.h"
#include "sdl/durable_file.h"
#include "sdl/file_system.h"
#include "sdl/sha1.h"
#include "sdl/text.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::array<ImportItemInfo, kImportItemCount> kImportItems = {{
    {0, "Disc", "cars", "the disc", 2, ""},
    {1, "Usa", "n64/usa", "the USA cartridge", 1, "usa"},
    {2, "Jpn", "n64/jpn", "the Japanese cartridge", 1, "jpn"},
    {3, "Eur", "n64/eur", "the European cartridge", 1, "eur"},
    {4, "Asia", "n64/asia", "the Asian cartridge", 1, "usa"},
}};

constexpr std::array<std::string_view, 5> kDiscOutputs = {"HaleRally/pod.json", "RallyIntro1.json",
                                                          "RallyIntro2.json", "RallyCredits.json", "RallyOutro.json"};

// A strict reader of the inventory's tokens: unsigned numbers are digits
// only (no sign, no wrap-around), quoted paths end at an unescaped quote.
class TokenReader {
 public:
  explicit TokenReader(std::string_view text) : text_(text) {}

  size_t Position() const { return pos_; }
  void SkipSpace() {
    while (pos_ < text_.size() && IsAsciiBlank(text_[pos_])) {
      ++pos_;
    }
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  std::optional<char> Peek() const {
    return AtEnd() ? std::nullopt : std::optional<char>(text_[pos_]);
  }

  std::optional<std::string_view> Word() {
    SkipSpace();
    const size_t start = pos_;
    while (pos_ < text_.size() && !IsAsciiBlank(text_[pos_])) {
      ++pos_;
    }
    if (pos_ == start) {
      return std::nullopt;
    }
    return text_.substr(start, pos_ - start);
  }

  std::optional<uint64_t> Unsigned() {
    SkipSpace();
    const size_t start = pos_;
    uint64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      const uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
      if (value > (UINT64_MAX - digit) / 10) {
        return std::nullopt;
      }
      value = value * 10 + digit;
      ++pos_;
    }
    if (pos_ == start) {
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::string> Quoted() {
    SkipSpace();
    if (AtEnd()) {
      return std::nullopt;
    }
    if (text_[pos_] != '"') {
      return std::string(*Word());
    }
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') {
        return out;
      }
      if (c == '\\') {
        if (pos_ >= text_.size()) {
          return std::nullopt;
        }
        c = text_[pos_++];
      }
      out += c;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Validates the inventory against the files under `assets`; adds the
// non-empty files of the default pack to `present`. A listed file that is
// missing or not of its listed size is put in `changed`.
bool CheckInventory(std::string_view text, const fs::path& assets, std::set<fs::path>& present,
                    fs::path* changed = nullptr) {
  TokenReader reader(text);
  const auto magic = reader.Word();
  const auto count = reader.Unsigned();
  const auto digest = reader.Word();
  if (!magic || !count || !digest || *magic != kImportFilesMagic || *count == 0 || digest->size() != 40 ||
      reader.Peek() != '\n') {
    return false;
  }
  const size_t bodyStart = reader.Position() + 1;
  if (Sha1Hex(text.substr(bodyStart)) != *digest) {
    return false;
  }
  TokenReader body(text.substr(bodyStart));
  std::set<fs::path> listed;
  uint64_t entries = 0;
  for (;;) {
    const auto size = body.Unsigned();
    const auto pathText = body.Quoted();
    if (!size || !pathText) {
      return false;
    }
    if (pathText->empty()) {
      body.SkipSpace();
      return body.AtEnd() && *size == 0 && entries == *count;
    }
    if (pathText->find('\0') != std::string::npos) {
      return false;
    }
    const fs::path path = PathFromUtf8(*pathText);
    if (!IsSafeRelativePath(path) || !listed.insert(path).second) {
      return false;
    }
    std::error_code ec;
    const fs::path file = assets / path;
    const bool regular = fs::is_regular_file(file, ec);
    const uintmax_t actual = regular ? fs::file_size(file, ec) : 0;
    if (!regular || ec || actual != *size) {
      if (changed != nullptr) *changed = path;
      return false;
    }
    if (*path.begin() == "default" && *size != 0) {
      present.insert(path.lexically_relative("default"));
    }
    ++entries;
  }
}

// Names `file` (by its place under the assets folder) as the damaged one,
// unless one is named already.
void NameDamaged(fs::path* damaged, const fs::path& file) {
  if (damaged != nullptr && damaged->empty()) *damaged = file;
}

// A cartridge record's place in its pack.
fs::path CartridgeRecordPlace() { return fs::path("n64") / "base" / "cartridge.ini"; }

std::optional<int32_t> ImportLayoutOf(const GameConfig& importIni) {
  return ParseIniInt(GetIniString(importIni, "Import", "Layout").value_or(""));
}

// Every import writes its layout and base region, and its items' versions
// as numbers: a record without them, or one that does not read as settings
// at all, is damaged. A record of another layout is an import of another
// version of the game, not damage.
bool ImportRecordWhole(const GameConfig& importIni, const std::string& base) {
  const std::optional<int32_t> layout = ImportLayoutOf(importIni);
  if (!layout || (*layout == kImportLayout && !IsCartridgeRegion(base))) return false;
  return std::ranges::none_of(kImportItems, [&importIni](const ImportItemInfo& item) {
    const std::optional<std::string> version = GetIniString(importIni, "Import", item.key);
    return version && !ParseIniInt(*version);
  });
}

// The items every import holds are of the versions this program imports:
// the disc and the base region's cartridge (for the USA, the Asian one will
// do).
bool BaseItemsCurrent(const GameConfig& importIni, const std::string& base) {
  if (!IsImportItemCurrent(importIni, 0)) {
    return false;
  }
  const int32_t baseItem = base == "usa" ? 1 : base == "jpn" ? 2 : 3;
  return IsImportItemCurrent(importIni, baseItem) || (base == "usa" && IsImportItemCurrent(importIni, 4));
}

// Adds to `present` the default pack's files that its alias list gives. A
// pack's list that is there but cannot be used is named, and false.
bool AddAliasedFiles(const fs::path& assets, const fs::path& defaultPack, std::set<fs::path>& present,
                     fs::path* damaged) {
  for (std::string_view pack : kGeneratedPacks) {
    const auto aliases = ReadAssetAliases(assets / pack, defaultPack);
    if (!aliases) {
      // A list that is not there reads as empty: this one is there.
      NameDamaged(damaged, fs::path(pack) / kAssetAliasesFileName);
      return false;
    }
    if (pack != "default") {
      continue;
    }
    for (const AssetAlias& alias : *aliases) {
      present.insert(alias.alias);
    }
  }
  return true;
}

// The import's inventory holds: every file it lists is there at its size,
// and with the aliased ones, every file the disc gives is there.
bool InventoryHoldsImport(std::string_view inventory, const fs::path& assets, std::set<fs::path>& present) {
  if (!CheckInventory(inventory, assets, present)) {
    return false;
  }
  return std::ranges::all_of(kDiscOutputs,
                             [&present](std::string_view output) { return present.contains(fs::path(output)); });
}

// CheckImport, naming in `damaged` (by its place under the assets folder)
// an imported file the check found there but could not use: the import's
// own record, a pack's alias list, or a cartridge record that does not
// hold its region. A file
// damaged in place keeps its size, so the inventory cannot name it.
bool CheckImportNaming(const fs::path& defaultPackIn, fs::path* damaged) {
  const fs::path defaultPack = PlainDirectory(defaultPackIn);
  const fs::path assets = defaultPack.parent_path();
  const GameConfig importIni = LoadIni(ImportIniPath(defaultPack));
  const GameConfig cartridgeIni = LoadIni(BaseDirectory(defaultPack) / "cartridge.ini");
  const std::string base = GetIniString(importIni, "Import", "BaseRegion").value_or("");

  if (!ImportRecordWhole(importIni, base) && IsRegularFile(ImportIniPath(defaultPack))) {
    NameDamaged(damaged, fs::path("default") / "import.ini");
    return false;
  }
  if (ImportLayoutOf(importIni) != kImportLayout || !IsCartridgeRegion(base)) {
    return false;
  }
  if (GetIniString(cartridgeIni, "Cartridge", "Region") != base) {
    NameDamaged(damaged, fs::path("default") / CartridgeRecordPlace());
    return false;
  }
  if (!BaseItemsCurrent(importIni, base)) {
    return false;
  }
  // Every item the record lists is current, and a cartridge of another
  // region than the base has a record of its own that holds its region.
  for (const ImportItemInfo& item : kImportItems) {
    if (!GetIniString(importIni, "Import", item.key)) {
      continue;
    }
    if (!IsImportItemCurrent(importIni, item.id)) {
      return false;
    }
    if (item.region.empty() || item.region == base) {
      continue;
    }
    const GameConfig other = LoadIni(BaseDirectory(assets / item.region) / "cartridge.ini");
    if (GetIniString(other, "Cartridge", "Region") != item.region) {
      NameDamaged(damaged, fs::path(item.region) / CartridgeRecordPlace());
      return false;
    }
  }

  // The main segment is a file of the default pack, or one its aliases give.
  const fs::path segment = fs::path("n64") / "base" / "segment.bin";
  const bool segmentFile = IsRegularFile(defaultPack / segment);
  std::set<fs::path> present;
  if (!AddAliasedFiles(assets, defaultPack, present, damaged)) {
    return false;
  }
  if (!(segmentFile || present.contains(segment)) || !IsDirectory(defaultPack / "cars")) {
    return false;
  }

  const auto inventory = ReadWholeFile(defaultPack / kImportFilesName, kImportFilesSizeLimit);
  if (!inventory) {
    return false;
  }
  return InventoryHoldsImport(std::string_view(reinterpret_cast<const char*>(inventory->data()), inventory->size()),
                              assets, present);
}

}  // namespace

std::optional<ImportItemInfo> ImportItem(int32_t id) {
  if (id < 0 || id >= kImportItemCount) {
    return std::nullopt;
  }
  return kImportItems[static_cast<size_t>(id)];
}

fs::path ImportIniPath(const fs::path& defaultPack) { return defaultPack / "import.ini"; }

bool IsImportItemCurrent(const GameConfig& importIni, int32_t id) {
  const auto item = ImportItem(id);
  return item && GetIniInt(importIni, "Import", item->key, 0) == item->currentVersion;
}

bool CheckImport(const fs::path& defaultPackIn) { return CheckImportNaming(defaultPackIn, nullptr); }

std::optional<fs::path> FindChangedImportFile(const fs::path& defaultPackIn) {
  const fs::path defaultPack = PlainDirectory(defaultPackIn);
  const auto inventory = ReadWholeFile(defaultPack / kImportFilesName, kImportFilesSizeLimit);
  if (!inventory) {
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char*>(inventory->data()), inventory->size());
  std::set<fs::path> present;
  fs::path changed;
  if (!CheckInventory(text, defaultPack.parent_path(), present, &changed) && !changed.empty()) {
    return changed;
  }
  // Every listed file at its size: one damaged in place is named by the
  // check that cannot use it.
  fs::path damaged;
  if (CheckImportNaming(defaultPack, &damaged) || damaged.empty()) {
    return std::nullopt;
  }
  return damaged;
}

std::optional<fs::path> FindImportedAssets(const fs::path& userDataDirectory, std::span<const fs::path> candidateRoots) {
  for (const fs::path& root : candidateRoots) {
    if (CheckImport(DefaultPackDirectory(root))) {
      return root;
    }
  }
  if (CheckImport(DefaultPackDirectory(userDataDirectory))) {
    return userDataDirectory;
  }
  return std::nullopt;
}

bool WriteImportFiles(const fs::path& defaultPackIn) {
  const fs::path defaultPack = PlainDirectory(defaultPackIn);
  const fs::path assets = defaultPack.parent_path();
  const fs::path inventory = defaultPack / kImportFilesName;
  fs::path lock = inventory;
  lock += ".lock";

  std::error_code ec;
  fs::remove(inventory, ec);
  if (ec) {
    return false;
  }
  std::string body;
  uint64_t count = 0;
  for (std::string_view pack : kGeneratedPacks) {
    const fs::path directory = assets / pack;
    if (!IsDirectory(directory)) {
      continue;
    }
    fs::recursive_directory_iterator walk(directory, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      std::error_code entryEc;
      if (!walk->is_regular_file(entryEc) || walk->path() == inventory || walk->path() == lock) {
        continue;
      }
      uint64_t size = walk->file_size(entryEc);
      if (entryEc) {
        size = UINT64_MAX;
      }
      fs::path relative = walk->path().lexically_relative(assets);
      relative.make_preferred();
      const std::u8string name = relative.u8string();
      body += std::to_string(size);
      body += ' ';
      body += QuotePathText(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
      body += '\n';
      ++count;
    }
    if (ec) {
      return false;
    }
  }
  body += "0 \"\"\n";
  if (count == 0) {
    return false;
  }
  const std::string text =
      std::string(kImportFilesMagic) + ' ' + std::to_string(count) + ' ' + Sha1Hex(body) + '\n' + body;
  // The inventory is installed with its pack: a lock file left beside it
  // would be handed out to the user's data folder as part of the pack.
  std::optional<FileLock> held = FileLock::Acquire(inventory);
  if (!held) {
    return false;
  }
  held->RemoveLockFileOnRelease();
  return ReplaceFileDurably(*held, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool RecordImportVersion(const fs::path& defaultPack, int32_t id) {
  const auto item = ImportItem(id);
  if (!item) {
    return false;
  }
  GameConfig ini = LoadIni(ImportIniPath(defaultPack));
  SetIniValue(ini, "Import", item->key, std::to_string(item->currentVersion));
  return SaveIni(ini, ImportIniPath(defaultPack));
}

std::vector<int32_t> ListStaleImports(const fs::path& defaultPack) {
  const GameConfig ini = LoadIni(ImportIniPath(defaultPack));
  std::vector<int32_t> stale;
  for (const ImportItemInfo& item : kImportItems) {
    const bool recorded = GetIniString(ini, "Import", item.key).has_value();
    if (!recorded && !IsDirectory(defaultPack / fs::path(item.probePath))) {
      continue;
    }
    if (GetIniInt(ini, "Import", item.key, 0) != item.currentVersion) {
      stale.push_back(item.id);
    }
  }
  return stale;
}

std::string DescribeStaleImports(std::span<const int32_t> ids) {
  std::vector<std::string_view> descriptions;
  for (int32_t id : ids) {
    if (const auto item = ImportItem(id)) {
      descriptions.push_back(item->description);
    }
  }
  if (descriptions.empty()) {
    return {};
  }
  const std::string_view separator = descriptions.size() < 3 ? " " : ", ";
  std::string text = "Import ";
  for (size_t i = 0; i < descriptions.size(); ++i) {
    if (i > 0) {
      text += separator;
      if (i + 1 == descriptions.size()) {
        text += "and ";
      }
    }
    text += descriptions[i];
  }
  return text + " again.";
}

}  // namespace brackwind
