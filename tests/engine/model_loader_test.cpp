/*
 * Checks how a model loader turns big-endian vertex lists into float vertices and rebases the
 * pointer words that name them. Tests write raw vertices into a static image, call
 * SetRelocationBases to begin a model's preparation, then pass a word to ConvertVertexList, which
 * overwrites it with the anchor offset of vertices taken from a shared pool. The car tests build
 * display lists over such converted vertices and measure how far these move from their remembered
 * positions. The last test drives the same work through free functions that act on one published
 * loader.
 */
#include <gtest/gtest.h>

#include "engine/model_loader.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace brackwind {
namespace {

using test::LogCapture;

// Engine data lives in static storage, within reach of the anchor.
alignas(8) std::uint8_t modelImage[0x9000];
// Large enough for the table of 30 words at 0x8018, which ends at 0x8090, and for the display
// lists placed from 0x8200.
alignas(8) std::uint8_t carSlot[0x8400];

// Writes a big-endian N64 vertex as it comes in a model file.
void PutVertex(std::uint8_t* at, std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t s, std::int16_t t,
               std::int8_t nx, std::int8_t ny, std::int8_t nz) {
  // The fourth halfword is a nonzero filler that no test expects back, as is the 0xFF in the last
  // byte.
  const std::int16_t fields[6] = {x, y, z, 0x1234, s, t};
  for (int i = 0; i < 6; ++i) {
    // Going through unsigned keeps the two's complement bits for the byte split: -64 becomes
    // 0xFFC0 and is stored as 0xFF, 0xC0.
    const auto v = static_cast<std::uint16_t>(fields[i]);
    at[2 * i] = static_cast<std::uint8_t>(v >> 8);
    at[2 * i + 1] = static_cast<std::uint8_t>(v);
  }
  at[12] = static_cast<std::uint8_t>(nx);
  at[13] = static_cast<std::uint8_t>(ny);
  at[14] = static_cast<std::uint8_t>(nz);
  at[15] = 0xFF;
}

// Four distinct vertices: vertex i is at (100 i - 300, -i, 2 i).
void PutVertexList(std::uint8_t* at) {
  for (int i = 0; i < 4; ++i) {
    // The y normal runs from -128 to -125, so the lowest signed byte is covered, and 127 in x
    // covers the highest.
    PutVertex(at + 16 * i, static_cast<std::int16_t>(100 * i - 300), static_cast<std::int16_t>(-i),
              static_cast<std::int16_t>(2 * i), static_cast<std::int16_t>(i * 32), -64, 127,
              static_cast<std::int8_t>(-128 + i), 64);
  }
}

// Expects the values of PutVertexList: coordinates unscaled and normals divided by 128, so vertex
// 0 has ny = -1.0 and nz = 64 / 128. Each of these is exact in a float, which is why plain
// equality will do.
void ExpectConverted(const ConvertedVertex* v, int count) {
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v[i].x, static_cast<float>(100 * i - 300));
    EXPECT_EQ(v[i].y, static_cast<float>(-i));
    EXPECT_EQ(v[i].z, static_cast<float>(2 * i));
    EXPECT_EQ(v[i].s, static_cast<float>(i * 32));
    EXPECT_EQ(v[i].t, -64.0f);
    EXPECT_EQ(v[i].nx, 127.0f / 128.0f);
    EXPECT_EQ(v[i].ny, static_cast<float>(-128 + i) / 128.0f);
    EXPECT_EQ(v[i].nz, 0.5f);
  }
}

class ModelLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The buffers are static while each test gets its own loader, so bytes left by an earlier test
    // must be wiped here.
    std::memset(modelImage, 0, sizeof modelImage);
    std::memset(carSlot, 0, sizeof carSlot);
  }
  ModelLoader loader_;
};

TEST_F(ModelLoaderTest, RelocationRule) {
  loader_.SetRelocationBases(static_cast<std::int32_t>(0x803C8000u), 0x01000000);
  struct Case {
    std::uint32_t in;
    std::uint32_t out;
  };
  // A word at or above the source base moves by target minus source: 0x803C8010 is 0x10 past the
  // base and gives 0x01000010. One below the base gives 0, and a null word stays null although 0
  // is above this negative base. The sums are unsigned so that they may wrap.
  const Case carCases[] = {
      {0, 0}, {0x803C7FFFu, 0}, {0x803C8000u, 0x01000000}, {0x803C8010u, 0x01000010},
      // Compared as signed: small positive values count as above the base.
      {0x00000010u, 0x00000010u + (0x01000000u - 0x803C8000u)},
      {0x7FFFFFFFu, 0x7FFFFFFFu + (0x01000000u - 0x803C8000u)},
  };
  for (const Case& c : carCases) {
    auto word = static_cast<std::int32_t>(c.in);
    loader_.RebaseAssetPointer(&word);
    EXPECT_EQ(static_cast<std::uint32_t>(word), c.out) << std::hex << c.in;
  }
  // Named models use source base 0: the top bit drops a value.
  loader_.SetRelocationBases(0, -0x100);
  // The target may be negative, as an anchor offset can point below the anchor.
  EXPECT_EQ(loader_.Rebase(0x7FFFFFFF), 0x7FFFFFFF - 0x100);
  EXPECT_EQ(loader_.Rebase(static_cast<std::int32_t>(0x80000000u)), 0);
  EXPECT_EQ(loader_.Rebase(0), 0);
}

