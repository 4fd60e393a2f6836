#pragma once
// The mark of a start that loads a mod. Whatever a mod holds, it must not
// stop every start: a pass leaves the mark beside the settings before it
// loads the mod and takes it away once it reaches its menus or ends through
// its own steps, so that a start that finds it knows the last start with
// that mod did not finish (it crashed, hung and was killed, or ran out of
// memory while the mod loaded). A mod refused while it loaded leaves the
// words of its refusal in the mark until the player has been told them.
#include <filesystem>
#include <optional>
#include <string>

namespace brackwind {

struct ModStartMark {
  // The mod the start loaded; empty when the mark names none that can be
  // read (a damaged mark, one emptied because it could not be removed).
  std::string mod;
  // The pack that ran before the mod, which takes its place; empty when
  // the run knew of none.
  std::string packBefore;
  // What the player is told of the mod, when its way was decided before
  // the start could tell it (a refusal at the door); empty: the start did
  // not finish.
  std::string told;

  bool operator==(const ModStartMark&) const = default;
};

// Where the mark of the run whose settings are `settingsFile` lies.
std::filesystem::path ModStartMarkFile(const std::filesystem::path& settingsFile);

// Leaves `mark` (replacing the one there); false (and logged) when it
// cannot be written, which the pass goes on without.
bool LeaveModStartMark(const std::filesystem::path& settingsFile, const ModStartMark& mark);

// What became of a mark taken away.
enum class MarkTaken {
  kRemoved,  // gone (or there was none)
  kEmptied,  // its folder cannot be written: it is there, naming no mod
  kStuck,    // it cannot be changed at all: it still names its mod
};

// Takes the mark away. A mark whose folder cannot be written is emptied
// instead, so that it names no mod to the next start.
MarkTaken TakeModStartMark(const std::filesystem::path& settingsFile);

// The mark, when one is there.
std::optional<ModStartMark> FindModStartMark(const std::filesystem::path& settingsFile);

}  // namespace brackwind
