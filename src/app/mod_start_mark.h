#pragma once
// The mark of a start that loads a mod. Whatever a mod holds, it must not
// stop every start: a pass leaves the mark beside the settings before it
// loads the mod and takes it away once it reaches its menus or ends through
// its own steps, so that a start that finds it knows the last start with
// that mod did not finish (it crashed, hung and was killed, or ran out of
// memory while the mod loaded).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brackwind {

// Where the mark of the run whose settings are `settingsFile` lies.
std::filesystem::path ModStartMarkFile(const std::filesystem::path& settingsFile);

// Leaves the mark naming `mod`; false (and logged) when it cannot be
// written, which the pass goes on without.
bool LeaveModStartMark(const std::filesystem::path& settingsFile, std::string_view mod);

// Takes the mark away; nothing when there is none.
void TakeModStartMark(const std::filesystem::path& settingsFile);

// The mod the mark names, when a mark is there (an empty name when it
// names none that can be read).
std::optional<std::string> FindModStartMark(const std::filesystem::path& settingsFile);

}  // namespace brackwind
