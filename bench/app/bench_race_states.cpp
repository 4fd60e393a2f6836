// bench-race-states [steps]: the costs the top-level states add to races.
// 1. A step of the attract demo (the engine replaying a recording on the
//    loop arena, with the demo's own skip and region checks) beside a race
//    step of one computer-driven vehicle on the same arena, the reference
//    bench-race prints, in the same run; goal: at most 1.2x.
// 2. A race frame of the states (the race steps of the frame, the camera
//    choices, the drawing call) in which a player's camera changes, with
//    the save handed to the settings writer, beside the same frame saving
//    the settings file on the frame, and beside a frame without a change.
//    The race itself is a stand-in here: only the states' own work counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_writer.h"
#include "app/top_level_states.h"
#include "engine/engine_runtime.h"
#include "engine/ghost_record.h"
#include "engine/model_loader.h"
#include "engine/race_load.h"
#include "engine/race_process.h"
#include "engine/vehicle.h"
#include "frontend/intro_screen.h"
#include "race/attract_demo.h"
#include "render/scene_renderer.h"
#include "support/inert_race_runner.h"
#include "support/temp_dir.h"
#include "support/vehicle_race.h"

namespace {

using namespace brackwind;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double Microseconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

struct StepFigures {
  double raceMedian = 0;
  double demoMedian = 0;
  int demoSteps = 0;
};

StepFigures RunSteps(int steps) {
  StepFigures figures;
  std::vector<uint8_t> frames;
  std::vector<double> times;
  {
    test::VehicleRaceOptions options;
    options.arena = test::LoopArena();
    options.computerDrivers = true;
    options.lapCount = 1000;
    test::VehicleRace race(options);
    for (int s = 0; s < steps; ++s) {
      const auto start = Clock::now();
      race.Step();
      times.push_back(Microseconds(start, Clock::now()));
      if (s < 1800) {
        GhostState state{};
        GatherGhostState(vehicles[0], state);
        const GhostFrame frame = PackGhostFrame(state);
        frames.insert(frames.end(), frame.begin(), frame.end());
      }
    }
  }
  figures.raceMedian = Median(times);

  test::TempDir dir("bench-race-states");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  GhostRecordParts parts;
  parts.frames = frames;
  const std::vector<uint8_t> record = BuildGhostRecord(parts);
  test::WriteFile("RallyIntro1.dat", std::string(record.begin(), record.end()));
  ModelLoader* loader = nullptr;
  CreateModelLoader(&loader);
  auto runtime = std::make_unique<EngineRuntime>();
  raceLoadHooks.loadTrack = test::LoadLoopArenaTrack;
  raceLoadHooks.setupCar = test::LoadFixtureCarInSlot;
  SetMillisecondSource([] { return std::uint32_t{0}; });
  times.clear();
  {
    AttractDemo demo;
    if (!demo.StartDemoRace() || !demo.Step(false)) {
      std::fprintf(stderr, "The demo did not start.\n");
      std::exit(1);
    }
    // Steps while the recording plays (the demo ends some time after it).
    for (int s = 0; s < steps && s + 2 < static_cast<int>(frames.size() / 24); ++s) {
      const auto start = Clock::now();
      if (!demo.Step(false)) break;
      times.push_back(Microseconds(start, Clock::now()));
    }
  }
  figures.demoSteps = static_cast<int>(times.size());
  figures.demoMedian = Median(times);
  SetProcess(nullptr);
  SetMillisecondSource(nullptr);
  raceLoadHooks = RaceLoadHooks{};
  DestroyEngineRuntime(runtime.get());
  DestroyModelLoader(loader);
  fs::current_path(previous);
  return figures;
}

// The menus and the race as far as the states see them in a race.
class IdleScreens final : public StateScreens {
 public:
  bool HasIntro() const override { return false; }
  void RestartIntro() override {}
  IntroResult TickIntro(SceneRenderer&, float, const IntroInput&) override { return IntroResult::kRunning; }
  bool IntroPlayingVideo() const override { return false; }
  bool IntroShowsVideoControls() const override { return false; }
  void DrawVideoControls(SceneRenderer&, uint32_t, uint32_t, float) override {}
  bool HasMenus() const override { return true; }
  void ReturnToMainMenu() override {}
  MenuAction ProcessMenus(SceneRenderer&, float, const MenuButtons&, bool, const MenuInput&) override {
    return first_ ? (first_ = false, MenuAction::kRace) : MenuAction::kNone;
  }
  int32_t MenuPlayerCount() const override { return 1; }
  bool MainMenuShown() const override { return true; }
  void StartMenuMusic() override {}
  void StopMenuMusic() override {}
  void FillRaceSetup(RaceSetup&) override {}
  void FinishRace(RaceTickResult, const RaceResult&, bool, uint64_t) override {}
  void OpenOptions() override {}
  bool WantsTextInput() const override { return false; }
  bool MainMenuAttractDemo() const override { return false; }
  void LoadCredits() override {}
  void AdvanceCredits(float) override {}
  void HideCredits() override {}

