#pragma once
// The planar run-length format of the console's data (ghost notes in two
// byte planes, font glyph tables in one). Plane p holds bytes p, p + planes,
// p + 2 x planes, ...; each plane is a little-endian u32 byte count followed
// by items: a control byte c read as signed, c < 0 a literal stretch of -c
// bytes, c >= 0 a run of the next byte repeated c + 3 times. The number of
// planes is not stored: both sides must agree on it.
#include <cstdint>

namespace brackwind {

// Decodes every plane of the srcLength-byte stream into dst (capacity bytes).
// Returns planes x the number of values decoded for the last plane (the byte
// count for planes of equal length), or -1 when the stream is malformed: a
// plane header or item runs past the end of the stream or of its plane, an
// item would write beyond capacity, or planes is not positive. Nothing is read
// outside src[0 .. srcLength - 1] or written outside dst[0 .. capacity - 1].
// The stream usually comes from a user's Controller Pak image, so every
// length in it is checked.
std::int32_t DecodePlanarRle(std::uint8_t* dst, std::int32_t capacity, const std::uint8_t* src,
                             std::int32_t srcLength, std::int32_t planes);

// Encodes srcLength bytes (a multiple of planes) in planes planes into dst.
// Returns the number of bytes written, headers included, or -1 when they do
// not fit into capacity (what was written stays in dst).
std::int32_t EncodePlanarRle(std::uint8_t* dst, std::int32_t capacity, const std::uint8_t* src,
                             std::int32_t srcLength, std::int32_t planes);

// floor(0.5 + 128 x) clamped to -128..127: a direction component in -1..1 as
// a signed byte. NaN packs as 0.
std::int32_t PackNormalByte(double x);

}  // namespace brackwind
