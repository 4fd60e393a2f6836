// The attract demo service: the recordings in turn, the checks that keep a
// recording's track and car inside the engine's tables, the region cut of
// the cartridge's recording, a skip, and a whole demonstration on the
// synthetic loop arena that poses its car exactly on the recorded frames.
#include <gtest/gtest.h>

#include "race/attract_demo.h"

#include <SDL3/SDL.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/n64_mixer.h"
#include "engine/checked_file.h"
#include "engine/engine_runtime.h"
#include "engine/ghost_json.h"
#include "engine/ghost_record.h"
#include "engine/model_loader.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "engine/race_phase.h"
#include "engine/race_process.h"
#include "engine/track.h"
#include "engine/vehicle.h"
#include "engine/world_wipe.h"
#include "sdl/refused_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/vehicle_fixtures.h"
#include "support/vehicle_race.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;

// Runs the test in a directory of its own, which the engine's names start
// from, as the program hands the engine the asset tree.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
    SetEngineFileRoot(PackTreeRoot(dir));
  }
  ~InDirectory() {
    SetEngineFileRoot(PackEntry());
    fs::current_path(previous_);
  }

 private:
  fs::path previous_;
};

std::string Bytes(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The loop arena as the track file of track 0, which the demo checks before
// it starts (the tests' races load the arena itself through the load hook).
void WriteDemoTrackFile() {
  fs::create_directories("tracks");
  test::WriteFile(fs::path("tracks") / TrackFileName(0), Bytes(test::BuildArenaTrack(test::LoopArena())));
}

// A recording of `frames` (one still frame unless given) on track and car
// (the recording block's first two bytes, signed).
std::vector<std::uint8_t> Recording(std::int8_t track, std::int8_t car,
                                    const std::vector<std::uint8_t>& frames = std::vector<std::uint8_t>(kGhostFrameBytes)) {
  GhostRecordParts parts;
  parts.recordingBlock[0] = static_cast<std::uint8_t>(track);
  parts.recordingBlock[1] = static_cast<std::uint8_t>(car);
  parts.frames = frames;
  return BuildGhostRecord(parts);
}

TEST(AttractDemo, RecordingsTakeTurnsWithTheCartridgeDemoWhileItIsImported) {
  test::TempDir dir("attract-turns");
  InDirectory in(dir.path());
  fs::create_directories("n64/base");
  test::WriteFile("n64/base/cartridge.ini", "[Cartridge]\nRegion=usa\n");
  test::WriteFile("n64/base/attract.json", "{}");
  AttractDemo demo;
  EXPECT_EQ(demo.NextAttractDemo(), "RallyIntro1.dat");
  EXPECT_FALSE(demo.IsCartridgeDemo());
  EXPECT_EQ(demo.NextAttractDemo(), "RallyIntro2.dat");
  EXPECT_EQ(demo.NextAttractDemo(), "n64/base/attract.dat");
  EXPECT_EQ(demo.cartridgeRegion, std::optional<std::uint64_t>(0));
  EXPECT_EQ(GetAttractDemoFile(), fs::path("n64/base/attract.dat"));
  EXPECT_EQ(demo.NextAttractDemo(), "RallyIntro1.dat");
  EXPECT_FALSE(demo.IsCartridgeDemo());
  // Without the import the position is taken among the two PC recordings.
  demo.nextDemo = 2;
  fs::remove("n64/base/attract.json");
  EXPECT_EQ(demo.NextAttractDemo(), "RallyIntro1.dat");
  EXPECT_EQ(demo.nextDemo, 1u);
  // A cartridge of another region than the table's rows adds nothing.
  test::WriteFile("n64/base/attract.json", "{}");
  test::WriteFile("n64/base/cartridge.ini", "[Cartridge]\nRegion=asia\n");
  EXPECT_EQ(demo.NextAttractDemo(), "RallyIntro2.dat");
  EXPECT_EQ(demo.NextAttractDemo(), "RallyIntro1.dat");
}

TEST(AttractDemo, PublishesItselfForTheEngineOnlyWhileItLives) {
  {
    AttractDemo demo;
    demo.demoFile = "RallyIntro2.dat";
    ASSERT_NE(raceLoadHooks.attractDemoFile, nullptr);
    EXPECT_EQ(raceLoadHooks.attractDemoFile(), fs::path("RallyIntro2.dat"));
    EXPECT_EQ(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kAttractDemoProperty, nullptr), &demo);
  }
  EXPECT_EQ(raceLoadHooks.attractDemoFile, nullptr);
  EXPECT_EQ(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kAttractDemoProperty, nullptr), nullptr);
  EXPECT_EQ(GetAttractDemoFile(), fs::path());
}

