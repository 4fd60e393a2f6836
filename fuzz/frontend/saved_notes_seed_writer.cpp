// Writes the seed corpus of the saved notes fuzz target: a season note and
// an options note as the menus write them, each behind the byte that picks
// its reader.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/race_flow.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: saved_notes_seed_writer <dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  brackwind::SeasonData season;
  season.season = 2;
  season.race = 1;
  season.points[2] = 14;
  season.lapRecords[3] = 31.5f;
  std::array<uint8_t, brackwind::kSeasonNoteBytes> note{};
  brackwind::EncodeSeasonNote(season, note);
  brackwind::test::WriteFile(out / "season.bin",
                             std::string(1, '\0') + std::string(reinterpret_cast<const char*>(note.data()), note.size()));
  const std::vector<uint8_t> options = brackwind::EncodeOptionsNote(7, 3, true, season);
  brackwind::test::WriteFile(
      out / "options.bin", std::string(1, '\1') + std::string(reinterpret_cast<const char*>(options.data()), options.size()));
  return 0;
}
