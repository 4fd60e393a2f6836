#pragma once
// Files that exist but whose content a reader refused (a damaged file, as
// opposed to a missing one). The readers of the intro and the menus note
// them, so that the program's top can tell a damaged pack, which a new
// import puts right, from a pack that never held those files.
#include <filesystem>
#include <vector>

namespace brackwind {

// Notes `file` when it is a regular file; a file that is not there is
// missing, not refused, and is not noted.
void NoteRefusedFile(const std::filesystem::path& file);

// The files noted since the last call, in the order they were noted; the
// list is then empty.
std::vector<std::filesystem::path> TakeRefusedFiles();

}  // namespace brackwind
