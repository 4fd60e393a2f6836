/*
 * A vehicle's position becomes a cell of 32 units, the cell narrows the search for its path
 * segment, and the segment corrects its race distance. UpdateVehicleCell stores the cell before
 * calling UpdateTrackProgress; a direct call works with the cell already stored. The segment found
 * is kept in the vehicle and tried first next time, and the direction stored with it is what the
 * wrong-way warning compares with the vehicle's heading.
 */
#include "engine/track_progress.h"

#include <cmath>

#include "engine/engine_math.h"
#include "engine/track.h"

namespace brackwind {

namespace {

std::uint8_t CellOf(float v) {
  // Truncation goes towards zero, so 100 gives 3 and -20 gives 0, while -40 gives -1, which ends
  // as 63. NaN fails the range test below and also becomes 63.
  const double t = std::trunc(static_cast<double>(v) / 32.0);
  // Negative values wrap to large bytes and end as 63 like any value above.
  const std::int64_t i = (t >= -1e9 && t <= 1e9) ? static_cast<std::int64_t>(t) : 63;
  const auto byte = static_cast<std::uint8_t>(i & 0xFF);
  return byte > 63 ? 63 : byte;
}

bool HasPath() { return trackHeader.rootNode != 0 && trackHeader.nodeCount > 0; }

// The line from right to left turned to face along the track: left (0, 5) and right (0, -5) give
// (10, 0). Its length is the track width, so normalise it before measuring distances.
void RecordDirection(float dst[3], const PathPoint& record) {
  dst[0] = record.left[1] - record.right[1];
  dst[1] = record.right[0] - record.left[0];
  dst[2] = 0.0f;
}

}  // namespace

void UpdateVehicleCell(Vehicle& vehicle) {
  vehicle.visibleCell[0] = CellOf(VehiclePosition(vehicle)[0]);
  vehicle.visibleCell[1] = CellOf(VehiclePosition(vehicle)[1]);
  UpdateTrackProgress(vehicle);
}

void UpdateTrackProgress(Vehicle& vehicle) {
  if (!HasPath()) return;
  const bool computer = vehicle.vehicleIndex >= race.humanPlayers;
  const float* position = VehiclePosition(vehicle);
  std::uint32_t c = vehicle.visibleCell[0];
  std::uint32_t r = vehicle.visibleCell[1];
  bool guard = true;
  // A stretch of the mine track where the path doubles back under itself.
  if ((race.trackNumber == 3 || race.trackNumber == 9) && c >= 56 && c <= 58 && r >= 23 && r <= 27) {
    // The cell is pinned and the guard dropped, so the last segment is not reused and distance
    // limits do not apply.
    c = 57;
    r = 25;
    guard = false;
  }
  const float lapLength = TrackLapLength();
  const float p = vehicle.raceDistance - static_cast<float>(vehicle.lap) * lapLength;

  const TrackNode* node = nullptr;
  std::int32_t segment = 0;
  if (guard && vehicle.pathSection != nullptr && vehicle.pathPoint >= 0 &&
      vehicle.pathPoint < vehicle.pathSection->segmentCount) {
    const PathPoint& a = vehicle.pathSection->Point(vehicle.pathPoint + 1);
    const PathPoint& b = vehicle.pathSection->Point(vehicle.pathPoint + 2);
    // The last segment is kept while the latest move crosses neither of its end lines and the
    // vehicle is within 64 units of its first record. This saves the full search.
    if (SideTest2D(a.left, a.right, vehicle.previousPosition, position) == 0 &&
        SideTest2D(b.left, b.right, vehicle.previousPosition, position) == 0 &&
        VecDistance(position, a.centre) < 64.0f) {
      node = vehicle.pathSection;
      segment = vehicle.pathPoint;
    }
  }
  if (node == nullptr) {
    const float width = trackHeader.maxX - trackHeader.minX;
    float best = width * width;
    const std::int32_t* list = TrackNodeList();
    for (std::uint32_t n = 0; n < trackHeader.nodeCount; ++n) {
      const auto* candidate = AnchorPointer<const TrackNode>(list[n]);
      if (computer && race.gameMode != 2 && (candidate->flags & kTrackNodeClosed) != 0) continue;
      if (c < candidate->box[0] || c > candidate->box[2] || r < candidate->box[1] || r > candidate->box[3]) continue;
      const std::int32_t count = candidate->segmentCount;
      // Rejects nodes more than 1000 from the vehicle's distance in this lap, even if they share
      // its cell. A node covering 2000 to 2600 is accepted for p from 1000 to 3600.
      if (guard && ((lapLength - candidate->Point(1).distanceToGo) - p > 1000.0f ||
                    p - (lapLength - candidate->Point(count + 1).distanceToGo) > 1000.0f)) {
        continue;
      }
      for (std::int32_t j = 0; j < count; ++j) {
        const PathPoint& record = candidate->Point(j + 1);
        const float d = VecDistanceSquared(position, record.centre);
        float direction[3], offset[3];
        RecordDirection(direction, record);
        VecSub(offset, position, record.centre);
        // A record counts only once the vehicle is level with it or past it, so the nearest one
        // marks the start of its segment.
        if (d < best && VecDot(direction, offset) >= 0.0) {
          best = d;
          node = candidate;
          segment = j;
        }
      }
    }
    // Without a match the previous segment, direction and distance stay as they were.
    if (node == nullptr) return;
  }

  const PathPoint& record = node->Point(segment + 1);
  float u[3], offset[3];
  RecordDirection(u, record);
  VecNormalize(u);
  VecSub(offset, position, record.centre);
  const auto e = static_cast<float>(VecDot(u, offset));
  // With a lap of 5000, lap 1, 3000 to go and e = 10, the vehicle is at 7010; a stored 7000 gives
  // a delta of 10.
  const float delta = lapLength * static_cast<float>(vehicle.lap + 1) - record.distanceToGo + e - vehicle.raceDistance;
  // A guarded jump of 1000 or more is not applied, yet the segment and direction below are still
  // stored.
  if (!guard || (delta > -1000.0f && delta < 1000.0f)) vehicle.raceDistance += delta;
  vehicle.trackDirection[0] = u[0];
  vehicle.trackDirection[1] = u[1];
  vehicle.trackDirection[2] = u[2];
  vehicle.pathSection = node;
  vehicle.pathPoint = segment;
}

void UpdateWrongWayWarning(Vehicle& vehicle, const char* wrongWay) {
  if (!HasPath()) return;
  if (!(vehicle.lapsDone < race.lapCount && vehicle.flying == 0 &&
        VecDot(vehicle.trackDirection, VehicleForward(vehicle)) < 0.0)) {
    vehicle.wrongWayCount = 0;
    return;
  }
  vehicle.wrongWayCount += 1;
  // Bit 16 makes the text blink: it first shows at count 48, hides from 64 to 79, then shows
  // again.
  if (vehicle.wrongWayCount >= 32 && (vehicle.wrongWayCount & 16) != 0) {
    // Another message on display is left alone, and the hiding branch removes only this text.
    if (vehicle.message == nullptr || vehicle.message[0] == '\0') {
      vehicle.message = wrongWay;
      vehicle.message2 = nullptr;
      vehicle.messageTime = 0.25f;
    }
  } else if (vehicle.message == wrongWay) {
    vehicle.message = nullptr;
    vehicle.message2 = nullptr;
  }
}

}  // namespace brackwind
