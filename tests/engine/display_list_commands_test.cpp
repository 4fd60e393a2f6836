// The display-list decoder, which the heads-up display pass draws from, and
// the field functions it shares with the walks over model lists.
#include <gtest/gtest.h>

#include "engine/display_list_commands.h"

#include <climits>
#include <cstdint>

#include <string>
#include <vector>

#include "engine/offset_anchor.h"

namespace brackwind {
namespace {

// Static storage: the records a command points to must be within reach of
// the anchor.
GfxVertex hudVertices[4];
std::uint16_t hudTexels[16];

class Recorder : public GfxVisitor {
 public:
  std::vector<std::string> calls;
  const GfxVertex* records = nullptr;
  const std::uint16_t* texels = nullptr;

  void Vertices(std::uint32_t first, std::uint32_t count, const GfxVertex* r) override {
    records = r;
    calls.push_back("v " + std::to_string(first) + " " + std::to_string(count));
  }
  void TwoTriangles(const std::uint8_t first[3], const std::uint8_t second[3]) override {
    std::string call = "t";
    for (const std::uint8_t* t : {first, second}) {
      for (int k = 0; k < 3; ++k) call += " " + std::to_string(t[k]);
    }
    calls.push_back(call);
  }
  void SelectTexture(std::uint32_t id) override { calls.push_back("s " + std::to_string(id)); }
  void ReplaceTexels(std::uint32_t id, const std::uint16_t* t) override {
    texels = t;
    calls.push_back("r " + std::to_string(id));
  }
  void Rectangle(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) override {
    calls.push_back("q " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
                    std::to_string(y1));
  }
};

TEST(DisplayListCommands, EveryOpcodeRoundTripsAndOthersAreSkipped) {
  hudVertices[2].x = 12.5f;
  const std::uint8_t first[3] = {0, 1, 2};
  const std::uint8_t second[3] = {2, 3, 0};
  const std::vector<GfxCommand> list = {
      GfxVertices(255, 63, 0),  // the widest first index and count
      GfxVertices(2, 4, AnchorOffset(hudVertices)),
      {0xE7000000u, 0},  // a command the decoder does not know
      GfxTwoTriangles(first, second),
      GfxSelectTexture(0xABCDEF),
      GfxReplaceTexels(7, AnchorOffset(hudTexels)),
      GfxRectangle(0, 1, 4095, 4095),
  };
  // The opcode sits in the top byte of the first word, little-endian in memory.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&list[4]);
  EXPECT_EQ(bytes[3], 0xDC);
  EXPECT_EQ(bytes[0], 0xEF);

  Recorder recorder;
  DecodeDisplayList(list, recorder);
  const std::vector<std::string> expected = {"v 255 63", "v 2 4", "t 0 1 2 2 3 0", "s 11259375", "r 7", "q 0 1 4095 4095"};
  EXPECT_EQ(recorder.calls, expected);
  EXPECT_EQ(recorder.records, hudVertices);
  EXPECT_EQ(recorder.records[2].x, 12.5f);
  EXPECT_EQ(recorder.texels, hudTexels);
}

TEST(DisplayListCommands, NullPointersAndTheEndCommand) {
  const std::vector<GfxCommand> list = {GfxVertices(0, 3, 0), GfxReplaceTexels(1, 0), {0xB8000000u, 0},
                                        GfxSelectTexture(5)};
  Recorder recorder;
  recorder.records = hudVertices;
  recorder.texels = hudTexels;
  EXPECT_EQ(DecodeDisplayListToEnd(list.data(), list.size(), recorder), 2u);
  EXPECT_EQ(recorder.records, nullptr);
  EXPECT_EQ(recorder.texels, nullptr);
  EXPECT_EQ(recorder.calls.size(), 2u);  // nothing after the end command
  // The top byte of a two-triangle command's second word is not an index.
  recorder.calls.clear();
  DecodeGfxCommand({0xB1010203u, 0xAB040506u}, recorder);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"t 1 2 3 4 5 6"});
  // The rectangle fields take 12 bits each; wider values do not spill.
  const GfxCommand wide = GfxRectangle(4096 + 5, 6, 7, 8);
  EXPECT_EQ(wide.w1 >> 24, 0u);
  EXPECT_EQ((wide.w1 >> 12) & 0xFFF, 5u);
}

// Command words written out by hand from the format, not by the encoders:
// an encoder and the decoder that share a wrong layout would agree with each
// other, but not with these. Each row's encoder must give the same words and
// the decoder must read the fields back (pointer: the offset from the anchor
// that the decoder hands on).
TEST(DisplayListCommands, HandWrittenWordsMatchTheEncodersAndTheDecoder) {
  struct Row {
    const char* what;
    GfxCommand hand;
    GfxCommand encoded;
    std::vector<std::string> decoded;
    std::intptr_t pointer = 0;
  };
  const std::uint8_t tip[3] = {3, 7, 250};
  const std::uint8_t base[3] = {9, 0, 128};
  const std::uint8_t needle[3][3] = {{0, 1, 2}, {0, 2, 3}};
  const Row rows[] = {
      // First slot 255, count 63, length 32 x 63 - 1 kept to its 10 bits,
      // records 32 bytes below the anchor (a negative offset).
      {"63 vertices into the last slot", {0x04FFFFDFu, 0xFFFFFFE0u}, GfxVertices(255, 63, -32), {"v 255 63"}, -32},
      {"the needle's 4 vertices", {0x0400107Fu, 0x7FFFFFF0u}, GfxVertices(0, 4, 0x7FFFFFF0), {"v 0 4"}, 0x7FFFFFF0},
      {"texels at the lowest anchor offset", {0xDD000007u, 0x80000000u}, GfxReplaceTexels(7, INT32_MIN), {"r 7"},
       INT32_MIN},
      {"two triangles", {0xB10307FAu, 0x00090080u}, GfxTwoTriangles(tip, base), {"t 3 7 250 9 0 128"}},
      {"the needle's triangles", {0xB1000102u, 0x00000203u}, GfxTwoTriangles(needle[0], needle[1]), {"t 0 1 2 0 2 3"}},
      {"select texture", {0xDCABCDEFu, 1}, GfxSelectTexture(0xABCDEF), {"s 11259375"}},
      {"rectangle", {0xE3FFF001u, 0x0000A014u}, GfxRectangle(10, 20, 4095, 1), {"q 10 20 4095 1"}},
      {"end of list", {0xB8000000u, 0}, GfxEndOfList(), {}},
      {"tile size of 16 x 8 texels", {0xF2002002u, 0x0003E01Eu}, GfxTileSize(62, 30), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.encoded.w0, row.hand.w0);
    EXPECT_EQ(row.encoded.w1, row.hand.w1);
    Recorder recorder;
    DecodeGfxCommand(row.hand, recorder);
    EXPECT_EQ(recorder.calls, row.decoded);
    const void* pointer = recorder.records != nullptr ? static_cast<const void*>(recorder.records) : recorder.texels;
    const std::intptr_t offset =
        pointer == nullptr ? 0
                           : static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(pointer) - AnchorAddressValue());
    EXPECT_EQ(offset, row.pointer);
  }
}

}  // namespace
}  // namespace brackwind
