// Feeds arbitrary bytes to the menus' sound loader as the file it reads (a
// pack's scroll, select and splash sounds): any file ends in a sample or in
// nothing with one line of the log, never in a read outside the file's
// samples.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "audio/menu_sample.h"
#include "support/fuzz_input.h"
#include "support/fuzz_scratch.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const brackwind::test::NotedFilesTaken noted;
  static const bool quiet = [] {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);
    return true;
  }();
  (void)quiet;
  if (size > (1u << 16)) {
    return 0;
  }
  static const std::filesystem::path file = brackwind::test::FuzzScratchDirectory("menu-sample") / "sound.wav";
  brackwind::test::WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
  if (const std::optional<brackwind::MenuSample> sample = brackwind::LoadMenuSample(brackwind::test::EntryAt(file))) {
    // The samples, then the silence the mixer reads past the end.
    if (sample->bytes.size() < 256) std::abort();
    volatile int sum = 0;
    for (const int8_t b : sample->bytes) sum = sum + b;
  }
  return 0;
}
