#pragma once
// The races that nobody drives: the attract demo that plays when the game
// is left idle, and the credits and closing runs. The engine replays a
// recording in its demonstration mode; this service chooses the recording,
// checks it before the engine loads anything named in it, starts the
// engine, steps it, and ends a demo that is skipped or whose cartridge
// recording nears its end.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brackwind {

inline constexpr char kAttractDemoProperty[] = "brackwind.attract-demo";

// The cartridge regions whose own attract recording can play, and how much
// of its end is cut away by the closing wipe.
struct CartridgeDemoCut {
  const char* region;
  std::int32_t framesCut;
  float fadeSeconds;
};
inline constexpr std::array<CartridgeDemoCut, 3> kCartridgeDemoCuts{{
    {"usa", 6, 0.2f},
    {"jpn", 15, 0.033333335f},
    {"eur", 18, 0.6f},
}};

class AttractDemo {
 public:
  // Publishes itself (kAttractDemoProperty) and answers the engine's
  // question for the attract recording's file; both end with the object.
  AttractDemo();
  ~AttractDemo();
  AttractDemo(const AttractDemo&) = delete;
  AttractDemo& operator=(const AttractDemo&) = delete;

  // The next recording in turn, relative to the working directory (the
  // asset directory while races run): RallyIntro1.dat, RallyIntro2.dat and,
  // when the cartridge's demo was imported, n64/base/attract.dat (read
  // from its .json twin).
  const std::string& NextAttractDemo();

  // Starts the next attract demonstration; false (with the reason logged)
  // when its recording cannot be read or names a track or car that does
  // not exist, and then the engine is left as it was.
  bool StartDemoRace();
  // The credits run (n 0) or the closing run after the season (n 1), from
  // the recordings in `recordingDirectory`, a folder of the engine's tree
  // (empty: the tree itself).
  bool StartCreditsRace(std::uint32_t n, const std::filesystem::path& recordingDirectory);
  // One 1/30 s step; false once the demonstration is over.
  bool Step(bool skip);

  bool IsEnding() const;
  bool IsCartridgeDemo() const { return cartridgeRegion.has_value(); }
  std::int32_t DemoCar() const;
  std::array<std::uint8_t, 3> DemoCarColor() const;
  std::int32_t Track() const;

  std::uint64_t nextDemo = 0;
  std::string demoFile;
  // Why the last StartDemoRace or StartCreditsRace refused its recording
  // (the line it logged); empty after one that started.
  std::string problem;
  std::optional<std::uint64_t> cartridgeRegion;

 private:
  bool creditsDirectorySet_ = false;
};

// The engine's entry for the attract recording: the file the published
// service chose for the demonstration being started; empty without one.
std::filesystem::path GetAttractDemoFile();

// Why a demonstration recording cannot be played (it cannot be read, or its
// track or car is outside the engine's tables); nothing when it can.
std::optional<std::string> CheckDemoRecording(const std::filesystem::path& file);

}  // namespace brackwind