 private:
  bool first_ = true;
};

class EndlessRace final : public test::InertRaceRunner {
 public:
  explicit EndlessRace(bool cameraChanges) : cameraChanges_(cameraChanges) {}
  RaceTickResult TickSession() override {
    if (cameraChanges_) camera_ = (camera_ + 1) % 4;
    return RaceTickResult::kGoesOn;
  }
  std::array<int32_t, 2> Cameras() override { return {cameraChanges_ ? camera_ : -1, -1}; }
  bool DemoEnding() const override { return false; }

 private:
  bool cameraChanges_;
  int32_t camera_ = 0;
};

IntroKeys NoKeys() { return {}; }

SceneRenderer& UnusedRenderer() {
  alignas(SceneRenderer) static std::byte storage[sizeof(SceneRenderer)];
  return *reinterpret_cast<SceneRenderer*>(storage);
}

enum class SaveKind { kNone, kWriter, kOnTheFrame };

// The median microseconds of a race frame of the states (one step a frame).
double RunFrames(SaveKind kind, int frames, const fs::path& settingsFile) {
  GameConfig settings;
  for (int i = 0; i < 40; ++i) SetIniValue(settings, "Game", "Key" + std::to_string(i), "value");
  RaceOptions options;
  options.settings = &settings;
  std::shared_ptr<SettingsWriter> writer;
  if (kind == SaveKind::kWriter) {
    writer = std::make_shared<SettingsWriter>(settingsFile, "Cannot save camera settings.");
    options.saveSettings = [writer](const GameConfig& s) { writer->Save(s); };
  } else if (kind == SaveKind::kOnTheFrame) {
    options.saveSettings = [settingsFile](const GameConfig& s) { SaveIni(s, settingsFile); };
  }
  GameStates states(std::make_unique<IdleScreens>(), std::make_unique<EndlessRace>(kind != SaveKind::kNone),
                    std::move(options), &NoKeys);
  StateFrame frame;
  frame.frameSeconds = 0.033333335f;  // one race step a frame
  states.StepAndDraw(UnusedRenderer(), frame);
  states.AfterPresent();
  std::vector<double> times;
  for (int f = 0; f < frames; ++f) {
    const auto start = Clock::now();
    states.StepAndDraw(UnusedRenderer(), frame);
    times.push_back(Microseconds(start, Clock::now()));
  }
  if (writer) writer->Flush();
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::max(200, std::atoi(argv[1])) : 1500;
  const StepFigures s = RunSteps(steps);
  std::printf("bench-race-states\n");
  std::printf("race step, 1 computer-driven vehicle on the loop arena (bench-race's reference): %.2f us median\n",
              s.raceMedian);
  std::printf("attract demo step replaying its recording (%d steps): %.2f us median; %.2fx the race step (goal at most "
              "1.2x)\n",
              s.demoSteps, s.demoMedian, s.demoMedian / s.raceMedian);

  brackwind::test::TempDir dir("bench-race-states-settings");
  const fs::path file = dir.path() / "HaleRally.ini";
  const int frames = 400;
  const double none = RunFrames(SaveKind::kNone, frames, file);
  const double writer = RunFrames(SaveKind::kWriter, frames, file);
  const double onFrame = RunFrames(SaveKind::kOnTheFrame, frames, file);
  std::printf("race frame of the states, no camera change: %.2f us median\n", none);
  std::printf("race frame with a camera change, save handed to the settings writer: %.2f us median (%.1fx)\n", writer,
              writer / none);
  std::printf("race frame with a camera change, settings saved on the frame: %.2f us median (%.1fx)\n", onFrame,
              onFrame / none);
  return 0;
}
