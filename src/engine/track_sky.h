#pragma once
// The sky images of each track that cars mirror on their bodies: a day and
// a night record, each two fixed 32-byte file-name fields (a palette ending
// ".lut4" and an image ending ".ci4", relative to the data directory). The
// fields are NUL-padded, but a reader must not rely on a NUL: read them
// with SkyFieldText.
#include <cstdint>
#include <string>

namespace brackwind {

inline constexpr int kSkyNameBytes = 32;

struct SkyTextureRecord {
  char palette[kSkyNameBytes];
  char image[kSkyNameBytes];
};

struct TrackSkyRecord {
  const SkyTextureRecord* day;
  const SkyTextureRecord* night;
};

// The records of track number 0..14; both null outside. The names follow
// the disc's sky files: "cargfx/skytex" + the track file's stem (+ "n" at
// night), so that the import's converted "cargfx/skytex<stem>.png" is found.
TrackSkyRecord TrackSkyTable(std::int32_t track);

// The text of a fixed field, at most kSkyNameBytes characters long.
std::string SkyFieldText(const char (&field)[kSkyNameBytes]);

}  // namespace brackwind
