#pragma once
// The disc's archive unpacked into "HaleRally" beside it, its models
// converted to glTF, with an index (pod.json) from which the archive is
// rebuilt byte for byte before it is deleted.
#include <filesystem>
#include <optional>
#include <string>

namespace brackwind {

std::optional<std::string> ConvertPodArchive(const std::filesystem::path& destination);

}  // namespace brackwind
