// The heads-up display pass through a recording target: the decoder's
// partial triangles, the y flip and colour clamps, textured rectangles with
// their half-texel inset, the GPU copies of engine textures by version,
// texts interleaved with primitives in issue order, which routines run in
// which game mode, and the engine state put back after a pass.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstring>
#include <string_view>

#include "engine/hud_display_list.h"
#include "engine/hud_layout.h"
#include "engine/hud_race.h"
#include "engine/hud_race_strings.h"
#include "engine/hud_text.h"
#include "engine/offset_anchor.h"
#include "engine/race_driver.h"
#include "engine/race_globals.h"
#include "engine/race_init.h"
#include "engine/race_phase.h"
#include "engine/race_view.h"
#include "engine/vehicle.h"
#include "race/engine_textures.h"
#include "raceview/hud_pass.h"
#include "recording_target.h"
#include "render/fonts.h"
#include "support/log_capture.h"

namespace brackwind {
namespace {

using test::RecordedDraw;
using test::RecordingTarget;

// Engine memory the commands point into must be static storage.
GfxVertex vertexBlock[8];
// One 16-bit texel for each of the 4 x 2 texels of the texture that SetUp adds.
uint16_t replacementTexels[4 * 2];
EngineTextures engineTextures;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

// Packs three vertex indices into the low 24 bits, so Triangle(0, 2, 3) is 0x000203. Each index
// must fit in a byte, or it would run into its neighbour.
uint32_t Triangle(uint32_t a, uint32_t b, uint32_t c) { return a << 16 | b << 8 | c; }
// The opcode 0xB1 takes the top byte of the first word and the first triangle the 24 bits below
// it; the second triangle has the second word to itself.
GfxCommand TwoTriangles(uint32_t first, uint32_t second) { return {0xB1000000u | first, second}; }

// Runs the display list decoder and whole passes against a target that records draws. The engine
// state they use is global, so SetUp copies what the tests change and TearDown writes it back.
// Tests that touch other globals, such as engineFrame or vehicles, have to clean up themselves.
class HudPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRace_ = race;
    savedPhases_ = racePhases;
    savedViews_[0] = views[0];
    savedViews_[1] = views[1];
    savedViewCount_ = viewCount;
    savedFrame_ = hudFrame;
    savedText_ = textState;
    savedSwitches_ = hudSwitches;
    // Vertex i lies at (10 * i, i), so a recorded position tells which record it came from. The
    // colours cover a fraction, a value above 255 and one below 0.
    for (int i = 0; i < 8; ++i) {
      GfxVertex& v = vertexBlock[i];
      v = GfxVertex{};
      v.x = static_cast<float>(10 * i);
      v.y = static_cast<float>(i);
      v.red = 12.7f;
      v.green = 300.0f;
      v.blue = -5.0f;
    }
    CreateEngineTextures(engineTextures);
    // Becomes textures[0], which the display list addresses as texture 1. Its bytes are all 200,
    // so replaced texels can be told from the first ones.
    EngineTexture t;
    t.width = 4;
    t.height = 2;
    t.pixels.assign(4 * 2 * 4, 200);
    engineTextures.textures.push_back(t);
    state_.target = &target_;
    state_.hud = &hud_;
    state_.screen = MakeVirtualScreen(kWidth, kHeight);
    // The decoder reads only within this span, here the whole pass buffer.
    // DecodingNeverReadsPastThePassBuffer narrows it.
    state_.commands = hud_.hudCommands;
  }
  void TearDown() override {
    DestroyEngineTextures(engineTextures);
    race = savedRace_;
    racePhases = savedPhases_;
    views[0] = savedViews_[0];
    views[1] = savedViews_[1];
    viewCount = savedViewCount_;
    hudFrame = savedFrame_;
    textState = savedText_;
    hudSwitches = savedSwitches_;
    // No copy of this pointer is kept, so it goes back to null and a test's record source does not
    // stay installed.
    hudRaceRecordSource = nullptr;
  }

