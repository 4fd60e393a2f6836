#pragma once
// SHA-1 digests in their 40-character lower-case hexadecimal text form, used
// to recognise files and to detect damage (nothing secret depends on them).
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brackwind {

using Sha1State = std::array<uint32_t, 5>;

// The standard initial state of a digest.
inline constexpr Sha1State kSha1InitialState = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// The compression function: folds one 64-byte block into the state.
void Sha1Block(Sha1State& state, const uint8_t* block);

// The digest of a span of bytes, hashed in place.
std::string Sha1Hex(std::span<const uint8_t> bytes);
std::string Sha1Hex(std::string_view bytes);

// Reads the stream to its end and gives the digest of every byte read, or
// nothing when the stream ends in an error rather than at its end.
std::optional<std::string> Sha1HexStream(std::istream& in);

namespace sha1_detail {
// The two compressors behind Sha1Block, exposed so that tests can check each
// against the other whatever the machine picks.
void CompressPortable(Sha1State& state, const uint8_t* blocks, size_t count);
// Requires HasShaExtensions().
void CompressShaExtensions(Sha1State& state, const uint8_t* blocks, size_t count);
bool HasShaExtensions();
// The fastest compressor for this machine.
void Compress(Sha1State& state, const uint8_t* blocks, size_t count);
}  // namespace sha1_detail

}  // namespace brackwind
