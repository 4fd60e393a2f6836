#pragma once
// What a test asks of a lock file that the durable writer and the note store
// take beside their targets.
#include <filesystem>

namespace brackwind::test {

// Whether some holder, in this process or another, keeps the flock on the
// lock file right now; false when there is no such file.
bool LockFileIsHeld(const std::filesystem::path& lockFile);

}  // namespace brackwind::test
