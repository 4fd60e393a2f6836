#include "app/race_runner.h"

#include <SDL3/SDL.h>

#include <system_error>

#include "engine/race_globals.h"
#include "engine/track.h"
#include "race/attract_demo.h"
#include "race/race_services.h"
#include "race/race_session.h"
#include "raceview/race_frame.h"
#include "raceview/race_scene.h"
#include "render/scene_renderer.h"
#include "sdl/decode_budget.h"

namespace brackwind {
namespace {

class PassRaceRunner final : public RaceRunner {
 public:
  explicit PassRaceRunner(const PassRaceSetup& setup) : setup_(setup) {
    raceFrameHooks.cartridgeDemoPlaying = [this] { return demo_.IsCartridgeDemo() && race.gameMode == kModeDemo; };
  }
  ~PassRaceRunner() override {
    loadBudget_.reset();
    view_.reset();
    raceFrameHooks.cartridgeDemoPlaying = nullptr;
  }

  void EnsureSoundStarted() override {
    if (setup_.raceSoundStarted != nullptr && *setup_.raceSoundStarted) return;
    // The engine's relative file names start from the asset directory.
    StartRaceSounds(setup_.playEffects, setup_.dataDirectory, setup_.assets);
    if (setup_.raceSoundStarted != nullptr) *setup_.raceSoundStarted = true;
  }

  void StartSession(const RaceSetup& setup) override {
    OpenLoadBudget();
    try {
      setup_.session->Start(setup, setup_.assets / "music", setup_.cdMusic);
    } catch (...) {
      loadBudget_.reset();
      throw;
    }
  }
  RaceTickResult TickSession() override { return setup_.session->Tick(); }
  void AbortSession() override {
    loadBudget_.reset();
    setup_.session->Abort();
  }
  std::vector<RaceCarEntry> CollectCars() override { return CollectRaceCars(); }
  int32_t TrackIndex() override { return RaceTrackIndex(); }
  RaceResult SessionResult() override { return setup_.session->Result(); }
  bool EffectsChanged() override { return setup_.session->volumeAdjusted; }
  uint64_t VolumeLevels() override { return GetVolumeLevels(); }
  std::array<int32_t, 2> Cameras() override { return setup_.session->cameras; }

  bool LoadView(int32_t track, std::span<const RaceCarEntry> cars) override {
    view_.reset();
    problem_.clear();
    // The engine has loaded the race's track: its placed models are the
    // instances the track model may name.
    view_ = LoadRace(*setup_.renderer, setup_.assets, track, cars, &problem_, trackHeader.instanceCount,
                     kRaceDecodeBytes, loadBudget_.get());
    // The load is over: what the race reads from here on (a track of music
    // the player skips to) is no part of it, nor are the menus' files.
    loadBudget_.reset();
    return view_ != nullptr;
  }
  void DestroyView() override {
    loadBudget_.reset();
    view_.reset();
  }
  bool HasView() const override { return view_ != nullptr; }
  void Draw(SceneRenderer& renderer, float fraction) override {
    if (!view_) {
      const float black[4] = {0, 0, 0, 1};
      renderer.BeginScene(black);
      return;
    }
    const std::array<float, 4> clear = view_->ClearColor();

    renderer.BeginScene(clear.data());
    view_->Draw(renderer, fraction);
  }
  bool FreeLookActive() const override { return view_ && view_->FreeLookActive(); }
  void ToggleFreeLook() override {
    if (view_) view_->ToggleFreeLook();
  }
  void MoveFreeLook(float seconds, const std::array<float, 3>& movement, float yaw, float pitch) override {
    if (view_) view_->MoveFreeLook(seconds, movement, {yaw, pitch});
  }

  bool StartDemoRace() override {
    OpenLoadBudget();
    const bool started = StartedWithinBudget([this] { return demo_.StartDemoRace(); });
    problem_ = demo_.problem;
    return started;
  }
  bool StartCreditsRace(bool fromRace) override {
    OpenLoadBudget();
    const bool started = StartedWithinBudget([&] { return demo_.StartCreditsRace(fromRace ? 1 : 0, {}); });
    problem_ = demo_.problem;
    return started;
  }
  std::string Problem() const override { return problem_; }
  bool DemoStep(bool skip) override { return demo_.Step(skip); }
  bool DemoEnding() const override { return demo_.IsEnding(); }
  int32_t DemoCar() const override { return demo_.DemoCar(); }
  std::array<uint8_t, 3> DemoCarColor() const override { return demo_.DemoCarColor(); }
  int32_t DemoTrack() const override { return demo_.Track(); }

 private:
  // A race's load begins when its session starts: the engine then reads
  // the race's own files, its sounds and its music, all charged, on
  // whichever thread reads them, to the budget the scene's load then fills.
  void OpenLoadBudget() {
    loadBudget_.reset();
    loadBudget_ = OpenRaceBudget(setup_.raceDecodeBytes.value_or(kRaceDecodeBytes));
  }
  // A start that fails or throws ends the load it began.
  template <class Start>
  bool StartedWithinBudget(Start&& start) {
    try {
      const bool started = start();
      if (!started) loadBudget_.reset();
      return started;
    } catch (...) {
      loadBudget_.reset();
      throw;
    }
  }

  PassRaceSetup setup_;
  AttractDemo demo_;
  std::unique_ptr<RaceView> view_;
  std::unique_ptr<DecodeBudget> loadBudget_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<RaceRunner> MakePassRaceRunner(const PassRaceSetup& setup) {
  if (setup.renderer == nullptr || setup.session == nullptr) return nullptr;
  return std::make_unique<PassRaceRunner>(setup);
}

}  // namespace brackwind
