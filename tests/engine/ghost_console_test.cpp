// Console ghost notes, the ghost-frames file and the note validators, with
// damaged notes as users' Controller Pak images may carry them.
#include <gtest/gtest.h>

#include "engine/ghost_console.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>

#include "sdl/durable_file.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

// A drive: set-up bytes, then two bytes a step that change now and then,
// as a player's inputs do.
std::vector<std::uint8_t> Recording(std::size_t length) {
  std::vector<std::uint8_t> r(length);
  const std::uint8_t head[8] = {3, 1, 0, 1, 2, 0, 1, 2};
  for (std::size_t i = 0; i < length; ++i) {
    r[i] = i < 8 ? head[i] : static_cast<std::uint8_t>((i / 2 / 37) * (i % 2 == 0 ? 3 : 5));
  }
  return r;
}

constexpr std::uint64_t kLimits[5] = {2, 2, 3, 3, 5};

// A frames file as a ghost save writes it, on its own.
bool SaveFrames(const std::filesystem::path& file, std::span<const std::uint8_t> recording,
                std::span<const std::uint8_t> frames) {
  const std::optional<std::vector<std::uint8_t>> payload = GhostFramesPayload(recording, frames);
  return payload && WriteSaveContainer(file, *payload);
}

void PutBig(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

TEST(ConsoleGhost, RecordingsEncodeAndDecodeToTheSameBytes) {
  for (const std::size_t length : {std::size_t{10}, std::size_t{2000}, kConsoleGhostMaxRecording}) {
    const auto recording = Recording(length);
    const auto note = EncodeConsoleGhost(recording);
    ASSERT_TRUE(note) << length;
    ASSERT_EQ(note->size(), kConsoleGhostNoteBytes);
    // The note's block lengths are big-endian: plane 0's block is short.
    EXPECT_EQ((*note)[0], 0);
    EXPECT_EQ(DecodeConsoleGhost(*note), recording) << length;
  }
}

TEST(ConsoleGhost, LengthsOutOfRangeAreRefusedEverywhere) {
  test::TempDir dir("console-ghost");
  for (const std::size_t length : {std::size_t{8}, std::size_t{9}, std::size_t{11}, std::size_t{56926}}) {
    const auto recording = Recording(length);
    EXPECT_FALSE(EncodeConsoleGhost(recording)) << length;
    EXPECT_FALSE(ValidateGhostData(recording, 8, 8, kLimits)) << length;
    EXPECT_FALSE(SaveFrames(dir / "f.bin", recording, {})) << length;
  }
  EXPECT_TRUE(ValidateGhostData(Recording(10), 8, 8, kLimits));
  EXPECT_TRUE(ValidateGhostData(Recording(56924), 8, 8, kLimits));
  // An incompressible recording does not fit into the note.
  std::vector<std::uint8_t> noise(kConsoleGhostMaxRecording);
  std::uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  EXPECT_FALSE(EncodeConsoleGhost(noise));
}

TEST(ConsoleGhost, DamagedNotesAreRefused) {
  const auto good = *EncodeConsoleGhost(Recording(4000));
  EXPECT_FALSE(DecodeConsoleGhost(std::span(good).first(kConsoleGhostNoteBytes - 1)));
  auto longer = good;
  longer.push_back(0);
  EXPECT_FALSE(DecodeConsoleGhost(longer));

  struct Case {
    const char* what;
    std::vector<std::uint8_t> note;
  };
  std::vector<Case> cases;
  auto first = good;
  PutBig(first, 0, kConsoleGhostNoteBytes - 3);  // runs past the note
  cases.push_back({"first block past the end", first});
  auto huge = good;
  PutBig(huge, 0, 0xFFFFFFF0u);
  cases.push_back({"first length wraps", huge});
  auto second = good;
  const std::size_t l0 = std::size_t{good[0]} << 24 | std::size_t{good[1]} << 16 | std::size_t{good[2]} << 8 | good[3];
  PutBig(second, l0 + 4, static_cast<std::uint32_t>(kConsoleGhostNoteBytes - l0 - 7));
  cases.push_back({"second block past the end", second});
  auto noRoom = good;
  PutBig(noRoom, 0, static_cast<std::uint32_t>(kConsoleGhostNoteBytes - 6));
  cases.push_back({"no room for the second length", noRoom});
  // Long runs in both planes decode beyond the largest recording.
  std::vector<std::uint8_t> tooLong(kConsoleGhostNoteBytes, 0);
  const std::size_t items = 240;
  for (std::size_t plane = 0, at = 0; plane < 2; ++plane) {
    PutBig(tooLong, at, static_cast<std::uint32_t>(items * 2));
    for (std::size_t i = 0; i < items; ++i) {
      tooLong[at + 4 + 2 * i] = 127;
      tooLong[at + 5 + 2 * i] = 7;
    }
    at += 4 + items * 2;
  }
  cases.push_back({"decodes past the largest recording", tooLong});
  // Only the first plane runs long: the second alone would pass the length
  // check, and the first plane's tail used to be cut off silently.
  std::vector<std::uint8_t> lopsided(kConsoleGhostNoteBytes, 0);
  PutBig(lopsided, 0, static_cast<std::uint32_t>(items * 2));
  for (std::size_t i = 0; i < items; ++i) {
    lopsided[4 + 2 * i] = 127;
    lopsided[5 + 2 * i] = 7;
  }
  PutBig(lopsided, 4 + items * 2, 2);
  lopsided[8 + items * 2] = 2;  // one run of five values
  lopsided[9 + items * 2] = 7;
  cases.push_back({"first plane past the largest recording", lopsided});
  auto literal = good;  // a literal stretch running past its plane
  literal[4] = 0x80;
  cases.push_back({"literal past its plane", literal});
  cases.push_back({"all zero", std::vector<std::uint8_t>(kConsoleGhostNoteBytes, 0)});
  for (const Case& c : cases) {
    EXPECT_FALSE(DecodeConsoleGhost(c.note)) << c.what;
  }
}

TEST(ConsoleGhost, GhostValidatorChecksTheSetUpBytes) {
  auto r = Recording(20);
  EXPECT_TRUE(ValidateGhostData(r, 4, 2, kLimits));
  EXPECT_FALSE(ValidateGhostData(r, 3, 2, kLimits));  // track 3 of 3
  EXPECT_FALSE(ValidateGhostData(r, 4, 1, kLimits));  // car 1 of 1
  r[0] = 32;
  EXPECT_FALSE(ValidateGhostData(r, 64, 2, kLimits));
  r[0] = 3;
  r[6] = 5;  // controller layout 5 of 5
  EXPECT_FALSE(ValidateGhostData(r, 4, 2, kLimits));
  r[6] = 4;
  r[7] = 200;  // weather is not checked
  EXPECT_TRUE(ValidateGhostData(r, 4, 2, kLimits));
}

TEST(ConsoleGhost, SeasonAndOptionsNotes) {
  std::vector<std::uint8_t> season(512, 0);
  EXPECT_TRUE(ValidateSeasonData(season, kLimits));
  const auto with = [&](std::size_t at, std::uint8_t value) {
    auto s = season;
    s[at] = value;
    return ValidateSeasonData(s, kLimits);
  };
  // Places of a 20-driver field, or 255 for a race not run.
  for (const auto& [place, valid] : {std::pair<int, bool>{0, true}, {7, true}, {8, true}, {19, true}, {20, false},
                                     {254, false}, {255, true}}) {
    EXPECT_EQ(with(6 + 5, static_cast<std::uint8_t>(place)), valid) << place;
    EXPECT_EQ(with(6 + 23, static_cast<std::uint8_t>(place)), valid) << place;
  }
  EXPECT_FALSE(with(44 + 4 * 23, 0x80 | 0x3F));  // a negative float
  EXPECT_FALSE(with(212 + 4 * 4 + 3, 5));        // fifth choice at its limit
  const auto time = [&](std::size_t at, float t) {
    auto s = season;
    PutBig(s, at, std::bit_cast<std::uint32_t>(t));
    return ValidateSeasonData(s, kLimits);
  };
  EXPECT_FALSE(time(140, std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(time(232 + 36, std::nanf("")));
  EXPECT_FALSE(time(44, -1.0f));
  EXPECT_TRUE(time(44, 95.5f));
  EXPECT_FALSE(time(44, 21474836.0f));
  EXPECT_FALSE(ValidateSeasonData(std::span(season).first(511), kLimits));

  std::vector<std::uint8_t> options(256, 0);
  EXPECT_TRUE(ValidateOptionsData(options, kLimits));
  options[3] = 10;
  options[7] = 10;
  options[11] = 1;
  EXPECT_TRUE(ValidateOptionsData(options, kLimits));
  options[11] = 2;
  EXPECT_FALSE(ValidateOptionsData(options, kLimits));
  options[11] = 0;
  options[131] = 2;  // first choice at its limit
  EXPECT_FALSE(ValidateOptionsData(options, kLimits));
}

TEST(ConsoleGhost, FramesAreStoredBesideTheirRecordingOnly) {
  test::TempDir dir("ghost-frames");
  const auto file = dir / "ghost-frames.bin";
  const auto recording = Recording(100);
  std::vector<std::uint8_t> frames(65536 * 24);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<std::uint8_t>(i * 31);
  EXPECT_FALSE(SaveFrames(file, recording, std::vector<std::uint8_t>(65537 * 24)));
  EXPECT_FALSE(SaveFrames(file, recording, std::vector<std::uint8_t>(25)));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(SaveFrames(file, recording, frames));
  EXPECT_EQ(LoadGhostFrames(file, recording), frames);
  auto other = recording;
  other[50] ^= 1;
  // The frames of another ghost note are no damage: they stay for the note
  // they belong to.
  EXPECT_FALSE(LoadGhostFrames(file, other));
  EXPECT_EQ(LoadGhostFrames(file, recording), frames);
  EXPECT_FALSE(std::filesystem::exists(dir / "ghost-frames.bin.bad"));
  ASSERT_TRUE(SaveFrames(file, recording, {}));
  EXPECT_EQ(LoadGhostFrames(file, recording), std::vector<std::uint8_t>{});

  // A flipped bit is damage: the file is kept aside once, never deleted.
  std::string bytes = test::ReadFile(file);
  bytes[bytes.size() / 2] ^= 0x10;
  test::WriteFile(file, bytes);
  EXPECT_FALSE(LoadGhostFrames(file, recording));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(test::ReadFile(dir / "ghost-frames.bin.bad"), bytes);
  EXPECT_FALSE(LoadGhostFrames(file, recording));
  EXPECT_FALSE(std::filesystem::exists(dir / "ghost-frames.bin.2.bad"));
}

// Sealed containers whose payload is not a frames file of this shape are
// damage, kept aside; a good file of another recording, even one that
// begins with this one, is not this recording's and stays.
TEST(ConsoleGhost, FramesFilesOfAnotherShapeOrRecordingAreNotLoaded) {
  const auto recording = Recording(100);
  // "BGFr", the recording's length, the recording, the frames' length, the frames.
  const auto payload = [&](std::uint32_t recordingLength, std::uint32_t framesLength, std::size_t frameBytes) {
    std::vector<std::uint8_t> p = {'B', 'G', 'F', 'r'};
    const auto put = [&p](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(recordingLength);
    p.insert(p.end(), recording.begin(), recording.end());
    put(framesLength);
    p.resize(p.size() + frameBytes, 7);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> payload;
  } damaged[] = {
      {"frames' length above the bytes", payload(100, 48, 24)},
      {"frames' length below the bytes", payload(100, 24, 48)},
      {"a part of a frame", payload(100, 25, 25)},
      {"more frames than a slot holds", payload(100, 65537 * 24, 65537 * 24)},
      {"recording's length past the end", payload(200, 24, 24)},
  };
  for (const Case& c : damaged) {
    test::TempDir dir("ghost-frames-shape");
    const auto file = dir / "ghost-frames.bin";
    ASSERT_TRUE(WriteSaveContainer(file, c.payload)) << c.name;
    EXPECT_FALSE(LoadGhostFrames(file, recording)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    EXPECT_TRUE(std::filesystem::exists(dir / "ghost-frames.bin.bad")) << c.name;
  }

  test::TempDir dir("ghost-frames-other");
  const auto file = dir / "ghost-frames.bin";
  ASSERT_TRUE(SaveFrames(file, recording, std::vector<std::uint8_t>(48, 9)));
  const std::vector<std::uint8_t> shorter(recording.begin(), recording.end() - 2);
  const std::vector<std::uint8_t> longer = Recording(102);
  ASSERT_TRUE(std::equal(recording.begin(), recording.end(), longer.begin()));
  EXPECT_FALSE(LoadGhostFrames(file, shorter));
  EXPECT_FALSE(LoadGhostFrames(file, longer));
  EXPECT_EQ(LoadGhostFrames(file, recording), std::vector<std::uint8_t>(48, 9));
  EXPECT_FALSE(std::filesystem::exists(dir / "ghost-frames.bin.bad"));
}

}  // namespace
}  // namespace brackwind
