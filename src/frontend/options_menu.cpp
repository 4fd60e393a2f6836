/*
 * Builds the rows of the options screen from the settings, the data roots and the displays, then
 * reads and changes the settings through them. A row lists the texts its setting can take; which
 * one is current is worked out from the settings at each query, not stored in the row. Run
 * overrides outrank the settings for what a row shows and lock that row. A change is made on a
 * copy and taken over only when its values were accepted, and ChangeRowAndSave also puts the old
 * state back when saving fails. Presets are applied to a remembered base, which a change to
 * another row discards.
 */
#include "frontend/options_menu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>
#include <system_error>

#include "assets/pack_directories.h"
#include "sdl/graphics_preset.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// Rows with these keys get special treatment: the resolution row stands for a width and a height,
// the preset row rewrites other settings, and the pack row can show a running pack that differs
// from the stored one.
constexpr std::string_view kResolutionKey = "InternalWidth";
constexpr std::string_view kPresetKey = "GraphicsPreset";
constexpr std::string_view kPackKey = "AssetPack";

// The order here does not matter, since the constructor sorts by area. The count does: with fewer
// entries than it says, the rest would be 0x0, which fits any display and would be offered.
constexpr std::array<std::pair<int32_t, int32_t>, 39> kStandardSizes = {{
    {320, 240},   {400, 300},   {512, 384},   {640, 360},   {640, 480},   {720, 480},   {720, 576},
    {800, 600},   {960, 540},   {1024, 576},  {1024, 768},  {1152, 864},  {1280, 720},  {1280, 768},
    {1280, 800},  {1280, 960},  {1280, 1024}, {1366, 768},  {1440, 900},  {1600, 900},  {1600, 1200},
    {1680, 1050}, {1920, 1080}, {1920, 1200}, {2048, 1536}, {2560, 1080}, {2560, 1440}, {2560, 1600},
    {3440, 1440}, {3840, 1600}, {3840, 2160}, {4096, 2160}, {5120, 1440}, {5120, 2880}, {6016, 3384},
    {7680, 2160}, {7680, 4320}, {8192, 4320}, {15360, 8640},
}};

// defaultChoice is an index into the choices, not a value; it is what the row falls back to when
// nothing is stored or the stored text matches no choice.
OptionRow Row(std::string label, std::string section, std::string key, std::vector<OptionChoice> choices,
              uint64_t defaultChoice = 0, bool restarts = false) {
  OptionRow row;
  row.label = std::move(label);
  row.section = std::move(section);
  row.key = std::move(key);
  row.choices = std::move(choices);
  row.defaultChoice = defaultChoice;
  row.restartsGame = restarts;
  return row;
}

// Matches the stored text by its number, so that 0.750 in the file still finds the choice 0.75.
OptionRow NumericRow(OptionRow row) {
  row.compareAsNumber = true;
  return row;
}

bool HasValue(const GameConfig& config, std::string_view section, std::string_view key) {
  return GetIniString(config, section, key).has_value();
}

// The asset packs a data root offers: its directories under "assets" whose
// names the pack checks and the settings file both accept (a name that
// could not be stored would make choosing it change nothing).
void AddPackNames(const fs::path& root, std::set<std::string>& names) {
  // The error code keeps a root without an assets directory from throwing: the loop then does not
  // start. An entry that cannot be examined is skipped, as the next increment sets the code anew.
  std::error_code error;
  for (fs::directory_iterator it(root / "assets", error), end; !error && it != end; it.increment(error)) {
    if (!it->is_directory(error)) continue;
    const std::string name = it->path().filename().string();
    // Region directories lie under the same assets directory and are no packs. CheckPackName
    // answers with something when it refuses a name, hence the test without a negation.
    if (IsCartridgeRegion(name) || CheckPackName(name) || !IsStorableIniText(name)) continue;
    names.insert(name);
  }
}

}  // namespace

