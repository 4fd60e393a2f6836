#pragma once
// A short race over what a loader accepted, for the car and track fuzz
// targets: what a reader lets through must be safe where the race uses it.
// The race runs the engine's own step (drivers, physics, cameras, sounds,
// the world's effects) and, every few steps, what the race view computes
// from the state before it draws: the visible set of every camera of the
// car, the car shadows, and the body's sky reflection and highlight.
//
// An engine error ends the race early, as it would end a race in the game:
// the engine refused what it met, which is a sound outcome.
#include <cstdint>
#include <vector>

namespace brackwind {
class ModelLoader;
}

namespace brackwind::fuzz {

struct ShortRace {
  ModelLoader* loader = nullptr;  // the target's published loader
  std::vector<std::uint8_t> trackBytes;  // empty: the built loop arena
  std::vector<std::uint8_t> carBytes;    // empty: the built car
  std::int32_t trackNumber = 0;
  std::int32_t weather = 0;
  int steps = 60;
};

// Runs the race; returns false when an engine error ended it.
bool RunShortRace(const ShortRace& race);

}  // namespace brackwind::fuzz
