// Controller Pak ghost notes from users' images: decoding never reads or
// writes outside its buffers, and what decodes re-encodes to a note that
// decodes to the same recording. The validators take any note.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/ghost_console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwind;
  const std::uint64_t limits[5] = {2, 3, 3, 3, 4};
  const std::span<const std::uint8_t> bytes(data, size);
  // Short inputs are padded to a whole note so that the decoder is reached.
  std::vector<std::uint8_t> note(bytes.begin(), bytes.end());
  if (note.size() < kConsoleGhostNoteBytes) note.resize(kConsoleGhostNoteBytes, 0);
  if (const auto recording = DecodeConsoleGhost(note)) {
    if (recording->size() < 2 || recording->size() > kConsoleGhostMaxRecording) std::abort();
    (void)ValidateGhostData(*recording, 8, 8, limits);
    if (recording->size() % 2 == 0 && recording->size() >= kConsoleGhostMinRecording) {
      if (const auto again = EncodeConsoleGhost(*recording)) {
        if (DecodeConsoleGhost(*again) != recording) std::abort();
      }
    }
  }
  (void)DecodeConsoleGhost(bytes);
  (void)ValidateOptionsData(bytes.first(std::min<std::size_t>(size, kConsoleOptionsNoteBytes)), limits);
  (void)ValidateSeasonData(bytes.first(std::min<std::size_t>(size, kConsoleSeasonNoteBytes)), limits);
  return 0;
}
