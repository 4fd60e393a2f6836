#pragma once
// The fixture's read path: its maker of entries turns any folder into a
// pack's, so a call to it is a read the check follows.
#include <filesystem>

namespace brackwind {

struct PackEntry {
  std::filesystem::path root;
};

PackEntry PackTreeRoot(const std::filesystem::path& tree);

// Named helpers of src/lend/whole_read.cpp.
std::string ReadFirstLine(const std::filesystem::path& path);
std::string LoadSettingsFile(const std::string& path);

}  // namespace brackwind