OptionsMenu::OptionsMenu(GameConfig& settings, std::span<const fs::path> dataRoots,
                         std::span<const std::pair<int32_t, int32_t>> displaySizes)
    : settings_(settings) {
  // Asset packs: "default" first, then the rest in byte order.
  std::set<std::string> packs = {"default"};
  const std::string currentPack = GetIniString(settings, "Game", "AssetPack").value_or("default");
  // The stored pack is offered even when no root holds it, so the row can still show what the
  // settings name.
  if (!CheckPackName(currentPack) && IsStorableIniText(currentPack)) packs.insert(currentPack);
  for (const fs::path& root : dataRoots) AddPackNames(root, packs);
  std::vector<OptionChoice> packChoices = {{"default", "PC + branded images", 0}};
  for (const std::string& name : packs) {
    // The default pack is already at index 0, the row's fallback. The set lists a pack found in
    // several roots once.
    if (name != "default") packChoices.push_back({name, name == "hale" ? "Pure PC" : name, 0});
  }

  // Regions: the imported ones and the current one.
  const std::string currentRegion = GetIniString(settings, "Game", "Region").value_or("usa");
  std::set<std::string> regions;
  for (const std::string& region : ListImportedRegions(dataRoots)) regions.insert(region);
  // The current region stays on offer even when it is not among the imported ones, and the next
  // line keeps the row from being empty.
  if (IsCartridgeRegion(currentRegion)) regions.insert(currentRegion);
  if (regions.empty()) regions.insert("usa");
  std::vector<OptionChoice> regionChoices;
  uint64_t regionDefault = 0;
  for (const std::string& region : regions) {
    // The size before the push is the index this region is about to get.
    if (region == currentRegion) regionDefault = regionChoices.size();
    std::string label = region;
    // Shifts each letter by the distance between the cases, so usa becomes USA; this holds only
    // for lower-case ASCII letters.
    for (char& c : label) c = static_cast<char>(c - 'a' + 'A');
    regionChoices.push_back({region, label, 0});
  }

  // Title screen: the variants the imports can show, and the stored one.
  const std::string storedTitle = GetIniString(settings, "Game", "TitleScreen").value_or("");
  std::vector<OptionChoice> titleChoices;
  uint64_t titleDefault = 0;
  if (regions.contains("usa") || regions.contains("eur")) {
    titleChoices.push_back({"international", "USA/Europe", 0});
  } else if (storedTitle == "international") {
    // A stored variant whose region is gone stays in the list, marked as missing, so the row does
    // not show another one in its place.
    titleChoices.push_back({"international", "USA/Europe missing", 0});
  }
  if (regions.contains("jpn")) {
    // Taken before the push, so it is the index of the Japanese choice: 1 when the international
    // one precedes it, 0 when it stands alone.
    if (currentRegion == "jpn") titleDefault = titleChoices.size();
    titleChoices.push_back({"japanese", "Japan", 0});
  } else if (storedTitle == "japanese") {
    titleChoices.push_back({"japanese", "Japan missing", 0});
  }

  // Resolutions: the standard sizes some display holds, and the displays'
  // own sizes.
  std::set<std::pair<int32_t, int32_t>> sizes = {{320, 240}};
  for (const auto& [w, h] : kStandardSizes) {
    for (const auto& [dw, dh] : displaySizes) {
      // One display has to hold both sides. A 1920x1080 display alone lets in 1680x1050 but
      // neither 1600x1200 nor 1920x1200.
      if (dw >= w && dh >= h) {
        sizes.insert({w, h});
        break;
      }
    }
  }
  for (const auto& [dw, dh] : displaySizes) {
    // A display's own size needs no entry in the table, only sides within these bounds; the set
    // drops it when it was already added.
    if (dw >= 320 && dw <= 16384 && dh >= 240 && dh <= 16384) sizes.insert({dw, dh});
  }
  std::vector<std::pair<int32_t, int32_t>> ordered(sizes.begin(), sizes.end());
  // Orders by pixel count, then by width: 1440x900 with 1,296,000 pixels comes before 1280x1024
  // with 1,310,720, although it is wider.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    const int64_t pa = int64_t{a.first} * a.second;
    const int64_t pb = int64_t{b.first} * b.second;
    return pa != pb ? pa < pb : a < b;
  });
  std::vector<OptionChoice> resolutionChoices = {{"0", "Window size", 0}};
  for (const auto& [w, h] : ordered) {
    // The value holds only the width, so the height goes along in the choice; it is what tells
    // 1280x720 from 1280x800.
    resolutionChoices.push_back({std::to_string(w), std::to_string(w) + "x" + std::to_string(h), h});
  }

  // The default index 1 is On, so auto-save counts as on while the settings do not mention it.
  OptionRow autoSave = Row("Auto-save race progress", "Game", "AutoSave", {{"0", "Off", 0}, {"1", "On", 0}}, 1);
  autoSave.compareAsBoolean = true;

  // In each choice the first text is what the settings store and the second what the player sees:
  // Music stores XM and shows N64. A trailing true marks a row whose change needs a restart; the
  // preset row has none because RowRestartsGame works that out from what the preset changed.
  rows_ = {
      Row("Asset pack", "Game", "AssetPack", std::move(packChoices), 0, true),
      Row("Models and textures", "Game", "Region", std::move(regionChoices), regionDefault, true),
      Row("Music", "Game", "Music", {{"XM", "N64", 0}, {"CD", "PC", 0}}),
      Row("Sound effects", "Game", "SoundEffects", {{"PC", "PC", 0}, {"N64", "N64", 0}}, 0, true),
      Row("Visual effects", "Game", "Effects", {{"PC", "PC", 0}, {"N64", "N64", 0}}),
      Row("Window reflections", "Game", "WindowReflections", {{"auto", "Auto", 0}, {"PC", "PC", 0}, {"N64", "N64", 0}}),
      NumericRow(Row("Anti-aliasing", "Video", "Antialias",
                     {{"1", "Off", 0}, {"2", "2x", 0}, {"4", "4x", 0}, {"8", "8x", 0}}, 0, true)),
      NumericRow(Row("Anisotropic filtering", "Video", "AnisotropicFiltering",
                     {{"0", "Off", 0}, {"2", "2x", 0}, {"4", "4x", 0}, {"8", "8x", 0}, {"16", "16x", 0}}, 0, true)),
      Row("Texture filter", "Video", "TextureFilter",
          {{"modern", "Modern", 0}, {"n64", "N64", 0}, {"nearest", "Nearest", 0}}, 0, true),
      NumericRow(Row("Field of view", "Video", "FieldOfView",
                     {{"0.75", "75%", 0}, {"1", "100%", 0}, {"1.25", "125%", 0}, {"1.5", "150%", 0}, {"2", "200%", 0}},
                     1)),
      Row("Internal resolution", "Video", std::string(kResolutionKey), std::move(resolutionChoices)),
      Row("Post anti-aliasing", "Video", "AntialiasPost", {{"none", "Off", 0}, {"fxaa", "FXAA", 0}}),
      std::move(autoSave),
      NumericRow(Row("Draw distance", "Video", "DrawDistance",
                     {{"1", "1x", 0}, {"1.5", "1.5x", 0}, {"2", "2x", 0}, {"3", "3x", 0}, {"4", "4x", 0}})),
      Row("Title screen", "Game", "TitleScreen", std::move(titleChoices), titleDefault, true),
      Row("Upscaling", "Video", "ScaleFilter",
          {{"linear", "Bilinear", 0}, {"nearest", "Off", 0}, {"edge-adaptive", "Edge adaptive", 0}}),
      Row("Screen shader", "Video", "ScreenShader",
          {{"none", "Off", 0},
           {"consumer-crt", "Consumer CRT", 0},
           {"pvm", "PVM", 0},
           {"aperture-grille", "Aperture grille", 0},
           {"pc-crt", "PC CRT", 0}}),
      Row("HDR output", "Video", "HdrOutput", {{"auto", "Auto", 0}, {"on", "On", 0}, {"off", "Off", 0}}),
      Row("Aspect ratio", "Video", "AspectRatio",
          {{"auto", "Fill screen", 0}, {"4:3", "4:3", 0}, {"16:9", "16:9", 0}, {"21:9", "21:9", 0}, {"32:9", "32:9", 0}}),
      Row("GPU preference", "Video", "GpuPreference",
          {{"auto", "Auto", 0}, {"high-performance", "High performance", 0}, {"low-power", "Low power", 0}}, 0, true),
      Row("Preset", "Video", std::string(kPresetKey),
          {{"custom", "Custom", 0},
           {"n64", "N64", 0},
           {"hr", "Hale Vavaz", 0},
           {"ultra", "Ultra", 0},
           {"worst", "Worst", 0},
           {"low-power", "Low power", 0}}),
  };
}