  // A fresh pass state on the same target and buffer.
  void Fresh() {
    // Starts the decoding position and the skip count over. hud_ is left as it is, so its texture
    // copies and dropped count carry on, and the command span stays unset until Decode fills it
    // in.
    state_ = HudDrawing{};
    state_.target = &target_;
    state_.hud = &hud_;
    state_.screen = MakeVirtualScreen(kWidth, kHeight);
  }
  // Decodes the given commands as one pass's list.
  void Decode(std::initializer_list<GfxCommand> commands) {
    // Always writes from the start of the buffer, while a drain goes on from drawnUpTo. A second
    // Decode in one test therefore needs Fresh first, or its leading commands would count as
    // already drawn.
    std::copy(commands.begin(), commands.end(), hud_.hudCommands.begin());
    state_.commands = hud_.hudCommands;
    DrainHudDisplayList(state_, hud_.hudCommands.data() + commands.size());
  }
  // first is the index by which commands name the block's first record, not an offset into
  // vertexBlock: after Block(2, 4), index 2 means vertexBlock[0] and index 5 means vertexBlock[3].
  static GfxCommand Block(uint32_t first, uint32_t count) {
    return GfxVertices(first, count, AnchorOffset(vertexBlock));
  }

  // Copies of the engine globals as they were before the test.
  RaceGlobals savedRace_;
  RacePhaseState savedPhases_;
  ViewRecord savedViews_[2];
  int32_t savedViewCount_ = 1;
  HudFrameState savedFrame_;
  TextState savedText_;
  HudSwitches savedSwitches_;
  RecordingTarget target_;
  RaceHudState hud_;
  // Points at target_ and hud_ above, so it is only valid together with this fixture.
  HudDrawing state_;
};