TEST_F(ModelLoaderTest, PoolHandsOutUpTo0x8000Vertices) {
  LogCapture log;
  ConvertedVertex* all = loader_.AllocateConvertedVertices(0x8000);
  ASSERT_EQ(all, loader_.PoolBase());
  EXPECT_TRUE(IsAnchorReachable(all, 0x8000 * sizeof(ConvertedVertex)));
  EXPECT_EQ(loader_.convertedVertexCount, 0x8000);
  // With the pool full this is the address just past the last vertex, good as a position but not
  // for access.
  EXPECT_EQ(loader_.AllocateConvertedVertices(0), all + 0x8000);  // the current position, no space
  EXPECT_EQ(loader_.AllocateConvertedVertices(1), nullptr);
  EXPECT_EQ(loader_.AllocateConvertedVertices(-1), nullptr);
  // One line for each of the two refused requests; the request for zero vertices succeeds and logs
  // nothing.
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].text, "Converted vertex pool full (32768 of 32768).");
  loader_.Reset();
  EXPECT_EQ(loader_.poolUsed, 0u);
  // Reset rewinds the pool to its start, so pointers handed out before it now alias new
  // allocations.
  EXPECT_EQ(loader_.AllocateConvertedVertices(3), all);
}

TEST_F(ModelLoaderTest, ConvertsAVertexListOncePerModel) {
  PutVertexList(modelImage);
  loader_.SetRelocationBases(0, AnchorOffset(modelImage));
  const std::int32_t listOffset = AnchorOffset(modelImage);
  std::int32_t word = listOffset;
  // The word is already an anchor offset and is replaced in place, so every further call below
  // needs a fresh copy of listOffset.
  loader_.ConvertVertexList(&word, 4);
  ASSERT_NE(word, 0);
  ExpectConverted(AnchorPointer<ConvertedVertex>(word), 4);
  EXPECT_EQ(loader_.poolUsed, 4u);
  // The same list with the same count is the cached conversion.
  std::int32_t again = listOffset;
  loader_.ConvertVertexList(&again, 4);
  EXPECT_EQ(again, word);
  EXPECT_EQ(loader_.poolUsed, 4u);
  // With another count it is converted again, from the same values.
  std::int32_t shorter = listOffset;
  // The cache matches on address and count together, so this call misses and takes two more
  // vertices, 4 + 2 = 6. The source bytes must not be swapped a second time, or the values would
  // come out wrong.
  loader_.ConvertVertexList(&shorter, 2);
  EXPECT_NE(shorter, word);
  EXPECT_EQ(loader_.poolUsed, 6u);
  ExpectConverted(AnchorPointer<ConvertedVertex>(shorter), 2);
  // Null words and empty lists do nothing.
  std::int32_t null = 0;
  loader_.ConvertVertexList(&null, 4);
  EXPECT_EQ(null, 0);
  std::int32_t empty = listOffset;
  loader_.ConvertVertexList(&empty, 0);
  EXPECT_EQ(empty, listOffset);
  // One entry for count 4 and one for count 2; the null and empty calls add none.
  EXPECT_EQ(loader_.vertexCacheCount, 2);
}

// A file may place a list at an odd offset: it converts all the same.
TEST_F(ModelLoaderTest, AVertexListAtAnOddOffsetConverts) {
  // The 16-bit fields now lie at odd addresses, where access through an int16_t pointer would be
  // undefined behaviour.
  PutVertexList(modelImage + 0x101);
  loader_.SetRelocationBases(0, AnchorOffset(modelImage));
  std::int32_t word = AnchorOffset(modelImage + 0x101);
  loader_.ConvertVertexList(&word, 4);
  ASSERT_NE(word, 0);
  ExpectConverted(AnchorPointer<ConvertedVertex>(word), 4);
}

