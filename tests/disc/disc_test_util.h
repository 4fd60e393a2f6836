#pragma once
// Small images shared by the disc tests.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/disc_fixtures.h"
#include "support/disc_image_writers.h"

namespace brackwind::test {

// A volume of the given number of 2048-byte sectors with a primary
// descriptor (volume space = declared, else sectors; empty root at sector
// 18) and a set terminator.
inline std::vector<std::uint8_t> MinimalVolume(std::uint32_t sectors, std::uint32_t declared = 0) {
  IsoVolumeBuilder b(sectors);
  if (declared != 0) sectors = declared;
  b.Descriptor(16, 1, 18, 2048);
  b.Descriptor(17, 255);
  const std::uint8_t size[4] = {static_cast<std::uint8_t>(sectors), static_cast<std::uint8_t>(sectors >> 8),
                                static_cast<std::uint8_t>(sectors >> 16), static_cast<std::uint8_t>(sectors >> 24)};
  b.Put(16 * kUserSectorBytes + 80, size);
  b.PutDirectory(18, {IsoVolumeBuilder::Record(std::string_view("\0", 1), 18, 2048, true),
                      IsoVolumeBuilder::Record(std::string_view("\1", 1), 18, 2048, true)});
  return b.bytes();
}

inline void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// A whole disc in one raw BIN: the data track (20 sectors), a 150-sector
// pregap, then songs of songSectors separated by the given silent gaps.
inline std::vector<std::uint8_t> RawDisc(const std::vector<std::size_t>& gaps, std::size_t songSectors = 300,
                                         std::size_t trailingSilence = 0) {
  std::vector<std::uint8_t> bin = IsoToRawMode1(MinimalVolume(20));
  Append(bin, MakeSilence(150));
  for (std::size_t i = 0; i <= gaps.size(); ++i) {
    Append(bin, MakeAudioSectors(songSectors, static_cast<std::uint32_t>(i)));
    if (i < gaps.size()) Append(bin, MakeSilence(gaps[i]));
  }
  Append(bin, MakeSilence(trailingSilence));
  return bin;
}

// The disc every image format is written from: a Mode 1 data track of 20
// sectors (a volume whose descriptor carries both copies of its size), a
// song that starts with 4 silent sectors, and a second song.
inline ImageDisc ReferenceDisc() {
  auto volume = MinimalVolume(20);
  for (int i = 0; i < 4; ++i) volume[16 * kUserSectorBytes + 84 + static_cast<std::size_t>(i)] = i == 3 ? 20 : 0;
  ImageDisc disc(3);
  disc[0].sectors = IsoToRawMode1(volume);
  disc[1].audio = true;
  disc[1].sectors = MakeSilence(4);
  Append(disc[1].sectors, MakeAudioSectors(26, 2));
  disc[2].audio = true;
  disc[2].sectors = MakeAudioSectors(25, 3);
  return disc;
}

}  // namespace brackwind::test
