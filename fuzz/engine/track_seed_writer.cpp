// Writes the synthetic track fixtures into a directory, as seeds for the
// track loader's fuzz target.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/track_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s directory\n", argv[0]);
    return 2;
  }
  using namespace brackwind::test;
  const std::filesystem::path directory = argv[1];
  auto write = [&](const char* name, const TrackFixture& fixture) {
    WriteFile(directory / name, std::string(fixture.bytes.begin(), fixture.bytes.end()));
  };
  write("basic.trk", BuildTrackFixture());
  write("instances.trk", BuildTrackFixture({.instanceCount = 12}));
  return 0;
}
