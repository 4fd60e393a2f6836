// bench-intro-movie: plays a 1080p 30 fps movie (made by the ffmpeg tool
// for the run: a moving test pattern with a tone, H.264 and AAC) through
// the intro's movie player, one update per movie frame: decode, conversion
// to RGBA and upload into the frame texture. Prints the time per frame
// (goal: under half of the 33 ms frame period) and the frame rate reached,
// beside the frame rate of `ffmpeg -f null` decoding the same file in the
// same run (goal: at least 0.7x of it).
// Run it under a display:
//   xvfb-run -a bench-intro-movie [seconds of movie, default 4]
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "frontend/intro_movie.h"
#include "frontend/movie_decoder.h"
#include "render/scene_renderer.h"
#include "sdl/video_options.h"
#include "support/movie_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace brackwind;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 4.0;
  if (!test::HaveFfmpeg()) {
    std::fprintf(stderr, "the ffmpeg tool is needed\n");
    return 1;
  }
  test::TempDir dir("bench-intro-movie");
  const std::filesystem::path movie = dir / "movie-1080p.mp4";
  test::TestMovie recipe;
  recipe.width = 1920;
  recipe.height = 1080;
  recipe.seconds = seconds;
  if (!test::MakeTestMovie(movie, recipe)) {
    std::fprintf(stderr, "cannot make the movie\n");
    return 1;
  }
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO)) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  VideoOptions options;
  options.width = 1280;
  options.height = 720;
  options.fixedFrameSize = true;
  options.gpuDriver = "vulkan";
  std::unique_ptr<GpuWindow> window = GpuWindow::Create("bench intro movie", options);
  std::unique_ptr<SceneRenderer> renderer = window ? SceneRenderer::Create(*window, false) : nullptr;
  if (renderer == nullptr) {
    std::fprintf(stderr, "no renderer\n");
    return 1;
  }

  // The reference: the tool decoding every stream of the same file.
  const std::string command = "ffmpeg -hide_banner -loglevel error -i '" + movie.string() + "' -f null - </dev/null";
  const auto toolStart = Clock::now();
  if (test::RunCommand(command) != 0) {
    std::fprintf(stderr, "the tool failed to decode\n");
    return 1;
  }
  const double toolSeconds = Seconds(Clock::now() - toolStart);

  // The same decoding and conversion without the texture, to split the cost.
  double decodeSeconds = 0.0;
  int decoded = 0;
  if (auto decoder = MovieDecoder::Open(movie, {})) {
    std::vector<uint8_t> rgba(static_cast<size_t>(decoder->Width()) * static_cast<size_t>(decoder->Height()) * 4);
    const auto start = Clock::now();
    for (;;) {
      const MovieDecoder::Sample sample = decoder->Read();
      if (sample.kind == MovieDecoder::SampleKind::Video) {
        decoder->CopyVideo(rgba);
        ++decoded;
      } else if (sample.kind != MovieDecoder::SampleKind::Audio) {
        break;
      }
    }
    decodeSeconds = Seconds(Clock::now() - start);
  }

  std::unique_ptr<IntroMoviePlayer> player = IntroMoviePlayer::Open(*renderer, movie);
  if (player == nullptr) {
    std::fprintf(stderr, "the player cannot open the movie\n");
    return 1;
  }
  const int frames = static_cast<int>(seconds * 30.0);
  std::vector<double> times;
  times.reserve(static_cast<size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    const auto start = Clock::now();
    if (!player->Update(k / 30.0, 1.0f)) break;
    times.push_back(Seconds(Clock::now() - start) * 1000.0);
  }
  const uint64_t uploads = player->Uploads();
  player.reset();
  if (times.empty()) {
    std::fprintf(stderr, "nothing played\n");
    return 1;
  }
  double total = 0.0;
  for (const double t : times) total += t;
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double p90 = sorted[sorted.size() * 9 / 10];
  const double playerFps = static_cast<double>(times.size()) / (total / 1000.0);
  const double toolFps = static_cast<double>(frames) / toolSeconds;
  std::printf("movie: 1920x1080, 30 fps, %.0f s (%d frames), %llu pictures uploaded\n", seconds, frames,
              static_cast<unsigned long long>(uploads));
  std::printf("player (decode + convert + upload): mean %.2f ms, median %.2f ms, p90 %.2f ms, max %.2f ms a frame"
              " (goal < 16.7 ms)\n",
              total / static_cast<double>(times.size()), median, p90, sorted.back());
  double steady = 0.0;
  for (size_t i = 1; i < times.size(); ++i) steady += times[i];
  std::printf("player without the first frame (decoder start-up %.1f ms): mean %.2f ms a frame\n", times[0],
              times.size() > 1 ? steady / static_cast<double>(times.size() - 1) : 0.0);
  std::printf("player: %.1f frames/s; ffmpeg -f null on the same file: %.1f frames/s (%.3f s); ratio %.2fx"
              " (goal >= 0.7x)\n",
              playerFps, toolFps, toolSeconds, playerFps / toolFps);
  if (decoded > 0) {
    std::printf("decode + convert alone (no upload): %.1f frames/s, %.2f ms a frame; ratio %.2fx of the tool\n",
                decoded / decodeSeconds, decodeSeconds * 1000.0 / decoded, decoded / decodeSeconds / toolFps);
  }
  renderer.reset();
  window.reset();
  SDL_Quit();
  return 0;
}
