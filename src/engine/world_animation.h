#pragma once
// Services over loaded model data, worked in place: the track's keyframed
// vertex animations and their play modes, the recolouring of a car's paint
// palettes, and the small routines that walk model data.
#include <cstddef>
#include <cstdint>

#include "engine/byte_order.h"
#include "engine/display_list_commands.h"

namespace brackwind {

struct CarData;

inline constexpr std::uint16_t kAnimationLoop = 1;
inline constexpr std::uint16_t kAnimationBackAndForth = 2;
inline constexpr std::uint16_t kAnimationBackwards = 4;

// One animation; its keys follow as anchor offsets. A key is its time
// (float), then vertexCount positions (three int16) and vertexCount normals
// (three int8). The output holds eight floats a vertex: position, normal
// (the bytes / 128) and two floats left alone.
struct TrackAnimation {
  std::int32_t vertexCount;
  std::int32_t output;
  std::int32_t reserved;
  std::int32_t keyCount;
  std::uint16_t flags;
  std::uint16_t currentKey;
  float startTime;
  float endTime;
  float time;
  std::int32_t keys[1];  // keyCount entries
};

// list: a count, then that many anchor offsets of animations.
void UpdateTrackAnimations(const std::int32_t* list, float dt);
void EvaluateAnimation(TrackAnimation& animation, float time);
void SetAnimationModes(const std::int32_t* list, std::uint16_t set, std::uint16_t clear);

// RGBA5551 palettes of the car's two groups of six paint parts get the
// colour (5-bit components) and its half shade.
void RecolourCarPaint(CarData& car, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// Only while vehicles exist.
void SetCarPaint(CarData& car, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// ---- Model data helpers ------------------------------------------------------
inline int ModelKind(std::uint8_t kindByte) { return kindByte & 0x0F; }
// 0 for a value outside the 64-bit range (and for NaN).
std::int64_t FloatToInteger(float value);
// Moves every vertex-load and texture-image address in [low, high) by delta,
// up to the end-of-list command; returns the commands walked.
std::size_t RebaseDisplayList(GfxCommand* list, std::size_t limit, std::uint32_t low, std::uint32_t high,
                              std::int32_t delta);

}  // namespace brackwind
