/*
 * Turns a position into a cached sector and answers ground questions from the planes kept there.
 * GetSectorIndex finds or fills the slot; the ground query, the height test and the candidate
 * gathering then walk its planes. The slots, the use stamp and the candidate pool live in the one
 * sectorCache. Returned slots and candidate nodes point straight into that cache, so they hold
 * only until a lookup refills the slot. ResetGroundCandidates has to run before the first
 * gathering after ResetSectorCache, which leaves the pool without a cursor.
 */
#include "engine/ground_query.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>

#include "engine/collision.h"
#include "engine/engine_math.h"

namespace brackwind {

SectorCache sectorCache;
std::int32_t stepParity = 0;

namespace {

// Neither flag is cleared again here, so each warning appears once per program run, not once per
// track.
bool planeCapWarned = false;
bool candidateCapWarned = false;

// trunc(v) as a 64-bit integer; 0 outside that range and for NaN.
std::int64_t Truncate64(float v) {
  const double t = std::trunc(static_cast<double>(v));
  // Casting a value outside the target range is undefined, so the range is tested first; the
  // negated form also catches NaN, which fails both comparisons.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
  return static_cast<std::int64_t>(t);
}

// Row times 64 plus column, the same numbering the cell tables use. The point (100, 40) lies in
// column 3, row 1 and gets key 67.
std::int16_t SectorKey(float x, float y) {
  const auto row = static_cast<std::int16_t>(Truncate64(y) / 32);
  const auto column = static_cast<std::int16_t>(Truncate64(x) / 32);
  return static_cast<std::int16_t>(row * 64 + column);
}

const std::uint16_t* GroundItems() { return TrackPointer<const std::uint16_t>(trackHeader.groundItems); }

// The table holds the start index of each cell, and a cell ends where the next begins, so it needs
// one entry beyond the last cell. Starts of 10 and 14 give count 4 and the iterator 0x4000A.
std::uint32_t CellIterator(const std::uint16_t* cells, int cell) {
  if (cells == nullptr) return 0;
  const std::uint16_t first = cells[cell];
  const auto count = static_cast<std::uint16_t>(cells[cell + 1] - first);
  return (std::uint32_t{count} << 16) | first;
}

// Hands out one item and moves the packed iterator on: index up, count down. 0 means the list is
// finished, so callers that loop until 0 would also stop at a stored item 0.
std::uint16_t NextItem(std::uint32_t* iterator, const std::uint16_t* items) {
  std::uint32_t index = *iterator & 0xFFFF;
  std::uint32_t count = *iterator >> 16;
  if (count == 0 || items == nullptr) return 0;
  const std::uint16_t item = items[index];
  index = (index + 1) & 0xFFFF;
  count -= 1;
  *iterator = (count << 16) | index;
  return item;
}

// The zero-terminated list of values the track keeps for a triangle.
const std::uint16_t* TriangleList(std::uint32_t triangle) {
  const auto* starts = TrackPointer<const std::uint16_t>(trackHeader.triangleListStarts);
  const auto* lists = TrackPointer<const std::uint16_t>(trackHeader.triangleLists);
  if (starts == nullptr || lists == nullptr) return nullptr;
  return lists + starts[triangle];
}

std::uint16_t TriangleOwner(std::uint32_t triangle) {
  return TrackPointer<const GroundTriangle>(trackHeader.triangles)[triangle].owner;
}

void Corner(float dst[3], const TrackVertex* v) {
  dst[0] = v->x;
  dst[1] = v->y;
  dst[2] = v->z;
}

}  // namespace

// Cached corners point into the loaded track's vertices, so the planes must not outlive that data.
// A plane's triangle and surface keep their old values, which a count of 0 keeps from being read.
void ResetSectorCache() {
  for (SectorSlot& slot : sectorCache.slots) {
    slot.key = 0;
    slot.count = 0;
    slot.stamp = 0;
    for (GroundPlane& plane : slot.planes) {
      std::memset(plane.normal, 0, sizeof plane.normal);
      plane.d = 0.0f;
      plane.corners[0] = plane.corners[1] = plane.corners[2] = nullptr;
    }
  }
  std::memset(sectorCache.candidates, 0, sizeof sectorCache.candidates);
  sectorCache.head = nullptr;
  sectorCache.cursor = nullptr;
  sectorCache.stamp = 0;
}

std::uint32_t GetGroundCellItems(float x, float y) {
  // The grid is 64 cells of 32 units, hence 2048 a side. A point outside it, or a NaN coordinate,
  // gets an iterator with count 0, which leaves its sector without planes.
  if (!(x >= 0.0f && x < 2048.0f && y >= 0.0f && y < 2048.0f)) return 0;
  const auto row = static_cast<std::uint8_t>(static_cast<int>(y * 0.03125f));
  const auto column = static_cast<std::uint8_t>(static_cast<int>(x * 0.03125f));
  return CellIterator(TrackPointer<const std::uint16_t>(trackHeader.groundCells), row * 64 + column);
}

std::uint16_t NextGroundCellItem(std::uint32_t* iterator) { return NextItem(iterator, GroundItems()); }

std::uint32_t GetCellItems(std::uint32_t column, std::uint32_t row) {
  if (column > 63 || row > 63) return 0;
  return CellIterator(TrackPointer<const std::uint16_t>(trackHeader.instanceCells), static_cast<int>(row * 64 + column));
}

std::uint16_t NextCellItem(std::uint32_t* iterator) {
  return NextItem(iterator, TrackPointer<const std::uint16_t>(trackHeader.instanceItems));
}

// Every lookup takes a new stamp and gives it to the slot it returns, so the lowest stamp marks
// the slot unused for longest. On a miss that slot is refilled. The strict comparison keeps the
// first of equal stamps, so freshly reset slots are taken in order 0, 1, 2, 3.
int GetSectorIndex(float x, float y) {
  const std::uint32_t stamp = ++sectorCache.stamp;
  const int key = SectorKey(x, y);
  int oldest = 0;
  std::uint32_t oldestStamp = 0x40000000u;
  for (int i = 0; i < kSectorSlots; ++i) {
    SectorSlot& slot = sectorCache.slots[i];
    if (key == static_cast<int>(slot.key)) {
      slot.stamp = stamp;
      return i;
    }
    if (slot.stamp < oldestStamp) {
      oldestStamp = slot.stamp;
      oldest = i;
    }
  }
  // The refill overwrites the planes in place. A reference to this slot, or a candidate node
  // pointing into it, then shows the new sector's triangles.
  SectorSlot& slot = sectorCache.slots[oldest];
  slot.stamp = stamp;
  slot.key = static_cast<std::uint16_t>(key);
  slot.count = 0;
  const auto* vertices = TrackPointer<const TrackVertex>(trackHeader.vertices);
  const auto* triangles = TrackPointer<const GroundTriangle>(trackHeader.triangles);
  const auto* surfaces = TrackPointer<const std::uint8_t>(trackHeader.triangleSurfaces);
  std::uint32_t items = GetGroundCellItems(x, y);
  for (std::uint16_t t = NextGroundCellItem(&items); t != 0; t = NextGroundCellItem(&items)) {
    if (slot.count == kSectorPlanes) {
      if (!planeCapWarned) {
        planeCapWarned = true;
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                    "A track sector lists more than %d ground triangles; the rest are ignored.", kSectorPlanes);
      }
      break;
    }
    GroundPlane& plane = slot.planes[slot.count++];
    const GroundTriangle& triangle = triangles[t];
    for (int c = 0; c < 3; ++c) plane.corners[c] = vertices + triangle.corner[c];
    float q0[3], q1[3], q2[3], e1[3], e2[3];
    Corner(q0, plane.corners[0]);
    Corner(q1, plane.corners[1]);
    Corner(q2, plane.corners[2]);
    VecSub(e1, q1, q0);
    VecSub(e2, q2, q0);
    // The corner order decides which way the normal faces, and IsPointInTriangle relies on the
    // same order. Storing d as minus normal . q0 makes the distance 0 on the plane: level ground
    // at z 5 has d = -5, and a point at z 7 gets 2.
    VecCross(plane.normal, e1, e2);
    VecScale(plane.normal, static_cast<float>(1.0 / static_cast<double>(VecLength(plane.normal))));
    plane.d = static_cast<float>(-VecDot(plane.normal, q0));
    plane.triangle = t;
    plane.surface = static_cast<std::uint8_t>(surfaces[t] & 7);
  }
  return oldest;
}

