// The JSON ghost file: exact text, lossless round trips of both binary
// layouts, refusals, and its checksum against an independent Adler-32.
#include <gtest/gtest.h>

#include "engine/ghost_json.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "engine/ghost_record.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using Json = nlohmann::ordered_json;

void SetJsonU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Byte i is i * 13 + 1 modulo 256, so byte 22 of the first frame is 287 - 256 = 31 and its
// reserved bytes are non-zero unless a test clears them.
std::vector<std::uint8_t> JsonFrames(std::size_t n) {
  std::vector<std::uint8_t> f(n * kGhostFrameBytes);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return f;
}

// frames is only viewed, so its storage must last through the call, and name is copied without its
// terminator and must fit in slotName.
std::vector<std::uint8_t> Newer(std::span<const std::uint8_t> frames, const char* name = "PLAYER") {
  GhostRecordParts p;
  p.bestLapTimeBits = 0x42700000;
  // All bits set is a NaN as a float, so the times travel as integer bits; 0x42700000 is 60.0f and
  // shows up as 1114636288.
  p.bestRaceTimeBits = 0xFFFFFFFF;
  // 0xFE and 0x80 come out as the signed values -2 and -128, while 200 stays unsigned. The last
  // eight bytes form two little-endian words, 0x04030201 = 67305985 and 4294967295.
  p.recordingBlock = {5, 0xFE, 1, 0, 1, 2, 200, 0x80, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF};
  p.frames = frames;
  p.settings = {-1, 2, 3, 4, 5, 6};
  std::memcpy(p.slotName.data(), name, std::strlen(name));
  return BuildGhostRecord(p);
}

std::vector<std::uint8_t> Older(std::span<const std::uint8_t> frames) {
  std::vector<std::uint8_t> body = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  body.insert(body.end(), frames.begin(), frames.end());
  std::vector<std::uint8_t> out = {'R', 'G', 'h', 'o', 0, 0, 0, 0, 0, 0, 0, 0};
  // The size word counts the body and the checksum word, but not the trailer: 16 + 4 = 20 with no
  // frames, 16 + 7 * 24 + 4 = 188 with seven.
  SetJsonU32(out, 4, static_cast<std::uint32_t>(body.size() + 4));
  SetJsonU32(out, 8, Adler32(body));
  out.insert(out.end(), body.begin(), body.end());
  out.resize(out.size() + kGhostTrailerBytes, 0);
  return out;
}

TEST(GhostJson, BothLayoutsRoundTripByteForByte) {
  for (const auto& record : {Newer({}), Newer(JsonFrames(3)), Older({}), Older(JsonFrames(7))}) {
    const auto doc = GhostRecordToJson(record);
    ASSERT_TRUE(doc);
    // Through the file text as well as the document.
    const Json parsed = Json::parse(WriteGhostFramesJson(*doc));
    EXPECT_EQ(GhostJsonToRecord(parsed), record);
  }
  const auto older = *GhostRecordToJson(Older({}));
  // 12 bytes of head, 16 of block and 152 of trailer. This layout has no time words, so the key is
  // left out rather than written as zero.
  EXPECT_EQ(Older({}).size(), 180u);
  EXPECT_FALSE(older.contains("bestLapTimeBits"));
  EXPECT_TRUE(older.at("frames").empty());
}

TEST(GhostJson, FileTextIsExact) {
  auto frames = JsonFrames(2);
  // Bytes 22 and 23 of a frame are its reserved pair. The first frame's pair is all zero and is
  // omitted; the second's is 0, 9 and is written whole.
  frames[22] = frames[23] = frames[46] = 0;
  frames[47] = 9;
  const auto doc = *GhostRecordToJson(Newer(frames));
  // The frame lines are spliced in from the document, so this pins the text around them: one
  // compact frame to a line, everything else indented by two.
  const std::string expected =
      "{\n"
      "  \"format\": \"brackwind-ghost\",\n"
      "  \"version\": 1,\n"
      "  \"bestLapTimeBits\": 1114636288,\n"
      "  \"bestRaceTimeBits\": 4294967295,\n"
      "  \"recording\": {\n"
      "    \"track\": 5,\n"
      "    \"car\": -2,\n"
      "    \"steeringMode\": 1,\n"
      "    \"transmission\": 0,\n"
      "    \"tires\": 1,\n"
      "    \"suspension\": 2,\n"
      "    \"controllerLayout\": 200,\n"
      "    \"weather\": -128,\n"
      "    \"reserved\": [\n"
      "      67305985,\n"
      "      4294967295\n"
      "    ]\n"
      "  },\n"
      "  \"settings\": {\n"
      "    \"transmission\": -1,\n"
      "    \"tires\": 2,\n"
      "    \"suspension\": 3,\n"
      "    \"car\": 4,\n"
      "    \"handling\": 5,\n"
      "    \"laps\": 6\n"
      "  },\n"
      "  \"slotName\": \"PLAYER\",\n"
      "  \"frames\": [\n"
      "    " + doc.at("frames")[0].dump() + ",\n"
      "    " + doc.at("frames")[1].dump() + "\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(WriteGhostFramesJson(doc), expected);
  EXPECT_FALSE(doc.at("frames")[0].contains("reserved"));
  EXPECT_EQ(doc.at("frames")[1].at("reserved"), Json::array({0, 9}));
  EXPECT_EQ(doc.at("frames")[0].dump().find(' '), std::string::npos);
}

