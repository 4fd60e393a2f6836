/*
 * Builds ffmpeg command lines and runs them through the shell, once to encode a test pattern and
 * once to read a decoded picture back over a pipe. File names pass through Quote before they join
 * a command. Failure comes back as false or an empty optional, so a caller can check HaveFfmpeg
 * first and tell a lacking tool from a failed run.
 */
#include "support/movie_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace brackwind::test {

namespace {
// Wraps the text in single quotes; a quote inside closes the string, adds an escaped quote and
// opens it again, so a'b becomes 'a'\''b'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
}  // namespace

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command ended by a signal has no exit status and gives -1, as does a shell that could not be
  // started.
  return status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveFfmpeg() { return RunCommand("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

bool MakeTestMovie(const std::filesystem::path& path, const TestMovie& movie) {
  std::filesystem::create_directories(path.parent_path());
  std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=" +
                        std::to_string(movie.width) + "x" + std::to_string(movie.height) +
                        ":r=" + std::to_string(movie.fps);
  if (movie.sound) command += " -f lavfi -i sine=f=440:sample_rate=48000";
  command += " -t " + std::to_string(movie.seconds) + " -c:v " + movie.videoCodec + " -pix_fmt yuv420p";
  // A key frame at least every 15 frames, half a second at the default 30 fps.
  if (movie.videoCodec == "libx264") command += " -preset ultrafast -g 15";
  if (movie.sound) command += " -c:a aac";
  command += " " + Quote(path.string()) + " </dev/null >/dev/null 2>&1";
  return RunCommand(command) == 0 && std::filesystem::exists(path);
}

std::optional<std::vector<uint8_t>> DecodeFrameWithFfmpeg(const std::filesystem::path& path, double seconds,
                                                          int32_t width, int32_t height) {
  // With -ss after -i the tool decodes from the start and drops pictures up to the time, which is
  // slower than seeking in the input.
  const std::string command = "ffmpeg -hide_banner -loglevel error -i " + Quote(path.string()) + " -ss " +
                              std::to_string(seconds) + " -frames:v 1 -f rawvideo -pix_fmt rgba - </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const size_t got = std::fread(pixels.data(), 1, pixels.size(), pipe);
  const int status = pclose(pipe);
  // A time past the end yields no picture, so the short read is caught here even if the tool exits
  // with 0.
  if (got != pixels.size() || status != 0) return std::nullopt;
  return pixels;
}

}  // namespace brackwind::test
