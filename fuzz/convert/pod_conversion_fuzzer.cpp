// The disc's archive: header, directory, entry names and model entries,
// unpacked into a scratch folder that is removed after every input.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "convert/pod_conversion.h"
#include "support/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path scratch = brackwind::test::FuzzScratchDirectory("brackwind-pod-fuzz");
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  std::filesystem::create_directories(scratch, ignored);
  {
    std::ofstream out(scratch / "HaleRally.pod", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)brackwind::ConvertPodArchive(scratch);
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}
