#pragma once
// Movies for the intro's tests, made by the system's own ffmpeg tool (an
// independent encoder and decoder): a moving test pattern with a tone, and
// the tool's decode of one picture to compare the player's against.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brackwind::test {

bool HaveFfmpeg();

struct TestMovie {
  int32_t width = 320;
  int32_t height = 240;
  double seconds = 2.0;
  int32_t fps = 30;
  bool sound = true;
  std::string videoCodec = "libx264";
};

// Writes the movie to `path` (the container from its extension); false when
// the tool failed.
bool MakeTestMovie(const std::filesystem::path& path, const TestMovie& movie);

// The tool's decode of the picture shown at `seconds`, as width x height
// RGBA; nothing when it failed.
std::optional<std::vector<uint8_t>> DecodeFrameWithFfmpeg(const std::filesystem::path& path, double seconds,
                                                          int32_t width, int32_t height);

// Runs a shell command; its exit status.
int RunCommand(const std::string& command);

}  // namespace brackwind::test
