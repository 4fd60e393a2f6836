// The pak image reader on any bytes. Inputs of an image's size are read as
// they are; shorter ones are laid over a blank pak from its index table on,
// so that mutations reach the tables and the note table quickly. Every note
// read must be whole pages within a pak's capacity, and writing the notes
// back must read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sdl/controller_pak.h"

namespace {

void Check(std::span<const uint8_t> image) {
  // The later paks of a four-pak image that hold notes: each named once,
  // in order, from 2 to 4.
  int last = 1;
  for (const int pak : brackwind::LaterPaksWithNotes(image)) {
    if (pak <= last || pak > 4 || image.size() != brackwind::kPakImageSizeFourBanks) {
      __builtin_trap();
    }
    last = pak;
  }
  const auto entries = brackwind::ReadPakImage(image, "fuzz.mpk");
  if (!entries) {
    return;
  }
  std::vector<brackwind::PakImageNote> notes;
  for (const brackwind::PakImageEntry& entry : *entries) {
    if (entry.index >= 16) {
      __builtin_trap();
    }
    if (entry.kind != brackwind::PakImageEntry::Kind::kNote) {
      // A note left out is named with why.
      if (!entry.data.empty() ||
          ((entry.kind == brackwind::PakImageEntry::Kind::kMismatch ||
            entry.kind == brackwind::PakImageEntry::Kind::kOtherGame) &&
           entry.reason.empty())) {
        __builtin_trap();
      }
      continue;
    }
    if (entry.data.empty() || entry.data.size() % 256 != 0 || entry.data.size() > 123 * 256 ||
        !brackwind::EncodeNoteName(entry.name)) {
      __builtin_trap();
    }
    notes.push_back({entry.name, entry.data});
  }
  // Notes sharing pages may not fit once laid out apart.
  const auto rebuilt = brackwind::BuildPakImage(notes, 0);
  if (!rebuilt) {
    return;
  }
  const auto again = brackwind::ReadPakImage(*rebuilt, "again.mpk");
  if (!again || again->size() != notes.size()) {
    __builtin_trap();
  }
  for (size_t i = 0; i < notes.size(); ++i) {
    const brackwind::PakImageEntry& entry = (*again)[i];
    if (entry.kind != brackwind::PakImageEntry::Kind::kNote || entry.name != notes[i].name ||
        entry.data != notes[i].data) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (size == brackwind::kPakImageSize || size == brackwind::kPakImageSizeFourBanks || size > 0x7F00) {
    Check(input);
    return 0;
  }
  std::vector<uint8_t> image(brackwind::kPakImageSize, 0);
  std::copy(input.begin(), input.end(), image.begin() + 0x100);
  Check(image);
  return 0;
}
