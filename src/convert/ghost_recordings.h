#pragma once
// The PC game's recorded races (RallyIntro1.dat and friends, binary ghost
// records) kept only as their JSON twins, each proven loss-free.
#include <filesystem>
#include <optional>
#include <string>

namespace brackwind {

// Converts every "rally*.dat" (any case) directly in directory to a ".json"
// beside it and deletes the ".dat" once the JSON reads back as the same
// bytes. The first failing recording ends the step with its sentence.
std::optional<std::string> ConvertGhostRecordings(const std::filesystem::path& directory);

}  // namespace brackwind