// The given name takes the place of the stored pack on the pack row until a pack is chosen there
// or a preset changes it. The callback is called only after a successful save.
void OptionsMenu::SetRunningPack(std::string name, std::function<void(const std::string&)> chosen) {
  runningPack_ = std::move(name);
  packChosen_ = std::move(chosen);
}

// Decided for each row by its own key, so one overridden setting leaves the others reading from
// the settings.
const GameConfig& OptionsMenu::SourceOf(const OptionRow& row) const {
  return HasValue(runOverrides_, row.section, row.key) ? runOverrides_ : settings_;
}

size_t OptionsMenu::CurrentChoice(size_t index) const {
  if (index >= rows_.size()) return 0;
  const OptionRow& row = rows_[index];
  const GameConfig& source = SourceOf(row);
  const auto fallback = static_cast<size_t>(row.defaultChoice);
  // Both sides have to match. With neither stored they read as 0 and 0, which is the Window size
  // choice; a size not on the list falls back to that same choice, and RowText tells the two
  // apart.
  if (row.key == kResolutionKey) {
    const int32_t width = GetIniInt(source, row.section, "InternalWidth", 0);
    const int32_t height = GetIniInt(source, row.section, "InternalHeight", 0);
    for (size_t i = 0; i < row.choices.size(); ++i) {
      if (ParseIniInt(row.choices[i].value) == width && row.choices[i].height == height) return i;
    }
    return fallback;
  }
  // An override outranks the running pack, and a running pack that is not among the choices leaves
  // the stored text to decide.
  if (row.key == kPackKey && !runningPack_.empty() && !HasValue(runOverrides_, row.section, row.key)) {
    for (size_t i = 0; i < row.choices.size(); ++i) {
      if (row.choices[i].value == runningPack_) return i;
    }
  }
  const std::optional<std::string> stored = GetIniString(source, row.section, row.key);
  if (!stored) return fallback;
  if (row.compareAsBoolean) {
    // The fallback choice also decides how GetIniBool answers when it has to use its default.
    const bool defaultOn = fallback < row.choices.size() && row.choices[fallback].value == "1";
    const bool on = GetIniBool(source, row.section, row.key, defaultOn);
    for (size_t i = 0; i < row.choices.size(); ++i) {
      if ((row.choices[i].value == "1") == on) return i;
    }
    return fallback;
  }
  if (row.compareAsNumber) {
    // Text that is no number becomes NaN, which compares false with every choice and so ends at
    // the fallback.
    const float value = GetIniFloat(source, row.section, row.key, std::nanf(""));
    for (size_t i = 0; i < row.choices.size(); ++i) {
      const std::optional<float> choice = ParseIniFloat(row.choices[i].value);
      if (choice && std::fabs(*choice - value) < 0.00001f) return i;
    }
    return fallback;
  }
  for (size_t i = 0; i < row.choices.size(); ++i) {
    if (row.choices[i].value == *stored) return i;
  }
  return fallback;
}