TEST(AttractDemo, ARecordingOutsideTheEnginesTablesIsNotPlayed) {
  test::TempDir dir("attract-range");
  InDirectory in(dir.path());
  WriteDemoTrackFile();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  std::vector<std::uint8_t> damaged = Recording(0, 0);
  damaged[12] ^= 0xFF;  // the stored checksum
  const Case cases[] = {
      {"a negative car (signed byte)", Recording(0, -128), "names car -128"},
      {"a car past the table", Recording(0, 16), "names car 16"},
      {"a negative track", Recording(-1, 0), "names track -1"},
      {"a track past the table", Recording(40, 0), "names track 40"},
      {"a damaged record", damaged, "damaged"},
      // No car to show: the demonstration would be a black screen.
      {"a recording without frames", Recording(0, 0, {}), "the recording holds no frames."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile("RallyIntro1.dat", Bytes(c.bytes));
    AttractDemo demo;
    race.gameMode = kModeArcade;
    test::LogCapture log;
    (void)TakeRefusedFiles();
    EXPECT_FALSE(demo.StartDemoRace());
    EXPECT_EQ(log.Count(c.reason), 1u);
    EXPECT_EQ(race.gameMode, kModeArcade) << "the engine was not started";
    // The recording is its pack's file at fault: noted, so that its pack
    // takes its way.
    EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{EngineFilePath("RallyIntro1.dat")});
  }
  AttractDemo demo;
  demo.nextDemo = 1;
  test::LogCapture log;
  EXPECT_FALSE(demo.StartDemoRace());  // RallyIntro2.dat does not exist
  EXPECT_EQ(log.Count("cannot be read"), 1u);
  EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{}) << "a missing recording is not a damaged one";
  EXPECT_EQ(CheckDemoRecording("RallyIntro1.dat").has_value(), true);
  test::WriteFile("RallyIntro1.dat", Bytes(Recording(0, 15)));
  EXPECT_EQ(CheckDemoRecording("RallyIntro1.dat"), std::nullopt);
  // The same as a ghost file of JSON, read in place of a record that is not
  // there, with "frames": [].
  fs::remove("RallyIntro1.dat");
  std::optional<nlohmann::ordered_json> json = GhostRecordToJson(Recording(0, 15));
  ASSERT_TRUE(json);
  test::WriteFile("RallyIntro1.json", json->dump());
  EXPECT_EQ(CheckDemoRecording("RallyIntro1.dat"), std::nullopt);
  (*json)["frames"] = nlohmann::ordered_json::array();
  test::WriteFile("RallyIntro1.json", json->dump());
  (void)TakeRefusedFiles();
  EXPECT_EQ(CheckDemoRecording("RallyIntro1.dat"), std::optional<std::string>("the recording holds no frames."));
  // The file that stands there is the one named.
  EXPECT_EQ(TakeRefusedFiles(), std::vector<fs::path>{EngineFilePath("RallyIntro1.json")});
}

// The closing wipe of a cartridge recording: frames cut from its end and the
// wipe's time by region; a skip closes in 0.2 s unless a wipe already closes.
TEST(AttractDemo, TheCartridgeRecordingEndsByItsRegionAndASkipClosesTheWipe) {
  struct Case {
    std::uint64_t row;
    std::int32_t framesCut;
    float seconds;
  };
  const Case cases[] = {{0, 6, 0.2f}, {1, 15, 1.0f / 30.0f}, {2, 18, 0.6f}};
  SetProcess(ProcessIdle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    AttractDemo demo;
    demo.cartridgeRegion = c.row;
    race.dataLoaded = 1;
    ghostSlots.frameCounts[1] = 300;
    wipe = WipeState{};
    SetWipeLevel(1.0f);
    racePhases.endKind = 0;
    ghostSlots.playPositions[1] = 300 - c.framesCut - 2;  // one frame too early
    EXPECT_TRUE(demo.Step(false));
    EXPECT_EQ(racePhases.endKind, 0);
    EXPECT_FALSE(IsWipeClosing());
    ghostSlots.playPositions[1] = 300 - c.framesCut - 1;
    EXPECT_TRUE(demo.Step(false));
    EXPECT_EQ(racePhases.endKind, 1);
    EXPECT_TRUE(IsWipeClosing());
    EXPECT_FALSE(demo.IsEnding());
    // The wipe closes in the region's time.
    EXPECT_FLOAT_EQ(wipe.rate, -1.0f / c.seconds);
    // A skip while the wipe closes changes nothing.
    raceLoad.demoSkipped = 0;
    EXPECT_TRUE(demo.Step(true));
    EXPECT_FALSE(demo.IsEnding());
  }
  AttractDemo pc;
  wipe = WipeState{};
  SetWipeLevel(1.0f);
  raceLoad.demoSkipped = 0;
  ghostSlots.playPositions[1] = 299;
  EXPECT_TRUE(pc.Step(false));
  EXPECT_FALSE(IsWipeClosing()) << "a PC recording has no region cut";
  EXPECT_TRUE(pc.Step(true));
  EXPECT_TRUE(pc.IsEnding());
  EXPECT_TRUE(IsWipeClosing());
  SetProcess(ProcessRaceQuit);
  EXPECT_FALSE(pc.Step(false));
  SetProcess(nullptr);
}

