/*
 * Tests the SHA-1 code against fixed digests, against the sha1sum tool as an outside reference,
 * and against itself where two routes must give one result. RandomBytes supplies inputs from fixed
 * seeds, so a failing size can be repeated. Input held in memory is digested by Sha1Hex and input
 * from a stream by Sha1HexStream, which the tests compare at sizes where block or buffer handling
 * changes. A stream that breaks must give no digest, because a digest of the bytes read so far
 * would look valid.
 */
#include <gtest/gtest.h>

#include "sdl/sha1.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brackwind {
namespace {

// The output of mt19937 is fixed by the standard, so one seed gives the same bytes on each
// platform.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    byte = static_cast<char>(random() & 0xFFu);
  }
  return bytes;
}

// The digest that coreutils' sha1sum gives for a file.
std::string Sha1sumOf(const std::filesystem::path& path) {
  const std::string command = "sha1sum '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  char line[128] = {};
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  // A missing sha1sum still lets popen succeed, since the shell starts; the non-zero exit status
  // reveals it. The digest is the first 40 characters, before the file name.
  return read && status == 0 ? std::string(line, 40) : std::string();
}

TEST(Sha1, StandardVectors) {
  EXPECT_EQ(Sha1Hex(std::string_view()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the padding boundaries, checked against sha1sum.
TEST(Sha1, PaddingBoundariesMatchSha1sum) {
  test::TempDir dir("sha1");
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 just fits one block, 56 spills into a
  // second, and 119 + 9 = 128 fills two.
  for (size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    const std::string bytes = RandomBytes(size, static_cast<uint32_t>(size));
    const auto file = dir / ("input-" + std::to_string(size));
    test::WriteFile(file, bytes);
    const std::string expected = Sha1sumOf(file);
    ASSERT_EQ(expected.size(), 40u) << "sha1sum is not available";
    EXPECT_EQ(Sha1Hex(bytes), expected) << size << " bytes";
  }
}

TEST(Sha1, CompressorsAgree) {
  if (!sha1_detail::HasShaExtensions()) {
    // The vectors above then ran through the portable compressor itself.
    GTEST_SKIP() << "this processor has no SHA extensions";
  }
  std::mt19937 random(7);
  for (size_t blocks : {1, 2, 3, 17, 200}) {
    const std::string bytes = RandomBytes(blocks * 64, static_cast<uint32_t>(blocks));
    Sha1State start;
    // Random starting words show that the compressors agree for states other than the standard
    // initial one.
    for (auto& word : start) {
      word = static_cast<uint32_t>(random());
    }
    Sha1State portable = start;
    Sha1State extensions = start;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    sha1_detail::CompressPortable(portable, data, blocks);
    sha1_detail::CompressShaExtensions(extensions, data, blocks);
    EXPECT_EQ(portable, extensions) << blocks << " blocks";
  }
}

TEST(Sha1, BlockFunctionFoldsOneBlock) {
  // "abc" padded by hand into one block.
  uint8_t block[64] = {'a', 'b', 'c', 0x80};
  // The message length in bits, 3 * 8 = 24, ends the block as a big-endian number.
  block[63] = 24;
  Sha1State state = kSha1InitialState;
  Sha1Block(state, block);
  EXPECT_EQ(state[0], 0xa9993e36u);
  EXPECT_EQ(state[4], 0x9cd0d89du);
}

TEST(Sha1Stream, MatchesSpanDigestAtBufferBoundaries) {
  for (size_t size : {0, 63, 64, 65535, 65536, 65537, 200000}) {
    const std::string bytes = RandomBytes(size, 99);
    std::istringstream in(bytes);
    EXPECT_EQ(Sha1HexStream(in), Sha1Hex(bytes)) << size << " bytes";
  }
}

TEST(Sha1Stream, LargeRandomFileMatchesSha1sum) {
  test::TempDir dir("sha1");
  const auto file = dir / "large.bin";
  // The extra 17 bytes leave a last block that is not full.
  test::WriteFile(file, RandomBytes(40 * 1024 * 1024 + 17, 3));
  std::ifstream in(file, std::ios::binary);
  const auto digest = Sha1HexStream(in);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, Sha1sumOf(file));
}

// Delivers some bytes, then fails as a device would.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    // The whole string is the readable area, so underflow runs once it is used up, or at the first
    // read when it is empty.
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

 protected:
  // std::istream catches this and sets badbit, which tells a read error from a plain end of data.
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string bytes_;
};

TEST(Sha1Stream, ReadErrorGivesNothing) {
  for (size_t size : {0, 100, 70000}) {
    FailingBuffer buffer(RandomBytes(size, 1));
    std::istream in(&buffer);
    EXPECT_FALSE(Sha1HexStream(in).has_value()) << size << " bytes before the error";
  }
}

TEST(Sha1Stream, StreamAlreadyFailedGivesNothing) {
  std::istringstream in("abc");
  in.setstate(std::ios::failbit);
  EXPECT_FALSE(Sha1HexStream(in).has_value());
}

}  // namespace
}  // namespace brackwind
