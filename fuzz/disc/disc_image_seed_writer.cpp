// Writes seeds for the disc image fuzz targets: one folder per format with
// its descriptor (or whole image) in the forms the writers know.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_disc_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s directory\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  using namespace brackwind;
  const fs::path out = argv[1];
  const fs::path work = out / "work";
  fuzz::WriteFuzzImages(work);
  for (const char* ext : {"ccd", "mds", "nrg", "bwt", "b5t", "cdi", "isz", "pdi"}) {
    fs::create_directories(out / ext);
    fs::copy_file(work / (std::string("disc.") + ext), out / ext / "seed", fs::copy_options::overwrite_existing);
  }
  // The other footers and forms of the single-file formats.
  const test::ImageDisc disc = fuzz::FuzzDisc();
  test::WriteNero(out / "nrg" / "old", disc, false);
  test::WriteDiscJuggler(out / "cdi" / "v4", disc, 4, false, 2);
  test::WriteDiscJuggler(out / "cdi" / "v6", disc, 6, false, 2);
  test::WriteDiscJuggler(out / "cdi" / "compact", disc, 6, true, 2);
  test::WritePdi(out / "pdi" / "cooked", std::vector<std::uint8_t>(20 * 2048, 0), 2048);
  test::IszOptions plain;
  plain.longHeader = false;
  plain.chunkSectors = 4;
  test::WriteIsz(out / "isz" / "one-file.isz", test::PlainBin(disc), plain);
  fs::remove_all(work);
  return 0;
}
