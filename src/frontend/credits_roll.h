#pragma once
// The staff credits over the credits demo race. The texts are not part of
// the program: they are read from the main segment of the player's imported
// cartridge, at addresses that depend on the release. Two forms: pages
// shown one after another, each for its own time (credits run), and a list
// of lines that scrolls up the screen (closing run); an ordinary attract
// demo shows nothing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdl/pack_file.h"

namespace brackwind {

class SceneRenderer;
struct FontSet;
struct CartridgeSegment;

struct CreditsPage {
  std::string title;
  float duration = 0.0f;
  std::vector<std::string> lines;  // 0 to 5
};

struct CreditsLine {
  int32_t y = 0;  // 320 x 240 menu space, decreasing as it scrolls
  int32_t size = 0;
  int32_t gap = 0;
  std::string text;
};

// Where a release keeps its two lists (cartridge RAM addresses).
struct CreditsAddresses {
  uint32_t pages = 0;
  uint32_t lines = 0;
};
// The table row of a release ("usa", "eur", "jpn"); nothing for any other
// (asia shares the usa region but not its addresses).
std::optional<CreditsAddresses> CreditsAddressesOf(std::string_view release);

// One text drawn by the roll: centred at x 160 of the 320 x 240 space.
struct CreditsText {
  std::string_view text;
  int32_t y = 0;
  int32_t size = 0;
};

class CreditsRoll {
 public:
  // Empties the roll and reads both lists from the cartridge converted into
  // `cartridgeDirectory`; false (after "Missing credits segment in %s.")
  // when the release has no credits table or no readable main segment.
  bool Load(const PackEntry& cartridgeDirectory);
  // The same from a segment already in memory.
  void Read(const CartridgeSegment& segment, const CreditsAddresses& addresses);
  // One step of the credits state (1/30 s); only while the engine runs a
  // demo race: the closing run scrolls one unit a call, the credits run
  // turns the pages by time.
  void Advance(float seconds);
  // What Draw queues this frame, in order.
  std::vector<CreditsText> VisibleTexts() const;
  void Draw(SceneRenderer& renderer, const FontSet& fonts) const;

  const std::vector<CreditsPage>& Pages() const { return pages_; }
  const std::vector<CreditsLine>& Lines() const { return lines_; }
  uint64_t CurrentPage() const { return currentPage_; }
  float PageClock() const { return pageClock_; }

 private:
  std::vector<CreditsPage> pages_;
  uint64_t currentPage_ = 0;
  float pageClock_ = 0.0f;
  std::vector<CreditsLine> lines_;
};

}  // namespace brackwind
