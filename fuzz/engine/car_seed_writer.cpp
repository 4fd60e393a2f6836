// Writes the synthetic car files into a directory, as seeds for the car
// file's fuzz target.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/vehicle_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s directory\n", argv[0]);
    return 2;
  }
  using namespace brackwind::test;
  const std::filesystem::path directory = argv[1];
  auto write = [&](const char* name, const CarFile& car) {
    WriteFile(directory / name, std::string(car.bytes.begin(), car.bytes.end()));
  };
  write("rear.rca", BuildCarFile());
  write("front.rca", BuildCarFile({.gearCount = 4, .driveLayout = 0}));
  write("full.rca", BuildCarFile({.driveLayout = 2, .padTo = 89992}));
  return 0;
}
