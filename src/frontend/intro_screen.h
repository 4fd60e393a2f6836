#pragma once
// The intro: the first top-level state of every pass and the one the menus
// fall back to after an idle time-out. Either the asset pack's own intro
// sequence (when its metadata lists one), or the cartridge splash rebuilt
// from converted models and sounds: logos flying in and out with captions,
// the title, then the legal screen fading in under it. Stepped once a frame
// with the frame's seconds and drawn once a frame, on the main thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/menu_sample.h"
#include "frontend/intro_sequence.h"
#include "render/fonts.h"
#include "render/gpu_texture.h"
#include "render/menu_scene_view.h"
#include "render/model_draw.h"
#include "render/scene_model.h"

namespace brackwind {

class SceneRenderer;

// What the main loop hands the intro each frame.
struct IntroInput {
  bool skip = false;         // the player asked to skip
  bool showVersion = false;  // held: show the version line
  bool togglePause = false;  // movie controls, used only while a movie plays
  int32_t seekStep = 0;      // -1, 0 or +1
  bool seekToStart = false;
};

// Seconds of the splash's timeline, by region.
struct SplashTimeline {
  float developerStart = 4.0f;
  float developerSpan = 5.0f;
  float titleOffset = 4.0f;
  float legalStart = 12.95f;
  float skipThreshold = 14.95f;
  float endTime = 18.2f;
};
// "usa" and "jpn" have their own; every other region the eur one.
SplashTimeline SplashTimelineFor(std::string_view region);

struct LogoSoundState {
  int32_t channel = -1;
  uint8_t stage = 0;  // 0 nothing played, 1 fly-in played, 2 fly-out started
  bool secondPlayed = false;
};

// What a frame of the intro ended with.
enum class IntroResult : int32_t {
  kRunning = 0,
  kSkipped = 1,   // and a finished sequence
  kFinished = 2,  // the splash ran to its end
};

struct IntroScreen {
  std::unique_ptr<IntroSequencePlayer> player;  // the sequence form only
  bool introOnce = false;
  bool shownOnce = false;
  std::unique_ptr<SceneModel> firstLogo;
  std::unique_ptr<SceneModel> producerLogo;  // "usa" only
  std::unique_ptr<SceneModel> developerLogo;
  std::vector<std::unique_ptr<SceneModel>> titleModels;  // a to d; empty for "jpn"
  std::unique_ptr<GpuTexture> titleImage;                // "jpn" only
  std::shared_ptr<const FontSet> fonts;  // the pass's, shared
  LightBlock splashLights;
  LightBlock menuLights;
  MenuSample soundA;
  MenuSample soundB;
  bool usaLayout = false;
  SplashTimeline timeline;
  float clock = 0.0f;
  Transition wipe;
  Transition volume;
  bool skipped = false;
  bool fadingOut = false;
  bool showVersion = false;
  std::array<LogoSoundState, 3> logoSounds{};  // first, producer, developer
  std::array<float, 4> titleClocks{};
  std::array<bool, 4> titleBackwards{};
};

// The intro of a pass, or nothing (no intro this pass). `cartridgeDir` is
// the converted cartridge directory of the title-screen region (constants,
// data, lights.json); `region` its region or empty (then read from it);
// `introDir` where the sequence's files lie; `packMetadata` the parsed
// pack.json.
std::unique_ptr<IntroScreen> LoadIntroSequence(SceneRenderer& renderer, const PackEntry& cartridgeDir,
                                               std::string_view region, const PackEntry& introDir,
                                               const nlohmann::json& packMetadata);
void RestartIntro(IntroScreen& intro);
// One frame.
IntroResult TickIntro(IntroScreen& intro, float seconds, const IntroInput& input);
void DrawLegalScreen(const IntroScreen& intro, SceneRenderer& renderer);
bool IntroIsPlayingVideo(const IntroScreen& intro);
bool IntroShowsVideoControls(const IntroScreen& intro);
// The progress bar at the output size in pixels; `aspect` is the picture's
// presentation ratio (0: the whole output).
void DrawIntroVideoControls(const IntroScreen& intro, SceneRenderer& renderer, uint32_t width, uint32_t height,
                            float aspect);
// One fading caption of the splash at its clock.
void DrawIntroCaption(SceneRenderer& renderer, const FontSet& fonts, std::string_view text, float start, int32_t y,
                      float clock);
// The caption's grey level at the clock; 0 or less: not drawn.
int32_t IntroCaptionBrightness(float start, float clock);

// One title clock's step back and forth between start and end; an
// animation whose end is not after its start does not move.
void StepTitleClock(float& clock, bool& backwards, float startTime, float endTime, float seconds);

// The lines of the legal screen (the version line first).
struct LegalLine {
  std::string text;
  int32_t size = 7;
  int32_t x = 160;
  int32_t y = 0;
};
std::vector<LegalLine> LegalScreenLines(bool usaLayout, bool showVersion);
// The program's version and build time, as the version line shows them.
std::string IntroVersionText();

}  // namespace brackwind
