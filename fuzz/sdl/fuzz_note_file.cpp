// A note file of any bytes read through the note store, and what the read
// leaves on disk: a good note or one the check refuses stays as it was; a
// damaged one is moved aside whole under a name the store never lists or
// reads; nothing is ever deleted. The check refuses payloads whose first
// byte is odd, so that both kinds of refusal are reached.
//
// A mutated container almost never carries the digest of its payload, so
// the mutator mostly mutates the payload and seals it again: the reads of
// good containers are reached. One mutation in eight is of the whole file,
// digest and header included, for the damaged files kept aside.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <SDL3/SDL_log.h>

#include "sdl/controller_pak.h"
#include "sdl/durable_file.h"
#include "support/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path& NotesDirectory() {
  static const fs::path directory = [] {
    SDL_SetLogOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    fs::path dir = brackwind::test::FuzzScratchDirectory("brackwind-fuzz-note-file");
    static const fs::path owned = dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(owned, ec);
    });
    return dir;
  }();
  return directory;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  constexpr size_t kHeader = brackwind::SaveContainer::kHeaderSize;
  std::minstd_rand random(seed);
  if (maxSize <= kHeader || random() % 8 == 0) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  // The payload of what was a container (an input too short to be one is
  // all payload), mutated and sealed with its length and digest.
  const std::string_view magic = brackwind::SaveContainer::kMagic;
  const size_t start = size >= kHeader && std::equal(magic.begin(), magic.end(), data) ? kHeader : 0;
  std::vector<uint8_t> payload(data + start, data + size);
  payload.resize(maxSize - kHeader);
  payload.resize(LLVMFuzzerMutate(payload.data(), size - start, payload.size()));
  const std::optional<std::vector<uint8_t>> sealed = brackwind::BuildSaveContainer(payload);
  if (!sealed || sealed->size() > maxSize) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  std::copy(sealed->begin(), sealed->end(), data);
  return sealed->size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = NotesDirectory();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const fs::path file = dir / "HEXFIELD SEASON";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << input;
  }
  const brackwind::ControllerPak store(dir);
  const auto note = store.ReadNoteChecked(
      "HEXFIELD SEASON", [](std::span<const uint8_t> payload) { return (payload[0] & 1) == 0; });

  const auto container = brackwind::CheckSaveContainer(std::span<const uint8_t>(data, size));
  const bool good = container && !container->empty() && size <= brackwind::kNoteSizeLimit + 56;
  if (note) {
    if (!good || !std::equal(note->begin(), note->end(), container->begin(), container->end()) ||
        ReadAll(file) != input) {
      __builtin_trap();
    }
  } else if (note.error().fault == brackwind::SaveReadFault::kRefused) {
    if (!good || ReadAll(file) != input) {
      __builtin_trap();
    }
  } else {
    // Damage: the whole file, kept once beside the original name.
    const fs::path kept = dir / "HEXFIELD SEASON.bad";
    if (good || note.error().fault != brackwind::SaveReadFault::kDamaged ||
        note.error().keptAs != fs::weakly_canonical(kept) || fs::exists(file) || ReadAll(kept) != input) {
      __builtin_trap();
    }
    // Never listed nor read back as a note, never kept twice.
    if (!store.ListNotes().empty() || store.ReadNote("HEXFIELD SEASON.bad") || store.ReadNote("HEXFIELD SEASON") ||
        fs::exists(dir / "HEXFIELD SEASON.2.bad")) {
      __builtin_trap();
    }
  }
  return 0;
}
