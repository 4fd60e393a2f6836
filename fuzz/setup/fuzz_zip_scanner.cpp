// The ZIP scanner on any bytes, through a file as it reads users' archives.
// Every entry handed on must be within the scanner's size limits, and a
// scan ends with nothing or one of its two sentences.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "setup/zip_scanner.h"
#include "support/fuzz_scratch.h"

namespace {

// One scratch file per process, in the run's scratch folder, removed when
// the process ends.
struct Scratch {
  std::filesystem::path path = [] {
    const std::filesystem::path folder = brackwind::test::FuzzScratchDirectory("brackwind-zip-fuzz");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder / "input.zip";
  }();
  ~Scratch() {
    std::error_code error;
    std::filesystem::remove(path, error);
  }
};

std::filesystem::path ScratchFile() {
  static const Scratch scratch;
  return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path path = ScratchFile();
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    if (size > 0) {
      std::fwrite(data, 1, size, file);
    }
    std::fclose(file);
  } else {
    return 0;
  }
  size_t entries = 0;
  const auto error = brackwind::ScanZipForRoms(
      path,
      [&](std::vector<uint8_t>& bytes) {
        if (bytes.empty() || bytes.size() > brackwind::kZipLargestEntry) {
          __builtin_trap();
        }
        ++entries;
        return entries < 4;  // also exercise the callback's stop
      },
      [](const std::string&, double fraction) {
        if (!(fraction >= 0.0 && fraction < 1.0)) {
          __builtin_trap();
        }
        return true;
      });
  if (error && *error != "The ZIP archive cannot be read." && *error != "The search was cancelled.") {
    __builtin_trap();
  }
  return 0;
}
