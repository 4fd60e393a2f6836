/*
 * Runs the opening sequence, either the pack's own intro through a player or a built-in splash of
 * logos, title and legal lines. LoadIntroSequence decides which, and the functions that restart,
 * step and draw ask for the player first. In the splash, TickIntro moves the clock, the wipe and
 * the volume, and DrawLegalScreen works out the placements from that clock without changing the
 * state. It ends with a closing wipe, after which TickIntro silences the effects, restores their
 * volume and reports whether the player skipped.
 */
#include "frontend/intro_screen.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <expected>
#include <vector>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <nlohmann/json.hpp>

#include "sdl/pack_file.h"
#include "sdl/refused_files.h"
#include "assets/pack_directories.h"
#include "audio/n64_mixer.h"
#include "menuscene/menu_scene.h"
#include "render/game_text.h"
#include "render/scene_renderer.h"
#include "render/text_drawer.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// The wipe and the volume share this length, so picture and sound fade out together.
constexpr float kWipeSeconds = 0.2f;

// Positions are relative to (160, 120, 100), the middle of the 320x240 screen, so x = 0 and y = 0
// is the centre.
Matrix4 Placed(float x, float y, float z, float angle, float scale) {
  return MultiplyMatrix4(TranslationMatrix(160, 120, 100), MakeModelMatrix(x, y, z, angle, scale));
}

// Where a logo with start a and span b stands at the clock, or nothing.
std::optional<Matrix4> LogoPlacement(float a, float b, float clock) {
  if (clock < a || clock >= a + b) return std::nullopt;
  if (clock < a + 2.0f) {
    // The fly-in takes two seconds while u falls from 2 to 0 and t rises from 0 to 2. It starts at
    // x = -64, z = -1550 and an angle of -pi. At t = 2 the angle is 16 pi / 32 - pi = -pi / 2 with
    // x = 0 and z = -50, exactly the resting pose below, so the logo does not jump.
    const float u = a + 2.0f - clock;
    const float t = clock - a;
    return Placed(-32.0f * u, 0.0f, -50.0f - 750.0f * u, t * t * t * t * kPi / 32.0f - kPi, 0.03125f);
  }
  float x = 0.0f;
  if (clock >= a + 3.5f) {
    const float s = clock - a - 3.5f;
    // The logo leaves with growing speed: x is 64 after half a second and 256 after one.
    x = 256.0f * s * s;
  }
  return Placed(x, 0.0f, -50.0f, -kPi / 2.0f, 0.03125f);
}

// Called on each tick, so the state remembers what has been played: stage 1 after the first fly-in
// sound, stage 2 after the fly-out sound, and a flag of its own for the second fly-in sound. A
// skip may jump over the fly-in; the fly-out sound still plays from stage 0.
void PlayLogoSounds(IntroScreen& intro, LogoSoundState& state, float a, float b) {
  const float clock = intro.clock;
  if (clock < a + 2.0f) {
    if (clock > a + 0.35f && state.stage == 0) {
      intro.soundA.Play(0x00200020);
      state.stage = 1;
    }
    if (clock > a + 0.5f && !state.secondPlayed) {
      intro.soundB.Play(0x00200020);
      state.secondPlayed = true;
    }
  } else if (clock > a + 3.5f && clock < a + b) {
    if (state.stage < 2) {
      const uint16_t channel = intro.soundA.Play(0x00140014);
      // Without a free channel the sound is lost, and -1 keeps the panning below from touching
      // someone else's channel.
      state.channel = channel == kNoMenuChannel ? -1 : channel;
      state.stage = 2;
    } else if (state.channel >= 0 && state.channel < kEffectChannels) {
      // The fly-out sound follows the logo off to the right.
      const int32_t d = std::min(static_cast<int32_t>((clock - a - 3.5f) * 32.0f), 20);
      N64MixerContext* context = GetN64MixerContext();
      if (context != nullptr) {
        N64MixerLock lock(context);
        context->effects[static_cast<size_t>(state.channel)].baseVolume =
            static_cast<uint32_t>(20 - d) << 16 | static_cast<uint32_t>(20 + d);
      }
    }
  }
}

