/*
 * Computes the matrices, light and decal data and wipe geometry that menu-like screens are drawn
 * with. FitFourByThree supplies the two axis factors that the screen projection, the menu
 * projection and FitToRect320x240 share, so their pictures line up. FrameModelInRect chains a
 * look-at, an optional free-camera view and a perspective, and applies FitToRect320x240 last. A
 * Transition is set going by Start and moved by Step, which also writes the wipe columns that
 * WipeBarQuads turns into quads for DrawWipeBars.
 */
#include "render/menu_scene_view.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "render/scene_renderer.h"
#include "sdl/angles.h"

namespace brackwind {
namespace {

constexpr float kFourByThree = 1.3333334f;
// pi/2 as a float; the X rotations use this constant's own cosine and sine.

float& At(Matrix4& m, int row, int column) { return m[static_cast<size_t>(column * 4 + row)]; }

// The identity leaves the fixed camera's picture unchanged, so callers can multiply by this
// without a branch.
Matrix4 ViewOrIdentity(const RendererSettings& settings) { return settings.freeCamera ? settings.view : IdentityMatrix4(); }

}  // namespace

// One factor stays at 1 while the other shrinks: an aspect of 1.7778 gives (0.75, 1), and an
// aspect of 1 gives (1, 0.75).
std::array<float, 2> FitFourByThree(float aspect) {
  return {std::min(1.0f, kFourByThree / aspect), std::min(1.0f, aspect / kFourByThree)};
}

Matrix4 MakeScreenProjection(float aspect) {
  const auto [a, b] = FitFourByThree(aspect);
  Matrix4 m{};
  // Column x = 0 lands on -a and x = 640 on +a, while y = 0 lands on +b and y = 480 on -b, which
  // flips the downward axis. Depth passes through unchanged.
  At(m, 0, 0) = 2.0f * a / 640.0f;
  At(m, 0, 3) = -a;
  At(m, 1, 1) = -(2.0f * b / 480.0f);
  At(m, 1, 3) = b;
  At(m, 2, 2) = 1.0f;
  At(m, 3, 3) = 1.0f;
  return m;
}

std::array<int32_t, 4> ScaleRect320x240(float outputWidth, float outputHeight, float x, float y, float w, float h) {
  // The smaller ratio makes the whole screen fit. For 1920 x 1080 it is min(6, 4.5) = 4.5, which
  // leaves a left margin of (1920 - 1440) / 2 = 240, so x = 10 becomes 285. The casts drop
  // fractions.
  const float s = std::min(outputWidth / 320.0f, outputHeight / 240.0f);
  return {static_cast<int32_t>((outputWidth - 320.0f * s) * 0.5f + x * s),
          static_cast<int32_t>((outputHeight - 240.0f * s) * 0.5f + y * s), static_cast<int32_t>(w * s),
          static_cast<int32_t>(h * s)};
}

Matrix4 MakeMenuProjection(float aspect, float nearPlane, float farPlane, const RendererSettings& settings) {
  // Half of the 45 degree view, pi/8, with tangent 0.4142. At distance 290 that spans about 120
  // units each way, so the 240 rows fill the height.
  const float e = std::tan(0.3926991f);
  if (settings.freeCamera) {
    farPlane *= 4.0f;
  }
  const auto [a, b] = FitFourByThree(aspect);
  Matrix4 p{};
  At(p, 0, 0) = a / e / kFourByThree;
  At(p, 1, 1) = b / e;
  // These two terms take the near plane to depth 0 and the far plane to depth 1 after the division
  // by w, so the planes must differ.
  At(p, 2, 2) = -farPlane / (farPlane - nearPlane);
  At(p, 2, 3) = -nearPlane * farPlane / (farPlane - nearPlane);
  At(p, 3, 2) = -1.0f;
  return MultiplyMatrix4(p,
                          MultiplyMatrix4(ViewOrIdentity(settings), TranslationMatrix(-160.0f, -120.0f, -290.0f)));
}

Matrix4 FrameModelInRect(float aspect, const Float3& direction, float x, float y, float w, float h,
                         const RendererSettings& settings) {
  // Look-at from `direction` towards the origin with +Z up.
  const float length = std::sqrt(Dot3(direction, direction));
  // The direction must be neither zero nor vertical: either one leaves a zero vector to be divided
  // by its length.
  const Float3 forward = {-direction[0] / length, -direction[1] / length, -direction[2] / length};
  const Float3 side = Normalize3(Cross3(forward, {0.0f, 0.0f, 1.0f}));
  // Already of unit length, because side and forward are perpendicular unit vectors.
  const Float3 up = Cross3(side, forward);
  Matrix4 lookAt = IdentityMatrix4();
  for (int c = 0; c < 3; ++c) {
    At(lookAt, 0, c) = side[static_cast<size_t>(c)];
    At(lookAt, 1, c) = up[static_cast<size_t>(c)];
    At(lookAt, 2, c) = -forward[static_cast<size_t>(c)];
  }
  // The eye stands at `direction` itself, so its length is the camera's distance and the origin
  // ends up at z = -length.
  At(lookAt, 0, 3) = -Dot3(side, direction);
  At(lookAt, 1, 3) = -Dot3(up, direction);
  At(lookAt, 2, 3) = Dot3(forward, direction);

  // 40 degrees scaled by h / w: a square rectangle gets 40 degrees of vertical view, one twice as
  // wide as high gets 20. The h / w in the horizontal scale below keeps the model's proportions
  // once the square is stretched to the rectangle.
  const float fov = 0.69813174f * h / w;
  const float j = 1.0f / std::tan(fov / 2.0f);
  const float farPlane = settings.freeCamera ? 320.0f : 80.0f;
  Matrix4 p{};
  At(p, 0, 0) = j * h / w;
  At(p, 1, 1) = j;
  At(p, 2, 2) = farPlane / (2.4f - farPlane);
  At(p, 2, 3) = 2.4f * farPlane / (2.4f - farPlane);
  At(p, 3, 2) = -1.0f;

  const Matrix4 fit = FitToRect320x240(aspect, x, y, w, h);
  return MultiplyMatrix4(fit, MultiplyMatrix4(p, MultiplyMatrix4(ViewOrIdentity(settings), lookAt)));
}

Matrix4 FitToRect320x240(float aspect, float x, float y, float w, float h) {
  const auto [a, b] = FitFourByThree(aspect);
  // For the rectangle (160, 0, 160, 120) the edges are x0 = 0, x1 = a, y0 = b and y1 = 0, so the
  // scales are a/2 and b/2 and the offsets the same.
  const float x0 = (x / 320.0f * 2.0f - 1.0f) * a;
  const float x1 = ((x + w) / 320.0f * 2.0f - 1.0f) * a;
  const float y0 = (1.0f - y / 240.0f * 2.0f) * b;
  const float y1 = (1.0f - (y + h) / 240.0f * 2.0f) * b;
  Matrix4 fit{};
  At(fit, 0, 0) = (x1 - x0) / 2.0f;
  At(fit, 0, 3) = (x1 + x0) / 2.0f;
  At(fit, 1, 1) = (y0 - y1) / 2.0f;
  At(fit, 1, 3) = (y1 + y0) / 2.0f;
  At(fit, 2, 2) = 1.0f;
  At(fit, 3, 3) = 1.0f;
  return fit;
}

// A positive angle turns +Y towards +Z.
Matrix4 RotationX(float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  Matrix4 m = IdentityMatrix4();
  At(m, 1, 1) = c;
  At(m, 1, 2) = -s;
  At(m, 2, 1) = s;
  At(m, 2, 2) = c;
  return m;
}

// A positive angle turns +X towards +Y.
Matrix4 RotationZ(float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  Matrix4 m = IdentityMatrix4();
  At(m, 0, 0) = c;
  At(m, 0, 1) = -s;
  At(m, 1, 0) = s;
  At(m, 1, 1) = c;
  return m;
}

Matrix4 ScaleMatrix(float s) { return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1}; }