// Starts from CurrentChoice, but shows the real value where that index is only a fallback, so that
// a size or number written by hand is not passed off as one of the choices.
std::string OptionsMenu::RowText(size_t index) const {
  if (index >= rows_.size()) return {};
  const OptionRow& row = rows_[index];
  const GameConfig& source = SourceOf(row);
  const size_t c = CurrentChoice(index);
  const std::string head = row.label + ": ";
  if (row.key == kResolutionKey) {
    const int32_t width = GetIniInt(source, row.section, "InternalWidth", 0);
    const int32_t height = GetIniInt(source, row.section, "InternalHeight", 0);
    // The default index means either Window size or no match; sides above zero leave only the
    // second, so 1234x700 is shown as such.
    if (c == row.defaultChoice && width > 0 && height > 0) {
      return head + std::to_string(width) + "x" + std::to_string(height);
    }
  } else if (row.compareAsNumber) {
    const float value = GetIniFloat(source, row.section, row.key, std::nanf(""));
    const std::optional<float> choice =
        c < row.choices.size() ? ParseIniFloat(row.choices[c].value) : std::optional<float>{};
    // A field of view of 1.1 falls back to the choice 1, differs from it by 0.1 and is shown as
    // Custom (1.1), in the text as stored. A missing value is NaN, fails isfinite and gets the
    // label of the default.
    if (std::isfinite(value) && (!choice || std::fabs(*choice - value) >= 0.00001f)) {
      return row.label + ": Custom (" + GetIniString(source, row.section, row.key).value_or("") + ")";
    }
  } else if (!row.compareAsBoolean) {
    // Only an override's unlisted text is shown raw; an unlisted text from the settings gets the
    // fallback's label.
    const std::optional<std::string> forced = GetIniString(runOverrides_, row.section, row.key);
    if (forced && (c >= row.choices.size() || *forced != row.choices[c].value)) return head + *forced;
  }
  return c < row.choices.size() ? head + row.choices[c].label : head;
}

bool OptionsMenu::IsRowEditable(size_t index) const {
  // An override would go on hiding whatever was stored, so its row cannot be changed.
  return index < rows_.size() && !HasValue(runOverrides_, rows_[index].section, rows_[index].key);
}

bool OptionsMenu::RowRestartsGame(size_t index) const {
  if (index >= rows_.size()) return false;
  // For the preset row the answer depends on the last preset applied, so it is meaningful only
  // after ChangeRow.
  return rows_[index].key == kPresetKey ? presetRestarts_ : rows_[index].restartsGame;
}

