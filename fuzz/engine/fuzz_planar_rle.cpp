// Decodes arbitrary streams (as imported Controller Pak notes carry them)
// into exactly sized buffers, and checks that encoding round-trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/planar_rle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brackwind;
  if (size < 3) return 0;
  const int planes = 1 + data[0] % 4;
  // A little-endian 16-bit value reduced to 0 through 4095: bytes 0x34 0x12 give 4660 and so a
  // capacity of 564.
  const int capacity = (data[1] | (data[2] << 8)) % 4096;
  const std::vector<std::uint8_t> stream(data + 3, data + size);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity));
  const std::int32_t decoded = DecodePlanarRle(out.data(), capacity, stream.data(),
                                               static_cast<std::int32_t>(stream.size()), planes);
  // A result of -1 passes, since an arbitrary stream need not decode; anything lower aborts.
  if (decoded < -1) std::abort();

  // Round trip of the input bytes themselves.
  const auto length = static_cast<std::int32_t>(stream.size() - stream.size() % static_cast<std::size_t>(planes));
  // The length above drops the bytes left over from a multiple of planes: 10 bytes with 3 planes
  // encode 9. Twice the stream plus 64 bytes has to be room enough, as a negative result aborts.
  std::vector<std::uint8_t> encoded(stream.size() * 2 + 64);
  const std::int32_t written = EncodePlanarRle(encoded.data(), static_cast<std::int32_t>(encoded.size()),
                                               stream.data(), length, planes);
  if (written < 0) std::abort();
  std::vector<std::uint8_t> back(static_cast<std::size_t>(length));
  const std::int32_t n = DecodePlanarRle(back.data(), length, encoded.data(), written, planes);
  // With length 0 back is empty and its data() may be null, which memcmp must not be given even
  // for zero bytes.
  if (n != length || (length > 0 && std::memcmp(back.data(), stream.data(), static_cast<std::size_t>(length)) != 0)) {
    std::abort();
  }
  return 0;
}
