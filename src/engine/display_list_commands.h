#pragma once
// The display-list command format shared by the engine's heads-up display,
// its weather layer and prepared model lists: 8-byte commands of two
// little-endian words, the opcode in the top byte of the first.
//
//   0x04 vertices        w0: first index (bits 16-23), count (bits 10-15),
//                        the records' length in bytes less one (bits 0-9,
//                        32 x count - 1 taken in its 10 bits; no reader
//                        needs it); w1: anchor offset of the 32-byte vertex
//                        records
//   0xB1 two triangles   w0 and w1: three vertex indices each (bits 16-23,
//                        8-15, 0-7; bits 24-31 of w1 ignored)
//   0xB8 end of list     both words otherwise 0
//   0xDC select texture  w0: engine texture id (bits 0-23); w1: 1, which no
//                        reader needs
//   0xDD replace texels  w0: texture id; w1: anchor offset of RGBA5551 texels
//   0xE3 rectangle       w0: x1 (bits 12-23), y1 (bits 0-11); w1: x0, y0 —
//                        12-bit virtual-screen units from the top, taken as
//                        they are
//   0xF2 tile size       w0: 0xF2002002 as the engine writes it; w1: the
//                        width field (bits 12-23) and the height field (bits
//                        0-11), each a size in quarter texels less two
//   0xFC combine         two cycles of colour inputs a, b, c, d and alpha
//                        inputs Aa, Ab, Ac, Ad as source numbers, each field
//                        taken in its width: w0 a0 (4 bits at 20), c0 (5 at
//                        15), Aa0 (3 at 12), Ac0 (3 at 9), a1 (4 at 5), c1 (5
//                        at 0); w1 b0 (4 at 28), b1 (4 at 24), Aa1 (3 at
//                        21), Ac1 (3 at 18), d0 (3 at 15), Ab0 (3 at 12),
//                        Ad0 (3 at 9), d1 (3 at 6), Ab1 (3 at 3), Ad1 (3 at 0)
// The decoder reads 0x04, 0xB1, 0xDC, 0xDD and 0xE3, stops at 0xB8 where it
// reads a list to its end, and skips every other opcode.
//
// This file is the only place that says where the fields of these commands
// lie. The engine's writers (heads-up display, text, tachometer, weather)
// build every such command whose fields they fill in with the encoders
// below; what they write as constant words (render-state settings, a fixed
// combine or tile size) has no field that varies. The decoder reads the
// fields through the field functions below, and so does every walk that
// reads or rewrites model lists in place: the checks of track and car files,
// model preparation, the loader's vertex bookkeeping, the damage, the
// animations' rebasing and the cars' weather variants. The race view's
// heads-up display pass draws what the decoder hands on.
//
// In a track or car file, before preparation, the words are big-endian and
// a vertex command's w1 is a stored address: preparation keeps its low 24
// bits and puts the file's segment above them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brackwind {

struct GfxCommand {
  std::uint32_t w0;
  std::uint32_t w1;
};
static_assert(sizeof(GfxCommand) == 8);

// The 32-byte vertex record a vertex command loads; the heads-up display
// uses x, y (upwards from the bottom of the screen) and the colour on a
// 0..255 scale. A prepared model's converted vertices have the same size.
struct GfxVertex {
  float x;
  float y;
  float unused[3];
  float red;
  float green;
  float blue;
};
static_assert(sizeof(GfxVertex) == 32);

inline constexpr std::uint8_t kGfxVertices = 0x04;
inline constexpr std::uint8_t kGfxTwoTriangles = 0xB1;
inline constexpr std::uint8_t kGfxEndList = 0xB8;
inline constexpr std::uint8_t kGfxSelectTexture = 0xDC;
inline constexpr std::uint8_t kGfxReplaceTexels = 0xDD;
inline constexpr std::uint8_t kGfxRectangle = 0xE3;
// Opcodes that only model preparation rewrites (one triangle: w1 holds its
// three indices; texture image: w1 is an address to relocate).
inline constexpr std::uint8_t kGfxOneTriangle = 0xBF;
inline constexpr std::uint8_t kGfxTextureImage = 0xFD;
// Opcodes that only the cars' weather variants rewrite (render mode and
// colour combiner), matched with both words whole.
inline constexpr std::uint8_t kGfxRenderMode = 0xB9;
inline constexpr std::uint8_t kGfxCombiner = 0xFC;
// The tile size the engine's textured rectangles set.
inline constexpr std::uint8_t kGfxTileSize = 0xF2;