TEST_F(ModelLoaderTest, AFullCacheStillConvertsFromTheSameValues) {
  PutVertexList(modelImage);
  loader_.SetRelocationBases(0, AnchorOffset(modelImage));
  // Raising the count alone makes the table look full without that many real conversions.
  loader_.vertexCacheCount = kModelLoaderTableSize;  // nothing more is recorded
  std::int32_t first = AnchorOffset(modelImage);
  std::int32_t second = first;
  loader_.ConvertVertexList(&first, 4);
  loader_.ConvertVertexList(&second, 4);
  EXPECT_NE(first, second);  // converted twice...
  ExpectConverted(AnchorPointer<ConvertedVertex>(first), 4);
  ExpectConverted(AnchorPointer<ConvertedVertex>(second), 4);  // ...but never swapped back
  EXPECT_EQ(loader_.vertexCacheCount, kModelLoaderTableSize);

  // The next model's preparation starts afresh: new big-endian data at the
  // same address is swapped again.
  PutVertexList(modelImage);
  // Needed before the new data is converted: the loader would otherwise still take this address as
  // already swapped and read big-endian bytes as native ones.
  loader_.SetRelocationBases(0, AnchorOffset(modelImage));
  std::int32_t fresh = AnchorOffset(modelImage);
  loader_.ConvertVertexList(&fresh, 4);
  ExpectConverted(AnchorPointer<ConvertedVertex>(fresh), 4);
}

TEST_F(ModelLoaderTest, AFullPoolGivesANullListAndLaterListsStillTry) {
  LogCapture log;
  PutVertexList(modelImage);
  loader_.SetRelocationBases(0, AnchorOffset(modelImage));
  // Leaves room for two vertices, so the list of four fails and the list of two later fits
  // exactly.
  loader_.AllocateConvertedVertices(0x8000 - 2);
  std::int32_t big = AnchorOffset(modelImage);
  loader_.ConvertVertexList(&big, 4);
  EXPECT_EQ(big, 0);
  ASSERT_EQ(loader_.vertexCacheCount, 1);
  EXPECT_EQ(loader_.vertexCache[0].converted, nullptr);  // the null result is remembered
  std::int32_t cached = AnchorOffset(modelImage);
  loader_.ConvertVertexList(&cached, 4);
  EXPECT_EQ(cached, 0);
  std::int32_t small = AnchorOffset(modelImage);
  loader_.ConvertVertexList(&small, 2);
  ASSERT_NE(small, 0);
  ExpectConverted(AnchorPointer<ConvertedVertex>(small), 2);
  // Only the first failure reached the pool; the repeat was answered from the cache and logged
  // nothing.
  EXPECT_EQ(log.Lines().size(), 1u);
}

// A car model: its 3 x 10 display-list table at 0x8018 of the slot, one
// list loading the four converted vertices twice (two commands), a second
// list loading two of them again.
class CarModelTest : public ModelLoaderTest {
 protected:
  void SetUp() override {
    // Has to come first, since it clears the buffers filled below.
    ModelLoaderTest::SetUp();
    PutVertexList(modelImage);
    // Vertex 3 sits at (10, -3, 0) so that a glTF position rounds onto it.
    PutVertex(modelImage + 48, 10, -3, 0, 0, 0, 0, 0, 0);
    loader_.SetRelocationBases(0, 0);
    std::int32_t word = AnchorOffset(modelImage);
    loader_.ConvertVertexList(&word, 4);
    vertices_ = AnchorPointer<ConvertedVertex>(word);
    auto* lists = reinterpret_cast<std::uint32_t*>(carSlot + 0x8200);
    // The vertex count sits from bit 10 up, so load4 is 0x04001000; the command's second word is
    // the anchor offset of the vertices.
    const std::uint32_t load4 = 0x04000000u | (4u << 10);
    const std::uint32_t load2 = 0x04000000u | (2u << 10);
    const std::uint32_t first[] = {load4, static_cast<std::uint32_t>(word), 0xE7000000u, 0, load4,
                                   static_cast<std::uint32_t>(word), 0xB8000000u, 0};
    // Loads vertices 2 and 3, both already in the first list. The command after it has count 0 and
    // a null address and must add nothing.
    const std::uint32_t second[] = {load2, static_cast<std::uint32_t>(AnchorOffset(vertices_ + 2)), 0x04000000u, 0,
                                    0xB8000000u, 0};
    std::memcpy(lists, first, sizeof first);
    std::memcpy(lists + 16, second, sizeof second);
    auto* table = reinterpret_cast<std::int32_t*>(carSlot + 0x8018);
    // The first and last of the 30 entries are set; the 28 between stay zero and stand for no
    // list.
    table[0] = AnchorOffset(lists);
    table[29] = AnchorOffset(lists + 16);
  }
  ConvertedVertex* vertices_ = nullptr;
};

