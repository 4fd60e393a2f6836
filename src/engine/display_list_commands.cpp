/*
 * Packs drawing commands into pairs of 32-bit words and unpacks them again into calls on a
 * GfxVisitor. The encoders mask each field before shifting it into place, and the decoder takes
 * the fields out from the same positions. Both list walks pass their commands through
 * DecodeGfxCommand and differ in how they treat the end command.
 */
#include "engine/display_list_commands.h"

#include "engine/offset_anchor.h"

namespace brackwind {

namespace {

// Widened first, because an opcode of 0x80 or more shifted as an int would reach the sign bit.
std::uint32_t Op(std::uint8_t opcode) { return std::uint32_t{opcode} << 24; }

// Leaves the top byte zero, so an opcode can be combined with it.
std::uint32_t Indices(const std::uint8_t v[3]) { return GfxWithTriangle(0, v); }

}  // namespace

void DecodeGfxCommand(const GfxCommand& command, GfxVisitor& visitor) {
  const std::uint32_t w0 = command.w0;
  const std::uint32_t w1 = command.w1;
  switch (GfxOpcode(w0)) {
    case kGfxVertices:
      visitor.Vertices(GfxVertexFirst(w0), GfxVertexCount(w0), AnchorPointer<const GfxVertex>(GfxAnchorOffset(w1)));
      break;
    case kGfxTwoTriangles: {
      const std::array<std::uint8_t, 3> first = GfxTriangle(w0);
      const std::array<std::uint8_t, 3> second = GfxTriangle(w1);
      // The index arrays are locals, so a visitor must copy what it wants to keep after the call.
      visitor.TwoTriangles(first.data(), second.data());
      break;
    }
    case kGfxSelectTexture:
      visitor.SelectTexture(w0 & 0xFFFFFF);
      break;
    case kGfxReplaceTexels:
      visitor.ReplaceTexels(w0 & 0xFFFFFF, AnchorPointer<const std::uint16_t>(GfxAnchorOffset(w1)));
      break;
    case kGfxRectangle:
      // The first corner comes from w1 and the second from w0.
      visitor.Rectangle((w1 >> 12) & 0xFFF, w1 & 0xFFF, (w0 >> 12) & 0xFFF, w0 & 0xFFF);
      break;
    default:
      break;
  }
}

GfxCommand GfxVertices(std::uint32_t first, std::uint32_t count, std::int32_t vertices) {
  // A count of 32 gives 1023, the largest value that fits; 33 wraps to 31, and 0 wraps to 1023.
  const std::uint32_t length = (static_cast<std::uint32_t>(sizeof(GfxVertex)) * (count & 0x3F) - 1) & 0x3FF;
  return {Op(kGfxVertices) | ((first & 0xFF) << 16) | ((count & 0x3F) << 10) | length,
          static_cast<std::uint32_t>(vertices)};
}

GfxCommand GfxTwoTriangles(const std::uint8_t first[3], const std::uint8_t second[3]) {
  return {Op(kGfxTwoTriangles) | Indices(first), Indices(second)};
}

GfxCommand GfxEndOfList() { return {Op(kGfxEndList), 0}; }

GfxCommand GfxSelectTexture(std::uint32_t id) { return {Op(kGfxSelectTexture) | (id & 0xFFFFFF), 1}; }

GfxCommand GfxReplaceTexels(std::uint32_t id, std::int32_t texels) {
  return {Op(kGfxReplaceTexels) | (id & 0xFFFFFF), static_cast<std::uint32_t>(texels)};
}

GfxCommand GfxRectangle(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  // Corners (10, 20) and (30, 40) give 0xE301E028 and 0x0000A014.
  return {Op(kGfxRectangle) | ((x1 & 0xFFF) << 12) | (y1 & 0xFFF), ((x0 & 0xFFF) << 12) | (y0 & 0xFFF)};
}

GfxCommand GfxTileSize(std::uint32_t widthField, std::uint32_t heightField) {
  return {Op(kGfxTileSize) | 0x002002u, ((widthField & 0xFFF) << 12) | (heightField & 0xFFF)};
}

GfxCommand GfxCombine(const std::uint32_t sources[16]) {
  const auto field = [&](int input, std::uint32_t bits, int shift) {
    // Keeps the low bits only, so a source of 31 in a 3-bit field becomes 7.
    return (sources[input] & ((1u << bits) - 1u)) << shift;
  };
  // Inputs: a0 b0 c0 d0 Aa0 Ab0 Ac0 Ad0 a1 b1 c1 d1 Aa1 Ab1 Ac1 Ad1.
  return {Op(kGfxCombiner) | field(0, 4, 20) | field(2, 5, 15) | field(4, 3, 12) | field(6, 3, 9) | field(8, 4, 5) |
              field(10, 5, 0),
          field(1, 4, 28) | field(9, 4, 24) | field(12, 3, 21) | field(14, 3, 18) | field(3, 3, 15) | field(5, 3, 12) |
              field(7, 3, 9) | field(11, 3, 6) | field(13, 3, 3) | field(15, 3, 0)};
}

void DecodeDisplayList(std::span<const GfxCommand> commands, GfxVisitor& visitor) {
  // An end command does not stop this walk; it is skipped and the commands after it are still
  // handed on.
  for (const GfxCommand& command : commands) DecodeGfxCommand(command, visitor);
}

std::size_t DecodeDisplayListToEnd(const GfxCommand* list, std::size_t limit, GfxVisitor& visitor) {
  if (list == nullptr) return 0;
  for (std::size_t i = 0; i < limit; ++i) {
    // Tested before decoding, so the index returned equals the number of commands passed on.
    if (GfxOpcode(list[i].w0) == kGfxEndList) return i;
    DecodeGfxCommand(list[i], visitor);
  }
  return limit;
}

}  // namespace brackwind
