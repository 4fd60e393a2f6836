/*
 * Packs interleaved bytes one plane at a time, so that with three planes the values at 0, 3, 6 and
 * so on are coded together, and unpacks them again. Each plane is a four-byte little-endian length
 * followed by packets: a negative count byte announces that many literal values, and a count of 0
 * to 127 a run of count + 3 copies of the next byte. Decoder and encoder must agree on this
 * layout. PackNormalByte stands apart and rounds a number to a signed byte.
 */
#include "engine/planar_rle.h"

#include <cmath>
#include <cstring>

namespace brackwind {

std::int32_t DecodePlanarRle(std::uint8_t* dst, std::int32_t capacity, const std::uint8_t* src,
                             std::int32_t srcLength, std::int32_t planes) {
  if (planes <= 0 || capacity < 0 || srcLength < 0 || (srcLength > 0 && src == nullptr) ||
      (capacity > 0 && dst == nullptr)) {
    return -1;
  }
  const std::int64_t end = srcLength;
  std::int64_t pos = 0;
  std::int64_t result = 0;
  for (std::int32_t p = 0; p < planes; ++p) {
    if (end - pos < 4) return -1;
    const std::uint32_t length = static_cast<std::uint32_t>(src[pos]) | (static_cast<std::uint32_t>(src[pos + 1]) << 8) |
                                 (static_cast<std::uint32_t>(src[pos + 2]) << 16) |
                                 (static_cast<std::uint32_t>(src[pos + 3]) << 24);
    pos += 4;
    if (length > static_cast<std::uint64_t>(end - pos)) return -1;
    const std::int64_t planeEnd = pos + length;
    std::int64_t out = p;  // index into dst of the plane's next value
    // Restarted for each plane, so the returned size is that of the last one: 100 values in 3
    // planes give 300.
    result = 0;
    while (pos < planeEnd) {
      const auto c = static_cast<std::int8_t>(src[pos++]);
      if (c < 0) {
        const std::int64_t count = -static_cast<std::int64_t>(c);
        if (planeEnd - pos < count) return -1;
        // Tests the last index to be written: from out = 4, five values in 3 planes end at 16, so
        // the capacity must be at least 17.
        if (out + (count - 1) * planes >= capacity) return -1;
        for (std::int64_t k = 0; k < count; ++k) {
          dst[out] = src[pos++];
          out += planes;
        }
        result += count * planes;
      } else {
        const std::int64_t count = static_cast<std::int64_t>(c) + 3;
        if (planeEnd - pos < 1) return -1;
        if (out + (count - 1) * planes >= capacity) return -1;
        const std::uint8_t value = src[pos++];
        for (std::int64_t k = 0; k < count; ++k) {
          dst[out] = value;
          out += planes;
        }
        result += count * planes;
      }
    }
  }
  if (result > INT32_MAX) return -1;
  return static_cast<std::int32_t>(result);
}

namespace {

// Output cursor of the encoder; every write checks the capacity first.
struct RleWriter {
  std::uint8_t* dst;
  std::int64_t capacity;
  std::int64_t pos = 0;

  bool Fits(std::int64_t n) const { return capacity - pos >= n; }
};

bool WriteLiteral(RleWriter& w, const std::uint8_t* src, std::int32_t planes, std::int64_t first, std::int64_t count) {
  if (!w.Fits(count + 1)) return false;
  // The count is 1 to 128, so that its negative fits a signed byte.
  w.dst[w.pos++] = static_cast<std::uint8_t>(-count);
  for (std::int64_t k = 0; k < count; ++k) w.dst[w.pos++] = src[(first + k) * planes];
  return true;
}

bool WriteRun(RleWriter& w, std::int64_t count, std::uint8_t value) {
  if (!w.Fits(2)) return false;
  w.dst[w.pos++] = static_cast<std::uint8_t>(count - 3);
  w.dst[w.pos++] = value;
  return true;
}

}  // namespace

std::int32_t EncodePlanarRle(std::uint8_t* dst, std::int32_t capacity, const std::uint8_t* src,
                             std::int32_t srcLength, std::int32_t planes) {
  if (capacity < 4 || planes <= 0 || srcLength < 0) return -1;
  RleWriter w{dst, capacity};
  const std::int64_t n = srcLength / planes;
  for (std::int32_t p = 0; p < planes; ++p) {
    const std::uint8_t* x = src + p;  // x(i) = x[i * planes]
    if (!w.Fits(4)) return -1;
    const std::int64_t header = w.pos;
    w.pos += 4;
    std::int64_t s = 0;  // first value of the pending literal stretch
    std::int64_t r = 0;  // first value of the current run of equal values
    for (std::int64_t i = 0;; ++i) {
      // The limit of 128 from s keeps literals within one packet and runs to at most 129 values,
      // under the 130 a count byte can express. The extra step at i = n flushes what is pending.
      if (i < n && i > 0 && x[i * planes] == x[(i - 1) * planes] && i - s <= 128) continue;
      // Fewer than three equal values join the literals, since a run packet starts at 3. Values 5,
      // 5, 5, 5, 7 pack as 01 05 FF 07.
      if (i - r < 3) {
        r = i;
        if (r - s > 128) {
          if (!WriteLiteral(w, x, planes, s, 128)) return -1;
          s += 128;
        }
        if (i < n) continue;
        if (i > s && !WriteLiteral(w, x, planes, s, i - s)) return -1;
        break;
      }
      if (r > s && !WriteLiteral(w, x, planes, s, r - s)) return -1;
      if (!WriteRun(w, i - r, x[(i - 1) * planes])) return -1;
      s = r = i;
      if (i == n) break;
    }
    const auto length = static_cast<std::uint32_t>(w.pos - header - 4);
    dst[header] = static_cast<std::uint8_t>(length);
    dst[header + 1] = static_cast<std::uint8_t>(length >> 8);
    dst[header + 2] = static_cast<std::uint8_t>(length >> 16);
    dst[header + 3] = static_cast<std::uint8_t>(length >> 24);
  }
  return static_cast<std::int32_t>(w.pos);
}

std::int32_t PackNormalByte(double x) {
  const double v = std::floor(0.5 + 128.0 * x);
  // NaN would slip past both comparisons below and has no integer value, so it is caught first. An
  // x of 1.0 gives 128 and is held at 127; -1.0 gives -128.
  if (std::isnan(v)) return 0;
  if (v > 127.0) return 127;
  if (v < -128.0) return -128;
  return static_cast<std::int32_t>(v);
}

}  // namespace brackwind