TEST(GhostJson, FrameFieldsFollowTheirBits) {
  Json frame = GhostFrameToJson(std::span<const std::uint8_t, 24>(JsonFrames(1).data(), 24));
  // -1 sets every bit of a field whatever its width: 21 bits for x, 22 for y and 16 for z, checked
  // below.
  frame["position"] = Json::array({-1, -1, -1});
  frame["steer"] = 64;  // low six bits: 0
  // reserved may be missing and reads as two zeros; gear, erased further down, may not.
  frame.erase("reserved");
  std::vector<std::uint8_t> out;
  GhostFrameFromJson(frame, out);
  ASSERT_EQ(out.size(), 24u);
  std::uint32_t a, b;
  std::memcpy(&a, &out[8], 4);
  std::memcpy(&b, &out[12], 4);
  EXPECT_EQ((a >> 3) & 0x1FFFFFu, 0x1FFFFFu);
  EXPECT_EQ((b >> 2) & 0x3FFFFFu, 0x3FFFFFu);
  EXPECT_EQ(out[16], 0xFF);
  EXPECT_EQ(out[17], 0xFF);
  EXPECT_EQ(out[19] & 63, 0);
  EXPECT_EQ(out[22], 0);
  EXPECT_EQ(out[23], 0);
  frame.erase("gear");
  EXPECT_THROW(GhostFrameFromJson(frame, out), nlohmann::json::exception);
}

TEST(GhostJson, SlotNamesAndTheirTails) {
  auto record = Newer({});
  const std::size_t name = record.size() - 128;
  EXPECT_FALSE(GhostRecordToJson(record)->contains("slotNameTail"));
  // PLAYER and its zero take bytes 0 to 6, so the tail starts at 7: 41, 00, 07. The zeros after
  // the last non-zero byte are not written.
  record[name + 7] = 0x41, record[name + 9] = 0x07;
  auto doc = *GhostRecordToJson(record);
  EXPECT_EQ(doc.at("slotNameTail"), "410007");
  EXPECT_EQ(GhostJsonToRecord(doc), record);

  std::memset(&record[name], 'a', 128);
  doc = *GhostRecordToJson(record);
  EXPECT_EQ(doc.at("slotName").get<std::string>().size(), 128u);
  EXPECT_FALSE(GhostJsonToRecord(doc));  // the name and its zero take 129 bytes

  record = Newer({});
  // In UTF-8 0xE9 must be followed by continuation bytes, and here a Y follows, so the name cannot
  // become a JSON string.
  record[name + 2] = 0xE9;
  EXPECT_FALSE(GhostRecordToJson(record));
  EXPECT_EQ(HexToBytes("a"), std::vector<std::uint8_t>{});
  EXPECT_EQ(HexToBytes("0aFf1"), (std::vector<std::uint8_t>{0x0A, 0xFF}));
  EXPECT_THROW(HexToBytes("zz"), std::invalid_argument);
}

TEST(GhostJson, WhatIsNoGhostDoesNotConvert) {
  auto sized = Newer(JsonFrames(1));
  SetJsonU32(sized, 4, 5);
  EXPECT_FALSE(GhostRecordToJson(sized));
  auto longer = Newer(JsonFrames(1));
  longer.push_back(0);
  EXPECT_FALSE(GhostRecordToJson(longer));
  auto damaged = Newer(JsonFrames(1));
  // Frames start at byte 40, after 16 bytes of head and 24 of times and block, so this flips a bit
  // under the checksum.
  damaged[45] ^= 0x10;
  EXPECT_FALSE(GhostRecordToJson(damaged));

  const Json good = *GhostRecordToJson(Newer(JsonFrames(1)));
  const auto changed = [&](auto edit) {
    Json d = good;
    edit(d);
    return GhostJsonToRecord(d);
  };
  EXPECT_FALSE(changed([](Json& d) { d["version"] = 2; }));
  EXPECT_TRUE(changed([](Json& d) { d["version"] = 1.0; }));
  EXPECT_FALSE(changed([](Json& d) { d["format"] = "other"; }));
  EXPECT_FALSE(changed([](Json& d) { d.erase("settings"); }));
  EXPECT_FALSE(changed([](Json& d) { d.erase("bestRaceTimeBits"); }));
  EXPECT_FALSE(changed([](Json& d) { d["frames"][0]["wheels"] = Json::array({1}); }));
  EXPECT_FALSE(changed([](Json& d) { d["recording"]["car"] = "two"; }));
  EXPECT_FALSE(changed([](Json& d) { d["slotNameTail"] = "x1"; }));
  EXPECT_TRUE(changed([](Json& d) { d["settings"]["laps"] = true; }));
}

// The stored checksum agrees with python3's zlib.adler32 of the bytes it
// covers. The tool is a test dependency: its absence fails the test.
TEST(GhostJson, ChecksumAgreesWithAnIndependentAdler32) {
  test::TempDir dir("ghost-adler");
  const auto doc = *GhostRecordToJson(Newer(JsonFrames(40)));
  const auto record = *GhostJsonToRecord(doc);
  const std::size_t bodyEnd = record.size() - kGhostTrailerBytes;
  // The checksum begins after the 16-byte head and stops at the trailer: 24 + 40 * 24 = 984 bytes
  // here.
  test::WriteFile(dir / "body.bin",
                  std::string_view(reinterpret_cast<const char*>(record.data()) + 16, bodyEnd - 16));
  const std::string command = "python3 -c 'import sys, zlib; print(zlib.adler32(open(sys.argv[1], \"rb\").read()))' '" +
                              (dir / "body.bin").string() + "'";
  // popen succeeds even when the shell cannot find python3; that shows only in the exit status
  // from pclose.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ASSERT_EQ(pclose(pipe), 0) << "python3 is needed for this test";
  ASSERT_TRUE(read);
  std::uint32_t stored;
  std::memcpy(&stored, &record[12], 4);
  EXPECT_EQ(std::to_string(stored), std::string(line, std::strcspn(line, "\n")));
}

}  // namespace
}  // namespace brackwind
