#pragma once
// The options model: the settings that the options screen cycles through,
// each row a key of the settings document with its choices, and the rules
// that tie them together (graphics presets, the internal resolution, rows
// that restart the game, rows that the command line fixes for the run).
// Every change is written to the settings file at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sdl/settings.h"

namespace brackwind {

struct OptionChoice {
  std::string value;
  std::string label;
  int32_t height = 0;  // the internal resolution row's height for this width
};

struct OptionRow {
  std::string label;
  std::string section;
  std::string key;
  std::vector<OptionChoice> choices;
  uint64_t defaultChoice = 0;
  bool compareAsNumber = false;
  bool compareAsBoolean = false;
  bool restartsGame = false;
};

// What a change of a row came to.
enum class OptionChange : int32_t {
  kNone,    // the row did not change
  kSaved,   // changed and written
  kUndone,  // the write failed and the change was taken back
};

class OptionsMenu {
 public:
  // Reads the settings (changing nothing), the data roots' packs and
  // regions, and the display sizes for the resolutions.
  OptionsMenu(GameConfig& settings, std::span<const std::filesystem::path> dataRoots,
              std::span<const std::pair<int32_t, int32_t>> displaySizes);

  void SetSettings(GameConfig runOverrides) { runOverrides_ = std::move(runOverrides); }
  // The asset pack that runs, which may not be the one the settings name (a
  // mod left out, a pack that cannot be read): the row shows it until the
  // player changes the row, and `chosen` hears of each pack the player then
  // chooses and saves.
  void SetRunningPack(std::string name, std::function<void(const std::string&)> chosen);
  const std::vector<OptionRow>& Rows() const { return rows_; }
  size_t CurrentChoice(size_t row) const;
  std::string RowText(size_t row) const;
  bool IsRowEditable(size_t row) const;
  bool RowRestartsGame(size_t row) const;
  // Next (direction > 0) or previous choice, written into the settings.
  bool ChangeRow(size_t row, int32_t direction);
  OptionChange ChangeRowAndSave(size_t row, int32_t direction, const std::filesystem::path& settingsPath);
  // The same with the writer of the settings file given: `save` answers
  // whether the change may be kept.
  OptionChange ChangeRowAndSave(size_t row, int32_t direction, const std::function<bool(const GameConfig&)>& save);
  void ForgetPresetBase() { presetBase_.reset(); }
  bool HasPresetBase() const { return presetBase_.has_value(); }

 private:
  const GameConfig& SourceOf(const OptionRow& row) const;

  GameConfig& settings_;
  GameConfig runOverrides_;
  std::optional<GameConfig> presetBase_;
  std::vector<OptionRow> rows_;
  bool presetRestarts_ = true;
  std::string runningPack_;  // empty: the settings' pack runs
  std::function<void(const std::string&)> packChosen_;
};

}  // namespace brackwind
