#pragma once
// Small shared pieces with which the front end, the intro, the paint shop and
// the race view lay out their screens: projections of the 640 x 480 and
// 320 x 240 virtual screens fitted into any window with 4:3 kept, the menu's
// perspective and the one that frames a model inside a screen rectangle,
// matrix builders, the tween behind wipes and fades with its black bars, and
// flat triangles. Matrices are column-major (element (r, c) at c x 4 + r) and
// apply to column vectors; A x B applies B first.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "render/flat_draws.h"
#include "render/model_draw.h"
#include "render/scene_model.h"
#include "render/scene_pipelines.h"

namespace brackwind {

class SceneRenderer;

using Float3 = std::array<float, 3>;

// The share of each axis that the centred 4:3 area takes: (sx, sy).
std::array<float, 2> FitFourByThree(float aspect);
// Pixels of the 640 x 480 screen (y down) to clip space, 4:3 centred.
Matrix4 MakeScreenProjection(float aspect);
// A rectangle of the 320 x 240 screen in output pixels: x, y, w, h.
std::array<int32_t, 4> ScaleRect320x240(float outputWidth, float outputHeight, float x, float y, float w, float h);
// The menu and intro scenes: 45 degree vertical view of the 320 x 240 plane
// from 290 units in front of its centre (through the free camera when on).
Matrix4 MakeMenuProjection(float aspect, float nearPlane, float farPlane, const RendererSettings& settings);
// A model at the origin seen from `direction`, fitted into the rectangle
// (x, y, w, h) of the 320 x 240 screen.
Matrix4 FrameModelInRect(float aspect, const Float3& direction, float x, float y, float w, float h,
                         const RendererSettings& settings);
// Takes the whole clip square onto the rectangle (x, y, w, h) of the
// 320 x 240 screen inside the window's centred 4:3 area: what a 3-D view
// drawn into part of a menu screen is multiplied by last.
Matrix4 FitToRect320x240(float aspect, float x, float y, float w, float h);

Matrix4 RotationX(float angle);
Matrix4 RotationZ(float angle);
Matrix4 ScaleMatrix(float s);
Matrix4 TranslationMatrix(float x, float y, float z);
// T(x, y, z) x RotationX(-pi/2) x ScaleMatrix(scale) x RotationZ(angle) x RotationX(pi/2).
Matrix4 MakeModelMatrix(float x, float y, float z, float angle, float scale);
// RotationZ(angle) standing at (x, y, 0.254).
Matrix4 MakeStageMatrix(float x, float y, float angle);
// MakeStageMatrix x RotationX(pi/2).
Matrix4 MakeTurntableMatrix(float x, float y, float angle);

// The scene's lights from a lights.json document: "direction" (normalised),
// "ambient" and "directional" (0..255 per component); the rest keeps the
// defaults. Throws the JSON library's errors for a missing key, a value of
// the wrong type or an array of fewer than three numbers.
LightBlock ReadSceneLights(const nlohmann::json& json);

// A decal projected across the horizontal direction (x, y), its offset from
// that direction's angle.
DecalProjection MakeDecalProjection(const GpuTexture* texture, const std::array<float, 2>& direction);

Float3 Normalize3(const Float3& v);
Float3 Cross3(const Float3& a, const Float3& b);
float Dot3(const Float3& a, const Float3& b);

// A one-dimensional tween from 0 to 1 and back, with the open span of the
// wipe in 320-unit columns.
struct Transition {
  float value = 0.0f;
  float target = 0.0f;
  float rate = 0.0f;  // per second: positive rising, negative falling, 0 idle
  bool bouncePending = false;
  bool justStarted = false;
  int32_t wipeLeft = 0;
  int32_t wipeRight = 320;

  // Heads for `target` over `seconds`. Asked to fall while still rising
  // towards 1, it finishes rising first and then falls to 0.
  void Start(float target, float seconds);
  // Advances by `seconds`; the first step after a start does not move.
  void Step(float seconds);
  bool IsSettled() const;
  bool IsRising() const;
  bool IsFalling() const;
};

// Queues black bars over the closed parts of the wipe (nothing when fully open).
void DrawWipeBars(SceneRenderer& renderer, const Transition& transition);
// The bars' quads in the unit square (x and y from 0 to 1), for DrawWipeBars.
std::vector<FlatVertex> WipeBarQuads(const Transition& transition);

struct FlatPoint {
  float x = 0.0f;
  float y = 0.0f;
  float depth = 0.0f;
  uint32_t colour = 0xFFFFFFFF;  // 0xAABBGGRR
};
// Appends the triangle as one quad whose last corner repeats the third point.
void AppendFlatTriangle(std::vector<FlatVertex>& vertices, const FlatPoint& p0, const FlatPoint& p1,
                        const FlatPoint& p2);

}  // namespace brackwind
