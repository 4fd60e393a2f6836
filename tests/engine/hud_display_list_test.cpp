/*
 * Checks the display-list commands the HUD drawing calls write, either word by word or after
 * decoding them into clip rectangles. A test points the global graphics cursor at storage of its
 * own, makes the calls and reads back what was written; the first test uses the engine's own
 * buffer instead. Frame size, clip bounds and text state are globals too, so they are reset before
 * each test, and the cursor is cleared afterwards. Pointers in commands are held as 32-bit anchor
 * offsets and have to be converted before use.
 */
#include <gtest/gtest.h>

#include "engine/hud_display_list.h"

#include <algorithm>

#include "engine/hud_layout.h"
#include "engine/hud_text.h"
#include "engine/offset_anchor.h"
#include "hud_test_decoder.h"

namespace brackwind {
namespace {

using test::Decode;
using test::HudBuffer;
using test::Op;

class HudDisplayListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hudFrame = HudFrameState{};
    engineFrame = EngineFrame{};
    textState = TextState{};
  }
  // The cursor would otherwise still point into storage that goes away with the test.
  void TearDown() override { gfxCursor = GfxCursor{}; }
};

TEST_F(HudDisplayListTest, ListStartWritesThePrologueAfterTheSegmentWord) {
  InitDisplayBuffers();
  BeginDisplayList(nullptr);
  const GfxCommand* buffer = EngineDisplayBuffer(0);
  EXPECT_EQ(buffer[63].w0, 0xBC000006u);
  EXPECT_EQ(buffer[63].w1, 0u);
  // The buffer holds 12000 commands; the list proper starts at 64, after the segment word at 63.
  ASSERT_EQ(gfxCursor.end - buffer, 12000);
  const std::vector<GfxCommand> list(buffer + 64, static_cast<const GfxCommand*>(gfxCursor.next));

  // Pipe sync, a pipe sync and the three clip slots, then the state words.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> golden = {
      {0xE7000000, 0},          {0xE7000000, 0},          {0xD7000000, 0},          {0, 640},
      {480, 0},                 {0xFCFFFFFF, 0xFFFDF638}, {0xBA001001, 0},          {0xBA000E02, 0},
      {0xBA001102, 0},          {0xBA001301, 0x00080000}, {0xBA000C02, 0x2000},     {0xBA000903, 0x00000C00},
      {0xBA000801, 0},          {0xB9000002, 1},          {0xB900031D, 0x0F0A4000}, {0xBA000602, 0x40},
      {0xBA000602, 0},          {0xBA001402, 0},          {0xF9000000, 0},
  };
  ASSERT_GE(list.size(), golden.size() + 6);
  for (std::size_t i = 0; i < golden.size(); ++i) {
    EXPECT_EQ(list[i].w0, golden[i].first) << "command " << i;
    EXPECT_EQ(list[i].w1, golden[i].second) << "command " << i;
  }
  // The model-view matrix is the identity.
  EXPECT_EQ(list[19].w0, 0x01020040u);
  const float* matrix = AnchorPointer<const float>(static_cast<std::int32_t>(list[19].w1));
  // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(matrix[i], i % 5 == 0 ? 1.0f : 0.0f);
  EXPECT_EQ(list[20].w0, 0xB6000000u);
  EXPECT_EQ(list[20].w1, 0x001F3204u);
  EXPECT_EQ(list[21].w1, 0x00002000u);
  EXPECT_EQ(list[22].w1, 0x00800000u);
  EXPECT_EQ(list[23].w0, 0x06000000u);
  EXPECT_EQ(AnchorAddress(static_cast<std::int32_t>(list[23].w1)), engineLightList);
  EXPECT_EQ(list[24].w0, 0xBB000000u);
  EXPECT_EQ(list.size(), 25u);
}

