/*
 * Draws a view's rev counter from the layout bytes in the car's file: a dial texture, a gear digit
 * and, for kind 0, a needle. DrawTachometer works out position, digit and engine speed, then draws
 * the full-size dial itself or leaves the three-quarter one to DrawSmallTachometer. Drawing means
 * appending display-list commands, so their order matters. The last digit and the needle's vertex
 * bank are remembered per view between frames.
 */
#include "engine/hud_tachometer.h"

#include <bit>
#include <cmath>

#include "engine/engine_math.h"
#include "engine/hud_display_list.h"
#include "engine/hud_race.h"
#include "engine/offset_anchor.h"
#include "engine/race_globals.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"

namespace brackwind {

// Starts at -1, which no digit index from 0 up equals, so the first digit is loaded.
std::int32_t lastGearDigit[kMaxHudViews] = {-1, -1, -1, -1};
// Two sets per view, used in turn by DrawNeedle.
GfxVertex needleVertices[kMaxHudViews][2][4];

namespace {

constexpr std::size_t kDigitImages = 1280;
std::int32_t needleBank[kMaxHudViews] = {};

std::uint32_t Texture(std::int32_t handle) { return static_cast<std::uint32_t>(handle); }

// Gives 0 to 127 to make the reading tremble. In a pause it is a steady 64, so the dial stands
// still and no random number is drawn.
int Jitter() { return race.pauseWord != 0 ? 64 : static_cast<int>(EngineRandom() & 127u); }

int GaugeFrame(const GaugeLayout& g, float rpm) {
  if (g.kind != 1 && g.kind != 2) return 15;
  // Spreads 7000 rpm above 1000 over range + 1 steps. With a range of 15, 4500 rpm gives 0.5 * 16
  // - 0.5 = 7.5, so frame 7.
  const double k = (static_cast<double>(rpm) - 1000.0) * 0.00014285714 * (g.range + 1) - 0.5;
  const int frame = k >= 16.0 ? 15 : TruncateToInt32(k);
  return frame < 0 ? 0 : (frame > 15 ? 15 : frame);
}

// Emitted anew for each dial, because DrawNeedle switches to another combiner.
void EmitGaugeState() {
  EmitUniformCombiner(1003);
  EmitCommand(0xB900031Du, 0x0C184240u);
  EmitCommand(0xB900031Du, 0x0C193078u);
  EmitCommand(0xB6000000u, 1);
  EmitCommand(kGfxScaleX, std::bit_cast<std::uint32_t>(1.0f));
  EmitCommand(kGfxScaleY, std::bit_cast<std::uint32_t>(-1.0f));
}

// Points the digit texture at the digit image of the index when it changed;
// an index whose image would lie outside the slot is not shown.
void UpdateDigit(const ViewRecord& record, int view, const CarData& car, const GaugeLayout& g, int index) {
  if (index == lastGearDigit[view]) return;
  // Computed in long long so that a large stride cannot overflow. A stride of 512 puts image 3 at
  // 1280 + 1536 = 2816.
  const long long offset = static_cast<long long>(kDigitImages) + static_cast<long long>(g.digitStride) * index;
  if (g.digitStride < 0 || offset + g.digitStride > static_cast<long long>(kCarSlotSize)) return;
  EmitCommand(GfxReplaceTexels(static_cast<std::uint32_t>(record.digitTexture), AnchorOffset(&car.bytes[offset])));
  // Noted only once the command is out, so a refused index leaves the old digit in place and is
  // tested again next time.
  lastGearDigit[view] = index;
}

std::int16_t Short(double v) { return static_cast<std::int16_t>(TruncateToInt32(v)); }

void DrawNeedle(int view, const GaugeLayout& g, int x, int y, bool small, float rpm) {
  const double R = small ? 15 : 20;
  const double r = small ? 5 : 7;
  const int range = small ? static_cast<std::int16_t>(g.range * 3 / 4) : g.range;
  const int needleY = small ? static_cast<std::int16_t>(g.needleY * 3 / 4) : g.needleY;
  const double cx = x + range;
  // Measured up from the bottom of the frame, whereas y counts down from the top.
  const double cy = GetFrameHeight() - (y + needleY);
  double angle = g.needleEnd;
  // The factor is 1/8000: 0 rpm points at needleEnd, 4000 lies halfway and 8000 reaches
  // needleStart.
  if (rpm > 0) angle = g.needleEnd - (g.needleEnd - g.needleStart) * static_cast<double>(rpm) * 0.000125;
  const double radius[4] = {R, R, r, r};
  // Offsets in radians: the outer two corners lie close together for a narrow tip, the inner two
  // further apart for the base.
  const double turn[4] = {-0.05, 0.05, 0.3, -0.3};
  std::int32_t& bank = needleBank[view];
  // The command stores only where the vertices are, so this frame writes to the other set and
  // leaves the previous frame's untouched.
  bank ^= 1;
  GfxVertex* vertices = needleVertices[view][bank];
  for (int i = 0; i < 4; ++i) {
    GfxVertex& vertex = vertices[i];
    vertex = GfxVertex{};
    vertex.x = Short(cx + radius[i] * std::cos(angle + turn[i]));
    vertex.y = Short(cy + radius[i] * std::sin(angle + turn[i]));
    vertex.unused[1] = 0;
    vertex.unused[2] = 255.0f;
  }
  EmitCommand(kGfxPipeSync, 0);
  EmitCommand(0xBA001402u, 0);
  EmitUniformCombiner(1004);
  EmitCommand(0xB900031Du, 0x00552048u);
  EmitCommand(0xB6000000u, 0x00033000u);
  EmitCommand(0xB7000000u, 4);
  EmitCommand(GfxVertices(0, 4, AnchorOffset(vertices)));
  constexpr std::uint8_t kTip[3] = {0, 1, 2};
  constexpr std::uint8_t kBase[3] = {0, 2, 3};
  EmitCommand(GfxTwoTriangles(kTip, kBase));
  EmitCommand(0xB7000000u, 1);
  EmitCommand(kGfxPipeSync, 0);
}

}  // namespace

GaugeLayout ReadGaugeLayout(const CarData& car) {
  GaugeLayout g{};
  g.kind = car.bytes[car_file::kGaugeKind];
  g.width = CarByte(car, car_file::kGaugeWidth);
  g.height = CarByte(car, car_file::kGaugeHeight);
  g.digitX = CarByte(car, 230);
  g.digitY = CarByte(car, 231);
  g.digitWidth = CarByte(car, car_file::kDigitWidth);
  g.digitHeight = CarByte(car, car_file::kDigitHeight);
  g.range = CarByte(car, 234);
  g.needleY = CarByte(car, 235);
  g.needleStart = CarFloat(car, 236);
  g.needleEnd = CarFloat(car, 240);
  g.digitStride = CarWord(car, 252);
  return g;
}

void DrawSmallTachometer(const ViewRecord& record, int view, const CarData& car, int digitIndex, int x, int y, int rpmWithJitter) {
  const GaugeLayout g = ReadGaugeLayout(car);
  const auto q = [](int v) { return static_cast<int>(static_cast<std::int16_t>(v * 3 / 4)); };
  EmitGaugeState();
  const int frame = GaugeFrame(g, static_cast<float>(rpmWithJitter));
  DrawTexturedRectangle(Texture(record.gaugeTextures[15 - frame]), x, y, q(g.width), q(g.height));
  UpdateDigit(record, view, car, g, digitIndex);
  DrawTexturedRectangle(Texture(record.digitTexture), x + q(g.digitX), y + q(g.digitY), q(g.digitWidth),
                        q(g.digitHeight));
}

void DrawTachometer(const ViewRecord* views, const Vehicle* vehicles) {
  if (!hudSwitches.showGauge) return;
  const int view = hudFrame.currentView;
  const ViewRecord& record = views[view];
  const Vehicle& v = vehicles[record.vehicle];
  if (v.vehicleIndex < 0 || v.vehicleIndex >= kMaxVehicles) return;
  const CarData& car = carSlots[v.vehicleIndex];
  const GaugeLayout g = ReadGaugeLayout(car);
  int x = GetFrameWidth() - g.width - 16;
  int y = record.y + record.height - g.height - 4;
  // Negative drive torque selects image 0; otherwise gear 0 uses image 1, gear 1 image 2 and so
  // on.
  const int digitIndex = v.driveTorque >= 0 ? v.gear + 1 : 0;
  const float rpm = v.engineRpm + static_cast<float>(Jitter());
  const bool small = viewCount == 2;
  if (!small) {
    EmitGaugeState();
    const int frame = GaugeFrame(g, rpm);
    DrawTexturedRectangle(Texture(record.gaugeTextures[15 - frame]), x, y, g.width, g.height);
    UpdateDigit(record, view, car, g, digitIndex);
    DrawTexturedRectangle(Texture(record.digitTexture), x + g.digitX, y + g.digitY, g.digitWidth, g.digitHeight);
  } else {
    // Moving by a quarter keeps the lower right corner in place: a width of 80 shrinks to 60 and
    // shifts by 20.
    x += g.width / 4;
    y += g.height / 4;
    DrawSmallTachometer(record, view, car, digitIndex, x, y, TruncateToInt32(rpm));
  }
  // Uses x and y after the shift above, and a fresh jitter of its own.
  if (g.kind == 0) DrawNeedle(view, g, x, y, small, v.engineRpm + static_cast<float>(Jitter()));
}

}  // namespace brackwind
