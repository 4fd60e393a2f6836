// Writes the seed corpus of the movie fuzz target: two tiny movies made by
// the ffmpeg tool (H.264 with sound in MP4, MPEG-4 part 2 in Matroska).
// Without the tool it writes nothing, and the target starts from scratch.
#include <cstdio>
#include <filesystem>

#include "support/movie_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: movie_seed_writer <dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  if (!brackwind::test::HaveFfmpeg()) return 0;
  brackwind::test::MakeTestMovie(out / "tiny.mp4", {.width = 64, .height = 48, .seconds = 0.3, .fps = 10});
  brackwind::test::MakeTestMovie(out / "tiny.mkv",
                                 {.width = 32, .height = 32, .seconds = 0.3, .fps = 10, .sound = false, .videoCodec = "mpeg4"});
  return 0;
}