TEST_F(HudPassTest, TwoTriangleCommandsDrawWhatStaysInsideTheVertexBlock) {
  struct Case {
    const char* name;
    uint32_t first;
    uint32_t count;
    uint32_t triangle1;
    uint32_t triangle2;
    size_t vertices;  // 0: no draw
  };
  // A complete triangle is drawn as four vertices, so two make 8. A second triangle that fails at
  // its first index leaves the first one's 4, but one that fails after a good index takes the
  // whole command with it: (0, 4, 3) in a block of 0 to 3 draws nothing. With first 2 and count 3
  // the valid indices are 2 to 4, so index 1 is outside.
  const Case cases[] = {
      {"both inside", 0, 4, Triangle(0, 1, 2), Triangle(0, 2, 3), 8},
      {"second leaves the block at its second index", 0, 4, Triangle(0, 1, 2), Triangle(0, 4, 3), 0},
      {"second leaves the block at its first index", 0, 4, Triangle(0, 1, 2), Triangle(4, 1, 2), 4},
      {"first leaves the block, second complete", 0, 4, Triangle(7, 1, 2), Triangle(0, 2, 3), 4},
      {"an index below the block's first", 2, 3, Triangle(2, 3, 4), Triangle(1, 2, 3), 4},
      {"no index inside", 0, 2, Triangle(5, 6, 7), Triangle(3, 4, 5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target_.draws.clear();
    // Without this the decoder would go on behind the two commands of the previous case and draw
    // nothing.
    Fresh();
    Decode({Block(c.first, c.count), TwoTriangles(c.triangle1, c.triangle2)});
    if (c.vertices == 0) {
      EXPECT_TRUE(target_.draws.empty());
      // The triangle command that draws nothing is counted as skipped; the vertex command before
      // it is not.
      EXPECT_EQ(state_.skippedCommands, 1u);
      continue;
    }
    ASSERT_EQ(target_.draws.size(), 1u);
    EXPECT_EQ(target_.draws[0].vertices.size(), c.vertices);
  }
}

TEST_F(HudPassTest, VerticesAreFlippedToScreenRowsWithClampedColours) {
  // Indices 2 to 5 name records 0 to 3 here, so a decoder that forgot to subtract first would show
  // up as wrong positions.
  Decode({Block(2, 4), TwoTriangles(Triangle(2, 3, 4), Triangle(2, 4, 5))});
  ASSERT_EQ(target_.draws.size(), 1u);
  const RecordedDraw& d = target_.draws[0];
  ASSERT_EQ(d.vertices.size(), 8u);
  // Record n - first; the triangle's last corner repeats its third.
  const int records[8] = {0, 1, 2, 2, 0, 2, 3, 3};
  for (size_t i = 0; i < 8; ++i) {
    const GfxVertex& r = vertexBlock[records[i]];
    EXPECT_EQ(d.vertices[i].x, r.x) << i;
    // Engine rows count up from the bottom and screen rows down from the top: record 3 with y = 3
    // lands at 240 - 3 = 237.
    EXPECT_EQ(d.vertices[i].y, static_cast<float>(kHeight) - r.y) << i;
    // 12.7 is cut to 12, not rounded to 13; 300 is held at 255 and -5 at 0. Alpha is 255 whatever
    // the vertex holds.
    EXPECT_EQ(d.vertices[i].colour[0], 12);
    EXPECT_EQ(d.vertices[i].colour[1], 255);
    EXPECT_EQ(d.vertices[i].colour[2], 0);
    EXPECT_EQ(d.vertices[i].colour[3], 255);
    EXPECT_EQ(d.vertices[i].depth, 0.0f);
  }
  // A vertex at y = 0 is at the bottom edge of the screen.
  EXPECT_EQ(d.vertices[0].y, static_cast<float>(kHeight));
  EXPECT_EQ(d.style.texture, nullptr);
  EXPECT_EQ(d.style.alphaCutoff, -1.0f);
  EXPECT_FALSE(d.depthTest);
  EXPECT_EQ(d.matrix, state_.screen.projection);

  // Before any vertex command, and after one with a null pointer, nothing.
  target_.draws.clear();
  Fresh();
  // The null vertex command must also leave no block behind, so neither triangle command has
  // anything to draw from.
  Decode({TwoTriangles(Triangle(0, 1, 2), Triangle(0, 2, 3)), GfxVertices(0, 4, 0),
          TwoTriangles(Triangle(0, 1, 2), Triangle(0, 2, 3))});
  EXPECT_TRUE(target_.draws.empty());
  EXPECT_EQ(state_.skippedCommands, 2u);
}

TEST_F(HudPassTest, TexturedRectanglesTakeCoordinatesAsTheyAreWithHalfTexelInset) {
  // The right edge of 4095 lies far outside the 320-wide screen and must reach the target
  // unclipped. The unknown opcode must not end the list, and selecting texture 9 must keep the
  // last rectangle from being drawn with texture 1.
  Decode({GfxSelectTexture(1), GfxRectangle(16, 0, 4095, 40), {0x12345678u, 0},  // an opcode the decoder skips
          GfxSelectTexture(9), GfxRectangle(0, 0, 8, 8)});  // no such texture
  ASSERT_EQ(target_.draws.size(), 1u);
  const RecordedDraw& d = target_.draws[0];
  ASSERT_EQ(d.vertices.size(), 4u);
  // For the 4 x 2 texture the insets are 0.125 and 0.25, so u runs from 0.125 to 0.875. v runs
  // from 0.75 at y = 0 down to 0.25 at y = 40: the rectangle's y is passed on as it is, and only
  // the texture is turned over.
  const float su = 0.5f / 4, sv = 0.5f / 2;
  const float expected[4][4] = {
      {16, 0, su, 1 - sv}, {4095, 0, 1 - su, 1 - sv}, {4095, 40, 1 - su, sv}, {16, 40, su, sv}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d.vertices[i].x, expected[i][0]) << i;
    EXPECT_EQ(d.vertices[i].y, expected[i][1]) << i;
    EXPECT_FLOAT_EQ(d.vertices[i].u, expected[i][2]) << i;
    EXPECT_FLOAT_EQ(d.vertices[i].v, expected[i][3]) << i;
    EXPECT_EQ(std::memcmp(d.vertices[i].colour, "\xff\xff\xff\xff", 4), 0);
  }
  ASSERT_NE(d.style.texture, nullptr);
  EXPECT_EQ(d.style.texture->Width(), 4);
  // Textured rectangles test alpha at one half, where the plain triangles carry -1.
  EXPECT_EQ(d.style.alphaCutoff, 0.5f);
  EXPECT_FALSE(d.depthTest);
  EXPECT_EQ(state_.skippedCommands, 1u);
}

TEST_F(HudPassTest, EngineTextureCopiesAreReusedUntilTheVersionChanges) {
  const GpuTexture* first = HudTexture(hud_, target_, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(HudTexture(hud_, target_, 1), first);
  // Two lookups but one creation: the second returned the stored copy.
  EXPECT_EQ(target_.created, 1);
  EXPECT_EQ(hud_.textureUploads, 1u);

  // A texel replacement in the list bumps the version: the next rectangle
  // gets a new copy with the new texels.
  for (uint16_t& t : replacementTexels) t = 0xFFFF;  // white, alpha set
  // The replacement stands before the rectangle in the list, so the copy has to be looked up when
  // the rectangle is decoded; one fetched before decoding began would still hold the old texels.
  Decode({GfxReplaceTexels(1, AnchorOffset(replacementTexels)), GfxSelectTexture(1), GfxRectangle(0, 0, 4, 2)});
  EXPECT_EQ(engineTextures.textures[0].version, 1);
  EXPECT_EQ(target_.created, 2);
  // The first byte was 200 in the copy made from SetUp's texture.
  EXPECT_EQ(static_cast<uint8_t>(target_.lastPixels[0]), 255);
  ASSERT_EQ(target_.draws.size(), 1u);
  EXPECT_EQ(target_.draws[0].style.texture, hud_.hudTextures[1].texture.get());

  // A null texel pointer replaces nothing (a fresh pass decodes it); ids
  // without texels give no copy.
  Fresh();
  Decode({GfxReplaceTexels(1, 0)});
  // Shows that the command really was decoded. Otherwise the unchanged version below would prove
  // nothing.
  ASSERT_EQ(state_.drawnUpTo, 1u);
  EXPECT_EQ(engineTextures.textures[0].version, 1);
  // These two become ids 2 and 3. The first has no texels at all, the second 10 bytes where 8 x 8
  // texels of four bytes need 256.
  engineTextures.textures.push_back(EngineTexture{8, 8, {}, 0});
  engineTextures.textures.push_back(EngineTexture{8, 8, std::vector<uint8_t>(10), 0});  // short of 8 x 8
  EXPECT_EQ(HudTexture(hud_, target_, 2), nullptr);
  EXPECT_EQ(HudTexture(hud_, target_, 3), nullptr);
  // Ids start at 1, so 0 names no texture and must not be turned into an index of -1.
  EXPECT_EQ(HudTexture(hud_, target_, 0), nullptr);
  EXPECT_EQ(target_.created, 2);
}

TEST_F(HudPassTest, DecodingNeverReadsPastThePassBuffer) {
  // Every slot holds a valid vertex command and slot 10 a drawable triangle pair, so reading past
  // the 8 commands of the span would leave a visible draw.
  std::fill(hud_.hudCommands.begin(), hud_.hudCommands.end(), Block(0, 4));
  hud_.hudCommands[10] = TwoTriangles(Triangle(0, 1, 2), Triangle(0, 2, 3));
  state_.commands = std::span(hud_.hudCommands).first(8);
  // A cursor past the buffer (not this pass's) decodes nothing.
  DrainHudDisplayList(state_, hud_.hudCommands.data() + 11);
  EXPECT_TRUE(target_.draws.empty());
  EXPECT_EQ(state_.drawnUpTo, 0u);
  // A cursor that cuts a command short: the whole commands before it only.
  const auto* cut = reinterpret_cast<const GfxCommand*>(reinterpret_cast<const std::byte*>(hud_.hudCommands.data()) +
                                                         3 * sizeof(GfxCommand) + 4);
  DrainHudDisplayList(state_, cut);
  // The cursor stands 4 bytes into the fourth command, so three are complete.
  EXPECT_EQ(state_.drawnUpTo, 3u);
  EXPECT_EQ(hud_.droppedCommands, 1u);
  // A cursor back at the start of the buffer: the list began again.
  DrainHudDisplayList(state_, hud_.hudCommands.data());
  // The position was 3 and the cursor is now before it, so the decoder has to start over instead
  // of waiting for the cursor to catch up.
  EXPECT_EQ(state_.drawnUpTo, 0u);
}

// Fonts whose sheets have a size but no GPU texture: glyphs "A" and "B".
FontSet StandInFonts() {
  // The recording target draws nothing, so the textures need only their sizes. Both glyphs are 20
  // units wide and lie in the first row.
  FontSet fonts;
  fonts.glyphs[U'A'] = 0;
  fonts.glyphs[U'B'] = 1;
  fonts.firstRowGlyphs = 2;
  for (FontFace* face : {&fonts.large, &fonts.small}) {
    face->glyphStarts = {0, 20, 40};
    // The two faces differ in cell height, 40 against 20.
    face->cell = face == &fonts.large ? 40 : 20;
    face->image = std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, 256, 80, false);
    face->gradient = std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, 8, 40, false);
    face->shadowGradient = std::make_unique<GpuTexture>(nullptr, nullptr, nullptr, 8, 40, false);
  }
  return fonts;
}

