/*
 * Reverses the bytes of 32-bit and 16-bit values where they lie. The fixed-size and record forms
 * work out a value count and hand over to the two loops. A second swap undoes the first, so data
 * must be converted exactly once.
 */
#include "engine/byte_order.h"

namespace brackwind {

namespace {
std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }
}  // namespace

void SwapWordsInPlace(void* words, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* at = Bytes(words) + 4 * i;
    StoreWord(at, SwapWord(LoadWord(at)));
  }
}
void SwapWords3(void* words) { SwapWordsInPlace(words, 3); }
void SwapWords10(void* words) { SwapWordsInPlace(words, 10); }
// Two records make 6 words, or 24 bytes.
void SwapWords3Array(void* records, std::size_t count) { SwapWordsInPlace(records, 3 * count); }
void SwapHalfwords(void* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* at = Bytes(values) + 2 * i;
    StoreHalfword(at, SwapHalfword(LoadHalfword(at)));
  }
}
void SwapHalfwords4(void* values) { SwapHalfwords(values, 4); }
void SwapHalfwordQuads(void* records, std::size_t count) { SwapHalfwords(records, 4 * count); }

}  // namespace brackwind
