#pragma once
// The files of a complete synthetic game disc that every disc conversion
// accepts: an archive with a model, a string library, an icon, bitmaps, a
// sky, every car and track, the recorded races, the legal image and a
// short movie. The string library and the movie are made with the
// mingw-w64 tools and ffmpeg in `work` (scripts/setup.sh installs them).
#include <filesystem>

#include "support/disc_fixtures.h"

namespace brackwind::test {

VolumeFiles CompleteDiscFiles(const std::filesystem::path& work);

}  // namespace brackwind::test
