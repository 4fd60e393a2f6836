// bench-intro-movie: plays a 1080p 30 fps movie (made by the ffmpeg tool
// for the run: a moving test pattern with a tone, H.264 and AAC) through
// the intro's movie player, one update per movie frame, three ways: RGBA
// converted on the CPU and uploaded, the picture's planes uploaded and
// converted on the GPU, and the player's own choice between the two. Prints
// the time per update (goal: under half of the 33 ms frame period) and the
// frame rate reached with the GPU's work finished, beside the frame rate of
// `ffmpeg -f null` decoding the same file in the same run (goal: at least
// 0.7x of it); also the decoding and CPU conversion alone, and the GPU's
// upload and conversion of one picture alone.
// Run it under a display:
//   xvfb-run -a bench-intro-movie [seconds of movie, default 4]
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frontend/intro_movie.h"
#include "frontend/movie_decoder.h"
#include "render/gpu_texture.h"
#include "render/gpu_window.h"
#include "render/scene_renderer.h"
#include "render/yuv_frame.h"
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
  // Frames a second of one run of the tool; 0 when it failed. It runs right
  // before each measurement of ours, so that both see the same load of a
  // shared machine.
  const int frames = static_cast<int>(seconds * 30.0);
  auto runTool = [&]() {
    const auto start = Clock::now();
    if (test::RunCommand(command) != 0) return 0.0;
    return static_cast<double>(frames) / Seconds(Clock::now() - start);
  };
  double toolFps = runTool();
  if (toolFps <= 0.0) {
    std::fprintf(stderr, "the tool failed to decode\n");
    return 1;
  }

  // The same decoding and conversion without the texture, to split the cost.
  double decodeSeconds = 0.0;
  int decoded = 0;
  if (auto decoder = MovieDecoder::Open(PackTreeRoot(movie.parent_path()) / movie.filename(), {})) {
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

  std::printf("movie: 1920x1080, 30 fps, %.0f s (%d frames); ffmpeg -f null on the same file: %.1f frames/s\n",
              seconds, frames, toolFps);
  if (decoded > 0) {
    std::printf("decode + RGBA conversion on the CPU alone (no upload): %.1f frames/s, %.2f ms a frame; %.2fx the tool\n",
                decoded / decodeSeconds, decodeSeconds * 1000.0 / decoded, decoded / decodeSeconds / toolFps);
  }

  // The player, one update per movie frame. The wall time ends when the GPU
  // has finished every upload and conversion submitted, so that work queued
  // on the GPU's side is counted too.
  auto report = [&](const char* name, std::vector<double>& times, double wall, uint64_t uploads) {
    if (times.empty()) {
      std::printf("%s: nothing played\n", name);
      return;
    }
    double total = 0.0;
    for (const double t : times) total += t;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double steady = 0.0;
    for (size_t i = 1; i < times.size(); ++i) steady += times[i];
    const double fps = static_cast<double>(times.size()) / wall;
    std::printf("%s: %llu pictures uploaded; update mean %.2f ms, median %.2f ms, p90 %.2f ms, max %.2f ms"
                " (first %.1f ms, mean after it %.2f ms; goal < 16.7 ms)\n",
                name, static_cast<unsigned long long>(uploads), total / static_cast<double>(times.size()),
                sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10], sorted.back(), times[0],
                times.size() > 1 ? steady / static_cast<double>(times.size() - 1) : 0.0);
    std::printf("%s: %.1f frames/s with the GPU's work finished (%.3f s); the tool just before: %.1f frames/s;"
                " %.2fx the tool (goal >= 0.7x)\n",
                name, fps, wall, toolFps, fps / toolFps);
  };

  {
    // The GPU's share alone: one picture's planes uploaded and converted,
    // again and again, each time waited for.
    auto decoder = MovieDecoder::Open(PackTreeRoot(movie.parent_path()) / movie.filename(), {});
    auto frame = YuvFrameTexture::Create(*window, 1920, 1080, true);
    std::optional<YuvPicture> planes;
    while (decoder && !planes) {
      const MovieDecoder::Sample sample = decoder->Read();
      if (sample.kind == MovieDecoder::SampleKind::Video) {
        planes = decoder->PendingPlanes();
        if (!planes) break;
      } else if (sample.kind != MovieDecoder::SampleKind::Audio) {
        break;
      }
    }
    if (frame && planes) {
      frame->Upload(*planes, false);
      frame->Finish();
      constexpr int kRounds = 20;
      auto start = Clock::now();
      for (int i = 0; i < kRounds; ++i) {
        frame->Upload(*planes, false);
        frame->Finish();
      }
      const double upload = Seconds(Clock::now() - start) * 1000.0 / kRounds;
      start = Clock::now();
      for (int i = 0; i < kRounds; ++i) {
        frame->Convert(false);
        frame->Finish();
      }
      const double convert = Seconds(Clock::now() - start) * 1000.0 / kRounds;
      std::printf("GPU alone: planes uploaded and converted %.2f ms, converted only %.2f ms a picture\n", upload,
                  convert);
    }
  }

  // The player three ways: RGBA converted on the CPU and uploaded (as it
  // always did before), planes converted on the GPU, and its own choice.
  const std::pair<MovieConversion, const char*> ways[] = {
      {MovieConversion::Cpu, "player, CPU conversion"},
      {MovieConversion::Gpu, "player, GPU conversion"},
      {MovieConversion::Automatic, "player, automatic (the program's path)"}};
  // Two rounds, so that a burst of load on a shared machine shows as a
  // difference between the rounds rather than between the ways.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [conversion, name] : ways) {
      toolFps = runTool();
      std::unique_ptr<IntroMoviePlayer> player = IntroMoviePlayer::Open(*renderer, PackTreeRoot(movie.parent_path()) / movie.filename(), {}, conversion);
      if (player == nullptr) {
        std::fprintf(stderr, "the player cannot open the movie\n");
        return 1;
      }
      std::vector<double> times;
      times.reserve(static_cast<size_t>(frames));
      const auto start = Clock::now();
      for (int k = 0; k < frames; ++k) {
        const auto frameStart = Clock::now();
        if (!player->Update(k / 30.0, 1.0f)) break;
        times.push_back(Seconds(Clock::now() - frameStart) * 1000.0);
      }
      SDL_WaitForGPUIdle(window->device());
      report(name, times, Seconds(Clock::now() - start), player->Uploads());
      if (conversion == MovieConversion::Automatic) {
        std::printf("%s: chose the %s\n", name, player->Conversion() == MovieConversion::Gpu ? "GPU" : "CPU");
      }
    }
  }
  renderer.reset();
  window.reset();
  SDL_Quit();
  return 0;
}
