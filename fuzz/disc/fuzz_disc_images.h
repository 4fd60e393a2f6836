#pragma once
// The small disc that the image fuzz targets start from, written in every
// format into one folder: the seed writer keeps each format's descriptor,
// the targets keep the data files beside the descriptor they vary.
#include <filesystem>

#include "support/disc_fixtures.h"
#include "support/disc_image_writers.h"

namespace brackwind::fuzz {

inline test::ImageDisc FuzzDisc() {
  test::IsoVolumeBuilder b(20);
  b.Descriptor(16, 1, 18, 2048);
  b.Descriptor(17, 255);
  for (int i = 0; i < 4; ++i) {
    b.sector(16)[80 + i] = i == 0 ? 20 : 0;
    b.sector(16)[87 - i] = i == 0 ? 20 : 0;
  }
  test::ImageDisc disc(3);
  disc[0].sectors = test::IsoToRawMode1(b.bytes());
  disc[1].audio = true;
  disc[1].sectors = test::MakeSilence(1);
  const auto song = test::MakeAudioSectors(2, 1);
  disc[1].sectors.insert(disc[1].sectors.end(), song.begin(), song.end());
  disc[2].audio = true;
  disc[2].sectors = test::MakeAudioSectors(2, 2);
  return disc;
}

// Every format of the disc, each named "disc" with its own extension.
inline void WriteFuzzImages(const std::filesystem::path& dir) {
  const test::ImageDisc disc = FuzzDisc();
  std::filesystem::create_directories(dir);
  test::WriteCloneCd(dir / "disc.ccd", disc);
  test::WriteAlcohol(dir / "disc.mds", dir / "disc.md1", disc, 21);
  test::WriteNero(dir / "disc.nrg", disc, true);
  test::WriteBlindWrite4(dir / "disc.bwt", dir / "disc.bwi", disc);
  test::WriteBlindWrite5(dir / "disc.b5t", disc);
  test::WriteDiscJuggler(dir / "disc.cdi", disc, 5, false, 2);
  test::IszOptions isz;
  isz.segmentTableCapacity = 8 * 2352;
  test::WriteIsz(dir / "disc.isz", test::PlainBin(disc), isz);
  test::WritePdi(dir / "disc.pdi", test::PlainBin(disc), 2448);
}

}  // namespace brackwind::fuzz
