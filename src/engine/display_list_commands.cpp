#include "engine/display_list_commands.h"

#include "engine/offset_anchor.h"

namespace brackwind {

namespace {

std::uint32_t Op(std::uint8_t opcode) { return std::uint32_t{opcode} << 24; }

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
      visitor.Rectangle((w1 >> 12) & 0xFFF, w1 & 0xFFF, (w0 >> 12) & 0xFFF, w0 & 0xFFF);
      break;
    default:
      break;
  }
}

GfxCommand GfxVertices(std::uint32_t first, std::uint32_t count, std::int32_t vertices) {
  return {Op(kGfxVertices) | ((first & 0xFF) << 16) | ((count & 0x3F) << 10), static_cast<std::uint32_t>(vertices)};
}

GfxCommand GfxTwoTriangles(const std::uint8_t first[3], const std::uint8_t second[3]) {
  return {Op(kGfxTwoTriangles) | Indices(first), Indices(second)};
}

GfxCommand GfxSelectTexture(std::uint32_t id) { return {Op(kGfxSelectTexture) | (id & 0xFFFFFF), 0}; }

GfxCommand GfxReplaceTexels(std::uint32_t id, std::int32_t texels) {
  return {Op(kGfxReplaceTexels) | (id & 0xFFFFFF), static_cast<std::uint32_t>(texels)};
}

GfxCommand GfxRectangle(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  return {Op(kGfxRectangle) | ((x1 & 0xFFF) << 12) | (y1 & 0xFFF), ((x0 & 0xFFF) << 12) | (y0 & 0xFFF)};
}

void DecodeDisplayList(std::span<const GfxCommand> commands, GfxVisitor& visitor) {
  for (const GfxCommand& command : commands) DecodeGfxCommand(command, visitor);
}

std::size_t DecodeDisplayListToEnd(const GfxCommand* list, std::size_t limit, GfxVisitor& visitor) {
  if (list == nullptr) return 0;
  for (std::size_t i = 0; i < limit; ++i) {
    if (GfxOpcode(list[i].w0) == kGfxEndList) return i;
    DecodeGfxCommand(list[i], visitor);
  }
  return limit;
}

}  // namespace brackwind
