// The attract demo as a ghost: recorded demos become the ghost record
// (the layout without best times) resampled to 30 frames a second and the
// ghost file attract.json, both read back; a synthetic cartridge's demo is
// recorded by running its code and imported, with cancel honoured.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "console/attract_image.h"
#include "console/console_test_table.h"
#include "convert/attract_demo.h"
#include "engine/track.h"
#include "engine/vehicle_car_file.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {


using Json = nlohmann::ordered_json;
using test::TempDir;

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// A demo whose car drives along x, one unit a frame, upright.
RecordedDemo Demo(std::size_t frames, float secondsPerFrame) {
  RecordedDemo demo;
  demo.headerWord = 0x0305;  // track 5 (low byte)
  demo.stateWord = 0x0102;   // car: the whole word goes to the settings
  demo.headerBytes = {1, 2, 3, 4, 200};
  demo.secondsPerFrame = secondsPerFrame;
  demo.steps = 123456789;
  for (std::size_t i = 0; i < frames; ++i) {
    DemoFrame f;
    f.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(i), 2, 3, 1};
    f.value1 = 0.5f;
    f.value4 = 400.0f + 120.63492f * static_cast<float>(i % 64);
    f.recordFloats = {10, 20, 30, 40};
    f.recordWords = {1, 0, 1, 0};
    f.recordBytes = {static_cast<std::uint8_t>(i % 8), 0, 0, 0};
    demo.frames.push_back(f);
  }
  return demo;
}

TEST(AttractDemoGhost, FiftyHertzDemosAreResampledToThirtyAndSixtyHertzKeptFrameForFrame) {
  const float eur = 0.04f;
  const float usa = 1.0f / 30.0f;
  // Exact multiples fall just short, since 0.04 as a float is a little
  // below 1/25.
  const std::pair<std::size_t, std::size_t> counts[] = {{0, 0}, {1, 1}, {2, 2}, {6, 6}, {7, 8}, {11, 12}, {26, 30}};
  for (const auto& [in, out] : counts) {
    EXPECT_EQ(ResampleDemoFrames(Demo(in, eur)).size(), out) << in;
    EXPECT_EQ(ResampleDemoFrames(Demo(in, usa)).size(), in) << in;
  }
}

TEST(AttractDemoGhost, OnlyMotionIsBlendedAndJumpsAreNot) {
  RecordedDemo demo = Demo(2, 0.04f);
  demo.frames[1].transform[12] = 10.0f;  // ten units on
  demo.frames[1].value4 = 7000.0f;
  demo.frames[1].recordBytes[0] = 5;
  const auto blended = ResampleDemoFrames(demo);
  ASSERT_EQ(blended.size(), 2u);
  // Output 1 sits 25/30 of the way: positions and engine blend, the wheel
  // value comes from the nearer (second) frame.
  const float f = static_cast<float>(25.00000055879356 / 30.0);
  EXPECT_FLOAT_EQ(blended[1][4], 10.0f * f);
  EXPECT_FLOAT_EQ(blended[1][31], 400.0f + (7000.0f - 400.0f) * f);
  EXPECT_EQ(blended[1][23], 5.0f);
  demo.frames[1].transform[12] = 21.0f;  // a jump of more than 20 units
  const auto jumped = ResampleDemoFrames(demo);
  EXPECT_EQ(jumped[1], DemoFrameToGhostState(demo.frames[1]));
}