// Moves one choice forward or back by the sign of direction, whatever its size. False means that
// settings_ is as it was.
bool OptionsMenu::ChangeRow(size_t index, int32_t direction) {
  if (!IsRowEditable(index) || direction == 0) return false;
  const OptionRow& row = rows_[index];
  const size_t count = row.choices.size();
  if (count < 2) return false;
  const size_t c = std::min(CurrentChoice(index), count - 1);
  // Wraps at both ends. Adding count before subtracting keeps the unsigned index from going below
  // zero: from 0 of 4 a step back gives 3.
  const OptionChoice& next = row.choices[direction > 0 ? (c + 1) % count : (c + count - 1) % count];

  if (row.key == kPresetKey) {
    const GameConfig earlier = settings_;
    // The base is what the settings were before the first preset step. Each further step starts
    // from it again, so values of a preset passed on the way do not pile up under the next one.
    if (!presetBase_) presetBase_ = settings_;
    GameConfig changed = *presetBase_;
    if (!ApplyGraphicsPreset(changed, next.value)) return false;
    settings_ = std::move(changed);
    auto differs = [&](std::string_view section, std::string_view key) {
      // Compares the optional texts, so a key that a preset adds or removes counts as a difference
      // too.
      return GetIniString(settings_, section, key) != GetIniString(earlier, section, key);
    };
    presetRestarts_ = false;
    for (const OptionRow& other : rows_) {
      if (other.key != kPresetKey && other.restartsGame && differs(other.section, other.key)) presetRestarts_ = true;
    }
    // FrameRateLimit, UnlockedFramerate and VSync have no row here, so the loop over the rows
    // cannot notice them.
    for (std::string_view key : {"FrameRateLimit", "UnlockedFramerate", "VSync", "GpuPreference"}) {
      if (differs("Video", key)) presetRestarts_ = true;
    }
    if (differs("Game", kPackKey)) runningPack_.clear();
    return true;
  }

  // Build the change on a copy: a value the settings refuse leaves
  // everything as it was.
  GameConfig changed = settings_;
  bool stored = SetIniValue(changed, row.section, row.key, next.value);
  if (row.key == kResolutionKey) {
    // The chain stops at the first refused value, and the half-changed copy is then dropped.
    // Window size writes 0 for both sides.
    stored = stored && SetIniValue(changed, "Video", "InternalHeight", std::to_string(next.height)) &&
             SetIniValue(changed, "Video", "RenderScale", "1");
  }
  // Once one of these was changed by hand, the settings no longer are what the preset's name says.
  if (row.section == "Video" || row.key == "AssetPack" || row.key == "Effects") {
    stored = stored && SetIniValue(changed, "Video", kPresetKey, "custom");
  }
  if (!stored) return false;
  // Needed after any row, even Music, which leaves the preset's name alone: an older base would
  // undo this change at the next preset step.
  presetBase_.reset();
  settings_ = std::move(changed);
  // The row now shows the player's choice, which the next start runs.
  if (row.key == kPackKey) runningPack_.clear();
  return true;
}

OptionChange OptionsMenu::ChangeRowAndSave(size_t index, int32_t direction, const fs::path& settingsPath) {
  return ChangeRowAndSave(index, direction, [&](const GameConfig& document) { return SaveIni(document, settingsPath); });
}

OptionChange OptionsMenu::ChangeRowAndSave(size_t index, int32_t direction,
                                           const std::function<bool(const GameConfig&)>& save) {
  // These are all the members ChangeRow can alter. One that it comes to alter later has to be
  // copied here and put back below, or a failed save would leave it changed.
  const GameConfig settingsCopy = settings_;
  const bool restartsCopy = presetRestarts_;
  const std::optional<GameConfig> baseCopy = presetBase_;
  const std::string runningCopy = runningPack_;
  const std::optional<std::string> packBefore = GetIniString(settings_, "Game", kPackKey);
  if (!ChangeRow(index, direction)) return OptionChange::kNone;
  if (save(settings_)) {
    // Choosing the pack the settings already name (a mod that was left
    // out) is a choice all the same.
    const std::optional<std::string> pack = GetIniString(settings_, "Game", kPackKey);
    // A preset can change the pack as well, hence the comparison with the text from before;
    // settings that name no pack report default.
    if (packChosen_ && (rows_[index].key == kPackKey || pack != packBefore)) packChosen_(pack.value_or("default"));
    return OptionChange::kSaved;
  }
  // The save failed, so memory goes back to what it held before the step; kUndone tells the caller
  // this apart from kNone, where nothing was tried.
  settings_ = settingsCopy;
  presetRestarts_ = restartsCopy;
  presetBase_ = baseCopy;
  runningPack_ = runningCopy;
  return OptionChange::kUndone;
}

}  // namespace brackwind
