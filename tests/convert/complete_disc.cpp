/*
 * Builds in memory the file set of a small but whole game disc for the conversion tests. It starts
 * from the plain fixture's map of names to contents, then overwrites, adds or erases entries until
 * the formats the conversions read are present. Small images and the archive are assembled byte by
 * byte; the string library, movie and sound come from external tools that write into the caller's
 * work folder.
 */
#include <gtest/gtest.h>

#include "complete_disc.h"

#include <cstring>
#include <string>
#include <vector>

#include "convert/import_files.h"
#include "support/console_model_files.h"
#include "support/pe_module.h"
#include "support/temp_dir.h"

namespace brackwind::test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }


// The layout is a 16-byte header, the files' data back to back, then a directory of 76-byte
// records. A name starts at byte 12 of its record, so it may take at most 64 bytes before the copy
// runs past the record.
Bytes Pod(const std::vector<std::pair<std::string, Bytes>>& entries) {
  Bytes pod(16, 0);
  std::memcpy(pod.data(), "POD", 4);
  StoreLittleEndian32(pod, 4, 1);
  StoreLittleEndian32(pod, 8, static_cast<uint32_t>(entries.size()));
  std::vector<uint32_t> offsets;
  for (const auto& [name, data] : entries) {
    offsets.push_back(static_cast<uint32_t>(pod.size()));
    pod.insert(pod.end(), data.begin(), data.end());
  }
  // The directory's offset is known only once all the data is in, so this header field is filled
  // last.
  StoreLittleEndian32(pod, 12, static_cast<uint32_t>(pod.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = pod.size();
    pod.resize(at + 76, 0);
    StoreLittleEndian32(pod, at, offsets[i]);
    StoreLittleEndian32(pod, at + 4, static_cast<uint32_t>(entries[i].second.size()));
    std::memcpy(pod.data() + at + 12, entries[i].first.data(), entries[i].first.size());
  }
  return pod;
}

Bytes Icon() {
  // One 1 x 2 bitmap of 24 bits with its mask.
  Bytes dib(40, 0);
  StoreLittleEndian32(dib, 0, 40);
  StoreLittleEndian32(dib, 4, 1);
  // An icon's height counts colour rows and mask rows together: 2 + 2 = 4. Each row is padded to 4
  // bytes, so 16 bytes follow the 40-byte header.
  StoreLittleEndian32(dib, 8, 4);
  dib[14] = 24;
  for (int v : {10, 20, 30, 0, 40, 50, 60, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}) dib.push_back(static_cast<uint8_t>(v));
  Bytes ico{0, 0, 1, 0, 1, 0, 1, 2, 0, 0, 1, 0, 24, 0};
  ico.resize(22, 0);
  StoreLittleEndian32(ico, 14, static_cast<uint32_t>(dib.size()));
  // The image follows the 6-byte header and one 16-byte entry: 6 + 16 = 22.
  StoreLittleEndian32(ico, 18, 22);
  ico.insert(ico.end(), dib.begin(), dib.end());
  return ico;
}

Bytes Bmp8x2() {
  Bytes b{'B', 'M'};
  b.resize(54, 0);
  // Eight pixels of 3 bytes make 24 per row, already a multiple of 4, so no padding is needed.
  StoreLittleEndian32(b, 2, 54 + 24 * 2);
  StoreLittleEndian32(b, 10, 54);
  StoreLittleEndian32(b, 14, 40);
  StoreLittleEndian32(b, 18, 8);
  StoreLittleEndian32(b, 22, 2);
  b[26] = 1;
  b[28] = 24;
  for (int i = 0; i < 48; ++i) b.push_back(static_cast<uint8_t>(i * 5));
  return b;
}

}  // namespace

VolumeFiles CompleteDiscFiles(const fs::path& work) {
  VolumeFiles files = MakeGameDiscFiles();
  const Bytes car = BuildSyntheticCar().file;
  const Bytes track = BuildSyntheticTrack().file;
  for (auto& [name, content] : files) {
    if (name.starts_with("cars/")) content = AsText(car);
    if (name.starts_with("tracks/")) content = AsText(track);
  }
  files["HaleRally.pod"] =
      AsText(Pod({{"modelLights.blob", BuildSyntheticParts().file}, {"Readme.txt", Bytes{'h', 'i'}}}));
  files["Hale.ico"] = AsText(Icon());
  files.erase("cargfx/sky.bmp");
  files["cargfx/sky1.ci4"] = std::string(64, '\x12');
  files["cargfx/sky1.lut4"] = std::string(32, '\x01');
  files["cargfx/dash.bmp"] = AsText(Bmp8x2());
  files["paint/car.bmp"] = AsText(Bmp8x2());
  const auto dll = MakeStringLibraryDll(work / "dll", {{1, "Main menu"}, {2, "Championship"}});
  // A function that returns a value can't use ASSERT, so a failed build is reported here and the
  // entry is left alone.
  EXPECT_TRUE(dll) << "the string library could not be built (mingw-w64 binutils, scripts/setup.sh)";
  if (dll) files["HRString.dll"] = AsText(*dll);
  Bytes splash(12, 0);
  StoreLittleEndian32(splash, 0, 2);
  StoreLittleEndian32(splash, 4, 1);
  StoreLittleEndian32(splash, 8, 0x1555);
  for (int v : {0xFF, 0x7F, 0x00, 0x00}) splash.push_back(static_cast<uint8_t>(v));
  files["splash.img"] = AsText(splash);
  EXPECT_TRUE(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=5",
                             "-t", "1", "-c:v", "mjpeg", (work / "movie.avi").string()}));
  files["hrally.avi"] = ReadFile(work / "movie.avi");
  // The race's sound effects are copied as they are: a real WAV, so that
  // what the import installs can be checked by a WAV reader.
  EXPECT_TRUE(RunTool({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", (work / "engine.wav").string(), "synth",
                       "0.2", "sine", "110"}));
  files["sfx/engine.wav"] = ReadFile(work / "engine.wav");
  return files;
}


}  // namespace brackwind::test