// Maps a level of 0 to 1 onto a byte, so 0.5 becomes 127. The clamp keeps a level outside that
// range from wrapping in the cast.
void WriteEffectsVolume(float level) {
  if (N64MixerState* state = GetN64MixerState()) {
    state->effectsVolume = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(level * 255.0f), 0, 255));
    UpdateMixerLevels();
  }
}

void StartFadeOut(IntroScreen& intro) {
  intro.fadingOut = true;
  intro.wipe.Start(0.0f, kWipeSeconds);
  intro.volume.Start(0.0f, kWipeSeconds);
}

// Null stands for a missing model, a missing document and a model without animation alike, so
// callers need one test.
const RenderVertexAnimation* FirstAnimation(const SceneModel* model) {
  if (model == nullptr || model->document == nullptr || model->VertexAnimations().empty()) return nullptr;
  return &model->VertexAnimations().front();
}

// The document parsed through the pack read path; throws the path's reason.
nlohmann::json ReadDocument(const PackEntry& entry) {
  auto document = ReadPackJson(entry);
  // Thrown so that the loader's single catch handles an unreadable file and wrong contents the
  // same way.
  if (!document) throw std::runtime_error(document.error().reason);
  return std::move(*document);
}

void DrawGrey(SceneRenderer& renderer, const FontSet& fonts, std::string_view text, int32_t x, int32_t y, int32_t size,
              int32_t level, const Matrix4& projection) {
  TextStyle style = MenuTextStyle(size, 1);
  style.topColour = {level, level, level};
  style.bottomColour = {level, level, level};
  style.explicitColours = true;
  DrawText(fonts, renderer, text, x, y, style, projection.data());
}

}  // namespace

// The values are positional and must keep the order of the struct's fields. A region other than
// usa or jpn, an empty one included, gets the last row.
SplashTimeline SplashTimelineFor(std::string_view region) {
  if (region == "usa") return {8.0f, 5.0f, 0.0f, 17.2f, 19.2f, 24.2f};
  if (region == "jpn") return {4.0f, 4.5f, 4.0f, 10.5f, 12.5f, 16.8f};
  return {4.0f, 5.0f, 4.0f, 12.95f, 14.95f, 18.2f};
}

void StepTitleClock(float& clock, bool& backwards, float startTime, float endTime, float seconds) {
  // A reversed or empty span would loop for ever or divide by zero.
  if (!std::isfinite(startTime) || !std::isfinite(endTime) || !(endTime > startTime) || !std::isfinite(seconds)) {
    return;
  }
  const float length = endTime - startTime;
  // A clock that is no longer finite would stay so through the sums below, so it starts again.
  if (!std::isfinite(clock)) clock = startTime;
  if (!backwards) {
    clock += seconds;
    if (clock >= endTime) {
      const float cycle = 2.0f * length;
      // Whole trips there and back end where they began, so they are removed in one go rather than
      // in a loop. With a span of 0 to 2 a clock of 11 is 9 past the end; two cycles of 4 come off
      // and leave 3.
      if (clock - endTime > cycle) clock -= std::floor((clock - endTime) / cycle) * cycle;
      if (clock - endTime > length) {
        clock -= length;
      } else {
        // The overshoot is mirrored at the end, not lost: in a span of 0 to 2, a clock of 1.5
        // stepped by 1 reaches 2.5 and comes back as 1.5, now running backwards.
        clock = 2.0f * endTime - clock;
        backwards = true;
      }
    }
  } else {
    clock -= seconds;
    if (clock < startTime) {
      clock = 2.0f * startTime - clock;
      backwards = false;
    }
  }
  clock = std::clamp(clock, startTime, endTime + length);
}

// Full brightness lasts from 2 to 3.5 seconds after the start, the time the logo stands still. The
// ramps on both sides take about a fifth of a second: an eighth of a second before full it is 200
// - 127 = 73, a quarter before it is -55. Callers must expect negative values.
int32_t IntroCaptionBrightness(float start, float clock) {
  if (clock < start + 2.0f) return 200 - static_cast<int32_t>((start + 2.0f - clock) * 1020.0f);
  if (clock > start + 3.5f) return 200 - static_cast<int32_t>((clock - start - 3.5f) * 1020.0f);
  return 200;
}

