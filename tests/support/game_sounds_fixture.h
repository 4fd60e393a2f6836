#pragma once
// The game's sounds in a fixture pack, for the tests that listen to the
// real program: the menu music as an XM module ("music/menu.xm") and the
// race's PC sound effects ("sfx/*.wav": each car's engine, its horn and
// reverse sounds, and the effect names the race plays), all of them tones
// loud enough that the mixed output is plainly not silence.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace brackwind::test {

struct GameSoundOptions {
  bool menuMusic = true;
  // "music/race1.xm" .. "race5.xm": without them a race plays no music, so
  // that what is heard in it is its engines and effects alone.
  bool raceMusic = false;
  bool effects = true;
  // The samples of each car's engine sound ("sfx/ce.wav" ...), 22050 a
  // second: a race's heaviest files when made long.
  size_t engineSamples = 22050;
};

// A looping module of square-wave notes on two channels.
std::vector<uint8_t> LoopingMusicModule();

void WriteGameSounds(const std::filesystem::path& pack, const GameSoundOptions& options = {});

}  // namespace brackwind::test