// The point is inside when it lies on the inner side of all three edges, judged by the cross
// product of edge and offset against the plane's normal. Points on an edge count as inside. The
// offset may start from either end of an edge, since moving along the edge does not change the
// cross product.
int IsPointInTriangle(const float point[3], const TrackVertex& v0, const TrackVertex& v1, const TrackVertex& v2,
                      const GroundPlane& plane) {
  float q0[3], q1[3], q2[3];
  Corner(q0, &v0);
  Corner(q1, &v1);
  Corner(q2, &v2);
  float edge[3], toPoint[3], cross[3];
  auto side = [&](const float* a, const float* b, const float* from) {
    VecSub(edge, b, a);
    VecSub(toPoint, point, from);
    VecCross(cross, edge, toPoint);
    return VecDot(plane.normal, cross) >= 0.0;
  };
  return side(q0, q1, q1) && side(q1, q2, q1) && side(q2, q0, q0) ? 1 : 0;
}

// Drops the axis where the normal is largest, so the triangle cannot collapse to a line, then
// solves p = u * e2 + w * e1 in the two axes left. With e1 = (4, 0), e2 = (0, 4) and p = (1, 2), u
// is 0.5 and w 0.25; their sum 0.75 is at most 1, so the point is inside.
int IsPointInTriangleProjected(const GroundPlane& plane, const float point[3]) {
  const float ax = std::fabs(plane.normal[0]);
  const float ay = std::fabs(plane.normal[1]);
  const float az = std::fabs(plane.normal[2]);
  int axis = 2;
  if (ax > ay && ax > az) {
    axis = 0;
  } else if (ay > az && !(ax > ay)) {
    axis = 1;
  }
  const int i = (axis + 1) % 3;
  const int j = (axis + 2) % 3;
  float q0[3], q1[3], q2[3], e1[3], e2[3], p[3];
  Corner(q0, plane.corners[0]);
  Corner(q1, plane.corners[1]);
  Corner(q2, plane.corners[2]);
  VecSub(e1, q1, q0);
  VecSub(e2, q2, q0);
  VecSub(p, point, q0);
  float u;
  float w;
  // The general solution ends in a division by e1[i]. When that is 0, the first equation holds u
  // alone, so u comes from it directly and w from the other axis.
  if (e1[i] != 0.0f) {
    u = (p[j] * e1[i] - e1[j] * p[i]) / (e2[j] * e1[i] - e1[j] * e2[i]);
    if (!(u >= 0.0f && u <= 1.0f)) return 0;
    w = (p[i] - u * e2[i]) / e1[i];
  } else {
    u = p[i] / e2[i];
    if (!(u >= 0.0f && u <= 1.0f)) return 0;
    w = (p[j] - e2[j] * u) / e1[j];
  }
  return (w >= 0.0f && u + w <= 1.0f) ? 1 : 0;
}

