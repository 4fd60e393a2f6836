// The display-list walker: its error texts, nesting, the render state it
// tracks, labels and the texture table.
#include <gtest/gtest.h>
#include <functional>

#include <fmt/format.h>

#include "model/display_list_walker.h"
#include "support/console_model_image.h"

namespace brackwind {
namespace {

using test::ConsoleVertex;
using test::ModelImage;
namespace gbi = test::gbi;

// The walker cases build a small console model image in memory at the base address kBase, walk a
// display list in it, and check the triangles or error that come back together with the state left
// in the walker. Adding something to the image returns its address, so data goes in before the
// list that refers to it, and inner lists before the lists that call them. A walker works on the
// span it was given, so it is made after the image is complete. The texture table cases at the end
// build a header, records and animation data instead, and read them without a walk.
constexpr uint32_t kBase = 0x80025C00;

// Keeps the outcome and the triangles together: the triangles come back through an output
// argument, and a case can look at them even when the walk failed.
struct WalkResult {
  std::expected<void, std::string> result;
  std::vector<WalkTriangle> triangles;
};

// The triangle list starts empty on every call, so walking twice with the same walker reports the
// second walk's triangles alone. The walker itself is passed by reference, and the cases read its
// state afterwards.
WalkResult Walk(DisplayListWalker& walker, uint32_t address, WalkStartState start = {}) {
  WalkResult r;
  r.result = WalkModel(walker, address, r.triangles, start);
  return r;
}

// A square of four vertices. In an image with nothing reserved in front it starts at kBase, and at
// 16 bytes a vertex it takes 64 bytes.
std::vector<ConsoleVertex> Quad() { return {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}; }

// Whole error texts are compared, since the address or slot number inside them is what tells a
// maintainer where a list is broken.
TEST(DisplayListWalker, ErrorTexts) {
  struct Case {
    const char* name;
    std::function<uint32_t(ModelImage&)> build;  // returns the list to walk
    std::string error;
  };
  // An empty error string marks the case whose text depends on where its list landed. The loop
  // then expects the address of the second command, 8 bytes after the first, where the image has
  // already ended.
  const std::vector<Case> cases = {
      {"command outside", [](ModelImage& m) { return m.AddList({gbi::Sync()}); }, ""},  // runs off the end
      {"address below base", [](ModelImage&) { return kBase - 8; }, "the display list command at 0x80025bf8 is outside the model"},
      {"vertices outside",
       [](ModelImage& m) {
         // The quad fills bytes 0 to 63 and the two commands bytes 64 to 79. Four vertices read
         // from byte 32 would need bytes up to 95, so the load runs off the image although its
         // start lies inside.
         m.AddVertices(Quad());
         return m.AddList({gbi::Vertices(kBase + 32, 4), gbi::End()});
       },
       "the vertices at 0x80025c20 are outside the model"},
      {"slots past 32",
       [](ModelImage& m) {
         // The vertex data is inside the image here; it is the slots that do not fit, as 31 + 2 =
         // 33. The error has the same wording as for data outside the image and names the vertex
         // address.
         const uint32_t v = m.AddVertices(Quad());
         return m.AddList({gbi::Vertices(v, 2, 31), gbi::End()});
       },
       fmt::format("the vertices at {:#x} are outside the model", kBase)},
      {"empty slot",
       [](ModelImage& m) {
         // Three vertices fill slots 0 to 2, so slot 5 exists but holds nothing.
         const uint32_t v = m.AddVertices(Quad());
         return m.AddList({gbi::Vertices(v, 3), gbi::Triangle(0, 1, 5), gbi::End()});
       },
       "a triangle uses the empty vertex slot 5"},
      {"slot number of 32 or more",
       [](ModelImage& m) {
         // Slot 40 is beyond the 32 slots. It must be refused before it is used as an index, and
         // is reported like an empty slot.
         const uint32_t v = m.AddVertices(Quad());
         return m.AddList({gbi::Vertices(v, 3), gbi::Triangle(0, 40, 1), gbi::End()});
       },
       "a triangle uses the empty vertex slot 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new image for each case puts its first addition back at kBase, which the fixed addresses
    // in the expected texts rely on.
    ModelImage m(kBase);
    const uint32_t address = c.build(m);
    DisplayListWalker walker(m.span(), kBase);
    const WalkResult r = Walk(walker, address);
    ASSERT_FALSE(r.result.has_value());
    const std::string expected =
        c.error.empty() ? fmt::format("the display list command at {:#x} is outside the model", address + 8) : c.error;
    EXPECT_EQ(r.result.error(), expected);
  }
}

// A load is accepted when first + n is at most 32, so 30 + 2 passes and 31 + 2 does not. The rule
// also holds for a load of no vertices: first 32 passes and first 33 fails.
TEST(DisplayListWalker, VertexCommandBounds) {
  ModelImage m(kBase);
  std::vector<ConsoleVertex> many(32);
  const uint32_t v = m.AddVertices(many);
  struct Case {
    uint32_t n, first;
    bool ok;
  };
  for (const Case c : {Case{0, 32, true}, Case{0, 33, false}, Case{2, 30, true}, Case{2, 31, false},
                       Case{32, 0, true}}) {
    SCOPED_TRACE(fmt::format("n {} first {}", c.n, c.first));
    // Each list goes into a copy, so the image holds one list at a time and the vertex address v
    // stays valid for every case.
    ModelImage copy = m;
    const uint32_t list = copy.AddList({gbi::Vertices(v, c.n, c.first), gbi::End()});
    DisplayListWalker walker(copy.span(), kBase);
    const WalkResult r = Walk(walker, list);
    EXPECT_EQ(r.result.has_value(), c.ok);
    if (c.ok) {
      // The set holds image offsets, and the vertices loaded here lie at different offsets, so its
      // size equals n.
      EXPECT_EQ(walker.loadedVertices.size(), c.n);
    }
  }
}

// A chain of `levels` lists, each calling (or branching to) the next; the
// last one draws a triangle.
uint32_t Chain(ModelImage& m, int levels, bool branch) {
  // The chain is built from the innermost list outwards, because a call needs the address of the
  // list it enters. With levels 1 the loop does not run and the drawing list is returned; with 10
  // it adds nine lists around it.
  const uint32_t v = m.AddVertices(Quad());
  uint32_t next = m.AddList({gbi::Vertices(v, 3), gbi::Triangle(0, 1, 2), gbi::End()});
  for (int i = 1; i < levels; ++i) next = m.AddList({branch ? gbi::Branch(next) : gbi::Call(next), gbi::End()});
  return next;
}

// The outermost list counts as the first level, so a chain of 10 is the deepest that passes.
// Branches count towards the limit as calls do, even though a branch does not come back, which
// also bounds lists that branch in a circle.
TEST(DisplayListWalker, NestingLimit) {
  for (bool branch : {false, true}) {
    SCOPED_TRACE(branch ? "branches" : "calls");
    ModelImage ten(kBase), eleven(kBase);
    const uint32_t a = Chain(ten, 10, branch), b = Chain(eleven, 11, branch);
    DisplayListWalker w10(ten.span(), kBase), w11(eleven.span(), kBase);
    const WalkResult r10 = Walk(w10, a), r11 = Walk(w11, b);
    EXPECT_TRUE(r10.result.has_value());
    // The triangle sits in the innermost list, so finding it proves that the tenth level was
    // really walked.
    EXPECT_EQ(r10.triangles.size(), 1u);
    ASSERT_FALSE(r11.result.has_value());
    EXPECT_EQ(r11.result.error(), "the display lists nest deeper than 10");
  }
}

TEST(DisplayListWalker, BranchEndsTheCallerAndCallReturns) {
  ModelImage m(kBase);
  const uint32_t v = m.AddVertices(Quad());
  const uint32_t load = m.AddList({gbi::Vertices(v, 4), gbi::End()});
  // After a call the caller goes on and draws; after a branch it must not
  // (the command after the branch would use an empty slot).
  const uint32_t called = m.AddList({gbi::Call(load), gbi::Triangle(0, 1, 2), gbi::End()});
  const uint32_t empty = m.AddList({gbi::End()});
  // Slots 20 to 22 are not loaded by either walk, so the outcome does not depend on whether the
  // first walk's vertices are still in the walker.
  const uint32_t branched = m.AddList({gbi::Branch(empty), gbi::Triangle(20, 21, 22), gbi::End()});
  DisplayListWalker walker(m.span(), kBase);
  const WalkResult a = Walk(walker, called);
  ASSERT_TRUE(a.result.has_value()) << a.result.error();
  EXPECT_EQ(a.triangles.size(), 1u);
  const WalkResult b = Walk(walker, branched);
  EXPECT_TRUE(b.result.has_value());
  EXPECT_TRUE(b.triangles.empty());
}

// The second triangle of the command uses loaded slots and would be valid alone, but the walk ends
// at the first one. Neither the output list nor the walker's own count may have grown by then.
TEST(DisplayListWalker, TwoTrianglesStopAtTheFirstBadOne) {
  ModelImage m(kBase);
  const uint32_t v = m.AddVertices(Quad());
  const uint32_t list = m.AddList({gbi::Vertices(v, 3), gbi::Triangles(0, 1, 9, 0, 1, 2), gbi::End()});
  DisplayListWalker walker(m.span(), kBase);
  const WalkResult r = Walk(walker, list);
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), "a triangle uses the empty vertex slot 9");
  EXPECT_TRUE(r.triangles.empty());
  EXPECT_EQ(walker.triangles, 0u);
}

TEST(DisplayListWalker, TrianglesRecordVertexOffsetsAndMaterials) {
  ModelImage m(kBase, 64);
  // With 64 bytes reserved the quad starts at offset 64. Loading it from slot 2 on makes slot
  // numbers differ from vertex numbers, so a mix-up of the two would show.
  const uint32_t v = m.AddVertices(Quad());
  const uint32_t list = m.AddList({gbi::Vertices(v, 4, 2), gbi::Triangles(2, 3, 4, 2, 4, 5),
                                   gbi::PrimColor(0x11223344), gbi::Triangle(2, 3, 4), gbi::End()});
  DisplayListWalker walker(m.span(), kBase);
  const WalkResult r = Walk(walker, list);
  ASSERT_TRUE(r.result.has_value()) << r.result.error();
  ASSERT_EQ(r.triangles.size(), 3u);
  // The second triangle uses slots 2, 4 and 5, which hold vertices 0, 2 and 3: 64, 64 + 2 * 16 =
  // 96 and 64 + 3 * 16 = 112.
  EXPECT_EQ(r.triangles[1].offsets, (std::array<uint32_t, 3>{64, 96, 112}));
  EXPECT_EQ(r.triangles[0].material, 0u);
  EXPECT_EQ(r.triangles[1].material, 0u);
  // Both triangles of the first command share material 0. The new primitive colour changes the
  // state, so the next triangle gets a second material.
  EXPECT_EQ(r.triangles[2].material, 1u);
  EXPECT_EQ(walker.materials.size(), 2u);
  EXPECT_EQ(walker.materials[1].primColor, 0x11223344u);
  // Offset 80 belongs to slot 3. The set records what was loaded, not what a particular triangle
  // used.
  EXPECT_EQ(walker.loadedVertices, (std::set<uint32_t>{64, 80, 96, 112}));
}

// A mode command replaces a field given by shift and length and leaves the other bits alone, even
// when its data has bits outside the field, as the all-ones word does here.
TEST(DisplayListWalker, ModeWords) {
  ModelImage m(kBase);
  const uint32_t list = m.AddList({gbi::OtherModeL(3, 2, 0xFFFFFFFF), gbi::OtherModeH(0, 32, 0xCAFEF00D),
                                   gbi::SetGeometry(0x10000), gbi::ClearGeometry(0x2000), gbi::End()});
  DisplayListWalker walker(m.span(), kBase);
  WalkStartState start;
  // The low byte 0x01 has bits 3 and 4 clear, and the field's mask is 0x18, so the walk should
  // turn it into 0x19.
  start.otherModeL = 0x12345601;
  ASSERT_TRUE(Walk(walker, list, start).result.has_value());
  EXPECT_EQ(walker.otherModeL, 0x12345619u);  // bits 3-4 set, the rest kept
  EXPECT_EQ(walker.otherModeH, 0xCAFEF00Du);  // length 32 replaces the whole word
  // The walk starts with 0x2000 set, so the clear command has a bit to remove and only the newly
  // set 0x10000 is left.
  EXPECT_EQ(walker.geometryMode, 0x10000u);
}

// Bit 0x2000 is there unless the start state asks for double-sided drawing, and the two other
// flags add a bit each.
TEST(DisplayListWalker, StartStateSetsGeometryMode) {
  ModelImage m(kBase);
  const uint32_t list = m.AddList({gbi::End()});
  DisplayListWalker walker(m.span(), kBase);
  WalkStartState start;
  start.lighting = true;
  start.textureGeneration = true;
  ASSERT_TRUE(Walk(walker, list, start).result.has_value());
  EXPECT_EQ(walker.geometryMode, 0x2000u | 0x40000u | 0x20000u);
  start = {};
  start.doubleSided = true;
  ASSERT_TRUE(Walk(walker, list, start).result.has_value());
  // The same walker was left with three bits set by the walk before. Zero shows that the start
  // state replaces the geometry mode and is not merged into it.
  EXPECT_EQ(walker.geometryMode, 0u);
}

TEST(DisplayListWalker, TextureMemoryLoads) {
  ModelImage m(kBase);
  // A load stores the image address in force at that moment under its tile's texture memory
  // position, so image, tile and load must come in this order. The last image is not followed by a
  // load: it moves imageAddress but adds no entry.
  const uint32_t list = m.AddList({gbi::SetImage(0x80030000), gbi::SetTile(7, 2, 0, 0, 64), gbi::LoadBlock(7),
                                   gbi::SetImage(0x80040000), gbi::SetTile(6, 0, 0, 0, 480),
                                   gbi::LoadPalette(6), gbi::SetImage(0x80050000), gbi::End()});
  DisplayListWalker walker(m.span(), kBase);
  WalkStartState start;
  start.rendererPalette14 = true;
  ASSERT_TRUE(Walk(walker, list, start).result.has_value());
  EXPECT_EQ(walker.tmemLoads, (std::map<uint32_t, uint32_t>{{64, 0x80030000}, {480, 0x80040000}}));
  // The start flag says palette 14 comes from the renderer; once the list has loaded its own
  // palette at 480 it no longer holds.
  EXPECT_FALSE(walker.rendererPalette14);
  EXPECT_EQ(walker.imageAddress, 0x80050000u);
  // A new walk starts with no loads and the default tiles but keeps the image address.
  const uint32_t empty = m.AddList({gbi::End()});
  // A new walker is needed because the first one's span was taken before this list was added. It
  // walks the loading list first, so that the second walk has something to reset.
  DisplayListWalker again(m.span(), kBase);
  ASSERT_TRUE(Walk(again, list).result.has_value());
  ASSERT_TRUE(Walk(again, empty).result.has_value());
  EXPECT_TRUE(again.tmemLoads.empty());
  EXPECT_EQ(again.tiles[5].tmem, 256u);
  // The first list had put tile 6 at 480, so reading 496 shows that the tile was reset.
  EXPECT_EQ(again.tiles[6].tmem, 496u);
  EXPECT_EQ(again.imageAddress, 0x80050000u);
}

// The label is the text between the first two quotes. With no quote, a single quote or nothing
// between the quotes it stays empty. In the second case the quoted text begins in one command and
// ends in a later one, so the pieces must be joined before the quotes are looked for.
TEST(DisplayListWalker, Labels) {
  struct Case {
    std::string text;
    std::string label;
  };
  for (const Case& c : {Case{"\"wheel\" front", "wheel"}, Case{"ab\"cdefghij\"", "cdefghij"},
                        Case{"no quotes here", ""}, Case{"one \" quote", ""}, Case{"\"\"", ""}}) {
    SCOPED_TRACE(c.text);
    ModelImage m(kBase);
    std::vector<test::Command> commands = gbi::Label(c.text);
    commands.push_back(gbi::End());
    const uint32_t list = m.AddList(commands);
    DisplayListWalker walker(m.span(), kBase);
    ASSERT_TRUE(Walk(walker, list).result.has_value());
    EXPECT_EQ(walker.label, c.label);
    // The collected text has to be gone once the walk is over, or it would run into the next
    // label.
    EXPECT_TRUE(walker.labelText.empty());
  }
  // Fourteen characters take three commands: six, six and two.
  EXPECT_EQ(gbi::Label("ab\"cdefghij\"").size(), 3u);
}

// The flags say whether the top list's combiner and colours are still the ones for snow. A colour
// set in a called list clears its flag, while a combiner set in a called list neither raises nor
// clears snowCombiner.
TEST(DisplayListWalker, SnowCombinerOnlyAtTheTopLevel) {
  ModelImage m(kBase);
  // This list sets a different combiner and the primitive colour but not the environment colour,
  // which is why snowEnv survives the call and snowPrim does not.
  const uint32_t inner = m.AddList({gbi::Combine(0xFFA004, 0xFFFD93F8), gbi::PrimColor(1), gbi::End()});
  const uint32_t outer = m.AddList({gbi::Combine(0x50FE04, 0x3FFDF3F8), gbi::PrimColor(2), gbi::EnvColor(3), gbi::End()});
  const uint32_t both = m.AddList({gbi::Call(outer), gbi::End()});
  const uint32_t top = m.AddList({gbi::Combine(0x50FE04, 0x3FFDF3F8), gbi::PrimColor(2), gbi::EnvColor(3),
                                  gbi::Call(inner), gbi::End()});
  DisplayListWalker walker(m.span(), kBase);
  WalkStartState start;
  start.detectSnow = true;
  ASSERT_TRUE(Walk(walker, top, start).result.has_value());
  EXPECT_TRUE(walker.snowCombiner);
  EXPECT_FALSE(walker.snowPrim);  // the called list set the colour again
  EXPECT_TRUE(walker.snowEnv);
  // The walker still has snowCombiner set from the walk before, so this also checks that a walk
  // begins with the flags cleared.
  ASSERT_TRUE(Walk(walker, both, start).result.has_value());
  EXPECT_FALSE(walker.snowCombiner);  // a snow combiner inside a call is not detected
  EXPECT_FALSE(walker.snowPrim);
  start.detectSnow = false;
  ASSERT_TRUE(Walk(walker, top, start).result.has_value());
  EXPECT_FALSE(walker.snowCombiner);
}

// The start texture stands in until the list touches texture state itself. Any one such command is
// enough to drop it, even if it loads nothing usable.
TEST(DisplayListWalker, TextureStateCommandsDropTheStartTexture) {
  struct Case {
    const char* name;
    test::Command command;
    bool kept;
  };
  for (const Case& c : {Case{"sync", gbi::Sync(), true}, Case{"colour", gbi::PrimColor(5), true},
                        Case{"texture", gbi::Texture(true, 0), false}, Case{"tile", gbi::SetTile(0, 0, 2, 0, 0), false},
                        Case{"tile size", gbi::TileSize(0, 4, 4), false}, Case{"load block", gbi::LoadBlock(7), false},
                        Case{"load palette", gbi::LoadPalette(7), false}, Case{"load tile", {0xF4000000, 0}, false}}) {
    SCOPED_TRACE(c.name);
    ModelImage m(kBase);
    const uint32_t v = m.AddVertices(Quad());
    // The command goes between the vertex load and the triangle, because the material is taken
    // from the state in force when the triangle is drawn.
    const uint32_t list = m.AddList({gbi::Vertices(v, 3), c.command, gbi::Triangle(0, 1, 2), gbi::End()});
    DisplayListWalker walker(m.span(), kBase);
    WalkStartState start;
    TextureImageRef texture;
    // Marked valid and given its own offset and size, so that it cannot compare equal to a default
    // reference after it has been dropped.
    texture.valid = true;
    texture.texelOffset = 8;
    texture.width = texture.height = 4;
    start.texture = texture;
    ASSERT_TRUE(Walk(walker, list, start).result.has_value());
    EXPECT_EQ(walker.materials.at(0).texel0 == texture, c.kept);
  }
}

// Commands that the walker has no use for are counted by their top byte, whatever the rest of the
// command holds: the two 0xDA commands differ in their second word and share one entry. They leave
// the render state at its start values.
TEST(DisplayListWalker, IgnoredCommandsAreCounted) {
  ModelImage m(kBase);
  const uint32_t list = m.AddList({{0xDA380007, 0x80000000}, {0xDB060000, 0}, {0xF6000000, 0},
                                   {0xDA380007, 0x80000040}, gbi::End()});
  DisplayListWalker walker(m.span(), kBase);
  ASSERT_TRUE(Walk(walker, list).result.has_value());
  EXPECT_EQ(walker.ignored, (std::map<uint8_t, uint64_t>{{0xDA, 2}, {0xDB, 1}, {0xF6, 1}}));
  EXPECT_EQ(walker.geometryMode, 0x2000u);
  EXPECT_TRUE(walker.tmemLoads.empty());
}

// A track-layout image with a texture table: the header's first word is the
// size of the model part, words at 24 and 28 the record count and address.
struct TableImage {
  // The reserved 32 bytes hold the header; its last word used here is the one at 28.
  ModelImage m{kBase, 32};
  // Call this after the last addition, because it stores the image's size at that moment as the
  // size of the model part.
  void Finish(uint32_t table, uint32_t count) {
    const auto size = static_cast<uint32_t>(m.size());
    m.Set32(0, size);
    m.Set32(24, count);
    m.Set32(28, table);
  }
};

// Builds one table record of 36 bytes: three words, two 16-bit values, zeros up to byte 32, and a
// last word at 32. Word 8 is a small number or the address of an animation record, depending on
// the last word.
std::vector<uint8_t> Record(uint32_t texel, uint32_t palette, uint32_t word8, uint32_t word32) {
  std::vector<uint8_t> r;
  ModelImage::Put32(r, texel);
  ModelImage::Put32(r, palette);
  ModelImage::Put32(r, word8);
  ModelImage::Put16(r, 16);
  ModelImage::Put16(r, 8);
  r.resize(32, 0);
  ModelImage::Put32(r, word32);
  return r;
}

TEST(ModelTextureTable, ReadsRecordsAndAnimations) {
  TableImage t;
  std::vector<uint8_t> anim(8, 0);
  anim[3] = 2;  // two keys
  // Three words make a key, so these six are the two keys announced above; the second begins with
  // its time, 100.
  for (uint32_t w : {0xFFFFFFFFu, 0x40u, 0xFFFFFFFFu, 100u, 0x80u, 0x20u}) ModelImage::Put32(anim, w);
  const uint32_t animation = t.m.Add(anim);
  std::vector<uint8_t> table;
  for (auto r : {Record(0x80026000, 0x80026100, 3, 0x01000080), Record(0, 0, 0, 0),
                 Record(0x80026200, 0, animation, 0x0B100040)}) {
    table.insert(table.end(), r.begin(), r.end());
  }
  const uint32_t tableAddress = t.m.Add(table);
  t.Finish(tableAddress, 3);
  const auto records = ReadModelTextureTable(t.m.span(), kTrackModelLayout);
  ASSERT_EQ(records.size(), 2u);  // the record without texels is skipped
  EXPECT_EQ(records[0].texelAddress, 0x80026000u);
  EXPECT_EQ(records[0].paletteAddress, 0x80026100u);
  EXPECT_EQ(records[0].paletteSize, 32u);
  // Without an animation, word 8 counts palettes: 3 * 32 bytes = 96.
  EXPECT_EQ(records[0].paletteSource, 96u);
  EXPECT_EQ(records[0].texelSize, 0x80u);
  EXPECT_TRUE(records[0].keys.empty());
  EXPECT_EQ(records[1].paletteSize, 512u);
  ASSERT_EQ(records[1].keys.size(), 2u);
  // The skipped record leaves no gap, so index 1 is the third record of the table.
  EXPECT_EQ(records[1].keys[1].time, 100u);
  EXPECT_EQ(records[1].keys[1].texelSource, 0x80u);
  EXPECT_TRUE(records[1].snow);
  EXPECT_TRUE(records[1].snowStill);
}

// A table that does not fit gives an empty result and no error. One record is present: three would
// need 108 bytes instead of 36, and a shift of 0x1000 moves the table past the end.
TEST(ModelTextureTable, DoesNotFit) {
  struct Case {
    const char* name;
    uint32_t count;
    uint32_t tableDelta;  // added to the table address
    uint32_t sizeDelta;   // subtracted from the declared part size... negative grows it
    bool grow;
  };
  for (const Case& c : {Case{"too many records", 3, 0, 0, false}, Case{"table past the part", 1, 0x1000, 0, false},
                        Case{"part larger than the image", 1, 0, 4, true}}) {
    SCOPED_TRACE(c.name);
    TableImage t;
    const auto r = Record(0x80026000, 0, 0, 0);
    const uint32_t table = t.m.Add(r);
    t.Finish(table + c.tableDelta, c.count);
    // Overwrites the size that Finish stored, declaring the part 4 bytes longer than the image.
    if (c.grow) t.m.Set32(0, static_cast<uint32_t>(t.m.size()) + c.sizeDelta);
    EXPECT_TRUE(ReadModelTextureTable(t.m.span(), kTrackModelLayout).empty());
  }
  // Three bytes cannot even hold the header's first word, so the size must be checked before it is
  // read.
  EXPECT_TRUE(ReadModelTextureTable(std::vector<uint8_t>(3, 0), kTrackModelLayout).empty());
}

// Two different outcomes: too many announced keys are cut to those that fit and the record is
// kept, while an animation address outside the part drops its record altogether.
TEST(ModelTextureTable, AnimationRecordsMustFitAndKeysStopAtTheEnd) {
  TableImage t;
  std::vector<uint8_t> anim(8, 0);
  anim[3] = 9;  // nine keys announced; only two fit in the part
  for (int i = 0; i < 6; ++i) ModelImage::Put32(anim, static_cast<uint32_t>(i));
  const uint32_t animation = t.m.Add(anim);
  std::vector<uint8_t> table;
  for (auto r : {Record(0x80026000, 0, animation, 0x00100000), Record(0x80026000, 0, kBase - 8, 0x00100000)}) {
    table.insert(table.end(), r.begin(), r.end());
  }
  const uint32_t tableAddress = t.m.Add(table);
  t.Finish(tableAddress, 2);
  // The table follows the animation record, so its keys run into it: the
  // part ends after the table, leaving room for (36 * 2 + 24) / 12 keys.
  const auto records = ReadModelTextureTable(t.m.span(), kTrackModelLayout);
  ASSERT_EQ(records.size(), 1u);  // the record whose animation lies below the base is skipped
  EXPECT_EQ(records[0].keys.size(), 8u);
  EXPECT_FALSE(records[0].snow);
}

}  // namespace
}  // namespace brackwind