// The initialiser runs column by column, which puts the translation in the last four values.
Matrix4 TranslationMatrix(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// The two quarter turns around RotationZ make the net turn one about +Y. The scale is uniform, so
// its place between the rotations does not matter.
Matrix4 MakeModelMatrix(float x, float y, float z, float angle, float scale) {
  Matrix4 m = MultiplyMatrix4(TranslationMatrix(x, y, z), RotationX(-kHalfPi));
  m = MultiplyMatrix4(m, ScaleMatrix(scale));
  m = MultiplyMatrix4(m, RotationZ(angle));
  return MultiplyMatrix4(m, RotationX(kHalfPi));
}

Matrix4 MakeStageMatrix(float x, float y, float angle) {
  Matrix4 m = RotationZ(angle);
  // Writing the last column of a pure rotation equals multiplying by a translation on the left.
  At(m, 0, 3) = x;
  At(m, 1, 3) = y;
  At(m, 2, 3) = 0.254f;
  return m;
}

Matrix4 MakeTurntableMatrix(float x, float y, float angle) {
  return MultiplyMatrix4(MakeStageMatrix(x, y, angle), RotationX(kHalfPi));
}

Float3 Normalize3(const Float3& v) {
  const float length = std::sqrt(Dot3(v, v));
  return {v[0] / length, v[1] / length, v[2] / length};
}

Float3 Cross3(const Float3& a, const Float3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float Dot3(const Float3& a, const Float3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Transition::Start(float newTarget, float seconds) {
  justStarted = true;
  // A fall asked for in mid-rise only sets the flag: target and rate stay, and `seconds` is not
  // used. Otherwise the rate covers the full range 0 to 1 in `seconds`, so a fall from 0.5 takes
  // half of it.
  if (newTarget < value || newTarget == 0.0f) {
    if (value != 1.0f && rate > 0.0f) {
      bouncePending = true;
    } else {
      target = newTarget;
      rate = -1.0f / seconds;
    }
  } else {
    target = newTarget;
    rate = 1.0f / seconds;
  }
}

void Transition::Step(float seconds) {
  if (justStarted) {
    justStarted = false;
  } else if (value != target) {
    value += rate * seconds;
    if (rate < 0.0f) {
      value = std::max(value, target);
    } else if (value >= target) {
      value = target;
      // The turn happens in the step that reaches the target, so the wipe columns below already
      // take the falling branch.
      if (bouncePending) {
        rate = -rate;
        target = 0.0f;
        bouncePending = false;
      }
    }
  }
  if (rate > 0.0f) {
    wipeLeft = 0;
    // Rounds up to a multiple of four columns: a value of 0.51 gives 163, then 164.
    wipeRight = (static_cast<int32_t>(320.0f * value) + 3) & ~3;
  } else if (rate < 0.0f) {
    // The left edge closes in steps of four, measured from where it already stands. At 0.75 from
    // column 0, 323 - 240 = 83 becomes 80; at 0.5 another 80 makes 160.
    const int32_t k = (323 - static_cast<int32_t>(320.0f * value) - wipeLeft) & ~3;
    wipeLeft += k;
    wipeRight = std::min(320, wipeRight + k);
  } else {
    wipeLeft = 0;
    wipeRight = 320;
  }
}

LightBlock ReadSceneLights(const nlohmann::json& json) {
  LightBlock lights = DefaultLightBlock();
  const nlohmann::json& direction = json.at("direction");
  const nlohmann::json& ambient = json.at("ambient");
  const nlohmann::json& directional = json.at("directional");
  Float3 d{};
  for (size_t i = 0; i < 3; ++i) d[i] = direction.at(i).get<float>();
  const float length = std::sqrt(Dot3(d, d));
  for (size_t i = 0; i < 3; ++i) {
    // A zero direction stays zero instead of being divided by its length.
    lights.direction[i] = length > 0.0f ? d[i] / length : 0.0f;
    lights.ambient[i] = ambient.at(i).get<float>() / 255.0f;
    lights.directional[i] = directional.at(i).get<float>() / 255.0f;
  }
  return lights;
}

DecalProjection MakeDecalProjection(const GpuTexture* texture, const std::array<float, 2>& direction) {
  const float x = direction[0];
  const float y = direction[1];
  const float c = std::hypot(x, y);
  DecalProjection decal;
  decal.image = texture;
  // The horizontal unit vector at right angles to the direction, which must not be zero.
  decal.across = {-y / c, x / c, 0.0f};
  decal.up = {0.0f, 0.0f, 1.0f};
  float theta = std::atan2(-y, -x);
  if (theta < 0.0f) {
    theta += kTwoPi;
  }
  // A full turn is 128 whole steps, shifted by 31 and counted in quarters: theta = 1 gives 20,
  // then -11, then -2.75.
  decal.acrossOffset = static_cast<float>(static_cast<int32_t>(theta * 64.0f / 3.1415927f) - 31) / 4.0f;
  decal.tint = {1, 1, 1, 1};
  decal.modeBit1 = false;
  decal.modeBit2 = false;
  return decal;
}

bool Transition::IsSettled() const { return value == target && !bouncePending; }
bool Transition::IsRising() const { return rate > 0.0f && !bouncePending; }
// A rise with a fall waiting behind it counts as falling. Step leaves the rate set on arrival, so
// this and IsRising tell the last direction, not whether the value still moves.
bool Transition::IsFalling() const { return rate < 0.0f || bouncePending; }

void AppendFlatTriangle(std::vector<FlatVertex>& vertices, const FlatPoint& p0, const FlatPoint& p1,
                        const FlatPoint& p2) {
  for (const FlatPoint* p : {&p0, &p1, &p2, &p2}) {
    FlatVertex v;
    v.x = p->x;
    v.y = p->y;
    v.depth = p->depth;
    // The lowest byte, red, goes first.
    for (int i = 0; i < 4; ++i) v.colour[i] = static_cast<uint8_t>(p->colour >> (8 * i));
    vertices.push_back(v);
  }
}

std::vector<FlatVertex> WipeBarQuads(const Transition& transition) {
  std::vector<FlatVertex> quads;
  if (transition.value == 1.0f) {
    return quads;
  }
  auto bar = [&quads](float left, float right) {
    // An edge that has not moved in yields no quad.
    if (right <= left) {
      return;
    }
    AppendFlatRectangle(quads, left, 0.0f, right, 1.0f, kOpaqueBlack);
  };
  bar(0.0f, static_cast<float>(transition.wipeLeft) / 320.0f);
  bar(static_cast<float>(transition.wipeRight) / 320.0f, 1.0f);
  return quads;
}

void DrawWipeBars(SceneRenderer& renderer, const Transition& transition) {
  const std::vector<FlatVertex> quads = WipeBarQuads(transition);
  if (quads.empty()) {
    return;
  }
  // The unit square over the whole output, y down.
  const float unit[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  renderer.QueueFlatDraw(quads, FlatStyle{}, unit, false);
}

}  // namespace brackwind
