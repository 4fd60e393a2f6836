// The intro on a real scene renderer under Xvfb: the movie player against
// the ffmpeg tool's own decode of the same picture, its seeking, pause and
// sound queue (the decoder's refusals of damaged files are in
// movie_decoder_test, which also runs under the sanitizers); the pack's intro
// sequence (movie, picture, model) with its controls and progress bar and
// `introOnce`; the cartridge splash of the menu pack fixture per region,
// stepped at 1/60 s as a script steps it, its skip to the legal screen and
// its lighting errors. Screenshots stay in the working directory.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "convert/cartridge_segment.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "frontend/credits_roll.h"
#include "frontend/intro_movie.h"
#include "frontend/intro_screen.h"
#include "render/scene_renderer.h"
#include "sdl/png_io.h"
#include "sdl/video_options.h"
#include "support/gltf_fixture.h"
#include "frame_shot.h"
#include "support/gpu_test.h"
#include "support/log_capture.h"
#include "support/menu_pack_fixture.h"
#include "support/movie_fixture.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr int kIntroW = 640;
constexpr int kIntroH = 480;
constexpr float kFrame = 1.0f / 60.0f;

// Mean absolute difference per channel byte.
double MeanDifference(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

struct Rgba {
  int r, g, b;
};
Rgba PixelAt(SDL_Surface* s, int x, int y) {
  const auto* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4;
  return {p[0], p[1], p[2]};
}

class IntroTest : public test::GpuTest {
 protected:
  static void SetUpTestSuite() {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    StartGpuSuite(SDL_INIT_AUDIO);
    window_ = OpenGpuWindow("intro test", test::GpuTestOptions(kIntroW, kIntroH)).release();
    ASSERT_NE(window_, nullptr);
    renderer_ = SceneRenderer::Create(*window_, false).release();
    ASSERT_NE(renderer_, nullptr);
    haveTool_ = test::HaveFfmpeg();
    if (haveTool_) {
      movieDir_ = new test::TempDir("intro-movies");
      haveTool_ = test::MakeTestMovie(*movieDir_ / "movie.mp4", {});
    }
  }
  static void TearDownTestSuite() {
    delete movieDir_;
    delete renderer_;
    delete window_;
    movieDir_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    EndGpuSuite();
  }
  void SetUp() override {
    GpuTest::SetUp();
    if (!haveTool_) GTEST_SKIP() << "the ffmpeg tool is not installed";
  }
  static fs::path Movie() { return *movieDir_ / "movie.mp4"; }

  // Renders the queued frame to a PNG and reads it back as RGBA.
  SDL_Surface* Shot(const std::string& name) { return test::ShotInFolder(*renderer_, dir_.path(), name); }
  void Begin() {
    const float clear[4] = {0, 0, 0, 1};
    renderer_->BeginScene(clear);
  }
  // One intro frame as the main loop runs it: step, draw, controls.
  IntroResult Frame(IntroScreen& intro, IntroInput input = {}) {
    Begin();
    const IntroResult answer = TickIntro(intro, kFrame, input);
    DrawLegalScreen(intro, *renderer_);
    if (IntroShowsVideoControls(intro)) DrawIntroVideoControls(intro, *renderer_, kIntroW, kIntroH, 4.0f / 3.0f);
    return answer;
  }

  static inline GpuWindow* window_ = nullptr;
  static inline SceneRenderer* renderer_ = nullptr;
  static inline test::TempDir* movieDir_ = nullptr;
  static inline bool haveTool_ = false;
  test::TempDir dir_{"intro"};
};

TEST_F(IntroTest, MoviePictureMatchesTheToolsDecodeAndSeeksWithinTheMovie) {
  auto movie = IntroMoviePlayer::Open(*renderer_, test::EntryAt(Movie()), {}, MovieConversion::Gpu);
  ASSERT_NE(movie, nullptr);
  EXPECT_NEAR(movie->Duration(), 2.0, 0.1);
  ASSERT_EQ(movie->FrameTexture()->Width(), 320);
  ASSERT_EQ(movie->FrameTexture()->Height(), 240);
  EXPECT_TRUE(movie->HasSoundStream());
  EXPECT_TRUE(movie->Update(0.5, 1.0f));
  const auto reference = test::DecodeFrameWithFfmpeg(Movie(), 0.5, 320, 240);
  const auto later = test::DecodeFrameWithFfmpeg(Movie(), 1.0, 320, 240);
  ASSERT_TRUE(reference && later);
  // The picture is converted on the GPU from its planes; read it back.
  EXPECT_EQ(movie->RgbaUploads(), 0u);
  const auto shown = movie->ReadFramePixels();
  ASSERT_TRUE(shown);
  // The two conversions differ by a little; another picture of the pattern by far more.
  const double same = MeanDifference(*shown, *reference);
  const double other = MeanDifference(*shown, *later);
  EXPECT_LT(same, 3.0);
  EXPECT_GT(other, 4.0 * same + 5.0);
  for (size_t i = 3; i < shown->size(); i += 4) ASSERT_EQ((*shown)[i], 255);

  // Paused, the same picture is half-bright grey of the colour one, to the
  // byte; unpaused it is the colour picture again.
  movie->SetPaused(true);
  const auto paused = movie->ReadFramePixels();
  ASSERT_TRUE(paused);
  std::vector<uint8_t> grey(shown->size());
  GreyFrame(*shown, grey);
  EXPECT_EQ(*paused, grey);
  movie->SetPaused(false);
  EXPECT_EQ(movie->ReadFramePixels(), shown);

  // Seeks are clamped to the movie.
  const auto end = movie->Seek(1000.0);
  ASSERT_TRUE(end);
  EXPECT_NEAR(*end, movie->Duration() - 0.05, 1e-9);
  EXPECT_EQ(movie->Seek(-5.0), std::optional<double>(0.0));
  EXPECT_FALSE(movie->Seek(NAN));
  // After a seek the sound queue is empty; a gain of 0 queues nothing.
  EXPECT_EQ(movie->QueuedSound(), 0);
  EXPECT_TRUE(movie->Update(1.0, 0.0f));
  EXPECT_EQ(movie->QueuedSound(), 0);
  const auto second = test::DecodeFrameWithFfmpeg(Movie(), 1.0, 320, 240);
  const auto afterSeek = movie->ReadFramePixels();
  ASSERT_TRUE(second && afterSeek);
  EXPECT_LT(MeanDifference(*afterSeek, *second), 3.0);
  EXPECT_TRUE(movie->Update(1.5, 1.0f));
  EXPECT_GT(movie->QueuedSound(), 0);

  // Past its last picture the movie plays on until its sound has drained.
  bool playing = true;
  const uint64_t start = SDL_GetTicks();
  while (playing && SDL_GetTicks() - start < 10000) {
    playing = movie->Update(3.0, 1.0f);
    if (playing) SDL_Delay(5);
  }
  EXPECT_FALSE(playing);
  EXPECT_EQ(movie->QueuedSound(), 0);
}

// Converted on the CPU, or on whichever side the first picture showed to be
// faster, the picture is the tool's as well.
// A movie damaged after its header opens and plays what it can: the log says
// once that it is damaged, where before the player went quiet.
TEST_F(IntroTest, ADamagedMovieIsSaidOnceInTheLog) {
  ASSERT_TRUE(test::MakeTestMovie(dir_ / "whole.mkv", {.seconds = 1.0, .sound = false}));
  std::string bytes = test::ReadFile(dir_ / "whole.mkv");
  for (size_t i = bytes.size() / 3; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  test::WriteFile(dir_ / "damaged.mkv", bytes);
  test::LogCapture log;
  auto movie = IntroMoviePlayer::Open(*renderer_, test::EntryAt(dir_ / "damaged.mkv"), {.sound = false}, MovieConversion::Gpu);
  ASSERT_NE(movie, nullptr);
  bool playing = true;
  for (int frame = 1; frame < 400 && playing; ++frame) playing = movie->Update(static_cast<double>(frame) * kFrame, 0.0f);
  EXPECT_FALSE(playing);
  EXPECT_EQ(log.Count("The intro movie damaged.mkv is damaged; "), 1u);
  EXPECT_EQ(log.Count("is damaged"), 1u);
  // The whole movie plays without the line.
  log.Clear();
  auto whole = IntroMoviePlayer::Open(*renderer_, test::EntryAt(dir_ / "whole.mkv"), {.sound = false}, MovieConversion::Gpu);
  ASSERT_NE(whole, nullptr);
  for (int frame = 1; frame < 200 && whole->Update(static_cast<double>(frame) * kFrame, 0.0f); ++frame) {
  }
  EXPECT_EQ(log.Count("is damaged"), 0u);
}

TEST_F(IntroTest, CpuAndAutomaticConversionsShowTheToolsPicture) {
  const auto reference = test::DecodeFrameWithFfmpeg(Movie(), 0.5, 320, 240);
  ASSERT_TRUE(reference);
  for (const MovieConversion conversion : {MovieConversion::Cpu, MovieConversion::Automatic}) {
    test::LogCapture log;
    auto movie = IntroMoviePlayer::Open(*renderer_, test::EntryAt(Movie()), {}, conversion);
    ASSERT_NE(movie, nullptr);
    EXPECT_TRUE(movie->Update(0.5, 0.0f));
    const auto shown = movie->ReadFramePixels();
    ASSERT_TRUE(shown);
    EXPECT_LT(MeanDifference(*shown, *reference), 3.0);
    if (conversion == MovieConversion::Cpu) {
      EXPECT_EQ(movie->RgbaUploads(), movie->Uploads());
      EXPECT_EQ(log.Count("Converting intro movie pictures on the GPU."), 0u);
    } else {
      EXPECT_NE(movie->Conversion(), MovieConversion::Automatic);
      EXPECT_EQ(log.Count("Converting intro movie pictures on the GPU.") +
                    log.Count("Converting intro movie pictures on the CPU."),
                1u);
    }
  }
}

TEST_F(IntroTest, PausedPicturesAreHalfBrightGrey) {
  const std::vector<uint8_t> colour = {200, 100, 50, 255, 0, 0, 0, 7, 255, 255, 255, 128};
  std::vector<uint8_t> grey(colour.size());
  GreyFrame(colour, grey);
  const auto g0 = static_cast<uint8_t>((77 * 200 + 150 * 100 + 29 * 50) >> 9);
  EXPECT_EQ(grey, (std::vector<uint8_t>{g0, g0, g0, 255, 0, 0, 0, 7, 127, 127, 127, 128}));
}

// The intro directory of a pack: the movie, a broken movie, a picture and a model.
json WriteIntroPack(const fs::path& introDir, const fs::path& movie) {
  fs::create_directories(introDir / "intro");
  fs::copy_file(movie, introDir / "intro" / "movie.mp4");
  const std::string bytes = test::ReadFile(movie);
  test::WriteFile(introDir / "intro" / "broken.mp4", std::string_view(bytes).substr(0, bytes.size() / 3));
  test::PngImage legal;
  legal.width = 64;
  legal.height = 48;
  for (int i = 0; i < 64 * 48; ++i) legal.pixels.insert(legal.pixels.end(), {40, 200, 90, 255});
  const auto png = test::EncodePng(legal);
  test::WriteFile(introDir / "intro" / "legal.png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  test::WriteFile(introDir / "intro" / "logo.gltf", test::MenuBoxGltf({230, 60, 60}, 1600, 1200, 400));
  return {{"intro",
           {{{"type", "video"}, {"file", "intro/broken.mp4"}},
            {{"type", "video"}, {"file", "intro/movie.mp4"}},
            {{"type", "image"}, {"file", "intro/legal.png"}, {"duration", 1}},
            {{"type", "model"}, {"file", "intro/logo.gltf"}, {"duration", 1}, {"skippable", false}, {"scale", 0.01}}}},
          {"introOnce", true}};
}

TEST_F(IntroTest, PackSequencePlaysMovieWithControlsThenPictureAndModelOnce) {
  const json pack = WriteIntroPack(dir_ / "pack", Movie());
  test::LogCapture log;
  std::unique_ptr<IntroScreen> intro = LoadIntroSequence(*renderer_, PackTreeRoot(dir_ / "none"), "usa", PackTreeRoot(dir_ / "pack"), pack);
  ASSERT_NE(intro, nullptr);
  ASSERT_NE(intro->player, nullptr);
  EXPECT_TRUE(intro->introOnce);
  EXPECT_EQ(log.Count("Skipping unavailable intro asset broken.mp4."), 1u);
  EXPECT_EQ(log.Count("Playing intro movie movie.mp4."), 1u);
  EXPECT_TRUE(IntroIsPlayingVideo(*intro));

  for (int i = 0; i < 30; ++i) EXPECT_EQ(Frame(*intro), IntroResult::kRunning);
  EXPECT_NEAR(intro->player->Elapsed(), 0.5, 1e-6);
  EXPECT_TRUE(IntroShowsVideoControls(*intro));
  SDL_Surface* shot = Shot("intro-movie.png");
  ASSERT_NE(shot, nullptr);
  // The picture fills the 4:3 frame; the progress bar at the bottom is
  // filled to a quarter with the yellow-to-red gradient, the rest dark.
  const Rgba fill = PixelAt(shot, kIntroW / 8, kIntroH - 1);
  const Rgba track = PixelAt(shot, kIntroW * 3 / 4, kIntroH - 1);
  EXPECT_GT(fill.r, 150);
  EXPECT_LT(fill.b, 40);
  EXPECT_LT(track.r, 60);
  EXPECT_LT(track.g, 40);
  const Rgba colourful = PixelAt(shot, kIntroW / 2, kIntroH / 4);
  SDL_DestroySurface(shot);

  // Paused: time stands, the picture turns grey, the pause sign shows.
  IntroInput pause;
  pause.togglePause = true;
  Frame(*intro, pause);
  for (int i = 0; i < 10; ++i) Frame(*intro);
  EXPECT_NEAR(intro->player->Elapsed(), 0.5, 1e-6);
  shot = Shot("intro-movie-paused.png");
  ASSERT_NE(shot, nullptr);
  const Rgba sign = PixelAt(shot, 153 * 2, 120 * 2);
  EXPECT_GT(sign.r + sign.g + sign.b, 3 * 240);
  for (const auto& [x, y] : {std::pair{kIntroW / 2, kIntroH / 4}, std::pair{kIntroW / 5, kIntroH / 3}, std::pair{kIntroW * 4 / 5, kIntroH * 2 / 3}}) {
    const Rgba p = PixelAt(shot, x, y);
    EXPECT_LE(std::abs(p.r - p.g) + std::abs(p.g - p.b), 6) << x << "," << y;
    EXPECT_LE(p.r, 128);
  }
  (void)colourful;
  SDL_DestroySurface(shot);

  // Seeking forward is clamped to the movie's end, to the start goes back.
  IntroInput seek;
  seek.seekStep = 1;
  Frame(*intro, seek);
  EXPECT_NEAR(intro->player->Elapsed(), intro->player->Movie()->Duration() - 0.05, 1e-6);
  IntroInput start;
  start.seekToStart = true;
  Frame(*intro, start);
  EXPECT_EQ(intro->player->Elapsed(), 0.0);
  seek.seekStep = -1;
  Frame(*intro, seek);
  EXPECT_EQ(intro->player->Elapsed(), 0.0);
  Frame(*intro, pause);  // resume
  EXPECT_FALSE(intro->player->Paused());

  // Skip: the picture, with its own progress.
  IntroInput skip;
  skip.skip = true;
  Frame(*intro, skip);
  EXPECT_FALSE(IntroIsPlayingVideo(*intro));
  EXPECT_EQ(intro->player->Current(), 2u);
  for (int i = 0; i < 30; ++i) Frame(*intro);
  EXPECT_TRUE(IntroShowsVideoControls(*intro));
  shot = Shot("intro-image.png");
  ASSERT_NE(shot, nullptr);
  const Rgba picture = PixelAt(shot, kIntroW / 2, kIntroH / 2);
  EXPECT_NEAR(picture.r, 40, 8);
  EXPECT_NEAR(picture.g, 200, 8);
  EXPECT_GT(PixelAt(shot, kIntroW / 4, kIntroH - 1).r, 150);  // half way
  SDL_DestroySurface(shot);

  // The picture ends by its time; the model cannot be skipped.
  while (intro->player->Current() == 2) Frame(*intro);
  EXPECT_FALSE(IntroShowsVideoControls(*intro));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Frame(*intro, skip), IntroResult::kRunning);
  shot = Shot("intro-model.png");
  ASSERT_NE(shot, nullptr);
  const Rgba model = PixelAt(shot, kIntroW / 2, kIntroH / 2 - 20);
  EXPECT_GT(model.r, 100);
  EXPECT_GT(model.r, model.g + 40);
  SDL_DestroySurface(shot);
  IntroResult answer = IntroResult::kRunning;
  int frames = 10;
  while (answer == IntroResult::kRunning && frames < 200) {
    answer = Frame(*intro);
    ++frames;
  }
  EXPECT_EQ(answer, IntroResult::kSkipped);
  EXPECT_NEAR(frames, 60, 2);
  EXPECT_TRUE(intro->shownOnce);

  // Entered again in the same pass: over at once.
  RestartIntro(*intro);
  EXPECT_EQ(Frame(*intro), IntroResult::kSkipped);
}

TEST_F(IntroTest, AnInvalidPackSequenceFallsBackToTheSplash) {
  const fs::path d = test::MakeMenuPackFixture().Write(dir_.path());
  const json pack = {{"intro", {{{"type", "image"}, {"file", "../x.png"}}}}};
  test::LogCapture log;
  std::unique_ptr<IntroScreen> intro = LoadIntroSequence(*renderer_, test::BaseAt(d), "", test::BaseAt(d), pack);
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(intro->player, nullptr);
  EXPECT_EQ(log.Count("Invalid asset-pack intro sequence."), 1u);
  EXPECT_TRUE(intro->usaLayout);
  EXPECT_NE(intro->producerLogo, nullptr);
  EXPECT_EQ(intro->titleModels.size(), 4u);

  // An empty sequence is valid: the intro is over at once, no splash.
  std::unique_ptr<IntroScreen> empty =
      LoadIntroSequence(*renderer_, test::BaseAt(d), "", test::BaseAt(d), json{{"intro", json::array()}});
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(empty->player, nullptr);
  EXPECT_EQ(Frame(*empty), IntroResult::kSkipped);
}

TEST_F(IntroTest, SplashRunsItsTimelineOnScreenAndSkipsToTheLegalScreen) {
  const fs::path d = test::MakeMenuPackFixture().Write(dir_.path());
  std::unique_ptr<IntroScreen> intro = LoadIntroSequence(*renderer_, test::BaseAt(d), "", test::BaseAt(d), json::object());
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(Frame(*intro), IntroResult::kRunning);
  SDL_Surface* shot = Shot("intro-splash-first-frame.png");
  ASSERT_NE(shot, nullptr);
  const Rgba closed = PixelAt(shot, kIntroW / 2, kIntroH / 2);
  EXPECT_EQ(closed.r + closed.g + closed.b, 0);
  SDL_DestroySurface(shot);

  int frames = 1;
  while (intro->clock < 3.0f) {
    Frame(*intro);
    ++frames;
  }
  shot = Shot("intro-splash-logo.png");
  ASSERT_NE(shot, nullptr);
  // The first logo holds in the middle of the screen.
  const Rgba logo = PixelAt(shot, kIntroW / 2, 190);
  EXPECT_GT(logo.r + logo.g + logo.b, 150);
  SDL_DestroySurface(shot);

  while (intro->clock < 21.0f) {
    Frame(*intro);
    ++frames;
  }
  shot = Shot("intro-splash-title-legal.png");
  ASSERT_NE(shot, nullptr);
  // The title parts stand in the middle; grey legal text on the lower rows.
  const Rgba title = PixelAt(shot, kIntroW / 2, kIntroH / 2);
  EXPECT_GT(title.r + title.g + title.b, 150);
  int legal = 0;
  for (int y = 370; y < 460; ++y) {
    for (int x = 60; x < 580; ++x) {
      const Rgba p = PixelAt(shot, x, y);
      legal += p.r > 100 && std::abs(p.r - p.g) < 8 && std::abs(p.g - p.b) < 8 ? 1 : 0;
    }
  }
  EXPECT_GT(legal, 200);
  SDL_DestroySurface(shot);

  IntroResult answer = IntroResult::kRunning;
  while (answer == IntroResult::kRunning && frames < 5000) {
    answer = Frame(*intro);
    ++frames;
  }
  EXPECT_EQ(answer, IntroResult::kFinished);
  EXPECT_NEAR(static_cast<float>(frames) / 60.0f, 24.2f + 0.4f, 0.1f);

  // Restarted and skipped at 3 s: straight to the legal screen.
  RestartIntro(*intro);
  while (intro->clock < 3.0f) Frame(*intro);
  IntroInput skip;
  skip.skip = true;
  Frame(*intro, skip);
  EXPECT_FLOAT_EQ(intro->clock, 17.2f);
  for (int i = 0; i < 30; ++i) Frame(*intro);
  shot = Shot("intro-splash-skipped.png");
  ASSERT_NE(shot, nullptr);
  legal = 0;
  for (int y = 370; y < 460; ++y) {
    for (int x = 60; x < 580; ++x) legal += PixelAt(shot, x, y).r > 100 ? 1 : 0;
  }
  EXPECT_GT(legal, 200);
  SDL_DestroySurface(shot);
}

TEST_F(IntroTest, SplashAssetsByRegionAndItsFailures) {
  test::MenuPackFixture eur = test::MakeMenuPackFixture();
  eur.region = "eur";
  const fs::path de = eur.Write(dir_ / "eur");
  std::unique_ptr<IntroScreen> e = LoadIntroSequence(*renderer_, test::BaseAt(de), "", test::BaseAt(de), json::object());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->producerLogo, nullptr);
  EXPECT_EQ(e->timeline.titleOffset, 4.0f);
  EXPECT_EQ(e->timeline.developerStart, 4.0f);

  std::unique_ptr<IntroScreen> j = LoadIntroSequence(*renderer_, test::BaseAt(de), "jpn", test::BaseAt(de), json::object());
  ASSERT_NE(j, nullptr);
  EXPECT_NE(j->titleImage, nullptr);
  EXPECT_TRUE(j->titleModels.empty());
  while (j->clock < 10.0f) Frame(*j);
  SDL_Surface* shot = Shot("intro-splash-jpn.png");
  ASSERT_NE(shot, nullptr);
  const Rgba picture = PixelAt(shot, kIntroW / 2, kIntroH / 2 - 40);
  EXPECT_NEAR(picture.r, 200, 10);
  EXPECT_NEAR(picture.g, 120, 10);
  SDL_DestroySurface(shot);

  struct Case {
    const char* what;
    std::function<void(test::MenuPackFixture&)> damage;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"lights without menu", [](auto& f) { f.lights.erase("menu"); }, "Invalid lighting data "},
      {"lights that are no object", [](auto& f) { f.lights = json::array(); }, "Invalid lighting data "},
      {"a title part missing", [](auto& f) { f.omit.insert("n64/base/constants/splash_title_c.gltf"); }, nullptr},
      {"a sound missing", [](auto& f) { f.omit.insert("n64/base/constants/splash_sound_b.wav"); }, nullptr},
      {"the producer logo missing", [](auto& f) { f.omit.insert("n64/base/constants/splash_producer_logo.gltf"); },
       nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    test::MenuPackFixture f = test::MakeMenuPackFixture();
    c.damage(f);
    const fs::path dd = f.Write(dir_ / ("bad" + std::to_string(n++)));
    test::LogCapture log;
    EXPECT_EQ(LoadIntroSequence(*renderer_, test::BaseAt(dd), "", test::BaseAt(dd), json::object()), nullptr) << c.what;
    if (c.message != nullptr) {
      EXPECT_EQ(log.Count(std::string(c.message) + (dd / "lights.json").string()), 1u) << c.what;
    }
  }
}

TEST_F(IntroTest, CreditsPageOnScreen) {
  const fs::path d = test::MakeMenuPackFixture().Write(dir_.path());
  std::unique_ptr<FontSet> fonts = LoadFonts(*renderer_, PackTreeRoot(d.parent_path().parent_path()) / "fonts/base");
  ASSERT_NE(fonts, nullptr);
  // One page of a title and two lines at the usa addresses.
  const CreditsAddresses usa = *CreditsAddressesOf("usa");
  CartridgeSegment segment;
  segment.bytes.assign(usa.pages + 0x100 - kSegmentBaseAddress, 0);
  auto word = [&](uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) segment.bytes[at - kSegmentBaseAddress + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  uint32_t text = usa.pages + 0x80;
  auto string = [&](const std::string& s) {
    std::memcpy(&segment.bytes[text - kSegmentBaseAddress], s.c_str(), s.size() + 1);
    const uint32_t at = text;
    text += static_cast<uint32_t>(s.size() + 1);
    return at;
  };
  word(usa.pages, string("PRODUCER"));
  word(usa.pages + 4, std::bit_cast<uint32_t>(3.0f));
  word(usa.pages + 8, string("FIRST NAME"));
  word(usa.pages + 12, string("SECOND NAME"));
  CreditsRoll roll;
  roll.Read(segment, usa);
  race.gameMode = kModeDemo;
  raceLoad.demoKind = 1;
  for (int i = 0; i < 20; ++i) roll.Advance(1.0f / 30.0f);
  Begin();
  roll.Draw(*renderer_, *fonts);
  race.gameMode = kModeSeason;
  raceLoad.demoKind = 0;
  SDL_Surface* shot = Shot("intro-credits-page.png");
  ASSERT_NE(shot, nullptr);
  // Two lines and a title: h = 132 - 10 x 2 = 112, lines on baselines 112
  // and 132, the title on 92 (menu units, doubled on screen); nothing below.
  auto whiteIn = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 100; x < 540; ++x) n += PixelAt(shot, x, y).r > 200 && PixelAt(shot, x, y).b > 200 ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(whiteIn(2 * 112 - 30, 2 * 112 + 4), 100);  // first line, baseline 112
  EXPECT_GT(whiteIn(2 * 132 - 30, 2 * 132 + 4), 100);  // second line, baseline 132
  EXPECT_GT(whiteIn(2 * 92 - 24, 2 * 92 + 4), 50);     // title, baseline 92
  EXPECT_EQ(whiteIn(330, 470), 0);
  SDL_DestroySurface(shot);
}

}  // namespace
}  // namespace brackwind
