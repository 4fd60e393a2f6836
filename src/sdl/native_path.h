#pragma once
// A path as the UTF-8 text handed to child processes, SDL and the user. On
// this platform paths are UTF-8 with "/" separators, so it is a plain copy.
#include <filesystem>
#include <string>

namespace brackwind {

inline std::string PathToNativeUtf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace brackwind
