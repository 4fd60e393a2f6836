/*
 * Turns the direction and strength of a hit into damage that stays: one of eight zones around the
 * car is charged with it, and the body's vertices inside that zone are shifted in place.
 * DentVehicle picks the zone from the hit's angle, raises the zone's counter until a cap, then
 * walks the display lists of the car file and moves the vertices they load. As the mesh itself is
 * rewritten, each dent builds on the ones before. DentZone finds the same zone and changes
 * nothing.
 */
#include <cmath>
#include <cstring>

#include "engine/collision.h"
#include "engine/display_list_commands.h"
#include "engine/engine_math.h"
#include "engine/engine_runtime.h"
#include "engine/model_loader.h"
#include "engine/offset_anchor.h"
#include "engine/vehicle.h"
#include "engine/vehicle_car_file.h"

namespace brackwind {

namespace {

struct Zone {
  int zone;
  std::int16_t x0, x1, y0, y1;
};

Zone ZoneOf(int degrees) {
  if (degrees < 20 || degrees > 339) return {0, 255, 16383, -16383, 16383};
  if (degrees <= 49) return {1, 128, 16383, 64, 16383};
  if (degrees <= 129) return {2, -16383, 16383, 64, 16383};
  if (degrees <= 159) return {3, -16383, -128, 64, 16383};
  if (degrees <= 199) return {4, -16383, -255, -16383, 16383};
  if (degrees <= 229) return {5, -16383, -128, -16383, -64};
  if (degrees <= 309) return {6, -16383, 16383, -16383, -64};
  return {7, 128, 16383, -16383, -64};
}

// The negated test sends NaN to 0 along with out-of-range values, for which the cast would be
// undefined.
std::int16_t Truncated(float v) {
  if (!(v > -32768.0f && v < 32768.0f)) return 0;
  return static_cast<std::int16_t>(static_cast<int>(v));
}

// The pull of a vertex toward the middle of its 16-unit tile: c - 12 or
// 4 - c by the sign of the coordinate's low byte.
int Pull(int c, int coordinate) {
  return static_cast<std::int8_t>(coordinate & 0xFF) < 0 ? 4 - c : c - 12;
}

}  // namespace

int DentZone(const float direction[3]) {
  const float angle = Atan2Approx(direction[0], direction[1]);
  return ZoneOf(TruncateToInt32(angle * 57.2957763671875f)).zone;
}

void DentVehicle(Vehicle& v, const float direction[3], int strength) {
  const Zone zone = ZoneOf(TruncateToInt32(Atan2Approx(direction[0], direction[1]) * 57.2957763671875f));
  BumpNeighbourSlot(zone.zone, 0, v.damageZones);
  const std::int16_t* limit = GetEngineRuntimeLimit();
  const std::int16_t cap = limit != nullptr ? *limit : 256;
  // A zone at its cap takes no more damage and no new dent, though its neighbour slot above has
  // been bumped.
  if (!(v.damage[zone.zone] < cap)) return;
  v.damage[zone.zone] = static_cast<std::int16_t>(v.damage[zone.zone] + strength * 4);
  const int o = (v.damage[8] - 3) & 7;
  v.damage[8] = static_cast<std::int16_t>(o - 4);
  // damage[8] steps through -4 to 3 from hit to hit, so j runs from -3 to 3 with 0 twice. It
  // shifts the pattern, so that repeated hits on one spot do not move each vertex the same way.
  const int j = o - 4 < 0 ? o - 4 + 1 : o - 4;

  const int a = strength * 4;
  const float x = direction[0], y = direction[1], z = direction[2];
  const int side = y > 1.0f ? a : (y > 0.0f ? a >> 1 : (y >= -1.0f ? -(a >> 1) : -a));
  int height = z > 1.0f ? a >> 2 : (z > 0.0f ? a >> 3 : (z >= -1.0f ? -(a >> 3) : -(a >> 2)));
  const int length = x > 1.25f ? a : (x > 0.0f ? a >> 1 : -a);
  if (x < -1.25f) height *= 2;
  if (v.car == nullptr) return;

  for (int level = 0; level < 3; ++level) {
    for (int part = 0; part < 9; ++part) {
      std::int32_t list;
      std::memcpy(&list, v.car->bytes + car_file::kBodyLists + 4 * static_cast<std::size_t>(level * 10 + part), 4);
      const auto* command = AnchorPointer<const GfxCommand>(list);
      for (int n = 0; command != nullptr && n < 65536; ++n, ++command) {
        const std::uint32_t op = GfxOpcode(command->w0);
        if (op == kGfxEndList) break;
        if (op != kGfxVertices || command->w1 == 0) continue;
        auto* vertices = AnchorPointer<ConvertedVertex>(GfxAnchorOffset(command->w1));
        const std::uint32_t count = GfxVertexCount(command->w0);
        for (std::uint32_t k = 0; k < count; ++k) {
          ConvertedVertex& p = vertices[k];
          const int vx = Truncated(p.x) + j;
          const int vy = Truncated(p.y) + j;
          const int vz = Truncated(p.z) + j + 47;
          if (!(vx > zone.x0 && vx < zone.x1 && vy > zone.y0 && vy < zone.y1 && vz >= 0 && vz <= 270)) continue;
          const int cx = vx & 15;
          const int cy = vy & 15;
          const int sum = Truncated(p.x) + Truncated(p.y) + 2 * j;
          const int cz = static_cast<std::int8_t>(sum & 0xFF) < 0 ? 8 - (sum & 15) : (sum & 15) - 8;
          // With length 40 and vy 35, Pull gives 3 - 12 = -9, and -360 >> 5 moves x by -12. The
          // shift depends on position alone, so vertices that coincide in different lists stay
          // together.
          p.x = static_cast<float>(Truncated(p.x) + ((length * Pull(cy, vy)) >> 5));
          p.y = static_cast<float>(Truncated(p.y) + ((side * Pull(cx, vx)) >> 5));
          p.z = static_cast<float>(Truncated(p.z) + ((height * cz) >> 6));
        }
      }
    }
  }
}

}  // namespace brackwind
