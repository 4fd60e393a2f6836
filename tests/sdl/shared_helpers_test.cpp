#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sdl/byte_order.h"
#include "sdl/file_system.h"
#include "sdl/text.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

// Callers word different messages for a file that does not open and one that
// fails while being read, and a directory must come back as a result rather
// than as an exception.
TEST(LoadFileBytes, TellsOpenFailuresFromReadFailures) {
  test::TempDir dir;
  const auto missing = LoadFileBytes(dir / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), FileReadError::kOpen);

  const auto directory = LoadFileBytes(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), FileReadError::kRead);
}

TEST(LoadFileBytes, ReadsEmptyAndMultiChunkFilesWhole) {
  test::TempDir dir;
  test::WriteFile(dir / "empty", "");
  const auto empty = LoadFileBytes(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Longer than one read buffer, with a NUL and a short final chunk.
  std::string bytes(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  test::WriteFile(dir / "large", bytes);
  const auto large = LoadFileBytes(dir / "large");
  ASSERT_TRUE(large);
  EXPECT_EQ(std::string(large->begin(), large->end()), bytes);
}

TEST(ByteOrder, LoadsStoresAndAppendsBothOrders) {
  const std::array<uint8_t, 6> bytes = {0xFE, 0x01, 0x82, 0x43, 0x94, 0x05};
  EXPECT_EQ(LoadLittleEndian16(bytes.data() + 1), 0x8201u);
  EXPECT_EQ(LoadBigEndian16(bytes.data() + 1), 0x0182u);
  EXPECT_EQ(LoadLittleEndian32(bytes.data() + 1), 0x94438201u);
  EXPECT_EQ(LoadBigEndian32(bytes.data() + 1), 0x01824394u);
  EXPECT_EQ(LoadLittleEndian32(bytes, 2), 0x05944382u);
  EXPECT_EQ(LoadBigEndian32(bytes, 2), 0x82439405u);
  EXPECT_EQ(LoadBigEndian16(bytes, 4), 0x9405u);

  std::array<uint8_t, 6> stored{};
  StoreLittleEndian32(stored, 1, 0xA1B2C3D4u);
  EXPECT_EQ(stored, (std::array<uint8_t, 6>{0, 0xD4, 0xC3, 0xB2, 0xA1, 0}));
  StoreBigEndian32(stored.data() + 2, 0xA1B2C3D4u);
  EXPECT_EQ(stored, (std::array<uint8_t, 6>{0, 0xD4, 0xA1, 0xB2, 0xC3, 0xD4}));
  StoreBigEndian16(stored, 0, 0x8001u);
  EXPECT_EQ(stored[0], 0x80);
  EXPECT_EQ(stored[1], 0x01);

  std::vector<uint8_t> out = {0x11};
  AppendLittleEndian32(out, 0x80FF0102u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x11, 0x02, 0x01, 0xFF, 0x80}));
}

// What a message may show of outside bytes: printable ASCII and valid UTF-8
// as they are, everything a terminal could act on or that is no text escaped.
TEST(PrintableText, EscapesControlsAndBytesThatAreNoText) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ~/path-1.cue", "plain ~/path-1.cue"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\t\n\r\x1b[31m\x7f", "\\x09\\x0A\\x0D\\x1B[31m\\x7F"},
      {"caf\xc3\xa9 \xe3\x83\xac \xf0\x9f\x8f\x81", "caf\xc3\xa9 \xe3\x83\xac \xf0\x9f\x8f\x81"},
      {"\xc2\x9b" "2J", "\\xC2\\x9B" "2J"},           // C1 control sequence introducer
      {"\xff\xc3(\xe3\x83", "\\xFF\\xC3(\\xE3\\x83"},  // invalid and cut-short sequences
      {"\xc0\xaf\xed\xa0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},  // overlong form, surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace brackwind
