/*
 * Computes SHA-1 digests of memory or of a stream and returns them as hexadecimal text. The entry
 * points start from the standard state, fold the whole 64-byte blocks in with Compress, and hand
 * the 0 to 63 bytes left over to Finish, which pads them, folds them in and formats the state.
 * Compress chooses between the processor's SHA instructions and a plain loop, and both must leave
 * the same state for the same input. The processor check is cached; the digest state itself
 * belongs to each call.
 */
#include "sdl/sha1.h"

#include <bit>
#include <cstring>
#include <vector>

#include "sdl/byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define BRACKWIND_SHA1_X86 1
#endif

namespace brackwind {

namespace {

std::string ToHex(const Sha1State& state) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(40, '0');
  for (size_t word = 0; word < 5; ++word) {
    for (size_t digit = 0; digit < 8; ++digit) {
      // Takes each word's highest four bits first: 0x67452301 is shifted by 28 for '6', then by 24
      // for '7', down to 0 for '1'.
      text[word * 8 + digit] = kDigits[(state[word] >> (28 - 4 * digit)) & 0xFu];
    }
  }
  return text;
}

// Pads the last 0..63 bytes with the bit length and folds them in.
std::string Finish(Sha1State state, const uint8_t* tail, size_t tailSize, uint64_t totalBytes) {
  // Zero-filled, so the gap between the 0x80 marker and the length needs no further writing.
  uint8_t buffer[128] = {};
  if (tailSize > 0) {  // an empty input may come with a null pointer
    std::memcpy(buffer, tail, tailSize);
  }
  buffer[tailSize] = 0x80;
  // The marker and the eight length bytes need nine bytes: a tail of 55 just fills one block,
  // while 56 needs a second.
  const size_t padded = tailSize < 56 ? 64 : 128;
  const uint64_t bits = totalBytes * 8;
  for (size_t i = 0; i < 8; ++i) {
    // The length is big-endian, so its lowest byte goes last: a 3-byte input is 24 bits and puts
    // 0x18 in buffer[63].
    buffer[padded - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  sha1_detail::Compress(state, buffer, padded / 64);
  return ToHex(state);
}

#ifdef BRACKWIND_SHA1_X86
bool DetectShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
    return false;
  }
  // All three features are needed: the compressor's byte shuffle is SSSE3 and its final lane
  // extract is SSE4.1.
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
    return false;
  }
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}
#endif

}  // namespace

namespace sha1_detail {

void CompressPortable(Sha1State& state, const uint8_t* blocks, size_t count) {
  for (size_t block = 0; block < count; ++block, blocks += 64) {
    uint32_t w[16];
    for (size_t i = 0; i < 16; ++i) {
      w[i] = LoadBigEndian32(blocks + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (size_t t = 0; t < 80; ++t) {
      if (t >= 16) {
        // The 16 slots form a ring in which slot t & 15 still holds word t-16. Adding 13, 8 and 2
        // reaches words t-3, t-8 and t-14; for t = 16 these are slots 13, 8 and 2.
        w[t & 15] = std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
      }
      uint32_t f;
      uint32_t k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const uint32_t next = std::rotl(a, 5) + f + e + k + w[t & 15];
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#ifdef BRACKWIND_SHA1_X86
// The x86 SHA extensions do four rounds per instruction. Message words are
// kept as four registers of four words each; the schedule of group g (four
// rounds) is built from the four groups before it.
__attribute__((target("sha,ssse3,sse4.1"))) void CompressShaExtensions(Sha1State& state, const uint8_t* blocks,
                                                                      size_t count) {
  // Reverses all 16 bytes, which decodes the big-endian words and also puts the first word in the
  // highest lane, where the SHA instructions expect it.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (size_t block = 0; block < count; ++block, blocks += 64) {
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e0;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
    }
    // The first group adds e as it stands; later groups derive it from an earlier a, which
    // sha1nexte rotates first.
    __m128i e = _mm_add_epi32(e0, w[0]);
    __m128i previous = abcd;
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      if (g >= 4) {
        // Slot g & 3 still holds group g-4, so the new group can overwrite it once computed.
        w[g & 3] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(w[g & 3], w[(g + 1) & 3]), w[(g + 2) & 3]), w[(g + 3) & 3]);
      }
      if (g > 0) {
        e = _mm_sha1nexte_epu32(previous, w[g & 3]);
      }
      // Must be saved before the rounds replace abcd, because this a, rotated, becomes e four
      // rounds later.
      previous = abcd;
      // The round selector must be a compile-time constant, hence the switch; five groups of four
      // rounds share each one.
      switch (g / 5) {
        case 0: abcd = _mm_sha1rnds4_epu32(abcd, e, 0); break;
        case 1: abcd = _mm_sha1rnds4_epu32(abcd, e, 1); break;
        case 2: abcd = _mm_sha1rnds4_epu32(abcd, e, 2); break;
        default: abcd = _mm_sha1rnds4_epu32(abcd, e, 3); break;
      }
    }
    // Derives the last e from the saved a and adds the block's starting e in one step.
    e0 = _mm_sha1nexte_epu32(previous, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool HasShaExtensions() {
  // The processor is queried on the first call only.
  static const bool has = DetectShaExtensions();
  return has;
}
#else
void CompressShaExtensions(Sha1State& state, const uint8_t* blocks, size_t count) {
  CompressPortable(state, blocks, count);
}

bool HasShaExtensions() { return false; }
#endif

void Compress(Sha1State& state, const uint8_t* blocks, size_t count) {
  if (HasShaExtensions()) {
    CompressShaExtensions(state, blocks, count);
  } else {
    CompressPortable(state, blocks, count);
  }
}

}  // namespace sha1_detail

void Sha1Block(Sha1State& state, const uint8_t* block) { sha1_detail::Compress(state, block, 1); }

std::string Sha1Hex(std::span<const uint8_t> bytes) {
  Sha1State state = kSha1InitialState;
  const size_t whole = bytes.size() / 64;
  // Inputs under 64 bytes give a count of zero, which leaves the state untouched.
  sha1_detail::Compress(state, bytes.data(), whole);
  return Finish(state, bytes.data() + whole * 64, bytes.size() % 64, bytes.size());
}

std::string Sha1Hex(std::string_view bytes) {
  return Sha1Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> Sha1HexStream(std::istream& in) {
  // One fixed buffer of whole blocks: large enough that the stream's per-call
  // cost does not dominate, small enough that any image can be hashed.
  constexpr size_t kBufferSize = 64 * 1024;
  std::vector<uint8_t> buffer(kBufferSize);
  Sha1State state = kSha1InitialState;
  uint64_t total = 0;
  for (;;) {
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(kBufferSize));
    const auto got = static_cast<size_t>(in.gcount());
    if (in.bad()) {
      return std::nullopt;
    }
    total += got;
    // A stream of exactly 64 KiB passes here once, then reads 0 bytes and finishes with an empty
    // tail.
    if (got == kBufferSize) {
      sha1_detail::Compress(state, buffer.data(), kBufferSize / 64);
      continue;
    }
    // A short read must be the end of the stream.
    if (!in.eof()) {
      return std::nullopt;
    }
    const size_t whole = got / 64;
    sha1_detail::Compress(state, buffer.data(), whole);
    return Finish(state, buffer.data() + whole * 64, got % 64, total);
  }
}

}  // namespace brackwind