// Counts the glyphs drawn in either size by the sheet a draw uses, at four vertices a glyph.
// Primitives carry no font sheet and so are not counted.
size_t GlyphQuads(const std::vector<RecordedDraw>& draws, const FontSet& fonts) {
  size_t n = 0;
  for (const RecordedDraw& d : draws) {
    if (d.style.texture == fonts.large.image.get() || d.style.texture == fonts.small.image.get()) {
      n += d.vertices.size() / 4;
    }
  }
  return n;
}

TEST_F(HudPassTest, TextsKeepTheirPlaceBetweenPrimitives) {
  const FontSet fonts = StandInFonts();
  state_.fonts = &fonts;
  // DrawHudText has the plain signature of an engine text callback, with no room for the pass
  // state. It finds the state through this global property.
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kHudDrawingProperty, &state_);
  // From here EmitCommand writes into the pass buffer, until the saved cursor is put back.
  const GfxCursor saved = PointGfxCursor(hud_.hudCommands);
  textState.textCallback = DrawHudText;
  hudFrame.virtualWidth = kWidth;
  hudFrame.virtualHeight = kHeight;

  EmitCommand(Block(0, 4).w0, Block(0, 4).w1);
  EmitCommand(0xB1000000u | Triangle(0, 1, 2), Triangle(0, 2, 3));
  SetTextSize(15);
  SetTextAlignRight();
  // The first three numbers end up as the env colour and the last three as the prim colour, which
  // is why prim[0] is expected to be 4 and env[2] to be 3.
  SetTextColors(1, 2, 3, 4, 5, 6);
  textState.altStyle = 1;
  // Text is drawn at once, while triangles wait in the list. The callback therefore has to drain
  // the list up to the cursor before it draws, or the first triangles would land on top of the
  // text.
  PrintText("AB", 100, 50);
  EmitCommand(0xB1000000u | Triangle(1, 2, 3), Triangle(1, 3, 0));
  // Only the second triangle command is left for this drain.
  DrainHudDisplayList(state_, gfxCursor.next);

  // Put back before the checks, because a failing ASSERT leaves the test at once and would strand
  // the cursor in the fixture's buffer.
  RestoreGfxCursor(saved);
  SDL_ClearProperty(SDL_GetGlobalProperties(), kHudDrawingProperty);
  // Each primitive once: a drain goes on from where the last one stopped.
  ASSERT_EQ(target_.draws.size(), 3u);
  EXPECT_EQ(target_.draws.front().style.texture, nullptr);
  EXPECT_EQ(target_.draws.back().style.texture, nullptr);
  // The second command starts at vertex 1, so x is 10; the first starts at vertex 0, where x is 0.
  EXPECT_EQ(target_.draws.back().vertices[0].x, vertexBlock[1].x);
  std::vector<RecordedDraw> texts(target_.draws.begin() + 1, target_.draws.end() - 1);
  EXPECT_EQ(GlyphQuads(texts, fonts), 2u);
  // Right-aligned at x 100: the text ends there. The engine's prim colour is
  // the top of the gradient, its env colour the bottom; the alternate style
  // is the shadowed one.
  float right = 0;
  for (const RecordedDraw& d : texts) {
    for (const FlatVertex& v : d.vertices) right = std::max(right, v.x);
  }
  EXPECT_NEAR(right, 100.0f, 1.0f);
  EXPECT_FLOAT_EQ(texts[0].style.prim[0], 4.0f / 255);
  EXPECT_FLOAT_EQ(texts[0].style.env[2], 3.0f / 255);
  EXPECT_EQ(texts[0].style.texture1, fonts.small.shadowGradient.get());
  // The frame's units map onto clip space.
  EXPECT_FLOAT_EQ(texts[0].matrix[0], 2.0f / kWidth);
  // The minus sign makes text rows run downwards from the top.
  EXPECT_FLOAT_EQ(texts[0].matrix[5], -2.0f / kHeight);
  // Outside a pass the callback draws nothing.
  target_.draws.clear();
  // The property has been cleared, so the callback finds no pass state and has to return without
  // drawing.
  DrawHudText("AB", 0, 0);
  EXPECT_TRUE(target_.draws.empty());
}

