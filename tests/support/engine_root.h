#pragma once
// The folder the race engine's file names start from for one test, as the
// program hands the engine the pass's asset tree; the engine is left with
// none afterwards.
#include <filesystem>

#include "engine/checked_file.h"
#include "sdl/pack_file.h"

namespace brackwind::test {

class EngineRootAt {
 public:
  explicit EngineRootAt(const std::filesystem::path& dir) { SetEngineFileRoot(PackTreeRoot(dir)); }
  ~EngineRootAt() { SetEngineFileRoot(PackEntry()); }
  EngineRootAt(const EngineRootAt&) = delete;
  EngineRootAt& operator=(const EngineRootAt&) = delete;
};

}  // namespace brackwind::test
