// The raw Mode 1 sectors of the test fixtures must be what a drive reads:
// their EDC and both Reed-Solomon parities are checked here from the
// definitions (bitwise CRC, parity-check equations over GF(2^8)), not with
// the tables the writer uses.
#include <gtest/gtest.h>

#include "support/disc_fixtures.h"

namespace brackwind::test {
namespace {

std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  unsigned x = a;
  for (unsigned y = b; y != 0; y >>= 1) {
    if ((y & 1) != 0) product ^= x;
    x <<= 1;
    if ((x & 0x100) != 0) x ^= 0x11D;
  }
  return static_cast<std::uint8_t>(product);
}

// Both checks of a codeword c[0..n-1]: sum c[k] = 0 and sum c[k]·α^(n-1-k) = 0.
bool Codeword(const std::vector<std::uint8_t>& c) {
  std::uint8_t s0 = 0;
  std::uint8_t s1 = 0;
  for (const std::uint8_t v : c) {
    s0 ^= v;
    s1 = static_cast<std::uint8_t>(Multiply(s1, 2) ^ v);  // Horner's rule in α = 2
  }
  return s0 == 0 && s1 == 0;
}

TEST(Mode1Sectors, CarryValidEdcAndParity) {
  std::vector<std::uint8_t> user(2048);
  for (std::size_t i = 0; i < user.size(); ++i) user[i] = static_cast<std::uint8_t>(i * 37 + (i >> 7));
  for (const std::int64_t address : {std::int64_t{150}, std::int64_t{4499}, std::int64_t{261999}}) {
    const auto s = EncodeMode1Sector(address, user);
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < 2064; ++i) {
      crc ^= s[i];
      for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xD8018001u : 0);
    }
    const std::uint32_t stored = s[2064] | (s[2065] << 8) | (s[2066] << 16) | (static_cast<std::uint32_t>(s[2067]) << 24);
    EXPECT_EQ(stored, crc) << address;
    EXPECT_NE(crc, 0u);

    const std::uint8_t* area = s.data() + 12;  // header onwards
    for (std::size_t column = 0; column < 86; ++column) {
      std::vector<std::uint8_t> c;
      for (std::size_t k = 0; k < 26; ++k) c.push_back(area[column + 86 * k]);
      EXPECT_TRUE(Codeword(c)) << "P column " << column;
    }
    for (std::size_t diagonal = 0; diagonal < 52; ++diagonal) {
      std::vector<std::uint8_t> c;
      std::size_t index = (diagonal >> 1) * 86 + (diagonal & 1);
      for (std::size_t k = 0; k < 43; ++k) {
        c.push_back(area[index]);
        index = (index + 88) % 2236;
      }
      c.push_back(area[2236 + diagonal]);
      c.push_back(area[2236 + 52 + diagonal]);
      EXPECT_TRUE(Codeword(c)) << "Q diagonal " << diagonal;
    }
  }
}

}  // namespace
}  // namespace brackwind::test
