/*
 * Reads the credits texts out of a cartridge segment and lays them out over a demo race. Load
 * finds the list addresses for the release and Read follows them to fill pages_ and lines_.
 * Advance then changes either the y of the lines or the page clock, and VisibleTexts works out
 * from that state what Draw puts on screen. The globals race and raceLoad decide which of the two
 * forms runs, so Advance and VisibleTexts must test them alike.
 */
#include "frontend/credits_roll.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <limits>

#include "assets/pack_directories.h"
#include "convert/cartridge_segment.h"
#include "engine/race_globals.h"
#include "engine/race_load.h"
#include "menuscene/menu_scene.h"
#include "render/text_drawer.h"
#include "sdl/settings.h"

namespace brackwind {

namespace {

// Title address at byte 0, duration at 4 and five line addresses from 8 to 24; the last word is
// not read.
constexpr uint32_t kPageRecordBytes = 32;
// Size at byte 4, gap at 8 and text address at 12; the first word is not read.
constexpr uint32_t kLineRecordBytes = 16;
constexpr int32_t kCreditsRun = 1;
constexpr int32_t kClosingRun = 2;

// The release the cartridge directory was imported from: Region, or the
// release record where the import kept it (asia is recorded as "usa").
std::string ReadRelease(const PackEntry& directory) {
  // An empty region is passed on and finds no addresses, so Load then fails.
  const std::string region = ReadCartridgeRegion(directory);
  if (region.empty()) return region;
  const GameConfig ini = ReadCartridgeIni(directory);
  if (std::optional<std::string> release = GetIniString(ini, "Cartridge", kCartridgeReleaseKey)) {
    return *release;
  }
  return region;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::optional<CreditsAddresses> CreditsAddressesOf(std::string_view release) {
  if (release == "usa") return CreditsAddresses{0x8026FFB4u, 0x80270194u};
  if (release == "eur") return CreditsAddresses{0x80271F84u, 0x80272164u};
  if (release == "jpn") return CreditsAddresses{0x80271A34u, 0x80271C14u};
  return std::nullopt;
}

bool CreditsRoll::Load(const PackEntry& cartridgeDirectory) {
  // Emptied before anything can fail, so a failed load leaves no texts from an earlier one.
  pages_.clear();
  lines_.clear();
  currentPage_ = 0;
  pageClock_ = 0.0f;
  const std::optional<CreditsAddresses> addresses = CreditsAddressesOf(ReadRelease(cartridgeDirectory));
  std::optional<CartridgeSegment> segment;
  // A segment is loaded only when the addresses are known, so testing the segment below covers
  // both.
  if (addresses) segment = LoadCartridgeSegments(cartridgeDirectory);
  if (!segment) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Missing credits segment in %s.", cartridgeDirectory.Name().c_str());
    return false;
  }
  Read(*segment, *addresses);
  return true;
}

void CreditsRoll::Read(const CartridgeSegment& segment, const CreditsAddresses& addresses) {
  pages_.clear();
  lines_.clear();
  currentPage_ = 0;
  pageClock_ = 0.0f;
  // Both walks stop at the list's end mark or at the last whole record of
  // the segment; addresses are kept in 64 bits so that a list running to
  // the top of the address space cannot wrap round.
  for (uint64_t at = addresses.pages; at <= 0xFFFFFFFFu && segment.Contains(static_cast<uint32_t>(at), kPageRecordBytes);
       at += kPageRecordBytes) {
    const auto record = static_cast<uint32_t>(at);
    const uint32_t title = segment.ReadWord(record);
    if (title == 0) break;
    CreditsPage page;
    page.title = segment.ReadString(title);
    page.duration = SegmentFloatAt(&segment, record + 4);
    // The first zero address ends the page's lines, even if later slots are filled.
    for (uint32_t k = 0; k < 5; ++k) {
      const uint32_t line = segment.ReadWord(record + 8 + 4 * k);
      if (line == 0) break;
      page.lines.push_back(segment.ReadString(line));
    }
    pages_.push_back(std::move(page));
  }
  // The running position sums sizes and gaps from the cartridge: 64 bits,
  // so that no pair of values can overflow it.
  int64_t position = 240;
  for (uint64_t at = addresses.lines; at <= 0xFFFFFFFFu && segment.Contains(static_cast<uint32_t>(at), kLineRecordBytes);
       at += kLineRecordBytes) {
    const auto record = static_cast<uint32_t>(at);
    const uint32_t text = segment.ReadWord(record + 12);
    if (text == 0) break;
    const auto size = static_cast<int32_t>(SegmentWordAt(&segment, record + 4));
    const auto gap = static_cast<int32_t>(SegmentWordAt(&segment, record + 8));
    CreditsLine line;
    line.size = size;
    line.gap = gap;
    // With a first line of size 20 and gap 10, y is 240 + 15 = 255; the position moves on by 30 to
    // 270, so a second line of size 20 gets y 285.
    line.y = ClampToInt32(position + int64_t{size} * 3 / 4);
    line.text = segment.ReadString(text);
    lines_.push_back(std::move(line));
    position += int64_t{gap} + size;
  }
}

void CreditsRoll::Advance(float seconds) {
  if (race.gameMode != kModeDemo) return;
  if (raceLoad.demoKind == kClosingRun) {
    for (CreditsLine& line : lines_) {
      // Stops at the lowest value, since going below it would overflow.
      if (line.y > std::numeric_limits<int32_t>::min()) --line.y;
    }
  } else if (raceLoad.demoKind == kCreditsRun && currentPage_ < pages_.size()) {
    pageClock_ += seconds;
    // The clock restarts at zero and drops any excess, and at most one page turns per call. After
    // the last page currentPage_ equals the page count, which shows nothing more.
    if (pageClock_ > pages_[currentPage_].duration) {
      pageClock_ = 0.0f;
      ++currentPage_;
    }
  }
}

// The returned texts are views into pages_ and lines_, so they must not be kept across a Load or
// Read.
std::vector<CreditsText> CreditsRoll::VisibleTexts() const {
  std::vector<CreditsText> texts;
  if (race.gameMode != kModeDemo) return texts;
  if (raceLoad.demoKind == kClosingRun) {
    for (const CreditsLine& line : lines_) {
      // The range reaches past the 240-unit screen at both ends, so a line partly over an edge is
      // still drawn.
      if (line.y >= -79 && line.y <= 279) texts.push_back({line.text, line.y, line.size});
    }
  } else if (raceLoad.demoKind == kCreditsRun) {
    // Each page starts with half a second of blank screen, counted within its duration.
    if (currentPage_ >= pages_.size() || pageClock_ <= 0.5f) return texts;
    const CreditsPage& page = pages_[currentPage_];
    const auto n = static_cast<int32_t>(page.lines.size());
    // Centres the block: three lines under a title give h = 132 - 30 = 102, so the lines sit at
    // 102, 122 and 142 and the title at 82.
    const int32_t h = (page.title.empty() ? 127 : 132) - 10 * n;
    for (int32_t i = 0; i < n; ++i) texts.push_back({page.lines[static_cast<size_t>(i)], h + 20 * i, 20});
    texts.push_back({page.title, h - 20, 15});
  }
  return texts;
}

void CreditsRoll::Draw(SceneRenderer& renderer, const FontSet& fonts) const {
  const std::vector<CreditsText> texts = VisibleTexts();
  if (texts.empty()) return;
  const Matrix4 projection = MenuProjection(renderer);
  for (const CreditsText& text : texts) {
    TextStyle style = MenuTextStyle(text.size, 1);
    style.topColour = {255, 255, 255};
    style.bottomColour = {255, 255, 255};
    style.explicitColours = true;
    DrawText(fonts, renderer, text.text, 160, text.y, style, projection.data());
  }
}

}  // namespace brackwind