const char* Texts(std::string_view key) {
  // Distinct glyph counts: 240 "A", 241 "AB", 242 "ABA", 244 "ABAB".
  if (key == "race.seasonWinner") return "A";
  if (key == "race.champion") return "AB";
  if (key == "race.instantReplay") return "ABA";
  if (key == "pc.race.pressEscToExit") return "ABAB";
  return "";
}

// Five glyphs are more than any single string in Texts has, so the driver message can be told from
// those by its count.
HudRaceRecord MessageRecord(const Vehicle&) {
  HudRaceRecord r;
  r.message = "AAAAA";  // five glyphs
  return r;
}

TEST_F(HudPassTest, WhatThePassDrawsByModeSwitchReplayAndCamera) {
  FillRaceStringTable(Texts);
  const FontSet fonts = StandInFonts();
  hudRaceRecordSource = MessageRecord;
  // Turns off the optional displays and the lap list, so that only the message and the texts of
  // the mode and the replay can add glyphs.
  hudSwitches = HudSwitches{false, false, false, false, false, false};
  hudFrame.lapListOn = false;
  viewCount = 1;
  views[0] = MakeView(0, 0, 640, 480, 0);
  Vehicle& vehicle = vehicles[0];
  const VirtualScreen screen = MakeVirtualScreen(kWidth, kHeight);
  struct Case {
    const char* name;
    int32_t mode;
    bool hudSwitch;
    int32_t replay;
    bool trackside;
    uint32_t driverFlags;
    uint8_t season;
    size_t glyphs;
  };
  // The glyph count tells which text was drawn. The winner screen gives "AB" for season 0 and "A"
  // for a later one, even with the switch off. A replay gives 3 + 4 = 7, its two captions without
  // the driver's 5. The trackside camera hides the message until driver flag 2 is set.
  const Case cases[] = {
      {"season winner, first season", kModeSeasonWinner, false, 0, false, 0, 0, 2},
      {"season winner, later season", kModeSeasonWinner, true, 0, false, 0, 3, 1},
      {"driver display", kModeArcade, true, 0, false, 0, 0, 5},
      {"switch off", kModeArcade, false, 0, false, 0, 0, 0},
      {"demonstration", kModeDemo, true, 0, false, 0, 0, 0},
      {"replay", kModeArcade, true, 1, false, 0, 0, 7},
      {"replay with the switch off", kModeArcade, false, 1, false, 0, 0, 0},
      {"trackside camera, racing", kModeSeason, true, 0, true, 0, 0, 0},
      {"trackside camera, finished", kModeSeason, true, 0, true, 2, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target_.draws.clear();
    race.gameMode = c.mode;
    racePhases.replayMode = c.replay;
    playerSetups[0].season = c.season;
    vehicle.activeView = &vehicle.cameras[c.trackside ? kCameraTrackside : kCameraChase];
    Driver driver{};
    driver.flags = static_cast<int32_t>(c.driverFlags);
    vehicle.driver = &driver;
    DrawHud(target_, fonts, hud_, screen, c.hudSwitch);
    EXPECT_EQ(GlyphQuads(target_.draws, fonts), c.glyphs);
    // The driver is local to this round of the loop, so the global vehicle must not keep its
    // address.
    vehicle.driver = nullptr;
  }
  // The fixture does not save the vehicles, so the one used here is cleared by hand.
  vehicle = Vehicle{};
  FreeRaceStrings();
}

TEST_F(HudPassTest, ThePassPutsTheEngineStateBack) {
  const FontSet fonts = StandInFonts();
  int outer = 0;
  // Only the address matters: it is a value the pass must replace while it runs and put back
  // afterwards.
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kHudDrawingProperty, &outer);
  GfxCommand own[4];
  const GfxCursor saved = PointGfxCursor(own);
  textState.textCallback = nullptr;
  // Sizes that differ from the pass's 320 x 240, so a frame that was not restored would show.
  hudFrame.windowWidth = 1280;
  hudFrame.windowHeight = 720;
  hudFrame.virtualWidth = 853;
  hudFrame.virtualHeight = 480;
  race.gameMode = kModeDemo;

  int32_t widthDuring = 0;
  // The pass asks for the overlay mode while its own state is in place, which lets the probe read
  // the frame width from inside the pass.
  struct Probe final : HudLoopSource {
    int32_t* width;
    int OverlayMode() const override {
      *width = GetFrameWidth();
      return 0;
    }
    int FrameTimeCount() const override { return 0; }
    float FrameTime(int) const override { return 0; }
    int NewestFrameIndex() const override { return 0; }
  } probe;
  probe.width = &widthDuring;
  SetHudLoopSource(&probe);
  DrawHud(target_, fonts, hud_, MakeVirtualScreen(kWidth, kHeight), true);
  // The probe is a local object, so it is detached as soon as the pass is over.
  SetHudLoopSource(nullptr);

  // 320 inside the pass and 853 again after it: the width was switched and then restored.
  EXPECT_EQ(widthDuring, kWidth);
  EXPECT_EQ(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kHudDrawingProperty, nullptr), &outer);
  EXPECT_EQ(gfxCursor.next, own);
  EXPECT_EQ(textState.textCallback, nullptr);
  EXPECT_EQ(hudFrame.windowWidth, 1280);
  EXPECT_EQ(hudFrame.virtualWidth, 853);
  EXPECT_EQ(hudFrame.virtualHeight, 480);
  RestoreGfxCursor(saved);
  SDL_ClearProperty(SDL_GetGlobalProperties(), kHudDrawingProperty);
  // This time no property was set beforehand, so the pass has to leave none behind instead of a
  // pointer to its finished state.
  DrawHud(target_, fonts, hud_, MakeVirtualScreen(kWidth, kHeight), true);
  EXPECT_EQ(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kHudDrawingProperty, nullptr), nullptr);
}