TEST_F(HudDisplayListTest, ClipRectanglesKeepToTheBounds) {
  engineFrame.clipLeft = 20;
  engineFrame.clipTop = 10;
  engineFrame.clipRight = 600;
  engineFrame.clipBottom = 400;
  struct Case {
    int x, y, w, h;
    test::Clip expected;
  };
  const Case cases[] = {
      {10, 50, 100, 30, {20, 50, 110, 80}},   // 10 left of the bound: right edge kept
      {700, 50, 40, 30, {700, 50, 700, 80}},  // entirely right of it: no width
      {50, 0, 10, 600, {50, 10, 60, 400}},    // taller than the band on both sides
      {-100, 50, 50, 10, {20, 50, 20, 60}},   // entirely left: width 0, not negative
  };
  for (const Case& c : cases) {
    HudBuffer buffer;
    // In the first case 10 + 100 = 110 stays the right edge and only the left moves in to 20, so
    // the width shrinks from 100 to 90.
    SetClipRectangle(c.x, c.y, c.w, c.h);
    const auto d = Decode(buffer.Written());
    ASSERT_EQ(d.clips.size(), 1u);
    EXPECT_EQ(d.clips[0], c.expected) << c.x << "," << c.y;
    EXPECT_EQ(Op(buffer.Written()[0]), 0xE7);
  }
  // In a virtual frame the bounds are converted to frame pixels.
  hudFrame.windowWidth = 1280;
  hudFrame.windowHeight = 960;
  hudFrame.virtualWidth = 640;
  hudFrame.virtualHeight = 480;
  HudBuffer buffer;
  // The window is twice the virtual frame, so the bounds 20, 10, 600, 400 are halved, and the
  // full-frame rectangle is cut to them.
  SetClipRectangle(0, 0, 640, 480);
  EXPECT_EQ(Decode(buffer.Written()).clips[0], (test::Clip{10, 5, 300, 200}));
}

TEST_F(HudDisplayListTest, TexturedRectangleAndCombinerWords) {
  HudBuffer buffer;
  DrawTexturedRectangle(5, 10, 20, 16, 8);
  const auto list = buffer.Written();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].w0, 0xDC000005u);
  EXPECT_EQ(list[0].w1, 1u);
  // Texture corners are in quarter texels and sit half a texel inside: 2, then (16 - 1) * 4 + 2 =
  // 62 = 0x3E and (8 - 1) * 4 + 2 = 30 = 0x1E.
  EXPECT_EQ(list[1].w0, 0xF2002002u);
  EXPECT_EQ(list[1].w1, 0x0003E01Eu);
  // Lower right corner first, in whole pixels: 10 + 16 = 0x1A and 20 + 8 = 0x1C; then the upper
  // left, 0x0A and 0x14.
  EXPECT_EQ(list[2].w0, 0xE301A01Cu);
  EXPECT_EQ(list[2].w1, 0x0000A014u);

  struct Case {
    int colour, alpha;
    std::uint32_t w0, w1;
  };
  // Worked out by hand from the field layout: zero sources fill their
  // fields, and alpha code 1013 is source 0.
  const Case cases[] = {
      {1003, 1003, 0xFC31B663u, 0x336DB6DBu},
      {0, 0, 0xFCFFFFFFu, 0xFFFFFFFFu},
      {0, 1013, 0xFCFF81FFu, 0xFF0381C0u},
  };
  for (const Case& c : cases) {
    int codes[16];
    // Two cycles of eight codes, four for colour and then four for alpha.
    for (int i = 0; i < 16; ++i) codes[i] = (i % 8) < 4 ? c.colour : c.alpha;
    GfxCommand command{};
    EncodeCombiner(&command, codes);
    EXPECT_EQ(command.w0, c.w0) << c.colour << "/" << c.alpha;
    EXPECT_EQ(command.w1, c.w1) << c.colour << "/" << c.alpha;
  }
}

