#pragma once
// A fixture's file as the read path's entry, the way a reader is handed
// one: its folder opened as a pack's tree.
#include <filesystem>

#include "sdl/pack_file.h"

namespace brackwind::test {

inline PackEntry EntryAt(const std::filesystem::path& file) {
  return PackTreeRoot(file.parent_path()) / file.filename();
}

// A fixture's cartridge folder (a tree's n64/base) as the pass hands it to
// the screens: the tree opened at its root, so that a reader reaches the
// tree's fonts and cars from it.
inline PackEntry BaseAt(const std::filesystem::path& base) {
  return PackTreeRoot(base.parent_path().parent_path()) / (base.parent_path().filename() / base.filename());
}

}  // namespace brackwind::test
