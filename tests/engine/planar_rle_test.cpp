/*
 * Checks a run-length codec that splits interleaved bytes into planes and packs each plane on its
 * own, behind a four-byte little-endian length. Two helpers wrap the raw buffer calls; the tests
 * compare fixed streams, decode encoded data back, and expect -1 when a buffer is too small or a
 * stream is malformed. The last test covers the packing of a normal component into a signed byte.
 */
#include <gtest/gtest.h>

#include "engine/planar_rle.h"

#include <cmath>
#include <vector>

#include "engine/engine_math.h"

namespace brackwind {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns an empty vector on failure. With at least one plane this is unambiguous, because even
// empty input encodes to a header.
Bytes Encode(const Bytes& input, int planes, int capacity = 4096) {
  Bytes out(static_cast<std::size_t>(capacity));
  const std::int32_t n = EncodePlanarRle(out.data(), capacity, input.data(), static_cast<std::int32_t>(input.size()), planes);
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The size of out is the capacity given to the decoder, so callers size it beforehand; it is not
// trimmed to the result.
std::int32_t Decode(const Bytes& stream, int planes, Bytes& out) {
  return DecodePlanarRle(out.data(), static_cast<std::int32_t>(out.size()), stream.data(),
                         static_cast<std::int32_t>(stream.size()), planes);
}

TEST(PlanarRle, KnownStreams) {
  // A control byte below 0x80 is a run of that value plus 3, so 0x01 repeats 0x41 four times. From
  // 0x80 up it announces 256 minus itself literal bytes, so 0xFF is followed by one. The length 4
  // leaves out the header.
  EXPECT_EQ(Encode({0x41, 0x41, 0x41, 0x41, 0x42}, 1), (Bytes{4, 0, 0, 0, 0x01, 0x41, 0xFF, 0x42}));
  EXPECT_EQ(Encode({1, 9, 1, 9, 1, 9, 2, 8}, 2),
            (Bytes{4, 0, 0, 0, 0x00, 0x01, 0xFF, 0x02, 4, 0, 0, 0, 0x00, 0x09, 0xFF, 0x08}));
  // Two equal values stay literal, three become a run.
  EXPECT_EQ(Encode({5, 7, 7, 5}, 1), (Bytes{5, 0, 0, 0, 0xFC, 5, 7, 7, 5}));
  EXPECT_EQ(Encode({5, 7, 7, 7, 5}, 1), (Bytes{6, 0, 0, 0, 0xFF, 5, 0x00, 7, 0xFF, 5}));
  // An empty input: one empty header per plane.
  EXPECT_EQ(Encode({}, 3), (Bytes(12, 0)));

  Bytes out(5);
  EXPECT_EQ(Decode({4, 0, 0, 0, 0x01, 0x41, 0xFF, 0x42}, 1, out), 5);
  EXPECT_EQ(out, (Bytes{0x41, 0x41, 0x41, 0x41, 0x42}));
}

TEST(PlanarRle, LongRunsAndStretchesSplit) {
  const Bytes same(300, 0x33);
  const Bytes runs = Encode(same, 1);
  // The encoder's runs stop at 129 values, 0x7E: 129 + 129 + 42 = 300, and 42 - 3 is 0x27.
  EXPECT_EQ(runs, (Bytes{6, 0, 0, 0, 0x7E, 0x33, 0x7E, 0x33, 0x27, 0x33}));
  Bytes different(200);
  for (std::size_t i = 0; i < different.size(); ++i) different[i] = static_cast<std::uint8_t>(i);
  const Bytes literals = Encode(different, 1);
  // A literal stretch holds at most 128 bytes, so 200 split into 128 and 72, each with a control
  // byte.
  ASSERT_EQ(literals.size(), 4u + 129u + 73u);
  EXPECT_EQ(literals[4], 0x80);
  EXPECT_EQ(literals[4 + 129], 0xB8);
  // The cast gives both pointers one type, which the braced list needs for its deduction.
  for (const Bytes* input : {&same, static_cast<const Bytes*>(&different)}) {
    const Bytes stream = Encode(*input, 1);
    Bytes out(input->size());
    EXPECT_EQ(Decode(stream, 1, out), static_cast<std::int32_t>(input->size()));
    EXPECT_EQ(out, *input);
  }
}

TEST(PlanarRle, RoundTripsRandomData) {
  SeedEngineRandom(77);
  for (int planes : {1, 2, 3, 4}) {
    for (int round = 0; round < 20; ++round) {
      // Short alphabets give runs of every length, long ones literals.
      const std::uint32_t alphabet = (round % 3 == 0) ? 2u : (round % 3 == 1) ? 5u : 256u;
      // A multiple of the plane count, so that all planes are equally long; it may be zero.
      Bytes input(static_cast<std::size_t>(planes) * (EngineRandom() % 600));
      for (std::uint8_t& b : input) b = static_cast<std::uint8_t>(EngineRandom() % alphabet);
      const Bytes stream = Encode(input, planes, 8192);
      ASSERT_FALSE(stream.empty());
      Bytes out(input.size());
      EXPECT_EQ(Decode(stream, planes, out), static_cast<std::int32_t>(input.size()));
      EXPECT_EQ(out, input);
    }
  }
}

TEST(PlanarRle, EncoderReportsAFullBuffer) {
  std::uint8_t dst[16] = {};
  const std::uint8_t src[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(EncodePlanarRle(dst, 3, src, 5, 1), -1);
  EXPECT_EQ(EncodePlanarRle(dst, 4, src, 5, 1), -1);  // the header fits, the items do not
  // The first plane, 1 and 3, takes 4 + 1 + 2 = 7 bytes, leaving 2 for a header of 4.
  EXPECT_EQ(EncodePlanarRle(dst, 9, src, 4, 2), -1);  // the second header does not fit
  // Exactly enough: header 4, control byte 1, literals 5.
  EXPECT_EQ(EncodePlanarRle(dst, 10, src, 5, 1), 10);
}

TEST(PlanarRle, DecoderRejectsStreamsThatOverrun) {
  struct Case {
    const char* what;
    Bytes stream;
    int planes;
    std::size_t capacity;
  };
  // The limits are missed narrowly where possible: 0x7F is a run of 130 for 129 bytes, and two
  // planes of three values need 6 bytes where 5 are given. The huge length would be -1 as a signed
  // number and slip past a plain upper bound check.
  const Case cases[] = {
      {"no header", {}, 1, 8},
      {"short header", {4, 0, 0}, 1, 8},
      {"plane length past the end", {5, 0, 0, 0, 0x01, 0x41}, 1, 8},
      {"huge plane length", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x41}, 1, 8},
      {"literal past the plane", {2, 0, 0, 0, 0xFD, 1, 2, 3}, 1, 8},
      {"run without its value", {1, 0, 0, 0, 0x05}, 1, 8},
      {"second plane missing", {2, 0, 0, 0, 0x00, 7}, 2, 16},
      {"run beyond capacity", {2, 0, 0, 0, 0x7F, 7}, 1, 129},
      {"literal beyond capacity", {4, 0, 0, 0, 0xFD, 1, 2, 3}, 1, 2},
      {"second plane beyond capacity", {2, 0, 0, 0, 0x00, 7, 2, 0, 0, 0, 0x00, 8}, 2, 5},
      {"no planes", {0, 0, 0, 0}, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly sized buffers, so that AddressSanitizer sees any stray access.
    std::vector<std::uint8_t> stream(c.stream);
    std::vector<std::uint8_t> out(c.capacity, 0xEE);
    EXPECT_EQ(DecodePlanarRle(out.data(), static_cast<std::int32_t>(out.size()), stream.empty() ? nullptr : stream.data(),
                              static_cast<std::int32_t>(stream.size()), c.planes),
              -1);
  }
  // A run that exactly fills the output is fine; the result counts the
  // values of the last plane times the planes.
  Bytes out(130);
  // The decoder takes this run of 130, one longer than the encoder writes.
  EXPECT_EQ(Decode({2, 0, 0, 0, 0x7F, 7}, 1, out), 130);
  Bytes two(6);
  EXPECT_EQ(Decode({2, 0, 0, 0, 0x00, 7, 2, 0, 0, 0, 0x00, 8}, 2, two), 6);
  EXPECT_EQ(two, (Bytes{7, 8, 7, 8, 7, 8}));
}

TEST(PlanarRle, PackNormalByte) {
  struct Case {
    double x;
    std::int32_t packed;
  };
  // Scaled by 128, rounded to nearest and clamped: 1.0 would be 128 and becomes 127, while 0.004
  // gives 0.512 and rounds to 1. NaN maps to 0.
  const Case cases[] = {{1.0, 127}, {-1.0, -128}, {0.004, 1}, {-0.0039, 0}, {0.5, 64}, {-2.0, -128}, {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(PackNormalByte(c.x), c.packed) << c.x;
}

}  // namespace
}  // namespace brackwind