TEST(AttractDemoGhost, FrameFieldsMapToTheGhostState) {
  DemoFrame f;
  // A half turn about z: the quaternion is (0, 0, 0, 1).
  f.transform = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
  f.value1 = 1.5f;
  f.value2 = -0.25f;
  f.recordFloats = {1, 2, 3, 4};
  f.recordWords = {0xFFFFFFFFu, 0, 1, 5};
  f.recordBytes = {0xFF, 1, 2, 3};
  f.frameBytes = {10, 11, 12, 13, 14};
  f.linkedWord = 0x80000;
  f.value3 = -1.0f;
  f.value4 = 6000.0f;
  f.value5 = 99.0f;
  const GhostState s = DemoFrameToGhostState(f);
  EXPECT_EQ((std::array<float, 7>{s[0], s[1], s[2], s[3], s[4], s[5], s[6]}),
            (std::array<float, 7>{0, 0, 0, 1, 7, 8, 9}));
  EXPECT_EQ(s[13], 1.5f);
  EXPECT_EQ(s[14], -0.25f);
  // Wheels 1 and 2 trade places.
  EXPECT_EQ((std::array<float, 4>{s[15], s[16], s[17], s[18]}), (std::array<float, 4>{1, 3, 2, 4}));
  EXPECT_EQ((std::array<float, 4>{s[19], s[20], s[21], s[22]}), (std::array<float, 4>{-1, 1, 0, 5}));
  EXPECT_EQ((std::array<float, 4>{s[23], s[24], s[25], s[26]}), (std::array<float, 4>{-1, 2, 1, 3}));
  EXPECT_EQ(s[27], 10.0f);
  EXPECT_EQ(s[28], 1.0f);
  EXPECT_EQ(s[29], 1.0f);
  EXPECT_EQ(s[30], 99.0f);
  EXPECT_EQ(s[31], 6000.0f);
  EXPECT_EQ((std::array<float, 4>{s[32], s[33], s[34], s[35]}), (std::array<float, 4>{13, 12, 11, 14}));
}

TEST(AttractDemoGhost, FramesAreQuantisedFieldByField) {
  GhostState s{};
  s[0] = 0.5f;           // stored negated: -16384
  s[35] = 1.0f;          // in bit 0 of the first word
  s[4] = 2048.0f;        // beyond the 24-bit range: clamped
  s[5] = -3.0f;          // negative: 0
  s[15] = 359.6f;        // wheel angle 255
  s[31] = 8000.0f;       // engine 63
  s[33] = 171.0f;        // light band 2
  s[32] = 127.0f;        // light band 0
  s[14] = 0.25f;         // steer: -32 in six bits
  s[19] = 1.0f;
  s[23] = 13.0f;         // low three bits: 5
  const auto f = PackGhostFrame(s);
  EXPECT_EQ(f[0] | f[1] << 8, 0xC001);
  const std::uint32_t a = std::uint32_t{f[8]} | std::uint32_t{f[9]} << 8 | std::uint32_t{f[10]} << 16 |
                          std::uint32_t{f[11]} << 24;
  EXPECT_EQ(a, 0xFFFFFFF8u);
  const std::uint32_t b = std::uint32_t{f[12]} | std::uint32_t{f[13]} << 8 | std::uint32_t{f[14]} << 16 |
                          std::uint32_t{f[15]} << 24;
  EXPECT_EQ(b, 63u << 24 | 2u << 30);
  EXPECT_EQ(f[19], 0x20);
  EXPECT_EQ(f[20], 0x80 | 5 << 4);
  const std::pair<float, int> bands[] = {{127, 0}, {128, 1}, {170, 1}, {171, 2}, {212, 2}, {213, 3}};
  for (const auto& [value, band] : bands) {
    GhostState t{};
    t[32] = value;
    EXPECT_EQ(PackGhostFrame(t)[19] >> 6, band) << value;
  }
}

