// Writes small ZIP archives into a directory, as seeds for the ZIP
// scanner's fuzz target.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/zip_fixture.h"

// Wraps one generated 300-byte pattern in stored, deflated and deliberately inconsistent archives,
// then adds one with no entries, each written straight into the directory given as the sole
// argument.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s directory\n", argv[0]);
    return 2;
  }
  using namespace brackwind::test;
  const std::filesystem::path directory = argv[1];
  const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    WriteFile(directory / name, std::string(bytes.begin(), bytes.end()));
  };
  std::vector<uint8_t> image(300);
  for (size_t i = 0; i < image.size(); ++i) {
    // The cast keeps the low eight bits, so index 20 gives 260, stored as 4; the pattern repeats
    // after 256 bytes.
    image[i] = static_cast<uint8_t>(i * 13);
  }
  write("stored.zip", BuildZipFixture({{.name = "a.z64", .data = image}}));
  write("deflated.zip", BuildZipFixture({{.name = "game.N64", .data = image, .deflate = true},
                                         {.name = "readme.txt", .data = {1, 2, 3}}},
                                        {.comment = "seed"}));
  // Here the fields disagree with the data: a fixed checksum of 5, and a size of 20 for 300 bytes.
  write("damaged.zip", BuildZipFixture({{.name = "bad.v64", .data = image, .deflate = true, .crc = 5},
                                        {.name = "short.bin", .data = image, .uncompressedSize = 20}}));
  write("empty.zip", BuildZipFixture({}));
  return 0;
}