TEST_F(CarModelTest, DisplacementsOfADentedCar) {
  loader_.RememberModelVertices(carSlot);
  const auto& remembered = loader_.modelVertices.at(carSlot);
  // The lists load 4 + 4 + 2 = 10 vertices, of which four are distinct.
  ASSERT_EQ(remembered.size(), 4u);  // each vertex once, in order of first appearance
  EXPECT_EQ(remembered[3].vertex, vertices_ + 3);
  EXPECT_EQ(remembered[3].x, 10.0f);

  // Three floats per position: the first truncates to (10, -3, 0), vertex 3; the second is vertex
  // 0; the third matches no vertex.
  const std::vector<float> positions = {10.9f, -3.2f, 0.5f, -300.0f, 0.0f, 0.0f, 55.0f, 55.0f, 55.0f};
  EXPECT_TRUE(loader_.GetVertexDisplacements(carSlot, positions).empty());  // undamaged
  EXPECT_TRUE(loader_.GetVertexDisplacements(modelImage, positions).empty());  // unknown model

  vertices_[3].x += 0.25f;
  vertices_[3].z -= 1.0f;
  // Matching goes by the remembered position, as the moved z of -1 would no longer give the same
  // key. The result is current minus remembered, not minus the query, and unmatched positions get
  // zeros so that the output stays parallel to the input.
  const auto moved = loader_.GetVertexDisplacements(carSlot, positions);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0], (std::array<float, 3>{0.25f, 0.0f, -1.0f}));
  EXPECT_EQ(moved[1], (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(moved[2], (std::array<float, 3>{0.0f, 0.0f, 0.0f}));

  // Remembering again takes the current positions as undamaged.
  loader_.RememberModelVertices(carSlot);
  EXPECT_TRUE(loader_.GetVertexDisplacements(carSlot, positions).empty());
  loader_.Reset();
  EXPECT_TRUE(loader_.modelVertices.empty());
}

TEST(PositionKey, TruncatesTowardZeroAndKeeps16Bits) {
  EXPECT_EQ(PositionKey(10.9f, -3.2f, 0.5f), PositionKey(10, -3, 0));
  // x fills the low 16 bits, y the next and z the third group. A negative x must not spread its
  // sign into y, and coordinates 65536 apart share a key.
  EXPECT_EQ(PositionKey(1, 2, 3), 0x000300020001ull);
  EXPECT_EQ(PositionKey(-1, 0, 0), 0xFFFFull);
  EXPECT_EQ(PositionKey(65537, 0, 0), 1ull);
  // Converting NaN or 1e30 straight to an integer is undefined in C++, so these inputs need a
  // defined result of 0.
  EXPECT_EQ(PositionKey(NAN, 1e30f, 0), 0ull);
}

TEST(ModelLoaderService, PublishedForTheEngineEntryFunctions) {
  EXPECT_EQ(GetModelLoader(), nullptr);
  std::int32_t word = 0x12345678;
  RebaseAssetPointer(&word);  // no loader: no effect
  EXPECT_EQ(word, 0x12345678);
  EXPECT_EQ(GetConvertedVertexCount(), 0);

  ModelLoader* loader = nullptr;
  CreateModelLoader(&loader);
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(GetModelLoader(), loader);
  EXPECT_EQ(loader->mapping.size, kConvertedAssetMappingSize);
  SetRelocationBases(0x1000, 0x2000);
  EXPECT_EQ(loader->sourceBase, 0x1000);
  RebaseAssetPointer(&word);
  // The shift is 0x2000 - 0x1000.
  EXPECT_EQ(word, 0x12345678 + 0x1000);
  std::int32_t swapped = 0x00100000;  // 0x1000 big-endian
  // The swap comes first, giving 0x1000, which is exactly the source base and so maps to the
  // target 0x2000.
  SwapAndRebase(&swapped);
  EXPECT_EQ(swapped, 0x2000);
  SetModelLoaderMode(1);
  EXPECT_EQ(loader->textureCopyMode, 1);
  SetModelLoaderTrack(modelImage);
  EXPECT_EQ(loader->trackData, modelImage);
  PutVertexList(modelImage);
  std::int32_t list = AnchorOffset(modelImage);
  ConvertVertexList(&list, 4);
  EXPECT_EQ(GetConvertedVertexCount(), 4);
  ClearPreparationTables();
  EXPECT_EQ(loader->vertexCacheCount, 0);
  ResetModelLoader();
  EXPECT_EQ(GetConvertedVertexCount(), 0);
  DestroyModelLoader(loader);
  // Destroying the loader also withdraws it, so the free functions are not left with a dangling
  // pointer.
  EXPECT_EQ(GetModelLoader(), nullptr);
  // This way of making a loader gives it a pool but leaves the published pointer alone.
  const auto unpublished = MakeModelLoader();
  EXPECT_NE(unpublished->PoolBase(), nullptr);
  EXPECT_EQ(GetModelLoader(), nullptr);
}

}  // namespace
}  // namespace brackwind