int QueryGround(float* outPoint, float* outNormal, const float query[3], std::uint16_t owners[kGroundOwners],
                int* ownerCount, std::uint16_t list[kGroundListValues], int* listCount, float* clearance,
                int* triangle) {
  const float x = query[0];
  const float y = query[1];
  const float z = query[2];
  *triangle = 0;
  int hits = 0;
  int heldOwners = 0;
  int heldValues = 0;
  const float height = trackHeader.maxZ - trackHeader.minZ;
  // Starts above the track's whole height, so that ground within the track's range beats it: a
  // height of 10 gives 101.
  float best = height * height + 1.0f;
  float groundZ = z;
  const float* bestNormal = nullptr;
  std::uint16_t lastAbove = 0;

  const SectorSlot& slot = sectorCache.slots[GetSectorIndex(x, y)];
  for (int p = 0; p < slot.count; ++p) {
    const GroundPlane& plane = slot.planes[p];
    // Walls and faces turned downwards are left out, which also keeps the division by normal[2]
    // below away from zero.
    if (!(plane.normal[2] > 0.0f)) continue;
    const float line[3] = {x, y, 1.0f};
    float q0[3], toPlane[3];
    Corner(q0, plane.corners[0]);
    VecSub(toPlane, q0, line);
    // Solves for where the vertical line through the point meets the plane, starting from z = 1.
    // For level ground at z 5, k is 4 and the meeting point is at 1 + 4 = 5.
    const auto k = static_cast<float>(VecDot(toPlane, plane.normal) / plane.normal[2]);
    const float at[3] = {x, y, 1.0f + k};
    if (IsPointInTriangle(at, *plane.corners[0], *plane.corners[1], *plane.corners[2], plane) == 0) continue;
    const std::uint16_t owner = static_cast<std::uint16_t>(TriangleOwner(plane.triangle) + 1);
    // Noted before the height test, so a miss can still name the owner of a triangle that is too
    // high. Owners are stored plus one, and the starting 0 means that no triangle enclosed the
    // point.
    lastAbove = owner;
    // Ground up to 1.5 above the query point still counts, and the smallest h is the highest such
    // ground. For z 10, ground at 11 gives 0.5 and is taken, while ground at 12 gives -0.5 and is
    // passed over.
    const auto h = static_cast<float>(static_cast<double>(z) + 1.5 - at[2]);
    if (!(h >= 0.0f)) continue;
    ++hits;
    // Only ground less than 3.5 below the query point (5 minus the 1.5 allowance) adds its listed
    // values.
    const std::uint16_t* values = h < 5.0f ? TriangleList(plane.triangle) : nullptr;
    if (h < best) {
      best = h;
      groundZ = at[2];
      *triangle = plane.triangle;
      bestNormal = plane.normal;
      // The new best goes to the front and the former front moves to the end, or is dropped when
      // the array is full. The values below move the same way: 7 then 9 into an empty list gives
      // 9, 7.
      if (heldOwners < kGroundOwners) owners[heldOwners++] = owners[0];
      owners[0] = owner;
      for (; values != nullptr && *values != 0; ++values) {
        if (heldValues < kGroundListValues) list[heldValues++] = list[0];
        list[0] = *values;
      }
    } else if (heldOwners < kGroundOwners) {
      owners[heldOwners++] = owner;
      for (; values != nullptr && *values != 0 && heldValues < kGroundListValues; ++values) {
        list[heldValues++] = *values;
      }
    }
  }

  // Hits that never beat the starting bound (ground further below than the
  // track's whole height, or a track of no height) leave no ground to
  // report: the query is a miss.
  if (bestNormal == nullptr) hits = 0;

  if (hits > 0) {
    if (outPoint != nullptr) {
      // Takes the 1.5 allowance off again, so clearance is negative when the ground lies above the
      // query point.
      outPoint[2] = groundZ;
      *clearance = best - 1.5f;
    }
    if (outNormal != nullptr) std::memcpy(outNormal, bestNormal, 3 * sizeof(float));
  } else {
    // A miss answers with triangle 0's list alone, also after hits that
    // beat no bound and appended their own.
    heldValues = 0;
    const std::uint16_t* values = TriangleList(0);
    for (int n = 0; values != nullptr && values[n] != 0; ++n) {
      // A list of more than 32 values ends with its 33rd value in the last place, and the rest is
      // not read.
      if (n == kGroundListValues) {
        list[kGroundListValues - 1] = values[n];
        break;
      }
      list[heldValues++] = values[n];
    }
    owners[0] = lastAbove;
    if (outPoint != nullptr) outPoint[2] = z;
    if (outNormal != nullptr) {
      outNormal[0] = 0.0f;
      outNormal[1] = 0.0f;
      outNormal[2] = 1.0f;
    }
  }
  *ownerCount = 1;
  *listCount = heldValues;
  return hits;
}