TEST_F(HudPassTest, CommandsBeyondTheBufferAreDroppedCountedAndReportedOnceARace) {
  const FontSet fonts = StandInFonts();
  // In this mode the display draws nothing of its own, as the table of modes above shows, so the
  // flood alone decides the count.
  race.gameMode = kModeDemo;
  // The overlay query runs inside the pass: it writes 5000 commands.
  struct Flood final : HudLoopSource {
    int OverlayMode() const override {
      for (int i = 0; i < 5000; ++i) EmitCommand(0xE7000000u, 0);
      return 0;
    }
    int FrameTimeCount() const override { return 0; }
    float FrameTime(int) const override { return 0; }
    int NewestFrameIndex() const override { return 0; }
  } flood;
  test::LogCapture log;
  SetHudLoopSource(&flood);
  // Both passes share hud_, which holds the dropped count, so the count adds up while the message
  // appears only once.
  DrawHud(target_, fonts, hud_, MakeVirtualScreen(kWidth, kHeight), true);
  DrawHud(target_, fonts, hud_, MakeVirtualScreen(kWidth, kHeight), true);
  SetHudLoopSource(nullptr);
  // With room for 4096 commands each pass drops 5000 - 4096 = 904, which makes 1808 for the two.
  // The second pass drops no more than the first because it starts with an empty buffer.
  EXPECT_EQ(hud_.droppedCommands, 2u * (5000 - kHudCommandCapacity));
  EXPECT_EQ(log.Count("heads-up display wrote more than 4096 commands"), 1u);
  // The engine's general message for a full list must stay silent, as the pass reports the
  // overflow itself.
  EXPECT_EQ(log.Count("Display list full"), 0u);
}

