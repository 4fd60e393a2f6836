#pragma once
// The body-part images of every car's skin with the damage each shows, and
// the engine's light table as the render snapshots keep it.
#include <cstdint>

namespace brackwind {

inline constexpr int kPaintPartCars = 16;
inline constexpr int kPaintPartSlots = 30;

struct PaintPart {
  std::int32_t damageKind;  // 0 front, 1 left front ... 7 right front; -1 none
  std::int32_t region[4];
  char fileName[16];  // "<car>-<part>.bmp"; empty for an empty slot
};
extern const PaintPart (&paintParts)[kPaintPartCars][kPaintPartSlots];

struct PartDamage {
  std::int32_t kind;
  std::int32_t region[4];
};
// The damage an image of the car shows, when it shows any.
bool LookUpPartDamage(int car, int image, PartDamage* out);

struct LightRecord {
  std::uint8_t bytes[32];
};
inline constexpr int kLightRecords = 256;

struct LightTable {
  std::uint16_t stateWord = 0;
  std::uint16_t counts[3] = {0, 0, 0};
  LightRecord records[kLightRecords] = {};
};
// The engine's lights of the current step, and the lights being drawn.
extern LightTable engineLights;
extern LightTable drawingLights;

void SnapshotLights(LightTable& snapshot);
void SetDrawLights(const LightTable& snapshot);

}  // namespace brackwind
