/*
 * Builds the day and night sky file names for the track list once, on the first request, and
 * afterwards hands out pointers into that table.
 */
#include "engine/track_sky.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/track.h"

namespace brackwind {
namespace {

constexpr int kSkyTracks = 15;

void FillField(char (&field)[kSkyNameBytes], std::string_view text) {
  std::memset(field, 0, sizeof field);
  // Longer text is cut, and text that fills the field has no terminating zero, so read fields
  // through SkyFieldText.
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), sizeof field));
}

struct SkyTable {
  std::array<std::array<SkyTextureRecord, 2>, kSkyTracks> records{};
  SkyTable() {
    for (int track = 0; track < kSkyTracks; ++track) {
      const char* file = TrackFileName(track);
      if (file == nullptr) continue;
      std::string_view stem(file, strnlen(file, 64));
      // The extension goes and the rest is embedded: "abc.x" gives "cargfx/skytexabcn.lut4" for
      // the night palette.
      if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
      for (int night = 0; night < 2; ++night) {
        const std::string base = "cargfx/skytex" + std::string(stem) + (night != 0 ? "n" : "");
        FillField(records[track][night].palette, base + ".lut4");
        FillField(records[track][night].image, base + ".ci4");
      }
    }
  }
};

}  // namespace

TrackSkyRecord TrackSkyTable(std::int32_t track) {
  // The static table lasts until the program ends, so the returned pointers stay valid and must
  // not be freed.
  static const SkyTable table;
  if (track < 0 || track >= kSkyTracks || TrackFileName(track) == nullptr) return {nullptr, nullptr};
  return {&table.records[static_cast<size_t>(track)][0], &table.records[static_cast<size_t>(track)][1]};
}

std::string SkyFieldText(const char (&field)[kSkyNameBytes]) { return std::string(field, strnlen(field, kSkyNameBytes)); }

}  // namespace brackwind