std::vector<LegalLine> LegalScreenLines(bool usaLayout, bool showVersion) {
  std::vector<LegalLine> lines;
  if (showVersion) lines.push_back({IntroVersionText(), 10, 160, 40});
  // The rights notice opens with a capital O that a small c drawn into it
  // turns into the circled c.
  lines.push_back({"O 2026 THE BRACKWIND DEVELOPERS. SOME RIGHTS RESERVED.", 7, 160, usaLayout ? 190 : 195});
  lines.push_back({"NAMES AND MARKS SHOWN BELONG TO THEIR OWNERS.", 7, 160, usaLayout ? 197 : 202});
  if (usaLayout) {
    lines.push_back({"THIS PROGRAM COMES WITH NO WARRANTY.", 7, 160, 204});
    lines.push_back({"SHARE IT UNDER THE TERMS OF ITS LICENCE.", 7, 160, 211});
  }
  lines.push_back({"PLAYS DATA IMPORTED FROM THE PLAYER'S OWN CARTRIDGE.", 7, 160, usaLayout ? 224 : 214});
  // This small c has to land inside the O of the rights notice, so it shares that line's y.
  // Changing the notice's text, size or position means finding a new x and y here.
  lines.push_back({"c", 3, 78, usaLayout ? 190 : 195});
  return lines;
}

std::unique_ptr<IntroScreen> LoadIntroSequence(SceneRenderer& renderer, const PackEntry& cartridgeDir,
                                               std::string_view region, const PackEntry& introDir,
                                               const nlohmann::json& packMetadata) {
  auto intro = std::make_unique<IntroScreen>();
  if (packMetadata.is_object() && packMetadata.contains("intro")) {
    // A pack intro that fails to load does not fail the whole load: the built-in splash is used
    // instead. With a player the function returns before any splash asset is loaded, so later code
    // must not rely on them.
    intro->player = IntroSequencePlayer::Load(renderer, introDir, packMetadata.at("intro"), packMetadata);
    if (intro->player != nullptr) {
      const auto once = packMetadata.find("introOnce");
      // A missing or non-boolean introOnce counts as false; the type is tested first because get
      // would throw on another one.
      intro->introOnce = once != packMetadata.end() && once->is_boolean() && once->get<bool>();
      return intro;
    }
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Invalid asset-pack intro sequence.");
  }

  const std::string splashRegion = region.empty() ? ReadCartridgeRegion(cartridgeDir) : std::string(region);
  intro->usaLayout = splashRegion == "usa";
  intro->timeline = SplashTimelineFor(splashRegion);
  const PackEntry constants = cartridgeDir / "constants";
  intro->firstLogo = LoadModel(renderer, constants / "splash_first_logo.gltf", ModelOptions{});
  // Only the usa layout has this logo. Elsewhere it stays null, which the sound and drawing code
  // take to mean that there is none.
  if (intro->usaLayout) intro->producerLogo = LoadModel(renderer, constants / "splash_producer_logo.gltf", ModelOptions{});
  intro->developerLogo = LoadModel(renderer, constants / "splash_developer_logo.gltf", ModelOptions{});
  if (splashRegion == "jpn") {
    intro->titleImage = LoadImage(renderer, cartridgeDir / "data/g_SplashTitleLogoTexture.png", true, false);
    if (intro->titleImage == nullptr) return nullptr;
  } else {
    // The order of the letters matters: drawing picks the models by index, with a at 0 and d at 3.
    for (const char letter : {'a', 'b', 'c', 'd'}) {
      auto model = LoadModel(renderer, constants / (std::string("splash_title_") + letter + ".gltf"), ModelOptions{});
      if (model == nullptr) return nullptr;
      intro->titleModels.push_back(std::move(model));
    }
  }
  // The fonts are looked up from two folders above the cartridge's.
  const PackEntry packDirectory = cartridgeDir.Folder().Folder();
  intro->fonts = SharedFonts(renderer, FontsDirectory(packDirectory, CurrentLanguage()));
  std::optional<MenuSample> soundA = LoadMenuSample(constants / "splash_sound_a.wav");
  std::optional<MenuSample> soundB = LoadMenuSample(constants / "splash_sound_b.wav");
  // The producer logo may be null only outside the usa layout; any other missing part fails the
  // load.
  if (intro->firstLogo == nullptr || (intro->usaLayout && intro->producerLogo == nullptr) ||
      intro->developerLogo == nullptr || intro->fonts == nullptr || !soundA || !soundB) {
    return nullptr;
  }
  intro->soundA = std::move(*soundA);
  intro->soundB = std::move(*soundB);
  const PackEntry lightsPath = cartridgeDir / "lights.json";
  try {
    // A missing key makes at throw, so unreadable lights, a wrong shape and missing entries all
    // end in the catch, which logs the file, notes it as refused and fails the load.
    const nlohmann::json lights = ReadDocument(lightsPath);
    if (!lights.is_object()) throw std::runtime_error("the lights are not an object");
    intro->splashLights = ReadSceneLights(lights.at("splash"));
    intro->menuLights = ReadSceneLights(lights.at("menu"));
  } catch (const std::exception& error) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid lighting data %s: %s", lightsPath.Name().c_str(), error.what());
    NoteRefusedEntry(lightsPath, error.what());
    return nullptr;
  }
  RestartIntro(*intro);
  return intro;
}

