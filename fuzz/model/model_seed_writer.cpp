// Writes the synthetic car, parts-model and track files as the seeds of the
// converters' fuzz targets: model_seed_writer DIR writes DIR/car/car.bin,
// DIR/parts/parts.bin and DIR/track/track.bin.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "support/console_model_files.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  using namespace brackwind::test;
  if (argc != 2) {
    std::fprintf(stderr, "usage: model_seed_writer DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  auto write = [&](const char* sub, const char* name, const std::vector<std::uint8_t>& bytes) {
    WriteFile(dir / sub / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  write("car", "car.bin", BuildSyntheticCar({0}).file);
  write("parts", "parts.bin", BuildSyntheticParts().file);
  write("track", "track.bin", BuildSyntheticTrack({3}).file);
  return 0;
}