TEST(AttractDemoGhost, RecordAndGhostFileReadBack) {
  TempDir dir;
  const auto region = dir.path() / "n64" / "eur";
  std::filesystem::create_directories(region);
  const RecordedDemo demo = Demo(26, 0.04f);
  ASSERT_EQ(WriteAttractDemo(demo, region), std::nullopt);

  // The record, read back by hand: the older layout with 30 frames.
  const std::vector<std::uint8_t> record = PackAttractDemoGhost(demo, "n64 eur");
  ASSERT_GE(record.size(), 12u);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "RGho");
  const std::uint32_t length = U32(record, 4);
  EXPECT_EQ(length, 20u + 24u * 30u);
  ASSERT_EQ(record.size(), 8u + length + 152u);
  const uLong adler = adler32(adler32(0L, Z_NULL, 0), record.data() + 12, length - 4);
  EXPECT_EQ(U32(record, 8), adler);
  EXPECT_EQ((std::vector<std::uint8_t>(record.begin() + 12, record.begin() + 28)),
            (std::vector<std::uint8_t>{5, 2, 1, 2, 3, 4, 200, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  const std::size_t trailer = 8 + length;
  EXPECT_EQ((std::array<std::uint32_t, 6>{U32(record, trailer), U32(record, trailer + 4), U32(record, trailer + 8),
                                          U32(record, trailer + 12), U32(record, trailer + 16),
                                          U32(record, trailer + 20)}),
            (std::array<std::uint32_t, 6>{2, 3, 4, 0x0102, 1, 1}));
  std::string name(record.begin() + static_cast<std::ptrdiff_t>(trailer + 24), record.end());
  EXPECT_EQ(name, std::string("n64 eur") + std::string(121, '\0'));

  // The file: each frame on its own line, and it converts back to the
  // same record.
  std::ifstream file(region / "attract.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string content = text.str();
  EXPECT_TRUE(content.ends_with("  ]\n}\n"));
  std::size_t frameLines = 0;
  for (std::size_t at = content.find("\n    {"); at != std::string::npos; at = content.find("\n    {", at + 1)) {
    ++frameLines;
  }
  EXPECT_EQ(frameLines, 30u);
  const Json doc = Json::parse(content);
  EXPECT_EQ(doc["format"], "brackwind-ghost");
  EXPECT_EQ(doc["slotName"], "n64 eur");
  EXPECT_FALSE(doc.contains("slotNameTail"));
  EXPECT_FALSE(doc.contains("bestLapTimeBits"));
  EXPECT_EQ(doc["recording"]["controllerLayout"], 200);
  EXPECT_EQ(doc["recording"]["weather"], 1);
  EXPECT_EQ(doc["settings"]["car"], 0x0102);
  // Upright: w = 1 is stored negated and clamped (-32768), read as 15 bits.
  EXPECT_EQ(doc["frames"][0]["orientation"], Json::array({-16384, 0, 0, 0}));
  EXPECT_EQ(GhostJsonToRecord(doc), record);
}

TEST(AttractDemoGhost, GhostJsonRejectsWhatIsNoGhost) {
  const std::vector<std::uint8_t> record = PackAttractDemoGhost(Demo(3, 1.0f / 30.0f), "n64 usa");
  auto damaged = record;
  damaged[30] ^= 1;  // a frame byte under the checksum
  EXPECT_FALSE(GhostRecordToJson(damaged));
  auto longer = record;
  longer.push_back(0);
  EXPECT_FALSE(GhostRecordToJson(longer));
  auto badSize = record;
  badSize[4] = 5;
  badSize[5] = badSize[6] = badSize[7] = 0;
  EXPECT_FALSE(GhostRecordToJson(badSize));
  Json doc = *GhostRecordToJson(record);
  doc["version"] = 2;
  EXPECT_FALSE(GhostJsonToRecord(doc));
  doc["version"] = 1;
  doc.erase("settings");
  EXPECT_FALSE(GhostJsonToRecord(doc));
}

TEST(AttractDemoGhost, SyntheticCartridgeIsRecordedAndImported) {
  ScopedLibultraTable table(console_test::kTestTable);
  TempDir dir;
  const auto region = dir.path() / "asia";
  std::filesystem::create_directories(region);
  const auto image = console_test::Image(1);
  int asked = 0;
  const auto progress = [&](std::string_view, double) {
    ++asked;
    return true;
  };
  ASSERT_EQ(RecordAttractDemo(image, RomRelease::Asia, region, progress), std::nullopt);
  EXPECT_GE(asked, 1);
  std::ifstream file(region / "attract.json");
  const Json doc = Json::parse(file);
  EXPECT_EQ(doc["slotName"], "n64 asia");
  ASSERT_EQ(doc["frames"].size(), 7u);  // 60 Hz: one ghost frame per game frame
  // The planted frames: x position f + 6 (transform value 12) for game
  // frames 1, 2, 4, ...; the file keeps x in steps of 1/1024.
  EXPECT_EQ(doc["frames"][0]["position"][0], (1 + 6) * 1024);
  EXPECT_EQ(doc["frames"][2]["position"][0], (4 + 6) * 1024);
}

// The asia release is the usa game with other texts: it records with the
// usa console tables, and a real asia cartridge must not fall to another
// release's addresses (the other tests install one table for every release,
// so this mapping is only seen here).
TEST(AttractDemoGhost, EachReleaseRecordsWithItsConsoleTables) {
  const struct {
    RomRelease rom;
    N64DemoRelease demo;
  } cases[] = {{RomRelease::Usa, N64DemoRelease::Usa},
               {RomRelease::Asia, N64DemoRelease::Usa},
               {RomRelease::Jpn, N64DemoRelease::Jpn},
               {RomRelease::Eur, N64DemoRelease::Eur}};
  for (const auto& c : cases) {
    EXPECT_EQ(DemoReleaseOf(c.rom), c.demo) << static_cast<int>(c.rom);
  }
  EXPECT_EQ(&LibultraTableFor(DemoReleaseOf(RomRelease::Asia)), &LibultraTableFor(N64DemoRelease::Usa));
  EXPECT_NE(&LibultraTableFor(DemoReleaseOf(RomRelease::Asia)), &LibultraTableFor(N64DemoRelease::Jpn));
}

// A recorded demo plays only when the track and car it names exist and the
// pack it is installed into holds their engine files (as the engine reads
// the record's bytes: signed).
TEST(AttractDemoGhost, ADemoIsCheckedAgainstThePackItIsInstalledInto) {
  TempDir dir;
  const std::filesystem::path pack = dir.path() / "default";
  test::WriteFile(pack / "tracks" / "desert.trk", "TRACK");
  test::WriteFile(pack / "cars" / "ce.rca", "RCar");
  const struct {
    std::uint32_t headerWord, stateWord;  // the track and the car in their low bytes
    std::optional<std::string> problem;
  } cases[] = {
      {0x12345600, 0x0BADF000, std::nullopt},
      {0x12345678, 0x0BADF000, "The attract demo is left out: it names track 120, which does not exist."},
      {0x000000F0, 0x00000000, "The attract demo is left out: it names track -16, which does not exist."},
      {0x00000000, 0x000000F0, "The attract demo is left out: it names car -16, which does not exist."},
      {0x00000000, 0x00000010, "The attract demo is left out: it names car 16, which does not exist."},
      {0x00000001, 0x00000000, "The attract demo is left out: its track tracks/" + std::string(TrackFileName(1)) +
                                   " is not in the pack."},
      {0x00000000, 0x0000000D, "The attract demo is left out: its car cars/" + std::string(CarCode(13)) +
                                   ".rca is not in the pack."},
  };
  for (const auto& c : cases) {
    RecordedDemo demo;
    demo.headerWord = c.headerWord;
    demo.stateWord = c.stateWord;
    EXPECT_EQ(CheckAttractDemoPlays(demo, pack), c.problem) << std::hex << c.headerWord << " " << c.stateWord;
  }
}

TEST(AttractDemoGhost, RecordingFailuresAndCancel) {
  ScopedLibultraTable table(console_test::kTestTable);
  TempDir dir;
  const auto region = dir.path() / "usa";
  std::filesystem::create_directories(region);
  EXPECT_EQ(RecordAttractDemo(std::vector<std::uint8_t>(0x1000), RomRelease::Usa, region),
            "Cannot record attract demo: The image is too small.");
  EXPECT_EQ(RecordAttractDemo(console_test::Image(2), RomRelease::Usa, region),
            "Cannot record attract demo: The boot code waits on a queue.\n");
  // A demo that never ends: the cancel is seen between slices.
  int asked = 0;
  const auto cancel = [&](std::string_view, double) { return ++asked < 2; };
  EXPECT_EQ(RecordAttractDemo(console_test::Image(4), RomRelease::Usa, region, cancel), "Import cancelled.");
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(std::filesystem::exists(region / "attract.json"));
  // A demo that names a track the pack cannot give (the test program's
  // demo names track 120) is left out.
  EXPECT_EQ(RecordAttractDemo(console_test::Image(1), RomRelease::Usa, region, {}, dir.path()),
            "The attract demo is left out: it names track 120, which does not exist.");
  EXPECT_FALSE(std::filesystem::exists(region / "attract.json"));
}

}  // namespace
}  // namespace brackwind