void RestartIntro(IntroScreen& intro) {
  if (intro.player != nullptr) {
    // An intro meant to run once is not rewound after it was shown; TickIntro then reports it as
    // skipped straight away.
    if (!(intro.introOnce && intro.shownOnce)) intro.player->Restart();
    return;
  }
  intro.wipe = Transition{};
  intro.wipe.wipeLeft = 0;
  intro.wipe.wipeRight = 0;
  // Both edges were put at 0 first, so the picture opens from fully closed. The volume does not
  // ramp up but starts at full.
  intro.wipe.Start(1.0f, kWipeSeconds);
  intro.volume = Transition{};
  intro.volume.value = 1.0f;
  intro.volume.target = 1.0f;
  if (N64MixerState* state = GetN64MixerState()) state->effectsVolume = 255;
  UpdateMixerLevels();
  intro.logoSounds = {};
  intro.clock = 0.0f;
  intro.skipped = false;
  intro.fadingOut = false;
  for (size_t i = 0; i < intro.titleModels.size() && i < 4; ++i) {
    if (const RenderVertexAnimation* animation = FirstAnimation(intro.titleModels[i].get())) {
      intro.titleClocks[i] = animation->time;
      intro.titleBackwards[i] = false;
    }
  }
}

IntroResult TickIntro(IntroScreen& intro, float seconds, const IntroInput& input) {
  if (intro.player != nullptr) {
    if (intro.introOnce && intro.shownOnce) return IntroResult::kSkipped;
    intro.player->HandleVideoInput(input.togglePause, input.seekStep, input.seekToStart);
    if (!intro.player->Update(seconds, input.skip)) {
      intro.shownOnce = true;
      return IntroResult::kSkipped;
    }
    return IntroResult::kRunning;
  }
  // A bad frame time counts as zero, so the input and the state are still handled in this frame.
  if (!std::isfinite(seconds) || seconds < 0.0f) seconds = 0.0f;
  intro.showVersion = input.showVersion;
  intro.wipe.Step(seconds);
  intro.volume.Step(seconds);
  WriteEffectsVolume(intro.volume.value);
  // The animation waits until the picture has opened.
  if (!(intro.wipe.IsRising() && !intro.wipe.IsSettled())) intro.clock += seconds;

  const SplashTimeline& t = intro.timeline;
  PlayLogoSounds(intro, intro.logoSounds[0], 0.0f, 6.0f);
  // The logos overlap: the first is on until 6 while this one starts at 4. Each therefore has a
  // sound state of its own.
  if (intro.producerLogo != nullptr && intro.clock >= 4.0f) PlayLogoSounds(intro, intro.logoSounds[1], 4.0f, 6.0f);
  if (intro.clock >= t.developerStart) PlayLogoSounds(intro, intro.logoSounds[2], t.developerStart, t.developerSpan);

  for (size_t i = 0; i < intro.titleModels.size() && i < 4; ++i) {
    if (const RenderVertexAnimation* animation = FirstAnimation(intro.titleModels[i].get())) {
      // The title models move by the frame's time and not by intro.clock, so they already run
      // during the opening wipe and do not jump when a skip moves the clock.
      StepTitleClock(intro.titleClocks[i], intro.titleBackwards[i], animation->startTime, animation->endTime, seconds);
    }
  }

  // Once the closing wipe has started, input no longer counts and no second fade can start; the
  // ticks just wait for it to settle.
  if (intro.wipe.IsFalling()) {
    if (!intro.wipe.IsSettled()) return IntroResult::kRunning;
    if (N64MixerContext* context = GetN64MixerContext()) {
      N64MixerLock lock(context);
      // The channels are silenced before the volume goes back to full, otherwise the rest of a
      // logo sound would be heard again after the fade.
      for (int i = 0; i < 5; ++i) {
        context->effects[static_cast<size_t>(i)].step = 0;
        context->effects[static_cast<size_t>(i)].baseVolume = 0;
      }
    }
    WriteEffectsVolume(1.0f);
    return intro.skipped ? IntroResult::kSkipped : IntroResult::kFinished;
  }
  // A skip does not leave at once. Pressed before the legal lines, it jumps to them; pressed
  // during them, it is only remembered. Either way they stay up until skipThreshold is passed, and
  // then the fade starts without another press.
  if (intro.skipped && intro.clock > t.skipThreshold) {
    StartFadeOut(intro);
  } else if (input.skip) {
    intro.skipped = true;
    if (intro.clock < t.legalStart) {
      intro.clock = t.legalStart;
      // With a timeline whose legal lines start at or after its end, there is nothing to stay for.
      if (intro.clock >= t.endTime) StartFadeOut(intro);
    } else if (intro.clock > t.skipThreshold || intro.clock >= t.endTime) {
      StartFadeOut(intro);
    }
  } else if (intro.clock >= t.endTime) {
    StartFadeOut(intro);
  }
  return IntroResult::kRunning;
}