// The fields of a command's words.
constexpr std::uint8_t GfxOpcode(std::uint32_t w0) { return static_cast<std::uint8_t>(w0 >> 24); }
// A vertex command: the first index and the count its records load.
constexpr std::uint32_t GfxVertexFirst(std::uint32_t w0) { return (w0 >> 16) & 0xFF; }
constexpr std::uint32_t GfxVertexCount(std::uint32_t w0) { return (w0 >> 10) & 0x3F; }
// The w1 of a vertex or texel command: in a prepared list the anchor offset
// of its records (0: none); in a file the stored address, of which
// preparation keeps this part.
constexpr std::int32_t GfxAnchorOffset(std::uint32_t w1) { return static_cast<std::int32_t>(w1); }
constexpr std::uint32_t GfxStoredAddressOffset(std::uint32_t w1) { return w1 & 0x00FFFFFFu; }
// The three vertex indices of a triangle word (w0 or w1 of a two-triangle
// command, w1 of a one-triangle command), and the word with its indices
// replaced and its top byte kept.
constexpr std::array<std::uint8_t, 3> GfxTriangle(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}
constexpr std::uint32_t GfxWithTriangle(std::uint32_t word, const std::uint8_t v[3]) {
  return (word & 0xFF000000u) | (std::uint32_t{v[0]} << 16) | (std::uint32_t{v[1]} << 8) | v[2];
}

// The encoders: each field is taken in its width, so that a value too wide
// never spills into the next field.
GfxCommand GfxVertices(std::uint32_t first, std::uint32_t count, std::int32_t vertices);
GfxCommand GfxTwoTriangles(const std::uint8_t first[3], const std::uint8_t second[3]);
GfxCommand GfxEndOfList();
GfxCommand GfxSelectTexture(std::uint32_t id);
GfxCommand GfxReplaceTexels(std::uint32_t id, std::int32_t texels);
GfxCommand GfxRectangle(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1);
GfxCommand GfxTileSize(std::uint32_t widthField, std::uint32_t heightField);
// The sixteen inputs as source numbers, in the order a0 b0 c0 d0 Aa0 Ab0 Ac0
// Ad0 a1 b1 c1 d1 Aa1 Ab1 Ac1 Ad1.
GfxCommand GfxCombine(const std::uint32_t sources[16]);

// What the decoder hands on, command by command.
class GfxVisitor {
 public:
  virtual ~GfxVisitor() = default;
  // records is null for a null pointer (no vertex block).
  virtual void Vertices(std::uint32_t first, std::uint32_t count, const GfxVertex* records) = 0;
  // Both triangles of one command, three vertex indices each, in order: a
  // reader that checks the indices may judge the command as a whole.
  virtual void TwoTriangles(const std::uint8_t first[3], const std::uint8_t second[3]) = 0;
  virtual void SelectTexture(std::uint32_t id) = 0;
  // texels is null for a null pointer.
  virtual void ReplaceTexels(std::uint32_t id, const std::uint16_t* texels) = 0;
  virtual void Rectangle(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) = 0;
};

// Decodes one command.
void DecodeGfxCommand(const GfxCommand& command, GfxVisitor& visitor);
// Decodes every command of the list.
void DecodeDisplayList(std::span<const GfxCommand> commands, GfxVisitor& visitor);
// Decodes a list ended by an 0xB8 command (as prepared model lists are),
// reading at most limit commands; returns the number of commands before the
// end command (limit when none was met; 0 for a null list).
std::size_t DecodeDisplayListToEnd(const GfxCommand* list, std::size_t limit, GfxVisitor& visitor);

}  // namespace brackwind