// Turns the distance along the normal into a vertical one by dividing by normal[2], and keeps the
// smallest. For a point at z 6, ground at 5 gives 1 and ground at 7 gives -1, so the upper surface
// wins. Faces with normal[2] of 0.2 or less are too steep to count.
float GetGroundHeight(const float point[3]) {
  float result = kNoGroundHeight;
  const SectorSlot& slot = sectorCache.slots[GetSectorIndex(point[0], point[1])];
  for (int p = 0; p < slot.count; ++p) {
    const GroundPlane& plane = slot.planes[p];
    const double s = VecDot(plane.normal, point) + plane.d;
    if (!(s > -2.0 && s < 2.0) || !(std::fabs(plane.normal[2]) > 0.001f)) continue;
    const auto m = static_cast<float>(s / plane.normal[2]);
    const float at[3] = {point[0], point[1], point[2] - m};
    if (m > -2.0f && m < 2.0f && m < result && plane.normal[2] > 0.2f && IsPointInTriangleProjected(plane, at) != 0) {
      result = m;
    }
  }
  return result;
}

void ResetGroundCandidates() {
  sectorCache.cursor = sectorCache.candidates;
  sectorCache.head = nullptr;
}

// Several gatherings may follow one ResetGroundCandidates; they share the pool and the list, while
// the returned count covers this call alone.
int GatherGroundCandidates(const float position[3], const float matrix[16]) {
  const SectorSlot& slot = sectorCache.slots[GetSectorIndex(position[0], position[1])];
  int pushed = 0;
  for (int n = 0; n < slot.count; ++n) {
    // Nodes are pushed at the head, so the list runs opposite to the walk. Turning the walk round
    // with stepParity changes which triangle comes first, and which are left out when the pool is
    // full.
    const GroundPlane& plane = slot.planes[stepParity != 0 ? slot.count - 1 - n : n];
    float corners[3][3];
    for (int c = 0; c < 3; ++c) {
      float q[3], out[4];
      Corner(q, plane.corners[c]);
      TransformPoint4(out, q, matrix);
      std::memcpy(corners[c], out, sizeof corners[c]);
    }
    float e1[3], e2[3], normal[3];
    // The normal is worked out again from the moved corners, because the cached one belongs to
    // world space. It is not brought to unit length.
    VecSub(e1, corners[1], corners[0]);
    VecSub(e2, corners[2], corners[0]);
    VecCross(normal, e1, e2);
    if (!TriangleTouchesUnitCube(corners, normal)) continue;
    // Tested only after a triangle is known to touch, so a full pool is reported only when
    // something is really left out.
    if (sectorCache.cursor == nullptr || sectorCache.cursor >= sectorCache.candidates + kGroundCandidates) {
      if (!candidateCapWarned) {
        candidateCapWarned = true;
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                    "More than %d ground triangles touch a body at once; the rest are ignored.", kGroundCandidates);
      }
      break;
    }
    GroundCandidate* node = sectorCache.cursor++;
    node->plane = &plane;
    node->next = sectorCache.head;
    sectorCache.head = node;
    ++pushed;
  }
  return pushed;
}

}  // namespace brackwind
