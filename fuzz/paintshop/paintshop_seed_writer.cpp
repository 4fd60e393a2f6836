// Writes the seed of the decal-car fuzz target from the fixture car: its
// image descriptions by material, then its car file.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/decal_car_fixture.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: paintshop_seed_writer <dir>\n");
    return 2;
  }
  const auto f = brackwind::test::BuildDecalCarFixture();
  std::string seed;
  auto put = [&seed](uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) seed.push_back(static_cast<char>(v >> (8 * i)));
  };
  for (size_t m = 0; m < 12; ++m) {
    put(static_cast<uint32_t>(f.texels[m]), 4);
    put(static_cast<uint32_t>(f.materials[m].width), 2);
    put(static_cast<uint32_t>(f.materials[m].height), 2);
  }
  seed.append(f.data.begin(), f.data.end());
  brackwind::test::WriteFile(std::filesystem::path(argv[1]) / "car" / "fixture.bin", seed);
  return 0;
}
