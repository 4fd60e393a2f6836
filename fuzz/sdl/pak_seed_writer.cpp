// Writes synthetic Controller Pak images into a directory, as seeds for the
// pak image reader's fuzz target.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/pak_fixture.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s directory\n", argv[0]);
    return 2;
  }
  using brackwind::test::PakFixture;
  const std::filesystem::path directory = argv[1];
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    brackwind::test::WriteFile(directory / name, std::string(bytes.begin(), bytes.end()));
  };
  write("empty.mpk", PakFixture().Image());
  write("notes.mpk", PakFixture()
                         .AddNote(0, "HEXFIELD OPTIONS", {5, 6}, 1)
                         .AddNote(1, "GHOST 1", {9, 7, 8}, 2, 1)
                         .AddNote(2, "DECAL", {10}, 3, 2)
                         .Image());
  write("damaged.mpk", PakFixture()
                           .AddNote(0, "LOOP", {5, 6}, 1)
                           .SetNext(6, 5)
                           .AddNote(3, "A/B", {7}, 2)
                           .AddNote(4, "FOREIGN", {8}, 3)
                           .SetEntryByte(4, 0, 'X')
                           .Image());
  std::vector<uint8_t> four = PakFixture().AddNote(0, "FIRST", {5}, 4).Image();
  four.resize(131072, 0x55);
  write("four.mpk", four);
  // The structures only (tables and note table), which the target lays over
  // a blank pak: small inputs mutate faster.
  const std::vector<uint8_t> notes = PakFixture().AddNote(0, "SHORT", {5, 6}, 5).AddNote(1, "X", {7}, 6).Image();
  write("structures.bin", std::vector<uint8_t>(notes.begin() + 0x100, notes.begin() + 0x500));
  return 0;
}