TEST_F(HudPassTest, SplitScreenViewsAreScaledToTheScreen) {
  viewCount = 2;
  // The fixture does not save engineFrame, so this test keeps its own copy and puts it back at the
  // end.
  const EngineFrame savedFrame = engineFrame;
  engineFrame.width = 640;
  engineFrame.height = 480;
  views[0] = MakeView(8, 8, 544, 232, 0);
  views[1] = MakeView(8, 241, 544, 232, 1);
  const auto records = ScreenViewRecords(853, 480);
  // Integer division cuts the result: 853 * 8 / 640 is 10.
  EXPECT_EQ(records[0].x, 853 * 8 / 640);
  // The width is the distance between the scaled edges: the right edge is 853 * 552 / 640 = 735,
  // and 735 - 10 leaves 725.
  EXPECT_EQ(records[0].width, 853 * (8 + 544) / 640 - 853 * 8 / 640);
  // Engine frame and screen are both 480 high, so rows and heights stay as they are.
  EXPECT_EQ(records[1].y, 241);
  EXPECT_EQ(records[1].height, 232);
  EXPECT_EQ(records[1].vehicle, 1);
  viewCount = 1;
  const auto one = ScreenViewRecords(853, 480);
  // With a single view both records cover the whole screen, although views[0] still holds the
  // split-screen rectangle from above.
  for (const ViewRecord& r : one) {
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.width, 853);
    EXPECT_EQ(r.height, 480);
  }
  engineFrame = savedFrame;
}

}  // namespace
}  // namespace brackwind