TEST(AttractDemo, ADemoQuietensTheEffects) {
  N64MixerOwner mixer = CreateN64Mixer();
  test::TempDir dir("attract-quiet");
  InDirectory in(dir.path());
  WriteDemoTrackFile();
  test::WriteFile("RallyCredits.dat", Bytes(Recording(0, 0)));
  AttractDemo demo;
  for (const auto& [before, after] : {std::pair<int, int>{255, 191}, {3, 2}}) {
    GetN64MixerState()->effectsVolume = static_cast<std::uint8_t>(before);
    ASSERT_TRUE(demo.StartCreditsRace(0, {}));
    EXPECT_EQ(GetN64MixerState()->effectsVolume, after);
    EXPECT_EQ(raceLoad.demoKind, 1);
    EXPECT_EQ(race.gameMode, kModeDemo);
  }
  SetProcess(nullptr);
  DestroyN64Mixer(std::move(mixer));
}

// A recording made on the loop arena, played back as an attract demo from
// its file: the car stands on each recorded frame in order until the
// recording runs out, and the demonstration ends by itself.
TEST(AttractDemo, ADemoPlaysItsRecordingToTheEnd) {
  std::vector<std::uint8_t> frames;
  std::vector<std::array<float, 3>> recorded;
  {
    test::VehicleRaceOptions options;
    options.arena = test::LoopArena();
    options.computerDrivers = true;
    test::VehicleRace drive(options);
    for (int step = 0; step < 150; ++step) {
      drive.Step();
      GhostState state{};
      GatherGhostState(vehicles[0], state);
      const GhostFrame frame = PackGhostFrame(state);
      frames.insert(frames.end(), frame.begin(), frame.end());
      GhostState unpacked = state;
      UnpackGhostFrame(unpacked, frame);
      recorded.push_back({unpacked[4], unpacked[5], unpacked[6]});
    }
  }
  ASSERT_GT(std::abs(recorded.back()[0] - recorded.front()[0]) + std::abs(recorded.back()[1] - recorded.front()[1]),
            10.0f)
      << "the recorded car moved";

  test::TempDir dir("attract-play");
  InDirectory in(dir.path());
  WriteDemoTrackFile();
  test::WriteFile("RallyIntro1.dat", Bytes(Recording(0, 3, frames)));
  ModelLoader* loader = nullptr;
  CreateModelLoader(&loader);
  auto runtime = std::make_unique<EngineRuntime>();
  raceLoadHooks.loadTrack = test::LoadLoopArenaTrack;
  raceLoadHooks.setupCar = test::LoadFixtureCarInSlot;
  SetMillisecondSource([] { return std::uint32_t{0}; });
  {
    AttractDemo demo;
    ASSERT_TRUE(demo.StartDemoRace());
    ASSERT_TRUE(demo.Step(false));
    ASSERT_NE(race.dataLoaded, 0);
    EXPECT_EQ(demo.Track(), 0);
    EXPECT_EQ(demo.DemoCar(), 3);
    EXPECT_EQ(demo.DemoCarColor(), (std::array<std::uint8_t, 3>{255, 255, 255}));
    // Each step, the loading one first, poses the car on the next recorded
    // frame, none skipped.
    const float* first = vehicles[0].chassis.state.position;
    ASSERT_EQ((std::array<float, 3>{first[0], first[1], first[2]}), recorded[0]);
    size_t next = 1;
    int steps = 1;
    for (; steps < 30 * 60 && demo.Step(false); ++steps) {
      if (next >= recorded.size()) continue;
      const float* p = vehicles[0].chassis.state.position;
      ASSERT_EQ((std::array<float, 3>{p[0], p[1], p[2]}), recorded[next]) << "step " << steps;
      ++next;
    }
    EXPECT_EQ(next, recorded.size()) << "the recording was played to its end";
    EXPECT_LT(steps, 30 * 60) << "the demonstration ended by itself";
    EXPECT_FALSE(demo.IsEnding());
  }
  SetProcess(nullptr);
  SetMillisecondSource(nullptr);
  raceLoadHooks = RaceLoadHooks{};
  DestroyEngineRuntime(runtime.get());
  DestroyModelLoader(loader);
}

}  // namespace
}  // namespace brackwind