void DrawIntroCaption(SceneRenderer& renderer, const FontSet& fonts, std::string_view text, float start, int32_t y,
                      float clock) {
  const int32_t level = IntroCaptionBrightness(start, clock);
  // The brightness is negative well outside the caption's time, so this test also hides it then.
  if (level <= 0) return;
  DrawGrey(renderer, fonts, text, 160, y, 10, level, MenuProjection(renderer));
}

void DrawLegalScreen(const IntroScreen& intro, SceneRenderer& renderer) {
  if (intro.player != nullptr) {
    intro.player->Draw(renderer);
    return;
  }
  const float aspect = MenuFrameAspect(renderer);
  // This projection is for the 3-D models; the one below places text in 320x240 coordinates.
  const Matrix4 projection = MakeMenuProjection(aspect, 10.0f, 5000.0f, renderer.Settings());
  const Matrix4 screen = MenuProjection(renderer);
  const float clock = intro.clock;
  const SplashTimeline& t = intro.timeline;
  auto logo = [&](SceneModel* model, float a, float b) {
    if (model == nullptr) return;
    if (const std::optional<Matrix4> placement = LogoPlacement(a, b, clock)) {
      QueueModel(renderer, *model, placement->data(), projection.data(), intro.splashLights, std::nullopt, true,
                 ClipRect{});
    }
  };
  logo(intro.firstLogo.get(), 0.0f, 6.0f);
  if (intro.producerLogo != nullptr && clock >= 4.0f) {
    if (intro.fonts != nullptr) DrawIntroCaption(renderer, *intro.fonts, "Produced by", 4.0f, 70, clock);
    logo(intro.producerLogo.get(), 4.0f, 6.0f);
  }
  if (clock >= t.developerStart) {
    if (intro.fonts != nullptr) DrawIntroCaption(renderer, *intro.fonts, "Developed by", t.developerStart, 60, clock);
    logo(intro.developerLogo.get(), t.developerStart, t.developerSpan);
  }
  if (intro.titleImage != nullptr && clock > 8.5f) {
    DrawMenuImage(renderer, intro.titleImage.get(), 60, 36, 200, 150);
    // The shade's level runs from 0 to 1 during the image's first second, after which no shade is
    // drawn.
    if (clock < 9.5f) DrawMenuShade(renderer, (clock - 8.5f), 0, 0, 320, 240);
  }
  // The offset lets one set of title times serve all the timelines: with an offset of 4 the title
  // starts when the clock passes 8 instead of 12.
  const float h = clock + t.titleOffset;
  const uint32_t outW = renderer.Window().frameWidth();
  const uint32_t outH = renderer.Window().frameHeight();
  auto title = [&](size_t index, const Matrix4& placement, bool depth, const ClipRect& clip) {
    if (index >= intro.titleModels.size() || intro.titleModels[index] == nullptr) return;
    SceneModel& model = *intro.titleModels[index];
    std::optional<Pose> pose;
    if (const RenderVertexAnimation* animation = FirstAnimation(&model)) {
      pose = SampleVertexAnimation(*animation, intro.titleClocks[index]);
    }
    QueueModel(renderer, model, placement.data(), projection.data(), intro.menuLights, pose, depth, clip);
  };
  if (h > 12.0f) {
    // The first title part comes in fast and slows down: z is about 520 at h = 12, about 220 at 13
    // and 0 at 15, where it meets the resting value without a jump. Its angle goes on turning
    // slowly after that.
    const float z = h < 15.0f ? 300.0f * (std::sqrt(3.0f) - std::sqrt(h - 12.0f)) : 0.0f;
    Matrix4 placement = Placed(0, 0, z, 0.01f * std::sqrt(h - 12.0f) - kPi / 2.0f, 0.05f);
    const float tilt = 7.0f * kPi / 180.0f;
    // The tilt has to turn about the screen's middle, so that point is moved to the origin,
    // rotated there and moved back. It must match the centre used in Placed.
    const Matrix4 about = MultiplyMatrix4(
        TranslationMatrix(160, 120, 100),
        MultiplyMatrix4(RotationZ(tilt), MultiplyMatrix4(RotationX(-tilt), TranslationMatrix(-160, -120, -100))));
    placement = MultiplyMatrix4(about, placement);
    ClipRect clip;
    if (h > 15.0f) {
      // Once at rest, this part shows only inside a window from 40 to 290 across and 100 to 150
      // down, narrowed further by the wipe. As the wipe closes, right can fall below left, so the
      // width is held at 0.
      const int32_t left = std::max(40, intro.wipe.wipeLeft);
      const int32_t right = std::min(290, intro.wipe.wipeRight);
      const auto rect = ScaleRect320x240(static_cast<float>(outW), static_cast<float>(outH), static_cast<float>(left),
                                         100.0f, static_cast<float>(std::max(0, right - left)), 50.0f);
      clip = ClipRect{rect[0], rect[1], rect[2], rect[3], true};
    }
    title(0, placement, false, clip);
  }
  struct Late {
    size_t index;
    float s, e, appear;
    bool depth;
  };
  // s and e bound each part's motion. No part appears before its s, so the test on appear also
  // keeps the square root below from getting a negative number. Part 1 starts at z of about 707,
  // the other two at 500, and all come to rest at 0.
  for (const Late& late : {Late{1, 13.0f, 15.0f, 13.0f, false}, Late{2, 15.2f, 16.2f, 15.2f, true},
                           Late{3, 15.0f, 16.0f, 15.0f, true}}) {
    if (h <= late.appear) continue;
    const float z = h < late.e ? 500.0f * (std::sqrt(late.e - late.s) - std::sqrt(h - late.s)) : 0.0f;
    title(late.index, Placed(0, 0, z, -kPi / 2.0f, 1.0f / 12.0f), late.depth, ClipRect{});
  }
  if (clock > t.legalStart && intro.fonts != nullptr) {
    // The lines fade in from black and reach their full level of 200 after about a fifth of a
    // second.
    const int32_t level = std::min(200, static_cast<int32_t>((clock - t.legalStart) * 1020.0f));
    for (const LegalLine& line : LegalScreenLines(intro.usaLayout, intro.showVersion)) {
      DrawGrey(renderer, *intro.fonts, line.text, line.x, line.y, line.size, level, screen);
    }
  }
  // Drawn last so that the bars cover the logos, the title and the text.
  DrawWipeBars(renderer, intro.wipe);
}

// The built-in splash has no player, so this and the next function answer false for it, and the
// controls are not drawn.
bool IntroIsPlayingVideo(const IntroScreen& intro) { return intro.player != nullptr && intro.player->IsPlayingVideo(); }

bool IntroShowsVideoControls(const IntroScreen& intro) {
  return intro.player != nullptr && intro.player->ShowsProgress();
}

void DrawIntroVideoControls(const IntroScreen& intro, SceneRenderer& renderer, uint32_t width, uint32_t height,
                            float aspect) {
  if (intro.player != nullptr) intro.player->DrawProgress(renderer, width, height, aspect);
}

}  // namespace brackwind