TEST_F(HudDisplayListTest, ViewportRingWrapsAndProjectionMapsTheFrame) {
  HudBuffer buffer;
  // The index moves on before a record is written: from 30 the calls use 31 and then wrap to 0, so
  // the ring has 32 places.
  viewportRingIndex = 30;
  SetFullViewport(0, 0, 640, 480, false);
  SetFullViewport(0, 0, 640, 480, true);
  EXPECT_EQ(viewportRingIndex, 0);
  const auto list = buffer.Written();
  ASSERT_EQ(list[0].w0, 0x03800010u);
  EXPECT_EQ(AnchorAddress(static_cast<std::int32_t>(list[0].w1)), &viewportRing[31]);
  EXPECT_EQ(AnchorAddress(static_cast<std::int32_t>(list.back().w1)), &viewportRing[0]);
  const ViewportRecord& r = viewportRing[0];
  // Half of 640 in quarter pixels is 320 * 4 = 1280, and 240 * 4 = 960; the centre comes out the
  // same because the viewport starts at the origin.
  EXPECT_EQ(r.scale[0], 1280);
  EXPECT_EQ(r.scale[1], 960);
  EXPECT_EQ(r.scale[2], 511);
  EXPECT_EQ(r.translate[0], 1280);
  EXPECT_EQ(r.translate[1], 960);
  EXPECT_EQ(Decode(list).clips.size(), 1u);

  HudBuffer projection;
  SetHudProjection(640, 480);
  const auto p = projection.Written();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].w0, 0xBC00000Eu);
  EXPECT_EQ(p[1].w0, 0x01030040u);
  const float* m = AnchorPointer<const float>(static_cast<std::int32_t>(p[1].w1));
  // (640, 480) lands on (1, 1) and the origin on (-1, -1).
  EXPECT_FLOAT_EQ(640 * m[0] + m[12], 1.0f);
  EXPECT_FLOAT_EQ(480 * m[5] + m[13], 1.0f);
  EXPECT_FLOAT_EQ(m[12], -1.0f);
  EXPECT_EQ(m[10], 0.0f);
  EXPECT_EQ(m[15], 1.0f);
}

TEST_F(HudDisplayListTest, WritesNeverPassTheBufferAndWarnOnce) {
  test::LogCapture log;
  // The count runs on for the whole program, so only its growth is compared.
  const std::size_t droppedBefore = gfxDroppedCommands;
  std::vector<GfxCommand> storage(41, GfxCommand{0xAAAAAAAAu, 0xAAAAAAAAu});
  // Only the first 40 are the list's; the last is a guard that must stay.
  const GfxCursor saved = PointGfxCursor(std::span(storage).first(40));
  SetTextSize(20);
  PrintText("A TEXT FAR LONGER THAN THE LIST CAN HOLD", 10, 100);
  PrintText("AND A SECOND ONE", 10, 130);
  DrawTexturedRectangle(1, 0, 0, 8, 8);
  EXPECT_EQ(GfxCommandsWritten(storage.data()), 40u);
  RestoreGfxCursor(saved);
  EXPECT_EQ(storage[40].w0, 0xAAAAAAAAu);
  EXPECT_GT(gfxDroppedCommands, droppedBefore);
  EXPECT_EQ(log.Count("Display list full"), 1u);

  // A clip rectangle is written whole or not at all.
  std::vector<GfxCommand> small(3);
  const GfxCursor before = PointGfxCursor(small);
  SetClipRectangle(0, 0, 10, 10);
  // After the pipe sync two of three slots are left, and a clip rectangle needs three.
  EXPECT_EQ(GfxCommandsWritten(small.data()), 1u);  // the pipe sync alone
  RestoreGfxCursor(before);

  // No buffer at all: nothing is stored anywhere.
  const GfxCursor none = PointGfxCursor({});
  EXPECT_FALSE(EmitCommand(1, 2));
  RestoreGfxCursor(none);
}

}  // namespace
}  // namespace brackwind
